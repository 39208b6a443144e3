// HD menus on synthetic primitives through draw slot 9 and on pad words through the pad
// filter: reading "menu-hd.json", the positional neighbour search, the buttons, pulse
// and darkening drawn, the navigation tables that steer a small model of the game's
// menu in guest RAM, and pressing START past the title.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/hd.h"
#include "hd/medios.h"
#include "hd/menuhd.h"
#include "herramientas/mods_herramientas.h"
#include "mods/imagenes.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/mods/packs_apoyo.h"

namespace fs = std::filesystem;

namespace {

// The Oracle screen as these tests play it: closed, opening only counts the call.
int oraculo_falso_bloquea;
uint32_t oraculo_falso_aperturas;
int oraculo_falso_abierto_(void) { return 0; }
int oraculo_falso_abrir_(void) {
    oraculo_falso_aperturas++;
    return 0;
}
int oraculo_falso_bloquea_(void) { return oraculo_falso_bloquea; }
void oraculo_falso_limpiar() {
    oraculo_falso_bloquea = 0, oraculo_falso_aperturas = 0;
    menuhd_oraculo = {oraculo_falso_abierto_, oraculo_falso_abrir_, oraculo_falso_bloquea_};
}

}  // namespace

namespace {

constexpr uint32_t REGISTROS = 0x801EB000u;  // entry i's record at REGISTROS + 0x80 * i

std::vector<DibujoHd> sacar() {
    std::vector<DibujoHd> r;
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) r.push_back(d);
    return r;
}

// A sprite of the menu page keyed (fila, columna, ancho, alto), drawn at (x, y).
PrimitivaDescrita sprite(int fila, int columna, int w, int h, int x, int y) {
    PrimitivaDescrita p{};
    p.tipo = 1, p.texturada = 1, p.profundidad = 1, p.cruda = 1, p.vertices = 1;
    p.pagina_x = 512, p.pagina_y = 256, p.clut_x = 0, p.clut_y = 240;
    uint32_t u = (uint32_t)columna + (fila >= 256 ? 128 : 0), v = (uint32_t)(fila % 256);
    p.u_min = u, p.v_min = v, p.u_max = u + (uint32_t)w - 1, p.v_max = v + (uint32_t)h - 1;
    p.x0 = (uint32_t)x, p.y0 = (uint32_t)y, p.x1 = (uint32_t)(x + w - 1), p.y1 = (uint32_t)(y + h - 1);
    p.x[0] = p.x0, p.y[0] = p.y0, p.u[0] = u, p.v[0] = v;
    p.r = p.g = p.b = 128;
    return p;
}

// Five buttons stacked as entries 0..4 (newGame..option), each with a normal piece at
// row 10 * i and a highlighted one at row 10 * i + 200, 32 x 8 at (110, 30 + 40 i).
std::string menu_vertical(int n = 5, const std::string &ids = "ids", const std::string &extra = "", int base = 0) {
    static const char *const ID[] = {"newGame", "load",    "duel2p",  "trade",   "option", "campaign",
                                     "freeDuel", "buildDeck", "library", "password", "save"};
    std::string s = R"({"negro": "menu/negro.png", "oscurecer": 60, "botones": [)";
    for (int i = 0; i < n; i++) {
        char b[400];
        snprintf(b, sizeof b,
                 R"(%s{"id": "%s", "off": "menu/off.png", "on": "menu/on.png", "w": 100, "h": 30, "cx": 160,
                 "cy": %d, "piezas": [[%d, 0, 32, 8, 110, %d, 0], [%d, 0, 32, 8, 110, %d, 1]]})",
                 i ? ", " : "", ids == "ids" ? ID[base + i] : "", 34 + 40 * i, 10 * i, 30 + 40 * i, 10 * i + 200, 30 + 40 * i);
        s += b;
    }
    s += "]" + extra + "}";
    return s;
}

struct MenuHdPrueba : PacksPrueba {
    MaquinaPrueba m{false};
    IdImagenHd off = 0, on = 0, negro = 0, extra = 0;
    int entradas = 5;        // entries the model menu has, from entry `base`
    int base = 0;
    bool juego_mueve = true;  // the model game moves its cursor on a new Up/Down
    uint16_t anterior_juego = 0;

