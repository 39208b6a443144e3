// Title screens on synthetic primitives through draw slots 0 and 8, frame by frame:
// the epic title composition (fade, logo entrances, shake and flash, background grid,
// fog, rays, shine, particles, lightning, title time, the game's sprites dropped), the
// pack's own title art with its entrance, glow and primitive trace, and the campaign
// logo over the frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "hd/portada.h"
#include "mods/imagenes.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/mods/packs_apoyo.h"

namespace fs = std::filesystem;

namespace {

// Empties the draw queue and keeps the records in the order they were queued. Mesh records still
// carry a raw pointer to their vertices, so callers that look at vertices use sacar_cuadro
// instead. Called for its side effect, it throws leftovers away before the next composition.
std::vector<DibujoHd> sacar() {
    std::vector<DibujoHd> r;
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) r.push_back(d);
    return r;
}
// The meshes' vertices, copied before the list resets.
struct Malla {
    IdImagenHd id;
    std::vector<VerticeHd> v;
};
// One drained frame, split by kind so tests can index rects and meshes separately, while orden
// still remembers how the two kinds interleaved. Pointers returned by rect_de and malla_de lead
// into these vectors, so the Cuadro has to outlive them.
struct Cuadro {
    std::vector<DibujoHd> rects;  // in queue order, meshes left out
    std::vector<Malla> mallas;
    std::vector<int> orden;  // per draw: -1 - rect index, or mesh index
};
Cuadro sacar_cuadro() {
    Cuadro c;
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) {
        if (d.es_malla) {
            c.orden.push_back((int)c.mallas.size());
            c.mallas.push_back({d.imagen, std::vector<VerticeHd>(d.puntero, d.puntero + d.vertices)});
        } else {
            // The first rect is stored as -1 and the second as -2, which leaves 0 and up for mesh
            // indices. A reader gets the rect index back with -1 - o: for o = -2 that is 1.
            c.orden.push_back(-1 - (int)c.rects.size());
            c.rects.push_back(d);
        }
    }
    return c;
}

// Builds a one-vertex primitive of the kind the hooks receive. The box is inclusive, so a width of
// 16 gives x from 0 to 15. Fields not set here stay zero from the braces, which leaves the
// primitive opaque unless a caller changes it.
PrimitivaDescrita prim(bool texturada, uint32_t px, uint32_t py, uint32_t cx, uint32_t cy, uint32_t ancho = 16,
                       uint32_t alto = 16) {
    PrimitivaDescrita p{};
    p.tipo = 1, p.texturada = texturada, p.vertices = 1, p.cruda = 1;
    p.pagina_x = px, p.pagina_y = py, p.clut_x = cx, p.clut_y = cy;
    p.x0 = 0, p.y0 = 0, p.x1 = ancho - 1, p.y1 = alto - 1;
    p.area_x = 0, p.area_y = 0;
    p.r = p.g = p.b = 128;
    return p;
}
// The primitive that opens a title frame: page (960, 0) with CLUT (0, 244). The hooks recognise
// the title by it, so it has to be dispatched before the frame's other primitives. The two
// arguments move the drawing area's origin.
PrimitivaDescrita fondo_juego(uint32_t ax = 0, uint32_t ay = 0) {
    PrimitivaDescrita p = prim(true, 960, 0, 0, 244, 256, 240);
    p.area_x = ax, p.area_y = ay;
    return p;
}
PrimitivaDescrita logo_juego() { return prim(true, 640, 256, 0, 241, 128, 64); }
// The dimming is told apart from any other untextured 320 x 240 rectangle by being semitransparent
// with blend mode 2. The same box left opaque has to pass through, as one of the hiding cases
// checks.
PrimitivaDescrita oscurecer() {
    PrimitivaDescrita p = prim(false, 0, 0, 0, 0, 320, 240);
    p.semitransparente = 1, p.modo_mezcla = 2;
    return p;
}

// Counts the places where parte occurs in texto. The search resumes one character after each hit,
// so overlapping occurrences would be counted too.
size_t cuenta(const std::string &texto, const std::string &parte) {
    size_t n = 0;
    for (size_t p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + 1)) n++;
    return n;
}

// Base for the title tests: a pack called "uno" with small generated images, and a machine whose
// context is published through mods_contexto for the length of a test. Hooks, settings, the frame
// counter and the environment are process-wide, so SetUp and TearDown both put them into a known
// state.
struct Portada : PacksPrueba {
    MaquinaPrueba m{false};

    void SetUp() override {
        PacksPrueba::SetUp();
        mods_contexto = &m.ctx;
        mods_cuadro_contador = 1000;
        // Cleared so that a value inherited from the shell can't change a result. Setting the
        // first of these to "0", for instance, keeps the epic title off even with a good file.
        unsetenv("TESSARN_PORTADA_EPICA");
        unsetenv("TESSARN_TRAZA_PRIMS");
        mod_ajustes.portada = {};
        mod_ajustes.portada.logo_y = 8;
        pack("uno");
        // The images are made once per process and copied into each test's pack.
        static std::string hechas;
        static const struct {
            const char *nombre;
            int w, h;
        } IMAGENES[] = {{"p/fondo.png", 64, 48},  {"p/logo.png", 400, 100},   {"p/ancho.png", 2000, 100},
                        {"p/capa.png", 40, 40},   {"p/niebla.png", 32, 32},  {"p/rayos.png", 32, 32},
                        {"p/chispa.png", 8, 8},   {"p/blanco.png", 8, 8},    {"p/reflejo.png", 8, 8},
                        {"p/aura.png", 8, 8},     {"p/sub.png", 200, 40},    {"p/cred.png", 200, 20},
                        {"images/portada/fondo.png", 88, 60}, {"images/portada/logo.png", 1284, 736}};
        if (hechas.empty()) {
            for (const auto &i : IMAGENES) png(std::string("uno/texturas/") + i.nombre, i.w, i.h, i.w % 251);
            hechas = prueba_carpeta() + "/portada-imagenes";
            // A folder left by an earlier run has to go first: fs::copy without an overwrite
            // option throws when a destination file already exists.
            fs::remove_all(hechas);
            fs::copy(mods + "/uno/texturas", hechas, fs::copy_options::recursive);
        } else {
            fs::copy(hechas, mods + "/uno/texturas", fs::copy_options::recursive);
        }
    }
    // Undoes what a test may leave in global state: the hooks in slots 0 and 8, queued draws, the
    // image over the final frame and the title settings. mods_contexto is cleared here because the
    // machine it points to dies with this fixture.
    void TearDown() override {
        for (uint32_t r : {0u, 8u}) mods_gancho_dibujo(r, nullptr, nullptr);
        sacar();
        hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
        mod_ajustes.portada = {};
        unsetenv("TESSARN_PORTADA_EPICA");
        unsetenv("TESSARN_TRAZA_PRIMS");
        mods_contexto = nullptr;
        PacksPrueba::TearDown();
    }
    IdImagenHd id(const char *nombre) { return packs_imagen(nombre); }
    // The pack with this portada-epica.json, read at start.
    void epica(const std::string &json) {
        archivo("uno/portada-epica.json", json);
        cargar();
        portada_iniciar();
        sacar();
    }
    // The composition at title time t, drawn at the drawing-area origin (0, 0).
    Cuadro en(int32_t t) {
        portada_fijar_tiempo(t);
        portada_dibujar_en(0, 0);
        return sacar_cuadro();
    }
    // One title frame through every slot: the game's background primitive.
    Cuadro cuadro_titulo(uint64_t cuadro) {
        mods_cuadro_contador = cuadro;
        PrimitivaDescrita p = fondo_juego();
        mods_despachar_dibujo(&p, nullptr);
        return sacar_cuadro();
    }
    // Finds the nth rect with this image, counting from 0. The decrement sits after &&, so vez
    // drops just on a match: with vez = 1 the first match is passed over and the second returned.
    // Gives null when there are too few.
    const DibujoHd *rect_de(const Cuadro &c, IdImagenHd imagen, int vez = 0) {
        for (const DibujoHd &d : c.rects)
            if (d.imagen == imagen && vez-- == 0) return &d;
        return nullptr;
    }
    // Returns the first mesh with the image and ignores later ones. Fog can queue several meshes
    // with one image, so its test walks orden instead.
    const Malla *malla_de(const Cuadro &c, IdImagenHd imagen) {
        for (const Malla &m : c.mallas)
            if (m.id == imagen) return &m;
        return nullptr;
    }
};

