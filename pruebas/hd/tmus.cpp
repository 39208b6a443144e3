// TMUS: the decoder's block framing and refusals on hand-made files, a mutation run,
// sox as the oracle for the IMA ADPCM rule and for the encoder's round trip, and the
// separate music's loading with and without a configured online duel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "hd/medios.h"
#include "mods/mods.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/mods/packs_apoyo.h"
#include "red/red.h"

namespace {

// Builds a TMUS file byte by byte: the constructor writes the 24-byte header, then the tests
// append block headers and codes in file order. Nothing is checked or padded, so a test can
// describe more audio than it supplies.
struct Tmus {
    std::vector<uint8_t> b;
    Tmus(uint32_t hz, uint16_t canales, uint16_t por_bloque, uint32_t muestras, uint32_t lazo = 0) {
        b = {'T', 'M', 'U', 'S'};
        // Little-endian fields after the magic: rate at offset 4, channels at 8, frames per block
        // at 10, frame count at 12, loop start at 16 and a zero word at 20. Mutaciones patches
        // these offsets directly, so moving a field means changing both places.
        u32(hz), u16(canales), u16(por_bloque), u32(muestras), u32(lazo), u32(0);
    }
    void u16(uint32_t x) { b.push_back((uint8_t)x), b.push_back((uint8_t)(x >> 8)); }
    void u32(uint32_t x) { u16(x & 0xFFFF), u16(x >> 16); }
    // Four bytes that open a block for one channel: starting prediction, step index and a filler.
    // A stereo block needs two calls, left then right, before its codes.
    Tmus &cabeza(int16_t prediccion, uint8_t indice) {
        u16((uint16_t)prediccion);
        b.push_back(indice);
        b.push_back(0xAA);  // not read
        return *this;
    }
    Tmus &bytes(std::initializer_list<uint8_t> v) {
        b.insert(b.end(), v);
        return *this;
    }
};

// On a refusal bien is false and pcm stays empty. muestras counts frames, so pcm holds muestras *
// canales values.
struct Decodificado {
    std::vector<int16_t> pcm;
    bool bien;
    uint32_t muestras = 0, frecuencia = 0, lazo = 0;
    int32_t canales = 0;
};

Decodificado decodificar(const std::vector<uint8_t> &datos) {
    Decodificado d;
    // An exact-size copy, so a read past the end is seen by the sanitizer.
    uint8_t *copia = (uint8_t *)malloc(datos.size() ? datos.size() : 1);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!datos.empty()) memcpy(copia, datos.data(), datos.size());
    int16_t *pcm = musica_aparte_decodificar(copia, datos.size(), &d.muestras, &d.frecuencia, &d.canales, &d.lazo);
    // Freed before the result is looked at, so samples that still pointed into the input would
    // show up under the sanitizer.
    free(copia);
    d.bien = pcm != nullptr;
    if (pcm) d.pcm.assign(pcm, pcm + (size_t)d.muestras * (size_t)d.canales);
    // The decoder's buffer is the caller's to free; the samples were copied into the vector just
    // above, and free accepts the null of a refusal.
    free(pcm);
    return d;
}

TEST(TmusDecodificar, BloqueCortoIndiceAltoYEstereo) {
    // Mono, 4 frames per block, 7 frames: the second block is short (3 codes, the last
    // byte's high nibble ignored) and restarts from its own header, index 100 as 88.
    Tmus m(22050, 1, 4, 7);
    // Low nibble first, so 0x44 0x1C is 4, 4, C, 1. From 100 with step 7, code 4 adds 7 (107),
    // then with step 9 adds 1 + 9 (117); C subtracts 12 (105) and 1 adds 4 (109). In the second
    // block index 88 means step 32767: code 0 adds 32767 / 8 = 4095 to -50, giving 4045, code 8
    // takes off 3724, and code 7 overshoots and saturates at 32767.
    m.cabeza(100, 0).bytes({0x44, 0x1C}).cabeza(-50, 100).bytes({0x80, 0xF7});
    Decodificado d = decodificar(m.b);
    ASSERT_TRUE(d.bien);
    EXPECT_EQ(d.pcm, (std::vector<int16_t>{107, 117, 105, 109, 4045, 321, 32767}));
    EXPECT_EQ(d.frecuencia, 22050u);
    // Stereo: codes alternate left and right from the first byte's low nibble.
    Tmus e(44100, 2, 2, 2);
    // Nibbles 4, C, 0, 4 go left, right, left, right. Left goes 0 + 7 = 7, then 7 + 1 = 8; right
    // goes 1000 - 7 = 993, then 993 + 10 = 1003. Each channel keeps its own prediction and index.
    e.cabeza(0, 0).cabeza(1000, 0).bytes({0xC4, 0x40});
    d = decodificar(e.b);
    ASSERT_TRUE(d.bien);
    EXPECT_EQ(d.pcm, (std::vector<int16_t>{7, 993, 8, 1003}));
    EXPECT_EQ(d.canales, 2);
}

