// Room messages: the network pump, the senders and the dispatch of every kind.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "red/interno.h"

// Keeps the room connection alive and turns what arrives on it into changes to the shared red
// state. red_bombear drives it: it reads the connection, hands each message to red_despachar, then
// sends the periodic messages and refreshes the panel. Text messages go to linea_servidor; binary
// ones are told apart by their first byte and carry little-endian numbers. Times are kept in
// microseconds and travel as 32-bit milliseconds.
static const char ETIQUETA[] = "red";

static inline uint32_t leer32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static inline uint64_t leer64(const uint8_t *p) { return leer32(p) | (uint64_t)leer32(p + 4) << 32; }
// Inverse of leer32, lowest byte first: 0x01020304 is stored as 04 03 02 01.
static inline void poner32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

void red_mandar(const void *datos, size_t longitud) {
    if (red.conexion) ws_mandar(red.conexion, 1, datos, longitud);
}

// Sixteen bytes: kind, frame (4), hash (8, low half first), then delay, turn seconds and start
// mode in one byte each, so larger values would lose their high bits. The 'B' case in
// red_despachar reads the same offsets; change both together.
void red_mandar_barrera(void) {
    uint8_t m[16] = {'B'};
    poner32(m + 1, red.barrera_cuadro);
    poner32(m + 5, (uint32_t)red.barrera_hash);
    poner32(m + 9, (uint32_t)(red.barrera_hash >> 32));
    m[13] = (uint8_t)red.retraso;
    m[14] = (uint8_t)red.turno_segundos;
    m[15] = (uint8_t)red.arranque;
    red_mandar(m, sizeof m);
}

// Outside the barrier and the duel there is nothing to repeat. The barrier goes first, and the
// window of moves follows when the duel is already running.
void red_reenviar_tras_reconectar(void) {
    if (red.estado != RED_BARRERA && red.estado != RED_DUELO) return;
    red_mandar_barrera();
    if (red.estado == RED_DUELO) red_reenviar_ventana();
}

// Wraps after about 49.7 days, but the unsigned subtractions in 'Q' and 'S' still give the right
// difference across the wrap.
static uint32_t reloj_ms(void) { return (uint32_t)(red_reloj() / 1000); }

// The end the rival asked for with 'F': tell it, keep the cover 3 s, stop.
static void fin_por_rival(uint32_t motivo) {
    bool ausente = motivo == 1;
    REG(1, ausente ? "el rival me dio por ausente (no le llegaron mis jugadas)" : "el rival salió del duelo");
    bool jugado = red.cuadro > 0;
    // Set before the rest, so another 'F' is ignored by the state test in red_despachar. The
    // result is written only if at least one frame was played.
    red.estado = RED_TERMINADO;
    musica_aparte_pausa(1);
    if (jugado) red_escribir_resultado(ausente ? "desconexion" : "abandono");
    red_portada_texto(plataforma_idioma_ingles()
                          ? (ausente ? "Your moves stopped reaching your opponent for a minute: the duel ended."
                                     : "Your opponent left the duel.")
                          : (ausente ? "Tus jugadas no le llegaron a tu rival durante un minuto: el duelo terminó."
                                     : "Tu rival salió del duelo."),
                      1);
    red_mantener_portada(3000000);
    motor_salir("el rival salió del duelo");
}

