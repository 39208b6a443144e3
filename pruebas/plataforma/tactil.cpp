// The touch pad's icon atlas: its packing and the icons' pixels.
#include "plataforma/tactil.h"

#include <gtest/gtest.h>

#include <cstring>

struct Atlas : ::testing::Test {
    EstadoTactil t;
    void SetUp() override { ASSERT_EQ(tactil_iniciar(&t), 0); }
    void TearDown() override { tactil_liberar(&t); }
    // An icon's entry holds x, y, width and height within the atlas, at four bytes per pixel. Icon
    // 4 starts at (520, 0), so its pixel (1, 2) begins at byte (2 × 1024 + 521) × 4 = 10276. The
    // bytes are joined as 0xRRGGBBAA, whatever the machine's byte order.
    uint32_t px(int icono, int x, int y) {
        const uint8_t *p = t.atlas + ((size_t)(t.iconos[icono][1] + y) * t.atlas_ancho + t.iconos[icono][0] + x) * 4;
        return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
    }
};

TEST_F(Atlas, EmpaquetadoEnFilas) {
    // Icons fill rows from the left with 2 pixels between them. Icon 5 ends at 850, and another
    // 200 pixels from 852 would pass 1024, so icon 6 opens a row at y = 128 + 2 = 130. A row is as
    // high as its tallest icon: the next starts at 130 + 84 + 2 = 216. The last one ends at 330 +
    // 112 = 442, the atlas height.
    struct Lugar {
        int icono, x, y, w, h;
    } lugares[] = {
        {0, 0, 0, 128, 128},   {4, 520, 0, 128, 128},   {5, 650, 0, 200, 84},  {6, 0, 130, 200, 84},
        {9, 606, 130, 200, 70}, {10, 808, 130, 200, 70}, {11, 0, 216, 112, 112}, {16, 570, 216, 220, 80},
        {17, 0, 330, 260, 80},  {18, 262, 330, 560, 70}, {19, 824, 330, 112, 112},
    };
    for (const Lugar &l : lugares) {
        EXPECT_EQ(t.iconos[l.icono][0], l.x) << l.icono;
        EXPECT_EQ(t.iconos[l.icono][1], l.y) << l.icono;
        EXPECT_EQ(t.iconos[l.icono][2], l.w) << l.icono;
        EXPECT_EQ(t.iconos[l.icono][3], l.h) << l.icono;
    }
    EXPECT_EQ(t.atlas_ancho, 1024);
    EXPECT_EQ(t.atlas_alto, 442);
    // A second start copies the same pixels.
    EstadoTactil otro;
    ASSERT_EQ(tactil_iniciar(&otro), 0);
    EXPECT_EQ(memcmp(otro.atlas, t.atlas, (size_t)t.atlas_ancho * t.atlas_alto * 4), 0);
    tactil_liberar(&otro);
}

TEST_F(Atlas, Pixeles) {
    struct Caso {
        int icono, x, y;
        // Colours are premultiplied, so no channel exceeds the alpha: the fill has alpha 0x8C and
        // channels of at most 0x0E. The ring sample sits 27 pixels from the centre because 0.21 ×
        // 128 = 26.88.
        uint32_t rgba;
    } casos[] = {
        {2, 0, 0, 0x00000000},     {2, 64, 4 + 1, 0xC9C9D0EE},  // outside; the rim band, premultiplied
        {2, 64, 64, 0x0B0B0E8C},                             // the fill
        {2, 64 + 27, 64, 0xFF6B6BFF},                        // the ring of radius 0.21 w
        {0, 1, 1, 0x00000000},     {0, 64, 100, 0x0B0B0E8C},
        {5, 75, 27, 0xF7F7FCFF},                             // "L1": the L's first column, cells of 5
        {5, 80, 27, 0x0B0B0E8C},                             // a blank cell
        {19, 56, 40, 0xF7F7FCFF},                            // the beetle's white head
    };
    for (const Caso &c : casos)
        EXPECT_EQ(px(c.icono, c.x, c.y), c.rgba) << c.icono << " (" << c.x << "," << c.y << ") " << std::hex
                                                 << px(c.icono, c.x, c.y);
}

