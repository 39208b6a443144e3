// The loading curtain: while the game is walked through its menus and loading screens
// before an online duel, an engine-drawn scene covers the picture (dimmed backdrop,
// title logo, both players' round photos and names, the "VS" emblem, a status line with
// three pulsing dots) and a synthesised whoosh plays. The online duel releases it; it
// then fades out over 0.7 s. Everything goes into the HD triangle list over the
// finished frame, in 320 x 240 screen units, redrawn at most every 15 ms of the clock
// so an unpaced emulation does not redraw it more often.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/packs.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"
#include "red/pantallas/pantallas.h"

static const char ETIQUETA[] = "cortina";

// Clock in microseconds; the curtain's limits of 700000 and 15000 and its divisions by 1e6 rely on
// that unit. Both pointers can be replaced, and the music menu asks pantallas_con_opengl too.
uint64_t (*pantallas_reloj)(void) = plataforma_microsegundos;
int (*pantallas_con_opengl)(void) = gpu_con_opengl;
// When set, it draws the foreground instead of the photos, names, "VS", status line and dots, and
// receives the curtain's current alpha so that it can fade along.
void (*cortina_dibujo_extra)(int32_t alfa);

float pantallas_recorte(float x) { return x < 0 ? 0 : x > 1 ? 1 : x; }
// Smooth step from 0 to 1 with a flat start and end; 0.25 gives 0.0625 * 2.5, about 0.156. Input
// outside 0 to 1 is clamped, so callers can pass a time before the start or after the end of a
// movement.
float pantallas_suave(float x) {
    x = pantallas_recorte(x);
    return x * x * (3 - 2 * x);
}

