/* The stand-in's two-player duel (scenario command "duelo2p"): both memory cards read
 * at the start and folded into the duel state, a menu walked with port 1's pad until
 * the duel mode (0x8009B26C = 3), then a duel whose records change every frame from
 * both ports' pads by fixed rules (LP 8000 each unless the scenario names them), left 60 frames after an LP reaches 0 with one
 * console line holding a checksum of the duel state.
 *
 * The menu: START on the title, DOWN twice, CROSS opens the duel menu, CROSS again
 * enters the duel. Path 1 instead shows the duel choice (0x801845BE = 1) on that
 * second CROSS and enters on START; path 2 never enters.
 *
 * The menu's frames run the menu module's screen routine, so the mod layer sees the menu.
 *
 * At the duel's start both deck arrays (0x80177FE8, 0x80178038) take the deck of the
 * first save on the card in port 1 and port 2 (the u16[40] at byte 512 of its block;
 * zeros when the card holds none), the routine at the duelo.armar_mazos address runs
 * (the engine seeds before it and checks the decks after it), each array is shuffled
 * with the seed word 0x800FE6F8, and "duelo2p MAZOS %08X %08X %08X" gives the seed and
 * FNV-1a 32 of each array; both arrays count in the end checksum.
 *
 * A frame of the duel: the routine at the duelo.bucle address runs, the intro routine
 * (rutinas.S) on the first frame sets the first side and the camera word. Then slot
 * d % 30 takes both pads, the side not on turn loses 7 LP (20 more while the side on
 * turn holds CROSS), and every 90 frames the turn passes with the camera to the side
 * now on turn. Built with JUEGO_DESVIO=n, one summary byte changes at duel frame n.
 *
 * The turn-based variant (scenario command "duelo2p_turnos") plays as an online duel in
 * the game view expects: only the pad of the side on turn changes the duel; TRIANGLE
 * newly pressed on it opens a card-info screen (info byte 0x8009B254 = 1, the info
 * object's pointer at 0x8009B240, the byte 0x8009B248 = 160 once it stood still for 10
 * frames) that CIRCLE closes, and while it is open the duel does not move; L2 or R2
 * held in phase 4 shows the field (0x8009B249 = 1). Each frame calls the routines at
 * the duelo.dibujar_lp and duelo.dibujar_carta addresses, the latter with a hand object
 * of the side on turn (its +0x6A a hand slot; +0x67 is 0 outside the routine). */
#include <stdint.h>

#include "comun/bios.h"
#include "juego/escenario.h"

void esperar_vblank(uint32_t cuadro);
void intro_duelo(void);
void pantalla_menu(void);
uint32_t rutina_7(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);

/* Through a pointer the compiler cannot see, as the game's loop calls it. */
static uint32_t (*volatile bucle)(uint32_t, uint32_t, uint32_t, uint32_t) = rutina_7;

#define B(d) (*(volatile uint8_t *)(d))
#define H(d) (*(volatile uint16_t *)(d))
#define W(d) (*(volatile uint32_t *)(d))

#define MODO 0x8009B26Cu
#define TURNO 0x8009B1D5u
#define FASE 0x8009B23Au
#define LP(l) (0x800EA004u + 32u * (l))
#define ROBADAS(l) (0x800EA008u + 32u * (l))
#define CAMARA 0x800F284Au
#define CURSOR 0x80184594u
#define MENU_LISTO 0x801845BEu
#define CASILLA(s) (0x801A7AD8u + 28u * (s))
#define LADOS 0x800E9F10u
#define MAZO(l) (0x80177FE8u + 0x50u * (l))
#define SEMILLA 0x800FE6F8u
#define ARMAR_MAZOS 0x800245A0u

#define SIO_DATOS B(0x1F801040)
#define SIO_ESTADO H(0x1F801044)
#define SIO_MODO H(0x1F801048)
#define SIO_CONTROL H(0x1F80104A)
#define SIO_BAUDIOS H(0x1F80104E)

