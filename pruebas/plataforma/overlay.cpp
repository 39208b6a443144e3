// The overlay drawing kit, in process: canvas bytes, the font's own metrics read
// by fontTools and FreeType's rendering through PIL as oracles.
#include "plataforma/overlay.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "pruebas/plataforma/apoyo_plataforma.h"

static const char *const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

static float medir(float escala, const char *t) { return overlay_texto(nullptr, 0, 0, 0, 0, escala, t, nullptr); }

struct Kit : ::testing::Test {
    void SetUp() override { ASSERT_EQ(overlay_fuente(), 1); }
    void TearDown() override { overlay_fuentes_prueba(nullptr, 0); }
};

TEST_F(Kit, SinFuenteBuscaCadaVez) {
    std::string ruta = prueba_carpeta() + "/fuente-tardia.ttf";
    const char *lista[1] = {nullptr};
    static std::string guardada;
    guardada = ruta;
    lista[0] = guardada.c_str();
    overlay_fuentes_prueba(lista, 1);
    EXPECT_EQ(overlay_fuente(), 0);
    EXPECT_EQ(overlay_fuente(), 0);
    uint8_t lienzo[16 * 16 * 4] = {};
    static const uint8_t B[3] = {255, 255, 255};
    EXPECT_EQ(overlay_texto(lienzo, 16, 16, 3, 10, 0.01f, "A", B), 3.0f);
    // The file appears: the next call finds it.
    size_t n = 0;
    void *datos = SDL_LoadFile(DEJAVU, &n);
    ASSERT_NE(datos, nullptr);
    ASSERT_TRUE(SDL_SaveFile(ruta.c_str(), datos, n));
    SDL_free(datos);
    EXPECT_EQ(overlay_fuente(), 1);
}

TEST_F(Kit, MedidaYRecorte) {
    float e = overlay_escala(20);
    ASSERT_GT(e, 0);
    float sin = medir(e, "ab"), con = medir(e, "ab ");
    EXPECT_GT(con, sin + 1);  // the trailing space's advance counts
    EXPECT_FLOAT_EQ(medir(e, ""), 0.0f);
    // Glyphs across every edge of a small canvas are clipped without touching memory around it.
    std::vector<uint8_t> lienzo(12 * 10 * 4 + 64, 0xAB);
    for (size_t i = 32; i < 32 + 12 * 10 * 4; i++) lienzo[i] = 0;
    static const uint8_t B[3] = {255, 255, 255};
    overlay_texto(lienzo.data() + 32, 12, 10, -6, 8, overlay_escala(30), "WM", B);
    for (int i = 0; i < 32; i++) {
        EXPECT_EQ(lienzo[i], 0xAB);
        EXPECT_EQ(lienzo[lienzo.size() - 1 - i], 0xAB);
    }
}

TEST_F(Kit, TextoCortadoPorElTerminador) {
    // Lead bytes whose sequence the terminator cuts: the text ends there.
    float e = overlay_escala(20);
    const char *casos[] = {"a\xC3", "a\xE2\x82", "a\xF0\x9F\x98"};
    for (const char *c : casos) EXPECT_FLOAT_EQ(medir(e, c), medir(e, "a")) << strlen(c);
    // A stray continuation byte stands for itself (a glyph-less code point).
    EXPECT_GT(medir(e, "a\x80"), medir(e, "a"));
}

TEST_F(Kit, AjustarTexto) {
    float e = overlay_escala(20);
    char t[64] = "uno dos tres";
    float maximo = medir(e, "uno dos…");
    overlay_ajustar_texto(t, sizeof t, e, maximo + 0.01f);
    EXPECT_STREQ(t, "uno dos…");
    // The spaces before the cut go.
    char u[64] = "uno     dos";
    overlay_ajustar_texto(u, sizeof u, e, medir(e, "uno…") + 0.01f);
    EXPECT_STREQ(u, "uno…");
    // Capacity 3: unchanged.
    char c[3] = "ab";
    overlay_ajustar_texto(c, 3, e, 1);
    EXPECT_STREQ(c, "ab");
    // A multi-byte character is never split.
    char m[64] = "ñññññ";
    overlay_ajustar_texto(m, sizeof m, e, medir(e, "ññ…") + 0.01f);
    EXPECT_STREQ(m, "ññ…");
    // A text that fits stays.
    char f[64] = "uno";
    overlay_ajustar_texto(f, sizeof f, e, 1000);
    EXPECT_STREQ(f, "uno");
}

TEST(KitCartel, LineasCortadasEnCaracteres) {
    std::string enies;
    for (int i = 0; i < 150; i++) enies += "\xC3\xB1";  // byte 255 falls inside a character
    std::string texto = std::string(300, 'a') + "\n" + enies + "\ntres\ncuatro\ncinco";
    char lineas[4][256];
    ASSERT_EQ(overlay_cartel_lineas(texto.c_str(), lineas), 4);
    EXPECT_EQ(strlen(lineas[0]), 255u);
    EXPECT_EQ(std::string(lineas[1]), enies.substr(0, 254));
    EXPECT_STREQ(lineas[2], "tres");
    EXPECT_STREQ(lineas[3], "cuatro");
    EXPECT_EQ(overlay_cartel_lineas("", lineas), 1);
    EXPECT_STREQ(lineas[0], "");
}

