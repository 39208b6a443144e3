// The pack's own title art and the campaign logo. The first pack's
// "images/portada/fondo" and "logo.png" replace the game's title background and logo
// (draw slot 0, with an optional fade-and-zoom entrance and a breathing glow) unless the
// epic title is on; slot 0 also serves the primitive trace of TRAZA_PRIMS. When the game
// shows its campaign logo, the same two images, composed once on a canvas, cover the
// frame with a 20-frame fade-in for as long as the game keeps the logo up.
#include <cmath>
#include <cstdlib>

#include "gpu/gpu.h"
#include "hd/medios.h"
#include "hd/portada.h"
#include "mods/eventos.h"
#include "mods/imagenes.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"

// Runs two separate paths that share the pack's images and the mod frame counter. For the title,
// arranque_portada_hd loads the images and installs the slot hook; in each frame the game's
// background primitive must come first, because it opens the frame's state, and the later logo and
// dimming primitives are then replaced or dropped. For the campaign logo, a hook in the game
// records the value its state word should reach, and logo_cuadro compares the word with that mark,
// builds the canvas at first need and puts it up or takes it down.
static const char ETIQUETA[] = "mods";

int (*logo_con_opengl)(void) = gpu_con_opengl;

namespace {

constexpr uint32_t RANURA = 0;
constexpr uint32_t PALABRA_LOGO = 0x8009B290u;  // the game's campaign-logo state word
const char FONDO_JPG[] = "images/portada/fondo.jpg", FONDO_PNG[] = "images/portada/fondo.png",
           LOGO[] = "images/portada/logo.png";

struct PortadaPropia {
    IdImagenHd imagen_fondo, imagen_logo;
    int32_t logo_ancho, logo_alto;
    uint64_t cuadro_titulo;
    int32_t cuadros_titulo;
    uint32_t fondo_dibujado, logo_dibujado;
    // Zero is off, a positive value names the one frame to log, and a negative one logs a run of
    // frames from the first primitive seen.
    int32_t traza;
    uint64_t traza_inicio;
};

struct LogoHistoria {
    // The value the state word holds while the logo is up; 0 means no logo is expected.
    uint32_t marca;
    uint64_t cuadro_inicio;
    IdImagenHd lienzo;
    int32_t estado;  // 0 not prepared, -1 nothing to show, 1 ready
    uint32_t mostrado;
};

PortadaPropia propia;
LogoHistoria historia;

uint64_t ahora(void) { return mods_cuadro_contador; }

void trazar(const PrimitivaDescrita *p) {
    if (propia.traza == 0) return;
    uint64_t now = ahora();
    if (propia.traza < 0 && propia.traza_inicio == 0) propia.traza_inicio = now;
    // Both ends count: -5 starting at frame 100 logs frames 100 to 105, while 300 logs frame 300
    // alone.
    bool toca = propia.traza < 0 ? now <= propia.traza_inicio + (uint64_t)(-(int64_t)propia.traza)
                                 : now == (uint64_t)propia.traza;
    if (!toca || registro_nivel < 2) return;
    registro_escribir(2, "prim",
                      "t%d tex%d semi%d/%d prof%d pag(%d,%d) clut(%d,%d) caja(%d,%d)-(%d,%d) uv(%d,%d)-(%d,%d) "
                      "rgb(%d,%d,%d) area(%d,%d)",
                      (int)p->tipo, (int)p->texturada, (int)p->semitransparente, (int)p->modo_mezcla,
                      (int)p->profundidad, (int)p->pagina_x, (int)p->pagina_y, (int)p->clut_x, (int)p->clut_y,
                      (int)p->x0, (int)p->y0, (int)p->x1, (int)p->y1, (int)p->u_min, (int)p->v_min, (int)p->u_max,
                      (int)p->v_max, (int)p->r, (int)p->g, (int)p->b, (int)p->area_x, (int)p->area_y);
}

uint32_t dibujar_logo(const PrimitivaDescrita *p) {
    const auto &m = mod_ajustes.portada;
    int32_t w = propia.logo_ancho, h = propia.logo_alto, alfa = 255;
    int32_t x = (int32_t)p->area_x + (320 - w) / 2, y = (int32_t)p->area_y + m.logo_y;
    if (m.entrada.on) {
        // Frames since the entrance began; negative during the delay, when the logo stays
        // invisible.
        int32_t s = propia.cuadros_titulo - m.entrada.retardo;
        if (s < 0) {
            alfa = 0;
        } else if (s < m.entrada.frames) {
            // The extra size shrinks with the square of the time left: zoom 32 starts at 1.5
            // times, and halfway it is 1.125 with alpha 127. Reaching this branch implies frames >
            // 0, so the division is sound.
            float q = (float)s / (float)m.entrada.frames, k = 1 + (float)m.entrada.zoom / 64 * (1 - q) * (1 - q);
            alfa = (int32_t)(q * 255);
            w = (int32_t)((float)w * k), h = (int32_t)((float)h * k);
            x = (int32_t)p->area_x + (320 - w) / 2;
            // Half the height difference is taken off so that the logo grows about its own centre,
            // not its top edge.
            y = (int32_t)p->area_y + (propia.logo_alto - h) / 2 + m.logo_y;
        }
    }
    if (alfa >= 1) hd_encolar_rect(propia.imagen_logo, x, y, w, h, 0, 0, 0, 0, alfa, 0);
    if (m.respira.on && alfa == 255) {
        float b = std::sin((float)m.respira.vel * (float)propia.cuadros_titulo * 0.05f) * 0.5f + 0.5f;
        // The sine, already moved to 0..1, is spread over min..max: 32 and 96 give a glow between
        // those two levels.
        int32_t g = (int32_t)(b * (float)(m.respira.max - m.respira.min)) + m.respira.min;
        if (g > 0) hd_encolar_rect(propia.imagen_logo, x, y, w, h, 0, 0, 0, 0, g, 1);
    }
    // Set even when alpha was 0, so the game's own logo stays hidden during the delay.
    propia.logo_dibujado = 1;
    return 1;
}

}  // namespace

