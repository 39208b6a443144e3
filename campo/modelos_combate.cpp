// Battles acted out by the fighters' 3D models. The game's own battle runs underneath;
// this only watches the duel state and draws: on the visible 3D field the fighters
// move and play their actions in their zones, otherwise an arena covers the game's
// battle screen, drawn over the finished frame on a top-down picture of the terrain.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "campo/cartas.h"
#include "campo/mapa.h"
#include "campo/modelos.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "red/mods_red.h"

// Follows one battle at a time in `combate`, driven by modelos_arena() once per frame:
// arena_cuadro() notes which slots show a card before the battle phase, buscar() then finds the
// fighters, and resultado() works out who dies. From there a single frame counter times
// everything. When the field is hidden, dibujar_arena() paints the whole scene. When it is visible
// nothing is painted here; the field's own drawing asks modelos_casilla_en_combate(),
// modelos_ajuste_combate() and modelos_pose_combate() how to place and pose the two fighters, and
// modelos_estado_ataque() reports the same battle to the effects.
static const char ETIQUETA[] = "mods";

namespace {

constexpr uint32_t BONO_ESTRELLA = 0x8002CBD0u;  // i16 operand inside the game's code
constexpr uint32_t CAMARA_M11 = 0x800FE150u;
constexpr uint8_t FASE_BATALLA = 9;
// Most frames the battle waits for the fighters to rise on the field, and the length of the
// arena's fade-out.
constexpr int ESPERA_MAXIMA = 200, CUADROS_FUNDIDO = 16;

CombateArena combate;

// A context without RAM counts as none, as everything here reads guest memory.
CpuContexto *contexto(void) { return mods_contexto && mods_contexto->ram ? mods_contexto : nullptr; }

// Eases from 0 to 1 with a gentle start and end, and clamps outside that range: 0.25 gives about
// 0.16, and 0.5 gives 0.5.
float suave(float x) { return x <= 0 ? 0 : x >= 1 ? 1 : x * x * (3 - 2 * x); }

uint32_t banderas(CpuContexto *ctx, int s) { return (uint32_t)duelo_casilla(ctx, s, CASILLA_BANDERAS); }

// Face-up but not shown: how the game hides the two fighters during the battle.
bool escondida(CpuContexto *ctx, int s) { return (banderas(ctx, s) & 0x8400) == BANDERA_BOCA_ARRIBA; }

int32_t bono_estrella(CpuContexto *ctx) {
    int32_t b = (int16_t)bus_leer16(ctx, BONO_ESTRELLA);
    // A value outside 1 to 5000 is not taken as a bonus, and 500 is used in its place.
    return b < 1 || b > 5000 ? 500 : b;
}

// Each card has two guardian stars, and the flags saved for the battle tell which one is in use.
// Returns 0 when the card has no data.
int32_t estrella(uint32_t carta, uint32_t banderas_guardadas) {
    DatosCarta d{};
    if (!carta_datos(&d, (int32_t)carta)) return 0;
    return banderas_guardadas & BANDERA_GUARDIAN2 ? d.guardian2 : d.guardian1;
}

// Who dies: the game's own rule over the saved bonuses and the guardian stars.
void resultado(CpuContexto *ctx, CombateArena &c) {
    c.muere_atacante = c.muere_objetivo = 0;
    // A direct attack has no target to compare with, so nobody dies.
    if (c.objetivo < 0) return;
    int32_t ga = estrella(c.carta_atacante, (uint32_t)duelo_global(ctx, GLOBAL_BANDERAS_ATACANTE));
    int32_t go = estrella(c.carta_objetivo, (uint32_t)duelo_global(ctx, GLOBAL_BANDERAS_DEFENSOR));
    int32_t bono = bono_estrella(ctx);
    // The bonus goes to the side whose star beats the other's; when neither does, both get 0.
    int32_t ba = espera_estrella_vence(ga, go) ? bono : 0, bo = espera_estrella_vence(go, ga) ? bono : 0;
    int32_t ataque = duelo_casilla(ctx, c.atacante, CASILLA_ATK) + duelo_casilla(ctx, c.atacante, CASILLA_BONO2) +
                     duelo_global(ctx, GLOBAL_BONO_ATACANTE) + ba;
    bool defensa = banderas(ctx, c.objetivo) & BANDERA_DEFENSA;
    int32_t valor = duelo_casilla(ctx, c.objetivo, defensa ? CASILLA_DEF : CASILLA_ATK) +
                    duelo_casilla(ctx, c.objetivo, CASILLA_BONO2) + duelo_global(ctx, GLOBAL_BONO_DEFENSOR) + bo;
    // Against defence the target dies only if it is exceeded, and the attacker survives in any
    // case. Against attack a tie kills both: 1500 with a 500 bonus against 2000 destroys the two,
    // while against 2000 in defence it destroys none.
    if (defensa) {
        c.muere_objetivo = ataque > valor;
    } else {
        c.muere_objetivo = ataque >= valor;
        c.muere_atacante = ataque <= valor;
    }
}

// Finds the fighters and prepares the battle. False with state 0 means that no attacker was found
// and the next frame tries again; false with state 2 leaves this battle to the game.
bool buscar(CpuContexto *ctx) {
    CombateArena &c = combate;
    int lado = duelo_global(ctx, GLOBAL_TURNO) ? 1 : 0;
    c.atacante = c.objetivo = -1;
    for (int i = 0; i < 5; i++) {
        // Slots of one side start at 5 and of the other at 20. With lado 1 the attackers are 20 to
        // 24 and the targets 5 to 9.
        int a = 5 + i + 15 * lado, o = 5 + i + 15 * (1 - lado);
        // Being hidden is not enough: the slot must also have shown a card before the battle,
        // which is what `marcas` remembers.
        if (c.marcas[a] && escondida(ctx, a)) c.atacante = a;
        if (c.marcas[o] && escondida(ctx, o)) c.objetivo = o;
    }
    if (c.atacante < 0) return false;
    c.carta_atacante = (uint32_t)duelo_casilla(ctx, c.atacante, CASILLA_CARTA);
    c.carta_objetivo = c.objetivo >= 0 ? (uint32_t)duelo_casilla(ctx, c.objetivo, CASILLA_CARTA) : 0;
    // Both fighters need a model, since a scene with only one of them could not show the battle.
    if (!modelos_de_carta(c.carta_atacante) || (c.objetivo >= 0 && !modelos_de_carta(c.carta_objetivo))) {
        c.estado = 2;
        REG(2, "combate en la arena: carta %d o %d sin modelo → el combate de siempre", (int)c.carta_atacante,
            (int)c.carta_objetivo);
        return false;
    }
    resultado(ctx, c);
    // The floor: the terrain from above, or a clear floor when there is none to draw.
    if (!c.velo && (c.velo = lienzo_crear(4, 4))) lienzo_llenar(c.velo, 0x06070CFFu);
    // A tiny canvas is enough for a plain colour, as pantalla_entera() stretches it over the
    // screen. It is created once and kept for later battles.
    if (!c.destello && (c.destello = lienzo_crear(4, 4))) lienzo_llenar(c.destello, 0xFFFFFFFFu);
    // One pixel per unit of the area drawn below, which spans 400 by 430.
    if (!c.suelo) c.suelo = lienzo_crear(400, 430);
    if (c.suelo) {
        // Cleared first because the canvas is reused: without a terrain picture it would show the
        // previous battle's, and now the dark veil shows through.
        lienzo_llenar(c.suelo, 0);
        if (uint8_t *mapa = mapa_campo_dibujar(-200, -215, 200, 215, 400, 430, 0)) {
            lienzo_dibujar_imagen(c.suelo, mapa, 400, 430, 0, 0, 400, 430, 255, 256);
            free(mapa);
        }
        hd_refrescar_imagen(c.suelo);
    }
    c.estado = 1, c.cuadro = 0, c.espera = 0;
    REG(2, "combate en la arena: casilla %d (carta %d) → %d (carta %d) · muere atacante %d, objetivo %d", c.atacante,
        (int)c.carta_atacante, c.objetivo, (int)c.carta_objetivo, (int)c.muere_atacante, (int)c.muere_objetivo);
    return true;
}

// ---- The arena ----

void camara_arena(CamaraCampo *c) {
    // 510 and 220 are the two sides of the tilt and r is their hypotenuse, so cc and ss are an
    // exact cosine and sine and the matrix stays a pure rotation.
    const float r = std::sqrt(308500.0f), cc = 510 / r, ss = 220 / r;
    const float rot[9] = {1, 0, 0, 0, cc, -ss, 0, ss, cc};
    memcpy(c->rot, rot, sizeof rot);
    // The rotated and negated eye position (0, -250, -440): 250 above the floor, as y grows
    // downwards, and behind the near side. Changing the tilt alone keeps the eye there.
    c->tras[0] = 0, c->tras[1] = 250 * cc - 440 * ss, c->tras[2] = 250 * ss + 440 * cc;
    c->foco = 300, c->centro_x = 160, c->centro_y = 120;
}

// Covers the 320 x 240 screen with two triangles of the given canvas. A missing canvas or an alpha
// below 1 draws nothing.
void pantalla_entera(IdImagenHd l, int32_t alfa) {
    if (!l || alfa < 1) return;
    const float x[4] = {0, 320, 320, 0}, y[4] = {0, 0, 240, 240}, u[4] = {0, 1, 1, 0}, v[4] = {0, 0, 1, 1};
    const int orden[6] = {0, 1, 2, 0, 2, 3};
    VerticeHd t[6]{};
    for (int i = 0; i < 6; i++) {
        int k = orden[i];
        t[i].x = x[k], t[i].y = y[k], t[i].u = u[k], t[i].v = v[k];
        t[i].alfa = (uint8_t)std::min(alfa, 255), t[i].brillo = 128;
    }
    hd_triangulos_agregar(l, t, 6);
}

void suelo_arena(const CamaraCampo &cam, int32_t alfa) {
    if (!combate.suelo || alfa < 1) return;
    // The floor is cut into 14 x 14 cells. Their vertices carry no depth, so the picture is
    // stretched evenly within each triangle, and small cells keep that from showing as a bend.
    constexpr int N = 14;
    VerticeHd t[N * N * 6];
    int n = 0;
    for (int j = 0; j < N; j++)
        for (int i = 0; i < N; i++) {
            VerticeHd q[4]{};
            bool bien = true;
            for (int k = 0; k < 4 && bien; k++) {
                // Corners go round the cell: 1 and 2 take the right edge, 2 and 3 the far one. The
                // first cell spans x from -200 to about -171.4.
                float x = -200 + 400.0f * (float)(i + (k == 1 || k == 2)) / N;
                float z = -215 + 430.0f * (float)(j + (k >= 2)) / N;
                const float p[3] = {x, 0, z};
                float z_vista = 0;
                // A cell with any corner closer than 16 to the eye, or that fails to project, is
                // dropped whole; the others are still drawn.
                bien = modelos_proyectar(&cam, p, &q[k].x, &q[k].y, &z_vista) && z_vista >= 16;
                // v is reversed: z 215, the far edge, takes the top row of the picture, and z -215
                // the bottom one.
                q[k].u = (x + 200) / 400, q[k].v = (215 - z) / 430;
                q[k].alfa = (uint8_t)std::min(alfa, 255), q[k].brillo = 128;
            }
            if (!bien) continue;
            for (int k : {0, 1, 2, 0, 2, 3}) t[n++] = q[k];
        }
    hd_triangulos_agregar(combate.suelo, t, n);
}

// A fighter as it stands this frame, after the charge, shake and fall have moved it.
struct Luchador {
    int32_t casilla;
    uint32_t carta;
    float pos[3];
    int32_t alfa;
};

// Poses, measures and draws one fighter in a single go. Both may share one cached model, so the
// pose has to be used before the other fighter is handled.
void dibujar_luchador(const CamaraCampo &cam, const Luchador &l, float f) {
    ModeloCampo *m = modelos_de_carta(l.carta);
    if (!m || l.alfa < 1) return;
    float s_modelo = modelos_escala(m, nullptr);
    if (!(s_modelo > 0)) return;
    float escala_carta = 100, giro = 0;
    for (int32_t i = 0; i < modelos_ajustes.cantidad_cartas; i++)
        if (modelos_ajustes.cartas[i].carta == l.carta) {
            escala_carta = (float)(modelos_ajustes.cartas[i].escala < 1 ? 100 : modelos_ajustes.cartas[i].escala);
            giro = (float)modelos_ajustes.cartas[i].giro;
        }
    // The arena has its own scale setting in place of the field's; the card's percentage and the
    // model's factor apply as they do there.
    const float s = modelos_ajustes.combate_escala * escala_carta / 100 * s_modelo;
    giro += l.casilla < 15 ? 180.0f : 0.0f;
    const float cx = (m->caja[0] + m->caja[3]) / 2, cz = (m->caja[2] + m->caja[5]) / 2;
    const float *pose = modelos_pose(m, f / 60);
    float sombra[5];
    if (modelos_ajustes.sombra) modelos_medir_sombra(m, pose, s, cx, cz, giro, l.pos, l.pos[1], sombra);
    modelos_dibujar_modelo(m, pose, s, cx, cz, m->caja[4], 0, giro, l.pos, &cam, std::min(l.alfa, 255), 1,
                           modelos_ajustes.sombra ? sombra : nullptr);
}

// Where a slot stands in the arena; a direct attack aims 175 in front of the other side.
void lugar(int32_t s, float p[3]) {
    const int lado = s >= 15;
    // Distance from the usual row towards the centre, 45 when the setting is not positive; the
    // rows then stand at z -50 and 50.
    const float d = modelos_ajustes.arena > 0 ? modelos_ajustes.arena : 45;
    // The far side is mirrored, so slot 5 and slot 24 both get x -140 and face each other.
    p[0] = (float)(s - 5 - 15 * lado - 2) * 70 * (lado ? -1 : 1);
    p[1] = 0;
    p[2] = lado ? 95 - d : d - 95;
}

// Paints one frame of the scene from the frame count alone: the charge begins at 76, the blow
// lands at 98, the fallen sink from 108 and the survivor goes home from 138.
void dibujar_arena(int32_t alfa) {
    CombateArena &c = combate;
    const float f = (float)c.cuadro;
    // Clears the previous frame's triangles first, as the scene is rebuilt from nothing each time.
    hd_triangulos_vaciar();
    CamaraCampo cam;
    camara_arena(&cam);
    pantalla_entera(c.velo, alfa);
    suelo_arena(cam, alfa);

    Luchador a{c.atacante, c.carta_atacante, {}, alfa}, o{c.objetivo, c.carta_objetivo, {}, alfa};
    lugar(c.atacante, a.pos);
    float meta[3] = {0, 0, c.atacante < 15 ? 175.0f : -175.0f};
    if (c.objetivo >= 0) lugar(c.objetivo, o.pos), memcpy(meta, o.pos, sizeof meta);
    // q is the part of the way that stops 60 short of the goal: with 100 between them, the
    // attacker covers 0.4 of it. The minimum of 1 keeps the division valid when both points
    // coincide.
    const float D = std::max(1.0f, std::hypot(meta[0] - a.pos[0], meta[2] - a.pos[2])), q = (D - 60) / D;
    float u = 0;
    // With D 100 the attacker is 40 units forward at frame 98, recoils to 32 by frame 108, stays
    // until 138 and is back by 176. One that dies skips the return and falls where it stands.
    if (f >= 76 && f < 98) u = suave((f - 76) / 22) * q;
    else if (f >= 98 && (f < 138 || c.muere_atacante)) u = q - suave((f - 98) / 10) * 0.08f;
    else if (f >= 138) u = (1 - suave((f - 138) / 38)) * (q - 0.08f);
    // Only x and z move along the path; y is left for the fall.
    for (int i = 0; i < 3; i += 2) a.pos[i] += (meta[i] - a.pos[i]) * u;
    // The target shakes sideways by up to 5 units for 16 frames after the blow.
    if (f >= 98 && f <= 113) o.pos[0] += 5 * std::sin(1.7f * f);
    if (f >= 108) {
        // The fall lasts 40 frames, sinking 45 units, and its alpha is scaled by the scene's so
        // that it also obeys the fade-out.
        const float e = suave((f - 108) / 40);
        for (Luchador *l : {&a, &o})
            if (l == &a ? c.muere_atacante : c.muere_objetivo) l->pos[1] = 45 * e, l->alfa = (int32_t)((1 - e) * (float)alfa);
    }
    // Farther first; the target first on equal depth.
    if (c.objetivo < 0) {
        dibujar_luchador(cam, a, f);
    } else if (a.pos[2] > o.pos[2]) {
        dibujar_luchador(cam, a, f), dibujar_luchador(cam, o, f);
    } else {
        dibujar_luchador(cam, o, f), dibujar_luchador(cam, a, f);
    }
    // A flash of ten frames, from 210 at frame 98 down to 21 at 107, drawn last so that it covers
    // the fighters too.
    if (f >= 98 && f <= 107) pantalla_entera(c.destello, ((108 - (int32_t)f) * 210 / 10) * alfa / 255);
}

// ---- On the visible field ----

bool en_el_campo(void) { return (combate.estado == 3 || combate.estado == 4) && campo_visible(); }

// Battle time without the frames spent waiting: with 50 frames counted and 30 of them waited, it
// is 20. The subtraction is signed and never goes below 0.
int32_t tiempo_campo(void) { return std::max<int32_t>(0, (int32_t)combate.cuadro - (int32_t)combate.espera); }

// The two fighters where the field places them; a direct attack aims at z +-300.
void posiciones_campo(float pa[3], float po[3]) {
    CpuContexto *ctx = contexto();
    modelos_posicion_casilla(ctx, combate.atacante, pa);
    if (combate.objetivo >= 0) {
        modelos_posicion_casilla(ctx, combate.objetivo, po);
    } else {
        po[0] = 0, po[1] = pa[1], po[2] = combate.atacante < 15 ? 300.0f : -300.0f;
    }
}

// The share of the way to the target covered at time t. It is a short lunge: 12% at frame 98, back
// to 4% by 108, and home at 176 unless the attacker dies, which keeps it at 4%.
float fraccion_campo(float t) {
    if (t < 76) return 0;
    if (t < 98) return suave((t - 76) / 22) * 0.12f;
    if (t < 138 || combate.muere_atacante) return 0.12f - suave((t - 98) / 10) * 0.08f;
    return (1 - suave((t - 138) / 38)) * 0.04f;
}

// Length of one action track, or 0 for no model, an imported model or an action out of range, so
// callers can treat all of them as having nothing to play.
float duracion_accion(const ModeloCampo *m, uint32_t accion) {
    return m && m->del_juego && accion < HMD_ACCIONES ? (float)m->hmd.duraciones[accion] : 0.0f;
}

}  // namespace

