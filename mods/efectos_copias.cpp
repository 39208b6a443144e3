// Which saved-deck copy each deck entry and each field slot holds, the duel where side
// 1 plays the player's own deck, the machine-only gate word, and the test that tells
// a summon from a card that only moved between monster zones. Nothing here is saved:
// it is rebuilt from guest RAM every frame.
#include <cstdio>
#include <cstring>

#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "red/red.h"

// Once a frame, efectos_copias_cuadro works out whose deck side 1 plays, writes the gate word,
// refreshes the record of which card each entry was dealt with, and compares that record with
// guest RAM to set side 1's changed flags. efectos_al_robar freezes a record at the moment of the
// draw, so later changes to the entry show up as a difference. efectos_copia_casilla answers from
// those records and from the mirror-duel result, so it depends on the frame pass having run. The
// arrival test is separate: efectos_previas_cuadro keeps two card keys per monster slot, and
// efectos_llego_de searches them for the slot a card came from.
static const char ETIQUETA[] = "efectos";

// Stored as the dealt card when an entry was already changed on first sight. It equals no real
// card number, so efectos_copia_intacta fails for it.
static const uint16_t NO_IDENTIFICABLE = 65535;
static const uint64_t LLEGADA_CUADROS = 16;
static const int PROPIO_MINIMO = 24;

// SIN_REPARTO must stay 0 because the resets use memset. POR_REPARTIR records are re-read every
// frame, while REPARTIDA ones are frozen.
enum EstadoReparto : uint8_t { SIN_REPARTO, POR_REPARTIR, REPARTIDA };

static uint16_t carta_repartida[DUELO_CANTIDAD_ENTRADAS];
static uint8_t estado_reparto[DUELO_CANTIDAD_ENTRADAS];
// -1 means no earlier count, so the first reading cannot look like a drop and start a new deal.
static int32_t ultimas_robadas[2] = {-1, -1};
static int mazo_propio;
// Previous-copy record per slot (monster zones only are kept).
static uint32_t clave_actual[30], clave_previa[30];
static uint64_t cuadro_salida[30];

static CpuContexto *cpu(void) { return mods_contexto; }

int efectos_mazo_propio(void) { return mazo_propio; }

void efectos_copias_reiniciar(void) {
    memset(carta_repartida, 0, sizeof carta_repartida);
    memset(estado_reparto, 0, sizeof estado_reparto);
    ultimas_robadas[0] = ultimas_robadas[1] = -1;
    mazo_propio = 0;
    memset(clave_actual, 0, sizeof clave_actual);
    memset(clave_previa, 0, sizeof clave_previa);
    memset(cuadro_salida, 0, sizeof cuadro_salida);
}

// carta_repartida keeps its old values here. That does no harm, since its readers check
// estado_reparto first and the next efectos_registrar_robadas fills both again.
void efectos_copias_olvidar(void) {
    ultimas_robadas[0] = ultimas_robadas[1] = -1;
    memset(estado_reparto, 0, sizeof estado_reparto);
}

// ---- Identification ----

int efectos_copia_intacta(int s) {
    CpuContexto *ctx = cpu();
    int e = duelo_indice_entrada(ctx, s);
    if (e < 0) return 0;
    int32_t carta = duelo_casilla(ctx, s, CASILLA_CARTA);
    if (duelo_entrada(ctx, e, ENTRADA_CARTA) != carta) return 0;
    // The recorded card decides when there is a record. Without one, the game's own changed flag
    // is the fallback.
    if (estado_reparto[e] != SIN_REPARTO) return carta_repartida[e] == carta;
    return duelo_entrada(ctx, e, ENTRADA_CAMBIADA) == 0;
}

