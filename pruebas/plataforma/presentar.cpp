// The present path: the picture rectangle, the throttle, the GL and pixel
// presents read back through captures.
#include "pruebas/plataforma/apoyo_plataforma.h"

#include <filesystem>

// Time in milliseconds for the tests below; it moves when a test changes it.
static uint64_t reloj_prueba;
static uint64_t reloj_fijo(void) { return reloj_prueba; }

TEST(Rectangulo, AspectoYBarras) {
    // Window size, the two bar flags and the aspect mode go in; the other four numbers are the
    // expected rectangle, whose y is counted from the bottom.
    struct Caso {
        int w, h, franja, barra, aspecto;
        int x, y, pw, ph;
    } casos[] = {
        {1280, 720, 0, 0, 0, 160, 0, 960, 720},
        {960, 720, 0, 0, 1, 0, 90, 960, 540},
        {1280, 720, 0, 0, 2, 0, 0, 1280, 720},
        {1000, 1000, 1, 1, 0, 0, 59, 1000, 750},  // bars of 32 and 100 above the picture
        {1000, 1000, 1, 1, 2, 0, 0, 1000, 868},
        {300, 74, 1, 1, 0, 0, 0, 0, 0},           // no room left under the bars
        {300, 50, 1, 1, 2, 0, 0, 0, 0},
        {0, 720, 0, 0, 2, 0, 0, 0, 0},
    };
    for (const Caso &c : casos) {
        RectanguloImagen r = plataforma_rectangulo(c.w, c.h, c.franja, c.barra, c.aspecto);
        EXPECT_EQ(r.x, c.x) << c.w << "x" << c.h << " " << c.aspecto;
        EXPECT_EQ(r.y, c.y) << c.w << "x" << c.h << " " << c.aspecto;
        EXPECT_EQ(r.ancho, c.pw) << c.w << "x" << c.h << " " << c.aspecto;
        EXPECT_EQ(r.alto, c.ph) << c.w << "x" << c.h << " " << c.aspecto;
    }
}

TEST(Gpu, NombresReconocidos) {
    // Similar names fall on different sides, such as Adreno 610 and 612, so the model number
    // decides and not the family alone. The "(TM)" may be missing, and the Radeon counts as not
    // recognised.
    struct Caso {
        const char *nombre;
        int fuerte;
    } casos[] = {
        {"Adreno (TM) 650", 1}, {"Adreno (TM) 530", 1}, {"Adreno (TM) 610", 0}, {"Adreno 612", 1},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", 1}, {"Mali-G52 MC2", 0}, {"Mali-G78 MP14", 1},
        {"Mali-G610 MC6", 1}, {"Xclipse 920", 1}, {"Immortalis-G715", 1},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 0}, {"AMD Radeon RX 6600", 0},
    };
    for (const Caso &c : casos) EXPECT_EQ(plataforma_gpu_reconocida(c.nombre), c.fuerte) << c.nombre;
}

// Replaces the platform's clock for the length of a test and turns the top bar off, so the
// picture's rows can be worked out from the window's size alone.
struct Presentar : ::testing::Test {
    Ajustes ajustes;
    uint64_t (*reloj_antes)(void) = nullptr;
    void SetUp() override {
        registro_prueba_abrir();
        ajustes.poner("TESSARN_FRANJA", "0");
        reloj_antes = plataforma_ms;
        reloj_prueba = 5000;
        plataforma_ms = reloj_fijo;
    }
    void TearDown() override {
        plataforma_cerrar();
        // The real clock returns after closing, so the whole life of the window runs on the test's
        // clock and later tests do not inherit it.
        plataforma_ms = reloj_antes;
    }
    std::string ruta(const char *nombre) { return prueba_carpeta() + "/" + nombre; }
};

// Records how often the callback ran, how many of those frames were flagged as skipped, and the
// last viewport it was given.
struct Pintor {
    int llamadas = 0, omitidas = 0;
    int x = 0, y = 0, w = 0, h = 0;
};

