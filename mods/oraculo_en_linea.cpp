// The Oracle in an online duel: both machines read the two mounted cards (the host's
// in port 0, the guest's in port 1) in the same order and merge their placed effects,
// host first, into one table with a range per port, so both give the same answers.
// A card comes from the other player: its block is checked against its own card's
// save, never against this machine's save in guest RAM, and every record is checked
// before it is taken.
#include <cstring>

#include "dispositivos/sio.h"
#include "mods/duelo.h"
#include "mods/oraculo.h"
#include "nucleo/registro.h"

static const char ETIQUETA[] = "mods";

static const char PREFIJO_PARTIDA[] = "BAXDRP-30572";
static const uint8_t DIRECTORIO_PRIMERO = 0x51;
static const int BLOQUES = 15;
static const uint32_t MARCO_MAZO = 4, MARCO_IDENTIDAD = 12;

static uint32_t cargados[2];
static uint16_t mazos[2][PARTIDA_CARTAS_MAZO];

int32_t oraculo_mazo_en_linea(int32_t p, int32_t i) {
    return p >= 0 && p < 2 && i >= 0 && i < PARTIDA_CARTAS_MAZO ? mazos[p][i] : -1;
}

uint32_t oraculo_cargados_en_linea(uint32_t p) { return p < 2 ? cargados[p] : 0; }

void oraculo_cargar_tarjeta(uint32_t p) {
    if (p > 1) return;
    cargados[p] = 0;
    memset(mazos[p], 0, sizeof mazos[p]);
    oraculo_limites[p + 1] = oraculo_cantidad_propios;
    uint8_t marco[128];
    int b = 0;
    if (sio_tarjeta_presente(p))
        for (int d = 1; d <= BLOQUES; d++) {
            if (sio_tarjeta_leer_marco(p, (uint32_t)d, marco)) break;
            if (marco[0] == DIRECTORIO_PRIMERO && !memcmp(marco + 10, PREFIJO_PARTIDA, sizeof PREFIJO_PARTIDA - 1)) {
                b = d;
                break;
            }
        }
    if (!b || sio_tarjeta_leer_marco(p, 64 * (uint32_t)b + MARCO_MAZO, marco)) {
        REG(1, "Oráculo en línea: la tarjeta %u no tiene partida", (unsigned)p + 1);
        return;
    }
    for (int i = 0; i < PARTIDA_CARTAS_MAZO; i++) mazos[p][i] = (uint16_t)(marco[2 * i] | marco[2 * i + 1] << 8);
    uint8_t identidad[IDENTIDAD_BYTES];
    if (sio_tarjeta_leer_marco(p, 64 * (uint32_t)b + MARCO_IDENTIDAD, marco)) return;
    memcpy(identidad, marco + 12, IDENTIDAD_BYTES);
    static uint8_t datos[ORACULO_BLOQUE_BYTES];
    if (oraculo_leer_bloque(p, b, datos)) return;
    int r = oraculo_revisar_bloque(datos, identidad);
    if (r == 2) REG(1, "Oráculo en línea: los efectos de la tarjeta %u no cuadran (se ignoran)", (unsigned)p + 1);
    if (r) return;
    uint16_t n;
    memcpy(&n, datos + 6, 2);
    for (uint32_t i = 0; i < n && oraculo_cantidad_propios < (uint32_t)ORACULO_PROPIOS_MAX; i++) {
        EfectoPropio e;
        memcpy(&e, datos + 24 + 8 * i, 8);
        if (!oraculo_propio_puesto(e)) continue;  // free, or not a record a real shop writes
        oraculo_propios[oraculo_cantidad_propios++] = e;
        cargados[p]++;
    }
    oraculo_limites[p + 1] = oraculo_cantidad_propios;
}

void oraculo_cargar_en_linea(void) {
    oraculo_cantidad_propios = 0;
    oraculo_limites[0] = 0;
    oraculo_cargar_tarjeta(0);
    oraculo_cargar_tarjeta(1);
    REG(2, "Oráculo en línea: anfitrión %u efectos puestos, invitado %u", (unsigned)cargados[0], (unsigned)cargados[1]);
}