TEST(TmusDecodificar, Rechazos) {
    auto archivo = [](uint32_t hz, uint16_t canales, uint16_t por_bloque, uint32_t muestras) {
        Tmus t(hz, canales, por_bloque, muestras);
        // With 0 channels one block header is still written, so that file is as long as the
        // accepted mono one and differs from it in the channel field alone.
        for (uint32_t c = 0; c < (canales ? canales : 1); c++) t.cabeza(0, 0);
        t.bytes({0x11, 0x22});
        return t.b;
    };
    std::vector<uint8_t> corto = archivo(8000, 1, 4, 4);
    corto.pop_back();  // the codes of the only block need 2 bytes
    std::vector<uint8_t> magia = archivo(8000, 1, 4, 4);
    // Copied before the magic is spoiled: these 23 bytes start with a valid magic and are one
    // short of the header.
    std::vector<uint8_t> veintitres(magia.begin(), magia.begin() + 23);
    magia[3] = 'X';
    struct Caso {
        const char *nombre;
        std::vector<uint8_t> datos;
        bool bien;
    } casos[] = {
        {"8000 Hz", archivo(8000, 1, 4, 4), true},
        {"48000 Hz", archivo(48000, 1, 4, 4), true},
        {"7999 Hz", archivo(7999, 1, 4, 4), false},
        {"48001 Hz", archivo(48001, 1, 4, 4), false},
        {"3 canales", archivo(8000, 3, 4, 4), false},
        {"0 canales", archivo(8000, 0, 4, 4), false},
        {"bloque 0", archivo(8000, 1, 0, 4), false},
        {"0 muestras", archivo(8000, 1, 4, 0), false},
        {"43200001 muestras", archivo(8000, 1, 65535, 43200001), false},
        // A header that describes a whole song over a few bytes: refused before the
        // output is allocated.
        {"43200000 muestras en 30 bytes", archivo(8000, 2, 65535, 43200000), false},
        {"bloque truncado", corto, false},
        {"magia", magia, false},
        {"23 bytes", veintitres, false},
    };
    for (const Caso &c : casos) EXPECT_EQ(decodificar(c.datos).bien, c.bien) << c.nombre;
}

TEST(TmusDecodificar, LazoMasAllaDelFinVuelveACero) {
    int antes = registro_nivel;
    registro_nivel = 2;
    // With 4 frames the last valid loop start is 3. A start at 4 or beyond does not refuse the
    // file: it decodes, the loop becomes 0 and the log mentions it.
    for (uint32_t lazo : {3u, 4u, 0xFFFFFFFFu}) {
        Tmus t(8000, 1, 4, 4, lazo);
        t.cabeza(0, 0).bytes({0, 0});
        testing::internal::CaptureStderr();
        Decodificado d = decodificar(t.b);
        std::string e = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(d.bien);
        EXPECT_EQ(d.lazo, lazo < 4 ? lazo : 0u);
        EXPECT_EQ(e.find("lazo") != std::string::npos, lazo >= 4) << e;
    }
    registro_nivel = antes;
}

