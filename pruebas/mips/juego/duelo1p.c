/* The stand-in's one-player duel (scenario command "duelo1p <cuadros>"), for the
 * scenario bench: the records at the game's addresses (mods/duelo.h), the card table
 * the scenario wrote (stats and names), and a duel loop with the least of the game's
 * rules the bench relies on. Runs `cuadros` frames, then returns.
 *
 * Deal: both sides' entries 0..39 get the cards 1..JUEGO_DUELO1P_CARTAS in turn; after
 * 30 frames with nothing drawn (phase 2) the hand positions are dealt from entries
 * 0..4 of each side (what they hold then), 8000 LP, the table of expected card
 * positions at 0x800908A0 written. The loop waits at the hand (phase 0x8004):
 *   LEFT/RIGHT move the hand cursor, UP marks the card under it, CROSS plays the marked
 *   cards (else the one under the cursor): the first monster of them comes to the
 *   first empty zone 5..9 through the summon routine, every equip of them is equipped
 *   to it; equips alone open the equip window (LEFT/RIGHT over your face-up monsters,
 *   CROSS equips, CIRCLE closes it). Equipping asks duelo.equipo_sirve, then runs
 *   duelo.equipar with the game's words set and adds the object's bonus (+42, the
 *   disc's 500 unless a hook changed it) to the slot's bonus word. Then the field
 *   (0x8005); START at the hand goes to the field with the first hand card played.
 * START on the field ends your turn: the machine's turn (turn byte 1) draws entry 40 +
 * its cards drawn (phase 4, 30 frames), plays it (a monster with stats to its first
 * empty zone 20..24; a spell, type 20, is cast: the spell index word, magia_en_curso,
 * menu_eleccion 0xC000), then (phase 5) attacks with its strongest face-up monster in
 * attack that has not attacked, against your weakest or directly; again while that
 * one may attack (two attacks at most), then ends: the attack bits cleared, your hand
 * (0x8004). A turn byte of 1 written from outside at the field ends at once.
 * A spell on screen (menu_eleccion 0xC000 with magia_en_curso set) resolves through
 * the spell routine after 40 frames and clears both words.
 * Phase 9 (the bench writes it with the attack words) is a battle: after 30 frames of the scene, the duelo.trampas_ataque routine
 * runs; a face-down trap (bits 15 and 12) of the defending side as that routine saw
 * it springs (its card in trampa_en_curso, its slot emptied) and destroys the
 * attacker; a v0 of 0 from that routine (the trap hooks skipped it) springs none. Otherwise duelo.resultado_combate runs with the damage as a0 and its v0
 * is taken from the loser's LP; effective ATK (base + bonus + field bonus) against
 * the defender's ATK, or DEF in defence; the loser goes through the removal routine;
 * the attacker keeps bit 14 (has attacked).
 * An LP at 0 ends the duel: `ganador` set, phase 12 ("YOU WIN") for 90 frames (none
 * when the phase is already 13), then phase 13 with the result record behind the
 * pointer at 0x8009B1E8: the score (+44) is 60, duelo.calificar runs with the record,
 * then the rank (+56) and TEC flag (+57) come from the score it leaves: its distance
 * from 50 gives the rank (45 or more S, 35 A, 25 B, 15 C, else D), below 50 is TEC.
 * The duel screen stays (the duel step keeps running); nothing else moves. Every frame
 * runs the routine at the duelo.paso address. */
#include <stdint.h>

#include "comun/bios.h"
#include "juego/escenario.h"

void esperar_vblank(uint32_t cuadro);
uint16_t leer_mando(uint32_t puerto);
uint32_t rutina_12(uint32_t a0, uint32_t a1);
void rutina_18(void);
void rutina_5(uint32_t a0, uint32_t a1);
uint32_t juego_combate(uint32_t dano, uint32_t cero);
uint32_t rutina_9(uint32_t a0, uint32_t a1);
uint32_t rutina_10(uint32_t a0, uint32_t a1);
uint32_t rutina_11(uint32_t a0, uint32_t a1);
uint32_t juego_invocar(uint32_t a0, uint32_t a1);
void juego_magia(uint32_t a0, uint32_t a1);

