// The players' lockstep: the per-frame pad hook, the menu walk to 2P DUEL, the start
// barrier, the two input rings, the turn clock, the summary hashes with the desync
// check, and every way the duel ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nucleo/cpu.h"
#include "nucleo/memx.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "red/interno.h"
#include "mods/mods.h"
#include "red/mods_red.h"
#include "red/pantallas/pantallas.h"
#include "red/red.h"

// Runs two copies of the game in step by exchanging pad inputs and playing a frame once both are
// known. red_cuadro is the entry for each pad step: it pumps the network, handles cancellations,
// walks the menus, passes the barrier and then plays duel frames. A pad reading goes into the
// local ring a few frames ahead of play and is sent to the rival, whose readings fill the remote
// ring. Every 60 frames a summary of guest memory is hashed and compared, and a difference found
// during play cancels the duel. The shared state lives in the global red, and most closing routes
// write the result before stopping the engine.
static const char ETIQUETA[] = "red";

namespace {

// Guest addresses of the duel records.
constexpr uint32_t MODO = 0x8009B26C, TURNO = 0x8009B1D5, FASE = 0x8009B23A, REGLAS = 0x8009B230;
// The two players' records lie 0x20 bytes apart, so each field of player 2 is its player 1 address
// plus 0x20.
constexpr uint32_t LP1 = 0x800EA004, LP2 = 0x800EA024, ROBADAS1 = 0x800EA008, ROBADAS2 = 0x800EA028;
constexpr uint32_t CAMARA = 0x800F284A, CURSOR = 0x80184594, MENU_LISTO = 0x801845BE;
constexpr uint32_t CASILLAS = 0x801A7AD8;

// Null until the engine has a CPU; byte() then reads as 0, so the duel tests below simply fail
// instead of touching memory.
const uint8_t *ram(void) { return motor_cpu ? motor_cpu->ram : nullptr; }
// The mask drops the segment bits and keeps the offset inside 2 MB of RAM: 0x8009B26C becomes
// 0x09B26C.
uint8_t byte(uint32_t d) { return ram() ? ram()[d & 0x1FFFFF] : 0; }
// Two little-endian bytes, read one by one so the address needs no alignment. Callers cast to
// int16_t where the sign matters, as with life points.
uint16_t media(uint32_t d) { return (uint16_t)(byte(d) | byte(d + 1) << 8); }
bool modo_duelo(void) { return (byte(MODO) & 63) == 3; }
bool ingles(void) { return plataforma_idioma_ingles(); }
const char *texto(const char *es, const char *en) { return ingles() ? en : es; }
// Index 0 or 1, used for the output pads, the life points and the turn owner. Role 2 is index 1
// and every other role gets 0.
uint32_t lado_propio(void) { return red.rol == 2 ? 1 : 0; }

// Fixes the byte order of the messages as little-endian, whatever the host uses; leer32 is its
// inverse.
inline void poner32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
inline uint32_t leer32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// The ring has 8192 slots indexed by the low 13 bits of the frame. The mark holds the frame plus
// one, so a zeroed slot reads as empty: frame 8195 goes to slot 3 with mark 8196, and frame 3,
// whose mark was 4, stops being found.
void guardar(AnilloEntradas *a, uint32_t cuadro, uint16_t boton) {
    uint32_t k = cuadro & 0x1FFF;
    a->boton[k] = boton;
    a->marca[k] = cuadro + 1;
}

// Presents the cover and reads the connection for that long, then stops.
[[noreturn]] void cerrar_con(const char *portada, uint64_t us, const char *motivo) {
    // Set before the cover is held, so anything that looks at the state during that wait already
    // finds the duel over.
    red.estado = RED_TERMINADO;
    musica_aparte_pausa(1);
    plataforma_cartel_puntos(0);
    if (portada) red_portada_texto(portada, 1);
    red_mantener_portada(us);
    motor_salir(motivo);
}

}  // namespace

// The mark must match the exact frame, not just the slot, because frames 8192 apart share one. The
// top frame is excluded because adding one wraps to 0, which would match an empty slot.
int red_anillo_tiene(const AnilloEntradas *a, uint32_t cuadro) {
    return a->marca[cuadro & 0x1FFF] == cuadro + 1 && cuadro != 0xFFFFFFFFu;
}

// FNV-1a over bytes, used for the 60-frame summaries. red_hash_estado mixes whole words, so the
// two give different values for the same data.
uint64_t red_fnv64(const uint8_t *d, size_t n) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < n; i++) h = (h ^ d[i]) * 0x100000001B3ull;
    return h;
}

// ---- Rival inputs ----

static void guardar_rival(uint32_t cuadro, uint16_t boton) {
    // Only frames near the one being played: a far one would land on a slot still to
    // be played, and a later frame already in its slot is never replaced.
    int64_t d = (int64_t)cuadro - (int64_t)red.cuadro;
    if (d < -4096 || d > 4095) return;
    if (cuadro == 0xFFFFFFFFu) {
        red.visto_rival = cuadro;  // the top frame has no mark; highest-seen stays without wrapping
        return;
    }
    // Holds one past the highest frame received, so 0 means nothing has arrived yet.
    if (cuadro + 1 > red.visto_rival) red.visto_rival = cuadro + 1;
    uint32_t k = cuadro & 0x1FFF, marca = red.remoto.marca[k];
    // The equal case also drops repeats, which are normal because each input travels by two routes
    // and in several batches. The first copy wins, and a repeat does not refresh
    // ultima_entrada_rival.
    if (marca && marca - 1 >= cuadro) return;
    guardar(&red.remoto, cuadro, boton);
    red.ultima_entrada_rival = red_reloj();
}

