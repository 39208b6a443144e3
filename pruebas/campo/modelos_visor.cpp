// The model viewer and the live editor's models command in process: the pad chain
// frame by frame, stepping through the cards, the panel's backdrops, texts and bars,
// its redraws, and the editor's replies over the synthetic duel, every reply parsed by
// Python's json module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "campo/anime.h"
#include "campo/modelos.h"
#include "mods/mods.h"
#include "pruebas/campo/campo_apoyo.h"
#include "pruebas/comun/nombres_juego.h"

namespace {

// The static's lambda runs once per process, so the Python fixtures script writes its JSON models
// on the first call and later calls only return the path. A failing script records a test failure
// and the path still comes back.
const std::string &carpeta_modelos() {
    static std::string c = [] {
        std::string d = prueba_carpeta() + "/visor_modelos";
        std::filesystem::create_directories(d);
        std::string py = "/usr/bin/python3 '" + prueba_fuente("pruebas/campo/modelos_fixtures.py") + "' json '" + d + "'";
        EXPECT_EQ(std::system(py.c_str()), 0);
        return d;
    }();
    return c;
}

// What Python's json module makes of a reply: "" when it is one whole strict line of
// valid UTF-8, else its complaint.
std::string json_python(const std::string &linea) {
    // The reply travels through a file, so its quotes, backslashes and control characters never
    // meet the shell. The temporary ofstream closes at the end of its statement, which means the
    // file is complete before Python opens it. Each call overwrites the last one's file.
    std::string ruta = prueba_carpeta() + "/respuesta.json";
    std::ofstream(ruta, std::ios::binary) << linea;
    // A failed assert, a decoding error and a parse error all end in a traceback on stderr; 2>&1
    // brings it into the pipe, so the caller's EXPECT_EQ against "" prints the complaint itself.
    std::string orden = "/usr/bin/python3 -c \"import json,sys\n"
                        "b=open(sys.argv[1],'rb').read()\n"
                        "assert b.endswith(b'}\\n') and b.count(b'\\n')==1, 'no es una linea entera'\n"
                        "json.loads(b.decode('utf-8'))\" '" + ruta + "' 2>&1";
    FILE *f = popen(orden.c_str(), "r");
    std::string salida;
    char b[512];
    while (f && fgets(b, sizeof b, f)) salida += b;
    if (f) pclose(f);
    return salida;
}

// Drives the viewer through two doors: cuadro() for the pad and pedir() for the editor. Both act
// on the global modelos_visor and modelos_ajustes, which the tests then read directly.
struct Visor : CampoPrueba {
    void SetUp() override {
        CampoPrueba::SetUp();
        unsetenv("TESSARN_MODELOS_TRAZA");
        // The environment is set before preferencias_cargar and modelos_iniciar;
        // ApagadosConMODELOS0 relies on the same order to make a changed variable count.
        setenv("TESSARN_MODELOS_IMPORTADOS", carpeta_modelos().c_str(), 1);
        preferencias_cargar();
        iniciar_modelos();
    }
    void TearDown() override {
        // The models close while the base fixture is still up, and the triangle list, shared by
        // the whole process, is emptied so that no run is left over for the next test's tramos()
        // count.
        modelos_cerrar();
        hd_triangulos_vaciar();
        unsetenv("TESSARN_MODELOS_IMPORTADOS");
        CampoPrueba::TearDown();
    }
    // registro_nivel is 0 only during the start call and goes back to its earlier value
    // afterwards. Tests also call this mid-test to start the models again under other preferences.
    void iniciar_modelos() {
        int antes = registro_nivel;
        registro_nivel = 0;
        modelos_iniciar(nullptr);
        registro_nivel = antes;
    }
    // The editor's reply text to a request written as JSON.
    std::string pedir(const std::string &json, int32_t capacidad = 16384) {
        char e[128];
        DocumentoJson *d = json_leer_texto(json.data(), json.size(), e, sizeof e);
        EXPECT_NE(d, nullptr) << json << ": " << e;
        // The buffer is filled with 'X' and is one byte longer than the capacity announced, so a
        // zero at b[n] can only have been written by the reply code. n is the length without that
        // terminator and has to stay below capacidad.
        std::vector<char> b((size_t)capacidad + 1, 'X');
        int32_t n = modelos_orden_vivo(d ? json_raiz(d) : nullptr, b.data(), capacidad);
        json_liberar(d);
        EXPECT_TRUE(n >= 0 && n < capacidad) << n;
        EXPECT_EQ(b[(size_t)n], 0);
        return std::string(b.data(), (size_t)std::max(n, 0));
    }
    // One frame: both ports through the pad chain, then the models' tick.
    uint16_t cuadro(uint16_t botones, uint16_t *puerto1 = nullptr) {
        // Returns what port 0 lets through to the game; port 1's result goes to the optional
        // pointer. The filters run before modelos_cuadro, so a button passed here already acts in
        // this same frame's tick.
        uint16_t a = mods_filtro_mando(0, botones);
        uint16_t b = mods_filtro_mando(1, botones);
        if (puerto1) *puerto1 = b;
        mods_cuadro_contador++;
        modelos_cuadro();
        return a;
    }
    void cuadros(uint16_t botones, int n) {
        for (int i = 0; i < n; i++) cuadro(botones);
    }
    // giroSolo is sent as 0 because a viewer opened without it turns by itself at 30 degrees a
    // second, which would disturb the angles the tests compare. resto is spliced in before the
    // closing brace, so it has to begin with a comma.
    void abrir(const std::string &resto = "") {
        std::string r = pedir("{\"accion\":\"visor\",\"carta\":4,\"importado\":\"cubo\",\"giroSolo\":0" + resto + "}");
        ASSERT_NE(r.find("\"ok\":true"), std::string::npos) << r;
    }
    // Counts the runs by asking for index 0, 1, 2 and so on until one is refused.
    static int32_t tramos() {
        int32_t n = 0;
        while (hd_triangulos_tramo(n, nullptr, nullptr, nullptr)) n++;
        return n;
    }
};

TEST_F(Visor, PuertoCeroTomadoYCirculoTragadoHastaSoltar) {
    abrir();
    uint16_t p1 = 0;
    EXPECT_EQ(cuadro(BOTON_CRUZ | BOTON_ARRIBA, &p1), 0);
    EXPECT_EQ(p1, BOTON_CRUZ | BOTON_ARRIBA);  // port 1 untouched
    EXPECT_EQ(cuadro(BOTON_CIRCULO), 0);        // the close press itself
    EXPECT_EQ(modelos_visor.abierto, 0u);
    // The button that closed the viewer blocks the whole port until it is let go: L1 is swallowed
    // along with it, although the viewer is already closed.
    EXPECT_EQ(cuadro(BOTON_CIRCULO | BOTON_L1), 0);  // still held: swallowed
    EXPECT_EQ(cuadro(BOTON_CIRCULO), 0);
    EXPECT_EQ(cuadro(0), 0);                         // released
    EXPECT_EQ(cuadro(BOTON_CIRCULO), BOTON_CIRCULO);  // a new press is the game's
    // Closing from the editor lets the pad through at once.
    abrir();
    // Cross is held across the close. Since the editor closed the viewer and not the circle
    // button, nothing waits for a release and the next frame already passes cross on.
    cuadro(BOTON_CRUZ);
    pedir(R"({"accion":"visor","abrir":false})");
    EXPECT_EQ(cuadro(BOTON_CRUZ), BOTON_CRUZ);
}

TEST_F(Visor, AccionesDelMando) {
    struct Caso {
        const char *nombre;
        uint16_t botones;
        int cuadros;
        float giro, inclinacion, zoom, giro_solo;
        uint32_t animacion;
    } casos[] = {
        {"izquierda", BOTON_IZQUIERDA, 10, -30, 12, 100, 0, 1},
        {"derecha", BOTON_DERECHA, 7, 21, 12, 100, 0, 1},
        {"arriba hasta 80", BOTON_ARRIBA, 50, 0, 80, 100, 0, 1},
        {"abajo hasta -60", BOTON_ABAJO, 50, 0, -60, 100, 0, 1},
        {"R1 hasta 400", BOTON_R1, 120, 0, 12, 400, 0, 1},
        {"L1 hasta 25", BOTON_L1, 100, 0, 12, 25, 0, 1},
        {"triángulo sostenido cuenta una vez", BOTON_TRIANGULO, 6, 3, 12, 100, 30, 1},  // 0.5 a frame once on
        {"cuadrado", BOTON_CUADRADO, 4, 0, 12, 100, 0, 0},
    };
    // The table gives the step sizes: 10 frames of left make -30, so 3 degrees a frame. Triangle
    // and square are held for an even number of frames on purpose: a toggle that fired every frame
    // would end where it began, while one that fires once per press ends changed.
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        // Closing fades out over 7 frames, so 10 idle ones leave the viewer fully gone and each
        // case opens anew at giro 0, inclinacion 12 and zoom 100.
        pedir(R"({"accion":"visor","abrir":false})");
        cuadros(0, 10);
        abrir(",\"animacion\":true");
        // Without this idle frame triangle and square would do nothing, since buttons down in the
        // first frame after opening count as held already.
        cuadro(0);  // the first frame after opening
        cuadros(c.botones, c.cuadros);
        EXPECT_NEAR(modelos_visor.giro, c.giro, 1e-3);
        EXPECT_NEAR(modelos_visor.inclinacion, c.inclinacion, 1e-3);
        EXPECT_NEAR(modelos_visor.zoom, c.zoom, 0.05);
        EXPECT_EQ(modelos_visor.giro_solo, c.giro_solo);
        EXPECT_EQ(modelos_visor.animacion, c.animacion);
    }
    // R1 for 60 frames from 50: about 4.4 times; select puts the view back.
    pedir(R"({"accion":"visor","zoom":50})");
    cuadro(0);
    cuadros(BOTON_R1, 60);
    // The zoom grows by a factor, not by a fixed amount: about 1.025 a frame, and 1.025 to the
    // 60th is 4.3998. Starting at 50 it ends near 220, clear of the limit of 400 that would spoil
    // the ratio.
    EXPECT_NEAR(modelos_visor.zoom / 50, 4.3998, 0.001);
    cuadros(BOTON_DERECHA | BOTON_ARRIBA, 3);
    cuadro(BOTON_SELECT);
    EXPECT_EQ(modelos_visor.giro, 0);
    EXPECT_EQ(modelos_visor.inclinacion, 12);
    EXPECT_EQ(modelos_visor.zoom, 100);
    // The automatic turn: 30 degrees a second, brought back into -180..180.
    pedir(R"({"accion":"visor","giroSolo":30,"giro":170})");
    cuadros(0, 30);
    // 30 frames at half a degree add 15, so 170 becomes 185, and less 360 that is -175.
    EXPECT_NEAR(modelos_visor.giro, -175, 1e-3);
}