    void SetUp() override {
        PacksPrueba::SetUp();
        mods_contexto = &m.ctx;
        mods_cuadro_contador = 999;
        unsetenv("TESSARN_RED_SALA");
        unsetenv("TESSARN_MENU_HD");
        unsetenv("TESSARN_MENU_HD_TRAZA");
        oraculo_falso_limpiar();
        pack("uno");
        // The images are made once per process and copied into each test's pack.
        static std::string hechas;
        if (hechas.empty()) {
            for (const char *n : {"off", "on", "negro", "extra"})
                png(std::string("uno/texturas/menu/") + n + ".png", 4, 4, (int)strlen(n));
            hechas = prueba_carpeta() + "/menuhd-imagenes";
            fs::remove_all(hechas);
            fs::copy(mods + "/uno/texturas/menu", hechas);
        } else {
            fs::create_directories(mods + "/uno/texturas/menu");
            fs::copy(hechas, mods + "/uno/texturas/menu");
        }
        for (int i = 0; i < 11; i++) m.w32(0x80184568 + 4 * i, REGISTROS + 0x80 * i);
        cursor(0);
        sacar();
    }
    void TearDown() override {
        mods_gancho_dibujo(9, nullptr, nullptr);
        sacar();
        unsetenv("TESSARN_RED_SALA");
        unsetenv("TESSARN_MENU_HD");
        unsetenv("TESSARN_MENU_HD_TRAZA");
        mods_contexto = nullptr;
        PacksPrueba::TearDown();
    }
    // Slot 9 is the only one these tests set.
    bool ranura() {
        void *c = nullptr;
        return hd_gancho_primitiva(&c) != nullptr;
    }
    void cursor(int c) { bus_escribir8(&m.ctx, 0x80184594, (uint32_t)c); }
    int cursor() { return (int)bus_leer8(&m.ctx, 0x80184594); }
    int aspecto(int i) { return (int)bus_leer8(&m.ctx, REGISTROS + 0x80 * i + 105); }
    uint32_t media(int i) { return bus_leer16(&m.ctx, REGISTROS + 0x80 * i + 8); }
    void json(const std::string &t) { archivo("uno/menu-hd.json", t); }
    std::string iniciar(const std::string &t) {
        json(t);
        cargar();
        off = packs_imagen("menu/off.png"), on = packs_imagen("menu/on.png");
        negro = packs_imagen("menu/negro.png"), extra = packs_imagen("menu/extra.png");
        return prueba_registro([] { menuhd_iniciar(); });
    }
    uint32_t dibujar(PrimitivaDescrita p) { return mods_despachar_dibujo(&p, nullptr); }
    // The model game draws its menu: entry i's highlighted piece when it holds the cursor.
    void dibujar_menu(int n = -1) {
        int c = cursor() - base;
        for (int i = 0; i < (n < 0 ? entradas : n); i++)
            dibujar(sprite(10 * i + (i == c ? 200 : 0), 0, 32, 8, 110, 30 + 40 * i));
    }
    // One frame: the menu drawn, the pad filtered, the model game reacting to the output.
    uint16_t cuadro(uint16_t pad, bool dibuja = true) {
        mods_cuadro_contador++;
        if (dibuja) dibujar_menu();
        sacar();
        uint16_t r = menuhd_filtro_mando(0, pad);
        uint16_t nuevas = r & ~anterior_juego;
        anterior_juego = r;
        int c = cursor();
        if (juego_mueve && (nuevas & 0x0040) && c + 1 < base + entradas) mover(c, c + 1);
        else if (juego_mueve && (nuevas & 0x0010) && c > base) mover(c, c - 1);
        return r;
    }
    void mover(int de, int a) {
        if (a < 0 || a > 10) return;
        bus_escribir8(&m.ctx, REGISTROS + 0x80 * de + 105, 2 * de + 1);
        bus_escribir8(&m.ctx, REGISTROS + 0x80 * a + 105, 2 * a);
        cursor(a);
    }
};

// ---- Reading ----

