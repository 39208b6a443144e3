// Comparison mode: a call from interpreted code to a valid translation runs twice
// from one snapshot of the whole machine, first interpreted and then translated;
// the two resulting states are compared and the interpreter's result is kept when
// they differ. The snapshots are the save-state stream, so every device takes part.
#include "nucleo/comparar.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nucleo/estado.h"
#include "nucleo/interprete.h"
#include "nucleo/motor.h"
#include "nucleo/planificador.h"
#include "nucleo/registro.h"

static const char ETIQUETA[] = "comparar";

// Deepest nesting of comparisons. Each level keeps two whole state blobs once used, so raising
// this can cost a lot of memory.
static const int NIVELES = 12;
// Must stay a power of two, because probing wraps with REGISTROS - 1, and must match the shift by
// 18 in registro, which leaves 14 bits.
static const uint32_t REGISTROS = 16384;

struct NivelComparacion {
    // a holds the starting snapshot and later the state after the translated pass; b holds the
    // state after the interpreted pass. Both stay allocated for the next use of the level.
    uint8_t *a, *b;
    uint64_t capacidad;
    // Valid only while the interp_comparar call that filled it is still on the host stack, which
    // is what activo tells.
    jmp_buf punto;
    bool activo;
    char fallo[160];
};

struct RegistroComparacion {
    uint32_t direccion;  // 0: free slot
    uint32_t comparaciones, distintas, reloj_distinto;
    // Cycles of the first call whose two clocks differed; later ones only raise reloj_distinto.
    uint64_t ciclos_trad, ciclos_interp;
    char texto[120];
};

// Comparisons allowed for each function address; 0 turns the mode off, the frame hook's holding
// included.
static uint32_t comparar_n;
static NivelComparacion niveles[NIVELES];
// Levels in use, and so also the index of the next free one.
static uint32_t profundidad;
static RegistroComparacion *registros;
static uint32_t registros_usados;
static uint64_t total_comparaciones, total_iguales, total_distintas, total_solo_cop0, total_abandonadas,
    total_reloj;
static uint32_t funciones_distintas;

// Frame hook: held while an interpreted pass runs; each guest frame served once.
static uint32_t retener;
// Guest frames already handed to the hook. It is not rewound with the machine, which is how a
// repeated frame is recognised.
static uint64_t cuadro_servido;

void comparar_configurar(uint32_t n) { comparar_n = n; }
bool comparar_en_curso(void) {
    // All levels are searched because an inner one may be in its translated pass, and so inactive,
    // while an outer one is still being interpreted.
    for (uint32_t k = 0; k < profundidad; k++)
        if (niveles[k].activo) return true;
    return false;
}
uint32_t comparar_profundidad(void) { return profundidad; }

// Open addressing with linear probing. Records are never removed, so the first free slot proves
// that the address is absent. Gives null if the table is full or cannot be allocated, or if the
// address is missing and crear is false.
static RegistroComparacion *registro(uint32_t dir, bool crear) {
    if (!registros) {
        if (!crear) return nullptr;
        registros = (RegistroComparacion *)calloc(REGISTROS, sizeof *registros);
        if (!registros) return nullptr;
    }
    // The two low bits are dropped as instructions are word-aligned, and the top 14 bits of the
    // product choose the slot: 0x80010000 starts at 16283.
    uint32_t slot = ((dir >> 2) * 0x9E3779B1u) >> 18;
    for (uint32_t k = 0; k < REGISTROS; k++) {
        RegistroComparacion &r = registros[(slot + k) & (REGISTROS - 1)];
        if (r.direccion == dir) return &r;
        if (r.direccion == 0) {
            if (!crear) return nullptr;
            r.direccion = dir;
            registros_usados++;
            return &r;
        }
    }
    return nullptr;  // full: no record
}

// The count rises here, before the run, so a call that interp_comparar then cannot compare still
// uses up one of the comparar_n turns. Calls refused for depth are not counted.
bool comparar_debido(uint32_t dir) {
    if (!comparar_n || profundidad >= NIVELES) return false;
    RegistroComparacion *r = registro(dir, true);
    if (!r || r->comparaciones >= comparar_n) return false;
    r->comparaciones++;
    return true;
}

// Indexed by the word position after the 8-byte header, so hi and lo must stay at 32 and 33.
static const char *const NOMBRES_REGISTRO[34] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "s0",
    "s1",   "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra", "hi", "lo"};

// Offsets inside the CPU! section at the start of a blob.
static const size_t OFF_PC = 144, OFF_COP0 = 156, OFF_EPC = 156 + 14 * 4, OFF_GTE = 284, OFF_RAM = 580,
                    OFF_SCRATCH = OFF_RAM + RAM_TAMANO, OFF_DISPOSITIVOS = OFF_SCRATCH + SCRATCHPAD_TAMANO;

