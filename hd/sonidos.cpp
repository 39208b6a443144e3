// Mod sound effects: short 16-bit stereo 44100 Hz WAVs from the packs, mixed into the
// console's output block by the SPU's output hook, so they follow the game channel's
// gain and mute and reach the recording. Main thread only.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dispositivos/archivo.h"
#include "dispositivos/spu.h"
#include "hd/medios.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

static const char ETIQUETA[] = "mods";

namespace {

constexpr int SONIDOS_MAX = 8, VOCES = 6;
constexpr uint64_t ARCHIVO_MAXIMO = 64u << 20;

struct SonidoMod {
    int16_t *pcm;
    uint32_t cuadros;
};

struct VozSonido {
    int32_t sonido;  // 1..8, 0 free
    uint32_t posicion;
    int32_t volumen;  // 256 = unity
};

struct EstadoSonidos {
    SonidoMod sonidos[SONIDOS_MAX];
    int32_t cantidad;
    VozSonido voces[VOCES];
};
EstadoSonidos sonidos;

uint32_t leer32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t leer16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

void gancho_salida(int16_t *muestras, uint32_t n) { sonidos_mezclar(muestras, (int32_t)n); }

}  // namespace

// The walk runs in 64 bits: a 32-bit offset plus a size near 4 GB wraps and walks
// backwards for ever.
int wav_buscar_datos(const uint8_t *d, uint64_t tamano, WavFormato *f) {
    memset(f, 0, sizeof *f);
    if (tamano < 20 || memcmp(d, "RIFF", 4) != 0 || memcmp(d + 8, "WAVE", 4) != 0) return 0;
    uint64_t pos = 12;
    for (;;) {
        if (pos + 8 > tamano) return 0;
        const uint8_t *c = d + pos;
        uint64_t talla = leer32(c + 4);
        if (memcmp(c, "fmt ", 4) == 0) {
            if (talla < 16 || pos + 8 + 16 > tamano) return 0;
            f->canales = leer16(c + 8 + 2);
            f->frecuencia = leer32(c + 8 + 4);
            f->bits = leer16(c + 8 + 14);
            pos += 8 + talla;  // the body is not padded here
        } else if (memcmp(c, "data", 4) == 0) {
            f->inicio = pos + 8;
            f->largo = talla;
            return 1;
        } else {
            pos += 8 + talla + (talla & 1);
        }
    }
}

// Loads a file by its full path; nombre is the text the messages show.
int sonidos_cargar_archivo(const char *camino, const char *nombre) {
    if (sonidos.cantidad >= SONIDOS_MAX || !camino) return 0;
    uint64_t tamano = 0;
    uint8_t *d = (uint8_t *)archivo_leer_completo(camino, &tamano, ARCHIVO_MAXIMO);
    if (!d) return 0;
    WavFormato f;
    int r = wav_buscar_datos(d, tamano, &f);
    bool formato = f.canales == 2 && f.bits == 16 && f.frecuencia == 44100;
    if (r && !formato) mods_aviso("sonido %s: tiene que ser WAV 16 bits estéreo 44100 Hz", nombre);
    if (!r || !formato || f.largo > tamano - f.inicio) {
        free(d);
        return 0;
    }
    uint64_t inicio = f.inicio, largo = f.largo;
    int16_t *pcm = (int16_t *)malloc(largo ? (size_t)largo : 1);
    if (!pcm) {
        free(d);
        return 0;
    }
    memcpy(pcm, d + inicio, (size_t)largo);
    free(d);
    SonidoMod &s = sonidos.sonidos[sonidos.cantidad++];
    s.pcm = pcm;
    s.cuadros = (uint32_t)(largo / 4);
    spu_gancho_salida = gancho_salida;
    REG(2, "sonido %s: %.2f s", nombre, s.cuadros / 44100.0);
    return sonidos.cantidad;
}

int sonidos_cargar(const char *ruta) {
    if (sonidos.cantidad >= SONIDOS_MAX) return 0;
    char camino[1024];
    if (!packs_buscar_archivo(ruta, camino, sizeof camino)) return 0;
    return sonidos_cargar_archivo(camino, ruta);
}

