// Music replacement in process: the game stand-in's routines in a test machine, own
// songs handed over as the live editor does (sox tones made into XA by tessarn-audio),
// the music going through the SPU's music input, whose output the test collects frame
// by frame as the console would hand it over; sox measures frequency and level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "dispositivos/cdrom.h"
#include "dispositivos/spu.h"
#include "hd/medios.h"
#include "mods/eventos.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"
#include "nucleo/registro.h"
#include "pruebas/comun/juego.h"
#include "pruebas/hd/wav_prueba.h"
#include "red/red.h"

namespace {

constexpr uint32_t DIR_GANADOR = 0x8009B165u, DIR_ORIGEN = 0x8009B360u, DIR_RIVAL = 0x8009B361u;
const char *const CLAVES[] = {"TESSARN_MUSICA_TIEMPO_REAL", "TESSARN_MUSICA_WAV", "TESSARN_MUSICA_MUDA",
                              "TESSARN_MUSIC_VOLUME", "TESSARN_RED_SALA", "TESSARN_RED_SERVIDOR", "TESSARN_RED_ROL",
                              "TESSARN_RED_VISTA_JUEGO"};

// A sox tone of hz as an editor XA file; made once per tone and test process.
std::string tono(int hz, double segundos = 3) {
    std::string d = prueba_carpeta() + "/tonos", base = d + "/" + std::to_string(hz) + "-" + std::to_string(segundos);
    if (std::filesystem::exists(base + ".xa")) return base + ".xa";
    std::filesystem::create_directories(d);
    ResultadoProceso r = prueba_ejecutar("/usr/bin/sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", base + ".wav",
                                                          "synth", std::to_string(segundos), "sine", std::to_string(hz),
                                                          "gain", "-6"});
    EXPECT_EQ(r.estado, 0) << r.errores;
    r = prueba_ejecutar(prueba_build("herramientas/tessarn-audio"), {"xa", base + ".wav", base + ".xa"});
    EXPECT_EQ(r.estado, 0) << r.errores;
    return base + ".xa";
}

// sox stat over a stretch of stereo frames: the rough frequency (through a 2 kHz
// low-pass: zero crossings count every ripple) and the RMS level in dB.
struct Medida {
    double hz, db;
};
Medida medir(const std::vector<int16_t> &m, size_t desde, size_t cuadros) {
    static int n = 0;
    std::string r = prueba_carpeta() + "/medida-" + std::to_string(n++) + ".wav";
    prueba_escribir_wav(r, std::vector<int16_t>(m.begin() + (long)(2 * desde), m.begin() + (long)(2 * (desde + cuadros))));
    ResultadoProceso p = prueba_ejecutar("/usr/bin/sox", {r, "-n", "remix", "1", "stat"});
    ResultadoProceso q = prueba_ejecutar("/usr/bin/sox", {r, "-n", "remix", "1", "lowpass", "2000", "stat"});
    std::smatch a, b;
    std::regex hz("Rough\\s+frequency:\\s+(-?\\d+)"), rms("RMS\\s+amplitude:\\s+([\\d.]+)");
    if (!std::regex_search(q.errores, a, hz) || !std::regex_search(p.errores, b, rms)) return {-1, -1};
    double v = std::stod(b[1]);
    return {std::stod(a[1]), v > 0 ? 20 * log10(v) : -99};
}

struct Musica : ::testing::Test {
    JuegoPrueba j;
    std::vector<int16_t> salida;  // the SPU's output, 735 frames a frame
    std::string registro;
    int parar = -1;

