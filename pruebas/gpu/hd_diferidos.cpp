// Deferred sharp-text draws: the list, its union boxes and every flush rule, on a real
// back-end. Records are deferred directly; a flushed record is drawn as a plain
// rectangle (no HD texture loads here), so the flush count tells what left the list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/gl.h"
#include "gpu/gl_contexto.h"
#include "gpu/gl_interno.h"
#include "gpu/hd.h"
#include "pruebas/gpu/apoyo_gpu.h"

namespace {

// Fixture for the deferred list on a back-end opened with scale argument 1. gl_diferidos_volcados
// is a running count that the tests don't reset, so a test stores it first and compares the
// difference.
struct Diferidos : ::testing::Test {
    BackendGl *b = nullptr;
    void SetUp() override {
        char e[256] = "";
        b = gl_abrir_prueba(1, e, sizeof e);
        ASSERT_NE(b, nullptr) << e;
    }
    void TearDown() override {
        gl_cerrar_prueba(b);
    }
    // A record drawing the box x0, y0 - x1, y1, reading texels at (tu, tv).
    void diferir(int x0, int y0, int x1, int y1, int tu = 900, int tv = 400) {
        PrimitivaGpu p = base(GPU_RECTANGULO);
        p.vertices[0] = vert(x0, y0);
        // The box corners are inclusive, hence the + 1: 10..19 gives a width of 10.
        p.ancho = (uint32_t)(x1 - x0 + 1);
        p.alto = (uint32_t)(y1 - y0 + 1);
        ReemplazoHd r;
        memset(&r, 0, sizeof r);
        r.imagen = 77;
        // The source box defaults to 900..903, 400..403, away from the boxes the tests draw, write
        // or read, so a flush comes from the drawn box. The clut box has its maximum below its
        // minimum and holds no pixel.
        int16_t tex[4] = {(int16_t)tu, (int16_t)tv, (int16_t)(tu + 3), (int16_t)(tv + 3)}, clut[4] = {1, 1, 0, 0};
        // ASSERT_EQ needs a function returning void, and a failure here leaves diferir but not the
        // test that called it.
        ASSERT_EQ(gl_diferir_hd(b, &p, x0, y0, x1, y1, &r, tex, clut), 1);
    }
};

TEST_F(Diferidos, ElQueHaceMil25VuelcaElMasViejo) {
    // Lays 1024 boxes of 4 x 4 on a grid of 64 columns and 16 rows, 8 pixels apart: i = 65 lands
    // at 8..11, 8..11. None overlap, so flushing one can't drag another out with it.
    for (int i = 0; i < 1024; i++) diferir(i % 64 * 8, i / 64 * 8, i % 64 * 8 + 3, i / 64 * 8 + 3);
    uint32_t v = gl_diferidos_volcados;
    // The grid ends at (507, 123), so this box touches no record and the single flush comes from
    // the full list alone.
    diferir(600, 300, 603, 303);
    EXPECT_EQ(gl_diferidos_volcados, v + 1);
    EXPECT_EQ(gl_diferidos_cantidad(b), 1024);
}

TEST_F(Diferidos, RellenoQueCubreDescartaYMedioVuelca) {
    diferir(10, 10, 19, 19);
    uint32_t v = gl_diferidos_volcados;
    gl_rellenar(b, 0, 0, 32, 32, 0);
    EXPECT_EQ(gl_diferidos_cantidad(b), 0);
    EXPECT_EQ(gl_diferidos_volcados, v) << "covered whole: dropped undrawn";
    diferir(10, 10, 19, 19);
    // The fill covers columns 0..14 of a record spanning 10..19. Columns 15..19 must survive, so
    // the record has to be drawn before the fill and can't be dropped. v still holds because the
    // first fill flushed nothing.
    gl_rellenar(b, 0, 0, 15, 32, 0);
    EXPECT_EQ(gl_diferidos_cantidad(b), 0);
    EXPECT_EQ(gl_diferidos_volcados, v + 1);
}

TEST_F(Diferidos, CopiaQueLeeUnRegistroLoVuelcaAntes) {
    diferir(100, 100, 109, 109);
    diferir(300, 100, 309, 109);
    uint32_t v = gl_diferidos_volcados;
    // The source 105..112 meets the first record (100..109) but not the second (300..309). The
    // destination 500..507, 300..307 meets neither, so the flush is due to the read.
    gl_copiar_vram(b, 105, 105, 500, 300, 8, 8, 0, 0);
    EXPECT_EQ(gl_diferidos_volcados, v + 1);
    EXPECT_EQ(gl_diferidos_cantidad(b), 1);
}

TEST_F(Diferidos, VolcarUnoArrastraLosViejosQueLoSolapan) {
    diferir(500, 0, 509, 9);   // 0
    diferir(500, 50, 509, 59);  // 1
    diferir(0, 0, 19, 9);      // 2
    diferir(0, 5, 4, 15);      // 3: overlaps only 2
    diferir(500, 100, 509, 109);  // 4
    diferir(15, 0, 30, 9);     // 5: overlaps 2
    uint32_t v = gl_diferidos_volcados;
    // Columns 25..30 meet record 5 alone. Record 5 overlaps the older record 2 on columns 15..19,
    // so 2 has to be drawn before it. Record 3 overlaps 2 but is newer than 2 and doesn't touch 5,
    // so it can wait without changing the paint order: two flushes, four left.
    int16_t lee[4] = {25, 0, 30, 9};  // a primitive reading what record 5 draws
    gl_diferidos_antes_de_primitiva(b, nullptr, lee, nullptr, 0);
    EXPECT_EQ(gl_diferidos_volcados, v + 2);
    EXPECT_EQ(gl_diferidos_cantidad(b), 4);
    // Record 3 stayed: a write over it flushes one more.
    gl_diferidos_antes_de_escribir(b, 0, 12, 2, 2, 0);
    // The write at 0..1, 12..13 lies inside record 3 (rows 5..15) and below where record 2 ended
    // (row 9), so this flush can come only from record 3.
    EXPECT_EQ(gl_diferidos_volcados, v + 3);
}

TEST_F(Diferidos, PrimitivaDiferidaEncimaNoVuelca) {
    diferir(0, 0, 9, 9);
    int16_t encima[4] = {0, 0, 9, 9};
    uint32_t v = gl_diferidos_volcados;
    // With the last argument 1 the new primitive is itself deferred, and list order keeps it above
    // the record. With 0 it goes straight into VRAM, so the record beneath must be drawn first.
    gl_diferidos_antes_de_primitiva(b, encima, nullptr, nullptr, 1);
    EXPECT_EQ(gl_diferidos_volcados, v);
    gl_diferidos_antes_de_primitiva(b, encima, nullptr, nullptr, 0);
    EXPECT_EQ(gl_diferidos_volcados, v + 1);
}

TEST_F(Diferidos, EscrituraQueDaLaVueltaSeMiraEnDosPedazos) {
    // Neither record touches columns 1020..1023, so checking just the unwrapped piece would flush
    // nothing.
    diferir(2, 200, 5, 203);
    diferir(700, 200, 703, 203);
    uint32_t v = gl_diferidos_volcados;
    // Columns 1020..1023 and 0..5 of rows 200..201: the wrapped piece meets record 0.
    gl_diferidos_antes_de_escribir(b, 1020, 200, 10, 2, 0);
    EXPECT_EQ(gl_diferidos_volcados, v + 1);
    // A single span of columns 0..1023 would also have caught the record at 700; one record left
    // shows the two pieces are tested apart.
    EXPECT_EQ(gl_diferidos_cantidad(b), 1);
    // Rows wrap too: 510, 511, 0..9 of column 700 miss record 1.
    gl_diferidos_antes_de_escribir(b, 700, 510, 1, 12, 0);
    // Likewise, one span over rows 0..511 would have hit this record at rows 200..203.
    EXPECT_EQ(gl_diferidos_cantidad(b), 1);
}

TEST_F(Diferidos, LecturaDeVramYPantalla24BitsVuelcanTodo) {
    diferir(0, 0, 9, 9);
    diferir(50, 0, 59, 9);
    std::vector<uint16_t> vram(1024 * 512);
    gl_leer_vram(b, vram.data());
    EXPECT_EQ(gl_diferidos_cantidad(b), 0);

    diferir(0, 0, 9, 9);
    // Set by hand so that the layer is on when the 24-bit picture arrives; presenting it must both
    // empty the list and switch the layer off.
    b->texto_nitido_activo = 1;
    PantallaGpu p;
    memset(&p, 0, sizeof p);
    p.ancho = 320;
    p.alto = 240;
    p.color24 = 1;
    gl_presentar_vram(b, &p, 0, 0, 0, 960, 720);
    EXPECT_EQ(gl_diferidos_cantidad(b), 0);
    EXPECT_EQ(b->texto_nitido_activo, 0u);
}

}  // namespace