float modelos_impacto_ataque(const ModeloCampo *m) {
    float d5 = duracion_accion(m, 5);
    // The track plays at half speed, so starting 1.5 times its length before frame 98 puts the
    // blow at three quarters of it. A length of 40 starts at 38; a length of 60 would give 8 and
    // is held at 20.
    return d5 > 0 ? std::max(20.0f, 98 - 1.5f * d5) : 20.0f;
}

const CombateArena &modelos_combate(void) { return combate; }

void modelos_combate_reiniciar(void) {
    IdImagenHd l[3] = {combate.velo, combate.destello, combate.suelo};
    for (IdImagenHd x : l)
        if (x && lienzo_registro(x)) lienzo_liberar(x);
    combate = CombateArena{};
}

ModeloCampo *modelos_de_carta(uint32_t carta) {
    if (!carta) return nullptr;
    const char *nombre = modelos_importado_de_carta(carta);
    // The same choice as on the field: without an imported model, the card must be allowed to use
    // the game's own.
    if (!nombre && !modelos_ajustes.nativos && !modelos_en_nativos(carta)) return nullptr;
    ModeloCampo *m = modelos_obtener(carta, nombre, 0);
    return m && m->listo ? m : nullptr;
}

static ModeloCampo *arena_cuadro(void);

