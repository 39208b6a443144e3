// The field's desk and booth in process over the synthetic duel: the card screen and
// graveyard, the scoreboard frame by frame against a model of its easing and a canvas
// drawn here from the layout, the fusion display as frame sequences, the opponent's
// portraits, expressions and blinks from packs written by the test, and the
// guardian-star pad pattern with its choice byte.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "campo/anime.h"
#include "campo/campo_estado.h"
#include "campo/cartas.h"
#include "mods/duelo.h"
#include "mods/imagenes.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "pruebas/campo/campo_apoyo.h"

namespace {

// Face composer that SetUp installs in campo_componer_chica. Red is the card number's low byte and
// green the reverso flag, so card 41 gives (41, 0, 0, 255) and card 300 wraps to red 44. The
// requested size and the stats are ignored: the image is 4 x 4 whatever is asked.
uint8_t *cara_prueba(int32_t carta, int32_t, int32_t, int reverso, int32_t *w, int32_t *h) {
    *w = 4, *h = 4;
    // 64 bytes are 4 x 4 pixels of 4 channels. The pointer is handed over with the return and not
    // kept here.
    uint8_t *p = (uint8_t *)malloc(64);
    for (int i = 0; i < 16; i++) p[4 * i] = (uint8_t)carta, p[4 * i + 1] = (uint8_t)reverso, p[4 * i + 2] = 0, p[4 * i + 3] = 255;
    return p;
}

// Parallel lists: textos[i] belongs to llamadas[i]. They must be cleared together, or textos_de
// pairs a call with another call's text.
std::vector<LlamadaLienzo> llamadas;
std::vector<std::string> textos;
// Recorder that tests put in lienzo_grabadora. Copying the struct copies just the text pointer, so
// the characters go into textos at once; a call without text stores "" to keep both lists the same
// length.
void grabar(const LlamadaLienzo *l) {
    llamadas.push_back(*l);
    textos.push_back(l->texto ? l->texto : "");
}

// One mesh taken from the draw queue, with its own copy of the vertices, so a pass can still be
// compared after the queue has been emptied.
struct Dibujo {
    IdImagenHd imagen;
    std::vector<VerticeHd> v;
};

// Fixture for the desk tests. A test sets up the synthetic duel, calls escribir, runs cuadro as
// often as it needs, and then looks for projected quads in debajo and encima or for recorded text
// in llamadas.
struct MesaCampo : CampoPrueba {
    CamaraCampo cam{};
    std::vector<Dibujo> debajo, encima;
    std::string usuario;

