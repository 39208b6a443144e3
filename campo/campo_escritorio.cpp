// The player's desk in front of the camera with its miniature board: all 20 zones of
// both players with their cards lying flat (turned sideways in defence, half a turn
// for the opponent), the card being placed floating over its target zone, and the
// opponent's monsters pulsing red during the attack-target choice. Drawn over the 3D
// models with the over-the-models camera.
#include <cmath>

#include "campo/campo_estado.h"
#include "campo/cartas.h"
#include "campo/modelos.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

// Draws the whole desk scene again on each call of campo_cartas_flotantes, from slot words read
// through mods_contexto and animation values kept in campo. campo_posicion_tablero turns a slot
// number into a desk position for the zones, cards, floating card and attack targets alike. The
// steps run from the bottom up: furniture, zone tiles and shadows, cards, floating card, target
// pulse. cartas_tablero also advances campo.giro, the turn that marcos_y_sombras reads for the
// shadows, so the drawing is not free of side effects.
static const char ETIQUETA[] = "mods";

// Row centres in z, from the player's edge outwards: own spells, own monsters, opponent's
// monsters, opponent's spells.
static const float FILAS_MINIATURA[4] = {-368, -310, -246, -188};

static uint32_t palabra(int s, CampoCasilla c) { return (uint32_t)duelo_casilla(mods_contexto, s, c); }

// Fails, leaving x and z untouched, for a slot out of range or in a hand. The opponent's columns
// are mirrored because that player sits across the table. Slot 21 is on side 1 with k = 1, so q =
// 2 and n = 4 - 1 = 3, which gives x = 56 plus the table shift and z = -246.
bool campo_posicion_tablero(int32_t s, float *x, float *z) {
    if (s < 0 || s >= DUELO_CANTIDAD_CASILLAS) return false;
    int lado = s >= CASILLAS_POR_LADO, k = s % CASILLAS_POR_LADO - CASILLA_MONSTRUOS;
    if (k < 0) return false;
    int columna = k % 5, magia = k / 5;
    int q = lado ? (magia ? 3 : 2) : (magia ? 0 : 1);
    int n = lado ? 4 - columna : columna;
    *x = (float)((n - 2) * 56 + campo_mesa(MESA_CORRIDO));
    *z = FILAS_MINIATURA[q];
    return true;
}

// Swings between 0 and 1. Taking the absolute value doubles the beat, so a factor of 0.12 peaks
// about every 26 frames.
static float pulso(float f) { return std::fabs(std::sin(f * (float)campo.cuadro_campo)); }

