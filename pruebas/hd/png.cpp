// The PNG decoder of 8-bit files against png_casos.py, which writes each file byte by
// byte (every filter forced per row, odd widths, split data chunks, tRNS, damaged
// streams) with the pixels taken from its source rows; and the borrowed loads: equal to
// the owned ones, kept per thread, allocation-free once their buffers have grown.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hd/imagen.h"
#include "hd/medios.h"
#include "pruebas/comun/apoyo.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct Caso {
    std::string nombre;
    bool nulo;
    int32_t w, h;
};

const std::string &carpeta() {
    static std::string d = [] {
        std::string c = prueba_carpeta() + "/png";
        fs::create_directories(c);
        ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {prueba_fuente("pruebas/hd/png_casos.py"), c});
        EXPECT_EQ(r.estado, 0) << r.errores;
        return c;
    }();
    return d;
}

std::vector<Caso> casos() {
    std::vector<Caso> v;
    std::ifstream f(carpeta() + "/casos.txt");
    std::string linea;
    while (std::getline(f, linea)) {
        std::istringstream s(linea);
        Caso c{};
        std::string a;
        s >> c.nombre >> a;
        c.nulo = a == "nulo";
        if (!c.nulo) {
            c.w = std::stoi(a);
            s >> c.h;
        }
        v.push_back(c);
    }
    return v;
}

// First differing byte, or -1.
long diferencia(const uint8_t *p, const Bytes &ref) {
    for (size_t i = 0; i < ref.size(); i++)
        if (p[i] != ref[i]) return (long)i;
    return -1;
}

TEST(Png, ContraElEscritor) {
    std::vector<Caso> v = casos();
    ASSERT_FALSE(v.empty());
    int nulos = 0;
    for (const Caso &c : v) {
        std::string ruta = carpeta() + "/" + c.nombre + ".png";
        Bytes b = leer(ruta);
        ASSERT_FALSE(b.empty()) << c.nombre;
        int32_t w = -1, h = -1;
        uint8_t *p = imagen_de_memoria(b.data(), (int64_t)b.size(), &w, &h);
        int32_t pw = -1, ph = -1;
        const uint8_t *q = imagen_cargar_prestada(ruta.c_str(), &pw, &ph);
        if (c.nulo) {
            nulos++;
            EXPECT_EQ(p, nullptr) << c.nombre;
            EXPECT_EQ(q, nullptr) << c.nombre;
            EXPECT_EQ(w, 0) << c.nombre;
            EXPECT_EQ(pw, 0) << c.nombre;
            free(p);
            continue;
        }
        ASSERT_NE(p, nullptr) << c.nombre;
        ASSERT_NE(q, nullptr) << c.nombre;
        EXPECT_EQ(w, c.w) << c.nombre;
        EXPECT_EQ(h, c.h) << c.nombre;
        EXPECT_EQ(pw, c.w) << c.nombre;
        EXPECT_EQ(ph, c.h) << c.nombre;
        Bytes ref = leer(carpeta() + "/" + c.nombre + ".rgba");
        ASSERT_EQ(ref.size(), (size_t)c.w * c.h * 4) << c.nombre;
        long d = diferencia(p, ref);
        EXPECT_EQ(d, -1) << c.nombre << ": pixel " << d / 4 << " channel " << d % 4;
        EXPECT_EQ(diferencia(q, ref), -1) << c.nombre;
        free(p);
    }
    EXPECT_GT(nulos, 0);
}

// Every byte cut of a small file, and every single-byte change of its data: null or an
// image of the right size, never a read outside the bytes (the sanitizer build).
TEST(Png, CortesYCambios) {
    Bytes b = leer(carpeta() + "/t2-w3-f4.png");
    ASSERT_FALSE(b.empty());
    int32_t w, h;
    for (size_t n = 0; n < b.size(); n++) {
        Bytes c(b.begin(), b.begin() + (long)n);  // exactly n bytes, so ASan sees an over-read
        uint8_t *p = imagen_de_memoria(c.data(), (int64_t)c.size(), &w, &h);
        if (p) EXPECT_EQ(w * h, 3 * 6) << n;
        free(p);
    }
    for (size_t i = 33; i < b.size(); i++)
        for (uint8_t x : {0x01, 0x80, 0xFF}) {
            Bytes c = b;
            c[i] ^= x;
            uint8_t *p = imagen_de_memoria(c.data(), (int64_t)c.size(), &w, &h);
            if (p) EXPECT_EQ(w * h, 3 * 6) << i;
            free(p);
        }
}

TEST(Png, PrestadaSinPedirYPorHilo) {
    std::string a = carpeta() + "/t6-paeth.png", b = carpeta() + "/t3-w1023-f0.png";
    int32_t w, h;
    auto propia = [&](const std::string &r) {
        uint8_t *p = imagen_cargar(r.c_str(), &w, &h);
        Bytes v(p, p + (p ? (size_t)w * h * 4 : 0));
        free(p);
        return v;
    };
    Bytes ra = propia(a), rb = propia(b);
    ASSERT_FALSE(ra.empty());
    ASSERT_FALSE(rb.empty());
    // The buffers grow to the larger file once; after that a load asks for nothing.
    ASSERT_NE(imagen_cargar_prestada(a.c_str(), &w, &h), nullptr);
    ASSERT_NE(imagen_cargar_prestada(b.c_str(), &w, &h), nullptr);
    uint64_t antes = imagen_bytes_pedidos();
    for (int i = 0; i < 3; i++) {
        const uint8_t *p = imagen_cargar_prestada(i % 2 ? a.c_str() : b.c_str(), &w, &h);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(diferencia(p, i % 2 ? ra : rb), -1);
    }
    EXPECT_EQ(imagen_bytes_pedidos(), antes);

    // A loan holds while other threads borrow.
    const uint8_t *mio = imagen_cargar_prestada(a.c_str(), &w, &h);
    ASSERT_NE(mio, nullptr);
    std::atomic<int> malos{0};
    std::vector<std::thread> hilos;
    for (int t = 0; t < 4; t++)
        hilos.emplace_back([&, t] {
            for (int v = 0; v < 6; v++) {
                int32_t x, y;
                bool otra = (t + v) % 2;
                const uint8_t *p = imagen_cargar_prestada(otra ? b.c_str() : a.c_str(), &x, &y);
                if (!p || diferencia(p, otra ? rb : ra) != -1) malos++;
            }
        });
    for (std::thread &t : hilos) t.join();
    EXPECT_EQ(malos.load(), 0);
    EXPECT_EQ(diferencia(mio, ra), -1);
}

}  // namespace
