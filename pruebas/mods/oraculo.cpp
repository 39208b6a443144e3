// The Oracle in process over the game stand-in: the catalogue from packs written in
// the test's user folder, the owned table from card files that tarjeta_oraculo.py
// writes from the card layout (and checks when the engine wrote them), the registry
// over the synthetic duel, and the online merge of two mounted cards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "campo/campo.h"
#include "dispositivos/sio.h"
#include "gpu/gpu.h"
#include "gpu/gl.h"
#include "gpu/gl_interno.h"
#include "gpu/gpu_gl.h"
#include "hd/medios.h"
#include "mods/autoguardado.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/funciones.h"
#include "mods/json.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "mods/packs.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/juego.h"
#include "pruebas/gpu/apoyo_gpu.h"
#include "pruebas/mods/oraculo_apoyo.h"
#include "red/red.h"

bool operator==(const EfectoPropio &a, const EfectoPropio &b) { return !memcmp(&a, &b, sizeof a); }

namespace {

namespace fs = std::filesystem;

const char NOMBRE[] = "BAXDRP-30572ORACULO";
const char IDENTIDAD[] = "0102030405060708090A0B0C";
constexpr int BLOQUE = 2;

bool tiene(const std::string &s, const std::string &parte) { return s.find(parte) != std::string::npos; }

std::vector<uint8_t> leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string python(const std::vector<std::string> &args, int estado = 0) {
    std::vector<std::string> a = {prueba_fuente("pruebas/mods/tarjeta_oraculo.py")};
    a.insert(a.end(), args.begin(), args.end());
    ResultadoProceso r = prueba_ejecutar_v("/usr/bin/python3", a, {});
    EXPECT_EQ(r.estado, estado) << r.salida << r.errores;
    return r.salida + r.errores;
}

// A catalogue of a few effects (ids 1..) and two orbs.
const std::vector<EfectoDePrueba> BASE = {{"guardian"}, {"rage", 300}, {"lifesteal"}, {"piercing"}};

struct Oraculo : ::testing::Test {
    JuegoPrueba j;
    DueloSintetico d;
    std::string registro;

