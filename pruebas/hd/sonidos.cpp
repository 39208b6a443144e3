// Mod sound effects: loading from the packs (sox and a Python writer make the WAVs),
// the mixer's rule in process, and the tool's mixing against a model written from
// the rule.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <SDL3/SDL.h>

#include "dispositivos/spu.h"
#include "hd/medios.h"
#include "mods/mods.h"
#include "nucleo/dispositivos_nucleo.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/plataforma/apoyo_plataforma.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/hd/wav_prueba.h"
#include "pruebas/mods/packs_apoyo.h"

namespace {

// RIFF/WAVE files by Python, chunk by chunk: the odd cases sox does not write.
const char WAV_PY[] = R"(import struct, sys
ruta, caso = sys.argv[1], sys.argv[2]
fmt = b'fmt ' + struct.pack('<IHHIIHH', 16, 1, 2, 44100, 176400, 4, 16)
datos = struct.pack('<8h', 1, 2, 3, 4, 5, 6, 7, 8)
if caso == 'list-impar':
    cuerpo = b'LIST' + struct.pack('<I', 5) + b'abcde' + b'\0' + fmt + b'data' + struct.pack('<I', len(datos)) + datos
elif caso == 'datos-largos':
    cuerpo = fmt + b'data' + struct.pack('<I', len(datos) + 4) + datos
elif caso == 'trozo-enorme':
    cuerpo = b'JUNK' + struct.pack('<I', 0xFFFFFFF8) + fmt + b'data' + struct.pack('<I', len(datos)) + datos
elif caso == 'sin-fmt':
    cuerpo = b'data' + struct.pack('<I', len(datos)) + datos
elif caso == 'fmt-corto':
    cuerpo = b'fmt ' + struct.pack('<I', 14) + fmt[8:22] + b'data' + struct.pack('<I', len(datos)) + datos
elif caso == 'vacio':
    cuerpo = fmt + b'data' + struct.pack('<I', 0)
open(ruta, 'wb').write(b'RIFF' + struct.pack('<I', 4 + len(cuerpo)) + b'WAVE' + cuerpo)
)";

struct Sonidos : PacksPrueba {
    void SetUp() override {
        PacksPrueba::SetUp();
        sonidos_olvidar();
        pack("efectos");
    }
    void TearDown() override {
        sonidos_olvidar();
        PacksPrueba::TearDown();
    }
    std::string ruta(const std::string &nombre) { return mods + "/efectos/texturas/sonidos/" + nombre; }
    void sox(const std::string &nombre, const std::vector<std::string> &formato) {
        std::filesystem::create_directories(mods + "/efectos/texturas/sonidos");
        std::vector<std::string> a = {"-n"};
        a.insert(a.end(), formato.begin(), formato.end());
        a.insert(a.end(), {ruta(nombre), "synth", "0.1", "sine", "1000"});
        ResultadoProceso r = prueba_ejecutar_v("/usr/bin/sox", a, {});
        ASSERT_EQ(r.estado, 0) << r.errores;
    }
    void python(const std::string &nombre, const std::string &caso) {
        std::filesystem::create_directories(mods + "/efectos/texturas/sonidos");
        ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {"-c", WAV_PY, ruta(nombre), caso});
        ASSERT_EQ(r.estado, 0) << r.errores;
    }
    std::string ultimo_aviso(uint32_t antes) {
        const char(*anillo)[AVISO_MODS_LARGO] = nullptr;
        uint32_t cuenta = 0;
        mods_avisos(&anillo, &cuenta);
        return cuenta == antes ? "" : anillo[(cuenta - 1) % AVISOS_MODS_CANTIDAD];
    }
};

TEST_F(Sonidos, CargaFormatosYTope) {
    sox("bien.wav", {"-r", "44100", "-c", "2", "-b", "16"});
    sox("mono.wav", {"-r", "44100", "-c", "1", "-b", "16"});
    sox("lento.wav", {"-r", "22050", "-c", "2", "-b", "16"});
    sox("ocho.wav", {"-r", "44100", "-c", "2", "-b", "8"});
    for (const char *caso : {"list-impar", "datos-largos", "trozo-enorme", "sin-fmt", "fmt-corto", "vacio"})
        python(std::string(caso) + ".wav", caso);
    ASSERT_GT(cargar(), -1);
    const std::string formato = "tiene que ser WAV 16 bits estéreo 44100 Hz";
    struct Caso {
        const char *nombre;
        bool carga;
        bool aviso;
    } casos[] = {
        {"no-hay.wav", false, false},     {"mono.wav", false, true},         {"lento.wav", false, true},
        {"ocho.wav", false, true},        {"sin-fmt.wav", false, true},      {"datos-largos.wav", false, false},
        {"trozo-enorme.wav", false, false}, {"fmt-corto.wav", false, false}, {"list-impar.wav", true, false},
        {"bien.wav", true, false},        {"vacio.wav", true, false},
    };
    EXPECT_EQ(spu_gancho_salida, nullptr);  // nothing loaded: the SPU's hook stays free
    int esperado = 0;
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        uint32_t antes = 0;
        mods_avisos(nullptr, &antes);
        std::string relativa = std::string("sonidos/") + c.nombre;
        int n = sonidos_cargar(relativa.c_str());
        EXPECT_EQ(n, c.carga ? ++esperado : 0);
        EXPECT_EQ(ultimo_aviso(antes), c.aviso ? "sonido " + relativa + ": " + formato : "");
        if (esperado == 0) EXPECT_EQ(spu_gancho_salida, nullptr);
    }
    EXPECT_NE(spu_gancho_salida, nullptr);
    // The odd LIST chunk's pad byte was skipped: the data is the writer's 1..8.
    int16_t bloque[8] = {};
    sonidos_tocar(1, 256);
    sonidos_mezclar(bloque, 4);
    const int16_t datos[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, memcmp(bloque, datos, sizeof bloque));
    // Up to eight: the ninth answers 0 and the eight stay.
    while (esperado < 8) EXPECT_EQ(sonidos_cargar("sonidos/bien.wav"), ++esperado);
    EXPECT_EQ(sonidos_cargar("sonidos/bien.wav"), 0);
    memset(bloque, 0, sizeof bloque);
    sonidos_tocar(1, 256);
    sonidos_mezclar(bloque, 4);
    EXPECT_EQ(0, memcmp(bloque, datos, sizeof bloque));
}

