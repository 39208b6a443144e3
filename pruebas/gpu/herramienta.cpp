// The replay tool and the stream generator: replays match the command processor run in
// process, the BMP pictures decode (ffmpeg as the oracle) to the VRAM's pixels, the
// generator covers every setting, and the benchmark reports its fill rates.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "gpu/generador.h"
#include "gpu/gpu_nucleo.h"
#include "gpu/gpusoft.h"
#include "pruebas/comun/apoyo.h"

namespace {

// The tests in the GpuHerramienta suite run this binary as a child process, so they judge it by
// its exit status, its text output and the files it leaves behind.
std::string herramienta() { return prueba_build("gpu/tessarn-gpu"); }

// A file that cannot be opened gives an empty vector and no error, so a size check is what tells a
// missing dump from a dump full of zeros.
std::vector<uint8_t> leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before the tool is started on it. The length comes from the string, so binary data with zero
// bytes is written whole.
void escribir(const std::string &ruta, const std::string &datos) {
    std::ofstream(ruta, std::ios::binary) << datos;
}

// Gives the expected VRAM for a stream: a fresh core takes the words in order, each through the
// port it was recorded with. No back-end is linked here, so the result is what the core itself
// leaves in its VRAM array. The stream stays the caller's to release.
std::vector<uint8_t> correr_en_proceso(const FlujoGpu &f) {
    GpuEstado *g = gpu_nucleo_crear();
    for (size_t i = 0; i < f.cantidad; i++) {
        if (f.palabras[i].puerto == 0)
            gpu_nucleo_gp0(g, f.palabras[i].palabra);
        else
            gpu_nucleo_gp1(g, f.palabras[i].palabra);
    }
    // The bytes are copied out before the core is destroyed, since the array belongs to it.
    std::vector<uint8_t> v((uint8_t *)g->vram, (uint8_t *)g->vram + sizeof g->vram);
    gpu_nucleo_destruir(g);
    return v;
}

// The same seed and count go through two routes: the tool writes the stream as text and replays
// it, while the test generates it in memory and runs it directly. A difference in the generator
// call, the text format, the parser or the replay would show up as unequal VRAM.
TEST(GpuHerramienta, ReproduceFlujosGenerados) {
    for (uint32_t semilla : {1u, 2u, 99u}) {
        std::string flujo = prueba_carpeta() + "/flujo.txt", vram = prueba_carpeta() + "/vram.raw";
        ResultadoProceso g = prueba_ejecutar(herramienta(), {"--generar", std::to_string(semilla), "--cantidad", "400",
                                                             "--salida", flujo});
        ASSERT_EQ(g.estado, 0) << g.errores;
        ResultadoProceso r = prueba_ejecutar(herramienta(), {flujo, "--vram", vram}, {"TESSARN_GPU_MODE=SOFTWARE"});
        ASSERT_EQ(r.estado, 0) << r.errores;
        FlujoGpu f = {};
        gpu_generar_flujo(&f, semilla, 400, GEN_MEZCLA);
        std::vector<uint8_t> esperado = correr_en_proceso(f);
        gpu_flujo_liberar(&f);
        std::vector<uint8_t> volcado = leer(vram);
        // 1024 x 512 pixels of 2 bytes = 1,048,576. It is asserted before the dump is walked in
        // pairs of bytes.
        ASSERT_EQ(volcado.size(), 1048576u);
        EXPECT_TRUE(volcado == esperado) << "semilla " << semilla;
        size_t pintados = 0;
        // This adds up the two bytes of each pixel ORed together, so it is not a pixel count:
        // 0x0210 adds 0x12 = 18 and black adds 0. Without it, two blank pictures would pass as a
        // match.
        for (size_t i = 0; i < volcado.size(); i += 2) pintados += volcado[i] | volcado[i + 1];
        EXPECT_GT(pintados, 10000u) << "the stream draws something";
    }
}

TEST(GpuHerramienta, TextoCrudoYErrores) {
    // A fill and a shaded triangle, as text and as raw little-endian words.
    std::vector<uint32_t> palabras = {0xE3000000, 0xE4000000 | 511 << 10 | 1023, 0x020000FF, 0x00000000, 0x00100040,
                                      0x300000FF, 0x00000000, 0x0000FF00, 0x00000030, 0x00FF0000, 0x00300000};
    // The text opens with a comment and an empty line, both of which the parser has to skip
    // without losing a word.
    std::string texto = "# comentario\n\n", crudo;
    for (size_t i = 0; i < palabras.size(); i++) {
        char linea[32];
        // The two accepted spellings alternate: even entries are bare upper-case hex and odd ones
        // carry the port in lower case, so entry 0 is "E3000000" and entry 1 is "GP0 e407ffff".
        snprintf(linea, sizeof linea, i % 2 ? "GP0 %08x\n" : "%08X\n", palabras[i]);
        texto += linea;
        // The bytes are taken as they lie in memory, so the raw file is little-endian when the
        // host is.
        crudo.append((const char *)&palabras[i], 4);
    }
    // Only the text form gets the VRAM read (3 wide, 1 high, from the origin) and the LEER line
    // that prints it. Reading leaves VRAM as it was, so the two dumps can still be compared for
    // equality.
    texto += "GP0 C0000000\nGP0 00000000\nGP0 00010003\nLEER 3\n";
    std::string t = prueba_carpeta() + "/t.txt", c = prueba_carpeta() + "/c.bin";
    escribir(t, texto);
    escribir(c, crudo);
    std::string vt = prueba_carpeta() + "/t.raw", vc = prueba_carpeta() + "/c.raw";
    ResultadoProceso rt = prueba_ejecutar(herramienta(), {"--vram", vt, t});
    ResultadoProceso rc = prueba_ejecutar(herramienta(), {"--vram", vc, c});
    ASSERT_EQ(rt.estado, 0) << rt.errores;
    ASSERT_EQ(rc.estado, 0) << rc.errores;
    EXPECT_EQ(leer(vt), leer(vc));
    // GPUREAD of the 3x1 read: (0,0) and (1,0) are the triangle's first pixel and the
    // fill, then the last word has bits 16-31 zero, then it repeats.
    std::vector<uint8_t> v = leer(vt);
    // Pixel i = y * 1024 + x, stored low byte first. Two pixels make one GPUREAD word with the
    // left one in the low half, which is why px(1) is shifted up below.
    auto px = [&](int i) { return (unsigned)(v[2 * i] | v[2 * i + 1] << 8); };
    char esperado[64];
    snprintf(esperado, sizeof esperado, "%08X\n%08X\n%08X\n", px(1) << 16 | px(0), px(2), px(2));
    EXPECT_EQ(rt.salida, esperado);
    EXPECT_EQ(px(0), 0x001Fu) << "the triangle's top-left pixel is red";
    // This is pixel (60, 2). The fill is 64 x 16, so it covers the point, while the triangle (0,
    // 0), (48, 0), (0, 48) ends where x + y reaches 48, and 62 lies beyond that.
    EXPECT_EQ(px(2 * 1024 + 60), 0x001Fu) << "the fill";

    // The bad port name sits on the second line, so the message must carry the right line number.
    // The checks from here on also fix the exit codes: 2 for a stream that does not parse or a
    // call without arguments, 1 for a stream file that does not exist.
    escribir(t, "GP0 1F000000\nGP2 00000000\n");
    ResultadoProceso malo = prueba_ejecutar(herramienta(), {t});
    EXPECT_EQ(malo.estado, 2);
    EXPECT_NE(malo.errores.find("línea 2 no válida"), std::string::npos) << malo.errores;
    EXPECT_EQ(prueba_ejecutar(herramienta(), {prueba_carpeta() + "/no-existe.txt"}).estado, 1);
    ResultadoProceso uso = prueba_ejecutar(herramienta(), {});
    EXPECT_EQ(uso.estado, 2);
    EXPECT_NE(uso.errores.find("uso: tessarn-gpu"), std::string::npos);
}

// ffmpeg decodes our BMP; its RGB must be the VRAM's 5-bit channels widened.
bool ffmpeg_rgb(const std::string &bmp, const std::string &salida) {
    // rgb24 raw video has no header or row padding, so pixel (x, y) starts at byte (y * width + x)
    // * 3. The picture's size is not reported here; callers check it through the length of the
    // output.
    ResultadoProceso r = prueba_ejecutar("/usr/bin/ffmpeg", {"-loglevel", "error", "-y", "-i", bmp, "-f", "rawvideo",
                                                            "-pix_fmt", "rgb24", salida});
    return r.estado == 0;
}

TEST(GpuHerramienta, ImagenesDecodificadasPorFfmpeg) {
    if (!std::ifstream("/usr/bin/ffmpeg")) GTEST_SKIP() << "sin ffmpeg";
    std::string flujo = prueba_carpeta() + "/flujo.txt";
    FlujoGpu f = {};
    gpu_generar_flujo(&f, 5, 300, GEN_MEZCLA);
    // The stream is written by the library's own text writer this time, so the tool's parser is
    // also tested against that format. The file must be closed before the tool runs, or buffered
    // text could be missing from it.
    FILE *o = fopen(flujo.c_str(), "wb");
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(gpu_flujo_escribir_texto(&f, o), 0);
    fclose(o);
    gpu_flujo_liberar(&f);
    std::string vram = prueba_carpeta() + "/v.raw", bmp = prueba_carpeta() + "/v.bmp",
                pant = prueba_carpeta() + "/p.bmp";
    ResultadoProceso r = prueba_ejecutar(herramienta(), {flujo, "--vram", vram, "--imagen", bmp, "--pantalla", pant});
    ASSERT_EQ(r.estado, 0) << r.errores;
    std::vector<uint8_t> v = leer(vram);
    ASSERT_EQ(v.size(), 1048576u);
    // Widens 5 bits to 8 by repeating the top bits at the bottom, so both ends of the range are
    // reached: 0 stays 0, 16 gives 128 + 4 = 132 and 31 gives 248 + 7 = 255.
    auto canal = [](unsigned c5) { return (uint8_t)(c5 << 3 | c5 >> 2); };
    // Compares a decoded picture with the VRAM area whose corner is (x0, y0). A failed ASSERT
    // leaves only this lambda, so the second picture is still compared when the first one fails.
    auto comparar = [&](const std::string &archivo, int x0, int y0, int ancho, int alto) {
        std::string rgb = archivo + ".rgb";
        ASSERT_TRUE(ffmpeg_rgb(archivo, rgb));
        std::vector<uint8_t> d = leer(rgb);
        ASSERT_EQ(d.size(), (size_t)ancho * alto * 3);
        for (int y = 0; y < alto; y++)
            for (int x = 0; x < ancho; x++) {
                // The dump has rows of 1024 pixels whatever the picture's width, while the decoded
                // picture is indexed with its own width.
                int i = (y0 + y) * 1024 + x0 + x;
                unsigned p = v[2 * i] | v[2 * i + 1] << 8;
                const uint8_t *q = &d[((size_t)y * ancho + x) * 3];
                ASSERT_EQ(q[0], canal(p & 31)) << archivo << " " << x << "," << y;
                ASSERT_EQ(q[1], canal(p >> 5 & 31)) << archivo << " " << x << "," << y;
                ASSERT_EQ(q[2], canal(p >> 10 & 31)) << archivo << " " << x << "," << y;
            }
    };
    comparar(bmp, 0, 0, 1024, 512);
    comparar(pant, 0, 0, 320, 240);  // the generated display: 320x240 at (0, 0)
}

// Records what a stream asks of a back-end.
struct Registro {
    std::set<int> tipos, profundidades, mezclas;
    // Most of these are compared with a floor of zero, so what matters is that the stream uses the
    // feature at all, not how often.
    int tramado = 0, fijar = 0, probar = 0, ventana = 0, espejo = 0, crudas = 0, sombreadas = 0;
    int rellenos = 0, copias = 0, subidas = 0, parciales = 0, fuera_de_area = 0;
};

TEST(GpuGenerador, CubreCadaGrupoYAjuste) {
    // Static storage lets the lambdas below reach the record without capturing it, and a lambda
    // without captures is what converts to a plain function pointer. The reset on the next line
    // matters when the test is repeated in one process, since a static keeps its counts.
    static Registro r;
    r = Registro();
    FuncionesBackend fb = {};
    fb.dibujar_primitiva = [](void *, const PrimitivaGpu *p) {
        r.tipos.insert(p->tipo);
        // Depth and blend mode are recorded only for primitives that use them, so a value left in
        // an unused field cannot pass as coverage.
        if (p->texturada) r.profundidades.insert(p->profundidad);
        if (p->semitransparente) r.mezclas.insert(p->modo_mezcla);
        r.tramado += p->tramado;
        r.fijar += p->mascara_fijar;
        r.probar += p->mascara_probar;
        r.ventana += p->texturada && (p->ventana_mascara_x | p->ventana_mascara_y);
        r.espejo += p->tipo == GPU_RECTANGULO && p->texturada && (p->espejo_x | p->espejo_y);
        r.crudas += p->cruda;
        r.sombreadas += p->sombreado;
        // An area whose left edge lies beyond its right edge holds no pixels; the generator has to
        // produce that case too.
        r.fuera_de_area += p->area_x1 > p->area_x2;
    };
    fb.rellenar = [](void *, uint32_t, uint32_t, uint32_t, uint32_t, uint16_t) { r.rellenos++; };
    fb.copiar = [](void *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint8_t, uint8_t) { r.copias++; };
    fb.subir = [](void *, uint32_t, uint32_t, uint32_t w, uint32_t h, const uint16_t *, uint8_t, uint8_t) {
        r.subidas++;
        // A cut upload is recognised by its shape alone: a single row of 2 to 19 pixels.
        r.parciales += h == 1 && w > 1 && w < 20;
    };
    FlujoGpu f = {};
    gpu_generar_flujo(&f, 3, 3000, GEN_MEZCLA);
    ASSERT_EQ(f.error, 0);
    // The back-end is linked before the first word goes in, so nothing the stream draws escapes
    // the record. The table is a local that outlives the core, which is destroyed before the
    // checks.
    GpuEstado *g = gpu_nucleo_crear();
    gpu_nucleo_enlazar(g, &fb, GPU_MODO_DOBLE);
    std::set<uint32_t> gp1;
    for (size_t i = 0; i < f.cantidad; i++) {
        if (f.palabras[i].puerto == 0)
            gpu_nucleo_gp0(g, f.palabras[i].palabra);
        else {
            // The command number is the top byte of a GP1 word: 0x01000000 is recorded as 0x01.
            gp1.insert(f.palabras[i].palabra >> 24);
            gpu_nucleo_gp1(g, f.palabras[i].palabra);
        }
    }
    gpu_nucleo_destruir(g);
    EXPECT_EQ(r.tipos, (std::set<int>{0, 1, 2, 3}));
    // Depths are tested one by one, so further values in the field are allowed, whereas the
    // primitive types and blend modes around this line must be exactly 0 to 3.
    EXPECT_TRUE(r.profundidades.count(0) && r.profundidades.count(1) && r.profundidades.count(2));
    EXPECT_EQ(r.mezclas, (std::set<int>{0, 1, 2, 3}));
    EXPECT_GT(r.tramado, 0);
    EXPECT_GT(r.fijar, 0);
    EXPECT_GT(r.probar, 0);
    EXPECT_GT(r.ventana, 0);
    EXPECT_GT(r.espejo, 0);
    EXPECT_GT(r.crudas, 0);
    EXPECT_GT(r.sombreadas, 0);
    EXPECT_GT(r.fuera_de_area, 0);
    EXPECT_GT(r.rellenos, 10);
    EXPECT_GT(r.copias, 10);
    EXPECT_GT(r.subidas, 16);
    EXPECT_GT(r.parciales, 0) << "uploads cut short by GP1 01";
    EXPECT_TRUE(gp1.count(0x01) && gp1.count(0x09));

    // The same seed gives the same stream; another seed another.
    FlujoGpu a = {}, b = {};
    gpu_generar_flujo(&a, 3, 3000, GEN_MEZCLA);
    gpu_generar_flujo(&b, 4, 3000, GEN_MEZCLA);
    // The words are compared field by field instead of as a block of memory, because padding bytes
    // inside a struct have no defined value.
    auto iguales = [](const FlujoGpu &x, const FlujoGpu &y) {
        if (x.cantidad != y.cantidad) return false;
        for (size_t i = 0; i < x.cantidad; i++)
            if (x.palabras[i].puerto != y.palabras[i].puerto || x.palabras[i].palabra != y.palabras[i].palabra)
                return false;
        return true;
    };
    // The stream replayed above doubles as the first sample for seed 3, which is why it is
    // released only at the end.
    EXPECT_TRUE(iguales(a, f));
    EXPECT_FALSE(iguales(a, b));
    gpu_flujo_liberar(&a);
    gpu_flujo_liberar(&b);
    gpu_flujo_liberar(&f);
}

TEST(GpuHerramienta, BancoDeRelleno) {
    ResultadoProceso r = prueba_ejecutar(herramienta(), {"--banco", "--ms", "30"});
    ASSERT_EQ(r.estado, 0) << r.errores;
    for (const char *clase : {"planos", "gouraud", "textura4", "semi", "lineas"}) {
        size_t p = r.salida.find(clase);
        ASSERT_NE(p, std::string::npos) << r.salida;
        double mpx = 0;
        // The scan starts just past the class name, and the blank in the format accepts any run of
        // spaces before the figure.
        ASSERT_EQ(sscanf(r.salida.c_str() + p + strlen(clase), " %lf Mpíxeles/s", &mpx), 1) << r.salida;
        EXPECT_GT(mpx, 0.0) << clase;
    }
    size_t p = r.salida.find("cuadro típico: 3000 pasos en ");
    ASSERT_NE(p, std::string::npos) << r.salida;
    double ms = 0;
    // Both strlen and find count bytes, so the accented letter, which may take more than one, does
    // not shift the start of the number.
    ASSERT_EQ(sscanf(r.salida.c_str() + p + strlen("cuadro típico: 3000 pasos en "), "%lf", &ms), 1);
    EXPECT_GT(ms, 0.0);
}

}  // namespace