// A frame that stops drawing the arena takes its last picture off the frame.
ModeloCampo *modelos_arena(void) {
    ModeloCampo *m = arena_cuadro();
    if (!m && combate.dibujado) hd_triangulos_vaciar();
    combate.dibujado = m != nullptr;
    return m;
}

// Advances the battle by one frame and returns the attacker's model only when the arena was drawn.
// The steps depend on their order: marks and phase changes, then the wait, the counter, the cover
// and the fade.
static ModeloCampo *arena_cuadro(void) {
    CombateArena &c = combate;
    CpuContexto *ctx = contexto();
    if (!modelos_ajustes.combate || !ctx) return nullptr;
    if ((duelo_global(ctx, GLOBAL_FASE) & 0xFF) != FASE_BATALLA) {
        // Refreshed on every frame outside the battle phase, so when it begins the marks hold the
        // last state before the game hid the fighters.
        for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) c.marcas[s] = (banderas(ctx, s) & BANDERA_PRESENTE) ? 1 : 0;
        if (c.estado == 3) {
            // Remembers the frame at which the fade starts; the counter goes on from there.
            c.estado = 4, c.cuadro_vuelta = c.cuadro;
            REG(2, "combate en la arena: vuelve el campo (cuadro %u)", c.cuadro);
        }
        // Any state but the fade returns to idle here, which also lifts state 2 so that the next
        // battle is looked at afresh.
        if (c.estado != 4) {
            c.estado = 0;
            return nullptr;
        }
    } else if (c.estado == 2 || (c.estado == 0 && !buscar(ctx))) {
        return nullptr;
    }
    const bool visible = campo_visible();
    // Counts frames in which a fighter has not fully risen, up to 200, so a card that never rises
    // cannot hold the battle for ever.
    if (visible && c.espera < ESPERA_MAXIMA &&
        (campo_subida_casilla(c.atacante) < 0.99f || (c.objetivo >= 0 && campo_subida_casilla(c.objetivo) < 0.99f)))
        c.espera++;
    const uint32_t f = ++c.cuadro;
    if (c.estado == 1) {
        int32_t k = duelo_global(ctx, GLOBAL_SUBESTADO) & 15;
        // Leaves the game's screen alone until its substate reaches 3, or 2 with the camera value
        // at 3712 or more. If that has not come by frame 241, the battle is left to the game.
        if (k < 3 && (k != 2 || (int16_t)bus_leer16(ctx, CAMARA_M11) < 3712)) {
            if (f >= 241) c.estado = 2;
            return nullptr;
        }
        c.estado = 3;
        REG(2, "combate en la arena: tapa la pantalla de las cartas desde el cuadro %u", f);
    }
    // Signed: in unsigned arithmetic the difference wraps and the fade never ends.
    int32_t alfa = 255;
    // The first fading frame is one past cuadro_vuelta and gives 240; the sixteenth gives 0 and
    // ends the battle.
    if (c.estado == 4) alfa = 255 + ((int32_t)c.cuadro_vuelta - (int32_t)f) * 255 / CUADROS_FUNDIDO;
    if (alfa < 1) {
        hd_triangulos_vaciar();
        c.estado = 0;
        return nullptr;
    }
    // State and counter have already advanced, which is what the field's own drawing needs; only
    // the arena is skipped.
    if (visible) return nullptr;
    dibujar_arena(alfa);
    return modelos_de_carta(c.carta_atacante);
}

