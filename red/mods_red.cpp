#include "red/mods_red.h"

#include "mods/mods.h"

void armar_iniciar(void) {}
void armar_mazo_cuadro(void) {}
uint16_t armar_filtro_mando(uint32_t, uint16_t botones) { return botones; }
void reglas_iniciar(void) {}
uint32_t reglas_semilla(CpuContexto *) { return 0; }
uint32_t reglas_arreglar_mazo_maquina(CpuContexto *) { return 0; }
uint32_t final_gancho_camara(CpuContexto *) { return 0; }
uint32_t final_gancho_dibujo(PrimitivaDescrita *, void *) { return 0; }

// The guardian-star rule comes with the wait view; until then no star beats another.
bool espera_estrella_vence(int32_t, int32_t) { return false; }

uint32_t red_filtro_primitivas(PrimitivaDescrita *, void *) { return 0; }
uint32_t red_gancho_carta_antes(CpuContexto *) { return 0; }
uint32_t red_gancho_carta_despues(CpuContexto *) { return 0; }
uint32_t red_gancho_lp(CpuContexto *) { return 0; }

void vigia_iniciar(void) {}
void vigia_cuadro(uint32_t, EventoDatos *, void *) {}
uint32_t vigia_pensar(CpuContexto *) { return 0; }

void rival_configurar(void) {}
void rival_cuadro(void) {}
uint16_t rival_filtro_mando(uint32_t, uint16_t botones) { return botones; }
int rival_activo(void) { return 0; }
int rival_jugador(void) { return 0; }
int rival_esperar_jugada(CpuContexto *) { return 0; }
uint32_t rival_pensar(CpuContexto *) { return 0; }
uint32_t rival_traza_ia(CpuContexto *) { return 0; }
uint32_t rival_dibujar_lp(CpuContexto *) { return 0; }
void rival_grabar_ataque(uint32_t, EventoDatos *, void *) {}
void rival_grabar_baraja(CpuContexto *) {}
void rival_grabar_equipo(CpuContexto *, int32_t, int32_t) {}
void rival_mandar_eleccion(int32_t, int32_t, int32_t) {}
void rival_mandar_eleccion_casilla(int32_t, int32_t, int32_t, int32_t, int32_t) {}
int rival_recibir_eleccion(int32_t, int32_t, int32_t *, int32_t *, int32_t *, int32_t *) { return 0; }
void rival_avisar_desincronia(const char *) {}
