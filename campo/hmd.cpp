// HMD model slot -> rest-pose triangles, coordinate hierarchy and RGBA atlas.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "campo/hmd_interno.h"

namespace {

using Matriz = MatrizHmd;


// Rotates v by the row-major 3 x 3 part and then adds the translation. o must not be the same
// array as v, because o[0] is written before v[0] is read for the second row.
void aplicar(const Matriz &m, const float v[3], float o[3]) {
    for (int i = 0; i < 3; i++) o[i] = m.r[i * 3] * v[0] + m.r[i * 3 + 1] * v[1] + m.r[i * 3 + 2] * v[2] + m.t[i];
}

// One slot of a shared vertex table: the rest-pose position, the same point in its own
// coordinate's space, and that coordinate. Tables are created zeroed, so definido stays 0 until
// declarar fills the slot, and poligonos drops a polygon that refers to an unfilled one.
struct Compartido {
    float mundo[3], local[3];
    int16_t coordenada;
    uint8_t definido;
};

// Keyed by h, the word index of a header. Different blocks can fill parts of the same table, which
// is how one polygon can join vertices that follow different coordinates.
struct TablaCompartida {
    uint32_t h;
    std::vector<Compartido> e;
};

// A vertex before the atlas exists: its colour or (page, CLUT) pair and texel.
struct VerticeTrabajo {
    // pos is already in the rest pose, while local stays relative to coordenada; both are handed
    // over in the finished model.
    float pos[3], local[3];
    int16_t coordenada;
    uint8_t texturado, u, v, con_ventana;
    uint16_t indice;                   // pair or colour
    uint16_t vx, vy, vancho, valto;  // window in texels
};

struct Par {
    uint16_t pagina, clut;
};

// Working state of one decode. Matrices and parents must be read before mundos_reposo, which must
// run before any vertex is placed, and all declarar calls must precede the shared polygons.
// Setting excedido stops the walks and makes the whole decode fail.
struct Decodificador {
    LectorHmd l;
    HmdErrores *e;
    uint32_t n = 0;  // blocks
    uint32_t ncoord = 0;
    std::vector<Matriz> locales, mundos;
    std::vector<int32_t> padres;
    std::vector<TablaCompartida> compartidas;
    std::vector<VerticeTrabajo> vs;
    std::vector<uint32_t> colores;
    std::vector<Par> pares;
    // Counts packets over the whole model, not per list, so many small lists cannot get past
    // HMD_MAX_PAQUETES together.
    uint64_t paquetes = 0;
    bool excedido = false;

    // Finds the table of header h, or creates it when crear is set. Null means it is absent or 64
    // tables already exist. The pointer lasts only until the next creation, since push_back may
    // move the tables, so use it at once.
    TablaCompartida *compartida(uint32_t h, bool crear) {
        for (TablaCompartida &t : compartidas)
            if (t.h == h) return &t;
        if (!crear || compartidas.size() >= 64) return nullptr;
        compartidas.push_back({h, std::vector<Compartido>(4096)});
        return &compartidas.back();
    }

    // The rest world matrix: followed to a root through at most 64 parents; a deeper
    // chain or a cycle uses the local matrix alone.
    void mundos_reposo() {
        mundos.resize(ncoord);
        for (uint32_t i = 0; i < ncoord; i++) {
            int32_t cadena[65];
            // Holds the coordinate itself plus up to 64 ancestors. With parents 5 -> 2 -> 0 ->
            // none, the chain is {5, 2, 0}, and the product is built backwards: local 0, then 2,
            // then 5.
            int largo = 0;
            int32_t c = (int32_t)i;
            while (c >= 0 && largo < 65) {
                cadena[largo++] = c;
                c = padres[c];
            }
            // The loop stopped with a parent still pending, so no root was reached within the
            // limit.
            if (c >= 0) {
                mundos[i] = locales[i];
                continue;
            }
            Matriz w = locales[cadena[largo - 1]];
            for (int k = largo - 2; k >= 0; k--) w = hmd_componer(w, locales[cadena[k]]);
            mundos[i] = w;
        }
    }

