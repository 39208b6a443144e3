// The spectator's feed: a spectator (role 3) runs the same game from both players'
// cards and inputs, which the room passes on some seconds late ('U' and 'V'); the
// rest of the configured delay is added here, so what it shows trails the live duel
// by RED_ESPECTADOR_RETRASO seconds. A spectator sends nothing but 'S' and writes no
// result, duel or diagnostic file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nucleo/cpu.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "red/interno.h"
#include "red/pantallas/pantallas.h"

// Stores what the room sends by player and frame, and hands it to the game one frame at a time.
// espectador_recibir files cards and inputs, espectador_bombear raises feed.liberado once their
// delay has passed, and espectador_cuadro plays frame red.cuadro, blocking in
// red_espera_espectador while it is not released. The start has a fixed order:
// red_empezar_espectador gets both cards and writes them as memory card files, then
// espectador_empezar_duelo resets the frame counter before the first espectador_cuadro.
static const char ETIQUETA[] = "espectador";

namespace {

FeedEspectador &feed = red.feed;

// Little-endian read; the top byte is cast first so that shifting it by 24 cannot reach the sign
// bit of an int. Bytes 10 27 00 00 give 10000.
inline uint32_t leer32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
const char *texto(const char *es, const char *en) { return plataforma_idioma_ingles() ? en : es; }
// Only the low six bits count, so 0x43 matches as well as 0x03. The null tests make it false while
// there is no CPU or RAM.
bool modo_duelo(void) { return motor_cpu && motor_cpu->ram && (motor_cpu->ram[0x9B26C] & 63) == 3; }

// Grows the four per-frame arrays by doubling until index cuadro fits: with no capacity yet, frame
// 5000 gives 8192 entries. The caller's ESPECTADOR_CUADROS_MAX check bounds n at 524288, so the
// doubling cannot overflow.
bool crecer(uint32_t cuadro) {
    uint32_t n = feed.capacidad ? feed.capacidad : 4096;
    while (n <= cuadro) n *= 2;
    for (int p = 0; p < 2; p++) {
        uint16_t *pad = (uint16_t *)realloc(feed.pad[p], n * sizeof(uint16_t));
        if (pad) feed.pad[p] = pad;
        uint8_t *presente = (uint8_t *)realloc(feed.presente[p], n);
        if (presente) feed.presente[p] = presente;
        if (!pad || !presente) return false;  // the bigger blocks kept stay usable at the old capacity
    }
    for (int p = 0; p < 2; p++) {
        // realloc leaves the added part undefined. Unless it is zeroed, frames that never arrived
        // could read as present.
        memset(feed.presente[p] + feed.capacidad, 0, n - feed.capacidad);
        memset(feed.pad[p] + feed.capacidad, 0, (n - feed.capacidad) * sizeof(uint16_t));
    }
    // Raised last, because the readers test it before indexing and it must hold for both players'
    // arrays.
    feed.capacidad = n;
    return true;
}

// The part of the delay the room has not already applied, in microseconds: 30 s wanted and 20 s in
// the room leave 10000000. The comparison keeps the unsigned subtraction from wrapping.
uint64_t retraso_local(void) {
    return red.espectador_retraso > red.retraso_servidor
               ? (uint64_t)(red.espectador_retraso - red.retraso_servidor) * 1000000
               : 0;
}

// A frame without a stored input reads as no buttons.
uint16_t pad(int p, uint32_t f) { return f < feed.capacidad && feed.presente[p][f] ? feed.pad[p][f] : 0; }

int tarjetas_listas(void) { return feed.tarjeta[0] && feed.tarjeta[1]; }

[[noreturn]] void terminar(const char *portada_es, const char *portada_en, const char *motivo) {
    red.estado = RED_TERMINADO;
    musica_aparte_pausa(1);
    plataforma_cartel_puntos(0);
    red_portada_texto(texto(portada_es, portada_en), 1);
    red_presentar();
    motor_salir(motivo);
}

}  // namespace

