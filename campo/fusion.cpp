// The fusion display on the miniature board: the materials stand upright and circle
// above the target zone, spiralling in while a glow grows; the glow holds until the
// result is in the hand, then flares while the result floats in. The player's fusion
// is recognised from the raised hand cards of the anime layer, the opponent's from the
// cards the game shows in its fusion view. Also the opponent-hand snapshot and the
// zone hold the slot animation asks about.
#include <algorithm>
#include <cmath>

#include "campo/campo_estado.h"
#include "campo/cartas.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "nucleo/registro.h"

// Runs and draws the fusion animations from counters kept in campo. campo_fusion advances them one
// step per call from the game's phase and turn: it remembers the raised cards during phase 4 and
// starts the animation in phase 7. campo_fusiones then turns each running counter into a picture
// without changing it. An entry runs while its estado is 2 and goes back to 0 at the end. The hand
// fusion has one entry, and the opponent's monster zones have one each.
static const char ETIQUETA[] = "mods";

constexpr float PI = 3.14159265358979323846f;
// Counter values 0 to 59 are the spiral, 60 is the held glow and 61 to 83 the flare; at 84 the
// entry ends. FUSION_TOPE and ZONA_TOPE are measured in frames since the start, not in counter
// steps.
constexpr int32_t FUSION_FIN = 84, FUSION_GIRO = 60, FUSION_TOPE = 360, ZONA_TOPE = 150, ZONA_RETIENE = 68;

void campo_fusiones_olvidar(void) {
    campo.fusion = FusionMano{};
    campo.fusion.destino = -1;
    for (FusionZona &z : campo.fusion_zonas) z = FusionZona{};
    campo.instantanea = InstantaneaRival{};
}

int32_t campo_materiales_fusion(uint16_t *cartas, int32_t maximo) {
    int32_t n = std::clamp(campo.fusion.cantidad, 0, 4);
    n = std::min(n, maximo);
    for (int32_t i = 0; i < n; i++) cartas[i] = (uint16_t)campo.fusion.materiales[i];
    return n;
}

// Empty hand places are recorded as 0: a card counts only if bit 0x8000 of its flags is set. Slots
// of the second side follow the first side's, hence the CASILLAS_POR_LADO offset.
void campo_instantanea_rival(void) {
    for (int i = 0; i < 5; i++) {
        int32_t s = CASILLAS_POR_LADO + CASILLA_MANO + i;
        bool hay = mods_contexto && (duelo_casilla(mods_contexto, s, CASILLA_BANDERAS) & 0x8000);
        campo.instantanea.mano[i] = hay ? (uint16_t)duelo_casilla(mods_contexto, s, CASILLA_CARTA) : 0;
        campo.instantanea.zonas[i] = campo_casilla_carta(CASILLAS_POR_LADO + CASILLA_MONSTRUOS + i);
    }
    campo.instantanea.valida = 1;
}

bool campo_instantanea_valida(uint16_t cartas[5]) {
    for (int i = 0; i < 5; i++) cartas[i] = campo.instantanea.mano[i];
    return campo.instantanea.valida != 0;
}

// Slots 20 to 24 belong to the entries 0 to 4. The hold lasts until the counter reaches 68, well
// into the flare. The counter moves only when campo_fusion runs, so the frame limit closes an
// entry whose counter has stopped, and the query itself makes that change.
bool campo_fusion_retiene(int32_t casilla) {
    if (casilla < 20 || casilla > 24) return false;
    FusionZona &z = campo.fusion_zonas[casilla - 20];
    if (z.estado != 2) return false;
    if (mods_cuadro_contador > z.inicio + ZONA_TOPE) {
        z.estado = 0;
        return false;
    }
    return z.contador < ZONA_RETIENE;
}

// Stays true after the animation has ended, because the end leaves the counter at 84; it turns
// false when rival_visto is cleared or a new fusion starts.
bool campo_fusion_rival_vista(void) { return campo.fusion.rival_visto && campo.fusion.lado == 1 && campo.fusion.contador > FUSION_GIRO; }

