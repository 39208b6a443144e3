// The rival's move lines: numbered, sent and kept for the resend, received in order
// into the queues, recorded to a file and replayed from one; the deck line and the
// shared shuffle; the choice lines of the engine's own choice menus.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "mods/duelo.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "red/interno.h"
#include "red/mods_red.h"
#include "red/rival/rival.h"
#include "red/rival_prueba.h"

// Moves travel as short text lines whose first letter gives their kind, such as D for a deck or B
// for a menu choice. An outgoing line is recorded, stored in rival.enviadas and sent with its
// position there as its number, so the whole list can be sent again from 0. Incoming and replayed
// lines wait in rival.colas; readers look at the line under the cursor and advance it when they
// take the line. Online, both decks are shuffled from rival.semilla and the player numbers before
// they are written to game memory, so the seed must be agreed by then.
static const char ETIQUETA[] = "rival";

// The test double of tests and tessarn-duelo: when set, the choice lines go to it.
static RivalPrueba *prueba;
void rival_prueba_fijar(RivalPrueba *r) { prueba = r; }
int rival_doble_puesto(void) { return prueba != nullptr; }
int rival_doble_jugador(void) { return prueba && prueba->jugador; }

static inline uint32_t leer32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// ---- Queues ----

int rival_cola_agregar(ColaJugadas *c, const char *texto, size_t n) {
    if (c->cuenta >= JUGADAS_MAXIMO || c->texto + n + 1 > JUGADAS_TEXTO_MAXIMO) return 0;
    if (c->cuenta == c->capacidad) {
        int32_t nueva = c->capacidad ? c->capacidad * 2 : 64;
        if (nueva > JUGADAS_MAXIMO) nueva = JUGADAS_MAXIMO;
        char **l = (char **)realloc(c->lineas, sizeof(char *) * (size_t)nueva);
        if (!l) return 0;
        c->lineas = l;
        c->capacidad = nueva;
    }
    // The queue owns this copy until rival_cola_vaciar frees it. texto needs no terminator, since
    // n bytes are taken and the zero is added here.
    char *copia = (char *)malloc(n + 1);
    if (!copia) return 0;
    memcpy(copia, texto, n);
    copia[n] = 0;
    c->lineas[c->cuenta++] = copia;
    c->texto += n + 1;
    return 1;
}

void rival_cola_vaciar(ColaJugadas *c) {
    for (int32_t i = 0; i < c->cuenta; i++) free(c->lineas[i]);
    free(c->lineas);
    *c = ColaJugadas{};
}

// Looks without taking: the caller advances the cursor. The pointer outlasts later additions,
// because growing the queue moves the table of pointers and not the texts.
const char *rival_cola_siguiente(const ColaJugadas *c) { return c->cursor < c->cuenta ? c->lineas[c->cursor] : nullptr; }

void rival_avisar_desincronia(const char *texto) {
    if (prueba) prueba->desincronias.push_back(texto);
    else rival_desincronia(texto, 1);
}

// ---- Sending ----

static void mandar_r(uint32_t numero, const char *texto) {
    // The message is 'R', the number in four bytes with the lowest first, then the text without a
    // terminator. Number 258 goes out as 02 01 00 00.
    uint8_t m[5 + JUGADA_MAXIMA];
    size_t n = strlen(texto);
    if (n > JUGADA_MAXIMA) n = JUGADA_MAXIMA;
    m[0] = 'R';
    for (int i = 0; i < 4; i++) m[1 + i] = (uint8_t)(numero >> (8 * i));
    memcpy(m + 5, texto, n);
    if (ws_mandar(rival.conexion, 1, m, 5 + n) < 0) REG(1, "red: no se pudo mandar «%s» (se reenvía al volver)", texto);
}

void rival_mandar_linea(const char *formato, ...) {
    char t[JUGADA_MAXIMA + 1];
    va_list a;
    va_start(a, formato);
    // Text past JUGADA_MAXIMA is cut here, so the recording, the stored copy and the sent line
    // hold the same text. An empty result or a format failure drops the line.
    int n = vsnprintf(t, sizeof t, formato, a);
    va_end(a);
    if (n <= 0) return;
    if (rival.grabacion) {
        fputs(t, rival.grabacion);
        fputc('\n', rival.grabacion);
        fflush(rival.grabacion);
    }
    if (!rival.url[0] && !rival.conexion) return;
    // Stored before it is sent, since the resend takes its numbers from the positions in this
    // list. A line that can't be stored is not sent and uses no number, which keeps rival.numero
    // in step with the list.
    if (!rival_cola_agregar(&rival.enviadas, t, strlen(t))) {
        REG(0, "red: demasiadas jugadas propias: «%s» no se manda", t);
        return;
    }
    if (rival.conexion) mandar_r(rival.numero, t);
    rival.numero++;
}