// ---- Layout, hit tests, fingers, editor and layout file ----

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plataforma/plataforma.h"
#include "pruebas/comun/apoyo.h"

struct Pad : ::testing::Test {
    EstadoTactil t;
    void SetUp() override { ASSERT_EQ(tactil_iniciar(&t), 0); }
    void TearDown() override { tactil_liberar(&t); }
    // Finds a button by its bits and action together, since the action buttons share bits 0. The
    // reference points into t.lista, which a new layout rewrites, so ask again after
    // tactil_distribuir(). A miss records a failure and returns a zeroed button, because ASSERT
    // cannot be used in a function that returns a value.
    const BotonTactil &boton(uint16_t bits, int accion = 0) {
        for (int i = 0; i < t.cuenta; i++)
            if (t.lista[i].bits == bits && t.lista[i].accion == accion) return t.lista[i];
        static BotonTactil nada{};
        ADD_FAILURE() << "no button " << bits << "/" << accion;
        return nada;
    }
    // tipo is 0 for a finger going down, 1 for a move and 2 for lifting it. The id ties the three
    // together.
    void dedo(uint64_t id, int tipo, float x, float y) { tactil_evento_dedo(&t, id, tipo, x, y); }
    void en(const BotonTactil &b, uint64_t id, int tipo = 0) { dedo(id, tipo, b.x, b.y); }
};

TEST_F(Pad, DistribucionPorOrientacion) {
    // Positions are fractions of s measured from the edges, and the base line is h - 0.3 s. At
    // 1920 × 1080, Up is at x = 0.27 × 1080 = 291.6 and y = 756 - 0.135 × 1080 = 610.2, and Circle
    // at x = 1920 - 0.14 × 1080 = 1768.8. At 720 × 1280 the base line is 1280 - 216 = 1064.
    struct Caso {
        int w, h;
        float factor;
        uint16_t bits;
        int accion;
        float x, y, ancho;
    } casos[] = {
        // 16:9 landscape: s = 1080, base line 756
        {1920, 1080, 1.0f, BOTON_ARRIBA, 0, 291.6f, 610.2f, 162.0f},
        {1920, 1080, 1.0f, BOTON_CIRCULO, 0, 1768.8f, 756.0f, 151.2f},
        {1920, 1080, 1.0f, BOTON_L2, 0, 183.6f, 97.2f, 280.8f},
        {1920, 1080, 1.0f, BOTON_R1, 0, 1736.4f, 232.2f, 280.8f},
        {1920, 1080, 1.0f, BOTON_SELECT, 0, 808.8f, 1004.4f, 259.2f},
        {1920, 1080, 1.0f, 0, TACTIL_TURBO, 868.2f, 86.4f, 113.4f},
        {1920, 1080, 1.0f, 0, TACTIL_EDITOR, 1235.4f, 86.4f, 96.39f},
        {1920, 1080, 1.0f, 0, TACTIL_LISTO, 776.4f, 540.0f, 302.4f},
        // 4:3 landscape is narrow: s = 960 x 0.78 = 748.8, base line 735.36
        {1280, 960, 0.55f, BOTON_CRUZ, 0, 1077.824f, 832.704f, 104.832f},
        {1280, 960, 0.55f, BOTON_L1, 0, 127.296f, 160.992f, 194.688f},
        // portrait: s = 720, base line 1064
        {720, 1280, 1.0f, BOTON_L2, 0, 122.4f, 761.6f, 187.2f},
        {720, 1280, 1.0f, BOTON_L1, 0, 122.4f, 848.0f, 187.2f},
        {720, 1280, 1.0f, 0, TACTIL_SONIDO, 421.2f, 848.0f, 75.6f},
        {720, 1280, 1.0f, BOTON_START, 0, 460.8f, 1229.6f, 172.8f},
    };
    for (const Caso &c : casos) {
        // The same state is laid out again for each size, so nothing from the previous screen may
        // remain.
        tactil_distribuir(&t, c.w, c.h);
        EXPECT_FLOAT_EQ(t.factor, c.factor) << c.w << "x" << c.h;
        const BotonTactil &b = boton(c.bits, c.accion);
        EXPECT_NEAR(b.x, c.x, 0.01) << c.w << "x" << c.h << " " << c.bits << "/" << c.accion;
        EXPECT_NEAR(b.y, c.y, 0.01) << c.w << "x" << c.h << " " << c.bits << "/" << c.accion;
        EXPECT_NEAR(b.ancho, c.ancho, 0.01) << c.w << "x" << c.h << " " << c.bits << "/" << c.accion;
    }
    tactil_distribuir(&t, 1920, 1080);
    EXPECT_NEAR(t.cruz_x, 291.6f, 0.01);
    EXPECT_NEAR(t.cruz_y, 756.0f, 0.01);
    // 0.135 × 1080, the same distance at which the Up button lies from the centre.
    EXPECT_NEAR(t.cruz_r, 145.8f, 0.01);
    EXPECT_EQ(t.cuenta, 20);  // no report button; the three editor items last
    // The report button adds one and hiding turbo removes one, so the count stays at 20. The flags
    // take effect at the next layout.
    t.reporte = 1;
    t.turbo_oculto = 1;
    tactil_distribuir(&t, 1920, 1080);
    EXPECT_EQ(t.cuenta, 20);
    EXPECT_EQ(boton(0, TACTIL_REPORTE).icono, 19);
}