void red_guardar_entrada_rival(uint32_t cuadro, uint16_t boton) {
    // With prueba_lag set, inputs are queued with an artificial delay instead of being stored at
    // once. When the 8192-entry queue is full they take the direct path, so none is lost.
    if (red.prueba_lag > 0 && red.lag_cuenta < 8192) {
        uint64_t ahora = red_reloj();
        if (ahora >= red.lag_pico_siguiente) {
            // At most once every 3,000,000 clock units a spike begins that lasts prueba_lag * 1000
            // units; red_lag_aplicar releases nothing until it has passed.
            red.lag_pico_siguiente = ahora + 3000000;
            red.lag_pico_hasta = ahora + (uint64_t)red.prueba_lag * 1000;
        }
        // A zero seed is replaced by a fixed one, so the sequence of delays repeats from run to
        // run.
        if (!red.lag_semilla) red.lag_semilla = 0x2545F491u;
        red.lag_semilla = red.lag_semilla * 1664525u + 1013904223u;
        // Drops the weak low bits of the generator and takes a delay from 0 to prueba_lag * 1000
        // inclusive: with prueba_lag at 100, anything from 0 to 100000.
        uint64_t espera = (red.lag_semilla >> 8) % ((uint64_t)red.prueba_lag * 1000 + 1);
        red.lag[red.lag_cuenta++] = {cuadro, boton, ahora + espera};
        return;
    }
    guardar_rival(cuadro, boton);
}

void red_lag_aplicar(void) {
    if (!red.lag_cuenta) return;
    uint64_t ahora = red_reloj();
    if (ahora < red.lag_pico_hasta) return;
    // Compacts the queue in place: quedan never passes i, so an entry is read before its place can
    // be overwritten. Release order does not matter, since the ring stores by frame number.
    uint32_t quedan = 0;
    for (uint32_t i = 0; i < red.lag_cuenta; i++) {
        const EntradaRetrasada e = red.lag[i];
        if (e.vence <= ahora) guardar_rival(e.cuadro, e.boton);
        else red.lag[quedan++] = e;
    }
    red.lag_cuenta = quedan;
}

void red_recibir_directo(const uint8_t *d, size_t n) {
    if (n >= 2 && d[0] == 'J') {
        uint32_t cuenta = d[1];
        // The sender's count is not enough on its own: an entry is read when its six bytes,
        // starting at 2 + 6 * i, fit within n. A short packet yields just its whole entries.
        for (uint32_t i = 0; i < cuenta && 8 + 6 * (size_t)i <= n; i++) {
            const uint8_t *e = d + 2 + 6 * i;
            red_guardar_entrada_rival(leer32(e), (uint16_t)(e[4] | e[5] << 8));
        }
    }
}

// ---- Local inputs ----

static void mandar_e(uint32_t cuadro, uint16_t boton) {
    uint8_t m[7] = {'E'};
    poner32(m + 1, cuadro);
    m[5] = (uint8_t)boton;
    m[6] = (uint8_t)(boton >> 8);
    red_mandar(m, sizeof m);
}

// Packs up to 8 inputs as 'J', the count, and six bytes each (frame, then buttons). The buffer has
// room for exactly 8, so callers must not pass more. Without an open direct link, or with no
// entries, it does nothing.
static void mandar_lote(const uint32_t *cuadros, const uint16_t *botones, uint32_t n) {
    if (!p2p_abierto() || !n) return;
    uint8_t m[2 + 6 * 8] = {'J', (uint8_t)n};
    for (uint32_t i = 0; i < n; i++) {
        poner32(m + 2 + 6 * i, cuadros[i]);
        m[6 + 6 * i] = (uint8_t)botones[i];
        m[7 + 6 * i] = (uint8_t)(botones[i] >> 8);
    }
    p2p_mandar(m, 2 + 6 * n);
}

// Keeps the last 8 inputs, oldest first, by shifting out the first one when full.
// red_mandar_entrada sends the whole list each time.
static void historial(uint32_t cuadro, uint16_t boton) {
    if (red.historial_cuenta == 8) {
        memmove(red.historial_cuadro, red.historial_cuadro + 1, 7 * sizeof(uint32_t));
        memmove(red.historial_boton, red.historial_boton + 1, 7 * sizeof(uint16_t));
        red.historial_cuenta = 7;
    }
    red.historial_cuadro[red.historial_cuenta] = cuadro;
    red.historial_boton[red.historial_cuenta++] = boton;
}

// Sends the input alone through red_mandar and then, over the direct link, together with up to
// seven earlier ones. A batch that does not arrive is covered by those that follow, and
// guardar_rival discards the repeats.
void red_mandar_entrada(uint32_t cuadro, uint16_t boton) {
    mandar_e(cuadro, boton);
    historial(cuadro, boton);
    mandar_lote(red.historial_cuadro, red.historial_boton, red.historial_cuenta);
}

// Sends again what the rival may still lack: from retraso + 4 frames back up to the newest input
// scheduled. At frame 100 with a delay of 3 that is frames 93 to 103, eleven inputs, which go as a
// batch of 8 and one of 3.
void red_reenviar_ventana(void) {
    uint32_t desde = red.cuadro > red.retraso + 4 ? red.cuadro - (red.retraso + 4) : 0;
    uint32_t hasta = red.cuadro + red.retraso;
    uint32_t c[8];
    uint16_t b[8];
    uint32_t n = 0;
    for (uint32_t f = desde; f <= hasta; f++)
        if (red_anillo_tiene(&red.local, f)) mandar_e(f, red.local.boton[f & 0x1FFF]);
    for (uint32_t f = desde; f <= hasta; f++) {
        // Frames with no stored input are skipped rather than sent as zero, since a made-up value
        // could later disagree with the one really stored.
        if (!red_anillo_tiene(&red.local, f)) continue;
        c[n] = f;
        b[n++] = red.local.boton[f & 0x1FFF];
        if (n == 8) mandar_lote(c, b, n), n = 0;
    }
    mandar_lote(c, b, n);
}

void red_rellenar_entradas(uint32_t primero, uint32_t ultimo) {
    for (uint32_t f = primero; f <= ultimo; f++) {
        // An input already stored may have been sent, so it is left as it is. Just the gaps get an
        // empty pad, and each of those is sent as well so both sides play the same.
        if (red_anillo_tiene(&red.local, f)) continue;
        guardar(&red.local, f, 0);
        red_mandar_entrada(f, 0);
    }
}

// ---- Barrier ----

