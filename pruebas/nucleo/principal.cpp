// The engine as a whole process: options, exit statuses, the exit report and the
// guest programs' verdicts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pruebas/comun/apoyo.h"

namespace {

std::string motor() { return prueba_build("tessarn"); }
std::string programa(const std::string &n) { return prueba_build("pruebas/mips/" + n + ".exe"); }

ResultadoProceso correr(std::initializer_list<std::string> args) { return prueba_ejecutar(motor(), args); }

// Compared byte for byte with the end of the error output, so a change to the engine's usage text
// has to be repeated here.
const char USO[] =
    "uso: tessarn [--disco <imagen>] [--exe <XDRP_305.72>] [--tarjeta1 <.mcd>] [--cuadros N] [--rapido] "
    "[--captura <.bmp> [--captura-cuadro N]] [--log 0-3] [--interpretar] [--comparar N] [--traza]\n"
    "     (o DISC=... en environment.txt)\n";

void escribir(const std::string &ruta, const std::string &bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before an
    // engine is started on the file.
    std::ofstream(ruta, std::ios::binary) << bytes;
}

// A "PS-X EXE" header with the given fields and a text of n zero words.
std::string exe(uint32_t pc, uint32_t texto, uint32_t tamano, size_t bytes_texto) {
    // The header takes 2048 bytes, and the fields not set below stay zero.
    std::string h(2048, '\0');
    h.replace(0, 8, "PS-X EXE");
    // Copies the value in host byte order, which matches the little-endian header on a
    // little-endian host.
    auto poner = [&](size_t off, uint32_t v) { memcpy(&h[off], &v, 4); };
    poner(0x10, pc);
    poner(0x18, texto);
    poner(0x1C, tamano);
    // The size in the header and the bytes that follow it are separate arguments, so a test can
    // make them disagree.
    return h + std::string(bytes_texto, '\0');
}

TEST(Principal, UsoYOpcionesMalas) {
    struct Caso {
        std::vector<std::string> args;
        int estado;
        std::string errores;
    } casos[] = {
        {{}, 2, USO},
        {{"--nada"}, 2, "opción desconocida: --nada\n"},
        {{"--log"}, 2, "opción desconocida: --log\n"},
        {{"--exe"}, 2, "opción desconocida: --exe\n"},
        {{"--traza-interp", "80010000", "80020000"}, 2, "opción desconocida: --traza-interp\n"},
    };
    for (const Caso &c : casos) {
        std::vector<std::string> a = c.args;
        ResultadoProceso r{-1, {}, {}};
        // correr takes an initializer list, which can't be made from a vector at run time, so the
        // argument count picks the call. The default branch reads exactly three arguments; a case
        // with two would index past the end.
        switch (a.size()) {
        case 0: r = correr({}); break;
        case 1: r = correr({a[0]}); break;
        default: r = correr({a[0], a[1], a[2]}); break;
        }
        EXPECT_EQ(r.estado, c.estado) << c.errores;
        // The configuration loader's platform log line may come first.
        ASSERT_GE(r.errores.size(), c.errores.size());
        // Compares the tail alone, which allows for log lines before the message. The size check
        // above keeps the subtraction from wrapping.
        EXPECT_EQ(r.errores.substr(r.errores.size() - c.errores.size()), c.errores);
    }
}

TEST(Principal, EjecutablesQueNoCargan) {
    std::string dir = prueba_carpeta();
    std::string corto = dir + "/corto.exe", ajeno = dir + "/ajeno.exe", fuera = dir + "/fuera.exe",
                grande = dir + "/grande.exe";
    // Eight bytes: the right signature, but far less than a whole header.
    escribir(corto, "PS-X EXE");
    // Long enough for a header, but without the signature.
    escribir(ajeno, std::string(4096, 'x'));
    // Text address at the top of RAM with a size that runs past its end.
    escribir(fuera, exe(0x80010000, 0x801FF000, 0x2000, 0x2000));
    // The header declares 0x10 bytes of text while the file holds 3 MB, so this one is refused
    // when it is read, with a different message from the three that are read and then fail to
    // load.
    escribir(grande, exe(0x80010000, 0x80010000, 0x10, 3 * 1024 * 1024));

    // The five runs at once: the missing file, the three that do not load, the one too big.
    std::vector<Ejecucion> e = {{motor(), {"--exe", dir + "/no-existe.exe"}, {}}};
    // The order matters: the checks below expect the missing file at index 0, the three that do
    // not load at 1 to 3 and the big one at 4.
    for (const std::string &p : {corto, ajeno, fuera, grande}) e.push_back({motor(), {"--exe", p, "--rapido"}, {}});
    std::vector<ResultadoProceso> r = prueba_ejecutar_varios(e, prueba_procesos_a_la_vez());
    EXPECT_EQ(r[0].estado, 1);
    EXPECT_NE(r[0].errores.find("no se pudo leer " + dir + "/no-existe.exe\n"), std::string::npos);
    for (size_t i = 1; i <= 3; i++) {
        // The second argument is the path, which the engine repeats at the start of its message.
        const std::string &p = e[i].args[1];
        EXPECT_EQ(r[i].estado, 1) << p;
        EXPECT_NE(r[i].errores.find(p + ": no se pudo cargar el ejecutable\n"), std::string::npos) << r[i].errores;
    }
    EXPECT_EQ(r[4].estado, 1);
    EXPECT_NE(r[4].errores.find("no se pudo leer " + grande), std::string::npos) << r[4].errores;
}

TEST(Principal, InformeDeSalidaEnOrden) {
    ResultadoProceso r = correr({"--exe", programa("saludo"), "--rapido"});
    ASSERT_EQ(r.estado, 0) << r.errores;
    EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)");
    const char *lineas[] = {"\n=== Informe Tessarn Engine ===\n", "  salida: ", "  pc: ", "  ciclos: ",
                            "  llamadas dinámicas: ", "  estado guardable: ", "  intérprete: ",
                            "  funciones distintas de la traducción (mod): ", "  disco CHD: ", "  sonido: ",
                            "  BIOS A0: "};
    size_t pos = 0;
    for (const char *l : lineas) {
        size_t p = r.errores.find(l, pos);
        ASSERT_NE(p, std::string::npos) << l;
        // The next search starts just after this match, so a label that is printed earlier than
        // its predecessor is not found and the test fails.
        pos = p + 1;
    }
    EXPECT_NE(r.errores.find("ida y vuelta bien"), std::string::npos);
    EXPECT_NE(r.errores.find("[info] juego  Hola desde un programa MIPS"), std::string::npos);
    // Function 06 of the A0 table is the BIOS exit, called once here, which agrees with the
    // exit(0) verdict checked above.
    EXPECT_NE(r.errores.find("  BIOS A0: 06×1 "), std::string::npos);
}

