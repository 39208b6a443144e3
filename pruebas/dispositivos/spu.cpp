// Sound processor bus face on the engine's instance: registers, IRQ, DMA transfer
// types, pacing against the cycle counter, the music ring, captures and "SPU!".
#include "dispositivos/spu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"
#include "nucleo/planificador.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/plataforma/apoyo_plataforma.h"

namespace {

// Drives the single sound processor instance through its registers, its DMA entry points and a
// hand-set cycle counter, then checks status bits, sound RAM, voices, rings and files. Bus resets
// that shared instance and the global hooks around a test. Tests that need time to pass point
// motor_cpu at ctx, call spu_iniciar again, move ctx.ciclos forward and call spu_fin_cuadro, which
// produces the frames due. Captures must be closed with spu_wav_grabar(nullptr, nullptr) before
// their files are read.
const uint32_t BASE = 0x1F801C00;
CpuContexto ctx;
int entregas;
uint32_t entregados;
// Ignores the samples and only counts calls and frames, so pacing can be checked apart from the
// sound.
void gancho(int16_t *, uint32_t n) {
    entregas++;
    entregados += n;
}

// Holds no state of its own: constructing another Bus resets the same global instance, even while
// an earlier Bus is still in scope.
struct Bus {
    Bus() {
        ctx = CpuContexto{};
        motor_cpu = nullptr;
        spu_iniciar();
        spu_gancho_salida = nullptr;
        spu_wav_grabar(nullptr, nullptr);
    }
    ~Bus() {
        // motor_cpu, the hook and the captures are global, so leaving them set would carry them
        // into the next test.
        motor_cpu = nullptr;
        spu_gancho_salida = nullptr;
        spu_wav_grabar(nullptr, nullptr);
    }
    void w(uint32_t off, uint16_t v) { spu_escribir_registro(BASE + off, v); }
    uint32_t r(uint32_t off) { return spu_leer_registro(BASE + off); }
    SpuEstado *s() { return spu_instancia(); }
};

}  // namespace

TEST(SpuBus, IrqSoloConBits15y6YSeBorraConElBit6) {
    // 0xC040 sets bits 15, 14 and 6. The failing rows drop bit 6 (0xC000, 0x8000) or bit 15
    // (0x4040), and the reverb row adds bit 7.
    struct Caso {
        const char *fuente;
        uint16_t control;
        bool espera;
    } casos[] = {
        {"transferencia", 0xC040, true}, {"transferencia", 0xC000, false}, {"transferencia", 0x4040, false},
        {"voz", 0xC040, true},           {"voz", 0x8000, false},           {"reverb", 0xC0C0, true},
        {"captura", 0xC040, true},
    };
    for (const Caso &c : casos) {
        Bus b;
        // Address registers count in units of 8 bytes, so 0x2000 is written as 0x400.
        b.w(SPU_IRQ_DIR, 0x2000 / 8);
        b.w(SPU_CONTROL, c.control);
        if (!strcmp(c.fuente, "transferencia")) {
            // 8 halfwords from 0x1FF8 end at 0x2007, so the transfer crosses the watched address
            // midway instead of starting on it.
            b.w(SPU_DIR_TRANSFERENCIA, 0x1FF8 / 8);
            uint8_t datos[16] = {};
            spu_dma_escribir(datos, 8);
        } else if (!strcmp(c.fuente, "voz")) {
            // Voice 0 starts at the watched address; no sample is generated here, so the key-on
            // itself has to raise the flag.
            b.w(6, 0x2000 / 8);
            b.w(SPU_LLAVE_ON, 1);
        } else if (!strcmp(c.fuente, "reverb")) {
            b.w(SPU_REVERB_INICIO, 0x2000 / 8);
            // Calls one reverb step directly with zero input, with the work area starting at the
            // watched address.
            spu_reverb_paso(b.s(), 0, 0);
        } else {
            b.w(SPU_IRQ_DIR, 0x0800 / 8);  // voice 1's capture buffer, position 0
            b.w(SPU_CONTROL_TRANSFERENCIA, 0x000C);
            int16_t m[2];
            spu_muestra(b.s(), m);
        }
        EXPECT_EQ(spu_irq_bandera(b.s()) != 0, c.espera) << c.fuente << " " << std::hex << c.control;
        // Bit 6 of the status register must agree with the internal flag.
        EXPECT_EQ((b.r(SPU_ESTADO) & 0x40) != 0, c.espera);
        if (c.espera) {
            b.w(SPU_CONTROL, c.control & ~0x40);
            EXPECT_EQ(spu_irq_bandera(b.s()), 0u) << "el bit 6 a 0 la borra";
        }
    }
}