namespace {

// A sharp-text image with one-pixel detail: a 48 x 48 checkerboard for 16 x 16 texels,
// drawn at scale 1 into a window three times the display's size.
uint8_t tablero[48 * 48 * 4];
const uint8_t *directo_tablero(IdImagenHd, int32_t *w, int32_t *h) {
    for (int i = 0; i < 48 * 48; i++) {
        // The parity of x + y picks the colour: (0, 0) is black, (1, 0) white, (1, 1) black.
        uint8_t v = ((i % 48 + i / 48) & 1) ? 255 : 0;
        tablero[i * 4] = tablero[i * 4 + 1] = tablero[i * 4 + 2] = v;
        tablero[i * 4 + 3] = 255;
    }
    *w = *h = 48;
    return tablero;
}

// Adds a 960 x 720 framebuffer that stands for the window, three times the 320 x 240 display. The
// base SetUp runs first because the GL functions come from b, and the base TearDown runs last so
// these objects are deleted before the back-end closes.
struct Salida : Diferidos {
    uint32_t textura = 0, fbo = 0;
    void SetUp() override {
        Diferidos::SetUp();
        FuncionesGl &gl = b->gl;
        gl.GenTextures(1, &textura);
        gl.BindTexture(GLV_TEXTURE_2D, textura);
        gl.TexImage2D(GLV_TEXTURE_2D, 0, (int)GLV_RGBA8, 960, 720, 0, GLV_RGBA, GLV_UNSIGNED_BYTE, nullptr);
        gl.GenFramebuffers(1, &fbo);
        gl.BindFramebuffer(GLV_FRAMEBUFFER, fbo);
        gl.FramebufferTexture2D(GLV_FRAMEBUFFER, GLV_COLOR_ATTACHMENT0, GLV_TEXTURE_2D, textura, 0);
        hd_fijar_proveedor_directo(directo_tablero);
    }
    void TearDown() override {
        b->gl.DeleteFramebuffers(1, &fbo);
        b->gl.DeleteTextures(1, &textura);
        hd_fijar_proveedor_directo(nullptr);
        Diferidos::TearDown();
    }
    // Draws one frame into fbo and returns its pixels, bottom row first. With nitido set it
    // presents twice, since the first call turns the layer on and the record deferred in between
    // is shown by the second. With nitido 0 it defers nothing, so the caller must already have the
    // picture in VRAM.
    std::vector<uint8_t> presentar(int nitido) {
        FuncionesGl &gl = b->gl;
        gl.BindFramebuffer(GLV_FRAMEBUFFER, fbo);
        gl.Viewport(0, 0, 960, 720);
        // Half red is neither 0 nor 255, so an output pixel left undrawn fails the checkerboard
        // comparison.
        gl.ClearColor(0.5f, 0, 0, 1);
        gl.Clear(GLV_COLOR_BUFFER_BIT);
        gl_invalidar_enlaces(b);
        PantallaGpu p;
        memset(&p, 0, sizeof p);
        p.ancho = 320;
        p.alto = 240;
        gl_fijar_texto_nitido(b, nitido);
        if (nitido) {
            gl_presentar_vram(b, &p, fbo, 0, 0, 960, 720);  // decides: on from the next frame
            EXPECT_EQ(b->texto_nitido_activo, 1u);
            // The game's own texels: opaque 15-bit white at page (0, 0).
            std::vector<uint16_t> blanco(16 * 16, 0x7FFF);
            // Uploaded before the deferral: this block covers 0..15 and the record's box starts at
            // 10, so writing it afterwards would push the record out of the list.
            gl_subir_vram(b, 0, 0, 16, 16, blanco.data(), 0, 0);
            PrimitivaGpu q = base(GPU_RECTANGULO);
            q.texturada = q.cruda = 1;
            q.profundidad = 2;
            q.vertices[0] = vert(10, 10);
            q.ancho = q.alto = 16;
            ReemplazoHd r;
            memset(&r, 0, sizeof r);
            r.imagen = 9;
            r.ancho = r.alto = 16;
            r.lim[2] = r.lim[3] = 16;
            int16_t tex[4] = {0, 0, 15, 15}, clut[4] = {1, 1, 0, 0};
            EXPECT_EQ(gl_diferir_hd(b, &q, 10, 10, 25, 25, &r, tex, clut), 1);
        }
        gl_presentar_vram(b, &p, fbo, 0, 0, 960, 720);
        if (!nitido) {
            // The layer off: the VRAM texture (the image drawn at 1x) presented at 3x.
            gl_presentar_pantalla(b, &p, fbo, 0, 0, 960, 720, b->objetivo);
        }
        std::vector<uint8_t> px(960 * 720 * 4);
        gl.BindFramebuffer(GLV_FRAMEBUFFER, fbo);
        gl.PixelStorei(GLV_PACK_ALIGNMENT, 1);
        gl.ReadPixels(0, 0, 960, 720, GLV_RGBA, GLV_UNSIGNED_BYTE, px.data());
        gl_invalidar_enlaces(b);
        return px;
    }
};

TEST_F(Salida, TextoNitidoAResolucionDeSalida) {
    ASSERT_NE(b->texto_nitido.programa, 0u);
    std::vector<uint8_t> nitida = presentar(1);
    EXPECT_EQ(gl_diferidos_presentados, 1u);
    int malos = 0;
    // VRAM columns 10..25 at three output pixels each give 30..77, one output pixel for each of
    // the 48 HD texels.
    for (int oy = 30; oy < 78; oy++)
        for (int ox = 30; ox < 78; ox++) {
            // Output pixel centre -> VRAM (o + 0.5) / 3 -> HD texel (o - 30) exactly.
            uint8_t esperado = (((ox - 30) + (oy - 30)) & 1) ? 255 : 0;
            // ReadPixels returns the bottom row first, so output row 30 is row 689 of the buffer.
            const uint8_t *p = &nitida[((size_t)(719 - oy) * 960 + ox) * 4];
            if (std::abs(p[0] - esperado) > 2) malos++;
        }
    EXPECT_EQ(malos, 0);
    // The layer off: flushed into the 1x VRAM texture, then scaled; the detail is gone.
    gl_diferidos_volcar_todos(b);
    std::vector<uint8_t> apagada = presentar(0);
    int iguales = 0;
    for (int ox = 30; ox < 78; ox++) {
        size_t i = ((size_t)(719 - 40) * 960 + ox) * 4;
        iguales += std::abs(apagada[i] - nitida[i]) <= 2;
    }
    // In the 1x texture one VRAM pixel spreads over three output pixels, while the sharp board
    // changes at each one. Fewer than half of the 48 pixels in this row may agree.
    EXPECT_LT(iguales, 24);
}

// Two records of different images with room for one texture: loading the second
// evicts the first while its vertices wait; each record still shows its own art.
uint8_t lienzos_color[2][4 * 4 * 4];
const uint8_t *colores(IdImagenHd id, int32_t *w, int32_t *h) {
    // Ids 1 and 2 get separate buffers, so loading the second image doesn't overwrite the pixels
    // handed out for the first.
    uint8_t *p = lienzos_color[id & 1];
    for (int i = 0; i < 16; i++) {
        p[i * 4] = id == 1 ? 255 : 0, p[i * 4 + 1] = id == 2 ? 255 : 0;
        p[i * 4 + 2] = 0, p[i * 4 + 3] = 255;
    }
    *w = *h = 4;
    return p;
}

TEST_F(Salida, ExpulsionEntreRegistrosDeLaPresentacion) {
    hd_fijar_proveedor_directo(colores);
    // A 4 x 4 RGBA image takes 64 bytes, so this limit has room for one of the two.
    gl_fijar_hd(b, 64, 0);
    FuncionesGl &gl = b->gl;
    PantallaGpu p;
    memset(&p, 0, sizeof p);
    p.ancho = 320;
    p.alto = 240;
    gl_fijar_texto_nitido(b, 1);
    gl_presentar_vram(b, &p, fbo, 0, 0, 960, 720);
    ASSERT_EQ(b->texto_nitido_activo, 1u);
    std::vector<uint16_t> texeles(16 * 16, 0x7FFF);
    gl_subir_vram(b, 0, 0, 16, 16, texeles.data(), 0, 0);
    for (uint32_t id : {1u, 2u}) {
        PrimitivaGpu q = base(GPU_RECTANGULO);
        q.texturada = q.cruda = 1;
        q.profundidad = 2;
        // The boxes 10..25 and 100..115 are apart and both records read the same texels, so the
        // image id alone decides their colours.
        int x = id == 1 ? 10 : 100;
        q.vertices[0] = vert(x, 10);
        q.ancho = q.alto = 16;
        ReemplazoHd r;
        memset(&r, 0, sizeof r);
        r.imagen = id;
        r.ancho = r.alto = 16;
        r.lim[2] = r.lim[3] = 16;
        int16_t tex[4] = {0, 0, 15, 15}, clut[4] = {1, 1, 0, 0};
        ASSERT_EQ(gl_diferir_hd(b, &q, x, 10, x + 15, 25, &r, tex, clut), 1);
    }
    gl.BindFramebuffer(GLV_FRAMEBUFFER, fbo);
    gl.Viewport(0, 0, 960, 720);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GLV_COLOR_BUFFER_BIT);
    gl_invalidar_enlaces(b);
    gl_presentar_vram(b, &p, fbo, 0, 0, 960, 720);
    EXPECT_EQ(gl_diferidos_presentados, 2u);
    std::vector<uint8_t> px(960 * 720 * 4);
    gl.BindFramebuffer(GLV_FRAMEBUFFER, fbo);
    gl.PixelStorei(GLV_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, 960, 720, GLV_RGBA, GLV_UNSIGNED_BYTE, px.data());
    gl_invalidar_enlaces(b);
    // Output (50, 50) falls in VRAM pixel (16, 16), inside record 1; output (320, 50) falls in
    // (106, 16), inside record 2.
    const uint8_t *a = &px[((size_t)(719 - 50) * 960 + 50) * 4], *c = &px[((size_t)(719 - 50) * 960 + 320) * 4];
    EXPECT_EQ(a[0], 255) << "record 1: red";
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(c[0], 0) << "record 2: green";
    EXPECT_EQ(c[1], 255);
}

