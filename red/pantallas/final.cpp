// The end screen of an online duel: once the duel is decided the game's own ending is
// covered by an engine-drawn scene over the field, which keeps spinning under an
// orbiting camera when the game reaches its field-spin phase 12. The picture dims, the
// portrait pops in with a glow (and rays for a win), the result word slides out from
// behind it with a shine, the name fades in, sparks rise or fall, and after 7.5 or
// 8.7 s everything goes black. All of it goes into the HD triangle list.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hd/medios.h"
#include "mods/eventos.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"
#include "red/pantallas/palabras.h"
#include "red/pantallas/pantallas.h"

// One global state, fin, drives the whole screen through its stages 0 to 3. Starting it paints the
// images once into canvases and arms the draw hook; after that final_cuadro, called once per
// frame, picks the stage and has the triangle list rebuilt from the elapsed time alone. Meanwhile
// the camera hook rewrites the position the game's camera routine is about to read, and
// final_cuadro calls that routine itself when the game has not. The screen stays black, and a new
// one is refused, until final_terminar frees the canvases and returns the state to 0.
static const char ETIQUETA[] = "final";

const uint8_t *final_palabras[9] = {PALABRA_VI_0, PALABRA_VI_1, PALABRA_VI_2, PALABRA_JA_0, PALABRA_JA_1,
                                    PALABRA_JA_2, PALABRA_ZH_0, PALABRA_ZH_1, PALABRA_ZH_2};
size_t final_palabras_largo[9] = {sizeof PALABRA_VI_0, sizeof PALABRA_VI_1, sizeof PALABRA_VI_2,
                                  sizeof PALABRA_JA_0, sizeof PALABRA_JA_1, sizeof PALABRA_JA_2,
                                  sizeof PALABRA_ZH_0, sizeof PALABRA_ZH_1, sizeof PALABRA_ZH_2};

