/* The stand-in's one-player duel (scenario command "duelo1p <cuadros>"), for the
 * scenario bench: the records at the game's addresses (mods/duelo.h), the card table
 * the scenario wrote (stats and names), and a duel loop with the least of the game's
 * rules the bench relies on. Runs `cuadros` frames, then returns.
 *
 * Deal: both sides' entries 0..39 get the cards 1..JUEGO_DUELO1P_CARTAS in turn, five
 * cards each to the hand slots, 8000 LP. The loop waits at the hand (phase 0x8004),
 * START goes to the field (0x8005) with the first hand card played (its place empty). Phase 9 (the bench writes it with the attack
 * words) is a battle: after 30 frames of the scene, the duelo.trampas_ataque routine
 * runs; a face-down trap (bits 15 and 12) of the defending side as that routine saw
 * it springs (its card in trampa_en_curso, its slot emptied) and destroys the
 * attacker; a v0 of 0 from that routine (the trap hooks skipped it) springs none. Otherwise duelo.resultado_combate runs with the damage as a0 and its v0
 * is taken from the loser's LP; effective ATK (base + bonus + field bonus) against
 * the defender's ATK, or DEF in defence; the loser goes through the removal routine;
 * the attacker keeps bit 14 (has attacked). Then 0x8005 again; a machine turn ends at
 * once. An LP at 0 ends the duel: phase 12, the duel step stops. Every frame runs
 * the routine at the duelo.paso address. */
#include <stdint.h>

#include "comun/bios.h"
#include "juego/escenario.h"

void esperar_vblank(uint32_t cuadro);
uint16_t leer_mando(uint32_t puerto);
uint32_t rutina_12(uint32_t a0, uint32_t a1);
void rutina_18(void);
void rutina_5(uint32_t a0, uint32_t a1);
uint32_t juego_combate(uint32_t dano, uint32_t cero);

static void (*volatile paso)(void) = rutina_18;
static uint32_t (*volatile trampas)(uint32_t, uint32_t) = rutina_12;
static void (*volatile quitar)(uint32_t, uint32_t) = rutina_5;
static uint32_t (*volatile combate)(uint32_t, uint32_t) = juego_combate;

#define B(d) (*(volatile uint8_t *)(d))
#define H(d) (*(volatile uint16_t *)(d))
#define S(d) (*(volatile int16_t *)(d))
#define W(d) (*(volatile uint32_t *)(d))

#define FASE 0x8009B23Au
#define TURNO 0x8009B1D5u
#define MODO 0x8009B26Cu
#define TRAMPA 0x8009B22Au
#define ATACANTE 0x800E9EF0u
#define ATACADO 0x800E9EF4u
#define JUGADOR(l) (0x800EA000u + 32u * (l))
#define CASILLA(s) (0x801A7AD8u + 28u * (s))
#define ENTRADA(e) (0x801A7E20u + 6u * (e))
#define OBJETO(s) (0x80120000u + 0x80u * (s))

static uint32_t cuadro, previo;

static void mano(uint32_t l) {
    for (uint32_t i = 0; i < 5; i++) {
        uint32_t s = 15 * l + i, e = 40 * l + i, c = CASILLA(s), w = W(0x801D4240u + 4 * H(ENTRADA(e)));
        W(c) = OBJETO(s);
        W(c + 4) = ENTRADA(e);
        H(c + 0x0C) = H(ENTRADA(e));
        H(c + 0x0E) = (uint16_t)((w & 0x1FF) * 10);
        H(c + 0x10) = (uint16_t)(((w >> 9) & 0x1FF) * 10);
        H(c + 0x16) = 0x8400;
        B(OBJETO(s) + 0x6A) = (uint8_t)s;
        B(OBJETO(s) + 0x6B) = (uint8_t)e;
        B(JUGADOR(l) + 0x0A + i) = (uint8_t)e;
    }
    B(JUGADOR(l) + 8) = 5;
    H(JUGADOR(l) + 4) = 8000;
}

static int casilla_de(uint32_t objeto) {
    if (objeto < 0x80120000u || objeto >= 0x80120000u + 30 * 0x80u) return -1;
    return B(objeto + 0x6A) < 30 ? (int)B(objeto + 0x6A) : -1;
}

static int32_t valor(uint32_t s, uint32_t campo) { return S(CASILLA(s) + campo) + S(CASILLA(s) + 0x12) + S(CASILLA(s) + 0x14); }

