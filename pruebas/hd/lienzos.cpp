// The canvas table: sizes and their limits, handles, the full table's one line, reuse
// of freed records, and what dead handles answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/hd.h"
#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/packs.h"
#include "nucleo/registro.h"

namespace {

// The scale asked for is clamped to 1..8 and multiplies a 320x240 screen: 12 becomes 8, giving
// 2560x1920, while 0 and -3 become 1.
TEST(Lienzos, PantallaYLibres) {
    struct Caso {
        int32_t pedida, escala, ancho, alto;
    } casos[] = {{0, 1, 320, 240}, {-3, 1, 320, 240}, {3, 3, 960, 720}, {8, 8, 2560, 1920}, {12, 8, 2560, 1920}};
    for (const Caso &c : casos) {
        IdImagenHd id = lienzo_pantalla(c.pedida);
        ASSERT_NE(id, 0u) << c.pedida;
        int32_t w = -1, h = -1;
        uint8_t *p = lienzo_pixeles(id, &w, &h);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(lienzo_escala(id), c.escala);
        EXPECT_EQ(w, c.ancho);
        EXPECT_EQ(h, c.alto);
        EXPECT_EQ(p[(size_t)w * h * 4 - 1], 0);  // made transparent black
        // Each canvas goes back to the table, because TablaLlenaYReuso expects its first handle to
        // be LIENZO_BASE when both tests run in one process.
        lienzo_liberar(id);
    }
    // Refused sizes answer handle 0 and write nothing to stderr, unlike a full table.
    testing::internal::CaptureStderr();
    // The largest size accepted, 256 MiB at four bytes per pixel. The limit holds for each side by
    // itself: 4097x1 is tiny and still refused.
    IdImagenHd grande = lienzo_crear(4096, 16384);
    EXPECT_NE(grande, 0u);
    EXPECT_EQ(lienzo_escala(grande), 1);
    lienzo_liberar(grande);
    EXPECT_EQ(lienzo_crear(4097, 1), 0u);
    EXPECT_EQ(lienzo_crear(1, 16385), 0u);
    EXPECT_EQ(lienzo_crear(1, 0), 0u);
    EXPECT_EQ(lienzo_crear(0, 1), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Needs an empty table at the start, since the handles are compared with exact values.
TEST(Lienzos, TablaLlenaYReuso) {
    int antes = registro_nivel;
    registro_nivel = 2;
    std::vector<IdImagenHd> ids;
    for (uint32_t i = 0; i < LIENZOS_MAX; i++) {
        // Alternating the two creators shows that they draw records from the same table.
        IdImagenHd id = i % 2 ? lienzo_crear(2, 3) : lienzo_pantalla(1);
        ASSERT_EQ(id, LIENZO_BASE + i);  // the lowest free record, in order
        ids.push_back(id);
    }
    // Three failed requests through both creators must leave a single line, so the warning is
    // given once and not per failure.
    testing::internal::CaptureStderr();
    EXPECT_EQ(lienzo_crear(1, 1), 0u);
    EXPECT_EQ(lienzo_crear(1, 1), 0u);
    EXPECT_EQ(lienzo_pantalla(1), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[aviso] mods   lienzos: se acabaron los 512 (una textura propia no se arma)\n");

    // A freed record is handed out again, lowest first.
    lienzo_liberar(ids[300]);
    // Record 300 was freed before 5, yet 5 comes back first: the order of freeing does not decide
    // the reuse.
    lienzo_liberar(ids[5]);
    EXPECT_EQ(lienzo_crear(7, 7), ids[5]);
    int32_t w = 0, h = 0;
    // Record 5 held a 2x3 canvas before, so 7x7 proves that the new size replaces the old one.
    ASSERT_NE(lienzo_pixeles(ids[5], &w, &h), nullptr);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 7);
    EXPECT_EQ(lienzo_pantalla(2), ids[300]);
    EXPECT_EQ(lienzo_escala(ids[300]), 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(lienzo_crear(1, 1), 0u);  // full again: silent now
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The reused records got their old handle values back, so this list still names every live
    // canvas.
    for (IdImagenHd id : ids) lienzo_liberar(id);
    registro_nivel = antes;
}

TEST(Lienzos, AsasMuertas) {
    IdImagenHd id = lienzo_crear(4, 4);
    lienzo_liberar(id);
    lienzo_liberar(id);  // twice is harmless
    // Zero, a freed handle, the values just outside each end of the table's range, and the largest
    // 32-bit value.
    for (IdImagenHd malo : {0u, id, LIENZO_BASE - 1, LIENZO_BASE + LIENZOS_MAX, 0xFFFFFFFFu}) {
        int32_t w = 77, h = 88;
        EXPECT_EQ(lienzo_pixeles(malo, &w, &h), nullptr);
        EXPECT_EQ(w, 77);  // outputs untouched
        EXPECT_EQ(h, 88);
        EXPECT_EQ(lienzo_escala(malo), 1);
        // The drawing calls return nothing; the check is that they come back without touching
        // memory through a dead handle.
        lienzo_llenar(malo, 0xFFFFFFFFu);
        lienzo_rectangulo(malo, 0, 0, 4, 4, 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
        lienzo_estrella(malo, 2, 2, 2, 0xFFFFFFFFu);
        lienzo_marco(malo, 0, 0, 4, 4, 1, 0xFFFFFFFFu);
    }
}

TEST(Lienzos, Llenar) {
    IdImagenHd id = lienzo_crear(3, 2);
    int32_t w, h;
    uint8_t *p = lienzo_pixeles(id, &w, &h);
    // The colour reads as 0xRRGGBBAA and is stored in memory as the bytes R, G, B, A.
    lienzo_llenar(id, 0x11223344u);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(p[4 * i + 0], 0x11);
        EXPECT_EQ(p[4 * i + 1], 0x22);
        EXPECT_EQ(p[4 * i + 2], 0x33);
        EXPECT_EQ(p[4 * i + 3], 0x44);
    }
    lienzo_llenar(id, 0);  // no blend: transparent replaces
    for (int i = 0; i < 24; i++) EXPECT_EQ(p[i], 0);
    lienzo_liberar(id);
}

TEST(Lienzos, Mezcla) {
    struct Caso {
        uint8_t antes[4];
        // Wider than a byte so that the alphas -5 and 400 can be passed; they act as 0 and 255.
        int32_t r, g, b, a;
        uint8_t despues[4];
    } casos[] = {
        {{0, 0, 0, 0}, 255, 0, 0, 128, {255, 0, 0, 128}},
        {{0, 0, 0, 255}, 255, 0, 0, 128, {128, 0, 0, 255}},
        {{9, 8, 7, 6}, 255, 255, 255, 0, {9, 8, 7, 6}},
        {{9, 8, 7, 6}, 255, 255, 255, -5, {9, 8, 7, 6}},
        {{9, 8, 7, 6}, 1, 2, 3, 255, {1, 2, 3, 255}},
        {{9, 8, 7, 6}, 1, 2, 3, 400, {1, 2, 3, 255}},
        // d = 200, i = 155: o = 121 + 100 = 221; red (200*200*155/255 + 10*100)/221 = 114
        {{200, 0, 50, 200}, 10, 250, 50, 100, {114, 113, 50, 221}},
    };
    for (const Caso &c : casos) {
        uint8_t p[4] = {c.antes[0], c.antes[1], c.antes[2], c.antes[3]};
        // Blends in place. Colour is not premultiplied: red at alpha 128 over an empty pixel stays
        // 255, but over opaque black it gives 255 * 128 / 255 = 128.
        lienzo_mezclar_pixel(p, c.r, c.g, c.b, c.a);
        for (int k = 0; k < 4; k++) EXPECT_EQ(p[k], c.despues[k]) << "canal " << k << " a " << c.a;
    }
}

// The HD layer reaches canvases through the packs' direct provider, by handle, and
// reloads one when it is marked changed.
TEST(Lienzos, ProveedorYSubida) {
    packs_cargar();  // installs the providers
    const uint8_t *(*directo)(IdImagenHd, int32_t *, int32_t *) = nullptr;
    // Fills in only the direct provider; the null arguments leave the others out.
    hd_proveedores(nullptr, nullptr, &directo);
    ASSERT_NE(directo, nullptr);
    IdImagenHd id = lienzo_crear(5, 3);
    lienzo_llenar(id, 0xAABBCCDDu);
    int32_t w = 0, h = 0;
    // The same pointer, so the HD layer reads the canvas's own pixels and not a copy.
    EXPECT_EQ(directo(id, &w, &h), lienzo_pixeles(id, nullptr, nullptr));
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    uint32_t version = hd_version_imagen(id);
    lienzo_subir(id);
    EXPECT_NE(hd_version_imagen(id), version);
    lienzo_liberar(id);
    EXPECT_EQ(directo(id, &w, &h), nullptr);
    // The provider zeroes the width for a dead handle, whereas lienzo_pixeles leaves its outputs
    // alone.
    EXPECT_EQ(w, 0);
    packs_liberar();
}

// The test seam: one call per drawing call, with its arguments, the outline as one.
std::vector<LlamadaLienzo> llamadas;
// Stores the record by value, so the pointer is not needed after the call returns.
void anotar(const LlamadaLienzo *l) { llamadas.push_back(*l); }

TEST(Lienzos, GrabadoraDeLlamadas) {
    IdImagenHd id = lienzo_pantalla(2);
    uint8_t px[4] = {1, 2, 3, 255};
    lienzo_rectangulo(id, 1, 2, 3, 4, 0, 0x11u, 0x22u);  // not recorded: no recorder
    lienzo_grabadora = anotar;
    lienzo_marco(id, 10, 20, 30, 40, 2, 0xAABBCCDDu);
    lienzo_rectangulo(id, 1, 2, 3, 4, 1.5f, 0x11u, 0x22u);
    lienzo_estrella(id, 5, 6, 7, 0x33u);
    lienzo_dibujar_imagen(id, px, 1, 1, 8, 9, 10, 11, 200, 220);
    lienzo_llenar(id, 0x44u);
    texto_dibujar(id, 12, 13, 9, 0x55u, 160, "NEW");
    nombres_dibujar(id, 14, 15, 13, 0x66u, 240, "Dragón");
    // The recorder is global; left set, it would go on collecting calls from later tests.
    lienzo_grabadora = nullptr;
    lienzo_liberar(id);
    // Seven calls after the recorder was set, one record each: nombres_dibujar adds no separate
    // text record.
    ASSERT_EQ(llamadas.size(), 7u);
    const LlamadaLienzo &m = llamadas[0], &r = llamadas[1], &e = llamadas[2], &i = llamadas[3];
    EXPECT_EQ(m.tipo, LLAMADA_MARCO);
    EXPECT_EQ(m.lienzo, id);
    // 10 + 20 + 30 + 40 + 2 = 102 covers five fields at once; integers this small are exact as
    // floats.
    EXPECT_EQ(m.x + m.y + m.ancho + m.alto + m.radio, 102.0f);
    EXPECT_EQ(m.color, 0xAABBCCDDu);
    EXPECT_EQ(r.tipo, LLAMADA_RECTANGULO);
    EXPECT_EQ(r.radio, 1.5f);
    EXPECT_EQ(r.color2, 0x22u);
    EXPECT_EQ(e.tipo, LLAMADA_ESTRELLA);
    EXPECT_EQ(e.ancho, 7.0f);
    EXPECT_EQ(i.tipo, LLAMADA_IMAGEN);
    EXPECT_EQ(i.pixeles, px);
    // Packs two fields into one number: 200 * 1000 + 220.
    EXPECT_EQ(i.alfa * 1000 + i.brillo, 200220);
    EXPECT_EQ(llamadas[4].tipo, LLAMADA_LLENAR);
    EXPECT_EQ(llamadas[4].color, 0x44u);
    EXPECT_EQ(llamadas[5].tipo, LLAMADA_TEXTO);
    EXPECT_STREQ(llamadas[5].texto, "NEW");
    // Text records carry the font size in radio, and name records carry the 240 argument in ancho.
    EXPECT_EQ(llamadas[5].radio, 9.0f);
    EXPECT_EQ(llamadas[5].alfa, 160);
    EXPECT_EQ(llamadas[6].tipo, LLAMADA_NOMBRE);
    EXPECT_EQ(llamadas[6].ancho, 240.0f);
    EXPECT_STREQ(llamadas[6].texto, "Dragón");
}

}  // namespace
