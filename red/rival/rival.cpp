// The online rival's lifecycle: settings, the room connection and its recovery, the
// rival's absence, the per-frame step and the launcher's result file.
#include "red/rival/rival.h"

#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/eventos.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"
#include "red/interno.h"
#include "red/mods_red.h"
#include "red/pantallas/pantallas.h"

// Once a frame `rival_cuadro` either serves the open room connection or tries to reopen it, then
// runs the duel steps that need the emulated machine's context. Incoming messages go through
// `rival_recibir` to `despachar`, which queues move lines and updates round-trip times, the
// shuffle seed and the peer's absence. `rival_configurar` must come first: it resets the shared
// record `rival`, reads the settings, joins the room and registers hooks. A non-empty `rival.url`
// means a room is in use, even while its socket is down. Connection times are microseconds from
// `rival_reloj`; duel times are frames from `mods_cuadro_contador`.
static const char ETIQUETA[] = "rival";

EstadoRival rival;
uint64_t (*rival_reloj)(void) = plataforma_microsegundos;
static void salir_motor(const char *motivo) { motor_salir(motivo); }
void (*rival_salir)(const char *motivo) = salir_motor;

// Little-endian: the bytes 78 56 34 12 give 0x12345678. The top byte is cast before its shift
// because a promoted `int` would reach the sign bit from 0x80 up.
static inline uint32_t leer32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static inline void poner32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Releases the socket, the queued lines and the recording before overwriting the record, which
// holds the pointers to them. The assignments after the overwrite set the fields whose starting
// value isn't zero.
void rival_reiniciar(void) {
    if (rival.conexion) ws_cerrar(rival.conexion);
    rival_cola_vaciar(&rival.colas[0]);
    rival_cola_vaciar(&rival.colas[1]);
    rival_cola_vaciar(&rival.enviadas);
    if (rival.grabacion) fclose(rival.grabacion);
    rival = EstadoRival{};
    rival_hud_reiniciar();
    // -1 means not measured yet, since 0 ms is a valid reading.
    rival.rtt = rival.rtt_rival = -1;
    // 150 s in microseconds, kept unless RIVAL_ESPERA_SEG gives an accepted value.
    rival.limite_ausencia = 150000000;
    // Queue 1 is where a player's incoming 'R' lines land.
    rival.cola_jugada = 1;
    rival.turnos = 0;
    // Sides are 0 and 1, so unknown has to be -1.
    rival.lado_turno = rival.lado_moneda = rival.ganador = -1;
    rival.espera_salida = -1;
    // A negative value makes `turno_y_lp` store its first reading without logging a change.
    rival.lp_visto[0] = rival.lp_visto[1] = -1;
}

void rival_aviso(const char *en, const char *es, int32_t ms) { plataforma_aviso(plataforma_idioma_ingles() ? en : es, ms); }

// ---- Queries ----

// The test double of tests and tessarn-duelo stands for a room.
int rival_activo(void) { return rival.url[0] != 0 || rival_doble_puesto(); }
int rival_jugador(void) { return rival_doble_puesto() ? rival_doble_jugador() : rival_activo() && !rival.espectador; }
// Also true in a duel reached through RIVAL_DUELO with no room at all.
int rival_en_curso(void) { return rival_activo() || rival.camino == CAMINO_DUELO; }
int rival_sin_espera(void) { return rival.cubierta && !rival.cubierta_cortina; }

// ---- Files for the launcher ----

int rival_escribir_archivo(const char *nombre, const char *texto) {
    char ruta[1100];
    snprintf(ruta, sizeof ruta, "%s/%s", red_carpeta(), nombre);
    if (red_escribir_archivo(ruta, texto, strlen(texto)) == 0) return 0;
    REG(0, "no se pudo escribir %s", ruta);
    return -1;
}

