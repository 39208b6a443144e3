// Sound processor: 24 ADPCM voices, envelopes, noise, reverb and captures inside a
// 512 KB sound RAM, plus the CD-audio and replacement-music rings. The synthesis
// engine (spu_sintesis.cpp, spu_reverb.cpp) works on an SpuEstado; spu.cpp puts the
// one instance behind the registers, DMA channel 4, the output pacing and the inputs.
#pragma once
#include <cstdint>

static const uint32_t SPU_RAM_TAMANO = 0x80000;
static const int SPU_VOCES = 24;
static const uint32_t SPU_ANILLO_MARCOS = 32768;
static const int SPU_SALIDA_MARCOS = 8192;
static const int AUDIO_COLA_MAX = 11025;  // a quarter of a second in the game channel
static const uint32_t SPU_CICLOS_POR_MARCO = 768;  // 33868800 / 44100

enum : uint8_t { ADSR_ATAQUE = 0, ADSR_DECAIMIENTO = 1, ADSR_SOSTEN = 2, ADSR_LIBERACION = 3, ADSR_APAGADA = 4 };

// The layouts below are the "SPU!" section's bytes: offsets are a file format.
struct SpuVoz {
    uint32_t direccion;    // current block, bytes
    uint32_t repeticion;   // repeat address, bytes
    uint32_t contador;     // pitch counter: sample index << 12, phase in bits 4-11
    int16_t muestras[31];  // three carried from the previous block, then 28
    int16_t historia[2];   // ADPCM history: newest, older
    uint8_t banderas;      // flags byte of the current block
    uint8_t fase;          // ADSR_*
    int32_t nivel;         // envelope, 0-32767
    uint32_t cuenta_adsr;
    int16_t volumen[2];
    uint32_t cuenta_volumen[2];
    int16_t ultima;        // last output after the envelope (pitch modulation source)
    uint8_t relleno[2];
};
static_assert(sizeof(SpuVoz) == 104, "SpuVoz");

struct SpuAnillo {
    int16_t marcos[SPU_ANILLO_MARCOS][2];
    uint32_t lectura, escritura, cuenta;
};
static_assert(sizeof(SpuAnillo) == 131084, "SpuAnillo");

struct SpuEstado {
    uint8_t ram[SPU_RAM_TAMANO];
    uint16_t regs[512];  // last value written to each register, by offset / 2
    SpuVoz voces[SPU_VOCES];
    uint32_t fin;        // end flags, bit per voice
    int16_t volumen_principal[2];
    uint32_t cuenta_principal[2];
    uint32_t dir_transferencia;
    uint16_t fifo[32];
    uint32_t fifo_cuenta;
    uint32_t irq;
    int32_t ruido_tiempo;
    uint32_t ruido_nivel;
    uint32_t reverb_pos;
    int32_t reverb_acumulado[2];
    uint32_t reverb_fase;
    int16_t reverb_previa[2];
    int16_t reverb_salida[2];
    uint32_t captura_pos;
    SpuAnillo cd;
    int16_t cd_ultimo[2];
    SpuAnillo musica;
    int16_t musica_volumen[2];
    uint32_t musica_fase;  // 16.16
    int16_t musica_ultimo[2];
    uint32_t musica_hz;
    uint8_t relleno[4];
    uint64_t marcos;
};
static_assert(sizeof(SpuEstado) == 790136, "SpuEstado");

// Register offsets from 0x1F801C00.
enum : uint32_t {
    SPU_VOL_PRINCIPAL = 0x180,
    SPU_VOL_REVERB = 0x184,
    SPU_LLAVE_ON = 0x188,
    SPU_LLAVE_OFF = 0x18C,
    SPU_MOD_TONO = 0x190,
    SPU_RUIDO = 0x194,
    SPU_REVERB_VOCES = 0x198,
    SPU_FIN = 0x19C,
    SPU_REVERB_INICIO = 0x1A2,
    SPU_IRQ_DIR = 0x1A4,
    SPU_DIR_TRANSFERENCIA = 0x1A6,
    SPU_DATO = 0x1A8,
    SPU_CONTROL = 0x1AA,
    SPU_CONTROL_TRANSFERENCIA = 0x1AC,
    SPU_ESTADO = 0x1AE,
    SPU_VOL_CD = 0x1B0,
    SPU_VOL_ACTUAL = 0x1B8,
    SPU_REVERB_CONFIG = 0x1C0,
};
static inline uint16_t spu_reg(const SpuEstado *s, uint32_t off) { return s->regs[(off & 0x3FE) >> 1]; }

// Synthesis.
void spu_reiniciar(SpuEstado *s);
void spu_muestra(SpuEstado *s, int16_t salida[2]);
void spu_generar(SpuEstado *s, int16_t *marcos, int n);
uint8_t spu_voz_bloque(SpuEstado *s, int v);
uint8_t spu_adpcm_bloque(const uint8_t bloque[16], int16_t salida[28], int16_t historia[2]);
void spu_adsr_paso(SpuEstado *s, int v);
int32_t spu_barrido_paso(int32_t actual, uint32_t *contador, uint16_t modo);
void spu_volumen_paso(uint16_t registro, int16_t *actual, uint32_t *contador);
void spu_reverb_paso(SpuEstado *s, int32_t entrada_izq, int32_t entrada_der);
uint32_t spu_irq_bandera(const SpuEstado *s);
void spu_irq_probar(SpuEstado *s, uint32_t dir, uint32_t alcance);
// The IRQ's two tests, for callers that read the registers once for many accesses:
// enabled (control bits 15 and 6), and an access of alcance bytes at dir reaching the
// IRQ address (the register, in 8-byte units).
static inline bool spu_irq_activa(uint16_t control) { return (control & 0x8040) == 0x8040; }
static inline bool spu_irq_alcanza(uint16_t registro_dir, uint32_t dir, uint32_t alcance) {
    return (uint32_t)(registro_dir * 8u - dir) < alcance;
}
void spu_voz_encender(SpuEstado *s, int v);
uint32_t spu_anillo_agregar(SpuAnillo *a, const int16_t *marcos, uint32_t n);
extern const int16_t SPU_GAUSS[512];

// The one instance behind the bus (spu_iniciar, the registers and DMA are declared in
// nucleo/dispositivos_nucleo.h).
SpuEstado *spu_instancia(void);
typedef void (*SpuGanchoSalida)(int16_t *marcos, uint32_t n);
extern SpuGanchoSalida spu_gancho_salida;
void spu_cdda_entrada(const int16_t *marcos, uint32_t n);
uint32_t spu_xa_entrada(const uint8_t *sector, const uint8_t volumen[4], uint32_t silencio);
void spu_musica_empujar(const int16_t *marcos, int32_t n, int32_t hz);
void spu_musica_volumen(uint16_t izq, uint16_t der);
int32_t spu_musica_en_cola(void);
void spu_ponerse_al_dia(void);
uint64_t spu_producidos(void);  // the sample clock