TEST_F(MenuHdPrueba, Lectura) {
    struct Caso {
        std::string json;
        int botones, marcos, oscurecer;
        bool pulso;
    } casos[] = {
        {"{}", 0, 0, 40, true},
        // Pieces without images, images without pieces: neither counts; an extra needs only an image.
        {R"({"pulso": false, "botones": [{"id": "load", "piezas": [[1,2,3,4,5,6,0]]}, {"off": "menu/off.png"},
            {"id": "load", "on": "menu/on.png", "piezas": [[1,2,3,4,5,6,1], [1,2]]}],
            "extras": [{"off": "menu/extra.png"}, {"id": "x"}], "marcos": [[1,2,3,4], [1,2,3]]})",
         2, 1, 40, false},
        {menu_vertical(), 5, 0, 60, true},
    };
    for (const Caso &c : casos) {
        std::string r = iniciar(c.json);
        const MenuHd &d = menuhd_diseno();
        EXPECT_EQ(d.cantidad_botones, c.botones) << c.json;
        EXPECT_EQ(d.cantidad_marcos, c.marcos) << c.json;
        EXPECT_EQ(d.oscurecer, c.oscurecer) << c.json;
        EXPECT_EQ(d.pulso, c.pulso) << c.json;
        EXPECT_EQ(d.activo, c.botones > 0) << c.json;
        EXPECT_EQ(ranura(), c.botones > 0) << c.json;
        EXPECT_TRUE(prueba_tiene(r, "menú HD: " + std::to_string(c.botones) + " botones")) << r;
    }
    const MenuHd &d = menuhd_diseno();
    EXPECT_EQ(d.imagen_negro, negro);
    EXPECT_EQ(d.botones[1].entrada, 1);
    EXPECT_EQ(d.botones[1].cx, 160);
    EXPECT_EQ(d.botones[1].cy, 74);

    // Defaults, the second look's pieces giving the centre, the extra's name, and the caps.
    std::string piezas;
    for (int i = 0; i < 14; i++) piezas += (i ? "," : "") + std::string("[1,2,20,10,") + std::to_string(10 * i) + ",5,0]";
    std::string botones;
    for (int i = 0; i < 20; i++)
        botones += (i ? "," : "") + std::string(R"({"id": "nada", "off": "menu/off.png", "piezas": [)") + piezas + "]}";
    std::string marcos;
    for (int i = 0; i < 30; i++) marcos += (i ? "," : "") + std::string("[1,2,3,4,5]");
    iniciar(R"({"botones": [{"off": "menu/off.png", "piezas": [[0,0,20,10,10,5,0], [0,0,30,12,50,25,0],
        [0,0,8,8,40,100,1], [0,0,16,16,60,80,1]]}],
        "extras": [{"on": "menu/extra.png", "id": "oraculo-con-nombre-largo"}, {"off": "menu/extra.png"}]})");
    ASSERT_EQ(d.cantidad_botones, 3);
    EXPECT_EQ(d.botones[0].entrada, -1);
    EXPECT_EQ(d.botones[0].ancho, 100);
    EXPECT_EQ(d.botones[0].alto, 32);
    EXPECT_EQ(d.botones[0].cx, 160);
    EXPECT_EQ(d.botones[0].cy, 120);
    EXPECT_EQ(d.botones[0].centro_x, (40 + 60 + 16) / 2);  // highlighted pieces only
    EXPECT_EQ(d.botones[0].centro_y, (80 + 100 + 8) / 2);
    EXPECT_STREQ(d.botones[1].nombre, "oraculo-con-nom");
    EXPECT_EQ(d.botones[1].imagen_encendido, extra);
    EXPECT_STREQ(d.botones[2].nombre, "extra");
    iniciar("{\"botones\": [" + botones + "], \"marcos\": [" + marcos + "]}");
    EXPECT_EQ(d.cantidad_botones, 16);
    EXPECT_EQ(d.botones[15].cantidad_piezas, 12);
    EXPECT_EQ(d.cantidad_marcos, 24);
    EXPECT_EQ(d.botones[0].centro_x, (0 + 110 + 20) / 2);

    // Huge numbers are clamped when read, so sums of them cannot overflow.
    iniciar(R"({"botones": [{"off": "menu/off.png", "w": 9000000000, "cx": -9000000000,
        "piezas": [[1, 1, 4000000000, 4, 4000000000, 0, 0], [1, 2, 4000000000, 4, 3000000000, 0, 0]]}]})");
    EXPECT_EQ(d.botones[0].ancho, 32767);
    EXPECT_EQ(d.botones[0].cx, -32768);
    EXPECT_EQ(d.botones[0].piezas[0].x, 32767);
    EXPECT_EQ(d.botones[0].centro_x, (32767 + 32767 + 32767) / 2);
}

TEST_F(MenuHdPrueba, ErroresApagadoYRelectura) {
    std::string r = iniciar("{\"botones\": [");
    EXPECT_FALSE(menuhd_diseno().activo);
    EXPECT_TRUE(prueba_tiene(packs_avisos(), "menú HD: ")) << packs_avisos();
    // The broken file is not read again until it changes; then within 30 frames.
    uint32_t antes = 0;
    mods_avisos(nullptr, &antes);
    mods_cuadro_contador = 1020;
    for (int i = 0; i < 40; i++, mods_cuadro_contador++) menuhd_cuadro();
    uint32_t despues = 0;
    mods_avisos(nullptr, &despues);
    EXPECT_EQ(despues, antes);
    auto tocar = [&] {
        fs::path p = mods + "/uno/menu-hd.json";
        fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
    };
    auto esperar = [&](bool activo) {
        for (int i = 0; i < 30; i++) {
            mods_cuadro_contador++;
            prueba_registro([] { menuhd_cuadro(); });
        }
        EXPECT_EQ(menuhd_diseno().activo != 0, activo);
        EXPECT_EQ(ranura(), activo);
    };
    json(menu_vertical());
    tocar();
    esperar(true);
    // The navigation's record indices do not survive a re-read.
    menuhd_navegacion().destino = 4, menuhd_navegacion().extra_elegido = 3;
    json(menu_vertical(2));
    tocar();
    esperar(true);
    EXPECT_EQ(menuhd_diseno().cantidad_botones, 2);
    EXPECT_EQ(menuhd_navegacion().destino, -1);
    EXPECT_EQ(menuhd_navegacion().extra_elegido, -1);
    fs::remove(mods + "/uno/menu-hd.json");
    esperar(false);
    json(menu_vertical());
    esperar(true);

    // Off by setting, or without a pack: slot 9 clear, the filter idle.
    setenv("TESSARN_MENU_HD", "0", 1);
    iniciar(menu_vertical());
    esperar(false);
    unsetenv("TESSARN_MENU_HD");
    vaciar_mods();
    cargar();
    menuhd_iniciar();
    esperar(false);
    mods_cuadro_contador += 30;
    dibujar_menu();
    EXPECT_EQ(menuhd_filtro_mando(0, 0x0040), 0x0040);
}

