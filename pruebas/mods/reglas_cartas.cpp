// Card rules from the mod file, in this process: the extra cards written into the
// moved card tables and their texts, the fusion table and the equip cards answering
// the game stand-in's routines. Built twice: interpreted and with the stand-in's
// translation linked in (its routines then call the handlers from their wrappers).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "hd/medios.h"
#include "mods/funciones.h"
#include "mods/mods.h"
#include "mods/pantalla.h"
#include "mods/reglas_cartas.h"
#include "nucleo/bus.h"
#include "nucleo/estado.h"
#include "nucleo/memx.h"
#include "nucleo/registro.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/juego.h"


namespace {

std::string registro_de(const std::function<void()> &f) { return prueba_registro(f); }
bool tiene(const std::string &s, const std::string &parte) { return prueba_tiene(s, parte); }
void cargar_mod(const std::string &cuerpo) { prueba_cargar_mod(cuerpo); }
void sin_mod() { prueba_sin_mod(); }

// A known code table in place of the game's: a..z 0x40.., A..Z 0x20.., blank 0x01.
uint32_t tabla_prueba(const char *t, uint8_t *s, int32_t n) {
    uint32_t k = 0;
    for (; *t && k < (uint32_t)n; t++) {
        char c = *t;
        if (c >= 'a' && c <= 'z') s[k++] = (uint8_t)(0x40 + (c - 'a'));
        else if (c >= 'A' && c <= 'Z') s[k++] = (uint8_t)(0x20 + (c - 'A'));
        else if (c == ' ') s[k++] = 0x01;
    }
    return k;
}

std::vector<uint8_t> texto_guardado(CpuContexto *ctx, uint32_t id) {
    std::vector<uint8_t> b;
    uint32_t dir = memx_texto_propio(id);
    if (!dir) return b;
    for (uint32_t k = 0; k < 64; k++) {
        b.push_back((uint8_t)bus_leer8(ctx, dir + k));
        if (b.back() == 0xFF) break;
    }
    return b;
}

// The stats word as the game lays it out, written here apart from the engine's code.
uint32_t palabra(uint32_t atk10, uint32_t def10, uint32_t g1, uint32_t g2, uint32_t tipo) {
    return tipo << 26 | g1 << 22 | g2 << 18 | def10 << 9 | atk10;
}

// ---- Card count and extra cards ----

struct Cartas : testing::Test {
    MaquinaPrueba m;
    static inline const PuntoParche parche{};
    void SetUp() override {
        memx_reiniciar();
        memx_fijar_parches(&parche, 1);
        memx_gancho_tras_mover = nullptr;
        cartas_convertir_texto = tabla_prueba;
        unsetenv("TESSARN_CARTAS_TOTAL");
        unsetenv("TESSARN_CARTAS_REUBICAR");
    }
    void TearDown() override {
        memx_reiniciar();
        memx_fijar_parches(nullptr, 0);
        memx_gancho_tras_mover = nullptr;
        cartas_convertir_texto = letras_utf8_a_texto_juego;
        unsetenv("TESSARN_CARTAS_TOTAL");
        unsetenv("TESSARN_CARTAS_REUBICAR");
        sin_mod();
    }
    // cartas_iniciar before the boot, then the console core's move after it.
    std::string arrancar() {
        return registro_de([&] {
            cartas_iniciar();
            memx_tras_cargar_exe(&m.ctx);
        });
    }
    uint32_t stats(int c) { return bus_leer32(&m.ctx, 0x81000000u + 4 * c); }
    uint32_t orden(int c) { return bus_leer16(&m.ctx, 0x81004000u + 2 * c); }
    uint32_t nivel(int c) { return bus_leer8(&m.ctx, 0x81006000u + c); }
};

const char EXTRA[] = R"("cartas": {"total": 800, "extra": [
  {"carta": 723, "atk": 1000, "def": 2000, "guardianes": [3, 5], "tipo": 4, "nivel": 6, "atributo": 2, "orden": 9,
   "nombre": "Dragon", "descripcion": "Un dragon"},
  {"carta": 730, "copia": 723, "atk": 2500, "nombre": "Otro"},
  {"carta": 731, "atk": 5115},
  {"carta": 732, "atk": 1234, "def": -5},
  {"carta": 700, "atk": 1},
  {"carta": 801},
  {"carta": 800, "atk": 100, "nombre": "Lejos"}
]})";