// ---- Room messages ----

void espectador_recibir(const uint8_t *d, size_t n) {
    if (n < 2 || (d[1] != 1 && d[1] != 2)) return;  // the player byte indexes the two arrays
    int p = d[1] - 1;
    if (d[0] == 'U') {
        // A reconnection mid-duel gets the cards again: the first pair stays.
        if (n != 2 + RED_TARJETA || feed.tarjetas_escritas) return;
        // Before the files are written, a repeated card overwrites the same block, so nothing
        // leaks.
        if (!feed.tarjeta[p] && !(feed.tarjeta[p] = (uint8_t *)malloc(RED_TARJETA))) return;
        memcpy(feed.tarjeta[p], d + 2, RED_TARJETA);
        return;
    }
    if (d[0] != 'V' || n < 8) return;
    uint32_t f = leer32(d + 2);
    // The frame number comes from the message, so it is bounded before it can size an allocation.
    if (f >= ESPECTADOR_CUADROS_MAX) return;
    if (f >= feed.capacidad && !crecer(f)) return;
    feed.pad[p][f] = (uint16_t)(d[6] | d[7] << 8);
    feed.presente[p][f] = 1;
    // One past the highest frame seen, not a count: messages may leave gaps, which only presente
    // shows.
    if (f + 1 > feed.recibidos[p]) feed.recibidos[p] = f + 1;
}

void espectador_bombear(void) {
    uint64_t ahora = red_reloj();
    // A frame needs both players, so the slower one decides: 300 and 280 received make 280
    // available.
    uint32_t disponibles = feed.recibidos[0] < feed.recibidos[1] ? feed.recibidos[0] : feed.recibidos[1];
    if (disponibles > feed.visto) {
        feed.visto = disponibles;
        feed.ultima_entrada = ahora;
        // Replacing the newest entry when full gives its frames the later arrival time, so they
        // may come out late but never early.
        uint32_t k = feed.cuenta < ESPECTADOR_ANILLO ? feed.cuenta++ : feed.cuenta - 1;  // full: the newest is replaced
        feed.anillo[(feed.cabeza + k) % ESPECTADOR_ANILLO] = {disponibles, ahora};
    }
    uint64_t local = retraso_local();
    // Entries are queued in order of arrival, so the first one not yet due ends the loop.
    while (feed.cuenta && feed.anillo[feed.cabeza].llegada + local <= ahora) {
        feed.liberado = feed.anillo[feed.cabeza].disponibles;
        feed.cabeza = (feed.cabeza + 1) % ESPECTADOR_ANILLO;
        feed.cuenta--;
    }
}

// True when frame f is released and both inputs are stored. Frames 0 to 8 may lack their own input
// if a later one from that player has arrived; pad() then gives 0.
int red_tiene_cuadro_espectador(uint32_t f) {
    if (f >= feed.liberado) return 0;
    for (int p = 0; p < 2; p++)
        if (!(f < feed.capacidad && feed.presente[p][f]) && !(f < 9 && feed.recibidos[p] > f)) return 0;
    return 1;
}

void espectador_liberar(void) {
    for (int p = 0; p < 2; p++) {
        free(feed.tarjeta[p]);
        free(feed.pad[p]);
        free(feed.presente[p]);
        feed.tarjeta[p] = nullptr;
        feed.pad[p] = nullptr;
        feed.presente[p] = nullptr;
    }
    // With capacity 0, the bounds checks in pad() and red_tiene_cuadro_espectador keep later calls
    // away from the freed arrays.
    feed.capacidad = 0;
}

// ---- Start ----

