// Autosave of the game's save on the memory card in slot 1: only at moments the game
// itself would save, only into the save this same player already has on the card,
// the image built by the game's own routines. Its frame steps stand in the mods
// core's orders (mods/funciones.h); these are the services other features call.
#pragma once
#include <cstdint>

// 1 saved, 0 not (the reason logged). motivo names the caller in the log.
int autoguardado_guardar(const char *motivo, int forzado);
int autoguardado_pedir(const char *motivo);  // unforced
void autoguardado_salir_armar(void);         // forced only in an online duel
// Block 1..15 of this player's save on the card in slot 1, or 0 (logged).
int autoguardado_buscar_partida(void);
// Why the game would not save now, or null when it would.
const char *autoguardado_momento(int forzado);
// A game routine called with every interrupted register kept; its v0.
uint32_t autoguardado_llamar_juego(uint32_t rutina, uint32_t a0, uint32_t a1, uint32_t a2);

// Test seam: the frame writer (sio_tarjeta_escribir_marco).
extern int (*autoguardado_escribir_marco)(uint32_t puerto, uint32_t marco, const uint8_t *datos);
