#include "campo/campo.h"

#include <cstdio>

// The models' pad filter and live-editor command: campo/modelos_visor.cpp, modelos_vivo.cpp.

// ---- Stand-ins of the field's desk and booth, its fusion display, scoreboard and
// attack effects, until they land ----
void campo_cursor(const CamaraCampo *) {}
void campo_rotulos(const CamaraCampo *) {}
void campo_rotulos_olvidar(void) {}
void campo_fusiones(const CamaraCampo *) {}
void campo_fusiones_olvidar(void) {}
void campo_fusion(void) {}
void campo_cabina(const CamaraCampo *) {}
void campo_insignia_guardian(void) {}
bool campo_fusion_retiene(int32_t) { return false; }
void ataque_dibujar(const CamaraCampo *) {}
int32_t campo_materiales_fusion(uint16_t *cartas, int32_t maximo) {
    int32_t n = campo_simulado.cantidad_materiales;
    n = n < 0 ? 0 : n > 5 ? 5 : n > maximo ? maximo : n;
    for (int32_t i = 0; i < n; i++) cartas[i] = campo_simulado.materiales[i];
    return n;
}
bool campo_instantanea_rival(uint16_t cartas[5]) {
    for (int i = 0; i < 5; i++) cartas[i] = campo_simulado.instantanea[i];
    return campo_simulado.instantanea_valida != 0;
}
