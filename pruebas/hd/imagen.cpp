// Image loading against ffmpeg: PNGs of every colour type and depth (ffmpeg's own and
// a small writer's, interlaced too), JPEGs baseline and progressive; headers against
// ffprobe, the second read behind a large APP1 segment; files that are no PNG or
// JPEG; decompression bombs refused before the decoder allocates; decoders run from
// several threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hd/imagen.h"
#include "hd/medios.h"
#include "pruebas/comun/apoyo.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// A PNG writer for what ffmpeg does not write: every depth, palette with tRNS,
// Adam7 interlacing. argv: path colour-type depth interlace width height seed.
const char PNG_PY[] = R"(import sys, zlib, struct, random
ruta, tipo, bits, entre, w, h, semilla = sys.argv[1], *map(int, sys.argv[2:])
r = random.Random(semilla)
canales = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[tipo]
maximo = (1 << bits) - 1 if tipo != 3 else min(15, (1 << bits) - 1)
img = [[[r.randint(0, maximo) for c in range(canales)] for x in range(w)] for y in range(h)]
def fila(pixeles):
    if bits >= 8:
        n = bits // 8
        return b''.join(v.to_bytes(n, 'big') for p in pixeles for v in p)
    out, acc, nb = bytearray(), 0, 0
    for p in pixeles:
        acc = (acc << bits) | p[0]; nb += bits
        if nb == 8: out.append(acc); acc = nb = 0
    if nb: out.append(acc << (8 - nb))
    return bytes(out)
crudo = b''
if entre:
    for x0, y0, dx, dy in ((0,0,8,8),(4,0,8,8),(0,4,4,8),(2,0,4,4),(0,2,2,4),(1,0,2,2),(0,1,1,2)):
        xs = range(x0, w, dx)
        if not xs: continue
        for y in range(y0, h, dy): crudo += b'\0' + fila([img[y][x] for x in xs])
else:
    crudo = b''.join(b'\0' + fila(img[y]) for y in range(h))
def trozo(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
extra = b''
if tipo == 3:
    extra = trozo(b'PLTE', bytes(r.randint(0, 255) for _ in range(16 * 3)))
    extra += trozo(b'tRNS', bytes(r.randint(0, 255) for _ in range(12)))
open(ruta, 'wb').write(b'\x89PNG\r\n\x1a\n' + trozo(b'IHDR', struct.pack('>IIBBBBB', w, h, bits, tipo, 0, 0, entre))
                       + extra + trozo(b'IDAT', zlib.compress(crudo)) + trozo(b'IEND', b''))
)";

// A smooth picture through PIL, saved as JPEG with the given options.
const char JPEG_PY[] = R"(import sys
from PIL import Image
ruta, w, h, sub, prog = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
im = Image.new('RGB', (w, h))
import math
im.putdata([(int(127 + 120 * math.sin(x / 9.0 + y / 13.0)), int(255 * y / h), int(127 + 100 * math.cos((x - y) / 11.0)))
            for y in range(h) for x in range(w)])
im.save(ruta, 'JPEG', quality=92, subsampling=sub, progressive=bool(prog))
)";

// One folder shared by the tests of this file. Some of them reuse pictures that an earlier test
// left here, so each must also be able to make its own when run alone.
std::string dir() {
    static std::string d = prueba_carpeta() + "/imagenes";
    fs::create_directories(d);
    return d;
}

// A file that can't be opened gives an empty vector, not a failure; the bomb test relies on this
// to find out whether a picture has been made yet.
Bytes leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
void escribir(const std::string &ruta, const Bytes &b) {
    std::ofstream(ruta, std::ios::binary).write((const char *)b.data(), (std::streamsize)b.size());
}

// ASSERT leaves only this helper. The test that called it is marked as failed but goes on with its
// next line.
void ejecutar(const std::string &prog, const std::vector<std::string> &args) {
    ResultadoProceso r = prueba_ejecutar_v(prog, args, {});
    ASSERT_EQ(r.estado, 0) << prog << ": " << r.errores;
}

