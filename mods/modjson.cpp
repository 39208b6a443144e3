// The mod file: loading, checks and notices, the shared settings, reloads by section.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dispositivos/cdrom.h"
#include "mods/funciones.h"
#include "mods/mods.h"
#include "nucleo/registro.h"

// Reads the mod's JSON file into the shared settings, section by section, and reports bad values
// as notices instead of failing. A load parses the file into a new document and rejects it before
// anything shared changes if it is unreadable or of another version. After that, the section
// readers look keys up by dotted path, clamp or default what they find and write it to the
// settings. Only then does the new document replace the kept one, which is freed.
static const char ETIQUETA[] = "mods";

// Zero-initialised as a static, so before the first load the path is empty and the document null;
// the loader tests or frees both without further set-up.
ModAjustes mod_ajustes;

static uint32_t avisos_carga;  // notices counted in this load; only the first 40 show

static void aviso(const char *formato, ...) __attribute__((format(printf, 1, 2)));
// Counting goes on past the limit although nothing more is shown, so the loader can report the
// rest: with 43 notices, 40 appear and the closing line says 3 more.
static void aviso(const char *formato, ...) {
    if (++avisos_carga > AVISOS_MOD_MAX) return;
    char texto[AVISO_MODS_LARGO];
    va_list ap;
    va_start(ap, formato);
    vsnprintf(texto, sizeof texto, formato, ap);
    va_end(ap);
    mods_aviso("%s", texto);
}

// Copies at most max bytes, cut back to a whole UTF-8 character.
static void copiar_texto(char *destino, size_t max, const char *origen) {
    // Looking one byte past max is enough to tell that the text is too long. The cut then steps
    // back while the first dropped byte is a UTF-8 continuation byte. With max 5 and the six bytes
    // of "añoñ", byte 5 is a continuation, so n falls to 4 and "año" is kept. The terminator goes
    // at destino[n], so destino needs max + 1 bytes.
    size_t n = strnlen(origen, max + 1);
    if (n > max) {
        n = max;
        while (n > 0 && ((unsigned char)origen[n] & 0xC0) == 0x80) n--;
    }
    memcpy(destino, origen, n);
    destino[n] = 0;
}

// A missing or null key gives the default silently, and a wrong type gives it with a notice.
// Out-of-range numbers go to the nearest limit, not to the default: for 500..10000 with default
// 2500, 200 becomes 500 and 20000 becomes 10000.
int64_t modjson_entero_rango(const ValorJson *raiz, const char *clave, int64_t defecto, int64_t minimo,
                             int64_t maximo) {
    const ValorJson *v = json_ruta(raiz, clave);
    if (!v || v->tipo == JSON_NULO) return defecto;
    if (v->tipo != JSON_NUMERO && v->tipo != JSON_BOOL) {
        aviso("tessarn-mod.json: %s (línea %u) tiene que ser un entero; se usa %lld", clave, v->linea,
              (long long)defecto);
        return defecto;
    }
    if (v->numero >= minimo && v->numero <= maximo) return v->numero;
    int64_t cerca = v->numero < minimo ? minimo : maximo;
    aviso("tessarn-mod.json: %s = %lld fuera de %lld..%lld (línea %u); se usa %lld", clave, (long long)v->numero,
          (long long)minimo, (long long)maximo, v->linea, (long long)cerca);
    return cerca;
}

// Missing and null count as false without a notice. Numbers are accepted too, any nonzero one
// being true.
static uint32_t leer_bool(const ValorJson *raiz, const char *clave) {
    const ValorJson *v = json_ruta(raiz, clave);
    if (!v || v->tipo == JSON_NULO) return 0;
    if (v->tipo == JSON_BOOL || v->tipo == JSON_NUMERO) return v->numero != 0;
    aviso("tessarn-mod.json: %s (línea %u) tiene que ser true/false; se usa %s", clave, v->linea, "false");
    return 0;
}

// The destination is emptied first, so a key removed from the file clears the old value on reload.
// max leaves out the terminator, hence the sizeof - 1 in the calls.
static void leer_texto(const ValorJson *raiz, const char *clave, char *destino, size_t max) {
    const ValorJson *v = json_ruta(raiz, clave);
    destino[0] = 0;
    if (!v || v->tipo == JSON_NULO) return;
    if (v->tipo != JSON_TEXTO) {
        aviso("tessarn-mod.json: %s (línea %u) tiene que ser texto", clave, v->linea);
        return;
    }
    copiar_texto(destino, max, v->texto);
}

