// Battles between models over the synthetic duel: the states frame by frame with their
// log lines, the outcome rule as one table, and the arena drawn over the battle screen
// on the HD triangle list.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>

#include "campo/mapa.h"
#include "campo/modelos.h"
#include "gpu/hd.h"
#include "nucleo/bus.h"
#include "nucleo/motor.h"
#include "pruebas/campo/campo_apoyo.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/campo/hmd_escritor.h"
#include "campo/herramienta/pintar_gl.h"
#include "gpu/gpu.h"
#include "hd/medios.h"
#include "mods/imagenes.h"

namespace {

constexpr int ATACANTE = 6, OBJETIVO = 22;  // side 0's zone 1, side 1's zone 2
constexpr uint32_t CARTA_A = 1, CARTA_O = 2, SIN_MODELO = 3;

struct Combate : CampoPrueba {
    void SetUp() override {
        CampoPrueba::SetUp();
        motor_cpu = &m.ctx;
        const std::string carpeta = prueba_carpeta() + "/combate_modelos";
        std::filesystem::create_directories(carpeta);
        ASSERT_EQ(std::system(("/usr/bin/python3 '" + prueba_fuente("pruebas/campo/modelos_fixtures.py") + "' json '" +
                               carpeta + "'").c_str()),
                  0);
        poner("TESSARN_MODELOS_IMPORTADOS", carpeta);
        mod(R"({"reglas": {"modelos3dCampo": {"activos": true, "combate3d": true, "sombraHd": false,
                "cartas": [{"carta": 1, "importado": "cubo"}, {"carta": 2, "importado": "tablero"}]}}})");
        iniciar();  // the 3D field off
        modelos_iniciar(nullptr);
        duelo = DueloSintetico();
        for (int s = 5; s < 10; s++) duelo.vaciar(s), duelo.vaciar(s + 15);
        duelo.fase(4);
        bus_escribir32(&m.ctx, 0x8002CB80u, 0x2484FFF9u);  // the game's own star rule
        bus_escribir16(&m.ctx, 0x8002CBD0u, 500);
    }
    void TearDown() override {
        modelos_cerrar();
        hd_triangulos_vaciar();
        motor_cpu = nullptr;
        unsetenv("TESSARN_MODELOS_IMPORTADOS");
        CampoPrueba::TearDown();
    }
    // The two fighters shown before the battle phase, then hidden by the game in it.
    void preparar(uint32_t a = CARTA_A, uint32_t o = CARTA_O) {
        duelo.colocar(ATACANTE, (int)a, ATACANTE);
        duelo.colocar(OBJETIVO, (int)o, OBJETIVO);
        mostrar_y_esconder(false);
    }
    void mostrar_y_esconder(bool directo) {
        duelo.fase(4);
        duelo.escribir(m);
        EXPECT_EQ(modelos_arena(), nullptr);
        duelo.fase(9);
        duelo.global(GLOBAL_SUBESTADO, 0);
        duelo.casillas[ATACANTE].banderas = BANDERA_BOCA_ARRIBA;
        if (!directo) duelo.casillas[OBJETIVO].banderas = (uint16_t)(BANDERA_BOCA_ARRIBA | (duelo.casillas[OBJETIVO].banderas & BANDERA_DEFENSA));
        duelo.escribir(m);
    }
    // n frames; whether the arena drew on the last one.
    bool cuadros(int n) {
        bool dibujo = false;
        for (int i = 0; i < n; i++) dibujo = modelos_arena() != nullptr;
        return dibujo;
    }
    void subestado(uint32_t k) {
        duelo.global(GLOBAL_SUBESTADO, 0x40 | k);
        duelo.escribir(m);
    }
    void fin_de_batalla() {
        duelo.fase(4);
        duelo.escribir(m);
    }
};

