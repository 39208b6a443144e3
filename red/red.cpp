// Online duel lifecycle: the settings, the room address, the start of a player
// (both memory cards exchanged through the room), the end, the launcher's files
// and the queries other features ask.
#include "red/red.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "nucleo/cpu.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"
#include "red/interno.h"
#include "red/pantallas/pantallas.h"
#include "red/rival/rival.h"

// Holds one online duel in the global `red` and moves it through its states. red_configurar clears
// and fills it from the settings, red_empezar_jugador connects, swaps memory card images with the
// rival and writes both to disk, and red_terminar says goodbye, frees the buffers and switches the
// state off. Configuration has to come first, because a start is refused while the state is
// RED_APAGADO. Waiting goes through red_esperar, which keeps frames, network and cover texts alive
// until a condition holds or time runs out. Clock, presentation and sleep are function pointers,
// so they can be replaced without touching the waits.
static const char ETIQUETA[] = "red";
const char SERVIDOR_PREDETERMINADO[] = "wss://salas.tessarn.net";
const char *red_servidor_predeterminado(void) { return SERVIDOR_PREDETERMINADO; }

EstadoRed red;
uint64_t (*red_reloj)(void) = plataforma_microsegundos;

// A test against a room on this machine may run the duel's clock faster
// (RED_PRUEBA_RELOJ=<factor>): every wait, timeout and interval of the duel then
// passes that many times sooner, so a minute of silence is over in seconds. Frames
// stay real (red_dormir). Never against a remote room: there a shorter minute would
// declare a slow rival absent.
static uint64_t reloj_base, reloj_factor = 1;
// Only the time elapsed since reloj_base is multiplied, so the clock does not jump when it is
// switched on. With a factor of 60, one real second after the base reads as base plus 60 seconds.
static uint64_t reloj_acelerado(void) { return reloj_base + (plataforma_microsegundos() - reloj_base) * reloj_factor; }

// Returns 0 when plataforma_eventos does; the callers take that as the window having been closed.
static int presentar_ventana(void) {
    if (!plataforma_eventos()) return 0;
    plataforma_presentar_espera();
    return 1;
}
int (*red_presentar)(void) = presentar_ventana;

// Microseconds are cut to whole milliseconds for the socket wait: 5000 becomes 5, and anything
// under 1000 becomes 0.
static void dormir_real(ClienteWs *conexion, uint64_t us) {
    if (conexion && !conexion->cerrado) ws_esperar(conexion, (int)(us / 1000));  // a closed one answers at once
    else plataforma_dormir_hasta(plataforma_microsegundos() + us);
}
void (*red_dormir)(ClienteWs *conexion, uint64_t us) = dormir_real;

// 20 ms of real time between two presented frames, whatever clock the duel reads.
void red_pausa(void) { red_dormir(nullptr, 20000); }

// Keeps a cover on screen for a span of the duel's clock while still reading the connection. A
// closed window just ends the hold early here; it does not leave the program as presentar_o_salir
// does.
void red_mantener_portada(uint64_t us) {
    uint64_t fin = red_reloj() + us;
    while (red_reloj() < fin && red_presentar()) {
        if (red.conexion) ws_leer(red.conexion);
        red_pausa();
    }
}

// Returns the length written, without the closing zero. Bytes from 0x80 up pass through untouched,
// so UTF-8 text stays as it is. With capacity 4, the text a"b gives a\" and returns 3: the b would
// take the place of the zero.
size_t red_escapar_json(char *salida, size_t capacidad, const char *texto) {
    size_t o = 0;
    if (!capacidad) return 0;
    for (const unsigned char *p = (const unsigned char *)texto; *p; p++) {
        char b[8];
        size_t n;
        if (*p == '"' || *p == '\\') n = (size_t)snprintf(b, sizeof b, "\\%c", *p);
        else if (*p < 0x20 || *p == 0x7F) n = (size_t)snprintf(b, sizeof b, "\\u%04x", *p);
        else b[0] = (char)*p, n = 1;
        if (o + n >= capacidad) break;
        memcpy(salida + o, b, n);
        o += n;
    }
    salida[o] = 0;
    return o;
}

static int limitar(int v, int minimo, int maximo) { return v < minimo ? minimo : v > maximo ? maximo : v; }

// 32-bit FNV-1a: xor first, then a multiplication that wraps. The result depends on the text
// alone, so two machines with the same room code get the same number.
uint32_t red_fnv1a(const char *texto) {
    uint32_t h = 0x811C9DC5u;
    for (const unsigned char *p = (const unsigned char *)texto; *p; p++) h = (h ^ *p) * 0x01000193u;
    return h;
}

// ---- Names ----