// A texture id of 0 draws nothing, so callers may pass a missing texture. Alpha is clamped before
// the cast because a value such as 260 would otherwise wrap to 4.
static void quad(const CamaraCampo *c, IdImagenHd t, const float q[4][3], int32_t alfa) {
    static const float UV[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    if (!t) return;
    campo_lote_imagen(t);
    campo_lote_quad(c, q, UV, (uint8_t)(alfa < 0 ? 0 : alfa > 255 ? 255 : alfa), false);
}

// Smaller y is higher here. The rail stays at -50 up to z = -280, then climbs 0.4 per unit: at z =
// -158 it is at -50 - 0.4 * 122 = -98.8.
static float alto_riel(float z) { return -50 - 0.4f * std::fmax(0.0f, z + 280); }

// ---- The desk ----

static void escritorio(const CamaraCampo *c) {
    const IdImagenHd *t = campo.texturas;
    // hw reaches 26 past the half width, which leaves room for the rails outside the mats.
    float W = (float)(campo_mesa(MESA_ANCHO) + 280), hw = W / 2 + 26;
    campo_lote_sombreado(1);
    // Four strips of 50.5 cover z from -600 to -398, exactly where the near mat begins.
    for (int i = 0; i < 4; i++) {
        float z0 = -600 + 50.5f * (float)i, z1 = z0 + 50.5f;
        const float q[4][3] = {{-hw, -27, z1}, {hw, -27, z1}, {hw, -27, z0}, {-hw, -27, z0}};
        quad(c, t[TEX_ESCRITORIO_OSCURO], q, 255);
    }
    // Layer by layer over both rails, so each layer is one mesh.
    for (int capa = 0; capa < 5; capa++)
        for (int lado = -1; lado <= 1; lado += 2) {
            // Multiplying by the side's sign mirrors one set of coordinates for both rails: xa is
            // the outer edge, xb lies 10 further in.
            float s = (float)lado, xa = s * hw, xb = s * (hw - 10);
            for (int i = 0; i < 6; i++) {
                float z0 = -600 + 442.0f / 6 * (float)i, z1 = z0 + 442.0f / 6;
                float y0 = alto_riel(z0), y1 = alto_riel(z1);
                // All five layers hang on the rail height at both ends of the segment, so they
                // follow its slope. The lip lies 3 to 5 above the top face and the glow band 9 to
                // 11 above it.
                const float capas[5][4][3] = {
                    {{xa, y1, z1}, {xa, y0, z0}, {xa, -27, z0}, {xa, -27, z1}},                  // side face
                    {{xb, y1, z1}, {xa, y1, z1}, {xa, y0, z0}, {xb, y0, z0}},                    // top face
                    {{xb, y1, z1}, {xb, y0, z0}, {xb, y0 + 4, z0}, {xb, y1 + 4, z1}},            // edge
                    {{xb, y1 - 5, z1}, {xa, y1 - 5, z1}, {xa, y0 - 3, z0}, {xb, y0 - 3, z0}},    // lip
                    {{xb, y1 - 11, z1}, {xb, y0 - 11, z0}, {xb, y0 - 9, z0}, {xb, y1 - 9, z1}},  // glow band
                };
                static const TexturaCampo TEXTURAS[5] = {TEX_COSTADO_ESCRITORIO, TEX_COSTADO_RIEL, TEX_BORDE_AZUL,
                                                         TEX_MADERA_CLARA, TEX_BANDA_5AC8FF};
                static const int32_t ALFAS[5] = {255, 255, 255, 200, 190};
                quad(c, t[TEXTURAS[capa]], capas[capa], ALFAS[capa]);
            }
        }
    // The two dark bases share the centre and depth of the mats drawn later and lie one unit lower
    // (-2 against -1), so the mats cover them. They meet at z = -280: -339 + 59 and -219 - 61.
    campo_rect_mesa(c, t[TEX_ESCRITORIO_OSCURO], 0, -339, W, 118, 0, 255, -2);
    campo_rect_mesa(c, t[TEX_ESCRITORIO_OSCURO], 0, -219, W, 122, 0, 255, -2);
    campo_lote_sombreado(0);
    if (t[TEX_SOMBRA_V])
        for (int lado = -1; lado <= 1; lado += 2) {
            float s = (float)lado, xa = s * (hw - 10), xb = s * (hw - 56);
            const float q[4][3] = {{xb, -79, -158}, {xa, -79, -158}, {xa, -30.2f, -398}, {xb, -30.2f, -398}};
            quad(c, t[TEX_SOMBRA_V], q, 170);
        }
    const float labio[4][3] = {{-hw, alto_riel(-150), -150}, {hw, alto_riel(-150), -150},
                               {hw, altura_escritorio(-158), -158}, {-hw, altura_escritorio(-158), -158}};
    quad(c, t[TEX_BORDE_AZUL], labio, 255);
    campo_rect_mesa(c, t[TEX_TAPETE], 0, -339, W - 10, 118, 0, 255, -1);
    campo_rect_mesa(c, t[TEX_TAPETE_2], 0, -219, W - 10, 122, 0, 255, -1);
    // The offset grows with the frame counter, and both mats take the same value, so their
    // sparkles drift at one pace.
    float d = 0.0006f * (float)campo.cuadro_campo;
    if (t[TEX_DESTELLOS]) {
        campo_rect_mesa_desliza(c, t[TEX_DESTELLOS], -(W - 10) / 2, (W - 10) / 2, -398, -280, 300, d, d, 140, 1.2f);
        campo_rect_mesa_desliza(c, t[TEX_DESTELLOS], -(W - 10) / 2, (W - 10) / 2, -280, -158, 300, d, d, 140, 1.2f);
    }
    // The second rectangle swaps the left and right texture edges, so one shadow image serves both
    // sides of the mat.
    static const float IZQ[4] = {0, 0, 1, 1}, DER[4] = {1, 0, 0, 1};
    // Centre z and depth of each mat. These repeat the numbers of the mat calls above and must
    // change with them.
    const float mats[2][2] = {{-339, 118}, {-219, 122}};
    for (const auto &m : mats) {
        campo_rect_mesa_uv(c, t[TEX_SOMBRA_H], IZQ, -(W - 10) / 2 + 14, m[0], 28, m[1], 0, 210, 1.4f);
        campo_rect_mesa_uv(c, t[TEX_SOMBRA_H], DER, (W - 10) / 2 - 14, m[0], 28, m[1], 0, 210, 1.4f);
    }
}

// The range test comes first, so campo_fusion_retiene is asked only about the opponent's five
// monster zones.
static bool oculta_por_fusion(int s) { return s >= 20 && s <= 24 && campo_fusion_retiene(s); }

// The first pass lays tiles under occupied zones and the second puts a glow on all 20, so the glow
// ends up over the tiles. The card shadows come last. Their turn is the one campo.giro reached in
// the previous draw, since cartas_tablero runs after this.
static void marcos_y_sombras(const CamaraCampo *c) {
    const IdImagenHd *t = campo.texturas;
    for (int pasada = 0; pasada < 2; pasada++)
        for (int lado = 0; lado < 2; lado++) {
            IdImagenHd imagen = pasada == 0 ? t[lado ? TEX_BALDOSA_ROJO : TEX_BALDOSA_AZUL]
                                            : t[lado ? TEX_BRILLO_ZONA_ROJO : TEX_BRILLO_ZONA_AZUL];
            for (int k = 0; k < 10 && imagen; k++) {
                int s = CASILLAS_POR_LADO * lado + CASILLA_MONSTRUOS + k;
                if (pasada == 0 && !(campo_casilla_ocupada(s) && (palabra(s, CASILLA_CARTA) & 0xFFFF))) continue;
                float x = 0, z = 0;
                campo_posicion_tablero(s, &x, &z);
                int q = lado ? (k / 5 ? 3 : 2) : (k / 5 ? 0 : 1);
                int n = lado ? 4 - k % 5 : k % 5;
                // A wave between 0 and 1 that passes over the zones: each column lags the one
                // before by 0.45, each row by five times that. Alpha thus runs from 95 to 135 for
                // tiles and from 70 to 180 for the glow.
                float w = 0.5f + 0.5f * std::sin(0.07f * (float)campo.cuadro_campo - 0.45f * (float)(n + 5 * q));
                int32_t alfa = pasada == 0 ? (int32_t)(95 + 40 * w) : (int32_t)(70 + 110 * w);
                campo_rect_mesa(c, imagen, x, z, 56, 58, 0, alfa, 0.3f);
            }
        }
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        float x, z;
        if (!campo_posicion_tablero(s, &x, &z) || !campo_casilla_ocupada(s) || !(palabra(s, CASILLA_CARTA) & 0xFFFF))
            continue;
        if (oculta_por_fusion(s)) continue;
        campo_rect_mesa(c, t[TEX_SOMBRA_SUAVE], x + 3, z - 5, 56, 60, campo.giro[s] + (s >= 15 ? 180.0f : 0.0f), 190,
                        0.15f);
    }
}

