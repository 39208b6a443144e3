// The field camera, its blends and the table view driven by L2/R2, in process over
// the synthetic duel.
#include <cmath>
#include <cstring>

#include "campo/anime.h"
#include "mods/duelo.h"
#include "pruebas/campo/campo_apoyo.h"

namespace {

// Camera-space coordinates of a world point.
void espacio(const CamaraCampo &c, const float p[3], float o[3]) {
    for (int i = 0; i < 3; i++) o[i] = c.rot[3 * i] * p[0] + c.rot[3 * i + 1] * p[1] + c.rot[3 * i + 2] * p[2] + c.tras[i];
}

// The aim lies on the optical axis in front of the eye, which is camera-space origin.
void mira_a(const CamaraCampo &c, float ey, float ez, float ay, float az) {
    const float ojo[3] = {0, ey, ez}, mira[3] = {0, ay, az};
    float o[3], m[3];
    espacio(c, ojo, o);
    espacio(c, mira, m);
    for (float v : o) EXPECT_NEAR(v, 0, 1e-3);
    EXPECT_NEAR(m[0], 0, 1e-3);
    EXPECT_NEAR(m[1], 0, 1e-3);
    EXPECT_NEAR(m[2], std::sqrt((ay - ey) * (ay - ey) + (az - ez) * (az - ez)), 1e-2);
    EXPECT_EQ(c.centro_x, 160);
    EXPECT_EQ(c.centro_y, 108);
}

TEST_F(CampoPrueba, CamaraPorDefectoYMezclas) {
    encendido();
    CamaraCampo c;
    campo_camara(&c);
    double l = std::sqrt(320.0 * 320 + 590.0 * 590), co = 590 / l, si = 320 / l;
    const double rot[9] = {1, 0, 0, 0, co, -si, 0, si, co};
    for (int i = 0; i < 9; i++) EXPECT_NEAR(c.rot[i], rot[i], 1e-6) << i;
    EXPECT_NEAR(c.tras[0], 0, 1e-6);
    EXPECT_NEAR(c.tras[1], -(co * -400 - si * -640), 1e-3);
    EXPECT_NEAR(c.tras[2], -(si * -400 + co * -640), 1e-3);
    EXPECT_EQ(c.foco, 300);
    mira_a(c, -400, -640, -80, -50);
    campo_fijar_mezclas(1, 0);
    campo_camara(&c);
    mira_a(c, -400, -640, -45, -160);
    for (float agache : {0.0f, 0.3f, 1.0f}) {
        campo_fijar_mezclas(agache, 1);
        campo_camara(&c);
        mira_a(c, -400, -640, -10, -250);
    }
    // Both blends go through smoothstep: 0.25 weighs 0.15625; beyond 0..1 they stop.
    campo_fijar_mezclas(0.25f, 0);
    campo_camara(&c);
    float k = 0.15625f;
    mira_a(c, -400, -640, -80 + 35 * k, -50 - 110 * k);
    campo_fijar_mezclas(-3, 0.5f);
    campo_camara(&c);
    float ay = -80 + (-10 + 80) * 0.5f, az = -50 + (-250 + 50) * 0.5f;
    mira_a(c, -400, -640, ay, az);
    campo_fijar_mezclas(9, -2);
    campo_camara(&c);
    mira_a(c, -400, -640, -45, -160);
}

TEST_F(CampoPrueba, ProyeccionRechazaDelanteDe16) {
    encendido();
    CamaraCampo c;
    campo_camara(&c);
    float dy = 320, dz = 590, l = std::sqrt(dy * dy + dz * dz);
    float sx, sy;
    for (float t : {15.9f, 16.0f, 400.0f}) {
        const float p[3] = {0, -400 + dy / l * t, -640 + dz / l * t};
        bool hay = campo_proyectar(&c, p, &sx, &sy);
        EXPECT_EQ(hay, t >= 16) << t;
        if (hay) {
            EXPECT_NEAR(sx, 160, 1e-2);
            EXPECT_NEAR(sy, 108, 1e-2);
        }
    }
    // A point 10 units right of the aim at depth z lands 300 * 10 / z right of centre.
    const float p[3] = {10, -80, -50};
    ASSERT_TRUE(campo_proyectar(&c, p, &sx, &sy));
    EXPECT_NEAR(sx, 160 + 300 * 10 / l, 1e-3);
}

TEST_F(CampoPrueba, CamaraFijaSobreLosModelos) {
    poner("TESSARN_CAMPO_MESA_PROPIA", "1");
    encendido();
    CamaraCampo del_cuadro, c;
    for (float m : {0.0f, 1.0f}) {
        campo_fijar_mezclas(m, m);
        campo_camara(&del_cuadro);
        campo_camara_encima(&del_cuadro, &c);
        mira_a(c, -290, -630, -80, -200);
    }
    unsetenv("TESSARN_CAMPO_MESA_PROPIA");
    encendido();
    campo_fijar_mezclas(1, 0);
    campo_camara(&del_cuadro);
    campo_camara_encima(&del_cuadro, &c);
    EXPECT_EQ(memcmp(&c, &del_cuadro, sizeof c), 0);
}

// An eye set on its aim would divide by zero: the camera's default view stands in,
// logged once.
TEST_F(CampoPrueba, OjoSobreLaMiraUsaLaCamaraDeSiempre) {
    poner("TESSARN_CAMPO_MESA_PROPIA", "1");
    poner("TESSARN_CAMPO_MESA_CAM_Y", "-80");
    poner("TESSARN_CAMPO_MESA_CAM_Z", "-200");
    poner("TESSARN_CAMPO_CAM_Y", "-45");
    poner("TESSARN_CAMPO_CAM_Z", "-160");
    encendido();
    CamaraCampo c, f;
    registro_nivel = 1;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++) {
        campo_fijar_mezclas(1, 0);  // the crouch aim is the eye
        campo_camara(&c);
        campo_camara_encima(&c, &f);
    }
    std::string e = testing::internal::GetCapturedStderr();
    registro_nivel = 2;
    for (float v : c.rot) EXPECT_TRUE(std::isfinite(v));
    mira_a(c, -400, -640, -80, -50);
    mira_a(f, -290, -630, -80, -200);
    EXPECT_EQ(veces(e, "[aviso] mods"), 2u) << e;
    EXPECT_EQ(veces(e, "la cámara del campo"), 1u) << e;
    EXPECT_EQ(veces(e, "la cámara de la mesa"), 1u) << e;
    // Away from the eye the settings hold again.
    campo_fijar_mezclas(0, 0);
    campo_camara(&c);
    mira_a(c, -45, -160, -80, -50);
}