    void SetUp() override {
        for (const char *c : CLAVES) unsetenv(c);
        setenv("TESSARN_MUSICA_TIEMPO_REAL", "0", 1);
        motor_cpu = &j.ctx;
        spu_iniciar();
        memset(&mod_ajustes, 0, sizeof mod_ajustes);
        mod_ajustes.cargado = 1;
        parar = gancho_registrar("musica.parar", nullptr, nullptr);
        ASSERT_GE(parar, 0);
    }
    void TearDown() override {
        musica_wav_cerrar();
        red_terminar();
        for (const char *c : CLAVES) unsetenv(c);
        memset(&mod_ajustes, 0, sizeof mod_ajustes);
        motor_cpu = nullptr;
    }
    void iniciar() { capturar([] { musica_iniciar(); }); }
    template <typename F> void capturar(F f) {
        int antes = registro_nivel;
        registro_nivel = 2;
        testing::internal::CaptureStderr();
        f();
        registro += testing::internal::GetCapturedStderr();
        registro_nivel = antes;
    }
    std::string vivo(uint32_t cancion, const std::string &ruta) {
        char r[256];
        int v = musica_archivo_vivo(cancion, ruta.c_str(), r, sizeof r);
        return std::to_string(v) + " " + r;
    }
    // The play routine's hook as the game calls it: the skip answer, a0 after it.
    uint32_t pedir(uint32_t palabra, uint32_t *a0 = nullptr) {
        j.ctx.r[4] = 0xABCD0000u | palabra;
        j.ctx.r[2] = 0x5555;
        uint32_t r = 0;
        capturar([&] { r = musica_gancho_tocar(&j.ctx); });
        EXPECT_EQ(j.ctx.r[4] >> 16, 0xABCDu);  // bits 16-31 never change
        if (a0) *a0 = j.ctx.r[4] & 0xFFFF;
        return r;
    }
    void cuadros(int n) {
        for (int i = 0; i < n; i++) {
            capturar([] { musica_cuadro(); });
            size_t k = salida.size();
            salida.resize(k + 2 * 735);
            spu_generar(spu_instancia(), salida.data() + k, 735);
        }
    }
    std::string estado() {
        char t[256];
        musica_estado_json(t, sizeof t);
        std::string s = t;
        std::smatch m;
        std::regex_search(s, m, std::regex("\"estado\":\"([a-z]+)\""));
        return m[1];
    }
    // Frames until the state leaves `de` (at most n).
    int hasta_dejar(const std::string &de, int n = 200) {
        int k = 0;
        while (estado() == de && k < n) cuadros(1), k++;
        return k;
    }
    void sala(const char *rol, bool vista = false) {
        setenv("TESSARN_RED_SALA", "abc", 1);
        setenv("TESSARN_RED_SERVIDOR", "ws://127.0.0.1:9", 1);
        setenv("TESSARN_RED_ROL", rol, 1);
        setenv("TESSARN_RED_VISTA_JUEGO", vista ? "1" : "0", 1);
        ASSERT_EQ(red_configurar(), 1);
    }
};

TEST_F(Musica, FundidoColaYSegundaCancion) {
    iniciar();
    EXPECT_EQ(vivo(30, tono(500)), "0 suena la próxima vez que el juego la pida (ahora suena la -1)");
    EXPECT_EQ(vivo(31, tono(1000)), "0 suena la próxima vez que el juego la pida (ahora suena la -1)");
    uint32_t paradas = j.cuenta((uint32_t)parar);
    EXPECT_EQ(pedir(30 << 4), 1u);
    EXPECT_EQ(j.ctx.r[2], 0u);
    EXPECT_EQ(j.cuenta((uint32_t)parar), paradas + 1);  // the game's own music is stopped
    EXPECT_EQ(musica_actual(), 30);
    cuadros(60);
    Medida a = medir(salida, 16 * 735, 40 * 735);  // after the 16-frame fade-in
    EXPECT_NEAR(a.hz, 500, 5);  // crossings counted over 0.7 s: within 1 %
    EXPECT_GT(a.db, -11.0);     // a -6 dBFS tone at full level: about -9 dB RMS
    // The same request again: nothing changes, the routine is skipped, v0 untouched.
    EXPECT_EQ(pedir(30 << 4), 1u);
    EXPECT_EQ(j.ctx.r[2], 0x5555u);
    EXPECT_EQ(estado(), "suena");
    // Another own song: 29 frames of fade-out, the queue drains, then the second.
    EXPECT_EQ(pedir(31 << 4), 1u);
    EXPECT_EQ(hasta_dejar("suena"), 0);
    EXPECT_EQ(estado(), "fundiendo");
    EXPECT_EQ(hasta_dejar("fundiendo"), 29);
    EXPECT_EQ(estado(), "esperando");
    EXPECT_EQ(musica_actual(), 30);
    size_t inicio = salida.size() / 2;
    int espera = hasta_dejar("esperando");
    EXPECT_GT(espera, 5);  // 9000 frames queued go out at 735 a frame
    EXPECT_LE(espera, 18);
    EXPECT_EQ(musica_actual(), 31);
    cuadros(50);
    Medida b = medir(salida, inicio + (size_t)(espera + 16) * 735, 30 * 735);
    EXPECT_NEAR(b.hz, 1000, 10);
    // A song without an own song: the own one fades out and the routine runs.
    EXPECT_EQ(pedir(12 << 4), 0u);
    EXPECT_EQ(estado(), "fundiendo");
    EXPECT_EQ(pedir(31 << 4), 1u);  // the song in hand again: the fade reverses
    EXPECT_EQ(estado(), "suena");
    // The game's stop routine fades it; our own call of it does not.
    EXPECT_EQ(musica_gancho_parar(&j.ctx), 0u);
    EXPECT_EQ(estado(), "fundiendo");
}

