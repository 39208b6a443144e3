// Runtime contract against a small hand-made translation: lookup through the cache,
// two overlays in one range, the fingerprint and its rounds, invalidation, division.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "nucleo/registro.h"
#include "nucleo/rt.h"

namespace {

// The tests only compare these addresses, which tell them whose translation a lookup chose.
void f_principal0(CpuContexto *) {}
void f_principal1(CpuContexto *) {}
void f_vacia(CpuContexto *) {}
void f_superpuesto_a(CpuContexto *) {}
void f_superpuesto_b(CpuContexto *) {}

const uint32_t PRINCIPAL = 0x80010000u, VACIA = 0x80010100u, SUPER = 0x80168000u;

// Each row gives an entry address, its function and the first two code words, the same words that
// Maquina writes into RAM.
const FuncionTraducida funciones_principal[] = {
    {PRINCIPAL, f_principal0, 0x24020001u, 0x03E00008u},
    {PRINCIPAL + 0x40, f_principal1, 0x24020002u, 0x03E00008u},
    {VACIA, f_vacia, 0, 0},
};
const FuncionTraducida funciones_a[] = {{SUPER, f_superpuesto_a, 0x11111111u, 0x22222222u}};
const FuncionTraducida funciones_b[] = {{SUPER, f_superpuesto_b, 0x33333333u, 0x44444444u}};
// Modules a and b cover the same addresses on purpose, so the address alone cannot choose between
// them and the RAM contents must decide.
const ModuloTraducido modulos[] = {
    {"principal", 0x80010000u, 0x80020000u, 0, 0, funciones_principal, 3},
    {"a", SUPER, SUPER + 0x100, 1, 0x1000, funciones_a, 1},
    {"b", SUPER, SUPER + 0x100, 1, 0x2000, funciones_b, 1},
};
// Global index of each module's first function: the main module owns 0 to 2, a owns 3 and b owns
// 4. The tests index vigencia with these numbers.
const uint32_t primer_indice[] = {0, 3, 4};

// FNV-1a taken over whole words, with the product wrapping at 32 bits. An empty list returns the
// basis unchanged.
uint32_t fnv(std::initializer_list<uint32_t> w) {
    uint32_t h = 0x811C9DC5u;
    for (uint32_t x : w) h = (h ^ x) * 16777619u;
    return h;
}
// Start address and length in words. SUPER appears twice so that each overlay's fingerprint can
// point to a range of its own.
const TramoHuella tramos[] = {{PRINCIPAL, 2}, {PRINCIPAL + 0x40, 2}, {SUPER, 2}, {SUPER, 2}};
// Address, first index into tramos, number of ranges and expected hash. The last row, for example,
// hashes tramos[3], the two words at SUPER.
const HuellaFuncion huellas[] = {
    {PRINCIPAL, 0, 1, fnv({0x24020001u, 0x03E00008u})},
    {PRINCIPAL + 0x40, 1, 1, fnv({0x24020002u, 0x03E00008u})},
    {VACIA, 0, 0, 0x811C9DC5u},  // no ranges: valid exactly when fnv is the basis
    {SUPER, 2, 1, fnv({0x11111111u, 0x22222222u})},
    {SUPER, 3, 1, fnv({0x33333333u, 0x44444444u})},
};
// One state per global function index: 0 is not checked yet, 1 matches the RAM and 2 differs from
// it.
uint8_t vigencia[5];
uint32_t contador[5];
const TablaTraduccion tabla = {3, PRINCIPAL, 5, 0};
GanchoNombrado ganchos[1] = {{PRINCIPAL, "prueba.principal", nullptr, nullptr}};

}  // namespace

// A const at namespace scope has internal linkage by default, so extern is needed for the runtime
// to link against this table.
extern const TraduccionEnlazada traduccion_enlazada = {&tabla,    modulos,  primer_indice, huellas, tramos,
                                                       nullptr,   vigencia, contador,      ganchos, 1};

