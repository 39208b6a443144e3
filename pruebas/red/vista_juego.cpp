// The game view's turn mode and the own pause on synthetic guest-RAM states, with the
// duel's clock, sleeps and presenting injected: who sends what in each turn, the
// watcher's buffer (soft brake, stalls, decay, giving up), the primitive filter and the
// card hook, the own pause's save, look, reload and catch-up with its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "nucleo/estado.h"
#include "nucleo/motor.h"
#include "nucleo/rt.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/red/sala_falsa.h"
#include "red/interno.h"
#include "red/mods_red.h"
#include "red/pantallas/pantallas.h"
#include "red/red.h"

namespace {

uint64_t reloj_us;
uint64_t reloj_falso(void) { return reloj_us; }
void dormir_nada(ClienteWs *, uint64_t) {}
uint32_t dormidas;
void dormir_contando(ClienteWs *, uint64_t us) { dormidas += us == 8000; }
// Each presented frame of a wait moves the clock; a test's step may answer the wait.
uint64_t paso_us = 10000;
void (*al_presentar)(void);
int presentar_avanzando(void) {
    reloj_us += paso_us;
    if (al_presentar) al_presentar();
    return 1;
}

constexpr uint32_t MODO = 0x9B26C, TURNO = 0x9B1D5, FASE = 0x9B23A, INFO = 0x9B254, LP1 = 0xEA004, LP2 = 0xEA024;

std::string u32(uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; }

// 'E' messages as (frame, buttons).
std::vector<std::pair<uint32_t, uint16_t>> entradas(const std::vector<std::string> &v) {
    std::vector<std::pair<uint32_t, uint16_t>> r;
    for (const auto &m : v)
        if (m.size() == 7 && m[0] == 'E') {
            const uint8_t *p = (const uint8_t *)m.data();
            r.push_back({p[1] | p[2] << 8 | p[3] << 16 | (uint32_t)p[4] << 24, (uint16_t)(p[5] | p[6] << 8)});
        }
    return r;
}

class Vista : public ::testing::Test {
protected:
    MaquinaPrueba m{false};
    void SetUp() override {
        memset(&red, 0, sizeof red);
        red.rol = 1;
        red.estado = RED_DUELO;
        red.vista_juego = 1;
        red.colchon = 10;
        red.arranque = 24;
        red.espera_s = 600;
        red.rtt_sala = red.rtt_sala_rival = -1;
        strcpy(red.sala, "PRUEBA");
        reloj_us = 1000000000;
        red_reloj = reloj_falso;
        red_presentar = presentar_avanzando;
        red_dormir = dormir_nada;
        al_presentar = nullptr;
        paso_us = 10000;
        b8(MODO, 3);
        b16(LP1, 8000);
        b16(LP2, 8000);
        b16(FASE, 4);
    }
    void TearDown() override {
        memset(&red, 0, sizeof red);
        rt_gancho_punto_seguro = nullptr;
    }
    void b8(uint32_t d, uint8_t v) { m.ctx.ram[d] = v; }
    void b16(uint32_t d, uint16_t v) { m.ctx.ram[d] = (uint8_t)v, m.ctx.ram[d + 1] = (uint8_t)(v >> 8); }
    // The duel at frame f with the given side in turn, its turn begun at `desde`.
    void en_turno(uint32_t lado, uint32_t f, uint32_t desde) {
        b8(TURNO, (uint8_t)lado);
        red.cuadro = f;
        red.vj.turno_visto = lado + 1;
        red.vj.lado_turno = lado;
        red.vj.turno_desde = desde;
    }
    uint16_t salida[2] = {0, 0};
    std::string cuadro(uint16_t pad) {
        testing::internal::CaptureStderr();
        red_cuadro(pad, salida);
        return testing::internal::GetCapturedStderr();
    }
};

// The driver sends its pad at F, with Triangle taken and 0 through the turn start;
// the watcher sends 0 and replays the rival's pad.
TEST_F(Vista, EntradasDeCadaTurno) {
    SalaFalsa sala;
    red.pausa_propia = 1;
    rt_armar_punto_seguro([](CpuContexto *, uint32_t) {});  // the slot busy: no own pause starts
    en_turno(0, 100, 100);  // own turn, just begun
    for (uint32_t f = 100; f < 130; f++) {
        red_cuadro(BOTON_CRUZ | BOTON_TRIANGULO | BOTON_L2, salida);
        uint16_t esperado = f < 124 ? 0 : BOTON_CRUZ;  // L2 is the own pause's in phase 4
        EXPECT_EQ(salida[0], esperado) << f;
        EXPECT_EQ(salida[1], 0) << f;
    }
    auto e = entradas(sala.leer());
    ASSERT_GE(e.size(), 30u);
    for (uint32_t i = 0; i < 30; i++) {
        EXPECT_EQ(e[i].first, 100 + i);
        EXPECT_EQ(e[i].second, 100 + i < 124 ? 0 : BOTON_CRUZ) << i;
    }
    // The rival's turn: the own input is 0 and the rival's pad drives port 2.
    en_turno(1, 200, 100);
    red.vj.corriendo = 1;
    for (uint32_t f = 200; f < 220; f++) red_guardar_entrada_rival(f, BOTON_CIRCULO);
    red_cuadro(BOTON_CRUZ, salida);
    EXPECT_EQ(salida[0], 0);
    EXPECT_EQ(salida[1], BOTON_CIRCULO);
    e = entradas(sala.leer());
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], (std::pair<uint32_t, uint16_t>{200, 0}));
}