// Returns 1 for a copy from a player's saved deck, 2 for an unchanged copy from the machine's
// deck, and 0 when it cannot tell. *posicion is written just for 1.
int efectos_copia_casilla(int s, int *posicion) {
    CpuContexto *ctx = cpu();
    if (!ctx || s < 0 || s >= 30) return 0;
    int e = duelo_indice_entrada(ctx, s);
    int32_t carta = duelo_casilla(ctx, s, CASILLA_CARTA);
    if (e < 0 || !carta || duelo_entrada(ctx, e, ENTRADA_CARTA) != carta) return 0;
    // The owner comes from the entry, not from the slot, so a monster taken by the other side
    // still resolves to the deck it was dealt from.
    int lado = e >= ENTRADAS_POR_LADO;
    int o = duelo_entrada(ctx, e, ENTRADA_ORIGEN);
    if (red_activa() && oraculo_activo()) {
        if (o < PARTIDA_CARTAS_MAZO && oraculo_mazo_en_linea(lado, o) == carta) {
            // Side 1's positions follow side 0's: with 40 entries per side, origin 5 of side 1
            // gives 45.
            if (posicion) *posicion = o + ENTRADAS_POR_LADO * lado;
            return 1;
        }
        return 0;
    }
    bool ok = o < PARTIDA_CARTAS_MAZO && (int32_t)duelo_partida_mazo(ctx, o) == carta;
    if (!lado || mazo_propio) {
        if (ok && posicion) *posicion = o;
        return ok ? 1 : 0;
    }
    // A side 1 entry that matches the player's deck may be a double of a side 0 entry with the
    // same card, mark and origin. It counts as the player's copy if that side 0 entry is not
    // itself in another of the 30 slots; otherwise the machine-deck test below decides.
    if (ok) {
        int marca = duelo_entrada(ctx, e, ENTRADA_MARCA);
        for (int j = 0; j < ENTRADAS_POR_LADO; j++) {
            if (duelo_entrada(ctx, j, ENTRADA_CARTA) != carta || duelo_entrada(ctx, j, ENTRADA_MARCA) != marca ||
                duelo_entrada(ctx, j, ENTRADA_ORIGEN) != o)
                continue;
            bool en_campo = false;
            for (int t = 0; t < 30 && !en_campo; t++)
                en_campo = t != s && duelo_casilla_ocupada(ctx, t) && duelo_indice_entrada(ctx, t) == j;
            if (!en_campo) {
                if (posicion) *posicion = o;
                return 1;
            }
            break;
        }
    }
    return efectos_copia_intacta(s) ? 2 : 0;
}

// ---- Deck copy records ----

void efectos_nuevo_reparto(int p) {
    CpuContexto *ctx = cpu();
    for (int e = ENTRADAS_POR_LADO * p; e < ENTRADAS_POR_LADO * (p + 1); e++) {
        estado_reparto[e] = SIN_REPARTO;
        carta_repartida[e] = 0;
        if (p == 1 && duelo_entrada(ctx, e, ENTRADA_CAMBIADA)) duelo_fijar_entrada(ctx, e, ENTRADA_CAMBIADA, 0);
    }
}

void efectos_registrar_robadas(void) {
    CpuContexto *ctx = cpu();
    for (int p = 0; p < 2; p++) {
        int r = duelo_robadas(ctx, p);
        // A count beyond the maximum would push the loops below past this side's entries, so the
        // side is skipped and its last good count stays.
        if (r > ROBADAS_MAXIMO) continue;
        // The drawn count only grows within a deal, so a fall, say from 12 to 5, marks a new one
        // and clears this side's records.
        if (ultimas_robadas[p] >= 0 && r < ultimas_robadas[p]) efectos_nuevo_reparto(p);
        ultimas_robadas[p] = r;
        int base = ENTRADAS_POR_LADO * p;
        // Undrawn entries are read again each frame so that a reordered deck is followed. Once
        // drawn, an entry keeps the card last seen here even if efectos_al_robar did not run for
        // it.
        for (int e = base + r; e < base + ENTRADAS_POR_LADO; e++) {
            carta_repartida[e] = (uint16_t)duelo_entrada(ctx, e, ENTRADA_CARTA);
            estado_reparto[e] = POR_REPARTIR;
        }
        for (int e = base; e < base + r; e++)
            if (estado_reparto[e] == SIN_REPARTO) {
                carta_repartida[e] = duelo_entrada(ctx, e, ENTRADA_CAMBIADA) ? NO_IDENTIFICABLE
                                                                              : (uint16_t)duelo_entrada(ctx, e, ENTRADA_CARTA);
                estado_reparto[e] = REPARTIDA;
            }
    }
}