TEST_F(Visor, NadaPulsadoElPrimerCuadro) {
    // Held while the viewer opens: not a press until released and pressed again.
    cuadro(BOTON_TRIANGULO | BOTON_R2);
    abrir();
    cuadros(BOTON_TRIANGULO | BOTON_R2, 3);
    EXPECT_EQ(modelos_visor.giro_solo, 0);
    EXPECT_EQ(modelos_visor.carta, 4u);
    cuadro(0);
    // The released frame before this one makes triangle a new press, which takes giro_solo from 0
    // to 30.
    cuadro(BOTON_TRIANGULO);
    EXPECT_EQ(modelos_visor.giro_solo, 30);
}

TEST_F(Visor, FundidoYListaDeTriangulos) {
    abrir();
    std::vector<int32_t> alfas;
    for (int i = 0; i < 9; i++) {
        cuadro(0);
        alfas.push_back(modelos_visor.alfa);
    }
    // The fade adds 32 a frame and is capped: the eighth step would give 256 and is held at 255.
    EXPECT_EQ(alfas, (std::vector<int32_t>{32, 64, 96, 128, 160, 192, 224, 255, 255}));
    alfas.clear();
    // Circle closes the viewer in the first pass and stays down. The foreign run is added before
    // every tick, so 3 runs and not 4 prove that the list was emptied first; in the frame where
    // alfa reaches 0 it is emptied too and nothing is drawn. The size check ends the loop if the
    // fade never finishes.
    do {
        VerticeHd v[3] = {};
        hd_triangulos_agregar(1, v, 3);  // someone else's triangles are cleared while it fades
        cuadro(BOTON_CIRCULO);
        alfas.push_back(modelos_visor.alfa);
        EXPECT_EQ(tramos(), modelos_visor.alfa > 0 ? 3 : 0);  // the panel, the shadow, the model
    } while (modelos_visor.alfa > 0 && alfas.size() < 10);
    // Closing takes off 40 a frame, faster than opening: 255 to 215 and down to 15, then 0, as the
    // value does not go negative.
    EXPECT_EQ(alfas, (std::vector<int32_t>{215, 175, 135, 95, 55, 15, 0}));
    // Faded: the list is left alone from now on.
    VerticeHd v[3] = {};
    hd_triangulos_agregar(1, v, 3);
    cuadros(0, 3);
    EXPECT_EQ(tramos(), 1);
}

