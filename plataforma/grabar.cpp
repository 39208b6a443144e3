// Video recording through an outside ffmpeg: every shown frame is drawn into a
// framebuffer of fixed size, read back and written raw to ffmpeg's standard input;
// the sound goes into a WAV beside it, and a second ffmpeg run joins both.
// ffmpeg runs from an argument vector, never through a shell: the base path comes
// from the live editor, a network client.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/grabar.h"
#include "plataforma/sdl.h"

extern char **environ;

static const char ETIQUETA[] = "grabar";

// The side WAV's sizes are 32-bit: stop before the data would pass what RIFF holds.
static const uint64_t WAV_MAXIMO = 0xFFFFFFFFull - 36;

// State of the one recording that can run at a time. proceso decides whether it is active, and wav
// is open exactly while sound can be accepted. final_ is the finished file; video and audio are
// the intermediate ones joined into it.
struct Grabacion {
    pid_t proceso = 0;  // 0 = none
    int tubo = -1;      // write end of ffmpeg's input
    FILE *wav = nullptr;
    int ancho = 0, alto = 0;
    uint32_t cuadros = 0;
    uint64_t sonido = 0;  // sound frames written
    int wav_lleno = 0;
    char final_[1024] = "";
    char video[1100] = "";
    char audio[1100] = "";
};
static Grabacion g;

// Replaces the default time limit of esperar when set.
int (*grabar_esperar_ms)(void) = nullptr;

// ---- Child processes ----

static std::string unir(const std::vector<std::string> &argv) {
    std::string s;
    for (const std::string &a : argv) {
        if (!s.empty()) s += ' ';
        s += a;
    }
    return s;
}

// "file:" plus the absolute path: ffmpeg then takes neither a protocol prefix nor a
// leading "-" from the name.
static std::string ruta_ffmpeg(const char *ruta) {
    std::string s = "file:";
    if (ruta[0] != '/') {
        char cwd[4096];
        // If the directory can't be read, the path stays relative but keeps its "file:" prefix.
        if (getcwd(cwd, sizeof cwd)) {
            s += cwd;
            s += '/';
        }
    }
    return s + ruta;
}

// Starts the program in argv[0], looked up in PATH, and returns its pid, or 0 on failure. With
// tubo the child reads its standard input from a new pipe whose write end the caller must close;
// without it the input is /dev/null, so the child can't take the terminal's.
pid_t grabar_lanzar(const std::vector<std::string> &argv, int *tubo) {
    int extremos[2] = {-1, -1};
    if (tubo) {
        *tubo = -1;
        // Close-on-exec keeps the write end out of the child. If ffmpeg held a copy, closing ours
        // would never give it end of file. The dup2 below makes a descriptor 0 that does survive
        // the exec.
        if (pipe2(extremos, O_CLOEXEC) != 0) {
            REG(0, "no se pudo lanzar ffmpeg (%d): %s", errno, unir(argv).c_str());
            return 0;
        }
        // As large as the system allows, so ffmpeg falling a little behind does not block.
        for (int t = 8 << 20; t >= 65536; t /= 2)
            if (fcntl(extremos[1], F_SETPIPE_SZ, t) >= 0) break;
    }
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    if (tubo)
        posix_spawn_file_actions_adddup2(&acciones, extremos[0], 0);
    else
        posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
    // These pointers borrow the strings in argv, and the list must end in a null.
    std::vector<char *> v;
    for (const std::string &a : argv) v.push_back(const_cast<char *>(a.c_str()));
    v.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns its error code instead of setting errno, so e is what gets logged.
    int e = posix_spawnp(&pid, v[0], &acciones, nullptr, v.data(), environ);
    posix_spawn_file_actions_destroy(&acciones);
    // The parent must drop its read end: while any reader remains, writing to a dead ffmpeg would
    // fill the pipe and block instead of failing.
    if (tubo) close(extremos[0]);
    if (e != 0) {
        REG(0, "no se pudo lanzar ffmpeg (%d): %s", e, unir(argv).c_str());
        if (tubo) close(extremos[1]);
        return 0;
    }
    if (tubo) *tubo = extremos[1];
    return pid;
}

