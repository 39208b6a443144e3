// Entry points of the devices and neighbouring subsystems that the core calls at
// start-up, per frame, at shutdown and in every state pass.
#pragma once
#include <cstdint>

#include "nucleo/cpu.h"

// The neighbouring subsystems the core calls.
#include "herramientas/guion.h"
#include "hd/medios.h"
#include "mods/mods.h"
#include "red/red.h"

struct FlujoEstado;

// Core devices.
void irq_estado(FlujoEstado *f);
void planificador_estado(FlujoEstado *f);
void dma_estado(FlujoEstado *f);
void contadores_estado(FlujoEstado *f);
void bus_iniciar_contadores(void);
void memx_estado(FlujoEstado *f, uint32_t version_cpu);
extern bool memx_en_uso;
uint32_t memx_bytes_usados(void);
int memx_cartas_activas(void);
void memx_tras_cargar_exe(CpuContexto *ctx);

// I/O block and DMA.
void es_iniciar(void);

// GPU.
void gpu_escribir_gp0(uint32_t v);
void gpu_escribir_gp1(uint32_t v);
uint32_t gpu_leer_gpuread(void);
uint32_t gpu_leer_gpustat(void);
void gpu_dma(uint32_t direccion);
void gpu_iniciar(void);
void gpu_vblank(void);
void gpu_presentar_de_nuevo(void);  // the current frame again, no new frame
void gpu_cerrar_backend(void);
const uint16_t *gpu_vram(void);
void gpu_estado(FlujoEstado *f);

// Sound, CD-ROM, MDEC, serial port.
void spu_iniciar(void);
void spu_fin_cuadro(void);
int spu_wav_grabar(const char *ruta, const char *ruta_cd);
void spu_estadisticas(uint64_t *voces, uint64_t *sectores_xa, uint64_t *muestras);
void spu_estado_serializar(FlujoEstado *f);
void spu_escribir_registro(uint32_t dir, uint32_t v);
uint32_t spu_leer_registro(uint32_t dir);
void spu_dma_escribir(uint8_t *p, uint32_t medias_palabras);
void spu_dma_leer(uint8_t *p, uint32_t medias_palabras);
void cdrom_iniciar(void);
int cdrom_abrir_disco(const char *ruta);
void cdrom_estado_serializar(FlujoEstado *f);
void cdrom_escribir_registro(uint32_t dir, uint32_t v);
uint32_t cdrom_leer_registro(uint32_t dir);
void cdrom_dma_leer(uint8_t *p, uint32_t bytes);
void chd_estadisticas(uint64_t *pedidos, uint64_t *descomprimidos);
void mdec_iniciar(void);
void mdec_estado_serializar(FlujoEstado *f);
void mdec_escribir_registro(uint32_t dir, uint32_t v);
uint32_t mdec_leer_registro(uint32_t dir);
void mdec_dma_entrada(uint8_t *p, uint32_t palabras);
void mdec_dma_salida(uint8_t *p, uint32_t palabras);
void sio_iniciar(void);
void sio_cuadro(void);
void sio_aviso_guardado(void (*aviso)(uint32_t puerto, const char *ruta));
int sio_tarjeta_insertar(uint32_t puerto, const char *ruta);
void sio_tarjetas_expulsar(void);
void sio_estado_serializar(FlujoEstado *f);
void sio_escribir_registro(uint32_t dir, uint32_t v, int ancho);
uint32_t sio_leer_registro(uint32_t dir, int ancho);

// Account key from the launcher.
void llaves_recibir(void);
