/*
 * Reads a text script into a list of commands and plays it against the emulated machine, one frame
 * at a time: pad input, memory reads and writes, captures, dumps and saves. guion_cargar parses
 * the file and activates the script, or leaves nothing loaded if a line is wrong. guion_cuadro is
 * then called once per frame and keeps running commands until one needs the frame for itself. The
 * position, the running countdown and the held buttons live in one shared state, and pad changes
 * leave through a replaceable function pointer.
 */
#include "herramientas/guion.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dispositivos/sio.h"
#include "nucleo/dispositivos_nucleo.h"
#include "gpu/gl.h"
#include "gpu/gpu.h"
#include "gpu/gpu_gl.h"
#include "nucleo/bus.h"
#include "nucleo/estado.h"
#include "nucleo/interprete.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "plataforma/plataforma.h"

static const char ETIQUETA[] = "guion";

// Scripted pad updates go here; tests put a recorder in its place.
void (*guion_salida_mando)(int32_t puerto, uint32_t activo, uint16_t botones) = sio_entrada_guion;

enum TipoOrden : uint32_t {
    ORDEN_ESPERAR,
    ORDEN_PULSAR,
    ORDEN_MANTENER,
    ORDEN_SOSTENER,
    ORDEN_HASTA,
    ORDEN_HASTA_NO,
    ORDEN_PONER,
    ORDEN_VER,
    ORDEN_VOLCAR,
    ORDEN_CAPTURA,
    ORDEN_PRESENTADA,
    ORDEN_PRESENTADA2,
    ORDEN_VRAM,
    ORDEN_GUARDAR,
    ORDEN_WAV,
    ORDEN_LOG,
    ORDEN_FIN,
    ORDEN_PRIMS,
    ORDEN_PANTALLA,
    ORDEN_TARJETA,
    ORDEN_TRAZA,
    ORDEN_PERFIL,
};

// Arguments beyond the required number are optional and get their defaults in analizar_orden.
// "pulsar CRUZ" is therefore complete: three frames down and three up.
struct PalabraOrden {
    const char *palabra;
    TipoOrden tipo;
    int argumentos;  // required
};
static const PalabraOrden PALABRAS[] = {
    {"esperar", ORDEN_ESPERAR, 1},   {"pulsar", ORDEN_PULSAR, 1},         {"mantener", ORDEN_MANTENER, 2},
    {"sostener", ORDEN_SOSTENER, 2}, {"hasta", ORDEN_HASTA, 3},           {"hasta_no", ORDEN_HASTA_NO, 3},
    {"poner", ORDEN_PONER, 3},       {"ver", ORDEN_VER, 2},               {"volcar", ORDEN_VOLCAR, 3},
    {"captura", ORDEN_CAPTURA, 1},   {"presentada", ORDEN_PRESENTADA, 1}, {"presentada2", ORDEN_PRESENTADA2, 1},
    {"vram", ORDEN_VRAM, 1},         {"guardar", ORDEN_GUARDAR, 1},       {"wav", ORDEN_WAV, 1},
    {"log", ORDEN_LOG, 0},           {"fin", ORDEN_FIN, 0},               {"prims", ORDEN_PRIMS, 0},
    {"pantalla", ORDEN_PANTALLA, 0}, {"tarjeta", ORDEN_TARJETA, 2},       {"traza", ORDEN_TRAZA, 3},
    {"perfil", ORDEN_PERFIL, 0},
};

// One flat record serves the whole command set, so a field's meaning depends on tipo: cantidad is
// frames for esperar, bytes for volcar and a card slot for tarjeta. It is cleared with memset, so
// it must stay plain data.
struct OrdenGuion {
    uint32_t tipo;
    uint32_t linea;
    uint32_t cantidad;
    // Frames with the buttons up after a pulsar, so that two presses in a row are seen as two.
    uint32_t soltar;
    uint32_t direccion;
    uint32_t valor;
    uint32_t ancho;
    uint32_t botones;
    uint32_t repeticiones;  // the repeat prefix, expanded while running
    char texto[512];
    char texto2[512];
};

