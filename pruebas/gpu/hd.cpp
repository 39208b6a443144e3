// The HD image layer on its own: hashes against an outside FNV-1a, recognition of
// planted images against a brute-force search, the zone, candidate and invalidation
// rules, the replacement lookup, and the draw list and slots of the features' face.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/hd.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/gpu/apoyo_gpu.h"

namespace {

using Vram = std::vector<uint16_t>;

// Cuts a w by h piece out of an image with `paso` words per row and hands it over tightly packed,
// as the upload hook receives it. The piece must lie inside v because the index does not wrap; the
// wrapping upload further down builds its own buffer.
void subir(uint32_t x, uint32_t y, int w, int h, const Vram &v, int paso = 1024) {
    std::vector<uint16_t> b((size_t)w * h);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) b[(size_t)j * w + i] = v[(size_t)(y + j) * paso + x + i];
    hd_al_subir_vram(x, y, w, h, b.data());
}

// A full VRAM of noise that depends on the seed alone. Noise makes it very unlikely that a planted
// image also appears somewhere by chance.
Vram ruido(uint32_t semilla) {
    std::mt19937 r(semilla);
    Vram v(1024 * 512);
    for (auto &p : v) p = (uint16_t)r();
    return v;
}

// An image of noise whose first `uniformes` rows are one colour.
Vram imagen(std::mt19937 &r, int w, int h, int uniformes) {
    // The generator comes by reference and advances, so successive images differ. With `uniformes`
    // equal to h the whole image is 0x1234.
    Vram m((size_t)w * h);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) m[(size_t)j * w + i] = j < uniformes ? (uint16_t)0x1234 : (uint16_t)r();
    return m;
}

// Overwrites v in place without wrapping. Images planted in the same VRAM must not overlap, or the
// later one spoils the earlier one.
void plantar(Vram &v, const Vram &m, int w, int h, int x, int y) {
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) v[(size_t)(y + j) * 1024 + x + i] = m[(size_t)j * w + i];
}

// Width is in VRAM words whatever the depth, and depth is given as 4, 8 or 16 bits, unlike the 0,
// 1, 2 codes of a primitive. The memset leaves the remaining fields at 0, so by default there is
// no palette condition, neutral quadrant or alpha.
EntradaCatalogoHd descripcion(uint32_t id, const Vram &m, int w, int h, int profundidad) {
    EntradaCatalogoHd e;
    memset(&e, 0, sizeof e);
    e.imagen = id;
    e.huella = hd_huella_pixeles(m.data(), w, h, w);
    e.ancho = (uint16_t)w;
    e.alto = (uint16_t)h;
    e.profundidad = (uint8_t)profundidad;
    return e;
}

// A negative result means the image was refused; tests that need it check for >= 0.
int32_t registrar(uint32_t id, const Vram &m, int w, int h, int profundidad = 16) {
    EntradaCatalogoHd e = descripcion(id, m, w, h, profundidad);
    return hd_registrar_imagen(&e, m.data(), w);
}

using Zona = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;  // x, y, w, h, id

// The listing returns the total number of zones even when the buffer is smaller, hence the second
// bound in the loop. A set drops the age order, which the tests that care about it read from the
// list directly.
std::set<Zona> zonas() {
    std::vector<ZonaHdListada> z(600);
    int n = hd_listar_zonas(z.data(), (int)z.size());
    std::set<Zona> s;
    for (int i = 0; i < n && i < 600; i++) s.insert({z[i].x, z[i].y, z[i].ancho, z[i].alto, z[i].imagen});
    return s;
}

// The HD layer keeps its state outside the tests, so a test that needs a known start calls this
// first. The catalogue is emptied before the blank upload, so that upload has no image to
// recognise and just wipes the copy of the VRAM.
void limpiar() {
    hd_reiniciar_catalogo();
    hd_fijar_texturas(1);
    std::vector<uint16_t> cero(1024 * 512, 0);
    hd_al_subir_vram(0, 0, 1024, 512, cero.data());
}

// A textured rectangle at screen (0, 0), where u, v, ancho and alto are in texels and px, py is
// the page origin in VRAM words. A 16-word image is therefore 64 texels wide at depth 0, 32 at
// depth 1 and 16 at depth 2.
PrimitivaGpu rect(int u, int v, int ancho, int alto, int profundidad, int px, int py) {
    PrimitivaGpu p = base(GPU_RECTANGULO);
    p.texturada = 1;
    p.profundidad = (uint8_t)profundidad;
    p.pagina_x = (uint16_t)px;
    p.pagina_y = (uint16_t)py;
    p.ancho = (uint32_t)ancho;
    p.alto = (uint32_t)alto;
    p.vertices[0] = vert(0, 0, 128, 128, 128, u, v);
    return p;
}

TEST(HdHuellas, FnvIgualAlDePython) {
    std::mt19937 r(7);
    // The stride is 3 words longer than the row, so a hash that ran on through the padding would
    // not match the file, which receives w words per row.
    const int w = 37, h = 5, paso = 40;
    std::vector<uint16_t> p((size_t)paso * h);
    for (auto &x : p) x = (uint16_t)r();
    std::string ruta = prueba_carpeta() + "/pixeles.bin";
    FILE *f = fopen(ruta.c_str(), "wb");
    ASSERT_TRUE(f);
    for (int j = 0; j < h; j++) fwrite(&p[(size_t)j * paso], 2, w, f);
    fclose(f);
    std::string orden = "python3 -c \"import sys\nh=0xCBF29CE484222325\nfor b in open(sys.argv[1],'rb').read():\n "
                        "h=((h^b)*0x100000001B3)&0xFFFFFFFFFFFFFFFF\nprint('%016x'%h)\" " +
                        ruta;
    // The expected hash is computed over the raw bytes of the file by a separate interpreter, so
    // python3 must be on the path.
    FILE *t = popen(orden.c_str(), "r");
    ASSERT_TRUE(t);
    char linea[64] = "";
    ASSERT_TRUE(fgets(linea, sizeof linea, t));
    pclose(t);
    char propia[32];
    // The newline is part of the format because fgets keeps the one that print wrote.
    snprintf(propia, sizeof propia, "%016llx\n", (unsigned long long)hd_huella_pixeles(p.data(), w, h, paso));
    EXPECT_STREQ(linea, propia);
    // With no rows nothing is mixed in and the FNV-1a starting value comes back unchanged.
    EXPECT_EQ(hd_huella_pixeles(p.data(), w, 0, paso), 0xCBF29CE484222325ull);
}