// The smallest file that turns the title on. With no entrance given, the logo uses the defaults
// that the landing test spells out: 20 frames of delay, a 40-frame fall and a resting y of 8. Fade
// 0 keeps the opening fade out of the alpha checks.
const char LOGO_SOLO[] = R"({"fundido": 0, "logo": {"imagen": "p/logo.png"}, "blanco": "p/blanco.png"})";

// ---- Epic title: reading ----

TEST_F(Portada, LecturaYRelectura) {
    // p/nada.png doesn't exist in the pack, so whatever uses it drops out: the logo reads "no",
    // one of two layers remains and two of three particle groups. The rays have a good image but
    // are switched off, which also reads "no".
    epica(R"({"fondo": {"imagen": "p/fondo.png"}, "logo": {"imagen": "p/nada.png"},
              "capas": [{"imagen": "p/capa.png"}, {"imagen": "p/nada.png"}],
              "niebla": {"on": true, "imagen": "p/niebla.png"}, "rayos": {"on": false, "imagen": "p/rayos.png"},
              "particulas": [{"imagen": "p/chispa.png", "cantidad": 500}, {"imagen": "p/nada.png"},
                             {"tipo": "nieve", "imagen": "p/chispa.png", "cantidad": -4}]})");
    registro_nivel = 2;
    std::string log = prueba_registro([&] { portada_iniciar(); });
    registro_nivel = 1;
    EXPECT_TRUE(prueba_tiene(log, "portada épica: sí (fondo sí, logo no, 1 capas, 2 grupos de partículas, niebla sí, "
                                  "rayos no)"))
        << log;
    const PortadaEpica &a = portada_ajustes();
    EXPECT_EQ(a.grupos[0].cantidad, 200);  // at most 200 a group
    // The group with the missing image leaves no gap, so the third entry of the JSON lands at
    // index 1. Its negative count becomes 0, yet it still counts as a group.
    EXPECT_EQ(a.grupos[1].tipo, NIEVE);
    EXPECT_EQ(a.grupos[1].cantidad, 0);
    EXPECT_EQ(mods_ranura_dibujo(8), portada_gancho_dibujo);

    // Numbers far outside 32 bits land in range; nothing overflows when drawn.
    epica(R"({"fundido": 99999999999999, "fondo": {"imagen": "p/fondo.png", "repite": -9223372036854775807,
              "bucleVel": 9223372036854775807, "camaraPeriodo": -5},
              "logo": {"imagen": "p/logo.png", "y": 9223372036854775807, "alto": 99999999999,
                       "reflejo": {"on": true, "imagen": "p/reflejo.png", "cada": 1, "dura": 99999999999}},
              "relampagos": {"on": true, "cada": 4294967297, "fuerza": 4294967297}, "blanco": "p/blanco.png"})");
    EXPECT_GT(portada_ajustes().fundido, 0);
    EXPECT_LE(portada_ajustes().logo.alto, 4096);
    EXPECT_LE(portada_ajustes().logo.y, 4096);
    EXPECT_GT(portada_ajustes().relampagos.cada, 0);
    // A time close to the 32-bit limit of 2147483647, so products of time and speed are tried at
    // their largest. The two meshes expected are the background and the shine, which shows that
    // drawing went ahead with the limited values.
    EXPECT_GE(en(2000000000).mallas.size(), 2u);

    // A broken file: the notice, off; a missing one: off without a word.
    epica("{\"fondo\": ");
    EXPECT_TRUE(prueba_tiene(packs_avisos(), "portada épica: ")) << packs_avisos();
    EXPECT_FALSE(portada_activa());
    EXPECT_EQ(mods_ranura_dibujo(8), nullptr);
    fs::remove(mods + "/uno/portada-epica.json");
    portada_iniciar();
    EXPECT_FALSE(portada_activa());
    // The variable is set before epica because portada_iniciar runs inside it. The file itself is
    // valid here, so what keeps the title off is the switch alone.
    setenv("TESSARN_PORTADA_EPICA", "0", 1);
    epica(LOGO_SOLO);
    EXPECT_FALSE(portada_activa());
    unsetenv("TESSARN_PORTADA_EPICA");

    // An edit is seen at the next multiple of 30 frames, and title time restarts.
    epica(LOGO_SOLO);
    ASSERT_TRUE(portada_activa());
    // Ten title frames in a row: the first one is time 0, so the tenth reads 9.
    for (uint64_t k = 1001; k <= 1010; k++) cuadro_titulo(k);
    EXPECT_EQ(portada_tiempo(), 9);
    archivo("uno/portada-epica.json", R"({"fundido": 0, "fondo": {"imagen": "p/fondo.png"}})");
    // The access time is left alone and the modification time moved to a date far in the past. Two
    // writes within one clock tick could otherwise carry the same stamp, and the edit would look
    // like no change.
    struct timespec tiempos[2] = {{0, UTIME_OMIT}, {1234567, 0}};
    utimensat(AT_FDCWD, (mods + "/uno/portada-epica.json").c_str(), tiempos, 0);
    // 1020 is 34 x 30, so frame 1019 must still show the old settings, without a background, and
    // the next frame the new ones.
    mods_cuadro_contador = 1019;
    portada_cuadro();
    EXPECT_EQ(portada_ajustes().fondo.imagen.id, 0u);  // not yet
    mods_cuadro_contador = 1020;
    portada_cuadro();
    EXPECT_NE(portada_ajustes().fondo.imagen.id, 0u);
    EXPECT_EQ(portada_tiempo(), 0);
}