// Tells zona() that a slot which looks empty still holds a fighter. It asks for the battle phase,
// a mark from before it and the hidden flags together, since hidden flags alone also fit other
// slots.
bool modelos_casilla_en_combate(int32_t s) {
    CpuContexto *ctx = contexto();
    if (!ctx || s < 0 || s >= DUELO_CANTIDAD_CASILLAS || !campo_visible()) return false;
    if ((duelo_global(ctx, GLOBAL_FASE) & 0xFF) != FASE_BATALLA || !combate.marcas[s] || !escondida(ctx, s)) return false;
    if (config_entero("MODELOS_TRAZA", 0) && modelos_cuadro_campo() % 30 == 0)
        REG(2, "combate: casilla %d sigue ocupada (carta %d banderas %04X objeto %08X)", s,
            duelo_casilla(ctx, s, CASILLA_CARTA), banderas(ctx, s), (uint32_t)duelo_casilla(ctx, s, CASILLA_OBJETO));
    return true;
}

// Changes the place and alpha that zona() has worked out; slots that are not fighting keep theirs.
void modelos_ajuste_combate(int32_t s, float p[3], int32_t *alfa) {
    const CombateArena &c = combate;
    if (!en_el_campo() || (s != c.atacante && s != c.objetivo) || s < 0) return;
    const float t = (float)tiempo_campo();
    if (s == c.atacante) {
        float pa[3], po[3];
        // The path is computed from the two resting places and not from p, so the lunge does not
        // build up from frame to frame.
        posiciones_campo(pa, po);
        const float w = fraccion_campo(t);
        p[0] = pa[0] + (po[0] - pa[0]) * w, p[2] = pa[2] + (po[2] - pa[2]) * w;
    }
    if (s == c.atacante ? c.muere_atacante : c.muere_objetivo) {
        // The dead fade from 168 to 198 of battle time, well after the blow, and end at alpha 0,
        // where zona() stops drawing them.
        const float e = t >= 168 ? suave((t - 168) / 30) : 0;
        p[1] -= 45 * e;
        *alfa = (int32_t)((1 - e) * 255);
    }
}

