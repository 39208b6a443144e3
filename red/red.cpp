#include "red/red.h"

#include "nucleo/motor.h"
#include "plataforma/config.h"

int red_configurar(void) {
    const char *sala = config_texto("RED_SALA");
    return sala && *sala ? 0 : 0;  // the online duel is not built yet: no room can be joined
}
int red_empezar_jugador(const char *, char *, char *, uint32_t) { return 1; }
uint32_t red_rol(void) { return 0; }
void red_terminar(void) {}
int red_activa(void) { return 0; }
int red_sin_espera(void) { return 0; }
int red_velocidad(void) { return 1; }
int armar_sin_espera(void) { return 0; }
void armar_terminar(void) {
    if (motor_mazo_listo)
        motor_mazo_listo();
    else
        motor_salir("mazo guardado");
}
void red_cuadro(uint16_t local, uint16_t salida[2]) {
    salida[0] = local;
    salida[1] = 0;
}
