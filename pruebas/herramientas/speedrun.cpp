// Speedrun mode in this process, its parts on their own: names and split files, the
// pad records, recordings that cannot be read, the rotation of the split files, the
// validity by the clock, files that survive a failed write, the reminder and the
// promo periods on an injected clock, and the panel blocks and thumbnails against
// the Python model (speedrun_modelo.py).
#include "herramientas/speedrun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "herramientas/mods_herramientas.h"
#include "herramientas/speedrun_interno.h"
#include "mods/mods.h"
#include "plataforma/overlay.h"
#include "plataforma/sdl.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/herramientas/speedrun_apoyo.h"

namespace {

namespace fs = std::filesystem;

// The tests call the speedrun functions directly and play the part of the game: they move the
// frame counter and a false clock by hand, send the menu event and report each defeat. All of it
// meets in process-wide state, namely the speedrun structure, mods_cuadro_contador, the overlay
// fields and environment variables, which is why the fixture resets or restores what a test
// touches. Settings and files have to be in place before speedrun_iniciar, which reads them and
// starts the state afresh; fields set by hand come after it. Results are then read from the
// structure, the captured log and the files in the user folder.
std::string leer(const std::string &ruta) { return speedrun_leer(ruta); }
void escribir(const std::string &ruta, const std::string &texto) { speedrun_escribir(ruta, texto); }
std::string modelo() { return speedrun_modelo(); }

// Time in microseconds as the speedrun code sees it. It moves only when a test assigns it, so
// measured times are exact and do not depend on how fast the machine is.
uint64_t reloj_us;
uint64_t reloj_prueba() { return reloj_us; }

// A fresh speedrun state over its own user folder, armed by the given settings.
struct SpeedrunPartes : ::testing::Test {
    std::string carpeta;
    // Names of the variables set by poner, with their prefix, kept so that TearDown can remove
    // them. The environment belongs to the whole process and would otherwise arm the mode in the
    // next test.
    std::vector<std::string> claves;
    void SetUp() override {
        carpeta = prueba_carpeta() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Files left by an earlier run would be taken as a previous or best run, so the folder is
        // emptied before it becomes the user folder.
        fs::remove_all(carpeta);
        fs::create_directories(carpeta);
        snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", carpeta.c_str());
        mods_contexto = nullptr;
        mods_cuadro_contador = 0;
        reloj_us = 0;
        // Installed before any test body runs, so no start time can be taken from the real clock
        // and then compared with the false one.
        speedrun_reloj = reloj_prueba;
    }
    void TearDown() override {
        // A name that was set twice, or already removed by the test itself, is harmless here:
        // unsetenv accepts a variable that does not exist.
        for (const std::string &c : claves) unsetenv(c.c_str());
        // Both are global function pointers. Left alone, they would still lead to this file's
        // false clock and block recorder in later tests.
        speedrun_reloj = plataforma_microsegundos;
        speedrun_panel = plataforma_hud_speedrun;
    }
    void poner(const std::string &clave, const std::string &valor) {
        std::string k = "TESSARN_" + clave;
        // The value is replaced if the variable already exists, which lets a loop change one
        // setting from case to case. A speedrun setting takes effect at the next speedrun_iniciar,
        // not at once; the language is picked up later, when text is made.
        setenv(k.c_str(), valor.c_str(), 1);
        claves.push_back(k);
    }
    std::string ruta(const std::string &nombre) { return carpeta + "/" + nombre; }
    // Leaving the title menu with the entry b chosen.
    void salir_del_menu(int32_t b) {
        // The chosen entry is stored before the event is sent, because the handler decides by it:
        // 0 starts a run, 1 is LOAD, and 2 is treated as neither.
        speedrun.boton_menu = b;
        EventoDatos d{};
        d.extra = 1;
        d.valor = 4;
        speedrun_nuevo_juego(EVENTO_PANTALLA, &d, nullptr);
    }
};

TEST_F(SpeedrunPartes, NombresYArchivosDeSplits) {
    EXPECT_STREQ(speedrun_nombre_rival(37), "Obsalind");
    // Positions 20 to 29 are named as mages 1 to 10, so the number is the position minus 19.
    // Outside 0 to 38 the result is an empty string and not a null pointer, which lets callers
    // print it unchecked.
    EXPECT_STREQ(speedrun_nombre_rival(20), "Mago 1");
    EXPECT_STREQ(speedrun_nombre_rival(29), "Mago 10");
    EXPECT_STREQ(speedrun_nombre_rival(39), "");
    EXPECT_STREQ(speedrun_nombre_rival(-1), "");
    for (int i = 0; i < 39; i++) EXPECT_NE(speedrun_nombre_rival(i)[0], 0) << i;

    // The line without a separator and the one with 120 letters are skipped whole, while a line
    // with an empty name is kept. That leaves 3 + 70 = 73 usable lines for 64 places: reading
    // stops when the array is full, with R60 in the last place.
    std::string texto = "Tavrin;1500\nsin separador\n" + std::string(120, 'x') + ";9\nUn nombre de veinticuatro;77\n;5\n";
    for (int i = 0; i < 70; i++) texto += "R" + std::to_string(i) + ";" + std::to_string(i) + "\n";
    escribir(ruta("s.txt"), texto);
    SplitSpeedrun s[64];
    ASSERT_EQ(speedrun_leer_splits(ruta("s.txt").c_str(), s), 64);
    EXPECT_STREQ(s[0].nombre, "Tavrin");
    EXPECT_EQ(s[0].ms, 1500u);
    EXPECT_STREQ(s[1].nombre, "Un nombre de veinticuat");  // 23 characters kept
    EXPECT_EQ(s[1].ms, 77u);
    EXPECT_STREQ(s[2].nombre, "");
    EXPECT_STREQ(s[3].nombre, "R0");
    EXPECT_EQ(speedrun_leer_splits(ruta("no-existe.txt").c_str(), s), 0);
}

TEST_F(SpeedrunPartes, RegistrosDelMando) {
    poner("SPEEDRUN", "1");
    speedrun_iniciar();
    ASSERT_EQ(speedrun.etapa, 1u);
    speedrun_filtro_mando(0, 0x4000);  // frame 0 is never recorded
    mods_cuadro_contador = 5;
    // The filter hands back the buttons it was given: recording must not change what the game
    // receives.
    EXPECT_EQ(speedrun_filtro_mando(0, 0x0010), 0x0010);
    EXPECT_EQ(speedrun_filtro_mando(0, 0x0020), 0x0020);  // a second change in frame 5
    EXPECT_EQ(speedrun_filtro_mando(1, 0x1234), 0x1234);  // port 2 is not recorded
    mods_cuadro_contador = 6;
    speedrun_filtro_mando(0, 0x0020);
    mods_cuadro_contador = 9;
    speedrun_filtro_mando(0, 0);
    // Five calls after frame 0 leave two records. Frame 5 keeps only its last value, 0x0020, frame
    // 6 repeats it and adds nothing, and the release in frame 9 is stored as 0.
    ASSERT_EQ(speedrun.cantidad, 2u);
    EXPECT_EQ(speedrun.cambios[0].cuadro, 5u);
    EXPECT_EQ(speedrun.cambios[0].botones, 0x0020);
    EXPECT_EQ(speedrun.cambios[1].cuadro, 9u);
    EXPECT_EQ(speedrun.cambios[1].botones, 0);
    // Without SPEEDRUN nothing is armed.
    unsetenv("TESSARN_SPEEDRUN");
    // Starting again also drops the two records made above, so a session that is not armed holds
    // nothing from the one before.
    speedrun_iniciar();
    EXPECT_EQ(speedrun.etapa, 0u);
    EXPECT_EQ(speedrun_filtro_mando(0, 0x4000), 0x4000);
    EXPECT_EQ(speedrun.cantidad, 0u);
}

std::string cabecera(uint32_t n, uint32_t inicio, uint32_t fin, uint32_t ms, uint32_t valido) {
    // The header is six 32-bit words, 24 bytes: the mark, the number of records, the first and
    // last frame, the milliseconds and the validity. The first word is a placeholder that the four
    // letters overwrite.
    uint32_t c[6] = {0, n, inicio, fin, ms, valido};
    memcpy(c, "TFR1", 4);
    return std::string((const char *)c, sizeof c);
}

TEST_F(SpeedrunPartes, GrabacionesQueNoSeLeen) {
    std::string buena = cabecera(2, 10, 20, 167, 0);
    // Each record is 8 bytes, a frame and then the buttons, so the good file has 24 + 16 = 40
    // bytes and agrees with the count of 2 in its header.
    uint32_t r[4] = {10, 0x4000, 20, 0};
    buena += std::string((const char *)r, sizeof r);
    escribir(ruta("buena.tfr"), buena);
    poner("REPRODUCIR", ruta("buena.tfr"));
    speedrun_iniciar();
    EXPECT_EQ(speedrun.etapa, 1u);
    EXPECT_EQ(speedrun.reproduciendo, 1u);
    EXPECT_EQ(speedrun.cuadro_fin_esperado, 20u);

    std::string otra_magia = buena;
    otra_magia[3] = '2';
    // Each file breaks one expectation: a wrong mark, a huge count with no records behind it, one
    // byte too few, one byte too many, and a file that ends after the mark. The length must match
    // the count exactly in both directions.
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"otra-magia", otra_magia},
        {"demasiados", cabecera(50000001, 0, 0, 0, 0)},
        {"corta", buena.substr(0, buena.size() - 1)},
        {"larga", buena + "x"},
        {"sin-cabecera", "TFR1"},
    };
    for (const auto &c : casos) {
        escribir(ruta(c.first), c.second);
        poner("REPRODUCIR", ruta(c.first));
        poner("SPEEDRUN", "1");  // the mode stays off even so
        std::string log = prueba_registro([] { speedrun_iniciar(); });
        // The good recording was loaded just before the loop, so these zeros also show that a
        // failed load clears the earlier playback.
        EXPECT_EQ(speedrun.etapa, 0u) << c.first;
        EXPECT_EQ(speedrun.reproduciendo, 0u) << c.first;
        EXPECT_TRUE(prueba_tiene(log, "speedrun: no pude leer la grabación " + ruta(c.first))) << log;
    }
    poner("REPRODUCIR", ruta("no-existe.tfr"));
    std::string log = prueba_registro([] { speedrun_iniciar(); });
    EXPECT_EQ(speedrun.etapa, 0u);
    EXPECT_TRUE(prueba_tiene(log, "no pude leer la grabación")) << log;
}

