// tessarn-imagen cortina | final | silbido: the screens around an online duel run
// through the real OpenGL back-end on an injected clock, written as a person would see
// them (the finished frame with the HD triangle list over a black game frame).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "gpu/gl.h"
#include "gpu/gl_contexto.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/cpu.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"
#include "red/pantallas/pantallas.h"

namespace {

// Time in microseconds that the screens read through reloj. It moves only when fijar is called, so
// the same T always gives the same reading.
uint64_t reloj_us;
uint64_t reloj(void) { return reloj_us; }
int con_opengl(void) { return 1; }
// Adding 0.5 before the cast rounds to the nearest microsecond: 0.0000019 s gives 2, where plain
// truncation would give 1.
void fijar(double segundos) { reloj_us = (uint64_t)(segundos * 1e6 + 0.5); }

int uso(void) {
    fprintf(stderr,
            "uso: tessarn-imagen cortina T SALIDA.png [--nombre1 TEXTO] [--nombre2 TEXTO] [--foto1 RUTA] "
            "[--foto2 RUTA] [--espectador] [--soltar S] [--escala N]\n"
            "     tessarn-imagen final RESULTADO T SALIDA.png [--foto RUTA] [--nombre TEXTO] [--fase F] [--escala N]\n"
            "     tessarn-imagen silbido SALIDA.wav\n");
    return 2;
}

// Owns the context and the back-end together: a non-null b means both are open, and the destructor
// closes them on whichever return path the caller takes.
struct Gl {
    BackendGl *b = nullptr;
    char error[256] = "";
    bool abrir(int escala) {
        // Read by Mesa's software rasteriser, so it has to be set before the context opens. The
        // final 0 keeps a value the user already exported.
        setenv("LP_NUM_THREADS", "1", 0);
        if (gl_contexto_abrir(0, error, sizeof error) < 0) return false;
        b = gl_crear(gl_contexto_funcion, escala, 0, error, sizeof error);
        // The destructor does nothing while b is null, so a context left without its back-end must
        // be closed here.
        if (!b) gl_contexto_cerrar();
        return b != nullptr;
    }
    ~Gl() {
        // The back-end goes first, while the context it was created on is still open.
        if (b) {
            gl_destruir(b);
            gl_contexto_cerrar();
        }
    }
};

// Common setup for both drawn screens. Settings and user folder come before packs_cargar because
// packs are found through them, and the clock hook is in place before a screen opens.
void preparar(void) {
    config_cargar(nullptr);
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", plataforma_carpeta_usuario());
    registro_nivel = 0;
    packs_cargar();
    pantallas_reloj = reloj;
    pantallas_con_opengl = con_opengl;
}

// Pack images load on worker threads: wait (at most 5 s) until every image the
// triangle list names has its texture.
void esperar_texturas(BackendGl *b) {
    // 500 tries with a 10 ms sleep make up the 5 s. Running out is not an error: the caller goes
    // on and draws with the textures that are ready.
    for (int intento = 0; intento < 500; intento++) {
        bool listas = true;
        uint32_t id = 0;
        // The call stands left of && so that every image is asked for on each pass, even after one
        // was found missing.
        for (int i = 0; hd_triangulos_tramo(i, &id, nullptr, nullptr); i++) listas = gl_textura_hd(b, id) && listas;
        if (listas) return;
        usleep(10000);
    }
}

// Waits for textures, clears video memory, runs the HD list and reads the presented frame back.
// Returns 0, or 1 if presenting or writing fails, which the commands pass on as exit code.
int escribir(BackendGl *b, int escala, const char *salida) {
    esperar_texturas(b);
    gl_rellenar(b, 0, 0, 1024, 512, 0);
    PrimitivaGpu ultima;
    memset(&ultima, 0, sizeof ultima);
    // The area corners are inclusive, so 319 and 239 cover the whole 320x240 picture.
    ultima.area_x2 = 319, ultima.area_y2 = 239;
    hd_tras_dma(b, &ultima);
    int w = 320 * escala, h = 240 * escala;
    PantallaGpu p{};
    p.ancho = 320, p.alto = 240;
    std::vector<uint8_t> filas((size_t)w * (size_t)h * 4);
    if (!gl_presentar_en_pixeles(b, &p, w, h, filas.data())) {
        fprintf(stderr, "tessarn-imagen: no se pudo presentar la pantalla\n");
        return 1;
    }
    // Byte 3 of each RGBA pixel is its alpha; forcing 255 keeps the PNG opaque whatever the
    // back-end left there.
    for (size_t i = 3; i < filas.size(); i += 4) filas[i] = 255;
    if (!stbi_write_png(salida, w, h, 4, filas.data(), w * 4)) {
        fprintf(stderr, "tessarn-imagen: no se pudo escribir %s\n", salida);
        return 1;
    }
    printf("imagen %dx%d\n", w, h);
    return 0;
}

// The first match wins. A name standing as the last word has no value after it, so it counts as
// absent and def is returned.
const char *opcion(int argc, char **argv, int desde, const char *nombre, const char *def) {
    for (int i = desde; i + 1 < argc; i++)
        if (!strcmp(argv[i], nombre)) return argv[i + 1];
    return def;
}
bool bandera(int argc, char **argv, int desde, const char *nombre) {
    for (int i = desde; i < argc; i++)
        if (!strcmp(argv[i], nombre)) return true;
    return false;
}

int cortina(int argc, char **argv) {
    if (argc < 4) return uso();
    double T = atof(argv[2]);
    int escala = atoi(opcion(argc, argv, 4, "--escala", "2"));
    const char *soltar = opcion(argc, argv, 4, "--soltar", nullptr);
    preparar();
    Gl gl;
    // A scale below 1, or text that atoi reads as 0, becomes 1. The call to escribir must repeat
    // the same clamp, or the picture size would not match the back-end.
    if (!gl.abrir(escala < 1 ? 1 : escala)) {
        printf("sin OpenGL: %s\n", gl.error);
        return 1;
    }
    // The screen opens at time zero, so T counts seconds from its opening.
    fijar(0);
    if (!cortina_abrir(opcion(argc, argv, 4, "--nombre1", ""), opcion(argc, argv, 4, "--nombre2", ""),
                       opcion(argc, argv, 4, "--foto1", nullptr), opcion(argc, argv, 4, "--foto2", nullptr),
                       bandera(argc, argv, 4, "--espectador"))) {
        fprintf(stderr, "tessarn-imagen: la cortina no se abrió\n");
        return 1;
    }
    // The release gets its own frame at S before the clock goes on to T: with S 3 and T 5 frames
    // run at 3 and 5. An S later than T is skipped, which keeps the clock from running backwards.
    if (soltar && atof(soltar) <= T) {
        fijar(atof(soltar));
        cortina_cuadro();
        cortina_soltar();
    }
    fijar(T);
    cortina_cuadro();
    return escribir(gl.b, escala < 1 ? 1 : escala, argv[3]);
}

int final(int argc, char **argv) {
    if (argc < 5) return uso();
    int resultado = atoi(argv[2]);
    double T = atof(argv[3]);
    int escala = atoi(opcion(argc, argv, 5, "--escala", "2"));
    int fase = atoi(opcion(argc, argv, 5, "--fase", "0"));
    preparar();
    Gl gl;
    if (!gl.abrir(escala < 1 ? 1 : escala)) {
        printf("sin OpenGL: %s\n", gl.error);
        return 1;
    }
    // A guest RAM holding only the phase byte; sp 0 so the screen never calls into a
    // game that is not there.
    static CpuContexto ctx{};
    std::vector<uint8_t> ram(RAM_TAMANO + 16), pad(SCRATCHPAD_TAMANO + 16);
    ctx.ram = ram.data();
    ctx.scratchpad = pad.data();
    ram[0x9B23A] = (uint8_t)fase;
    fijar(0);
    if (!final_empezar(resultado, opcion(argc, argv, 5, "--foto", nullptr), opcion(argc, argv, 5, "--nombre", ""))) {
        fprintf(stderr, "tessarn-imagen: la pantalla final no empezó\n");
        return 1;
    }
    // Two frames are run, T seconds apart. With T 2, phase 0 gives frames at 4 and 6 s, while
    // phases 12 and 13 give 0 and 2 s.
    double giro = (fase == 12 || fase == 13) ? 0 : 4;
    fijar(giro);
    final_cuadro(&ctx);
    fijar(giro + T);
    final_cuadro(&ctx);
    // The picture is taken before final_terminar ends the screen, and the result is kept so that
    // the ending also runs after a failed write.
    int r = escribir(gl.b, escala < 1 ? 1 : escala, argv[4]);
    final_terminar();
    return r;
}

// Appends the lowest byte first, as WAV needs on any host: 44100 (0xAC44) becomes 44 AC 00 00.
void poner32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; i++) s += (char)(v >> (8 * i));
}

