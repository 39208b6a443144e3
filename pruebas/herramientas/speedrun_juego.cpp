// Speedrun mode end to end on the stand-in's campaign, driven by a script, on the
// translated engine (screen detection needs the stand-in's modules): the recording
// with its files read by Python, the replay's verdict, every tampering rejected
// without hanging, unreadable recordings, the disc fingerprint, and (in this process,
// for the test seams) a valid run on a known disc, jumps between several snapshots,
// a snapshot that cannot be loaded and the bar captured over a frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "herramientas/mods_herramientas.h"
#include "herramientas/speedrun.h"
#include "mods/json.h"
#include "mods/mods.h"
#include "nucleo/rt.h"
#include "plataforma/overlay.h"
#include "plataforma/sdl.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/herramientas/speedrun_apoyo.h"
#include "pruebas/comun/juego.h"

namespace {

namespace fs = std::filesystem;

std::string leer(const std::string &ruta) { return speedrun_leer(ruta); }
void escribir(const std::string &ruta, const std::string &texto) { speedrun_escribir(ruta, texto); }
std::string modelo() { return speedrun_modelo(); }

std::vector<std::string> lineas_con(const std::string &texto, const std::string &trozo) {
    std::vector<std::string> v;
    std::istringstream s(texto);
    for (std::string l; std::getline(s, l);)
        if (l.find(trozo) != std::string::npos) v.push_back(l);
    return v;
}

uint64_t numero_tras(const std::string &linea, const std::string &antes) {
    size_t p = linea.find(antes);
    return p == std::string::npos ? ~0ull : strtoull(linea.c_str() + p + antes.size(), nullptr, 10);
}

constexpr const char *FASE = "0x8009B23A";

// The campaign of five (Tavrin, mage 30, Oleska, mage 29, Obsalind): LOAD while armed
// and a lost duel, NEW GAME, two wins and a loss back to the title, LOAD, one win and
// a loss, then NEW GAME again and the five wins.
std::string guion_campana(bool directo = false, int rivales = 5) {
    if (directo) {  // NEW GAME and a win over each opponent
        std::string g = "esperar 5\npulsar CRUZ\n";
        for (int i = 0; i < rivales; i++)
            g += std::string("hasta h ") + FASE + " 4\nx3 pulsar CRUZ\nhasta h " + FASE + " 0\n";
        return g;
    }
    std::string g = "esperar 5\npulsar ABAJO\npulsar CRUZ\n";
    auto duelo = [&](bool gana) {
        g += std::string("hasta h ") + FASE + " 4\n";
        g += gana ? "x3 pulsar CRUZ\n" : "pulsar CIRCULO\n";
        g += std::string("hasta h ") + FASE + " 0\n";
    };
    // The duel screen lasts 31 frames past its last step: the title waits longer, so
    // that leaving it is seen as leaving the menu.
    auto titulo = [&](bool load) {
        g += "esperar 40\n";
        if (load) g += "pulsar ABAJO\n";
        g += "pulsar CRUZ\n";
    };
    duelo(false);
    titulo(false);
    duelo(true);
    duelo(true);
    duelo(false);
    titulo(true);
    duelo(true);
    duelo(false);
    titulo(false);
    for (int i = 0; i < 5; i++) duelo(true);
    return g;
}

// One folder per test: the campaign compiled, the test disc (Python) and its
// fingerprint, the script. Five opponents by default; a direct run may take fewer.
struct Campana {
    std::string dir, exe, iso, huella, guion;
    explicit Campana(const std::string &nombre, const std::string &sin = "", bool directo = false, int rivales = 5) {
        dir = prueba_carpeta() + "/" + nombre;
        fs::remove_all(dir);
        fs::create_directories(dir + "/usuario");
        ResultadoProceso c = juego_compilar(nombre + "-campana",
                                            "campana " + std::to_string(rivales) + "\ncuadros 30\nfin\n", &exe);
        EXPECT_EQ(c.estado, 0) << c.errores;
        std::vector<std::string> args = {modelo(), "disco", dir, exe};
        if (!sin.empty()) args.insert(args.end(), {"--sin", sin});
        ResultadoProceso d = prueba_ejecutar_v("/usr/bin/python3", args, {});
        EXPECT_EQ(d.estado, 0) << d.errores;
        huella = d.salida.substr(0, 16);
        iso = dir + "/disco.iso";
        guion = dir + "/guion.txt";
        escribir(guion, guion_campana(directo, rivales));
    }
    std::string usuario() const { return dir + "/usuario"; }
    ResultadoProceso correr(const std::vector<std::string> &opciones, const std::vector<std::string> &entorno) const {
        std::vector<std::string> o = {"--disco", iso, "--log", "2"};
        o.insert(o.end(), opciones.begin(), opciones.end());
        // The prize screen would take the pad on every results screen.
        std::vector<std::string> e = {"TESSARN_USER_DIR=" + usuario(), "TESSARN_PREMIOS=0"};
        e.insert(e.end(), entorno.begin(), entorno.end());
        return juego_correr(juego_motor_traducido(), exe, o, e);
    }
    ResultadoProceso grabar(const std::vector<std::string> &entorno = {}) const {
        std::vector<std::string> e = {"TESSARN_SPEEDRUN=1", "TESSARN_SPEEDRUN_TRAZA=1"};
        e.insert(e.end(), entorno.begin(), entorno.end());
        return correr({"--entrada", guion}, e);
    }
    ResultadoProceso reproducir(const std::string &tfr, const std::vector<std::string> &entorno = {},
                                uint64_t limite = 3000) const {
        std::vector<std::string> e = {"TESSARN_REPRODUCIR=" + tfr};
        e.insert(e.end(), entorno.begin(), entorno.end());
        return correr({"--cuadros", std::to_string(limite)}, e);
    }
};

struct Grabacion {
    uint32_t n = 0, inicio = 0, fin = 0, ms = 0, valido = 0, largo = 0;
    std::string magia;
    std::vector<std::array<uint32_t, 3>> registros;
};

Grabacion leer_tfr(const std::string &ruta) {
    ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {modelo(), "tfr", ruta});
    EXPECT_EQ(r.estado, 0) << r.errores;
    char error[200];
    DocumentoJson *doc = json_leer_texto(r.salida.data(), r.salida.size(), error, sizeof error);
    Grabacion g;
    if (!doc) {
        ADD_FAILURE() << error;
        return g;
    }
    const ValorJson *j = json_raiz(doc);
    g.magia = json_texto(json_miembro(j, "magia"), "");
    g.n = (uint32_t)json_entero(json_miembro(j, "n"), -1);
    g.inicio = (uint32_t)json_entero(json_miembro(j, "inicio"), -1);
    g.fin = (uint32_t)json_entero(json_miembro(j, "fin"), -1);
    g.ms = (uint32_t)json_entero(json_miembro(j, "ms"), -1);
    g.valido = (uint32_t)json_entero(json_miembro(j, "valido"), -1);
    g.largo = (uint32_t)json_entero(json_miembro(j, "largo"), -1);
    const ValorJson *regs = json_miembro(j, "registros");
    for (uint32_t i = 0; i < json_largo(regs); i++) {
        const ValorJson *e = json_elemento(regs, i);
        g.registros.push_back({(uint32_t)json_entero(json_elemento(e, 0), -1), (uint32_t)json_entero(json_elemento(e, 1), -1),
                               (uint32_t)json_entero(json_elemento(e, 2), -1)});
    }
    json_liberar(doc);
    return g;
}

