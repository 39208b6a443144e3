// Scripts driving tessarn on the guion guest: refused scripts, every command with its
// files checked against outside oracles (ffmpeg, sox, Python), a save state that
// carries on like the unbroken run, and the two scripted inputs ORed on port 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/juego.h"

namespace {

namespace fs = std::filesystem;

// Each test writes a command script into a folder of its own, runs the emulator on it as a child
// process and then judges the exit state, the text on its error output and the files it left
// behind. Most of that evidence is log text, so the helpers pick lines by a fragment or a regular
// expression and keep them in the order they were printed. Where a test reads a number from the
// log, such as the frame of a save, it builds its next expectation from it. The folder has to
// exist before the script is written, since opening the output file creates no folders.
std::string carpeta(const std::string &nombre) {
    std::string d = prueba_carpeta() + "/" + nombre;
    fs::create_directories(d);
    return d;
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and closed
// before a child process can open it. Returning the path lets the call sit inside an argument
// list. Binary mode keeps the line ends as given.
std::string escribir(const std::string &ruta, const std::string &texto) {
    std::ofstream(ruta, std::ios::binary) << texto;
    return ruta;
}

// A file that cannot be opened reads as an empty string, not as an error. Two unreadable files
// would therefore compare equal, so callers that compare two files also check a size.
std::string leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The fixed options come first and the caller's follow. Tests that need another guest executable
// cannot use this helper and build the whole argument list themselves. Entries in entorno have the
// form NAME=value.
ResultadoProceso correr(const std::vector<std::string> &opciones, const std::vector<std::string> &entorno = {}) {
    std::vector<std::string> args = {"--exe", prueba_build("pruebas/mips/guion.exe"), "--rapido", "--log", "2"};
    args.insert(args.end(), opciones.begin(), opciones.end());
    return prueba_ejecutar_v(prueba_build("tessarn"), args, entorno);
}

// The lines come back in the order of the text, without their line end, so an index into the
// result is also an order in time.
std::vector<std::string> lineas_con(const std::string &texto, const std::string &trozo) {
    std::vector<std::string> v;
    std::istringstream s(texto);
    for (std::string l; std::getline(s, l);)
        if (l.find(trozo) != std::string::npos) v.push_back(l);
    return v;
}

TEST(GuionPrograma, GuionesRechazados) {
    std::string d = carpeta("rechazados");
    struct Caso {
        std::string texto, linea;
    };
    // The first case opens with a valid line, so the reported 2 shows that script lines are
    // counted from 1. Digits followed by a letter are no number, and one known button does not
    // save a combination with an unknown one. The last line is 8 + 1300 + 4 = 1312 characters long
    // and gets its own message instead of being cut.
    const std::vector<Caso> casos = {
        {"esperar 1\nbailar\n", "malo.txt:2: no entiendo «bailar»"},
        {"esperar 60x\n", "malo.txt:1: no entiendo «esperar 60x»"},
        {"pulsar CRUZ+PATATA\n", "malo.txt:1: no entiendo «pulsar CRUZ+PATATA»"},
        {"captura " + std::string(1300, 'a') + ".bmp\n", "malo.txt:1: línea demasiado larga"},
    };
    for (const Caso &c : casos) {
        // Each case overwrites the same file, which is why all the expected messages can name
        // malo.txt.
        std::string ruta = escribir(d + "/malo.txt", c.texto);
        ResultadoProceso r = correr({"--entrada", ruta});
        EXPECT_EQ(r.estado, 2) << c.linea;
        EXPECT_NE(r.errores.find(c.linea), std::string::npos) << r.errores;
        EXPECT_TRUE(prueba_lineas_juego(r).empty());  // before the game starts
    }
    // A script that cannot be opened ends with the same state 2 as one that cannot be understood.
    ResultadoProceso r = correr({"--entrada", d + "/no-existe.txt"});
    EXPECT_EQ(r.estado, 2);
    EXPECT_NE(r.errores.find("no se pudo abrir " + d + "/no-existe.txt"), std::string::npos);
}

// The "pantalla" line's display state: x, y, width, height, bits, on.
std::vector<int> area_de(const std::string &linea) {
    // Text that does not match gives an empty vector, which the size check in comparar_captura
    // turns into a failure before anything is indexed. For example "pantalla 768,400 320x240 24
    // bits encendida" gives {768, 400, 320, 240, 24, 1}.
    std::smatch m;
    std::regex e("pantalla (\\d+),(\\d+) (\\d+)x(\\d+) (15|24) bits (encendida|APAGADA)");
    if (!std::regex_search(linea, m, e)) return {};
    return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]),
            m[6] == "encendida" ? 1 : 0};
}

