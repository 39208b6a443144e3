/* The stand-in's campaign (scenario command "campana"), driven by port 1's pad alone
 * (no host time, so a replay of the same pad words runs the same frames):
 *
 * The title menu (the menu module's screen routine every frame): cursor byte
 * JUEGO_CURSOR_MENU 0 NEW GAME, 1 LOAD, moved by DOWN and UP; CROSS chooses. NEW GAME
 * starts at the first opponent, LOAD at the one after the last beaten.
 * Then, per opponent: `mapa` frames of the map screen, the campaign duel routine
 * (historia.duelo, through the hook; a cancelled duel is GAME OVER: back to the
 * title), and the duel (the duel-step routine every frame) with `rival` written: three
 * presses of CROSS win (`ganador` 0), CIRCLE loses (`ganador` 1); the results show for
 * 20 frames (phase 0x800D), then a loss goes back to the title. Opponent k of n is
 * number 38 for the last, else 1 + k/2 for even k and the mage 30 - k/2 for odd k.
 * After the final opponent the scenario goes on. */
#include <stdint.h>

#include "juego/escenario.h"

void esperar_vblank(uint32_t cuadro);
uint16_t leer_mando(uint32_t puerto);
void mando_preparar(void);
void pantalla_menu(void);
void pantalla_mapa(void);
void rutina_18(void);
uint32_t rutina_15(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);

#define B(d) (*(volatile uint8_t *)(d))
#define H(d) (*(volatile uint16_t *)(d))
#define W(d) (*(volatile uint32_t *)(d))

#define RIVAL 0x8009B361u
#define GANADOR 0x8009B165u
#define FASE 0x8009B23Au
#define MODO 0x8009B26Cu

#define BOTON_ARRIBA 0x0010u
#define BOTON_ABAJO 0x0040u
#define BOTON_CIRCULO 0x2000u
#define BOTON_CRUZ 0x4000u

typedef void (*Pantalla)(void);

/* One frame of a screen: its routine 8 times through a pointer, the VBlank, then the
 * pad's new presses. */
static uint16_t cuadro(Pantalla p) {
    Pantalla volatile r = p;
    for (int k = 0; k < 8; k++) r();
    W(JUEGO_CAMPANA_CUADRO) = W(JUEGO_CAMPANA_CUADRO) + 1;
    esperar_vblank(W(JUEGO_CAMPANA_CUADRO));
    uint16_t pad = leer_mando(0), nuevos = (uint16_t)(pad & ~H(JUEGO_CAMPANA_PAD));
    H(JUEGO_CAMPANA_PAD) = pad;
    return nuevos;
}

static uint32_t titulo(void) {
    B(JUEGO_CURSOR_MENU) = 0;
    for (;;) {
        uint16_t n = cuadro(pantalla_menu);
        if (n & BOTON_ABAJO) B(JUEGO_CURSOR_MENU) = 1;
        else if (n & BOTON_ARRIBA) B(JUEGO_CURSOR_MENU) = 0;
        else if (n & BOTON_CRUZ) return B(JUEGO_CURSOR_MENU);
    }
}

/* 1 won, 0 lost or cancelled. */
static int duelo(uint32_t r) {
    B(RIVAL) = (uint8_t)r;
    B(JUEGO_CAMPANA_RIVAL) = (uint8_t)r;
    B(MODO) = 2;
    /* historia.duelo reads the opponent through its record: byte 88 an index (0), word
     * 0 a pointer to the opponent byte. */
    W(JUEGO_CAMPANA_HISTORIA) = JUEGO_CAMPANA_RIVAL;
    B(JUEGO_CAMPANA_HISTORIA + 88) = 0;
    uint32_t (*volatile historia)(uint32_t, uint32_t, uint32_t, uint32_t) = rutina_15;
    historia(JUEGO_CAMPANA_HISTORIA, 0, 0, 0);
    if ((B(MODO) & 63) == 12) {
        B(MODO) = 0;
        return 0;
    }
    B(MODO) = 3;
    H(FASE) = 4;
    B(GANADOR) = 0xFF;
    for (uint32_t golpes = 0; B(GANADOR) == 0xFF;) {
        uint16_t n = cuadro(rutina_18);
        if ((n & BOTON_CRUZ) && ++golpes == 3) B(GANADOR) = 0;
        else if (n & BOTON_CIRCULO) B(GANADOR) = 1;
    }
    H(FASE) = 0x800D;
    for (int i = 0; i < 20; i++) cuadro(rutina_18);
    H(FASE) = 0;
    B(MODO) = 2;
    return B(GANADOR) == 0;
}

void campana_correr(uint32_t rivales, uint32_t mapa) {
    mando_preparar();
    for (;;) {
        uint32_t k = titulo() ? W(JUEGO_CAMPANA_VENCIDOS) : 0;
        W(JUEGO_CAMPANA_VENCIDOS) = k;
        for (;; k++) {
            for (uint32_t i = 0; i < mapa; i++) cuadro(pantalla_mapa);
            uint32_t r = k + 1 >= rivales ? 38 : k & 1 ? 30 - k / 2 : 1 + k / 2;
            if (!duelo(r)) break;
            W(JUEGO_CAMPANA_VENCIDOS) = k + 1;
            if (r == 38) return;
        }
    }
}

/* One frame of a screen as the campaign counts it, for the other fake campaigns. */
uint16_t campana_cuadro(void (*p)(void)) { return cuadro(p); }
