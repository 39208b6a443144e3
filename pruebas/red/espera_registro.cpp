// The duel log over scripted changes of the synthetic duel: the sentences in English
// and Spanish, compared line by line with what the rules give for each sequence;
// the timing windows (control change, activation de-duplication, equip, LP settling),
// the ring, the tags and the big reveal it starts in the wait view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/comun/nombres_juego.h"
#include "pruebas/red/pantallas_apoyo.h"
#include "red/pantallas/pantallas.h"

namespace {

using namespace pantallas_prueba;
using Lineas = std::vector<std::string>;

// Cards of the scripts: monsters 100..109, a fusion 150, spell 200, trap 210, equip 230.
constexpr int FUSION = 150, MAGIA = 200, TRAMPA = 210, EQUIPO = 230, SIN_NOMBRE = 109;
const char *const NOMBRES[] = {"Alba", "Bruma", "Cardo", "Duna", "Eco", "Faro", "Gris", "Hiedra", "Iris"};

struct Registro : testing::Test {
    MaquinaPrueba m;
    DueloSintetico d;
    uint32_t leidas = 0;
    void SetUp() override {
        mods_contexto = &m.ctx;
        pantallas_con_opengl = con_gl;
        for (int c = 100; c < 110; c++) d.carta(c, {1000 + 100 * (c - 100), 800, 1, 2, 0}, 4);
        d.carta(FUSION, {2500, 2000, 3, 4, 0}, 7);
        d.carta(MAGIA, {0, 0, 0, 0, 20}, 0);
        d.carta(TRAMPA, {0, 0, 0, 0, 21}, 0);
        d.carta(EQUIPO, {0, 0, 0, 0, 23}, 0);
        for (int k = 0; k < 5; k++) {
            d.mazo[k].carta = (uint16_t)(100 + k), d.jugadores[0].mano[k] = (uint8_t)k;
            d.mazo[40 + k].carta = (uint16_t)(105 + k), d.jugadores[1].mano[k] = (uint8_t)(40 + k);
        }
        d.mazo[10].carta = MAGIA, d.mazo[11].carta = EQUIPO, d.mazo[50].carta = TRAMPA;
        for (int s = 5; s < 30; s++) d.vaciar(s);
        d.escribir(m);
        NombresJuego n(&m.ctx);
        for (int c = 100; c < 109; c++) n.nombre(c, NOMBRES[c - 100]);
        n.nombre(FUSION, "Quimera");
        n.nombre(MAGIA, "Rayo");
        n.nombre(TRAMPA, "Cepo");
        n.nombre(EQUIPO, "Espada");
        idioma("en");
        espera_cerrar();
        espera_espectador(0);
    }
    void TearDown() override {
        espera_cerrar();
        espera_espectador(0);
        unsetenv("TESSARN_IDIOMA_APP");
        mods_contexto = nullptr;
        pantallas_con_opengl = gpu_con_opengl;
    }
    static void idioma(const char *i) { setenv("TESSARN_IDIOMA_APP", i, 1); }
    void tics(int n) {
        for (int i = 0; i < n; i++) espera_registro_cuadro();
    }
    void escribir_y(int n) {
        d.escribir(m);
        tics(n);
    }
    // The lines added since the last call.
    Lineas nuevas() {
        Lineas l;
        for (; leidas < espera_registro_cantidad(); leidas++) l.push_back(espera_registro_linea(leidas)->texto);
        return l;
    }
    void empezar() {
        espera_registro_lado(0);
        escribir_y(1);
        nuevas();
    }
    void jugar_de_mano(int lado, int k) { d.jugadores[lado].mano[k] = 255; }
};

TEST_F(Registro, ComienzoYTurnosEnDosIdiomas) {
    struct Caso {
        const char *idioma;
        Lineas esperadas;
    } casos[] = {
        {"en", {"The duel begins: You vs Opponent", "Turn 1: You", "End of turn", "Turn 2: Opponent"}},
        {"es", {"Empieza el duelo: Tú contra Rival", "Turno 1: Tú", "Fin del turno", "Turno 2: Rival"}},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.idioma);
        espera_cerrar();
        leidas = 0;
        idioma(c.idioma);
        d.fase(4), d.turno(0);
        d.lp(1, 0);  // no duel running yet
        escribir_y(3);
        EXPECT_EQ(espera_registro_cantidad(), 0u);
        d.lp(1, 8000);
        escribir_y(2);
        d.fase(10);
        escribir_y(2);
        d.turno(1), d.fase(2);
        escribir_y(2);
        EXPECT_EQ(nuevas(), c.esperadas);
        EXPECT_EQ(espera_registro_linea(0)->tipo, 3u);
        EXPECT_EQ(espera_registro_linea(2)->tipo, 0u);
    }
}

