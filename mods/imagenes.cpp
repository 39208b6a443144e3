/*
 * Gives pack images integer ids and turns those ids into pixels. A path is resolved against the
 * packs, deduplicated and appended to a chunked table; a loader later looks up the id and decodes
 * the file, or stacks several decoded members into one image. Workers load through
 * packs_cargar_indice and own the result, while packs_proveedor_directo lends pixels from a
 * one-image cache that has no lock and belongs to the main thread. Both sides share the table, its
 * atomic count and the in-flight counter.
 */
#include "mods/imagenes.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <string>

#include "hd/imagen.h"
#include "hd/medios.h"
#include "mods/mods.h"
#include "mods/packs.h"

namespace {

// Chunks of 2048 entries; the directory itself never moves, so an entry's address is
// fixed from its registration to the next reset.
constexpr uint32_t TROZO = 2048, TROZOS_MAX = 4096;
constexpr uint64_t UNIDA_BYTES_MAX = 1ull << 30;
constexpr uint32_t AVISOS_FALLO_MAX = 20;

// A chunk is allocated when its first entry is added and is kept across resets. 4096 chunks of
// 2048 give room for 8388608 entries.
ImagenPack *trozos[TROZOS_MAX];
std::atomic<uint32_t> cuenta{0};
// Loads running on workers. A reset first publishes count 0, then waits for this to
// drain: a worker counts itself in before it reads the count, so one that starts after
// the reset sees no entry (both sides sequentially consistent).
std::atomic<uint32_t> en_vuelo{0};

// The last image decoded by the direct provider. It owns pixeles, and id 0 marks it empty because
// no entry has that id.
struct {
    IdImagenHd id;
    uint8_t *pixeles;
    int32_t ancho, alto;
} cache;
uint32_t fallos_directos;
uint64_t decodificaciones;

// Ids start at 1 so that 0 can mean no image. Id 2049, for example, becomes index 2048, which is
// slot 0 of chunk 1. An id past the published count gives null.
ImagenPack *entrada(IdImagenHd id) {
    uint32_t n = cuenta.load();
    if (id == 0 || id > n) return nullptr;
    return &trozos[(id - 1) / TROZO][(id - 1) % TROZO];
}

char *duplicar(const char *texto) {
    size_t n = strlen(texto) + 1;
    char *c = static_cast<char *>(malloc(n));
    if (c) memcpy(c, texto, n);
    return c;
}

// The key is the pack together with the path, so two packs can hold the same path under different
// ids. An entry whose path copy failed is skipped.
IdImagenHd buscar(uint32_t pack, const char *ruta) {
    uint32_t n = cuenta.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; i++) {
        const ImagenPack &e = trozos[i / TROZO][i % TROZO];
        if (e.pack == pack && e.ruta_relativa && strcmp(e.ruta_relativa, ruta) == 0) return i + 1;
    }
    return 0;
}

// Main thread only: fills the next slot, then publishes it.
IdImagenHd anadir(uint32_t pack, const char *ruta, const char *ruta_completa, const IdImagenHd *piezas,
                  uint32_t cantidad) {
    uint32_t n = cuenta.load(std::memory_order_relaxed);
    uint32_t t = n / TROZO;
    if (t >= TROZOS_MAX) return 0;
    if (!trozos[t]) {
        trozos[t] = static_cast<ImagenPack *>(calloc(TROZO, sizeof(ImagenPack)));
        if (!trozos[t]) return 0;
    }
    ImagenPack &e = trozos[t][n % TROZO];
    e = ImagenPack{};
    e.pack = pack;
    // A failed copy leaves a null path and the entry is still published, which is why readers test
    // a path before using it.
    e.ruta_relativa = duplicar(ruta);
    e.ruta_completa = duplicar(ruta_completa);
    e.piezas = cantidad;
    for (uint32_t i = 0; i < cantidad && i < PIEZAS_MAX; i++) e.pieza[i] = piezas[i];
    // The release store comes last, so a thread that sees the new count also sees the finished
    // entry.
    cuenta.store(n + 1, std::memory_order_release);
    return n + 1;
}