static void (*volatile paso)(void) = rutina_18;
static uint32_t (*volatile trampas)(uint32_t, uint32_t) = rutina_12;
static void (*volatile quitar)(uint32_t, uint32_t) = rutina_5;
static uint32_t (*volatile combate)(uint32_t, uint32_t) = juego_combate;
static uint32_t (*volatile calificar)(uint32_t, uint32_t) = rutina_9;
static uint32_t (*volatile sirve)(uint32_t, uint32_t) = rutina_10;
static uint32_t (*volatile equipar_rutina)(uint32_t, uint32_t) = rutina_11;
static uint32_t (*volatile invocar)(uint32_t, uint32_t) = juego_invocar;
static void (*volatile magia_rutina)(uint32_t, uint32_t) = juego_magia;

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
#define MENU 0x8009B220u
#define MAGIA 0x8009B1D2u
#define INDICE_MAGIA 0x8009B1A8u
#define GANADOR 0x8009B165u
#define RESULTADO 0x8009B1E8u
#define POSICIONES 0x800908A0u
#define EQ_EN_CURSO 0x8009B206u
#define EQ_EN_JUEGO 0x8009B150u
#define EQ_BANDERAS 0x8009B210u
#define EQ_OBJETO 0x8009B1C0u
#define CURSOR 0x800E9F1Eu /* side 0's hand cursor */
#define ESTADISTICA(c) W(0x801D4240u + 4u * (c))
#define TIPO(c) ((ESTADISTICA(c) >> 26) & 31)

#define ARRIBA 0x0010u
#define DERECHA 0x0020u
#define IZQUIERDA 0x0080u
#define CIRCULO 0x2000u
#define CRUZ 0x4000u
#define START 0x0008u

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

/* ---- The hand ---- */

static uint32_t marcas[5], marcadas, ventana, elegida, equipo_ventana;

static int presente(uint32_t s) { return (H(CASILLA(s) + 0x16) & 0x8000) != 0; }

static void equipar(uint32_t e, uint32_t s) {
    uint32_t objeto = W(CASILLA(s)), m = H(CASILLA(s) + 0x0C);
    if (!objeto || !sirve(e, m)) return;
    H(EQ_EN_CURSO) = (uint16_t)e;
    H(EQ_EN_JUEGO) = (uint16_t)m;
    B(EQ_BANDERAS) = 0;
    W(EQ_OBJETO) = objeto;
    W(ATACANTE) = objeto; /* the game's equip routine reads its target through this word */
    W(ATACADO) = 0;
    H(objeto + 42) = 500;
    equipar_rutina(e, m);
    S(CASILLA(s) + 0x12) = (int16_t)(S(CASILLA(s) + 0x12) + S(objeto + 42));
    W(ATACANTE) = 0;
}

/* Your face-up monsters 5..9 in order; k-th of them, -1 past the last. */
static int monstruo_propio(uint32_t k) {
    for (uint32_t s = 5; s < 10; s++)
        if (presente(s) && k-- == 0) return (int)s;
    return -1;
}

static void jugar_mano(void) {
    if (!marcadas) marcas[marcadas++] = B(CURSOR);
    int destino = -1;
    for (uint32_t i = 0; i < marcadas && destino < 0; i++) {
        uint32_t e = B(JUGADOR(0) + 0x0A + marcas[i]);
        if (e >= 40 || TIPO(H(ENTRADA(e))) >= 20) continue;
        for (uint32_t s = 5; s < 10 && destino < 0; s++)
            if (!presente(s)) destino = (int)s;
        if (destino >= 0 && !invocar(CASILLA(destino), e)) destino = -1;
        if (destino >= 0) B(JUGADOR(0) + 0x0A + marcas[i]) = 0xFF;
    }
    uint32_t equipos = 0;
    for (uint32_t i = 0; i < marcadas; i++) {
        uint32_t e = B(JUGADOR(0) + 0x0A + marcas[i]);
        if (e >= 40 || TIPO(H(ENTRADA(e))) != 23) continue;
        B(JUGADOR(0) + 0x0A + marcas[i]) = 0xFF;
        if (destino >= 0) equipar(H(ENTRADA(e)), (uint32_t)destino);
        else equipo_ventana = H(ENTRADA(e)), equipos++;
    }
    marcadas = 0;
    if (equipos && monstruo_propio(0) >= 0) {
        ventana = 1;
        elegida = 0;
    } else
        H(FASE) = 0x8005;
}