std::string splits(int n, uint32_t ultimo) {
    std::string t;
    // Times rise by a second a line except the last, which is given: splits(3, 4000) holds 1000,
    // 2000 and 4000. The rotation looks at the number of lines and the final time, so those are
    // the two values a caller chooses.
    for (int i = 0; i < n; i++) t += "R" + std::to_string(i) + ";" + std::to_string(i + 1 == n ? ultimo : 1000u * (i + 1)) + "\n";
    return t;
}

TEST_F(SpeedrunPartes, RotacionDeLosSplits) {
    struct Caso {
        const char *nombre;
        int previa, mejor;
        uint32_t ultimo_previa, ultimo_mejor;
        bool reemplaza;
    };
    // The number of splits decides first and the final time only breaks a tie. Five splits ending
    // at 9000 beat four ending at 4000, and three ending at 100 do not. With four on each side
    // 3900 wins and 4100 loses, and without a best file the previous run becomes the best.
    const Caso casos[] = {
        {"cinco-contra-cuatro", 5, 4, 9000, 4000, true},
        {"cuatro-mas-rapida", 4, 4, 3900, 4000, true},
        {"cuatro-mas-lenta", 4, 4, 4100, 4000, false},
        {"tres-contra-cuatro", 3, 4, 100, 4000, false},
        {"sin-mejor", 2, 0, 2000, 0, true},
    };
    poner("SPEEDRUN", "1");
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        fs::remove_all(carpeta);
        fs::create_directories(carpeta);
        // The current file stands for the run before this one. Starting a new game must move it
        // away before the first split of the new run is written.
        escribir(ruta("speedrun-splits.txt"), splits(c.previa, c.ultimo_previa));
        escribir(ruta("speedrun-splits-anterior.txt"), "viejo;1\n");
        if (c.mejor) escribir(ruta("speedrun-splits-mejor.txt"), splits(c.mejor, c.ultimo_mejor));
        speedrun_iniciar();
        mods_cuadro_contador = 100;
        salir_del_menu(0);
        EXPECT_EQ(speedrun.etapa, 2u);
        EXPECT_FALSE(fs::exists(ruta("speedrun-splits.txt")));
        // The previous run replaces the older one whether or not it was good enough to become the
        // best.
        EXPECT_EQ(leer(ruta("speedrun-splits-anterior.txt")), splits(c.previa, c.ultimo_previa));
        std::string mejor = c.reemplaza ? splits(c.previa, c.ultimo_previa) : splits(c.mejor, c.ultimo_mejor);
        EXPECT_EQ(leer(ruta("speedrun-splits-mejor.txt")), mejor);
        // The best run in memory must be the one chosen by the rotation, not what the file held
        // earlier; otherwise the panel would compare against a run that has been beaten.
        EXPECT_EQ(speedrun.cantidad_mejor, c.reemplaza ? c.previa : c.mejor);
    }
    // An empty current file is only removed.
    fs::remove_all(carpeta);
    fs::create_directories(carpeta);
    escribir(ruta("speedrun-splits.txt"), "");
    escribir(ruta("speedrun-splits-anterior.txt"), "viejo;1\n");
    // A run with no splits must not push the last real one out of the previous file, so that file
    // still has its old line.
    speedrun_iniciar();
    salir_del_menu(0);
    EXPECT_FALSE(fs::exists(ruta("speedrun-splits.txt")));
    EXPECT_EQ(leer(ruta("speedrun-splits-anterior.txt")), "viejo;1\n");
}

