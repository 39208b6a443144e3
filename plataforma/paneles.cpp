// The small information panels over the game picture: the connection panel of an
// online duel, the opponent tag, the performance meter and the speedrun bar.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plataforma/overlay.h"

// Each overlay here hashes what it would show into a key, repaints its cached texture when that
// key changes, and otherwise just draws the texture it has. Text is measured first by running the
// text painter without a canvas, which gives the width to allocate. The speedrun bar adds a second
// cache, a framebuffer holding its unchanging pieces, and draws the moving ones over it. Drawing
// the bar also stores the track's bounds, which plataforma_barra_seek needs to turn a pointer
// position into a fraction of the track.
static float medir(float escala, const char *t) { return overlay_texto(nullptr, 0, 0, 0, 0, escala, t, nullptr); }

static const uint8_t VERDE[3] = {96, 222, 124}, AMARILLO[3] = {240, 200, 70}, ROJO[3] = {240, 92, 80},
                     GRIS[3] = {176, 182, 194}, ORO[3] = {245, 210, 110}, GRIS_ETIQUETA[3] = {150, 156, 170};
static const uint8_t FONDO_PANEL[3] = {14, 16, 22};

// A negative latency means no figure and stays grey. The limits belong to the worse colour: 89 is
// green, 90 and 179 are amber, 180 is red.
static const uint8_t *color_latencia(int v) {
    if (v < 0) return GRIS;
    return v < 90 ? VERDE : v < 180 ? AMARILLO : ROJO;
}

// ---- Connection panel ----

void overlay_panel_conexion(int w, int h, float x, float y, float pw, float ph) {
    EstadoOverlays &o = overlays;
    int a = o.panel_propio, b = o.panel_rival, m = o.panel_medida;
    // Without a latency of its own (a negative) the panel falls back on the single measure, which
    // must be at least 1 ms. When a is zero or more, the measure is not used.
    if ((a < 0 && m < 1) || !overlay_fuente()) return;
    int ingles = plataforma_idioma_ingles();
    char partes[4][48] = {"", "", "", ""};
    const uint8_t *colores[4] = {GRIS, GRIS, GRIS, GRIS};
    // The fallback form has a label and a value. The other two pieces stay empty, so the key below
    // can hash partes[3] in both forms.
    int cuantas = 2;
    if (a >= 0) {
        SDL_strlcpy(partes[0], ingles ? "You " : "Tú ", sizeof partes[0]);
        snprintf(partes[1], sizeof partes[1], "%d ms", a);
        colores[1] = color_latencia(a);
        SDL_strlcpy(partes[2], ingles ? "  ·  Opponent " : "  ·  Rival ", sizeof partes[2]);
        if (b >= 0) {
            snprintf(partes[3], sizeof partes[3], "%d ms", b);
            colores[3] = color_latencia(b);
        } else {
            SDL_strlcpy(partes[3], "…", sizeof partes[3]);
        }
        cuantas = 4;
    } else {
        // A negative a doubles as a code that picks the label: -3, -2, or plain "Ping" for the
        // rest.
        SDL_strlcpy(partes[0], a == -3   ? (ingles ? "Your connection " : "Tu conexión ")
                               : a == -2 ? (ingles ? "Direct (P2P) " : "Directo (P2P) ")
                                         : "Ping ",
                    sizeof partes[0]);
        snprintf(partes[1], sizeof partes[1], "%d ms", m);
        // Plain ping is coloured by half its value while the text shows it whole: 170 ms counts as
        // 85 and is green, though the other two labels would show 170 in amber.
        colores[1] = color_latencia(a == -3 || a == -2 ? m : m / 2);
    }
    float s = SDL_min(pw, ph);
    // Seeding with a separates the label codes even when the numbers match. Multiplying the side
    // by 7 before truncating makes a size change of about a seventh of a pixel enough to repaint.
    uint32_t clave = overlay_hash(partes[1], overlay_hash(partes[3], (uint32_t)a)) ^ (uint32_t)(int)(s * 7);
    if (clave != o.panel_cache.clave || !o.panel_cache.textura) {
        float e = overlay_escala(0.034f * s), total = 0;
        for (int i = 0; i < cuantas; i++) total += medir(e, partes[i]);
        // Both side margins plus 2 spare pixels: with s = 1000 and 300 pixels of text the canvas
        // is about 338 wide and 60 high.
        int cw = (int)(total + 2 * 0.018f * s + 2), ch = 2 + (int)(0.058f * s);
        uint8_t *l = overlay_lienzo(cw, ch);
        // The key is not stored yet, so the next call tries the painting again.
        if (!l) return;
        static const uint8_t BORDE[3] = {70, 76, 92};
        overlay_glifos(l, cw, ch, 0, 0, (float)cw, (float)ch, 0.45f * ch, FONDO_PANEL, 0.78f,
                       SDL_max(1.0f, 0.003f * s), BORDE);
        float px = 0.018f * s + 1, base = overlay_base_centrada((float)ch, e);
        // Each call returns the pen position where the next piece starts, which joins pieces of
        // different colours into one line.
        for (int i = 0; i < cuantas; i++) px = overlay_texto(l, cw, ch, px, base, e, partes[i], colores[i]);
        overlay_subir(&o.panel_cache, l, cw, ch, GL_NEAREST);
        o.panel_cache.clave = clave;
    }
    const CacheOverlay &c = o.panel_cache;
    // Anchored by its right edge at 97.5% of the picture's width, so longer text grows to the
    // left.
    overlay_dibujar(&c, x + 0.975f * pw - c.ancho, y + 0.004f * ph, (float)c.ancho, (float)c.alto, w, h, 1.0f);
}