uint32_t red_retraso_por_rtt(int32_t rtt) {
    // Half the round trip plus a 17 ms margin, in frames of 16.7 ms, on top of a base of 2. A ping
    // of 100 ms gives 2 + 67 / 16.7, so 6 frames; 200 ms would give 9 and is held to 8.
    int32_t r = 2 + (int32_t)((rtt / 2 + 17) / 16.7);
    return (uint32_t)(r < 2 ? 2 : r > 8 ? 8 : r);
}

static int barrera_llego(void) { return red.barrera_recibida != 0; }

// Called once the game enters duel mode. Role 1 sets the input delay, both sides send their frame
// and state hash, and the wait ends when the rival's arrive. On success it prepares the rings and
// moves to RED_DUELO; if the wait fails it returns without starting.
void red_barrera(void) {
    red.barrera_cuadro = red.pasos;
    red.estado = RED_BARRERA;
    red.barrera_hash = red_hash_estado();
    REG(2, "reglas del duelo: cartas %s", byte(REGLAS) ? "con su número (DECK NUMBER)" : "abiertas (OPEN CARD)");
    if (red.rol == 1) {
        if (!red.retraso) {
            // Prefers the minimum ping, then the latest one if positive, and assumes 100 ms when
            // there is no measurement.
            int32_t rtt = red.rtt_rival_min ? red.rtt_rival_min : red.rtt_rival > 0 ? red.rtt_rival : 100;
            red.retraso = red_retraso_por_rtt(rtt);
        }
        if (red.retraso < 2) red.retraso = 2;
        if (red.retraso > 8) red.retraso = 8;
    }
    red_mandar_barrera();
    REG(2, "barrera: cuadro %u, hash %016llX%s", red.barrera_cuadro, (unsigned long long)red.barrera_hash,
        red.rol == 2 ? " (espero al anfitrión)" : "");
    if (red_esperar(barrera_llego, "Esperando a tu rival", "Waiting for your opponent") != 0) return;
    if (red.rol == 2) {
        // Role 2 takes delay, turn length and start data from role 1, because both machines must
        // use the same values for the clock and the inputs to match. The received delay is limited
        // to 2 to 8 here too.
        uint32_t r = red.retraso_rival;
        red.retraso = r < 2 ? 2 : r > 8 ? 8 : r;
        red.turno_segundos = red.turno_segundos_rival;
        red.arranque = red.arranque_rival;
    }
    red.reloj_dueno = -1;
    red.turno_desde = 0;
    if (red.turno_segundos) REG(2, "reloj del turno: %d s", (int)red.turno_segundos);
    // Equal frames and hashes show that both machines start from the same state. A difference is
    // logged and the duel still begins; the periodic hashes watch it from there.
    if (red.barrera_cuadro == red.barrera_cuadro_rival && red.barrera_hash == red.barrera_hash_rival)
        REG(2, "barrera igual en las dos máquinas: empieza el duelo (retraso %d cuadros, ping %d ms)", (int)red.retraso,
            red.rtt_rival);
    else
        REG(0, "la barrera NO coincide: aquí cuadro %u hash %016llX, el rival cuadro %u hash %016llX", red.barrera_cuadro,
            (unsigned long long)red.barrera_hash, red.barrera_cuadro_rival, (unsigned long long)red.barrera_hash_rival);
    // A pad read at frame N is played at N + retraso, so nobody ever sends the first frames. With
    // a delay of 4, frames 0 to 3 are blank in both rings and the first real input plays at frame
    // 4. Without this, frame 0 would wait for an input that never comes.
    for (uint32_t f = 0; f < red.retraso; f++) {
        guardar(&red.local, f, 0);
        guardar(&red.remoto, f, 0);
    }
    red.cuadro = 0;
    red.cortina_en_barrera = (uint32_t)cortina_abierta();
    red.estado = RED_DUELO;
    red_escribir_duelo();
    plataforma_cartel("", 0);
    plataforma_cartel_puntos(0);
    plataforma_fondo_atenuado(1);
    // With the curtain up, music and volume stay as they are until red_cuadro releases it.
    if (!red.cortina_en_barrera) {
        musica_aparte_pausa(0);
        plataforma_volumen(256);
    }
}

// ---- Menu walk ----

uint16_t red_camino_2p(void) {
    bool listo = mods_activa() ? pantalla_actual() == 1 : red.pasos >= 700;
    if (!listo) return 0;
    if (!red.listo_desde) red.listo_desde = red.pasos;
    static const struct {
        uint16_t espera, boton;
    } PASOS[11] = {{150, 0},          {0, BOTON_START}, {90, 0},  {0, BOTON_ABAJO}, {24, 0},          {0, BOTON_ABAJO},
                   {24, 0},           {0, BOTON_CRUZ},  {120, 0}, {0, BOTON_CRUZ},  {240, 0}};
    // A step that is over hands the same pad step to the next one, so each press
    // lasts exactly 4 pad steps.
    for (;;) {
        // Pad steps since the current entry began; the first entry counts from when the menu was
        // found ready.
        uint32_t n = red.pasos - (red.paso ? red.paso_desde : red.listo_desde);
        if (red.paso >= 11) {
            // Tries every 60 pad steps: Start once the menu shows its duel choice.
            if (n && n % 60 == 0) red.intentos++;
            // Nothing is pressed in the first 60 steps, while intentos is 0. After that each try
            // holds a button for 4 steps and rests for 56, and red_cuadro gives up after more than
            // 30 tries.
            if (n % 60 >= 4 || !red.intentos) return 0;
            return byte(MENU_LISTO) == 1 ? BOTON_START : red.intentos % 3 == 2 ? BOTON_DERECHA : BOTON_ARRIBA;
        }
        const auto &p = PASOS[red.paso];
        if (p.boton ? n < 4 : n < p.espera) return p.boton;
        red.paso++;
        red.paso_desde = red.pasos;
        REG(2, "camino al 2P DUEL: paso %d (cuadro %u, pantalla %u, cursor del menú %u)", (int)red.paso, red.pasos,
            (unsigned)(byte(MODO) & 63), (unsigned)byte(CURSOR));
    }
}

// ---- Standby, turn clock, forced end of turn ----