// Blocks hashed side by side give each block's own fingerprint of its words, for counts
// on both sides of the interleaving width and lengths down to one word.
TEST(HdHuellas, BloquesComoPixeles) {
    std::mt19937 r(11);
    std::vector<uint8_t> datos(40000);
    for (auto &b : datos) b = (uint8_t)r();
    // Lengths are in bytes and even, since the fingerprint works on words; 0 is included as the
    // empty block.
    for (int64_t largo : {0, 2, 14, 672, 9792}) {
        for (int cantidad : {1, 7, 8, 9, 17}) {
            std::vector<const uint8_t *> b;
            // Starts fall in 1..30000, so the longest block ends at 39792, inside the 40000 bytes.
            // Odd starts occur as well, so the blocks need not be aligned to words.
            for (int i = 0; i < cantidad; i++) b.push_back(datos.data() + 1 + (size_t)(r() % 30000));
            std::vector<uint64_t> h((size_t)cantidad, 0);
            hd_huella_bloques(b.data(), cantidad, largo, h.data());
            for (int i = 0; i < cantidad; i++) {
                // One extra word keeps the vector from being empty at length 0. Copying into it
                // also gives the pixel hash aligned words to read.
                std::vector<uint16_t> w((size_t)(largo / 2) + 1);
                memcpy(w.data(), b[(size_t)i], (size_t)largo);
                EXPECT_EQ(h[(size_t)i], hd_huella_pixeles(w.data(), (int32_t)(largo / 2), 1, (int32_t)(largo / 2)))
                    << largo << " " << cantidad << " " << i;
            }
        }
    }
}

// Every keyed catalogue image at every place of the final VRAM where its pixels lie.
std::set<Zona> fuerza_bruta(const Vram &v, const std::vector<std::tuple<uint32_t, int, int, uint64_t, uint16_t>> &cat) {
    // Comparing the first pixel before hashing keeps the search affordable: there are over half a
    // million places per image, and in noise about one in 65536 passes that test.
    std::set<Zona> s;
    for (auto [id, w, h, huella, primero] : cat)
        for (int y = 0; y + h <= 512; y++)
            for (int x = 0; x + w <= 1024; x++)
                if (v[(size_t)y * 1024 + x] == primero &&
                    hd_huella_pixeles(&v[(size_t)y * 1024 + x], w, h, 1024) == huella)
                    s.insert({(uint32_t)x, (uint32_t)y, (uint32_t)w, (uint32_t)h, id});
    return s;
}

TEST(HdReconocer, FilasIgualALaFuerzaBruta) {
    std::mt19937 r(11);
    struct Plantada {
        // The planted boxes do not overlap. The one at (1016, 504) ends exactly on the last column
        // and row, which checks the border of the search.
        int w, h, uniformes, profundidad, x, y;
    };
    // Widths of 4-, 8- and 16-bit images (in VRAM words), key rows moved down by
    // uniform rows, one image with no key row at all.
    const Plantada plan[] = {{16, 16, 0, 4, 3, 5},     {16, 16, 0, 4, 600, 300}, {32, 64, 5, 8, 130, 40},
                             {64, 40, 20, 16, 250, 100}, {8, 8, 0, 4, 1016, 504},  {48, 24, 3, 16, 70, 200},
                             {24, 30, 30, 8, 900, 20},   {64, 128, 100, 16, 500, 380}};
    // The same plan runs twice, once as a single upload and once in pieces, and each must give the
    // brute-force answer. The generator is not reset, so the second pass uses new images.
    for (int modo = 0; modo < 2; modo++) {
        limpiar();
        Vram v = ruido(3);
        std::vector<std::tuple<uint32_t, int, int, uint64_t, uint16_t>> cat;
        uint32_t id = 1;
        for (const Plantada &p : plan) {
            Vram m = imagen(r, p.w, p.h, p.uniformes);
            plantar(v, m, p.w, p.h, p.x, p.y);
            ASSERT_GE(registrar(id, m, p.w, p.h, p.profundidad), 0);
            // The image that is uniform in all its rows is registered but left out of the expected
            // list, so reporting it would fail the test. That leaves 7 of the 8.
            if (p.uniformes < p.h) cat.push_back({id, p.w, p.h, hd_huella_pixeles(m.data(), p.w, p.h, p.w), m[0]});
            id++;
        }
        if (modo == 0) {
            subir(0, 0, 1024, 512, v);
        } else {
            // In tiles of uneven sizes, in a shuffled order.
            std::vector<std::array<int, 4>> tejas;
            // The cuts make 30 tiles that cover the VRAM exactly once. Some pass through planted
            // images: column 300 splits the one at 250..313, and row 13 the one at rows 5..20.
            // Those can be recognised only after several uploads.
            const int cx[] = {0, 97, 300, 512, 700, 1010, 1024}, cy[] = {0, 13, 64, 200, 333, 512};
            for (int j = 0; j + 1 < 6; j++)
                for (int i = 0; i + 1 < 7; i++) tejas.push_back({cx[i], cy[j], cx[i + 1] - cx[i], cy[j + 1] - cy[j]});
            std::shuffle(tejas.begin(), tejas.end(), r);
            for (auto &t : tejas) subir((uint32_t)t[0], (uint32_t)t[1], t[2], t[3], v);
        }
        std::set<Zona> esperadas = fuerza_bruta(v, cat);
        EXPECT_EQ(esperadas.size(), 7u);
        EXPECT_EQ(zonas(), esperadas) << "modo " << modo;
    }
}

TEST(HdReconocer, FilaClaveMasAllaDe127) {
    limpiar();
    std::mt19937 r(5);
    // The first 150 rows are one colour, so the first row that can identify the image is number
    // 150, past what a signed byte can hold.
    Vram m = imagen(r, 40, 200, 150);
    ASSERT_GE(registrar(9, m, 40, 200), 0);
    Vram v(1024 * 512, 0);
    plantar(v, m, 40, 200, 100, 300);
    subir(100, 300, 40, 200, v);
    // Only the presence of this zone is checked, because an image of more than 128 rows also
    // answers through its strips, which may add zones of their own.
    EXPECT_TRUE(zonas().count({100, 300, 40, 200, 9}));
}