    // Visits every list of block b's chain once, at most 64 lists.
    template <class F> void recorrer(uint32_t b, F f) {
        uint32_t vistas[64];
        uint32_t nv = 0;
        uint32_t p = l.palabra(4 + (uint64_t)b);
        while (p != 0 && p != 0xFFFFFFFFu && nv < 64 && !excedido) {
            bool repetida = false;
            for (uint32_t i = 0; i < nv; i++) repetida |= vistas[i] == p;
            if (repetida) break;
            vistas[nv++] = p;
            uint32_t h = l.palabra((uint64_t)p + 1) & 0x7FFFFFFF;
            uint32_t tipos = l.palabra((uint64_t)p + 2) & 0x7FFFFFFF;
            if (tipos > 64) tipos = 64;
            for (uint32_t k = 0; k < tipos && !excedido; k++) {
                uint64_t base = (uint64_t)p + 3 + 3 * (uint64_t)k;
                f(p, h, k, l.palabra(base), l.palabra(base + 1), l.palabra(base + 2));
            }
            p = l.palabra(p);
        }
    }

    // Fills part of h's shared table from block b. The caller must ensure that b is at least 1 and
    // that b - 1 is a valid coordinate, because mundos is indexed without a check here.
    void declarar(uint32_t b, uint32_t p, uint32_t h, uint32_t k) {
        // This is the third word of entry k; the source index and first slot are in the two words
        // after it, where entry k + 1 would otherwise begin. For k = 0 the three values are at p +
        // 5, p + 6 and p + 7.
        uint64_t base = (uint64_t)p + 5 + 3 * (uint64_t)k;
        uint32_t cuantos = l.palabra(base), fuente = l.palabra(base + 1), primero = l.palabra(base + 2);
        if (cuantos > 4096) cuantos = 4096;
        if (primero >= 4096 || cuantos == 0) return;
        TablaCompartida *t = compartida(h, true);
        if (!t) return;
        uint64_t sv = l.palabra((uint64_t)h + 2) & 0x7FFFFFFF;
        int16_t c = (int16_t)(b - 1);
        // Every index written stays inside the table.
        for (uint32_t i = 0; i < cuantos && primero + i < 4096; i++) {
            // A vertex takes two words: x and y in the low and high halves of the first, z in the
            // low half of the second, all signed 16-bit.
            uint64_t w = sv + 2 * ((uint64_t)fuente + i);
            uint32_t a = l.palabra(w), z = l.palabra(w + 1);
            Compartido &s = t->e[primero + i];
            s.local[0] = (float)(int16_t)a;
            s.local[1] = (float)(int16_t)(a >> 16);
            s.local[2] = (float)(int16_t)z;
            aplicar(mundos[c], s.local, s.mundo);
            s.coordenada = c;
            s.definido = 1;
        }
    }

    // Accepts a type with none of the 0xE2 bits and exactly one of the triangle and quad bits:
    // 0x09 and 0x11 pass, 0x18 does not. Each refusal is counted in c[3], and the first four
    // refused types are kept in c[4] to c[7] for diagnosis.
    bool no_soportado(uint32_t tipo) {
        uint32_t pt = tipo & 0xFFFFFF;
        bool tri = pt & 0x08, quad = pt & 0x10;
        if (!(pt & 0xE2) && tri != quad) return false;
        uint32_t i = e->c[3]++;
        if (i < 4) e->c[4 + i] = tipo;
        return true;
    }

    // Returns the index of an existing equal colour or adds it. The limit of 4096 is exactly what
    // one atlas page holds as 4 x 4 swatches; once it is reached, a new colour falls back to index
    // 0.
    uint16_t color(uint32_t rgb) {
        for (size_t i = 0; i < colores.size(); i++)
            if (colores[i] == rgb) return (uint16_t)i;
        if (colores.size() >= 4096) return 0;
        colores.push_back(rgb);
        return (uint16_t)(colores.size() - 1);
    }