TEST_F(Cartas, ExtraEnLasTablasMovidas) {
    cargar_mod(EXTRA);
    std::string log = arrancar();
    ASSERT_EQ(memx_cartas_activas(), 800) << log;
    EXPECT_EQ(stats(723), palabra(100, 200, 3, 5, 4));
    EXPECT_EQ(orden(723), 9u);
    EXPECT_EQ(nivel(723), 2u << 4 | 6u);
    // 730 copies 723 but its own ATK and order.
    EXPECT_EQ(stats(730), palabra(250, 200, 3, 5, 4));
    EXPECT_EQ(orden(730), 730u);
    EXPECT_EQ(nivel(730), nivel(723));
    // 5115 clamps to 5110 (511); 1234 is stored as 123; -5 clamps to 0; no copy: zeros.
    EXPECT_EQ(stats(731), palabra(511, 0, 0, 0, 0));
    EXPECT_EQ(stats(732), palabra(123, 0, 0, 0, 0));
    EXPECT_EQ(orden(731), 731u);
    EXPECT_EQ(stats(800), palabra(10, 0, 0, 0, 0));
    EXPECT_EQ(stats(801), 0u);
    for (const char *l : {
             "[aviso] mods   tessarn-mod.json: carta 731: ATK/DEF de la tabla van de 0 a 5110 (se recortan)\n",
             "[aviso] mods   tessarn-mod.json: carta 732: ATK/DEF de la tabla van de 0 a 5110 (se recortan)\n",
             "[aviso] mods   tessarn-mod.json: cartas.extra[4].carta = 700 fuera de 723..800\n",
             "[aviso] mods   tessarn-mod.json: cartas.extra[5].carta = 801 fuera de 723..800\n",
             "[aviso] mods   tessarn-mod.json: la nombre de la carta 800 no se pone (su id de texto 0x8320 choca con "
             "textos del juego; libres hasta la carta 767)\n",
             "[info] mods   más de 722 cartas: 800 cartas en total, 5 nuevas con datos del mod\n"})
        EXPECT_TRUE(tiene(log, l)) << l << log;
    EXPECT_FALSE(tiene(log, "carta 730: ATK/DEF")) << log;

    // Texts: the converter's bytes with the end mark, under 0x8000 + n and 0xD100 + n.
    EXPECT_EQ(texto_guardado(&m.ctx, 0x8000 + 723), (std::vector<uint8_t>{0x23, 0x51, 0x40, 0x46, 0x4E, 0x4D, 0xFF}));
    EXPECT_EQ(texto_guardado(&m.ctx, 0xD100 + 723),
              (std::vector<uint8_t>{0x34, 0x4D, 0x01, 0x43, 0x51, 0x40, 0x46, 0x4E, 0x4D, 0xFF}));
    EXPECT_EQ(texto_guardado(&m.ctx, 0x8000 + 730), (std::vector<uint8_t>{0x2E, 0x53, 0x51, 0x4E, 0xFF}));
    EXPECT_TRUE(texto_guardado(&m.ctx, 0xD100 + 730).empty());
    EXPECT_EQ(memx_texto_propio(0x8000 + 800), 0u);
}

TEST_F(Cartas, VolverAAplicarNoGastaElAlmacen) {
    // A state of an older version applies the extra cards again after its load.
    cargar_mod(EXTRA);
    arrancar();
    uint32_t usados = memx_bytes_usados(), dir = memx_texto_propio(0x8000 + 730);
    for (int k = 0; k < 3; k++) registro_de([&] { cartas_extra_aplicar(&m.ctx); });
    EXPECT_EQ(memx_bytes_usados(), usados);
    EXPECT_EQ(memx_texto_propio(0x8000 + 730), dir);
    // Another text under the same id still replaces it.
    uint8_t otro[] = {0x30, 0x31};
    ASSERT_EQ(memx_guardar_texto(0x8000 + 730, otro, 2), 0);
    EXPECT_EQ(texto_guardado(&m.ctx, 0x8000 + 730), (std::vector<uint8_t>{0x30, 0x31, 0xFF}));
    EXPECT_GT(memx_bytes_usados(), usados);
}

TEST_F(Cartas, AlmacenLlenoLoAvisa) {
    cargar_mod(EXTRA);
    ASSERT_EQ(memx_reservar(), 0);
    std::vector<uint8_t> relleno(1024, 0x41);
    registro_de([&] {  // big texts, then one-byte ones into what is left
        uint32_t id = 1;
        while (id < 2000 && memx_guardar_texto(id, relleno.data(), relleno.size()) == 0) id++;
        while (id < 4000 && memx_guardar_texto(id, relleno.data(), 1) == 0) id++;
    });
    std::string log = arrancar();
    EXPECT_TRUE(tiene(log, "[aviso] mods   tessarn-mod.json: sin lugar para la nombre de la carta 723\n")) << log;
    EXPECT_TRUE(tiene(log, "[aviso] mods   tessarn-mod.json: sin lugar para la descripción de la carta 723\n")) << log;
    EXPECT_EQ(stats(730), palabra(250, 200, 3, 5, 4));  // the stats are still written
}