// ---- Opponent tag ----

void overlay_nombre_rival(int w, int h, float x, float y, float pw, float ph) {
    EstadoOverlays &o = overlays;
    // Cleared before any early return, so a nonzero value means that the latest call did draw the
    // tag.
    o.rival_dibujado = 0;
    if (!o.rival[0] || !overlay_fuente()) return;
    int ingles = plataforma_idioma_ingles();
    float s = SDL_min(pw, ph);
    uint32_t clave = overlay_hash(o.rival, ingles ? 1 : 0) ^ (uint32_t)(int)(s * 7);
    // Key 0 is reserved for a failed canvas (set below), so a real hash of 0 becomes 1.
    if (!clave) clave = 1;
    if (clave != o.rival_cache.clave || o.rival_cambio) {
        // Stored before painting, unlike in the other panels: a name that turns out empty must
        // also count as handled, or it would be cleaned again on each call.
        o.rival_cache.clave = clave;
        o.rival_cambio = 0;
        // Cleaning and shortening edit the text in place, so they work on a copy and leave o.rival
        // as it was set.
        char nombre[164];
        SDL_strlcpy(nombre, o.rival, sizeof nombre);
        overlay_limpiar_texto(nombre);
        if (!nombre[0]) {
            // Zero width is the mark for nothing to draw; the test at the end of the function
            // relies on it.
            o.rival_cache.ancho = 0;
        } else {
            float e = overlay_escala(0.034f * s);
            // Must come before measuring, since the canvas is sized from the shortened name. The
            // limit is 400 pixels when s = 1000.
            overlay_ajustar_texto(nombre, sizeof nombre, e, 0.4f * s);
            const char *prefijo = ingles ? "Opponent: " : "Rival: ";
            int cw = (int)(medir(e, prefijo) + medir(e, nombre) + 2 * 0.018f * s + 2), ch = 2 + (int)(0.058f * s);
            uint8_t *l = overlay_lienzo(cw, ch);
            if (!l) {
                // No computed key is ever 0, so this forces a new attempt on the next call.
                o.rival_cache.clave = 0;
                return;
            }
            static const uint8_t BORDE[3] = {120, 100, 44}, NOMBRE[3] = {240, 210, 122};
            overlay_glifos(l, cw, ch, 0, 0, (float)cw, (float)ch, 0.45f * ch, FONDO_PANEL, 0.78f,
                           SDL_max(1.0f, 0.003f * s), BORDE);
            float base = overlay_base_centrada((float)ch, e);
            float px = overlay_texto(l, cw, ch, 0.018f * s + 1, base, e, prefijo, GRIS);
            overlay_texto(l, cw, ch, px, base, e, nombre, NOMBRE);
            overlay_subir(&o.rival_cache, l, cw, ch, GL_LINEAR);
        }
    }
    if (o.rival_cache.ancho > 0) {
        overlay_dibujar(&o.rival_cache, x, y, (float)o.rival_cache.ancho, (float)o.rival_cache.alto, w, h, 1.0f);
        // Records the width of the picture, not of the tag.
        o.rival_dibujado = (int)pw;
    }
}

