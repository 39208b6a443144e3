// The deck selector before an online duel: up to five decks the launcher offers
// (RIVAL_BARAJAS), shown as cards over the loading curtain, picked with Left/Right and
// Cross or Circle within a time limit; each checked against the cards the save owns.
#pragma once
#include <cstdint>

#include "gpu/hd.h"
#include "nucleo/cpu.h"

constexpr int BARAJAS_OFRECIDAS = 5;
constexpr int BARAJA_CARTAS = 40;

struct BarajaOfrecida {
    uint32_t valida;  // the launcher offered a readable deck here
    uint32_t usable;  // it can be built from the save's cards
    char nombre[64];
    uint16_t portada;
    uint16_t cartas[BARAJA_CARTAS];
    IdImagenHd marco, etiqueta;
    IdImagenHd imagen;  // the cover's pack image, 0 none
    int32_t imagen_ancho, imagen_alto;
};

// One step a frame with port 0's raw pad: 1 while the caller must wait (the screen is
// up or about to come up), 0 once decided or with nothing to offer. Reads the guest
// through mods_contexto.
int baraja_elegir(uint16_t pad);
// The chosen deck's cards after the decision; 0 when none (the save's deck stays).
int baraja_elegida(uint16_t cartas[BARAJA_CARTAS]);

void baraja_leer_lista(void);
int baraja_revisar(CpuContexto *ctx, const BarajaOfrecida &baraja);
uint32_t baraja_siguiente(uint32_t cursor, int direccion);
void baraja_guardar_eleccion(int32_t indice, const char *motivo);
void baraja_dibujar(int32_t alfa);
IdImagenHd baraja_dibujar_carta(const BarajaOfrecida &baraja);

// What the tests read, and the start record again (frees the canvases).
struct SelectorPrueba {
    uint32_t estado, cursor;
    int32_t elegida, ultima;
    float limite;
    int32_t segundos_dibujados;
    uint32_t cabeceras;  // header redraws
    IdImagenHd cabecera;
    const BarajaOfrecida *barajas;
};
void baraja_prueba_leer(SelectorPrueba *s);
void baraja_reiniciar(void);
