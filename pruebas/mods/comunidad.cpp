// The community files with the launcher played by the test: it reads the achievements
// appended to logros-juego.txt (checked byte for byte against a Python reference
// written from the same values) and drops notices into aviso-comunidad.txt, whose
// pop-up is read back from the overlay state. The clock is injected.
#include "mods/premios.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "mods/duelo.h"
#include "mods/funciones.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/registro.h"
#include "plataforma/overlay.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/juego.h"
#include "pruebas/comun/nombres_juego.h"

namespace {

namespace fs = std::filesystem;


// A file that doesn't exist reads as an empty string, because the stream fails to open and the
// iterator is at its end from the start. A test that must tell absent from empty asks fs::exists
// as well.
std::string leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
void escribir(const std::string &ruta, const std::string &bytes) { std::ofstream(ruta, std::ios::binary) << bytes; }

// Time in microseconds that the code under test sees. Nothing moves it but the tests, so the wait
// between two notices can be checked to the exact value without sleeping.
uint64_t reloj_us;
uint64_t reloj_prueba(void) { return reloj_us; }

// Packs a card's stats into one word: attack in tens from bit 0, defence in tens from bit 9, type
// from bit 26. With 3000, 2500 and type 0 it gives 300 + (250 << 9) = 128300. The fields are not
// masked, so a stat above 5110 would spill into its neighbour.
uint32_t palabra(uint32_t atk, uint32_t def, uint32_t tipo) { return tipo << 26 | (def / 10) << 9 | atk / 10; }

// JSON text of a string (the names here are ASCII with control characters).
std::string json(const std::string &s) {
    std::string r = "\"";
    for (char c : s) {
        char b[8];
        if ((unsigned char)c < 0x20 || c == '"' || c == '\\')
            snprintf(b, sizeof b, "\\u%04x", (unsigned char)c), r += b;
        else
            r += c;
    }
    return r + "\"";
}

// One card as the test hands it to the reference, before any cleaning or range check. letra is a
// character code, with 0 for no letter, and nueva is 0 or 1.
struct CartaRef {
    int carta;
    std::string nombre;
    int atk, def, nueva, letra;
};
// The record as the Python reference writes it from the values.
std::string referencia(int rival, const std::string &nombre_rival, int rango, const std::vector<CartaRef> &cartas) {
    std::string v = "{\"rival\": " + std::to_string(rival) + ", \"nombre_rival\": " + json(nombre_rival) +
                    ", \"rango\": " + std::to_string(rango) + ", \"cartas\": [";
    for (size_t i = 0; i < cartas.size(); i++) {
        const CartaRef &c = cartas[i];
        v += (i ? ", " : "") + std::string("{\"carta\": ") + std::to_string(c.carta) + ", \"nombre\": " + json(c.nombre) +
             ", \"atk\": " + std::to_string(c.atk) + ", \"def\": " + std::to_string(c.def) +
             ", \"nueva\": " + std::to_string(c.nueva) + ", \"letra\": " + std::to_string(c.letra) + "}";
    }
    v += "]}";
    // Both files lie beside the per-test folder, not inside it, so restos() doesn't count them.
    // They are overwritten by the next call.
    std::string entrada = prueba_carpeta() + "/referencia.json", salida = prueba_carpeta() + "/referencia.txt";
    escribir(entrada, v);
    // The values cross to Python as JSON and come back as finished bytes, so the expected record
    // shares no code with the C++ writer. The status check doesn't stop the test: a failing script
    // is reported with its error text and the caller's comparison still runs.
    ResultadoProceso r = prueba_ejecutar("/usr/bin/python3",
                                         {prueba_fuente("pruebas/mods/comunidad_referencia.py"), entrada, salida});
    EXPECT_EQ(r.estado, 0) << r.errores;
    return leer(salida);
}

// Each test gets its own user folder, a synthetic duel against rival 7 and an injected clock.
// SetUp points several globals at members of the fixture, so TearDown has to put them back before
// j is destroyed.
struct Comunidad : testing::Test {
    JuegoPrueba j;
    DueloSintetico d;
    std::string carpeta;
    CpuContexto *motor_antes = nullptr, *mods_antes = nullptr;