static uint32_t palabra(const uint8_t *p, size_t off) {
    uint32_t v;
    memcpy(&v, p + off, 4);
    return v;
}

// a is taken as the translated state and b as the interpreted one. Both must hold longitud bytes,
// and texto is terminated whenever capacidad is nonzero.
int comparar_diferencias(const uint8_t *a, const uint8_t *b, size_t longitud, char *texto, size_t capacidad,
                         int max_zonas, bool *real) {
    int zonas = 0, descritas = 0;
    size_t usado = 0;
    if (capacidad) texto[0] = 0;
    *real = false;
    // Every zone is counted, even once max_zonas or the buffer is used up, so the returned number
    // can exceed the zones described.
    auto describir = [&](const char *f, auto... args) {
        zonas++;
        if (descritas >= max_zonas || usado + 1 >= capacidad) return;
        int n = snprintf(texto + usado, capacidad - usado, f, args...);
        if (n < 0) return;
        // snprintf gives the length it wanted, not what fitted, so the position is clamped to the
        // last byte.
        usado = usado + (size_t)n < capacidad ? usado + (size_t)n : capacidad - 1;
        texto[usado] = 0;
        descritas++;
    };
    size_t i = 0;
    while (i < longitud) {
        // PC, the bytes after it up to COP0, and EPC never count as a difference. Clocks are
        // compared separately in interp_comparar.
        if (a[i] == b[i] || (i >= OFF_PC && i < OFF_COP0) || (i >= OFF_EPC && i < OFF_EPC + 4)) {
            i++;
            continue;
        }
        if (i < 8) {
            describir(" [cabecera %zu]", i);
            *real = true;
            i++;
        } else if (i < OFF_PC) {
            // Reports the whole word once and steps past it: a difference at byte 21 gives w = 3,
            // v1, and the walk resumes at byte 24.
            size_t w = (i - 8) / 4, off = 8 + w * 4;
            describir(" %s: trad %08X / interp %08X", NOMBRES_REGISTRO[w], palabra(a, off), palabra(b, off));
            *real = true;
            i = off + 4;
        } else if (i < OFF_GTE) {
            // real is left alone here, so a difference confined to COP0 is told apart from one in
            // registers or memory.
            size_t w = (i - OFF_COP0) / 4, off = OFF_COP0 + w * 4;
            describir(" cop0[%d]: trad %08X / interp %08X", (int)w, palabra(a, off), palabra(b, off));
            i = off + 4;
        } else if (i < OFF_RAM) {
            size_t w = (i - OFF_GTE) / 4, off = OFF_GTE + w * 4;
            describir(" gte %s%d: trad %08X / interp %08X", w < 32 ? "dato" : "control", (int)(w % 32),
                      palabra(a, off), palabra(b, off));
            *real = true;
            i = off + 4;
        } else if (i < OFF_DISPOSITIVOS) {
            bool ram = i < OFF_SCRATCH;
            size_t base = ram ? OFF_RAM : OFF_SCRATCH, fin = ram ? OFF_SCRATCH : OFF_DISPOSITIVOS;
            uint32_t guest = ram ? 0x80000000u : 0x1F800000u;
            if (fin > longitud) fin = longitud;
            // A zone grows until eight equal bytes in a row, 256 bytes or the end of the region.
            // Differences at offsets 0 and 8 share a zone; at 0 and 9 they make two.
            size_t ultimo = i, j = i + 1, iguales = 0;
            while (j < fin && j - i < 256 && iguales < 8) {
                if (a[j] != b[j]) {
                    ultimo = j;
                    iguales = 0;
                } else {
                    iguales++;
                }
                j++;
            }
            // When the first and last differing bytes lie in one word its two values are shown,
            // otherwise only the range. The length checks stop a truncated blob from being read
            // past its end.
            if ((ultimo - base) / 4 == (i - base) / 4) {
                size_t off = base + ((i - base) & ~(size_t)3);
                describir(" [%08X]: trad %08X / interp %08X", guest + (uint32_t)(off - base),
                          off + 4 <= longitud ? palabra(a, off) : 0u, off + 4 <= longitud ? palabra(b, off) : 0u);
            } else {
                describir(" [%08X..%08X] (%zu bytes)", guest + (uint32_t)(i - base), guest + (uint32_t)(ultimo - base),
                          ultimo - i + 1);
            }
            *real = true;
            i = ultimo + 1;
        } else {
            // The device sections are not decoded here, so the first difference ends the walk and
            // gives only its offset.
            describir(" dispositivos (+%zu)", i - OFF_DISPOSITIVOS);
            break;
        }
    }
    return zonas;
}

