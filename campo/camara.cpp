// The field camera: a look-at from behind the player's desk down the arena, with the
// crouch blend towards the own spell row and the table view onto the desk (L2/R2 in
// the hand phase), and the fixed camera of what is drawn over the models.
#include <cmath>

#include "campo/campo_estado.h"
#include "mods/duelo.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "red/red.h"

// Turns the camera settings and two blend values into the view used to draw the field, and
// projects world points through it. The pad filter records L2/R2, the advance step moves the
// crouch and table blends from the cursor zone and that state, and the limit step clamps them. The
// camera builder then eases both blends and moves only the aim; the eye stays where the settings
// put it.
static const char ETIQUETA[] = "mods";

constexpr float MESA_MIRA_Y = -10, MESA_MIRA_Z = -250;  // aim of the full table view
constexpr uint16_t BOTON_L2 = 0x0100, BOTON_R2 = 0x0200, BOTON_CRUZ = 0x4000;

void campo_leer_camara(void) {
    auto f = [](const char *clave, int def) { return (float)config_entero(clave, def); };
    campo.cam_y = f("CAMPO_CAM_Y", -400), campo.cam_z = f("CAMPO_CAM_Z", -640);
    campo.mira_y = f("CAMPO_MIRA_Y", -80), campo.mira_z = f("CAMPO_MIRA_Z", -50);
    campo.agacha_mira_y = f("CAMPO_AGACHA_MIRA_Y", -45), campo.agacha_mira_z = f("CAMPO_AGACHA_MIRA_Z", -160);
    campo.mesa_cam_y = f("CAMPO_MESA_CAM_Y", -290), campo.mesa_cam_z = f("CAMPO_MESA_CAM_Z", -630);
    campo.mesa_mira_y = f("CAMPO_MESA_MIRA_Y", -80), campo.mesa_mira_z = f("CAMPO_MESA_MIRA_Z", -200);
    campo.mesa_propia = config_bool("CAMPO_MESA_PROPIA", 0) ? 1 : 0;
}

// Flat at both ends, so a blend starts and stops gently: 0.25 gives 2.5 * 0.0625 = 0.156.
float campo_suave(float t) { return t <= 0 ? 0.0f : t >= 1 ? 1.0f : (3 - 2 * t) * t * t; }

bool campo_mirar(CamaraCampo *c, float ey, float ez, float ay, float az, float foco) {
    float dy = ay - ey, dz = az - ez, largo = std::sqrt(dy * dy + dz * dz);
    // Written as a negated comparison so that a NaN distance is refused too.
    if (!(largo >= 0.001f)) return false;
    float co = dz / largo, si = dy / largo;
    // A turn about the x axis only. The aim lands on the optical axis at depth largo: eye (-400,
    // -640) and aim (-80, -50) give dy 320, dz 590 and a depth of about 671.
    const float rot[9] = {1, 0, 0, 0, co, -si, 0, si, co};
    for (int i = 0; i < 9; i++) c->rot[i] = rot[i];
    c->tras[0] = 0;
    // The translation is minus the rotated eye, which puts the eye at the camera's origin.
    c->tras[1] = -(co * ey - si * ez);
    c->tras[2] = -(si * ey + co * ez);
    c->foco = foco, c->centro_x = 160, c->centro_y = 108;
    return true;
}

// Eye and aim are settings: when they meet, the camera's default view stands in (a
// division by their distance would make every vertex NaN).
static void mirar_o_defecto(CamaraCampo *c, int cual, float ey, float ez, float ay, float az) {
    if (campo_mirar(c, ey, ez, ay, az, campo.foco)) return;
    // One warning per camera, since this would otherwise be logged at each call.
    if (!campo.aviso_camara[cual]) {
        campo.aviso_camara[cual] = 1;
        REG(1, "campo HD: la cámara %s mira desde su propio ojo (%.0f, %.0f): se usa la de siempre",
            cual ? "de la mesa" : "del campo", ey, ez);
    }
    // These numbers repeat the defaults in campo_leer_camara; keep the two in step.
    if (cual)
        campo_mirar(c, -290, -630, -80, -200, campo.foco);
    else
        campo_mirar(c, -400, -640, -80, -50, campo.foco);
}

void campo_camara(CamaraCampo *c) {
    float k = campo_suave(campo.agache), v = campo_suave(campo.ver);
    float ay = campo.mira_y + (campo.agacha_mira_y - campo.mira_y) * k;
    float az = campo.mira_z + (campo.agacha_mira_z - campo.mira_z) * k;
    // The table aim is blended over the crouched one, so at v = 1 the aim is (-10, -250) whatever
    // the crouch.
    ay += (MESA_MIRA_Y - ay) * v;
    az += (MESA_MIRA_Z - az) * v;
    mirar_o_defecto(c, 0, campo.cam_y, campo.cam_z, ay, az);
}

