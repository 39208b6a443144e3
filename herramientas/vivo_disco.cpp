// The live editor's disc patches: bytes of a disc file go through the drive's sector
// override table, and what the game already loaded follows them: RAM words through the
// origin map the drive's data hook fills, VRAM rows by finding the old image there.
#include "herramientas/vivo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dispositivos/cdrom.h"
#include "dispositivos/disco.h"
#include "gpu/gpu.h"
#include "mods/letras.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/rt.h"

// One entry per 32-bit RAM word, saying which disc word was last delivered there. 0 means unknown
// origin; otherwise the entry is (lba + 1) << 9 | word index within the 2048-byte sector. Word 3
// of sector 100 is 101 * 512 + 3 = 51715. The + 1 keeps word 0 of sector 0 from looking like an
// unknown origin.
uint32_t *mapa_origen_ram;

// Three images of one patched sector: disco is its content when the record was made, anterior the
// content before the latest patch, and actual what the drive delivers now. RAM is compared with
// all three to tell a word that still holds disc data from one the game has rewritten.
struct RegistroSectorParchado {
    int32_t lba;
    uint8_t disco[2048], anterior[2048], actual[2048];
};

// Sorted by lba without duplicates, which the binary search depends on. The array holds owned
// pointers, so growing or shifting it never moves a record.
static RegistroSectorParchado **registros;
static uint32_t cantidad_registros, capacidad_registros;
// Running totals that grow across calls until vivo_contadores resets them, so each operation that
// may raise them has to read or discard them before it ends.
static uint32_t cuenta_al_dia, cuenta_saltadas, cuenta_sectores;

// A rectangle waiting for the GPU to accept it. The entry owns pixeles, rows packed with no gap,
// and intentos counts the refused uploads.
struct EntradaColaVram {
    uint32_t x, y, ancho, alto, intentos;
    uint16_t *pixeles;
};
constexpr uint32_t COLA_VRAM_MAX = 64;
static EntradaColaVram cola_vram[COLA_VRAM_MAX];
static uint32_t cantidad_cola;

// Null until there is a context with its RAM; callers treat that as nothing to do.
static CpuContexto *ctx_ram(void) { return mods_contexto && mods_contexto->ram ? mods_contexto : nullptr; }

// ---- The map ----

void vivo_mapa_iniciar(void) {
    // calloc makes every word start with an unknown origin. A second call keeps the map already
    // filled, and the hook tolerates a map that could not be allocated.
    if (!mapa_origen_ram) mapa_origen_ram = (uint32_t *)calloc(VIVO_RAM_PALABRAS, sizeof(uint32_t));
    cdrom_gancho_datos(vivo_gancho_datos);
}

// Called with the data the drive hands over. It records origins only when the destination lies
// inside main RAM, and works in whole words: a tail of fewer than 4 bytes is not recorded.
void vivo_gancho_datos(int32_t lba, uint32_t desplazamiento, const uint8_t *destino, uint32_t bytes) {
    CpuContexto *ctx = ctx_ram();
    if (lba < 0 || !mapa_origen_ram || !ctx || !destino) return;
    if (destino < ctx->ram || destino >= ctx->ram + RAM_TAMANO) return;
    uint64_t primera = (uint64_t)(destino - ctx->ram) / 4;
    uint32_t base = ((uint32_t)lba + 1) << 9;
    for (uint32_t k = 0; k < bytes / 4; k++) {
        uint64_t i = primera + k;
        if (i >= VIVO_RAM_PALABRAS) break;
        uint32_t w = desplazamiento / 4 + k;
        // A sector has 512 data words. Words past them get 0, which also erases an older origin,
        // because the RAM there no longer holds what the map said.
        mapa_origen_ram[i] = w < 512 ? base | w : 0;
    }
}

// ---- Records ----

static int32_t buscar_registro(int32_t lba, uint32_t *insercion) {
    // Lower-bound search. insercion receives the first position whose lba is not smaller, found or
    // not, so registro_nuevo can use it both to return the existing record and to insert in order.
    uint32_t lo = 0, hi = cantidad_registros;
    while (lo < hi) {
        uint32_t m = (lo + hi) / 2;
        if (registros[m]->lba < lba) lo = m + 1;
        else hi = m;
    }
    if (insercion) *insercion = lo;
    return lo < cantidad_registros && registros[lo]->lba == lba ? (int32_t)lo : -1;
}

// Returns the existing record untouched if the sector already has one; otherwise all three images
// start as contenido. Null means out of memory, and the list is then still valid.
static RegistroSectorParchado *registro_nuevo(int32_t lba, const uint8_t *contenido) {
    uint32_t donde;
    if (buscar_registro(lba, &donde) >= 0) return registros[donde];
    if (cantidad_registros == capacidad_registros) {
        uint32_t nueva = capacidad_registros ? capacidad_registros * 2 : 64;
        // The result goes to a local first, so a failed realloc leaves the old array and its
        // records in place.
        auto **r = (RegistroSectorParchado **)realloc(registros, sizeof *registros * nueva);
        if (!r) return nullptr;
        registros = r;
        capacidad_registros = nueva;
    }
    auto *g = (RegistroSectorParchado *)malloc(sizeof(RegistroSectorParchado));
    if (!g) return nullptr;
    g->lba = lba;
    memcpy(g->disco, contenido, 2048);
    memcpy(g->anterior, contenido, 2048);
    memcpy(g->actual, contenido, 2048);
    memmove(registros + donde + 1, registros + donde, sizeof *registros * (cantidad_registros - donde));
    registros[donde] = g;
    cantidad_registros++;
    return g;
}