    void SetUp() override {
        CampoPrueba::SetUp();
        // These variables change what the field does, so a value left by the shell or an earlier
        // test would alter the frames. TearDown clears them again for the next test.
        unsetenv("TESSARN_CAMPO_FUSION_PRUEBA");
        unsetenv("TESSARN_CAMPO_ESTRELLA_PRUEBA");
        unsetenv("TESSARN_IDIOMA_APP");
        campo_componer_chica = cara_prueba;
        anime_primera_recordada() = -1;
        llamadas.clear(), textos.clear();
        DibujoHd d;
        // Drops draws still queued from earlier work. Otherwise the first call to sacar would
        // return them as part of this test's first pass.
        while (hd_sacar_dibujo(&d)) {
        }
    }
    void TearDown() override {
        // The hook goes first, so nothing done during the cleanup is recorded.
        lienzo_grabadora = nullptr;
        for (const CartaChica &c : campo.chicas)
            if (c.lienzo) lienzo_liberar(c.lienzo);
        memset(campo.chicas, 0, sizeof campo.chicas);
        // Each handle is zeroed right after its canvas is released, since campo outlives the test
        // and a stale id would be released again by the next TearDown.
        for (IdImagenHd *l : {&campo.reflejo, &campo.contador, &campo.rotulos, &campo.panel.lienzo})
            if (*l) lienzo_liberar(*l), *l = 0;
        if (campo.texturas[TEX_PANEL]) lienzo_liberar(campo.texturas[TEX_PANEL]), campo.texturas[TEX_PANEL] = 0;
        campo_componer_chica = carta_componer_cara;
        anime_primera_recordada() = -1;
        unsetenv("TESSARN_CAMPO_FUSION_PRUEBA");
        unsetenv("TESSARN_CAMPO_ESTRELLA_PRUEBA");
        unsetenv("TESSARN_IDIOMA_APP");
        // A non-empty usuario means packs() pointed the user folder at test images. Emptying the
        // path and loading again keeps those images out of later tests.
        if (!usuario.empty()) {
            mods_carpeta_usuario[0] = 0;
            packs_cargar();
        }
        CampoPrueba::TearDown();
    }
    // Empties the queue completely but keeps just the meshes, in drawing order. Draws of other
    // kinds are taken off and dropped, so they can't turn up in the next pass.
    static std::vector<Dibujo> sacar() {
        std::vector<Dibujo> r;
        DibujoHd d;
        while (hd_sacar_dibujo(&d))
            if (d.es_malla) r.push_back({d.imagen, std::vector<VerticeHd>(d.puntero, d.puntero + d.vertices)});
        return r;
    }
    // One field frame. Each pass is drained before the next is drawn, which is how a test can tell
    // whether a quad was drawn under the models or over them.
    void cuadro() {
        // The counter moves before anything is drawn, so a fusion started in this frame has inicio
        // equal to the counter's value after cuadro returns.
        mods_cuadro_contador++;
        campo_camara(&cam);
        campo_dibujar_mesa(&cam);
        debajo = sacar();
        campo_dibujar_encima(&cam);
        encima = sacar();
    }
    void cuadros(int n) {
        for (int i = 0; i < n; i++) cuadro();
    }
    // The quads (six vertices each) of one image in a pass.
    static std::vector<std::vector<VerticeHd>> quads(const std::vector<Dibujo> &ds, IdImagenHd id) {
        // One draw may batch several quads, so its vertices are cut into sixes. A remainder of
        // fewer than six is ignored: 14 vertices give two quads.
        std::vector<std::vector<VerticeHd>> r;
        for (const Dibujo &d : ds)
            if (d.imagen == id)
                for (size_t i = 0; i + 6 <= d.v.size(); i += 6) r.emplace_back(d.v.begin() + (long)i, d.v.begin() + (long)i + 6);
        return r;
    }
    // Whether a quad's six vertices are the world quad q projected, with alfa.
    bool es_quad(const std::vector<VerticeHd> &v, const float q[4][3], int alfa) {
        // The two triangles share the diagonal from corner 0 to corner 2. A quad with the right
        // corners emitted in another order doesn't match.
        static const int ORDEN[6] = {0, 1, 2, 0, 2, 3};
        for (int k = 0; k < 6; k++) {
            float sx, sy;
            // A corner that can't be projected counts as no match, so a quad behind the camera
            // can't pass by accident. Positions may differ by 0.001 on screen, while the alpha
            // must be equal.
            if (!campo_proyectar(&cam, q[ORDEN[k]], &sx, &sy)) return false;
            if (std::fabs(v[k].x - sx) > 1e-3 || std::fabs(v[k].y - sy) > 1e-3 || v[k].alfa != alfa) return false;
        }
        return true;
    }
    // Returns a count and not a yes or no, so that an expected 1 also fails when the same quad is
    // drawn twice.
    int cuantos(const std::vector<Dibujo> &ds, IdImagenHd id, const float q[4][3], int alfa) {
        int n = 0;
        for (const auto &v : quads(ds, id)) n += es_quad(v, q, alfa);
        return n;
    }
    // A desk rectangle of campo_rect_mesa (no rotation).
    static void rect(float x, float z, float w, float d, float alza, float q[4][3]) {
        const float l[4][2] = {{-w / 2, d / 2}, {w / 2, d / 2}, {w / 2, -d / 2}, {-w / 2, -d / 2}};
        for (int i = 0; i < 4; i++) {
            q[i][0] = x + l[i][0], q[i][2] = z + l[i][1];
            // The height is taken at each corner's own z, so the rectangle follows the slope of
            // the desk. Up is towards smaller y, which is why alza is subtracted to lift a layer
            // off the surface.
            q[i][1] = altura_escritorio(q[i][2]) - alza;
        }
    }
    // Looks in the pass over the models; a rectangle drawn in the pass under them counts as 0.
    int rects(IdImagenHd id, float x, float z, float w, float d, float alza, int alfa) {
        float q[4][3];
        rect(x, z, w, d, alza, q);
        return cuantos(encima, id, q, alfa);
    }
    // An upright quad of campo_quad_vertical: foot at (x, y, z).
    static void erguida(float x, float y, float z, float w, float h, float q[4][3]) {
        // Corners run top left, top right, bottom right, bottom left. The top is at y - h because
        // y grows downwards, and one z for all four keeps the quad upright.
        const float p[4][3] = {{x - w / 2, y - h, z}, {x + w / 2, y - h, z}, {x + w / 2, y, z}, {x - w / 2, y, z}};
        memcpy(q, p, sizeof p);
    }
    // Turns each text call on one canvas into "x,y,size,colour,alpha:text", so position, style and
    // words are compared as one string. The canvas filter matters because the recorder hears every
    // canvas that draws while it is installed.
    static std::vector<std::string> textos_de(IdImagenHd lienzo) {
        std::vector<std::string> r;
        for (size_t i = 0; i < llamadas.size(); i++)
            if (llamadas[i].tipo == LLAMADA_TEXTO && llamadas[i].lienzo == lienzo) {
                char b[96];
                snprintf(b, sizeof b, "%g,%g,%g,%08X,%d:", llamadas[i].x, llamadas[i].y, llamadas[i].radio, llamadas[i].color,
                         llamadas[i].alfa);
                r.push_back(b + textos[i]);
            }
        return r;
    }
    // A user folder with one pack holding the given PNGs (w x h of one grey level each).
    struct Png { std::string ruta; int w, h; uint8_t nivel; };
    // Builds the pack on disk from nothing and then loads it; packs_cargar comes last because the
    // images and mod.json must exist by then. Paths in the list are relative to the pack's
    // texturas folder. Setting usuario is also what makes TearDown unload the pack.
    void packs(const std::vector<Png> &imagenes) {
        usuario = prueba_carpeta() + "/usuario-mesa";
        std::filesystem::remove_all(usuario);
        std::string raiz = usuario + "/mods/mesa-pack/texturas";
        for (const Png &p : imagenes) {
            std::string r = raiz + "/" + p.ruta;
            std::filesystem::create_directories(std::filesystem::path(r).parent_path());
            // All four channels get the level, alpha included, so level 90 is a partly transparent
            // grey.
            std::vector<uint8_t> px((size_t)p.w * p.h * 4, p.nivel);
            // A failed assertion leaves packs() but not the test that called it: the test goes on
            // with the pack not loaded.
            ASSERT_TRUE(stbi_write_png(r.c_str(), p.w, p.h, 4, px.data(), p.w * 4));
        }
        std::ofstream(usuario + "/mods/mesa-pack/mod.json") << "{\"textures\": \"texturas\"}";
        snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", usuario.c_str());
        packs_cargar();
    }
};

// ---- Card screen and graveyard ----

TEST_F(MesaCampo, PantallaDeLaCarta) {
    encendido();
    duelo.fase(FASE_CAMPO);
    duelo.colocar(6, 41, 41);
    // Both bonuses apply to attack and defence alike: 100 - 30 = 70, the number added to the two
    // stats expected in the panel below.
    duelo.casillas[6].bono = 100, duelo.casillas[6].bono2 = -30;
    duelo.colocar(21, 42, 42, DueloSintetico::BOCA_ABAJO);
    duelo.colocar(7, 43, 43, DueloSintetico::BOCA_ABAJO);
    escribir();
    campo_simulado.casilla_cursor = 6;
    cuadro();
    float x = (float)campo_mesa(MESA_PANT_X), z = (float)campo_mesa(MESA_PANT_Z);
    float w = (float)campo_mesa(MESA_PANT_W), h = (float)campo_mesa(MESA_PANT_H);
    // The screen is a stack in which a larger lift lies higher: outer frame 0.3, inner frame 0.5,
    // panel 0.7, card text 1.0 and sheen 1.3. The frames show because they are 14 and 7 units
    // larger than the panel.
    EXPECT_EQ(rects(campo_textura("pantalla-exterior"), x, z, w + 14, h + 14, 0.3f, 255), 1);
    EXPECT_EQ(rects(campo_textura("pantalla-interior"), x, z, w + 7, h + 7, 0.5f, 255), 1);
    EXPECT_EQ(rects(campo_textura("panel"), x, z, w, h, 0.7f, 255), 1);
    ASSERT_NE(campo.reflejo, 0u);
    EXPECT_EQ(rects(campo.reflejo, x, z, w, h, 1.3f, 255), 1);
    // Both bonus words on ATK and DEF.
    ASSERT_NE(campo.panel.lienzo, 0u);
    EXPECT_EQ(rects(campo.panel.lienzo, x, z, w, h, 1.0f, 255), 1);
    EXPECT_EQ(campo.panel.carta, 41u);
    EXPECT_EQ((int32_t)campo.panel.atk, duelo.casillas[6].atk + 70);
    EXPECT_EQ((int32_t)campo.panel.def, duelo.casillas[6].def + 70);

    // The sheen against its rule, pixel for pixel.
    int32_t rw = 0, rh = 0;
    const uint8_t *p = lienzo_pixeles(campo.reflejo, &rw, &rh);
    ASSERT_EQ(rw, 64);
    ASSERT_EQ(rh, 64);
    for (int i = 0; i < 64; i++)
        for (int j = 0; j < 64; j++) {
            // t runs down and u across, both from 0 to 1. The diagonal band peaks where t + u is
            // 0.7 and fades out 0.15 to either side. The top left pixel has no band and gets 46 +
            // 14 + 40 = 100; the bottom right one gets just the base of 14. The tolerance of 1
            // allows for rounding.
            double t = i / 63.0, u = j / 63.0, d = t + u;
            double banda = d > 0.55 && d < 0.85 ? 1 - std::fabs(d - 0.7) / 0.15 : 0;
            double a = 70 * banda + 46 * (1 - t) * (1 - t) + 14 + (t < 0.03 || u < 0.03 ? 40 : 0);
            const uint8_t *q = p + 4 * (64 * i + j);
            ASSERT_EQ(q[0], 225);
            ASSERT_EQ(q[1], 240);
            ASSERT_EQ(q[2], 255);
            ASSERT_NEAR(q[3], std::min(255.0, a), 1.0) << i << " " << j;
        }

    // Face-down cards by the local side: offline side 0; in the game view role 1 is
    // side 0, role 2 side 1, other roles none.
    struct Caso { int vista, rol, casilla; bool muestra; };
    // Slot 7 is a face-down card of side 0 and slot 21 one of side 1. The last case uses the
    // face-up card in slot 6, which role 3 may see although both face-down cards are hidden from
    // it.
    const Caso casos[] = {
        {0, 0, 7, true}, {0, 0, 21, false}, {1, 1, 7, true}, {1, 1, 21, false},
        {1, 2, 7, false}, {1, 2, 21, true}, {1, 3, 7, false}, {1, 3, 21, false}, {1, 3, 6, true},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(std::to_string(c.vista) + " rol " + std::to_string(c.rol) + " casilla " + std::to_string(c.casilla));
        campo_simulado.vista_juego = c.vista, campo_simulado.rol = c.rol, campo_simulado.casilla_cursor = c.casilla;
        // Clearing the card first means a shown case passes only if this frame filled the panel
        // again, and not because the previous case left the right number there.
        campo.panel.carta = 0;
        cuadro();
        bool hay = campo.panel.lienzo && rects(campo.panel.lienzo, x, z, w, h, 1.0f, 255) == 1;
        EXPECT_EQ(hay, c.muestra);
        if (c.muestra) {
            EXPECT_EQ(campo.panel.carta, duelo.casillas[c.casilla].carta);
            EXPECT_EQ(campo.panel.banderas & 0x1000u, 0u);  // shown face up
        }
        EXPECT_EQ(rects(campo.reflejo, x, z, w, h, 1.3f, 255), 1);  // the sheen always
    }
}

TEST_F(MesaCampo, TrazaDelCursorAlCambiarDeZona) {
    poner("TESSARN_CAMPO_TRAZA", "1");
    encendido();
    duelo.fase(FASE_CAMPO);
    // The phase 5 pair (1, 2) selects zone 6. The other pair holds different numbers so that the
    // logged line shows which fields were used for the zone and which were just printed.
    duelo.lados[0][LADO_COLUMNA_F5] = 1, duelo.lados[0][LADO_FILA_F5] = 2;
    duelo.lados[0][LADO_COLUMNA_F4] = 3, duelo.lados[0][LADO_FILA_F4] = 4;
    duelo.colocar(6, 41, 41);
    escribir();
    // Runs n frames with the log level raised to 2 and returns what they wrote to stderr. The old
    // level is put back before returning so that later frames stay quiet.
    auto capturar = [&](int n) {
        int antes = registro_nivel;
        registro_nivel = 2;
        testing::internal::CaptureStderr();
        cuadros(n);
        registro_nivel = antes;
        return testing::internal::GetCapturedStderr();
    };
    // Three frames with the cursor at rest must give one line: the trace is written when the
    // cursor's data changes, not once a frame.
    std::string r = capturar(3);
    char linea[160];
    snprintf(linea, sizeof linea, "mesa cursor: zc 6 (+43 3 +44 4 +71 1 +72 2) r2 0 fase 5 carta 41 fl 0x%x",
             duelo.casillas[6].banderas);
    EXPECT_EQ(veces(r, linea), 1u) << r;
    EXPECT_EQ(veces(r, "mesa cursor:"), 1u);
    duelo.lados[0][LADO_FILA_F5] = 9;  // no zone
    escribir();
    r = capturar(2);
    EXPECT_EQ(veces(r, "mesa cursor: zc -1 (+43 3 +44 4 +71 1 +72 9) r2 0 fase 5 carta 0 fl 0x0"), 1u) << r;
    EXPECT_EQ(veces(r, "mesa cursor:"), 1u);
}

TEST_F(MesaCampo, CementerioYContador) {
    encendido();
    lienzo_grabadora = grabar;
    duelo.fase(FASE_CAMPO);
    duelo.robadas(0, 17);  // the 5 hand slots count in the hand and on the side's slots: 7 gone
    escribir();
    cuadro();
    float x = (float)campo_mesa(MESA_CEM_X), z = (float)campo_mesa(MESA_CEM_Z), t = (float)campo_mesa(MESA_CEM_TAM);
    float p = 48.0f / 44.0f;
    IdImagenHd dorso = campo_carta_chica(1, 0, 0, 1, 0);
    EXPECT_EQ(rects(campo_textura("base-cementerio"), x, z, t + 4, t * p + 4, 0.3f, 255), 1);
    EXPECT_EQ(quads(encima, dorso).size(), 6u);
    // Each back lies 0.5 above the one before, at alpha 150. The pile stops at six although seven
    // cards are gone, and the number is placed at 4.5, clear of the top back at 3.0.
    for (int k = 1; k <= 6; k++) EXPECT_EQ(rects(dorso, x, z, t, t * p, 0.5f * (float)k, 150), 1) << k;
    ASSERT_NE(campo.contador, 0u);
    float n = (float)campo_mesa(MESA_NUM_TAM);
    EXPECT_EQ(rects(campo.contador, x + (float)campo_mesa(MESA_CEM_NUM_X), z + (float)campo_mesa(MESA_CEM_NUM_Z), 2 * n, n, 4.5f, 255), 1);
    char b[64];
    // The digits are centred on 96 pixels, so x depends on the measured width: a text 20 wide
    // would start at 38.
    snprintf(b, sizeof b, "%g,4,36,FFFFFFFF,255:7", (96 - texto_ancho(36, "7")) / 2);
    EXPECT_EQ(textos_de(campo.contador), std::vector<std::string>{b});
    // Uploaded again only when the count changes.
    uint32_t v = hd_version_imagen(campo.contador);
    cuadros(3);
    EXPECT_EQ(hd_version_imagen(campo.contador), v);
    // textos_de reads everything recorded so far, so without this the "7" would be listed along
    // with the new "0".
    llamadas.clear(), textos.clear();
    duelo.robadas(0, 10);  // nothing gone: no back, "0"
    escribir();
    cuadro();
    EXPECT_NE(hd_version_imagen(campo.contador), v);
    EXPECT_TRUE(quads(encima, dorso).empty());
    snprintf(b, sizeof b, "%g,4,36,FFFFFFFF,255:0", (96 - texto_ancho(36, "0")) / 2);
    EXPECT_EQ(textos_de(campo.contador), std::vector<std::string>{b});
}

TEST_F(MesaCampo, CementerioConElDorsoDelPack) {
    packs({{"images/carta-anime/dorso.png", 8, 12, 90}});
    encendido();
    duelo.fase(FASE_CAMPO);
    duelo.robadas(0, 12);
    escribir();
    cuadro();
    IdImagenHd dorso = packs_imagen("images/carta-anime/dorso.png");
    ASSERT_NE(dorso, 0u);
    float x = (float)campo_mesa(MESA_CEM_X), z = (float)campo_mesa(MESA_CEM_Z), t = (float)campo_mesa(MESA_CEM_TAM);
    // With a pack back the card's shape comes from anime_proporcion() and not from 48 / 44, and
    // the base under the pile must follow the same shape. 12 drawn less the 10 still held leaves 2
    // gone, hence two backs.
    float p = anime_proporcion();
    EXPECT_EQ(rects(campo_textura("base-cementerio"), x, z, t + 4, t * p + 4, 0.3f, 255), 1);
    EXPECT_EQ(rects(dorso, x, z, t, t * p, 0.5f, 150), 1);
    EXPECT_EQ(rects(dorso, x, z, t, t * p, 1.0f, 150), 1);
    EXPECT_EQ(quads(encima, dorso).size(), 2u);
}


// ---- Scoreboard ----

// The scoreboard drawn here from its layout through the same canvas calls.
void halo(IdImagenHd l, float x, float y, float t, uint32_t c, const char *texto) {
    static const float O[8][2] = {{-3, 0}, {3, 0}, {0, -3}, {0, 3}, {-2, -2}, {2, -2}, {-2, 2}, {2, 2}};
    for (const auto &o : O) texto_dibujar(l, x + o[0], y + o[1], t, c, 30, texto);
    texto_dibujar(l, x, y, t, c, 255, texto);
}
// The values shown on the scoreboard, with index 0 for the player and 1 for the opponent. tope is
// the LP at which the bar is full, and mazo the cards left in the deck.
struct Marcador {
    float lp[2], tope[2];
    int mazo[2];
    const char *terreno;
};
// Paints the expected scoreboard onto l, starting from an emptied canvas, so the same canvas can
// be reused. The order of calls is part of the result: plates go under the text and their shine
// over it, and the test compares every byte.
void marcador_referencia(IdImagenHd l, const Marcador &m) {
    int32_t w = 0, h = 0;
    uint8_t *px = lienzo_pixeles(l, &w, &h);
    float pal = (float)campo_mesa(MESA_DECK_PAL), tam = (float)campo_mesa(MESA_DECK_TAM);
    // The deck column is as wide as the wider of its heading and a two-digit count. Measuring a
    // fixed "40" and not the real count keeps the boxes still when the deck falls below ten.
    float wD = std::floor(std::max(texto_ancho(pal, "DECK"), texto_ancho(tam, "40")));
    // Start and width of the three plates. B keeps its right edge at 680 whatever wD is. With wD =
    // 100 they cover 16 to 144, 156 to 680 and 692 to 1008, leaving gaps of 12.
    float A[2] = {16, wD + 28}, B[2] = {wD + 56, 680 - (wD + 56)}, C[2] = {692, 316};
    lienzo_llenar(l, 0);
    lienzo_rectangulo(l, 0, 0, 1024, 236, 22, 0x707A8EFF, 0x20252DFF);
    lienzo_rectangulo(l, 6, 3, 1012, 5, 2.5f, 0xFFFFFF70, 0xFFFFFF00);
    lienzo_rectangulo(l, 9, 9, 1006, 218, 15, 0x06080BFF, 0x10141AFF);
    for (const float *k : {A, B, C}) campo_pintar_placa(px, w, (int)k[0], 16, (int)k[1], 204);
    // The opponent has the upper row at 26 and the player the lower one at 124. Everything else in
    // the row is placed relative to fila.
    for (int lado : {1, 0}) {
        float fila = lado ? 26 : 124;
        uint32_t color = lado ? 0x7CB8FFFF : 0xFF7C7CFF;
        const char *tag = lado ? "COM" : "YOU";
        // Centres heading and number as one block in a row of 96 pixels, then raises it by 6. With
        // pal 44 and tam 50 the block is 90 high, so in the upper row it starts at 3 + 26 - 6 =
        // 23.
        float y = (96 - (pal + 0.92f * tam)) / 2 + fila - 6;
        halo(l, A[0] + (A[1] - texto_ancho(pal, "DECK")) / 2, y, pal, 0x9CFFB4FF, "DECK");
        std::string n = std::to_string(m.mazo[lado]);
        halo(l, A[0] + (A[1] - texto_ancho(tam, n.c_str())) / 2, y + pal, tam, color, n.c_str());
        halo(l, B[0] + 18, fila, 60, color, tag);
        float lx = B[0] + 18 + texto_ancho(60, tag) + 14;
        halo(l, lx, fila + 5, 50, 0x9CFFB4FF, "LP");
        std::string v = std::to_string((int)std::lround(m.lp[lado]));
        // The LP figure is aligned to the right at x = 656, so its last digit stays put while the
        // value counts down through fewer digits.
        halo(l, 656 - texto_ancho(64, v.c_str()), fila - 3, 64, 0xEFFFF2FF, v.c_str());
        // The bar's filled share is clamped so that LP above tope can't run past the trough. 4500
        // of 9000 fills half; 50 of 8000 is about 0.006, under the limit of 0.01, and leaves the
        // trough empty.
        float largo = B[1] - 42, f = std::clamp(m.lp[lado] / m.tope[lado], 0.0f, 1.0f);
        lienzo_rectangulo(l, B[0] + 18, fila + 70, largo, 11, 5.5f, 0x0B1C18FF, 0x07120FFF);
        if (f > 0.01f) {
            lienzo_rectangulo(l, B[0] + 18, fila + 70, f * largo, 11, 5.5f, lado ? 0x9CCCFFFF : 0xFFA494FF,
                              lado ? 0x2A64C0FF : 0xC03434FF);
            lienzo_rectangulo(l, B[0] + 22, fila + 71, f * (largo - 8), 3, 1.5f, 0xFFFFFF55, 0xFFFFFF00);
        }
    }
    lienzo_rectangulo(l, wD + 76, 115, B[1] - 40, 2, 0, 0x9CFFB438, 0x9CFFB438);
    lienzo_rectangulo(l, 32, 115, wD - 4, 2, 0, 0x9CFFB438, 0x9CFFB438);
    halo(l, 850 - texto_ancho(44, "FIELD") / 2, 30, 44, 0x9CFFB4FF, "FIELD");
    lienzo_rectangulo(l, 722, 88, 256, 2, 0, 0x9CFFB430, 0x9CFFB430);
    halo(l, 850 - texto_ancho(56, m.terreno) / 2, 112, 56, 0xEFFFF2FF, m.terreno);
    // The shine has to come after all text, because it is blended over whatever the plates already
    // hold.
    for (const float *k : {A, B, C}) campo_pintar_brillo(px, w, (int)k[0], 16, (int)k[1], 204);
}

TEST_F(MesaCampo, MarcadorCuentaLasLpYRedibujaSoloAlCambiar) {
    encendido();
    duelo.fase(FASE_CAMPO);
    escribir();
    cuadro();
    EXPECT_FLOAT_EQ(campo.lp_mostrado[0], 8000);  // the first frame starts from the real LP
    EXPECT_EQ(campo.redibujos, 1u);
    duelo.lp(0, 6500);
    escribir();
    // A model of the easing kept next to the real one. It uses float like the field, so the
    // rounded values, and with them the redraw count, change in the same frames.
    float x = 8000;
    long mostrado = 8000;
    uint32_t redibujos = campo.redibujos;
    for (int k = 0; k < 90; k++) {
        cuadro();
        float d = 6500 - x;
        // Each frame covers 8% of the gap plus one point: from 8000 to 6500 the first step is -120
        // - 1, giving 7879. The extra point keeps the end from crawling, and a gap under 1.5 is
        // closed at once. This drop settles in about 58 of the 90 frames.
        if (std::fabs(d) >= 1.5f) d = d * 0.08f + (d > 0 ? 1.0f : -1.0f);
        x += d;
        // A redraw is due when the rounded figure changes, since the canvas shows whole LP.
        if (std::lround(x) != mostrado) mostrado = std::lround(x), redibujos++;
        ASSERT_FLOAT_EQ(campo.lp_mostrado[0], x) << k;
        ASSERT_EQ(campo.redibujos, redibujos) << k;
    }
    EXPECT_EQ(campo.lp_mostrado[0], 6500.0f);
    EXPECT_FLOAT_EQ(campo.lp_mostrado[1], 8000);
    // Deck counts, the terrain and the layout redraw; nothing else does.
    cuadros(5);
    EXPECT_EQ(campo.redibujos, redibujos);
    duelo.robadas(1, 9);
    escribir();
    cuadros(2);
    // Two frames but one more redraw: the first sees the new deck count and the second finds
    // nothing changed.
    EXPECT_EQ(campo.redibujos, ++redibujos);
    duelo.global(GLOBAL_TERRENO, 3);
    escribir();
    cuadros(2);
    EXPECT_EQ(campo.redibujos, ++redibujos);
    campo.mesa[MESA_DECK_PAL] = 44;
    // Raising the version along with the value is what announces a layout change to the code that
    // caches it.
    campo.version_mesa++;
    cuadros(2);
    EXPECT_EQ(campo.redibujos, ++redibujos);
    // After a reset the next frame starts from the real LP.
    duelo.lp(1, 3000);
    escribir();
    campo_rotulos_olvidar();
    cuadro();
    EXPECT_FLOAT_EQ(campo.lp_mostrado[1], 3000);
    // The full mark isn't taken from the current LP: starting at 3000 still gives 8000, so the bar
    // shows the side as damaged.
    EXPECT_FLOAT_EQ(campo.lp_tope[1], 8000);
}

TEST_F(MesaCampo, MarcadorComoSuDisenoYSusQuads) {
    encendido();
    duelo.fase(FASE_CAMPO);
    duelo.lp(0, 9000);  // the bar's full length for the rest of the duel
    duelo.robadas(0, 8);
    duelo.global(GLOBAL_TERRENO, 9);
    escribir();
    lienzo_grabadora = grabar;
    cuadro();
    lienzo_grabadora = nullptr;
    std::vector<std::string> t = textos_de(campo.rotulos);
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string &s) { return s.find(":ARENA") != std::string::npos; }), 9);
    EXPECT_FLOAT_EQ(campo.lp_tope[0], 9000);
    duelo.lp(0, 4500);
    escribir();
    // Long enough for the easing to settle: the gap of 4500 closes in about 70 frames, and the
    // exact comparison that follows needs the final value.
    cuadros(120);
    ASSERT_EQ(campo.lp_mostrado[0], 4500.0f);
    EXPECT_FLOAT_EQ(campo.lp_tope[0], 9000);
    // An LP change alone repaints the rows it changes: the canvas is the whole redraw's.
    duelo.lp(1, 7999);
    escribir();
    uint32_t redibujos = campo.redibujos;
    cuadro();
    ASSERT_EQ(campo.redibujos, redibujos + 1);
    ASSERT_NE(campo.rotulos, 0u);
    IdImagenHd ref = lienzo_crear(1024, 236);
    ASSERT_NE(ref, 0u);
    // 32 is a deck of 40 less the 8 cards drawn by side 0. The player's bar is half full because
    // its mark stayed at 9000 after the LP fell.
    marcador_referencia(ref, Marcador{{4500, 7999}, {9000, 8000}, {32, 35}, "ARENA"});
    int32_t w = 0, h = 0, rw = 0, rh = 0;
    const uint8_t *a = lienzo_pixeles(campo.rotulos, &w, &h), *b = lienzo_pixeles(ref, &rw, &rh);
    ASSERT_EQ(w, 1024);
    ASSERT_EQ(h, 236);
    ASSERT_EQ(rw, w);
    // Equal bytes are a fair demand because both canvases are painted with the same text,
    // rectangle and plate functions. A partial repaint that left old glow behind or blended a row
    // twice would show up here.
    EXPECT_EQ(memcmp(a, b, (size_t)w * h * 4), 0);
    // Another deckPal moves the boxes: the panel and plates are painted anew.
    campo.mesa[MESA_DECK_PAL] = 60;
    campo.version_mesa++;
    cuadro();
    marcador_referencia(ref, Marcador{{4500, 7999}, {9000, 8000}, {32, 35}, "ARENA"});
    a = lienzo_pixeles(campo.rotulos, &w, &h), b = lienzo_pixeles(ref, &rw, &rh);
    EXPECT_EQ(memcmp(a, b, (size_t)w * h * 4), 0);
    lienzo_liberar(ref);
    // The glow and the canvas are two nearly parallel tilted planes. At y = -121.8 the glow lies
    // at about z = -147.4 and the canvas at -148, so they don't share a plane.
    const float brillo[4][3] = {{-114, -128.8f, -146.03f}, {114, -128.8f, -146.03f}, {114, -73.8f, -156.77f}, {-114, -73.8f, -156.77f}};
    const float lienzo[4][3] = {{-88, -121.8f, -148}, {88, -121.8f, -148}, {88, -80.8f, -156}, {-88, -80.8f, -156}};
    EXPECT_EQ(cuantos(encima, campo_textura("brillo-radial"), brillo, 90), 1);
    EXPECT_EQ(cuantos(encima, campo.rotulos, lienzo, 255), 1);
}