TEST_F(Pad, PruebasDeToque) {
    tactil_distribuir(&t, 1920, 1080);
    float cx = t.cruz_x, cy = t.cruz_y, r = t.cruz_r;
    const BotonTactil &o = boton(BOTON_CIRCULO), &l2 = boton(BOTON_L2), &son = boton(0, TACTIL_SONIDO);
    // The points straddle each limit. The d-pad's dead centre ends between 0.21 and 0.23 r, and a
    // diagonal gives two bits. Circle's drawn edge is at 0.5 of its width, yet a touch at 0.6
    // still counts and one at 0.7 does not. The shoulder buttons also reach beyond their drawn
    // half-width and half-height.
    struct Caso {
        const char *que;
        float x, y;
        uint16_t bits;
        int accion;
    } casos[] = {
        {"centro de la cruz", cx, cy, 0, 0},
        {"0.21 r arriba", cx, cy - 0.21f * r, 0, 0},
        {"0.23 r arriba", cx, cy - 0.23f * r, BOTON_ARRIBA, 0},
        {"45 grados", cx + 0.7f * r, cy - 0.7f * r, BOTON_ARRIBA | BOTON_DERECHA, 0},
        {"2.2 r fuera del aro", cx - 2.2f * r, cy, 0, 0},
        {"círculo en su disco", o.x + 0.45f * o.ancho, o.y, BOTON_CIRCULO, 0},
        {"círculo en el área ampliada", o.x + 0.6f * o.ancho, o.y, BOTON_CIRCULO, 0},
        {"fuera del área ampliada", o.x + 0.7f * o.ancho, o.y, 0, 0},
        {"L2 ampliado a lo ancho", l2.x + 0.56f * l2.ancho, l2.y, BOTON_L2, 0},
        {"L2 ampliado a lo alto", l2.x, l2.y - 0.62f * l2.alto, BOTON_L2, 0},
        {"sonido dentro de 0.575", son.x + 0.57f * son.ancho, son.y, 0, TACTIL_SONIDO},
    };
    for (const Caso &c : casos) {
        // Starts at -1 so that an expected 0 proves the call wrote it.
        int accion = -1;
        EXPECT_EQ(tactil_botones_en(&t, c.x, c.y, &accion), c.bits) << c.que;
        EXPECT_EQ(accion, c.accion) << c.que;
    }
}