// Bit flips, truncations and header fields at their limits over valid files: never a
// read outside the file (the sanitizer tree), never more output than its bytes hold
// (each code byte gives at most two samples).
TEST(TmusDecodificar, Mutaciones) {
    // The fixed seed makes a failing round repeatable by its number k, which the size assertion
    // prints.
    std::mt19937 azar(59);
    const char *v = getenv("TESSARN_MUTACIONES");
    // The variable counts in hundreds: 30 gives the default 3000 rounds.
    int vueltas = v ? atoi(v) * 100 : 3000;
    const uint32_t limites_hz[] = {0, 7999, 8000, 48000, 48001, 0xFFFFFFFF};
    const uint32_t limites_muestras[] = {0, 1, 2, 43200000, 43200001, 0xFFFFFFFF};
    for (int k = 0; k < vueltas; k++) {
        uint16_t canales = 1 + (uint16_t)(azar() % 2), por_bloque = 1 + (uint16_t)(azar() % 40);
        uint32_t muestras = 1 + azar() % 200;
        // The rate covers 8000 to 48000 inclusive. The loop start reaches 299 while there are at
        // most 200 frames, so loops past the end occur without any mutation.
        Tmus t(8000 + azar() % 40001, canales, por_bloque, muestras, azar() % 300);
        for (uint32_t hechos = 0; hechos < muestras; hechos += por_bloque) {
            // The last block holds what is left: 90 frames in blocks of 40 give 40, 40 and 10. Its
            // codes round up to whole bytes, so 7 codes take 4.
            uint32_t n = std::min<uint32_t>(por_bloque, muestras - hechos);
            for (int c = 0; c < canales; c++) t.cabeza((int16_t)azar(), (uint8_t)azar());
            for (uint32_t i = 0; i < (canales * n + 1) / 2; i++) t.b.push_back((uint8_t)azar());
        }
        std::vector<uint8_t> &b = t.b;
        switch (azar() % 4) {
        case 0:
            for (int i = 0, f = 1 + (int)(azar() % 8); i < f; i++) b[azar() % b.size()] ^= (uint8_t)(1u << (azar() % 8));
            break;
        // The new size runs from 0 to the full length, so an empty file and an untouched one can
        // both come up.
        case 1: b.resize(azar() % (b.size() + 1)); break;
        case 2: {
            uint32_t x = limites_muestras[azar() % 6];
            memcpy(&b[12], &x, 4);
            break;
        }
        default: {
            uint32_t x = limites_hz[azar() % 6];
            memcpy(&b[4], &x, 4);
            // Channels 0 to 3 take in both refused neighbours of 1 and 2; the block size is 0xFFFF
            // a third of the time, otherwise 0, 1 or 2.
            uint16_t c = (uint16_t)(azar() % 4), p = (uint16_t)(azar() % 3 == 0 ? 0xFFFF : azar() % 3);
            memcpy(&b[8], &c, 2);
            memcpy(&b[10], &p, 2);
        }
        }
        Decodificado d = decodificar(b);
        // A refusal is a fair answer to a damaged file; the limits below bind what was accepted.
        if (!d.bien) continue;
        ASSERT_GE(b.size(), 24u);
        // Multiplied in 64 bits so a huge count cannot wrap and pass. The bound is loose, since
        // block headers are counted as if they were codes.
        ASSERT_LE((uint64_t)d.muestras * (uint64_t)d.canales, 2 * (uint64_t)(b.size() - 24)) << k;
        // Being unsigned, this also proves that an accepted file has at least one frame.
        ASSERT_LT(d.lazo, d.muestras);
    }
}

TEST(HerramientaAudio, TmusContraSox) {
    std::string d = prueba_carpeta() + "/tmus-sox";
    std::filesystem::create_directories(d);
    ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {prueba_fuente("pruebas/hd/audio_oraculos.py"), "tmus",
                                                              prueba_build("herramientas/tessarn-audio"), d});
    EXPECT_EQ(r.estado, 0) << r.salida << r.errores;
    // The exit code alone would not show that the 48000 Hz stereo case was among those run.
    EXPECT_NE(r.salida.find("48000 Hz 2 canal(es)"), std::string::npos) << r.salida;
}

TEST(HerramientaAudio, CodificarYVolver) {
    std::string d = prueba_carpeta() + "/tmus-vuelta";
    std::filesystem::create_directories(d);
    std::string audio = prueba_build("herramientas/tessarn-audio");
    ResultadoProceso r =
        prueba_ejecutar("/usr/bin/python3", {prueba_fuente("pruebas/hd/audio_oraculos.py"), "vuelta", audio, d});
    EXPECT_EQ(r.estado, 0) << r.salida << r.errores;
    // A refused file: exit 1 with the reason.
    Tmus t(7999, 1, 4, 4);
    t.cabeza(0, 0).bytes({0, 0});
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool opens it.
    std::ofstream(d + "/malo.tmus", std::ios::binary).write((const char *)t.b.data(), (std::streamsize)t.b.size());
    r = prueba_ejecutar(audio, {"tmus", d + "/malo.tmus", d + "/malo.wav"});
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.errores, "tmus " + d + "/malo.tmus: archivo rechazado\n");
}

// Cleared before and after each Aparte test, so neither the caller's environment nor an earlier
// test decides which music loads.
const char *const CLAVES[] = {"TESSARN_RED_SALA", "TESSARN_RED_SERVIDOR", "TESSARN_RED_ROL",
                              "TESSARN_MUSICA_EN_LINEA", "TESSARN_MUSICA_APARTE"};

