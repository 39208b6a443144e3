/* The online rival's fake campaign (scenario command "campana_rival despues lp_cero
 * lado"), driven by port 0's pad:
 * the title (the menu module's screen routine): START opens the start menu (bit 7 of
 * 0x80184597); four presses of CROSS read the menu byte 0x80184594 and, read as
 * 1, -, -, 5, lead to campaign mode (`modo` 2, the map screen); the engine's
 * forced duel (`modo` 3) switches to the duel screen, where CIRCLE fills both deck
 * arrays (side 0 from the save deck, side 1 from a fixed machine deck, each shuffled
 * with the seed word), calls the routine at duelo.armar_mazos, prints
 * "campana MAZOS %08X %08X" (FNV-1a 32 of each array's 80 bytes) and deals five cards
 * to each hand through duelo.llenar_mano; the routine at duelo.bucle runs once (the
 * coin's place); `fase` 4, `turno` alternating every 300
 * frames. At the duel's frame lp_cero side `lado` loses its LP (2: both, then `fase`
 * 0x800D 30 frames later with `ganador` 1); the duel mode is left `despues` frames
 * after that. Before the title, the game's save in slot 1 (the first directory entry
 * of a "BAXDRP-30572" file) loads into PartidaJuego: the 13 frames after the image's
 * 512-byte header, block frames 8..20; "campana PARTIDA <file> <first card>" or
 * "campana sin partida". */
#include <stdint.h>

#include "comun/bios.h"
#include "juego/escenario.h"

void mando_preparar(void);
void juego_barajar(uint32_t mazo);       /* duelo2p.c */
uint32_t juego_huella_mazo(uint32_t mazo);
uint16_t campana_cuadro(void (*p)(void)); /* one frame, counted as campana.c counts */
void pantalla_menu(void);
void pantalla_mapa(void);
void rutina_18(void);
int tarjeta_leer_marco(uint32_t puerto, uint32_t n, uint8_t *d);

#define B(d) (*(volatile uint8_t *)(d))
#define H(d) (*(volatile uint16_t *)(d))
#define W(d) (*(volatile uint32_t *)(d))

#define INICIO 0x80184597u
#define MENU 0x80184594u
#define SEMILLA 0x800FE6F8u
#define MAZO0 0x80177FE8u
#define MAZO1 0x80178038u
#define PARTIDA 0x801D0200u
#define MODO 0x8009B26Cu
#define FASE 0x8009B23Au
#define TURNO 0x8009B1D5u
#define GANADOR 0x8009B165u
#define LP0 0x800EA004u
#define LP1 0x800EA024u
#define ARMAR_MAZOS 0x800245A0u
#define CASILLAS 0x801A7AD8u
#define DUELO_BUCLE 0x8001778Cu
#define ENTRADAS 0x801A7E20u
#define LLENAR_MANO 0x800249E0u
#define NOMBRE_PARTIDA 0x80010384u /* the save file's name, as the autosave reads it */

typedef uint32_t (*Rutina)(uint32_t, uint32_t, uint32_t, uint32_t);


static void cargar_partida(void) {
    static const char prefijo[] = "BAXDRP-30572";
    uint8_t d[128];
    for (uint32_t b = 1; b < 16; b++) {
        if (!tarjeta_leer_marco(0, b, d) || d[0] != 0x51) continue;
        int k = 0;
        while (k < 12 && d[10 + k] == (uint8_t)prefijo[k]) k++;
        if (k < 12) continue;
        for (uint32_t f = 0; f < 13; f++) {
            tarjeta_leer_marco(0, 64 * b + 8 + f, d);
            for (int i = 0; i < 128; i++) B(PARTIDA + 128 * f + i) = d[i];
        }
        tarjeta_leer_marco(0, b, d);
        for (int i = 0; i < 20; i++) B(NOMBRE_PARTIDA + i) = i < 19 ? d[10 + i] : 0;
        bios_printf("campana PARTIDA %s %u\n", (const char *)NOMBRE_PARTIDA, (unsigned)H(PARTIDA));
        return;
    }
    bios_printf("campana sin partida\n");
}

void campana_rival_correr(uint32_t despues, uint32_t lp_cero, uint32_t lado) {
    mando_preparar();
    cargar_partida();
    B(INICIO) = 0;
    for (uint32_t leidos[4], k = 0;;) {
        uint16_t n = campana_cuadro(pantalla_menu);
        if ((n & 0x0008) && !(B(INICIO) & 0x80)) B(INICIO) |= 0x80;
        else if ((n & 0x4000) && (B(INICIO) & 0x80)) {
            leidos[k++] = B(MENU);
            if (k == 4) {
                bios_printf("campana MENU %u %u %u %u\n", (unsigned)leidos[0], (unsigned)leidos[1], (unsigned)leidos[2],
                            (unsigned)leidos[3]);
                if (leidos[0] == 1 && leidos[3] == 5) break;
                k = 0;
            }
        }
    }
    B(MODO) = 2;
    while ((B(MODO) & 63) != 3) campana_cuadro(pantalla_mapa);
    while (!(campana_cuadro(rutina_18) & 0x2000)) {}
    for (int i = 0; i < 40; i++) {
        H(MAZO0 + 2 * i) = H(PARTIDA + 2 * i);
        H(MAZO1 + 2 * i) = (uint16_t)(650 + i % 20);
    }
    juego_barajar(MAZO0);
    juego_barajar(MAZO1);
    Rutina volatile armar = (Rutina)ARMAR_MAZOS, llenar = (Rutina)LLENAR_MANO;
    armar(0, 0, 0, 0);
    bios_printf("campana MAZOS %08X %08X\n", (unsigned)juego_huella_mazo(MAZO0), (unsigned)juego_huella_mazo(MAZO1));
    /* The deck entries take the arrays' cards; the hands are dealt from them. */
    for (uint32_t e = 0; e < 80; e++) H(ENTRADAS + 6 * e) = H((e < 40 ? MAZO0 : MAZO1) + 2 * (e % 40));
    W(JUEGO_DUELO_ACTUA) = 1;
    for (uint32_t i = 0; i < 5; i++) {
        llenar(CASILLAS + 28 * i, i, 0, 0);
        llenar(CASILLAS + 28 * (15 + i), i, 0, 0);
    }
    H(LP0) = 8000;
    H(LP1) = 8000;
    B(TURNO) = 0;
    Rutina volatile bucle = (Rutina)DUELO_BUCLE;
    bucle(0, 0, 0, 0);  /* once: the coin's hook decides the first side there */
    H(FASE) = 4;
    B(GANADOR) = 0;
    for (uint32_t f = 1;; f++) {
        campana_cuadro(rutina_18);
        if (f % 300 == 0) B(TURNO) ^= 1;
        if (f == lp_cero) {
            if (lado != 1) H(LP0) = 0;
            if (lado != 0) H(LP1) = 0;
        }
        if (lado == 2 && f == lp_cero + 30) {
            B(GANADOR) = 1;
            H(FASE) = 0x800D;
        }
        if (f == lp_cero + despues) break;
    }
    B(MODO) = 2;
    bios_printf("campana terminada\n");
}
