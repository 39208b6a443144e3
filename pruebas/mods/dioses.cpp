// God cards in process: the god test from names and passcodes, the search for the
// control-taking routines in code written into guest RAM, the hooks on them and what
// they do to the gods while such a routine runs.
#include <gtest/gtest.h>

#include <cstdlib>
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
#include "nucleo/estado.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/juego.h"
#include "pruebas/comun/nombres_juego.h"

namespace {

// ---- MIPS words ----
uint32_t lui(uint32_t rt, uint32_t v) { return 0x0F << 26 | rt << 16 | (v & 0xFFFF); }
uint32_t ori(uint32_t rt, uint32_t rs, uint32_t v) { return 0x0D << 26 | rs << 21 | rt << 16 | (v & 0xFFFF); }
// The mask keeps a negative value inside its 16 bits: -16 is stored as FFF0 and doesn't overwrite
// the register fields.
uint32_t addiu(uint32_t rt, uint32_t rs, int32_t v) { return 0x09u << 26 | rs << 21 | rt << 16 | ((uint32_t)v & 0xFFFF); }
// The offset is not masked here or in sh, so it has to stay below 0x8000; the processor would take
// larger ones as negative.
uint32_t lhu(uint32_t rt, uint32_t base, uint32_t o) { return 0x25u << 26 | base << 21 | rt << 16 | o; }
uint32_t sh(uint32_t rt, uint32_t base, uint32_t o) { return 0x29u << 26 | base << 21 | rt << 16 | o; }
// A jump holds the word number within its 256 MB region: 0x80140000 becomes 0x50000 in the low 26
// bits. The top four address bits come from where the jump itself stands.
uint32_t j_a(uint32_t dir) { return 0x02u << 26 | ((dir & 0x0FFFFFFF) >> 2); }
const uint32_t NOP = 0, JR_RA = 0x03E00008u;
// Guest addresses chosen far enough apart for the routines written there not to overlap. The low
// halves of TABLA and VISTO are zero, so a lone lui can load either one.
const uint32_t RUTINA_FENDRIX = 0x80141000u, RUTINA_QUELLOR = 0x80142000u, CUERPO = 0x80143000u;
const uint32_t DESPACHO = 0x80140000u, TABLA = 0x80150000u, OBJETIVO = 0x80160010u, VISTO = 0x80170000u;
const int FENDRIX = 650, QUELLOR = 651, DIOS = 500, DIOS_PASE = 77, OTRA = 100;

// Guest code is written into the RAM of j and run there, so the hooks are tried on real
// instructions. log gathers the messages of all frames and calls of a test.
struct Dioses : ::testing::Test {
    JuegoPrueba j;
    DueloSintetico d;
    // Declared after j because it is built from the address of its context, and members are
    // constructed in order of declaration.
    NombresJuego nombres{&j.ctx};
    std::string log;

