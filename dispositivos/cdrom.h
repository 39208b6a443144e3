// CD-ROM drive: four byte ports at 0x1F801800-3 and DMA channel 3 in front of the
// open disc image, a controller advanced lazily to the CPU cycle counter, and the
// direct disc services the BIOS and the features use.
#pragma once
#include <cstdint>

#include "dispositivos/disco.h"

struct FlujoEstado;
struct CpuContexto;

#define CDROM_SECTOR 2352

enum : uint32_t {
    CDROM_REPOSO = 0,
    CDROM_BUSCA_LEER = 1,   // seek, then read
    CDROM_LEE = 2,
    CDROM_BUSCA = 3,        // seek only
    CDROM_BUSCA_TOCAR = 4,  // seek, then play
    CDROM_TOCA = 5,         // play audio
};

// Status byte.
enum : uint8_t {
    CDROM_ST_ERROR = 0x01,
    CDROM_ST_MOTOR = 0x02,
    CDROM_ST_TAPA = 0x10,  // shell open: no disc
    CDROM_ST_LEYENDO = 0x20,
    CDROM_ST_BUSCANDO = 0x40,
    CDROM_ST_TOCANDO = 0x80,
};

// Mode byte (Setmode).
enum : uint8_t {
    CDROM_MODO_AUTOPAUSA = 0x02,
    CDROM_MODO_INFORME = 0x04,
    CDROM_MODO_FILTRO = 0x08,
    CDROM_MODO_ENTERO = 0x20,  // 2340 bytes into the data FIFO
    CDROM_MODO_XA = 0x40,
    CDROM_MODO_DOBLE = 0x80,
};

// Error codes of INT5 responses.
enum : uint8_t {
    CDROM_ERROR_LECTURA = 0x04,  // ours: the image could not give the sector (a corrupt CHD hunk)
    CDROM_ERROR_VALOR = 0x10,
    CDROM_ERROR_PARAMETROS = 0x20,
    CDROM_ERROR_COMANDO = 0x40,
    CDROM_ERROR_NO_AHORA = 0x80,  // no disc, or no header to report
};

struct CdromRespuesta {  // 19 bytes in the save state
    uint8_t irq;         // INT1-INT5
    uint8_t cuenta;      // at most 16
    uint8_t bytes[16];
    uint8_t datos;       // delivering it moves the pending sector into the data buffer
};

// The controller block: everything the save state keeps.
struct CdromControlador {
    uint8_t indice;
    uint8_t parametros[16];
    int32_t n_parametros;
    uint8_t respuesta[16];
    int32_t respuesta_longitud;
    int32_t respuesta_leida;
    uint8_t irq_banderas;     // INT number of the delivered response, 0 once acknowledged
    uint8_t irq_habilitadas;  // low 5 bits
    uint8_t pedido;           // request register
    uint8_t estado;
    uint8_t modo;
    uint32_t comando_ocupado;
    uint8_t comando;
    uint8_t comando_parametros[16];
    int32_t comando_n_parametros;
    int64_t comando_temporizador;
    uint32_t segunda_pendiente;
    CdromRespuesta segunda;
    int64_t segunda_temporizador;
    uint32_t segunda_para_motor;
    CdromRespuesta cola[8];
    int32_t cola_cantidad;
    int64_t entrega_temporizador;  // -1 when not armed
    uint32_t actividad;
    int64_t actividad_temporizador;
    uint32_t setloc_destino;
    uint32_t setloc_pendiente;
    uint32_t busqueda_destino;
    uint32_t cabeza;       // LBA of the next sector to read or play
    uint32_t lba_actual;   // LBA of the sector last read or played
    uint8_t ultima_cabecera[8];
    uint32_t cabecera_valida;
    uint32_t contador_informe;
    uint8_t sector_pendiente[CDROM_SECTOR];
    uint32_t reservado1;
    uint8_t buffer_datos[CDROM_SECTOR];
    uint32_t datos_listos;
    uint8_t fifo_datos[CDROM_SECTOR];
    uint32_t fifo_longitud;  // 0, 2048 or 2340
    uint32_t fifo_leido;
    uint8_t buffer_lectura[CDROM_SECTOR];
    uint8_t filtro_archivo;
    uint8_t filtro_canal;
    uint32_t silencio;
    uint32_t silencio_adpcm;
    uint8_t volumen_pendiente[4];  // left->left, left->right, right->left, right->right
    uint8_t volumen_aplicado[4];
    int32_t turbo;
    uint32_t reservado2;
};

// The drive's outputs, in slot order.
struct CdromSalidas {
    void *contexto;
    void (*xa)(void *contexto, const uint8_t *sector, uint8_t archivo, uint8_t canal, uint8_t codificacion,
               uint32_t silencio);
    void (*cdda)(void *contexto, const uint8_t *sector, uint32_t silencio);
    void (*irq)(void *contexto, uint32_t nivel);
};