static int standby(void) {
    int s = 0;
    int32_t lp1 = (int16_t)media(LP1), lp2 = (int16_t)media(LP2);
    if (modo_duelo() && lp1 && lp2) {
        if (efectos_menu_remoto_lado() >= 0) s = 1;
        else if (byte(TURNO) == lado_propio() && byte(FASE) != 10) {
            if (!red.turno_empezado) {
                // The own turn counts as begun when the camera value reaches this side's position,
                // 0x400 for index 0 or 0xC00 for index 1. After 240 frames it begins anyway, so a
                // camera that never gets there cannot hide the game for good.
                if ((int16_t)media(CAMARA) == (int16_t)(lado_propio() * 0x800 + 0x400) || ++red.turno_espera >= 240)
                    red.turno_empezado = 1;
            }
            s = !red.turno_empezado;
        } else {
            red.turno_empezado = 0;
            red.turno_espera = 0;
            s = 1;
        }
    }
    // When a player's life points reach zero during standby, the wait view is kept for 20 frames,
    // or up to 240 while it is still active, instead of being cut off at once.
    if (!s && red.standby_previo && (!lp1 || !lp2)) {
        red.standby_resto++;
        if (red.standby_resto <= 240 && (red.standby_resto <= 20 || espera_activa())) s = 1;
    } else red.standby_resto = 0;
    red.standby_previo = (uint32_t)s;
    return s;
}

// Returns the frames left in the turn, or -1 when no clock applies. It counts duel frames, not
// real time, so both machines run out on the same frame and a network wait costs the player
// nothing. Call it once per frame: open menus move the start forward by one each time.
int32_t red_reloj_turno(void) {
    if (!red.turno_segundos) return -1;
    if (!modo_duelo() || !media(LP1) || !media(LP2)) return -1;
    int32_t turno = byte(TURNO);
    if (turno != red.reloj_dueno) {
        red.reloj_dueno = turno;
        red.turno_desde = red.cuadro;
        red.reloj_anunciado = 0;
        // A value no 16-bit phase can have, so red_forzar_fin_turno treats the first phase it sees
        // as new and restarts its own count.
        red.fase_vista = 0xFFFFFFFFu;
    }
    // During phase 1 the start follows the current frame, so the full time begins to run when that
    // phase ends.
    if (byte(FASE) == 1) red.turno_desde = red.cuadro;
    if (efectos_menu_remoto_lado() >= 0 || efectos_menu_juego_abierto()) red.turno_desde++;
    int64_t quedan = (int64_t)red.turno_segundos * 60 - ((int64_t)red.cuadro - red.turno_desde);
    if (quedan < 0) quedan = 0;
    bool propio = red.reloj_dueno == (int32_t)lado_propio();
    // Rounds up to whole seconds, so 0 appears just when no frames are left. With 60 s and 90
    // frames used, 3510 remain and the view shows 59.
    espera_reloj((int32_t)((quedan + 59) / 60), propio);
    if (!quedan && !red.reloj_anunciado) {
        red.reloj_anunciado = 1;
        REG(2, "reloj del turno: se acabó el tiempo del jugador %d (cuadro %u del duelo)", red.reloj_dueno + 1,
            red.cuadro);
        plataforma_aviso(propio ? texto("Se acabó tu tiempo: termina tu turno.", "Time's up: your turn ends.")
                                : texto("Se acabó el tiempo de tu rival.", "Your opponent ran out of time."),
                         3000);
    }
    return (int32_t)quedan;
}

// Supplies the presses that end the turn once time is up, chosen by phase. They go through the
// local ring like real input, so the rival's machine plays them too.
uint16_t red_forzar_fin_turno(void) {
    uint32_t fase = media(FASE);
    if (fase != red.fase_vista) {
        red.fase_vista = fase;
        red.fase_desde = red.cuadro;
    }
    uint32_t d = red.cuadro - red.fase_desde;
    // Leaves the pad empty for 12 frames after each phase change, so a press meant for the
    // previous phase does not carry into the new one.
    if (d < 12) return 0;
    uint32_t t = d - 12;
    if (t && t % 600 == 0) REG(1, "reloj del turno: %u s en la fase %04X sin terminar el turno", t / 60, fase);
    static const uint16_t LISTA[10] = {BOTON_START, BOTON_START, BOTON_START, BOTON_CIRCULO, BOTON_START,
                                       BOTON_CRUZ,  BOTON_CRUZ,  BOTON_CRUZ,  BOTON_CRUZ,    BOTON_CIRCULO};
    switch (fase & 0xFF) {
    case 4:
        if (t % 30 == 0) red.presiones++;
        // Each 30-frame slot holds one button for 4 frames and then lets go, so the next one is a
        // fresh press. At t = 92 the slot is 3 and its offset 2, giving Circle; the list repeats
        // after 300 frames.
        return t % 30 < 4 ? LISTA[(t / 30) % 10] : 0;
    case 5:
        // Alternates within 40 frames: Circle in the first 4 and Start in frames 20 to 23.
        return t % 40 < 4 ? BOTON_CIRCULO : (t % 40 >= 20 && t % 40 < 24) ? BOTON_START : 0;
    case 7:
    case 8:
        return t % 30 < 4 ? BOTON_CRUZ : 0;
    default:
        return 0;
    }
}

// ---- Summary, hashes, desync ----

void red_resumen(uint8_t s[RED_RESUMEN]) {
    const uint8_t *m = ram();
    if (!m) {
        memset(s, 0, RED_RESUMEN);
        return;
    }
    for (uint32_t k = 0; k < 30; k++) {
        const uint8_t *c = m + ((CASILLAS + 28 * k) & 0x1FFFFF);
        memcpy(s + 20 * k, c + 4, 4);
        memcpy(s + 20 * k + 4, c + 0x0C, 16);
    }
    memcpy(s + 600, m + 0x0E9FF0, 16);
    memcpy(s + 616, m + 0x0EA000, 48);
    memcpy(s + 664, m + 0x0E9F10, 32);
    static const uint32_t SUELTOS[7] = {0x9B165, 0x9B1D5, 0x9B23A, 0x9B254, 0x9B26C, 0x9B338, 0x9B339};
    for (int i = 0; i < 7; i++) s[696 + i] = m[SUELTOS[i]];
    // In the game view these bits are cleared before hashing, so a difference in them does not
    // count as a desync: bit 0x20 of each zone's byte 0x17, and byte 15 of both players' records
    // (616 + 15 and 616 + 47).
    if (red.vista_juego) {
        for (uint32_t k = 0; k < 30; k++) s[20 * k + 15] &= (uint8_t)~0x20;
        s[631] = s[663] = 0;
    }
}