uint32_t vivo_sectores_parchados(void) { return cantidad_registros; }

// Any pointer may be null, but all three counters are reset even when only one is asked for.
// Calling it with three nulls simply discards them.
void vivo_contadores(uint32_t *al_dia, uint32_t *saltadas, uint32_t *sectores) {
    if (al_dia) *al_dia = cuenta_al_dia;
    if (saltadas) *saltadas = cuenta_saltadas;
    if (sectores) *sectores = cuenta_sectores;
    cuenta_al_dia = cuenta_saltadas = cuenta_sectores = 0;
}

// Native byte order, the same way the RAM words are read, so the two can be compared directly.
static uint32_t palabra(const uint8_t *b, uint32_t w) {
    uint32_t v;
    memcpy(&v, b + 4 * w, 4);
    return v;
}

// Brings loaded RAM words up to date with the records of sectors primera to ultima, or of all
// records when primera > ultima, as in the call (1, 0). It walks the whole map, since one sector
// may have been loaded at several addresses.
void vivo_aplicar_parches_ram(int32_t primera, int32_t ultima) {
    CpuContexto *ctx = ctx_ram();
    if (!ctx || !mapa_origen_ram || !cantidad_registros) return;
    bool todos = primera > ultima;
    uint64_t bajo = ~0ull, alto = 0;
    // Neighbouring words usually share a sector, so the last lookup is kept. A decoded lba is
    // never negative, so -2 forces the first search.
    int32_t lba_cache = -2;
    const RegistroSectorParchado *g = nullptr;
    for (uint32_t i = 0; i < VIVO_RAM_PALABRAS; i++) {
        uint32_t e = mapa_origen_ram[i];
        if (!e) continue;
        int32_t lba = (int32_t)(e >> 9) - 1;
        if (!todos && (lba < primera || lba > ultima)) continue;
        if (lba != lba_cache) {
            int32_t k = buscar_registro(lba, nullptr);
            g = k >= 0 ? registros[k] : nullptr;
            lba_cache = lba;
        }
        if (!g) continue;
        uint32_t w = e & 511;
        uint32_t ram, actual = palabra(g->actual, w), anterior = palabra(g->anterior, w);
        memcpy(&ram, ctx->ram + 4 * (size_t)i, 4);
        if (ram == actual) continue;
        // Only a word still equal to the previous or the original disc content is replaced. With
        // disco 5, anterior 7 and actual 9, a RAM word of 5 or 7 becomes 9, while 6 belongs to the
        // game and stays. It counts as skipped only if the latest patch changed that word.
        if (ram == anterior || ram == palabra(g->disco, w)) {
            memcpy(ctx->ram + 4 * (size_t)i, &actual, 4);
            cuenta_al_dia++;
            bajo = std::min<uint64_t>(bajo, 4ull * i);
            alto = std::max<uint64_t>(alto, 4ull * i + 4);
        } else if (anterior != actual) {
            cuenta_saltadas++;  // the game changed it since it was loaded
        }
    }
    // One range from the lowest to the highest word written, which may include untouched words
    // between them. If nothing was written, bajo is still the maximum and no call is made.
    if (alto > bajo) rt_invalidar_rango(0x80000000u | (uint32_t)bajo, (uint32_t)(alto - bajo));
}

uint32_t vivo_reaplicar_parches(void) {
    // A loaded state may bring back RAM from before the patches. With anterior set to the disc's
    // content, a skipped word is judged against the whole difference from the disc, not just the
    // latest patch.
    for (uint32_t i = 0; i < cantidad_registros; i++) memcpy(registros[i]->anterior, registros[i]->disco, 2048);
    vivo_aplicar_parches_ram(1, 0);
    for (uint32_t i = 0; i < cantidad_registros; i++) memcpy(registros[i]->anterior, registros[i]->actual, 2048);
    uint32_t al_dia;
    vivo_contadores(&al_dia, nullptr, nullptr);
    return al_dia;
}

static void liberar_registros(void) {
    for (uint32_t i = 0; i < cantidad_registros; i++) free(registros[i]);
    free(registros);
    registros = nullptr;
    cantidad_registros = capacidad_registros = 0;
}

void vivo_quitar_parches(void) {
    // The roles are turned round: the patched content becomes the one to look for and the disc's
    // the one to write, so the same routine undoes the patches in RAM. The records must live until
    // that pass ends. The drive's override table is not touched here; op_parche_disco clears it.
    for (uint32_t i = 0; i < cantidad_registros; i++) {
        memcpy(registros[i]->anterior, registros[i]->actual, 2048);
        memcpy(registros[i]->actual, registros[i]->disco, 2048);
    }
    vivo_aplicar_parches_ram(1, 0);
    liberar_registros();
}

