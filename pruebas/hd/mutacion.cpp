// Mutation run over PNG and JPEG seeds (bit flips, truncations, chunk and marker
// length edits): no input may crash the loaders or make them touch memory outside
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

#include "hd/imagen.h"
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
    // The sampling fixtures are refused before the decoder; the seeds proper load.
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

}  // namespace