    void SetUp() override {
        registro_nivel = 2;
        mods_contexto = &j.ctx;
        // The god names come in different letter case and with text around them. Card 503 has a
        // space inside the name, which must not match, and card 77 has a plain name so that only
        // its passcode can make it a god.
        nombres.nombre(DIOS, "Marvostelar, Dragón del Cielo");
        nombres.nombre(501, "el gran drelkavi");
        nombres.nombre(502, "ToLmErIx");
        nombres.nombre(503, "Marvo Stelar");
        nombres.nombre(DIOS_PASE, "Duende");
        cargar_mod(R"({"version": 1,
            "efectos": {"cartas": [{"carta": 77, "passcode": 10000010}, {"carta": 723, "passcode": 10000000},
                                   {"carta": 78, "passcode": 10000011}]},
            "magiasNuevas": {"cartas": [{"carta": 640, "tipo": "fendrix"}, {"carta": 650, "tipo": "fendrix"},
                                        {"carta": 651, "tipo": "quellor"}]}})");
        dioses_iniciar();
        // The search and the hooks work on the duel screen; tests switch to the menu to have them
        // removed.
        evento_foto.pantalla = PANTALLA_DUELO;
    }
    // The hooks go first, while the context they were put on is still set and alive.
    void TearDown() override {
        dioses_quitar_ganchos(&j.ctx);
        mods_contexto = nullptr;
        modjson_liberar();
        mod_ajustes = ModAjustes{};
    }
    void cargar_mod(const std::string &texto) {
        std::string ruta = prueba_carpeta() + "/dioses.tessarn-mod.json";
        // The stream is a temporary and closes at the end of the statement, so the text is on disk
        // before modjson_cargar reads it.
        std::ofstream(ruta) << texto;
        ASSERT_EQ(modjson_cargar(ruta.c_str(), RECARGA_TODO), 0);
    }
    void palabras(uint32_t dir, const std::vector<uint32_t> &w) {
        for (size_t k = 0; k < w.size(); k++) bus_escribir32(&j.ctx, dir + 4 * (uint32_t)k, w[k]);
    }
    // Code that stores atk, bono and bono2 of each slot, as the routine sees them, at VISTO.
    std::vector<uint32_t> mirar(const std::vector<int> &casillas) {
        // Register 10 holds the output address, 8 the slot and 9 the value. Each slot takes three
        // halfwords, so with slots 7 and 22 the values of 7 land in visto(0) to visto(2) and those
        // of 22 in visto(3) to visto(5).
        std::vector<uint32_t> w = {lui(10, VISTO >> 16)};
        uint32_t o = 0;
        for (int s : casillas) {
            uint32_t c = duelo_dir_casilla(s);
            w.insert(w.end(), {lui(8, c >> 16), ori(8, 8, c)});
            for (uint32_t campo : {0x0Eu, 0x12u, 0x14u}) {
                // The NOP after the load fills the delay slot, as the loaded value isn't ready for
                // the very next instruction.
                w.insert(w.end(), {lhu(9, 8, campo), NOP, sh(9, 10, o)});
                o += 2;
            }
        }
        w.insert(w.end(), {JR_RA, NOP});
        return w;
    }
    // The spell dispatcher reached from the j at 0x80026B48, its table and the routines.
    void escribir_hechizos(bool con_ori) {
        bus_escribir32(&j.ctx, DIOSES_RUTINA_HECHIZOS, j_a(DESPACHO));
        // Loads the table's address into register 9 as a pair, with the low half added by ori or
        // by addiu. The search must understand both forms.
        palabras(DESPACHO, {NOP, NOP, lui(9, TABLA >> 16), con_ori ? ori(9, 9, TABLA) : addiu(9, 9, (int16_t)TABLA)});
        // A table entry is eight bytes: the card number in the first halfword and the routine
        // address in the second word.
        auto entrada = [&](int k, uint32_t carta, uint32_t rutina) {
            bus_escribir16(&j.ctx, TABLA + 8 * k, carta);
            bus_escribir32(&j.ctx, TABLA + 8 * k + 4, rutina);
        };
        entrada(0, 300, 0x80144000u);
        entrada(1, FENDRIX, 0x80000100u);        // routine outside the range
        entrada(2, FENDRIX, 0x80145000u);        // no jal at + 8
        entrada(3, FENDRIX, RUTINA_FENDRIX);
        entrada(4, QUELLOR, RUTINA_QUELLOR);
        // Card 0 ends the table, so the Quellor entry after it must never be picked up.
        entrada(5, 0, 0);
        entrada(6, QUELLOR, 0x80146000u);        // after the end of the table
        // Fendrix branches over its jal; both routines show what they see of two gods.
        std::vector<uint32_t> f = {0x10000003u, NOP, DIOSES_JAL_CONTROL, NOP};
        std::vector<uint32_t> m = mirar({7, 22});
        f.insert(f.end(), m.begin(), m.end());
        palabras(RUTINA_FENDRIX, f);
        palabras(RUTINA_QUELLOR, m);
    }
    // The steal body: the prologue, the target byte's address through register 1, the
    // byte it loads stored at VISTO + 0x10, the epilogue.
    void escribir_cuerpo(uint32_t dir = CUERPO) {
        // The byte load at the eighth word puts the target in register 16. It is stored at VISTO +
        // 0x10 before the epilogue restores that register, so the test can read what the routine
        // really saw. The last word gives the stack back in the delay slot of the return.
        palabras(dir, {0x27BDFFC0u, 0xAFBF001Cu, 0xAFB00018u, 0xAFB10014u, 0xAFB20010u, lui(1, OBJETIVO >> 16),
                       ori(1, 1, OBJETIVO), 0x90300000u, NOP, lui(8, VISTO >> 16), 0xA1100010u, 0x8FBF001Cu, 0x8FB00018u,
                       0x8FB10014u, 0x8FB20010u, JR_RA, 0x27BD0040u});
    }
    // Runs one frame of the module and keeps what it printed, so a test can also check that a
    // message came just once.
    void cuadro() {
        EventoDatos e{};
        testing::internal::CaptureStderr();
        dioses_cuadro(EVENTO_CUADRO, &e, nullptr);
        log += testing::internal::GetCapturedStderr();
    }
    void llamar(uint32_t dir) {
        j.ctx.r[CPU_RA] = 0;
        testing::internal::CaptureStderr();
        // Goes through the runtime's call, so the hooks on that address act before and after the
        // routine as they do in play.
        rt_jalr(&j.ctx, dir);
        log += testing::internal::GetCapturedStderr();
    }
    uint16_t visto(int k) { return (uint16_t)bus_leer16(&j.ctx, VISTO + 2 * k); }
    std::vector<uint32_t> direcciones() {
        const LugarDios *l;
        std::vector<uint32_t> v;
        // The call in the loop's first part also sets l, so the list pointer is valid before any
        // entry is read.
        for (uint32_t k = 0, n = dioses_lugares(&l); k < n; k++) v.push_back(l[k].direccion);
        return v;
    }
};