void campo_camara_fija(CamaraCampo *c) {
    mirar_o_defecto(c, 1, campo.mesa_cam_y, campo.mesa_cam_z, campo.mesa_mira_y, campo.mesa_mira_z);
}

void campo_camara_encima(const CamaraCampo *del_cuadro, CamaraCampo *c) {
    if (campo.mesa_propia)
        campo_camara_fija(c);
    else
        *c = *del_cuadro;
}

bool campo_proyectar(const CamaraCampo *c, const float p[3], float *sx, float *sy) {
    float z = c->rot[6] * p[0] + c->rot[7] * p[1] + c->rot[8] * p[2] + c->tras[2];
    // Rejects points behind or too near the eye, and NaN, before the division; sx and sy are then
    // left unwritten.
    if (!(z >= 16)) return false;
    float x = c->rot[0] * p[0] + c->rot[1] * p[1] + c->rot[2] * p[2] + c->tras[0];
    float y = c->rot[3] * p[0] + c->rot[4] * p[1] + c->rot[5] * p[2] + c->tras[1];
    float k = c->foco / z;
    *sx = x * k + c->centro_x;
    *sy = y * k + c->centro_y;
    return true;
}

// ---- Table view and the blends ----

bool campo_vista_mesa(void) {
    if (campo_fase() != FASE_MANO) return false;
    // A held button wins over the latch and over the anime view.
    if (campo.l2r2_pulsado) return true;
    if (!anime_vista_campo()) {
        // Leaving the anime field view clears the latch, so the next time it opens the table view
        // shows again.
        campo.suelta_l2r2 = 0;
        return false;
    }
    return !campo.suelta_l2r2;
}

uint16_t campo_filtro_mando(uint32_t puerto, uint16_t botones) {
    if (!campo.activo) return botones;
    // Only the pad of the side whose turn it is moves this state.
    if (puerto == (campo_turno() ? 1u : 0u)) {
        uint32_t antes = campo.l2r2_pulsado;
        campo.l2r2_pulsado = (botones & (BOTON_L2 | BOTON_R2)) ? 1 : 0;
        // Set on the frame the last of L2 and R2 is let go. Cross is tested afterwards, so
        // pressing it in that same frame clears the latch.
        if (antes && !campo.l2r2_pulsado) campo.suelta_l2r2 = 1;
        if (botones & BOTON_CRUZ) campo.suelta_l2r2 = 0;
    }
    return campo_filtro_estrella(puerto, botones);
}

// A simulated value of 0 or more replaces the network's answer; -1 lets it through.
static int vista_juego(void) { return campo_simulado.vista_juego >= 0 ? campo_simulado.vista_juego : red_vista_juego(); }
static uint32_t rol(void) { return campo_simulado.rol >= 0 ? (uint32_t)campo_simulado.rol : red_rol(); }

void campo_mezclas_avanzar(void) {
    int32_t lado = 0;
    int32_t zc = campo_casilla_cursor(&lado);
    float d;
    uint32_t r = rol();
    // Role 2 plays from side 1, so its crouch row is 25 to 29 instead of 10 to 14; in a game view,
    // roles other than 1 and 2 only rise back.
    if (vista_juego() && r == 2)
        d = lado == 1 && zc >= 25 && zc <= 29 ? 0.05f : -0.05f;
    else if (vista_juego() && r != 1)
        d = -0.05f;
    else
        d = lado == 0 && zc >= 10 && zc <= 14 ? 0.05f : -0.05f;
    // A full crouch takes 20 steps and a full table view 4. Both may overshoot here, so
    // campo_mezclas_limitar must follow each advance or the excess would build up and delay the
    // way back.
    campo.agache += d;
    campo.ver += campo_vista_mesa() ? 0.25f : -0.25f;
}

static float entre_0_y_1(float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; }

void campo_mezclas_limitar(void) {
    campo.ver = entre_0_y_1(campo.ver);
    if (config_entero("CAMPO_TRAZA", 0) && campo.cuadro_campo % 30 == 0)
        REG(2, "camara agache %.2f ver %.2f zc %d fase %d vista %d", campo.agache, campo.ver,
            campo_casilla_cursor(nullptr), campo_fase(), anime_vista_campo());
    // Clamped after the trace, which can therefore show a crouch just outside 0 to 1, such as
    // 1.05.
    campo.agache = entre_0_y_1(campo.agache);
}

void campo_fijar_mezclas(float agache, float ver) { campo.agache = agache, campo.ver = ver; }
void campo_mezclas(float *agache, float *ver) { *agache = campo.agache, *ver = campo.ver; }
void campo_estado_l2r2(uint32_t *pulsado, uint32_t *suelta) {
    *pulsado = campo.l2r2_pulsado, *suelta = campo.suelta_l2r2;
}
