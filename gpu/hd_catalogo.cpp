// The HD image catalogue and the recognition of its images in VRAM: the layer keeps its
// own copy of what the game uploads, fills and copies, scans uploaded rows for the key
// rows of catalogue images, and records every verified place as a zone that textured
// primitives are looked up in.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gl.h"
#include "gpu/gpu.h"
#include "gpu/hd.h"

namespace {

// PRIMO drives two different hashes, both modulo 2^64: the byte-wise FNV over whole images and the
// polynomial that rolls along a row. The two are never compared with each other.
const uint64_t PRIMO = 0x100000001B3ull, BASE_FNV = 0xCBF29CE484222325ull;
// CUBETAS has to stay in step with the 0x1FFF mask in the bucket functions. MARGEN is how many
// columns beyond each side of an upload are scanned too.
const int CUBETAS = 8192, MAX_ZONAS = 512, MAX_CANDIDATOS = 4096, MAX_ANCHOS = 64, MARGEN = 64;
const int MAX_RANGOS = 16, ALTO_TIRA = 32, ALTO_SIN_TIRAS = 128, FILAS_CLAVE = 255;
// Ids below this limit own a byte of flags in marcas; ids from here up are kept as ranges and can
// carry just mark 2.
const uint32_t ID_CON_MARCAS = 0x100000;
// Must be a power of two with 20 bits: bit_filtro takes the hash's top 20 bits (64 - 44) and masks
// the width's share with FILTRO - 1.
const uint32_t FILTRO = 1u << 20;
const int CARRILES = 4;
const int VW = 1024, VH = 512;

// A rectangle of the VRAM copy, measured in 16-bit words rather than texels. entrada is an index,
// not a pointer, because the catalogue moves when it grows.
struct ZonaVram {
    int32_t x, y, ancho, alto, entrada;
};

// A place worth hashing again after a later upload: either its key row matched while the full
// image did not, or it was a zone that an upload has just touched.
struct CandidatoHd {
    int16_t x, y;
    int32_t entrada;
};

struct CapaHd {
    EntradaCatalogoHd *catalogo;
    int32_t cantidad, capacidad;
    // The bucket heads start as zero, which is a valid entry index, so the first insertion has to
    // fill them with -1 before linking anything.
    bool tablas_listas;
    int32_t por_huella[CUBETAS], por_fila[CUBETAS];
    // One bit per (width, row hash) class of the keyed entries: nearly every start of a
    // scan is rejected here (128 KB) before a chain walk touches the catalogue.
    uint64_t filtro[FILTRO / 64];
    uint16_t anchos[MAX_ANCHOS];
    uint64_t potencias[MAX_ANCHOS];  // P^(width - 1)
    int n_anchos;
    ZonaVram zonas[MAX_ZONAS];
    int n_zonas;
    int caja[4] = {VW, VH, -1, -1};  // inclusive union of the zones
    uint32_t desbordes;
    CandidatoHd candidatos[MAX_CANDIDATOS];
    int n_candidatos;
    int ventana[4] = {0, 0, VW - 1, VH - 1};  // the rectangle a new zone must touch
    uint16_t *vram;  // the layer's copy, allocated on first use
    // One byte per low id: bit 1 indexada, bit 2 nitida, bit 4 sin_reducir.
    uint8_t *marcas;
    uint32_t n_marcas;
    // Inclusive first and last id of each run of high ids that carry mark 2.
    uint32_t rangos[MAX_RANGOS][2];
    int n_rangos;
    int texturas = 1;
    uint32_t en_cuadro, ultimo_cuadro;
    bool traza_leida;
    int traza_a, traza_b;
    uint16_t largos[VW];  // run lengths of the scanned row
    // A lane gets at most 1024 / 4 = 256 starts, so its list cannot overflow.
    uint16_t pasan_s[CARRILES][VW / CARRILES + 1];  // starts that passed the filter, per lane
    uint64_t pasan_h[CARRILES][VW / CARRILES + 1];
};

// Static storage gives every field without an initialiser a zero. The scan buffers live here as
// well, so two scans cannot run at the same time.
CapaHd capa;

int minimo(int a, int b) { return a < b ? a : b; }
int maximo(int a, int b) { return a > b ? a : b; }

uint32_t cubeta_huella(uint64_t h) { return (uint32_t)((((h >> 18) ^ h) >> 29 ^ h) & 0x1FFF); }

// The width enters at bit 48, and the shifts by 18 and 29 (47 together) bring it down to bit 1 of
// the bucket, so equal row hashes of different widths usually part ways.
uint32_t cubeta_fila(uint32_t ancho, uint64_t huella_fila) {
    uint64_t k = ((uint64_t)ancho << 48) ^ huella_fila;
    return (uint32_t)((((k >> 18) ^ k) >> 29 ^ huella_fila) & 0x1FFF);
}

// The row hash's top bits are well mixed already; the width moves them.
uint32_t bit_filtro(uint32_t ancho, uint64_t huella_fila) {
    return (uint32_t)(huella_fila >> 44) ^ ((ancho * 0x9E3779u) & (FILTRO - 1));
}

// Polynomial hash: pixel i weighs PRIMO^(n - 1 - i), which lets escanear_fila slide the window by
// one pixel without rehashing it. The + 1 keeps zero pixels from vanishing: {0, 0} gives PRIMO +
// 1, not 0.
uint64_t huella_fila(const uint16_t *p, int n) {
    uint64_t h = 0;
    for (int i = 0; i < n; i++) h = h * PRIMO + p[i] + 1;
    return h;
}

// The weight of a window's leftmost pixel, needed to take that pixel out again when the window
// slides. The linear loop runs just once for each new width.
uint64_t potencia(int exponente) {
    uint64_t r = 1;
    for (int i = 0; i < exponente; i++) r *= PRIMO;
    return r;
}

// The copy starts out zeroed. A failed allocation leaves the pointer null, so the next call tries
// again, and callers must handle false.
bool asegurar_copia() {
    if (!capa.vram) capa.vram = (uint16_t *)calloc((size_t)VW * VH, sizeof(uint16_t));
    return capa.vram != nullptr;
}

// Inverted bounds touch no rectangle inside the VRAM, and the first zone that widens the box
// replaces all four of them.
void caja_vacia() {
    capa.caja[0] = VW, capa.caja[1] = VH, capa.caja[2] = -1, capa.caja[3] = -1;
}

void ensanchar_caja(const ZonaVram &z) {
    capa.caja[0] = minimo(capa.caja[0], z.x);
    capa.caja[1] = minimo(capa.caja[1], z.y);
    capa.caja[2] = maximo(capa.caja[2], z.x + z.ancho - 1);
    capa.caja[3] = maximo(capa.caja[3], z.y + z.alto - 1);
}

// Both rectangles are given by inclusive corners, so sharing a single row or column of words
// already counts as touching.
bool toca_caja(const int c[4], int x0, int y0, int x1, int y1) {
    return x0 <= c[2] && x1 >= c[0] && y0 <= c[3] && y1 >= c[1];
}

bool zona_toca(const ZonaVram &z, int x0, int y0, int x1, int y1) {
    return z.x <= x1 && z.x + z.ancho - 1 >= x0 && z.y <= y1 && z.y + z.alto - 1 >= y0;
}

// The array is kept in order of age, and lookups walk it from the end so that the newest zone
// wins. A rectangle already listed gets its new entry in place and keeps its age; zones that
// merely overlap coexist.
void zona_agregar(int x, int y, int ancho, int alto, int entrada) {
    for (int i = 0; i < capa.n_zonas; i++) {
        ZonaVram &z = capa.zonas[i];
        if (z.x == x && z.y == y && z.ancho == ancho && z.alto == alto) {
            z.entrada = entrada;
            return;
        }
    }
    if (capa.n_zonas == MAX_ZONAS) {
        const ZonaVram &v = capa.zonas[0];
        // Reports overflow 0, 256, 512 and so on, so a game that keeps the table full does not
        // flood the log. It has to print before the memmove, since v refers to the slot about to
        // be overwritten.
        if (capa.desbordes++ % 256 == 0)
            fprintf(stderr, "[hd] zonas llenas (%d): se descarta la mas vieja (%d,%d %dx%d)\n", MAX_ZONAS, v.x, v.y,
                    v.ancho, v.alto);
        // The box is not shrunk when the oldest zone goes. A box that is too large costs some
        // needless checks but never hides a zone.
        memmove(capa.zonas, capa.zonas + 1, sizeof(ZonaVram) * (MAX_ZONAS - 1));
        capa.n_zonas--;
    }
    capa.zonas[capa.n_zonas++] = {x, y, ancho, alto, entrada};
    ensanchar_caja(capa.zonas[capa.n_zonas - 1]);
}

// Drops the zones that touch the inclusive rectangle. The union box rejects most calls cheaply;
// survivors are compacted without changing their order, because that order is their age, and the
// box is rebuilt just when something was removed.
void invalidar_caja(int x0, int y0, int x1, int y1) {
    if (capa.n_zonas == 0 || !toca_caja(capa.caja, x0, y0, x1, y1)) return;
    int n = 0;
    for (int i = 0; i < capa.n_zonas; i++)
        if (!zona_toca(capa.zonas[i], x0, y0, x1, y1)) capa.zonas[n++] = capa.zonas[i];
    if (n == capa.n_zonas) return;
    capa.n_zonas = n;
    caja_vacia();
    for (int i = 0; i < n; i++) ensanchar_caja(capa.zonas[i]);
}

// A write wraps at the VRAM's edges: each of its pieces invalidates.
void invalidar_escritura(uint32_t x, uint32_t y, int ancho, int alto) {
    // With x = 1000 and ancho = 100, w is 24: columns 1000 to 1023 go first and the remaining 76
    // become columns 0 to 75. Sizes must already be clamped to the VRAM, so that one wrap is
    // enough.
    int xp = (int)(x & 0x3FF), yp = (int)(y & 0x1FF);
    int w = minimo(ancho, VW - xp), h = minimo(alto, VH - yp);
    invalidar_caja(xp, yp, xp + w - 1, yp + h - 1);
    if (w < ancho) invalidar_caja(0, yp, ancho - w - 1, yp + h - 1);
    if (h < alto) invalidar_caja(xp, 0, xp + w - 1, alto - h - 1);
    if (w < ancho && h < alto) invalidar_caja(0, 0, ancho - w - 1, alto - h - 1);
}

// Needs the copy allocated and ancho no larger than 1024. Rows wrap modulo 512, and what passes
// the right edge continues at column 0 of the same row, not of the next one. paso counts words.
void escribir_copia(uint32_t x, uint32_t y, int ancho, int alto, const uint16_t *pixeles, int paso) {
    for (int j = 0; j < alto; j++) {
        uint16_t *fila = capa.vram + (size_t)((y + (uint32_t)j) & 0x1FF) * VW;
        const uint16_t *origen = pixeles + (size_t)j * paso;
        int xp = (int)(x & 0x3FF), w = minimo(ancho, VW - xp);
        memcpy(fila + xp, origen, sizeof(uint16_t) * (size_t)w);
        if (w < ancho) memcpy(fila, origen + w, sizeof(uint16_t) * (size_t)(ancho - w));
    }
}

// The place (x, y) of buffer coordinates lx, ly holds entry e's pixels.
bool verificar(const uint16_t *buf, int paso, int ancho_buf, int alto_buf, int bx, int by, int lx, int ly,
               const EntradaCatalogoHd &e) {
    int x = bx + lx, y = by + ly;
    // Two separate limits: the place must fit in the VRAM without wrapping, and its pixels must
    // lie wholly inside the buffer, or the hash would read past it.
    if (x < 0 || y < 0 || x + e.ancho > VW || y + e.alto > VH) return false;
    if (lx < 0 || ly < 0 || lx + e.ancho > ancho_buf || ly + e.alto > alto_buf) return false;
    return hd_huella_pixeles(buf + (size_t)ly * paso + lx, e.ancho, e.alto, paso) == e.huella;
}

// The copy acts as a buffer placed at (0, 0), so buffer and VRAM coordinates coincide. It must
// have been allocated.
bool verificar_en_copia(int x, int y, const EntradaCatalogoHd &e) {
    return verificar(capa.vram, VW, VW, VH, 0, 0, x, y, e);
}

void candidato_agregar(int x, int y, int entrada) {
    for (int i = 0; i < capa.n_candidatos; i++) {
        const CandidatoHd &c = capa.candidatos[i];
        if (c.x == x && c.y == y && c.entrada == entrada) return;
    }
    // When the list is full the oldest candidate gives way to the new one.
    if (capa.n_candidatos == MAX_CANDIDATOS) {
        memmove(capa.candidatos, capa.candidatos + 1, sizeof(CandidatoHd) * (MAX_CANDIDATOS - 1));
        capa.n_candidatos--;
    }
    capa.candidatos[capa.n_candidatos++] = {(int16_t)x, (int16_t)y, entrada};
}

// One row of a buffer placed at bx, by: columns c0..c1 - 1 of buffer row r.
void escanear_fila(const uint16_t *buf, int paso, int ancho_buf, int alto_buf, int bx, int by, int r, int c0, int c1,
                   bool con_candidatos) {
    int n = c1 - c0;
    if (n < 1) return;
    const uint16_t *fila = buf + (size_t)r * paso + c0;
    uint16_t *R = capa.largos;
    // Filled from right to left: pixels 5 5 5 7 give run lengths 3 2 1 1. The array holds 1024
    // entries, so callers keep n within that.
    R[n - 1] = 1;
    for (int i = n - 2; i >= 0; i--) R[i] = fila[i] == fila[i + 1] ? (uint16_t)(R[i + 1] + 1) : (uint16_t)1;
    const int *v = capa.ventana;
    for (int k = 0; k < capa.n_anchos; k++) {
        int w = capa.anchos[k];
        if (w > n) continue;
        uint64_t alto_peso = capa.potencias[k];
        // The starts in four contiguous lanes rolled side by side: four independent
        // multiply chains instead of one. Starts that pass the filter are kept per lane
        // and walked afterwards lane by lane, so in the order of the row.
        int S = n - w + 1, L = (S + CARRILES - 1) / CARRILES;
        int ini[CARRILES], fin[CARRILES], pasan[CARRILES];
        uint64_t h[CARRILES];
        for (int c = 0; c < CARRILES; c++) {
            // For n = 100 and w = 32 there are S = 69 starts and L = 18, so the lanes cover 0-17,
            // 18-35, 36-53 and 54-68. With very few starts the later lanes come out empty.
            ini[c] = minimo(c * L, S);
            fin[c] = minimo(ini[c] + L, S);
            // A lane's first window is hashed in full and the later ones are rolled from it. An
            // empty lane must not hash, since its window would run past the row.
            h[c] = ini[c] < fin[c] ? huella_fila(fila + ini[c], w) : 0;
            pasan[c] = 0;
        }
        for (int j = 0; j < L; j++)
            for (int c = 0; c < CARRILES; c++) {
                int s = ini[c] + j;
                if (s >= fin[c]) continue;
                // Takes out the pixel that leaves, shifts the rest up one power and adds the one
                // that enters: for w = 2, (a+1)P + (b+1) becomes (b+1)P + (c+1). This has to
                // precede the skips below, because the next step builds on h[c] even when this
                // start is rejected.
                if (j > 0) h[c] = (h[c] - (uint64_t)(fila[s - 1] + 1) * alto_peso) * PRIMO + fila[s + w - 1] + 1;
                // A key row holds at least two different pixels, so a window of one colour cannot
                // match any. In 5 5 5 7 with w = 3, start 0 is skipped and start 1 goes on.
                if (R[s] >= w) continue;
                uint32_t bit = bit_filtro((uint32_t)w, h[c]);
                // A clear bit proves that no keyed entry has this width and row hash; a set bit
                // may be a coincidence, which the chain walk sorts out.
                if (!(capa.filtro[bit >> 6] >> (bit & 63) & 1)) continue;
                capa.pasan_s[c][pasan[c]] = (uint16_t)s;
                capa.pasan_h[c][pasan[c]++] = h[c];
            }
        for (int c = 0; c < CARRILES; c++)
            for (int q = 0; q < pasan[c]; q++) {
                int s = capa.pasan_s[c][q];
                uint64_t hf = capa.pasan_h[c][q];
                for (int32_t i = capa.por_fila[cubeta_fila((uint32_t)w, hf)]; i >= 0;) {
                    const EntradaCatalogoHd &e = capa.catalogo[i];
                    int32_t siguiente = e.siguiente_por_fila;
                    // The buffer row where the image would begin: a match at row 40 for an entry
                    // whose key row is 3 puts its top at 37.
                    int arriba = r - e.fila_clave;
                    // A bucket can mix widths and hashes, so both are compared again. Places whose
                    // top or bottom would leave the buffer are dropped.
                    if (e.ancho == w && e.huella_fila == hf && arriba >= 0 && arriba + e.alto <= alto_buf) {
                        int x = bx + c0 + s, y = by + arriba;
                        // Outside the window nothing has changed since the last scan, so a match
                        // there in the margin columns needs no new hash.
                        if (x <= v[2] && x + w - 1 >= v[0] && y <= v[3] && y + e.alto - 1 >= v[1]) {
                            // The row hash only suggests a place; the hash of the full image
                            // decides. When it fails, the image may still be arriving in several
                            // uploads, so the place is remembered.
                            if (verificar(buf, paso, ancho_buf, alto_buf, bx, by, c0 + s, arriba, e))
                                zona_agregar(x, y, w, e.alto, i);
                            else if (con_candidatos)
                                candidato_agregar(x, y, i);
                        }
                    }
                    i = siguiente;
                }
            }
    }
}

// Tries each row from fila0 to fila1 - 1 as a key row. An image whose key row lies outside that
// span is not found here, even if its other rows are inside; revisar_candidatos covers the ones
// already noted.
void escanear(const uint16_t *buf, int paso, int ancho_buf, int alto_buf, int bx, int by, int fila0, int fila1,
              int c0, int c1, bool con_candidatos) {
    if (capa.cantidad == 0 || capa.n_anchos == 0) return;
    for (int r = fila0; r < fila1; r++) escanear_fila(buf, paso, ancho_buf, alto_buf, bx, by, r, c0, c1, con_candidatos);
}

// Retests the candidates that touch the window. A verified one becomes a zone and leaves the list;
// a failed one stays while its key row is still in the copy; one outside the window stays
// untested.
void revisar_candidatos() {
    const int *v = capa.ventana;
    int n = 0;
    for (int i = 0; i < capa.n_candidatos; i++) {
        CandidatoHd c = capa.candidatos[i];
        const EntradaCatalogoHd &e = capa.catalogo[c.entrada];
        bool fuera = c.x > v[2] || c.x + e.ancho - 1 < v[0] || c.y > v[3] || c.y + e.alto - 1 < v[1];
        bool queda = fuera;
        if (!fuera) {
            if (verificar_en_copia(c.x, c.y, e)) {
                // A failed candidate without a key row (an image whose searched rows are each a
                // single colour) has nothing left to hint at it, so it is dropped.
                zona_agregar(c.x, c.y, e.ancho, e.alto, c.entrada);
            } else if (e.fila_clave >= 0) {
                int fy = c.y + e.fila_clave;
                // The range tests come first because they guard the read of the copy in the same
                // expression.
                queda = c.x >= 0 && c.x + e.ancho <= VW && fy >= 0 && fy < VH &&
                        huella_fila(capa.vram + (size_t)fy * VW + c.x, e.ancho) == e.huella_fila;
            }
        }
        if (queda) capa.candidatos[n++] = c;
    }
    capa.n_candidatos = n;
}

void leer_traza() {
    capa.traza_leida = true;
    const char *t = getenv("TESSARN_TRAZA_CARGAS");
    // Both numbers are required. An unset or malformed variable turns tracing off, including the
    // case where sscanf stored just the first number.
    if (!t || sscanf(t, "%d,%d", &capa.traza_a, &capa.traza_b) != 2) capa.traza_a = capa.traza_b = 0;
}

void trazar_carga(uint32_t x, uint32_t y, int ancho, int alto, int paso, const uint16_t *pixeles) {
    if (!capa.traza_leida) leer_traza();
    int a = capa.traza_a;
    if (a == 0) return;
    // "32,16" logs uploads of exactly 32x16 words; a first number of 1 also logs those of up to
    // 256 words, and 2 logs every upload.
    bool pedida = (ancho == a && alto == capa.traza_b) || (a == 1 && ancho * alto <= 256) || a == 2;
    if (!pedida) return;
    fprintf(stderr, "[carga] %u,%u %dx%d:", x, y, ancho, alto);
    for (int j = 0; j < alto; j++)
        for (int i = 0; i < ancho; i++) fprintf(stderr, " %04X", pixeles[(size_t)j * paso + i]);
    fputc('\n', stderr);
}

// Hash of n CLUT entries of the copy from (x, y), wrapping at column 1024.
uint64_t huella_clut_copia(int x, int y, int n) {
    // Zero means no hash could be taken. It cannot match by accident, because entrada_para_clut
    // compares only against entries whose huella_clut is not zero.
    if (!capa.vram || n < 1 || n > 256) return 0;
    // Gathering the entries first makes a wrapped palette contiguous, so it hashes just like one
    // that was registered in a single run.
    uint16_t fila[256];
    const uint16_t *origen = capa.vram + (size_t)(y & 0x1FF) * VW;
    for (int i = 0; i < n; i++) fila[i] = origen[(x + i) & 0x3FF];
    return hd_huella_pixeles(fila, n, 1, n);
}

// The entry a zone resolves to at texel depth d with the primitive's CLUT: the one
// whose palette condition holds, else the first without one.
int32_t entrada_para_clut(const ZonaVram &z, int d, int cx, int cy) {
    // A zone stores one entry, yet several may share its pixels and differ in depth or palette.
    // They all sit in one chain of por_huella, so the choice is made here for each primitive.
    const EntradaCatalogoHd &E = capa.catalogo[z.entrada];
    int32_t reserva = -1;
    for (int32_t i = capa.por_huella[cubeta_huella(E.huella)]; i >= 0; i = capa.catalogo[i].siguiente_por_huella) {
        const EntradaCatalogoHd &e = capa.catalogo[i];
        // fila_inicio is compared so that a strip resolves to an entry for the same part of an
        // image, not to another strip with equal pixels.
        if (e.huella != E.huella || e.ancho != E.ancho || e.alto != E.alto || e.fila_inicio != E.fila_inicio ||
            e.profundidad != d)
            continue;
        // An entry without a palette condition, or any entry at 16 bits, is held back as a
        // fallback, since a later link may still match the palette exactly. Insertion is at the
        // head, so the first one met is the newest.
        if (e.entradas_clut == 0 || e.huella_clut == 0 || d == 16) {
            if (reserva < 0) reserva = i;
        } else if (huella_clut_copia(cx, cy, e.entradas_clut) == e.huella_clut) {
            return i;
        }
    }
    return reserva;
}

bool contiene(const ZonaVram &z, int x, int y) {
    return x >= z.x && x < z.x + z.ancho && y >= z.y && y < z.y + z.alto;
}

// Returns the entry's index, or -1 for an empty size or lack of memory. A description that matches
// an existing entry updates it; a new one is appended and linked at the head of its chains.
int32_t catalogo_insertar(const EntradaCatalogoHd *d, int fila_clave, uint64_t hf, int fila_inicio, int alto_total) {
    if (!capa.tablas_listas) {
        memset(capa.por_huella, 0xFF, sizeof capa.por_huella);
        memset(capa.por_fila, 0xFF, sizeof capa.por_fila);
        capa.tablas_listas = true;
    }
    if (d->ancho == 0 || d->alto == 0) return -1;
    // Done before the search for duplicates, so registering known pixels under another id still
    // records that id's marks.
    hd_marcar_id(d->imagen, (d->indexada ? 1u : 0u) | (d->nitida ? 2u : 0u) | (d->sin_reducir ? 4u : 0u));
    uint32_t cubeta = cubeta_huella(d->huella);
    for (int32_t i = capa.por_huella[cubeta]; i >= 0; i = capa.catalogo[i].siguiente_por_huella) {
        EntradaCatalogoHd &e = capa.catalogo[i];
        if (e.huella == d->huella && e.ancho == d->ancho && e.alto == d->alto && e.profundidad == d->profundidad &&
            e.huella_clut == d->huella_clut && e.entradas_clut == d->entradas_clut && e.fila_inicio == fila_inicio &&
            e.alto_total == alto_total) {
            // The fields that place an entry in its chains are equal here, so it can take the new
            // image without being relinked, and zones that refer to it follow along.
            e.imagen = d->imagen;
            e.alfa = d->alfa;
            e.indexada = d->indexada;
            e.cuadrantes_neutros = d->cuadrantes_neutros;
            return i;
        }
    }
    if (capa.cantidad == capa.capacidad) {
        int32_t nueva = capa.capacidad ? capa.capacidad * 2 : 1024;
        void *m = realloc(capa.catalogo, sizeof(EntradaCatalogoHd) * (size_t)nueva);
        // On failure the old block is still valid and still owned by capa.catalogo, which is why
        // the result goes through m first. References into the catalogue do not survive a
        // successful growth.
        if (!m) return -1;
        capa.catalogo = (EntradaCatalogoHd *)m;
        capa.capacidad = nueva;
    }
    int32_t indice = capa.cantidad++;
    EntradaCatalogoHd &e = capa.catalogo[indice];
    e = *d;  // the description; the catalogue's own fields follow
    e.fila_clave = (int16_t)fila_clave;
    e.huella_fila = hf;
    e.fila_inicio = (uint16_t)fila_inicio;
    e.alto_total = (uint16_t)alto_total;
    e.siguiente_por_huella = capa.por_huella[cubeta];
    capa.por_huella[cubeta] = indice;
    // An entry without a key row stays out of por_fila, the filter and the widths, so no scan
    // finds it; it is reached through a zone added directly or a candidate made from one.
    e.siguiente_por_fila = -1;
    if (fila_clave >= 0) {
        uint32_t cf = cubeta_fila(e.ancho, hf);
        e.siguiente_por_fila = capa.por_fila[cf];
        capa.por_fila[cf] = indice;
        uint32_t bit = bit_filtro(e.ancho, hf);
        // Bits are shared between entries and are not counted, so they can only be cleared all
        // together, as hd_reiniciar_catalogo does.
        capa.filtro[bit >> 6] |= 1ull << (bit & 63);
        bool conocido = false;
        for (int k = 0; k < capa.n_anchos; k++) conocido = conocido || capa.anchos[k] == e.ancho;
        // Scans walk just the listed widths: an entry whose width comes after the table is full
        // stays in the catalogue but is not searched for by its row.
        if (!conocido && capa.n_anchos < MAX_ANCHOS) {
            capa.anchos[capa.n_anchos] = e.ancho;
            capa.potencias[capa.n_anchos++] = potencia(e.ancho - 1);
        }
    }
    return indice;
}

// Finds the key row (the first row, among the first 255, not all one pixel) and inserts.
int32_t catalogo_agregar(const EntradaCatalogoHd *d, const uint16_t *pixeles, int paso, int fila_inicio,
                         int alto_total) {
    int fila_clave = -1;
    // A single-column image has no key row, as its rows cannot hold two different pixels.
    for (int r = 0; r < minimo(d->alto, FILAS_CLAVE) && fila_clave < 0 && d->ancho > 1; r++) {
        const uint16_t *f = pixeles + (size_t)r * paso;
        for (int i = 1; i < d->ancho; i++)
            if (f[i] != f[0]) {
                fila_clave = r;
                break;
            }
    }
    uint64_t hf = fila_clave >= 0 ? huella_fila(pixeles + (size_t)fila_clave * paso, d->ancho) : 0;
    return catalogo_insertar(d, fila_clave, hf, fila_inicio, alto_total);
}

// The whole image, then (over 128 rows) its 32-row strips.
int32_t registrar(const EntradaCatalogoHd *d, const uint16_t *pixeles, int paso) {
    // Strips let a part of a tall image be recognised when the rest is not in VRAM. An image of
    // 300 rows gets its own entry plus ten strips starting at 0, 32, up to 288, the last one 12
    // rows high; each keeps its first row and the total of 300. The index returned is that of the
    // whole image.
    int32_t entero = catalogo_agregar(d, pixeles, paso, 0, d->alto);
    if (entero < 0 || d->alto <= ALTO_SIN_TIRAS) return entero;
    for (int f = 0; f < d->alto; f += ALTO_TIRA) {
        EntradaCatalogoHd tira = *d;
        tira.alto = (uint16_t)minimo(ALTO_TIRA, d->alto - f);
        tira.huella = hd_huella_pixeles(pixeles + (size_t)f * paso, d->ancho, tira.alto, paso);
        catalogo_agregar(&tira, pixeles + (size_t)f * paso, paso, f, d->alto);
    }
    return entero;
}

}  // namespace

