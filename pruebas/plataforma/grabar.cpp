// Recording through the real ffmpeg (ffprobe and a decoded frame are the oracles),
// its sizes, and the failure paths with stand-in encoders.
#include "pruebas/plataforma/apoyo_plataforma.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "plataforma/grabar.h"

namespace fs = std::filesystem;

// Four coloured quarters, and a white bar that moves down one step per frame.
struct Patron {
    // Number of the next frame to paint. pintar_patron raises it on each call, so a recording
    // starts with the picture of patron_esperado only if its Patron is new.
    int cuadro = 0;
};
// Red, green, blue and yellow, in the order of q. The painter and patron_esperado both index this
// table and must number the quarters alike.
static const float COLORES[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};

// Callback for plataforma_presentar_gl. It paints with scissored clears alone, so it needs no
// shader or vertex data, and it binds the target from plataforma_fbo_destino, which can change
// while a recording runs.
static void pintar_patron(void *arg, int x, int y, int w, int h) {
    Patron *p = (Patron *)arg;
    auto scissor = (void(APIENTRY *)(GLint, GLint, GLsizei, GLsizei))plataforma_gl_funcion("glScissor");
    FuncionesGl &gl = plataforma.gl;
    gl.BindFramebuffer(GL_FRAMEBUFFER, plataforma_fbo_destino());
    gl.Enable(GL_SCISSOR_TEST);
    for (int q = 0; q < 4; q++) {
        // q 0 top left, 1 top right, 2 bottom left, 3 bottom right (GL origin is the bottom).
        int qx = x + (q & 1) * (w / 2), qy = y + (q < 2 ? h / 2 : 0);
        // With x and y at 0 and a 320x240 area, q 0 lands at (0,120) and q 3 at (160,0), each
        // 160x120.
        scissor(qx, qy, w / 2, h / 2);
        gl.ClearColor(COLORES[q][0], COLORES[q][1], COLORES[q][2], 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    // The bar drops two pixels a frame and wraps before leaving the area: with h = 240 it returns
    // to the top after 116 frames.
    int fila = (p->cuadro * 2) % (h - 8);
    scissor(x, y + h - 8 - fila, w, 8);
    gl.ClearColor(1, 1, 1, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    // Left on, the scissor would clip whatever the platform draws or clears next.
    gl.Disable(GL_SCISSOR_TEST);
    p->cuadro++;
}

// The pattern of frame 0 as top-down RGB bytes.
static std::vector<uint8_t> patron_esperado(int w, int h) {
    std::vector<uint8_t> v((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int q = (y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1);
            // Rows 0 to 7 hold the white bar where frame 0 puts it. A null colour stands for 255
            // in all three channels.
            const float *c = y < 8 ? nullptr : COLORES[q];
            for (int k = 0; k < 3; k++) v[((size_t)y * w + x) * 3 + k] = c ? (uint8_t)(c[k] * 255) : 255;
        }
    return v;
}

static double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    // A failed or short decode scores 0, so it falls below the limit instead of being compared
    // past its end.
    if (a.size() != b.size() || a.empty()) return 0;
    double e = 0;
    for (size_t i = 0; i < a.size(); i++) e += (double)(a[i] - b[i]) * (a[i] - b[i]);
    e /= (double)a.size();
    // Equal pictures have no error to divide by and get 99. An error of 1 in every byte gives
    // about 48 dB, and 35 dB means a mean squared error of about 20.6.
    return e == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / e);
}

// ffprobe's "key=value" lines, one map per stream.
static std::vector<std::map<std::string, std::string>> sondear(const std::string &archivo) {
    // The file: prefix and the absolute path keep a name such as "-y.mp4" or "tcp:algo.mp4" from
    // being taken as an option or a protocol. Counting frames makes ffprobe decode the stream, so
    // nb_read_frames is a real count and not a header value.
    ResultadoProceso r = prueba_ejecutar("/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                                                     "stream=codec_type,codec_name,pix_fmt,width,height,r_frame_rate,"
                                                     "nb_read_frames,sample_rate,channels,duration",
                                                     "-of", "default=nw=1", "file:" + fs::absolute(archivo).string()});
    std::vector<std::map<std::string, std::string>> flujos;
    size_t i = 0;
    while (i < r.salida.size()) {
        size_t f = r.salida.find('\n', i);
        if (f == std::string::npos) f = r.salida.size();
        std::string linea = r.salida.substr(i, f - i);
        i = f + 1;
        size_t igual = linea.find('=');
        if (igual == std::string::npos) continue;
        std::string k = linea.substr(0, igual);
        // The nw=1 output has no section marks, so codec_name, the first requested field printed
        // for a stream, opens a new map. Asking for a field that is printed earlier would put it
        // in the previous stream's map.
        if (k == "codec_name") flujos.emplace_back();
        if (!flujos.empty()) flujos.back()[k] = linea.substr(igual + 1);
    }
    return flujos;
}

static void tono(int cuadro, int cuenta) {
    std::vector<int16_t> s((size_t)cuenta * 2);
    for (int i = 0; i < cuenta; i++) {
        // Time runs on from frame to frame, so the sine has no jump between blocks. 735 samples
        // are 44100 / 60, the sound of one video frame.
        double t = (cuadro * cuenta + i) / 44100.0;
        s[i * 2] = s[i * 2 + 1] = (int16_t)(8000 * std::sin(2 * M_PI * 440 * t));
    }
    // The count is in left and right pairs, half the number of values in the vector.
    plataforma_grabar_audio(s.data(), cuenta);
}

static void escribir_guion(const std::string &ruta, const std::string &cuerpo) {
    // The stream is closed by the end of this statement. Linux refuses to run a file that is still
    // open for writing.
    std::ofstream(ruta) << "#!/bin/sh\n" << cuerpo << "\n";
    chmod(ruta.c_str(), 0755);
}

struct Grabar : ::testing::Test {
    Ajustes ajustes;
    void SetUp() override {
        registro_prueba_abrir();
        ajustes.poner("TESSARN_FRANJA", "0");
        ajustes.poner("TESSARN_GRABAR_ALTO", "240");
    }
    void TearDown() override {
        // Closing can finish a recording that is still running, so the waiting time is put back to
        // its default only afterwards.
        plataforma_cerrar();
        grabar_esperar_ms = nullptr;
    }
    std::string ruta(const std::string &nombre) { return prueba_carpeta() + "/" + nombre; }
};

TEST_F(Grabar, GrabacionConFfmpegTieneVideoYSonido) {
    ASSERT_EQ(iniciar_motor(), 0);
    std::string base = ruta("rec.mp4");
    ASSERT_EQ(plataforma_grabar(base.c_str()), 0);
    testing::internal::CaptureStderr();
    Patron p;
    std::string foto = ruta("ventana.bmp");
    for (int i = 0; i < 120; i++) {
        // The call is refused with -1 while the first recording runs, and that one must still
        // reach its 120 frames.
        if (i == 1) EXPECT_EQ(plataforma_grabar(ruta("otra.mp4").c_str()), -1);  // running: it goes on
        if (i == 60) plataforma_pedir_captura(foto.c_str());
        plataforma_presentar_gl(pintar_patron, &p);
        tono(i, 735);
    }
    plataforma_grabar(nullptr);
    // The stop takes effect at the next presented frame. This extra frame is not recorded, so the
    // count stays at 120.
    plataforma_presentar_gl(pintar_patron, &p);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("grabando 320x240 a 60 cuadros por segundo: " + base), std::string::npos) << err;
    // 120 frames at 60 per second are 2.00 s, and 120 x 735 = 88200 samples at 44100 Hz are also
    // 2.00 s.
    EXPECT_NE(err.find("120 cuadros (2.00 s) y 2.00 s de sonido"), std::string::npos) << err;
    EXPECT_NE(err.find("listo: " + base), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(base + ".video.mp4"));
    EXPECT_FALSE(fs::exists(base + ".audio.wav"));
    EXPECT_FALSE(fs::exists(ruta("otra.mp4")));  // the stop cleared the pending path

    auto flujos = sondear(base);
    ASSERT_EQ(flujos.size(), 2u);
    // The order of the streams in the file is not relied on: whichever one is video is taken as v.
    auto &v = flujos[0]["codec_type"] == "video" ? flujos[0] : flujos[1];
    auto &a = flujos[0]["codec_type"] == "video" ? flujos[1] : flujos[0];
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["pix_fmt"], "yuv420p");
    EXPECT_EQ(v["width"], "320");
    EXPECT_EQ(v["height"], "240");
    EXPECT_EQ(v["r_frame_rate"], "60/1");
    EXPECT_EQ(v["nb_read_frames"], "120");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["sample_rate"], "44100");
    EXPECT_EQ(a["channels"], "2");
    // AAC works in blocks of 1024 samples, about 23 ms each, so the length need not match to the
    // sample.
    EXPECT_NEAR(std::stod(a["duration"]), 2.0, 0.05);

    // Frame 0 the right way up.
    std::string crudo = ruta("cuadro0.rgb");
    ResultadoProceso r = prueba_ejecutar(
        "/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", base, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", crudo});
    ASSERT_EQ(r.estado, 0) << r.errores;
    std::ifstream f(crudo, std::ios::binary);
    std::vector<uint8_t> leido((std::istreambuf_iterator<char>(f)), {});
    // H.264 and the halved colour resolution of yuv420p change some bytes, so closeness is
    // measured instead of equality. Swapped or upside-down quarters would score far below 35.
    EXPECT_GT(psnr(leido, patron_esperado(320, 240)), 35.0);

    // The window kept showing the picture: a 4:3 picture filling the 960x720 window.
    Bmp bmp(foto);
    ASSERT_NE(bmp.s, nullptr);
    // Each point lies inside one quarter of the window, whose middle is (480,360). At frame 60 the
    // bar covers rows 120 to 127 of the 240-line picture, 360 to 383 at three times the size, so
    // it misses rows 300 and 600.
    EXPECT_EQ(bmp.rgb(100, 300), 0xFF0000u);
    EXPECT_EQ(bmp.rgb(860, 300), 0x00FF00u);
    EXPECT_EQ(bmp.rgb(100, 600), 0x0000FFu);
    EXPECT_EQ(bmp.rgb(860, 600), 0xFFFF00u);
}