TEST_F(SpeedrunPartes, MenuLoadYMagos) {
    poner("SPEEDRUN", "1");
    speedrun_iniciar();
    salir_del_menu(1);  // LOAD while armed: no clock
    EXPECT_EQ(speedrun.etapa, 1u);
    // The clock reads 5 s when the run starts and 7 s at the first split, so that split must be
    // 2000: times count from the start of the run.
    reloj_us = 5000000;
    mods_cuadro_contador = 40;
    salir_del_menu(0);
    ASSERT_EQ(speedrun.etapa, 2u);
    EXPECT_EQ(speedrun.cuadro_inicio, 40u);
    reloj_us += 2000000;
    speedrun_split(0, speedrun_ms());
    // Positions 27 and 21 are both mages. They are named by the order in which they fall, so 27
    // becomes Mago 1 and 21 becomes Mago 2, and orden_magos keeps which ones they were.
    speedrun_split(27, 2500);
    speedrun_split(3, 3000);
    speedrun_split(21, 3500);  // the second mage beaten, whatever its number
    speedrun_split(39, 1);     // no such opponent
    // The call for position 39 leaves no entry, so five calls give four splits.
    ASSERT_EQ(speedrun.cantidad_splits, 4);
    EXPECT_EQ(speedrun.splits[0].ms, 2000u);
    EXPECT_STREQ(speedrun.splits[1].nombre, "Mago 1");
    EXPECT_STREQ(speedrun.splits[3].nombre, "Mago 2");
    EXPECT_EQ(speedrun.orden_magos[0], 27);
    EXPECT_EQ(speedrun.orden_magos[1], 21);
    EXPECT_EQ(leer(ruta("speedrun-splits.txt")), "Tavrin;2000\nMago 1;2500\nQuessa;3000\nMago 2;3500\n");
    // Back on the menu and LOAD: the run goes on; NEW GAME: it starts again.
    speedrun.en_menu_inicio = 1;
    salir_del_menu(1);
    EXPECT_EQ(speedrun.en_menu_inicio, 0u);
    // The start frame is unchanged, so the time spent on the menu and in loading still belongs to
    // the run.
    EXPECT_EQ(speedrun.cuadro_inicio, 40u);
    speedrun.en_menu_inicio = 1;
    salir_del_menu(2);  // neither: still at the menu
    EXPECT_EQ(speedrun.en_menu_inicio, 1u);
    mods_cuadro_contador = 900;
    salir_del_menu(0);
    EXPECT_EQ(speedrun.cuadro_inicio, 900u);
    EXPECT_EQ(speedrun.cantidad_splits, 0);
    // Starting again rotates the files as at the first start: the abandoned run is kept as the
    // previous one.
    EXPECT_EQ(leer(ruta("speedrun-splits-anterior.txt")), "Tavrin;2000\nMago 1;2500\nQuessa;3000\nMago 2;3500\n");
}