// Hashes all guest RAM in 8-byte words, plus the 32 registers, hi and lo. It covers far more than
// red_resumen, and the barrier uses it to compare the starting states. With no engine it returns
// the bare initial value.
uint64_t red_hash_estado(void) {
    uint64_t h = 0xCBF29CE484222325ull;
    if (!motor_cpu) return h;
    const uint8_t *m = motor_cpu->ram;
    for (uint32_t i = 0; i < RAM_TAMANO; i += 8) {
        uint64_t w;
        memcpy(&w, m + i, 8);
        h = (h ^ w) * 0x100000001B3ull;
    }
    for (uint32_t i = 0; i < 32; i++) h = (h ^ motor_cpu->r[i]) * 0x100000001B3ull;
    h = (h ^ motor_cpu->hi) * 0x100000001B3ull;
    h = (h ^ motor_cpu->lo) * 0x100000001B3ull;
    return memx_huella(h);
}

static void hex(char *o, const uint8_t *d, size_t n) {
    static const char H[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) o[2 * i] = H[d[i] >> 4], o[2 * i + 1] = H[d[i] & 15];
    o[2 * n] = 0;
}

// Writes a JSON report of the desync from the given hash slot: both hashes, the summary that
// differed, the last summary that matched, and the inputs of both players around that frame.
static void diagnostico(uint32_t ranura) {
    uint32_t cuadro = red.hash_cuadro_propio[ranura];
    // Static because of its size, about 400 KB. The list below has at most 8192 entries of up to
    // 25 characters, under 205,000 bytes, which leaves room for the header and the summaries.
    static char t[16384 * 24 + 8192];
    char sala[100];
    red_escapar_json(sala, sizeof sala, red.sala);
    size_t n = (size_t)snprintf(
        t, sizeof t,
        "{\"v\":2,\"modo\":\"lockstep\",\"sala\":\"%s\",\"rol\":%d,\"motivo\":\"el estado del duelo no coincide en el "
        "cuadro %u\",\"cuadro\":%u,\"cuadro_ahora\":%u,\"turno_desde\":%u,\"fase\":%u,\"lado_turno\":%u"
        ",\"hash_mio\":\"%016llx\",\"hash_suyo\":\"%016llx\",\"hashes_iguales\":%u"
        ",\"ping_ms\":%d,\"pausa_propia\":%d,\"pausa_desde\":%u,\"alcanzar\":%u,\"colchon\":%u,\"esperas\":%u,"
        "\"vista_juego\":%d,\"foto\":\"",
        sala, (int)red.rol, cuadro, cuadro, red.cuadro, red.vista_juego ? red.turno_desde : 0u, (unsigned)media(FASE),
        (unsigned)byte(TURNO), (unsigned long long)red.hash_propio[ranura], (unsigned long long)red.hash_rival[ranura],
        red.iguales, red.rtt_rival, 0, 0u, 0u, red.colchon, 0u, (int)red.vista_juego);
    hex(t + n, red.resumen[ranura], RED_RESUMEN);
    n += 2 * RED_RESUMEN;
    n += (size_t)snprintf(t + n, sizeof t - n, "\",\"cuadro_igual\":%u,\"foto_igual\":\"", red.cuadro_igual);
    if (red.cuadro_igual) {
        hex(t + n, red.resumen_igual, RED_RESUMEN);
        n += 2 * RED_RESUMEN;
    }
    n += (size_t)snprintf(t + n, sizeof t - n, "\",\"entradas\":[");
    uint32_t desde = cuadro > 1800 ? cuadro - 1800 : 0, hasta = red.cuadro + red.retraso;
    if (hasta < desde) desde = hasta + 1;  // nothing to list
    else if (hasta - desde >= 8192) desde = hasta - 8191;
    int32_t antes[2] = {-2, -2};
    bool primero = true;
    for (uint32_t f = desde; f <= hasta; f++) {
        int32_t l = red_anillo_tiene(&red.local, f) ? red.local.boton[f & 0x1FFF] : -1;
        int32_t r = red_anillo_tiene(&red.remoto, f) ? red.remoto.boton[f & 0x1FFF] : -1;
        // Ordered by player rather than by local and remote, so the reports of both machines can
        // be compared directly. A frame missing from a ring shows as -1.
        int32_t p1 = red.rol == 1 ? l : r, p2 = red.rol == 1 ? r : l;
        // Lists a frame only when either pad changed from the previous one; a held or idle pad
        // takes a single entry.
        if (!primero && p1 == antes[0] && p2 == antes[1]) continue;
        n += (size_t)snprintf(t + n, sizeof t - n, "%s[%u,%d,%d]", primero ? "" : ",", f, p1, p2);
        primero = false;
        antes[0] = p1, antes[1] = p2;
    }
    n += (size_t)snprintf(t + n, sizeof t - n, "]}\n");
    char ruta[1100];
    snprintf(ruta, sizeof ruta, "%s/diagnostico-duelo.json", red_carpeta());
    if (red_escribir_archivo(ruta, t, n) == 0) REG(2, "diagnóstico de la desincronización escrito: %s", ruta);
    else REG(1, "diagnóstico: no pude escribir %s", ruta);
}

void red_escribir_diagnostico(void) {
    if (red.espectador || !red.cuadro_desincronia) return;
    // Finds the slot again with the same formula hash_del_cuadro used to store it.
    diagnostico((red.cuadro_desincronia / 60) % 64);
}