// Arrivals by what left the hand before: summon, fusion, nothing, a set, control change.
TEST_F(Registro, LlegadasAlCampo) {
    empezar();
    jugar_de_mano(0, 0);
    escribir_y(1);
    d.colocar(5, 100, 0);
    escribir_y(1);
    jugar_de_mano(0, 1), jugar_de_mano(0, 2);
    escribir_y(1);
    d.colocar(6, FUSION, 1);
    escribir_y(1);
    d.colocar(22, 107, 47);  // nothing left the rival's hand
    escribir_y(1);
    jugar_de_mano(0, 3);
    escribir_y(1);
    d.colocar(7, 103, 3, DueloSintetico::DEFENSA);
    escribir_y(1);
    jugar_de_mano(1, 0);
    escribir_y(1);
    d.colocar(21, 105, 40, DueloSintetico::BOCA_ABAJO);
    escribir_y(1);
    EXPECT_EQ(nuevas(), (Lineas{"You summons Alba", "You fuses Bruma + Cardo = Quimera",
                                "Hiedra arrives on Opponent's field", "You summons Duna in defense",
                                "Opponent sets a monster face-down"}));
    // The rival's monster shows up on the own side within 20 tics: one line, no departure.
    d.vaciar(22);
    escribir_y(10);
    d.colocar(8, 107, 47);
    escribir_y(40);
    EXPECT_EQ(nuevas(), (Lineas{"You takes control of Hiedra"}));
    // After 20 tics it has already left.
    d.vaciar(8);
    escribir_y(25);
    d.colocar(23, 107, 47);
    escribir_y(1);
    EXPECT_EQ(nuevas(), (Lineas{"Hiedra leaves You's field", "Hiedra arrives on Opponent's field"}));
    EXPECT_EQ(espera_registro_ultima_carta(), 107);
}

TEST_F(Registro, ActivacionesYEquipos) {
    empezar();
    // A spell played face up, then played again within 300 tics: one line.
    d.jugadores[0].mano[0] = 10;
    escribir_y(1);
    jugar_de_mano(0, 0);
    escribir_y(1);
    d.colocar(10, MAGIA, 10);
    escribir_y(5);
    d.vaciar(10);
    escribir_y(30);
    d.colocar(11, MAGIA, 10);
    escribir_y(5);
    EXPECT_EQ(nuevas(), (Lineas{"You activates Rayo"}));
    d.vaciar(11);
    // An equip face up: no line until the target's bonus changes within 300 tics.
    d.colocar(5, 100, 0);
    escribir_y(1);
    nuevas();
    d.colocar(12, EQUIPO, 11);
    escribir_y(50);
    EXPECT_EQ(nuevas(), Lineas{});
    d.casillas[5].bono = 500;
    escribir_y(1);
    EXPECT_EQ(nuevas(), (Lineas{"You equips Espada to Alba (+500)"}));
    // Without a change: the activation line after 300 tics.
    d.vaciar(12);
    escribir_y(30);
    d.colocar(13, EQUIPO, 11);
    escribir_y(300);
    EXPECT_EQ(nuevas(), Lineas{});
    escribir_y(1);
    EXPECT_EQ(nuevas(), (Lineas{"You activates Espada"})) << "300 tics after it arrived";
    // A bonus change with no equip: the stats line.
    d.casillas[5].bono = 300;
    escribir_y(1);
    EXPECT_EQ(nuevas(), (Lineas{"Alba: ATK 1300 / DEF 1100 (-200)"}));
}

TEST_F(Registro, DestruccionesEnCombateYFuera) {
    d.colocar(20, 106, 46, DueloSintetico::BOCA_ABAJO);
    d.colocar(21, 107, 47, DueloSintetico::BOCA_ABAJO);
    d.colocar(5, 100, 0);
    empezar();
    // Outside battle the face-down monster stays unnamed.
    d.vaciar(21);
    escribir_y(21);
    EXPECT_EQ(nuevas(), (Lineas{"Opponent's face-down monster is destroyed"}));
    escribir_y(200);
    // In battle: named. The game clears bit 15 of the fighting cards and keeps bit 10.
    d.fase(9);
    d.casillas[5].banderas = BANDERA_BOCA_ARRIBA;
    d.casillas[20].banderas = BANDERA_BOCA_ARRIBA | BANDERA_BOCA_ABAJO;
    escribir_y(1);
    EXPECT_EQ(nuevas(), (Lineas{"You attacks Gris with Alba"}));
    d.vaciar(20);
    escribir_y(5);
    d.fase(4);
    d.casillas[5].banderas = BANDERA_PRESENTE | BANDERA_BOCA_ARRIBA;
    escribir_y(30);
    EXPECT_EQ(nuevas(), (Lineas{"Opponent's Gris is destroyed"}));
}