    // The index returned is also the pair's atlas page, so the order of pares must not change
    // afterwards. After 32 pairs a new one falls back to page 0. Depth 0 is 4-bit and is counted
    // in c[12]; depths 2 and 3 are counted in c[13] and later painted like 8-bit pages.
    uint16_t par(uint16_t pagina, uint16_t clut) {
        for (size_t i = 0; i < pares.size(); i++)
            if (pares[i].pagina == pagina && pares[i].clut == clut) return (uint16_t)i;
        if (pares.size() >= 32) return 0;
        pares.push_back({pagina, clut});
        e->c[11]++;
        uint32_t prof = (pagina >> 7) & 3;
        if (prof == 0) e->c[12]++;
        else if (prof != 1) e->c[13]++;
        return (uint16_t)(pares.size() - 1);
    }

    // Polygons of one type entry; compartida null for the header's own vertices on
    // coordinate coord.
    void poligonos(uint32_t h, uint32_t tipo, uint32_t conteo, uint32_t dato, int16_t coord, bool compartidos) {
        uint32_t pt = tipo & 0xFFFFFF;
        bool tex = pt & 0x01, una = pt & 0x04, quad = pt & 0x10, ventana = pt & 0x200;
        uint32_t nvert = quad ? 4 : 3;
        uint32_t cuantos = (conteo >> 16) & 0x7FFF;
        if (cuantos > 20000) cuantos = 20000;
        TablaCompartida *t = nullptr;
        if (compartidos) {
            t = compartida(h, false);
            // Without a table none of these polygons can be resolved, so the entry's full count,
            // before the 20000 cap, goes to c[9].
            if (!t) {
                e->c[9] += (conteo >> 16) & 0x7FFF;
                return;
            }
        }
        // Index words per packet: one per vertex with bit 0x04, otherwise two for a triangle or
        // three for a quad. A textured quad without that bit but with a window therefore takes 1 +
        // 3 + 3 = 7 words, and a plain triangle 1 + 2 = 3. A wrong paso would misread every later
        // packet.
        uint32_t indices = una ? nvert : (quad ? 3 : 2);
        uint32_t paso = (ventana ? 1 : 0) + (tex ? 3 : 1) + indices;
        uint64_t datos = (uint64_t)(l.palabra((uint64_t)h + 1) & 0x7FFFFFFF) + dato;
        uint64_t sv = l.palabra((uint64_t)h + 2) & 0x7FFFFFFF;
        uint32_t secciones = l.palabra(h);
        uint64_t sn = l.palabra((uint64_t)h + 3) & 0x7FFFFFFF;
        // The header's own vertices end where the next section starts: with sv = 100 and sn = 148
        // there are 24, so index 24 is refused. When that section is absent or not after sv, the
        // index has no such bound.
        uint64_t limite = (secciones >= 3 && sn > sv) ? (sn - sv) / 2 : UINT64_MAX;
        for (uint32_t i = 0; i < cuantos; i++) {
            if (++paquetes > HMD_MAX_PAQUETES) {
                excedido = true;
                return;
            }
            // Recomputed from i each time, so a packet skipped halfway does not shift the ones
            // after it.
            uint64_t w = datos + (uint64_t)i * paso;
            uint32_t win = ventana ? l.palabra(w++) : 0;
            uint32_t tw[4] = {0, 0, 0, 0};
            uint32_t rgb = 0;
            if (tex)
                for (int j = 0; j < 3; j++) tw[j] = l.palabra(w++);
            else
                rgb = l.palabra(w++) & 0xFFFFFF;
            uint32_t idx[4];
            if (una) {
                for (uint32_t j = 0; j < nvert; j++) idx[j] = l.palabra(w + j) >> 16;
                // Only three texel words precede the indices, so a quad's fourth texel travels in
                // the low half of the first index word.
                if (tex && quad) tw[3] = l.palabra(w) & 0xFFFF;
            } else if (!quad) {
                uint32_t a = l.palabra(w), b = l.palabra(w + 1);
                idx[0] = a >> 16, idx[1] = b & 0xFFFF, idx[2] = b >> 16;
            } else if (!tex) {
                uint32_t a = l.palabra(w), b = l.palabra(w + 1), c = l.palabra(w + 2);
                idx[0] = a >> 16, idx[1] = b & 0xFFFF, idx[2] = b >> 16, idx[3] = c & 0xFFFF;
            } else {
                uint32_t a = l.palabra(w), b = l.palabra(w + 1), c = l.palabra(w + 2);
                tw[3] = a & 0xFFFF;
                idx[0] = b & 0xFFFF, idx[1] = b >> 16, idx[2] = c & 0xFFFF, idx[3] = c >> 16;
            }
            VerticeTrabajo v[4];
            memset(v, 0, sizeof v);
            bool bien = true;
            for (uint32_t j = 0; j < nvert && bien; j++) {
                if (compartidos) {
                    if (idx[j] >= 4096 || !t->e[idx[j]].definido) {
                        bien = false;
                        break;
                    }
                    const Compartido &s = t->e[idx[j]];
                    memcpy(v[j].pos, s.mundo, sizeof s.mundo);
                    memcpy(v[j].local, s.local, sizeof s.local);
                    v[j].coordenada = s.coordenada;
                } else {
                    if (idx[j] >= limite) {
                        bien = false;
                        break;
                    }
                    uint64_t vw = sv + 2 * (uint64_t)idx[j];
                    uint32_t a = l.palabra(vw), z = l.palabra(vw + 1);
                    v[j].local[0] = (float)(int16_t)a;
                    v[j].local[1] = (float)(int16_t)(a >> 16);
                    v[j].local[2] = (float)(int16_t)z;
                    aplicar(mundos[coord], v[j].local, v[j].pos);
                    v[j].coordenada = coord;
                }
            }
            if (!bien) {
                // A bad index drops just this polygon: c[9] counts the shared ones, c[8] those
                // using the header's own vertices.
                e->c[compartidos ? 9 : 8]++;
                continue;
            }
            if (tex) {
                // The high half of the first texel word carries the CLUT and that of the second
                // the page; the low halves are texel coordinates.
                uint16_t pagina = (uint16_t)(tw[1] >> 16), clut = (uint16_t)(tw[0] >> 16);
                uint16_t p = par(pagina, clut);
                bool cuatro = ((pagina >> 7) & 3) == 0;
                bool fuera = !(pagina & 0x10);
                // The image area starts at page column 10 and is 384 bytes wide. A 4-bit texel
                // takes half a byte: u = 200 on page 11 gives 100 + 128 = 228, inside. In 8 bits
                // on page 12 it gives 200 + 256 = 456, outside. Such a polygon is counted once in
                // c[10] but still emitted.
                int32_t desde = ((int32_t)(pagina & 15) - 10) * 128;
                uint16_t vx = 0, vy = 0, va = 256, vl = 256;
                bool conv = false;
                // A zero mask means no window. Otherwise the lowest set bit of each mask gives the
                // size: mask 28 gives 8 << 2 = 32 texels, and offset 4 then starts it at (4 & 28)
                // * 8 = 32. An axis with no mask keeps its full 256, which is why these fields
                // need 16 bits.
                if (ventana && (win & 0x3FF)) {
                    conv = true;
                    uint32_t mx = win & 31, my = (win >> 5) & 31;
                    uint32_t ox = (win >> 10) & 31, oy = (win >> 15) & 31;
                    if (mx) vx = (uint16_t)((ox & mx) * 8), va = (uint16_t)(8u << __builtin_ctz(mx));
                    if (my) vy = (uint16_t)((oy & my) * 8), vl = (uint16_t)(8u << __builtin_ctz(my));
                }
                for (uint32_t j = 0; j < nvert; j++) {
                    v[j].texturado = 1;
                    v[j].indice = p;
                    v[j].u = (uint8_t)tw[j];
                    v[j].v = (uint8_t)(tw[j] >> 8);
                    int32_t col = (cuatro ? v[j].u / 2 : v[j].u) + desde;
                    fuera |= col < 0 || col > 383;
                    v[j].con_ventana = conv;
                    v[j].vx = vx, v[j].vy = vy, v[j].vancho = va, v[j].valto = vl;
                }
                if (fuera) e->c[10]++;
            } else {
                uint16_t c = color(rgb);
                for (uint32_t j = 0; j < nvert; j++) v[j].indice = c;
                e->c[2]++;
            }
            // Checked before anything is added, so vs never passes HMD_MAX_VERTICES and never
            // holds part of a polygon.
            if (vs.size() + (quad ? 6 : 3) > HMD_MAX_VERTICES) {
                excedido = true;
                return;
            }
            if (vs.capacity() == 0) vs.reserve(16384);  // untouched pages cost nothing
            vs.push_back(v[0]), vs.push_back(v[1]), vs.push_back(v[2]);
            // The four corners come in strip order, so the second triangle is 1, 3, 2 to keep the
            // winding of 0, 1, 2.
            if (quad) vs.push_back(v[1]), vs.push_back(v[3]), vs.push_back(v[2]);
            e->c[quad ? 1 : 0]++;
        }
    }
};

uint16_t leer16(const uint8_t *d, size_t o) { return (uint16_t)(d[o] | d[o + 1] << 8); }

// One atlas page: pair (T, C) sampled as the console does from the slot's areas; the
// CLUT is turned into RGBA once per page. The page arrives zeroed (transparent).
void pintar_pagina(const uint8_t *d, uint16_t pagina, uint16_t clut, uint8_t *o) {
    bool cuatro = ((pagina >> 7) & 3) == 0;
    int32_t fila0 = (pagina & 0x10) ? 256 : 0;
    // Turns the CLUT position into an entry of the slot's palette, whose 256-entry rows start at x
    // = 640. CLUT 104 is row 1, x = 40 * 16 = 640, hence entry 256. Entries outside 0 to 2047 read
    // as 0 and come out transparent.
    int32_t base_clut = (clut >> 6) * 256 + (clut & 63) * 16 - 640;
    uint8_t colores[256][4];
    for (int32_t i = 0; i < 256; i++) {
        int32_t en = base_clut + i;
        uint16_t q = (en < 0 || en > 2047) ? 0 : leer16(d, HMD_PALETA + 2 * (size_t)en);
        colores[i][0] = (uint8_t)((q & 31) * 255 / 31);
        colores[i][1] = (uint8_t)(((q >> 5) & 31) * 255 / 31);
        colores[i][2] = (uint8_t)(((q >> 10) & 31) * 255 / 31);
        // Only the value 0 is transparent; 0x8000, black with the top bit set, stays opaque.
        colores[i][3] = q ? 255 : 0;
        if (!q) colores[i][0] = colores[i][1] = colores[i][2] = 0;
    }
    // A page's byte columns start on a 128-column band of the image area: a 4-bit
    // page reads one band, an 8-bit page two; a band off the area stays transparent.
    uint32_t rgba[256];
    // Copying whole pixels as words keeps the R, G, B, A byte order on any byte order of the
    // machine.
    memcpy(rgba, colores, sizeof rgba);
    const uint8_t *imagen = d + HMD_IMAGEN;
    int32_t banda0 = (int32_t)(pagina & 15) - 10;
    uint32_t *salida = (uint32_t *)(void *)o;
    for (int32_t y = 0; y < 256; y++) {
        uint32_t *fila_salida = salida + (size_t)y * 256;
        for (int32_t s = 0; s < (cuatro ? 1 : 2); s++) {
            int32_t banda = banda0 + s;
            int32_t fila = banda * 256 + y + fila0 - 256;
            if (banda < 0 || banda > 2 || fila < 0 || fila >= 768) continue;
            const uint8_t *fuente = imagen + (size_t)fila * 128;
            if (cuatro) {
                for (int32_t c = 0; c < 128; c++) {
                    uint8_t b = fuente[c];
                    // The low four bits are the left texel of the pair, so 128 bytes fill the 256
                    // columns.
                    fila_salida[2 * c] = rgba[b & 15];
                    fila_salida[2 * c + 1] = rgba[b >> 4];
                }
            } else {
                for (int32_t c = 0; c < 128; c++) fila_salida[128 * s + c] = rgba[fuente[c]];
            }
        }
    }
}

// Zeroed memory, with at least one element, so that null always means failure even when a model
// has no coordinates. The zeros also serve as the transparent atlas background and as null
// pointers.
template <class T> T *reservar(size_t n) { return (T *)calloc(n ? n : 1, sizeof(T)); }

}  // namespace

