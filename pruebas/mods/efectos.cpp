// The card-effect engine over the game stand-in with its translation linked in: each
// frame runs the duel step through its named hook (so a held step does not run) and
// then the event layer's frame, which raises the duel events and the engine's frame.
// The stand-in's removal and hand fill change the slots and keep a call log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/funciones.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "pruebas/mods/oraculo_apoyo.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/estado.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/juego.h"
#include "pruebas/comun/nombres_juego.h"
#include "mods/dioses.h"
#include "plataforma/plataforma.h"
#include "red/red.h"
#include "red/rival_prueba.h"

namespace {

struct Llamada {
    uint32_t dir, a0, a1;
};

struct Efectos : ::testing::Test {
    JuegoPrueba j;
    DueloSintetico d;
    NombresJuego nombres{&j.ctx};

    // The ATK values are chosen so that the comparisons in the tests have a clear winner: 100 has
    // 2000, 200 has 1000, 201 has 1500 and 202 has 3000, all with DEF 1000. The fifth field is the
    // type, so the four cards share type 3 until a test registers one again.
    Efectos() {
        for (auto [c, atk] : {std::pair{100, 2000}, {200, 1000}, {201, 1500}, {202, 3000}})
            d.carta(c, EstadisticaCarta{atk, 1000, 1, 2, 3}, 0x14);
    }
    // Builds a one-off JSON file, loads it and starts a duel from what d holds at that moment. The
    // text in raiz lands at the root and the text in extra inside "efectos", each ahead of another
    // key, so either one must end with a comma. Cards placed before this call are on the field
    // from the start; a card meant to count as summoned has to be placed afterwards and written
    // with d.escribir.
    void iniciar(const std::string &cartas, const std::string &extra = "", const std::string &raiz = "") {
        std::string ruta = prueba_carpeta() + "/efectos.json";
        std::ofstream(ruta) << "{\"version\": 1, " << raiz << "\"efectos\": {" << extra << "\"cartas\": [" << cartas << "]}}";
        registro_nivel = 2;
        // A test may call iniciar twice, so the JSON of the previous call is released and the
        // settings go back to their defaults before the new file is read.
        modjson_liberar();
        mod_ajustes = ModAjustes{};
        ASSERT_EQ(modjson_cargar(ruta.c_str(), RECARGA_TODO), 0);
        mods_contexto = &j.ctx;
        mods_cuadro_contador = 0;
        // The duel has to be in RAM before the event layer and the engine start, since the frames
        // run at the end already look at the slots.
        d.escribir(j);
        j.w32(JUEGO_DUELO_ACTUA, 1);
        evento_iniciar();
        efectos_iniciar();
        cuadros(3);  // the duel screen comes up; duelo-empieza resets the block
    }
    // Puts card c in deck entry e and on slot s of the description, so that slot and entry agree.
    // Entries 0 to 39 are side 0's and are also copied into partida_mazo; entries 40 to 79 belong
    // to side 1 and have no such copy. poner(6, 100, 7) sets mazo[7], partida_mazo[7] and slot 6.
    // RAM does not change until d.escribir runs.
    void poner(int s, int c, int e) {
        d.mazo[e].carta = (uint16_t)c;
        if (e < 40) d.partida_mazo[e % 40] = (uint16_t)c;
        d.colocar(s, c, e);
    }
    // With `menus`, the choice-menu driver after each frame as the lockstep calls it,
    // on the pad words in `pads`; what it leaves of them is in `salida`.
    bool menus = false;
    uint16_t pads[2] = {0, 0}, salida[2] = {0, 0};
    // Runs n frames in the order the engine relies on: the duel step, the frame counter, then the
    // event layer, which compares the slots with what it saw a frame earlier. A change made by a
    // test between two calls is therefore noticed in the first frame of the next call.
    void cuadros(int n) {
        for (int k = 0; k < n; k++) {
            // Each step begins with a return address of 0 and not with one left over from an
            // earlier call.
            j.ctx.r[CPU_RA] = 0;
            DueloSintetico::paso(j);
            mods_cuadro_contador++;
            evento_cuadro(&j.ctx);
            if (!menus) continue;
            // The driver gets a copy because it blanks words in place. The words in pads stay as
            // the test set them, so a button counts as held until the test itself clears it.
            salida[0] = pads[0], salida[1] = pads[1];
            efectos_menu_remoto_cuadro(salida);
        }
    }
    // Decodes the log: a count word, then records of 12 bytes holding address, a0 and a1. Record 0
    // starts at offset 4 and record 1 at offset 16. The count is also checked against
    // JUEGO_LLAMADAS_MAX so that a long run does not read past the space for records.
    std::vector<Llamada> llamadas() {
        std::vector<Llamada> r;
        uint32_t n = j.r32(JUEGO_LLAMADAS);
        for (uint32_t k = 0; k < n && k < JUEGO_LLAMADAS_MAX; k++)
            r.push_back({j.r32(JUEGO_LLAMADAS + 4 + 12 * k), j.r32(JUEGO_LLAMADAS + 8 + 12 * k),
                         j.r32(JUEGO_LLAMADAS + 12 + 12 * k)});
        return r;
    }
    // The a0 values of the calls to one routine, in call order, so a test can check both which
    // slots were passed and in what sequence.
    std::vector<uint32_t> llamadas_a(uint32_t dir) {
        std::vector<uint32_t> r;
        for (const Llamada &l : llamadas())
            if (l.dir == dir) r.push_back(l.a0);
        return r;
    }
    bool ocupada(int s) { return duelo_casilla_ocupada(&j.ctx, s); }
    uint32_t pasos() { return j.cuenta(18); }
    // These three settings are global and outlive the fixture. Leaving them set would hand the
    // next test an Oracle list, an online duel or a pointer to a rival object that no longer
    // exists. The value -1 means no online duel.
    void TearDown() override {
        oraculo_prueba_limpiar();
        red_prueba_fijar(-1, 0);
        rival_prueba_fijar(nullptr);
    }
};

// Loads odd values for every kind of parameter and checks the two tables. The first one holds what
// acts without the Oracle, and only card 5 ends up with flags there. The other holds the full
// templates, which is why card 6 has parameters in it and no flags in the first. The rage entry of
// card 723 does not add to the count of cards.
TEST_F(Efectos, CargaDeTablas) {
    testing::internal::CaptureStderr();
    iniciar(R"({"carta": 5, "texto": "uno", "efectos": [{"plantilla": "rage", "cantidad": 0}, {"plantilla": "watcher"}]},
               {"carta": 5, "efectos": [{"plantilla": "awakening", "lpUmbral": -4},
                                        {"plantilla": "destroy-on-summon", "cantidad": 70000, "umbralAtk": 9}]},
               {"carta": 6, "efectos": [{"plantilla": "destroy-on-summon", "cantidad": 0},
                                        {"plantilla": "multi-attack", "ataques": 1},
                                        {"plantilla": "lp-on-summon", "aQuien": "rival", "accion": "dar"},
                                        {"plantilla": "buff-allies-by-type", "tipos": [3, 31, 32], "atributos": [1, 8]},
                                        {"plantilla": "buff-allies-by-type", "tipos": [4]},
                                        {"plantilla": "grow-per-turn", "porTurno": 300, "tope": 99999}]},
               {"carta": 7, "efectos": [{"plantilla": "search-on-death", "atkMaximo": 0}, {"plantilla": "destroy-on-summon"}]},
               {"carta": 8, "efectos": [{"plantilla": "search-on-death", "cantidad": 40000}]},
               {"carta": 9, "efectos": [{"plantilla": "search-on-death", "atkMaximo": 1234}, {"plantilla": "nada"}]},
               {"carta": 723, "efectos": [{"plantilla": "rage"}]})");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("efectos en C: 1 cartas"), std::string::npos) << log;
    const EfectoCarta &c5 = efectos_tabla_c[5];
    EXPECT_EQ(c5.banderas, EFECTO_FURIA | EFECTO_VIGIA | EFECTO_DESPERTAR) << "both entries of card 5";
    // An amount of 0 falls back to the template's default of 200. The watcher entry has no amount
    // at all and gets 500, and the awakening's negative threshold gives 2000.
    EXPECT_EQ(c5.param[0], 200);
    EXPECT_EQ(c5.param[1], 500);
    EXPECT_EQ(c5.param[2], 2000);
    EXPECT_EQ(efectos_tabla_plantillas[5].param[13], 65535) << "cantidad comes after umbralAtk; 70000 saturates";
    EXPECT_STREQ(efectos_texto_carta(5), "uno");
    const EfectoCarta &p6 = efectos_tabla_plantillas[6];
    EXPECT_EQ(p6.param[13], 0) << "0 stays 0";
    EXPECT_EQ(p6.param[14], 2) << "below 2 gives 2";
    // "rival" together with "dar" is stored as 3, the same code the template rows further down
    // pass as the second number of lp-on-summon.
    EXPECT_EQ(p6.lp_destino, 3);
    // The type number is the bit number, so type 4 gives 1 << 4. Types 3, 31 and 32 from the
    // earlier entry leave no trace, and neither does its attribute 1, because the second entry
    // names no attributes.
    EXPECT_EQ(p6.tipos_bono, 1u << 4) << "a second entry replaces the masks";
    EXPECT_EQ(p6.atributos_bono, 0);
    EXPECT_EQ(p6.param[8], 300);
    EXPECT_EQ(p6.param[9], 65535);
    EXPECT_EQ(efectos_tabla_c[6].banderas, 0u);
    EXPECT_EQ(efectos_tabla_plantillas[7].param[13], 1500) << "no value: -1 gives 1500";
    // The searcher's limit is clamped in its own way: 0 becomes the default 1500, 40000 comes down
    // to 32000 and 1234 is kept. An unknown template beside it on card 9 does no harm to the valid
    // one.
    EXPECT_EQ(efectos_busca_atk[7], 1500);
    EXPECT_EQ(efectos_busca_atk[8], 32000);
    EXPECT_EQ(efectos_busca_atk[9], 1234);
    EXPECT_EQ(efectos_contadores.cartas_busca, 3u);
    EXPECT_EQ(efectos_tabla_plantillas[9].banderas, 0u) << "an unknown key changes nothing";
}

// The decision between default, minimum and ceiling has to be made on the signed 64-bit number.
// Cut to 16 bits first, 65543 would pass as 7 and -70000 as 61072, both plausible amounts; decided
// in the right order they give 65535 and the default 100.
TEST_F(Efectos, ValorFirmadoAntesDeGuardarse) {
    EfectoCarta r{};
    struct { const char *clave; int64_t valor; int param; uint16_t esperado; } casos[] = {
        {"rage", 0, 0, 200},           {"rage", -5, 0, 200},          {"rage", 65536 + 7, 0, 65535},
        {"multi-attack", 1, 14, 2},    {"multi-attack", 3, 14, 3},    {"destroy-on-summon", 0, 13, 0},
        {"destroy-on-summon", -1, 13, 1500}, {"time-bomb", 0, 15, 3}, {"wither-enemies", -70000, 11, 100},
        {"regen-per-turn", 299, 7, 299},
    };
    for (auto &c : casos) {
        // A fresh record for each case, so that the flag comparison below sees the flag of this
        // template and none from the cases before.
        r = EfectoCarta{};
        EXPECT_EQ(efectos_decodificar_plantilla(c.clave, c.valor, 0, &r), 1);
        EXPECT_EQ(r.param[c.param], c.esperado) << c.clave << " " << c.valor;
        EXPECT_EQ(r.banderas, efectos_bandera_plantilla(c.clave));
    }
}

// destroy-on-summon through the Oracle's list: every opposing monster, one per visit,
// while the step and the pad of the side in turn wait.
TEST_F(Efectos, DestruirAlInvocarUnaPorVisita) {
    oraculo_prueba_activar();
    // The list is attached to slot 6, not to card 100, and it is in place before the card arrives
    // there. With a value of 0 no ATK limit applies, so both opposing monsters are targets.
    oraculo_prueba_adjuntar(6, {{"destroy-on-summon", 0, 0}});
    poner(20, 200, 45);
    poner(21, 201, 46);
    iniciar("");
    // Placed after iniciar on purpose: the engine has already seen slot 6 empty, and so it takes
    // the card's appearance for a summon.
    poner(6, 100, 7);
    d.escribir(j);
    uint32_t pasos_antes = pasos();
    cuadros(9);  // the mark is consumed 8 frames after the summon
    const AccionEfecto *cola;
    ASSERT_EQ(efectos_cola(&cola), 1u);
    EXPECT_EQ(cola[0].tipo, 1);
    EXPECT_EQ(cola[0].cantidad, 0);
    EXPECT_TRUE(efectos_pausa());
    EXPECT_EQ(efectos_filtro_mando(0, 0x1234), 0) << "side 0 is in turn";
    EXPECT_EQ(efectos_filtro_mando(1, 0x1234), 0x1234);
    // Counting from the summon, frame 29 finds slot 20 empty and slot 21 still standing; by frame
    // 69 the second target is gone too. The two checks together prove that a visit destroys one
    // monster and not the whole list.
    cuadros(20);
    EXPECT_FALSE(ocupada(20));
    EXPECT_TRUE(ocupada(21)) << "one target per visit";
    cuadros(40);
    EXPECT_FALSE(ocupada(21));
    // The removal routine was called once for each target, in slot order, and not for the source
    // in slot 6.
    EXPECT_EQ(llamadas_a(0x80024954u), (std::vector<uint32_t>{duelo_dir_casilla(20), duelo_dir_casilla(21)}));
    EXPECT_TRUE(ocupada(6));
    // 69 frames have passed since the first reading, so fewer than 20 steps means the duel stood
    // still for most of them.
    EXPECT_LT(pasos() - pasos_antes, 20u) << "the step was held";
    EXPECT_FALSE(llamadas_a(0x8002C6C8u).empty());
    cuadros(200);
    EXPECT_EQ(efectos_cola(nullptr), 0u);
    EXPECT_FALSE(efectos_pausa());
    // The filter keeps state between calls, so the order of these three matters. A button still
    // down when the pause ends stays blank, a word of 0 lifts the block, and the same button then
    // passes.
    EXPECT_EQ(efectos_filtro_mando(0, 0x10), 0) << "blank until every button is released";
    EXPECT_EQ(efectos_filtro_mando(0, 0), 0);
    EXPECT_EQ(efectos_filtro_mando(0, 0x10), 0x10);
}

TEST_F(Efectos, InvulnerableNoSeDestruyeYCuenta) {
    oraculo_prueba_activar();
    oraculo_prueba_adjuntar(6, {{"destroy-on-summon", 0, 0}});
    oraculo_prueba_adjuntar(20, {{"immune-to-destruction", 0, 0}});
    poner(20, 200, 45);
    poner(21, 201, 46);
    iniciar("");
    poner(6, 100, 7);
    d.escribir(j);
    // These 34 frames leave room for one visit and not for two, as the test above shows. Slot 21
    // can only have fallen by now if the immune monster in slot 20 did not use up the visit.
    cuadros(9 + 20 + 5);
    EXPECT_TRUE(ocupada(20));
    EXPECT_FALSE(ocupada(21)) << "the immune target is passed over in the same visit";
    EXPECT_EQ(efectos_invulnerables(), 1u);
}

// Without the Oracle only the engine's seven act: a watcher reacts to a stronger summon
// of the opposing side, and gives the ATK back at the end of the turn.
TEST_F(Efectos, VigiaHastaElFinDelTurno) {
    poner(20, 200, 45);
    poner(21, 202, 47);  // stronger than the summoned card: a watcher here does not react
    iniciar(R"({"carta": 200, "efectos": [{"plantilla": "watcher", "cantidad": 300}]},
               {"carta": 202, "efectos": [{"plantilla": "watcher"}]},
               {"carta": 100, "efectos": [{"plantilla": "watcher"}]})");
    // Two summons in the same frame count separately, so the watcher in slot 20 gains 300 twice:
    // 1000 + 600 = 1600. Card 202 has ATK 3000, more than the 2000 of the summoned cards, and does
    // not react.
    poner(6, 100, 7);
    poner(7, 100, 8);
    d.escribir(j);
    cuadros(10);
    EXPECT_EQ(duelo_atk_efectivo(&j.ctx, 20), 1000 + 2 * 300);
    EXPECT_EQ(duelo_atk_efectivo(&j.ctx, 21), 3000);
    EXPECT_EQ(duelo_atk_efectivo(&j.ctx, 6), 2000) << "no reaction on the summoner's own side";
    // The engine remembers how much it added for each slot. That is the figure it takes off at the
    // end of the turn, and it must return to 0 with it or the next turn would subtract it again.
    EXPECT_EQ(efectos_duelo.bono_vigia[20], 600);
    duelo_fijar_global(&j.ctx, GLOBAL_TURNO, 1);
    cuadros(1);
    EXPECT_EQ(duelo_atk_efectivo(&j.ctx, 20), 1000);
    EXPECT_EQ(efectos_duelo.bono_vigia[20], 0);
}

TEST_F(Efectos, LlegadaNoEsInvocacion) {
    iniciar(R"({"carta": 200, "efectos": [{"plantilla": "watcher"}]})");
    poner(20, 200, 45);
    d.escribir(j);
    cuadros(10);
    // The card's own arrival does not set off its own watcher, so its ATK is still 1000.
    EXPECT_EQ(duelo_atk_efectivo(&j.ctx, 20), 1000);
    // The card moves to zone 22 within a frame: no summon (a watcher elsewhere would react to a summon).
    testing::internal::CaptureStderr();
    // Emptying slot 20 and filling slot 22 go into RAM with one escribir, so no frame sees the
    // card missing. The same entry, 45, in another slot is what marks this as a move.
    d.vaciar(20);
    d.colocar(22, 200, 45);
    d.escribir(j);
    cuadros(10);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("la carta 200 llegó a la casilla 22 desde la 20 (robo o intercambio): no es una invocación · "
                       "entrada 45, casilla guardada 5, dueño 2 · efectos: los de la baraja de la máquina"),
              std::string::npos)
        << log;
}

