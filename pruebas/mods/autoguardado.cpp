// The autosave over the game stand-in (its two save routines run in the guest) with a
// card file made by tarjeta_partida.py in slot 1. In process the test plays the
// frames: it writes the game's state, sets the screen the event layer would see and
// runs the autosave's frame step. End to end a scenario buys in the shop and the
// helper compares the card file after the run with the card it computes (or with the
// card as made, for every refusal); the stand-in's VBlank wait reports any register
// the autosave left changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dispositivos/sio.h"
#include "mods/autoguardado.h"
#include "mods/duelo.h"
#include "mods/funciones.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/juego.h"
#include "red/red.h"

namespace {

const char NOMBRE[] = "BAXDRP-30572TESSARN";
const char IDENTIDAD[] = "0102030405060708090A0B0C";
constexpr int BLOQUE = 3;
constexpr uint32_t SELLO = 0x5E110604u;

bool tiene(const std::string &s, const std::string &parte) { return s.find(parte) != std::string::npos; }

std::vector<uint8_t> leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string python(const std::vector<std::string> &args) {
    std::vector<std::string> a = {prueba_fuente("pruebas/mods/tarjeta_partida.py")};
    a.insert(a.end(), args.begin(), args.end());
    ResultadoProceso r = prueba_ejecutar_v("/usr/bin/python3", a, {});
    EXPECT_EQ(r.estado, 0) << r.salida << r.errores;
    return r.salida;
}

struct Autoguardado : ::testing::Test {
    JuegoPrueba j;
    std::string escrituras;  // every write of the test, as scenario lines for the helper
    std::string tarjeta;

