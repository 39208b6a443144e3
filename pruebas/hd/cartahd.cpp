// HD card faces on synthetic primitives through draw slot 11: the settings of
// "carta-libre.json", card identification against a disc made at test time, the flat
// big card (anchors, icons, digits, labels, art, frame piece, description) and the
// projected face (the fit of known projective transforms, the 36 cells, icons, digits,
// back faces, a face that cannot be fitted).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "campo/anime.h"
#include "dispositivos/cdrom.h"
#include "gpu/hd.h"
#include "hd/cartahd.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/imagenes.h"
#include "mods/manifiesto.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/registro.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/mods/packs_apoyo.h"

namespace fs = std::filesystem;

namespace {

const std::vector<int> CARTAS = {5, 7, 9, 12, 30, 300};

// The disc of disco_cartas.py in a folder of this process (made once per variant).
std::string disco(const std::string &nombre, int ultima = 0) {
    std::string d = prueba_carpeta() + "/" + nombre;
    if (!fs::exists(d + "/cartas.cue")) {
        fs::create_directories(d);
        std::vector<std::string> a = {prueba_fuente("pruebas/hd/disco_cartas.py"), d,
                                      prueba_build("dispositivos/tessarn-disco"), "5,7,9,12,30,300"};
        if (ultima) a.push_back(std::to_string(ultima));
        ResultadoProceso r = prueba_ejecutar_v("/usr/bin/python3", a, {});
        EXPECT_EQ(r.estado, 0) << r.errores;
    }
    return d;
}

std::vector<uint16_t> palabras(const std::string &ruta) {
    std::vector<uint8_t> b = packs_leer(ruta);
    std::vector<uint16_t> w(b.size() / 2);
    memcpy(w.data(), b.data(), w.size() * 2);
    return w;
}

struct Dibujo {
    DibujoHd d;
    std::vector<VerticeHd> v;
};

std::vector<Dibujo> sacar() {
    std::vector<Dibujo> r;
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) r.push_back({d, d.es_malla ? std::vector<VerticeHd>(d.puntero, d.puntero + d.vertices)
                                                             : std::vector<VerticeHd>{}});
    return r;
}

PrimitivaDescrita rect(uint32_t px, uint32_t py, uint32_t prof, uint32_t cx, uint32_t cy, int x, int y, uint32_t u,
                       uint32_t v, uint32_t w, uint32_t h) {
    PrimitivaDescrita p{};
    p.tipo = 1, p.texturada = 1, p.profundidad = prof, p.cruda = 1;
    p.pagina_x = px, p.pagina_y = py, p.clut_x = cx, p.clut_y = cy;
    p.vertices = 1;
    p.x[0] = (uint32_t)x, p.y[0] = (uint32_t)y, p.u[0] = u, p.v[0] = v;
    p.u_min = u, p.v_min = v, p.u_max = u + w - 1, p.v_max = v + h - 1;
    p.x0 = (uint32_t)x, p.y0 = (uint32_t)y, p.x1 = (uint32_t)(x + (int)w - 1), p.y1 = (uint32_t)(y + (int)h - 1);
    p.r = p.g = p.b = 128;
    return p;
}

// A quad whose corners (TL, TR, BL, BR) carry texels (u0, v0)-(u1, v1).
PrimitivaDescrita quad(uint32_t px, uint32_t py, uint32_t prof, uint32_t cx, uint32_t cy, const float x[4],
                       const float y[4], uint32_t u0, uint32_t v0, uint32_t u1, uint32_t v1) {
    PrimitivaDescrita p = rect(px, py, prof, cx, cy, 0, 0, u0, v0, 1, 1);
    p.tipo = 3, p.vertices = 4;
    const uint32_t us[4] = {u0, u1, u0, u1}, vs[4] = {v0, v0, v1, v1};
    for (int i = 0; i < 4; i++) {
        p.x[i] = (uint32_t)(int32_t)std::lround(x[i]), p.y[i] = (uint32_t)(int32_t)std::lround(y[i]);
        p.u[i] = us[i], p.v[i] = vs[i];
    }
    p.u_min = u0, p.v_min = v0, p.u_max = u1, p.v_max = v1;
    return p;
}

// A projective transform of card units (u/128, v/128) to the screen.
struct Proyeccion {
    double h[8];
    void mapear(double u, double v, float *x, float *y) const {
        u /= 128, v /= 128;
        double d = h[6] * u + h[7] * v + 1;
        *x = (float)((h[0] * u + h[1] * v + h[2]) / d);
        *y = (float)((h[3] * u + h[4] * v + h[5]) / d);
    }
};

// Chosen so that every corner of the two half-card pieces lands on a whole pixel.
const Proyeccion DERECHA = {{100, 0, 20, 0, 100, 10, 0, 0}};        // upright
const Proyeccion ZOOM = {{256, 0, 30, 0, 128, 8, 0, 0}};           // zoomed 2x in x, 1x in y
const Proyeccion INCLINADA = {{60, 40, 90, 0, 200, 30, 0, 2.0 / 3}};  // tilted in perspective
const Proyeccion ESPEJO = {{-100, 0, 300, 0, 100, 10, 0, 0}};       // mirrored: its back shows

struct CartaHd : PacksPrueba {
    MaquinaPrueba m{false};
    std::string dir;