// Chooses by time and role: action 4 for one that dies, action 5 for the attacker around the blow,
// action 3 for a target that survives it. Null means the usual pose. The result lies in the
// model's own buffer and must be copied before the model is posed again, as agregar() does.
const float *modelos_pose_combate(int32_t s, ModeloCampo *m) {
    const CombateArena &c = combate;
    if (!m || !m->del_juego || !en_el_campo() || s < 0 || (s != c.atacante && s != c.objetivo)) return nullptr;
    bool acciones = false;
    // A model without any action track keeps its usual pose for the whole battle.
    for (uint32_t a = 0; a < HMD_ACCIONES; a++) acciones |= m->hmd.duraciones[a] > 0;
    if (!acciones) return nullptr;
    const float t = (float)tiempo_campo();
    int32_t accion = -1;
    float ta = 0;
    const bool muere = s == c.atacante ? c.muere_atacante : c.muere_objetivo;
    // Death is tested first, so an attacker that dies leaves its attack track at frame 98 even if
    // part of it remains.
    if (t >= 98 && muere) {
        accion = 4, ta = (t - 98) * 0.5f;
    } else if (s == c.atacante) {
        const float d5 = duracion_accion(m, 5), inicio = modelos_impacto_ataque(m);
        // Half speed makes the track last twice its length: with 40 it plays from 38 to 118.
        if (t >= inicio && t < inicio + 2 * d5) accion = 5, ta = (t - inicio) * 0.5f;
    } else if (t >= 98 && (t - 98) * 0.5f < duracion_accion(m, 3)) {
        accion = 3, ta = (t - 98) * 0.5f;
    }
    if (accion < 0) return nullptr;
    const size_t nv = (size_t)m->vertices;
    // Allocated on first use and kept by the model: 12 bytes per vertex for three floats, and 48
    // per coordinate for twelve.
    if (!m->pose_actual) m->pose_actual = (float *)malloc(nv * 12 + 12);
    if (m->hmd.coordenadas && !m->matrices_pose) m->matrices_pose = (float *)malloc((size_t)m->hmd.coordenadas * 48);
    if (!m->pose_actual || (m->hmd.coordenadas && !m->matrices_pose)) return nullptr;
    // A shallow copy that takes its vertices from the cache entry; its arrays are still the
    // model's and must not be freed through it.
    ModeloHmd vista = m->hmd;
    vista.vertices = (uint32_t)m->vertices;
    vista.posiciones = m->posiciones;
    const float espera = (float)modelos_ajustes.velocidad * ((float)modelos_cuadro_campo() / 60.0f);
    // The buffer is about to be overwritten, so the time it was posed for no longer holds. Marked
    // before the call, so it also holds if the posing fails.
    m->pose_tiempo = -1;
    if (!hmd_posar_accion(&vista, (uint32_t)accion, ta, espera, m->pose_actual, m->matrices_pose)) return nullptr;
    return m->pose_actual;
}