// ---- Cards on the board ----

// The face of a card lying on the board: the anime face with its rectangle, the pack
// back, or a composed face or back; false when there is none.
struct CaraTablero {
    IdImagenHd imagen;
    float uv[4];
    int tipo;  // 0 anime face, 1 pack back, 2 composed
};
// tipo records which source supplied the image, because dibujar_cara derives the width from it.
// Face down, the card's own face is never requested, only a back.
static bool cara_tablero(int32_t carta, int32_t atk, int32_t def, bool abajo, CaraTablero *r) {
    r->uv[0] = r->uv[1] = 0, r->uv[2] = r->uv[3] = 1;
    if (abajo) {
        r->imagen = campo_dorso_pack(), r->tipo = 1;
        if (!r->imagen) r->imagen = campo_carta_chica(carta, atk, def, 1, 0), r->tipo = 2;
    } else {
        r->imagen = anime_imagen_carta(carta, atk, def, r->uv), r->tipo = 0;
        // The rectangle is reset because the anime lookup was handed r->uv and a composed face
        // needs the full image.
        if (!r->imagen) r->imagen = campo_carta_chica(carta, atk, def, 0, 0), r->tipo = 2, r->uv[0] = r->uv[1] = 0,
        r->uv[2] = r->uv[3] = 1;
    }
    return r->imagen != 0;
}

// depth = 48 x the scale; width by its kind (composed faces are 44/48 of it).
static void dibujar_cara(const CamaraCampo *c, const CaraTablero &f, float x, float z, float fondo, float grados,
                         int32_t alfa, float alza) {
    // A composed face 60 deep is 55 wide; the other kinds divide the depth by the anime picture's
    // proportion.
    float ancho = f.tipo == 2 ? fondo * 44 / 48 : fondo / anime_proporcion();
    campo_rect_mesa_uv(c, f.imagen, f.uv, x, z, ancho, fondo, grados, alfa, alza);
}