std::vector<std::string> lineas_archivo(const std::string &ruta) {
    std::vector<std::string> v;
    std::istringstream s(leer(ruta));
    for (std::string l; std::getline(s, l);) v.push_back(l);
    return v;
}

std::vector<std::string> nombres_splits(const std::string &ruta) {
    std::vector<std::string> v;
    uint32_t antes = 0;
    for (const std::string &l : lineas_archivo(ruta)) {
        size_t p = l.find(';');
        EXPECT_NE(p, std::string::npos) << l;
        uint32_t ms = (uint32_t)strtoul(l.c_str() + p + 1, nullptr, 10);
        EXPECT_GT(ms, antes) << l;
        EXPECT_EQ(std::to_string(ms), l.substr(p + 1)) << l;
        antes = ms;
        v.push_back(l.substr(0, p));
    }
    return v;
}

void comprobar_grabacion(const Grabacion &g) {
    EXPECT_EQ(g.magia, "TFR1");
    EXPECT_EQ(g.n, g.registros.size());
    EXPECT_EQ(g.largo, 24 + 8 * g.n);
    ASSERT_GE(g.registros.size(), 2u);
    for (size_t i = 1; i < g.registros.size(); i++) {
        bool cierre = i + 1 == g.registros.size();
        if (cierre) EXPECT_GE(g.registros[i][0], g.registros[i - 1][0]);
        else EXPECT_GT(g.registros[i][0], g.registros[i - 1][0]) << i;
        if (!cierre) EXPECT_NE(g.registros[i][1], g.registros[i - 1][1]) << i;
    }
    for (const auto &r : g.registros) EXPECT_EQ(r[2], 0u);
    EXPECT_EQ(g.registros.back()[0], g.fin);
    EXPECT_GT(g.registros.front()[0], 0u);  // frame 0 is never recorded
}