void vivo_liberar(void) {
    // The hook is removed before the map it writes to is freed. Queued uploads are dropped without
    // being sent.
    cdrom_gancho_datos(nullptr);
    free(mapa_origen_ram);
    mapa_origen_ram = nullptr;
    liberar_registros();
    for (uint32_t i = 0; i < cantidad_cola; i++) free(cola_vram[i].pixeles);
    cantidad_cola = 0;
}

// ---- The VRAM write queue ----

uint32_t vivo_cola_vram_cantidad(void) { return cantidad_cola; }

// Tries each entry once and packs the refused ones to the front in their original order, so later
// writes to the same place still land last. An accepted entry is freed, and so is one refused for
// the 121st time.
void vivo_vaciar_cola_vram(void) {
    uint32_t quedan = 0;
    for (uint32_t i = 0; i < cantidad_cola; i++) {
        EntradaColaVram &e = cola_vram[i];
        if (gpu_subir_imagen(e.x, e.y, e.ancho, e.alto, e.pixeles) == 0 || ++e.intentos > 120) {
            free(e.pixeles);
            continue;
        }
        cola_vram[quedan++] = e;
    }
    cantidad_cola = quedan;
}

// Copies the pixels, so the caller may free its buffer at once. paso is the distance between
// source rows in words. An empty rectangle or one that crosses the VRAM edge is ignored.
void vivo_encolar_vram(uint32_t x, uint32_t y, uint32_t ancho, uint32_t alto, const uint16_t *pixeles, uint32_t paso) {
    if (!ancho || !alto || x + ancho > 1024 || y + alto > 512) return;
    // A full queue gets one attempt to drain; if no place opens up, the write is dropped.
    if (cantidad_cola == COLA_VRAM_MAX) vivo_vaciar_cola_vram();
    if (cantidad_cola == COLA_VRAM_MAX) return;
    uint16_t *p = (uint16_t *)malloc(sizeof(uint16_t) * ancho * alto);
    if (!p) return;
    for (uint32_t j = 0; j < alto; j++) memcpy(p + (size_t)j * ancho, pixeles + (size_t)j * paso, sizeof(uint16_t) * ancho);
    cola_vram[cantidad_cola++] = EntradaColaVram{x, y, ancho, alto, 0, p};
}

// ---- Finding an image in VRAM ----

static bool fila_uniforme(const uint16_t *f, int32_t w) {
    for (int32_t i = 1; i < w; i++)
        if (f[i] != f[0]) return false;
    return true;
}

// Each row of the old image that is neither uniform nor already placed is looked for across the
// whole VRAM copy. A hit grows up and down while the neighbouring rows also match, so a partly
// loaded image is found too. Returns the number of places; encoladas gets the rows whose content
// changes, counted even when encolar is false.
int32_t vivo_buscar_en(const uint16_t *vram, const uint16_t *viejas, const uint16_t *nuevas, int32_t W, int32_t R,
                       int32_t *encoladas, bool encolar) {
    if (encoladas) *encoladas = 0;
    if (W < 1 || W > 1024 || R < 1 || R > 4096 || !vram || !viejas || !nuevas) return 0;
    uint8_t *uniforme = (uint8_t *)malloc((size_t)R), *hecha = (uint8_t *)calloc((size_t)R, 1);
    if (!uniforme || !hecha) {
        free(uniforme);
        free(hecha);
        return 0;
    }
    int32_t v = 0;
    for (int32_t r = 0; r < R; r++) {
        uniforme[r] = fila_uniforme(viejas + (size_t)r * W, W);
        v += !uniforme[r];
    }
    // How many non-uniform rows a block needs to count as a place, so that a chance match is not
    // overwritten. Narrow images, under 17 words, need one; wider ones need three, or all they
    // have if fewer. A 64-word image with 2 such rows needs 2, with 40 it needs 3.
    int32_t necesarias = W < 17 ? (v > 0 ? 1 : 0) : std::min(v, 3);
    const size_t bytes_fila = sizeof(uint16_t) * (size_t)W;
    // The first word is compared before memcmp, as a cheap filter.
    auto igual = [&](int32_t fila, int32_t y, int32_t x) {
        const uint16_t *a = viejas + (size_t)fila * W, *b = vram + (size_t)y * 1024 + x;
        return a[0] == b[0] && memcmp(a, b, bytes_fila) == 0;
    };
    int32_t lugares = 0, fallos = 0, total = 0;
    for (int32_t r = 0; r < R; r++) {
        // A uniform row would match any flat area of VRAM, so it never starts a search; it can
        // still join a block grown from another row.
        if (hecha[r] || W < 2 || uniforme[r]) continue;
        bool hallada = false;
        const uint16_t primera = viejas[(size_t)r * W];
        for (int32_t y = 0; y < 512; y++) {
            const uint16_t *fila = vram + (size_t)y * 1024;
            for (int32_t x = 0; x + W <= 1024;) {
                if (fila[x] != primera || !igual(r, y, x)) {
                    x++;
                    continue;
                }
                int32_t arriba = 0, abajo = 0;
                while (r - arriba - 1 >= 0 && y - arriba - 1 >= 0 && igual(r - arriba - 1, y - arriba - 1, x)) arriba++;
                while (r + abajo + 1 < R && y + abajo + 1 < 512 && igual(r + abajo + 1, y + abajo + 1, x)) abajo++;
                int32_t no_uniformes = 0;
                for (int32_t f = r - arriba; f <= r + abajo; f++) no_uniformes += !uniforme[f];
                if (no_uniformes < necesarias) {
                    x++;
                    continue;
                }
                // A place: write the runs of rows whose content changes.
                for (int32_t f = r - arriba; f <= r + abajo;) {
                    // Rows the patch leaves alone are not uploaded. If rows 0 to 9 matched and
                    // only 3 to 5 differ, a single upload of 3 rows is queued, at the y where row
                    // 3 was found.
                    if (memcmp(viejas + (size_t)f * W, nuevas + (size_t)f * W, bytes_fila) == 0) {
                        f++;
                        continue;
                    }
                    int32_t g = f;
                    while (g <= r + abajo && memcmp(viejas + (size_t)g * W, nuevas + (size_t)g * W, bytes_fila) != 0) g++;
                    if (encolar)
                        vivo_encolar_vram((uint32_t)x, (uint32_t)(y + (f - r)), (uint32_t)W, (uint32_t)(g - f),
                                          nuevas + (size_t)f * W, (uint32_t)W);
                    total += g - f;
                    f = g;
                }
                // These rows need no scan of their own. Other copies are still found, because the
                // scan for row r goes on through the rest of VRAM.
                for (int32_t f = r - arriba; f <= r + abajo; f++) hecha[f] = 1;
                lugares++;
                hallada = true;
                x += W;
            }
        }
        if (hallada) {
            fallos = 0;
        } else if (++fallos == 4) {
            // After four failed rows in a row, this jump plus the loop's own step moves 16 rows
            // on: misses at 0 to 3 lead to row 19. Skipped rows can still be reached by growing
            // from a later hit.
            fallos = 0;
            r += 15;  // large images that are not in VRAM: not one full scan per row
        }
    }
    free(uniforme);
    free(hecha);
    if (encoladas) *encoladas = total;
    return lugares;
}