void efectos_al_robar(uint32_t, EventoDatos *d, void *) {
    if (!cpu() || !efectos_contadores.activo_config || !d) return;
    int s = d->zona;
    if (!((s >= 0 && s < MANO_POSICIONES) || (s >= CASILLAS_POR_LADO && s < CASILLAS_POR_LADO + MANO_POSICIONES))) return;
    int e = duelo_indice_entrada(cpu(), s);
    // A frozen record must not be taken again, or a card changed after the draw would pass for the
    // one dealt.
    if (e < 0 || estado_reparto[e] == REPARTIDA) return;
    carta_repartida[e] = (uint16_t)duelo_entrada(cpu(), e, ENTRADA_CARTA);
    estado_reparto[e] = REPARTIDA;
    EFX_TRAZA("llenar casilla %d desde la entrada %d: carta %d (de la baraja %d)", s, e, carta_repartida[e],
              duelo_entrada(cpu(), e, ENTRADA_ORIGEN));
}

static int detectar_mazo_propio(CpuContexto *ctx) {
    if (!oraculo_activo() || red_activa()) return 0;
    if (duelo_global(ctx, GLOBAL_ORIGEN_DUELO) == ORIGEN_DUELO_PROPIO) return 1;
    // Without the explicit origin value, side 1 is compared card by card with the saved deck. 23
    // matches are not enough and 24 are, which leaves room for entries changed during the duel.
    int iguales = 0;
    for (int e = ENTRADAS_POR_LADO; e < DUELO_CANTIDAD_ENTRADAS; e++) {
        int o = duelo_entrada(ctx, e, ENTRADA_ORIGEN);
        if (o < PARTIDA_CARTAS_MAZO && (int32_t)duelo_partida_mazo(ctx, o) == duelo_entrada(ctx, e, ENTRADA_CARTA)) iguales++;
    }
    return iguales >= PROPIO_MINIMO;
}

void efectos_copias_cuadro(void) {
    CpuContexto *ctx = cpu();
    mazo_propio = detectar_mazo_propio(ctx);
    int activo = efectos_activo();
    if (efectos_compuerta) {
        uint32_t v = !oraculo_activo() ? 0 : mazo_propio ? DUELO_ENTRADAS : DUELO_CASILLAS;
        bus_escribir32(ctx, efectos_compuerta, v);
        if (oraculo_activo() && !mazo_propio && activo) {
            int fin = red_activa() ? DUELO_CANTIDAD_ENTRADAS : ENTRADAS_POR_LADO;
            for (int e = 0; e < fin; e++)
                if (duelo_entrada(ctx, e, ENTRADA_CAMBIADA) != 1) duelo_fijar_entrada(ctx, e, ENTRADA_CAMBIADA, 1);
        }
    }
    efectos_registrar_robadas();
    // Skipped in an online duel with the oracle, where the block above sets both sides' flags to 1
    // and this comparison would undo it. It runs after efectos_registrar_robadas, so undrawn
    // entries compare equal and end at 0.
    if (activo && !(oraculo_activo() && red_activa()))
        for (int e = ENTRADAS_POR_LADO; e < DUELO_CANTIDAD_ENTRADAS; e++) {
            if (estado_reparto[e] == SIN_REPARTO) continue;
            uint32_t cambiada = duelo_entrada(ctx, e, ENTRADA_CARTA) != carta_repartida[e];
            if ((uint32_t)(duelo_entrada(ctx, e, ENTRADA_CAMBIADA) != 0) != cambiada)
                duelo_fijar_entrada(ctx, e, ENTRADA_CAMBIADA, cambiada);
        }
}

