// The epic title screen: "portada-epica.json" of the first pack describes an animated
// composition (background with a slow camera and a loop effect, parallax layers, fog,
// rays, a logo that enters, shakes, flashes, floats, glows and shines, particles,
// subtitle, credits, lightning, a fade-in of the whole) drawn through the HD draw list
// in place of the game's title sprites, which draw slot 8 recognises and drops.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "hd/dialogo.h"
#include "hd/medios.h"
#include "hd/portada.h"
#include "mods/imagenes.h"
#include "mods/json.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "mods/packs.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

// Replaces the game's title background with an animated composition whose clock follows the frame
// counter. portada_iniciar sets the path, portada_leer turns the JSON into cfg, and fijar_ranura
// must come after it because it picks the hook from cfg.activo. The hook recognises the title
// background, advances est.t and calls portada_dibujar_en once per frame, which queues the
// elements from back to front. Positions and alphas are computed from cfg and est.t, so particles
// and layers keep no state of their own. Meshes gather in est.vertices until portada_malla_vaciar
// sends them.
static const char ETIQUETA[] = "mods";

namespace {

constexpr uint32_t RANURA = 8;
constexpr float DOS_PI = 6.2831853f;

struct EstadoPortada {
    char ruta[1100];
    // The stamp of the file as last read, compared by portada_cuadro; 0 means there was nothing to
    // read.
    int64_t sello;
    // The animation clock in frames; delays, fades and periods count from it, directly or through
    // the logo's landing.
    int32_t t;
    uint32_t area_x, area_y;
    // Several background primitives can arrive in one frame: ultimo_visto lets the clock advance
    // once, ultimo_dibujo lets the composition be queued once.
    uint64_t ultimo_visto, ultimo_dibujo;
    bool visto;  // a title background was seen since the last read
    // Added in portada_imagen and portada_vertice, so one pair of values moves sprites and meshes
    // together.
    float sacudida_x, sacudida_y;
    // The fade of the whole, 0 to 255; it must be set before a draw calls escalar.
    int32_t F;
    VerticeHd vertices[PORTADA_VERTICES];
    // Vertices waiting in the open mesh, and the largest mesh sent during the last draw.
    int32_t cantidad, pico;
};

PortadaEpica cfg;
EstadoPortada est;

uint64_t ahora(void) { return mods_cuadro_contador; }

// The file's numbers are 64-bit; every field is kept to a range in which the products
// and sums below stay far from overflowing.
constexpr int64_t POS = 4096, GRANDE = 100000, PERIODO = 10000000;

// The clamp is done in 64 bits, before the narrowing cast, so a huge number in the file lands on
// the limit instead of wrapping: with POS as the limit, 5000 becomes 4096.
int32_t entero(const ValorJson *o, const char *clave, int64_t defecto, int64_t minimo, int64_t maximo) {
    int64_t v = json_entero(json_miembro(o, clave), defecto);
    return (int32_t)(v < minimo ? minimo : v > maximo ? maximo : v);
}
int32_t booleano(const ValorJson *o, const char *clave, int defecto) {
    return json_bool(json_miembro(o, clave), defecto) ? 1 : 0;
}

// Each failure answers a zeroed struct, so callers only need to test the id to know whether there
// is something to draw.
ImagenPortada imagen(const ValorJson *o, const char *clave) {
    ImagenPortada r{};
    const char *ruta = json_texto(json_miembro(o, clave), "");
    if (!ruta || !ruta[0]) return r;
    IdImagenHd id = packs_imagen(ruta);
    if (!id) return r;
    packs_recargar_imagen(ruta);  // an edited image shows after the re-read
    int32_t w = 0, h = 0;
    // Asked after the reload, so the size belongs to the edited picture; a size of zero would
    // later break the proportions.
    if (packs_imagen_tamano(id, &w, &h) != 0 || w <= 0 || h <= 0) return r;
    return {id, w, h};
}

// A section without "on" counts as off. Its fields then keep the zeros of the cleared cfg, and the
// null image id stops its drawing.
bool activa(const ValorJson *o) { return json_bool(json_miembro(o, "on"), 0) != 0; }

// With F at 128, an alpha of 200 becomes 100. Values up to GRANDE give a product of 25500000, well
// inside 32 bits.
int32_t escalar(int32_t v) { return v * est.F / 255; }  // F-scaled
float limitar(float v, float a, float b) { return v < a ? a : v > b ? b : v; }
// floor makes negative values wrap upwards, so -0.25 gives 0.75 and a texture sliding backwards
// stays continuous.
float fraccion(float v) { return v - std::floor(v); }

// An element's height ("alto" or the image height / 4) and the width that keeps its shape.
void tamano(const ImagenPortada &im, int32_t alto, float *w, float *h) {
    // An image of 800 by 400 with "alto" 0 is drawn 100 high and 200 wide.
    int32_t hh = alto > 0 ? alto : im.alto / 4;
    *h = (float)hh;
    *w = im.alto > 0 ? (float)((int64_t)im.ancho * hh) / (float)im.alto : 0;
}

void fijar_ranura(void) { mods_gancho_dibujo(RANURA, cfg.activo ? portada_gancho_dibujo : nullptr, nullptr); }

// ---- Drawing helpers ----

void portada_imagen(const ImagenPortada &im, float x, float y, float w, float h, int32_t alfa, uint32_t modo) {
    // A null image, an invisible one or one thinner than half a pixel queues nothing, so callers
    // may pass these freely.
    if (!im.id || alfa <= 0 || w < 0.5f || h < 0.5f) return;
    // Callers work in coordinates of the drawing area; its origin is added here, together with the
    // shake.
    hd_encolar_rect_flotante(im.id, (float)est.area_x + x + est.sacudida_x, (float)est.area_y + y + est.sacudida_y, w,
                             h, 0, 0, 0, 0, alfa > 255 ? 255 : alfa, modo);
}

void portada_vertice(float x, float y, float u, float v, int32_t alfa, bool repite) {
    // Vertices beyond the buffer are dropped; portada_malla_vaciar then trims an incomplete last
    // triangle.
    if (est.cantidad >= PORTADA_VERTICES) return;
    VerticeHd &w = est.vertices[est.cantidad++];
    w.x = est.sacudida_x + x, w.y = est.sacudida_y + y, w.u = u, w.v = v;
    // Clamped before the cast to 8 bits, where 300 would otherwise wrap to 44.
    w.alfa = (uint8_t)(alfa < 0 ? 0 : alfa > 255 ? 255 : alfa);
    w.brillo = 128;
    w.reservado[0] = w.reservado[1] = 0;
    w.lim[0] = w.lim[1] = 0;
    // Set for textures whose coordinates run past 1, such as the sliding background and the fog.
    w.lim[2] = w.lim[3] = repite ? 1.0f : 0.0f;
}

void portada_cuadrilatero(float xa, float ya, float xb, float yb, float ua, float va, float ub, float vb, int32_t a_ii,
                          int32_t a_id, int32_t a_bi, int32_t a_bd, bool repite) {
    // Two triangles share the diagonal from top right to bottom left. The alphas come in the order
    // top left, top right, bottom left, bottom right, and shared corners get equal values so that
    // no seam shows.
    portada_vertice(xa, ya, ua, va, a_ii, repite);
    portada_vertice(xb, ya, ub, va, a_id, repite);
    portada_vertice(xa, yb, ua, vb, a_bi, repite);
    portada_vertice(xb, ya, ub, va, a_id, repite);
    portada_vertice(xb, yb, ub, vb, a_bd, repite);
    portada_vertice(xa, yb, ua, vb, a_bi, repite);
}

void portada_malla_vaciar(const ImagenPortada &im) {
    // The peak is taken before the count is cleared, otherwise portada_vertices_pico would miss
    // this mesh.
    if (est.cantidad > est.pico) est.pico = est.cantidad;
    if (est.cantidad >= 3 && im.id) hd_encolar_malla(im.id, est.vertices, est.cantidad - est.cantidad % 3);
    // Cleared even when nothing was sent; leftover vertices would join the next mesh and be drawn
    // with another image.
    est.cantidad = 0;
}

// The background mesh; answers the parallax offset.
float portada_fondo(void) {
    const auto &f = cfg.fondo;
    if (!f.imagen.id) return 0;
    float T = (float)est.t, A = DOS_PI * T;
    // us and vs are the spans of the picture that the mesh shows, as fractions of its size. With
    // "repite" at 2 the horizontal span halves to about 0.4545.
    float us = 0.90909094f / (float)(f.repite > 1 ? f.repite : 1), vs = 1, uc = 0.5f, vc = 0.5f, paralaje = 0;
    if (f.camara) {
        // The floor of 60 frames keeps a period of 0 in the file from dividing by zero.
        float P = (float)(f.camara_periodo > 60 ? f.camara_periodo : 60);
        // The zoom swings between 1 and 1 + camara_zoom / 1000. With the default 80 and 1200
        // frames it starts at 1, reaches 1.08 at frame 600 and is back at 1 at frame 1200.
        float z = 1 + (0.5f - std::cos(A / P) * 0.5f) * (float)f.camara_zoom / 1000;
        us /= z, vs = 1 / z;
        // The pans use 1.7 and 2.3 times the zoom's period, so the three movements drift apart
        // instead of repeating together.
        float d = std::sin(A / (1.7f * P)) * (float)f.camara_paneo / 1000;
        uc = 0.5f + d;
        // Opposite in sign to the pan, because moving the view right shifts the scenery left. A
        // pan of 0.03 gives the layers about -10.6 pixels.
        paralaje = -d * 352;
        vc = 0.5f + std::sin(A / (2.3f * P)) * (float)f.camara_paneo / 2000;
    }
    if (f.bucle == BUCLE_RESPIRA) {
        // At speed 30 a breath lasts 6000 / 31, about 194 frames, and strength 40 adds up to 4
        // percent of zoom on top of the camera's.
        float z2 = 1 + (0.5f - std::cos((float)(f.bucle_vel + 1) * A / 6000) * 0.5f) * (float)f.bucle_fuerza / 1000;
        us /= z2, vs /= z2;
    }
    // Inside the picture's edges; a span wider than the picture keeps it centred.
    auto dentro = [](float c, float s) { return s >= 1 ? 0.5f - s / 2 : limitar(c, s / 2, 1 - s / 2) - s / 2; };
    // Only the sliding loop may leave the picture, since its mesh repeats the texture; the others
    // are held inside the edges. Speed 30 crosses one whole picture in 2000 frames.
    float uo = f.bucle == BUCLE_DESLIZA ? fraccion(uc - us / 2 + (float)f.bucle_vel * T / 60000) : dentro(uc, us);
    float vo = dentro(vc, vs);
    bool ondula = f.bucle == BUCLE_ONDULA, repite = f.bucle == BUCLE_DESLIZA;
    // The waves bend the texture at the vertices, so they need a finer grid: 20 by 15 cells are
    // 1800 vertices, against 72 for the flat one.
    int32_t NR = ondula ? 15 : 3, NC = ondula ? 20 : 4;
    // w is the wave's reach as a fraction of the picture, 0.004 for strength 40; ph counts whole
    // waves, so speed 30 takes about 97 frames for each.
    float w = (float)f.bucle_fuerza / 10000, ph = (float)(f.bucle_vel + 1) / 3000 * T;
    // A corner depends only on its grid indices and the clock, so neighbouring cells compute
    // identical shared corners and the mesh does not crack.
    auto esquina = [&](int32_t i, int32_t j) {
        // The mesh runs from -6 to 326 and from -6 to 246, a margin that covers the edges of a 320
        // by 240 area during the default shake of 6 pixels.
        float x = (float)i / (float)NC * 332 - 6, y = (float)j / (float)NR * 252 - 6;
        float u = (float)i / (float)NC * us + uo, v = (float)j / (float)NR * vs + vo;
        if (ondula) {
            u += std::sin((3 * (float)j / (float)NR + ph) * DOS_PI) * w;
            v += std::sin((2 * (float)i / (float)NC + 0.8f * ph) * DOS_PI) * 0.6f * w;
        }
        portada_vertice(x, y, u, v, est.F, repite);
    };
    for (int32_t j = 0; j < NR; j++)
        for (int32_t i = 0; i < NC; i++) {
            esquina(i, j), esquina(i + 1, j), esquina(i, j + 1);
            esquina(i + 1, j), esquina(i + 1, j + 1), esquina(i, j + 1);
        }
    portada_malla_vaciar(f.imagen);
    return paralaje;
}

void portada_capas(int32_t delante, float paralaje) {
    for (int32_t i = 0; i < cfg.cantidad_capas; i++) {
        const CapaPortada &c = cfg.capas[i];
        // Until its delay has passed the layer is skipped, and its entrance counts from that
        // moment.
        int32_t s = est.t - c.retardo;
        if (c.delante != delante || s < 0) continue;
        float w, h;
        tamano(c.imagen, c.alto, &w, &h);
        // An entrance of 0 frames shows the layer complete at once and avoids the division by
        // zero.
        float e = c.entrada > 0 ? limitar((float)s / (float)c.entrada, 0, 1) : 1;
        // The layer rises into place, slowing down: it starts 24 pixels low and at half the
        // entrance is only 6 pixels low.
        float y = (float)c.y + 24 * (1 - e) * (1 - e);
        // The index is added to the phase, so layers with equal periods do not bob in step.
        if (c.flota && c.periodo > 0)
            y += std::sin((float)est.t * DOS_PI / (float)c.periodo + (float)i) * (float)c.flota;
        // The depth is a percentage of the background's offset: with 30, an offset of 10 pixels
        // moves the layer 3.
        float x = (float)c.x + (float)c.profundidad * paralaje / 100;
        portada_imagen(c.imagen, x, y, w, h, escalar((int32_t)(e * 255)), 0);
    }
}

void portada_niebla(int32_t delante) {
    const auto &n = cfg.niebla;
    if (!n.imagen.id || n.alfa < 1) return;
    int32_t capas = n.capas < 1 ? 1 : n.capas > 3 ? 3 : n.capas;
    for (int32_t k = 0; k < capas; k++) {
        // With two or three layers the last one goes in front of the logo; a single layer stays
        // behind it.
        int32_t adelante = k == capas - 1 && capas >= 2;
        if (adelante != delante) continue;
        // Each further layer moves faster, by factors of 1, 1.6 and 2.2. At speed 30 the first
        // needs about 1333 frames to slide one texture width.
        float s = (0.6f * (float)k + 1) * (float)n.vel / 40000 * (float)est.t;
        // Odd layers slide the opposite way, and the constant offsets keep layers of the same
        // image from coinciding.
        float uo = fraccion(s * (k % 2 ? -1.0f : 1.0f) + 0.37f * (float)k), vo = fraccion(0.15f * s + 0.13f * (float)k);
        int32_t a = escalar((k == 0 ? 255 : 200) * n.alfa / 255);
        float arriba = (float)(n.y + 10 * k), alto = (float)n.alto;
        // Four bands follow half a sine, so the fog dissolves at its top and bottom. An alpha of
        // 90 gives 0, 63, 90, 63 and 0 at the five edges.
        for (int32_t q = 0; q < 4; q++) {
            int32_t a0 = (int32_t)(std::sin((float)q / 4 * 3.14159f) * (float)a);
            int32_t a1 = (int32_t)(std::sin((float)(q + 1) / 4 * 3.14159f) * (float)a);
            portada_cuadrilatero(-8, arriba + (float)q / 4 * alto, 328, arriba + (float)(q + 1) / 4 * alto, uo,
                                 (float)q / 4 * 0.5f + vo, 1.4f + 0.3f * (float)k + uo, (float)(q + 1) / 4 * 0.5f + vo,
                                 a0, a0, a1, a1, true);
        }
        portada_malla_vaciar(n.imagen);
    }
}

// One 16-bit pseudo-random number of a particle, 0..1.
float azar(uint32_t G, uint32_t J, uint32_t c) {
    // The result depends only on group, particle and channel, so a particle draws the same numbers
    // in each frame and its path can be recomputed for any clock value.
    uint32_t y = (G + c) ^ J;
    uint32_t x = (y ^ (y >> 15)) * 0x9E3779B1u;
    return (float)((x ^ (x >> 13)) & 0xFFFFu) / 65535.0f;
}

void portada_particulas(int32_t delante) {
    float T = (float)est.t;
    for (int32_t g = 0; g < cfg.cantidad_grupos; g++) {
        const GrupoParticulas &p = cfg.grupos[g];
        if (p.delante != delante) continue;
        float vel = (float)p.vel / 100;
        uint32_t G = (uint32_t)g * 0xA9728941u;
        for (int32_t j = 0; j < p.cantidad; j++) {
            uint32_t J = (uint32_t)j * 0x9E3779B1u;
            // Four different channel constants give four separate numbers per particle; changing
            // one rearranges every group that uses it.
            float r0 = azar(G, J, 0x9D9AF453u), r1 = azar(G, J, 0x0BD794EEu), r2 = azar(G, J, 0x91C35F65u),
                  r3 = azar(G, J, 0x17AF29DCu);
            // Sizes spread from 0.55 to 1.45 times the configured one, so 6 gives 3.3 to 8.7
            // pixels.
            float fi = DOS_PI * r3, tam = (0.9f * r0 + 0.55f) * (float)p.tam, x = 0, y = 0, vida = 1;
            switch (p.tipo) {
            case CHISPAS:
            case BRASAS: {
                bool chispa = p.tipo == CHISPAS;
                // The fraction is the progress of the climb from 250 to -50, and r1 staggers the
                // starts. At speed 100 a spark climbs 1.6 pixels per frame and takes about 188
                // frames, an ember 500.
                float f = fraccion((vel * T * (chispa ? 1.6f : 0.6f) + 300 * r1) / 300);
                y = 250 - 300 * f;
                x = std::sin((r3 + 0.5f) * 0.02f * T + fi) * 10 + 340 * r2 - 10;
                vida = 1 - f;
                // The flicker multiplies the life by 0.2 to 1, so a spark does not go fully dark
                // before the end of its climb.
                if (chispa) tam *= 0.6f, vida *= std::sin(30 * r3 + 0.4f * T) * 0.4f + 0.6f;
                break;
            }
            case POLVO:
                // Wrapping over 340 pixels and starting at -10 places the jump from right to left
                // outside the 320 visible columns, except for the edge of large specks.
                x = fraccion((0.15f * vel * T + 340 * r2) / 340) * 340 - 10;
                y = std::sin(fi + 0.01f * T) * 8 + 240 * r1;
                vida = (std::sin((r0 + 0.5f) * 0.05f * T + fi) * 0.5f + 0.5f) * 0.55f + 0.45f;
                break;
            case ESTRELLAS: {
                x = 320 * r2, y = 150 * r1;
                float b = std::sin(0.03f * T * vel * (r0 + 0.4f) + fi) * 0.5f + 0.5f;
                // The cube keeps a star dim for much of its cycle with brief peaks: half
                // brightness becomes 0.125.
                vida = b * b * b;
                tam *= 0.8f;
                break;
            }
            default: {  // snow and ash fall
                bool nieve = p.tipo == NIEVE;
                float f = fraccion((vel * T * (nieve ? 0.35f : 0.22f) + 260 * r1) / 260);
                y = 260 * f - 10;
                // The sway, and for ash a slow drift, can carry x past either side, so the sum is
                // shifted by 10, wrapped over 340 and shifted back to -10..330.
                x = fraccion((std::sin((r3 + 0.6f) * 0.012f * T + fi) * (nieve ? 12.0f : 22.0f) + 340 * r2 - 10 +
                              (nieve ? 0 : 0.05f * vel * T) + 10) /
                             340) *
                        340 -
                    10;
                // Fades in over the first tenth of the fall, from y -10 to 16, so the flakes do
                // not pop into view.
                vida = f < 0.1f ? 10 * f : 1;
                break;
            }
            }
            vida = limitar(vida, 0, 1);
            portada_imagen(p.imagen, x - tam / 2, y - tam / 2, tam, tam, escalar((int32_t)((float)p.alfa * vida)),
                           p.suma ? 1 : 0);
        }
    }
}

void portada_rayos(float cx, float cy) {
    const auto &r = cfg.rayos;
    if (!r.imagen.id || r.alfa <= 0) return;
    // The speed is in turns per 60000 frames: 20 gives one turn every 3000 frames, and a negative
    // value turns the other way.
    float angulo = (float)r.vel * (float)est.t / 60000 * DOS_PI, c = std::cos(angulo), s = std::sin(angulo);
    float m = (float)r.tam / 2;
    int32_t a = escalar(r.alfa);
    // Rotates an offset from the centre; sine and cosine are computed once for the six vertices.
    auto vertice = [&](float dx, float dy, float u, float v) {
        portada_vertice(cx + dx * c - dy * s, cy + dx * s + dy * c, u, v, a, false);
    };
    vertice(-m, -m, 0, 0), vertice(m, -m, 1, 0), vertice(-m, m, 0, 1);
    vertice(m, -m, 1, 0), vertice(m, m, 1, 1), vertice(-m, m, 0, 1);
    portada_malla_vaciar(r.imagen);
}

void portada_reflejo(const EstadoLogo &logo) {
    const auto &r = cfg.logo.reflejo;
    // Before landing logo.tiempo is negative, so the shine waits for it; the two limits protect
    // the fmod and the division below.
    if (!r.imagen.id || !logo.posado || r.cada < 1 || r.dura < 1) return;
    float fase = std::fmod(logo.tiempo, (float)r.cada);
    if (fase > (float)r.dura) return;
    float a = (float)(r.ancho > 2 ? r.ancho : 2), k = (float)r.inclina, p = fase / (float)r.dura;
    // The band enters and leaves outside the logo. At p 0 its lower centre is a + k before the
    // left edge, and at p 1 it is a + k past the right edge.
    float sx = (2 * a + logo.ancho + 2 * k) * p + (logo.x - a - k);
    // The strength falls linearly to zero at distance a from the centre: with 170 and a width of
    // 30 it is 85 at 15 pixels.
    auto alfa = [&](float x, float centro) {
        return escalar((int32_t)((float)r.fuerza * limitar(1 - std::fabs(x - centro) / a, 0, 1)));
    };
    // Alpha exists only at vertices, so the logo is cut into 40 strips for the band to show. The
    // top edge uses a centre k further right, which slants the band.
    for (int32_t i = 0; i < 40; i++) {
        float xa = logo.x + logo.ancho * (float)i / 40, xb = logo.x + logo.ancho * (float)(i + 1) / 40;
        portada_cuadrilatero(xa, logo.y, xb, logo.y + logo.alto, (float)i / 40, 0, (float)(i + 1) / 40, 1,
                             alfa(xa, k + sx), alfa(xb, k + sx), alfa(xa, sx), alfa(xb, sx), false);
    }
    portada_malla_vaciar(r.imagen);
}

// ---- Reading ----

void leer_logo(const ValorJson *o) {
    auto &l = cfg.logo;
    l.imagen = imagen(o, "imagen");
    l.y = entero(o, "y", 8, -POS, POS);
    l.alto = entero(o, "alto", 0, 0, POS);
    const ValorJson *e = json_miembro(o, "entrada");
    const char *tipo = json_texto(json_miembro(e, "tipo"), "cae");
    // A missing type falls in, while an unknown name becomes a plain fade.
    l.entrada.tipo = !strcmp(tipo, "cae") ? ENTRADA_CAE : !strcmp(tipo, "zoom") ? ENTRADA_ZOOM : ENTRADA_FUNDIDO;
    l.entrada.frames = entero(e, "frames", 40, 0, PERIODO);
    l.entrada.retardo = entero(e, "retardo", 20, 0, PERIODO);
    l.entrada.sacudida = entero(e, "sacudida", 6, -POS, POS);
    l.entrada.destello = entero(e, "destello", 170, 0, GRANDE);
    const ValorJson *f = json_miembro(o, "flota");
    // Floating is on unless the file turns it off, unlike the aura and the shine; off is stored as
    // an amplitude of 0.
    l.flota.amp = json_bool(json_miembro(f, "on"), 1) ? entero(f, "amp", 3, -POS, POS) : 0;
    l.flota.periodo = entero(f, "periodo", 200, 0, PERIODO);
    const ValorJson *a = json_miembro(o, "aura");
    if (activa(a)) {
        l.aura.imagen = imagen(a, "imagen");
        l.aura.min = entero(a, "min", 30, -GRANDE, GRANDE);
        l.aura.max = entero(a, "max", 140, -GRANDE, GRANDE);
        l.aura.periodo = entero(a, "periodo", 150, 0, PERIODO);
        l.aura.margen = entero(a, "margen", 120, -GRANDE, GRANDE);
    }
    const ValorJson *r = json_miembro(o, "reflejo");
    if (activa(r)) {
        l.reflejo.imagen = imagen(r, "imagen");
        l.reflejo.cada = entero(r, "cada", 300, 0, PERIODO);
        l.reflejo.dura = entero(r, "dura", 50, 0, PERIODO);
        l.reflejo.ancho = entero(r, "ancho", 30, 0, POS);
        l.reflejo.fuerza = entero(r, "fuerza", 170, 0, GRANDE);
        l.reflejo.inclina = entero(r, "inclina", 24, -POS, POS);
    }
}

void leer_todo(const ValorJson *raiz) {
    // Any value below 1 means no fade: portada_dibujar_en then uses full strength from the first
    // frame.
    cfg.fundido = entero(raiz, "fundido", 30, -PERIODO, PERIODO);
    cfg.push_start = booleano(raiz, "pushStart", 0);
    const ValorJson *f = json_miembro(raiz, "fondo");
    auto &fo = cfg.fondo;
    fo.imagen = imagen(f, "imagen");
    fo.repite = entero(f, "repite", 1, -POS, POS);
    const char *bucle = json_texto(json_miembro(f, "bucle"), "nada");
    fo.bucle = !strcmp(bucle, "desliza")   ? BUCLE_DESLIZA
               : !strcmp(bucle, "ondula")  ? BUCLE_ONDULA
               : !strcmp(bucle, "respira") ? BUCLE_RESPIRA
                                           : BUCLE_NADA;
    fo.bucle_vel = entero(f, "bucleVel", 30, -GRANDE, GRANDE);
    fo.bucle_fuerza = entero(f, "bucleFuerza", 40, -GRANDE, GRANDE);
    fo.camara = booleano(f, "camara", 1);
    fo.camara_zoom = entero(f, "camaraZoom", 80, -GRANDE, GRANDE);
    fo.camara_paneo = entero(f, "camaraPaneo", 30, -GRANDE, GRANDE);
    fo.camara_periodo = entero(f, "camaraPeriodo", 1200, 0, PERIODO);

    const ValorJson *capas = json_miembro(raiz, "capas");
    // Relies on portada_leer having cleared the counters; entries beyond the array's capacity are
    // ignored.
    for (uint32_t i = 0; i < json_largo(capas) && cfg.cantidad_capas < PORTADA_CAPAS; i++) {
        const ValorJson *o = json_elemento(capas, i);
        CapaPortada c{};
        c.imagen = imagen(o, "imagen");
        c.x = entero(o, "x", 0, -POS, POS);
        c.y = entero(o, "y", 40, -POS, POS);
        c.alto = entero(o, "alto", 0, 0, POS);
        c.profundidad = entero(o, "profundidad", 30, -GRANDE, GRANDE);
        c.flota = entero(o, "flota", 3, -POS, POS);
        c.periodo = entero(o, "periodo", 240, 0, PERIODO);
        c.delante = booleano(o, "delante", 0);
        c.entrada = entero(o, "entrada", 30, 0, PERIODO);
        c.retardo = entero(o, "retardo", 0, 0, PERIODO);
        // An entry without a usable image takes no slot, so the drawing loops need not skip holes.
        if (c.imagen.id) cfg.capas[cfg.cantidad_capas++] = c;
    }

    const ValorJson *n = json_miembro(raiz, "niebla");
    if (activa(n)) {
        cfg.niebla.imagen = imagen(n, "imagen");
        cfg.niebla.capas = entero(n, "capas", 2, -POS, POS);
        cfg.niebla.vel = entero(n, "vel", 30, -GRANDE, GRANDE);
        cfg.niebla.alfa = entero(n, "alfa", 90, 0, GRANDE);
        cfg.niebla.y = entero(n, "y", 110, -POS, POS);
        cfg.niebla.alto = entero(n, "alto", 130, -POS, POS);
    }
    const ValorJson *r = json_miembro(raiz, "rayos");
    if (activa(r)) {
        cfg.rayos.imagen = imagen(r, "imagen");
        cfg.rayos.vel = entero(r, "vel", 20, -GRANDE, GRANDE);
        cfg.rayos.alfa = entero(r, "alfa", 70, 0, GRANDE);
        cfg.rayos.tam = entero(r, "tam", 300, -POS, POS);
    }
    leer_logo(json_miembro(raiz, "logo"));

    // The position in this list is stored as the type, so the order must match the constants that
    // portada_particulas switches on.
    static const char *const TIPOS[] = {"brasas", "chispas", "polvo", "estrellas", "nieve", "ceniza"};
    const ValorJson *grupos = json_miembro(raiz, "particulas");
    for (uint32_t i = 0; i < json_largo(grupos) && cfg.cantidad_grupos < PORTADA_GRUPOS; i++) {
        const ValorJson *o = json_elemento(grupos, i);
        GrupoParticulas g{};
        const char *tipo = json_texto(json_miembro(o, "tipo"), "brasas");
        // A name that is not in the list leaves the type at 0, the same as "brasas".
        for (int32_t k = 0; k < 6; k++)
            if (tipo && !strcmp(tipo, TIPOS[k])) g.tipo = k;
        g.imagen = imagen(o, "imagen");
        g.cantidad = entero(o, "cantidad", 30, 0, PORTADA_PARTICULAS);
        g.vel = entero(o, "vel", 100, -GRANDE, GRANDE);
        g.tam = entero(o, "tam", 6, -POS, POS);
        g.alfa = entero(o, "alfa", 200, 0, GRANDE);
        g.suma = booleano(o, "suma", 1);
        g.delante = booleano(o, "delante", 1);
        if (g.imagen.id) cfg.grupos[cfg.cantidad_grupos++] = g;
    }
    // The landing flash and the lightning are both drawn with this image; without it neither
    // appears.
    cfg.blanco = imagen(raiz, "blanco");
    const ValorJson *rel = json_miembro(raiz, "relampagos");
    if (activa(rel)) {
        cfg.relampagos.cada = entero(rel, "cada", 480, 0, PERIODO);
        cfg.relampagos.fuerza = entero(rel, "fuerza", 170, 0, GRANDE);
    }
    const ValorJson *s = json_miembro(raiz, "subtitulo");
    cfg.subtitulo.imagen = imagen(s, "imagen");
    cfg.subtitulo.y = entero(s, "y", 150, -POS, POS);
    cfg.subtitulo.alto = entero(s, "alto", 0, 0, POS);
    cfg.subtitulo.retardo = entero(s, "retardo", 20, -PERIODO, PERIODO);
    cfg.subtitulo.brillo = booleano(s, "brillo", 1);
    const ValorJson *c = json_miembro(raiz, "creditos");
    cfg.creditos.imagen = imagen(c, "imagen");
    cfg.creditos.y = entero(c, "y", 214, -POS, POS);
    cfg.creditos.alto = entero(c, "alto", 0, 0, POS);
}

const char *si_no(bool v) { return v ? "sí" : "no"; }

}  // namespace

