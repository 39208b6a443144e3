// What the HD menus ask of the Oracle screen: whether it is open, opening it, and
// whether it keeps other menus from drawing.
#pragma once
#include <cstdint>

int oraculo_abierto(void);
void oraculo_abrir(void);
int oraculo_bloquea_menu(void);

// ---- What tests set, until the Oracle screen answers these itself ----
void oraculo_menu_provisional_abierto(int abierto);
void oraculo_menu_provisional_bloquea(int bloquea);
uint32_t oraculo_menu_provisional_aperturas(void);  // oraculo_abrir calls so far
void oraculo_menu_provisional_limpiar(void);
