// The Oracle screen as the HD menus see it, before the screen itself is built: closed,
// opening only counts the call, never blocking; tests set the answers.
#include "mods/oraculo_menu.h"

static int abierto, bloquea;
static uint32_t aperturas;

int oraculo_abierto(void) { return abierto; }
void oraculo_abrir(void) { aperturas++; }
int oraculo_bloquea_menu(void) { return bloquea; }

void oraculo_menu_provisional_abierto(int a) { abierto = a; }
void oraculo_menu_provisional_bloquea(int b) { bloquea = b; }
uint32_t oraculo_menu_provisional_aperturas(void) { return aperturas; }
void oraculo_menu_provisional_limpiar(void) { abierto = bloquea = 0, aperturas = 0; }