TEST_F(Cartas, TotalYMudanza) {
    struct Caso {
        const char *mod, *total, *reubicar;
        int cartas;
        bool mueve;
        const char *linea;
    } casos[] = {
        {R"("cartas": {"total": 700})", nullptr, nullptr, 722, false,
         "[aviso] mods   tessarn-mod.json: cartas.total = 700, el juego trae 722 (se usa 722)\n"},
        {"", "800", nullptr, 800, true, "más de 722 cartas: 800 cartas en total, 0 nuevas con datos del mod"},
        {R"("cartas": {"total": 760})", "muchas", nullptr, 760, true, "760 cartas en total"},
        {R"("cartas": {"total": 760})", "790", nullptr, 790, true, "790 cartas en total"},
        {R"("cartas": {"reubicar": true})", nullptr, nullptr, 722, true, "722 cartas en total, 0 nuevas"},
        {"", nullptr, "1", 722, true, "722 cartas en total, 0 nuevas"},
        {"", nullptr, nullptr, 722, false, ""},
    };
    for (const Caso &c : casos) {
        SetUp();
        if (*c.mod) cargar_mod(c.mod);
        else sin_mod();
        if (c.total) setenv("TESSARN_CARTAS_TOTAL", c.total, 1);
        if (c.reubicar) setenv("TESSARN_CARTAS_REUBICAR", c.reubicar, 1);
        std::string log = arrancar();
        EXPECT_EQ(memx_total_cartas, c.cartas) << c.mod << log;
        EXPECT_EQ(memx_en_uso, c.mueve) << c.mod << log;
        EXPECT_TRUE(tiene(log, c.linea)) << c.mod << log;
        TearDown();
    }
}

// An after-move hook installed before the mod layer's (an engine's own stand-in) runs too.
int veces_anterior;
TEST_F(Cartas, GanchoAnteriorSigue) {
    memx_gancho_tras_mover = [](CpuContexto *) { veces_anterior++; };
    setenv("TESSARN_CARTAS_TOTAL", "750", 1);
    arrancar();
    EXPECT_EQ(veces_anterior, 1);
    EXPECT_EQ(memx_gancho_tras_mover, cartas_extra_aplicar);
}

// ---- Routines of the stand-in ----

// An earlier `destruir` subscriber that keeps the card.
bool conservar;
void guardian(uint32_t, EventoDatos *d, void *) {
    if (conservar) d->cancelar = 1;
}


struct EnJuego : testing::Test {
    JuegoPrueba j;
    static void SetUpTestSuite() {
        static bool iniciado;
        memx_reiniciar();
        memx_fijar_parches(nullptr, 0);
        setenv("TESSARN_FUSIONES_TRAZA", "1", 1);
        setenv("TESSARN_EQUIPOS_TRAZA", "1", 1);
        sin_mod();
        if (iniciado) return;
        iniciado = true;  // once: every start subscribes again
        evento_iniciar();
        fusion_iniciar();
        equipos_iniciar();
        evento_suscribir(EVENTO_DESTRUIR, guardian, nullptr);  // priority 0: before the equips
    }
    static void TearDownTestSuite() { sin_mod(); }
    uint32_t llamar(const char *gancho, uint32_t a0, uint32_t a1 = 0) {
        return mods_llamar_juego(&j.ctx, JuegoPrueba::rutina(gancho), a0, a1, 0, 0);
    }
};

// ---- Fusion table ----

struct Fusiones : EnJuego {};