TEST(Principal, ExcepcionesDelJuegoTerminanConFallo) {
    struct Caso {
        const char *programa, *salida;
    } casos[] = {
        {"excepcion_desborde", "código no traducible en 8001000C: desborde aritmético (Ov)"},
        {"excepcion_lw_desalineado", "código no traducible en 80010008: dirección mal alineada al leer (AdEL)"},
        {"excepcion_sh_desalineado", "código no traducible en 80010008: dirección mal alineada al escribir (AdES)"},
        {"excepcion_fuera_de_ram", "código no traducible en 1F000000: búsqueda de instrucción fuera de la RAM (IBE)"},
        {"excepcion_reservada", "código no traducible en 80010004: instrucción reservada (RI)"},
        {"excepcion_cop1", "código no traducible en 80010004: coprocesador no utilizable (CpU)"},
        {"excepcion_jal_en_ranura",
         "código no traducible en 8001001C: salto en la ranura de retardo de una llamada o retorno"},
    };
    std::vector<Ejecucion> e;
    // One run per case in the same order, so that index i below pairs each result with its
    // expected verdict.
    for (const Caso &c : casos) e.push_back({motor(), {"--exe", programa(c.programa), "--rapido"}, {}});
    std::vector<ResultadoProceso> r = prueba_ejecutar_varios(e, prueba_procesos_a_la_vez());
    for (size_t i = 0; i < std::size(casos); i++) {
        const Caso &c = casos[i];
        EXPECT_EQ(r[i].estado, 1) << c.programa;
        EXPECT_EQ(prueba_salida(r[i]), c.salida) << r[i].errores;
        // The text says that no exception happened, so it must be absent even when the verdict
        // matches.
        EXPECT_EQ(r[i].errores.find("no hubo excepción"), std::string::npos) << c.programa;
    }
}

TEST(Principal, RaizQueVuelveTerminaLaEjecucion) {
    ResultadoProceso r = correr({"--exe", programa("raiz_vuelve"), "--rapido"});
    // Returning from the main function counts as a normal end with status 0, unlike the exceptions
    // above, which give 1.
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(prueba_salida(r), "el juego volvió de su función principal");
    EXPECT_NE(r.errores.find("[info] juego  vuelvo\n"), std::string::npos);
}

// Guest calls nest on the host's C stack in the interpreter, so endless recursion has to end in a
// verdict and status 1 instead of a crash of the process.
TEST(Principal, RecursionSinFinSeDetieneEnLaProfundidadMaxima) {
    ResultadoProceso r = correr({"--exe", programa("recursion_infinita"), "--rapido"});
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(prueba_salida(r), "pila C demasiado profunda (intérprete)");
}