int red_empezar_espectador(char *salida0, char *salida1, uint32_t tamano) {
    red_portada_texto(texto("Conectando con la sala del duelo", "Connecting to the duel room"), 1);
    plataforma_cartel_puntos(1);
    red_presentar();
    // Retries until connected, 2 s apart, while still presenting so that the window can be closed.
    while (red_conectar() != 0) {
        uint64_t siguiente = red_reloj() + 2000000;
        while (red_reloj() < siguiente) {
            if (!red_presentar()) motor_salir("el usuario cerró la ventana");
            red_pausa();
        }
    }
    if (red_esperar(tarjetas_listas, "Esperando a que los duelistas armen sus mazos",
                    "Waiting for the duelists to build their decks") != 0) {
        if (red.sala_sin_espectadores) motor_salir("la sala no admite espectadores");
        return -1;
    }
    const char *dir = red_carpeta();
    snprintf(salida0, tamano, "%s/en-linea-1.mcd", dir);
    snprintf(salida1, tamano, "%s/en-linea-2.mcd", dir);
    int r = 0;
    char error[300];
    for (int p = 0; p < 2; p++)
        if (tarjeta_escribir_copia(p ? salida1 : salida0, feed.tarjeta[p], error, sizeof error) != 0) {
            REG(0, "%s", error);
            r = -1;
        }
    // From here espectador_recibir ignores further cards, so those in memory stay the pair handed
    // to the game, even if a write failed.
    feed.tarjetas_escritas = 1;
    red_portada_texto(texto("Preparando el duelo", "Getting the duel ready"), 1);
    plataforma_cartel_puntos(1);
    red_presentar();
    REG(2, "espectador: las tarjetas de los dos duelistas listas");
    return r;
}

void espectador_empezar_duelo(void) {
    red.cuadro = 0;
    red.estado = RED_DUELO;
    plataforma_volumen(0);  // only the separate music plays for a spectator
    musica_aparte_pausa(0);
    plataforma_cartel("", 0);
    plataforma_cartel_puntos(0);
    plataforma_fondo_atenuado(1);
    for (int p = 0; p < 2; p++) {
        feed.nombre[p][0] = 0;
        if (feed.tarjeta[p]) red_nombre_tarjeta(feed.tarjeta[p], feed.nombre[p], sizeof feed.nombre[p]);
    }
    if (!red.vista_juego) {
        espera_espectador((int32_t)red.espectador_retraso, feed.nombre[0], feed.nombre[1]);
        espera_titulo_espectador(red.rival_app);
    }
    REG(2, "espectador: empieza el duelo (%s contra %s, %d s de retraso, %d de ellos en la sala)",
        feed.nombre[0][0] ? feed.nombre[0] : "?", feed.nombre[1][0] ? feed.nombre[1] : "?", (int)red.espectador_retraso,
        (int)red.retraso_servidor);
}

// ---- Waiting for the feed ----