// ---- Table view ----

struct Cuadro {
    uint32_t puerto;
    uint16_t botones;
    int turno, fase, vista;
    bool pulsado, suelta, vista_mesa;
};

TEST_F(CampoPrueba, VistaDeMesaConL2R2) {
    encendido();
    const Cuadro cuadros[] = {
        {0, 0x0000, 0, 4, 1, false, false, true},   // the game's field view shows the table
        {0, 0x0100, 0, 4, 1, true, false, true},    // L2 held
        {0, 0x0200, 0, 4, 1, true, false, true},    // R2 as well
        {0, 0x0000, 0, 4, 1, false, true, false},   // released: latched off in the field view
        {0, 0x0000, 0, 4, 1, false, true, false},
        {0, 0x4000, 0, 4, 1, false, false, true},   // Cross clears the latch
        {0, 0x0100, 0, 4, 1, true, false, true},
        {0, 0x0000, 0, 4, 1, false, true, false},
        {0, 0x0000, 0, 4, 0, false, false, false},  // the field view ended: the latch goes
        {0, 0x0000, 0, 4, 1, false, false, true},
        {0, 0x0100, 0, 5, 1, true, false, false},   // only the hand phase
        {0, 0x0000, 0, 5, 1, false, true, false},
        {0, 0x4000, 0, 5, 1, false, false, false},
        {1, 0x0100, 0, 4, 0, false, false, false},  // the side not in turn does nothing
        {1, 0x0100, 1, 4, 0, true, false, true},    // the opponent's pad in its turn
        {0, 0x0000, 1, 4, 0, true, false, true},
        {1, 0x0000, 1, 4, 1, false, true, false},
    };
    int i = 0;
    for (const Cuadro &q : cuadros) {
        SCOPED_TRACE(i++);
        duelo.turno(q.turno);
        duelo.fase((uint32_t)q.fase);
        escribir();
        campo_simulado.vista_campo = q.vista;
        EXPECT_EQ(campo_filtro_mando(q.puerto, q.botones), q.botones);
        uint32_t pulsado, suelta;
        campo_estado_l2r2(&pulsado, &suelta);
        EXPECT_EQ(pulsado != 0, q.pulsado);
        EXPECT_EQ(campo_vista_mesa(), q.vista_mesa);
        EXPECT_EQ(campo_mirando_mesa(), q.vista_mesa);
        campo_estado_l2r2(&pulsado, &suelta);
        EXPECT_EQ(suelta != 0, q.suelta);
    }
}

// ---- Blends per field frame ----