// Running total of the zones visited by hd_buscar_reemplazo; nothing here resets it.
uint64_t hd_zonas_examinadas = 0;

void hd_fijar_texturas(int activas) { capa.texturas = activas ? 1 : 0; }

// FNV-1a over each word's low byte and then its high byte (0x1234 feeds 0x34, 0x12), whatever the
// host's byte order. The size is not hashed, so users compare ancho and alto as well. Words
// between ancho and paso are ignored, and an empty input gives BASE_FNV.
uint64_t hd_huella_pixeles(const uint16_t *palabras, int32_t ancho, int32_t alto, int32_t paso) {
    uint64_t h = BASE_FNV;
    if (!palabras || alto < 1 || ancho < 1) return h;
    for (int32_t y = 0; y < alto; y++) {
        const uint16_t *f = palabras + (int64_t)y * paso;
        for (int32_t x = 0; x < ancho; x++) {
            h = (h ^ (uint8_t)f[x]) * PRIMO;
            h = (h ^ (uint8_t)(f[x] >> 8)) * PRIMO;
        }
    }
    return h;
}

// The words' bytes in order are the blocks' own bytes; one multiply chain per block,
// eight chains interleaved, since each byte's step waits on the previous multiply.
void hd_huella_bloques(const uint8_t *const *bloques, int32_t cantidad, int64_t largo, uint64_t *salida) {
    const int CADENAS = 8;
    for (int32_t k = 0; k < cantidad; k += CADENAS) {
        const uint8_t *b[CADENAS];
        uint64_t h[CADENAS];
        for (int c = 0; c < CADENAS; c++) {
            // A last group of fewer than eight repeats its first block to keep the lanes full:
            // with 10 blocks, the second group hashes 8 and 9 and then block 8 six more times. The
            // copy-out loop below discards the repeats.
            b[c] = bloques[k + c < cantidad ? k + c : k];
            h[c] = BASE_FNV;
        }
        // Bytes are taken in pairs, one word at a time, so an odd last byte does not enter the
        // hash. Every block must hold largo bytes.
        for (int64_t i = 0; i + 1 < largo; i += 2)
            for (int c = 0; c < CADENAS; c++) {
                h[c] = (h[c] ^ b[c][i]) * PRIMO;
                h[c] = (h[c] ^ b[c][i + 1]) * PRIMO;
            }
        for (int c = 0; c < CADENAS && k + c < cantidad; c++) salida[k + c] = h[c];
    }
}