// Loading with the platform's audio up (dummy driver) and a room configured in process
// (configuring connects nothing).
struct Aparte : PacksPrueba {
    std::string registro_carga;
    void SetUp() override {
        PacksPrueba::SetUp();
        for (const char *c : CLAVES)
            unsetenv(c);
        OpcionesVentana o{"Tessarn Engine", 320, 240, 0};
        ASSERT_EQ(plataforma_iniciar(&o), 0);
    }
    void TearDown() override {
        // Undone in the reverse order of the setup: the room goes first, the platform's audio
        // after it and the pack folders last.
        red_terminar();
        for (const char *c : CLAVES)
            unsetenv(c);
        plataforma_cerrar();
        PacksPrueba::TearDown();
    }
    void sala(const char *rol = "1") {
        setenv("TESSARN_RED_SALA", "abc", 1);
        setenv("TESSARN_RED_SERVIDOR", "ws://127.0.0.1:9", 1);
        setenv("TESSARN_RED_ROL", rol, 1);
        ASSERT_EQ(red_configurar(), 1);
    }
    void cancion(const std::string &ruta, uint16_t canales = 1) {
        // Two blocks of 4000 frames at 8000 Hz make the 1 s that the log line reports. In mono the
        // 4000 codes of a block fill 2000 bytes; another channel count changes the header but not
        // the body.
        Tmus t(8000, canales, 4000, 8000);
        for (int b = 0; b < 2; b++) {
            t.cabeza(0, 0);
            t.b.insert(t.b.end(), 2000, 0x31);
        }
        std::filesystem::create_directories(std::filesystem::path(ruta).parent_path());
        // Opening truncates, so a second call with the same path replaces the song.
        std::ofstream(ruta, std::ios::binary).write((const char *)t.b.data(), (std::streamsize)t.b.size());
    }
    void cargar_aparte() {
        int antes = registro_nivel;
        registro_nivel = 2;
        testing::internal::CaptureStderr();
        // Every call decides afresh from the environment, the room and the packs, and can also
        // drop music that was active. registro_carga keeps the log of the latest call for the test
        // to search.
        musica_aparte_cargar();
        registro_carga = testing::internal::GetCapturedStderr();
        registro_nivel = antes;
    }
};

TEST_F(Aparte, SoloConDueloConfigurado) {
    std::string ruta = mods + "/efectos/texturas/musica/duelo-en-linea.tmus";
    pack("efectos");
    cancion(ruta);
    cargar();
    // The song is already in the pack, so what holds it back here is the lack of a configured
    // room; the same call loads it after sala().
    cargar_aparte();
    EXPECT_FALSE(musica_aparte_activa());
    EXPECT_EQ(registro_carga.find("música aparte"), std::string::npos) << registro_carga;
    sala();
    cargar_aparte();
    EXPECT_TRUE(musica_aparte_activa());
    EXPECT_NE(registro_carga.find("música aparte del duelo en línea: " + ruta + " (1 s)"), std::string::npos)
        << registro_carga;
    setenv("TESSARN_MUSICA_APARTE", "0", 1);
    cargar_aparte();
    EXPECT_FALSE(musica_aparte_activa());
}

TEST_F(Aparte, TerminarSalvoEspectadorYArchivos) {
    pack("efectos");
    cargar();
    std::string propia = prueba_carpeta() + "/propia.tmus";
    cancion(propia);
    sala("3");
    // Names a song outside the packs; this pack has none, which the last step relies on.
    setenv("TESSARN_MUSICA_EN_LINEA", propia.c_str(), 1);
    cargar_aparte();
    ASSERT_TRUE(musica_aparte_activa()) << registro_carga;
    musica_aparte_terminar();
    EXPECT_TRUE(musica_aparte_activa());  // a spectator's music goes on
    // The room is closed and configured again so that the new role takes effect.
    red_terminar();
    sala("2");
    cargar_aparte();
    ASSERT_TRUE(musica_aparte_activa());
    // Ending has to work on paused music too.
    musica_aparte_pausa(1);
    musica_aparte_terminar();
    EXPECT_FALSE(musica_aparte_activa());
    // A file the decoder refuses leaves the game's music, with the notice.
    cancion(propia, 3);
    cargar_aparte();
    EXPECT_FALSE(musica_aparte_activa());
    const char(*anillo)[AVISO_MODS_LARGO] = nullptr;
    uint32_t cuenta = 0;
    mods_avisos(&anillo, &cuenta);
    ASSERT_GT(cuenta, 0u);
    // The count keeps growing while the ring has AVISOS_MODS_CANTIDAD slots, so the newest notice
    // is at (cuenta - 1) modulo that size; the check above keeps cuenta - 1 from wrapping.
    EXPECT_EQ(std::string(anillo[(cuenta - 1) % AVISOS_MODS_CANTIDAD]),
              "música aparte: " + propia + " no se pudo leer (queda la del juego)");
    unsetenv("TESSARN_MUSICA_EN_LINEA");
    cargar_aparte();
    EXPECT_NE(registro_carga.find("música aparte: no hay canción (queda la del juego)"), std::string::npos)
        << registro_carga;
}

}  // namespace
