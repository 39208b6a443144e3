// Seeded GPU command stream generator.
#include "gpu/generador.h"

#include <cstdlib>

// Turns a seed into a repeatable list of GPU port words. gpu_generar_flujo seeds Azar, writes a
// fixed preamble and then makes one step per count, choosing the Generador method by class; the
// words go through gp0 and gp1 into gpu_flujo_agregar, which grows the array. Generador carries
// the shared state: the stream, the random state, the target box and the drawing offset. Adding,
// removing or moving one random draw changes what follows it for the same seed. Generation returns
// nothing, so the caller learns of a failed allocation from the stream's error field.
const char *const gpu_nombres_clase[GEN_CLASES] = {"mezcla", "planos", "gouraud", "textura4",
                                                   "semi",   "lineas", "sobre_fuente"};

// The error is sticky: after one failed allocation later words are dropped, so the stream keeps an
// unbroken prefix and never has a hole in the middle of a command.
void gpu_flujo_agregar(FlujoGpu *f, int puerto, uint32_t palabra) {
    if (f->error) return;
    // Capacity goes 0, 4096, 8192 and so on, which keeps the number of reallocations small for
    // long streams.
    if (f->cantidad == f->capacidad) {
        size_t nueva = f->capacidad ? f->capacidad * 2 : 4096;
        // The result goes to a local first: when realloc fails the old block is still allocated,
        // and f must keep its address so that gpu_flujo_liberar can free it.
        PalabraFlujo *p = (PalabraFlujo *)realloc(f->palabras, nueva * sizeof(PalabraFlujo));
        if (!p) {
            f->error = 1;
            return;
        }
        f->palabras = p;
        f->capacidad = nueva;
    }
    f->palabras[f->cantidad].puerto = (uint8_t)puerto;
    f->palabras[f->cantidad].palabra = palabra;
    f->cantidad++;
}

// Leaves an empty stream with the error cleared, ready to be filled again; a second call finds a
// null pointer, which free accepts.
void gpu_flujo_liberar(FlujoGpu *f) {
    free(f->palabras);
    f->palabras = nullptr;
    f->cantidad = f->capacidad = 0;
    f->error = 0;
}

// Stops at the first failed write and returns -1; the lines before it stay in the file. Word
// 0x03000000 on port 1 becomes "GP1 03000000".
int gpu_flujo_escribir_texto(const FlujoGpu *f, FILE *salida) {
    for (size_t i = 0; i < f->cantidad; i++)
        if (fprintf(salida, "GP%d %08X\n", f->palabras[i].puerto, f->palabras[i].palabra) < 0) return -1;
    return 0;
}

namespace {

struct Azar {
    uint64_t s;
    uint32_t siguiente() {  // splitmix64
        // The state is a plain counter with a fixed odd step and the mixing works on a copy, so a
        // state of zero is as good as another.
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return (uint32_t)((z ^ (z >> 31)) >> 32);
    }
    // Both ends are included: entre(-8, 8) takes the draw modulo 17, giving 0 to 16, and shifts it
    // to -8 to 8. b must not be below a, since b = a - 1 would divide by zero.
    int entre(int a, int b) { return a + (int)(siguiente() % (uint32_t)(b - a + 1)); }
    // True about once in `de` draws; `de` must not be 0.
    bool moneda(int de) { return siguiente() % (uint32_t)de == 0; }
};

// Each coordinate is cut to 11 bits in two's complement, y in the upper half: (-1, 2) gives
// 0x000207FF.
uint32_t vertice(int x, int y) { return ((uint32_t)(y & 0x7FF) << 16) | (uint32_t)(x & 0x7FF); }

// There is no constructor: the caller sets the stream, seed, box and offset before the first call.
// dx and dy must equal the last offset sent with E5, because punto and rectangulo subtract them.
struct Generador {
    FlujoGpu *f;
    Azar az;
    int ax0, ay0, ax1, ay1;  // where vertices land (offset included)
    int dx, dy;              // drawing offset