TEST_F(Combate, EstadosCuadroACuadro) {
    preparar();
    std::string log = prueba_registro([&] { cuadros(1); });
    EXPECT_NE(log.find("combate en la arena: casilla 6 (carta 1) → 22 (carta 2) · muere atacante "), std::string::npos) << log;
    EXPECT_EQ(modelos_combate().estado, 1);
    cuadros(9);
    EXPECT_EQ(modelos_combate().estado, 1) << "the battle screen has not come";
    subestado(2);
    bus_escribir16(&m.ctx, 0x800FE150u, 3711);
    cuadros(1);
    EXPECT_EQ(modelos_combate().estado, 1) << "2 with m11 below 3712 waits";
    bus_escribir16(&m.ctx, 0x800FE150u, 3712);
    bool dibujo = false;
    log = prueba_registro([&] { dibujo = cuadros(1); });
    EXPECT_TRUE(dibujo);
    EXPECT_NE(log.find("combate en la arena: tapa la pantalla de las cartas desde el cuadro 12"), std::string::npos) << log;
    EXPECT_EQ(modelos_combate().estado, 3);
    EXPECT_TRUE(cuadros(20));
    fin_de_batalla();
    log = prueba_registro([&] { dibujo = cuadros(1); });
    EXPECT_NE(log.find("combate en la arena: vuelve el campo (cuadro 32)"), std::string::npos) << log;
    EXPECT_EQ(modelos_combate().estado, 4);
    EXPECT_TRUE(dibujo) << "the fade starts";
    // 16 frames of fade: A = 255 + (32 - f) 255 / 16 reaches 0 at f 48.
    EXPECT_TRUE(cuadros(14));
    EXPECT_EQ(modelos_combate().estado, 4);
    EXPECT_FALSE(cuadros(1));
    EXPECT_EQ(modelos_combate().estado, 0);
    EXPECT_EQ(hd_triangulos_tramo(0, nullptr, nullptr, nullptr), 0) << "the list is cleared";
}

TEST_F(Combate, SinPantallaDeBatallaOSinModelo) {
    preparar();
    cuadros(240);
    EXPECT_EQ(modelos_combate().estado, 1);
    cuadros(1);
    EXPECT_EQ(modelos_combate().estado, 2) << "given up at frame 241";
    subestado(3);
    EXPECT_FALSE(cuadros(5));
    EXPECT_EQ(modelos_combate().estado, 2) << "the battle stays the game's own";
    fin_de_batalla();
    cuadros(1);
    EXPECT_EQ(modelos_combate().estado, 0);

    preparar(CARTA_A, SIN_MODELO);
    std::string log = prueba_registro([&] { cuadros(3); });
    EXPECT_NE(log.find("combate en la arena: carta 1 o 3 sin modelo → el combate de siempre"), std::string::npos) << log;
    EXPECT_EQ(log.find("sin modelo", log.find("sin modelo") + 1), std::string::npos) << "logged once";
    EXPECT_EQ(modelos_combate().estado, 2);
    subestado(3);
    EXPECT_FALSE(cuadros(3));
    fin_de_batalla();
    cuadros(1);
    EXPECT_EQ(modelos_combate().estado, 0);
}