void portada_leer(void) {
    // Cleared before anything can fail, so a missing or broken file leaves the title inactive
    // instead of keeping old settings.
    cfg = PortadaEpica{};
    // Taken before the file is read, so an edit made during the read is noticed at a later check.
    // After a parse error the stamp stays, and the file is tried again only once it changes.
    est.sello = est.ruta[0] ? dialogo_sello(est.ruta) : 0;
    if (!est.sello) return;
    char error[256] = "";
    DocumentoJson *doc = json_leer_archivo(est.ruta, error, sizeof error);
    if (!doc) {
        mods_aviso("portada épica: %s", error);
        return;
    }
    leer_todo(json_raiz(doc));
    // cfg holds numbers and image ids, no pointers into the document, so it can be released here.
    json_liberar(doc);
    // Either a background or a logo is enough to take over the title; with neither, the game's own
    // sprites stay.
    cfg.activo = cfg.fondo.imagen.id || cfg.logo.imagen.id;
    // Makes the next title background restart the clock at 0.
    est.visto = false;
    REG(2, "portada épica: %s (fondo %s, logo %s, %d capas, %d grupos de partículas, niebla %s, rayos %s)",
        si_no(cfg.activo), si_no(cfg.fondo.imagen.id), si_no(cfg.logo.imagen.id), cfg.cantidad_capas,
        cfg.cantidad_grupos, si_no(cfg.niebla.imagen.id), si_no(cfg.rayos.imagen.id));
}