    void SetUp() override {
        PacksPrueba::SetUp();
        mods_contexto = &m.ctx;
        mods_cuadro_contador = 1000;
        unsetenv("TESSARN_NOMBRES_HD");
        poner_disco("disco");
        // Card 12 is a spell; the others monsters.
        for (int c : CARTAS)
            m.w32(0x801D4240 + 4 * c, duelo_codificar_estadistica({1200, 800, 1, 2, c == 12 ? 20u : 3u}));
        posiciones(13, 25, 16, 5, 20, 170, 70, 170);
        pack("uno");
        imagenes();
        sacar();
    }
    void TearDown() override {
        mods_gancho_dibujo(11, nullptr, nullptr);
        sacar();
        mods_contexto = nullptr;
        PacksPrueba::TearDown();
    }
    void poner_disco(const std::string &nombre, int ultima = 0) {
        dir = disco(nombre, ultima);
        packs_vaciar_disco();
        cdrom_iniciar();
        ASSERT_EQ(cdrom_abrir_disco((dir + "/cartas.cue").c_str()), 0);
    }
    void w16(uint32_t d, int v) { bus_escribir16(&m.ctx, d, (uint32_t)v & 0xFFFF); }
    void posiciones(int ax, int ay, int nx, int ny, int kx, int ky, int dx, int dy) {
        w16(0x80028C34, ax), w16(0x80028C4C, ay), w16(0x80028CC8, nx), w16(0x80028CFC, ny);
        w16(0x80028EB0, kx), w16(0x80028EC4, ky), w16(0x80028F3C, dx), w16(0x80028F50, dy);
    }
    // Every pack image of these tests, by one Python run: a solid colour each.
    void imagenes(const std::vector<std::string> &faltan = {}) {
        struct I {
            std::string ruta;
            int w, h;
        };
        std::vector<I> lista = {{"images/cards/0005.png", 408, 384}, {"images/cards/0012.png", 300, 300},
                                {"images/descripciones/0005.png", 100, 40}, {"images/nombres/0005.png", 192, 28},
                                {"nombres/0012.png", 192, 28}, {"images/carta-libre/etiqueta-atk.png", 24, 12},
                                {"images/carta-libre/etiqueta-def.png", 24, 12},
                                {"images/carta-libre/atributo-divino.png", 32, 32}};
        for (int i = 0; i < 10; i++) lista.push_back({"images/carta-libre/digito-" + std::to_string(i) + ".png", 12, 26});
        for (int i = 0; i < 8; i++) lista.push_back({"images/carta-libre/atributo-" + std::to_string(i) + ".png", 32, 32});
        for (int i = 0; i < 6; i++) lista.push_back({"images/carta/encima-b" + std::to_string(i) + ".png", 256, 384});
        std::string py = "import zlib,struct,sys,os\n"
                         "def t(k,d): return struct.pack('>I',len(d))+k+d+struct.pack('>I',zlib.crc32(k+d))\n"
                         "for a in sys.argv[1:]:\n"
                         "  r,w,h,s=a.split('|'); w,h,s=int(w),int(h),int(s)\n"
                         "  os.makedirs(os.path.dirname(r),exist_ok=True)\n"
                         "  f=b''.join(b'\\0'+bytes((s,255-s,s//2,255))*w for y in range(h))\n"
                         "  open(r,'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+t(b'IHDR',struct.pack('>IIBBBBB',w,h,8,6,0,0,0))+"
                         "t(b'IDAT',zlib.compress(f))+t(b'IEND',b''))\n";
        std::vector<std::string> args = {"-c", py};
        int s = 0;
        for (const I &i : lista) {
            bool quitar = false;
            for (const std::string &f : faltan) quitar |= i.ruta == f;
            if (!quitar) args.push_back(mods + "/uno/texturas/" + i.ruta + "|" + std::to_string(i.w) + "|" +
                                        std::to_string(i.h) + "|" + std::to_string(s += 7));
        }
        ResultadoProceso r = prueba_ejecutar_v("/usr/bin/python3", args, {});
        ASSERT_EQ(r.estado, 0) << r.errores;
    }
    void json(const std::string &texto) { archivo("uno/carta-libre.json", texto); }
    // Loads the packs and starts the feature; the log of both in registro.
    void iniciar() {
        cargar();
        registro += prueba_registro([] { cartahd_iniciar(); });
    }
    std::string leer() {
        return prueba_registro([] { cartahd_leer(); });
    }
    void cuadro() {
        mods_cuadro_contador++;
        cartahd_fin_cuadro();
    }
    uint32_t dibujar(PrimitivaDescrita p) { return mods_despachar_dibujo(&p, nullptr); }
    void subir(int x, int y, int w, int h, const std::string &archivo) {
        std::vector<uint16_t> d = palabras(dir + "/" + archivo);
        ASSERT_EQ(d.size(), (size_t)(w * h));
        hd_al_subir_vram((uint32_t)x, (uint32_t)y, w, h, d.data());
    }
    // Card c's art at page (384, 256) and its strip at page (320, 256); for a projected
    // face the art at page (256, 256) and the strip at page 0's row 96.
    void vram_carta(int c, bool cara = false) {
        char a[32], t[32];
        snprintf(a, sizeof a, "arte-%04d.bin", c);
        snprintf(t, sizeof t, "tira-%04d.bin", c);
        subir(cara ? 256 : 384, 256, 51, 96, a);
        subir(cara ? 0 : 320, cara ? 352 : 256, 24, 14, t);
    }
    IdImagenHd id(const std::string &ruta) { return packs_imagen(ruta.c_str()); }
};

