// The stage-1 rival's duel play over the synthetic duel: the rival's lines replayed
// through the computer's thinking routine and checked against this field, the held
// step, the computer's hand fix-up, the stall check; the local moves captured as
// lines; the turn clock; the turn summaries against a Python model, the desync and
// its diagnostic file read back by Python's json; the illegal-deck cancellation.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mods/duelo.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/juego.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/red/servidores.h"
#include "red/interno.h"
#include "red/mods_red.h"
#include "red/red.h"
#include "red/rival/rival.h"

namespace {

// Stands in for ending the run: SetUp points rival_salir at salir, so a test can check which
// reason was given and on which frame, and the process goes on.
std::vector<std::string> salidas;
void salir(const char *motivo) { salidas.push_back(motivo); }

// The card effects' answers, set by each test.
struct Efectos {
    // Answers when nothing set them: slot -1 matches no slot of the field, frame 0 comes before
    // the start of the turn, and menu side -1 means that no menu is open. SetUp puts these back
    // before each test.
    int busca_casilla = -1, menu_casilla = -1, busca_menu = 0;
    uint64_t ultima_busca = 0;
    int32_t menu_lado = -1;
} efectos;
// Kept so that TearDown can put the real queries back after the test ones.
const ConsultasEfectos consultas_reales = rival_efectos;
// Lambdas without captures, so they fit plain function pointers. They read efectos when called, so
// a test changes an answer by setting a field and need not install the queries again.
ConsultasEfectos consultas_prueba = {
    [](int s) { return (int)(s == efectos.busca_casilla); }, [](int32_t s) { return (int)(s == efectos.menu_casilla); },
    [] { return efectos.busca_menu; }, [] { return efectos.ultima_busca; }, [] { return efectos.menu_lado; }};

// Environment settings cleared before and after each test, so neither the shell nor an earlier
// test decides which mode the rival runs in.
const char *const CLAVES[] = {"TESSARN_RIVAL_TIEMPO", "TESSARN_RIVAL_PRUEBA", "TESSARN_RIVAL_PRUEBA_ESPERA",
                              "TESSARN_RIVAL_TRABAR_PRUEBA", "TESSARN_RIVAL_SALA", "TESSARN_RIVAL_REPRODUCIR",
                              "TESSARN_RIVAL_GRABAR", "TESSARN_IDIOMA_APP"};

using Decision = std::array<uint8_t, 12>;

// Cards of the fixture with known types (monsters below 20).
constexpr int MONSTRUO = 101, OTRO = 202, TRAMPA = 303, MAGIA = 404, EQUIPO = 505;

// M is the machine under the duel: MaquinaPrueba for plain memory work, JuegoPrueba where a
// routine of the game has to be called. Table tests call SetUp and TearDown by hand for each case,
// on top of the framework's own calls, so both must stand being run several times in a row.
template <class M> class Base : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *c : CLAVES) unsetenv(c);
        rival_reiniciar();
        rival_salir = salir;
        rival_reloj = [] { return (uint64_t)1000000000; };  // no reconnection attempts
        salidas.clear();
        d = DueloSintetico();
        efectos = Efectos{};
        rival_efectos = consultas_prueba;
        // A known starting frame. Tests place events around it, such as a turn begun at 900 or a
        // search at 950, and the diagnostic file is expected to say 1000.
        mods_cuadro_contador = 1000;
        d.carta(MONSTRUO, {1000, 800, 0, 0, 1}, 0x31);
        d.carta(OTRO, {1200, 900, 0, 0, 2}, 0x42);
        d.carta(TRAMPA, {0, 0, 0, 0, 21}, 0);
        d.carta(MAGIA, {0, 0, 0, 0, 20}, 0);
        d.carta(EQUIPO, {0, 0, 0, 0, 23}, 0);
        d.casillas[0].objeto = DueloSintetico::objeto(31);  // pool object 0 has a zero low half
        // A side has 15 slots: five of hand, five monster zones, five back-row zones. Side 0
        // starts at slot 0 and side 1 at 15, so these two loops clear 5..14 and 20..29 and leave
        // both hands full.
        for (int s = 5; s < 15; s++) d.vaciar(s);
        for (int s = 20; s < 30; s++) d.vaciar(s);
        // Side 1, the computer's, is on turn. Tests about the local player switch it to 0.
        d.turno(1);
        escribir();
        mods_contexto = &m.ctx;
        // Marks the record with a value no expected decision writes, so a byte left alone can be
        // told from one written as 0.
        for (int i = 0; i < 12; i++) bus_escribir8(&m.ctx, DECISION_MAQUINA + (uint32_t)i, 0xEE);
    }
    void TearDown() override {
        rival_reiniciar();
        mods_contexto = nullptr;
        rival_reloj = plataforma_microsegundos;
        rival_efectos = consultas_reales;
        for (const char *c : CLAVES) unsetenv(c);
    }
    // Changes to d reach the machine here. After a test has written straight to memory it must
    // read d back with leer before calling this, or the older values in d would replace the newer
    // ones.
    void escribir() { d.escribir(&m.ctx); }
    // Queue 1 is the one rival_pensar takes the rival's moves from in these tests. Its cursor
    // counts the lines already used.
    void lineas(std::initializer_list<const char *> ls, int cola = 1) {
        for (const char *l : ls) rival_cola_agregar(&rival.colas[cola], l, strlen(l));
    }
    // A player of a room in the duel; no connection: what it sends stays in its list.
    void sala(int rol = 1) {
        rival.rol = rol;
        snprintf(rival.url, sizeof rival.url, "ws://127.0.0.1:1/sala/ABC/ws?rol=%d", rol);
        snprintf(rival.sala, sizeof rival.sala, "ABC");
        rival.camino = CAMINO_DUELO;
    }
    std::vector<std::string> mandadas() {
        std::vector<std::string> v;
        for (int i = 0; i < rival.enviadas.cuenta; i++) v.push_back(rival.enviadas.lineas[i]);
        return v;
    }
    // ia.pensar from that caller: {skipped, r2}.
    std::pair<uint32_t, uint32_t> pensar(uint32_t ra) {
        m.ctx.r[31] = ra;
        m.ctx.r[2] = 0xDEAD;
        uint32_t s = rival_pensar(&m.ctx);
        return {s, m.ctx.r[2]};
    }
    Decision decision() {
        Decision v;
        for (int i = 0; i < 12; i++) v[i] = (uint8_t)bus_leer8(&m.ctx, DECISION_MAQUINA + (uint32_t)i);
        return v;
    }
    // The counter moves before the call, so after cuadros(n) the last call has seen a frame
    // exactly n later than the start.
    void cuadros(int n) {
        for (int i = 0; i < n; i++) mods_cuadro_contador++, rival_cuadro();
    }
    DueloSintetico d;
    M m;
};

const uint8_t E = 0xEE;  // a byte left as it was

class Reproducir : public Base<MaquinaPrueba> {};

// ---- Replay ----