TEST(SpuBus, IrqNueveEnElFlanco) {
    Bus b;
    motor_cpu = &ctx;
    // Writing the interrupt status register keeps only the bits written as 1, so 0 acknowledges
    // everything pending.
    irq_escribir(0x1F801070, 0);
    b.w(SPU_IRQ_DIR, 0x100 / 8);
    b.w(SPU_CONTROL, 0xC040);
    b.w(SPU_DIR_TRANSFERENCIA, 0x100 / 8);
    b.w(SPU_DATO, 1);
    b.w(SPU_CONTROL, 0xC050);  // manual write flushes the FIFO
    EXPECT_TRUE(irq_estado_activo() & (1u << 9));
    // Acknowledges interrupt 9 alone in the controller; the sound processor's own flag stays set,
    // which is what the next transfer relies on.
    irq_escribir(0x1F801070, ~(1u << 9));
    b.w(SPU_DIR_TRANSFERENCIA, 0x100 / 8);
    uint8_t d[4] = {};
    spu_dma_escribir(d, 2);
    EXPECT_FALSE(irq_estado_activo() & (1u << 9)) << "sin flanco nuevo mientras la bandera sigue";
    // Dropping bit 6 clears the flag and setting it again rearms it, so the next hit is a new
    // edge.
    b.w(SPU_CONTROL, 0xC000);
    b.w(SPU_CONTROL, 0xC040);
    b.w(SPU_DIR_TRANSFERENCIA, 0x100 / 8);
    spu_dma_escribir(d, 2);
    EXPECT_TRUE(irq_estado_activo() & (1u << 9));
}

// The type goes in from bit 1 of the transfer control. Type 2 stores both halfwords as sent, 3 and
// 4 repeat the first of this pair, and 5, 0 and 7 fill with the last.
TEST(SpuBus, TiposDeTransferenciaPorDma) {
    struct Caso {
        uint16_t tipo;
        uint16_t esperado[2];
    } casos[] = {
        {2, {0x1111, 0x2222}}, {3, {0x1111, 0x1111}}, {4, {0x1111, 0x1111}},
        {5, {0x2222, 0x2222}}, {0, {0x2222, 0x2222}}, {7, {0x2222, 0x2222}},
    };
    for (const Caso &c : casos) {
        Bus b;
        b.w(SPU_CONTROL_TRANSFERENCIA, (uint16_t)(c.tipo << 1));
        b.w(SPU_DIR_TRANSFERENCIA, 0x1000 / 8);
        uint16_t palabra[2] = {0x1111, 0x2222};
        spu_dma_escribir((uint8_t *)palabra, 2);
        uint16_t m[2];
        memcpy(m, b.s()->ram + 0x1000, 4);
        EXPECT_EQ(m[0], c.esperado[0]) << c.tipo;
        EXPECT_EQ(m[1], c.esperado[1]) << c.tipo;
        // The address is set back to the start before reading; the read must return RAM as it
        // stands, whatever the type did to the write.
        b.w(SPU_DIR_TRANSFERENCIA, 0x1000 / 8);
        uint16_t leidos[2];
        spu_dma_leer((uint8_t *)leidos, 2);
        EXPECT_EQ(0, memcmp(leidos, m, 4));
    }
}

TEST(SpuBus, EstadoEnModosDeTransferencia) {
    Bus b;
    b.w(SPU_CONTROL, 0xC020);
    // 0x1A0 is the mode bit 0x20 copied from control plus bits 8 and 7; the next mode gives 0x30
    // plus bits 9 and 7, which is 0x2B0.
    EXPECT_EQ(b.r(SPU_ESTADO) & 0x3FF, 0x1A0u);
    b.w(SPU_CONTROL, 0xC030);
    EXPECT_EQ(b.r(SPU_ESTADO) & 0x3FF, 0x2B0u);
    b.w(SPU_CONTROL, 0xC010);
    // In mode 0x10 with nothing queued, bits 7 to 9 must all be clear.
    EXPECT_EQ(b.r(SPU_ESTADO) & 0x380, 0u);
}