// ---- Epic title: timing ----

TEST_F(Portada, FundidoYTiempoDeTitulo) {
    for (int fundido : {0, 30}) {
        epica(R"({"fundido": )" + std::to_string(fundido) + R"(, "fondo": {"imagen": "p/fondo.png"}})");
        IdImagenHd fondo = id("p/fondo.png");
        // With a fade of 30, frame 15 gives 15 * 255 / 30 = 127 and frame 30 onward stays at 255.
        // At k = 0 the alpha is 0 but the mesh is still expected in the queue. Both rounds start
        // from frame 2001, so the second passes only if title time has gone back to 0.
        for (int k = 0; k <= 40; k++) {
            Cuadro c = cuadro_titulo(2001 + (uint64_t)k);
            const Malla *m = malla_de(c, fondo);
            ASSERT_NE(m, nullptr) << k;
            int esperado = fundido == 0 || k >= 30 ? 255 : k * 255 / 30;
            EXPECT_EQ(m->v[0].alfa, esperado) << fundido << " cuadro " << k;
        }
    }
    // The composition is queued once a frame however many backgrounds the game sends.
    mods_cuadro_contador = 3000;
    PrimitivaDescrita p = fondo_juego();
    mods_despachar_dibujo(&p, nullptr);
    mods_despachar_dibujo(&p, nullptr);
    EXPECT_EQ(sacar().size(), 1u);

    // Title time: +1 a frame, a gap of 3 frames is counted, a gap of 4 starts again.
    struct Paso {
        uint64_t cuadro;
        int32_t t;
    } pasos[] = {{5001, 0}, {5002, 1}, {5003, 2}, {5006, 5}, {5007, 6}, {5011, 0}, {5012, 1}};
    for (const Paso &s : pasos) {
        cuadro_titulo(s.cuadro);
        EXPECT_EQ(portada_tiempo(), s.t) << s.cuadro;
    }
}

TEST_F(Portada, SpritesDelJuegoOcultosCercaDelFondo) {
    // A primitive, the settings it meets and the hook's expected answer near the background: 1
    // drops the primitive, 0 lets the game draw it. Several differ from a neighbour in a single
    // value, such as CLUT row 242 against 243, to pin down what is recognised.
    struct Caso {
        const char *json;
        PrimitivaDescrita p;
        uint32_t oculto;
    } casos[] = {
        {LOGO_SOLO, logo_juego(), 1},
        {LOGO_SOLO, prim(true, 0, 0, 768, 497), 1},
        {LOGO_SOLO, prim(true, 0, 0, 768, 499), 1},
        {LOGO_SOLO, oscurecer(), 1},
        {LOGO_SOLO, prim(false, 0, 0, 0, 0, 320, 240), 0},  // opaque: not the dimming
        {LOGO_SOLO, prim(true, 0, 256, 0, 243), 1},         // press start, hidden by default
        {R"({"pushStart": true, "logo": {"imagen": "p/logo.png"}})", prim(true, 0, 256, 0, 243), 0},
        {LOGO_SOLO, prim(true, 0, 256, 0, 242), 0},  // the game's credits stay without our own
        {R"({"logo": {"imagen": "p/logo.png"}, "creditos": {"imagen": "p/cred.png"}})", prim(true, 0, 256, 0, 242), 1},
        {LOGO_SOLO, prim(true, 64, 0, 0, 240), 0},
    };
    for (Caso &c : casos) {
        epica(c.json);
        // Sends the background at frame 7001, from which the distance is measured. Frames 7001 to
        // 7003 are 0 to 2 frames away and get the case's answer; 7004 is 3 away, so even the
        // game's logo is let through.
        cuadro_titulo(7001);
        for (uint64_t k = 7001; k <= 7004; k++) {
            mods_cuadro_contador = k;
            uint32_t esperado = k <= 7003 ? c.oculto : 0;  // within 2 frames of the background
            EXPECT_EQ(portada_gancho_dibujo(&c.p, nullptr), esperado) << c.json << " cuadro " << k;
        }
        sacar();
    }
    // The other background the game uses (CLUT (768, 496)) counts as the title too.
    epica(R"({"fondo": {"imagen": "p/fondo.png"}})");
    // Far beyond the reach of the earlier backgrounds, so this primitive has to open the title by
    // itself: it is dropped and the composition is queued in its place.
    mods_cuadro_contador = 7100;
    PrimitivaDescrita otro = prim(true, 0, 0, 768, 496);
    EXPECT_EQ(portada_gancho_dibujo(&otro, nullptr), 1u);
    EXPECT_EQ(sacar().size(), 1u);
}

// ---- Epic title: the logo ----