// Starts from 0 because the receiver skips the numbers it has already taken, so the two sides
// needn't agree first on where to resume.
void rival_reenviar(void) {
    int32_t k = 0;
    for (; k < rival.enviadas.cuenta && rival.conexion && !rival.conexion->cerrado; k++)
        mandar_r((uint32_t)k, rival.enviadas.lineas[k]);
    REG(2, "red: reenvié mis %d jugadas", k);
}

// ---- Receiving ----

void rival_recibir_linea(int cola, const uint8_t *m, size_t n, int jugador) {
    ColaJugadas *c = &rival.colas[cola];
    uint32_t numero = leer32(m + 1);
    const char *texto = (const char *)m + 5;
    // n must cover the 5 header bytes: the subtraction is unsigned and would wrap on a shorter
    // message.
    size_t largo = n - 5;
    if (numero < c->esperada) return;  // a resend of what is here already
    // A line after a gap is dropped and esperada stays put. If 4 is expected and 6 arrives, a
    // later resend has 0 to 3 skipped and 4, 5 and 6 queued.
    if (numero > c->esperada) {
        REG(1, "red: falta la jugada %u (llegó la %u)", c->esperada, numero);
        return;
    }
    // Counted before the text is looked at, so a line that is empty, reports a split or finds the
    // queue full still uses up its number, and the next one isn't taken for a gap.
    c->esperada++;
    if (largo && texto[0] == 'X') {
        REG(0, "red: la otra PC dice que el duelo se separó («%.*s»)", (int)(largo > 160 ? 160 : largo), texto);
        rival_desincronia("la otra PC vio que el duelo se separó", 0);
        return;
    }
    char limpio[JUGADA_RECIBIDA_MAXIMA + 1];
    size_t k = 0;
    // Keeps printable ASCII alone, so the parsers that read the queue meet no control bytes. A
    // line left with nothing is not queued.
    for (size_t i = 0; i < largo && k < JUGADA_RECIBIDA_MAXIMA; i++)
        if (texto[i] >= 32 && texto[i] <= 126) limpio[k++] = texto[i];
    limpio[k] = 0;
    if (!k) return;
    if (!rival_cola_agregar(c, limpio, k)) {
        if (!rival.desbordado) {
            rival.desbordado = 1;
            REG(0, "red: la cola del rival está llena: no se aceptan más jugadas");
            rival_desincronia("demasiadas jugadas del rival", 1);
        }
        return;
    }
    REG(2, "red: llega «%.*s»%s", (int)(k > 120 ? 120 : k), limpio,
        jugador == 1 ? " (jugador 1)" : jugador == 2 ? " (jugador 2)" : "");
}

// ---- Files ----

void rival_abrir_archivos(void) {
    const char *g = config_texto("RIVAL_GRABAR");
    if (g && *g) {
        rival.grabacion = fopen(g, "w");
        if (!rival.grabacion) REG(0, "grabar: no pude crear %s", g);
    }
    const char *r = config_texto("RIVAL_REPRODUCIR");
    if (!r || !*r) return;
    FILE *f = fopen(r, "r");
    if (!f) {
        REG(0, "reproducir: no pude abrir %s", r);
        return;
    }
    char linea[JUGADA_RECIBIDA_MAXIMA + 2];
    ColaJugadas *c = &rival.colas[1];
    while (fgets(linea, sizeof linea, f)) {
        size_t n = strcspn(linea, "\r\n");
        // A line is whole if a line end was found in the buffer or the file ended there. Otherwise
        // it was too long, and its first part is still queued.
        bool entera = linea[n] != 0 || feof(f);
        linea[n] = 0;
        if (!entera) {  // longer than a line may be: the rest is skipped
            int ch;
            while ((ch = fgetc(f)) != EOF && ch != '\n') {}
        }
        size_t k = 0;
        for (size_t i = 0; i < n; i++)
            if (linea[i] >= 32 && linea[i] <= 126) linea[k++] = linea[i];
        if (k && !rival_cola_agregar(c, linea, k)) break;
    }
    fclose(f);
    c->esperada = (uint32_t)c->cuenta;
    REG(2, "reproducir: %d líneas de %s", c->cuenta, r);
}