// The new driver runs its turn start at double speed while the rival is ahead.
TEST_F(Vista, ArranqueADobleVelocidad) {
    SalaFalsa sala;
    en_turno(0, 300, 300);
    red.visto_rival = 320;  // the rival reached frame 319
    std::string log;
    for (int i = 0; i < 30; i++) {
        log += cuadro(0);
        if (i == 0) EXPECT_EQ(red_velocidad(), 2);
    }
    EXPECT_EQ(red_velocidad(), 1);
    // Frames 300..323 are the window; the rival's front + buffer lies beyond it.
    EXPECT_NE(log.find("arranque del turno: 24 cuadros a 2× para alcanzar al rival (cuadro 324)"), std::string::npos)
        << log;
}

TEST_F(Vista, FrenoSuaveSegunLoQueHay) {
    SalaFalsa sala;
    struct {
        uint32_t hay;
        bool frena;
    } casos[] = {{3, true}, {4, true}, {5, false}, {10, false}};
    for (const auto &k : casos) {
        memset(&red.remoto, 0, sizeof red.remoto);
        red.vj = TurnosVista{};
        en_turno(1, 500, 100);
        red.vj.corriendo = 1;
        red.visto_rival = 0;
        dormidas = 0;
        red_dormir = dormir_contando;
        for (uint32_t i = 0; i < k.hay; i++) red_guardar_entrada_rival(500 + i, 0);
        std::string log = cuadro(0);
        EXPECT_EQ(log.find("freno suave: empieza en el cuadro 500") != std::string::npos, k.frena) << k.hay << log;
        if (k.frena)
            EXPECT_NE(log.find("(hay " + std::to_string(k.hay) + " de 10; frente del rival +" +
                               std::to_string(k.hay - 1) + "; turno desde el 100)"),
                      std::string::npos)
                << log;
        EXPECT_EQ(dormidas, k.frena ? 1u : 0u) << k.hay;
        EXPECT_EQ(red.vj.frenos, k.frena ? 1u : 0u);
    }
    red_dormir = dormir_nada;
}