const char COMPLETO[] = R"({"arte": {"x": 1300, "y": 2500, "w": 10200, "h": 9600},
  "descripcion": {"x": 1000, "y": 13000, "w": 10800, "h": 4000},
  "arteMagia": {"x": 1300, "y": 2500, "w": 10200, "h": 4800},
  "etiquetas": {"on": true, "atkW": 1200, "atkH": 600, "defW": 1200, "defH": 600, "sep": 200, "dy": 100},
  "atributos": {"on": true, "divinos": [7]},
  "numeros": {"on": true, "escalaAtk": 150, "escalaDef": 100, "dy": 50},
  "marcoEncima": {"on": true}})";

// ---- Settings ----

TEST_F(CartaHd, Ajustes) {
    struct Caso {
        const char *json;
        std::vector<std::string> faltan;
        bool arte, etiquetas, atributos, numeros, marco;
        float escala_atk;
    } casos[] = {
        {COMPLETO, {}, true, true, true, true, true, 1.5f},
        {R"({"arte": {"x": 0, "y": 0, "w": 300, "h": 9600}})", {}, false, false, false, false, false, 1},
        {R"({"arte": {"on": false, "w": 10200, "h": 9600}})", {}, false, false, false, false, false, 1},
        {R"({"numeros": {"on": true, "escalaAtk": 500}})", {}, false, false, false, true, false, 1},
        {COMPLETO,
         {"images/carta-libre/etiqueta-atk.png", "images/carta-libre/etiqueta-def.png",
          "images/carta-libre/digito-3.png"},
         true, false, true, false, true, 1.5f},
    };
    for (const Caso &c : casos) {
        vaciar_mods();
        pack("uno");
        imagenes(c.faltan);
        json(c.json);
        iniciar();
        leer();
        const CartaLibre &a = cartahd_ajustes();
        EXPECT_EQ(a.arte.on != 0, c.arte) << c.json;
        EXPECT_EQ(a.etiquetas.on != 0, c.etiquetas) << c.json;
        EXPECT_EQ(a.atributos.on != 0, c.atributos) << c.json;
        EXPECT_EQ(a.numeros.on != 0, c.numeros) << c.json;
        EXPECT_EQ(a.marco.on != 0, c.marco) << c.json;
        if (a.numeros.on) EXPECT_FLOAT_EQ(a.numeros.escala_atk, c.escala_atk) << c.json;
    }
    // Without the frame images that option goes; the one label left stays.
    vaciar_mods();
    pack("uno");
    std::vector<std::string> sin_marco = {"images/carta-libre/etiqueta-def.png"};
    for (int i = 0; i < 6; i++) sin_marco.push_back("images/carta/encima-b" + std::to_string(i) + ".png");
    imagenes(sin_marco);
    json(COMPLETO);
    iniciar();
    leer();
    EXPECT_FALSE(cartahd_ajustes().marco.on);
    EXPECT_TRUE(cartahd_ajustes().etiquetas.atk_on);
    EXPECT_FALSE(cartahd_ajustes().etiquetas.def_on);
}

TEST_F(CartaHd, LecturaDelArchivo) {
    json(COMPLETO);
    iniciar();
    std::string r = leer();
    EXPECT_NE(r.find("carta libre: arte grande, descripción sí, marco encima del arte"), std::string::npos) << r;
    EXPECT_EQ(cartahd_lecturas(), 1u);
    // Saved again with the same bytes: nothing is parsed.
    json(COMPLETO);
    mods_cuadro_contador += 10;
    leer();
    EXPECT_EQ(cartahd_lecturas(), 1u);
    // An invalid file: one notice per change, every option off.
    json("{\"arte\": ");
    mods_cuadro_contador += 5;
    leer();
    EXPECT_TRUE(cartahd_ajustes().arte.on) << "read again before 10 frames";
    mods_cuadro_contador += 5;
    r = leer();
    EXPECT_NE(r.find("carta libre: "), std::string::npos) << r;
    EXPECT_FALSE(cartahd_ajustes().arte.on || cartahd_ajustes().numeros.on || cartahd_ajustes().marco.on);
    mods_cuadro_contador += 10;
    r = leer();
    EXPECT_EQ(r.find("carta libre"), std::string::npos) << r;
    // Numbers far beyond a card are clamped (a 32-bit sum of positions never wraps).
    json(R"({"arte": {"x": 99999999999, "y": -99999999999, "w": 10200, "h": 9600}})");
    mods_cuadro_contador += 10;
    r = leer();
    EXPECT_NE(r.find("carta libre: arte grande, descripción no, marco del juego"), std::string::npos) << r;
    EXPECT_FLOAT_EQ(cartahd_ajustes().arte.x, 1000);
    EXPECT_FLOAT_EQ(cartahd_ajustes().arte.y, -1000);
    // The live editor's forget: read again at once.
    json(COMPLETO);
    cartahd_olvidar_fallas();
    leer();
    EXPECT_TRUE(cartahd_ajustes().marco.on);
}

