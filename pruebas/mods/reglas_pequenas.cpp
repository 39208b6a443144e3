// The duel test key, the campaign repair and the shop test in process, over the
// synthetic duel written into guest RAM; F6 comes through the platform's key hook as
// the platform calls it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mods/duelo.h"
#include "mods/funciones.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/juego.h"
#include "pruebas/comun/maquina.h"
#include "red/red.h"

namespace {

bool tiene(const std::string &s, const std::string &parte) { return s.find(parte) != std::string::npos; }

// The duel as the test key leaves it: the loser's LP 0, the winner, the results.
DueloSintetico terminado(DueloSintetico d, int perdedor) {
    // d came in by value, so the caller's duel keeps its starting state and can be written to the
    // guest again later.
    d.lp(perdedor, 0);
    // Sides are numbered 0 and 1, so the winner is the other side: perdedor 1 stores 0, perdedor 0
    // stores 1.
    d.global(GLOBAL_GANADOR, (uint32_t)(1 - perdedor));
    d.fase(FASE_RESULTADOS);
    return d;
}

// m holds the guest RAM and d is a host-side model of the duel. A change to d reaches the guest
// only through d.escribir(m), and DueloSintetico::leer(m) reads the guest back for comparison.
struct ReglasPequenas : ::testing::Test {
    MaquinaPrueba m;
    DueloSintetico d;