int32_t campo_fusion_contador(void) { return campo.fusion.estado == 2 ? campo.fusion.contador : -1; }

// ---- State step ----

static uint32_t simuladas(const uint32_t *de, int32_t n, uint32_t *cartas, uint32_t maximo) {
    uint32_t k = std::min((uint32_t)n, std::min(maximo, 4u));
    for (uint32_t i = 0; i < k; i++) cartas[i] = de[i];
    return k;
}
static uint32_t elevadas(uint32_t *cartas, uint32_t maximo) {
    const SimuladoCampo &s = campo_simulado;
    // A simulated count of 0 still replaces the anime layer and means no cards; only a negative
    // one asks it.
    return s.cantidad_elevadas >= 0 ? simuladas(s.elevadas, s.cantidad_elevadas, cartas, maximo)
                                    : anime_cartas_elevadas(cartas, maximo);
}
static uint32_t vistas(uint32_t *cartas, uint32_t maximo) {
    const SimuladoCampo &s = campo_simulado;
    return s.cantidad_vistas >= 0 ? simuladas(s.vistas, s.cantidad_vistas, cartas, maximo)
                                  : anime_fusion_vistas(cartas, maximo);
}

static void empezar(uint32_t lado, const uint32_t *cartas, uint32_t cantidad, int32_t destino) {
    FusionMano &f = campo.fusion;
    f.estado = 2, f.contador = 0, f.inicio = mods_cuadro_contador, f.lado = lado, f.destino = destino;
    f.cantidad = (int32_t)std::min<uint32_t>(cantidad, 4);
    for (int i = 0; i < 4; i++) f.materiales[i] = i < f.cantidad ? cartas[i] : 0;
}

static bool es_material(uint32_t carta) {
    for (int i = 0; i < campo.fusion.cantidad && i < 4; i++)
        if (campo.fusion.materiales[i] == carta) return true;
    return false;
}

// The result is not yet where the game puts it: the animation holds its glow.
static bool esperando_resultado(void) {
    FusionMano &f = campo.fusion;
    if (f.lado == 0) {
        int32_t h = anime_primera_elegida();  // -1 before any choice: no hand card yet
        uint32_t carta = h >= 0 && h <= 4 && mods_contexto
                             ? (uint32_t)duelo_casilla(mods_contexto, CASILLA_MANO + h, CASILLA_CARTA) & 0xFFFF
                             : 0;
        // A material's number in the first chosen hand place means the game has not yet put the
        // result there.
        return carta == 0 || es_material(carta);
    }
    return campo_carta_mano_flotante() == 0;
}

// The counter stops at 60 while phase 7 waits for the result, for at most 360 frames from the
// start: one begun at frame 1000 moves on by frame 1361. Leaving phase 7 also ends the wait. The
// remaining 24 steps then play the flare.
static void avanzar_mano(int32_t fase) {
    FusionMano &f = campo.fusion;
    if (f.estado != 2) return;
    bool espera = fase == 7 && f.contador >= FUSION_GIRO && esperando_resultado() &&
                  mods_cuadro_contador <= f.inicio + FUSION_TOPE;
    if (espera) return;
    if (++f.contador >= FUSION_FIN) f.estado = 0;
}

// Has to run last, because campo_fusion recognises the change from phase 4 to 7 by the phase
// stored here.
static void fin_de_paso(int32_t fase) {
    FusionMano &f = campo.fusion;
    if (fase < 4 || (fase == 5 && f.fase_previa != 5)) f.cantidad_elevadas = 0;
    f.fase_previa = (uint32_t)fase;
}