void sonidos_tocar(int sonido, int volumen) {
    if (sonido < 1 || sonido > sonidos.cantidad) return;
    for (int v = 0; v < VOCES; v++) {
        VozSonido &voz = sonidos.voces[v];
        if (voz.sonido) continue;
        voz.volumen = volumen;
        voz.sonido = sonido;
        voz.posicion = 0;
        REG(3, "sonido %d suena (voz %d)", sonido, v);
        return;
    }
}

namespace {

inline int16_t saturar16(int64_t v) { return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// One voice over its samples. Within ±65535 the product fits in 32 bits and the loop
// vectorises; beyond it the product is taken in 64 bits, where it cannot overflow.
// The body is built twice, plain and for AVX2 (four times the samples a step), and
// the first mix picks the one this processor runs: both give the same samples.
inline void mezclar_voz_cuerpo(int16_t *__restrict salida, const int16_t *__restrict fuente, int32_t muestras,
                               int32_t volumen) {
    if (volumen >= -65535 && volumen <= 65536) {
        for (int32_t i = 0; i < muestras; i++) {
            int32_t m = fuente[i] * volumen;
            m = (m + ((m >> 31) & 255)) >> 8;  // / 256 toward zero
            int32_t suma = salida[i] + m;
            salida[i] = (int16_t)(suma > 32767 ? 32767 : suma < -32768 ? -32768 : suma);
        }
        return;
    }
    for (int32_t i = 0; i < muestras; i++) salida[i] = saturar16(salida[i] + (int64_t)fuente[i] * volumen / 256);
}

void mezclar_voz_comun(int16_t *salida, const int16_t *fuente, int32_t muestras, int32_t volumen) {
    mezclar_voz_cuerpo(salida, fuente, muestras, volumen);
}
#if defined(__x86_64__) || defined(__i386__)
#define SONIDOS_CON_AVX2 1
__attribute__((target("avx2"))) void mezclar_voz_avx2(int16_t *salida, const int16_t *fuente, int32_t muestras,
                                                      int32_t volumen) {
    mezclar_voz_cuerpo(salida, fuente, muestras, volumen);
}
#else
#define SONIDOS_CON_AVX2 0
#endif

using MezclaVoz = void (*)(int16_t *, const int16_t *, int32_t, int32_t);
MezclaVoz mezclar_voz_elegida;

MezclaVoz elegir_mezcla() {
#if SONIDOS_CON_AVX2
    if (__builtin_cpu_supports("avx2") && !config_bool("SONIDOS_SIN_AVX2", 0)) return mezclar_voz_avx2;
#endif
    return mezclar_voz_comun;
}

void mezclar_voz(int16_t *salida, const int16_t *fuente, int32_t muestras, int32_t volumen) {
    if (!mezclar_voz_elegida) mezclar_voz_elegida = elegir_mezcla();
    mezclar_voz_elegida(salida, fuente, muestras, volumen);
}

}  // namespace

void sonidos_mezclar(int16_t *muestras, int32_t n) {
    if (n <= 0) return;
    for (VozSonido &voz : sonidos.voces) {
        if (!voz.sonido) continue;
        const SonidoMod &s = sonidos.sonidos[voz.sonido - 1];
        uint32_t quedan = s.cuadros > voz.posicion ? s.cuadros - voz.posicion : 0;
        int32_t k = (uint32_t)n < quedan ? n : (int32_t)quedan;
        mezclar_voz(muestras, s.pcm + 2 * (size_t)voz.posicion, 2 * k, voz.volumen);
        voz.posicion += (uint32_t)k;
        if (voz.posicion >= s.cuadros) voz.sonido = 0;
    }
}

const char *sonidos_mezcla_simd(void) {
    if (!mezclar_voz_elegida) mezclar_voz_elegida = elegir_mezcla();
#if SONIDOS_CON_AVX2
    if (mezclar_voz_elegida == mezclar_voz_avx2) return "AVX2";
#endif
    return "sin AVX2";
}

void sonidos_olvidar(void) {
    for (int i = 0; i < sonidos.cantidad; i++) free(sonidos.sonidos[i].pcm);
    memset(&sonidos, 0, sizeof sonidos);
    if (spu_gancho_salida == gancho_salida) spu_gancho_salida = nullptr;
}