// A stall: the watcher waits until the rival's inputs come, 170 ms later; the buffer
// grows by 3 + 170 / 17.
TEST_F(Vista, BacheSubeElColchon) {
    SalaFalsa sala;
    en_turno(1, 600, 100);
    red.vj.corriendo = 1;
    red.visto_rival = 600;
    al_presentar = [] {
        if (reloj_us - 1000000000 >= 170000)
            for (uint32_t f = 600; f < 630; f++) red_guardar_entrada_rival(f, 0);
    };
    std::string log = cuadro(0);
    EXPECT_NE(log.find("espera del que mira: 170 ms en el cuadro 600 (turno desde el 100, colchón 10"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("colchón: bache de 170 ms; sube de 10 a 23 cuadros"), std::string::npos) << log;
    EXPECT_EQ(red.colchon, 23u);
    EXPECT_EQ(red.vj.esperas, 1u);
    // A wait without a stall before it (the buffer was filling) leaves the buffer be.
    red.vj.corriendo = 0;
    red.cuadro = 700;
    al_presentar = [] {
        if (reloj_us - 1000000000 >= 400000)
            for (uint32_t f = 700; f < 720; f++) red_guardar_entrada_rival(f, 0);
    };
    log = cuadro(0);
    EXPECT_NE(log.find("espera del que mira"), std::string::npos) << log;
    EXPECT_EQ(log.find("colchón: bache"), std::string::npos) << log;
    EXPECT_EQ(red.colchon, 23u);
}

TEST_F(Vista, ColchonBajaTrasDiezSegundos) {
    SalaFalsa sala;
    struct {
        uint32_t antes;
        uint64_t pasado_us;
        uint32_t despues;
    } casos[] = {{8, 10000001, 6}, {8, 9999000, 8}, {7, 10000001, 6}, {23, 10000001, 21}, {6, 50000000, 6}};
    for (const auto &k : casos) {
        en_turno(0, 900, 100);
        red.colchon = k.antes;
        red.vj.colchon_cambio = reloj_us - k.pasado_us;
        cuadro(0);
        EXPECT_EQ(red.colchon, k.despues) << k.antes << " " << k.pasado_us;
    }
}

// The watcher's wait gives up after a minute, unless the rival's presence came within
// the last 20 s.
TEST_F(Vista, EsperaDelQueMiraSeRinde) {
    SalaFalsa sala;
    en_turno(1, 800, 100);
    paso_us = 1000000;
    // Present through the whole wait, the rival's inputs after 90 s: the wait holds.
    al_presentar = [] {
        red.actividad_rival = reloj_us;
        if (reloj_us - 1000000000 >= 90000000)
            for (uint32_t f = 800; f < 830; f++) red_guardar_entrada_rival(f, 0);
    };
    std::string log = cuadro(0);
    EXPECT_NE(log.find("espera del que mira: 90000 ms"), std::string::npos) << log;
    EXPECT_EQ(red.cuadro, 801u);
    // Silent: the duel ends as a lost connection.
    al_presentar = nullptr;
    red.cuadro = 900;
    red.actividad_rival = 0;
    EXPECT_EXIT(red_cuadro(0, salida), testing::ExitedWithCode(0), "un minuto sin jugadas del rival");
}

PrimitivaDescrita prim(bool texturada, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t px = 0,
                       uint32_t py = 0) {
    PrimitivaDescrita p{};
    p.texturada = texturada;
    p.area_x = 0, p.area_y = 256;  // the display area's origin is not VRAM's
    p.x0 = x0, p.y0 = y0 + 256, p.x1 = x1, p.y1 = y1 + 256;
    p.pagina_x = px, p.pagina_y = py;
    return p;
}

TEST_F(Vista, FiltroDePrimitivas) {
    struct {
        uint16_t fase;
        PrimitivaDescrita p;
        uint32_t quitada;
    } casos[] = {
        // The bottom strip below phase 13.
        {4, prim(true, 10, 203, 60, 220), 1},
        {4, prim(true, 10, 202, 60, 219), 0},               // starts a line too high
        {4, prim(true, 10, 203, 60, 221), 0},               // 19 lines tall
        {4, prim(false, 10, 203, 60, 220), 0},              // untextured
        {4, prim(true, 10, 210, 60, 220, 960, 256), 0},     // the name page stays
        {4, prim(true, 10, 210, 60, 220, 960, 0), 1},
        {12, prim(true, 10, 210, 60, 220), 1},
        {13, prim(true, 10, 210, 60, 220), 0},
        // Phase 8's middle box.
        {8, prim(false, 56, 94, 266, 180), 1},
        {8, prim(false, 55, 94, 266, 180), 0},
        {8, prim(false, 56, 93, 266, 180), 0},
        {8, prim(false, 56, 94, 267, 180), 0},
        {8, prim(false, 56, 94, 266, 181), 0},
        {8, prim(true, 60, 100, 200, 170, 640, 0), 1},
        {8, prim(true, 60, 100, 200, 170, 704, 0), 1},
        {8, prim(true, 60, 100, 200, 170, 704, 256), 0},
        {8, prim(true, 60, 100, 200, 170, 960, 256), 1},
        {8, prim(true, 60, 100, 200, 170, 768, 0), 0},
        {7, prim(false, 60, 100, 200, 170), 0},
    };
    for (int espectador = 0; espectador < 2; espectador++)
        for (uint32_t lado = 0; lado < 2; lado++) {
            red.espectador = (uint32_t)espectador;
            b8(TURNO, (uint8_t)lado);
            bool filtra = espectador || lado == 1;  // the host watches in side 1's turn
            for (auto &k : casos) {
                b16(FASE, k.fase);
                PrimitivaDescrita p = k.p;
                EXPECT_EQ(red_filtro_primitivas(&p, nullptr), filtra ? k.quitada : 0u)
                    << "fase " << k.fase << " x " << k.p.x0 << ".." << k.p.x1 << " y " << k.p.y0 - 256 << ".."
                    << k.p.y1 - 256 << " página " << k.p.pagina_x << "," << k.p.pagina_y << " espectador "
                    << espectador << " lado " << lado;
            }
        }
    // Out of the duel mode the strip stays; out of the game view nothing is dropped.
    b8(TURNO, 1);
    b16(FASE, 4);
    b8(MODO, 2);
    PrimitivaDescrita p = prim(true, 10, 203, 60, 220);
    EXPECT_EQ(red_filtro_primitivas(&p, nullptr), 0u);
    b8(MODO, 3);
    red.vista_juego = 0;
    EXPECT_EQ(red_filtro_primitivas(&p, nullptr), 0u);
}

// The driver's hand is drawn face down on the watcher; the byte the game had is back
// after the routine, and a call that never came back writes nothing later.
TEST_F(Vista, GanchoDeLaCartaTapaLaManoDelConductor) {
    b8(TURNO, 1);  // the rival drives: its hand slots are 15..19
    constexpr uint32_t OBJ = 0x00120000;
    struct {
        uint32_t a0;
        uint8_t casilla;
        bool tapa;
    } casos[] = {{0x80000000u | OBJ, 15, true},  {0x80000000u | OBJ, 19, true}, {0x80000000u | OBJ, 20, false},
                 {0x80000000u | OBJ, 14, false}, {0x80000000u | OBJ, 4, false},  {OBJ, 15, false},
                 {0x801FFF94u, 15, true},        {0x801FFF95u, 15, false},       {0xA0120000u, 15, false}};
    for (const auto &k : casos) {
        uint32_t fis = k.a0 & 0x1FFFFF;
        if (k.a0 <= 0x801FFF95u) {
            b8(fis + 0x6A, k.casilla);
            b8(fis + 0x67, 7);
        }
        m.ctx.r[4] = k.a0;
        m.ctx.r[29] = 0x801FFF00;
        red_gancho_carta_antes(&m.ctx);
        if (k.a0 <= 0x801FFF95u) EXPECT_EQ(m.ctx.ram[fis + 0x67], k.tapa ? 255 : 7) << std::hex << k.a0 << " " << (int)k.casilla;
        m.ctx.r[4] = 0;  // the routine's a0 is gone by its return
        red_gancho_carta_despues(&m.ctx);
        if (k.a0 <= 0x801FFF95u) EXPECT_EQ(m.ctx.ram[fis + 0x67], 7);
    }
    // In the own turn the hand is the own: nothing is touched.
    b8(TURNO, 0);
    b8(OBJ + 0x6A, 0);
    m.ctx.r[4] = 0x80000000u | OBJ;
    red_gancho_carta_antes(&m.ctx);
    EXPECT_EQ(m.ctx.ram[OBJ + 0x67], 7);
    // A state loaded between the two handlers: the old byte is not written into it.
    b8(TURNO, 1);
    b8(OBJ + 0x6A, 16);
    red_gancho_carta_antes(&m.ctx);
    EXPECT_EQ(m.ctx.ram[OBJ + 0x67], 255);
    red_olvidar_carta();
    b8(OBJ + 0x67, 42);  // what the loaded state holds
    red_gancho_carta_despues(&m.ctx);
    EXPECT_EQ(m.ctx.ram[OBJ + 0x67], 42);
    // An after handler of another call (its own stack) does not restore either.
    red_gancho_carta_antes(&m.ctx);
    m.ctx.r[29] -= 64;
    red_gancho_carta_despues(&m.ctx);
    EXPECT_EQ(m.ctx.ram[OBJ + 0x67], 255);
}

// The end screen starts on the first frame with exactly one LP at 0 and the duel ends
// on its fifth finished frame.
uint64_t pantallas_us;
uint64_t reloj_pantallas(void) { return pantallas_us += 10000000; }  // 10 s a frame: each one finishes

TEST_F(Vista, PantallaFinal) {
    SalaFalsa sala;
    pantallas_con_opengl = [] { return 1; };
    pantallas_reloj = reloj_pantallas;
    en_turno(0, 1000, 100);
    b16(FASE, 13);
    b16(LP1, 0);
    b16(LP2, 0);  // both at 0: not decided that way
    cuadro(0);
    EXPECT_FALSE(final_activa());
    b16(LP1, 8000);
    EXPECT_EXIT(
        {
            b16(LP2, 0);
            for (int i = 0; i < 20; i++) red_cuadro(0, salida);
        },
        testing::ExitedWithCode(0), "fin del duelo: terminó la pantalla final \\(cuadro 1006 del duelo\\)");
    final_terminar();
    pantallas_con_opengl = gpu_con_opengl;
    pantallas_reloj = plataforma_microsegundos;
}

// ---- The own pause ----

struct Estados {
    std::vector<uint8_t> guardado;
    int escrituras = 0, cargas = 0;
    bool falla_escribir = false, falla_cargar = false, miente = false;
    uint32_t reinicio_pc = 0;
};
Estados estados;
uint64_t escribir_falso(uint8_t *b, uint64_t cap) {
    const uint64_t n = 300 * 1024;
    if (estados.falla_escribir) return 0;
    if (!b) return n;
    estados.escrituras++;
    if (cap < n) return 0;
    memset(b, 0x5A, n);
    return estados.miente ? n + 1 : n;  // a writer that overran what it measured
}
int cargar_falso(const uint8_t *, uint64_t n) {
    estados.cargas++;
    return estados.falla_cargar || n != 300 * 1024 ? -1 : 0;
}
void reiniciar_falso(uint32_t pc, uint32_t) { estados.reinicio_pc = pc; }
int con_gl(void) { return 1; }
int sin_gl(void) { return 0; }

class Pausa : public Vista {
protected:
    std::unique_ptr<SalaFalsa> sala_;
    void SetUp() override {
        Vista::SetUp();
        sala_ = std::make_unique<SalaFalsa>();
        estados = Estados{};
        red.pausa_propia = 1;
        red_pausa_escribir = escribir_falso;
        red_pausa_cargar = cargar_falso;
        red_pausa_reiniciar = reiniciar_falso;
        red_pausa_con_opengl = con_gl;
        en_turno(0, 1000, 100);
    }
    void TearDown() override {
        red_pausa_liberar();
        red_pausa_escribir = estado_escribir;
        red_pausa_cargar = estado_cargar;
        red_pausa_reiniciar = motor_reiniciar_con_ra;
        red_pausa_con_opengl = gpu_con_opengl;
        sala_.reset();
        Vista::TearDown();
    }
    // The runtime's next safe point.
    void punto_seguro(uint32_t pc = 0x80012340) {
        auto g = rt_gancho_punto_seguro;
        ASSERT_NE(g, nullptr);
        rt_gancho_punto_seguro = nullptr;
        g(&m.ctx, pc);
    }
};

TEST_F(Pausa, MiradaGuardadaVueltaYAlDia) {
    std::string log = cuadro(0);
    log += cuadro(BOTON_TRIANGULO);  // frame 1001 starts the look
    EXPECT_NE(log.find("pausa propia: triángulo (la ficha del juego) en el cuadro 1002: se mira sólo acá"),
              std::string::npos)
        << log;
    testing::internal::CaptureStderr();
    punto_seguro();
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("pausa propia: duelo guardado en el cuadro 1002 (300 KB)"), std::string::npos) << log;
    // The look: the game's screen opens on step 2, closes on step 20; the clock runs
    // 16.667 ms a step.
    log.clear();
    for (int paso = 1; paso <= 23; paso++) {
        reloj_us += 16667;
        b8(INFO, paso >= 2 && paso < 20 ? 1 : 0);
        log += cuadro(paso == 1 ? BOTON_TRIANGULO : BOTON_ARRIBA * (paso % 2));
        if (paso == 1) EXPECT_EQ(salida[0], BOTON_TRIANGULO);
        EXPECT_EQ(red.cuadro, 1002u);  // the real duel does not move here
    }
    EXPECT_NE(log.find("pausa propia: ficha cerrada tras 22 cuadros"), std::string::npos) << log;
    EXPECT_NE(rt_gancho_punto_seguro, nullptr);
    testing::internal::CaptureStderr();
    punto_seguro(0x80015550);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(estados.cargas, 1);
    EXPECT_EQ(estados.reinicio_pc, 0x80012340u);  // the saved entry, not this one
    EXPECT_NE(log.find("pausa propia: de vuelta al cuadro 1002; a ponerse al día hasta el"), std::string::npos) << log;
    EXPECT_EQ(gpu_sin_presentar, 1);
    EXPECT_TRUE(red_sin_espera());
    // The catch-up: unpaced, inputs of the look's frames all 0 for the rival.
    log.clear();
    int cuadros = 0;
    while (red.pausa.objetivo && cuadros < 200) {
        log += cuadro(BOTON_CRUZ);
        cuadros++;
    }
    EXPECT_FALSE(red_sin_espera());
    EXPECT_EQ(gpu_sin_presentar, 0);
    EXPECT_NE(log.find("pausa propia: al día en el cuadro "), std::string::npos) << log;
    auto e = entradas(sala_->leer());
    uint32_t hasta = 0;
    for (auto [f, b] : e)
        if (f >= 1002 && f < 1002 + 22) {
            EXPECT_EQ(b, 0) << f;
            hasta = std::max(hasta, f);
        }
    EXPECT_GE(hasta, 1002u + 21u);  // every frame of the look reached the rival
}