void campo_fusion(void) {
    FusionMano &f = campo.fusion;
    int32_t fase = campo_fase(), turno = campo_turno();
    for (FusionZona &z : campo.fusion_zonas)
        if (z.estado == 2 && ++z.contador >= FUSION_FIN) z.estado = 0, z.contador = 0;
    if (turno == 0) f.rival_visto = 0;
    else if (fase != 7 && fase < 4) f.rival_visto = 0;

    // rival_visto allows one start per showing; without it the animation would begin again as soon
    // as it ended with the cards still in view. The target is unknown here, so -1 is passed and
    // the drawing falls back to the middle of the row.
    if (turno != 0 && fase == 7 && f.estado == 0 && !f.rival_visto) {
        uint32_t cartas[4];
        uint32_t n = vistas(cartas, 4);
        if (n >= 2) {
            empezar(1, cartas, n, -1);
            f.rival_visto = 1;
            REG(2, "fusión del rival: %u cartas (%u, %u)", n, cartas[0], cartas[1]);
        }
    }
    if (fase == 7) {
        if (f.fase_previa == 4 && anime_fusionando() && f.cantidad_elevadas >= 2) {
            empezar(turno != 0 ? 1 : 0, f.elevadas, (uint32_t)f.cantidad_elevadas, f.destino);
            REG(2, "fusión del %s: %d cartas", turno != 0 ? "rival" : "jugador", f.cantidad_elevadas);
            // Storing the phase before returning prevents a second start on the next call. The
            // counter stays at 0 for this frame.
            f.fase_previa = (uint32_t)fase;
            return;
        }
    } else if (fase == 4) {
        if (anime_fusionando()) {
            f.cantidad_elevadas = (int32_t)elevadas(f.elevadas, 4);
            // The cursor is read again on each call, and the last valid slot is kept when it
            // points at none.
            int32_t zc = campo_casilla_cursor(nullptr);
            if (zc >= 0) f.destino = zc;
        }
    } else if (fase < 4) {
        f.destino = -1;
    }
    avanzar_mano(fase);
    fin_de_paso(fase);
}

// The test display over the opponent's middle monster zone, once per run.
void campo_fusion_prueba(void) {
    if (!campo.fusion_prueba || campo.fusion_prueba_hecha || campo_fase() != FASE_MANO) return;
    campo.fusion_prueba_hecha = 1;
    FusionZona &z = campo.fusion_zonas[2];
    z = FusionZona{};
    z.estado = 2, z.cantidad = 2, z.materiales[0] = 1, z.materiales[1] = 2, z.inicio = mods_cuadro_contador;
}

// ---- Drawing ----

// An upright quad with its foot at (x, y, z) and a texture rectangle.
static void erguida_uv(const CamaraCampo *c, IdImagenHd imagen, const float r[4], float x, float y, float z, float w,
                       float h, int32_t alfa) {
    const float q[4][3] = {{x - w / 2, y - h, z}, {x + w / 2, y - h, z}, {x + w / 2, y, z}, {x - w / 2, y, z}};
    const float uv[4][2] = {{r[0], r[1]}, {r[2], r[1]}, {r[2], r[3]}, {r[0], r[3]}};
    LoteQuads *l = campo_lote();
    // The shading is switched off for this quad and restored, since the batch is shared with other
    // drawing.
    uint32_t sombreado = l->sombreado;
    campo_lote_sombreado(0);
    campo_lote_imagen(imagen);
    campo_lote_quad(c, q, uv, (uint8_t)std::clamp(alfa, 0, 255), false);
    campo_lote_sombreado(sombreado);
}

static void material(const CamaraCampo *c, uint32_t carta, float x, float pie, float z, float s, int32_t alfa) {
    DatosCarta d;
    carta_datos(&d, (int32_t)carta);
    float r[4] = {0, 0, 1, 1};
    if (IdImagenHd anime = anime_imagen_carta((int32_t)carta, d.atk, d.def, r)) {
        erguida_uv(c, anime, r, x, pie, z, s / anime_proporcion(), s, alfa);
        return;
    }
    if (IdImagenHd chica = campo_carta_chica((int32_t)carta, d.atk, d.def, 0, 0))
        campo_quad_vertical(c, chica, x, pie, z, 44 * s / 48, s, alfa);
}

