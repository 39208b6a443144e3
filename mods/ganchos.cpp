// Named hooks (the 25 records of the linked translation, whose translated routines
// call their handlers themselves) and dynamic hooks on addresses found at run time,
// which only interpreted routines reach. The dispatchers run on every interpreted
// call, so an address no hook holds is turned away by a bitmap before any scan.
#include <cstring>

#include "mods/eventos.h"
#include "nucleo/registro.h"

static const char ETIQUETA[] = "mods";

// An interpreter that turns calls away before the dispatchers knows the named
// addresses only; a dynamic address is marked in its filter (bits are never cleared
// there: a stale one only costs a dispatch). Weak, for a core built without it.
extern void rt_marcar_gancho(uint32_t dir) __attribute__((weak));

static GanchoDinamico dinamicos[GANCHOS_DINAMICOS_MAX];
static uint32_t cuenta_dinamicos;

// One bit per (address >> 2) & 4095: a clear bit means no hook there. Set for every
// named address (handlers or not: the table's fields are plain data) and every
// dynamic one; a shared bit only costs a scan.
constexpr uint32_t BITS_MAPA = 4096;
static uint64_t mapa[BITS_MAPA / 64];
static bool mapa_listo;

static inline uint32_t bit_de(uint32_t dir) { return (dir >> 2) & (BITS_MAPA - 1); }
static inline uint32_t kseg0(uint32_t dir) { return (dir & 0x1FFFFFFFu) | 0x80000000u; }

static void rehacer_mapa(void) {
    memset(mapa, 0, sizeof mapa);
    const TraduccionEnlazada &te = traduccion_enlazada;
    for (uint32_t k = 0; k < te.cantidad_ganchos; k++) {
        uint32_t b = bit_de((uint32_t)te.ganchos[k].direccion);
        mapa[b / 64] |= 1ull << (b % 64);
    }
    for (uint32_t k = 0; k < cuenta_dinamicos; k++) {
        uint32_t b = bit_de(dinamicos[k].direccion);
        mapa[b / 64] |= 1ull << (b % 64);
    }
    mapa_listo = true;
}

static inline bool quizas_enganchada(uint32_t dir) {
    if (!mapa_listo) rehacer_mapa();
    uint32_t b = bit_de(dir);
    return (mapa[b / 64] >> (b % 64)) & 1;
}

void gancho_instalar_despachadores(void) {
    if (!mapa_listo) rehacer_mapa();
    rt_gancho_antes = gancho_despachar_antes;
    rt_gancho_despues = gancho_despachar_despues;
}

int gancho_registrar(const char *nombre, ManejadorGancho antes, ManejadorGancho despues) {
    gancho_instalar_despachadores();
    const TraduccionEnlazada &te = traduccion_enlazada;
    for (uint32_t k = 0; k < te.cantidad_ganchos; k++) {
        GanchoNombrado &g = te.ganchos[k];
        if (strcmp(g.nombre, nombre) != 0) continue;
        if ((antes && g.antes) || (despues && g.despues)) REG(1, "gancho «%s» ya tenía dueño: se reemplaza", nombre);
        if (antes) g.antes = antes;
        if (despues) g.despues = despues;
        return (int)k;
    }
    REG(1, "gancho «%s» no está en tools/ganchos.json (hay que volver a traducir)", nombre);
    return -1;
}

int gancho_dinamico(uint32_t direccion, ManejadorGancho antes, ManejadorGancho despues) {
    gancho_instalar_despachadores();
    uint32_t dir = kseg0(direccion);
    for (uint32_t k = 0; k < cuenta_dinamicos; k++) {
        if (dinamicos[k].direccion != dir) continue;
        if (antes || despues)
            dinamicos[k] = {dir, antes, despues};
        else {
            dinamicos[k] = dinamicos[--cuenta_dinamicos];
            rehacer_mapa();
        }
        return 0;
    }
    if (!antes && !despues) return 0;
    if (cuenta_dinamicos == GANCHOS_DINAMICOS_MAX) {
        REG(1, "ganchos dinámicos: no hay lugar para %08X", dir);
        return -1;
    }
    dinamicos[cuenta_dinamicos++] = {dir, antes, despues};
    rehacer_mapa();
    if (rt_marcar_gancho) rt_marcar_gancho(dir);
    return 0;
}

uint32_t ganchos_dinamicos(const GanchoDinamico **tabla) {
    if (tabla) *tabla = dinamicos;
    return cuenta_dinamicos;
}

// The handler of one kind for dir: the first named hook at dir that has one, else
// the first dynamic hook that has one.
static ManejadorGancho manejador_de(uint32_t dir, bool despues) {
    const TraduccionEnlazada &te = traduccion_enlazada;
    for (uint32_t k = 0; k < te.cantidad_ganchos; k++) {
        const GanchoNombrado &g = te.ganchos[k];
        ManejadorGancho m = despues ? g.despues : g.antes;
        if (g.direccion == dir && m) return m;
    }
    for (uint32_t k = 0; k < cuenta_dinamicos; k++) {
        ManejadorGancho m = despues ? dinamicos[k].despues : dinamicos[k].antes;
        if (dinamicos[k].direccion == dir && m) return m;
    }
    return nullptr;
}

uint32_t gancho_despachar_antes(CpuContexto *ctx, uint32_t dir) {
    if (!quizas_enganchada(dir)) return 0;
    ManejadorGancho m = manejador_de(dir, false);
    return m ? m(ctx) : 0;
}

void gancho_despachar_despues(CpuContexto *ctx, uint32_t dir) {
    if (!quizas_enganchada(dir)) return;
    ManejadorGancho m = manejador_de(dir, true);
    if (m) m(ctx);
}