TEST_F(Dioses, PorNombreOPorPasaporte) {
    struct Caso {
        int carta, dios;
    };
    // Card 77 is a god through passcode 10000010, while 78 with 10000011 is not. Card 723 has a
    // passcode in the mod but lies outside the card range, as do 0 and -1.
    for (const Caso &c : {Caso{DIOS, 1}, Caso{501, 1}, Caso{502, 1}, Caso{503, 0}, Caso{DIOS_PASE, 1}, Caso{78, 0},
                          Caso{OTRA, 0}, Caso{0, 0}, Caso{723, 0}, Caso{-1, 0}})
        EXPECT_EQ(dioses_es_dios(c.carta), c.dios) << c.carta;
    // Names are read once per load: a reload of the effects reads them again.
    nombres.nombre(OTRA, "TOLMERIX");
    // OTRA was already looked up in the loop above, so the new name isn't seen yet. A reload of
    // the rules leaves that answer in place; a reload of the effects drops it.
    EXPECT_EQ(dioses_es_dios(OTRA), 0);
    EventoDatos e{};
    e.valor = RECARGA_REGLAS;
    dioses_al_recargar(EVENTO_RECARGA, &e, nullptr);
    EXPECT_EQ(dioses_es_dios(OTRA), 0);
    e.valor = RECARGA_EFECTOS;
    dioses_al_recargar(EVENTO_RECARGA, &e, nullptr);
    EXPECT_EQ(dioses_es_dios(OTRA), 1);
}

