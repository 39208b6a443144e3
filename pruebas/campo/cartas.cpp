// Card stats from the tables in guest memory, moved or not, and the display names.
#include "campo/cartas.h"

#include <gtest/gtest.h>

#include <string>

#include "mods/duelo.h"
#include "nucleo/bus.h"
#include "nucleo/memx.h"
#include "pruebas/comun/maquina.h"

namespace {

// Writes raw card records into a test machine over the bus and checks the seven fields carta_datos
// unpacks from them. Card n has a 32-bit word at the first address plus 4 * n and a byte at the
// second plus n, with no offset for numbering. The text and colour tests at the end use no
// machine, only the codes such fields can hold.
constexpr uint32_t ESTADISTICAS = 0x801D4240u, NIVEL_ATRIBUTO = 0x801D5332u;

// Puts all fields in one string, so one comparison covers the record and a failure shows every
// value. Seven ints of at most 11 characters, six spaces and the terminator need 84 bytes, within
// the 128.
std::string campos(const DatosCarta &d) {
    char t[128];
    snprintf(t, sizeof t, "%d %d %d %d %d %d %d", d.atk, d.def, d.tipo, d.guardian1, d.guardian2, d.nivel,
             d.atributo);
    return t;
}

}  // namespace

// Attack is the low 9 bits times 10, defense the next 9 times 10, then guardian2 and guardian1
// take 4 bits each and the type 5. In 0x0C8CC8C8 these are 200, 100, 3, 2 and 3. The byte holds
// the level in its low half and the attribute in its high half, so 0x24 is level 4, attribute 2.
TEST(DatosCarta, CamposDeLaPalabraYDelByte) {
    MaquinaPrueba m(false);
    struct Caso {
        uint32_t palabra;
        uint8_t nivel;
        const char *esperado;  // atk def tipo guardian1 guardian2 nivel atributo
    } casos[] = {
        {0x0C8CC8C8u, 0x24, "2000 1000 3 2 3 4 2"},
        {0xFFFFFFFFu, 0xFF, "5110 5110 31 15 15 15 15"},
        {0x00000000u, 0x00, "0 0 0 0 0 0 0"},
        {0x80000001u, 0x50, "10 0 0 0 0 0 5"},   // bit 31 belongs to no field
        {0x503C0200u, 0x07, "0 10 20 0 15 7 0"},
        {0x03C00000u, 0x00, "0 0 0 15 0 0 0"},
    };
    // Each row goes to the next card number, so cards 1 and 2 still hold the first two rows for
    // the type checks after the loop.
    int carta = 1;
    for (const Caso &c : casos) {
        bus_escribir32(&m.ctx, ESTADISTICAS + 4 * carta, c.palabra);
        bus_escribir8(&m.ctx, NIVEL_ATRIBUTO + carta, c.nivel);
        DatosCarta d;
        EXPECT_EQ(carta_datos(&d, carta), &d);
        EXPECT_EQ(campos(d), c.esperado) << std::hex << c.palabra;
        carta++;
    }
    DatosCarta d;
    EXPECT_STREQ(carta_tipo_texto(carta_datos(&d, 1)->tipo, 1), "Warrior");
    // Card 2 was filled with ones, so its type is 31, past the 24 named types.
    EXPECT_STREQ(carta_tipo_texto(carta_datos(&d, 2)->tipo, 0), "?");
}

TEST(DatosCarta, SinCacheUnCambioSeVeEnLaLlamadaSiguiente) {
    MaquinaPrueba m(false);
    DatosCarta d;
    bus_escribir32(&m.ctx, ESTADISTICAS + 4 * 9, 0x0C8CC8C8u);
    EXPECT_EQ(carta_datos(&d, 9)->atk, 2000);
    // Only the low 9 bits change: 150 gives 1500.
    bus_escribir32(&m.ctx, ESTADISTICAS + 4 * 9, 0x0C8CC800u | 150);
    bus_escribir8(&m.ctx, NIVEL_ATRIBUTO + 9, 0x31);
    carta_datos(&d, 9);
    EXPECT_EQ(d.atk, 1500);
    EXPECT_EQ(d.nivel, 1);
    EXPECT_EQ(d.atributo, 3);
}