TEST_F(Visor, SiguienteCarta) {
    struct Caso {
        uint32_t desde;
        int32_t paso;
        int32_t importado;  // a card given an importados row, 0 none
        uint32_t llega;
    } casos[] = {
        {300, 1, 0, 351}, {300, 1, 320, 320}, {1, -1, 0, 722}, {722, 1, 0, 1}, {650, 1, 0, 701},
        {701, -1, 0, 650}, {720, 1, 0, 722}, {720, 1, 721, 721}, {0, 1, 0, 1},
    };
    // Stepping skips cards that have no model, as from 300 to 351, 650 to 701 and 720 to 722,
    // unless an importados row gives one to a card in the gap: with a row for 320, the step from
    // 300 stops there. It wraps at both ends, 1 back to 722 and 722 on to 1.
    for (const Caso &c : casos) {
        SCOPED_TRACE(std::to_string(c.desde) + " " + std::to_string(c.paso));
        pedir(R"({"accion":"recargar"})");
        if (c.importado) pedir("{\"accion\":\"carta\",\"carta\":" + std::to_string(c.importado) + ",\"importado\":\"cubo\"}");
        modelos_visor.carta = c.desde;
        // A name is put in place so that the step has something to clear: the import chosen for
        // the old card must not be shown for the new one.
        snprintf(modelos_visor.importado, sizeof modelos_visor.importado, "cubo");
        modelos_visor_siguiente(c.paso);
        EXPECT_EQ(modelos_visor.carta, c.llega);
        EXPECT_STREQ(modelos_visor.importado, "");
    }
    // R2 and L2 step from the pad.
    pedir(R"({"accion":"recargar"})");
    abrir();
    cuadro(0);
    cuadro(BOTON_R2);
    EXPECT_EQ(modelos_visor.carta, 5u);
    // Shoulder buttons count on the press, so a released frame has to stand between two steps. R2
    // goes from 4 to 5, then two separate L2 presses go to 4 and 3.
    cuadro(0);
    cuadro(BOTON_L2);
    cuadro(0);
    cuadro(BOTON_L2);
    EXPECT_EQ(modelos_visor.carta, 3u);
}

