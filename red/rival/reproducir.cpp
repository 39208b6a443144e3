// The rival's moves replayed through the game's computer opponent: its thinking
// routine answered with the decision the rival really took, each move checked against
// this machine's field, the computer's step held while no move has come, its hand
// kept equal to the rival's real hand, and the stall check.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mods/duelo.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "red/mods_red.h"
#include "red/rival/rival.h"

// Drives the machine's side from the queued lines. rival_pensar picks the queue through
// rival_cola_lado, then tells the hand phase from the field phase by the return address in r[31];
// the reader for that phase parses the front line, checks it against this field and fills the
// bytes at DECISION_MAQUINA, and r[2] carries the answer. While a line is missing or a menu choice
// is pending, that answer is 0. rival.repro keeps what must last between calls: the hand noted in
// an earlier turn, and the last field move with its frame, from which rival_revisar_trabado
// detects a stuck machine.
static const char ETIQUETA[] = "rival";

bool casilla_ocupada(CpuContexto *ctx, int s) {
    uint32_t b = duelo_dir_casilla(s);
    // Occupied takes both a nonzero low half in the first word and the present flag; one without
    // the other counts as empty.
    return (bus_leer32(ctx, b) & 0xFFFF) && (bus_leer16(ctx, b + 0x16) & BANDERA_PRESENTE);
}
static uint32_t carta_en(CpuContexto *ctx, int s) { return bus_leer16(ctx, duelo_dir_casilla(s) + 0x0C); }

ColaJugadas *rival_cola_lado(CpuContexto *ctx) {
    // Sets rival.cola_jugada as well as returning the queue. The hand, field and choice readers
    // index by that field, so online this must run before them. Offline the field keeps its value.
    if (rival.url[0]) rival.cola_jugada = rival.espectador ? duelo_turno(ctx) : 1;
    return &rival.colas[rival.cola_jugada];
}

static int base_mano(CpuContexto *ctx) { return rival.url[0] && rival.espectador && duelo_turno(ctx) == 0 ? 0 : 15; }

// ---- Reading a line ----

// A decimal in min..max at *p after blanks; false leaves *p where it was.
static bool leer_numero(const char **p, long minimo, long maximo, long *v) {
    const char *s = *p;
    while (*s == ' ') s++;
    // A minus needs a digit after it, so strtol is sure to find a number and no check for an empty
    // parse follows.
    if (!((*s >= '0' && *s <= '9') || (*s == '-' && s[1] >= '0' && s[1] <= '9'))) return false;
    char *fin;
    errno = 0;
    long n = strtol(s, &fin, 10);
    if (errno == ERANGE || n < minimo || n > maximo) return false;
    *p = fin;
    *v = n;
    return true;
}

// A bad line is a split duel: the game would index its tables with what came.
static int linea_mala(const char *l) {
    REG(0, "reproducir: línea mala «%s»", l);
    char motivo[96];
    snprintf(motivo, sizeof motivo, "línea mala del rival «%.60s»", l);
    rival_desincronia(motivo, 1);
    return 0;
}

// ---- The decision record ----

void rival_decision_mano(CpuContexto *ctx, const uint8_t codigos[5], int cuenta, int zona, int boca_abajo, int bit9) {
    // All five code bytes are written, 0 in the unused places, so no card of an earlier decision
    // remains. A code is the hand index plus 11: index 0 gives 11 and index 4 gives 15.
    for (int i = 0; i < 5; i++) bus_escribir8(ctx, DECISION_MAQUINA + (uint32_t)i, i < cuenta ? codigos[i] : 0);
    bus_escribir8(ctx, DECISION_MAQUINA + 5, 0);
    bus_escribir8(ctx, DECISION_MAQUINA + 6, (uint32_t)zona);
    bus_escribir8(ctx, DECISION_MAQUINA + 7, (uint32_t)bit9);
    bus_escribir8(ctx, DECISION_MAQUINA + 8, (uint32_t)boca_abajo);
}

static void decision_campo(CpuContexto *ctx, int casilla, int objetivo, int defensa) {
    bus_escribir8(ctx, DECISION_MAQUINA + 9, (uint32_t)casilla);
    bus_escribir8(ctx, DECISION_MAQUINA + 10, (uint32_t)objetivo);
    bus_escribir8(ctx, DECISION_MAQUINA + 11, (uint32_t)defensa);
}