TEST(SpeedrunJuego, GrabaYVerificaAunTrasSaltar) {
    Campana c("graba");
    ResultadoProceso r = c.grabar();
    ASSERT_EQ(r.estado, 0) << r.errores;
    const std::string &log = r.errores;
    for (const char *l : {"speedrun: listo (empieza con NEW GAME, termina al vencer a Obsalind)",
                          "speedrun: sale del menú con el botón 1 (no es NEW GAME): el reloj sigue",
                          "speedrun: de vuelta en el menú de inicio: el reloj en 0 hasta NEW GAME (LOAD sigue la carrera)",
                          "speedrun: LOAD desde el menú de inicio: sigue la carrera de antes",
                          "speedrun: NEW GAME otra vez: la carrera vuelve a empezar", "speedrun: botón del menú 0 → 1",
                          "speedrun: modo del juego (gp+868) 0 → 3"})
        EXPECT_TRUE(prueba_tiene(log, l)) << l;
    EXPECT_TRUE(prueba_tiene(log, "speedrun: huella del disco " + c.huella + " (NO es de speedrun, drop ×0)")) << log;
    // LOAD while armed started nothing: two starts, the first after the lost duel.
    EXPECT_EQ(lineas_con(log, "speedrun: ¡empieza!").size(), 2u);
    EXPECT_EQ(lineas_con(log, "speedrun: ¡terminado!").size(), 1u);

    std::string u = c.usuario();
    EXPECT_EQ(nombres_splits(u + "/speedrun-splits.txt"),
              (std::vector<std::string>{"Tavrin", "Mago 1", "Oleska", "Mago 2", "Obsalind"}));
    EXPECT_EQ(nombres_splits(u + "/speedrun-splits-anterior.txt"), (std::vector<std::string>{"Tavrin", "Mago 1", "Oleska"}));
    EXPECT_EQ(leer(u + "/speedrun-splits-mejor.txt"), leer(u + "/speedrun-splits-anterior.txt"));

    Grabacion g = leer_tfr(u + "/speedrun.tfr");
    comprobar_grabacion(g);
    std::vector<std::string> res = lineas_archivo(u + "/speedrun-resultado.txt");
    ASSERT_EQ(res.size(), 8u);
    EXPECT_EQ(res[0], "ms=" + std::to_string(g.ms));
    EXPECT_EQ(res[1], "cuadros=" + std::to_string(g.fin - g.inicio));
    EXPECT_EQ(res[2], "inicio=" + std::to_string(g.inicio));
    EXPECT_EQ(res[3], "fin=" + std::to_string(g.fin));
    EXPECT_EQ(res[4], "valido=" + std::to_string(g.valido));
    EXPECT_EQ(res[5], "original=0");
    EXPECT_EQ(res[6], "disco=" + c.huella);
    EXPECT_EQ(res[7], "drop=0");
    EXPECT_EQ(lineas_con(log, "speedrun: ¡terminado!")[0].find(std::to_string(g.fin - g.inicio) + " cuadros") !=
                  std::string::npos,
              true);

    // The replay, plain and with simulated clicks: one back to Tavrin's defeat through
    // the snapshot of frame 31, one on the mage slot of the second mage (forward).
    std::string tfr = u + "/speedrun.tfr";
    fs::create_directories(c.dir + "/otro");
    const std::string otro = "TESSARN_USER_DIR=" + c.dir + "/otro";
    // The replay's splits give the frames of the clicks. It carries a click without the
    // live editor, which is not read.
    ResultadoProceso v = c.reproducir(tfr, {otro, "TESSARN_SPEEDRUN_PRUEBA_SALTOS=1:0"});
    EXPECT_EQ(v.estado, 0) << v.errores;
    EXPECT_FALSE(prueba_tiene(v.errores, "clic simulado")) << v.errores;
    EXPECT_TRUE(prueba_tiene(v.errores, "SPEEDRUN VERIFICADO\n")) << v.errores;
    EXPECT_EQ(prueba_salida(v), "speedrun verificado");
    EXPECT_TRUE(prueba_tiene(v.errores, "speedrun: foto 1 de la reproducción (cuadro 31, ")) << v.errores;
    // The splits of the two attempts before the last NEW GAME, then the five counted.
    std::vector<std::string> splits = lineas_con(v.errores, "speedrun: split ");
    ASSERT_EQ(splits.size(), 8u);
    splits.erase(splits.begin(), splits.begin() + 3);
    EXPECT_TRUE(prueba_tiene(splits[1], "speedrun: split de un mago en el cuadro"));
    uint64_t tavrin = numero_tras(splits[0], "en el cuadro "), oleska = numero_tras(splits[2], "en el cuadro ");
    uint64_t mago2 = numero_tras(splits[3], "en el cuadro ");
    EXPECT_FALSE(fs::exists(c.dir + "/otro/speedrun.tfr"));  // a replay writes nothing

    std::string clics = std::to_string(oleska + 3) + ":0," + std::to_string(oleska + 3) + ":21";
    ResultadoProceso s = c.reproducir(tfr, {otro, "TESSARN_EDITOR_VIVO=1", "TESSARN_SPEEDRUN_PRUEBA_SALTOS=" + clics});
    EXPECT_EQ(s.estado, 0) << s.errores;
    EXPECT_TRUE(prueba_tiene(s.errores, "SPEEDRUN VERIFICADO\n")) << s.errores;
    const std::string &sl = s.errores;
    EXPECT_TRUE(prueba_tiene(sl, "speedrun: PRUEBA: clic simulado 1 en la casilla 0")) << sl;
    EXPECT_TRUE(prueba_tiene(sl, "speedrun: clic en Tavrin (al cuadro de su split, cuadro ")) << sl;
    EXPECT_TRUE(prueba_tiene(sl, "speedrun: vuelta a la foto 1 (cuadro 31) para llegar a Tavrin")) << sl;
    EXPECT_TRUE(prueba_tiene(sl, "speedrun: salto listo en el cuadro " + std::to_string(tavrin) + " (llegó)")) << sl;
    EXPECT_TRUE(prueba_tiene(sl, "speedrun: PRUEBA: clic simulado 2 en la casilla 21")) << sl;
    EXPECT_TRUE(prueba_tiene(sl, "speedrun: clic en Mago 2 (hasta vencerlo, cuadro " + std::to_string(oleska + 3) + " ahora)")) << sl;
    EXPECT_TRUE(prueba_tiene(sl, "speedrun: salto listo en el cuadro " + std::to_string(mago2) + " (llegó)")) << sl;
}

