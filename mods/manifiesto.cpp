/*
 * Turns descriptions of textures on the game disc into catalogue entries that tie them to
 * replacement images. A description names a file, an offset and a shape; packs_registrar_origen
 * gathers those rows from a small cache of disc files, hashes them with their palette and
 * registers the result. packs_cargar_manifiesto does this for a pack's manifest, then
 * packs_unir_tiras registers vertically adjacent strips once more as one taller texture. The
 * editor functions do it for a single image. The disc cache and the strip list are shared by all
 * of them, and pointers into the cache last until their file is evicted or the cache is emptied.
 */
#include "mods/manifiesto.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dispositivos/cdrom.h"
#include "mods/imagenes.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

static const char ETIQUETA[] = "mods";

namespace {

// Notices given one by one for a pack; further bad entries are reported as a single count.
constexpr int AVISOS_POR_PACK = 5;
constexpr uint32_t SECTOR = 2048;
const char INCOMPLETO[] = "origen incompleto (archive/offset/words/rows/bpp)";

// Slots 0 to discos - 1 are in use, in the order the files were opened, so slot 0 is the first to
// be evicted.
ArchivoDisco disco[DISCO_ARCHIVOS_MAX];
int discos;
// Counts sectors requested, including single reads that fail. Emptying the cache does not reset
// it.
uint64_t lecturas;
// Strips of the packs loaded so far, kept in load order until packs_vaciar_tiras.
std::vector<TiraManifiesto> tiras;
ObservadorOrigen observador;
void *observador_contexto;

// Resetting the slot also nulls its pointers, so releasing it twice does no harm.
void soltar(ArchivoDisco &a) {
    free(a.datos);
    free(a.leidos);
    a = ArchivoDisco{};
}

// Integer keys: anything that is not a JSON number counts as missing.
int64_t entero(const ValorJson *v, const char *clave, int64_t defecto) {
    const ValorJson *m = json_miembro(v, clave);
    return json_es_tipo(m, JSON_NUMERO) ? m->numero : defecto;
}

// Returns "" rather than null for a missing key, so callers can compare it directly. A text that
// was found belongs to the document's arena.
const char *texto(const ValorJson *v, const char *clave) {
    const ValorJson *m = json_miembro(v, clave);
    return json_es_tipo(m, JSON_TEXTO) ? m->texto : "";
}

bool empieza(const char *texto, const char *prefijo) { return strncmp(texto, prefijo, strlen(prefijo)) == 0; }

// Where row r starts, or -1 when the step overflows or leaves the file.
int64_t posicion_fila(int64_t offset, const ValorJson *filas, int64_t stride, int64_t r, int64_t bytes_fila,
                      uint32_t tamano) {
    // row_offsets holds bytes relative to offset, and an item that is not a number counts as 0.
    // Without that list the step is the stride in 16-bit words: stride 64, row 3 gives 64 x 6 =
    // 384 bytes.
    int64_t salto;
    if (json_es_tipo(filas, JSON_LISTA)) {
        const ValorJson *item = json_elemento(filas, (uint32_t)r);
        salto = json_es_tipo(item, JSON_NUMERO) ? item->numero : 0;
    } else if (__builtin_mul_overflow(stride, r * 2, &salto)) {
        return -1;
    }
    int64_t pos, fin;
    if (__builtin_add_overflow(offset, salto, &pos) || pos < 0) return -1;
    if (__builtin_add_overflow(pos, bytes_fila, &fin) || fin > (int64_t)tamano) return -1;
    return pos;
}

}  // namespace