// Cleared with memset by guion_vaciar, so it must hold no members with constructors.
struct EstadoGuion {
    bool activo;
    size_t indice;
    uint32_t repeticion;  // of the current command's repeat count
    // False makes guion_cuadro reload cuenta and fase from the command; this is how a repeated
    // command starts afresh.
    bool empezada;
    uint32_t cuenta;
    uint32_t fase;
    uint16_t sostenidos;
    // Frames left for the buttons of sostener. It belongs to no single command and keeps running
    // while later ones execute.
    uint32_t cuadros_sostener;
    uint64_t gp0_previo, listas_previo;
    char guardado_pendiente[1024];  // a save waiting for the safe-point slot
};

static std::vector<OrdenGuion> guion;
static EstadoGuion estado;
// Call counters as they stood at the last profile; a new profile reports the difference from
// these.
static std::vector<uint32_t> perfil_foto;

static const struct {
    const char *nombre;
    uint16_t bit;
} NOMBRES_BOTONES[] = {
    {"SELECT", 0x0001},    {"L3", 0x0002},        {"R3", 0x0004},     {"START", 0x0008},    {"ARRIBA", 0x0010},
    {"ARR", 0x0010},       {"DERECHA", 0x0020},   {"DER", 0x0020},    {"ABAJO", 0x0040},    {"ABA", 0x0040},
    {"IZQUIERDA", 0x0080}, {"IZQ", 0x0080},       {"L2", 0x0100},     {"R2", 0x0200},       {"L1", 0x0400},
    {"R1", 0x0800},        {"TRIANGULO", 0x1000}, {"CIRCULO", 0x2000}, {"CRUZ", 0x4000},    {"X", 0x4000},
    {"CUADRADO", 0x8000},
};

// Turns names joined by "+" or "," into a mask: "CRUZ+ARRIBA" gives 0x4010. Empty text is valid
// and means no buttons. An unknown name returns -1, possibly with earlier bits already stored, so
// callers should use the mask just on 0.
int guion_botones(const char *texto, uint16_t *botones) {
    *botones = 0;
    if (!*texto) return 0;
    const char *p = texto;
    for (;;) {
        // Names must match in length and case. After a trailing separator the name has length
        // zero, which matches nothing, so "CRUZ+" is refused.
        size_t n = strcspn(p, "+,");
        bool conocido = false;
        for (const auto &b : NOMBRES_BOTONES)
            if (strlen(b.nombre) == n && memcmp(b.nombre, p, n) == 0) {
                *botones |= b.bit;
                conocido = true;
                break;
            }
        if (!conocido) return -1;
        if (!p[n]) return 0;
        p += n + 1;
    }
}

// A whole unsigned 32-bit number; trailing characters or a wider value refuse it.
// A leading "-" keeps the unsigned meaning of its negation.
static bool leer_numero(const char *t, int base, uint32_t *v) {
    bool negativo = *t == '-';
    if (negativo) t++;
    // strtoull would accept leading blanks and a second sign; asking for a digit here refuses
    // "--5" and "+5". Letters from a to f pass this test, but in base 10 they leave fin on the
    // letter and fail below.
    if (!isxdigit((unsigned char)*t)) return false;
    errno = 0;
    char *fin = nullptr;
    unsigned long long n = strtoull(t, &fin, base);
    // The range check is needed because unsigned long long is wider than 32 bits: 0x100000000
    // parses without errno yet does not fit. "-1" passes as 1 and is then negated to 0xFFFFFFFF.
    if (errno || *fin || n > 0xFFFFFFFFull) return false;
    *v = negativo ? (uint32_t)(0u - (uint32_t)n) : (uint32_t)n;
    return true;
}

// The first letter decides: b for one byte, h for two, anything else for four.
static uint32_t leer_ancho(const char *t) { return t[0] == 'b' ? 1 : t[0] == 'h' ? 2 : 4; }

