// The pack image registry: ids, paths, joined images, the worker and direct providers,
// the failure notices and the registry read by workers while it grows.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/mods/packs_apoyo.h"

namespace fs = std::filesystem;

namespace {

using Imagenes = PacksPrueba;

TEST_F(Imagenes, IdsRutasYRecarga) {
    pack("a");
    pack("b");
    png("a/texturas/x.png", 4, 3);
    png("b/texturas/y.png", 2, 2);
    packs_cargar();
    // A path no pack has returns 0 and uses up no id, so the first real image still gets 1.
    EXPECT_EQ(packs_imagen("nada.png"), 0u);
    EXPECT_EQ(packs_imagenes_cuenta(), 0u);
    // Ids follow the order of the requests, and the optional texturas/ prefix is dropped from the
    // stored path.
    IdImagenHd x = packs_imagen("x.png"), y = packs_imagen("texturas/y.png");
    EXPECT_EQ(x, 1u);
    EXPECT_EQ(y, 2u);
    EXPECT_EQ(packs_imagen("x.png"), x);
    EXPECT_STREQ(packs_imagen_ruta(y), "y.png");
    EXPECT_STREQ(packs_imagen_ruta(0), "");
    EXPECT_STREQ(packs_imagen_ruta(3), "");
    int32_t w = 0, h = 0;
    EXPECT_EQ(packs_imagen_tamano(x, &w, &h), 0);
    // Checks both at once: width 4 and height 3 give 43.
    EXPECT_EQ(w * 10 + h, 43);
    // With a's copy gone, x.png must now be found in b. Loading restarts the ids, so y.png, asked
    // for first, goes from 2 to 1: ids must not be kept across a load.
    fs::remove(mods + "/a/texturas/x.png");
    png("b/texturas/x.png", 5, 5);
    packs_cargar();
    EXPECT_EQ(packs_imagen("y.png"), 1u);
    EXPECT_EQ(packs_imagen("x.png"), 2u);
    EXPECT_EQ(std::string(packs_imagen_ruta(2)), "x.png");
}

// Sizes of ffmpeg's JPEG and PNG files as ffprobe reads them, through the header and
// through a decode.
TEST_F(Imagenes, TamanosComoFfprobe) {
    pack("a");
    for (const char *n : {"a/texturas/foto.jpg", "a/texturas/raro.png"}) {
        std::string tam = std::string(n).find(".jpg") != std::string::npos ? "320x200" : "37x23";
        fs::create_directories(fs::path(mods + "/" + n).parent_path());
        ResultadoProceso r = prueba_ejecutar("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                                 "testsrc=size=" + tam, "-frames:v", "1", mods + "/" + n});
        ASSERT_EQ(r.estado, 0) << r.errores;
    }
    packs_cargar();
    for (const char *n : {"foto.jpg", "raro.png"}) {
        SCOPED_TRACE(n);
        ResultadoProceso r = prueba_ejecutar("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                                  "stream=width,height", "-of", "csv=p=0:s=x",
                                                                  mods + "/a/texturas/" + n});
        ASSERT_EQ(r.estado, 0) << r.errores;
        // ffprobe ends its answer with a line break, which is cut off before comparing.
        std::string esperado = r.salida.substr(0, r.salida.find_first_of("\r\n"));
        IdImagenHd id = packs_imagen(n);
        int32_t w = 0, h = 0;
        ASSERT_EQ(packs_imagen_tamano(id, &w, &h), 0);
        EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), esperado);
        // The decode writes w and h again, so the second comparison tests the decoder's size. The
        // buffer belongs to the caller, who frees it.
        uint8_t *p = packs_cargar_indice(id, &w, &h);
        ASSERT_NE(p, nullptr);
        free(p);
        EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), esperado);
    }
}

