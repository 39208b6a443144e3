/* The game stand-in: its memory layout and the compiled scenario, shared by the guest
 * program (juego.c, rutinas.S), the scenario compiler tessarn-escenario and the host
 * tests. The game's own addresses are left free: the stand-in's code and data live in
 * 0x80011000..0x80016600 and 0x80049000..0x80050000 (the files juego.ld lists there),
 * apart from one routine at each named-hook address of tools/ganchos.json (a module
 * section of its own, see juego.ld).
 *
 * Hook routine k (k = index in tools/ganchos.json) adds 1 to its run count at
 * JUEGO_CUENTAS + 4k, sets a3 = k and returns v0 = a0 + a1. Module m's screen routine
 * (m in the order of JUEGO_MODULOS) adds 1 to JUEGO_CUENTAS_PANTALLA + 4m; the screen
 * routine of `duelo` is the duel-step routine at 0x80024200 itself (hook duelo.paso),
 * so it counts in that hook's run count. duelo.trampas_ataque also copies the 30
 * slots' `banderas` to JUEGO_COPIA_BANDERAS; duelo.llenar_mano, with JUEGO_MANO_ESPERA
 * set, waits for one VBlank and calls juego_ayuda before it returns.
 *
 * juego_estadistica(carta), in the stand-in's own code (its address from the ELF),
 * returns the card's stats entry through a lui/addiu pair that parches.txt marks as a
 * patch point: with the card tables moved, the game's reads reach the moved copy.
 *
 * The duel routines the card effects call also append {address, a0, a1} to the call
 * log at JUEGO_LLAMADAS (a count word, then JUEGO_LLAMADAS_MAX entries; the count goes
 * on past the last one) and do the least the engine relies on (removal and hand fill
 * only while JUEGO_DUELO_ACTUA is set, so tests of the hooks alone see no change):
 *   duelo.quitar_carta (a0 = slot): clears bit 15, `objeto` and `carta` of the slot;
 *   duelo.llenar_mano (a0 = slot, a1 = robadas): deals entry 40p + a1 into the slot;
 *   JUEGO_RUTINA_INVOCAR (a0 = slot, a1 = entry, counted within the slot's side below 40):
 *     the same with that entry, unless
 *     JUEGO_INVOCAR_FALLA is set (the slot stays empty, v0 = 0);
 *   JUEGO_RUTINA_MAGIA (card, 1): with JUEGO_MAGIA_ACTUA set, removes the monsters of
 *     the side not in turn (card 346: takes 500 LP from that side instead);
 *   JUEGO_RUTINA_REFRESCO, JUEGO_RUTINA_RETENER_A, JUEGO_RUTINA_RETENER_B: log only.
 *   JUEGO_RUTINA_OBJETO_EFECTO (8, 0): returns JUEGO_OBJETO_EFECTO; sonido.efecto logs too.
 * duelo.resultado_combate adds the word at JUEGO_DANO_COMBATE to its v0; JUEGO_COMBATE
 * calls it from 0x8001FBFC (ra 0x8001FC04, as the game's battle does) and returns it.
 *
 * The game's two save-image builders (rutinas.S), using the stack and temporaries:
 *   JUEGO_RUTINA_COPIAR (a0 = destination, a1 = source, a2 = length): copies a2 bytes;
 *   JUEGO_RUTINA_CABECERA (a0 = image): writes its 512-byte header from the 416 words
 *     at a0 + 0x200: s = s * 33 + w over them (u32, from 0), then for k = 0..63 the
 *     words 0x53430000 | k and s ^ k.
 */
#ifndef JUEGO_ESCENARIO_H
#define JUEGO_ESCENARIO_H

#define JUEGO_INVOCAR_FALLA 0x80010080u /* u32: non-zero, the summon routine fails */
#define JUEGO_MAGIA_ACTUA 0x80010084u   /* u32: non-zero, the spell routine acts */
#define JUEGO_DUELO_ACTUA 0x80010088u   /* u32: removal and hand fill change the slot */
#define JUEGO_LLAMADAS 0x801E0000u      /* u32 count, then {dir, a0, a1} entries, above the game's image */
/* video.camara: u32 count, then {a0, x, y, z} of each call (64 kept); the routine also
   changes HI, LO, a GTE register and the first scratchpad word, as the game's does. */
#define JUEGO_CAMARA_LLAMADAS 0x801E7000u
#define JUEGO_CAMARA_LLAMADAS_MAX 64