    void SetUp() override {
        registro_nivel = 2;
        mods_contexto = &j.ctx;
        evento_foto = FotoDuelo{};
        evento_foto.pantalla = PANTALLA_TIENDA;
        sio_tarjetas_expulsar();
        sio_iniciar();
        modjson_liberar();
        mod_ajustes = ModAjustes{};
        for (int i = 0; i < IDENTIDAD_BYTES; i++) d.identidad[i] = (uint8_t)(i + 1);
        d.global(GLOBAL_MODO, MODO_TIENDA);
        escribir();
    }
    void TearDown() override {
        oraculo_prueba_limpiar();
        sio_tarjetas_expulsar();
        oraculo_escribir_marco = sio_tarjeta_escribir_marco;
        autoguardado_escribir_marco = sio_tarjeta_escribir_marco;
        unsetenv("TESSARN_ORACULO");
        red_prueba_fijar(-1, 0);
        mods_contexto = nullptr;
    }
    void escribir() {
        d.escribir(j);
        for (int i = 0; i < NOMBRE_PARTIDA_LARGO; i++)
            bus_escribir8(&j.ctx, JUEGO_NOMBRE_PARTIDA + (uint32_t)i, i < (int)strlen(NOMBRE) ? (uint8_t)NOMBRE[i] : 0);
        bus_escribir32(&j.ctx, TIENDA_MARCA, TIENDA_MARCA_VALOR);
        // Where the save image puts it in the save's frame 12, so a card the engine
        // saved stays this player's.
        for (int i = 0; i < IDENTIDAD_BYTES; i++)
            bus_escribir8(&j.ctx, JUEGO_PARTIDA + PARTIDA_IDENTIDAD - IMAGEN_PARTIDA_DATOS + (uint32_t)i, d.identidad[i]);
    }
    // Captures the log (and the notices) of f.
    void registrar(const std::function<void()> &f) {
        testing::internal::CaptureStderr();
        f();
        registro = testing::internal::GetCapturedStderr();
    }
    void cargar(const std::string &json) { registrar([&] { oraculo_prueba_cargar(json); }); }
    std::string tarjeta(const std::string &nombre, const std::vector<std::string> &extra, int bloque = BLOQUE,
                        const char *identidad = IDENTIDAD) {
        std::string ruta = prueba_carpeta() + "/" + nombre + ".mcd";
        std::vector<std::string> a = {"crear", ruta, "5", std::to_string(bloque) + ":" + NOMBRE + ":" + identidad};
        a.insert(a.end(), extra.begin(), extra.end());
        python(a);
        return ruta;
    }
    void montar(const std::string &ruta, uint32_t puerto = 0) { ASSERT_EQ(sio_tarjeta_insertar(puerto, ruta.c_str()), 0); }
    std::vector<uint8_t> imagen(uint32_t puerto = 0) {
        std::vector<uint8_t> v(128 * 1024);
        for (uint32_t m = 0; m < 1024; m++) EXPECT_EQ(sio_tarjeta_leer_marco(puerto, m, v.data() + 128 * m), 0);
        return v;
    }
    std::vector<EfectoPropio> tabla() { return {oraculo_propios, oraculo_propios + oraculo_cantidad_propios}; }
    // The duel screen's first frame: the duel flag and the load.
    void empezar_duelo() {
        evento_foto.pantalla = PANTALLA_DUELO;
        registrar([] { oraculo_cuadro(); });
    }
};

// ---- Catalogue ----

std::string efecto(int id, const char *plantilla, const std::string &params = "{}") {
    return "{\"id\": " + std::to_string(id) + ", \"plantilla\": \"" + plantilla + "\", \"params\": " + params + "}";
}
std::string orbe(const std::string &imagen, const std::string &resto = "") {
    return "{\"orbe\": \"" + imagen + "\"" + resto + "}";
}
std::string catalogo(const std::vector<std::string> &efectos, const std::vector<std::string> &orbes,
                     const std::string &imagenes = R"({"fondo": "oraculo/fondo.png", "pedestal": "oraculo/pedestal.png"})",
                     const std::string &resto = "") {
    std::string t = "{\"imagenes\": " + imagenes + ", \"efectos\": [";
    for (size_t i = 0; i < efectos.size(); i++) t += (i ? "," : "") + efectos[i];
    t += "], \"orbes\": [";
    for (size_t i = 0; i < orbes.size(); i++) t += (i ? "," : "") + orbes[i];
    return t + "]" + resto + "}";
}
const std::string ORBE = "oraculo/orbe.png";

TEST_F(Oraculo, CatalogoVariantes) {
    std::string largo;
    for (int i = 0; i < 40; i++) largo += "ñ";  // 80 bytes
    std::vector<std::string> muchos, cinco;
    for (int i = 0; i < 330; i++) muchos.push_back(efecto(i, "rage"));
    for (int i = 0; i < 5; i++) cinco.push_back(orbe(ORBE, ", \"precio\": " + std::to_string(10 + i)));
    struct Caso {
        const char *nombre;
        std::string json;
        std::function<void(const CatalogoOraculo &)> comprobar;
    } casos[] = {
        {"defaults", catalogo({efecto(7, "rage")}, {orbe(ORBE, ", \"efectos\": [7]")}),
         [](const CatalogoOraculo &c) {
             EXPECT_TRUE(c.listo);
             EXPECT_EQ(c.efectos[0].valor, -1);
             EXPECT_EQ(c.efectos[0].tope, 0u);
             EXPECT_EQ(c.orbes[0].precio, 1000);
             EXPECT_EQ(c.orbes[0].color, ORACULO_COLOR_ORO);
             EXPECT_EQ(c.orbes[0].cantidad_efectos, 1);
             EXPECT_EQ(c.orbes[0].orbe.ancho, 8);
             EXPECT_EQ(c.orbes[0].orbe.alto, 4);
             EXPECT_EQ(c.gemas.x, 50);
             EXPECT_EQ(c.gemas.y, 25);
             EXPECT_EQ(c.gemas.tam, 140);
             EXPECT_EQ(c.gemas.paso, 150);
             EXPECT_EQ(c.gemas.vertical, 0u);
         }},
        {"params: the last present key of the order wins, flags in the cap",
         catalogo({efecto(1, "a", R"({"amount": 5, "turns": 9})"), efecto(2, "b", R"({"lpThreshold": 3, "amount": 4})"),
                   efecto(3, "c", R"({"cap": 700, "who": "rival", "direction": "gain", "attacks": 2})"),
                   efecto(4, "d", R"({"who": "Rival", "direction": "Gain"})")},
                  {orbe(ORBE)}),
         [](const CatalogoOraculo &c) {
             EXPECT_EQ(c.efectos[0].valor, 9);
             EXPECT_EQ(c.efectos[1].valor, 3);
             EXPECT_EQ(c.efectos[2].valor, 2);
             EXPECT_EQ(c.efectos[2].tope, 700u | ORACULO_TOPE_RIVAL | ORACULO_TOPE_GANA);
             EXPECT_EQ(c.efectos[3].tope, 0u);
             EXPECT_EQ(c.efectos[3].valor, -1);
         }},
        {"at most 320 effects and 4 orbs", catalogo(muchos, cinco),
         [](const CatalogoOraculo &c) {
             EXPECT_EQ(c.cantidad_efectos, 320);
             EXPECT_EQ(c.cantidad_orbes, 4);
             EXPECT_EQ(c.orbes[3].precio, 13);
         }},
        {"an orb without its image is overwritten by the next",
         catalogo({efecto(1, "rage")}, {orbe("oraculo/no-esta.png", ", \"precio\": 5, \"efectos\": [1]"),
                                        orbe("", ", \"precio\": 6"), orbe(ORBE, ", \"precio\": 7")}),
         [](const CatalogoOraculo &c) {
             EXPECT_EQ(c.cantidad_orbes, 1);
             EXPECT_EQ(c.orbes[0].precio, 7);
             EXPECT_EQ(c.orbes[0].cantidad_efectos, 0) << "nothing left of the first";
             EXPECT_TRUE(c.listo);
         }},
        {"effect ids: the first match, unknown ids skipped",
         catalogo({efecto(3, "a"), efecto(3, "b"), efecto(4, "c")}, {orbe(ORBE, ", \"efectos\": [4, 99, 3, -1]")}),
         [](const CatalogoOraculo &c) {
             ASSERT_EQ(c.orbes[0].cantidad_efectos, 2);
             EXPECT_EQ(c.orbes[0].efectos[0], 2);
             EXPECT_EQ(c.orbes[0].efectos[1], 0);
         }},
        {"no fondo: loaded, not ready", catalogo({efecto(1, "rage")}, {orbe(ORBE)}, R"({"pedestal": "oraculo/pedestal.png"})"),
         [](const CatalogoOraculo &c) {
             EXPECT_FALSE(c.listo);
             EXPECT_EQ(c.cantidad_efectos, 1);
         }},
        {"no pedestal", catalogo({}, {orbe(ORBE)}, R"({"fondo": "oraculo/fondo.png", "pedestal": "../fuera.png"})"),
         [](const CatalogoOraculo &c) { EXPECT_FALSE(c.listo); }},
        {"no orb image", catalogo({}, {orbe("")}), [](const CatalogoOraculo &c) { EXPECT_FALSE(c.listo); }},
        {"on false loads nothing", R"({"on": false, "efectos": [{"id": 1}]})",
         [](const CatalogoOraculo &c) {
             EXPECT_FALSE(c.listo);
             EXPECT_EQ(c.cantidad_efectos, 0);
         }},
        {"texts cut at a character, language columns",
         catalogo({"{\"id\": 1, \"nombre\": {\"es\": \"" + largo + "\", \"pt\": \"P\"}, \"desc\": {\"en\": \"E\"}}"}, {orbe(ORBE)}),
         [](const CatalogoOraculo &c) {
             EXPECT_EQ(strlen(c.efectos[0].nombre[0]), 62u) << "31 two-byte letters, not half of one";
             EXPECT_STREQ(c.efectos[0].nombre[2], "P");
             EXPECT_STREQ(c.efectos[0].desc[1], "E");
             strcpy(mod_ajustes.idioma, "pt");
             EXPECT_STREQ(oraculo_texto_idioma(c.efectos[0].nombre), "P");
             strcpy(mod_ajustes.idioma, "en");
             EXPECT_STREQ(oraculo_texto_idioma(c.efectos[0].nombre), c.efectos[0].nombre[0]) << "empty: Spanish";
             strcpy(mod_ajustes.idioma, "EN");
             EXPECT_EQ(oraculo_idioma(), 0);
             mod_ajustes.idioma[0] = 0;
         }},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        cargar(c.json);
        c.comprobar(oraculo_catalogo);
        EXPECT_EQ(oraculo_activo(), (int)oraculo_catalogo.listo);
        EXPECT_EQ(mods_ranura_dibujo(ORACULO_RANURA_DIBUJO), oraculo_catalogo.listo ? oraculo_gancho_dibujo : nullptr)
            << "slot 10 exactly while ready";
        char linea[96];
        snprintf(linea, sizeof linea, "Oráculo: %s (%d orbes, %d efectos)", oraculo_catalogo.listo ? "listo" : "sin imágenes",
                 oraculo_catalogo.cantidad_orbes, oraculo_catalogo.cantidad_efectos);
        EXPECT_EQ(tiene(registro, linea), !tiene(c.json, "\"on\": false")) << registro;
        oraculo_prueba_limpiar();
    }
}

const char *ultimo_aviso() {
    const char(*anillo)[AVISO_MODS_LARGO];
    uint32_t cuenta;
    uint32_t n = mods_avisos(&anillo, &cuenta);
    return n ? anillo[(cuenta - 1) % AVISOS_MODS_CANTIDAD] : "";
}

TEST_F(Oraculo, CatalogoErroresYApagado) {
    cargar("{\"efectos\": [1.5]}");
    EXPECT_TRUE(tiene(ultimo_aviso(), "Oráculo: ")) << ultimo_aviso();
    EXPECT_FALSE(oraculo_activo());
    oraculo_prueba_limpiar();
    // A negative price is read as 0 (it is subtracted from the stars).
    cargar(catalogo({}, {orbe(ORBE, ", \"precio\": -50")}));
    EXPECT_EQ(oraculo_catalogo.orbes[0].precio, 0);
    EXPECT_STREQ(ultimo_aviso(), "Oráculo: el precio -50 del orbe 0 es negativo (se usa 0)");
    oraculo_prueba_limpiar();
    setenv("TESSARN_ORACULO", "0", 1);
    cargar(oraculo_json_de(BASE));
    EXPECT_FALSE(oraculo_activo());
    EXPECT_EQ(oraculo_catalogo.cantidad_efectos, 0);
    EXPECT_EQ(mods_ranura_dibujo(ORACULO_RANURA_DIBUJO), nullptr);
    unsetenv("TESSARN_ORACULO");
    oraculo_prueba_limpiar();
    packs_liberar();  // no pack at all
    oraculo_iniciar();
    EXPECT_FALSE(oraculo_activo());
    EXPECT_STREQ(oraculo_ruta_json(), "");
}

// A changed file is read again at the next multiple of 30 frames.
TEST_F(Oraculo, CatalogoRecargaCada30Cuadros) {
    cargar(oraculo_json_de(BASE));
    ASSERT_EQ(oraculo_catalogo.cantidad_efectos, 4);
    std::string ruta = oraculo_ruta_json();
    std::ofstream(ruta) << oraculo_json_de({{"rage"}});
    struct utimbuf t = {1000000, 1000000};
    ASSERT_EQ(utime(ruta.c_str(), &t), 0);
    for (mods_cuadro_contador = 31; mods_cuadro_contador < 60; mods_cuadro_contador++) oraculo_cuadro();
    EXPECT_EQ(oraculo_catalogo.cantidad_efectos, 4);
    registrar([] { oraculo_cuadro(); });  // frame 60
    EXPECT_EQ(oraculo_catalogo.cantidad_efectos, 1);
    EXPECT_TRUE(tiene(registro, "Oráculo: listo (1 orbes, 1 efectos)")) << registro;
    mods_cuadro_contador = 90;
    registrar([] { oraculo_cuadro(); });
    EXPECT_EQ(registro, "") << "unchanged: not read again";
}

// ---- The block ----

TEST_F(Oraculo, BloqueDePythonSeCarga) {
    cargar(oraculo_json_de(BASE));
    montar(tarjeta("p", {"--registros", "1:0:1:100:2:1,3:1:0:0:0:0,2:3:1:722:40:2"}));
    oraculo_cargar_partida();
    std::vector<EfectoPropio> esperada = {{1, 0, 1, 100, 2, 1}, {3, 1, 0, 0, 0, 0}, {2, 3, 1, 722, 40, 2}};
    EXPECT_EQ(tabla(), esperada);
}

TEST_F(Oraculo, BloquesQueNoCuentan) {
    cargar(oraculo_json_de(BASE));
    const std::vector<std::string> DOS = {"--registros", "1:0:1:100:1:0,2:0:1:100:1:1"};
    auto con = [&](std::vector<std::string> extra) {
        std::vector<std::string> v = DOS;
        v.insert(v.end(), extra.begin(), extra.end());
        return v;
    };
    struct Caso {
        const char *nombre;
        std::vector<std::string> tarjeta;  // empty: no card
        const char *linea;                 // "" none
        const char *identidad = IDENTIDAD;
    } casos[] = {
        {"a flipped record byte", con({"--voltear", "30"}), "Oráculo: los efectos de la partida no cuadran (se ignoran)"},
        {"magic", con({"--parche", "0:43415230"}), ""},
        {"version", con({"--parche", "4:02"}), ""},
        {"count above 500", con({"--parche", "6:f501"}), ""},
        {"identity of another save", con({"--parche", "8:ff"}), ""},
        {"no card", {}, "autoguardado: no hay tarjeta en la ranura 1"},
        {"another duellist's save", DOS, "autoguardado: la partida de la tarjeta es de otro duelista", "0102030405060708090A0B0D"},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        sio_tarjetas_expulsar();
        if (!c.tarjeta.empty()) montar(tarjeta("n", c.tarjeta, BLOQUE, c.identidad));
        oraculo_cantidad_propios = 7;
        registrar([] { oraculo_cargar_partida(); });
        EXPECT_EQ(oraculo_cantidad_propios, 0u);
        if (*c.linea) EXPECT_TRUE(tiene(registro, c.linea)) << registro;
        else EXPECT_EQ(registro, "");
    }
    // No save on the card: the card holds only another game's file.
    sio_tarjetas_expulsar();
    std::string otra = prueba_carpeta() + "/otra.mcd";
    python({"crear", otra, "5", "4:BASLUS-01411OTRO:" + std::string(IDENTIDAD)});
    montar(otra);
    registrar([] { oraculo_cargar_partida(); });
    EXPECT_TRUE(tiene(registro, "la tarjeta no tiene la partida BAXDRP-30572ORACULO")) << registro;
}

// A record the shop cannot have written (a damaged or forged block) never counts as
// placed, and a later write keeps its bytes.
TEST_F(Oraculo, RegistrosImposiblesNoCuentanYSeConservan) {
    cargar(oraculo_json_de(BASE));
    const std::string registros = "1:0:1:100:1:0,1:0:2:100:1:1,1:4:1:100:1:1,1:0:1:100:1:3,1:0:1:100:0:1,"
                                  "1:0:1:100:41:1,1:0:1:0:1:1,1:0:1:723:1:1,1:9:0:0:0:0";
    std::string t = tarjeta("i", {"--registros", registros});
    montar(t);
    registrar([] { oraculo_cargar_partida(); });
    EXPECT_EQ(oraculo_cantidad_propios, 9u);
    EXPECT_TRUE(tiene(registro, "Oráculo: 8 efectos de la partida tienen valores imposibles")) << registro;
    uint32_t ind[3];
    EXPECT_EQ(oraculo_efectos_de_copia(100, 1, ind), 1u);
    EXPECT_EQ(ind[0], 0u);
    EXPECT_EQ(oraculo_efectos_de_copia(723, 1, ind), 0u);
    ASSERT_EQ(oraculo_dar_efecto(100, 1, "rage"), 1);
    EXPECT_EQ(oraculo_propios[9].ranura, 1) << "the sound record holds slot 0 only";
    ASSERT_EQ(oraculo_guardar(), 1);
    sio_tarjetas_esperar_guardado();
    std::string leido = python({"leer", t, std::to_string(BLOQUE), IDENTIDAD});
    std::string esperado = "bloque 10\n";
    for (std::string r : {registros + ",2:0:1:100:1:1"}) {
        size_t i = 0;
        while (i < r.size()) {
            size_t f = r.find(',', i);
            std::string uno = r.substr(i, f == std::string::npos ? std::string::npos : f - i);
            for (char &ch : uno) ch = ch == ':' ? ' ' : ch;
            esperado += uno + "\n";
            i = f == std::string::npos ? r.size() : f + 1;
        }
    }
    EXPECT_EQ(leido, esperado);
}

// The engine's block, read by the script on its own; nothing outside the save's
// frames changes.
TEST_F(Oraculo, ElMotorEscribeLoQuePythonLee) {
    cargar(oraculo_json_de(BASE));
    std::string t = tarjeta("w", {"--bloque", "ninguno"});
    montar(t);
    std::vector<uint8_t> antes = imagen();
    ASSERT_EQ(oraculo_guardar(), 1) << "an empty table";
    sio_tarjetas_esperar_guardado();
    std::vector<uint8_t> v = imagen();
    uint32_t o = (64 * BLOQUE + 30) * 128;
    EXPECT_EQ(v[o + 20] | v[o + 21] << 8 | v[o + 22] << 16 | (uint32_t)v[o + 23] << 24, ORACULO_FNV_BASE);
    ASSERT_EQ(oraculo_dar_efecto(100, 2, "guardian"), 1);
    ASSERT_EQ(oraculo_dar_efecto(100, 2, "rage"), 1);
    ASSERT_EQ(oraculo_dar_efecto(201, 1, "piercing"), 1);
    ASSERT_EQ(oraculo_guardar(), 1) << ultimo_aviso();
    sio_tarjetas_esperar_guardado();
    EXPECT_EQ(python({"leer", t, std::to_string(BLOQUE), IDENTIDAD}), "bloque 3\n1 0 1 100 2 0\n2 0 1 100 2 1\n4 0 1 201 1 0\n");
    v = imagen();
    for (uint32_t m = 0; m < 1024; m++) {
        bool del_juego = m >= 64 * BLOQUE + 4 && m < 64 * BLOQUE + 64;
        if (!del_juego) EXPECT_EQ(memcmp(&antes[128 * m], &v[128 * m], 128), 0) << "frame " << m;
    }
    oraculo_cargar_partida();
    EXPECT_EQ(oraculo_cantidad_propios, 3u) << "and the engine reads it back";
}

int fallar_en_13(uint32_t p, uint32_t m, const uint8_t *d) {
    return m % 64 == 13 ? -1 : sio_tarjeta_escribir_marco(p, m, d);
}
int fallar_en_40(uint32_t p, uint32_t m, const uint8_t *d) {
    return m % 64 == 40 ? -1 : sio_tarjeta_escribir_marco(p, m, d);
}

// A refused or failed save leaves the card image as it was, so an undone purchase
// never comes back at the next load.
TEST_F(Oraculo, GuardadoRechazadoOFallidoNoTocaLaTarjeta) {
    cargar(oraculo_json_de(BASE));
    struct Caso {
        const char *nombre;
        int modo;
        int (*bloque)(uint32_t, uint32_t, const uint8_t *);
        int (*juego)(uint32_t, uint32_t, const uint8_t *);
    } casos[] = {
        {"campaign", MODO_CAMPANA, nullptr, nullptr},
        {"duel", MODO_DUELO, nullptr, nullptr},
        {"Build Deck", MODO_MAZO, nullptr, nullptr},
        {"the game's frames fail after the block was written", MODO_TIENDA, nullptr, fallar_en_13},
        {"the block's frame 10 fails", MODO_TIENDA, fallar_en_40, nullptr},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        sio_tarjetas_expulsar();
        std::string t = tarjeta("r", {"--registros", "1:0:1:100:1:0"});
        std::vector<uint8_t> archivo = leer(t);
        montar(t);
        oraculo_cargar_partida();
        ASSERT_EQ(oraculo_cantidad_propios, 1u);
        std::vector<uint8_t> antes = imagen();
        d.global(GLOBAL_MODO, (uint32_t)c.modo);
        escribir();
        oraculo_escribir_marco = c.bloque ? c.bloque : sio_tarjeta_escribir_marco;
        autoguardado_escribir_marco = c.juego ? c.juego : sio_tarjeta_escribir_marco;
        ASSERT_EQ(oraculo_dar_efecto(100, 1, "rage"), 1);
        EXPECT_EQ(oraculo_guardar(), 0);
        EXPECT_EQ(imagen(), antes);
        oraculo_escribir_marco = autoguardado_escribir_marco = sio_tarjeta_escribir_marco;
        sio_tarjeta_guardar_ya(0);  // whatever the card writes later holds the old block
        sio_tarjetas_esperar_guardado();
        EXPECT_EQ(leer(t), archivo);
    }
}

// ---- Copy numbers and the registry ----

struct Registro : Oraculo {
    void SetUp() override {
        Oraculo::SetUp();
        d.carta(100, EstadisticaCarta{2000, 1000, 1, 2, 3}, 0x14);
        d.carta(201, EstadisticaCarta{1500, 1000, 1, 2, 3}, 0x14);
        for (int i = 0; i < 40; i++) d.partida_mazo[i] = (uint16_t)(300 + i);
        for (int i : {3, 10, 25}) d.partida_mazo[i] = 100;
        d.global(GLOBAL_MODO, MODO_DUELO);
        escribir();
        cargar(oraculo_json_de(BASE));
        evento_foto.pantalla = PANTALLA_DUELO;
        oraculo_cuadro();  // the duel flag (no card: an empty table)
    }
    // Card c of deck entry e (origen o) in slot s.
    void poner(int s, int c, int e, int o) {
        d.mazo[e].carta = (uint16_t)c;
        d.mazo[e].origen = (uint8_t)o;
        d.colocar(s, c, e);
        escribir();
    }
    std::vector<uint32_t> copia(int s) {
        uint32_t ind[3];
        uint32_t n = oraculo_efectos_copia(s, ind);
        return {ind, ind + n};
    }
};

TEST_F(Registro, TresCopiasYReordenar) {
    EXPECT_EQ(oraculo_copia_en_mazo(3), 1);
    EXPECT_EQ(oraculo_copia_en_mazo(10), 2);
    EXPECT_EQ(oraculo_copia_en_mazo(25), 3);
    EXPECT_EQ(oraculo_copia_en_mazo(4), 1) << "card 304 once";
    ASSERT_EQ(oraculo_dar_efecto(100, 2, "guardian"), 1);
    poner(6, 100, 10, 10);
    poner(7, 100, 3, 3);
    EXPECT_EQ(copia(6), std::vector<uint32_t>{0});
    EXPECT_TRUE(copia(7).empty());
    // The deck reordered: the second occurrence is now at position 20.
    std::swap(d.partida_mazo[10], d.partida_mazo[20]);
    poner(6, 100, 20, 20);
    poner(8, 320, 10, 10);
    EXPECT_EQ(copia(6), std::vector<uint32_t>{0}) << "the effect follows the second copy";
    EXPECT_TRUE(copia(8).empty());
    // No second copy in the deck: it applies to no position.
    d.partida_mazo[20] = 320;
    d.partida_mazo[25] = 325;
    for (int s : {6, 7}) d.vaciar(s);
    escribir();
    for (int i = 0; i < 40; i++) {
        d.vaciar(6);
        poner(6, d.partida_mazo[i], i, i);
        EXPECT_TRUE(copia(6).empty()) << i;
    }
}

TEST_F(Registro, Situaciones) {
    EfectoPropio r[] = {{2, 1, 1, 100, 1, 2}, {99, 0, 1, 100, 1, 1}, {1, 0, 1, 100, 1, 0}, {3, 0, 1, 201, 1, 0}};
    memcpy(oraculo_propios, r, sizeof r);
    oraculo_cantidad_propios = 4;
    poner(6, 100, 3, 3);
    EXPECT_EQ(copia(6), (std::vector<uint32_t>{2, 1, 0})) << "by ranura";
    EfectoOraculoCasilla e[3];
    ASSERT_EQ(oraculo_efectos_casilla(6, e), 2u) << "id 99 is not in the catalogue, but takes a place";
    EXPECT_STREQ(e[0].plantilla, "guardian");
    EXPECT_STREQ(e[1].plantilla, "rage");
    EXPECT_EQ(e[1].valor, 300);
    EXPECT_EQ(oraculo_dar_efecto(100, 1, "lifesteal"), 0) << "three places taken";
    // Attachments come first.
    ASSERT_EQ(oraculo_poner_efecto_casilla(6, "piercing"), 1);
    EXPECT_TRUE(oraculo_casilla_con_efectos(6));
    ASSERT_EQ(oraculo_efectos_casilla(6, e), 1u);
    EXPECT_STREQ(e[0].plantilla, "piercing");
    EXPECT_EQ(oraculo_poner_efecto_casilla(6, "nada"), 0);
    EXPECT_EQ(oraculo_poner_efecto_casilla(6, "rage"), 1);
    EXPECT_EQ(oraculo_poner_efecto_casilla(6, "rage"), 1);
    EXPECT_EQ(oraculo_poner_efecto_casilla(6, "guardian"), 0) << "three attached";
    EXPECT_EQ(oraculo_poner_efecto_casilla(30, "rage"), 0);
    EXPECT_EQ(oraculo_poner_efecto_casilla(-1, "rage"), 0);
    oraculo_limpiar_casillas();
    EXPECT_FALSE(oraculo_casilla_con_efectos(6));
    // The machine's copy of the same card (side 1, not the player's deck): none.
    poner(21, 100, 43, 3);
    EXPECT_TRUE(copia(21).empty());
    // A copy changed by the game (a fusion): the engine knows it only as changed.
    d.mazo[3].cambiada = 1;
    poner(6, 201, 3, 3);
    EXPECT_TRUE(copia(6).empty());
    // Without the duel flag nothing answers.
    d.mazo[3].cambiada = 0;
    poner(6, 100, 3, 3);
    EXPECT_EQ(copia(6).size(), 3u);
    evento_foto.pantalla = PANTALLA_MENU;
    oraculo_cuadro();
    EXPECT_TRUE(copia(6).empty());
}

TEST_F(Registro, DarEfectoRechazos) {
    struct Caso {
        int32_t carta, copia;
        const char *clave;
        int esperado;
    } casos[] = {{100, 1, "nada", 0}, {0, 1, "rage", 0}, {100, 0, "rage", 0}, {100, 41, "rage", 0}, {723, 1, "rage", 0},
                 {100, 1, "rage", 1}, {100, 1, "rage", 1}, {100, 1, "guardian", 1}, {100, 1, "rage", 0}};
    for (const Caso &c : casos) EXPECT_EQ(oraculo_dar_efecto(c.carta, c.copia, c.clave), c.esperado) << c.carta << c.clave;
    EXPECT_EQ(oraculo_propios[1].ranura, 1);
    EXPECT_EQ(oraculo_propios[2].ranura, 2);
    EXPECT_EQ(oraculo_propios[0].efecto, 2) << "rage is id 2";
    oraculo_cantidad_propios = ORACULO_PROPIOS_MAX;
    EXPECT_EQ(oraculo_dar_efecto(201, 1, "rage"), 0) << "the table is full";
    uint32_t tope = 9;
    EXPECT_EQ(oraculo_parametros_efecto("rage", &tope), 300);
    EXPECT_EQ(tope, 0u);
    EXPECT_EQ(oraculo_parametros_efecto("nada", &tope), 0);
    EXPECT_STREQ(oraculo_nombre_efecto("rage"), "desc rage");
    EXPECT_STREQ(oraculo_nombre_efecto("nada"), "");
    // A record keeps the low 16 bits of an effect's id.
    cargar(catalogo({efecto(65541, "vengeance")}, {orbe(ORBE)}));
    oraculo_cuadro();
    oraculo_cantidad_propios = 0;
    ASSERT_EQ(oraculo_dar_efecto(100, 1, "vengeance"), 1);
    EXPECT_EQ(oraculo_propios[0].efecto, 5);
    poner(6, 100, 3, 3);
    EfectoOraculoCasilla e[3];
    ASSERT_EQ(oraculo_efectos_casilla(6, e), 1u);
    EXPECT_STREQ(e[0].plantilla, "vengeance");
}

TEST_F(Registro, ColoresYCasillasOcultas) {
    std::string json = oraculo_json_de(BASE);
    json.replace(json.find("\"orbes\": [") + 10, 0,
                 "{\"orbe\": \"oraculo/orbe.png\", \"color\": 1122867}, {\"orbe\": \"oraculo/orbe.png\", \"color\": 4473924}, ");
    cargar(json);
    oraculo_cuadro();
    EfectoPropio r[] = {{1, 1, 1, 100, 1, 0}, {2, 0, 1, 100, 1, 1}, {3, 3, 1, 100, 1, 2}};
    memcpy(oraculo_propios, r, sizeof r);
    oraculo_cantidad_propios = 3;
    poner(6, 100, 3, 3);
    uint32_t c[3] = {}, principal = 0;
    ASSERT_EQ(oraculo_colores_casilla(6, c, &principal), 3u);
    EXPECT_EQ(c[0], 0x444444u);
    EXPECT_EQ(c[1], 0x112233u);
    EXPECT_EQ(c[2], ORACULO_COLOR_ORO) << "orb 3 of 3";
    EXPECT_EQ(principal, ORACULO_COLOR_ORO) << "the highest orb index";
    // Hidden slots: offline a face-down rival; online the other side's hand and face-down cards.
    d.colocar(22, 201, 47, DueloSintetico::BOCA_ABAJO);
    d.colocar(23, 201, 48);
    d.colocar(8, 201, 8, DueloSintetico::BOCA_ABAJO);
    escribir();
    struct Caso {
        int rol;
        std::vector<int> ocultas;
    } casos[] = {{-1, {22}}, {1, {15, 16, 17, 18, 19, 22}}, {2, {0, 1, 2, 3, 4, 8}}, {3, {0, 1, 2, 3, 4, 8, 15, 16, 17, 18, 19, 22}}};
    for (const Caso &k : casos) {
        red_prueba_fijar(k.rol, 0);
        std::vector<int> v;
        for (int s = 0; s < 30; s++)
            if (oraculo_casilla_oculta(s)) v.push_back(s);
        EXPECT_EQ(v, k.ocultas) << "role " << k.rol;
    }
    red_prueba_fijar(2, 0);
    c[0] = 77;
    EXPECT_EQ(oraculo_colores_casilla(8, c, &principal), 0u);
    EXPECT_EQ(c[0], 77u) << "a hidden slot leaves the outputs unset";
}

TEST_F(Registro, CasillaDelCursor) {
    struct Caso {
        int fase, turno, columna, fila;
        int32_t esperada;
    } casos[] = {
        {FASE_CAMPO, 0, 1, 0, 28}, {FASE_CAMPO, 0, 1, 1, 23}, {FASE_CAMPO, 0, 1, 2, 6}, {FASE_CAMPO, 0, 1, 3, 11},
        {FASE_CAMPO, 0, 4, 3, 14}, {FASE_CAMPO, 0, 5, 2, -1}, {FASE_CAMPO, 0, 0, 4, -1}, {FASE_CAMPO, 1, 1, 2, -1},
        {FASE_ROBAR, 0, 1, 2, -1},
    };
    for (const Caso &c : casos) {
        d.fase((uint32_t)c.fase);
        d.turno(c.turno);
        d.lados[0][LADO_COLUMNA_F5] = (uint8_t)c.columna;
        d.lados[0][LADO_FILA_F5] = (uint8_t)c.fila;
        escribir();
        EXPECT_EQ(oraculo_casilla_cursor_juego(), c.esperada) << c.fase << " " << c.columna << " " << c.fila;
    }
    // Phase 4: the hand cursor without the field view, the phase-4 bytes with it.
    d.fase(FASE_MANO);
    d.turno(0);
    d.lados[0][LADO_MANO] = 3;
    d.lados[0][LADO_COLUMNA_F4] = 2;
    d.lados[0][LADO_FILA_F4] = 2;
    escribir();
    EXPECT_EQ(oraculo_casilla_cursor_juego(), 3);
    campo_simulado.vista_campo = 1;
    EXPECT_EQ(oraculo_casilla_cursor_juego(), 7);
    campo_simulado.vista_campo = 0;
    d.lados[0][LADO_MANO] = 5;
    escribir();
    EXPECT_EQ(oraculo_casilla_cursor_juego(), -1);
    // The cursor's slot with effects and the card of the information box.
    d.lados[0][LADO_MANO] = 0;
    poner(0, 100, 3, 3);
    ASSERT_EQ(oraculo_dar_efecto(100, 1, "rage"), 1);
    EXPECT_EQ(oraculo_casilla_cursor(), -1) << "the box shows another card";
    bus_escribir16(&j.ctx, ORACULO_CARTA_INFORMACION, 100);
    EXPECT_EQ(oraculo_casilla_cursor(), 0);
    campo_simulado.fusionando = 1;
    EXPECT_EQ(oraculo_casilla_cursor(), -1);
    campo_simulado.fusionando = 0;
}

TEST_F(Registro, CopiaCambiadaConTextoDelMod) {
    std::string ruta = prueba_carpeta() + "/efectos.json";
    std::ofstream(ruta) << R"({"version": 1, "efectos": {"cartas": [{"carta": 201, "texto": "t", "efectos": [{"plantilla": "rage"}]}]}})";
    ASSERT_EQ(modjson_cargar(ruta.c_str(), RECARGA_TODO), 0);
    evento_iniciar();
    efectos_iniciar();
    evento_foto.pantalla = PANTALLA_DUELO;
    oraculo_cuadro();
    // The machine's cards that are not the player's copies: known only as changed.
    poner(21, 201, 46, 6);
    d.mazo[47].carta = 201;
    d.mazo[47].origen = 7;
    d.colocar(23, 201, 47, DueloSintetico::BOCA_ABAJO);
    poner(22, 330, 48, 8);
    int e;
    ASSERT_EQ(efectos_copia_casilla(21, &e), 2);
    EXPECT_TRUE(oraculo_casilla_sin_copia(21));
    EXPECT_FALSE(oraculo_casilla_sin_copia(23)) << "face down on the rival's side";
    EXPECT_FALSE(oraculo_casilla_sin_copia(22)) << "no mod text";
    EXPECT_FALSE(oraculo_casilla_sin_copia(2)) << "a hand card of the player's deck";
    d.fase(FASE_CAMPO);
    d.lados[0][LADO_COLUMNA_F5] = 3;
    d.lados[0][LADO_FILA_F5] = 1;
    escribir();
    EXPECT_EQ(oraculo_casilla_cambiada_cursor(), 21);
    d.lados[0][LADO_COLUMNA_F5] = 2;
    escribir();
    EXPECT_EQ(oraculo_casilla_cambiada_cursor(), -1);
}

// The window and the OpenGL back-end on llvmpipe; false (the platform closed again)
// without it.
bool ventana_gl() {
    setenv("LP_NUM_THREADS", "1", 0);
    OpcionesVentana o{"Tessarn Engine", 320, 240, 0};
    if (plataforma_iniciar(&o) != 0) {
        ADD_FAILURE() << "the platform does not start";
        return false;
    }
    if (gpu_iniciar_en(0) != 0) ADD_FAILURE() << "the GPU does not start";
    if (!gpu_con_opengl()) {
        plataforma_cerrar();
        return false;
    }
    return true;
}

// The queue needs the OpenGL back-end: the window's context on llvmpipe.
TEST_F(Registro, ColaDeAnuncios) {
    evento_iniciar();
    DueloSintetico::paso(j);
    mods_cuadro_contador = 100;
    ASSERT_TRUE(evento_duelo_activo());
    oraculo_anunciar(6, "rage");
    EXPECT_FALSE(oraculo_anuncio_pendiente()) << "no OpenGL back-end";
    if (!ventana_gl()) GTEST_SKIP() << "no OpenGL here";
    mods_cuadro_contador = 140;
    oraculo_anunciar(6, "rage");
    EXPECT_FALSE(oraculo_anuncio_pendiente()) << "the duel step ran 40 frames ago";
    DueloSintetico::paso(j);
    ASSERT_TRUE(evento_duelo_activo());
    d.colocar(21, 201, 46, DueloSintetico::BOCA_ABAJO);
    escribir();
    for (int s : {6, 6, 21, 7, 8, 9, 10, 31, 12})
        oraculo_anunciar(s, s == 10 ? "una-clave-de-mas-de-treinta-y-un-caracteres" : "rage");
    const AnuncioOraculo *cola;
    ASSERT_EQ(oraculo_anuncios(&cola), 6u);
    EXPECT_TRUE(oraculo_anuncio_pendiente());
    EXPECT_FALSE(oraculo_anuncio_visible());
    std::vector<uint32_t> casillas;
    for (uint32_t k = 0; k < 6; k++) casillas.push_back(cola[k].casilla);
    EXPECT_EQ(casillas, (std::vector<uint32_t>{6, 21, 7, 8, 9, 10}));
    EXPECT_EQ(cola[1].boca_abajo, 1u);
    EXPECT_EQ(cola[0].boca_abajo, 0u);
    EXPECT_EQ(strlen(cola[5].plantilla), 31u);
    oraculo_vaciar_anuncios();
    evento_foto.pantalla = PANTALLA_MENU;
    oraculo_cuadro();
    oraculo_anunciar(6, "rage");
    EXPECT_FALSE(oraculo_anuncio_pendiente()) << "no duel flag";
    gpu_cerrar_opengl();
    plataforma_cerrar();
}

// ---- Online merge ----

std::string registros(int n, int desde, int puesto = 1) {
    std::string t;
    for (int i = 0; i < n; i++)
        t += (i ? "," : "") + std::to_string(desde + i) + ":0:" + std::to_string(puesto) + ":" + std::to_string(100 + i % 40) +
             ":1:0";
    return t;
}

TEST_F(Oraculo, MezclaEnLinea) {
    cargar(oraculo_json_de(BASE));
    const char *OTRA = "AABBCCDDEEFF001122334455";  // the guest's save: not this machine's
    struct Caso {
        const char *nombre;
        std::vector<std::string> anfitrion, invitado;  // empty invitado: a card without the save
        std::vector<EfectoPropio> tabla;
        uint32_t limites[3];
        const char *linea;
    } casos[] = {
        {"host first, free records never taken",
         {"--mazo", "100,100", "--registros", "1:0:1:100:1:0,2:0:0:0:0:0,3:2:1:100:2:1"},
         {"--mazo", "201", "--registros", "4:1:1:201:1:2,2:0:9:201:1:0"},
         {{1, 0, 1, 100, 1, 0}, {3, 2, 1, 100, 2, 1}, {4, 1, 1, 201, 1, 2}},
         {0, 2, 3},
         "Oráculo en línea: anfitrión 2 efectos puestos, invitado 1"},
        {"a guest card without a save: no effects, no deck", {"--registros", "1:0:1:100:1:0"}, {}, {{1, 0, 1, 100, 1, 0}},
         {0, 1, 1}, "Oráculo en línea: la tarjeta 2 no tiene partida"},
        {"a guest block of another save than its card's", {}, {"--registros", "1:0:1:100:1:0", "--parche", "8:ff"}, {}, {0, 0, 0},
         "Oráculo en línea: anfitrión 0 efectos puestos, invitado 0"},
        {"a damaged guest block", {}, {"--registros", "1:0:1:100:1:0", "--voltear", "25"}, {}, {0, 0, 0},
         "Oráculo en línea: los efectos de la tarjeta 2 no cuadran (se ignoran)"},
    };
    red_prueba_fijar(1, 0);
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        sio_tarjetas_expulsar();
        montar(tarjeta("anfitrion", c.anfitrion, 3), 0);
        if (c.invitado.empty()) {
            std::string otra = prueba_carpeta() + "/sin.mcd";
            python({"crear", otra, "5", "4:BASLUS-01411OTRO:" + std::string(OTRA)});
            montar(otra, 1);
        } else
            montar(tarjeta("invitado", c.invitado, 5, OTRA), 1);
        evento_foto.pantalla = PANTALLA_MENU;
        oraculo_cuadro();
        empezar_duelo();
        EXPECT_EQ(tabla(), c.tabla);
        EXPECT_EQ(oraculo_limites[1], c.limites[1]);
        EXPECT_EQ(oraculo_limites[2], c.limites[2]);
        EXPECT_TRUE(tiene(registro, c.linea)) << registro;
        if (&c == casos) {
            EXPECT_EQ(oraculo_mazo_en_linea(0, 1), 100);
            EXPECT_EQ(oraculo_mazo_en_linea(0, 2), 0);
            EXPECT_EQ(oraculo_mazo_en_linea(1, 0), 201);
        }
        if (&c == casos + 1) {
            EXPECT_EQ(oraculo_mazo_en_linea(1, 0), 0);
            EXPECT_TRUE(tiene(registro, "invitado 0")) << registro;
        }
    }
    EXPECT_EQ(oraculo_mazo_en_linea(2, 0), -1);
    EXPECT_EQ(oraculo_mazo_en_linea(0, 40), -1);
}