TEST_F(Dioses, LaBusquedaEncuentraLasRutinasYLasEnganchaUnaVez) {
    for (bool con_ori : {false, true}) {
        // Starts each round with no hooks and a fresh search, otherwise the second form of the
        // table address would never be looked at.
        dioses_quitar_ganchos(&j.ctx);
        dioses_cargar();
        log.clear();
        escribir_hechizos(con_ori);
        escribir_cuerpo();
        cuadro();
        // Of the two extra Fendrix entries, one points outside the allowed range and the other has
        // no jal, so neither appears. The order matters to the indexes used below: Fendrix,
        // Quellor, then the steal body.
        EXPECT_EQ(direcciones(), (std::vector<uint32_t>{RUTINA_FENDRIX, RUTINA_QUELLOR, CUERPO})) << con_ori;
        const LugarDios *l;
        dioses_lugares(&l);
        EXPECT_EQ(l[2].objetivo, OBJETIVO);
        EXPECT_EQ(l[0].tipo, (uint32_t)DIOS_FENDRIX_MAQUINA);
        EXPECT_EQ(l[1].tipo, (uint32_t)DIOS_QUELLOR);
        // Longer than three search intervals, so a repeated search would show up as a second
        // message or more than three hooks.
        for (uint32_t k = 0; k < 200; k++) cuadro();  // the steal body is hooked: no more scans
        EXPECT_EQ(dioses_ganchos_puestos(), 3u);
        const GanchoDinamico *g;
        EXPECT_EQ(ganchos_dinamicos(&g), 3u);
        EXPECT_NE(log.find("Fendrix de la máquina en 80141000: los Dioses no cambian de lado"), std::string::npos) << log;
        EXPECT_NE(log.find("Quellor en 80142000: los Dioses no cambian de lado"), std::string::npos) << log;
        EXPECT_NE(log.find("cuerpo del robo en 80143000: los Dioses no cambian de lado"), std::string::npos) << log;
        // Looks for the address again, starting just after its first appearance.
        EXPECT_EQ(log.find("80143000", log.find("80143000") + 1), std::string::npos) << "hooked once: " << log;
    }
    // The pair sits in words 2 and 3 of the dispatcher. Looking at 16 words finds it, looking at 3
    // stops after the lui and gives 0, and register 8 is never loaded there.
    EXPECT_EQ(dioses_buscar_direccion(&j.ctx, DESPACHO, 16, 9), TABLA);
    EXPECT_EQ(dioses_buscar_direccion(&j.ctx, DESPACHO, 3, 9), 0u) << "the pair lies past the words looked at";
    EXPECT_EQ(dioses_buscar_direccion(&j.ctx, DESPACHO, 16, 8), 0u);
    // 0x80150000 minus 16 is 0x8014FFF0; joining the halves without the sign would give
    // 0x8015FFF0.
    palabras(0x80147000u, {lui(4, 0x8015), addiu(4, 4, -16)});
    EXPECT_EQ(dioses_buscar_direccion(&j.ctx, 0x80147000u, 2, 4), 0x8014FFF0u) << "addiu sign-extends";
}

TEST_F(Dioses, SinCuerpoBuscaCada60CuadrosHasta30Veces) {
    escribir_hechizos(false);
    cuadro();
    EXPECT_EQ(dioses_ganchos_puestos(), 2u);
    // After the search of the first frame come 30 frames without the body and 30 with it, all
    // inside the countdown. The next frame searches again and finds it.
    for (int k = 0; k < 30; k++) cuadro();
    escribir_cuerpo();
    for (int k = 0; k < 30; k++) cuadro();
    EXPECT_EQ(dioses_ganchos_puestos(), 2u) << "the countdown has not run out";
    cuadro();
    EXPECT_EQ(dioses_ganchos_puestos(), 3u);

    // Leaving the duel screen removes everything and starts the count again.
    evento_foto.pantalla = PANTALLA_MENU;
    cuadro();
    EXPECT_EQ(dioses_ganchos_puestos(), 0u);
    EXPECT_EQ(ganchos_dinamicos(nullptr), 0u);
    // Clearing the first word is enough for the body not to be recognised any more.
    palabras(CUERPO, {0});
    evento_foto.pantalla = PANTALLA_DUELO;
    // One search and 60 frames of waiting make 61, so this covers all 30 searches: the first on
    // frame 1 and the last on frame 1 + 29 * 61 = 1770.
    for (int k = 0; k < 30 * 61; k++) cuadro();
    EXPECT_EQ(dioses_ganchos_puestos(), 2u);
    // A body that appears now goes unnoticed, though 200 frames would have held three more
    // searches.
    escribir_cuerpo(0x80148000u);
    for (int k = 0; k < 200; k++) cuadro();
    EXPECT_EQ(dioses_ganchos_puestos(), 2u) << "30 scans made";
}