int silbido(int argc, char **argv) {
    if (argc != 3) return uso();
    const int16_t *m = cortina_silbido();
    uint32_t datos = (uint32_t)SILBIDO_CUADROS * 4;
    std::string w = "RIFF";
    // The RIFF size leaves out its own 8-byte start: 36 remaining header bytes plus the samples.
    poner32(w, 36 + datos);
    w += "WAVEfmt ";
    poner32(w, 16);
    // Two 16-bit fields share one call, the first in the low half, giving bytes 01 00 02 00.
    poner32(w, 1 | 2u << 16);                  // PCM, stereo
    poner32(w, 44100);
    poner32(w, 44100 * 4);
    poner32(w, 4 | 16u << 16);                 // block 4 bytes, 16 bits
    w += "data";
    poner32(w, datos);
    for (int i = 0; i < 2 * SILBIDO_CUADROS; i++) w += (char)(m[i] & 0xFF), w += (char)((uint16_t)m[i] >> 8);
    FILE *f = fopen(argv[2], "wb");
    bool bien = f && fwrite(w.data(), 1, w.size(), f) == w.size();
    // fclose stands first so the file is closed even after a short write, and a failed flush
    // counts as failure.
    if (f) bien = fclose(f) == 0 && bien;
    if (!bien) {
        fprintf(stderr, "tessarn-imagen: no se pudo escribir %s\n", argv[2]);
        return 1;
    }
    printf("silbido %d cuadros\n", SILBIDO_CUADROS);
    return 0;
}

}  // namespace

// The three commands; -1 when the command is none of them.
int pantallas_imagen(int argc, char **argv) {
    // argv[1] is read unchecked because main has already refused fewer than three arguments.
    if (!strcmp(argv[1], "cortina")) return cortina(argc, argv);
    if (!strcmp(argv[1], "final")) return final(argc, argv);
    if (!strcmp(argv[1], "silbido")) return silbido(argc, argv);
    return -1;
}