static void linea_servidor(const uint8_t *datos, size_t longitud) {
    char l[64];
    // The message need not end in a zero byte, so at most 63 bytes are copied and the terminator
    // is added here.
    size_t n = longitud < 63 ? longitud : 63;
    memcpy(l, datos, n);
    l[n] = 0;
    int a, b, c;
    // A spectator's line has a third number: "sala 2 1 30" gives presence 1 and a delay of 30 s,
    // and a negative delay counts as 0. There is no return, so the two-number test below matches
    // the same line too.
    if (red.espectador && sscanf(l, "sala %d %d %d", &a, &b, &c) == 3) {
        red.presencia_sala = (uint32_t)b;
        red.retraso_servidor = c < 0 ? 0 : (uint32_t)c;
        if (2 <= registro_nivel)
            registro_escribir(2, "espectador", "la sala pasa las jugadas con %d s de retraso", (int)red.retraso_servidor);
    }
    if (sscanf(l, "sala %d %d", &a, &b) == 2) {
        red.rival_presente = b != 0;
        red_reenviar_tras_reconectar();
    } else if (!strcmp(l, "rival 1")) {
        red.rival_presente = 1;
        red_reenviar_tras_reconectar();
        REG(2, "el rival está conectado");
    } else if (!strcmp(l, "rival 0")) {
        red.rival_presente = 0;
        REG(1, "el rival se desconectó");
    } else if (!strcmp(l, "ocupado")) {
        REG(1, "la sala todavía tiene mi conexión vieja (ocupado): reintento");
    } else if (!strcmp(l, "sin pase")) {
        // Leaves a cover text already set by an earlier ending in place.
        if (red.estado == RED_TERMINADO) return;
        REG(0, "la sala exige un pase firmado y este juego no lo trae");
        red.estado = RED_TERMINADO;
        red_portada_texto(plataforma_idioma_ingles() ? "Update QV TESSARN MODS to play online."
                                                     : "Actualiza QV TESSARN MODS para jugar en línea.",
                          1);
    } else if (!strcmp(l, "sin espectadores")) {
        // The flag is noted for players as well; the ending below concerns spectators still
        // running.
        red.sala_sin_espectadores = 1;
        if (!red.espectador || red.estado == RED_TERMINADO) return;
        if (1 <= registro_nivel) registro_escribir(1, "espectador", "la sala no admite espectadores");
        red.estado = RED_TERMINADO;
        red_portada_texto(plataforma_idioma_ingles() ? "This duel does not allow spectators."
                                                     : "Este duelo no admite espectadores.",
                          1);
        plataforma_cartel_puntos(0);
        red_mantener_portada(4000000);
    }
}

