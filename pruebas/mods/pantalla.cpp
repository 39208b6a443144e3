// Screen detection and the duel events in process, over the game stand-in with its
// translation linked in: each frame the test sets the modules' call counts, bumps the
// duel step's call counter when the step "ran", writes a synthetic duel into guest
// RAM and runs the event layer's frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/duelo.h"
#include "mods/funciones.h"
#include "mods/mods.h"
#include "mods/pantalla.h"
#include "nucleo/estado.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/juego.h"

namespace {

// Drives the event layer one synthetic frame at a time and compares the exact list of events
// raised. Every event type is subscribed to anotar, which writes to the global lists, and cuadro
// sets the inputs, runs one frame and returns what was recorded. These enum values index the
// modules' call counts, so their order must match the order of the linked modules. The event layer
// keeps its state between frames and tests, so SetUp restarts it, and within a test the order of
// the frames matters.
enum Modulo { XDRP, DUELO, DUELO_B, TIENDA, MAPA, WA, MENU, SU };

std::vector<std::string> eventos;
std::vector<int32_t> cuadros;

// Turns an event into one line: name, player, card, zone, extra, value. The frame event goes to
// its own list because it comes with the frames themselves and would otherwise appear in every
// expected list.
void anotar(uint32_t tipo, EventoDatos *d, void *) {
    if (tipo == EVENTO_CUADRO) {
        cuadros.push_back(d->valor);
        return;
    }
    char t[160];
    snprintf(t, sizeof t, "%s %d %d %d %d %d", evento_nombre((int32_t)tipo), d->jugador, d->carta, d->zona, d->extra,
             d->valor);
    eventos.push_back(t);
}

// Finds the duel step by its guest address and converts its place within a module to the index
// used by the global call counters: the module's first index plus k. If it is not found the test
// is marked as failed, but goes on with index 0.
uint32_t indice_paso() {
    const TraduccionEnlazada &te = traduccion_enlazada;
    for (uint32_t m = 0; m < rt_cantidad_modulos(); m++)
        for (uint64_t k = 0; k < te.modulos[m].cantidad; k++)
            if (te.modulos[m].funciones[k].direccion == JUEGO_RUTINA_PASO) return te.primer_indice_modulo[m] + (uint32_t)k;
    ADD_FAILURE() << "sin la rutina del paso";
    return 0;
}

struct Pantallas : ::testing::Test {
    JuegoPrueba j;
    DueloSintetico d;