TEST_F(Musica, ReglasDeLaPalabra) {
    iniciar();
    ASSERT_EQ(vivo(30, tono(500)).substr(0, 1), "0");
    struct Caso {
        const char *nombre;
        uint32_t origen, rival, palabra39, eleccion;
        uint32_t pedida, a0;
        uint32_t salta;
    } casos[] = {
        {"libre contra 37", 255, 37, 0, 0, 0x2275, 0x7255, 0},
        {"libre contra 38", 255, 38, 0, 0, 0x0270, 0x7260, 0},
        {"libre contra 39 con la palabra", 255, 39, 0x08076FE8, 0, 0x0277, 0x7267, 0},
        {"libre contra 39 sin la palabra", 255, 39, 0x08076FE9, 0, 0x0277, 0x0277, 0},
        {"no es libre", 3, 37, 0, 0, 0x0277, 0x0277, 0},
        {"elige 30 en vez de 33", 0, 0, 0, 1, 0x1213, 0x71E0, 1},
        {"la elegida ya es la pedida", 0, 0, 0, 1, 0x11E3, 0x11E3, 1},
        {"la 40 no es de duelo", 0, 0, 0, 1, 0x1283, 0x1283, 0},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        musica_fijar_eleccion(c.eleccion ? 30 : -1);
        j.ctx.ram[DIR_ORIGEN & 0x1FFFFF] = (uint8_t)c.origen;
        j.ctx.ram[DIR_RIVAL & 0x1FFFFF] = (uint8_t)c.rival;
        j.w32(0x80017D84u, c.palabra39);
        uint32_t a0 = 0;
        EXPECT_EQ(pedir(c.pedida, &a0), c.salta);
        EXPECT_EQ(a0, c.a0);
    }
    EXPECT_NE(registro.find("música: Free Duel contra el puesto 37 → canción 37 en vez de la 39"), std::string::npos);
    EXPECT_NE(registro.find("música: el jugador eligió la canción 30 (el juego pedía la 33)"), std::string::npos);
    musica_fijar_eleccion(12);  // a song without an own song is no choice
    uint32_t a0 = 0;
    EXPECT_EQ(pedir(0x0213, &a0), 0u);
    EXPECT_EQ(a0, 0x0213u);
}

TEST_F(Musica, FinalEnLinea) {
    struct Caso {
        const char *nombre, *rol;
        bool propias;
        uint8_t ganador;
        uint32_t pedida, a0;
        const char *linea;
    } casos[] = {
        {"sin canciones propias", "2", false, 0, 0x12F5, 0x12E5, "música de victoria (la del juego, igual en las dos máquinas)"},
        {"jugador 1 gana", "1", true, 0, 0x12F5, 0x12E5, "música de victoria"},
        {"jugador 1 pierde", "1", true, 1, 0x12E5, 0x12F5, "música de derrota"},
        {"jugador 2 gana", "2", true, 1, 0x12F5, 0x12E5, "música de victoria"},
        {"espectador", "3", true, 0, 0x12F5, 0x12F5, "música de derrota"},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        red_terminar();
        sala(c.rol);
        registro.clear();
        iniciar();
        EXPECT_EQ(musica_final_estado(), 0u);
        if (c.propias) {
            ASSERT_EQ(vivo(46, tono(700)).substr(0, 1), "0");
            ASSERT_EQ(vivo(47, tono(900)).substr(0, 1), "0");
        }
        j.ctx.ram[DIR_GANADOR & 0x1FFFFF] = c.ganador;
        uint32_t a0 = 0;
        pedir(c.pedida, &a0);
        EXPECT_EQ(a0, c.a0);
        EXPECT_NE(registro.find(std::string("duelo en línea: terminó, suena la ") + c.linea), std::string::npos)
            << registro;
        EXPECT_EQ(musica_final_estado(), 1u);
        // A request after the end music: a player's game music is stopped, the routine skipped.
        uint32_t paradas = j.cuenta((uint32_t)parar);
        uint32_t salta = pedir(0x1213);
        if (std::string(c.rol) != "3") {
            EXPECT_EQ(salta, 1u);
            EXPECT_EQ(j.cuenta((uint32_t)parar), paradas + 1);
            EXPECT_EQ(musica_final_estado(), 2u);
        } else {
            EXPECT_EQ(musica_final_estado(), 1u);
        }
    }
}

