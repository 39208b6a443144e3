// Three small rules over the game's state: a test key that ends the running duel at
// once (for mod authors working with the live editor), the repair of one story flag
// that some saved campaigns lack, and whether the game shows its card shop.
#include "mods/duelo.h"
#include "mods/funciones.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"
#include "red/red.h"

static const char ETIQUETA[] = "mods";
static const char ETIQUETA_CAMPANA[] = "campana";

// ---- Duel test key ----

static struct {
    bool pedido;      // F6 pressed, or the test fired by itself
    bool perder;      // the pending request ends the duel lost
    bool disparada;   // PRUEBA_DUELO fired once this run
    bool automatica;  // PRUEBA_DUELO is set
    bool automatica_pierde;
} prueba;

void prueba_duelo_tecla(int tecla) {
    if (tecla == 6) prueba.pedido = true;
}

void prueba_duelo_iniciar(void) {
    prueba = {};
    const char *p = config_texto("PRUEBA_DUELO");
    prueba.automatica = p && *p;
    prueba.automatica_pierde = p && p[0] == 'p';
    gancho_tecla_f6 = config_bool("EDITOR_VIVO", 0) ? prueba_duelo_tecla : nullptr;
}

void prueba_duelo_cuadro(void) {
    CpuContexto *ctx = mods_contexto;
    if (!ctx) return;
    if (!prueba.pedido && !prueba.disparada && gancho_tecla_f6 == prueba_duelo_tecla && prueba.automatica) {
        int f = duelo_fase(ctx);
        if (f == FASE_MANO || f == FASE_CAMPO) {
            prueba.perder = prueba.automatica_pierde;
            prueba.disparada = true;
            prueba.pedido = true;
        }
    }
    if (!prueba.pedido) return;
    bool perder = prueba.perder;
    prueba.pedido = prueba.perder = false;
    int fase = duelo_fase(ctx);
    if (fase < 2 || fase > 10) {
        REG(2, "prueba: F6 (ganar) sólo con un duelo en juego (fase %d)", fase);
        return;
    }
    int perdedor = perder ? 0 : 1;
    duelo_fijar_lp(ctx, perdedor, 0);
    duelo_fijar_global(ctx, GLOBAL_GANADOR, (uint32_t)(1 - perdedor));
    duelo_fijar_global(ctx, GLOBAL_FASE, FASE_RESULTADOS);
    REG(2, "prueba: duelo %s (LP en 0, fase 13)", perder ? "PERDIDO" : "ganado");
}

// ---- Campaign repair ----

// After beating the Ferunda (flags 53..61 odd, 92) the game opens Itzaraun with flag
// 93; some campaigns saved without it cannot go on.
static const int BANDERAS_FERUNDA[] = {53, 55, 57, 59, 61, 92};
static const int BANDERA_ITZARAUN = 93;

static struct {
    bool activa;
    uint32_t contador;
} campana;

void campana_iniciar(void) {
    campana.activa = config_bool("CAMPANA_REPARAR", 0) != 0;
    campana.contador = 0;
}

int campana_bandera(int n) {
    CpuContexto *ctx = mods_contexto;
    return ctx && n >= 0 && duelo_historia(ctx, n) ? 1 : 0;
}

void campana_cuadro(void) {
    if (!campana.activa || !mods_contexto || red_activa()) return;
    if (++campana.contador < 30) return;
    campana.contador = 0;
    for (int n : BANDERAS_FERUNDA)
        if (!campana_bandera(n)) return;
    if (campana_bandera(BANDERA_ITZARAUN)) return;
    duelo_fijar_historia(mods_contexto, BANDERA_ITZARAUN, true);
    if (2 <= registro_nivel)
        registro_escribir(2, ETIQUETA_CAMPANA,
                          "partida trabada después de los Ferunda: se puso la bandera 93 (Itzaraun abierto)");
}

// ---- Shop test ----

int tienda_en_tienda(void) {
    CpuContexto *ctx = mods_contexto;
    return ctx && duelo_modo(ctx) == MODO_TIENDA && bus_leer32(ctx, TIENDA_MARCA) == TIENDA_MARCA_VALOR ? 1 : 0;
}