TEST_F(CartaHd, SinPackOSinNombresHdLaRanuraQuedaVacia) {
    json(COMPLETO);
    cargar();
    setenv("TESSARN_NOMBRES_HD", "0", 1);
    cartahd_iniciar();
    unsetenv("TESSARN_NOMBRES_HD");
    EXPECT_EQ(hd_gancho_primitiva(nullptr), nullptr);
    cartahd_iniciar();
    EXPECT_NE(hd_gancho_primitiva(nullptr), nullptr);
    packs_liberar();
    cartahd_iniciar();
    EXPECT_EQ(hd_gancho_primitiva(nullptr), nullptr);
}

// ---- Identification ----

TEST_F(CartaHd, TablasDeHuellas) {
    json(COMPLETO);
    iniciar();
    uint32_t n = 0;
    bool completa = true;
    cuadro();  // cards 1..24 of the names: 5, 7, 9, 12
    cartahd_tabla_nombres(&n, &completa);
    EXPECT_EQ(n, 4u);
    EXPECT_FALSE(completa);
    cuadro();  // 25..48: 30
    cartahd_tabla_nombres(&n, &completa);
    EXPECT_EQ(n, 5u);
    for (int i = 0; i < 29; i++) cuadro();
    cartahd_tabla_nombres(&n, &completa);
    EXPECT_TRUE(completa);
    EXPECT_EQ(n, 6u);
    cartahd_tabla_artes(&n, &completa);
    EXPECT_EQ(n, 0u);
    cuadro();
    cartahd_tabla_artes(&n, &completa);
    EXPECT_EQ(n, 4u);
    EXPECT_FALSE(completa);
    // A lookup that needs the table completes it at once.
    vram_carta(300);
    EXPECT_EQ(cartahd_identificar_arte(384, 256), 300);
    cartahd_tabla_artes(&n, &completa);
    EXPECT_TRUE(completa);
    EXPECT_EQ(n, 6u);
    // Sorted by unsigned fingerprint, each entry the fingerprint of its card's art.
    const EntradaHuellaCarta *t = cartahd_tabla_artes(&n, nullptr);
    for (uint32_t i = 1; i < n; i++) EXPECT_LT(t[i - 1].huella, t[i].huella);
}

TEST_F(CartaHd, LecturaFallidaTerminaLaTabla) {
    poner_disco("corto", 10);  // WA_MRG.MRG ends after card 10
    json(COMPLETO);
    iniciar();
    vram_carta(9);
    EXPECT_EQ(cartahd_identificar_nombre(320, 256), 9);
    uint32_t n = 0;
    bool completa = false;
    cartahd_tabla_nombres(&n, &completa);
    EXPECT_TRUE(completa);
    EXPECT_EQ(n, 3u);  // 5, 7, 9
}

TEST_F(CartaHd, TiraDesconocidaOSinNombreHdQuedaLaDelJuego) {
    json(COMPLETO);
    iniciar();
    std::vector<uint16_t> otra(24 * 14, 0x1234);
    hd_al_subir_vram(320, 256, 24, 14, otra.data());
    EXPECT_EQ(dibujar(rect(320, 256, 0, 480, 500, 50, 50, 0, 0, 96, 14)), 0u);
    vram_carta(7);  // known, but no name image for card 7
    EXPECT_EQ(dibujar(rect(320, 256, 0, 480, 500, 50, 50, 0, 0, 96, 14)), 0u);
    EXPECT_TRUE(sacar().empty());
    vram_carta(12);  // "nombres/0012.png", the second path
    EXPECT_EQ(dibujar(rect(320, 256, 0, 480, 500, 50, 50, 0, 0, 96, 14)), 1u);
    std::vector<Dibujo> d = sacar();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].d.imagen, id("nombres/0012.png"));
    EXPECT_EQ(d[0].d.x, 50);
    EXPECT_EQ(d[0].d.ancho, 96);
    EXPECT_EQ(d[0].d.alto, 14);
    EXPECT_EQ(cartahd_carta_grande(), 12);
}

// ---- Flat card ----

// One flat big card of card c at anchor (ax, ay): frame piece, name strip, digits
// "1", "2", "0" (ATK) and "8", "0", "0" (DEF), attribute icon 3, art. The answers.
std::vector<uint32_t> carta_plana(CartaHd &t, int ax, int ay, uint32_t clut_y = 250) {
    std::vector<uint32_t> r;
    r.push_back(t.dibujar(rect(768, 256, 1, 256, clut_y, ax, ay, 0, 0, 128, 64)));
    r.push_back(t.dibujar(rect(320, 256, 0, 480, 500, ax + 16, ay + 5, 0, 0, 96, 14)));
    const int atk[3] = {1, 2, 0}, def[3] = {8, 0, 0};
    for (int i = 0; i < 3; i++) r.push_back(t.dibujar(rect(960, 256, 0, 496, 500, ax + 20 + 6 * i, ay + 170, 16 + 6 * atk[i], 144, 6, 13)));
    for (int i = 0; i < 3; i++) r.push_back(t.dibujar(rect(960, 256, 0, 496, 500, ax + 70 + 6 * i, ay + 170, 16 + 6 * def[i], 144, 6, 13)));
    r.push_back(t.dibujar(rect(960, 256, 0, 0, 255, ax + 100, ay + 4, 48, 128, 16, 16)));
    r.push_back(t.dibujar(rect(384, 256, 1, 0, 480, ax + 13, ay + 25, 0, 0, 102, 96)));
    return r;
}