// ---- Hand phase ----

int rival_jugar_linea(CpuContexto *ctx) {
    ColaJugadas *q = &rival.colas[rival.cola_jugada];
    const char *l = rival_cola_siguiente(q);
    if (!l || (l[0] != 'C' && l[0] != 'M')) {
        static int32_t dicha = -1;  // once per place in the queue
        if (!rival.conexion && dicha != q->cursor) {
            dicha = q->cursor;
            REG(1, "reproducir: no hay jugada de mano para la máquina (línea %d)", q->cursor + 1);
        }
        return 0;
    }
    int base = base_mano(ctx);
    if (l[0] == 'C') {
        // C names no card, so the first occupied hand slot stands in; stopping at 4 keeps the code
        // within 11 to 15 even with an empty hand. The line isn't taken here: rival_pensar takes
        // it when the field phase asks.
        int k = 0;
        while (k < 4 && !casilla_ocupada(ctx, base + k)) k++;
        uint8_t c = (uint8_t)(k + 11);
        rival_decision_mano(ctx, &c, 1, 99, 0, 0);
        REG(2, "reproducir: la máquina pasa al campo");
        return 1;
    }
    // Taken before it is parsed, so a bad M line isn't read a second time.
    q->cursor++;
    const char *p = l + 1;
    uint8_t codigos[5];
    int cuenta = 0;
    long v;
    while (*p == ' ') p++;
    // For "M 0,2 3 1 0 12,45" this loop gives codes 11 and 13; then come zone 3, face down 1 and
    // bit9 0. The card ids at the end are optional.
    for (;;) {
        if (cuenta == 5 || !leer_numero(&p, 0, 4, &v)) return linea_mala(l);
        codigos[cuenta++] = (uint8_t)(v + 11);
        if (*p != ',') break;
        p++;
    }
    long zona, boca_abajo, bit9;
    if (*p != ' ' || !leer_numero(&p, 0, 10, &zona) || !leer_numero(&p, 0, 1, &boca_abajo) || !leer_numero(&p, 0, 1, &bit9))
        return linea_mala(l);
    while (*p == ' ') p++;
    if (*p >= '0' && *p <= '9') {
        // With ids, the sent positions give way to where those cards lie in this machine's hand:
        // card 12 found at index 1 makes the first code 12. usada stops two copies of a card from
        // matching one slot. If the ids run out early, the remaining codes keep the sent
        // positions.
        bool usada[5] = {};
        for (int i = 0; i < cuenta; i++) {
            long carta;
            if (!leer_numero(&p, 0, 65535, &carta)) return linea_mala(l);
            int j = 0;
            for (; j < 5; j++)
                if (!usada[j] && casilla_ocupada(ctx, base + j) && carta_en(ctx, base + j) == (uint32_t)carta) break;
            if (j == 5) {
                char motivo[200];
                snprintf(motivo, sizeof motivo, "el rival jugó la carta %ld y su máquina no la tiene (mano: %u %u %u %u %u; turno %d)",
                         carta, carta_en(ctx, base), carta_en(ctx, base + 1), carta_en(ctx, base + 2),
                         carta_en(ctx, base + 3), carta_en(ctx, base + 4), rival.turnos);
                rival_desincronia(motivo, 1);
                return 0;
            }
            usada[j] = true;
            codigos[i] = (uint8_t)(j + 11);
            if (*p == ',') p++;
            else break;
        }
    }
    rival_decision_mano(ctx, codigos, cuenta, (int)zona, (int)boca_abajo, (int)bit9);
    REG(2, "reproducir: la máquina juega «%s»", l);
    return 1;
}

// ---- Field phase ----