static void leer_mod(const ValorJson *raiz) {
    ModAjustes &m = mod_ajustes;
    m.id[0] = m.nombre[0] = m.idioma[0] = 0;
    copiar_texto(m.id, sizeof m.id - 1, json_texto(json_ruta(raiz, "mod.id"), ""));
    copiar_texto(m.nombre, sizeof m.nombre - 1, json_texto(json_ruta(raiz, "mod.nombre"), ""));
    // The language may stand in either of two blocks; mod.idioma wins, and idiomas.mod is read
    // only when that is empty.
    const char *idioma = json_texto(json_ruta(raiz, "mod.idioma"), "");
    if (!*idioma) idioma = json_texto(json_ruta(raiz, "idiomas.mod"), "");
    copiar_texto(m.idioma, sizeof m.idioma - 1, idioma);
    if (!m.id[0]) aviso("tessarn-mod.json: falta mod.id");

    // A size that is missing or not positive skips the comparison, as does a disc file that is not
    // found. A mismatch only gives a notice, and the load goes on.
    int64_t xdrp = json_entero(json_ruta(raiz, "mod.disco.xdrpBytes"), -1);
    uint32_t tamano = 0;
    if (xdrp > 0 && cdrom_buscar_archivo("cdrom:\\XDRP_305.72;1", nullptr, &tamano) == 0 && (uint64_t)xdrp != tamano)
        aviso("tessarn-mod.json: es de otro disco (XDRP de %lld B en el JSON, %u B en la imagen): revisa que el JSON "
              "y el disco sean del mismo «Crear ISO»",
              (long long)xdrp, tamano);
}

static void leer_pantallas(const ValorJson *raiz) {
    auto &p = mod_ajustes.presentacion;
    auto &t = mod_ajustes.portada;
    p.activa = leer_bool(raiz, "pantallas.presentacion.activa");
    p.milisegundos = (int32_t)modjson_entero_rango(raiz, "pantallas.presentacion.milisegundos", 2500, 500, 10000);
    leer_texto(raiz, "pantallas.presentacion.imagen", p.imagen, sizeof p.imagen - 1);
    // Must follow the reading of the image: a presentation without one is switched off even if the
    // file enables it.
    if (!p.imagen[0]) p.activa = 0;
    t.propia = leer_bool(raiz, "pantallas.portada.propia");
    t.logo_y = (int32_t)modjson_entero_rango(raiz, "pantallas.portada.logoY", 8, -120, 240);
    t.sombra = leer_bool(raiz, "pantallas.portada.sombra");
    const char *e = "pantallas.portada.efectos.";
    char clave[96];
    // Every call rewrites the same buffer, so a returned key is good only until the next call.
    // Each reader below uses its key before another is built.
    auto ruta = [&](const char *resto) {
        snprintf(clave, sizeof clave, "%s%s", e, resto);
        return clave;
    };
    t.entrada.on = (int32_t)leer_bool(raiz, ruta("logoEntrada.on"));
    t.entrada.frames = (int32_t)modjson_entero_rango(raiz, ruta("logoEntrada.frames"), 45, 1, 600);
    t.entrada.zoom = (int32_t)modjson_entero_rango(raiz, ruta("logoEntrada.zoom"), 64, 0, 255);
    t.entrada.retardo = (int32_t)modjson_entero_rango(raiz, ruta("logoEntrada.retardo"), 0, 0, 600);
    t.respira.on = (int32_t)leer_bool(raiz, ruta("logoRespira.on"));
    t.respira.min = (int32_t)modjson_entero_rango(raiz, ruta("logoRespira.min"), 0, 0, 255);
    t.respira.max = (int32_t)modjson_entero_rango(raiz, ruta("logoRespira.max"), 80, 0, 255);
    t.respira.vel = (int32_t)modjson_entero_rango(raiz, ruta("logoRespira.vel"), 1, 0, 64);
}