// Call it once per frame: each call moves the turn of every card it draws one step further. A zone
// shows its present card or, when it has none, the fading copy of the one that left.
static void cartas_tablero(const CamaraCampo *c, int32_t zc) {
    const IdImagenHd *t = campo.texturas;
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        float x, z;
        if (!campo_posicion_tablero(s, &x, &z)) continue;
        int lado = s >= CASILLAS_POR_LADO;
        // This stands before the occupancy test, so an empty zone under the cursor is marked too.
        if (s == zc && t[TEX_ORO_CURSOR]) {
            campo_rect_mesa(c, t[TEX_ORO_CURSOR], x, z, 48, 52, 0, 50 + (int32_t)(40 * pulso(0.12f)), 0.5f);
            if (t[TEX_MARCO_ORO]) campo_rect_mesa(c, t[TEX_MARCO_ORO], x, z, 60, 64, 0, 190 + (int32_t)(65 * pulso(0.12f)), 0.6f);
        }
        uint32_t carta = palabra(s, CASILLA_CARTA) & 0xFFFF, banderas = palabra(s, CASILLA_BANDERAS) & 0xFFFF;
        if (campo_casilla_ocupada(s) && carta) {
            // The 16-bit casts restore the sign: a bonus word of 0xFF38 counts as -200, so an
            // attack of 1500 shows as 1300.
            int32_t bonos = (int16_t)palabra(s, CASILLA_BONO) + (int16_t)palabra(s, CASILLA_BONO2);
            int32_t atk = (int16_t)palabra(s, CASILLA_ATK) + bonos, def = (int16_t)palabra(s, CASILLA_DEF) + bonos;
            CaraTablero f;
            if (!cara_tablero((int32_t)carta, atk, def, banderas & 0x1000, &f) || oculta_por_fusion(s)) continue;
            float meta = (banderas & 0x0800) ? 90.0f : 0.0f;
            // A different card in the slot takes its turn at once; only a card that stays and
            // changes position swings round. The opponent's half turn is added later and never
            // stored in giro.
            if (carta != campo.carta_giro[s]) campo.giro[s] = meta, campo.carta_giro[s] = carta;
            // Each frame covers 18 % of the remaining angle: from 0 towards 90 it goes to 16.2,
            // then about 29.5.
            campo.giro[s] += 0.18f * (meta - campo.giro[s]);
            float a = campo.aparicion[s];
            // k is 1 when the card appears and 0 once it has landed. At k = 1 the card is 48 *
            // 1.25 = 60 deep and 26 up, the size and mean height of the floating card, so the
            // landing continues from there.
            float k = a >= 1 ? 0.0f : a <= 0 ? 1.0f : 1 - campo_suave(a);
            float e = 1 + 0.25f * k;
            float grados = campo.giro[s] + (lado ? 180.0f : 0.0f);
            dibujar_cara(c, f, x, z, 48 * e, grados, (int32_t)(255 * (1 - 0.1f * k)), 26 * k);
            if ((banderas & 0x4000) && t[TEX_CAPA_OSCURA]) campo_rect_mesa(c, t[TEX_CAPA_OSCURA], x, z, 44, 48, grados, 95, 0.2f);
        } else if (campo.desvanecer[s] > 0 && campo.saliente_carta[s]) {
            // The card's words are gone from the slot by now, so the saved saliente copies supply
            // its face and position. It rises by up to 3 units as it fades.
            uint32_t b = campo.saliente_banderas[s];
            CaraTablero f;
            if (!cara_tablero((int32_t)campo.saliente_carta[s], (int32_t)campo.saliente_atk[s],
                              (int32_t)campo.saliente_def[s], b & 0x1000, &f))
                continue;
            float grados = ((b & 0x0800) ? 90.0f : 0.0f) + (lado ? 180.0f : 0.0f);
            float v = campo.desvanecer[s];
            dibujar_cara(c, f, x, z, 48, grados, (int32_t)(255 * v), 3 * (1 - v));
        }
    }
}

// ---- The floating card ----

static bool es_material(uint32_t carta) {
    uint16_t m[5];
    int32_t n = campo_materiales_fusion(m, 5);
    for (int32_t i = 0; i < n; i++)
        if (m[i] == carta) return true;
    return false;
}