TEST_F(Combate, QuienMuere) {
    struct Caso {
        const char *nombre;
        bool defensa, directo;
        uint16_t atk, valor;  // the target's DEF in defence, else its ATK
        int16_t bono_a, bono_o;  // saved bonuses
        int32_t g_a[2], g_o[2];  // guardian stars of the two cards
        uint16_t banderas_a, banderas_o;  // saved flags (bit 9: second star)
        int16_t bono_estrella;
        bool tabla;  // the mod's star table in place of the game's rule
        uint32_t muere_a, muere_o;
    } casos[] = {
        {"defensa igual", true, false, 1500, 1500, 0, 0, {0, 0}, {0, 0}, 0, 0, 500, false, 0, 0},
        {"defensa menor", true, false, 1500, 1400, 0, 0, {0, 0}, {0, 0}, 0, 0, 500, false, 0, 1},
        {"ataque igual", false, false, 1500, 1500, 0, 0, {0, 0}, {0, 0}, 0, 0, 500, false, 1, 1},
        {"ataque mayor", false, false, 1600, 1500, 0, 0, {0, 0}, {0, 0}, 0, 0, 500, false, 0, 1},
        {"bono guardado", false, false, 1400, 1500, 200, 0, {0, 0}, {0, 0}, 0, 0, 500, false, 0, 1},
        {"bono del defensor", false, false, 1600, 1500, 0, 200, {0, 0}, {0, 0}, 0, 0, 500, false, 1, 0},
        {"1 vence a 2", false, false, 1200, 1500, 0, 0, {1, 5}, {2, 5}, 0, 0, 500, false, 0, 1},
        {"6 vence a 1", false, false, 1200, 1500, 0, 0, {6, 5}, {1, 5}, 0, 0, 500, false, 0, 1},
        {"2 pierde con 1", false, false, 1600, 1500, 0, 0, {2, 5}, {1, 5}, 0, 0, 500, false, 1, 0},
        {"10 vence a 7", false, false, 1200, 1500, 0, 0, {10, 5}, {7, 5}, 0, 0, 500, false, 0, 1},
        {"7 no vence a 1", false, false, 1200, 1500, 0, 0, {7, 5}, {1, 5}, 0, 0, 500, false, 1, 0},
        {"estrellas iguales", false, false, 1200, 1500, 0, 0, {3, 3}, {3, 3}, 0, 0, 500, false, 1, 0},
        {"estrella 0", false, false, 1200, 1500, 0, 0, {0, 0}, {1, 1}, 0, 0, 500, false, 1, 0},
        {"estrella 11", false, false, 1200, 1500, 0, 0, {11, 11}, {1, 1}, 0, 0, 500, false, 1, 0},
        {"segunda estrella", false, false, 1200, 1500, 0, 0, {3, 1}, {2, 2}, BANDERA_GUARDIAN2, 0, 500, false, 0, 1},
        {"bono 300", false, false, 1200, 1500, 0, 0, {1, 1}, {2, 2}, 0, 0, 300, false, 1, 1},
        {"bono 0 vale 500", false, false, 1200, 1500, 0, 0, {1, 1}, {2, 2}, 0, 0, 0, false, 0, 1},
        {"bono 6000 vale 500", false, false, 1200, 1500, 0, 0, {1, 1}, {2, 2}, 0, 0, 6000, false, 0, 1},
        {"tabla: 3 vence a 9", false, false, 1200, 1500, 0, 0, {3, 3}, {9, 9}, 0, 0, 500, true, 0, 1},
        {"tabla: 1 no vence a 2", false, false, 1200, 1500, 0, 0, {1, 1}, {2, 2}, 0, 0, 500, true, 1, 0},
        {"directo", false, true, 1200, 0, 0, 0, {0, 0}, {0, 0}, 0, 0, 500, false, 0, 0},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        modelos_combate_reiniciar();
        duelo.vaciar(OBJETIVO);
        duelo.carta((int)CARTA_A, EstadisticaCarta{1000, 1000, (uint32_t)c.g_a[0], (uint32_t)c.g_a[1], 0}, 0x14);
        duelo.carta((int)CARTA_O, EstadisticaCarta{1000, 1000, (uint32_t)c.g_o[0], (uint32_t)c.g_o[1], 0}, 0x14);
        duelo.colocar(ATACANTE, (int)CARTA_A, ATACANTE);
        if (!c.directo) duelo.colocar(OBJETIVO, (int)CARTA_O, OBJETIVO, c.defensa ? DueloSintetico::DEFENSA : DueloSintetico::BOCA_ARRIBA_ATAQUE);
        duelo.casillas[ATACANTE].atk = c.atk;
        duelo.casillas[ATACANTE].bono2 = 0;
        duelo.casillas[OBJETIVO].atk = c.defensa ? 9999 : c.valor;
        duelo.casillas[OBJETIVO].def = c.defensa ? c.valor : 0;
        duelo.global(GLOBAL_BONO_ATACANTE, (uint16_t)c.bono_a);
        duelo.global(GLOBAL_BONO_DEFENSOR, (uint16_t)c.bono_o);
        duelo.global(GLOBAL_BANDERAS_ATACANTE, c.banderas_a);
        duelo.global(GLOBAL_BANDERAS_DEFENSOR, c.banderas_o);
        mostrar_y_esconder(c.directo);
        bus_escribir16(&m.ctx, 0x8002CBD0u, (uint16_t)c.bono_estrella);
        bus_escribir32(&m.ctx, 0x8002CB80u, c.tabla ? 0 : 0x2484FFF9u);
        for (int i = 0; i < 10; i++) bus_escribir16(&m.ctx, 0x801CF228u + 2 * i, 0);
        if (c.tabla) bus_escribir16(&m.ctx, 0x801CF228u + 2 * 2, 1u << 8);  // 3 beats 9
        cuadros(1);
        ASSERT_EQ(modelos_combate().estado, 1);
        EXPECT_EQ(modelos_combate().objetivo, c.directo ? -1 : OBJETIVO);
        EXPECT_EQ(modelos_combate().muere_atacante, c.muere_a);
        EXPECT_EQ(modelos_combate().muere_objetivo, c.muere_o);
    }
}