// Compares one slot once both hashes are there. They may arrive in either order: until both sides
// hold the same nonzero frame number, the call does nothing.
void red_comparar_hash(uint32_t k) {
    uint32_t f = red.hash_cuadro_propio[k];
    if (!f || f != red.hash_cuadro_rival[k]) return;
    if (red.hash_propio[k] == red.hash_rival[k]) {
        red.iguales++;
        // Keeps the newest matching summary, so the report can show the last good state beside the
        // first bad one.
        if (f > red.cuadro_igual) {
            red.cuadro_igual = f;
            memcpy(red.resumen_igual, red.resumen[k], RED_RESUMEN);
        }
        return;
    }
    // The first difference is the one kept, as it lies closest to the cause; later ones usually
    // just follow from it.
    if (red.cuadro_desincronia) return;
    // A difference after the end must not undo a decided duel, so it is not recorded. The log gets
    // one line per 600 frames; the + 1 keeps 0 free to mean none written yet.
    if (red_duelo_terminado()) {
        uint32_t bloque = red.cuadro / 600 + 1;
        if (bloque != red.bloque_avisado) {
            red.bloque_avisado = bloque;
            REG(2, "hash distinto en el cuadro %u con el duelo ya terminado: no se anula", f);
        }
        return;
    }
    red.cuadro_desincronia = f;
    REG(0, "DESINCRONIZADO en el cuadro %u del duelo (hash %016llX contra %016llX)", f,
        (unsigned long long)red.hash_propio[k], (unsigned long long)red.hash_rival[k]);
    diagnostico(k);
    // The duel is not closed here; red_anular_si_pendiente acts on this flag later.
    red.desincronizado = 1;
}

static void hash_del_cuadro(void) {
    // 64 slots, one per 60 frames, cover 3840 frames. Frame 3900 gives 65 and reuses slot 1, which
    // held frame 60, so the frame number is stored beside the hash to tell them apart.
    uint32_t k = (red.cuadro / 60) % 64;
    red.hash_cuadro_propio[k] = red.cuadro;
    red_resumen(red.resumen[k]);
    red.hash_propio[k] = red_fnv64(red.resumen[k], RED_RESUMEN);
    uint8_t m[13] = {'H'};
    poner32(m + 1, red.cuadro);
    poner32(m + 5, (uint32_t)red.hash_propio[k]);
    poner32(m + 9, (uint32_t)(red.hash_propio[k] >> 32));
    red_mandar(m, sizeof m);
    red_comparar_hash(k);
}

// ---- End paths ----

const char *red_resultado_por_lp(void) {
    int32_t propio = red.lp[lado_propio()], rival = red.lp[1 - lado_propio()];
    if (propio > 0 && rival <= 0) return "gane";
    if (propio <= 0 && rival > 0) return "perdi";
    int32_t rp = red.robadas[lado_propio()], rr = red.robadas[1 - lado_propio()];
    if (rp >= 40 && rr < 40) return "perdi";
    if (rp < 40 && rr >= 40) return "gane";
    return "desconocido";
}

int red_duelo_terminado(void) {
    // Exactly one player at zero ends the duel. Both at zero does not by itself, which also leaves
    // out memory that holds no duel yet.
    bool a = media(LP1) == 0, b = media(LP2) == 0;
    return (a != b) || final_activa() || musica_final_estado() != 0;
}

// Tells the rival which frame split, records the void result and closes. All of it must come
// before cerrar_con, which does not return.
static void anular(void) {
    REG(1, "el duelo se separó entre las dos PC (cuadro %u): se anula, nadie gana ni pierde", red.cuadro_desincronia);
    uint8_t x[5] = {'X'};
    poner32(x + 1, red.cuadro_desincronia);
    red_mandar(x, sizeof x);
    if (red.conexion) ws_leer(red.conexion);
    red_escribir_resultado("desincronizado");
    cerrar_con(texto("El duelo se separó entre los dos aparatos.\nNo cuenta: nadie gana ni pierde.\nYa nos llegó el "
                     "aviso para arreglarlo.",
                     "The duel got out of sync between the two devices.\nIt doesn't count: nobody wins or loses.\nWe "
                     "already received the report to fix it."),
               7000000, "el duelo se separó entre las dos PC (anulado)");
}

// A duel that already has an end keeps its result, even if a desync had been flagged before.
int red_anulacion_pendiente(void) {
    return !red.espectador && red.estado == RED_DUELO && red.desincronizado && !red_duelo_terminado();
}

void red_anular_si_pendiente(void) {
    if (red_anulacion_pendiente()) anular();
}

// Decides whose connection failed. If the room answered within the last 5,000,000 clock units,
// this side is online and wins by abandonment; otherwise the loss is recorded as its own
// disconnection. No result is written if no frame was played. Both branches end in cerrar_con.
static void sin_rival(void) {
    bool sala_viva = red.conexion && red_reloj() - red.ultima_respuesta_sala <= 5000000;
    if (sala_viva) {
        REG(1, "un minuto sin jugadas del rival (en la sala: %s): gano por abandono", red.rival_presente ? "sí" : "no");
        if (red.cuadro > 0) red_escribir_resultado("abandono");
        uint8_t f[2] = {'F', 1};
        red_mandar(f, sizeof f);
        ws_leer(red.conexion);
        cerrar_con(texto("Tu rival no volvió: ganas por abandono.",
                         "Your opponent did not come back: you win by abandonment."),
                   4000000, "el rival no volvió (1 min)");
    }
    REG(1, "un minuto sin jugadas del rival y sin contestación de la sala: me quedé sin conexión");
    if (red.cuadro > 0) red_escribir_resultado("desconexion");
    cerrar_con(texto("Se perdió la conexión con el duelo.", "The connection to the duel was lost."), 4000000,
               "sin conexión con el duelo (1 min)");
}

[[noreturn]] static void terminar_duelo(const char *motivo) {
    red_escribir_resultado(red_resultado_por_lp());
    REG(2, "fin del duelo: %s (cuadro %u del duelo); se cierra", motivo, red.cuadro);
    red.estado = RED_TERMINADO;
    musica_aparte_pausa(1);
    motor_salir("terminó el duelo");
}