// The capture decoded by ffmpeg against the Python conversion of the dump.
void comparar_captura(const std::string &bmp, const std::string &raw, const std::vector<int> &area) {
    // This must come first because area[2] and area[3] are read below. An ASSERT here leaves only
    // this helper; the calling test carries on with its next check.
    ASSERT_EQ(area.size(), 6u);
    std::string decodificada = bmp + ".rgb", esperada = bmp + ".esperada";
    // Decoding to raw rgb24 leaves three bytes a pixel with no header, the same layout that the
    // Python script writes, so the two files can be compared byte by byte. The -y option lets a
    // repeated run overwrite its old output without a question.
    ResultadoProceso f = prueba_ejecutar("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", bmp, "-f", "rawvideo", "-pix_fmt",
                                                    "rgb24", decodificada});
    ASSERT_EQ(f.estado, 0) << f.errores;
    std::vector<std::string> args = {prueba_fuente("pruebas/herramientas/captura.py"), raw};
    for (int v : area) args.push_back(std::to_string(v));
    args.push_back(esperada);
    ResultadoProceso p = prueba_ejecutar_v("/usr/bin/python3", args, {});
    ASSERT_EQ(p.estado, 0) << p.errores;
    std::string a = leer(decodificada), b = leer(esperada);
    // For the 320x240 area that is 320 * 240 * 3 = 230400 bytes.
    EXPECT_EQ(a.size(), (size_t)area[2] * area[3] * 3);
    // Comparing inside EXPECT_TRUE makes a failure print the path and not both pixel buffers.
    EXPECT_TRUE(a == b) << bmp;
}