namespace {

constexpr size_t RUTA_FONDO = 160;  // longest pack path of a random backdrop kept

// activa stays set through the fade, until cortina_cuadro finishes it. The canvases from negro to
// foto are made here and freed by liberar_lienzos; fondo and logo come from the packs and are not
// freed with them.
struct EstadoCortina {
    bool activa, soltada, espectador;
    uint64_t inicio, soltada_en, ultimo_dibujo;
    IdImagenHd negro, oro, brillo, sombra, texto, foto[2];
    IdImagenHd fondo, logo;
    int32_t fondo_ancho, fondo_alto, logo_ancho, logo_alto;
    char nombre[2][80];
    float ancho_nombre[2];
    uint32_t semilla;
};
EstadoCortina cortina;

uint32_t xorshift(uint32_t *x) {
    // Zero would stay zero through the shifts, so a fixed nonzero value takes its place.
    uint32_t v = *x ? *x : 0x9E3779B9u;
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 5;
    return *x = v;
}

int32_t trunc_alfa(float v) { return (int32_t)v; }

// The ids are zeroed after freeing, and pantallas_quad skips a zero id, so nothing draws with a
// canvas that is gone.
void liberar_lienzos(void) {
    IdImagenHd *todos[] = {&cortina.negro, &cortina.oro,     &cortina.brillo,  &cortina.sombra,
                           &cortina.texto, &cortina.foto[0], &cortina.foto[1]};
    for (IdImagenHd *id : todos) {
        lienzo_liberar(*id);
        *id = 0;
    }
}

IdImagenHd lleno(int32_t w, int32_t h, uint32_t color) {
    IdImagenHd id = lienzo_crear(w, h);
    if (id) lienzo_llenar(id, color);
    return id;
}

// The round photo of a player: the gold disc, then the photo's centred square sampled
// to 152 x 152 by nearest pixel under a soft circular mask, or the dark disc with the
// name's first character.
void foto_jugador(IdImagenHd id, const char *ruta, const char *nombre) {
    if (!id) return;
    lienzo_llenar(id, 0);
    lienzo_rectangulo(id, 0, 0, 160, 160, 80, 0xE9CB7AFFu, 0xA8843AFFu);
    int32_t w = 0, h = 0;
    uint8_t *px = ruta && *ruta ? imagen_cargar(ruta, &w, &h) : nullptr;
    if (px && w >= 8 && h >= 8) {
        // For a 200 x 160 picture lado is 160 and ox is 20, so the 152 samples of a row run from
        // column 20 to column 178.
        int32_t lado = w < h ? w : h, ox = (w - lado) / 2, oy = (h - lado) / 2;
        static uint8_t cuadro[152 * 152 * 4];
        for (int32_t y = 0; y < 152; y++)
            for (int32_t x = 0; x < 152; x++) {
                int32_t sx = ox + x * lado / 152, sy = oy + y * lado / 152;
                const uint8_t *s = px + ((size_t)sy * (size_t)w + (size_t)sx) * 4;
                uint8_t *d = cuadro + ((size_t)y * 152 + (size_t)x) * 4;
                float dx = (float)x + 0.5f - 76, dy = (float)y + 0.5f - 76, d2 = dx * dx + dy * dy;
                // Squared distances again: 5550.25 is 74.5 squared and 5776 is 76 squared, so the
                // edge fades over the last 1.5 pixels.
                float m = d2 <= 5550.25f ? 1 : d2 >= 5776 ? 0 : (5776 - d2) / (5776 - 5550.25f);
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
                d[3] = (uint8_t)(s[3] * m + 0.5f);
            }
        // Placed 4 pixels in on the 160 pixel disc, which leaves a gold ring of that width around
        // the photo.
        lienzo_dibujar_imagen(id, cuadro, 152, 152, 4, 4, 152, 152, 255, 256);
    } else {
        lienzo_rectangulo(id, 4, 4, 152, 152, 76, 0x1C2238FFu, 0x0C0F1CFFu);
        char inicial[5];
        letras_primer_caracter(nombre, inicial);
        texto_dibujar(id, 80 - texto_ancho(60, inicial) / 2, 46, 60, 0xE9CB7AFFu, 255, inicial);
    }
    // Reached by both branches, so a picture that loaded but was under 8 pixels is released as
    // well.
    free(px);
}

// A name centred on x at size 8, made smaller to fit 110 units; its width + 4.
float nombre_centrado(IdImagenHd id, float x, const char *texto) {
    float tam = 8, w = texto_ancho(tam, texto);
    if (w > 110) {
        // A name 160 units wide at size 8 goes down to size 5.5; the width is then measured again
        // at the new size.
        tam = 8 * 110 / w;
        w = texto_ancho(tam, texto);
    }
    texto_dibujar(id, x - w / 2, 148, tam, 0xF3EBD8FFu, 255, texto);
    // The extra 4 leaves 2 units on each side when dibujar_en cuts the name out of the text
    // canvas.
    return w + 4;
}

// Writes all texts once on one canvas, at the places where they will be seen. dibujar_en cuts them
// out with fixed texture coordinates: names at heights 147 to 157, "VS" at 104 to 120, status at
// 205 to 215. Moving a text here means changing its cut there. It also sets ancho_nombre, which
// those cuts need.
void lienzo_texto(void) {
    IdImagenHd id = cortina.texto;
    if (!id) return;
    bool e = plataforma_idioma_ingles() != 0;
    const char *n1 = cortina.nombre[0][0] ? cortina.nombre[0]
                     : cortina.espectador ? (e ? "Player 1" : "Jugador 1")
                                          : (e ? "You" : "Tú");
    const char *n2 = cortina.nombre[1][0] ? cortina.nombre[1]
                     : cortina.espectador ? (e ? "Player 2" : "Jugador 2")
                                          : (e ? "Opponent" : "Rival");
    cortina.ancho_nombre[0] = nombre_centrado(id, 100, n1);
    cortina.ancho_nombre[1] = nombre_centrado(id, 220, n2);
    texto_dibujar(id, 146 + (28 - texto_ancho(10, "VS")) / 2, 104, 10, 0xE9CB7AFFu, 255, "VS");
    const char *estado = e ? "Getting the duel ready" : "Preparando el duelo";
    texto_dibujar(id, 160 - texto_ancho(7, estado) / 2, 206, 7, 0xCFC6B4FFu, 255, estado);
    lienzo_subir(id);
}

struct Sorteo {
    uint32_t semilla, contados;
    char elegida[RUTA_FONDO];
};

// Called for each path of a folder, it picks one at random without keeping a list: the nth
// accepted path replaces the choice with a chance of 1 in n. The first is always taken, and with
// three paths each ends up with about a third. Extensions are compared in lower case only, and
// under /entorno/ only paths with "panorama" count.
void sortear(const char *ruta, void *contexto) {
    Sorteo *s = (Sorteo *)contexto;
    const char *punto = strrchr(ruta, '.');
    if (!punto || (strcmp(punto, ".jpg") && strcmp(punto, ".png") && strcmp(punto, ".jpeg"))) return;
    if (strstr(ruta, "/entorno/") && !strstr(ruta, "panorama")) return;
    // A path cut to fit would load nothing, or another file: it does not take part.
    if (strlen(ruta) >= sizeof s->elegida) return;
    s->contados++;
    if (xorshift(&s->semilla) % s->contados == 0) snprintf(s->elegida, sizeof s->elegida, "%s", ruta);
}

// Demands a size above zero in both directions, because dibujar_en divides by the height and by
// the logo's sides.
bool con_tamano(IdImagenHd id, int32_t *w, int32_t *h) {
    return id && packs_imagen_tamano(id, w, h) == 0 && *w > 0 && *h > 0;
}

// The pack's fixed cover wins, .jpg before .png; only without one is a random scene drawn. If that
// fails too, fondo stays 0 and the curtain is plain black behind the rest.
void elegir_fondo(void) {
    const char *fijas[] = {"images/portada/fondo.jpg", "images/portada/fondo.png"};
    for (const char *r : fijas) {
        IdImagenHd id = packs_imagen(r);
        if (con_tamano(id, &cortina.fondo_ancho, &cortina.fondo_alto)) {
            cortina.fondo = id;
            return;
        }
    }
    char ruta[RUTA_FONDO];
    if (cortina_fondo_al_azar(cortina.semilla, ruta, sizeof ruta)) {
        IdImagenHd id = packs_imagen(ruta);
        if (con_tamano(id, &cortina.fondo_ancho, &cortina.fondo_alto)) cortina.fondo = id;
    }
}

// Rebuilds the whole triangle list for second t of the curtain. Quads added later lie over earlier
// ones, so the order runs from black and backdrop to the foreground.
void dibujar_en(float t) {
    uint64_t ahora = pantallas_reloj();
    float r = cortina.soltada ? (float)((double)(ahora - cortina.soltada_en) / 0.7e6) : 0;
    // A is the alpha of the whole curtain and scales every layer: 255 until the release, 127
    // halfway through the 0.7 s, 0 at the end.
    int32_t A = trunc_alfa((1 - pantallas_suave(r)) * 255);
    hd_triangulos_vaciar();
    cortina_dibujar(cortina.negro, 160, 120, 330, 250, 0, 0, 1, 1, A, 128);
    if (cortina.fondo) {
        float aspecto = (float)cortina.fondo_ancho / (float)cortina.fondo_alto;
        // Covers the 4:3 screen without distortion: a 16:9 picture becomes about 427 x 240, a
        // square one 320 x 320, and the excess falls outside.
        float w = aspecto > 4.0f / 3.0f ? 240 * aspecto : 320, h = aspecto > 4.0f / 3.0f ? 240 : 320 / aspecto;
        // A slow zoom from 1.08 to 1.02 over 14 s; it never goes below 1, so the edges of the
        // backdrop stay out of sight.
        float k = 1.08f - 0.06f * pantallas_recorte(t / 14);
        int32_t luz = (int32_t)(pantallas_suave(t / 1.2f) * 62);
        cortina_dibujar(cortina.fondo, 160, 120, w * k, h * k, 0, 0, 1, 1, A, luz < 1 ? 1 : luz);
    }
    cortina_dibujar(cortina.sombra, 160, 30, 330, 64, 0, 0, 1, 1, A, 128);
    // The same gradient with its vertical coordinates swapped, to be dark at the bottom edge
    // instead of the top.
    cortina_dibujar(cortina.sombra, 160, 210, 330, 64, 0, 1, 1, 0, A, 128);
    if (cortina.logo) {
        // The smaller factor keeps the logo inside 96 x 38: one of 400 x 100 takes 0.24 and is
        // drawn at 96 x 24.
        float k = fminf(96.0f / (float)cortina.logo_ancho, 38.0f / (float)cortina.logo_alto);
        cortina_dibujar(cortina.logo, 160, 36, (float)cortina.logo_ancho * k, (float)cortina.logo_alto * k, 0, 0, 1, 1,
                        trunc_alfa(pantallas_suave((t - 0.3f) / 0.9f) * (float)A * 0.92f), 128);
    }
    if (!cortina_dibujo_extra) {
        float an = pantallas_suave((t - 0.6f) / 0.6f);
        for (int j = 0; j < 2; j++) {
            // The photos come in from 26 units further out, the second 0.12 s after the first. The
            // 0.2 s start, that delay and the 0.9 s length match the two sweeps of
            // cortina_silbido, so timings must be changed in both places.
            float base = j ? 220 : 100, sj = pantallas_suave((t - 0.2f - 0.12f * (float)j) / 0.9f);
            float x = base + (j ? 26 : -26) * (1 - sj);
            cortina_dibujar(cortina.foto[j], x, 112, 54, 54, 0, 0, 1, 1, trunc_alfa(sj * (float)A), 128);
            float w = cortina.ancho_nombre[j];
            cortina_dibujar(cortina.texto, x, 152, w, 10, (base - w / 2) / 320, 147.0f / 240, (base + w / 2) / 320,
                            157.0f / 240, trunc_alfa(an * (float)A), 128);
        }
        float sv = pantallas_suave((t - 0.7f) / 0.8f);
        int32_t linea = trunc_alfa(sv * (float)A * 0.8f);
        // Centre and width grow together, so the line's inner end stays at 146 beside the "VS"
        // while its outer end moves to 130; the right one mirrors it from 174.
        cortina_dibujar(cortina.oro, 146 - 8 * sv, 112, 16 * sv, 0.6f, 0, 0, 1, 1, linea, 128);
        cortina_dibujar(cortina.oro, 174 + 8 * sv, 112, 16 * sv, 0.6f, 0, 0, 1, 1, linea, 128);
        cortina_dibujar(cortina.texto, 160, 112, 28, 16, 146.0f / 320, 104.0f / 240, 174.0f / 320, 120.0f / 240,
                        trunc_alfa(sv * (float)A), 128);
        int32_t L = trunc_alfa(pantallas_suave((t - 1) / 0.8f) * (float)A);
        cortina_dibujar(cortina.texto, 160, 210, 120, 10, 100.0f / 320, 205.0f / 240, 220.0f / 320, 215.0f / 240,
                        trunc_alfa(0.9f * (float)L), 128);
        for (int k = 0; k < 3; k++) {
            // Swings between 0.25 and 0.85, so no dot goes out completely; each lags the one
            // before by 0.8 radians, which makes the pulse travel to the right.
            float pulso = (sinf(2.6f * t - 0.8f * (float)k) * 0.5f + 0.5f) * 0.6f + 0.25f;
            cortina_dibujar(cortina.brillo, 154 + 6 * (float)k, 221, 2.6f, 2.6f, 0, 0, 1, 1,
                            trunc_alfa((float)L * pulso), 128);
        }
    }
    // Keeps the backdrop's texture asked for while it loads.
    if (t < 0.5f && cortina.fondo) cortina_dibujar(cortina.fondo, 1, 1, 0.5f, 0.5f, 0, 0, 1, 1, 1, 128);
    if (cortina_dibujo_extra) cortina_dibujo_extra(A);
}

}  // namespace

