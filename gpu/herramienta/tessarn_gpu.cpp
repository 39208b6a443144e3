// tessarn-gpu: replays a GPU command stream through the command processor and the
// software rasterizer (or, with --gl, the OpenGL back-end on a context of its own) and
// writes the VRAM (raw 1 MB dump, as --volcar-vram does, and a BMP picture);
// generates seeded streams; measures the rasterizer's fill rate and the back-ends'
// frame times. With --gl, HD art for catalogued images comes from PNG files decoded on
// the loader threads, and the presented frame and the full-scale VRAM texture can be
// written as pictures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gpu/generador.h"
#include "gpu/gl.h"
#include "gpu/gl_contexto.h"
#include "gpu/gpu.h"
#include "gpu/gpu_nucleo.h"
#include "gpu/gpusoft.h"
#include "gpu/gl_interno.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"

// Parses the command line once in main, then takes one of three paths: a benchmark, the generator,
// or a replay. A replay reads its whole input into memory and starts the front. With --gl it binds
// an OpenGL back-end to the front's core and loads the HD catalogue and images before the first
// word is fed, then writes pictures once the stream has ended. The benchmarks skip the front,
// making cores of their own or calling the HD layer and back-end directly. Text parsing reaches
// the presenter through fin_de_cuadro, and the presenter finds its back-end and output target in
// salida_gl; main sets both and clears them before closing GL.
static const char USO[] =
    "uso: tessarn-gpu [--crudo] [--gl [--escala S] [--es] [--sin-fetch]] [--vram <volcado.raw>] [--imagen <vram.bmp>]"
    " [--pantalla <pantalla.bmp>] [--hd-catalogo <catalogo.txt> --zonas] <flujo|->\n"
    "     tessarn-gpu --gl [--escala S] --hd-catalogo <catalogo.txt> [--hd-imagen <id> <png>]..."
    " [--pantalla <pantalla.bmp> [--ventana <ancho>x<alto>]] [--objetivo <objetivo.bmp>] <flujo|->\n"
    "     tessarn-gpu --generar <semilla> [--cantidad N] [--clase mezcla|planos|gouraud|textura4|semi|lineas]"
    " [--salida <flujo.txt>]\n"
    "     tessarn-gpu --banco [--semilla S] [--ms M]\n"
    "     tessarn-gpu --banco-gl [--semilla S] [--cuadros N]\n"
    "     tessarn-gpu --banco-hd [--semilla S] [--ms M]\n"
    "     tessarn-gpu --banco-hd-dibujo [--cuadros N]\n";

// Returns the exit status so that main can write "return uso()". Status 2 stands for a bad command
// line, stream or image id; failed files and devices give 1.
static int uso() {
    fputs(USO, stderr);
    return 2;
}

// Appends to `out` without clearing it, so callers pass an empty string. A read error returns
// false but leaves whatever was read before it in `out`.
static bool leer_todo(const char *ruta, std::string *out) {
    FILE *f = strcmp(ruta, "-") == 0 ? stdin : fopen(ruta, "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    // fread returns 0 both at the end and on an error, so ferror tells them apart, and it has to
    // be asked before the file is closed.
    bool ok = !ferror(f);
    if (f != stdin) fclose(f);
    return ok;
}

// Takes 1 to 8 bare digits in either case, with no prefix. Eight digits fill 32 bits exactly, so
// the shift loses nothing. "1F" goes 1, then 1 << 4 | 15 = 31. On failure *v keeps its old value.
static bool hex32(const char *s, size_t n, uint32_t *v) {
    if (n == 0 || n > 8) return false;
    uint32_t r = 0;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        r = r << 4 | (uint32_t)d;
    }
    *v = r;
    return true;
}

// Text stream: "GP0 xxxxxxxx", "GP1 xxxxxxxx", "LEER n" (prints n GPUREAD words),
// "CUADRO" (the end of a frame: with --gl a present), a bare hexadecimal word (GP0),
// blank lines and '#' comments.
static void (*fin_de_cuadro)(void) = nullptr;
// Runs each line as soon as it is parsed. When a bad line returns -1, the commands above it have
// already changed the GPU's state.
static int correr_texto(const std::string &t) {
    size_t pos = 0;
    int num = 0;
    while (pos < t.size()) {
        size_t fin = t.find('\n', pos);
        // A last line without a newline ends at the text's end; pos then becomes size + 1 and the
        // loop stops.
        if (fin == std::string::npos) fin = t.size();
        std::string linea = t.substr(pos, fin - pos);
        pos = fin + 1;
        num++;
        // Cutting at '#' also allows a comment after a command. The error message below prints the
        // line already cut.
        size_t c = linea.find('#');
        if (c != std::string::npos) linea.resize(c);
        std::vector<std::string> campos;
        size_t i = 0;
        while (i < linea.size()) {
            // Counting '\r' as a separator lets CRLF files through; commas may part the fields
            // too.
            while (i < linea.size() && (linea[i] == ' ' || linea[i] == '\t' || linea[i] == '\r' || linea[i] == ','))
                i++;
            size_t j = i;
            while (j < linea.size() && !(linea[j] == ' ' || linea[j] == '\t' || linea[j] == '\r' || linea[j] == ','))
                j++;
            if (j > i) campos.push_back(linea.substr(i, j - i));
            i = j;
        }
        if (campos.empty()) continue;
        uint32_t v;
        const std::string &k = campos[0];
        if ((k == "GP0" || k == "gp0" || k == "GP1" || k == "gp1") && campos.size() == 2) {
            std::string h = campos[1];
            // "0x" is removed in this two-field form alone. A bare word goes to hex32 as it
            // stands, so "0xE1000000" on its own line is rejected.
            if (h.size() > 2 && h[0] == '0' && (h[1] == 'x' || h[1] == 'X')) h = h.substr(2);
            if (!hex32(h.data(), h.size(), &v)) goto malo;
            // The third character is the port digit: '0' in "GP0", '1' in "GP1".
            if (k[2] == '0')
                gpu_frente_gp0(v);
            else
                gpu_frente_gp1(v);
        } else if ((k == "LEER" || k == "leer") && campos.size() == 2) {
            // Text that is not a number gives 0 and prints nothing, as does a negative count. Each
            // read prints one line on stdout.
            long n = strtol(campos[1].c_str(), nullptr, 10);
            for (long m = 0; m < n; m++) printf("%08X\n", gpu_leer_gpuread());
        } else if ((k == "CUADRO" || k == "cuadro") && campos.size() == 1) {
            // The hook is null without --gl, so the same stream replays in software with its
            // CUADRO lines ignored.
            if (fin_de_cuadro) fin_de_cuadro();
        } else if (campos.size() == 1 && hex32(k.data(), k.size(), &v)) {
            gpu_frente_gp0(v);
        } else {
            goto malo;
        }
        continue;
    // Reached by goto alone; a good line has already left through the continue above.
    malo:
        fprintf(stderr, "tessarn-gpu: línea %d no válida: %s\n", num, linea.c_str());
        return -1;
    }
    return 0;
}