static bool es_blanco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// One line (comment already cut, leading white space skipped) into o; false when it
// does not parse.
static bool analizar_orden(char *linea, OrdenGuion *o) {
    // Splits off the command word, looks it up and fills the fields for its type. It relies on o
    // being zeroed, since fields the command does not use are left untouched.
    char *p = linea;
    char palabra[32];
    size_t n = 0;
    while (*p && !es_blanco(*p)) {
        if (n == sizeof palabra - 1) return false;
        palabra[n++] = *p++;
    }
    palabra[n] = 0;
    const PalabraOrden *w = nullptr;
    for (const auto &c : PALABRAS)
        if (strcmp(c.palabra, palabra) == 0) w = &c;
    if (!w) return false;
    o->tipo = w->tipo;
    // log takes the rest of the line as one text, with its inner spaces kept, so it leaves before
    // the splitting into arguments.
    if (w->tipo == ORDEN_LOG) {
        while (es_blanco(*p)) p++;
        size_t l = strlen(p);
        while (l && es_blanco(p[l - 1])) l--;
        if (l >= sizeof o->texto) return false;
        memcpy(o->texto, p, l);
        o->texto[l] = 0;
        return true;
    }
    char args[4][512];
    int cuantos = 0;
    // At most four arguments are read; later words on the line are ignored.
    while (cuantos < 4) {
        while (es_blanco(*p)) p++;
        if (!*p) break;
        size_t l = 0;
        while (p[l] && !es_blanco(p[l])) l++;
        if (l >= sizeof args[0]) return false;
        memcpy(args[cuantos], p, l);
        args[cuantos][l] = 0;
        cuantos++;
        p += l;
    }
    if (cuantos < w->argumentos) return false;
    // A missing optional argument takes its default and counts as success. Base 0 lets scripts
    // write 0x10 for 16, and it also reads 010 as octal 8.
    auto numero = [&](int i, uint32_t def, uint32_t *v) { return i >= cuantos ? (*v = def, true) : leer_numero(args[i], 0, v); };
    auto texto = [&](int i, char *destino) { snprintf(destino, 512, "%s", args[i]); };
    uint16_t b = 0;
    switch (w->tipo) {
    case ORDEN_ESPERAR: return numero(0, 0, &o->cantidad);
    case ORDEN_PULSAR:
        if (guion_botones(args[0], &b) != 0) return false;
        o->botones = b;
        return numero(1, 3, &o->cantidad) && numero(2, 3, &o->soltar);
    case ORDEN_MANTENER:
    case ORDEN_SOSTENER:
        if (guion_botones(args[0], &b) != 0) return false;
        o->botones = b;
        return numero(1, 0, &o->cantidad);
    case ORDEN_HASTA:
    case ORDEN_HASTA_NO:
        o->ancho = leer_ancho(args[0]);
        // Without a fourth argument the wait gives up after 3600 frames.
        return numero(1, 0, &o->direccion) && numero(2, 0, &o->valor) && numero(3, 3600, &o->cantidad);
    case ORDEN_PONER:
        o->ancho = leer_ancho(args[0]);
        return numero(1, 0, &o->direccion) && numero(2, 0, &o->valor);
    case ORDEN_VER:
        o->ancho = leer_ancho(args[0]);
        // The label is the third argument if given; otherwise the address is shown as it was
        // typed.
        texto(cuantos > 2 ? 2 : 1, o->texto);
        return numero(1, 0, &o->direccion);
    case ORDEN_VOLCAR:
        texto(2, o->texto);
        return numero(0, 0, &o->direccion) && numero(1, 0, &o->cantidad);
    case ORDEN_WAV:
        if (cuantos > 1) texto(1, o->texto2);
        texto(0, o->texto);
        return true;
    case ORDEN_CAPTURA:
    case ORDEN_PRESENTADA:
    case ORDEN_PRESENTADA2:
    case ORDEN_VRAM:
    case ORDEN_GUARDAR: texto(0, o->texto); return true;
    case ORDEN_PRIMS: return numero(0, 3, &o->cantidad);
    case ORDEN_PERFIL: return numero(0, 25, &o->cantidad);
    case ORDEN_TARJETA: texto(1, o->texto); return numero(0, 0, &o->cantidad);
    case ORDEN_TRAZA:
        // These two are read in base 16, so they need no 0x prefix, while the count follows the
        // usual prefix rules.
        return leer_numero(args[0], 16, &o->direccion) && leer_numero(args[1], 16, &o->valor) &&
               numero(2, 0, &o->cantidad);
    default: return true;
    }
}