TEST_F(CartaHd, CartaPlana) {
    json(COMPLETO);
    iniciar();
    vram_carta(5);
    std::vector<uint32_t> r = carta_plana(*this, 100, 20);
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    std::vector<Dibujo> d = sacar();
    // description, name, six digits, icon, ATK and DEF labels, art, frame piece
    ASSERT_EQ(d.size(), 13u);
    auto en = [](const Dibujo &x, IdImagenHd i, float fx, float fy, float w, float h) {
        EXPECT_EQ(x.d.imagen, i);
        EXPECT_NEAR(x.d.fx, fx, 1e-4) << i;
        EXPECT_NEAR(x.d.fy, fy, 1e-4) << i;
        EXPECT_NEAR(x.d.fancho, w, 1e-4) << i;
        EXPECT_NEAR(x.d.falto, h, 1e-4) << i;
    };
    en(d[0], id("images/descripciones/0005.png"), 110, 150, 108, 40);
    EXPECT_EQ(d[1].d.imagen, id("images/nombres/0005.png"));
    EXPECT_EQ(d[1].d.x, 116);
    EXPECT_EQ(d[1].d.y, 25);
    // ATK at 1.5: spaced 9 apart from the row's first x, raised by (1 - 1.5) 6.5, plus dy.
    const int atk[3] = {1, 2, 0}, def[3] = {8, 0, 0};
    for (int i = 0; i < 3; i++) {
        en(d[2 + i], id("images/carta-libre/digito-" + std::to_string(atk[i]) + ".png"), 120 + 9.0f * i,
           190 + 170 - 3.25f + 0.5f - 170, 9, 19.5f);
        en(d[5 + i], id("images/carta-libre/digito-" + std::to_string(def[i]) + ".png"), 170 + 6.0f * i, 190.5f, 6,
           13);
    }
    en(d[8], id("images/carta-libre/atributo-3.png"), 200, 24, 16, 16);
    // Labels: left of each row by sep + width, centred on the 13 rows, dy and numeros.dy.
    en(d[9], id("images/carta-libre/etiqueta-atk.png"), 120 - 2 - 12, 20 + 3.5f + 170 + 1 + 0.5f, 12, 6);
    en(d[10], id("images/carta-libre/etiqueta-def.png"), 170 - 2 - 12, 20 + 3.5f + 170 + 1 + 0.5f, 12, 6);
    en(d[11], id("images/cards/0005.png"), 113, 45, 102, 96);
    EXPECT_EQ(d[11].d.u, 0);
    EXPECT_EQ(d[11].d.ancho_fuente, 408);
    // The frame variant 2 (CLUT row 250), cut from its 256 x 384 image.
    en(d[12], id("images/carta/encima-b2.png"), 113, 45, 102, 96);
    EXPECT_EQ(d[12].d.u, 26);
    EXPECT_EQ(d[12].d.v, 50);
    EXPECT_EQ(d[12].d.ancho_fuente, 204);
    EXPECT_EQ(d[12].d.alto_fuente, 192);
    EXPECT_EQ(cartahd_carta_grande(), 5);
    const EtiquetasCarta *g = cartahd_etiquetas_carta(5);
    EXPECT_EQ(g->banderas, 3u);
    EXPECT_FLOAT_EQ(g->atk_x, 6);
}

TEST_F(CartaHd, VariasCartasGrandesEnUnCuadro) {
    json(COMPLETO);
    iniciar();
    for (int n : {2, 4}) {
        cuadro();
        sacar();
        const int xs[4] = {0, 150, 300, 450}, cartas[4] = {5, 12, 5, 12};
        // All frame pieces first, then each card's parts: every card finds its own anchor.
        for (int k = 0; k < n; k++) dibujar(rect(768, 256, 1, 256, 250, xs[k], 20, 0, 0, 128, 64));
        for (int k = 0; k < n; k++) {
            vram_carta(cartas[k]);
            EXPECT_EQ(dibujar(rect(320, 256, 0, 480, 500, xs[k] + 16, 25, 0, 0, 96, 14)), 1u);
            EXPECT_EQ(dibujar(rect(384, 256, 1, 0, 480, xs[k] + 13, 45, 0, 0, 102, 96)), 1u) << n << " " << k;
        }
        int artes = 0;
        for (const Dibujo &d : sacar()) {
            if (d.d.imagen != id("images/cards/0005.png") && d.d.imagen != id("images/cards/0012.png")) continue;
            EXPECT_NEAR(d.d.fx, xs[artes] + 13, 1e-4) << n;
            // The spell's art rectangle is 102 x 48: its 300 x 300 art is cut to 300 x 141.
            EXPECT_EQ(d.d.imagen, id(cartas[artes] == 5 ? "images/cards/0005.png" : "images/cards/0012.png"));
            if (cartas[artes] == 12) {
                EXPECT_NEAR(d.d.falto, 48, 1e-4);
                EXPECT_EQ(d.d.alto_fuente, 141);
                EXPECT_EQ(d.d.v, 79);
            }
            artes++;
        }
        EXPECT_EQ(artes, n);
    }
}

