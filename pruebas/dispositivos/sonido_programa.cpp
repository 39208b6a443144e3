// The sound processor on the engine: a guest program plays a 1 kHz sine through the
// registers and DMA; --wav records it, sox the oracle for the format and the pitch.
// Another streams CD-XA sectors from a disc made here; --wav-cd records them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dispositivos/sector_cd.h"
#include "dispositivos/xa.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/dispositivos/discos.h"

namespace {

// Runs guest programs through prueba_programa with capture options, then judges the WAV files they
// leave. leer_wav loads a capture into this struct, primer_sonido finds where the note starts, and
// rms measures windows counted from there, so the checks don't depend on how long the program
// takes to start. comando and campo_sox bring in soxi and sox as an outside opinion on format and
// pitch. The XA test instead builds its own disc image and decodes the same sectors on the host
// for comparison.
struct Wav {
    uint32_t riff = 0, datos = 0;
    std::vector<int16_t> m;  // interleaved
    size_t marcos() const { return m.size() / 2; }
};

Wav leer_wav(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Wav w;
    // A missing or truncated file gives an empty Wav with zero sizes, so the callers' checks on
    // marcos() fail instead of the header reads running past the buffer.
    if (b.size() < 44) return w;
    memcpy(&w.riff, &b[4], 4);
    memcpy(&w.datos, &b[40], 4);
    // Samples start at byte 44, and the length comes from the real file size, not from the header,
    // so the tests can compare the two.
    w.m.resize((b.size() - 44) / 2);
    memcpy(w.m.data(), &b[44], w.m.size() * 2);
    return w;
}

std::string comando(const std::string &c) {
    std::string s;
    // stderr is merged in because sox prints its stat report there; an error message from the
    // shell also ends up in the text and breaks the comparison.
    FILE *p = popen((c + " 2>&1").c_str(), "r");
    if (!p) return s;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) s += buf;
    pclose(p);
    return s;
}

double campo_sox(const std::string &stat, const std::string &nombre) {
    size_t i = stat.find(nombre);
    // NAN makes both EXPECT_NEAR and EXPECT_GT fail, so a missing field can't pass as a
    // measurement.
    if (i == std::string::npos) return NAN;
    return atof(stat.c_str() + stat.find(':', i) + 1);
}

uint64_t ciclos(const ResultadoProceso &r) {
    size_t i = r.errores.find("  ciclos: ");
    // The 10 is the length of the searched label, spaces included; a missing label gives 0, which
    // the caller's minimum rejects.
    return i == std::string::npos ? 0 : strtoull(r.errores.c_str() + i + 10, nullptr, 10);
}

// Looks at the left channel only and returns marcos() when it is all zeros.
size_t primer_sonido(const Wav &w) {
    size_t i = 0;
    while (i < w.marcos() && w.m[2 * i] == 0) i++;
    return i;
}

double rms(const Wav &w, size_t desde, size_t n) {
    double s = 0;
    // The sum stops at the end of the capture but the division is still by n, so a window that
    // runs over the end reads lower.
    for (size_t i = desde; i < desde + n && i < w.marcos(); i++) s += (double)w.m[2 * i] * w.m[2 * i];
    return sqrt(s / (double)n);
}

}  // namespace