// Exit code of the child, polled up to the limit; one that outlives it is killed and
// reaped, and counts as failed.
static int esperar(pid_t pid) {
    int limite = grabar_esperar_ms ? grabar_esperar_ms() : 120000;
    for (int ms = 0;; ms += 5) {
        int estado = 0;
        pid_t r = waitpid(pid, &estado, WNOHANG);
        // Death by a signal has no exit code and is reported as 1.
        if (r == pid) return WIFEXITED(estado) ? WEXITSTATUS(estado) : 1;
        if (r < 0 && errno != EINTR) return 1;
        // Checked after the poll, so even a limit of 0 looks at the child once.
        if (ms >= limite) break;
        usleep(5000);
    }
    kill(pid, SIGKILL);
    // The wait after SIGKILL has no limit, and is repeated if a signal interrupts it, so that no
    // zombie is left.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    REG(0, "ffmpeg no terminó en %d ms: se detuvo", limite);
    return -1;
}

// ---- WAV side file ----

static void poner16(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static void poner32(uint8_t *p, uint32_t v) {
    poner16(p, v);
    poner16(p + 2, v >> 16);
}

// Written twice per recording: first with 0 to reserve the 44 bytes, then over them once the
// sound's size is known. It leaves the file at its end, so samples can follow.
void grabar_cabecera_wav(FILE *f, uint32_t datos) {
    uint8_t c[44];
    memcpy(c, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 plus the data.
    poner32(c + 4, datos + 36);
    memcpy(c + 8, "WAVEfmt ", 8);
    poner32(c + 16, 16);
    poner16(c + 20, 1);
    poner16(c + 22, 2);
    poner32(c + 24, 44100);
    // Bytes per second: 44100 frames of 4 bytes, two 16-bit channels each.
    poner32(c + 28, 176400);
    poner16(c + 32, 4);
    poner16(c + 34, 16);
    memcpy(c + 36, "data", 4);
    poner32(c + 40, datos);
    fseek(f, 0, SEEK_SET);
    fwrite(c, 1, sizeof c, f);
    fseek(f, 0, SEEK_END);
}

// ---- Encoder ----

static std::string programa(void) {
    const char *p = config_texto("GRABAR_FFMPEG");
    return p && *p ? p : "ffmpeg";
}

int grabar_activa(void) { return g.proceso != 0; }

// Opens the side WAV and starts the encoder. Returns 0 on success, and also when a recording is
// already running, in which case base is not used; returns -1 with nothing left open on failure.
// Width and height must be even for yuv420p, which grabar_tamano sees to.
int grabar_empezar(const char *base, int ancho, int alto) {
    if (g.proceso) return 0;
    // 1023 characters is the longest that final_ holds; the two side names have room for their
    // suffixes.
    if (!base || !*base || strlen(base) > 1023 || ancho < 2 || alto < 2) return -1;
    snprintf(g.final_, sizeof g.final_, "%s", base);
    snprintf(g.video, sizeof g.video, "%s.video.mp4", base);
    snprintf(g.audio, sizeof g.audio, "%s.audio.wav", base);
    g.wav = fopen(g.audio, "wb");
    if (!g.wav) {
        REG(0, "no se pudo crear %s", g.audio);
        return -1;
    }
    grabar_cabecera_wav(g.wav, 0);

    const char *codec = config_texto("GRABAR_CODEC");
    // Only an unset key gets the default.
    if (!codec) codec = "-c:v libx264 -preset veryfast -crf 16";
    char tam[32];
    snprintf(tam, sizeof tam, "%dx%d", ancho, alto);
    // Options before "-i" describe the raw input, which has no header: a wrong size or pixel
    // format would garble each frame. vflip is needed because OpenGL reads rows from the bottom
    // up.
    std::vector<std::string> argv = {programa(), "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo",
                                     "-pix_fmt", "rgba", "-s", tam, "-framerate", "60", "-i", "-", "-vf", "vflip"};
    // The codec setting is the one text split on blanks.
    for (const char *c = codec; *c;) {
        while (*c == ' ' || *c == '\t') c++;
        const char *f = c;
        while (*c && *c != ' ' && *c != '\t') c++;
        if (c > f) argv.emplace_back(f, c);
    }
    argv.insert(argv.end(), {"-pix_fmt", "yuv420p", ruta_ffmpeg(g.video)});

    // A dead ffmpeg must fail the write with EPIPE, not end the engine.
    signal(SIGPIPE, SIG_IGN);
    g.proceso = grabar_lanzar(argv, &g.tubo);
    // The WAV already exists at this point and holds only a header, so it is removed.
    if (!g.proceso) {
        fclose(g.wav);
        g.wav = nullptr;
        remove(g.audio);
        return -1;
    }
    g.cuadros = 0;
    g.sonido = 0;
    g.wav_lleno = 0;
    g.ancho = ancho;
    g.alto = alto;
    REG(2, "grabando %dx%d a 60 cuadros por segundo: %s", ancho, alto, base);
    return 0;
}

// Steps shared by the end and by a failed frame: close the input, reap ffmpeg,
// close the WAV; the encoder's exit code is returned.
static int cerrar_video(void) {
    // Must come before the wait: ffmpeg finishes its file on end of input, and with the pipe still
    // open esperar would run to its limit and kill it.
    close(g.tubo);
    g.tubo = -1;
    int codigo = esperar(g.proceso);
    g.proceso = 0;
    // Fits in 32 bits because grabar_agregar_audio refuses sound beyond WAV_MAXIMO.
    grabar_cabecera_wav(g.wav, (uint32_t)(g.sonido * 4));
    fclose(g.wav);
    g.wav = nullptr;
    REG(2, "%u cuadros (%.2f s) y %.2f s de sonido", g.cuadros, g.cuadros / 60.0, g.sonido / 44100.0);
    return codigo;
}

// Joins both side files into the final one, copying the video as it is and encoding the sound to
// AAC. The side files are deleted only after that succeeds; otherwise they stay, so the material
// can be recovered by hand.
static int armar(int codigo) {
    if (codigo == 0) {
        std::vector<std::string> argv = {programa(), "-hide_banner", "-loglevel", "error", "-y", "-i",
                                         ruta_ffmpeg(g.video), "-i", ruta_ffmpeg(g.audio), "-c:v", "copy", "-c:a",
                                         "aac", "-b:a", "192k", "-shortest", ruta_ffmpeg(g.final_)};
        pid_t pid = grabar_lanzar(argv, nullptr);
        if (pid && esperar(pid) == 0) {
            remove(g.video);
            remove(g.audio);
            REG(2, "listo: %s", g.final_);
            return 0;
        }
    }
    REG(0, "no se pudo armar %s (quedan %s y %s)", g.final_, g.video, g.audio);
    return -1;
}

int grabar_terminar(void) {
    if (!g.proceso) return -1;
    return armar(cerrar_video());
}

// Sends one frame of ancho * alto * 4 bytes, 8294400 at 1920x1080, and blocks while the pipe is
// full. On -1 the recording has already been closed, so the caller only has its own buffers left
// to release.
int grabar_cuadro(const uint8_t *rgba) {
    if (!g.proceso || !rgba) return -1;
    size_t total = (size_t)g.ancho * (size_t)g.alto * 4, hecho = 0;
    // A pipe may take part of a write, so the rest is sent from where it stopped; a frame cut
    // short would shift all the following ones.
    while (hecho < total) {
        size_t trozo = total - hecho;
        if (trozo > (64u << 20)) trozo = 64u << 20;
        ssize_t n = write(g.tubo, rgba + hecho, trozo);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            REG(0, "ffmpeg dejó de recibir cuadros (¿falta ffmpeg o el códec?): se para");
            armar(cerrar_video());
            return -1;
        }
        hecho += (size_t)n;
    }
    g.cuadros++;
    return 0;
}

void grabar_agregar_audio(const int16_t *cuadros, int cuenta) {
    if (!g.wav || !cuadros || cuenta < 1 || g.wav_lleno) return;
    // Tested before writing, so the file never passes the limit. At 176400 bytes per second that
    // is about 6.7 hours of sound.
    if ((g.sonido + (uint64_t)cuenta) * 4 > WAV_MAXIMO) {
        g.wav_lleno = 1;
        REG(0, "el sonido llegó al tamaño máximo de %s: se para", g.audio);
        // Only asks for the stop; the next plataforma_grabar_fbo carries it out. Until then
        // wav_lleno drops further sound and keeps the message from repeating.
        plataforma_sdl_grabar(nullptr);
        return;
    }
    // Counted in whole 4-byte frames as fwrite reports them, so a short write does not inflate the
    // header's size.
    g.sonido += fwrite(cuadros, 4, (size_t)cuenta, g.wav);
}

// ---- Platform side: requests and the recording framebuffer ----

struct LadoPlataforma {
    char pendiente[1024];
    int parar;
    int grabando;
    int ancho, alto;
    GLuint textura, fbo;
    uint8_t *pixeles;
    uint64_t ns_lectura, ns_tubo;  // time spent reading back and writing to ffmpeg
};
static LadoPlataforma lp;

// Totals in nanoseconds that keep growing from one recording to the next; plataforma_grabar_cerrar
// sets them back to zero.
void grabar_tiempos(uint64_t *ns_lectura, uint64_t *ns_tubo) {
    *ns_lectura = lp.ns_lectura;
    *ns_tubo = lp.ns_tubo;
}

// Leaves a request and does no OpenGL or ffmpeg work itself; plataforma_grabar_fbo acts on it. A
// null or empty path asks for the stop.
int plataforma_sdl_grabar(const char *ruta) {
    if (!ruta || !*ruta) {
        lp.parar = 1;
        return 0;
    }
    SDL_strlcpy(lp.pendiente, ruta, sizeof lp.pendiente);
    lp.parar = 0;
    return lp.grabando || g.proceso ? -1 : 0;
}

void plataforma_sdl_grabar_audio(const int16_t *cuadros, int cuenta) { grabar_agregar_audio(cuadros, cuenta); }

// Releases whatever exists and zeroes the handles, so it can follow a half-finished start or be
// called twice. It doesn't touch the encoder.
void plataforma_grabar_liberar(void) {
    const FuncionesFbo *fb = lp.fbo ? plataforma_fbo() : nullptr;
    if (fb) fb->borrar(1, &lp.fbo);
    if (lp.textura && plataforma.gl.DeleteTextures) plataforma.gl.DeleteTextures(1, &lp.textura);
    free(lp.pixeles);
    lp.pixeles = nullptr;
    lp.fbo = lp.textura = 0;
    lp.grabando = 0;
}

// Picks the frame size from the configured height and the picture's aspect, both made even. With
// GRABAR_ALTO at 721 and an aspect of 4:3, the height becomes 720 and the width 960.
void grabar_tamano(float aspecto, int maximo, int *ancho, int *alto) {
    int h = config_entero("GRABAR_ALTO", 1080);
    h = h < 240 ? 240 : h > 2160 ? 2160 : h;
    h &= ~1;
    // No picture in the window gives no aspect: record at 4:3.
    double a = std::isfinite(aspecto) && aspecto > 0 ? aspecto : 4.0 / 3.0;
    // Kept as a double until it has been limited, as an extreme aspect could give a width that
    // doesn't fit an int.
    double w = std::floor(h * a + 0.5);
    if (maximo < 2) maximo = 2;
    if (w > maximo) w = maximo;
    if (w < 2) w = 2;
    *ancho = (int)w & ~1;
    *alto = h;
}

static void sin_empezar(const char *ruta) {
    REG(0, "grabar: no se pudo empezar %s", ruta);
    plataforma_grabar_liberar();
}

// Carries out the pending stop or start and returns 1 while a recording is running. A stop wins,
// and discards a pending start with it.
int plataforma_grabar_fbo(float aspecto) {
    if (lp.parar) {
        lp.parar = 0;
        lp.pendiente[0] = 0;
        if (lp.grabando) {
            grabar_terminar();
            plataforma_grabar_liberar();
        }
        return 0;
    }
    if (lp.grabando || !lp.pendiente[0]) return lp.grabando;
    const FuncionesFbo *fb = plataforma_fbo();
    GLint maximo = 4096;
    if (fb) fb->entero(GL_MAX_TEXTURE_SIZE, &maximo);
    int w = 0, h = 0;
    grabar_tamano(aspecto, maximo, &w, &h);
    char ruta[1024];
    SDL_strlcpy(ruta, lp.pendiente, sizeof ruta);
    // Cleared before trying, so a start that fails is reported once and not retried on each call.
    lp.pendiente[0] = 0;
    if (!fb) {
        REG(0, "grabar: faltan funciones de OpenGL");
        return 0;
    }
    FuncionesGl &gl = plataforma.gl;
    // Made once per recording, so no frame allocates.
    lp.pixeles = (uint8_t *)malloc((size_t)w * (size_t)h * 4);
    gl.GenTextures(1, &lp.textura);
    gl.BindTexture(GL_TEXTURE_2D, lp.textura);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    fb->gen(1, &lp.fbo);
    gl.BindFramebuffer(GL_FRAMEBUFFER, lp.fbo);
    fb->adjuntar(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, lp.textura, 0);
    int completo = fb->estado(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // Checked before the encoder starts, so a failure here leaves no process or files behind.
    if (!lp.pixeles || !completo) {
        sin_empezar(ruta);
        return 0;
    }
    if (grabar_empezar(ruta, w, h) != 0) {
        sin_empezar(ruta);
        return 0;
    }
    lp.ancho = w;
    lp.alto = h;
    // Set only once framebuffer and encoder are both ready, since it is what this function reports
    // from then on.
    lp.grabando = 1;
    return 1;
}

// The framebuffer that drawing code should go back to after using one of its own: the recording's
// during its pass, otherwise 0, the window's.
unsigned plataforma_grabar_destino(void) { return plataforma.pasada_grabar ? lp.fbo : 0; }

// Draws the picture once into the recording framebuffer, sends it to ffmpeg and then scales that
// same image into the window's rectangle. The recorded size therefore doesn't depend on the
// window's. Needs a recording started by plataforma_grabar_fbo, which provides lp.fbo and
// lp.pixeles.
void plataforma_grabar_pasada(FuncionPresentar funcion, void *argumento, int x, int y, int ancho, int alto) {
    FuncionesGl &gl = plataforma.gl;
    gl.BindFramebuffer(GL_FRAMEBUFFER, lp.fbo);
    gl.Viewport(0, 0, lp.ancho, lp.alto);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    plataforma.pasada_grabar = 1;
    if (funcion) funcion(argumento, 0, 0, lp.ancho, lp.alto);
    plataforma.pasada_grabar = 0;
    // Bound again because funcion may have left another framebuffer in place, and ReadPixels reads
    // from the bound one.
    gl.BindFramebuffer(GL_FRAMEBUFFER, lp.fbo);
    // Rows must come without padding: lp.pixeles has room for exactly ancho * alto * 4 bytes.
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    uint64_t t0 = SDL_GetTicksNS();
    // Waits for the drawing to finish, so ns_lectura includes that time as well as the copy.
    gl.ReadPixels(0, 0, lp.ancho, lp.alto, GL_RGBA, GL_UNSIGNED_BYTE, lp.pixeles);
    uint64_t t1 = SDL_GetTicksNS();
    int escrito = grabar_cuadro(lp.pixeles);
    lp.ns_lectura += t1 - t0;
    lp.ns_tubo += SDL_GetTicksNS() - t1;
    if (escrito == 0) {
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, lp.fbo);
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // An empty rectangle skips the window copy, but the frame has already been recorded.
        if (ancho > 0 && alto > 0)
            plataforma_fbo()->copiar(0, 0, lp.ancho, lp.alto, x, y, x + ancho, y + alto, GL_COLOR_BUFFER_BIT,
                                     GL_LINEAR);
    } else {
        // grabar_cuadro has closed the encoder by now; releasing also clears grabando, so a later
        // frame is not sent here as part of this recording.
        plataforma_grabar_liberar();
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void plataforma_grabar_cerrar(void) {
    // A recording still running at shutdown is ended, or nothing would be muxed.
    if (g.proceso) grabar_terminar();
    // Released before lp is reset, which would otherwise lose the handles and the pixel buffer.
    plataforma_grabar_liberar();
    lp = LadoPlataforma{};
}