TEST_F(Registro, PuntosDeVidaGanadorYAnillo) {
    empezar();
    d.lp(1, 7000);
    escribir_y(10);
    d.lp(1, 6500);
    escribir_y(30);
    EXPECT_EQ(nuevas(), Lineas{}) << "settles 30 tics after the last change";
    escribir_y(1);
    d.lp(0, 9000);
    escribir_y(31);
    EXPECT_EQ(nuevas(), (Lineas{"Opponent loses 1500 LP (6500 left)", "You gains 1000 LP (9000)"}));
    d.lp(1, (uint16_t)-200);
    escribir_y(31);
    d.lp(0, 0);
    escribir_y(31);
    EXPECT_EQ(nuevas(), (Lineas{"Opponent loses 6700 LP (0 left)", "You wins the duel!", "You loses 9000 LP (0 left)"}));
    EXPECT_EQ(espera_registro_linea(espera_registro_cantidad() - 2)->tipo, 4u);
    // The ring: the 49th line takes the first one's slot.
    uint32_t n = espera_registro_cantidad();
    for (uint32_t i = n; i < 49; i++) espera_registro_agregar(0, 0, "linea %u", i);
    EXPECT_EQ(espera_registro_linea(0), nullptr);
    EXPECT_STREQ(espera_registro_linea(1)->texto, "Turn 1: You");
    EXPECT_STREQ(espera_registro_linea(48)->texto, "linea 48");
}

// Names: a card without a name is "#id"; the spectator gets the players' names and
// its own tag; the rival's spell line starts one big reveal in the view, and the
// field comparison only adds the slot.
TEST_F(Registro, NombresEtiquetasYRevelacion) {
    packs_cargar();
    pantallas_reloj = reloj;
    d.escribir(m);
    espera_cuadro(1, 0, 0);
    jugar_de_mano(1, 4);
    d.escribir(m);
    espera_cuadro(1, 0, 0);
    nuevas();
    d.colocar(24, SIN_NOMBRE, 44);
    testing::internal::CaptureStderr();
    int nivel = registro_nivel;
    registro_nivel = 2;
    d.escribir(m);
    espera_cuadro(1, 0, 0);
    d.mazo[50].carta = TRAMPA;
    d.colocar(26, TRAMPA, 50);
    d.escribir(m);
    espera_cuadro(1, 0, 0);
    registro_nivel = nivel;
    std::string salida = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nuevas(), (Lineas{"Opponent summons #109", "Opponent activates Cepo"}));
    EXPECT_NE(salida.find("registro"), std::string::npos);
    EXPECT_NE(salida.find("Opponent activates Cepo"), std::string::npos);
    AnimacionEspera r[ANIMACIONES_ESPERA];
    espera_animaciones_leer(r, nullptr);
    int revelaciones = 0;
    for (const AnimacionEspera &a : r)
        if (a.carta == TRAMPA && a.tipo == 3) {
            revelaciones++;
            EXPECT_EQ(a.casilla, 26);
        }
    EXPECT_EQ(revelaciones, 1);
    espera_cerrar();
    packs_liberar();
    pantallas_reloj = plataforma_microsegundos;

    espera_espectador(1);
    espera_registro_nombres("Ana", "");
    leidas = 0;
    testing::internal::CaptureStderr();
    registro_nivel = 2;
    escribir_y(1);
    registro_nivel = nivel;
    salida = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nuevas(), (Lineas{"The duel begins: Ana vs Player 2", "Turn 1: Ana"}));
    EXPECT_NE(salida.find("espectador"), std::string::npos);
    espera_registro_nombres(nullptr, nullptr);
}

// The log counts its own tics, the view its frames: the log also runs while the view
// is off (no OpenGL), so the two counters part.
TEST_F(Registro, DosContadores) {
    pantallas_con_opengl = sin_gl;
    for (int i = 0; i < 5; i++) espera_cuadro(1, 0, 0);
    EXPECT_EQ(espera_registro_tic(), 5u);
    EXPECT_EQ(espera_registro_cantidad(), 2u);
}

}  // namespace