static void guion_vaciar(void) {
    guion.clear();
    guion.shrink_to_fit();
    memset(&estado, 0, sizeof estado);
}

int guion_cargar(const char *ruta) {
    // The previous script goes first, so a file that cannot be opened leaves no script running.
    // Held buttons and a waiting save are dropped with it.
    guion_vaciar();
    FILE *f = fopen(ruta, "r");
    if (!f) {
        REG(0, "no se pudo abrir %s", ruta);
        return -1;
    }
    char *linea = nullptr;
    size_t capacidad = 0;
    ssize_t largo;
    uint32_t numero = 0;
    uint64_t ordenes = 0;
    int resultado = 0;
    while ((largo = getline(&linea, &capacidad, f)) >= 0) {
        numero++;
        if (largo && linea[largo - 1] == '\n') linea[--largo] = 0;
        if (largo > 1199) {
            REG(0, "%s:%u: línea demasiado larga", ruta, numero);
            resultado = -1;
            break;
        }
        // The cut happens before parsing, so "#" also ends the text of a log command or a file
        // name.
        if (char *c = strchr(linea, '#')) *c = 0;
        char *p = linea;
        while (es_blanco(*p)) p++;
        if (!*p) continue;
        OrdenGuion o;
        // Optional parts such as texto2 are recognised later by being empty, so nothing may be
        // left over from the previous line.
        memset(&o, 0, sizeof o);
        o.linea = numero;
        o.repeticiones = 1;
        char *resto = p;
        bool bien = true;
        // "x3 pulsar CRUZ" is stored as one command with repeticiones 3. No command word starts
        // with x and a digit, so the prefix cannot be confused with one.
        if (p[0] == 'x' && isdigit((unsigned char)p[1])) {
            errno = 0;
            char *fin = nullptr;
            unsigned long long n = strtoull(p + 1, &fin, 10);
            bien = !errno && n <= 0xFFFFFFFFull;
            o.repeticiones = (uint32_t)n;
            while (*fin && !es_blanco(*fin)) fin++;  // the rest of the word is ignored
            while (es_blanco(*fin)) fin++;
            resto = fin;
        }
        if (!bien || !analizar_orden(resto, &o)) {
            REG(0, "%s:%u: no entiendo «%s»", ruta, numero, resto);
            resultado = -1;
            break;
        }
        // A count of zero drops the command, but after parsing, so a mistake in a switched-off
        // line is still reported.
        if (o.repeticiones) {
            guion.push_back(o);
            ordenes += o.repeticiones;
        }
    }
    free(linea);
    fclose(f);
    // One bad line discards the commands already read, so half a script does not run.
    if (resultado != 0) {
        guion_vaciar();
        return -1;
    }
    // The index is already 0 from guion_vaciar. A file with no commands still becomes active and
    // finishes on its first frame.
    estado.activo = true;
    REG(2, "%s: %llu órdenes", ruta, (unsigned long long)ordenes);
    return 0;
}

uint32_t guion_leer_memoria(CpuContexto *ctx, uint32_t dir, uint32_t ancho) {
    return ancho == 1 ? bus_leer8(ctx, dir) : ancho == 2 ? bus_leer16(ctx, dir) : bus_leer32(ctx, dir);
}

// ---- Files ----

static bool escribir(FILE *f, const void *datos, size_t n) { return fwrite(datos, 1, n, f) == n; }

// Writes the 54 bytes that start a 24-bit BMP. The height is positive, which in this format means
// the bottom row comes first, so both writers below go through the rows backwards.
static bool escribir_cabecera_bmp(FILE *f, int32_t ancho, int32_t alto, uint32_t fila) {
    uint8_t c[54] = {'B', 'M'};
    // Stores the bytes in little-endian order by shifting, whatever the order of the host.
    auto u32 = [&](int en, uint32_t v) {
        for (int i = 0; i < 4; i++) c[en + i] = (uint8_t)(v >> (8 * i));
    };
    // Header plus padded rows: 320x240 gives 960 * 240 + 54 = 230454.
    u32(2, fila * (uint32_t)alto + 54);
    u32(10, 54);
    u32(14, 40);
    u32(18, (uint32_t)ancho);
    u32(22, (uint32_t)alto);
    c[26] = 1;
    c[28] = 24;
    return escribir(f, c, sizeof c);
}