// Adds to the catalogue without looking at the VRAM: pixels already there become a zone through a
// later scan such as hd_reexaminar_vram. Returns the entry's index or -1; paso is in words.
int32_t hd_registrar_imagen(const EntradaCatalogoHd *entrada, const uint16_t *pixeles, int32_t paso) {
    if (!entrada || !pixeles || paso < entrada->ancho) return -1;
    return registrar(entrada, pixeles, paso);
}

// Registers what the copy holds at a place as an image. Returns 1 if the catalogue grew, 0 if the
// image was already known, and -1 if it was refused.
int32_t hd_registrar_en_vram(IdImagenHd id, int32_t x, int32_t y, int32_t ancho, int32_t alto, int32_t profundidad,
                             int32_t clut_x, int32_t clut_y, int32_t entradas_clut, int32_t alfa) {
    if (!capa.vram || id == 0 || ancho < 1 || alto < 1 || x < 0 || y < 0 || x + ancho > VW || y + alto > VH) return -1;
    const uint16_t *origen = capa.vram + (size_t)y * VW + x;
    bool algo = false;
    // The copy starts as zeros, so a region that is zero throughout cannot be told from one never
    // written and is refused.
    for (int j = 0; j < alto && !algo; j++)
        for (int i = 0; i < ancho && !algo; i++) algo = origen[(size_t)j * VW + i] != 0;
    if (!algo) return -1;
    EntradaCatalogoHd d;
    memset(&d, 0, sizeof d);
    d.imagen = id;
    d.huella = hd_huella_pixeles(origen, ancho, alto, VW);
    d.ancho = (uint16_t)ancho;
    d.alto = (uint16_t)alto;
    d.profundidad = (uint8_t)profundidad;
    d.alfa = alfa ? 1 : 0;
    // The palette becomes a condition only when it fits in its row without wrapping. Otherwise
    // both fields keep the zero from the memset and the entry accepts any palette.
    if (profundidad != 16 && entradas_clut >= 1 && entradas_clut <= 256 && clut_x >= 0 && clut_y >= 0 &&
        clut_x + entradas_clut <= VW && clut_y < VH) {
        d.entradas_clut = (uint16_t)entradas_clut;
        d.huella_clut = hd_huella_pixeles(capa.vram + (size_t)clut_y * VW + clut_x, entradas_clut, 1, entradas_clut);
    }
    // Registering the same place again with the same pixels, palette and id ends here, before the
    // strips are hashed once more.
    for (int i = 0; i < capa.n_zonas; i++) {
        const ZonaVram &z = capa.zonas[i];
        const EntradaCatalogoHd &e = capa.catalogo[z.entrada];
        if (z.x == x && z.y == y && z.ancho == ancho && z.alto == alto && e.huella == d.huella && e.imagen == id &&
            e.huella_clut == d.huella_clut)
            return 0;
    }
    int32_t antes = capa.cantidad;
    int32_t entero = registrar(&d, origen, VW);
    if (entero < 0) return -1;
    // The pixels came from this very place, so the zone needs no scan. This is also how an image
    // without a key row gets a zone.
    zona_agregar(x, y, ancho, alto, entero);
    return capa.cantidad > antes ? 1 : 0;
}