TEST_F(Imagenes, UnidasYProveedorDirecto) {
    pack("a");
    png("a/texturas/s1.png", 4, 2, 1);
    png("a/texturas/s2.png", 4, 3, 2);
    png("a/texturas/s3.png", 2, 3, 3);
    packs_cargar();
    IdImagenHd m[3] = {packs_imagen("s1.png"), packs_imagen("s2.png"), packs_imagen("s3.png")};
    // The first join has two members of width 4 and heights 2 and 3, giving 4 x 5. The second
    // pairs widths 4 and 2, which cannot be stacked, and fails when its pixels are asked for.
    IdImagenHd unida = packs_imagen_unida(0, m, 2), mala = packs_imagen_unida(0, m + 1, 2);
    EXPECT_STREQ(packs_imagen_ruta(unida), "s1.png+s2.png");
    int32_t w = 0, h = 0;
    EXPECT_EQ(packs_imagen_tamano(unida, &w, &h), 0);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 5);
    uint8_t *p = packs_cargar_indice(unida, &w, &h);
    ASSERT_NE(p, nullptr);
    // Channel 2 holds the seed, which tells the members apart, and channel 1 holds the row inside
    // the member's own file.
    EXPECT_EQ(p[(1 * 4 + 3) * 4 + 2], 1);  // row 1 from the first member
    EXPECT_EQ(p[(2 * 4 + 3) * 4 + 2], 2);  // row 2 is the second member's row 0
    EXPECT_EQ(p[(4 * 4 + 3) * 4 + 1], 2);  // its row 2
    free(p);
    EXPECT_EQ(packs_cargar_indice(mala, &w, &h), nullptr);
    EXPECT_EQ(packs_proveedor_directo(mala, &w, &h), nullptr);
    // The pixels of the direct provider are not freed here, unlike those of packs_cargar_indice:
    // it keeps them for the next call.
    EXPECT_NE(packs_proveedor_directo(m[2], &w, &h), nullptr);
    EXPECT_EQ(w, 2);

    uint64_t antes = packs_decodificaciones_directas();
    packs_proveedor_directo(m[0], &w, &h);
    // Served from the kept copy, so two calls add one decode. packs_refrescar drops that copy and
    // the next call decodes again.
    packs_proveedor_directo(m[0], &w, &h);
    EXPECT_EQ(packs_decodificaciones_directas(), antes + 1);
    packs_refrescar(m[0]);
    packs_proveedor_directo(m[0], &w, &h);
    EXPECT_EQ(packs_decodificaciones_directas(), antes + 2);
    EXPECT_TRUE(packs_diferible(m[0]));
    EXPECT_FALSE(packs_diferible(0));
    EXPECT_FALSE(packs_diferible(LIENZO_BASE));
}

TEST_F(Imagenes, VeinteAvisos) {
    pack("a");
    png("a/texturas/ida.png", 1, 1);
    packs_cargar();
    IdImagenHd id = packs_imagen("ida.png");
    // Removed after it got its id, so the id stays valid while reading the file fails.
    fs::remove(mods + "/a/texturas/ida.png");
    uint32_t previos = packs_fallos_directos();  // the run's count, shared with earlier tests
    // Also keeps the unsigned 20u - previos below from wrapping round.
    ASSERT_LT(previos, 20u);
    testing::internal::CaptureStderr();
    // Notices stop at 20 per process while the failure count goes on. With 1 earlier failure, 19
    // of these 21 calls print a line and the count ends at 22.
    for (int i = 0; i < 21; i++) EXPECT_EQ(packs_proveedor_directo(id, nullptr, nullptr), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    size_t n = 0;
    for (size_t p = 0; (p = err.find("pack: no se pudo leer la imagen " + mods + "/a/texturas/ida.png", p)) != std::string::npos; p++) n++;
    EXPECT_EQ(n, 20u - previos);
    EXPECT_EQ(packs_fallos_directos(), previos + 21);
}

TEST_F(Imagenes, TrabajadoresMientrasCrece) {
    pack("a");
    png("a/texturas/base.png", 2, 2);
    packs_cargar();
    ASSERT_EQ(packs_imagen("base.png"), 1u);
    std::atomic<bool> fin{false};
    std::vector<std::thread> hilos;
    for (int t = 0; t < 4; t++)
        hilos.emplace_back([&fin, t] {
            uint32_t k = 0;
            while (!fin.load()) {
                // Stepping by 7919, which shares no factor with 12000, scatters the reads over ids
                // 1 to 12000. The registry ends at 10001, so workers also ask for ids not
                // registered yet or never registered.
                IdImagenHd id = 1 + (k++ * 7919u + (uint32_t)t) % 12000u;
                if (packs_diferible(id)) {
                    int32_t w, h;
                    // Almost all of these files do not exist, so the result is usually null, which
                    // free accepts.
                    free(packs_cargar_indice(id, &w, &h));
                }
            }
        });
    // This call registers a path without needing the file, unlike packs_imagen, so the registry
    // can grow by 10000 with nothing on disk.
    for (int i = 0; i < 10000; i++) packs_ruta_imagen_pack(0, ("n/" + std::to_string(i) + ".png").c_str(), nullptr);
    // EXPECT and not ASSERT while the threads run: returning early would destroy joinable threads
    // and end the process.
    EXPECT_EQ(packs_imagenes_cuenta(), 10001u);
    // The workers are still reading here, so emptying the registry is tested under the same load
    // as growing it.
    packs_cargar();
    EXPECT_EQ(packs_imagenes_cuenta(), 0u);
    fin = true;
    for (std::thread &h : hilos) h.join();
}

}  // namespace