TEST_F(CampoPrueba, PasosDeLasMezclas) {
    encendido();
    float a, v;
    auto cuadro = [&] {
        campo_mezclas_avanzar();
        campo_mezclas_limitar();
        campo_mezclas(&a, &v);
    };
    // The cursor on the own spell row crouches in 20 frames.
    campo_simulado.casilla_cursor = 12;
    for (int n = 1; n <= 20; n++) {
        cuadro();
        EXPECT_NEAR(a, std::fmin(1, 0.05 * n), 1e-5) << n;
    }
    cuadro();
    EXPECT_EQ(a, 1.0f);
    campo_simulado.casilla_cursor = 7;
    cuadro();
    EXPECT_NEAR(a, 0.95f, 1e-5);
    campo_simulado.casilla_cursor = 27;  // the opponent's row, side 1
    campo_simulado.lado_cursor = 1;
    cuadro();
    EXPECT_NEAR(a, 0.90f, 1e-5);
    // The table view in 4 frames, back in 4.
    campo_fijar_mezclas(0, 0);
    campo_simulado.casilla_cursor = -1;
    campo_filtro_mando(0, 0x0100);
    for (int n = 1; n <= 5; n++) {
        cuadro();
        EXPECT_FLOAT_EQ(v, std::fmin(1.0f, 0.25f * (float)n)) << n;
        EXPECT_EQ(a, 0.0f);
    }
    campo_filtro_mando(0, 0);
    for (int n = 1; n <= 4; n++) {
        cuadro();
        EXPECT_FLOAT_EQ(v, 1 - 0.25f * (float)n);
    }
    cuadro();
    EXPECT_EQ(v, 0.0f);

    // Online roles: 2 crouches on its own (side 1) row, 3 never, 1 as offline.
    struct Rol { int vista, rol, casilla, lado; float d; };
    const Rol roles[] = {
        {1, 2, 27, 1, 0.05f}, {1, 2, 12, 0, -0.05f}, {1, 3, 12, 0, -0.05f}, {1, 0, 12, 0, -0.05f},
        {1, 1, 12, 0, 0.05f}, {1, 1, 27, 1, -0.05f}, {0, 2, 12, 0, 0.05f},  {0, 3, 27, 1, -0.05f},
    };
    for (const Rol &r : roles) {
        campo_simulado.vista_juego = r.vista;
        campo_simulado.rol = r.rol;
        campo_simulado.casilla_cursor = r.casilla;
        campo_simulado.lado_cursor = r.lado;
        campo_fijar_mezclas(0.5f, 0);
        cuadro();
        EXPECT_NEAR(a, 0.5f + r.d, 1e-5) << r.vista << " " << r.rol << " " << r.casilla;
    }
}

TEST_F(CampoPrueba, TrazaDeLaCamaraCada30Cuadros) {
    poner("TESSARN_CAMPO_TRAZA", "1");
    encendido();
    campo_simulado.casilla_cursor = 12;
    campo_simulado.vista_campo = 1;
    duelo.fase(5);  // no table view outside the hand phase
    escribir();
    campo_fijar_mezclas(1, 0);
    CamaraCampo c{};
    std::string e;
    registro_nivel = 2;
    for (int n = 1; n <= 60; n++) {
        testing::internal::CaptureStderr();
        campo_dibujar_mesa(&c);  // the field frame counter and both blend steps
        e += testing::internal::GetCapturedStderr();
    }
    // The crouch blend is traced before its clamp, the table view after.
    EXPECT_EQ(veces(e, "camara agache 1.05 ver 0.00 zc 12 fase 5 vista 1"), 2u) << e;
    EXPECT_EQ(veces(e, "camara "), 2u) << e;
}

// The game's field view told by its pictures through draw slot 2, not the seam: the
// table view follows it for 12 frames.
TEST_F(CampoPrueba, VistaDelCampoPorLaRanuraDos) {
    encendido();
    duelo.fase(FASE_MANO);
    escribir();
    mods_cuadro_contador = 40;
    EXPECT_FALSE(campo_vista_mesa());
    PrimitivaDescrita foto{};
    foto.texturada = 1, foto.vertices = 4;
    foto.pagina_x = 960, foto.pagina_y = 256, foto.clut_x = 336, foto.clut_y = 240;
    foto.y0 = 80, foto.y1 = 90;
    anime_gancho_dibujo(&foto, nullptr);
    EXPECT_TRUE(campo_vista_mesa());
    mods_cuadro_contador = 51;
    EXPECT_TRUE(campo_vista_mesa());
    mods_cuadro_contador = 52;
    EXPECT_FALSE(campo_vista_mesa());
    anime_reiniciar_dibujo();
}

}  // namespace
