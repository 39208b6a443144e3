// Memory-card slots and card files: a 128 KB image per slot, bound to a file that is
// only ever replaced whole (temporary file, read back, rename), with a one-time backup,
// and sealed with the account key when the launcher gave one.
#pragma once
#include <cstddef>
#include <cstdint>

static const uint32_t TARJETA_BYTES = 131072;         // 1024 frames of 128 bytes
static const uint32_t TARJETA_MARCOS = 1024;
static const uint32_t TARJETA_SELLADA_BYTES = 131160;  // TarjetaSellada

struct TarjetaMemoria {
    uint8_t imagen[TARJETA_BYTES];
    char ruta[1024];            // UTF-8; empty after a refused load
    uint32_t montada;
    uint32_t flag;              // FLAG byte: 0x08 fresh, 0x04 last write failed
    uint32_t sin_guardar;       // the image differs from the file
    uint32_t escrituras;        // frame writes, changed or not
    uint32_t escrituras_vistas; // escrituras when the save step last looked
    uint64_t ultimo_cambio_ms;
    uint32_t espera_guardado_ms;  // quiet time before a save: 1000
    uint32_t guardados;           // saves since mounting; 0: the backup is still due
    uint64_t (*aviso_guardado)(uint64_t argumento, const char *ruta);
    uint64_t argumento_aviso;
    char error[256];
};

// Frame access and the save policy of one slot.
int tarjeta_escribir_marco(TarjetaMemoria *t, uint32_t marco, const uint8_t *datos);
int tarjeta_leer_marco(const TarjetaMemoria *t, uint32_t marco, uint8_t *datos);
int tarjeta_lista_para_guardar(TarjetaMemoria *t, uint64_t ahora_ms);
void tarjeta_poner_aviso(TarjetaMemoria *t, uint64_t (*aviso)(uint64_t, const char *), uint64_t argumento);
void tarjeta_expulsar(TarjetaMemoria *t);

// Card files.
int tarjeta_cargar(TarjetaMemoria *t, const char *ruta);  // 0 or -1 (reason in t->error)
int tarjeta_guardar(TarjetaMemoria *t);                   // 0 or -1 (reason in t->error)
void tarjeta_formatear(uint8_t *imagen);
// 0 with *tamano, 1 when the file does not exist, -1 for a wrong size or a read error.
int tarjeta_leer_archivo(const char *ruta, uint8_t *buffer, uint32_t *tamano);
int tarjeta_escribir_atomico(const char *ruta, const uint8_t *datos, size_t n, char *error, size_t tamano_error);
char16_t *tarjeta_ruta_ancha(const char *ruta);  // malloc'd UTF-16; null when not valid UTF-8
int tarjeta_tiene_partidas(const uint8_t *imagen);
int tarjeta_es_sellada(const uint8_t *datos, size_t tamano);

// Card copies for the online duel: sealed when a key is present, no backup.
int tarjeta_escribir_copia(const char *ruta, const uint8_t *imagen, char *error, size_t tamano_error);
// 0, 1 when the file does not exist, -1 for anything unusable.
int tarjeta_leer_copia(const char *ruta, uint8_t *imagen);

// Test seam: called before each step of the replacing write; a non-zero answer makes
// that step fail as the system call would.
enum PasoEscritura { PASO_ESCRIBIR = 1, PASO_FSYNC = 2, PASO_CERRAR = 3, PASO_RENOMBRAR = 4 };
extern int (*tarjeta_fallo_inyectado)(int paso, const char *ruta);