TEST_F(Grabar, Tamanos) {
    struct Caso {
        const char *alto;
        float aspecto;
        int maximo, w, h;
    } casos[] = {
        {"100", 4.0f / 3, 16384, 320, 240},   {"5000", 4.0f / 3, 16384, 2880, 2160},
        {"721", 4.0f / 3, 16384, 960, 720},   {"1080", 4.0f / 3, 16384, 1440, 1080},
        {"720", 16.0f / 9, 16384, 1280, 720}, {"240", 1.3f, 16384, 312, 240},  // 312.0 stays
        {"240", 1.31f, 16384, 314, 240},      {"240", 1.305f, 16384, 312, 240},  // 313 made even
        {"480", 0.0f, 16384, 640, 480},       {"480", NAN, 16384, 640, 480},
        {"480", INFINITY, 16384, 640, 480},  {"480", -2.0f, 16384, 640, 480},
        {"480", 100.0f, 4096, 4096, 480},     {"480", 1e-6f, 16384, 2, 480},
    };
    // The height is held between 240 and 2160 and made even, so 721 becomes 720. The width follows
    // the aspect: 240 x 1.305 = 313.2 gives 313 and then 312. It is capped at the maximum and
    // never drops below 2. An aspect that is zero, negative or not finite counts as 4:3.
    for (const Caso &c : casos) {
        ajustes.poner("TESSARN_GRABAR_ALTO", c.alto);
        int w = 0, h = 0;
        grabar_tamano(c.aspecto, c.maximo, &w, &h);
        EXPECT_EQ(w, c.w) << c.alto << " " << c.aspecto;
        EXPECT_EQ(h, c.h) << c.alto << " " << c.aspecto;
    }
}