void pantallas_quad(IdImagenHd imagen, float cx, float cy, float ancho, float alto, float angulo, float tu0,
                    float tv0, float tu1, float tv1, int32_t alfa, int32_t brillo) {
    // Written as !(x > 0) so that a size that is not a number is turned away along with zero and
    // negative ones.
    if (!imagen || alfa <= 0 || !(ancho > 0) || !(alto > 0)) return;
    uint8_t a = (uint8_t)(alfa > 255 ? 255 : alfa), b = (uint8_t)(brillo < 0 ? 0 : brillo > 255 ? 255 : brillo);
    float c = cosf(angulo), s = sinf(angulo), hx = ancho / 2, hy = alto / 2;
    auto esquina = [&](float dx, float dy, float u, float v) {
        return VerticeHd{cx + dx * c - dy * s, cy + dx * s + dy * c, u, v, a, b, {}, {}};
    };
    VerticeHd tl = esquina(-hx, -hy, tu0, tv0), tr = esquina(hx, -hy, tu1, tv0);
    VerticeHd br = esquina(hx, hy, tu1, tv1), bl = esquina(-hx, hy, tu0, tv1);
    // Two triangles that share the diagonal from top left to bottom right.
    VerticeHd v[6] = {tl, tr, br, tl, br, bl};
    hd_triangulos_agregar(imagen, v, 6);
}