// Sounds written straight from samples; the mixer's rule case by case.
struct Mezcla : ::testing::Test {
    int n = 0;
    void SetUp() override { sonidos_olvidar(); }
    void TearDown() override { sonidos_olvidar(); }
    int sonido(const std::vector<int16_t> &muestras) {
        std::string r = prueba_carpeta() + "/mezcla-" + std::to_string(n++) + ".wav";
        prueba_escribir_wav(r, muestras);
        return sonidos_cargar_archivo(r.c_str(), r.c_str());
    }
};

TEST_F(Mezcla, VolumenRedondeoYSaturacion) {
    struct Caso {
        int16_t fuente, base;
        int volumen;
        int16_t salida;
    } casos[] = {
        {-3, 100, 256, 97},           {-3, 100, 128, 99},  // -1.5 toward zero: -1
        {3, 100, 128, 101},           {1000, 32000, 256, 32767}, {-1000, -32000, 256, -32768},
        {32767, 0, 100000, 32767},    // 32-bit product would wrap negative
        {-32768, 0, 70000, -32768},   {200, 0, -512, -400},
    };
    for (const Caso &c : casos) {
        sonidos_olvidar();
        ASSERT_EQ(sonido({c.fuente, c.fuente}), 1);
        int16_t b[2] = {c.base, c.base};
        sonidos_tocar(1, c.volumen);
        sonidos_mezclar(b, 1);
        EXPECT_EQ(b[0], c.salida) << c.fuente << " x " << c.volumen << " + " << c.base;
        EXPECT_EQ(b[1], c.salida);
    }
}

TEST_F(Mezcla, VocesOrdenTopeYFinEnMedio) {
    ASSERT_EQ(sonido(std::vector<int16_t>(2 * 3, 20000)), 1);   // 3 frames
    ASSERT_EQ(sonido(std::vector<int16_t>(2 * 10, -30000)), 2);  // 10 frames
    // Voices saturate one after the other: 20000 + 20000 -> 32767, then - 30000.
    int16_t b[2 * 5] = {};
    sonidos_tocar(1, 256);
    sonidos_tocar(1, 256);
    sonidos_tocar(2, 256);
    sonidos_mezclar(b, 5);
    EXPECT_EQ(b[0], 32767 - 30000);
    EXPECT_EQ(b[2 * 3], -30000);  // sound 1 ended after 3 frames
    // Six busy: sound 2's voice goes on, sound 1's two are free again.
    for (int i = 0; i < 5; i++) sonidos_tocar(2, 1);
    int16_t c[2] = {};
    sonidos_mezclar(c, 1);  // voice 2 (frame 5 of 10) plus five at volume 1: -117 each
    EXPECT_EQ(c[0], -30000 + 5 * (-30000 / 256));
    sonidos_tocar(1, 256);  // seventh start: dropped
    int16_t d[2] = {};
    sonidos_mezclar(d, 1);
    EXPECT_EQ(d[0], -30000 + 5 * (-30000 / 256));
    sonidos_tocar(5, 256);  // not loaded
    sonidos_tocar(0, 256);
    int16_t e[2 * 20] = {};
    sonidos_mezclar(e, 20);  // voice 2 ends at frame 3 of this block, the rest at 8
    EXPECT_EQ(e[2 * 2], -30000 + 5 * (-30000 / 256));
    EXPECT_EQ(e[2 * 3], 5 * (-30000 / 256));
    EXPECT_EQ(e[2 * 8], 0);
    sonidos_tocar(1, 256);  // all free now
    int16_t f[2] = {};
    sonidos_mezclar(f, 1);
    EXPECT_EQ(f[0], 20000);
}