// Records a few frames and stops; the log of the recording is returned.
static std::string grabar_unos(const std::string &base, int cuadros) {
    testing::internal::CaptureStderr();
    Patron p;
    // The result is not checked, because some callers use encoders that fail and look for the
    // reason in the returned log.
    plataforma_grabar(base.c_str());
    for (int i = 0; i < cuadros; i++) {
        plataforma_presentar_gl(pintar_patron, &p);
        tono(i, 735);
    }
    plataforma_grabar(nullptr);
    plataforma_presentar_gl(pintar_patron, &p);
    return testing::internal::GetCapturedStderr();
}

TEST_F(Grabar, ProgramaQueNoExiste) {
    ajustes.poner("TESSARN_GRABAR_FFMPEG", ruta("no-hay-ffmpeg"));
    ASSERT_EQ(iniciar_motor(), 0);
    std::string err = grabar_unos(ruta("nada.mp4"), 3);
    EXPECT_NE(err.find("no se pudo lanzar ffmpeg (2): " + ruta("no-hay-ffmpeg")), std::string::npos) << err;
    EXPECT_NE(err.find("grabar: no se pudo empezar"), std::string::npos) << err;
    // A start that fails must not leave its intermediate files behind.
    EXPECT_FALSE(fs::exists(ruta("nada.mp4.audio.wav")));
    EXPECT_FALSE(fs::exists(ruta("nada.mp4.video.mp4")));
}