// Ends a run of `cuadros` frames that took `us` on the clock.
void terminar_tras(uint64_t cuadros, uint64_t us) {
    // Needs a speedrun_iniciar before it. Frame 100 and 1 s are the start, so a calculation that
    // forgot to subtract them would show in the results.
    reloj_us = 1000000;
    mods_cuadro_contador = 100;
    speedrun.boton_menu = 0;
    EventoDatos d{};
    d.extra = 1;
    d.valor = 4;
    speedrun_nuevo_juego(EVENTO_PANTALLA, &d, nullptr);
    mods_cuadro_contador += 1;
    // The button goes down in frame 101 and is never released, which makes one record; closing the
    // recording adds the second.
    speedrun_filtro_mando(0, 0x4000);
    mods_cuadro_contador = 100 + cuadros;
    reloj_us += us;
    // Position 37 is the last opponent's defeat, noted at the final time before the run is closed.
    speedrun_split(37, speedrun_ms());
    speedrun_terminar();
}

TEST_F(SpeedrunPartes, ValidezPorElReloj) {
    struct Caso {
        const char *nombre, *clave;
        uint64_t us;
        int valido;
    };
    // At 16683 microseconds a frame, 6000 frames take 100098000, about 100.1 s. A run is valid
    // when the clock agrees with its frames.
    const uint64_t cuadros = 6000, justo = cuadros * 16683;
    // A clock just above 98 per cent of the expected time still counts, half of it does not. The
    // two test settings spoil the run even at the right pace, so a rehearsal cannot pass for a
    // real one.
    const Caso casos[] = {
        {"al-ritmo", nullptr, justo, 1},
        {"al-98", nullptr, (uint64_t)(justo * 0.98) + 1, 1},
        {"acelerada", nullptr, justo / 2, 0},
        {"prueba-fin", "SPEEDRUN_PRUEBA_FIN", justo, 0},
        {"prueba-vencidos", "SPEEDRUN_PRUEBA_VENCIDOS", justo, 0},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        fs::remove_all(carpeta);
        fs::create_directories(carpeta);
        poner("SPEEDRUN", "1");
        if (c.clave) poner(c.clave, "1");
        speedrun_iniciar();
        speedrun.disco_conocido = 0;
        std::string log = prueba_registro([&] { terminar_tras(cuadros, c.us); });
        // Removed at once, because the next case starts in the same environment and would also be
        // marked as not valid.
        if (c.clave) unsetenv((std::string("TESSARN_") + c.clave).c_str());
        EXPECT_EQ(speedrun.etapa, 3u);
        char esperado[300];
        // The whole text is compared, so the order of the keys is fixed too. Milliseconds are cut,
        // not rounded: 100098000 microseconds give ms=100098.
        snprintf(esperado, sizeof esperado,
                 "ms=%llu\ncuadros=%llu\ninicio=100\nfin=%llu\nvalido=%d\noriginal=0\ndisco=0000000000000000\ndrop=0\n",
                 (unsigned long long)(c.us / 1000), (unsigned long long)cuadros, (unsigned long long)(100 + cuadros),
                 c.valido);
        EXPECT_EQ(leer(ruta("speedrun-resultado.txt")), esperado);
        EXPECT_EQ(prueba_tiene(log, "NO VALE"), !c.valido) << log;
        std::string tfr = leer(ruta("speedrun.tfr"));
        ASSERT_EQ(tfr.size(), 24u + 16u);
        EXPECT_EQ(tfr.substr(0, 24), cabecera(2, 100, 100 + cuadros, (uint32_t)(c.us / 1000), c.valido));
        uint32_t cierre[2];
        // The second record starts at 24 + 8 = 32. It carries the final frame even though the
        // buttons did not change there, so the recording reaches the end of the run.
        memcpy(cierre, tfr.data() + 32, 8);
        EXPECT_EQ(cierre[0], 100 + cuadros);
        EXPECT_EQ(cierre[1], 0x4000u);  // the pad held at the end, reserved half 0
        // Fake splits write no split file.
        EXPECT_EQ(fs::exists(ruta("speedrun-splits.txt")), c.clave == nullptr || !strcmp(c.clave, "SPEEDRUN_PRUEBA_FIN"));
    }
}