int rival_revisar_jugada(CpuContexto *ctx, const char *linea, int a, int b) {
    // Stays empty while the move is possible. Slots 20 to 24 and 25 to 29 are the machine's two
    // rows, 5 to 9 my monsters. a must not be negative, since just its upper end is checked here.
    char problema[120] = "";
    auto suya = [&](int s) { return casilla_ocupada(ctx, s); };
    switch (linea[0]) {
    case 'A':
        if (a >= 5 || !suya(20 + a)) snprintf(problema, sizeof problema, "el rival ataca con su casilla %d y acá está vacía", a);
        else if (b < 0) {
            // A negative b is a direct attack, which is impossible while one of my five monster
            // squares is occupied.
            for (int z = 0; z < 5; z++)
                if (casilla_ocupada(ctx, 5 + z)) {
                    snprintf(problema, sizeof problema, "el rival ataca directo y acá tengo un monstruo en la casilla %d", z);
                    break;
                }
        } else if (b >= 5 || !casilla_ocupada(ctx, 5 + b))
            snprintf(problema, sizeof problema, "el rival ataca mi casilla %d y acá está vacía", b);
        break;
    case 'P':
        if (a >= 5 || !suya(20 + a))
            snprintf(problema, sizeof problema, "el rival cambia la posición de su casilla %d y acá está vacía", a);
        break;
    case 'V':
    case 'Q':
        if (a >= 5 || !suya(25 + a))
            snprintf(problema, sizeof problema, "el rival usa la carta de su columna %d y acá está vacía", a);
        else if (linea[0] == 'Q' && (b >= 5 || !suya(20 + b)))
            snprintf(problema, sizeof problema, "el rival equipa a su casilla %d y acá está vacía", b);
        break;
    default:
        break;
    }
    if (!problema[0]) return 1;
    char motivo[300];
    snprintf(motivo, sizeof motivo, "la jugada «%.60s» no es posible acá: %s", linea, problema);
    rival_desincronia(motivo, 1);
    return 0;
}

int rival_campo_maquina(CpuContexto *ctx) {
    ColaJugadas *q = &rival.colas[rival.cola_jugada];
    const char *l = rival_cola_siguiente(q);
    if (!l) return 0;
    ReproduccionRival &r = rival.repro;
    if (r.trabar_prueba < 0) r.trabar_prueba = config_entero("RIVAL_TRABAR_PRUEBA", 0);
    const char *p = l + 1;
    long a, b = 0;
    switch (l[0]) {
    case 'A':
        if (!leer_numero(&p, 0, 4, &a) || !leer_numero(&p, -1, 4, &b)) return linea_mala(l);
        // The test skips the field check on purpose, so that a move the game can't carry out
        // reaches the machine and the stall check has something to find. It happens once, as the
        // setting drops to 0.
        if (r.trabar_prueba == 1) {
            r.trabar_prueba = 0;
            b = -1;
            REG(1, "PRUEBA: el ataque «%s» se pide como directo (para trabar la máquina)", l);
        } else if (!rival_revisar_jugada(ctx, l, (int)a, (int)b))
            return 0;
        decision_campo(ctx, (int)a + 1, b < 0 ? 0x3A : 0x38 + (int)b, 0);
        break;
    case 'V':
        if (!leer_numero(&p, 0, 4, &a)) return linea_mala(l);
        if (!rival_revisar_jugada(ctx, l, (int)a, 0)) return 0;
        // The record counts the machine's squares from 1: monsters are 1 to 5 and the other row 6
        // to 10. V 2 writes 8 in both bytes, while Q 2 0 writes 8 and then 1 as the target.
        decision_campo(ctx, (int)a + 6, (int)a + 6, 0);
        break;
    case 'Q':
        if (!leer_numero(&p, 0, 4, &a) || !leer_numero(&p, 0, 4, &b)) return linea_mala(l);
        if (!rival_revisar_jugada(ctx, l, (int)a, (int)b)) return 0;
        decision_campo(ctx, (int)a + 6, (int)b + 1, 0);
        break;
    case 'P':
        if (!leer_numero(&p, 0, 4, &a) || !leer_numero(&p, 0, 1, &b)) return linea_mala(l);
        if (!rival_revisar_jugada(ctx, l, (int)a, (int)b)) return 0;
        decision_campo(ctx, (int)a + 1, 0, b == 1);
        break;
    default:
        return 0;
    }
    // Reached after parsing and the field check, so a refused move stays at the front of the
    // queue.
    q->cursor++;
    // 0 is reserved for no move under way, so a move given at frame 0 is marked as 1.
    r.cuadro_campo = mods_cuadro_contador ? mods_cuadro_contador : 1;
    snprintf(r.linea_campo, sizeof r.linea_campo, "%s", l);
    REG(2, "reproducir: la máquina en el campo «%s»", l);
    return 1;
}

// ---- The thinking routine ----