#define JUEGO_DANO_COMBATE 0x800100E0u /* u32: added to duelo.resultado_combate's v0 */
#define JUEGO_COMBATE 0x8001FBF0u      /* juego_combate(): the battle, returns the damage */
#define JUEGO_MENU_REGISTRO 0x800100E8u /* the record juego_menu (a menu handler) loads into t0 */
/* The new spells (rutinas.S): their cards in the table, the take-control variable, the
 * revive request record R and graveyard table T, the effect object routine and what
 * it returns. */
#define JUEGO_CARTA_FENDRIX 601
#define JUEGO_CARTA_KELMUVAR 602
#define JUEGO_CARTA_BRUMELKA 603
#define JUEGO_MAGIAS_SALTO 0x80026B48u
#define JUEGO_MAGIA_VARIABLE 0x800100F4u
#define JUEGO_MAGIA_PEDIDO 0x80010F40u
#define JUEGO_MAGIA_TUMBAS 0x80160000u
#define JUEGO_RUTINA_OBJETO_EFECTO 0x8002C68Cu
#define JUEGO_OBJETO_EFECTO 0x80010F60u
#define JUEGO_LLAMADAS_MAX 300
#define JUEGO_RUTINA_INVOCAR 0x80024D34u
#define JUEGO_RUTINA_REFRESCO 0x80018080u
#define JUEGO_RUTINA_MAGIA 0x80026BA4u
#define JUEGO_RUTINA_RETENER_A 0x800235C0u
#define JUEGO_RUTINA_RETENER_B 0x8002C6C8u
#define JUEGO_RUTINA_COPIAR 0x800356A0u
#define JUEGO_RUTINA_CABECERA 0x8003D03Cu
#define JUEGO_CUENTAS 0x80011000u          /* u32 run count per hook routine (25) */
#define JUEGO_CUENTAS_PANTALLA 0x80011080u /* u32 run count per module screen routine (8) */
#define JUEGO_COPIA_BANDERAS 0x800110A0u /* u16[30]: slots' banderas as duelo.trampas_ataque saw them */
#define JUEGO_MANO_ESPERA 0x800110E0u    /* u32: non-zero, duelo.llenar_mano waits a VBlank inside */
#define JUEGO_DUELO 0x800110F0u           /* two-player duel: u32 intro result, duel frame, checksum */
#define JUEGO_INTRO 0x80018600u           /* the duel intro routine (rutinas.S) */
#define JUEGO_CODIGO 0x80011100u           /* the stand-in's own code and data */
#define JUEGO_SUPERPUESTOS 0x80016000u     /* overlay screen routines, 0x100 apart, after the scenario */
#define JUEGO_ESCENARIO 0x80015000u        /* the compiled scenario area */
#define JUEGO_ESCENARIO_FIN 0x80016000u
#define JUEGO_VIVO_PARAR 0x80010428u    /* u32: non-zero, the live-editor loop exits with it - 1 */
#define JUEGO_VIVO_CUADROS 0x8001042Cu  /* u32: the live-editor loop's frame count */
/* The live-editor loop's disc mode (vivo_disco.c): sectors LBA.. read to DESTINO,
 * IMAGEN bytes in uploaded at VRAM_XY (x | y << 16) as VRAM_WH (w | h << 16), the
 * word CAMBIO bytes in XORed with 0x5A5A5A5A; RELEER: non-zero, read again there. */
#define JUEGO_VIVO_LBA 0x80010400u
#define JUEGO_VIVO_SECTORES 0x80010404u
#define JUEGO_VIVO_DESTINO 0x80010408u
#define JUEGO_VIVO_IMAGEN 0x8001040Cu
#define JUEGO_VIVO_VRAM_XY 0x80010410u
#define JUEGO_VIVO_VRAM_WH 0x80010414u
#define JUEGO_VIVO_CAMBIO 0x80010418u
#define JUEGO_VIVO_RELEER 0x8001041Cu
#define JUEGO_RUTINA_LISTA_MAZO 0x80031E04u /* Build Deck list drawing (log only) */
#define JUEGO_RUTINA_MAZO 0x80033BE8u       /* Build Deck list routine: counts its runs at JUEGO_VIVO_MAZO + 4 */
#define JUEGO_RUTINA_SONIDO 0x80048658u     /* the game's sound effect: logged (n, volume) */
#define JUEGO_VIVO_MAZO 0x80010420u         /* u32: non-zero, the live loop calls it every frame */
#define JUEGO_RUTINA_BARRA 0x80023144u      /* duel bar redraw (log only) */
/* The duel-field frame (ORDEN_CAMPO): each frame clears the drawing area to the colour
 * word FONDO (GP0 fill colour), builds an ordering table of 8 linked entries at TABLA
 * (its address stored at 0x800E9D94), links the GP0 packets of ANTES (a count word of
 * at most 63, then the words) at entry 2 and those of DESPUES at entry 6, calls
 * video.dibujar_ot with a0 = the table, sends the table by DMA channel 2 in
 * linked-list mode and waits for the VBlank. Entry 4's link word names entry 5. */