TEST_F(Fusiones, TablaDelModEnLugarDeLaDelJuego) {
    struct Par {
        uint32_t a, b, resultado;
    };
    struct Caso {
        const char *mod;
        bool juego;  // the game's routine decides (the stand-in answers a + b)
        std::vector<Par> pares;
    } casos[] = {
        {R"("fusiones": {"tabla": [{"carta": 10, "fusiones": [[5, 300]]}]})", false, {{5, 10, 300}, {5, 11, 0}}},
        {R"("fusiones": {"tabla": [{"carta": 10, "fusiones": [[5, 300], [5, 301]]},
                                  {"carta": 5, "fusiones": [[10, 302], [20, 303]]},
                                  {"carta": 20, "fusiones": [[5, 304]]}]})",
         false, {{5, 10, 300}, {5, 20, 303}}},
        {R"("fusiones": {"tabla": [{"carta": 10, "fusiones": [[0, 300], [723, 300], [11, 0], [12, 723], [13, 722]]},
                                  {"carta": 0, "fusiones": [[14, 7]]}, {"fusiones": [[15, 7]]}]})",
         false, {{10, 13, 722}, {10, 11, 0}, {10, 12, 0}, {10, 723, 0}, {0, 14, 0}, {10, 0, 0}}},
        {R"("fusiones": {"tabla": []})", false, {{5, 10, 0}, {1, 2, 0}}},
        {R"("fusiones": {})", true, {{5, 10, 15}}},
        {"", true, {{5, 10, 15}}},
    };
    for (const Caso &c : casos) {
        if (*c.mod) cargar_mod(c.mod);
        else sin_mod();
        std::string log = registro_de(fusion_cargar);
        EXPECT_EQ(fusion_activa(), c.juego ? 0u : 1u) << c.mod;
        EXPECT_EQ(tiene(log, "[info] fusiones tabla de fusiones del mod: "), !c.juego) << c.mod << log;
        for (const Par &p : c.pares) {
            for (int vuelta = 0; vuelta < 2; vuelta++) {
                uint32_t a = vuelta ? p.b : p.a, b = vuelta ? p.a : p.b;
                uint32_t antes = j.cuenta(17);
                EXPECT_EQ(llamar("duelo.fusion", a, b), p.resultado) << c.mod << ": " << a << " + " << b;
                EXPECT_EQ(j.cuenta(17), antes + (c.juego ? 1 : 0)) << c.mod << ": " << a << " + " << b;
            }
        }
    }
}

TEST_F(Fusiones, CuentaTrazaYRecarga) {
    cargar_mod(R"("fusiones": {"tabla": [{"carta": 10, "fusiones": [[5, 300], [6, 301], [5, 9]]}]})");
    std::string log = registro_de(fusion_cargar);
    EXPECT_TRUE(tiene(log, "[info] fusiones tabla de fusiones del mod: 2 fusiones (sin tope)\n")) << log;
    log = registro_de([&] { llamar("duelo.fusion", 10, 5); });
    EXPECT_TRUE(tiene(log, "[info] fusiones 10 + 5 -> 300  [ra 8000BEE0]\n")) << log;

    // The file changes; a reload of `efectos` keeps the table, one of `todo` rebuilds it.
    cargar_mod(R"("fusiones": {"tabla": [{"carta": 10, "fusiones": [[5, 400]]}]})");
    EventoDatos d{};
    d.valor = RECARGA_EFECTOS;
    registro_de([&] { evento_emitir(EVENTO_RECARGA, &d); });
    EXPECT_EQ(llamar("duelo.fusion", 5, 10), 300u);
    EXPECT_EQ(fusion_cantidad(), 2u);
    d.valor = RECARGA_TODO;
    registro_de([&] { evento_emitir(EVENTO_RECARGA, &d); });
    EXPECT_EQ(llamar("duelo.fusion", 5, 10), 400u);
    EXPECT_EQ(llamar("duelo.fusion", 6, 10), 0u);
    sin_mod();
    fusion_cargar();
}

// ---- Equip cards ----

// Cards of the equip duel: monsters 5 and 6, equips 330..340 (kind 23), spell 400.
constexpr int EQUIPO = 330, CUALQUIERA = 331, SIN_FILA = 332, INMUNE = 340, KORVEL = 657, MAGIA = 400;
constexpr uint32_t OBJETO_MONSTRUO = 0x80130000u;  // the object 0x8009B1C0 names

struct Equipos : EnJuego {
    DueloSintetico d;
    void SetUp() override {
        for (int c : {5, 6}) d.carta(c, {1000, 1000, 1, 2, 3}, 0x11);
        for (int c : {EQUIPO, CUALQUIERA, SIN_FILA, 333, 334, INMUNE, KORVEL}) d.carta(c, {0, 0, 0, 0, 23}, 0);
        d.carta(MAGIA, {0, 0, 0, 0, 20}, 0);
        d.colocar(6, 5, 1);
        d.escribir(j);
    }
    void TearDown() override {
        sin_mod();
        equipos_cargar();
    }
    void equipar(int e, uint32_t objeto1, uint32_t objeto2 = 0, uint16_t en_juego = 0, uint16_t bono_juego = 500) {
        bus_escribir16(&j.ctx, EQUIPO_EN_CURSO, (uint32_t)e);
        bus_escribir16(&j.ctx, EQUIPO_CARTA_EN_JUEGO, en_juego);
        bus_escribir32(&j.ctx, 0x800E9EF0u, objeto1);
        bus_escribir32(&j.ctx, 0x800E9EF4u, objeto2);
        bus_escribir32(&j.ctx, EQUIPO_OBJETO_MONSTRUO, OBJETO_MONSTRUO);
        bus_escribir16(&j.ctx, OBJETO_MONSTRUO + 42, bono_juego);
        llamar("duelo.equipar", 0);
    }
    uint32_t bono() { return bus_leer16(&j.ctx, OBJETO_MONSTRUO + 42); }
    void tipo_objeto(int k, uint8_t tipo) { bus_escribir8(&j.ctx, DueloSintetico::objeto(k) + 0x68, tipo); }
};