int32_t vivo_buscar_en_vram(const uint16_t *viejas, const uint16_t *nuevas, int32_t W, int32_t R, int32_t *encoladas) {
    if (encoladas) *encoladas = 0;
    if (W < 1 || W > 1024 || R < 1 || R > 4096) return 0;
    uint16_t *vram = (uint16_t *)malloc(sizeof(uint16_t) * 1024 * 512);
    if (!vram) return 0;
    int32_t n = 0;
    // The search works on a fixed copy, so its own uploads cannot affect what it finds. They are
    // sent after it, and any the GPU refuses stay queued for a later drain.
    if (vivo_leer_vram(0, 0, 1024, 512, vram)) n = vivo_buscar_en(vram, viejas, nuevas, W, R, encoladas, true);
    free(vram);
    vivo_vaciar_cola_vram();
    return n;
}

// ---- Patching a file ----

static bool buscar_archivo(const char *nombre, char *ruta, size_t tamano, uint32_t *lba, uint32_t *largo) {
    // The DATA folder is tried first, then the name as given. ruta keeps the path that worked, and
    // callers use it to patch and in messages. Their 8 extra bytes make room for the prefix.
    snprintf(ruta, tamano, "DATA/%s", nombre);
    if (cdrom_buscar_archivo(ruta, lba, largo) == 0) return true;
    snprintf(ruta, tamano, "%s", nombre);
    return cdrom_buscar_archivo(ruta, lba, largo) == 0;
}

// The file's bytes [desde, desde + n) as the drive delivers them now.
static bool leer_archivo(uint32_t lba, uint64_t desde, uint64_t n, uint8_t *salida) {
    uint8_t s[2048];
    for (uint64_t hecho = 0; hecho < n;) {
        uint64_t pos = desde + hecho;
        if (cdrom_leer_sector_datos((int32_t)(lba + pos / 2048), s) != 0) return false;
        // A piece ends at the sector's edge or at the end of the request. Reading 2000 bytes from
        // 3000 takes 1096 bytes from offset 952 of sector 1, then 904 from the start of sector 2.
        uint64_t dentro = pos % 2048, pieza = std::min<uint64_t>(2048 - dentro, n - hecho);
        memcpy(salida + hecho, s + dentro, pieza);
        hecho += pieza;
    }
    return true;
}