// Zones and candidates hold catalogue indices, so they must go together with the entries. The
// catalogue's memory, the VRAM copy and the id marks are kept.
void hd_reiniciar_catalogo(void) {
    capa.cantidad = 0;
    if (capa.tablas_listas) {
        memset(capa.por_huella, 0xFF, sizeof capa.por_huella);
        memset(capa.por_fila, 0xFF, sizeof capa.por_fila);
    }
    memset(capa.filtro, 0, sizeof capa.filtro);
    capa.n_anchos = 0;
    capa.n_zonas = 0;
    capa.n_candidatos = 0;
    caja_vacia();
}

void hd_al_subir_vram(uint32_t x, uint32_t y, int32_t ancho, int32_t alto, const uint16_t *pixeles) {
    if (ancho < 1 || alto < 1 || !pixeles) return;
    // The row step stays at the original width even when w is clamped, or the rows after the first
    // would be read from the wrong place.
    int paso = ancho, w = minimo(ancho, VW), h = minimo(alto, VH);
    // With textures off the copy still follows the game, since registrations and palette hashes
    // read it.
    if (!capa.texturas) {
        if (asegurar_copia()) escribir_copia(x, y, w, h, pixeles, paso);
        return;
    }
    trazar_carga(x, y, w, h, paso, pixeles);
    if (!asegurar_copia()) {
        invalidar_escritura(x, y, w, h);
        return;
    }
    escribir_copia(x, y, w, h, pixeles, paso);
    int xp = (int)(x & 0x3FF), yp = (int)(y & 0x1FF);
    // An upload that wraps at an edge just drops the zones it touches; no search follows it.
    if (xp + w > VW || yp + h > VH) {
        invalidar_escritura(x, y, w, h);
        return;
    }
    int x1 = xp + w - 1, y1 = yp + h - 1;
    // Touched zones are noted as candidates before being dropped. If the upload left their pixels
    // unchanged, revisar_candidatos restores them at once. Doing this after invalidar_caja would
    // find nothing to note.
    if (capa.n_zonas > 0 && toca_caja(capa.caja, xp, yp, x1, y1))
        for (int i = 0; i < capa.n_zonas; i++) {
            const ZonaVram &z = capa.zonas[i];
            if (zona_toca(z, xp, yp, x1, y1)) candidato_agregar(z.x, z.y, z.entrada);
        }
    invalidar_caja(xp, yp, x1, y1);
    capa.ventana[0] = xp, capa.ventana[1] = yp, capa.ventana[2] = x1, capa.ventana[3] = y1;
    if (capa.cantidad > 0) {
        revisar_candidatos();
        // Scans the copy rather than the upload, so an image put together from several uploads can
        // be verified. An upload of 32 columns at x = 200 scans columns 136 to 295, which finds
        // key rows that reach beyond it.
        escanear(capa.vram, VW, VW, VH, 0, 0, yp, yp + h, maximo(xp - MARGEN, 0), minimo(xp + w + MARGEN, VW), true);
    }
    // The full window has to come back, because hd_buscar_en_cargas scans with whatever window is
    // set.
    capa.ventana[0] = 0, capa.ventana[1] = 0, capa.ventana[2] = VW - 1, capa.ventana[3] = VH - 1;
}