// ---- Performance meter ----

void overlay_medidor(int w, int h, int arriba) {
    EstadoOverlays &o = overlays;
    const char *texto = plataforma.medidor;
    if (!texto[0] || !overlay_fuente()) return;
    float s = (float)SDL_min(w, h);
    uint32_t clave = overlay_hash(texto, 0) ^ (uint32_t)(int)(s * 7);
    // The texture test covers the first use, when there is nothing to draw yet whatever the key
    // says.
    if (clave != o.medidor_cache.clave || !o.medidor_cache.textura) {
        float e = overlay_escala(0.03f * s);
        int cw = (int)(medir(e, texto) + 2 * 0.014f * s + 2), ch = 2 + (int)(0.048f * s);
        uint8_t *l = overlay_lienzo(cw, ch);
        if (!l) return;
        static const uint8_t FONDO[3] = {8, 10, 14}, BORDE[3] = {60, 66, 80}, LETRA[3] = {214, 222, 236};
        overlay_glifos(l, cw, ch, 0, 0, (float)cw, (float)ch, 0.35f * ch, FONDO, 0.62f, SDL_max(1.0f, 0.002f * s),
                       BORDE);
        overlay_texto(l, cw, ch, 0.014f * s + 1, overlay_base_centrada((float)ch, e), e, texto, LETRA);
        overlay_subir(&o.medidor_cache, l, cw, ch, GL_NEAREST);
        o.medidor_cache.clave = clave;
    }
    const CacheOverlay &c = o.medidor_cache;
    overlay_dibujar(&c, 0.01f * s, arriba + 0.01f * s, (float)c.ancho, (float)c.alto, w, h, 1.0f);
}

// ---- Speedrun bar ----

static GLuint textura_color(uint8_t r, uint8_t g, uint8_t b) {
    // One opaque pixel is enough, since the drawing call stretches it to any rectangle.
    const uint8_t px[4] = {r, g, b, 255};
    return plataforma_textura_rgba(px, 1, 1, 0);
}

static void preparar_texturas(void) {
    EstadoOverlays &o = overlays;
    // tex_fondo stands for all seven textures: they are created together, once.
    if (!o.tex_fondo) {
        o.tex_fondo = textura_color(12, 14, 20);
        o.tex_pista = textura_color(40, 44, 56);
        o.tex_progreso = textura_color(70, 200, 110);
        o.tex_borde = textura_color(201, 162, 39);
        o.punto_verde = plataforma_textura_circulo(70, 200, 110, 1.0f);
        o.punto_rojo = plataforma_textura_circulo(230, 80, 70, 1.0f);
        o.punto_gris = plataforma_textura_circulo(150, 160, 185, 0.7f);
    }
    if (o.miniaturas_al_dia) return;
    FuncionesGl &gl = plataforma.gl;
    static uint8_t gris[48 * 48 * 4];
    for (int i = 0; i < 40; i++) {
        // An unfilled slot is skipped and keeps whatever texture names it has; the painter skips
        // marks whose colour texture is 0.
        if (!o.miniatura_llena[i]) continue;
        if (o.mini_color[i]) gl.DeleteTextures(1, &o.mini_color[i]);
        if (o.mini_gris[i]) gl.DeleteTextures(1, &o.mini_gris[i]);
        const uint8_t *px = o.miniaturas[i];
        for (int k = 0; k < 48 * 48; k++) {
            // Weighted grey dimmed to 60%, in integer steps: (200, 100, 50) gives 12450 / 100 =
            // 124, then 744 / 10 = 74. White ends at 153, so the result fits a byte.
            unsigned v = (30u * px[k * 4] + 59u * px[k * 4 + 1] + 11u * px[k * 4 + 2]) / 100 * 6 / 10;
            gris[k * 4] = gris[k * 4 + 1] = gris[k * 4 + 2] = (uint8_t)v;
            gris[k * 4 + 3] = px[k * 4 + 3];
        }
        o.mini_color[i] = plataforma_textura_rgba(px, 48, 48, 1);
        o.mini_gris[i] = plataforma_textura_rgba(gris, 48, 48, 1);
    }
    o.miniaturas_al_dia = 1;
    // The version is part of the still layer's key, so new thumbnails force that layer to be
    // repainted.
    o.miniaturas_version++;
}