// ---- The panel ----

struct Panel : Visor {
    // llamadas and textos run in parallel: textos[i] is the recorder's own copy of the text of
    // llamadas[i]. Read the copy, not the texto pointer kept in the call, which may no longer be
    // valid once the drawing is over. Clear both together.
    std::vector<LlamadaLienzo> llamadas;
    std::vector<std::string> textos;
    // The recorder lambda captures nothing and finds the running fixture through this pointer, so
    // it is set before the recorder is installed.
    static Panel *activo;
    void SetUp() override {
        Visor::SetUp();
        activo = this;
        lienzo_grabadora = [](const LlamadaLienzo *l) {
            activo->llamadas.push_back(*l);
            activo->textos.push_back(l->texto ? l->texto : "");
        };
    }
    void TearDown() override {
        // The recorder goes first: anything drawn during the base teardown would otherwise still
        // be written into this fixture.
        lienzo_grabadora = nullptr;
        Visor::TearDown();
    }
    // Picks the calls of one type in drawing order, each paired with its text.
    std::vector<std::pair<LlamadaLienzo, std::string>> de(uint32_t tipo) {
        std::vector<std::pair<LlamadaLienzo, std::string>> r;
        for (size_t i = 0; i < llamadas.size(); i++)
            if (llamadas[i].tipo == tipo) r.push_back({llamadas[i], textos[i]});
        return r;
    }
    // Rows of 960 pixels, 4 bytes each in RGBA order: (480, 360) starts at byte 4 * (360 * 960 +
    // 480) = 1384320. The canvas has 3 pixels for each unit of the 320 x 240 layout used by the
    // drawing calls.
    const uint8_t *pixel(int32_t i, int32_t j) {
        int32_t w = 0, h = 0;
        uint8_t *p = lienzo_pixeles(modelos_visor.panel, &w, &h);
        EXPECT_TRUE(p && w == 960 && h == 720);
        return p ? p + 4 * ((size_t)j * 960 + (size_t)i) : nullptr;
    }
};
Panel *Panel::activo;

TEST_F(Panel, Fondos) {
    // Canvas pixels of the 960 x 720 panel, worked out from the backdrop formulas: the
    // studio's centre under the spot, its floor glow, its dark left edge; the field's
    // see-through centre and its darker rim.
    abrir(",\"fondo\":\"estudio\"");
    cuadro(0);
    struct Caso {
        int32_t i, j;
        uint8_t rgba[4];
    } estudio[] = {{480, 360, {48, 57, 90, 255}}, {480, 565, {88, 77, 58, 255}}, {5, 400, {15, 18, 30, 255}}},
      campo[] = {{480, 360, {4, 5, 10, 80}}, {5, 400, {4, 5, 10, 136}}, {100, 600, {4, 5, 10, 164}},
                 {480, 100, {4, 5, 10, 96}}};
    for (const Caso &c : estudio)
        for (int k = 0; k < 4; k++) EXPECT_NEAR(pixel(c.i, c.j)[k], c.rgba[k], 1) << c.i << "," << c.j << " " << k;
    pedir(R"({"accion":"visor","fondo":"campo"})");
    // The order alone paints nothing; the panel is redrawn in the tick, so a frame has to pass
    // before the pixels are read.
    cuadro(0);
    for (const Caso &c : campo)
        for (int k = 0; k < 4; k++) EXPECT_NEAR(pixel(c.i, c.j)[k], c.rgba[k], 1) << c.i << "," << c.j << " " << k;
}

