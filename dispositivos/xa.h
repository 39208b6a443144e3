// CD-XA audio decoder: one raw 2352-byte XA audio sector (18 sound groups of
// 4- or 8-bit ADPCM) into 44100 Hz stereo frames, through the console's 7-phase,
// 29-tap interpolation filter and the CD volume matrix. The drive's stream is
// owned by the sound processor; a feature may keep a stream of its own.
#pragma once
#include <cstdint>

// Stored whole in save states: the layout and its 156 bytes are fixed.
struct XaFlujo {
    int16_t historia[4];        // left newest, left older, right newest, right older
    int16_t anillo_izq[32];     // resampler rings
    int16_t anillo_der[32];
    uint32_t posicion;          // input samples fed; ring index = posicion & 31
    uint32_t cuenta_fase;       // 6 down to 1
    uint32_t filtro_activo;     // file/channel filter
    uint8_t filtro_archivo;
    uint8_t filtro_canal;
    uint8_t volumen[4];         // left->left, left->right, right->left, right->right; 0x80 = 1.0
    uint8_t relleno[2];
};
static_assert(sizeof(XaFlujo) == 156, "XaFlujo is stored whole in save states");

struct XaInfoSector {
    uint32_t audio;        // submode bit 2
    uint32_t estereo;      // coding bits 0-1 == 1
    uint32_t frecuencia;   // 18900 or 37800
    uint32_t bits;         // 4 or 8
    uint32_t archivo;      // subheader byte 0
    uint32_t canal;        // subheader byte 1 & 31
    uint32_t fin_registro; // submode bit 7
};

// The largest output of one sector: mono 4-bit at 18900 Hz, 4032 samples each fed
// twice, 7 frames per 6 inputs.
#define XA_MAX_CUADROS 9408

// The output type carries its size, so no caller can hand a shorter buffer.
struct XaSalida {
    int16_t cuadros[XA_MAX_CUADROS][2];
};

extern const int16_t XA_ZIGZAG[7][29];
extern const uint8_t XA_ORDEN_FASES[7];  // the rows in the time order of their outputs

// sin_cabecera 0: a raw 2352-byte sector; non-zero: the buffer starts at the
// subheader. Answers the frames written, 0 when the sector is not accepted audio
// (the stream is then untouched).
uint32_t xa_decodificar_sector(XaFlujo *x, const uint8_t *sector, int sin_cabecera, XaSalida *salida);
// Fills the record from the subheader; 1 when the sector is valid audio.
int xa_leer_subcabecera(const uint8_t *sector, int sin_cabecera, XaInfoSector *info);
void xa_reiniciar(XaFlujo *x);
void xa_reiniciar_remuestreo(XaFlujo *x);
void xa_filtro(XaFlujo *x, uint32_t activo, uint8_t archivo, uint8_t canal);
void xa_volumen_cd(XaFlujo *x, uint8_t izq_izq, uint8_t izq_der, uint8_t der_izq, uint8_t der_der);
// One input pair; answers 0 or 7 frames written to salida.
int xa_remuestrear(XaFlujo *x, int16_t izq, int16_t der, int estereo, int16_t salida[7][2]);
// The ADPCM step alone, before resampling: up to 4032 samples per channel (mono
// fills only izq). Answers the sample count of step 3, 0 when not accepted.
uint32_t xa_decodificar_muestras(XaFlujo *x, const uint8_t *sector, int sin_cabecera, int16_t *izq, int16_t *der,
                                 uint32_t *n_izq, uint32_t *n_der);
