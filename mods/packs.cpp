/*
 * Builds an ordered table of content packs from the subfolders of "mods" in the user folder, then
 * resolves relative paths against it. packs_cargar drops the previous state, reads each mod.json
 * into packs_tabla, and only then registers letters, images and names, going through the packs in
 * table order. Lookups start at index 0, so an earlier pack hides a later one, and a pack's
 * language layer is tried before its base folder. Only the first packs_cuenta entries count; slots
 * past that may hold text from an earlier load.
 */
#include "mods/packs.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/hd.h"
#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/json.h"
#include "mods/letras.h"
#include "mods/manifiesto.h"
#include "mods/mods.h"
#include "mods/modjson.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

static const char ETIQUETA[] = "mods";

Pack packs_tabla[PACKS_MAX];
int packs_cuenta;

static void copiar(char *destino, size_t tamano, const char *texto) {
    // A null text becomes "", a long one is cut but still terminated, and a zero size writes
    // nothing.
    if (tamano) snprintf(destino, tamano, "%s", texto ? texto : "");
}

void packs_unir_ruta(char *destino, size_t tamano, const char *carpeta, const char *nombre) {
    if (!tamano) return;
    size_t n = strlen(carpeta);
    // An empty folder adds no slash, so a relative name stays relative: "" and "b" give "b", while
    // "a" and "b", or "a/" and "b", give "a/b".
    const char *sep = (n == 0 || carpeta[n - 1] == '/' || carpeta[n - 1] == '\\') ? "" : "/";
    snprintf(destino, tamano, "%s%s%s", carpeta, sep, nombre);
}

// Tests by opening for reading, so a file that cannot be read counts as absent.
int packs_existe(const char *ruta) {
    FILE *f = fopen(ruta, "rb");
    if (!f) return 0;
    fclose(f);
    return 1;
}

bool packs_ruta_segura(const char *ruta) {
    if (!ruta || ruta[0] == '/' || ruta[0] == '\\') return false;
    if (ruta[0] && ruta[1] == ':') return false;  // a drive letter
    for (const char *p = ruta; *p;) {
        const char *q = p;
        while (*q && *q != '/' && *q != '\\') q++;
        // Compares whole components: "a/../b" is refused, while "a..b" passes.
        if (q - p == 2 && p[0] == '.' && p[1] == '.') return false;
        p = *q ? q + 1 : q;
    }
    return true;
}

// Only ASCII letters change; other bytes are copied as they are. "mi-pack 2" gives
// "MOD_MI_PACK_2", and ids that differ only in case or in "-" against "_" share one switch.
void packs_nombre_interruptor(const char *id, char *destino, size_t tamano) {
    std::string s = "MOD_";
    for (const char *p = id; *p; p++) {
        char c = *p;
        if (c == '-' || c == ' ') c = '_';
        else if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        s += c;
    }
    copiar(destino, tamano, s.c_str());
}

// Drops a leading folder that repeats the last component of the pack's texture folder: with
// texturas "x/hd/", n goes from 5 to 4, inicio stops at 2, and "hd/a.png" becomes "a.png". The
// result points into ruta, so it lives only as long as ruta does; without a match, ruta itself
// comes back.
const char *packs_quitar_prefijo(const char *ruta, int i) {
    if (!ruta || i < 0 || i >= packs_cuenta) return ruta;
    const char *t = packs_tabla[i].texturas;
    size_t n = strlen(t);
    while (n && (t[n - 1] == '/' || t[n - 1] == '\\')) n--;
    size_t inicio = n;
    while (inicio && t[inicio - 1] != '/' && t[inicio - 1] != '\\') inicio--;
    size_t largo = n - inicio;
    // The separator test keeps "hd2/a.png" from matching "hd". Reading ruta[largo] is in bounds
    // because strncmp has already matched largo characters.
    if (largo && strncmp(ruta, t + inicio, largo) == 0 && (ruta[largo] == '/' || ruta[largo] == '\\'))
        return ruta + largo + 1;
    return ruta;
}