namespace {

// Guest memory holding the main module's code for one test. It publishes its context through the
// global motor_cpu, so only one may exist at a time.
struct Maquina {
    CpuContexto ctx{};
    Maquina() {
        ctx.ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
        ctx.scratchpad = (uint8_t *)calloc(SCRATCHPAD_TAMANO + 16, 1);
        motor_cpu = &ctx;
        poner(PRINCIPAL, 0x24020001u);
        poner(PRINCIPAL + 4, 0x03E00008u);
        poner(PRINCIPAL + 0x40, 0x24020002u);
        poner(PRINCIPAL + 0x44, 0x03E00008u);
        // vigencia is static and keeps the states of earlier tests, so it is reset once the code
        // words are in place.
        rt_reiniciar_vigencia();
        rt_solo_interprete(false);
    }
    ~Maquina() {
        // Cleared before the memory is freed, so the global never points to a dead context.
        motor_cpu = nullptr;
        free(ctx.ram);
        free(ctx.scratchpad);
    }
    // The mask drops the segment bits and keeps the offset within 2 MB: 0x80168000 becomes
    // 0x168000. Nothing is invalidated here, so callers must do that themselves when they need a
    // fresh check.
    void poner(uint32_t dir, uint32_t w) { memcpy(ctx.ram + (dir & 0x1FFFFF), &w, 4); }
    void superpuesto(uint32_t w0, uint32_t w1) {
        poner(SUPER, w0);
        poner(SUPER + 4, w1);
        rt_invalidar_rango(SUPER, 8);  // as the DMA that loads it does
    }
};

TEST(Traduccion, BusquedaYVigencia) {
    Maquina m;
    EXPECT_EQ(rt_cantidad_modulos(), 3u);
    EXPECT_EQ(rt_buscar_funcion(&m.ctx, PRINCIPAL), f_principal0);
    // Any segment form finds the same function, from the cache the second time.
    EXPECT_EQ(rt_buscar_funcion(&m.ctx, 0x00010040u), f_principal1);
    EXPECT_EQ(rt_buscar_funcion(&m.ctx, 0xA0010040u), f_principal1);
    EXPECT_EQ(rt_buscar_funcion(&m.ctx, PRINCIPAL + 4), nullptr);  // not an entry
    EXPECT_EQ(rt_buscar_funcion(&m.ctx, 0x80030000u), nullptr);    // outside every module
    EXPECT_EQ(rt_buscar_funcion(&m.ctx, VACIA), f_vacia);
    EXPECT_EQ(vigencia[0], 1);

    // A word changed before the first entry: "distinta de la traducida".
    m.poner(PRINCIPAL + 0x44, 0);
    rt_reiniciar_vigencia();
    // The counter is global and carries over between tests, so only its increase is compared.
    uint64_t antes = rt_detecciones;
    EXPECT_EQ(rt_buscar_funcion(&m.ctx, PRINCIPAL + 0x40), nullptr);
    EXPECT_EQ(vigencia[1], 2);
    EXPECT_EQ(rt_detecciones, antes + 1);
    EXPECT_EQ(rt_funciones_cambiadas(), 1);
    // Restored code becomes valid again at the next check.
    m.poner(PRINCIPAL + 0x44, 0x03E00008u);
    // Covers just the second word of the function, yet its state must return to 0 so that the next
    // lookup hashes it again.
    rt_invalidar_rango(PRINCIPAL + 0x44, 4);
    EXPECT_EQ(vigencia[1], 0);
    EXPECT_EQ(rt_buscar_funcion(&m.ctx, PRINCIPAL + 0x40), f_principal1);

    // --solo-interprete: never valid, even with matching fingerprints.
    rt_solo_interprete(true);
    EXPECT_EQ(rt_buscar_funcion(&m.ctx, PRINCIPAL), nullptr);
    EXPECT_EQ(rt_buscar_funcion(&m.ctx, VACIA), nullptr);
    rt_solo_interprete(false);
}

TEST(Traduccion, DosSuperpuestosEnElMismoRango) {
    Maquina m;
    memset(rt_llamadas_modulo, 0, sizeof rt_llamadas_modulo);
    EXPECT_EQ(rt_buscar_funcion(&m.ctx, SUPER), nullptr);  // neither is loaded
    m.superpuesto(0x11111111u, 0x22222222u);
    EXPECT_EQ(rt_buscar_funcion(&m.ctx, SUPER), f_superpuesto_a);
    EXPECT_EQ(rt_buscar_funcion(&m.ctx, SUPER), f_superpuesto_a);  // cache hit
    // The lookup answered from the cache counts as a call too.
    EXPECT_EQ(rt_llamadas_modulo[1], 2u);
    m.superpuesto(0x33333333u, 0x44444444u);
    EXPECT_EQ(rt_buscar_funcion(&m.ctx, SUPER), f_superpuesto_b);  // never the first one's
    EXPECT_EQ(rt_llamadas_modulo[2], 1u);
    // The first word still matches b and only the second differs, so a lookup that compared the
    // first word alone would wrongly accept it.
    m.superpuesto(0x33333333u, 0x55555555u);
    EXPECT_EQ(rt_buscar_funcion(&m.ctx, SUPER), nullptr);
    // The DMA only resets the modules it overlaps.
    rt_buscar_funcion(&m.ctx, PRINCIPAL);
    rt_invalidar_rango(SUPER, 8);
    // Stays at 1 from the lookup just before; the constructor had left it at 0.
    EXPECT_EQ(vigencia[0], 1);
    EXPECT_EQ(vigencia[3], 0);
    EXPECT_EQ(vigencia[4], 0);
}

TEST(Traduccion, RevisionPorRondas) {
    Maquina m;
    m.superpuesto(0x11111111u, 0x22222222u);
    // Gives every function a state first, because only a change from valid to different is logged.
    // Index 4 already becomes 2 here, since a's code is loaded.
    for (uint32_t i = 0; i < 5; i++) rt_vigente(&m.ctx, i);
    ASSERT_EQ(vigencia[0], 1);
    ASSERT_EQ(vigencia[3], 1);
    int nivel = registro_nivel;
    registro_nivel = 3;
    // A patched word in a main-module function is caught within 8 frames, in an
    // overlay function within 4.
    m.poner(PRINCIPAL + 4, 0);
    // Written without invalidating, so only the periodic check can notice either patch.
    m.poner(SUPER + 4, 0);
    testing::internal::CaptureStderr();
    int cuadro_principal = 0, cuadro_superpuesto = 0;
    for (int cuadro = 1; cuadro <= 8; cuadro++) {
        rt_revisar_cambios(&m.ctx);
        // Zero means not caught yet, so the first frame that sees the change is kept. The loop
        // ends at 8, which is also the upper bound for the main module.
        if (!cuadro_principal && vigencia[0] == 2) cuadro_principal = cuadro;
        if (!cuadro_superpuesto && vigencia[3] == 2) cuadro_superpuesto = cuadro;
    }
    std::string log = testing::internal::GetCapturedStderr();
    registro_nivel = nivel;
    EXPECT_GE(cuadro_principal, 1);
    EXPECT_GE(cuadro_superpuesto, 1);
    EXPECT_LE(cuadro_superpuesto, 4);
    EXPECT_NE(log.find("función 80010000 cambió en la RAM: va al intérprete"), std::string::npos) << log;
    EXPECT_NE(log.find("función 80168000 cambió en la RAM: va al intérprete"), std::string::npos);
    // The other overlay in the range is checked too but was never valid: no line.
    EXPECT_EQ(vigencia[4], 2);
    size_t lineas = 0;
    for (size_t p = log.find("cambió"); p != std::string::npos; p = log.find("cambió", p + 1)) lineas++;
    EXPECT_EQ(lineas, 2u);
    m.poner(PRINCIPAL + 4, 0x03E00008u);
    // Eight calls are enough to reach the main function again and take it from 2 back to 1 without
    // an invalidation.
    for (int k = 0; k < 8; k++) rt_revisar_cambios(&m.ctx);
    EXPECT_EQ(vigencia[0], 1);  // restored
}

TEST(Traduccion, DeteccionesRegistradasHasta400) {
    Maquina m;
    int nivel = registro_nivel;
    registro_nivel = 3;
    m.poner(PRINCIPAL + 4, 0);
    // Starts just below the logging limit: ten detections bring the counter to 405, but only those
    // up to 400 write a line.
    rt_detecciones = 395;
    testing::internal::CaptureStderr();
    for (int k = 0; k < 10; k++) {
        // Without this reset the state would stay at 2 and rt_vigente would have no reason to
        // detect the change again.
        rt_reiniciar_vigencia();
        rt_vigente(&m.ctx, 0);
    }
    std::string log = testing::internal::GetCapturedStderr();
    registro_nivel = nivel;
    EXPECT_EQ(rt_detecciones, 405u);
    size_t lineas = 0;
    for (size_t p = log.find("distinta de la traducida"); p != std::string::npos;
         p = log.find("distinta de la traducida", p + 1))
        lineas++;
    EXPECT_EQ(lineas, 5u);  // 396 to 400
}

TEST(Traduccion, HuellaSinTramos) {
    Maquina m;
    EXPECT_EQ(rt_huella_funcion(&m.ctx, &huellas[2]), 0x811C9DC5u);
    // Only the expected hash changes in the copy, which shows that the computed value comes from
    // the ranges and not from the stored one.
    HuellaFuncion otra = huellas[2];
    otra.fnv = 1;
    EXPECT_NE(rt_huella_funcion(&m.ctx, &otra), otra.fnv);
    // Whole little-endian words, not bytes.
    EXPECT_EQ(rt_huella_funcion(&m.ctx, &huellas[0]), ((0x811C9DC5u ^ 0x24020001u) * 16777619u ^ 0x03E00008u) * 16777619u);
}

TEST(Traduccion, Division) {
    CpuContexto c{};
    struct Caso {
        bool con_signo;
        // The quotient goes to lo and the remainder to hi. Dividing by zero leaves the dividend in
        // hi and sets lo to all ones, or to 1 for a negative signed dividend. The most negative
        // value over -1 keeps its own bits with remainder 0, and -7 / 2 truncates to -3 with
        // remainder -1.
        uint32_t rs, rt, lo, hi;
    } casos[] = {
        {true, 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0},
        {true, 7, 0, 0xFFFFFFFFu, 7},
        {true, 0xFFFFFFF9u, 0, 1, 0xFFFFFFF9u},
        {true, 0xFFFFFFF9u, 2, 0xFFFFFFFDu, 0xFFFFFFFFu},
        {false, 7, 0, 0xFFFFFFFFu, 7},
        {false, 0xFFFFFFF9u, 2, 0x7FFFFFFCu, 1},
    };
    for (const Caso &k : casos) {
        if (k.con_signo)
            rt_div(&c, k.rs, k.rt);
        else
            rt_divu(&c, k.rs, k.rt);
        EXPECT_EQ(c.lo, k.lo) << k.rs << "/" << k.rt;
        EXPECT_EQ(c.hi, k.hi) << k.rs << "/" << k.rt;
    }
}

}  // namespace