TEST_F(SpeedrunPartes, UnaEscrituraFallidaGuardaLosArchivos) {
    poner("SPEEDRUN", "1");
    const std::string previa = "previa", resultado_previo = "ms=1\n";
    struct Caso {
        const char *nombre;
        const char *tapado;  // the temporary file that cannot be written
        bool tfr_queda, resultado_queda;
    };
    // /dev/full in the temporary's place fails at the write or the close, as a full
    // disc does; a folder there fails at the open.
    const Caso casos[] = {
        {"grabacion-llena", "speedrun.tfr.tmp", true, true},
        {"resultado-lleno", "speedrun-resultado.txt.tmp", false, true},
        {"grabacion-carpeta", "speedrun.tfr.tmp", true, true},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        // Removing the folder takes away the link from the last case and not the device it points
        // to.
        fs::remove_all(carpeta);
        fs::create_directories(carpeta);
        escribir(ruta("speedrun.tfr"), previa);
        escribir(ruta("speedrun-resultado.txt"), resultado_previo);
        // The obstacle sits on the temporary name because the new contents go there first and
        // replace the real file only when complete.
        if (strstr(c.nombre, "carpeta")) fs::create_directories(ruta(c.tapado));
        else fs::create_symlink("/dev/full", ruta(c.tapado));
        speedrun_iniciar();
        speedrun.disco_conocido = 0;
        terminar_tras(60, 60 * 16683);
        EXPECT_EQ(leer(ruta("speedrun.tfr")) == previa, c.tfr_queda);
        EXPECT_EQ(leer(ruta("speedrun-resultado.txt")), resultado_previo);
    }
    // The split file the same way.
    fs::remove_all(carpeta);
    fs::create_directories(carpeta);
    speedrun_iniciar();
    salir_del_menu(0);
    speedrun_split(0, 10);
    // The link is placed after a first good split, so there is a file to lose. The second split
    // fails to write and the first must still be readable in full.
    fs::create_symlink("/dev/full", ruta("speedrun-splits.txt.tmp"));
    speedrun_split(1, 20);
    EXPECT_EQ(leer(ruta("speedrun-splits.txt")), "Tavrin;10\n");
}

TEST_F(SpeedrunPartes, RecordatorioCadaOchoMinutos) {
    poner("SPEEDRUN", "1");
    poner("SPEEDRUN_AVISO", "Recuerda tu ficha");
    speedrun_iniciar();
    speedrun.disco_conocido = 0;
    std::vector<uint32_t> minutos;
    reloj_us = 0;
    salir_del_menu(0);
    for (uint32_t m = 0; m <= 25; m++) {
        // The extra half second keeps each reading clear of the exact minute. The run began at 0,
        // so minute m of the loop is also minute m of the run.
        reloj_us = (uint64_t)m * 60000000 + 500000;
        // Cleared before each call, so a text found afterwards was set by that call and is not
        // left from an earlier minute.
        overlays.aviso[0] = 0;
        speedrun_cuadro();
        if (!strcmp(overlays.aviso, "Recuerda tu ficha")) minutos.push_back(m);
    }
    // The start of the run gives no reminder: the first comes after a full interval.
    EXPECT_EQ(minutos, (std::vector<uint32_t>{8, 16, 24}));
    // Back at the menu the reminder waits.
    speedrun.en_menu_inicio = 1;
    // Forty minutes is again a multiple of eight, so a reminder would be due if the player were
    // not at the menu. The ull suffix keeps 2400000000 from overflowing a 32-bit int.
    reloj_us = 40ull * 60000000;
    overlays.aviso[0] = 0;
    speedrun_cuadro();
    EXPECT_EQ(overlays.aviso[0], 0);
}

