// The online duel's entry points in the mod layer's orders, pad chain, named hooks
// and draw slots, and the stage-1 rival's move exchange the card effects use. With no
// online duel built they do nothing: no rival runs, nothing is sent or received.
#pragma once
#include <cstdint>

#include "gpu/hd.h"
#include "mods/funciones.h"
#include "nucleo/cpu.h"

// Deck-building mode, deck rules, coin toss, end screen.
void armar_iniciar(void);
void armar_mazo_cuadro(void);
uint16_t armar_filtro_mando(uint32_t puerto, uint16_t botones);
uint32_t armar_estado(void);  // 0 off, 1..6 the visit, 8 the pre-duel chooser
extern void (*armar_salir)(const char *motivo);  // the engine's stop (motor_salir); tests catch it
void reglas_iniciar(void);
uint32_t reglas_semilla(CpuContexto *ctx);
uint32_t reglas_arreglar_mazo_maquina(CpuContexto *ctx);
void moneda_iniciar(void);
void moneda_cuadro(void);
uint32_t moneda_gancho_bucle(CpuContexto *ctx);
void moneda_forzar(int valor);
void moneda_escribir_intro(CpuContexto *ctx, uint32_t lado, int informar);
void moneda_reiniciar(void);  // forgets the forced side and the last room value
uint32_t final_gancho_camara(CpuContexto *ctx);
uint32_t final_gancho_dibujo(PrimitivaDescrita *primitiva, void *contexto);
bool espera_estrella_vence(int32_t a, int32_t b);

// The lockstep duel.
int red_vista_juego(void);
uint16_t red_camino_2p(void);
uint32_t red_filtro_primitivas(PrimitivaDescrita *primitiva, void *contexto);
uint32_t red_gancho_carta_antes(CpuContexto *ctx);
uint32_t red_gancho_carta_despues(CpuContexto *ctx);
uint32_t red_gancho_lp(CpuContexto *ctx);
void red_olvidar_carta(void);  // the card hook's saved byte is forgotten at a state load

// The computer opponent's watchdog.
void vigia_iniciar(void);
void vigia_cuadro(uint32_t tipo, EventoDatos *datos, void *contexto);
uint32_t vigia_pensar(CpuContexto *ctx);
// The same decision for the online rival's own "ia.pensar" handler, which owns that
// hook when the rival is configured: 1 skip the game's routine (r2 set), 0 run it.
uint32_t vigia_pensar_rival(CpuContexto *ctx);
uint32_t vigia_huella_tablero(CpuContexto *ctx);  // FNV-1a over the slots and both LP

// The stage-1 online rival.
void rival_configurar(void);
void rival_cuadro(void);
uint16_t rival_filtro_mando(uint32_t puerto, uint16_t botones);
int rival_activo(void);
int rival_en_curso(void);  // a rival is configured or its forced duel runs
int rival_jugador(void);
int rival_esperar_jugada(CpuContexto *ctx);
uint32_t rival_pensar(CpuContexto *ctx);
uint32_t rival_traza_ia(CpuContexto *ctx);
uint32_t rival_dibujar_lp(CpuContexto *ctx);
void rival_grabar_ataque(uint32_t tipo, EventoDatos *datos, void *contexto);
void rival_grabar_baraja(CpuContexto *ctx);
void rival_grabar_equipo(CpuContexto *ctx, int32_t carta, int32_t casilla);
void rival_mandar_eleccion(int32_t tipo, int32_t indice, int32_t carta);
void rival_mandar_eleccion_casilla(int32_t tipo, int32_t indice, int32_t carta, int32_t zona, int32_t posicion);
int rival_recibir_eleccion(int32_t lado, int32_t tipo, int32_t *indice, int32_t *carta, int32_t *zona,
                           int32_t *posicion);
void rival_avisar_desincronia(const char *texto);
// Seconds left of the turn clock for the HUD; -1 when no clock runs or the duel is decided.
int32_t rival_segundos_turno(void);
// An illegal deck in the rival's duel: mask bit 0 the own deck, bit 1 the rival's.
struct InfraccionMazo;
void rival_mazo_ilegal(uint32_t mascara, const InfraccionMazo infracciones[2]);