// ---- Arrival test ----

void efectos_previas_cuadro(void) {
    CpuContexto *ctx = cpu();
    for (int s = 0; s < 30; s++) {
        if (!efectos_zona_monstruo(s)) continue;
        uint32_t clave = duelo_casilla_ocupada(ctx, s) ? duelo_clave_copia(ctx, s) : 0;
        if (clave == clave_actual[s]) continue;
        // The previous key is replaced when a card leaves, not when an empty slot is filled, so a
        // short gap does not erase where the card was.
        if (clave_actual[s]) {
            clave_previa[s] = clave_actual[s];
            cuadro_salida[s] = mods_cuadro_contador;
        }
        clave_actual[s] = clave;
    }
}

int efectos_llego_de(int s) {
    CpuContexto *ctx = cpu();
    // A copy key carries the card number in its top 12 bits, hence this mask and the shifts by 20
    // below.
    uint32_t carta = (uint32_t)duelo_casilla(ctx, s, CASILLA_CARTA) & 0xFFF;
    for (int x = 0; x < 30; x++) {
        if (x == s || !efectos_zona_monstruo(x)) continue;
        bool ocupada = duelo_casilla_ocupada(ctx, x);
        uint32_t ahora_x = ocupada ? (uint32_t)duelo_casilla(ctx, x, CASILLA_CARTA) & 0xFFF : 0;
        // Covers a departure that efectos_previas_cuadro has not recorded yet: the stored key
        // still names the card but RAM no longer does. The next test covers a recorded one for 16
        // frames, so a card that left at frame 100 matches up to frame 115.
        if (clave_actual[x] && clave_actual[x] >> 20 == carta && (!ocupada || ahora_x != carta)) return x;
        if (clave_previa[x] && clave_previa[x] >> 20 == carta && mods_cuadro_contador - cuadro_salida[x] < LLEGADA_CUADROS)
            return x;
    }
    return -1;
}

void efectos_registrar_llegada(int s, int x) {
    CpuContexto *ctx = cpu();
    int e = duelo_indice_entrada(ctx, s);
    int origen = e >= 0 ? duelo_entrada(ctx, e, ENTRADA_ORIGEN) : -1;
    int posicion = -1;
    int copia = efectos_copia_casilla(s, &posicion);
    char texto[201];
    texto[0] = 0;
    if (copia == 1) {
        EfectoOraculoCasilla lista[ORACULO_RANURAS];
        uint32_t n = oraculo_efectos_casilla(s, lista);
        size_t usado = 0;
        for (uint32_t k = 0; k < n && usado < sizeof texto - 1; k++) {
            int m = snprintf(texto + usado, sizeof texto - usado, "%s%s", k ? ", " : "", lista[k].plantilla);
            if (m < 0) break;
            // snprintf returns the untruncated length, so the sum is capped. At 195 of 201 bytes,
            // a 20-character name adds 5, and the loop stops at 200 with the terminator intact.
            usado += (size_t)m < sizeof texto - usado ? (size_t)m : sizeof texto - usado - 1;
        }
        if (!n) snprintf(texto, sizeof texto, "copia tuya sin orbes");
    } else if (copia == 2)
        snprintf(texto, sizeof texto, "los de la baraja de la máquina");
    else
        snprintf(texto, sizeof texto, "%s", oraculo_activo() ? "ninguno (no se reconoce la copia)" : "sin Oráculo");
    REG(2, "la carta %d llegó a la casilla %d desde la %d (robo o intercambio): no es una invocación · entrada %d, "
           "casilla guardada %d, dueño %d · efectos: %s",
        duelo_casilla(ctx, s, CASILLA_CARTA), s, x, e, origen, copia, texto);
}
