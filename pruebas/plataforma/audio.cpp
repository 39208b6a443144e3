// Audio channels, read back from SDL's disk driver: what the device played is
// written to a raw file (16-bit stereo at 44100 Hz, as the game channel opens it).
#include "pruebas/plataforma/apoyo_plataforma.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

static std::vector<int16_t> leer_raw(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    std::string d = s.str();
    std::vector<int16_t> m(d.size() / 2);
    memcpy(m.data(), d.data(), m.size() * 2);
    return m;
}

struct Audio : ::testing::Test {
    Ajustes ajustes;
    std::string salida;
    int arranques = 0;
    void SetUp() override { registro_prueba_abrir(); }
    // SDL's shutdown forgets the hints: each start sets them again, with a file of
    // its own so that nothing stale is read back.
    int arrancar() {
        salida = prueba_carpeta() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                 std::to_string(arranques++) + ".raw";
        std::filesystem::remove(salida);
        SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "disk", SDL_HINT_OVERRIDE);
        SDL_SetHintWithPriority(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, salida.c_str(), SDL_HINT_OVERRIDE);
        SDL_SetHintWithPriority(SDL_HINT_AUDIO_DISK_TIMESCALE, "0.05", SDL_HINT_OVERRIDE);
        SDL_SetHintWithPriority(SDL_HINT_AUDIO_DEVICE_SAMPLE_FRAMES, "512", SDL_HINT_OVERRIDE);
        return iniciar_motor();
    }
    void TearDown() override { plataforma_cerrar(); }
    void esperar_juego() { esperar_audio_jugado(); }
    // Waits until the device has played this many more seconds (the disk driver
    // writes as it plays), whatever the machine's pace.
    void esperar_sonido(double segundos) {
        std::error_code ec;
        uintmax_t desde = std::filesystem::file_size(salida, ec);
        if (ec) desde = 0;
        uintmax_t meta = desde + (uintmax_t)(segundos * 44100) * 4;
        for (int i = 0; i < 2000; i++) {
            uintmax_t n = std::filesystem::file_size(salida, ec);
            if (!ec && n >= meta) return;
            SDL_Delay(5);
        }
    }
    std::vector<int16_t> tocado() {
        plataforma_cerrar();  // closes the device: the file is complete
        return leer_raw(salida);
    }
};

// The first index of a non-zero sample, or the size.
static size_t primero(const std::vector<int16_t> &m) {
    size_t i = 0;
    while (i < m.size() && m[i] == 0) i++;
    return i;
}

static std::vector<int16_t> constante(int cuadros, int16_t v) { return std::vector<int16_t>((size_t)cuadros * 2, v); }

// Queues with the game device paused, so the pieces play back to back.
static void enviar_en_pausa(const std::vector<std::pair<int, std::function<void()>>> &piezas) {
    plataforma_audio_pausar(1);
    for (const auto &p : piezas) {
        if (p.second) p.second();
        std::vector<int16_t> c = constante(p.first, 16384);
        ASSERT_EQ(plataforma_audio_enviar(c.data(), p.first), 0);
    }
    plataforma_audio_pausar(0);
}

static void silenciar(int s) {
    plataforma.silencio = s;
    plataforma_audio_compartir();
}

TEST_F(Audio, RampaDelCanalDelJuego) {
    ASSERT_EQ(arrancar(), 0);
    enviar_en_pausa({{1000, nullptr}, {3000, [] { silenciar(1); }}, {3000, [] { silenciar(0); }}});
    esperar_juego();
    std::vector<int16_t> m = tocado();
    size_t i = primero(m) / 2;
    ASSERT_GE(m.size() / 2, i + 7000);
    auto izq = [&](size_t cuadro) { return m[(i + cuadro) * 2]; };
    auto der = [&](size_t cuadro) { return m[(i + cuadro) * 2 + 1]; };
    for (size_t k = 0; k < 1000; k++) ASSERT_EQ(izq(k), 16384) << k;
    // 1/2048 per frame: 16384 x (1 - k/2048) = 16384 - 8k.
    for (size_t k = 1; k <= 2048; k++) {
        ASSERT_EQ(izq(999 + k), 16384 - 8 * (int)k) << k;
        ASSERT_EQ(der(999 + k), 16384 - 8 * (int)k) << k;
    }
    for (size_t k = 3047; k < 4000; k++) ASSERT_EQ(izq(k), 0) << k;
    for (size_t k = 1; k <= 2048; k++) ASSERT_EQ(izq(3999 + k), 8 * (int)k) << k;
    for (size_t k = 6048; k < 7000; k++) ASSERT_EQ(izq(k), 16384) << k;
}