TEST(HdReconocer, CandidatosYEscrituras) {
    limpiar();
    std::mt19937 r(9);
    Vram m = imagen(r, 32, 32, 0);
    ASSERT_GE(registrar(5, m, 32, 32), 0);
    Vram v(1024 * 512, 0);
    plantar(v, m, 32, 32, 200, 100);
    // Top half: the key row, not the whole image; the bottom half completes it.
    subir(200, 100, 32, 16, v);
    EXPECT_TRUE(zonas().empty());
    // This half does not contain the image's first row, so the match depends on the place
    // remembered from the previous upload.
    subir(200, 116, 32, 16, v);
    EXPECT_EQ(zonas(), (std::set<Zona>{{200, 100, 32, 32, 5}}));

    // A fill over part of it, a copy onto it, a drawn box: each removes the whole zone.
    for (int caso = 0; caso < 3; caso++) {
        // Uploading the image again restores the zone that the previous case removed.
        subir(200, 100, 32, 32, v);
        ASSERT_EQ(zonas().size(), 1u);
        // Each write barely touches the zone at 200..231 by 100..131: the fill reaches two pixels
        // of its last row, the copy lands on its first pixel with its own last one, and the drawn
        // box, whose corners are inclusive, starts on column 231.
        if (caso == 0) hd_al_rellenar_vram(230, 131, 4, 4, 0);
        if (caso == 1) hd_al_copiar_vram(0, 0, 190, 90, 11, 11);
        if (caso == 2) hd_invalidar_zonas(231, 100, 300, 100);
        EXPECT_TRUE(zonas().empty()) << caso;
    }
    // A fill wrapping past the corner reaches the zone at the top-left through its
    // wrapped pieces.
    plantar(v, m, 32, 32, 0, 0);
    subir(0, 0, 32, 32, v);
    ASSERT_EQ(zonas().size(), 1u);
    // Columns 1020..1027 wrap to 0..3 and rows 510..517 to 0..5, over the top-left corner of the
    // zone. The read below checks that the copy of the VRAM followed, with column 3 as the last
    // one filled.
    hd_al_rellenar_vram(1020, 510, 8, 8, 0x7FFF);
    EXPECT_TRUE(zonas().empty());
    uint16_t esquina[4];
    ASSERT_EQ(hd_leer_vram_cargas(0, 0, 4, 1, esquina), 0);
    EXPECT_EQ(esquina[3], 0x7FFF);

    // An upload that wraps updates both pieces of the copy and recognises nothing.
    Vram w(1024 * 512, 0);
    std::vector<uint16_t> b(32 * 32);
    for (int j = 0; j < 32; j++)
        for (int i = 0; i < 32; i++) b[(size_t)j * 32 + i] = m[(size_t)j * 32 + i];
    // Rows 500..511 take image rows 0..11, and the remaining 20 wrap to the top. Hence image row
    // 11 is expected at VRAM row 511 and image row 12 at row 0.
    hd_al_subir_vram(0, 500, 32, 32, b.data());
    EXPECT_TRUE(zonas().empty());
    uint16_t arriba, abajo;
    ASSERT_EQ(hd_leer_vram_cargas(0, 511, 1, 1, &abajo), 0);
    ASSERT_EQ(hd_leer_vram_cargas(0, 0, 1, 1, &arriba), 0);
    EXPECT_EQ(abajo, m[11 * 32]);
    EXPECT_EQ(arriba, m[12 * 32]);
    // Unlike uploads, reads do not wrap: 1020 + 8 passes the right border and is refused. The
    // buffer has room for 4 words, so a refusal must not write.
    EXPECT_EQ(hd_leer_vram_cargas(1020, 0, 8, 1, esquina), -1);
}

TEST(HdReconocer, ZonasLlenasDescartanLaMasVieja) {
    limpiar();
    Vram v = ruido(21);
    subir(0, 0, 1024, 512, v);
    testing::internal::CaptureStderr();
    // The table holds 512 zones, so 1025 registrations force 513 discards, one for each zone after
    // the first 512.
    const int n = 512 + 513;
    // The 8x8 places form a grid of 128 per row without overlap, so zones disappear through lack
    // of room and not by being overwritten.
    for (int i = 0; i < n; i++)
        ASSERT_EQ(hd_registrar_en_vram(77, (i % 128) * 8, (i / 128) * 8, 8, 8, 16, 0, 0, 0, 0), 1) << i;
    std::string e = testing::internal::GetCapturedStderr();
    int mensajes = 0;
    // The first search includes the capacity and the later ones do not. The 513 discards must
    // produce just three messages, and the first discard names the zone at (0, 0).
    for (size_t p = e.find("[hd] zonas llenas (512)"); p != std::string::npos; p = e.find("[hd] zonas llenas", p + 1))
        mensajes++;
    EXPECT_EQ(mensajes, 3);
    EXPECT_NE(e.find("se descarta la mas vieja (0,0 8x8)"), std::string::npos);
    ZonaHdListada z[1];
    // A null buffer of size 0 is a way to ask for the count alone.
    EXPECT_EQ(hd_listar_zonas(nullptr, 0), 512);
    EXPECT_EQ(hd_listar_zonas(z, 1), 512);
    // The list starts with the oldest survivor. Zones 0..512 are gone, so it is number 513, at
    // column 513 % 128 = 1, which is x = 8.
    EXPECT_EQ(z[0].x, (uint32_t)((n - 512) % 128) * 8);
}

TEST(HdReconocer, CandidatoMasViejoSeDescarta) {
    limpiar();
    std::mt19937 r(4);
    Vram m = imagen(r, 8, 4, 0);
    ASSERT_GE(registrar(3, m, 8, 4), 0);
    // 33 rows of the key row repeated: 128 places a row, 4224 candidates.
    Vram v(1024 * 512, 0);
    // Every 8 columns the image's first row matches but the rows below do not, so each place stays
    // a candidate waiting for the rest.
    for (int y = 0; y < 33; y++)
        for (int x = 0; x < 1024; x++) v[(size_t)y * 1024 + x] = m[x % 8];
    subir(0, 0, 1024, 33, v);
    EXPECT_TRUE(zonas().empty());
    // Completing the oldest place (first row) finds nothing; a later one is found.
    for (int j = 1; j < 4; j++)
        for (int i = 0; i < 8; i++) {
            // The missing three rows are placed under the oldest candidate, at (0, 0), and under
            // the last one, at (1016, 32).
            v[(size_t)(0 + j) * 1024 + i] = m[(size_t)j * 8 + i];
            v[(size_t)(32 + j) * 1024 + 1016 + i] = m[(size_t)j * 8 + i];
        }
    // The upload leaves out row 0. Including the key row would make the place a candidate again
    // and hide that it had been dropped.
    subir(0, 1, 8, 3, v);
    EXPECT_TRUE(zonas().empty());
    subir(1016, 33, 8, 3, v);
    EXPECT_EQ(zonas(), (std::set<Zona>{{1016, 32, 8, 4, 3}}));
}

