// The duel-state layout module and the synthetic-duel fixture, in process.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "mods/duelo.h"
#include "nucleo/bus.h"
#include "nucleo/memx.h"
#include "nucleo/rt.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/juego.h"

namespace {

// Checks the functions that read and write duel records in the emulated machine's memory, and the
// DueloSintetico object that fills those records in one call. The register tests store a field
// through a duelo_fijar_ setter or a raw bus write, then read it back through the accessors that
// derive something from it. The fixture tests build a DueloSintetico, change it, write it with
// escribir and compare the accessors' answers or a copy read back by leer. GoogleTest constructs
// this fixture anew for each test, so records do not carry over. The extended-memory settings take
// no context, so the test that changes them also resets them.
struct RegistrosDuelo : ::testing::Test {
    MaquinaPrueba m{false};
    // Points into m, so it must stay declared after it: members are initialized in declaration
    // order.
    CpuContexto *ctx = &m.ctx;
};

// An entry address gives an index only if it is at or above the table's start, inside its 80
// records and a multiple of 6 bytes from the start. Entry 79 begins at offset 474 and is the last
// one accepted. Offset 480 is aligned but one past the end, and offset 3 falls inside entry 0, so
// both give -1.
TEST_F(RegistrosDuelo, EntradaDeUnaCasillaSoloConLasTresCondiciones) {
    struct { uint32_t entrada; int indice; } casos[] = {
        {DUELO_ENTRADAS, 0},           {DUELO_ENTRADAS + 6 * 79, 79}, {DUELO_ENTRADAS + 6 * 7, 7},
        {DUELO_ENTRADAS - 6, -1},      {DUELO_ENTRADAS + 3, -1},      {DUELO_ENTRADAS + 480, -1},
        {DUELO_ENTRADAS + 486, -1},    {DUELO_ENTRADAS_FIN, -1},      {DUELO_ENTRADAS_FIN + 1, -1},
        {0, -1},                       {0x001A7E20u, -1},             {0xFFFFFFFFu, -1},
    };
    for (auto c : casos) {
        duelo_fijar_casilla(ctx, 3, CASILLA_ENTRADA, c.entrada);
        EXPECT_EQ(duelo_indice_entrada(ctx, 3), c.indice) << std::hex << c.entrada;
    }
}

// Occupied and free are not opposites. A slot is occupied when it has an object, a card and bit 15
// together, while a leftover object with bit 15 clear makes it neither occupied nor free. Code
// that looks for room must therefore ask duelo_zona_libre and not negate duelo_casilla_ocupada.
TEST_F(RegistrosDuelo, CasillaOcupadaZonaLibreYObjetos) {
    struct { uint32_t objeto; uint16_t carta, banderas; bool ocupada, libre; } casos[] = {
        {0x80120000u, 5, 0x8400, true, false},
        {0, 5, 0x8400, false, false},           // bit 15 without object
        {0x80120000u, 0, 0x8000, false, false}, // bit 15 without card
        {0x80120000u, 5, 0x0400, false, false}, // object left, bit 15 clear
        {0, 0, 0x7FFF, false, true},
    };
    for (auto c : casos) {
        duelo_fijar_casilla(ctx, 22, CASILLA_OBJETO, c.objeto);
        duelo_fijar_casilla(ctx, 22, CASILLA_CARTA, c.carta);
        duelo_fijar_casilla(ctx, 22, CASILLA_BANDERAS, c.banderas);
        EXPECT_EQ(duelo_casilla_ocupada(ctx, 22), c.ocupada) << std::hex << c.objeto << " " << c.banderas;
        EXPECT_EQ(duelo_zona_libre(ctx, 22), c.libre) << std::hex << c.objeto << " " << c.banderas;
    }
    // The last case of the loop left slot 22 free, so the search for side 1 starts from an empty
    // row and returns its first slot, 20.
    EXPECT_EQ(duelo_primera_zona_libre(ctx, 1), 20);
    // An object alone is enough to block a zone. With slots 20 to 24 blocked the search gives -1
    // and does not run on into slot 25, and side 0 still answers with its own first zone, 5.
    for (int s = 20; s < 25; s++) duelo_fijar_casilla(ctx, s, CASILLA_OBJETO, 0x80120000u);
    EXPECT_EQ(duelo_primera_zona_libre(ctx, 1), -1);
    EXPECT_EQ(duelo_primera_zona_libre(ctx, 0), 5);

    uint32_t o = 0x80121000u;
    struct { uint32_t objeto; uint8_t byte; int casilla; } objetos[] = {
        {o, 0, 0}, {o, 29, 29}, {o, 30, -1}, {o, 255, -1}, {0x7FFFFF00u, 3, -1}, {0x80200000u, 3, -1}, {0, 3, -1},
    };
    for (auto c : objetos) {
        // The slot byte is stored only for addresses that duelo_objeto_valido accepts. The
        // rejected ones, just below 0x80000000, at 0x80200000 and null, must give -1 without a
        // byte being planted there.
        if (duelo_objeto_valido(c.objeto)) bus_escribir8(ctx, c.objeto + OBJETO_CASILLA, c.byte);
        EXPECT_EQ(duelo_casilla_objeto(ctx, c.objeto), c.casilla) << std::hex << c.objeto << " " << (int)c.byte;
    }
}

// Base values are unsigned 16-bit and both bonuses are signed, so the setter takes the bonus bits
// as uint16_t and the sum must widen to 32 bits. Nothing is clamped: 1000 - 32000 - 1 gives
// -31001, and 65535 + 32767 + 32767 gives 131069.
TEST_F(RegistrosDuelo, ValoresEfectivosConSignoYClaveDeCopia) {
    struct { uint16_t atk; int16_t bono, bono2; int32_t efectivo; } casos[] = {
        {1000, -32000, -1, 1000 - 32001}, {0, 32767, 0, 32767}, {65535, 32767, 32767, 65535 + 65534},
        {2500, -300, 100, 2300},
    };
    for (auto c : casos) {
        duelo_fijar_casilla(ctx, 7, CASILLA_ATK, c.atk);
        duelo_fijar_casilla(ctx, 7, CASILLA_DEF, c.atk);
        duelo_fijar_casilla(ctx, 7, CASILLA_BONO, (uint16_t)c.bono);
        duelo_fijar_casilla(ctx, 7, CASILLA_BONO2, (uint16_t)c.bono2);
        EXPECT_EQ(duelo_atk_efectivo(ctx, 7), c.efectivo);
        EXPECT_EQ(duelo_def_efectivo(ctx, 7), c.efectivo);
    }
    // The key packs the card number above the low 20 bits of the entry address: 0x2D2 and
    // 0x801A7E26 give 0x2D2A7E26. Two copies of one card still differ because their entries have
    // different addresses.
    EXPECT_EQ(duelo_clave_copia_de(0x2D2, 0x801A7E26u), 0x2D2u << 20 | 0xA7E26u);
    EXPECT_EQ(duelo_clave_copia_de(0x1ABC, 0xFFFFFFFFu), 0xABCFFFFFu);  // 12 and 20 bits
}

// The setter clamps to 0 through 32000 before storing, so -5 becomes 0 and 70000 becomes 32000
// instead of being cut to 16 bits, which would give 4464.
TEST_F(RegistrosDuelo, ElEscritorDeLpRecorta) {
    struct { int32_t dado, guardado; } casos[] = {
        {-5, 0}, {0, 0}, {31999, 31999}, {32000, 32000}, {32001, 32000}, {70000, 32000},
    };
    for (auto c : casos) {
        duelo_fijar_lp(ctx, 1, c.dado);
        EXPECT_EQ(duelo_lp(ctx, 1), c.guardado) << c.dado;
    }
    EXPECT_EQ(duelo_lp(ctx, 0), 0);  // the other side untouched
}

TEST_F(RegistrosDuelo, BytesPequenosDelJuego) {
    // Codes from 128 up belong to side 1, whose slots start at 15: 132 - 128 + 15 is 19. The
    // result is not range checked, so 200 gives 87, far beyond the 30 slots, and callers must
    // check it before using it as a slot.
    struct { uint8_t codigo; int casilla; } mano[] = {{0, 0}, {4, 4}, {127, 127}, {128, 15}, {132, 19}, {200, 87}};
    for (auto c : mano) EXPECT_EQ(duelo_casilla_de_codigo_mano(c.codigo), c.casilla) << (int)c.codigo;

    for (int robadas : {0, 40, 41, 255}) {
        duelo_fijar_robadas(ctx, 0, robadas);
        EXPECT_EQ(duelo_lado_preparado(ctx, 0), robadas <= ROBADAS_MAXIMO) << robadas;
    }

    int columna, fila;
    // Each of the two phases has its own column and row fields. Distinct values in all four show
    // which pair was read, since column * 10 + row gives 12 for phase 4 and 30 for phase 5.
    duelo_fijar_lado(ctx, 0, LADO_COLUMNA_F4, 1), duelo_fijar_lado(ctx, 0, LADO_FILA_F4, 2);
    duelo_fijar_lado(ctx, 0, LADO_COLUMNA_F5, 3), duelo_fijar_lado(ctx, 0, LADO_FILA_F5, 0);
    // High bits in the phase word do not change the phase number: 0x8004 still selects the phase 4
    // cursor. Below, 0x0109 reads as phase 9 through duelo_fase, while duelo_fase_completa keeps
    // the whole word.
    duelo_fijar_global(ctx, GLOBAL_FASE, 0x8004);
    ASSERT_TRUE(duelo_cursor_campo(ctx, &columna, &fila));
    EXPECT_EQ(columna * 10 + fila, 12);
    duelo_fijar_global(ctx, GLOBAL_FASE, 5);
    ASSERT_TRUE(duelo_cursor_campo(ctx, &columna, &fila));
    EXPECT_EQ(columna * 10 + fila, 30);
    duelo_fijar_global(ctx, GLOBAL_FASE, 0x0109);
    EXPECT_FALSE(duelo_cursor_campo(ctx, &columna, &fila));
    EXPECT_EQ(duelo_fase(ctx), 9);
    EXPECT_EQ(duelo_fase_completa(ctx), 0x0109u);

    duelo_fijar_global(ctx, GLOBAL_MODO, 0xC3);
    EXPECT_EQ(duelo_modo(ctx), MODO_DUELO);
    // This global is read as signed 16-bit: 0xFF38 is 65336, and 65336 - 65536 is -200.
    duelo_fijar_global(ctx, GLOBAL_BONO_ATACANTE, 0xFF38);
    EXPECT_EQ(duelo_global(ctx, GLOBAL_BONO_ATACANTE), -200);
    EXPECT_EQ(duelo_buscar_global("trampa_en_ataque"), GLOBAL_TRAMPA_EN_ATAQUE);
    EXPECT_EQ(duelo_buscar_global("nada"), -1);

    // Flag n is bit 0x80 >> (n & 7) of byte n >> 3.
    duelo_fijar_historia(ctx, 0, true), duelo_fijar_historia(ctx, 13, true);
    // Flag 0 is the top bit of byte 0. Flag 13 falls in byte 1 as 0x80 >> 5, which is 0x04.
    // Clearing flag 0 afterwards must leave flag 13 set.
    EXPECT_EQ(bus_leer8(ctx, JUEGO_PARTIDA + PARTIDA_HISTORIA), 0x80u);
    EXPECT_EQ(bus_leer8(ctx, JUEGO_PARTIDA + PARTIDA_HISTORIA + 1), 0x04u);
    duelo_fijar_historia(ctx, 0, false);
    EXPECT_FALSE(duelo_historia(ctx, 0));
    EXPECT_TRUE(duelo_historia(ctx, 13));
}

TEST_F(RegistrosDuelo, RegistrosPorElBusConSusEspejos) {
    // The game may reach a record through the RAM mirror; the accessors see its write.
    bus_escribir16(ctx, (duelo_dir_casilla(4) + 0x12) & 0x1FFFFFu, 0xFFFE);
    EXPECT_EQ(duelo_casilla(ctx, 4, CASILLA_BONO), -2);
    // Uses the 0xA0000000 view of the same RAM. The stored 3 comes back as side 1, so the
    // accessor's result can be used as a side number.
    bus_escribir8(ctx, (duelo_dir_global(GLOBAL_TURNO) & 0x1FFFFFu) | 0xA0000000u, 3);
    EXPECT_EQ(duelo_turno(ctx), 1);
}

TEST_F(RegistrosDuelo, BloquesDeImagenYMarcos) {
    EXPECT_EQ(duelo_dir_imagen(0), DUELO_IMAGENES);
    // The 80 image blocks are contiguous and end exactly where the slot records begin.
    EXPECT_EQ(duelo_dir_imagen(79) + IMAGEN_TAMANO, DUELO_CASILLAS);
    // A game byte of 80 or more would land on the slots, the entries or the save data.
    for (uint32_t i : {80u, 81u, 200u, 255u, 0xFFFFFFFFu}) EXPECT_EQ(duelo_dir_imagen(i), 0u) << i;

    // Frame values cycle through 1 to 6, which are accepted. Spoiling only the last card with a 7
    // shows that the check runs through to the end of the table.
    for (int c = 1; c <= CARTAS_JUEGO; c++) duelo_fijar_marco(ctx, c, 1 + c % 6);
    EXPECT_TRUE(duelo_marcos_cargados(ctx));
    duelo_fijar_marco(ctx, CARTAS_JUEGO, 7);
    EXPECT_FALSE(duelo_marcos_cargados(ctx));
}

TEST_F(RegistrosDuelo, EstadisticasSeDecodificanPorCampos) {
    // ATK/10 bits 0-8, DEF/10 9-17, star 2 18-21, star 1 22-25, type 26-30.
    uint32_t w = 250u | 210u << 9 | 3u << 18 | 9u << 22 | 22u << 26 | 1u << 31;
    // Bit 31 is set on purpose: decoding ignores it and encoding writes it as zero, hence the mask
    // in the last check. ATK is stored in tens, so 250 becomes 2500.
    EstadisticaCarta e = duelo_decodificar_estadistica(w);
    EXPECT_EQ(e.atk, 2500);
    EXPECT_EQ(e.def, 2100);
    EXPECT_EQ(e.guardian2, 3u);
    EXPECT_EQ(e.guardian1, 9u);
    EXPECT_EQ(e.tipo, (uint32_t)TIPO_RITUAL);
    EXPECT_EQ(duelo_codificar_estadistica(e), w & 0x7FFFFFFFu);
}

// ---- The fixture ----

TEST_F(RegistrosDuelo, ElDueloPorDefectoPasaLasComprobacionesDelModulo) {
    DueloSintetico d;
    d.escribir(m);
    // Collects the copy keys of both hands. insert reports false for a repeated key, so the ten
    // dealt cards must have ten different keys.
    std::set<uint32_t> claves;
    for (int lado = 0; lado < 2; lado++) {
        EXPECT_TRUE(duelo_lado_preparado(ctx, lado));
        EXPECT_EQ(duelo_robadas(ctx, lado), 5);
        EXPECT_EQ(duelo_lp(ctx, lado), 8000);
        for (int i = 0; i < MANO_POSICIONES; i++) {
            int s = duelo_casilla_mano(ctx, lado, i), e = duelo_mano(ctx, lado, i);
            EXPECT_EQ(s, CASILLAS_POR_LADO * lado + i);
            EXPECT_TRUE(duelo_casilla_ocupada(ctx, s)) << s;
            EXPECT_EQ(duelo_indice_entrada(ctx, s), e) << s;
            EXPECT_EQ(duelo_casilla(ctx, s, CASILLA_CARTA), duelo_entrada(ctx, e, ENTRADA_CARTA));
            // Closes the loop between slot and object: the slot stores the object's address, and
            // the object's own byte must name the same slot.
            EXPECT_EQ(duelo_casilla_objeto(ctx, (uint32_t)duelo_casilla(ctx, s, CASILLA_OBJETO)), s);
            EstadisticaCarta st = duelo_decodificar_estadistica(duelo_estadistica(ctx, duelo_casilla(ctx, s, CASILLA_CARTA)));
            EXPECT_EQ(duelo_atk_efectivo(ctx, s), st.atk);
            EXPECT_TRUE(claves.insert(duelo_clave_copia(ctx, s)).second) << s;
        }
        for (int z = 0; z < 10; z++) EXPECT_FALSE(duelo_casilla_ocupada(ctx, CASILLAS_POR_LADO * lado + 5 + z));
    }
    for (int e = 0; e < DUELO_CANTIDAD_ENTRADAS; e++) {
        EXPECT_EQ(duelo_entrada(ctx, e, ENTRADA_INDICE), e);
        // Entries 0 to 39 belong to side 0 and 40 to 79 to side 1, so the origin restarts at 0 on
        // entry 40. Only the first 40 are compared with the deck kept in the save data.
        EXPECT_EQ(duelo_entrada(ctx, e, ENTRADA_ORIGEN), e % 40);
        if (e < 40) {
            EXPECT_EQ((uint32_t)duelo_entrada(ctx, e, ENTRADA_CARTA), duelo_partida_mazo(ctx, e));
        }
    }
    EXPECT_EQ(duelo_fase(ctx), FASE_MANO);
    EXPECT_EQ(duelo_turno(ctx), 0);
    EXPECT_EQ(duelo_modo(ctx), MODO_DUELO);
    EXPECT_EQ(duelo_global(ctx, GLOBAL_ORIGEN_DUELO), ORIGEN_DUELO_LIBRE);
    EXPECT_TRUE(duelo_marcos_cargados(ctx));
    EXPECT_EQ(duelo_primera_zona_libre(ctx, 0), 5);
}

TEST_F(RegistrosDuelo, LeerDevuelveLoEscritoConEstadosInvalidos) {
    DueloSintetico d;
    d.colocar(6, d.mazo[7].carta, 7, DueloSintetico::BOCA_ABAJO);
    d.colocar(21, d.mazo[50].carta, 50, DueloSintetico::DEFENSA);
    d.vaciar(2);
    // The entry address is the table start plus 3, so it matches no entry. Without an object the
    // slot is not occupied either, although it has a card and the present flag.
    d.casillas[8] = {0, 0x801A7E23u, 33, 100, 200, -32000, -1, BANDERA_PRESENTE};  // raw entrada, no object
    d.casillas[9].banderas = BANDERA_PRESENTE;
    // Slots run from 0 to 29, so 30 is the first value that names none. Object 6 is also the
    // attacker below, and its slot therefore resolves to -1.
    d.objetos[6].casilla = 30;
    d.tabla_mano[1][2] = 200;
    d.robadas(1, 41);
    d.lp(0, 65535);
    d.fase(0x8005);
    EXPECT_TRUE(d.global("terreno", 7));
    EXPECT_FALSE(d.global("no_existe", 7));
    d.ataque(DueloSintetico::objeto(6), 0);
    d.historia[3] = 0x5A;
    d.escribir(m);

    EXPECT_TRUE(duelo_casilla_ocupada(ctx, 6));
    EXPECT_EQ(duelo_casilla(ctx, 6, CASILLA_BANDERAS), BANDERA_PRESENTE | BANDERA_BOCA_ABAJO);
    EXPECT_EQ(duelo_casilla(ctx, 21, CASILLA_BANDERAS), BANDERA_PRESENTE | BANDERA_DEFENSA);
    EXPECT_FALSE(duelo_casilla_ocupada(ctx, 8));
    EXPECT_EQ(duelo_indice_entrada(ctx, 8), -1);
    EXPECT_EQ(duelo_casilla_objeto(ctx, duelo_objeto_atacante(ctx)), -1);  // object byte 30
    EXPECT_EQ(duelo_casilla_mano(ctx, 1, 2), 87);
    EXPECT_FALSE(duelo_lado_preparado(ctx, 1));

    DueloSintetico r = DueloSintetico::leer(m);
    // The fixture must keep impossible values as they are: an empty string means that no compared
    // field changed on the way through memory.
    EXPECT_EQ(diferencias(d, r), "");
    r.casillas[8].bono = 5;
    r.jugadores[1].mano[4] = 9;
    // There is one line per differing field, with the first argument's value on the left. The 44
    // is side 1's fifth hand entry, 40 + 4.
    EXPECT_EQ(diferencias(d, r), "casillas[8].bono: -32000 != 5\njugadores[1].mano[4]: 44 != 9\n");
}

TEST_F(RegistrosDuelo, ConLasTablasMovidasLasEstadisticasVanDondeDiceLaMemoriaExtendida) {
    static const PuntoParche parche{};
    // The tables move once the patches and the card total are set and memx_tras_cargar_exe has
    // run, so these calls come before any address is asked for. The patch is static and so
    // outlives the pointer passed here.
    memx_fijar_parches(&parche, 1);
    memx_fijar_total_cartas(800, 1);
    memx_tras_cargar_exe(ctx);
    ASSERT_EQ(memx_cartas_activas(), 800);
    ASSERT_EQ(memx_direccion_tabla(TABLA_ESTADISTICAS, 10), MEMX_BASE + 40);

    // Different words go to the fixed table address and to the moved table, at 4 bytes per card.
    // Reading back 0x22222222 shows that the accessor asks for the table's current address.
    bus_escribir32(ctx, 0x801D4240u + 4 * 10, 0x11111111u);
    bus_escribir32(ctx, MEMX_BASE + 4 * 10, 0x22222222u);
    EXPECT_EQ(duelo_estadistica(ctx, 10), 0x22222222u);

    DueloSintetico d;
    d.carta(750, {1500, 900, 1, 2, 3}, 0x34);
    d.colocar(10, 750, 3);
    d.escribir(m);
    EXPECT_EQ(duelo_decodificar_estadistica(bus_leer32(ctx, MEMX_BASE + 4 * 750)).atk, 1500);
    EXPECT_EQ(bus_leer8(ctx, memx_direccion_tabla(TABLA_NIVEL_ATRIBUTO, 750)), 0x34u);
    EXPECT_EQ(duelo_casilla(ctx, 10, CASILLA_ATK), 1500);
    EXPECT_EQ(DueloSintetico::leer(m).cartas.at(750).estadistica, d.cartas.at(750).estadistica);
    // These settings are shared by the whole process, so they are undone here. Otherwise later
    // tests would find the tables moved.
    memx_reiniciar();
    memx_fijar_parches(nullptr, 0);
}

// The duel-step routine runs from the stand-in's words in RAM: translated when the
// stand-in's translation is linked in, interpreted otherwise; the runtime counts it.
TEST(DueloPaso, ElPasoLlamaALaRutinaDelJuego) {
    JuegoPrueba j;
    DueloSintetico().escribir(j);
    // The routine may have been counted before this point, so the check uses the difference. The
    // per-module counters are zeroed instead and compared directly.
    uint32_t antes = j.cuenta(18);
    memset(rt_llamadas_modulo, 0, sizeof rt_llamadas_modulo);
    DueloSintetico::paso(j);
    DueloSintetico::paso(j);
    EXPECT_EQ(j.cuenta(18), antes + 2);
#ifdef JUEGO_TRADUCIDO
    EXPECT_EQ(JuegoPrueba::rutina("duelo.paso"), JUEGO_RUTINA_PASO);
    EXPECT_EQ(rt_llamadas_modulo[1], 2u);  // the module `duelo`
#endif
}

}  // namespace