TEST(SpuBus, LlavesYRegistrosDeVoz) {
    Bus b;
    b.w(6, 0x1000 / 8);
    b.w(SPU_LLAVE_ON, 1);
    EXPECT_EQ(b.s()->voces[0].fase, ADSR_APAGADA) << "sin el bit 15 la llave no enciende";
    // The key register still reads back what was written, even though the voice did not start.
    EXPECT_EQ(b.r(SPU_LLAVE_ON), 1u);
    b.w(SPU_CONTROL, 0x8000);
    b.w(SPU_LLAVE_ON, 1);
    EXPECT_EQ(b.s()->voces[0].fase, ADSR_ATAQUE);
    b.w(12, 1234);
    EXPECT_EQ(b.r(12), 1234u);
    b.w(14, 0x3000 / 8);
    // The register takes units of 8 bytes but the voice keeps a byte address: 0x600 becomes
    // 0x3000.
    EXPECT_EQ(b.s()->voces[0].repeticion, 0x3000u);
    b.w(SPU_LLAVE_OFF, 1);
    EXPECT_EQ(b.s()->voces[0].fase, ADSR_LIBERACION);
    b.w(SPU_CONTROL, 0);
    // Clearing bit 15 cuts a voice off at once, even one still in its release.
    EXPECT_EQ(b.s()->voces[0].fase, ADSR_APAGADA);
    EXPECT_EQ(b.r(0x280), 0xFFFFu);
}

TEST(SpuBus, CuadroDe564480CiclosDa735MarcosYUnaEntrega) {
    Bus b;
    motor_cpu = &ctx;
    ctx.ciclos = 0;
    spu_iniciar();
    spu_gancho_salida = gancho;
    entregas = 0;
    entregados = 0;
    for (int c = 1; c <= 3; c++) {
        // 564480 / 768 = 735 exactly, so no remainder builds up from one video frame to the next.
        ctx.ciclos = (uint64_t)c * CICLOS_POR_CUADRO;
        spu_fin_cuadro();
        EXPECT_EQ(entregas, c);
        EXPECT_EQ(entregados, 735u * c);
    }
    // Back in time, then more than a second ahead: nothing produced for the jump.
    uint64_t antes = b.s()->marcos;
    ctx.ciclos = CICLOS_POR_CUADRO;
    spu_fin_cuadro();
    // 44101 frames is one more than a second of sound, just over the limit for a jump to be
    // skipped.
    ctx.ciclos += 44101ull * SPU_CICLOS_POR_MARCO;
    spu_fin_cuadro();
    EXPECT_EQ(b.s()->marcos, antes);
    ctx.ciclos += CICLOS_POR_CUADRO;
    spu_fin_cuadro();
    // A normal advance after the jumps gives 735 again, so pacing must have restarted from the new
    // time rather than keeping a debt.
    EXPECT_EQ(b.s()->marcos, antes + 735);
}

// Pushed music is resampled to 44100 Hz: 1000 frames at 22050 give about 2000, and at 48000 about
// 918.75. The ranges allow for rounding at the ends. A rate of 0 counts as 44100.
TEST(SpuBus, AnilloDeMusica) {
    std::vector<int16_t> entrada(2 * 1000);
    for (int i = 0; i < 1000; i++) entrada[2 * i] = entrada[2 * i + 1] = (int16_t)(i * 30);
    struct Caso {
        int32_t hz;
        double minimo, maximo;
    } casos[] = {{22050, 1998, 2001}, {44100, 1000, 1000}, {48000, 918, 920}, {0, 1000, 1000}};
    for (const Caso &c : casos) {
        Bus b;
        spu_musica_empujar(entrada.data(), 1000, c.hz);
        int32_t n = spu_musica_en_cola();
        EXPECT_GE(n, c.minimo) << c.hz;
        EXPECT_LE(n, c.maximo) << c.hz;
    }
    // A full-scale step interpolates monotonically.
    Bus b;
    int16_t paso[8] = {-32768, -32768, -32768, -32768, 32767, 32767, 32767, 32767};
    spu_musica_empujar(paso, 2, 22050);  // the previous push's last frame starts the next
    SpuAnillo &a = b.s()->musica;
    uint32_t desde = a.cuenta;
    // Sends frames 1 to 3 of paso: one at -32768, then two at 32767. The step spans 65535, more
    // than 16 bits signed can hold, so a narrow difference would turn the slope around.
    spu_musica_empujar(paso + 2, 3, 22050);
    // Reading i - 1 is valid because the first push already left frames in the ring.
    for (uint32_t i = desde; i < a.cuenta; i++) EXPECT_GE(a.marcos[i][0], a.marcos[i - 1][0]) << i;
    EXPECT_EQ(a.marcos[a.cuenta - 1][0], 32767);
    // A push of over 65536 frames keeps the 16.16 position right.
    Bus c;
    std::vector<int16_t> largo(2 * 70000, 100);
    spu_musica_empujar(largo.data(), 70000, 48000);
    // 70000 * 44100 / 48000 is about 64312 frames, more than the ring holds, so it ends up full. A
    // position wrapped at 65536 would leave only some 4100.
    EXPECT_EQ(spu_musica_en_cola(), (int32_t)SPU_ANILLO_MARCOS);
}