// Patches the drive's view of a file, then the RAM loaded from it. If palabras and filas are
// positive it also hands back the image before and after, as packed rows the caller must free. On
// -1 both outputs stay null. mensaje is filled either way.
int vivo_parche_disco(const char *archivo, int64_t desplazamiento, const uint8_t *bytes, uint32_t largo,
                      int32_t palabras, int32_t filas, int32_t paso, uint16_t **viejas, uint16_t **nuevas, char *mensaje,
                      size_t tamano_mensaje) {
    if (viejas) *viejas = nullptr;
    if (nuevas) *nuevas = nullptr;
    char ruta[MODS_RUTA_MAXIMA + 8];
    uint32_t lba = 0, tamano = 0;
    if (!archivo || strlen(archivo) >= MODS_RUTA_MAXIMA || !buscar_archivo(archivo, ruta, sizeof ruta, &lba, &tamano)) {
        snprintf(mensaje, tamano_mensaje, "el disco no tiene %s", archivo ? archivo : "");
        return -1;
    }
    if (desplazamiento < 0 || largo == 0 || (uint64_t)desplazamiento + largo > tamano) {
        snprintf(mensaje, tamano_mensaje, "fuera de %s (%u bytes)", ruta, tamano);
        return -1;
    }
    uint32_t off = (uint32_t)desplazamiento;
    uint16_t *v = nullptr, *n = nullptr;
    if (palabras > 0 && filas > 0) {
        // A step smaller than the width, 0 included, means packed rows. The last row needs only
        // its own width: 64 words by 256 rows with step 64 is 16384 words, exactly 32768 bytes.
        int64_t S = std::max<int64_t>(paso, palabras);
        if (((int64_t)(filas - 1) * S + palabras) * 2 > (int64_t)largo) {
            snprintf(mensaje, tamano_mensaje, "la imagen (%d×%d, paso %d) no cabe en %u bytes", palabras, filas, (int)S,
                     largo);
            return -1;
        }
        uint8_t *ahora = (uint8_t *)malloc(largo);
        v = (uint16_t *)malloc(sizeof(uint16_t) * (size_t)palabras * (size_t)filas);
        n = (uint16_t *)malloc(sizeof(uint16_t) * (size_t)palabras * (size_t)filas);
        // The old image has to be read before the patch goes in; afterwards the drive would
        // deliver the new bytes.
        if (!ahora || !v || !n || !leer_archivo(lba, off, largo, ahora)) {
            free(ahora);
            free(v);
            free(n);
            snprintf(mensaje, tamano_mensaje, "no se pudo leer %s", ruta);
            return -1;
        }
        for (int32_t r = 0; r < filas; r++) {
            size_t o = (size_t)r * (size_t)S * 2;
            memcpy(v + (size_t)r * palabras, ahora + o, (size_t)palabras * 2);
            memcpy(n + (size_t)r * palabras, bytes + o, (size_t)palabras * 2);
        }
        free(ahora);
    }
    // Both ends are inclusive. 100 bytes at offset 2000 end at byte 2099, so they touch sectors 0
    // and 1 of the file.
    int32_t primera = (int32_t)(lba + off / 2048), ultima = (int32_t)(lba + (off + (uint64_t)largo - 1) / 2048);
    uint8_t s[2048];
    for (int32_t l = primera; l <= ultima; l++) {
        int32_t k = buscar_registro(l, nullptr);
        // The "before" image must be taken ahead of the patch. A known sector reuses its current
        // content, keeping disco as first seen; a new one is read from the drive.
        if (k >= 0) memcpy(registros[k]->anterior, registros[k]->actual, 2048);
        else if (cdrom_leer_sector_datos(l, s) == 0) registro_nuevo(l, s);
    }
    if (cdrom_parchear_archivo(ruta, off, bytes, largo) != 0) {
        free(v);
        free(n);
        snprintf(mensaje, tamano_mensaje, "no se pudo parchar %s", ruta);
        return -1;
    }
    for (int32_t l = primera; l <= ultima; l++) {
        int32_t k = buscar_registro(l, nullptr);
        if (k < 0) continue;
        RegistroSectorParchado *g = registros[k];
        // Read back through the drive, so the record holds what later loads will get. If that
        // fails, actual equals anterior and this patch changes nothing in RAM for the sector.
        if (cdrom_leer_sector_datos(l, g->actual) != 0) memcpy(g->actual, g->anterior, 2048);
        cuenta_sectores++;
    }
    vivo_aplicar_parches_ram(primera, ultima);
    // Only after RAM has been updated, which needs the old anterior. From here both are equal, so
    // a later pass does not count the same words as skipped again.
    for (int32_t l = primera; l <= ultima; l++) {
        int32_t k = buscar_registro(l, nullptr);
        if (k >= 0) memcpy(registros[k]->anterior, registros[k]->actual, 2048);
    }
    snprintf(mensaje, tamano_mensaje, "%s +0x%X: %u bytes", ruta, off, largo);
    if (viejas) *viejas = v;
    else free(v);
    if (nuevas) *nuevas = n;
    else free(n);
    return 0;
}

// ---- The operations ----