    void gp0(uint32_t w) { gpu_flujo_agregar(f, 0, w); }
    void gp1(uint32_t w) { gpu_flujo_agregar(f, 1, w); }
    uint32_t color() { return az.siguiente() & 0xFFFFFF; }
    // A vertex word whose point, after the offset, lands near the target box.
    uint32_t punto(int cx, int cy, int radio) {
        // Subtracting the offset cancels what the GPU adds: a target x of 100 with dx 20 is sent
        // as 80.
        int x = cx + az.entre(-radio, radio), y = cy + az.entre(-radio, radio);
        return vertice(x - dx, y - dy);
    }
    uint32_t pagina_atributo() {
        // Texture pages 0-3 on rows 256+ hold the uploaded textures; depth 0-2, any blend.
        uint32_t px = (uint32_t)az.entre(8, 11), profundidad = az.siguiente() % 3;
        // Page column in bits 0-3, row 256 in bit 4, blend in 5-6, depth in 7-8, and bit 11 set
        // one time in eight. Columns 8 to 11 count 64 pixels each, so they start at x 512 to 704.
        return px | 0x10 | (az.siguiente() % 4) << 5 | profundidad << 7 | (az.moneda(8) ? 0x800 : 0);
    }
    uint32_t clut() {
        uint32_t cx = (uint32_t)az.entre(0, 3) * 16, cy = (uint32_t)az.entre(480, 495);
        // The x field counts units of 16 pixels: a palette at (32, 481) gives 2 | 481 << 6 =
        // 0x7842.
        return (cx / 16) | cy << 6;
    }

    // The command bits fix how many words follow: 0x08 adds a fourth vertex, 0x10 a colour for
    // each vertex after the first, 0x04 a texture word per vertex. Command 0x20 takes 4 words and
    // 0x34 takes 9; a wrong count would make the GPU read the next command as data.
    void poligono(uint32_t cmd, int radio) {
        int n = (cmd & 0x08) ? 4 : 3;
        int cx = az.entre(ax0, ax1), cy = az.entre(ay0, ay1);
        gp0(cmd << 24 | color());
        for (int i = 0; i < n; i++) {
            // The first vertex uses the colour already packed in the command word.
            if ((cmd & 0x10) && i > 0) gp0(color());
            gp0(punto(cx, cy, radio));
            if (cmd & 0x04) {
                uint32_t uv = az.siguiente() & 0xFFFF;
                // The upper half carries the palette on the first vertex and the page on the
                // second; on later vertices it is random filler.
                uint32_t alto = i == 0 ? clut() : (i == 1 ? pagina_atributo() : az.siguiente() & 0xFFFF);
                gp0(alto << 16 | uv);
            }
        }
    }

    void linea(uint32_t cmd, int radio) {
        int cx = az.entre(ax0, ax1), cy = az.entre(ay0, ay1);
        bool sombreada = cmd & 0x10;
        gp0(cmd << 24 | color());
        if (!(cmd & 0x08)) {
            gp0(punto(cx, cy, radio));
            if (sombreada) gp0(color());
            gp0(punto(cx, cy, radio));
            return;
        }
        // A polyline has no length field and runs until a terminator word. Vertex and colour words
        // here leave bits 28-31 clear, so none of them can be taken for one.
        int n = az.entre(2, 6);
        for (int i = 0; i < n; i++) {
            if (sombreada && i > 0) gp0(color());
            gp0(punto(cx, cy, radio));
        }
        gp0(az.moneda(2) ? 0x55555555u : 0x50005000u);
    }

    void rectangulo(uint32_t cmd) {
        int x = az.entre(ax0, ax1), y = az.entre(ay0, ay1);
        gp0(cmd << 24 | color());
        gp0(vertice(x - dx, y - dy));
        if (cmd & 0x04) gp0(clut() << 16 | (az.siguiente() & 0xFFFF));
        // Size code 0 means a free size, so a height and width word follows; the other three codes
        // imply the size and must not have it.
        if (((cmd >> 3) & 3) == 0) gp0((uint32_t)az.entre(1, 64) << 16 | (uint32_t)az.entre(1, 96));
    }

    // Changes settings that last until the next change, so one step here affects the primitives of
    // many later steps.
    void entorno() {
        switch (az.siguiente() % 6) {
        case 0:  // draw mode: page, blend, depth, dither, display-area drawing, flips
            gp0(0xE1000000u | (az.siguiente() & 0x3FFF));
            break;
        case 1: gp0(0xE2000000u | (az.moneda(2) ? 0 : (az.siguiente() & 0xFFFFF))); break;
        case 2: gp0(0xE6000000u | (az.siguiente() & 3)); break;
        case 3: {  // drawing area, sometimes empty
            int x0 = az.entre(0, 200), y0 = az.entre(0, 150);
            // One time in ten the right edge is put left of the left edge, which empties the area.
            // With x0 = 0 that gives -1, raised to 0 below so that it does not spill into the
            // command bits; the area is then one column wide.
            int x1 = az.moneda(10) ? x0 - 1 : az.entre(x0 + 20, 639), y1 = az.entre(y0 + 20, 479);
            if (x1 < 0) x1 = 0;
            gp0(0xE3000000u | (uint32_t)y0 << 10 | (uint32_t)x0);
            gp0(0xE4000000u | (uint32_t)y1 << 10 | (uint32_t)x1);
            break;
        }
        case 4:
            // Kept in the fields as well as sent, so later vertices still land in the target box.
            dx = az.entre(-64, 64);
            dy = az.entre(-64, 64);
            gp0(0xE5000000u | ((uint32_t)dy & 0x7FF) << 11 | ((uint32_t)dx & 0x7FF));
            break;
        default: gp1(0x09000000u | (az.siguiente() & 1)); break;
        }
    }