TEST(SpuBus, CapturaWavCabecera) {
    Bus b;
    motor_cpu = &ctx;
    ctx.ciclos = 0;
    spu_iniciar();
    std::string ruta = prueba_carpeta() + "/captura.wav", ruta_cd = prueba_carpeta() + "/cd.wav";
    ASSERT_EQ(spu_wav_grabar(ruta.c_str(), ruta_cd.c_str()), 0);
    ctx.ciclos = 1000ull * SPU_CICLOS_POR_MARCO;
    spu_fin_cuadro();
    // 588 stereo frames are 2352 bytes, one CD audio sector.
    std::vector<int16_t> cd(2 * 588, 7);
    spu_cdda_entrada(cd.data(), 588);
    ASSERT_EQ(spu_wav_grabar(nullptr, nullptr), 0);
    // The game file should hold 4000 data bytes, 4036 in the RIFF size and 4044 in total; the CD
    // file 2352, 2388 and 2396.
    for (auto [r, marcos] : {std::pair{ruta, 1000u}, std::pair{ruta_cd, 588u}}) {
        FILE *a = fopen(r.c_str(), "rb");
        ASSERT_TRUE(a);
        uint8_t c[44];
        ASSERT_EQ(fread(c, 1, 44, a), 44u);
        fseek(a, 0, SEEK_END);
        long tam = ftell(a);
        fclose(a);
        uint32_t riff, datos;
        memcpy(&riff, c + 4, 4);
        memcpy(&datos, c + 40, 4);
        EXPECT_EQ(0, memcmp(c, "RIFF", 4));
        EXPECT_EQ(0, memcmp(c + 8, "WAVEfmt ", 8));
        EXPECT_EQ(datos, marcos * 4);
        EXPECT_EQ(riff, marcos * 4 + 36);
        EXPECT_EQ(tam, (long)(44 + marcos * 4));
    }
    // A path that can't be opened is reported at once with -1.
    EXPECT_EQ(spu_wav_grabar((prueba_carpeta() + "/no/existe.wav").c_str(), nullptr), -1);
}

TEST(SpuBus, SeccionSpuIdaYVueltaYRechazoFueraDeRango) {
    Bus b;
    b.w(SPU_CONTROL, 0xC000);
    b.w(6, 0x1000 / 8);
    b.w(SPU_LLAVE_ON, 1);
    std::vector<uint8_t> buf(2u << 20);
    // The leading 0 makes the flow write and the 1 used below makes it read; one function serves
    // both directions.
    FlujoEstado w{0, buf.data(), 0, buf.size(), 0, 0};
    spu_estado_serializar(&w);
    ASSERT_EQ(w.error, 0u);
    ASSERT_EQ(w.posicion, 8u + sizeof(SpuEstado) + 156 + 4);
    SpuEstado copia = *b.s();
    // Wipes the instance so that the comparison below can only pass if the load restored it.
    spu_iniciar();
    FlujoEstado r{1, buf.data(), 0, w.posicion, 0, 0};
    spu_estado_serializar(&r);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(0, memcmp(&copia, b.s(), sizeof copia));

    // Offsets count from the start of the section's data, after its 8 leading bytes, and follow
    // the memory layout of SpuEstado, so moving a field there means updating them. The values fall
    // outside what a field may hold: 0x80000 is the first address past 512 KiB of sound RAM, and
    // 32768 the first frame past a ring of 131072 bytes.
    struct Corrupcion {
        const char *campo;
        size_t desplazamiento;
        uint32_t valor;
        int ancho;
    } casos[] = {
        {"fase", 525312 + 79, 5, 1},
        {"contador", 525312 + 8, 0x1C000, 4},
        {"dirección", 525312 + 104 + 0, 0x80000, 4},
        {"fifo", 527892, 33, 4},
        {"captura", 527932, 512, 4},
        {"reverb", 527908, 0x80000, 4},
        {"lectura cd", 527936 + 131072, 32768, 4},
        {"cuenta música", 659024 + 131080, 32769, 4},
    };
    for (const Corrupcion &c : casos) {
        std::vector<uint8_t> mal(buf.begin(), buf.begin() + (long)w.posicion);
        // A width of 1 copies the low byte of valor on a little-endian host.
        memcpy(mal.data() + 8 + c.desplazamiento, &c.valor, (size_t)c.ancho);
        FlujoEstado m{1, mal.data(), 0, mal.size(), 0, 0};
        spu_estado_serializar(&m);
        EXPECT_NE(m.error, 0u) << c.campo;
        // A rejected load has to be all or nothing: the running instance stays byte for byte the
        // same.
        EXPECT_EQ(0, memcmp(&copia, b.s(), sizeof copia)) << c.campo << ": el estado no cambió";
    }
}