TEST_F(Reproducir, CadaLineaEnElRegistroDeDecision) {
    struct Caso {
        // Field lines count zones from 0, but the record counts from 1: "A 4 0" writes 5. Targets
        // are 0x38 plus the zone, so zone 2 gives 0x3A, and a direct attack (-1) gives 0x3A too.
        // Back-row columns are written plus 6: "V 2" gives 8 and "Q 1 0" gives 7 with monster 1.
        const char *linea;
        uint32_t ra;
        // Changes the field before the call. Null leaves the one from SetUp, which is already in
        // memory.
        std::function<void(DueloSintetico &)> campo;
        // 1 is a hand decision, 2 a field action, 3 the end of the turn and 0 nothing decided.
        uint32_t r2;
        // When a line lists cards, these decide the positions and the listed positions give way:
        // for 101,202 with 101 in slot 18 and 202 in slot 16, hand positions 3 and 1 are written
        // as 14 and 12. A C writes zone 99 with the first card still held, so with slots 15 and 16
        // empty it is position 2, written as 13.
        Decision esperada;
        // Stays 0 when the line is left for later: the hand phase does not use up a C, and a line
        // that the asking phase cannot use remains in the queue without being a desync.
        int cursor;  // after the call
    } casos[] = {
        {"M 1 3 1 0", IA_RA_MANO, nullptr, 1, {12, 0, 0, 0, 0, 0, 3, 0, 1, E, E, E}, 1},
        {"M 0,1,4 7 0 1", IA_RA_MANO, nullptr, 1, {11, 12, 15, 0, 0, 0, 7, 1, 0, E, E, E}, 1},
        // The cards name the positions on this machine.
        {"M 0,2 3 0 0 101,202", IA_RA_MANO,
         [](DueloSintetico &d) { d.colocar(18, MONSTRUO, 43), d.colocar(16, OTRO, 41); }, 1,
         {14, 12, 0, 0, 0, 0, 3, 0, 0, E, E, E}, 1},
        {"C", IA_RA_MANO, [](DueloSintetico &d) { d.vaciar(15), d.vaciar(16); }, 1, {13, 0, 0, 0, 0, 0, 99, 0, 0, E, E, E}, 0},
        {"A 0 -1", IA_RA_CAMPO, [](DueloSintetico &d) { d.colocar(20, MONSTRUO, 45); }, 2,
         {E, E, E, E, E, E, E, E, E, 1, 0x3A, 0}, 1},
        {"A 1 2", IA_RA_CAMPO, [](DueloSintetico &d) { d.colocar(21, MONSTRUO, 45), d.colocar(7, OTRO, 5); }, 2,
         {E, E, E, E, E, E, E, E, E, 2, 0x3A, 0}, 1},
        {"A 4 0", IA_RA_CAMPO, [](DueloSintetico &d) { d.colocar(24, MONSTRUO, 45), d.colocar(5, OTRO, 5); }, 2,
         {E, E, E, E, E, E, E, E, E, 5, 0x38, 0}, 1},
        {"V 2", IA_RA_CAMPO, [](DueloSintetico &d) { d.colocar(27, MAGIA, 46, DueloSintetico::BOCA_ABAJO); }, 2,
         {E, E, E, E, E, E, E, E, E, 8, 8, 0}, 1},
        {"Q 1 0", IA_RA_CAMPO, [](DueloSintetico &d) { d.colocar(26, EQUIPO, 46), d.colocar(20, MONSTRUO, 45); }, 2,
         {E, E, E, E, E, E, E, E, E, 7, 1, 0}, 1},
        {"P 3 1", IA_RA_CAMPO, [](DueloSintetico &d) { d.colocar(23, MONSTRUO, 45); }, 2,
         {E, E, E, E, E, E, E, E, E, 4, 0, 1}, 1},
        {"P 3 0", IA_RA_CAMPO, [](DueloSintetico &d) { d.colocar(23, MONSTRUO, 45); }, 2,
         {E, E, E, E, E, E, E, E, E, 4, 0, 0}, 1},
        {"F", IA_RA_CAMPO, nullptr, 3, {E, E, E, E, E, E, E, E, E, E, E, E}, 1},
        // A C left by the hand phase is taken there, then the F ends the turn.
        {"C", IA_RA_CAMPO, nullptr, 3, {E, E, E, E, E, E, E, E, E, E, E, E}, 1},
        {"Z 1 2", IA_RA_CAMPO, nullptr, 3, {E, E, E, E, E, E, E, E, E, E, E, E}, 0},
        {"A 0 -1", IA_RA_MANO, nullptr, 0, {E, E, E, E, E, E, E, E, E, E, E, E}, 0},
    };
    for (const Caso &c : casos) {
        // Each row starts from a fresh fixture, since the queue, its cursor and the record would
        // otherwise carry over from the row before.
        SetUp();
        if (c.campo) c.campo(d), escribir();
        lineas({c.linea});
        auto [salto, r2] = pensar(c.ra);
        EXPECT_EQ(salto, 1u) << c.linea;
        EXPECT_EQ(r2, c.r2) << c.linea;
        EXPECT_EQ(decision(), c.esperada) << c.linea;
        EXPECT_EQ(rival.colas[1].cursor, c.cursor) << c.linea;
        EXPECT_FALSE(rival.cuadro_desincronia) << c.linea;
        TearDown();
    }
}

// Three ways for the game to keep its own thinking: no lines and no room, a return address that is
// neither of the two known ones, and a turn that belongs to side 0 even though a line is waiting.
TEST_F(Reproducir, OtrosLlamadoresYSinLineas) {
    EXPECT_EQ(pensar(IA_RA_CAMPO).first, 0u) << "no replay, no room: the game thinks";
    lineas({"F"});
    EXPECT_EQ(pensar(0x80012345u).first, 0u);
    d.turno(0), escribir();
    EXPECT_EQ(pensar(IA_RA_CAMPO).first, 0u) << "my side: the game's own";
}

// A move is checked in full before a byte of the record is written. Badly formed or out-of-range
// lines and moves that the local field does not allow all end in a desync.
TEST_F(Reproducir, JugadaImposibleAntesDeEscribir) {
    struct Caso {
        const char *linea;
        uint32_t ra;
        std::function<void(DueloSintetico &)> campo;
        // Part of the expected log text, not all of it, so a row may stop before the details that
        // depend on the fixture, such as the list of cards in hand.
        const char *motivo;
    } casos[] = {
        {"A 0 -1", IA_RA_CAMPO, nullptr, "la jugada «A 0 -1» no es posible acá: el rival ataca con su casilla 0 y acá está vacía"},
        {"A 0 -1", IA_RA_CAMPO, [](DueloSintetico &d) { d.colocar(20, MONSTRUO, 45), d.colocar(6, OTRO, 5); },
         "el rival ataca directo y acá tengo un monstruo en la casilla 1"},
        {"A 0 3", IA_RA_CAMPO, [](DueloSintetico &d) { d.colocar(20, MONSTRUO, 45); }, "el rival ataca mi casilla 3 y acá está vacía"},
        {"P 2 0", IA_RA_CAMPO, nullptr, "el rival cambia la posición de su casilla 2 y acá está vacía"},
        {"V 4", IA_RA_CAMPO, nullptr, "el rival usa la carta de su columna 4 y acá está vacía"},
        {"Q 0 4", IA_RA_CAMPO, [](DueloSintetico &d) { d.colocar(25, EQUIPO, 46); }, "el rival equipa a su casilla 4 y acá está vacía"},
        {"M 0,1 3 0 0 999,101", IA_RA_MANO, nullptr, "el rival jugó la carta 999 y su máquina no la tiene (mano: "},
        // Out of range: the game would index its tables with them.
        {"M -1 3 0 0", IA_RA_MANO, nullptr, "reproducir: línea mala «M -1 3 0 0»"},
        {"M 5 3 0 0", IA_RA_MANO, nullptr, "reproducir: línea mala"},
        {"M 0 11 0 0", IA_RA_MANO, nullptr, "reproducir: línea mala"},
        {"M 0 3 2 0", IA_RA_MANO, nullptr, "reproducir: línea mala"},
        {"M 0 3 0 -1", IA_RA_MANO, nullptr, "reproducir: línea mala"},
        {"M 0,1,2,3,4,0 3 0 0", IA_RA_MANO, nullptr, "reproducir: línea mala"},
        {"M 0 3", IA_RA_MANO, nullptr, "reproducir: línea mala"},
        {"A -1 0", IA_RA_CAMPO, nullptr, "reproducir: línea mala"},
        {"A 0 -2", IA_RA_CAMPO, nullptr, "reproducir: línea mala"},
        {"A 5 0", IA_RA_CAMPO, nullptr, "reproducir: línea mala"},
        {"P 0 2", IA_RA_CAMPO, nullptr, "reproducir: línea mala"},
        {"Q 0 -3", IA_RA_CAMPO, nullptr, "reproducir: línea mala"},
        {"V x", IA_RA_CAMPO, nullptr, "reproducir: línea mala"},
    };
    // The ranges at their edges: hand positions are 0..4 and at most five of them, M zones go up
    // to 10, field zones are 0..4 with -1 accepted just as an attack's target, and flags are 0 or
    // 1.
    for (const Caso &c : casos) {
        SetUp();
        if (c.campo) c.campo(d), escribir();
        lineas({c.linea});
        std::string log = prueba_registro([&] { pensar(c.ra); });
        EXPECT_TRUE(prueba_tiene(log, c.motivo)) << c.linea << "\n" << log;
        EXPECT_TRUE(prueba_tiene(log, "DESINCRONIZADO: ")) << c.linea;
        // All twelve bytes still 0xEE shows that the refusal came before the first write, so the
        // game cannot act on half a decision.
        Decision nada;
        nada.fill(E);
        EXPECT_EQ(decision(), nada) << c.linea;
        // The computer does nothing from now on, and the run stops after the notice.
        lineas({"F", "M 1 3 0 0"});
        // Valid lines are waiting now, yet both phases get "skipped, nothing decided": after a
        // desync the queue is no longer played.
        EXPECT_EQ(pensar(IA_RA_CAMPO), std::make_pair(1u, 0u)) << c.linea;
        EXPECT_EQ(pensar(IA_RA_MANO), std::make_pair(1u, 0u)) << c.linea;
        // The notice stays up for 480 frames, 8 seconds at 60 a second. The desync is at frame
        // 1000, so nothing happens up to 1480 and the run ends at 1481.
        cuadros(480);
        EXPECT_TRUE(salidas.empty());
        cuadros(1);
        EXPECT_EQ(salidas, std::vector<std::string>{"duelo en línea desincronizado"}) << c.linea;
        TearDown();
    }
}