void portada_iniciar(void) {
    est.ruta[0] = 0;
    est.sello = 0;
    est.t = 0;
    est.visto = false;
    cfg = PortadaEpica{};
    const char *carpeta = packs_carpeta();
    if (!config_bool("PORTADA_EPICA", 1) || !carpeta || !carpeta[0]) {
        mods_gancho_dibujo(RANURA, nullptr, nullptr);
        return;
    }
    // snprintf answers the length it needed, so a path that did not fit is discarded rather than
    // used cut short.
    if (snprintf(est.ruta, sizeof est.ruta, "%s/portada-epica.json", carpeta) >= (int)sizeof est.ruta)
        est.ruta[0] = 0;
    portada_leer();
    fijar_ranura();
}

void portada_cuadro(void) {
    // The file's stamp is asked for once every 30 frames, not in each one.
    if (!est.ruta[0] || ahora() % 30) return;
    if (dialogo_sello(est.ruta) == est.sello) return;
    portada_leer();
    // An edit can switch the title on or off, so the hook has to be set again after each read.
    fijar_ranura();
    if (cfg.activo) est.t = 0;
}

int portada_activa(void) { return cfg.activo ? 1 : 0; }
const PortadaEpica &portada_ajustes(void) { return cfg; }
int32_t portada_tiempo(void) { return est.t; }
void portada_fijar_tiempo(int32_t t) { est.t = t; }
int32_t portada_vertices_pico(void) { return est.pico; }