TEST_F(Grabar, FfmpegQueSaleEnseguidaNoParaElMotor) {
    std::string falso = ruta("sale.sh");
    escribir_guion(falso, "exit 0");
    ajustes.poner("TESSARN_GRABAR_FFMPEG", falso);
    ASSERT_EQ(iniciar_motor(), 0);
    // 320x240 frames overflow the pipe's buffer soon, so a write meets the dead reader.
    std::string err = grabar_unos(ruta("corta.mp4"), 200);
    EXPECT_NE(err.find("ffmpeg dejó de recibir cuadros (¿falta ffmpeg o el códec?): se para"), std::string::npos)
        << err;
    // 0 is the window's own framebuffer: drawing no longer goes through the recorder.
    EXPECT_EQ(plataforma_fbo_destino(), 0u);
    uint64_t antes = plataforma.intercambios;
    Patron p;
    plataforma_presentar_gl(pintar_patron, &p);
    EXPECT_EQ(plataforma.intercambios, antes + 1);
}

TEST_F(Grabar, MezclaFallidaDejaLosArchivosAparte) {
    // The marker file tells the two runs apart: the first takes the video frames and the second,
    // which joins picture and sound, finds the marker and fails.
    std::string falso = ruta("segunda.sh"), marca = ruta("ya-corrio");
    // The first run reads its input to the end; the second fails.
    escribir_guion(falso, "if [ -e '" + marca + "' ]; then exit 3; fi; touch '" + marca + "'; cat >/dev/null");
    ajustes.poner("TESSARN_GRABAR_FFMPEG", falso);
    ASSERT_EQ(iniciar_motor(), 0);
    std::string base = ruta("mal.mp4");
    std::string err = grabar_unos(base, 30);
    EXPECT_NE(err.find("30 cuadros (0.50 s) y 0.50 s de sonido"), std::string::npos) << err;
    EXPECT_NE(err.find("no se pudo armar " + base + " (quedan " + base + ".video.mp4 y " + base + ".audio.wav)"),
              std::string::npos)
        << err;
    ResultadoProceso r = prueba_ejecutar("/usr/bin/soxi", {"-D", base + ".audio.wav"});
    ASSERT_EQ(r.estado, 0) << r.errores;
    // The WAV is uncompressed and 30 x 735 samples are exactly 0.5 s, so the tolerance can be
    // tiny. It also shows that the kept file has a complete header.
    EXPECT_NEAR(std::stod(r.salida), 0.5, 1e-6);
    r = prueba_ejecutar("/usr/bin/soxi", {"-c", base + ".audio.wav"});
    EXPECT_EQ(r.salida, "2\n");
}

static int espera_corta(void) { return 300; }