TEST_F(Reproducir, SinSalaSeSaltanEleccionesYResumenes) {
    lineas({"B 1 2 3", "K 4 x", "M 1 3 1 0"});
    EXPECT_EQ(pensar(IA_RA_MANO).second, 1u);
    EXPECT_EQ(decision()[0], 12);
    std::string log = prueba_registro([&] { EXPECT_EQ(pensar(IA_RA_MANO).second, 0u); });
    EXPECT_TRUE(prueba_tiene(log, "reproducir: no hay jugada de mano para la máquina (línea 4)")) << log;
}

// The step is held when all of these are true: a room in the duel, the rival's turn, the hand
// phase and no line waiting. The test breaks one condition at a time, then shows that a desync
// holds it whatever the phase.
TEST_F(Reproducir, ElPasoEsperaLaJugadaEnSala) {
    sala();
    d.fase(0x0004), escribir();
    EXPECT_EQ(pensar(IA_RA_CAMPO), std::make_pair(1u, 0u)) << "no line yet: ask again later";
    EXPECT_TRUE(rival_esperar_jugada(&m.ctx));
    d.fase(0x0005), escribir();
    EXPECT_FALSE(rival_esperar_jugada(&m.ctx)) << "only in the hand phase";
    d.fase(0x0004), d.turno(0), escribir();
    EXPECT_FALSE(rival_esperar_jugada(&m.ctx)) << "my turn";
    d.turno(1), escribir();
    // A waiting line lets the step go, because the computer then has something to play.
    lineas({"M 1 3 1 0"});
    EXPECT_FALSE(rival_esperar_jugada(&m.ctx));
    rival.camino = CAMINO_ESPERA;
    // The queue is emptied so that the path alone, not a waiting line, can explain why the step is
    // not held.
    rival_cola_vaciar(&rival.colas[1]);
    EXPECT_FALSE(rival_esperar_jugada(&m.ctx)) << "not in the duel yet";
    rival.camino = CAMINO_DUELO;
    // With no line waiting and a phase of 9, which did not hold the step before, the desync is now
    // what holds it.
    rival_desincronia("prueba", 0);
    d.fase(0x0009), escribir();
    EXPECT_TRUE(rival_esperar_jugada(&m.ctx)) << "after a desync, in any phase";
}

// The hand fix-up calls the game's routine: the stand-in's image is in RAM.
class ArregloMano : public Base<JuegoPrueba> {};