TEST(GuionPrograma, TodasLasOrdenes) {
    std::string d = carpeta("todas");
    std::string guion = "pantalla\n"
                        "hasta 4 0x800F0000 0xCAFE 300   # the guest writes it at its frame 30\n"
                        "hasta_no b 0x800F0008 0 3\n"
                        "poner 4 0x800F0010 0x11223344\n"
                        "ver 4 0x800F0010 marca\n"
                        "ver h 0x800F0010\n"
                        "volcar 0x800F0010 4 " + d + "/mem.bin\n"
                        "volcar 0x800F0010 4 " + d + "/falta/mem.bin\n"
                        "captura " + d + "/c15.bmp\n"
                        "vram " + d + "/v15.raw\n"
                        "pantalla\n"
                        "vram " + d + "/v.bmp\n"
                        "wav " + d + "/s.wav\n"
                        "tarjeta 1 " + d + "/t1.mcd\n"
                        "tarjeta 3 " + d + "/t3.mcd\n"
                        "x2 esperar 20\n"
                        "captura " + d + "/c24.bmp\n"
                        "vram " + d + "/v24.raw\n"
                        "pantalla\n"
                        "wav -\n"
                        "traza 80010000 80020000 25\n"
                        "esperar 12\n"
                        "perfil\n"
                        "prims\n"
                        "captura " + d + "/falta/c.bmp\n"
                        "fin\n"
                        "log nunca\n";
    ResultadoProceso r = correr({"--entrada", escribir(d + "/g.txt", guion)});
    ASSERT_EQ(r.estado, 0) << r.errores;
    EXPECT_EQ(prueba_salida(r), "fin del guion");
    const std::string &e = r.errores;
    EXPECT_TRUE(std::regex_search(e, std::regex("línea 2: condición cumplida en el cuadro \\d+")));
    // The byte stays 0, so this wait runs out after its 3 frames. Running out is reported and the
    // script goes on.
    EXPECT_NE(e.find("línea 3: 800F0008 = 0 tras 3 cuadros (no se cumplió); sigo"), std::string::npos);
    EXPECT_NE(e.find("] marca = 11223344"), std::string::npos);
    // Without a label the address itself is printed. The halfword at the address of 0x11223344 is
    // 3344, since the guest stores the low half first.
    EXPECT_NE(e.find("] 0x800F0010 = 3344"), std::string::npos);
    // The dump holds the bytes in memory order, lowest first, so 0x11223344 appears as 44 33 22
    // 11.
    EXPECT_EQ(leer(d + "/mem.bin"), std::string("\x44\x33\x22\x11", 4));
    // Both writes into the folder that does not exist are reported, and the exit state checked
    // above is still 0: a failed write does not end the script.
    EXPECT_NE(e.find("no se pudo escribir " + d + "/falta/mem.bin"), std::string::npos);
    EXPECT_NE(e.find("no se pudo escribir " + d + "/falta/c.bmp"), std::string::npos);
    // The log command stands after fin, so its text appearing would mean that the script ran past
    // its end.
    EXPECT_EQ(e.find("nunca"), std::string::npos);

    std::vector<std::string> pantallas = lineas_con(e, "] pantalla ");
    ASSERT_EQ(pantallas.size(), 3u) << e;
    EXPECT_TRUE(std::regex_search(pantallas[0], std::regex("· GP0 \\+\\d+ · listas \\+0 · pc [0-9A-F]{8} ra [0-9A-F]{8}")));
    // The reports at 1 and 2 are the ones issued next to the c15 and c24 captures. The guest
    // changes from 15 to 24 bits during the wait between them, so both pixel conversions get
    // tested.
    std::vector<int> a15 = area_de(pantallas[1]), a24 = area_de(pantallas[2]);
    ASSERT_EQ(a15, (std::vector<int>{768, 400, 320, 240, 15, 1})) << pantallas[1];
    ASSERT_EQ(a24, (std::vector<int>{768, 400, 320, 240, 24, 1})) << pantallas[2];
    EXPECT_NE(pantallas[2].find("GP0 +0 "), std::string::npos);  // nothing drawn since the previous one
    EXPECT_EQ(fs::file_size(d + "/v15.raw"), 1048576u);
    // The raw dump has two bytes a pixel, so 1048576 bytes are 524288 pixels. At three bytes each
    // plus the 54 bytes of BMP headers that makes 1572918.
    EXPECT_EQ(fs::file_size(d + "/v.bmp"), 1572918u);
    comparar_captura(d + "/c15.bmp", d + "/v15.raw", a15);
    comparar_captura(d + "/c24.bmp", d + "/v24.raw", a24);

    // 40 frames of sound between the start and the stop.
    ResultadoProceso s = prueba_ejecutar("/usr/bin/soxi", {"-s", d + "/s.wav"});
    ASSERT_EQ(s.estado, 0) << s.errores;
    // One frame is about 735.7 samples, so 40 frames are about 29429. The limits, about 28694 and
    // 30901, leave room for a start or stop that does not fall exactly on a frame edge.
    double muestras = std::stod(s.salida), por_cuadro = 44100.0 / 59.94;
    EXPECT_GT(muestras, 39 * por_cuadro);
    EXPECT_LT(muestras, 42 * por_cuadro);

    EXPECT_TRUE(std::regex_search(e, std::regex("\\[cuadro \\d+\\] tarjeta 1: " + d + "/t1.mcd")));
    EXPECT_TRUE(std::regex_search(e, std::regex("\\[cuadro \\d+\\] tarjeta 3: " + d + "/t3.mcd")));
    EXPECT_FALSE(fs::exists(d + "/t3.mcd"));
    // The two spaces after the word select the lines that show an instruction. The count must
    // equal the limit given in the script, however many more instructions the window would have
    // matched.
    EXPECT_EQ(lineas_con(e, "] traza  ").size(), 25u);
    EXPECT_NE(e.find("0 funciones traducidas usadas desde el último perfil"), std::string::npos);
}

// A trace window set while the guest's loop is already running: the loop never enters
// the interpreter again, and still exactly N instructions of the window are traced.
TEST(GuionPrograma, TrazaEnElBucleQueYaCorre) {
    std::string d = carpeta("traza");
    // Twelve frames end the run, because this guest loops for ever and the script has no fin.
    ResultadoProceso r = prueba_ejecutar_v(
        prueba_build("tessarn"),
        {"--exe", prueba_build("pruebas/mips/bucle_eterno.exe"), "--rapido", "--cuadros", "12", "--entrada",
         escribir(d + "/g.txt", "esperar 5\ntraza 80010000 80010008 7\n")},
        {});
    ASSERT_EQ(r.estado, 0) << r.errores;
    std::vector<std::string> lineas = lineas_con(r.errores, "] traza  ");
    ASSERT_EQ(lineas.size(), 7u) << r.errores;
    // Only addresses ending in 0 and 4 are accepted, so the window's end, 80010008, is itself left
    // out.
    std::regex formato("\\[aviso\\] traza  8001000[04]: [0-9A-F]{8}  v0 [0-9A-F]{8} v1 [0-9A-F]{8} a0 [0-9A-F]{8} "
                       "a1 [0-9A-F]{8} t0 [0-9A-F]{8} t1 [0-9A-F]{8} sp [0-9A-F]{8} ra [0-9A-F]{8}");
    for (const std::string &l : lineas) EXPECT_TRUE(std::regex_search(l, formato)) << l;
    // addiu t0, t0, 1 and the branch back, in turn: t0 counts on by one a pass.
    std::vector<unsigned long> t0;
    // Seven lines that alternate between two instructions hold the addition three or four times,
    // depending on which comes first; hence the minimum of three below. The eight digits after "
    // t0 " are the register in hexadecimal.
    for (const std::string &l : lineas)
        if (l.find("80010000: 25080001") != std::string::npos) t0.push_back(std::stoul(l.substr(l.find(" t0 ") + 4, 8), nullptr, 16));
    ASSERT_GE(t0.size(), 3u);
    for (size_t k = 1; k < t0.size(); k++) EXPECT_EQ(t0[k], t0[k - 1] + 1);
}