TEST_F(Oraculo, MezclaEnLineaDe400Y400) {
    cargar(oraculo_json_de(BASE));
    red_prueba_fijar(2, 0);
    montar(tarjeta("a4", {"--registros", registros(400, 1000)}, 3), 0);
    montar(tarjeta("b4", {"--registros", registros(400, 2000)}, 4), 1);
    empezar_duelo();
    ASSERT_EQ(oraculo_cantidad_propios, 500u);
    EXPECT_EQ(oraculo_propios[399].efecto, 1399);
    EXPECT_EQ(oraculo_propios[400].efecto, 2000);
    EXPECT_EQ(oraculo_propios[499].efecto, 2099) << "the guest's first 100 in block order";
    EXPECT_EQ(oraculo_limites[1], 400u);
    EXPECT_EQ(oraculo_limites[2], 500u);
    EXPECT_TRUE(tiene(registro, "anfitrión 400 efectos puestos, invitado 100")) << registro;
}

}  // namespace

// ---- Duels through tessarn-duelo correr, with a card and a pack ----

namespace {

struct OraculoDuelo : ::testing::Test {
    std::string carpeta = prueba_carpeta();
    std::string usuario = carpeta + "/usuario", mod = carpeta + "/mod.json", duelo = carpeta + "/duelo.json";
    void SetUp() override {
        std::ofstream(carpeta + "/catalogo.json") << oraculo_json_de({{"guardian"}, {"rage", 300}, {"lifesteal"}});
        python({"pack", usuario, carpeta + "/catalogo.json"});
        std::ofstream(mod) << R"({"version": 1, "efectos": {"cartas": [{"carta": 100, "efectos": [{"plantilla": "rage", "cantidad": 300}]}]}})";
    }
    static std::string casilla(int s, int e, int carta, int atk) {
        char t[200];
        snprintf(t, sizeof t, "{\"s\": %d, \"objeto\": %u, \"entrada\": %u, \"carta\": %d, \"atk\": %d, \"def\": 1000, \"banderas\": 33792}",
                 s, DUELO_SINTETICO_OBJETOS + DUELO_SINTETICO_OBJETO_TAMANO * (uint32_t)s, duelo_dir_entrada(e), carta, atk);
        return t;
    }
    // Deck: card 200 at positions 5 and 12 (copies 1 and 2), 100 elsewhere; slots 6
    // (copy 2) and 7 (copy 1) of the player, the machine's 100 in slot 20.
    void describir() {
        std::string mazo;
        for (int i = 0; i < 40; i++) mazo += (i ? "," : "") + std::string(i == 5 || i == 12 ? "200" : "100");
        std::string ident = "1,2,3,4,5,6,7,8,9,10,11,12";
        std::ofstream(duelo) << "{\"partida\": {\"mazo\": [" << mazo << "], \"identidad\": [" << ident << "]},"
                             << R"("cartas": [{"carta": 100, "atk": 2000, "def": 1000, "tipo": 1}, {"carta": 200, "atk": 1000, "def": 1000, "tipo": 1}],)"
                             << R"("mazo": [{"e": 5, "carta": 200}, {"e": 12, "carta": 200}, {"e": 45, "carta": 100}],)"
                             << "\"casillas\": [" << casilla(6, 12, 200, 1000) << "," << casilla(7, 5, 200, 1000) << ","
                             << casilla(20, 45, 100, 2000) << "],"
                             << R"("objetos": [{"s": 6, "casilla": 6, "entrada": 12}, {"s": 7, "casilla": 7, "entrada": 5},)"
                             << R"({"s": 8, "casilla": 8, "entrada": 5}, {"s": 20, "casilla": 20, "entrada": 45}]})";
    }
    ResultadoProceso correr(const std::string &guion, const std::vector<std::string> &extra) {
        std::string ruta = carpeta + "/guion.txt";
        std::ofstream(ruta) << guion;
        std::vector<std::string> a = {"correr", "--mod", mod, "--duelo", duelo, "--guion", ruta, "--mods", usuario + "/mods"};
        a.insert(a.end(), extra.begin(), extra.end());
        return prueba_ejecutar_v(prueba_build("mods/tessarn-duelo"), a, {"TESSARN_TRAZA_EFECTOS=1"});
    }
    std::string tarjeta(const std::string &nombre, const std::string &registros, const char *identidad) {
        std::string ruta = carpeta + "/" + nombre + ".mcd";
        std::string mazo;
        for (int i = 0; i < 40; i++) mazo += (i ? "," : "") + std::string(i == 5 || i == 12 ? "200" : "100");
        python({"crear", ruta, "9", "3:" + std::string(NOMBRE) + ":" + identidad, "--mazo", mazo, "--registros", registros});
        return ruta;
    }
};

std::string ultima_linea(const std::string &salida) {
    size_t f = salida.find_last_of('{', salida.rfind("\"vacio\""));
    return f == std::string::npos ? "" : salida.substr(f);
}

// A field of slot s in a dump.
int64_t valor(const std::string &json, int s, const char *campo) {
    char e[200];
    DocumentoJson *d = json_leer_texto(json.data(), json.size(), e, sizeof e);
    int64_t v = d ? json_entero(json_miembro(json_elemento(json_miembro(json_raiz(d), "casillas"), (uint32_t)s), campo), -1) : -2;
    json_liberar(d);
    return v;
}

const char ATAQUES[] = "cuadros 5\nglobal turno 1\n"
                       "atacar 20 6\ncuadros 2\ncasilla 6 banderas=0\ncuadros 2\nglobal fase 5\ncuadros 40\n"
                       "casilla 7 objeto=0 carta=0 banderas=0\n"
                       "casilla 8 objeto=2148664320 entrada=2149219902 carta=200 atk=1000 def=1000 banderas=33792\ncuadros 2\n"
                       "atacar 20 8\ncuadros 2\ncasilla 8 banderas=0\ncuadros 2\nglobal fase 5\ncuadros 40\n";

}  // namespace