static void paso_mano(uint16_t nuevos) {
    if (ventana) {
        if ((nuevos & DERECHA) && monstruo_propio(elegida + 1) >= 0) elegida++;
        if ((nuevos & IZQUIERDA) && elegida) elegida--;
        if (nuevos & (CRUZ | CIRCULO)) {
            int s = monstruo_propio(elegida);
            if ((nuevos & CRUZ) && s >= 0) equipar(equipo_ventana, (uint32_t)s);
            ventana = 0;
            H(FASE) = 0x8005;
        }
        return;
    }
    uint32_t c = B(CURSOR);
    if ((nuevos & DERECHA) && c < 4) B(CURSOR) = (uint8_t)(c + 1);
    if ((nuevos & IZQUIERDA) && c > 0) B(CURSOR) = (uint8_t)(c - 1);
    if ((nuevos & ARRIBA) && marcadas < 5 && B(JUGADOR(0) + 0x0A + c) != 0xFF) {
        uint32_t i = 0;
        while (i < marcadas && marcas[i] != c) i++;
        if (i == marcadas) marcas[marcadas++] = c;
    }
    if (nuevos & CRUZ) jugar_mano();
    else if (nuevos & START) {
        /* The card chosen at the hand goes to the field: its hand place is empty. */
        B(JUGADOR(0) + 0x0A) = 0xFF;
        H(CASILLA(0) + 0x16) = 0;
        marcadas = 0;
        H(FASE) = 0x8005;
    }
}

/* ---- The machine's turn ---- */

static uint32_t maquina, maquina_cuadros, jugada, ataques, ultimo_ataque;

static void lanzar(uint32_t carta) {
    H(INDICE_MAGIA) = (uint16_t)(carta >= 301 && carta <= 350 ? carta - 301 : carta >= 651 && carta <= 700 ? carta - 601 : 100);
    H(MAGIA) = (uint16_t)carta;
    H(MENU) = 0xC000;
}

static void robar_maquina(void) {
    uint32_t n = B(JUGADOR(1) + 8);
    jugada = 0;
    if (n >= 40) return;
    B(JUGADOR(1) + 8) = (uint8_t)(n + 1);
    jugada = 40 + n;
}

static void jugar_maquina(void) {
    uint32_t c = jugada ? H(ENTRADA(jugada)) : 0;
    if (!c || !ESTADISTICA(c)) return; /* a card without stats is not played */
    if (TIPO(c) == 20) {
        lanzar(c);
        return;
    }
    if (TIPO(c) >= 20) return;
    for (uint32_t s = 20; s < 25; s++)
        if (!presente(s)) {
            invocar(CASILLA(s), jugada);
            return;
        }
}

/* The strongest face-up monster in attack of the machine that may attack, -1 none. */
static int atacante_maquina(void) {
    int mejor = -1;
    for (uint32_t s = 20; s < 25; s++) {
        uint16_t b = H(CASILLA(s) + 0x16);
        if ((b & 0x8000) && !(b & 0x5800) && W(CASILLA(s)) && (mejor < 0 || valor(s, 0x0E) > valor((uint32_t)mejor, 0x0E)))
            mejor = (int)s;
    }
    return mejor;
}

static void atacar_maquina(int a) {
    int b = -1;
    for (uint32_t s = 5; s < 10; s++) {
        if (!presente(s) || !W(CASILLA(s))) continue;
        uint32_t campo = H(CASILLA(s) + 0x16) & 0x0800 ? 0x10 : 0x0E;
        if (b < 0 || valor(s, campo) < valor((uint32_t)b, H(CASILLA(b) + 0x16) & 0x0800 ? 0x10 : 0x0E)) b = (int)s;
    }
    W(ATACANTE) = W(CASILLA(a));
    W(ATACADO) = b >= 0 ? W(CASILLA(b)) : 0;
    H(FASE) = 0x0009;
    ataques++;
    ultimo_ataque = (uint32_t)a;
}

static void fin_turno_maquina(void) {
    for (uint32_t s = 0; s < 30; s++) H(CASILLA(s) + 0x16) &= (uint16_t)~0x4000;
    maquina = 0;
    B(TURNO) = 0;
    H(FASE) = 0x8004;
}