// Checks which deck a card on the field belongs to. The answer is 1 for a copy from side 0's deck,
// with its position there, 2 for a card of the machine's own deck, and 0 when the entry cannot be
// trusted to identify it: it was changed after the deal, or the slot points 3 bytes into an entry
// instead of at its start.
TEST_F(Efectos, IdentidadDeCopia) {
    iniciar("");
    struct Caso {
        const char *nombre;
        void (*preparar)(DueloSintetico &);
        int s, esperado, posicion;
    } casos[] = {
        {"copia del lado 0", [](DueloSintetico &d) { d.mazo[7].carta = 100, d.partida_mazo[7] = 100, d.colocar(6, 100, 7); }, 6, 1, 7},
        {"lado 1 igual a una copia tuya fuera del campo",
         [](DueloSintetico &d) {
             d.mazo[7].carta = 100, d.partida_mazo[7] = 100;
             // Copying the whole entry also copies its index, 7, so the index is set back to 47 to
             // keep entry 47 well formed apart from its matching content.
             d.mazo[47] = d.mazo[7];
             d.mazo[47].indice = 47;
             d.colocar(21, 100, 47);
         },
         21, 1, 7},
        {"la misma copia tuya en el campo",
         [](DueloSintetico &d) {
             d.mazo[7].carta = 100, d.partida_mazo[7] = 100;
             d.mazo[47] = d.mazo[7];
             d.mazo[47].indice = 47;
             // With entry 7 itself on slot 6, the card on side 1 cannot be that same copy. This is
             // the one difference from the case before, and the answer changes from 1 to 2.
             d.colocar(21, 100, 47);
             d.colocar(6, 100, 7);
         },
         21, 2, -1},
        {"cambiada tras repartirse", [](DueloSintetico &d) { d.mazo[41].carta = 201, d.mazo[41].cambiada = 1, d.colocar(20, 201, 41); }, 20, 0, -1},
        {"entrada entre dos", [](DueloSintetico &d) { d.colocar(6, 100, 7), d.casillas[6].entrada += 3; }, 6, 0, -1},
    };
    for (const Caso &c : casos) {
        // Each case begins from an empty duel that keeps the registered card statistics, so that a
        // card placed by one case does not answer for the next.
        DueloSintetico x;
        for (auto &[k, v] : d.cartas) x.cartas[k] = v;
        c.preparar(x);
        x.escribir(j);
        cuadros(1);
        int posicion = -1;
        EXPECT_EQ(efectos_copia_casilla(c.s, &posicion), c.esperado) << c.nombre;
        EXPECT_EQ(posicion, c.posicion) << c.nombre;
    }
}

TEST_F(Efectos, CompuertaSoloMaquina) {
    iniciar("", "\"compuertaSoloMaquina\": 2148466688, ");  // 0x800F0000
    // A value the engine would not write itself, so the 0 read after the frame proves that the
    // gate is written and not merely left at 0.
    j.w32(0x800F0000u, 0xFFFFFFFFu);
    cuadros(1);
    EXPECT_EQ(j.r32(0x800F0000u), 0u) << "without the Oracle";
    oraculo_prueba_activar();
    cuadros(1);
    // The gate word takes three values: 0 without the Oracle, the address of the slots with it,
    // and the address of the entries when the duel is played with the player's own deck. It
    // follows the state at the next frame, without loading the JSON again.
    EXPECT_EQ(j.r32(0x800F0000u), DUELO_CASILLAS);
    duelo_fijar_global(&j.ctx, GLOBAL_ORIGEN_DUELO, ORIGEN_DUELO_PROPIO);
    cuadros(1);
    EXPECT_EQ(j.r32(0x800F0000u), DUELO_ENTRADAS);
    EXPECT_TRUE(efectos_mazo_propio());
}

TEST_F(Efectos, CompuertaFueraDeRangoYApagado) {
    testing::internal::CaptureStderr();
    // 0x80200000 is the first address past the 2 MB of RAM, one more than the last one allowed, so
    // the gate is refused and stays 0.
    iniciar("", "\"compuertaSoloMaquina\": 2149580800, ");  // 0x80200000
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("fuera de 0x80010000..0x801FFFFF"), std::string::npos) << log;
    EXPECT_EQ(efectos_compuerta, 0u);
    // The variable has to be set before iniciar, which starts the engine, and is removed straight
    // after it so that later tests in this process run with the engine on.
    setenv("TESSARN_EFECTOS_C", "0", 1);
    poner(20, 200, 45);
    iniciar(R"({"carta": 200, "efectos": [{"plantilla": "watcher"}]})", "\"compuertaSoloMaquina\": 2148466688, ");
    unsetenv("TESSARN_EFECTOS_C");
    j.w32(0x800F0000u, 0xAAAAAAAAu);
    poner(6, 100, 7);
    d.escribir(j);
    cuadros(12);
    // With the engine off, a gate that is valid this time keeps its marker, a watcher does not
    // react to a stronger summon and the pad word passes unchanged.
    EXPECT_EQ(j.r32(0x800F0000u), 0xAAAAAAAAu);
    EXPECT_EQ(duelo_atk_efectivo(&j.ctx, 20), 1000);
    EXPECT_EQ(efectos_filtro_mando(0, 0x55), 0x55);
}

// The block as a Python script packs it from the offset table.
TEST_F(Efectos, BloqueTepfComoLoEmpacaPython) {
    iniciar("");
    EstadoEfectosDuelo &e = efectos_duelo;
    // The fill gives neighbouring slots different values, so a field that is shifted or has the
    // wrong width shows up in the comparison. Slot 29 gets a bonus of 29 * 100 - 1500 = 1400,
    // which is checked again after loading.
    for (int s = 0; s < 30; s++) {
        e.claves_casillas[s] = 0x01000000u * (uint32_t)s + 7;
        e.guardian_usado[s] = (uint8_t)(s & 1);
        e.despertada[s] = (uint8_t)(s % 3 == 0);
        e.intimidacion_usada[s] = (uint8_t)(s == 4);
        e.bono_vigia[s] = (int16_t)(s * 100 - 1500);
    }
    e.estado_combate = 2, e.cuadros_tras_combate = 77, e.casilla_atacante = 6, e.casilla_defensor = -1;
    e.casilla_intimidacion = 21, e.entrada_atacante = 0x801A7E26u, e.entrada_defensor = 0, e.lp_intimidacion = 8000;
    e.robo_usado[0] = 0x80000001u, e.robo_usado[3] = 0xFF, e.robo_pendiente[1] = 1, e.menu_atk = -5;
    e.menu_botones = 0x4000, e.menu_abierto = 1, e.menu_cursor = 3, e.trampa_en_ataque = 1, e.menu_lado = 1;
    e.eleccion = 4, e.eleccion_lado = 1, e.busca_atk[0] = 1500, e.busca_atk[1] = -1, e.busca_bloqueada[1] = 1;
    e.menu_bloqueo[0] = 120, e.menu_cuadros = 300, e.busca_pedidos[0] = 10, e.menu_tipo = 3, e.eleccion_tipo = 2;
    e.magia_resolviendo = 1, e.magia_pendiente = 3, e.menu_vencido = 1, e.menu_juego_cuadros = 65535;
    e.vencido_cuadros = 9, e.guardian_revisado = 1, e.eleccion_casilla = 255, e.eleccion_banderas = 7;
    std::vector<uint8_t> buf(1024);
    FlujoEstado w{0, buf.data(), 0, buf.size(), 0, 0};
    efectos_estado(&w);
    // A header of 8 bytes and a block of 416, 424 in all. A field added to the block changes this
    // figure, the offsets further down and the Python script, which must be kept in step.
    ASSERT_EQ(w.posicion, 8u + 416);
    std::string ruta = prueba_carpeta() + "/tepf.bin";
    // The stream is a temporary and closes at the end of this statement, so the bytes are on disk
    // before the script opens the file.
    std::ofstream(ruta, std::ios::binary).write((const char *)buf.data(), 424);
    ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {prueba_fuente("pruebas/mods/efectos_tepf.py"), ruta});
    EXPECT_EQ(r.estado, 0) << r.salida << r.errores;
    // A state loaded back keeps the block; out-of-range indices fail the load.
    e = EstadoEfectosDuelo{};
    FlujoEstado l{1, buf.data(), 0, 424, 0, 0};
    efectos_estado(&l);
    EXPECT_EQ(l.error, 0u);
    EXPECT_EQ(e.bono_vigia[29], 1400);
    EXPECT_EQ(e.eleccion_banderas, 7);
    // Offsets within the block and a value too large for the field there, such as 30 where the 30
    // slots are numbered 0 to 29. The 8 bytes of header are added when the byte is written.
    struct { size_t desplazamiento; uint8_t valor; } malos[] = {
        {0x118, 30}, {0x149, 2}, {0x158, 4}, {0x15A, 4}, {0x147, 80}, {0x14A, 81}, {0x156, 11},
    };
    for (auto &m : malos) {
        // Each case damages one byte of a fresh copy; with the damage piling up, a check that had
        // stopped working would be hidden by an earlier one.
        std::vector<uint8_t> b = buf;
        b[8 + m.desplazamiento] = m.valor;
        FlujoEstado x{1, b.data(), 0, 424, 0, 0};
        testing::internal::CaptureStderr();
        efectos_estado(&x);
        testing::internal::GetCapturedStderr();
        EXPECT_NE(x.error, 0u) << std::hex << m.desplazamiento;
    }
}