TEST_F(MesaCampo, MarcadorNombraElTerrenoEnElIdiomaDeLaApp) {
    encendido();
    duelo.fase(FASE_CAMPO);
    struct Caso { const char *idioma; int terreno; const char *nombre; };
    const Caso casos[] = {{"es", 1, "BOSQUE"}, {"en", 1, "FOREST"}, {"en", 6, "DARK"}, {"es", 6, "OSCURIDAD"},
                          {"en", 7, "ARENA"}, {"es", 2, "PARAMO"}};
    lienzo_grabadora = grabar;
    for (const Caso &c : casos) {
        SCOPED_TRACE(std::string(c.idioma) + " " + c.nombre);
        poner("TESSARN_IDIOMA_APP", c.idioma);
        duelo.global(GLOBAL_TERRENO, (uint32_t)c.terreno);
        escribir();
        llamadas.clear(), textos.clear();
        // Needed because the language isn't among the values that change here when terrain 6 goes
        // from "DARK" to "OSCURIDAD": with the same terrain number nothing else would ask for a
        // redraw.
        campo.terreno_cache = 0;  // redraw
        cuadro();
        std::vector<std::string> t = textos_de(campo.rotulos);
        std::map<std::string, int> n;
        // Strips the position and style prefix up to the first colon and counts calls by their
        // words alone.
        for (const std::string &s : t) n[s.substr(s.find(':') + 1)]++;
        EXPECT_EQ(n[c.nombre], 9);
        // "DECK" and "LP" stand in both rows, so 2 x 9 calls; the other labels appear once, 9
        // calls.
        const std::map<std::string, int> fijos = {{"DECK", 18}, {"LP", 18}, {"FIELD", 9}, {"COM", 9}, {"YOU", 9}};
        for (const auto &[texto, veces] : fijos) EXPECT_EQ(n[texto], veces) << texto;
    }
}