// Writes at most one result per reset, and none for a spectator or before a room code is stored.
// `extra` is appended after the fixed lines and may be null.
void rival_escribir_resultado(const char *resultado, const char *extra) {
    if (rival.espectador || rival.resultado_escrito || !rival.sala[0]) return;
    // Duel length in frames: a start at 1000 and a counter of 4600 give 3600. Without a recorded
    // start it is 0.
    uint32_t cuadros = rival.cuadro_inicio ? (uint32_t)(mods_cuadro_contador - rival.cuadro_inicio) : 0;
    char t[1200];
    snprintf(t, sizeof t, "sala=%s\nrol=%d\nresultado=%s\ncuadros=%u\n%s", rival.sala, rival.rol == 2 ? 2 : 1,
             resultado, cuadros, extra ? extra : "");
    rival.resultado_escrito = 1;  // the first result wins, even when its file failed
    if (rival_escribir_archivo("resultado-en-linea.txt", t) == 0) REG(2, "resultado del duelo para la app: %s", resultado);
}

// ---- The room ----

int rival_armar_url(char *url, size_t tamano, const char *servidor, const char *sala, int32_t rol, const char *pase) {
    // Callers test the first character for a usable URL, so each refusal leaves the string empty.
    url[0] = 0;
    size_t n = strlen(sala);
    // Accepts 1 to 32 uppercase letters or digits, so the code can't bring a slash, `?` or `&`
    // into the path and query built below.
    if (!n || n > 32) return 0;
    for (size_t i = 0; i < n; i++)
        if (!((sala[i] >= 'A' && sala[i] <= 'Z') || (sala[i] >= '0' && sala[i] <= '9'))) return 0;
    char host[512];
    int tls = red_partir_servidor(servidor && *servidor ? servidor : red_servidor_predeterminado(), host, sizeof host);
    // The pass only travels encrypted, or to this machine.
    bool pase_bien = rol != 3 && pase && red_pase_valido(pase);
    // `strcspn` measures the host name without its port or path: 9 characters for
    // "localhost:8080". A refused pass doesn't stop the connection; the URL is built without it.
    if (pase_bien && !tls && !red_host_local(host, strcspn(host, ":/"))) {
        REG(1, "el pase no se manda por una conexión sin cifrar");
        pase_bien = false;
    }
    int k = snprintf(url, tamano, "%s://%s/sala/%s/ws?rol=%d%s%s", tls ? "wss" : "ws", host, sala, rol,
                     pase_bien ? "&p=" : "", pase_bien ? pase : "");
    // `snprintf` returns the length it needed, so a result equal to `tamano` already lost its last
    // character to the terminator. A cut URL is refused rather than used.
    if (k < 0 || (size_t)k >= tamano) {
        url[0] = 0;
        return 0;
    }
    return 1;
}

// Any role setting other than 2 or 3 counts as 1. A failed first connection is final, whereas one
// lost later is retried by `rival_reconectar`.
int rival_conectar(const char *sala) {
    int r = config_entero("RIVAL_ROL", 1);
    rival.rol = r == 2 ? 2 : r == 3 ? 3 : 1;
    rival.espectador = rival.rol == 3;
    if (!rival_armar_url(rival.url, sizeof rival.url, config_texto("RIVAL_SERVIDOR"), sala, rival.rol,
                         config_texto("RIVAL_PASE"))) {
        REG(0, "red: sala inválida");
        return 0;
    }
    snprintf(rival.sala, sizeof rival.sala, "%s", sala);
    char error[200] = "";
    rival.conexion = ws_conectar(rival.url, 5000, error, sizeof error);
    // Starts the 2 s spacing that `rival_reconectar` keeps between attempts.
    rival.ultimo_intento = rival_reloj();
    if (!rival.conexion) {
        REG(0, "red: no pude conectar con la sala %s: %s", sala, error);
        // With the URL left in place, `rival_cuadro` would take this for a dropped room and keep
        // reconnecting.
        rival.url[0] = 0;
        return 0;
    }
    REG(2, "red: en la sala %s como jugador %d", sala, rival.rol);
    return 1;
}

