// Serial port 0: two controller ports, each with a digital pad and a memory-card slot.
#pragma once
#include <cstdint>

#include "dispositivos/tarjeta.h"

struct FlujoEstado;
struct EstadoMando;
struct SioEstado;

// Slots filled by other subsystems; null when unused.
// Pad filter chain: the buttons a port gets this frame (port 0 first, then 1).
extern uint16_t (*sio_filtro_mando)(uint32_t puerto, uint16_t botones);
// Online lockstep: takes port 0's buttons, writes both ports' words.
extern void (*sio_gancho_mandos)(uint16_t local, uint16_t salida[2]);

// Device faces.
void sio_iniciar(void);
void sio_reiniciar(void);
void sio_cuadro(void);
void sio_escribir_registro(uint32_t dir, uint32_t v, int ancho);
uint32_t sio_leer_registro(uint32_t dir, int ancho);
void sio_estado_serializar(FlujoEstado *f);

// Pads.
void sio_entrada_guion(int32_t puerto, uint32_t activo, uint16_t botones);
void sio_ignorar_guion(void);
int32_t sio_mando_bios(uint32_t puerto, uint8_t *salida);  // 4 bytes, or 0
SioEstado *sio_instancia(void);
void sio_mando_poner(SioEstado *s, uint32_t puerto, uint16_t botones, const uint8_t *ejes);
void sio_mando_conectar(SioEstado *s, uint32_t puerto, uint32_t tipo);
void sio_conectar_tarjeta(SioEstado *s, uint32_t puerto, TarjetaMemoria *t);

// Card slots.
int sio_tarjeta_insertar(uint32_t puerto, const char *ruta);
void sio_tarjetas_expulsar(void);
int sio_tarjeta_leer_marco(uint32_t puerto, uint32_t marco, uint8_t *datos);
int sio_tarjeta_escribir_marco(uint32_t puerto, uint32_t marco, const uint8_t *datos);
int sio_tarjeta_presente(uint32_t puerto);
int sio_tarjeta_guardar_ya(uint32_t puerto);
void sio_tarjetas_esperar_guardado(void);
void sio_aviso_guardado(void (*aviso)(uint32_t puerto, const char *ruta));
TarjetaMemoria *sio_tarjeta(uint32_t puerto);  // the slot, null for a port above 1
// Saves that failed at shutdown or on re-insertion since start; the exit report names them.
uint32_t sio_tarjetas_fallidas(void);

// Test seams: the clock (microseconds) and the platform's pad reader.
void sio_fijar_reloj(uint64_t (*reloj_us)(void));
void sio_fijar_lector_mandos(void (*lector)(int puerto, EstadoMando *estado));