// A destruction queued before a load does not run in the loaded duel.
TEST_F(Efectos, CargarUnEstadoOlvidaLaCola) {
    oraculo_prueba_activar();
    oraculo_prueba_adjuntar(6, {{"destroy-on-summon", 0, 0}});
    poner(20, 200, 45);
    iniciar("");
    std::vector<uint8_t> buf(1024);
    FlujoEstado w{0, buf.data(), 0, buf.size(), 0, 0};
    // The state is saved before the summon, so its block knows nothing of the destruction that
    // gets queued afterwards.
    efectos_estado(&w);
    poner(6, 100, 7);
    d.escribir(j);
    cuadros(9);
    ASSERT_EQ(efectos_cola(nullptr), 1u);
    FlujoEstado l{1, buf.data(), 0, w.posicion, 0, 0};
    efectos_estado(&l);
    EXPECT_EQ(efectos_cola(nullptr), 0u);
    // Card 100 is still on slot 6 and slot 20 is still a valid target. 60 frames are well over the
    // time in which the first target falls in the earlier test, so its survival shows that the
    // queue was really dropped.
    cuadros(60);
    EXPECT_TRUE(ocupada(20));
}

// A queue that cannot advance (phase 2) still lets the pause go after 600 frames.
TEST_F(Efectos, PausaSeSueltaA600Cuadros) {
    oraculo_prueba_activar();
    oraculo_prueba_adjuntar(6, {{"destroy-on-summon", 0, 0}});
    poner(20, 200, 45);
    iniciar("");
    poner(6, 100, 7);
    d.escribir(j);
    cuadros(9);
    duelo_fijar_global(&j.ctx, GLOBAL_FASE, FASE_ROBAR);
    testing::internal::CaptureStderr();
    // Adds up the frames in which the pause is on, one frame at a time. The target must still be
    // standing at the end: letting the pause go does not carry out the destruction.
    int encendida = 0;
    for (int k = 0; k < 700; k++) {
        cuadros(1);
        encendida += efectos_pausa();
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_LE(encendida, 600);
    EXPECT_FALSE(efectos_pausa());
    EXPECT_NE(log.find("pausa de destrucción: más de 10 s, se suelta"), std::string::npos);
    EXPECT_TRUE(ocupada(20));
}

// ---- Templates, one row each: the Oracle's list for the summoned card in slot 6 (or
// for other slots), a duel built by hand, the summon and what the records hold after.
struct Fila {
    const char *nombre;
    std::vector<EfectoDePrueba> lista;  // for slot 6
    // Runs after the two opposing monsters are placed and before iniciar, so it can add cards,
    // names or attached lists that belong to the start of the duel. It is nullptr when the row
    // needs nothing extra.
    void (*preparar)(Efectos &);
    // Runs 30 frames after the summon, when the effects that act at once have been applied. Rows
    // that wait for a destruction run more frames themselves.
    void (*comprobar)(Efectos &);
};

// Hands the turn to the other side and runs the one frame in which the engine notices. The first
// call from the start of a row ends side 0's turn and a second one ends side 1's, so effects of
// slot 6 move on the first and rest on the second.
void fin_de_turno(Efectos &t) {
    duelo_fijar_global(&t.j.ctx, GLOBAL_TURNO, (uint32_t)(1 - duelo_turno(&t.j.ctx)));
    t.cuadros(1);
}
int32_t atk(Efectos &t, int s) { return duelo_atk_efectivo(&t.j.ctx, s); }
int32_t lp(Efectos &t, int p) { return duelo_lp(&t.j.ctx, p); }
void lista_de(int s, std::vector<EfectoDePrueba> l) { oraculo_prueba_adjuntar(s, l); }

// The rows share one start: 8000 LP each, card 100 with ATK 2000 on slot 6, and opponents with ATK
// 1000 and 1500 on slots 20 and 21. The two numbers after a template are its value and its second
// parameter. In the growth row, 2000 + 200 would be 2200, and the cap of 2100 holds it from the
// first turn on.
const Fila FILAS[] = {
    {"regen-per-turn 0 gives 300", {{"regen-per-turn", 0, 0}}, nullptr,
     [](Efectos &t) { fin_de_turno(t); EXPECT_EQ(lp(t, 0), 8300); fin_de_turno(t); EXPECT_EQ(lp(t, 0), 8300) << "not at the opponent's end"; }},
    {"poison-per-turn", {{"poison-per-turn", 150, 0}}, nullptr,
     [](Efectos &t) { fin_de_turno(t); EXPECT_EQ(lp(t, 1), 7850); }},
    {"grow-per-turn against its cap", {{"grow-per-turn", 200, 2100}}, nullptr,
     [](Efectos &t) { fin_de_turno(t); EXPECT_EQ(atk(t, 6), 2100); fin_de_turno(t); fin_de_turno(t); EXPECT_EQ(atk(t, 6), 2100); }},
    {"wither-enemies negative gives 100", {{"wither-enemies", -5, 0}}, nullptr,
     [](Efectos &t) { fin_de_turno(t); EXPECT_EQ(atk(t, 20), 900); EXPECT_EQ(atk(t, 6), 2000); }},
    {"time bombs explode at their own owners' ends", {{"time-bomb", 1, 0}},
     [](Efectos &t) { lista_de(21, {{"time-bomb", 1, 0}}); },
     [](Efectos &t) {
         fin_de_turno(t);  // side 0's end: its bomb goes, side 1's has never been set (no summon)
         t.cuadros(100);
         EXPECT_FALSE(t.ocupada(20));
         EXPECT_FALSE(t.ocupada(6)) << "the source goes last";
     }},
    {"lp-on-summon hurts its own side", {{"lp-on-summon", 300, 0}}, nullptr,
     [](Efectos &t) { EXPECT_EQ(lp(t, 0), 7700); EXPECT_EQ(lp(t, 1), 8000); }},
    {"lp-on-summon rival dar", {{"lp-on-summon", 300, 3}}, nullptr,
     [](Efectos &t) { EXPECT_EQ(lp(t, 1), 8300); }},
    {"lp-on-summon 500 to the rival: the spell, and its LP correction", {{"lp-on-summon", 500, 1}},
     [](Efectos &t) { t.nombres.nombre(346, "Toldar"); },
     [](Efectos &t) {
         EXPECT_EQ(t.llamadas_a(0x80026BA4u), (std::vector<uint32_t>{346}));
         EXPECT_EQ(lp(t, 1), 7500) << "the game's spell did nothing: 500 off directly";
     }},
    {"lp-on-summon 500 to the rival without the spell's name", {{"lp-on-summon", 500, 1}}, nullptr,
     [](Efectos &t) { EXPECT_TRUE(t.llamadas_a(0x80026BA4u).empty()); EXPECT_EQ(lp(t, 1), 7500); }},
    {"buff-allies-by-type from an Oracle list (no masks): every ally", {{"buff-allies-by-type", 0, 0}},
     [](Efectos &t) { t.poner(7, 200, 8); t.poner(8, 201, 9); },
     [](Efectos &t) { EXPECT_EQ(atk(t, 7), 1500); EXPECT_EQ(atk(t, 8), 2000); EXPECT_EQ(atk(t, 6), 2000); }},
    {"debuff-enemies with the Oracle skips the filter", {{"debuff-enemies", 250, 0}}, nullptr,
     [](Efectos &t) { EXPECT_EQ(atk(t, 20), 750); EXPECT_EQ(atk(t, 21), 1250); }},
    {"swap-guardian-stars twice toggles back", {{"swap-guardian-stars", 0, 0}, {"swap-guardian-stars", 0, 0}}, nullptr,
     [](Efectos &t) {
         EXPECT_TRUE(duelo_casilla(&t.j.ctx, 20, CASILLA_BANDERAS) & BANDERA_GUARDIAN2);
         EXPECT_GE(efectos_marca_reciente(20), 0);
     }},
    {"absorb-half-lp at 1 LP", {{"absorb-half-lp", 0, 0}}, [](Efectos &t) { t.d.lp(0, 1); },
     [](Efectos &t) { EXPECT_EQ(lp(t, 0), 1); EXPECT_EQ(atk(t, 6), 2000); }},
    {"absorb-half-lp", {{"absorb-half-lp", 0, 0}}, nullptr,
     [](Efectos &t) { EXPECT_EQ(lp(t, 0), 4000); EXPECT_EQ(atk(t, 6), 6000); }},
    {"awakening once per copy", {{"awakening", 3000, 0}}, nullptr,
     [](Efectos &t) {
         // 2000 LP is under the threshold of 3000, so ATK goes from 2000 to 4000. The LP stay that
         // low during the next five frames, and the unchanged ATK shows that the copy is marked as
         // used.
         duelo_fijar_lp(&t.j.ctx, 0, 2000);
         t.cuadros(2);
         EXPECT_EQ(atk(t, 6), 4000);
         t.cuadros(5);
         EXPECT_EQ(atk(t, 6), 4000);
     }},
    {"multi-attack 3", {{"multi-attack", 3, 0}}, nullptr,
     [](Efectos &t) {
         // The test plays the game's part by setting the attacked flag. The engine takes it off
         // after the first and second attack and leaves it after the third, which ends the
         // monster's attacks for the turn.
         for (int vez = 0; vez < 3; vez++) {
             duelo_fijar_casilla(&t.j.ctx, 6, CASILLA_BANDERAS, duelo_casilla(&t.j.ctx, 6, CASILLA_BANDERAS) | BANDERA_ATACO);
             t.cuadros(1);
             EXPECT_EQ((duelo_casilla(&t.j.ctx, 6, CASILLA_BANDERAS) & BANDERA_ATACO) != 0, vez == 2) << vez;
         }
     }},
    {"immune-to-traps without a catching trap", {{"immune-to-traps", 0, 0}}, nullptr,
     [](Efectos &t) {
         // The attack event is raised by hand with slot 6 as its subject, and the engine answers
         // through the event's cancel field.
         EventoDatos d{};
         evento_carga_casilla(&t.j.ctx, 6, &d);
         evento_emitir(EVENTO_ATACAR, &d);
         EXPECT_EQ(d.cancelar, 1);
     }},
    {"lucky-draw and the extra draw in phase 5", {{"lucky-draw", 0, 0}},
     [](Efectos &t) { t.d.jugadores[0].mano[0] = t.d.jugadores[0].mano[1] = MANO_VACIA; },
     [](Efectos &t) {
         // The use is recorded per copy: the card came from deck entry 7, so bit 7 is set. The
         // draw itself waits for phase 5, where it goes into hand slot 0 and takes entry 5, the
         // first one not yet dealt, raising the count from 5 to 6.
         EXPECT_EQ(efectos_duelo.robo_usado[0], 1u << 7);
         duelo_fijar_global(&t.j.ctx, GLOBAL_FASE, FASE_CAMPO);
         t.cuadros(1);
         EXPECT_EQ(t.llamadas_a(0x800249E0u), (std::vector<uint32_t>{duelo_dir_casilla(0)}));
         EXPECT_EQ(duelo_robadas(&t.j.ctx, 0), 6);
         EXPECT_EQ(duelo_mano(&t.j.ctx, 0, 0), 5);
     }},
    {"lucky-draw needs two free hand positions without varias_jugadas", {{"lucky-draw", 0, 0}},
     [](Efectos &t) { t.d.jugadores[0].mano[0] = MANO_VACIA; },
     [](Efectos &t) {
         duelo_fijar_global(&t.j.ctx, GLOBAL_FASE, FASE_CAMPO);
         t.cuadros(1);
         EXPECT_TRUE(t.llamadas_a(0x800249E0u).empty());
         // The pending draw is dropped when the hand lacks room and not kept for a later turn.
         EXPECT_EQ(efectos_duelo.robo_pendiente[0], 0);
     }},
    {"destroy-def-on-summon: ATK at most its value", {{"destroy-def-on-summon", 1200, 0}}, nullptr,
     [](Efectos &t) { t.cuadros(60); EXPECT_FALSE(t.ocupada(20)); EXPECT_TRUE(t.ocupada(21)); }},
    {"destroy-on-summon 1500: ATK at least its value", {{"destroy-on-summon", 1500, 0}}, nullptr,
     [](Efectos &t) { t.cuadros(60); EXPECT_TRUE(t.ocupada(20)); EXPECT_FALSE(t.ocupada(21)); }},
    {"gorvanto-on-summon casts the game's spell in its own turn", {{"gorvanto-on-summon", 0, 0}},
     [](Efectos &t) { t.nombres.nombre(337, "Gorvanto"); t.j.w32(JUEGO_MAGIA_ACTUA, 1); },
     [](Efectos &t) {
         EXPECT_EQ(t.llamadas_a(0x80026BA4u), (std::vector<uint32_t>{337}));
         EXPECT_FALSE(t.ocupada(20));
         EXPECT_FALSE(t.ocupada(21));
         EXPECT_TRUE(t.llamadas_a(0x80024954u).empty()) << "the spell removed them itself";
     }},
};

// The mod's full templates act for the machine's cards (changed copies) with the
// Oracle in force; their masks filter the allies (type 32 and more, attribute 8 and
// more ignored).
TEST_F(Efectos, MascarasDelModParaLaMaquina) {
    oraculo_prueba_activar();
    // Card 201 is registered again with type 5 and another attribute byte, so it matches neither
    // of the masks while card 200, of type 3, does.
    d.carta(201, EstadisticaCarta{1500, 1000, 1, 2, 5}, 0x24);
    poner(20, 200, 45);
    poner(22, 201, 46);
    iniciar(R"({"carta": 202, "efectos": [{"plantilla": "buff-allies-by-type", "cantidad": 100, "tipos": [3, 40],
                                           "atributos": [1, 9]}]})");
    poner(21, 202, 47);
    d.escribir(j);
    cuadros(30);
    int posicion;
    EXPECT_EQ(efectos_copia_casilla(21, &posicion), 2);
    // Card 200 gains the 100 (1000 to 1100). Card 201 is outside the masks and the source does not
    // raise itself, so both keep their ATK.
    EXPECT_EQ(atk(*this, 20), 1100);
    EXPECT_EQ(atk(*this, 22), 1500);
    EXPECT_EQ(atk(*this, 21), 3000);
}

class Plantillas : public Efectos, public ::testing::WithParamInterface<int> {};