void hd_al_rellenar_vram(uint32_t x, uint32_t y, uint32_t ancho, uint32_t alto, uint16_t color) {
    if (ancho < 1 || alto < 1) return;
    // Clamped while still unsigned, so a huge size cannot turn negative in the cast.
    int w = (int)(ancho > (uint32_t)VW ? VW : ancho), h = (int)(alto > (uint32_t)VH ? VH : alto);
    if (asegurar_copia())
        for (int j = 0; j < h; j++) {
            uint16_t *fila = capa.vram + (size_t)((y + (uint32_t)j) & 0x1FF) * VW;
            for (int i = 0; i < w; i++) fila[(x + (uint32_t)i) & 0x3FF] = color;
        }
    invalidar_escritura(x, y, w, h);
}

void hd_al_copiar_vram(uint32_t xo, uint32_t yo, uint32_t xd, uint32_t yd, uint32_t ancho, uint32_t alto) {
    if (ancho < 1 || alto < 1) return;
    int w = (int)(ancho > (uint32_t)VW ? VW : ancho), h = (int)(alto > (uint32_t)VH ? VH : alto);
    // Source and destination may overlap, so the source is read completely before anything is
    // written.
    uint16_t *tmp = asegurar_copia() ? (uint16_t *)malloc(sizeof(uint16_t) * (size_t)w * h) : nullptr;
    if (tmp) {
        for (int j = 0; j < h; j++) {
            const uint16_t *fila = capa.vram + (size_t)((yo + (uint32_t)j) & 0x1FF) * VW;
            for (int i = 0; i < w; i++) tmp[(size_t)j * w + i] = fila[(xo + (uint32_t)i) & 0x3FF];
        }
        escribir_copia(xd, yd, w, h, tmp, w);
        free(tmp);
    }
    // Runs even when the copy could not be updated: the game's VRAM has changed there in any case.
    invalidar_escritura(xd, yd, w, h);
}