// The arena's layers on the HD triangle list: the veil, the floor, the fighters and the
// flash, frame by frame.
struct Capas {
    int velo = -1, suelo = -1, destello = -1;
    std::vector<int> modelos;
};
Capas capas() {
    Capas c;
    const CombateArena &a = modelos_combate();
    uint32_t id;
    for (int i = 0; hd_triangulos_tramo(i, &id, nullptr, nullptr); i++) {
        if (id == a.velo) c.velo = i;
        else if (id == a.suelo) c.suelo = i;
        else if (id == a.destello) c.destello = i;
        else c.modelos.push_back(i);
    }
    return c;
}

uint8_t alfa(int tramo) {
    const VerticeHd *v;
    uint32_t n;
    hd_triangulos_tramo(tramo, nullptr, &v, &n);
    return n ? v[0].alfa : 0;
}

// The mean screen position of a run of triangles.
void centro(int tramo, float *x, float *y) {
    const VerticeHd *v;
    uint32_t n;
    hd_triangulos_tramo(tramo, nullptr, &v, &n);
    *x = *y = 0;
    for (uint32_t i = 0; i < n; i++) *x += v[i].x / (float)n, *y += v[i].y / (float)n;
}

TEST_F(Combate, LaArenaCuadroACuadro) {
    duelo.casillas[OBJETIVO].atk = 0;
    preparar();
    duelo.casillas[OBJETIVO].atk = 0;  // the target dies, the attacker lives
    duelo.escribir(m);
    cuadros(1);
    ASSERT_EQ(modelos_combate().muere_objetivo, 1u);
    subestado(3);
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint8_t alfa_objetivo = 0;
    for (uint32_t f = 2; f <= 160; f++) {
        ASSERT_TRUE(cuadros(1)) << f;
        ASSERT_EQ(modelos_combate().cuadro, f);
        Capas c = capas();
        ASSERT_EQ(c.velo, 0) << "the veil first";
        EXPECT_EQ(alfa(c.velo), 255);
        EXPECT_EQ(c.suelo, 1);
        // The dying target is gone once its alpha rounds to 0 (e > 254/255 from f 147).
        ASSERT_EQ(c.modelos.size(), f < 147 ? 2u : 1u) << f;
        if (f >= 147) continue;
        EXPECT_EQ(c.destello >= 0, f >= 98 && f <= 107) << f;
        if (f == 98) EXPECT_EQ(alfa(c.destello), 210);
        if (f == 107) EXPECT_EQ(alfa(c.destello), 21);
        // The attacker (side 0, nearer the camera) is drawn second.
        if (f == 76) centro(c.modelos[1], &x0, &y0);
        if (f == 97) centro(c.modelos[1], &x1, &y1);
        if (f == 107) alfa_objetivo = alfa(c.modelos[0]);
        if (f == 130) {
            EXPECT_EQ(alfa_objetivo, 255) << "not yet fading at 107";
            EXPECT_LT(alfa(c.modelos[0]), 255) << "the dying target fades from 108";
            EXPECT_EQ(alfa(c.modelos[1]), 255) << "the survivor does not";
        }
    }
    // Toward the target: up the screen (side 1 is farther) and right (zone 2 of side 1
    // stands at x 0, the attacker's zone 1 at x -70).
    EXPECT_LT(y1, y0 - 5);
    EXPECT_GT(x1, x0 + 5);
    // The 3D field turning visible takes the last arena picture off the frame.
    ASSERT_GT(hd_triangulos_tramo(0, nullptr, nullptr, nullptr), 0);
    encendido();
    EXPECT_FALSE(cuadros(1));
    EXPECT_EQ(hd_triangulos_tramo(0, nullptr, nullptr, nullptr), 0);
}