namespace {

// Images planted in an uploaded stream of noise are listed by --zonas at their places,
// the one over 128 rows also as its strips; an image nobody uploads is not.
TEST(GpuHerramienta, ZonasDelCatalogoHd) {
    uint32_t semilla = 99;
    // A linear congruential generator with a fixed seed, so each run plants the same data. The
    // lowest bits of such a generator repeat after few steps; dropping eight of them gives better
    // noise. Noise and images draw from one running sequence.
    auto azar = [&semilla]() {
        semilla = semilla * 1103515245u + 12345u;
        return (uint16_t)(semilla >> 8);
    };
    const int X = 300, Y = 100, W = 200, H = 200;
    std::vector<uint16_t> zona((size_t)W * H);
    for (auto &p : zona) p = azar();
    struct Imagen {
        // w counts 16-bit VRAM words at every depth, as the copy below shows: image 2 is 4-bit and
        // 16 words wide, so it spans 64 texels. clut is the number of palette words that follow
        // the pixels in the image's file.
        int id, prof, w, h, x, y, clut;  // x, y inside the uploaded area; x < 0: not uploaded
    } imagenes[] = {{1, 16, 20, 10, 5, 7, 0}, {2, 4, 16, 160, 100, 20, 16}, {3, 8, 12, 12, 180, 180, 0},
                    {4, 16, 8, 8, -1, 0, 0}};
    std::string catalogo;
    for (const Imagen &m : imagenes) {
        std::vector<uint16_t> p((size_t)m.w * m.h + m.clut);
        for (auto &v : p) v = azar();
        // Only the w * h pixel words go into the area. Image 2 has 16 * 160 + 16 = 2576 words in
        // its file, but the last 16, its palette, are never uploaded, and the listing is expected
        // to include it all the same.
        if (m.x >= 0)
            for (int j = 0; j < m.h; j++)
                for (int i = 0; i < m.w; i++) zona[(size_t)(m.y + j) * W + m.x + i] = p[(size_t)j * m.w + i];
        std::string ruta = prueba_carpeta() + "/imagen" + std::to_string(m.id) + ".bin";
        escribir(ruta, std::string((const char *)p.data(), 2 * p.size()));
        catalogo += std::to_string(m.id) + " " + std::to_string(m.prof) + " " + std::to_string(m.w) + " " +
                    std::to_string(m.h) + " " + ruta + (m.clut ? " 0 480 16 1" : "") + "\n";
    }
    char t[32];
    // Position and size are packed with the vertical value in the high half: (300, 100) is
    // 0064012C and 200 x 200 is 00C800C8.
    snprintf(t, sizeof t, "GP0 %08X\nGP0 %08X\n", (unsigned)(Y << 16 | X), (unsigned)(H << 16 | W));
    std::string flujo = std::string("GP0 A0000000\n") + t;
    // Each word carries two pixels, the left one low. The area has 40,000 pixels, an even number,
    // so i + 1 stays inside it.
    for (size_t i = 0; i < zona.size(); i += 2) {
        snprintf(t, sizeof t, "%08X\n", (unsigned)(zona[i + 1] << 16 | zona[i]));
        flujo += t;
    }
    escribir(prueba_carpeta() + "/flujo.txt", flujo);
    escribir(prueba_carpeta() + "/catalogo.txt", "# planted images\n" + catalogo);
    ResultadoProceso r = prueba_ejecutar(herramienta(),
                                         {"--gl", "--hd-catalogo", prueba_carpeta() + "/catalogo.txt", "--zonas",
                                          prueba_carpeta() + "/flujo.txt"},
                                         {"SDL_VIDEO_DRIVER=offscreen"});
    ASSERT_EQ(r.estado, 0) << r.errores;
    // A multiset ignores the order of the lines but not repeats, so an image listed twice fails
    // the comparison.
    std::multiset<std::string> lineas, esperadas;
    size_t p = 0;
    for (size_t f; (f = r.salida.find('\n', p)) != std::string::npos; p = f + 1) lineas.insert(r.salida.substr(p, f - p));
    auto zona_txt = [](int x, int y, int w, int h, int prof, int id, int fila, int total) {
        char s[96];
        snprintf(s, sizeof s, "%d %d %d %d %d %d %d %d", x, y, w, h, prof, id, fila, total);
        return std::string(s);
    };
    esperadas.insert(zona_txt(X + 5, Y + 7, 20, 10, 16, 1, 0, 10));
    esperadas.insert(zona_txt(X + 100, Y + 20, 16, 160, 4, 2, 0, 160));
    // The 160 rows give five strips of 32, starting at rows 0, 32, 64, 96 and 128. Each names its
    // first row and the full height, and comes in addition to the line for the whole image, so
    // image 2 accounts for six of the eight lines.
    for (int f = 0; f < 160; f += 32) esperadas.insert(zona_txt(X + 100, Y + 20 + f, 16, 32, 4, 2, f, 160));
    esperadas.insert(zona_txt(X + 180, Y + 180, 12, 12, 8, 3, 0, 12));
    EXPECT_EQ(lineas, esperadas) << r.salida;

    // A broken catalogue ends in status 1 with the file and line named, while --zonas without --gl
    // and a catalogue ends in status 2.
    escribir(prueba_carpeta() + "/malo.txt", "1 5 8 8 /no/existe\n");
    r = prueba_ejecutar(herramienta(), {"--gl", "--hd-catalogo", prueba_carpeta() + "/malo.txt", "--zonas",
                                        prueba_carpeta() + "/flujo.txt"},
                        {"SDL_VIDEO_DRIVER=offscreen"});
    EXPECT_EQ(r.estado, 1);
    EXPECT_NE(r.errores.find("malo.txt:1: entrada de catálogo no válida"), std::string::npos) << r.errores;
    EXPECT_EQ(prueba_ejecutar(herramienta(), {"--zonas", prueba_carpeta() + "/flujo.txt"}).estado, 2);
}

}  // namespace