TEST(HdReemplazo, CondicionDeClut) {
    limpiar();
    std::mt19937 r(2);
    Vram m = imagen(r, 16, 16, 0);
    uint16_t clut_a[16], clut_b[16];
    for (int i = 0; i < 16; i++) clut_a[i] = (uint16_t)(i * 3 + 1), clut_b[i] = (uint16_t)(i * 5 + 2);
    // The same pixels are registered four times, with conditions that differ by palette and depth.
    // They share a single zone, and the lookup chooses among them by the primitive's depth and the
    // palette currently in VRAM.
    EntradaCatalogoHd e = descripcion(10, m, 16, 16, 4);
    e.entradas_clut = 16;
    e.huella_clut = hd_huella_pixeles(clut_a, 16, 1, 16);
    ASSERT_GE(hd_registrar_imagen(&e, m.data(), 16), 0);
    e.imagen = 11;
    e.huella_clut = hd_huella_pixeles(clut_b, 16, 1, 16);
    ASSERT_GE(hd_registrar_imagen(&e, m.data(), 16), 0);
    e = descripcion(12, m, 16, 16, 8);  // no condition
    ASSERT_GE(hd_registrar_imagen(&e, m.data(), 16), 0);
    e = descripcion(13, m, 16, 16, 16);
    e.entradas_clut = 16;
    e.huella_clut = 0x1234;  // ignored when sampled as 16-bit
    ASSERT_GE(hd_registrar_imagen(&e, m.data(), 16), 0);
    Vram v(1024 * 512, 0);
    plantar(v, m, 16, 16, 256, 0);
    subir(256, 0, 16, 16, v);
    ASSERT_EQ(zonas().size(), 1u);

    ReemplazoHd rr;
    struct {
        const uint16_t *clut;
        int profundidad, ancho;
        uint32_t esperado;
    } casos[] = {{clut_a, 0, 64, 10}, {clut_b, 0, 64, 11}, {clut_a, 1, 32, 12}, {clut_b, 1, 32, 12},
                 {clut_b, 2, 16, 13}};
    for (auto &c : casos) {
        // The palette is replaced in the copy of the VRAM before each lookup, without uploading
        // the image again, so the condition must be evaluated at lookup time.
        hd_al_subir_vram(0, 500, 16, 1, c.clut);
        PrimitivaGpu p = rect(0, 0, c.ancho, 16, c.profundidad, 256, 0);
        p.clut_y = 500;
        ASSERT_EQ(hd_buscar_reemplazo(&p, &rr), 1) << c.esperado;
        EXPECT_EQ(rr.imagen, c.esperado);
    }
    // This palette matches neither fingerprint. Images 12 and 13 have no condition to fail, but
    // they are registered for other depths, so the 4-bit primitive gets no answer.
    uint16_t otra[16] = {};
    hd_al_subir_vram(0, 500, 16, 1, otra);
    PrimitivaGpu p = rect(0, 0, 64, 16, 0, 256, 0);
    p.clut_y = 500;
    EXPECT_EQ(hd_buscar_reemplazo(&p, &rr), 0);
}

TEST(HdReemplazo, TirasApiladas) {
    limpiar();
    std::mt19937 r(6);
    Vram m = imagen(r, 64, 160, 0);
    ASSERT_GE(registrar(20, m, 64, 160), 0);
    // Only the top 64 rows reach VRAM: strips 0 and 1 are zones, the whole image not.
    Vram v(1024 * 512, 0);
    plantar(v, m, 64, 160, 512, 256);
    subir(512, 256, 64, 64, v);
    std::set<Zona> z = zonas();
    // The 160 rows are split into strips of 32. The 64 uploaded rows complete two, and both zones
    // carry the id of the whole image.
    EXPECT_EQ(z, (std::set<Zona>{{512, 256, 64, 32, 20}, {512, 288, 64, 32, 20}}));
    ReemplazoHd rr;
    // Texture rows 20..50 cross the boundary at 32, so neither strip contains them alone. The
    // lookup has to join the stacked strips, and it reports the size and origin of the whole
    // image, 160 rows from v = 0.
    PrimitivaGpu p = rect(0, 20, 64, 31, 2, 512, 256);
    ASSERT_EQ(hd_buscar_reemplazo(&p, &rr), 1);
    EXPECT_EQ(rr.imagen, 20u);
    EXPECT_EQ(rr.alto, 160.0f);
    EXPECT_EQ(rr.origen_v, 0.0f);
    ZonaHdListada l[2];
    ASSERT_EQ(hd_listar_zonas(l, 2), 2);
    // Each strip lists the full height of its image: 160 + 160.
    EXPECT_EQ(l[0].alto_total + l[1].alto_total, 320u);
}

