// The model viewer: one card's model turning full screen on a backdrop, for mod authors
// checking their models. The live editor opens it; while open it takes pad 0 from the
// game and is steered with it, and it draws over the finished frame.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "campo/modelos.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"

// Shows one model at a time over a full-screen backdrop, with everything kept in the shared
// modelos_visor. The pad filter stores pad 0's buttons there and hides them from the game. The
// frame step turns them into rotation, tilt, zoom and card changes, moves the fade along and
// rebuilds the triangle list, backdrop first and model after. The backdrop and its texts live on a
// cached canvas that is repainted only when something it shows has changed. Closing only clears a
// flag, so the fade still runs for a few frames afterwards.
static const char ETIQUETA[] = "mods";

VisorModelos modelos_visor;

// Cuts text that is too long at a character boundary and always terminates it; a null text copies
// as empty. With room for 5 bytes and "abcñ" (also 5 bytes), n drops to 4, lands on the second
// byte of ñ and steps back to 3, leaving "abc".
void modelos_copiar_utf8(char *destino, size_t tamano, const char *texto) {
    if (!destino || !tamano) return;
    size_t n = texto ? strlen(texto) : 0;
    if (n > tamano - 1) {
        n = tamano - 1;
        while (n > 0 && ((unsigned char)texto[n] & 0xC0) == 0x80) n--;  // texto[n] continues a sequence
    }
    if (n) memcpy(destino, texto, n);
    destino[n] = 0;
}

uint16_t modelos_filtro_mando(uint32_t puerto, uint16_t botones) {
    VisorModelos &v = modelos_visor;
    if (puerto != 0 || !modelos_ajustes.iniciado) return botones;  // nothing ticks it then
    if (v.abierto) {
        v.mando = botones;
        return 0;
    }
    // Set when Circle closes the viewer. The game keeps reading zero until one reading arrives
    // with no button down at all.
    if (v.soltar) {
        if (botones) return 0;
        v.soltar = 0;  // the closing press never reaches the game
    }
    return botones;
}

// Steps to the next card that has a model of its own or an imported one, wrapping at both ends.
// The loop is bounded by the number of cards, so it also ends when no card has a model.
void modelos_visor_siguiente(int32_t paso) {
    VisorModelos &v = modelos_visor;
    int32_t c = (int32_t)std::min<uint32_t>(v.carta, CARTAS_JUEGO);
    for (int i = 0; i < CARTAS_JUEGO; i++) {
        c += paso < 0 ? -1 : 1;
        if (c < 1) c = CARTAS_JUEGO;
        if (c > CARTAS_JUEGO) c = 1;
        if (modelos_numero_de_carta((uint32_t)c) >= 0 || modelos_importado_de_carta((uint32_t)c)) break;
    }
    v.carta = (uint32_t)c;
    // The imported name outranks the card in modelo_visor, so leaving it would keep the old model
    // on screen.
    v.importado[0] = 0;
}