// Fills the slot at packs_cuenta and raises the count only at the end, so an early return adds no
// pack. Once the table is full, further packs are ignored without a message.
void packs_leer_mod_json(const char *carpeta_mods, const char *nombre) {
    if (packs_cuenta >= PACKS_MAX) return;
    char carpeta[1100], ruta[1200];
    packs_unir_ruta(carpeta, sizeof carpeta, carpeta_mods, nombre);
    packs_unir_ruta(ruta, sizeof ruta, carpeta, "mod.json");
    if (!packs_existe(ruta)) return;
    char error[256] = "";
    DocumentoJson *doc = json_leer_archivo(ruta, error, sizeof error);
    if (!doc) {
        mods_aviso("pack %s: mod.json no se pudo leer: %s", nombre, error);
        return;
    }
    const ValorJson *raiz = json_raiz(doc);
    char id[64];
    copiar(id, sizeof id, json_texto(json_miembro(raiz, "id"), nombre));
    const ValorJson *activo = json_miembro(raiz, "enabled");
    // A pack is on by default; "enabled" may be a boolean or a number, where 0 means off, and
    // other types leave the default.
    int por_defecto = 1;
    if (json_es_tipo(activo, JSON_BOOL)) por_defecto = json_bool(activo, 1);
    else if (json_es_tipo(activo, JSON_NUMERO)) por_defecto = json_entero(activo, 1) != 0;
    char interruptor[96];
    packs_nombre_interruptor(id, interruptor, sizeof interruptor);
    // The mod.json value is passed only as the default for the configuration switch.
    if (!config_bool(interruptor, por_defecto)) {
        REG(2, "pack %s apagado", id);
        json_liberar(doc);
        return;
    }
    const ValorJson *tex = json_miembro(raiz, "textures");
    if (!json_es_tipo(tex, JSON_TEXTO)) {
        json_liberar(doc);
        return;
    }
    Pack &p = packs_tabla[packs_cuenta];
    // The slot may hold a pack from an earlier load, and the two layer fields are written only
    // when a layer exists, so an old layer would otherwise survive.
    p = Pack{};
    copiar(p.id, sizeof p.id, id);
    copiar(p.carpeta, sizeof p.carpeta, carpeta);
    packs_unir_ruta(p.texturas, sizeof p.texturas, carpeta, json_texto(tex, ""));
    const char *idioma = mod_ajustes.idioma;
    if (idioma[0]) {
        char idiomas[1200], candidata[1100], marca[1200];
        packs_unir_ruta(idiomas, sizeof idiomas, carpeta, "idiomas");
        packs_unir_ruta(candidata, sizeof candidata, idiomas, idioma);
        // The layer counts only if its folder has capa.json. With "textures" as "hd" and language
        // "es", its images are sought in idiomas/es/hd inside the pack.
        packs_unir_ruta(marca, sizeof marca, candidata, "capa.json");
        if (packs_existe(marca)) {
            copiar(p.capa, sizeof p.capa, candidata);
            packs_unir_ruta(p.capa_texturas, sizeof p.capa_texturas, candidata, json_texto(tex, ""));
            REG(2, "pack %s: capa del idioma «%s»", p.id, idioma);
        }
    }
    json_liberar(doc);
    packs_cuenta++;
}