static void rectangulo(GLuint t, float x, float y, float w, float h, int vw, int vh, float alfa) {
    overlay_dibujar_textura(x, y, w, h, vw, vh, t, alfa);
}

void overlay_tiempo_speedrun(uint32_t ms, char *texto, size_t capacidad) {
    // Fractions are cut, not rounded, and hours do not wrap: 3725450 ms gives 1:02:05.45.
    snprintf(texto, capacidad, "%u:%02u:%02u.%02u", ms / 3600000u, ms / 60000u % 60, ms / 1000u % 60, ms / 10u % 100);
}

// The bar in two layers. The still one (strip, edge, track, thumbnails and their
// stems) changes only when a mark is reached, the thumbnails or the window change,
// or the time text's width moves the track; it is drawn into a framebuffer and
// copied. The live one (time text, progress, the two dots) is drawn each frame over
// the copy. Pieces of the two layers that overlap keep their order (progress over
// the track, dots over the stems), so the picture is the one drawn piece by piece.
enum { CAPA_QUIETA = 1, CAPA_VIVA = 2 };

// Measures in window pixels, worked out once per call so that both layers place their pieces
// alike: bar height, top, window width and time text width, then the track's ends, length,
// thickness and top, the progress from 0 to 1, the thumbnail side and the dot diameter.
struct GeometriaBarra {
    float hb, y0, W, tw;
    float x0, x1, L, th, ty, pr, T, D;
    int cantidad;
};

// Draws into whichever framebuffer is bound, with blending already prepared by the caller.
static void dibujar_barra(const GeometriaBarra &g, int w, int h, int capas) {
    EstadoOverlays &o = overlays;
    const HudSpeedrun &hud = o.hud;
    int quieta = capas & CAPA_QUIETA, viva = capas & CAPA_VIVA;
    float hb = g.hb, y0 = g.y0, W = g.W, tw = g.tw;
    if (quieta) {
        rectangulo(o.tex_fondo, 0, y0, W, hb, w, h, 1.0f);
        rectangulo(o.tex_borde, 0, y0 + hb - 2, W, 2, w, h, 0.8f);
    }
    if (viva && o.speedrun_cache.textura)
        rectangulo(o.speedrun_cache.textura, W - tw - 0.25f * hb, y0, tw, hb, w, h, 1.0f);
    // The time text leaves no room for a track, so the bar ends with the strip and the text.
    if (g.x1 <= g.x0) return;
    float x0 = g.x0, L = g.L, th = g.th, ty = g.ty, pr = g.pr, T = g.T;
    if (quieta) rectangulo(o.tex_pista, x0, ty, L, th, w, h, 1.0f);
    if (viva && pr > 0) rectangulo(o.tex_progreso, x0, ty, pr * L, th, w, h, 1.0f);
    if (quieta)
        for (int pasada = 0; pasada < 2; pasada++)
            for (int i = 0; i < g.cantidad; i++) {
                const MarcaSpeedrun &mk = hud.marcas[i];
                // Pass 0 takes the marks not reached and pass 1 the reached ones, so colour
                // thumbnails land on top of grey ones where they overlap. The index is checked
                // before it is used on the texture array.
                if ((mk.alcanzada != 0) != (pasada == 1) || mk.miniatura >= 40 || !o.mini_color[mk.miniatura]) continue;
                float q = SDL_clamp(mk.posicion, 0.0f, 1.0f), mx = q * L + x0;
                float ytop = y0 + 0.08f * hb;
                if (pasada)
                    rectangulo(o.mini_color[mk.miniatura], mx - T / 2, ytop, T, T, w, h, 1.0f);
                else
                    rectangulo(o.mini_gris[mk.miniatura], mx - T / 2, ytop, T, T, w, h, 0.75f);
                // The stem fills the gap between thumbnail and track: with hb = 100 and T = 56 the
                // thumbnail spans rows 8 to 64 of the bar and the stem 64 to 80.
                rectangulo(pasada ? o.tex_progreso : o.tex_pista, mx - 1, ytop + T, 2, ty - (ytop + T), w, h, 1.0f);
            }
    if (!viva) return;
    float D = g.D;
    // A negative marca means there is no comparison dot, so only the upper end needs a limit.
    if (hud.marca >= 0)
        rectangulo(o.punto_gris, SDL_min(hud.marca, 1.0f) * L + x0 - D / 2, ty + th / 2 - D / 2, D, D, w, h, 1.0f);
    if (hud.modo == 1) {
        // Red when marca leads the progress by more than 0.0005; a smaller lead still counts as
        // level and stays green.
        int rojo = hud.marca >= 0 && hud.marca > pr + 0.0005f;
        rectangulo(rojo ? o.punto_rojo : o.punto_verde, pr * L + x0 - D / 2, ty + th / 2 - D / 2, D, D, w, h, 1.0f);
    }
}