uint8_t *decodificar(const ImagenPack &e, int32_t *ancho, int32_t *alto);

// The result is all or nothing: a member that is missing, fails to decode or differs in width from
// the first makes it null. With members 256x100 and 256x50, filas is 150, the buffer takes 153600
// bytes and the second member is copied at offset 102400.
uint8_t *unir(const ImagenPack &e, int32_t *ancho, int32_t *alto) {
    uint8_t *partes[PIEZAS_MAX] = {};
    int32_t an[PIEZAS_MAX] = {}, al[PIEZAS_MAX] = {};
    uint32_t k = e.piezas < PIEZAS_MAX ? e.piezas : PIEZAS_MAX;
    uint64_t filas = 0;
    bool bien = k > 0;
    for (uint32_t i = 0; i < k && bien; i++) {
        const ImagenPack *m = entrada(e.pieza[i]);
        // Only plain members are decoded, which keeps the mutual recursion with decodificar one
        // level deep.
        partes[i] = (m && m->piezas == 0) ? decodificar(*m, &an[i], &al[i]) : nullptr;
        bien = partes[i] && an[i] == an[0];
        filas += (uint64_t)al[i];
    }
    uint64_t bytes = (uint64_t)an[0] * filas * 4;
    uint8_t *salida = nullptr;
    if (bien && bytes <= UNIDA_BYTES_MAX && filas <= INT32_MAX) salida = static_cast<uint8_t *>(malloc(bytes));
    if (salida) {
        size_t desplazamiento = 0;
        for (uint32_t i = 0; i < k; i++) {
            size_t b = (size_t)an[i] * (size_t)al[i] * 4;
            memcpy(salida + desplazamiento, partes[i], b);
            desplazamiento += b;
        }
        *ancho = an[0];
        *alto = (int32_t)filas;
    }
    for (uint8_t *p : partes) free(p);
    return salida;
}

uint8_t *decodificar(const ImagenPack &e, int32_t *ancho, int32_t *alto) {
    *ancho = *alto = 0;
    if (e.piezas) return unir(e, ancho, alto);
    return e.ruta_completa ? imagen_cargar(e.ruta_completa, ancho, alto) : nullptr;
}

void soltar_cache(void) {
    free(cache.pixeles);
    cache = {};
}

}  // namespace

IdImagenHd packs_ruta_imagen_pack(uint32_t pack, const char *ruta, const char *ruta_completa) {
    if (!ruta) return 0;
    if (IdImagenHd id = buscar(pack, ruta)) return id;
    char camino[2300] = "";
    if (ruta_completa) {
        snprintf(camino, sizeof camino, "%s", ruta_completa);
    } else if (pack < (uint32_t)packs_cuenta) {
        const Pack &p = packs_tabla[pack];
        if (p.capa_texturas[0] && *ruta) packs_unir_ruta(camino, sizeof camino, p.capa_texturas, ruta);
        // The layer folder wins only if the file exists there. The fallback path isn't checked, so
        // a missing file still gets an id and fails later, when it is loaded.
        if (!camino[0] || !packs_existe(camino)) packs_unir_ruta(camino, sizeof camino, p.texturas, ruta);
    }
    return anadir(pack, ruta, camino, nullptr, 0);
}

IdImagenHd packs_imagen_unida(uint32_t pack, const IdImagenHd *piezas, uint32_t cantidad) {
    if (cantidad < 2 || cantidad > PIEZAS_MAX) return 0;
    // The member paths joined with + act as the key, so asking for a.png and b.png twice finds
    // a.png+b.png and returns the same id.
    std::string nombre;
    for (uint32_t i = 0; i < cantidad; i++) {
        const ImagenPack *m = entrada(piezas[i]);
        if (!m) return 0;
        nombre += (i ? "+" : "") + std::string(m->ruta_relativa ? m->ruta_relativa : "");
    }
    if (IdImagenHd id = buscar(pack, nombre.c_str())) return id;
    return anadir(pack, nombre.c_str(), "", piezas, cantidad);
}