// ---- Fusion display ----

float suave(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}
// What one animation frame draws, in order: image, world quad, alpha.
struct Pieza {
    IdImagenHd imagen;
    float q[4][3];
    int alfa;
};
// Computes what the animation should draw at counter n for materials m around (x, z). Cards circle
// in from 0 to 59, the glow appears after 16, holds and pulses at 60, and then grows and fades
// until 84. cuadro matters just for the pulse.
std::vector<Pieza> modelo_fusion(float x, float z, int n, const std::vector<uint32_t> &m, uint32_t cuadro) {
    std::vector<Pieza> r;
    // The base rises as z grows past -280: at z = -246 it is -50 - 13.6 = -63.6. The cards and the
    // glow are centred 30 units in front, at -276.
    float yb = -50 - 0.4f * std::max(0.0f, z + 280), zc = z - 30;
    int c = (int)m.size();
    if (n < 60) {
        // a fades the cards in over 16 frames, and g then pulls them together over the next 44.
        // The last frames before 60 fade them out: at 57 the fade is 0.5 and the alpha 127.
        float a = suave(n / 16.0f), g = suave((n - 16) / 44.0f);
        float fade = n > 54 ? 1 - (n - 54) / 6.0f : 1;
        int alfa = (int)(255 * a * fade);
        // The ring starts within 56 units of the middle and slides to the real x as g grows: for x
        // = 120 it begins at 56 and ends at 120. Its radius opens from about 37 to 62 while fading
        // in, then shrinks to 0.
        float cx = std::clamp(x, -56.0f, 56.0f), mx = cx + (x - cx) * g, rad = (1 - g) * 62 * (0.4f * a + 0.6f);
        std::vector<std::pair<float, int>> orden;
        std::vector<float> px(c), pz(c);
        for (int i = 0; i < c; i++) {
            // Cards are spread evenly from a quarter turn on, and the whole ring turns by 3
            // radians while it closes. The 0.45 in the depth below flattens the circle into an
            // ellipse.
            float ang = 2 * 3.14159265f * i / c + 3.14159265f / 2 + 3 * g;
            px[i] = mx + rad * std::cos(ang), pz[i] = zc + 0.45f * rad * std::sin(ang);
            orden.push_back({-pz[i], i});
        }
        // Larger z is drawn first so that nearer cards cover farther ones. The sort is stable,
        // which keeps cards of equal depth in list order; with three materials the second and
        // third start at practically the same depth.
        std::stable_sort(orden.begin(), orden.end(), [](auto p, auto q) { return p.first < q.first; });
        float sz = (1 - 0.45f * g) * 96;
        for (auto [k, i] : orden) {
            // At n = 0 the alpha is 0, and the expected list is empty, not a set of invisible
            // quads.
            if (alfa < 1) break;
            DatosCarta d;
            carta_datos(&d, (int32_t)m[i]);
            Pieza p{campo_carta_chica((int32_t)m[i], d.atk, d.def, 0, 0), {}, alfa};
            // Each card bobs by up to 3 units, 9 frames out of step with its neighbour. sz is the
            // height, from 96 down to 52.8, and 44 / 48 keeps the card's shape.
            MesaCampo::erguida(px[i], yb - 3 * std::sin(0.15f * (n + 9 * i)), pz[i], 44 * sz / 48, sz, p.q);
            r.push_back(p);
        }
    }
    if (n < 16) return r;
    float tam;
    int alfa;
    // While the cards close in, the glow grows from 24 to 80 and its alpha rises from 0 to 220: at
    // 38 it is 52 wide at alpha 110. From 61 on it widens further and fades, starting at 86.25
    // with alpha 244.
    if (n < 60) tam = 24 + 56 * ((n - 16) / 44.0f), alfa = (int)(220 * ((n - 16) / 44.0f));
    else if (n == 60) tam = 104 * (1 + 0.16f * std::sin(0.22f * (float)cuadro)), alfa = 230;
    else tam = 80 + 150 * ((n - 60) / 24.0f), alfa = (int)(255 * (1 - (n - 60) / 24.0f));
    // Covers both ends: at 16 the glow hasn't begun and the cards stand alone, and at 84 it has
    // faded out, so nothing is drawn.
    if (alfa < 1) return r;
    IdImagenHd brillo = campo_textura("brillo-radial");
    Pieza a{brillo, {}, alfa}, b{brillo, {}, std::min(255, alfa + 70)};
    MesaCampo::erguida(x, yb - 33.6f + tam / 2, zc, tam, tam, a.q);
    // A half-size, brighter copy forms the core. Dividing tam by 4 here and by 2 above gives both
    // quads the same centre at yb - 33.6, and the core stands one unit nearer.
    MesaCampo::erguida(x, yb - 33.6f + tam / 4, zc - 1, tam / 2, tam / 2, b.q);
    r.push_back(a), r.push_back(b);
    return r;
}