// ---- Neighbours ----

TEST_F(MenuHdPrueba, Vecinos) {
    // Three buttons in a row at y 100 (0, 1, 2) and two below (3 under 0, 4 under 2).
    iniciar(R"({"botones": [
        {"off": "menu/off.png", "cx": 60, "cy": 100, "w": 80, "h": 30, "piezas": [[0,0,8,8,0,0,0]]},
        {"off": "menu/off.png", "cx": 160, "cy": 104, "w": 80, "h": 30, "piezas": [[1,0,8,8,0,0,0]]},
        {"off": "menu/off.png", "cx": 260, "cy": 100, "w": 80, "h": 30, "piezas": [[2,0,8,8,0,0,0]]},
        {"off": "menu/off.png", "cx": 60, "cy": 160, "w": 80, "h": 30, "piezas": [[3,0,8,8,0,0,0]]},
        {"off": "menu/off.png", "cx": 250, "cy": 170, "w": 80, "h": 30, "piezas": [[4,0,8,8,0,0,0]]}]})");
    const int32_t todos[] = {0, 1, 2, 3, 4};
    struct Caso {
        int desde;
        uint16_t dir;
        int espera;
    } casos[] = {
        {0, MENUHD_DERECHA, 1},   {1, MENUHD_DERECHA, 2},   {2, MENUHD_DERECHA, 0},  // wraps to the far left
        {0, MENUHD_IZQUIERDA, 2}, {0, MENUHD_ABAJO, 3},     {3, MENUHD_ARRIBA, 0},
        {2, MENUHD_ABAJO, 4},     {4, MENUHD_IZQUIERDA, 3}, {3, MENUHD_ABAJO, 0},    // wraps up, within the band
        {4, MENUHD_DERECHA, 3},   {1, MENUHD_ABAJO, 4},
    };
    for (const Caso &c : casos)
        EXPECT_EQ(menuhd_boton_vecino(c.desde, c.dir, todos, 5), c.espera) << c.desde << " " << c.dir;
    // Only among the list; none at all.
    const int32_t dos[] = {0, 3};
    EXPECT_EQ(menuhd_boton_vecino(0, MENUHD_DERECHA, dos, 2), -1);
    EXPECT_EQ(menuhd_boton_vecino(0, MENUHD_ABAJO, dos, 2), 3);
}

// ---- Drawing ----