TEST(SpeedrunJuego, CadaAlteracionSeRechaza) {
    Campana c("altera", "", true, 2);  // Tavrin and Obsalind: eleven replays, kept short
    ResultadoProceso r = c.grabar();
    ASSERT_EQ(r.estado, 0) << r.errores;
    std::string tfr = c.usuario() + "/speedrun.tfr";
    Grabacion g = leer_tfr(tfr);
    struct Caso {
        const char *cambio;
        uint64_t hasta;  // the verdict comes by this frame
    };
    const uint64_t fin = g.fin;
    const std::vector<Caso> casos = {
        {"botones", fin + 2}, {"fin+1", fin + 2}, {"fin-1", fin + 1},   {"inicio", fin + 1},
        {"tiempo", fin + 1},  {"valido", fin + 1}, {"bandera", fin + 1}, {"orden", g.registros[3][0] + 2},
        {"reservado", fin + 1}, {"cola", fin + 2},
    };
    std::vector<std::future<ResultadoProceso>> corridas;
    for (const Caso &k : casos) {
        std::string salida = c.dir + "/" + k.cambio + ".tfr";
        ResultadoProceso e = prueba_ejecutar("/usr/bin/python3", {modelo(), "editar", tfr, salida, k.cambio});
        EXPECT_EQ(e.estado, 0) << e.errores;
        corridas.push_back(std::async(std::launch::async, [&c, salida, fin] { return c.reproducir(salida, {}, fin + 600); }));
    }
    for (size_t i = 0; i < casos.size(); i++) {
        ResultadoProceso v = corridas[i].get();
        SCOPED_TRACE(casos[i].cambio);
        EXPECT_NE(v.estado, 0);
        EXPECT_TRUE(prueba_tiene(v.errores, "SPEEDRUN RECHAZADO\n")) << v.errores;
        EXPECT_FALSE(prueba_tiene(v.errores, "VERIFICADO"));
        EXPECT_EQ(prueba_salida(v), "speedrun rechazado");
        std::vector<std::string> l = lineas_con(v.errores, "speedrun: REPRODUCCIÓN NO COINCIDE (fin en el cuadro ");
        ASSERT_EQ(l.size(), 1u) << v.errores;
        EXPECT_LE(numero_tras(l[0], "fin en el cuadro "), casos[i].hasta) << l[0];
    }
    // The stated time consistent with a valid flag verifies.
    std::string justo = c.dir + "/justo.tfr";
    std::string d = leer(tfr);
    uint32_t ms = (uint32_t)((g.fin - g.inicio) * 16683ull / 1000 + 1), uno = 1;
    memcpy(&d[16], &ms, 4);
    memcpy(&d[20], &uno, 4);
    escribir(justo, d);
    ResultadoProceso v = c.reproducir(justo);
    EXPECT_EQ(v.estado, 0) << v.errores;
    EXPECT_TRUE(prueba_tiene(v.errores, "SPEEDRUN VERIFICADO\n"));
}