TEST_F(Panel, TitulosBarrasYAyuda) {
    // Only card 4 gets a name. Card 9 has none, so its title falls back to the import's name, or
    // to "Modelo 3D" when there is no import either.
    NombresJuego nombres(&m.ctx);
    nombres.nombre(4, "Dragón Azul");
    struct Caso {
        uint32_t carta;
        const char *importado;
        const char *titulo;
    } casos[] = {
        {4, "", "#4  Dragón Azul"},
        {4, "C:\\mods/modelos\\cubo.json", "Dragón Azul  ·  cubo"},
        {4, "otro/cubo.json.viejo", "Dragón Azul  ·  cubo"},
        {9, "", "Modelo 3D"},
        {9, "sin/ruta\\tablero", "tablero"},
    };
    // The import's name is shown without its folders, whichever slash separates them, and without
    // the tail from .json on: "otro/cubo.json.viejo" gives "cubo". The "#4" number appears only
    // when no import is named.
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.titulo);
        llamadas.clear(), textos.clear();
        pedir(std::string("{\"accion\":\"visor\",\"carta\":") + std::to_string(c.carta) + "}");
        snprintf(modelos_visor.importado, sizeof modelos_visor.importado, "%s", c.importado);
        cuadro(0);
        auto t = de(LLAMADA_TEXTO);
        ASSERT_GE(t.size(), 3u);
        // Texts are centred on the 320 unit wide layout, hence 160 less half the measured width.
        // The title is drawn twice, first a black copy one unit down and right with alfa 170, then
        // the gold one over it; in text calls radio carries the letter size.
        float x = 160 - texto_ancho(13, c.titulo) / 2;
        EXPECT_EQ(t[0].second, c.titulo);
        EXPECT_EQ(t[1].second, c.titulo);
        EXPECT_FLOAT_EQ(t[0].first.x, x + 1);
        EXPECT_FLOAT_EQ(t[0].first.y, 7);
        EXPECT_EQ(t[0].first.color, 0x000000FFu);
        EXPECT_EQ(t[0].first.alfa, 170);
        EXPECT_FLOAT_EQ(t[1].first.x, x);
        EXPECT_FLOAT_EQ(t[1].first.y, 6);
        EXPECT_FLOAT_EQ(t[1].first.radio, 13);
        EXPECT_EQ(t[1].first.color, 0xF2D27AFFu);
        auto r = de(LLAMADA_RECTANGULO);
        ASSERT_EQ(r.size(), 2u);
        // The lower bar starts at 214 and its 26 units end exactly at the bottom edge, 240. The
        // last bytes of the colour pairs, E8 to 00 above and 00 to F0 below, swap which end of the
        // gradient is solid.
        const float barras[2][5] = {{0, 0, 320, 26, 0}, {0, 214, 320, 26, 0}};
        const uint32_t colores[2][2] = {{0x0B0E18E8, 0x0B0E1800}, {0x0B0E1800, 0x0B0E18F0}};
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ((std::vector<float>{r[k].first.x, r[k].first.y, r[k].first.ancho, r[k].first.alto, r[k].first.radio}),
                      (std::vector<float>(barras[k], barras[k] + 5)));
            EXPECT_EQ(r[k].first.color, colores[k][0]);
            EXPECT_EQ(r[k].first.color2, colores[k][1]);
        }
        const char *ayuda = "Cruceta: girar    L1/R1: acercar    Círculo: salir";
        EXPECT_EQ(t.back().second, ayuda);
        EXPECT_FLOAT_EQ(t.back().first.x, 160 - texto_ancho(8, ayuda) / 2);
        EXPECT_FLOAT_EQ(t.back().first.y, 226);
        EXPECT_FLOAT_EQ(t.back().first.radio, 8);
        EXPECT_EQ(t.back().first.color, 0xB9C2D8FFu);
    }
}

TEST_F(Panel, SinModeloNiSombra) {
    // Card 9 has a model number but no disc and no pack: nothing to show.
    pedir(R"({"accion":"visor","carta":9})");
    cuadro(0);
    auto t = de(LLAMADA_TEXTO);
    // The title's two copies, the notice and the help line. With a model the notice goes and three
    // remain.
    ASSERT_EQ(t.size(), 4u);
    const char *aviso = "Esta carta no tiene modelo 3D";
    EXPECT_EQ(t[2].second, aviso);
    EXPECT_FLOAT_EQ(t[2].first.x, 160 - texto_ancho(11, aviso) / 2);
    EXPECT_FLOAT_EQ(t[2].first.y, 114);
    EXPECT_FLOAT_EQ(t[2].first.radio, 11);
    EXPECT_EQ(t[2].first.color, 0xB9C2D8FFu);
    ASSERT_EQ(tramos(), 1);  // the panel's quad alone: no model, no shadow
    uint32_t id = 0, n = 0;
    const VerticeHd *v = nullptr;
    hd_triangulos_tramo(0, &id, &v, &n);
    EXPECT_EQ(id, modelos_visor.panel);
    ASSERT_EQ(n, 6u);
    // One frame after opening the fade stands at its first step, 32, and the quad's vertices carry
    // it.
    EXPECT_EQ(v[0].alfa, 32);
    EXPECT_EQ(v[0].brillo, 128);
    // With a model: shadow, then the model, over the panel; no notice.
    llamadas.clear(), textos.clear();
    pedir(R"({"accion":"visor","importado":"cubo"})");
    cuadro(0);
    EXPECT_EQ(de(LLAMADA_TEXTO).size(), 3u);
    ASSERT_EQ(tramos(), 3);
    // Run 0 is the panel, so run 1 is the shadow: it has an image of its own and lies between the
    // panel and the model.
    hd_triangulos_tramo(1, &id, nullptr, &n);
    EXPECT_NE(id, modelos_visor.panel);
    EXPECT_EQ(n, 6u);  // the shadow's two triangles
}