namespace {

// TESSARN_TRAZA_CARGAS picks the uploads written as "[carga]" lines.
TEST(GpuHerramienta, TrazaDeCargas) {
    std::string flujo = "GP0 A0000000\nGP0 00000000\nGP0 00010002\n00020001\n";  // 2x1 at (0, 0)
    flujo += "GP0 A0000000\nGP0 00050010\nGP0 00100014\n";                        // 20x16 at (16, 5)
    for (int i = 0; i < 20 * 16 / 2; i++) flujo += "00000000\n";
    escribir(prueba_carpeta() + "/cargas.txt", flujo);
    // With 0 as the second number, 1 picks the first upload and 2 picks both. A pair such as 20,16
    // picks the upload of that size, 3,3 fits neither size, and 0,0 picks nothing.
    struct {
        const char *valor;
        bool pequena, grande;
    } casos[] = {{"1,0", true, false}, {"2,0", true, true}, {"20,16", false, true}, {"0,0", false, false},
                 {"3,3", false, false}};
    for (auto &c : casos) {
        ResultadoProceso r = prueba_ejecutar(herramienta(), {"--gl", prueba_carpeta() + "/cargas.txt"},
                                             {"SDL_VIDEO_DRIVER=offscreen", std::string("TESSARN_TRAZA_CARGAS=") + c.valor});
        ASSERT_EQ(r.estado, 0) << r.errores;
        // The upload's data word 00020001 holds pixel 1 in its low half and pixel 2 in its high
        // half, hence the order 0001 0002.
        EXPECT_EQ(r.errores.find("[carga] 0,0 2x1: 0001 0002\n") != std::string::npos, c.pequena) << c.valor;
        size_t g = r.errores.find("[carga] 16,5 20x16: 0000");
        EXPECT_EQ(g != std::string::npos, c.grande) << c.valor;
        if (g != std::string::npos) {
            // Each pixel takes five characters, a blank and four digits, so 20 * 16 = 320 pixels
            // make 1600 after the heading. This proves that a large upload is written whole and on
            // one line.
            EXPECT_EQ(r.errores.find('\n', g) - g, strlen("[carga] 16,5 20x16:") + 5 * 320);
        }
    }
}

TEST(GpuHerramienta, BancoDelEscaneoHd) {
    // Even with a time of 0 ms, each line has to report a time above zero, so at least one
    // measurement must be made per case.
    ResultadoProceso r = prueba_ejecutar(herramienta(), {"--banco-hd", "--ms", "0"});
    ASSERT_EQ(r.estado, 0) << r.errores;
    int lineas = 0;
    // The search resumes one character after each match, and each match must parse as a full
    // result line, so a stray "hd " elsewhere in the output would fail the test.
    for (size_t p = r.salida.find("hd "); p != std::string::npos; p = r.salida.find("hd ", p + 1)) {
        int anchos = 0, w = 0, h = 0;
        double us = 0;
        ASSERT_EQ(sscanf(r.salida.c_str() + p, "hd %d anchos %dx%d %lf us", &anchos, &w, &h, &us), 4) << r.salida;
        EXPECT_GT(us, 0.0);
        lineas++;
    }
    EXPECT_EQ(lineas, 9);
}

}  // namespace