TEST(SpeedrunJuego, GrabacionesIlegiblesYDiscoSinArchivo) {
    Campana c("ilegible", "DATA/SU.MRG");
    EXPECT_EQ(c.huella, "0000000000000000");
    // A recording of two records, made whole, then spoiled three ways.
    uint32_t cab[10] = {0, 2, 12, 40, 467, 1, 20, 0x4000, 40, 0};
    memcpy(cab, "TFR1", 4);
    std::string buena = c.dir + "/buena.tfr";
    escribir(buena, std::string((const char *)cab, sizeof cab));
    std::vector<std::future<ResultadoProceso>> corridas;
    const char *const cambios[] = {"magia", "cuenta", "corto"};
    for (const char *cambio : cambios) {
        std::string salida = c.dir + "/" + cambio + ".tfr";
        ASSERT_EQ(prueba_ejecutar("/usr/bin/python3", {modelo(), "editar", buena, salida, cambio}).estado, 0);
        corridas.push_back(std::async(std::launch::async, [&c, salida] { return c.reproducir(salida, {}, 60); }));
    }
    ResultadoProceso h = c.correr({"--cuadros", "30"}, {"TESSARN_SPEEDRUN=1"});
    EXPECT_TRUE(prueba_tiene(h.errores, "speedrun: huella del disco 0000000000000000 (NO es de speedrun, drop ×0)"))
        << h.errores;
    for (size_t i = 0; i < corridas.size(); i++) {
        SCOPED_TRACE(cambios[i]);
        std::string salida = c.dir + "/" + cambios[i] + ".tfr";
        ResultadoProceso v = corridas[i].get();
        EXPECT_EQ(v.estado, 0) << v.errores;
        EXPECT_EQ(prueba_salida(v), "límite de cuadros alcanzado");
        EXPECT_TRUE(prueba_tiene(v.errores, "speedrun: no pude leer la grabación " + salida)) << v.errores;
        EXPECT_FALSE(prueba_tiene(v.errores, "SPEEDRUN ")) << v.errores;
        EXPECT_FALSE(prueba_tiene(v.errores, "speedrun: listo"));
        EXPECT_FALSE(prueba_tiene(v.errores, "speedrun: huella"));  // the mode never ticks
    }
}