// Each case checks the length before it reads a field, so a short message is dropped and an
// unknown kind is ignored. The jugador tests keep spectators out of the cases meant for the two
// players.
void red_despachar(const uint8_t *d, size_t n, int binario) {
    if (!binario) {
        linea_servidor(d, n);
        return;
    }
    if (n < 1) return;
    bool jugador = !red.espectador;
    switch (d[0]) {
    case 'A':
        if (jugador && n >= 1 + P2P_BLOQUE) p2p_poner_candidatos(d + 1);  // a 13-byte 'A' has no key half
        break;
    case 'B':
        if (n < 14) break;
        red.barrera_recibida = 1;
        red.barrera_cuadro_rival = leer32(d + 1);
        red.barrera_hash_rival = leer64(d + 5);
        red.retraso_rival = d[13];
        // A barrier of 14 or 15 bytes is still accepted; the fields it lacks count as 0.
        red.turno_segundos_rival = n > 14 ? d[14] : 0;
        red.arranque_rival = n > 15 ? d[15] : 0;
        break;
    case 'E':
        if (n >= 7) red_guardar_entrada_rival(leer32(d + 1), (uint16_t)(d[5] | d[6] << 8));
        break;
    case 'F':
        // After a split the rival's leaving is no abandonment: the annulment follows.
        if (jugador && red.estado != RED_TERMINADO && red.estado != RED_APAGADO && !red_anulacion_pendiente())
            fin_por_rival(n >= 2 ? d[1] : 0);
        break;
    case 'H':
        if (n >= 13) {
            // One slot per 60 frames, 64 slots: frame 60 and frame 3900 (65 % 64) both land in
            // slot 1. The frame number is stored beside the hash because slots are reused every
            // 3840 frames.
            uint32_t f = leer32(d + 1), k = (f / 60) % 64;
            red.hash_cuadro_rival[k] = f;
            red.hash_rival[k] = leer64(d + 5);
            red_comparar_hash(k);
        }
        break;
    case 'J':
        // The same handler takes the moves that come by the direct path in red_bombear.
        if (jugador && n >= 2) red_recibir_directo(d, n);
        break;
    case 'L':
        if (n >= 3) {
            red.rtt_sala_rival = d[1] | d[2] << 8;
            red.actividad_rival = red_reloj();
            // The name is optional. With "Ana" the length byte is 3 and the message needs 4 + 3 =
            // 7 bytes; a length that runs past the end leaves the previous name.
            uint32_t k = n >= 4 ? d[3] : 0;
            if (k > 0 && k <= 63 && n >= 4 + k)
                red_nombre_limpio(red.rival_presencia, 64, (const char *)d + 4, k);
        }
        break;
    case 'P':
        if (n >= 5) {
            // The four time bytes go back untouched, so the sender measures with its own clock and
            // the two clocks need not agree.
            uint8_t q[5] = {'Q', d[1], d[2], d[3], d[4]};
            red_mandar(q, sizeof q);
        }
        break;
    case 'Q':
        if (n >= 5) {
            uint32_t rtt = reloj_ms() - leer32(d + 1);
            // A time stamp ahead of our clock wraps to a huge number, so this test drops it
            // together with replies that took 5 s or more.
            if (rtt >= 5000) break;
            red.rtt_rival = (int32_t)rtt;
            // A minimum of 0 stands for no measurement yet.
            if (!red.rtt_rival_min || (int32_t)rtt < red.rtt_rival_min) red.rtt_rival_min = (int32_t)rtt;
        }
        break;
    case 'S':
        // The nonce must be the one sent in our own 'S'; other echoes are ignored.
        if (n >= 9 && leer32(d + 5) == red.nonce) {
            // Noted before the range test, so a reply too slow to be measured still counts as an
            // answer from the room.
            red.ultima_respuesta_sala = red_reloj();
            uint32_t rtt = reloj_ms() - leer32(d + 1);
            if (rtt >= 5000) break;
            // A negative value means no sample yet, and the first one is taken whole. Later ones
            // weigh a quarter: 40 followed by 80 gives (3 * 40 + 80) / 4 = 50.
            red.rtt_sala = red.rtt_sala < 0 ? (int32_t)rtt : (3 * red.rtt_sala + (int32_t)rtt) / 4;
        }
        break;
    case 'T':
        if (!jugador || n != RED_TARJETA + 1) break;
        // The buffer is allocated once and reused by later cards; if the allocation fails, the
        // card is dropped.
        if (!red.tarjeta_rival && !(red.tarjeta_rival = (uint8_t *)malloc(RED_TARJETA))) break;
        memcpy(red.tarjeta_rival, d + 1, RED_TARJETA);
        break;
    case 'U':
    case 'V':
        if (!jugador) espectador_recibir(d, n);
        break;
    case 'X':
        if (!jugador || red.estado != RED_DUELO || red.desincronizado) break;
        {
            uint32_t f = n >= 5 ? leer32(d + 1) : 0;
            REG(1, "el rival vio que el duelo se separó (cuadro %u)", f);
            // The diagnosis needs our own hash of that same frame, so it is written only while the
            // slot still holds f and no split frame was noted before. A message without a frame
            // gives f = 0 and skips it, yet the duel is still marked as split.
            if (!red.cuadro_desincronia && f && red.hash_cuadro_propio[(f / 60) % 64] == f) {
                red.cuadro_desincronia = f;
                red_escribir_diagnostico();
            }
            red.desincronizado = 1;
        }
        break;
    default:
        break;
    }
}

// Without a name the message is 3 bytes; with one it is 4 + k, the name cut to 63 bytes. A time of
// 300 travels as 2C 01.
static void mandar_presencia(void) {
    uint8_t m[4 + 63] = {'L', (uint8_t)red.rtt_sala, (uint8_t)(red.rtt_sala >> 8)};
    size_t k = strlen(red.nombre);
    if (k > 63) k = 63;
    size_t n = 3;
    if (k) {
        m[3] = (uint8_t)k;
        memcpy(m + 4, red.nombre, k);
        n = 4 + k;
    }
    red_mandar(m, n);
}