// Leaves `rival.url` set, which is what sends the next `rival_cuadro` to `rival_reconectar`. The
// time stored here is where the reconnection limit starts counting.
static void cortar(void) {
    ws_cerrar(rival.conexion);
    rival.conexion = nullptr;
    rival.desconectado_desde = rival_reloj();
}

// Keeps the time of the first absence notice, so repeated ones don't restart the wait. 0 means the
// rival is present.
static void rival_ausente(int ausente) {
    if (!ausente) rival.ausente_desde = 0;
    else if (!rival.ausente_desde) rival.ausente_desde = rival_reloj();
}

// Text messages are the room's own notices; binary ones carry their type in the first byte. Each
// case checks the length before reading its fields, and unknown types are ignored.
static void despachar(const uint8_t *d, size_t n, int binario) {
    uint64_t ahora = rival_reloj();
    if (!binario) {
        char t[201];  // the room's text, printable only: it may not add lines to the log
        size_t k = 0;
        // Control bytes become `?`, while bytes above 127 pass, so UTF-8 text survives. At most
        // 200 characters are logged.
        for (size_t i = 0; i < n && k < 200; i++) t[k++] = d[i] >= 32 && d[i] != 127 ? (char)d[i] : '?';
        t[k] = 0;
        REG(2, "sala: %s", t);
        // In a "sala " message the eighth character tells whether the rival is there: '1' is
        // present, anything else absent. An arrival triggers the resend below even if no absence
        // was noted before.
        bool llega = (n >= 7 && !memcmp(d, "rival 1", 7)) || (n >= 8 && !memcmp(d, "sala ", 5) && d[7] == '1');
        if (n >= 7 && !memcmp(d, "rival 0", 7)) rival_ausente(1);
        else if (n >= 7 && !memcmp(d, "rival 1", 7)) rival_ausente(0);
        else if (n >= 8 && !memcmp(d, "sala ", 5)) rival_ausente(d[7] != '1');
        // The room keeps nothing for an absent rival: what went meanwhile goes again
        // (the rival drops the numbers it has).
        if (llega && !rival.espectador && rival.enviadas.cuenta) rival_reenviar();
        return;
    }
    // An empty binary message has no type byte to read.
    if (!n) return;
    switch (d[0]) {
    case 'R':
        if (n >= 6 && !rival.espectador) rival_recibir_linea(1, d, n, 0);
        break;
    case 'W':
        // A spectator's line is an 'R' message behind two bytes, 'W' and the player number.
        // Dropping them leaves the form players receive, so the minimum is 2 + 6 bytes. Player 1
        // goes to queue 0 and player 2 to queue 1.
        if (n >= 8 && rival.espectador && (d[1] == 1 || d[1] == 2) && d[2] == 'R')
            rival_recibir_linea(d[1] - 1, d + 2, n - 2, d[1]);
        break;
    case 'S':
        // Only an echo of this machine's own ping carries its nonce; the send time in milliseconds
        // sits in bytes 1 to 4.
        if (n >= 9 && leer32(d + 5) == rival.nonce) {
            // Unsigned subtraction survives the wrap of the 32-bit millisecond count: sent at
            // 0xFFFFFFF0 and back at 0x10 gives 32 ms.
            uint32_t rtt = (uint32_t)(ahora / 1000) - leer32(d + 1);
            if (rtt >= 5000) break;
            // The first sample is taken whole; later ones weigh a quarter. An average of 100 with
            // a new 140 becomes (300 + 140) / 4 = 110.
            rival.rtt = rival.rtt < 0 ? (int32_t)rtt : (3 * rival.rtt + (int32_t)rtt) / 4;
        }
        break;
    case 'Z':
        if (n >= 5) {
            rival.semilla = leer32(d + 1);
            // A separate flag, because 0 can be a drawn seed.
            rival.semilla_recibida = 1;
            REG(2, "red: la sala sorteó el barajado");
        }
        break;
    case 'L':
        if (n >= 3) rival.rtt_rival = d[1] | d[2] << 8;
        break;
    default:
        break;
    }
}

