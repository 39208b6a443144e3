// CD-XA ADPCM: sound groups of 128 bytes, 16 header bytes (unit u's shift and
// filter at byte 4 + u) and 28 words of samples; the console's decoder doubles
// 18900 Hz material and turns 37800 Hz into 44100 Hz with a 7-phase zigzag
// interpolation table (7 outputs per 6 inputs).
#include "dispositivos/xa.h"

#include <cstring>

// The CD-XA interpolation table as the console's public hardware documentation
// gives it. Rows 0/4, 1/3 and 5/6 mirror each other.
const int16_t XA_ZIGZAG[7][29] = {
    {0, 0, 0, 0, 0, -2, 10, -34, 65, -84, 52, 9, -266, 1024, -2680, 9036, 26516, -6016, 3021, -1571, 848, -365, 107,
     10, -16, 17, -8, 3, -1},
    {0, 0, 0, -2, 0, 3, -19, 60, -75, 162, -227, 306, -67, -615, 3229, 29883, -4532, 2488, -1471, 882, -424, 166, -27,
     5, 6, -8, 3, -1, 0},
    {0, 0, -1, 3, -2, -5, 31, -74, 179, -402, 689, -926, 1272, -1446, 31033, -1446, 1272, -926, 689, -402, 179, -74, 31,
     -5, -2, 3, -1, 0, 0},
    {0, -1, 3, -8, 6, 5, -27, 166, -424, 882, -1471, 2488, -4532, 29883, 3229, -615, -67, 306, -227, 162, -75, 60, -19,
     3, 0, -2, 0, 0, 0},
    {-1, 3, -8, 17, -16, 10, 107, -365, 848, -1571, 3021, -6016, 26516, 9036, -2680, 1024, -266, 9, 52, -84, 65, -34,
     10, -2, 0, 0, 0, 0, 0},
    {2, -8, 16, -35, 43, 26, -235, 635, -1352, 2810, -5882, 21472, 15367, -4681, 2062, -839, 347, -68, -23, 70, -35, 17,
     -5, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, -5, 17, -35, 70, -23, -68, 347, -839, 2062, -4681, 15367, 21472, -5882, 2810, -1352, 635, -235,
     26, 43, -35, 16, -8, 2},
};

// Row 6 centres about 16.6 inputs back, 6/7 of an input before row 0 (15.75), and rows
// 0..5 step 6/7 forward from there: in time the seven outputs are rows 6, 0, 1, .., 5.
// Sent in row order, every seventh output would come from before the six it follows.
const uint8_t XA_ORDEN_FASES[7] = {6, 0, 1, 2, 3, 4, 5};

// Predictor weights in 64ths for the newest and the older sample, so 60 means 0.9375.
static const int FILTROS[4][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}};