void rival_grabar_baraja(CpuContexto *ctx) {
    // An online duel is left out because rival_mandar_linea records its D line when the deck is
    // sent. The flag keeps later calls from adding a second one.
    if (!rival.grabacion || rival.url[0] || rival.baraja_grabada || !ctx) return;
    rival.baraja_grabada = 1;
    fputc('D', rival.grabacion);
    for (int e = 0; e < ENTRADAS_POR_LADO; e++)
        fprintf(rival.grabacion, " %u:%u", (uint32_t)duelo_entrada(ctx, e, ENTRADA_CARTA),
                (uint32_t)duelo_entrada(ctx, e, ENTRADA_ORIGEN));
    fputc('\n', rival.grabacion);
    fflush(rival.grabacion);
}

// ---- Decks ----

// A decimal number of the text at *p, in min..max; false (p unmoved) otherwise.
static bool numero(const char **p, long minimo, long maximo, long *v) {
    const char *s = *p;
    while (*s == ' ') s++;
    // strtol by itself would also accept a plus sign and other white space, so the first character
    // is checked. A lone minus passes here and is caught below by fin == s.
    if (!((*s >= '0' && *s <= '9') || *s == '-')) return false;
    char *fin;
    errno = 0;
    long n = strtol(s, &fin, 10);
    if (fin == s || errno == ERANGE || n < minimo || n > maximo) return false;
    *v = n;
    *p = fin;
    return true;
}

int rival_leer_ids(const char *texto, uint16_t cartas[RIVAL_CARTAS], int *mala) {
    // Returns how many ids were read; *mala ends at -1 for a full deck, or else at the first bad
    // or absent card. With "12:0 0:1" the 12 is stored, the second id is out of range, and both
    // the return and *mala are 1.
    int k = 0;
    *mala = -1;
    const char *p = texto;
    while (k < RIVAL_CARTAS) {
        while (*p == ' ') p++;
        if (!*p) break;
        long v;
        if (!numero(&p, 1, RIVAL_CARTA_MAXIMA, &v)) {
            *mala = k;
            return k;
        }
        cartas[k++] = (uint16_t)v;
        if (*p == ':') {
            p++;
            long ignorado;
            if (!numero(&p, LONG_MIN, LONG_MAX, &ignorado)) {
                *mala = k - 1;
                return k;
            }
        }
    }
    if (k < RIVAL_CARTAS) *mala = k;
    return k;
}

void rival_barajar(uint16_t cartas[RIVAL_CARTAS], int jugador) {
    // With both settings on, the cards stay in the order given. The two machines must agree on
    // this or their decks differ.
    if (config_bool("EDITOR_VIVO", 0) && config_bool("RIVAL_SIN_BARAJAR", 0)) return;
    // Sorting first makes the result depend on which cards are in the deck and not on the order
    // they came in.
    for (int i = 1; i < RIVAL_CARTAS; i++)
        for (int j = i; j > 0 && cartas[j - 1] > cartas[j]; j--) {
            uint16_t t = cartas[j];
            cartas[j] = cartas[j - 1];
            cartas[j - 1] = t;
        }
    uint32_t x = (jugador == 2 ? 0x7F4A7C15u : 0x9E3779B9u) ^ rival.semilla;
    // Zero maps to itself in the steps below: x would stay 0 and every swap would be with card 0.
    if (!x) x = 1;
    // Fisher-Yates from the last card down, with a 32-bit xorshift as its source. At i = 39 a
    // state of 100 gives j = 100 % 40 = 20. Both machines must run identical steps, so the shifts,
    // the direction and the modulus can't change on one side alone.
    for (int i = RIVAL_CARTAS - 1; i >= 1; i--) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        uint32_t j = x % (uint32_t)(i + 1);
        uint16_t t = cartas[i];
        cartas[i] = cartas[j];
        cartas[j] = t;
    }
}

