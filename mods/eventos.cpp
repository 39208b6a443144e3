// The event bus and the hooks on the game's routines. Both run inside guest
// execution on the main thread, so neither path allocates or logs unless asked.
#include "mods/eventos.h"

#include <cstdlib>
#include <cstring>

#include "nucleo/registro.h"
#include "plataforma/config.h"

static const char ETIQUETA[] = "evento";

// ---- Event bus ----

struct Suscriptor {
    uint32_t id;
    int32_t prioridad;
    uint32_t orden;
    uint32_t tipo;
    ManejadorEvento manejador;
    void *contexto;
};

// All kinds in one array, sorted by priority, equal priorities by order.
static Suscriptor *suscriptores;
static uint32_t cuenta, capacidad, siguiente_id = 1, siguiente_orden;
uint32_t evento_traza;

static const char *const NOMBRES[TIPOS_EVENTO] = {
    "duelo-empieza", "duelo-termina", "fase", "robar", "invocar", "fusionar",
    "equipar", "atacar", "destruir", "magia", "trampa", "dano-lp",
    "fin-de-turno", "cartas-ganadas", "pantalla", "cuadro", "recarga", "duelo-historia",
};

const char *evento_nombre(int32_t tipo) { return tipo >= 0 && tipo < (int32_t)TIPOS_EVENTO ? NOMBRES[tipo] : "?"; }

void evento_bus_iniciar(void) { evento_traza = (uint32_t)config_entero("TRAZA_EVENTOS", 0); }

uint32_t evento_suscribir_prioridad(uint32_t tipo, int32_t prioridad, ManejadorEvento manejador, void *contexto) {
    if (tipo >= TIPOS_EVENTO || !manejador) return 0;
    if (cuenta == capacidad) {
        uint32_t nueva = capacidad ? capacidad * 2 : 64;
        void *p = realloc(suscriptores, (size_t)nueva * sizeof *suscriptores);
        if (!p) return 0;
        suscriptores = (Suscriptor *)p;
        capacidad = nueva;
    }
    uint32_t k = cuenta++;
    while (k > 0 && suscriptores[k - 1].prioridad > prioridad) {
        suscriptores[k] = suscriptores[k - 1];
        k--;
    }
    suscriptores[k] = {siguiente_id++, prioridad, siguiente_orden++, tipo, manejador, contexto};
    return suscriptores[k].id;
}

void evento_suscribir(uint32_t tipo, ManejadorEvento manejador, void *contexto) {
    evento_suscribir_prioridad(tipo, 0, manejador, contexto);
}

// A handler may subscribe while the walk is on (also from a nested raise): the new
// record can land before or after the one just called. Records made after this raise
// began are passed over, and after each call the walk finds its record again by its
// order number (an insertion only moves records towards the end), so nothing is called
// twice or skipped.
void evento_emitir(int32_t tipo, EventoDatos *datos) {
    if (evento_traza && tipo != (int32_t)EVENTO_CUADRO)
        REG(2, "%s jugador %d carta %d zona %d valor %d", evento_nombre(tipo), datos->jugador, datos->carta,
            datos->zona, datos->valor);
    uint32_t limite = siguiente_orden;
    for (uint32_t k = 0; k < cuenta; k++) {
        const Suscriptor &s = suscriptores[k];
        if (s.tipo != (uint32_t)tipo || s.orden >= limite) continue;
        uint32_t orden = s.orden, antes = cuenta;
        ManejadorEvento m = s.manejador;
        m((uint32_t)tipo, datos, s.contexto);
        if (cuenta != antes)
            while (suscriptores[k].orden != orden) k++;
    }
}

void evento_carga_casilla(CpuContexto *ctx, int32_t casilla, EventoDatos *datos) {
    *datos = EventoDatos{};
    datos->jugador = casilla >= 15 ? 1 : 0;
    datos->zona = casilla;
    // Only the 30 slots: past them lie other records, not a card id.
    if (casilla >= 0 && casilla < 30) {
        uint32_t fisica = (0x801A7AD8u + 28u * (uint32_t)casilla + 0x0Cu) & 0x1FFFFFu;
        uint16_t carta;
        memcpy(&carta, ctx->ram + fisica, sizeof carta);
        datos->carta = carta;
    }
}