// Finds the file among the open ones or gives it a slot with a zeroed buffer; no file data is read
// here. Returns null when the name is bad, the disc lacks the file, it does not fit the limits, or
// memory runs out.
ArchivoDisco *packs_archivo_disco(const char *nombre) {
    if (!nombre || !*nombre || strlen(nombre) > DISCO_NOMBRE_MAX) return nullptr;
    for (int i = 0; i < discos; i++)
        if (strcmp(disco[i].nombre, nombre) == 0) return &disco[i];
    uint32_t lba = 0, tamano = 0;
    // The DATA directory is tried first, then the name exactly as given.
    std::string en_data = std::string("DATA/") + nombre;
    if (cdrom_buscar_archivo(en_data.c_str(), &lba, &tamano) != 0 && cdrom_buscar_archivo(nombre, &lba, &tamano) != 0)
        return nullptr;
    // 64 bits throughout: near 4 GB the buffer size would wrap in 32.
    uint64_t sectores = ((uint64_t)tamano + SECTOR - 1) / SECTOR;
    if ((uint64_t)tamano > DISCO_ARCHIVO_MAX || (uint64_t)lba + sectores > cdrom_sectores()) return nullptr;
    // Rounded up to whole sectors because reads write full sectors. The extra one keeps the
    // allocation from being empty when the file has no bytes.
    uint8_t *datos = static_cast<uint8_t *>(calloc((size_t)(sectores + 1), SECTOR));
    uint8_t *leidos = static_cast<uint8_t *>(calloc((size_t)sectores + 1, 1));
    if (!datos || !leidos) {
        free(datos);
        free(leidos);
        return nullptr;
    }
    // Eviction waits until both allocations have succeeded, so a failure costs no cached file.
    // Pointers to slots and to the evicted data are stale after it.
    if (discos == DISCO_ARCHIVOS_MAX) {
        soltar(disco[0]);
        memmove(&disco[0], &disco[1], sizeof disco[0] * (DISCO_ARCHIVOS_MAX - 1));
        // After the move the last slot holds the same pointers as the one before it, so it is
        // cleared without freeing.
        disco[DISCO_ARCHIVOS_MAX - 1] = ArchivoDisco{};
        discos--;
    }
    ArchivoDisco &a = disco[discos++];
    snprintf(a.nombre, sizeof a.nombre, "%s", nombre);
    a.datos = datos;
    a.leidos = leidos;
    a.tamano = tamano;
    a.sector = lba;
    return &a;
}

// Makes sure the sectors covering the range are in the buffer, reading those still missing. A file
// with no leidos is already complete and returns 0 before the range is checked, so callers must
// check their own bounds.
int packs_disco_sectores(ArchivoDisco *a, int64_t desplazamiento, int64_t largo) {
    if (!a) return -1;
    if (!a->leidos || largo < 1) return 0;
    // The length is compared with what remains after the offset, since adding the two could
    // overflow.
    if (desplazamiento < 0 || desplazamiento > (int64_t)a->tamano || largo > (int64_t)a->tamano - desplazamiento)
        return -1;
    // Both ends are inclusive: offset 5000 with length 2000 ends at byte 6999 and needs sectors 2
    // and 3.
    uint64_t primero = (uint64_t)desplazamiento / SECTOR, ultimo = (uint64_t)(desplazamiento + largo - 1) / SECTOR;
    for (uint64_t s = primero; s <= ultimo; s++) {
        if (a->leidos[s]) continue;
        // A run of unread sectors in one disc read; when it fails, sector by sector, so
        // those before the bad one are kept as a single read would keep them.
        uint64_t fin = s + 1;
        while (fin <= ultimo && !a->leidos[fin]) fin++;
        if (fin - s > 1 && cdrom_leer_sectores_datos((int32_t)(a->sector + s), (int32_t)(fin - s),
                                                     a->datos + s * SECTOR) == 0) {
            lecturas += fin - s;
            memset(a->leidos + s, 1, (size_t)(fin - s));
            // The loop's own increment then moves on to fin.
            s = fin - 1;
            continue;
        }
        // Reached for a lone sector or after a failed run. One sector is read here, and the next
        // pass tries the shortened run again.
        lecturas++;
        if (cdrom_leer_sector_datos((int32_t)(a->sector + s), a->datos + s * SECTOR) != 0) return -1;
        a->leidos[s] = 1;
    }
    return 0;
}

// Loads just the sectors of the range, but hands back the start of the whole file and its full
// size. Callers index with file offsets, and bytes outside the ranges read so far may still be
// zero.
int packs_disco_rango(const char *nombre, int64_t desplazamiento, int64_t largo, const uint8_t **datos,
                      uint32_t *tamano) {
    ArchivoDisco *a = packs_archivo_disco(nombre);
    if (!a || desplazamiento < 0 || largo < 0 || desplazamiento > (int64_t)a->tamano ||
        largo > (int64_t)a->tamano - desplazamiento || packs_disco_sectores(a, desplazamiento, largo) != 0)
        return -1;
    if (datos) *datos = a->datos;
    if (tamano) *tamano = a->tamano;
    return 0;
}