// On the visible 3D field the arena stays away; the fighters move in their zones and
// the attack effects read the battle's timing.
TEST_F(Combate, EnElCampoVisible) {
    encendido();
    modelos_iniciar(nullptr);
    duelo.casillas[OBJETIVO].atk = 0;
    preparar();
    duelo.casillas[OBJETIVO].atk = 0;  // the target dies
    duelo.escribir(m);
    ASSERT_TRUE(campo_visible());
    subestado(3);
    EstadoAtaque e{};
    EXPECT_EQ(modelos_estado_ataque(&e), 0) << "before the battle screen";
    EXPECT_FALSE(cuadros(2)) << "nothing over the battle screen";
    EXPECT_EQ(hd_triangulos_tramo(0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(modelos_combate().estado, 3);
    EXPECT_TRUE(modelos_casilla_en_combate(ATACANTE));
    EXPECT_TRUE(modelos_casilla_en_combate(OBJETIVO));
    EXPECT_FALSE(modelos_casilla_en_combate(ATACANTE + 1));
    // The fighters stand risen: no wait before the battle's time starts.
    ASSERT_EQ(modelos_combate().espera, 0u);
    float pa[3], po[3];
    modelos_posicion_casilla(&m.ctx, ATACANTE, pa);
    modelos_posicion_casilla(&m.ctx, OBJETIVO, po);
    struct Caso {
        uint32_t t;
        float w, e;  // the attacker's share of the way, the target's sinking
    } casos[] = {{75, 0, 0}, {87, 0.06f, 0}, {98, 0.12f, 0}, {103, 0.08f, 0}, {150, 0.030553f, 0}, {183, 0, 0.5f}, {198, 0, 1}};
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.t);
        cuadros((int)(c.t - modelos_combate().cuadro));
        ASSERT_EQ(modelos_estado_ataque(&e), 1);
        EXPECT_EQ(e.t, (float)c.t);
        EXPECT_EQ(e.impacto, 20.0f) << "a model without an attack action";
        EXPECT_EQ(e.carta_atacante, CARTA_A);
        EXPECT_EQ(e.muere_objetivo, 1u);
        EXPECT_FLOAT_EQ(e.posicion_atacante[1], pa[1] - 60);
        EXPECT_FLOAT_EQ(e.posicion_objetivo[2], po[2]);
        float p[3] = {pa[0], pa[1], pa[2]};
        int32_t alfa = 255;
        modelos_ajuste_combate(ATACANTE, p, &alfa);
        EXPECT_NEAR(p[0], pa[0] + (po[0] - pa[0]) * c.w, 1e-3);
        EXPECT_NEAR(p[2], pa[2] + (po[2] - pa[2]) * c.w, 1e-3);
        EXPECT_EQ(alfa, 255) << "the attacker survives";
        float q[3] = {po[0], po[1], po[2]};
        modelos_ajuste_combate(OBJETIVO, q, &alfa);
        EXPECT_EQ(q[0], po[0]) << "the target stays";
        EXPECT_NEAR(q[1], po[1] - 45 * c.e, 1e-3);
        EXPECT_EQ(alfa, (int32_t)((1 - c.e) * 255));
    }
    // Shown again (bit 15): the zone is no longer held for the battle.
    duelo.casillas[ATACANTE].banderas = BANDERA_PRESENTE | BANDERA_BOCA_ARRIBA;
    duelo.escribir(m);
    EXPECT_FALSE(modelos_casilla_en_combate(ATACANTE));
    fin_de_batalla();
    cuadros(1);
    EXPECT_EQ(modelos_combate().estado, 4);
    cuadros(16);
    EXPECT_EQ(modelos_combate().estado, 0);
    EXPECT_EQ(modelos_estado_ataque(&e), 0);
}