// The request's bytes: a file read whole (1 byte to 64 MiB - 1) or hex pairs.
static uint8_t *bytes_pedido(const ValorJson *p, uint32_t *largo) {
    *largo = 0;
    // A non-empty path wins over hex, and a file that cannot be read gives null without trying
    // hex. The caller owns the returned buffer.
    const char *ruta = json_texto(json_miembro(p, "ruta"), nullptr);
    if (ruta && *ruta) {
        if (strlen(ruta) >= MODS_RUTA_MAXIMA) return nullptr;
        FILE *f = fopen(ruta, "rb");
        if (!f) return nullptr;
        uint8_t *b = nullptr;
        long n = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
        if (n >= 1 && n < (64l << 20) && fseek(f, 0, SEEK_SET) == 0 && (b = (uint8_t *)malloc((size_t)n)) &&
            fread(b, 1, (size_t)n, f) == (size_t)n) {
            *largo = (uint32_t)n;
        } else {
            free(b);
            b = nullptr;
        }
        fclose(f);
        return b;
    }
    const char *hex = json_texto(json_miembro(p, "hex"), nullptr);
    if (!hex) return nullptr;
    // Two digits per byte, in either case: "aF" gives 0xAF. An empty text or a wrong digit within
    // the pairs gives null.
    size_t n = strlen(hex) / 2;
    if (!n) return nullptr;
    uint8_t *b = (uint8_t *)malloc(n);
    if (!b) return nullptr;
    auto digito = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    for (size_t i = 0; i < n; i++) {
        int a = digito(hex[2 * i]), c = digito(hex[2 * i + 1]);
        if (a < 0 || c < 0) {
            free(b);
            return nullptr;
        }
        b[i] = (uint8_t)(a << 4 | c);
    }
    *largo = (uint32_t)n;
    return b;
}

// Returns 1 because the operation was recognised and answered; the failure itself travels in *ok.
static int fallar(char *salida, size_t capacidad, int *ok, const char *texto) {
    snprintf(salida, capacidad, "%s", texto);
    *ok = 0;
    return 1;
}

static int op_parche_disco(const ValorJson *p, char *salida, size_t capacidad, int *ok) {
    if (json_bool(json_miembro(p, "quitar"), 0)) {
        // Counted before the table is cleared, for the reply.
        uint32_t n = disco_parches_cantidad();
        vivo_quitar_parches();
        disco_parches_borrar();
        vivo_contadores(nullptr, nullptr, nullptr);
        snprintf(salida, capacidad, ",\"quitados\":%u", n);
        *ok = 1;
        return 1;
    }
    uint32_t largo;
    uint8_t *bytes = bytes_pedido(p, &largo);
    if (!bytes) return fallar(salida, capacidad, ok, "sin bytes (ruta o hex)");
    const char *archivo = json_texto(json_miembro(p, "archivo"), "WA_MRG.MRG");
    int64_t off = json_entero(json_miembro(p, "offset"), 0);
    const ValorJson *img = json_miembro(p, "imagen");
    int64_t W = json_entero(json_miembro(img, "palabras"), 0), R = json_entero(json_miembro(img, "filas"), 0);
    int64_t S = json_entero(json_miembro(img, "paso"), W);
    // Checked while still 64-bit, before the casts to int32_t below. Zero or -1 passes and means
    // that no image was described.
    if (W > 1024 || R > 4096 || W < -1 || R < -1 || S < 0 || S > (1 << 20)) {
        free(bytes);
        return fallar(salida, capacidad, ok, "imagen fuera de rango");
    }
    // The plain search: copies of the changed part of the file, whole 1 KiB rows.
    uint8_t *copia_vieja = nullptr, *copia_nueva = nullptr;
    uint64_t c0 = 0, c1 = 0;
    uint32_t lba = 0, tamano = 0;
    char ruta[MODS_RUTA_MAXIMA + 8];
    if (json_bool(json_miembro(p, "buscar"), 0) && W <= 0 && off >= 0 &&
        buscar_archivo(archivo, ruta, sizeof ruta, &lba, &tamano) && (uint64_t)off + largo <= tamano) {
        // The window is widened to whole 1 KiB rows, limited to the file's end and to 1 MiB. 100
        // bytes at offset 5000 give 4096 to 5120. The old copy is taken here because the patch
        // comes next.
        c0 = (uint64_t)off / 1024 * 1024;
        c1 = std::min<uint64_t>(((uint64_t)off + largo + 1023) / 1024 * 1024, tamano);
        if (c1 - c0 > (1u << 20)) c1 = c0 + (1u << 20);
        copia_vieja = (uint8_t *)malloc(c1 - c0);
        copia_nueva = (uint8_t *)malloc(c1 - c0);
        if (!copia_vieja || !copia_nueva || !leer_archivo(lba, c0, c1 - c0, copia_vieja)) {
            free(copia_vieja);
            free(copia_nueva);
            copia_vieja = copia_nueva = nullptr;
        }
    }
    char mensaje[1400];
    uint16_t *viejas = nullptr, *nuevas = nullptr;
    int r = vivo_parche_disco(archivo, off, bytes, largo, (int32_t)W, (int32_t)R, (int32_t)S, &viejas, &nuevas, mensaje,
                              sizeof mensaje);
    free(bytes);
    if (r != 0) {
        free(copia_vieja);
        free(copia_nueva);
        return fallar(salida, capacidad, ok, mensaje);
    }
    int32_t vram = 0, filas = 0, ancho = 0;
    if (viejas && nuevas) {
        vram = vivo_buscar_en_vram(viejas, nuevas, (int32_t)W, (int32_t)R, &filas);
        const ValorJson *donde = json_miembro(p, "vram");
        int64_t x = json_entero(json_miembro(donde, "x"), -1), y = json_entero(json_miembro(donde, "y"), -1);
        // The caller's own position is tried only when the search found nothing, which includes
        // images made of uniform rows. It is written only if the whole rectangle in VRAM equals
        // the old image and the patch changes it.
        if (!vram && x >= 0 && y >= 0 && x + W <= 1024 && y + R <= 512) {
            size_t n = (size_t)W * (size_t)R;
            uint16_t *ahi = (uint16_t *)malloc(sizeof(uint16_t) * n);
            if (ahi && vivo_leer_vram((int32_t)x, (int32_t)y, (int32_t)W, (int32_t)R, ahi) &&
                memcmp(ahi, viejas, n * 2) == 0 && memcmp(viejas, nuevas, n * 2) != 0) {
                vivo_encolar_vram((uint32_t)x, (uint32_t)y, (uint32_t)W, (uint32_t)R, nuevas, (uint32_t)W);
                vivo_vaciar_cola_vram();
                vram = 1;
                filas = (int32_t)R;
            }
            free(ahi);
        }
    }
    free(viejas);
    free(nuevas);
    if (copia_vieja && leer_archivo(lba, c0, c1 - c0, copia_nueva)) {
        // With no image size known, row widths from 512 down to 16 words are tried and the first
        // that matches wins. Rows are counted from the start of the file: for 100 bytes at 5000, u
        // = 512 gives row 4 alone, and u = 16 gives rows 156 to 159, bytes 4992 to 5120.
        for (uint32_t u = 512; u >= 16 && !vram; u /= 2) {
            uint64_t a = (uint64_t)off / (2 * u), b = ((uint64_t)off + largo - 1 + 2 * u) / (2 * u);
            if (b - a > 4096 || a * 2 * u < c0 || b * 2 * u > c1) continue;
            int32_t f = 0;
            int32_t lugares = vivo_buscar_en_vram((const uint16_t *)(copia_vieja + (a * 2 * u - c0)),
                                                  (const uint16_t *)(copia_nueva + (a * 2 * u - c0)), (int32_t)u,
                                                  (int32_t)(b - a), &f);
            if (lugares) {
                vram = lugares;
                filas = f;
                ancho = (int32_t)u;
            }
        }
    }
    free(copia_vieja);
    free(copia_nueva);
    uint32_t al_dia, saltadas;
    // Reads what vivo_parche_disco counted and leaves zeros for the next request. The counters are
    // in words, so the reply multiplies them by 4.
    vivo_contadores(&al_dia, &saltadas, nullptr);
    char escapado[2900];
    json_escapar(escapado, sizeof escapado, mensaje);
    snprintf(salida, capacidad, ",\"mensaje\":\"%s\",\"vram\":%d,\"filas\":%d,\"ancho\":%d,\"parches\":%u,\"ram\":%u,"
             "\"ram_saltadas\":%u",
             escapado, vram, filas, ancho, disco_parches_cantidad(), al_dia * 4, saltadas * 4);
    *ok = 1;
    return 1;
}