// The fix-up works in three calls. One in the field phase remembers the hand; one in phase 3, two
// turns later, swaps the lost card with the next one to be drawn; one in the hand phase, after the
// draw, puts the original entry back and undoes the swap. This order is needed because each call
// uses what the previous one stored.
TEST_F(ArregloMano, VuelveLaCartaQueElJuegoSaco) {
    lineas({"F"});
    rival.turnos = 3;
    d.fase(0x0005), escribir();
    rival_arreglar_mano_maquina(&m.ctx);  // the snapshot of turn 3: entries 40..44
    // Room for a copy of the image area, to prove later that undoing the swap restores it byte for
    // byte.
    std::vector<uint8_t> antes(0x801A8000u - DUELO_IMAGENES);
    auto volcar = [&](std::vector<uint8_t> &v) {
        for (size_t i = 0; i < v.size(); i++) v[i] = (uint8_t)bus_leer8(&m.ctx, DUELO_IMAGENES + (uint32_t)i);
    };
    // Each word gets a different value within and across the two blocks, so a swap that is partial
    // or shifted would show. A block is 1408 bytes.
    for (int i = 0; i < 1408; i += 4) {
        bus_escribir32(&m.ctx, duelo_dir_imagen(2) + (uint32_t)i, 0x11110000u + (uint32_t)i);
        bus_escribir32(&m.ctx, duelo_dir_imagen(9) + (uint32_t)i, 0x99990000u + (uint32_t)i);
    }
    // The game took entry 42 away at the start of its next own turn; 7 cards drawn.
    auto empezar_turno = [&](int turnos, int robadas) {
        rival.turnos = turnos;
        duelo_fijar_mano(&m.ctx, 1, 2, 255);
        duelo_fijar_robadas(&m.ctx, 1, robadas);
        duelo_fijar_global(&m.ctx, GLOBAL_FASE, 3);
        bus_escribir8(&m.ctx, duelo_dir_entrada(42) + 2, 2);
        bus_escribir8(&m.ctx, duelo_dir_entrada(47) + 2, 9);
    };
    // The snapshot is from turn 3 and turns alternate, so turn 4 is the other side's. The same
    // side plays again on turn 5.
    empezar_turno(4, 7);
    volcar(antes);
    rival_arreglar_mano_maquina(&m.ctx);
    EXPECT_FALSE(rival.repro.arreglo) << "the rival's turn between: too early";
    // Again from the snapshot; two turns later, with 40 drawn: nothing.
    duelo_fijar_global(&m.ctx, GLOBAL_FASE, 5);
    rival.turnos = 3;
    // Side 1's deck is entries 40..79, so a full hand is 40..44. The hand must be whole again
    // before the snapshot is taken, as the last scenario emptied position 2.
    for (int i = 0; i < 5; i++) duelo_fijar_mano(&m.ctx, 1, i, 40 + i);
    rival_arreglar_mano_maquina(&m.ctx);
    // With 40 cards drawn the next entry would be 40 + 40 = 80, past the end of the table, so
    // there is nothing to swap with.
    empezar_turno(5, 40);
    rival_arreglar_mano_maquina(&m.ctx);
    EXPECT_FALSE(rival.repro.arreglo) << "no card left to draw";
    duelo_fijar_global(&m.ctx, GLOBAL_FASE, 5);
    rival.turnos = 3;
    for (int i = 0; i < 5; i++) duelo_fijar_mano(&m.ctx, 1, i, 40 + i);
    rival_arreglar_mano_maquina(&m.ctx);
    empezar_turno(5, 7);
    // Cleared so that the 1 expected below can only have come from the fix-up.
    bus_escribir8(&m.ctx, JUEGO_ROBO_MAQUINA, 0);
    // Taken after the pattern is written and before the swap: this is the state that the images
    // must return to.
    volcar(antes);
    uint32_t carta42 = (uint32_t)duelo_entrada(&m.ctx, 42, ENTRADA_CARTA), carta47 = (uint32_t)duelo_entrada(&m.ctx, 47, ENTRADA_CARTA);
    rival_arreglar_mano_maquina(&m.ctx);
    ASSERT_TRUE(rival.repro.arreglo);
    // Side 1's first entry is 40 and 7 cards are drawn, so 40 + 7 = 47 is the one the game will
    // draw next.
    EXPECT_EQ(rival.repro.arreglo_n, 47) << "the next entry to draw";
    EXPECT_EQ((uint32_t)duelo_entrada(&m.ctx, 47, ENTRADA_CARTA), carta42);
    EXPECT_EQ((uint32_t)duelo_entrada(&m.ctx, 42, ENTRADA_CARTA), carta47);
    EXPECT_EQ(bus_leer32(&m.ctx, duelo_dir_imagen(9)), 0x11110000u) << "the blocks swap too";
    // The word at 1404 is the last of the 1408-byte block, so the swap covers the block to its
    // end.
    EXPECT_EQ(bus_leer32(&m.ctx, duelo_dir_imagen(2) + 1404), 0x99990000u + 1404);
    EXPECT_EQ(bus_leer8(&m.ctx, JUEGO_ROBO_MAQUINA), 1u);
    // The game draws entry 47 into position 2 and goes on to its hand phase.
    duelo_fijar_mano(&m.ctx, 1, 2, 47);
    duelo_fijar_robadas(&m.ctx, 1, 8);
    duelo_fijar_global(&m.ctx, GLOBAL_FASE, 4);
    m.w32(JUEGO_LLAMADAS, 0);
    // The fix-up calls a game routine in the middle of other game code, which expects its
    // registers unchanged. The whole context is copied to compare afterwards.
    CpuContexto antes_ctx = m.ctx;
    std::string log = prueba_registro([&] { rival_arreglar_mano_maquina(&m.ctx); });
    EXPECT_TRUE(prueba_tiene(log, "la mano de la máquina (lado 1): volvió la carta que el juego le sacó al empezar el turno"));
    EXPECT_EQ(memcmp(antes_ctx.r, m.ctx.r, sizeof m.ctx.r), 0) << "every register as it was";
    EXPECT_EQ(antes_ctx.pc, m.ctx.pc);
    EXPECT_EQ(antes_ctx.hi, m.ctx.hi);
    EXPECT_EQ(antes_ctx.lo, m.ctx.lo);
    ASSERT_EQ(m.r32(JUEGO_LLAMADAS), 1u);
    EXPECT_EQ(m.r32(JUEGO_LLAMADAS + 4), JUEGO_RUTINA_LLENAR_MANO);
    // The routine's arguments: slot 17, that is side 1's hand at 15 plus position 2, and deck
    // entry 42.
    EXPECT_EQ(m.r32(JUEGO_LLAMADAS + 8), 17u);
    EXPECT_EQ(m.r32(JUEGO_LLAMADAS + 12), 42u);
    EXPECT_EQ(duelo_mano(&m.ctx, 1, 2), 42);
    // Back from 8 to 7: entry 47 returns to the deck undrawn, so it will still be the next card.
    // Without this the deck would skip a card.
    EXPECT_EQ(duelo_robadas(&m.ctx, 1), 7);
    std::vector<uint8_t> despues(antes.size());
    volcar(despues);
    // The comparison covers 80 blocks, one for each deck entry of both sides.
    EXPECT_TRUE(std::equal(antes.begin(), antes.begin() + 80 * 1408, despues.begin())) << "the blocks swapped back";
    EXPECT_EQ((uint32_t)duelo_entrada(&m.ctx, 42, ENTRADA_CARTA), carta42);
}

TEST_F(ArregloMano, SoloEntradasDelMazo) {
    // A snapshot byte of 80..254 names no deck entry: no swap past the table.
    lineas({"F"});
    rival.turnos = 3;
    d.fase(0x0005), escribir();
    // The snapshot is taken with 200 in position 0. It is not the empty mark 255, so it has to be
    // refused by the range check and not by the check for an empty position.
    duelo_fijar_mano(&m.ctx, 1, 0, 200);
    rival_arreglar_mano_maquina(&m.ctx);
    rival.turnos = 5;
    // Position 0 now differs from the snapshot, so entry 200 looks like a card that was taken
    // away, and it is the range of the entry that stops the swap.
    duelo_fijar_mano(&m.ctx, 1, 0, 41);
    duelo_fijar_global(&m.ctx, GLOBAL_FASE, 3);
    for (int i = 1; i < 5; i++) duelo_fijar_mano(&m.ctx, 1, i, 40 + i);
    rival_arreglar_mano_maquina(&m.ctx);
    EXPECT_FALSE(rival.repro.arreglo);
}

// An attack given to the computer must show an effect within 1200 frames, 20 seconds at 60 a
// second. Otherwise the duel is declared out of step and the reason is sent to the other side as
// an X line.
TEST_F(Reproducir, LaMaquinaTrabada) {
    sala();
    d.colocar(20, MONSTRUO, 45), d.fase(0x0005), escribir();
    lineas({"A 0 -1"});
    mods_cuadro_contador = 5000;
    EXPECT_EQ(pensar(IA_RA_CAMPO).second, 2u);
    // The order was given at frame 5000: frame 6199 is still in time and 6200 is not.
    std::string log = prueba_registro([&] { cuadros(1199); });
    EXPECT_FALSE(prueba_tiene(log, "DESINCRONIZADO")) << log;
    log = prueba_registro([&] { cuadros(1); });
    EXPECT_TRUE(prueba_tiene(log, "DESINCRONIZADO: la máquina no pudo hacer la jugada del rival «A 0 -1» en 20 s (gp+620 "))
        << log;
    EXPECT_EQ(mandadas().back().rfind("X la máquina no pudo hacer la jugada del rival «A 0 -1»", 0), 0u);
    // Thinking again, or the field changing, keeps it from firing.
    rival_reiniciar(), sala(), lineas({"A 0 -1"});
    mods_cuadro_contador = 5000;
    pensar(IA_RA_CAMPO);
    cuadros(1000);
    // One changed attack value counts as movement on the field. By the end of the next 500 frames
    // the order is 1500 frames old, over the limit, but the last change is only 500 old.
    duelo_fijar_casilla(&m.ctx, 20, CASILLA_ATK, 5);
    log = prueba_registro([&] { cuadros(500); });
    EXPECT_FALSE(prueba_tiene(log, "DESINCRONIZADO")) << "the field changed 500 frames ago";
    rival.repro.cuadro_pensar = mods_cuadro_contador + 1;
    log = prueba_registro([&] { cuadros(200); });
    EXPECT_FALSE(prueba_tiene(log, "DESINCRONIZADO")) << "it thought since";
}