TEST_F(Portada, LogoCaeSacudeYDestella) {
    epica(LOGO_SOLO);
    IdImagenHd logo = id("p/logo.png"), blanco = id("p/blanco.png");
    EstadoLogo e;
    // 400 x 100 at a quarter: 100 x 25, centred; a 20-frame delay, 40 frames down.
    for (int32_t t = 0; t < 20; t++) {
        portada_fijar_tiempo(t);
        portada_logo_estado(&e);
        EXPECT_EQ(e.alfa, 0) << t;
        EXPECT_EQ(en(t).rects.size(), 0u) << t;
    }
    portada_fijar_tiempo(20);
    portada_logo_estado(&e);
    EXPECT_LE(e.y + e.alto, 0.0f);  // from above the screen
    EXPECT_FLOAT_EQ(e.x, 110);
    float menor = 1e9f, mayor = -1e9f, sobre = 0;
    for (int32_t t = 20; t < 60; t++) {
        portada_fijar_tiempo(t);
        portada_logo_estado(&e);
        EXPECT_FALSE(e.posado) << t;
        // An eased fall over 43 pixels, from y = -35 (its own height and 10 more above the screen)
        // to 8. Halfway, at p = 0.5, 43 * 0.875 - 35 gives 2.625. From t = 54, which is 85 % of
        // the way, an extra lift is allowed on top of this curve.
        float p = (float)(t - 20) / 40, curva = (8 + 25 + 10) * (1 - (1 - p) * (1 - p) * (1 - p)) - 25 - 10;
        if (t >= 20 + 34) {  // the last 15 %: above its eased fall by at most 4 pixels
            menor = std::min(menor, e.y);
            EXPECT_GE(curva - e.y, 0.0f) << t;
            EXPECT_LE(curva - e.y, 4.0f + 1e-3f) << t;
            sobre = std::max(sobre, curva - e.y);
        } else {
            EXPECT_FLOAT_EQ(e.y, curva) << t;
            mayor = std::max(mayor, e.y);
        }
        // The alpha rises three times as fast as the fall, so it's full after a third of it: t =
        // 33 gives 248 and t = 34 already 255.
        EXPECT_EQ(e.alfa, (int)(std::min(1.0f, 3 * ((float)(t - 20) / 40)) * 255)) << t;
    }
    EXPECT_LT(menor, 8.0f - 3.5f);  // it rises well past its place before landing
    EXPECT_GT(sobre, 3.5f);
    EXPECT_LT(mayor, 8.0f);
    portada_fijar_tiempo(60);
    portada_logo_estado(&e);
    EXPECT_TRUE(e.posado);
    EXPECT_FLOAT_EQ(e.y, 8);
    EXPECT_FLOAT_EQ(e.tiempo, 0);
    EXPECT_EQ(e.alfa, 255);

    // After landing: the shake decays over 16 frames, the flash over 20.
    float anterior = 1e9f;
    for (int32_t k = 0; k <= 24; k++) {
        Cuadro c = en(60 + k);
        portada_fijar_tiempo(60 + k);
        portada_logo_estado(&e);
        const DibujoHd *d = rect_de(c, logo);
        ASSERT_NE(d, nullptr) << k;
        // portada_logo_estado reports the place without the shake, so the difference from the
        // queued rect is the shake alone. Its limit starts at 6 pixels across and 3.6 down and has
        // halved by k = 8. The exact offsets are left open.
        float dx = d->fx - e.x, dy = d->fy - e.y;
        float tope = (1 - (float)k / 16) * 6;
        if (k < 16) {
            EXPECT_LE(std::fabs(dx), tope + 1e-3f) << k;
            EXPECT_LE(std::fabs(dy), tope * 0.6f + 1e-3f) << k;
            EXPECT_LE(tope, anterior);
            anterior = tope;
        } else {
            EXPECT_FLOAT_EQ(dx, 0) << k;
            EXPECT_FLOAT_EQ(dy, 0) << k;
        }
        const DibujoHd *b = rect_de(c, blanco);
        if (k < 20) {
            ASSERT_NE(b, nullptr) << k;
            // The flash starts at 170, is 85 at k = 10 and 8 at k = 19, then isn't queued at all.
            // Its rect reaches 8 pixels past both sides of a 320-pixel screen.
            EXPECT_EQ(b->alfa, (int)((1 - (float)k / 20) * 170)) << k;
            EXPECT_EQ(b->x, -8);
            EXPECT_EQ(b->ancho, 336);
            EXPECT_EQ(b->alto, 256);
        } else {
            EXPECT_EQ(b, nullptr) << k;
        }
    }
    // Floating after the shake: 3 pixels over 200 frames.
    portada_fijar_tiempo(60 + 50);
    portada_logo_estado(&e);
    EXPECT_NEAR(e.y, 8 + 3, 1e-3);
}

TEST_F(Portada, EntradasZoomYFundidoYLogoAncho) {
    epica(R"({"fundido": 0, "logo": {"imagen": "p/logo.png", "y": 30, "entrada": {"tipo": "zoom", "frames": 10,
              "retardo": 0}, "flota": {"on": false}}})");
    EstadoLogo e;
    for (int32_t t = 0; t <= 12; t++) {
        portada_fijar_tiempo(t);
        portada_logo_estado(&e);
        // The zoom starts at 1.8 times the size and eases down to 1: at t = 5, p = 0.5 and s =
        // 1.2, so the logo is 120 x 30 with alpha 127. Times 11 and 12 check that it stays put
        // once finished.
        float p = std::min(1.0f, (float)t / 10), s = 1 + 0.8f * (1 - p) * (1 - p);
        EXPECT_NEAR(e.ancho, 100 * s, 1e-3) << t;
        EXPECT_NEAR(e.alto, 25 * s, 1e-3) << t;
        EXPECT_NEAR(e.x + e.ancho / 2, 160, 1e-3) << t;  // grows about its centre
        EXPECT_NEAR(e.y + e.alto / 2, 30 + 12.5f, 1e-3) << t;
        EXPECT_EQ(e.alfa, (int)(p * 255)) << t;
    }
    // An entrance type the reader doesn't know turns into a plain fade: place and size are final
    // from the first frame and just the alpha rises.
    epica(R"({"fundido": 0, "logo": {"imagen": "p/logo.png", "y": 30, "entrada": {"tipo": "otra", "frames": 10,
              "retardo": 0}, "flota": {"on": false}}})");
    for (int32_t t = 0; t <= 12; t++) {
        portada_fijar_tiempo(t);
        portada_logo_estado(&e);
        EXPECT_FLOAT_EQ(e.y, 30) << t;
        EXPECT_FLOAT_EQ(e.ancho, 100) << t;
        EXPECT_EQ(e.alfa, (int)(std::min(1.0f, (float)t / 10) * 255)) << t;
    }
    // 2000 x 100 at a quarter of its height is 500 wide: fitted to 320.
    epica(R"({"logo": {"imagen": "p/ancho.png"}})");
    portada_fijar_tiempo(1000);
    portada_logo_estado(&e);
    // The quarter-size logo would be 500 x 25. Fitting it to 320 scales both sides by 0.64, which
    // keeps the shape and gives a height of 16. The y isn't checked because the logo floats by
    // default.
    EXPECT_FLOAT_EQ(e.ancho, 320);
    EXPECT_FLOAT_EQ(e.alto, 16);
    EXPECT_FLOAT_EQ(e.x, 0);
}

// ---- Epic title: background, fog, rays, shine ----