    // Depends on the pattern and the position alone and draws no random numbers, so the preamble
    // uploads the same pictures for every seed.
    static uint16_t dibujo(int patron, int i, int j) {
        if (patron == 5) {  // palettes: a gradient per row, entry 0 transparent
            if ((i & 15) == 0) return 0;
            int k = i & 15, f = j & 15;
            // The doubled indices reach 30 at most and fit 5 bits. Column 3 of row 2 gives red 6,
            // green 25, blue 4, that is 0x1326.
            return (uint16_t)((k * 2) | (31 - k * 2) << 5 | (f * 2) << 10 | ((i & 7) == 7 ? 0x8000 : 0));
        }
        int c = ((i >> 2) ^ (j >> 2)) & 1;
        // A coloured ramp under a 4x4 checker; 0x4210 sets the top bit of each channel in the
        // light squares. The mask keeps bit 15 clear for the choice made below.
        uint16_t base = (uint16_t)(((i * 5 + j * 3 + patron * 0x1357) & 0x7FFF) | (c ? 0x4210 : 0));
        if ((i + j) % 29 == 0) return 0;
        return (i * j) % 23 == 5 ? (uint16_t)(base | 0x8000) : base;
    }

    // Two pixels go in each word, so an odd total still sends a last word: 3x3 pixels take 5
    // words. Pattern 0 means random pixels and takes two draws per word.
    void subida(int x, int y, int w, int h, int patron = 0) {
        gp0(0xA0000000u);
        gp0((uint32_t)y << 16 | (uint32_t)x);
        gp0((uint32_t)h << 16 | (uint32_t)w);
        int total = w * h;
        for (int k = 0; k < total; k += 2) {
            uint32_t w0, w1;
            if (patron) {
                w0 = dibujo(patron, k % w, k / w);
                w1 = k + 1 < total ? dibujo(patron, (k + 1) % w, (k + 1) / w) : 0;
            } else {
                uint32_t r = az.siguiente();
                w0 = (r & 0x7FFF) | (az.moneda(16) ? 0x8000 : 0);
                w1 = r >> 17;
            }
            gp0(w0 | w1 << 16);
        }
    }

    void transferencia() {
        switch (az.siguiente() % 4) {
        case 0: {  // fill
            gp0(0x02000000u | color());
            gp0((uint32_t)az.entre(0, 480) << 16 | (uint32_t)az.entre(0, 1000));
            gp0((uint32_t)az.entre(0, 80) << 16 | (uint32_t)az.entre(0, 120));
            break;
        }
        case 1: {  // copy, overlapping itself now and then
            int sx = az.entre(0, 600), sy = az.entre(0, 400);
            bool solapa = az.moneda(3);
            // An overlapping copy starts within 8 pixels of its source, so the target can be
            // negative; the masks below wrap it, -3 becoming column 1021.
            int tx = solapa ? sx + az.entre(-8, 8) : az.entre(0, 600);
            int ty = solapa ? sy + az.entre(-8, 8) : az.entre(0, 400);
            gp0(0x80000000u);
            gp0((uint32_t)sy << 16 | (uint32_t)sx);
            gp0((uint32_t)(ty & 0x1FF) << 16 | (uint32_t)(tx & 0x3FF));
            gp0((uint32_t)az.entre(1, 64) << 16 | (uint32_t)az.entre(1, 64));
            break;
        }
        case 2: subida(az.entre(0, 1000), az.entre(0, 500), az.entre(1, 17), az.entre(1, 9)); break;
        default: {  // an upload cut short by GP1 01
            int w = az.entre(2, 20), h = az.entre(2, 10);
            gp0(0xA0000000u);
            gp0((uint32_t)az.entre(0, 400) << 16 | (uint32_t)az.entre(0, 900));
            gp0((uint32_t)h << 16 | (uint32_t)w);
            // At most the full number of words for an even area, often fewer. The GP1 01
            // afterwards ends the transfer, or the next commands would be swallowed as pixels.
            int palabras = az.entre(0, (w * h) / 2);
            for (int i = 0; i < palabras; i++) gp0(az.siguiente() & 0x7FFF7FFFu);
            gp1(0x01000000u);
            break;
        }
        }
    }

