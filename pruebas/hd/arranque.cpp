// The boot sequence: the intro splash as tables over frames (levels, alpha, skipping
// with a new button, the held button after it, online play, state loads), the CD
// speed-up, and the direct start-up against recording routines written into guest RAM
// and run by the interpreter through the named hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dispositivos/cdrom.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/mods/packs_apoyo.h"

namespace {

struct Final {
    uint32_t id;
    int32_t u, v, w, h, alfa, nivel;
};
Final final_actual() {
    Final f{};
    hd_imagen_final(&f.id, &f.u, &f.v, &f.w, &f.h, &f.alfa, &f.nivel);
    return f;
}

void limpiar_entorno() {
    for (const char *k : {"TESSARN_RED_SALA", "TESSARN_RIVAL_SALA", "TESSARN_RIVAL_DUELO", "TESSARN_ARRANQUE_CD_TURBO",
                          "TESSARN_ARRANQUE_ESPERA_CD", "TESSARN_PRESENTACION_OTRA_VEZ", "TESSARN_CD_TURBO"})
        unsetenv(k);
}

struct Presentacion : PacksPrueba {
    MaquinaPrueba m{false};
    IdImagenHd imagen = 0;

    void SetUp() override {
        PacksPrueba::SetUp();
        limpiar_entorno();
        mods_contexto = &m.ctx;
        mods_cuadro_contador = 0;
        evento_foto.pantalla = 0;
        pack("uno");
        png("uno/texturas/intro/splash.png", 4, 4, 7);
        cargar();
        imagen = packs_imagen("intro/splash.png");
        ASSERT_NE(imagen, 0u);
        mod_ajustes.arranque_directo = 0;
        mod_ajustes.presentacion.activa = 1;
        mod_ajustes.presentacion.milisegundos = 2500;
        snprintf(mod_ajustes.presentacion.imagen, sizeof mod_ajustes.presentacion.imagen, "intro/splash.png");
    }
    void TearDown() override {
        arranque_reiniciar();
        hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
        mod_ajustes.presentacion = {};
        mod_ajustes.arranque_directo = 0;
        evento_foto.pantalla = 0;
        limpiar_entorno();
        mods_contexto = nullptr;
        PacksPrueba::TearDown();
    }
    // One frame: the pad through the filter, then the frame step; the game's pad word.
    uint16_t cuadro(uint16_t pad = 0) {
        mods_cuadro_contador++;
        uint16_t r = arranque_filtro_mando(0, pad);
        arranque_cuadro();
        return r;
    }
};

// The splash's (alpha, level) on frame k = 1, 2, ... as the phases give them, written
// straight from the rules; (0, 0) once it is over.
std::vector<std::pair<int, int>> modelo(int sostiene) {
    std::vector<std::pair<int, int>> r;
    for (int k = 1; k <= 18; k++) r.push_back({255, k * 255 / 18});
    for (int k = 1; k <= sostiene; k++) r.push_back({255, 255});
    for (int k = 1; k <= 18; k++) r.push_back({255, 255 - k * 255 / 18});
    for (int k = 1; k <= 11; k++) r.push_back({255 - k * 255 / 12, 0});
    r.push_back({0, 0});  // the 12th frame of the tail switches it off
    return r;
}

TEST_F(Presentacion, FasesCuadroACuadro) {
    struct Caso {
        int milisegundos, sostiene;
    } casos[] = {{2500, 150}, {500, 30}, {10000, 600}};
    for (const Caso &c : casos) {
        mod_ajustes.presentacion.milisegundos = c.milisegundos;
        registro_nivel = 2;
        std::string log = prueba_registro([&] {
            arranque_iniciar();
            std::vector<std::pair<int, int>> esperado = modelo(c.sostiene);
            ASSERT_EQ(esperado.size(), (size_t)(18 + c.sostiene + 18 + 12));
            for (size_t k = 0; k < esperado.size(); k++) {
                EXPECT_EQ(cuadro(), 0u);
                Final f = final_actual();
                bool encendida = k + 1 < esperado.size();
                ASSERT_EQ(f.id, encendida ? imagen : 0u) << c.milisegundos << " cuadro " << k + 1;
                if (!encendida) break;
                EXPECT_EQ(f.alfa, esperado[k].first) << c.milisegundos << " cuadro " << k + 1;
                EXPECT_EQ(f.nivel, esperado[k].second) << c.milisegundos << " cuadro " << k + 1;
                EXPECT_EQ(f.u, 216);
                EXPECT_EQ(f.v, 0);
                EXPECT_EQ(f.w, 1280);
                EXPECT_EQ(f.h, 960);
            }
            EXPECT_EQ(arranque_presentacion_vivo(), 0);  // the live editor starts it again
            arranque_reiniciar();
        });
        registro_nivel = 1;
        EXPECT_TRUE(prueba_tiene(log, "presentación terminada (cuadro")) << log;
    }
}

TEST_F(Presentacion, BotonNuevoSaltaYElSostenidoNo) {
    arranque_iniciar();
    // START held from before the splash: no skip, and the game never sees it.
    for (int k = 0; k < 40; k++) ASSERT_EQ(cuadro(0x0008), 0u) << k;
    EXPECT_EQ(final_actual().nivel, 255);  // still holding
    // A newly pressed X jumps to the fade-out at once.
    EXPECT_EQ(cuadro(0x0008 | 0x4000), 0u);
    EXPECT_EQ(final_actual().nivel, 255 - 255 / 18);
    for (int k = 2; k <= 18 + 11; k++) ASSERT_EQ(cuadro(0x4000), 0u) << k;
    ASSERT_NE(final_actual().id, 0u);
    EXPECT_EQ(cuadro(0x4000), 0u);  // over, but the button was held through it
    EXPECT_EQ(final_actual().id, 0u);
    EXPECT_EQ(cuadro(0x4000), 0u);
    EXPECT_EQ(cuadro(0), 0u);  // released once...
    EXPECT_EQ(cuadro(0x4000), 0x4000u);  // ...then it reaches the game
    EXPECT_EQ(arranque_filtro_mando(1, 0x0020), 0x0020u);  // the second pad never filtered
}

TEST_F(Presentacion, SinImagenEnLineaOCargaDeEstado) {
    // A path no pack has: the notice, no splash, the pad passes.
    snprintf(mod_ajustes.presentacion.imagen, sizeof mod_ajustes.presentacion.imagen, "intro/nada.png");
    arranque_iniciar();
    const char(*anillo)[AVISO_MODS_LARGO] = nullptr;
    uint32_t cuenta = 0;
    mods_avisos(&anillo, &cuenta);
    std::string avisos;
    for (uint32_t i = 0; i < std::min<uint32_t>(cuenta, AVISOS_MODS_CANTIDAD); i++) avisos += anillo[i];
    EXPECT_TRUE(prueba_tiene(avisos, "presentación: falta intro/nada.png en el pack artes-hd (se arranca sin ella)"))
        << avisos;
    EXPECT_EQ(cuadro(0x10), 0x10u);
    EXPECT_EQ(final_actual().id, 0u);
    EXPECT_EQ(arranque_presentacion_vivo(), -1);
    snprintf(mod_ajustes.presentacion.imagen, sizeof mod_ajustes.presentacion.imagen, "intro/splash.png");

    // Online play keeps it out.
    const char *en_linea[][2] = {{"TESSARN_RED_SALA", "sala1"}, {"TESSARN_RIVAL_SALA", "x"}, {"TESSARN_RIVAL_DUELO", "1"}};
    for (auto &e : en_linea) {
        setenv(e[0], e[1], 1);
        arranque_iniciar();
        cuadro();
        EXPECT_EQ(final_actual().id, 0u) << e[0];
        EXPECT_EQ(arranque_presentacion_vivo(), -1) << e[0];
        unsetenv(e[0]);
    }
    setenv("TESSARN_RED_SALA", "", 1);  // an empty room is no room
    setenv("TESSARN_RIVAL_DUELO", "0", 1);
    arranque_iniciar();
    cuadro();
    EXPECT_EQ(final_actual().id, imagen);
    limpiar_entorno();

    // A state load stops it and clears the final image; the pad passes again.
    arranque_iniciar();
    for (int k = 0; k < 30; k++) cuadro(0x40);
    ASSERT_EQ(final_actual().id, imagen);
    arranque_reiniciar();
    EXPECT_EQ(final_actual().id, 0u);
    EXPECT_EQ(cuadro(0x40), 0x40u);
    EXPECT_EQ(final_actual().id, 0u);

    // Off in the mod file: the live editor has nothing to start; a reload starts it
    // again only with PRESENTACION_OTRA_VEZ.
    mod_ajustes.presentacion.activa = 0;
    EXPECT_EQ(arranque_presentacion_vivo(), -1);
    mod_ajustes.presentacion.activa = 1;
    arranque_recargar();
    cuadro();
    EXPECT_EQ(final_actual().id, 0u);
    setenv("TESSARN_PRESENTACION_OTRA_VEZ", "1", 1);
    arranque_recargar();
    cuadro();
    EXPECT_EQ(final_actual().id, imagen);
}

TEST_F(Presentacion, ArranqueDirectoSostieneHastaElMenuYAcelera) {
    mod_ajustes.arranque_directo = 1;
    // The hold goes on past its time until the menu shows...
    arranque_iniciar();
    EXPECT_EQ(cdrom_unidad.c.turbo, 8);
    for (int k = 0; k < 18 + 150 + 100; k++) cuadro();
    EXPECT_EQ(final_actual().nivel, 255);
    evento_foto.pantalla = PANTALLA_MENU;
    cuadro();  // the frame that sees the menu still shows the hold
    EXPECT_EQ(final_actual().nivel, 255);
    cuadro();
    EXPECT_EQ(final_actual().nivel, 255 - 255 / 18);
    EXPECT_EQ(cdrom_unidad.c.turbo, 1);  // the menu ends the speed-up
    arranque_reiniciar();
    evento_foto.pantalla = 0;

    // ...or for 600 more frames at most; frame 1200 ends the speed-up.
    mods_cuadro_contador = 0;
    arranque_iniciar();
    for (int k = 0; k < 18 + 150 + 600; k++) cuadro();
    EXPECT_EQ(final_actual().nivel, 255);
    cuadro();
    EXPECT_EQ(final_actual().nivel, 255 - 255 / 18);
    while (mods_cuadro_contador < 1200) cuadro();
    EXPECT_EQ(cdrom_unidad.c.turbo, 8);
    cuadro();
    EXPECT_EQ(cdrom_unidad.c.turbo, 1);

    // A state load ends it; a factor of 1 never starts it.
    arranque_iniciar();
    arranque_reiniciar();
    EXPECT_EQ(cdrom_unidad.c.turbo, 1);
    setenv("TESSARN_ARRANQUE_CD_TURBO", "1", 1);
    setenv("TESSARN_CD_TURBO", "3", 1);
    cdrom_turbo(0);
    arranque_iniciar();
    EXPECT_EQ(cdrom_unidad.c.turbo, 3);
    mods_cuadro_contador = 1300;
    cuadro();
    EXPECT_EQ(cdrom_unidad.c.turbo, 3);
    cdrom_turbo(1);
}

// ---- The direct start-up on recording routines ----

constexpr uint32_t BASE = 0x801F0000u;  // the recorder addresses its words from here
constexpr uint32_t CUENTA = 0x801EE000u, CD_RESTAN = 0x801EE004u, R_VALOR = 0x801EE008u, R_DIR = 0x801EE00Cu,
                   CD_DIR = 0x801EE010u, ENTRADAS = 0x801EE020u, COMUN = 0x801EEC00u;
constexpr uint32_t ENTRADAS_MAX = 64, PALABRAS_ENTRADA = 9;
constexpr uint32_t GP = 0x801EE900u, SP = 0x801FFF00u;
constexpr uint32_t RUTINAS[] = {0x80014E1Cu, 0x800137E4u, 0x80015780u, 0x800438B8u, 0x8007E910u, 0x8007E9B0u,
                                0x8007E8D0u, 0x8007E350u, 0x801680F4u, 0x80168160u, 0x8007AFA4u, 0x80047AD0u,
                                0x80012D84u, 0x8005B85Cu, 0x80015AD8u, 0x8002CD8Cu, 0x80043960u, 0x8003594Cu};

uint32_t i_(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | ((uint32_t)imm & 0xFFFF);
}
uint32_t r_(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
uint32_t j_(uint32_t op, uint32_t destino) { return op << 26 | ((destino >> 2) & 0x3FFFFFF); }
uint32_t off(uint32_t dir) { return dir - BASE; }  // a negative 16-bit offset from BASE
enum : uint32_t { ZR = 0, V0 = 2, A0 = 4, T0 = 8, T1, T2, T3, T4, T5, T6, T7, SPR = 29, RA = 31 };
enum : uint32_t { LW = 0x23, SW = 0x2B, ADDIU = 0x09, SLTIU = 0x0B, BEQ = 4, BNE = 5, LUI = 0x0F, ORI = 0x0D };

// The shared body (t0 = the routine's address): one log entry (address, a0..a3, the
// stack words at sp + 16, + 20, + 24) while there is room, then the answer: R_VALOR
// from the routine at R_DIR, 1 from the one at CD_DIR while CD_RESTAN (all ones: for
// ever) lasts, else 0.
std::vector<uint32_t> cuerpo_comun() {
    // Branches name their target by label; a nop follows every load whose value the
    // next instruction uses (the load delay).
    std::vector<uint32_t> c;
    std::vector<std::pair<size_t, int>> ramas;
    int etiquetas[3] = {-1, -1, -1};
    enum { RESPUESTA, CD, FIN };
    auto rama = [&](uint32_t op, uint32_t rs, uint32_t rt, int destino) {
        ramas.push_back({c.size(), destino});
        c.push_back(i_(op, rs, rt, 0));
        c.push_back(0);
    };
    auto aqui = [&](int e) { etiquetas[e] = (int)c.size(); };
    c.push_back(i_(LUI, 0, T1, BASE >> 16));
    c.push_back(i_(LW, T1, T2, (int32_t)off(CUENTA)));
    c.push_back(0);
    c.push_back(i_(SLTIU, T2, T3, ENTRADAS_MAX));
    rama(BEQ, T3, ZR, RESPUESTA);
    c.push_back(r_(0, T2, T4, 5, 0));  // t4 = 36 * count + BASE
    c.push_back(r_(0, T2, T5, 2, 0));
    c.push_back(r_(T4, T5, T4, 0, 0x21));
    c.push_back(r_(T4, T1, T4, 0, 0x21));
    c.push_back(i_(SW, T4, T0, (int32_t)off(ENTRADAS)));
    for (uint32_t a = 0; a < 4; a++) c.push_back(i_(SW, T4, A0 + a, (int32_t)off(ENTRADAS) + 4 + 4 * (int32_t)a));
    for (int32_t s = 0; s < 3; s++) {
        c.push_back(i_(LW, SPR, T5, 16 + 4 * s));
        c.push_back(0);
        c.push_back(i_(SW, T4, T5, (int32_t)off(ENTRADAS) + 20 + 4 * s));
    }
    c.push_back(i_(ADDIU, T2, T2, 1));
    c.push_back(i_(SW, T1, T2, (int32_t)off(CUENTA)));
    aqui(RESPUESTA);
    c.push_back(i_(ADDIU, ZR, V0, 0));
    c.push_back(i_(LW, T1, T5, (int32_t)off(R_DIR)));
    c.push_back(0);
    rama(BNE, T0, T5, CD);
    c.push_back(i_(LW, T1, V0, (int32_t)off(R_VALOR)));
    c.push_back(0);
    aqui(CD);
    c.push_back(i_(LW, T1, T5, (int32_t)off(CD_DIR)));
    c.push_back(0);
    rama(BNE, T0, T5, FIN);
    c.push_back(i_(LW, T1, T6, (int32_t)off(CD_RESTAN)));
    c.push_back(0);
    rama(BEQ, T6, ZR, FIN);
    c.push_back(i_(ADDIU, ZR, V0, 1));
    c.push_back(i_(ADDIU, ZR, T7, -1));
    rama(BEQ, T6, T7, FIN);
    c.push_back(i_(ADDIU, T6, T6, -1));
    c.push_back(i_(SW, T1, T6, (int32_t)off(CD_RESTAN)));
    aqui(FIN);
    c.push_back(r_(RA, 0, 0, 0, 8));  // jr ra
    c.push_back(0);
    for (auto &[en, destino] : ramas) c[en] |= (uint32_t)(etiquetas[destino] - (int)en - 1) & 0xFFFF;
    return c;
}

struct Entrada {
    uint32_t dir, a[4], pila[3];
    bool operator==(const Entrada &o) const { return memcmp(this, &o, sizeof o) == 0; }
};
std::ostream &operator<<(std::ostream &os, const Entrada &e) {
    char b[160];
    snprintf(b, sizeof b, "%08X (%u %u %u %u) [%08X %u %u]", e.dir, e.a[0], e.a[1], e.a[2], e.a[3], e.pila[0], e.pila[1],
             e.pila[2]);
    return os << b;
}

struct ArranqueDirecto : testing::Test {
    MaquinaPrueba m{false};

    void SetUp() override {
        limpiar_entorno();
        mods_contexto = &m.ctx;
        mods_cuadro_contador = 5;
        mod_ajustes.arranque_directo = 1;
        mod_ajustes.presentacion = {};
        m.cargar(COMUN, cuerpo_comun());
        for (uint32_t d : RUTINAS)
            m.cargar(d, {i_(LUI, 0, T0, d >> 16), j_(2, COMUN), i_(ORI, T0, T0, d & 0xFFFF)});
        m.w32(R_DIR, 0x8007E9B0u);
        m.w32(R_VALOR, 0x1234u);
        m.w32(CD_DIR, 0x80168160u);
        m.ctx.r[CPU_SP] = SP;
        m.ctx.r[28] = GP;
        arranque_iniciar();
    }
    void TearDown() override {
        arranque_reiniciar();
        mod_ajustes.arranque_directo = 0;
        limpiar_entorno();
        mods_contexto = nullptr;
    }
    std::vector<Entrada> registro() {
        std::vector<Entrada> r;
        for (uint32_t k = 0; k < m.r32(CUENTA); k++) {
            Entrada e;
            uint32_t p[PALABRAS_ENTRADA];
            for (uint32_t w = 0; w < PALABRAS_ENTRADA; w++) p[w] = m.r32(ENTRADAS + 4 * (PALABRAS_ENTRADA * k + w));
            memcpy(&e, p, sizeof e);
            r.push_back(e);
        }
        return r;
    }
    void limpiar_registro() { m.w32(CUENTA, 0); }
    // The game's start-up routine called from the host as the game calls it.
    void secuencia(uint32_t a0) { mods_llamar_juego(&m.ctx, 0x80043960u, a0, 0, 0, 0); }
};

TEST_F(ArranqueDirecto, LaSecuenciaLlamaLasRutinasDelJuego) {
    m.w32(CD_RESTAN, 3);
    // The build whose CD wait is cut short: the counter loses 197 once.
    m.w32(0x80169474u, 14);
    m.w32(0x8016883Cu, 0x8C6394C4u);
    m.w32(0x80168844u, 0x246300C8u);
    m.w32(0x801694C4u, 1000);
    bus_escribir16(&m.ctx, 0x8009B098u, 0x5555);
    bus_escribir8(&m.ctx, GP + 0x520, 9);
    registro_nivel = 2;
    std::string log = prueba_registro([&] { secuencia(0); });
    registro_nivel = 1;
    EXPECT_TRUE(prueba_tiene(log, "arranque directo: sin logos (cuadro 5)")) << log;
    EXPECT_EQ(m.ctx.r[CPU_SP], SP);
    EXPECT_EQ(m.r32(0x801694C4u), 1000u - 197);
    EXPECT_EQ(bus_leer16(&m.ctx, 0x8009B098u), 0u);
    EXPECT_EQ(bus_leer8(&m.ctx, GP + 0x520), 0u);
    const uint32_t P1 = 0x800434F4u, P2 = 0x80043328u;
    std::vector<Entrada> esperado = {
        {0x80014E1Cu, {0, 0, 8069, 34}, {P1, 0, 0}},  {0x800137E4u, {0, 0, 0, 0}, {P1, 0, 0}},
        {0x80014E1Cu, {0, 0, 5776, 54}, {P2, 0, 0}},  {0x80015780u, {0, 0, 0, 0}, {P2, 0, 0}},
        {0x800438B8u, {0, 0, 0, 0}, {P2, 0, 0}},      {0x8007E910u, {704, 0, 0, 0}, {P2, 0, 0}},
        {0x8007E9B0u, {16, 16, 320, 240}, {0, 1000, 0}}, {0x8007E8D0u, {0x1234, 0, 0, 0}, {0, 1000, 0}},
        {0x8007E350u, {0, 0, 0, 0}, {0, 1000, 0}},    {0x801680F4u, {0, 0, 0, 0}, {0, 1000, 0}},
    };
    for (int k = 0; k < 4; k++) esperado.push_back({0x80168160u, {1, 0, 0, 0}, {0, 1000, 0}});  // 3 busy, then ready
    const uint32_t despues[][2] = {{0x8007AFA4u, 0}, {0x80047AD0u, 2}, {0x80012D84u, 4}, {0x8005B85Cu, 0},
                                   {0x800438B8u, 0}, {0x80015AD8u, 0}, {0x8002CD8Cu, 0}};
    for (auto &d : despues) esperado.push_back({d[0], {d[1], 0, 0, 0}, {0, 1000, 0}});
    EXPECT_EQ(registro(), esperado);  // and the game's own sequence (0x80043960) never ran

    // Other builds, or ARRANQUE_ESPERA_CD: the counter stays.
    struct Caso {
        uint32_t dir, valor;
        const char *espera;
    } casos[] = {{0x80169474u, 13, nullptr}, {0x8016883Cu, 0, nullptr}, {0x80168844u, 0, nullptr}, {0, 0, "1"}};
    for (const Caso &c : casos) {
        m.w32(0x80169474u, 14);
        m.w32(0x8016883Cu, 0x8C6394C4u);
        m.w32(0x80168844u, 0x246300C8u);
        if (c.dir) m.w32(c.dir, c.valor);
        if (c.espera) setenv("TESSARN_ARRANQUE_ESPERA_CD", c.espera, 1);
        m.w32(0x801694C4u, 1000);
        m.w32(CD_RESTAN, 2);
        limpiar_registro();
        secuencia(0);
        EXPECT_EQ(m.r32(0x801694C4u), 1000u) << std::hex << c.dir;
        EXPECT_EQ(registro().size(), esperado.size() - 1);
        unsetenv("TESSARN_ARRANQUE_ESPERA_CD");
    }

    // Not at power-on (a0 not 0) or without the direct boot: the game's own sequence.
    limpiar_registro();
    secuencia(1);
    mod_ajustes.arranque_directo = 0;
    secuencia(0);
    std::vector<Entrada> r = registro();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].dir, 0x80043960u);
    EXPECT_EQ(r[0].a[0], 1u);
    EXPECT_EQ(r[1].dir, 0x80043960u);
}

