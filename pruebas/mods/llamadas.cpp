// Calls into the stand-in's routines from the host, interpreted and (built a second
// time with JUEGO_TRADUCIDO) through its translation; and the mod notices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mods/mods.h"
#include "nucleo/interprete.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "pruebas/comun/juego.h"

#ifdef JUEGO_TRADUCIDO
#define LLAMADAS LlamadasTraducidas
#else
#define LLAMADAS Llamadas
#endif

namespace {

TEST(LLAMADAS, CadaRutinaDeGanchoEnSuDireccion) {
#ifdef JUEGO_TRADUCIDO
    ASSERT_EQ(rt_cantidad_modulos(), 8u);
    static const char *const modulos[] = JUEGO_MODULOS_NOMBRES;
    for (uint32_t m = 0; m < 8; m++) {
        EXPECT_STREQ(traduccion_enlazada.modulos[m].nombre, modulos[m]);
        EXPECT_EQ(traduccion_enlazada.modulos[m].superpuesto, m ? 1u : 0u);
    }
    const ModuloTraducido &duelo = traduccion_enlazada.modulos[1];
    EXPECT_EQ(duelo.funciones[0].direccion, 0x80024200u);
#else
    ASSERT_EQ(rt_cantidad_modulos(), 0u);
#endif
    JuegoPrueba j;
    ASSERT_EQ(traduccion_enlazada.cantidad_ganchos, (uint32_t)JUEGO_CANTIDAD_GANCHOS);
    uint64_t interpretadas = rt_interpretadas;
    for (uint32_t k = 0; k < JUEGO_CANTIDAD_GANCHOS; k++) {
        uint32_t ra = 0x80011234u, pc = 0x80011238u;
        j.ctx.r[CPU_RA] = ra;
        j.ctx.pc = pc;
        EXPECT_EQ(mods_profundidad_llamadas(), 0u);
        uint32_t v0 = mods_llamar_juego(&j.ctx, JuegoPrueba::rutina(k), 3, 4, 5, 6);
        EXPECT_EQ(v0, 7u) << traduccion_enlazada.ganchos[k].nombre;
        EXPECT_EQ(j.cuenta(k), 1u) << traduccion_enlazada.ganchos[k].nombre;
        EXPECT_EQ(j.ctx.r[CPU_RA], ra);
        EXPECT_EQ(j.ctx.pc, pc);
        // a0..a3 as the routine left them: it sets a3 to its index.
        EXPECT_EQ(j.ctx.r[4], 3u);
        EXPECT_EQ(j.ctx.r[5], 4u);
        EXPECT_EQ(j.ctx.r[6], 5u);
        EXPECT_EQ(j.ctx.r[7], k);
    }
    EXPECT_EQ(mods_profundidad_llamadas(), 0u);
#ifdef JUEGO_TRADUCIDO
    EXPECT_EQ(rt_interpretadas, interpretadas);  // every routine ran as translated code
#else
    EXPECT_GT(rt_interpretadas, interpretadas);
#endif
}

uint32_t profundidad_en_a, profundidad_en_b, resultado_b;
uint32_t antes_a(CpuContexto *ctx) {
    profundidad_en_a = mods_profundidad_llamadas();
    uint32_t r[32];
    memcpy(r, ctx->r, sizeof r);  // a handler that needs its registers keeps them
    resultado_b = mods_llamar_juego(ctx, JuegoPrueba::rutina("duelo.fusion"), 20, 22, 0, 0);
    memcpy(ctx->r, r, sizeof r);
    return 0;  // the routine itself still runs
}
uint32_t antes_b(CpuContexto *) {
    profundidad_en_b = mods_profundidad_llamadas();
    return 0;
}
uint32_t saltar(CpuContexto *ctx) {
    ctx->r[2] = 99;
    return 1;
}

TEST(LLAMADAS, ProfundidadAnidadaYManejadorQueSalta) {
    JuegoPrueba j;
    ASSERT_GE(gancho_registrar("duelo.bucle", antes_a, nullptr), 0);
    ASSERT_GE(gancho_registrar("duelo.fusion", antes_b, nullptr), 0);
    EXPECT_EQ(mods_llamar_juego(&j.ctx, JuegoPrueba::rutina("duelo.bucle"), 1, 2, 0, 0), 3u);
    EXPECT_EQ(profundidad_en_a, 1u);
    EXPECT_EQ(profundidad_en_b, 2u);
    EXPECT_EQ(resultado_b, 42u);
    EXPECT_EQ(j.cuenta(7), 1u);
    EXPECT_EQ(j.cuenta(17), 1u);
    EXPECT_EQ(mods_profundidad_llamadas(), 0u);

    // A before handler answering non-zero skips the routine: its count stays.
    ASSERT_GE(gancho_registrar("duelo.paso", saltar, nullptr), 0);
    EXPECT_EQ(mods_llamar_juego(&j.ctx, JuegoPrueba::rutina("duelo.paso"), 1, 2, 0, 0), 99u);
    EXPECT_EQ(j.cuenta(18), 0u);
    for (uint32_t k = 0; k < traduccion_enlazada.cantidad_ganchos; k++) traduccion_enlazada.ganchos[k].antes = nullptr;
}

#ifdef JUEGO_TRADUCIDO
// Screen detection counts the calls into overlay modules: the stand-in's screen
// routines count in their own module, the main module never does.
TEST(LLAMADAS, LasRutinasDePantallaCuentanEnSuModulo) {
    JuegoPrueba j;
    memset(rt_llamadas_modulo, 0, sizeof rt_llamadas_modulo);
    for (int k = 0; k < 3; k++) mods_llamar_juego(&j.ctx, JuegoPrueba::simbolo("pantalla_tienda"), 0, 0, 0, 0);
    mods_llamar_juego(&j.ctx, JuegoPrueba::simbolo("pantalla_xdrp"), 0, 0, 0, 0);
    mods_llamar_juego(&j.ctx, JuegoPrueba::rutina("duelo.paso"), 0, 0, 0, 0);
    EXPECT_EQ(rt_llamadas_modulo[3], 3u);  // tienda
    EXPECT_EQ(rt_llamadas_modulo[1], 1u);  // duelo
    EXPECT_EQ(rt_llamadas_modulo[0], 0u);
    EXPECT_EQ(j.cuenta_pantalla(3), 3u);
    EXPECT_EQ(j.cuenta_pantalla(0), 1u);
}
#endif

#ifndef JUEGO_TRADUCIDO
TEST(Avisos, AnilloDeDieciseis) {
    registro_nivel = 1;
    testing::internal::CaptureStderr();
    for (int k = 0; k < 17; k++) mods_aviso("aviso %d", k);
    std::string err = testing::internal::GetCapturedStderr();
    const char(*anillo)[AVISO_MODS_LARGO] = nullptr;
    uint32_t cuenta = 0;
    EXPECT_EQ(mods_avisos(&anillo, &cuenta), 16u);
    EXPECT_EQ(cuenta, 17u);
    EXPECT_STREQ(anillo[(cuenta - 1) % 16], "aviso 16");
    EXPECT_STREQ(anillo[0], "aviso 16");  // the 17th overwrote the first
    EXPECT_STREQ(anillo[1], "aviso 1");
    EXPECT_NE(err.find("[aviso] mods   aviso 16\n"), std::string::npos) << err;

    // 199 characters are kept whole, 200 cut to 199; text from a file is an argument.
    std::string t199(199, 'x'), t200(200, 'y');
    testing::internal::CaptureStderr();
    mods_aviso("%s", t199.c_str());
    mods_aviso("%s", t200.c_str());
    mods_aviso("%s", "100%s %n de \"carta\"");
    testing::internal::GetCapturedStderr();
    mods_avisos(&anillo, &cuenta);
    EXPECT_EQ(std::string(anillo[(cuenta - 3) % 16]), t199);
    EXPECT_EQ(std::string(anillo[(cuenta - 2) % 16]), t200.substr(0, 199));
    EXPECT_STREQ(anillo[(cuenta - 1) % 16], "100%s %n de \"carta\"");
}
#endif

}  // namespace