void rival_recibir(void) {
    if (!rival.conexion) return;
    if (ws_leer(rival.conexion) < 0) {  // what came before a close is still read
        REG(0, "red: se cortó la conexión con la sala");
        cortar();
        return;
    }
    int binario;
    const uint8_t *d;
    size_t n;
    while (rival.conexion && ws_recibir(rival.conexion, &binario, &d, &n) > 0) despachar(d, n, binario);
}

// Reads what has arrived, then at most every 2 s sends a ping and, for a player, the measured
// round trip. The connection is tested after reading because `rival_recibir` may have just closed
// it.
static void mantener(void) {
    rival_recibir();
    uint64_t ahora = rival_reloj();
    if (!rival.conexion || ahora - rival.ultimo_ping < 2000000) return;
    rival.ultimo_ping = ahora;
    // Chosen at the first ping and kept across reconnections, as only a reset clears it.
    if (!rival.nonce) rival.nonce = (uint32_t)ahora ^ 0x5A5A1234u;
    uint8_t s[9] = {'S'};
    poner32(s + 1, (uint32_t)(ahora / 1000));
    poner32(s + 5, rival.nonce);
    ws_mandar(rival.conexion, 1, s, sizeof s);
    if (!rival.espectador && rival.rtt >= 0) {
        // Two bytes are enough: samples of 5000 ms or more are dropped, so the average stays below
        // that.
        uint8_t l[3] = {'L', (uint8_t)rival.rtt, (uint8_t)(rival.rtt >> 8)};
        ws_mandar(rival.conexion, 1, l, sizeof l);
    }
}

// Makes one attempt per call, spaced at least 2 s from the start of the previous one. Success
// clears the disconnection time and resends a player's lines; past `rival.limite_ausencia` it asks
// the engine to stop.
void rival_reconectar(void) {
    uint64_t ahora = rival_reloj();
    if (!rival.desconectado_desde) rival.desconectado_desde = ahora;
    if (ahora - rival.ultimo_intento < 2000000) return;
    rival.ultimo_intento = ahora;
    char error[200] = "";
    rival.conexion = ws_conectar(rival.url, 3000, error, sizeof error);
    // Read again because the attempt itself takes time, which must count towards the limit.
    ahora = rival_reloj();
    if (rival.conexion) {
        REG(2, "red: conexión retomada (%.1f s)", (double)(ahora - rival.desconectado_desde) / 1e6);
        rival_aviso("Connection restored.", "Conexión retomada.", 2500);
        rival.desconectado_desde = 0;
        if (!rival.espectador) rival_reenviar();
        return;
    }
    if (ahora - rival.desconectado_desde > rival.limite_ausencia) {
        if (!rival.salida_sin_conexion) {
            // Later frames still come through here, so the flag keeps the stop request from
            // repeating.
            rival.salida_sin_conexion = 1;
            REG(0, "red: no se pudo retomar la conexión: se cierra");
            rival_salir("sin conexión con la sala");
        }
        return;
    }
    if (ahora - rival.ultimo_aviso_conexion >= 5000000) {
        rival.ultimo_aviso_conexion = ahora;
        rival_aviso("Connection lost: reconnecting…", "Se cortó la conexión: reconectando…", 4000);
    }
}

// ---- Start ----