// ffmpeg's decoding of a file to RGBA8 bytes.
Bytes ffmpeg_rgba(const std::string &ruta) {
    ResultadoProceso r = prueba_ejecutar("/usr/bin/ffmpeg",
                                         {"-v", "error", "-i", ruta, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    // EXPECT, because ASSERT can't be used in a function that returns a value. After a failure the
    // caller gets whatever ffmpeg wrote, and its size check stops the test.
    EXPECT_EQ(r.estado, 0) << r.errores;
    return Bytes(r.salida.begin(), r.salida.end());
}

std::pair<int, int> ffprobe_tamano(const std::string &ruta) {
    ResultadoProceso r = prueba_ejecutar("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                              "stream=width,height", "-of", "csv=p=0", ruta});
    // Both stay 0 if ffprobe prints nothing usable, which then fails the comparison with the real
    // size.
    int w = 0, h = 0;
    sscanf(r.salida.c_str(), "%d,%d", &w, &h);
    return {w, h};
}

struct Diferencia {
    int maxima = 0;
    double media = 0;
};
// Largest and mean difference per byte, alpha included: differences of 3, 1, 0 and 0 give maxima 3
// and media 1.0. It reads b.size() bytes from a, so the caller must have compared the sizes first.
Diferencia diferencia(const uint8_t *a, const Bytes &b) {
    Diferencia d;
    for (size_t i = 0; i < b.size(); i++) {
        int x = std::abs((int)a[i] - (int)b[i]);
        d.maxima = std::max(d.maxima, x);
        d.media += x;
    }
    // An empty reference divides by 1 and gives a mean of 0.
    d.media /= b.empty() ? 1 : (double)b.size();
    return d;
}

TEST(Imagen, PngContraFfmpeg) {
    struct Caso {
        std::string nombre;
        int tolerancia;
    };
    std::vector<Caso> casos;
    // ffmpeg's own encoder over its test source, in each pixel format it writes.
    for (const char *fmt : {"rgb24", "rgba", "rgb48be", "rgba64be", "pal8", "gray", "gray16be", "ya8", "ya16be",
                            "monob"}) {
        std::string f = dir() + "/ff-" + fmt + ".png";
        ejecutar("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=37x23", "-frames:v", "1",
                                     "-pix_fmt", fmt, f});
        // 16 bits per channel have to be reduced to 8, and two decoders may round that differently
        // by one step. The 48 and 64 in the names count bits per pixel, which is again 16 per
        // channel. The other formats must match exactly.
        casos.push_back({f, strstr(fmt, "16") || strstr(fmt, "48") || strstr(fmt, "64") ? 1 : 0});
    }
    // The writer: each colour type at each allowed depth, plain and interlaced.
    struct Tipo {
        int tipo;
        std::vector<int> bits;
    } tipos[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    for (const Tipo &t : tipos)
        for (int b : t.bits)
            for (int entre : {0, 1}) {
                std::string f = dir() + "/py-" + std::to_string(t.tipo) + "-" + std::to_string(b) + "-" +
                                std::to_string(entre) + ".png";
                // The seed leaves interlacing out, so the plain and the interlaced file of a type
                // and depth hold the same pixels. With 13 x 11 neither side is a multiple of 8, so
                // the interlacing passes end in partial blocks and rows of small depths end in the
                // middle of a byte.
                ejecutar("/usr/bin/python3", {"-c", PNG_PY, f, std::to_string(t.tipo), std::to_string(b),
                                              std::to_string(entre), "13", "11", std::to_string(b * 10 + t.tipo)});
                casos.push_back({f, b == 16 ? 1 : 0});
            }
    for (const Caso &c : casos) {
        int32_t w = 0, h = 0;
        uint8_t *p = imagen_cargar(c.nombre.c_str(), &w, &h);
        ASSERT_NE(p, nullptr) << c.nombre;
        Bytes ref = ffmpeg_rgba(c.nombre);
        // This has to stop the test on a mismatch, because diferencia reads as many bytes from p
        // as the reference holds.
        ASSERT_EQ((size_t)w * h * 4, ref.size()) << c.nombre;
        EXPECT_LE(diferencia(p, ref).maxima, c.tolerancia) << c.nombre;
        auto t = ffprobe_tamano(c.nombre);
        int32_t tw = 0, th = 0;
        EXPECT_EQ(imagen_tamano(c.nombre.c_str(), &tw, &th), 0) << c.nombre;
        EXPECT_EQ(tw, t.first);
        EXPECT_EQ(th, t.second);
        // The same bytes from memory.
        Bytes b = leer(c.nombre);
        int32_t mw = 0, mh = 0;
        uint8_t *m = imagen_de_memoria(b.data(), (int64_t)b.size(), &mw, &mh);
        ASSERT_NE(m, nullptr);
        // Both ways in must agree to the byte, with no tolerance, since the input is the same.
        EXPECT_EQ(memcmp(m, p, (size_t)w * h * 4), 0);
        // The caller owns the pixels from both loaders and releases them with free.
        free(m);
        free(p);
    }
}

TEST(Imagen, JpegContraFfmpeg) {
    struct Caso {
        const char *nombre;
        // sub is Pillow's subsampling: 0 is 4:4:4, 1 is 4:2:2 and 2 is 4:2:0. prog asks for a
        // progressive file.
        int sub, prog;
    } casos[] = {{"444.jpg", 0, 0}, {"420.jpg", 2, 0}, {"422.jpg", 1, 0}, {"prog444.jpg", 0, 1}, {"prog420.jpg", 2, 1}};
    for (const Caso &c : casos) {
        std::string f = dir() + "/" + c.nombre;
        // 67 x 45 is no multiple of the 8 or 16 pixel blocks, so the padding at the right and
        // bottom edges has to be cropped.
        ejecutar("/usr/bin/python3", {"-c", JPEG_PY, f, "67", "45", std::to_string(c.sub), std::to_string(c.prog)});
        int32_t w = 0, h = 0;
        uint8_t *p = imagen_cargar(f.c_str(), &w, &h);
        ASSERT_NE(p, nullptr) << c.nombre;
        EXPECT_EQ(w, 67);
        EXPECT_EQ(h, 45);
        Bytes ref = ffmpeg_rgba(f);
        ASSERT_EQ(ref.size(), (size_t)w * h * 4);
        Diferencia d = diferencia(p, ref);
        // Only full-resolution colour gets a limit per byte. With subsampled colour, decoders may
        // interpolate the missing samples in different ways and differ strongly at single pixels,
        // so there the mean alone is checked.
        if (c.sub == 0) EXPECT_LE(d.maxima, 3) << c.nombre;
        EXPECT_LT(d.media, 3.0) << c.nombre;
        // JPEG stores no alpha, so each pixel must come out opaque.
        for (int i = 0; i < w * h; i++) ASSERT_EQ(p[i * 4 + 3], 255);
        free(p);
    }
}

TEST(Imagen, TamanoYSegundaLectura) {
    std::string base = dir() + "/base.jpg";
    ejecutar("/usr/bin/python3", {"-c", JPEG_PY, base, "50", "30", "2", "0"});
    Bytes b = leer(base);
    // An APP1 segment of 30 KB (within 64 KB) and one chain of them beyond 64 KB.
    auto con_app1 = [&](int segmentos) {
        // The first two bytes are the start-of-image marker, which must stay in front; the
        // segments go between it and the rest of the file.
        Bytes r(b.begin(), b.begin() + 2);
        for (int s = 0; s < segmentos; s++) {
            // 0x7532 is 30002. A JPEG segment length counts its own two bytes but not the marker,
            // so the segment takes 30004 bytes in the file.
            Bytes seg = {0xFF, 0xE1, 0x75, 0x32};  // length 30002
            seg.resize(2 + 30002, 0x41);
            r.insert(r.end(), seg.begin(), seg.end());
        }
        r.insert(r.end(), b.begin() + 2, b.end());
        return r;
    };
    std::string cerca = dir() + "/app1-30k.jpg", lejos = dir() + "/app1-90k.jpg";
    escribir(cerca, con_app1(1));
    escribir(lejos, con_app1(3));
    int32_t w = 0, h = 0;
    EXPECT_EQ(imagen_tamano(cerca.c_str(), &w, &h), 0);
    auto t = ffprobe_tamano(cerca);
    EXPECT_EQ(w, t.first);
    EXPECT_EQ(h, t.second);
    // Three segments push the frame header past 2 + 3 x 30004 = 90014 bytes. That is beyond 64 KB,
    // so the size query gives up even though the file is valid.
    EXPECT_EQ(imagen_tamano(lejos.c_str(), &w, &h), -1);
    uint8_t *p = imagen_cargar(lejos.c_str(), &w, &h);  // the decoder reads the whole file
    EXPECT_NE(p, nullptr);
    free(p);

    // Not PNG or JPEG, or too short.
    std::string siete = dir() + "/siete.png", bmp = dir() + "/x.bmp", gif = dir() + "/x.gif";
    // The PNG signature without its eighth byte.
    escribir(siete, Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A});
    ejecutar("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=16x16", "-frames:v", "1", bmp});
    ejecutar("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=16x16", "-frames:v", "1", gif});
    // The BMP and the GIF are sound pictures, so they are refused for their format and not for
    // damage.
    for (const std::string &f : {siete, bmp, gif, dir() + "/no-existe.png"}) {
        EXPECT_EQ(imagen_cargar(f.c_str(), &w, &h), nullptr) << f;
        EXPECT_EQ(imagen_tamano(f.c_str(), &w, &h), -1) << f;
    }
    uint8_t ocho[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The buffer holds the full signature but the length says 7, so the length given must be what
    // counts.
    EXPECT_EQ(imagen_de_memoria(ocho, 7, &w, &h), nullptr);
    EXPECT_EQ(imagen_de_memoria(nullptr, 100, &w, &h), nullptr);
    // A complete signature with no header after it.
    EXPECT_EQ(imagen_de_memoria(ocho, 8, &w, &h), nullptr);
}

// Bombs: a real one (16000 x 16000 grey PNG of zeros, ~250 KB) and headers patched to
// 16000 and 60000 a side over small files. None reaches the decoder's allocator.
TEST(Imagen, BombasSinAsignar) {
    // Decoded to RGBA this would take 16000 x 16000 x 4 bytes, just over 1 GB, from a small file.
    std::string png = dir() + "/bomba.png";
    ejecutar("/usr/bin/python3",
             {"-c",
              "import sys, zlib, struct\n"
              "w = h = 16000\n"
              "c = zlib.compressobj(9)\n"
              "fila = bytes(w + 1)\n"
              "d = b''.join(c.compress(fila) for _ in range(h)) + c.flush()\n"
              "def t(n, x): return struct.pack('>I', len(x)) + n + x + struct.pack('>I', zlib.crc32(n + x))\n"
              "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + t(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0)) + t(b'IDAT', d) + t(b'IEND', b''))\n",
              png});
    std::string jpg = dir() + "/chico.jpg";
    // Saved as baseline, so its frame header carries the marker FF C0 that parchar_jpeg looks for.
    ejecutar("/usr/bin/python3", {"-c", JPEG_PY, jpg, "120", "90", "2", "0"});
    Bytes j = leer(jpg);
    auto parchar_jpeg = [&](int lado) {
        Bytes r = j;
        // After the marker come two bytes of length and one of precision, so the height is at i +
        // 5 and the width at i + 7, high byte first: 16000 is 0x3E80, written as 3E 80. The bound
        // keeps the last write, at i + 8, inside the file.
        for (size_t i = 2; i + 9 < r.size(); i++)
            if (r[i] == 0xFF && r[i + 1] == 0xC0) {
                r[i + 5] = (uint8_t)(lado >> 8), r[i + 6] = (uint8_t)lado;
                r[i + 7] = (uint8_t)(lado >> 8), r[i + 8] = (uint8_t)lado;
                break;
            }
        return r;
    };
    Bytes p = leer(dir() + "/py-6-8-0.png");
    // Missing when the PNG test has not run before. The arguments are the ones that test uses,
    // seed 86 included, so the picture is the same either way.
    if (p.empty()) {
        ejecutar("/usr/bin/python3", {"-c", PNG_PY, dir() + "/py-6-8-0.png", "6", "8", "0", "13", "11", "86"});
        p = leer(dir() + "/py-6-8-0.png");
    }
    auto parchar_png = [&](uint32_t lado) {
        Bytes r = p;
        // Signature, chunk length and chunk name take 16 bytes, so the width is at 16 and the
        // height at 20, both big-endian: 16385 is written as 00 00 40 01. The chunk's checksum is
        // left as it was.
        for (int k = 0; k < 4; k++) r[16 + k] = r[20 + k] = (uint8_t)(lado >> (24 - 8 * k));
        return r;
    };
    std::vector<Bytes> bombas = {leer(png), parchar_jpeg(16000), parchar_jpeg(60000), parchar_png(16000),
                                 parchar_png(60000), parchar_png(16385)};
    // A null result alone would not tell a refusal from a failed decode. The counter must stay
    // still, which shows that the refusal came before memory was asked for.
    uint64_t antes = imagen_bytes_pedidos();
    for (size_t i = 0; i < bombas.size(); i++) {
        // They start at 1 so that the 0 checked below must have been written by the failing call.
        int32_t w = 1, h = 1;
        EXPECT_EQ(imagen_de_memoria(bombas[i].data(), (int64_t)bombas[i].size(), &w, &h), nullptr) << i;
        EXPECT_EQ(w, 0);
    }
    EXPECT_EQ(imagen_bytes_pedidos(), antes);
    // Also checks that the size pointers may be null on a refused file.
    EXPECT_EQ(imagen_cargar(png.c_str(), nullptr, nullptr), nullptr);
    int32_t w, h;
    EXPECT_EQ(imagen_tamano(png.c_str(), &w, &h), -1);
    EXPECT_EQ(imagen_bytes_pedidos(), antes);
    // Just within the limits still decodes: 8192 x 4096 is 2^25 pixels.
    Bytes justo = parchar_png(0);
    // 8192 x 4096 = 33554432 pixels, exactly the limit, which is still allowed. Only the header is
    // questioned from here on, because the pixel data behind it belongs to a 13 x 11 picture.
    for (int k = 0; k < 4; k++) justo[16 + k] = (uint8_t)(8192u >> (24 - 8 * k)), justo[20 + k] = (uint8_t)(4096u >> (24 - 8 * k));
    CabeceraImagen c;
    EXPECT_EQ(imagen_cabecera(justo.data(), justo.size(), &c), 1);
    EXPECT_EQ(imagen_decodificable(justo.data(), justo.size()), 1);
    // One more row gives 33562624 pixels, 8192 over the limit.
    for (int k = 0; k < 4; k++) justo[20 + k] = (uint8_t)(4097u >> (24 - 8 * k));
    EXPECT_EQ(imagen_decodificable(justo.data(), justo.size()), 0);
}

TEST(Imagen, VariosHilos) {
    std::vector<std::string> archivos;
    // These come from the PNG and JPEG tests and are absent when this test runs alone or first.
    for (const char *f : {"/ff-rgba.png", "/py-3-4-1.png", "/444.jpg", "/prog420.jpg"})
        if (fs::exists(dir() + f)) archivos.push_back(dir() + f);
    if (archivos.size() < 4) {
        archivos.clear();
        // Even turns write interlaced PNGs, type 6 and then type 3; odd turns write progressive
        // JPEGs, with subsampling 0 and then 2. The mix keeps both decoders busy at the same time.
        for (int i = 0; i < 4; i++) {
            std::string f = dir() + "/hilo" + std::to_string(i) + (i % 2 ? ".jpg" : ".png");
            if (i % 2)
                ejecutar("/usr/bin/python3", {"-c", JPEG_PY, f, "40", "33", std::to_string(i - 1), "1"});
            else
                ejecutar("/usr/bin/python3", {"-c", PNG_PY, f, i ? "3" : "6", "8", "1", "29", "31", "5"});
            archivos.push_back(f);
        }
    }
    // Decoded on one thread before the others start, so the workers only read these bytes.
    std::vector<Bytes> referencia;
    for (const std::string &f : archivos) {
        int32_t w, h;
        uint8_t *p = imagen_cargar(f.c_str(), &w, &h);
        ASSERT_NE(p, nullptr);
        referencia.emplace_back(p, p + (size_t)w * h * 4);
        free(p);
    }
    // The threads only count mismatches, and the single check comes after they have ended.
    std::atomic<int> malos{0};
    std::vector<std::thread> hilos;
    for (int t = 0; t < 6; t++)
        hilos.emplace_back([&, t] {
            for (int v = 0; v < 40; v++) {
                // Each thread starts one file further on, so at a given step neighbours decode
                // different files, while with four files threads 0 and 4 share one.
                size_t i = (size_t)(t + v) % archivos.size();
                int32_t w, h;
                uint8_t *p = imagen_cargar(archivos[i].c_str(), &w, &h);
                // The order matters: w and h are read only when decoding succeeded, and the bytes
                // are compared only when both sizes agree.
                if (!p || (size_t)w * h * 4 != referencia[i].size() || memcmp(p, referencia[i].data(), referencia[i].size()))
                    malos++;
                // Also reached with a null p after a failed decode, which free accepts.
                free(p);
                if (imagen_tamano(archivos[i].c_str(), &w, &h) != 0) malos++;
            }
        });
    // The threads use archivos, referencia and malos by reference, so they must end before the
    // count is read and before those go out of scope.
    for (std::thread &h : hilos) h.join();
    EXPECT_EQ(malos.load(), 0);
}

}  // namespace