    void SetUp() override {
        registro_nivel = 2;
        mods_contexto = &j.ctx;
        evento_foto = FotoDuelo{};
        evento_foto.pantalla = PANTALLA_TIENDA;
        sio_tarjetas_expulsar();
        sio_iniciar();
        modjson_liberar();
        mod_ajustes = ModAjustes{};
        // The player's save data: a pattern, the identity (also where the image puts
        // it in frame 12 of the block, so a saved card stays this player's), stars.
        for (uint32_t i = 0; i < PARTIDA_TAMANO; i += 4) w32(JUEGO_PARTIDA + i, i * 0x9E3779B1u);
        for (uint32_t base : {JUEGO_PARTIDA + PARTIDA_IDENTIDAD, JUEGO_PARTIDA + PARTIDA_IDENTIDAD - 0x200})
            for (uint32_t i = 0; i < 12; i += 4) w32(base + i, 0x04030201u + 0x04040404u * (i / 4));
        w32(JUEGO_PARTIDA + PARTIDA_ESTRELLAS, 5000);
        nombre(NOMBRE);
        tienda();
        tarjeta = crear("tarjeta", {"1:BAXDRP-30572OTRO", std::to_string(BLOQUE) + ":" + NOMBRE + ":" + IDENTIDAD});
        std::filesystem::copy_file(tarjeta, tarjeta + ".antes", std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override {
        sio_tarjetas_expulsar();
        autoguardado_escribir_marco = sio_tarjeta_escribir_marco;
        for (const char *k : {"TESSARN_AUTOGUARDADO", "TESSARN_RED_SALA", "TESSARN_RED_SERVIDOR"}) unsetenv(k);
        red_terminar();
        modjson_liberar();
        mods_contexto = nullptr;
    }

    void w32(uint32_t dir, uint32_t v) {
        bus_escribir32(&j.ctx, dir, v);
        char l[64];
        snprintf(l, sizeof l, "escribir32 0x%08X 0x%08X\n", dir, v);
        escrituras += l;
    }
    void w8(uint32_t dir, uint32_t v) {
        bus_escribir8(&j.ctx, dir, v);
        char l[64];
        snprintf(l, sizeof l, "escribir8 0x%08X %u\n", dir, v);
        escrituras += l;
    }
    void nombre(const char *n) {
        for (int i = 0; i < NOMBRE_PARTIDA_LARGO; i++) w8(JUEGO_NOMBRE_PARTIDA + (uint32_t)i, i < (int)strlen(n) ? (uint8_t)n[i] : 0);
    }
    void modo(int m) { w8(duelo_dir_global(GLOBAL_MODO), (uint32_t)m); }
    void tienda() {
        modo(MODO_TIENDA);
        w32(TIENDA_MARCA, TIENDA_MARCA_VALOR);
    }
    void estrellas(uint32_t v) { w32(JUEGO_PARTIDA + PARTIDA_ESTRELLAS, v); }

    std::string crear(const std::string &nombre_archivo, const std::vector<std::string> &bloques) {
        std::string ruta = prueba_carpeta() + "/" + nombre_archivo + ".mcd";
        std::vector<std::string> a = {"crear", ruta, "7"};
        a.insert(a.end(), bloques.begin(), bloques.end());
        python(a);
        return ruta;
    }
    void montar(const std::string &ruta) { ASSERT_EQ(sio_tarjeta_insertar(0, ruta.c_str()), 0); }
    std::vector<uint8_t> imagen() {
        std::vector<uint8_t> v(TARJETA_BYTES);
        for (uint32_t m = 0; m < TARJETA_MARCOS; m++) EXPECT_EQ(sio_tarjeta_leer_marco(0, m, v.data() + 128 * m), 0);
        return v;
    }
    // The card the helper computes from the card as made and this test's writes.
    std::vector<uint8_t> esperada() {
        std::string txt = prueba_carpeta() + "/escrituras.txt", salida = prueba_carpeta() + "/esperada.mcd";
        std::ofstream(txt) << escrituras;
        python({"esperada", tarjeta + ".antes", txt, std::to_string(BLOQUE), salida});
        return leer(salida);
    }
    void mod(const std::string &texto) {
        std::string ruta = prueba_carpeta() + "/autoguardado.json";
        std::ofstream(ruta) << texto;
        ASSERT_EQ(modjson_cargar(ruta.c_str(), RECARGA_TODO), 0);
    }
    // Saves seen so far: each writes the image's 26 frames.
    uint32_t guardados() { return sio_tarjeta(0)->escrituras / IMAGEN_PARTIDA_MARCOS; }
    void cuadros(int n) {
        for (int k = 0; k < n; k++) autoguardado_cuadro();
    }
};

// Each moment by `modo` and the screen: refused with its text, or saved.
TEST_F(Autoguardado, MomentosEnQueElJuegoGuarda) {
    montar(tarjeta);
    struct Caso {
        int modo;
        int32_t pantalla;
        int forzado;
        const char *negativa;
    } casos[] = {
        {MODO_CAMPANA, PANTALLA_MAPA, 0, "en la campaña"},
        {MODO_DUELO, PANTALLA_MENU, 0, "en un duelo"},
        {MODO_TIENDA, PANTALLA_DUELO, 1, "en un duelo"},
        {MODO_FIN, PANTALLA_MENU, 1, "en el GAME OVER"},
        {MODO_MAZO, PANTALLA_MENU, 0, "en Build Deck"},
        {MODO_MAZO, PANTALLA_MENU, 1, nullptr},
        {MODO_TIENDA, PANTALLA_TIENDA, 0, nullptr},
    };
    uint32_t guardadas = 0;
    for (const Caso &c : casos) {
        modo(c.modo);
        evento_foto.pantalla = c.pantalla;
        const char *m = autoguardado_momento(c.forzado);
        EXPECT_STREQ(m ? m : "", c.negativa ? c.negativa : "") << c.modo;
        testing::internal::CaptureStderr();
        int r = autoguardado_guardar("de prueba", c.forzado);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.negativa ? 0 : 1) << c.modo << log;
        if (c.negativa) {
            EXPECT_TRUE(tiene(log, std::string("autoguardado de prueba: NO se guarda ") + c.negativa +
                                       " (el juego original no guarda ahí)"))
                << log;
        } else {
            guardadas++;
            char linea[128];
            snprintf(linea, sizeof linea, "autoguardado: partida guardada de prueba (estrellas 5000, bloque 3, %u guardados)",
                     guardadas);
            EXPECT_TRUE(tiene(log, linea)) << log;
        }
        EXPECT_EQ(guardados(), guardadas) << c.modo;
    }
    sio_tarjetas_esperar_guardado();
    EXPECT_EQ(leer(tarjeta), esperada()) << "the file holds the new save";
    EXPECT_EQ(j.r32(JUEGO_SELLO_PARTIDA), j.r32(JUEGO_PARTIDA + IMAGEN_PARTIDA_SELLO - IMAGEN_PARTIDA_DATOS));
}

// The call keeps every register of the interrupted game; the routines ran on a stack
// below the interrupted one.
TEST_F(Autoguardado, LaLlamadaDejaLosRegistrosDelJuego) {
    montar(tarjeta);
    for (int r = 1; r < 32; r++) j.ctx.r[r] = 0x5EED0000u + (uint32_t)r;
    j.ctx.r[CPU_SP] = 0x801FF00Cu;
    j.ctx.hi = 0x11111111u, j.ctx.lo = 0x22222222u, j.ctx.pc = 0x80011234u;
    CpuContexto antes = j.ctx;
    uint32_t sobre_pila = j.r32(0x801FF00Cu - 4);
    ASSERT_EQ(autoguardado_pedir("por el Oráculo"), 1);
    EXPECT_EQ(memcmp(antes.r, j.ctx.r, sizeof antes.r), 0);
    EXPECT_EQ(j.ctx.hi, antes.hi);
    EXPECT_EQ(j.ctx.lo, antes.lo);
    EXPECT_EQ(j.ctx.pc, antes.pc);
    EXPECT_EQ(j.r32(0x801FF00Cu - 4), sobre_pila) << "the routines' s0 went 1024 bytes lower";
}

// A write that fails half-way: the frames already written are put back, so the card
// image, and the file the card saves from it, hold the old save byte for byte.
TEST_F(Autoguardado, EscrituraFallidaDejaLaPartidaVieja) {
    montar(tarjeta);
    std::vector<uint8_t> vieja = leer(tarjeta);
    static uint32_t intentos;
    intentos = 0;
    autoguardado_escribir_marco = [](uint32_t p, uint32_t m, const uint8_t *d) {
        if (m == 64 * BLOQUE + 4 + 13 && !intentos++) return -1;
        return sio_tarjeta_escribir_marco(p, m, d);
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(autoguardado_pedir("por el Oráculo"), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(tiene(log, "autoguardado: no se pudo escribir la tarjeta (marco 13)")) << log;
    EXPECT_FALSE(tiene(log, "partida guardada")) << log;
    EXPECT_EQ(imagen(), vieja);
    EXPECT_EQ(sio_tarjeta(0)->escrituras, 13u + 13u) << "13 new frames, then the same 13 old ones";
    EXPECT_EQ(j.r32(JUEGO_SELLO_PARTIDA), 0u);
    sio_tarjetas_expulsar();  // the card's own save of its image
    EXPECT_EQ(leer(tarjeta), vieja);

    // The next request writes the whole new save.
    montar(tarjeta);
    EXPECT_EQ(autoguardado_pedir("por el Oráculo"), 1);
    sio_tarjetas_esperar_guardado();
    EXPECT_EQ(leer(tarjeta), esperada());
}

// Leaving Build Deck saves only when forced by an online duel; a feature's request is
// never forced. Both name their reason.
TEST_F(Autoguardado, PedidosConSuMotivo) {
    montar(tarjeta);
    modo(MODO_MAZO);
    evento_foto.pantalla = PANTALLA_MENU;
    testing::internal::CaptureStderr();
    autoguardado_salir_armar();
    EXPECT_EQ(autoguardado_pedir("tras la compra del Oráculo"), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(tiene(log, "autoguardado al salir de Build Deck: NO se guarda en Build Deck")) << log;
    EXPECT_TRUE(tiene(log, "autoguardado tras la compra del Oráculo: NO se guarda en Build Deck")) << log;
    EXPECT_EQ(guardados(), 0u);

    setenv("TESSARN_RED_SALA", "autoguardado", 1);
    setenv("TESSARN_RED_SERVIDOR", "ws://127.0.0.1:9", 1);
    red_configurar();
    ASSERT_NE(red_activa(), 0);
    testing::internal::CaptureStderr();
    autoguardado_salir_armar();
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(tiene(log, "autoguardado: partida guardada al salir de Build Deck (estrellas 5000, bloque 3, 1 guardados)"))
        << log;
    EXPECT_EQ(guardados(), 1u);
}

// Buying in the shop: one save 45 unchanged frames after the last purchase, a second
// only when the save data changed again within the 1800 frames of the window.
TEST_F(Autoguardado, TiendaGuardaTrasLaUltimaCompra) {
    montar(tarjeta);
    mod(R"({"version": 1, "economia": {"tienda": {"guardarAlComprar": true}}})");
    testing::internal::CaptureStderr();
    autoguardado_iniciar();
    cuadros(5);
    for (uint32_t e : {4800u, 4600u, 4400u}) {
        estrellas(e);
        cuadros(10);
    }
    cuadros(35);
    EXPECT_EQ(guardados(), 0u) << "44 unchanged frames";
    cuadros(1);
    EXPECT_EQ(guardados(), 1u);
    cuadros(300);
    EXPECT_EQ(guardados(), 1u) << "the same data is not saved twice";
    w32(JUEGO_PARTIDA + 0x100, 77);
    cuadros(45);
    EXPECT_EQ(guardados(), 1u) << "the frame of the change and 44 unchanged ones";
    cuadros(1);
    EXPECT_EQ(guardados(), 2u) << "changed again within the window";
    cuadros(1800);
    w32(JUEGO_PARTIDA + 0x100, 78);
    cuadros(100);
    EXPECT_EQ(guardados(), 2u) << "the window is over";
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(tiene(log, "[info] mods   autoguardado al comprar sobres: encendido\n")) << log;
    EXPECT_TRUE(tiene(log, "autoguardado: partida guardada tras la compra (estrellas 4400, bloque 3, 1 guardados)")) << log;
    EXPECT_TRUE(tiene(log, "autoguardado: partida guardada tras la compra (estrellas 4400, bloque 3, 2 guardados)")) << log;
    w32(JUEGO_PARTIDA + 0x100, 77);  // the data of the second save
    EXPECT_EQ(imagen(), esperada());
    sio_tarjetas_expulsar();  // the file follows once the first save's write is done
    EXPECT_EQ(leer(tarjeta), esperada());
}

// What arms the shop autosave and what disarms it: a change with the purchase, or one
// frame of another moment 10 frames after it.
TEST_F(Autoguardado, TiendaArmaSoloUnaCompraEnLaTienda) {
    using Cambio = void (*)(Autoguardado &);
    struct Caso {
        const char *nombre;
        uint32_t desde, hasta;
        Cambio con_la_compra, despues;
        uint32_t guardados;
    } casos[] = {
        {"compra", 5000, 4800, nullptr, nullptr, 1},
        {"estrellas que suben", 5000, 6000, nullptr, nullptr, 0},
        {"una bajada de un millón", 2000000, 1000000, nullptr, nullptr, 0},
        {"bajada justo debajo del millón", 2000000, 1000001, nullptr, nullptr, 1},
        {"fuera de la tienda", 5000, 4800, [](Autoguardado &a) { a.w32(TIENDA_MARCA, 0x31444E54u); }, nullptr, 0},
        {"sale a la campaña", 5000, 4800, nullptr, [](Autoguardado &a) { a.modo(MODO_CAMPANA); }, 0},
        {"entra la pantalla del duelo", 5000, 4800, nullptr, [](Autoguardado &) { evento_foto.pantalla = PANTALLA_DUELO; }, 0},
        {"carga de un estado", 5000, 4800, nullptr, [](Autoguardado &) { autoguardado_reiniciar(); }, 0},
    };
    montar(tarjeta);
    mod(R"({"version": 1, "economia": {"tienda": {}}})");
    for (const Caso &c : casos) {
        autoguardado_iniciar();
        tienda();
        evento_foto.pantalla = PANTALLA_TIENDA;
        estrellas(c.desde);
        cuadros(3);
        uint32_t antes = guardados();
        estrellas(c.hasta);
        if (c.con_la_compra) c.con_la_compra(*this);
        cuadros(10);
        if (c.despues) {
            c.despues(*this);
            cuadros(1);
            tienda();
            evento_foto.pantalla = PANTALLA_TIENDA;
        }
        cuadros(200);
        EXPECT_EQ(guardados() - antes, c.guardados) << c.nombre;
    }
}

// A state load forgets the hash last saved: the same data after a load is saved again.
TEST_F(Autoguardado, CargaDeEstadoOlvidaLoGuardado) {
    montar(tarjeta);
    mod(R"({"version": 1, "economia": {}})");
    autoguardado_iniciar();
    auto comprar = [&] {
        estrellas(5000);
        cuadros(3);
        estrellas(4800);
        cuadros(60);
    };
    comprar();
    EXPECT_EQ(guardados(), 1u);
    comprar();
    EXPECT_EQ(guardados(), 1u) << "the same data as saved";
    autoguardado_reiniciar();
    comprar();
    EXPECT_EQ(guardados(), 2u);
}

// Off: guardarAlComprar false, no economia block, or AUTOGUARDADO=0.
TEST_F(Autoguardado, TiendaApagada) {
    montar(tarjeta);
    struct Caso {
        const char *mod, *ajuste;
    } casos[] = {
        {R"({"version": 1, "economia": {"tienda": {"guardarAlComprar": false}}})", nullptr},
        {R"({"version": 1})", nullptr},
        {R"({"version": 1, "economia": {"tienda": {"guardarAlComprar": true}}})", "0"},
    };
    for (const Caso &c : casos) {
        mod(c.mod);
        if (c.ajuste) setenv("TESSARN_AUTOGUARDADO", c.ajuste, 1);
        testing::internal::CaptureStderr();
        autoguardado_iniciar();
        estrellas(5000);
        cuadros(3);
        estrellas(4800);
        cuadros(100);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(guardados(), 0u) << c.mod;
        EXPECT_FALSE(tiene(log, "autoguardado")) << log;
        unsetenv("TESSARN_AUTOGUARDADO");
    }
}

// ---- End to end: a scenario buys in the shop, the engine runs it with the card ----

std::string linea(const char *orden, uint32_t dir, uint32_t v) {
    char b[64];
    snprintf(b, sizeof b, "%s 0x%08X 0x%X\n", orden, dir, v);
    return b;
}

// The game's state in the shop, a purchase, the frames to the save, and the word the
// game keeps after it.
std::string escenario(const char *nombre) {
    std::string t = linea("escribir8", duelo_dir_global(GLOBAL_MODO), MODO_TIENDA);
    t += linea("escribir32", TIENDA_MARCA, TIENDA_MARCA_VALOR);
    for (int i = 0; i < NOMBRE_PARTIDA_LARGO; i++)
        t += linea("escribir8", JUEGO_NOMBRE_PARTIDA + (uint32_t)i, i < (int)strlen(nombre) ? (uint8_t)nombre[i] : 0);
    uint32_t x = 12345;
    for (uint32_t o = 0; o < PARTIDA_TAMANO; o += 16) {  // save data, every fourth word
        x = x * 1103515245u + 12345u;
        t += linea("escribir32", JUEGO_PARTIDA + o, x);
    }
    // The identity where the game keeps it, and where the image puts it in frame 12.
    for (uint32_t base : {JUEGO_PARTIDA + PARTIDA_IDENTIDAD, JUEGO_PARTIDA + PARTIDA_IDENTIDAD - 0x200})
        for (uint32_t i = 0; i < 12; i += 4) t += linea("escribir32", base + i, 0x04030201u + 0x04040404u * (i / 4));
    t += linea("escribir32", JUEGO_PARTIDA + IMAGEN_PARTIDA_SELLO - IMAGEN_PARTIDA_DATOS, SELLO);
    for (uint32_t o = 0x880; o < 0xD00; o += 64)  // the image past the copy: the game's own bytes
        t += linea("escribir32", JUEGO_IMAGEN_PARTIDA + o, 0xC0DE0000u + o);
    t += linea("escribir32", JUEGO_PARTIDA + PARTIDA_ESTRELLAS, 5000);
    t += "pantalla tienda\ncuadros 5\n";
    t += linea("escribir32", JUEGO_PARTIDA + PARTIDA_ESTRELLAS, 4000);
    char mostrar[64];
    snprintf(mostrar, sizeof mostrar, "cuadros 60\nmostrar32 0x%08X\nfin\n", JUEGO_SELLO_PARTIDA);
    return t + mostrar;
}

struct AutoguardadoJuego : ::testing::Test {
    std::string mod = prueba_carpeta() + "/autoguardado.json";
    void SetUp() override { std::ofstream(mod) << R"({"version": 1, "economia": {"tienda": {}}})"; }

    std::string tarjeta(const std::string &nombre, const std::vector<std::string> &bloques) {
        std::string ruta = prueba_carpeta() + "/" + nombre + ".mcd";
        std::vector<std::string> a = {"crear", ruta, "11"};
        a.insert(a.end(), bloques.begin(), bloques.end());
        python(a);
        std::filesystem::copy_file(ruta, ruta + ".antes", std::filesystem::copy_options::overwrite_existing);
        return ruta;
    }
    ResultadoProceso correr(const std::string &motor, const std::string &exe, const std::string &tarjeta) {
        return juego_correr(motor, exe, {"--cuadros", "400", "--tarjeta1", tarjeta}, {"TESSARN_DATA=" + mod});
    }
};

TEST_F(AutoguardadoJuego, GuardaLaPartidaTrasComprar) {
    std::string exe, txt = prueba_carpeta() + "/guardar.txt";
    std::ofstream(txt) << escenario(NOMBRE);
    ASSERT_EQ(juego_compilar("guardar", escenario(NOMBRE), &exe).estado, 0);
    for (const std::string &motor : {juego_motor_traducido(), juego_motor()}) {
        std::string t = tarjeta("guardar", {"1:BASLUS-01411OTRO", "2:BAXDRP-30572OTRO",
                                            std::to_string(BLOQUE) + ":" + NOMBRE + ":" + IDENTIDAD});
        ResultadoProceso r = correr(motor, exe, t);
        EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
        char sello[64];
        snprintf(sello, sizeof sello, "valor %08X = %u", JUEGO_SELLO_PARTIDA, SELLO);
        EXPECT_EQ(prueba_lineas_juego(r), std::vector<std::string>{sello}) << motor << r.errores;
        EXPECT_TRUE(tiene(r.errores, "autoguardado al comprar sobres: encendido")) << r.errores;
        EXPECT_TRUE(tiene(r.errores, "autoguardado: partida guardada tras la compra (estrellas 4000, bloque 3, 1 guardados)"))
            << r.errores;
        EXPECT_FALSE(tiene(r.errores, "registros cambiados")) << r.errores;
        std::string esperada = prueba_carpeta() + "/guardar.esperada";
        python({"esperada", t + ".antes", txt, std::to_string(BLOQUE), esperada});
        EXPECT_EQ(python({"comparar", esperada, t}), "iguales\n") << motor;
    }
}

// Each refusal names its reason and leaves the card file as it was made.
TEST_F(AutoguardadoJuego, SinLaPartidaPropiaNoSeTocaLaTarjeta) {
    const std::string propia = std::to_string(BLOQUE) + ":" + NOMBRE + ":" + IDENTIDAD;
    struct Caso {
        const char *nombre, *partida;
        std::vector<std::string> bloques;  // empty: a file that is no card, so slot 1 stays empty
        std::string linea;
    } casos[] = {
        {"sin_tarjeta", NOMBRE, {}, "autoguardado: no hay tarjeta en la ranura 1 (no se guarda)"},
        {"nombre_ajeno", "BASLUS-01411TESSARN", {propia},
         "autoguardado: la tarjeta no tiene la partida BASLUS-01411TESSARN (nunca se crea una)"},
        {"sin_la_partida", NOMBRE, {"1:BASLUS-01411OTRO", "2:BAXDRP-30572TESSARM", "4:BAXDRP-30572"},
         std::string("autoguardado: la tarjeta no tiene la partida ") + NOMBRE + " (nunca se crea una)"},
        {"otro_duelista", NOMBRE, {std::to_string(BLOQUE) + ":" + NOMBRE + ":0102030405060708090A0B0D"},
         "autoguardado: la partida de la tarjeta es de otro duelista (no se guarda)"},
    };
    for (const Caso &c : casos) {
        std::string exe;
        ASSERT_EQ(juego_compilar(c.nombre, escenario(c.partida), &exe).estado, 0);
        std::string t = prueba_carpeta() + "/" + c.nombre + ".mcd";
        if (c.bloques.empty()) {
            std::ofstream(t, std::ios::binary) << std::string(1000, 'x');
            std::filesystem::copy_file(t, t + ".antes", std::filesystem::copy_options::overwrite_existing);
        } else
            t = tarjeta(c.nombre, c.bloques);
        ResultadoProceso r = correr(juego_motor_traducido(), exe, t);
        EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
        EXPECT_TRUE(tiene(r.errores, c.linea)) << c.nombre << r.errores;
        EXPECT_FALSE(tiene(r.errores, "partida guardada")) << r.errores;
        EXPECT_EQ(prueba_lineas_juego(r).at(0), "valor 8009B3B8 = 0") << c.nombre;
        EXPECT_EQ(python({"comparar", t + ".antes", t}), "iguales\n") << c.nombre;
    }
}

}  // namespace