    void SetUp() override {
        registro_nivel = 2;
        // The frame functions take no argument and find the machine through this global. It points
        // into the fixture, so TearDown has to clear it before m is destroyed.
        mods_contexto = &m.ctx;
        d.escribir(m);
    }
    void TearDown() override {
        // The environment, the key hook and the network settings belong to the whole process.
        // Whatever stayed set here would change the tests that run after this one.
        for (const char *k : {"TESSARN_EDITOR_VIVO", "TESSARN_PRUEBA_DUELO", "TESSARN_CAMPANA_REPARAR",
                              "TESSARN_RED_SALA", "TESSARN_RED_SERVIDOR", "TESSARN_MODS"})
            unsetenv(k);
        red_terminar();
        gancho_tecla_f6 = nullptr;
        mods_contexto = nullptr;
    }
    // The frames of the test key, with its log.
    std::string cuadros(int n) {
        // Only the frames run here are captured, not the log of an earlier mods_iniciar. A silent
        // run gives an empty string, which the tests compare with "".
        testing::internal::CaptureStderr();
        for (int k = 0; k < n; k++) prueba_duelo_cuadro();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(ReglasPequenas, SinEditorVivoF6NoHaceNada) {
    setenv("TESSARN_MODS", "1", 1);
    // A dummy hook goes in first, so the null found after mods_iniciar shows that it was cleared
    // and not merely never set.
    gancho_tecla_f6 = [](int) {};
    mods_iniciar(&m.ctx, nullptr);
    EXPECT_EQ(gancho_tecla_f6, nullptr);
    d.fase(3);
    d.escribir(m);
    std::string log = cuadros(3);
    EXPECT_EQ(DueloSintetico::leer(m), d);
    EXPECT_FALSE(tiene(log, "prueba:")) << log;
    mods_terminar();
}

TEST_F(ReglasPequenas, F6GanaElDueloEnJuego) {
    setenv("TESSARN_EDITOR_VIVO", "1", 1);
    mods_iniciar(&m.ctx, nullptr);
    ASSERT_NE(gancho_tecla_f6, nullptr);
    d.fase(3);
    // 7 is neither side, so finding 0 afterwards proves that the winner was written and was not
    // there by chance.
    d.global(GLOBAL_GANADOR, 7);
    d.escribir(m);
    gancho_tecla_f6(6);
    std::string log = cuadros(1);
    // The whole duel is compared, so a stray write to another modelled field fails as well as a
    // missing one.
    EXPECT_EQ(diferencias(DueloSintetico::leer(m), terminado(d, 1)), "");
    EXPECT_TRUE(tiene(log, "[info] mods   prueba: duelo ganado (LP en 0, fase 13)\n")) << log;
    EXPECT_EQ(cuadros(5), "") << "one press, one end";

    // Outside a duel: only the line.
    d.fase(0);
    // This also undoes the finished duel in guest RAM; d itself still describes the running one.
    d.escribir(m);
    gancho_tecla_f6(6);
    log = cuadros(1);
    EXPECT_EQ(DueloSintetico::leer(m), d);
    EXPECT_TRUE(tiene(log, "prueba: F6 (ganar) sólo con un duelo en juego (fase 0)")) << log;
    gancho_tecla_f6(5);
    EXPECT_EQ(cuadros(1), "") << "only F6";
    mods_terminar();
}

// PRUEBA_DUELO=perder ends the first duel that reaches phase 4 or 5 as lost, once a run.
TEST_F(ReglasPequenas, PruebaDueloPierdeUnaVez) {
    // Both variables have to be set before prueba_duelo_iniciar, which reads them and arms the
    // test.
    setenv("TESSARN_EDITOR_VIVO", "1", 1);
    setenv("TESSARN_PRUEBA_DUELO", "perder", 1);
    prueba_duelo_iniciar();
    d.fase(2);
    d.escribir(m);
    EXPECT_EQ(cuadros(3), "") << "phase 2 is not yet the test's moment";
    d.fase(FASE_CAMPO);
    d.escribir(m);
    std::string log = cuadros(1);
    EXPECT_EQ(diferencias(DueloSintetico::leer(m), terminado(d, 0)), "");
    EXPECT_TRUE(tiene(log, "prueba: duelo PERDIDO (LP en 0, fase 13)")) << log;

    d = DueloSintetico();  // a second duel
    d.escribir(m);
    // prueba_duelo_iniciar is not called for this second duel, so its silence comes from the
    // single shot already being spent. The same duel does end once the test is armed again below,
    // so its phase is not what holds it back.
    EXPECT_EQ(cuadros(10), "");
    EXPECT_EQ(DueloSintetico::leer(m), d);

    // Any other text wins; without the live editor it never fires.
    setenv("TESSARN_PRUEBA_DUELO", "ganar", 1);
    prueba_duelo_iniciar();
    log = cuadros(1);
    EXPECT_TRUE(tiene(log, "prueba: duelo ganado")) << log;
    // d was not changed by the frame above, so it still serves as the state before the end.
    EXPECT_EQ(diferencias(DueloSintetico::leer(m), terminado(d, 1)), "");
    unsetenv("TESSARN_EDITOR_VIVO");
    // TESSARN_PRUEBA_DUELO still says ganar and the duel is running again, so the missing live
    // editor is the one reason left for the silence.
    d.escribir(m);
    prueba_duelo_iniciar();
    EXPECT_EQ(cuadros(10), "");
    EXPECT_EQ(DueloSintetico::leer(m), d);
}

// Flags are stored from the high bit down: flag 93 is byte 11 (93 / 8), bit 0x80 >> 5 = 0x04. n
// has to lie within d.historia, as nothing checks it here.
void bandera(DueloSintetico &d, int n, bool v) {
    uint8_t m = (uint8_t)(0x80 >> (n % 8));
    d.historia[n / 8] = (uint8_t)(v ? d.historia[n / 8] | m : d.historia[n / 8] & ~m);
}

TEST_F(ReglasPequenas, CampanaPoneLaBandera93) {
    auto correr = [&](int n) {
        testing::internal::CaptureStderr();
        for (int k = 0; k < n; k++) campana_cuadro();
        return testing::internal::GetCapturedStderr();
    };
    // A copy, so d stays as it was; the cases further down start from trabada again.
    DueloSintetico trabada = d;
    for (int n : {53, 55, 57, 59, 61, 92}) bandera(trabada, n, true);
    bandera(trabada, 93, false);
    trabada.escribir(m);
    campana_iniciar();
    EXPECT_EQ(correr(40), "") << "off by default";
    EXPECT_EQ(campana_bandera(93), 0);

    setenv("TESSARN_CAMPANA_REPARAR", "1", 1);
    campana_iniciar();
    // The split into 29 calls and 1 pins the repair to the 30th call after campana_iniciar. The 40
    // calls made while it was off do not count towards it.
    std::string log = correr(29);
    EXPECT_EQ(campana_bandera(93), 0) << log;
    log = correr(1);
    EXPECT_EQ(campana_bandera(93), 1);
    // The same flag read from its raw byte, so the check does not rest on campana_bandera alone:
    // 0x801D0623 is history byte 11 and 0x04 is flag 93.
    EXPECT_EQ(bus_leer8(&m.ctx, 0x801D0623u) & 0x04, 0x04);
    EXPECT_TRUE(tiene(log, "[info] campana partida trabada después de los Ferunda: se puso la bandera 93 (Itzaraun abierto)\n"))
        << log;
    DueloSintetico reparada = trabada;
    bandera(reparada, 93, true);
    EXPECT_EQ(diferencias(DueloSintetico::leer(m), reparada), "") << "flag 93 and nothing else";
    EXPECT_EQ(correr(90), "") << "once set, nothing more";

    // One of the six clear: nothing written, nothing logged.
    for (int falta : {53, 55, 57, 59, 61, 92}) {
        // Each round clears one flag of the full set, which shows that all six are required. 90
        // calls give the repair three chances to act.
        DueloSintetico caso = trabada;
        bandera(caso, falta, false);
        caso.escribir(m);
        campana_iniciar();
        EXPECT_EQ(correr(90), "") << falta;
        EXPECT_EQ(DueloSintetico::leer(m), caso) << falta;
    }

    // Nothing while an online duel is configured.
    trabada.escribir(m);
    // The full stuck state is back in guest RAM and the repair is still switched on, so only the
    // online settings can keep it quiet.
    setenv("TESSARN_RED_SALA", "campana", 1);
    setenv("TESSARN_RED_SERVIDOR", "ws://127.0.0.1:9", 1);
    red_configurar();
    // Stops here if the network settings were not taken, since the quiet run below would then say
    // nothing about online duels.
    ASSERT_NE(red_activa(), 0);
    campana_iniciar();
    EXPECT_EQ(correr(90), "");
    EXPECT_EQ(campana_bandera(93), 0);
}

TEST_F(ReglasPequenas, TiendaSoloConElModoYLaMarca) {
    // The mode and the mark must both fit. The row with mode 3 has the right mark and the row with
    // mark 0 has the right mode, so each fails for one reason only.
    struct Caso {
        uint32_t modo, marca;
        int en_tienda;
    } casos[] = {
        {10, 0x32444E54u, 1},  // "TND2"
        {10, 0x31444E54u, 0},  // "TND1"
        {74, 0x32444E54u, 1},  // 74 & 63 = 10
        {3, 0x32444E54u, 0},
        {10, 0, 0},
    };
    for (const Caso &c : casos) {
        bus_escribir8(&m.ctx, 0x8009B26Cu, c.modo);
        bus_escribir32(&m.ctx, 0x80168174u, c.marca);
        EXPECT_EQ(tienda_en_tienda(), c.en_tienda) << c.modo << " " << std::hex << c.marca;
    }
    mods_contexto = nullptr;
    EXPECT_EQ(tienda_en_tienda(), 0) << "without the context";
}

// End to end on the game stand-in: PRUEBA_DUELO=perder ends the first duel at phase 4
// and not a second one; the repair opens Itzaraun in the same run.
TEST(ReglasPequenasJuego, PruebaDueloYCampanaEnElJuego) {
    // Two duels in one run. The first starts at phase 4 with winner 7 and gets 2 frames to be
    // ended; the second is set up in the same memory and gets 31. The history bytes hold the six
    // flags: 0x05 is 53 and 55, 0x54 is 57, 59 and 61, 0x08 is 92. Together the 33 frames pass the
    // 30 that the repair waits for.
    const char *texto =
        "escribir16 0x800EA004 8000\nescribir16 0x800EA024 8000\nescribir8 0x8009B165 7\n"
        "escribir8 0x801D061E 0x05\nescribir8 0x801D061F 0x54\nescribir8 0x801D0623 0x08\n"  // 53..61 odd, 92
        "escribir16 0x8009B23A 4\ncuadros 2\n"
        "mostrar16 0x800EA004\nmostrar16 0x800EA024\nmostrar8 0x8009B165\nmostrar16 0x8009B23A\n"
        "escribir16 0x800EA004 8000\nescribir16 0x8009B23A 4\ncuadros 31\n"
        "mostrar16 0x800EA004\nmostrar16 0x8009B23A\nmostrar8 0x801D0623\nfin\n";
    std::string exe;
    ASSERT_EQ(juego_compilar("reglas_pequenas", texto, &exe).estado, 0);
    ResultadoProceso r = juego_correr(juego_motor_traducido(), exe, {},
                                      {"TESSARN_EDITOR_VIVO=1", "TESSARN_PRUEBA_DUELO=perder", "TESSARN_CAMPANA_REPARAR=1"});
    EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    // Values print in decimal, in script order. The first duel ends with LP 0 for side 0, winner 1
    // and phase 13; the second keeps 8000 and phase 4. The last byte is 0x08 | 0x04 = 12, flag 92
    // plus the repaired 93.
    const std::vector<std::string> esperado = {
        "valor 800EA004 = 0",    "valor 800EA024 = 8000", "valor 8009B165 = 1", "valor 8009B23A = 13",
        "valor 800EA004 = 8000", "valor 8009B23A = 4",    "valor 801D0623 = 12",
    };
    EXPECT_EQ(prueba_lineas_juego(r), esperado) << r.errores;
    EXPECT_TRUE(tiene(r.errores, "prueba: duelo PERDIDO (LP en 0, fase 13)")) << r.errores;
    EXPECT_TRUE(tiene(r.errores, "[info] campana partida trabada después de los Ferunda")) << r.errores;
    EXPECT_FALSE(tiene(r.errores, "registros cambiados")) << r.errores;
}

}  // namespace
