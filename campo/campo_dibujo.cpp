// The two drawing passes of a field frame (under and over the 3D models), the
// per-slot animation that makes a card land, wait, sound, settle and fade, and the
// pieces these passes draw themselves: backdrop, arena braces, floor and fence, zone
// frames, the spiral glow, face-down cards lying in the arena, the upright spells and
// traps, and the small-face cache every card drawer of the field shares.
//
// World units: x right, y down (the floor at y -24, negative is higher), z away from
// the player.
#include <cmath>
#include <cstdlib>

#include "campo/campo_estado.h"
#include "campo/cartas.h"
#include "campo/modelos.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/imagenes.h"
#include "mods/mods.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

// Each frame, campo_dibujar_mesa counts the frame, steps the slot animations and then draws the
// lower layer; campo_dibujar_encima draws the upper one with a camera derived from the frame's.
// Both work on the shared state in campo, where animar compares the duel's slots with what it saw
// the frame before and turns the differences into counters. The drawers read those counters for
// height and opacity. Steps are counted in calls, not in time, so each pass is meant to run once
// per frame, with the lower one first.
static const char ETIQUETA[] = "mods";

void (*campo_oyente_sonido)(uint32_t sonido) = nullptr;
// The buffer this returns must come from malloc, because campo_carta_chica releases it with free.
// A null result makes that function return 0.
uint8_t *(*campo_componer_chica)(int32_t, int32_t, int32_t, int, int32_t *, int32_t *) = carta_componer_cara;

static bool en_combate(int s) {
    // The simulated state is a mask with one bit per slot, so bit 20 puts slot 20 in combat. The
    // range test keeps the shift within the word.
    return modelos_casilla_en_combate(s) || (s >= 0 && s < 30 && (campo_simulado.en_combate >> s) & 1);
}
static bool fusion_retiene(int s) {
    return campo_fusion_retiene(s) || (s >= 0 && s < 30 && (campo_simulado.fusion_retiene >> s) & 1);
}

static bool trazar(void) { return config_entero("CAMPO_TRAZA", 0) != 0; }

static uint32_t palabra_casilla(int s, CampoCasilla c) {
    return mods_contexto ? (uint32_t)duelo_casilla(mods_contexto, s, c) : 0;
}
static uint32_t banderas_de(int s) { return palabra_casilla(s, CASILLA_BANDERAS) & 0xFFFF; }
static uint32_t carta_de(int s) { return palabra_casilla(s, CASILLA_CARTA) & 0xFFFF; }

// Zones 5..14 of each side, in slot order.
static bool es_zona(int s) {
    int k = s % CASILLAS_POR_LADO;
    return s >= 0 && s < DUELO_CANTIDAD_CASILLAS && k >= CASILLA_MONSTRUOS;
}
// Does no range check of its own; its callers filter with es_zona first.
static bool es_monstruo(int s) {
    int k = s % CASILLAS_POR_LADO;
    return k >= CASILLA_MONSTRUOS && k < CASILLA_MAGIAS;
}

// A slot in combat counts as occupied even when its 0x8000 flag is clear, so its zone stays lit
// through the battle.
bool campo_casilla_ocupada(int32_t s) {
    if (!es_zona(s)) return false;
    return (banderas_de(s) & 0x8000) || en_combate(s);
}

IdImagenHd campo_dorso_pack(void) {
    // The search is marked as done before its result is known, so a pack without this image is not
    // searched again on every frame.
    if (!campo.dorso_buscado) {
        campo.dorso_buscado = 1;
        campo.dorso_pack = packs_imagen("images/carta-anime/dorso.png");
    }
    return campo.dorso_pack;
}

// ---- Small faces ----