TEST_P(Plantillas, Fila) {
    // The parameter is an index into FILAS, and the trace puts the row's name in any failure
    // message, since the test's own name shows just the number.
    const Fila &f = FILAS[GetParam()];
    SCOPED_TRACE(f.nombre);
    oraculo_prueba_activar();
    // Order matters here: the Oracle's list and the opponents come first, then the row's own
    // preparation, then the start of the duel, and the summon last so that the engine sees it
    // happen.
    lista_de(6, f.lista);
    d.carta(201, EstadisticaCarta{1500, 1000, 1, 2, 5}, 0x24);
    poner(20, 200, 45);
    poner(21, 201, 46);
    if (f.preparar) f.preparar(*this);
    iniciar("");
    poner(6, 100, 7);
    d.escribir(j);
    // The summon mark is used up within the first 9 frames, and 21 more let the immediate effects
    // settle before the check.
    cuadros(9 + 21);
    f.comprobar(*this);
}
// The range is computed from the array, so a row added to FILAS is run without touching this line.
INSTANTIATE_TEST_SUITE_P(Efectos, Plantillas, ::testing::Range(0, (int)(sizeof FILAS / sizeof FILAS[0])));

// ---- Combat: one attack played as the game plays it. Phase 9 with the two objects,
// the battle's damage through the game's routine (the damage hook sits on it), the
// loser removed through the remove routine and the LP lowered, then phase 5 and the
// aftermath 30 frames later. Slot 6 (card 100, ATK 2000) attacks slot 20 (card 200,
// ATK 1000, DEF 1000) unless a row says otherwise.
struct Combate {
    // Rows fill this with designated initialisers, which C++ requires in declaration order, so
    // reordering the fields breaks the calls. A negative defender stands for a direct attack.
    int a = 6, d = 20;
    std::vector<int> caen;  // slots the game removes
    int32_t dano = 0;       // the battle's damage (before the hook)
    int lado_dano = 1;      // the side that takes it
    bool trampa = false;
};

// The engine's own destructions go through this same routine, so the call log shows the game's
// removals and the engine's together, in order.
uint32_t quitar_rutina = 0x80024954u;

// The damage the game's battle routine gave back.
int32_t atacar(Efectos &t, const Combate &c, int cuadros_despues = 31) {
    CpuContexto *ctx = &t.j.ctx;
    // The phase and the pair of objects are written together, before any frame runs, because the
    // engine reads attacker and defender from them when it sees phase 9 begin.
    duelo_fijar_global(ctx, GLOBAL_FASE, FASE_ACCION);
    duelo_fijar_ataque(ctx, (uint32_t)duelo_casilla(ctx, c.a, CASILLA_OBJETO),
                       c.d < 0 ? 0 : (uint32_t)duelo_casilla(ctx, c.d, CASILLA_OBJETO));
    t.cuadros(1);
    // The trap flag comes a frame after the attack starts and is lowered before phase 5, so the
    // engine has to remember it from the combat.
    if (c.trampa) duelo_fijar_global(ctx, GLOBAL_TRAMPA_EN_ATAQUE, 1);
    t.cuadros(1);
    t.j.w32(JUEGO_DANO_COMBATE, (uint32_t)c.dano);
    // The call goes through the game's battle routine, where the damage hook sits, so v is what
    // the hook let through: 1000 normally and 0 when an intimidation cancels it.
    int32_t v = (int32_t)mods_llamar_juego(ctx, JUEGO_COMBATE, 0, 0, 0, 0);
    for (int s : c.caen) mods_llamar_juego(ctx, quitar_rutina, duelo_dir_casilla(s), 0, 0, 0);
    // The LP fall by the value after the hook, on the side named by the row. Using c.dano here
    // would take away LP that the engine had already spared.
    if (v > 0) duelo_fijar_lp(ctx, c.lado_dano, duelo_lp(ctx, c.lado_dano) - v);
    t.cuadros(2);
    duelo_fijar_global(ctx, GLOBAL_TRAMPA_EN_ATAQUE, 0);
    duelo_fijar_global(ctx, GLOBAL_FASE, FASE_CAMPO);
    // The aftermath comes 30 frames after the combat, so the default of 31 includes it. A row that
    // passes a smaller number stops while it is still pending.
    t.cuadros(cuadros_despues);
    return v;
}

struct FilaCombate {
    const char *nombre;
    // The attacker's list goes to slot 6 and the defender's to slot 20.
    std::vector<EfectoDePrueba> atacante, defensor;
    void (*preparar)(Efectos &);
    void (*jugar)(Efectos &);
};

bool en(const std::string &log, const char *texto) { return log.find(texto) != std::string::npos; }

const FilaCombate FILAS_COMBATE[] = {
    {"piercing against defence, lifesteal gains only what was lost", {{"piercing", 0, 0}, {"lifesteal", 0, 0}}, {},
     [](Efectos &t) { t.d.lp(1, 600); t.d.colocar(20, 200, 45, DueloSintetico::DEFENSA); },
     [](Efectos &t) {
         // The battle itself does no damage in this call, so the LP lost come from piercing: 2000
         // - 1000 = 1000, of which side 1 has 600. Lifesteal pays that 600 and side 0 ends at
         // 8600.
         atacar(t, Combate{.caen = {20}});
         EXPECT_EQ(lp(t, 1), 0);
         EXPECT_EQ(lp(t, 0), 8600) << "600 lost, not the 1000 of ATK 2000 - DEF 1000";
     }},
    {"piercing needs the defender in defence", {{"piercing", 0, 0}}, {}, nullptr,
     [](Efectos &t) {
         // Piercing on top of the battle's 1000 would leave side 1 with 6000; 7000 shows that it
         // stayed out, since the defender is in attack position.
         atacar(t, Combate{.caen = {20}, .dano = 1000});
         EXPECT_EQ(lp(t, 1), 7000);
     }},
    {"lifesteal on the battle's damage", {{"lifesteal", 0, 0}}, {}, nullptr,
     [](Efectos &t) {
         EXPECT_EQ(atacar(t, Combate{.caen = {20}, .dano = 1000}), 1000);
         EXPECT_EQ(lp(t, 1), 7000);
         EXPECT_EQ(lp(t, 0), 9000);
     }},
    {"guardian: put back once per copy, again for a new copy", {}, {{"guardian", 0, 0}},
     [](Efectos &t) { t.d.global(GLOBAL_BANDERAS_DEFENSOR, 0x0B00); t.d.global(GLOBAL_BONO_DEFENSOR, 100); },
     [](Efectos &t) {
         CpuContexto *ctx = &t.j.ctx;
         atacar(t, Combate{.caen = {20}, .dano = 1000});
         ASSERT_TRUE(t.ocupada(20));
         // The monster comes back through the game's summon routine on the slot it had, and the
         // refresh routine must be the last call, after the record is in place.
         auto inv = t.llamadas_a(JUEGO_RUTINA_INVOCAR);
         ASSERT_EQ(inv.size(), 1u);
         EXPECT_EQ(inv[0], duelo_dir_casilla(20));
         EXPECT_EQ(t.llamadas().back().dir, JUEGO_RUTINA_REFRESCO);
         for (const Llamada &l : t.llamadas())
             if (l.dir == JUEGO_RUTINA_INVOCAR) EXPECT_EQ(l.a1, 45u) << "the entry index";
         // Of the saved 0x0B00 the restored slot keeps 0x0A00, added to the flags 0x8400. The
         // bonus is put back before the halving: 1000 + 100 = 1100, minus 550, leaves 550.
         EXPECT_EQ(duelo_casilla(ctx, 20, CASILLA_BANDERAS), 0x8000 | 0x0400 | 0x0A00);
         EXPECT_EQ(atk(t, 20), 1100 - 550) << "bono_defensor, then half the ATK (truncated) off";
         EXPECT_EQ(lp(t, 1), 7000) << "the battle's LP stay lost";
         atacar(t, Combate{.caen = {20}, .dano = 450});
         EXPECT_FALSE(t.ocupada(20)) << "the same copy is not saved twice";
         // Card 200 again but from entry 46, and the engine tells copies apart by entry, so the
         // mark left by entry 45 does not count against it.
         t.poner(20, 200, 46);
         t.d.escribir(t.j);
         t.cuadros(2);
         atacar(t, Combate{.caen = {20}, .dano = 1000});
         EXPECT_TRUE(t.ocupada(20)) << "a new copy is saved again";
     }},
    {"intimidate: no damage only from the battle's call, LP given back, once per turn", {}, {{"intimidate", 0, 0}},
     nullptr,
     [](Efectos &t) {
         CpuContexto *ctx = &t.j.ctx;
         // The same damage routine called from elsewhere keeps its 1000, although slot 20 has the
         // effect. The hook must cancel damage solely for the battle, or other uses of the routine
         // would change too.
         t.j.w32(JUEGO_DANO_COMBATE, 1000);
         EXPECT_EQ(mods_llamar_juego(ctx, JuegoPrueba::rutina("duelo.resultado_combate"), 0, 0, 0, 0), 1000u)
             << "another caller: untouched";
         EXPECT_EQ(atacar(t, Combate{.caen = {20}, .dano = 1000}), 0);
         EXPECT_TRUE(t.ocupada(20));
         EXPECT_EQ(lp(t, 1), 8000);
         // Damage the game takes some other way is given back.
         duelo_fijar_global(ctx, GLOBAL_FASE, FASE_ACCION);
         duelo_fijar_ataque(ctx, (uint32_t)duelo_casilla(ctx, 6, CASILLA_OBJETO), 0);
         t.cuadros(1);
         EXPECT_EQ(efectos_duelo.casilla_intimidacion, -1) << "a direct attack: no defender";
         duelo_fijar_global(ctx, GLOBAL_FASE, FASE_CAMPO);
         t.cuadros(31);
         EXPECT_EQ(atacar(t, Combate{.caen = {20}, .dano = 1000}), 1000) << "used up this turn";
         EXPECT_FALSE(t.ocupada(20));
         EXPECT_EQ(lp(t, 1), 7000);
         t.poner(20, 200, 45);
         // escribir puts the whole synthetic duel back, LP included, so the 7000 has to be set
         // again after it.
         t.d.escribir(t.j);
         duelo_fijar_lp(ctx, 1, 7000);
         // Two turn ends bring side 0 back in turn, which is needed for another attack from slot
         // 6.
         fin_de_turno(t);
         fin_de_turno(t);
         t.cuadros(2);
         atacar(t, Combate{.caen = {20}});
         EXPECT_TRUE(t.ocupada(20)) << "the same copy again: the end of turn cleared the mark";
     }},
    {"intimidate gives back LP lost during the combat", {}, {{"intimidate", 0, 0}}, nullptr,
     [](Efectos &t) {
         CpuContexto *ctx = &t.j.ctx;
         duelo_fijar_global(ctx, GLOBAL_FASE, FASE_ACCION);
         duelo_fijar_ataque(ctx, (uint32_t)duelo_casilla(ctx, 6, CASILLA_OBJETO), (uint32_t)duelo_casilla(ctx, 20, CASILLA_OBJETO));
         t.cuadros(1);
         // The LP are lowered straight in the record, past the damage hook, and the next frame
         // restores the value noted when the combat began.
         duelo_fijar_lp(ctx, 1, 7000);
         t.cuadros(1);
         EXPECT_EQ(lp(t, 1), 8000);
     }},
    {"rage after a kill", {{"rage", 300, 0}}, {}, nullptr,
     [](Efectos &t) { atacar(t, Combate{.caen = {20}, .dano = 1000}); EXPECT_EQ(atk(t, 6), 2300); }},
    {"rage not with a trap", {{"rage", 300, 0}}, {}, nullptr,
     [](Efectos &t) { atacar(t, Combate{.caen = {20}, .trampa = true}); EXPECT_EQ(atk(t, 6), 2000); }},
    {"rage of the defender", {}, {{"rage", 0, 0}},
     [](Efectos &t) { t.poner(20, 202, 45); },
     [](Efectos &t) { atacar(t, Combate{.caen = {6}, .dano = 1000, .lado_dano = 0}); EXPECT_EQ(atk(t, 20), 3200); }},
    {"vengeance takes the attacker", {}, {{"vengeance", 0, 0}}, nullptr,
     [](Efectos &t) {
         atacar(t, Combate{.caen = {20}, .dano = 1000});
         EXPECT_FALSE(t.ocupada(6));
         // Slot 6 is the last removal, after the game's own removal of slot 20: the revenge
         // belongs to the aftermath and not to the battle.
         EXPECT_EQ(t.llamadas_a(quitar_rutina).back(), duelo_dir_casilla(6));
     }},
    {"vengeance not with a trap", {}, {{"vengeance", 0, 0}}, nullptr,
     [](Efectos &t) { atacar(t, Combate{.caen = {20}, .trampa = true}); EXPECT_TRUE(t.ocupada(6)); }},
    {"vengeance not when both fell", {{"vengeance", 0, 0}}, {{"vengeance", 0, 0}}, nullptr,
     [](Efectos &t) {
         atacar(t, Combate{.caen = {6, 20}});
         EXPECT_EQ(t.llamadas_a(quitar_rutina).size(), 2u) << "only the game's two removals";
     }},
    {"last breath of the defender, also with a trap", {}, {{"last-breath", 700, 0}}, nullptr,
     [](Efectos &t) {
         // A trap stops rage and vengeance in the rows above, yet the last breath still costs the
         // attacker's side 700. The defender's own side loses nothing.
         atacar(t, Combate{.caen = {20}, .trampa = true});
         EXPECT_EQ(lp(t, 0), 7300);
         EXPECT_EQ(lp(t, 1), 8000);
     }},
    {"last breath of the attacker", {{"last-breath", 0, 0}}, {},
     [](Efectos &t) { t.poner(20, 202, 45); },
     [](Efectos &t) {
         atacar(t, Combate{.caen = {6}, .dano = 1000, .lado_dano = 0});
         EXPECT_EQ(lp(t, 1), 7500) << "the default 500";
         EXPECT_EQ(lp(t, 0), 7000);
     }},
    {"a new attack runs the aftermath first", {{"rage", 300, 0}}, {}, nullptr,
     [](Efectos &t) {
         // Five frames are too few for the aftermath, so state 2, waiting, is still in force. The
         // second attack removes nobody and runs no frames after it, so the gain of 300 has to
         // belong to the first.
         atacar(t, Combate{.caen = {20}}, 5);
         EXPECT_EQ(efectos_duelo.estado_combate, 2u);
         EXPECT_EQ(atk(t, 6), 2000);
         atacar(t, Combate{.a = 6, .d = 21}, 0);
         EXPECT_EQ(atk(t, 6), 2300) << "the first aftermath ran when the second attack began";
         EXPECT_EQ(efectos_duelo.casilla_defensor, 21);
     }},
    {"an attacker object naming no monster zone is not tracked", {{"rage", 300, 0}}, {}, nullptr,
     [](Efectos &t) {
         // Slot 0 is a hand slot, so its object does not lead to a monster zone and the engine
         // records no attacker.
         atacar(t, Combate{.a = 0, .caen = {20}});
         EXPECT_EQ(atk(t, 6), 2000);
         EXPECT_EQ(efectos_duelo.casilla_atacante, -1);
     }},
};

