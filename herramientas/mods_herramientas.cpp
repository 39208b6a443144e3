#include "herramientas/mods_herramientas.h"

void entrada_cargar(const char *) {}
uint16_t entrada_filtro_mando(uint32_t) { return 0; }
void entrada_inyectar(uint16_t, uint32_t) {}

static void banco_nada(void) {}
static int banco_sin_prueba(char *salida, int tamano) {
    if (salida && tamano > 0) *salida = 0;
    return 0;
}
// The scenario rows come with the bench; the table holds only the empty row 0.
const BancoEscenario BANCO_ESCENARIOS[] = {{"", "", banco_nada, banco_nada, banco_sin_prueba}};
const uint32_t BANCO_CANTIDAD_ESCENARIOS = 0;
void banco_iniciar(void) {}
void banco_cuadro(void) {}
uint16_t banco_filtro_mando(uint32_t, uint16_t botones) { return botones; }

void speedrun_iniciar(void) {}
void speedrun_cuadro(void) {}
uint16_t speedrun_filtro_mando(uint32_t, uint16_t botones) { return botones; }
void speedrun_nuevo_juego(uint32_t, EventoDatos *, void *) {}
void speedrun_prueba_gameover(uint32_t, EventoDatos *, void *) {}

void vivo_iniciar(void) {}
void vivo_cuadro(void) {}
void vivo_atender(void) {}
void vivo_cerrar(void) {}