TEST_F(MesaCampo, AnimacionDeFusionComoElModelo) {
    encendido();
    duelo.fase(FASE_FUSION);
    escribir();
    cuadro();
    campo_camara(&cam);
    std::vector<uint32_t> m = {duelo.casillas[0].carta, duelo.casillas[1].carta, duelo.casillas[2].carta};
    uint32_t mat[4] = {m[0], m[1], m[2], 0};
    // One x on the edge of the clamp and one beyond it. The counters sit on and around the limits
    // of the phases, including 0 and 84, where nothing may be drawn.
    for (float x : {-56.0f, 120.0f})
        for (int n : {0, 16, 38, 54, 57, 60, 61, 72, 84}) {
            SCOPED_TRACE(std::to_string(x) + " n " + std::to_string(n));
            campo_lote_vaciar();
            campo_animacion_fusion(&cam, x, -246, n, 3, mat);
            // The animation adds its quads to a batch, which has to be flushed into the draw queue
            // before sacar can see them.
            campo_lote_vaciar();
            std::vector<Dibujo> d = sacar();
            std::vector<Pieza> e = modelo_fusion(x, -246, n, m, campo.cuadro_campo);
            std::vector<std::pair<IdImagenHd, std::vector<VerticeHd>>> hechos;
            for (const Dibujo &k : d)
                for (size_t i = 0; i + 6 <= k.v.size(); i += 6) hechos.push_back({k.imagen, {k.v.begin() + (long)i, k.v.begin() + (long)i + 6}});
            ASSERT_EQ(hechos.size(), e.size());
            for (size_t i = 0; i < e.size(); i++) {
                EXPECT_EQ(hechos[i].first, e[i].imagen) << i;
                EXPECT_TRUE(es_quad(hechos[i].second, e[i].q, e[i].alfa)) << i;
            }
        }
}

TEST_F(MesaCampo, FusionDelJugadorEsperaElResultado) {
    encendido();
    duelo.fase(FASE_MANO);
    escribir();
    uint32_t a = duelo.casillas[0].carta, b = duelo.casillas[1].carta;
    campo_simulado.fusionando = 1;
    campo_simulado.cantidad_elevadas = 2, campo_simulado.elevadas[0] = a, campo_simulado.elevadas[1] = b;
    campo_simulado.casilla_cursor = 8;
    // During the hand phase nothing plays yet, but the target zone is already remembered from the
    // cursor. The fusion phase that follows relies on it.
    cuadros(3);
    EXPECT_EQ(campo.fusion.estado, 0u);
    EXPECT_EQ(campo.fusion.destino, 8);
    // Hand position 0 is recorded as the first choice. That is the slot watched for the result,
    // which is why changing casillas[0] below ends the hold.
    anime_primera_recordada() = 0;
    duelo.fase(FASE_FUSION);
    escribir();
    int antes = registro_nivel;
    registro_nivel = 2;
    testing::internal::CaptureStderr();
    cuadro();
    std::string r = testing::internal::GetCapturedStderr();
    registro_nivel = antes;
    EXPECT_EQ(veces(r, "fusión del jugador: 2 cartas"), 1u) << r;
    ASSERT_EQ(campo.fusion.estado, 2u);
    EXPECT_EQ(campo.fusion.lado, 0u);
    uint64_t inicio = campo.fusion.inicio;
    EXPECT_EQ(inicio, mods_cuadro_contador);
    // Circling in at the zone the cursor pointed to.
    float x = 0, z = 0;
    ASSERT_TRUE(campo_posicion_tablero(8, &x, &z));
    cuadros(38);
    EXPECT_EQ(campo.fusion.contador, 38);
    std::vector<Pieza> e = modelo_fusion(x, z, 38, {a, b}, campo.cuadro_campo);
    for (const Pieza &p : e) EXPECT_EQ(cuantos(encima, p.imagen, p.q, p.alfa), 1);
    // The glow holds while the hand position of the first chosen card holds a material.
    cuadros(40);
    EXPECT_EQ(campo.fusion.contador, 60);
    EXPECT_EQ(campo.fusion.estado, 2u);
    duelo.casillas[0].carta = 300;  // the result
    duelo.carta(300, EstadisticaCarta{2000, 1500, 0, 0, 3}, 0);
    escribir();
    cuadro();
    EXPECT_EQ(campo.fusion.contador, 61);
    // 61 + 23 = 84, the counter at which the display ends and its state returns to idle.
    cuadros(23);
    EXPECT_EQ(campo.fusion.estado, 0u);
    cuadro();
    EXPECT_EQ(quads(encima, campo_textura("brillo-radial")).size(), 1u);  // the scoreboard's halo only
}

TEST_F(MesaCampo, FusionSinPrimeraElegidaEsperaHasta360) {
    encendido();
    duelo.fase(FASE_MANO);
    escribir();
    campo_simulado.fusionando = 1;
    campo_simulado.cantidad_elevadas = 2;
    campo_simulado.elevadas[0] = duelo.casillas[0].carta, campo_simulado.elevadas[1] = duelo.casillas[1].carta;
    // The slot before the table holds a card: read at position -1 it would end the hold.
    bus_escribir16(&m.ctx, duelo_dir_casilla(0) - CASILLA_TAMANO + 0x0C, 123);
    cuadro();
    duelo.fase(FASE_FUSION);
    escribir();
    cuadro();
    ASSERT_EQ(campo.fusion.estado, 2u);
    uint64_t inicio = campo.fusion.inicio;
    // With no position to watch, time alone ends the hold. The counter must still be 60 at inicio
    // + 360 and moves on in the frame after that.
    while (mods_cuadro_contador < inicio + 360) {
        cuadro();
        ASSERT_LE(campo.fusion.contador, 60);
    }
    EXPECT_EQ(campo.fusion.contador, 60);
    cuadro();
    EXPECT_EQ(campo.fusion.contador, 61);
}