void portada_propia_traza(int32_t traza) {
    propia.traza = traza;
    propia.traza_inicio = 0;
}

void portada_propia_reiniciar(void) { propia.traza_inicio = 0; }

void arranque_portada_hd(void) {
    propia.imagen_fondo = propia.imagen_logo = 0;
    propia.cuadro_titulo = 0;
    propia.cuadros_titulo = 0;
    const auto &m = mod_ajustes.portada;
    if (m.propia) {
        propia.imagen_fondo = packs_imagen(FONDO_JPG);
        if (!propia.imagen_fondo) propia.imagen_fondo = packs_imagen(FONDO_PNG);
        propia.imagen_logo = packs_imagen(LOGO);
    }
    if (propia.imagen_fondo && propia.imagen_logo) {
        int32_t w = 0, h = 0;
        if (packs_imagen_tamano(propia.imagen_logo, &w, &h) == 0 && w > 0 && h > 0) {
            // Pack art is taken at four times the game's resolution, rounded to nearest: 1280 x
            // 736 becomes 320 x 184, the same size as the fallback below.
            propia.logo_ancho = (w + 2) / 4, propia.logo_alto = (h + 2) / 4;
        } else {
            propia.logo_ancho = 320, propia.logo_alto = 184;
        }
        REG(2, "portada HD: fondo y logo del pack (logo %dx%d en y=%d)", propia.logo_ancho, propia.logo_alto,
            m.logo_y);
        mods_gancho_dibujo(RANURA, arranque_gancho_dibujo, nullptr);
        return;
    }
    if (m.propia)
        mods_aviso("portada propia: el pack no trae images/portada/fondo y logo (queda la portada del disco)");
    // Without both images the hook serves the trace alone, so the trace setting must be in place
    // before this runs; otherwise the slot is cleared.
    mods_gancho_dibujo(RANURA, propia.traza ? arranque_gancho_dibujo : nullptr, nullptr);
}

uint32_t arranque_gancho_dibujo(PrimitivaDescrita *p, void *) {
    trazar(p);
    if (!propia.imagen_fondo || !propia.imagen_logo || portada_activa()) return 0;
    uint64_t now = ahora();
    if (portada_es_fondo_juego(p)) {
        if (propia.cuadro_titulo != now) {
            // A gap means the title was left and entered again: after frame 100, frame 101 adds
            // one, but 102 restarts the entrance from 0.
            propia.cuadros_titulo = propia.cuadro_titulo + 1 < now ? 0 : propia.cuadros_titulo + 1;
            propia.cuadro_titulo = now;
            propia.fondo_dibujado = propia.logo_dibujado = 0;
        } else if (propia.fondo_dibujado) {
            // The game may draw its background in several pieces; the first queued the whole
            // picture, so the rest are swallowed.
            return 1;
        }
        hd_encolar_rect(propia.imagen_fondo, (int32_t)p->area_x - 16, (int32_t)p->area_y, 352, 240, 0, 0, 0, 0, 255,
                        0);
        propia.fondo_dibujado = 1;
        return 1;
    }
    // No background yet in this frame means this is not the title, and the primitive passes
    // untouched.
    if (propia.cuadro_titulo != now) return 0;
    if (p->texturada && p->pagina_x == 640 && p->pagina_y == 256 && p->clut_y == 241)
        return propia.logo_dibujado ? 1 : dibujar_logo(p);
    return portada_es_oscurecer(p) ? 1 : 0;
}