#define BOTON_START 0x0008u
#define BOTON_ABAJO 0x0040u
#define BOTON_L2 0x0100u
#define BOTON_R2 0x0200u
#define BOTON_TRIANGULO 0x1000u
#define BOTON_CIRCULO 0x2000u
#define BOTON_CRUZ 0x4000u

#define INFO 0x8009B254u
#define INFO_OBJETO 0x8009B240u
#define INFO_QUIETA 0x8009B248u
#define INFO_CAMPO 0x8009B249u
#define DIBUJAR_LP 0x80016E70u
#define DIBUJAR_CARTA 0x80016784u
#define OBJETO_INFO 0x801F0000u
#define OBJETO_MANO 0x801F0100u

static uint8_t cambiar(uint8_t b) {
    SIO_DATOS = b;
    while (!(SIO_ESTADO & 2)) {
    }
    return SIO_DATOS;
}

static void seleccionar(uint32_t puerto) { SIO_CONTROL = (uint16_t)(0x0003 | (puerto << 13)); }

uint16_t leer_mando(uint32_t puerto) { /* also the one-player duel's and the menu of juego.c */
    seleccionar(puerto);
    int bien = cambiar(0x01) == 0xFF && cambiar(0x42) == 0x41 && cambiar(0) == 0x5A;
    uint32_t bajo = cambiar(0), alto = cambiar(0);
    SIO_CONTROL = 0;
    return bien ? (uint16_t)~(bajo | alto << 8) : 0;
}

/* Frame n of the card in port puerto into d (128 bytes); 0 when the card did not answer.
 * Also the fake campaign's save load (campana_rival.c). */
int tarjeta_leer_marco(uint32_t puerto, uint32_t n, uint8_t *d) {
    seleccionar(puerto);
    cambiar(0x81);
    cambiar(0x52);
    int bien = cambiar(0) == 0x5A && cambiar(0) == 0x5D;
    cambiar((uint8_t)(n >> 8));
    cambiar((uint8_t)n);
    bien = bien && cambiar(0) == 0x5C && cambiar(0) == 0x5D;
    bien = bien && cambiar(0) == (uint8_t)(n >> 8) && cambiar(0) == (uint8_t)n;
    if (bien)
        for (int i = 0; i < 128; i++) d[i] = cambiar(0);
    cambiar(0);
    cambiar(0);
    SIO_CONTROL = 0;
    return bien;
}

/* FNV-1a of card frame n of the card in port puerto; the frame number when unread. */
static uint32_t sumar_marco(uint32_t puerto, uint32_t n, uint32_t h) {
    uint8_t d[128];
    if (tarjeta_leer_marco(puerto, n, d))
        for (int i = 0; i < 128; i++) h = (h ^ d[i]) * 0x01000193u;
    else h = (h ^ n) * 0x01000193u;
    return h;
}

static uint32_t cuadro;
static uint16_t previo;

/* One frame: the VBlank, then port 1's pad; its new presses. */
static uint16_t siguiente(void) {
    void (*volatile menu_pantalla)(void) = pantalla_menu;
    for (int k = 0; k < 8; k++) menu_pantalla();
    esperar_vblank(++cuadro);
    uint16_t p = leer_mando(0), nuevos = (uint16_t)(p & ~previo);
    previo = p;
    return nuevos;
}

static void menu(uint32_t camino) {
    uint32_t estado = 0;
    for (;;) {
        uint16_t n = siguiente();
        if (estado == 0 && (n & BOTON_START)) estado = 1;
        else if (estado == 1 && (n & BOTON_ABAJO)) B(CURSOR)++;
        else if (estado == 1 && (n & BOTON_CRUZ) && B(CURSOR) == 2) estado = 2;
        else if (estado == 2 && (n & BOTON_CRUZ)) {
            if (camino == 0) return;
            if (camino == 1) {
                B(MENU_LISTO) = 1;
                estado = 3;
            }
        } else if (estado == 3 && (n & BOTON_START)) return;
    }
}

