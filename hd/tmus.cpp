// The separate online-duel music: a TMUS file of the mod (IMA ADPCM in blocks) decoded
// once and handed whole to the platform's own channel, outside the lockstepped game,
// so both machines' games hear the same while the players hear the mod's song.
//
// TMUS: a 24-byte header ("TMUS", u32 rate, u16 channels, u16 frames per block, u32
// frames, u32 loop frame, 4 reserved), then blocks: a 4-byte header per channel (i16
// predictor, u8 step index, u8 unused) and ceil(channels * n / 2) bytes of codes,
// low nibble first, channels interleaved code by code.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "dispositivos/archivo.h"
#include "hd/medios.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"
#include "red/red.h"

static const char ETIQUETA[] = "mods";

namespace {

constexpr uint32_t TMUS_CABECERA = 24, TMUS_MUESTRAS_MAX = 43200000;
constexpr uint64_t ARCHIVO_MAXIMO = 64u << 20;

const int16_t PASOS_IMA[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int8_t AJUSTE_IMA[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Per step index and low three code bits: the difference and the next index, so the
// decoding loop does two look-ups per code (the sums as the rule adds them, truncated
// shift by shift).
struct TablasIma {
    int32_t diferencia[89][8];
    uint8_t siguiente[89][8];
    TablasIma() {
        for (int i = 0; i < 89; i++)
            for (int c = 0; c < 8; c++) {
                int32_t paso = PASOS_IMA[i];
                diferencia[i][c] = (paso >> 3) + ((c & 4) ? paso : 0) + ((c & 2) ? paso >> 1 : 0) + ((c & 1) ? paso >> 2 : 0);
                int32_t n = i + AJUSTE_IMA[c];
                siguiente[i][c] = (uint8_t)(n < 0 ? 0 : n > 88 ? 88 : n);
            }
    }
};
const TablasIma TABLAS_IMA;

struct CanalIma {
    int32_t prediccion, indice;
    inline int16_t paso(uint32_t codigo) {
        int32_t d = TABLAS_IMA.diferencia[indice][codigo & 7];
        int32_t p = (codigo & 8) ? prediccion - d : prediccion + d;
        p = p > 32767 ? 32767 : p < -32768 ? -32768 : p;
        prediccion = p;
        indice = TABLAS_IMA.siguiente[indice][codigo & 7];
        return (int16_t)p;
    }
};

struct EstadoAparte {
    bool cargada;
};
EstadoAparte aparte;

uint32_t leer32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t leer16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// A song's PCM is up to 165 MB: on 4 KB pages the kernel's first-touch faults cost
// more than the decoding itself, so the buffer asks for huge pages. It is freed with
// free() as any other.
int16_t *reservar_pcm(size_t bytes) {
    constexpr size_t PAGINA_GRANDE = 2u << 20;
    void *p = nullptr;
    if (bytes < PAGINA_GRANDE) return (int16_t *)malloc(bytes);
    if (posix_memalign(&p, PAGINA_GRANDE, bytes) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(p, bytes & ~(PAGINA_GRANDE - 1), MADV_HUGEPAGE);
#endif
    return (int16_t *)p;
}

// Bytes of one block of n frames.
uint64_t bytes_bloque(uint64_t canales, uint64_t n) { return 4 * canales + (canales * n + 1) / 2; }

}  // namespace

int32_t ima_paso(int32_t indice) { return PASOS_IMA[indice < 0 ? 0 : indice > 88 ? 88 : indice]; }

int16_t ima_decodificar(int codigo, int32_t *prediccion, int32_t *indice) {
    CanalIma c{*prediccion, *indice < 0 ? 0 : *indice > 88 ? 88 : *indice};
    int16_t v = c.paso((uint32_t)codigo & 15);
    *prediccion = c.prediccion;
    *indice = c.indice;
    return v;
}

int16_t *musica_aparte_decodificar(const uint8_t *datos, uint64_t tamano, uint32_t *muestras, uint32_t *frecuencia,
                                   int32_t *canales, uint32_t *lazo) {
    if (!datos || tamano < TMUS_CABECERA || memcmp(datos, "TMUS", 4) != 0) return nullptr;
    uint32_t hz = leer32(datos + 4), total = leer32(datos + 12), bucle = leer32(datos + 16);
    int32_t c = leer16(datos + 8);
    uint32_t por_bloque = leer16(datos + 10);
    if (muestras) *muestras = total;
    if (frecuencia) *frecuencia = hz;
    if (canales) *canales = c;
    if (lazo) *lazo = bucle;
    if ((c != 1 && c != 2) || por_bloque == 0 || total == 0 || total > TMUS_MUESTRAS_MAX || hz < 8000 || hz > 48000)
        return nullptr;
    // What every block needs, from the header alone, before the output is allocated:
    // a 24-byte file must not ask for a song's worth of memory.
    uint64_t completos = total / por_bloque, resto = total % por_bloque;
    uint64_t necesarios = completos * bytes_bloque((uint64_t)c, por_bloque) + (resto ? bytes_bloque((uint64_t)c, resto) : 0);
    if (necesarios > tamano - TMUS_CABECERA) return nullptr;
    if (bucle >= total) {
        REG(2, "música aparte: el lazo %u está más allá de las %u muestras: vuelve al principio", bucle, total);
        bucle = 0;
        if (lazo) *lazo = 0;
    }
    int16_t *salida = reservar_pcm((size_t)total * (size_t)c * sizeof(int16_t));
    if (!salida) return nullptr;
    const uint8_t *p = datos + TMUS_CABECERA;
    int16_t *s = salida;
    for (uint32_t hechos = 0; hechos < total;) {
        uint32_t n = total - hechos < por_bloque ? total - hechos : por_bloque;
        CanalIma canal[2];
        for (int k = 0; k < c; k++) {
            canal[k].prediccion = (int16_t)leer16(p + 4 * k);
            canal[k].indice = p[4 * k + 2] > 88 ? 88 : p[4 * k + 2];
        }
        const uint8_t *codigos = p + 4 * c;
        if (c == 2) {  // one byte per frame: left in the low nibble, right in the high
            for (uint32_t k = 0; k < n; k++) {
                s[0] = canal[0].paso(codigos[k] & 15);
                s[1] = canal[1].paso(codigos[k] >> 4);
                s += 2;
            }
        } else {
            for (uint32_t k = 0; k + 1 < n; k += 2) {
                s[0] = canal[0].paso(codigos[k >> 1] & 15);
                s[1] = canal[0].paso(codigos[k >> 1] >> 4);
                s += 2;
            }
            if (n & 1) *s++ = canal[0].paso(codigos[n >> 1] & 15);  // the last high nibble is not read
        }
        p += bytes_bloque((uint64_t)c, n);
        hechos += n;
    }
    return salida;
}

void musica_aparte_cargar(void) {
    aparte.cargada = false;
    if (!red_activa() || !config_bool("MUSICA_APARTE", 1)) return;
    char camino[1024];
    const char *propia = config_texto("MUSICA_EN_LINEA");
    if (!packs_buscar_archivo("musica/duelo-en-linea.tmus", camino, sizeof camino)) {
        if (propia && *propia) {
            snprintf(camino, sizeof camino, "%s", propia);
        } else {
            int n = snprintf(camino, sizeof camino, "%smusica-duelo-en-linea.tmus", plataforma_carpeta_programa());
            FILE *f = n > 0 && (size_t)n < sizeof camino ? archivo_abrir(camino, "rb") : nullptr;
            if (!f) {
                REG(2, "música aparte: no hay canción (queda la del juego)");
                return;
            }
            fclose(f);
        }
    }
    uint64_t tamano = 0;
    uint8_t *datos = (uint8_t *)archivo_leer_completo(camino, &tamano, ARCHIVO_MAXIMO);
    uint32_t muestras = 0, frecuencia = 0, lazo = 0;
    int32_t canales = 0;
    int16_t *pcm = datos && tamano ? musica_aparte_decodificar(datos, tamano, &muestras, &frecuencia, &canales, &lazo)
                                   : nullptr;
    free(datos);
    if (!pcm) {
        mods_aviso("música aparte: %s no se pudo leer (queda la del juego)", camino);
        return;
    }
    if (plataforma_musica_aparte(pcm, muestras, (int)frecuencia, canales, lazo) == 0) {
        aparte.cargada = true;
        REG(2, "música aparte del duelo en línea: %s (%.0f s)", camino, (double)muestras / frecuencia);
    }
    free(pcm);
}

bool musica_aparte_activa(void) { return aparte.cargada; }

void musica_aparte_pausa(int sonar) {
    if (aparte.cargada) plataforma_musica_aparte_sonar(sonar);
}

void musica_aparte_terminar(void) {
    if (!aparte.cargada || red_rol() == 3) return;  // a spectator's music goes on
    plataforma_musica_aparte_sonar(0);
    aparte.cargada = false;
    REG(2, "música aparte: terminó el duelo (suena la del resultado)");
}