static void carta_flotante(const CamaraCampo *c, int32_t zc) {
    int32_t fase = campo_fase();
    if (zc < 0) return;
    if (config_entero("CAMPO_TRAZA", 0) && campo.cuadro_campo % 20 == 0 && (fase == 7 || fase == 8))
        REG(2, "fase %d zc %d", fase, zc);
    bool fusionando = anime_fusionando() != 0;
    // Phase 4 goes on only without a fusion; any phase other than 4, 7 and 8 ends here.
    if (fase == 4 ? fusionando : fase != 7 && fase != 8) return;
    int32_t n = campo_fusion_contador();  // the result waits for the fusion display
    // Counts 0 to 60 draw nothing; a negative count does not hold the card back.
    if (fase == 7 && fusionando && n >= 0 && n < 61) return;
    int32_t turno = campo_turno();
    uint32_t carta = 0;
    int32_t mano = -1;
    if (turno == 0) {
        mano = fusionando ? anime_primera_elegida() : anime_cursor_mano();
        if (mano >= 0 && mano <= 4) carta = palabra(mano, CASILLA_CARTA) & 0xFFFF;
    } else if (campo_fusion_rival_vista()) {
        carta = campo_carta_mano_flotante();
    }
    if (!carta || (fase == 4 && campo.l2r2_pulsado)) return;
    float x, z;
    if (!campo_posicion_tablero(zc, &x, &z)) return;
    DatosCarta d;
    carta_datos(&d, (int32_t)carta);
    CaraTablero f{};
    // The turn test must come first: on the opponent's turn mano is still -1. On the player's turn
    // a non-zero carta proves that mano is 0 to 4.
    bool abajo = turno == 0 && (palabra(mano, CASILLA_BANDERAS) & 0x1000) && !(fusionando && fase != 7);
    if (abajo && (f.imagen = campo_dorso_pack()) != 0) {
        f.tipo = 1, f.uv[2] = f.uv[3] = 1;
    } else if (!cara_tablero((int32_t)carta, d.atk, d.def, false, &f)) {
        return;
    }
    // While the slot still holds one of the materials, the result is not there yet, so nothing is
    // drawn.
    if (fase == 7 && fusionando && es_material(carta)) return;
    float alza = 26 + 3 * std::sin(0.08f * (float)campo.cuadro_campo);
    float tam = 60, alfa = 235;
    if (fase == 7 && n > 60) {  // the fusion result fades in while shrinking to its size
        // At count 61, k is 0.1, giving alpha 23 and depth 68.1; from 70 on it is 235 and 60.
        float k = std::fmin(1.0f, (float)(n - 60) / 10);
        alfa = (float)(int32_t)(235 * k), tam = 60 * (1 + 0.15f * (1 - k));
    }
    dibujar_cara(c, f, x, z, tam, 0, (int32_t)alfa, alza);
    if (config_entero("CAMPO_TRAZA", 0) && campo.cuadro_campo % 20 == 0)
        REG(2, "flota carta %u zona %d anime %u", carta, zc, f.tipo == 0 ? f.imagen : 0u);
}

// Marks the side whose turn it is not, and only monsters whose slot has flag 0x8000 and a card.
// Alpha beats between 70 and 120.
static void objetivo_ataque(const CamaraCampo *c) {
    IdImagenHd t = campo.texturas[TEX_ROJO_OBJETIVO];
    if (campo_fase() != 5 || duelo_global(mods_contexto, GLOBAL_SUBESTADO) != 6 || !t) return;
    int otro = campo_turno() ? 0 : 1;
    for (int k = 0; k < 5; k++) {
        int s = CASILLAS_POR_LADO * otro + CASILLA_MONSTRUOS + k;
        float x = 0, z = 0;
        if (!(palabra(s, CASILLA_BANDERAS) & 0x8000) || !(palabra(s, CASILLA_CARTA) & 0xFFFF)) continue;
        campo_posicion_tablero(s, &x, &z);
        campo_rect_mesa(c, t, x, z, 50, 54, 0, 70 + (int32_t)(50 * pulso(0.1f)), 0.6f);
    }
}

// The context check guards every slot read below. The cursor slot is read once so that the zone
// mark and the floating card agree within a frame.
void campo_cartas_flotantes(const CamaraCampo *c) {
    if (!mods_contexto) return;
    escritorio(c);
    marcos_y_sombras(c);
    int32_t zc = campo_casilla_cursor(nullptr);
    cartas_tablero(c, zc);
    carta_flotante(c, zc);
    objetivo_ataque(c);
}