// ---- In this process, for the test seams ----

uint64_t reloj_del_juego() { return mods_cuadro_contador * 16683; }

struct Observado {
    uint64_t cuadro;
    bool saltando;
    std::string cartel;
    int intervalo;
};
std::vector<Observado> observados;
int64_t romper_en = -1;  // the frame at which every snapshot kept is damaged
std::vector<uint8_t> miniaturas;

void observar(const HudSpeedrun *h) {
    plataforma_hud_speedrun(h);
    observados.push_back({mods_cuadro_contador, speedrun_saltando() != 0, plataforma.cartel, plataforma.intervalo});
    if (miniaturas.empty() && overlays.miniatura_llena[37])
        miniaturas.assign(&overlays.miniaturas[0][0], &overlays.miniaturas[0][0] + 38 * 48 * 48 * 4);
    if (romper_en >= 0 && mods_cuadro_contador == (uint64_t)romper_en)
        for (uint32_t i = 0; i < speedrun_fotos(); i++) speedrun_prueba_romper_foto(i);
}

int correr_aqui(const Campana &c, const std::string &usuario, const std::vector<std::string> &opciones,
                const std::vector<std::pair<std::string, std::string>> &claves, std::string *log) {
    std::string antes = getenv("TESSARN_USER_DIR");
    setenv("TESSARN_USER_DIR", usuario.c_str(), 1);
    setenv("TESSARN_PREMIOS", "0", 1);
    for (const auto &k : claves) setenv(k.first.c_str(), k.second.c_str(), 1);
    std::vector<std::string> o = {"--disco", c.iso, "--log", "2"};
    o.insert(o.end(), opciones.begin(), opciones.end());
    observados.clear();
    speedrun_panel = observar;
    // As at a program's start: the last run in this process stopped inside the frame
    // event, and left its frame count.
    mods_cuadro_contador = 0;
    rt_reiniciar_anidamiento();
    mods_reiniciar_llamadas();
    int r = prueba_exe_aqui(c.exe, o, log);
    speedrun_panel = plataforma_hud_speedrun;
    for (const auto &k : claves) unsetenv(k.first.c_str());
    setenv("TESSARN_USER_DIR", antes.c_str(), 1);
    return r;
}