TEST_F(Equipos, QueMonstruosAdmite) {
    cargar_mod(R"("equipos": {"tabla": [{"equipo": 330, "monstruos": [5, 0, 900]},
                                        {"equipo": 331, "cualquiera": 1}, {"equipo": 0, "cualquiera": 1}]})");
    std::string log = registro_de(equipos_cargar);
    EXPECT_TRUE(tiene(log, "[info] equipos tabla de equipos del mod: 2 equipos (sin tope)\n")) << log;
    struct Caso {
        uint32_t equipo, monstruo, v0;
    } casos[] = {
        {EQUIPO, 5, 5}, {EQUIPO, 6, 0}, {EQUIPO, 0x10005, 0x10005},  // the monster is a1's low half
        {SIN_FILA, 5, 0}, {CUALQUIERA, 6, 6}, {CUALQUIERA, MAGIA, 0}, {CUALQUIERA, EQUIPO, 0}, {0, 5, 0},
    };
    uint32_t cuenta = j.cuenta(10);
    for (const Caso &c : casos) EXPECT_EQ(llamar("duelo.equipo_sirve", c.equipo, c.monstruo), c.v0) << c.equipo << " " << c.monstruo;
    EXPECT_EQ(j.cuenta(10), cuenta);  // the game's routine never ran
    EXPECT_EQ(equipos_puede_equipar(CUALQUIERA, 5), 1);
    EXPECT_EQ(equipos_puede_equipar(EQUIPO, 723), 0);

    cargar_mod(R"("equipos": {"tabla": []})");
    equipos_cargar();
    EXPECT_EQ(llamar("duelo.equipo_sirve", EQUIPO, 5), 0u);
    EXPECT_EQ(j.cuenta(10), cuenta);
    // Without the table the game decides.
    cargar_mod(R"("equipos": {})");
    equipos_cargar();
    EXPECT_EQ(llamar("duelo.equipo_sirve", EQUIPO, 5), (uint32_t)EQUIPO + 5);
    EXPECT_EQ(j.cuenta(10), cuenta + 1);
}

TEST_F(Equipos, Bono) {
    cargar_mod(R"("equipos": {"bonoPorDefecto": 300, "bonos": [{"carta": 330, "bono": 700}, {"carta": 331, "bono": 40000},
               {"carta": 332, "bono": -1}, {"carta": 900, "bono": 5}], "nuevos": [{"carta": 333, "bono": 800},
               {"carta": 330, "bono": 750}]})");
    std::string log = registro_de(equipos_cargar);
    EXPECT_TRUE(tiene(log, "[info] equipos bonos del mod: 3 equipos con bono propio, 300 por defecto\n")) << log;
    struct Caso {
        int equipo;
        uint32_t bono;
    } casos[] = {{EQUIPO, 750}, {333, 800}, {CUALQUIERA, 300}, {SIN_FILA, 300}, {KORVEL, 500}};
    for (const Caso &c : casos) {
        uint32_t cuenta = j.cuenta(11);
        log = registro_de([&] { equipar(c.equipo, DueloSintetico::objeto(6)); });
        EXPECT_EQ(bono(), c.bono) << c.equipo << log;
        EXPECT_EQ(j.cuenta(11), cuenta + 1) << c.equipo;
        std::string linea = "[info] equipos equipo " + std::to_string(c.equipo) + ": bono " + std::to_string(c.bono) +
                            " (el disco puso 500)\n";
        EXPECT_EQ(tiene(log, linea), c.bono != 500) << log;
        EXPECT_TRUE(tiene(log, "[aviso] equipos traza: equipo " + std::to_string(c.equipo) +
                                   ", carta en juego 0000, fase 0004, gp620 00, objetos 1(tipo 0, casilla 6) / "
                                   "0(tipo -1, casilla -1)\n"))
            << log;
    }
    // Bit 7 of 0x8009B210: the routine runs for something else and keeps its bonus.
    bus_escribir8(&j.ctx, EQUIPO_BANDERAS, 0x80);
    equipar(EQUIPO, DueloSintetico::objeto(6));
    EXPECT_EQ(bono(), 500u);
    bus_escribir8(&j.ctx, EQUIPO_BANDERAS, 0);

    // Another LP-dependent card; no default: the game's value stays.
    cargar_mod(R"("equipos": {"korvel": {"carta": 333}, "bonos": [{"carta": 333, "bono": 900}]})");
    equipos_cargar();
    equipar(333, DueloSintetico::objeto(6));
    EXPECT_EQ(bono(), 500u);
    equipar(KORVEL, DueloSintetico::objeto(6));
    EXPECT_EQ(bono(), 500u);
}