int red_espera_espectador(void) {
    uint64_t inicio = red_reloj(), atascado = inicio;
    bool mostrado = false;
    for (;;) {
        red_bombear();
        if (red.estado == RED_TERMINADO) return -1;
        if (red_tiene_cuadro_espectador(red.cuadro)) {
            if (mostrado) {
                plataforma_cartel("", 0);
                plataforma_cartel_puntos(0);
            }
            return 0;
        }
        uint64_t ahora = red_reloj();
        // Silence is counted from the later of the last progress and the start of this wait. With
        // a 30 s delay, giving up takes 180 s.
        uint64_t desde = feed.ultima_entrada > inicio ? feed.ultima_entrada : inicio;
        if (ahora - desde >= ((uint64_t)red.espectador_retraso + 150) * 1000000) return -1;
        // The timer restarts while the release point is at most 60 frames ahead. Beyond that the
        // wanted frame should be there, so 10 s more means a gap that is not filling.
        if (feed.liberado <= red.cuadro + 60) atascado = ahora;
        else if (ahora - atascado >= 10000000) return -1;  // one player's inputs stopped coming
        // Once playing, a wait under 400 ms passes without a notice, so short hiccups do not flash
        // text.
        if (feed.empezado && ahora - inicio < 400000) {
            red_dormir(red.conexion, 5000);
            continue;
        }
        // The release time of the first entry past the frame, when one is known.
        int32_t segundos = -1;
        for (uint32_t k = 0; k < feed.cuenta; k++) {
            const LiberacionEspectador &e = feed.anillo[(feed.cabeza + k) % ESPECTADOR_ANILLO];
            if (e.disponibles <= red.cuadro) continue;
            uint64_t t = e.llegada + retraso_local();
            // Rounded up to whole seconds: 1.2 s left shows 2.
            segundos = t > ahora ? (int32_t)((t - ahora + 999999) / 1000000) : 0;
            break;
        }
        if (!cortina_abierta()) {
            char t[200];
            if (!feed.empezado && segundos >= 0) {
                snprintf(t, sizeof t,
                         texto("Vista de espectador: ves el duelo con %d s de retraso. Empieza en %d s",
                               "Spectator view: you watch the duel %d s behind. It starts in %d s"),
                         (int)red.espectador_retraso, (int)segundos);
                plataforma_cartel(t, 1);
                plataforma_cartel_puntos(0);
            } else {
                plataforma_cartel(texto("Esperando las jugadas", "Waiting for the next moves"), feed.empezado ? 0 : 1);
                plataforma_cartel_puntos(1);
            }
            mostrado = true;
        }
        if (!red_presentar()) motor_salir("el usuario cerró la ventana");
        red_dormir(red.conexion, 5000);
    }
}

// ---- The spectator's duel frame ----

void espectador_cuadro(uint16_t salida[2]) {
    uint32_t f = red.cuadro;
    if (!red_tiene_cuadro_espectador(f) && red_espera_espectador() != 0) {
        if (red.sala_sin_espectadores) motor_salir("la sala no admite espectadores");
        terminar("El duelo terminó o se cortó.", "The duel is over or was cut off.", "espectador: no llegan más jugadas");
    }
    // Filled before efectos_menu_remoto_cuadro, which edits these words in place.
    salida[0] = pad(0, f);
    salida[1] = pad(1, f);
    efectos_menu_remoto_cuadro(salida);
    if (red.fin_pantalla && !modo_duelo()) {
        // Counts consecutive frames outside the duel mode: the closing text comes at 240 and the
        // exit at 420, about 4 and 7 s at 60 frames per second. Returning to the duel resets it.
        feed.fuera_duelo++;
        if (feed.fuera_duelo == 240) {
            red_portada_texto(texto("Terminó el duelo.", "The duel is over."), 1);
            red_presentar();
        }
        if (feed.fuera_duelo >= 420) {
            REG(2, "espectador: terminó el duelo (cuadro %u)", f);
            red.estado = RED_TERMINADO;
            musica_aparte_pausa(1);
            motor_salir("terminó el duelo (espectador)");
        }
    } else {
        feed.fuera_duelo = 0;
    }
    int32_t vista = espera_cuadro(0, 0, 0);
    if (!red.vista_juego && vista < 0) {
        // The notice is put up once, not on every frame that cannot be drawn.
        if (!feed.aviso_vista) {
            feed.aviso_vista = 1;
            red_portada_texto(texto("Vista de espectador: este equipo no puede dibujarla (hace falta OpenGL).",
                                    "Spectator view: this device cannot draw it (OpenGL is needed)."),
                              1);
        }
    } else if (!feed.empezado) {
        plataforma_cartel("", 0);
        plataforma_cartel_puntos(0);
    }
    if (!feed.empezado)
        REG(2, "espectador: primer cuadro del duelo (reloj %llu ms)", (unsigned long long)(red_reloj() / 1000));
    // Advances only after the frame's inputs were delivered, one step per call, so no frame is
    // skipped or repeated.
    red.cuadro = f + 1;
    feed.empezado = 1;
}