TEST(SpeedrunAqui, DiscoConocidoSaltosEntreFotosYBarra) {
    Campana c("aqui", "", true);
    speedrun_prueba_disco_conocido(strtoull(c.huella.c_str(), nullptr, 16), 7);
    speedrun_reloj = reloj_del_juego;  // the run goes at the game's own pace
    std::string log;
    ASSERT_EQ(correr_aqui(c, c.usuario(), {"--entrada", c.guion}, {{"TESSARN_SPEEDRUN", "1"}}, &log), 0) << log;
    speedrun_reloj = plataforma_microsegundos;
    EXPECT_TRUE(prueba_tiene(log, "speedrun: huella del disco " + c.huella + " (de speedrun, drop ×7)")) << log;
    std::vector<std::string> res = lineas_archivo(c.usuario() + "/speedrun-resultado.txt");
    ASSERT_EQ(res.size(), 8u);
    EXPECT_EQ(res[4], "valido=1");
    EXPECT_EQ(res[5], "original=1");
    EXPECT_EQ(res[6], "disco=" + c.huella);
    EXPECT_EQ(res[7], "drop=7");
    // The thumbnails handed to the platform, against Python's conversion.
    std::string esperadas = leer(c.dir + "/miniaturas.rgba");
    ASSERT_EQ(miniaturas.size(), esperadas.size());
    EXPECT_EQ(memcmp(miniaturas.data(), esperadas.data(), esperadas.size()), 0);

    // The replay with a snapshot every 20 frames: at Mago 2's defeat + 3 a click on
    // Oleska goes back to the last snapshot 2 frames before her split; from there a
    // click on the mage slot of Mago 2 jumps forward through a later snapshot.
    std::string tfr = c.usuario() + "/speedrun.tfr", otro = c.dir + "/otro";
    fs::create_directories(otro);
    ASSERT_EQ(correr_aqui(c, otro, {}, {{"TESSARN_REPRODUCIR", tfr}}, &log), 0) << log;
    std::vector<std::string> splits = lineas_con(log, "speedrun: split ");
    ASSERT_EQ(splits.size(), 5u) << log;
    uint64_t tavrin = numero_tras(splits[0], "en el cuadro "), oleska = numero_tras(splits[2], "en el cuadro ");
    uint64_t mago2 = numero_tras(splits[3], "en el cuadro ");
    speedrun_espacio_fotos = 20;
    std::string clics = std::to_string(mago2 + 3) + ":1," + std::to_string(oleska) + ":21";
    escribir(c.dir + "/captura.txt", "esperar " + std::to_string(tavrin + 12) + "\npresentada " + c.dir + "/barra.bmp\n");
    ASSERT_EQ(correr_aqui(c, otro, {"--entrada", c.dir + "/captura.txt"},
                          {{"TESSARN_REPRODUCIR", tfr}, {"TESSARN_EDITOR_VIVO", "1"}, {"TESSARN_SPEEDRUN_PRUEBA_SALTOS", clics}},
                          &log),
              0)
        << log;
    EXPECT_TRUE(prueba_tiene(log, "SPEEDRUN VERIFICADO\n"));
    std::vector<uint64_t> fotos;
    for (const std::string &l : lineas_con(log, "de la reproducción (cuadro ")) fotos.push_back(numero_tras(l, "(cuadro "));
    ASSERT_GE(fotos.size(), 5u) << log;
    EXPECT_EQ(fotos[0], 31u);
    for (size_t i = 1; i < fotos.size(); i++) EXPECT_GE(fotos[i], fotos[i - 1] + 20);
    auto ultima_antes = [&](uint64_t objetivo) {
        size_t k = 0;
        for (size_t i = 0; i < fotos.size(); i++)
            if (fotos[i] + 2 <= objetivo) k = i;
        return k;
    };
    size_t atras = ultima_antes(oleska), adelante = ultima_antes(mago2);
    ASSERT_GT(fotos[adelante], oleska) << "no snapshot between the two splits";
    EXPECT_TRUE(prueba_tiene(log, "speedrun: vuelta a la foto " + std::to_string(atras + 1) + " (cuadro " +
                                      std::to_string(fotos[atras]) + ") para llegar a Oleska"))
        << log;
    EXPECT_TRUE(prueba_tiene(log, "speedrun: salto listo en el cuadro " + std::to_string(oleska) + " (llegó)")) << log;
    // No snapshot holds Mago 2's split yet: run until beaten, from the last snapshot.
    EXPECT_TRUE(prueba_tiene(log, "speedrun: clic en Mago 2 (hasta vencerlo, cuadro " + std::to_string(oleska) + " ahora)"))
        << log;
    EXPECT_TRUE(prueba_tiene(log, "speedrun: vuelta a la foto " + std::to_string(adelante + 1) + " (cuadro " +
                                      std::to_string(fotos[adelante]) + ") para llegar a Mago 2"))
        << log;
    EXPECT_TRUE(prueba_tiene(log, "speedrun: salto listo en el cuadro " + std::to_string(mago2) + " (llegó)")) << log;
    // While a jump runs: unpaced, the banner and 100 ms between presents; then neither.
    bool visto = false;
    for (const Observado &o : observados)
        if (o.saltando) {
            visto = true;
            EXPECT_EQ(o.intervalo, 100);
            EXPECT_TRUE(o.cartel.rfind("Yendo a Oleska (0:0", 0) == 0 || o.cartel.rfind("Yendo a Mago 2 (0:0", 0) == 0)
                << o.cartel;
        }
    EXPECT_TRUE(visto);
    EXPECT_EQ(observados.back().intervalo, 0);
    EXPECT_EQ(observados.back().cartel, "");
    // The bar over the captured frame: a PNG for a person, and the thumbnails in it.
    ResultadoProceso png = prueba_ejecutar(
        "/usr/bin/python3",
        {"-c",
         "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\nim.save(sys.argv[2])\n"
         "w, h = im.size\nbarra = im.crop((0, 0, w, h // 8))\n"
         "colores = {p for p in barra.getdata() if max(p) - min(p) > 40}\nprint(len(colores))\n",
         c.dir + "/barra.bmp", c.dir + "/barra.png"});
    ASSERT_EQ(png.estado, 0) << png.errores;
    EXPECT_GT(atoi(png.salida.c_str()), 20) << "the beaten opponents' thumbnails are in colour";

    // A snapshot that cannot be loaded ends the jump; the replay goes on to its verdict.
    romper_en = (int64_t)(mago2 + 2);
    ASSERT_EQ(correr_aqui(c, otro, {},
                          {{"TESSARN_REPRODUCIR", tfr}, {"TESSARN_EDITOR_VIVO", "1"},
                           {"TESSARN_SPEEDRUN_PRUEBA_SALTOS", std::to_string(mago2 + 3) + ":1"}},
                          &log),
              0)
        << log;
    romper_en = -1;
    EXPECT_TRUE(prueba_tiene(log, "speedrun: no se pudo cargar la foto " + std::to_string(atras + 1))) << log;
    EXPECT_FALSE(prueba_tiene(log, "speedrun: vuelta a la foto"));
    EXPECT_TRUE(prueba_tiene(log, "SPEEDRUN VERIFICADO\n"));
    EXPECT_EQ(observados.back().intervalo, 0);
    speedrun_espacio_fotos = 18000;
}