TEST_F(Panel, RedibujadoSoloAlCambiarLaClave) {
    abrir();
    cuadro(0);
    IdImagenHd panel = modelos_visor.panel;
    ASSERT_NE(panel, 0u);
    uint32_t v0 = hd_version_imagen(panel);
    cuadros(BOTON_DERECHA | BOTON_R1, 10);  // turning and zooming redraw nothing
    EXPECT_EQ(hd_version_imagen(panel), v0);
    pedir(R"({"accion":"visor","fondo":"estudio"})");
    cuadros(0, 3);
    // Three frames pass but the version rises by one, so the redraw happens in the first and the
    // other two find nothing changed. The image id stays the same throughout.
    EXPECT_EQ(hd_version_imagen(panel), v0 + 1);
    pedir(R"({"accion":"visor","importado":"tablero"})");
    cuadros(0, 3);
    EXPECT_EQ(hd_version_imagen(panel), v0 + 2);
    pedir(R"({"accion":"visor","carta":9})");  // and now without a model
    cuadros(0, 3);
    EXPECT_EQ(hd_version_imagen(panel), v0 + 3);
    EXPECT_EQ(modelos_visor.panel, panel);
    // Closing has to release the panel's image as well as zero its id. TearDown calls
    // modelos_cerrar again, so a second call in a row must do no harm.
    modelos_cerrar();
    EXPECT_EQ(lienzo_registro(panel), nullptr);
    EXPECT_EQ(modelos_visor.abierto, 0u);
    EXPECT_EQ(modelos_visor.panel, 0u);
}

// ---- The editor ----

TEST_F(Visor, CasillasDelDueloYErroresQueNoCambianNada) {
    duelo.colocar(7, 12, 3);
    duelo.casillas[7].banderas = 0x8400;
    duelo.objetos[7].x = 0;
    escribir();
    // A side and an index name a zone: the rival's start at 20, so index 2 is zone 22.
    std::string r = pedir(R"({"accion":"casilla","lado":"rival","indice":2,"carta":5})");
    // Replies begin with a comma because they are the tail of an object whose start, with the id,
    // the caller writes. The tests put that start back before parsing.
    EXPECT_EQ(json_python("{\"id\":1" + r), "") << r;
    EXPECT_NE(r.find("{\"zona\":22,\"carta\":0,\"banderas\":0,\"objeto\":0,\"x\":0,\"y\":-24,\"z\":95,\"puesta\":1}"),
              std::string::npos) << r;
    char zona7[160];
    // The flags have their top bit set and must come out as the positive 33792, not as a negative
    // 16 bit number.
    snprintf(zona7, sizeof zona7, "{\"zona\":7,\"carta\":12,\"banderas\":%d,\"objeto\":%u,", 0x8400,
             DueloSintetico::objeto(7));
    EXPECT_NE(r.find(zona7), std::string::npos) << r;
    EXPECT_EQ(modelos_ajustes.casillas[22].carta, 5u);
    pedir(R"({"accion":"ajustes","alto":50,"separacion":-90})");
    // A snapshot with settings changed by the orders above. Several bad orders below also carry a
    // valid field, such as escala 300 or alto 9, and the equal reply afterwards shows that an
    // order is refused before any of it is applied.
    std::string antes = pedir("{}");
    const char *errores[][2] = {
        {R"({"accion":"carta","carta":0,"escala":300})", ",\"ok\":false,\"error\":\"carta fuera de 1..722\"}\n"},
        {R"({"accion":"carta","carta":723,"giro":9})", ",\"ok\":false,\"error\":\"carta fuera de 1..722\"}\n"},
        {R"({"accion":"casilla","carta":7})", ",\"ok\":false,\"error\":\"casilla: zona 5..9 (tuyas) o 20..24 (del rival)\"}\n"},
        {R"({"accion":"casilla","zona":12,"indice":5,"quitar":true})",
         ",\"ok\":false,\"error\":\"casilla: zona 5..9 (tuyas) o 20..24 (del rival)\"}\n"},
        {R"({"accion":"Ajustes","alto":9})", ",\"ok\":false,\"error\":\"modelos3d: acción desconocida «Ajustes»\"}\n"},
        {R"({"accion":"a\"b\\c\u0001"})", ",\"ok\":false,\"error\":\"modelos3d: acción desconocida «a\\\"b\\\\c\\u0001»\"}\n"},
    };
    for (const auto &e : errores) {
        EXPECT_EQ(pedir(e[0]), e[1]);
        EXPECT_EQ(json_python(std::string("{\"id\":2") + e[1]), "");
    }
    EXPECT_EQ(pedir("{}"), antes);
    EXPECT_NE(antes.find("\"alto\":50,"), std::string::npos);
    EXPECT_NE(antes.find("\"separacion\":-60,"), std::string::npos);
    pedir(R"({"accion":"casilla","todas":true})");
    for (int z = 0; z < MODELOS_CASILLAS; z++) EXPECT_EQ(modelos_ajustes.casillas[z].carta, 0u);
    EXPECT_EQ(pedir("{}").find("\"puesta\":1"), std::string::npos);
}