void cortina_dibujar(IdImagenHd imagen, float cx, float cy, float ancho, float alto, float tu0, float tv0, float tu1,
                     float tv1, int32_t alfa, int32_t brillo) {
    pantallas_quad(imagen, cx, cy, ancho, alto, 0, tu0, tv0, tu1, tv1, alfa, brillo);
}

// Synthesises the whoosh on the first call and returns the same static buffer from then on:
// interleaved left and right samples at 44100 per second. The noise starts from a fixed seed, so
// the sound is the same in every run. The caller must not free it.
const int16_t *cortina_silbido(void) {
    static int16_t muestras[2 * SILBIDO_CUADROS];
    static bool hecho = false;
    if (hecho) return muestras;
    static double izq[SILBIDO_CUADROS], der[SILBIDO_CUADROS];
    memset(izq, 0, sizeof izq);
    memset(der, 0, sizeof der);
    const int largo = 39690;
    uint32_t ruido = 0x01234567u;
    for (int k = 0; k < 2; k++) {
        // The sweeps start at frames 8820 and 14112 and last 39690 frames, 0.9 s. The second ends
        // at 53802, so SILBIDO_CUADROS may not be smaller than that.
        int inicio = (int)lround((0.2 + 0.12 * k) * 44100);
        double banda = 0, bajo = 0;
        for (int i = 0; i < largo; i++) {
            // e is 4x(1 - x): 0 at both ends and 1 in the middle. It drives both the loudness and
            // the filter frequency, which rises from 300 to 2100 Hz and falls back.
            double x = (double)i / largo, e = (1 - x) * 6 * x / 1.5;
            double f = 300 + 1800 * e, g = 2 * sin(M_PI * f / 44100);
            ruido ^= ruido << 13;
            ruido ^= ruido >> 17;
            ruido ^= ruido << 5;
            double n = (double)(int32_t)ruido / 2147483648.0;
            // A state-variable filter: banda must be updated before bajo, which uses its new
            // value. Both carry over from sample to sample, and 0.55 damps the resonance.
            banda += g * (n - bajo - 0.55 * banda);
            bajo += g * banda;
            double s = pow(e, 1.3) * banda * 0.42;
            // Share of the right channel: the first sweep moves from 0.15 to 0.45 and the second
            // from 0.85 to 0.55, so both drift towards the centre, each from the side of its
            // photo.
            double p = k == 0 ? 0.15 + 0.3 * x : 0.85 - 0.3 * x;
            izq[inicio + i] += (1 - p) * s;
            der[inicio + i] += p * s;
        }
    }
    for (int i = 0; i < SILBIDO_CUADROS; i++) {
        double c[2] = {izq[i] * 32767, der[i] * 32767};
        for (int q = 0; q < 2; q++) {
            double v = floor(c[q] + 0.5);
            // Clamped because the two sweeps overlap and their sum could leave the 16-bit range.
            muestras[2 * i + q] = (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        }
    }
    hecho = true;
    return muestras;
}

// The second folder is searched only if the first gave no candidate. The same seed over the same
// files in the same order gives the same path. On 0 ruta is not written.
int cortina_fondo_al_azar(uint32_t semilla, char *ruta, size_t tamano) {
    Sorteo s{};
    s.semilla = semilla;
    packs_recorrer_carpeta("images/entorno", sortear, &s);
    if (!s.contados) packs_recorrer_carpeta("images/escenas-b", sortear, &s);
    if (!s.contados || !ruta || !tamano) return 0;
    snprintf(ruta, tamano, "%s", s.elegida);
    return 1;
}

// Returns 1 with the curtain up and its first picture drawn, or 0 without OpenGL, when CORTINA is
// set to 0, or when the basic canvases cannot be made. Null names and photo paths are accepted.
int cortina_abrir(const char *nombre1, const char *nombre2, const char *foto1, const char *foto2,
                  uint32_t espectador) {
    if (!pantallas_con_opengl() || config_entero("CORTINA", 1) == 0) return 0;
    if (cortina.activa) {  // a second opening starts over
        hd_triangulos_vaciar();
        // Has to come before the state is reset below, which would lose the ids of the canvases
        // still in use.
        liberar_lienzos();
    }
    cortina = EstadoCortina{};
    cortina.semilla = (uint32_t)pantallas_reloj() ^ 0xA5C3E1F7u;
    cortina.espectador = espectador != 0;
    snprintf(cortina.nombre[0], sizeof cortina.nombre[0], "%s", nombre1 ? nombre1 : "");
    snprintf(cortina.nombre[1], sizeof cortina.nombre[1], "%s", nombre2 ? nombre2 : "");
    cortina.negro = lleno(4, 4, 0x000000FFu);
    cortina.oro = lleno(4, 4, 0xE9CB7AFFu);
    cortina.brillo = lleno(32, 32, 0xFFE9B000u);
    // Eight nested rounded squares, from 32 pixels wide with alpha 18 to 4 pixels wide with alpha
    // 228, build up a glow that is brightest in the centre.
    for (int i = 0; cortina.brillo && i < 8; i++) {
        uint32_t a = (uint32_t)(30 * i + 18);
        lienzo_rectangulo(cortina.brillo, (float)(2 * i), (float)(2 * i), (float)(32 - 4 * i), (float)(32 - 4 * i),
                          (float)(16 - 2 * i), 0xFFEFC800u | a, 0xFFD8A000u | a);
    }
    cortina.sombra = lienzo_crear(4, 64);
    if (cortina.sombra) lienzo_rectangulo(cortina.sombra, 0, 0, 4, 64, 0, 0x000000F0u, 0x00000000u);
    cortina.texto = lienzo_pantalla(4);
    cortina.foto[0] = lienzo_crear(160, 160);
    cortina.foto[1] = lienzo_crear(160, 160);
    if (!cortina.negro || !cortina.brillo) {
        REG(1, "no se pudo armar la cortina (no quedan lienzos)");
        liberar_lienzos();
        return 0;
    }
    foto_jugador(cortina.foto[0], foto1, cortina.nombre[0]);
    foto_jugador(cortina.foto[1], foto2, cortina.nombre[1]);
    IdImagenHd hechos[] = {cortina.negro, cortina.oro, cortina.brillo, cortina.sombra, cortina.foto[0], cortina.foto[1]};
    for (IdImagenHd id : hechos) lienzo_subir(id);
    lienzo_texto();
    elegir_fondo();
    IdImagenHd logo = packs_imagen("images/portada/logo.png");
    if (con_tamano(logo, &cortina.logo_ancho, &cortina.logo_alto)) cortina.logo = logo;
    REG(2, "fondo %s, logo %s", cortina.fondo ? "sí" : "no", cortina.logo ? "sí" : "no");
    // The time starts only after pictures and canvases are ready, so slow loading does not eat
    // into the entrance.
    cortina.inicio = cortina.ultimo_dibujo = pantallas_reloj();
    cortina.activa = true;
    // Asks for a presentation interval of 16 while the curtain is up; cortina_soltar sets it back
    // to 0.
    plataforma_intervalo_presentar(16);
    plataforma_sonido_aparte(cortina_silbido(), SILBIDO_CUADROS);
    dibujar_en(0);
    REG(2, "puesta");
    return 1;
}

int cortina_abierta(void) { return cortina.activa ? 1 : 0; }

// To be called regularly while the curtain is up: it redraws, and once the fade is over it empties
// the list, frees the canvases and clears activa. The 700000 here must agree with the 0.7e6 in
// dibujar_en, or the fade would be cut short or linger.
void cortina_cuadro(void) {
    if (!cortina.activa) return;
    uint64_t ahora = pantallas_reloj();
    if (cortina.soltada && ahora - cortina.soltada_en > 700000) {
        hd_triangulos_vaciar();
        liberar_lienzos();
        cortina.activa = false;
        REG(2, "terminada");
        return;
    }
    // Too soon for another drawing; the triangles of the last one stay in the list.
    if (ahora - cortina.ultimo_dibujo < 15000) return;
    cortina.ultimo_dibujo = ahora;
    dibujar_en((float)((double)(ahora - cortina.inicio) / 1e6));
}

// Only starts the fade; cortina_abierta goes on returning 1 until cortina_cuadro ends it. A second
// call is ignored, so the fade cannot start over.
void cortina_soltar(void) {
    if (!cortina.activa || cortina.soltada) return;
    cortina.soltada = true;
    cortina.soltada_en = pantallas_reloj();
    plataforma_intervalo_presentar(0);
}

float cortina_segundos(void) {
    return cortina.activa ? (float)((double)(pantallas_reloj() - cortina.inicio) / 1e6) : 0;
}

// These two give the plain 4 x 4 black and gold canvases, not the pack pictures kept in
// cortina.fondo and cortina.logo. The ids are valid only while the curtain is up and are 0 once it
// has been taken down.
IdImagenHd cortina_lienzo_fondo(void) { return cortina.negro; }
IdImagenHd cortina_lienzo_logo(void) { return cortina.oro; }