TEST_F(Equipos, MarcaDeFusion) {
    cargar_mod(R"("equipos": {"bonoPorDefecto": 300})");
    equipos_cargar();
    // One object: the equip at 0x8009B206 is written back and the mark cleared.
    std::string log = registro_de([&] { equipar(EQUIPO, DueloSintetico::objeto(6), 0, 0x8005); });
    EXPECT_EQ(bus_leer16(&j.ctx, EQUIPO_CARTA_EN_JUEGO), 5u);
    EXPECT_EQ(bono(), 300u);
    EXPECT_TRUE(tiene(log, "[aviso] equipos equipo 330: la carta 5 llegó con la marca de fusión; se quita para que "
                           "el equipo dé su bono\n"))
        << log;

    // An equip object and a monster object: the equip of the last question is used.
    tipo_objeto(3, 23);
    tipo_objeto(6, 2);
    mods_cuadro_contador = 1000;
    llamar("duelo.equipo_sirve", CUALQUIERA, 5);
    mods_cuadro_contador = 1599;
    log = registro_de([&] { equipar(5, DueloSintetico::objeto(3), DueloSintetico::objeto(6), 0x8005); });
    EXPECT_EQ(bus_leer16(&j.ctx, EQUIPO_EN_CURSO), (uint32_t)CUALQUIERA);
    EXPECT_EQ(bus_leer16(&j.ctx, EQUIPO_CARTA_EN_JUEGO), 5u);
    EXPECT_EQ(bono(), 300u);
    EXPECT_TRUE(tiene(log, "equipo 331: la carta 5 llegó con la marca de fusión")) << log;
    // 600 frames later the question is forgotten: the mark stays and no bonus is set.
    mods_cuadro_contador = 1600;
    equipar(5, DueloSintetico::objeto(3), DueloSintetico::objeto(6), 0x8005);
    EXPECT_EQ(bus_leer16(&j.ctx, EQUIPO_CARTA_EN_JUEGO), 0x8005u);
    EXPECT_EQ(bono(), 500u);
    mods_cuadro_contador = 0;
}

TEST_F(Equipos, InmunidadALasTrampas) {
    cargar_mod(R"("equipos": {"nuevos": [{"carta": 340, "efecto": "inmune-trampas"}, {"carta": 341, "efecto": "otro"}]})");
    std::string log = registro_de(equipos_cargar);
    EXPECT_TRUE(tiene(log, "[info] equipos 1 equipo(s) que dan inmunidad a las trampas\n")) << log;
    d.colocar(6, 5, 1);
    d.colocar(21, 6, 41);
    d.escribir(j);

    log = registro_de([&] { equipar(INMUNE, DueloSintetico::objeto(6)); });
    EXPECT_TRUE(tiene(log, "[info] equipos equipo 340: la carta 5 (casilla 6) queda inmune a las trampas\n")) << log;
    EXPECT_EQ(equipos_casilla_inmune(6), 1);
    EXPECT_EQ(equipos_casilla_inmune(21), 0);

    EventoDatos a{};
    a.zona = 6;
    log = registro_de([&] { evento_emitir(EVENTO_ATACAR, &a); });
    EXPECT_EQ(a.cancelar, 1);
    EXPECT_TRUE(tiene(log, "[info] equipos la carta 5 (casilla 6) ataca sin trampas (equipo inmune)\n")) << log;
    EventoDatos b{};
    b.zona = 21;
    evento_emitir(EVENTO_ATACAR, &b);
    EXPECT_EQ(b.cancelar, 0);

    // A destruction cancelled by an earlier subscriber keeps the mark; otherwise it goes.
    conservar = true;
    EventoDatos x{};
    x.zona = 6;
    evento_emitir(EVENTO_DESTRUIR, &x);
    EXPECT_EQ(equipos_casilla_inmune(6), 1);
    conservar = false;
    x = EventoDatos{};
    x.zona = 6;
    evento_emitir(EVENTO_DESTRUIR, &x);
    EXPECT_EQ(equipos_casilla_inmune(6), 0);
    EXPECT_EQ(equipos_marcas_en_uso(), 0);
}

uint32_t cuenta_de(JuegoPrueba &j, const char *gancho) {
    for (uint32_t k = 0; k < traduccion_enlazada.cantidad_ganchos; k++)
        if (!strcmp(traduccion_enlazada.ganchos[k].nombre, gancho)) return j.cuenta(k);
    return ~0u;
}