// Lets each frame through once: with 10 frames counted and 9 served it returns false and marks the
// tenth. If a translated pass then reaches frame 10 again after the rewind, the answer is true.
bool comparar_retener_cuadro(void) {
    if (!comparar_n) return false;
    if (retener) return true;
    if (bus_contador_cuadros <= cuadro_servido) return true;
    cuadro_servido++;
    return false;
}

// Frames the interpreted pass went through and the translated pass did not reach.
static void servir_cuadros_debidos(void) {
    // Runs the hook once for each frame owed: 12 counted and 10 served means two runs. It ends
    // only if each run passes through comparar_retener_cuadro, where cuadro_servido rises. Inside
    // an outer interpreted pass nothing is served yet, as that pass will be rewound.
    while (retener == 0 && bus_contador_cuadros > cuadro_servido) {
        rt_en_eventos++;
        motor_cuadro();
        rt_en_eventos--;
    }
}

// Each new pointer is stored as soon as realloc succeeds, since the old one is then dead.
// capacidad rises only when both buffers have grown, so after a failure the next call tries again.
static bool preparar_nivel(NivelComparacion &n, uint64_t tamano) {
    if (n.capacidad >= tamano) return true;
    uint8_t *a = (uint8_t *)realloc(n.a, tamano);
    if (a) n.a = a;
    uint8_t *b = a ? (uint8_t *)realloc(n.b, tamano) : nullptr;
    if (b) n.b = b;
    if (!a || !b) return false;
    n.capacidad = tamano;
    return true;
}

// The order is snapshot into a, interpreted pass, its result into b, reload of a, translated pass,
// its result over a, comparison. The translated state is therefore the live one at the end, and b
// is loaded back only when a completed interpreted pass differs.
int interp_comparar(CpuContexto *ctx, uint32_t dir, FuncionHost f) {
    if (profundidad >= NIVELES) {
        f(ctx);
        return -1;
    }
    NivelComparacion &nivel = niveles[profundidad];
    // With a null buffer only the size is wanted.
    uint64_t tamano = estado_escribir(nullptr, ~0ull);
    if (!tamano || !preparar_nivel(nivel, tamano) || estado_escribir(nivel.a, nivel.capacidad) != tamano) {
        f(ctx);
        return -1;
    }
    total_comparaciones++;
    // Only the outermost level switches timing, so a nested comparison ending does not restore
    // latencies in the middle of an outer one.
    if (profundidad == 0) interp_fijar_tiempos(0);  // translated code has no multiply/divide latency
    const uint64_t cuadro = bus_contador_cuadros, inicio = ctx->ciclos;
    // Kept in const locals set before setjmp, so their values are still defined after a longjmp.
    const uint32_t prof = ctx->profundidad, ra = ctx->r[CPU_RA], mi_nivel = profundidad;
    const uint32_t retener_antes = retener;
    profundidad++;
    nivel.activo = true;
    nivel.fallo[0] = 0;

    volatile bool fallo_interp = false;
    retener++;
    if (setjmp(nivel.punto) == 0) {
        interp_ejecutar(ctx, dir, ra, 1);
    } else {
        // The jump may have left nested comparisons and host calls unfinished, so both depths
        // return to what they were for this level, which still has its translated pass to run.
        ctx->profundidad = prof;
        profundidad = mi_nivel + 1;
        fallo_interp = true;
    }
    // Assigned rather than decremented, because nested levels cut off by the jump never undid
    // their own increments.
    retener = retener_antes;
    nivel.activo = false;
    // Must be taken before the snapshot is loaded, which sets ctx->ciclos back to inicio.
    uint64_t ciclos_interp = ctx->ciclos - inicio;
    uint64_t tamano_b = estado_escribir(nivel.b, nivel.capacidad);
    estado_cargar(nivel.a, tamano);
    // The frame count is put back by hand so that both passes count from the same frame.
    bus_contador_cuadros = cuadro;

    f(ctx);
    uint64_t ciclos_trad = ctx->ciclos - inicio;
    profundidad--;
    if (profundidad == 0) interp_fijar_tiempos(1);
    // Overwrites the starting snapshot, which is no longer needed.
    uint64_t tamano_a = estado_escribir(nivel.a, nivel.capacidad);

    char texto[512];
    bool real = true;
    int zonas;
    if (fallo_interp) {
        zonas = 1;
        texto[0] = 0;
    } else if (!tamano_a || !tamano_b) {
        zonas = 1;
        real = false;
        snprintf(texto, sizeof texto, " estado no escrito");
    } else {
        // Only the common length is compared. A size mismatch is reported by itself only when that
        // part shows no difference.
        zonas = comparar_diferencias(nivel.a, nivel.b, tamano_a < tamano_b ? tamano_a : tamano_b, texto,
                                     sizeof texto, 4, &real);
        if (tamano_a != tamano_b && !zonas) {
            zonas = 1;
            real = false;
            snprintf(texto, sizeof texto, " dispositivos (tamaño %llu / %llu)", (unsigned long long)tamano_a,
                     (unsigned long long)tamano_b);
        }
    }
    RegistroComparacion *r = registro(dir, true);
    if (ciclos_trad != ciclos_interp) {
        total_reloj++;
        // r is null when the record table is full; the totals still count the call.
        if (r && r->reloj_distinto++ == 0) {
            r->ciclos_trad = ciclos_trad;
            r->ciclos_interp = ciclos_interp;
        }
    }
    if (zonas == 0) {
        total_iguales++;
        servir_cuadros_debidos();
        return 0;
    }
    total_distintas++;
    if (!real) total_solo_cop0++;
    if (fallo_interp) {
        char t[200];
        snprintf(t, sizeof t, " el interpretado falló: %s", nivel.fallo);
        snprintf(texto, sizeof texto, "%s", t);
    }
    if (r && r->distintas++ == 0) {
        funciones_distintas++;
        snprintf(r->texto, sizeof r->texto, "%s", texto);
    }
    REG(1, "%08X difiere (%d zonas; ciclos trad %llu / interp %llu):%s", dir, zonas, (unsigned long long)ciclos_trad,
        (unsigned long long)ciclos_interp, texto);
    // After a failed interpreted pass b holds a half-finished run, so the translated state is kept
    // instead.
    if (!fallo_interp && tamano_b) estado_cargar(nivel.b, tamano_b);
    servir_cuadros_debidos();
    return 1;
}