TEST_F(MenuHdPrueba, Dibujo) {
    iniciar(menu_vertical(2));
    mods_cuadro_contador = 2000;
    // Two sprites of entry 0 in one frame: one draw; x0 - p.x + cx - ancho / 2.
    EXPECT_EQ(dibujar(sprite(200, 0, 32, 8, 113, 29)), 1u);
    EXPECT_EQ(dibujar(sprite(200, 0, 32, 8, 113, 29)), 1u);
    EXPECT_EQ(dibujar(sprite(10, 0, 32, 8, 112, 70)), 1u);
    EXPECT_EQ(dibujar(sprite(77, 0, 32, 8, 0, 0)), 0u);  // not a listed sprite
    PrimitivaDescrita otra = sprite(200, 0, 32, 8, 0, 0);
    otra.clut_y = 241;
    EXPECT_EQ(dibujar(otra), 0u);
    std::vector<DibujoHd> d = sacar();
    const int pulso = (int)((std::sin(2000.0f * 0.09f) * 0.5f + 0.5f) * 55.0f);
    ASSERT_GE(pulso, 1);
    ASSERT_EQ(d.size(), 3u);  // highlighted + its pulse, the normal one; no darkening yet
    EXPECT_EQ(d[0].imagen, on);
    EXPECT_FLOAT_EQ(d[0].fx, 113 - 110 + 160 - 50);
    EXPECT_FLOAT_EQ(d[0].fy, 29 - 30 + 34 - 15);
    EXPECT_FLOAT_EQ(d[0].fancho, 100);
    EXPECT_EQ(d[0].alfa, 255);
    EXPECT_EQ(d[1].imagen, on);
    EXPECT_EQ(d[1].modo, 1u);
    EXPECT_EQ(d[1].alfa, pulso);
    EXPECT_EQ(d[2].imagen, off);
    EXPECT_FLOAT_EQ(d[2].fy, 70 - 70 + 74 - 15);

    // Alpha from the modulation colour.
    struct Caso {
        bool cruda, semi;
        uint32_t r, g, b;
        int alfa;
    } casos[] = {{true, false, 10, 10, 10, 255}, {false, false, 40, 100, 20, 200}, {false, false, 128, 0, 0, 255},
                 {false, true, 40, 100, 20, 120}, {true, true, 0, 0, 0, 153},       {false, false, 0, 0, 0, 0}};
    for (const Caso &c : casos) {
        mods_cuadro_contador++;
        PrimitivaDescrita p = sprite(10, 0, 32, 8, 110, 30);
        p.cruda = c.cruda, p.semitransparente = c.semi, p.r = c.r, p.g = c.g, p.b = c.b;
        dibujar(p);
        std::vector<DibujoHd> v = sacar();
        std::vector<DibujoHd> botones;
        for (const DibujoHd &x : v)
            if (x.imagen == off) botones.push_back(x);
        if (!c.alfa) {
            EXPECT_TRUE(botones.empty());
            continue;
        }
        ASSERT_EQ(botones.size(), 1u);
        EXPECT_EQ(botones[0].alfa, c.alfa) << c.r << " " << c.semi;
    }

    // The pulse follows trunc((sin(now * 0.09) * 0.5 + 0.5) * 55) scaled by the alpha.
    for (uint64_t t : {3000ull, 3010ull, 3017ull, 3035ull, 3052ull}) {
        mods_cuadro_contador = t;
        PrimitivaDescrita p = sprite(200, 0, 32, 8, 110, 30);
        p.cruda = 0, p.r = 50, p.g = p.b = 0;
        dibujar(p);
        std::vector<DibujoHd> v = sacar();
        int esperado = (int)((std::sin((float)t * 0.09f) * 0.5f + 0.5f) * 55.0f) * 100 / 255;
        int visto = 0;
        for (const DibujoHd &x : v)
            if (x.modo == 1) visto = x.alfa;
        EXPECT_EQ(visto, esperado) << t;
    }
}

TEST_F(MenuHdPrueba, OscurecerYMarcos) {
    iniciar(menu_vertical(2, "ids", R"(, "marcos": [[300, 4, 16, 16]])"));
    auto negros = [&](std::vector<int> *alfas) {
        for (const DibujoHd &d : sacar())
            if (d.imagen == negro) {
                EXPECT_EQ(d.x, 40 - 8);
                EXPECT_EQ(d.y, 16 - 8);
                EXPECT_EQ(d.ancho, 336);
                EXPECT_EQ(d.alto, 256);
                alfas->push_back(d.alfa);
            }
    };
    std::vector<int> alfas, esperadas;
    mods_cuadro_contador = 5000;
    for (int f = 0; f < 20; f++) {
        mods_cuadro_contador++;
        for (int k = 0; k < 3; k++) {
            PrimitivaDescrita p = sprite(0, 0, 32, 8, 110, 30);
            p.area_x = 40, p.area_y = 16;
            dibujar(p);
        }
        negros(&alfas);
        int a = std::min(f, 15) * 60 / 15;
        if (a > 0) esperadas.push_back(a);
    }
    EXPECT_EQ(alfas, esperadas);
    // A gap of 10 frames keeps the fade; 11 restarts it.
    for (int gap : {10, 11}) {
        mods_cuadro_contador += gap;
        alfas.clear();
        PrimitivaDescrita p = sprite(0, 0, 32, 8, 110, 30);
        p.area_x = 40, p.area_y = 16;
        dibujar(p);
        negros(&alfas);
        EXPECT_EQ(alfas, gap == 10 ? std::vector<int>{60} : std::vector<int>{}) << gap;
    }

    // Frame sprites and the game's dimming go only while the page was drawn in the last 3 frames.
    PrimitivaDescrita oscuro{};
    oscuro.tipo = 1, oscuro.semitransparente = 1, oscuro.vertices = 1;
    oscuro.x0 = 0, oscuro.y0 = 0, oscuro.x1 = 319, oscuro.y1 = 239;
    uint64_t visto = mods_cuadro_contador;
    EXPECT_EQ(dibujar(sprite(300, 4, 16, 16, 0, 0)), 1u);  // a frame: row 300 is u 132
    mods_cuadro_contador = visto + 3;
    EXPECT_EQ(dibujar(oscuro), 1u);
    PrimitivaDescrita opaco = oscuro;
    opaco.semitransparente = 0;
    EXPECT_EQ(dibujar(opaco), 0u);
    PrimitivaDescrita estrecho = oscuro;
    estrecho.x1 = 279;
    EXPECT_EQ(dibujar(estrecho), 0u);
    mods_cuadro_contador = visto + 4;
    EXPECT_EQ(dibujar(oscuro), 0u);
    sacar();

    // While the Oracle keeps menus from drawing, nothing is taken.
    oraculo_falso_bloquea = 1;
    EXPECT_EQ(dibujar(sprite(0, 0, 32, 8, 110, 30)), 0u);
    oraculo_falso_bloquea = 0;
    sacar();
}