// RIVAL_MAZO_PRUEBA and its like: exactly 40 ids 1..722 (others skipped).
static bool mazo_de_clave(const char *clave, uint16_t cartas[RIVAL_CARTAS]) {
    const char *t = config_texto(clave);
    if (!t) return false;
    int k = 0;
    for (const char *p = t; *p && k < RIVAL_CARTAS;) {
        if (*p < '0' || *p > '9') {
            p++;
            continue;
        }
        char *fin;
        errno = 0;
        long v = strtol(p, &fin, 10);
        p = fin;
        if (errno != ERANGE && v >= 1 && v <= (long)RIVAL_CARTA_MAXIMA) cartas[k++] = (uint16_t)v;
    }
    // A short list returns false with part of cartas already written, so callers may use the array
    // only on true.
    return k == RIVAL_CARTAS;
}

int rival_mandar_baraja(CpuContexto *ctx) {
    uint16_t mazo[RIVAL_CARTAS];
    bool hay = false;
    for (int i = 0; i < RIVAL_CARTAS; i++) {
        mazo[i] = (uint16_t)duelo_partida_mazo(ctx, i);
        if (mazo[i]) hay = true;
    }
    uint16_t prueba_mazo[RIVAL_CARTAS];
    if (baraja_elegida(prueba_mazo)) {
        memcpy(mazo, prueba_mazo, sizeof mazo);
        hay = true;
        REG(2, "red: mando la baraja elegida en el selector");
    }
    if (mazo_de_clave("RIVAL_MAZO_PRUEBA", prueba_mazo)) {
        memcpy(mazo, prueba_mazo, sizeof mazo);
        hay = true;
        REG(1, "PRUEBA: mazo de RIVAL_MAZO_PRUEBA");
    }
    if (!hay) {
        REG(0, "red: tu mazo está vacío (¿no se cargó la partida?): no se manda");
        rival_aviso("Couldn't load your save: close and try again.",
                    "No se pudo cargar tu partida: cierra y vuelve a intentarlo.", 8000);
        rival.camino = CAMINO_APAGADO;
        return 0;
    }
    // Kept unshuffled, as it is sent: rival_mazos_en_maquina shuffles a copy later.
    memcpy(rival.mazo, mazo, sizeof mazo);
    char t[512];
    size_t k = (size_t)snprintf(t, sizeof t, "D");
    for (int i = 0; i < RIVAL_CARTAS; i++) k += (size_t)snprintf(t + k, sizeof t - k, " %u:%d", mazo[i], i);
    rival_mandar_linea("%s", t);
    rival.mazo_mandado = 1;
    REG(2, "red: mandé mi mazo barajado (40 cartas)");
    return 1;
}

static void escribir_mazo(CpuContexto *ctx, uint32_t dir, const uint16_t cartas[RIVAL_CARTAS]) {
    for (int i = 0; i < RIVAL_CARTAS; i++) bus_escribir16(ctx, dir + 2 * (uint32_t)i, cartas[i]);
}

// Index 0 is this machine's own deck, or player 1's for a spectator; index 1 is the opponent's, or
// player 2's. They lie 80 bytes apart, exactly 40 cards of 2 bytes.
constexpr uint32_t MAZO_LADO[2] = {0x80177FE8u, 0x80178038u};

// The next unplayed line of the queue when it is a D line: taken, its 40 ids read.
// 1 read, 0 no D line, -1 a bad one (its card index in *mala).
static int tomar_d(int cola, uint16_t cartas[RIVAL_CARTAS], int *mala) {
    ColaJugadas *c = &rival.colas[cola];
    const char *l = rival_cola_siguiente(c);
    if (!l || l[0] != 'D') return 0;
    c->cursor++;
    rival_leer_ids(l + 1, cartas, mala);
    return *mala < 0 ? 1 : -1;
}

int rival_leer_baraja(CpuContexto *ctx, int cola, uint32_t direccion, int jugador) {
    uint16_t cartas[RIVAL_CARTAS];
    int mala;
    if (tomar_d(cola, cartas, &mala) != 1) return 0;
    rival_barajar(cartas, jugador);
    escribir_mazo(ctx, direccion, cartas);
    return 1;
}

