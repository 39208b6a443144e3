// Duel results and prizes ("Cartas obtenidas", the S-TEC trap rule) and the community
// files (achievements appended for the launcher, the notices it drops). The frame,
// pad, reset and shutdown entry points stand in mods/funciones.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "nucleo/cpu.h"

constexpr int PREMIOS_MAX = 64;
constexpr int PREMIOS_POR_PAGINA = 15, PREMIOS_POR_FILA = 5;

// ---- Prizes ----
enum EstadoPantallaPremios : int {
    PREMIOS_QUIETO, PREMIOS_ENTRANDO, PREMIOS_MOSTRANDO, PREMIOS_CERRANDO, PREMIOS_CUBRIENDO,
    PREMIOS_SALTANDO, PREMIOS_SALIENDO,
};
// What a test reads of the screen.
struct VistaPremios {
    int estado, contador;
    int cantidad, pagina, cursor, detalle;
    int rango, tec, estrellas, gano, ocultar;
    uint16_t sustituto;
};
VistaPremios premios_vista(void);
// The prize cards of the duel (at most PREMIOS_MAX) with their new flags.
int premios_leer_cartas(int32_t *lista, uint8_t *nuevas);
int32_t premios_trampas_propias(void);
uint32_t premios_calificar_despues(CpuContexto *ctx);  // after the game's rating routine

// ---- Community files ----
void comunidad_logros(int gano, int rango, const int32_t *cartas, const uint8_t *nuevas, int cantidad);
// One achievement line as it is appended (names cleaned here); the bytes written.
size_t comunidad_linea_duelo(char *salida, size_t tamano, int rival, const char *nombre_rival, int rango);
size_t comunidad_linea_carta(char *salida, size_t tamano, int carta, const char *nombre, int atk, int def, int rival,
                             const char *nombre_rival, int nueva, int letra);
// Test seams: the clock of the notice spacing, a call between claiming the notice file
// and deleting it, and forgetting the verdict and the last notice's time.
extern uint64_t (*comunidad_reloj)(void);
extern void (*comunidad_tras_reclamar)(void);
void comunidad_olvidar(void);
