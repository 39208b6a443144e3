// The two files shared with the launcher that started the engine, both in the user
// folder: every won duel is appended to logros-juego.txt, and a card pop-up dropped
// into aviso-comunidad.txt is shown and the file deleted. Both are outside input: a
// record is appended whole or not at all, and a notice is claimed by a rename before
// it is read, so one the launcher writes meanwhile waits for the next check.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include "campo/cartas.h"
#include "dispositivos/archivo.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/funciones.h"
#include "mods/mods.h"
#include "mods/premios.h"
#include "nucleo/memx.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"

static const char ETIQUETA[] = "mods";

// Time is in microseconds, and the code uses just the difference between two readings.
uint64_t (*comunidad_reloj)(void) = plataforma_microsegundos;
// When set, it runs after the rename and before the read, the moment at which a new public file
// may already exist beside the claimed one.
void (*comunidad_tras_reclamar)(void);

namespace {

constexpr char LOGROS[] = "logros-juego.txt", AVISO[] = "aviso-comunidad.txt";
// The size is tested before a record is added, so the last accepted record may carry the file past
// this limit; after that nothing more is appended.
constexpr int64_t LOGROS_TOPE = 32769;
// Longer notices are cut here. The caller's buffer needs one byte more, for the terminator.
constexpr size_t AVISO_BYTES = 1024;
constexpr int AVISO_LINEAS = 12;
constexpr uint64_t AVISO_ESPACIO_US = 20000000;
constexpr uint64_t AVISO_CADA = 30;  // frames between two looks at the folder

// hubo_aviso is kept apart from the time so that a zero in ultimo_aviso is not taken for a notice
// shown at time zero.
struct EstadoComunidad {
    int veredicto;  // -1 not decided yet, 0 off, 1 on
    bool hubo_aviso;
    uint64_t ultimo_aviso;
};
EstadoComunidad comunidad{-1, false, 0};

// Answers false when the user folder is not set or the path does not fit, so a truncated path is
// not used to open, rename or delete something else.
bool ruta_en_usuario(const char *nombre, char *ruta, size_t tamano) {
    if (!mods_carpeta_usuario[0]) return false;
    int n = snprintf(ruta, tamano, "%s/%s", mods_carpeta_usuario, nombre);
    return n > 0 && (size_t)n < tamano;
}

// Tabs, line feeds and carriage returns would break the record's fields and lines.
std::string limpio(const char *texto) {
    std::string s = texto ? texto : "";
    for (char &c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

// Cuts the line to tamano - 1 bytes and terminates it. The result is the number of bytes copied,
// not the full length, so a caller sees a cut only as a result of tamano - 1.
size_t copiar_linea(char *salida, size_t tamano, const std::string &linea) {
    if (!salida || !tamano) return 0;
    size_t n = linea.size() < tamano - 1 ? linea.size() : tamano - 1;
    memcpy(salida, linea.data(), n);
    salida[n] = 0;
    return n;
}

std::string formato(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string formato(const char *f, ...) {
    char b[1024];
    va_list ap;
    va_start(ap, f);
    int n = vsnprintf(b, sizeof b, f, ap);
    va_end(ap);
    if (n < 0) return "";
    if ((size_t)n < sizeof b) return std::string(b, (size_t)n);
    // The text did not fit in the local buffer, so it is formatted again at its exact size. The
    // argument list has to be started afresh because the first vsnprintf consumed it.
    std::string s((size_t)n, 0);
    va_start(ap, f);
    vsnprintf(s.data(), s.size() + 1, f, ap);
    va_end(ap);
    return s;
}

// The rank is clipped to 0..4. Rival 12 with a null name and rank 7 gives the fields vencio, 12,
// an empty one and 4.
std::string linea_duelo(int rival, const char *nombre_rival, int rango) {
    int r = rango < 0 ? 0 : rango > 4 ? 4 : rango;
    return formato("vencio\t%d\t%s\t%d\n", rival, limpio(nombre_rival).c_str(), r);
}

std::string linea_carta(int carta, const char *nombre, int atk, int def, int rival, const char *nombre_rival,
                        int nueva, int letra) {
    // Only visible ASCII passes: 65 is written as A, while a blank, a tab or 0 becomes a dash, so
    // the last field is neither empty nor able to break the line.
    char color[2] = {letra >= 33 && letra <= 126 ? (char)letra : '-', 0};
    return formato("carta\t%d\t%s\t%d\t%d\t%d\t%s\t%d\t%s\n", carta, limpio(nombre).c_str(), atk, def, rival,
                   limpio(nombre_rival).c_str(), nueva ? 1 : 0, color);
}

// Appends the record in one write, so a reader never sees part of it; a short write
// is cut back off. A file whose last line was left unfinished gets its line feed
// first, so the record's lines stay whole. false when nothing was appended.
bool anexar(const char *ruta, const std::string &registro) {
#ifdef _WIN32
    FILE *f = archivo_abrir(ruta, "ab");
    if (!f) return false;
    bool bien = fseek(f, 0, SEEK_END) == 0 && ftell(f) < LOGROS_TOPE &&
                fwrite(registro.data(), 1, registro.size(), f) == registro.size();
    fclose(f);
    return bien;
#else
    // Read access is needed to look at the last byte below. O_NOFOLLOW makes the open fail on a
    // symbolic link, and O_NONBLOCK keeps a special file at that path from stalling the game
    // before fstat can reject it.
    int fd = open(ruta, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= LOGROS_TOPE) {
        close(fd);
        return false;
    }
    // Starting from a line feed means that an empty file, or one whose last byte cannot be read,
    // gets no extra line feed.
    char ultimo = '\n';
    if (st.st_size > 0 && pread(fd, &ultimo, 1, st.st_size - 1) != 1) ultimo = '\n';
    std::string datos;
    datos.reserve(registro.size() + 1);
    if (ultimo != '\n') datos.push_back('\n');
    datos.append(registro);
    ssize_t n = write(fd, datos.data(), datos.size());
    bool bien = n == (ssize_t)datos.size();
    if (!bien && n > 0) {
        // The cut is made only if the file grew by exactly the bytes written here. Any other size
        // means somebody else wrote too, and truncating would remove their data.
        struct stat despues;
        if (fstat(fd, &despues) == 0 && despues.st_size == st.st_size + n && ftruncate(fd, st.st_size) != 0)
            REG(1, "comunidad: %s quedó con un registro a medias", LOGROS);
    }
    close(fd);
    return bien;
#endif
}

// ---- Notices ----

// Invalid UTF-8 becomes '?', other control characters blanks: the text goes to the
// overlay as it is.
void sanear(char *t) {
    // Works in place: each step writes no more bytes than it reads, so the write pointer cannot
    // overtake the read pointer. It stops at the first zero byte, which is why mostrar_aviso
    // blanks those beforehand.
    const uint8_t *r = (const uint8_t *)t;
    char *w = t;
    while (*r) {
        uint8_t b = *r;
        if (b < 0x80) {
            *w++ = b < 0x20 || b == 0x7F ? ' ' : (char)b;
            r++;
            continue;
        }
        // C0 and C1 could only start overlong forms, and F5 upward lies past the Unicode range, so
        // they get length 0 like a stray continuation byte.
        int largo = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        bool bien = largo > 0;
        // The terminating zero is not a continuation byte, so a sequence cut at the end of the
        // text fails here before anything past it is read.
        for (int k = 1; bien && k < largo; k++) bien = (r[k] & 0xC0) == 0x80;
        // The second byte rules out overlong forms after E0 and the surrogates after ED; the next
        // line does the same for overlong forms after F0 and values above 10FFFF after F4.
        if (bien && largo == 3) bien = !(b == 0xE0 && r[1] < 0xA0) && !(b == 0xED && r[1] >= 0xA0);
        if (bien && largo == 4) bien = !(b == 0xF0 && r[1] < 0x90) && !(b == 0xF4 && r[1] >= 0x90);
        if (!bien) {
            *w++ = '?';
            // Only one byte is skipped, and the following ones are judged on their own: E2 82 41
            // comes out as two question marks and an A.
            r++;
            continue;
        }
        for (int k = 0; k < largo; k++) *w++ = (char)*r++;
    }
    *w = 0;
}

// The result points inside the given text, whose trailing blanks are overwritten, so it must not
// be freed and lives as long as that buffer.
char *recortar(char *t) {
    while (*t == ' ') t++;
    size_t n = strlen(t);
    while (n && t[n - 1] == ' ') t[--n] = 0;
    return t;
}

bool entero(const char *t, int64_t *v) {
    char *fin = nullptr;
    // Twelve characters cannot overflow a long long, so errno needs no check. On failure *v is
    // left as it was.
    if (!*t || strlen(t) > 12) return false;
    long long x = strtoll(t, &fin, 10);
    if (*fin) return false;
    *v = x;
    return true;
}

// The result is the position in the table plus one, with 0 for an unknown word. mostrar_aviso
// compares it with 5 (torneo) and passes it on to the platform, so the order must not change.
int tipo_de(const char *v) {
    static const char *const TIPOS[] = {"carta", "duelista", "campana", "medalla", "torneo", "gg"};
    for (int k = 0; k < 6; k++)
        if (!strcmp(v, TIPOS[k])) return k + 1;
    return 0;
}

// Claims the public file under a private name of this process, then reads at most
// AVISO_BYTES of it and deletes it. -1 when there was no notice to claim.
int64_t reclamar(char *datos) {
    char publico[MODS_RUTA_MAXIMA + 64], privado[MODS_RUTA_MAXIMA + 64], nombre[64];
#ifdef _WIN32
    snprintf(nombre, sizeof nombre, ".%s.%d", AVISO, (int)_getpid());
#else
    // The process id keeps two engines sharing the folder from claiming under the same name.
    snprintf(nombre, sizeof nombre, ".%s.%d", AVISO, (int)getpid());
#endif
    if (!ruta_en_usuario(AVISO, publico, sizeof publico) || !ruta_en_usuario(nombre, privado, sizeof privado))
        return -1;
    remove(privado);  // left by a run that stopped in between
    // The usual way out: with no notice in the folder the rename fails.
    if (rename(publico, privado) != 0) return -1;
    if (comunidad_tras_reclamar) comunidad_tras_reclamar();
    int64_t n = 0;
#ifdef _WIN32
    FILE *f = archivo_abrir(privado, "rb");
    if (f) {
        n = (int64_t)fread(datos, 1, AVISO_BYTES, f);
        fclose(f);
    }
#else
    // Only a plain file is read: a pipe or device there would stall the frame.
    int fd = open(privado, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (n < (int64_t)AVISO_BYTES) {
            // A read may return less than asked, hence the loop. On an error the bytes already
            // received are kept.
            ssize_t k = read(fd, datos + n, AVISO_BYTES - (size_t)n);
            if (k <= 0) break;
            n += k;
        }
    }
    if (fd >= 0) close(fd);
#endif
    // Deleted even when it could not be read, so a bad notice is not tried again; the result is
    // then 0, not -1.
    remove(privado);
    datos[n] = 0;
    return n;
}

// The first line is the title, the second the duration in seconds, and the rest are key=value
// pairs in any order. The text is split in place, so the strings handed to the platform point into
// datos.
void mostrar_aviso(char *datos, int64_t n) {
    char *p = datos;
    if (n >= 3 && (uint8_t)p[0] == 0xEF && (uint8_t)p[1] == 0xBB && (uint8_t)p[2] == 0xBF) p += 3, n -= 3;
    char *lineas[AVISO_LINEAS];
    int cuantas = 0;
    char *fin = p + n;
    while (p < fin && cuantas < AVISO_LINEAS) {
        char *lf = (char *)memchr(p, '\n', (size_t)(fin - p));
        // A last line without a line feed ends at fin, so its zero goes into the extra byte of the
        // buffer.
        char *corte = lf ? lf : fin;
        *corte = 0;
        size_t largo = (size_t)(corte - p);
        while (largo && (p[largo - 1] == '\r' || p[largo - 1] == ' ')) p[--largo] = 0;
        for (size_t k = 0; k < largo; k++)
            if (p[k] == 0) p[k] = ' ';  // a NUL byte must not cut the line
        sanear(p);
        lineas[cuantas++] = p;
        p = corte + 1;
    }
    // A notice with an empty title is dropped without starting the waiting time, though its file
    // is already gone.
    if (!cuantas || !lineas[0][0]) return;
    int ms = 6000;
    int64_t segundos;
    // Values outside 2..15 are ignored, not clipped: 20 keeps the default of 6 seconds.
    if (cuantas >= 2 && entero(recortar(lineas[1]), &segundos) && segundos >= 2 && segundos <= 15)
        ms = (int)segundos * 1000;
    const char *claves[] = {"tipo", "carta", "atk", "jugador", "linea2"};
    const char *valores[5] = {};
    for (int i = 2; i < cuantas; i++) {
        // Only the first equals sign splits the line, so a value may contain more of them. When a
        // key is repeated, its first value wins.
        char *igual = strchr(lineas[i], '=');
        if (!igual) continue;
        *igual = 0;
        const char *clave = recortar(lineas[i]);
        for (int k = 0; k < 5; k++)
            if (!valores[k] && !strcmp(clave, claves[k])) valores[k] = recortar(igual + 1);
    }
    int tipo = valores[0] ? tipo_de(valores[0]) : 0;
    int64_t v;
    // Tournament notices are always holo; others need an ATK of at least 3000.
    bool holo = tipo == 5 || (valores[2] && entero(valores[2], &v) && v >= 3000);
    // A missing, malformed or out-of-range card becomes 0 and the notice goes out without art.
    int32_t carta = valores[1] && entero(valores[1], &v) && v >= 1 && v <= memx_cartas_activas() ? (int32_t)v : 0;
    AvisoCarta a{valores[3], lineas[0], valores[4], nullptr, 0, 0, tipo, holo ? 1 : 0};
    uint8_t *arte = carta ? carta_arte(carta, &a.ancho, &a.alto) : nullptr;
    a.pixeles = arte;
    comunidad.hubo_aviso = true;
    comunidad.ultimo_aviso = comunidad_reloj();
    plataforma_aviso_carta(&a, ms);
    // The art is owned here. It stays null when there is no card, which free accepts.
    free(arte);
    REG(2, "comunidad: aviso \xC2\xAB%s\xC2\xBB (%d ms%s%s)", lineas[0], ms, arte ? ", con la carta" : "",
        holo ? ", holo" : "");
}

}  // namespace

size_t comunidad_linea_duelo(char *salida, size_t tamano, int rival, const char *nombre_rival, int rango) {
    return copiar_linea(salida, tamano, linea_duelo(rival, nombre_rival, rango));
}

size_t comunidad_linea_carta(char *salida, size_t tamano, int carta, const char *nombre, int atk, int def, int rival,
                             const char *nombre_rival, int nueva, int letra) {
    return copiar_linea(salida, tamano, linea_carta(carta, nombre, atk, def, rival, nombre_rival, nueva, letra));
}

// Nothing is recorded for a lost duel, in speedrun mode or in a network room. The whole record is
// built in one string first, because anexar must write it at once.
void comunidad_logros(int gano, int rango, const int32_t *cartas, const uint8_t *nuevas, int cantidad) {
    const char *sala = config_texto("RED_SALA");
    char ruta[MODS_RUTA_MAXIMA + 64];
    if (!gano || config_bool("SPEEDRUN", 0) || (sala && *sala) || !ruta_en_usuario(LOGROS, ruta, sizeof ruta)) return;
    CpuContexto *c = mods_contexto;
    // Without a running machine, or with a number outside 1..39, the duel is still recorded, with
    // rival 0 and an empty name.
    int rival = c && c->ram ? (int)duelo_global(c, GLOBAL_RIVAL) : 0;
    char nombre_rival[160] = "";
    if (rival < 1 || rival > 39)
        rival = 0;
    else if (letras_nombre_duelista(rival, nombre_rival, sizeof nombre_rival) != 0)
        nombre_rival[0] = 0;
    std::string registro = linea_duelo(rival, nombre_rival, rango);
    int escritas = 0;
    for (int i = 0; cartas && i < cantidad; i++) {
        int32_t carta = cartas[i];
        bool repetida = false;
        // Each card gets one line, at its first appearance: 5, 5, 9 writes 5 and 9, and the "new"
        // mark is that of the first 5.
        for (int k = 0; k < i && !repetida; k++) repetida = cartas[k] == carta;
        if (repetida || carta < 1 || carta > CARTAS_JUEGO) continue;
        char nombre[160];
        int32_t letra = 0;
        if (carta_nombre(carta, nombre, sizeof nombre, &letra) != 0) nombre[0] = 0;
        DatosCarta d;
        carta_datos(&d, carta);
        registro += linea_carta(carta, nombre, d.atk, d.def, rival, nombre_rival, nuevas && nuevas[i], letra);
        escritas++;
    }
    if (!anexar(ruta, registro)) return;
    REG(2, "comunidad: logros del duelo contra %d \xC2\xAB%s\xC2\xBB (%d cartas)", rival, limpio(nombre_rival).c_str(),
        escritas);
}

void comunidad_cuadro(void) {
    // The settings are read on the first call and the answer is kept until comunidad_olvidar.
    if (comunidad.veredicto < 0)
        comunidad.veredicto = config_bool("AVISOS_COMUNIDAD", 1) && !config_bool("SPEEDRUN", 0) ? 1 : 0;
    if (!comunidad.veredicto || mods_cuadro_contador % AVISO_CADA) return;
    // This has to come before reclamar, which deletes the file. With a notice shown at second 5,
    // another one stays in the folder until at least second 25.
    if (comunidad.hubo_aviso && comunidad_reloj() - comunidad.ultimo_aviso < AVISO_ESPACIO_US) return;
    char datos[AVISO_BYTES + 1];
    int64_t n = reclamar(datos);
    if (n >= 0) mostrar_aviso(datos, n);
}

void comunidad_olvidar(void) { comunidad = EstadoComunidad{-1, false, 0}; }