namespace {

// Clamped before the cast, because converting an out-of-range float to uint8_t is undefined.
uint8_t byte(float x) { return (uint8_t)std::clamp(x, 0.0f, 255.0f); }

// Fills RGBA pixels, with X and Y running from -1 to 1 at pixel centres. The studio backdrop is
// opaque; the other one is translucent, so the game's frame shows through.
void fondo(uint8_t *p, int32_t w, int32_t h, bool estudio) {
    for (int32_t j = 0; j < h; j++) {
        float Y = 2 * (j + 0.5f) / (float)h - 1;
        for (int32_t i = 0; i < w; i++) {
            float X = 2 * (i + 0.5f) / (float)w - 1;
            uint8_t *o = p + 4 * ((size_t)j * (size_t)w + (size_t)i);
            if (estudio) {
                // Vertical gradient from (24, 29, 46) at the top to (6, 7, 12) at the bottom, with
                // a bluish glow added around the centre.
                float b = (Y + 1) / 2, c[3] = {24 - b * 18, 29 - b * 22, 46 - b * 34};
                float k = 1 - ((Y + 0.05f) * (Y + 0.05f) * 1.3f + X * X * 0.75f);
                if (k > 0) c[0] += k * k * 34, c[1] += k * k * 40, c[2] += k * k * 62;
                // A warm ellipse low on the screen, centred at Y = 0.57: strongest in its middle
                // and zero at its rim.
                float mx = X / 0.55f, my = (Y - 0.57f) / 0.1f, m = 1 - (mx * mx + my * my);
                if (m > 0) c[0] += m * 70, c[1] += m * 56, c[2] += m * 24;
                o[0] = byte(c[0]), o[1] = byte(c[1]), o[2] = byte(c[2]), o[3] = 255;
            } else {
                // Vignette: alpha is 80 in the middle and reaches 230 in the corners, where v is
                // clamped to 1.
                float v = std::clamp((Y * Y + 0.8f * X * X - 0.3f) / 0.95f, 0.0f, 1.0f);
                o[0] = 4, o[1] = 5, o[2] = 10, o[3] = byte(std::sqrt(v) * v * 150 + 80);
            }
        }
    }
}

// An imported model is titled by its file name without folders or ".json", after the card's name
// if there is one: "pack/dragon.json" gives "dragon".
void titulo(char *t, size_t tamano) {
    const VisorModelos &v = modelos_visor;
    char nombre[256];
    bool con_nombre = carta_nombre((int32_t)v.carta, nombre, sizeof nombre, nullptr) == 0 && nombre[0];
    if (v.importado[0]) {
        const char *base = v.importado;
        for (const char *p = v.importado; *p; p++)
            if (*p == '/' || *p == '\\') base = p + 1;
        const char *fin = strstr(base, ".json");
        int largo = (int)(fin ? fin - base : (long)strlen(base));
        snprintf(t, tamano, "%s%s%.*s", con_nombre ? nombre : "", con_nombre ? "  ·  " : "", largo, base);
    } else if (con_nombre) {
        snprintf(t, tamano, "#%d  %s", (int)v.carta, nombre);
    } else {
        snprintf(t, tamano, "Modelo 3D");
    }
}

void centrado(IdImagenHd id, float y, float tamano, uint32_t color, const char *texto) {
    texto_dibujar(id, 160 - texto_ancho(tamano, texto) / 2, y, tamano, color, 255, texto);
}

// Two triangles sharing the e[1]-e[2] diagonal cover the 320 x 240 screen.
void quad_pantalla(IdImagenHd id, int32_t alfa) {
    uint8_t a = (uint8_t)std::clamp(alfa, 0, 255);
    VerticeHd e[4] = {{0, 0, 0, 0, a, 128, {}, {}}, {320, 0, 1, 0, a, 128, {}, {}},
                      {0, 240, 0, 1, a, 128, {}, {}}, {320, 240, 1, 1, a, 128, {}, {}}};
    VerticeHd t[6] = {e[0], e[1], e[2], e[1], e[3], e[2]};
    hd_triangulos_agregar(id, t, 6);
}

// The model the viewer shows: the editor's imported name, else the card's own choice.
ModeloCampo *modelo_visor(void) {
    const VisorModelos &v = modelos_visor;
    if (v.importado[0]) return modelos_obtener(v.carta, v.importado, 0);
    const char *nombre = modelos_importado_de_carta(v.carta);
    // A card with neither kind of model gives null, which makes the backdrop show its notice. Past
    // this point a null name means the card's own numbered model.
    if (!nombre && modelos_numero_de_carta(v.carta) < 0) return nullptr;
    return modelos_obtener(v.carta, nombre, 0);
}

float giro_de_carta(uint32_t carta) {
    const AjustesModelos &a = modelos_ajustes;
    for (int32_t i = 0; i < a.cantidad_cartas; i++)
        if (a.cartas[i].carta == carta) return (float)a.cartas[i].giro;
    return 0;
}

// caja holds the minimum x, y, z and then the maximum x, y, z. The model is scaled to fit by
// height first and then limited by width, and it turns around the middle of its box.
void dibujar_modelo(ModeloCampo *m) {
    VisorModelos &v = modelos_visor;
    float h = m->caja[4] - m->caja[1];
    // Written as a negation so that a NaN height is turned away too, before the division.
    if (!(h > 0)) return;
    float z = v.zoom / 100, s = 326.66666f / h * z;
    // The wider of the two horizontal sides is used, because the model turns and will show both.
    // At zoom 100, a box 1 high and 4 wide starts at s = 326.67, which makes it 1306 wide, so s
    // drops to 151.67.
    float w = std::max(m->caja[3] - m->caja[0], m->caja[5] - m->caja[2]);
    if (w * s > 606.6667f * z) s = 606.6667f * z / w;
    float a = v.inclinacion * 0.01745329f, c = std::cos(a), sn = std::sin(a);
    CamaraCampo cam = {{1, 0, 0, 0, c, -sn, 0, sn, c}, {0, 0, 700}, 300, 160, 116};
    float giro = v.giro + giro_de_carta(v.carta);
    // A negative time is passed while the animation is off. tiempo stands still meanwhile, so
    // switching it back on resumes where it stopped.
    const float *pos = modelos_pose(m, v.animacion ? v.tiempo : -1);
    float cx = (m->caja[0] + m->caja[3]) / 2, cz = (m->caja[2] + m->caja[5]) / 2;
    float medio = (m->caja[1] + m->caja[4]) / 2;
    const float origen[3] = {0, 0, 0};
    float sombra[5];
    // Must run before the drawing call, which takes the sombra values filled in here.
    modelos_medir_sombra(m, pos, s, cx, cz, giro, origen, (m->caja[4] - medio) * s, sombra);
    int32_t nt = modelos_dibujar_modelo(m, pos, s, cx, cz, medio, 0, giro, origen, &cam, v.alfa, 1, sombra);
    if (config_entero("MODELOS_TRAZA", 0) && mods_cuadro_contador % 60 == 0) {
        float v0[2] = {0, 0};
        uint32_t id = 0, n = 0;
        const VerticeHd *vs = nullptr;
        for (int i = 0; hd_triangulos_tramo(i, &id, &vs, &n); i++)
            if (id == m->textura && n) v0[0] = vs[0].x, v0[1] = vs[0].y;
        REG(2, "visor: carta %d s %g caja (%g,%g,%g)-(%g,%g,%g) nt %d de %d P0 (%g,%g,%g) v0 %g,%g", (int)v.carta, s,
            m->caja[0], m->caja[1], m->caja[2], m->caja[3], m->caja[4], m->caja[5], (int)nt, (int)(m->vertices / 3),
            pos ? pos[0] : 0, pos ? pos[1] : 0, pos ? pos[2] : 0, v0[0], v0[1]);
    }
}

}  // namespace

