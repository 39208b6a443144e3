// Mutation run over PNG and JPEG seeds (bit flips, truncations, chunk and marker
// length edits) and over a TrueType font (loaded, laid out, rasterised): no input
// may crash the loaders or make them touch memory outside
// their buffers (run under AddressSanitizer and UBSan). Seeded, so a failure
// repeats; TESSARN_MUTACIONES scales the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "campo/anime.h"
#include "hd/fuente_segura.h"
#include "hd/imagen.h"
#include "hd/nombres.h"
#include "hd/medios.h"
#include "pruebas/comun/apoyo.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

int vueltas(int base) {
    const char *v = getenv("TESSARN_MUTACIONES");
    int f = v ? atoi(v) : 1;
    return base * (f > 0 ? f : 1);
}

Bytes leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Seeds: PIL and ffmpeg files of the layouts the decoder has had faults in (16-bit
// PNGs, palette with tRNS, interlacing, progressive and subsampled JPEGs), plus
// hand-edited frame headers whose sampling factors do not divide the largest one.
std::vector<Bytes> semillas() {
    std::string d = prueba_carpeta() + "/semillas";
    fs::create_directories(d);
    const char *py = R"(import sys, os
from PIL import Image
d = sys.argv[1]
im = Image.new('RGB', (21, 17))
im.putdata([(x * 12, y * 15, (x ^ y) * 9) for y in range(17) for x in range(21)])
im.save(d + '/a.jpg', quality=80)
im.save(d + '/b.jpg', quality=60, progressive=True, subsampling=2)
im.save(d + '/c.jpg', quality=90, subsampling=0)
im.convert('L').save(d + '/d.jpg')
im.save(d + '/e.png')
im.convert('RGBA').save(d + '/f.png')
im.convert('P', palette=Image.ADAPTIVE, colors=13).save(d + '/g.png', transparency=3)
im.convert('L').convert('I').point(lambda v: v * 257).convert('I;16').save(d + '/h.png')
im.convert('LA').save(d + '/i.png')
im.convert('1').save(d + '/j.png')
im.save(d + '/k.png', optimize=True)
)";
    ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {"-c", py, d});
    EXPECT_EQ(r.estado, 0) << r.errores;
    ResultadoProceso f = prueba_ejecutar("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                             "testsrc2=size=19x13", "-frames:v", "1", "-pix_fmt",
                                                             "rgba64be", d + "/l.png"});
    EXPECT_EQ(f.estado, 0) << f.errores;
    std::vector<Bytes> s;
    for (const char *n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.png", "f.png", "g.png", "h.png", "i.png", "j.png",
                          "k.png", "l.png"}) {
        s.push_back(leer(d + "/" + n));
        EXPECT_FALSE(s.back().empty()) << n;
    }
    // Frame headers edited to sampling factors 3 and 2 (the row resampling fault).
    for (size_t base : {0u, 1u}) {
        Bytes j = s[base];
        for (size_t i = 2; i + 12 < j.size(); i++)
            if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC2) && j[i + 9] == 3) {
                j[i + 11] = 0x31;  // Y 3x1
                j[i + 14] = 0x21;  // Cb 2x1
                break;
            }
        s.push_back(j);
    }
    // A Huffman table of 300 symbols, whole and consistent: the decoder's arrays
    // hold 256 (found by this run).
    Bytes dht = {0xFF, 0xC4, (uint8_t)((2 + 17 + 300) >> 8), (uint8_t)(2 + 17 + 300), 0x00};
    for (int i = 0; i < 14; i++) dht.push_back(0);
    dht.push_back(45);
    dht.push_back(255);
    for (int i = 0; i < 300; i++) dht.push_back((uint8_t)i);
    Bytes j = s[0];
    j.insert(j.begin() + 2, dht.begin(), dht.end());
    s.push_back(j);
    // An empty data chunk before the first one with data (also found by this run).
    Bytes png = s[4];
    for (size_t i = 8; i + 8 < png.size(); i++)
        if (!memcmp(&png[i + 4], "IDAT", 4)) {
            const uint8_t vacio[12] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
            png.insert(png.begin() + (long)i, vacio, vacio + 12);
            break;
        }
    s.push_back(png);
    return s;
}