// The attack and the removal as the game's routines bring them, through the event
// layer's hooks: no trap search for an immune attacker unless a new trap of the right
// kind stands on the defending side; the removal frees the mark unless it is cancelled.
TEST_F(Equipos, InmuneEnLasRutinasDelDuelo) {
    cargar_mod(R"("equipos": {"nuevos": [{"carta": 340, "efecto": "inmune-trampas"}]},
                  "trampasNuevas": {"cartas": [{"carta": 500, "tipo": "holbrenz"}, {"carta": 501, "tipo": "vunteska"}]})");
    equipos_cargar();
    d.colocar(27, 501, 51, DueloSintetico::BOCA_ABAJO);  // a new trap of the other kind
    d.colocar(28, 502, 52, DueloSintetico::BOCA_ABAJO);  // a trap of the game's own
    d.escribir(j);
    equipar(INMUNE, DueloSintetico::objeto(6));
    ASSERT_EQ(equipos_casilla_inmune(6), 1);

    uint32_t busquedas = cuenta_de(j, "duelo.trampas_ataque");
    std::string log = registro_de([&] { EXPECT_EQ(llamar("duelo.trampas_ataque", duelo_dir_casilla(6), 7), 0u); });
    EXPECT_EQ(cuenta_de(j, "duelo.trampas_ataque"), busquedas);
    EXPECT_TRUE(tiene(log, "[info] equipos la carta 5 (casilla 6) ataca sin trampas (equipo inmune)\n")) << log;

    d.colocar(26, 500, 50, DueloSintetico::BOCA_ABAJO);
    d.escribir(j);
    log = registro_de([&] { llamar("duelo.trampas_ataque", duelo_dir_casilla(6), 7); });
    EXPECT_EQ(cuenta_de(j, "duelo.trampas_ataque"), busquedas + 1);
    EXPECT_TRUE(tiene(log, "[info] equipos la carta 5 (casilla 6) ataca con equipo inmune, pero la trampa de la "
                           "casilla 26 sí lo atrapa\n"))
        << log;
    EXPECT_TRUE(tiene(log, "la búsqueda sólo la ve a ella (2 escondidas)")) << log;
    for (int s : {26, 27, 28}) EXPECT_TRUE(duelo_casilla(&j.ctx, s, CASILLA_BANDERAS) & BANDERA_PRESENTE) << s;

    uint32_t quitadas = cuenta_de(j, "duelo.quitar_carta");
    conservar = true;
    llamar("duelo.quitar_carta", duelo_dir_casilla(6));
    EXPECT_EQ(cuenta_de(j, "duelo.quitar_carta"), quitadas);
    EXPECT_EQ(equipos_casilla_inmune(6), 1);
    conservar = false;
    llamar("duelo.quitar_carta", duelo_dir_casilla(6));
    EXPECT_EQ(cuenta_de(j, "duelo.quitar_carta"), quitadas + 1);
    EXPECT_EQ(equipos_marcas_en_uso(), 0);
}

TEST_F(Equipos, DesdeLaManoYTope) {
    cargar_mod(R"("equipos": {"nuevos": [{"carta": 340, "efecto": "inmune-trampas"}]})");
    equipos_cargar();
    // Played from hand slot 2: the next monster side 0 summons this turn is marked.
    std::string log = registro_de([&] { equipar(INMUNE, DueloSintetico::objeto(2)); });
    EXPECT_TRUE(tiene(log, "[info] equipos equipo 340 en la mano (casilla 2): la inmunidad pasa al monstruo que baje "
                           "al campo\n"))
        << log;
    d.colocar(22, 6, 42);
    d.colocar(7, 5, 3);
    d.escribir(j);
    EventoDatos v{};
    v.zona = 22;  // the other side's summon does not take it
    evento_emitir(EVENTO_INVOCAR, &v);
    EXPECT_EQ(equipos_casilla_inmune(22), 0);
    v.zona = 7;
    evento_emitir(EVENTO_INVOCAR, &v);
    EXPECT_EQ(equipos_casilla_inmune(7), 1);
    // The wait ends with the turn.
    equipar(INMUNE, DueloSintetico::objeto(3));
    EventoDatos f{};
    evento_emitir(EVENTO_FIN_DE_TURNO, &f);
    d.colocar(8, 5, 4);
    d.escribir(j);
    v.zona = 8;
    evento_emitir(EVENTO_INVOCAR, &v);
    EXPECT_EQ(equipos_casilla_inmune(8), 0);

    // Ten marks at most: every monster zone, then an 11th copy.
    int zonas[] = {5, 6, 8, 9, 20, 21, 22, 23, 24};
    for (int k = 0; k < 9; k++) d.colocar(zonas[k], 5, 10 + k);
    d.escribir(j);
    for (int s : zonas) equipar(INMUNE, DueloSintetico::objeto(s));
    EXPECT_EQ(equipos_marcas_en_uso(), 10);
    d.colocar(5, 6, 30);  // a new copy in zone 5
    d.escribir(j);
    equipar(INMUNE, DueloSintetico::objeto(5));
    EXPECT_EQ(equipos_marcas_en_uso(), 10);
    EXPECT_EQ(equipos_casilla_inmune(5), 0);
    EXPECT_EQ(equipos_casilla_inmune(6), 1);
    // A new duel forgets them all.
    evento_emitir(EVENTO_DUELO_EMPIEZA, &f);
    EXPECT_EQ(equipos_marcas_en_uso(), 0);
}