TEST_F(MenuHdPrueba, Extras) {
    // Entry 5 (campaign) is of the second menu: the extras come with it, once a frame.
    iniciar(R"({"botones": [{"id": "campaign", "off": "menu/off.png", "piezas": [[0,0,32,8,0,0,0]]},
        {"id": "load", "off": "menu/off.png", "piezas": [[1,0,32,8,0,0,0]]}],
        "extras": [{"id": "oraculo", "off": "menu/extra.png", "on": "menu/on.png", "cx": 250, "cy": 200,
        "w": 40, "h": 20}]})");
    mods_cuadro_contador = 100;
    PrimitivaDescrita p = sprite(1, 0, 32, 8, 0, 0);
    p.area_x = 8, p.area_y = 4;
    dibujar(p);
    std::vector<DibujoHd> d = sacar();
    ASSERT_EQ(d.size(), 1u);  // a first-menu button: no extras
    PrimitivaDescrita q = sprite(0, 0, 32, 8, 0, 0);
    q.area_x = 8, q.area_y = 4;
    dibujar(q);
    dibujar(q);
    d = sacar();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1].imagen, extra);
    EXPECT_FLOAT_EQ(d[1].fx, 250 - 20 + 8);
    EXPECT_FLOAT_EQ(d[1].fy, 200 - 10 + 4);
    EXPECT_EQ(menuhd_diseno().botones[2].visto, 100u);
    // The chosen extra shows its highlighted look; the buttons then their normal one.
    menuhd_navegacion().extra_elegido = 2;
    mods_cuadro_contador++;
    dibujar(q);
    d = sacar();
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ(d[1].imagen, on);
    menuhd_navegacion().extra_elegido = -1;
}

// ---- Navigation ----

TEST_F(MenuHdPrueba, RepeticionYPaso) {
    iniciar(menu_vertical());
    // Frames of Down held from frame 1: the game sees a step on the first frame, then on
    // the 19th and every 7 after (each step held two frames).
    std::vector<int> pasos;
    cuadro(0);
    for (int f = 1; f <= 40; f++) {
        int antes = cursor();
        uint16_t r = cuadro(0x0040 | 0x0100);
        EXPECT_EQ(r & 0x0100, 0x0100);  // other buttons go through
        if (cursor() != antes) pasos.push_back(f);
        if (cursor() == 4) break;
    }
    EXPECT_EQ(pasos, (std::vector<int>{1, 19, 26, 33}));
    EXPECT_EQ(aspecto(4), 8);
    // Down from the last button wraps to the first: a destination four away jumps next to it.
    for (int f = 0; f < 30; f++) cuadro(0);
    // Jump to 1 (the look bytes written), then the injected Up moves the game to 0.
    EXPECT_EQ(cuadro(0x0040), 0x0010);
    EXPECT_EQ(cursor(), 0);
    EXPECT_EQ(aspecto(4), 9);
    EXPECT_EQ(aspecto(1), 3);
    EXPECT_EQ(aspecto(0), 0);
    EXPECT_EQ(cuadro(0x0040), 0x0010);
    EXPECT_EQ(cuadro(0), 0);
    EXPECT_EQ(cursor(), 0);
}

TEST_F(MenuHdPrueba, Tabla) {
    struct Fila {
        uint16_t pad, sale;
        int cursor;
    };
    struct Caso {
        const char *nombre;
        int botones, cursor, dibujados;
        std::vector<Fila> filas;
    } casos[] = {
        // One entry away: one injected step, held two frames, no jump.
        {"uno", 5, 1, 5, {{0x0040, 0x0040, 2}, {0x0040, 0x0040, 2}, {0x0040, 0, 2}, {0, 0, 2}}},
        // Fewer than two visible records: the pad goes through unchanged.
        {"solo", 5, 0, 1, {{0x0040, 0x0040, 0}, {0x0080, 0x0080, 0}}},
    };
    for (const Caso &c : casos) {
        iniciar(menu_vertical(c.botones));
        cursor(c.cursor);
        anterior_juego = 0;
        entradas = c.dibujados;
        mods_cuadro_contador += 100;
        cuadro(0);
        int f = 0;
        for (const Fila &x : c.filas) {
            EXPECT_EQ(cuadro(x.pad), x.sale) << c.nombre << " " << f;
            EXPECT_EQ(cursor(), x.cursor) << c.nombre << " " << f;
            f++;
        }
        entradas = 5;
    }
}