TEST_F(Dioses, OtroOverlayYRecargaQuitanLosGanchos) {
    escribir_hechizos(false);
    escribir_cuerpo();
    cuadro();
    ASSERT_EQ(dioses_ganchos_puestos(), 3u);
    // Changes one word of one routine. All three hooks must go, since code that no longer matches
    // means the others can't be relied on either.
    bus_escribir32(&j.ctx, RUTINA_QUELLOR + 4, 0x12345678u);  // another overlay's code
    cuadro();
    EXPECT_EQ(dioses_ganchos_puestos(), 0u);
    EXPECT_EQ(ganchos_dinamicos(nullptr), 0u);
    // The scans count again from the next one: the changed routine is hooked with its new words.
    int k = 0;
    while (k < 100 && !dioses_ganchos_puestos()) cuadro(), k++;
    // After a change of code the next search waits for the 60th frame, while after a reload,
    // below, the very next frame searches.
    EXPECT_EQ(k, 60);
    EXPECT_EQ(dioses_ganchos_puestos(), 3u);
    const LugarDios *l;
    dioses_lugares(&l);
    // The new word has been recorded, so the following frames compare against it and keep the
    // hooks.
    EXPECT_EQ(l[1].palabra1, 0x12345678u);
    EventoDatos e{};
    e.valor = RECARGA_TODO;
    dioses_al_recargar(EVENTO_RECARGA, &e, nullptr);
    EXPECT_EQ(dioses_ganchos_puestos(), 0u);
    EXPECT_EQ(ganchos_dinamicos(nullptr), 0u);
    cuadro();
    EXPECT_EQ(dioses_ganchos_puestos(), 3u);
    e.valor = RECARGA_EFECTOS;
    dioses_al_recargar(EVENTO_RECARGA, &e, nullptr);
    EXPECT_EQ(dioses_ganchos_puestos(), 0u);

    setenv("TESSARN_DIOSES_INMUNES_ROBO", "0", 1);
    // The variable is read here and can be unset right away: the protection stays off for all the
    // frames below. The god test itself goes on working.
    dioses_iniciar();
    unsetenv("TESSARN_DIOSES_INMUNES_ROBO");
    for (int k = 0; k < 100; k++) cuadro();
    EXPECT_EQ(dioses_ganchos_puestos(), 0u);
    EXPECT_EQ(dioses_es_dios(DIOS), 1);
    // Reads the settings again without the variable, so the protection isn't left off for the
    // tests that follow.
    dioses_iniciar();
}