TEST_F(Visor, FilasDeCartaEImportados) {
    for (int c : {11, 12, 13}) pedir("{\"accion\":\"carta\",\"carta\":" + std::to_string(c) + ",\"importado\":\"m" + std::to_string(c) + "\"}");
    pedir(R"({"accion":"carta","carta":12,"importado":""})");
    // Rows close up when one is removed, but the names stay in their slots: 11, 12 and 13 took
    // slots 0, 1 and 2, so dropping 12 frees slot 1 while card 13 moves up to row 1.
    ASSERT_EQ(modelos_ajustes.cantidad_importados, 2);
    EXPECT_STREQ(modelos_importado_de_carta(11), "m11");
    EXPECT_EQ(modelos_importado_de_carta(12), nullptr);
    EXPECT_STREQ(modelos_importado_de_carta(13), "m13");
    EXPECT_EQ(modelos_ajustes.importados[1].carta, 13);  // moved up
    // A new row takes the lowest free name slot, the one card 12 left.
    pedir(R"({"accion":"carta","carta":14,"importado":"m14"})");
    EXPECT_EQ(modelos_ajustes.importados[2].nombre, 1);
    EXPECT_STREQ(modelos_importado_de_carta(14), "m14");
    pedir(R"({"accion":"carta","carta":14,"importado":"otro"})");
    EXPECT_EQ(modelos_ajustes.cantidad_importados, 3);
    EXPECT_STREQ(modelos_importado_de_carta(14), "otro");
    // Scale clamped to 10..500; a new row starts at giro 0 and escala 100.
    EXPECT_NE(pedir(R"({"accion":"carta","carta":20,"escala":5})").find("{\"carta\":20,\"giro\":0,\"escala\":10}"),
              std::string::npos);
    EXPECT_NE(pedir(R"({"accion":"carta","carta":20,"escala":900,"giro":-45})").find("{\"carta\":20,\"giro\":-45,\"escala\":500}"),
              std::string::npos);
    // The closing bracket in the expected text shows that a new row goes at the end of the list.
    EXPECT_NE(pedir(R"({"accion":"carta","carta":21,"giro":30})").find("{\"carta\":21,\"giro\":30,\"escala\":100}]"),
              std::string::npos);
}

TEST_F(Visor, AjustesDesdeElProximoCuadroYRecargar) {
    std::string r = pedir(R"({"accion":"ajustes","alto":3,"ancho":900,"minimo":50,"combateEscala":20,"modo":"lista",
                             "activos":true,"velocidad":12,"arena":120,"campoTamano":10,"manoTamano":10,"manoX":500,
                             "mesaAncho":50,"pantX":400})");
    // Values out of range are brought to the nearest limit and the rest of the order still
    // applies: ancho 900 becomes 400, combateEscala 20 becomes 150. minimo 50 comes back as 8, the
    // same as the clamped alto.
    EXPECT_NE(r.find("\"activos\":true,\"modo\":\"lista\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"alto\":8,\"ancho\":400,\"minimo\":8,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"arena\":90,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"combateEscala\":150,\"velocidad\":12,"), std::string::npos) << r;
    EXPECT_EQ(anime_ajustes.mano_tamano, 40);
    EXPECT_EQ(anime_ajustes.mano_x, 160);
    EXPECT_EQ(campo_mesa(MESA_ANCHO), 50);  // the desk takes only its long form
    EXPECT_EQ(campo_mesa(MESA_PANT_X), 300);
    // A setting changes what the next frame draws; the cached model stays until "recargar".
    abrir();
    cuadro(0);
    ModeloCampo *cubo = modelos_obtener(4, "cubo", 0);
    ASSERT_NE(cubo, nullptr);
    pedir(R"({"accion":"ajustes","alto":200})");
    // Comparing pointers shows that the cache entry was kept and not loaded anew.
    EXPECT_EQ(modelos_obtener(4, "cubo", 0), cubo);
    EXPECT_EQ(modelos_ajustes.alto, 200);
    pedir(R"({"accion":"recargar"})");
    bool alguna = false;
    for (int i = 0; i < MODELOS_CACHE; i++) alguna |= modelos_entrada(i)->intentado != 0;
    EXPECT_FALSE(alguna);
}

TEST_F(Visor, AbrirConValoresPorDefectoYVista) {
    std::string r = pedir(R"({"accion":"visor","carta":7})");
    EXPECT_NE(r.find(",\"visor\":{\"abierto\":true,\"carta\":7,\"importado\":\"\",\"giro\":0,\"inclinacion\":12,"
                     "\"zoom\":100,\"giroSolo\":30,\"animacion\":true,\"fondo\":\"campo\"}"),
              std::string::npos) << r;
    // All bits set means every button counts as already held, so the first frame after opening can
    // see no new press.
    EXPECT_EQ(modelos_visor.mando_anterior, 0xFFFF);
    // On an open viewer only the fields named are changed, after clamping: zoom 1000 becomes 400
    // and inclinacion -90 becomes -60, while giroSolo keeps its 30.
    r = pedir(R"({"accion":"visor","zoom":1000,"inclinacion":-90,"giro":33,"fondo":"estudio","animacion":false})");
    EXPECT_NE(r.find("\"giro\":33,\"inclinacion\":-60,\"zoom\":400,\"giroSolo\":30,\"animacion\":false,\"fondo\":\"estudio\""),
              std::string::npos) << r;
    // restablecer puts the angles and the zoom back but keeps card 7, and the import in the same
    // order is still applied.
    r = pedir(R"({"accion":"visor","restablecer":true,"importado":"cubo"})");
    EXPECT_NE(r.find("\"carta\":7,\"importado\":\"cubo\",\"giro\":0,\"inclinacion\":12,\"zoom\":100"), std::string::npos) << r;
    // "vista": the field's preview, and the open viewer's angles.
    pedir(R"({"accion":"vista","carta":7,"giro":45,"inclinacion":20})");
    EXPECT_EQ(modelos_vivo_carta(), 7u);
    EXPECT_EQ(modelos_vivo_giro(), 45);
    EXPECT_EQ(modelos_visor.giro, 45);
    EXPECT_EQ(modelos_visor.inclinacion, 20);
    // A vista order without a card ends the field's preview, and its turn goes back to 0 with it.
    pedir(R"({"accion":"vista"})");
    EXPECT_EQ(modelos_vivo_carta(), 0u);
    EXPECT_EQ(modelos_vivo_giro(), 0);
}