TEST_F(MenuHdPrueba, SaltoATresEntradas) {
    // Buttons in two columns: 0, 1, 2 on the left, 3 and 4 at the right of 0 and 2.
    std::string j = R"({"botones": [)";
    const int cx[] = {100, 100, 100, 220, 220}, cy[] = {40, 80, 120, 40, 120};
    static const char *const ID[] = {"newGame", "load", "duel2p", "trade", "option"};
    for (int i = 0; i < 5; i++)
        j += std::string(i ? "," : "") + R"({"id": ")" + ID[i] + R"(", "off": "menu/off.png", "on": "menu/on.png",
            "cx": )" + std::to_string(cx[i]) + ", \"cy\": " + std::to_string(cy[i]) +
             ", \"w\": 100, \"h\": 30, \"piezas\": [[" + std::to_string(10 * i) + ",0,32,8,110," +
             std::to_string(30 + 40 * i) + ",0],[" + std::to_string(10 * i + 200) + ",0,32,8,110," +
             std::to_string(30 + 40 * i) + ",1]]}";
    setenv("TESSARN_MENU_HD_TRAZA", "1", 1);
    iniciar(j + "]}");
    for (int i = 0; i < 5; i++) bus_escribir16(&m.ctx, REGISTROS + 0x80 * i + 8, 0xFFFF);
    cursor(0);
    cuadro(0);
    // Right from 0 goes to 3 (newGame -> trade): jump to 2, one step down.
    std::string r = prueba_registro([&] {
        EXPECT_EQ(cuadro(0x0020), 0x0040);
        EXPECT_EQ(cursor(), 3);  // jumped to 2, the injected Down moved the model to 3
        EXPECT_EQ(aspecto(2), 5);
        EXPECT_EQ(aspecto(3), 6);
        EXPECT_EQ(cuadro(0), 0x0040);
        for (int i = 0; i < 3; i++) EXPECT_EQ(cuadro(0), 0);
    });
    EXPECT_TRUE(prueba_tiene(r, "salto 0 → 3 (un paso abajo)")) << r;
    EXPECT_TRUE(prueba_tiene(r, "llegó a 3")) << r;
    EXPECT_EQ(media(2), 0xFFEFu);
    EXPECT_EQ(media(0), 0xFFEFu);
    EXPECT_EQ(media(1), 0xFFFFu);
}

TEST_F(MenuHdPrueba, PasoAPasoSinAcuerdo) {
    // Buttons without entry ids: the cursor never agrees, so the walk goes step by step,
    // each step waiting for the highlight to move (4 frames) or 14 when it does not.
    setenv("TESSARN_MENU_HD_TRAZA", "1", 1);
    iniciar(menu_vertical(5, ""));
    struct Caso {
        bool mueve;
        std::vector<int> pasos;  // frames with a new injected step
    } casos[] = {{true, {1, 5, 9, 13}}, {false, {1, 15, 29, 43, 57, 71, 85, 99, 113}}};
    for (const Caso &c : casos) {
        juego_mueve = c.mueve;
        cursor(0);
        mods_cuadro_contador += 100;
        for (int i = 0; i < 3; i++) cuadro(0);
        // Up from 0 wraps to the last button (4): a walk of steps down.
        std::vector<int> pasos;
        uint16_t antes = 0;
        std::string r = prueba_registro([&] {
            for (int f = 1; f <= 130; f++) {
                uint16_t s = cuadro(f == 1 ? 0x0010 : 0);
                if ((s & 0x0040) && !(antes & 0x0040)) pasos.push_back(f);
                antes = s;
            }
        });
        EXPECT_EQ(pasos, c.pasos) << c.mueve;
        EXPECT_TRUE(prueba_tiene(r, c.mueve ? "llegó a 4" : "llegó a 0")) << r;
        EXPECT_EQ(menuhd_navegacion().destino, -1);
    }
    juego_mueve = true;
}

TEST_F(MenuHdPrueba, EmpateSinElegido) {
    iniciar(menu_vertical());
    cuadro(0);
    // The game shows two highlighted entries in one frame: no highlight, directions taken.
    mods_cuadro_contador++;
    dibujar(sprite(200, 0, 32, 8, 110, 30));
    dibujar(sprite(210, 0, 32, 8, 110, 70));
    for (int i = 2; i < 5; i++) dibujar(sprite(10 * i, 0, 32, 8, 110, 30 + 40 * i));
    sacar();
    EXPECT_EQ(menuhd_filtro_mando(0, 0x0040 | 0x4000), 0x4000);
    EXPECT_EQ(menuhd_filtro_mando(0, 0x0040 | 0x4000), 0x4000);  // a second call in the frame
    EXPECT_EQ(cursor(), 0);
    // With the game busy (word 0x80184598 set) and the cursor agreeing: the pad goes through.
    m.w32(0x80184598, 1);
    EXPECT_EQ(cuadro(0x0040), 0x0040);
    m.w32(0x80184598, 0);
    // Online: navigation is off, the buttons still draw.
    setenv("TESSARN_RED_SALA", "sala", 1);
    iniciar(menu_vertical());
    mods_cuadro_contador++;
    dibujar_menu();
    EXPECT_FALSE(sacar().empty());
    EXPECT_EQ(menuhd_filtro_mando(0, 0x0040), 0x0040);
}