static bool es_carpeta(const std::string &ruta) {
    struct stat st;
    return stat(ruta.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The sorted names of the plain (or folder) undotted entries of a folder.
static std::vector<std::string> listar(const std::string &carpeta, bool carpetas) {
    std::vector<std::string> nombres;
    DIR *d = opendir(carpeta.c_str());
    // A folder that cannot be opened gives an empty list, so callers simply find nothing there.
    if (!d) return nombres;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        struct stat st;
        std::string ruta = carpeta + "/" + e->d_name;
        if (stat(ruta.c_str(), &st) != 0) continue;
        if (carpetas ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) nombres.push_back(e->d_name);
    }
    closedir(d);
    std::sort(nombres.begin(), nombres.end(), [](const std::string &a, const std::string &b) {
        int c = strcasecmp(a.c_str(), b.c_str());
        // Without the byte-order tie-break, "Foo" and "foo" would compare equal, and std::sort
        // promises no order between equals.
        return c ? c < 0 : a < b;
    });
    return nombres;
}

static void soltar_todo(void) {
    hd_reiniciar_catalogo();
    packs_vaciar_tiras();
    packs_imagenes_liberar();
    packs_cuenta = 0;
    nombres_liberar();
    packs_vaciar_disco();
    hd_refrescar_imagen(0);
}

int packs_cargar(void) {
    soltar_todo();
    // The providers are set before the early return, so they are in place even without a user
    // folder.
    hd_fijar_proveedor_directo(packs_proveedor_directo);
    hd_fijar_proveedor(packs_cargar_indice, packs_diferible);
    if (!mods_carpeta_usuario[0]) return 0;
    char mods[1100];
    packs_unir_ruta(mods, sizeof mods, mods_carpeta_usuario, "mods");
    if (es_carpeta(mods))
        for (const std::string &nombre : listar(mods, true)) packs_leer_mod_json(mods, nombre.c_str());
    int total = 0;
    bool letras = false;
    for (int i = 0; i < packs_cuenta; i++) {
        int l = packs_cargar_letras(i);
        int n = l + packs_cargar_manifiesto(i);
        letras = letras || l > 0;
        REG(2, "pack %s: %d imágenes por origen (%s)", packs_tabla[i].id, n, packs_tabla[i].carpeta);
        total += n;
    }
    // Runs only when no pack registered letters, which is why l is counted apart from the
    // manifest's images.
    if (!letras) total += packs_letras_suaves();
    total += packs_sombra_suave();
    // Two entries per pack, its folder and then its textures; the pointers refer to the static
    // packs_tabla, not to copies.
    std::vector<const char *> carpetas;
    for (int i = 0; i < packs_cuenta; i++) {
        carpetas.push_back(packs_tabla[i].carpeta);
        carpetas.push_back(packs_tabla[i].texturas);
    }
    total += nombres_iniciar(carpetas.data(), (int32_t)carpetas.size());
    packs_vaciar_disco();
    return total;
}

void packs_liberar(void) { soltar_todo(); }

bool packs_hay(void) { return packs_cuenta > 0; }

const char *packs_carpeta(void) { return packs_cuenta ? packs_tabla[0].carpeta : ""; }

int packs_buscar_archivo(const char *ruta, char *destino, size_t tamano) {
    if (!ruta || !*ruta || !packs_cuenta || !packs_ruta_segura(ruta)) return 0;
    char camino[2300];
    // Each pack is finished before the next, so a base file in pack 0 beats a language-layer file
    // in pack 1. On a miss destino is left untouched.
    for (int i = 0; i < packs_cuenta; i++) {
        const char *r = packs_quitar_prefijo(ruta, i);
        const Pack &p = packs_tabla[i];
        if (p.capa_texturas[0] && *r) {
            packs_unir_ruta(camino, sizeof camino, p.capa_texturas, r);
            if (packs_existe(camino)) return copiar(destino, tamano, camino), 1;
        }
        packs_unir_ruta(camino, sizeof camino, p.texturas, r);
        if (packs_existe(camino)) return copiar(destino, tamano, camino), 1;
    }
    return 0;
}

// Unlike packs_buscar_archivo, this looks only in the first pack, starts from its root rather than
// its textures, and empties destino first.
int packs_ruta_texto(const char *ruta, char *destino, size_t tamano) {
    copiar(destino, tamano, "");
    if (!packs_cuenta || !ruta || !*ruta || !packs_ruta_segura(ruta)) return 0;
    char camino[2300];
    const Pack &p = packs_tabla[0];
    if (p.capa[0]) {
        packs_unir_ruta(camino, sizeof camino, p.capa, ruta);
        if (packs_existe(camino)) return copiar(destino, tamano, camino), 1;
    }
    packs_unir_ruta(camino, sizeof camino, p.carpeta, ruta);
    if (packs_existe(camino)) return copiar(destino, tamano, camino), 1;
    return 0;
}

int packs_recorrer_carpeta(const char *carpeta_relativa, void (*funcion)(const char *ruta, void *contexto),
                           void *contexto) {
    if (!carpeta_relativa || !packs_ruta_segura(carpeta_relativa)) return 0;
    int llamadas = 0;
    for (int i = 0; i < packs_cuenta; i++) {
        char carpeta[2300];
        packs_unir_ruta(carpeta, sizeof carpeta, packs_tabla[i].texturas, packs_quitar_prefijo(carpeta_relativa, i));
        for (const std::string &nombre : listar(carpeta, false)) {
            // Keeps the caller's folder prefix, so the path can go back to packs_buscar_archivo. A
            // name present in two packs is reported twice, and the string lasts only for the call.
            std::string ruta = std::string(carpeta_relativa) + "/" + nombre;
            funcion(ruta.c_str(), contexto);
            llamadas++;
        }
    }
    return llamadas;
}

// With no packs loaded, makes the user folder itself pack 0, so "a/b.png" is sought directly under
// it. The next packs_cargar or packs_liberar drops this entry.
void packs_asegurar_vivo(void) {
    if (packs_cuenta) return;
    Pack &p = packs_tabla[0];
    p = Pack{};
    copiar(p.id, sizeof p.id, "vivo");
    copiar(p.carpeta, sizeof p.carpeta, mods_carpeta_usuario);
    copiar(p.texturas, sizeof p.texturas, mods_carpeta_usuario);
    packs_cuenta = 1;
}