TEST_F(Portada, RejillaDelFondo) {
    // Loop kinds of the background and the mesh each needs: 72 vertices are 12 quads of two
    // triangles, while the wave takes 300 quads so the picture can bend inside. The last field is
    // the tiling flag expected in lim[2].
    struct Caso {
        const char *bucle;
        size_t vertices;
        bool repite;
    } casos[] = {{"nada", 72, false}, {"respira", 72, false}, {"ondula", 1800, false}, {"desliza", 72, true}};
    for (const Caso &c : casos) {
        epica(std::string(R"({"fundido": 0, "fondo": {"imagen": "p/fondo.png", "bucle": ")") + c.bucle + "\"}}");
        IdImagenHd fondo = id("p/fondo.png");
        float fuera = 0;  // the furthest any u or v lies outside 0..1
        // 97 shares no factor with 6000, so the 62 samples fall at different phases of a loop.
        // fuera gathers the worst overrun across all of them and is judged after the loop.
        for (int32_t t = 0; t < 6000; t += 97) {
            Cuadro q = en(t);
            const Malla *m = malla_de(q, fondo);
            ASSERT_NE(m, nullptr) << c.bucle;
            ASSERT_EQ(m->v.size(), c.vertices) << c.bucle;
            float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
            for (const VerticeHd &v : m->v) {
                EXPECT_EQ(v.lim[2], c.repite ? 1.0f : 0.0f) << c.bucle;
                x0 = std::min(x0, v.x), x1 = std::max(x1, v.x), y0 = std::min(y0, v.y), y1 = std::max(y1, v.y);
                fuera = std::max({fuera, -v.u, v.u - 1, -v.v, v.v - 1});
                EXPECT_EQ(v.alfa, 255);
            }
            // The outer box is the same at all sampled times and in all four modes, so the
            // movement has to come from u and v. The screen's edges stay covered whatever the loop
            // does.
            EXPECT_FLOAT_EQ(x0, -6);  // a 6-pixel overscan on every side
            EXPECT_FLOAT_EQ(x1, 326);
            EXPECT_FLOAT_EQ(y0, -6);
            EXPECT_FLOAT_EQ(y1, 246);
        }
        // Only the slide (tiling on) runs past the picture's edges; the wave passes them
        // by its own amplitude at most (bucleFuerza 40: 0.004).
        if (c.repite) EXPECT_GT(fuera, 0.1f);
        else EXPECT_LE(fuera, c.vertices == 1800 ? 0.0041f : 1e-4f) << c.bucle;
    }
}

TEST_F(Portada, NieblaRayosYReflejo) {
    for (int capas : {1, 2, 3}) {
        epica(R"({"fundido": 0, "logo": {"imagen": "p/logo.png", "entrada": {"retardo": 0, "frames": 1}},
                  "niebla": {"on": true, "imagen": "p/niebla.png", "capas": )" +
              std::to_string(capas) + "}}");
        IdImagenHd niebla = id("p/niebla.png"), logo = id("p/logo.png");
        Cuadro c = en(100);
        int detras = 0, delante = 0;
        bool logo_visto = false;
        // Walks the frame in queue order, so a fog mesh counts as in front once the logo has gone
        // by. A single layer goes behind; with more, the last is in front, so 3 layers split 2 and
        // 1.
        for (int o : c.orden) {
            if (o < 0 && c.rects[(size_t)(-1 - o)].imagen == logo) logo_visto = true;
            if (o >= 0 && c.mallas[(size_t)o].id == niebla) {
                EXPECT_EQ(c.mallas[(size_t)o].v.size(), 24u);
                (logo_visto ? delante : detras)++;
            }
        }
        EXPECT_TRUE(logo_visto);
        EXPECT_EQ(detras, capas == 1 ? 1 : capas - 1) << capas;
        EXPECT_EQ(delante, capas == 1 ? 0 : 1) << capas;
    }

    // Rays at vel 20 turn once in 3000 frames; a quarter turn takes corner 0 to corner 1.
    epica(R"({"fundido": 0, "rayos": {"on": true, "imagen": "p/rayos.png", "vel": 20, "tam": 200},
              "fondo": {"imagen": "p/fondo.png"}})");
    IdImagenHd rayos = id("p/rayos.png");
    // Each Cuadro here is a temporary that lasts until the end of this declaration. Copying the
    // vertices out is what lets them be compared afterwards; keeping the pointer from malla_de
    // would leave it dangling.
    std::vector<VerticeHd> v0 = malla_de(en(0), rayos)->v, vuelta = malla_de(en(3000), rayos)->v,
                           cuarto = malla_de(en(750), rayos)->v;
    ASSERT_EQ(v0.size(), 6u);
    for (size_t i = 0; i < 6; i++) {
        EXPECT_NEAR(vuelta[i].x, v0[i].x, 0.05) << i;
        EXPECT_NEAR(vuelta[i].y, v0[i].y, 0.05) << i;
    }
    EXPECT_NEAR(cuarto[0].x, v0[1].x, 0.05);
    EXPECT_NEAR(cuarto[0].y, v0[1].y, 0.05);
    // A size of 200 centred at 160 puts the left edge at 160 - 100 = 60.
    EXPECT_NEAR(v0[0].x, 60, 1e-3);  // centred at x 160

    // The shine sweeps once every 300 frames for 50 frames, left to right.
    epica(R"({"fundido": 0, "logo": {"imagen": "p/logo.png", "flota": {"on": false},
              "entrada": {"retardo": 0, "frames": 1, "sacudida": 0},
              "reflejo": {"on": true, "imagen": "p/reflejo.png", "cada": 300, "dura": 50}}})");
    IdImagenHd reflejo = id("p/reflejo.png");
    int barridos = 0, cuadros = 0;
    bool antes = false;
    float ultimo_centro = -1e9f;
    // The logo lands at t = 1, so these 900 frames are exactly three periods of 300. A sweep shows
    // at both its first and last step, 0 to 50, which makes 51 frames and 153 in total.
    for (int32_t t = 1; t < 1 + 900; t++) {
        const Malla *m = nullptr;
        Cuadro c = en(t);
        m = malla_de(c, reflejo);
        if (m) {
            ASSERT_EQ(m->v.size(), 240u);  // 40 slices
            cuadros++;
            // Where the band is brightest on the bottom edge.
            float centro = 0;
            int mejor = -1;
            // v = 1 picks the bottom edge of the slices, and the strict comparison keeps the first
            // of equally bright vertices. A best alpha of 0 means the band is off the logo, so
            // that frame takes no part in the left-to-right check.
            for (const VerticeHd &v : m->v)
                if (v.v == 1 && v.alfa > mejor) mejor = v.alfa, centro = v.x;
            if (antes && mejor > 0) {
                EXPECT_GE(centro, ultimo_centro) << t;
            }
            if (mejor > 0) ultimo_centro = centro;
        } else {
            // Between sweeps the last position is forgotten, as the next sweep starts again from
            // the left.
            ultimo_centro = -1e9f;
        }
        if (m && !antes) barridos++;
        antes = m != nullptr;
    }
    EXPECT_EQ(barridos, 3);
    EXPECT_EQ(cuadros, 3 * 51);
}

// ---- Epic title: particles, lightning, buffer ----

