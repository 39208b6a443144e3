// The live editor's server: the listener on 127.0.0.1, the token and its ticket, the
// line framing with a bounded output queue per client, and the operations that act at
// once. Everything runs on the main thread inside the mod layer's tick.
#include "herramientas/vivo.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include "campo/campo.h"
#include "dispositivos/disco.h"
#include "gpu/gpu.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "herramientas/mods_herramientas.h"
#include "mods/imagenes.h"
#include "mods/letras.h"
#include "mods/manifiesto.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/memx.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"

// Once a tick vivo_cuadro takes new connections, sends what is queued and reads what arrived;
// cliente_leer cuts the bytes into lines and hands requests to vivo_atender. That parses the JSON,
// compares the token and tries atender_inmediata first, then modelos3d and musica_archivo, then
// vivo_atender_mas, which may defer its answer. Replies are built in a RespuestaVivo and leave
// through cliente_encolar. Sending can close a client and free its buffers, so a slot's socket and
// generation say whether it is still the same client. Nothing runs until vivo_iniciar has
// succeeded.
static const char ETIQUETA[] = "vivo";
static const char ETIQUETA_MODS[] = "mods";

// One connection slot. buffer and salida are heap blocks owned by the slot and freed by
// cliente_cerrar. In salida, the bytes from salida_enviado up to salida_largo are still to be
// sent.
struct ClienteVivo {
    int zocalo;          // -1 = free slot
    uint8_t *buffer;     // VIVO_LINEA_MAX received bytes
    uint32_t largo;
    bool descartando;    // inside a line too long: dropped up to its "\n"
    // Tells apart clients that use the same slot one after another; an accepted client gets a
    // number other than 0.
    uint32_t generacion;
    char *salida;        // whole reply lines not yet sent
    size_t salida_largo, salida_capacidad, salida_enviado;
};

// Zero would be a valid descriptor, so escucha starts at -1 here and vivo_iniciar sets the
// clients' sockets to -1 before anything else can return.
static struct {
    bool activo;
    int escucha;
    uint16_t puerto;
    char token[33];
    char ficha[MODS_RUTA_MAXIMA];
    char ficha_texto[160];  // what we wrote: deleted at shutdown only while it still holds it
    bool ficha_escrita;
    ClienteVivo clientes[VIVO_CLIENTES];
    uint32_t generaciones;
} vivo = {false, -1, 0, {}, {}, {}, false, {}, 0};

bool vivo_activo(void) { return vivo.activo; }
uint16_t vivo_puerto(void) { return vivo.puerto; }

// ---- Reply text ----

// A growing reply; a piece that cannot be added marks it failed, and a failed reply
// goes out as "sin memoria" rather than as a cut one.
struct RespuestaVivo {
    char *texto;
    size_t largo, capacidad;
    bool fallo;
};

// Keeps the text ended by a zero byte. Growth doubles the capacity and adds the piece: with 11
// bytes holding 10 characters, a piece of 5 asks for 22 + 5 + 1 = 28. When realloc fails the old
// block stays valid and the caller still frees it; later pieces are ignored.
static void respuesta_agregar(RespuestaVivo *r, const char *pieza, size_t n) {
    if (r->fallo) return;
    if (r->largo + n + 1 > r->capacidad) {
        size_t nueva = r->capacidad * 2 + n + 1;
        char *t = (char *)realloc(r->texto, nueva);
        if (!t) {
            r->fallo = true;
            return;
        }
        r->texto = t;
        r->capacidad = nueva;
    }
    memcpy(r->texto + r->largo, pieza, n);
    r->largo += n;
    r->texto[r->largo] = 0;
}

static void respuesta_texto(RespuestaVivo *r, const char *t) { respuesta_agregar(r, t, strlen(t)); }

static void respuesta_formato(RespuestaVivo *r, const char *formato, ...) __attribute__((format(printf, 2, 3)));
static void respuesta_formato(RespuestaVivo *r, const char *formato, ...) {
    char corto[512];
    va_list ap;
    va_start(ap, formato);
    // vsnprintf returns the full length even when it cuts the text. Up to 511 characters go out
    // from the stack buffer; from 512 on the text is formatted again into a block of the exact
    // size.
    int n = vsnprintf(corto, sizeof corto, formato, ap);
    va_end(ap);
    if (n < 0) {
        r->fallo = true;
        return;
    }
    if ((size_t)n < sizeof corto) {
        respuesta_agregar(r, corto, (size_t)n);
        return;
    }
    char *largo = (char *)malloc((size_t)n + 1);
    if (!largo) {
        r->fallo = true;
        return;
    }
    // The first pass used up the argument list, so it has to be started again.
    va_start(ap, formato);
    vsnprintf(largo, (size_t)n + 1, formato, ap);
    va_end(ap);
    respuesta_agregar(r, largo, (size_t)n);
    free(largo);
}

// A text as a JSON string, quotes included.
static void respuesta_cadena(RespuestaVivo *r, const char *t) {
    size_t n = strlen(t);
    size_t cap = n * 6 + 16;
    char *e = (char *)malloc(cap);
    if (!e) {
        r->fallo = true;
        return;
    }
    json_escapar(e, cap, t);
    respuesta_texto(r, "\"");
    respuesta_texto(r, e);
    respuesta_texto(r, "\"");
    free(e);
}

// ---- Sockets and the output queues ----

static void cliente_cerrar(int k) {
    ClienteVivo &c = vivo.clientes[k];
    if (c.zocalo >= 0) close(c.zocalo);
    free(c.buffer);
    free(c.salida);
    uint32_t g = c.generacion;
    c = ClienteVivo{};
    c.zocalo = -1;
    c.generacion = g;
}