static void leer_musica(const ValorJson *raiz) {
    ModAjustes &m = mod_ajustes;
    // Starting again from zero makes a reload replace the song list instead of adding to it.
    m.cantidad_canciones = 0;
    const ValorJson *lista = json_ruta(raiz, "media.musica");
    if (lista && lista->tipo != JSON_NULO && lista->tipo != JSON_LISTA)
        aviso("tessarn-mod.json: media.musica tiene que ser una lista");
    for (uint32_t i = 0; i < json_largo(lista); i++) {
        const ValorJson *c = json_elemento(lista, i);
        int64_t bgm = json_entero(json_miembro(c, "bgm"), -1);
        const char *modo = json_texto(json_miembro(c, "modo"), "");
        // The unsigned cast lets one comparison reject both ends: a missing bgm reads as -1 and
        // becomes a huge value, well above 56.
        if ((uint64_t)bgm > 56)
            aviso("tessarn-mod.json: media.musica[%u].bgm = %lld fuera de 0..56", i, (long long)bgm);
        else if (strcmp(modo, "xa") != 0)
            aviso("tessarn-mod.json: media.musica[%u] (canción %lld) en modo «%s»: el motor toca sólo «xa» por ahora", i,
                  (long long)bgm, modo);
        else if (m.cantidad_canciones < CANCIONES_MOD_MAX)
            m.canciones[m.cantidad_canciones++].bgm = (uint32_t)bgm;
    }
    // Indices are given after sorting, so they follow bgm and not the order in the file: songs 30
    // and 5 end as 5 with index 64 and 30 with index 65. The stable sort keeps entries with the
    // same bgm in file order.
    std::stable_sort(m.canciones, m.canciones + m.cantidad_canciones,
                     [](const CancionMod &a, const CancionMod &b) { return a.bgm < b.bgm; });
    for (uint32_t k = 0; k < m.cantidad_canciones; k++) m.canciones[k].indice = 64 + k;
}

// Checks only: it changes no setting, and its whole result is notices.
static void modjson_revisar_efectos(const ValorJson *raiz) {
    const ValorJson *cartas = json_ruta(raiz, "efectos.cartas"), *plantillas = json_miembro(raiz, "plantillas");
    uint32_t problemas = 0, varias = 0;
    // Shared by both kinds of problem below, so one load shows at most five of them together. It
    // counts on every call, so it is called only once a problem is certain.
    auto problema = [&] { return ++problemas <= 5; };
    for (uint32_t i = 0; i < json_largo(cartas); i++) {
        const ValorJson *c = json_elemento(cartas, i);
        int64_t carta = json_entero(json_miembro(c, "carta"), 0);
        if (carta < 1 || carta > 722) {
            if (problema())
                aviso("tessarn-mod.json: efectos.cartas[%u].carta = %lld fuera de 1..722", i, (long long)carta);
            continue;
        }
        const ValorJson *efectos = json_miembro(c, "efectos");
        uint32_t destruir = 0;
        for (uint32_t k = 0; k < json_largo(efectos); k++) {
            const char *plantilla = json_texto(json_miembro(json_elemento(efectos, k), "plantilla"), "");
            bool conocida = false;
            // The type check matters when the effect names no template: its name reads as "", and
            // so does the id of a template that lacks one, which would otherwise match.
            for (uint32_t p = 0; p < json_largo(plantillas) && !conocida; p++)
                conocida = strcmp(json_texto(json_miembro(json_elemento(plantillas, p), "id"), ""), plantilla) == 0 &&
                           json_es_tipo(json_miembro(json_elemento(plantillas, p), "id"), JSON_TEXTO);
            if (!conocida && problema())
                aviso("tessarn-mod.json: carta %lld: plantilla «%s» desconocida", (long long)carta, plantilla);
            // Counted per entry of the list, whether or not the template is known. Two names
            // starting with "destroy-" in one entry make it count once in the closing notice.
            if (strncmp(plantilla, "destroy-", 8) == 0) destruir++;
        }
        if (destruir >= 2) varias++;
    }
    if (varias) aviso("tessarn-mod.json: %u cartas con más de un efecto de destruir (el editor deja uno)", varias);
}