// Red is in the low five bits of the VRAM word, but BMP wants blue first. The shift by 3 widens
// five bits to eight, so full intensity 31 becomes 248, not 255.
static void pixel15(uint16_t w, uint8_t *bgr) {
    bgr[0] = (uint8_t)(((w >> 10) & 31) << 3);
    bgr[1] = (uint8_t)(((w >> 5) & 31) << 3);
    bgr[2] = (uint8_t)((w & 31) << 3);
}

// The file is closed even after a failed write. fclose counts too, because buffered data may fail
// to reach the disk just then.
static int cerrar(FILE *f, bool bien) { return (fclose(f) == 0 && bien) ? 0 : -1; }

int guion_captura(const char *ruta) {
    const uint16_t *vram = gpu_vram();
    uint32_t a[6];
    gpu_area_pantalla(a);
    int32_t x = (int32_t)a[0], y = (int32_t)a[1], ancho = (int32_t)a[2], alto = (int32_t)a[3];
    // An empty display area falls back to 320x240, and a larger one is limited to the 1024x512 of
    // VRAM, so the picture has a usable size.
    if (ancho <= 0) ancho = 320;
    if (ancho > 1024) ancho = 1024;
    if (alto <= 0) alto = 240;
    if (alto > 512) alto = 512;
    bool color24 = a[4] != 0, encendida = a[5] != 0 && vram;
    FILE *f = fopen(ruta, "wb");
    if (!f) return -1;
    // BMP rows are padded to a multiple of four bytes: a width of 321 needs 963 and gets 964.
    uint32_t fila = ((uint32_t)ancho * 3 + 3) & ~3u;
    bool bien = escribir_cabecera_bmp(f, ancho, alto, fila);
    std::vector<uint8_t> bytes(fila);
    for (int32_t r = alto - 1; r >= 0 && bien; r--) {
        std::fill(bytes.begin(), bytes.end(), 0);
        // With the display off or no VRAM to read, the rows stay zero and the file is a black
        // picture of the same size.
        if (encendida) {
            // Rows wrap at 512 as VRAM does, so an area that starts near the bottom continues from
            // the top.
            const uint16_t *v = vram + (size_t)(((uint32_t)(y + r)) & 511) * 1024;
            const uint8_t *b8 = (const uint8_t *)v;
            for (int32_t i = 0; i < ancho; i++) {
                uint8_t *o = &bytes[(size_t)i * 3];
                if (color24) {
                    // x counts 16-bit units and a 24-bit pixel takes three bytes, so the byte
                    // offset is 2 * x + 3 * i: with x = 16 and i = 10 it is 62. The offset wraps
                    // within the 2048 bytes of the row.
                    uint32_t inicio = (uint32_t)(2 * x + 3 * i);
                    o[2] = b8[inicio & 2047];
                    o[1] = b8[(inicio + 1) & 2047];
                    o[0] = b8[(inicio + 2) & 2047];
                } else {
                    pixel15(v[(uint32_t)(x + i) & 1023], o);
                }
            }
        }
        bien = escribir(f, bytes.data(), fila);
    }
    return cerrar(f, bien);
}

int guion_volcar_vram(const char *ruta) {
    size_t n = strlen(ruta);
    // A name ending in ".raw" gets the GPU's own dump; other names get a BMP of the full 1024x512
    // read as 15-bit colour. A row of 3072 bytes needs no padding.
    if (n > 4 && strcmp(ruta + n - 4, ".raw") == 0) return gpu_volcar_vram(ruta);
    const uint16_t *vram = gpu_vram();
    if (!vram) return -1;
    FILE *f = fopen(ruta, "wb");
    if (!f) return -1;
    bool bien = escribir_cabecera_bmp(f, 1024, 512, 3072);
    uint8_t fila[3072];
    for (int r = 511; r >= 0 && bien; r--) {
        for (int i = 0; i < 1024; i++) pixel15(vram[r * 1024 + i], &fila[i * 3]);
        bien = escribir(f, fila, sizeof fila);
    }
    return cerrar(f, bien);
}