    // A textured primitive whose pixels land on the CLUT row it reads or on the texels
    // it reads: later pixels see what earlier ones wrote. Depth, blend, raw or
    // modulated, flips and size at random; the page at x 512-767, y 256, the palettes
    // on rows 480-495.
    void sobre_fuente() {
        // Positions are sent without subtracting dx and dy: the class that calls this never calls
        // entorno, so the offset stays at the preamble's zero.
        uint32_t prof = az.siguiente() % 3, px = (uint32_t)az.entre(8, 11);
        // An 8-bit palette has 256 entries and starts at column 0 or 16; the 16-entry ones may
        // start at 0, 16, 32 or 48.
        uint32_t clut_x = prof == 1 ? (uint32_t)az.entre(0, 1) * 16 : (uint32_t)az.entre(0, 3) * 16;
        uint32_t clut_y = (uint32_t)az.entre(480, 495);
        int x, y, u, v;
        // Depth 2 reads no palette, so it takes the other branch without drawing the coin.
        if (prof < 2 && az.moneda(2)) {  // over the CLUT row
            x = (int)clut_x + az.entre(-10, prof == 0 ? 14 : 250);
            y = (int)clut_y + az.entre(-12, 1);
            u = az.entre(0, 255);
            v = az.entre(0, 255);
        } else {  // over the texels: the texel under the first pixel is near it
            // Width of a 256-texel page in VRAM pixels: 64 at 4 bits, 128 at 8 bits, 256 at 15
            // bits.
            int palabras = 64 << prof, base = (int)px * 64;
            x = base + az.entre(-8, palabras - 1);
            y = 256 + az.entre(-8, 60);
            // Converts VRAM columns to texels: at 4 bits a column holds four, so 10 columns into
            // the page gives u near 40.
            u = (((x - base) << (2 - prof)) + az.entre(-6, 6)) & 0xFF;
            v = (y - 256 + az.entre(-6, 6)) & 0xFF;
        }
        uint32_t clut = clut_x / 16 | clut_y << 6;
        uint32_t pagina = px | 0x10 | (az.siguiente() % 4) << 5 | prof << 7;
        uint32_t semi = az.moneda(3) ? 0x02 : 0, cruda = az.moneda(2) ? 0x01 : 0;
        uint32_t uv = (uint32_t)v << 8 | (uint32_t)u;
        switch (az.siguiente() % 3) {
        case 0: {  // sprite: the page and flips from the draw mode
            // A sprite command has no page field, so the draw mode must be sent before it.
            gp0(0xE1000000u | pagina | (az.moneda(2) ? 0x200 : 0) | (az.siguiente() & 3) << 12);
            uint32_t tam = az.siguiente() % 4;  // free, 1x1, 8x8, 16x16
            gp0((0x64u | tam << 3 | semi | cruda) << 24 | color());
            gp0(vertice(x, y));
            gp0(clut << 16 | uv);
            if (tam == 0) gp0((uint32_t)az.entre(1, 24) << 16 | (uint32_t)az.entre(1, 40));
            break;
        }
        default: {  // triangle or quadrilateral, flat or shaded
            uint32_t cmd = 0x24u | (az.moneda(2) ? 0x08 : 0) | (az.moneda(3) ? 0x10 : 0) | semi | cruda;
            int n = (cmd & 0x08) ? 4 : 3, lado = az.entre(3, 20);
            const int esquinas[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
            gp0(cmd << 24 | color());
            for (int i = 0; i < n; i++) {
                if ((cmd & 0x10) && i > 0) gp0(color());
                int ex = esquinas[i][0] * lado + az.entre(-2, 2), ey = esquinas[i][1] * lado + az.entre(-2, 2);
                gp0(vertice(x + ex, y + ey));
                uint32_t alto = i == 0 ? clut : (i == 1 ? pagina : 0);
                // Texture coordinates move with the corner, which keeps each texel near the pixel
                // it colours: at 4 bits a corner 5 pixels to the right adds 20 to u.
                uint32_t ui = (uint32_t)(u + (ex << (2 - prof))) & 0xFF, vi = (uint32_t)(v + ey) & 0xFF;
                gp0(alto << 16 | vi << 8 | ui);
            }
            break;
        }
        }
    }

    // A raw 8x8 sprite with both flips over its own 8-bit CLUT row at (256, 500).
    void sobre_fuente_fijo() {
        gp0(0xE1000000u | 8 | 0x10 | 1u << 7 | 3u << 12);
        gp0(0x75000000u);
        // The sprite covers columns 483 to 490 from row 500 down, so its first row falls on
        // entries 227 to 234 of the palette it is reading.
        gp0(vertice(483, 500));
        gp0((256u / 16 | 500u << 6) << 16 | 0x0703);
    }

    // The reset comes first because it would undo the settings after it. The drawing area is
    // opened to the whole VRAM, which the classes that draw over texture pages need.
    void preambulo() {
        gp1(0x00000000u);
        gp1(0x03000000u);                       // display on
        gp1(0x08000001u);                       // 320x240, 15-bit
        gp1(0x05000000u);
        gp0(0xE3000000u);                       // area (0,0)-(1023,511)
        gp0(0xE4000000u | 511u << 10 | 1023u);
        gp0(0xE5000000u);
        gp0(0xE1000000u | 0x200);               // dither on
        // Texture pages at x 512-767, rows 256-511, and palettes on rows 480-495.
        // Patterns rather than noise, so a wrong texel fetch shows in the picture; a few
        // transparent (0) and semi-transparent (bit 15) entries.
        for (int i = 0; i < 4; i++) subida(512 + 64 * i, 256, 64, 64, i + 1);
        subida(0, 480, 256, 16, 5);
    }
};

}  // namespace

// Appends to f without clearing it, so f must be initialised; two calls in a row give two streams
// end to end, each with its own preamble.
void gpu_generar_flujo(FlujoGpu *f, uint32_t semilla, uint32_t cantidad, ClaseFlujo clase) {
    Generador g;
    g.f = f;
    // The wide multiplier sends neighbouring seeds to distant states; seed 0 starts at 1.
    g.az.s = semilla * 0x2545F4914F6CDD1Dull + 1;
    g.ax0 = 0;
    g.ay0 = 0;
    g.ax1 = 319;
    g.ay1 = 239;
    g.dx = g.dy = 0;
    g.preambulo();
    for (uint32_t i = 0; i < cantidad; i++) {
        switch (clase) {
        case GEN_PLANOS: g.poligono(0x20, 24); break;
        case GEN_GOURAUD: g.poligono(0x30, 24); break;
        case GEN_TEXTURA4: {
            // Keep the page attribute at 4-bit depth, opaque and modulated.
            int cx = g.az.entre(g.ax0, g.ax1), cy = g.az.entre(g.ay0, g.ay1);
            // Written out here because poligono would draw a random page, and with it a random
            // depth and blend.
            g.gp0(0x24000000u | 0x808080u);
            for (int k = 0; k < 3; k++) {
                g.gp0(g.punto(cx, cy, 24));
                uint32_t alto = k == 0 ? g.clut() : (k == 1 ? (uint32_t)(8 | 0x10) : 0);
                // The mask keeps u and v within 0 to 63, a 16-column corner of the 4-bit page.
                g.gp0(alto << 16 | (g.az.siguiente() & 0x3F3F));
            }
            break;
        }
        case GEN_SEMI:
            // An untextured polygon takes its blend mode from the draw mode, so a new one is sent
            // every 64 triangles: mode 1 at step 64, back to mode 0 at step 256.
            if (i % 64 == 0) g.gp0(0xE1000000u | (uint32_t)(i / 64 % 4) << 5);
            g.poligono(0x22, 24);
            break;
        // The mask lets three choices vary: semi-transparent (0x02), polyline (0x08) and shaded
        // (0x10).
        case GEN_LINEAS: g.linea(0x40 | (g.az.siguiente() & 0x1A), 40); break;
        case GEN_SOBRE_FUENTE:
            if (i == 0) g.sobre_fuente_fijo();
            if (g.az.moneda(25)) g.transferencia();  // fresh texels and CLUT rows now and then
            g.sobre_fuente();
            break;
        default: {
            // Out of 100 steps about 45 are polygons, 15 lines, 15 rectangles, 15 settings and 10
            // transfers. One polygon in twenty uses radius 600, so its vertices can lie up to 1200
            // pixels apart.
            uint32_t r = g.az.siguiente() % 100;
            if (r < 45)
                g.poligono(0x20 | (g.az.siguiente() & 0x1F), g.az.moneda(20) ? 600 : 40);
            else if (r < 60)
                g.linea(0x40 | (g.az.siguiente() & 0x1F), 60);
            else if (r < 75)
                g.rectangulo(0x60 | (g.az.siguiente() & 0x1F));
            else if (r < 90)
                g.entorno();
            else
                g.transferencia();
            break;
        }
        }
    }
}