namespace {

// --hd-imagen serves a PNG (written by ffmpeg) for a catalogued game image: the
// full-scale VRAM texture (--objetivo) holds the PNG's colours where a textured
// rectangle draws the image, and the presented frame (--pantalla at twice the display,
// scale 2) shows the same pixels.
TEST(GpuHerramienta, ImagenHdObjetivoYPantalla) {
    if (!std::ifstream("/usr/bin/ffmpeg")) GTEST_SKIP() << "sin ffmpeg";
    const std::string dir = prueba_carpeta();
    // 200, 40 and 250 cannot come from widening a 5-bit channel (24 gives 198 and 25 gives 206),
    // so an exact match below shows that the replacement keeps its 8-bit colours.
    const uint8_t A[3] = {200, 40, 0}, B[3] = {0, 90, 250};
    std::string rgba;
    for (int i = 0; i < 64 * 64; i++) {
        const uint8_t *c = i % 64 < 32 ? A : B;
        rgba += std::string((const char *)c, 3) + '\xff';
    }
    escribir(dir + "/arte.rgba", rgba);
    ResultadoProceso f = prueba_ejecutar("/usr/bin/ffmpeg", {"-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                                                            "rgba", "-s", "64x64", "-i", dir + "/arte.rgba",
                                                            dir + "/arte.png"});
    ASSERT_EQ(f.estado, 0) << f.errores;
    std::vector<uint16_t> m(16 * 16);
    // Bit 10 keeps each texel from being 0, which the GPU treats as transparent. As 37 is odd, i *
    // 37 gives 256 different values in the low ten bits; m[1] is 0x0425.
    for (size_t i = 0; i < m.size(); i++) m[i] = (uint16_t)(0x0400 | (i * 37 & 0x3FF));
    escribir(dir + "/juego.bin", std::string((const char *)m.data(), 2 * m.size()));
    escribir(dir + "/catalogo.txt", "90 16 16 16 " + dir + "/juego.bin\n");
    std::string flujo = "CUADRO\nGP1 00000000\nGP1 03000000\nGP1 08000001\nGP1 05000000\n"
                        "GP0 E3000000\nGP0 E407FFFF\nGP0 A0000000\nGP0 00000100\nGP0 00100010\n";
    char t[32];
    for (size_t i = 0; i < m.size(); i += 2) {
        snprintf(t, sizeof t, "%08X\n", (unsigned)(m[i + 1] << 16 | m[i]));
        flujo += t;
    }
    // E1 with 0x104 selects the texture page at x = 4 * 64 = 256 with 16-bit texels, which is
    // where the upload above went. The rectangle then draws all 16 x 16 texels from the page's
    // corner.
    flujo += "GP0 E1000104\nGP0 65000000\nGP0 00140028\nGP0 00000000\nGP0 00100010\n";  // at (40, 20)
    escribir(dir + "/flujo.txt", flujo);
    const std::string obj = dir + "/objetivo.bmp", pant = dir + "/pantalla.bmp";
    ResultadoProceso r = prueba_ejecutar(herramienta(),
                                         {"--gl", "--escala", "2", "--hd-catalogo", dir + "/catalogo.txt",
                                          "--hd-imagen", "90", dir + "/arte.png", "--objetivo", obj, "--pantalla", pant,
                                          "--ventana", "640x480", dir + "/flujo.txt"},
                                         {"SDL_VIDEO_DRIVER=offscreen", "LP_NUM_THREADS=2"});
    ASSERT_EQ(r.estado, 0) << r.errores;
    ASSERT_TRUE(ffmpeg_rgb(obj, obj + ".rgb"));
    ASSERT_TRUE(ffmpeg_rgb(pant, pant + ".rgb"));
    std::vector<uint8_t> o = leer(obj + ".rgb"), p = leer(pant + ".rgb");
    // At scale 2 the texture is 2048 x 1024. The 640 x 480 window is twice the 320 x 240 display
    // as well, so the same (x, y) names the same pixel in both pictures.
    ASSERT_EQ(o.size(), 2048u * 1024 * 3);
    ASSERT_EQ(p.size(), 640u * 480 * 3);
    int malos = 0, distintos = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            const uint8_t *q = &o[((size_t)y * 2048 + x) * 3];
            // The rectangle at (40, 20) covers columns 80 to 111 and rows 40 to 71 at scale 2,
            // with the colour change at column 96. Columns 95 to 97 are left out because filtering
            // may blend the two colours there. Outside, all must be black except the uploaded game
            // image, at columns 512 to 543 of the first 32 rows.
            bool dentro = x >= 80 && x < 112 && y >= 40 && y < 72;
            if (dentro && std::abs(x - 96) >= 2) {
                const uint8_t *c = x < 96 ? A : B;
                malos += q[0] != c[0] || q[1] != c[1] || q[2] != c[2];
            } else if (!dentro && !(x >= 512 && x < 544 && y < 32)) {  // not the game image either
                malos += q[0] || q[1] || q[2];
            }
            const uint8_t *s = &p[((size_t)y * 640 + x) * 3];
            // This check has no exceptions: the colour change and the game image are compared too,
            // with a tolerance of 8 levels per channel.
            for (int k = 0; k < 3; k++) distintos += std::abs(s[k] - q[k]) > 8;
        }
    EXPECT_EQ(malos, 0);
    EXPECT_EQ(distintos, 0);
    // The game image itself at (256, 0) stays the game's texels.
    const uint8_t *g = &o[514 * 3];
    EXPECT_EQ(g[0], (uint8_t)((m[1] & 31) << 3 | (m[1] & 31) >> 2));