// Long blocks run the vector loops (plain and AVX2, see the SonidosSinAvx2 entry): six
// voices at random volumes on both sides of the 32-bit product's range, blocks of
// odd lengths so every loop tail runs, against the rule taken sample by sample in 64 bits.
TEST_F(Mezcla, BloquesLargosComoLaRegla) {
    std::mt19937 azar(7);
    std::vector<int16_t> fuente(2 * 5000);
    for (int16_t &m : fuente) m = (int16_t)azar();
    ASSERT_EQ(sonido(fuente), 1);
    const int volumenes[6] = {256, 255, -70000, 65536, 300000, -1};
    for (int v : volumenes) sonidos_tocar(1, v);
    std::vector<int16_t> esperado(2 * 5000), salida(2 * 5000);
    for (size_t i = 0; i < salida.size(); i++) salida[i] = esperado[i] = (int16_t)azar();
    for (size_t i = 0; i < esperado.size(); i++)
        for (int v : volumenes) {
            int64_t suma = esperado[i] + (int64_t)fuente[i] * v / 256;
            esperado[i] = (int16_t)(suma > 32767 ? 32767 : suma < -32768 ? -32768 : suma);
        }
    const int bloques[] = {1, 7, 735, 33, 1024, 3, 2000, 1197};
    size_t hecho = 0;
    for (int n : bloques) {
        sonidos_mezclar(salida.data() + 2 * hecho, n);
        hecho += (size_t)n;
    }
    ASSERT_EQ(hecho, 5000u);
    EXPECT_EQ(0, memcmp(salida.data(), esperado.data(), 2 * salida.size())) << sonidos_mezcla_simd();
}

std::vector<int16_t> leer_muestras(const std::string &ruta, size_t saltar) {
    std::ifstream f(ruta, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> m(b.size() > saltar ? (b.size() - saltar) / 2 : 0);
    if (!m.empty()) memcpy(m.data(), b.data() + saltar, m.size() * 2);
    return m;
}

// The SPU's hand-over as the engine runs it: the hook mixes the sound into the block
// the game channel plays (SDL's disk driver writes what the device played), while the
// --wav capture, written as the samples are made, keeps the console's own sound.
TEST_F(Mezcla, SuenaEnLaSalidaYNoEnElWav) {
    std::string tocado = prueba_carpeta() + "/tocado.raw", wav = prueba_carpeta() + "/consola.wav";
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "disk", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, tocado.c_str(), SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DISK_TIMESCALE, "0.05", SDL_HINT_OVERRIDE);
    OpcionesVentana o{"Tessarn Engine", 320, 240, 0};
    ASSERT_EQ(plataforma_iniciar(&o), 0);
    MaquinaPrueba maquina(false);
    CpuContexto *antes = motor_cpu;
    motor_cpu = &maquina.ctx;
    spu_iniciar();
    ASSERT_EQ(spu_wav_grabar(wav.c_str(), nullptr), 0);
    ASSERT_EQ(sonido(std::vector<int16_t>(2 * 3000, 1234)), 1);
    sonidos_tocar(1, 256);
    for (int c = 0; c < 10; c++) {
        maquina.ctx.ciclos += 735 * SPU_CICLOS_POR_MARCO;
        spu_fin_cuadro();
    }
    spu_wav_grabar(nullptr, nullptr);
    esperar_audio_jugado();
    plataforma_cerrar();
    motor_cpu = antes;
    std::vector<int16_t> consola = leer_muestras(wav, 44), salida = leer_muestras(tocado, 0);
    ASSERT_EQ(consola.size(), 2u * 7350);
    for (int16_t v : consola) ASSERT_EQ(v, 0);
    size_t con_sonido = 0;
    for (int16_t v : salida) con_sonido += v == 1234;
    EXPECT_EQ(con_sonido, 2u * 3000);
}

TEST(HerramientaAudio, EfectoContraElModelo) {
    std::string d = prueba_carpeta() + "/efecto";
    std::filesystem::create_directories(d);
    ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {prueba_fuente("pruebas/hd/audio_oraculos.py"), "efecto",
                                                              prueba_build("herramientas/tessarn-audio"), d});
    EXPECT_EQ(r.estado, 0) << r.salida << r.errores;
    EXPECT_NE(r.salida.find(" 0 diferencias"), std::string::npos) << r.salida;
    // Refusals name the sound.
    std::string mono = d + "/mono.wav";
    ASSERT_EQ(prueba_ejecutar("/usr/bin/sox", {"-n", "-r", "44100", "-c", "1", "-b", "16", mono, "synth", "0.1",
                                               "sine", "500"}).estado, 0);
    r = prueba_ejecutar(prueba_build("herramientas/tessarn-audio"), {"efecto", d + "/base.wav", d + "/x.wav", mono, "256", "0"});
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.errores, "sonido " + mono + ": tiene que ser WAV 16 bits estéreo 44100 Hz\n");
    r = prueba_ejecutar(prueba_build("herramientas/tessarn-audio"),
                        {"efecto", d + "/base.wav", d + "/x.wav", d + "/no-hay.wav", "256", "0"});
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.errores, "sonido " + d + "/no-hay.wav: no se pudo cargar\n");
}

}  // namespace