IdImagenHd campo_carta_chica(int32_t carta, int32_t atk, int32_t def, int32_t dorso, int32_t estrella) {
    // The cache owns the canvases. A caller should draw the returned one at once and not keep it,
    // since a later miss may repaint it with another card.
    int libre = -1, viejo = -1;
    for (int i = 0; i < CAMPO_CHICAS; i++) {
        CartaChica &e = campo.chicas[i];
        if (!e.lienzo) {
            if (libre < 0) libre = i;
            continue;
        }
        // The whole set of inputs is the key: the same card with a changed attack value gets an
        // entry of its own.
        if (e.carta == (uint32_t)carta && e.atk == (uint32_t)atk && e.def == (uint32_t)def &&
            e.dorso == (uint32_t)dorso && e.estrella == estrella) {
            e.uso = campo.cuadro_campo;
            return e.lienzo;
        }
        // Tracks the entry unused for longest, which is the one given up when no slot is empty.
        if (viejo < 0 || e.uso < campo.chicas[viejo].uso) viejo = i;
    }
    int32_t w = 0, h = 0;
    // Composing comes before any entry is touched, so a failure here leaves the cache as it was.
    uint8_t *pixeles = campo_componer_chica(carta, atk, def, dorso, &w, &h);
    if (!pixeles) {
        if (trazar()) REG(2, "chica %d: sin pixeles", carta);
        return 0;
    }
    int ranura = libre >= 0 ? libre : viejo;
    CartaChica &e = campo.chicas[ranura];
    if (!e.lienzo) e.lienzo = lienzo_crear(w, h);
    if (!e.lienzo) {
        if (trazar()) REG(2, "chica %d: sin lienzo (ranura %d, libre %d viejo %d)", carta, ranura, libre, viejo);
        free(pixeles);
        return 0;
    }
    // A reused canvas still holds the former card, so it is wiped first.
    lienzo_llenar(e.lienzo, 0);
    lienzo_dibujar_imagen(e.lienzo, pixeles, w, h, 0, 0, (float)w, (float)h, 255, 256);
    if (estrella >= 1 && estrella <= 10) {
        int32_t iw = 0, ih = 0;
        uint8_t *icono = carta_icono_guardian(estrella, &iw, &ih);
        if (icono && iw > 0) {
            // The icon is laid out on a 48 by 56 face and scaled to the real one: on a face 96
            // wide it is 30 wide and starts at x 6. Its height follows from its own proportions.
            float ancho = 15.0f * (float)w / 48.0f;
            lienzo_dibujar_imagen(e.lienzo, icono, iw, ih, 3.0f * (float)w / 48.0f, 38.5f * (float)h / 56.0f, ancho,
                                  ancho * (float)ih / (float)iw, 255, 256);
        }
        free(icono);
    }
    lienzo_subir(e.lienzo);
    free(pixeles);
    // The key is stored only after the canvas is painted, so an entry never claims a face it
    // failed to get.
    e.carta = (uint32_t)carta, e.atk = (uint32_t)atk, e.def = (uint32_t)def, e.dorso = (uint32_t)dorso;
    e.estrella = estrella;
    e.uso = campo.cuadro_campo;
    return e.lienzo;
}

// ---- Slot animation ----

static void sonar_carta(void) {
    if (campo_oyente_sonido) campo_oyente_sonido(campo.sonido_carta);
    sonidos_tocar((int)campo.sonido_carta, 256);
}