TEST_F(CartaHd, IconoDivinoYDigitosMalos) {
    json(COMPLETO);
    iniciar();
    vram_carta(7);  // listed in "divinos"
    dibujar(rect(768, 256, 1, 256, 254, 100, 20, 0, 0, 128, 64));  // CLUT row 254 names no variant
    dibujar(rect(320, 256, 0, 480, 500, 116, 25, 0, 0, 96, 14));
    sacar();
    EXPECT_EQ(dibujar(rect(960, 256, 0, 0, 255, 200, 24, 48, 128, 16, 16)), 1u);
    // u 10: (10 - 16) / 6 is no digit image; the sprite is hidden, nothing drawn for it.
    EXPECT_EQ(dibujar(rect(960, 256, 0, 496, 500, 120, 190, 10, 144, 6, 13)), 1u);
    std::vector<Dibujo> d = sacar();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].d.imagen, id("images/carta-libre/atributo-divino.png"));
    EXPECT_EQ(cartahd_variante_plana(), 6);
}

TEST_F(CartaHd, SinArteHdElArteDelJuegoEnUnLienzo) {
    json(COMPLETO);
    iniciar();
    vram_carta(9);  // no pack art for card 9: the disc's, on a 102 x 96 canvas
    dibujar(rect(768, 256, 1, 256, 250, 100, 20, 0, 0, 128, 64));
    dibujar(rect(320, 256, 0, 480, 500, 116, 25, 0, 0, 96, 14));
    sacar();
    EXPECT_EQ(dibujar(rect(384, 256, 1, 0, 480, 113, 45, 0, 0, 102, 96)), 1u);
    std::vector<Dibujo> d = sacar();
    ASSERT_GE(d.size(), 1u);
    EXPECT_GE(d[0].d.imagen, LIENZO_BASE);
    EXPECT_EQ(d[0].d.ancho_fuente, 102);
    EXPECT_EQ(d[0].d.alto_fuente, 96);
    int32_t w = 0, h = 0;
    EXPECT_NE(lienzo_pixeles(d[0].d.imagen, &w, &h), nullptr);
    EXPECT_EQ(w, 102);
}

TEST_F(CartaHd, VistaDeCampoNoIdentifica) {
    json(COMPLETO);
    iniciar();
    vram_carta(5);
    dibujar(rect(384, 256, 1, 0, 480, 500, 300, 0, 0, 102, 96));  // the art page is known
    sacar();
    w16(0x8009B23A, 9);
    dibujar(rect(768, 256, 1, 256, 250, 100, 20, 0, 0, 128, 64));
    dibujar(rect(0, 0, 2, 0, 0, 110, 30, 0, 0, 4, 4));  // any sprite of the card: description handled
    EXPECT_TRUE(sacar().empty());
    cuadro();
    w16(0x8009B23A, 4);
    dibujar(rect(768, 256, 1, 256, 250, 100, 20, 0, 0, 128, 64));
    dibujar(rect(0, 0, 2, 0, 0, 110, 30, 0, 0, 4, 4));
    std::vector<Dibujo> d = sacar();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].d.imagen, id("images/descripciones/0005.png"));
}

// ---- Projected face ----

struct Cara {
    CartaHd &t;
    const Proyeccion &h;
    void pieza(uint32_t v0, uint32_t v1, uint32_t clut_y = 251) {
        float x[4], y[4];
        const float us[4] = {0, 128, 0, 128}, vs[4] = {(float)v0, (float)v0, (float)v1 + 1, (float)v1 + 1};
        for (int i = 0; i < 4; i++) h.mapear(us[i], vs[i], &x[i], &y[i]);
        t.dibujar(quad(768, 256, 1, 256, clut_y, x, y, 0, v0, 127, v1));
    }
    uint32_t en(uint32_t px, uint32_t prof, uint32_t cx, uint32_t cy, float u, float v, float w, float al, uint32_t u0,
                uint32_t v0, uint32_t u1, uint32_t v1) {
        float x[4], y[4];
        const float us[4] = {u, u + w, u, u + w}, vs[4] = {v, v, v + al, v + al};
        for (int i = 0; i < 4; i++) h.mapear(us[i], vs[i], &x[i], &y[i]);
        return t.dibujar(quad(px, 256, prof, cx, cy, x, y, u0, v0, u1, v1));
    }
    uint32_t arte() { return en(256, 1, 512, 240, 13, 25, 102, 96, 0, 0, 101, 95); }
    uint32_t nombre() { return en(0, 0, 480, 500, 16, 5, 96, 14, 0, 96, 95, 109); }
    uint32_t digito(float u, float v, int d) { return en(960, 0, 496, 248, u, v, 6, 13, 16 + 6 * d, 144, 21 + 6 * d, 156); }
    uint32_t icono(int i) { return en(960, 0, 0, 255, 100, 4, 16, 16, 16 * i, 128, 16 * i + 15, 143); }
    void tapa() { t.dibujar(rect(0, 0, 2, 0, 0, 5, 5, 0, 0, 4, 4)); }  // the first non-face primitive
};