// prims N on the drawing demo under the OpenGL renderer: the trace's opening line,
// the primitives of those N frames and none after them; without the renderer one
// line says so and the script goes on.
TEST(GuionPrograma, PrimsTrazaLosCuadrosPedidos) {
    std::string d = carpeta("prims");
    std::string g = escribir(d + "/g.txt", "esperar 5\nprims 2\nesperar 6\nlog sigue\n");
    std::vector<std::string> args = {"--exe", prueba_build("pruebas/mips/demo.exe"), "--rapido", "--cuadros", "14",
                                     "--log", "2", "--entrada", g};
    ResultadoProceso r = prueba_ejecutar_v(prueba_build("tessarn"), args, {"TESSARN_GPU_MODE=MIXTO"});
    ASSERT_EQ(r.estado, 0) << r.errores;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.errores, m, std::regex("\\[prim\\] ==== trazado de 2 cuadros desde el (\\d+)\n")))
        << r.errores;
    // The starting frame is taken from the log because the end markers below must carry this
    // number and the next one: a trace from frame 5 closes frames 5 and 6.
    int desde = std::stoi(m[1]);
    // Cutting the text at the opening line keeps anything printed earlier out of the counts.
    std::vector<std::string> lineas = lineas_con(r.errores.substr((size_t)m.position(0)), "[prim] ");
    std::vector<std::string> fines;
    size_t tras = 0, primitivas = 0;
    for (const std::string &l : lineas) {
        // Until the second end marker has been seen, a primitive belongs to the requested frames;
        // after it, it counts as one too many. The rfind at position 0 is a test for how the line
        // begins.
        if (l.find("---- fin del cuadro") != std::string::npos) fines.push_back(l);
        else if (l.rfind("[prim] t", 0) == 0) (fines.size() < 2 ? primitivas : tras)++;
    }
    EXPECT_EQ(fines, (std::vector<std::string>{"[prim] ---- fin del cuadro " + std::to_string(desde),
                                               "[prim] ---- fin del cuadro " + std::to_string(desde + 1)}));
    EXPECT_GT(primitivas, 100u);  // the scene's text is a rectangle a pixel
    EXPECT_EQ(tras, 0u);
    EXPECT_NE(r.errores.find("] sigue"), std::string::npos);

    // Script and arguments stay the same and only the environment variable changes, so the
    // difference in the output comes from the renderer.
    r = prueba_ejecutar_v(prueba_build("tessarn"), args, {"TESSARN_GPU_MODE=SOFTWARE"});
    ASSERT_EQ(r.estado, 0) << r.errores;
    EXPECT_NE(r.errores.find("prims: sin el renderizador OpenGL no hay trazado de primitivas"), std::string::npos)
        << r.errores;
    EXPECT_EQ(r.errores.find("[prim] "), std::string::npos);
    EXPECT_NE(r.errores.find("] sigue"), std::string::npos);
}

TEST(GuionPrograma, VramComoVolcarVram) {
    std::string d = carpeta("vram");
    // Waiting 9 frames in the script must reach the same picture that the option calls frame 10.
    // The further wait of 2 keeps the run alive past that frame, so that the option's dump is
    // written before fin.
    ResultadoProceso r = correr({"--entrada", escribir(d + "/g.txt", "esperar 9\nvram " + d + "/guion.raw\nesperar 2\nfin\n"),
                                 "--volcar-vram", d + "/opcion.raw", "--captura-cuadro", "10"});
    ASSERT_EQ(r.estado, 0) << r.errores;
    std::string a = leer(d + "/guion.raw");
    // Without this size check two files that failed to open would pass the comparison as equal
    // empty strings.
    EXPECT_EQ(a.size(), 1048576u);
    EXPECT_TRUE(a == leer(d + "/opcion.raw"));
}