static void manos_prueba(CpuContexto *ctx) {
    for (int j = 1; j <= 2; j++) {
        char clave[32];
        snprintf(clave, sizeof clave, "RIVAL_PRUEBA_MANO%d", j);
        const char *t = config_texto(clave);
        if (!t) continue;
        // Finds which deck in memory belongs to player j: when rol is 2, player 1 is index 1 and
        // player 2 is index 0; otherwise the reverse. The decks must be written already, as this
        // replaces their first cards.
        int lado = (j == 1) == (rival.rol == 2) ? 1 : 0;
        const char *p = t;
        for (int i = 0; i < 5; i++) {
            long v;
            if (!numero(&p, 1, RIVAL_CARTA_MAXIMA, &v)) break;
            bus_escribir16(ctx, MAZO_LADO[lado] + 2 * (uint32_t)i, (uint32_t)v);
            REG(1, "PRUEBA: la carta %d del jugador %d es la %ld", i + 1, j, v);
            if (*p != ',') break;
            p++;
        }
    }
}

int rival_mazos_en_maquina(CpuContexto *ctx) {
    if (rival.espectador) {
        bus_escribir8(ctx, 0x800EA00Fu, 0xFF);
        // Two separate calls and not one && expression, so player 2's deck line is taken even if
        // player 1's is missing.
        bool a = rival_leer_baraja(ctx, 0, MAZO_LADO[0], 1), b = rival_leer_baraja(ctx, 1, MAZO_LADO[1], 2);
        if (a && b) REG(2, "espectador: mazos de los dos jugadores %s", "puestos");
        else REG(0, "espectador: mazos de los dos jugadores %s", "INCOMPLETOS");
        manos_prueba(ctx);
        return 1;
    }
    rival.cola_jugada = 1;
    ColaJugadas *c = &rival.colas[1];
    if (!rival.url[0] && c->cuenta == 0) {
        uint16_t m[RIVAL_CARTAS];
        if (!mazo_de_clave("RIVAL_MAZO_PRUEBA", m) || config_entero("RIVAL_DUELO", 0) < 1) return 0;
        escribir_mazo(ctx, MAZO_LADO[0], m);
        REG(1, "PRUEBA: tu mazo de RIVAL_MAZO_PRUEBA, en ese orden (sin barajar)");
        if (mazo_de_clave("RIVAL_MAZO_MAQUINA_PRUEBA", m)) {
            escribir_mazo(ctx, MAZO_LADO[1], m);
            REG(1, "PRUEBA: el mazo de la máquina de RIVAL_MAZO_MAQUINA_PRUEBA, en ese orden");
        }
        return 1;
    }
    bool mio = false;
    uint16_t propio[RIVAL_CARTAS];
    if (rival.url[0] && rival.mazo_mandado) {
        memcpy(propio, rival.mazo, sizeof propio);
        rival_barajar(propio, rival.rol == 2 ? 2 : 1);
        escribir_mazo(ctx, MAZO_LADO[0], propio);
        mio = true;
    }
    uint16_t suyo[RIVAL_CARTAS];
    int mala;
    int r = tomar_d(1, suyo, &mala);
    if (r == 0) {
        REG(0, "mazos: falta el mazo del rival («D …»)");
        return mio;
    }
    if (r < 0) {
        REG(0, "mazos: mazo del rival malo en la carta %d: no se pone", mala);
        return mio;
    }
    // A replayed deck goes in just as its line lists it; without a connection there is no shuffle.
    if (rival.url[0]) rival_barajar(suyo, rival.rol == 2 ? 1 : 2);
    escribir_mazo(ctx, MAZO_LADO[1], suyo);
    uint16_t m0[5];
    for (int i = 0; i < 5; i++) m0[i] = (uint16_t)bus_leer16(ctx, MAZO_LADO[0] + 2 * (uint32_t)i);
    REG(2,
        "mazos: el mío%s y el del rival en la máquina, en el orden acordado (los míos %u %u %u %u %u · los suyos %u "
        "%u %u %u %u)",
        mio ? "" : " (el del juego)", m0[0], m0[1], m0[2], m0[3], m0[4], suyo[0], suyo[1], suyo[2], suyo[3], suyo[4]);
    manos_prueba(ctx);
    return 1;
}

// ---- Choice lines ----