static int16_t lp(uint32_t l) { return (int16_t)H(LP(l)); }

static uint32_t fnv(uint32_t d, uint32_t n, uint32_t h) {
    for (uint32_t i = 0; i < n; i++) h = (h ^ B(d + i)) * 0x01000193u;
    return h;
}

/* The first save's deck of the card in a port into deck array l. */
static void mazo_de_tarjeta(uint32_t puerto, uint32_t l) {
    uint8_t b[128];
    for (int i = 0; i < 40; i++) H(MAZO(l) + 2 * i) = 0;
    for (uint32_t f = 1; f < 16; f++) {
        if (!tarjeta_leer_marco(puerto, f, b) || b[0] != 'Q') continue;
        if (!tarjeta_leer_marco(puerto, 64 * f + 4, b)) return;
        for (int i = 0; i < 40; i++) H(MAZO(l) + 2 * i) = (uint16_t)(b[2 * i] | b[2 * i + 1] << 8);
        return;
    }
}

/* A deck array shuffled with the seed word (also the online rival's fake campaign). */
void juego_barajar(uint32_t mazo) {
    uint32_t x = W(SEMILLA) | 1;
    for (int i = 39; i > 0; i--) {
        x = x * 1103515245u + 12345u;
        int j = (int)((x >> 8) % (uint32_t)(i + 1));
        uint16_t t = H(mazo + 2 * i);
        H(mazo + 2 * i) = H(mazo + 2 * j);
        H(mazo + 2 * j) = t;
    }
}

uint32_t juego_huella_mazo(uint32_t mazo) { return fnv(mazo, 80, 0x811C9DC5u); }

static void armar_mazos(void) {
    mazo_de_tarjeta(0, 0);
    mazo_de_tarjeta(1, 1);
    uint32_t (*volatile armar)(uint32_t, uint32_t, uint32_t, uint32_t) =
        (uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t))ARMAR_MAZOS;
    armar(0, 0, 0, 0);
    juego_barajar(MAZO(0));
    juego_barajar(MAZO(1));
    bios_printf("duelo2p MAZOS %08X %08X %08X\n", (unsigned)W(SEMILLA), (unsigned)juego_huella_mazo(MAZO(0)),
                (unsigned)juego_huella_mazo(MAZO(1)));
}

static uint32_t suma_duelo(void) {
    uint32_t h = fnv(MAZO(0), 160, 0x811C9DC5u);
    for (uint32_t d = CASILLA(0); d < CASILLA(30); d++) h = (h ^ B(d)) * 0x01000193u;
    for (uint32_t d = 0x800EA000u; d < 0x800EA040u; d++) h = (h ^ B(d)) * 0x01000193u;
    for (uint32_t d = LADOS; d < LADOS + 32; d++) h = (h ^ B(d)) * 0x01000193u;
    return (h ^ B(TURNO)) * 0x01000193u;
}

typedef uint32_t (*rutina_t)(uint32_t, uint32_t, uint32_t, uint32_t);

/* The turn-based variant's info screen: 1 while it is open (the duel stands still). */
static uint32_t info_abierta, info_desde;
static uint16_t previo_turno;

static uint32_t pantallas_turno(uint32_t d, uint16_t p) {
    uint16_t nuevos = (uint16_t)(p & ~previo_turno);
    previo_turno = p;
    B(INFO_CAMPO) = H(FASE) == 4 && (p & (BOTON_L2 | BOTON_R2)) ? 1 : 0;
    if (!info_abierta && (nuevos & BOTON_TRIANGULO) && d >= 30) {
        info_abierta = 1;
        info_desde = d;
        B(INFO) = 1;
        W(INFO_OBJETO) = OBJETO_INFO + 80;
        H(OBJETO_INFO + 80 + 48) = (uint16_t)(B(TURNO) + 1);
        H(OBJETO_INFO) = 0;
    } else if (info_abierta && (nuevos & BOTON_CIRCULO)) {
        info_abierta = 0;
        B(INFO) = 0;
        B(INFO_QUIETA) = 0;
    }
    if (info_abierta && d - info_desde >= 10) B(INFO_QUIETA) = 160;
    return info_abierta;
}