// The face-down test play: the computer lays its first hand card every few calls.
static uint32_t pensar_prueba(CpuContexto *ctx) {
    uint32_t espera = rival.prueba_espera ? rival.prueba_espera : 120;
    ctx->r[2] = 0;
    // The answer is "not yet" for espera calls; with 120, the 121st tries to play. The count
    // restarts even if the hand is empty or the row full, so the next try waits as long.
    if (++rival.repro.prueba_llamadas <= espera) return 1;
    rival.repro.prueba_llamadas = 0;
    int k = 0, z = 0;
    while (k < 5 && !casilla_ocupada(ctx, 15 + k)) k++;
    while (z < 5 && casilla_ocupada(ctx, 20 + z)) z++;
    if (k == 5 || z == 5) return 1;
    uint8_t c = (uint8_t)(k + 11);
    rival_decision_mano(ctx, &c, 1, z + 1, 1, 0);
    ctx->r[2] = 1;
    REG(2, "prueba: la máquina baja su mano %d (carta %u) boca abajo en la casilla %d", k, carta_en(ctx, 15 + k), z + 1);
    return 1;
}

uint32_t rival_pensar(CpuContexto *ctx) {
    if (vigia_pensar_rival(ctx)) return 1;
    ReproduccionRival &r = rival.repro;
    // rival_revisar_trabado compares this frame with that of the last field move: a later thought
    // means the machine got past it.
    r.cuadro_pensar = mods_cuadro_contador;
    int turno = duelo_turno(ctx);
    if (!rival.espectador && turno == 0) return rival.reloj.estado == 2 ? rival_pensar_por_tiempo(ctx) : 0;
    ColaJugadas *q = rival_cola_lado(ctx);
    if (!rival.prueba && !q->cuenta && !rival.url[0]) return 0;
    uint32_t ra = ctx->r[31];
    if (rival.traza) {
        if (ra != r.traza_ra || ++r.traza_veces % 600 == 0)
            REG(2, "traza: piensa desde %08X (fase %04X, turno %d, cola %d/%d; la anterior %08X %d veces)", ra,
                duelo_fase_completa(ctx) & 0xFFFF, turno, q->cursor, q->cuenta, r.traza_ra, r.traza_veces);
        if (ra != r.traza_ra) r.traza_ra = ra, r.traza_veces = 0;
    }
    if (ra != IA_RA_MANO && ra != IA_RA_CAMPO) return 0;
    if (!rival.prueba) {
        // From a split on the answer stays 0, so no further line is played on a field that no
        // longer matches.
        if (rival.cuadro_desincronia || rival.desincronia_dicha) {
            ctx->r[2] = 0;
            return 1;
        }
        // Offline, rival_recibir_eleccion doesn't read these queues, so B and K lines from a file
        // would hold up the replay if they weren't skipped.
        if (!rival.url[0])
            for (const char *l; (l = rival_cola_siguiente(q)) && (l[0] == 'B' || l[0] == 'K');) q->cursor++;
        if (rival_esperar_eleccion()) {
            ctx->r[2] = 0;
            return 1;
        }
    }
    if (ra == IA_RA_CAMPO) {
        const char *l = rival_cola_siguiente(q);
        if (l && l[0] == 'C') q->cursor++;
        // Online, an empty queue means the move is yet to come, so the machine waits. Offline it
        // means the recording has run out, and control goes on to the 3 that ends the turn.
        if (rival.url[0] && (!rival_cola_siguiente(q) || rival_esperar_eleccion())) {
            ctx->r[2] = 0;
            return 1;
        }
        if (rival_cola_siguiente(q) && rival_campo_maquina(ctx)) {
            ctx->r[2] = 2;
            return 1;
        }
        if ((l = rival_cola_siguiente(q))) {
            if (l[0] == 'F') q->cursor++;
            else if (!rival.cuadro_desincronia) REG(1, "reproducir: se esperaba el fin del turno (línea %d)", q->cursor + 1);
        }
        ctx->r[2] = 3;
        return 1;
    }
    if (rival.prueba) return pensar_prueba(ctx);
    ctx->r[2] = rival_jugar_linea(ctx) ? 1 : 0;
    return 1;
}

uint32_t rival_traza_ia(CpuContexto *ctx) {
    if (rival.traza && ctx->r[31] == IA_RA_CAMPO && ctx->r[2] == 2)
        REG(2, "traza: la IA en el campo: casilla %u, objetivo %u, defensa %u", bus_leer8(ctx, DECISION_MAQUINA + 9),
            bus_leer8(ctx, DECISION_MAQUINA + 10), bus_leer8(ctx, DECISION_MAQUINA + 11));
    return 0;
}