// A game model with actions 3, 4 and 5 (6, 8 and 20 frames): a box turning about y.
std::vector<uint8_t> modelo_con_acciones() {
    using namespace hmdp;
    Escritor e;
    e.coords.push_back(Coord());
    Malla m;
    for (int i = 0; i < 8; i++)
        m.v.insert(m.v.end(), {(int16_t)(i & 1 ? 15 : -15), (int16_t)(i & 2 ? 0 : -60), (int16_t)(i & 4 ? 10 : -10)});
    e.mallas.push_back(m);
    Tipo t{0x08, 0, {}};
    for (uint32_t k = 0; k < 6; k++) {
        Poli p;
        p.idx[0] = k, p.idx[1] = (k + 1) % 8, p.idx[2] = (k + 3) % 8, p.rgb = 0x204060u;
        t.polis.push_back(p);
    }
    e.tipo(1, t);
    Animacion a;
    a.valores = {0, 0, 0, 0, 0, 0, 4096, 4096, 4096, 0, 0, 0, 0, 0, 1024, 0, 4096, 4096, 4096, 0};
    // Idle A -> B over 10 frames; action 5 (code 7) A -> B over 20, action 4 B -> A over
    // 8, action 3 A -> B over 6.
    a.flujo = {clave(0, 0, 0), clave(0, 10, 5), control(7, 6), control(6, 9), control(5, 12), control(0, 0),
               clave(0, 0, 0), clave(0, 20, 5), control(0, 0), clave(0, 0, 5), clave(0, 8, 0), control(0, 0),
               clave(0, 0, 0), clave(0, 6, 5), control(0, 0)};
    a.registros = {{1, 0}};
    e.animar(a);
    return e.ranura();
}

TEST_F(Combate, AccionesDelModeloDelJuego) {
    encendido();
    modelos_iniciar(nullptr);
    std::vector<uint8_t> slot = modelo_con_acciones();
    slot.resize(MODELOS_RANURA);
    ModeloCampo juego{};
    ASSERT_EQ(modelos_cargar_ranura(slot.data(), &juego), 0);
    ASSERT_EQ(juego.hmd.duraciones[5], 20u);
    ASSERT_EQ(juego.hmd.duraciones[3], 6u);
    EXPECT_EQ(modelos_impacto_ataque(&juego), 68.0f);
    EXPECT_EQ(modelos_impacto_ataque(nullptr), 20.0f);
    EXPECT_EQ(modelos_pose_combate(ATACANTE, &juego), nullptr) << "no battle yet";

    struct Caso {
        bool muere_objetivo;
        int32_t casilla;
        uint32_t t;
        int accion;  // -1: the idle pose stays
        float t_accion;
    } casos[] = {
        {true, ATACANTE, 60, -1, 0},   {true, ATACANTE, 68, 5, 0},    {true, ATACANTE, 80, 5, 6},
        {true, ATACANTE, 108, -1, 0},  {true, OBJETIVO, 97, -1, 0},   {true, OBJETIVO, 100, 4, 1},
        {true, OBJETIVO, 130, 4, 16},  {false, OBJETIVO, 100, 3, 1},  {false, OBJETIVO, 109, 3, 5.5f},
        {false, OBJETIVO, 110, -1, 0},
    };
    bool muere = false;
    for (const Caso &c : casos) {
        SCOPED_TRACE(testing::Message() << c.casilla << " t " << c.t);
        if (modelos_combate().estado != 3 || muere != c.muere_objetivo || c.t < modelos_combate().cuadro) {
            muere = c.muere_objetivo;
            fin_de_batalla();
            cuadros(20);
            duelo.casillas[OBJETIVO].atk = muere ? 0 : 5000;
            preparar();
            duelo.casillas[OBJETIVO].atk = muere ? 0 : 5000;
            duelo.escribir(m);
            subestado(3);
            cuadros(2);
            ASSERT_EQ(modelos_combate().estado, 3);
            ASSERT_EQ(modelos_combate().muere_objetivo, muere ? 1u : 0u);
        }
        cuadros((int)(c.t - modelos_combate().cuadro));
        ASSERT_EQ(modelos_combate().cuadro, c.t);
        const float *pose = modelos_pose_combate(c.casilla, &juego);
        if (c.accion < 0) {
            EXPECT_EQ(pose, nullptr);
            continue;
        }
        ASSERT_NE(pose, nullptr);
        ModeloHmd vista = juego.hmd;
        vista.vertices = (uint32_t)juego.vertices, vista.posiciones = juego.posiciones;
        std::vector<float> esperado((size_t)juego.vertices * 3);
        const float espera = (float)modelos_ajustes.velocidad * ((float)modelos_cuadro_campo() / 60.0f);
        ASSERT_EQ(hmd_posar_accion(&vista, (uint32_t)c.accion, c.t_accion, espera, esperado.data(), nullptr), 1);
        for (size_t i = 0; i < esperado.size(); i++) ASSERT_FLOAT_EQ(pose[i], esperado[i]) << i;
    }
    modelos_liberar(&juego);
}

