// The wait view over the synthetic duel in this process: refusals, the grid for both
// own sides, the cell rules, the cursor and the card-info state, the fades, the
// redraw policy (signature, clock band, slow lines), the streamer's cover zones and
// what espera_cerrar frees.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "mods/efectos.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/red/pantallas_apoyo.h"
#include "red/pantallas/pantallas.h"
#include "red/red.h"

namespace {

using namespace pantallas_prueba;

struct Espera : testing::Test {
    MaquinaPrueba m;
    DueloSintetico d;
    int antes = 0;
    void SetUp() override {
        antes = lienzos_vivos();
        mods_contexto = &m.ctx;
        pantallas_reloj = reloj;
        pantallas_con_opengl = con_gl;
        paso_us = 0;
        d.escribir(m);
        packs_cargar();  // the canvases' provider
    }
    void TearDown() override {
        espera_cerrar();
        espera_espectador(0);
        EXPECT_EQ(lienzos_vivos(), antes) << "espera_cerrar frees every canvas";
        packs_liberar();
        mods_contexto = nullptr;
        pantallas_reloj = plataforma_microsegundos;
        pantallas_con_opengl = gpu_con_opengl;
    }
    VistaEsperaPrueba vista() {
        VistaEsperaPrueba v;
        espera_prueba_leer(&v);
        return v;
    }
    void cuadros(int n, int mostrar = 1, int lado = 0, uint16_t b = 0) {
        for (int i = 0; i < n; i++) espera_cuadro(mostrar, lado, b);
    }
    int32_t nivel_final(int32_t *alfa = nullptr) {
        uint32_t id = 0;
        int32_t a = 0, n = 0;
        hd_imagen_final(&id, nullptr, nullptr, nullptr, nullptr, &a, &n);
        if (alfa) *alfa = a;
        return id ? n : -1;
    }
};

TEST_F(Espera, SinContextoOSinOpenGLNoCambiaNada) {
    mods_contexto = nullptr;
    EXPECT_EQ(espera_cuadro(1, 0, 0), -1);
    EXPECT_EQ(espera_cuadro(0, 0, 0), 0);
    mods_contexto = &m.ctx;
    pantallas_con_opengl = sin_gl;
    EXPECT_EQ(espera_cuadro(1, 0, 0), -1);
    EXPECT_EQ(espera_cuadro(0, 0, 0), 0);
    EXPECT_EQ(vista().estado, 0u);
    EXPECT_EQ(vista().lienzo, 0u);
    EXPECT_EQ(lienzos_vivos(), antes);
    pantallas_con_opengl = con_gl;
    hd_fijar_proveedor_directo(nullptr);  // the mod layer off: no packs loaded
    EXPECT_EQ(espera_cuadro(1, 0, 0), 1);
    EXPECT_NE(vista().lienzo, 0u);
    const uint8_t *(*directo)(IdImagenHd, int32_t *, int32_t *) = nullptr;
    hd_proveedores(nullptr, nullptr, &directo);
    ASSERT_NE(directo, nullptr) << "the canvas reaches the renderer";
    int32_t w = 0, h = 0;
    EXPECT_EQ(directo(vista().lienzo, &w, &h), lienzo_pixeles(vista().lienzo, nullptr, nullptr));
}

// Rows and columns to field slots for own side 0 and 1: the rival's rows mirrored on
// top; the centres of the field panel.
TEST_F(Espera, CuadriculaDeAmbosLados) {
    for (int s = 5; s < 30; s++)
        if (s % 15 >= 5) d.colocar(s, 100 + s, s < 15 ? 10 + s : 40 + s);
    d.escribir(m);
    for (int lado : {0, 1}) {
        SCOPED_TRACE(lado);
        espera_cerrar();
        espera_cuadro(1, lado, 0);
        int p = lado, q = 1 - lado;
        for (int k = 0; k < 5; k++) {
            int esperadas[4] = {15 * q + 10 + (4 - k), 15 * q + 5 + (4 - k), 15 * p + 5 + k, 15 * p + 10 + k};
            for (int fila = 0; fila < 4; fila++) {
                CeldaEspera c = espera_celda(fila, k);
                EXPECT_EQ(c.casilla, esperadas[fila]) << fila << "," << k;
                EXPECT_EQ(c.carta, (uint32_t)(100 + esperadas[fila]));
                EXPECT_EQ(c.propia, fila >= 2);
                float x = 0, y = 0;
                // The slot's own zone column; the rival's, mirrored, lands over the same x.
                EXPECT_EQ(espera_posicion_casilla(c.casilla, &x, &y), fila >= 2 ? k : 4 - k);
                float xw = fila >= 2 ? 60 + 70 * k : 340 - 70 * (4 - k);
                float yw = fila == 0 ? 54 : fila == 1 ? 120 : fila == 2 ? 310 : 376;
                EXPECT_NEAR(x, xw * 0.38139534f + 4, 1e-4);
                EXPECT_NEAR(y, yw * 0.38139534f + 3, 1e-4);
            }
            CeldaEspera h = espera_celda(4, k);
            EXPECT_FALSE(h.vacia);
            EXPECT_EQ(h.casilla, -1);
            EXPECT_TRUE(h.propia);
            EXPECT_EQ(h.carta, d.mazo[d.jugadores[p].mano[k]].carta);
        }
        EXPECT_TRUE(espera_celda(5, 0).vacia);
        EXPECT_TRUE(espera_celda(-1, 0).vacia);
    }
}

TEST_F(Espera, ReglasDeLasCeldas) {
    d.colocar(20, 300, 50);  // rival monster, face up
    d.casillas[20].atk = 100, d.casillas[20].def = 900;
    d.casillas[20].bono = -150, d.casillas[20].bono2 = -50;
    d.colocar(21, 301, 51, DueloSintetico::BOCA_ABAJO);  // rival face down
    d.colocar(6, 302, 6, DueloSintetico::BOCA_ABAJO);    // own face down
    d.colocar(7, 303, 7);
    d.casillas[7].bono = 300, d.casillas[7].bono2 = 20;
    d.jugadores[0].mano[1] = 80;                 // no entry
    d.mazo[d.jugadores[0].mano[2]].carta = 723;  // no card
    d.mazo[d.jugadores[0].mano[3]].carta = 0;
    d.escribir(m);
    espera_cuadro(1, 0, 0);
    CeldaEspera a = espera_celda_casilla(20, false);
    EXPECT_EQ(a.bono, -200);
    EXPECT_EQ(a.atk, 0) << "clamped at 0";
    EXPECT_EQ(a.def, 700);
    EXPECT_FALSE(a.oculta);
    EXPECT_TRUE(espera_celda_casilla(21, false).oculta);
    EXPECT_FALSE(espera_celda_casilla(6, true).oculta);
    CeldaEspera b = espera_celda_casilla(7, true);
    EXPECT_EQ(b.atk, d.casillas[7].atk + 320);
    EXPECT_TRUE(espera_celda(4, 1).vacia);
    EXPECT_TRUE(espera_celda(4, 2).vacia);
    EXPECT_TRUE(espera_celda(4, 3).vacia);
    EXPECT_FALSE(espera_celda(4, 4).vacia);
    // Battle marks: a card the game hides while it fights (bit 15 off, bit 10 on)
    // shows during phase 9 only when it was there before.
    auto banderas = [&](int s, uint16_t b) { bus_escribir16(&m.ctx, duelo_dir_casilla(s) + 0x16, b); };
    auto fase = [&](int f) { bus_escribir8(&m.ctx, 0x8009B23Au, (uint32_t)f); };
    fase(4);
    espera_cuadro(1, 0, 0);
    fase(9);
    banderas(7, 0x0400);
    banderas(8, 0x0400);  // was never present
    espera_cuadro(1, 0, 0);
    EXPECT_FALSE(espera_celda_casilla(7, true).vacia);
    EXPECT_EQ(espera_celda_casilla(7, true).banderas & 0x8000, 0x8000u);
    EXPECT_TRUE(espera_celda_casilla(8, true).vacia);
    fase(4);
    espera_cuadro(1, 0, 0);
    EXPECT_TRUE(espera_celda_casilla(7, true).vacia) << "marks cleared out of phase 9";
    // A spectator sees no hand and every face-down card hidden.
    espera_cerrar();
    espera_espectador(1);
    espera_cuadro(0, 1, 0xFFFF);
    EXPECT_EQ(vista().fila, -1);
    EXPECT_TRUE(espera_celda_casilla(6, true).oculta);
    EXPECT_TRUE(espera_celda(4, 0).vacia);
}

TEST_F(Espera, CursorYFicha) {
    for (int i = 0; i < 5; i++) d.jugadores[0].mano[i] = 255;
    d.colocar(21, 301, 51, DueloSintetico::BOCA_ABAJO);  // rival face down: row 1, column 3
    d.colocar(6, 302, 6, DueloSintetico::BOCA_ABAJO);    // own face down: row 2, column 1
    d.escribir(m);
    espera_cuadro(1, 0, BOTON_DERECHA);  // held at opening: not an edge
    EXPECT_EQ(vista().fila, 4);
    EXPECT_EQ(vista().columna, 0);
    espera_cuadro(1, 0, 0);
    espera_cuadro(1, 0, BOTON_DERECHA | BOTON_ARRIBA);
    EXPECT_EQ(vista().fila, 3);
    EXPECT_EQ(vista().columna, 1);
    struct Paso {
        uint16_t botones;
        int fila, columna;
        bool ficha;
    } pasos[] = {
        {BOTON_TRIANGULO, 3, 1, false},                       // empty cell
        {BOTON_ARRIBA, 2, 1, false}, {BOTON_TRIANGULO, 2, 1, true},  // own face-down card
        {BOTON_ARRIBA, 2, 1, true},                           // no moving while open
        {BOTON_CIRCULO, 2, 1, false}, {BOTON_TRIANGULO, 2, 1, true}, {BOTON_CRUZ, 2, 1, false},
        {BOTON_ARRIBA, 1, 1, false}, {BOTON_DERECHA, 1, 2, false}, {BOTON_DERECHA, 1, 3, false},
        {BOTON_TRIANGULO, 1, 3, false},                       // the rival's hidden card
        {BOTON_ARRIBA, 0, 3, false}, {BOTON_ARRIBA, 0, 3, false}, {BOTON_IZQUIERDA, 0, 2, false},
    };
    for (const Paso &p : pasos) {
        espera_cuadro(1, 0, p.botones);
        espera_cuadro(1, 0, 0);
        EXPECT_EQ(vista().fila, p.fila);
        EXPECT_EQ(vista().columna, p.columna);
        EXPECT_EQ(vista().ficha_abierta, p.ficha) << p.botones;
    }
}

TEST_F(Espera, FundidosDeEntradaYSalida) {
    for (int k = 1; k <= 10; k++) {
        EXPECT_EQ(espera_cuadro(1, 0, 0), 1);
        int32_t alfa = 0;
        EXPECT_EQ(nivel_final(&alfa), 255 * k / 10) << k;
        EXPECT_EQ(alfa, 255);
    }
    EXPECT_EQ(vista().estado, 2u);
    for (int k = 1; k <= 14; k++) {
        EXPECT_EQ(espera_cuadro(0, 0, 0), k < 14 ? 1 : 0);
        int32_t alfa = 0;
        int32_t n = nivel_final(&alfa);
        if (k < 14) {
            EXPECT_EQ(alfa, 255 - 255 * k / 14) << k;
            EXPECT_EQ(n, 255);
        } else {
            EXPECT_EQ(n, -1) << "the final image off";
            EXPECT_EQ(alfa, 0);
        }
    }
    EXPECT_EQ(espera_cuadro(0, 0, 0), 0);
    // A fade-out asked to show again is shown at once.
    cuadros(12);
    cuadros(3, 0);
    EXPECT_EQ(vista().estado, 3u);
    espera_cuadro(1, 0, 0);
    EXPECT_EQ(vista().estado, 2u);
    EXPECT_EQ(nivel_final(), 255);
}

// The signature recomposes on a visible change only; a clock change alone rewrites the
// top band; with the card page open it recomposes; LP losses during the fade-in are
// not recorded; slow compositions are said at most 5 times.
TEST_F(Espera, RedibujoSoloCuandoCambia) {
    espera_reloj(90, 0);
    cuadros(12);
    uint32_t c0 = vista().composiciones;
    EXPECT_EQ(c0, 1u);
    cuadros(5);
    EXPECT_EQ(vista().composiciones, c0);
    uint64_t f0 = espera_firma();
    bus_escribir16(&m.ctx, duelo_dir_jugador(1) + JUGADOR_LP, 7000);
    EXPECT_NE(espera_firma(), f0);
    cuadros(1);
    EXPECT_EQ(vista().composiciones, c0 + 1);
    EXPECT_EQ(vista().lp_perdida[1], 1000);
    cuadros(70);  // the loss's flash is over
    // The clock: only the top 10-unit band of the canvas changes.
    int32_t w = 0, h = 0;
    uint8_t *p = lienzo_pixeles(vista().lienzo, &w, &h);
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> antes(p, p + (size_t)w * h * 4);
    espera_reloj(89, 0);
    cuadros(1);
    EXPECT_EQ(vista().composiciones, c0 + 1);
    EXPECT_EQ(vista().bandas, 1u);
    size_t banda = (size_t)w * 40 * 4;
    EXPECT_EQ(memcmp(antes.data() + banda, p + banda, antes.size() - banda), 0);
    espera_reloj(-1, 0);  // the clock stops: a visible change
    cuadros(1);
    EXPECT_EQ(vista().composiciones, c0 + 2);
    // With the card page open a clock tick recomposes.
    espera_cuadro(1, 0, BOTON_TRIANGULO);  // the cursor is on a hand card
    ASSERT_TRUE(vista().ficha_abierta);
    espera_reloj(30, 0);
    cuadros(1);
    espera_reloj(29, 0);
    uint32_t c1 = vista().composiciones, b1 = vista().bandas;
    cuadros(1);
    EXPECT_EQ(vista().composiciones, c1 + 1);
    EXPECT_EQ(vista().bandas, b1);
    // Losses while the view fades in are not kept.
    espera_cerrar();
    cuadros(1);
    bus_escribir16(&m.ctx, duelo_dir_jugador(0) + JUGADOR_LP, 5000);
    cuadros(1);
    EXPECT_EQ(vista().lp_perdida[0], 0);
    cuadros(10);
    bus_escribir16(&m.ctx, duelo_dir_jugador(0) + JUGADOR_LP, 4000);
    cuadros(1);
    EXPECT_EQ(vista().lp_perdida[0], 1000);
    // Every composition takes 20 ms on this clock: five lines, no more.
    paso_us = 10000;
    int nivel = registro_nivel;
    registro_nivel = 2;
    testing::internal::CaptureStderr();
    for (int k = 0; k < 8; k++) {
        bus_escribir16(&m.ctx, duelo_dir_jugador(0) + JUGADOR_LP, (uint32_t)(3000 - k));
        cuadros(1);
    }
    std::string log = testing::internal::GetCapturedStderr();
    registro_nivel = nivel;
    size_t n = 0;
    for (size_t i = log.find("vista de espera: redibujo de 10.0 ms (lienzo 1280x960)"); i != std::string::npos;
         i = log.find("vista de espera: redibujo de", i + 1))
        n++;
    EXPECT_EQ(n, 0u) << "10 ms is not slow";
    paso_us = 20000;
    testing::internal::CaptureStderr();
    registro_nivel = 2;
    for (int k = 0; k < 8; k++) {
        bus_escribir16(&m.ctx, duelo_dir_jugador(0) + JUGADOR_LP, (uint32_t)(2000 - k));
        cuadros(1);
    }
    log = testing::internal::GetCapturedStderr();
    registro_nivel = nivel;
    for (size_t i = log.find("vista de espera: redibujo de 20.0 ms (lienzo 1280x960)"); i != std::string::npos;
         i = log.find("vista de espera: redibujo de", i + 1))
        n++;
    EXPECT_EQ(n, 5u) << log;
}

// A clock tick while a choice menu is up recomposes in full: the engine-drawn menu of
// either side, and the game's own menu (its handler's record byte +5 set).
TEST_F(Espera, MenuDeEleccionRecomponeEnTodo) {
    d.colocar(20, 302, 46);  // the rival's monster: a take-control candidate
    d.escribir(m);
    red_prueba_fijar(1, 0);
    ContadoresEfectos contadores = efectos_contadores;
    efectos_contadores.activo_config = 1;
    efectos_contadores.cartas_busca = 1;
    // The game's menu handler loads its record with lui/ori into t0.
    const uint32_t manejador = 0x801E8000u, registro_menu = 0x801E8100u;
    bus_escribir32(&m.ctx, manejador, 0x3C08801Eu);      // lui t0, 0x801E
    bus_escribir32(&m.ctx, manejador + 4, 0x35088100u);  // ori t0, t0, 0x8100
    bus_escribir32(&m.ctx, JUEGO_MENU_ACTUAL, manejador);
    int segundos = 90;
    auto tic = [&] {
        espera_reloj(--segundos, 0);
        VistaEsperaPrueba v = vista();
        cuadros(1);
        return std::pair{vista().composiciones - v.composiciones, vista().bandas - v.bandas};
    };
    espera_reloj(segundos, 0);
    cuadros(12);
    EXPECT_EQ(tic(), (std::pair{0u, 1u})) << "nothing open: the band only";
    struct Caso {
        const char *que;
        int lado;  // engine-drawn menu's side, -1 none
        bool juego;
    } casos[] = {{"own engine menu", 0, false}, {"rival's engine menu", 1, false}, {"game's own menu", -1, true}};
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.que);
        efectos_duelo.menu_abierto = c.lado >= 0;
        efectos_duelo.menu_lado = (uint8_t)(c.lado < 0 ? 0 : c.lado);
        efectos_duelo.menu_tipo = 1;
        bus_escribir8(&m.ctx, registro_menu + 5, c.juego ? 1 : 0);
        ASSERT_EQ(efectos_menu_remoto_lado(), c.lado);
        ASSERT_EQ(efectos_menu_juego_abierto(), c.juego ? 1 : 0);
        cuadros(1);  // the opening itself is a visible change
        for (int k = 0; k < 2; k++) EXPECT_EQ(tic(), (std::pair{1u, 0u}));
        efectos_duelo.menu_abierto = 0;
        bus_escribir8(&m.ctx, registro_menu + 5, 0);
        cuadros(1);
        EXPECT_EQ(tic(), (std::pair{0u, 1u})) << "closed: the band again";
    }
    efectos_contadores = contadores;
    red_prueba_fijar(-1, 0);
}