TEST(HdReemplazo, Tabla) {
    limpiar();
    Vram v = ruido(8);
    subir(0, 0, 1024, 512, v);
    // A 16-word-wide image at (288, 16) on the page at (256, 0); cuadrante 3 neutral.
    std::vector<uint16_t> m(16 * 32);
    // The image is read back from the noise already uploaded, so its pixels are in VRAM before it
    // enters the catalogue.
    ASSERT_EQ(hd_leer_vram_cargas(288, 16, 16, 32, m.data()), 0);
    for (int d : {4, 8, 16}) {
        EntradaCatalogoHd e = descripcion(100 + (uint32_t)d, Vram(m.begin(), m.end()), 16, 32, d);
        // The field is a bit mask and 8 sets bit 3, the bottom-right quadrant. Only the 8-bit
        // entry carries alpha, which shows that the answer comes from the entry of the right
        // depth.
        e.cuadrantes_neutros = 8;
        e.alfa = d == 8;
        ASSERT_GE(hd_registrar_imagen(&e, m.data(), 16), 0);
    }
    // Registration came after the upload, so a rescan is needed to find the image where it already
    // lies. The three entries have the same pixels and box, hence one zone.
    hd_reexaminar_vram();
    ASSERT_EQ(zonas().size(), 1u);

    auto poligono = [](int tipo, std::initializer_list<std::pair<int, int>> uv) {
        PrimitivaGpu p = base(tipo);
        p.texturada = 1;
        p.profundidad = 2;
        p.pagina_x = 256;
        int i = 0;
        // The screen positions are arbitrary; the expected limits follow from u and v.
        for (auto [u, vv] : uv) {
            p.vertices[i] = vert(i * 10, i * 7, 128, 128, 128, u, vv);
            i++;
        }
        return p;
    };
    struct Caso {
        const char *nombre;
        PrimitivaGpu p;
        int hallado;
        // Limits are u0, v0, u1, v1 in texels with the end exclusive. The origin is in texels too:
        // the zone lies 32 words into the page, which is u = 32 at 16 bits, 64 at 8 bits and 128
        // at 4 bits.
        float lim[4], origen_u, ancho;
        uint8_t neutra, alfa;
    };
    // Mirrored, the rectangle starts at (47, 47) and runs left and up over 40..47 by 32..47.
    // Relative to the image that is its right half and lower half, quadrant 3, so it counts as
    // neutral.
    PrimitivaGpu espejo = rect(47, 47, 8, 16, 2, 256, 0);
    espejo.espejo_x = espejo.espejo_y = 1;
    PrimitivaGpu cuatro = rect(128, 16, 64, 32, 0, 256, 0);
    PrimitivaGpu ocho = rect(64, 16, 32, 32, 1, 256, 0);
    PrimitivaGpu negativa = espejo;
    // Eight texels leftwards from u = 3 would reach -4.
    negativa.vertices[0].u = 3;
    PrimitivaGpu apagada = rect(32, 16, 16, 16, 2, 256, 0);
    apagada.texturada = 0;
    const Caso casos[] = {
        {"rectangulo", rect(32, 16, 16, 16, 2, 256, 0), 1, {32, 16, 48, 32}, 32, 16, 0, 0},
        {"espejos", espejo, 1, {40, 32, 48, 48}, 32, 16, 1, 0},
        {"triangulo umax-1", poligono(GPU_TRIANGULO, {{32, 16}, {48, 16}, {32, 48}}), 1, {32, 16, 48, 48}, 32, 16, 0,
         0},
        {"cuadrilatero", poligono(GPU_CUADRILATERO, {{40, 40}, {48, 40}, {40, 48}, {48, 48}}), 1, {40, 40, 48, 48},
         32, 16, 1, 0},
        {"4 bits", cuatro, 1, {128, 16, 192, 48}, 128, 64, 0, 0},
        {"8 bits", ocho, 1, {64, 16, 96, 48}, 64, 32, 0, 1},
        {"fuera de la zona", rect(40, 16, 16, 16, 2, 256, 0), 0, {}, 0, 0, 0, 0},
        {"u mas alla de 255", rect(250, 16, 10, 4, 2, 256, 0), 0, {}, 0, 0, 0, 0},
        {"u negativa", negativa, 0, {}, 0, 0, 0, 0},
        {"sin textura", apagada, 0, {}, 0, 0, 0, 0},
    };
    // A polygon's largest u is also taken as exclusive, so a vertex at 48 still fits a zone that
    // ends there, while the rectangle covering 40..55 does not.
    for (const Caso &c : casos) {
        ReemplazoHd rr;
        memset(&rr, 0, sizeof rr);
        ASSERT_EQ(hd_buscar_reemplazo(&c.p, &rr), c.hallado) << c.nombre;
        if (!c.hallado) continue;
        EXPECT_EQ(rr.imagen, 100u + (c.p.profundidad == 0 ? 4 : c.p.profundidad == 1 ? 8 : 16)) << c.nombre;
        EXPECT_EQ(rr.origen_u, c.origen_u) << c.nombre;
        EXPECT_EQ(rr.origen_v, 16.0f) << c.nombre;
        EXPECT_EQ(rr.ancho, c.ancho) << c.nombre;
        EXPECT_EQ(rr.alto, 32.0f) << c.nombre;
        EXPECT_EQ(rr.neutra, c.neutra) << c.nombre;
        EXPECT_EQ(rr.alfa, c.alfa) << c.nombre;
        for (int i = 0; i < 4; i++) EXPECT_EQ(rr.lim[i], c.lim[i]) << c.nombre << " lim " << i;
    }
    // Missing the zone box costs no zone test.
    uint64_t antes = hd_zonas_examinadas;
    ReemplazoHd rr;
    // This samples VRAM (256, 100) to (271, 115), apart from the zone at (288, 16), so the counter
    // of examined zones must not move.
    PrimitivaGpu lejos = rect(0, 100, 16, 16, 2, 256, 0);
    EXPECT_EQ(hd_buscar_reemplazo(&lejos, &rr), 0);
    EXPECT_EQ(hd_zonas_examinadas, antes);
    // Textures off; then the newest zone first.
    PrimitivaGpu p = rect(32, 16, 16, 16, 2, 256, 0);
    hd_fijar_texturas(0);
    EXPECT_EQ(hd_buscar_reemplazo(&p, &rr), 0);
    hd_fijar_texturas(1);
    // The new zone covers 280..319 by 0..39 and contains the texels of the primitive, as the older
    // one does. The most recent must win.
    ASSERT_EQ(hd_registrar_en_vram(300, 280, 0, 40, 40, 16, 0, 0, 0, 0), 1);
    ASSERT_EQ(hd_buscar_reemplazo(&p, &rr), 1);
    EXPECT_EQ(rr.imagen, 300u);
}

TEST(HdRegistrarEnVram, RechazosTirasYClut) {
    limpiar();
    hd_reiniciar_catalogo();
    Vram v = ruido(12);
    // One row of 32 equal pixels, used below as an image with nothing to identify it.
    for (int i = 0; i < 32; i++) v[(size_t)10 * 1024 + 500 + i] = 0;
    subir(0, 0, 1024, 512, v);
    // The refusals are, in order: id 0, a negative position, past the right border, past the
    // bottom, an empty width and a single colour. The last two rows register the same image twice:
    // 1 when added, 0 when already there.
    struct {
        uint32_t id;
        int x, y, w, h;
        int esperado;
    } rechazos[] = {{0, 0, 0, 8, 8, -1},   {1, -1, 0, 8, 8, -1}, {1, 1020, 0, 8, 8, -1}, {1, 0, 510, 8, 8, -1},
                    {1, 0, 0, 0, 8, -1},   {1, 500, 10, 32, 1, -1}, {1, 0, 0, 8, 8, 1},  {1, 0, 0, 8, 8, 0}};
    for (auto &c : rechazos) EXPECT_EQ(hd_registrar_en_vram(c.id, c.x, c.y, c.w, c.h, 16, 0, 0, 0, 0), c.esperado);
    uint32_t est[4];
    hd_estadisticas(est);
    // Neither the six refusals nor the repeat added an entry.
    EXPECT_EQ(est[0], 1u);
    EXPECT_EQ(est[1], 1u);
    // Over 128 rows: the whole image and five strips.
    EXPECT_EQ(hd_registrar_en_vram(2, 100, 100, 16, 150, 16, 0, 0, 0, 0), 1);
    hd_estadisticas(est);
    EXPECT_EQ(est[0], 1u + 1 + 5);
    // A CLUT condition only for 4 and 8 bits within VRAM: with one the image answers
    // only under its palette.
    EXPECT_EQ(hd_registrar_en_vram(3, 200, 0, 8, 8, 4, 0, 300, 16, 0), 1);
    EXPECT_EQ(hd_registrar_en_vram(4, 300, 0, 8, 8, 4, 1020, 300, 16, 0), 1);
    EXPECT_EQ(hd_registrar_en_vram(5, 400, 0, 8, 8, 16, 0, 300, 16, 0), 1);
    ReemplazoHd rr;
    // The page is placed directly on the image, so u starts at 0; 8 words are 32 texels at 4 bits.
    PrimitivaGpu p = rect(0, 0, 32, 8, 0, 200, 0);
    p.clut_y = 300;
    EXPECT_EQ(hd_buscar_reemplazo(&p, &rr), 1);
    // Row 301 holds other noise, so the palette fingerprint no longer matches.
    p.clut_y = 301;
    EXPECT_EQ(hd_buscar_reemplazo(&p, &rr), 0);
    p.pagina_x = 300;
    EXPECT_EQ(hd_buscar_reemplazo(&p, &rr), 1);  // out of VRAM: no condition
    p = rect(0, 0, 8, 8, 2, 400, 0);
    EXPECT_EQ(hd_buscar_reemplazo(&p, &rr), 1);
}