void rival_configurar(void) {
    // Has to precede every setting below, since it replaces the whole record.
    rival_reiniciar();
    rival.prueba = (uint32_t)config_bool("RIVAL_PRUEBA", 0);
    int espera = config_entero("RIVAL_PRUEBA_ESPERA", 120);
    rival.prueba_espera = espera > 0 ? (uint32_t)espera : 120;
    rival_abrir_archivos();
    rival.traza = (uint32_t)config_bool("RIVAL_TRAZA", 0);
    rival.corte_prueba = (uint32_t)config_bool("RIVAL_CORTE_PRUEBA", 0);
    rival.ver_camino = (uint32_t)config_bool("RIVAL_VER_CAMINO", 0);
    int puesto = config_entero("RIVAL_DUELO", 0);
    // Outside 1 to 39 the path stays off, unless joining a room turns it on below.
    if (puesto >= 1 && puesto <= 39) {
        rival.puesto = (uint32_t)puesto;
        rival.camino = CAMINO_TITULO;
        REG(2, "camino al duelo contra la máquina (puesto %d)", puesto);
    }
    int t = config_entero("RIVAL_TIEMPO", 90);
    // 0 is accepted and kept; negative values and those above 600 fall back to 90.
    rival.tiempo_turno = t > 600 || t < 0 ? 90 : t;
    int e = config_entero("RIVAL_ESPERA_SEG", 150);
    // From 10 to 600 s; anything else leaves the 150 s set by the reset. The same limit serves the
    // rival's absence and this side's own reconnection.
    if (e >= 10 && e <= 600) rival.limite_ausencia = (uint64_t)e * 1000000;
    // Names from the launcher reach the curtain, the end screen and the HUD.
    const char *mi = config_texto("RIVAL_MI_NOMBRE"), *su = config_texto("RIVAL_SU_NOMBRE");
    if (mi) red_nombre_limpio(rival.mi_nombre, sizeof rival.mi_nombre, mi, strlen(mi));
    if (su) red_nombre_limpio(rival.su_nombre, sizeof rival.su_nombre, su, strlen(su));
    const char *sala = config_texto("RIVAL_SALA");
    if (sala && *sala && rival_conectar(sala)) {
        // A room needs a duel to play, so without RIVAL_DUELO the path starts at the title with
        // position 1.
        if (rival.camino == CAMINO_APAGADO) rival.camino = CAMINO_TITULO, rival.puesto = 1;
        if (rival.camino == CAMINO_TITULO && !rival.ver_camino) rival_cortina(1);
    }
    bool reproducir = rival.colas[1].cuenta > 0;
    // With nothing to test, replay, record, trace or connect, no hook is registered and the game's
    // calls stay untouched.
    if (!rival.prueba && !reproducir && !rival.grabacion && !rival.traza && !rival.conexion) return;
    gancho_registrar("ia.pensar", rival_pensar, rival_traza_ia);
    gancho_registrar("duelo.dibujar_lp", rival_dibujar_lp, nullptr);
    rival_foto(0, config_texto("RIVAL_MI_FOTO"));
    rival_foto(1, config_texto("RIVAL_SU_FOTO"));
    final_iniciar();
    // Attacks are captured only for a trace, a recording or a player in a room. A spectator or a
    // plain replay has none of its own to send, so it ends here.
    if (!rival.traza && !rival.grabacion && !(rival.url[0] && !rival.espectador)) {
        REG(2, "rival en línea (etapa 1):%s%s%s", rival.prueba ? " prueba" : "", "", reproducir ? " reproducir" : "");
        return;
    }
    evento_suscribir_prioridad(EVENTO_ATACAR, 0, rival_grabar_ataque, nullptr);
    REG(2, "rival en línea (etapa 1):%s%s%s", rival.prueba ? " prueba" : "", rival.grabacion ? " grabar" : "",
        reproducir ? " reproducir" : "");
}

// ---- Per frame ----

static bool en_duelo(void) { return rival.camino == CAMINO_DUELO; }