void portada_logo_estado(EstadoLogo *logo) {
    *logo = EstadoLogo{};
    const auto &l = cfg.logo;
    // The zeroed state, with alpha 0 and not landed, is what the drawing code takes as a logo that
    // is not there yet.
    if (!l.imagen.id) return;
    float w, h;
    tamano(l.imagen, l.alto, &w, &h);
    // A logo wider than the screen is reduced with its shape kept, 400 by 100 to 320 by 80. The
    // height must be computed first, while w still holds the old width.
    if (w > 320) h = 320 / w * h, w = 320;
    int32_t r = est.t - l.entrada.retardo;
    if (r < 0) return;
    int32_t frames = l.entrada.frames > 1 ? l.entrada.frames : 1;
    float p = limitar((float)r / (float)frames, 0, 1), Y = (float)l.y;
    logo->x = (320 - w) / 2;
    logo->ancho = w, logo->alto = h;
    // Negative during the entrance and 0 on landing: with a delay of 20 and 40 frames, it reaches
    // 0 at frame 60. Shake, flash, shine and subtitle count from it.
    logo->tiempo = (float)(r - frames);
    logo->posado = p >= 1;
    switch (l.entrada.tipo) {
    case ENTRADA_CAE: {
        // A cubic slowdown from just above the screen, at -h - 10, to Y; at half the time it has
        // covered 87.5 percent of the way.
        float q = 1 - p, e = 1 - q * q * q;
        logo->y = (Y + h + 10) * e - h - 10;
        // A small hop of up to 4 pixels in the last 15 percent, back to zero at the moment of
        // landing.
        if (p >= 0.85f && p < 1) logo->y -= std::sin((p - 0.85f) / 0.15f * 3.14159f) * 4;
        // Opaque after a third of the fall.
        logo->alfa = (int32_t)((3 * p < 1 ? 3 * p : 1) * 255);
        break;
    }
    case ENTRADA_ZOOM: {
        // Shrinks from 1.8 times the size to 1, with x and y corrected so that the centre stays
        // fixed.
        float s = 1 + 0.8f * (1 - p) * (1 - p);
        logo->y = Y - (s * h - h) / 2;
        logo->x = (320 - s * w) / 2;
        logo->ancho = w * s, logo->alto = h * s;
        logo->alfa = (int32_t)(p * 255);
        break;
    }
    default:
        logo->y = Y;
        logo->alfa = (int32_t)(p * 255);
        break;
    }
    // Counted from the landing, where the sine is 0, so floating begins without a jump.
    if (logo->posado && l.flota.amp != 0 && l.flota.periodo > 0)
        logo->y += std::sin(logo->tiempo * DOS_PI / (float)l.flota.periodo) * (float)l.flota.amp;
}