// ---- Campaign logo ----

namespace {

void logo_preparar(void) {
    if (historia.estado != 0) return;
    // Marked as failed before any work, so each early return below is final and loading isn't
    // retried every frame.
    historia.estado = -1;
    int32_t fw = 0, fh = 0, lw = 0, lh = 0;
    uint8_t *fondo = packs_cargar_imagen(FONDO_JPG, &fw, &fh);
    if (!fondo) fondo = packs_cargar_imagen(FONDO_PNG, &fw, &fh);
    uint8_t *logo = packs_cargar_imagen(LOGO, &lw, &lh);
    // One image is enough here, whereas the title needs both.
    if (!fondo && !logo) return;
    IdImagenHd l = lienzo_pantalla(4);
    if (!l) {
        free(fondo);
        free(logo);
        return;
    }
    lienzo_llenar(l, 0x000000FFu);
    if (fondo) lienzo_dibujar_imagen(l, fondo, fw, fh, -16, 0, 352, 240, 255, 256);
    if (logo) {
        int32_t w = (lw + 2) / 4, h = (lh + 2) / 4;
        // The height is scaled before w is overwritten: 400 x 200 becomes 320 x 160.
        if (w > 320) h = h * 320 / w, w = 320;
        lienzo_dibujar_imagen(l, logo, lw, lh, (float)((320 - w) / 2), (float)mod_ajustes.portada.logo_y, (float)w,
                              (float)h, 255, 256);
    }
    hd_refrescar_imagen(l);
    REG(2, "logo de la historia: portada del pack lista (fondo %s, logo %s)", fondo ? "sí" : "no", logo ? "sí" : "no");
    free(fondo);
    free(logo);
    historia.lienzo = l;
    historia.estado = 1;
}

}  // namespace

void logo_iniciar(void) {
    historia = LogoHistoria{};
    gancho_registrar("campana.logo_historia", logo_gancho_historia, nullptr);
}

uint32_t logo_gancho_historia(CpuContexto *ctx) {
    uint32_t w = bus_leer32(ctx, PALABRA_LOGO);
    // A mark equal to the word or to the word plus 2 belongs to the logo already being followed.
    // With the word at 5 the mark is 7, and further calls at 5 or 7 keep it, so the fade does not
    // restart.
    if (historia.marca != w && historia.marca != w + 2) {
        historia.marca = w + 2;
        historia.cuadro_inicio = ahora();
    }
    return 0;
}

void logo_cuadro(void) {
    if (!historia.marca && !historia.mostrado) return;
    uint64_t now = ahora();
    uint32_t w = mods_contexto ? bus_leer32(mods_contexto, PALABRA_LOGO) : 0;
    if (historia.marca && w == historia.marca && logo_con_opengl()) {
        logo_preparar();
        if (historia.estado == -1) return;
        if (historia.lienzo) {
            uint32_t d = (uint32_t)(now - historia.cuadro_inicio);
            // The fade counts from the moment the hook set the mark, not from the first display:
            // 10 frames later alpha is 127.
            int32_t alfa = d < 20 ? (int32_t)(d * 255 / 20) : 255;
            hd_fijar_imagen_final(historia.lienzo, 0, 0, 1280, 960, alfa, 255);
            if (!historia.mostrado) REG(2, "logo de la historia: la portada del mod encima (cuadro %llu)", (unsigned long long)now);
            historia.mostrado = 1;
            return;
        }
    }
    // Reached when the word has left the mark or the renderer no longer qualifies; the image is
    // withdrawn once.
    if (historia.mostrado) {
        hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
        historia.mostrado = 0;
        REG(2, "logo de la historia: terminó (cuadro %llu)", (unsigned long long)now);
    }
    // A mark that doesn't match is dropped, so the next hook call starts a new fade. If only the
    // renderer failed the test, the mark survives.
    if (historia.marca && w != historia.marca) historia.marca = 0;
}

uint32_t logo_marca(void) { return historia.marca; }
