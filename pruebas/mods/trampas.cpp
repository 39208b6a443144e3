// The event layer's hooks on the stand-in's duel routines, called through the runtime
// as the game calls them, with this test's subscribers deciding. Built twice: with the
// stand-in's translation (the translated routines call the named handlers) and with
// the empty one (the interpreter's dispatchers do).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "mods/dioses.h"
#include "mods/duelo.h"
#include "mods/funciones.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/juego.h"
#include "pruebas/comun/nombres_juego.h"

namespace {

// Events since the last clear, one line each: name, jugador, carta, zona, extra, valor. The tests
// compare the whole list, so an unexpected event fails too.
std::vector<std::string> eventos;
EventoDatos respuesta;  // what the subscriber answers, per kind below
// TIPOS_EVENTO is one past the last kind, so with this value no event matches and the subscriber
// only records.
uint32_t tipo_respuesta = TIPOS_EVENTO;

void anotar(uint32_t tipo, EventoDatos *d, void *) {
    // Frame events are left out, as they would turn up in the exact lists the tests expect.
    if (tipo == EVENTO_CUADRO) return;
    char t[160];
    snprintf(t, sizeof t, "%s %d %d %d %d %d", evento_nombre((int32_t)tipo), d->jugador, d->carta, d->zona, d->extra,
             d->valor);
    // Recorded before the answer is written into d, so the line shows what the hook sent. With
    // respuesta.extra = 26 an attack still reads "atacar 0 300 6 0 0".
    eventos.push_back(t);
    if (tipo == tipo_respuesta) {
        d->cancelar = respuesta.cancelar;
        d->extra = respuesta.extra;
    }
}

uint32_t ptr(int s) { return duelo_dir_casilla(s); }

struct Trampas : ::testing::Test {
    JuegoPrueba j;
    DueloSintetico d;
    static void SetUpTestSuite() {
        // Subscribed once for the suite. The subscriptions outlive the evento_iniciar in SetUp,
        // which is why the tests need not subscribe again.
        for (uint32_t t = 0; t < TIPOS_EVENTO; t++) evento_suscribir(t, anotar, nullptr);
    }
    void SetUp() override {
        registro_nivel = 2;
        evento_iniciar();
        evento_foto.pantalla = PANTALLA_DUELO;
        // The duel has to be in guest RAM before evento_foto_duelo takes its picture of it. The
        // list and the answer are reset last, so each test starts with no events and a subscriber
        // that changes nothing.
        d.escribir(j);
        evento_foto_duelo(&j.ctx);
        eventos.clear();
        respuesta = EventoDatos{};
        tipo_respuesta = TIPOS_EVENTO;
    }
    // Calls a duel routine by its hook name with the MIPS registers: r4 and r5 carry a0 and a1, r2
    // is v0. v0 starts as 0xDEAD so a test can tell a result that was written from one left alone.
    // Going through rt_jalr makes the hooks run as they do for a call from the game.
    uint32_t llamar(const char *gancho, uint32_t a0, uint32_t a1 = 0) {
        j.ctx.r[4] = a0;
        j.ctx.r[5] = a1;
        j.ctx.r[2] = 0xDEAD;
        j.ctx.r[CPU_RA] = 0;
        rt_jalr(&j.ctx, JuegoPrueba::rutina(gancho));
        return j.ctx.r[2];
    }
    uint32_t corridas(const char *gancho) {
        for (uint32_t k = 0; k < traduccion_enlazada.cantidad_ganchos; k++)
            if (std::string(traduccion_enlazada.ganchos[k].nombre) == gancho) return j.cuenta(k);
        return ~0u;
    }
    uint16_t banderas(int s) { return (uint16_t)duelo_casilla(&j.ctx, s, CASILLA_BANDERAS); }
    uint16_t vistas(int s) { return (uint16_t)bus_leer16(&j.ctx, JUEGO_COPIA_BANDERAS + 2 * s); }
};

TEST_F(Trampas, DestruirCanceladoDejaLaCarta) {
    d.colocar(6, 300, 7);
    d.escribir(j);
    tipo_respuesta = EVENTO_DESTRUIR;
    respuesta.cancelar = 1;
    EXPECT_EQ(llamar("duelo.quitar_carta", ptr(6)), 0xDEADu) << "v0 stays as it was";
    EXPECT_EQ(corridas("duelo.quitar_carta"), 0u);
    EXPECT_EQ(eventos, (std::vector<std::string>{"destruir 0 300 6 0 0"}));
    respuesta.cancelar = 0;
    eventos.clear();
    // The same slot through another segment of the address space; then the removal runs.
    EXPECT_EQ(llamar("duelo.quitar_carta", ptr(6) - 0x80000000u + 0xA0000000u, 1), ptr(6) + 0x20000000u + 1);
    // One run, not two, because the cancelled call never reached the routine. The result above is
    // a0 + a1 with the address in its 0xA0000000 form, so the hook passes both arguments on
    // unchanged.
    EXPECT_EQ(corridas("duelo.quitar_carta"), 1u);
    EXPECT_EQ(eventos, (std::vector<std::string>{"destruir 0 300 6 0 0"}));
    // Not a slot: no event, the routine runs even with a subscriber that would cancel.
    respuesta.cancelar = 1;
    eventos.clear();
    // Near misses: inside a slot, one slot past the last, one before the first, an unrelated
    // address, and a slot number where an address is needed.
    for (uint32_t v : {ptr(6) + 4, ptr(29) + 28, ptr(0) - 28, 0x80100000u, 6u}) llamar("duelo.quitar_carta", v);
    // The one removal above plus these five.
    EXPECT_EQ(corridas("duelo.quitar_carta"), 6u);
    EXPECT_TRUE(eventos.empty());
}

TEST_F(Trampas, AtacarConUnaTrampaElegidaEscondeLasOtras) {
    d.colocar(6, 300, 7);
    // Three face-down traps facing the attacker in slot 6, with cards 625, 626 and 628.
    for (int s : {25, 26, 28}) d.colocar(s, 600 + s, 40 + s, DueloSintetico::BOCA_ABAJO);
    d.escribir(j);
    tipo_respuesta = EVENTO_ATACAR;
    // In the answer to an attack, extra names the slot of the one trap that the search may find.
    respuesta.extra = 26;
    testing::internal::CaptureStderr();
    llamar("duelo.trampas_ataque", ptr(6));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(corridas("duelo.trampas_ataque"), 1u);
    // During the search only slot 26 kept its present bit. 25 and 28 lost theirs, which are the 2
    // hidden ones in the log.
    EXPECT_TRUE(vistas(26) & BANDERA_PRESENTE);
    EXPECT_FALSE(vistas(25) & BANDERA_PRESENTE);
    EXPECT_FALSE(vistas(28) & BANDERA_PRESENTE);
    EXPECT_TRUE(vistas(6) & BANDERA_PRESENTE) << "the attacker's side is not touched";
    // After the call every trap has its flags back, so the hiding lasted only as long as the
    // search.
    for (int s : {25, 26, 28}) EXPECT_EQ(banderas(s), BANDERA_PRESENTE | BANDERA_BOCA_ABAJO) << s;
    EXPECT_EQ(trampas_escondidas(), 0u);
    EXPECT_NE(log.find("anti-trampas: la carta 300 (casilla 6) ataca y la trampa de la casilla 26 (carta 626) sí lo "
                       "atrapa: la búsqueda sólo la ve a ella (2 escondidas)"),
              std::string::npos)
        << log;
    EXPECT_EQ(eventos, (std::vector<std::string>{"atacar 0 300 6 0 0"}));

    // The attacker by its display object; a hand slot or 0 in extra: the usual search.
    for (int32_t extra : {3, 0, 30, -1, 7}) {
        // None of these names a trap slot facing the attacker: 3 is in the hand, 30 is past the
        // last slot, -1 is negative and 7 is on the attacker's own side. Nothing is hidden, so the
        // search sees all three traps.
        respuesta.extra = extra;
        eventos.clear();
        llamar("duelo.trampas_ataque", DueloSintetico::objeto(6));
        EXPECT_EQ(eventos, (std::vector<std::string>{"atacar 0 300 6 0 0"})) << extra;
        for (int s : {25, 26, 28}) EXPECT_TRUE(vistas(s) & BANDERA_PRESENTE) << extra << " " << s;
    }
    // Cancelled: no search, no trap.
    respuesta.cancelar = 1;
    uint32_t antes = corridas("duelo.trampas_ataque");
    // Unlike a cancelled removal, which leaves v0 alone, this one has to write 0 over the 0xDEAD,
    // because the game reads v0 as the outcome of the search.
    EXPECT_EQ(llamar("duelo.trampas_ataque", ptr(6)), 0u);
    EXPECT_EQ(corridas("duelo.trampas_ataque"), antes);
}

TEST_F(Trampas, ConLaTrampaEscondidaNoHayPuntoSeguroYElReinicioLaDevuelve) {
    for (int s : {10, 11}) d.colocar(s, 610 + s, s, DueloSintetico::BOCA_ABAJO);
    d.colocar(21, 300, 47);
    d.escribir(j);
    tipo_respuesta = EVENTO_ATACAR;
    respuesta.extra = 10;
    // The before hook is called directly, without the routine or the after hook, to stop at the
    // moment when a trap is hidden. That is why a0 is set by hand.
    j.ctx.r[4] = ptr(21);
    EXPECT_EQ(gancho_trampas_ataque_antes(&j.ctx), 0u);
    EXPECT_FALSE(banderas(11) & BANDERA_PRESENTE);
    // Slot 10 is the chosen trap, so slot 11 is the only change held back. While it is held the
    // runtime must not count this as a safe point.
    EXPECT_EQ(mods_cambios_retenidos(), 1u);
    EXPECT_FALSE(rt_punto_seguro_libre());
    mods_devolver_cambios(&j.ctx);  // the restart point, the after call never came
    EXPECT_TRUE(banderas(11) & BANDERA_PRESENTE);
    EXPECT_TRUE(rt_punto_seguro_libre());
}

TEST_F(Trampas, RobarEInvocarTrasLlenarLaMano) {
    struct Caso {
        uint32_t a0;
        int casilla;
        bool invoca;
    };
    // a0 may be a slot number or a slot address, and both forms are tried. Slots 7 and 22 are on
    // the field, so the card is also summoned; 2 and 16 are in a hand, so it is only drawn.
    for (const Caso &c : {Caso{7, 7, true}, Caso{ptr(22), 22, true}, Caso{2, 2, false}, Caso{ptr(16), 16, false}}) {
        d.colocar(c.casilla, 100 + c.casilla, c.casilla);
        d.escribir(j);
        eventos.clear();
        llamar("duelo.llenar_mano", c.a0, 4);
        // Slots 0 to 14 belong to side 0 and 15 to 29 to side 1.
        int lado = c.casilla >= 15;
        std::string carta = std::to_string(100 + c.casilla), zona = std::to_string(c.casilla);
        std::vector<std::string> esperado = {"robar " + std::to_string(lado) + " " + carta + " " + zona + " 0 4"};
        if (c.invoca) esperado.push_back("invocar " + std::to_string(lado) + " " + carta + " " + zona + " 0 0");
        EXPECT_EQ(eventos, esperado) << c.casilla;
        eventos.clear();
        // The per-frame check would otherwise find the new card on the field and announce it
        // again, so the hook must already have counted it.
        evento_revisar_duelo(&j.ctx);
        EXPECT_TRUE(eventos.empty()) << c.casilla << ": no second invocar";
    }
    eventos.clear();
    // Neither an address outside the slots nor number 30 stands for a slot. The routine still
    // runs, giving 4 + 2 = 6 runs, but there is no event.
    llamar("duelo.llenar_mano", 0x80100000u, 4);
    llamar("duelo.llenar_mano", 30, 4);
    EXPECT_TRUE(eventos.empty());
    EXPECT_EQ(corridas("duelo.llenar_mano"), 6u);
}

TEST_F(Trampas, DueloDeHistoriaYGameOver) {
    // a0 -> byte +88 = 2; word a0 + 8 -> the opponent's byte.
    const uint32_t a0 = 0x80100000u, w = 0x80100200u;
    bus_escribir8(&j.ctx, a0 + 88, 2);
    bus_escribir32(&j.ctx, a0 + 8, w);
    // The flag looked at is 31 plus the opponent: 5 gives 36, set, so carta is 1; 6 gives 37,
    // clear, so 0. Flags 31 and 71 are set on purpose to show that opponents 0 and 40 still answer
    // 0, being out of range.
    for (int n : {31, 36, 40, 70, 71}) duelo_fijar_historia(&j.ctx, n, true);
    struct Caso {
        int rival, carta;
    };
    for (const Caso &c : {Caso{5, 1}, Caso{6, 0}, Caso{40, 0}, Caso{0, 0}, Caso{-1, 0}}) {
        // -1 is stored as 0xFF and comes back as -1 in the event, so the byte is read as signed.
        bus_escribir8(&j.ctx, w, (uint32_t)(uint8_t)c.rival);
        eventos.clear();
        llamar("historia.duelo", a0);
        EXPECT_EQ(eventos, (std::vector<std::string>{"duelo-historia 0 " + std::to_string(c.carta) + " 0 " +
                                                     std::to_string(c.rival) + " 3"}))
            << c.rival;
    }
    EXPECT_EQ(bus_leer8(&j.ctx, 0x8009B26Cu), 3u);
    tipo_respuesta = EVENTO_DUELO_HISTORIA;
    respuesta.cancelar = 1;
    testing::internal::CaptureStderr();
    llamar("historia.duelo", a0);
    std::string log = testing::internal::GetCapturedStderr();
    // Five calls in the loop and this one. Cancelling does not skip the routine; the two bytes
    // below are changed to 12 around it.
    EXPECT_EQ(corridas("historia.duelo"), 6u) << "the routine always runs";
    EXPECT_EQ(bus_leer8(&j.ctx, 0x8009B26Cu), 12u);
    EXPECT_EQ(bus_leer8(&j.ctx, 0x8009B269u), 12u);
    EXPECT_NE(log.find("duelo de la historia cancelado: GAME OVER del guion (cuadro "), std::string::npos) << log;
    // The flag is spent: the next story duel runs as usual.
    respuesta.cancelar = 0;
    // Put back by hand after the cancelled duel left 12, so a 12 found below could only come from
    // this new call.
    bus_escribir8(&j.ctx, 0x8009B26Cu, 3);
    llamar("historia.duelo", a0);
    EXPECT_EQ(bus_leer8(&j.ctx, 0x8009B26Cu), 3u);
    EXPECT_EQ(evento_bandera_historia(&j.ctx, 36), 1);
    EXPECT_EQ(evento_bandera_historia(&j.ctx, 37), 0);
    EXPECT_EQ(evento_bandera_historia(&j.ctx, 2048), 0);
}

// The temporary stream closes at the end of its statement, so the file is complete before the path
// is returned. Each call overwrites the same file.
std::string escribir_mod(const std::string &texto) {
    std::string ruta = prueba_carpeta() + "/trampas.tessarn-mod.json";
    std::ofstream(ruta) << texto;
    return ruta;
}

TEST_F(Trampas, ReglaDeLasTrampasNuevas) {
    // The mod data and settings are global, so anything left by an earlier test is dropped before
    // the case without a mod file.
    modjson_liberar();
    mod_ajustes = ModAjustes{};
    EXPECT_EQ(evento_trampa_que_atrapa(&j.ctx, 6), -1) << "no mod file";
    ASSERT_EQ(modjson_cargar(escribir_mod(R"({"version": 1,
        "trampasNuevas": {"cartas": [{"carta": 600, "tipo": "holbrenz"}, {"carta": 601, "tipo": "vunteska"},
                                     {"carta": 602, "tipo": "vunteska"}],
                          "divinas": [444]}})")
                                .c_str(),
                            RECARGA_TODO),
              0);
    NombresJuego nombres(&j.ctx);
    nombres.nombre(500, "Marvostelar, el Dios del Cielo");
    // Has to come after the name is in guest memory: card 500 counts as a god through its name,
    // not through the mod file.
    dioses_cargar();
    struct Caso {
        const char *que;
        int atacante, carta;
        std::vector<std::pair<int, int>> trampas;  // slot, card (set face-down)
        int esperado;
    };
    // Holbrenz catches cards that are not divine, vunteska only divine ones, and a card is divine
    // if it is a god or is listed in divinas. A trap that does not fit is passed over: for god
    // 500, slot 25 (600, holbrenz) is skipped and 27 (601, vunteska) answers. Only the row facing
    // the attacker counts, so attacker 21 gets 12 and not 27.
    const Caso casos[] = {
        {"un dios ante holbrenz", 6, 500, {{25, 600}}, -1},
        {"un dios ante vunteska", 6, 500, {{25, 600}, {27, 601}}, 27},
        {"divina del mod ante vunteska", 6, 444, {{26, 602}}, 26},
        {"divina del mod ante holbrenz", 6, 444, {{26, 600}}, -1},
        {"otra carta ante holbrenz", 6, 100, {{27, 601}, {28, 600}}, 28},
        {"otra carta ante vunteska", 6, 100, {{27, 601}}, -1},
        {"la máquina ataca: la fila del jugador", 21, 100, {{12, 600}, {27, 600}}, 12},
        {"casilla fuera", 30, 100, {{12, 600}}, -1},
    };
    for (const Caso &c : casos) {
        // A new duel for each case, so no trap from the case before is left on the field.
        DueloSintetico x;
        // Slot 30 does not exist, so that case places no attacker and expects -1 even with a trap
        // set.
        if (c.atacante < 30) x.colocar(c.atacante, c.carta, 5);
        for (auto &t : c.trampas) x.colocar(t.first, t.second, t.first, DueloSintetico::BOCA_ABAJO);
        x.escribir(j);
        EXPECT_EQ(evento_trampa_que_atrapa(&j.ctx, c.atacante), c.esperado) << c.que;
    }
    EXPECT_EQ(dioses_es_dios(444), 0) << "divine for the trap rule only";
    // A trap zone without bit 15 is not looked at.
    DueloSintetico x;
    x.colocar(6, 100, 5);
    x.colocar(25, 600, 25);
    // The card number stays in the slot and only the flags are cleared, so the -1 below comes from
    // the flags alone.
    x.casillas[25].banderas = 0;
    x.escribir(j);
    EXPECT_EQ(evento_trampa_que_atrapa(&j.ctx, 6), -1);
    // Leaves no mod data behind for the tests that follow in this process.
    modjson_liberar();
    mod_ajustes = ModAjustes{};
}

}  // namespace
