// Speed multiplier, quality levels and the performance mode.
#include "pruebas/plataforma/apoyo_plataforma.h"

#include <fstream>
#include <sstream>

// Checks the speed, quality and performance rules by writing the fields of the global platform
// state and reading the answers back, with no window or engine started. The fixture zeroes that
// state and swaps the millisecond clock for a variable, so hold times are exact and need no
// waiting. Messages go to a test log that some cases compare word for word.
static uint64_t reloj_prueba;
static uint64_t reloj_fijo(void) { return reloj_prueba; }

struct Velocidad : ::testing::Test {
    void SetUp() override {
        memset(&plataforma, 0, sizeof plataforma);
        // Zeroing wiped these two fields, and zero would be wrong for both: the tests expect turbo
        // x2, and -1 means that no quality level is fixed, while 0 is a level.
        plataforma.turbo_factor = 2;
        plataforma.calidad_fija = -1;
        reloj_prueba = 1000;
        plataforma_ms = reloj_fijo;
        registro_prueba_abrir();
    }
    // The clock pointer is global, so later tests in the same program would see a frozen time if
    // it were not put back.
    void TearDown() override { plataforma_ms = [] { return SDL_GetTicks(); }; }
};

// The rows fix the priorities: the advance speed wins over the turbo key even when it is lower (2
// against 4), then a minimum can raise the result (2 with minimum 3 gives 3). The no-turbo setting
// forces 1 over everything, and a room drops the advance speed but keeps the minimum.
TEST_F(Velocidad, TablaDelMultiplicador) {
    struct Caso {
        const char *nombre;
        int sin_turbo, sala, avance, tecla, factor, minimo, turbo_minimo, esperado;
    } casos[] = {
        {"nada", 0, 0, 0, 0, 2, 0, 0, 1},
        {"avance", 0, 0, 4, 0, 2, 0, 0, 4},
        {"avance gana a la tecla", 0, 0, 2, 1, 4, 0, 0, 2},
        {"tecla con turbo x4", 0, 0, 0, 1, 4, 0, 0, 4},
        {"minimo de codigo", 0, 0, 2, 0, 2, 3, 0, 3},
        {"TURBO_MINIMO", 0, 0, 0, 0, 2, 0, 3, 3},
        {"SIN_TURBO gana a todo", 1, 0, 4, 1, 4, 3, 3, 1},
        {"sala: sin avance", 0, 1, 4, 0, 2, 0, 0, 1},
        {"sala: el minimo vale", 0, 1, 4, 0, 2, 2, 0, 2},
    };
    for (const Caso &c : casos) {
        plataforma.sin_turbo = c.sin_turbo;
        plataforma.sala = c.sala;
        plataforma.avance = c.avance;
        plataforma.turbo_tecla = c.tecla;
        plataforma.turbo_factor = c.factor;
        plataforma.turbo_minimo = c.turbo_minimo;
        // Set on each pass, zero included, so that one row's minimum does not leak into the next.
        plataforma_velocidad_minima(c.minimo);
        EXPECT_EQ(plataforma_velocidad(), c.esperado) << c.nombre;
        EXPECT_EQ(plataforma_factor_velocidad(), c.esperado) << c.nombre;
        if (c.sala && !c.sin_turbo) EXPECT_EQ(plataforma.avance, 0) << c.nombre;
    }
    plataforma_velocidad_minima(3);
    // A minimum of 1 is normal speed and limits nothing, so it is stored as 0.
    plataforma_velocidad_minima(1);  // clears
    EXPECT_EQ(plataforma.minimo_codigo, 0);
}

TEST_F(Velocidad, AjustesAlArrancar) {
    Ajustes a;
    a.poner("TESSARN_SIN_TURBO", "si");
    a.poner("TESSARN_TURBO_MINIMO", "3");
    a.poner("TESSARN_RED_SALA", "sala-1");
    plataforma_velocidad_iniciar();
    EXPECT_EQ(plataforma.sin_turbo, 1);
    EXPECT_EQ(plataforma.turbo_minimo, 3);
    EXPECT_EQ(plataforma.sala, 1);
}