static void mandar_eleccion(const char *texto, bool casilla) {
    if (prueba) {
        REG(2, "elección: mando «%s»", texto);
        prueba->enviadas.push_back(texto);
        return;
    }
    if (!(rival.grabacion || (rival.url[0] && !rival.espectador)) || rival.cuadro_desincronia) return;
    rival_mandar_linea("%s", texto);
    REG(2, "elección: mando «%s»%s", texto, casilla ? " (con casilla)" : "");
}

void rival_mandar_eleccion(int32_t tipo, int32_t a, int32_t b) {
    char t[64];
    snprintf(t, sizeof t, "B %d %d %d", tipo, a, b);
    mandar_eleccion(t, false);
}

void rival_mandar_eleccion_casilla(int32_t tipo, int32_t a, int32_t b, int32_t c, int32_t d) {
    char t[96];
    // Without a square the three-number form is sent, and the receiver sets c and d to -1.
    if (c < 0) return rival_mandar_eleccion(tipo, a, b);
    snprintf(t, sizeof t, "B %d %d %d %d %d", tipo, a, b, c, d);
    mandar_eleccion(t, true);
}

// The numbers after the kind letter: how many were read (at most 5).
static int numeros_b(const char *l, long v[5]) {
    const char *p = l + 1;
    int k = 0;
    while (k < 5 && numero(&p, INT32_MIN, INT32_MAX, &v[k])) k++;
    return k;
}

static int recibir_de_doble(int32_t lado, int32_t tipo, int32_t *a, int32_t *b, int32_t *c, int32_t *d) {
    if (lado < 0 || lado > 1 || (prueba->jugador && lado != 1) || prueba->llegan[lado].empty()) return 0;
    std::string linea = prueba->llegan[lado].front();
    long v[5];
    int n = linea[0] == 'B' ? numeros_b(linea.c_str(), v) : 0;
    if (n < 3) {
        prueba->llegan[lado].pop_front();
        REG(0, "elección mala «%s» (se descarta)", linea.c_str());
        return 0;
    }
    // A choice of another kind stays at the front for the call that asks for it. The real queue is
    // treated the same way in rival_recibir_eleccion.
    if (v[0] != tipo) return 0;
    prueba->llegan[lado].pop_front();
    REG(2, "elección: llega «%s»", linea.c_str());
    *a = (int32_t)v[1], *b = (int32_t)v[2];
    if (c) *c = n >= 4 ? (int32_t)v[3] : -1;
    if (d) *d = n >= 5 ? (int32_t)v[4] : -1;
    return 1;
}

int rival_recibir_eleccion(int32_t lado, int32_t tipo, int32_t *a, int32_t *b, int32_t *c, int32_t *d) {
    if (prueba) return recibir_de_doble(lado, tipo, a, b, c, d);
    // A player takes choices from side 1 alone, a spectator from either side.
    if (!rival.url[0] || lado < 0 || lado > 1 || (!rival.espectador && lado != 1)) return 0;
    ColaJugadas *q = &rival.colas[lado];
    const char *l = rival_cola_siguiente(q);
    if (!l || l[0] != 'B') return 0;
    long v[5];
    int n = numeros_b(l, v);
    if (n < 3) {
        REG(0, "elección mala «%s» (se descarta)", l);
        q->cursor++;
        return 0;
    }
    if (v[0] != tipo) return 0;
    q->cursor++;
    *a = (int32_t)v[1], *b = (int32_t)v[2];
    if (c) *c = n >= 4 ? (int32_t)v[3] : -1;
    if (d) *d = n >= 5 ? (int32_t)v[4] : -1;
    REG(2, "elección: llega «%s»", l);
    return 1;
}

int rival_esperar_eleccion(void) {
    ColaJugadas *q = &rival.colas[rival.cola_jugada];
    for (;;) {
        const char *l = rival_cola_siguiente(q);
        if (l && l[0] == 'B') {
            // Counts calls, not time: a B line holds the replay for 1800 calls, and on the next it
            // is dropped as unclaimed and the line behind it is looked at. A K line holds with no
            // limit.
            if (++rival.esperas_eleccion <= 1800) return 1;
            REG(1, "elección que nadie pidió «%s» (se descarta)", l);
            q->cursor++;
            rival.esperas_eleccion = 0;
            continue;
        }
        if (l && l[0] == 'K') return 1;
        rival.esperas_eleccion = 0;
        return 0;
    }
}