void rival_traza_cartas(CpuContexto *ctx) {
    if (!rival.traza) return;
    for (int s = 20; s < 30; s++) {
        uint16_t c = (uint16_t)carta_en(ctx, s);
        if (c && c != rival.repro.traza_cartas[s - 20])
            REG(2, "traza: la máquina tiene la carta %u en su casilla %d (banderas %04X)", c, s,
                bus_leer16(ctx, duelo_dir_casilla(s) + 0x16));
        rival.repro.traza_cartas[s - 20] = c;
    }
}

// ---- Holding the computer's step ----

int rival_esperar_jugada(CpuContexto *ctx) {
    if (!ctx) return 0;
    // Comes before the early returns because the hand repair also serves file replays and phases
    // that are not held.
    rival_arreglar_mano_maquina(ctx);
    if (!rival.url[0] || rival.camino != CAMINO_DUELO) return 0;
    if (!rival.espectador && duelo_turno(ctx) != 1) return 0;
    if (rival.cuadro_desincronia) return 1;
    // Just the hand phase is held here; in the field phase rival_pensar does the waiting.
    if (duelo_fase(ctx) != FASE_MANO) return 0;
    return !rival_cola_siguiente(rival_cola_lado(ctx));
}

// ---- The computer's hand ----

void rival_intercambiar_entradas(CpuContexto *ctx, int a, int b) {
    uint32_t ea = duelo_dir_entrada(a), eb = duelo_dir_entrada(b);
    // The halves at +0 and +4 trade places, but the image index at +2 stays with its entry. The
    // pictures are swapped instead, so the index still leads to the picture of the card the entry
    // now holds. A second call with the same pair puts everything back.
    for (uint32_t o : {0u, 4u}) {
        uint32_t x = bus_leer16(ctx, ea + o), y = bus_leer16(ctx, eb + o);
        bus_escribir16(ctx, ea + o, y);
        bus_escribir16(ctx, eb + o, x);
    }
    uint32_t ia = bus_leer8(ctx, ea + 2), ib = bus_leer8(ctx, eb + 2);
    if (ia == ib || ia >= DUELO_CANTIDAD_IMAGENES || ib >= DUELO_CANTIDAD_IMAGENES) return;
    uint32_t pa = duelo_dir_imagen(ia), pb = duelo_dir_imagen(ib);
    for (uint32_t o = 0; o < IMAGEN_TAMANO; o += 4) {
        uint32_t x = bus_leer32(ctx, pa + o), y = bus_leer32(ctx, pb + o);
        bus_escribir32(ctx, pa + o, y);
        bus_escribir32(ctx, pb + o, x);
    }
}