static int op_letras(const ValorJson *p, char *salida, size_t capacidad, int *ok) {
    const char *hoja = json_texto(json_miembro(p, "hoja"), "");
    const ValorJson *hd = json_miembro(p, "hd");
    uint16_t *viejas = nullptr, *nuevas = nullptr;
    bool parchada = false;
    if (*hoja) {
        if (strlen(hoja) >= MODS_RUTA_MAXIMA) return fallar(salida, capacidad, ok, "ruta demasiado larga");
        FILE *f = fopen(hoja, "rb");
        // One byte more than a valid sheet, so a longer file shows up as a wrong size. A missing
        // file or a failed allocation leaves n at 0 and ends in the same error.
        uint8_t *b = (uint8_t *)malloc(32769);
        size_t n = f && b ? fread(b, 1, 32769, f) : 0;
        if (f) fclose(f);
        if (n != 32768) {
            free(b);
            return fallar(salida, capacidad, ok, "la hoja tiene que ser de 32768 bytes (4 bits, 256×256)");
        }
        char mensaje[1400];
        // 64 words of 16 bits hold 256 pixels of 4 bits, so the sheet is passed as a packed image
        // of 64 words by 256 rows.
        int r = vivo_parche_disco("WA_MRG.MRG", FUENTE_DESPLAZAMIENTO, b, 32768, 64, 256, 64, &viejas, &nuevas, mensaje,
                                  sizeof mensaje);
        free(b);
        if (r != 0) return fallar(salida, capacidad, ok, mensaje);
        parchada = true;
    }
    char mensaje_hd[400] = "";
    if (hd || parchada) {
        if (packs_letras_recargar(json_texto(hd, ""), mensaje_hd, sizeof mensaje_hd) != 0) {
            free(viejas);
            free(nuevas);
            vivo_contadores(nullptr, nullptr, nullptr);
            return fallar(salida, capacidad, ok, mensaje_hd);
        }
    }
    int32_t vram = 0, filas = 0;
    if (parchada) vram = vivo_buscar_en_vram(viejas, nuevas, 64, 256, &filas);
    free(viejas);
    free(nuevas);
    // This reply carries no RAM figures, so they are discarded here to keep them out of the next
    // parche_disco reply.
    vivo_contadores(nullptr, nullptr, nullptr);
    char escapado[1200];
    json_escapar(escapado, sizeof escapado, mensaje_hd);
    snprintf(salida, capacidad, ",\"hd\":\"%s\",\"vram\":%d,\"filas\":%d,\"parches\":%u", escapado, vram, filas,
             disco_parches_cantidad());
    *ok = 1;
    return 1;
}