// Sends what the queue holds without waiting; a hard error closes the client.
static void cliente_vaciar(int k) {
    // Sends until the queue is empty or the socket would block. In the second case salida_enviado
    // remembers the place, and vivo_cuadro tries again next tick. The offsets return to 0 only
    // when everything has gone out.
    ClienteVivo &c = vivo.clientes[k];
    while (c.zocalo >= 0 && c.salida_enviado < c.salida_largo) {
        ssize_t n = send(c.zocalo, c.salida + c.salida_enviado, c.salida_largo - c.salida_enviado,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        // A short send is normal on a non-blocking socket; the loop goes on with the remainder.
        if (n > 0) {
            c.salida_enviado += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        cliente_cerrar(k);
        return;
    }
    if (c.zocalo >= 0) c.salida_largo = c.salida_enviado = 0;
}

// Whole lines only: a reply that does not fit below the cap closes the client.
static int cliente_encolar(int k, const char *texto, size_t n) {
    // Returns 0 once the line is queued, which does not mean the peer has received it. It sends at
    // once what the socket will take, so short replies usually do not wait for the next tick.
    ClienteVivo &c = vivo.clientes[k];
    if (c.zocalo < 0) return -1;
    // Sent bytes are squeezed out first, so the cap and the capacity are measured against unsent
    // bytes only.
    if (c.salida_enviado) {
        memmove(c.salida, c.salida + c.salida_enviado, c.salida_largo - c.salida_enviado);
        c.salida_largo -= c.salida_enviado;
        c.salida_enviado = 0;
    }
    if (c.salida_largo + n > VIVO_COLA_SALIDA_MAX) {
        REG(1, "editor en vivo: el cliente %d no lee sus respuestas; se cierra", k);
        cliente_cerrar(k);
        return -1;
    }
    if (c.salida_largo + n > c.salida_capacidad) {
        // Starts at 4096 and doubles until it fits: 10000 bytes in an empty queue allocate 16384.
        size_t nueva = c.salida_capacidad ? c.salida_capacidad : 4096;
        while (nueva < c.salida_largo + n) nueva *= 2;
        char *s = (char *)realloc(c.salida, nueva);
        if (!s) {
            cliente_cerrar(k);
            return -1;
        }
        c.salida = s;
        c.salida_capacidad = nueva;
    }
    memcpy(c.salida + c.salida_largo, texto, n);
    c.salida_largo += n;
    cliente_vaciar(k);
    return 0;
}

// A result of 0 means no client there. Code that answers later keeps this number and gives it back
// to vivo_enviar_cliente.
uint32_t vivo_generacion(int cliente) {
    if (cliente < 0 || cliente >= VIVO_CLIENTES || vivo.clientes[cliente].zocalo < 0) return 0;
    return vivo.clientes[cliente].generacion;
}

int vivo_enviar_cliente(int cliente, uint32_t generacion, const char *texto, size_t largo) {
    if (cliente < 0 || cliente >= VIVO_CLIENTES) return -1;
    ClienteVivo &c = vivo.clientes[cliente];
    // If the client has left, or another has taken its slot, the reply is refused instead of
    // reaching the wrong one.
    if (c.zocalo < 0 || c.generacion != generacion) return -1;
    return cliente_encolar(cliente, texto, largo);
}

// ---- Token and ticket ----

int vivo_token(char salida[33]) {
    uint8_t azar[16];
    size_t hecho = 0;
    while (hecho < sizeof azar) {
        ssize_t r = getrandom(azar + hecho, sizeof azar - hecho, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        hecho += (size_t)r;
    }
    for (int i = 0; i < 16; i++) snprintf(salida + 2 * i, 3, "%02x", azar[i]);
    return 0;
}

static bool token_igual(const char *t) {
    // Constant time over the token's length, whatever the text sent.
    size_t n = t ? strlen(t) : 0;
    // A wrong length sets d at once, but the loop still visits all 32 places, reading 0 where the
    // text has ended. Differences pile up in d, so it stays 0 only for an exact match.
    uint8_t d = n == 32 ? 0 : 1;
    for (size_t i = 0; i < 32; i++) d |= (uint8_t)((i < n ? (uint8_t)t[i] : 0) ^ (uint8_t)vivo.token[i]);
    return d == 0;
}

// Made 0600 from its first byte under a temporary name, then renamed over the ticket.
static bool ficha_escribir(void) {
    if (!mods_carpeta_usuario[0]) return false;
    // The path stays in vivo.ficha because ficha_borrar opens the same file at shutdown.
    int n = snprintf(vivo.ficha, sizeof vivo.ficha, "%s/editor-vivo.json", mods_carpeta_usuario);
    if (n < 0 || (size_t)n >= sizeof vivo.ficha) {
        vivo.ficha[0] = 0;
        return false;
    }
    char temporal[MODS_RUTA_MAXIMA + 32];
    snprintf(temporal, sizeof temporal, "%s.%d.tmp", vivo.ficha, (int)getpid());
    snprintf(vivo.ficha_texto, sizeof vivo.ficha_texto, "{\"puerto\":%u,\"token\":\"%s\",\"pid\":%d,\"version\":1}\n",
             (unsigned)vivo.puerto, vivo.token, (int)getpid());
    // O_EXCL refuses a temporary file that already exists, and O_NOFOLLOW a link in its place. The
    // pid in the name keeps two running engines from sharing one.
    int f = open(temporal, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f < 0) return false;
    size_t largo = strlen(vivo.ficha_texto), hecho = 0;
    bool bien = true;
    while (hecho < largo) {
        ssize_t w = write(f, vivo.ficha_texto + hecho, largo - hecho);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            bien = false;
            break;
        }
        hecho += (size_t)w;
    }
    // close comes first in the expression so that it runs even after a failed write; its own error
    // counts as a failure too.
    bien = close(f) == 0 && bien;
    // Renaming within one folder swaps the file in a single step, so a reader finds the old ticket
    // or the complete new one, not half of it.
    if (!bien || rename(temporal, vivo.ficha) != 0) {
        unlink(temporal);
        return false;
    }
    return true;
}

static void ficha_borrar(void) {
    if (!vivo.ficha_escrita) return;
    vivo.ficha_escrita = false;
    // Another engine may have written its own ticket over ours since: leave it.
    char leido[sizeof vivo.ficha_texto + 1];
    int f = open(vivo.ficha, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (f < 0) return;
    ssize_t n = read(f, leido, sizeof leido - 1);
    close(f);
    if (n < 0) return;
    // read got one byte less than the array holds, so there is room for this zero.
    leido[n] = 0;
    if (strcmp(leido, vivo.ficha_texto) == 0) unlink(vivo.ficha);
}

// ---- Start and shutdown ----

void vivo_iniciar(void) {
    vivo.activo = false;
    for (ClienteVivo &c : vivo.clientes) c.zocalo = -1;
    if (!config_bool("EDITOR_VIVO", 0)) return;
    if (vivo_token(vivo.token) != 0) {
        mods_aviso("editor en vivo: sin azar seguro");
        return;
    }
    int primero = config_entero("EDITOR_VIVO_PUERTO", 47123);
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        mods_aviso("editor en vivo: no se pudo crear el zócalo");
        return;
    }
    int si = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
    int puerto = -1;
    for (int k = 0; k < 16; k++) {
        int64_t p = (int64_t)primero + k;
        // Tries 16 ports in a row, 47123 to 47138 by default. The sum is made in 64 bits, and
        // numbers outside 1..65535 are skipped, so a configured port near the limit simply has
        // fewer candidates.
        if (p < 1 || p > 65535) continue;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Bound to the loopback address, so connections from other machines do not reach it.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)p);
        if (bind(s, (sockaddr *)&a, sizeof a) == 0) {
            puerto = (int)p;
            break;
        }
    }
    if (puerto < 0 || listen(s, 4) != 0) {
        mods_aviso("editor en vivo: no hay puerto libre desde %d", primero);
        close(s);
        return;
    }
    vivo.escucha = s;
    vivo.puerto = (uint16_t)puerto;
    vivo.activo = true;
    vivo_mapa_iniciar();
    vivo_estados_iniciar();
    // A ticket that cannot be written does not stop the server; the log line below tells which
    // case it was.
    vivo.ficha_escrita = ficha_escribir();
    if (registro_nivel >= 2)
        registro_escribir(2, ETIQUETA_MODS, "editor en vivo: 127.0.0.1:%d (ficha %s)", puerto,
                          vivo.ficha_escrita ? vivo.ficha : "no escrita");
}