TEST_F(CartaHd, AjusteDeTransformacionesConocidas) {
    json(COMPLETO);
    iniciar();
    vram_carta(5, true);
    for (const Proyeccion *p : {&DERECHA, &ZOOM, &INCLINADA}) {
        cuadro();
        sacar();
        Cara c{*this, *p};
        c.pieza(0, 95);
        c.pieza(96, 191);
        EXPECT_EQ(c.nombre(), 1u);
        EXPECT_EQ(c.arte(), 1u);
        c.tapa();
        const CaraProyectada &f = cartahd_cara();
        ASSERT_TRUE(f.valida);
        double escala = 0;
        for (int i = 0; i < 6; i++) escala = std::max(escala, std::fabs(p->h[i]));
        for (int i = 0; i < 8; i++)
            EXPECT_NEAR(f.h[i], p->h[i], 1e-6 * (i < 6 ? escala : 1)) << i;
        // Every HD image is 36 cells whose corners lie on the transform.
        std::vector<Dibujo> d = sacar();
        int celdas_arte = 0;
        for (const Dibujo &x : d) {
            ASSERT_TRUE(x.d.es_malla);
            ASSERT_EQ(x.v.size(), 6u);
            if (x.d.imagen != id("images/cards/0005.png")) continue;
            celdas_arte++;
            for (const VerticeHd &v : x.v) {
                float u = 0, w = 0;
                ASSERT_TRUE(cartahd_proyeccion_inversa(f.h, v.x, v.y, &u, &w));
                EXPECT_GT(u, 13 - 1e-3);
                EXPECT_LT(u, 115 + 1e-3);
                EXPECT_GT(w, 25 - 1e-3);
                EXPECT_LT(w, 121 + 1e-3);
                float ex, ey;
                p->mapear(u, w, &ex, &ey);
                EXPECT_NEAR(ex, v.x, 1e-3);
                EXPECT_NEAR(ey, v.y, 1e-3);
            }
        }
        EXPECT_EQ(celdas_arte, 36);
    }
}

TEST_F(CartaHd, UnaPiezaNoSeAjusta) {
    json(COMPLETO);
    iniciar();
    vram_carta(5, true);
    Cara c{*this, DERECHA};
    c.pieza(0, 95);
    EXPECT_EQ(cartahd_cara().n_puntos, 4);
    // Texel 127 and 95 stand for the edges 128 and 96.
    EXPECT_FLOAT_EQ(cartahd_cara().puntos[1].u, 128);
    EXPECT_FLOAT_EQ(cartahd_cara().puntos[2].v, 96);
    EXPECT_EQ(c.arte(), 1u);
    c.tapa();
    EXPECT_TRUE(cartahd_cara().compuesta);
    EXPECT_FALSE(cartahd_cara().valida);
    // The game's art was hidden: its HD art is drawn over the art quad rather than
    // leaving a hole (one cell, art then frame piece).
    std::vector<Dibujo> d = sacar();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].d.imagen, id("images/cards/0005.png"));
    EXPECT_EQ(d[1].d.imagen, id("images/carta/encima-b3.png"));
    EXPECT_NEAR(d[0].v[0].x, 30, 1e-3);  // the art quad's own corner
    EXPECT_NEAR(d[0].v[0].y, 30, 1e-3);
}

TEST_F(CartaHd, IconoYDigitosDeLaCara) {
    json(COMPLETO);
    iniciar();
    vram_carta(5, true);
    cuadro();
    Cara c{*this, ZOOM};  // every whole card unit on a whole pixel
    c.pieza(0, 95);
    c.pieza(96, 191);
    c.arte();
    EXPECT_EQ(c.icono(3), 1u);  // recorded: the face is not fitted yet
    // "1", "2", "0" of ATK out of order and a pixel off the grid; DEF "5".
    EXPECT_EQ(c.digito(32, 170, 0), 1u);
    EXPECT_EQ(c.digito(20, 170, 1), 1u);
    EXPECT_EQ(c.digito(27, 170, 2), 1u);
    EXPECT_EQ(c.digito(70, 170, 5), 1u);
    c.tapa();
    std::vector<Dibujo> d = sacar();
    const CaraProyectada &f = cartahd_cara();
    ASSERT_TRUE(f.valida);
    // The cells of one image, as card coordinates of their first corner.
    auto esquina = [&](IdImagenHd i, int n) {
        int k = 0;
        for (const Dibujo &x : d)
            if (x.d.imagen == i && k++ == n) {
                float u = 0, v = 0;
                cartahd_proyeccion_inversa(f.h, x.v[0].x, x.v[0].y, &u, &v);
                return std::pair<float, float>(u, v);
            }
        return std::pair<float, float>(-1, -1);
    };
    auto icono = esquina(id("images/carta-libre/atributo-3.png"), 0);
    EXPECT_NEAR(icono.first, 100, 1e-2);
    EXPECT_NEAR(icono.second, 4, 1e-2);
    // ATK at scale 1.5 on the 6-unit grid from the row's leftmost digit (20): 20, 29, 38.
    const float us[3] = {20, 29, 38};
    const int ds[3] = {1, 2, 0};
    for (int i = 0; i < 3; i++) {
        auto e = esquina(id("images/carta-libre/digito-" + std::to_string(ds[i]) + ".png"), 0);
        EXPECT_NEAR(e.first, us[i], 1e-2) << i;
        EXPECT_NEAR(e.second, 170 - 3.25 + 0.5, 1e-2) << i;
    }
    // A digit sprite below u 16 has no digit image: hidden, nothing recorded.
    EXPECT_EQ(c.en(960, 0, 496, 248, 50, 150, 6, 13, 10, 144, 15, 156), 1u);
    auto cinco = esquina(id("images/carta-libre/digito-5.png"), 0);
    EXPECT_NEAR(cinco.first, 70, 1e-2);
    auto atk = esquina(id("images/carta-libre/etiqueta-atk.png"), 0);
    EXPECT_NEAR(atk.first, 20 - 2 - 12, 1e-2);
}