TEST(HdMarcas, BitsYRangosDeTexto) {
    hd_marcar_id(0, 3);
    EntradaCatalogoHd e;
    memset(&e, 0, sizeof e);
    e.imagen = 5000;
    e.huella = 1;
    e.ancho = e.alto = 1;
    e.indexada = 1;
    // Registering with this field set is enough for the id to count as text, with no separate
    // mark.
    e.nitida = 1;
    uint16_t px = 1;
    ASSERT_GE(hd_registrar_imagen(&e, &px, 1), 0);
    EXPECT_TRUE(hd_es_indexada(5000));
    EXPECT_TRUE(hd_es_texto(5000));
    EXPECT_FALSE(hd_es_texto(5001));
    // Bit 0 marks an indexed image and bit 1 marks text.
    hd_marcar_id(6000, 1);
    EXPECT_TRUE(hd_es_indexada(6000));
    EXPECT_FALSE(hd_es_texto(6000));
    // Above 0x100000: ranges growing up and down, only a lone text mark counts.
    const uint32_t B = 0x200000;
    // The three marks are neighbours and join into one range, B - 1 to B + 1. The mark at B + 5
    // carries both bits, so at this height it is ignored.
    hd_marcar_id(B, 2);
    hd_marcar_id(B + 1, 2);
    hd_marcar_id(B - 1, 2);
    hd_marcar_id(B + 5, 3);
    EXPECT_TRUE(hd_es_texto(B - 1) && hd_es_texto(B) && hd_es_texto(B + 1));
    EXPECT_FALSE(hd_es_texto(B + 2) || hd_es_texto(B + 5) || hd_es_indexada(B));
    // None of these ids touches another, so each needs its own range. With the one around B, marks
    // 1 to 15 fill the 16 available and number 16 is left out.
    for (uint32_t i = 1; i < 20; i++) hd_marcar_id(B + 100 * i, 2);
    EXPECT_TRUE(hd_es_texto(B + 100 * 15));
    EXPECT_FALSE(hd_es_texto(B + 100 * 16));
}

TEST(HdEstado, CargaReexaminaYSiempreRefrescaLaCopia) {
    limpiar();
    ASSERT_EQ(gpu_iniciar_en(0), 0);
    std::mt19937 r(31);
    Vram m = imagen(r, 16, 16, 0);
    // The state's VRAM holds the image twice.
    gpu_frente_subir(100, 100, 16, 16, m.data());
    gpu_frente_subir(600, 400, 16, 16, m.data());
    // The buffer must have the size the GPU reports, since saving receives no length.
    std::vector<uint8_t> estado(gpu_estado_tamano());
    ASSERT_EQ(gpu_estado_guardar(estado.data()), 0);
    // With an empty catalogue the copy still follows the loaded VRAM.
    hd_reiniciar_catalogo();
    ASSERT_EQ(gpu_estado_cargar(estado.data()), 0);
    testing::internal::CaptureStderr();
    hd_tras_cargar_estado();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    uint16_t px;
    ASSERT_EQ(hd_leer_vram_cargas(600, 400, 1, 1, &px), 0);
    EXPECT_EQ(px, m[0]);
    // The image enters the catalogue after the load, and the second call finds it by examining the
    // whole copy again. The text is compared in full, so changing the message or its spacing
    // breaks this test.
    ASSERT_GE(registrar(40, m, 16, 16), 0);
    testing::internal::CaptureStderr();
    hd_tras_cargar_estado();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[info] hd     estado cargado: 2 zonas HD reconocidas en la VRAM\n");
    EXPECT_EQ(zonas(), (std::set<Zona>{{100, 100, 16, 16, 40}, {600, 400, 16, 16, 40}}));
}

// ---- the draw list and the slots ----

void drenar() {
    // Empties the shared draw list. Tests call it first because draws left by an earlier one would
    // come out ahead of theirs, and emptying the list also restarts the vertex pool.
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) {
    }
}

TEST(HdLista, RectangulosMallasYPico) {
    drenar();
    // One more than the capacity: the draw with x = 2048 is dropped, and the first 2048 come out
    // in the order they went in.
    for (int i = 0; i < 2049; i++) hd_encolar_rect(1, i, 0, 4, 4, 0, 0, 0, 0, 255, 0);
    EXPECT_EQ(hd_pico_dibujos(), 2048);
    EXPECT_EQ(hd_capacidad_dibujos(), 2048);
    int n = 0;
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) EXPECT_EQ(d.x, n++);
    EXPECT_EQ(n, 2048);
    // Refused: id 0, empty sizes; then a mesh of 7 queues 6 and the pool moves by 7.
    hd_encolar_rect(0, 0, 0, 4, 4, 0, 0, 0, 0, 255, 0);
    hd_encolar_rect(1, 0, 0, 0, 4, 0, 0, 0, 0, 255, 0);
    VerticeHd v[7];
    memset(v, 0, sizeof v);
    for (int i = 0; i < 7; i++) v[i].x = (float)i;
    // Meshes are whole triangles, so 7 vertices draw 6. All 7 are still copied to the pool, so the
    // next mesh starts at 7; for a mesh, x holds that starting index.
    hd_encolar_malla(2, v, 7);
    hd_encolar_malla(3, v, 3);
    // Fewer than three vertices or a null pointer queue nothing, so exactly two draws come out
    // below.
    hd_encolar_malla(3, v, 2);
    hd_encolar_malla(3, nullptr, 3);
    ASSERT_EQ(hd_sacar_dibujo(&d), 1);
    EXPECT_EQ(d.imagen, 2u);
    EXPECT_EQ(d.vertices, 6u);
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.puntero[6].x, 6.0f);
    ASSERT_EQ(hd_sacar_dibujo(&d), 1);
    EXPECT_EQ(d.x, 7);
    EXPECT_EQ(d.puntero[0].x, 0.0f);
    EXPECT_EQ(hd_sacar_dibujo(&d), 0);
    // Drained: the pool starts over.
    hd_encolar_malla(4, v + 3, 3);
    ASSERT_EQ(hd_sacar_dibujo(&d), 1);
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.puntero[0].x, 3.0f);
    drenar();
}