// One state of the panel, given in equal form to the C++ code and to the Python model. In etapa, 1
// is waiting, 2 running and 3 finished; an empty promo means there is none.
struct CasoPanel {
    const char *nombre;
    uint32_t etapa, en_menu, valido, ms;
    std::vector<std::pair<std::string, uint32_t>> splits, mejor;
    std::vector<int> magos;  // opponent index of each mage beaten, in order
    const char *promo;
    uint64_t reloj;
    bool ingles;
};

std::string json_texto(const std::string &t) {
    std::string r = "\"";
    // Only quotation marks are escaped, so the texts used in the cases must have no backslashes or
    // control characters.
    for (char c : t) r += c == '"' ? std::string("\\\"") : std::string(1, c);
    return r + "\"";
}

std::string json_splits(const std::vector<std::pair<std::string, uint32_t>> &v) {
    std::string r = "[";
    // Builds a list of pairs such as [["Tavrin",50000],["Mago 1",120000]], and [] when there are
    // no splits.
    for (size_t i = 0; i < v.size(); i++) r += (i ? "," : "") + std::string("[") + json_texto(v[i].first) + "," + std::to_string(v[i].second) + "]";
    return r + "]";
}

void llenar(SplitSpeedrun *destino, int32_t *cantidad, const std::vector<std::pair<std::string, uint32_t>> &v) {
    *cantidad = (int32_t)v.size();
    // The destination must have room for all the entries, as nothing here limits them. Longer
    // names are cut to the field and still end in a zero.
    for (size_t i = 0; i < v.size(); i++) {
        snprintf(destino[i].nombre, sizeof destino[i].nombre, "%s", v[i].first.c_str());
        destino[i].ms = v[i].second;
    }
}

std::vector<HudSpeedrun> bloques;
// The block is copied because the test looks at it much later, after the other cases have run.
void grabar_bloque(const HudSpeedrun *h) { bloques.push_back(*h); }