static void dibujar_turno(uint32_t d) {
    rutina_t lp_r = (rutina_t)DIBUJAR_LP, carta = (rutina_t)DIBUJAR_CARTA;
    lp_r(0, 0, 0, 0);
    B(OBJETO_MANO + 0x6A) = (uint8_t)(15 * (B(TURNO) & 1) + d % 5);
    B(OBJETO_MANO + 0x67) = 0;
    carta(OBJETO_MANO, 0, 0, 0);
}

static void duelo(uint32_t lp_inicial, uint32_t turnos) {
    for (uint32_t l = 0; l < 2; l++) {
        H(LP(l)) = (uint16_t)lp_inicial;
        B(ROBADAS(l)) = 5;
    }
    B(MODO) = 3;
    armar_mazos();
    H(FASE) = 1;
    uint32_t d = 0, fin = 0;
    for (;;) {
        bucle(0, 0, 0, 0);
        if (d == 0) intro_duelo();
        if (d == 30) H(FASE) = 4;
        uint16_t p[2] = {leer_mando(0), leer_mando(1)};
        uint32_t c = CASILLA(d % 30), turno = B(TURNO) & 1;
        if (turnos) {
            dibujar_turno(d);
            p[1 - turno] = 0;
            if (pantallas_turno(d, p[turno])) {
                esperar_vblank(++cuadro);
                continue;  /* the look stands still: d does not move */
            }
        }
        B(c + 4) ^= (uint8_t)(p[0] ^ p[0] >> 8);
        B(c + 5) ^= (uint8_t)(p[1] ^ p[1] >> 8);
        B(c + 0x0C) += (uint8_t)(1 + turno);
        W(JUEGO_DUELO + 4) = d;
#ifdef JUEGO_DESVIO
        if (d == JUEGO_DESVIO) B(CASILLA(29) + 0x10) ^= 0x5A;
#endif
        if (!fin && d >= 30) {
            int32_t golpe = 7 + (p[turno] & BOTON_CRUZ ? 20 : 0), v = lp(1 - turno) - golpe;
            H(LP(1 - turno)) = (uint16_t)(v < 0 ? 0 : v);
            if (v <= 0) fin = d;
            else if ((d - 30) % 90 == 89) {
                B(TURNO) = (uint8_t)(1 - turno);
                H(CAMARA) = (uint16_t)((1 - turno) * 0x800 + 0x400);
                B(ROBADAS(1 - turno))++;
            }
        }
        if (fin && d == fin + 60) break;
        esperar_vblank(++cuadro);
        d++;
    }
    B(MODO) = 0;
    W(JUEGO_DUELO + 8) = suma_duelo();
    bios_printf("juego: el duelo terminó en su cuadro %u, LP %d / %d, suma %08X\n", (unsigned)d, lp(0), lp(1),
                (unsigned)W(JUEGO_DUELO + 8));
}

void mando_preparar(void) {
    SIO_CONTROL = 0x40; /* reset */
    SIO_MODO = 0x000D;
    SIO_BAUDIOS = 0x88;
}

void duelo2p_correr(unsigned camino, unsigned despues, unsigned lp_inicial) {
    unsigned turnos = camino >> 8 & 1;
    camino &= 0xFF;
    mando_preparar();
    uint32_t h = 0x811C9DC5u;
    for (uint32_t puerto = 0; puerto < 2; puerto++)
        for (uint32_t n = 0; n < 64; n++) h = sumar_marco(puerto, n, h);
    W(LADOS) = h;
    bios_printf("juego: las dos tarjetas suman %08X\n", (unsigned)h);
    menu(camino);
    duelo(lp_inicial ? lp_inicial : 8000, turnos);
    while (despues--) esperar_vblank(++cuadro);
}