void red_nombre_limpio(char *salida, size_t capacidad, const char *texto, size_t longitud) {
    if (!capacidad) return;
    size_t o = 0;
    const unsigned char *p = (const unsigned char *)texto;
    size_t i = 0;
    // Each turn decodes one UTF-8 character and decides by its code point whether to drop it, turn
    // it into a space or copy its original bytes. The text need not end in a zero; longitud is the
    // limit.
    while (texto && i < longitud) {
        uint32_t c = p[i];
        // The lead byte gives the length. A stray continuation byte gives 0 and a character cut
        // off by the end of the text fails the second test; either way one byte is skipped and
        // decoding resumes at the next.
        size_t k = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (!k || i + k > longitud) {
            i++;
            continue;
        }
        if (k > 1) {
            // Strips the length bits from the lead byte: the mask is 0x1F for two bytes, 0x0F for
            // three, 0x07 for four. For C3 B1 that leaves 3, and 3 << 6 | 0x31 gives 0xF1, the ñ.
            c &= 0x3F >> (k - 1);
            bool bien = true;
            for (size_t j = 1; j < k; j++) {
                if ((p[i + j] & 0xC0) != 0x80) bien = false;
                c = c << 6 | (p[i + j] & 0x3F);
            }
            // Smallest code point each length may carry, which rejects overlong forms: C0 AF
            // decodes to 0x2F, below 0x80. Surrogates and values past 0x10FFFF are refused too.
            static const uint32_t MINIMO[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (!bien || c < MINIMO[k] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
                i++;
                continue;
            }
        }
        // Zero-width characters, direction marks and the byte order mark vanish without leaving a
        // space; kept, they could make two different names look alike or reorder the text drawn
        // around them.
        if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
            c == 0xFEFF) {
            i += k;
            continue;
        }
        // Control characters and blanks collapse into a single space, and none is written at the
        // start. A line break inside a name therefore cannot add a line wherever the name is
        // shown.
        if (c <= 32 || (c >= 127 && c <= 160) || c == 0x3000) {
            if (o && salida[o - 1] != ' ' && o + 1 < capacidad) salida[o++] = ' ';
            i += k;
            continue;
        }
        if (o + k >= capacidad) break;  // the first character that does not fit ends the copy
        memcpy(salida + o, p + i, k);
        o += k;
        i += k;
    }
    while (o && salida[o - 1] == ' ') o--;
    salida[o] = 0;
}

// In a PlayStation memory card directory, 0x51 ('Q') marks the first block of a file in use.
// Continuation blocks and deleted files carry other values, so each save is visited once.
static bool es_partida(const uint8_t *marco) { return marco[0] == 'Q'; }

void red_nombre_tarjeta(const uint8_t *tarjeta, char *salida, size_t capacidad) {
    if (!capacidad) return;
    salida[0] = 0;
    // If the running game's memory holds a save name at this offset, that exact name is searched
    // for. Otherwise buscado stays empty and the first save with the shorter prefix is taken.
    char buscado[21] = "";
    if (motor_cpu && motor_cpu->ram) {
        const char *g = (const char *)motor_cpu->ram + 0x10384;
        if (!strncmp(g, "BAXDRP-", 7)) snprintf(buscado, sizeof buscado, "%.20s", g);
    }
    for (int f = 1; f <= 15; f++) {
        // Directory frame f describes block f, so one index serves both: for f = 3 the frame is at
        // 384 and the save at 24576. Frame 0 is the card's header, hence the start at 1.
        const uint8_t *m = tarjeta + 128 * f;
        if (!es_partida(m)) continue;
        char nombre[21];
        // The 20 bytes may fill the field with no zero at the end, so they are copied and closed
        // before comparing.
        memcpy(nombre, m + 10, 20);
        nombre[20] = 0;
        if (buscado[0] ? strcmp(nombre, buscado) != 0 : strncmp(nombre, "BAXDRP-30572", 12) != 0) continue;
        const uint8_t *b = tarjeta + 8192 * f;
        if (b[0] != 'S' || b[1] != 'C') continue;
        size_t o = 0;
        for (int i = 0; i < 6; i++) {
            // The name is up to six Shift-JIS full-width characters, read low byte first: bytes 63
            // 82 make 0x8263, which maps to 'D'. A zero ends the name early.
            uint16_t k = (uint16_t)(b[1548 + 2 * i] | b[1549 + 2 * i] << 8);
            if (!k) break;
            char ch = 0;
            if (k >= 0x8260 && k <= 0x8279) ch = (char)('A' + k - 0x8260);
            else if (k >= 0x8281 && k <= 0x829A) ch = (char)('a' + k - 0x8281);
            else if (k >= 0x824F && k <= 0x8258) ch = (char)('0' + k - 0x824F);
            else if (k == 0x8140) ch = ' ';
            else if (k == 0x8144) ch = '.';
            else if (k == 0x815B || k == 0x817C) ch = '-';
            else if (k == 0x8149) ch = '!';
            else if (k == 0x8148) ch = '?';
            // A code with no match in the table leaves ch at zero and is dropped, so the result
            // can be shorter than the stored name, or even empty.
            if (ch && o + 1 < capacidad) salida[o++] = ch;
        }
        while (o && salida[o - 1] == ' ') o--;
        salida[o] = 0;
        return;
    }
}

// ---- The game's save check words ----