TEST_F(Kit, LimpiarTexto) {
    struct Caso {
        const char *entrada, *salida;
    } casos[] = {
        {"  hola   mundo  ", "hola mundo"},
        {"ok\xEF\xB8\x8F!", "ok!"},                 // U+FE0F
        {"a\xE2\x80\x8D" "b", "ab"},               // U+200D
        {"x \xE4\xB8\xAD y", "x y"},                // no glyph for the CJK character; the spaces collapse
        {"\xE4\xB8\xAD", ""},
        {"Ñandú", "Ñandú"},
        {"fin\xC3", "fin"},                        // a cut sequence ends the text
    };
    for (const Caso &c : casos) {
        char t[64];
        SDL_strlcpy(t, c.entrada, sizeof t);
        overlay_limpiar_texto(t);
        EXPECT_STREQ(t, c.salida) << c.entrada;
    }
}

TEST_F(Kit, CajasYPixeles) {
    const int W = 40, H = 30;
    std::vector<uint8_t> l(W * H * 4, 0);
    static const uint8_t RELLENO[3] = {100, 200, 50}, BORDE[3] = {250, 10, 10};
    overlay_glifos(l.data(), W, H, 5, 5, 30, 20, 4, RELLENO, 0.5f, 3, BORDE);
    auto px = [&](int x, int y) { return &l[(y * W + x) * 4]; };
    // Border band: opaque border colour; interior: half-transparent, premultiplied.
    EXPECT_EQ(px(20, 5)[3], 255);
    EXPECT_EQ(px(20, 5)[0], 250);
    EXPECT_EQ(px(20, 6)[3], 255);
    const uint8_t *c = px(20, 15);
    EXPECT_EQ(c[3], 127);
    EXPECT_EQ(c[0], 50);
    EXPECT_EQ(c[1], 100);
    EXPECT_EQ(c[2], 25);
    EXPECT_EQ(px(2, 2)[3], 0);  // outside
    EXPECT_EQ(px(5, 5)[3], 0);  // the rounded corner
    // Without a border colour the width changes nothing.
    std::vector<uint8_t> a(W * H * 4, 0), b(W * H * 4, 0);
    overlay_glifos(a.data(), W, H, 5, 5, 30, 20, 4, RELLENO, 0.5f, 0, nullptr);
    overlay_glifos(b.data(), W, H, 5, 5, 30, 20, 4, RELLENO, 0.5f, 3, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[(15 * W + 20) * 4 + 3], 127);
    EXPECT_EQ(a[(6 * W + 20) * 4 + 3], 127);
    // A box past the canvas is clipped.
    overlay_glifos(a.data(), W, H, -10, -10, 100, 100, 0, RELLENO, 1, 0, nullptr);
    EXPECT_EQ(a[0 * 4 + 1], 200);

    struct Distancia {
        float px, py, esperado;
    } distancias[] = {
        {20, 15, -10}, {0, 15, 5}, {20, 0, 5}, {35, 15, 0},
        {5, 5, 4 * std::sqrt(2.0f) - 4},  // the corner's centre is 4 px in
    };
    for (const Distancia &d : distancias)
        EXPECT_NEAR(overlay_distancia_caja(d.px, d.py, 5, 5, 30, 20, 4), d.esperado, 1e-4) << d.px << "," << d.py;

    uint8_t p[4 * 4] = {};
    overlay_mezclar_pixel(p, 2, 2, 1, 0, 200, 100, 50, 0.5f);
    EXPECT_EQ(p[4], 100);
    EXPECT_EQ(p[5], 50);
    EXPECT_EQ(p[6], 25);
    EXPECT_EQ(p[7], 127);
    overlay_mezclar_pixel(p, 2, 2, 1, 0, 300, 300, 300, 2.0f);  // alpha above 1 counts as 1, values clamp
    EXPECT_EQ(p[4], 255);
    EXPECT_EQ(p[7], 255);
    uint8_t antes[16];
    memcpy(antes, p, 16);
    overlay_mezclar_pixel(p, 2, 2, -1, 0, 9, 9, 9, 1);
    overlay_mezclar_pixel(p, 2, 2, 2, 1, 9, 9, 9, 1);
    overlay_mezclar_pixel(p, 2, 2, 0, 0, 9, 9, 9, 0);
    EXPECT_EQ(memcmp(p, antes, 16), 0);
}