void campo_animacion_fusion(const CamaraCampo *c, float x, float z, int32_t n, int32_t cantidad,
                            const uint32_t *materiales) {
    // Places with z above -280 are lifted further: z = -246 gives -63.6, while -310 stays at -50.
    float yb = -50 - 0.4f * std::fmax(0.0f, z + 280), zc = z - 30;
    cantidad = std::clamp(cantidad, 0, 4);
    if (n < FUSION_GIRO && cantidad > 0) {
        float a = campo_suave((float)n / 16), g = campo_suave((float)(n - 16) / 44);
        float fundido = n > 54 ? 1 - (float)(n - 54) / 6 : 1;
        int32_t alfa = (int32_t)(255 * a * fundido);
        // The circle starts no farther than 56 from the middle and slides to the true x as g
        // grows: for x = 112 it goes from 56 to 112.
        float cx = std::clamp(x, -56.0f, 56.0f), mx = cx + (x - cx) * g;
        float radio = (1 - g) * 62 * (0.4f * a + 0.6f);
        float px[4], pz[4];
        int orden[4];
        for (int i = 0; i < cantidad; i++) {
            float ang = 2 * PI * (float)i / (float)cantidad + PI / 2 + 3 * g;
            px[i] = mx + radio * std::cos(ang), pz[i] = zc + 0.45f * radio * std::sin(ang);
            orden[i] = i;
        }
        // Larger z is drawn first, so cards with smaller z cover them.
        std::stable_sort(orden, orden + cantidad, [&](int p, int q) { return pz[p] > pz[q]; });
        float s = (1 - 0.45f * g) * 96;
        for (int k = 0; k < cantidad && alfa >= 1; k++) {
            int i = orden[k];
            float bob = 3 * std::sin(0.15f * (float)(n + 9 * i));
            material(c, materiales[i], px[i], yb - bob, pz[i], s, alfa);
        }
    }
    IdImagenHd brillo = campo.texturas[TEX_BRILLO_RADIAL];
    if (!brillo || n < 16) return;
    float tam;
    int32_t alfa;
    if (n < FUSION_GIRO) {
        float t = (float)(n - 16) / 44;
        tam = 24 + 56 * t, alfa = (int32_t)(220 * t);
    } else if (n == FUSION_GIRO) {
        // The counter stands still during the hold, so the pulse runs on the field's own frame
        // count.
        tam = 104 * (1 + 0.16f * std::sin(0.22f * (float)campo.cuadro_campo)), alfa = 230;
    } else {
        float t = (float)(n - 60) / 24;
        tam = 80 + 150 * t, alfa = (int32_t)(255 * (1 - t));
    }
    if (alfa < 1) return;
    // The quads are placed by their foot, so adding half the size keeps the glow centred here as
    // it grows.
    float centro = yb - 33.6f;
    campo_quad_vertical(c, brillo, x, centro + tam / 2, zc, tam, tam, alfa);
    campo_quad_vertical(c, brillo, x, centro + tam / 4, zc - 1, tam / 2, tam / 2, std::min(255, alfa + 70));
}

void campo_fusiones(const CamaraCampo *c) {
    float corrido = (float)campo_mesa(MESA_CORRIDO);
    for (int z = 0; z < 5; z++) {
        const FusionZona &f = campo.fusion_zonas[z];
        if (f.estado == 2) campo_animacion_fusion(c, (float)(2 - z) * 56 + corrido, -246, f.contador, f.cantidad, f.materiales);
    }
    const FusionMano &f = campo.fusion;
    if (f.estado != 2) return;
    // k is the target's slot within its own side. Only slots from the monster zones on are looked
    // up; otherwise, or if the lookup fails, x and z are set again to the middle of that side's
    // row.
    int32_t lado = f.lado == 1 ? 1 : 0, k = f.destino - CASILLAS_POR_LADO * lado;
    float x = corrido, z = lado ? -246.0f : -310.0f;
    if (!(k >= CASILLA_MONSTRUOS && k < CASILLAS_POR_LADO && campo_posicion_tablero(f.destino, &x, &z)))
        x = corrido, z = lado ? -246.0f : -310.0f;
    campo_animacion_fusion(c, x, z, f.contador, f.cantidad, f.materiales);
}