TEST_F(Pausa, SinAbrirseTerminaALos46) {
    cuadro(BOTON_L2);  // phase 4: L2 looks at the field
    punto_seguro();
    std::string log;
    for (int paso = 1; paso <= 46; paso++) log += cuadro(0);
    EXPECT_NE(log.find("pausa propia: la ficha no se abrió tras 46 cuadros"), std::string::npos) << log;
    EXPECT_EQ(log.find("tras 45 cuadros"), std::string::npos);
}

TEST_F(Pausa, QuienNoAbre) {
    struct {
        const char *que;
        void (*preparar)(Vista *);
        uint16_t pad;
    } casos[] = {
        {"sin OpenGL", [](Vista *) { red_pausa_con_opengl = sin_gl; }, BOTON_TRIANGULO},
        {"turno del rival", [](Vista *) {}, BOTON_TRIANGULO},
        {"L2 fuera de la fase 4", [](Vista *) {}, BOTON_L2},
        {"ranura ocupada", [](Vista *) { rt_armar_punto_seguro([](CpuContexto *, uint32_t) {}); }, BOTON_TRIANGULO},
        {"ficha del juego abierta", [](Vista *) {}, BOTON_TRIANGULO},
    };
    for (int i = 0; i < 5; i++) {
        const auto &k = casos[i];
        red.pausa = PausaPropia{};
        red.vj = TurnosVista{};
        rt_gancho_punto_seguro = nullptr;
        en_turno(i == 1 ? 1 : 0, 1000, 100);
        b16(FASE, i == 2 ? 5 : 4);
        b8(INFO, i == 4 ? 2 : 0);
        red_pausa_con_opengl = con_gl;
        k.preparar(this);
        if (i == 1)
            for (uint32_t f = 1000; f < 1020; f++) red_guardar_entrada_rival(f, 0);
        red.vj.corriendo = 1;
        std::string log = cuadro(k.pad);
        EXPECT_EQ(red.pausa.activa, 0u) << k.que;
        EXPECT_EQ(log.find("pausa propia"), std::string::npos) << k.que << log;
    }
    rt_gancho_punto_seguro = nullptr;
}