// The equip state through the EQPS sub-section: what a load brings back acts as the
// unbroken run would (the mark, the hand wait, the question); a damaged block is
// refused whole and leaves the running state alone.
TEST_F(Equipos, EstadoGuardadoYCargado) {
    cargar_mod(R"("equipos": {"bonoPorDefecto": 300, "nuevos": [{"carta": 340, "efecto": "inmune-trampas"}]})");
    equipos_cargar();
    equipar(INMUNE, DueloSintetico::objeto(6));
    equipar(INMUNE, DueloSintetico::objeto(2));  // waits in the hand
    mods_cuadro_contador = 1000;
    llamar("duelo.equipo_sirve", CUALQUIERA, 5);
    uint8_t a[256] = {}, b[256] = {};
    FlujoEstado fa{0, a, 0, sizeof a, 0, 0}, fb{0, b, 0, sizeof b, 0, 0};
    equipos_estado(&fa);
    equipos_estado(&fb);
    ASSERT_EQ(fa.error, 0u);
    EXPECT_EQ(fa.posicion, 8u + 112);
    EXPECT_EQ(memcmp(a, "EQPS\x01\x00\x00\x00", 8), 0);
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);  // the same bytes twice: the padding is zero

    equipos_olvidar_estado();
    EXPECT_EQ(equipos_casilla_inmune(6), 0);
    FlujoEstado leer{1, a, 0, fa.posicion, 0, 0};
    equipos_estado(&leer);
    ASSERT_EQ(leer.error, 0u);
    EXPECT_EQ(equipos_casilla_inmune(6), 1);
    d.colocar(7, 5, 3);
    d.escribir(j);
    EventoDatos v{};
    v.zona = 7;
    evento_emitir(EVENTO_INVOCAR, &v);
    EXPECT_EQ(equipos_casilla_inmune(7), 1);
    tipo_objeto(3, 23);
    tipo_objeto(6, 2);
    mods_cuadro_contador = 1100;
    equipar(5, DueloSintetico::objeto(3), DueloSintetico::objeto(6), 0x8005);
    EXPECT_EQ(bus_leer16(&j.ctx, EQUIPO_EN_CURSO), (uint32_t)CUALQUIERA);

    // Damaged: a free mark with a card, a side of 2, a question about no card, a
    // question from a later frame.
    const struct {
        size_t desplazamiento, ancho;
        uint64_t valor;
    } danos[] = {{8 + 12, 4, 5}, {8 + 88, 4, 2}, {8 + 96, 4, 99999}, {8 + 104, 8, 5000}};
    for (const auto &c : danos) {
        uint8_t m[256];
        memcpy(m, a, sizeof m);
        memcpy(m + c.desplazamiento, &c.valor, c.ancho);
        equipos_olvidar_estado();
        FlujoEstado f{1, m, 0, fa.posicion, 0, 0};
        std::string log = registro_de([&] { equipos_estado(&f); });
        EXPECT_NE(f.error, 0u) << c.desplazamiento;
        EXPECT_TRUE(tiene(log, "el bloque de equipos tiene valores fuera de rango")) << log;
        EXPECT_EQ(equipos_marcas_en_uso(), 0) << c.desplazamiento;
    }
    mods_cuadro_contador = 0;
}

TEST_F(Equipos, RecargaDeTodo) {
    cargar_mod(R"("equipos": {"bonoPorDefecto": 300})");
    equipos_cargar();
    cargar_mod(R"("equipos": {"bonoPorDefecto": 200})");
    EventoDatos r{};
    r.valor = RECARGA_EFECTOS;
    evento_emitir(EVENTO_RECARGA, &r);
    equipar(EQUIPO, DueloSintetico::objeto(6));
    EXPECT_EQ(bono(), 300u);
    r.valor = RECARGA_TODO;
    registro_de([&] { evento_emitir(EVENTO_RECARGA, &r); });
    equipar(EQUIPO, DueloSintetico::objeto(6));
    EXPECT_EQ(bono(), 200u);
}

}  // namespace