// Outside the barrier and the duel, and for spectators, the times are -1, -1 and 0. With an open
// direct path that has a measurement, -2 in the first place marks it and the third holds its time.
// Otherwise they are our time to the room, the rival's, and the time between both.
void red_panel_valores(int32_t valores[3], const char **rival) {
    if (red.espectador || (red.estado != RED_BARRERA && red.estado != RED_DUELO)) {
        valores[0] = valores[1] = -1;
        valores[2] = 0;
        *rival = "";
        return;
    }
    int32_t directo = p2p_rtt();
    if (p2p_abierto() && directo >= 0) {
        valores[0] = -2;
        valores[1] = -1;
        valores[2] = directo;
    } else {
        valores[0] = red.rtt_sala;
        valores[1] = red.rtt_sala_rival;
        valores[2] = red.rtt_rival;
    }
    *rival = red.vista_juego ? "" : red.rival_app[0] ? red.rival_app : red.rival_presencia;
}

static void panel(void) {
    int32_t v[3];
    const char *rival;
    red_panel_valores(v, &rival);
    plataforma_panel_conexion(v[0], v[1], v[2]);
    plataforma_nombre_rival(rival);
}

void red_bombear(void) {
    if (red.estado == RED_APAGADO) return;
    uint64_t ahora = red_reloj();
    if (!red.conexion || ws_leer(red.conexion) < 0) {
        if (red.espectador) espectador_bombear();  // what came before the loss is still released on time
        // At least 2 s must separate two attempts, since this runs on each pump while the
        // connection is down.
        if (ahora - red.ultimo_intento > 2000000) red_conectar();
        return;
    }
    int binario;
    const uint8_t *datos;
    size_t n;
    while (red.conexion && ws_recibir(red.conexion, &binario, &datos, &n) == 1) red_despachar(datos, n, binario);
    // The connection is tested again in the loop and here, so nothing is sent if it went away
    // while messages were being handled.
    if (!red.conexion) return;
    if (red.espectador) espectador_bombear();
    else {
        p2p_bombear(red_recibir_directo);
        if (!p2p_abierto()) {
            // Our candidates go out at most 20 times, 2 s apart, while the direct path is closed.
            // Once it opens the counter becomes -1, which stops them and keeps the log line to a
            // single one.
            if (red.candidatos_mandados >= 0 && red.candidatos_mandados < 20 && p2p_bloque_listo &&
                ahora - red.ultimo_candidato > 2000000) {
                uint8_t a[1 + P2P_BLOQUE] = {'A'};
                memcpy(a + 1, p2p_bloque_propio, P2P_BLOQUE);
                red_mandar(a, sizeof a);
                red.ultimo_candidato = ahora;
                red.candidatos_mandados++;
            }
        } else if (red.candidatos_mandados >= 0) {
            REG(2, "camino DIRECTO con el rival (P2P): las jugadas van también sin pasar por el servidor");
            red.candidatos_mandados = -1;
        }
    }
    // Twice a second: 'P' measures the way to the rival and back, 'S' the way to the room. A
    // spectator sends only 'S'.
    if (ahora - red.ultimo_ping > 500000) {
        red.ultimo_ping = ahora;
        uint32_t ms = (uint32_t)(ahora / 1000);
        if (!red.espectador) {
            uint8_t p[5] = {'P'};
            poner32(p + 1, ms);
            red_mandar(p, sizeof p);
        }
        uint8_t s[9] = {'S'};
        poner32(s + 1, ms);
        poner32(s + 5, red.nonce);
        red_mandar(s, sizeof s);
    }
    // Waits for a first room time: the initial negative value would travel as 65535 if it were -1.
    if (!red.espectador && red.rtt_sala >= 0 && ahora - red.ultima_presencia > 1000000) {
        red.ultima_presencia = ahora;
        mandar_presencia();
    }
    panel();
}