TEST(KitVentana, AltoDeFranjaEIcono) {
    plataforma.franja = 1;
    EXPECT_EQ(plataforma_alto_franja(400), 18);
    EXPECT_EQ(plataforma_alto_franja(1080), 35);
    plataforma.franja = 0;
    EXPECT_EQ(plataforma_alto_franja(1080), 0);

    SDL_Surface *s = plataforma_icono();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->w, 64);
    auto px = [&](int x, int y) {
        const uint8_t *p = (const uint8_t *)s->pixels + y * s->pitch + x * 4;
        return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
    };
    EXPECT_EQ(px(0, 0), 0u);
    EXPECT_EQ(px(63, 63), 0u);
    EXPECT_EQ(px(3, 3), 0u);           // outside the rounded corner
    EXPECT_EQ(px(32, 32), 0x1A122CFFu);  // the square's middle
    EXPECT_EQ(px(32, 3), 0xE8BE5CFFu);   // the border band
    EXPECT_EQ(px(17, 32), 0xE8BE5CFFu);  // the ring, left
    EXPECT_EQ(px(46, 32), 0x1A122CFFu);  // the ring is open to the right
    EXPECT_EQ(px(32, 46), 0xE8BE5CFFu);  // and closed below
    SDL_DestroySurface(s);
}

// ---- Oracles ----

static std::string python(const std::string &guion) {
    ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {"-c", guion});
    EXPECT_EQ(r.estado, 0) << r.errores;
    return r.salida;
}

TEST_F(Kit, MedidaIgualQueFontTools) {
    const char *textos[] = {"0123456789", "Hola", "ESTADO", "¿Qué?", "WAVE"};
    float tamano = 31.0f, e = overlay_escala(tamano);
    std::ostringstream g;
    g << "from fontTools.ttLib import TTFont\n"
         "f = TTFont('" << DEJAVU << "')\n"
         "cmap = f.getBestCmap(); hmtx = f['hmtx']; hh = f['hhea']\n"
         "s = " << tamano << " / (hh.ascent - hh.descent)\n"
         "import sys\n"
         "for t in sys.argv[1:]: print('%.6f' % sum(hmtx[cmap[ord(c)]][0] * s for c in t))\n";
    for (const char *t : textos) {
        bool sin_interletraje = true;
        // Only pairs without kerning: the font file's advances alone say the width.
        std::string guion = g.str();
        ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {"-c", guion, t});
        ASSERT_EQ(r.estado, 0) << r.errores;
        float esperado = std::stof(r.salida);
        float medido = medir(e, t);
        char dos[8];
        for (const char *p = t; p[0] && p[1] && sin_interletraje; p++) {
            if (((unsigned char)p[1] & 0xC0) == 0x80 || ((unsigned char)p[0] & 0x80)) continue;
            dos[0] = p[0], dos[1] = p[1], dos[2] = 0;
            char a[2] = {p[0], 0}, b[2] = {p[1], 0};
            sin_interletraje = std::fabs(medir(e, dos) - medir(e, a) - medir(e, b)) < 1e-4;
        }
        if (!sin_interletraje) continue;
        EXPECT_NEAR(medido, esperado, 0.01) << t;
    }
}

// The ink box of a painted text: x0, y0, x1, y1 (exclusive).
static std::vector<int> caja_tinta(const std::vector<uint8_t> &l, int w, int h) {
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (l[(y * w + x) * 4 + 3]) {
                x0 = SDL_min(x0, x), y0 = SDL_min(y0, y), x1 = SDL_max(x1, x + 1), y1 = SDL_max(y1, y + 1);
            }
    return {x0, y0, x1, y1};
}

TEST_F(Kit, TintaIgualQueFreeType) {
    // A size whose scale is a whole number of pixels per em, which PIL can ask FreeType for.
    std::string metricas = python(std::string("from fontTools.ttLib import TTFont\nf = TTFont('") + DEJAVU +
                                  "')\nprint(f['hhea'].ascent, f['hhea'].descent, f['head'].unitsPerEm)\n");
    int asc = 0, desc = 0, em = 0;
    ASSERT_EQ(sscanf(metricas.c_str(), "%d %d %d", &asc, &desc, &em), 3);
    const int W = 400, H = 120;
    for (int ppem : {24, 40}) {
        for (const char *t : {"Tessarn 2026", "¿Salir?", "gjpqy"}) {
            float e = overlay_escala((float)ppem * (asc - desc) / em);
            std::vector<uint8_t> l(W * H * 4, 0);
            static const uint8_t B[3] = {255, 255, 255};
            overlay_texto(l.data(), W, H, 10, 80, e, t, B);
            std::vector<int> nuestra = caja_tinta(l, W, H);
            std::ostringstream g;
            g << "import sys\nfrom PIL import Image, ImageDraw, ImageFont\n"
                 "f = ImageFont.truetype('" << DEJAVU << "', " << ppem << ")\n"
                 "i = Image.new('L', (" << W << ", " << H << "), 0)\n"
                 "ImageDraw.Draw(i).text((10, 80), sys.argv[1], fill=255, font=f, anchor='ls')\n"
                 "print(*i.getbbox())\n";
            ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {"-c", g.str(), t});
            ASSERT_EQ(r.estado, 0) << r.errores;
            int p[4];
            ASSERT_EQ(sscanf(r.salida.c_str(), "%d %d %d %d", &p[0], &p[1], &p[2], &p[3]), 4);
            for (int k = 0; k < 4; k++) EXPECT_NEAR(nuestra[k], p[k], 1) << t << " " << ppem << " lado " << k;
        }
    }
}