TEST_F(Dioses, MientrasCorreLaRutinaLosDiosesNoSonBlanco) {
    d.colocar(7, DIOS, 7);
    // Slot 7 has 3000 + 150 - 20 = 3130 of effective attack, the value that must come back
    // afterwards. Slot 8 holds an ordinary card and must not change at all.
    d.casillas[7].bono = 150;
    d.casillas[7].bono2 = -20;
    d.casillas[7].atk = 3000;
    d.colocar(22, DIOS_PASE, 47);
    d.casillas[22].atk = 1200;
    d.colocar(8, OTRA, 8);
    d.casillas[8].atk = 900;
    d.escribir(j);
    escribir_hechizos(false);
    escribir_cuerpo();
    cuadro();
    ASSERT_EQ(dioses_ganchos_puestos(), 3u);
    struct Caso {
        uint32_t rutina;
        int turno;
        uint16_t propio, ajeno;  // gods of side 0 (slot 7) and side 1 (slot 22)
    };
    // For Quellor the gods of the side whose turn it is show 0x7FFF and those of the other side
    // 0x8000, so the pair swaps with the turn. For Fendrix both show 0x8000 whoever plays.
    for (const Caso &c : {Caso{RUTINA_QUELLOR, 0, 0x7FFF, 0x8000}, Caso{RUTINA_QUELLOR, 1, 0x8000, 0x7FFF},
                          Caso{RUTINA_FENDRIX, 0, 0x8000, 0x8000}, Caso{RUTINA_FENDRIX, 1, 0x8000, 0x8000}}) {
        duelo_fijar_global(&j.ctx, GLOBAL_TURNO, (uint32_t)c.turno);
        llamar(c.rutina);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(visto(k), c.propio) << c.rutina << " " << k;
            EXPECT_EQ(visto(3 + k), c.ajeno) << c.rutina << " " << k;
        }
        EXPECT_EQ(duelo_atk_efectivo(&j.ctx, 7), 3130) << "put back after";
        EXPECT_EQ(duelo_atk_efectivo(&j.ctx, 22), 1200);
        EXPECT_EQ(duelo_casilla(&j.ctx, 8, CASILLA_ATK), 900);
        // Nothing may stay on record once the routine has returned, or a later restore would write
        // old values over the duel.
        EXPECT_EQ(mods_cambios_retenidos(), 0u);
    }
    // 0x7FFF three times is 98301 on the effective ATK; 0x8000 three times -98304 seen
    // as -32768 + -32768 + 0x8000 (atk unsigned): -32768.
    duelo_fijar_global(&j.ctx, GLOBAL_TURNO, 0);
    // Calls the first half of the hook alone, which leaves the gods changed and lets the state in
    // the middle of a routine be examined.
    EXPECT_EQ(gancho_despachar_antes(&j.ctx, RUTINA_QUELLOR), 0u);
    EXPECT_EQ(duelo_atk_efectivo(&j.ctx, 7), 98301);
    EXPECT_EQ(duelo_atk_efectivo(&j.ctx, 22), -32768);
    EXPECT_EQ(mods_cambios_retenidos(), 2u);
    EXPECT_FALSE(rt_punto_seguro_libre()) << "no state while the gods are changed";
    // The card in slot 22 changed while the routine ran: that slot is not written back.
    duelo_fijar_casilla(&j.ctx, 22, CASILLA_CARTA, OTRA);
    gancho_despachar_despues(&j.ctx, RUTINA_QUELLOR);
    EXPECT_EQ(duelo_atk_efectivo(&j.ctx, 7), 3130);
    EXPECT_EQ(duelo_casilla(&j.ctx, 22, CASILLA_ATK), 0x8000);
    EXPECT_TRUE(rt_punto_seguro_libre());

    // Hooks removed (or the restart point) while a routine runs: the gods come back first.
    duelo_fijar_casilla(&j.ctx, 22, CASILLA_CARTA, DIOS_PASE);
    // Slot 22 was left with the changed values by the step above, so its attack and bonuses are
    // set again by hand.
    duelo_fijar_casilla(&j.ctx, 22, CASILLA_ATK, 1200);
    duelo_fijar_casilla(&j.ctx, 22, CASILLA_BONO, 0);
    duelo_fijar_casilla(&j.ctx, 22, CASILLA_BONO2, 0);
    gancho_despachar_antes(&j.ctx, RUTINA_FENDRIX);
    EXPECT_EQ(duelo_atk_efectivo(&j.ctx, 22), -32768);
    // The second half of the hook is never called here. Leaving the duel screen removes the hooks,
    // and that removal must itself restore both gods.
    evento_foto.pantalla = PANTALLA_MENU;
    cuadro();
    EXPECT_EQ(dioses_ganchos_puestos(), 0u);
    EXPECT_EQ(duelo_atk_efectivo(&j.ctx, 7), 3130);
    EXPECT_EQ(duelo_atk_efectivo(&j.ctx, 22), 1200);
}