TEST(Principal, LimiteDeCuadros) {
    for (int n : {1, 3}) {
        ResultadoProceso r = correr({"--exe", programa("bucle_eterno"), "--rapido", "--cuadros", std::to_string(n)});
        // Reaching the frame limit is a normal end, so the status is 0 although the guest never
        // finishes.
        EXPECT_EQ(r.estado, 0);
        EXPECT_EQ(prueba_salida(r), "límite de cuadros alcanzado");
        EXPECT_NE(r.errores.find("cuadros: " + std::to_string(n) + "  tiempo"), std::string::npos) << r.errores;
        size_t p = r.errores.find("  ciclos: ");
        ASSERT_NE(p, std::string::npos);
        // The label is 10 characters long, so the number starts at p + 10, and stoull stops at the
        // first character that is not a digit. A frame is 33868800 / 60 = 564480 cycles, so three
        // frames need at least 1693440.
        EXPECT_GE(std::stoull(r.errores.substr(p + 10)), 564480ull * n);
    }
}

// A loop of nothing but a register jump reaches the frame's end, interpreted and on
// the engine that runs the loop inside its translated function.
TEST(Principal, BucleDeSaltosPorRegistroSeDetieneEnElLimite) {
    for (const std::string m : {"tessarn", "tessarn_prueba_trad_salto"}) {
        ResultadoProceso r =
            prueba_ejecutar(prueba_build(m), {"--exe", programa("salto_registro"), "--rapido", "--cuadros", "30"});
        EXPECT_EQ(r.estado, 0) << m;
        EXPECT_EQ(prueba_salida(r), "límite de cuadros alcanzado") << m << r.errores;
        EXPECT_NE(r.errores.find("cuadros: 30  tiempo"), std::string::npos) << m << r.errores;
        // The default engine has no translation of this program and interprets it, so the zero
        // count is asked of the translated engine alone.
        if (m != "tessarn") {
            EXPECT_NE(r.errores.find("intérprete: 0 instrucciones"), std::string::npos) << r.errores;
        }
    }
}