TEST_F(Musica, EditorVivoYEstadoJson) {
    iniciar();
    std::string corto = prueba_carpeta() + "/corto.xa";
    std::ofstream(corto, std::ios::binary) << std::string(2303, '\0');
    EXPECT_EQ(vivo(256, tono(500)), "-1 canción fuera de 0..255");
    EXPECT_EQ(vivo(5, prueba_carpeta() + "/no-hay.xa"), "-1 no se pudo abrir el archivo");
    EXPECT_EQ(vivo(5, corto), "-1 el archivo no tiene audio XA");
    for (uint32_t s = 0; s < 64; s++) ASSERT_EQ(vivo(100 + s, tono(500)).substr(0, 1), "0") << s;
    EXPECT_EQ(vivo(200, tono(500)), "-1 demasiadas canciones");
    EXPECT_EQ(vivo(100, tono(600)).substr(0, 1), "0");  // a known song takes no new row
    EXPECT_TRUE(musica_tiene_propia(163));
    // The game asked for 120 before: it sounds at once.
    EXPECT_EQ(vivo(120, ""), "0 suena la próxima vez que el juego la pida (ahora suena la -1)");
    EXPECT_FALSE(musica_tiene_propia(120));
    EXPECT_EQ(pedir(120 << 4), 0u);
    EXPECT_EQ(vivo(120, tono(500)), "0 sonaba la del juego: suena la nueva");
    EXPECT_EQ(musica_actual(), 120);
    cuadros(3);
    EXPECT_EQ(vivo(120, tono(600)), "0 sonaba: suena la nueva");
    EXPECT_EQ(vivo(120, ""), "0 sonaba: suena la nueva");  // removed: it fades out
    EXPECT_EQ(estado(), "fundiendo");
    EXPECT_EQ(vivo(101, tono(500)), "0 suena la próxima vez que el juego la pida (ahora suena la 120)");
    char t[256];
    musica_estado_json(t, sizeof t);
    ResultadoProceso r = prueba_ejecutar(
        "/usr/bin/python3",
        {"-c", "import json, sys\nd = json.loads(sys.argv[1])\nprint(list(d), d['estado'], d['cancion'])", t});
    EXPECT_EQ(r.salida, "['estado', 'cancion', 'pista', 'sector', 'vueltas', 'volumen'] fundiendo 120\n") << t;
}