namespace {

constexpr uint32_t FASE = 0x8009B23Au;
constexpr int PARTICULAS = 40;

// x is the resting column and tamano the size, both in 320 x 240 units. velocidad is trips across
// the screen per second and fase, 0..1, where in the trip it starts.
struct Particula {
    float x, velocidad, fase, tamano;
};

// All zeros means off. Assigning a fresh value drops the canvas ids, so liberar has to run first.
struct EstadoFinal {
    uint32_t estado;  // 0 off, 1 waiting for the spin, 2 showing, 3 black
    // Decided once, when stage 2 begins; it fixes the length, the dimming and whether the camera
    // orbits.
    bool gira;
    // 1 is a loss. Every other value takes the winning colours, and one outside 0..2 uses word 0.
    int32_t resultado;
    // inicio times the wait for the spin; inicio_giro is the zero of both the animation and the
    // orbit.
    uint64_t inicio, inicio_giro;
    IdImagenHd negro, sombra, retrato, texto, brillo, rayos, chispa;
    float tam_palabra, ancho_palabra, ancho_nombre;
    CamaraFinal camara;
    // Camera calls made by the game, and that count as of the last frame. Equal values mean the
    // game has not called its camera since.
    uint32_t llamadas_juego, llamadas_vistas;
    bool llamando, aviso_pila;
    Particula particulas[PARTICULAS];
    uint32_t semilla;
};
EstadoFinal fin;

const char *const PALABRAS[3][3] = {
    {"GANASTE", "PERDISTE", "GANADOR"},  // es
    {"YOU WIN", "YOU LOSE", "WINNER"},   // en
    {"VITÓRIA", "DERROTA", "VENCEDOR"},  // pt
};

// The entries up to inicial are RRGGBBAA; brillo, chispa and rayos are plain RRGGBB for rgb().
// palabra holds the word's base, highlight and shine colours, one per canvas row.
struct Colores {
    uint32_t palabra[3], nombre, anillo[2], disco[2], inicial, brillo, chispa, rayos;
};
const Colores GANA = {{0xEDB03CFFu, 0xFFF4C4FFu, 0xFFFFFFFFu}, 0xF7E2A8FFu, {0xFFEDB0FFu, 0xA8701EFFu},
                      {0x2A2238FFu, 0x110C1CFFu}, 0xF2CF6BFFu, 0xFFC454u, 0xFFD26Eu, 0xFFC454u};
const Colores PIERDE = {{0x8C98B4FFu, 0xF2F5FAFFu, 0xFFFFFFFFu}, 0xC9D1E0FFu, {0xE4E9F2FFu, 0x5C6578FFu},
                        {0x232A3CFFu, 0x0C0F18FFu}, 0xD6DCE8FFu, 0x7896CDu, 0x96AFDCu, 0};

bool perdio(void) { return fin.resultado == 1; }
const Colores &colores(void) { return perdio() ? PIERDE : GANA; }

// Xorshift generator: a zero state would stay zero for ever, which is why final_empezar replaces a
// zero seed.
uint32_t paso(void) {
    uint32_t x = fin.semilla;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return fin.semilla = x;
}
// Keeps the top 24 bits, which a float holds exactly, so the result stays below 1; dividing all 32
// bits could round up to 1.
float fraccion(void) { return (float)(paso() >> 8) / 16777216.0f; }

void liberar(void) {
    IdImagenHd *todos[] = {&fin.negro, &fin.sombra, &fin.retrato, &fin.texto, &fin.brillo, &fin.rayos, &fin.chispa};
    for (IdImagenHd *id : todos) {
        lienzo_liberar(*id);
        *id = 0;
    }
}

// A procedural texture: f gets the pixel centre in -1..1 and writes RGBA.
template <typename F>
IdImagenHd procedural(int32_t lado, F f) {
    IdImagenHd id = lienzo_crear(lado, lado);
    uint8_t *px = id ? lienzo_pixeles(id, nullptr, nullptr) : nullptr;
    if (!px) return id;
    for (int32_t j = 0; j < lado; j++)
        for (int32_t i = 0; i < lado; i++) {
            // With lado 4 the centres fall at -0.75, -0.25, 0.25 and 0.75, so the pattern is
            // symmetric and no pixel lies exactly at 0.
            float u = ((float)i + 0.5f) / (float)lado * 2 - 1, v = ((float)j + 0.5f) / (float)lado * 2 - 1;
            f(u, v, px + ((size_t)j * (size_t)lado + (size_t)i) * 4);
        }
    return id;
}

// Leaves the alpha byte p[3] to the caller. An RRGGBBAA colour must be shifted right by 8 first.
void rgb(uint8_t *p, uint32_t c) { p[0] = (uint8_t)(c >> 16), p[1] = (uint8_t)(c >> 8), p[2] = (uint8_t)c; }

void retrato(const char *foto, const char *nombre) {
    IdImagenHd id = fin.retrato = lienzo_crear(320, 320);
    if (!id) return;
    const Colores &c = colores();
    // Painted from the outside in: a ring of radius 160, a dark disc of 151, then the face of 148,
    // which leaves 9 pixels of ring and 3 of dark edge.
    lienzo_rectangulo(id, 0, 0, 320, 320, 160, c.anillo[0], c.anillo[1]);
    lienzo_rectangulo(id, 9, 9, 302, 302, 151, 0x1A1206FFu, 0x1A1206FFu);
    int32_t w = 0, h = 0;
    uint8_t *px = foto && *foto ? imagen_cargar(foto, &w, &h) : nullptr;
    // A missing, unreadable or tiny photo falls through to the disc with the name's initial.
    if (px && w >= 8 && h >= 8) {
        // The largest centred square is used: a 640 x 480 photo gives lado 480, ox 80 and oy 0.
        int32_t lado = w < h ? w : h;
        float ox = (float)(w - lado) / 2, oy = (float)(h - lado) / 2;
        std::vector<uint8_t> cuadro((size_t)296 * 296 * 4);
        for (int32_t y = 0; y < 296; y++)
            for (int32_t x = 0; x < 296; x++) {
                float sx = ((float)x + 0.5f) * (float)lado / 296 + ox - 0.5f;
                float sy = ((float)y + 0.5f) * (float)lado / 296 + oy - 0.5f;
                // Enlarging a small photo puts the outer samples beyond its edge: with lado 8 the
                // first one is at -0.49. Clamping keeps the four reads below inside the pixels.
                sx = sx < 0 ? 0 : sx > (float)(w - 1) ? (float)(w - 1) : sx;
                sy = sy < 0 ? 0 : sy > (float)(h - 1) ? (float)(h - 1) : sy;
                int32_t x0 = (int32_t)sx, y0 = (int32_t)sy;
                int32_t x1 = x0 + 1 < w ? x0 + 1 : x0, y1 = y0 + 1 < h ? y0 + 1 : y0;
                float fx = sx - (float)x0, fy = sy - (float)y0;
                uint8_t *d = &cuadro[((size_t)y * 296 + (size_t)x) * 4];
                float dx = (float)x + 0.5f - 148, dy = (float)y + 0.5f - 148, d2 = dx * dx + dy * dy;
                // Round mask on squared distances, avoiding a root: 21316 is 146² and 21904 is
                // 148², so alpha fades to nothing over the last two pixels.
                float m = d2 <= 21316 ? 1 : d2 >= 21904 ? 0 : (21904 - d2) / (21904 - 21316);
                for (int q = 0; q < 4; q++) {
                    auto at = [&](int32_t a, int32_t b) { return (float)px[((size_t)b * (size_t)w + (size_t)a) * 4 + q]; };
                    float v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                              (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                    d[q] = (uint8_t)((q == 3 ? v * m : v) + 0.5f);
                }
            }
        lienzo_dibujar_imagen(id, cuadro.data(), 296, 296, 12, 12, 296, 296, 255, 256);
    } else {
        lienzo_rectangulo(id, 12, 12, 296, 296, 148, c.disco[0], c.disco[1]);
        char inicial[5];
        letras_primer_caracter(nombre, inicial);
        texto_dibujar(id, 160 - texto_ancho(130, inicial) / 2, 87, 130, c.inicial, 255, inicial);
    }
    free(px);
}

// The built-in word image for vi, ja and zh: three copies filled with the row colours.
bool palabra_imagen(int idioma) {
    int32_t w = 0, h = 0;
    // Japanese is 1, so a loss there is 1 * 3 + 1 = 4. Results outside 0..2 count as 0.
    int k = idioma * 3 + (fin.resultado < 0 || fin.resultado > 2 ? 0 : fin.resultado);
    uint8_t *px = final_palabras[k] ? imagen_de_memoria(final_palabras[k], (int64_t)final_palabras_largo[k], &w, &h)
                                    : nullptr;
    // On false, lienzo_texto writes the English word instead.
    if (!px || w < 4 || h < 4) {
        free(px);
        return false;
    }
    float alto = 32.8f, ancho = alto * (float)w / (float)h;
    // Height is scaled before ancho is overwritten, since the ratio needs the old width. A 400 x
    // 50 image starts 262.4 wide and ends 186 x 23.25.
    if (ancho > 186) alto *= 186 / ancho, ancho = 186;
    // Stays 40 even for a shrunken image, because dibujar cuts the canvas rows by this size and
    // the image is centred in its row.
    fin.tam_palabra = 40;
    fin.ancho_palabra = ancho;
    std::vector<uint8_t> tinta((size_t)w * (size_t)h * 4);
    for (int fila = 0; fila < 3; fila++) {
        uint32_t c = colores().palabra[fila];
        for (size_t i = 0; i < (size_t)w * (size_t)h; i++) {
            // Only the image's alpha counts, as a stencil; its own colours are replaced.
            rgb(&tinta[4 * i], c >> 8);
            tinta[4 * i + 3] = (uint8_t)(px[4 * i + 3] * (c & 0xFF) / 255);
        }
        lienzo_dibujar_imagen(fin.texto, tinta.data(), w, h, 2, (44 - alto) / 2 + 2 + 60 * (float)fila, ancho, alto,
                              255, 256);
    }
    free(px);
    return true;
}

// Lays out the canvas that dibujar cuts up: the word three times at y 2, 62 and 122, the name at
// 186. Moving anything here means changing the slices there.
void lienzo_texto(const char *nombre) {
    IdImagenHd id = fin.texto;
    const char *lengua = config_texto_def("IDIOMA_APP", "es");
    int idioma = !strncmp(lengua, "vi", 2) ? 0 : !strncmp(lengua, "ja", 2) ? 1 : !strncmp(lengua, "zh", 2) ? 2 : -1;
    int r = fin.resultado < 0 || fin.resultado > 2 ? 0 : fin.resultado;
    if (idioma < 0 || !palabra_imagen(idioma)) {
        int tabla = !strcmp(lengua, "es") ? 0 : !strcmp(lengua, "pt") ? 2 : 1;
        const char *p = PALABRAS[tabla][r];
        // Shrinks one unit at a time until the word fits 186, but stops at 22 even if it is still
        // wider.
        float tam = 40;
        while (texto_ancho(tam, p) > 186 && tam > 22) tam -= 1;
        fin.tam_palabra = tam;
        fin.ancho_palabra = texto_ancho(tam, p);
        for (int fila = 0; fila < 3; fila++)
            texto_dibujar(id, 2, 2 + 60 * (float)fila, tam, colores().palabra[fila], 255, p);
    }
    const char *n = nombre;
    float tam = 13;
    while (texto_ancho(tam, n) > 118 && tam > 8) tam -= 0.5f;
    fin.ancho_nombre = texto_ancho(tam, n);
    texto_dibujar(id, 2, 186, tam, colores().nombre, 255, n);
    // Uploaded here, after the last stroke, so final_empezar leaves this canvas out of its own
    // upload list.
    lienzo_subir(id);
}

void quad(IdImagenHd id, float cx, float cy, float w, float h, float angulo, float tu0, float tv0, float tu1,
          float tv1, float alfa, int32_t brillo = 128) {
    pantallas_quad(id, cx, cy, w, h, angulo, tu0, tv0, tu1, tv1, (int32_t)alfa, brillo);
}

// A slice of the text canvas given by its 320 x 240 rectangle, drawn at a screen one.
void tajada(float sx, float sy, float sw, float sh, float x, float y, float w, float h, float alfa,
            int32_t brillo = 128) {
    // Dividing by 320 and 240 makes the slice independent of the canvas's real resolution; the
    // corner is turned into the centre that quad expects.
    quad(fin.texto, x + w / 2, y + h / 2, w, h, 0, sx / 320, sy / 240, (sx + sw) / 320, (sy + sh) / 240, alfa, brillo);
}

// Nothing is carried over between frames: each position and alpha follows from T. Later quads lie
// over earlier ones, so the order of the calls matters.
void dibujar(float T, bool negro) {
    bool pierde = perdio();
    float B = fin.gira ? 8.7f : 7.5f;
    // The fade takes 0.8 s from B. final_cuadro switches to black at B + 0.95, when it is already
    // complete: without a spin, 8.3 s against 8.45 s.
    float K = negro ? 1 : pantallas_recorte((T - B) / 0.8f);
    hd_triangulos_vaciar();
    float p = pantallas_suave(T / 0.6f);
    // The quad is larger than 320 x 240 so no edge shows. With a spin the dimming stops at 42 % to
    // leave the moving field visible, otherwise it reaches 78 %.
    quad(fin.negro, 160, 120, 330, 250, 0, 0, 0, 1, 1, 255 * p * (fin.gira ? 0.42f : 0.78f));
    quad(fin.sombra, 160, 28, 330, 60, 0, 0, 0, 1, 1, 230 * p);
    // The same shade with its v coordinates swapped, so the dark end lies at the bottom edge.
    quad(fin.sombra, 160, 212, 330, 60, 0, 0, 1, 1, 0, 230 * p);
    // Centres portrait (92), gap (12) and word as one group. A word 186 wide gives X = 61, and the
    // word then runs from 119 to 305.
    float X = 160 - (fin.ancho_palabra + 104) / 2 + 46;
    float px = 160 + pantallas_suave((T - 1) / 0.85f) * (X - 160);
    // A slow 2.5 % pulse, eased in between 2.2 and 3.2 s so that it does not start with a jump.
    float q = 1 + sinf(2.4f * T) * 0.025f * pantallas_recorte(T - 2.2f);
    if (!pierde && fin.rayos) {
        float a = pantallas_suave((T - 0.5f) / 0.8f);
        quad(fin.rayos, px, 108, 312.8f, 312.8f, 0.35f * T, 0, 0, 1, 1, 150 * a);
        quad(fin.rayos, px, 108, 239.2f, 239.2f, 0.2f - 0.22f * T, 0, 0, 1, 1, 90 * a);
    }
    quad(fin.brillo, px, 108, 211.6f * q, 211.6f * q, 0, 0, 0, 1, 1,
         (sinf(3.1f * T) * 0.15f + 0.85f) * pantallas_suave((T - 0.3f) / 0.6f) * (pierde ? 150 : 210));
    if (T > 1.1f) {
        float tam = fin.tam_palabra, ancho = fin.ancho_palabra;
        float Wx = X + 58, Wy = 108 - 0.62f * tam, Wh = 1.18f * tam;
        float e = 1 - pantallas_recorte((T - 1.15f) / 0.95f);
        // The word starts with its right end at the portrait's centre and slows down on its way to
        // Wx, which it reaches at 2.1 s.
        float izq = px - ancho + (Wx - (px - ancho)) * (1 - e * e * e);
        // Whatever is still left of the portrait's centre is cut off. At the start x0 equals x1,
        // so nothing shows.
        float x0 = izq > px ? izq : px, x1 = izq + ancho;
        // The word's rows on the text canvas: the glyphs with 0.09 of their size above.
        auto fila = [&](int k, float dx, float dy, float alto, float alfa, int32_t brillo, float a0, float a1) {
            if (a1 <= a0) return;
            // The source start moves with the cut, so the letters are uncovered, not squeezed:
            // with izq 100 and x0 130 the slice begins 30 units into the word.
            tajada(2 + (a0 - izq), 2 + 60 * (float)k - 0.09f * tam, a1 - a0, alto, a0 + dx, Wy + dy, a1 - a0, alto,
                   alfa, brillo);
        };
        // Brightness 0 turns the base row into a black shadow, so it needs no row of its own.
        fila(0, 1.6f, 2.2f, Wh, 150, 0, x0, x1);
        fila(0, 0, 0, Wh, 255, 128, x0, x1);
        // Five highlight copies, from 66 % of the height at alpha 60 to 30 % at alpha 180, all
        // from the top edge; stacked, they form a gradient brightest at the top.
        for (int k = 0; k < 5; k++) fila(1, 0, 0, (0.66f - 0.09f * (float)k) * Wh, 30 * (float)(k + 2), 128, x0, x1);
        if (T > 2.3f && T < 3.2f) {
            // A window 14 wide into the shine row crosses the word in 0.9 s. It can use Wx because
            // the word has been at rest since 2.1 s.
            float s = Wx - 14 + (ancho + 14) * (T - 2.3f) / 0.9f;
            fila(2, 0, 0, Wh, 170, 128, s > x0 ? s : x0, s + 14 < x1 ? s + 14 : x1);
        }
        if (T > 1.9f) {
            float g = pantallas_suave((T - 1.9f) / 0.7f);
            float w = g * ancho;
            // Stretches just the middle tenth of the spark, which is nearly even, into a thin
            // underline.
            quad(fin.chispa, Wx + w / 2, Wy + 1.22f * tam, w, 1.4f, 0, 0.45f, 0.45f, 0.55f, 0.55f, 220 * g);
        }
    }
    float b = pantallas_recorte((T - 0.15f) / 0.6f) - 1;
    // Eases out with an overshoot: the bracket is 0 at b = -1 and 1 at b = 0 but passes 1 in
    // between, so the portrait grows from 55 % to slightly too large and settles.
    float lado = 92 * q * (0.55f + 0.45f * (1 + 2.70158f * b * b * b + 1.70158f * b * b));
    // Drawn after the word so that it hides the cut at its own centre.
    quad(fin.retrato, px, 108, lado, lado, 0, 0, 0, 1, 1, 255 * pantallas_suave((T - 0.15f) / 0.3f), pierde ? 108 : 128);
    tajada(1, 185, fin.ancho_nombre + 2, 16.9f, px - fin.ancho_nombre / 2 - 1, 162, fin.ancho_nombre + 2, 16.9f,
           240 * pantallas_suave(2 * (T - 1.6f)));
    float n = pantallas_suave(T - 1.2f);
    if (n > 0)
        for (const Particula &c : fin.particulas) {
            // The trip wraps at 1, and the spark starts again from the opposite edge.
            float f = fmodf(T * c.velocidad + c.fase, 1);
            float y = pierde ? 260 * f - 10 : 250 - 270 * f;
            float x = c.x + 6 * sinf(6.28f * c.fase + 1.3f * T);
            // Alpha rises over the first fifth of the trip and falls over the last, so the jump at
            // the wrap is not seen.
            float a = pantallas_recorte(5 * (1 - f)) * pantallas_recorte(5 * f) * n *
                      (sinf(17 * c.fase + 7 * T) * 0.45f + 0.55f) * (pierde ? 110 : 235);
            quad(fin.chispa, x, y, c.tamano, c.tamano, 0, 0, 0, 1, 1, a);
        }
    if (K > 0) quad(fin.negro, 160, 120, 330, 250, 0, 0, 0, 1, 1, 255 * pantallas_suave(K));
}

// Moves the three position words at this game address in place. Repeated calls on the same record
// do not build up, since final_camara_orbita takes its start from the first one only.
void orbitar(CpuContexto *ctx, uint32_t registro) {
    int32_t xyz[3], salida[3];
    for (int i = 0; i < 3; i++) xyz[i] = (int32_t)bus_leer32(ctx, registro + 4 * (uint32_t)i);
    float T = (float)((double)(pantallas_reloj() - fin.inicio_giro) / 1e6);
    final_camara_orbita(&fin.camara, xyz, T, salida);
    for (int i = 0; i < 3; i++) bus_escribir32(ctx, registro + 4 * (uint32_t)i, (uint32_t)salida[i]);
}

// The game's camera routine called for it, with everything it may touch put back:
// registers, HI, LO, pc, the GTE and the scratchpad.
void llamar_camara(CpuContexto *ctx) {
    // Runs the routine 1 KB below the interrupted code's stack pointer, aligned to 8, so its
    // frames stay clear of that gap.
    uint32_t sp = (ctx->r[CPU_SP] - 1024) & ~7u;
    uint32_t fisica = sp & 0x1FFFFFFFu, actual = ctx->r[CPU_SP] & 0x1FFFFFFFu;
    uint32_t segmento = ctx->r[CPU_SP] >> 29;
    // The top three address bits must name a RAM segment (0, 4 or 5) and stay the same after the
    // subtraction, and the physical address must not wrap; a pointer less than 1 KB into RAM is
    // refused.
    bool en_ram = (segmento == 0 || segmento == 4 || segmento == 5) && sp >> 29 == segmento && actual <= RAM_TAMANO &&
                  fisica < actual;
    if (!en_ram) {
        if (!fin.aviso_pila) REG(1, "la pila no deja 1 KB libre (sp %08X): no se llama a la cámara", ctx->r[CPU_SP]);
        fin.aviso_pila = true;
        return;
    }
    CpuContexto copia = *ctx;
    static uint8_t scratch[SCRATCHPAD_TAMANO];
    memcpy(scratch, ctx->scratchpad, SCRATCHPAD_TAMANO);
    orbitar(ctx, FINAL_CAMARA);
    ctx->r[CPU_SP] = sp;
    // Keeps the hook from counting this call as one of the game's, which would falsify the number
    // logged at the cut to black.
    fin.llamando = true;
    mods_llamar_juego(ctx, FINAL_RUTINA_CAMARA, FINAL_CAMARA, 0, 0, 0);
    fin.llamando = false;
    // Put back piece by piece. Game RAM is left alone, so what the routine stored there for the
    // view takes effect.
    memcpy(ctx->r, copia.r, sizeof ctx->r);
    ctx->hi = copia.hi, ctx->lo = copia.lo, ctx->pc = copia.pc;
    ctx->gte = copia.gte;
    memcpy(ctx->scratchpad, scratch, SCRATCHPAD_TAMANO);
}

}  // namespace

void final_camara_orbita(CamaraFinal *c, const int32_t xyz[3], float t, int32_t salida[3]) {
    // The first position seen fixes radius, height and angle; xyz is ignored afterwards, so
    // feeding back an orbited position causes no drift.
    if (!c->tomada) {
        double x = xyz[0], y = xyz[1], z = xyz[2];
        double r = sqrt(x * x + z * z);
        // A camera nearly above the centre has no usable radius, so 554 stands in; the height
        // below has a similar fallback of -229.
        c->radio = (float)((r < 100 ? 554 : r) * 1.12);
        c->altura = (float)((y < -60 ? y : -229) * 1.85);
        c->angulo = (float)atan2(x, z);
        c->tomada = 1;
    }
    // Speeds up to 0.32 radians per second over 1.5 s. Both formulas give 0.24 at that moment with
    // equal speed, so the join does not jerk.
    double T = t, a = T < 1.5 ? 0.32 * T * T / 3 : 0.32 * (T - 0.75);
    double e = 1 - pantallas_suave((float)(T / 1.6));
    // At t = 0 the factors undo the enlargement: 1.12 * 25 / 28 = 1 and 1.85 * 20 / 37 = 1. The
    // orbit therefore starts where the game's camera stood and draws back over 1.6 s.
    double radio = c->radio * (1 - 3 * e / 28), altura = c->altura * (1 - 17 * e / 37);
    salida[0] = (int32_t)lround(sin(c->angulo + a) * radio);
    salida[1] = (int32_t)lround(altura);
    salida[2] = (int32_t)lround(cos(c->angulo + a) * radio);
}

// The hook stays registered between duels and checks the state itself.
void final_iniciar(void) { gancho_registrar("video.camara", final_gancho_camara, nullptr); }

// Answers 1 once the screen is armed, 0 without OpenGL, while one is already running or when an
// essential canvas is lacking.
int final_empezar(int32_t resultado, const char *foto, const char *nombre) {
    if (!pantallas_con_opengl() || fin.estado != 0) return 0;
    liberar();
    fin = EstadoFinal{};
    // Must come before the first colores() or perdio(), which choose palette, rays and word from
    // it.
    fin.resultado = resultado;
    fin.semilla = (uint32_t)pantallas_reloj() ^ 0x5BD1E995u;
    if (!fin.semilla) fin.semilla = 0x2545F491u;
    const Colores &c = colores();
    fin.negro = lienzo_crear(4, 4);
    if (fin.negro) lienzo_llenar(fin.negro, 0x000000FFu);
    fin.sombra = lienzo_crear(4, 64);
    if (fin.sombra) lienzo_rectangulo(fin.sombra, 0, 0, 4, 64, 0, 0x000000E0u, 0x00000000u);
    fin.brillo = procedural(128, [&](float u, float v, uint8_t *p) {
        float d = sqrtf(u * u + v * v);
        rgb(p, c.brillo);
        p[3] = d < 1 ? (uint8_t)((1 - d) * (1 - d) * 255) : 0;
    });
    if (!perdio())
        fin.rayos = procedural(256, [&](float u, float v, uint8_t *p) {
            float d = sqrtf(u * u + v * v), th = atan2f(v, u);
            // The cosine peaks 14 times around the circle, giving 14 rays. Cubing it narrows them,
            // and the last factor below clears the centre.
            float onda = cosf(14 * th) * 0.5f + 0.5f;
            rgb(p, c.rayos);
            p[3] = d < 1 ? (uint8_t)(200 * (1 - d) * onda * onda * onda * pantallas_recorte(3 * d)) : 0;
        });
    fin.chispa = procedural(32, [&](float u, float v, uint8_t *p) {
        // White at the centre, reaching the plain colour at d = 0.4.
        float d = sqrtf(u * u + v * v), k = pantallas_recorte(1 - 2.5f * d);
        uint8_t base[3];
        rgb(base, c.chispa);
        for (int q = 0; q < 3; q++) p[q] = (uint8_t)((float)base[q] + (float)(255 - base[q]) * k);
        p[3] = d < 1 ? (uint8_t)((1 - d) * (1 - d) * 255) : 0;
    });
    // The portrait's initial comes from the name as shown, so an empty name gives "D".
    const char *visto = nombre && *nombre ? nombre : plataforma_idioma_ingles() ? "Duelist" : "Duelista";
    retrato(foto, visto);
    fin.texto = lienzo_pantalla(4);
    if (fin.texto) lienzo_texto(visto);
    for (Particula &p : fin.particulas) {
        p.x = 6 + 308 * fraccion();
        p.velocidad = 0.1f + 0.16f * fraccion();
        p.fase = fraccion();
        p.tamano = 1.6f + 3.2f * fraccion();
    }
    // Only these three are essential. Without glow, shade, rays or spark the screen still runs, as
    // pantallas_quad skips a zero image.
    if (!fin.negro || !fin.texto || !fin.retrato) {
        REG(1, "no se pudo armar la pantalla final (no quedan lienzos)");
        liberar();
        fin = EstadoFinal{};
        return 0;
    }
    IdImagenHd hechos[] = {fin.negro, fin.sombra, fin.retrato, fin.brillo, fin.rayos, fin.chispa};
    for (IdImagenHd id : hechos)
        if (id) lienzo_subir(id);
    fin.inicio = pantallas_reloj();
    fin.estado = 1;
    mods_gancho_dibujo(13, final_gancho_dibujo, nullptr);
    REG(2, "fin del duelo en línea: %s (%s)",
        resultado == 0   ? "ganaste"
        : resultado == 1 ? "perdiste"
                         : "ganador",
        nombre ? nombre : "");
    return 1;
}

// Answers 1 once the screen is black and keeps drawing black on each further call; 0 while off,
// waiting or showing.
int final_cuadro(CpuContexto *ctx) {
    if (fin.estado == 0) return 0;
    int F = ctx ? bus_leer8(ctx, FASE) : 0;
    uint64_t ahora = pantallas_reloj();
    if (fin.estado == 1) {
        // Waits for phase 12 or 13, but at most 4 s. Without a context the phase reads 0, so the
        // time limit starts the version without a spin.
        if (F != 12 && ahora - fin.inicio < 4000000 && F != 13) return 0;
        fin.estado = 2;
        fin.inicio_giro = ahora;
        fin.gira = F == 12;
        REG(2, "en pantalla (%s)", fin.gira ? "fase 12 del juego: el campo gira" : "sin la fase 12");
    }
    if (fin.gira && fin.estado == 2 && ctx) {
        // If the game ran its camera since the last frame, the hook has already turned it;
        // otherwise the routine is called here so the orbit does not stall.
        if (fin.llamadas_juego == fin.llamadas_vistas) llamar_camara(ctx);
        fin.llamadas_vistas = fin.llamadas_juego;
    }
    float T = (float)((double)(ahora - fin.inicio_giro) / 1e6);
    float B = fin.gira ? 8.7f : 7.5f;
    // Phase 13 ends a spinning screen early. Otherwise black comes at 9.65 s with the spin and
    // 8.45 s without, and stage 3 is never left from here.
    if (fin.estado != 3 && !(fin.gira && F == 13) && T < B + 0.95f) {
        dibujar(T, false);
        return 0;
    }
    if (fin.estado != 3) {
        fin.estado = 3;
        REG(2, "a negro a los %.1f s (fase %d, el juego pidió la cámara %u veces)", T, F, fin.llamadas_juego);
    }
    dibujar(T, true);
    return 1;
}

int final_activa(void) { return fin.estado != 0; }

uint32_t final_gancho_camara(CpuContexto *ctx) {
    if (!fin.llamando) fin.llamadas_juego++;
    // r[4] is the routine's first argument, the camera record. The orbit also continues in stage
    // 3, under the black.
    if (fin.gira && fin.estado >= 2 && ctx) orbitar(ctx, ctx->r[4]);
    return 0;
}

// Answers 1 only during a spinning screen, for textured primitives on texture page (64, 256) with
// palette row 249; 0 for everything else.
uint32_t final_gancho_dibujo(PrimitivaDescrita *p, void *) {
    if (!p || !fin.gira || (fin.estado != 2 && fin.estado != 3)) return 0;
    return p->texturada && p->pagina_x == 64 && p->pagina_y == 256 && p->clut_y == 249 ? 1 : 0;
}

// The triangle list and the draw hook are touched only if a screen was active, so calling this
// while off leaves both alone.
void final_terminar(void) {
    if (fin.estado) {
        hd_triangulos_vaciar();
        mods_gancho_dibujo(13, nullptr, nullptr);
    }
    liberar();
    fin = EstadoFinal{};
}