// With no queue at all the test mode makes up a simple turn: after the wait it puts the first card
// it holds face down in the first free zone, then ends the field phase.
TEST_F(Reproducir, ModosDePrueba) {
    setenv("TESSARN_RIVAL_PRUEBA", "1", 1);
    // A wait of 2 makes the first two hand calls answer 0, and the third one plays.
    setenv("TESSARN_RIVAL_PRUEBA_ESPERA", "2", 1);
    rival_configurar();
    // Hand position 0 is empty and the first monster zone is taken, so the choice is position 1,
    // written as 12, and zone 2. Hand zones count from 1, unlike the zones of field lines.
    d.vaciar(15), d.colocar(20, MONSTRUO, 45), escribir();
    EXPECT_EQ(pensar(IA_RA_MANO).second, 0u);
    EXPECT_EQ(pensar(IA_RA_MANO).second, 0u);
    std::string log = prueba_registro([&] { EXPECT_EQ(pensar(IA_RA_MANO).second, 1u); });
    EXPECT_TRUE(prueba_tiene(log, "prueba: la máquina baja su mano 1 (carta")) << log;
    EXPECT_TRUE(prueba_tiene(log, "boca abajo en la casilla 2")) << log;
    Decision e = {12, 0, 0, 0, 0, 0, 2, 0, 1, E, E, E};
    EXPECT_EQ(decision(), e);
    EXPECT_EQ(pensar(IA_RA_CAMPO).second, 3u) << "without a queue the field turn ends";
    // The stall test: the first attack asked as a direct one, without the check.
    rival_reiniciar();
    unsetenv("TESSARN_RIVAL_PRUEBA");
    setenv("TESSARN_RIVAL_TRABAR_PRUEBA", "1", 1);
    // A monster in slot 6 makes "A 0 1" a valid attack on zone 1. It would also make a direct
    // attack impossible if that were checked.
    d.colocar(6, OTRO, 5), escribir();
    lineas({"A 0 1", "A 0 1"});
    log = prueba_registro([&] { EXPECT_EQ(pensar(IA_RA_CAMPO).second, 2u); });
    EXPECT_TRUE(prueba_tiene(log, "PRUEBA: el ataque «A 0 1» se pide como directo (para trabar la máquina)")) << log;
    // 0x3A is the direct attack, where the line itself would have given 0x38 + 1 = 0x39, as the
    // second attack does.
    EXPECT_EQ(decision()[10], 0x3A);
    EXPECT_EQ(pensar(IA_RA_CAMPO).second, 2u);
    EXPECT_EQ(decision()[10], 0x39) << "only the first";
}

// ---- Capture ----

class Capturar : public Base<MaquinaPrueba> {
protected:
    void SetUp() override {
        Base::SetUp();
        sala();
        d.turno(0), d.fase(0x0004), escribir();
        // Lets the capture see the starting field once, so that what a test changes afterwards is
        // compared with a known frame.
        paso();
    }
    void paso() {
        mods_cuadro_contador++;
        rival_capturar(&m.ctx);
    }
    // Five records, 12 bytes apart, one for each hand position. The first byte is the place in
    // which that card was chosen, from 1, and 0 means not chosen.
    void seleccion(std::array<uint8_t, 5> orden) {
        for (int k = 0; k < 5; k++) bus_escribir8(&m.ctx, SELECCION_MANO + 12u * (uint32_t)k, orden[k]);
    }
};

// The order 2, 3, 1 means that position 2 was chosen first, then 0, then 1, so the line lists
// 2,0,1 and the cards in that same order. Slot 6 is the second monster zone, sent as 2.
TEST_F(Capturar, FusionEnElOrdenElegido) {
    uint32_t c[3];
    // Read before the play, since the hand slots are empty by the time the line is checked.
    for (int k = 0; k < 3; k++) c[k] = (uint32_t)duelo_casilla(&m.ctx, k, CASILLA_CARTA);
    seleccion({2, 3, 1, 0, 0});
    paso();
    // The three leave the hand; the fusion lands in zone 1.
    for (int k = 0; k < 3; k++) d.vaciar(k);
    d.colocar(6, MONSTRUO, 3), escribir();
    seleccion({2, 3, 1, 0, 0});
    paso();
    ASSERT_EQ(mandadas().size(), 1u);
    EXPECT_EQ(mandadas()[0], "M 2,0,1 2 0 0 " + std::to_string(c[2]) + "," + std::to_string(c[0]) + "," + std::to_string(c[1]));
    paso();
    EXPECT_EQ(mandadas().size(), 1u) << "one play, one line";
}

// One whole local turn as lines: the card placed, the step to the field phase, the position
// changes and the end of the turn. The order matters, because the other machine replays them in
// the order in which they arrive.
TEST_F(Capturar, PosicionesBocaAbajoYFinDelTurno) {
    uint32_t carta = (uint32_t)duelo_casilla(&m.ctx, 1, CASILLA_CARTA);
    seleccion({0, 1, 0, 0, 0});
    paso();
    d.vaciar(1), d.colocar(5, (int)carta, 1, DueloSintetico::DEFENSA);
    escribir();
    seleccion({0, 1, 0, 0, 0});
    bus_escribir16(&m.ctx, duelo_dir_casilla(5) + 0x16, BANDERA_PRESENTE | BANDERA_BOCA_ABAJO | BANDERA_DEFENSA);
    paso();
    seleccion({0, 0, 0, 0, 0});
    // A monster of zone 3 switched to defence and back: nothing to send for it.
    d.colocar(8, OTRO, 6);
    // Slot 5's flags were written straight to memory above. They are read back into d, or the next
    // escribir would undo them.
    d.casillas[5] = DueloSintetico::leer(&m.ctx).casillas[5];
    escribir();
    paso();
    // Position changes are sent as the net result: slot 8 goes to defence and back and gives no
    // line, while slot 5 stays in defence and gives "P 0 1".
    for (uint16_t b : {(uint16_t)(BANDERA_PRESENTE | BANDERA_BOCA_ARRIBA | BANDERA_DEFENSA), (uint16_t)(BANDERA_PRESENTE | BANDERA_BOCA_ARRIBA)}) {
        bus_escribir16(&m.ctx, duelo_dir_casilla(8) + 0x16, b);
        paso();
    }
    // Phase 5 with its high bit set still counts as the field phase, so the C is sent.
    duelo_fijar_global(&m.ctx, GLOBAL_FASE, 0x8005);
    paso();
    paso();
    duelo_fijar_global(&m.ctx, GLOBAL_TURNO, 1);
    paso();
    std::vector<std::string> esperadas = {"M 1 1 1 0 " + std::to_string(carta), "C", "P 0 1", "F"};
    EXPECT_EQ(mandadas(), esperadas);
    // The rival's turn sends nothing.
    d = DueloSintetico::leer(&m.ctx);
    d.casillas[8].banderas |= BANDERA_DEFENSA;
    d.colocar(9, OTRO, 7);
    escribir();
    paso();
    EXPECT_EQ(mandadas(), esperadas);
}

// An effect may hide a card for a while by taking away its present flag. Up to 300 frames it is
// the same card coming back; at 301 it counts as a new arrival, which is logged but not sent as a
// play.
TEST_F(Capturar, CartaOcultaUnMomentoNoVuelveAMandarse) {
    seleccion({0, 0, 1, 0, 0});
    paso();
    uint32_t carta = (uint32_t)duelo_casilla(&m.ctx, 2, CASILLA_CARTA);
    d.vaciar(2), d.colocar(7, (int)carta, 2), escribir();
    seleccion({0, 0, 1, 0, 0});
    paso();
    seleccion({0, 0, 0, 0, 0});
    ASSERT_EQ(mandadas().size(), 1u);
    uint32_t b = duelo_dir_casilla(7) + 0x16;
    std::string log;
    // Both sides of the limit, one after the other. The log kept after the loop is that of the 301
    // pass.
    for (int veces : {300, 301}) {
        bus_escribir16(&m.ctx, b, BANDERA_BOCA_ARRIBA);  // hidden, bit 10 kept
        for (int i = 0; i < veces; i++) paso();
        bus_escribir16(&m.ctx, b, BANDERA_PRESENTE | BANDERA_BOCA_ARRIBA);
        log = prueba_registro([&] { paso(); });
        if (veces == 300) {
            EXPECT_EQ(log, "") << "hidden 300 frames: the same card";
        }
    }
    EXPECT_TRUE(prueba_tiene(log, "grabar: la carta " + std::to_string(carta) + " llegó a tu casilla 7 por un efecto"))
        << "hidden longer: a new arrival\n" << log;
    EXPECT_EQ(mandadas().size(), 1u);
}