TEST_F(Pad, Dedos) {
    tactil_distribuir(&t, 1920, 1080);
    t.reporte = 1;
    tactil_distribuir(&t, 1920, 1080);
    // Taken after the second layout, which adds the report button. No later layout follows in this
    // test, so the references stay valid.
    const BotonTactil &x = boton(BOTON_CRUZ), &o = boton(BOTON_CIRCULO), &son = boton(0, TACTIL_SONIDO),
                      &rep = boton(0, TACTIL_REPORTE), &tur = boton(0, TACTIL_TURBO);
    en(x, 1);
    en(o, 2);
    EXPECT_EQ(tactil_botones(&t), BOTON_CRUZ | BOTON_CIRCULO);
    // Each finger holds its own button: lifting finger 1 must leave the Circle of finger 2
    // pressed.
    en(x, 1, 2);
    EXPECT_EQ(tactil_botones(&t), BOTON_CIRCULO);
    en(o, 2, 2);
    // Sliding from Cross onto the sound button releases Cross and toggles nothing.
    en(x, 3);
    en(son, 3, 1);
    EXPECT_EQ(tactil_botones(&t), 0);
    EXPECT_EQ(t.sonido_pulsaciones, 0);
    en(son, 3, 2);
    // A fresh touch counts at once, on going down, unlike the slide above that merely arrived on
    // the button.
    en(son, 4);
    EXPECT_EQ(t.sonido_pulsaciones, 1);
    en(son, 4, 2);
    // The report fires on release over its button only.
    en(rep, 5);
    // Moving three widths away before lifting cancels the report, though the touch began on it.
    dedo(5, 1, rep.x + 3 * rep.ancho, rep.y);
    dedo(5, 2, rep.x + 3 * rep.ancho, rep.y);
    EXPECT_EQ(t.reporte_pulsaciones, 0);
    en(rep, 6);
    EXPECT_EQ(t.reporte_pulsaciones, 0);
    en(rep, 6, 2);
    EXPECT_EQ(t.reporte_pulsaciones, 1);
    // Turbo lasts as long as the finger is down; it is not a toggle.
    en(tur, 7);
    EXPECT_EQ(t.turbo, 1);
    en(tur, 7, 2);
    EXPECT_EQ(t.turbo, 0);
    // Ten fingers fit; the eleventh is ignored.
    for (uint64_t i = 0; i < 10; i++) en(o, 100 + i);
    // All ten places are taken by fingers on Circle, so this touch on Cross adds no bit.
    en(x, 200);
    EXPECT_EQ(tactil_botones(&t), BOTON_CIRCULO);
    tactil_soltar_todo(&t);
    EXPECT_EQ(tactil_botones(&t), 0);
}