TEST_F(SpeedrunPartes, PanelComoElModelo) {
    // One name in the best run is no opponent's, so the panel must cope with a split that has no
    // place on the bar. Mago 2 follows it to show that the later entries still count.
    const std::vector<std::pair<std::string, uint32_t>> mejor = {
        {"Tavrin", 60000}, {"Mago 1", 150000}, {"Oleska", 400000}, {"Fuera de la tabla", 450000}, {"Mago 2", 500000}};
    // Times are in milliseconds and clock readings in microseconds. The promo cases repeat one
    // state at 4 s and at 8 s, because what is shown then depends on the clock as well as on the
    // run.
    const std::vector<CasoPanel> casos = {
        {"esperando", 1, 0, 0, 0, {}, {}, {}, "", 0, false},
        {"esperando-en-ingles", 1, 0, 0, 0, {}, mejor, {}, "", 0, true},
        {"corriendo-sin-mejor", 2, 0, 0, 45000, {{"Tavrin", 30000}}, {}, {}, "", 0, false},
        {"por-delante", 2, 0, 0, 130000, {{"Tavrin", 50000}, {"Mago 1", 120000}}, mejor, {29}, "", 0, false},
        {"por-detras", 2, 0, 0, 3810000, {{"Tavrin", 70000}, {"Mago 1", 3800000}}, mejor, {25}, "", 0, false},
        {"fantasma-en-el-tercero", 2, 0, 0, 200000, {{"Tavrin", 61000}}, mejor, {}, "", 0, false},
        {"nombre-fuera-del-mejor", 2, 0, 0, 90000, {{"Quessa", 80000}}, mejor, {}, "", 0, false},
        {"de-vuelta-en-el-menu", 2, 1, 0, 0, {{"Tavrin", 50000}}, mejor, {}, "", 0, false},
        {"terminada-valida", 3, 0, 1, 900000, {{"Tavrin", 50000}, {"Obsalind", 899000}}, mejor, {}, "", 0, false},
        {"terminada-no-valida", 3, 0, 0, 900000, {{"Tavrin", 50000}}, {}, {}, "", 0, false},
        {"promo-esperando-par", 1, 0, 0, 0, {}, {}, {}, "Mira mi canal", 8000000, false},
        {"promo-esperando-impar", 1, 0, 0, 0, {}, {}, {}, "Mira mi canal", 4000000, false},
        {"promo-corriendo-1", 2, 0, 0, 1000, {}, {}, {}, "Mira mi canal", 4000000, false},
        {"promo-corriendo-2", 2, 0, 0, 1000, {}, {}, {}, "Mira mi canal", 8000000, false},
        {"promo-terminada", 3, 0, 1, 1000, {{"Obsalind", 900}}, {}, {}, "Mira mi canal", 0, false},
    };
    std::string estados = "[";
    std::string nombres = "[";
    for (int i = 0; i < 39; i++) nombres += (i ? "," : "") + json_texto(speedrun_nombre_rival(i));
    nombres += "]";
    speedrun_panel = grabar_bloque;
    bloques.clear();
    for (size_t k = 0; k < casos.size(); k++) {
        const CasoPanel &c = casos[k];
        // Starting afresh for each case removes the splits and the mage order of the one before;
        // the fields are then written over the clean state.
        speedrun_iniciar();
        speedrun.disco_conocido = 0;
        speedrun.etapa = c.etapa;
        speedrun.en_menu_inicio = c.en_menu;
        speedrun.valido = c.valido;
        snprintf(speedrun.promo, sizeof speedrun.promo, "%s", c.promo);
        llenar(speedrun.splits, &speedrun.cantidad_splits, c.splits);
        llenar(speedrun.mejor, &speedrun.cantidad_mejor, c.mejor);
        std::string magos = "[";
        for (int m = 0; m < 10; m++) {
            // Places without a beaten mage hold 0xFFFF. Zero would not do, since it is the
            // position of a real opponent.
            speedrun.orden_magos[m] = m < (int)c.magos.size() ? (uint16_t)c.magos[m] : 0xFFFF;
            magos += (m ? "," : "") + std::to_string(speedrun.orden_magos[m]);
        }
        reloj_us = c.reloj;
        if (c.ingles) poner("IDIOMA_APP", "en");
        // This call sends the block through speedrun_panel to grabar_bloque. The language is set
        // just before it and removed just after, so one English case does not change the rest.
        speedrun_huella_disco(c.ms);
        unsetenv("TESSARN_IDIOMA_APP");
        estados += std::string(k ? "," : "") + "{\"nombres\":" + nombres + ",\"etapa\":" + std::to_string(c.etapa) +
                   ",\"en_menu\":" + std::to_string(c.en_menu) + ",\"valido\":" + std::to_string(c.valido) +
                   ",\"ms\":" + std::to_string(c.ms) + ",\"splits\":" + json_splits(c.splits) +
                   ",\"mejor\":" + json_splits(c.mejor) + ",\"orden_magos\":" + magos + "]" +
                   ",\"promo\":" + json_texto(c.promo) + ",\"reloj_us\":" + std::to_string(c.reloj) +
                   ",\"ingles\":" + (c.ingles ? "true" : "false") + "}";
    }
    estados += "]";
    escribir(ruta("estados.json"), estados);
    ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {modelo(), "panel", ruta("estados.json")});
    ASSERT_EQ(r.estado, 0) << r.errores;
    std::istringstream modelo_lineas(r.salida);
    // One block a case is needed before the loop below may pair them by index. The model answers
    // in the same order, one line a state.
    ASSERT_EQ(bloques.size(), casos.size());
    for (size_t k = 0; k < casos.size(); k++) {
        const HudSpeedrun &h = bloques[k];
        char cabeza[200];
        // Positions are compared as text with four decimals, so tiny differences between float and
        // Python arithmetic do not count.
        snprintf(cabeza, sizeof cabeza, "%d %u %d %.4f %.4f %d [%s]", h.modo, h.milisegundos, h.cantidad, h.progreso,
                 h.marca, h.color_etiqueta, h.etiqueta);
        std::string linea = cabeza;
        for (int i = 0; i < h.cantidad; i++) {
            char m[40];
            snprintf(m, sizeof m, " %.4f:%u:%u", h.marcas[i].posicion, h.marcas[i].miniatura, h.marcas[i].alcanzada);
            linea += m;
        }
        std::string esperada;
        // If the model printed too few lines, esperada stays empty and the case fails by name.
        std::getline(modelo_lineas, esperada);
        EXPECT_EQ(linea, esperada) << casos[k].nombre;
    }
    // What a person reads on the bar, spelled out once.
    EXPECT_STREQ(bloques[1].etiqueta, "Starts at NEW GAME");
    // Mago 1 fell at 120000 against 150000 in the best run, 30 s ahead. In the next case 3800000 -
    // 150000 = 3650000 is 1 hour and 50 seconds behind.
    EXPECT_STREQ(bloques[3].etiqueta, "Mago 1 -0:30");
    // Place 20 on the bar belongs to the first mage beaten, and its picture is that mage's own,
    // 29.
    EXPECT_EQ(bloques[3].marcas[20].miniatura, 29);
    EXPECT_STREQ(bloques[4].etiqueta, "Mago 1 +1:00:50");
    EXPECT_EQ(bloques[4].marca < 0, false);
    // A negative mark means that there is no best run to show, as in the first case; the case
    // above it has one, so its mark must not be negative.
    EXPECT_EQ(bloques[0].marca, -1.0f);
    EXPECT_EQ(bloques[7].modo, 0);
}