    static void SetUpTestSuite() {
        // Done once for the suite: the restart of the event layer in SetUp leaves the
        // subscriptions in place.
        for (uint32_t t = 0; t < TIPOS_EVENTO; t++) evento_suscribir(t, anotar, nullptr);
    }
    void SetUp() override {
        ASSERT_EQ(rt_cantidad_modulos(), 8u);
        mods_cuadro_contador = 0;
        evento_iniciar();
        eventos.clear();
        cuadros.clear();
        d.escribir(j);
    }
    // One frame: the modules' counts, whether the step ran, then the event layer.
    std::vector<std::string> cuadro(std::map<Modulo, uint32_t> cuentas, bool paso = false) {
        // Only the modules named are set. The others are already 0, because the event layer clears
        // the counts at the end of each frame.
        for (auto &c : cuentas) rt_llamadas_modulo[c.first] = c.second;
        // This counter is never cleared here, so a run of the step shows as a change from the
        // previous frame, not as a value.
        if (paso) rt_contador_llamadas[indice_paso()]++;
        d.escribir(j);
        // Also discards events raised by hooks called since the last frame, so the returned list
        // holds this frame's events alone.
        eventos.clear();
        mods_cuadro_contador++;
        evento_cuadro(&j.ctx);
        return eventos;
    }
    using Lista = std::vector<std::string>;
};

// The screen event carries the old screen in extra and the new one in value: pantalla(0, 3) is the
// change from boot to shop.
std::string pantalla(int antes, int despues) {
    return "pantalla 0 0 0 " + std::to_string(antes) + " " + std::to_string(despues);
}
const std::string EMPIEZA = "duelo-empieza 0 0 0 0 0", TERMINA = "duelo-termina 0 0 0 0 0";

TEST_F(Pantallas, ElModuloQueMasCorrioDecideYLasCuentasSeBorran) {
    struct Caso {
        std::map<Modulo, uint32_t> cuentas;
        uint32_t pantalla;
        Lista esperado;
    };
    // The cases run in order and each starts from the screen the last one left. A frame without
    // calls keeps the screen, and both duel modules count as the same screen. On entering a duel
    // the screen event comes first; on leaving, the end of the duel does.
    const Caso casos[] = {
        {{{XDRP, 50}}, PANTALLA_ARRANQUE, {}},  // the main module is no screen
        {{}, PANTALLA_ARRANQUE, {}},
        {{{MENU, 3}, {TIENDA, 3}}, PANTALLA_TIENDA, {pantalla(0, 3)}},  // equal: earlier in the table
        {{{MENU, 4}, {TIENDA, 3}, {XDRP, 90}}, PANTALLA_MENU, {pantalla(3, 1)}},
        {{{MENU, 4}}, PANTALLA_MENU, {}},
        {{{MAPA, 1}}, PANTALLA_MAPA, {pantalla(1, 4)}},
        {{{SU, 2}, {WA, 1}}, PANTALLA_OTRA, {pantalla(4, 5)}},
        {{{DUELO_B, 2}}, PANTALLA_DUELO, {pantalla(5, 2), EMPIEZA}},
        {{{DUELO, 1}}, PANTALLA_DUELO, {}},
        {{}, PANTALLA_DUELO, {}},
        {{{MENU, 9}}, PANTALLA_MENU, {"duelo-termina -1 0 0 0 0", pantalla(2, 1)}},
    };
    for (const Caso &c : casos) {
        EXPECT_EQ(cuadro(c.cuentas), c.esperado) << c.pantalla;
        EXPECT_EQ(pantalla_actual(), c.pantalla);
        // All 64 slots are checked, not only the 8 in use, since a count left behind would add to
        // the next frame's choice.
        for (uint32_t m = 0; m < 64; m++) EXPECT_EQ(rt_llamadas_modulo[m], 0u) << m;
    }
    EXPECT_EQ(std::string(evento_nombre_pantalla(5)), "otra");
    EXPECT_EQ(std::string(evento_nombre_pantalla(6)), "?");
    EXPECT_EQ(std::string(evento_nombre_pantalla(-1)), "?");
}

TEST_F(Pantallas, ElPasoDelDueloSostieneLaPantalla31Cuadros) {
    EXPECT_EQ(cuadro({{MENU, 5}}), (Lista{pantalla(0, 1)}));
    // The menu has 20 calls against 1, yet the duel wins because the step ran: this rule comes
    // before the comparison of counts.
    EXPECT_EQ(cuadro({{MENU, 20}, {DUELO, 1}}, true), (Lista{pantalla(1, 2), EMPIEZA}));
    for (int k = 0; k < 10; k++) EXPECT_EQ(cuadro({{MENU, 20}}, true), Lista{});
    EXPECT_TRUE(evento_duelo_activo());
    // Thirty frames after its last run the step still holds; at the 31st the modules decide.
    for (int k = 1; k <= 30; k++) EXPECT_EQ(cuadro({{MENU, 20}}), Lista{}) << k;
    EXPECT_EQ(pantalla_actual(), (uint32_t)PANTALLA_DUELO);
    // The count starts at the last frame in which the step ran, so the ten frames before only
    // renewed it. No player is at 0 life points, hence the -1.
    EXPECT_EQ(cuadro({{MENU, 20}}), (Lista{"duelo-termina -1 0 0 0 0", pantalla(2, 1)}));
    EXPECT_FALSE(evento_duelo_activo());
}

TEST_F(Pantallas, CuadroLlevaLosBitsBajosDelContador) {
    // cuadro adds 1 first, so the frames are 0x1FFFFFFFF and 0x200000000. Their low 32 bits, read
    // as signed, are -1 and 0.
    mods_cuadro_contador = 0x1FFFFFFFEull;
    cuadro({});
    cuadro({{MENU, 1}});
    EXPECT_EQ(cuadros, (std::vector<int32_t>{-1, 0}));
}

// One frame of a duel: what the test changes, and the events expected.
struct PasoDuelo {
    const char *que;
    std::function<void(DueloSintetico &)> cambio;
    std::vector<std::string> esperado;
};

TEST_F(Pantallas, EventosDelDueloDesdeLasDiferencias) {
    d.colocar(6, 300, 5);   // on the field before the duel screen: no invocar
    d.colocar(22, 301, 45);
    uint32_t carta21 = 0;
    // A script in which each step is compared with the frame before it. Healing to 9000 raises
    // nothing but moves the base, so 8800 is damage of 200. A slot remembers its last copy even
    // after being emptied: card 55 with entry 46 returning is no summon, while entry 47 is. The
    // turn's end names the player who had the turn, and the phase event carries 4 as the old phase
    // and 2 as the new.
    const PasoDuelo pasos[] = {
        {"entrar", [](DueloSintetico &) {}, {pantalla(0, 2), EMPIEZA}},
        {"nada cambia", [](DueloSintetico &) {}, {}},
        {"turno y fase", [](DueloSintetico &x) { x.turno(1); x.fase(2); },
         {"fin-de-turno 0 0 0 0 0", "fase 1 0 0 4 2"}},
        {"fase con el bit de espera: sólo el byte bajo", [](DueloSintetico &x) { x.fase(0x8002); }, {}},
        {"daño en los dos lados", [](DueloSintetico &x) { x.lp(1, 7000); x.lp(0, 7500); },
         {"dano-lp 0 0 0 0 500", "dano-lp 1 0 0 0 1000"}},
        {"curación", [](DueloSintetico &x) { x.lp(0, 9000); }, {}},
        {"daño desde lo curado", [](DueloSintetico &x) { x.lp(0, 8800); }, {"dano-lp 0 0 0 0 200"}},
        {"invocación", [&](DueloSintetico &x) { x.colocar(21, 55, 46); carta21 = 55; }, {"invocar 1 55 21 0 0"}},
        {"la zona se vacía", [](DueloSintetico &x) { x.vaciar(21); }, {}},
        {"vuelve la misma copia", [](DueloSintetico &x) { x.colocar(21, 55, 46); }, {}},
        {"otra copia de la misma carta", [](DueloSintetico &x) { x.colocar(21, 55, 47); }, {"invocar 1 55 21 0 0"}},
        {"bit 15 sin objeto no ocupa", [](DueloSintetico &x) {
             x.colocar(7, 88, 9);
             // A placed card without an object does not count as occupying its slot. The summon is
             // raised in the later frame, when the object appears.
             x.casillas[7].objeto = 0;
         }, {}},
        {"con objeto ya cuenta", [](DueloSintetico &x) { x.casillas[7].objeto = DueloSintetico::objeto(7); },
         {"invocar 0 88 7 0 0"}},
        {"revancha: sólo terminar y empezar",
         [](DueloSintetico &x) { x.robadas(1, 3); x.lp(0, 100); x.fase(9); x.colocar(8, 12, 12); },
         {TERMINA, EMPIEZA}},
        {"tras la revancha nada", [](DueloSintetico &) {}, {}},
    };
    for (const PasoDuelo &p : pasos) {
        p.cambio(d);
        EXPECT_EQ(cuadro({{DUELO, 1}}), p.esperado) << p.que;
    }
    // Shows that the change in the summon step really ran, since the variable is set only inside
    // it.
    EXPECT_EQ(carta21, 55u);
    // The snapshot after the rematch holds the new duel.
    EXPECT_EQ(evento_foto.robadas[1], 3u);
    EXPECT_EQ(evento_foto.lp[0], 100);
    EXPECT_EQ(evento_foto.fase, 9u);
    EXPECT_EQ(evento_foto.clave[8], duelo_clave_copia_de(12, d.casillas[8].entrada));
}

TEST_F(Pantallas, QuienPerdioAlSalir) {
    struct Caso {
        uint16_t lp0, lp1;
        int jugador;
    };
    // The player at 0 life points is named as the one the duel ended for. If both are at 0 it is
    // player 0, and if neither is, -1.
    for (const Caso &c : {Caso{0, 5, 0}, Caso{5, 0, 1}, Caso{0, 0, 0}, Caso{1, 1, -1}}) {
        cuadro({{DUELO, 1}});
        d.lp(0, c.lp0);
        d.lp(1, c.lp1);
        cuadro({{DUELO, 1}});
        Lista e = cuadro({{TIENDA, 1}});
        ASSERT_EQ(e.size(), 2u);
        EXPECT_EQ(e[0], "duelo-termina " + std::to_string(c.jugador) + " 0 0 0 0");
        EXPECT_EQ(e[1], pantalla(2, 3));
        // Life points go back to 8000 because the duel data outlives the loop body and the next
        // case enters a new duel with it.
        d.lp(0, 8000);
        d.lp(1, 8000);
    }
}

// ---- The MSDS sub-section ----

std::vector<uint8_t> guardar() {
    FlujoEstado f{};
    // Without a buffer the call only advances posicion, which gives the size to allocate. The
    // second call then writes into a buffer of exactly that size.
    evento_estado_guardar(&f);  // measure
    std::vector<uint8_t> b(f.posicion);
    f = FlujoEstado{0, b.data(), 0, b.size(), 0, 0};
    evento_estado_guardar(&f);
    EXPECT_EQ(f.error, 0u);
    return b;
}
void cargar(std::vector<uint8_t> b) {
    // The same function saves and loads, and the first field chooses: 0 writes the state, 1 reads
    // it back. The bytes are taken by value, so a saved state can be loaded again later.
    FlujoEstado f{1, b.data(), 0, b.size(), 0, 0};
    evento_estado_guardar(&f);
    EXPECT_EQ(f.error, 0u);
}
uint32_t u32(const std::vector<uint8_t> &b, size_t o) {
    uint32_t v;
    memcpy(&v, &b[o], 4);
    return v;
}

TEST_F(Pantallas, SeccionMsdsConSuDisposicion) {
    d.colocar(5, 300, 7);
    cuadro({{DUELO, 1}});
    d.colocar(23, 301, 44);
    d.turno(1);
    d.fase(0x8005);
    d.lp(1, 1234);
    d.robadas(0, 9);
    cuadro({{DUELO, 1}});
    // The slot is passed here as a guest address, 28 bytes per slot, which makes this slot 3.
    // Other tests pass a plain index in the same register, and the hook accepts both.
    j.ctx.r[4] = 0x801A7AD8u + 28 * 3;
    j.ctx.r[5] = 77;
    gancho_llenar_mano_antes(&j.ctx);
    std::vector<uint8_t> b = guardar();
    // An 8-byte header, 268 bytes of screen and snapshot, and 8 for the pending hand fill. The 268
    // are seven words (28 bytes) and two tables of 30 words, one per slot: 28 + 120 + 120.
    ASSERT_EQ(b.size(), 8u + 268u + 8u);
    EXPECT_EQ(std::string((const char *)b.data(), 4), "MSDS");
    EXPECT_EQ(u32(b, 4), 1u);
    const size_t o = 8;
    EXPECT_EQ(u32(b, o + 0), 2u);
    // The phase was set to 0x8005, but only its low byte is kept.
    EXPECT_EQ(u32(b, o + 4), 5u);
    EXPECT_EQ(u32(b, o + 8), 1u);
    EXPECT_EQ(u32(b, o + 12), 8000u);
    EXPECT_EQ(u32(b, o + 16), 1234u);
    EXPECT_EQ(u32(b, o + 20), 9u);
    EXPECT_EQ(u32(b, o + 24), 5u);
    // ClaveCopia from the slot's own fields: card in the top 12 bits, entry in the low 20.
    for (int s : {5, 23, 0}) {
        // Slot 5 holds card 300 (0x12C) with entry 7, so its key is 0x12C00007.
        uint32_t esperada = ((uint32_t)d.casillas[s].carta & 0xFFF) << 20 | (d.casillas[s].entrada & 0xFFFFF);
        EXPECT_EQ(u32(b, o + 28 + 4 * s), esperada) << s;
    }
    // The second table holds whether each slot is occupied: 1 for the two cards placed, 0 for an
    // empty slot.
    EXPECT_EQ(u32(b, o + 148 + 4 * 5), 1u);
    EXPECT_EQ(u32(b, o + 148 + 4 * 23), 1u);
    EXPECT_EQ(u32(b, o + 148 + 4 * 6), 0u);
    EXPECT_EQ(u32(b, o + 268), 0x801A7AD8u + 28 * 3);
    EXPECT_EQ(u32(b, o + 272), 77u);

    // A state taken between the hand fill's before and after still raises its robar.
    j.ctx.r[4] = 2;
    // A different fill is started before loading, so the event that follows can only show slot 3
    // and value 77 if the load restored the pending fill over it.
    j.ctx.r[5] = 1;
    gancho_llenar_mano_antes(&j.ctx);
    cargar(b);
    eventos.clear();
    gancho_llenar_mano_despues(&j.ctx);
    EXPECT_EQ(eventos, (Lista{"robar 0 " + std::to_string(d.casillas[3].carta) + " 3 0 77"}));
    EXPECT_EQ(cuadro({{DUELO, 1}}), Lista{}) << "raised once";
}

// The after call of a fill pending in a loaded state never comes: the next frame raises
// its robar once. A fill still running (frames inside it) and a state taken outside any
// fill raise nothing of their own.
TEST_F(Pantallas, LlenadoPendienteAlCargar) {
    d.colocar(5, 300, 7);
    cuadro({{DUELO, 1}});
    const std::string robar = "robar 0 " + std::to_string(d.casillas[5].carta) + " 5 0 4";
    std::vector<uint8_t> fuera = guardar();
    j.ctx.r[4] = 5;
    j.ctx.r[5] = 4;
    gancho_llenar_mano_antes(&j.ctx);
    EXPECT_EQ(cuadro({{DUELO, 1}}), Lista{}) << "the fill is still running";
    // Taken between the two hooks, so it holds the pending fill. The states taken before and after
    // hold none, and loading them must raise nothing.
    std::vector<uint8_t> dentro = guardar();
    eventos.clear();
    gancho_llenar_mano_despues(&j.ctx);
    EXPECT_EQ(eventos, Lista{robar});
    std::vector<uint8_t> despues = guardar();
    EXPECT_EQ(u32(despues, 8 + 268), MANO_NINGUNA);

    for (const std::vector<uint8_t> *b : {&fuera, &despues}) {
        cargar(*b);
        EXPECT_EQ(cuadro({{DUELO, 1}}), Lista{});
    }
    cargar(dentro);
    EXPECT_EQ(cuadro({{DUELO, 1}}), Lista{robar});
    eventos.clear();
    // The frame has already raised the event and cleared the pending fill, so an after call that
    // does arrive finds nothing to report.
    gancho_llenar_mano_despues(&j.ctx);
    EXPECT_EQ(eventos, Lista{}) << "no second robar";

    // A restart loses the host frame the same way; the next fill raises the lost one first.
    gancho_llenar_mano_antes(&j.ctx);
    mods_devolver_cambios(&j.ctx);
    j.ctx.r[4] = 6;
    eventos.clear();
    // The lost event must come out before the new fill takes its place, because only one pending
    // fill is kept.
    gancho_llenar_mano_antes(&j.ctx);
    EXPECT_EQ(eventos, Lista{robar});
    eventos.clear();
    gancho_llenar_mano_despues(&j.ctx);
    // Slot 6 was never given a card, so the event carries card 0.
    EXPECT_EQ(eventos, (Lista{"robar 0 0 6 0 4"}));
    EXPECT_EQ(cuadro({{DUELO, 1}}), Lista{});
}

TEST_F(Pantallas, CargarDevuelveLaPantallaSinEmpezarNiTerminar) {
    cuadro({{DUELO, 1}});
    std::vector<uint8_t> en_duelo = guardar();
    cuadro({{MENU, 1}});
    std::vector<uint8_t> en_menu = guardar();
    // The load alone changes the current screen, before any frame runs, so the next duel frame
    // sees no change and raises no start.
    cargar(en_duelo);
    EXPECT_EQ(pantalla_actual(), (uint32_t)PANTALLA_DUELO);
    EXPECT_EQ(cuadro({{DUELO, 1}}), Lista{});
    cargar(en_menu);
    EXPECT_EQ(cuadro({{MENU, 1}}), Lista{});
    // The step ran just before the load: the loaded menu is not forced into a duel.
    cuadro({{MENU, 1}, {DUELO, 2}}, true);
    // The load must also drop the hold that the step has just begun, or the following menu frame
    // would still count as a duel.
    cargar(en_menu);
    EXPECT_EQ(cuadro({{MENU, 1}}), Lista{});
    EXPECT_EQ(pantalla_actual(), (uint32_t)PANTALLA_MENU);
}

TEST_F(Pantallas, InformeDeModulosCada120Cuadros) {
    registro_nivel = 2;
    testing::internal::CaptureStderr();
    evento_traza_pantalla = 1;
    // cuadro adds 1 before running the layer, so the two frames are 120 and 240, both multiples of
    // the reporting interval.
    mods_cuadro_contador = 119;
    cuadro({{MENU, 3}, {DUELO_B, 7}, {XDRP, 40}});
    mods_cuadro_contador = 239;
    cuadro({{TIENDA, 2}});
    std::string texto = testing::internal::GetCapturedStderr();
    evento_traza_pantalla = 0;
    size_t modulos = 0;
    for (size_t p = texto.find("módulo "); p != std::string::npos; p = texto.find("módulo ", p + 1)) modulos++;
    // The eight modules are listed once in total, although two reports were written.
    EXPECT_EQ(modulos, 8u) << texto;
    EXPECT_NE(texto.find("módulo 0 xdrp "), std::string::npos) << texto;
    EXPECT_NE(texto.find("módulo 1 duelo 80024200..800242"), std::string::npos) << texto;
    EXPECT_NE(texto.find("llamadas a overlays: duelo_b=7 menu=3\n"), std::string::npos) << texto;
    // The second report has only its own calls, so the counts start again after each one. The main
    // module is left out of both.
    EXPECT_NE(texto.find("llamadas a overlays: tienda=2\n"), std::string::npos) << texto;
    EXPECT_EQ(texto.find("xdrp=40"), std::string::npos) << texto;
    EXPECT_NE(texto.find("interpretadas en 120 cuadros: "), std::string::npos) << texto;
    EXPECT_NE(texto.find("pantalla: arranque → duelo (cuadro 120)"), std::string::npos) << texto;
}

}  // namespace