// Red over the viewport, green over its top-left quarter.
static void pintar(void *arg, int x, int y, int w, int h) {
    Pintor *p = (Pintor *)arg;
    p->llamadas++;
    p->omitidas += plataforma_cuadro_omitido();
    p->x = x, p->y = y, p->w = w, p->h = h;
    auto scissor = (void(APIENTRY *)(GLint, GLint, GLsizei, GLsizei))plataforma_gl_funcion("glScissor");
    FuncionesGl &gl = plataforma.gl;
    // Clearing ignores the viewport but obeys the scissor, so the scissor is what keeps the
    // colours inside the given rectangle.
    gl.Enable(GL_SCISSOR_TEST);
    scissor(x, y, w, h);
    gl.ClearColor(1, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    // GL counts y upwards, so adding h / 2 reaches the top half. Using h - h / 2 leaves no gap for
    // odd heights: 541 splits into 270 and 271.
    scissor(x, y + h / 2, w / 2, h - h / 2);
    gl.ClearColor(0, 1, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    // Left enabled, the scissor would also clip whatever is drawn after the callback.
    gl.Disable(GL_SCISSOR_TEST);
}

TEST_F(Presentar, CapturaMuestraLaImagenDondeDiceElRectangulo) {
    ajustes.poner("TESSARN_ASPECT", "16:9");
    ASSERT_EQ(iniciar_motor(), 0);
    Pintor p;
    // The folders in this path do not exist yet, so the capture has to create them.
    std::string foto = ruta("nueva/carpeta/gl.bmp");
    plataforma_pedir_captura(foto.c_str());
    plataforma_presentar_gl(pintar, &p);
    EXPECT_EQ(p.llamadas, 1);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 90);
    EXPECT_EQ(p.w, 960);
    EXPECT_EQ(p.h, 540);
    EXPECT_TRUE(registro_tiene("plataforma: captura " + foto));
    Bmp bmp(foto);
    ASSERT_NE(bmp.s, nullptr);
    ASSERT_EQ(bmp.s->w, 960);
    ASSERT_EQ(bmp.s->h, 720);
    // The picture covers rows 90 to 629 and its centre is (480, 360). The points 5 pixels to
    // either side of it show that the green quarter ends there, and the ones near the corners that
    // the picture is not flipped.
    struct Punto {
        int x, y;
        uint32_t rgb;
    } puntos[] = {
        {480, 45, 0x000000}, {480, 675, 0x000000},  // the bars of a 16:9 picture
        {5, 95, 0x00FF00},   {475, 355, 0x00FF00},  // top-left quarter
        {955, 625, 0xFF0000}, {485, 365, 0xFF0000}, {955, 95, 0xFF0000},
    };
    for (const Punto &q : puntos) EXPECT_EQ(bmp.rgb(q.x, q.y), q.rgb) << q.x << "," << q.y;
    EXPECT_EQ(plataforma.captura[0], 0);  // served once
}

TEST_F(Presentar, AvanceRapidoMuestraUnoDeCadaN) {
    ASSERT_EQ(iniciar_motor(), 0);
    // One swap in four: 8 presents give 2. All of them still run the callback, and none is flagged
    // as skipped.
    plataforma.avance = 4;
    Pintor p;
    uint64_t antes = plataforma.intercambios;
    for (int i = 0; i < 8; i++) plataforma_presentar_gl(pintar, &p);
    EXPECT_EQ(p.llamadas, 8);  // every frame is rendered
    EXPECT_EQ(p.omitidas, 0);
    EXPECT_EQ(plataforma.intercambios - antes, 2u);
    // A capture forces the next present through.
    plataforma_pedir_captura(ruta("avance.bmp").c_str());
    plataforma_presentar_gl(pintar, &p);
    EXPECT_EQ(plataforma.intercambios - antes, 3u);
    EXPECT_TRUE(std::filesystem::exists(ruta("avance.bmp")));
    plataforma.avance = 0;
    // With fast forward off, each present swaps again, so 3 more make 6.
    for (int i = 0; i < 3; i++) plataforma_presentar_gl(pintar, &p);
    EXPECT_EQ(plataforma.intercambios - antes, 6u);
}

TEST_F(Presentar, IntervaloLimitaLoQueLlegaALaPantalla) {
    ASSERT_EQ(iniciar_motor(), 0);
    plataforma_intervalo_presentar(100);
    EXPECT_EQ(plataforma.intervalo, 100);
    Pintor p;
    uint64_t antes = plataforma.intercambios;
    // The presents at 0, 100 and 200 ms go through and the other four are held back; 99 and 199
    // test the last millisecond before the limit.
    uint64_t tiempos[] = {0, 50, 99, 100, 150, 199, 200};
    for (uint64_t t : tiempos) {
        reloj_prueba = 5000 + t;
        plataforma_presentar_gl(pintar, &p);
    }
    EXPECT_EQ(plataforma.intercambios - antes, 3u);
    EXPECT_EQ(p.llamadas, 7);  // the callback still runs, flagged
    EXPECT_EQ(p.omitidas, 4);
    // Values out of range switch the limit off instead of being clamped, and 1000 is already out
    // of range.
    for (int fuera : {0, 1000, -5}) {
        plataforma_intervalo_presentar(fuera);
        EXPECT_EQ(plataforma.intervalo, 0) << fuera;
    }
}

TEST_F(Presentar, CapturaConElCartelTapandoElJuego) {
    ASSERT_EQ(iniciar_motor(), 0);
    plataforma_cartel("Esperando al rival", 1);
    EXPECT_EQ(plataforma_cartel_visible(), 1);
    Pintor p;
    plataforma_pedir_captura(ruta("cartel.bmp").c_str());
    plataforma_presentar_gl(pintar, &p);
    Bmp bmp(ruta("cartel.bmp"));
    ASSERT_NE(bmp.s, nullptr);
    // This point would be red and the next one green if the game's picture were showing.
    EXPECT_EQ(bmp.rgb(5, 360), 0x000000u);  // the waiting screen, not the game
    EXPECT_EQ(bmp.rgb(475, 200), 0x000000u);
    plataforma_cartel(nullptr, 0);
    EXPECT_EQ(plataforma_cartel_visible(), 0);
}

TEST_F(Presentar, CuadrosDePixeles) {
    // Without smoothing, each source pixel becomes a flat block. A 4 x 2 frame in a 960 x 720
    // window gives blocks of 240 x 360, and their centres are the points read below.
    ajustes.poner("TESSARN_FILTER", "nearest");
    ASSERT_EQ(iniciar_motor(), 0);
    // 15-bit: 4 x 2, rows top to bottom.
    uint16_t p15[8] = {0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x0010, 0x0200, 0x4000, 0x0000};
    plataforma_pedir_captura(ruta("p15.bmp").c_str());
    plataforma_presentar_pixeles(p15, 4, 2, 0, 1);
    {
        Bmp bmp(ruta("p15.bmp"));
        ASSERT_NE(bmp.s, nullptr);
        uint32_t esperado[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x840000, 0x008400, 0x000084, 0x000000};
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(bmp.rgb(120 + 240 * (i % 4), 180 + 360 * (i / 4)), esperado[i]) << i;
    }
    // 24-bit with padded rows: 2 x 2, stride 8.
    uint8_t p24[16] = {10, 20, 30, 40, 50, 60, 0xEE, 0xEE, 70, 80, 90, 100, 110, 120, 0xEE, 0xEE};
    plataforma_pedir_captura(ruta("p24.bmp").c_str());
    plataforma_presentar_pixeles(p24, 2, 2, 8, 2);
    {
        Bmp bmp(ruta("p24.bmp"));
        ASSERT_NE(bmp.s, nullptr);
        EXPECT_EQ(bmp.rgb(240, 180), 0x0A141Eu);
        EXPECT_EQ(bmp.rgb(720, 180), 0x28323Cu);
        EXPECT_EQ(bmp.rgb(240, 540), 0x46505Au);
        EXPECT_EQ(bmp.rgb(720, 540), 0x646E78u);
    }
    // RGBA with an odd stride goes through the packing buffer; any other mode is RGBA.
    uint8_t p32[2 * 9] = {1, 2, 3, 255, 4, 5, 6, 255, 0xEE, 7, 8, 9, 255, 10, 11, 12, 255, 0xEE};
    plataforma_pedir_captura(ruta("p32.bmp").c_str());
    plataforma_presentar_pixeles(p32, 2, 2, 9, 7);
    {
        Bmp bmp(ruta("p32.bmp"));
        ASSERT_NE(bmp.s, nullptr);
        EXPECT_EQ(bmp.rgb(720, 180), 0x040506u);
        EXPECT_EQ(bmp.rgb(240, 540), 0x070809u);
    }
    // Without pixels the last frame is drawn again.
    plataforma_pedir_captura(ruta("otra.bmp").c_str());
    plataforma_presentar_pixeles(nullptr, 0, 0, 0, 0);
    Bmp bmp(ruta("otra.bmp"));
    ASSERT_NE(bmp.s, nullptr);
    EXPECT_EQ(bmp.rgb(720, 540), 0x0A0B0Cu);
}

TEST_F(Presentar, CuadrosDePixelesOmitidosEnAvance) {
    ASSERT_EQ(iniciar_motor(), 0);
    plataforma.avance = 2;
    uint16_t px = 0x7FFF;
    uint64_t antes = plataforma.intercambios;
    // The pixel path obeys fast forward as well: 6 presents at one in two give 3 swaps.
    for (int i = 0; i < 6; i++) plataforma_presentar_pixeles(&px, 1, 1, 0, 1);
    EXPECT_EQ(plataforma.intercambios - antes, 3u);
}

TEST_F(Presentar, CapturaDeInforme) {
    ASSERT_EQ(iniciar_motor(), 0);
    plataforma_captura_informe();
    EXPECT_EQ(plataforma.captura[0], 0);  // no folder: no capture
    Ajustes a;
    a.poner("TESSARN_SCREENSHOT_DIR", ruta("informes"));
    plataforma_captura_informe();
    // Copies the path now, because the stored one is emptied once the capture has been served.
    std::string c = plataforma.captura;
    // `rfind` from position 0 can match only at the start, so this tests the folder and the prefix
    // and leaves the rest of the name open.
    EXPECT_EQ(c.rfind(ruta("informes") + "/captura-", 0), 0u) << c;
    EXPECT_EQ(c.substr(c.size() - 4), ".bmp");
    Pintor p;
    plataforma_presentar_gl(pintar, &p);
    EXPECT_TRUE(std::filesystem::exists(c));
}