    ResultadoProceso falta = prueba_ejecutar(herramienta(),
                                             {"--gl", "--hd-catalogo", dir + "/catalogo.txt", "--hd-imagen", "90",
                                              dir + "/no-existe.png", dir + "/flujo.txt"},
                                             {"SDL_VIDEO_DRIVER=offscreen"});
    EXPECT_EQ(falta.estado, 1);
    EXPECT_NE(falta.errores.find("no se pudo leer la imagen HD"), std::string::npos) << falta.errores;
    // An id the catalogue does not list is refused, with or without a catalogue.
    for (auto args : {std::vector<std::string>{"--gl", "--hd-catalogo", dir + "/catalogo.txt", "--hd-imagen", "91",
                                               dir + "/arte.png", dir + "/flujo.txt"},
                      std::vector<std::string>{"--gl", "--hd-imagen", "90", dir + "/arte.png", dir + "/flujo.txt"}}) {
        ResultadoProceso fuera = prueba_ejecutar_v(herramienta(), args, {"SDL_VIDEO_DRIVER=offscreen"});
        EXPECT_EQ(fuera.estado, 2);
        // In both argument lists the id stands third from the end, before the PNG and the stream.
        EXPECT_NE(fuera.errores.find("tessarn-gpu: la imagen " + args[args.size() - 3] + " no está en el catálogo"),
                  std::string::npos)
            << fuera.errores;
    }
    // Three calls refused as usage errors: image id 0, --objetivo without --gl, and a window size
    // without a height.
    for (auto args : {std::vector<std::string>{"--gl", "--hd-imagen", "0", "x.png", dir + "/flujo.txt"},
                      std::vector<std::string>{"--objetivo", obj, dir + "/flujo.txt"},
                      std::vector<std::string>{"--gl", "--ventana", "640", dir + "/flujo.txt"}})
        EXPECT_EQ(prueba_ejecutar_v(herramienta(), args, {}).estado, 2) << args[1];
}

}  // namespace

