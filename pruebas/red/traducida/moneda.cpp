// The coin toss on the game stand-in's duel intro, with the stand-in's translation
// linked in: the hook rewrites the intro's three words only when they differ, the
// rewritten intro runs (a stale translation would still start side 0) and decides the
// first side and the camera word.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nucleo/rt.h"
#include "pruebas/comun/juego.h"
#include "red/interno.h"
#include "red/mods_red.h"

namespace {

constexpr uint32_t TURNO = 0x8009B1D5, CAMARA = 0x800F284A;

// A room code whose value has bit 11 as asked.
std::string sala_con_lado(uint32_t lado) {
    for (int i = 0;; i++) {
        std::string c = "M" + std::to_string(i);
        if ((red_fnv1a(c.c_str()) >> 11 & 1) == lado) return c;
    }
}

TEST(MonedaTraducida, LaPresentacionDecideElLadoYLaCamara) {
    ASSERT_TRUE(rt_hay_traduccion());
    JuegoPrueba j;
    memset(&red, 0, sizeof red);
    red.estado = RED_MENUS;
    red.rol = 1;
    moneda_reiniciar();
    rt_reiniciar_vigencia();
    for (uint32_t lado : {1u, 0u, 1u}) {
        strcpy(red.sala, sala_con_lado(lado).c_str());
        int antes = rt_funciones_cambiadas();
        moneda_gancho_bucle(&j.ctx);
        EXPECT_EQ(j.r32(0x80018654), 0x240216C0u + (lado << 11));
        EXPECT_EQ(j.r32(0x800186EC), 0x28420401u + (lado << 11));
        EXPECT_EQ(j.r32(0x80018708), 0x24020400u + (lado << 11));
        j.ctx.ram[TURNO & 0x1FFFFF] = 7;
        rt_jalr(&j.ctx, JUEGO_INTRO);
        EXPECT_EQ(j.ctx.ram[TURNO & 0x1FFFFF], lado);
        EXPECT_EQ(j.r32(JUEGO_DUELO), lado) << "the slti word";
        EXPECT_EQ(j.r32(CAMARA & ~3u) >> 16, lado * 0x800 + 0x400);
        // Only the intro's own function changed.
        EXPECT_LE(rt_funciones_cambiadas() - antes, 1);
    }
    // The same room again: the words already match, nothing is written.
    uint32_t w = j.r32(0x80018654);
    moneda_gancho_bucle(&j.ctx);
    EXPECT_EQ(j.r32(0x80018654), w);
    moneda_reiniciar();
    memset(&red, 0, sizeof red);
}

}  // namespace