// The guardian put on copy 2 saves that copy and not copy 1 of the same card; the
// machine's changed copy acts with the mod's full template; copy 1 arriving in
// another zone is "yours, without orbs".
TEST_F(OraculoDuelo, GuardianEnLaCopia2) {
    static_assert(DUELO_SINTETICO_OBJETOS + DUELO_SINTETICO_OBJETO_TAMANO * 8 == 2148664320u, "slot 8's object in ATAQUES");
    static_assert(DUELO_ENTRADAS + ENTRADA_TAMANO * 5 == 2149219902u, "entry 5 in ATAQUES");
    describir();
    std::string t = tarjeta("duelo", "1:0:1:200:2:0", IDENTIDAD);
    ResultadoProceso r = correr(std::string("nombre ") + NOMBRE + "\ncuadros 3\nvolcar\n" + ATAQUES, {"--tarjeta0", t});
    ASSERT_EQ(r.estado, 0) << r.errores;
    EXPECT_TRUE(tiene(r.errores, "Oráculo: listo (1 orbes, 3 efectos)")) << r.errores;
    EXPECT_TRUE(tiene(r.errores, "Oráculo: duelo con 1 efectos en la partida")) << r.errores;
    std::string primero = r.salida.substr(0, r.salida.find('\n'));
    EXPECT_TRUE(tiene(primero, R"("propios":[{"efecto":1,"orbe":0,"puesto":1,"carta":200,"copia":2,"ranura":0}],"limites":[0,1,1])"))
        << primero.substr(primero.find("\"oraculo\""));
    EXPECT_TRUE(tiene(primero, R"("casillas":[[],[],[],[],[],[],[{"plantilla":"guardian","valor":0,"tope":0}],[],)"))
        << primero.substr(0, 800) << primero.substr(primero.find("\"oraculo\""));
    EXPECT_TRUE(tiene(r.errores, "la carta 200 llegó a la casilla 8 desde la 7 (robo o intercambio): no es una invocación · "
                                 "entrada 5, casilla guardada 5, dueño 1 · efectos: copia tuya sin orbes"))
        << r.errores;
    std::string fin = ultima_linea(r.salida);
    EXPECT_EQ(valor(fin, 6, "banderas") & 0x8000, 0x8000) << "copy 2 saved";
    EXPECT_EQ(valor(fin, 6, "atkEfectivo"), 500) << "half its ATK off";
    EXPECT_EQ(valor(fin, 8, "banderas") & 0x8000, 0) << "copy 1 not";
    EXPECT_EQ(valor(fin, 20, "atkEfectivo"), 2300) << "rage of the mod for the machine's card, after its kill";
}

// Both machines read the same two cards in the same order: two processes give the
// same table, answers and hashes.
TEST_F(OraculoDuelo, EnLineaDosProcesosIguales) {
    describir();
    const char *OTRA = "AABBCCDDEEFF001122334455";
    std::string a = tarjeta("anfitrion", "1:0:1:200:2:0,3:0:0:0:0:0,2:1:1:100:1:1", IDENTIDAD);
    std::string b = tarjeta("invitado", "3:2:1:200:1:0,1:0:1:100:3:0", OTRA);
    std::string guion = std::string("cuadros 3\nvolcar\n") + ATAQUES;
    std::vector<std::string> extra = {"--en-linea", "lockstep", "--huella-cada", "7", "--tarjeta0", a, "--tarjeta1", b};
    ResultadoProceso r1 = correr(guion, extra), r2 = correr(guion, extra);
    ASSERT_EQ(r1.estado, 0) << r1.errores;
    ASSERT_EQ(r2.estado, 0) << r2.errores;
    EXPECT_EQ(r1.salida, r2.salida);
    EXPECT_TRUE(tiene(r1.salida, "huella 7 ")) << r1.salida.substr(0, 200);
    EXPECT_TRUE(tiene(r1.errores, "Oráculo en línea: anfitrión 2 efectos puestos, invitado 2")) << r1.errores;
    EXPECT_TRUE(tiene(r1.salida, R"("propios":[{"efecto":1,"orbe":0,"puesto":1,"carta":200,"copia":2,"ranura":0},)"
                                 R"({"efecto":2,"orbe":1,"puesto":1,"carta":100,"copia":1,"ranura":1},)"
                                 R"({"efecto":3,"orbe":2,"puesto":1,"carta":200,"copia":1,"ranura":0},)"
                                 R"({"efecto":1,"orbe":0,"puesto":1,"carta":100,"copia":3,"ranura":0}],"limites":[0,2,4])"));
}

// ---- End to end on the game stand-in ----

// The engine (with the stand-in's translation, whose duel step the screen detection
// counts) with the card in slot 1 and the pack in the user folder: reaching the duel
// screen loads the catalogue and the save's effects.
TEST(OraculoJuego, ElDueloCargaLosEfectosDeLaPartida) {
    const char *usuario = getenv("TESSARN_USER_DIR");
    ASSERT_TRUE(usuario);
    std::string carpeta = prueba_carpeta();
    std::ofstream(carpeta + "/catalogo.json") << oraculo_json_de(BASE);
    python({"pack", usuario, carpeta + "/catalogo.json"});
    std::string t = carpeta + "/juego.mcd";
    python({"crear", t, "4", "2:" + std::string(NOMBRE) + ":" + IDENTIDAD, "--registros", "1:0:1:100:1:0,2:0:0:0:0:0"});
    std::string texto = "pantalla menu\ncuadros 2\n";
    char l[64];
    for (int i = 0; i < NOMBRE_PARTIDA_LARGO; i++) {
        snprintf(l, sizeof l, "escribir8 0x%08X %u\n", JUEGO_NOMBRE_PARTIDA + (uint32_t)i, i < (int)strlen(NOMBRE) ? (uint8_t)NOMBRE[i] : 0);
        texto += l;
    }
    for (uint32_t i = 0; i < IDENTIDAD_BYTES; i++) {
        snprintf(l, sizeof l, "escribir8 0x%08X %u\n", JUEGO_PARTIDA + PARTIDA_IDENTIDAD + i, i + 1);
        texto += l;
    }
    texto += "pantalla duelo\ncuadros 5\nfin\n";
    std::string exe;
    ASSERT_EQ(juego_compilar("oraculo", texto, &exe).estado, 0);
    ResultadoProceso r = juego_correr(juego_motor_traducido(), exe, {"--tarjeta1", t});
    EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_TRUE(tiene(r.errores, "Oráculo: listo (1 orbes, 4 efectos)")) << r.errores;
    EXPECT_TRUE(tiene(r.errores, "Oráculo: duelo con 2 efectos en la partida")) << r.errores;
}

// ---- The shop's actions through tessarn-duelo's script (no OpenGL) ----

struct OraculoGuion : ::testing::Test {
    std::string carpeta = prueba_carpeta(), usuario = carpeta + "/usuario", t = carpeta + "/t.mcd";
    void SetUp() override {
        // Orb 0 lists nothing; orb 1 lists 1, 2, 3 for 1000 stars.
        std::ofstream(carpeta + "/catalogo.json")
            << catalogo({efecto(1, "guardian"), efecto(2, "rage"), efecto(3, "lifesteal")},
                        {orbe(ORBE, ", \"precio\": 10"), orbe(ORBE, ", \"precio\": 1000, \"efectos\": [1, 2, 3]")});
        python({"pack", usuario, carpeta + "/catalogo.json"});
        python({"crear", t, "5", std::to_string(BLOQUE) + ":" + NOMBRE + ":" + IDENTIDAD, "--bloque", "ninguno"});
        std::ofstream(carpeta + "/mod.json") << R"({"version": 1})";
        // Card 100 three times (3, 10, 25), a spell at 5, the rest 300 + i.
        std::string mazo;
        for (int i = 0; i < 40; i++)
            mazo += (i ? "," : "") + std::to_string(i == 3 || i == 10 || i == 25 ? 100 : i == 5 ? 500 : 300 + i);
        std::ofstream(carpeta + "/duelo.json")
            << "{\"partida\": {\"identidad\": [1,2,3,4,5,6,7,8,9,10,11,12], \"estrellas\": 999, \"mazo\": [" + mazo +
                   "]}, \"globales\": {\"modo\": " + std::to_string(MODO_TIENDA) +
                   "}, \"cartas\": [{\"carta\": 500, \"tipo\": 20}, {\"carta\": 100, \"atk\": 2000, \"tipo\": 1}]}";
    }
    // The script after the save's name, the shop's mark and the save image's identity;
    // each dump's shop fields as "estado|mensaje|estrellas|orbe:efecto|records".
    std::vector<std::string> correr(const std::string &guion, std::vector<std::string> entorno = {}) {
        char l[96];
        std::string texto = std::string("nombre ") + NOMBRE + "\n";
        snprintf(l, sizeof l, "palabra 0x%08X 0x%08X\n", TIENDA_MARCA, TIENDA_MARCA_VALOR);
        texto += l;
        for (uint32_t i = 0; i < IDENTIDAD_BYTES; i += 4) {
            uint32_t w = (i + 1) | (i + 2) << 8 | (i + 3) << 16 | (i + 4) << 24;
            snprintf(l, sizeof l, "palabra 0x%08X 0x%08X\n", JUEGO_PARTIDA + PARTIDA_IDENTIDAD - IMAGEN_PARTIDA_DATOS + i, w);
            texto += l;
        }
        std::ofstream(carpeta + "/guion.txt") << texto + guion;
        ResultadoProceso r = prueba_ejecutar_v(prueba_build("mods/tessarn-duelo"),
                                               {"correr", "--mod", carpeta + "/mod.json", "--duelo", carpeta + "/duelo.json",
                                                "--guion", carpeta + "/guion.txt", "--tarjeta0", t, "--mods", usuario + "/mods"},
                                               entorno);
        EXPECT_EQ(r.estado, 0) << r.errores;
        std::vector<std::string> v;
        size_t desde = 0;
        while (desde < r.salida.size()) {
            size_t fin = r.salida.find('\n', desde);
            std::string linea = r.salida.substr(desde, fin == std::string::npos ? std::string::npos : fin - desde);
            desde = fin == std::string::npos ? r.salida.size() : fin + 1;
            char error[128];
            DocumentoJson *doc = json_leer_texto(linea.data(), linea.size(), error, sizeof error);
            if (!doc) continue;
            const ValorJson *o = json_miembro(json_raiz(doc), "oraculo");
            std::string e = std::to_string(json_entero(json_miembro(o, "estado"), -1)) + "|" +
                            json_texto(json_miembro(o, "mensaje"), "?") + "|" +
                            std::to_string(json_entero(json_miembro(o, "estrellas"), -1)) + "|" +
                            std::to_string(json_entero(json_ruta(o, "revelado.orbe"), -9)) + ":" +
                            std::to_string(json_entero(json_ruta(o, "revelado.id"), -9)) + "|";
            const ValorJson *p = json_miembro(o, "propios");
            for (uint32_t k = 0; k < json_largo(p); k++) {
                const ValorJson *r = json_elemento(p, k);
                e += (k ? " " : "") + std::to_string(json_entero(json_miembro(r, "efecto"), -1));
                if (json_entero(json_miembro(r, "puesto"), 0))
                    e += "@" + std::to_string(json_entero(json_miembro(r, "carta"), -1)) + "." +
                         std::to_string(json_entero(json_miembro(r, "copia"), -1)) + "." +
                         std::to_string(json_entero(json_miembro(r, "ranura"), -1));
            }
            v.push_back(e);
            json_liberar(doc);
        }
        return v;
    }
};

TEST_F(OraculoGuion, ComprarPonerYQuitar) {
    // Test mode (EDITOR_VIVO): free and in order, 1, 2, 3, 1.
    std::vector<std::string> v = correr(
        "oraculo-abrir\noraculo-orbe 1\noraculo-comprar\nvolcar\noraculo-comprar\noraculo-comprar\noraculo-comprar\nvolcar\n"
        "oraculo-orbe 0\noraculo-comprar\nvolcar\noraculo-poner 0 5\nvolcar\noraculo-poner 0 10\nvolcar\n"
        "oraculo-poner 1 10\noraculo-poner 3 10\nvolcar\noraculo-quitar 0\nvolcar\noraculo-quitar 0\n",
        {"TESSARN_EDITOR_VIVO=1"});
    EXPECT_EQ(v, (std::vector<std::string>{
                     "3||999|1:1|1",
                     "3||999|1:1|1 2 3 1",
                     "3|Este orbe todavía no tiene efectos|999|1:1|1 2 3 1",
                     "3|Sólo se ponen en monstruos|999|1:1|1 2 3 1",
                     "8|Puesto en #100 (2)|999|1:1|1@100.2.0 2 3 1",
                     "8|Esa carta ya tiene ese efecto|999|1:1|1@100.2.0 2@100.2.1 3 1",
                     "8|Quitado: queda libre|999|1:1|1 2@100.2.1 3 1",
                     "8|Quitado: queda libre|999|1:1|1 2@100.2.1 3 1",
                 }));
    // The card holds the last table, and Python's block check accepts it.
    EXPECT_EQ(python({"leer", t, std::to_string(BLOQUE), IDENTIDAD}), "bloque 4\n1 1 0 0 0 0\n2 1 1 100 2 1\n3 1 0 0 0 0\n1 1 0 0 0 0\n");
    // Not in test mode: 999 stars against 1000 refused; exactly 1000 bought, leaving 0.
    python({"crear", t, "5", std::to_string(BLOQUE) + ":" + NOMBRE + ":" + IDENTIDAD, "--bloque", "ninguno"});
    char l[64];
    snprintf(l, sizeof l, "palabra 0x%08X 1000\n", JUEGO_PARTIDA + PARTIDA_ESTRELLAS);
    v = correr(std::string("oraculo-abrir\noraculo-orbe 1\noraculo-comprar\nvolcar\n") + l + "oraculo-comprar\n");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], "0|No tienes estrellas suficientes|999|-1:-1|");
    EXPECT_EQ(v[1].rfind("3|No tienes estrellas suficientes|0|1:", 0), 0u) << "the message still shows: " << v[1];
}

// ---- The shop: buying, putting on and taking off ----