// Corners are inclusive and do not wrap. Candidates and the copy stay as they are.
void hd_invalidar_zonas(int x0, int y0, int x1, int y1) { invalidar_caja(x0, y0, x1, y1); }

void hd_buscar_en_cargas(int32_t x, int32_t y, int32_t ancho, int32_t alto, const uint16_t *pixeles, int32_t paso) {
    if (!pixeles || ancho < 1 || alto < 1 || paso < ancho) return;
    // Limited to 1024 columns because that is all the run-length array holds.
    int n = minimo(ancho, VW);
    // Matches become zones at (x, y) plus their place in the buffer. No candidates are kept, since
    // those are retested against the copy and this buffer need not be in it.
    escanear(pixeles, paso, n, alto, x, y, 0, alto, 0, n, false);
}

void hd_reexaminar_vram(void) {
    if (capa.vram) hd_buscar_en_cargas(0, 0, VW, VH, capa.vram, VW);
}

// The copy always follows the loaded VRAM (later registrations and CLUT conditions read
// it); only the rescan needs a catalogue.
void hd_tras_cargar_estado(void) {
    const uint16_t *v = gpu_vram();
    if (!v || !asegurar_copia()) return;
    memcpy(capa.vram, v, sizeof(uint16_t) * (size_t)VW * VH);
    // The whole VRAM has been replaced, so nothing recognised before still holds.
    capa.n_zonas = 0;
    capa.n_candidatos = 0;
    caja_vacia();
    if (capa.cantidad == 0) return;
    hd_reexaminar_vram();
    fprintf(stderr, "[info] hd     estado cargado: %d zonas HD reconocidas en la VRAM\n", capa.n_zonas);
}