static void ausencia(uint64_t ahora) {
    if (!rival.ausente_desde) return;
    uint64_t fuera = ahora - rival.ausente_desde;
    if (rival.traza && ahora - rival.ultima_traza_ausencia >= 5000000) {
        rival.ultima_traza_ausencia = ahora;
        REG(2, "traza: rival fuera hace %.1f s (ws %d, estado %d, tope %.0f s)", (double)fuera / 1e6,
            rival.conexion != nullptr, (int)rival.camino, (double)rival.limite_ausencia / 1e6);
    }
    // The rival's absence is judged only by a connected player in a running duel, with no
    // desynchronisation and no winner yet.
    if (!rival.conexion || rival.espectador || !en_duelo() || rival.cuadro_desincronia || rival.ganador >= 0) return;
    if (fuera > rival.limite_ausencia) {
        if (rival.abandono) return;
        rival.abandono = 1;
        REG(1, "el rival no volvió: abandono");
        rival_escribir_archivo("resultado-rival.txt", "resultado=abandono\nespectador=0\n");
        rival_escribir_resultado("abandono", nullptr);
        rival_aviso("Your opponent left the duel.", "Tu rival abandonó el duelo.", 6000);
        rival.cuadro_fin = mods_cuadro_contador;
        // Side 0 is the local player, who wins. A set winner also stops this function at its guard
        // in later frames.
        rival.ganador = 0;
        return;
    }
    if (fuera >= 5000000 && ahora - rival.ultimo_aviso_ausencia >= 5000000) {
        rival.ultimo_aviso_ausencia = ahora;
        // The added second keeps the countdown from showing 0: with a 150 s limit and 5.5 s away,
        // 144.5 is cut to 144 and shown as 145.
        int s = (int)((rival.limite_ausencia - fuera) / 1000000 + 1);
        char en[200], es[200];
        snprintf(en, sizeof en, "Your opponent disconnected: waiting %d s for them to come back (if not, you win).", s);
        snprintf(es, sizeof es, "Tu rival se desconectó: lo esperamos %d s para que vuelva (si no vuelve, ganas tú).", s);
        plataforma_aviso(plataforma_idioma_ingles() ? en : es, 4500);
        REG(2, "el rival no está: se lo espera %d s más", s);
    }
}

// Follows changes of side and of life points by comparing them with the values kept from the
// previous call.
static void turno_y_lp(CpuContexto *ctx) {
    int turno = duelo_global(ctx, GLOBAL_TURNO) & 1;
    if (turno != rival.lado_turno && en_duelo()) {
        if (rival.lado_turno < 0) {
            // A coin result of -1 means none is known, so nothing is compared. This first turn
            // sets the side but isn't counted in `rival.turnos`.
            bool mal = rival.lado_moneda >= 0 && rival.lado_moneda != turno;
            if (mal) REG(0, "turno inicial: el lado %d (la moneda decía el %d)%s", turno, rival.lado_moneda, " ¡NO COINCIDE!");
            else REG(2, "turno inicial: el lado %d (la moneda decía el %d)%s", turno, rival.lado_moneda, "");
        } else {
            REG(2, "turno %d: ahora juega el lado %d", rival.turnos + 1, turno);
            rival.turnos++;
        }
        rival.turno_desde = mods_cuadro_contador;
        rival.lado_turno = turno;
    }
    for (int l = 0; l < 2; l++) {
        int32_t lp = duelo_lp(ctx, l);
        if (rival.lp_visto[l] >= 0 && lp != rival.lp_visto[l]) {
            // Side 0 is the local player on each machine, so it is player 1 for role 1 and player
            // 2 for role 2. This way both logs name the same person.
            bool es_p1 = (l == 0) != (rival.rol == 2);
            REG(2, "LP: %s %d → %d (fase %04X, turno del lado %d, la máquina pensó hace %d cuadros)",
                es_p1 ? "jugador 1" : "jugador 2", rival.lp_visto[l], lp, duelo_fase_completa(ctx) & 0xFFFF, turno,
                (int)(mods_cuadro_contador - rival.repro.cuadro_pensar));
        }
        rival.lp_visto[l] = lp;
    }
}