// Runs once per duel frame. While the duel screen is up it saves the life points and drawn cards
// that red_resultado_por_lp needs. Once the screen is left it stops saving, puts up a cover and
// waits for the final music before closing.
static void fin_del_duelo(void) {
    uint32_t m = musica_final_estado();
    bool dejo = red.fin_pantalla && !modo_duelo();
    // Counts the frames of final music; past 1200 the duel closes even if the music never reports
    // its end.
    if (m == 1) red.musica_fin++;
    if (dejo) {
        if (!red.portada_fin) {
            red.portada_fin = 1;
            red_portada_texto(" ", 1);
        }
        red.cuenta_fin++;
        if (m == 2) terminar_duelo("terminó la música del final");
        // Without a music end, 60 frames after leaving the duel screen are enough to close.
        if (red.cuenta_fin >= 60 || red.musica_fin > 1200) terminar_duelo("dejó la pantalla del duelo");
        return;
    }
    if (m == 2) terminar_duelo("terminó la música del final");
    if (red.musica_fin > 1200) terminar_duelo("tope de la música del final");
    // The duel screen came back after a cover was shown, so the cover is removed and saving
    // resumes.
    if (red.portada_fin) {
        red.portada_fin = 0;
        plataforma_cartel("", 0);
    }
    // Stored as frame plus one, so 0 can mean that nothing has been saved.
    red.cuadros_resultado = red.cuadro + 1;
    red.cuenta_fin = 0;
    red.lp[0] = (int16_t)media(LP1);
    red.lp[1] = (int16_t)media(LP2);
    red.robadas[0] = byte(ROBADAS1);
    red.robadas[1] = byte(ROBADAS2);
}

// ---- Illegal deck ----

void red_reportar_mazo_ilegal(uint32_t mascara, const InfraccionMazo infracciones[2]) {
    if (red.estado < RED_MENUS || red.estado > RED_DUELO || red.mazo_mascara || !(mascara & 3)) return;
    red.mazo_mascara = mascara & 3;
    for (int j = 0; j < 2; j++) {
        red.mazo_infracciones[j] = infracciones[j];
        // The details come from outside this file: keep them terminated.
        red.mazo_infracciones[j].detalle_es[159] = red.mazo_infracciones[j].detalle_en[159] = 0;
        if (red.mazo_mascara >> j & 1)
            REG(0, "el mazo del jugador %d no cumple las reglas del mod: %s", j + 1,
                red.mazo_infracciones[j].detalle_es);
    }
}

// Closes a duel with an illegal deck. If both decks break the rules, each player reads about their
// own, because that case is tested before the rival's. Spectators get a neutral text and write no
// result.
[[noreturn]] static void mazo_ilegal(void) {
    uint32_t propio = red.espectador ? 0 : (red.mazo_mascara >> lado_propio()) & 1;
    static char aviso[600];
    const InfraccionMazo &mio = red.mazo_infracciones[lado_propio()];
    if (red.espectador)
        snprintf(aviso, sizeof aviso, "%s",
                 texto("El mazo de un jugador no cumple las reglas actuales de este mod:\nel duelo se anuló.",
                       "A player's deck does not meet this mod's current rules:\nthe duel was cancelled."));
    else if (propio)
        snprintf(aviso, sizeof aviso,
                 ingles() ? "Your deck does not meet this mod's current rules\n(for example, %s).\nAdjust it in Build "
                            "Deck. The duel was cancelled and does not count."
                          : "Tu mazo no cumple las reglas actuales de este mod\n(por ejemplo, %s).\nAjústalo en Build "
                            "Deck. El duelo se anuló y no cuenta.",
                 ingles() ? mio.detalle_en : mio.detalle_es);
    else
        snprintf(aviso, sizeof aviso, "%s",
                 texto("El mazo de tu rival no cumple las reglas actuales de este mod:\nel duelo se anuló y no cuenta.",
                       "Your opponent's deck does not meet this mod's current rules:\nthe duel was cancelled and does "
                       "not count."));
    if (!red.espectador) {
        char *e = red.resultado_extra;
        size_t cap = sizeof red.resultado_extra, n = 0;
        auto poner = [&](const char *t) {
            size_t l = strlen(t);
            // Leaves one byte for the terminator, so n stays below cap and any further text is cut
            // to nothing.
            if (n + l >= cap) l = cap - 1 - n;  // cut at the capacity: at most 700 bytes with the end
            memcpy(e + n, t, l);
            n += l;
            e[n] = 0;
        };
        char t[300];
        snprintf(t, sizeof t, "infractor=%u\n", red.mazo_mascara);
        poner(t);
        for (int j = 0; j < 2; j++) {
            if (!(red.mazo_mascara >> j & 1)) continue;
            const InfraccionMazo &m = red.mazo_infracciones[j];
            snprintf(t, sizeof t, "carta%d=%u\ncopias%d=%u\nlimite%d=%u\ndetalle%d=", j + 1, m.carta, j + 1, m.copias,
                     j + 1, m.limite, j + 1);
            poner(t);
            // One line per field: a line feed in the detail would start a field of its own.
            char d[160];
            size_t k = 0;
            for (const char *c = m.detalle_es; *c && k + 1 < sizeof d; c++) d[k++] = *c == '\n' || *c == '\r' ? ' ' : *c;
            d[k] = 0;
            poner(d);
            poner("\n");
        }
        // Comes after resultado_extra is complete, so the details are in place when the result is
        // written.
        red_escribir_resultado("mazo-ilegal");
    }
    red.estado = RED_TERMINADO;
    musica_aparte_pausa(1);
    plataforma_cartel_puntos(0);
    red_portada_texto(aviso, 1);
    red_mantener_portada(9000000);
    motor_salir("un mazo no cumple las reglas del mod (duelo anulado)");
}

// ---- Shared with the game view's frame ----

uint32_t red_lado_propio(void) { return lado_propio(); }
void red_anillo_guardar(AnilloEntradas *a, uint32_t cuadro, uint16_t boton) { guardar(a, cuadro, boton); }
void red_sin_rival(void) {
    sin_rival();
    motor_salir("sin rival");  // not reached: both ends stop the engine
}
void red_terminar_duelo(const char *motivo) { terminar_duelo(motivo); }
void red_fin_del_duelo(void) { fin_del_duelo(); }
void red_hash_del_cuadro(void) { hash_del_cuadro(); }

// ---- The classic duel frame ----

static int rival_tiene_cuadro(void) { return red_anillo_tiene(&red.remoto, red.cuadro); }