// Reads the whole file and drops its sector flags; a null leidos is what marks a file as complete.
// A second call finds it so and does no reading.
int packs_disco_completo(const char *nombre, const uint8_t **datos, uint32_t *tamano) {
    ArchivoDisco *a = packs_archivo_disco(nombre);
    if (!a || packs_disco_sectores(a, 0, a->tamano) != 0) return -1;
    free(a->leidos);
    a->leidos = nullptr;
    if (datos) *datos = a->datos;
    if (tamano) *tamano = a->tamano;
    return 0;
}

// Every data pointer obtained earlier is stale after this.
void packs_vaciar_disco(void) {
    for (int i = 0; i < discos; i++) soltar(disco[i]);
    discos = 0;
}

uint64_t packs_disco_lecturas(void) { return lecturas; }

// There is one observer at a time: a new one replaces the last, and null turns it off.
void packs_observar_origenes(ObservadorOrigen funcion, void *contexto) {
    observador = funcion;
    observador_contexto = contexto;
}

// Checks the origin e, collects its pixels from the disc and registers them for imagen. Returns 0,
// or -1 with the reason in error; running out of memory leaves that text empty. indices not 0
// means the image holds palette indices instead of colours.
int packs_registrar_origen(const ValorJson *e, IdImagenHd imagen, char *error, size_t tamano_error, int indices) {
    auto fallar = [&](const char *formato, const char *que) {
        if (tamano_error) snprintf(error, tamano_error, formato, que);
        return -1;
    };
    const char *archivo = texto(e, "archive");
    // The defaults lie outside the accepted ranges, so a missing key fails the check below just as
    // a bad value does.
    int64_t offset = entero(e, "offset", -1), words = entero(e, "words", 0), rows = entero(e, "rows", 0),
            bpp = entero(e, "bpp", 0);
    // Without a stride the rows are taken as packed one after another. The -1 for clut_offset
    // means no palette.
    int64_t stride = entero(e, "stride", words), clut_offset = entero(e, "clut_offset", -1),
            clut_entries = entero(e, "clut_entries", 0);
    const ValorJson *filas = json_miembro(e, "row_offsets");
    // These limits also keep words x rows and the later narrowing casts in range; the largest
    // picture is 1024 x 512 words.
    if (!json_es_tipo(e, JSON_OBJETO) || !*archivo || offset < 0 || words < 1 || words > 1024 || rows < 1 ||
        rows > 512 || (bpp != 4 && bpp != 8 && bpp != 16))
        return fallar("%s", INCOMPLETO);
    ArchivoDisco *a = packs_archivo_disco(archivo);
    if (!a) return fallar("el disco no tiene %s", archivo);

    std::vector<uint16_t> pixeles;
    try {
        pixeles.resize((size_t)(words * rows));
    } catch (const std::bad_alloc &) {
        if (tamano_error) error[0] = 0;
        return -1;
    }
    const int64_t bytes_fila = words * 2;
    // Rows may lie apart in the file but are packed together here, so the hash does not depend on
    // the stride.
    for (int64_t r = 0; r < rows; r++) {
        int64_t pos = posicion_fila(offset, filas, stride, r, bytes_fila, a->tamano);
        if (pos < 0 || packs_disco_sectores(a, pos, bytes_fila) != 0) return fallar("fuera de %s", archivo);
        memcpy(&pixeles[(size_t)(r * words)], a->datos + pos, (size_t)bytes_fila);
    }

    EntradaCatalogoHd d;
    memset(&d, 0, sizeof d);
    d.imagen = imagen;
    d.huella = hd_huella_pixeles(pixeles.data(), (int32_t)words, (int32_t)rows, (int32_t)words);
    d.ancho = (uint16_t)words;
    d.alto = (uint16_t)rows;
    d.profundidad = (uint8_t)bpp;
    d.alfa = strcmp(texto(e, "blend"), "alpha") == 0;
    int64_t fin_clut;
    // The catalogue counts palette colours in 16 bits; more cannot be a game palette.
    if (bpp != 16 && clut_entries >= 1 && clut_entries <= 0xFFFF && clut_offset >= 0 &&
        !__builtin_add_overflow(clut_offset, clut_entries * 2, &fin_clut) && fin_clut <= (int64_t)a->tamano &&
        packs_disco_sectores(a, clut_offset, clut_entries * 2) == 0) {
        std::vector<uint16_t> clut((size_t)clut_entries);
        memcpy(clut.data(), a->datos + clut_offset, clut.size() * 2);
        d.entradas_clut = (uint16_t)clut_entries;
        d.huella_clut = hd_huella_pixeles(clut.data(), (int32_t)clut_entries, 1, (int32_t)clut_entries);
    }
    d.indexada = indices ? 1 : 0;
    const char *file = texto(e, "file");
    if (empieza(file, "carta-chica/cartas") && config_bool("CARTAS_TAPADAS_CLARAS", 1)) d.cuadrantes_neutros = 14;
    // Index images are exempt from reduction whatever their path; others are when their file is
    // under one of these prefixes.
    int sin_reducir = indices != 0;
    for (const char *p : {"numeros/", "numeros-chicos/", "carta-chica/palabras", "descripciones/", "nombres/", "detalle/"})
        if (empieza(file, p)) sin_reducir = 1;
    d.sin_reducir = (uint8_t)sin_reducir;
    REG(3, "origen %s+%lld %ux%u bpp %u huella %016llX clut %016llX (%u) imagen %u", archivo, (long long)offset,
        (unsigned)d.ancho, (unsigned)d.alto, (unsigned)d.profundidad, (unsigned long long)d.huella,
        (unsigned long long)d.huella_clut, (unsigned)d.entradas_clut, (unsigned)imagen);
    // Called just before registration with the finished entry. d is a local variable, so an
    // observer that needs it later must copy it.
    if (observador) observador(&d, sin_reducir, observador_contexto);
    hd_registrar_imagen(&d, pixeles.data(), (int32_t)words);
    return 0;
}