TEST_F(Dioses, OchoLugaresComoMucho) {
    // Ten bodies 0x100 bytes apart; each takes 17 words, or 68 bytes, so they don't overlap. The
    // list keeps the first eight by address, 0x80180000 to 0x80180700, and drops the other two.
    for (uint32_t k = 0; k < 10; k++) escribir_cuerpo(0x80180000u + 0x100 * k);
    cuadro();
    std::vector<uint32_t> esperado;
    for (uint32_t k = 0; k < 8; k++) esperado.push_back(0x80180000u + 0x100 * k);
    EXPECT_EQ(direcciones(), esperado);
}

TEST_F(Dioses, CargarUnEstadoOlvidaLoProtegido) {
    d.colocar(7, DIOS, 7);
    d.escribir(j);
    escribir_cuerpo();
    cuadro();
    // Leaves slot 7 protected, as if the state were loaded in the middle of the steal routine.
    gancho_despachar_antes(&j.ctx, CUERPO);
    ASSERT_EQ(mods_cambios_retenidos(), 1u);
    // The loaded RAM has no protection in it: nothing of the old record is written there.
    FlujoEstado f{};
    // The same function serves three passes: without a buffer it only counts the bytes, then it
    // saves into a buffer of that size, and with the first field at 1 it loads from it.
    evento_estado_guardar(&f);
    std::vector<uint8_t> b(f.posicion);
    f = FlujoEstado{0, b.data(), 0, b.size(), 0, 0};
    evento_estado_guardar(&f);
    f = FlujoEstado{1, b.data(), 0, b.size(), 0, 0};
    evento_estado_guardar(&f);
    EXPECT_EQ(mods_cambios_retenidos(), 0u);
    // Stands for the attack found in the loaded RAM. Had the old record survived the load, the
    // second half of the hook would overwrite it.
    duelo_fijar_casilla(&j.ctx, 7, CASILLA_ATK, 1234);
    gancho_despachar_despues(&j.ctx, CUERPO);
    EXPECT_EQ(duelo_casilla(&j.ctx, 7, CASILLA_ATK), 1234);
}

TEST_F(Dioses, ElCuerpoDelRoboPierdeSuObjetivoSiEsUnDios) {
    d.colocar(22, DIOS, 47);
    d.colocar(21, OTRA, 46);
    d.colocar(23, DIOS_PASE, 48);
    d.casillas[23].banderas = 0;  // not shown: not a target the rule knows
    d.escribir(j);
    escribir_cuerpo();
    cuadro();
    // No spell table was written in this test, so the steal body is the one place found and the
    // result is due to its hook alone.
    ASSERT_EQ(dioses_ganchos_puestos(), 1u);
    struct Caso {
        uint8_t objetivo, visto;
    };
    // Only slot 22, a god in view, is turned into target 0. The ordinary card in 21, the hidden
    // god in 23 and the values 0 and 30 reach the routine as they were.
    for (const Caso &c : {Caso{22, 0}, Caso{21, 21}, Caso{23, 23}, Caso{0, 0}, Caso{30, 30}}) {
        bus_escribir8(&j.ctx, OBJETIVO, c.objetivo);
        llamar(CUERPO);
        EXPECT_EQ(bus_leer8(&j.ctx, VISTO + 0x10), c.visto) << (int)c.objetivo;
    }
    EXPECT_NE(log.find("Fendrix sobre 500 (casilla 22): es un Dios, no cambia de lado"), std::string::npos) << log;
    EXPECT_EQ(log.find("casilla 23"), std::string::npos) << log;
}

}  // namespace
