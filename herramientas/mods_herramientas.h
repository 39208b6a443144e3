// The automation tools' entry points in the mod layer's orders and pad chain: scripted
// pad input, the scenario bench, the speedrun recorder and the live editor. Until the
// tools are built they do nothing and script no buttons.
#pragma once
#include <cstdint>

#include "mods/funciones.h"

// Scripted pad input (ENTRADA_GUION steps and injected presses).
void entrada_cargar(const char *guion);
uint16_t entrada_filtro_mando(uint32_t puerto);
void entrada_inyectar(uint16_t botones, uint32_t cuadros);
uint32_t entrada_botones(const char *texto);  // "CRUZ+ARRIBA" or numbers; 0 for null

// Scenario bench.
struct BancoEscenario {
    const char *clave;
    const char *titulo;
    void (*preparar)(void);
    void (*actuar)(void);
    int (*comprobar)(char *salida, int tamano);
};
extern const BancoEscenario BANCO_ESCENARIOS[];
extern const uint32_t BANCO_CANTIDAD_ESCENARIOS;
void banco_iniciar(void);
void banco_cuadro(void);
uint16_t banco_filtro_mando(uint32_t puerto, uint16_t botones);
uint16_t banco_leer_lp(uint32_t lado);  // side 0 the player, 1 the machine
// The online duel's Oracle test (RED_PRUEBA_ORACULO), called every frame of the duel.
void banco_prueba_oraculo_en_linea(uint32_t cuadro);

// Speedrun recording and replay.
void speedrun_iniciar(void);
void speedrun_cuadro(void);
uint16_t speedrun_filtro_mando(uint32_t puerto, uint16_t botones);
void speedrun_nuevo_juego(uint32_t tipo, EventoDatos *datos, void *contexto);
void speedrun_prueba_gameover(uint32_t tipo, EventoDatos *datos, void *contexto);

// Live editor (herramientas/vivo.h).
void vivo_iniciar(void);
void vivo_cuadro(void);
void vivo_cerrar(void);