static uint16_t crc16(const uint8_t *d, size_t n) {
    // CRC-16 with polynomial 0x1021, initial value 0 and the highest bit first. The cast drops the
    // bit shifted out of the top, which the test on 0x8000 has already accounted for.
    uint16_t c = 0;
    for (size_t i = 0; i < n; i++) {
        c ^= (uint16_t)(d[i] << 8);
        for (int b = 0; b < 8; b++) c = (uint16_t)(c & 0x8000 ? c << 1 ^ 0x1021 : c << 1);
    }
    return c;
}

// Has to run after any change inside a save, or its check words no longer match the data. bloque
// is the byte offset of the save's block in the card, not its number.
void red_sumar_control(uint8_t *tarjeta, uint32_t bloque) {
    // Offsets count from base. fin is where the first check word goes, and the rest are written
    // downwards: in the first region, 15 words run from 888 down to 832, right behind the 832
    // bytes they cover.
    static const struct { uint32_t inicio, largo, cuenta, fin; } REGIONES[3] = {
        {0, 832, 15, 888}, {896, 108, 4, 1016}, {1024, 516, 8, 1572}};
    uint8_t *base = tarjeta + bloque + 512;
    for (const auto &r : REGIONES) {
        uint32_t crc = crc16(base + r.inicio, r.largo);
        // The CRC fills both halves of the seed, so 0x1234 starts as 0x12341234. From there each
        // word is made by shifts and xors of the previous one, with b carrying the lowest bit of
        // the word before that into the top.
        uint32_t a = crc << 16 | crc, b = a;
        for (uint32_t i = 0; i < r.cuenta; i++) {
            uint32_t t = (a >> 1) | ((b & 1) << 31);
            uint32_t u = t ^ (a << 12);
            b = a & 1;
            a = u ^ (u >> 20);
            uint8_t *p = base + r.fin - 4 * i;
            for (int k = 0; k < 4; k++) p[k] = (uint8_t)(a >> (8 * k));
        }
    }
    // The save keeps a second copy right behind the first (512 + 1664 = 2176). It is copied last
    // so that it carries the new check words as well.
    memmove(tarjeta + bloque + 2176, base, 1664);
}

// Marks the game's saves as this side's (host or guest) for the game view.
int red_identidad_partidas(uint8_t *tarjeta, uint32_t rol) {
    // The mark is an xor, so applying it twice to the same image undoes it. red_empezar_jugador
    // applies it once, to a freshly read copy.
    static const uint32_t IDENTIDAD[2] = {0x54534F48u, 0x54534555u};  // "HOST", "UEST"
    int cuenta = 0;
    for (int f = 1; f <= 15; f++) {
        const uint8_t *m = tarjeta + 128 * f;
        if (!es_partida(m)) continue;
        bool nuestro = false;
        // The product code may start at any of 11 positions; the last one, 10, ends exactly at the
        // 20th byte of the name field.
        for (int o = 0; o <= 10 && !nuestro; o++) nuestro = !memcmp(m + 10 + o, "XDRP-30572", 10);
        if (!nuestro) continue;
        // 0x534 is 1332, or 820 counted from the 512-byte start of the checked data. That lies
        // inside the first checked region, which is why the check words are rebuilt right after.
        uint8_t *p = tarjeta + 8192 * f + 0x534;
        uint32_t v = (p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24) ^ IDENTIDAD[rol == 2];
        for (int k = 0; k < 4; k++) p[k] = (uint8_t)(v >> (8 * k));
        red_sumar_control(tarjeta, 8192u * (uint32_t)f);
        cuenta++;
    }
    REG(2, "código de duelista del duelo: %d partida(s) con la identidad del jugador %u", cuenta, rol);
    return cuenta;
}

// ---- Files for the launcher ----

const char *red_carpeta(void) {
    const char *u = config_texto("USER_DIR");
    return u && *u ? u : plataforma_carpeta_usuario();
}