// Every failing return comes before the settings are touched, so a bad file leaves the previous
// settings, path and document in place. The section limits which settings are read again, but the
// whole file is parsed and the document replaced each time.
int modjson_cargar(const char *ruta, uint32_t seccion) {
    ModAjustes &m = mod_ajustes;
    char camino[sizeof m.ruta];
    if (!ruta || !*ruta) {
        // Nothing has been loaded yet, so there is no path to repeat.
        if (!m.ruta[0]) return -1;
        memcpy(camino, m.ruta, sizeof camino);
    } else {
        size_t n = strlen(ruta);
        if (n >= sizeof camino) {  // a cut path names another file
            mods_aviso("tessarn-mod.json NO se cargó (%.80s…): la ruta no cabe en %zu bytes", ruta, sizeof camino);
            return -1;
        }
        memcpy(camino, ruta, n + 1);
    }

    char error[300];
    DocumentoJson *doc = json_leer_archivo(camino, error, sizeof error);
    if (!doc) {
        mods_aviso("tessarn-mod.json NO se cargó (%s): %s", camino, error);
        return -1;
    }
    const ValorJson *raiz = json_raiz(doc);
    // A root that is not an object and a missing version both become -1, and are refused by the
    // same test as a wrong number.
    int64_t version = json_es_tipo(raiz, JSON_OBJETO) ? json_entero(json_miembro(raiz, "version"), -1) : -1;
    if (version != 1) {
        mods_aviso("tessarn-mod.json NO se cargó (%s): versión %lld, el motor lee la 1", camino, (long long)version);
        json_liberar(doc);
        return -1;
    }

    // The count restarts here, once the file is accepted. The rejections above call mods_aviso
    // directly and do not pass through the limit.
    avisos_carga = 0;
    bool todo = seccion == RECARGA_TODO;
    if (todo) {
        static const char *const bloques[] = {"mod",      "constantes", "plantillas", "efectos", "reglas",
                                              "economia", "pantallas",  "media",      "idiomas"};
        for (const char *b : bloques)
            if (!json_miembro(raiz, b)) aviso("tessarn-mod.json: falta el bloque «%s» (se usa lo del juego)", b);
    }
    // Sections without a reader here, such as RECARGA_ECONOMIA, change no settings; they still get
    // the new document.
    if (todo || seccion == RECARGA_MOD) leer_mod(raiz);
    if (todo || seccion == RECARGA_REGLAS) m.arranque_directo = leer_bool(raiz, "reglas.arranqueDirecto");
    if (todo || seccion == RECARGA_PANTALLAS) leer_pantallas(raiz);
    if (todo || seccion == RECARGA_MEDIA) leer_musica(raiz);
    if (todo || seccion == RECARGA_EFECTOS) modjson_revisar_efectos(raiz);

    if (strcmp(camino, m.ruta) != 0) memcpy(m.ruta, camino, sizeof m.ruta);
    // The old document is freed only now, with the new one fully read. Ownership of doc passes to
    // the settings, so raiz is still valid for the log line below.
    json_liberar(m.documento);
    m.documento = doc;
    m.cargado = 1;

    if (avisos_carga > AVISOS_MOD_MAX)
        mods_aviso("tessarn-mod.json: %u avisos más sin mostrar", avisos_carga - AVISOS_MOD_MAX);
    REG(2, "tessarn-mod.json «%s» (%s): %lld efectos en %lld cartas · presentación %s · arranque %s · portada %s · "
           "música propia %u",
        m.nombre, m.id, (long long)json_entero(json_ruta(raiz, "efectos.totalInstancias"), 0),
        (long long)json_entero(json_ruta(raiz, "efectos.cartasConEfecto"), 0), m.presentacion.activa ? "sí" : "no",
        m.arranque_directo ? "directo" : "como el juego", m.portada.propia ? "propia" : "del juego",
        m.cantidad_canciones);
    return 0;
}

// Clearing the pointer keeps a later load or a second call from freeing the document again. The
// path and the settings already read stay. mods_iniciar calls this before resetting the whole
// structure, which would otherwise lose the pointer.
void modjson_liberar(void) {
    json_liberar(mod_ajustes.documento);
    mod_ajustes.documento = nullptr;
    mod_ajustes.cargado = 0;
}
