// tessarn-audio: the engine's sound formats from the command line, for tests and mod
// makers. Exit 0 on success, 1 with the refusal on standard error, 2 for bad usage.
//   tessarn-audio tmus IN.tmus OUT.wav          decodes a TMUS song (prints its header)
//   tessarn-audio codificar IN.wav OUT.tmus [--bloque N] [--lazo F]
//                                               IMA ADPCM encoder into TMUS
//   tessarn-audio efecto BASE.wav OUT.wav [SONIDO.wav VOLUMEN CUADRO]...
//                                               BASE through the sound-effect mixer in
//                                               735-frame blocks, each sound started
//                                               before the block of its frame
//   tessarn-audio xa IN.wav OUT.xa              the live editor's XA song format
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dispositivos/archivo.h"
#include "hd/medios.h"
#include "mods/mods.h"
#include "nucleo/registro.h"

namespace {

// Runs one conversion per call: main picks an order by its first argument, and that order reads
// its whole input into memory, converts it there and opens the output file last, so a refused
// input writes nothing. WAV goes in through leer_wav and out through escribir_wav. The TMUS
// encoder and the effect mixer lean on the engine's own decoder and mixer, so what is heard here
// is what the game computes; the XA encoder is self-contained. Failures come back as the exit code
// through fallo and uso.
constexpr int CUADROS_BLOQUE_EFECTO = 735;

int uso(void) {
    fprintf(stderr,
            "uso: tessarn-audio tmus ENTRADA.tmus SALIDA.wav | codificar ENTRADA.wav SALIDA.tmus [--bloque N] "
            "[--lazo F] | efecto BASE.wav SALIDA.wav [SONIDO.wav VOLUMEN CUADRO]... | xa ENTRADA.wav SALIDA.xa\n");
    return 2;
}

// The text is the only argument given to the format, so a caller's format must hold exactly one
// %s.
int fallo(const char *formato, const char *texto) {
    fprintf(stderr, formato, texto);
    fputc('\n', stderr);
    return 1;
}

// Low byte first, and bits above the sixteenth are dropped: 0x1234 goes in as 34 12.
void poner16(std::vector<uint8_t> &v, uint32_t x) {
    v.push_back((uint8_t)x);
    v.push_back((uint8_t)(x >> 8));
}
void poner32(std::vector<uint8_t> &v, uint32_t x) {
    poner16(v, x & 0xFFFF);
    poner16(v, x >> 16);
}

bool escribir(const char *ruta, const void *datos, size_t n) {
    FILE *f = archivo_abrir(ruta, "wb");
    if (!f) return false;
    bool bien = fwrite(datos, 1, n, f) == n;
    // fclose stands first so the file is closed even after a short write, and an error that shows
    // up only when the last bytes are flushed still counts.
    return fclose(f) == 0 && bien;
}

bool escribir_wav(const char *ruta, const int16_t *pcm, uint32_t cuadros, int canales, uint32_t hz) {
    std::vector<uint8_t> v;
    uint32_t datos = cuadros * (uint32_t)canales * 2;
    v.insert(v.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts what follows it: 4 bytes of WAVE, 24 of the fmt chunk, 8 of the data
    // header, then the samples.
    poner32(v, 36 + datos);
    v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    poner32(v, 16);
    poner16(v, 1);
    poner16(v, (uint32_t)canales);
    poner32(v, hz);
    poner32(v, hz * (uint32_t)canales * 2);
    poner16(v, (uint32_t)canales * 2);
    poner16(v, 16);
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    poner32(v, datos);
    // The samples go out in the host's byte order, which is WAV's own on a little-endian machine.
    const uint8_t *b = (const uint8_t *)pcm;
    v.insert(v.end(), b, b + datos);
    return escribir(ruta, v.data(), v.size());
}

// A 16-bit PCM WAV: its samples, channels and rate; false for anything else.
bool leer_wav(const char *ruta, std::vector<int16_t> *pcm, int *canales, uint32_t *hz) {
    uint64_t tamano = 0;
    uint8_t *d = (uint8_t *)archivo_leer_completo(ruta, &tamano, 1ull << 31);
    if (!d) return false;
    WavFormato f;
    bool bien = wav_buscar_datos(d, tamano, &f) && f.bits == 16 && (f.canales == 1 || f.canales == 2);
    if (bien) {
        // The header may claim more data than the file holds, so the length is cut to the bytes
        // after the data start. An odd last byte is dropped by the division below.
        uint64_t largo = f.largo < tamano - f.inicio ? f.largo : tamano - f.inicio;
        pcm->resize(largo / 2);
        memcpy(pcm->data(), d + f.inicio, pcm->size() * 2);
        *canales = (int)f.canales;
        *hz = f.frecuencia;
    }
    free(d);
    return bien;
}

int orden_tmus(const char *entrada, const char *salida) {
    uint64_t tamano = 0;
    // The same 64 MB limit as the game's own loading of the song.
    uint8_t *d = (uint8_t *)archivo_leer_completo(entrada, &tamano, 64u << 20);
    if (!d) return fallo("tmus %s: no se pudo leer", entrada);
    uint32_t muestras = 0, hz = 0, lazo = 0;
    int32_t canales = 0;
    int16_t *pcm = musica_aparte_decodificar(d, tamano, &muestras, &hz, &canales, &lazo);
    free(d);
    if (!pcm) return fallo("tmus %s: archivo rechazado", entrada);
    bool bien = escribir_wav(salida, pcm, muestras, canales, hz);
    free(pcm);
    if (!bien) return fallo("no se pudo escribir %s", salida);
    // The loop frame is the one the decoder settled on: a value at or past the end is printed as
    // 0, not as the header has it.
    printf("frecuencia %u canales %d muestras %u lazo %u\n", hz, canales, muestras, lazo);
    return 0;
}

// The IMA code nearest to the sample from the channel's state; the state follows the
// decoder, so both ends agree sample for sample.
int ima_codificar(int32_t muestra, int32_t *prediccion, int32_t *indice) {
    // Worked case: index 0 has step 7, so a difference of 10 takes bit 4 (3 left), then bit 2
    // since 7 >> 1 is 3 (0 left), giving code 6. The decoder turns 6 back into 0 + 7 + 3 = 10. A
    // difference of -10 gives 14, the same with the sign bit.
    int32_t diferencia = muestra - *prediccion;
    int codigo = 0;
    if (diferencia < 0) {
        codigo = 8;
        diferencia = -diferencia;
    }
    int32_t paso = ima_paso(*indice);
    if (diferencia >= paso) {
        codigo |= 4;
        diferencia -= paso;
    }
    if (diferencia >= paso >> 1) {
        codigo |= 2;
        diferencia -= paso >> 1;
    }
    if (diferencia >= paso >> 2) codigo |= 1;
    // The state moves by the decoded value, not by the input sample. Otherwise each rounding error
    // would add up in the player's decoder, which never sees the input.
    ima_decodificar(codigo, prediccion, indice);
    return codigo;
}

int orden_codificar(int argc, char **argv) {
    if (argc < 4) return uso();
    uint32_t bloque = 1017, lazo = 0;
    for (int i = 4; i < argc; i++) {
        if (!strcmp(argv[i], "--bloque") && i + 1 < argc)
            bloque = (uint32_t)strtoul(argv[++i], nullptr, 0);
        else if (!strcmp(argv[i], "--lazo") && i + 1 < argc)
            lazo = (uint32_t)strtoul(argv[++i], nullptr, 0);
        else
            return uso();
    }
    // The block length has a 16-bit field in the header, and with 0 the loop below would never
    // advance.
    if (bloque < 1 || bloque > 65535) return fallo("bloque %s fuera de 1..65535", argv[argc - 1]);
    std::vector<int16_t> pcm;
    int canales = 0;
    uint32_t hz = 0;
    if (!leer_wav(argv[2], &pcm, &canales, &hz)) return fallo("%s: tiene que ser WAV PCM de 16 bits, 1 o 2 canales", argv[2]);
    uint32_t muestras = (uint32_t)(pcm.size() / (size_t)canales);
    if (!muestras) return fallo("%s: no tiene muestras", argv[2]);
    std::vector<uint8_t> v = {'T', 'M', 'U', 'S'};
    poner32(v, hz);
    poner16(v, (uint32_t)canales);
    poner16(v, bloque);
    poner32(v, muestras);
    // The loop frame is written as given; the decoder takes one at or past the end as 0.
    poner32(v, lazo);
    poner32(v, 0);
    // Starting from the first sample makes the first difference 0, so the smallest step, index 0,
    // is enough. With two channels pcm[1] exists because at least one whole frame was checked
    // above.
    int32_t prediccion[2] = {pcm[0], canales == 2 ? pcm[1] : 0}, indice[2] = {0, 0};
    for (uint32_t hechos = 0; hechos < muestras;) {
        uint32_t n = muestras - hechos < bloque ? muestras - hechos : bloque;
        for (int c = 0; c < canales; c++) {
            // Each block header carries the state left by the block before, so a decoder that
            // reloads it continues exactly where the encoder is. The prediction is already clamped
            // to 16 bits, so the cast loses nothing.
            poner16(v, (uint16_t)(int16_t)prediccion[c]);
            v.push_back((uint8_t)indice[c]);
            v.push_back(0);
        }
        uint32_t cuenta = (uint32_t)canales * n;
        const int16_t *s = pcm.data() + (size_t)hechos * (size_t)canales;
        // Each block starts at k = 0, which pushes a byte, so an odd k finds its own byte at the
        // back. Stereo puts left low and right high; mono puts two samples in a byte. Three mono
        // frames make 2 bytes, the last with its high nibble at 0.
        for (uint32_t k = 0; k < cuenta; k++) {
            int c = canales == 2 ? (int)(k & 1) : 0;
            int codigo = ima_codificar(s[k], &prediccion[c], &indice[c]);
            if (k & 1)
                v.back() |= (uint8_t)(codigo << 4);
            else
                v.push_back((uint8_t)codigo);
        }
        hechos += n;
    }
    if (!escribir(argv[3], v.data(), v.size())) return fallo("no se pudo escribir %s", argv[3]);
    return 0;
}

int orden_efecto(int argc, char **argv) {
    if (argc < 4 || (argc - 4) % 3) return uso();
    std::vector<int16_t> base;
    int canales = 0;
    uint32_t hz = 0;
    if (!leer_wav(argv[2], &base, &canales, &hz) || canales != 2 || hz != 44100)
        return fallo("%s: tiene que ser WAV 16 bits estéreo 44100 Hz", argv[2]);
    struct Inicio {
        int sonido, volumen;
        long cuadro;
    };
    std::vector<Inicio> inicios;
    // A path given several times is loaded once; number 0 stands for not loaded.
    std::map<std::string, int> cargados;
    for (int i = 4; i < argc; i += 3) {
        auto it = cargados.find(argv[i]);
        int numero = it != cargados.end() ? it->second : 0;
        if (!numero) {
            uint32_t antes = 0;
            // The notice count before the load tells whether the load itself added one, whose text
            // is then the reason to show.
            mods_avisos(nullptr, &antes);
            numero = sonidos_cargar_archivo(argv[i], argv[i]);
            if (!numero) {
                const char(*anillo)[AVISO_MODS_LARGO] = nullptr;
                uint32_t despues = 0;
                mods_avisos(&anillo, &despues);
                // The count keeps growing while the ring wraps, so the newest notice is at count
                // minus one, modulo the ring's size.
                if (despues != antes) return fallo("%s", anillo[(despues - 1) % AVISOS_MODS_CANTIDAD]);
                return fallo("sonido %s: no se pudo cargar", argv[i]);
            }
            cargados[argv[i]] = numero;
        }
        inicios.push_back({numero, atoi(argv[i + 1]), strtol(argv[i + 2], nullptr, 0)});
    }
    uint32_t cuadros = (uint32_t)(base.size() / 2);
    for (uint32_t inicio = 0; inicio < cuadros; inicio += CUADROS_BLOQUE_EFECTO) {
        // A sound for frame 2 starts at sample frame 1470. One whose frame lies past the last
        // block, or is negative, never starts.
        long bloque = inicio / CUADROS_BLOQUE_EFECTO;
        for (const Inicio &s : inicios)
            if (s.cuadro == bloque) sonidos_tocar(s.sonido, s.volumen);
        uint32_t n = cuadros - inicio < (uint32_t)CUADROS_BLOQUE_EFECTO ? cuadros - inicio : CUADROS_BLOQUE_EFECTO;
        // The mix is made in place over the base, whose samples are interleaved, hence the factor
        // of 2.
        sonidos_mezclar(base.data() + 2 * (size_t)inicio, (int32_t)n);
    }
    if (!escribir_wav(argv[3], base.data(), cuadros, 2, 44100)) return fallo("no se pudo escribir %s", argv[3]);
    return 0;
}

// XA ADPCM (4-bit, stereo, 37800 Hz) in the live editor's form: 2304-byte sectors of
// 18 sound groups. Each 28-sample sound unit takes the filter and shift whose decode,
// run as the console's decoder runs it, is nearest to the input.
const int FILTROS_XA[4][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}};

// The last two decoded samples, h0 the newer; the filters predict from them.
struct CanalXa {
    int16_t h0, h1;
};

// Codes one unit; with escribir, fills the nibbles and moves the channel's history.
int64_t unidad_xa(const int16_t *objetivo, CanalXa *canal, int filtro, int corrimiento, uint8_t *nibbles) {
    int32_t h0 = canal->h0, h1 = canal->h1;
    int64_t error = 0;
    // One code step after the decoder's shift, which must be 0 to 12. With shift 8 it is 16: a
    // remainder of 100 rounds to code 6, and the decoder yields 24576 >> 8 = 96.
    int32_t paso = 1 << (12 - corrimiento);
    for (int j = 0; j < 28; j++) {
        // The weights are in 64ths, and 32 rounds before the shift.
        int32_t p = (FILTROS_XA[filtro][0] * h0 + FILTROS_XA[filtro][1] * h1 + 32) >> 6;
        int32_t r = objetivo[j] - p;
        int32_t n = (int32_t)lround((double)r / paso);
        n = n < -8 ? -8 : n > 7 ? 7 : n;
        int32_t v = ((int16_t)(n << 12) >> corrimiento) + p;
        v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
        // Two 16-bit samples can differ by 65535, whose square does not fit in 32 bits.
        error += (int64_t)(v - objetivo[j]) * (v - objetivo[j]);
        // The history takes the decoded value, as the player's decoder will have it.
        h1 = h0;
        h0 = v;
        if (nibbles) nibbles[j] = (uint8_t)(n & 15);
    }
    // Trial runs pass no nibbles and leave the channel as it was, so all trials of a unit start
    // from the same history.
    if (nibbles) canal->h0 = (int16_t)h0, canal->h1 = (int16_t)h1;
    return error;
}

int orden_xa(const char *entrada, const char *salida) {
    std::vector<int16_t> pcm;
    int canales = 0;
    uint32_t hz = 0;
    if (!leer_wav(entrada, &pcm, &canales, &hz) || hz == 0)
        return fallo("%s: tiene que ser WAV PCM de 16 bits, 1 o 2 canales", entrada);
    size_t cuadros = pcm.size() / (size_t)canales;
    // Linear resampling to 37800 Hz, stereo.
    size_t n = (size_t)((double)cuadros * 37800.0 / hz);
    std::vector<int16_t> izq(n), der(n);
    for (size_t i = 0; i < n; i++) {
        double t = (double)i * hz / 37800.0;
        // The last frame has no successor and is blended with itself.
        size_t a = (size_t)t, b = a + 1 < cuadros ? a + 1 : a;
        double f = t - (double)a;
        for (int c = 0; c < 2; c++) {
            int k = canales == 2 ? c : 0;
            double v = pcm[a * (size_t)canales + (size_t)k] * (1 - f) + pcm[b * (size_t)canales + (size_t)k] * f;
            (c ? der : izq)[i] = (int16_t)lround(v);
        }
    }
    constexpr size_t POR_SECTOR = 18 * 4 * 28;
    // Rounded up and padded with silence: 2017 frames take 2 sectors. No frames give an empty
    // file.
    size_t sectores = (n + POR_SECTOR - 1) / POR_SECTOR;
    izq.resize(sectores * POR_SECTOR), der.resize(sectores * POR_SECTOR);
    // The zero fill matters: the nibbles are added with OR.
    std::vector<uint8_t> v(sectores * 2304, 0);
    // The history runs on across groups and sectors.
    CanalXa canal[2] = {};
    for (size_t s = 0; s < sectores; s++) {
        for (int g = 0; g < 18; g++) {
            uint8_t *grupo = v.data() + s * 2304 + 128 * (size_t)g;
            for (int u = 0; u < 8; u++) {
                int c = u & 1;
                // Even units are left and odd ones right, each pair covering the same 28 frames.
                // Group 1, unit 5 takes right samples 168 to 195 of the sector.
                const int16_t *objetivo = (c ? der : izq).data() + s * POR_SECTOR + (size_t)(g * 4 + u / 2) * 28;
                int mejor_f = 0, mejor_c = 0;
                int64_t mejor = INT64_MAX;
                // Tries all 52 pairs of filter and shift; on a tie the first one stays.
                for (int f = 0; f < 4; f++)
                    for (int k = 0; k <= 12; k++) {
                        int64_t e = unidad_xa(objetivo, &canal[c], f, k, nullptr);
                        if (e < mejor) mejor = e, mejor_f = f, mejor_c = k;
                    }
                uint8_t nibbles[28];
                // The winner runs again, this time keeping its codes and history.
                unidad_xa(objetivo, &canal[c], mejor_f, mejor_c, nibbles);
                uint8_t parametro = (uint8_t)(mejor_f << 4 | mejor_c);
                grupo[4 + u] = parametro;
                // Bytes 4 to 11 hold the eight parameters; the first four are repeated at 0 to 3
                // and the last four at 12 to 15.
                if (u < 4) grupo[u] = parametro; else grupo[8 + u] = parametro;
                // Sample j of the four pairs shares 4 bytes, the right channel in the high nibble:
                // unit 5, sample 3 goes high in byte 30.
                for (int j = 0; j < 28; j++) grupo[16 + 4 * j + u / 2] |= (uint8_t)(nibbles[j] << (4 * (u & 1)));
            }
        }
    }
    if (!escribir(salida, v.data(), v.size())) return fallo("no se pudo escribir %s", salida);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    registro_nivel = 0;
    if (argc < 2) return uso();
    // tmus and xa take exactly two paths; the other two orders check their own argument counts.
    if (!strcmp(argv[1], "tmus") && argc == 4) return orden_tmus(argv[2], argv[3]);
    if (!strcmp(argv[1], "codificar")) return orden_codificar(argc, argv);
    if (!strcmp(argv[1], "efecto")) return orden_efecto(argc, argv);
    if (!strcmp(argv[1], "xa") && argc == 4) return orden_xa(argv[2], argv[3]);
    return uso();
}