TEST_F(ArranqueDirecto, LaPeliculaSoloSeSaltaDesdeElArranque) {
    // Callers that reach the movie routine with a jal: one at the start-up's call site
    // (return address 0x80043C34), one elsewhere.
    auto llamador = [&](uint32_t jal_en) {
        uint32_t inicio = jal_en - 8;
        m.cargar(inicio, {i_(ADDIU, SPR, SPR, -8), i_(SW, SPR, RA, 0), j_(3, 0x8003594Cu), 0, i_(LW, SPR, RA, 0), 0,
                          r_(RA, 0, 0, 0, 8), i_(ADDIU, SPR, SPR, 8)});
        return inicio;
    };
    uint32_t arranque = llamador(0x80043C2Cu), otro = llamador(0x80050010u);
    registro_nivel = 2;
    std::string log = prueba_registro([&] { mods_llamar_juego(&m.ctx, arranque, 0, 0, 0, 0); });
    registro_nivel = 1;
    EXPECT_TRUE(prueba_tiene(log, "arranque directo: película saltada (cuadro 5)")) << log;
    EXPECT_EQ(m.r32(CUENTA), 0u);
    EXPECT_EQ(bus_leer8(&m.ctx, GP + 0x520), 1u);
    EXPECT_EQ(m.ctx.r[CPU_SP], SP);

    bus_escribir8(&m.ctx, GP + 0x520, 0);
    mods_llamar_juego(&m.ctx, otro, 0, 0, 0, 0);
    ASSERT_EQ(m.r32(CUENTA), 1u);
    EXPECT_EQ(registro()[0].dir, 0x8003594Cu);
    EXPECT_EQ(bus_leer8(&m.ctx, GP + 0x520), 0u);

    mod_ajustes.arranque_directo = 0;  // without the direct boot it always plays
    mods_llamar_juego(&m.ctx, arranque, 0, 0, 0, 0);
    EXPECT_EQ(m.r32(CUENTA), 2u);
}

// A drive that never answers ready ends the run with its reason instead of hanging.
TEST_F(ArranqueDirecto, ElCdQueNoRespondeTerminaLaCorrida) {
    m.w32(CD_RESTAN, 0xFFFFFFFFu);
    registro_nivel = 1;
    EXPECT_EXIT(secuencia(0), testing::ExitedWithCode(0),
                "arranque directo: el CD no respondió(.|\n)*salida: arranque directo: el CD no respondió");
    // A slow drive that answers within the bound is waited for.
    m.w32(CD_RESTAN, 5000);
    secuencia(0);
    EXPECT_EQ(m.r32(CD_RESTAN), 0u);
}

}  // namespace