// Steps one slot by one frame. A new card goes through aparicion from 0 to 1 in 29 frames, then
// espera for 18, then the sound, then subida from 0 to 1 in 23. Each stage blocks the next, so
// setting one counter back replays the sequence from that point.
static void animar(int s) {
    bool combate = en_combate(s);
    uint32_t banderas = banderas_de(s);
    bool ocupada = (banderas & 0x8000) || combate;
    int32_t carta = ocupada ? (int32_t)carta_de(s) : 0;
    bool abajo = carta != 0 && (banderas & 0x1000);
    if (carta != 0) {
        bool boca_abajo_paso = true;  // go to step 3 (face down) or step 4
        if (carta == campo.carta_previa[s]) {
            if (!campo.boca_abajo_previa[s]) {
                boca_abajo_paso = abajo;
            } else if (!abajo) {
                // A card turned face up settles again: a wait of 1 runs out further down in this
                // same call, which plays the sound, and the rise starts on the next frame. If
                // combat has already shown the turn, it is not repeated.
                if (!campo.combate_visto[s]) campo.subida[s] = 0, campo.espera[s] = 1;
                boca_abajo_paso = false;
            }
        } else {
            int32_t fase = campo_fase();
            // During the first 30 frames, or outside phases 4 to 10, a card found in a slot is
            // taken as already lying there: it starts settled and makes no sound.
            if (campo.cuadro_campo <= 30 || fase < 4 || fase > 10)
                campo.aparicion[s] = campo.subida[s] = 1;
            else
                campo.aparicion[s] = campo.subida[s] = 0;
            campo.espera[s] = 0;
            boca_abajo_paso = abajo;
        }
        // A face-down monster entering combat is revealed once; combate_visto keeps the later
        // frames of the same battle from restarting it.
        if (boca_abajo_paso && es_monstruo(s) && combate && !campo.combate_visto[s]) {
            campo.combate_visto[s] = 1;
            campo.subida[s] = 0, campo.espera[s] = 1;
        }
        // Rearmed only while the card is still face down after combat, so its next battle reveals
        // it again.
        if (!combate && abajo) campo.combate_visto[s] = 0;
        campo.boca_abajo_previa[s] = abajo ? 1 : 0;
    }
    // The slot's stored values still describe the last frame with a card, since they are refreshed
    // only while one is present. They are copied aside here so the departing card can fade. A card
    // replaced directly by another starts no fade.
    if (carta == 0 && campo.carta_previa[s] != 0 && campo.cuadro_campo > 30) {
        campo.saliente_banderas[s] = campo.banderas[s];
        campo.saliente_atk[s] = (uint32_t)campo.atk[s];
        campo.saliente_def[s] = (uint32_t)campo.def[s];
        campo.saliente_carta[s] = (uint32_t)(uint16_t)campo.carta_previa[s];
        campo.desvanecer[s] = 1;
    } else if (carta != 0) {
        campo.banderas[s] = banderas;
        campo.atk[s] = (int16_t)palabra_casilla(s, CASILLA_ATK);
        campo.def[s] = (int16_t)palabra_casilla(s, CASILLA_DEF);
    }
    // Takes about 25 frames from 1. The value may end slightly below 0, so readers should test for
    // greater than 0.
    if (campo.desvanecer[s] > 0) campo.desvanecer[s] -= 0.04f;
    if (campo.aparicion[s] < 1 && s >= 20 && s <= 24 && fusion_retiene(s)) {
        // the opponent's fusion display still holds the zone: the card waits
    } else if (campo.aparicion[s] < 1) {
        campo.aparicion[s] += 0.035f;
        if (campo.aparicion[s] >= 1) campo.aparicion[s] = 1, campo.espera[s] = 18;
    } else if (campo.espera[s] > 0) {
        // The sound belongs to the step from 1 to 0, so a slot whose wait was set to 0 stays
        // silent.
        if (--campo.espera[s] == 0) sonar_carta();
    } else {
        campo.subida[s] = std::fmin(1.0f, campo.subida[s] + 0.045f);
    }
    // Must stay last: the tests above need the card of the previous frame.
    campo.carta_previa[s] = (int16_t)carta;
}

void campo_animar_casillas(void) {
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++)
        if (es_zona(s)) animar(s);
}

// A slot out of range gets an all-zero result rather than leaving the caller's struct unset.
void campo_animacion_casilla(int32_t s, AnimacionCasilla *a) {
    if (s < 0 || s >= DUELO_CANTIDAD_CASILLAS) {
        *a = AnimacionCasilla{};
        return;
    }
    a->aparicion = campo.aparicion[s], a->subida = campo.subida[s], a->desvanecer = campo.desvanecer[s];
    a->giro = campo.giro[s], a->espera = campo.espera[s];
}

// ---- Arena pieces ----