TEST_F(Salida, DecisionDeLaCapa) {
    ASSERT_NE(b->texto_nitido.programa, 0u);
    PantallaGpu p;
    memset(&p, 0, sizeof p);
    p.ancho = 320;
    p.alto = 240;
    // A setting, a window height and the expected state. At scale 1 the layer needs 1.5 times the
    // 240 display lines: 360 is enough, 359 is not, and setting 0 stays off even at 720.
    struct Caso {
        int ajuste, alto_ventana;
        uint32_t activa;
    } casos[] = {{1, 360, 1}, {1, 359, 0}, {0, 720, 0}, {2, 360, 1}};
    for (const Caso &c : casos) {
        gl_fijar_texto_nitido(b, c.ajuste);
        gl_presentar_vram(b, &p, fbo, 0, 0, 480, c.alto_ventana);
        EXPECT_EQ(b->texto_nitido_activo, c.activa) << c.ajuste << " " << c.alto_ventana;
    }
    // At scale 2: 1 stays off; 2 is on once 2 x 720 >= 3 x 2 x 240.
    char e[256] = "";
    // A second back-end on the same GL context, which is why it can present into the fbo made
    // through b.
    BackendGl *b2 = gl_crear(gl_contexto_funcion, 2, 0, e, sizeof e);
    ASSERT_NE(b2, nullptr) << e;
    ASSERT_EQ(b2->escala, 2);
    // For setting 2, height 720 meets the limit exactly (1440 against 1440) and 719 falls short
    // with 1438.
    Caso escala2[] = {{1, 720, 0}, {2, 720, 1}, {2, 719, 0}};
    for (const Caso &c : escala2) {
        gl_fijar_texto_nitido(b2, c.ajuste);
        gl_presentar_vram(b2, &p, fbo, 0, 0, 960, c.alto_ventana);
        EXPECT_EQ(b2->texto_nitido_activo, c.activa) << "scale 2: " << c.ajuste << " " << c.alto_ventana;
    }
    gl_destruir(b2);
    // b2 worked on the context that b shares, and TearDown still uses b.
    gl_invalidar_enlaces(b);
}

}  // namespace