// A terrain of four flat-coloured quadrants at 0x80100000: one block of four textured
// quads over (-200, -215)-(200, 215), texels of a 15-bit page at (768, 256), colour band
// k in columns 64 k..64 k + 63.
constexpr uint16_t CUADRANTES[4] = {0x001F, 0x03E0, 0x7C00, 0x7FE0};
void terreno_en_cuadrantes(MaquinaPrueba &m) {
    std::vector<uint16_t> t(256 * 8);
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 256; u++) t[v * 256 + u] = CUADRANTES[u / 64];
    ASSERT_EQ(gpu_frente_subir(768, 256, 256, 8, t.data()), 0);
    std::vector<uint32_t> w(64);
    w[3] = 3, w[5] = 10;
    w.resize(10);
    w.insert(w.end(), {0, 20, 1, 0x80034830u, 4u << 16, 0});  // primitive at 10
    w.resize(20);
    w.insert(w.end(), {0, 30, 60});  // header at 20
    w.resize(30);
    const uint32_t pagina = 12 | 1 << 4 | 2 << 7;
    for (uint32_t k = 0; k < 4; k++) {  // quadrant k: x sign bit 0, z sign bit 1
        uint32_t u0 = 64 * k + 8, u1 = u0 + 48;
        w.insert(w.end(), {u0, u1 | pagina << 16, u0 | 4u << 8, (4 * k) << 16 | u1 | 4u << 8, (4 * k + 1) << 16,
                           (4 * k + 2) << 16, (4 * k + 3) << 16});
    }
    w.resize(60);
    for (uint32_t k = 0; k < 4; k++) {
        int16_t x0 = k & 1 ? 0 : -200, z0 = k & 2 ? 0 : -215;
        int16_t esquinas[4][2] = {{x0, (int16_t)(z0 + 215)}, {(int16_t)(x0 + 200), (int16_t)(z0 + 215)}, {x0, z0},
                                  {(int16_t)(x0 + 200), z0}};
        for (auto &e : esquinas) {
            int16_t v[4] = {e[0], 0, e[1], 0};
            uint32_t p[2];
            memcpy(p, v, 8);
            w.insert(w.end(), p, p + 2);
        }
    }
    memcpy(m.ctx.ram + 0x100000, w.data(), 4 * w.size());
}