IdImagenHd packs_imagen(const char *ruta) {
    if (!ruta || !*ruta || !packs_cuenta || !packs_ruta_segura(ruta)) return 0;
    char camino[2300];
    // Lower pack indices win, and inside a pack the layer folder comes before the base textures.
    // In each pack an image already registered is returned before the disk is checked.
    for (int i = 0; i < packs_cuenta; i++) {
        const char *r = packs_quitar_prefijo(ruta, i);
        if (IdImagenHd id = buscar((uint32_t)i, r)) return id;
        const Pack &p = packs_tabla[i];
        if (p.capa_texturas[0] && *r) {
            packs_unir_ruta(camino, sizeof camino, p.capa_texturas, r);
            if (packs_existe(camino)) return anadir((uint32_t)i, r, camino, nullptr, 0);
        }
        packs_unir_ruta(camino, sizeof camino, p.texturas, r);
        if (packs_existe(camino)) return anadir((uint32_t)i, r, camino, nullptr, 0);
    }
    return 0;
}

// The caller frees the pixels. An unknown path gives id 0, then a null entry, then null pixels
// with both sizes 0.
uint8_t *packs_cargar_imagen(const char *ruta, int32_t *ancho, int32_t *alto) {
    const ImagenPack *e = entrada(packs_imagen(ruta));
    int32_t w = 0, h = 0;
    uint8_t *p = e ? decodificar(*e, &w, &h) : nullptr;
    if (ancho) *ancho = w;
    if (alto) *alto = h;
    return p;
}

const uint8_t *packs_cargar_imagen_prestada(const char *ruta, int32_t *ancho, int32_t *alto) {
    // A joined image is put together in a buffer of its own, held until the next call.
    static thread_local uint8_t *unida = nullptr;
    free(unida);
    unida = nullptr;
    const ImagenPack *e = entrada(packs_imagen(ruta));
    int32_t w = 0, h = 0;
    const uint8_t *p = nullptr;
    if (e && e->piezas)
        p = unida = unir(*e, &w, &h);
    else if (e && e->ruta_completa)
        p = imagen_cargar_prestada(e->ruta_completa, &w, &h);
    if (ancho) *ancho = p ? w : 0;
    if (alto) *alto = p ? h : 0;
    return p;
}

const char *packs_imagen_ruta(IdImagenHd id) {
    const ImagenPack *e = entrada(id);
    return e && e->ruta_relativa ? e->ruta_relativa : "";
}

uint32_t packs_imagenes_cuenta(void) { return cuenta.load(std::memory_order_acquire); }

// Asks for the size of the file first. Joined images and ids outside the registry have no file to
// ask, so they go through the direct provider, which may decode and replace the cached image.
int packs_imagen_tamano(IdImagenHd id, int32_t *ancho, int32_t *alto) {
    const ImagenPack *e = entrada(id);
    if (e && !e->piezas && e->ruta_completa && imagen_tamano(e->ruta_completa, ancho, alto) == 0) return 0;
    int32_t w = 0, h = 0;
    if (!packs_proveedor_directo(id, &w, &h)) return -1;
    if (ancho) *ancho = w;
    if (alto) *alto = h;
    return 0;
}

void packs_refrescar(IdImagenHd id) {
    if (!id) return;
    // The cached copy goes first, so that a later request decodes the file again instead of
    // returning old pixels.
    if (cache.id == id) soltar_cache();
    hd_refrescar_imagen(id);
}

int packs_recargar_imagen(const char *ruta) {
    IdImagenHd id = packs_imagen(ruta);
    if (!id) return -1;
    packs_refrescar(id);
    return 0;
}