TEST_F(Pausa, Fallos) {
    // No safe point before the next pad step.
    std::string log = cuadro(BOTON_TRIANGULO);
    log += cuadro(0);
    EXPECT_NE(log.find("pausa propia: no hubo un punto seguro a tiempo; la ficha no se abre"), std::string::npos)
        << log;
    EXPECT_EQ(red.pausa.activa, 0u);
    EXPECT_EQ(rt_gancho_punto_seguro, nullptr);
    EXPECT_EQ(red.cuadro, 1002u);  // the normal frame ran
    // A save that fails, and one whose writer went past what it measured.
    for (int miente = 0; miente < 2; miente++) {
        red.pausa = PausaPropia{};
        estados.falla_escribir = !miente;
        estados.miente = miente;
        cuadro(0);
        cuadro(BOTON_TRIANGULO);
        testing::internal::CaptureStderr();
        punto_seguro();
        log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("pausa propia: no se pudo guardar el duelo; no se abre"), std::string::npos) << log;
        EXPECT_EQ(red.pausa.activa, 0u);
    }
    // A reload that fails stops the engine: the two machines could no longer agree.
    red.pausa = PausaPropia{};
    estados = Estados{};
    estados.falla_cargar = true;
    cuadro(0);
    cuadro(BOTON_TRIANGULO);
    punto_seguro();
    for (int i = 0; i < 46; i++) cuadro(0);
    EXPECT_EXIT(punto_seguro(), testing::ExitedWithCode(0), "no se pudo volver al duelo guardado");
}

}  // namespace