TEST_F(MesaCampo, FusionDelRivalUnaVezPorTurno) {
    encendido();
    duelo.turno(1);
    duelo.fase(FASE_MANO);
    escribir();
    cuadro();  // the opponent's hand phase begins: the snapshot
    EXPECT_EQ(campo.instantanea.valida, 1u);
    duelo.fase(FASE_FUSION);
    escribir();
    campo_simulado.cantidad_vistas = 3;
    campo_simulado.vistas[0] = 11, campo_simulado.vistas[1] = 22, campo_simulado.vistas[2] = 33;
    int antes = registro_nivel;
    registro_nivel = 2;
    testing::internal::CaptureStderr();
    // More frames than the 60 needed to reach the hold, so the check covers both that the counter
    // waits and that the log line isn't repeated each frame.
    cuadros(70);
    std::string r = testing::internal::GetCapturedStderr();
    registro_nivel = antes;
    EXPECT_EQ(veces(r, "fusión del rival: 3 cartas (11, 22)"), 1u) << r;
    EXPECT_EQ(veces(r, "fusión del rival"), 1u);
    EXPECT_EQ(campo.fusion.lado, 1u);
    EXPECT_EQ(campo.fusion.contador, 60);  // no result in the hand yet
    EXPECT_FALSE(campo_fusion_rival_vista());
    // Over the opponent's monster row at the board's offset.
    float corrido = (float)campo_mesa(MESA_CORRIDO);
    for (const Pieza &p : modelo_fusion(corrido, -246, 60, {11, 22, 33}, campo.cuadro_campo))
        EXPECT_EQ(cuantos(encima, p.imagen, p.q, p.alfa), 1);
    // Slot 17 is in the opponent's hand. A card that differs from what the snapshot saw there is
    // taken as the result, which releases the glow and marks the fusion as seen.
    duelo.casillas[17].carta = 500;  // the result comes into the opponent's hand
    escribir();
    cuadro();
    EXPECT_EQ(campo.fusion.contador, 61);
    EXPECT_TRUE(campo_fusion_rival_vista());
    // The next opponent turn logs again; the player's turn drops the snapshot.
    duelo.turno(0);
    duelo.fase(FASE_MANO);
    escribir();
    // Enough frames for the remaining 23 of the first fusion to finish, so the next opponent turn
    // starts from an idle display.
    cuadros(30);
    EXPECT_EQ(campo.instantanea.valida, 0u);
    duelo.turno(1);
    duelo.fase(FASE_FUSION);
    escribir();
    registro_nivel = 2;
    testing::internal::CaptureStderr();
    cuadros(2);
    r = testing::internal::GetCapturedStderr();
    registro_nivel = antes;
    EXPECT_EQ(veces(r, "fusión del rival: 3 cartas (11, 22)"), 1u) << r;
}

TEST_F(MesaCampo, FusionDePruebaSobreLaZona22) {
    poner("TESSARN_CAMPO_FUSION_PRUEBA", "1");
    encendido();
    duelo.fase(FASE_MANO);
    escribir();
    cuadro();  // the run's first field frame in phase 4 starts it
    // A reference to the live entry, not a copy: the checks on z below follow the field's state as
    // the frames advance.
    const FusionZona &z = campo.fusion_zonas[2];
    ASSERT_EQ(z.estado, 2u);
    EXPECT_EQ(z.cantidad, 2);
    uint64_t inicio = z.inicio;
    cuadros(34);
    EXPECT_EQ(z.contador, 34);
    float corrido = (float)campo_mesa(MESA_CORRIDO);
    for (const Pieza &p : modelo_fusion(corrido, -246, 34, {1, 2}, campo.cuadro_campo))
        EXPECT_EQ(cuantos(encima, p.imagen, p.q, p.alfa), 1);
    // A card summoned into slot 22 meanwhile waits, hidden on the board, until frame 68.
    duelo.colocar(22, 40, 40);
    escribir();
    DatosCarta d;
    carta_datos(&d, 40);
    IdImagenHd cara = campo_carta_chica(40, duelo.casillas[22].atk, duelo.casillas[22].def, 0, 0);
    // While the fusion plays, the summoned card must be missing in three ways: its appearance
    // stays at 0, the slot is reported as held back, and its face isn't drawn in the pass over the
    // models.
    while (z.contador < 67) {
        cuadro();
        AnimacionCasilla a;
        campo_animacion_casilla(22, &a);
        ASSERT_EQ(a.aparicion, 0.0f) << z.contador;
        ASSERT_TRUE(campo_fusion_retiene(22));
        ASSERT_TRUE(quads(encima, cara).empty()) << z.contador;
    }
    cuadro();
    EXPECT_EQ(z.contador, 68);
    EXPECT_FALSE(campo_fusion_retiene(22));
    EXPECT_FALSE(quads(encima, cara).empty());
    AnimacionCasilla a;
    campo_animacion_casilla(22, &a);
    EXPECT_EQ(a.aparicion, 0.0f);  // this frame's landing step still saw frame 67
    cuadro();
    campo_animacion_casilla(22, &a);
    EXPECT_NEAR(a.aparicion, 0.035f, 1e-6);
    // From 69 these frames lead to 83, still running; the next one reaches 84 and ends it.
    cuadros(14);
    EXPECT_EQ(z.estado, 2u);
    cuadro();
    EXPECT_EQ(z.estado, 0u);  // 84 frames
    // Held past 150 mod-layer frames it goes idle by itself.
    campo.fusion_zonas[2].estado = 2, campo.fusion_zonas[2].contador = 10;
    // The limit is counted from inicio and not from the animation counter. Asking about the slot
    // is itself what notices the overrun and sets the state to idle, as no frame is drawn between
    // these checks.
    mods_cuadro_contador = inicio + 150;
    EXPECT_TRUE(campo_fusion_retiene(22));
    mods_cuadro_contador = inicio + 151;
    EXPECT_FALSE(campo_fusion_retiene(22));
    EXPECT_EQ(z.estado, 0u);
    // Once per run: the next duel shows none.
    campo_fusiones_olvidar();
    duelo.fase(2);
    escribir();
    cuadro();
    duelo.fase(FASE_MANO);
    escribir();
    cuadros(3);
    EXPECT_EQ(z.estado, 0u);
}

// ---- Opponent booth ----