// Plays one duel frame: stores and sends the local pad for a later frame, waits for the rival's
// pad for this one, and hands both to the game. The view, the hash and the counter follow, in that
// order.
static void cuadro_clasico(uint16_t local, uint16_t salida[2]) {
    int s = red.standby_invertido ? 0 : standby();
    int32_t quedan = red_reloj_turno();
    uint32_t objetivo = red.cuadro + red.retraso;
    // An input already scheduled for that frame may have been sent, so it is not changed: the
    // rival would play the old value and the duel would split.
    if (!red_anillo_tiene(&red.local, objetivo)) {
        uint16_t b = local;
        // During standby the player's presses go to the wait view and must not reach the game,
        // unless the open remote menu is theirs.
        if (s && efectos_menu_remoto_lado() != (int32_t)lado_propio()) b = 0;
        if (quedan == 0 && red.reloj_dueno == (int32_t)lado_propio()) b = red_forzar_fin_turno();
        // Just role 1 adds this press, as an ordinary input that reaches the other machine through
        // the ring. It replaces whatever the pad or the expired clock had chosen.
        if (red.rol == 1) {
            uint16_t v = efectos_confirmar_vencido();
            if (v) b = v;
        }
        guardar(&red.local, objetivo, b);
        red_mandar_entrada(objetivo, b);
    }
    if (!red_anillo_tiene(&red.remoto, red.cuadro) &&
        red_esperar(rival_tiene_cuadro, "Esperando a tu rival", "Waiting for your opponent") != 0) {
        if (red.estado == RED_TERMINADO) return;
        red_anular_si_pendiente();  // a split seen while waiting outranks the rival's absence
        sin_rival();
    }
    fin_del_duelo();
    uint32_t k = red.cuadro & 0x1FFF;
    // Placed by player and not by machine, so both games receive the same pair in the same order.
    salida[lado_propio()] = red.local.boton[k];
    salida[1 - lado_propio()] = red.remoto.boton[k];
    // The menu is checked before and after its step, so a press that opens or closes it is not
    // also taken by the wait view.
    int32_t menu_antes = efectos_menu_remoto_lado();
    efectos_menu_remoto_cuadro(salida);
    int32_t menu_despues = efectos_menu_remoto_lado();
    uint16_t vista = s && menu_antes < 0 && menu_despues < 0 ? local : 0;
    // A negative result means the wait view is not available, so a text cover takes its place. It
    // is touched only when standby changes, not on every frame.
    if (espera_cuadro(s, (int)lado_propio(), vista) < 0 && (uint32_t)s != red.standby_mostrado) {
        red.standby_mostrado = (uint32_t)s;
        static bool dicho = false;  // once a run: the text cover stands in for the wait view
        if (s && !dicho) REG(2, "turno del rival: portada de texto (sin la vista de espera)");
        dicho = dicho || s;
        if (s) red_portada_texto(texto("Turno del rival", "Opponent's turn"), 1);
        else plataforma_cartel("", 0);
    }
    // Must run before the counter advances, so both machines label the same moment with the same
    // frame number. Frame 0 is left out because 0 marks an empty slot.
    if (red.cuadro && red.cuadro % 60 == 0) hash_del_cuadro();
    if (red.cuadro && red.cuadro % 600 == 0)
        REG(2, "cuadro %u del duelo · %u hashes iguales · ping %d ms%s%s · %s · %u presentaciones fallidas", red.cuadro,
            red.iguales, red.rtt_rival, red.desincronizado ? " · DESINCRONIZADO" : "", "", s ? "vista de espera" : "juego",
            plataforma_fallos_presentar());
    red.cuadro++;
}

// ---- The pad hook ----

void red_cuadro(uint16_t local, uint16_t salida[2]) {
    salida[0] = salida[1] = 0;
    if (red.estado == RED_APAGADO) return;
    if (red.estado == RED_TERMINADO) {
        if (red.sala_sin_espectadores && red.espectador) motor_salir("la sala no admite espectadores");
        return;
    }
    red.pasos++;
    red_bombear();
    red_lag_aplicar();
    // Checked again because pumping the network can end the session within this same step.
    if (red.estado == RED_TERMINADO) return;
    // An illegal deck goes before a desync, so that is the reason given if both are pending.
    if (red.mazo_mascara) mazo_ilegal();
    red_anular_si_pendiente();
    if (red.estado == RED_MENUS) {
        uint16_t pad = red_camino_2p();
        // Duel mode counts from the second Cross press onwards, so an earlier match of the mode
        // byte does not start the barrier.
        if (modo_duelo() && red.paso >= 9) {
            if (red.espectador) espectador_empezar_duelo();
            else red_barrera();
            return;
        }
        salida[0] = pad;
        if (red.paso > 10 && red.intentos > 30) {
            REG(0, "no llego al 2P DUEL (¿las dos tarjetas tienen una partida de este mod?)");
            cerrar_con(texto("No se pudo empezar: los dos necesitan una partida guardada de este mod.",
                             "Could not start the duel: both players need a saved game of this mod."),
                       5000000, "no se pudo entrar al 2P DUEL");
        }
        return;
    }
    if (red.estado != RED_DUELO) return;
    if (red.espectador) {
        espectador_cuadro(salida);
        return;
    }
    // The curtain left up by the barrier opens when the phase reaches 4 to 12, or at frame 1800 at
    // the latest, so it cannot cover the duel indefinitely. Music and volume, which the barrier
    // left alone, are restored here.
    if (red.cortina_en_barrera && ((byte(FASE) >= 4 && byte(FASE) <= 12) || red.cuadro >= 1800)) {
        red.cortina_en_barrera = 0;
        cortina_soltar();
        musica_aparte_pausa(0);
        plataforma_volumen(256);
        REG(2, "directo a la mano: la cortina se abre en el cuadro %u del duelo (fase %d)", red.cuadro, (int)byte(FASE));
    }
    // An active pause may take the whole step; if it does, no duel frame is played and the counter
    // does not advance here.
    if (red.pausa.activa && red_pausa_cuadro(local, salida)) return;
    if (red.vista_juego) red_cuadro_vista(local, salida);
    else cuadro_clasico(local, salida);
}