std::string hash_final(const ResultadoProceso &r) {
    std::smatch m;
    std::regex e("hash ([0-9A-F]{16})");
    // An output without a hash gives an empty string. The save test checks for that separately,
    // because two empty results would otherwise count as a match.
    return std::regex_search(r.errores, m, e) ? m[1].str() : "";
}

TEST(GuionPrograma, GuardarSigueComoLaCorridaEntera) {
    std::string d = carpeta("guardar");
    std::string estado = d + "/e.state";
    ResultadoProceso entera = correr({"--cuadros", "100", "--entrada", escribir(d + "/g.txt", "esperar 40\nguardar " + estado + "\n")});
    ASSERT_EQ(entera.estado, 0) << entera.errores;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(entera.errores, m, std::regex("guardado .* cuadro (\\d+)\\)"))) << entera.errores;
    int cuadro = std::stoi(m[1]);
    ASSERT_GE(cuadro, 40);
    // The loaded run gets only the frames that were left, so both runs stop at the same point: a
    // save at frame 41 would leave 59 of the 100.
    ResultadoProceso cargada = correr({"--cargar-estado", estado, "--cuadros", std::to_string(100 - cuadro)});
    ASSERT_EQ(cargada.estado, 0) << cargada.errores;
    EXPECT_FALSE(hash_final(entera).empty());
    EXPECT_EQ(hash_final(cargada), hash_final(entera));
}

// The profile on the translated stand-in: its duel step runs 8 times a frame, the
// screen routine once; the second profile counts only what ran since the first.
TEST(GuionPrograma, PerfilDelMotorTraducido) {
    std::string d = carpeta("perfil"), exe;
    ResultadoProceso c = juego_compilar("perfil", "pantalla duelo\ncuadros 30\n", &exe);
    ASSERT_EQ(c.estado, 0) << c.errores;
    std::string g = escribir(d + "/g.txt", "esperar 5\nperfil 3\nesperar 5\nperfil 3\nfin\n");
    ResultadoProceso r = juego_correr(juego_motor_traducido(), exe, {"--entrada", g, "--log", "2"});
    ASSERT_EQ(r.estado, 0) << r.errores;
    std::vector<std::string> lineas = lineas_con(r.errores, "[aviso] perfil ");
    ASSERT_GE(lineas.size(), 4u) << r.errores;
    size_t segundo = 0;
    for (size_t i = 1; i < lineas.size(); i++)
        if (lineas[i].find("funciones traducidas usadas") != std::string::npos) segundo = i;
    // One header and two rows: the script asks for three functions but only two ran.
    ASSERT_EQ(lineas.size() - segundo, 3u) << r.errores;
    char paso[32];
    // Eight calls in each of the 5 frames between the profiles give x40, and the routine that runs
    // once a frame gives x5. Counts carried over from the first profile would be larger.
    snprintf(paso, sizeof paso, "  %08X x40", JuegoPrueba::rutina("duelo.paso"));
    EXPECT_NE(lineas[segundo].find("2 funciones traducidas usadas desde el último perfil"), std::string::npos);
    EXPECT_NE(lineas[segundo + 1].find(paso), std::string::npos) << lineas[segundo + 1];
    EXPECT_NE(lineas[segundo + 2].find(" x5"), std::string::npos) << lineas[segundo + 2];
}

// The --entrada override and ENTRADA_GUION on other buttons reach the guest ORed.
TEST(GuionPrograma, LasDosEntradasSeSuman) {
    std::string d = carpeta("suma");
    // The script's hold begins after 15 frames and lasts 10, while the variable presses START at
    // 20, inside that hold. The guest must therefore report CRUZ alone as 4000 and also both as
    // 0x4000 | 0x0008 = 4008.
    ResultadoProceso r = correr({"--entrada", escribir(d + "/g.txt", "esperar 15\nmantener CRUZ 10\nesperar 20\nfin\n")},
                                {"TESSARN_ENTRADA_GUION=20:START:5"});
    ASSERT_EQ(r.estado, 0) << r.errores;
    std::string juego = prueba_texto_juego(r);
    EXPECT_NE(juego.find("mando 4000 "), std::string::npos) << juego;
    EXPECT_NE(juego.find("mando 4008 "), std::string::npos) << juego;
}

}  // namespace