float portada_relampago(int32_t t, int32_t cada) {
    if (cada <= 0 || t < 0) return 0;
    // Each stretch of "cada" frames has one flash, and hashing its number gives the delay, so the
    // same clock value always yields the same brightness.
    uint32_t n = (uint32_t)(t / cada);
    uint32_t h = (n * 0x9E3779B1u) ^ 0x20BCC2C4u;
    h = (h ^ (h >> 15)) * 0x9E3779B1u;
    float r = (float)((h ^ (h >> 13)) & 0xFFFFu) / 65535.0f;
    // The flash starts somewhere in the first half of the stretch: with 480, at most 240 frames
    // in.
    int32_t k = t % cada - (int32_t)(r * (float)cada * 0.5f);
    if (k < 0) return 0;
    // Three full frames, a dip, a second weaker flash and a decay from 0.75 to 0.05 over frames 9
    // to 23.
    if (k < 3) return 1.0f;
    if (k < 6) return 0.2f;
    if (k < 9) return 0.75f;
    if (k < 24) return (1 - (float)(k - 9) / 15) * 0.75f;
    return 0;
}

void portada_dibujar_en(uint32_t area_x, uint32_t area_y) {
    est.area_x = area_x, est.area_y = area_y;
    // With a fade of 30 frames, frame 15 gives 127.
    est.F = cfg.fundido < 1 ? 255 : (int32_t)(limitar((float)est.t / (float)cfg.fundido, 0, 1) * 255);
    est.cantidad = 0;
    est.pico = 0;
    EstadoLogo logo;
    portada_logo_estado(&logo);
    const auto &l = cfg.logo;
    est.sacudida_x = est.sacudida_y = 0;
    // The shake lasts 16 frames from the landing and loses a sixteenth of its strength in each;
    // vertically it is 60 percent as strong.
    if (logo.posado && l.entrada.sacudida > 0 && logo.tiempo < 16) {
        float a = (1 - logo.tiempo * 0.0625f) * (float)l.entrada.sacudida;
        est.sacudida_x = std::sin(logo.tiempo * 2.1f) * a;
        est.sacudida_y = std::cos(logo.tiempo * 2.7f) * a * 0.6f;
    }
    // Goes first because what is queued later covers it, and because the layers need the offset it
    // answers.
    float paralaje = portada_fondo();
    // The rays follow the logo's centre; while the logo is invisible they turn 60 pixels below its
    // configured top.
    portada_rayos(160, logo.alfa ? logo.y + logo.alto / 2 : (float)l.y + 60);
    portada_niebla(0);
    portada_capas(0, paralaje);
    portada_particulas(0);
    if (l.aura.imagen.id && logo.alfa) {
        // The margin is in thousandths of the logo's size: 120 adds 12 percent on each side,
        // making the aura 1.24 times as wide.
        float m = (float)l.aura.margen / 1000;
        int32_t periodo = l.aura.periodo > 10 ? l.aura.periodo : 10;
        // Pulses between min and max, and is then multiplied by the logo's alpha so that the aura
        // enters with it.
        int32_t pulso = (int32_t)((std::sin((float)est.t * DOS_PI / (float)periodo) * 0.5f + 0.5f) *
                                  (float)(l.aura.max - l.aura.min)) +
                        l.aura.min;
        portada_imagen(l.aura.imagen, logo.x - m * logo.ancho, logo.y - m * logo.alto, (1 + 2 * m) * logo.ancho,
                       (1 + 2 * m) * logo.alto, escalar(pulso * logo.alfa / 255), 1);
    }
    if (l.imagen.id && logo.alfa) portada_imagen(l.imagen, logo.x, logo.y, logo.ancho, logo.alto, escalar(logo.alfa), 0);
    portada_reflejo(logo);
    const auto &s = cfg.subtitulo;
    float sub = logo.tiempo - (float)s.retardo;
    // The landing is tested apart from the delay, because a negative delay would make sub positive
    // while the logo is still moving.
    if (s.imagen.id && logo.posado && sub >= 0) {
        float p = limitar(sub / 24, 0, 1), w, h;
        tamano(s.imagen, s.alto, &w, &h);
        float x = (320 - w) / 2, y = (float)s.y + (1 - p) * 6;
        portada_imagen(s.imagen, x, y, w, h, escalar((int32_t)(p * 255)), 0);
        // Once fully in, the subtitle is drawn a second time over itself with an alpha pulsing
        // between 0 and 60.
        if (s.brillo && p == 1)
            portada_imagen(s.imagen, x, y, w, h, escalar((int32_t)((std::sin(sub * 0.05f) * 0.5f + 0.5f) * 60)), 1);
    }
    portada_capas(1, paralaje);
    portada_niebla(1);
    portada_particulas(1);
    const auto &c = cfg.creditos;
    // The credits follow only the general fade and do not wait for the logo.
    if (c.imagen.id && est.F > 0) {
        float w, h;
        tamano(c.imagen, c.alto, &w, &h);
        if (w >= 0.5f && h >= 0.5f) portada_imagen(c.imagen, (320 - w) / 2, (float)c.y, w, h, est.F, 0);
    }
    est.sacudida_x = est.sacudida_y = 0;
    if (cfg.blanco.id) {
        int32_t v = 0;
        // The landing flash fades over 20 frames: 170 at first, 85 after ten.
        if (logo.posado && l.entrada.destello > 0 && logo.tiempo < 20)
            v = (int32_t)((1 - logo.tiempo / 20) * (float)l.entrada.destello);
        if (cfg.relampagos.cada > 0 && cfg.relampagos.fuerza > 0) {
            // The stronger of lightning and landing flash is used, not their sum, so a single
            // rectangle serves both.
            int32_t rayo = (int32_t)((float)cfg.relampagos.fuerza * portada_relampago(est.t, cfg.relampagos.cada));
            if (rayo > v) v = rayo;
        }
        if (v > 0)
            hd_encolar_rect(cfg.blanco.id, (int32_t)area_x - 8, (int32_t)area_y - 8, 336, 256, 0, 0, 0, 0,
                            v > 255 ? 255 : v, 0);
    }
}