// A card activated from the hand goes as an M with zone 0, and one set in the back row as a V with
// its column: slot 12 is 12 - 10 = 2.
TEST_F(Capturar, MagiasDeLaManoYDeLaColumna) {
    d.colocar(3, MAGIA, 3), d.colocar(12, TRAMPA, 8, DueloSintetico::BOCA_ABAJO), d.colocar(13, TRAMPA, 9, DueloSintetico::BOCA_ABAJO);
    d.colocar(4, EQUIPO, 4);
    escribir();
    paso();
    // A spell going off shows as three things in the same frame: its slot empties, the menu choice
    // is 1 and the card number is in the current-spell field. The choice goes back to 0 so that
    // the next activation is seen as a new one.
    auto activar = [&](int s, int carta) {
        bus_escribir16(&m.ctx, duelo_dir_casilla(s) + 0x16, 0);  // it leaves its place
        duelo_fijar_global(&m.ctx, GLOBAL_MENU_ELECCION, 1);
        duelo_fijar_global(&m.ctx, GLOBAL_MAGIA_EN_CURSO, (uint32_t)carta);
        paso();
        duelo_fijar_global(&m.ctx, GLOBAL_MENU_ELECCION, 0);
        paso();
    };
    activar(3, MAGIA);
    activar(12, TRAMPA);
    // An equip card adds no line here, because it needs its target as well; rival_grabar_equipo
    // sends it.
    activar(4, EQUIPO);
    EXPECT_EQ(mandadas(), (std::vector<std::string>{"M 3 0 0 0 404", "V 2"}));
    // A card last seen set 901 frames ago is not the one that went off.
    bus_escribir16(&m.ctx, duelo_dir_casilla(13) + 0x16, BANDERA_PRESENTE | BANDERA_BOCA_ARRIBA);
    // A card counts as set for 900 frames after it was last seen so. Slot 13 holds a second copy
    // of 303, now face up for 901, so no column matches and the activation is just logged.
    for (int i = 0; i < 901; i++) paso();
    std::string log = prueba_registro([&] { activar(13, TRAMPA); });
    EXPECT_EQ(mandadas().size(), 2u);
    EXPECT_TRUE(prueba_tiene(log, "grabar: magia 303 activada (no salió de mi mano ni de mi campo")) << log;
}

// Equips and attacks do not come from comparing frames but from calls at the moment they happen,
// so the test makes those calls itself.
TEST_F(Capturar, EquiposYAtaques) {
    // Outside a placing phase: the cards are there, not played.
    d.colocar(6, OTRO, 5), d.colocar(3, EQUIPO, 3), d.colocar(11, EQUIPO, 7), d.fase(0x0009), escribir();
    paso();
    duelo_fijar_global(&m.ctx, GLOBAL_FASE, 5);
    // The same equip card is in hand position 3 and in column 1, and the hand wins while it is
    // still there. The line is "M 3 2 0 0 505", where slot 6 is zone 2 counted from 1.
    rival_grabar_equipo(&m.ctx, EQUIPO, 6);
    bus_escribir16(&m.ctx, duelo_dir_casilla(3) + 0x16, 0);
    paso();
    // The hand copy is gone, so the column's is used: "Q 1 1", with slot 6 now counted from 0. The
    // call after this one names a card that is in neither place and sends nothing.
    rival_grabar_equipo(&m.ctx, EQUIPO, 6);
    rival_grabar_equipo(&m.ctx, MAGIA, 6);
    // Attacks: the target from the attacked object, direct without one.
    d = DueloSintetico::leer(&m.ctx);
    d.colocar(22, MONSTRUO, 45), escribir();
    // The third value is the attacker's slot: 6 - 5 = 1, the first number of the A lines. The
    // target is 22 - 20 = 2, or -1 when there is no attacked object.
    EventoDatos e{0, OTRO, 6, 0, 0, 0};
    bus_escribir32(&m.ctx, DUELO_OBJETO_ATACADO, DueloSintetico::objeto(22));
    rival_grabar_ataque(EVENTO_ATACAR, &e, nullptr);
    bus_escribir32(&m.ctx, DUELO_OBJETO_ATACADO, 0);
    rival_grabar_ataque(EVENTO_ATACAR, &e, nullptr);
    // A pointer whose +106 lies past the end of RAM reads nothing.
    bus_escribir32(&m.ctx, DUELO_OBJETO_ATACADO, 0x801FFFF0u);
    rival_grabar_ataque(EVENTO_ATACAR, &e, nullptr);
    EXPECT_EQ(mandadas(), (std::vector<std::string>{"M 3 2 0 0 505", "Q 1 1", "A 1 2", "A 1 -1", "A 1 -1"}));
    duelo_fijar_global(&m.ctx, GLOBAL_TURNO, 1);
    rival_grabar_ataque(EVENTO_ATACAR, &e, nullptr);
    rival_grabar_equipo(&m.ctx, EQUIPO, 6);
    EXPECT_EQ(mandadas().size(), 5u) << "not on the rival's turn";
}

// A card that appears on my field without having been chosen from the hand came from an effect.
// Each known source has its own log text, and none of them sends a line, since the other machine
// would otherwise play a card that was not played from the hand.
TEST_F(Capturar, LlegadasQueNoSonJugadas) {
    struct Caso {
        std::function<void()> poner;
        const char *texto;
    } casos[] = {
        {[] { efectos.busca_casilla = 7; }, "por el Buscador (no se manda)"},
        {[] { efectos.menu_casilla = 7; }, "por mi menú (viaja como elección, no como jugada)"},
        {[] { efectos.busca_menu = 1; }, "desde el menú del Buscador"},
        {[] {}, "por un efecto (no se manda)"},
    };
    for (const Caso &c : casos) {
        SetUp();
        c.poner();
        d.colocar(7, 650, 30), escribir();
        std::string log = prueba_registro([&] { paso(); });
        EXPECT_TRUE(prueba_tiene(log, c.texto)) << log;
        EXPECT_TRUE(mandadas().empty()) << c.texto;
        TearDown();
    }
}

// ---- Turn clock ----

class Reloj : public Base<MaquinaPrueba> {
protected:
    void SetUp() override {
        Base::SetUp();
        sala();
        rival.tiempo_turno = 90;
        d.turno(0), d.fase(0x0002), escribir();
    }
    // Calls the clock once a frame, as it counts by the frame counter and not by real time.
    void paso(int n = 1) {
        for (int i = 0; i < n; i++) mods_cuadro_contador++, rival_fin_turno_tiempo(&m.ctx);
    }
};