// ficha_borrar compares the file with ficha_texto, which holds its own copy of the token, so
// wiping vivo.token afterwards does not disturb that check. A second call returns at the top.
void vivo_cerrar(void) {
    if (!vivo.activo) return;
    for (int k = 0; k < VIVO_CLIENTES; k++) cliente_cerrar(k);
    if (vivo.escucha >= 0) close(vivo.escucha);
    vivo.escucha = -1;
    ficha_borrar();
    vivo_liberar();
    vivo_estados_liberar();
    memset(vivo.token, 0, sizeof vivo.token);
    vivo.activo = false;
}

// ---- Framing ----

bool vivo_es_http(const char *l, size_t n) {
    size_t i = 0;
    while (i < n && l[i] >= 'A' && l[i] <= 'Z') i++;
    if (i == 0 || i > 16 || i >= n || l[i] != ' ') return false;
    const char *resto = l + i + 1;
    size_t m = n - i - 1;
    if (m && (resto[0] == '/' || resto[0] == '*')) return true;
    // The bound j + 5 <= m keeps the five compared bytes inside the line, which has no zero byte
    // at its end.
    for (size_t j = 0; j + 5 <= m; j++)
        if (memcmp(resto + j, "HTTP/", 5) == 0) return true;
    return m >= 7 && (strncmp(resto, "http://", 7) == 0 || (m >= 8 && strncmp(resto, "https://", 8) == 0));
}

// For errors found before a request could be parsed, which is why its caller passes 0 as id.
static void responder_error_suelto(int k, int64_t id, const char *error) {
    RespuestaVivo r{};
    respuesta_formato(&r, "{\"id\":%lld,\"ok\":false,\"error\":", (long long)id);
    respuesta_cadena(&r, error);
    respuesta_texto(&r, "}\n");
    if (!r.fallo) cliente_encolar(k, r.texto, r.largo);
    free(r.texto);
}

