// Named and dynamic hooks on the game stand-in, with the engine run in this process
// (the handlers are registered before it starts). Built twice: with the stand-in's
// translation linked in (translated routines call the named handlers from their
// wrappers; --solo-interprete sends every call through the dispatchers) and with the
// default empty translation, as plain tessarn runs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mods/mods.h"
#include "pruebas/comun/juego.h"

namespace {

std::vector<std::string> correr(const std::string &nombre, const std::string &escenario,
                                const std::vector<std::string> &opciones) {
    std::string exe;
    ResultadoProceso c = juego_compilar(nombre, escenario, &exe);
    EXPECT_EQ(c.estado, 0) << c.errores;
    ResultadoProceso r{};
    EXPECT_EQ(prueba_exe_aqui(exe, opciones, &r.errores), 0) << r.errores;
    return prueba_lineas_juego(r);
}

// ---- The 25 named hooks ----

// Each hooked routine is called twice: the before handler skips the first call
// (v0 = 99) and lets the second run, after which the after handler sees its result.
uint32_t veces_antes[25], veces_despues[25], v0_despues[25], suma_despues[25];

uint32_t antes_comun(int k, CpuContexto *ctx) {
    if (veces_antes[k]++) return 0;
    ctx->r[2] = 99;
    return 1;
}
uint32_t despues_comun(int k, CpuContexto *ctx) {
    veces_despues[k]++;
    v0_despues[k] = ctx->r[2];
    suma_despues[k] = ctx->r[4] + ctx->r[5];
    return 0;
}
template <int K> uint32_t antes_k(CpuContexto *ctx) { return antes_comun(K, ctx); }
template <int K> uint32_t despues_k(CpuContexto *ctx) { return despues_comun(K, ctx); }
constexpr ManejadorGancho ANTES[25] = {
    antes_k<0>,  antes_k<1>,  antes_k<2>,  antes_k<3>,  antes_k<4>,  antes_k<5>,  antes_k<6>,
    antes_k<7>,  antes_k<8>,  antes_k<9>,  antes_k<10>, antes_k<11>, antes_k<12>, antes_k<13>,
    antes_k<14>, antes_k<15>, antes_k<16>, antes_k<17>, antes_k<18>, antes_k<19>, antes_k<20>,
    antes_k<21>, antes_k<22>, antes_k<23>, antes_k<24>};
constexpr ManejadorGancho DESPUES[25] = {
    despues_k<0>,  despues_k<1>,  despues_k<2>,  despues_k<3>,  despues_k<4>,  despues_k<5>,  despues_k<6>,
    despues_k<7>,  despues_k<8>,  despues_k<9>,  despues_k<10>, despues_k<11>, despues_k<12>, despues_k<13>,
    despues_k<14>, despues_k<15>, despues_k<16>, despues_k<17>, despues_k<18>, despues_k<19>, despues_k<20>,
    despues_k<21>, despues_k<22>, despues_k<23>, despues_k<24>};

// Hooks 21 and 22 get no handler here; the mod layer registers its own at start-up
// and, with these arguments and no mod file, they let the routine run: "duelo.bucle"
// (the coin toss), the event layer's four hooks, the card rules' three and the card
// effects' two (duelo.paso, duelo.resultado_combate), the 3D models' ordering-table
// hook (video.dibujar_ot), the online deck rules' duelo.armar_mazos, the boot
// sequence's two (arranque.secuencia, video.pelicula), the campaign logo's
// (campana.logo_historia, which always lets the routine run) and the AI watchdog's
// ia.pensar (which answers only the machine's field phase in a duel).
bool sin_manejador(uint32_t k) {
    static const char *const DEL_MOTOR[] = {"duelo.bucle",        "duelo.quitar_carta", "duelo.llenar_mano",
                                            "duelo.trampas_ataque", "historia.duelo",   "duelo.fusion",
                                            "duelo.equipo_sirve", "duelo.equipar",      "duelo.paso",
                                            "duelo.resultado_combate", "video.dibujar_ot", "duelo.armar_mazos",
                                            "arranque.secuencia", "video.pelicula", "campana.logo_historia",
                                            "ia.pensar"};
    if (k == 21 || k == 22) return true;
    for (const char *n : DEL_MOTOR)
        if (std::string(traduccion_enlazada.ganchos[k].nombre) == n) return true;
    return false;
}

void veinticinco(const std::vector<std::string> &opciones) {
    ASSERT_EQ(traduccion_enlazada.cantidad_ganchos, 25u);
    for (int k = 0; k < 25; k++)
        if (!sin_manejador(k)) EXPECT_EQ(gancho_registrar(traduccion_enlazada.ganchos[k].nombre, ANTES[k], DESPUES[k]), k);
    std::string texto;
    char linea[200];
    std::vector<std::string> esperado;
    for (uint32_t k = 0; k < 25; k++) {
        bool libre = sin_manejador(k);  // no handler of ours: the routine runs unchanged
        for (int vez = 0; vez < 2; vez++) {
            snprintf(linea, sizeof linea, "llamar %s %u %u\nmostrar_v0\nmostrar32 0x%08X\n",
                     traduccion_enlazada.ganchos[k].nombre, 10 + vez, k, JUEGO_CUENTAS + 4 * k);
            texto += linea;
            bool salta = !libre && vez == 0;
            esperado.push_back("v0 = " + std::to_string(salta ? 99 : 10 + vez + k));
            snprintf(linea, sizeof linea, "valor %08X = %u", JUEGO_CUENTAS + 4 * k, libre ? vez + 1 : vez);
            esperado.push_back(linea);
        }
    }
    EXPECT_EQ(correr("veinticinco", texto + "fin\n", opciones), esperado);
    for (uint32_t k = 0; k < 25; k++) {
        if (sin_manejador(k)) continue;
        EXPECT_EQ(veces_antes[k], 2u) << k;
        EXPECT_EQ(veces_despues[k], 1u) << k;  // the skipped call has no after
        EXPECT_EQ(v0_despues[k], 11 + k) << k;
        EXPECT_EQ(suma_despues[k], 11 + k) << k;
    }
}

// ---- Dynamic hooks ----

// A routine the scenario writes into RAM (v0 = a0 + a1), never translated.
const char ESCRITA[] =
    "escribir32 0x80100000 0x00851021\n"
    "escribir32 0x80100004 0x03E00008\n"
    "escribir32 0x80100008 0\n";

uint32_t dinamico_antes(CpuContexto *ctx) {
    ctx->r[2] = 1000 + ctx->r[4];
    return 1;
}

// The written routine is always interpreted; duelo.aspecto_carta_mano, translated and
// valid in the translated engine, only reaches the dispatchers when interpreted.
void dinamicos(const std::vector<std::string> &opciones, bool traducido) {
    ASSERT_EQ(gancho_dinamico(0xA0100000u, dinamico_antes, nullptr), 0);
    ASSERT_EQ(gancho_dinamico(JuegoPrueba::rutina("duelo.aspecto_carta_mano"), dinamico_antes, nullptr), 0);
    std::string texto = std::string(ESCRITA) +
                        "llamar 0x80100000 2 3\nmostrar_v0\n"
                        "llamar duelo.aspecto_carta_mano 2 3\nmostrar_v0\nfin\n";
    std::vector<std::string> esperado = {"v0 = 1002", traducido ? "v0 = 5" : "v0 = 1002"};
    EXPECT_EQ(correr("dinamicos", texto, opciones), esperado);
}

#ifdef JUEGO_TRADUCIDO
TEST(GanchosJuego, VeinticincoTraducidos) { veinticinco({}); }
TEST(GanchosJuego, VeinticincoInterpretados) { veinticinco({"--solo-interprete"}); }
TEST(GanchosJuego, DinamicoNoSaltaEnUnaRutinaTraducida) { dinamicos({}, true); }
TEST(GanchosJuego, DinamicoConSoloInterprete) { dinamicos({"--solo-interprete"}, false); }
#else
TEST(GanchosJuego, VeinticincoEnElMotorSinTraduccion) { veinticinco({}); }
TEST(GanchosJuego, DinamicoEnElMotorSinTraduccion) { dinamicos({}, false); }
#endif

}  // namespace