TEST_F(SpeedrunPartes, RetratosComoElModelo) {
    // The model writes both the portrait data and the thumbnails expected from it, so the test
    // needs no game files.
    ResultadoProceso r =
        prueba_ejecutar("/usr/bin/python3", {modelo(), "retratos", ruta("retratos.bin"), ruta("miniaturas.rgba")});
    ASSERT_EQ(r.estado, 0) << r.errores;
    std::string datos = leer(ruta("retratos.bin")), esperadas = leer(ruta("miniaturas.rgba"));
    // Both sizes are checked first because the conversion gets a bare pointer without a length,
    // and memcmp reads as many bytes as the model wrote. The 38 pictures of 48 x 48 x 4 bytes make
    // 350208.
    ASSERT_EQ(datos.size(), 96256u);
    ASSERT_EQ(esperadas.size(), 38u * 48 * 48 * 4);
    // Static, so that some 340 KB do not go on the stack.
    static uint8_t salida[38][48 * 48 * 4];
    speedrun_convertir_retratos((const uint8_t *)datos.data(), salida);
    EXPECT_EQ(memcmp(salida, esperadas.data(), esperadas.size()), 0);
}

TEST_F(SpeedrunPartes, VisorSinFotosYBarraDeBusqueda) {
    // The explicit length of 8 is needed because the record contains zero bytes, which would
    // otherwise end the text after the first character. It is frame 10 with no buttons pressed.
    escribir(ruta("r.tfr"), cabecera(1, 10, 500, 8190, 1) + std::string("\x0A\0\0\0\0\0\0\0", 8));
    poner("REPRODUCIR", ruta("r.tfr"));
    // What the verifier sets cannot change the run it checks, nor show a promo.
    poner("SPEEDRUN_PROMO", "mi canal");
    poner("SPEEDRUN_AVISO", "recuerda");
    poner("SPEEDRUN_PRUEBA_FIN", "1");
    poner("SPEEDRUN_PRUEBA_VENCIDOS", "3");
    speedrun_iniciar();
    ASSERT_EQ(speedrun.reproduciendo, 1u);
    EXPECT_EQ(speedrun.promo[0], 0);
    EXPECT_EQ(speedrun.aviso[0], 0);
    EXPECT_EQ(speedrun.prueba_fin, 0u);
    EXPECT_EQ(speedrun.prueba_vencidos, 0);
    // The run starts at the frame that the recording's header gives as its start.
    mods_cuadro_contador = 10;
    salir_del_menu(0);
    EXPECT_EQ(speedrun.cantidad_splits, 0);
    mods_cuadro_contador = 15;
    speedrun_split(0, speedrun_ms());
    mods_cuadro_contador = 20;
    // Tavrin's defeat lies behind, and no snapshot is kept: nothing happens.
    std::string log = prueba_registro([] { speedrun_clic(0); });
    EXPECT_FALSE(prueba_tiene(log, "clic en")) << log;
    EXPECT_EQ(speedrun_saltando(), 0);
    // The seek bar at 0.5 is slot 19: an opponent not beaten, run to until it is.
    overlays.barra_posicion = 0.5f;
    log = prueba_registro([] { speedrun_visor(); });
    EXPECT_TRUE(prueba_tiene(log, "speedrun: clic en Aldric (hasta vencerlo, cuadro 20 ahora)")) << log;
    EXPECT_EQ(speedrun_saltando(), 1);
    // The time comes from the frames and not from the clock: 10 frames since the start are about
    // 0.17 s, shown as 0:00.
    EXPECT_STREQ(plataforma.cartel, "Yendo a Aldric (0:00)");
    EXPECT_EQ(plataforma.cartel_modo, 1);
    // While a jump is under way the interval is 100 and the sign stays up; both have to be undone
    // when it ends, as checked below.
    EXPECT_EQ(plataforma.intervalo, 100);
    EXPECT_EQ(overlays.cartel_puntos, 1);
    poner("IDIOMA_APP", "en");
    mods_cuadro_contador = 10 + 216000;  // 3603.5 s of the game's frames
    // 216000 frames of 16683 microseconds are 3603.5 s, shown as 1:00:03. The sign is written
    // again during the jump, so it follows both the time and the language.
    speedrun_cartel();
    EXPECT_STREQ(plataforma.cartel, "Going to Aldric (1:00:03)");
    unsetenv("TESSARN_IDIOMA_APP");
    // The defeat alone does not end the jump. The next speedrun_visor sees that the wanted
    // opponent has fallen and stops there.
    speedrun_split(19, speedrun_ms());
    log = prueba_registro([] { speedrun_visor(); });
    EXPECT_TRUE(prueba_tiene(log, "speedrun: salto listo en el cuadro 216010 (llegó)")) << log;
    EXPECT_EQ(speedrun_saltando(), 0);
    EXPECT_EQ(plataforma.intervalo, 0);
    EXPECT_STREQ(plataforma.cartel, "");
    EXPECT_EQ(overlays.cartel_puntos, 0);
}

}  // namespace