// The game view's card page: the slot under each side's cursor by phase and
// subestado, what it opens on, and the one full-screen cover zone while it (or the
// game's own held info screen) is up, with the wait view up or off.
TEST_F(Espera, FichaDeLaVistaDelJuego) {
    struct Caso {
        int fase, turno, subestado, mano, columna, fila, objetivo, lado;
        int32_t casilla;
    } casos[] = {
        {4, 0, 0, 2, 0, 0, 0, 0, 2},   {4, 1, 0, 3, 0, 0, 0, 1, 18},  {4, 1, 0, 3, 0, 0, 0, 0, -1},
        {4, 0, 0, 5, 0, 0, 0, 0, -1},  {5, 0, 0, 0, 1, 2, 0, 0, 6},   {5, 0, 0, 0, 1, 3, 0, 0, 11},
        {5, 0, 0, 0, 1, 0, 0, 0, 28},  {5, 0, 0, 0, 1, 1, 0, 0, 23},  {5, 1, 0, 0, 1, 1, 0, 1, 8},
        {5, 1, 0, 0, 4, 2, 0, 1, 24},  {5, 0, 0, 0, 5, 2, 0, 0, -1},  {5, 0, 0, 0, 1, 4, 0, 0, -1},
        {5, 0, 6, 0, 1, 2, 2, 0, 22},  {5, 1, 6, 0, 1, 2, 0, 1, 9},   {5, 0, 6, 0, 1, 2, 5, 0, -1},
        {6, 0, 0, 2, 1, 2, 0, 0, -1},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(testing::Message() << "fase " << c.fase << " lado " << c.lado << " -> " << c.casilla);
        duelo_fijar_global(&m.ctx, GLOBAL_FASE, (uint32_t)c.fase);
        duelo_fijar_global(&m.ctx, GLOBAL_TURNO, (uint32_t)c.turno);
        duelo_fijar_global(&m.ctx, GLOBAL_SUBESTADO, (uint32_t)c.subestado);
        duelo_fijar_lado(&m.ctx, c.lado, LADO_MANO, (uint32_t)c.mano);
        duelo_fijar_lado(&m.ctx, c.lado, LADO_COLUMNA_F5, (uint32_t)c.columna);
        duelo_fijar_lado(&m.ctx, c.lado, LADO_FILA_F5, (uint32_t)c.fila);
        bus_escribir8(&m.ctx, duelo_dir_lado(c.lado) + 0x63, (uint32_t)c.objetivo);
        EXPECT_EQ(espera_casilla_cursor(c.lado), c.casilla);
    }
    // What it opens on, side 0 in its field phase: an empty zone and the rival's
    // face-down card no, an own face-down card and a hand card yes.
    d.colocar(6, 302, 6, DueloSintetico::BOCA_ABAJO);
    d.colocar(21, 302, 46, DueloSintetico::BOCA_ABAJO);
    d.escribir(m);
    duelo_fijar_global(&m.ctx, GLOBAL_FASE, 5);
    auto abrir_en = [&](int columna, int fila) {
        duelo_fijar_lado(&m.ctx, 0, LADO_COLUMNA_F5, (uint32_t)columna);
        duelo_fijar_lado(&m.ctx, 0, LADO_FILA_F5, (uint32_t)fila);
        return espera_ficha_abrir(0);
    };
    CeldaEspera celda{};
    EXPECT_FALSE(abrir_en(0, 2)) << "empty zone";
    EXPECT_FALSE(abrir_en(3, 1)) << "the rival's face-down card (slot 21)";
    EXPECT_FALSE(espera_ficha_tapa(&celda));
    ASSERT_TRUE(abrir_en(1, 2)) << "own face-down card (slot 6)";
    ASSERT_TRUE(espera_ficha_tapa(&celda));
    EXPECT_EQ(celda.carta, 302u);
    EXPECT_EQ(celda.casilla, 6);
    espera_ficha_cerrar();
    duelo_fijar_global(&m.ctx, GLOBAL_FASE, 4);
    duelo_fijar_lado(&m.ctx, 0, LADO_MANO, 1);
    ASSERT_TRUE(espera_ficha_abrir(0)) << "hand card";
    espera_ficha_tapa(&celda);
    EXPECT_EQ(celda.carta, espera_celda_mano(0, 1).carta);
    EXPECT_EQ(celda.casilla, -1);
    // Cover zones: one full-screen zone from maximo 1, with the wait view off or up.
    ZonaTapar z[4];
    bool mostrada = true;
    ASSERT_EQ(espera_zonas_tapar(z, 1, &mostrada), 1);
    EXPECT_FALSE(mostrada);
    EXPECT_EQ(z[0].x, 0);
    EXPECT_EQ(z[0].y, 0);
    EXPECT_EQ(z[0].ancho, 320);
    EXPECT_EQ(z[0].alto, 240);
    EXPECT_EQ(z[0].cartas, 1);
    EXPECT_EQ(espera_zonas_tapar(z, 0, &mostrada), -1) << "no room: the view is off";
    espera_ficha_cerrar();
    EXPECT_EQ(espera_zonas_tapar(z, 4, &mostrada), -1);
    espera_ficha_juego(1);
    cuadros(1);
    ASSERT_EQ(espera_zonas_tapar(z, 4, &mostrada), 1) << "the game's held info screen";
    EXPECT_EQ(z[0].ancho, 320);
    espera_espectador(1);
    EXPECT_EQ(espera_zonas_tapar(z, 4, &mostrada), -1) << "spectator";
    espera_espectador(0);
    espera_cerrar();
    EXPECT_FALSE(espera_ficha_tapa(nullptr)) << "the duel's end closes both";
}