// The clock starts in the hand phase, stops while my menu is open, and at zero waits for a resting
// point of the game before giving the turn to the computer. When the turn changes, the control
// byte gets its old value back.
TEST_F(Reloj, SeAcabaElTiempoYJuegaLaMaquina) {
    paso(100);
    EXPECT_EQ(rival_segundos_turno(), -1) << "not before the hand phase";
    duelo_fijar_global(&m.ctx, GLOBAL_FASE, 4);
    paso();
    EXPECT_EQ(rival_segundos_turno(), 90);
    // My own menu open for 10 s: a 90 s turn lasts 100 s.
    efectos.menu_lado = 0;
    paso(600);
    efectos.menu_lado = -1;
    EXPECT_EQ(rival_segundos_turno(), 90);
    // Substate 0 is not a resting point, so running out of time cannot hand the turn over yet.
    duelo_fijar_global(&m.ctx, GLOBAL_SUBESTADO, 0);
    // 90 seconds are 5400 frames. The 600 with the menu open do not count, so 5399 more are still
    // in time and the next one is not.
    std::string log = prueba_registro([&] { paso(90 * 60 - 1); });
    EXPECT_FALSE(prueba_tiene(log, "tiempo: se acabó"));
    log = prueba_registro([&] { paso(); });
    EXPECT_TRUE(prueba_tiene(log, "tiempo: se acabó (fase 0004)")) << log;
    EXPECT_EQ(rival_segundos_turno(), 0);
    // No safe point yet; then the game rests in its hand phase.
    paso(60);
    EXPECT_EQ(rival.reloj.estado, 1u);
    duelo_fijar_global(&m.ctx, GLOBAL_SUBESTADO, 0x11);
    // A value other than 0 and 1, so that the end of the test can tell a restored byte from one
    // merely reset.
    duelo_fijar_global(&m.ctx, GLOBAL_ORIGEN_DUELO, 0x2A);
    log = prueba_registro([&] { paso(); });
    EXPECT_TRUE(prueba_tiene(log, "tiempo: juega la máquina por ti (fase 0004, gp+620 11)")) << log;
    EXPECT_EQ(duelo_global(&m.ctx, GLOBAL_ORIGEN_DUELO), 1);
    EXPECT_EQ(duelo_global(&m.ctx, GLOBAL_SUBESTADO), 2);
    // The computer plays for me: a monster face down first, then to the field.
    d = DueloSintetico::leer(&m.ctx);
    d.colocar(0, TRAMPA, 0), d.colocar(1, MAGIA, 1), d.colocar(2, MONSTRUO, 2);
    d.casillas[0].objeto = DueloSintetico::objeto(31);
    d.colocar(5, OTRO, 5), d.colocar(6, OTRO, 6), escribir();
    // The trap and the spell come first in the hand, but a monster is preferred: position 2,
    // written as 13. Slots 5 and 6 are taken, so it goes to zone 3, face down.
    EXPECT_EQ(pensar(IA_RA_MANO), std::make_pair(1u, 1u));
    Decision e = {13, 0, 0, 0, 0, 0, 3, 0, 1, E, E, E};
    EXPECT_EQ(decision(), e);
    // One card a turn: the second hand call asks for zone 99, which moves on to the field phase.
    EXPECT_EQ(pensar(IA_RA_MANO).second, 1u);
    EXPECT_EQ(decision()[6], 99) << "then to the field";
    EXPECT_EQ(pensar(IA_RA_CAMPO), std::make_pair(1u, 3u));
    EXPECT_EQ(pensar(0x80012340u).first, 0u);
    // The turn changes: the byte comes back.
    duelo_fijar_global(&m.ctx, GLOBAL_TURNO, 1);
    log = prueba_registro([&] { paso(); });
    EXPECT_TRUE(prueba_tiene(log, "tiempo: vuelve el control (0x2A)")) << log;
    EXPECT_EQ(duelo_global(&m.ctx, GLOBAL_ORIGEN_DUELO), 0x2A);
}

TEST_F(Reloj, TrampaSinMonstruoYSinCasilla) {
    // State 2 is the computer playing for me, set here without running the whole clock.
    rival.reloj.estado = 2;
    for (int s = 0; s < 5; s++) d.vaciar(s);
    d.colocar(3, TRAMPA, 3), d.colocar(4, MONSTRUO, 4);
    for (int s = 5; s < 10; s++) d.colocar(s, OTRO, 10 + s);
    d.turno(0), escribir();
    EXPECT_EQ(pensar(IA_RA_MANO).second, 1u);
    EXPECT_EQ(decision()[0], 14) << "no free zone for the monster: the trap";
    // Zones 6..10 are the back row, slots 10..14, so the first free one is 6.
    EXPECT_EQ(decision()[6], 6);
    for (int s = 10; s < 15; s++) d.colocar(s, TRAMPA, 20 + s);
    escribir();
    // Forgets that a card was already played this turn. Otherwise zone 99 would come from the
    // one-card limit and not from the full field.
    rival.reloj.mano_tiempo = 0;
    std::string log = prueba_registro([&] { pensar(IA_RA_MANO); });
    EXPECT_TRUE(prueba_tiene(log, "tiempo: no hay casilla libre para ninguna carta de la mano: pasa al campo"));
    EXPECT_EQ(decision()[0], 14);
    EXPECT_EQ(decision()[6], 99);
}

TEST_F(Reloj, SinRelojConTiempoCero) {
    rival.tiempo_turno = 0;
    duelo_fijar_global(&m.ctx, GLOBAL_FASE, 4);
    // 6000 frames, 100 seconds: longer than the 90 set in SetUp, which a time of 0 turns off.
    paso(100 * 60);
    EXPECT_EQ(rival_segundos_turno(), -1);
    EXPECT_EQ(rival.reloj.estado, 0u);
}

// ---- Summaries and desync ----

class Integridad : public Base<MaquinaPrueba> {
protected:
    void SetUp() override {
        Base::SetUp();
        sala();
        d.colocar(5, MONSTRUO, 5, DueloSintetico::DEFENSA), d.colocar(12, TRAMPA, 8, DueloSintetico::BOCA_ABAJO);
        d.colocar(21, OTRO, 45), d.lp(0, 6400), d.lp(1, 7100), d.robadas(1, 9), d.turno(0), d.fase(0x0004);
        escribir();
    }
    // The Python model's summary text and hash of the present duel.
    std::pair<std::string, std::string> modelo(int rol) {
        std::string ruta = prueba_carpeta() + "/resumen.bin";
        FILE *f = fopen(ruta.c_str(), "wb");
        for (uint32_t i = 0; i < 30 * 28; i++) fputc((int)bus_leer8(&m.ctx, DUELO_CASILLAS + i), f);
        for (uint32_t i = 0; i < 64; i++) fputc((int)bus_leer8(&m.ctx, DUELO_JUGADORES + i), f);
        fclose(f);
        ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {prueba_red("rival_integridad.py"), "resumen", ruta, std::to_string(rol)});
        std::string s = r.salida;
        size_t n = s.find('\n');
        return {s.substr(0, n), s.substr(n + 1, 8)};
    }
    std::string json(const std::string &ruta) {
        ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {prueba_red("rival_integridad.py"), "diagnostico", ruta});
        EXPECT_EQ(r.estado, 0) << r.errores;
        return r.salida;
    }
    void recibir(const std::string &l) { rival_cola_agregar(&rival.colas[1], l.c_str(), l.size()); }
};

TEST_F(Integridad, ResumenComoElModelo) {
    // The summary depends on the role, so each role is compared with the model given that same
    // role.
    for (int rol : {1, 2}) {
        rival.rol = rol;
        char t[RESUMEN_TEXTO];
        rival_resumen_texto(&m.ctx, t, sizeof t);
        auto [texto, hash] = modelo(rol);
        EXPECT_EQ(t, texto);
        char h[16];
        snprintf(h, sizeof h, "%08x", rival_resumen_turno(&m.ctx));
        EXPECT_EQ(h, hash);
    }
    // The largest values as the model writes them.
    for (int s = 5; s < 30; s++)
        if (s % 15 >= 5) d.colocar(s, 700 + s, s), d.casillas[s].banderas |= BANDERA_DEFENSA;
    d.lp(0, 32000), d.lp(1, 32000);
    escribir();
    rival.rol = 1;
    // Written straight to memory after escribir, to give each field slot a five-digit number and
    // make the text as long as it can get here. It still has to fit in 199 characters.
    for (int s = 5; s < 30; s++) bus_escribir16(&m.ctx, duelo_dir_casilla(s) + 0x0C, 65000 - s);
    char t[RESUMEN_TEXTO];
    size_t n = rival_resumen_texto(&m.ctx, t, sizeof t);
    EXPECT_LE(n, 199u);
    EXPECT_EQ(t, modelo(1).first);
}