void overlay_speedrun_olvidar(void) {
    EstadoOverlays &o = overlays;
    // The framebuffer functions are asked for only if there is a framebuffer to delete.
    const FuncionesFbo *fb = o.barra_fbo ? plataforma_fbo() : nullptr;
    if (fb) fb->borrar(1, &o.barra_fbo);
    if (o.barra_textura && plataforma.gl.DeleteTextures) plataforma.gl.DeleteTextures(1, &o.barra_textura);
    o.barra_fbo = o.barra_textura = 0;
    // Zeroed sizes and key make the next preparar_fbo build everything again. barra_sin_fbo is
    // kept, so an earlier failure is still remembered.
    o.barra_ancho = o.barra_alto = 0;
    memset(o.barra_clave, 0, sizeof o.barra_clave);
}

// The framebuffer that keeps the still layer's rows, w x hb; 0 when there is none.
static int preparar_fbo(int w, int hb) {
    EstadoOverlays &o = overlays;
    // A failure is remembered, so set-up is not attempted on each frame.
    if (o.barra_sin_fbo) return 0;
    if (o.barra_fbo && o.barra_ancho == w && o.barra_alto == hb) return 1;
    const FuncionesFbo *fb = plataforma_fbo();
    if (!fb) {
        o.barra_sin_fbo = 1;
        return 0;
    }
    FuncionesGl &gl = plataforma.gl;
    if (!o.barra_textura) o.barra_textura = plataforma_textura_nueva();
    gl.BindTexture(GL_TEXTURE_2D, o.barra_textura);
    // A change of size reallocates the storage under the same texture name. The new contents are
    // undefined, which is why the key is cleared before returning success.
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, hb, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (!o.barra_fbo) fb->gen(1, &o.barra_fbo);
    // This binding is left in place on success and on failure alike; the caller must bind its own
    // target afterwards.
    gl.BindFramebuffer(GL_FRAMEBUFFER, o.barra_fbo);
    fb->adjuntar(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, o.barra_textura, 0);
    if (fb->estado(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        SDL_Log("plataforma: la barra de speedrun se dibuja sin framebuffer");
        o.barra_sin_fbo = 1;
        return 0;
    }
    o.barra_ancho = w;
    o.barra_alto = hb;
    memset(o.barra_clave, 0, sizeof o.barra_clave);
    return 1;
}

// What the still layer depends on, compared whole.
static void clave_quieta(const GeometriaBarra &g, int w, int h, uint8_t *clave, size_t capacidad) {
    const HudSpeedrun &hud = overlays.hud;
    // The time text's width is here because it moves the track's right end. The count goes in
    // unclamped because the thumbnail size is derived from that value.
    int32_t cabeza[6] = {w, h, (int32_t)g.y0, (int32_t)g.tw, hud.cantidad, (int32_t)overlays.miniaturas_version};
    static_assert(sizeof cabeza + sizeof(HudSpeedrun::marcas) + 1 <= sizeof(EstadoOverlays::barra_clave), "key");
    memset(clave, 0, capacidad);
    clave[0] = 1;  // never all zero: a cleared key always repaints
    memcpy(clave + 1, cabeza, sizeof cabeza);
    // Only the marks in use are copied; the rest of the key stays zero from the memset, so whole
    // keys can be compared.
    memcpy(clave + 1 + sizeof cabeza, hud.marcas, (size_t)g.cantidad * sizeof(MarcaSpeedrun));
}

void overlay_speedrun(int w, int h, int arriba) {
    EstadoOverlays &o = overlays;
    EstadoPlataforma &p = plataforma;
    if (!p.barra_speedrun || !overlay_fuente()) return;
    preparar_texturas();
    FuncionesGl &gl = p.gl;
    const HudSpeedrun &hud = o.hud;
    GeometriaBarra g{};
    g.hb = (float)plataforma_alto_barra_speedrun(h), g.y0 = (float)arriba, g.W = (float)w;
    float hb = g.hb;

    char tiempo[32];
    overlay_tiempo_speedrun(hud.milisegundos, tiempo, sizeof tiempo);
    // Mode and label colour are hashed along with the texts because they change the painted
    // colours without changing a letter.
    uint32_t clave = overlay_hash(tiempo, (uint32_t)(hud.modo * 131 + (int)hb)) ^
                     overlay_hash(hud.etiqueta, (uint32_t)hud.color_etiqueta);
    if (clave != o.speedrun_cache.clave || !o.speedrun_cache.textura) {
        float et = overlay_escala(0.42f * hb), ee = overlay_escala(0.24f * hb);
        float anchot = medir(et, tiempo), anchoe = medir(ee, hud.etiqueta);
        // As wide as the wider of the two lines plus 4, with both lines aligned to the right, 2
        // pixels from the edge.
        int tw = (int)SDL_max(anchot, anchoe) + 4, th = (int)hb;
        uint8_t *l = overlay_lienzo(tw, th);
        // If there is no canvas, the previous texture and key stay: the old text is drawn and the
        // next call tries again.
        if (l) {
            static const uint8_t BLANCO[3] = {255, 255, 255};
            const uint8_t *ct = hud.modo == 2 ? ORO : hud.modo == 3 ? ROJO : BLANCO;
            overlay_texto(l, tw, th, tw - anchot - 2, overlay_ascenso(et) + 0.08f * hb, et, tiempo, ct);
            if (hud.etiqueta[0]) {
                const uint8_t *ce = hud.color_etiqueta == 1   ? VERDE
                                    : hud.color_etiqueta == 2 ? ROJO
                                    : hud.color_etiqueta == 3 ? ORO
                                                              : GRIS_ETIQUETA;
                overlay_texto(l, tw, th, tw - anchoe - 2, overlay_ascenso(ee) + 0.62f * hb, ee, hud.etiqueta, ce);
            }
            overlay_subir(&o.speedrun_cache, l, tw, th, GL_NEAREST);
            o.speedrun_cache.clave = clave;
        }
    }
    g.tw = (float)o.speedrun_cache.ancho;
    // For a 1000 pixel window with hb = 100 and tw = 300, the track runs from 50 to 640, a length
    // of 590.
    g.x0 = 0.5f * hb, g.x1 = g.W - g.tw - 0.6f * hb, g.L = g.x1 - g.x0;
    g.th = SDL_max(3.0f, 0.07f * hb), g.ty = g.y0 + 0.8f * hb;
    g.pr = hud.progreso < 0 ? 0 : SDL_min(hud.progreso, 1.0f);
    g.cantidad = SDL_clamp(hud.cantidad, 0, 40);
    g.T = 0.56f * hb;
    // Thumbnails shrink when marks crowd, to 1.4 times their average spacing. On a 590 pixel
    // track, 10 marks allow 91.8 and the side stays at 56, while 40 marks reduce it to about 21.2.
    // The SDL_max avoids dividing by zero with a single mark.
    float t2 = 1.4f * g.L / SDL_max(1, hud.cantidad - 1);
    if (t2 < g.T) g.T = t2;
    g.D = SDL_max(9.0f, 3.2f * g.th);
    // Vertically these bounds cover the whole bar, not just the thin track, so a seek may land
    // anywhere in its height.
    o.pista_x0 = g.x0, o.pista_x1 = g.x1, o.pista_y0 = g.y0, o.pista_y1 = g.y0 + hb;

    overlay_preparar_mezcla();
    // GL counts rows from the bottom: h = 720, arriba = 30 and a bar of 60 give 630.
    int ihb = (int)hb, abajo = h - arriba - ihb;  // the bar's first row from the bottom
    GLint destino = 0;
    const FuncionesFbo *fb = o.barra_directa ? nullptr : plataforma_fbo();
    // Read before preparar_fbo, which changes the binding. The frame may be going to a framebuffer
    // other than 0, so the current one is saved and restored.
    if (fb) fb->entero(GL_DRAW_FRAMEBUFFER_BINDING, &destino);
    if (!fb || !preparar_fbo(w, ihb)) {
        if (fb) gl.BindFramebuffer(GL_FRAMEBUFFER, (GLuint)destino);  // a failed set-up may have left its own
        dibujar_barra(g, w, h, CAPA_QUIETA | CAPA_VIVA);
        gl.Disable(GL_BLEND);
        return;
    }
    uint8_t nueva[sizeof o.barra_clave];
    clave_quieta(g, w, h, nueva, sizeof nueva);
    if (memcmp(nueva, o.barra_clave, sizeof nueva) != 0) {
        // Drawn in the window itself and its rows kept: a driver may filter and blend
        // differently into another target's format, and a copy changes no pixel.
        gl.BindFramebuffer(GL_FRAMEBUFFER, (GLuint)destino);
        // Only the still pieces are drawn before the copy; a live piece here would be kept in the
        // framebuffer and reappear in later frames.
        dibujar_barra(g, w, h, CAPA_QUIETA);
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)destino);
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, o.barra_fbo);
        fb->copiar(0, abajo, w, abajo + ihb, 0, 0, w, ihb, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        // Stored once the copy has been issued, so the key describes what the framebuffer holds.
        memcpy(o.barra_clave, nueva, sizeof nueva);
        o.barra_repintados++;
    } else {
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, o.barra_fbo);
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)destino);
        // The reverse copy: it replaces the window's rows outright, since blending does not apply
        // to a framebuffer copy.
        fb->copiar(0, 0, w, ihb, 0, abajo, w, abajo + ihb, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    // Binding GL_FRAMEBUFFER sets the read and draw targets together, undoing the split made for
    // the copy.
    gl.BindFramebuffer(GL_FRAMEBUFFER, (GLuint)destino);
    dibujar_barra(g, w, h, CAPA_VIVA);
    gl.Disable(GL_BLEND);
}

int plataforma_barra_seek(float x, float y) {
    const EstadoOverlays &o = overlays;
    // Without a track of positive length there is nothing to seek on, and the division below would
    // fail.
    if (o.pista_x1 <= o.pista_x0 || y < o.pista_y0 || y > o.pista_y1) return 0;
    // Up to 20 pixels beyond either end is accepted and clamped: on a track from 50 to 640, x = 40
    // gives 0 and x = 345 gives 0.5. Returning 0 leaves barra_posicion untouched.
    if (x < o.pista_x0 - 20 || x > o.pista_x1 + 20) return 0;
    overlays.barra_posicion = SDL_clamp((x - o.pista_x0) / (o.pista_x1 - o.pista_x0), 0.0f, 1.0f);
    return 1;
}