// A face without digits of its own gets, at the frame's end, the labels the flat view
// placed for its card, through the transform.
TEST_F(CartaHd, EtiquetasDeLaVistaPlanaEnLaCara) {
    json(COMPLETO);
    iniciar();
    vram_carta(5);
    carta_plana(*this, 100, 20);
    ASSERT_EQ(cartahd_etiquetas_carta(5)->banderas, 3u);
    cuadro();
    sacar();
    vram_carta(5, true);
    Cara c{*this, ZOOM};
    c.pieza(0, 95);
    c.pieza(96, 191);
    c.arte();
    c.tapa();
    sacar();
    cartahd_fin_cuadro();  // the end of the face's frame
    std::vector<Dibujo> d = sacar();
    int atk = 0, def = 0;
    for (const Dibujo &x : d) {
        float u = 0, v = 0;
        cartahd_proyeccion_inversa(cartahd_cara().h, x.v[0].x, x.v[0].y, &u, &v);
        if (x.d.imagen == id("images/carta-libre/etiqueta-atk.png") && atk++ == 0) {
            EXPECT_NEAR(u, 6, 1e-2);
            EXPECT_NEAR(v, 175, 1e-2);
        }
        if (x.d.imagen == id("images/carta-libre/etiqueta-def.png")) def++;
    }
    EXPECT_EQ(atk, 36);
    EXPECT_EQ(def, 36);
    cartahd_fin_cuadro();  // once per frame
    EXPECT_TRUE(sacar().empty());
}

TEST_F(CartaHd, CaraDeEspaldas) {
    json(COMPLETO);
    iniciar();
    vram_carta(5, true);
    Cara c{*this, ESPEJO};
    c.pieza(0, 95);
    c.pieza(96, 191);
    EXPECT_EQ(cartahd_cara().n_puntos, 0);
    EXPECT_EQ(c.icono(3), 1u);  // hidden, and no HD icon
    EXPECT_FALSE(cartahd_cara().atributo.pendiente);
    c.tapa();
    for (const Dibujo &d : sacar()) EXPECT_NE(d.d.imagen, id("images/carta-libre/atributo-3.png"));
}

TEST_F(CartaHd, NombreDeOtraCartaNoReemplazaElArte) {
    json(COMPLETO);
    iniciar();
    vram_carta(5, true);
    subir(0, 352, 24, 14, "tira-0012.bin");
    Cara c{*this, DERECHA};
    c.pieza(0, 95);
    c.pieza(96, 191);
    EXPECT_EQ(c.nombre(), 1u);  // card 12's name
    EXPECT_EQ(cartahd_cara().carta_nombre, 12);
    EXPECT_EQ(c.arte(), 0u);    // card 5's art: the game's stays
    c.tapa();
    for (const Dibujo &d : sacar()) {
        EXPECT_NE(d.d.imagen, id("images/cards/0005.png"));
        EXPECT_NE(d.d.imagen, id("images/cards/0012.png"));
    }
}

TEST_F(CartaHd, ArteSoloComoCuadrilatero) {
    json(COMPLETO);
    iniciar();
    vram_carta(5);
    // The art alone, on a page the face does not use, tilted; modulated at 100.
    const float x[4] = {50, 160, 60, 150}, y[4] = {40, 50, 140, 150};
    PrimitivaDescrita p = quad(384, 256, 1, 0, 480, x, y, 0, 0, 101, 95);
    p.cruda = 0, p.r = 90, p.g = 100, p.b = 110;
    EXPECT_EQ(dibujar(p), 1u);
    std::vector<Dibujo> d = sacar();
    // Description (its rectangle outside the art, extrapolated) and art; no frame piece
    // was seen, so no frame variant is drawn over it.
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1].d.imagen, id("images/cards/0005.png"));
    for (const Dibujo &q : d) EXPECT_EQ(q.v[0].brillo, 100);
    // The art rectangle is the game's art: the cell is the quad itself.
    EXPECT_NEAR(d[1].v[0].x, 50, 1e-3);
    EXPECT_NEAR(d[1].v[4].x, 150, 1e-3);
    EXPECT_NEAR(d[1].v[4].y, 150, 1e-3);
    EXPECT_EQ(d[0].d.imagen, id("images/descripciones/0005.png"));
}

TEST_F(CartaHd, AjusteCasiSingularNoDejaCeldasInfinitas) {
    json(COMPLETO);
    iniciar();
    // x grows past any float away from the card's left edge.
    double h[8] = {1e300, 0, 20, 0, 100, 10, 0, 0};
    cartahd_dibujar_proyectado(h, 0, 0, 128, 192, id("images/cards/0005.png"), 0, 0, 1, 1);
    std::vector<Dibujo> d = sacar();
    EXPECT_TRUE(d.empty());
    for (const Dibujo &x : d)
        for (const VerticeHd &v : x.v) {
            EXPECT_TRUE(std::isfinite(v.x));
            EXPECT_TRUE(std::isfinite(v.y));
        }
}

}  // namespace