// Writes to a temporary name and renames it over the target, so a reader finds either the old
// contents or the complete new ones. On failure the temporary file is removed and the old file
// stays in place.
int red_escribir_archivo(const char *ruta, const char *texto, size_t longitud) {
    char temporal[1200];
    if (snprintf(temporal, sizeof temporal, "%s.tmp", ruta) >= (int)sizeof temporal) return -1;
    int fd = open(temporal, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    size_t hecho = 0;
    while (hecho < longitud) {
        // write may take just part of the data or be interrupted by a signal, so the loop
        // continues from what has been accepted. Any other error, or a zero, ends it short and the
        // length test below fails.
        ssize_t r = write(fd, texto + hecho, longitud - hecho);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        hecho += (size_t)r;
    }
    // The data is forced to disk before the rename; otherwise a power cut could leave the final
    // name on an incomplete file.
    bool bien = hecho == longitud && fsync(fd) == 0;
    if (close(fd) != 0) bien = false;
    if (!bien || rename(temporal, ruta) != 0) {
        unlink(temporal);
        return -1;
    }
    return 0;
}

static int escribir_texto(const char *nombre, const char *texto) {
    char ruta[1100];
    snprintf(ruta, sizeof ruta, "%s/%s", red_carpeta(), nombre);
    if (red_escribir_archivo(ruta, texto, strlen(texto)) == 0) return 0;
    REG(0, "no se pudo escribir %s", ruta);
    return -1;
}

int red_escribir_duelo(void) {
    char t[64];
    snprintf(t, sizeof t, "sala=%s\nrol=%u\n", red.sala, red.rol);
    return escribir_texto("en-linea-duelo.txt", t);
}

// The first result stands: later calls return success and change nothing. The flag is raised after
// the file is written, so a failed write can be tried again.
int red_escribir_resultado(const char *palabra) {
    if (red.resultado_escrito) return 0;
    uint32_t cuadros = red.cuadros_resultado ? red.cuadros_resultado : red.cuadro;
    char t[900];
    snprintf(t, sizeof t, "sala=%s\nrol=%u\nresultado=%s\ncuadros=%u\n%s", red.sala, red.rol, palabra, cuadros,
             red.resultado_extra);
    if (escribir_texto("resultado-en-linea.txt", t) != 0) return -1;
    red.resultado_escrito = 1;
    REG(2, "resultado del duelo: %s (%u cuadros)", palabra, cuadros);
    return 0;
}

// ---- Configuration ----

bool red_host_local(const char *host, size_t n) {
    // Decides whether secrets may travel unencrypted and whether the fast clock is allowed. After
    // "127." just digits and dots pass, so a name such as 127.sala, which could resolve to another
    // machine, is not local.
    if (n == 9 && !strncmp(host, "localhost", 9)) return true;
    if (n < 4 || strncmp(host, "127.", 4) != 0) return false;
    for (size_t i = 4; i < n; i++)
        if (host[i] != '.' && (host[i] < '0' || host[i] > '9')) return false;
    return true;
}

// The pass goes into the request's query unescaped, so it is limited to characters that need no
// escaping there, and to 1 to 599 bytes.
bool red_pase_valido(const char *p) {
    size_t n = strlen(p);
    if (n < 1 || n > 599) return false;
    for (size_t i = 0; i < n; i++) {
        char c = p[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_'))
            return false;
    }
    return true;
}

// The room code in the request path: unreserved bytes as they are, others %XX.
static void codificar_ruta(const char *s, char *o, size_t cap) {
    size_t k = 0;
    // The margin of 4 covers one %XX escape and the zero, so an escape is never cut. The caller's
    // 64 bytes suffice: 15 bytes of room code take at most 45.
    for (const unsigned char *p = (const unsigned char *)s; *p && k + 4 < cap; p++) {
        unsigned c = *p;
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
            c == '_' || c == '~')
            o[k++] = (char)c;
        else k += (size_t)snprintf(o + k, cap - k, "%%%02X", c);
    }
    o[k] = 0;
}

int red_partir_servidor(const char *s, char *servidor, size_t capacidad) {
    int tls = 1;
    if (!strncmp(s, "wss://", 6)) s += 6;
    else if (!strncmp(s, "https://", 8)) s += 8;
    else if (!strncmp(s, "ws://", 5)) s += 5, tls = 0;
    else if (!strncmp(s, "http://", 7)) s += 7, tls = 0;
    snprintf(servidor, capacidad, "%s", s);
    for (size_t n = strlen(servidor); n && servidor[n - 1] == '/';) servidor[--n] = 0;
    return tls;
}

// ASCII letters become capitals so that players who type the code in different case reach the same
// room. Other letters keep their case.
static void leer_sala(const char *texto) {
    size_t k = 0;
    for (const unsigned char *p = (const unsigned char *)texto; *p && k < 15; p++) {
        unsigned char c = *p;
        if (c < 0x20 || c == 0x7F) continue;  // a CR/LF would add lines to the launcher's files
        if (c >= 'a' && c <= 'z') c = (unsigned char)(c - 32);
        red.sala[k++] = (char)c;
    }
    // No half character at the cut.
    size_t j = k;
    while (j && ((unsigned char)red.sala[j - 1] & 0xC0) == 0x80) j--;
    // Finds the last lead byte and checks that its whole character fitted. With 14 letters and an
    // ñ, the cut at 15 keeps just its first byte: 14 + 2 is over 15, so k goes back to 14.
    if (j) {
        unsigned char c = (unsigned char)red.sala[j - 1];
        size_t largo = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (j - 1 + largo > k) k = j - 1;
    }
    red.sala[k] = 0;
}

// Returns 1 when a duel is set up and 0 when no usable room code is given, in which case the game
// runs without one.
int red_configurar(void) {
    const char *sala = config_texto("RED_SALA");
    if (!sala || !*sala) return 0;
    if (red.estado != RED_APAGADO) red_terminar();  // a second start frees the first one's connection and cards
    // Clearing comes after red_terminar, which needs the old pointers to close the connection and
    // free the cards.
    memset(&red, 0, sizeof red);
    leer_sala(sala);
    if (!red.sala[0]) return 0;
    int rol = config_entero("RED_ROL", 1);
    red.rol = rol == 2 ? 2 : rol == 3 ? 3 : 1;
    red.espectador = red.rol == 3;
    red.espectadores = (uint32_t)config_bool("RED_ESPECTADORES", 1);
    red.fin_pantalla = (uint32_t)config_bool("RED_FIN_PANTALLA", 1);
    red.vista_juego = (uint32_t)config_bool("RED_VISTA_JUEGO", 0);
    if (red.vista_juego) final_iniciar();  // the game view's end screen turns the game's camera
    if (red.vista_juego) red_vista_configurar();
    if (config_bool("EDITOR_VIVO", 0)) {
        red.prueba_lag = config_entero("RED_PRUEBA_LAG", 0);
        if (red.prueba_lag > 0)
            REG(1, "PRUEBA: conexión mala simulada (hasta %d ms, con un pico cada 3 s)", red.prueba_lag);
        else red.prueba_lag = 0;
    }
    red.espectador_retraso = (uint32_t)limitar(config_entero("RED_ESPECTADOR_RETRASO", 25), 20, 30);
    // Zero stays zero. A host's nonzero value is brought into 2 to 8, while for the other roles it
    // is merely capped at 255: a setting of 1 becomes 2 for the host and stays 1 for the guest.
    int retraso = config_entero("RED_RETRASO", 0);
    if (retraso < 0) retraso = 0;
    if (retraso && red.rol == 1) retraso = limitar(retraso, 2, 8);
    red.retraso = (uint32_t)(retraso > 255 ? 255 : retraso);
    red.colchon = (uint32_t)limitar(config_entero("RED_COLCHON", 10), 6, 45);
    red.pausa_propia = (uint32_t)config_bool("RED_PAUSA_PROPIA", 1);
    red.arranque = (uint32_t)limitar(config_entero("RED_ARRANQUE", 24), 0, 120);
    red.turno_segundos = (uint32_t)limitar(config_entero("RED_TURNO_SEGUNDOS", 90), 0, 255);
    red.standby_invertido = !config_bool("RED_STANDBY", 1);
    red.espera_s = (uint32_t)limitar(config_entero("RED_ESPERA", 600), 30, 3600);
    int ee = config_entero("RED_ESPECTADOR_ESPERA", 45);
    red.espectador_espera_s = (uint32_t)(ee < 30 ? 30 : ee);

    // Server: "wss://", "https://" and a bare host use TLS; "ws://" and "http://" stay plain.
    char servidor[512];
    red.tls = (uint32_t)red_partir_servidor(config_texto_def("RED_SERVIDOR", SERVIDOR_PREDETERMINADO), servidor,
                                            sizeof servidor);

    // Eight random bytes become 16 hex digits, drawn once per configuration. red_conectar reuses
    // the finished address, so every reconnection presents the same value.
    uint8_t azar[8];
    ws_aleatorio(azar, sizeof azar);
    uint64_t x = 0;
    for (uint8_t b : azar) x = x << 8 | b;
    snprintf(red.ficha, sizeof red.ficha, "%016llx", (unsigned long long)x);

    char codigo[64];
    codificar_ruta(red.sala, codigo, sizeof codigo);
    const char *esquema = red.tls ? "wss" : "ws";
    bool local = red_host_local(servidor, strcspn(servidor, ":/"));
    // The random value and the pass are added to the address when the link is encrypted or stays
    // on this machine.
    bool secreto_permitido = red.tls || local;
    int factor = config_entero("RED_PRUEBA_RELOJ", 1);
    if (red_reloj == reloj_acelerado) red_reloj = plataforma_microsegundos;  // a second start reads it anew
    // The last condition leaves alone a clock that someone else has put in red_reloj.
    if (factor > 1 && local && red_reloj == plataforma_microsegundos) {
        reloj_factor = (uint64_t)limitar(factor, 2, 1000);
        reloj_base = plataforma_microsegundos();
        red_reloj = reloj_acelerado;
        REG(1, "PRUEBA: el reloj del duelo corre %d veces más rápido", (int)reloj_factor);
    } else if (factor > 1 && !local) {
        REG(1, "RED_PRUEBA_RELOJ sólo vale con una sala en esta máquina: el reloj del duelo sigue siendo el real");
    }
    int n = snprintf(red.direccion, sizeof red.direccion, "%s://%s/sala/%s/ws?rol=%u%s", esquema, servidor, codigo,
                     red.rol, !red.espectador && !red.espectadores ? "&espectadores=0" : "");
    const char *pase = config_texto("RED_PASE");
    if (!red.espectador && n > 0 && (size_t)n < sizeof red.direccion) {
        if (!secreto_permitido) {
            if (pase && *pase) REG(1, "el pase no se manda por una conexión sin cifrar");
        } else {
            n += snprintf(red.direccion + n, sizeof red.direccion - (size_t)n, "&t=%s", red.ficha);
            // The pass goes in whole or not at all: 3 counts "&p=" and the strict comparison keeps
            // a byte for the zero. If the previous snprintf was cut, n already exceeds the buffer
            // and this test fails too.
            if (pase && red_pase_valido(pase) && (size_t)n + 3 + strlen(pase) < sizeof red.direccion)
                snprintf(red.direccion + n, sizeof red.direccion - (size_t)n, "&p=%s", pase);
        }
    }
    red.rtt_sala = red.rtt_sala_rival = -1;
    const char *rival = config_texto("RED_RIVAL");
    if (rival) red_nombre_limpio(red.rival_app, sizeof red.rival_app, rival, strlen(rival));
    const char *nombre = config_texto("RED_NOMBRE");
    if (nombre) red_nombre_limpio(red.nombre, sizeof red.nombre, nombre, strlen(nombre));
    if (red.rival_app[0])
        REG(2, "%s «%s» (por la app)", red.espectador ? "el duelo de" : "el rival se llama", red.rival_app);
    red.p2p = (uint32_t)config_bool("RED_P2P", 1);
    red.tapar = (uint32_t)config_bool("RED_TAPAR", 1);
    // The lowest bit is set so that the value can never be zero.
    red.nonce = (uint32_t)(red_reloj() * 0x9E3779B1ull) | 1;
    red.estado = RED_MENUS;
    sio_gancho_mandos = red_cuadro;
    plataforma_volumen(0);  // the preparation runs muted
    // The address is rebuilt from its parts for the log, because red.direccion may contain the
    // random value and the pass.
    REG(2, "duelo en línea: sala %s, jugador %u (%s://%s/sala/%s/ws?rol=%u)", red.sala, red.rol, esquema, servidor,
        codigo, red.rol);
    return 1;
}

// ---- Connecting, waiting, covers ----

int red_conectar(void) {
    if (red.conexion) ws_cerrar(red.conexion);
    red.conexion = nullptr;
    char error[200];
    red.conexion = ws_conectar(red.direccion, 5000, error, sizeof error);
    // Stamped whether or not the attempt succeeded, so it marks the last try rather than the last
    // connection.
    red.ultimo_intento = red_reloj();
    if (!red.conexion) {
        REG(1, "no pude conectar con la sala %s: %s", red.sala, error);
        return -1;
    }
    REG(2, "conectado a la sala %s como jugador %u", red.sala, red.rol);
    red.conectado_una_vez = 1;
    return 0;
}

void red_portada_texto(const char *texto, int modo) {
    if (cortina_abierta()) return;
    plataforma_cartel(texto, modo);
}

static void presentar_o_salir(void) {
    if (!red_presentar()) motor_salir("el usuario cerró la ventana");
}

void red_texto_espera(char *salida, size_t tamano, uint64_t pasado, const char *texto_es, const char *texto_en) {
    bool en = plataforma_idioma_ingles();
    bool duelo = red.estado == RED_DUELO && !red.espectador;
    // Five seconds without an answer from the room count as a lost connection even if the socket
    // still looks open. This is tested before the rival's presence, which is stale by then.
    bool sin_sala = !red.conexion || red_reloj() - red.ultima_respuesta_sala > 5000000;
    if (duelo && pasado >= 3000000) {
        // Counts down to the 60 seconds at which red_esperar gives up, rounded up: after 3.5
        // seconds it shows 0:57. The test for 60 or more keeps the unsigned subtraction from
        // wrapping.
        uint64_t resto = pasado >= 60000000 ? 0 : (60000000 - pasado + 999999) / 1000000;
        int m = (int)(resto / 60), sg = (int)(resto % 60);
        if (sin_sala)
            snprintf(salida, tamano, en ? "Your connection dropped. Reconnecting (%d:%02d)" : "Se cortó tu conexión. Reconectando (%d:%02d)", m, sg);
        else if (red.rival_presente)
            snprintf(salida, tamano, en ? "Your opponent is not responding. Waiting (%d:%02d)" : "Tu rival no responde. Esperando (%d:%02d)", m, sg);
        else
            snprintf(salida, tamano, en ? "Your opponent disconnected. Waiting for them (%d:%02d)" : "Tu rival se desconectó. Esperando que vuelva (%d:%02d)", m, sg);
    } else if (!duelo && !red.conexion) {
        snprintf(salida, tamano, "%s", en ? "Your connection dropped. Reconnecting" : "Se cortó tu conexión. Reconectando");
    } else if (red.espectador) {
        uint64_t s = pasado / 1000000;
        snprintf(salida, tamano, "%s (%d:%02d)", en ? texto_en : texto_es, (int)(s / 60), (int)(s % 60));
    } else {
        snprintf(salida, tamano, "%s", en ? texto_en : texto_es);
    }
}

// Returns 0 once listo holds, and -1 if the duel ended or the wait ran out. A player whose rival
// never arrives before the duel does not get back here: the result is written and the program
// leaves.
int red_esperar(int (*listo)(void), const char *texto_es, const char *texto_en) {
    if (listo()) return 0;
    uint64_t inicio = red_reloj(), reenvio = inicio;
    bool mostrado = false;
    for (;;) {
        presentar_o_salir();
        red_bombear();
        red_lag_aplicar();
        // A split found while waiting ends the duel now: the rival that saw it too
        // leaves, and its silence must not turn into an abandonment.
        red_anular_si_pendiente();
        if (listo()) {
            if (mostrado) {
                plataforma_cartel("", 0);
                plataforma_cartel_puntos(0);
            }
            return 0;
        }
        if (red.estado == RED_TERMINADO) return -1;
        bool duelo = red.estado == RED_DUELO && !red.espectador;
        uint64_t ahora = red_reloj(), pasado = ahora - inicio;
        // While a duel is stalled, the recent window is sent again once a second, in case what the
        // rival lacks was lost on the way.
        if (duelo && ahora - reenvio >= 1000000) {
            reenvio = ahora;
            red_reenviar_ventana();
        }
        if (duelo && pasado >= 60000000) return -1;
        uint32_t espera = red.espectador ? red.espectador_espera_s : red.espera_s;
        if (!duelo && pasado >= (uint64_t)espera * 1000000) {
            if (red.espectador) {
                if (1 <= registro_nivel)
                    registro_escribir(1, "espectador", "espectador: el duelo no empezó en %d s (en la sala: %02d)",
                                      (int)espera, (int)red.presencia_sala);
                bool armando = red.presencia_sala == 11;
                plataforma_cartel_puntos(0);
                red_portada_texto(
                    plataforma_idioma_ingles()
                        ? (armando ? "The duel didn't start: the duelists didn't finish their decks."
                                   : "The duel didn't start: one of the duelists is still waiting for their opponent.")
                        : (armando ? "El duelo no empezó: los duelistas no terminaron de armar sus mazos."
                                   : "El duelo no empezó: uno de los duelistas todavía espera a su rival."),
                    1);
                red_mantener_portada(4000000);
                return -1;
            }
            REG(1, "el rival no llegó en %d s: el duelo se anula", (int)espera);
            red_escribir_resultado("sin-rival");
            // Being in RED_TERMINADO also stops red_terminar from sending its 'F' for a duel that
            // never took place.
            red.estado = RED_TERMINADO;
            musica_aparte_pausa(1);
            plataforma_cartel_puntos(0);
            red_portada_texto(plataforma_idioma_ingles() ? "Your opponent didn't arrive. The duel is cancelled."
                                                         : "Tu rival no llegó. El duelo se anula.",
                              1);
            red_mantener_portada(3000000);
            motor_salir("el rival no llegó");
        }
        // If the room has answered and the rival is not there, the cover appears at once.
        // Otherwise it waits 250 ms, so a brief stall does not flash a text.
        bool ausente = red.conexion && red.ultima_respuesta_sala && !red.rival_presente;
        if (pasado >= 250000 || ausente) {
            char t[200];
            red_texto_espera(t, sizeof t, pasado, texto_es, texto_en);
            red_portada_texto(t, 1);
            plataforma_cartel_puntos(1);
            mostrado = true;
        }
        red_dormir(red.conexion, 5000);
    }
}

static int hay_tarjeta_rival(void) { return red.tarjeta_rival != nullptr; }

// ---- Player start ----

int red_empezar_jugador(const char *tarjeta, char *salida0, char *salida1, uint32_t tamano) {
    if (red.estado == RED_APAGADO) return -1;
    if (red.espectador) return red_empezar_espectador(salida0, salida1, tamano);
    sio_tarjetas_esperar_guardado();
    if (!tarjeta || !*tarjeta) {
        REG(0, "no pude leer tu memory card (%s)", "sin ruta");
        return -1;
    }
    // One extra byte in front holds the 'T' that tags the message, so tag and image go out as one
    // block. A buffer left by an earlier call is reused.
    if (!red.tarjeta_propia && !(red.tarjeta_propia = (uint8_t *)malloc(RED_TARJETA + 1))) return -1;
    red.tarjeta_propia[0] = 'T';
    uint8_t *propia = red.tarjeta_propia + 1;
    if (tarjeta_leer_copia(tarjeta, propia) != 0) {
        REG(0, "no pude leer tu memory card (%s)", tarjeta);
        return -1;
    }
    // Marked before sending, so both machines end up with the same image of this card. The change
    // is made in memory; the player's own file is not written here.
    if (red.vista_juego) red_identidad_partidas(propia, red.rol);
    red_portada_texto(plataforma_idioma_ingles() ? "Connecting to the duel room" : "Conectando con la sala del duelo", 1);
    plataforma_cartel_puntos(1);
    // There is no limit on attempts: it tries every two seconds of the duel's clock until the room
    // answers or the window is closed.
    while (red_conectar() != 0) {
        uint64_t siguiente = red_reloj() + 2000000;
        while (red_reloj() < siguiente) {
            presentar_o_salir();
            red_pausa();
        }
    }
    red_mandar(red.tarjeta_propia, RED_TARJETA + 1);
    if (red.p2p) {
        // Both sides derive the same number from the room code without exchanging it. Zero is
        // replaced by 1, as in red_valor_sala.
        uint32_t h = red.sala[0] ? red_fnv1a(red.sala) : 0;
        if (red.sala[0] && !h) h = 1;
        p2p_empezar(h ^ 0x54534E50u);
    }
    if (red_esperar(hay_tarjeta_rival, "Esperando a tu rival", "Waiting for your opponent") != 0) return -1;
    const char *dir = red_carpeta();
    snprintf(salida0, tamano, "%s/en-linea-1.mcd", dir);
    snprintf(salida1, tamano, "%s/en-linea-2.mcd", dir);
    // Slots follow the role and not the machine: the host's card is first on both sides, so the
    // two games start from identical cards.
    const uint8_t *anfitrion = red.rol == 1 ? propia : red.tarjeta_rival;
    const uint8_t *invitado = red.rol == 1 ? red.tarjeta_rival : propia;
    int r = 0;
    char error[300];
    if (tarjeta_escribir_copia(salida0, anfitrion, error, sizeof error) != 0) {
        REG(0, "%s", error);
        r = -1;
    }
    if (tarjeta_escribir_copia(salida1, invitado, error, sizeof error) != 0) {
        REG(0, "%s", error);
        r = -1;
    }
    if (!cortina_abierta())
        plataforma_cartel(plataforma_idioma_ingles() ? "Getting the duel ready" : "Preparando el duelo", red.tapar ? 1 : 0);
    plataforma_cartel_puntos(1);
    REG(2, "memory cards listas: ranura 1 = anfitrión, ranura 2 = invitado");
    return r;
}

// ---- End ----

void red_terminar(void) {
    // These first calls run even when no duel is configured; the rest depends on the state, so a
    // second call finds nothing left to free.
    red_pausa_liberar();
    p2p_cerrar();
    gpu_congelar_imagen(0);
    musica_aparte_pausa(1);
    plataforma_panel_conexion(-1, -1, 0);
    plataforma_nombre_rival("");
    if (red.estado != RED_APAGADO) {
        if (red.conexion) {
            if (red.estado != RED_TERMINADO && !red.espectador) {  // a spectator sends only 'S'
                uint8_t f = 'F';
                ws_mandar(red.conexion, 1, &f, 1);
            }
            ws_leer(red.conexion);
            ws_terminar(red.conexion, 300);
            red.conexion = nullptr;
        }
        REG(2, "fin del duelo en línea: %u cuadros, %u hashes iguales%s", red.cuadro, red.iguales,
            red.desincronizado ? " (hubo desincronización)" : "");
        free(red.tarjeta_rival);
        free(red.tarjeta_propia);
        espectador_liberar();
        // Cleared because red_empezar_jugador keeps a non-null own buffer, and a non-null rival
        // card would end its wait at once.
        red.tarjeta_rival = red.tarjeta_propia = nullptr;
        espera_cerrar();
        red.estado = RED_APAGADO;
        // The slot is emptied only if it still holds this module's function, so a hook installed
        // by others survives.
        if (sio_gancho_mandos == red_cuadro) sio_gancho_mandos = nullptr;
    }
}

// ---- Queries and pacing ----

// Tests and tessarn-duelo play a lockstep duel without a connection.
static struct {
    uint8_t puesta, vista_juego;
    uint32_t rol;
} prueba;

void red_prueba_fijar(int32_t rol, int vista_juego) {
    // A negative role withdraws the override and the queries below go back to the real duel.
    prueba.puesta = rol >= 0;
    prueba.rol = rol >= 0 ? (uint32_t)rol : 0;
    prueba.vista_juego = (uint8_t)(vista_juego != 0);
}

// A duel that has ended still counts as active until red_terminar switches the state off.
int red_activa(void) { return prueba.puesta || red.estado != RED_APAGADO; }
uint32_t red_rol(void) { return prueba.puesta ? prueba.rol : red.estado != RED_APAGADO ? red.rol : 0; }
int red_vista_juego(void) { return prueba.puesta ? prueba.vista_juego : (int)red.vista_juego; }

uint32_t red_valor_sala(void) {
    if (red.estado == RED_APAGADO || !red.sala[0]) return 0;
    uint32_t h = red_fnv1a(red.sala);
    // Zero is kept to mean "no room", so a hash that happens to be zero is reported as 1.
    return h ? h : 1;
}

// A spectator far behind its released feed catches up unpaced.
int red_sin_espera(void) {
    if (red.pausa.objetivo && red.cuadro < red.pausa.objetivo) return 1;  // the own pause's catch-up
    // Menus run unpaced as well. For a spectator the margin is 120 frames: at frame 1000, pacing
    // is dropped once the feed is released beyond 1120.
    return red.estado == RED_MENUS ||
           (red.espectador && red.estado == RED_DUELO && red.feed.liberado > red.cuadro + 120);
}