// Writes the rows packed, ancho words each. A rectangle that crosses an edge is refused with -1
// instead of wrapped.
int32_t hd_leer_vram_cargas(int32_t x, int32_t y, int32_t ancho, int32_t alto, uint16_t *salida) {
    if (!capa.vram || !salida || ancho < 1 || alto < 1 || x < 0 || y < 0 || x + ancho > VW || y + alto > VH)
        return -1;
    for (int j = 0; j < alto; j++)
        memcpy(salida + (size_t)j * ancho, capa.vram + (size_t)(y + j) * VW + x, sizeof(uint16_t) * (size_t)ancho);
    return 0;
}

// Returns 1 and fills r when a zone, or strips of one image, cover the primitive's texels;
// otherwise it returns 0 and leaves r untouched.
int hd_buscar_reemplazo(const PrimitivaGpu *p, ReemplazoHd *r) {
    if (!capa.texturas || capa.n_zonas == 0 || !p || !p->texturada) return 0;
    int d = p->profundidad == 0 ? 4 : p->profundidad == 1 ? 8 : 16;
    // The shift from texels to words: four texels share a word at 4 bits and two at 8 bits. On a
    // page at x = 640, u from 0 to 63 at 4 bits covers words 640 to 655.
    int desp = p->profundidad == 0 ? 2 : p->profundidad == 1 ? 1 : 0;
    int t[4];
    gpu_caja_texeles(p, t);
    int umin = t[0], vmin = t[1], umax = t[2], vmax = t[3];
    // For anything but a rectangle the largest coordinate is taken as exclusive: 0 to 64 samples 0
    // to 63. The test keeps a box of zero width from inverting.
    if (p->tipo != GPU_RECTANGULO) {
        if (umax > umin) umax--;
        if (vmax > vmin) vmax--;
    }
    if (umin < 0 || vmin < 0 || umax > 255 || vmax > 255) return 0;
    int px = p->pagina_x, py = p->pagina_y;
    int X0 = px + (umin >> desp), X1 = px + (umax >> desp), Y0 = py + vmin, Y1 = py + vmax;
    if (!toca_caja(capa.caja, X0, Y0, X1, Y1)) return 0;
    // From newest to oldest; a zone that contains the first corner but does not qualify leaves the
    // older ones a chance.
    for (int i = capa.n_zonas - 1; i >= 0; i--) {
        const ZonaVram &z = capa.zonas[i];
        hd_zonas_examinadas++;
        if (!contiene(z, X0, Y0)) continue;
        int32_t ie = entrada_para_clut(z, d, p->clut_x, p->clut_y);
        if (ie < 0 || capa.catalogo[ie].imagen == 0) continue;
        const EntradaCatalogoHd &e = capa.catalogo[ie];
        bool vale = contiene(z, X1, Y1);
        // The box may begin in one strip and end in another. That is accepted when the strip with
        // the far corner has the same x, the same image and the same implied top: a strip at y =
        // 32 with fila_inicio 32 and one at y = 0 with fila_inicio 0 both put the top at 0.
        if (!vale && e.alto_total != e.alto && X1 < z.x + z.ancho) {
            int arriba = z.y - e.fila_inicio;
            for (int k = capa.n_zonas - 1; k >= 0 && !vale; k--) {
                const ZonaVram &o = capa.zonas[k];
                if (o.x != z.x || !contiene(o, X1, Y1)) continue;
                int32_t io = entrada_para_clut(o, d, p->clut_x, p->clut_y);
                vale = io >= 0 && capa.catalogo[io].imagen == e.imagen && capa.catalogo[io].alto_total != capa.catalogo[io].alto &&
                       o.y - capa.catalogo[io].fila_inicio == arriba;
            }
        }
        if (!vale) continue;
        memset(r, 0, sizeof *r);
        r->imagen = e.imagen;
        // Origins are in texels relative to the page: a zone at x = 656 on a page at 640 starts at
        // u = 64 for 4 bits. For a strip, v is that of the whole image's top, which matches
        // alto_total below.
        r->origen_u = (float)((z.x - px) << desp);
        r->origen_v = (float)(z.y - e.fila_inicio - py);
        r->ancho = (float)(z.ancho << desp);
        r->alto = (float)e.alto_total;
        r->alfa = e.alfa ? 1 : 0;
        r->indexada = e.indexada && d == 4 ? 1 : 0;
        if (e.cuadrantes_neutros) {
            // The centre of the box picks a quadrant: bit 0 top left, 1 top right, 2 bottom left,
            // 3 bottom right. A centre at three quarters of the width and one quarter of the
            // height reads bit 1.
            int q = (((float)(vmin + vmax) / 2.0f - r->origen_v) / r->alto >= 0.5f ? 2 : 0) +
                    (((float)(umin + umax) / 2.0f - r->origen_u) / r->ancho >= 0.5f ? 1 : 0);
            r->neutra = (e.cuadrantes_neutros >> q) & 1;
        }
        r->lim[0] = (float)umin;
        r->lim[1] = (float)vmin;
        // The upper limits are exclusive: texels 0 to 63 give 0 and 64.
        r->lim[2] = (float)(umax + 1);
        r->lim[3] = (float)(vmax + 1);
        return 1;
    }
    return 0;
}