class Combates : public Efectos, public ::testing::WithParamInterface<int> {};

TEST_P(Combates, Fila) {
    const FilaCombate &f = FILAS_COMBATE[GetParam()];
    SCOPED_TRACE(f.nombre);
    oraculo_prueba_activar();
    lista_de(6, f.atacante);
    lista_de(20, f.defensor);
    poner(20, 200, 45);
    poner(21, 201, 46);
    // Unlike the template rows, the attacker is on the field before iniciar: these rows need an
    // attack, not a summon.
    poner(6, 100, 7);
    if (f.preparar) f.preparar(*this);
    iniciar("");
    cuadros(20);
    f.jugar(*this);
}
INSTANTIATE_TEST_SUITE_P(Efectos, Combates, ::testing::Range(0, (int)(sizeof FILAS_COMBATE / sizeof FILAS_COMBATE[0])));

// ---- Last breath outside combat ----

TEST_F(Efectos, UltimoAlientoFueraDeCombate) {
    oraculo_prueba_activar();
    // The lists follow the slot and not the card, so slot 22 needs one too; without it the card
    // moved there below would stay quiet for the wrong reason.
    lista_de(21, {{"last-breath", 600, 0}});
    lista_de(22, {{"last-breath", 600, 0}});
    poner(21, 201, 46);
    iniciar("");
    CpuContexto *ctx = &j.ctx;
    // Removes through the hooked routine and then empties the slot in the synthetic duel as well,
    // because the next escribir would otherwise bring the card back.
    auto quitar = [&](int s) {
        mods_llamar_juego(ctx, quitar_rutina, duelo_dir_casilla(s), 0, 0, 0);
        d.vaciar(s);  // so a later escribir keeps it empty
    };
    cuadros(60);
    quitar(21);
    cuadros(30);
    EXPECT_EQ(lp(*this, 0), 8000) << "not armed before 121 frames";
    poner(21, 201, 46);
    d.escribir(j);
    // Past the 121 frames that arm the effect. The loss then comes on the frames after the 20 of
    // grace: 8000 - 600 = 7400.
    cuadros(130);
    testing::internal::CaptureStderr();
    quitar(21);
    cuadros(20);
    EXPECT_EQ(lp(*this, 0), 8000) << "20 frames of grace";
    cuadros(2);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lp(*this, 0), 7400);
    EXPECT_TRUE(en(log, "último aliento: la carta 201 (casilla 21) destruida fuera de combate: el jugador 1 pierde 600 LP"))
        << log;
    // The synthetic duel still holds 8000 LP, and the next escribir would undo the loss, so it is
    // brought up to date first.
    d.lp(0, 7400);
    // Moved to another zone within 2 frames: nothing.
    poner(21, 201, 46);
    d.escribir(j);
    cuadros(3);
    quitar(21);
    cuadros(1);
    // One frame after leaving slot 21 the same entry, 46, shows up in slot 22, within the wait, so
    // the engine takes it as moved and not as destroyed.
    poner(22, 201, 46);
    d.escribir(j);
    cuadros(30);
    EXPECT_EQ(lp(*this, 0), 7400);
    // Fusion material: nothing.
    duelo_fijar_global(ctx, GLOBAL_FASE, FASE_FUSION);
    quitar(22);
    cuadros(2);
    duelo_fijar_global(ctx, GLOBAL_FASE, FASE_MANO);
    cuadros(30);
    EXPECT_EQ(lp(*this, 0), 7400);
    // Ritual tribute: a choice menu with a ritual spell in course.
    d.carta(300, EstadisticaCarta{0, 0, 0, 0, TIPO_RITUAL}, 0);
    poner(22, 201, 46);
    d.escribir(j);
    cuadros(3);
    // Both values are needed to recognise a tribute: the choice menu is open and the spell in
    // course is card 300, registered above with the ritual type.
    duelo_fijar_global(ctx, GLOBAL_MENU_ELECCION, 1);
    duelo_fijar_global(ctx, GLOBAL_MAGIA_EN_CURSO, 300);
    quitar(22);
    cuadros(2);
    duelo_fijar_global(ctx, GLOBAL_MENU_ELECCION, 0);
    cuadros(30);
    EXPECT_EQ(lp(*this, 0), 7400);
}

// ---- LP rules ----

TEST_F(Efectos, LpEntreCeroYTope) {
    iniciar(R"({"carta": 100, "efectos": [{"plantilla": "rage"}]})");
    for (auto [v, esperado] : {std::pair{40000, 32000}, {-5, 0}, {32000, 32000}, {1, 1}}) {
        // Values are clamped to 0..32000 before they are written, so 40000 becomes 32000 and -5
        // becomes 0, while the two limits themselves pass.
        efectos_fijar_lp(0, v);
        EXPECT_EQ(lp(*this, 0), esperado) << v;
    }
}

TEST_F(Efectos, CuracionTrasCeroSeDeshace) {
    iniciar(R"({"carta": 100, "efectos": [{"plantilla": "rage"}]})");
    duelo_fijar_lp(&j.ctx, 1, 0);
    // The engine needs to have seen the side at 0 for the later rise to count as healing after a
    // loss.
    cuadros(2);
    duelo_fijar_lp(&j.ctx, 1, 500);
    testing::internal::CaptureStderr();
    cuadros(1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lp(*this, 1), 0);
    EXPECT_TRUE(en(log, "LP del jugador 2: de 0 a 500 (una curación): vuelven a 0, ya perdió")) << log;
    // In the results phase the same rise is left alone, so the rule does not get in the way of the
    // game once the duel is over.
    duelo_fijar_global(&j.ctx, GLOBAL_FASE, FASE_RESULTADOS);
    cuadros(1);
    duelo_fijar_lp(&j.ctx, 1, 500);
    cuadros(1);
    EXPECT_EQ(lp(*this, 1), 500) << "outside phases 2..10";
}

TEST_F(Efectos, DueloParadoEnCero) {
    iniciar(R"({"carta": 100, "efectos": [{"plantilla": "rage"}]})");
    CpuContexto *ctx = &j.ctx;
    duelo_fijar_lp(ctx, 1, 0);
    testing::internal::CaptureStderr();
    int reinicios = 0, cuadro = 0;
    for (; cuadro < 2000 && duelo_fase(ctx) != FASE_RESULTADOS; cuadro++) {
        // The waiting phase is written again on each frame to imitate a field that stays stuck
        // whatever the engine does. A restart shows as the bare phase 5, without the waiting bit.
        duelo_fijar_global(ctx, GLOBAL_FASE, FASE_ESPERA | FASE_CAMPO);
        cuadros(1);
        if (duelo_fase_completa(ctx) == FASE_CAMPO) reinicios++;
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reinicios, 3);
    // Three restarts, 90 frames apart, and then 600 more frames before the duel is sent to its
    // results: 270 + 600 = 870.
    EXPECT_EQ(cuadro, 3 * 90 + 600);
    EXPECT_EQ(duelo_global(ctx, GLOBAL_GANADOR), 0) << "side 0 still has LP";
    EXPECT_TRUE(en(log, "LP en 0 (jugador 8000, máquina 0) con el campo quieto: vuelve a empezar la fase 5")) << log;
    EXPECT_TRUE(en(log, "a los resultados (gana el jugador)")) << log;
    // The hand waiting counts only with side 0 in turn; nothing during an online duel.
    efectos_reiniciar_duelo();
    duelo_fijar_lp(ctx, 0, 0);
    duelo_fijar_lp(ctx, 1, 8000);
    duelo_fijar_global(ctx, GLOBAL_TURNO, 1);
    // 100 frames are more than the 90 that would bring a restart, so the unchanged phase shows
    // that a waiting hand on side 1's turn is not taken as a stopped duel.
    for (int k = 0; k < 100; k++) {
        duelo_fijar_global(ctx, GLOBAL_FASE, FASE_ESPERA | FASE_MANO);
        cuadros(1);
    }
    EXPECT_EQ(duelo_fase_completa(ctx), FASE_ESPERA | FASE_MANO);
    // Now side 0 is in turn and the wait would count; the online duel is the one thing that holds
    // the engine back, even over 700 frames.
    red_prueba_fijar(0, 0);
    duelo_fijar_global(ctx, GLOBAL_TURNO, 0);
    for (int k = 0; k < 700; k++) cuadros(1);
    red_prueba_fijar(-1, 0);
    EXPECT_EQ(duelo_fase_completa(ctx), FASE_ESPERA | FASE_MANO);
}

// A state loaded after a loss or with a last-breath card gone does not inherit the
// watchers of the duel that was left.
TEST_F(Efectos, CargarUnEstadoOlvidaLosVigias) {
    oraculo_prueba_activar();
    lista_de(21, {{"last-breath", 600, 0}});
    poner(21, 201, 46);
    iniciar("");
    CpuContexto *ctx = &j.ctx;
    // Long enough for the last breath of slot 21 to be armed, so that there is a watcher to
    // forget.
    cuadros(150);
    std::vector<uint8_t> buf(1024);
    FlujoEstado w{0, buf.data(), 0, buf.size(), 0, 0};
    efectos_estado(&w);
    duelo_fijar_lp(ctx, 1, 0);
    cuadros(2);
    // The loaded state: LP back, and a duel whose zone 21 is empty.
    FlujoEstado l{1, buf.data(), 0, w.posicion, 0, 0};
    efectos_estado(&l);
    ASSERT_EQ(l.error, 0u);
    duelo_fijar_lp(ctx, 1, 8000);
    // The card is taken out by writing the record, not through the removal routine, as when RAM is
    // replaced by a loaded state. The 40 frames that follow exceed the grace of a last breath.
    duelo_fijar_casilla(ctx, 21, CASILLA_BANDERAS, 0);
    duelo_fijar_casilla(ctx, 21, CASILLA_CARTA, 0);
    cuadros(40);
    EXPECT_EQ(lp(*this, 1), 8000) << "not forced back to 0";
    EXPECT_EQ(lp(*this, 0), 8000) << "no last breath for a card the loaded duel lacks";
}

// ---- Searcher: requests from combat, bringing a card up, its summon and flash, and
// the game's searcher rows in RAM. A lockstep duel (the test seam of red/).
const char *BUSCADORES = R"({"carta": 300, "efectos": [{"plantilla": "search-on-death", "atkMaximo": 1500}]},
                            {"carta": 301, "efectos": [{"plantilla": "search-on-death", "atkMaximo": 2500}]})";

struct Buscador : Efectos {
    // Both searchers have an ATK under either limit, so they can be found by each other. The
    // fixture starts a lockstep duel and turns the menu driver on; TearDown of the base class ends
    // the network part.
    Buscador() {
        d.carta(300, EstadisticaCarta{500, 500, 1, 2, 3}, 0x14);
        d.carta(301, EstadisticaCarta{600, 500, 1, 2, 3}, 0x14);
        red_prueba_fijar(0, 0);
        menus = true;
    }
};

TEST_F(Buscador, PedidosDesdeElCombate) {
    poner(6, 100, 7);
    poner(20, 300, 45);
    poner(21, 301, 46);
    iniciar(BUSCADORES);
    EstadoEfectosDuelo &e = efectos_duelo;
    testing::internal::CaptureStderr();
    atacar(*this, Combate{.caen = {20}});
    atacar(*this, Combate{.d = 21, .caen = {21}});
    std::string log = testing::internal::GetCapturedStderr();
    // Two searchers of side 1 have fallen, with limits of 1500 and 2500. The requests are counted,
    // but one limit is kept for the side, the larger one.
    EXPECT_EQ(e.busca_pedidos[1], 2);
    EXPECT_EQ(e.busca_atk[1], 2500) << "the higher limit for both";
    EXPECT_EQ(e.busca_bloqueada[1], 0);
    EXPECT_TRUE(en(log, "Buscador del jugador 2 (carta 300, casilla 20) destruido en combate: elige al empezar su turno "
                        "(ATK <= 1500)"))
        << log;
    // The counter is set to its maximum by hand, so that one more death shows whether it goes past
    // 10.
    e.busca_pedidos[1] = 10;
    poner(22, 300, 47);
    d.escribir(j);
    cuadros(2);
    atacar(*this, Combate{.d = 22, .caen = {22}});
    EXPECT_EQ(e.busca_pedidos[1], 10) << "at most 10";
    poner(23, 300, 48);
    d.escribir(j);
    cuadros(2);
    atacar(*this, Combate{.d = 23, .caen = {23}, .trampa = true});
    EXPECT_EQ(e.busca_pedidos[1], 10);
    // One of side 0 falling in side 0's own turn waits for its next turn.
    poner(7, 300, 8);
    d.escribir(j);
    cuadros(2);
    atacar(*this, Combate{.a = 7, .d = 21, .caen = {7}});
    EXPECT_EQ(e.busca_pedidos[0], 1);
    // This death happens in its owner's own turn, so the request is blocked until the turn passes.
    // The earlier deaths of side 1 came during side 0's turn and were not blocked.
    EXPECT_EQ(e.busca_bloqueada[0], 1);
    fin_de_turno(*this);
    EXPECT_EQ(e.busca_bloqueada[0], 0) << "cleared while the other side is in turn";
}