// A file that cannot be opened gives an empty string, so a missing file fails the caller's
// comparison.
static std::string leer(const std::string &ruta) {
    std::ifstream f(ruta);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST_F(Pad, EditorYArchivo) {
    std::string ruta = prueba_carpeta() + "/tactil-posiciones.txt";
    // Removes what an earlier run may have left, so that loading finds no file and the defaults
    // apply.
    std::filesystem::remove(ruta);
    tactil_cargar_posiciones(&t, ruta.c_str());
    tactil_distribuir(&t, 1920, 1080);
    // The default centre, kept for the check that ORIGINAL brings it back.
    float cx = t.cruz_x, cy = t.cruz_y;
    en(boton(0, TACTIL_EDITOR), 1);
    en(boton(0, TACTIL_EDITOR), 1, 2);
    ASSERT_EQ(t.editor, 1);
    // Inside the editor, touches move things and must not reach the game as buttons.
    EXPECT_EQ(tactil_botones(&t), 0);
    // Grab the d-pad group and drag it past the top-left corner: clamped to 0.04 x 1080.
    dedo(2, 0, cx + 10, cy + 5);
    dedo(2, 1, 5, 5);
    EXPECT_NEAR(t.centros[0][0], 43.2f, 0.01);
    EXPECT_NEAR(t.centros[0][1], 43.2f, 0.01);
    // Then to a place of its own.
    dedo(2, 1, 1000 + 10, 500 + 5);
    dedo(2, 2, 1000 + 10, 500 + 5);
    EXPECT_NEAR(t.cruz_x, 1000, 0.01);
    EXPECT_NEAR(t.cruz_y, 500, 0.01);
    // Dropping the group does not save; the file is written when LISTO closes the editor.
    EXPECT_FALSE(std::filesystem::exists(ruta));
    en(boton(0, TACTIL_LISTO), 3);
    EXPECT_EQ(t.editor, 0);
    std::string texto = leer(ruta);
    // Only the group that was moved is written, as fractions with four decimals: 1000 / 1920 =
    // 0.5208 and 500 / 1080 = 0.4630.
    EXPECT_EQ(texto, "# posiciones del mando táctil (Tessarn Engine): orientación grupo x y (fracción de la pantalla)\n"
                     "h 0 0.5208 0.4630\n");
    // No temporary file may remain beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(ruta + ".tmp"));

    // A new state reads it: landscape moves, portrait keeps its default.
    EstadoTactil n;
    ASSERT_EQ(tactil_iniciar(&n), 0);
    tactil_cargar_posiciones(&n, ruta.c_str());
    tactil_distribuir(&n, 1920, 1080);
    // Compared with the fraction in the file, not with 1000: 0.5208 × 1920 = 999.936, a difference
    // larger than the tolerance.
    EXPECT_NEAR(n.cruz_x, 0.5208f * 1920, 0.01);
    EXPECT_NEAR(n.cruz_y, 0.4630f * 1080, 0.01);
    tactil_distribuir(&n, 720, 1280);
    EXPECT_NEAR(n.cruz_x, 0.27f * 720, 0.01);
    tactil_liberar(&n);

    // ORIGINAL restores only the current orientation.
    t.guardadas[1][1][0] = 0.5f, t.guardadas[1][1][1] = 0.5f, t.fijada[1][1] = 1;
    t.editor = 1;
    en(boton(0, TACTIL_ORIGINAL), 4);
    EXPECT_NEAR(t.cruz_x, cx, 0.01);
    EXPECT_EQ(t.fijada[0][0], 0);
    EXPECT_EQ(t.fijada[1][1], 1);
}

TEST_F(Pad, LineasDelArchivo) {
    std::string ruta = prueba_carpeta() + "/lineas.txt";
    // One line of these is accepted. Group 12 is out of range, nan and inf are refused, and x is
    // no orientation. The v line is kept with its values limited to 0 and 1, so 1.7 becomes 1 and
    // -2 becomes 0.
    std::ofstream(ruta) << "# comentario\nh 12 0.5 0.5\nv 3 1.7 -2\nh 1 nan 0.5\nh 2 0.25 inf\nx 0 0.5 0.5\n";
    tactil_cargar_posiciones(&t, ruta.c_str());
    int fijadas = 0;
    for (int o = 0; o < 2; o++)
        for (int g = 0; g < TACTIL_GRUPOS; g++) fijadas += t.fijada[o][g];
    EXPECT_EQ(fijadas, 1);
    tactil_distribuir(&t, 720, 1280);
    // 1 × 720 and 0 × 1280: positions read from a file may touch the edge, without the 0.04 margin
    // that dragging keeps.
    EXPECT_NEAR(t.centros[3][0], 720, 0.01);  // L1 at the right edge and the top
    EXPECT_NEAR(t.centros[3][1], 0, 0.01);
    // Without a path nothing is saved, but the editor still moves things.
    EstadoTactil n;
    ASSERT_EQ(tactil_iniciar(&n), 0);
    tactil_cargar_posiciones(&n, nullptr);
    tactil_distribuir(&n, 1920, 1080);
    n.editor = 1;
    // Grabbed exactly at its centre, so there is no offset and the centre follows the finger to
    // (900, 400).
    tactil_evento_dedo(&n, 1, 0, n.cruz_x, n.cruz_y);
    tactil_evento_dedo(&n, 1, 1, 900, 400);
    EXPECT_NEAR(n.cruz_x, 900, 0.01);
    tactil_liberar(&n);
}