TEST(SonidoPrograma, SenoDe1kHzGrabadoConWav) {
    std::string ruta = prueba_carpeta() + "/seno.wav";
    ResultadoProceso r = prueba_programa("sonido", {"--wav", ruta});
    ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_NE(r.errores.find("1 voces encendidas"), std::string::npos);

    EXPECT_EQ(comando("soxi -r " + ruta), "44100\n");
    EXPECT_EQ(comando("soxi -c " + ruta), "2\n");
    EXPECT_EQ(comando("soxi -b " + ruta), "16\n");
    // The capture covers the whole run: one frame per 768 cycles.
    uint64_t esperados = ciclos(r) / 768;
    // 60 * 735 is 44100 frames, so the run must last over one second of sound.
    ASSERT_GT(esperados, 60u * 735);
    EXPECT_EQ(comando("soxi -s " + ruta), std::to_string(esperados) + "\n");

    Wav w = leer_wav(ruta);
    EXPECT_EQ(w.datos, w.marcos() * 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the data.
    EXPECT_EQ(w.riff, w.datos + 36);
    size_t inicio = primer_sonido(w);
    // The sox window ends 2000 + 44100 = 46100 frames after the first sound, so 50000 leaves some
    // margin.
    ASSERT_LT(inicio + 50000, w.marcos());
    // Skips 2000 frames of the note's start, then measures exactly one second of the left channel.
    std::string stat = comando("sox " + ruta + " -n trim " + std::to_string(inicio + 2000) + "s 44100s remix 1 stat");
    double f = campo_sox(stat, "Rough   frequency");
    EXPECT_NEAR(f, 1000.0, 10.0) << stat;
    EXPECT_GT(campo_sox(stat, "RMS     amplitude"), 0.2) << stat;
}

// Key-off comes 60 frames after key-on; the release is immediate, so only the reverb
// is left after it.
TEST(SonidoPrograma, ColaDeReverbTrasApagar) {
    std::string seco = prueba_carpeta() + "/seco.wav", reverb = prueba_carpeta() + "/reverb.wav";
    ASSERT_EQ(prueba_salida(prueba_programa("sonido", {"--wav", seco})), "el juego llamó a exit(0)");
    ASSERT_EQ(prueba_salida(prueba_programa("sonido_reverb", {"--wav", reverb})), "el juego llamó a exit(0)");
    Wav s = leer_wav(seco), v = leer_wav(reverb);
    // 61 video frames of 735 samples put the mark one video frame past the key-off.
    size_t apagado_s = primer_sonido(s) + 61 * 735, apagado_v = primer_sonido(v) + 61 * 735;
    ASSERT_LT(apagado_v + 22050, v.marcos());
    // Starts 441 frames (10 ms) later and covers half a second; an RMS of exactly zero means that
    // no sample in it differs from zero.
    EXPECT_EQ(rms(s, apagado_s + 441, 22050), 0.0) << "sin reverb, silencio tras la liberación";
    for (int t = 0; t < 5; t++)
        EXPECT_GT(rms(v, apagado_v + 441 + (size_t)t * 4410, 4410), 200.0) << "reverb: cola a los " << t * 100 << " ms";
}

// A state saved mid-note: the rest of the capture after loading it equals the rest of
// the unbroken run's.
TEST(SonidoPrograma, EstadoAMitadDeNotaSigueIgual) {
    std::string estado = prueba_carpeta() + "/nota.estado", a = prueba_carpeta() + "/seguido.wav",
                b = prueba_carpeta() + "/cargado.wav";
    ResultadoProceso seguido = prueba_programa("sonido_reverb", {"--wav", a, "--guardar-estado", estado, "--guardar-cuadro", "50"});
    ASSERT_EQ(prueba_salida(seguido), "el juego llamó a exit(0)") << seguido.errores;
    ResultadoProceso cargado = prueba_programa("sonido_reverb", {"--wav", b, "--cargar-estado", estado});
    ASSERT_EQ(prueba_salida(cargado), "el juego llamó a exit(0)") << cargado.errores;
    Wav ws = leer_wav(a), wc = leer_wav(b);
    ASSERT_GT(wc.marcos(), 30u * 735);
    // Also keeps the subtraction from ws.m.end() below inside the vector.
    ASSERT_LT(wc.marcos(), ws.marcos());
    // Without this, two silent captures would compare equal and prove nothing.
    EXPECT_GT(rms(wc, 0, 735), 1000.0) << "la nota sigue sonando al cargar";
    std::vector<int16_t> cola(ws.m.end() - (long)wc.m.size(), ws.m.end());
    EXPECT_TRUE(cola == wc.m);
}

// --wav-cd records the XA sectors the drive streams: the same frames, in order, as
// the decoder gives for the disc's sectors on the host.
TEST(SonidoPrograma, WavCdGrabaLosSectoresXa) {
    const int SECTORES = 60;
    std::string bin = en_temporal("xa.bin"), cue = en_temporal("xa.cue"), wav = en_temporal("xa.wav");
    std::vector<uint8_t> img;
    std::vector<int16_t> esperado;
    XaFlujo flujo;
    // Reset once, before the loop: the same stream state goes through the sectors in disc order.
    xa_reiniciar(&flujo);
    XaSalida *salida = new XaSalida;
    uint32_t semilla = 7;
    for (int32_t lba = 0; lba < SECTORES; lba++) {
        uint8_t s[2352], datos[2324];
        for (uint8_t &b : datos) {
            // A fixed seed gives the same noise on each run, so sectors differ from one another
            // and a lost or swapped one shows.
            semilla = semilla * 1103515245u + 12345u;
            b = (uint8_t)(semilla >> 16);
        }
        uint8_t sub[4] = {1, 1, 0x64, 0x01};  // audio, real time, form 2; stereo 4-bit 37800 Hz
        disco_sector_modo2_forma2(s, lba, datos, sub);
        img.insert(img.end(), s, s + 2352);
        uint32_t n = xa_decodificar_sector(&flujo, s, 0, salida);
        // 18 groups of 112 stereo frames are 2016 at 37800 Hz, and 2016 * 7 / 6 = 2352 at 44100
        // Hz. That it equals the sector size in bytes is a coincidence.
        ASSERT_EQ(n, 2352u);
        esperado.insert(esperado.end(), &salida->cuadros[0][0], &salida->cuadros[0][0] + 2 * n);
    }
    delete salida;
    escribir_bytes(bin, img);
    escribir_texto(cue, "FILE \"xa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");

    ResultadoProceso r = prueba_programa("sonido_xa", {"--disco", cue, "--wav-cd", wav});
    ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    Wav w = leer_wav(wav);
    EXPECT_EQ(w.datos, w.marcos() * 4);
    ASSERT_GE(w.marcos(), 10u * 2352) << r.errores;
    EXPECT_EQ(w.marcos() % 2352, 0u);
    // The program may stop before the disc ends, so only a prefix is compared; this bound keeps
    // std::equal from reading past esperado.
    ASSERT_LE(w.m.size(), esperado.size());
    EXPECT_TRUE(std::equal(w.m.begin(), w.m.end(), esperado.begin()));
    size_t sectores = w.marcos() / 2352;
    EXPECT_NE(r.errores.find(std::to_string(sectores) + " sectores XA"), std::string::npos) << r.errores;
}