TEST_F(Portada, ParticulasPurasYTope) {
    std::string grupos;
    const char *tipos[] = {"brasas", "chispas", "polvo", "estrellas", "nieve", "ceniza"};
    for (int g = 0; g < 6; g++)
        grupos += std::string(g ? "," : "") + R"({"tipo": ")" + tipos[g] + R"(", "imagen": "p/chispa.png",
                  "cantidad": 500, "delante": )" + (g % 2 ? "true" : "false") + "}";
    epica(R"({"fundido": 0, "fondo": {"imagen": "p/fondo.png"}, "particulas": [)" + grupos + "]}");
    ASSERT_EQ(portada_ajustes().cantidad_grupos, 6);
    auto posiciones = [&](int32_t t) {
        std::vector<std::vector<float>> r;
        // The loop binds to a member of the temporary, which keeps the whole Cuadro alive until
        // the loop ends. Size, alpha and mode are recorded along with the position, so a
        // difference in any of them breaks the equality.
        for (const DibujoHd &d : en(t).rects) r.push_back({d.fx, d.fy, d.fancho, d.falto, (float)d.alfa, (float)d.modo});
        return r;
    };
    for (int32_t t : {0, 77, 5000}) EXPECT_EQ(posiciones(t), posiciones(t)) << t;  // no state kept
    EXPECT_NE(posiciones(77), posiciones(78));
    // Dust never fades below 0.45: every one of its 200 particles shows.
    epica(R"({"fundido": 0, "particulas": [{"tipo": "polvo", "imagen": "p/chispa.png", "cantidad": 500,
              "alfa": 200, "suma": false}], "logo": {"imagen": "p/nada.png"}, "fondo": {"imagen": "p/fondo.png"}})");
    // The background is a mesh and the logo has no image, so all the rects are dust. The alpha
    // floor follows from 200 * 0.45 = 90, and turning suma off shows as mode 0.
    Cuadro c = en(321);
    EXPECT_EQ(c.rects.size(), 200u);
    for (const DibujoHd &d : c.rects) {
        EXPECT_GE(d.alfa, 90);
        EXPECT_EQ(d.modo, 0u);
    }
}

TEST_F(Portada, RelampagoYBufferDeVertices) {
    // One strike a period, in its first half: bright 3, dim 3, second 3, fade 15.
    for (int32_t cada : {480, 97}) {
        int golpes = 0;
        for (int32_t n = 0; n < 10; n++) {
            int32_t inicio = -1;
            for (int32_t k = 0; k < cada; k++)
                if (portada_relampago(n * cada + k, cada) == 1.0f) {
                    inicio = k;
                    break;
                }
            ASSERT_GE(inicio, 0) << n;
            EXPECT_LE(inicio, cada / 2) << n;
            golpes++;
            int32_t t = n * cada + inicio;
            for (int32_t k = 0; k < 3; k++) EXPECT_FLOAT_EQ(portada_relampago(t + k, cada), 1.0f);
            for (int32_t k = 3; k < 6; k++) EXPECT_FLOAT_EQ(portada_relampago(t + k, cada), 0.2f);
            for (int32_t k = 6; k < 9; k++) EXPECT_FLOAT_EQ(portada_relampago(t + k, cada), 0.75f);
            for (int32_t k = 9; k < 24; k++)
                EXPECT_FLOAT_EQ(portada_relampago(t + k, cada), (1 - (float)(k - 9) / 15) * 0.75f);
            if (inicio + 24 < cada) EXPECT_FLOAT_EQ(portada_relampago(t + 24, cada), 0.0f);
            for (int32_t k = 0; k < inicio; k++) EXPECT_FLOAT_EQ(portada_relampago(n * cada + k, cada), 0.0f);
        }
        EXPECT_EQ(golpes, 10);
    }
    epica(R"({"fundido": 0, "blanco": "p/blanco.png", "fondo": {"imagen": "p/fondo.png"},
              "relampagos": {"on": true, "cada": 480, "fuerza": 170}})");
    IdImagenHd blanco = id("p/blanco.png");
    for (int32_t t = 0; t < 480; t++) {
        Cuadro c = en(t);  // the draw must outlive the pointer into it
        const DibujoHd *d = rect_de(c, blanco);
        // Truncated as the draw is expected to be: 0.75 gives 127 and the last step of the fade 8.
        // With no logo in this file, a white rect can't come from the landing flash.
        int32_t v = (int32_t)(170 * portada_relampago(t, 480));
        if (v > 0) {
            ASSERT_NE(d, nullptr) << t;
            EXPECT_EQ(d->alfa, v) << t;
        } else {
            EXPECT_EQ(d, nullptr) << t;
        }
    }

    // Everything at once: no mesh past 2400 vertices.
    epica(R"({"fundido": 0, "fondo": {"imagen": "p/fondo.png", "bucle": "ondula"},
              "capas": [{"imagen": "p/capa.png"}, {"imagen": "p/capa.png", "delante": true}],
              "niebla": {"on": true, "imagen": "p/niebla.png", "capas": 3},
              "rayos": {"on": true, "imagen": "p/rayos.png"},
              "logo": {"imagen": "p/logo.png", "aura": {"on": true, "imagen": "p/aura.png"},
                       "reflejo": {"on": true, "imagen": "p/reflejo.png", "cada": 10, "dura": 9}},
              "particulas": [{"imagen": "p/chispa.png", "cantidad": 200}], "blanco": "p/blanco.png",
              "subtitulo": {"imagen": "p/sub.png"}, "creditos": {"imagen": "p/cred.png"}})");
    // At t = 200 the logo has landed and a shine of 9 in a period of 10 is on in any frame.
    // Background, three fog layers, rays and shine make the six meshes expected at least.
    Cuadro c = en(200);
    EXPECT_GE(c.mallas.size(), 6u);
    for (const Malla &m : c.mallas) EXPECT_LE(m.v.size(), (size_t)PORTADA_VERTICES);
    EXPECT_LE(portada_vertices_pico(), PORTADA_VERTICES);
    EXPECT_NE(rect_de(c, id("p/sub.png")), nullptr);
    EXPECT_NE(rect_de(c, id("p/cred.png")), nullptr);
    EXPECT_NE(rect_de(c, id("p/aura.png")), nullptr);
}

// ---- Pack title art ----

struct PortadaPropiaPrueba : Portada {
    IdImagenHd fondo = 0, logo = 0;
    void SetUp() override {
        Portada::SetUp();
        cargar();
        portada_iniciar();  // no portada-epica.json: the epic title is off
        mod_ajustes.portada.propia = 1;
        fondo = id("images/portada/fondo.png");
        logo = id("images/portada/logo.png");
    }
    // One frame of the game's title: its background, its logo twice, a dimming.
    Cuadro titulo(uint64_t cuadro, uint32_t *respuestas = nullptr) {
        mods_cuadro_contador = cuadro;
        PrimitivaDescrita ps[] = {fondo_juego(32, 16), logo_juego(), logo_juego(), oscurecer(), prim(true, 0, 0, 0, 0)};
        for (size_t i = 0; i < 5; i++) {
            ps[i].area_x = 32, ps[i].area_y = 16;
            uint32_t r = mods_despachar_dibujo(&ps[i], nullptr);
            if (respuestas) respuestas[i] = r;
        }
        return sacar_cuadro();
    }
};