static void perder(uint32_t l, int32_t dano) {
    int32_t lp = (int32_t)H(JUGADOR(l) + 4) - dano;
    H(JUGADOR(l) + 4) = (uint16_t)(lp < 0 ? 0 : lp);
}

static void batalla(void) {
    int a = casilla_de(W(ATACANTE)), b = W(ATACADO) ? casilla_de(W(ATACADO)) : -1;
    if (a < 0) return;
    uint32_t lado_b = a < 15, t;
    /* v0 0: the trap hooks skipped the search (the attacker ignores traps). */
    if (trampas(W(ATACANTE), 0))
        for (t = 15 * lado_b + 10; t < 15 * lado_b + 15; t++)
        if ((H(JUEGO_COPIA_BANDERAS + 2 * t) & 0x9000) == 0x9000) {
            H(TRAMPA) = H(CASILLA(t) + 0x0C);
            H(CASILLA(t) + 0x16) = 0;
            H(CASILLA(t) + 0x0C) = 0;
            H(CASILLA(a) + 0x16) |= 0x8000;
            quitar(CASILLA(a), 0);
            if (b >= 0) H(CASILLA(b) + 0x16) |= 0x8000;
            return;
        }
    int32_t atk = valor((uint32_t)a, 0x0E), otro = 0, defensa = 0;
    H(CASILLA(a) + 0x16) |= 0xC000;
    if (b < 0) {
        perder(lado_b, (int32_t)combate((uint32_t)atk, 0));
        return;
    }
    H(CASILLA(b) + 0x16) |= 0x8000;
    defensa = (H(CASILLA(b) + 0x16) & 0x0800) != 0;
    otro = valor((uint32_t)b, defensa ? 0x10 : 0x0E);
    int32_t dano = (int32_t)combate((uint32_t)(atk > otro ? atk - otro : otro - atk), 0);
    if (atk > otro) {
        quitar(CASILLA(b), 0);
        if (!defensa) perder(lado_b, dano);
    } else if (atk < otro) {
        if (!defensa) quitar(CASILLA(a), 0);
        perder(1 - lado_b, dano);
    } else if (!defensa) {
        quitar(CASILLA(a), 0);
        quitar(CASILLA(b), 0);
    }
}

void duelo1p_correr(uint32_t cuadros) {
    H(0x1F80104A) = 0x40; /* the serial port: reset, mode, speed */
    H(0x1F801048) = 0x000D;
    H(0x1F80104E) = 0x88;
    W(JUEGO_DUELO_ACTUA) = 1;
    for (uint32_t e = 0; e < 80; e++) {
        H(ENTRADA(e)) = (uint16_t)(1 + e % JUEGO_DUELO1P_CARTAS);
        B(ENTRADA(e) + 2) = (uint8_t)e;
        B(ENTRADA(e) + 4) = (uint8_t)(e % 40);
    }
    mano(0);
    mano(1);
    B(MODO) = 3;
    B(TURNO) = 0;
    H(FASE) = 0x8004;
    uint32_t escena = 0, fin = 0;
    for (uint32_t d = 0; d < cuadros; d++) {
        if (!fin) paso();
        uint16_t p = leer_mando(0), nuevos = (uint16_t)(p & ~previo);
        previo = p;
        uint32_t f = H(FASE);
        if (fin) {
        } else if (f == 0x8004 && (nuevos & 0x0008)) {
            /* The card chosen at the hand goes to the field: its hand place is empty. */
            B(JUGADOR(0) + 0x0A) = 0xFF;
            H(CASILLA(0) + 0x16) = 0;
            H(FASE) = 0x8005;
        } else if ((f & 0xFF) == 9) {
            if (++escena >= 30) {
                escena = 0;
                batalla();
                H(FASE) = 0x8005;
            }
        } else if (f == 0x8005 && (B(TURNO) & 1)) {
            B(TURNO) = 0;
        }
        if (!fin && (H(JUGADOR(0) + 4) == 0 || H(JUGADOR(1) + 4) == 0)) {
            fin = 1;
            H(FASE) = 0x000C;
            B(MODO) = 0;
            bios_printf("juego: el duelo de un jugador terminó en su cuadro %u\n", (unsigned)d);
        }
        esperar_vblank(++cuadro);
    }
}