TEST(DatosCarta, ConLasTablasMovidasLeeLaMemoriaExtendida) {
    MaquinaPrueba m(false);
    static const PuntoParche parche{};
    memx_fijar_parches(&parche, 1);
    bus_escribir32(&m.ctx, ESTADISTICAS + 4 * 5, 0x0C8CC8C8u);  // left behind in RAM
    bus_escribir8(&m.ctx, NIVEL_ATRIBUTO + 5, 0x24);
    memx_fijar_total_cartas(900, 1);
    memx_tras_cargar_exe(&m.ctx);
    ASSERT_EQ(memx_cartas_activas(), 900);
    ASSERT_EQ(memx_direccion_tabla(TABLA_ESTADISTICAS, 5), 0x81000014u);
    ASSERT_EQ(memx_direccion_tabla(TABLA_NIVEL_ATRIBUTO, 5), 0x81006005u);

    // The old addresses now hold values that would read as "10 0 0 0 0 1 1", so a reader still
    // using them cannot pass.
    bus_escribir32(&m.ctx, ESTADISTICAS + 4 * 5, 0x00000001u);
    bus_escribir8(&m.ctx, NIVEL_ATRIBUTO + 5, 0x11);
    bus_escribir32(&m.ctx, 0x81000014u, (21u << 26) | (10u << 22) | (1u << 18) | (300u << 9) | 250u);
    bus_escribir8(&m.ctx, 0x81006005u, 0x4B);
    DatosCarta d;
    EXPECT_EQ(campos(*carta_datos(&d, 5)), "2500 3000 21 10 1 11 4");
    // An added card lives only in the moved tables.
    bus_escribir32(&m.ctx, 0x81000000u + 4 * 850, 0x0C8CC8C8u);
    EXPECT_EQ(carta_datos(&d, 850)->def, 1000);
    // These calls take no machine, so the move is undone here rather than left to the end of m.
    memx_reiniciar();
    memx_fijar_parches(nullptr, 0);
}

TEST(NombresCarta, TablasEnLosDosIdiomasYFueraDeRango) {
    // The row is the type number. The first column is the text for a second argument of 1, the
    // second for 0.
    const char *tipos[24][2] = {
        {"Dragon", "Dragón"}, {"Spellcaster", "Lanzador de Conjuros"}, {"Zombie", "Zombi"},
        {"Warrior", "Guerrero"}, {"Beast-Warrior", "Guerrero-Bestia"}, {"Beast", "Bestia"},
        {"Winged Beast", "Bestia Alada"}, {"Fiend", "Demonio"}, {"Fairy", "Hada"}, {"Insect", "Insecto"},
        {"Dinosaur", "Dinosaurio"}, {"Reptile", "Reptil"}, {"Fish", "Pez"}, {"Sea Serpent", "Serpiente Marina"},
        {"Machine", "Máquina"}, {"Thunder", "Trueno"}, {"Aqua", "Aqua"}, {"Pyro", "Piro"}, {"Rock", "Roca"},
        {"Plant", "Planta"}, {"Magic", "Magia"}, {"Trap", "Trampa"}, {"Ritual", "Ritual"}, {"Equip", "Equipo"},
    };
    for (int t = 0; t < 24; t++) {
        EXPECT_STREQ(carta_tipo_texto(t, 1), tipos[t][0]);
        EXPECT_STREQ(carta_tipo_texto(t, 0), tipos[t][1]);
    }
    const char *atributos[6][2] = {{"Light", "Luz"},   {"Dark", "Oscuridad"}, {"Earth", "Tierra"},
                                   {"Water", "Agua"}, {"Fire", "Fuego"},     {"Wind", "Viento"}};
    for (int a = 0; a < 6; a++) {
        EXPECT_STREQ(carta_atributo_texto(a, 1), atributos[a][0]);
        EXPECT_STREQ(carta_atributo_texto(a, 0), atributos[a][1]);
    }
    const char *estrellas[11] = {"", "Mars", "Jupiter", "Saturn", "Uranus", "Pluto",
                                 "Neptune", "Mercury", "Sun", "Moon", "Venus"};
    for (int g = 0; g <= 10; g++) EXPECT_STREQ(carta_guardian_texto(g), estrellas[g]);

    // A 5-bit type field can really deliver 24 to 31; -1 and 1000 cannot come from the table.
    for (int t : {24, 31, -1, 1000}) {
        EXPECT_STREQ(carta_tipo_texto(t, 1), "?");
        EXPECT_STREQ(carta_tipo_texto(t, 0), "?");
    }
    // An unknown attribute gives empty text, not the "?" of types and guardians.
    for (int a : {6, 15, -1}) {
        EXPECT_STREQ(carta_atributo_texto(a, 0), "");
        EXPECT_STREQ(carta_atributo_texto(a, 1), "");
    }
    // Guardian 0 is valid and empty, while 11 to 15 fit the 4-bit field but have no name.
    for (int g : {11, 15, -1}) EXPECT_STREQ(carta_guardian_texto(g), "?");
}

// Case matters: 'a' has its own colour, while 'A' gets the same default as 'x' and the null
// character.
TEST(NombresCarta, ColoresDeLetra) {
    struct {
        char letra;
        uint32_t color;
    } casos[] = {{'a', 0x6EE07AFFu}, {'e', 0xFFD84AFFu}, {'i', 0xFFA640FFu}, {'n', 0xFF5A5AFFu},
                 {'t', 0x6FA8FFFFu}, {'A', 0xF4F1E6FFu}, {'x', 0xF4F1E6FFu}, {'\0', 0xF4F1E6FFu}};
    for (auto c : casos) EXPECT_EQ(carta_color_letra(c.letra), c.color) << c.letra;
}