TEST_F(PortadaPropiaPrueba, FondoYLogoDelPack) {
    registro_nivel = 2;
    std::string log = prueba_registro([&] { arranque_portada_hd(); });
    registro_nivel = 1;
    EXPECT_TRUE(prueba_tiene(log, "portada HD: fondo y logo del pack (logo 321x184 en y=8)")) << log;
    uint32_t r[5];
    Cuadro c = titulo(2001, r);
    // The game's logo comes twice and is dropped twice, but the pack's logo is queued a single
    // time, hence two rects for four dropped primitives.
    EXPECT_EQ(std::vector<uint32_t>(r, r + 5), (std::vector<uint32_t>{1, 1, 1, 1, 0}));
    ASSERT_EQ(c.rects.size(), 2u);
    EXPECT_EQ(c.rects[0].imagen, fondo);
    // The picture is 352 wide, 16 more than the screen on each side, so x is the area's 32 minus
    // 16. The logo at a quarter is 1284 / 4 = 321, and (320 - 321) / 2 truncates to 0, which
    // leaves it at x = 32.
    EXPECT_EQ(std::vector<int>({c.rects[0].x, c.rects[0].y, c.rects[0].ancho, c.rects[0].alto, c.rects[0].alfa}),
              std::vector<int>({16, 16, 352, 240, 255}));
    EXPECT_EQ(c.rects[1].imagen, logo);  // the 1284 x 736 logo at a quarter, no cap on the title
    EXPECT_EQ(std::vector<int>({c.rects[1].x, c.rects[1].y, c.rects[1].ancho, c.rects[1].alto, c.rects[1].alfa}),
              std::vector<int>({32, 16 + 8, 321, 184, 255}));
    // Outside a title frame the game's logo and dimming stay.
    mods_cuadro_contador = 2005;
    PrimitivaDescrita l = logo_juego(), o = oscurecer();
    EXPECT_EQ(arranque_gancho_dibujo(&l, nullptr), 0u);
    EXPECT_EQ(arranque_gancho_dibujo(&o, nullptr), 0u);

    // With the epic title on, slot 0 draws nothing.
    archivo("uno/portada-epica.json", LOGO_SOLO);
    portada_iniciar();
    ASSERT_TRUE(portada_activa());
    // Slot 8 would drop these primitives itself. With its hook removed while the epic title stays
    // active, the answers and the empty queue belong to slot 0 alone.
    mods_gancho_dibujo(8, nullptr, nullptr);
    c = titulo(2101, r);
    EXPECT_TRUE(c.rects.empty());
    EXPECT_EQ(std::vector<uint32_t>(r, r + 5), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
}

TEST_F(PortadaPropiaPrueba, EntradaYRespiracion) {
    auto &m = mod_ajustes.portada;
    m.entrada = {1, 10, 64, 2};
    m.respira = {1, 10, 80, 1};
    arranque_portada_hd();
    // Title frames s = 0, 1, ...: 2 frames of delay, then 10 of fade and zoom from twice the size.
    for (int s = 0; s <= 14; s++) {
        Cuadro c = titulo(3001 + (uint64_t)s);
        const DibujoHd *d = rect_de(c, logo), *brillo = rect_de(c, logo, 1);
        // Frames since the delay ran out. For s = 7, e = 5, p = 0.5 and k = 1.25: the logo is 401
        // x 230 with alpha 127, at x = 32 - 40 = -8 and y = 16 - 23 + 8 = 1.
        int e = s - 2;
        if (e <= 0) {
            EXPECT_EQ(d, nullptr) << s;  // alpha 0: nothing queued
            continue;
        }
        ASSERT_NE(d, nullptr) << s;
        if (e < 10) {
            float p = (float)e / 10, k = 1 + (1 - p) * (1 - p);
            EXPECT_EQ(d->alfa, (int)(p * 255)) << s;
            EXPECT_EQ(d->ancho, (int)(321 * k)) << s;
            EXPECT_EQ(d->alto, (int)(184 * k)) << s;
            EXPECT_EQ(d->x, 32 + (320 - d->ancho) / 2) << s;
            EXPECT_EQ(d->y, 16 + (184 - d->alto) / 2 + 8) << s;
            EXPECT_EQ(brillo, nullptr) << s;  // no glow before the entrance is over
        } else {
            EXPECT_EQ(d->alfa, 255) << s;
            EXPECT_EQ(d->ancho, 321) << s;
            ASSERT_NE(brillo, nullptr) << s;
            // The glow is a second rect of the same image, swinging between alpha 10 and 80. It
            // follows s and not e, so its phase runs from the first title frame: at s = 12 the
            // sine of 0.6 gives 54 + 10 = 64.
            int g = (int)((std::sin((float)s * 0.05f) * 0.5f + 0.5f) * 70) + 10;
            EXPECT_EQ(brillo->alfa, g) << s;
            EXPECT_EQ(brillo->modo, 1u) << s;
        }
    }
    // The frame number hasn't moved on, so the logo isn't queued a second time.
    EXPECT_EQ(rect_de(titulo(3001 + 14), logo), nullptr) << "the same frame again";
    // A missed title frame starts the entrance again.
    EXPECT_EQ(rect_de(titulo(3020), logo), nullptr);
    EXPECT_EQ(rect_de(titulo(3021), logo), nullptr);
    EXPECT_EQ(rect_de(titulo(3022), logo), nullptr);
    // The fourth frame after the restart is e = 1, the first with a visible alpha: a tenth of 255,
    // cut to 25.
    Cuadro c = titulo(3023);
    const DibujoHd *d = rect_de(c, logo);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->alfa, 0 + (int)(0.1f * 255));
}