void rival_arreglar_mano_maquina(CpuContexto *ctx) {
    if (!rival.url[0] && !rival.colas[rival.cola_jugada].cuenta) return;
    int lado = duelo_turno(ctx);
    if (!rival.espectador && lado != 1) return;
    ReproduccionRival &r = rival.repro;
    int fase = duelo_fase(ctx);
    // The repair spans two turns of one side. From phase 5 on, the hand is noted; in phase 3 of
    // the side's next turn, a noted card that is gone trades places with the next card to draw;
    // from phase 4 on, the trade is undone and the hand slot is pointed at the returned card.
    bool pendiente = r.arreglo && r.arreglo_lado == lado;
    if (!pendiente || fase < 4) {
        if (fase >= 5 && fase != FASE_RESULTADOS) {
            for (int i = 0; i < 5; i++) r.foto[lado][i] = (uint8_t)duelo_mano(ctx, lado, i);
            r.foto_turno[lado] = rival.turnos;
            return;
        }
        if (fase != 3) return;
        int robadas = duelo_robadas(ctx, lado);
        if (rival.traza && r.traza_robo[lado] != rival.turnos) {
            r.traza_robo[lado] = rival.turnos;
            REG(2, "traza: robo de la máquina (lado %d, turno %d): anotada en el %d, mano %02X %02X %02X %02X %02X, robadas %u, gp+740 %u",
                lado, rival.turnos, r.foto_turno[lado], duelo_mano(ctx, lado, 0), duelo_mano(ctx, lado, 1),
                duelo_mano(ctx, lado, 2), duelo_mano(ctx, lado, 3), duelo_mano(ctx, lado, 4), (unsigned)robadas,
                bus_leer8(ctx, JUEGO_ROBO_MAQUINA));
        }
        int32_t t = r.foto_turno[lado];
        if (t < 0 || t == rival.turnos) return;
        r.foto_turno[lado] = -1;
        // turnos counts both sides' turns, so a note from turn 3 serves in turn 5. At another turn
        // it is discarded, having been marked -1 already.
        if (rival.turnos != t + 2) return;
        int m = -1;
        for (int i = 0; i < 5 && m < 0; i++) {
            uint8_t e = r.foto[lado][i];
            if (e >= DUELO_CANTIDAD_ENTRADAS) continue;  // only deck entries: nothing past their table
            bool esta = false;
            for (int j = 0; j < 5; j++) esta |= duelo_mano(ctx, lado, j) == e;
            if (!esta) m = e;
        }
        if (m < 0 || robadas >= ROBADAS_MAXIMO) return;
        r.arreglo = 1;
        r.arreglo_lado = lado;
        r.arreglo_robadas = (uint8_t)robadas;
        r.arreglo_m = (uint8_t)m;
        // The next entry this side would draw: with 7 drawn, entry 7 for side 0. Until the trade
        // is undone it holds the missing card.
        r.arreglo_n = (uint8_t)(robadas + ENTRADAS_POR_LADO * lado);
        rival_intercambiar_entradas(ctx, r.arreglo_m, r.arreglo_n);
        if (!bus_leer8(ctx, JUEGO_ROBO_MAQUINA)) bus_escribir8(ctx, JUEGO_ROBO_MAQUINA, 1);
        return;
    }
    r.arreglo = 0;
    rival_intercambiar_entradas(ctx, r.arreglo_m, r.arreglo_n);
    for (int k = 0; k < 5; k++) {
        // A slot that received entry n now gets m, and the game's own routine fills that slot
        // again to match.
        if (duelo_mano(ctx, lado, k) != r.arreglo_n) continue;
        duelo_fijar_mano(ctx, lado, k, r.arreglo_m);
        mods_llamar_juego_protegido(ctx, JUEGO_RUTINA_LLENAR_MANO, (uint32_t)(lado * CASILLAS_POR_LADO + k), r.arreglo_m, 0);
    }
    // Back to the count from before the draw, so entry n is again the next one and the returned
    // card uses up nothing from the deck.
    duelo_fijar_robadas(ctx, lado, r.arreglo_robadas);
    REG(2, "la mano de la máquina (lado %d): volvió la carta que el juego le sacó al empezar el turno", lado);
}

// ---- Stall check ----

void rival_revisar_trabado(CpuContexto *ctx) {
    ReproduccionRival &r = rival.repro;
    if (!rival.url[0] || rival.espectador || rival.cuadro_desincronia || duelo_turno(ctx) != 1) {
        r.cuadro_campo = 0;
        return;
    }
    uint32_t h = rival_resumen_turno(ctx);
    // cuadro_hash is the frame at which the turn summary last changed, so a field still in motion
    // isn't taken for a stuck one.
    if (h != r.hash_campo || !r.cuadro_hash) r.hash_campo = h, r.cuadro_hash = mods_cuadro_contador;
    uint64_t ahora = mods_cuadro_contador;
    // Goes on when a move was given, the machine hasn't thought since, 1200 frames have passed and
    // the summary has stood still for 600. At 60 frames a second, 1200 are the 20 s of the
    // message.
    if (!r.cuadro_campo || r.cuadro_pensar > r.cuadro_campo || ahora - r.cuadro_campo < 1200 || ahora - r.cuadro_hash < 600)
        return;
    char motivo[300];
    snprintf(motivo, sizeof motivo,
             "la máquina no pudo hacer la jugada del rival «%s» en %d s (gp+620 %02X, paso del campo %04X): el duelo ya es "
             "otro en cada PC",
             r.linea_campo, 20, (unsigned)duelo_global(ctx, GLOBAL_SUBESTADO), (unsigned)duelo_global(ctx, GLOBAL_PASO_CAMPO));
    // Clearing it makes one stuck move give one report.
    r.cuadro_campo = 0;
    rival_desincronia(motivo, 1);
}