static inline int16_t saturar(int32_t v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Reserved stereo modes, emphasis and reserved depths make a sector not audio.
static bool codificacion_aceptada(uint8_t c) { return (c & 3) <= 1 && !(c & 0x08) && ((c >> 4) & 3) <= 1; }

// The record is filled before the acceptance tests, so it describes rejected sectors too. A coding
// byte of 0x05 reads as stereo, 18900 Hz, 4 bits.
int xa_leer_subcabecera(const uint8_t *sector, int sin_cabecera, XaInfoSector *info) {
    const uint8_t *sub = sin_cabecera ? sector : sector + 16;
    uint8_t codigo = sub[3];
    info->audio = (sub[2] >> 2) & 1;
    info->estereo = (codigo & 3) == 1;
    info->frecuencia = (codigo & 4) ? 18900 : 37800;
    info->bits = ((codigo >> 4) & 3) == 1 ? 8 : 4;
    info->archivo = sub[0];
    info->canal = sub[1] & 31;
    info->fin_registro = (sub[2] >> 7) & 1;
    if (!codificacion_aceptada(codigo)) return 0;
    // The mode byte lies in the 16 bytes before the subheader, so it can be checked only when the
    // buffer includes them.
    if (!sin_cabecera && sector[15] != 2) return 0;
    return info->audio ? 1 : 0;
}

void xa_reiniciar(XaFlujo *x) {
    memset(x, 0, sizeof *x);
    // xa_remuestrear decrements before testing, so a counter left at 0 would wrap and give no
    // output for billions of inputs.
    x->cuenta_fase = 6;
    // With 0x80 on the two straight paths and 0 on the crossed ones, each channel passes
    // unchanged.
    x->volumen[0] = 0x80;
    x->volumen[3] = 0x80;
}

// Clears the predictor history as well as the rings, but keeps the filter and the volumes, which
// xa_reiniciar resets.
void xa_reiniciar_remuestreo(XaFlujo *x) {
    memset(x->historia, 0, sizeof x->historia);
    memset(x->anillo_izq, 0, sizeof x->anillo_izq);
    memset(x->anillo_der, 0, sizeof x->anillo_der);
    x->posicion = 0;
    x->cuenta_fase = 6;
}

// A sector's channel is masked to 0..31 before comparison, so a larger canal matches nothing.
void xa_filtro(XaFlujo *x, uint32_t activo, uint8_t archivo, uint8_t canal) {
    x->filtro_activo = activo;
    x->filtro_archivo = archivo;
    x->filtro_canal = canal;
}

void xa_volumen_cd(XaFlujo *x, uint8_t izq_izq, uint8_t izq_der, uint8_t der_izq, uint8_t der_der) {
    x->volumen[0] = izq_izq;
    x->volumen[1] = izq_der;
    x->volumen[2] = der_izq;
    x->volumen[3] = der_der;
}

int xa_remuestrear(XaFlujo *x, int16_t izq, int16_t der, int estereo, int16_t salida[7][2]) {
    x->anillo_izq[x->posicion & 31] = izq;
    x->anillo_der[x->posicion & 31] = der;
    x->posicion++;
    // Six inputs give seven frames, which is the 37800 to 44100 ratio. The counter lives in the
    // stream, so a group may span two calls or sectors.
    if (--x->cuenta_fase != 0) return 0;
    x->cuenta_fase = 6;
    const int32_t m0 = x->volumen[0], m1 = x->volumen[1], m2 = x->volumen[2], m3 = x->volumen[3];
    for (int j = 0; j < 7; j++) {
        const int16_t *fila = XA_ZIGZAG[XA_ORDEN_FASES[j]];
        int32_t acc_i = 0, acc_d = 0;
        for (int k = 0; k < 29; k++) {
            // k = 0 is the input just stored, as posicion has already moved on. The 29 taps fit in
            // the 32-entry ring, and the mask stays right when posicion wraps.
            uint32_t i = (x->posicion - 1 - (uint32_t)k) & 31;
            // A 32-bit sum is enough: the largest row total of absolute weights is 56030, and
            // 56030 * 32768 is below 2^31.
            acc_i += fila[k] * x->anillo_izq[i];
            if (estereo) acc_d += fila[k] * x->anillo_der[i];
        }
        int32_t l = saturar(acc_i >> 15);
        int32_t r = estereo ? saturar(acc_d >> 15) : l;
        // Clamped after mixing, since both sides can add up: 20000 and 20000 at 0x80 make 40000,
        // stored as 32767.
        salida[j][0] = saturar((m0 * l + m2 * r) >> 7);
        salida[j][1] = saturar((m3 * r + m1 * l) >> 7);
    }
    return 7;
}

uint32_t xa_decodificar_muestras(XaFlujo *x, const uint8_t *sector, int sin_cabecera, int16_t *izq, int16_t *der,
                                 uint32_t *n_izq, uint32_t *n_der) {
    XaInfoSector info;
    // Both rejections return before the stream or the two counts are touched, so read the counts
    // only after a non-zero answer.
    if (!xa_leer_subcabecera(sector, sin_cabecera, &info)) return 0;
    if (x->filtro_activo && (info.archivo != x->filtro_archivo || info.canal != x->filtro_canal)) return 0;
    const uint8_t *datos = sin_cabecera ? sector + 8 : sector + 24;
    const int unidades = info.bits == 8 ? 4 : 8;
    uint32_t ni = 0, nd = 0;
    for (int g = 0; g < 18; g++) {
        const uint8_t *grupo = datos + 128 * g;
        // Units must be decoded in order, because each one predicts from the last two samples of
        // the previous unit on its channel, even across groups and sectors. In stereo, even units
        // are left and odd ones right.
        for (int u = 0; u < unidades; u++) {
            uint8_t cab = grupo[4 + u];
            int desplazamiento = cab & 15;
            // Shifts 13 to 15 act as 9.
            if (desplazamiento > 12) desplazamiento = 9;
            const int f0 = FILTROS[(cab >> 4) & 3][0], f1 = FILTROS[(cab >> 4) & 3][1];
            bool derecho = info.estereo && (u & 1);
            int16_t *h = x->historia + (derecho ? 2 : 0);
            int16_t *lista = derecho ? der : izq;
            uint32_t &n = derecho ? nd : ni;
            for (int j = 0; j < 28; j++) {
                int16_t crudo;
                if (info.bits == 8) {
                    crudo = (int16_t)(grupo[16 + 4 * j + u] << 8);
                } else {
                    uint8_t b = grupo[16 + 4 * j + u / 2];
                    // The nibble goes to the top of the word so the right shift extends its sign:
                    // 0xF becomes -4096, and a shift of 12 gives -1. Unit 5 takes the high half of
                    // byte 2.
                    crudo = (int16_t)(((u & 1) ? b >> 4 : b & 15) << 12);
                }
                // The 32 rounds the division by 64: filter 1 after a sample of 100 predicts (6000
                // + 32) >> 6 = 94.
                int32_t s = (crudo >> desplazamiento) + ((f0 * h[0] + f1 * h[1] + 32) >> 6);
                int16_t v = saturar(s);
                h[1] = h[0];
                // The clamped value is what the next prediction uses, so an overflow does not
                // build up.
                h[0] = v;
                // 4032 is 18 groups of 8 units of 28 samples, the mono 4-bit case and the size of
                // the callers' arrays.
                if (n < 4032) lista[n++] = v;
            }
        }
    }
    *n_izq = ni;
    *n_der = nd;
    return info.estereo ? (ni < nd ? ni : nd) : ni;
}

uint32_t xa_decodificar_sector(XaFlujo *x, const uint8_t *sector, int sin_cabecera, XaSalida *salida) {
    int16_t izq[4032], der[4032];
    uint32_t ni, nd;
    XaInfoSector info;
    // Read here for the rate and the channel count. A rejected sector needs no test of its own,
    // because n is then 0 and the loop does not run.
    xa_leer_subcabecera(sector, sin_cabecera, &info);
    uint32_t n = xa_decodificar_muestras(x, sector, sin_cabecera, izq, der, &ni, &nd);
    // Material at 18900 Hz is fed twice to reach the 37800 Hz the resampler expects.
    const int veces = info.frecuencia == 18900 ? 2 : 1;
    uint32_t cuadros = 0;
    for (uint32_t i = 0; i < n; i++) {
        // der holds samples only in stereo, so mono must not read it.
        int16_t l = izq[i], r = info.estereo ? der[i] : izq[i];
        for (int v = 0; v < veces; v++) {
            // Never past the buffer: 4032 samples twice give exactly 9408 frames.
            cuadros += (uint32_t)xa_remuestrear(x, l, r, (int)info.estereo, salida->cuadros + cuadros);
        }
    }
    return cuadros;
}