// The demo a new user runs: five seconds of a drawn scene with a tone. The frame at
// 200, decoded by ffmpeg, holds many colours; sox finds the tone in the recorded sound.
TEST(Principal, DemoDibujaYSuena) {
    // Both tools are looked up at these fixed paths; without either one the test is skipped, not
    // failed.
    if (!std::filesystem::exists("/usr/bin/ffmpeg") || !std::filesystem::exists("/usr/bin/sox"))
        GTEST_SKIP() << "sin ffmpeg o sox";
    std::string dir = prueba_carpeta(), bmp = dir + "/demo.bmp", wav = dir + "/demo.wav";
    ResultadoProceso r = prueba_ejecutar(motor(),
                                         {"--exe", programa("demo"), "--rapido", "--captura", bmp, "--captura-cuadro",
                                          "200", "--wav", wav},
                                         {"TESSARN_GPU_MODE=SOFTWARE"});
    // The steps below read the files this run writes, so a failed run stops the test here.
    ASSERT_EQ(r.estado, 0) << r.errores;
    EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_NE(r.errores.find("cuadros: 300  tiempo"), std::string::npos) << r.errores;
    EXPECT_NE(r.errores.find("[info] juego  Hola desde un programa MIPS"), std::string::npos);
    // Raw rgb24 output has no header and three bytes per pixel, so the file can be walked
    // directly.
    ResultadoProceso f = prueba_ejecutar("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", bmp, "-f", "rawvideo", "-pix_fmt",
                                                            "rgb24", dir + "/demo.rgb"});
    ASSERT_EQ(f.estado, 0) << f.errores;
    std::ifstream e(dir + "/demo.rgb", std::ios::binary);
    std::string px((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
    // At least one 320x240 picture: 230400 bytes.
    ASSERT_GE(px.size(), 320u * 240 * 3);
    // One flag for each possible 24-bit colour, 16777216 in all; vector<bool> packs them into
    // about 2 MB.
    std::vector<bool> visto(1 << 24);
    size_t colores = 0;
    // The bound on i + 2 leaves out an incomplete pixel at the end.
    for (size_t i = 0; i + 2 < px.size(); i += 3) {
        // char may be signed, so without the casts a byte of 0x80 or more would be sign-extended
        // and spill over the other channels. Bytes 1, 2, 3 give 0x010203.
        uint32_t c = (uint8_t)px[i] << 16 | (uint8_t)px[i + 1] << 8 | (uint8_t)px[i + 2];
        // Adds 1 the first time a colour appears; the flag has to be read before the next line
        // sets it.
        colores += !visto[c];
        visto[c] = true;
    }
    EXPECT_GT(colores, 50u);
    // The left channel's "rough frequency" (from zero crossings): 44100 / 28 = 1575 Hz.
    ResultadoProceso s = prueba_ejecutar("/usr/bin/sox", {wav, "-n", "remix", "1", "trim", "0", "0.5", "stat"});
    // The stat effect of sox prints its figures on the error output, which is why they are
    // searched for there.
    ASSERT_EQ(s.estado, 0) << s.errores;
    size_t p = s.errores.find("Rough   frequency:");
    ASSERT_NE(p, std::string::npos) << s.errores;
    // The label is 18 characters long including its run of spaces, and stoi skips the blanks
    // before the number. The check above keeps a missing label from turning into a meaningless
    // offset.
    int hz = std::stoi(s.errores.substr(p + 18));
    // The figure is an estimate, so anything from 1495 to 1655 Hz passes.
    EXPECT_NEAR(hz, 1575, 80) << s.errores;
    p = s.errores.find("RMS     amplitude:");
    ASSERT_NE(p, std::string::npos) << s.errores;
    // The frequency says nothing about loudness; this rules out a recording that is nearly silent.
    EXPECT_GT(std::stod(s.errores.substr(p + 18)), 0.02) << s.errores;
}

TEST(Principal, TrazaDelInterprete) {
    ResultadoProceso r =
        correr({"--exe", programa("bucle_eterno"), "--rapido", "--cuadros", "1", "--traza-interp", "80010000",
                "80010004", "3"});
    EXPECT_EQ(r.estado, 0);
    size_t n = 0;
    // 25080001 is ADDIU t0, t0, 1, the instruction at the start address. The search resumes one
    // character after each match, so each trace line counts once.
    for (size_t p = r.errores.find("[aviso] traza  80010000: 25080001"); p != std::string::npos;
         p = r.errores.find("[aviso] traza  80010000: 25080001", p + 1))
        n++;
    EXPECT_EQ(n, 3u) << r.errores.substr(0, 600);
}

TEST(Principal, ConfiguracionDaElDisco) {
    // With no --disco, DISC comes from the file named by TESSARN_ENV_FILE; the disc
    // cannot be opened (no drive yet) and the run still boots the --exe.
    std::string env = prueba_carpeta() + "/env-disco.txt";
    // The settings file uses the TESSARN_ prefix on the name, and the path points at a disc image
    // that does not exist.
    escribir(env, "TESSARN_DISC=" + prueba_carpeta() + "/falta.chd\n");
    ResultadoProceso r = prueba_ejecutar(motor(), {"--exe", programa("saludo"), "--rapido"}, {"TESSARN_ENV_FILE=" + env});
    // A disc that can't be opened is reported in the log but does not change the exit status.
    EXPECT_EQ(r.estado, 0);
    EXPECT_NE(r.errores.find("no se pudo abrir el disco " + prueba_carpeta() + "/falta.chd"), std::string::npos);
}

TEST(Principal, ModoDeArmarMazoEnLinea) {
    std::string dir = prueba_carpeta();
    std::string env = dir + "/env-armar.txt";
    // Both runs below share this file, so the presence of the card is what separates them.
    escribir(env, "TESSARN_RED_SALA=sala1\nTESSARN_ARMAR_MAZO=1\nTESSARN_RED_PREVIO_SELECTOR=si\n");
    // The card to copy is missing: the run stops before it begins.
    ResultadoProceso r = prueba_ejecutar(motor(), {"--exe", programa("saludo"), "--rapido", "--tarjeta1", dir + "/falta.mcd"},
                                         {"TESSARN_ENV_FILE=" + env});
    // Stopping before the game starts still gives status 0, so the reason has to be checked in the
    // verdict text.
    EXPECT_EQ(r.estado, 0);
    EXPECT_NE(r.errores.find("salida: duelo en línea: no se pudo copiar la tarjeta para el duelo (antes de arrancar el "
                             "juego)"),
              std::string::npos)
        << r.errores;
    // With the card there, the copy is made and the power-on state is kept at the
    // first safe point.
    escribir(dir + "/t1.mcd", std::string(128 * 1024, 'x'));
    // The card is 128 KB of filler: the copy is made without needing valid card contents.
    r = prueba_ejecutar(motor(), {"--exe", programa("saludo"), "--rapido", "--tarjeta1", dir + "/t1.mcd"},
                        {"TESSARN_ENV_FILE=" + env});
    EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    // The copy lands in the test's folder under its own name and must have the full 131072 bytes.
    // file_size throws if the file is missing, which also fails the test.
    EXPECT_EQ(std::filesystem::file_size(dir + "/previo-duelo.mcd"), 128u * 1024);
    EXPECT_NE(r.errores.find("[info] red    estado del encendido guardado ("), std::string::npos) << r.errores;
}

}  // namespace