// Where the arena's camera puts a floor point, from the camera's own numbers.
void proyectar_arena(float x, float z, float *sx, float *sy) {
    const float r = std::sqrt(308500.0f), cc = 510 / r, ss = 220 / r;
    const float vy = -ss * z + 250 * cc - 440 * ss, vz = cc * z + 250 * ss + 440 * cc;
    *sx = x * 300 / vz + 160, *sy = vy * 300 / vz + 120;
}

std::array<int, 3> en(const uint8_t *p, int32_t w, float x, float y) {
    const uint8_t *q = p + 4 * ((size_t)y * (size_t)w + (size_t)x);
    return {q[0], q[1], q[2]};
}

bool parecido(std::array<int, 3> a, std::array<int, 3> b, int tolerancia) {
    for (int i = 0; i < 3; i++)
        if (std::abs(a[i] - b[i]) > tolerancia) return false;
    return true;
}

TEST_F(Combate, LaArenaEnPantalla) {
    ASSERT_EQ(gpu_iniciar_en(0), 0);
    terreno_en_cuadrantes(m);
    {
        TrabajoMapa tr;
        uint8_t *p = mapa_campo_dibujar_de(m.ctx.ram, gpu_vram(), -200, -215, 200, 215, 40, 43, 0, &tr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(tr.poligonos, 4u);
        free(p);
    }
    hd_fijar_proveedor_directo(packs_proveedor_directo);  // canvases reach the GL textures
    // A smaller cube for the attacker, clear of the far-left quadrant's centre.
    ASSERT_LT(modelos_ajustes.cantidad_cartas, MODELOS_AJUSTES_CARTA_MAX);
    modelos_ajustes.cartas[modelos_ajustes.cantidad_cartas++] = {CARTA_A, 0, 40};
    preparar(CARTA_A, CARTA_O);
    subestado(3);
    const std::string png = prueba_carpeta() + "/arena.png";
    auto foto = [&](uint32_t f, std::vector<uint8_t> &pixeles) {
        cuadros((int)(f - modelos_combate().cuadro));
        ASSERT_EQ(modelos_combate().cuadro, f);
        ASSERT_EQ(herramienta_pintar_gl("prueba", 1, png.c_str()), 0);
        int32_t w = 0, h = 0;
        uint8_t *p = imagen_cargar(png.c_str(), &w, &h);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(w, 320);
        pixeles.assign(p, p + (size_t)w * (size_t)h * 4);
        free(p);
    };
    std::vector<uint8_t> a;
    foto(20, a);
    // The veil where nothing else is: the floor's far edge projects to y 107.
    EXPECT_TRUE(parecido(en(a.data(), 320, 5, 5), {6, 7, 12}, 1));
    // Each quadrant's colour at the projected centre of its quarter of the floor,
    // through the terrain drawn from above.
    for (uint32_t k = 0; k < 4; k++) {
        float sx, sy;
        // The far quadrants at their centres; the near ones' centres lie below the
        // screen, so a point nearer their far edge stands for them.
        proyectar_arena(k & 1 ? 100.0f : -100.0f, k & 2 ? 107.5f : -150.0f, &sx, &sy);
        uint16_t c = CUADRANTES[k];
        std::array<int, 3> esperado = {(c & 31) * 255 / 31, ((c >> 5) & 31) * 255 / 31, ((c >> 10) & 31) * 255 / 31};
        EXPECT_TRUE(parecido(en(a.data(), 320, sx, sy), esperado, 3))
            << "quadrant " << k << " at " << sx << "," << sy << ": " << en(a.data(), 320, sx, sy)[0] << ","
            << en(a.data(), 320, sx, sy)[1] << "," << en(a.data(), 320, sx, sy)[2];
    }
    // The flash at f 98: 210 of white over the veil.
    foto(98, a);
    EXPECT_TRUE(parecido(en(a.data(), 320, 5, 5), {6 + 249 * 210 / 255, 7 + 248 * 210 / 255, 12 + 243 * 210 / 255}, 3));
    foto(108, a);
    EXPECT_TRUE(parecido(en(a.data(), 320, 5, 5), {6, 7, 12}, 1)) << "the flash is over";
}

}  // namespace