TEST(HdLista, RectanguloFlotante) {
    drenar();
    // The box is rounded outwards to whole pixels: x from 1.5 to 4.5 becomes 1 to 5, width 4, and
    // y from 2.25 to 2.75 becomes 2 to 3, height 1. Empty, negative, NaN and infinite values are
    // refused, as are those beyond 32 bits; in the last case x fits but the width of 3e9 does not.
    const float inf = INFINITY, nan = NAN;
    struct {
        float x, y, w, h;
        int queda, ex, ey, ew, eh;
    } casos[] = {{1.5f, 2.25f, 3.0f, 0.5f, 1, 1, 2, 4, 1}, {-0.5f, 0, 0.1f, 0.1f, 1, -1, 0, 1, 1},
                 {0, 0, 0, 1, 0, 0, 0, 0, 0},      {0, 0, 1, -1, 0, 0, 0, 0, 0},
                 {nan, 0, 1, 1, 0, 0, 0, 0, 0},    {0, 0, nan, 1, 0, 0, 0, 0, 0},
                 {0, 0, 1, inf, 0, 0, 0, 0, 0},    {-inf, 0, 1, 1, 0, 0, 0, 0, 0},
                 {3e9f, 0, 1, 1, 0, 0, 0, 0, 0},   {0, -3e9f, 1, 1, 0, 0, 0, 0, 0},
                 {-2e9f, 0, 3e9f, 1, 0, 0, 0, 0, 0}};
    for (auto &c : casos) {
        hd_encolar_rect_flotante(7, c.x, c.y, c.w, c.h, 0, 0, 0, 0, 128, 1);
        DibujoHd d;
        ASSERT_EQ(hd_sacar_dibujo(&d), c.queda) << c.x << " " << c.w;
        if (!c.queda) continue;
        EXPECT_EQ(d.flotante, 1u);
        EXPECT_EQ(std::make_tuple(d.x, d.y, d.ancho, d.alto), std::make_tuple(c.ex, c.ey, c.ew, c.eh));
        drenar();
    }
}

