// The spectator's feed in process, on the injected clock with the room's messages
// through a socket pair: the arrays, the release ring against reglas_modelo.py, the
// playable frames, the waits with their covers and give-ups, the duel frame's pads
// and its end outside the duel mode, and what a spectator sends.
#include <gtest/gtest.h>

#include <cstring>

#include "plataforma/plataforma.h"
#include "plataforma/sdl.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/red/sala_falsa.h"
#include "pruebas/red/servidores.h"
#include "red/interno.h"
#include "red/red.h"

namespace {

uint64_t reloj_us;
uint64_t reloj_falso(void) { return reloj_us; }
uint64_t paso_us = 100000;
int presentaciones;
int presentar_avanzando(void) {
    reloj_us += paso_us;
    presentaciones++;
    return 1;
}
void dormir_avanzando(ClienteWs *, uint64_t us) { reloj_us += us; }

std::string v(int jugador, uint32_t cuadro, uint16_t pad) {
    std::string m = {'V', (char)jugador};
    for (int i = 0; i < 4; i++) m += (char)(cuadro >> (8 * i));
    m += (char)pad;
    m += (char)(pad >> 8);
    return m;
}
void recibir(const std::string &m) { espectador_recibir((const uint8_t *)m.data(), m.size()); }
// Both players' inputs (pad 0) for frames desde..hasta.
void ambos(uint32_t desde, uint32_t hasta) {
    for (uint32_t f = desde; f <= hasta; f++) recibir(v(1, f, 0)), recibir(v(2, f, 0));
}

class Espectador : public ::testing::Test {
protected:
    MaquinaPrueba m{false};
    void SetUp() override {
        espectador_liberar();
        memset(&red, 0, sizeof red);
        red.rol = 3;
        red.espectador = 1;
        red.estado = RED_DUELO;
        red.espectador_retraso = 20;
        red.retraso_servidor = 15;
        red.fin_pantalla = 1;
        strcpy(red.sala, "MIRAR");
        reloj_us = 1000000000;
        red_reloj = reloj_falso;
        red_presentar = presentar_avanzando;
        red_dormir = dormir_avanzando;
        presentaciones = 0;
    }
    void TearDown() override {
        espectador_liberar();
        memset(&red, 0, sizeof red);
    }
};

TEST_F(Espectador, ArreglosYMensajesMalos) {
    recibir(v(1, 5000, 0x10));
    EXPECT_EQ(red.feed.capacidad, 8192u);
    EXPECT_EQ(red.feed.recibidos[0], 5001u);
    EXPECT_EQ(red.feed.recibidos[1], 0u);
    recibir(v(2, 432000, 1));  // past two hours
    recibir(v(0, 10, 1));      // no such player
    recibir(v(3, 10, 1));
    recibir(v(2, 10, 1).substr(0, 7));  // short
    EXPECT_EQ(red.feed.capacidad, 8192u);
    EXPECT_EQ(red.feed.recibidos[1], 0u);
    recibir(v(2, 431999, 7));
    EXPECT_EQ(red.feed.capacidad, 524288u);
    EXPECT_EQ(red.feed.pad[1][431999], 7);
    EXPECT_EQ(red.feed.pad[0][5000], 0x10);  // kept through the growth
    EXPECT_EQ(red.feed.presente[0][4999], 0);
    // The cards: 'U' of the right length only, the first pair once written.
    std::string u(2 + RED_TARJETA, 'a');
    u[0] = 'U', u[1] = 1;
    recibir(u.substr(0, u.size() - 1));
    EXPECT_EQ(red.feed.tarjeta[0], nullptr);
    recibir(u);
    ASSERT_NE(red.feed.tarjeta[0], nullptr);
    u[1] = 4;
    recibir(u);
    EXPECT_EQ(red.feed.tarjeta[1], nullptr);
    red.feed.tarjetas_escritas = 1;
    u[1] = 1, u[5] = 'b';
    recibir(u);
    EXPECT_EQ(red.feed.tarjeta[0][3], 'a');
}

// The release ring: with the server's delay covering the configured one, frames are
// released as they arrive; otherwise they wait the rest, as the model says.
TEST_F(Espectador, Liberacion) {
    struct Caso {
        uint32_t configurado, servidor;
    } casos[] = {{25, 25}, {20, 30}, {20, 15}, {30, 20}};
    for (const Caso &c : casos) {
        SCOPED_TRACE(std::to_string(c.configurado) + "/" + std::to_string(c.servidor));
        espectador_liberar();
        memset(&red.feed, 0, sizeof red.feed);
        red.espectador_retraso = c.configurado;
        red.retraso_servidor = c.servidor;
        reloj_us = 1000000000;
        std::string eventos, liberados;
        uint32_t cuenta[2] = {0, 0};
        for (int i = 0; i < 40; i++) {
            reloj_us += 700000;  // 0.7 s between messages
            int p = i % 3 == 2 ? 1 : 0;
            uint32_t f = cuenta[p]++ * 30;
            recibir(v(p + 1, f, 0));
            espectador_bombear();
            eventos += (eventos.empty() ? "" : ",") + std::to_string(reloj_us) + ":" +
                       std::to_string(red.feed.recibidos[0]) + ":" + std::to_string(red.feed.recibidos[1]);
            liberados += (liberados.empty() ? "" : ",") + std::to_string(red.feed.liberado);
        }
        ResultadoProceso r = prueba_ejecutar_v(
            "/usr/bin/python3",
            {prueba_red("reglas_modelo.py"), "espectador", std::to_string(c.configurado), std::to_string(c.servidor), eventos}, {});
        EXPECT_EQ(r.salida, liberados + "\n") << r.errores;
    }
    // 25 and 25: what arrives is playable in the same pump.
    espectador_liberar();
    memset(&red.feed, 0, sizeof red.feed);
    red.espectador_retraso = red.retraso_servidor = 25;
    recibir(v(1, 100, 0));
    recibir(v(2, 100, 0));
    espectador_bombear();
    EXPECT_EQ(red.feed.liberado, 101u);
}

TEST_F(Espectador, CuadrosJugables) {
    red.retraso_servidor = 20;  // no local wait
    recibir(v(1, 8, 0));
    espectador_bombear();
    EXPECT_FALSE(red_tiene_cuadro_espectador(0)) << "player 2 sent nothing yet";
    recibir(v(2, 8, 0));
    recibir(v(1, 9, 0));
    recibir(v(2, 12, 0));
    espectador_bombear();
    // 0..7 were never sent (the players' first frames of input 0), 8 was.
    for (uint32_t f = 0; f <= 8; f++) EXPECT_TRUE(red_tiene_cuadro_espectador(f)) << f;
    EXPECT_FALSE(red_tiene_cuadro_espectador(9)) << "released only up to both counts";
    recibir(v(1, 12, 0));
    espectador_bombear();
    EXPECT_FALSE(red_tiene_cuadro_espectador(9)) << "player 2's frame 9 did not come";
    recibir(v(2, 9, 0));
    EXPECT_TRUE(red_tiene_cuadro_espectador(9));
    EXPECT_FALSE(red_tiene_cuadro_espectador(10)) << "frame 10 of neither player came";
    EXPECT_FALSE(red_tiene_cuadro_espectador(13));
}

// The waits: the cover before the start counts down to the release; after the start
// the first 0.4 s show nothing; the give-ups. Every span is read on the injected clock
// (reloj_us, moved only by the fake presenter and sleep), so each wait must end within
// one step of its limit.
TEST_F(Espectador, Esperas) {
    SalaFalsa sala;
    std::string ultimo;
    ambos(0, 30);
    espectador_bombear();  // released 5 s from now
    red.cuadro = 0;
    uint64_t t0 = reloj_us;
    std::string log = prueba_registro([&] { EXPECT_EQ(red_espera_espectador(), 0); });
    EXPECT_GE(reloj_us - t0, 5000000u);
    EXPECT_LE(reloj_us - t0, 5200000u);  // injected clock: the limit plus two of its 0.1 s rounds
    EXPECT_STREQ(plataforma.cartel, "") << "cleared once playable";
    // The cover as the wait showed it: seen through the banner each round.
    red.feed.empezado = 0;
    red.cuadro = 31;
    ambos(31, 90);
    struct Mira {
        static int presentar() {
            reloj_us += paso_us;
            textos().push_back(plataforma.cartel);
            return 1;
        }
        static std::vector<std::string> &textos() {
            static std::vector<std::string> t;
            return t;
        }
    };
    red_presentar = Mira::presentar;
    EXPECT_EQ(red_espera_espectador(), 0);
    ASSERT_FALSE(Mira::textos().empty());
    EXPECT_EQ(Mira::textos().front(), "Vista de espectador: ves el duelo con 20 s de retraso. Empieza en 5 s");
    EXPECT_EQ(Mira::textos().back(), "Vista de espectador: ves el duelo con 20 s de retraso. Empieza en 1 s");
    // After the start: nothing the first 0.4 s, then "Esperando las jugadas".
    Mira::textos().clear();
    red.feed.empezado = 1;
    red.cuadro = 91;
    uint64_t antes = reloj_us;
    ambos(91, 95);
    EXPECT_EQ(red_espera_espectador(), 0);
    EXPECT_GT(reloj_us - antes, 5000000u);
    ASSERT_FALSE(Mira::textos().empty());
    EXPECT_EQ(Mira::textos().front(), "Esperando las jugadas");
    // Give-ups: nothing new for the delay + 150 s; one player's inputs alone for 10 s
    // while the released limit is far ahead.
    red.cuadro = 96;
    antes = reloj_us;
    EXPECT_EQ(red_espera_espectador(), -1);
    EXPECT_GE(reloj_us - antes, 170000000u);
    EXPECT_LT(reloj_us - antes, 171000000u);  // injected clock: the limit plus a few 0.1 s rounds
    for (uint32_t f = 96; f < 300; f++) {
        recibir(v(1, f, 0));
        if (f != 100) recibir(v(2, f, 0));
    }
    espectador_bombear();
    reloj_us += 10000000;  // released
    red.cuadro = 100;
    antes = reloj_us;
    EXPECT_EQ(red_espera_espectador(), -1);
    EXPECT_GE(reloj_us - antes, 10000000u);
    EXPECT_LT(reloj_us - antes, 11000000u);  // injected clock: the limit plus a few 0.1 s rounds
    // A spectator sends nothing but 'S'.
    for (const std::string &m : sala.leer()) EXPECT_EQ(m[0], 'S') << m;
}

TEST_F(Espectador, SinEsperaMientrasVaAtrasado) {
    red.retraso_servidor = 20;
    for (uint32_t f = 0; f < 200; f++) recibir(v(1, f, 0)), recibir(v(2, f, 0));
    espectador_bombear();
    red.cuadro = 79;
    EXPECT_EQ(red_sin_espera(), 1);
    red.cuadro = 80;
    EXPECT_EQ(red_sin_espera(), 0);
}

// The duel frame: both players' pads of the frame into both ports; outside the duel
// mode the cover at 240 frames and the stop at 420.
TEST_F(Espectador, CuadroDelDuelo) {
    red.retraso_servidor = 20;
    for (uint32_t f = 0; f < 1000; f++) recibir(v(1, f, (uint16_t)f)), recibir(v(2, f, (uint16_t)(f * 3)));
    espectador_bombear();
    m.ctx.ram[0x9B26C] = 3;
    uint16_t s[2];
    red.cuadro = 20;
    espectador_cuadro(s);
    EXPECT_EQ(s[0], 20);
    EXPECT_EQ(s[1], 60);
    EXPECT_EQ(red.cuadro, 21u);
    m.ctx.ram[0x9B26C] = 0;
    for (int i = 0; i < 240; i++) espectador_cuadro(s);
    EXPECT_STREQ(plataforma.cartel, "Terminó el duelo.");
    for (int i = 240; i < 419; i++) espectador_cuadro(s);
    EXPECT_EQ(red.feed.fuera_duelo, 419u);
    EXPECT_EXIT(espectador_cuadro(s), testing::ExitedWithCode(0), "salida: terminó el duelo \\(espectador\\)");
    m.ctx.ram[0x9B26C] = 3;
    espectador_cuadro(s);
    EXPECT_EQ(red.feed.fuera_duelo, 0u);
}

// A feed that gives out ends the spectator with its text.
TEST_F(Espectador, SinMasJugadas) {
    SalaFalsa sala;
    uint16_t s[2];
    red.cuadro = 5;
    EXPECT_EXIT(espectador_cuadro(s), testing::ExitedWithCode(0), "salida: espectador: no llegan más jugadas");
}

// The spectator's give-up before the duel: the room's presence code picks the text.
TEST_F(Espectador, ElDueloNoEmpieza) {
    SalaFalsa sala;
    red.estado = RED_MENUS;
    red.espectador_espera_s = 45;
    auto nunca = [] { return 0; };
    struct Caso {
        uint32_t presencia;
        const char *texto;
    } casos[] = {{11, "El duelo no empezó: los duelistas no terminaron de armar sus mazos."},
                 {10, "El duelo no empezó: uno de los duelistas todavía espera a su rival."}};
    for (const Caso &c : casos) {
        red.presencia_sala = c.presencia;
        std::string log = prueba_registro([&] { EXPECT_EQ(red_esperar(nunca, "x", "y"), -1); });
        EXPECT_NE(log.find("espectador: el duelo no empezó en 45 s (en la sala: " + std::to_string(c.presencia) + ")"),
                  std::string::npos)
            << log;
        EXPECT_STREQ(plataforma.cartel, c.texto);
    }
}

}  // namespace