// The key of a K line is twice the turn number here: turn 3 is K 6, turn 4 is K 8 and turn 5 is K
// 10. Whichever summary comes first waits for the other, and the comparison is made when both are
// there.
TEST_F(Integridad, ResumenesIgualesYDistintos) {
    rival.turnos = 3;
    // The turn began at frame 900, so the search at 950 set further down falls inside it, and one
    // at 0 does not.
    rival.turno_desde = 900;
    recibir("K 8 x");  // a turn not summarised yet waits
    rival_recibir_resumenes();
    EXPECT_EQ(rival.resumenes.suyo[8].clave, 8);
    std::string log = prueba_registro([&] { rival_mandar_resumen(&m.ctx); });
    char t[RESUMEN_TEXTO];
    rival_resumen_texto(&m.ctx, t, sizeof t);
    ASSERT_EQ(mandadas(), std::vector<std::string>{std::string("K 6 ") + t});
    recibir(std::string("K 6 ") + t);
    log = prueba_registro([&] { rival_recibir_resumenes(); });
    EXPECT_TRUE(prueba_tiene(log, "turno 3: el mismo duelo en las dos PC")) << log;
    rival_mandar_resumen(&m.ctx);
    EXPECT_EQ(mandadas().size(), 1u) << "once per turn";
    // A searcher acted this turn: no summary.
    rival.turnos = 4;
    // A search makes the turn's summary be skipped, so the "x" waiting under key 8 is never
    // compared and causes no desync.
    efectos.ultima_busca = 950;
    log = prueba_registro([&] { rival_mandar_resumen(&m.ctx); });
    EXPECT_TRUE(prueba_tiene(log, "turno 4: el resumen se salta (actuó un Buscador")) << log;
    EXPECT_EQ(mandadas().size(), 1u);
    // Turn 4's text: the waiting one differs.
    rival.turnos = 5;
    efectos.ultima_busca = 0;
    // Placed as if the rival's summary had arrived first, so sending mine is what finds the
    // difference.
    rival.resumenes.suyo[10] = {10, "6400/5 0"};
    log = prueba_registro([&] { rival_mandar_resumen(&m.ctx); });
    EXPECT_TRUE(prueba_tiene(log, std::string("turno 5: acá «") + t + "» · allá «6400/5 0»")) << log;
    EXPECT_TRUE(prueba_tiene(log, "DESINCRONIZADO: el resumen del turno 5 no coincide"));
    EXPECT_EQ(mandadas().back(), "X el resumen del turno 5 no coincide");
    rival_desincronia("otra causa", 1);
    // The list holds K 6, K 10 and one X. The second cause does not send another.
    EXPECT_EQ(mandadas().size(), 3u) << "two causes, one X";
    std::string r = leer_archivo(std::string(red_carpeta()) + "/resultado-en-linea.txt");
    EXPECT_TRUE(prueba_tiene(r, "resultado=desincronizado\n")) << r;
}

TEST_F(Integridad, DesincroniaConElRivalFueraOPorSuX) {
    // A value other than 0 means that the rival is out of the room. A desync is not declared then,
    // because it would cancel a duel that may yet end as the rival's abandonment.
    rival.ausente_desde = 12345;
    std::string log = prueba_registro([&] { rival_desincronia("algo", 1); });
    EXPECT_TRUE(prueba_tiene(log, "«algo» con el rival fuera de la sala: no se anula; si no vuelve, es abandono")) << log;
    EXPECT_FALSE(rival.cuadro_desincronia);
    log = prueba_registro([&] { rival_desincronia("algo", 1); });
    EXPECT_FALSE(prueba_tiene(log, "fuera de la sala")) << "reported once per absence";
    rival.ausente_desde = 0;
    // The rival's X: cancelled here, nothing sent back.
    std::string x = "X el resumen no coincide";
    // The text comes after five bytes, an R and four zeros. The zeros are built with a count
    // because a literal would stop at the first one.
    std::string r = "R" + std::string(4, '\0') + x;
    log = prueba_registro([&] { rival_recibir_linea(1, (const uint8_t *)r.data(), r.size(), 0); });
    EXPECT_TRUE(prueba_tiene(log, "DESINCRONIZADO: la otra PC vio que el duelo se separó")) << log;
    EXPECT_TRUE(mandadas().empty());
    EXPECT_TRUE(rival.cuadro_desincronia);
}

// Quotes, backslashes, a tab and a control character go into the room, the lines, the summaries
// and the reason, so the file can be read back as json only if each of them is escaped.
TEST_F(Integridad, DiagnosticoQueJsonLee) {
    snprintf(rival.sala, sizeof rival.sala, "A\"B\\C\x01");
    rival.turnos = 7;
    rival_mandar_linea("M 1 2 0 0 101");
    recibir("A 0 \"x\\y\"");
    recibir("F");
    // One of the rival's two lines is already played, which the file must give as "suyas_jugadas":
    // 1.
    rival.colas[1].cursor = 1;
    // Key 4 has just my summary and key 6 just the rival's. Each must appear with an empty text
    // for the side that is missing.
    rival.resumenes.mio[4] = {4, "mio \"4\""};
    rival.resumenes.suyo[6] = {6, "suyo\t6"};
    std::string ruta = std::string(red_carpeta()) + "/diagnostico-duelo.json";
    // Removes a file left by an earlier test, so the one read below has to be new.
    unlink(ruta.c_str());
    rival_desincronia("la jugada «A 0 \"x\\y\"» no", 1);
    std::string j = json(ruta);
    for (const char *parte :
         {"\"sala\": \"A\\\"B\\\\C\\u0001\"", "\"rol\": 1", "\"v\": 1", "\"turno\": 7", "\"fase\": 4", "\"lado_turno\": 0",
          "\"en_duelo\": 1", "\"suyas_jugadas\": 1", "\"suyas\": [\"A 0 \\\"x\\\\y\\\"\", \"F\"]",
          "\"mias\": [\"M 1 2 0 0 101\"]", "{\"clave\": 4, \"mio\": \"mio \\\"4\\\"\", \"suyo\": \"\"}",
          "{\"clave\": 6, \"mio\": \"\", \"suyo\": \"suyo\\t6\"}", "\"motivo\": ", "\"cuadro\": 1000",
          "{\"atk\": 1000, \"banderas\": ", "\"campo\": 0, \"carta\": 101, \"def\": 800, \"entrada\": 5, \"mod\": 0, \"z\": 5}",
          "\"lp\": 6400", "\"robadas\": 9", "\"mano\": [0, 1, 2, 3, 4]"})
        EXPECT_TRUE(prueba_tiene(j, parte)) << parte << "\n" << j;
}

// Entry 0 of the list is my deck and entry 1 the rival's. With role 2 they come out as carta2 and
// carta1, so both machines write the same numbers for the same player. The first argument has one
// bit for each deck, and 3 means both.
TEST_F(Integridad, MazoIlegalDeLosDos) {
    InfraccionMazo f[2] = {};
    f[0] = {101, 4, 3, "Marvostelar: 4 copias (máximo 3)", "Marvostelar: 4 copies (at most 3)"};
    // The line break must turn into a space: the result file has one key on each line, and
    // "metida=1" would otherwise become a key of its own.
    f[1] = {202, 2, 1, "línea\nmetida=1", "x"};
    rival.rol = 2;
    std::string log = prueba_registro([&] { rival_mazo_ilegal(3, f); });
    EXPECT_TRUE(prueba_tiene(log, "mazo ilegal (el mío el del rival): se anula")) << log;
    std::string r = leer_archivo(std::string(red_carpeta()) + "/resultado-en-linea.txt");
    std::string esperado = "resultado=mazo-ilegal\ncuadros=0\ninfractor=3\ncarta2=101\ncopias2=4\nlimite2=3\n"
                           "detalle2=Marvostelar: 4 copias (máximo 3)\ncarta1=202\ncopias1=2\nlimite1=1\n"
                           "detalle1=línea metida=1\n";
    EXPECT_TRUE(prueba_tiene(r, esperado)) << r;
    EXPECT_LT(r.size() - r.find("infractor"), 900u);
    // A second notice leaves the file as it was, so the first result stands.
    rival_mazo_ilegal(1, f);
    EXPECT_EQ(leer_archivo(std::string(red_carpeta()) + "/resultado-en-linea.txt"), r) << "once";
    // The countdown to the end of the run goes on with the path off and no machine context, so the
    // notice still closes after 480 frames.
    rival.camino = CAMINO_APAGADO;
    mods_contexto = nullptr;
    cuadros(480);
    EXPECT_TRUE(salidas.empty());
    cuadros(1);
    EXPECT_EQ(salidas, std::vector<std::string>{"mazo ilegal en el duelo en línea"});
}

}  // namespace