static int op_mapa_ram(const ValorJson *p, char *salida, size_t capacidad, int *ok) {
    const char *archivo = json_texto(json_miembro(p, "archivo"), "WA_MRG.MRG");
    int64_t off = json_entero(json_miembro(p, "offset"), 0), n = json_entero(json_miembro(p, "n"), 2048);
    char ruta[MODS_RUTA_MAXIMA + 8];
    uint32_t lba = 0, tamano = 0;
    if (strlen(archivo) >= MODS_RUTA_MAXIMA || !buscar_archivo(archivo, ruta, sizeof ruta, &lba, &tamano))
        return fallar(salida, capacidad, ok, "el disco no tiene ese archivo");
    if (off < 0 || n < 0) return fallar(salida, capacidad, ok, "offset y n no pueden ser negativos");
    uint64_t sectores = ((uint64_t)tamano + 2047) / 2048, fin = (uint64_t)off + (uint64_t)n;
    size_t usado = (size_t)snprintf(salida, capacidad, ",\"tramos\":[");
    int tramos = 0;
    int64_t dir = -1;
    uint64_t desde = 0, bytes = 0;
    // Writes the open run, if there is one. It stops at 40 runs or when the buffer could not also
    // hold the closing bracket and the NUL; setting tramos to 40 then ends the scan as well.
    auto cerrar = [&]() {
        if (dir < 0 || tramos >= 40) return;
        char t[96];
        int k = snprintf(t, sizeof t, "%s{\"dir\":%u,\"desde\":%llu,\"bytes\":%llu}", tramos ? "," : "",
                         0x80000000u | (uint32_t)dir, (unsigned long long)desde, (unsigned long long)bytes);
        if (usado + (size_t)k + 2 >= capacidad) {
            tramos = 40;  // no more room
            return;
        }
        memcpy(salida + usado, t, (size_t)k + 1);
        usado += (size_t)k;
        tramos++;
    };
    for (uint32_t i = 0; mapa_origen_ram && i < VIVO_RAM_PALABRAS && tramos < 40; i++) {
        uint32_t e = mapa_origen_ram[i];
        bool pertenece = false;
        uint64_t f = 0;
        if (e) {
            int64_t l = (int64_t)(e >> 9) - 1;
            if (l >= (int64_t)lba && (uint64_t)(l - lba) < sectores) {
                f = (uint64_t)(l - lba) * 2048 + (e & 511) * 4;
                // A word counts if any of its bytes falls in the range: with offset 2 and n 4, the
                // words at 0 and 4 both belong.
                pertenece = f + 4 > (uint64_t)off && f < fin;
            }
        }
        // A run grows only while RAM and file advance together. Data that is adjacent in RAM but
        // comes from another part of the file starts a new run.
        if (pertenece && dir >= 0 && (uint64_t)dir + bytes == 4ull * i && desde + bytes == f) {
            bytes += 4;
            continue;
        }
        cerrar();
        dir = pertenece ? (int64_t)(4ull * i) : -1;
        desde = f;
        bytes = pertenece ? 4 : 0;
    }
    // A run that reaches the last word of RAM is still open when the loop ends.
    cerrar();
    snprintf(salida + usado, capacidad - usado, "]");
    *ok = 1;
    return 1;
}

static int op_datos_estado(char *salida, size_t capacidad, int *ok) {
    uint64_t cuadro = 0;
    bool foto = vivo_foto_duelo(&cuadro);
    uint64_t conocidas = 0;
    for (uint32_t i = 0; mapa_origen_ram && i < VIVO_RAM_PALABRAS; i++) conocidas += mapa_origen_ram[i] != 0;
    CpuContexto *ctx = ctx_ram();
    // -1 tells the client that there is no game context to read from.
    int modo = ctx ? (int)(bus_leer8(ctx, 0x8009B26C) & 31) : -1;
    snprintf(salida, capacidad,
             ",\"duelo_foto\":%s,\"duelo_cuadro\":%llu,\"sectores_parchados\":%u,\"ram_del_disco\":%llu,\"modo\":%d",
             foto ? "true" : "false", (unsigned long long)(foto ? cuadro : 0), cantidad_registros,
             (unsigned long long)(conocidas * 4), modo);
    *ok = 1;
    return 1;
}

// Returns 0 for an operation that is not handled here, with salida and *ok untouched, so the
// caller can tell it from a failed one.
int vivo_disco_atender(const char *op, const ValorJson *p, char *salida, size_t capacidad, int *ok) {
    if (!strcmp(op, "parche_disco")) return op_parche_disco(p, salida, capacidad, ok);
    if (!strcmp(op, "letras")) return op_letras(p, salida, capacidad, ok);
    if (!strcmp(op, "mapa_ram")) return op_mapa_ram(p, salida, capacidad, ok);
    if (!strcmp(op, "datos_estado")) return op_datos_estado(salida, capacidad, ok);
    return 0;
}