int packs_recargar_carpeta(const char *carpeta_relativa) {
    if (!carpeta_relativa) return 0;
    int hechas = 0;
    uint32_t n = packs_imagenes_cuenta();
    for (int i = 0; i < packs_cuenta; i++) {
        std::string r = packs_quitar_prefijo(carpeta_relativa, i);
        while (!r.empty() && (r.back() == '/' || r.back() == '\\')) r.pop_back();
        if (r.empty()) continue;
        for (uint32_t k = 0; k < n; k++) {
            const ImagenPack &e = trozos[k / TROZO][k % TROZO];
            if (e.pack != (uint32_t)i || !e.ruta_relativa) continue;
            // The separator test keeps folder ui from matching uix/a.png while ui/a.png still
            // matches. An equal prefix means the path has at least r.size() characters, so the
            // index lands inside it or on its NUL.
            if (strncmp(e.ruta_relativa, r.c_str(), r.size()) == 0 &&
                (e.ruta_relativa[r.size()] == '/' || e.ruta_relativa[r.size()] == '\\')) {
                packs_refrescar(k + 1);
                hechas++;
            }
        }
    }
    return hechas;
}

uint8_t *packs_cargar_indice(IdImagenHd id, int32_t *ancho, int32_t *alto) {
    en_vuelo.fetch_add(1);
    int32_t w = 0, h = 0;
    const ImagenPack *e = entrada(id);
    uint8_t *p = e ? decodificar(*e, &w, &h) : nullptr;
    en_vuelo.fetch_sub(1);
    if (ancho) *ancho = w;
    if (alto) *alto = h;
    return p;
}

int packs_diferible(IdImagenHd id) { return id >= 1 && id <= cuenta.load(std::memory_order_acquire); }

// Pixels of a registered image are lent from the cache and last until another registered id is
// requested, the image is refreshed or the registry is emptied.
const uint8_t *packs_proveedor_directo(IdImagenHd id, int32_t *ancho, int32_t *alto) {
    int32_t w = 0, h = 0;
    const uint8_t *p = nullptr;
    if (id >= LIENZO_BASE) {
        p = lienzo_pixeles(id, &w, &h);
    } else if (id > TIRA_NOMBRE_BASE && id <= TIRA_NOMBRE_BASE + 1024) {
        p = nombres_imagen_tira(id, &w, &h);
    } else if (const ImagenPack *e = entrada(id)) {
        if (cache.id != id || !cache.pixeles) {
            soltar_cache();
            // Counts attempts, failures included. A failed decode leaves cache.id at 0, so the
            // next request tries again.
            decodificaciones++;
            cache.pixeles = decodificar(*e, &cache.ancho, &cache.alto);
            if (cache.pixeles) {
                cache.id = id;
            } else if (fallos_directos++ < AVISOS_FALLO_MAX) {
                mods_aviso("pack: no se pudo leer la imagen %s", e->ruta_completa ? e->ruta_completa : "");
            }
        }
        if (cache.pixeles) p = cache.pixeles, w = cache.ancho, h = cache.alto;
    }
    if (ancho) *ancho = p ? w : 0;
    if (alto) *alto = p ? h : 0;
    return p;
}

uint64_t packs_decodificaciones_directas(void) { return decodificaciones; }
uint32_t packs_fallos_directos(void) { return fallos_directos; }

void packs_imagenes_liberar(void) {
    soltar_cache();
    uint32_t n = cuenta.load(std::memory_order_relaxed);
    // The order matters: with the count at 0 new lookups find nothing, and the wait lets counted
    // loads finish with their entries before the strings are freed. Ids start again from 1
    // afterwards, so old ones must not be kept.
    cuenta.store(0);
    while (en_vuelo.load()) std::this_thread::yield();
    for (uint32_t i = 0; i < n; i++) {
        ImagenPack &e = trozos[i / TROZO][i % TROZO];
        free(e.ruta_relativa);
        free(e.ruta_completa);
        e = ImagenPack{};
    }
}