namespace {

// Sharp text through the tool: a CUADRO line presents a frame, the layer turns on for a
// window three times the display's height at scale 1, and the presented picture holds
// the PNG's one-pixel checkerboard at output resolution; with TEXTO_NITIDO 0 the
// detail is resampled away.
TEST(GpuHerramienta, TextoNitidoEnLaPantalla) {
    if (!std::ifstream("/usr/bin/ffmpeg")) GTEST_SKIP() << "sin ffmpeg";
    const std::string dir = prueba_carpeta();
    std::string rgba;
    // One white or black pixel per position, by the parity of column plus row. The lengths are
    // given explicitly because a plain literal would end at its first zero byte, leaving the black
    // pixels empty.
    for (int i = 0; i < 48 * 48; i++)
        rgba += ((i % 48 + i / 48) & 1) ? std::string("\xff\xff\xff\xff", 4) : std::string("\0\0\0\xff", 4);
    escribir(dir + "/tablero.rgba", rgba);
    ASSERT_EQ(prueba_ejecutar("/usr/bin/ffmpeg", {"-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
                                                  "48x48", "-i", dir + "/tablero.rgba", dir + "/tablero.png"})
                  .estado,
              0);
    std::vector<uint16_t> m(16 * 16);
    for (size_t i = 0; i < m.size(); i++) m[i] = (uint16_t)(0x0400 | (i * 37 & 0x3FF));
    escribir(dir + "/juego.bin", std::string((const char *)m.data(), 2 * m.size()));
    escribir(dir + "/catalogo.txt", "91 16 16 16 " + dir + "/juego.bin 0 0 0 5\n");  // alpha, sharp text
    std::string flujo = "GP1 00000000\nGP1 03000000\nGP1 08000001\nGP1 05000000\nGP0 E3000000\nGP0 E407FFFF\n"
                        "GP0 A0000000\nGP0 00000100\nGP0 00100010\n";
    char t[32];
    for (size_t i = 0; i < m.size(); i += 2) {
        snprintf(t, sizeof t, "%08X\n", (unsigned)(m[i + 1] << 16 | m[i]));
        flujo += t;
    }
    flujo += "CUADRO\nGP0 E1000104\nGP0 65000000\nGP0 000A000A\nGP0 00000000\nGP0 00100010\n";  // at (10, 10)
    escribir(dir + "/flujo.txt", flujo);
    // Both passes use the same files and differ only in the environment setting and the output
    // name, so any change in the picture is due to that setting.
    for (int nitido : {1, 0}) {
        const std::string pant = dir + "/pantalla" + std::to_string(nitido) + ".bmp";
        ResultadoProceso r = prueba_ejecutar_v(
            herramienta(),
            {"--gl", "--hd-catalogo", dir + "/catalogo.txt", "--hd-imagen", "91", dir + "/tablero.png", "--pantalla",
             pant, "--ventana", "960x720", dir + "/flujo.txt"},
            {"SDL_VIDEO_DRIVER=offscreen", "LP_NUM_THREADS=2", "TESSARN_TEXTO_NITIDO=" + std::to_string(nitido)});
        ASSERT_EQ(r.estado, 0) << r.errores;
        ASSERT_TRUE(ffmpeg_rgb(pant, pant + ".rgb"));
        std::vector<uint8_t> p = leer(pant + ".rgb");
        ASSERT_EQ(p.size(), 960u * 720 * 3);
        int iguales = 0;
        // The window is three times the 320 x 240 display, so the rectangle at (10, 10) covers
        // output pixels 30 to 77 in both directions. That is 48 x 48, one output pixel for each
        // pixel of the PNG.
        for (int oy = 30; oy < 78; oy++)
            for (int ox = 30; ox < 78; ox++) {
                int esperado = (((ox - 30) + (oy - 30)) & 1) ? 255 : 0;
                // The art is grey, so the red channel is enough to tell black from white.
                iguales += std::abs(p[((size_t)oy * 960 + ox) * 3] - esperado) <= 2;
            }
        // With the layer on, all 2304 pixels must match. With it off, the art passes through a 16
        // x 16 area at scale 1, where a one-pixel pattern cannot survive, so fewer than 576 may
        // match.
        if (nitido)
            EXPECT_EQ(iguales, 48 * 48);
        else
            EXPECT_LT(iguales, 48 * 48 / 4);
    }
}

}  // namespace