namespace {

int sin_escribir(uint32_t, uint32_t, const uint8_t *) { return 0; }

uint32_t azar_estado;
uint32_t azar_sembrado(void) {  // xorshift32
    azar_estado ^= azar_estado << 13;
    azar_estado ^= azar_estado >> 17;
    azar_estado ^= azar_estado << 5;
    return azar_estado;
}

struct Tienda : Oraculo {
    std::string t;
    void SetUp() override {
        Oraculo::SetUp();
        for (int i = 0; i < 40; i++) d.partida_mazo[i] = (uint16_t)(300 + i);
        for (int i : {3, 10, 25}) d.partida_mazo[i] = 100;
        d.partida_mazo[5] = 500;
        d.carta(100, EstadisticaCarta{2000, 1000, 1, 2, 3}, 0x14);
        d.carta(500, EstadisticaCarta{0, 0, 0, 0, 20}, 0);
        d.estrellas = 5000;
        escribir();
        // Orb 0 lists no effect; orb 1 lists 1, 2, 3 for 1000; orb 2 lists 4 for the
        // largest price.
        cargar(catalogo({efecto(1, "guardian"), efecto(2, "rage"), efecto(3, "lifesteal"), efecto(4, "piercing")},
                        {orbe(ORBE, ", \"precio\": 10"), orbe(ORBE, ", \"precio\": 1000, \"efectos\": [1, 2, 3]"),
                         orbe(ORBE, ", \"precio\": 2147483647, \"efectos\": [4]")}));
        t = tarjeta("t", {"--bloque", "ninguno"});
        montar(t);
        oraculo_cargar_partida();
        oraculo_tienda.seleccion = 1;
    }
    void TearDown() override {
        oraculo_azar = azar_sembrado;
        Oraculo::TearDown();
    }
    uint32_t estrellas() { return bus_leer32(&j.ctx, JUEGO_PARTIDA + PARTIDA_ESTRELLAS); }
    void fijar_estrellas(uint32_t n) { bus_escribir32(&j.ctx, JUEGO_PARTIDA + PARTIDA_ESTRELLAS, n); }
    std::string mensaje() { return oraculo_tienda.mensaje; }
    // The game sounds asked since the last call (the stand-in's call log).
    std::vector<uint32_t> sonidos() {
        std::vector<uint32_t> v;
        uint32_t n = j.r32(JUEGO_LLAMADAS);
        for (uint32_t k = 0; k < n && k < JUEGO_LLAMADAS_MAX; k++)
            if (j.r32(JUEGO_LLAMADAS + 4 + 12 * k) == JUEGO_RUTINA_SONIDO) {
                v.push_back(j.r32(JUEGO_LLAMADAS + 8 + 12 * k));
                EXPECT_EQ(j.r32(JUEGO_LLAMADAS + 12 + 12 * k), 255u) << "volume";
            }
        j.w32(JUEGO_LLAMADAS, 0);
        return v;
    }
};

TEST_F(Tienda, Comprar) {
    struct Caso {
        const char *nombre;
        int32_t orbe;
        uint32_t estrellas;
        std::function<void()> antes;
        const char *mensaje;  // "" bought
        uint32_t quedan;
    } casos[] = {
        {"an orb without effects", 0, 5000, [] {}, "Este orbe todavía no tiene efectos", 5000},
        {"999 against 1000", 1, 999, [] {}, "No tienes estrellas suficientes", 999},
        {"exactly 1000", 1, 1000, [] {}, "", 0},
        {"the u32 stars above the largest price", 2, 0xFFFFFFFFu, [] {}, "", 0xFFFFFFFFu - 2147483647u},
        {"one star below the largest price", 2, 2147483646u, [] {}, "No tienes estrellas suficientes", 2147483646u},
        {"500 records", 1, 5000, [] { oraculo_cantidad_propios = 500; }, "Ya no caben más efectos", 5000},
        {"no save on the card", 1, 5000, [] { sio_tarjetas_expulsar(); }, "Guarda tu partida primero (SAVE)", 5000},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        sio_tarjetas_expulsar();
        montar(t);
        oraculo_cantidad_propios = 0;
        oraculo_tienda.mensaje[0] = 0;
        oraculo_cambiar_pantalla(2, 30);
        oraculo_tienda.seleccion = c.orbe;
        fijar_estrellas(c.estrellas);
        c.antes();
        uint32_t antes = oraculo_cantidad_propios;
        registrar([] { oraculo_comprar(); });
        EXPECT_EQ(mensaje(), c.mensaje);
        EXPECT_EQ(estrellas(), c.quedan);
        if (*c.mensaje) {
            EXPECT_EQ(oraculo_cantidad_propios, antes);
            EXPECT_EQ(oraculo_tienda.pantalla, 2u);
            EXPECT_FALSE(tiene(registro, "Oráculo")) << "refusals are not logged: " << registro;
            continue;
        }
        ASSERT_EQ(oraculo_cantidad_propios, 1u);
        EXPECT_EQ(oraculo_propios[0].orbe, c.orbe);
        EXPECT_EQ(oraculo_propios[0].puesto, 0);
        EXPECT_EQ(oraculo_tienda.pantalla, 3u);
        EXPECT_EQ(oraculo_tienda.cuadro, 0u);
        EXPECT_EQ(oraculo_tienda.revelado_orbe, c.orbe);
        const EfectoOraculo &e = oraculo_catalogo.efectos[oraculo_tienda.revelado];
        EXPECT_EQ(e.id, oraculo_propios[0].efecto);
        char linea[200];
        snprintf(linea, sizeof linea, "Oráculo: comprado el orbe %d (%d estrellas) → efecto %d «%s»", c.orbe,
                 oraculo_catalogo.orbes[c.orbe].precio, e.id, e.nombre[0]);
        EXPECT_TRUE(tiene(registro, linea)) << registro;
        sio_tarjetas_esperar_guardado();
        sio_tarjeta_guardar_ya(0);
        sio_tarjetas_esperar_guardado();
        EXPECT_EQ(python({"leer", t, std::to_string(BLOQUE), IDENTIDAD}),
                  "bloque 1\n" + std::to_string(e.id) + " " + std::to_string(c.orbe) + " 0 0 0 0\n")
            << "the card file holds the purchase";
    }
}

TEST_F(Tienda, MensajesEnTresIdiomas) {
    struct Caso {
        const char *idioma, *texto;
    } casos[] = {{"en", "This orb has no effects yet"}, {"pt", "Este orbe ainda não tem efeitos"},
                 {"es", "Este orbe todavía no tiene efectos"}, {"fr", "Este orbe todavía no tiene efectos"}};
    for (const Caso &c : casos) {
        snprintf(mod_ajustes.idioma, sizeof mod_ajustes.idioma, "%s", c.idioma);
        oraculo_tienda.seleccion = 0;
        oraculo_tienda.cuadro_tienda = 1000;
        oraculo_comprar();
        EXPECT_EQ(mensaje(), c.texto) << c.idioma;
        EXPECT_STREQ(oraculo_mensaje_activo(), c.texto);
        EXPECT_EQ(oraculo_tienda.mensaje_fin, 1150u);
        oraculo_tienda.cuadro_tienda = 1150;
        EXPECT_STREQ(oraculo_mensaje_activo(), "") << "shown for 150 frames";
    }
}

TEST_F(Tienda, ModoPruebaYCandidatos) {
    oraculo_tienda.prueba = 1;
    fijar_estrellas(0);
    std::vector<int> ids;
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(oraculo_comprar(), 1) << mensaje();
        ids.push_back(oraculo_propios[oraculo_cantidad_propios - 1].efecto);
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 1})) << "in order, from the orb's counter";
    EXPECT_EQ(estrellas(), 0u) << "free";
    oraculo_tienda.prueba = 0;
    // Two of three owned: always the third. All owned: a duplicate of any.
    oraculo_escribir_marco = autoguardado_escribir_marco = sin_escribir;
    azar_estado = 12345;
    oraculo_azar = azar_sembrado;
    for (int vuelta = 0; vuelta < 20; vuelta++) {
        oraculo_cantidad_propios = 2;
        oraculo_propios[0] = {1, 1, 0, 0, 0, 0};
        oraculo_propios[1] = {3, 1, 1, 100, 1, 0};
        fijar_estrellas(1000);
        ASSERT_EQ(oraculo_comprar(), 1) << mensaje();
        EXPECT_EQ(oraculo_propios[2].efecto, 2);
    }
    int vistos[4] = {};
    for (int vuelta = 0; vuelta < 60; vuelta++) {
        oraculo_cantidad_propios = 3;
        for (uint16_t k = 0; k < 3; k++) oraculo_propios[k] = {(uint16_t)(k + 1), 1, 0, 0, 0, 0};
        fijar_estrellas(1000);
        ASSERT_EQ(oraculo_comprar(), 1) << mensaje();
        vistos[oraculo_propios[3].efecto]++;
    }
    EXPECT_GT(vistos[1], 0);
    EXPECT_GT(vistos[2], 0);
    EXPECT_GT(vistos[3], 0);
}

// Seeded: among three candidates each comes within 5% of a third.
TEST_F(Tienda, TresCandidatosUniformes) {
    oraculo_escribir_marco = autoguardado_escribir_marco = sin_escribir;
    azar_estado = 0xC0FFEE;
    oraculo_azar = azar_sembrado;
    int vistos[4] = {};
    const int N = 30000;
    for (int i = 0; i < N; i++) {
        oraculo_cantidad_propios = 0;
        fijar_estrellas(1000);
        ASSERT_EQ(oraculo_comprar(), 1) << mensaje();
        vistos[oraculo_propios[0].efecto]++;
    }
    for (int k = 1; k <= 3; k++) EXPECT_NEAR(vistos[k], N / 3, N / 3 * 0.05) << k;
}

TEST_F(Tienda, CompraSinGuardarSeDeshace) {
    oraculo_cantidad_propios = 1;
    oraculo_propios[0] = {2, 1, 0, 0, 0, 0};
    ASSERT_EQ(oraculo_guardar(), 1);
    sio_tarjetas_esperar_guardado();
    std::vector<uint8_t> antes = imagen();
    d.global(GLOBAL_MODO, MODO_CAMPANA);  // the save request refuses here
    escribir();
    fijar_estrellas(1500);
    EXPECT_EQ(oraculo_comprar(), 0);
    EXPECT_EQ(mensaje(), "No se pudo guardar la partida");
    EXPECT_EQ(oraculo_cantidad_propios, 1u);
    EXPECT_EQ(estrellas(), 1500u);
    EXPECT_EQ(imagen(), antes);
    d.global(GLOBAL_MODO, MODO_TIENDA);
    escribir();
    oraculo_escribir_marco = fallar_en_40;  // the block fails part-way
    fijar_estrellas(1500);
    EXPECT_EQ(oraculo_comprar(), 0);
    EXPECT_EQ(estrellas(), 1500u);
    EXPECT_EQ(imagen(), antes);
}

TEST_F(Tienda, PonerYQuitar) {
    oraculo_cantidad_propios = 6;
    for (uint16_t k = 0; k < 6; k++) oraculo_propios[k] = {(uint16_t)(k % 4 + 1), 1, 0, 0, 0, 0};
    oraculo_propios[4].efecto = 1;  // the same effect as record 0
    sonidos();
    struct Paso {
        uint32_t r;
        int32_t d;
        const char *mensaje;
        int ranura;  // -1: refused
    } pasos[] = {
        {0, 5, "Sólo se ponen en monstruos", -1},
        {0, 3, "Puesto en #100 (1)", 0},
        {0, 3, "Ya está en esa carta", -1},
        {4, 3, "Esa carta ya tiene ese efecto", -1},
        {4, 10, "Puesto en #100 (2)", 0},
        {1, 3, "Puesto en #100 (1)", 1},
        {2, 3, "Puesto en #100 (1)", 2},
        {3, 3, "Esa carta ya tiene 3 efectos", -1},
        {1, 25, "Puesto en #100 (3)", 0},  // moved: slot 1 of copy 1 is free again
        {3, 3, "Puesto en #100 (1)", 1},
        {5, 0, "Puesto en #300", 0},
    };
    for (const Paso &p : pasos) {
        SCOPED_TRACE(std::to_string(p.r) + " on " + std::to_string(p.d));
        oraculo_cambiar_pantalla(9, 30);
        oraculo_tienda.mensaje[0] = 0;
        EfectoPropio antes = oraculo_propios[p.r];
        registrar([&] { oraculo_poner_en_carta(p.r, p.d); });
        EXPECT_EQ(mensaje(), p.mensaje);
        const EfectoPropio &r = oraculo_propios[p.r];
        if (p.ranura < 0) {
            EXPECT_EQ(r, antes);
            EXPECT_EQ(oraculo_tienda.pantalla, 9u);
            EXPECT_EQ(sonidos(), std::vector<uint32_t>{});
            continue;
        }
        EXPECT_EQ(r.puesto, 1);
        EXPECT_EQ(r.carta, d.partida_mazo[p.d]);
        EXPECT_EQ(r.ranura, p.ranura);
        EXPECT_EQ(oraculo_tienda.pantalla, 8u);
        EXPECT_EQ(sonidos(), std::vector<uint32_t>{7});
        char linea[160];
        snprintf(linea, sizeof linea, "Oráculo: efecto %d puesto en la carta %d (copia %d, ranura %d)", r.efecto, r.carta,
                 r.copia, r.ranura);
        EXPECT_TRUE(tiene(registro, linea)) << registro;
    }
    char donde[128];
    oraculo_ubicacion_efecto(oraculo_propios[1], donde, sizeof donde);
    EXPECT_STREQ(donde, "#100 (3)");
    EfectoPropio fuera = {1, 0, 1, 100, 9, 0};
    oraculo_ubicacion_efecto(fuera, donde, sizeof donde);
    EXPECT_STREQ(donde, "#100 (fuera del mazo)");
    EfectoPropio libre = {1, 0, 0, 0, 0, 0};
    oraculo_ubicacion_efecto(libre, donde, sizeof donde);
    EXPECT_STREQ(donde, "Libre");
    strcpy(mod_ajustes.idioma, "en");
    oraculo_ubicacion_efecto(fuera, donde, sizeof donde);
    EXPECT_STREQ(donde, "#100 (not in deck)");
    strcpy(mod_ajustes.idioma, "");

    // Taking off; a save that fails puts the 8 bytes and the card image back.
    sio_tarjetas_esperar_guardado();
    std::vector<uint8_t> antes = imagen();
    EfectoPropio r3 = oraculo_propios[3];
    oraculo_escribir_marco = fallar_en_40;
    EXPECT_EQ(oraculo_quitar_de_carta(3), 0);
    EXPECT_EQ(oraculo_propios[3], r3);
    EXPECT_EQ(mensaje(), "No se pudo guardar la partida");
    EXPECT_EQ(imagen(), antes);
    EXPECT_EQ(oraculo_poner_en_carta(5, 1), 0);
    EXPECT_EQ(oraculo_propios[5].carta, 300);
    EXPECT_EQ(imagen(), antes);
    oraculo_escribir_marco = sio_tarjeta_escribir_marco;
    sonidos();
    EXPECT_EQ(oraculo_quitar_de_carta(3), 1);
    EXPECT_EQ(oraculo_propios[3], (EfectoPropio{4, 1, 0, 0, 0, 0}));
    EXPECT_EQ(mensaje(), "Quitado: queda libre");
    EXPECT_EQ(sonidos(), std::vector<uint32_t>{8});
    EXPECT_EQ(oraculo_quitar_de_carta(3), 0) << "not placed: nothing happens";
    EXPECT_EQ(sonidos(), std::vector<uint32_t>{});
}

}  // namespace

// ---- The shop's screens, by pad scripts through the pad filter ----

namespace {

// The catalogue's sounds through the two seams on the mod-sound services: loaded once
// after a catalogue load, played at their frames and volumes; a missing one gives the
// game's sound 7 where the shop asks for a confirmation.
std::vector<std::string> cargados;
std::vector<std::pair<int, int>> tocados;
int cargar_sonido(const char *ruta) {
    cargados.push_back(ruta);
    return strstr(ruta, "falta") ? 0 : (int)cargados.size() + 10;
}
void tocar_sonido(int sonido, int volumen) { tocados.push_back({sonido, volumen}); }

TEST_F(Tienda, SonidosDelCatalogo) {
    oraculo_cargar_sonido = cargar_sonido;
    oraculo_tocar_sonido = tocar_sonido;
    cargados.clear();
    tocados.clear();
    struct Caso {
        const char *sonidos;
        std::vector<std::string> cargados;
        std::vector<std::pair<int, int>> tocados;
        std::vector<uint32_t> juego;
    } casos[] = {
        {R"(, "sonidos": {"flamas": "s/flamas.wav", "destello": "s/destello.wav", "revela": "s/revela.wav"})",
         {"s/flamas.wav", "s/destello.wav", "s/revela.wav"}, {{11, 230}, {12, 256}, {13, 220}}, {}},
        {R"(, "sonidos": {"flamas": "s/falta.wav", "revela": "s/revela.wav"})", {"s/falta.wav", "s/revela.wav"},
         {{12, 220}}, {7}},
        {"", {}, {}, {7, 7}},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.sonidos);
        cargar(catalogo({efecto(1, "guardian")}, {orbe(ORBE, ", \"precio\": 10, \"efectos\": [1]")},
                        R"({"fondo": "oraculo/fondo.png", "pedestal": "oraculo/pedestal.png"})", c.sonidos));
        ASSERT_TRUE(oraculo_catalogo.listo);
        cargados.clear();
        tocados.clear();
        sonidos();
        oraculo_tienda.seleccion = 0;
        oraculo_tienda.previo = 0xFFFF;
        oraculo_cambiar_pantalla(3, 0);
        std::vector<uint32_t> en;
        for (uint32_t t = 1; t <= 150; t++) {
            size_t antes = tocados.size();
            oraculo_filtro_mando(0, 0);
            oraculo_cuadro();
            if (tocados.size() != antes) en.push_back(t);
        }
        ASSERT_EQ(oraculo_tienda.pantalla, 4u);
        oraculo_filtro_mando(0, BOTON_CRUZ);
        oraculo_cuadro();
        EXPECT_EQ(oraculo_tienda.pantalla, 5u);
        EXPECT_EQ(cargados, c.cargados) << "each sound loaded once";
        EXPECT_EQ(tocados, c.tocados);
        EXPECT_EQ(sonidos(), c.juego) << "the game's own sounds";
        if (c.tocados.size() == 3) {
            EXPECT_EQ(en, (std::vector<uint32_t>{1, 100}));
        }
        // Another reveal plays again without loading again.
        cargados.clear();
        oraculo_cambiar_pantalla(3, 0);
        oraculo_filtro_mando(0, 0);
        oraculo_cuadro();
        EXPECT_TRUE(cargados.empty());
        oraculo_cambiar_pantalla(0, 0);
    }
    EXPECT_EQ(oraculo_sonido(3, 100), 0) << "only 0..2";
    oraculo_cargar_sonido = sonidos_cargar;
    oraculo_tocar_sonido = sonidos_tocar;
}

struct Pantallas : Tienda {
    bool gl = false;
    void SetUp() override {
        Tienda::SetUp();
        if (HasFatalFailure()) return;
        setenv("LP_NUM_THREADS", "1", 0);
        OpcionesVentana o{"Tessarn Engine", 320, 240, 0};
        ASSERT_EQ(plataforma_iniciar(&o), 0);
        ASSERT_EQ(gpu_iniciar_en(0), 0);
        gl = gpu_con_opengl();
        if (!gl) {
            plataforma_cerrar();
            GTEST_SKIP() << "no OpenGL here";
        }
        evento_foto.pantalla = PANTALLA_TIENDA;
        mods_cuadro_contador = 1;
    }
    void TearDown() override {
        oraculo_reiniciar();
        oraculo_tienda.esperar_suelta = 0;
        if (gl) {
            gpu_cerrar_opengl();
            plataforma_cerrar();
        }
        Tienda::TearDown();
    }
    // One frame with port 0's pad: what the game sees.
    uint16_t cuadro(uint16_t pad = 0) {
        uint16_t juego = oraculo_filtro_mando(0, pad);
        oraculo_cuadro();
        mods_cuadro_contador++;
        return juego;
    }
    void cuadros(int n, uint16_t pad = 0) {
        for (int i = 0; i < n; i++) cuadro(pad);
    }
    int32_t fundido() {
        int32_t alfa = 0, nivel = 0;
        return hd_imagen_final(nullptr, nullptr, nullptr, nullptr, nullptr, &alfa, &nivel) ? alfa : 0;
    }
    void abrir() {
        registrar([] { ASSERT_EQ(oraculo_abrir(), 1); });
        cuadros(16);
        ASSERT_EQ(oraculo_tienda.pantalla, 2u);
        cuadros(25);
        sonidos();
    }
};