// Sees every disc transfer the game makes by DMA: offset in the sector's 2048
// user bytes.
typedef void (*CdromGanchoDatos)(int32_t lba, uint32_t desplazamiento, const uint8_t *destino, uint32_t cuenta);

struct CdromUnidad {
    ImagenDisco imagen;
    uint32_t hay_disco;
    char region[5];
    CdromControlador c;
    CdromSalidas salidas;
    uint32_t nivel_irq;
    uint32_t pasos_sector;
    uint32_t sectores_xa;
    uint32_t sectores_datos;
    int32_t lba_fifo;  // LBA of the sector in the data FIFO, for the data hook
    uint64_t ultimo_ciclo;
    CdromGanchoDatos gancho;
};

// The engine's one drive.
extern CdromUnidad cdrom_unidad;

// Controller: any drive, so a test drives one of its own with its own clock.
void cdrom_reiniciar(CdromUnidad *u);
int cdrom_abrir_imagen(CdromUnidad *u, const char *ruta);
void cdrom_cerrar_imagen(CdromUnidad *u);
void cdrom_escribir_puerto(CdromUnidad *u, uint32_t puerto, uint8_t valor);
uint8_t cdrom_leer_puerto(CdromUnidad *u, uint32_t puerto);
uint32_t cdrom_leer_fifo_datos(CdromUnidad *u, uint8_t *destino, uint32_t cuenta);
void cdrom_avanzar(CdromUnidad *u, int32_t ciclos);
int64_t cdrom_proximo_evento(const CdromUnidad *u);
void cdrom_poner_turbo(CdromUnidad *u, int32_t factor);
int64_t cdrom_tiempo_sector(const CdromUnidad *u);
void cdrom_iniciar_busqueda(CdromUnidad *u, uint32_t actividad, uint32_t destino);
void cdrom_paso_sector(CdromUnidad *u);
void cdrom_responder_byte(CdromUnidad *u, uint8_t irq, uint8_t byte);
void cdrom_responder(CdromUnidad *u, uint8_t irq, const uint8_t *bytes, uint32_t cuenta, uint32_t datos);
void cdrom_responder_error(CdromUnidad *u, uint8_t codigo);
void cdrom_entregar_respuesta(CdromUnidad *u, const CdromRespuesta *r);
void cdrom_purgar_respuestas(CdromUnidad *u);
void cdrom_linea_irq(CdromUnidad *u);
void cdrom_ejecutar_comando(CdromUnidad *u);
void cdrom_respuesta_posicion(CdromUnidad *u);
// Loop iterations of cdrom_avanzar since start, for the cost check.
extern uint64_t cdrom_iteraciones;

// Engine side (the global drive). cdrom_iniciar, cdrom_abrir_disco, the register
// and DMA faces are declared in nucleo/dispositivos_nucleo.h.
void cdrom_evento(uint64_t arg, CpuContexto *ctx);
void cdrom_ponerse_al_dia(void);
void cdrom_estado_serializar(FlujoEstado *f);
void cdrom_aviso_irq(void *contexto, uint32_t nivel);
void cdrom_xa_entregar(void *contexto, const uint8_t *sector, uint8_t archivo, uint8_t canal, uint8_t codificacion,
                       uint32_t silencio);
void cdrom_cdda_mezclar(void *contexto, const uint8_t *sector, uint32_t silencio);

// Direct disc services for the BIOS and the features: no emulated time, no
// controller state. Each answers -1 (or 0 sectors) without a disc.
int cdrom_buscar_archivo(const char *ruta, uint32_t *lba, uint32_t *tamano);
int cdrom_leer_sector_crudo(int32_t lba, uint8_t *sector2352);
int cdrom_leer_sector_datos(int32_t lba, uint8_t *datos2048);
// The user data of `cantidad` sectors from lba on (a run read at once); -1 at a failure.
int cdrom_leer_sectores_datos(int32_t lba, int32_t cantidad, uint8_t *datos);
uint32_t cdrom_sectores(void);
int cdrom_parchear_archivo(const char *ruta, uint32_t desplazamiento, const uint8_t *datos, uint32_t longitud);
uint32_t cdrom_parches_cantidad(void);
void cdrom_parches_borrar(void);
void cdrom_turbo(int32_t factor);  // below 1: the configured CD_TURBO
void cdrom_gancho_datos(CdromGanchoDatos gancho);

// The sound processor's CD inputs, defined in dispositivos/spu.cpp. The raw XA
// sector with the applied volume matrix answers the frames it decoded; CD-DA
// comes as 588 frames of i16 pairs per sector, already through the matrix.
uint32_t spu_xa_entrada(const uint8_t *sector, const uint8_t volumen[4], uint32_t silencio);
void spu_cdda_entrada(const int16_t *cuadros, uint32_t n);