// Repaints the canvas only when the key differs: card, imported name, backdrop kind, or whether
// there is a model.
void modelos_visor_dibujar(int tiene_modelo) {
    VisorModelos &v = modelos_visor;
    auto &k = v.clave;
    // A handle that is no longer registered is replaced, and the key is dropped with it so that
    // the new canvas gets painted.
    if (!v.panel || !lienzo_registro(v.panel)) {
        v.panel = lienzo_pantalla(3);
        k.hecha = 0;
        if (!v.panel) return;
    }
    uint32_t tiene = tiene_modelo ? 1 : 0;
    if (k.hecha && k.carta == v.carta && k.fondo_estudio == v.fondo_estudio && k.tiene_modelo == tiene &&
        !strcmp(k.importado, v.importado))
        return;
    k.hecha = 1, k.carta = v.carta, k.fondo_estudio = v.fondo_estudio, k.tiene_modelo = tiene;
    memcpy(k.importado, v.importado, sizeof k.importado);
    int32_t w = 0, h = 0;
    uint8_t *p = lienzo_pixeles(v.panel, &w, &h);
    if (!p) return;
    fondo(p, w, h, v.fondo_estudio != 0);
    char t[MODELOS_NOMBRE + 300];
    titulo(t, sizeof t);
    lienzo_rectangulo(v.panel, 0, 0, 320, 26, 0, 0x0B0E18E8, 0x0B0E1800);
    float x = 160 - texto_ancho(13, t) / 2;
    // The dark copy goes first, one unit right and down, so that the gold text lands on top of its
    // own shadow.
    texto_dibujar(v.panel, x + 1, 7, 13, 0x000000FF, 170, t);
    texto_dibujar(v.panel, x, 6, 13, 0xF2D27AFF, 255, t);
    if (!tiene) centrado(v.panel, 114, 11, 0xB9C2D8FF, "Esta carta no tiene modelo 3D");
    lienzo_rectangulo(v.panel, 0, 214, 320, 26, 0, 0x0B0E1800, 0x0B0E18F0);
    centrado(v.panel, 226, 8, 0xB9C2D8FF, "Cruceta: girar    L1/R1: acercar    Círculo: salir");
    hd_refrescar_imagen(v.panel);
}