// Streamed: a large LENGTH costs no memory.
static int volcar_memoria(CpuContexto *ctx, uint32_t dir, uint32_t largo, const char *ruta) {
    FILE *f = fopen(ruta, "wb");
    if (!f) return -1;
    uint8_t bloque[4096];
    bool bien = true;
    for (uint32_t hecho = 0; hecho < largo && bien;) {
        // Comparing what is left, not hecho plus the block size, avoids a 32-bit overflow when
        // largo is close to the maximum.
        uint32_t n = largo - hecho < sizeof bloque ? largo - hecho : (uint32_t)sizeof bloque;
        for (uint32_t i = 0; i < n; i++) bloque[i] = (uint8_t)bus_leer8(ctx, dir + hecho + i);
        bien = escribir(f, bloque, n);
        hecho += n;
    }
    return cerrar(f, bien);
}

void guion_perfil(uint64_t cuadro, uint32_t n) {
    const TablaTraduccion *t = traduccion_enlazada.tabla;
    uint32_t total = t && rt_contador_llamadas ? t->cantidad_funciones : 0;
    // New entries start at zero, so the first profile counts calls from the beginning. Without a
    // table or counters the total is 0 and the report says zero functions.
    perfil_foto.resize(total, 0);
    int usadas = 0;
    for (uint32_t i = 0; i < total; i++) usadas += rt_contador_llamadas[i] != perfil_foto[i];
    if (1 <= registro_nivel)
        registro_escribir(1, "perfil", "[cuadro %llu] %d funciones traducidas usadas desde el último perfil",
                          (unsigned long long)cuadro, usadas);
    // Picks the largest difference n times instead of sorting. A printed function has its snapshot
    // raised to the current count, so the next pass finds the runner-up; on a tie the lower index
    // comes first.
    for (uint32_t k = 0; k < n; k++) {
        uint32_t mejor = 0, diferencia = 0;
        for (uint32_t i = 0; i < total; i++) {
            // The unsigned subtraction still gives the right difference if a counter has wrapped
            // past 32 bits once.
            uint32_t d = rt_contador_llamadas[i] - perfil_foto[i];
            if (d > diferencia) diferencia = d, mejor = i;
        }
        if (!diferencia) break;
        uint32_t dir = traduccion_enlazada.huellas_funciones ? traduccion_enlazada.huellas_funciones[mejor].direccion : 0;
        if (1 <= registro_nivel) registro_escribir(1, "perfil", "  %08X x%u", dir, diferencia);
        perfil_foto[mejor] += diferencia;
    }
    // Brings the functions that were not printed up to date as well, so the next profile starts
    // from this moment.
    for (uint32_t i = 0; i < total; i++) perfil_foto[i] = rt_contador_llamadas[i];
}

static void pantalla(CpuContexto *ctx, uint64_t cuadro) {
    uint32_t a[6];
    gpu_area_pantalla(a);
    uint64_t gp0 = 0, listas = 0;
    gpu_contadores(&gp0, &listas);
    REG(1, "[cuadro %llu] pantalla %d,%d %dx%d %s %s · GP0 +%llu · listas +%llu · pc %08X ra %08X",
        (unsigned long long)cuadro, (int)a[0], (int)a[1], (int)a[2], (int)a[3], a[4] ? "24 bits" : "15 bits",
        a[5] ? "encendida" : "APAGADA", (unsigned long long)(gp0 - estado.gp0_previo),
        (unsigned long long)(listas - estado.listas_previo), ctx->pc, ctx->r[CPU_RA]);
    // The counters are kept so the next report shows the work done between the two commands. The
    // first report after a load shows the totals, since the stored values start at zero.
    estado.gp0_previo = gp0;
    estado.listas_previo = listas;
}

// ---- Executing ----

static void actualizar_mando(uint16_t propios) {
    uint16_t b = propios;
    // Held buttons are added to those of the current command, so a direction can stay down while
    // pulsar taps another button.
    if (estado.cuadros_sostener) b |= estado.sostenidos;
    guion_salida_mando(0, 1, b);
}