uint32_t lowbias32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Fixture for the booth. Seats 7 and 3 have a single neutral face of different shapes, and seat 12
// has three expressions with two blink images each. Every image has its own grey level.
struct CabinaCampo : MesaCampo {
    void SetUp() override {
        MesaCampo::SetUp();
        std::vector<Png> p = {{"arena/rival-7-neutra.png", 51, 59, 70}, {"arena/rival-3-neutra.png", 300, 400, 30}};
        const char *caras[3] = {"neutra", "enojo", "feliz"};
        for (int e = 0; e < 3; e++) {
            p.push_back({std::string("arena/rival-12-") + caras[e] + ".png", 60, 80, (uint8_t)(100 + e)});
            for (int k = 1; k <= 2; k++)
                p.push_back({std::string("arena/rival-12-") + caras[e] + "-p" + std::to_string(k) + ".png", 60, 80,
                             (uint8_t)(110 + 10 * e + k)});
        }
        packs(p);
    }
    IdImagenHd pack(const std::string &r) { return packs_imagen(r.c_str()); }
    // The portrait drawn in the pass under the models: its image, or 0.
    IdImagenHd retrato_dibujado() {
        for (const Dibujo &d : debajo) {
            const char *r = packs_imagen_ruta(d.imagen);
            if (r && !strncmp(r, "arena/rival-", 12)) return d.imagen;
        }
        return 0;
    }
    std::string capturar(int n) {
        int antes = registro_nivel;
        registro_nivel = 2;
        testing::internal::CaptureStderr();
        cuadros(n);
        registro_nivel = antes;
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(CabinaCampo, UnaSolaCaraSirveParaTodoSinParpadeo) {
    encendido();
    duelo.global(GLOBAL_RIVAL, 7);
    duelo.fase(FASE_MANO);
    escribir();
    std::string r = capturar(2);
    EXPECT_EQ(veces(r, "campo: rival del duelo = puesto 7 (0x8009B361) · caras del pack sí"), 1u) << r;
    EXPECT_EQ(campo.puesto_cargado, 7);
    EXPECT_FLOAT_EQ(campo.proporcion[0], 51.0f / 59.0f);
    EXPECT_FLOAT_EQ(campo.proporcion[1], 51.0f / 59.0f);  // no image: no size
    IdImagenHd neutra = pack("arena/rival-7-neutra.png");
    cuadros(30);
    duelo.lp(1, 7000);  // angry, but seat 7 has one face
    escribir();
    // 300 frames are longer than the longest blink wait of 269, so a blink would certainly have
    // begun by then if seat 7 could have one.
    for (int k = 0; k < 300; k++) {
        cuadro();
        ASSERT_EQ(retrato_dibujado(), neutra) << k;
        ASSERT_EQ(campo.parpadeo_cuadro, 0) << k;
    }
}

TEST_F(CabinaCampo, ParpadeoYExpresiones) {
    encendido();
    duelo.global(GLOBAL_RIVAL, 12);
    duelo.fase(FASE_MANO);
    escribir();
    cuadro();
    ASSERT_EQ(campo.puesto_cargado, 12);
    // The wait starts at 120, and the frame just drawn has already used one.
    EXPECT_EQ(campo.parpadeo_espera, 119);
    IdImagenHd neutra = pack("arena/rival-12-neutra.png"), p1 = pack("arena/rival-12-neutra-p1.png"),
               p2 = pack("arena/rival-12-neutra-p2.png");
    // Two blinks of 12 frames; the wait between them from the frame counter's hash.
    int espera = 119;
    for (int blink = 0; blink < 2; blink++) {
        // One frame fewer than the wait, because the frame in which it runs out already shows the
        // first blink image.
        for (int k = 0; k < espera - 1; k++) {
            cuadro();
            ASSERT_EQ(retrato_dibujado(), neutra) << blink << " " << k;
        }
        for (int f = 1; f <= 12; f++) {
            cuadro();
            // Half closed, closed, half closed, four frames each: p2 on frames 5 to 8 and p1 on
            // the rest.
            ASSERT_EQ(retrato_dibujado(), f >= 5 && f <= 8 ? p2 : p1) << blink << " " << f;
        }
        // The field draws the wait from its own frame counter in the last blink frame, so the
        // counter must be read here, before another frame runs. The remainder is 0 to 149, giving
        // 120 to 269.
        espera = 120 + (int)(lowbias32(campo.cuadro_campo * 0x9E3779B1u) % 150);
        ASSERT_EQ(campo.parpadeo_espera, espera);
        ASSERT_GE(espera, 120);
        ASSERT_LE(espera, 269);
    }
    // The opponent losing LP: angry on a 170-frame timer counted down from the frame
    // that sees the loss; then the player losing LP: happy on the same timer.
    duelo.lp(1, 7000);
    escribir();
    cuadro();
    EXPECT_EQ(campo.expresion, 1u);
    EXPECT_EQ(campo.expresion_cuadros, 169);
    for (int k = 1; k < 169; k++) {
        cuadro();
        ASSERT_EQ(campo.expresion, 1u) << k;
    }
    cuadro();
    EXPECT_EQ(campo.expresion, 0u);
    duelo.lp(1, 6000);
    escribir();
    // The angry timer still has 120 frames left when the player loses LP, so this checks that a
    // new loss replaces the running expression and restarts the timer.
    cuadros(50);
    duelo.lp(0, 5000);
    escribir();
    cuadro();
    EXPECT_EQ(campo.expresion, 2u);
    EXPECT_EQ(campo.expresion_cuadros, 169);
    // Holds off blinking, so that the portrait is the plain happy face and not one of its blink
    // images.
    campo.parpadeo_cuadro = 0, campo.parpadeo_espera = 1000;
    cuadro();
    EXPECT_EQ(retrato_dibujado(), pack("arena/rival-12-feliz.png"));
    // From phase 11 the LP comparison: 5000 < 6000 is happy; more LP than the opponent angry.
    struct Fin { int lp0, lp1; uint32_t cara; };
    for (const Fin &f : {Fin{5000, 6000, 2}, Fin{6000, 5000, 1}, Fin{4000, 4000, 0}}) {
        duelo.fase(11);
        duelo.lp(0, (uint16_t)f.lp0), duelo.lp(1, (uint16_t)f.lp1);
        escribir();
        campo.ultimo_cuadro_texturas = mods_cuadro_contador + 1;  // the field's textures still drawn
        cuadro();
        EXPECT_EQ(campo.expresion, f.cara) << f.lp0 << " " << f.lp1;
        // The end-of-duel face follows from the comparison alone and has no timer, so it doesn't
        // run out.
        EXPECT_EQ(campo.expresion_cuadros, 0);
    }
}

TEST_F(CabinaCampo, PuestosTamanosYFijado) {
    encendido();
    // Seat bytes 0 and 40: no portrait and no line.
    for (int puesto : {0, 40}) {
        duelo.global(GLOBAL_RIVAL, (uint32_t)puesto);
        duelo.fase(FASE_MANO);
        escribir();
        std::string r = capturar(2);
        EXPECT_EQ(veces(r, "rival del duelo"), 0u) << r;
        EXPECT_EQ(campo.puesto_cargado, -1);
        EXPECT_EQ(retrato_dibujado(), 0u);
    }
    // A seat change from phase 2 on reloads; 300 x 400 is 0.75 as wide as high.
    duelo.global(GLOBAL_RIVAL, 3);
    duelo.fase(2);
    escribir();
    std::string r = capturar(1);
    EXPECT_EQ(veces(r, "campo: rival del duelo = puesto 3 (0x8009B361) · caras del pack sí"), 1u) << r;
    EXPECT_FLOAT_EQ(campo.proporcion[0], 0.75f);
    // The portrait's height is the configured size times 1.18, and its width follows from the
    // image's shape, here 0.75 of the height.
    float h = (float)campo_rival_tamano() * 118 / 100;
    float q[4][3];
    erguida(0, -(float)campo_rival_altura() - 72, 500, h * 0.75f, h, q);
    EXPECT_EQ(cuantos(debajo, pack("arena/rival-3-neutra.png"), q, 255), 1);
    // The model tool pins seat 12 with its own placement, the images read anew.
    std::string neutra12 = usuario + "/mods/mesa-pack/texturas/arena/rival-12-neutra.png";
    std::vector<uint8_t> px(40 * 80 * 4, 9);
    // Same path but another shape: 40 x 80 gives 0.5 where the first image gave 0.75. The ratio
    // expected next can only come from reading the file again.
    ASSERT_TRUE(stbi_write_png(neutra12.c_str(), 40, 80, 4, px.data(), 40 * 4));
    // The arguments are the seat, the height, the size and the x. With size 200 the portrait is
    // 236 high and 118 wide, and its foot is at y = -82.
    campo_ver_puesto(12, 10, 200, 30);
    EXPECT_FLOAT_EQ(campo.proporcion[0], 0.5f);
    // The duel still names seat 3, so staying on 12 for three frames shows that the pin wins over
    // the game's own seat.
    cuadros(3);
    EXPECT_EQ(campo.puesto_cargado, 12);
    h = 200 * 118.0f / 100;
    erguida(30, -10 - 72, 500, h * 0.5f, h, q);
    EXPECT_EQ(cuantos(debajo, pack("arena/rival-12-neutra.png"), q, 255), 1);
    // Until the field is next hidden.
    duelo.fase(0);
    escribir();
    PrimitivaDescrita p{};
    // The drawing hook is what notices the hidden field and releases the pin; writing phase 0
    // alone doesn't.
    campo_gancho_dibujo(&p, nullptr);
    EXPECT_FALSE(campo_puesto_fijado());
    duelo.fase(FASE_MANO);
    escribir();
    cuadro();
    EXPECT_EQ(campo.puesto_cargado, 3);
    EXPECT_NE(retrato_dibujado(), 0u);
    // The next duel against no valid seat shows no portrait of the last one.
    duelo.fase(0);
    escribir();
    campo_gancho_dibujo(&p, nullptr);
    duelo.global(GLOBAL_RIVAL, 40);
    duelo.fase(FASE_MANO);
    escribir();
    cuadro();
    EXPECT_EQ(campo.puesto_cargado, -1);
    EXPECT_EQ(retrato_dibujado(), 0u);
}

TEST_F(CabinaCampo, LaCabinaEnSusPlanosIluminada) {
    encendido();
    duelo.fase(FASE_MANO);
    escribir();
    cuadro();
    // Counts the quads of one texture in the lower pass that lie exactly on the given plane, and
    // checks that the ones found carry a brightness on their first vertex.
    auto plano = [&](const char *tex, std::vector<std::array<float, 3>> p, int alfa) {
        float q[4][3];
        for (int i = 0; i < 4; i++) q[i][0] = p[i][0], q[i][1] = p[i][1], q[i][2] = p[i][2];
        int n = 0;
        for (const auto &v : quads(debajo, campo_textura(tex)))
            if (es_quad(v, q, alfa)) {
                n++;
                EXPECT_NE(v[0].brillo, 0) << tex;  // lit per corner
            }
        return n;
    };
    EXPECT_EQ(plano("escritorio-oscuro", {{-104, -30, 470}, {104, -30, 470}, {104, -30, 360}, {-104, -30, 360}}, 255), 1);
    EXPECT_EQ(plano("costado-escritorio", {{104, -72, 415}, {104, -72, 470}, {104, -30, 470}, {104, -30, 415}}, 255), 1);
    EXPECT_EQ(plano("costado-escritorio", {{-104, -72, 470}, {104, -72, 470}, {104, -30, 470}, {-104, -30, 470}}, 255), 1);
    EXPECT_EQ(plano("base-cementerio", {{-114, -72, 480}, {114, -72, 480}, {114, -72, 470}, {-114, -72, 470}}, 255), 1);
    EXPECT_EQ(plano("banda-cabina", {{-104, -68, 470}, {104, -68, 470}, {104, -65, 470}, {-104, -65, 470}}, 200), 1);
    EXPECT_EQ(plano("banda-ff5068", {{-104, -71, 470}, {104, -71, 470}, {104, -61, 470}, {-104, -61, 470}}, 170), 1);
    EXPECT_EQ(plano("cabina-oscura", {{-114, -46, 320}, {114, -46, 320}, {114, 22, 320}, {-114, 22, 320}}, 255), 1);
    EXPECT_EQ(plano("escritorio-oscuro", {{-104, -30, 360}, {104, -30, 360}, {104, -46, 320}, {-104, -46, 320}}, 255), 1);
    // The mat follows the slope between the desk's edges half a unit above it: at z = 354 the desk
    // is at -32.4 and the mat at -32.9, and at 326 they are at -43.6 and -44.1.
    EXPECT_EQ(plano("tapete-2", {{-90, -32.9f, 354}, {90, -32.9f, 354}, {90, -44.1f, 326}, {-90, -44.1f, 326}}, 255), 1);
    EXPECT_EQ(plano("base-cementerio", {{-114, -48, 319}, {114, -48, 319}, {114, -44, 319}, {-114, -44, 319}}, 255), 1);
    EXPECT_EQ(plano("banda-cabina", {{-106, -38, 319}, {106, -38, 319}, {106, -35, 319}, {-106, -35, 319}}, 210), 1);
    EXPECT_EQ(plano("banda-cabina", {{-106, -30, 319}, {106, -30, 319}, {106, -28, 319}, {-106, -28, 319}}, 150), 1);
    EXPECT_EQ(plano("banda-ff5068", {{-106, -41, 318.8f}, {106, -41, 318.8f}, {106, -32, 318.8f}, {-106, -32, 318.8f}}, 170), 1);
    // The side walls' four segments on both sides.
    EXPECT_EQ(quads(debajo, campo_textura("costado-escritorio")).size(), 9u);
}

// ---- Guardian-star choice ----

struct EstrellaCampo : MesaCampo {
    uint16_t filtrar(uint32_t puerto, uint16_t b) { return campo_filtro_mando(puerto, b); }
    uint8_t eleccion() { return (uint8_t)bus_leer8(&m.ctx, JUEGO_ESTRELLA_ELEGIDA); }
    void poner_eleccion(uint8_t v) { bus_escribir8(&m.ctx, JUEGO_ESTRELLA_ELEGIDA, v); }
};

TEST_F(EstrellaCampo, CruzCuatroDeCadaDiezYLaEleccion) {
    encendido();
    duelo.fase(FASE_FUSION_B);
    duelo.lados[0][LADO_MANO] = 1;
    duelo.carta(duelo.casillas[1].carta, EstadisticaCarta{1000, 900, 1, 2, 3}, 0);  // a monster
    escribir();
    for (uint64_t base : {1000ull, 1001ull, 77ull, 78ull}) {
        SCOPED_TRACE(base);
        // 0 means that no pattern is running, so the next filtered read starts one at the current
        // frame.
        campo.patron_inicio = 0;
        poner_eleccion(0x77);
        for (uint64_t k = 0; k < 20; k++) {
            mods_cuadro_contador = base + k;
            // 0x9F0F is every bit but Circle, Cross and the four directions. Cross is added on
            // frames 3 to 6 of each ten, giving 0xDF0F there. Twenty frames show that the cycle
            // repeats.
            uint16_t esperado = (uint16_t)(0x9F0F | (k % 10 >= 3 && k % 10 <= 6 ? 0x4000 : 0));
            ASSERT_EQ(filtrar(0, 0xFFFF), esperado) << k;
            ASSERT_EQ(filtrar(1, 0xFFFF), 0xFFFF) << k;
            // The choice is the top bit of the starting frame times a constant, wrapped to 32
            // bits, so it is 0 or 1. Frames 1000 and 78 give 0, while 1001 and 77 give 1. It is
            // checked on the first frame, when the byte has to be there already.
            if (k == 0) EXPECT_EQ(eleccion(), (uint8_t)(((uint32_t)base * 0x9E3779B1u) >> 31));
        }
        EXPECT_EQ(campo.patron_inicio, base);
    }
    // Every button but the directions, Circle and Cross passes.
    campo.patron_inicio = 0;
    // The counter stays at 500 for all these reads, the pattern's first frame, so Cross isn't
    // being added and the result shows just what the filter lets through.
    mods_cuadro_contador = 500;
    for (uint16_t b : {BOTON_TRIANGULO, BOTON_CUADRADO, BOTON_L1, BOTON_R1, BOTON_L2, BOTON_R2, BOTON_SELECT, BOTON_START})
        EXPECT_EQ(filtrar(0, b), b);
    for (uint16_t b : {BOTON_ARRIBA, BOTON_ABAJO, BOTON_IZQUIERDA, BOTON_DERECHA, BOTON_CIRCULO, BOTON_CRUZ})
        EXPECT_EQ(filtrar(0, b), 0);
}

TEST_F(EstrellaCampo, CuandoNoEligeNiFiltra) {
    encendido();
    duelo.fase(FASE_FUSION_B);
    duelo.carta(duelo.casillas[2].carta, EstadisticaCarta{0, 0, 0, 0, 20}, 0);  // a spell
    // The slot before the table gets this monster's number too. Reading position -1 would thus
    // find a card that allows a choice, and the byte would change.
    duelo.carta(duelo.casillas[0].carta, EstadisticaCarta{500, 500, 1, 2, 3}, 0);
    escribir();
    // Only 0..4 name a hand card: a cursor of 2 on a spell, 255, and fusing with no
    // first choice (-1) leave the byte; the pattern runs all the same.
    bus_escribir16(&m.ctx, duelo_dir_casilla(0) - CASILLA_TAMANO + 0x0C, duelo.casillas[0].carta);
    struct Caso { const char *que; int cursor, fusion, primera; };
    for (const Caso &c : {Caso{"magia", 2, 0, -1}, Caso{"cursor 255", 255, 0, -1}, Caso{"fusión sin primera", 0, 1, -1}}) {
        SCOPED_TRACE(c.que);
        duelo.lados[0][LADO_MANO] = (uint8_t)c.cursor;
        escribir();
        campo_simulado.fusionando = c.fusion;
        anime_primera_recordada() = c.primera;
        campo.patron_inicio = 0;
        poner_eleccion(0x77);
        for (uint64_t k = 0; k < 10; k++) {
            mods_cuadro_contador = 900 + k;
            // The input is an idle pad, so Cross must come from the pattern itself.
            ASSERT_EQ(filtrar(0, 0), k >= 3 && k <= 6 ? 0x4000 : 0) << k;
        }
        EXPECT_EQ(eleccion(), 0x77);
    }
    campo_simulado.fusionando = 0;
    duelo.lados[0][LADO_MANO] = 0;
    escribir();
    // Not the player's phase 8 with the field shown, or online: the pad as it is and
    // the pattern dropped.
    struct Sin { const char *que; int fase, turno, red; };
    for (const Sin &c : {Sin{"fase 7", 7, 0, 0}, Sin{"turno del rival", 8, 1, 0}, Sin{"en línea", 8, 0, 1},
                         Sin{"fase 11 sin sello", 11, 0, 0}}) {
        SCOPED_TRACE(c.que);
        duelo.fase((uint32_t)c.fase);
        duelo.turno(c.turno);
        escribir();
        campo_simulado.red_activa = c.red;
        // A pattern already under way, so that the 0 expected below proves it was dropped. 0x2070
        // holds directions and Circle, which the filter would remove if it were active.
        campo.patron_inicio = 5;
        poner_eleccion(0x77);
        mods_cuadro_contador = 2000;
        EXPECT_EQ(filtrar(0, 0x2070), 0x2070);
        EXPECT_EQ(campo.patron_inicio, 0u);
        EXPECT_EQ(eleccion(), 0x77);
    }
    // Online with CAMPO_ESTRELLA_PRUEBA the field chooses.
    poner("TESSARN_CAMPO_ESTRELLA_PRUEBA", "1");
    encendido();
    duelo.fase(FASE_FUSION_B);
    duelo.turno(0);
    escribir();
    campo_simulado.red_activa = 1;
    mods_cuadro_contador = 3000;
    // The same buttons that passed untouched above are now removed. Frame 3000 starts the pattern,
    // so Cross isn't pressed yet.
    EXPECT_EQ(filtrar(0, 0x2070), 0);
    EXPECT_EQ(eleccion(), (uint8_t)((3000u * 0x9E3779B1u) >> 31));
}

TEST_F(EstrellaCampo, ElPasoVaciaLosTriangulos) {
    encendido();
    duelo.fase(FASE_FUSION_B);
    escribir();
    VerticeHd v[3] = {};
    hd_triangulos_agregar(1, v, 3);
    cuadro();
    uint32_t id;
    const VerticeHd *p;
    uint32_t n;
    // A return of 0 means there is no first run of triangles left: drawing the field must have
    // removed those added before the frame.
    EXPECT_EQ(hd_triangulos_tramo(0, &id, &p, &n), 0);
    EXPECT_EQ(campo.triangulos_usados, 1u);
    // The reset while the field is hidden empties it once more.
    hd_triangulos_agregar(1, v, 3);
    duelo.fase(0);
    escribir();
    PrimitivaDescrita prim{};
    // The first hidden call empties the triangles because the field had marked them as used, and
    // clears that mark. With the mark gone, the later call must leave triangles added by others
    // alone.
    campo_gancho_dibujo(&prim, nullptr);
    EXPECT_EQ(hd_triangulos_tramo(0, &id, &p, &n), 0);
    EXPECT_EQ(campo.triangulos_usados, 0u);
    hd_triangulos_agregar(1, v, 3);
    campo_gancho_dibujo(&prim, nullptr);
    EXPECT_NE(hd_triangulos_tramo(0, &id, &p, &n), 0);  // only once
    // The last triangles were left in place on purpose, so they are removed here before the next
    // test.
    hd_triangulos_vaciar();
}

// End to end: a guest in the player's phase 8 reads the pad through the serial port
// and sees Cross 4 frames out of every 10, and nothing else of an idle pad.
TEST(EstrellaPrograma, ElJuegoVeLaCruz) {
    std::string d = prueba_carpeta() + "/estrella";
    std::filesystem::create_directories(d);
    // An empty settings file named in TESSARN_ENV_FILE, so the run gets no options from that file
    // beyond the ones passed in the list.
    std::ofstream(d + "/vacio.env").close();
    ResultadoProceso r = prueba_ejecutar_v(
        prueba_build("tessarn"), {"--exe", prueba_build("pruebas/mips/estrella.exe"), "--rapido"},
        {"TESSARN_CAMPO_HD=1", "TESSARN_CALIDAD=alta", "TESSARN_USER_DIR=" + d, "TESSARN_ENV_FILE=" + d + "/vacio.env"});
    ASSERT_EQ(r.estado, 0) << r.errores;
    std::vector<std::pair<unsigned, unsigned>> v;  // (buttons, frame)
    for (const std::string &l : prueba_lineas_juego(r)) {
        unsigned b = 0, f = 0;
        // Keeps only the guest's pad lines and reads the buttons in hexadecimal with their frame;
        // other output is skipped.
        if (sscanf(l.c_str(), "mando %x cuadro %u", &b, &f) == 2) v.emplace_back(b, f);
    }
    ASSERT_GE(v.size(), 8u) << prueba_texto_juego(r);
    // From the first Cross on: Cross for 4 frames, released for 6.
    size_t i = 0;
    while (i < v.size() && v[i].first != 0x4000) i++;
    ASSERT_LT(i + 6, v.size()) << prueba_texto_juego(r);
    for (size_t k = i; k + 1 < v.size(); k++) {
        EXPECT_EQ(v[k].first, k % 2 == i % 2 ? 0x4000u : 0u) << k;
        // An entry lasts until the next one, so the frame difference is how long that state was
        // held: 4 for Cross and 6 for released. The last entry has no successor and is left out by
        // the loop's condition.
        EXPECT_EQ(v[k + 1].second - v[k].second, v[k].first ? 4u : 6u) << k;
    }
}

}  // namespace