TEST_F(MenuHdPrueba, ExtraOraculo) {
    // The second menu (entries 5..9) with the extra "oraculo" at its right.
    base = 5;
    iniciar(menu_vertical(5, "ids", R"(, "extras": [{"id": "oraculo", "off": "menu/extra.png",
        "on": "menu/on.png", "cx": 300, "cy": 34, "w": 30, "h": 30}])", 5));
    cursor(5);
    cuadro(0);
    cuadro(0);
    EXPECT_EQ(menuhd_diseno().botones[5].visto, mods_cuadro_contador);
    // Right from entry 5 goes to the extra: the game's cursor goes one entry away (6)
    // and one injected Up brings it back.
    EXPECT_EQ(cuadro(0x0020), 0x0010);
    EXPECT_EQ(menuhd_navegacion().extra_elegido, 5);
    EXPECT_EQ(aspecto(6), 13);
    EXPECT_EQ(cursor(), 5);
    for (int i = 0; i < 20; i++) cuadro(0);
    EXPECT_EQ(cursor(), 5);
    EXPECT_EQ(menuhd_navegacion().extra_elegido, 5);
    // CONFIRM opens the Oracle and is withheld from the game.
    EXPECT_EQ(cuadro(0x4000 | 0x0200), 0x0200);
    EXPECT_EQ(oraculo_falso_aperturas, 1u);
    cuadro(0);
    // With the menu gone, CONFIRM still opens it during the 30 frames after.
    for (int i = 0; i < 20; i++) cuadro(0, false);
    std::string r = prueba_registro([&] { EXPECT_EQ(cuadro(0x0008, false), 0); });
    EXPECT_EQ(oraculo_falso_aperturas, 2u);
    EXPECT_TRUE(prueba_tiene(r, "«oraculo» elegido")) << r;
    for (int i = 0; i < 12; i++) cuadro(0, false);
    EXPECT_EQ(cuadro(0x4000, false), 0x4000);
    EXPECT_EQ(oraculo_falso_aperturas, 2u);
    EXPECT_EQ(menuhd_navegacion().extra_elegido, -1);
    // Left goes back to a button and drops the extra.
    cuadro(0);
    cuadro(0);
    EXPECT_EQ(cuadro(0x0020), 0x0010);
    cuadro(0);
    cuadro(0x0080);
    EXPECT_EQ(menuhd_navegacion().extra_elegido, -1);
}

// ---- START past the title ----

TEST_F(MenuHdPrueba, PulsarStart) {
    int32_t contador = 0;
    bus_escribir8(&m.ctx, 0x80184597, 0x80);
    EXPECT_EQ(menuhd_pulsar_start(&contador), 1);
    EXPECT_EQ(contador, 0);
    mods_cuadro_contador++;
    EXPECT_EQ(entrada_filtro_mando(0), 0);
    bus_escribir8(&m.ctx, 0x80184597, 0x7F);
    std::vector<int> pulsados;
    std::string r;
    int fin = -1;
    uint16_t antes = 0;
    for (int f = 0; f < 1000 && fin < 0; f++) {
        mods_cuadro_contador++;
        int32_t k = 0;
        r += prueba_registro([&] { k = menuhd_pulsar_start(&contador); });
        uint16_t b = mods_filtro_mando(0, 0);  // the injection through the whole pad chain
        if ((b & 0x0008) && !(antes & 0x0008)) pulsados.push_back(f);
        antes = b;
        if (k) fin = f;
    }
    std::vector<int> esperados;
    for (int f = 0; f <= 900; f += 60) esperados.push_back(f);
    EXPECT_EQ(pulsados, esperados);
    EXPECT_EQ(fin, 900);
    EXPECT_TRUE(prueba_tiene(r, "portada: el menú de inicio no se abrió con START; sigo igual")) << r;
    // Held for 4 frames by the injection.
    mods_cuadro_contador += 100;
    contador = 0;
    menuhd_pulsar_start(&contador);
    int cuadros = 0;
    for (int f = 0; f < 10; f++) {
        mods_cuadro_contador++;
        cuadros += (mods_filtro_mando(0, 0) & 0x0008) != 0;
    }
    EXPECT_EQ(cuadros, 4);
    // Opening stops it at once.
    bus_escribir8(&m.ctx, 0x80184597, 0x80);
    EXPECT_EQ(menuhd_pulsar_start(&contador), 1);
    EXPECT_EQ(contador, 1);
}

}  // namespace