TEST_F(Pantallas, AbrirSoloCuandoSePuede) {
    red_prueba_fijar(1, 0);
    EXPECT_EQ(oraculo_abrir(), 0) << "an online duel is configured";
    red_prueba_fijar(-1, 0);
    oraculo_cantidad_propios = 1;
    oraculo_propios[0] = {1, 1, 0, 0, 0, 0};
    ASSERT_EQ(oraculo_guardar(), 1);
    oraculo_cantidad_propios = 0;
    registrar([] { EXPECT_EQ(oraculo_abrir(), 1); });
    EXPECT_TRUE(tiene(registro, "Oráculo: abierto (1 efectos en la partida)")) << "the table loaded: " << registro;
    EXPECT_TRUE(oraculo_abierto());
    EXPECT_EQ(oraculo_abrir(), 0) << "already open";
    EXPECT_FALSE(oraculo_bloquea_menu()) << "the opening fade";
    // The opening fade, Cross held from the first frame: nothing is bought.
    std::vector<int32_t> alfas;
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(cuadro(BOTON_CRUZ), 0) << "the game's pad is blank while open";
        alfas.push_back(fundido());
    }
    std::vector<int32_t> esperados;
    for (int t = 1; t <= 16; t++) esperados.push_back(t * 255 / 16);
    EXPECT_EQ(alfas, esperados);
    EXPECT_EQ(sonidos(), std::vector<uint32_t>{7});
    EXPECT_EQ(oraculo_tienda.pantalla, 2u);
    EXPECT_TRUE(oraculo_bloquea_menu());
    alfas.clear();
    esperados.clear();
    for (int t = 1; t <= 22; t++) {
        cuadro(BOTON_CRUZ);
        alfas.push_back(fundido());
        esperados.push_back(t < 22 ? std::max(255 - t * 255 / 20, 0) : 0);
    }
    EXPECT_EQ(alfas, esperados) << "the orb screen's fade from black";
    EXPECT_EQ(oraculo_cantidad_propios, 1u) << "Cross held while opening buys nothing";
    EXPECT_EQ(oraculo_tienda.pantalla, 2u);
}

TEST_F(Pantallas, RecorridoCompleto) {
    registrar([] { ASSERT_EQ(oraculo_abrir(), 1); });
    EXPECT_TRUE(tiene(registro, "Oráculo: abierto (0 efectos en la partida)")) << registro;
    cuadros(40);
    sonidos();
    // Left and Right wrap over the three orbs.
    oraculo_tienda.seleccion = 1;
    cuadro(BOTON_DERECHA);
    cuadro();
    EXPECT_EQ(oraculo_tienda.seleccion, 2);
    cuadro(BOTON_DERECHA);
    EXPECT_EQ(oraculo_tienda.seleccion, 0);
    cuadro(BOTON_IZQUIERDA);  // held: no repeat for Left and Right
    cuadros(30, BOTON_IZQUIERDA);
    EXPECT_EQ(oraculo_tienda.seleccion, 2);
    cuadro();
    cuadro(BOTON_IZQUIERDA);
    EXPECT_EQ(oraculo_tienda.seleccion, 1);
    EXPECT_EQ(sonidos(), (std::vector<uint32_t>{6, 6, 6, 6}));
    // Buy: the reveal, its sounds and its zoom.
    cuadro(BOTON_CRUZ);
    ASSERT_EQ(oraculo_tienda.pantalla, 3u) << mensaje();
    std::vector<float> zoom;
    for (int t = 1; t <= 150; t++) {
        cuadro();
        zoom.push_back(oraculo_tienda.zoom);
    }
    EXPECT_EQ(sonidos(), std::vector<uint32_t>{7}) << "no flamas sound in the catalogue: the game's 7";
    float z = 1.0f;
    for (int t = 1; t <= 149; t++) {
        float u = std::min(t / 40.0f, 1.0f);
        z += (1 + 0.45f * u * u * (3 - 2 * u) - z) * 0.5f;
        EXPECT_NEAR(zoom[t - 1], z, 1e-5) << t;
    }
    EXPECT_EQ(oraculo_tienda.pantalla, 4u);
    float antes = oraculo_tienda.zoom;
    cuadro();
    EXPECT_NEAR(oraculo_tienda.zoom, antes + (1.45f - antes) * 0.1f, 1e-5) << "the revealed orb's slower rate";
    cuadro(BOTON_CRUZ);
    EXPECT_EQ(oraculo_tienda.pantalla, 5u);
    EXPECT_EQ(sonidos(), std::vector<uint32_t>{7});
    cuadro();
    cuadros(5, BOTON_CRUZ);
    EXPECT_EQ(oraculo_tienda.pantalla, 5u) << "nothing before frame 11";
    cuadros(6);
    cuadro(BOTON_TRIANGULO);
    EXPECT_EQ(oraculo_tienda.pantalla, 9u);
    EXPECT_EQ(oraculo_tienda.a_poner, 0);
    // The card choice: moves clamp at 0..39; Cross puts the effect on.
    cuadro();
    cuadro(BOTON_ARRIBA);
    EXPECT_EQ(oraculo_tienda.mazo_cursor, 0);
    cuadro(BOTON_R1);
    cuadro();
    cuadro(BOTON_R1);
    cuadro();
    cuadro(BOTON_L1);
    EXPECT_EQ(oraculo_tienda.mazo_cursor, 8);
    EXPECT_EQ(oraculo_tienda.mazo_arriba, 8) << "scrolled down to 16, then up to 8";
    cuadro();
    for (int i = 0; i < 5; i++) {
        cuadro(BOTON_ABAJO);
        cuadro();
    }
    EXPECT_EQ(oraculo_tienda.mazo_cursor, 13);
    cuadros(3);
    for (int i = 0; i < 3; i++) {
        cuadro(BOTON_ARRIBA);
        cuadro();
    }
    ASSERT_EQ(oraculo_tienda.mazo_cursor, 10);
    sonidos();
    cuadro(BOTON_CRUZ);
    EXPECT_EQ(mensaje(), "Puesto en #100 (2)");
    EXPECT_EQ(oraculo_tienda.pantalla, 8u);
    EXPECT_EQ(sonidos(), std::vector<uint32_t>{7});
    // "My effects": Square takes off the newest-first row's record.
    cuadro();
    cuadro(BOTON_CUADRADO);
    EXPECT_EQ(mensaje(), "Quitado: queda libre");
    EXPECT_EQ(oraculo_propios[0].puesto, 0);
    cuadro();
    cuadro(BOTON_CIRCULO);
    EXPECT_EQ(oraculo_tienda.pantalla, 2u);
    EXPECT_EQ(oraculo_tienda.cuadro, 21u) << "back at frame 21: no fade from black";
    EXPECT_EQ(fundido(), 0);
    // Closing: both fades, then the game's pad blank until every button is released.
    cuadro();
    registrar([&] { cuadro(BOTON_CIRCULO); });
    EXPECT_EQ(oraculo_tienda.pantalla, 6u);
    std::vector<int32_t> alfas, esperados;
    for (int t = 1; t <= 16; t++) {
        cuadro(BOTON_CIRCULO);
        alfas.push_back(fundido());
        esperados.push_back(t * 255 / 16);
    }
    EXPECT_EQ(oraculo_tienda.pantalla, 7u);
    for (int t = 1; t <= 18; t++) {
        cuadro(BOTON_CIRCULO);
        if (t == 2) {
            EXPECT_FALSE(oraculo_bloquea_menu()) << "state 7 past its first frame";
        }
        alfas.push_back(fundido());
        esperados.push_back(t < 18 ? 255 - t * 255 / 18 : 0);
    }
    EXPECT_EQ(alfas, esperados);
    EXPECT_FALSE(oraculo_abierto());
    EXPECT_EQ(cuadro(BOTON_CIRCULO), 0) << "held through the close: swallowed";
    EXPECT_EQ(cuadro(BOTON_CIRCULO | BOTON_CRUZ), 0);
    EXPECT_EQ(cuadro(0), 0);
    EXPECT_EQ(cuadro(BOTON_CRUZ), BOTON_CRUZ);
}

// Triangle on the orb screen with an empty table: an empty "My effects" list where no
// button but the way back does anything.
TEST_F(Pantallas, MisEfectosVacio) {
    abrir();
    oraculo_tienda.cursor = 5, oraculo_tienda.arriba = 3;
    cuadro(BOTON_TRIANGULO);
    ASSERT_EQ(oraculo_tienda.pantalla, 8u);
    EXPECT_EQ(sonidos(), std::vector<uint32_t>{7});
    EXPECT_EQ(oraculo_tienda.cursor, 0);
    EXPECT_EQ(oraculo_tienda.arriba, 0);
    for (uint16_t b : {BOTON_ABAJO, BOTON_ARRIBA, BOTON_CRUZ, BOTON_CUADRADO}) {
        cuadro();
        cuadro(b);
        EXPECT_EQ(oraculo_tienda.pantalla, 8u) << b;
        EXPECT_EQ(oraculo_tienda.cursor, 0) << b;
    }
    EXPECT_STREQ(oraculo_mensaje_activo(), "");
    PrimitivaDescrita p{};
    mods_cuadro_contador++;
    EXPECT_EQ(oraculo_gancho_dibujo(&p, nullptr), 1u) << "the empty list draws";
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) {}
    cuadro();
    cuadro(BOTON_TRIANGULO);
    EXPECT_EQ(oraculo_tienda.pantalla, 2u);
    EXPECT_EQ(oraculo_tienda.cuadro, 21u);
}

TEST_F(Pantallas, RepeticionArribaAbajo) {
    oraculo_cantidad_propios = 40;
    for (uint16_t k = 0; k < 40; k++) oraculo_propios[k] = {1, 1, 0, 0, 0, 0};
    ASSERT_EQ(oraculo_guardar(), 1);
    abrir();
    cuadro(BOTON_TRIANGULO);
    ASSERT_EQ(oraculo_tienda.pantalla, 8u);
    cuadro();
    std::vector<int> movidos;
    for (int f = 1; f <= 40; f++) {
        int32_t antes = oraculo_tienda.cursor;
        cuadro(BOTON_ABAJO);
        if (oraculo_tienda.cursor != antes) movidos.push_back(f);
    }
    // Held frames counted from the second: the 18th held frame is frame 19.
    EXPECT_EQ(movidos, (std::vector<int>{1, 19, 24, 29, 34, 39}));
    EXPECT_EQ(oraculo_tienda.arriba, 0);
    cuadro();
    for (int i = 0; i < 4; i++) {
        cuadro(BOTON_ABAJO);
        cuadro();
    }
    EXPECT_EQ(oraculo_tienda.cursor, 10);
    EXPECT_EQ(oraculo_tienda.arriba, 3) << "the 8-row window follows";
    cuadro(BOTON_CRUZ);
    EXPECT_EQ(oraculo_tienda.pantalla, 9u);
    EXPECT_EQ(oraculo_tienda.cuadro, 10u);
    EXPECT_EQ(oraculo_tienda.a_poner, 29) << "newest first";
}

TEST_F(Pantallas, CargaDeEstadoYJsonEditado) {
    abrir();
    std::string ruta = oraculo_ruta_json();
    std::ofstream(ruta) << catalogo({efecto(1, "guardian")}, {orbe(ORBE, ", \"precio\": 7, \"efectos\": [1]")});
    struct timespec ahora[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ahora[0].tv_sec = ahora[1].tv_sec = time(nullptr) + 5;
    ahora[0].tv_nsec = ahora[1].tv_nsec = 0;
    utimensat(AT_FDCWD, ruta.c_str(), ahora, 0);
    cuadros(60);
    EXPECT_EQ(oraculo_catalogo.cantidad_orbes, 3) << "no reload while open";
    oraculo_reiniciar();
    EXPECT_FALSE(oraculo_abierto()) << "a state load closes the shop";
    EXPECT_EQ(fundido(), 0);
    EXPECT_EQ(cuadro(BOTON_CRUZ), 0) << "and waits for the pad's release";
    cuadro(0);
    cuadros(60);
    EXPECT_EQ(oraculo_catalogo.cantidad_orbes, 1) << "reloaded once closed";
    EXPECT_EQ(oraculo_catalogo.orbes[0].precio, 7);
}

}  // namespace

// ---- The shop's look ----