// Answers 1 for a primitive to be dropped and 0 for one left to the game.
uint32_t portada_gancho_dibujo(PrimitivaDescrita *p, void *) {
    if (!cfg.activo || oraculo_bloquea_menu()) return 0;
    uint64_t now = ahora();
    bool fondo = portada_es_fondo_juego(p) || (p->texturada && p->clut_x == 768 && p->clut_y == 496);
    if (fondo) {
        if (!est.visto || est.ultimo_visto != now) {
            // A gap of more than 3 frames means the title was left, so the animation starts over;
            // shorter gaps advance the clock by the frames that passed. Near INT32_MAX the clock
            // stops instead of overflowing.
            if (!est.visto || est.ultimo_visto + 3 < now) est.t = 0;
            else if (est.t < INT32_MAX - 3) est.t += (int32_t)(now - est.ultimo_visto);
            est.ultimo_visto = now;
            est.visto = true;
        }
        // The first background primitive of the frame is replaced by the whole composition; the
        // following ones are only dropped.
        if (est.ultimo_dibujo == now) return 1;
        est.ultimo_dibujo = now;
        portada_dibujar_en(p->area_x, p->area_y);
        return 1;
    }
    // The tests below rely on texture and palette positions that other screens may share, so they
    // apply only within 2 frames of a title background.
    if (!est.visto || est.ultimo_visto + 2 < now) return 0;
    if (p->texturada) {
        if (p->pagina_x == 640 && p->pagina_y == 256 && p->clut_y == 241) return 1;
        if (p->clut_x == 768 && (p->clut_y == 497 || p->clut_y == 498 || p->clut_y == 499)) return 1;
        // The game's own credits go only when there is an image to replace them.
        if (p->pagina_y == 256 && p->clut_y == 242 && cfg.creditos.imagen.id) return 1;
        if (p->pagina_y == 256 && p->clut_y == 243 && !cfg.push_start) return 1;
        return 0;
    }
    return portada_es_oscurecer(p);
}
