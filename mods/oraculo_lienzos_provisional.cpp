// The shop's canvases the anime big card asks for, until the Oracle's shop visuals
// exist: none, unless a test sets them.
#include "mods/oraculo.h"

static uint32_t lienzo_brillo, lienzo_orbe;

uint32_t oraculo_lienzo_brillo(uint32_t) { return lienzo_brillo; }
uint32_t oraculo_lienzo_orbe(uint32_t) { return lienzo_orbe; }

void oraculo_provisional_lienzos(uint32_t brillo, uint32_t orbe) { lienzo_brillo = brillo, lienzo_orbe = orbe; }