TEST_F(Espera, ZonasParaTapar) {
    ZonaTapar z[4];
    bool mostrada = true;
    EXPECT_EQ(espera_zonas_tapar(z, 4, &mostrada), -1) << "view off";
    EXPECT_FALSE(mostrada);
    d.colocar(6, 302, 6, DueloSintetico::BOCA_ABAJO);  // own face down: row 2, column 1
    d.escribir(m);
    espera_cuadro(1, 0, 0);  // cursor on the first hand card
    EXPECT_EQ(espera_zonas_tapar(z, 2, &mostrada), -1);
    ASSERT_EQ(espera_zonas_tapar(z, 4, &mostrada), 3);
    EXPECT_TRUE(mostrada);
    const ZonaTapar tres[3] = {{0, 167, 320, 51, 5}, {4, 216, 312, 23, 0}, {185, 7, 110, 117, 1}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(z[i].x, tres[i].x);
        EXPECT_EQ(z[i].y, tres[i].y);
        EXPECT_EQ(z[i].ancho, tres[i].ancho);
        EXPECT_EQ(z[i].alto, tres[i].alto);
        EXPECT_EQ(z[i].cartas, tres[i].cartas);
    }
    espera_cuadro(1, 0, BOTON_TRIANGULO);
    ASSERT_EQ(espera_zonas_tapar(z, 4, &mostrada), 1) << "the page over a secret card";
    EXPECT_EQ(z[0].ancho, 320);
    EXPECT_EQ(z[0].alto, 240);
    EXPECT_EQ(z[0].cartas, 1);
    espera_cuadro(1, 0, BOTON_CIRCULO);
    espera_cuadro(1, 0, BOTON_ARRIBA);
    espera_cuadro(1, 0, 0);
    espera_cuadro(1, 0, BOTON_ARRIBA);
    espera_cuadro(1, 0, 0);
    espera_cuadro(1, 0, BOTON_DERECHA);
    EXPECT_EQ(espera_zonas_tapar(z, 4, &mostrada), 3) << "own face-down card";
    espera_cuadro(1, 0, BOTON_ARRIBA);  // row 1: the rival's empty zone
    ASSERT_EQ(espera_zonas_tapar(z, 4, &mostrada), 1);
    EXPECT_EQ(z[0].y, 167);
    cuadros(14, 0);
    EXPECT_EQ(espera_zonas_tapar(z, 4, &mostrada), -1);
    EXPECT_FALSE(mostrada);
    espera_espectador(1);
    cuadros(1);
    EXPECT_EQ(espera_zonas_tapar(z, 4, &mostrada), -1) << "spectator";
}

}  // namespace