// Sends every word to GP0, in the host's byte order, so a raw file cannot carry GP1 commands. One
// to three bytes left at the end are dropped: 10 bytes give 2 words.
static void correr_crudo(const std::string &t) {
    for (size_t i = 0; i + 4 <= t.size(); i += 4) {
        uint32_t v;
        memcpy(&v, t.data() + i, 4);
        gpu_frente_gp0(v);
    }
}

// Widens 5 bits to 8 by repeating the top three bits at the bottom, so the range's ends are kept:
// 0 stays 0, 16 gives 128 | 4 = 132, and 31 gives 248 | 7 = 255.
static inline uint8_t a8(uint32_t c5) { return (uint8_t)(c5 << 3 | c5 >> 2); }

// 24-bit BMP, rows bottom-up; `rgb` gives a pixel as R, G, B bytes.
template <typename F>
static int escribir_bmp(const char *ruta, int ancho, int alto, F rgb) {
    FILE *f = fopen(ruta, "wb");
    if (!f) return -1;
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes (15 +
    // 3) & ~3 = 16.
    uint32_t fila = ((uint32_t)ancho * 3 + 3) & ~3u, datos = fila * (uint32_t)alto;
    uint8_t cab[54] = {'B', 'M'};
    // memcpy because offsets such as 2 and 10 are not aligned for a 32-bit store.
    auto poner32 = [&](int o, uint32_t v) { memcpy(cab + o, &v, 4); };
    // The pixels start at byte 54, after a 14-byte file header and a 40-byte information header.
    // Header fields not set here stay zero from the initialiser.
    poner32(2, 54 + datos);
    poner32(10, 54);
    poner32(14, 40);
    poner32(18, (uint32_t)ancho);
    poner32(22, (uint32_t)alto);
    // One plane and 24 bits per pixel. Both are 16-bit fields whose high bytes are already zero.
    cab[26] = 1;
    cab[28] = 24;
    poner32(34, datos);
    fwrite(cab, 1, 54, f);
    // One row buffer serves the whole picture. The loop writes ancho * 3 bytes at most, so the
    // padding stays zero.
    std::vector<uint8_t> b(fila, 0);
    for (int y = alto - 1; y >= 0; y--) {
        for (int x = 0; x < ancho; x++) {
            uint8_t c[3];
            rgb(x, y, c);
            // BMP stores blue first, so the R, G, B order given by `rgb` is reversed here.
            b[x * 3] = c[2];
            b[x * 3 + 1] = c[1];
            b[x * 3 + 2] = c[0];
        }
        fwrite(b.data(), 1, fila, f);
    }
    return fclose(f) == 0 ? 0 : -1;
}

// Shows all of VRAM as 16-bit pixels with red in the low five bits; bit 15 is ignored. 0x7C1F has
// red 31, green 0, blue 31 and comes out as 255, 0, 255. Areas that hold textures of other depths
// are drawn the same way.
static int bmp_vram(const char *ruta) {
    const uint16_t *v = gpu_vram();
    return escribir_bmp(ruta, GPU_VRAM_ANCHO, GPU_VRAM_ALTO, [&](int x, int y, uint8_t *c) {
        uint16_t p = v[y * GPU_VRAM_ANCHO + x];
        c[0] = a8(p & 31);
        c[1] = a8((p >> 5) & 31);
        c[2] = a8((p >> 10) & 31);
    });
}

// Draws the frame the front describes, without a GL back-end's upscaling. main clears its path
// when GL has already written the presented picture.
static int bmp_pantalla(const char *ruta) {
    MarcoGpu m;
    gpu_frente_marco(&m);
    const uint8_t *base = (const uint8_t *)m.pixeles;
    return escribir_bmp(ruta, m.ancho, m.alto, [&](int x, int y, uint8_t *c) {
        // `paso` counts bytes, not pixels, hence the byte pointer.
        const uint8_t *fila = base + (size_t)y * (size_t)m.paso;
        // In mode 2 a pixel is three bytes already in R, G, B order; otherwise it is a 16-bit word
        // unpacked as in bmp_vram.
        if (m.modo == 2) {
            memcpy(c, fila + x * 3, 3);
        } else {
            uint16_t p;
            memcpy(&p, fila + x * 2, 2);
            c[0] = a8(p & 31);
            c[1] = a8((p >> 5) & 31);
            c[2] = a8((p >> 10) & 31);
        }
    });
}

// HD catalogue, one image a line: id, depth (4, 8, 16), width in VRAM words, height, a
// file of its 16-bit pixels, then optionally CLUT x, y, entries and flags (bit 0
// alpha, bit 1 indexed, bit 2 sharp text, bits 4-7 neutral quadrants). With entries
// the CLUT's pixels follow the image's in the file. '#' starts a comment line.
static std::vector<uint32_t> ids_catalogo;

// Stops at the first bad line or refused registration and returns -1; entries registered before it
// stay. The ids are also kept in ids_catalogo, against which main checks each --hd-imagen.
static int cargar_catalogo(const char *ruta) {
    FILE *f = fopen(ruta, "r");
    if (!f) {
        fprintf(stderr, "tessarn-gpu: no se pudo leer %s\n", ruta);
        return -1;
    }
    char linea[1200];
    int numero = 0, r = 0;
    while (r == 0 && fgets(linea, sizeof linea, f)) {
        numero++;
        unsigned id = 0, prof = 0, ancho = 0, alto = 0, cx = 0, cy = 0, n = 0, banderas = 0;
        char archivo[1024];
        // strspn gives the index of the first character that is not blank; a NUL there means the
        // line is empty.
        if (linea[0] == '#' || linea[strspn(linea, " \t\r\n")] == 0) continue;
        int campos = sscanf(linea, "%u %u %u %u %1023s %u %u %u %u", &id, &prof, &ancho, &alto, archivo, &cx, &cy, &n,
                            &banderas);
        std::string datos;
        // Computed before the fields are checked, but used to size anything only once the ranges
        // below have passed.
        size_t pixeles = (size_t)ancho * alto;
        // Five fields mean no CLUT and eight or nine a full one; six or seven would leave it half
        // given and are refused. The file is read only after the ranges hold. A 16 x 32 image with
        // 16 CLUT entries needs 2 * (512 + 16) = 1056 bytes, and any bytes beyond that are
        // ignored.
        bool bien = campos >= 5 && id && (prof == 4 || prof == 8 || prof == 16) && ancho >= 1 && ancho <= 1024 &&
                    alto >= 1 && alto <= 512 && n <= 256 && (campos == 5 || campos >= 8) && leer_todo(archivo, &datos) &&
                    datos.size() >= 2 * (pixeles + n);
        if (!bien) {
            fprintf(stderr, "tessarn-gpu: %s:%d: entrada de catálogo no válida\n", ruta, numero);
            r = -1;
            break;
        }
        // The bytes are copied into a vector of 16-bit values, which gives the hash and the
        // registration properly aligned pixels.
        std::vector<uint16_t> p(pixeles + n);
        memcpy(p.data(), datos.data(), 2 * p.size());
        EntradaCatalogoHd e;
        // Zeroing first leaves the CLUT count and hash at 0 for an image without one.
        memset(&e, 0, sizeof e);
        e.imagen = id;
        e.huella = hd_huella_pixeles(p.data(), (int32_t)ancho, (int32_t)alto, (int32_t)ancho);
        e.ancho = (uint16_t)ancho;
        e.alto = (uint16_t)alto;
        e.profundidad = (uint8_t)prof;
        // The flags are read as decimal. 19 is 16 + 2 + 1: alpha and indexed set, sharp text
        // clear, and a neutral quadrant mask of 1.
        e.alfa = banderas & 1;
        e.indexada = (banderas >> 1) & 1;
        e.nitida = (banderas >> 2) & 1;
        e.cuadrantes_neutros = (banderas >> 4) & 15;
        if (n) {
            e.entradas_clut = (uint16_t)n;
            // The CLUT is hashed as a picture n pixels wide and one row high, starting right after
            // the image's own pixels.
            e.huella_clut = hd_huella_pixeles(p.data() + pixeles, (int32_t)n, 1, (int32_t)n);
        }
        if (hd_registrar_imagen(&e, p.data(), (int32_t)ancho) < 0) r = -1;
        ids_catalogo.push_back(id);
    }
    fclose(f);
    return r;
}

// The first call, with no buffer, gives the count; the second fills a vector of that size. Each
// zone becomes one line of eight numbers on stdout.
static void listar_zonas() {
    int n = hd_listar_zonas(nullptr, 0);
    std::vector<ZonaHdListada> z((size_t)n);
    hd_listar_zonas(z.data(), n);
    for (const ZonaHdListada &a : z)
        printf("%u %u %u %u %u %u %u %u\n", a.x, a.y, a.ancho, a.alto, a.profundidad, a.imagen, a.fila_inicio,
               a.alto_total);
}

// Feeds a core directly, without the front, so the benchmarks can time a core of their own. Port 0
// goes to GP0 and any other to GP1.
static void correr_flujo(GpuEstado *g, const FlujoGpu *f) {
    for (size_t i = 0; i < f->cantidad; i++) {
        if (f->palabras[i].puerto == 0)
            gpu_nucleo_gp0(g, f->palabras[i].palabra);
        else
            gpu_nucleo_gp1(g, f->palabras[i].palabra);
    }
}

// Uses one core for every class, so each run starts from the VRAM and drawing state left by the
// one before. The time covers command processing as well as filling.
static int banco(uint32_t semilla, int ms) {
    GpuEstado *g = gpu_nucleo_crear();
    if (!g) return 1;
    static const ClaseFlujo clases[] = {GEN_PLANOS, GEN_GOURAUD, GEN_TEXTURA4, GEN_SEMI, GEN_LINEAS};
    for (ClaseFlujo c : clases) {
        FlujoGpu f = {};
        gpu_generar_flujo(&f, semilla, 2000, c);
        uint64_t pixeles = 0, vueltas = 0;
        auto t0 = std::chrono::steady_clock::now();
        double segundos = 0;
        do {
            // gpusoft_pixeles is a running total, so each lap adds only its difference.
            uint64_t antes = gpusoft_pixeles;
            correr_flujo(g, &f);
            pixeles += gpusoft_pixeles - antes;
            vueltas++;
            // The clock is checked after a whole lap, so each class runs at least once, even with
            // --ms 0.
            segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        } while (segundos * 1000.0 < ms);
        printf("%-9s %8.1f Mpíxeles/s (%llu píxeles en %.1f ms, %llu vueltas)\n", gpu_nombres_clase[c],
               pixeles / segundos / 1e6, (unsigned long long)pixeles, segundos * 1000.0, (unsigned long long)vueltas);
        gpu_flujo_liberar(&f);
    }
    // A typical frame: a few thousand mixed primitives at 320x240.
    FlujoGpu f = {};
    gpu_generar_flujo(&f, semilla, 3000, GEN_MEZCLA);
    // The best of several runs: a loaded machine slows some, never speeds any.
    uint64_t vueltas = 0;
    // Times here are in milliseconds. 1e30 is a starting value that the first measured lap
    // replaces.
    double total = 0, mejor = 1e30;
    do {
        auto t0 = std::chrono::steady_clock::now();
        correr_flujo(g, &f);
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1000.0;
        total += t;
        if (t < mejor) mejor = t;
        // At least five laps are run, and more until their summed time reaches `ms`.
        vueltas++;
    } while (vueltas < 5 || total < ms);
    printf("cuadro típico: 3000 pasos en %.3f ms (mejor de %llu vueltas; media %.3f ms; un cuadro dura 16.683 ms)\n",
           mejor, (unsigned long long)vueltas, total / (double)vueltas);
    gpu_flujo_liberar(&f);
    gpu_nucleo_destruir(g);
    return 0;
}

// The OpenGL back-end on a context of its own, bound to the front's core in MIXTO:
// the dumps are then its 1x read-back.
// The HD layer's upload scan: a 5000-image catalogue over 1, 16 or 64 distinct widths,
// uploads of noise (the scan's full cost: nothing matches) of three sizes; the best of
// several runs in microseconds per upload.
static int banco_hd(uint32_t semilla, int ms) {
    // ANCHOS holds how many distinct widths the catalogue has, not the widths themselves. `m` has
    // 128 * 128 pixels, enough for the largest image made below, 67 x 64.
    static const int ANCHOS[3] = {1, 16, 64}, LADOS[3][2] = {{64, 64}, {256, 256}, {1024, 512}};
    std::vector<uint16_t> ruido((size_t)1024 * 512), m((size_t)128 * 128);
    // Captures the seed by reference, so every call moves it on and one seed repeats the whole
    // run. The shift drops the generator's lowest bits, which have the shortest periods.
    auto azar = [&semilla]() {
        semilla = semilla * 1103515245u + 12345u;
        return (uint16_t)(semilla >> 8);
    };
    for (auto &p : ruido) p = azar();
    for (int a : ANCHOS) {
        // Starts each width set from an empty catalogue; otherwise the images of the last set
        // would add to the scan.
        hd_reiniciar_catalogo();
        for (int i = 0; i < 5000; i++) {
            // Widths run from 4 to 3 + a and heights from 8 to 64. With a = 16, image 100 is 4 + 4
            // = 8 wide and 8 + 43 = 51 high.
            int w = 4 + i % a, h = 8 + i % 57;
            for (int k = 0; k < w * h; k++) m[(size_t)k] = azar();
            EntradaCatalogoHd e;
            memset(&e, 0, sizeof e);
            e.imagen = (uint32_t)i + 1;
            e.huella = hd_huella_pixeles(m.data(), w, h, w);
            e.ancho = (uint16_t)w;
            e.alto = (uint16_t)h;
            e.profundidad = 16;
            hd_registrar_imagen(&e, m.data(), w);
        }
        for (const auto &l : LADOS) {
            double mejor = 1e30, total = 0;
            int vueltas = 0;
            do {
                auto t0 = std::chrono::steady_clock::now();
                // The full-size upload has to start at 0,0 to fit the 1024 x 512 VRAM. The smaller
                // ones go to 300,100, where even 256 x 256 ends at 555,355.
                hd_al_subir_vram(l[0] == 1024 ? 0 : 300, l[1] == 512 ? 0 : 100, l[0], l[1], ruido.data());
                double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e6;
                total += t;
                mejor = t < mejor ? t : mejor;
                vueltas++;
            } while (total < ms * 1000.0 || (ms > 0 && vueltas < 3));  // --ms 0: one run each
            printf("hd %2d anchos %4dx%-3d %10.1f us por subida (mejor de %d)\n", a, l[0], l[1], mejor, vueltas);
        }
    }
    hd_reiniciar_catalogo();
    return 0;
}

// Opens the context first, since the back-end is created through its function loader. On failure
// nothing stays open and null is returned; on success the caller must destroy the back-end and
// then close the context.
static BackendGl *abrir_gl(int escala, int es, int fetch) {
    char error[256] = "";
    if (gl_contexto_abrir(es, error, sizeof error) < 0) {
        fprintf(stderr, "tessarn-gpu: sin contexto GL: %s\n", error);
        return nullptr;
    }
    BackendGl *b = gl_crear(gl_contexto_funcion, escala, es ? 1 : 0, error, sizeof error);
    if (!b) {
        fprintf(stderr, "tessarn-gpu: sin backend OpenGL: %s\n", error);
        gl_contexto_cerrar();
        return nullptr;
    }
    if (!fetch) gl_fijar_fetch(b, 0);
    return b;
}

// The order matters: the core is unbound first so that it cannot call a destroyed back-end, and
// the context closes last because freeing GL objects needs it.
static void cerrar_gl(BackendGl *b) {
    if (gpu_nucleo_actual()) gpu_nucleo_enlazar(gpu_nucleo_actual(), nullptr, 0);
    gl_destruir(b);
    gl_contexto_cerrar();
}

// The same generated frames in software and in OpenGL at scales 1, 2 and 4, desktop
// and ES: milliseconds per frame (the GPU waited for), batches, copies and loads.
static int banco_gl(uint32_t semilla, int cuadros) {
    registro_nivel = 0;
    // Frame i is generated from semilla + i. The same streams are then replayed in every
    // configuration, so the times can be compared.
    std::vector<FlujoGpu> flujos((size_t)cuadros);
    for (int i = 0; i < cuadros; i++) {
        flujos[(size_t)i] = {};
        gpu_generar_flujo(&flujos[(size_t)i], semilla + (uint32_t)i, 3000, GEN_MEZCLA);
    }
    GpuEstado *g = gpu_nucleo_crear();
    if (!g) return 1;
    auto t0 = std::chrono::steady_clock::now();
    for (const FlujoGpu &f : flujos) correr_flujo(g, &f);
    double ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1000.0;
    printf("software      %7.3f ms por cuadro\n", ms / cuadros);
    gpu_nucleo_destruir(g);
    for (int es = 0; es <= 1; es++)
        for (int escala : {1, 2, 4}) {
            BackendGl *b = abrir_gl(escala, es, 1);
            if (!b) return 1;
            // GL only queues work, so without glFinish the clock would measure submission rather
            // than drawing. It is fetched again for each context and skipped if the loader has
            // none.
            void (*terminar)(void) = (void (*)(void))gl_contexto_funcion("glFinish");
            g = gpu_nucleo_crear();
            FuncionesBackend fb;
            gl_funciones(b, &fb);
            gpu_nucleo_enlazar(g, &fb, GPU_MODO_MIXTO);
            gl_fijar_variantes(b, 1);
            correr_flujo(g, &flujos[0]);  // variants compiled, buffers warm
            gl_reiniciar_presente(b);
            // Waits for the warm-up frame, so that its work does not spill into the timed part.
            if (terminar) terminar();
            // These counters run on across configurations, so their values are saved here and
            // subtracted when printing. A batch count going from 40 to 240 over 20 frames prints
            // 10.0.
            uint32_t lotes = gl_lotes, copias = gl_copias_vram, cargas = gl_cargas_vram, exactas = gl_exactas;
            t0 = std::chrono::steady_clock::now();
            for (const FlujoGpu &f : flujos) {
                correr_flujo(g, &f);
                gl_reiniciar_presente(b);
            }
            if (terminar) terminar();
            ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1000.0;
            printf("%s %dx   %7.3f ms por cuadro · %.1f lotes · %.1f copias · %.1f cargas · %.1f exactas por cuadro\n",
                   es ? "gles" : "gl  ", escala, ms / cuadros, (gl_lotes - lotes) / (double)cuadros,
                   (gl_copias_vram - copias) / (double)cuadros, (gl_cargas_vram - cargas) / (double)cuadros,
                   (gl_exactas - exactas) / (double)cuadros);
            // The core lets go of the back-end before either is destroyed, and the context
            // outlives both.
            gpu_nucleo_enlazar(g, nullptr, 0);
            gpu_nucleo_destruir(g);
            gl_destruir(b);
            gl_contexto_cerrar();
        }
    for (FlujoGpu &f : flujos) gpu_flujo_liberar(&f);
    return 0;
}

// HD benchmark art: 64 x 64 gradients, one per id.
static uint8_t arte_banco[64 * 64 * 4];
// Fills and returns one static buffer, so a result lasts only until the next call, whatever the
// id.
static const uint8_t *arte_directo(IdImagenHd id, int32_t *w, int32_t *h) {
    for (int i = 0; i < 64 * 64; i++) {
        uint8_t *p = arte_banco + i * 4;
        // Red wraps every 64 pixels and so follows x; green follows the row; blue depends on the
        // id. Pixel x = 10, y = 2 has i = 138: red 552 mod 256 = 40, green 138 / 16 = 8.
        p[0] = (uint8_t)(i * 4), p[1] = (uint8_t)(i / 16), p[2] = (uint8_t)(id * 40), p[3] = 255;
    }
    *w = *h = 64;
    return arte_banco;
}
// Returns a malloc'ed copy, which outlives the next call to arte_directo, or null when memory runs
// out. The size is set in either case.
static uint8_t *arte_hilo(IdImagenHd id, int32_t *w, int32_t *h) {
    const uint8_t *p = arte_directo(id, w, h);
    uint8_t *copia = (uint8_t *)malloc(sizeof arte_banco);
    if (copia) memcpy(copia, p, sizeof arte_banco);
    return copia;
}
static int todas_diferibles(IdImagenHd) { return 1; }

// A frame of 500 textured rectangles with HD replacements (runs of one image in one
// drawing area), warm cache; then a cold start of 64 images loaded on workers.
static int banco_hd_dibujo(int cuadros) {
    registro_nivel = 0;
    // Gives the back-end its log, clock and thread functions; the cold start below needs the
    // threads to load images and the clock to time them.
    ServiciosGl sv = {registro_escribir, plataforma_microsegundos, plataforma_hilo_lanzar, plataforma_hilo_esperar};
    gl_fijar_servicios(&sv);
    for (int escala : {1, 2, 4}) {
        BackendGl *b = abrir_gl(escala, 0, 1);
        if (!b) return 1;
        void (*terminar)(void) = (void (*)(void))gl_contexto_funcion("glFinish");
        // The warm measurement uses the direct provider alone, so the threaded one is cleared
        // first.
        hd_fijar_proveedor(nullptr, nullptr);
        hd_fijar_proveedor_directo(arte_directo);
        auto cuadro = [&]() {
            for (int i = 0; i < 500; i++) {
                PrimitivaGpu p;
                memset(&p, 0, sizeof p);
                p.tipo = GPU_RECTANGULO;
                p.texturada = p.cruda = 1;
                p.profundidad = 2;
                p.fila_omitida = 0xFF;
                // The drawing area is the whole VRAM, with inclusive limits.
                p.area_x2 = 1023, p.area_y2 = 511;
                // Lays out a grid of 25 per row, 40 pixels apart across and 24 down. The last, i =
                // 499, lands at 960,456, so its 16 x 16 square still fits the area.
                p.vertices[0].x = (int16_t)(i % 25 * 40), p.vertices[0].y = (int16_t)(i / 25 * 24);
                p.ancho = p.alto = 16;
                ReemplazoHd r;
                memset(&r, 0, sizeof r);
                // Runs of 63 rectangles share an image: i = 0 to 62 use image 1, 63 starts image
                // 2, and the last run uses image 8.
                r.imagen = 1 + (uint32_t)i / 63;
                r.ancho = r.alto = 16;
                // A texture of 0 means the art is not available yet; the rectangle is then queued
                // with no replacement.
                uint32_t t = gl_textura_hd(b, r.imagen);
                // The corner coordinates are inclusive, so 16 pixels end at + 15.
                gl_encolar_primitiva(b, &p, p.vertices[0].x, p.vertices[0].y, p.vertices[0].x + 15,
                                     p.vertices[0].y + 15, t, t ? &r : nullptr);
            }
            gl_reiniciar_presente(b);
        };
        cuadro();  // textures loaded, variants compiled
        if (terminar) terminar();
        uint32_t lotes = gl_lotes;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < cuadros; i++) cuadro();
        if (terminar) terminar();
        double ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1000.0;
        printf("hd %dx   %7.3f ms por cuadro · %.1f lotes por cuadro (500 rectángulos HD)\n", escala, ms / cuadros,
               (gl_lotes - lotes) / (double)cuadros);
        // The cold start is measured once, at the first scale. It begins by emptying the HD cache,
        // since the warm frames have filled it.
        if (escala == 1) {
            // Cold start: 64 deferrable images asked for every frame until all are in.
            gl_liberar_cache_hd(b);
            hd_fijar_proveedor(arte_hilo, todas_diferibles);
            // `peor` is the longest loading time summed over one frame, `llamada` the longest of a
            // single call.
            uint64_t peor = 0, llamada = 0;
            int n = 0, listas = 0;
            // `listas` is counted afresh each frame, so the loop ends when all 64 textures are
            // available in the same frame, or after 10000 frames.
            for (; n < 10000 && listas < 64; n++) {
                gl_reiniciar_presente(b);
                listas = 0;
                for (uint32_t id = 100; id < 164; id++) {
                    // tiempo_cargas adds up within a frame, so the difference around a call is the
                    // cost of that call.
                    uint64_t antes = b->tiempo_cargas;
                    listas += gl_textura_hd(b, id) != 0;
                    if (b->tiempo_cargas - antes > llamada) llamada = b->tiempo_cargas - antes;
                }
                if (b->tiempo_cargas > peor) peor = b->tiempo_cargas;
                // Stands in for the rest of a frame and gives the workers time to decode.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            printf("arranque en frío: 64 imágenes en %d cuadros · carga en el hilo principal hasta %llu µs por cuadro"
                   " (tope 4000; la llamada más larga %llu µs)\n",
                   n, (unsigned long long)peor, (unsigned long long)llamada);
        }
        gl_destruir(b);
        gl_contexto_cerrar();
    }
    // Leaves neither provider pointing at the benchmark's functions.
    hd_fijar_proveedor(nullptr, nullptr);
    hd_fijar_proveedor_directo(nullptr);
    return 0;
}