// Reads what the client sent; false when the slot was closed.
static bool cliente_leer(int k) {
    // Reads until the socket is empty. Bytes after the last line end stay at the front of the
    // buffer for the next call.
    for (;;) {
        ClienteVivo &c = vivo.clientes[k];
        if (c.zocalo < 0) return false;
        // Without this reset recv would be asked for 0 bytes, and its 0 would be taken for the
        // peer leaving. A very long line may pass here several times; its end then gets a single
        // error reply.
        if (c.largo == VIVO_LINEA_MAX) {  // a line without its end: dropped whole
            c.largo = 0;
            c.descartando = true;
        }
        ssize_t n = recv(c.zocalo, c.buffer + c.largo, VIVO_LINEA_MAX - c.largo, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // 0 means the peer closed its side; a negative value here is an error other than
        // would-block. Both end the client.
        if (n <= 0) {
            cliente_cerrar(k);
            return false;
        }
        uint32_t inicio = 0, fin = c.largo + (uint32_t)n;
        // Earlier bytes are known to hold no line end, so the search starts at the new ones. With
        // ab kept and c, a line end and de arriving, fin is 6, the line is abc, and de is moved to
        // the front with largo 2.
        for (uint32_t i = c.largo; i < fin; i++) {
            if (c.buffer[i] != '\n') continue;
            const char *linea = (const char *)c.buffer + inicio;
            size_t largo = i - inicio;
            inicio = i + 1;
            if (c.descartando) {
                c.descartando = false;
                responder_error_suelto(k, 0, "línea demasiado larga");
            } else if (vivo_es_http(linea, largo)) {
                REG(1, "editor en vivo: petición HTTP en el cliente %d; se cierra", k);
                cliente_cerrar(k);
                // Returning at once matters, because linea points into the buffer that
                // cliente_cerrar has just freed.
                return false;
            } else if (largo && !(largo == 1 && linea[0] == '\r')) {
                uint32_t g = c.generacion;
                vivo_atender(k, linea, largo);
                // The request may have closed this client (its queue overflowed).
                if (vivo.clientes[k].zocalo < 0 || vivo.clientes[k].generacion != g) return false;
            }
        }
        memmove(c.buffer, c.buffer + inicio, fin - inicio);
        c.largo = fin - inicio;
    }
}

static void aceptar(void) {
    // Takes every waiting connection, until accept4 reports none left or fails.
    for (;;) {
        int z = accept4(vivo.escucha, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (z < 0) {
            if (errno == EINTR) continue;
            return;
        }
        int k = 0;
        while (k < VIVO_CLIENTES && vivo.clientes[k].zocalo >= 0) k++;
        // With no free slot, or no memory for the line buffer, the connection is closed straight
        // away instead of being left waiting.
        uint8_t *b = k < VIVO_CLIENTES ? (uint8_t *)malloc(VIVO_LINEA_MAX) : nullptr;
        if (!b) {
            close(z);
            continue;
        }
        ClienteVivo &c = vivo.clientes[k];
        c = ClienteVivo{};
        c.zocalo = z;
        c.buffer = b;
        c.generacion = ++vivo.generaciones;
        // When the counter wraps round to 0 it is stepped once more, because vivo_generacion uses
        // 0 for no client.
        if (!c.generacion) c.generacion = ++vivo.generaciones;
    }
}

// Queued VRAM work and pending operations go before new requests. Connections are accepted ahead
// of the loop, so a new client is already read in the same tick.
void vivo_cuadro(void) {
    if (!vivo.activo) return;
    if (vivo_cola_vram_cantidad()) vivo_vaciar_cola_vram();
    vivo_cuadro_pendientes();
    aceptar();
    for (int k = 0; k < VIVO_CLIENTES; k++) {
        if (vivo.clientes[k].zocalo < 0) continue;
        cliente_vaciar(k);
        // cliente_vaciar may have closed the slot a moment ago; cliente_leer checks the socket
        // itself and then does nothing.
        cliente_leer(k);
    }
}

// ---- Operations that act at once ----

static CpuContexto *ctx_juego(void) { return mods_contexto && mods_contexto->ram ? mods_contexto : nullptr; }

static uint32_t leer8(uint32_t d) { return ctx_juego() ? bus_leer8(mods_contexto, d) : 0; }
// Low byte first: 0x40 followed by 0x1F reads as 0x1F40, which is 8000. Without a machine the
// result is 0.
static uint32_t leer16(uint32_t d) { return leer8(d) | leer8(d + 1) << 8; }

// Writes members that each begin with a comma, because vivo_atender puts them right after the ok
// value. The other operations here follow the same rule.
static void op_estado(RespuestaVivo *r) {
    uint32_t p = pantalla_actual();
    respuesta_formato(r, ",\"cuadro\":%llu,\"pantalla\":\"%s\",\"fase\":%u,\"turno\":%u,\"lp\":[%u,%u],\"cursor_mano\":%u",
                      (unsigned long long)mods_cuadro_contador, evento_nombre_pantalla((int32_t)p), leer16(0x8009B23A),
                      leer8(0x8009B1D5), leer16(0x800EA004), leer16(0x800EA024), leer8(0x800E9F1E));
    respuesta_formato(r, ",\"parches\":%u,\"carta_grande\":%d,\"mod\":{\"id\":", disco_parches_cantidad(),
                      (int)cartahd_carta_grande());
    char nombre[256];
    snprintf(nombre, sizeof nombre, "%s", mod_ajustes.nombre);
    char id[sizeof mod_ajustes.id];
    snprintf(id, sizeof id, "%s", mod_ajustes.id);
    respuesta_cadena(r, id);
    respuesta_texto(r, ",\"nombre\":");
    respuesta_cadena(r, nombre);
    uint32_t hd[4] = {0, 0, 0, 0};
    hd_estadisticas(hd);
    respuesta_formato(r, ",\"cargado\":%s},\"hd\":{\"origenes\":%u,\"zonas\":%u,\"dibujadas\":%u,\"texturas\":%u}",
                      mod_ajustes.cargado ? "true" : "false", hd[0], hd[1], hd[2], hd[3]);
    char musica[256] = "null";
    musica_estado_json(musica, sizeof musica);
    // The text is inserted as raw JSON, so an empty one has to become null or the whole reply
    // would not parse.
    if (!musica[0]) snprintf(musica, sizeof musica, "null");
    respuesta_formato(r, ",\"musica\":%s,\"avisos\":[", musica);
    const char(*anillo)[AVISO_MODS_LARGO] = nullptr;
    uint32_t cuenta = 0, n = mods_avisos(&anillo, &cuenta);
    for (uint32_t i = 0; i < n; i++) {
        char aviso[420];
        // Walks the last n notices of the ring from oldest to newest: with cuenta 10 and n 3 the
        // positions are 7, 8 and 9, each modulo the ring's size.
        snprintf(aviso, sizeof aviso, "%s", anillo[(cuenta - n + i) % AVISOS_MODS_CANTIDAD]);
        if (i) respuesta_texto(r, ",");
        respuesta_cadena(r, aviso);
    }
    respuesta_texto(r, "]");
}

// A negative count means the recording asked for with prims_grabar is not ready, and the client
// should ask again.
static bool op_prims(RespuestaVivo *r, const char **error) {
    const PrimitivaDescrita *p = nullptr;
    int32_t n = mods_prims_capturadas(&p);
    if (n < 0 || (n > 0 && !p)) {
        *error = "todavía grabando (pide prims_grabar y espera un cuadro)";
        return false;
    }
    respuesta_texto(r, ",\"prims\":[");
    for (int32_t i = 0; i < n; i++) {
        const PrimitivaDescrita &d = p[i];
        // Coordinates are sent relative to the drawing area's corner: an x of 340 in an area
        // starting at 320 goes out as 20. The casts make the subtraction signed, so points left of
        // or above the area come out negative.
        int32_t ax = (int32_t)d.area_x, ay = (int32_t)d.area_y;
        // A row has no member names, so clients depend on the order: 19 numbers here and 4 for
        // each of the four corners, 35 in total. All four corners are written whatever d.vertices
        // says.
        respuesta_formato(r, "%s[%u,%u,%u,%u,%u,%d,%d,%d,%d,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u", i ? "," : "", d.tipo,
                          d.pagina_x, d.pagina_y, d.clut_x, d.clut_y, (int32_t)d.x0 - ax, (int32_t)d.y0 - ay,
                          (int32_t)d.x1 - ax, (int32_t)d.y1 - ay, d.u_min, d.v_min, d.u_max, d.v_max, d.r, d.g, d.b,
                          d.semitransparente, d.cruda, d.vertices);
        for (int k = 0; k < 4; k++)
            respuesta_formato(r, ",%d,%d,%u,%u", (int32_t)d.x[k] - ax, (int32_t)d.y[k] - ay, d.u[k], d.v[k]);
        respuesta_texto(r, "]");
    }
    respuesta_texto(r, "]");
    return true;
}

static void op_hd_zonas(RespuestaVivo *r) {
    static ZonaHdListada zonas[512];
    // The count is held to 0..512, so neither an error value nor a larger total can run past the
    // array.
    int32_t n = hd_listar_zonas(zonas, 512);
    if (n < 0) n = 0;
    if (n > 512) n = 512;
    respuesta_texto(r, ",\"zonas\":[");
    for (int32_t i = 0; i < n; i++) {
        const ZonaHdListada &z = zonas[i];
        const char *ruta = packs_imagen_ruta(z.imagen);
        respuesta_formato(r, "%s{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"bpp\":%u,\"imagen\":", i ? "," : "", z.x, z.y,
                          z.ancho, z.alto, z.profundidad);
        respuesta_cadena(r, ruta ? ruta : "");
        respuesta_texto(r, "}");
    }
    respuesta_texto(r, "]");
}

// The rectangle must already lie inside the 1024 by 512 words, since nothing is checked here;
// op_leer_vram does it before calling. hd_leer_vram_cargas is asked first, and plain VRAM is the
// fallback.
bool vivo_leer_vram(int32_t x, int32_t y, int32_t ancho, int32_t alto, uint16_t *salida) {
    if (hd_leer_vram_cargas(x, y, ancho, alto, salida) == 0) return true;
    const uint16_t *v = gpu_vram();
    if (!v) return false;
    for (int32_t j = 0; j < alto; j++)
        memcpy(salida + (size_t)j * (size_t)ancho, v + (size_t)(y + j) * 1024 + (size_t)x, sizeof(uint16_t) * (size_t)ancho);
    return true;
}

static bool op_leer_vram(const ValorJson *p, RespuestaVivo *r, const char **error) {
    int64_t x = json_entero(json_miembro(p, "x"), 0), y = json_entero(json_miembro(p, "y"), 0);
    int64_t w = json_entero(json_miembro(p, "w"), 1), h = json_entero(json_miembro(p, "h"), 1);
    // Every bound in 64 bits: huge values must not wrap into VRAM.
    if (x < 0 || y < 0 || w < 1 || h < 1 || x > 1024 || y > 512 || w > 1024 || h > 512 || x + w > 1024 ||
        y + h > 512 || w * h > 65536) {
        *error = "fuera de la VRAM (máx 65536 palabras)";
        return false;
    }
    uint16_t *px = (uint16_t *)malloc(sizeof(uint16_t) * (size_t)(w * h));
    // Four digits per word and a zero byte: the largest request, 65536 words, needs 262145 bytes.
    char *hex = px ? (char *)malloc((size_t)(w * h) * 4 + 1) : nullptr;
    if (!hex || !vivo_leer_vram((int32_t)x, (int32_t)y, (int32_t)w, (int32_t)h, px)) {
        free(px);
        free(hex);
        *error = "sin memoria";
        return false;
    }
    static const char DIGITOS[] = "0123456789abcdef";
    for (int64_t i = 0; i < w * h; i++) {
        uint16_t v = px[i];
        char *o = hex + 4 * i;
        // Digits follow the order of the bytes in memory, low byte first, so the word 0x1234 is
        // written as 3412.
        o[0] = DIGITOS[(v >> 4) & 15];
        o[1] = DIGITOS[v & 15];
        o[2] = DIGITOS[(v >> 12) & 15];
        o[3] = DIGITOS[(v >> 8) & 15];
    }
    hex[w * h * 4] = 0;
    respuesta_texto(r, ",\"hex\":\"");
    respuesta_agregar(r, hex, (size_t)(w * h * 4));
    respuesta_texto(r, "\"");
    free(px);
    free(hex);
    return true;
}

static void emitir_recarga(int32_t carta, int32_t valor) {
    EventoDatos d{};
    d.carta = carta;
    d.valor = valor;
    evento_emitir(EVENTO_RECARGA, &d);
}

// Rewrites a card's packed word. Members missing from the request default to what the word holds
// now, so a client may send just the one it changes.
static bool op_cambiar_carta(const ValorJson *p, RespuestaVivo *r, char *error, size_t tamano) {
    CpuContexto *ctx = ctx_juego();
    int64_t carta = json_entero(json_miembro(p, "carta"), 0);
    int activas = memx_cartas_activas();
    if (!ctx || carta < 1 || carta > activas) {
        snprintf(error, tamano, "carta fuera de 1..%d", activas);
        return false;
    }
    uint32_t dir = memx_direccion_tabla(0, (uint32_t)carta);
    uint32_t w = bus_leer32(ctx, dir);
    // Attack and defence are stored in tens, nine bits each, so the largest value is 511 * 10 =
    // 5110. The two stars take four bits each and the type five.
    int64_t atk = json_entero(json_miembro(p, "atk"), (int64_t)(w & 0x1FF) * 10);
    int64_t def = json_entero(json_miembro(p, "def"), (int64_t)((w >> 9) & 0x1FF) * 10);
    int64_t e2 = json_entero(json_miembro(p, "estrella2"), (w >> 18) & 15);
    int64_t e1 = json_entero(json_miembro(p, "estrella1"), (w >> 22) & 15);
    int64_t tipo = json_entero(json_miembro(p, "tipo"), (w >> 26) & 31);
    if (atk < 0 || atk > 5110 || def < 0 || def > 5110) {
        snprintf(error, tamano, "ATK/DEF de la tabla: 0..5110");
        return false;
    }
    // 3000 and 2500 pack as 300 + 250 * 512 = 128300. A value such as 1234 is stored as 123 and
    // reported as 1230. Stars and type are cut to their bits, not rejected.
    uint32_t nueva = (uint32_t)(atk / 10) | (uint32_t)(def / 10) << 9 | (uint32_t)(e2 & 15) << 18 |
                     (uint32_t)(e1 & 15) << 22 | (uint32_t)(tipo & 31) << 26;
    bus_escribir32(ctx, dir, nueva);
    // With memx_en_uso set, cards up to 722 are also written at this fixed table, so both places
    // hold the same word. Card 1 lands on 0x801D4244.
    if (memx_en_uso && carta <= 722) bus_escribir32(ctx, 0x801D4240u + 4 * (uint32_t)carta, nueva);
    // Sent after the writes, so a listener that reads the word gets the new one. The 5 is the
    // number seccion_numero gives to efectos.
    emitir_recarga((int32_t)carta, 5);
    respuesta_formato(r, ",\"carta\":%d,\"atk\":%d,\"def\":%d,\"antes\":%u,\"ahora\":%u", (int)carta,
                      (int)(atk / 10 * 10), (int)(def / 10 * 10), w, nueva);
    return true;
}

// The position in the list is the section's number, which recargar_seccion tests and passes on to
// modjson_cargar and to the event, so the order must not change. An unknown name gives -1.
static int seccion_numero(const char *s) {
    static const char *const NOMBRES[] = {"todo",    "mod",      "pantallas", "reglas", "media",
                                          "efectos", "economia", "idiomas",   "pack"};
    for (int i = 0; i < 9; i++)
        if (strcmp(s, NOMBRES[i]) == 0) return i;
    return -1;
}

static void recargar_seccion(int s, int32_t carta) {
    // Sections 0 to 7 go back to the mod's JSON; 8, the pack, does not. The later steps add what
    // depends on a section: rules (3) also reload arranque and the model settings, media (4) the
    // music, and 0 runs them all.
    if (s <= 7) modjson_cargar("", (uint32_t)s);
    if (s == 0 || s == 8) {
        packs_cargar();
        hechas_iniciar();
        hd_reexaminar_vram();
    }
    if (s == 0 || s == 2 || s == 3 || s == 8) arranque_recargar();
    if (s == 0 || s == 4) musica_refrescar();
    if (s == 0 || s == 3) modelos_recargar_ajustes();
    // Comes last so that listeners run once the new data is in place.
    emitir_recarga(carta, s);
}

static bool ruta_cabe(const char *ruta) { return strlen(ruta) < MODS_RUTA_MAXIMA; }

// Paths that are too long or fail to reload are left out of the count without an error, so a
// client learns of them by comparing hechas with what it sent.
static bool op_recargar_imagenes(const ValorJson *p, RespuestaVivo *r) {
    int64_t hechas = 0;
    const ValorJson *rutas = json_miembro(p, "rutas"), *carpetas = json_miembro(p, "carpetas");
    for (uint32_t i = 0; i < json_largo(rutas); i++) {
        const char *t = json_texto(json_elemento(rutas, i), nullptr);
        if (t && ruta_cabe(t) && packs_recargar_imagen(t) == 0) hechas++;
    }
    for (uint32_t i = 0; i < json_largo(carpetas); i++) {
        const char *t = json_texto(json_elemento(carpetas, i), nullptr);
        int n = t && ruta_cabe(t) ? packs_recargar_carpeta(t) : 0;
        if (n > 0) hechas += n;
    }
    cartahd_olvidar_fallas();
    respuesta_formato(r, ",\"hechas\":%lld", (long long)hechas);
    return true;
}

static void op_reemplazar_texturas(const ValorJson *p, RespuestaVivo *r) {
    const ValorJson *lista = json_miembro(p, "lista");
    int hechas = 0, fallidas = 0;
    char primero[300] = "";
    for (uint32_t i = 0; i < json_largo(lista); i++) {
        const ValorJson *e = json_elemento(lista, i);
        const char *imagen = json_texto(json_miembro(e, "imagen"), "");
        char mensaje[200] = "";
        // This variant leaves out the VRAM pass, which is then made once after the loop if
        // anything changed, instead of once per texture.
        if (packs_reemplazar_textura_sin_refresco(json_miembro(e, "origen"), imagen, mensaje, sizeof mensaje) == 0) {
            hechas++;
        } else {
            // Just the first failure's text is kept; the others show up in the count.
            if (!fallidas) snprintf(primero, sizeof primero, "%s: %s", imagen, mensaje);
            fallidas++;
        }
    }
    if (hechas) hd_reexaminar_vram();
    respuesta_formato(r, ",\"hechas\":%d,\"fallidas\":%d,\"error_primero\":", hechas, fallidas);
    respuesta_cadena(r, primero);
}

// One request: 1 answered, 0 the op is not of this table.
static int atender_inmediata(const char *op, const ValorJson *p, RespuestaVivo *r, char *error, size_t tamano,
                             bool *ok) {
    *ok = true;
    // An operation with a constant error text puts it here, and it is copied to error at the end.
    // Those with a composed message write to error themselves and leave this null. A return of 2
    // marks a failure whose members are still to be sent.
    const char *fijo = nullptr;
    if (!strcmp(op, "estado")) {
        op_estado(r);
    } else if (!strcmp(op, "prims_grabar")) {
        mods_capturar_prims();
    } else if (!strcmp(op, "prims")) {
        *ok = op_prims(r, &fijo);
    } else if (!strcmp(op, "hd_zonas")) {
        op_hd_zonas(r);
    } else if (!strcmp(op, "recargar_imagen")) {
        const char *ruta = json_texto(json_miembro(p, "ruta"), "");
        if (!ruta_cabe(ruta)) fijo = "ruta demasiado larga";
        else if (packs_recargar_imagen(ruta) != 0) fijo = "la imagen no está en el pack";
        *ok = !fijo;
    } else if (!strcmp(op, "recargar_imagenes")) {
        op_recargar_imagenes(p, r);
    } else if (!strcmp(op, "reemplazar_textura")) {
        const char *imagen = json_texto(json_miembro(p, "imagen"), "");
        char mensaje[200] = "";
        *ok = packs_reemplazar_textura(json_miembro(p, "origen"), imagen, mensaje, sizeof mensaje) == 0;
        if (*ok) {
            respuesta_texto(r, ",\"mensaje\":");
            respuesta_cadena(r, mensaje);
        } else {
            snprintf(error, tamano, "%s", mensaje);
        }
    } else if (!strcmp(op, "reemplazar_texturas")) {
        op_reemplazar_texturas(p, r);
    } else if (!strcmp(op, "presentacion")) {
        if (arranque_presentacion_vivo() != 0) fijo = "el mod no tiene presentación (o falta su imagen en el pack)";
        *ok = !fijo;
    } else if (!strcmp(op, "leer_vram")) {
        *ok = op_leer_vram(p, r, &fijo);
    } else if (!strcmp(op, "cambiar_carta")) {
        *ok = op_cambiar_carta(p, r, error, tamano);
    } else if (!strcmp(op, "recargar_efectos")) {
        recargar_seccion(5, (int32_t)json_entero(json_miembro(p, "carta"), 0));
    } else if (!strcmp(op, "recargar_seccion")) {
        int s = seccion_numero(json_texto(json_miembro(p, "seccion"), "todo"));
        if (s < 0) fijo = "sección desconocida";
        else recargar_seccion(s, (int32_t)json_entero(json_miembro(p, "carta"), 0));
        *ok = !fijo;
    } else if (!strcmp(op, "leer_ram")) {
        int64_t dir = json_entero(json_miembro(p, "dir"), 0), n = json_entero(json_miembro(p, "n"), 4);
        // A length outside 1..4096 becomes 4 instead of an error, so the client should go by the
        // digits it receives.
        if (n < 1 || n > 4096) n = 4;
        uint32_t d = (uint32_t)dir;
        respuesta_formato(r, ",\"dir\":%lld,\"hex\":\"", (long long)dir);
        // Bytes are read one by one in address order, and without a machine they come out as 00.
        for (int64_t i = 0; i < n; i++) respuesta_formato(r, "%02x", leer8(d + (uint32_t)i));
        respuesta_texto(r, "\"");
    } else if (!strcmp(op, "escribir_ram")) {
        uint32_t d = (uint32_t)json_entero(json_miembro(p, "dir"), 0);
        const char *hex = json_texto(json_miembro(p, "hex"), "");
        auto digito = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        uint32_t escritos = 0;
        CpuContexto *ctx = ctx_juego();
        // Takes two digits per byte and stops at the first pair that is not hex, keeping what was
        // written: 1F40G0 writes 1F and 40 and reports 2. A lone last digit is ignored.
        for (const char *h = hex; ctx && h[0] && h[1]; h += 2) {
            int a = digito(h[0]), b = digito(h[1]);
            if (a < 0 || b < 0) break;
            bus_escribir8(ctx, d + escritos, (uint32_t)(a << 4 | b));
            escritos++;
        }
        // Just the bytes really written are invalidated, and after the writes, so nothing derived
        // from the old contents is used for them.
        if (escritos) rt_invalidar_rango(d, escritos);
        respuesta_formato(r, ",\"escritos\":%u", escritos);
    } else if (!strcmp(op, "captura")) {
        const char *ruta = json_texto(json_miembro(p, "ruta"), "captura.bmp");
        if (!ruta_cabe(ruta)) fijo = "ruta demasiado larga";
        else plataforma_pedir_captura(ruta);
        *ok = !fijo;
        if (*ok) respuesta_formato(r, ",\"cuadro\":%llu", (unsigned long long)(mods_cuadro_contador + 1));
    } else if (!strcmp(op, "grabar")) {
        const char *ruta = json_texto(json_miembro(p, "ruta"), "");
        if (!ruta_cabe(ruta)) {
            fijo = "ruta demasiado larga";
            *ok = false;
        } else {
            // Its own members stand also when ok is false (a recording already runs).
            *ok = plataforma_grabar(ruta) == 0;
            respuesta_formato(r, ",\"cuadro\":%llu", (unsigned long long)(mods_cuadro_contador + 1));
            // Returns before the error copy, so error stays empty and vivo_atender fills in its
            // own text for a recording already running.
            if (!*ok) return 2;
        }
    } else if (!strcmp(op, "botones")) {
        entrada_inyectar((uint16_t)entrada_botones(json_texto(json_miembro(p, "botones"), "")),
                         (uint32_t)json_entero(json_miembro(p, "cuadros"), 4));
    } else {
        return 0;
    }
    if (fijo) snprintf(error, tamano, "%s", fijo);
    return 1;
}

// ---- Answering a line ----

static void enviar(int k, RespuestaVivo *r) {
    if (r->fallo) {
        // Whatever was built is dropped: a cut reply must not pass as a whole one.
        char corto[96];
        long long id = 0;
        // The text begins with the head vivo_atender wrote, so the id can be read back from it
        // even though the remainder is lost. If the head itself could not be stored the id is 0.
        if (r->texto) sscanf(r->texto, "{\"id\":%lld", &id);
        int n = snprintf(corto, sizeof corto, "{\"id\":%lld,\"ok\":false,\"error\":\"sin memoria\"}\n", id);
        cliente_encolar(k, corto, (size_t)n);
        return;
    }
    cliente_encolar(k, r->texto, r->largo);
}

// Answers one line. The head is written up to the ok member before the outcome is known, and each
// branch then adds the value and the ending. In the branches below, ok true means that the reply
// is already complete, and false that the error ending is still to be added.
void vivo_atender(int k, const char *linea, size_t largo) {
    char error_json[256];
    DocumentoJson *doc = json_leer_texto(linea, largo, error_json, sizeof error_json);
    const ValorJson *p = doc ? json_raiz(doc) : nullptr;
    RespuestaVivo r{};
    r.texto = (char *)malloc(1024);
    // If this first block cannot be had, capacity 0 makes the first piece try to allocate again.
    r.capacidad = r.texto ? 1024 : 0;
    if (r.texto) r.texto[0] = 0;
    int64_t id = p ? json_entero(json_miembro(p, "id"), 0) : 0;
    respuesta_formato(&r, "{\"id\":%lld,\"ok\":", (long long)id);
    size_t cabeza = r.largo;
    char error[VIVO_RESPUESTA_MAS] = "";
    bool ok = false;
    bool diferida = false;
    if (!doc || !p) {
        snprintf(error, sizeof error, "JSON: %s", error_json);
    } else if (!json_es_tipo(p, JSON_OBJETO)) {
        snprintf(error, sizeof error, "JSON: se esperaba un objeto");
    } else if (!token_igual(json_texto(json_miembro(p, "token"), ""))) {
        snprintf(error, sizeof error, "token");
    } else {
        const char *op = json_texto(json_miembro(p, "op"), "");
        // Members are gathered apart from the reply, so what an operation wrote before failing can
        // be thrown away and the answer still be a plain error.
        RespuestaVivo miembros{};
        int hecho = atender_inmediata(op, p, &miembros, error, sizeof error, &ok);
        if (!hecho) ok = false;
        if (hecho) {
            // A result of 2 with ok false sends false, the members and then an error text; other
            // failures send the error without the members.
            respuesta_texto(&r, ok || hecho == 2 ? (ok ? "true" : "false") : "false");
            if (ok || hecho == 2) {
                // A piece lost while gathering members spoils the whole reply, and enviar then
                // sends the out-of-memory line.
                if (miembros.fallo) r.fallo = true;
                else if (miembros.texto) respuesta_texto(&r, miembros.texto);
                if (hecho == 2 && !ok) {
                    respuesta_texto(&r, ",\"error\":");
                    respuesta_cadena(&r, error[0] ? error : "ya se está grabando");
                }
                respuesta_texto(&r, "}\n");
            } else {
                respuesta_texto(&r, ",\"error\":");
                respuesta_cadena(&r, error);
                respuesta_texto(&r, "}\n");
            }
            ok = true;  // the reply is whole
            error[0] = 0;
        } else if (!strcmp(op, "modelos3d")) {
            static char cola[16384];
            int32_t n = modelos_orden_vivo(p, cola, sizeof cola);
            if (n < 0) n = 0;
            // A reported length beyond the buffer is held to what the buffer can contain.
            if (n >= (int32_t)sizeof cola) n = (int32_t)sizeof cola - 1;
            // Cuts the head back to just after the id, dropping the ok member: this operation's
            // text supplies the whole remainder, ending included, and nothing is added after it.
            r.largo = cabeza - strlen(",\"ok\":");
            r.texto[r.largo] = 0;
            respuesta_agregar(&r, cola, (size_t)n);
            ok = true;
        } else if (!strcmp(op, "musica_archivo")) {
            char mensaje[400] = "";
            const char *ruta = json_texto(json_miembro(p, "ruta"), "");
            int64_t cancion = json_entero(json_miembro(p, "cancion"), -1);
            if (!ruta_cabe(ruta)) {
                snprintf(error, sizeof error, "ruta demasiado larga");
            } else if (musica_archivo_vivo((uint32_t)cancion, ruta, mensaje, sizeof mensaje) != 0) {
                snprintf(error, sizeof error, "%s", mensaje);
            } else {
                respuesta_texto(&r, "true,\"mensaje\":");
                respuesta_cadena(&r, mensaje);
                respuesta_texto(&r, "}\n");
                ok = true;
            }
        } else {
            static char cola[VIVO_RESPUESTA_MAS];
            int exito = 0;
            int hecho2 = vivo_atender_mas(k, id, op, p, cola, sizeof cola, &exito);
            // 2 means the answer will come later, so nothing is sent now. 1 means it was handled,
            // with exito telling how, and 0 that the operation is unknown.
            if (hecho2 == 2) {
                diferida = true;
            } else if (hecho2 == 1 && exito == 1) {
                respuesta_texto(&r, "true");
                respuesta_texto(&r, cola);
                respuesta_texto(&r, "}\n");
                ok = true;
            } else if (hecho2 == 1 && exito == 2) {
                respuesta_texto(&r, "false,\"error\":");
                respuesta_cadena(&r, cola);
                respuesta_texto(&r, ",\"fuera\":true}\n");
                ok = true;
            } else if (hecho2 == 1) {
                snprintf(error, sizeof error, "%s", cola);
            } else {
                snprintf(error, sizeof error, "op desconocida: %s", op);
            }
        }
        free(miembros.texto);
    }
    if (!diferida) {
        if (!ok) {
            respuesta_texto(&r, "false,\"error\":");
            respuesta_cadena(&r, error);
            respuesta_texto(&r, "}\n");
        }
        enviar(k, &r);
    }
    free(r.texto);
    // Freed last, because p is its root and the branches above work on values taken from it.
    json_liberar(doc);
}