// Returns the total number of zones even when salida is null or too small, so a first call can be
// used to size the array.
int32_t hd_listar_zonas(ZonaHdListada *salida, int32_t capacidad) {
    for (int i = 0; salida && i < minimo(capacidad, capa.n_zonas); i++) {
        const ZonaVram &z = capa.zonas[i];
        const EntradaCatalogoHd &e = capa.catalogo[z.entrada];
        salida[i] = {(uint32_t)z.x,    (uint32_t)z.y, (uint32_t)z.ancho,     (uint32_t)z.alto,
                     e.profundidad,    e.imagen,      e.fila_inicio, (uint32_t)(e.alto_total ? e.alto_total : z.alto)};
    }
    return capa.n_zonas;
}

// Images known, zones recognised, primitives replaced in the last frame, textures in
// the OpenGL back-end's HD cache.
void hd_estadisticas(uint32_t salida[4]) {
    if (!salida) return;
    salida[0] = (uint32_t)capa.cantidad;
    salida[1] = (uint32_t)capa.n_zonas;
    // The count of the last closed frame, since the current one is still growing.
    salida[2] = capa.ultimo_cuadro;
    salida[3] = gl_texturas_cache;
}

void hd_contar_reemplazo(void) { capa.en_cuadro++; }

void hd_cerrar_cuadro(void) {
    capa.ultimo_cuadro = capa.en_cuadro;
    capa.en_cuadro = 0;
}

// Marks are only ever added; neither a later registration nor a catalogue reset removes them. Id 0
// stands for no image.
void hd_marcar_id(IdImagenHd id, uint32_t marcas) {
    if (id == 0) return;
    if (id < ID_CON_MARCAS) {
        if (!marcas) return;
        if (id >= capa.n_marcas) {
            uint32_t n = capa.n_marcas ? capa.n_marcas : 1024;
            while (n <= id) n *= 2;
            uint8_t *m = (uint8_t *)realloc(capa.marcas, n);
            if (!m) return;
            // realloc leaves the new tail undefined, and a stray bit there would read as a mark.
            memset(m + capa.n_marcas, 0, n - capa.n_marcas);
            capa.marcas = m;
            capa.n_marcas = n;
        }
        capa.marcas[id] |= (uint8_t)marcas;
        return;
    }
    // High ids have no flag byte, so a combination such as 3 is not recorded for them, not even
    // its bit 2.
    if (marcas != 2) return;
    for (int i = 0; i < capa.n_rangos; i++)
        if (id >= capa.rangos[i][0] && id <= capa.rangos[i][1]) return;
    for (int i = 0; i < capa.n_rangos; i++) {
        // Consecutive ids stretch an existing range by one at either end, so a long run uses a
        // single slot. Once all 16 slots are taken, an id next to none of them is not recorded.
        if (capa.rangos[i][1] == id - 1) {
            capa.rangos[i][1] = id;
            return;
        }
        if (capa.rangos[i][0] == id + 1) {
            capa.rangos[i][0] = id;
            return;
        }
    }
    if (capa.n_rangos < MAX_RANGOS) {
        capa.rangos[capa.n_rangos][0] = capa.rangos[capa.n_rangos][1] = id;
        capa.n_rangos++;
    }
}

// High ids answer 0: the array doubles from 1024 and stops at 0x100000 bytes, so they are never
// below n_marcas.
int hd_es_indexada(uint32_t id) { return id < capa.n_marcas && (capa.marcas[id] & 1); }

// The result is 4 rather than 1 when set, so test it for non-zero.
int hd_sin_reducir(uint32_t id) { return id < capa.n_marcas && (capa.marcas[id] & 4); }

// Low ids are answered from their flag byte and high ids from the ranges, mirroring how
// hd_marcar_id stores them.
int hd_es_texto(uint32_t id) {
    if (id < ID_CON_MARCAS) return id < capa.n_marcas && (capa.marcas[id] & 2) ? 1 : 0;
    for (int i = 0; i < capa.n_rangos; i++)
        if (id >= capa.rangos[i][0] && id <= capa.rangos[i][1]) return 1;
    return 0;
}