TEST_F(Audio, VolumenGeneralYSilencioDeCodigo) {
    ASSERT_EQ(arrancar(), 0);
    plataforma_volumen(300);
    EXPECT_EQ(plataforma.volumen, 256);
    plataforma_volumen(-5);
    EXPECT_EQ(plataforma.volumen, 0);
    plataforma_volumen(256);
    enviar_en_pausa({{100, nullptr}, {2000, [] { plataforma_volumen(128); }}, {3000, [] { plataforma_audio_activo(0); }}});
    esperar_juego();
    std::vector<int16_t> m = tocado();
    size_t i = primero(m) / 2;
    ASSERT_GE(m.size() / 2, i + 5100);
    EXPECT_EQ(m[(i + 99 + 1024) * 2], 8192);   // 1 to 1/2 in 1024 frames
    EXPECT_EQ(m[(i + 2099) * 2], 8192);
    EXPECT_EQ(m[(i + 2100 + 1022) * 2], 8);    // 1/2 to 0 in another 1024
    EXPECT_EQ(m[(i + 2100 + 1023) * 2], 0);
}

TEST_F(Audio, SinCanalNoSeEnvia) {
    int16_t c[4] = {1, 2, 3, 4};
    EXPECT_EQ(plataforma_audio_enviar(c, 2), -1);
    EXPECT_EQ(plataforma_audio_en_cola(), 0);
    EXPECT_EQ(plataforma_musica_enviar(c, 2, 44100), -1);
    ASSERT_EQ(arrancar(), 0);
    EXPECT_EQ(plataforma_audio_enviar(c, 0), -1);
    EXPECT_EQ(plataforma_audio_enviar(nullptr, 2), -1);
}

// The sound processor always makes 44100 Hz: AUDIO_RATE picks the device's rate,
// and the stream converts, so a tenth of a second stays a tenth of a second.
TEST_F(Audio, RitmoDelAparatoNoCambiaElTono) {
    ajustes.poner("TESSARN_AUDIO_RATE", "48000");
    ASSERT_EQ(arrancar(), 0);
    std::vector<int16_t> c = constante(4410, 16384);
    plataforma_audio_pausar(1);
    ASSERT_EQ(plataforma_audio_enviar(c.data(), 4410), 0);
    plataforma_audio_pausar(0);
    esperar_juego();
    std::vector<int16_t> m = tocado();
    size_t n = 0;
    for (size_t k = 0; k + 1 < m.size(); k += 2) n += m[k] != 0;
    EXPECT_NEAR((double)n, 4800.0, 60.0);
}

TEST_F(Audio, MusicaPropiaCambiaDeRitmoSinPerderLoEncolado) {
    ASSERT_EQ(arrancar(), 0);
    std::vector<int16_t> c = constante(22050, 1000);
    ASSERT_EQ(plataforma_musica_enviar(c.data(), 22050, 22050), 0);
    EXPECT_TRUE(registro_tiene("plataforma: música propia en su propio canal (tiempo real, 22050 Hz)"));
    int antes = plataforma_musica_en_cola();
    EXPECT_GT(antes, 0);
    ASSERT_EQ(plataforma_musica_enviar(nullptr, 0, 44100), 0);
    EXPECT_EQ(plataforma.musica_hz, 44100);
    EXPECT_GT(plataforma_musica_en_cola(), antes / 2);
    plataforma_musica_volumen(32767 / 2);
    EXPECT_NEAR(SDL_GetAudioStreamGain(plataforma.musica), 0.5f, 0.001f);
    plataforma_volumen(128);
    EXPECT_NEAR(SDL_GetAudioStreamGain(plataforma.musica), 0.25f, 0.001f);
    silenciar(1);
    EXPECT_EQ(SDL_GetAudioStreamGain(plataforma.musica), 0.0f);
    plataforma_musica_vaciar();
    EXPECT_EQ(plataforma_musica_en_cola(), 0);
}

struct MusicaAparte : Audio {
    std::vector<int16_t> pcm;
    void SetUp() override {
        Audio::SetUp();
        for (int k = 0; k < 100; k++) pcm.push_back((int16_t)(1000 + 10 * k));
    }
    // The played left channel from the first non-zero frame on.
    std::vector<int16_t> izquierdo() {
        std::vector<int16_t> m = tocado(), l;
        for (size_t k = primero(m) / 2 * 2; k < m.size(); k += 2) l.push_back(m[k]);
        return l;
    }
};

