// The computer opponent's watchdog on the game stand-in with its translation linked
// in (so "ia.pensar" is a named hook): the settings that leave it off, the board
// fingerprint restarting the count, the stuck report, the one forced end of the
// field turn, the AI that does not think again, the two test modes, and staying out
// of online duels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mods/duelo.h"
#include "mods/eventos.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/rt.h"
#include "plataforma/overlay.h"
#include "plataforma/sdl.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/juego.h"
#include "red/interno.h"
#include "red/mods_red.h"
#include "red/rival/rival.h"

namespace {

constexpr uint32_t RA_CAMPO = 0x8001D83C;

GanchoNombrado &gancho_pensar() {
    for (uint32_t k = 0; k < traduccion_enlazada.cantidad_ganchos; k++)
        if (!strcmp(traduccion_enlazada.ganchos[k].nombre, "ia.pensar")) return traduccion_enlazada.ganchos[k];
    ADD_FAILURE() << "ia.pensar is not a named hook";
    return traduccion_enlazada.ganchos[0];
}

struct Vigia : ::testing::Test {
    JuegoPrueba j;
    DueloSintetico d;

    void SetUp() override {
        ASSERT_TRUE(rt_hay_traduccion());
        mods_contexto = &j.ctx;
        mods_cuadro_contador = 5000;
        red_prueba_fijar(-1, 0);
        rival_reiniciar();
        gancho_pensar().antes = nullptr;
        unsetenv("TESSARN_VIGIA_IA_PRUEBA");
        setenv("TESSARN_VIGIA_IA_SEG", "1", 1);  // 60 frames
        d.turno(1);
        d.fase(FASE_CAMPO);
        d.colocar(20, 7, 45);
        d.escribir(&j.ctx);
    }
    void TearDown() override {
        gancho_pensar().antes = nullptr;
        red_prueba_fijar(-1, 0);
        rival_reiniciar();
        mods_contexto = nullptr;
        unsetenv("TESSARN_VIGIA_IA_SEG");
        unsetenv("TESSARN_VIGIA_IA_PRUEBA");
    }
    std::string cuadros(int n) {
        return prueba_registro([&] {
            for (int i = 0; i < n; i++) {
                mods_cuadro_contador++;
                vigia_cuadro(EVENTO_CUADRO, nullptr, nullptr);
            }
        });
    }
    uint32_t pensar(uint32_t ra, uint32_t *r2 = nullptr) {
        j.ctx.r[31] = ra;
        j.ctx.r[2] = 0xDEAD;
        uint32_t s = gancho_pensar().antes ? gancho_pensar().antes(&j.ctx) : 0;
        if (r2) *r2 = j.ctx.r[2];
        return s;
    }
    uint16_t paso() { return (uint16_t)bus_leer16(&j.ctx, 0x8009B20C); }
};

TEST_F(Vigia, FueraDeRangoNoRegistraNada) {
    for (const char *s : {"0", "601", "-3"}) {
        setenv("TESSARN_VIGIA_IA_SEG", s, 1);
        vigia_iniciar();
        EXPECT_EQ(gancho_pensar().antes, nullptr) << s;
        EXPECT_EQ(cuadros(700), "") << s;
    }
    setenv("TESSARN_VIGIA_IA_SEG", "600", 1);
    vigia_iniciar();
    EXPECT_EQ(gancho_pensar().antes, vigia_pensar);
}

TEST_F(Vigia, TraboElCampoYTerminaUnaVez) {
    vigia_iniciar();
    cuadros(1);  // the board is taken
    EXPECT_EQ(pensar(RA_CAMPO), 0u) << "not stuck yet: the game thinks";
    EXPECT_EQ(pensar(RA_CAMPO), 0u);
    // Any board or LP change restarts the count.
    EXPECT_EQ(cuadros(50), "");
    duelo_fijar_lp(&j.ctx, 0, 7000);
    EXPECT_EQ(cuadros(50), "");
    duelo_fijar_casilla(&j.ctx, 20, CASILLA_BANDERAS, 0x8800);
    EXPECT_EQ(cuadros(60), "");
    overlays.aviso[0] = 0;
    bus_escribir8(&j.ctx, 0x800EAE91, 20);
    bus_escribir8(&j.ctx, 0x800EAE92, 3);
    bus_escribir8(&j.ctx, 0x800EAE93, 1);
    std::string r = cuadros(1);
    EXPECT_TRUE(prueba_tiene(r, "la máquina se trabó en su campo: 1.0 s sin cambiar el tablero, 0 veces pensó "
                                "(gp+620 00, paso del campo gp+772 0000, la última jugada pedida: casilla 20, "
                                "objetivo 3, defensa 1) → fin del campo"))
        << r;
    EXPECT_TRUE(prueba_tiene(r, "tablero de la máquina (casilla:carta/banderas): 15:"));
    EXPECT_TRUE(prueba_tiene(r, " 20:7/8800 ")) << r;
    EXPECT_STREQ(overlays.aviso, "El rival se trabó: su turno termina.");
    // Another call site is left alone; the field phase's next call ends the turn once.
    EXPECT_EQ(pensar(0x80012340), 0u);
    uint32_t r2 = 0;
    std::string fin = prueba_registro([&] { EXPECT_EQ(pensar(RA_CAMPO, &r2), 1u); });
    EXPECT_EQ(r2, 3u);
    EXPECT_TRUE(prueba_tiene(fin, "fin del campo de la máquina"));
    EXPECT_EQ(pensar(RA_CAMPO, &r2), 0u);
    // The count starts over from the next frame.
    EXPECT_EQ(cuadros(60), "");
    EXPECT_TRUE(prueba_tiene(cuadros(1), "se trabó"));
}

TEST_F(Vigia, SinPensarVuelveAlPasoCero) {
    vigia_iniciar();
    bus_escribir16(&j.ctx, 0x8009B20C, 0x8A5F);
    cuadros(61);
    EXPECT_EQ(paso(), 0x8A5F);
    EXPECT_EQ(cuadros(29), "");
    std::string r = cuadros(1);
    EXPECT_TRUE(prueba_tiene(r, "la IA no vuelve a pensar (gp+620 00, paso del campo gp+772 8A5F): se vuelve al paso 0"))
        << r;
    EXPECT_EQ(paso(), 0x0A50);
    EXPECT_EQ(cuadros(100), "") << "once";
}

TEST_F(Vigia, ModosDePrueba) {
    setenv("TESSARN_VIGIA_IA_PRUEBA", "1", 1);
    vigia_iniciar();
    cuadros(1);
    uint32_t r2 = 0;
    EXPECT_EQ(pensar(RA_CAMPO, &r2), 1u);
    EXPECT_EQ(r2, 0u) << "do nothing";
    EXPECT_EQ(pensar(0x80012340), 0u);

    setenv("TESSARN_VIGIA_IA_PRUEBA", "2", 1);
    vigia_iniciar();
    EXPECT_EQ(pensar(RA_CAMPO), 0u);
    bus_escribir16(&j.ctx, 0x8009B20C, 0x00FB);
    cuadros(10);
    EXPECT_EQ(paso(), 0x00FB);
    cuadros(1);  // ten frames after the board was taken
    EXPECT_EQ(paso(), 0x00F4);
    cuadros(5);
    EXPECT_EQ(paso(), 0x00F4) << "once per board";
}

TEST_F(Vigia, FueraDelTurnoDeLaMaquinaYDeLosDuelosEnLinea) {
    vigia_iniciar();
    struct Caso {
        const char *que;
        void (*poner)(Vigia &);
    } casos[] = {
        {"turno propio", [](Vigia &v) { duelo_fijar_global(&v.j.ctx, GLOBAL_TURNO, 0); }},
        {"otra fase", [](Vigia &v) { duelo_fijar_global(&v.j.ctx, GLOBAL_FASE, FASE_MANO); }},
        {"duelo en línea", [](Vigia &) { red_prueba_fijar(1, 0); }},
        {"rival", [](Vigia &) { strcpy(rival.url, "ws://127.0.0.1:1/"); }},
    };
    for (const Caso &c : casos) {
        d.escribir(&j.ctx);
        red_prueba_fijar(-1, 0);
        rival_reiniciar();
        c.poner(*this);
        EXPECT_EQ(cuadros(200), "") << c.que;
        EXPECT_EQ(pensar(RA_CAMPO), 0u) << c.que;
    }
    // Stuck in an ordinary duel, then the rival takes over: its own hook asks the same
    // decision and the watchdog stays out.
    d.escribir(&j.ctx);
    red_prueba_fijar(-1, 0);
    rival_reiniciar();
    cuadros(61);
    strcpy(rival.url, "ws://127.0.0.1:1/");
    j.ctx.r[31] = RA_CAMPO;
    EXPECT_EQ(vigia_pensar_rival(&j.ctx), 0u);
    rival_reiniciar();
    EXPECT_EQ(vigia_pensar_rival(&j.ctx), 1u);
    EXPECT_EQ(j.ctx.r[2], 3u);
}

}  // namespace