TEST_F(Grabar, FfmpegQueNoTerminaSeDetiene) {
    std::string falso = ruta("cuelga.sh");
    // Reads its input, then never exits; exec keeps the child's id the one we wait for.
    escribir_guion(falso, "cat >/dev/null; exec sleep 600");
    ajustes.poner("TESSARN_GRABAR_FFMPEG", falso);
    // Cuts the wait for the encoder to 300 ms, well short of the script's 600 s sleep. TearDown
    // clears the pointer again.
    grabar_esperar_ms = espera_corta;
    ASSERT_EQ(iniciar_motor(), 0);
    std::string base = ruta("lenta.mp4");
    std::string err = grabar_unos(base, 5);
    EXPECT_NE(err.find("ffmpeg no terminó en 300 ms: se detuvo"), std::string::npos) << err;
    EXPECT_NE(err.find("no se pudo armar " + base), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(base + ".audio.wav"));
}

TEST_F(Grabar, GrabacionQueSigueAlCerrarSeTermina) {
    ASSERT_EQ(iniciar_motor(), 0);
    std::string base = ruta("al cerrar.mp4");
    testing::internal::CaptureStderr();
    plataforma_grabar(base.c_str());
    Patron p;
    for (int i = 0; i < 10; i++) {
        plataforma_presentar_gl(pintar_patron, &p);
        tono(i, 735);
    }
    // No stop was requested, so closing has to end the encoder and join the files itself, and
    // report it before it returns.
    plataforma_cerrar();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("listo: " + base), std::string::npos) << err;
    EXPECT_EQ(sondear(base).size(), 2u);
}

TEST_F(Grabar, RutasRarasSonUnArchivoLocal) {
    ASSERT_EQ(iniciar_motor(), 0);
    std::string antes = fs::current_path();
    fs::create_directories(ruta("aqui"));
    // The names are passed bare from inside this folder. A full path in front would hide the
    // leading dash and the "tcp:" that make them hard cases.
    fs::current_path(ruta("aqui"));
    const char *nombres[] = {"con espacios.mp4", "con \"comilla\".mp4", "-y.mp4", "tcp:algo.mp4", "a; rm -rf x.mp4"};
    for (const char *n : nombres) {
        std::string err = grabar_unos(n, 3);
        EXPECT_NE(err.find(std::string("listo: ") + n), std::string::npos) << n << "\n" << err;
        EXPECT_TRUE(fs::exists(ruta("aqui") + "/" + n)) << n;
        EXPECT_EQ(sondear(n).size(), 2u) << n;
    }
    // Put back because the working directory belongs to the whole process and later tests may use
    // relative paths.
    fs::current_path(antes);
}

TEST(GrabarMotor, TessarnGrabaJuegoYSonido) {
    std::string base = prueba_carpeta() + "/juego.mp4";
    ResultadoProceso r = prueba_ejecutar(
        prueba_build("tessarn"),
        {"--exe", prueba_build("pruebas/mips/escena_tono.exe"), "--rapido", "--cuadros", "180"},
        {"TESSARN_PRUEBA_GRABAR=" + base, "TESSARN_GRABAR_ALTO=240", "TESSARN_GPU_MODE=MIXTO"});
    EXPECT_NE(r.errores.find("listo: " + base), std::string::npos) << r.errores;
    EXPECT_FALSE(fs::exists(base + ".video.mp4"));
    EXPECT_FALSE(fs::exists(base + ".audio.wav"));
    auto flujos = sondear(base);
    ASSERT_EQ(flujos.size(), 2u) << r.errores;
    auto &v = flujos[0]["codec_type"] == "video" ? flujos[0] : flujos[1];
    auto &a = flujos[0]["codec_type"] == "video" ? flujos[1] : flujos[0];
    EXPECT_EQ(v["r_frame_rate"], "60/1");
    // 180 frames at 60 per second are the 3.0 s of sound expected below. Three frames either way
    // amount to 0.05 s.
    EXPECT_NEAR(std::stoi(v["nb_read_frames"]), 180, 3);
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_NEAR(std::stod(a["duration"]), 3.0, 0.1);
}