// HD art of the replay: PNG files by id, decoded on the loader threads.
struct ImagenHdArchivo {
    uint32_t id;
    // Points into argv, which lasts as long as the program, so nothing is copied or freed.
    const char *ruta;
};
// Filled while main parses its arguments and not changed afterwards, so loader threads can search
// it without a lock.
static std::vector<ImagenHdArchivo> imagenes_hd;

// The first entry wins if an id was given twice. An id not on the list returns null.
static uint8_t *cargar_png(IdImagenHd id, int32_t *w, int32_t *h) {
    for (const ImagenHdArchivo &i : imagenes_hd)
        if (i.id == id) return imagen_cargar(i.ruta, w, h);
    return nullptr;
}
// Answers 1 for exactly the ids that cargar_png can find.
static int png_diferible(IdImagenHd id) {
    for (const ImagenHdArchivo &i : imagenes_hd)
        if (i.id == id) return 1;
    return 0;
}

// Every image loaded before the replay, so the first primitive already draws it.
static int precargar_hd(BackendGl *b) {
    // The services go in before the first request, because deferred loading needs the thread
    // functions.
    ServiciosGl sv = {registro_escribir, plataforma_microsegundos, plataforma_hilo_lanzar, plataforma_hilo_esperar};
    gl_fijar_servicios(&sv);
    hd_fijar_proveedor(cargar_png, png_diferible);
    for (const ImagenHdArchivo &i : imagenes_hd) {
        int32_t w = 0, h = 0;
        // Asks for the size only to catch an unreadable file at once and by name; otherwise it
        // would show up as a timeout in the loop below.
        if (imagen_tamano(i.ruta, &w, &h) < 0) {
            fprintf(stderr, "tessarn-gpu: no se pudo leer la imagen HD %s\n", i.ruta);
            return -1;
        }
        uint32_t t = 0;
        // Polls with 1 ms sleeps, so an image that never arrives is given up after at least 30
        // seconds.
        for (int n = 0; n < 30000 && !t; n++) {
            gl_reiniciar_presente(b);  // the per-frame load cap starts again
            t = gl_textura_hd(b, i.id);
            if (!t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!t) {
            fprintf(stderr, "tessarn-gpu: la imagen HD %s (id %u) no se cargó\n", i.ruta, i.id);
            return -1;
        }
    }
    return 0;
}

// The presented frame: an output framebuffer of the window's size, presented as the
// front does at every vblank (display area, sharp text, triangle list, final image).
struct SalidaGl {
    // Null until main has a back-end ready, which makes presentar_gl do nothing.
    BackendGl *b = nullptr;
    int ancho = 0, alto = 0;  // 0: the display's size times the scale
    uint32_t textura = 0, fbo = 0;
    // The size of the current target, compared with the wanted one to decide when to make a new
    // one.
    int tw = 0, th = 0;
};
// Global because fin_de_cuadro is a plain function pointer with no arguments.
static SalidaGl salida_gl;

// Runs at every CUADRO line and once more after the stream when --pantalla asks for the picture.
static void presentar_gl(void) {
    SalidaGl &s = salida_gl;
    BackendGl *b = s.b;
    if (!b) return;
    PantallaGpu p;
    gpu_nucleo_leer_pantalla(gpu_nucleo_actual(), &p);
    // A window size from --ventana is used as given. Otherwise the display is multiplied by the
    // scale, so 320 x 240 at scale 2 gives 640 x 480, and the target follows changes of display
    // mode.
    int w = s.ancho > 0 ? s.ancho : (int)p.ancho * b->escala, h = s.alto > 0 ? s.alto : (int)p.alto * b->escala;
    FuncionesGl &gl = b->gl;
    if (w != s.tw || h != s.th) {
        // Both names are 0 on the first call, when there is nothing to delete.
        if (s.fbo) gl.DeleteFramebuffers(1, &s.fbo);
        if (s.textura) gl.DeleteTextures(1, &s.textura);
        s.fbo = gl_crear_destino(b, w, h, &s.textura);
        s.tw = w, s.th = h;
    }
    gl_tras_dma(b);
    gl_presentar_como_frente(b, &p, s.fbo, w, h);
    // Presenting changes GL bindings, so the back-end must not go on trusting the ones it
    // remembers.
    gl_invalidar_enlaces(b);
}

// RGBA8 rows of a framebuffer, written as a BMP; GL's row 0 is the picture's top when
// arriba is set (the VRAM texture), its bottom otherwise (a presented frame).
static int bmp_fbo(BackendGl *b, uint32_t fbo, int w, int h, bool arriba, const char *ruta) {
    std::vector<uint8_t> px((size_t)w * (size_t)h * 4);
    FuncionesGl &gl = b->gl;
    // Primitives still waiting in the batch would be missing from the picture, so they are drawn
    // before the read.
    gl_vaciar_lote(b);
    gl.BindFramebuffer(GLV_FRAMEBUFFER, fbo);
    gl.PixelStorei(GLV_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, w, h, GLV_RGBA, GLV_UNSIGNED_BYTE, px.data());
    // The framebuffer was bound behind the back-end's back, so its remembered bindings no longer
    // hold.
    gl_invalidar_enlaces(b);
    return escribir_bmp(ruta, w, h, [&](int x, int y, uint8_t *c) {
        // escribir_bmp counts y from the picture's top. For a presented frame 480 high, y = 0
        // therefore reads GL row 479. Alpha is left out.
        memcpy(c, &px[((size_t)(arriba ? y : h - 1 - y) * w + x) * 4], 3);
    });
}

// Returns 0 on success, 1 when a file, device or write fails, and 2 for wrong usage, a bad stream
// or an HD image the catalogue lacks.
int main(int argc, char **argv) {
    const char *vram = nullptr, *imagen = nullptr, *pantalla = nullptr, *entrada = nullptr, *salida = nullptr,
               *catalogo = nullptr, *objetivo = nullptr;
    int ventana_ancho = 0, ventana_alto = 0;
    bool crudo = false, zonas = false, generar = false, hacer_banco = false, hacer_banco_gl = false, hacer_banco_hd = false, hacer_banco_hd_dibujo = false, con_gl = false, es = false,
         fetch = true;
    int escala = 1, cuadros = 20;
    uint32_t semilla = 1, cantidad = 1000;
    int ms = 300;
    ClaseFlujo clase = GEN_MEZCLA;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // True when a value follows. An option that lacks its value matches no branch of its own
        // and falls through to the usage message.
        bool hay = i + 1 < argc;
        if (a == "--crudo") crudo = true;
        else if (a == "--vram" && hay) vram = argv[++i];
        else if (a == "--gl") con_gl = true;
        else if (a == "--hd-catalogo" && hay) catalogo = argv[++i];
        else if (a == "--hd-imagen" && i + 2 < argc) {
            // Base 0 accepts decimal and 0x. An empty id, trailing characters, zero and anything
            // above 32 bits are refused; the catalogue does not accept id 0 either.
            char *fin = nullptr;
            unsigned long id = strtoul(argv[i + 1], &fin, 0);
            if (!*argv[i + 1] || *fin || id == 0 || id > 0xFFFFFFFFul) return uso();
            imagenes_hd.push_back({(uint32_t)id, argv[i + 2]});
            i += 2;
        } else if (a == "--objetivo" && hay) objetivo = argv[++i];
        else if (a == "--ventana" && hay) {
            // "640x480" gives 640 and 480; each side must lie between 1 and 8192.
            if (sscanf(argv[++i], "%dx%d", &ventana_ancho, &ventana_alto) != 2 || ventana_ancho < 1 ||
                ventana_alto < 1 || ventana_ancho > 8192 || ventana_alto > 8192)
                return uso();
        }
        else if (a == "--zonas") zonas = true;
        else if (a == "--es") es = true;
        else if (a == "--sin-fetch") fetch = false;
        else if (a == "--escala" && hay) escala = atoi(argv[++i]);
        else if (a == "--cuadros" && hay) cuadros = atoi(argv[++i]);
        else if (a == "--banco-gl") hacer_banco_gl = true;
        else if (a == "--banco-hd") hacer_banco_hd = true;
        else if (a == "--banco-hd-dibujo") hacer_banco_hd_dibujo = true;
        else if (a == "--imagen" && hay) imagen = argv[++i];
        else if (a == "--pantalla" && hay) pantalla = argv[++i];
        else if (a == "--generar" && hay) {
            // Shares its variable with --semilla, so the later of the two on the command line
            // wins.
            generar = true;
            semilla = (uint32_t)strtoul(argv[++i], nullptr, 0);
        } else if (a == "--semilla" && hay) semilla = (uint32_t)strtoul(argv[++i], nullptr, 0);
        else if (a == "--cantidad" && hay) cantidad = (uint32_t)strtoul(argv[++i], nullptr, 0);
        else if (a == "--ms" && hay) ms = atoi(argv[++i]);
        else if (a == "--salida" && hay) salida = argv[++i];
        else if (a == "--clase" && hay) {
            // Searches the generator's table of names; reaching GEN_CLASES means no class has that
            // name.
            std::string n = argv[++i];
            int k = 0;
            while (k < GEN_CLASES && n != gpu_nombres_clase[k]) k++;
            if (k == GEN_CLASES) return uso();
            clase = (ClaseFlujo)k;
        } else if (a == "--banco") hacer_banco = true;
        else if (a.size() > 1 && a[0] == '-' && a != "-") return uso();
        else if (!entrada) entrada = argv[i];
        else return uso();
    }
    // The benchmarks need no stream. If several are asked for, the first in this order runs alone.
    if (hacer_banco) return banco(semilla, ms);
    if (hacer_banco_hd) return banco_hd(semilla, ms);
    if (hacer_banco_gl) return banco_gl(semilla, cuadros < 1 ? 1 : cuadros);
    if (hacer_banco_hd_dibujo) return banco_hd_dibujo(cuadros < 1 ? 1 : cuadros);
    if (generar) {
        FlujoGpu f = {};
        gpu_generar_flujo(&f, semilla, cantidad, clase);
        FILE *o = salida ? fopen(salida, "wb") : stdout;
        // A generator error is caught here too, before any text is written.
        if (!o || f.error) {
            fprintf(stderr, "tessarn-gpu: no se pudo escribir el flujo\n");
            return 1;
        }
        int r = gpu_flujo_escribir_texto(&f, o);
        // Buffered text may reach the disk only at fclose, so a failure there counts as a failed
        // write. stdout is left open.
        if (o != stdout && fclose(o) != 0) r = -1;
        gpu_flujo_liberar(&f);
        return r == 0 ? 0 : 1;
    }
    // The catalogue, zones, window, HD images and target picture depend on the GL back-end, so
    // asking for them without --gl is a usage error.
    if (!entrada || ((catalogo || zonas || objetivo || ventana_ancho || !imagenes_hd.empty()) && !con_gl)) return uso();
    std::string datos;
    if (!leer_todo(entrada, &datos)) {
        fprintf(stderr, "tessarn-gpu: no se pudo leer %s\n", entrada);
        return 1;
    }
    registro_nivel = 0;  // the engine's notices (no OpenGL back-end here) are not the tool's
    // Must come before the GL part, which binds its back-end to the core that this call makes
    // current.
    if (gpu_iniciar_en(0) < 0) return 1;
    BackendGl *b = nullptr;
    if (con_gl) {
        b = abrir_gl(escala, es ? 1 : 0, fetch ? 1 : 0);
        if (!b) return 1;
        FuncionesBackend fb;
        gl_funciones(b, &fb);
        gpu_nucleo_enlazar(gpu_nucleo_actual(), &fb, GPU_MODO_MIXTO);
    }
    // Loaded before the replay, so images the stream uploads can be matched from the first one.
    if (catalogo && cargar_catalogo(catalogo) < 0) {
        if (b) cerrar_gl(b);
        return 1;
    }
    // An image no catalogue entry names would be loaded and never drawn.
    for (const ImagenHdArchivo &i : imagenes_hd)
        if (std::find(ids_catalogo.begin(), ids_catalogo.end(), i.id) == ids_catalogo.end()) {
            fprintf(stderr, "tessarn-gpu: la imagen %u no está en el catálogo\n", i.id);
            if (b) cerrar_gl(b);
            return 2;
        }
    if (b && !imagenes_hd.empty() && precargar_hd(b) < 0) {
        cerrar_gl(b);
        return 1;
    }
    if (b) {
        // Taken from the configuration, with 1 when TEXTO_NITIDO is not set.
        gl_fijar_texto_nitido(b, config_entero("TEXTO_NITIDO", 1));  // as the engine's default
        salida_gl.b = b;
        salida_gl.ancho = ventana_ancho;
        salida_gl.alto = ventana_alto;
        // Installed after the preload, so frames are presented only from the replay itself.
        fin_de_cuadro = presentar_gl;
    }
    // Text never holds a NUL byte; raw word files nearly always do.
    if (crudo || memchr(datos.data(), 0, datos.size()))
        correr_crudo(datos);
    else if (correr_texto(datos) < 0)
        return 2;
    // Collects write failures without stopping, so one bad path does not prevent the other
    // outputs.
    int r = 0;
    // The GL pictures first: a VRAM read-back draws the deferred sharp text into VRAM.
    if (b) {
        // Presents the final state even if the stream had no CUADRO line, which also ensures that
        // the framebuffer read next has been made.
        if (pantalla) presentar_gl();
        if (pantalla && bmp_fbo(b, salida_gl.fbo, salida_gl.tw, salida_gl.th, false, pantalla) < 0) {
            fprintf(stderr, "tessarn-gpu: no se pudo escribir %s\n", pantalla);
            r = 1;
        }
        // Draws what was still deferred, so the target picture contains it. This comes after the
        // presented picture has been read.
        gl_diferidos_volcar_todos(b);
        if (objetivo && bmp_fbo(b, b->fbo_objetivo, b->ancho, b->alto, true, objetivo) < 0) {
            fprintf(stderr, "tessarn-gpu: no se pudo escribir %s\n", objetivo);
            r = 1;
        }
        // Keeps bmp_pantalla below from overwriting the GL picture with the plain frame.
        pantalla = nullptr;
    }
    if (vram && gpu_volcar_vram(vram) < 0) {
        fprintf(stderr, "tessarn-gpu: no se pudo escribir %s\n", vram);
        r = 1;
    }
    if (imagen && bmp_vram(imagen) < 0) {
        fprintf(stderr, "tessarn-gpu: no se pudo escribir %s\n", imagen);
        r = 1;
    }
    if (pantalla && bmp_pantalla(pantalla) < 0) {
        fprintf(stderr, "tessarn-gpu: no se pudo escribir %s\n", pantalla);
        r = 1;
    }
    if (zonas) listar_zonas();
    if (b) {
        // The output objects belong to this context, so they are deleted before cerrar_gl closes
        // it.
        FuncionesGl &gl = b->gl;
        if (salida_gl.fbo) gl.DeleteFramebuffers(1, &salida_gl.fbo);
        if (salida_gl.textura) gl.DeleteTextures(1, &salida_gl.textura);
        salida_gl = SalidaGl();
        fin_de_cuadro = nullptr;
        cerrar_gl(b);
        // Cleared after the back-end is gone, so the provider stays in place for as long as the
        // back-end could ask for art.
        hd_fijar_proveedor(nullptr, nullptr);
    }
    return r;
}