static void siguiente(void) {
    // The same command stays current until its repetitions are used up, and just then does the
    // index move on.
    if (++estado.repeticion >= guion[estado.indice].repeticiones) {
        estado.indice++;
        estado.repeticion = 0;
    }
    estado.empezada = false;
}

// Waiting commands return true when the frame is done with the script.
static bool esperar_cuadro(uint16_t propios) {
    // The caller must have checked that cuenta is not zero, or the subtraction would wrap. Moving
    // on at the last frame means the next command starts on the following one, so "esperar 3"
    // takes exactly three frames.
    estado.cuenta--;
    actualizar_mando(propios);
    if (!estado.cuenta) siguiente();
    return true;
}

// Returns true when the command has used the frame, and false when it has finished and the next
// one may run within the same frame.
static bool ejecutar(CpuContexto *ctx, const OrdenGuion &o, uint64_t cuadro) {
    switch (o.tipo) {
    case ORDEN_ESPERAR:
        if (estado.cuenta) return esperar_cuadro(0);
        break;
    case ORDEN_PULSAR:
    case ORDEN_MANTENER:
        // "pulsar CRUZ 3 3" sends the button on frames 1 to 3, then finds the count at zero on
        // frame 4, moves to fase 1 and sends it released on frames 4 to 6.
        if (estado.fase == 0) {
            if (estado.cuenta) {
                estado.cuenta--;
                actualizar_mando((uint16_t)o.botones);
                // mantener has no release part and moves on at its last pressed frame, so another
                // mantener can follow without a gap.
                if (!estado.cuenta && o.tipo == ORDEN_MANTENER) siguiente();
                return true;
            }
            estado.fase = 1;
            estado.cuenta = o.tipo == ORDEN_PULSAR ? o.soltar : 0;
        }
        if (estado.cuenta) return esperar_cuadro(0);
        break;
    case ORDEN_SOSTENER:
        // Takes no frame of its own. guion_cuadro lowers the count before running commands, so
        // "sostener X 10" covers this frame and the next nine.
        estado.sostenidos = (uint16_t)o.botones;
        estado.cuadros_sostener = o.cantidad;
        break;
    case ORDEN_HASTA:
    case ORDEN_HASTA_NO: {
        uint32_t v = guion_leer_memoria(ctx, o.direccion, o.ancho);
        // The condition is tested before waiting, so one already met costs no frame. With a limit
        // of 5 there are up to six tests, and after the last one the script goes on with a log
        // line instead of stopping.
        if ((v == o.valor) == (o.tipo == ORDEN_HASTA)) {
            REG(2, "línea %u: condición cumplida en el cuadro %llu", o.linea, (unsigned long long)cuadro);
        } else if (estado.cuenta) {
            estado.cuenta--;
            actualizar_mando(0);
            return true;
        } else {
            REG(1, "línea %u: %08X = %X tras %u cuadros (no se cumplió); sigo", o.linea, o.direccion, v, o.cantidad);
        }
        break;
    }
    case ORDEN_PONER:
        if (o.ancho == 1) bus_escribir8(ctx, o.direccion, o.valor);
        else if (o.ancho == 2) bus_escribir16(ctx, o.direccion, o.valor);
        else bus_escribir32(ctx, o.direccion, o.valor);
        REG(1, "[cuadro %llu] poner %08X = %X", (unsigned long long)cuadro, o.direccion, o.valor);
        break;
    case ORDEN_VER:
        if (1 <= registro_nivel)
            registro_escribir(1, "ver", "[cuadro %llu] %s = %X", (unsigned long long)cuadro, o.texto,
                              guion_leer_memoria(ctx, o.direccion, o.ancho));
        break;
    case ORDEN_VOLCAR:
        if (volcar_memoria(ctx, o.direccion, o.cantidad, o.texto) != 0) REG(1, "no se pudo escribir %s", o.texto);
        break;
    case ORDEN_CAPTURA:
        if (guion_captura(o.texto) == 0) REG(2, "captura %s (cuadro %llu)", o.texto, (unsigned long long)cuadro);
        else REG(1, "no se pudo escribir %s", o.texto);
        break;
    case ORDEN_PRESENTADA:
        plataforma_pedir_captura(o.texto);
        REG(2, "captura presentada %s (cuadro %llu)", o.texto, (unsigned long long)cuadro);
        break;
    case ORDEN_PRESENTADA2:
        plataforma_streamer_captura(o.texto);
        REG(2, "captura de la ventana para transmitir %s (cuadro %llu)", o.texto, (unsigned long long)cuadro);
        break;
    case ORDEN_VRAM:
        if (guion_volcar_vram(o.texto) != 0) REG(1, "no se pudo escribir %s", o.texto);
        break;
    case ORDEN_GUARDAR:
        // The safe-point slot may hold another feature's request: wait for it to free.
        snprintf(estado.guardado_pendiente, sizeof estado.guardado_pendiente, "%s", o.texto);
        // If the slot is taken, the path stays in the state and guion_cuadro asks again on later
        // frames; the script itself does not wait.
        if (motor_pedir_guardado_libre(estado.guardado_pendiente) == 0) estado.guardado_pendiente[0] = 0;
        break;
    case ORDEN_WAV: {
        // "-" as the file name asks the recorder to stop, passed on as a null path.
        bool parar = strcmp(o.texto, "-") == 0;
        spu_wav_grabar(parar ? nullptr : o.texto, o.texto2[0] ? o.texto2 : nullptr);
        break;
    }
    case ORDEN_LOG: REG(1, "[cuadro %llu] %s", (unsigned long long)cuadro, o.texto); break;
    case ORDEN_FIN: motor_salir("fin del guion");
    case ORDEN_PRIMS:
        // The primitive trace belongs to the OpenGL renderer.
        if (BackendGl *b = gpu_backend())
            gl_trazar_primitivas(b, (int)(o.cantidad < 0x3FFFFFFFu ? o.cantidad : 0x3FFFFFFFu));
        else
            REG(1, "[cuadro %llu] prims: sin el renderizador OpenGL no hay trazado de primitivas",
                (unsigned long long)cuadro);
        break;
    case ORDEN_PANTALLA: pantalla(ctx, cuadro); break;
    case ORDEN_TARJETA:
        REG(1, "[cuadro %llu] tarjeta %u: %s", (unsigned long long)cuadro, o.cantidad, o.texto);
        // Scripts number the slots 1 and 2, while the call counts from 0. Another number is logged
        // and inserts nothing.
        if (o.cantidad == 1 || o.cantidad == 2) sio_tarjeta_insertar(o.cantidad - 1, o.texto);
        break;
    case ORDEN_TRAZA: interp_fijar_traza(o.direccion, o.valor, o.cantidad); break;
    case ORDEN_PERFIL: guion_perfil(cuadro, o.cantidad); break;
    }
    siguiente();
    return false;
}