TEST_F(Visor, EstadoMasGrandeEnteroONada) {
    // 256 card rows of extreme values, the viewer's 299-byte name of quotes, backslashes,
    // control characters and multi-byte UTF-8, ten zones of extreme values.
    AjustesModelos &a = modelos_ajustes;
    // The rows are written straight into the state, since the editor's orders would clamp escala
    // to 10..500 and never reach these extremes.
    for (int i = 0; i < MODELOS_AJUSTES_CARTA_MAX; i++) a.cartas[i] = {0xFFFFFFFFu - (uint32_t)i, INT32_MIN, INT32_MIN};
    a.cantidad_cartas = MODELOS_AJUSTES_CARTA_MAX;
    a.atk_minimo = INT32_MIN, a.velocidad = INT32_MIN;
    std::string nombre;
    const char *trozos[] = {"\"", "\\", "\x01", "\x1f", "\n", "é", "€", "\xf0\x9f\x99\x82"};
    // The longest piece has 4 bytes, so this loop stops at 293 at most with no character cut, and
    // the single bytes added next bring the name to exactly 299. The copy of 300 bytes includes
    // the terminator.
    for (int k = 0; nombre.size() < 290; k++) nombre += trozos[k % 8];
    while (nombre.size() < 299) nombre += "\x02";
    ASSERT_EQ(nombre.size(), 299u);
    memcpy(modelos_visor.importado, nombre.c_str(), 300);
    modelos_visor.giro = -2e9f, modelos_visor.zoom = 400;
    for (int z : {5, 6, 7, 8, 9, 20, 21, 22, 23, 24}) {
        duelo.casillas[z] = CasillaSintetica{};
        duelo.casillas[z].carta = 0xFFFF, duelo.casillas[z].banderas = 0x7FFF;
        duelo.casillas[z].objeto = 0xFFFFFFFF;
        a.casillas[z].carta = 0xFFFF;
    }
    escribir();
    std::string r = pedir("{}");
    EXPECT_EQ(json_python("{\"id\":1" + r), "") << r.size();
    // The same through a smaller room: the whole line or the error, never cut.
    for (int32_t capacidad : {16384, 12000, 6000, 800, 100, 60, 48}) {
        std::string s = pedir("{}", capacidad);
        const std::string largo = ",\"ok\":false,\"error\":\"respuesta demasiado larga\"}\n";
        if (s.find("\"ok\":true") == std::string::npos) {
            // The error line is 49 bytes and needs one more for its terminator. A capacity of 60
            // therefore still gets it, while 48 must give an empty reply and not a piece of the
            // line.
            EXPECT_EQ(s, capacidad > (int32_t)largo.size() ? largo : "") << capacidad;
        }
        if (!s.empty()) {
            EXPECT_EQ(json_python("{\"id\":1" + s), "") << capacidad;
        }
    }
    // An unknown action of 300 bytes of multi-byte UTF-8.
    std::string larga;
    while (larga.size() < 300) larga += "€é";
    // The unknown action is echoed cut short, which the length limit below checks. The cut has to
    // fall between characters: half of a 3 byte one would fail the UTF-8 decoding in json_python.
    std::string e = pedir("{\"accion\":\"" + larga + "\"}");
    EXPECT_EQ(json_python("{\"id\":1" + e), "") << e;
    EXPECT_LE(e.size(), 200u + 80u);
}

TEST_F(Visor, ApagadosConMODELOS0) {
    for (const char *clave : {"TESSARN_MODELOS", "TESSARN_SIN_MODELOS"}) {
        abrir();
        // The two keys work in opposite senses, 0 in one and 1 in the other. "TESSARN_" has 8
        // letters, so clave[8] is the first that differs, M or S. The viewer is left open on
        // purpose when the models are switched off.
        setenv(clave, clave[8] == 'M' ? "0" : "1", 1);
        preferencias_cargar();
        iniciar_modelos();
        EXPECT_EQ(cuadro(BOTON_CRUZ), BOTON_CRUZ) << clave;  // a viewer nothing ticks takes no pad
        EXPECT_EQ(pedir(R"({"accion":"ajustes","alto":50})"),
                  ",\"ok\":false,\"error\":\"los modelos 3D están apagados en el motor (MODELOS=0)\"}\n")
            << clave;
        // TearDown does not touch these keys, so each is removed here before the next key or test
        // reads the preferences.
        unsetenv(clave);
        preferencias_cargar();
        iniciar_modelos();  // on again for the next key
    }
}

}  // namespace