// Also releases a half-built model, provided it was zeroed before filling. The track arrays are
// walked with coordenadas, so that field must be intact until the final memset, which makes a
// second call harmless.
void hmd_liberar(ModeloHmd *m) {
    if (!m) return;
    free(m->posiciones), free(m->uv), free(m->ventanas), free(m->coordenada), free(m->locales);
    free(m->padres), free(m->matrices), free(m->pixeles);
    if (m->pista_espera)
        for (uint32_t i = 0; i < m->coordenadas; i++) free(m->pista_espera[i]);
    free(m->pista_espera), free(m->claves_espera);
    for (uint32_t a = 0; a < HMD_ACCIONES; a++) {
        if (m->pista_accion[a])
            for (uint32_t i = 0; i < m->coordenadas; i++) free(m->pista_accion[a][i]);
        free(m->pista_accion[a]), free(m->claves_accion[a]);
    }
    memset(m, 0, sizeof *m);
}

// Fills m in stages and may return -1 with some arrays allocated; hmd_decodificar does the
// release. m must arrive zeroed.
static int decodificar(const uint8_t *datos, size_t tamano, ModeloHmd *m, HmdErrores *e) {
    if (!datos || tamano < HMD_MIN_RANURA) return -1;
    Decodificador dc;
    dc.e = e;
    dc.l = {datos, HMD_FIN_DATOS / 4, e, false};
    uint32_t largo = dc.l.palabra(0);
    if (largo < 64 || largo > 196608) return -1;
    // From here reads are bounded by the length the slot declares in its first word, in bytes,
    // rather than by the full data area.
    dc.l.fin = largo / 4;
    LectorHmd &l = dc.l;
    uint32_t w2 = l.palabra(2), n = l.palabra(3);
    // Word 3 is the number of blocks; their list pointers start at word 4, followed by the
    // coordinate count at word 4 + n and the coordinate records from word 5 + n.
    if (l.palabra(1) != 0 || w2 >= largo / 4 || n < 2 || n > 256 || n + 4 >= w2) return -1;
    dc.n = n;
    uint32_t nc = l.palabra(4 + (uint64_t)n);
    if (nc > HMD_MAX_COORDENADAS || l.fuera) return -1;
    dc.ncoord = nc;
    dc.locales.resize(nc);
    dc.padres.resize(nc);
    for (uint32_t i = 0; i < nc; i++) {
        uint64_t r = (uint64_t)5 + n + 20 * (uint64_t)i;
        Matriz &mt = dc.locales[i];
        // Rotation is fixed point with 4096 as 1.0, in nine halfwords starting one word into the
        // 20-word record; the translation is three whole words.
        for (int j = 0; j < 9; j++) mt.r[j] = (float)l.media(r * 4 + 4 + 2 * j) / 4096.0f;
        for (int j = 0; j < 3; j++) mt.t[j] = (float)(int32_t)l.palabra(r + 6 + j);
        uint32_t ref = l.palabra(r + 19) & 0x7FFFFFFF;
        int32_t padre = -1;
        // The parent is given as a word index and must hit the start of a record. With n = 10
        // records start at word 15, so 55 means (55 - 15) / 20 = coordinate 2. Anything else,
        // including a coordinate naming itself, becomes a root.
        if (ref >= n + 5 && (ref - (n + 5)) % 20 == 0) {
            uint32_t q = (ref - (n + 5)) / 20;
            if (q < nc && q != i) padre = (int32_t)q;
        }
        dc.padres[i] = padre;
    }
    dc.mundos_reposo();

    // Declarations go first over all their blocks, so a shared polygon can use vertices declared
    // by a later block. Block b belongs to coordinate b - 1; the first and last blocks have none
    // and are left out.
    for (uint32_t b = 1; b + 1 < n; b++) {
        if (b - 1 >= nc) continue;
        dc.recorrer(b, [&](uint32_t p, uint32_t h, uint32_t k, uint32_t tipo, uint32_t, uint32_t) {
            if (tipo >> 24 == 1 && (tipo & 0xFF) == 0) dc.declarar(b, p, h, k);
        });
    }
    for (uint32_t b = 1; b + 1 < n; b++) {
        if (b - 1 >= nc) continue;
        dc.recorrer(b, [&](uint32_t, uint32_t h, uint32_t, uint32_t tipo, uint32_t conteo, uint32_t dato) {
            if (tipo >> 24 != 0 || dc.no_soportado(tipo)) return;
            dc.poligonos(h, tipo, conteo, dato, (int16_t)(b - 1), false);
        });
    }
    // Shared polygons may sit in any block, including the first and last, because each vertex
    // brings its own coordinate; the 0 passed as coord is not used.
    for (uint32_t b = 0; b < n; b++)
        dc.recorrer(b, [&](uint32_t, uint32_t h, uint32_t, uint32_t tipo, uint32_t conteo, uint32_t dato) {
            if (tipo >> 24 != 1 || (tipo & 0xFF) == 0 || dc.no_soportado(tipo)) return;
            dc.poligonos(h, tipo, conteo, dato, 0, true);
        });
    if (l.fuera || dc.excedido || dc.vs.size() < 3) return -1;
    // The working vertices hold copies, so the tables can go before the atlas and the model arrays
    // are allocated.
    dc.compartidas.clear();
    dc.compartidas.shrink_to_fit();

    // Set before the tracks are read, since hmd_liberar needs it to free them if a later step
    // fails.
    m->coordenadas = nc;
    m->padres = reservar<int32_t>(nc);
    m->matrices = reservar<float>((size_t)nc * 12);
    if (!m->padres || !m->matrices) return -1;
    for (uint32_t i = 0; i < nc; i++) {
        m->padres[i] = dc.padres[i];
        memcpy(m->matrices + 12 * i, dc.locales[i].r, 9 * sizeof(float));
        memcpy(m->matrices + 12 * i + 9, dc.locales[i].t, 3 * sizeof(float));
    }
    bool leidas = false;
    dc.recorrer(0, [&](uint32_t p, uint32_t h, uint32_t k, uint32_t tipo, uint32_t conteo, uint32_t) {
        // Tracks are taken from the first type 3 entry of block 0 that leaves idle keys; one that
        // leaves none lets the next be tried. A failed read rejects the whole model.
        if (tipo >> 24 != 3 || leidas) return;
        if (!hmd_leer_pistas(&l, m, h, p, k, conteo)) dc.excedido = true;
        leidas = m->claves_espera != nullptr;
    });
    if (dc.excedido) return -1;

    uint32_t np = (uint32_t)dc.pares.size();
    bool hay_colores = !dc.colores.empty();
    // Pages are stacked vertically, one per pair in the order of pares, with a last page for flat
    // colours when there are any.
    uint32_t paginas = np + (hay_colores ? 1 : 0);
    if (paginas == 0) paginas = 1;
    m->tex_ancho = 256;
    m->tex_alto = 256 * paginas;
    m->pixeles = reservar<uint8_t>((size_t)256 * m->tex_alto * 4);
    if (!m->pixeles) return -1;
    for (uint32_t p = 0; p < np; p++)
        pintar_pagina(datos, dc.pares[p].pagina, dc.pares[p].clut, m->pixeles + (size_t)p * 256 * 256 * 4);
    for (size_t k = 0; k < dc.colores.size(); k++) {
        // Swatches run 64 to a row: colour 70 starts at x = 24, four rows below the top of the
        // colour page.
        uint32_t x0 = (uint32_t)(k % 64) * 4, y0 = np * 256 + (uint32_t)(k / 64) * 4;
        for (uint32_t y = y0; y < y0 + 4; y++)
            for (uint32_t x = x0; x < x0 + 4; x++) {
                uint8_t *px = m->pixeles + ((size_t)y * 256 + x) * 4;
                px[0] = (uint8_t)dc.colores[k], px[1] = (uint8_t)(dc.colores[k] >> 8);
                px[2] = (uint8_t)(dc.colores[k] >> 16), px[3] = 255;
            }
    }

    uint32_t nv = (uint32_t)dc.vs.size();
    m->vertices = nv;
    m->posiciones = reservar<float>((size_t)nv * 3);
    m->locales = reservar<float>((size_t)nv * 3);
    m->uv = reservar<float>((size_t)nv * 2);
    m->coordenada = reservar<int16_t>(nv);
    bool ventanas = false;
    for (const VerticeTrabajo &v : dc.vs) ventanas |= v.texturado && v.con_ventana;
    // Stays null when no vertex has a window; otherwise vertices without one keep a zero
    // rectangle.
    if (ventanas) m->ventanas = reservar<float>((size_t)nv * 4);
    if (!m->posiciones || !m->locales || !m->uv || !m->coordenada || (ventanas && !m->ventanas)) return -1;
    float ht = (float)m->tex_alto;
    for (uint32_t i = 0; i < nv; i++) {
        const VerticeTrabajo &v = dc.vs[i];
        memcpy(m->posiciones + 3 * i, v.pos, sizeof v.pos);
        memcpy(m->locales + 3 * i, v.local, sizeof v.local);
        m->coordenada[i] = v.coordenada;
        if (v.texturado) {
            // The half texel aims at the texel's centre. With three pages, v = 10 on page 2 gives
            // (512 + 10.5) / 768.
            m->uv[2 * i] = (v.u + 0.5f) / 256.0f;
            m->uv[2 * i + 1] = ((float)v.indice * 256 + v.v + 0.5f) / ht;
            if (v.con_ventana) {
                float *w = m->ventanas + 4 * i;
                w[0] = v.vx / 256.0f, w[1] = ((float)v.indice * 256 + v.vy) / ht;
                w[2] = v.vancho / 256.0f, w[3] = v.valto / ht;
            }
        } else {
            // The centre of the 4 x 4 swatch, two texels from each edge, so filtering does not
            // bleed neighbouring colours. Colour 70 with two texture pages lands on x = 26, y =
            // (128 + 1) * 4 + 2 = 518, matching where it was painted.
            m->uv[2 * i] = ((v.indice % 64) * 4 + 2) / 256.0f;
            m->uv[2 * i + 1] = (float)((np * 64 + v.indice / 64) * 4 + 2) / ht;
        }
    }
    return 0;
}

// The contents of m are overwritten without being freed, so a model already held there must be
// released first. Returns 0, or -1 with m zeroed and nothing to free; the counters remain filled
// up to the point of failure.
int hmd_decodificar(const uint8_t *datos, size_t tamano, ModeloHmd *m, HmdErrores *errores) {
    HmdErrores propios;
    HmdErrores *e = errores ? errores : &propios;
    memset(e, 0, sizeof *e);
    if (!m) return -1;
    memset(m, 0, sizeof *m);
    int r;
    try {
        r = decodificar(datos, tamano, m, e);
    } catch (const std::bad_alloc &) {
        r = -1;
    }
    if (r != 0) hmd_liberar(m);
    return r;
}