void guion_cuadro(CpuContexto *ctx, uint64_t cuadro) {
    // Done before the check on activo, so a save requested by the last command is still retried
    // after the script has ended.
    if (estado.guardado_pendiente[0] && motor_pedir_guardado_libre(estado.guardado_pendiente) == 0)
        estado.guardado_pendiente[0] = 0;
    if (!estado.activo) return;
    if (estado.cuadros_sostener) estado.cuadros_sostener--;
    // The limit keeps a long run of commands that take no time, such as a hugely repeated poner,
    // from blocking the emulator: after 100000 steps the rest continues on the next frame.
    for (int n = 0; n < 100000; n++) {
        if (estado.indice >= guion.size()) {
            estado.activo = false;
            // Sends a last pad state without the finished command's own buttons, leaving just
            // those of a sostener that still has frames left.
            guion_salida_mando(0, 1, estado.cuadros_sostener ? estado.sostenidos : 0);
            REG(2, "terminado en el cuadro %llu", (unsigned long long)cuadro);
            return;
        }
        const OrdenGuion &o = guion[estado.indice];
        // Loads the countdown once per repetition. Doing it on each frame would restart a wait and
        // it would not end.
        if (!estado.empezada) {
            estado.cuenta = o.cantidad;
            estado.fase = 0;
            estado.empezada = true;
        }
        if (ejecutar(ctx, o, cuadro)) return;
    }
}