TEST_F(MusicaAparte, VueltaAlPuntoDeBucle) {
    struct Caso {
        uint32_t bucle;
        size_t periodo;
    } casos[] = {{50, 50}, {0, 100}, {500, 100}};
    for (const Caso &c : casos) {
        ASSERT_EQ(arrancar(), 0);
        EXPECT_EQ(plataforma_musica_aparte(pcm.data(), 100, 44100, 1, c.bucle), 0);
        EXPECT_TRUE(registro_tiene("plataforma: música aparte lista (100 cuadros, 44100 Hz, 1 canal(es))"));
        plataforma_musica_aparte_sonar(1);
        esperar_sonido(1.6);
        std::vector<int16_t> l = izquierdo();
        ASSERT_GT(l.size(), 60000u);
        // Full gain after one second: the piece itself, looping.
        for (size_t k = 50000; k < 50000 + 400; k++) {
            ASSERT_EQ(l[k], l[k + c.periodo]) << c.bucle << " " << k;
            if (c.periodo == 50) ASSERT_GE(l[k], 1500);
        }
        // The fade in: a quarter of a second in, about a quarter of the level.
        EXPECT_LT(l[11025], 1000 * 0.3 + 990 * 0.3);
        EXPECT_GT(l[11025], 1000 * 0.2);
    }
}

TEST_F(MusicaAparte, SilencioYVolumenGeneralLaGobiernan) {
    ASSERT_EQ(arrancar(), 0);
    plataforma_musica_aparte(pcm.data(), 100, 44100, 1, 0);
    plataforma_musica_aparte_sonar(1);
    esperar_sonido(1.5);
    plataforma_volumen(128);
    esperar_sonido(0.5);
    silenciar(1);
    esperar_sonido(1.5);
    std::vector<int16_t> l = izquierdo();
    ASSERT_GT(l.size(), 10000u);
    int16_t mayor = 0;
    for (int16_t v : l) mayor = SDL_max(mayor, v);
    EXPECT_EQ(mayor, 1990);  // the loudest sample at full gain
    bool mitad = false;
    for (size_t k = 0; k + 100 < l.size() && !mitad; k++) {
        bool todo = true;
        for (size_t j = 0; j < 100 && todo; j++) todo = l[k + j] > 0 && l[k + j] <= 995;
        mitad = todo && l[k] >= 490;
    }
    EXPECT_TRUE(mitad) << "no stretch at half volume";
    for (size_t k = l.size() - 2000; k < l.size(); k++) ASSERT_EQ(l[k], 0) << k;  // faded out by the mute
}

TEST_F(MusicaAparte, SinPcmParaLoQueSuena) {
    ASSERT_EQ(arrancar(), 0);
    plataforma_musica_aparte(pcm.data(), 100, 44100, 1, 0);
    plataforma_musica_aparte_sonar(1);
    esperar_sonido(0.5);
    EXPECT_NE(plataforma_musica_aparte(nullptr, 100, 44100, 1, 0), 0);
    esperar_sonido(0.2);
    std::vector<int16_t> l = izquierdo();
    ASSERT_GT(l.size(), 1000u);
    for (size_t k = l.size() - 500; k < l.size(); k++) ASSERT_EQ(l[k], 0) << k;  // stopped at once
    // Refused shapes start nothing.
    ASSERT_EQ(arrancar(), 0);
    registro_prueba_abrir();
    EXPECT_NE(plataforma_musica_aparte(pcm.data(), 100, 4000, 1, 0), 0);
    EXPECT_NE(plataforma_musica_aparte(pcm.data(), 50, 44100, 3, 0), 0);
    EXPECT_FALSE(registro_tiene("música aparte lista"));
}

TEST_F(Audio, SonidoAparteCortaElAnterior) {
    ASSERT_EQ(arrancar(), 0);
    std::vector<int16_t> largo = constante(44100, 1000), corto = constante(200, 2000);
    plataforma_sonido_aparte(largo.data(), 44100);
    plataforma_sonido_aparte(corto.data(), 200);
    esperar_sonido(0.3);
    std::vector<int16_t> m = tocado();
    size_t mil = 0, dos_mil = 0;
    for (int16_t v : m) {
        mil += v == 1000;
        dos_mil += v == 2000;
    }
    EXPECT_EQ(dos_mil, 400u);
    EXPECT_LT(mil, 8000u);
}