namespace {

// The orb, aura and glyph images against the Python model of their formulas.
TEST(OraculoImagenes, IgualesAlModelo) {
    for (const char *color : {"0x3366CC", "0xFFD34A", "0x000000"}) {
        SCOPED_TRACE(color);
        std::string carpeta = prueba_carpeta() + "/img" + color;
        fs::create_directories(carpeta);
        ResultadoProceso r = prueba_ejecutar_v(prueba_build("mods/tessarn-duelo"), {"oraculo-imagenes", color, carpeta}, {});
        ASSERT_EQ(r.estado, 0) << r.errores;
        ResultadoProceso p = prueba_ejecutar_v("/usr/bin/python3", {prueba_fuente("pruebas/mods/oraculo_imagenes.py"), color, carpeta}, {});
        EXPECT_EQ(p.estado, 0) << p.salida << p.errores;
    }
}

TEST(OraculoImagenes, OchoColoresYTextos) {
    oraculo_olvidar_lienzos();
    for (uint32_t c = 1; c <= 8; c++) EXPECT_EQ(oraculo_lienzos_color(c * 0x111111u), (int32_t)c - 1);
    EXPECT_EQ(oraculo_lienzos_color(0x333333), 2) << "first come first kept";
    EXPECT_EQ(oraculo_lienzos_color(0xABCDEF), -1) << "a ninth colour";
    EXPECT_EQ(oraculo_lienzo_orbe(0xABCDEF), 0u);
    EXPECT_EQ(oraculo_lienzo_brillo(0xABCDEF), 0u);
    EXPECT_EQ(oraculo_lienzo_orbe(0), 0u) << "0: none";
    EXPECT_NE(oraculo_lienzo_brillo(0x222222), 0u);
    oraculo_olvidar_lienzos();
    EXPECT_EQ(oraculo_icono_boton('A'), nullptr);
    EXPECT_EQ(oraculo_icono_boton(0), nullptr);
    EXPECT_NE(oraculo_icono_boton('Q'), nullptr);
    ModAjustes guardados = mod_ajustes;
    char t[64];
    struct Caso {
        const char *idioma;
        int64_t n;
        const char *texto;
    } casos[] = {{"en", 1234567, "1,234,567"}, {"es", 1234567, "1.234.567"}, {"pt", 1234567, "1.234.567"},
                 {"en", 999, "999"}, {"en", 1000, "1,000"}, {"es", 0, "0"}, {"en", 4294967295LL, "4,294,967,295"}};
    for (const Caso &c : casos) {
        snprintf(mod_ajustes.idioma, sizeof mod_ajustes.idioma, "%s", c.idioma);
        oraculo_miles(c.n, t, sizeof t);
        EXPECT_STREQ(t, c.texto) << c.idioma << " " << c.n;
    }
    mod_ajustes = guardados;
    // Cut at a character boundary: every prefix ends before a whole accented letter.
    const char *nombre = "Dragón Blanco de Ojos Azules ñandú";
    float total = texto_ancho(10, nombre);
    for (float ancho : {total, total * 0.8f, total * 0.5f, total * 0.2f}) {
        char r[128];
        oraculo_recortar_texto(nombre, 10, ancho, r, sizeof r);
        size_t l = strlen(r);
        if (ancho >= total) {
            EXPECT_STREQ(r, nombre);
            continue;
        }
        ASSERT_GE(l, 3u);
        EXPECT_STREQ(r + l - 3, "...");
        EXPECT_EQ(strncmp(r, nombre, l - 3), 0);
        EXPECT_NE((uint8_t)nombre[l - 3] & 0xC0, 0x80) << "not inside a UTF-8 character: " << r;
        EXPECT_LE(texto_ancho(10, r), ancho);
    }
}

struct Escena : Tienda {
    void SetUp() override {
        Tienda::SetUp();
        if (HasFatalFailure()) return;
        std::string pack = prueba_carpeta() + "/usuario-oraculo/mods/oraculo/texturas/oraculo/";
        std::vector<std::string> orbes;
        for (int i = 0; i < 4; i++)
            orbes.push_back(orbe(ORBE, ", \"precio\": 100, \"efectos\": [1], \"brillo\": \"oraculo/orbe.png\", \"color\": " +
                                           std::to_string(0x102030 * (i + 1))));
        cargar(catalogo({efecto(1, "guardian")}, orbes,
                        R"({"fondo": "oraculo/fondo.png", "pedestal": "oraculo/pedestal.png", "chispa": "oraculo/orbe.png",
                            "niebla": "oraculo/fondo.png", "runas": "oraculo/fondo.png", "destello": "oraculo/fondo.png"})"));
        ASSERT_TRUE(oraculo_catalogo.listo);
        vaciar();
    }
    std::vector<DibujoHd> vaciar() {
        std::vector<DibujoHd> v;
        DibujoHd d;
        while (hd_sacar_dibujo(&d)) v.push_back(d);
        return v;
    }
    // One frame of the draw hook: the queued draws.
    std::vector<DibujoHd> dibujar(uint32_t pantalla, uint32_t t) {
        oraculo_cambiar_pantalla(pantalla, t);
        PrimitivaDescrita p{};
        p.area_x = 0, p.area_y = 0;
        mods_cuadro_contador++;
        EXPECT_EQ(oraculo_gancho_dibujo(&p, nullptr), 1u) << "the game's primitive is dropped";
        EXPECT_EQ(oraculo_gancho_dibujo(&p, nullptr), 1u);
        return vaciar();
    }
};

TEST_F(Escena, OrbesYMallas) {
    oraculo_tienda.seleccion = 1;
    oraculo_tienda.cuadro_tienda = 0;  // the orbs' bob: sin(2.1 i)
    IdImagenHd orbe = oraculo_catalogo.orbes[0].orbe.id;
    std::vector<DibujoHd> v = dibujar(2, 30);
    std::vector<int> xs;
    for (const DibujoHd &d : v) {
        if (d.es_malla) {
            EXPECT_LE(d.vertices, 1200u);
            EXPECT_EQ(d.vertices % 3, 0u);
            continue;
        }
        if (d.imagen == orbe && d.modo == 0 && (d.alfa == 255 || d.alfa == 190) && d.fancho >= 42)
            xs.push_back((int)lroundf(d.fx + d.fancho / 2));
    }
    EXPECT_EQ(xs, (std::vector<int>{34, 118, 202, 286}));
    // The selected orb: size 58, 8 higher.
    for (const DibujoHd &d : v)
        if (d.imagen == orbe && d.modo == 0 && d.alfa == 255 && d.fancho >= 42) {
            EXPECT_NEAR(d.fancho, 58, 0.01);
            EXPECT_NEAR(d.fy + d.falto / 2, 124 + 5 * sinf(2.1f) - 8, 0.01);
        }
    oraculo_cambiar_pantalla(0, 0);
    PrimitivaDescrita p{};
    EXPECT_EQ(oraculo_gancho_dibujo(&p, nullptr), 0u) << "closed: the game draws";
}

TEST_F(Escena, DestelloYSacudida) {
    oraculo_tienda.revelado_orbe = 0;
    IdImagenHd destello = oraculo_catalogo.destello.id;
    struct Caso {
        uint32_t t;
        int alfa;  // -1: none
    } casos[] = {{95, -1}, {96, -1}, {100, 127}, {104, 255}, {127, 127}, {149, 5}, {150, -1}};
    for (const Caso &c : casos) {
        std::vector<DibujoHd> v = dibujar(3, c.t);
        int n = 0;
        for (const DibujoHd &d : v)
            if (d.imagen == destello && !d.es_malla && d.fancho == 400) {
                n++;
                EXPECT_EQ(d.alfa, c.alfa) << c.t;
                EXPECT_EQ(d.modo, 1u);
                EXPECT_NEAR(d.fx, -40, 0.01);
            }
        EXPECT_EQ(n, c.alfa < 0 ? 0 : 2) << c.t;
    }
    // The pedestal moves with the shake in t 98..115 only.
    IdImagenHd pedestal = oraculo_catalogo.pedestal.id;
    for (uint32_t t : {97u, 100u, 115u, 116u}) {
        oraculo_tienda.zoom = 1.0f;
        for (const DibujoHd &d : dibujar(3, t))
            if (d.imagen == pedestal) {
                float sx = t >= 98 && t <= 115 ? sinf(2.3f * (float)t) * 2.5f * (116 - (float)t) / 18 : 0;
                EXPECT_NEAR(d.fx, 160 + sx - 85, 0.01) << t;
            }
    }
}

// The queued draws of chosen frames of every state, written as JSON for the numpy
// model of the scene's formulas (oraculo_escena.py), which rebuilds them on its own.
struct EscenaModelo : Escena {
    void SetUp() override {
        Tienda::SetUp();
        if (HasFatalFailure()) return;
        std::vector<std::string> orbes;
        for (int i = 0; i < 4; i++) {
            std::string sufijo = i == 1 ? "-1" : "";
            orbes.push_back(orbe("oraculo/orbe" + sufijo + ".png",
                                 ", \"precio\": 100, \"efectos\": [1], \"brillo\": \"oraculo/brillo" + sufijo +
                                     ".png\", \"llama\": \"oraculo/llama" + sufijo + ".png\", \"color\": " +
                                     std::to_string(0x203040 * (i + 1))));
        }
        json = catalogo({efecto(1, "guardian")}, orbes,
                        R"({"fondo": "oraculo/fondo.png", "pedestal": "oraculo/pedestal.png", "chispa": "oraculo/chispa.png",
                            "niebla": "oraculo/niebla.png", "runas": "oraculo/runas.png", "destello": "oraculo/destello.png"})");
        cargar(json);
        ASSERT_TRUE(oraculo_catalogo.listo);
        vaciar();
    }
    std::string json;
    static std::string imagen(const ImagenOraculo &i) {
        return "[" + std::to_string(i.id) + "," + std::to_string(i.ancho) + "," + std::to_string(i.alto) + "]";
    }
    static std::string numero(double v) {
        char t[32];
        snprintf(t, sizeof t, "%.9g", v);
        return t;
    }
    std::string caso(uint32_t pantalla, uint32_t t, uint32_t f, float zoom, int32_t seleccion, int32_t revelado) {
        oraculo_tienda.seleccion = seleccion;
        oraculo_tienda.revelado_orbe = revelado;
        oraculo_tienda.revelado = 0;
        oraculo_tienda.cuadro_tienda = f;
        oraculo_tienda.zoom = zoom;
        std::string j = "{\"pantalla\":" + std::to_string(pantalla) + ",\"t\":" + std::to_string(t) +
                        ",\"f\":" + std::to_string(f) + ",\"zoom\":" + numero(zoom) + ",\"seleccion\":" +
                        std::to_string(seleccion) + ",\"revelado\":" + std::to_string(revelado) + ",\"dibujos\":[";
        std::vector<DibujoHd> v = dibujar(pantalla, t);
        for (size_t k = 0; k < v.size(); k++) {
            const DibujoHd &d = v[k];
            j += (k ? ",{" : "{") + std::string("\"id\":") + std::to_string(d.imagen) + ",\"alfa\":" +
                 std::to_string(d.alfa) + ",\"modo\":" + std::to_string(d.modo);
            if (d.es_malla) {
                j += ",\"malla\":[";
                for (uint32_t i = 0; i < d.vertices; i++) {
                    const VerticeHd &x = d.puntero[i];
                    j += (i ? ",[" : "[") + numero(x.x) + "," + numero(x.y) + "," + numero(x.u) + "," + numero(x.v) + "," +
                         std::to_string(x.alfa) + "," + std::to_string(x.brillo) + "," + numero(x.lim[0]) + "," +
                         numero(x.lim[1]) + "," + numero(x.lim[2]) + "," + numero(x.lim[3]) + "]";
                }
                j += "]}";
            } else if (d.flotante) {
                j += ",\"rect\":[" + numero(d.fx) + "," + numero(d.fy) + "," + numero(d.fancho) + "," + numero(d.falto) + "]}";
            } else {
                j += ",\"rect\":[" + std::to_string(d.x) + "," + std::to_string(d.y) + "," + std::to_string(d.ancho) + "," +
                     std::to_string(d.alto) + "]}";
            }
        }
        return j + "]}";
    }
};

TEST_F(EscenaModelo, ColaIgualAlModelo) {
    const CatalogoOraculo &c = oraculo_catalogo;
    std::string j = "{\"imagenes\":{\"fondo\":" + imagen(c.fondo) + ",\"pedestal\":" + imagen(c.pedestal) +
                    ",\"chispa\":" + imagen(c.chispa) + ",\"niebla\":" + imagen(c.niebla) + ",\"runas\":" +
                    imagen(c.runas) + ",\"destello\":" + imagen(c.destello) + ",\"orbes\":[";
    for (int i = 0; i < c.cantidad_orbes; i++)
        j += (i ? ",{" : "{") + std::string("\"orbe\":") + imagen(c.orbes[i].orbe) + ",\"brillo\":" +
             imagen(c.orbes[i].brillo) + ",\"llama\":" + imagen(c.orbes[i].llama) + "}";
    j += "]},\"casos\":[";
    struct Caso {
        uint32_t pantalla, t, f;
        float zoom;
        int32_t seleccion, revelado;
    } casos[] = {
        {2, 30, 0, 1.0f, 1, -1},     {2, 30, 517, 1.0f, 2, 0},   {2, 3, 1999, 1.0f, 0, 0},   {3, 0, 40, 1.0f, 1, 1},
        {3, 12, 52, 1.05f, 1, 1},    {3, 29, 69, 1.2f, 1, 1},    {3, 45, 85, 1.4f, 1, 1},    {3, 70, 110, 1.45f, 3, 1},
        {3, 99, 139, 1.45f, 1, 1},   {3, 104, 144, 1.45f, 1, 1}, {3, 110, 150, 1.45f, 1, 1}, {3, 116, 156, 1.45f, 1, 1},
        {3, 149, 189, 1.45f, 1, 1},  {4, 7, 197, 1.44f, 1, 1},   {5, 0, 240, 1.1f, 1, 1},    {5, 8, 248, 1.05f, 1, 1},
        {5, 30, 270, 1.0f, 1, 1},    {6, 4, 300, 1.0f, 1, 1},    {7, 0, 320, 1.0f, 1, 1},    {8, 3, 400, 1.0f, 1, 1},
        {9, 20, 450, 1.0f, 0, 1},
    };
    for (size_t k = 0; k < sizeof casos / sizeof casos[0]; k++) {
        const Caso &x = casos[k];
        j += (k ? "," : "") + caso(x.pantalla, x.t, x.f, x.zoom, x.seleccion, x.revelado);
    }
    j += "]}";
    std::string ruta = prueba_carpeta() + "/escena.json";
    std::ofstream(ruta) << j;
    ResultadoProceso p = prueba_ejecutar_v("/usr/bin/python3", {prueba_fuente("pruebas/mods/oraculo_escena.py"), ruta}, {});
    EXPECT_EQ(p.estado, 0) << p.salida << p.errores;
    printf("%s", p.salida.c_str());
    EXPECT_LT(hd_pico_dibujos(), hd_capacidad_dibujos());
}

// One picture per screen state: the scene's queued draws through the OpenGL renderer
// (llvmpipe) into VRAM, written as PNG under the build tree's pruebas/capturas for a
// person to look at. Text needs the game font, absent here.
TEST_F(EscenaModelo, CapturasPorPantalla) {
    char e[256] = "";
    BackendGl *b = gl_abrir_prueba(1, e, sizeof e);
    if (!b) GTEST_SKIP() << "no OpenGL here: " << e;
    // Loads inline and without the per-frame time cap (an earlier test in this process
    // may have handed in the platform's clock and workers): no frame is presented here.
    const ServiciosGl guardados = *gl_servicios();
    ServiciosGl sin_reloj = guardados;
    sin_reloj.microsegundos = nullptr;
    sin_reloj.hilo_lanzar = nullptr;
    sin_reloj.hilo_esperar = nullptr;
    gl_fijar_servicios(&sin_reloj);
    oraculo_pack_con_dibujos(prueba_carpeta() + "/usuario-oraculo/mods/oraculo");
    cargar(json);
    ASSERT_TRUE(oraculo_catalogo.listo);
    IdImagenHd negro = lienzo_crear(8, 8);
    lienzo_llenar(negro, 0x000000FFu);
    lienzo_subir(negro);
    oraculo_cantidad_propios = 3;
    for (uint16_t k = 0; k < 3; k++) oraculo_propios[k] = {1, (uint8_t)k, 0, 0, 0, 0};
    oraculo_propios[1] = {1, 1, 1, 100, 2, 0};
    const struct {
        const char *nombre;
        uint32_t pantalla, t;
    } pantallas[] = {{"orbes", 2, 30},  {"revelar", 3, 60},      {"destello", 3, 104},     {"revelado", 4, 20},
                     {"efecto", 5, 30}, {"mis-efectos", 8, 20}, {"elegir-carta", 9, 20}, {"cerrar", 6, 4}};
    std::string carpeta = prueba_build("pruebas/capturas");
    fs::create_directories(carpeta);
    const int16_t todo[4] = {0, 0, 1023, 511};
    std::vector<uint16_t> vram(1024 * 512);
    std::vector<std::vector<uint8_t>> fotos;
    for (const auto &x : pantallas) {
        SCOPED_TRACE(x.nombre);
        oraculo_tienda.seleccion = 1;
        oraculo_tienda.revelado_orbe = 1;
        oraculo_tienda.revelado = 0;
        oraculo_tienda.cuadro_tienda = 200 + x.t;
        oraculo_tienda.zoom = x.pantalla == 3 || x.pantalla == 4 ? 1.4f : 1.0f;
        oraculo_cambiar_pantalla(x.pantalla, x.t);
        hd_encolar_rect(negro, 0, 0, 320, 240, 0, 0, 0, 0, 255, 0);
        PrimitivaDescrita p{};
        mods_cuadro_contador++;
        ASSERT_EQ(oraculo_gancho_dibujo(&p, nullptr), 1u);
        DibujoHd d;
        while (hd_sacar_dibujo(&d)) gl_dibujar_hd(b, &d, todo);
        gl_vaciar_lote(b);
        gl_leer_vram(b, vram.data());
        std::vector<uint8_t> rgb(320 * 240 * 3);
        for (int y = 0; y < 240; y++)
            for (int xx = 0; xx < 320; xx++) {
                uint16_t v = vram[(size_t)y * 1024 + xx];
                uint8_t *q = &rgb[3 * ((size_t)y * 320 + xx)];
                q[0] = (uint8_t)((v & 31) << 3), q[1] = (uint8_t)((v >> 5 & 31) << 3), q[2] = (uint8_t)((v >> 10 & 31) << 3);
            }
        prueba_png(carpeta + "/oraculo-" + x.nombre + ".png", rgb.data(), 320, 240, 3);
        fotos.push_back(rgb);
    }
    // Every state looks different, and "My effects" lays its dark panel over the scene.
    for (size_t i = 0; i < fotos.size(); i++)
        for (size_t k = i + 1; k < fotos.size(); k++) EXPECT_NE(fotos[i], fotos[k]) << pantallas[i].nombre << " " << pantallas[k].nombre;
    auto pixel = [&](size_t foto, int x, int y) { return &fotos[foto][3 * ((size_t)y * 320 + x)]; };
    const uint8_t *panel = pixel(5, 20, 200);
    EXPECT_LE(std::max({panel[0], panel[1], panel[2]}), 0x28) << "the panel's gradient";
    EXPECT_NE(memcmp(pixel(0, 20, 200), panel, 3), 0);
    lienzo_liberar(negro);
    gl_cerrar_prueba(b);
    gl_fijar_servicios(&guardados);
}

// The benchmark program over a pack with every image: each shop state and the duel
// frame with marks run, no canvas is redrawn after the first frame of an unchanging
// screen, and the peak of queued draws stays below the list's size (no time asserted).
TEST(OraculoBanco, MedirSinRedibujar) {
    std::vector<std::string> orbes;
    for (int i = 0; i < 4; i++)
        orbes.push_back(orbe("oraculo/orbe.png", ", \"precio\": 100, \"efectos\": [1, 2], \"brillo\": \"oraculo/brillo.png\", "
                                                 "\"llama\": \"oraculo/llama.png\", \"color\": " +
                                                     std::to_string(0x203040 * (i + 1))));
    std::string usuario = prueba_carpeta() + "/usuario-banco";
    oraculo_escribir_pack(usuario, catalogo({efecto(1, "guardian"), efecto(2, "rage")}, orbes,
                                            R"({"fondo": "oraculo/fondo.png", "pedestal": "oraculo/pedestal.png",
                                                "chispa": "oraculo/chispa.png", "niebla": "oraculo/niebla.png",
                                                "runas": "oraculo/runas.png", "destello": "oraculo/destello.png"})"));
    ResultadoProceso r = prueba_ejecutar_v(prueba_build("mods/tessarn-duelo"), {"oraculo-medir", usuario + "/mods", "300"}, {});
    ASSERT_EQ(r.estado, 0) << r.salida << r.errores;
    int estados = 0;
    for (const char *e : {"orbes", "revelar t 96..149", "revelado", "efecto", "mis efectos", "elegir carta"}) {
        size_t k = r.salida.find(std::string(e) + " ");
        ASSERT_NE(k, std::string::npos) << e << "\n" << r.salida;
        std::string linea = r.salida.substr(k, r.salida.find('\n', k) - k);
        EXPECT_TRUE(tiene(linea, ", 0 lienzos redibujados tras el primero")) << linea;
        estados++;
    }
    EXPECT_EQ(estados, 6);
    EXPECT_TRUE(tiene(r.salida, "duelo con marcas")) << r.salida;
    int pico = 0, capacidad = 0;
    size_t k = r.salida.find("pico de dibujos ");
    ASSERT_NE(k, std::string::npos);
    ASSERT_EQ(sscanf(r.salida.c_str() + k, "pico de dibujos %d de %d", &pico, &capacidad), 2);
    EXPECT_GT(pico, 100);
    EXPECT_LT(pico, capacidad);
}

TEST_F(Escena, LienzosSoloSiCambiaLaClave) {
    dibujar(2, 30);
    uint32_t antes = oraculo_redibujos_lienzos();
    for (int i = 0; i < 300; i++) dibujar(2, 30);
    EXPECT_EQ(oraculo_redibujos_lienzos(), antes) << "an unchanging screen";
    fijar_estrellas(12);
    dibujar(2, 30);
    EXPECT_EQ(oraculo_redibujos_lienzos(), antes + 1) << "the stars changed";
    EXPECT_LT(hd_pico_dibujos(), hd_capacidad_dibujos());
}

}  // namespace