static void paso_maquina(void) {
    uint32_t t = ++maquina_cuadros;
    if (t == 1) {
        H(FASE) = 0x0004;
        robar_maquina();
    } else if (t == 30) {
        H(FASE) = 0x0005;
        jugar_maquina();
    } else if (t >= 60 && (t - 60) % 40 == 0 && !H(MENU)) {
        int a = ataques == 1 ? (int)ultimo_ataque : atacante_maquina();
        if (ataques < 2 && a >= 0 && presente((uint32_t)a) && !(H(CASILLA(a) + 0x16) & 0x5800) && W(CASILLA(a)))
            atacar_maquina(a);
        else
            fin_turno_maquina();
    }
}

/* ---- The duel's end ---- */

static uint32_t registro[16], fin_cuadros;

static void resultados(void) {
    uint8_t *r = (uint8_t *)registro;
    W(RESULTADO) = (uint32_t)registro;
    registro[11] = 60;
    calificar((uint32_t)registro, 0);
    int32_t puntaje = (int32_t)registro[11], d = puntaje < 50 ? 50 - puntaje : puntaje - 50;
    r[56] = (uint8_t)(d >= 45 ? 4 : d >= 35 ? 3 : d >= 25 ? 2 : d >= 15 ? 1 : 0);
    r[57] = (uint8_t)(puntaje < 50);
    H(FASE) = 0x000D;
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
    for (uint32_t s = 0; s < 30; s++) {
        H(POSICIONES + 4 * s) = (uint16_t)(40 + 60 * (s % 5));
        S(POSICIONES + 4 * s + 2) = (int16_t)((s < 15 ? 1 : -1) * (s % 15 < 5 ? 150 : s % 15 < 10 ? 60 : 20));
    }
    B(JUGADOR(0) + 8) = 0;
    B(JUGADOR(1) + 8) = 0;
    W(RESULTADO) = 0;
    B(CURSOR) = 0;
    B(MODO) = 3;
    B(TURNO) = 0;
    H(FASE) = 0x0002;
    uint32_t escena = 0, fin = 0, magia = 0;
    for (uint32_t d = 0; d < cuadros; d++) {
        paso();
        uint16_t p = leer_mando(0), nuevos = (uint16_t)(p & ~previo);
        previo = p;
        uint32_t f = H(FASE);
        if (H(MENU) != 0xC000 || !H(MAGIA)) magia = 0;
        if (d == 30) {
            mano(0);
            mano(1);
            H(FASE) = 0x8004;
        } else if (fin) {
            if ((f & 0xFF) == 12 && ++fin_cuadros >= 90) resultados();
        } else if ((f & 0xFF) == 9) {
            if (++escena >= 30) {
                escena = 0;
                batalla();
                H(FASE) = maquina ? 0x0005 : 0x8005;
            }
        } else if (H(MENU) == 0xC000 && H(MAGIA)) {
            if (++magia >= 40) { /* the spell on screen resolves */
                magia = 0;
                magia_rutina(H(MAGIA), 1);
                H(MENU) = 0;
                H(MAGIA) = 0;
            }
        } else if (maquina) {
            paso_maquina();
        } else if (f == 0x8004 && !(B(TURNO) & 1)) {
            paso_mano(nuevos);
        } else if (f == 0x8005 && (B(TURNO) & 1)) {
            B(TURNO) = 0;
        } else if (f == 0x8005 && (nuevos & START)) {
            maquina = 1;
            maquina_cuadros = 0;
            ataques = 0;
            B(TURNO) = 1;
        }
        if (!fin && d > 30 && (H(JUGADOR(0) + 4) == 0 || H(JUGADOR(1) + 4) == 0)) {
            fin = 1;
            fin_cuadros = 0;
            maquina = 0;
            B(GANADOR) = (uint8_t)(H(JUGADOR(0) + 4) == 0);
            if ((H(FASE) & 0xFF) == 13) resultados();
            else H(FASE) = 0x000C;
            bios_printf("juego: el duelo de un jugador terminó en su cuadro %u\n", (unsigned)d);
        }
        esperar_vblank(++cuadro);
    }
}