TEST(SpeedrunJuego, ClavesDePrueba) {
    Campana c("claves", "", true);
    // The first campaign duel is cancelled (GAME OVER, back to the title), the next not.
    std::string g = c.dir + "/gameover.txt";
    fs::create_directories(c.dir + "/otro");
    escribir(g, std::string("esperar 5\npulsar CRUZ\nesperar 60\npulsar CRUZ\nhasta h ") + FASE + " 4 200\nlog EN EL DUELO\n");
    auto gameover = std::async(std::launch::async, [&] {
        return c.correr({"--entrada", g, "--cuadros", "400"}, {"TESSARN_SPEEDRUN=1", "TESSARN_SPEEDRUN_PRUEBA_GAMEOVER=1", "TESSARN_USER_DIR=" + c.dir + "/otro"});
    });
    // The first split ends the run, which does not count.
    ResultadoProceso f = c.correr({"--entrada", c.guion, "--cuadros", "400"}, {"TESSARN_SPEEDRUN=1", "TESSARN_SPEEDRUN_PRUEBA_FIN=1"});
    EXPECT_TRUE(prueba_tiene(f.errores, "speedrun: ¡terminado!")) << f.errores;
    std::vector<std::string> res = lineas_archivo(c.usuario() + "/speedrun-resultado.txt");
    ASSERT_EQ(res.size(), 8u);
    EXPECT_EQ(res[4], "valido=0");
    EXPECT_EQ(nombres_splits(c.usuario() + "/speedrun-splits.txt"), (std::vector<std::string>{"Tavrin"}));
    comprobar_grabacion(leer_tfr(c.usuario() + "/speedrun.tfr"));
    ResultadoProceso o = gameover.get();
    EXPECT_EQ(lineas_con(o.errores, "speedrun: PRUEBA: el duelo con el rival 1 se cancela (GAME OVER → portada)").size(),
              1u)
        << o.errores;
    EXPECT_TRUE(prueba_tiene(o.errores, "EN EL DUELO")) << o.errores;
}

}  // namespace