// Looks a strip up by file, offset and palette, and returns that strip's own image, since the id
// of a joined picture is not stored in the list. If several match, the one loaded first wins. 0
// means none.
IdImagenHd packs_tira_unida(const char *archivo, int64_t offset, int64_t clut_offset) {
    if (!archivo) return 0;
    for (const TiraManifiesto &t : tiras)
        if (t.offset == offset && t.clut_offset == clut_offset && strcmp(t.archivo, archivo) == 0) return t.imagen;
    return 0;
}

void packs_vaciar_tiras(void) {
    tiras.clear();
    // clear alone would keep the capacity.
    tiras.shrink_to_fit();
}

// Sorts lista in place, finds runs of strips that continue each other in the file, and registers
// each run as one taller texture. Returns how many were registered; a run that cannot be joined is
// skipped, and its separate entries remain.
int packs_unir_tiras(int pack, TiraManifiesto *lista, int n) {
    if (!lista || n < 2) return 0;
    // The fields that must match come first and the offset last, so strips that continue each
    // other end up side by side.
    std::sort(lista, lista + n, [](const TiraManifiesto &a, const TiraManifiesto &b) {
        if (int c = strcmp(a.archivo, b.archivo)) return c < 0;
        if (a.words != b.words) return a.words < b.words;
        if (a.stride != b.stride) return a.stride < b.stride;
        if (a.bpp != b.bpp) return a.bpp < b.bpp;
        if (a.clut_offset != b.clut_offset) return a.clut_offset < b.clut_offset;
        return a.offset < b.offset;
    });
    int unidas = 0;
    for (int k = 0; k < n;) {
        int fin = k + 1;
        uint32_t total = lista[k].rows;
        while (fin < n && fin - k < (int)PIEZAS_MAX) {
            const TiraManifiesto &p = lista[fin - 1], &t = lista[fin];
            // The next strip must start right where this one ends: 32 rows with stride 64 take 64
            // x 32 x 2 = 4096 bytes, so an offset of 0 must be followed by 4096. The joined height
            // stops at 256 rows.
            int64_t paso, siguiente;
            bool sigue = strcmp(t.archivo, p.archivo) == 0 && t.words == p.words && t.stride == p.stride &&
                         t.bpp == p.bpp && t.clut_offset == p.clut_offset && t.alfa == p.alfa &&
                         !__builtin_mul_overflow(p.stride, (int64_t)p.rows * 2, &paso) &&
                         !__builtin_add_overflow(p.offset, paso, &siguiente) && t.offset == siguiente &&
                         t.imagen != p.imagen && total + t.rows <= 256;
            if (!sigue) break;
            total += t.rows;
            fin++;
        }
        int cantidad = fin - k;
        const TiraManifiesto *g = lista + k;
        // Advanced before the checks below, so that their continue moves on to the next run.
        k = fin;
        if (cantidad < 2) continue;
        int32_t ancho0 = 0, multiplo = 0;
        bool bien = true;
        for (int i = 0; i < cantidad && bien; i++) {
            int32_t w = 0, h = 0;
            // All pieces must share one width and one whole vertical scale: 32 rows drawn 128
            // pixels high give 4, and a neighbour at 2 rejects the run.
            bien = packs_imagen_tamano(g[i].imagen, &w, &h) == 0 && h > 0 && h % (int32_t)g[i].rows == 0;
            if (!bien) break;
            if (i == 0) ancho0 = w, multiplo = h / (int32_t)g[i].rows;
            bien = w == ancho0 && h / (int32_t)g[i].rows == multiplo;
        }
        if (!bien) continue;
        IdImagenHd piezas[PIEZAS_MAX];
        for (int i = 0; i < cantidad; i++) piezas[i] = g[i].imagen;
        IdImagenHd id = packs_imagen_unida((uint32_t)pack, piezas, (uint32_t)cantidad);
        if (!id) continue;
        // Names go into JSON text: escaped, so a quote or backslash cannot break it.
        char archivo[DISCO_NOMBRE_MAX * 6 + 8], mezcla[32];
        json_escapar(archivo, sizeof archivo, g[0].archivo);
        json_escapar(mezcla, sizeof mezcla, g[0].alfa ? "alpha" : "");
        char origen[1200];
        // The first strip's offset with the summed rows covers the whole run. file is empty, so
        // none of the rules tied to a path prefix apply to the joined texture.
        int largo = snprintf(origen, sizeof origen,
                             "{\"archive\":\"%s\",\"offset\":%lld,\"words\":%u,\"rows\":%u,\"bpp\":%u,\"stride\":%lld,"
                             "\"clut_offset\":%lld,\"clut_entries\":%u,\"blend\":\"%s\",\"file\":\"\"}",
                             archivo, (long long)g[0].offset, g[0].words, total, g[0].bpp, (long long)g[0].stride,
                             (long long)g[0].clut_offset, g[0].clut_entries, mezcla);
        char error[160];
        DocumentoJson *doc = json_leer_texto(origen, (size_t)largo, error, sizeof error);
        if (doc && packs_registrar_origen(json_raiz(doc), id, error, sizeof error, 0) == 0) unidas++;
        json_liberar(doc);
    }
    return unidas;
}