// The order matters: pending shutdowns come first, then the connection, then the work that needs a
// context, and last the steps reserved for a recorder or a player.
void rival_cuadro(void) {
    // After an illegal deck or a desynchronisation the game runs 480 more frames before the stop
    // is requested, once. From then on the early return halts all the work below, the connection
    // included.
    if (rival.cuadro_mazo_ilegal && mods_cuadro_contador - rival.cuadro_mazo_ilegal >= 481) {
        if (!rival.salida_mazo_ilegal) rival.salida_mazo_ilegal = 1, rival_salir("mazo ilegal en el duelo en línea");
        return;
    }
    if (rival.cuadro_desincronia && mods_cuadro_contador - rival.cuadro_desincronia > 480) {
        if (!rival.salida_desincronia) rival.salida_desincronia = 1, rival_salir("duelo en línea desincronizado");
        return;
    }
    cortina_cuadro();
    uint64_t ahora = rival_reloj();
    if (rival.conexion) mantener();
    else if (rival.url[0]) rival_reconectar();
    ausencia(ahora);
    CpuContexto *ctx = mods_contexto;
    if (rival.url[0] && en_duelo()) {
        if (!rival.espectador) {
            // The sum is shown only when both round trips are known; otherwise it is 0.
            int32_t suma = rival.rtt >= 0 && rival.rtt_rival >= 0 ? rival.rtt + rival.rtt_rival : 0;
            plataforma_panel_conexion(rival.rtt, rival.rtt_rival, suma);
        } else {
            plataforma_panel_conexion(-3, -1, rival.rtt >= 0 ? rival.rtt : 0);
            if (ctx) bus_escribir8(ctx, 0x800EA00Fu, 0xFF);
        }
    }
    if (rival.url[0]) rival_recibir_resumenes();
    if (ctx && rival.url[0] && en_duelo()) {
        uint16_t pads[2] = {rival.espectador ? (uint16_t)0 : rival.pad_crudo, 0};
        // `efectos_menu_remoto_cuadro` may alter the pad it is given, so the earlier value is kept
        // to detect that. The player's pad counts as held when it changed or when the open menu
        // belongs to side 0; a spectator's never does.
        uint16_t antes = pads[0];
        efectos_menu_remoto_cuadro(pads);
        rival.pad_retenido = !rival.espectador && (efectos_menu_remoto_lado() == 0 || pads[0] != antes);
    }
    // The cover comes off when the path is off, when an error has to be seen, or once the duel's
    // phase, in its low byte, reaches 4.
    if (rival.cubierta && (rival.camino == CAMINO_APAGADO || rival.cuadro_desincronia || rival.cuadro_mazo_ilegal ||
                           (ctx && en_duelo() && (duelo_fase_completa(ctx) & 0xFF) >= 4)))
        rival_cortina(0);
    if (ctx && rival.url[0]) rival_fin_duelo(ctx);
    // Connection, absence and curtain work go on without a context; what follows reads the
    // machine's memory.
    if (!ctx) return;
    if (rival.camino >= CAMINO_TITULO && rival.camino <= CAMINO_ESPERA) rival_camino(ctx);
    bool grabando = rival.grabacion != nullptr, jugador = rival.url[0] && !rival.espectador;
    // A spectator or a replay with lines in its queue gets past this test, but only as far as the
    // capture reset below.
    if (!grabando && !jugador && rival.colas[rival.cola_jugada].cuenta == 0) return;
    if (duelo_modo(ctx) != MODO_DUELO) {
        // The condition makes this happen once on leaving the duel rather than in every frame
        // outside it.
        if (rival.captura.corriendo || rival.baraja_grabada) rival_captura_reiniciar();
        return;
    }
    if (!grabando && !jugador) return;
    turno_y_lp(ctx);
    // With a room, only the duel the path led to is played: the game's duel mode on
    // the way there must not send lines before the deck's.
    if (rival.url[0] && !en_duelo()) return;
    // These steps come after `turno_y_lp`, so `rival.lado_turno` is already up to date for this
    // frame of the duel.
    rival_fin_turno_tiempo(ctx);
    rival_arreglar_mano_maquina(ctx);
    rival_revisar_trabado(ctx);
    rival_mandar_resumen(ctx);
    rival_capturar(ctx);
    rival_traza_cartas(ctx);
}