// The text is copied into the level first, because interp_comparar reads it there after the jump.
// longjmp runs no destructors, so frames between here and setjmp must not hold objects that need
// them.
void comparar_abandonar(const char *texto) {
    for (int k = (int)profundidad - 1; k >= 0; k--) {
        if (!niveles[k].activo) continue;
        snprintf(niveles[k].fallo, sizeof niveles[k].fallo, "%s", texto);
        longjmp(niveles[k].punto, 1);
    }
    motor_salir(texto);  // no level active: nothing to unwind to
}

// Clearing activo matters because the saved jump points belong to calls being dropped. The
// latencies are restored here since the outermost level will not reach its own end. Records and
// buffers are kept.
void comparar_abandonar(void) {
    total_abandonadas += profundidad;
    if (profundidad) interp_fijar_tiempos(1);
    for (NivelComparacion &n : niveles) n.activo = false;
    profundidad = 0;
    retener = 0;
}

void comparar_estadisticas(void) {
    if (!total_comparaciones) return;
    fprintf(stderr,
            "  comparar: %llu comparaciones de %u funciones · %llu iguales · %llu distintas (%u funciones; %llu sólo "
            "en COP0/dispositivos) · %llu abandonadas · %llu con distinto reloj\n",
            (unsigned long long)total_comparaciones, registros_usados, (unsigned long long)total_iguales,
            (unsigned long long)total_distintas, funciones_distintas, (unsigned long long)total_solo_cop0,
            (unsigned long long)total_abandonadas, (unsigned long long)total_reloj);
    if (!registros) return;
    int impresos = 0;
    // Lists up to 12 functions whose clocks differed but whose states always matched, in table
    // order and not by address.
    for (uint32_t k = 0; k < REGISTROS && impresos < 12; k++) {
        const RegistroComparacion &r = registros[k];
        if (!r.direccion || !r.reloj_distinto || r.distintas) continue;
        fprintf(stderr, "%s%08X (%llu/%llu)", impresos ? " " : "    reloj distinto (traducido/interpretado): ",
                r.direccion, (unsigned long long)r.ciclos_trad, (unsigned long long)r.ciclos_interp);
        impresos++;
    }
    if (impresos) fputc('\n', stderr);
    impresos = 0;
    for (uint32_t k = 0; k < REGISTROS && impresos < 40; k++) {
        const RegistroComparacion &r = registros[k];
        if (!r.direccion || !r.distintas) continue;
        fprintf(stderr, "    %08X: %u de %u distintas ·%s\n", r.direccion, r.distintas, r.comparaciones, r.texto);
        impresos++;
    }
}