    // Runs once for the suite and builds the pack; SetUp then copies it into the folder of each
    // test, so a test can't spoil it for the next one.
    static void SetUpTestSuite() {
        // A pack with the big art of card 300 (mods folder of every test's user folder).
        std::string t = prueba_carpeta() + "/comunidad-pack/t/cards";
        fs::create_directories(t);
        escribir(prueba_carpeta() + "/comunidad-pack/mod.json", "{\"textures\": \"t\"}");
        std::vector<uint8_t> px;
        // Red holds the column and green the row, and both fit a byte since the picture is 102 by
        // 96. The unequal sides let the notice test catch swapped dimensions.
        for (int y = 0; y < 96; y++)
            for (int x = 0; x < 102; x++) px.insert(px.end(), {(uint8_t)x, (uint8_t)y, 9, 255});
        prueba_png(t + "/0300.png", px.data(), 102, 96, 4);
    }
    void SetUp() override {
        carpeta = prueba_carpeta() + "/comunidad-" + testing::UnitTest::GetInstance()->current_test_info()->name();
        // Removes what an earlier run left, because a stale achievements file would be appended to
        // and a stale notice would be shown.
        fs::remove_all(carpeta);
        fs::create_directories(carpeta + "/mods");
        fs::copy(prueba_carpeta() + "/comunidad-pack", carpeta + "/mods/hd", fs::copy_options::recursive);
        snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", carpeta.c_str());
        // The pack must be copied and mods_carpeta_usuario set before this call, since the pack
        // with the art lies in that folder.
        prueba_registro([] { packs_cargar(); });
        motor_antes = motor_cpu, mods_antes = mods_contexto;
        // The earlier pointers are saved first, as from here on both globals refer to the context
        // inside this fixture.
        motor_cpu = mods_contexto = &j.ctx;
        d.carta(300, duelo_decodificar_estadistica(palabra(3000, 2500, 0)), 0x18);
        d.carta(301, duelo_decodificar_estadistica(palabra(0, 0, 20)), 0);
        d.carta(302, duelo_decodificar_estadistica(palabra(1200, 800, 3)), 0x24);
        d.global(GLOBAL_RIVAL, 7);
        d.escribir(j);
        NombresJuego n(&j.ctx);
        std::vector<uint8_t> b, e;
        ASSERT_TRUE(n.codificar("Dragon Blanco", b));
        ASSERT_TRUE(n.codificar("e", e));
        // Puts the bytes F8 00 and the code of "e" before the name. The tests expect them to come
        // out as the letter "e" and not as part of "Dragon Blanco".
        b.insert(b.begin(), {0xF8, 0x00, e[0]});
        n.texto(300, b);
        n.nombre(301, "Olla");
        n.duelista(7, "Rex");
        // Variables inherited from the shell would switch the features off and change the results.
        // They are cleared before comunidad_olvidar, because the decision on notices is kept once
        // taken.
        for (const char *v : {"TESSARN_SPEEDRUN", "TESSARN_RED_SALA", "TESSARN_AVISOS_COMUNIDAD"}) unsetenv(v);
        comunidad_olvidar();
        comunidad_reloj = reloj_prueba;
        comunidad_tras_reclamar = nullptr;
        // Starts at 100 s, so the times in the tests read as 105 s or 120 s.
        reloj_us = 100000000;
        overlay_olvidar();
    }
    // Gives back the real clock, drops the hook and forgets what was remembered, so no later test
    // starts with a notice on screen or a wait still running.
    void TearDown() override {
        comunidad_reloj = plataforma_microsegundos;
        comunidad_tras_reclamar = nullptr;
        comunidad_olvidar();
        overlay_olvidar();
        packs_liberar();
        motor_cpu = motor_antes, mods_contexto = mods_antes;
        mods_carpeta_usuario[0] = 0;
        for (const char *v : {"TESSARN_SPEEDRUN", "TESSARN_RED_SALA", "TESSARN_AVISOS_COMUNIDAD"}) unsetenv(v);
    }
    std::string logros() { return carpeta + "/logros-juego.txt"; }
    std::string aviso() { return carpeta + "/aviso-comunidad.txt"; }
    // Reports the end of a duel and returns what was logged. Only the size of cartas is passed on,
    // so nuevas needs at least as many entries, matched by position.
    std::string logros_de(int gano, std::vector<int32_t> cartas, std::vector<uint8_t> nuevas, int rango = 2) {
        return prueba_registro([&] { comunidad_logros(gano, rango, cartas.data(), nuevas.data(), (int)cartas.size()); });
    }
    // One check of the notices at a frame the check runs on.
    std::string mirar(uint64_t cuadro = 300) {
        // The notice check runs on frames divisible by 30, hence the default of 300. A test that
        // wants it skipped passes another number, such as 31.
        mods_cuadro_contador = cuadro;
        return prueba_registro([] { comunidad_cuadro(); });
    }
    std::vector<std::string> restos() {  // what is left in the user folder besides mods/
        std::vector<std::string> v;
        for (const auto &e : fs::directory_iterator(carpeta))
            if (e.path().filename() != "mods") v.push_back(e.path().filename().string());
        // directory_iterator gives no fixed order, so the names are sorted before they are
        // compared.
        std::sort(v.begin(), v.end());
        return v;
    }
};

// ---- Achievements ----

TEST_F(Comunidad, VictoriaConUnaCartaRepetida) {
    // Card 300 comes twice, first as new and then not. The record holds one line for it, with the
    // new mark of the first, and the log counts one card.
    std::string log = logros_de(1, {300, 300}, {1, 0});
    EXPECT_TRUE(prueba_tiene(log, "comunidad: logros del duelo contra 7 «Rex» (1 cartas)")) << log;
    EXPECT_EQ(leer(logros()), referencia(7, "Rex", 2, {{300, "Dragon Blanco", 3000, 2500, 1, 'e'},
                                                       {300, "Dragon Blanco", 3000, 2500, 0, 'e'}}));
    // The same record spelled out in full, so the format is pinned even if the reference and the
    // C++ code were changed together.
    EXPECT_EQ(leer(logros()), "vencio\t7\tRex\t2\ncarta\t300\tDragon Blanco\t3000\t2500\t7\tRex\t1\te\n");
    // A second duel is appended; cards out of range skipped, no name or letter kept as such.
    log = logros_de(1, {723, 301, 0, 302}, {1, 0, 1, 1}, 9);
    EXPECT_TRUE(prueba_tiene(log, "(2 cartas)")) << log;
    std::string primera = referencia(7, "Rex", 2, {{300, "Dragon Blanco", 3000, 2500, 1, 'e'}});
    EXPECT_EQ(leer(logros()), primera + referencia(7, "Rex", 9, {{723, "", 0, 0, 1, 0}, {301, "Olla", 0, 0, 0, 0},
                                                                 {0, "", 0, 0, 1, 0}, {302, "", 1200, 800, 1, 0}}));
}

TEST_F(Comunidad, RivalFueraDeRangoYCuandoNoSeEscribe) {
    // Rivals outside the known range are recorded as 0 with an empty name. The reference still
    // receives the raw number and "Rex", so it has to reach the same result by itself.
    for (uint8_t rival : {0, 40, 255}) {
        // Records are appended, so the file of the previous rival must go before the next
        // comparison.
        fs::remove(logros());
        duelo_fijar_global(&j.ctx, GLOBAL_RIVAL, rival);
        std::string log = logros_de(1, {301}, {1});
        EXPECT_TRUE(prueba_tiene(log, "contra 0 «» (1 cartas)")) << log;
        EXPECT_EQ(leer(logros()), referencia(rival, "Rex", 2, {{301, "Olla", 0, 0, 1, 0}})) << (int)rival;
    }
    fs::remove(logros());
    // Three reasons to write nothing: a speedrun, a network room and a lost duel. The last case
    // has no variable, hence the null checks in the loop.
    struct Caso {
        const char *variable, *valor;
        int gano;
    } casos[] = {{"TESSARN_SPEEDRUN", "1", 1}, {"TESSARN_RED_SALA", "sala-9", 1}, {nullptr, nullptr, 0}};
    for (const Caso &c : casos) {
        if (c.variable) setenv(c.variable, c.valor, 1);
        EXPECT_EQ(logros_de(c.gano, {300}, {1}), "");
        EXPECT_FALSE(fs::exists(logros())) << (c.variable ? c.variable : "derrota");
        if (c.variable) unsetenv(c.variable);
    }
    setenv("TESSARN_RED_SALA", "", 1);  // empty: no room
    logros_de(1, {300}, {1});
    EXPECT_TRUE(fs::exists(logros()));
    // With no user folder there is nowhere to write, and the call must return without logging.
    mods_carpeta_usuario[0] = 0;
    EXPECT_EQ(logros_de(1, {300}, {1}), "");
}

TEST_F(Comunidad, ArchivoLlenoYLineaAMedias) {
    // The limit is 32768 bytes. At 40000 and at 32769 the file must keep its size, while a file of
    // exactly 32768 still takes one more record and may end up above the limit.
    escribir(logros(), std::string(40000, 'x'));
    EXPECT_EQ(logros_de(1, {300}, {1}), "");
    EXPECT_EQ(fs::file_size(logros()), 40000u);
    escribir(logros(), std::string(32769, 'x'));
    logros_de(1, {300}, {1});
    EXPECT_EQ(fs::file_size(logros()), 32769u);
    // Just below the limit it is appended; an unfinished last line is ended first.
    std::string antes(32768, 'x');
    escribir(logros(), antes);
    logros_de(1, {301}, {0});
    EXPECT_EQ(leer(logros()), antes + "\n" + referencia(7, "Rex", 2, {{301, "Olla", 0, 0, 0, 0}}));
    // A link in its place is not followed.
    fs::remove(logros());
    escribir(carpeta + "/otro.txt", "intacto");
    // Appending through the link would change otro.txt, so its untouched content and the empty log
    // together show that the write was refused.
    fs::create_symlink(carpeta + "/otro.txt", logros());
    EXPECT_EQ(logros_de(1, {300}, {1}), "");
    EXPECT_EQ(leer(carpeta + "/otro.txt"), "intacto");
}

TEST_F(Comunidad, NombresLimpiosEnLasLineas) {
    // Names with tabs and line breaks would split a record into false fields or lines. The letters
    // 32, 33, 126 and 127 lie on both sides of the edges of visible ASCII.
    struct Caso {
        int carta;
        std::string nombre, rival;
        int rango, letra, nueva;
    } casos[] = {
        {300, "Dra\tgon\r\nAzul", "Re\tx", 2, 'a', 1}, {1, "", "", -3, 0, 0},  {722, "x", "y\n", 9, 32, 1},
        {5, "z", "w", 4, 127, 0},                      {6, "\t\t", "\r", 0, 33, 1}, {7, "q", "r", 1, 126, 1},
    };
    for (const Caso &c : casos) {
        // Calls the line writers directly, which allows values a played duel wouldn't give, such
        // as a rank of -3. The returned lengths build the strings, so a wrong length fails as well
        // as wrong text.
        char a[512], b[512];
        size_t na = comunidad_linea_duelo(a, sizeof a, 7, c.rival.c_str(), c.rango);
        size_t nb = comunidad_linea_carta(b, sizeof b, c.carta, c.nombre.c_str(), 100, 200, 7, c.rival.c_str(),
                                          c.nueva, c.letra);
        EXPECT_EQ(std::string(a, na) + std::string(b, nb),
                  referencia(7, c.rival, c.rango, {{c.carta, c.nombre, 100, 200, c.nueva, c.letra}}))
            << c.nombre;
    }
    char corto[8];
    EXPECT_EQ(comunidad_linea_duelo(corto, sizeof corto, 7, "Rex", 2), 7u);  // cut to the buffer, NUL-ended
    EXPECT_EQ(std::string(corto), "vencio\t");
}

// ---- Notices ----

struct Aviso {
    // One notice file and the pop-up expected from it. ms is the time on screen, tipo the number
    // kept by the overlay, and holo and arte are 0 or 1. An empty log accepts whatever was logged.
    std::string archivo;
    bool visto;
    std::string texto, titulo, pie;
    uint64_t ms;
    int tipo, holo, arte;
    std::string log;
};

TEST_F(Comunidad, AvisosDeUnaTabla) {
    // 1023 characters and then a duration of 8. The text is cut to 399 and the duration stays at
    // the default 6000 ms, so the second line of such a long notice has no effect.
    std::string largo(1023, 'x');
    // Durations of 4, 8 and 15 are taken, while 1, 30 and "8 s" fall back to 6000 ms. An attack of
    // 3000 gives the holo and 2999 doesn't. When a key is repeated the first one counts: medalla
    // then torneo gives type 4 without holo. Bytes that aren't valid UTF-8 become question marks,
    // and control characters, NUL included, become spaces.
    const Aviso casos[] = {
        {"Hola", true, "Hola", "", "", 6000, 0, 0, 0, "comunidad: aviso «Hola» (6000 ms)"},
        {"Hola\n30\n", true, "Hola", "", "", 6000, 0, 0, 0, "(6000 ms)"},
        {"Hola\n8\n", true, "Hola", "", "", 8000, 0, 0, 0, "(8000 ms)"},
        {"Hola\n1\n", true, "Hola", "", "", 6000, 0, 0, 0, "(6000 ms)"},
        {"Hola\n15", true, "Hola", "", "", 15000, 0, 0, 0, "(15000 ms)"},
        {"Hola\n8 s\n", true, "Hola", "", "", 6000, 0, 0, 0, "(6000 ms)"},
        {"Copa\n\ntipo=torneo\n", true, "Copa", "", "", 6000, 5, 1, 0, "aviso «Copa» (6000 ms, holo)"},
        {"Fuerte\n\natk=3000\n", true, "Fuerte", "", "", 6000, 0, 1, 0, "(6000 ms, holo)"},
        {"Flojo\n\natk=2999\ntipo=gg\n", true, "Flojo", "", "", 6000, 6, 0, 0, "(6000 ms)"},
        {"Carta\n4\ncarta=300\ntipo=carta\n", true, "Carta", "", "", 4000, 1, 0, 1, "(4000 ms, con la carta)"},
        {"Nada\n\ncarta=723\n", true, "Nada", "", "", 6000, 0, 0, 0, "(6000 ms)"},
        {"Nada\n\ncarta=0\ntipo=otro\n", true, "Nada", "", "", 6000, 0, 0, 0, "(6000 ms)"},
        {"\xEF\xBB\xBFMarca", true, "Marca", "", "", 6000, 0, 0, 0, "aviso «Marca»"},
        {"Ana gana\r\n8\r\njugador=Ana  \r\nlinea2=Pie de foto\r\n", true, "Ana gana", "Ana", "Pie de foto", 8000, 0, 0,
         0, "aviso «Ana gana» (8000 ms)"},
        {"Dos\n\ntipo=medalla\ntipo=torneo\njugador=Uno\njugador=Otro\n", true, "Dos", "Uno", "", 6000, 4, 0, 0, ""},
        {"Con\ttab\rdentro \n", true, "Con tab dentro", "", "", 6000, 0, 0, 0, "aviso «Con tab dentro»"},
        {std::string("Mal\xFF\xC3z\x01", 7) + std::string("\0fin", 4), true, "Mal??z  fin", "", "", 6000, 0, 0, 0, ""},
        {"\nHola\n8\n", false, "", "", "", 0, 0, 0, 0, ""},
        {"", false, "", "", "", 0, 0, 0, 0, ""},
        {largo + "\n8\n", true, largo.substr(0, 399), "", "", 6000, 0, 0, 0, "(6000 ms)"},
    };
    for (const Aviso &c : casos) {
        SCOPED_TRACE(c.archivo.substr(0, 40));
        // Without forgetting the last notice, the 20 second wait would hold back the next case, as
        // the clock stands still here.
        comunidad_olvidar();
        overlay_olvidar();
        escribir(aviso(), c.archivo);
        std::string log = mirar();
        EXPECT_FALSE(fs::exists(aviso())) << "consumed";
        EXPECT_TRUE(restos().empty()) << restos().front();
        EXPECT_EQ(overlays.carta_activa, c.visto ? 1 : 0);
        // A notice whose first line is empty shows nothing and logs nothing, yet its file is
        // removed like the others.
        if (!c.visto) {
            EXPECT_EQ(log, "");
            continue;
        }
        EXPECT_EQ(overlays.carta_texto, c.texto);
        EXPECT_EQ(overlays.carta_titulo, c.titulo);
        EXPECT_EQ(overlays.carta_pie, c.pie);
        EXPECT_EQ(overlays.carta_hasta - overlays.carta_desde, c.ms);
        EXPECT_EQ(overlays.carta_tipo, c.tipo);
        EXPECT_EQ(overlays.carta_ultra, c.holo);
        EXPECT_EQ(overlays.carta_pixeles != nullptr, c.arte != 0);
        if (c.arte) {
            // Width and height are checked in one number, 102096 for the 102 by 96 picture.
            EXPECT_EQ(overlays.carta_ancho * 1000 + overlays.carta_alto, 102 * 1000 + 96);
        }
        EXPECT_TRUE(prueba_tiene(log, c.log)) << log;
    }
}

TEST_F(Comunidad, UnAvisoCadaVeinteSegundos) {
    escribir(aviso(), "Primero");
    mirar();
    EXPECT_STREQ(overlays.carta_texto, "Primero");
    reloj_us += 5000000;
    escribir(aviso(), "Segundo");
    // Steps half a second and 30 frames at a time, from 105.5 s to 119.5 s. The frame is always
    // one on which the check runs, so only the clock can be holding the notice back.
    for (uint64_t t = 105500000, cuadro = 330; t < 120000000; t += 500000, cuadro += 30) {
        reloj_us = t;
        EXPECT_EQ(mirar(cuadro), "");
        ASSERT_TRUE(fs::exists(aviso())) << "it waits in the folder";
    }
    // Exactly 20 s after the first notice at 100 s: the wait ends at this value, not after it.
    reloj_us = 120000000;
    mirar(900);
    EXPECT_STREQ(overlays.carta_texto, "Segundo");
    EXPECT_FALSE(fs::exists(aviso()));
}

TEST_F(Comunidad, SoloCadaTreintaCuadrosYSiEstaEncendido) {
    escribir(aviso(), "Hola");
    EXPECT_EQ(mirar(31), "");
    EXPECT_TRUE(fs::exists(aviso()));
    // Each entry is split at the equals sign into the name and value for setenv.
    for (const char *v : {"TESSARN_AVISOS_COMUNIDAD=0", "TESSARN_SPEEDRUN=1"}) {
        std::string s = v;
        size_t igual = s.find('=');
        setenv(s.substr(0, igual).c_str(), s.substr(igual + 1).c_str(), 1);
        // Forgets the earlier decision so that the variable just set is read. The call at frame 60
        // then fixes the answer that the one at frame 90 still obeys.
        comunidad_olvidar();
        EXPECT_EQ(mirar(60), "");
        EXPECT_TRUE(fs::exists(aviso())) << v;
        unsetenv(s.substr(0, igual).c_str());
        // The verdict holds for the run: switched back on, it stays off.
        EXPECT_EQ(mirar(90), "");
        EXPECT_TRUE(fs::exists(aviso()));
    }
    comunidad_olvidar();
    mirar(120);
    EXPECT_FALSE(fs::exists(aviso()));
}

// Held in a global because the hook is a plain function without arguments.
std::string soltado;  // the notice the launcher drops meanwhile
void soltar_otro(void) { std::ofstream(soltado, std::ios::binary) << "Segundo\n8\n"; }

// The hook writes a second notice under the same name while the first is being handled. If the
// reader worked on the file in place and deleted it afterwards, that second notice would be lost.
TEST_F(Comunidad, UnAvisoSoltadoMientrasSeLeeEspera) {
    escribir(aviso(), "Primero");
    soltado = aviso();
    comunidad_tras_reclamar = soltar_otro;
    std::string log = mirar();
    // Cleared before the next check, which would otherwise drop the second notice again and leave
    // a file behind.
    comunidad_tras_reclamar = nullptr;
    EXPECT_TRUE(prueba_tiene(log, "aviso «Primero»")) << log;
    EXPECT_STREQ(overlays.carta_texto, "Primero");
    ASSERT_TRUE(fs::exists(aviso())) << "the notice written meanwhile is still there";
    EXPECT_EQ(restos(), (std::vector<std::string>{"aviso-comunidad.txt"})) << "the claimed copy is gone";
    reloj_us += 20000000;
    log = mirar(330);
    EXPECT_TRUE(prueba_tiene(log, "aviso «Segundo» (8000 ms)")) << log;
    EXPECT_FALSE(fs::exists(aviso()));
}

// Opening a pipe for reading normally blocks until somebody writes to it, which would freeze the
// frame and hang this test. The pipe must be removed and no pop-up shown.
TEST_F(Comunidad, UnaTuberiaNoDetieneElCuadro) {
    ASSERT_EQ(mkfifo(aviso().c_str(), 0600), 0);
    EXPECT_EQ(mirar(), "");
    EXPECT_TRUE(restos().empty());
    EXPECT_EQ(overlays.carta_activa, 0);
}

}  // namespace
