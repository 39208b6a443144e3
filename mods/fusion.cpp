// The mod's fusion table: when the mod file has one, it replaces the game's own
// fusion lookup completely (pairs not in it fuse into nothing). One row of 723
// results per card that is the smaller card of some pair.
#include <cstdlib>

#include "mods/funciones.h"
#include "mods/mods.h"
#include "mods/reglas_cartas.h"
#include "mods/duelo.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

// Turns the mod file's fusion pairs into a lookup table and answers the game's fusion routine from
// it. Start-up loads the table, then registers the hook and subscribes to reloads, and a full
// reload rebuilds the table. The hook reads the same rows, so loader and hook must order a pair
// alike: smaller card as row, larger as column.
static const char ETIQUETA[] = "fusiones";

// A null row or a zero cell means the pair has no fusion; index 0 stays unused because cards start
// at 1.
static uint16_t *filas[CARTAS_JUEGO + 1];
static uint32_t activa, cantidad, traza;

uint32_t fusion_activa(void) { return activa; }
uint32_t fusion_cantidad(void) { return cantidad; }

static bool carta_del_juego(int64_t c) { return c >= 1 && c <= CARTAS_JUEGO; }

void fusion_cargar(void) {
    for (uint16_t *&f : filas) {
        free(f);
        f = nullptr;
    }
    cantidad = 0;
    activa = 0;
    const ValorJson *tabla = mod_ajustes.documento ? json_ruta(json_raiz(mod_ajustes.documento), "fusiones.tabla") : nullptr;
    if (!tabla) return;
    // Set even for an empty table, which then makes every pair fail to fuse.
    activa = 1;
    for (uint32_t i = 0; i < json_largo(tabla); i++) {
        const ValorJson *entrada = json_elemento(tabla, i);
        int64_t carta = json_entero(json_miembro(entrada, "carta"), 0);
        const ValorJson *fusiones = json_miembro(entrada, "fusiones");
        for (uint32_t k = 0; k < json_largo(fusiones); k++) {
            const ValorJson *par = json_elemento(fusiones, k);
            int64_t otra = json_entero(json_elemento(par, 0), 0), resultado = json_entero(json_elemento(par, 1), 0);
            if (!carta_del_juego(carta) || !carta_del_juego(otra) || !carta_del_juego(resultado)) continue;
            // Card 30 listing [5, 200] stores 200 in filas[5][30]; a later card 5 listing [30,
            // 300] finds that cell taken.
            int64_t fila = carta < otra ? carta : otra, columna = carta < otra ? otra : carta;
            if (!filas[fila]) {
                filas[fila] = (uint16_t *)calloc(CARTAS_JUEGO + 1, sizeof(uint16_t));
                if (!filas[fila]) continue;
            }
            if (filas[fila][columna]) continue;  // the first entry for a pair wins, from either side
            filas[fila][columna] = (uint16_t)resultado;
            cantidad++;
        }
    }
    REG(2, "tabla de fusiones del mod: %u fusiones (sin tope)", cantidad);
}

void fusion_al_recargar(uint32_t, EventoDatos *datos, void *) {
    if (datos && datos->valor == RECARGA_TODO) fusion_cargar();
}

uint32_t fusion_gancho(CpuContexto *ctx) {
    if (!activa) return 0;
    uint32_t a0 = ctx->r[4], a1 = ctx->r[5];
    uint32_t bajo = a0 < a1 ? a0 : a1, alto = a0 < a1 ? a1 : a0;
    uint32_t v0 = 0;
    // As bajo <= alto, these two bounds cover both cards; a negative argument is huge when
    // unsigned and yields 0.
    if (bajo >= 1 && alto <= (uint32_t)CARTAS_JUEGO && filas[bajo]) v0 = filas[bajo][alto];
    ctx->r[2] = v0;
    if (traza) REG(2, "%d + %d -> %d  [ra %08X]", (int)a0, (int)a1, (int)v0, ctx->r[31]);
    return 1;
}

void fusion_iniciar(void) {
    traza = config_bool("FUSIONES_TRAZA", 0) ? 1 : 0;
    fusion_cargar();
    gancho_registrar("duelo.fusion", fusion_gancho, nullptr);
    evento_suscribir(EVENTO_RECARGA, fusion_al_recargar, nullptr);
}
