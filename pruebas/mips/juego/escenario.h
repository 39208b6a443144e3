/* The game stand-in: its memory layout and the compiled scenario, shared by the guest
 * program (juego.c, rutinas.S), the scenario compiler tessarn-escenario and the host
 * tests. The game's own addresses are left free: the stand-in's code and data live in
 * 0x80011000..0x80016000, apart from one routine at each named-hook address of
 * tools/ganchos.json (a module section of its own, see juego.ld).
 *
 * Hook routine k (k = index in tools/ganchos.json) adds 1 to its run count at
 * JUEGO_CUENTAS + 4k, sets a3 = k and returns v0 = a0 + a1. Module m's screen routine
 * (m in the order of JUEGO_MODULOS) adds 1 to JUEGO_CUENTAS_PANTALLA + 4m; the screen
 * routine of `duelo` is the duel-step routine at 0x80024200 itself (hook duelo.paso),
 * so it counts in that hook's run count.
 */
#ifndef JUEGO_ESCENARIO_H
#define JUEGO_ESCENARIO_H

#define JUEGO_CUENTAS 0x80011000u          /* u32 run count per hook routine (25) */
#define JUEGO_CUENTAS_PANTALLA 0x80011080u /* u32 run count per module screen routine (8) */
#define JUEGO_DUELO 0x800110A0u           /* two-player duel: u32 intro result, duel frame, checksum */
#define JUEGO_INTRO 0x80018600u           /* the duel intro routine (rutinas.S) */
#define JUEGO_CODIGO 0x80011100u           /* the stand-in's own code and data */
#define JUEGO_SUPERPUESTOS 0x80014000u     /* overlay screen routines, 0x100 apart */
#define JUEGO_ESCENARIO 0x80015000u        /* the compiled scenario area */
#define JUEGO_ESCENARIO_FIN 0x80016000u
#define JUEGO_CANTIDAD_GANCHOS 25
#define JUEGO_CANTIDAD_MODULOS 8

/* The area starts with the magic and its size in words; commands follow. */
#define ESCENARIO_MAGIA 0x31435345u /* "ESC1" */
#define ESCENARIO_PALABRAS ((JUEGO_ESCENARIO_FIN - JUEGO_ESCENARIO) / 4)
#define ESCENARIO_CABECERA 2

#ifndef __ASSEMBLER__
/* One command: its opcode word, then its operands. */
enum OrdenEscenario {
    ORDEN_FIN = 0,         /* exit(0); also what a zeroed area holds */
    ORDEN_PANTALLA = 1,    /* module index, or ESCENARIO_NINGUNA */
    ORDEN_CUADROS = 2,     /* n */
    ORDEN_ESCRIBIR8 = 3,   /* dir valor */
    ORDEN_ESCRIBIR16 = 4,
    ORDEN_ESCRIBIR32 = 5,
    ORDEN_LLAMAR = 6,      /* dir a0 a1 a2 a3 */
    ORDEN_MOSTRAR8 = 7,    /* dir */
    ORDEN_MOSTRAR16 = 8,
    ORDEN_MOSTRAR32 = 9,
    ORDEN_MOSTRAR_V0 = 10,
    ORDEN_DUELO_2P = 11,   /* camino cuadros_despues lp: the two-player duel of duelo2p.c */
};
#endif
#define ESCENARIO_NINGUNA 0xFFFFFFFFu
#define ESCENARIO_LLAMADAS_POR_CUADRO 8

/* Module names in the order of the translation tables. */
#define JUEGO_MODULOS_NOMBRES {"xdrp", "duelo", "duelo_b", "tienda", "mapa", "wa_b61800", "menu", "su_263800"}

#endif
