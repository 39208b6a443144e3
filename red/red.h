// Online duels as the core and other features see them; with no room configured
// nothing runs and every query answers 0.
#pragma once
#include <cstdint>

int red_configurar(void);
int red_empezar_jugador(const char *tarjeta1, char *salida0, char *salida1, uint32_t tamano);
void red_terminar(void);
int red_activa(void);
uint32_t red_rol(void);
int red_vista_juego(void);
// Test seam: with rol >= 0 the three queries above answer as in a lockstep duel with
// that role; -1 gives them back to the connection.
void red_prueba_fijar(int32_t rol, int vista_juego);
uint32_t red_valor_sala(void);
int red_sin_espera(void);
int red_velocidad(void);
int armar_sin_espera(void);
void armar_terminar(void);
void red_cuadro(uint16_t local, uint16_t salida[2]);

// One player's deck breach, as the deck rules report it.
struct InfraccionMazo {
    uint32_t carta, copias, limite;
    char detalle_es[160], detalle_en[160];
};
static_assert(sizeof(InfraccionMazo) == 332, "the report is handed over whole");
// From the deck rules: mask bit 0 player 1, bit 1 player 2; the next pad step ends the
// duel (annulled, result "mazo-ilegal"). Only the first report counts.
void red_reportar_mazo_ilegal(uint32_t mascara, const InfraccionMazo infracciones[2]);