// Registers the entries of the pack's manifest and returns how many succeeded. A bad entry is
// counted and skipped without stopping the rest; strips joined afterwards are not part of the
// result.
int packs_cargar_manifiesto(int p) {
    if (p < 0 || p >= packs_cuenta) return 0;
    const Pack &pack = packs_tabla[p];
    char ruta[2300] = "";
    // The texture layer's manifest is used when it exists, and the base folder's otherwise; the
    // two are not merged.
    if (pack.capa_texturas[0]) packs_unir_ruta(ruta, sizeof ruta, pack.capa_texturas, "manifest.json");
    if (!ruta[0] || !packs_existe(ruta)) packs_unir_ruta(ruta, sizeof ruta, pack.texturas, "manifest.json");
    if (!packs_existe(ruta)) return 0;
    char error[256] = "";
    DocumentoJson *doc = json_leer_archivo(ruta, error, sizeof error);
    if (!doc) {
        mods_aviso("pack %s: manifest.json no se pudo leer: %s", pack.id, error);
        return 0;
    }
    const ValorJson *raiz = json_raiz(doc);
    int registradas = 0, malas = 0;
    std::vector<TiraManifiesto> propias;
    for (uint32_t i = 0; i < json_largo(raiz); i++) {
        const ValorJson *e = json_elemento(raiz, i);
        const ValorJson *file = json_miembro(e, "file");
        // Without a file text there is nothing to name in a notice, so the entry just adds to the
        // count.
        if (!json_es_tipo(file, JSON_TEXTO)) {
            malas++;
            continue;
        }
        char motivo[160] = "";
        int r = -1;
        if (!packs_ruta_segura(file->texto)) {
            snprintf(motivo, sizeof motivo, "ruta fuera del pack");
        } else {
            IdImagenHd imagen = packs_ruta_imagen_pack((uint32_t)p, file->texto, nullptr);
            r = imagen ? packs_registrar_origen(e, imagen, motivo, sizeof motivo, 0) : -1;
            // Entries with row_offsets have no constant step from row to row, so they cannot be
            // tested for continuity and stay out of the strip list.
            if (r == 0 && !json_miembro(e, "row_offsets")) {
                TiraManifiesto t{};
                // Copied because the strip outlives the document, which is freed after the loop.
                snprintf(t.archivo, sizeof t.archivo, "%s", texto(e, "archive"));
                t.offset = entero(e, "offset", -1);
                // The narrowing is lossless: packs_registrar_origen has already accepted these
                // values within its limits.
                t.words = (uint32_t)entero(e, "words", 0);
                t.rows = (uint32_t)entero(e, "rows", 0);
                t.bpp = (uint32_t)entero(e, "bpp", 0);
                t.stride = entero(e, "stride", t.words);
                t.clut_offset = entero(e, "clut_offset", -1);
                int64_t ce = entero(e, "clut_entries", 0);
                t.clut_entries = ce > 0 && ce <= 0xFFFF ? (uint32_t)ce : 0;
                t.alfa = strcmp(texto(e, "blend"), "alpha") == 0;
                t.imagen = imagen;
                propias.push_back(t);
            }
        }
        if (r == 0) {
            registradas++;
        } else if (++malas <= AVISOS_POR_PACK) {
            mods_aviso("pack %s: %s: %s", pack.id, file->texto, motivo);
        }
    }
    json_liberar(doc);
    if (propias.size() > 1) {
        // packs_unir_tiras reorders what it is given, so it gets a copy and the kept list stays in
        // manifest order, which decides the first match in packs_tira_unida.
        std::vector<TiraManifiesto> ordenadas = propias;
        int unidas = packs_unir_tiras(p, ordenadas.data(), (int)ordenadas.size());
        if (unidas) REG(2, "pack %s: %d texturas en tiras unidas (piso de los campos)", pack.id, unidas);
    }
    tiras.insert(tiras.end(), propias.begin(), propias.end());
    if (malas > AVISOS_POR_PACK) mods_aviso("pack %s: %d entradas más con problemas", pack.id, malas - AVISOS_POR_PACK);
    return registradas;
}