// One step per frame: input, fade, movement, then a fresh triangle list.
void modelos_visor_cuadro(void) {
    VisorModelos &v = modelos_visor;
    if (!v.abierto && v.alfa <= 0) {
        if (v.dibujado) hd_triangulos_vaciar();  // once, after the fade
        v.dibujado = 0;
        return;
    }
    // Bits that are down now and were up last frame: 0x0030 after 0x0010 leaves 0x0020. Toggles
    // and card changes use these; turning, tilting and zooming use the held buttons.
    uint16_t pulsado = (uint16_t)(v.mando & ~v.mando_anterior);
    v.mando_anterior = v.mando;
    if (v.abierto) {
        uint16_t b = v.mando;
        if (b & BOTON_IZQUIERDA) v.giro -= 3;
        if (b & BOTON_DERECHA) v.giro += 3;
        if (b & BOTON_ARRIBA) v.inclinacion += 2;
        if (b & BOTON_ABAJO) v.inclinacion -= 2;
        v.inclinacion = std::clamp(v.inclinacion, -60.0f, 80.0f);
        if (b & BOTON_R1) v.zoom *= 1.025f;
        if (b & BOTON_L1) v.zoom /= 1.025f;
        v.zoom = std::clamp(v.zoom, 25.0f, 400.0f);
        // giro_solo is in degrees per second, so 30 adds half a degree per frame below. Any speed
        // other than zero is switched off.
        if (pulsado & BOTON_TRIANGULO) v.giro_solo = v.giro_solo == 0 ? 30 : 0;
        if (pulsado & BOTON_CUADRADO) v.animacion = !v.animacion;
        if (pulsado & BOTON_SELECT) v.inclinacion = 12, v.giro = 0, v.zoom = 100;
        if (pulsado & BOTON_R2) modelos_visor_siguiente(1);
        if (pulsado & BOTON_L2) modelos_visor_siguiente(-1);
        if (pulsado & BOTON_CIRCULO) v.abierto = 0, v.soltar = 1;
    }
    // Fading in takes 8 frames at 32 each and fading out 7 frames at 40 each.
    v.alfa = v.abierto ? std::min(255, v.alfa + 32) : std::max(0, v.alfa - 40);
    v.giro += v.giro_solo / 60;
    if (v.giro > 180 || v.giro < -180) v.giro = std::remainder(v.giro, 360.0f);  // whole turns off
    if (v.animacion) v.tiempo += 1.0f / 60;
    hd_triangulos_vaciar();
    v.dibujado = 1;
    if (v.alfa > 0) {
        ModeloCampo *m = modelo_visor();
        // The backdrop is queued before the model so that the model is drawn over it.
        modelos_visor_dibujar(m != nullptr);
        if (v.panel) quad_pantalla(v.panel, v.alfa);
        if (m) dibujar_modelo(m);
    }
    // The list was emptied above and nothing was added at alpha 0, so the idle path has nothing
    // left to clear.
    if (v.alfa == 0) v.dibujado = 0;
}

// The canvas has to be released before the memset, which wipes its handle along with all other
// state.
void modelos_visor_cerrar(void) {
    if (modelos_visor.panel && lienzo_registro(modelos_visor.panel)) lienzo_liberar(modelos_visor.panel);
    memset(&modelos_visor, 0, sizeof modelos_visor);
}
