// The computer opponent's watchdog: in an ordinary duel against the machine, its field
// phase can loop, thinking again and again without changing the board. After the
// limit the next field-phase call of the AI routine is answered with "end of the
// field turn" instead of running.
#include <cstdio>
#include <cstring>

#include "mods/duelo.h"
#include "mods/eventos.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "plataforma/config.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "red/mods_red.h"
#include "red/red.h"

static const char ETIQUETA[] = "vigia";

// The AI's call from the field phase returns here; other call sites are left alone.
constexpr uint32_t VIGIA_RA_CAMPO = 0x8001D83Cu;
// The last move the AI asked for: slot, target, defence (bytes).
constexpr uint32_t VIGIA_JUGADA = 0x800EAE91u;
constexpr uint32_t VIGIA_FIN_CAMPO = 3;  // the routine's answer "field turn over"
constexpr uint64_t VIGIA_SIN_PENSAR = 30;

static struct {
    uint64_t limite;  // frames; 0 off
    int32_t prueba;
    uint64_t inicio;  // mods frame of the current board; 0 none
    uint32_t huella, pensadas, trabada;
} vigia;

uint32_t vigia_huella_tablero(CpuContexto *ctx) {
    uint32_t h = 0x811C9DC5u;
    auto mezclar = [&h](uint32_t v) { h = (h ^ (v & 0xFFFF)) * 16777619u; };
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        uint32_t base = duelo_dir_casilla(s);
        mezclar(bus_leer16(ctx, base + DUELO_CAMPOS_CASILLA[CASILLA_CARTA].desplazamiento));
        mezclar(bus_leer16(ctx, base + DUELO_CAMPOS_CASILLA[CASILLA_ATK].desplazamiento));
        mezclar(bus_leer16(ctx, base + DUELO_CAMPOS_CASILLA[CASILLA_BANDERAS].desplazamiento));
    }
    for (int p = 0; p < 2; p++) mezclar(bus_leer16(ctx, duelo_dir_jugador(p) + JUGADOR_LP));
    return h;
}

// An ordinary duel: no lockstep duel and no online rival.
static bool duelo_ordinario(void) { return !red_activa() && !rival_activo(); }

void vigia_iniciar(void) {
    memset(&vigia, 0, sizeof vigia);
    int s = config_entero("VIGIA_IA_SEG", 20);
    vigia.limite = s >= 1 && s <= 600 ? (uint64_t)s * 60 : 0;
    vigia.prueba = config_entero("VIGIA_IA_PRUEBA", 0);
    if (!vigia.limite) return;
    gancho_registrar("ia.pensar", vigia_pensar, nullptr);
    evento_suscribir(EVENTO_CUADRO, vigia_cuadro, nullptr);
    REG(2, "vigía de la IA: %d s%s", s, vigia.prueba ? " (prueba)" : "");
}

static void tablero_al_registro(CpuContexto *ctx) {
    char t[422];
    size_t k = 0;
    t[0] = 0;
    for (int s = CASILLAS_POR_LADO; s < DUELO_CANTIDAD_CASILLAS && k < sizeof t - 1; s++) {
        int n = snprintf(t + k, sizeof t - k, " %u:%u/%04X", (unsigned)s, (unsigned)duelo_casilla(ctx, s, CASILLA_CARTA),
                         (unsigned)duelo_casilla(ctx, s, CASILLA_BANDERAS));
        if (n < 0) break;
        k += (size_t)n;
    }
    REG(1, "tablero de la máquina (casilla:carta/banderas):%s", t);
}

void vigia_cuadro(uint32_t, EventoDatos *, void *) {
    CpuContexto *ctx = mods_contexto;
    if (!vigia.limite) return;
    if (!ctx || !duelo_ordinario() || duelo_global(ctx, GLOBAL_TURNO) != 1 || duelo_fase(ctx) != FASE_CAMPO) {
        vigia.inicio = 0, vigia.trabada = 0;
        return;
    }
    uint64_t ahora = mods_cuadro_contador;
    uint32_t h = vigia_huella_tablero(ctx);
    if (!vigia.inicio || h != vigia.huella) {
        vigia.inicio = ahora, vigia.pensadas = 0, vigia.trabada = 0, vigia.huella = h;
        return;
    }
    uint64_t d = ahora - vigia.inicio;
    uint32_t paso = (uint32_t)duelo_global(ctx, GLOBAL_PASO_CAMPO);
    if (vigia.prueba == 2 && d == 10) duelo_fijar_global(ctx, GLOBAL_PASO_CAMPO, (paso & 0xFFF4) | 4);
    if (!vigia.trabada) {
        if (d < vigia.limite) return;
        vigia.trabada = 1;
        REG(1,
            "la máquina se trabó en su campo: %.1f s sin cambiar el tablero, %d veces pensó (gp+620 %02X, paso del "
            "campo gp+772 %04X, la última jugada pedida: casilla %d, objetivo %d, defensa %d) → fin del campo",
            (double)d / 60.0, (int)vigia.pensadas, (unsigned)duelo_global(ctx, GLOBAL_SUBESTADO), (unsigned)paso,
            (int)bus_leer8(ctx, VIGIA_JUGADA), (int)bus_leer8(ctx, VIGIA_JUGADA + 1), (int)bus_leer8(ctx, VIGIA_JUGADA + 2));
        tablero_al_registro(ctx);
        plataforma_aviso(plataforma_idioma_ingles() ? "The opponent got stuck: its turn ends."
                                                    : "El rival se trabó: su turno termina.",
                         3000);
    } else if (d == vigia.limite + VIGIA_SIN_PENSAR) {
        REG(1, "la IA no vuelve a pensar (gp+620 %02X, paso del campo gp+772 %04X): se vuelve al paso 0",
            (unsigned)duelo_global(ctx, GLOBAL_SUBESTADO), (unsigned)paso);
        duelo_fijar_global(ctx, GLOBAL_PASO_CAMPO, paso & 0x7FF0);
    }
}

// 1: the game's routine is skipped with r2 set.
static uint32_t decidir(CpuContexto *ctx) {
    if (!vigia.limite || !ctx || ctx->r[31] != VIGIA_RA_CAMPO || duelo_global(ctx, GLOBAL_TURNO) != 1 ||
        !duelo_ordinario())
        return 0;
    vigia.pensadas++;
    if (vigia.trabada) {
        REG(1, "fin del campo de la máquina");
        ctx->r[2] = VIGIA_FIN_CAMPO;
        vigia.trabada = 0, vigia.inicio = 0;
        return 1;
    }
    if (vigia.prueba == 1) {
        ctx->r[2] = 0;
        return 1;
    }
    return 0;
}

uint32_t vigia_pensar(CpuContexto *ctx) { return decidir(ctx); }
uint32_t vigia_pensar_rival(CpuContexto *ctx) { return decidir(ctx); }