TEST(HdLista, TramosImagenFinalYVersiones) {
    hd_triangulos_vaciar();
    VerticeHd v[6];
    memset(v, 0, sizeof v);
    // Consecutive additions with the same id join into one run: 3 plus the 3 usable of 5 make 6.
    // Id 1 after id 2 opens a new run, which keeps the drawing order. Id 0 and fewer than three
    // vertices add nothing, so three runs remain.
    hd_triangulos_agregar(1, v, 3);
    hd_triangulos_agregar(1, v, 5);  // three of five
    hd_triangulos_agregar(2, v, 3);
    hd_triangulos_agregar(1, v, 6);
    hd_triangulos_agregar(0, v, 6);
    hd_triangulos_agregar(3, v, 2);
    uint32_t id, n;
    const VerticeHd *p;
    ASSERT_EQ(hd_triangulos_tramo(0, &id, &p, &n), 1);
    EXPECT_EQ(std::make_pair(id, n), std::make_pair(1u, 6u));
    ASSERT_EQ(hd_triangulos_tramo(2, &id, &p, &n), 1);
    EXPECT_EQ(std::make_pair(id, n), std::make_pair(1u, 6u));
    // Outputs that are not wanted may be null.
    EXPECT_EQ(hd_triangulos_tramo(3, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(hd_triangulos_vaciar(), 0);
    // There is room for 128 runs, so ids 10 to 137 get one and the last two are dropped.
    for (uint32_t i = 0; i < 130; i++) hd_triangulos_agregar(10 + i, v, 3);
    EXPECT_EQ(hd_triangulos_tramo(127, &id, nullptr, nullptr), 1);
    EXPECT_EQ(id, 137u);
    EXPECT_EQ(hd_triangulos_tramo(128, nullptr, nullptr, nullptr), 0);
    // A full table still accepts vertices for its last run, because no new run is needed.
    hd_triangulos_agregar(137, v, 3);  // extends the last run
    EXPECT_EQ(hd_triangulos_tramo(127, nullptr, nullptr, &n), 1);
    EXPECT_EQ(n, 6u);
    hd_triangulos_vaciar();

    int32_t alfa, nivel;
    // Alpha and level are clamped when stored: 300 becomes 255 and -7 becomes 0.
    hd_fijar_imagen_final(9, 1, 2, 3, 4, 300, -7);
    ASSERT_EQ(hd_imagen_final(&id, nullptr, nullptr, nullptr, nullptr, &alfa, &nivel), 1);
    EXPECT_EQ(std::make_tuple(id, alfa, nivel), std::make_tuple(9u, 255, 0));
    // An alpha below zero leaves nothing visible, so no final image is reported even though the id
    // and the box are valid.
    hd_fijar_imagen_final(9, 1, 2, 3, 4, -5, 10);
    EXPECT_EQ(hd_imagen_final(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    // The version joins a global count in the high 16 bits with a count per image in the low ones.
    // Two refreshes of 500 add 2 to it and leave 501 alone, while refreshing id 0 adds 0x10000 to
    // the images at large.
    uint32_t v1 = hd_version_imagen(500), otra = hd_version_imagen(501);
    hd_refrescar_imagen(500);
    hd_refrescar_imagen(500);
    EXPECT_EQ(hd_version_imagen(500), v1 + 2);
    EXPECT_EQ(hd_version_imagen(501), otra);
    hd_refrescar_imagen(0);
    EXPECT_EQ(hd_version_imagen(501), otra + 0x10000);
    // A full table raises the global version for new ids.
    for (uint32_t i = 0; i < 1100; i++) hd_refrescar_imagen(10000 + i);
    // Id 0 already accounts for one step of the global count, so the comparison asks for at least
    // one more, caused by the full table.
    EXPECT_GT(hd_version_imagen(501) >> 16, (otra >> 16) + 1);
}

// The callbacks take no argument, so each one counts its calls in its own global slot.
int llamadas[9];
void cb0() { llamadas[0]++; }
// It also queues a draw, to see what happens to one added while the callbacks run.
void cb1() { llamadas[1]++; hd_encolar_rect(5, 0, 0, 1, 1, 0, 0, 0, 0, 255, 0); }
void cb2() { llamadas[2]++; }
void cb3() { llamadas[3]++; }
void cb4() { llamadas[4]++; }
void cb5() { llamadas[5]++; }
void cb6() { llamadas[6]++; }
void cb7() { llamadas[7]++; }
void cb8() { llamadas[8]++; }

uint32_t respuesta_gancho = 0;
PrimitivaDescrita vista;
int vistas = 0;
// The hook must receive the same context pointer it was registered with. Its answer comes from a
// global so that the test can change it between calls.
uint32_t gancho(PrimitivaDescrita *p, void *contexto) {
    vista = *p;
    vistas++;
    EXPECT_EQ(contexto, &vistas);
    return respuesta_gancho;
}

TEST(HdRanuras, CallbacksYGancho) {
    drenar();
    void (*cbs[9])(void) = {cb0, cb1, cb2, cb3, cb4, cb5, cb6, cb7, cb8};
    // cb0 is added here and again in the loop. There are 8 slots, so cb7 running once shows that
    // the repeat took none, and cb8, the ninth, is left out.
    hd_agregar_callback_cuadro(cb0);
    for (auto c : cbs) hd_agregar_callback_cuadro(c);
    PrimitivaGpu p = base(GPU_RECTANGULO);
    p.ancho = p.alto = 4;
    hd_tras_dma(nullptr, &p);
    EXPECT_EQ(llamadas[0], 0);  // no hook: no callbacks
    hd_fijar_gancho_primitiva(gancho, &vistas);
    hd_tras_dma(nullptr, &p);
    for (int i = 0; i < 8; i++) EXPECT_EQ(llamadas[i], 1) << i;
    EXPECT_EQ(llamadas[8], 0);
    EXPECT_FALSE(hd_gancho_activo() && hd_pico_dibujos() == 0);
    DibujoHd d;
    EXPECT_EQ(hd_sacar_dibujo(&d), 0);  // cb1's draw was drained in the same pass
    // An answer of exactly 1 suppresses the primitive; other nonzero values let it through, just
    // as 0 does.
    for (uint32_t r : {0u, 1u, 2u, 0xFFFFFFFFu}) {
        respuesta_gancho = r;
        EXPECT_EQ(hd_antes_de_primitiva(nullptr, &p, 0, 0, 3, 3), r == 1 ? 1 : 0) << r;
    }
    hd_fijar_gancho_primitiva(nullptr, &vistas);
    // The pointer starts out non-null so that the check can tell it was overwritten. Removing the
    // hook discards the context too, even though one was passed.
    void *ctx = &p;
    EXPECT_EQ(hd_gancho_primitiva(&ctx), nullptr);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_FALSE(hd_gancho_activo());
}

TEST(HdRanuras, PrimitivaDescrita) {
    struct Caso {
        const char *nombre;
        PrimitivaGpu p;
        uint32_t tipo, vertices, u[4];  // u_min, v_min, u_max, v_max
    };
    PrimitivaGpu r = base(GPU_RECTANGULO);
    // The texture range runs from the origin, 40 + 19 = 59 and 50 + 9 = 59, with both ends
    // inclusive. The mirror does not change it.
    r.ancho = 20, r.alto = 10, r.espejo_x = 1, r.texturada = 1, r.profundidad = 1;
    r.pagina_x = 320, r.pagina_y = 256, r.clut_x = 16, r.clut_y = 480, r.area_x1 = 5, r.area_y1 = 6;
    r.vertices[0] = vert(-4, 30, 1, 2, 3, 40, 50);
    PrimitivaGpu l = base(GPU_LINEA);
    l.vertices[0] = vert(1, 2, 9, 8, 7), l.vertices[1] = vert(100, 3);
    // The lowest and highest values come from different vertices, so the range has to be gathered
    // over all three, separately for u and v.
    PrimitivaGpu t = base(GPU_TRIANGULO);
    t.texturada = 1, t.semitransparente = 1, t.modo_mezcla = 2, t.cruda = 1;
    t.vertices[0] = vert(0, 0, 0, 0, 0, 9, 200), t.vertices[1] = vert(5, 5, 0, 0, 0, 3, 4);
    t.vertices[2] = vert(9, 1, 0, 0, 0, 250, 7);
    PrimitivaGpu c = base(GPU_CUADRILATERO);
    // Not textured, yet its range is still filled in from the vertices.
    for (int i = 0; i < 4; i++) c.vertices[i] = vert(i, 2 * i, 0, 0, 0, 10 * i, 255 - i);
    const Caso casos[] = {{"rectangulo", r, 1, 1, {40, 50, 59, 59}},
                          {"linea", l, 2, 2, {0, 0, 0, 0}},
                          {"triangulo", t, 0, 3, {3, 4, 250, 200}},
                          {"cuadrilatero", c, 3, 4, {0, 252, 30, 255}}};
    for (const Caso &k : casos) {
        PrimitivaDescrita d;
        // Starting from a nonzero pattern exposes a field the function forgets to write.
        memset(&d, 0xAB, sizeof d);
        hd_describir_primitiva(&k.p, 7, 8, 9, 10, &d);
        EXPECT_EQ(d.tipo, k.tipo) << k.nombre;
        EXPECT_EQ(d.vertices, k.vertices) << k.nombre;
        EXPECT_EQ((std::array<uint32_t, 4>{d.u_min, d.v_min, d.u_max, d.v_max}),
                  (std::array<uint32_t, 4>{k.u[0], k.u[1], k.u[2], k.u[3]}))
            << k.nombre;
        EXPECT_EQ((std::array<uint32_t, 4>{d.x0, d.y0, d.x1, d.y1}), (std::array<uint32_t, 4>{7, 8, 9, 10}));
        EXPECT_EQ(d.area_x, (uint32_t)k.p.area_x1);
        EXPECT_EQ(d.area_y, (uint32_t)k.p.area_y1);
        EXPECT_EQ(d.texturada, k.p.texturada);
        EXPECT_EQ(d.semitransparente, k.p.semitransparente);
        EXPECT_EQ(d.modo_mezcla, k.p.modo_mezcla);
        EXPECT_EQ(d.cruda, k.p.cruda);
        EXPECT_EQ(d.profundidad, k.p.profundidad);
        EXPECT_EQ(std::make_tuple(d.pagina_x, d.pagina_y, d.clut_x, d.clut_y),
                  std::make_tuple((uint32_t)k.p.pagina_x, (uint32_t)k.p.pagina_y, (uint32_t)k.p.clut_x,
                                  (uint32_t)k.p.clut_y));
        EXPECT_EQ(std::make_tuple(d.r, d.g, d.b),
                  std::make_tuple((uint32_t)k.p.vertices[0].r, (uint32_t)k.p.vertices[0].g,
                                  (uint32_t)k.p.vertices[0].b));
        for (uint32_t i = 0; i < 4; i++) {
            // Entries past the vertex count must be 0. Coordinates are stored unsigned, so the
            // rectangle's x of -4 is expected as 0xFFFFFFFC.
            bool hay = i < k.vertices;
            EXPECT_EQ(d.x[i], hay ? (uint32_t)k.p.vertices[i].x : 0u) << k.nombre << i;
            EXPECT_EQ(d.y[i], hay ? (uint32_t)k.p.vertices[i].y : 0u) << k.nombre << i;
            EXPECT_EQ(d.u[i], hay ? (uint32_t)k.p.vertices[i].u : 0u) << k.nombre << i;
            EXPECT_EQ(d.v[i], hay ? (uint32_t)k.p.vertices[i].v : 0u) << k.nombre << i;
        }
    }
}

}  // namespace