namespace {

TEST_F(Escena, PantallasDeTextoYAjuste) {
    oraculo_cantidad_propios = 3;
    for (uint16_t k = 0; k < 3; k++) oraculo_propios[k] = {1, (uint8_t)k, 0, 0, 0, 0};
    oraculo_propios[1] = {1, 1, 1, 100, 2, 0};
    oraculo_tienda.revelado_orbe = 1;
    oraculo_tienda.revelado = 0;
    for (uint32_t p : {8u, 9u, 5u}) {
        SCOPED_TRACE(p);
        dibujar(p, 30);
        uint32_t antes = oraculo_redibujos_lienzos();
        for (int i = 0; i < 300; i++) dibujar(p, 30);
        EXPECT_EQ(oraculo_redibujos_lienzos(), antes);
    }
    // Wrapping: at blanks and line breaks, line height size + 3.
    float w = texto_ancho(10, "aaaa bbbb");
    EXPECT_EQ(oraculo_texto_ajustado(0, 0, 100, w, 10, 0, "aaaa bbbb", 0), 113.0f);
    EXPECT_EQ(oraculo_texto_ajustado(0, 0, 100, w, 10, 0, "aaaa bbbb cccc", 0), 126.0f);
    EXPECT_EQ(oraculo_texto_ajustado(0, 0, 100, 1000, 10, 0, "aaaa\nbbbb", 0), 126.0f);
    EXPECT_EQ(oraculo_texto_ajustado(0, 0, 100, 1000, 10, 0, "", 0), 100.0f);
}

}  // namespace

// ---- Marks in duels and deck building, by synthetic primitives on draw slot 10 ----

namespace {

PrimitivaDescrita glifo(uint32_t x, uint32_t y, uint32_t clut_y = 230) {
    PrimitivaDescrita p{};
    p.texturada = 1;
    p.pagina_x = 640, p.pagina_y = 0, p.clut_x = 640, p.clut_y = clut_y;
    p.x0 = x, p.y0 = y, p.x1 = x + 8, p.y1 = y + 8;
    return p;
}
PrimitivaDescrita marcador() {
    PrimitivaDescrita p{};
    p.texturada = 1;
    p.pagina_x = 128, p.pagina_y = 256, p.clut_x = 0, p.clut_y = 250;
    return p;
}
std::vector<DibujoHd> sacar_dibujos() {
    std::vector<DibujoHd> v;
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) v.push_back(d);
    return v;
}

struct Marcas : Registro {
    void SetUp() override {
        Registro::SetUp();
        sacar_dibujos();
        d.fase(FASE_MANO);
        d.turno(0);
        d.lados[0][LADO_MANO] = 0;
        poner(0, 100, 3, 3);  // copy 1
        poner(1, 100, 10, 10);  // copy 2
        oraculo_cantidad_propios = 0;
        ASSERT_EQ(oraculo_dar_efecto(100, 1, "rage"), 1);
        bus_escribir16(&j.ctx, ORACULO_CARTA_INFORMACION, 100);
        bus_escribir32(&j.ctx, ORACULO_CAJA_INFORMACION, 0);
        mods_cuadro_contador = 500;
    }
    uint32_t gancho(PrimitivaDescrita p) { return oraculo_gancho_dibujo(&p, nullptr); }
};

TEST_F(Marcas, EtiquetaYPanelEnDuelo) {
    EXPECT_EQ(gancho(glifo(100, 100)), 0u) << "not the name line";
    EXPECT_EQ(gancho(glifo(30, 210)), 1u) << "the name line's glyph is dropped";
    EXPECT_EQ(gancho(glifo(38, 210)), 1u);
    EXPECT_EQ(gancho(glifo(260, 210)), 0u) << "x 250 or more";
    EXPECT_EQ(gancho(glifo(30, 210, 240)), 0u) << "not the card font's CLUT";
    std::vector<DibujoHd> v = sacar_dibujos();
    ASSERT_EQ(v.size(), 1u) << "one label a frame";
    EXPECT_EQ(v[0].ancho, 320);
    int tipo = -1;
    EXPECT_EQ(oraculo_casilla_panel(&tipo), 0);
    EXPECT_EQ(tipo, 0);
    // The box: its glyphs go while the panel is due; the panel from the frame callback.
    mods_cuadro_contador++;
    EXPECT_EQ(gancho(marcador()), 0u);
    EXPECT_EQ(gancho(glifo(150, 150)), 1u);
    EXPECT_EQ(gancho(glifo(100, 150)), 0u) << "outside the box's text";
    bus_escribir32(&j.ctx, ORACULO_CAJA_INFORMACION, 0x80170000u);
    bus_escribir16(&j.ctx, 0x80170000u + 48, 200);
    oraculo_callback_cuadro();
    v = sacar_dibujos();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0].fx, 52, 0.01) << "shifted by the box position - 148";
    oraculo_callback_cuadro();
    EXPECT_TRUE(sacar_dibujos().empty()) << "the request is consumed";
    gancho(marcador());
    bus_escribir16(&j.ctx, 0x80170000u + 48, 320);
    oraculo_callback_cuadro();
    EXPECT_TRUE(sacar_dibujos().empty()) << "box at 320: nothing";
    // Two copies in hand with different records, the cursor elsewhere: no panel.
    ASSERT_EQ(oraculo_dar_efecto(100, 2, "guardian"), 1);
    d.lados[0][LADO_MANO] = 4;
    escribir();
    EXPECT_EQ(oraculo_casilla_panel(&tipo), -1);
    d.lados[0][LADO_MANO] = 1;
    escribir();
    EXPECT_EQ(oraculo_casilla_panel(&tipo), 1);
    // A face-down rival monster shows nothing.
    d.fase(FASE_CAMPO);
    d.lados[0][LADO_COLUMNA_F5] = 1;
    d.lados[0][LADO_FILA_F5] = 0;
    d.colocar(28, 100, 25, DueloSintetico::BOCA_ABAJO);
    escribir();
    ASSERT_EQ(oraculo_casilla_cursor_juego(), 28);
    mods_cuadro_contador += 5;
    EXPECT_EQ(gancho(glifo(30, 210)), 0u);
    EXPECT_TRUE(sacar_dibujos().empty());
}

// The panel's rows by `ranura` and a banner's colour, effect and card line.
TEST_F(Marcas, FilasDelPanelYTextoDelAnuncio) {
    oraculo_catalogo.orbes[0].color = 0x3366CC;
    oraculo_cantidad_propios = 3;
    oraculo_propios[0] = {3, 0, 1, 100, 1, 2};  // lifesteal in place 2
    oraculo_propios[1] = {2, 0, 1, 100, 1, 0};  // rage in place 0
    oraculo_propios[2] = {4, 0, 0, 0, 0, 0};    // free
    uint32_t ind[3];
    ASSERT_EQ(oraculo_efectos_copia(0, ind), 2u);
    struct Caso {
        const char *idioma, *libre;
    } idiomas[] = {{"es", "Ranura libre"}, {"en", "Empty slot"}, {"pt", "Espaço livre"}};
    ModAjustes guardados = mod_ajustes;
    for (const Caso &c : idiomas) {
        snprintf(mod_ajustes.idioma, sizeof mod_ajustes.idioma, "%s", c.idioma);
        FilaPanelOraculo f[3];
        oraculo_filas_panel(ind, 2, f);
        EXPECT_EQ(f[0].registro, 1) << c.idioma;
        EXPECT_STREQ(f[0].nombre, "rage");
        EXPECT_STREQ(f[0].desc, "desc rage") << "no column of this language: Spanish";
        EXPECT_EQ(f[0].color, 0x3366CCu);
        EXPECT_FLOAT_EQ(f[0].tam, 6.2f) << "two short lines fit at the largest size";
        EXPECT_EQ(f[1].registro, -1);
        EXPECT_STREQ(f[1].nombre, c.libre);
        EXPECT_EQ(f[2].registro, 0);
        EXPECT_STREQ(f[2].nombre, "lifesteal");
    }
    mod_ajustes = guardados;
    // The banner: the copy's record gives its orb colour; a copy without it, gold and
    // the catalogue's first effect of the key; face down, no card name.
    struct Anuncio {
        uint32_t casilla, abajo;
        const char *clave;
        uint32_t color;
        const char *carta, *nombre;
    } anuncios[] = {{0, 0, "rage", 0x3366CC, "#100", "rage"},
                    {1, 0, "rage", ORACULO_COLOR_ORO, "#100", "rage"},
                    {0, 0, "guardian", ORACULO_COLOR_ORO, "#100", "guardian"},
                    {0, 1, "rage", 0x3366CC, "Carta boca abajo", "rage"},
                    {0, 0, "no-existe", ORACULO_COLOR_ORO, "#100", "no-existe"}};
    for (const Anuncio &x : anuncios) {
        AnuncioOraculo a{};
        a.casilla = x.casilla, a.boca_abajo = x.abajo;
        snprintf(a.plantilla, sizeof a.plantilla, "%s", x.clave);
        ContenidoAnuncio c;
        oraculo_contenido_anuncio(a, &c);
        EXPECT_EQ(c.color, x.color) << x.casilla << " " << x.clave;
        EXPECT_STREQ(c.carta, x.carta);
        EXPECT_STREQ(c.nombre, x.nombre);
    }
    d.colocar(1, 100, 10, DueloSintetico::BOCA_ABAJO);
    escribir();
    AnuncioOraculo a{};
    a.casilla = 1;
    snprintf(a.plantilla, sizeof a.plantilla, "rage");
    ContenidoAnuncio c;
    oraculo_contenido_anuncio(a, &c);
    EXPECT_STREQ(c.carta, "Carta boca abajo") << "the slot's card lies face down now";
}

// Two banners through the frame driver to the final image: 100 frames each, the second
// from frame 1 after the first ends; without the duel flag a banner ends at once.
TEST_F(Marcas, AnunciosHastaLaImagenFinal) {
    evento_iniciar();
    DueloSintetico::paso(j);
    evento_foto.pantalla = PANTALLA_DUELO;
    if (!ventana_gl()) GTEST_SKIP() << "no OpenGL here";
    oraculo_anunciar(0, "rage");
    oraculo_anunciar(1, "rage");
    ASSERT_TRUE(oraculo_anuncio_pendiente());
    auto alfa = [](uint32_t *id, int32_t *nivel) {
        int32_t a = 0;
        return hd_imagen_final(id, nullptr, nullptr, nullptr, nullptr, &a, nivel) ? a : -1;
    };
    std::vector<int32_t> vistos, esperados;
    uint32_t id0 = 0;
    for (uint32_t n = 1; n <= 101; n++) {
        oraculo_cuadro();
        uint32_t id = 0;
        int32_t nivel = 0;
        vistos.push_back(alfa(&id, &nivel));
        esperados.push_back(n < 100 ? (int32_t)oraculo_alfa_anuncio(n) : n == 100 ? -1 : 25);
        if (n == 1) id0 = id;
        if (n != 100) {
            EXPECT_EQ(nivel, 255) << n;
            EXPECT_EQ(id, id0) << "the banner's canvas";
        }
    }
    EXPECT_NE(id0, 0u);
    EXPECT_EQ(vistos, esperados);
    EXPECT_EQ(oraculo_cuadro_anuncio(), 1u) << "the second from frame 1";
    evento_foto.pantalla = PANTALLA_MENU;
    oraculo_cuadro();
    EXPECT_EQ(alfa(nullptr, nullptr), -1) << "no duel flag: ended at once";
    EXPECT_FALSE(oraculo_anuncio_pendiente());
    gpu_cerrar_opengl();
    plataforma_cerrar();
}

// The deck list by the stand-in's Build Deck routine: a run counted by the runtime
// activates it for 4 frames, and in a duel nothing else does (mode 7 alone not).
TEST_F(Marcas, ListaPorLaRutinaDeArmarMazo) {
    const uint32_t base = 0x80180000u;
    d.global(GLOBAL_MODO, MODO_MAZO);
    escribir();
    bus_escribir32(&j.ctx, ORACULO_ESTADO_MAZO, base);
    bus_escribir8(&j.ctx, base + 25410, 1);
    oraculo_cuadro();
    EXPECT_FALSE(oraculo_lista_activa()) << "in a duel mode 7 alone does not";
    int64_t k = rt_indice_funcion(ORACULO_RUTINA_MAZO);
    ASSERT_GE(k, 0) << "the stand-in's routine is in the translation";
    uint32_t antes = rt_contador_llamadas[k];
    mods_llamar_juego(&j.ctx, ORACULO_RUTINA_MAZO, 0, 0, 0, 0);
    ASSERT_EQ(rt_contador_llamadas[k], antes + 1) << "counted by the runtime";
    std::vector<int> activa;
    for (int i = 0; i < 6; i++) {
        mods_cuadro_contador++;
        oraculo_cuadro();
        activa.push_back(oraculo_lista_activa());
    }
    EXPECT_EQ(activa, (std::vector<int>{1, 1, 1, 1, 0, 0}));
}

TEST(OraculoAnuncio, AlfaDeLaBanda) {
    std::vector<uint32_t> a;
    for (uint32_t n : {1u, 5u, 9u, 10u, 84u, 85u, 92u, 99u, 100u}) a.push_back(oraculo_alfa_anuncio(n));
    EXPECT_EQ(a, (std::vector<uint32_t>{25, 127, 229, 255, 255, 239, 127, 15, 0}));
}

TEST_F(Marcas, ListaDeArmarMazo) {
    struct Caso {
        int32_t x, y, fila;
    } filas[] = {{62, 42, 0}, {62, 48, 0}, {62, 49, -1}, {57, 42, -1}, {261, 42, -1}, {100, 64, 1}, {100, 196, 7}, {100, 218, -1}};
    for (const Caso &c : filas) EXPECT_EQ(oraculo_fila_de_glifo(c.x, c.y), c.fila) << c.x << "," << c.y;
    std::string t = tarjeta("m", {"--registros", "1:1:1:100:2:0"});
    montar(t);
    const uint32_t base = 0x80180000u;
    bus_escribir32(&j.ctx, ORACULO_ESTADO_MAZO, base);
    bus_escribir8(&j.ctx, base + 25410, 1);
    bus_escribir16(&j.ctx, base + 11580, 0);
    bus_escribir16(&j.ctx, base + 11582, 0);
    const struct { uint16_t carta; uint8_t mazo; } lista[] = {{300, 1}, {100, 1}, {100, 0}, {100, 1}, {301, 1}};
    for (uint32_t k = 0; k < 5; k++) {
        bus_escribir16(&j.ctx, base + 11600 + 16 * k + 4, lista[k].carta);
        bus_escribir8(&j.ctx, base + 11600 + 16 * k + 13, lista[k].mazo);
    }
    evento_foto.pantalla = PANTALLA_MENU;
    d.global(GLOBAL_MODO, MODO_DUELO);
    escribir();
    oraculo_cuadro();
    EXPECT_FALSE(oraculo_lista_activa()) << "not mode 7 and the routine did not run";
    d.global(GLOBAL_MODO, MODO_MAZO);
    escribir();
    registrar([] { oraculo_cuadro(); });
    ASSERT_TRUE(oraculo_lista_activa());
    EXPECT_TRUE(tiene(registro, "Oráculo: Armar mazo con 1 efectos en la partida")) << registro;
    const FilaMazoOraculo *f = oraculo_filas_mazo();
    EXPECT_EQ(f[1].copia, 1);
    EXPECT_EQ(f[1].cantidad, 0u);
    EXPECT_EQ(f[3].copia, 2) << "the row outside the deck does not count";
    EXPECT_EQ(f[3].cantidad, 1u);
    EXPECT_EQ(f[3].orbe_mayor, 1);
    // The cursor row: a signed byte; only 0..7 select a row.
    struct Cursor {
        uint8_t byte;
        int32_t panel;
    } cursores[] = {{3, 100}, {1, -1}, {0xFF, -1}, {8, -1}, {200, -1}};
    for (const Cursor &c : cursores) {
        bus_escribir8(&j.ctx, base + 11592, c.byte);
        int tipo;
        EXPECT_EQ(oraculo_casilla_panel(&tipo), c.panel) << (int)c.byte;
    }
    // Letters of a marked row: the game cut the name after 10 letters.
    mods_cuadro_contador += 10;
    EXPECT_EQ(gancho(glifo(62, 42 + 22 * 0)), 0u) << "an unmarked row stays";
    for (int k = 0; k < 10; k++) EXPECT_EQ(gancho(glifo(62 + 8 * k, 42 + 22 * 3)), 1u);
    EXPECT_EQ(sacar_dibujos().size(), 1u) << "the list canvas once a frame";
    oraculo_cuadro();
    EXPECT_EQ(oraculo_letras_fila(3), 10);
    oraculo_cuadro();
    EXPECT_EQ(oraculo_letras_fila(3), 0) << "taken from the previous frame only";
    // In a duel, mode 7 alone does not activate it.
    evento_foto.pantalla = PANTALLA_DUELO;
    oraculo_cuadro();
    oraculo_cuadro();
    EXPECT_FALSE(oraculo_lista_activa());
}

}  // namespace