// The output hook's sound reaches the platform's game channel (read back from SDL's
// disk driver) but not the --wav capture, which is taken before the hook.
static void gancho_constante(int16_t *m, uint32_t n) {
    // Adds in place over 2 * n interleaved samples, so silence becomes exactly 3000 and can be
    // counted later.
    for (uint32_t i = 0; i < 2 * n; i++) m[i] = (int16_t)(m[i] + 3000);
}

TEST(SpuBus, GanchoDeSalidaEnElCanalPeroNoEnLaCaptura) {
    std::string raw = prueba_carpeta() + "/canal.raw", wav = prueba_carpeta() + "/sin_gancho.wav";
    // The hints must be set before iniciar_motor starts the audio, and the override priority makes
    // them win over environment variables.
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "disk", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, raw.c_str(), SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DISK_TIMESCALE, "0.05", SDL_HINT_OVERRIDE);
    ASSERT_EQ(iniciar_motor(), 0);
    Bus b;
    motor_cpu = &ctx;
    spu_iniciar();
    ASSERT_EQ(spu_wav_grabar(wav.c_str(), nullptr), 0);
    spu_gancho_salida = gancho_constante;
    for (int c = 1; c <= 10; c++) {
        ctx.ciclos = (uint64_t)c * CICLOS_POR_CUADRO;
        spu_fin_cuadro();
    }
    spu_wav_grabar(nullptr, nullptr);
    // Lets the queued sound reach the raw file before the platform closes and the file is read.
    esperar_audio_jugado();
    plataforma_cerrar();

    FILE *a = fopen(raw.c_str(), "rb");
    ASSERT_TRUE(a);
    std::vector<int16_t> tocado(1 << 20);
    tocado.resize(fread(tocado.data(), 2, tocado.size(), a));
    fclose(a);
    size_t con_gancho = 0;
    for (int16_t v : tocado) con_gancho += v == 3000;
    // Ten video frames carry 14700 samples; asking for more than half leaves room for what the
    // device adds or cuts at the edges.
    EXPECT_GT(con_gancho, 2u * 735 * 5) << "el canal del juego lleva el sonido del gancho";

    a = fopen(wav.c_str(), "rb");
    ASSERT_TRUE(a);
    std::vector<int16_t> capturado(1 << 20);
    capturado.resize(fread(capturado.data(), 2, capturado.size(), a));
    fclose(a);
    // The 44-byte header reads as 22 samples, followed by 7350 stereo frames.
    ASSERT_EQ(capturado.size(), 22u + 2 * 7350);
    for (size_t i = 22; i < capturado.size(); i++) ASSERT_EQ(capturado[i], 0) << i;
}

TEST(SpuBus, CapturaQueFallaSeCierraConUnaLinea) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "sin /dev/full";
    Bus b;
    motor_cpu = &ctx;
    spu_iniciar();
    // /dev/full opens normally and fails only when data is really written, so starting the capture
    // succeeds and the error comes later.
    ASSERT_EQ(spu_wav_grabar("/dev/full", nullptr), 0);
    testing::internal::CaptureStderr();
    // Twenty video frames are 58800 bytes, so deliveries go on well after a first failure and
    // would repeat the message if the capture stayed open.
    for (int c = 1; c <= 20; c++) {
        ctx.ciclos = (uint64_t)c * CICLOS_POR_CUADRO;
        spu_fin_cuadro();
    }
    spu_wav_grabar(nullptr, nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    size_t primera = log.find("falló la escritura");
    ASSERT_NE(primera, std::string::npos) << log;
    EXPECT_EQ(log.find("falló la escritura", primera + 1), std::string::npos) << "una sola vez: " << log;
    // The closing line must count what reached the file, here nothing, rather than what was sent.
    EXPECT_NE(log.find("con 0 marcos"), std::string::npos) << log;
}