TEST_F(Musica, CapturaMedidorYSilencio) {
    std::string wav = prueba_carpeta() + "/captura.wav";
    setenv("TESSARN_MUSICA_WAV", wav.c_str(), 1);
    setenv("TESSARN_MUSICA_MUDA", "1", 1);
    iniciar();
    ASSERT_EQ(vivo(30, tono(440, 2.5)).substr(0, 1), "0");
    EXPECT_EQ(pedir(30 << 4), 1u);
    cuadros(1230);  // past 20 s: the capture stops there; the track wraps
    for (int16_t v : salida) ASSERT_EQ(v, 0);  // muted: silence goes out
    ResultadoProceso s = prueba_ejecutar("/usr/bin/soxi", {"-s", wav});
    EXPECT_EQ(s.salida, "882000\n") << s.errores;
    std::ifstream f(wav, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(b.size(), 44u + 882000u * 4);
    std::vector<int16_t> captura(882000 * 2);
    memcpy(captura.data(), b.data() + 44, captura.size() * 2);
    char t[256];
    musica_estado_json(t, sizeof t);
    EXPECT_NE(std::string(t).find("\"vueltas\":8"), std::string::npos) << t;
    // The meter's seconds against sox's level of the same second of the capture.
    std::smatch m;
    std::string resto = registro;
    std::regex linea("música propia: (\\d+) s · nivel (-?[\\d.]+) dBFS");
    int vistas = 0;
    while (std::regex_search(resto, m, linea)) {
        size_t segundo = std::stoul(m[1]);
        Medida d = medir(captura, (segundo - 1) * 44100, 44100);
        EXPECT_NEAR(std::stod(m[2]), d.db, 0.1) << segundo;
        EXPECT_NEAR(d.hz, 440, 4.4);
        vistas++;
        resto = m.suffix();
    }
    EXPECT_EQ(vistas, 3);
}

TEST_F(Musica, CapturaCompletaAlCerrar) {
    std::string wav = prueba_carpeta() + "/corta.wav";
    setenv("TESSARN_MUSICA_WAV", wav.c_str(), 1);
    setenv("TESSARN_MUSIC_VOLUME", "250", 1);  // clamped to 100 %
    iniciar();
    ASSERT_EQ(vivo(30, tono(440, 2.5)).substr(0, 1), "0");
    EXPECT_EQ(pedir(30 << 4), 1u);
    cuadros(60);
    EXPECT_EQ(spu_instancia()->musica_volumen[0], 32767);
    musica_wav_cerrar();
    ResultadoProceso s = prueba_ejecutar("/usr/bin/soxi", {"-s", wav});
    ASSERT_EQ(s.estado, 0) << s.errores;
    EXPECT_GT(std::stoul(s.salida), 60u * 735);
}

TEST_F(Musica, BloqueMusiIdaYVuelta) {
    iniciar();
    ASSERT_EQ(vivo(30, tono(500)).substr(0, 1), "0");
    pedir(30 << 4);
    cuadros(40);
    // Save the music and the SPU's music ring, go on, load both back, go on again.
    std::vector<uint8_t> bloque(4096);
    FlujoEstado w{0, bloque.data(), 0, bloque.size(), 0, 0};
    musica_estado_guardar(&w);
    ASSERT_EQ(w.error, 0u);
    SpuAnillo anillo = spu_instancia()->musica;
    size_t marca = salida.size();
    cuadros(30);
    std::vector<int16_t> primera(salida.begin() + (long)marca, salida.end());
    spu_instancia()->musica = anillo;
    FlujoEstado r{1, bloque.data(), 0, w.posicion, 0, 0};
    musica_estado_guardar(&r);
    ASSERT_EQ(r.error, 0u);
    marca = salida.size();
    cuadros(30);
    std::vector<int16_t> segunda(salida.begin() + (long)marca, salida.end());
    EXPECT_EQ(primera, segunda);
    // Damaged blocks leave the music silent, never read out of range.
    struct Dano {
        size_t desplazamiento;
        uint32_t valor;
    } danos[] = {{0, 4}, {32, 257}, {8, 0x40000000 + 5}, {8, 300}, {20, 0xFFFFFF}, {44 + 140, 0}};
    for (const Dano &d : danos) {
        std::vector<uint8_t> malo(bloque.begin(), bloque.begin() + (long)w.posicion);
        memcpy(&malo[8 + d.desplazamiento], &d.valor, 4);  // after the section header
        FlujoEstado f{1, malo.data(), 0, malo.size(), 0, 0};
        capturar([&] { musica_estado_guardar(&f); });
        EXPECT_EQ(estado(), "callada") << d.desplazamiento;
        EXPECT_EQ(musica_actual(), -1);
        FlujoEstado bien{1, bloque.data(), 0, w.posicion, 0, 0};
        musica_estado_guardar(&bien);
        EXPECT_EQ(estado(), "suena");
    }
    EXPECT_NE(registro.find("bloque MUSI"), std::string::npos);
    // In an online game-view duel a loaded state leaves the music alone.
    sala("1", true);
    std::vector<uint8_t> callado(bloque.begin(), bloque.begin() + (long)w.posicion);
    uint32_t cero = 0;
    memcpy(&callado[8], &cero, 4);
    FlujoEstado v{1, callado.data(), 0, callado.size(), 0, 0};
    musica_estado_guardar(&v);
    EXPECT_EQ(estado(), "suena");
}

// The music disc of disco_musica.py in carpeta (musica.cue).
ResultadoProceso disco_musica(const std::string &carpeta) {
    std::filesystem::create_directories(carpeta);
    return prueba_ejecutar("/usr/bin/python3", {prueba_fuente("pruebas/hd/disco_musica.py"), carpeta,
                                                prueba_build("herramientas/tessarn-audio"),
                                                prueba_build("dispositivos/tessarn-disco")});
}

// The mod's songs from the disc: DATA/MASTER.XA's table names interleaved XA tracks.
TEST_F(Musica, PistasDelDisco) {
    std::string d = prueba_carpeta() + "/disco-musica";
    ASSERT_EQ(disco_musica(d).estado, 0);
    cdrom_iniciar();
    ASSERT_EQ(cdrom_abrir_disco((d + "/musica.cue").c_str()), 0);
    mod_ajustes.cantidad_canciones = 3;
    mod_ajustes.canciones[0] = {30, 64};
    mod_ajustes.canciones[1] = {31, 65};
    mod_ajustes.canciones[2] = {32, 66};
    iniciar();
    EXPECT_NE(registro.find("música propia: 3 canciones reemplazadas"), std::string::npos) << registro;
    EXPECT_EQ(pedir(30 << 4), 1u);
    EXPECT_NE(registro.find("música propia: canción 30 → pista XA 64 (sectores "), std::string::npos) << registro;
    cuadros(60);
    EXPECT_NEAR(medir(salida, 16 * 735, 40 * 735).hz, 500, 5);
    // Past the track's end (about 150 frames): it starts over and keeps playing.
    cuadros(200);
    char t[256];
    musica_estado_json(t, sizeof t);
    EXPECT_NE(std::string(t).find("\"vueltas\":1"), std::string::npos) << t;
    EXPECT_NEAR(medir(salida, salida.size() / 2 - 40 * 735, 40 * 735).hz, 500, 5);
    // The other channel's track.
    EXPECT_EQ(pedir(31 << 4), 1u);
    hasta_dejar("fundiendo");
    hasta_dejar("esperando");
    size_t desde = salida.size() / 2;
    cuadros(60);
    EXPECT_NEAR(medir(salida, desde + 16 * 735, 40 * 735).hz, 1000, 10);
    // A track whose sectors carry another file number: silence, with the notice.
    EXPECT_EQ(pedir(32 << 4), 1u);
    hasta_dejar("fundiendo");
    hasta_dejar("esperando");
    EXPECT_EQ(musica_actual(), 32);
    uint32_t antes = 0;
    mods_avisos(nullptr, &antes);
    cuadros(10);
    EXPECT_EQ(estado(), "callada");
    const char(*anillo)[AVISO_MODS_LARGO] = nullptr;
    uint32_t cuenta = 0;
    mods_avisos(&anillo, &cuenta);
    ASSERT_EQ(cuenta, antes + 1);
    EXPECT_STREQ(anillo[(cuenta - 1) % AVISOS_MODS_CANTIDAD], "música propia: la pista 66 no tiene audio");
    cdrom_cerrar_imagen(&cdrom_unidad);
}

// End to end on the game stand-in: the disc's tracks named by the mod file beside it,
// the music through the SPU (so into --wav) and into MUSICA_WAV.
TEST(MusicaMotor, PistaDelModEnElWav) {
    std::string d = prueba_carpeta() + "/motor-musica";
    ResultadoProceso r = disco_musica(d);
    ASSERT_EQ(r.estado, 0) << r.errores;
    std::ofstream(d + "/musica.tessarn-mod.json")
        << "{\"version\": 1, \"media\": {\"musica\": [{\"bgm\": 31, \"modo\": \"xa\"}, {\"bgm\": 30, \"modo\": \"xa\"}]}}";
    std::string exe;
    // Song 30 (track 64 after sorting), then song 12, which the mod does not replace.
    r = juego_compilar("musica", "llamar musica.tocar 0x01E0\ncuadros 100\nmostrar32 0x8001100C\n"
                                 "llamar musica.tocar 0x00C0\ncuadros 40\nmostrar32 0x8001100C\nfin\n", &exe);
    ASSERT_EQ(r.estado, 0) << r.errores;
    std::string wav = d + "/consola.wav", captura = d + "/musica.wav";
    r = juego_correr(juego_motor(), exe, {"--disco", d + "/musica.cue", "--wav", wav},
                     {"TESSARN_MUSICA_TIEMPO_REAL=0", "TESSARN_MUSICA_WAV=" + captura});
    ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_NE(r.errores.find("música propia: 2 canciones reemplazadas"), std::string::npos) << r.errores;
    EXPECT_EQ(prueba_lineas_juego(r), (std::vector<std::string>{"valor 8001100C = 0", "valor 8001100C = 1"}));
    std::ifstream f(wav, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(b.size(), 44u + 100u * 735 * 4);
    std::vector<int16_t> consola((b.size() - 44) / 2);
    memcpy(consola.data(), b.data() + 44, consola.size() * 2);
    EXPECT_NEAR(medir(consola, 20 * 735, 60 * 735).hz, 500, 5);
    ResultadoProceso s = prueba_ejecutar("/usr/bin/soxi", {"-s", captura});
    ASSERT_EQ(s.estado, 0) << s.errores;
    EXPECT_GT(std::stoul(s.salida), 100u * 735);
}

// The end credits wait for a song; when it never sounds they get their start signal.
TEST_F(Musica, CreditosSinCancion) {
    iniciar();
    auto esperan = [&](bool si) {
        j.ctx.ram[0x9B26C] = 0x20 | 15;
        j.ctx.ram[0x9B26E] = 0x10 | 2;
        j.ctx.ram[0x9B004] = 0;
        j.ctx.ram[0xF3A5F] = 1;
        j.w32(0x8009B45Cu, 0x80100000u);
        j.ctx.ram[0x100040] = si ? 0x7F : 0x80;  // bit 7 of the half-word: the song is there
    };
    esperan(true);
    cuadros(299);
    EXPECT_EQ(j.ctx.ram[0x9B004], 0);
    cuadros(1);
    EXPECT_EQ(j.ctx.ram[0x9B004], 1);
    EXPECT_NE(registro.find("créditos del final: la canción del juego no suena (reemplazada)"), std::string::npos);
    // A condition that fails restarts the count; with an own song playing 20 frames do.
    esperan(false);
    cuadros(200);
    EXPECT_EQ(j.ctx.ram[0x9B004], 0);
    ASSERT_EQ(vivo(30, tono(500)).substr(0, 1), "0");
    pedir(30 << 4);
    esperan(true);
    cuadros(19);
    EXPECT_EQ(j.ctx.ram[0x9B004], 0);
    cuadros(1);
    EXPECT_EQ(j.ctx.ram[0x9B004], 1);
    EXPECT_NE(registro.find("créditos del final: la canción del juego no suena (música propia)"), std::string::npos);
}

TEST_F(Musica, SinMasterXa) {
    mod_ajustes.cantidad_canciones = 1;
    mod_ajustes.canciones[0] = {40, 64};
    uint32_t antes = 0;
    mods_avisos(nullptr, &antes);
    iniciar();
    const char(*anillo)[AVISO_MODS_LARGO] = nullptr;
    uint32_t cuenta = 0;
    mods_avisos(&anillo, &cuenta);
    ASSERT_EQ(cuenta, antes + 1);
    EXPECT_STREQ(anillo[(cuenta - 1) % AVISOS_MODS_CANTIDAD], "música propia: el disco no tiene DATA/MASTER.XA");
    EXPECT_NE(registro.find("música propia: 1 canciones reemplazadas"), std::string::npos);
    EXPECT_EQ(pedir(40 << 4), 1u);  // the game's song is still held back
    mods_avisos(&anillo, &cuenta);
    EXPECT_STREQ(anillo[(cuenta - 1) % AVISOS_MODS_CANTIDAD],
                 "música propia: la canción 40 (pista 64) no está en la tabla de MASTER.XA del disco");
    EXPECT_EQ(estado(), "callada");
    // Track form: bit 15 names the mod entry by its index.
    EXPECT_EQ(pedir(0x8000 | 64), 1u);
    EXPECT_EQ(pedir(0x8000 | 65), 0u);  // no such entry: the routine runs
}

}  // namespace