// Registers one image for the editor under pack 0. An absolute path is used as it is, and any
// other is taken from that pack's texture folder. Returns 0, or -1 with mensaje holding the reason
// where one is known.
int packs_registrar_editor(const ValorJson *origen, const char *imagen, char *mensaje, size_t tamano,
                           int volver_a_examinar) {
    if (tamano) mensaje[0] = 0;
    packs_asegurar_vivo();
    if (!imagen) imagen = "";
    char ruta[2300];
    // Accepts a leading slash or backslash, or a drive letter as in "C:".
    bool absoluta = imagen[0] == '/' || imagen[0] == '\\' || (imagen[0] && imagen[1] == ':');
    if (absoluta) snprintf(ruta, sizeof ruta, "%s", imagen);
    else packs_unir_ruta(ruta, sizeof ruta, packs_tabla[0].texturas, imagen);
    if (!*imagen || !packs_existe(ruta)) {
        if (tamano) snprintf(mensaje, tamano, "no existe %s", ruta);
        return -1;
    }
    IdImagenHd id = packs_ruta_imagen_pack(0, imagen, ruta);
    if (!id) return -1;
    packs_refrescar(id);
    // The first emptying forces a fresh read of the disc, and the second releases the buffers
    // whether or not registration worked.
    packs_vaciar_disco();
    int r = packs_registrar_origen(origen, id, mensaje, tamano, 0);
    packs_vaciar_disco();
    if (r != 0) return -1;
    // Left to the caller's flag so that several images can be registered before a single
    // re-examination.
    if (volver_a_examinar) hd_reexaminar_vram();
    if (tamano) snprintf(mensaje, tamano, "imagen %u registrada", (unsigned)id);
    return 0;
}

int packs_reemplazar_textura(const ValorJson *origen, const char *imagen, char *mensaje, size_t tamano) {
    return packs_registrar_editor(origen, imagen, mensaje, tamano, 1);
}

// For use in a series; the caller then has to see to hd_reexaminar_vram itself.
int packs_reemplazar_textura_sin_refresco(const ValorJson *origen, const char *imagen, char *mensaje, size_t tamano) {
    return packs_registrar_editor(origen, imagen, mensaje, tamano, 0);
}