void llenar_imagen(Efectos &t, uint32_t i, uint8_t semilla) {
    // Each byte of the block depends on its position and on the seed, so two blocks with different
    // seeds differ in every byte and a partial swap does not go unnoticed.
    for (uint32_t k = 0; k < IMAGEN_TAMANO; k++) bus_escribir8(&t.j.ctx, DUELO_IMAGENES + IMAGEN_TAMANO * i + k, (uint8_t)(semilla + k * 7));
}
bool imagen_es(Efectos &t, uint32_t i, uint8_t semilla) {
    for (uint32_t k = 0; k < IMAGEN_TAMANO; k++)
        if (bus_leer8(&t.j.ctx, DUELO_IMAGENES + IMAGEN_TAMANO * i + k) != (uint8_t)(semilla + k * 7)) return false;
    return true;
}

TEST_F(Buscador, SubirAlMazoCambiaEntradasEImagenes) {
    iniciar(BUSCADORES);
    CpuContexto *ctx = &j.ctx;
    duelo_fijar_entrada(ctx, 49, ENTRADA_CARTA, 301);
    duelo_fijar_entrada(ctx, 49, ENTRADA_ORIGEN, 33);
    duelo_fijar_entrada(ctx, 49, ENTRADA_CAMBIADA, 1);
    uint32_t carta45 = (uint32_t)duelo_entrada(ctx, 45, ENTRADA_CARTA);
    llenar_imagen(*this, 45, 1);
    llenar_imagen(*this, 49, 2);
    // Position 9 of side 1 is entry 49. The side has drawn 5 cards, so the top of its deck is
    // entry 45, and that is the number returned. Card, origin, changed mark and picture trade
    // places between the two, and the count goes up to 6.
    EXPECT_EQ(efectos_subir_al_mazo(1, 9), 45);
    EXPECT_EQ(duelo_entrada(ctx, 45, ENTRADA_CARTA), 301);
    EXPECT_EQ(duelo_entrada(ctx, 45, ENTRADA_ORIGEN), 33);
    EXPECT_EQ(duelo_entrada(ctx, 45, ENTRADA_CAMBIADA), 1);
    EXPECT_EQ((uint32_t)duelo_entrada(ctx, 49, ENTRADA_CARTA), carta45);
    EXPECT_EQ(duelo_entrada(ctx, 49, ENTRADA_ORIGEN), 5);
    EXPECT_EQ(duelo_entrada(ctx, 45, ENTRADA_INDICE), 45) << "the game's index bytes stay";
    EXPECT_TRUE(imagen_es(*this, 45, 2));
    EXPECT_TRUE(imagen_es(*this, 49, 1));
    EXPECT_EQ(duelo_robadas(ctx, 1), 6);
    // An index byte of 80 or more names no picture block: the slots and entries stay.
    std::vector<uint8_t> antes(DUELO_ENTRADAS_FIN + 1 - DUELO_CASILLAS);
    duelo_fijar_entrada(ctx, 48, ENTRADA_INDICE, 80);  // its block would be the slots
    // The snapshot is taken after the index has been spoiled, so that the comparison counts what
    // the call changes and nothing else.
    for (size_t k = 0; k < antes.size(); k++) antes[k] = bus_leer8(&j.ctx, DUELO_CASILLAS + (uint32_t)k);
    testing::internal::CaptureStderr();
    EXPECT_EQ(efectos_subir_al_mazo(1, 8), 46);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(en(log, "imagen de la entrada fuera de los bloques")) << log;
    int distintos = 0;
    for (size_t k = 0; k < antes.size(); k++) distintos += antes[k] != bus_leer8(&j.ctx, DUELO_CASILLAS + (uint32_t)k);
    EXPECT_LE(distintos, 8) << "only the two entries' card and origin words";
    // Refusals.
    testing::internal::CaptureStderr();
    // By now 7 cards are drawn, so position 3 has left the deck, and 40 is past the last position,
    // 39. Both are refused with -1.
    EXPECT_EQ(efectos_subir_al_mazo(1, 3), -1) << "already dealt";
    EXPECT_EQ(efectos_subir_al_mazo(1, 40), -1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(en(log, "Buscador del jugador 2: no se pudo invocar la carta 0 (robadas 7, casilla 20)")) << log;
}

TEST_F(Buscador, InvocarConPosicionYDestello) {
    iniciar(BUSCADORES);
    CpuContexto *ctx = &j.ctx;
    struct { int posicion; uint32_t banderas; } casos[] = {
        {-1, 0x8400}, {0, 0x8400}, {1, 0x9000}, {2, 0x8C00}, {4, 0x8600}, {7, 0x9A00},
    };
    for (auto &c : casos) {
        efectos_invocar_busca(1, 47, 22, c.posicion);
        // The position is a set of bits over 0x8000: bit 0 puts 0x1000 in place of 0x0400, bit 1
        // adds 0x0800 and bit 2 adds 0x0200. So 7 gives 0x8000 + 0x1000 + 0x0800 + 0x0200 =
        // 0x9A00, and -1 is treated like 0.
        EXPECT_EQ(duelo_casilla(ctx, 22, CASILLA_BANDERAS), (int32_t)c.banderas) << c.posicion;
        // The zone is freed for the next case; a summon into an occupied one would go to another
        // slot.
        mods_llamar_juego(ctx, quitar_rutina, duelo_dir_casilla(22), 0, 0, 0);
    }
    // The flash: grey 0 at the summon, then up over 24 frames and down to 128 at 44.
    efectos_invocar_busca(1, 47, 23, -1);
    uint32_t objeto = (uint32_t)duelo_casilla(ctx, 23, CASILLA_OBJETO);
    // The first sample is taken before any frame runs, so visto[n] is the colour after n frames.
    std::vector<uint32_t> visto{j.r32(objeto + OBJETO_COLOR)};
    for (int k = 0; k < 50; k++) {
        cuadros(1);
        visto.push_back(j.r32(objeto + OBJETO_COLOR));
    }
    for (int n = 0; n <= 50; n++) {
        // Integer division decides the exact greys: 255 * 23 / 24 is 244 at frame 23, and 255 - 19
        // * 127 / 20 is 135 at frame 43. The same grey goes into the three colour bytes.
        int g = n == 0 ? 0 : n < 24 ? 255 * n / 24 : n < 44 ? 255 - (n - 24) * 127 / 20 : 128;
        EXPECT_EQ(visto[n], (uint32_t)g * 0x010101u) << n;
    }
    EXPECT_EQ(visto[23], 244u * 0x010101u);
    EXPECT_EQ(visto[43], 135u * 0x010101u);
    EXPECT_TRUE(efectos_invocada_por_busca(23));
    // An occupied zone sends the card to the first free one; no free zone loses it.
    testing::internal::CaptureStderr();
    // Zone 23 holds the card summoned above, so this one lands in zone 20. The loop then fills
    // what is left, and the last call, which asks for no zone in particular, finds none free.
    efectos_invocar_busca(1, 48, 23, -1);
    EXPECT_EQ(duelo_casilla(ctx, 20, CASILLA_CARTA), duelo_entrada(ctx, 48, ENTRADA_CARTA));
    for (int s = 21; s <= 24; s++)
        if (!duelo_casilla_ocupada(ctx, s)) efectos_invocar_busca(1, 49, s, -1);
    efectos_invocar_busca(1, 45, -1, -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(en(log, "Buscador del jugador 2: la casilla 23 pedida está ocupada (va a la primera libre)")) << log;
    EXPECT_TRUE(en(log, "no tiene casilla libre (se pierde)")) << log;
    EXPECT_TRUE(en(log, "Buscador del jugador 2: invoca la carta")) << log;
}

// The game's searcher rows: card, kind 6, sub-kind, limit; other rows around them.
void poner_tabla(Efectos &t, uint32_t o, bool fin = true) {
    // The second halfword packs the kind in its low byte and the sub-kind in its high byte, so
    // 0x0106 is kind 6 with sub-kind 1. In RAM the kind is the byte at offset 2 of each 8-byte
    // row. The rows of cards 17 and 18 have other kinds and must not be picked up.
    const uint16_t filas[][3] = {{17, 0x0102, 0}, {300, 0x0106, 1500}, {18, 0x0903, 5}, {301, 0x0206, 2500}};
    for (auto &f : filas) {
        bus_escribir16(&t.j.ctx, 0x80000000u | o, f[0]);
        bus_escribir16(&t.j.ctx, 0x80000000u | (o + 2), f[1]);
        bus_escribir16(&t.j.ctx, 0x80000000u | (o + 4), f[2]);
        bus_escribir16(&t.j.ctx, 0x80000000u | (o + 6), 0);
        o += 8;
    }
    // A zero word ends the table. Leaving it out makes the rows run on into whatever follows.
    if (fin) t.j.w32(0x80000000u | o, 0);
}

TEST_F(Buscador, FilasDelJuegoEncontradasYApagadas) {
    iniciar(BUSCADORES);
    for (uint32_t o : {0x150000u, 0x1FFFD8u}) {  // the second ends 8 bytes below the top
        SCOPED_TRACE(o);
        // The 40 bytes are saved and put back so that the second pass finds its own table and not
        // the one from the first.
        std::vector<uint8_t> guardado(j.ctx.ram + o, j.ctx.ram + o + 40);
        poner_tabla(*this, o);
        uint32_t inicio = 0, filas[EFECTOS_FILAS_BUSCA];
        ASSERT_EQ(efectos_busca_escanear(j.ctx.ram, &inicio, filas), 2u);
        EXPECT_EQ(inicio, o);
        // The searcher rows are the second and the fourth, at 8 and 24 bytes from the start.
        EXPECT_EQ(filas[0], o + 8);
        EXPECT_EQ(filas[1], o + 24);
        memcpy(j.ctx.ram + o, guardado.data(), guardado.size());
    }
    // Running into the top of RAM is no table: rows past 2 MB would wrap to low RAM.
    poner_tabla(*this, 0x200000u - 32, false);
    // The four rows fill the last 32 bytes of RAM with no end mark, so a scan that does not check
    // its bound would go on past 0x200000.
    uint32_t inicio = 0, filas[EFECTOS_FILAS_BUSCA];
    EXPECT_EQ(efectos_busca_escanear(j.ctx.ram, &inicio, filas), 0u);
    memset(j.ctx.ram + 0x200000u - 32, 0, 32);

    poner_tabla(*this, 0x150000u);
    testing::internal::CaptureStderr();
    cuadros(60);  // scans are 60 frames apart
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(en(log, "Buscador: tabla de efectos del MIPS en 80150000, 2 filas de Buscador")) << log;
    EXPECT_EQ(bus_leer8(&j.ctx, 0x80150008u + 2), 0) << "switched off in the lockstep";
    // Plays the game restoring the row. The engine has to clear the kind again on the next frame,
    // or the game's own searcher would run beside the engine's menu.
    bus_escribir8(&j.ctx, 0x80150008u + 2, 6);
    cuadros(1);
    EXPECT_EQ(bus_leer8(&j.ctx, 0x80150008u + 2), 0) << "every frame";
    // The game-view variant leaves the game's own searcher on.
    red_prueba_fijar(0, 1);
    bus_escribir8(&j.ctx, 0x80150008u + 2, 6);
    cuadros(1);
    EXPECT_EQ(bus_leer8(&j.ctx, 0x80150008u + 2), 6);
    // A kept row that changes forgets the table.
    bus_escribir16(&j.ctx, 0x80150018u, 17);
    cuadros(1);
    EXPECT_EQ(efectos_filas_busca_conocidas(nullptr), 0u);
}

TEST_F(Buscador, SinTablaAvisaUnaVezYSigueMirando) {
    iniciar(BUSCADORES);
    testing::internal::CaptureStderr();
    // Twelve scan intervals without a table give one notice, and the search goes on afterwards, as
    // the table added later proves.
    cuadros(60 * 12);
    std::string log = testing::internal::GetCapturedStderr();
    size_t n = 0;
    for (size_t p = 0; (p = log.find("no encuentro la tabla de efectos del MIPS", p)) != std::string::npos; p++) n++;
    EXPECT_EQ(n, 1u) << log;
    poner_tabla(*this, 0x150000u);
    int k = 0;
    while (!efectos_filas_busca_conocidas(nullptr) && k < 200) cuadros(1), k++;
    EXPECT_EQ(efectos_filas_busca_conocidas(nullptr), 2u);
    EXPECT_LE(k, 60) << "the next scan, 60 frames after the last";
}

// ---- Choice menus driven by the pad words of the lockstep exchange ----

struct Menus : Buscador {
    // Side 1's deck from robadas 5: entry 47 card 300 (ATK 500), entry 50 card 301 (600);
    // the rest is no card, a card above the limit, a spell, or already dealt.
    void preparar_mazo() {
        d.carta(400, EstadisticaCarta{0, 0, 0, 0, 20}, 0);
        for (int e = 40; e < 80; e++) d.mazo[e].carta = 0;
        // Entry 43 is position 3, under the 5 cards already drawn, so this copy of card 300 is not
        // offered. With a limit of 1500, entries 47 and 50 remain: card 202 has ATK 3000 and card
        // 400 is a spell.
        d.mazo[43].carta = 300;
        d.mazo[47].carta = 300;
        d.mazo[50].carta = 301;
        d.mazo[52].carta = 202;
        d.mazo[53].carta = 400;
    }
    // Leaves the state as a searcher's death in combat would, with one request and its limit,
    // without having to play the combat.
    void pedir(int p, int16_t limite) {
        efectos_duelo.busca_atk[p] = limite;
        efectos_duelo.busca_pedidos[p] = 1;
    }
    // Returns the cards on offer in menu order; the cursor and the seconds left are filled in when
    // the caller asks for them.
    std::vector<int32_t> opciones(int32_t *cursor = nullptr, int32_t *segundos = nullptr) {
        int32_t cartas[80], tipo, atk;
        uint8_t abajo[80];
        uint32_t n = efectos_menu_remoto_opciones(&tipo, cartas, abajo, 80, cursor, &atk, segundos);
        return std::vector<int32_t>(cartas, cartas + n);
    }
    // One frame down and one frame up. The release matters because the menu reacts to new presses,
    // so two calls with the same button count as two.
    void pulsar(int p, uint16_t b) {
        pads[p] = b;
        cuadros(1);
        pads[p] = 0;
        cuadros(1);
    }
};

TEST_F(Menus, BuscadorConElMandoDelJugador2) {
    preparar_mazo();
    d.turno(1);
    iniciar(BUSCADORES);
    pedir(1, 1500);
    testing::internal::CaptureStderr();
    pads[1] = BOTON_CRUZ;  // held when the menu opens: not a new press
    cuadros(2);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(en(log, "Buscador del jugador 2: se abre su menú (fase 4)")) << log;
    ASSERT_EQ(efectos_menu_remoto_lado(), 1);
    EXPECT_EQ(efectos_menu_remoto_tipo(), 0);
    int32_t cursor, segundos;
    EXPECT_EQ(opciones(&cursor, &segundos), (std::vector<int32_t>{300, 301}));
    EXPECT_EQ(cursor, 0);
    // The seconds are rounded up from the frames left of 3600: with 1 frame used, 3658 / 60 gives
    // 60, and at 3600 the result is 0.
    EXPECT_EQ(segundos, (3659 - efectos_duelo.menu_cuadros) / 60);
    EXPECT_EQ(efectos_duelo.eleccion, 0) << "a held button is no new press";
    EXPECT_EQ(salida[1], 0) << "the chooser's word never reaches the game";
    EXPECT_EQ(efectos_duelo.busca_pedidos[1], 0);
    pads[1] = BOTON_DERECHA;
    // The button is held for three frames and the cursor moves one place, from 0 to 1. The release
    // after it makes the following press count again.
    cuadros(3);
    opciones(&cursor);
    EXPECT_EQ(cursor, 1) << "only new presses move";
    pulsar(1, 0);
    pulsar(1, BOTON_DERECHA);
    opciones(&cursor);
    EXPECT_EQ(cursor, 0) << "right wraps";
    pulsar(1, BOTON_IZQUIERDA);
    opciones(&cursor);
    EXPECT_EQ(cursor, 1) << "left wraps";
    testing::internal::CaptureStderr();
    pads[1] = BOTON_CRUZ;
    cuadros(1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(en(log, "Buscador del jugador 2: eligió la carta 301\n")) << log;
    EXPECT_EQ(efectos_menu_remoto_lado(), -1);
    // The choice is stored as position plus one, so that 0 can mean no choice. Card 301 is entry
    // 50, position 10 of side 1, hence 11.
    EXPECT_EQ(efectos_duelo.eleccion, 11);
    EXPECT_EQ(efectos_duelo.eleccion_lado, 1);
    // The pad stays blank while held, and at least 16 frames.
    cuadros(30);
    EXPECT_EQ(salida[1], 0);
    pads[1] = 0;
    cuadros(1);
    pads[1] = BOTON_ARRIBA;
    cuadros(1);
    EXPECT_EQ(salida[1], BOTON_ARRIBA) << "released: the lock is gone";
    pads[1] = 0;
    // Carried out in phase 5: entry 50 to the top (45), summoned face-up in attack.
    duelo_fijar_global(&j.ctx, GLOBAL_FASE, FASE_CAMPO);
    cuadros(1);
    EXPECT_EQ(duelo_robadas(&j.ctx, 1), 6);
    EXPECT_EQ(duelo_entrada(&j.ctx, 45, ENTRADA_CARTA), 301);
    EXPECT_EQ(duelo_casilla(&j.ctx, 20, CASILLA_CARTA), 301);
    EXPECT_EQ(duelo_casilla(&j.ctx, 20, CASILLA_BANDERAS), 0x8400);
    EXPECT_EQ(efectos_duelo.eleccion, 0);
}

TEST_F(Menus, CierresYTiempo) {
    preparar_mazo();
    d.mazo[50].carta = 0;  // one candidate
    d.turno(1);
    iniciar(BUSCADORES);
    pedir(1, 1500);
    cuadros(1);
    ASSERT_EQ(efectos_menu_remoto_lado(), 1);
    pulsar(1, BOTON_DERECHA);
    pulsar(1, BOTON_IZQUIERDA);
    int32_t cursor;
    EXPECT_EQ(opciones(&cursor), (std::vector<int32_t>{300}));
    EXPECT_EQ(cursor, 0) << "one candidate stays put";
    testing::internal::CaptureStderr();
    // Time runs out after 3600 frames and the card under the cursor is taken: entry 47 is position
    // 7, stored as 8. The bound of 4000 keeps the loop from running for ever if the menu stays
    // open.
    int k = 0;
    while (efectos_menu_remoto_lado() >= 0 && k < 4000) cuadros(1), k++;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(efectos_duelo.menu_cuadros, 3600);
    EXPECT_TRUE(en(log, "Buscador del jugador 2: eligió la carta 300 (se acabó el tiempo)")) << log;
    EXPECT_EQ(efectos_duelo.eleccion, 8);
    // A menu whose chooser's turn ends closes without a choice.
    efectos_duelo.eleccion = 0;
    cuadros(130);
    pedir(1, 1500);
    cuadros(1);
    ASSERT_EQ(efectos_menu_remoto_lado(), 1);
    duelo_fijar_global(&j.ctx, GLOBAL_TURNO, 0);
    testing::internal::CaptureStderr();
    cuadros(1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(en(log, "Buscador del jugador 2: terminó su turno sin elegir")) << log;
    EXPECT_EQ(efectos_duelo.eleccion, 0);
    EXPECT_EQ(efectos_duelo.menu_bloqueo[1], 120);
    for (int n = 0; n < 16; n++) {
        // A press in the middle, at frame 10, must not leak through, and a released pad does not
        // end the lock before its 16 frames.
        pads[1] = n == 10 ? BOTON_CRUZ : 0;
        cuadros(1);
        EXPECT_EQ(salida[1], 0) << n;
    }
}

TEST_F(Menus, TomaDeControlSinDioses) {
    // Card 202 has its name before dioses_cargar runs, and is then missing from the choices: out
    // of slots 6, 7 and 8 the menu offers cards 100 and 201. The face-down card in slot 8 is
    // offered and marked as such, and no ATK limit is reported.
    nombres.nombre(202, "Marvostel");
    poner(6, 100, 7);
    poner(7, 202, 8);
    poner(8, 201, 9);
    d.casillas[8].banderas |= BANDERA_BOCA_ABAJO;
    d.turno(1);
    iniciar(BUSCADORES);
    dioses_cargar();
    efectos_duelo.magia_pendiente = 1;
    cuadros(1);
    ASSERT_EQ(efectos_menu_remoto_tipo(), 1);
    int32_t cartas[8], tipo, cursor, atk, segundos;
    uint8_t abajo[8];
    ASSERT_EQ(efectos_menu_remoto_opciones(&tipo, cartas, abajo, 8, &cursor, &atk, &segundos), 2u);
    EXPECT_EQ(cartas[0], 100);
    EXPECT_EQ(cartas[1], 201);
    EXPECT_EQ(abajo[1], 1);
    EXPECT_EQ(atk, 0);
}

// Player 1's game menu: open while the handler's record says so; at 3600 frames the
// lockstep gets CROSS pulses for player 1.
TEST_F(Menus, MenuDelJuegoVencido) {
    iniciar(BUSCADORES);
    uint32_t registro = JUEGO_MENU_REGISTRO;
    j.w32(JUEGO_MENU_ACTUAL, JuegoPrueba::simbolo("juego_menu"));
    // The address of the menu's record is read from the handler's own code, out of its first 4
    // words on register 8. The byte at offset 5 of that record tells whether the menu is open.
    EXPECT_EQ(efectos_par_lui(JuegoPrueba::simbolo("juego_menu"), 4, 0, 8), registro);
    EXPECT_FALSE(efectos_menu_juego_abierto());
    bus_escribir8(&j.ctx, registro + 5, 1);
    EXPECT_TRUE(efectos_menu_juego_abierto());
    testing::internal::CaptureStderr();
    cuadros(3599);
    EXPECT_EQ(efectos_duelo.menu_vencido, 0);
    cuadros(1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(en(log, "menú del jugador 1: se acabó el tiempo, se toma la carta del cursor")) << log;
    std::vector<uint16_t> pulsos;
    for (int k = 0; k < 60; k++) {
        // Two periods of 30 frames with 4 pressed frames each give 8. The gaps are needed because
        // a button held without a break would count as one press.
        cuadros(1);
        pulsos.push_back(efectos_confirmar_vencido());
    }
    int cruces = 0;
    for (int k = 0; k < 60; k++) cruces += pulsos[k] == BOTON_CRUZ;
    EXPECT_EQ(cruces, 8) << "the first 4 frames of every 30";
    // Once the game closes the menu the expiry is forgotten, so no more presses are sent into
    // whatever comes next.
    bus_escribir8(&j.ctx, registro + 5, 0);
    cuadros(10);
    EXPECT_EQ(efectos_duelo.menu_vencido, 0);
    EXPECT_EQ(efectos_confirmar_vencido(), 0);
    duelo_fijar_global(&j.ctx, GLOBAL_TURNO, 1);
    bus_escribir8(&j.ctx, registro + 5, 1);
    EXPECT_FALSE(efectos_menu_juego_abierto()) << "side 1 in turn, outside the game view";
}

// The scanners over hand-assembled code: pairs on one register, and the constants
// followed to a store byte of t1 with base at.
TEST(EscanerCodigo, ParesYConstantes) {
    JuegoPrueba j;
    mods_contexto = &j.ctx;
    const uint32_t base = 0x80160000u;
    j.cargar(base, {
        0x3C088012u,  // lui t0, 0x8012
        0x3C0A8001u,  // lui t2, 0x8001 (no pair)
        0x3409FFFFu,  // ori t1, zero, 0xFFFF
        0x2508FFF0u,  // addiu t0, t0, -16
        0x3C108015u,  // lui s0, 0x8015
        0x36100020u,  // ori s0, s0, 0x20
        0x3C01800Au,  // lui at, 0x800A
        0x24210100u,  // addiu at, at, 0x100
        0x0C0096FBu,  // jal 0x80025BEC (drops ra only)
        0x00000000u,
        0x3C02801Fu,  // lui v0, ...
        0x00411021u,  // addu v0, v0, at: v0 no longer tracked
        0xA0490000u,  // sb t1, 0(v0): other base
        0x3C01800Bu,  // lui at, 0x800B
        0x00000000u,
        0xA0290008u,  // sb t1, 8(at)
    });
    // The arguments are the start, the number of words to look at, how many pairs to skip and the
    // register wanted, or -1 for any. The low half of addiu is signed: 0x80120000 - 16 is
    // 0x8011FFF0. Register 16 is s0, whose pair is the second one; register 10 has a lui and no
    // partner, so it gives 0.
    EXPECT_EQ(efectos_par_lui(base, 16, 0, -1), 0x8011FFF0u);
    EXPECT_EQ(efectos_par_lui(base, 16, 1, -1), 0x80150020u);
    EXPECT_EQ(efectos_par_lui(base, 16, 0, 16), 0x80150020u);
    EXPECT_EQ(efectos_par_lui(base, 3, 0, -1), 0u) << "the pair must lie in the first n words";
    EXPECT_EQ(efectos_par_lui(base, 16, 0, 10), 0u);
    EXPECT_EQ(efectos_rastrear_sb(base), 0x800B0008u) << "the at of the last lui, not the first";
    // Word 13 is the second lui. Without it the register keeps 0x800A0000 + 0x100 across the call,
    // and the store at offset 8 falls on 0x800A0108.
    j.w32(base + 4 * 13, 0x00000000u);  // no lui: at is still 0x800A0100
    EXPECT_EQ(efectos_rastrear_sb(base), 0x800A0108u);
    // An instruction that writes the register in a way the scanner does not follow makes its value
    // unknown, and the answer is then 0 instead of a stale address.
    j.w32(base + 4 * 13, 0x00200821u);  // addu at, at, zero: at dropped
    EXPECT_EQ(efectos_rastrear_sb(base), 0u);
    mods_contexto = nullptr;
}

// ---- The three new spells of the stand-in's mod code ----

const char *MAGIAS = R"("magiasNuevas": {"cartas": [{"tipo": "fendrix", "carta": 601}, {"tipo": "zandoriq", "carta": 602},
                                                   {"tipo": "brumel", "carta": 603}]},)";

struct Magias : Menus {
    // Rows of the new-spell table are 8 bytes long. Row 0 belongs to another spell of the mod,
    // card 17, and rows 1 to 3 hold cards 601 to 603.
    uint32_t fila(int k) { return JuegoPrueba::simbolo("magias_tabla") + 8 * (uint32_t)k; }
    // The capture starts before iniciar because the notices about the spells may come during the
    // load or in the first frames.
    std::string empezar(int cuadros_n = 2) {
        testing::internal::CaptureStderr();
        iniciar("", "", MAGIAS);
        cuadros(cuadros_n);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(Magias, TomadasConMenuParaElJugador2) {
    std::string log = empezar();
    for (const char *t : {"Fendrix (carta 601)", "Kelmuvar (carta 602)", "Brumelka (carta 603)"})
        EXPECT_TRUE(en(log, (std::string("magias con menú en línea: ") + t + " con menú para el jugador 2").c_str())) << log;
    EXPECT_EQ(bus_leer16(&j.ctx, fila(0)), 17u) << "another spell of the mod stays";
    // Taking a spell over means overwriting its card number in the game's table with 0xFFFF, so
    // the game no longer finds a handler for it and the choice is left to the engine.
    for (int k = 1; k <= 3; k++) EXPECT_EQ(bus_leer16(&j.ctx, fila(k)), 0xFFFFu) << k;
    EXPECT_EQ(efectos_rutina_toma_control(), JUEGO_MAGIA_VARIABLE);
    bus_escribir16(&j.ctx, fila(1), 601);  // the game puts the card back
    cuadros(1);
    EXPECT_EQ(bus_leer16(&j.ctx, fila(1)), 0xFFFFu);
}

TEST_F(Magias, VariantesDelCodigo) {
    struct { const char *nombre; void (*cambiar)(JuegoPrueba &); int cuadros; const char *aviso; } casos[] = {
        {"no J", [](JuegoPrueba &j) { j.w32(JUEGO_MAGIAS_SALTO, 0); }, 2,
         "magias con menú en línea: el disco no tiene la cueva de magias nuevas"},
        {"table outside RAM", [](JuegoPrueba &j) { j.w32(JuegoPrueba::simbolo("magias_cueva"), 0x3C098030u); }, 2,
         "magias con menú en línea: no encuentro la tabla de magias nuevas"},
        {"unknown handler", [](JuegoPrueba &j) { j.w32(JuegoPrueba::simbolo("magia_toma") + 8, 0); }, 60 * 60 + 2,
         "magias con menú en línea: no entiendo el manejador de la máquina de Fendrix (queda la máquina)"},
    };
    for (auto &c : casos) {
        SCOPED_TRACE(c.nombre);
        JuegoPrueba limpio;
        for (uint32_t o = 0; o < RAM_TAMANO; o += 4) j.w32(0x80000000u | o, limpio.r32(0x80000000u | o));
        c.cambiar(j);
        std::string log = empezar(c.cuadros);
        EXPECT_TRUE(en(log, c.aviso)) << log;
        size_t n = 0;
        for (size_t p = 0; (p = log.find(c.aviso, p)) != std::string::npos; p++) n++;
        // One notice per case, also in the third, which runs for 3602 frames.
        EXPECT_EQ(n, 1u);
    }
}

// T + 471 past the end of RAM would make the engine's reads and its writes at T + 216
// wrap into the kernel area at 0x80000000: such a revive handler is not taken over.
TEST_F(Magias, TumbasDeberianCaberEnteras) {
    // The pair loads 0x80200000 - 40 = 0x801FFFD8, which is T + 216. T + 471 is then 0x802000D7,
    // beyond the last byte of RAM. The other spells do not depend on this address and are still
    // taken over.
    uint32_t t = JuegoPrueba::simbolo("magia_revivir_tumbas");
    j.w32(t, 0x3C0B8020u);      // lui t3, 0x8020
    j.w32(t + 4, 0x256BFFD8u);  // addiu t3, t3, -40: T = 0x801FFF00, its start inside RAM
    std::string log = empezar();
    EXPECT_FALSE(en(log, "Brumelka (carta 603) con menú")) << log;
    EXPECT_EQ(bus_leer16(&j.ctx, fila(3)), 603u) << "the game keeps choosing";
    EXPECT_TRUE(en(log, "Fendrix (carta 601) con menú")) << log;
}

// The bench's revive finds R and T from the revive card's row by itself (here no online
// duel took the spell over), asks the game and answers side 1's zone; a busy R or a
// handler without the game's stack frame gives -1.
TEST_F(Magias, RutinaRevivirDelBanco) {
    // Undoes the lockstep duel set by the base fixture, so the spell's row stays with the game.
    red_prueba_fijar(-1, 0);
    d.carta(300, EstadisticaCarta{500, 500, 1, 2, 3}, 0x14);
    d.mazo[2].carta = 300;
    empezar();
    CpuContexto *ctx = &j.ctx;
    ASSERT_EQ(bus_leer16(ctx, fila(3)), 603u) << "not taken over";
    EXPECT_EQ(efectos_rutina_revivir(2), 20);
    // The request is 10 in the first byte, the card at offset 2 and the address of its deck entry
    // at offset 4. The routine returns the zone, 20, the first of side 1.
    EXPECT_EQ(bus_leer8(ctx, JUEGO_MAGIA_PEDIDO), 10u);
    EXPECT_EQ(bus_leer16(ctx, JUEGO_MAGIA_PEDIDO + 2), 300u);
    EXPECT_EQ(j.r32(JUEGO_MAGIA_PEDIDO + 4), duelo_dir_entrada(2));
    // The first byte is still 10 because nothing has consumed the request, and a second one must
    // not overwrite it.
    EXPECT_EQ(efectos_rutina_revivir(2), -1) << "R is busy";
    efectos_reiniciar_duelo();
    bus_escribir8(ctx, JUEGO_MAGIA_PEDIDO, 0);
    j.w32(JuegoPrueba::simbolo("magia_revivir"), 0);
    EXPECT_EQ(efectos_rutina_revivir(2), -1);
    // A refused handler leaves the request area untouched, so the game is not handed half a
    // request.
    EXPECT_EQ(bus_leer8(ctx, JUEGO_MAGIA_PEDIDO), 0u);
}

// Player 2 resolves each spell: the game's menu flag while side 1 is in turn, then the
// engine's menu, Cross, and what the choice does the next frame.
TEST_F(Magias, LasTresMagiasDelJugador2) {
    d.carta(300, EstadisticaCarta{500, 500, 1, 2, 3}, 0x14);
    // An empty deck leaves just the cards named below, so the first candidate of each menu is
    // known and Cross on an untouched cursor is enough.
    for (int e = 0; e < 80; e++) d.mazo[e].carta = 0;
    d.mazo[2].carta = 300;
    d.mazo[41].carta = 301;
    poner(6, 100, 7);
    poner(10, 201, 9);
    d.objetos[10] = ObjetoSintetico{};
    d.casillas[10].objeto = DueloSintetico::objeto(10);
    d.turno(1);
    empezar();
    CpuContexto *ctx = &j.ctx;
    // Three distinct halfwords in the object of slot 10, written after the duel is in RAM. They
    // are looked for later in the effect object, which shows that it took over the position fields
    // of its target.
    for (uint32_t k = 0; k < 3; k++) bus_escribir16(ctx, DueloSintetico::objeto(10) + 48 + 2 * k, 0x1111u * (k + 1));
    // Casts a spell as the game does: the menu flag is up for one frame with the spell in course,
    // then goes down, and in the next frame the engine opens its menu. The press in pulsar chooses
    // and its second frame carries the choice out. The log's count is cleared first, so the calls
    // seen belong to this spell.
    auto lanzar = [&](int carta) {
        j.w32(JUEGO_LLAMADAS, 0);
        duelo_fijar_global(ctx, GLOBAL_MAGIA_EN_CURSO, (uint32_t)carta);
        duelo_fijar_global(ctx, GLOBAL_MENU_ELECCION, 0x4000);
        cuadros(1);
        duelo_fijar_global(ctx, GLOBAL_MENU_ELECCION, 0);
        testing::internal::CaptureStderr();
        cuadros(1);
        pulsar(1, BOTON_CRUZ);
        return testing::internal::GetCapturedStderr();
    };
    std::string log = lanzar(602);
    EXPECT_TRUE(en(log, "Kelmuvar del jugador 2: se resolvió, elige")) << log;
    EXPECT_TRUE(en(log, "Kelmu del jugador 2: destruye la carta 201 (casilla 10)")) << log;
    std::vector<Llamada> l = llamadas();
    ASSERT_GE(l.size(), 3u);
    // The order counts: the effect object is created while the target still has its object, and
    // only then is the card removed.
    EXPECT_EQ(l[0].dir, JUEGO_RUTINA_OBJETO_EFECTO);
    EXPECT_EQ(l[0].a0, 8u);
    EXPECT_EQ(l[1].dir, 0x80024954u);
    EXPECT_EQ(l[1].a0, duelo_dir_casilla(10));
    EXPECT_EQ(l[2].dir, 0x8003FEE0u);
    EXPECT_EQ(l[2].a0, 23u);
    for (uint32_t k = 0; k < 3; k++) EXPECT_EQ(bus_leer16(ctx, JUEGO_OBJETO_EFECTO + 2 * k), 0x1111u * (k + 1));
    EXPECT_FALSE(ocupada(10));

    // The chooser is locked out of a new menu for 120 frames, so the next spell has to wait.
    cuadros(130);  // the chooser's lock
    log = lanzar(603);
    EXPECT_TRUE(en(log, "Brumel del jugador 2: revive la carta 300 (entrada 2) en la casilla 20")) << log;
    EXPECT_EQ(bus_leer8(ctx, JUEGO_MAGIA_PEDIDO), 10u);
    EXPECT_EQ(bus_leer8(ctx, JUEGO_MAGIA_PEDIDO + 1), 20u);
    EXPECT_EQ(bus_leer16(ctx, JUEGO_MAGIA_PEDIDO + 2), 300u);
    EXPECT_EQ(j.r32(JUEGO_MAGIA_PEDIDO + 4), duelo_dir_entrada(2));
    // Besides the request, the engine marks entry 2 in the table at T + 216, one byte per deck
    // entry.
    EXPECT_EQ(bus_leer8(ctx, JUEGO_MAGIA_TUMBAS + 216 + 2), 1u);

    cuadros(130);
    log = lanzar(601);
    EXPECT_TRUE(en(log, "Fendrix del jugador 2: se lleva la carta 100 (casilla 6)")) << log;
    // For take-control the answer to the game is the chosen slot number, written into its
    // variable.
    EXPECT_EQ(bus_leer8(ctx, JUEGO_MAGIA_VARIABLE), 6u);
}

// In phase 2 the duel step waits while side 1's searcher can open, is open or its
// choice waits; it runs again once the card came down.
TEST_F(Menus, PasoRetenidoPorElBuscador) {
    preparar_mazo();
    d.turno(1);
    d.fase(FASE_ROBAR);
    iniciar(BUSCADORES);
    cuadros(5);
    // A reference count first: with nothing pending the step runs once per frame, so the count
    // that stands still later is caused by the searcher.
    uint32_t antes = pasos();
    cuadros(5);
    EXPECT_EQ(pasos() - antes, 5u) << "nothing pending: the step runs";
    pedir(1, 1500);
    cuadros(1);
    ASSERT_EQ(efectos_menu_remoto_lado(), 1);
    antes = pasos();
    cuadros(10);
    EXPECT_EQ(pasos(), antes) << "held while the menu is open";
    EXPECT_FALSE(llamadas_a(0x8002C6C8u).empty());
    pulsar(1, BOTON_CRUZ);
    cuadros(2);
    // Card 300 is the first candidate. It comes down while the duel is still in phase 2, without
    // waiting for phase 5, because the held step could not get there.
    EXPECT_EQ(duelo_casilla(&j.ctx, 20, CASILLA_CARTA), 300);
    antes = pasos();
    cuadros(3);
    EXPECT_EQ(pasos() - antes, 3u) << "the choice was carried out in phase 2";
}

// The online rival as a player (the test double): side 1's choices come from the other
// PC, whose slots and entries are mirrored; a line that does not fit raises a notice.
TEST_F(Magias, EleccionesDeLaOtraPc) {
    // The lockstep duel of the base fixture is replaced by the rival's test double, the other way
    // of playing online.
    red_prueba_fijar(-1, 0);
    RivalPrueba rival;
    rival_prueba_fijar(&rival);
    d.carta(300, EstadisticaCarta{500, 500, 1, 2, 3}, 0x14);
    for (int e = 0; e < 80; e++) d.mazo[e].carta = 0;
    d.mazo[42].carta = 300;
    poner(6, 100, 7);
    poner(7, 201, 8);
    d.turno(1);
    empezar();
    CpuContexto *ctx = &j.ctx;
    EstadoEfectosDuelo &e = efectos_duelo;
    // Take-control: the other PC's slot 22 is our slot 7.
    rival.llegan[1].push_back("B 1 22 201");
    e.magia_pendiente = 1;
    cuadros(2);
    EXPECT_EQ(bus_leer8(ctx, JUEGO_MAGIA_VARIABLE), 7u);
    EXPECT_TRUE(rival.llegan[1].empty());
    // Revive: its entry 2 is our entry 42.
    rival.llegan[1].push_back("B 3 2 300");
    e.magia_pendiente = 3;
    cuadros(2);
    EXPECT_EQ(j.r32(JUEGO_MAGIA_PEDIDO + 4), duelo_dir_entrada(42));
    // A searcher line when no searcher of that side died.
    rival.llegan[1].push_back("B 0 7 300");
    cuadros(1);
    ASSERT_EQ(rival.desincronias.size(), 1u);
    EXPECT_EQ(rival.desincronias[0], "Buscador del jugador 2: la otra PC invocó la carta 300 y acá no murió ningún Buscador suyo");
    // Nothing arrives: the first candidate after 5400 frames.
    bus_escribir8(ctx, JUEGO_MAGIA_VARIABLE, 0);
    e.magia_pendiente = 1;
    cuadros(10);
    int32_t lado = -1;
    EXPECT_EQ(efectos_eleccion_remota(&lado), 2);
    EXPECT_EQ(lado, 1);
    testing::internal::CaptureStderr();
    // 5400 frames are 90 seconds at 60 per second. The candidates are slots 6 and 7, and the first
    // is taken so that the duel does not wait for ever.
    cuadros(5400);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(en(log, "Fendrix del jugador 2: la elección de la otra PC no llegó en 90 s (se toma la primera)")) << log;
    EXPECT_EQ(bus_leer8(ctx, JUEGO_MAGIA_VARIABLE), 6u);
    // The double is a local object, so the global pointer to it is dropped before it goes out of
    // scope.
    rival_prueba_fijar(nullptr);
}

}  // namespace