// The touch button works as a turbo while held and as a tap when released early. The hold starts
// to count at 250 ms: 249 still gives speed 1, one more gives 4.
TEST_F(Velocidad, TurboTactilSostenidoYToque) {
    plataforma.turbo_factor = 4;
    plataforma.tactil.turbo = 1;
    EXPECT_EQ(plataforma_tactil_turbo_paso(), 0);
    reloj_prueba += 249;
    EXPECT_EQ(plataforma_velocidad(), 1);  // not held long enough yet
    reloj_prueba += 1;
    EXPECT_EQ(plataforma_velocidad(), 4);
    plataforma.tactil.turbo = 0;
    EXPECT_EQ(plataforma_tactil_turbo_paso(), 0);  // a long hold is no tap
    EXPECT_EQ(plataforma_velocidad(), 1);
    plataforma.tactil.turbo = 1;
    // This call lets the step see the new press, so that the release 100 ms later can be told from
    // a long hold.
    plataforma_tactil_turbo_paso();
    reloj_prueba += 100;
    plataforma.tactil.turbo = 0;
    EXPECT_EQ(plataforma_tactil_turbo_paso(), 1);
}

// The level is the base plus the steps down, and a higher number means lower quality: 2 + 1 gives
// 3, the lowest, so another step down changes nothing.
TEST_F(Velocidad, Calidad) {
    plataforma.calidad_base = 2;
    plataforma.bajadas = 1;
    EXPECT_EQ(plataforma_calidad(), 3);
    EXPECT_EQ(plataforma_sin_modelos(), 1);
    plataforma_calidad_bajar();
    EXPECT_EQ(plataforma.bajadas, 1);
    plataforma_calidad_subir();
    EXPECT_EQ(plataforma_calidad(), 2);
    EXPECT_TRUE(registro_tiene("plataforma: le sobra: la próxima vez abre en calidad baja"));
    plataforma_calidad_subir();  // no step-down left
    EXPECT_EQ(plataforma_calidad(), 2);
    plataforma.calidad_base = 0;
    plataforma_calidad_bajar();
    EXPECT_TRUE(registro_tiene("plataforma: va lento: la próxima vez abre en calidad media"));
    // With a fixed level the automatic step down is ignored, and the count stays at 1.
    plataforma.calidad_fija = 1;
    EXPECT_EQ(plataforma_calidad_fijada(), 1);
    plataforma_calidad_bajar();
    EXPECT_EQ(plataforma.bajadas, 1);
    EXPECT_EQ(plataforma_calidad(), 1);
    EXPECT_EQ(plataforma_sin_modelos(), 0);
    plataforma.sin_modelos = 1;
    EXPECT_EQ(plataforma_sin_modelos(), 1);
    EXPECT_STREQ(plataforma_nombre_calidad(3), "mínima");
}

TEST_F(Velocidad, ModoRendimientoSeGuarda) {
    preferencias_cargar();
    // Set after the preferences are loaded, so the test does not depend on the value they held.
    plataforma.subir = 1;
    plataforma_rendimiento_activar();
    EXPECT_EQ(plataforma_rendimiento(), 1);
    EXPECT_EQ(plataforma_subir_escala(), 0);
    plataforma_rendimiento_activar();  // once only
    plataforma_rendimiento_quitar();
    plataforma_rendimiento_subir();
    plataforma_rendimiento_subir();
    const std::string &r = registro_prueba();
    // The whole log is compared, so the repeated calls to activate and to raise the scale must add
    // no second line.
    EXPECT_EQ(r,
              "plataforma: modo rendimiento automático (1x) para la próxima vez\n"
              "plataforma: a 1x le sobra: la próxima vez abre en HD\n"
              "plataforma: a 1x le sobra: la próxima vez abre a 2x\n");
    std::ifstream f(plataforma.ruta_preferencias);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_NE(s.str().find("RENDIMIENTO=0\n"), std::string::npos);
    EXPECT_NE(s.str().find("SUBIR=1\n"), std::string::npos);
    // A factor of 3 is refused and leaves 2 in place, while 4 is accepted.
    plataforma_turbo(3);
    EXPECT_EQ(plataforma.turbo_factor, 2);
    plataforma_turbo(4);
    EXPECT_TRUE(registro_tiene("plataforma: turbo x4"));
}

TEST(Medidas, MemoriaYGpu) {
    EXPECT_GT(plataforma_memoria_mb(), 0);
    EXPECT_EQ(plataforma_gpu_ms(), -1.0);
    EXPECT_EQ(plataforma_gpu_ms_proyectado(), 0.0);
}
