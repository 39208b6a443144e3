// Slow path of guest memory: extended memory, I/O, expansion area, BIOS ROM, cache
// control. The inline fast path (RAM, scratchpad) is in bus.h.
#include "nucleo/bus.h"

#include "nucleo/bios.h"
#include "nucleo/registro.h"

static const char ETIQUETA[] = "mem";

uint64_t bus_accesos_memx;
uint32_t bus_fuera_de_mapa;
// The last word stored to 0xFFFE0130. In this code it is only read back and changes no other
// access.
static uint32_t control_cache;

// Drops the three segment bits so that all mirrors test alike: 0xBFC00000 and 0x9FC00000 both
// become 0x1FC00000.
static inline uint32_t fisica(uint32_t dir) { return dir & 0x1FFFFFFFu; }
// While memx is null the range is not claimed, and accesses to it end in fuera_de_mapa.
static inline bool es_memx(CpuContexto *ctx, uint32_t f) { return ctx->memx && f >= 0x01000000u && f < 0x02000000u; }
static inline bool es_es(uint32_t f) { return f >= 0x1F801000u && f < 0x1F803000u; }
static inline bool es_expansion(uint32_t f) { return f >= 0x1F000000u && f < 0x1F800000u; }
static inline bool es_rom(uint32_t f) { return f >= 0x1FC00000u && f < 0x1FC80000u; }

// Logs the first 32 accesses and only counts the later ones, so a guest looping on a bad address
// does not flood the log.
static void fuera_de_mapa(const char *mnemonico, uint32_t dir, uint32_t valor) {
    if (bus_fuera_de_mapa++ < 32) REG(1, "%s fuera de mapa %08X (=%08X)", mnemonico, dir, valor);
}

template <typename T>
static inline T leer_host(const uint8_t *p) {
    // memcpy because the guest address, and so p, may not be aligned for T.
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
static inline void escribir_host(uint8_t *p, uint32_t v) {
    T w = (T)v;
    memcpy(p, &w, sizeof w);
}

template <typename T>
static uint32_t leer_lento(CpuContexto *ctx, uint32_t dir, const char *mnemonico) {
    const uint32_t f = fisica(dir);
    const int ancho = (int)sizeof(T);
    if (es_memx(ctx, f)) {
        bus_accesos_memx++;
        return leer_host<T>(ctx->memx + (f - 0x01000000u));
    }
    // Tests dir and not f, since masking would turn 0xFFFE0130 into 0x1FFE0130. Narrower accesses
    // to this area fall through to fuera_de_mapa.
    if (ancho == 4 && dir >= 0xFFFE0000u) return dir == 0xFFFE0130u ? control_cache : 0;
    // The mask is 0xFF for a byte and 0xFFFF for a halfword; words are handled apart because
    // shifting a 32-bit value by 32 is undefined.
    if (es_es(f)) return bus_leer_es(f, ancho) & (ancho == 4 ? 0xFFFFFFFFu : (1u << (8 * ancho)) - 1);
    // Rounds the offset down to the access width: a word load at 0xBFC00006 reads ROM offset 4.
    if (es_rom(f)) return leer_host<T>(bios_rom + (dir & (0x7FFFFu & ~(uint32_t)(ancho - 1))));
    if (es_expansion(f)) return ancho == 4 ? 0xFFFFFFFFu : (1u << (8 * ancho)) - 1;
    fuera_de_mapa(mnemonico, dir, 0);
    return 0;
}

template <typename T>
static void escribir_lento(CpuContexto *ctx, uint32_t dir, uint32_t v, const char *mnemonico) {
    const uint32_t f = fisica(dir);
    const int ancho = (int)sizeof(T);
    if (es_memx(ctx, f)) {
        bus_accesos_memx++;
        escribir_host<T>(ctx->memx + (f - 0x01000000u), v);
        return;
    }
    if (ancho == 4 && dir >= 0xFFFE0000u) {
        if (dir == 0xFFFE0130u) control_cache = v;
        return;
    }
    if (es_es(f)) {
        bus_escribir_es(f, ancho == 4 ? v : v & ((1u << (8 * ancho)) - 1), ancho);
        return;
    }
    // Stores to ROM are dropped without being counted as unmapped.
    if (es_rom(f)) return;
    fuera_de_mapa(mnemonico, dir, v);
}

// The result is zero-extended, so sign extension is left to the caller. The mnemonic only feeds
// the log.
uint32_t bus_leer8_lento(CpuContexto *ctx, uint32_t dir) { return leer_lento<uint8_t>(ctx, dir, "lb"); }
uint32_t bus_leer16_lento(CpuContexto *ctx, uint32_t dir) { return leer_lento<uint16_t>(ctx, dir, "lh"); }
uint32_t bus_leer32_lento(CpuContexto *ctx, uint32_t dir) { return leer_lento<uint32_t>(ctx, dir, "lw"); }
void bus_escribir8_lento(CpuContexto *ctx, uint32_t dir, uint32_t v) { escribir_lento<uint8_t>(ctx, dir, v, "sb"); }
void bus_escribir16_lento(CpuContexto *ctx, uint32_t dir, uint32_t v) { escribir_lento<uint16_t>(ctx, dir, v, "sh"); }
void bus_escribir32_lento(CpuContexto *ctx, uint32_t dir, uint32_t v) { escribir_lento<uint32_t>(ctx, dir, v, "sw"); }