TEST_F(PortadaPropiaPrueba, SinImagenesYTraza) {
    fs::remove_all(mods + "/uno/texturas/images");
    // SetUp has already loaded the pack with its images, so it's released and loaded again for
    // their removal to be noticed.
    packs_liberar();
    cargar();
    arranque_portada_hd();
    EXPECT_TRUE(prueba_tiene(
        packs_avisos(), "portada propia: el pack no trae images/portada/fondo y logo (queda la portada del disco)"))
        << packs_avisos();
    EXPECT_EQ(mods_ranura_dibujo(0), nullptr);

    // The trace: -60 logs every primitive of the 60 frames after the first call; 500 only frame 500.
    struct Caso {
        int32_t traza;
        uint64_t desde, hasta;
        size_t lineas;
    } casos[] = {{-60, 1000, 1100, 61}, {500, 450, 550, 1}};
    // With -60 the first call at frame 1000 opens the window, and 1000 to 1060 inclusive makes 61
    // lines. The hook is installed here although the pack has no title art, because a trace alone
    // is reason enough for slot 0.
    for (const Caso &c : casos) {
        portada_propia_traza(c.traza);
        arranque_portada_hd();
        ASSERT_EQ(mods_ranura_dibujo(0), arranque_gancho_dibujo);
        registro_nivel = 2;
        std::string log = prueba_registro([&] {
            for (uint64_t k = c.desde; k <= c.hasta; k++) {
                mods_cuadro_contador = k;
                PrimitivaDescrita p = logo_juego();
                // The box, texture and area values are all distinct where it matters, so a swapped
                // field would show in the logged text.
                p.x0 = 7, p.y0 = 9, p.x1 = 134, p.y1 = 72, p.u_max = 127, p.v_max = 63, p.area_x = 5, p.area_y = 6;
                mods_despachar_dibujo(&p, nullptr);
            }
        });
        registro_nivel = 1;
        EXPECT_EQ(cuenta(log, " prim "), c.lineas) << c.traza << log.substr(0, 400);
        EXPECT_TRUE(prueba_tiene(log, "prim   t1 tex1 semi0/0 prof0 pag(640,256) clut(0,241) caja(7,9)-(134,72) "
                                      "uv(0,0)-(127,63) rgb(128,128,128) area(5,6)"))
            << log.substr(0, 400);
    }
    portada_propia_traza(0);
    arranque_portada_hd();
    EXPECT_EQ(mods_ranura_dibujo(0), nullptr);
}

// ---- Campaign logo ----

int con_gl(void) { return 1; }
int sin_gl(void) { return 0; }

std::vector<LlamadaLienzo> llamadas;
// The canvas recorder is a plain function pointer with no room for context, so calls are gathered
// in a global vector. Each one is copied, and the test empties the vector before it starts.
void grabar(const LlamadaLienzo *l) { llamadas.push_back(*l); }

TEST_F(Portada, LogoDeLaCampana) {
    constexpr uint32_t PALABRA = 0x8009B290u;
    mod_ajustes.portada.logo_y = 12;
    cargar();
    logo_iniciar();
    logo_con_opengl = con_gl;
    llamadas.clear();
    lienzo_grabadora = grabar;
    auto final_id = [] {
        uint32_t id = 0;
        int32_t alfa = 0;
        hd_imagen_final(&id, nullptr, nullptr, nullptr, nullptr, &alfa, nullptr);
        return std::pair<uint32_t, int32_t>(id, alfa);
    };
    registro_nivel = 2;
    std::string log = prueba_registro([&] {
        // The hook sets the mark two above the word it finds, so 5 gives 7, and the logo shows
        // while the word equals the mark. That is why the word is moved to 7 before logo_cuadro
        // runs.
        m.w32(PALABRA, 5);
        mods_cuadro_contador = 4000;
        logo_gancho_historia(&m.ctx);
        EXPECT_EQ(logo_marca(), 7u);
        m.w32(PALABRA, 7);  // the game's routine moves its word on to the mark
        for (uint64_t k = 4001; k <= 4030; k++) {
            mods_cuadro_contador = k;
            if (k == 4010) logo_gancho_historia(&m.ctx);  // the same value: no new fade
            logo_cuadro();
            // The fade counts from frame 4000, when the hook ran: one frame later the alpha is 12,
            // after ten 127. The second hook call leaves that start alone, so frame 4011 goes on
            // with 140.
            uint32_t d = (uint32_t)(k - 4000);
            EXPECT_EQ(final_id().second, d < 20 ? (int)(d * 255 / 20) : 255) << k;
            EXPECT_NE(final_id().first, 0u) << k;
        }
        m.w32(PALABRA, 8);  // the game moves on: off, and the mark goes
        mods_cuadro_contador = 4031;
        logo_cuadro();
        EXPECT_EQ(final_id().first, 0u);
        EXPECT_EQ(logo_marca(), 0u);
        // A new announcement fades in again over the same canvas.
        m.w32(PALABRA, 20);
        mods_cuadro_contador = 4100;
        logo_gancho_historia(&m.ctx);
        m.w32(PALABRA, 22);
        // logo_cuadro first runs five frames after the announcement, and the alpha is already 63:
        // the fade is measured from the hook's frame, not from the first frame shown.
        mods_cuadro_contador = 4105;
        logo_cuadro();
        EXPECT_EQ(final_id().second, 5 * 255 / 20);
        // Without the OpenGL renderer it never shows.
        logo_con_opengl = sin_gl;
        mods_cuadro_contador = 4106;
        logo_cuadro();
        EXPECT_EQ(final_id().first, 0u);
    });
    registro_nivel = 1;
    lienzo_grabadora = nullptr;
    logo_con_opengl = gpu_con_opengl;
    EXPECT_EQ(cuenta(log, "logo de la historia: portada del pack lista (fondo sí, logo sí)"), 1u) << log;
    EXPECT_EQ(cuenta(log, "logo de la historia: la portada del mod encima (cuadro 4001)"), 1u) << log;
    EXPECT_EQ(cuenta(log, "logo de la historia: terminó (cuadro 4031)"), 1u) << log;
    // Composed once: black, the background over 352 x 240 from -16, the 1284 x 736 logo at 320 x 183.
    ASSERT_EQ(llamadas.size(), 3u);
    EXPECT_EQ(llamadas[0].tipo, LLAMADA_LLENAR);
    EXPECT_EQ(llamadas[0].color, 0x000000FFu);
    EXPECT_EQ(llamadas[1].tipo, LLAMADA_IMAGEN);
    EXPECT_EQ(std::vector<float>({llamadas[1].x, llamadas[1].y, llamadas[1].ancho, llamadas[1].alto}),
              std::vector<float>({-16, 0, 352, 240}));
    EXPECT_EQ(llamadas[2].tipo, LLAMADA_IMAGEN);
    EXPECT_EQ(std::vector<float>({llamadas[2].x, llamadas[2].y, llamadas[2].ancho, llamadas[2].alto}),
              std::vector<float>({0, 12, 320, 183}));
    EXPECT_EQ(llamadas[2].ancho_imagen, 1284);

    // A pack without the images shows nothing, silently.
    fs::remove_all(mods + "/uno/texturas/images");
    packs_liberar();
    cargar();
    logo_iniciar();
    logo_con_opengl = con_gl;
    m.w32(PALABRA, 30);
    logo_gancho_historia(&m.ctx);
    m.w32(PALABRA, 32);
    // The word is at its mark, OpenGL is reported on and any fade would be long over, so the
    // missing art is what keeps the image off.
    mods_cuadro_contador = 4200;
    logo_cuadro();
    logo_con_opengl = gpu_con_opengl;
    EXPECT_EQ(final_id().first, 0u);
}

}  // namespace