// One mutation of a seed.
Bytes mutar(const Bytes &semilla, std::mt19937 &g) {
    Bytes b = semilla;
    auto al_azar = [&](size_t n) { return n ? (size_t)(g() % n) : 0; };
    switch (g() % 6) {
    case 0:  // bit flips
        for (int k = 1 + (int)(g() % 8); k-- && !b.empty();) b[al_azar(b.size())] ^= (uint8_t)(1u << (g() % 8));
        break;
    case 1:  // truncation
        b.resize(al_azar(b.size()));
        break;
    case 2: {  // random bytes over a short run
        size_t p = al_azar(b.size());
        for (size_t k = 0; k < 1 + g() % 16 && p + k < b.size(); k++) b[p + k] = (uint8_t)g();
        break;
    }
    case 3:
    case 4: {  // a chunk's or a marker segment's length edited to an edge value
        std::vector<size_t> sitios;
        bool png = b.size() > 8 && b[0] == 0x89;
        if (png) {
            for (size_t p = 8; p + 8 <= b.size();) {
                sitios.push_back(p);
                uint32_t n = (uint32_t)b[p] << 24 | b[p + 1] << 16 | b[p + 2] << 8 | b[p + 3];
                if (n > b.size()) break;
                p += 12 + n;
            }
        } else {
            for (size_t p = 2; p + 4 <= b.size(); p++)
                if (b[p] == 0xFF && b[p + 1] >= 0xC0 && b[p + 1] != 0xFF && b[p + 1] != 0xD8 &&
                    (b[p + 1] < 0xD0 || b[p + 1] > 0xD9))
                    sitios.push_back(p + 2);
        }
        if (sitios.empty()) break;
        size_t p = sitios[al_azar(sitios.size())];
        static const uint32_t bordes[] = {0, 1, 2, 3, 0x7F, 0xFF, 0x100, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
        uint32_t v = g() % 2 ? bordes[g() % 11] : (uint32_t)g();
        if (png && p + 4 <= b.size()) {
            for (int k = 0; k < 4; k++) b[p + k] = (uint8_t)(v >> (24 - 8 * k));
        } else if (p + 2 <= b.size()) {
            b[p] = (uint8_t)(v >> 8), b[p + 1] = (uint8_t)v;
        }
        break;
    }
    default: {  // a slice repeated or dropped
        if (b.size() < 4) break;
        size_t a = al_azar(b.size()), n = 1 + al_azar(std::min<size_t>(64, b.size() - a));
        if (g() % 2)
            b.insert(b.begin() + (long)a, b.begin() + (long)a, b.begin() + (long)(a + n));
        else
            b.erase(b.begin() + (long)a, b.begin() + (long)(a + n));
    }
    }
    return b;
}

TEST(ImagenMutacion, Semillas) {
    std::vector<Bytes> s = semillas();
    // The sampling and table fixtures are refused before the decoder; the seeds
    // proper load.
    for (size_t i = 0; i < s.size(); i++) {
        int32_t w = 0, h = 0;
        uint8_t *p = imagen_de_memoria(s[i].data(), (int64_t)s[i].size(), &w, &h);
        if (i < 12)
            EXPECT_NE(p, nullptr) << i;
        else
            EXPECT_EQ(p, nullptr) << i;
        free(p);
    }
    std::mt19937 g(20261217);
    int n = vueltas(300);
    std::string tmp = prueba_carpeta() + "/mutada.img";
    for (int v = 0; v < n; v++) {
        for (size_t i = 0; i < s.size(); i++) {
            Bytes m = mutar(s[i], g);
            if (g() % 3 == 0) m = mutar(m, g);
            int32_t w = 0, h = 0;
            uint8_t *p = imagen_de_memoria(m.data(), (int64_t)m.size(), &w, &h);
            if (p) {
                ASSERT_GT(w, 0);
                ASSERT_LE((int64_t)w * h, IMAGEN_PIXELES_MAXIMOS);
                volatile uint8_t ultimo = p[(size_t)w * h * 4 - 1];
                (void)ultimo;
            }
            free(p);
            CabeceraImagen c;
            imagen_cabecera(m.data(), m.size(), &c);
            if (v % 16 == 0) {  // the file paths now and then
                std::ofstream(tmp, std::ios::binary).write((const char *)m.data(), (std::streamsize)m.size());
                free(imagen_cargar(tmp.c_str(), &w, &h));
                imagen_tamano(tmp.c_str(), &w, &h);
            }
        }
    }
}

// A small subset of DejaVu Sans (simple and composite glyphs, kern and GPOS kept).
Bytes fuente_semilla() {
    std::string ruta = prueba_carpeta() + "/semilla.ttf";
    ResultadoProceso r = prueba_ejecutar(
        "/usr/bin/python3", {"-m", "fontTools.subset", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             "--text=Mago Oscuro AVTaWo?\u00c1\u00e9\u00f1", "--layout-features=*",
                             "--output-file=" + ruta});
    EXPECT_EQ(r.estado, 0) << r.errores;
    return leer(ruta);
}

// A record of the table directory: offset and length fields of a tag.
size_t tabla(const Bytes &f, const char *etiqueta) {
    uint32_t n = (uint32_t)f[4] << 8 | f[5];
    for (uint32_t i = 0; i < n; i++)
        if (!memcmp(&f[12 + 16 * i], etiqueta, 4)) return 12 + 16 * i;
    return 0;
}

TEST(FuenteMutacion, Semillas) {
    Bytes semilla = fuente_semilla();
    ASSERT_GT(semilla.size(), 1000u);
    ASSERT_TRUE(fuente_segura(semilla.data(), semilla.size()));
    std::string ruta = prueba_carpeta() + "/mutada.ttf";
    setenv("TESSARN_FUENTE_NOMBRES", ruta.c_str(), 1);
    IdImagenHd lienzo = lienzo_pantalla(3);
    std::mt19937 g(31);
    int n = vueltas(150), aceptadas = 0;
    for (int v = 0; v < n; v++) {
        Bytes m = semilla;
        switch (g() % 4) {
        case 0:
            for (int k = 1 + (int)(g() % 16); k--;) m[g() % m.size()] ^= (uint8_t)(1u << (g() % 8));
            break;
        case 1:
            m.resize(12 + g() % (m.size() - 12));
            break;
        case 2: {  // a table's offset or length
            static const char *const TABLAS[] = {"cmap", "head", "hhea", "hmtx", "loca", "glyf", "maxp", "GPOS", "kern"};
            size_t r = tabla(m, TABLAS[g() % 9]);
            if (!r) break;
            size_t campo = r + 8 + 4 * (g() % 2);
            uint32_t val = g() % 2 ? (uint32_t)g() : (uint32_t)(g() % (m.size() + 64));
            for (int k = 0; k < 4; k++) m[campo + k] = (uint8_t)(val >> (24 - 8 * k));
            break;
        }
        default: {  // random bytes inside one table
            size_t r = tabla(m, g() % 2 ? "glyf" : (g() % 2 ? "GPOS" : "cmap"));
            if (!r) break;
            uint32_t ini = (uint32_t)m[r + 8] << 24 | m[r + 9] << 16 | m[r + 10] << 8 | m[r + 11];
            uint32_t largo = (uint32_t)m[r + 12] << 24 | m[r + 13] << 16 | m[r + 14] << 8 | m[r + 15];
            for (int k = 0; k < 8 && largo; k++) {
                size_t p = ini + g() % largo;
                if (p < m.size()) m[p] = (uint8_t)g();
            }
        }
        }
        std::ofstream(ruta, std::ios::binary).write((const char *)m.data(), (std::streamsize)m.size());
        nombres_liberar();
        testing::internal::CaptureStderr();
        nombres_iniciar(nullptr, 0);
        float w = nombres_dibujar(lienzo, 3.5f, 7.25f, 18, 0xFFFFFFFFu, 40, "Mago \xC3\x81\xC3\xA9\xC3\xB1 AV?x");
        TextoNombres t;
        nombres_preparar_texto("AVTaWo Oscuro", &t);
        testing::internal::GetCapturedStderr();
        aceptadas += w >= 0;
        // The anime cards' digits font loader over the same mutant.
        if (anime_abrir_fuente(ruta.c_str())) {
            std::vector<uint8_t> cara(64 * 32 * 4);
            anime_dibujar_numero(cara.data(), 64, 32, "1234567890X", 1, 2, 60, 28, 20, 0xFFFFFF);
        }
    }
    nombres_liberar();
    anime_reiniciar();
    unsetenv("TESSARN_FUENTE_NOMBRES");
    lienzo_liberar(lienzo);
    EXPECT_GT(aceptadas, 0);  // some mutants are still fonts and were drawn
}

uint32_t be32(const Bytes &f, size_t p) { return (uint32_t)f[p] << 24 | f[p + 1] << 16 | f[p + 2] << 8 | f[p + 3]; }
uint32_t be16(const Bytes &f, size_t p) { return (uint32_t)f[p] << 8 | f[p + 1]; }
void pon32(Bytes &f, size_t p, uint32_t v) {
    for (int k = 0; k < 4; k++) f[p + k] = (uint8_t)(v >> (24 - 8 * k));
}

// Fonts broken where the rasteriser would read outside the file or loop forever.
TEST(FuenteMutacion, Rotas) {
    Bytes f = fuente_semilla();
    ASSERT_TRUE(fuente_segura(f.data(), f.size()));
    size_t head = be32(f, tabla(f, "head") + 8), loca = be32(f, tabla(f, "loca") + 8);
    size_t glyf = be32(f, tabla(f, "glyf") + 8), maxp = be32(f, tabla(f, "maxp") + 8);
    bool largo = be16(f, head + 50) == 1;
    uint32_t glifos = be16(f, maxp + 4);
    auto desde = [&](uint32_t g) { return largo ? be32(f, loca + 4 * g) : 2 * be16(f, loca + 2 * g); };
    std::vector<Bytes> rotas;
    {  // the last loca offset past glyf
        Bytes r = f;
        size_t p = loca + (largo ? 4 : 2) * glifos;
        if (largo) pon32(r, p, 0x00FFFFF0u);
        else r[p] = r[p + 1] = 0xFF;
        rotas.push_back(r);
    }
    {  // a composite glyph naming itself
        Bytes r = f;
        for (uint32_t g = 0; g < glifos; g++) {
            size_t a = glyf + desde(g);
            if (desde(g + 1) > desde(g) && (int16_t)be16(r, a) < 0) {
                r[a + 12] = (uint8_t)(g >> 8), r[a + 13] = (uint8_t)g;
                break;
            }
        }
        rotas.push_back(r);
    }
    {  // a simple glyph whose end point list claims more points than its record holds
        Bytes r = f;
        for (uint32_t g = 0; g < glifos; g++) {
            size_t a = glyf + desde(g);
            if (desde(g + 1) > desde(g) && (int16_t)be16(r, a) > 0) {
                size_t c = be16(r, a);
                r[a + 10 + 2 * (c - 1)] = 0x7F;
                break;
            }
        }
        rotas.push_back(r);
    }
    {  // a table past the end of the file
        Bytes r = f;
        pon32(r, tabla(r, "hmtx") + 8, (uint32_t)r.size() - 4);
        rotas.push_back(r);
    }
    {  // truncated
        Bytes r(f.begin(), f.begin() + (long)f.size() / 2);
        rotas.push_back(r);
    }
    rotas.push_back(Bytes(f.begin(), f.begin() + 11));
    for (size_t i = 0; i < rotas.size(); i++) EXPECT_FALSE(fuente_segura(rotas[i].data(), rotas[i].size())) << i;
    EXPECT_FALSE(fuente_segura(nullptr, 100));
}

}  // namespace
