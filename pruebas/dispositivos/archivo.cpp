/*
 * Checks the host file helpers at their edges: paths with accents, whole-file reads with a size
 * limit, positioned reads, and disc images that must be regular files. The tests write their own
 * small files in the temporary folder, then try a request that just fits and one that just
 * doesn't.
 */
#include "dispositivos/archivo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "pruebas/dispositivos/discos.h"

TEST(Archivo, RutaConAcentosAbre) {
    std::filesystem::create_directories(en_temporal("carpeta ñandú"));
    std::string ruta = en_temporal("carpeta ñandú/índice.bin");
    escribir_texto(ruta, "abc");
    FILE *f = archivo_abrir(ruta.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fclose(f);
}

TEST(Archivo, LeerCompletoVacioYTope) {
    std::string vacio = en_temporal("vacio"), mil = en_temporal("mil");
    escribir_texto(vacio, "");
    escribir_bytes(mil, std::vector<uint8_t>(1000, 7));
    // A value no result would have, so the check below shows that the size is written even when it
    // is zero.
    uint64_t n = 99;
    char *b = (char *)archivo_leer_completo(vacio.c_str(), &n, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(b[0], 0);
    free(b);

    n = 99;
    // One byte under the file's size is refused whole, not cut short, and the size comes back as
    // 0.
    EXPECT_EQ(archivo_leer_completo(mil.c_str(), &n, 999), nullptr);
    EXPECT_EQ(n, 0u);
    // A limit equal to the size passes, and 0 means no limit. The buffer holds one zero byte past
    // the content, hence the look at d[1000].
    for (uint64_t tope : {1000ull, 0ull}) {
        uint8_t *d = (uint8_t *)archivo_leer_completo(mil.c_str(), &n, tope);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(n, 1000u);
        EXPECT_EQ(d[999], 7);
        EXPECT_EQ(d[1000], 0);
        free(d);
    }
    EXPECT_EQ(archivo_leer_completo(en_temporal("no-existe").c_str(), &n, 0), nullptr);
}

TEST(Archivo, LectorLimites) {
    std::string ruta = en_temporal("lector");
    escribir_texto(ruta, "0123456789");
    ArchivoLector l;
    ASSERT_EQ(archivo_lector_abrir(&l, ruta.c_str()), 0);
    EXPECT_EQ(l.tamano, 10);
    char b[4] = {};
    // Reading nothing at the very end is allowed. Below, 8 + 3 = 11 passes the ten bytes and
    // fails, while 7 + 3 = 10 just fits.
    EXPECT_EQ(archivo_lector_leer(&l, 10, b, 0), 0);
    EXPECT_EQ(archivo_lector_leer(&l, 10, b, 1), -1);
    EXPECT_EQ(archivo_lector_leer(&l, -1, b, 1), -1);
    EXPECT_EQ(archivo_lector_leer(&l, 8, b, 3), -1);
    ASSERT_EQ(archivo_lector_leer(&l, 7, b, 3), 0);
    EXPECT_EQ(std::string(b, 3), "789");
    archivo_lector_cerrar(&l);
    EXPECT_EQ(l.flujo, nullptr);
    EXPECT_EQ(archivo_lector_leer(&l, 0, b, 1), -1);
    EXPECT_EQ(archivo_lector_abrir(&l, en_temporal("no-existe").c_str()), -1);
}

// A cue sheet may name anything: only regular files become disc data.
TEST(Archivo, ImagenSoloArchivosRegulares) {
    EXPECT_EQ(archivo_imagen_abrir(prueba_carpeta().c_str(), "rb"), nullptr);
    EXPECT_EQ(archivo_imagen_abrir("/dev/zero", "rb"), nullptr);
    std::string ruta = en_temporal("imagen");
    escribir_texto(ruta, "abcdef");
    FILE *f = archivo_imagen_abrir(ruta.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(archivo_imagen_tamano(f), 6);
    char b[4];
    EXPECT_EQ(archivo_imagen_leer(f, 2, b, 4), 0);
    EXPECT_EQ(std::string(b, 4), "cdef");
    EXPECT_EQ(archivo_imagen_leer(f, 3, b, 4), -1);  // short read
    archivo_imagen_cerrar(f);
    archivo_imagen_cerrar(nullptr);
}