static const float UV_TODO[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

static void quad(const CamaraCampo *c, IdImagenHd imagen, const float q[4][3], int32_t alfa) {
    if (!imagen) return;
    campo_lote_imagen(imagen);
    // The clamp matters because the cast alone would wrap: an opacity of 300 would come out as 44.
    campo_lote_quad(c, q, UV_TODO, (uint8_t)(alfa < 0 ? 0 : alfa > 255 ? 255 : alfa), false);
}

// Slanted bars from the arena's edge at (374 s, -11) down and out to (620 s, 140),
// 22 deep, with an underside, a post at 45 % of the way and a plate at the edge.
void campo_soportes_mesa(const CamaraCampo *c) {
    IdImagenHd cara = campo.texturas[TEX_PANTALLA_EXTERIOR], bajo = campo.texturas[TEX_PANTALLA_INTERIOR];
    static const float CENTROS[2] = {-100, 240};
    for (int lado = -1; lado <= 1; lado += 2) {
        // The sign mirrors every x, so one set of coordinates serves both edges.
        float s = (float)lado;
        for (float zc : CENTROS) {
            float z0 = zc - 11, z1 = zc + 11;
            float ax = 374 * s, ay = -11, bx = 620 * s, by = 140;
            const float arriba[4][3] = {{ax, ay, z0}, {ax, ay, z1}, {bx, by, z1}, {bx, by, z0}};
            const float debajo[4][3] = {{ax, ay + 8, z0}, {ax, ay + 8, z1}, {bx, by + 8, z1}, {bx, by + 8, z0}};
            quad(c, cara, arriba, 255);
            quad(c, bajo, debajo, 255);
            // On the right side this puts the top of the post at x 374 + 0.45 * 246 = 484.7 and y
            // -11 + 0.45 * 151 = 56.95, on the bar's slope.
            float px = ax + 0.45f * (bx - ax), py = ay + 0.45f * (by - ay);
            const float poste[4][3] = {{px - 6 * s, py, zc}, {px + 6 * s, py, zc}, {px + 6 * s, 140, zc}, {px - 6 * s, 140, zc}};
            quad(c, bajo, poste, 255);
            const float placa[4][3] = {{ax, -24, z0 - 8}, {ax, -24, z1 + 8}, {ax, 8, z1 + 8}, {ax, 8, z0 - 8}};
            quad(c, cara, placa, 255);
        }
    }
}

// Cells in rows along z (j), each row from the left (i); corners (i, j + 1),
// (i + 1, j + 1), (i + 1, j), (i, j).
static const int CELDA[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
// Split into 5 by 8 cells, this gives pieces 136 wide and 63.75 deep.
constexpr float SUELO_X0 = -340, SUELO_X1 = 340, SUELO_Z0 = -190, SUELO_Z1 = 320;

// The opacity is cast without a clamp, so callers must keep it within 0 to 255.
static void rejilla_suelo(const CamaraCampo *c, IdImagenHd imagen, float escala, float du, float dv, int32_t alfa) {
    if (!imagen) return;
    campo_lote_imagen(imagen);
    for (int j = 0; j < 8; j++)
        for (int i = 0; i < 5; i++) {
            float q[4][3], uv[4][2];
            for (int k = 0; k < 4; k++) {
                float x = SUELO_X0 + (float)(i + CELDA[k][0]) * (SUELO_X1 - SUELO_X0) / 5;
                float z = SUELO_Z0 + (float)(j + CELDA[k][1]) * (SUELO_Z1 - SUELO_Z0) / 8;
                q[k][0] = x, q[k][1] = -24, q[k][2] = z;
                // Texture coordinates come from world position, so the pattern runs on across cell
                // borders and repeats every escala units. The 100 keeps them positive: at x -340
                // and scale 272, u is 98.75.
                uv[k][0] = 100 + du + x / escala, uv[k][1] = 100 + dv - z / escala;
            }
            campo_lote_quad(c, q, uv, (uint8_t)alfa, true);
        }
}

void campo_suelo_arena(const CamaraCampo *c) {
    rejilla_suelo(c, campo_textura_suelo(), 272, 0, 0, 255);
    // The second layer slides over the still floor, moving one full repeat sideways in about 2857
    // frames and 0.4 of that in depth.
    float t = 0.00035f * (float)campo.cuadro_campo;
    rejilla_suelo(c, campo.texturas[TEX_DESTELLOS], 700, t, 0.4f * t, 150);
}

void campo_cerca_arena(const CamaraCampo *c) {
    // The x where the two wings at z -190 end: a table width of 400 gives 340 + 26 = 366. The
    // pieces leave the span from -290 to 290 open there, and the one from -114 to 114 open at z
    // 320.
    float h = (float)(campo_mesa(MESA_ANCHO) + 280) / 2 + 26;
    const float piezas[10][6] = {
        {-290, 320, -114, 320, 1, 0}, {114, 320, 290, 320, 1, 0},   {290, 320, 340, 270, 0, 1},
        {-340, 270, -290, 320, 0, 1}, {340, 270, 340, -140, 0, 0},  {-340, -140, -340, 270, 0, 0},
        {340, -140, 290, -190, 0, 0}, {-290, -190, -340, -140, 0, 0}, {290, -190, h, -190, 0, 2},
        {-h, -190, -290, -190, 0, 2},
    };
    for (const auto &p : piezas) campo_pieza_marco(c, p[0], p[1], p[2], p[3], (int32_t)p[4], (int32_t)p[5]);
}

void campo_marcos_zonas(const CamaraCampo *c) {
    // Tiles for both sides go first and glows second, so no tile covers a neighbour's glow. Tiles
    // appear only under slots with a card, glows on every zone.
    for (int pasada = 0; pasada < 2; pasada++)
        for (int lado = 0; lado < 2; lado++) {
            IdImagenHd imagen = pasada == 0 ? campo.texturas[lado ? TEX_BALDOSA_ROJO : TEX_BALDOSA_AZUL]
                                            : campo.texturas[lado ? TEX_BRILLO_ZONA_ROJO : TEX_BRILLO_ZONA_AZUL];
            if (!imagen) continue;
            for (int k = 0; k < 10; k++) {
                int s = CASILLAS_POR_LADO * lado + CASILLA_MONSTRUOS + k;
                if (pasada == 0 && !(campo_casilla_ocupada(s) && carta_de(s))) continue;
                float x, z;
                if (!campo_posicion_casilla(s, &x, &z)) continue;
                int columna = k % 5, fila = k / 5;
                // A wave from 0 to 1 with a period of about 105 frames. The lag per column and row
                // makes it travel across the zones; opacity swings between 90 and 130 for tiles
                // and between 80 and 180 for glows.
                float w = 0.5f + 0.5f * std::sin(0.06f * (float)campo.cuadro_campo - 0.55f * (float)(columna + 2 * fila));
                int32_t alfa = pasada == 0 ? (int32_t)(90 + 40 * w) : (int32_t)(80 + 100 * w);
                campo_carta_plana(c, imagen, x, -24.6f, z, 128, lado ? 85.0f : 80.0f, 0, alfa);
            }
        }
}

static void espiral(const CamaraCampo *c) {
    float g = modelos_brillo_fusion();
    IdImagenHd t = campo.texturas[TEX_ESPIRAL];
    // Written as a negated comparison so that a NaN brightness is rejected too.
    if (!(g > 0.02f) || !t) return;
    // Size keeps growing with a brightness above 1, while opacity stops at 255.
    campo_carta_plana(c, t, 0, -25, 0, 300 * g, 300 * g, 4.0f * (float)campo.cuadro_campo,
                      (int32_t)(std::fmin(1.0f, g) * 255));
}

void campo_dorsos_arena(const CamaraCampo *c) {
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        float x, z;
        if (!es_zona(s) || !campo_posicion_casilla(s, &x, &z)) continue;
        uint32_t carta = carta_de(s), banderas = banderas_de(s);
        // Needs both bits, 0x8000 for occupied and 0x1000 for face down.
        if (!carta || (banderas & 0x9000) != 0x9000) continue;
        float k = campo_suave(campo.subida[s]);
        if (k < 0.01f) continue;
        IdImagenHd imagen = campo_dorso_pack();
        float ancho = 70 / anime_proporcion();
        // Without a back in the pack, one is composed through the small-face cache and drawn 56
        // wide instead of by the anime's proportion.
        if (!imagen) imagen = campo_carta_chica((int32_t)carta, 0, 0, 1, 0), ancho = 56;
        if (!imagen) continue;
        // The card sinks into place as it becomes visible: at k 0.5 it lies at y -33.4 with
        // opacity 127, and at k 1 at -24.4. Only monsters take the slot's turn.
        campo_carta_plana(c, imagen, x, -24.4f - 18 * (1 - k), z, ancho, 70, es_monstruo(s) ? campo.giro[s] : 0.0f,
                          (int32_t)(255 * k));
    }
}

// Advances the fade as well as drawing, so each side must be visited once per frame. The passes
// split them: side 1 below, side 0 above.
void campo_erguidas(const CamaraCampo *c, int32_t lado) {
    for (int n = 0; n < 5; n++) {
        int s = CASILLAS_POR_LADO * lado + CASILLA_MAGIAS + n;
        ErguidaCampo &e = campo.erguidas[5 * lado + n];
        uint32_t banderas = banderas_de(s), carta = carta_de(s);
        if ((banderas & 0x9000) == 0x8000) {
            if (e.carta != carta || e.boca_abajo) e.carta = carta, e.boca_abajo = 0;
            e.alfa = std::fmin(255.0f, e.alfa + 13);
        } else {
            // The entry keeps its card number while fading, so a card that has left or been turned
            // down is still drawn for up to 20 frames.
            e.alfa = std::fmax(0.0f, e.alfa - 13);
        }
        if (!(e.alfa > 0) || !e.carta) continue;
        IdImagenHd lienzo = campo_carta_chica((int32_t)e.carta, 0, 0, 0, 0);
        float x, z;
        if (!lienzo || !campo_posicion_casilla(s, &x, &z)) continue;
        // Starts near y -78 and comes down to -58 as opacity reaches 255.
        campo_quad_vertical(c, lienzo, x, -58 - 20 * (255 - e.alfa) / 255, z, 54, 63, (int32_t)e.alfa);
    }
}

// ---- The two passes ----

static void retratos_rival(void) {
    if (campo.puesto_fijado || campo_fase() < 2 || !mods_contexto) return;
    int32_t puesto = duelo_global(mods_contexto, GLOBAL_RIVAL);
    // Numbers outside 1 to 39 all become -1, so switching between two of them does not trigger a
    // reload.
    if (puesto < 1 || puesto > 39) puesto = -1;
    if (puesto != campo.puesto_cargado) campo_cargar_rival();
}

static void fondo(const CamaraCampo *c) {
    const IdImagenHd *t = campo.texturas;
    // A single full backdrop replaces both halves and the grass.
    if (t[TEX_FONDO]) {
        campo_fondo_pantalla(t[TEX_FONDO], 0, 240);
        return;
    }
    campo_fondo_pantalla(t[TEX_ARENA_FONDO], 0, 120);
    campo_fondo_pantalla(t[TEX_FONDO_BAJO], 120, 240);
    if (t[TEX_ARENA_PASTO]) campo_suelo_mosaico(c, t[TEX_ARENA_PASTO], -1400, -700, 1400, 620, -16, 10, 8, 12, 6, 255);
}

void campo_dibujar_mesa(const CamaraCampo *c) {
    // Leaving before the frame count freezes the slot animations and the floor's drift while the
    // field is hidden or a window is open.
    if (!campo_visible() || campo_hay_ventana()) return;
    campo.cuadro_campo++;
    retratos_rival();
    campo_mezclas_avanzar();
    // Runs after the count, which animar tests against 30, and before any drawing, so the pieces
    // below show this frame's state.
    campo_animar_casillas();
    campo_traza_casillas();
    // The opponent-hand snapshot when the opponent's hand phase begins.
    int32_t fase = campo_fase(), turno = campo_turno();
    // The snapshot is valid only during side 1's turn, and is taken on the one frame where the
    // hand phase begins or the turn changes.
    if (turno != 1) campo.instantanea.valida = 0;
    else if (fase == FASE_MANO && (campo.fase_previa != fase || campo.turno_previo != turno)) campo_instantanea_rival();
    // Stored after the comparison above; done earlier, the change would never be seen.
    campo.fase_previa = fase, campo.turno_previo = turno;
    campo_expresion_paso();
    campo_traza_pedidos();
    campo_fusion();
    campo_fusion_prueba();
    campo_mezclas_limitar();

    campo_lote_vaciar();
    fondo(c);
    // Shading covers the solid pieces only; it is switched off again before the frames, glow and
    // cards.
    campo_lote_sombreado(1);
    campo_cabina(c);
    campo_soportes_mesa(c);
    campo_suelo_arena(c);
    if (campo.texturas[TEX_MADERA_CLARA]) campo_cerca_arena(c);
    campo_lote_sombreado(0);
    campo_marcos_zonas(c);
    espiral(c);
    campo_dorsos_arena(c);
    campo_erguidas(c, 1);
    campo_lote_vaciar();
}

void campo_dibujar_encima(const CamaraCampo *del_cuadro) {
    if (!campo_visible() || campo_hay_ventana()) return;
    CamaraCampo c;
    // The upper camera is a local copy, so the frame's own camera stays as it was for the caller.
    campo_camara_encima(del_cuadro, &c);
    campo_lote_vaciar();
    campo_erguidas(&c, 0);
    ataque_dibujar(&c);
    campo_cartas_flotantes(&c);
    campo_cursor(&c);
    campo_fusiones(&c);
    campo_rotulos(&c);
    campo_lote_vaciar();
    // Drawn after the batch is emptied, and the only piece of this pass that takes no camera.
    campo_insignia_guardian();
}