int (*modelos_estado_ataque_guion)(EstadoAtaque *) = nullptr;

// Reports the battle for the effects, or returns 0 without touching *e when none plays on the
// visible field. The positions are the resting places and do not follow the lunge.
int modelos_estado_ataque(EstadoAtaque *e) {
    if (modelos_estado_ataque_guion) return modelos_estado_ataque_guion(e);
    const CombateArena &c = combate;
    if (!en_el_campo()) return 0;
    *e = EstadoAtaque{};
    posiciones_campo(e->posicion_atacante, e->posicion_objetivo);
    // A direct attack is aimed a little farther here, at z 320 or -320, than the 300 the lunge
    // uses.
    if (c.objetivo < 0) e->posicion_objetivo[1] = e->posicion_atacante[1], e->posicion_objetivo[2] = c.atacante < 15 ? 320.0f : -320.0f;
    // Raises both points 60 above the place where the models stand, since y grows downwards.
    e->posicion_atacante[1] -= 60, e->posicion_objetivo[1] -= 60;
    e->t = (float)tiempo_campo();
    e->impacto = modelos_impacto_ataque(modelos_de_carta(c.carta_atacante));
    e->carta_atacante = c.carta_atacante, e->carta_objetivo = c.carta_objetivo;
    e->muere_objetivo = c.muere_objetivo;
    return 1;
}