#define JUEGO_CAMPO_FONDO 0x801E3000u
#define JUEGO_CAMPO_ANTES 0x801E3100u
#define JUEGO_CAMPO_DESPUES 0x801E3200u
#define JUEGO_CAMPO_TABLA 0x801E3300u /* 8 entries, then the two packets' nodes */
#define JUEGO_CAMPO_MAX 63
/* After video.dibujar_ot the frame calls JUEGO_RUTINA_COLOR, the field renderer's
 * colour load: addiu a0/a1/a2, zero, R/G/B at +8, +0xC and +0x14, stored as three u32
 * at JUEGO_COLOR_CAMPO (so a scenario's mostrar32 shows the colour it loaded). */
#define JUEGO_RUTINA_COLOR 0x80016530u
#define JUEGO_COLOR_CAMPO 0x80010090u
#define JUEGO_COLOR_CAMPO_R 0x40
#define JUEGO_COLOR_CAMPO_G 0x30
#define JUEGO_COLOR_CAMPO_B 0x20
/* The campaign (campana.c): its words, in the range kept for it. */
#define JUEGO_CURSOR_MENU 0x80184594u       /* u8: the title menu's entry, 0 NEW GAME, 1 LOAD */
#define JUEGO_CAMPANA_CUADRO 0x801EA000u    /* u32: the campaign's frame count */
#define JUEGO_CAMPANA_VENCIDOS 0x801EA004u  /* u32: opponents beaten (LOAD continues there) */
#define JUEGO_CAMPANA_PAD 0x801EA008u       /* u16: the pad of the frame before */
#define JUEGO_CAMPANA_RIVAL 0x801EA00Cu     /* u8: the opponent historia.duelo reads */
#define JUEGO_CAMPANA_HISTORIA 0x801EA010u  /* historia.duelo's record (92 bytes) */
#define JUEGO_DUELO1P_CARTAS 5    /* the one-player duel deals cards 1..5 in turn */
#define JUEGO_CANTIDAD_GANCHOS 25
#define JUEGO_CANTIDAD_MODULOS 8

/* Words that `subir` uploads, placed by tessarn-escenario (a reserved part of the image,
 * away from every address the game's routines and the tests use). */
#define JUEGO_SUBIDAS 0x8005C000u
#define JUEGO_SUBIDAS_FIN 0x80070000u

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
    ORDEN_DUELO_2P = 11,   /* camino (bit 8: the turn-based variant) cuadros_despues lp: the two-player duel of duelo2p.c */
    ORDEN_CAMPO = 18,      /* n: n frames of the duel-field frame (JUEGO_CAMPO_*) */
    ORDEN_DUELO_1P = 33,   /* cuadros: the one-player duel of duelo1p.c (scenario bench) */
    ORDEN_VIVO = 40,       /* modo: the live editor's endless loop (see juego.c) */
    /* Drawing (the HD screen tests): */
    ORDEN_SUBIR = 25,      /* x | y << 16, ancho | alto << 16, dir: GP0 0xA0 upload of the words at dir */
    ORDEN_CADA_CUADRO = 26, /* n, then n words: a GPU linked list sent by DMA every frame from now on
                             * (its first node first); n = 0 stops drawing. The first list sets the
                             * display to 320 x 240, 15-bit, from VRAM (0, 0). */
    ORDEN_CAMPANA = 41,    /* rivales cuadros_mapa: the campaign of campana.c */
    ORDEN_CAMPANA_RIVAL = 29, /* despues lp_cero lado: the online rival's fake campaign (campana_rival.c) */
    /* HD menus: */
    ORDEN_MENU = 45,       /* n: from now on a new Down or Up of port 0 moves the cursor byte 0x80184594
                            * by one entry within 0..n - 1 and rewrites both entries' look bytes
                            * (+105 of the records at 0x80184568: 2i highlighted, 2i + 1 normal) */
};
#endif
#define ESCENARIO_NINGUNA 0xFFFFFFFFu
#define ESCENARIO_LLAMADAS_POR_CUADRO 8

/* Module names in the order of the translation tables. */
#define JUEGO_MODULOS_NOMBRES {"xdrp", "duelo", "duelo_b", "tienda", "mapa", "wa_b61800", "menu", "su_263800"}

#endif
