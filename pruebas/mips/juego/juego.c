/* The game stand-in: runs the scenario compiled into its own image (see escenario.h
 * and tessarn-escenario). State lives in static storage so that juego_retomar, where
 * the runtime restarts after rutina_desvio, carries on with the next frame. */
#include <stdint.h>

#include "comun/bios.h"
#include "juego/escenario.h"

/* Interprets the scenario as a stream of words: correr takes an opcode, then its operands, from
   one shared read position, and runs any frames still owed before it takes the next command. A
   normal frame goes through un_cuadro, which starts the GPU list, calls the chosen screen routine,
   waits for the VBlank and then moves the menu. The duel-field and live-editor commands have loops
   of their own, but they advance the same frame number. The second half holds routines called from
   outside the interpreter; they log their arguments and, when switches in RAM allow it, change the
   duel slots. */
typedef uint32_t (*RutinaJuego)(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);
typedef void (*RutinaPantalla)(void);

void esperar_vblank(uint32_t cuadro);
void rutina_18(void);
void pantalla_xdrp(void);
void pantalla_duelo_b(void);
void pantalla_tienda(void);
void pantalla_mapa(void);
void pantalla_wa_b61800(void);
void pantalla_menu(void);
void pantalla_su_263800(void);
void juego_retomar(void) __attribute__((noreturn));
void duelo2p_correr(unsigned camino, unsigned despues, unsigned lp_inicial);
void vivo_correr(uint32_t modo) __attribute__((noreturn));
void campana_correr(uint32_t rivales, uint32_t mapa);
void campana_rival_correr(uint32_t despues, uint32_t lp_cero, uint32_t lado);
void duelo1p_correr(uint32_t cuadros);

/* Indexed by the operand of ORDEN_PANTALLA, so the order must stay that of JUEGO_MODULOS_NOMBRES. */
static RutinaPantalla const pantallas[JUEGO_CANTIDAD_MODULOS] = {
    pantalla_xdrp, rutina_18, pantalla_duelo_b, pantalla_tienda,
    pantalla_mapa, pantalla_wa_b61800, pantalla_menu, pantalla_su_263800,
};

/* Volatile because the words are replaced in the built image: without it the compiler could use
   the default initialiser below as the area's contents. */
#define AREA ((volatile uint32_t *)JUEGO_ESCENARIO)

/* The default scenario: nothing to do. tessarn-escenario writes over this area. */
__attribute__((section(".escenario"), used)) const uint32_t escenario_por_defecto[ESCENARIO_PALABRAS] = {
    ESCENARIO_MAGIA, ESCENARIO_PALABRAS, ORDEN_FIN};

/* Counted in words from the start of the area; it begins at 2, past the magic and the size. */
static uint32_t posicion = ESCENARIO_CABECERA;
/* ESCENARIO_NINGUNA is above every module index, so the range test in un_cuadro also serves as the
   "no screen" test. */
static uint32_t pantalla = ESCENARIO_NINGUNA;
static uint32_t restantes;
static uint32_t cuadro;
static uint32_t v0;

/* Past the end of the area it gives 0, which as an opcode is ORDEN_FIN, so a scenario without a
   final command still ends with exit 0. */
static uint32_t operando(void) {
    if (posicion >= ESCENARIO_PALABRAS) return 0;
    return AREA[posicion++];
}

/* ---- Drawing (ORDEN_SUBIR, ORDEN_CADA_CUADRO) ---- */
void juego_subir_vram(uint32_t xy, uint32_t wh, const uint16_t *p);
static uint32_t lista_cuadro; /* guest address of the frame's GPU list, 0 none */

/* Starts the transfer and returns without waiting for it. The control word sets the start bit,
   linked-list mode and the RAM-to-device direction; the block count is unused in that mode. */
static void dibujar(void) {
    *(volatile uint32_t *)0x1F8010A0 = lista_cuadro; /* DMA 2: linked list to GP0 */
    *(volatile uint32_t *)0x1F8010A4 = 0;
    *(volatile uint32_t *)0x1F8010A8 = 0x01000401;
}

/* Enables DMA channel 2 in the control register, then sets up the display. The horizontal range
   0x260 to 0xC60 is 2560 video clocks, 320 pixels of 8 clocks each; the vertical range 0x10 to
   0x100 is 240 lines. */
static void pantalla_dibujo(void) {
    volatile uint32_t *gp1 = (volatile uint32_t *)0x1F801814;
    *(volatile uint32_t *)0x1F8010F0 |= 0x800;
    *gp1 = 0x04000002;                          /* DMA direction: CPU to GP0 */
    *gp1 = 0x05000000;                          /* display from VRAM (0, 0) */
    *gp1 = 0x06000000 | (0xC60u << 12) | 0x260u;
    *gp1 = 0x07000000 | (0x100u << 10) | 0x010u;
    *gp1 = 0x08000001;                          /* 320 x 240, 15-bit */
    *gp1 = 0x03000000;                          /* display on */
}

/* ---- A menu the pad walks (ORDEN_MENU) ---- */
uint16_t leer_mando(uint32_t puerto);
static uint32_t menu_entradas;
static uint16_t menu_previo;

static void menu_aspecto(uint32_t i, uint32_t elegida) {
    /* The table holds pointers to the records. The mask accepts only addresses in the 2 MB from
       0x80000000, so an entry whose pointer is not set yet is skipped rather than written through.
       For i = 1 the look byte becomes 2 when chosen and 3 when not. */
    uint32_t r = *(volatile uint32_t *)(0x80184568u + 4 * i);
    if ((r & 0xFFE00000u) == 0x80000000u) *(volatile uint8_t *)(r + 105) = (uint8_t)(2 * i + !elegida);
}

static void menu_paso(void) {
    /* Keeps just the buttons that were up on the previous call, so holding one moves the cursor a
       single entry. */
    uint16_t p = leer_mando(0), nuevos = (uint16_t)(p & ~menu_previo);
    volatile uint8_t *cursor = (volatile uint8_t *)0x80184594u;
    uint32_t c = *cursor, a = c;
    /* Stored before the early return below; otherwise a press that moves nothing would count as
       new again on the next frame. */
    menu_previo = p;
    /* There is no wrap-around: with 2 entries, Down at 1 and Up at 0 leave the cursor alone. A
       cursor already outside the menu is not moved either. If both buttons are new, Down wins
       unless the cursor is on the last entry. */
    if ((nuevos & 0x0040) && c + 1 < menu_entradas) a = c + 1;
    else if ((nuevos & 0x0010) && c > 0 && c < menu_entradas) a = c - 1;
    if (a == c) return;
    menu_aspecto(c, 0);
    menu_aspecto(a, 1);
    *cursor = (uint8_t)a;
}

static inline __attribute__((always_inline)) void un_cuadro(void) {
    /* The list starts before the screen routines run, so the GPU may be reading it while they
       execute. */
    if (lista_cuadro) dibujar();
    if (pantalla < JUEGO_CANTIDAD_MODULOS) {
        /* Through a pointer the compiler cannot see: every call is a jalr. */
        RutinaPantalla volatile r = pantallas[pantalla];
        for (int k = 0; k < ESCENARIO_LLAMADAS_POR_CUADRO; k++) r();
    }
    /* Incremented before the wait, so the first frame passes 1. campo_correr uses the same
       counter, which keeps the numbers continuous when a scenario mixes both kinds of frame. */
    esperar_vblank(++cuadro);
    if (menu_entradas) menu_paso();
}

/* ---- The duel-field frame (ORDEN_CAMPO, see escenario.h) ---- */

#define GPU0 (*(volatile uint32_t *)0x1F801810u)
#define GPU1 (*(volatile uint32_t *)0x1F801814u)
#define DMA2 ((volatile uint32_t *)0x1F8010A0u)
#define CAMPO_T ((volatile uint32_t *)JUEGO_CAMPO_TABLA)

/* Static, so a later ORDEN_CAMPO does not send the display and drawing-area setup again. */
static uint32_t campo_preparado;

/* Links the packet area `de` as a node after entry k of the table. */
static void campo_enlazar(uint32_t k, uint32_t de, volatile uint32_t *nodo) {
    volatile uint32_t *a = (volatile uint32_t *)de;
    /* The clamp keeps the copy within the node, which has room for one header and JUEGO_CAMPO_MAX
       words. */
    uint32_t n = a[0] > JUEGO_CAMPO_MAX ? JUEGO_CAMPO_MAX : a[0];
    for (uint32_t i = 0; i < n; i++) nodo[1 + i] = a[1 + i];
    /* A linked-list header has the packet's word count in the top byte and the next node's address
       in the low 24 bits. The node takes over the link to entry k + 1 before entry k is pointed at
       it, so the chain reads k, node, k + 1. */
    nodo[0] = n << 24 | ((uint32_t)&CAMPO_T[k + 1] & 0xFFFFFF);
    CAMPO_T[k] = (uint32_t)nodo & 0xFFFFFF;
}

static void campo_correr(uint32_t n) {
    if (!campo_preparado) {
        campo_preparado = 1;
        GPU1 = 0x08000001u; /* 320 x 240 */
        GPU1 = 0x05000000u; /* display at VRAM (0, 0) */
        GPU1 = 0x03000000u; /* display on */
        /* Drawing area from (0, 0) to (319, 239) with a zero drawing offset; Y sits 10 bits up in
           the corner words. */
        GPU0 = 0xE3000000u;
        GPU0 = 0xE4000000u | 239u << 10 | 319u;
        GPU0 = 0xE5000000u;
    }
    while (n--) {
        /* A fill takes three words: command with colour, corner, and size. It is sent directly,
           before the table's DMA, so the packets draw over the cleared area. */
        GPU0 = 0x02000000u | (*(volatile uint32_t *)JUEGO_CAMPO_FONDO & 0xFFFFFF);
        GPU0 = 0;
        GPU0 = 240u << 16 | 320u;
        /* Rebuilt each frame as 8 empty nodes, each leading to the next; 0xFFFFFF ends the list.
           Starting afresh also drops whatever was linked in during the previous frame. */
        for (uint32_t k = 0; k < 8; k++) CAMPO_T[k] = k < 7 ? ((uint32_t)&CAMPO_T[k + 1] & 0xFFFFFF) : 0xFFFFFFu;
        campo_enlazar(2, JUEGO_CAMPO_ANTES, &CAMPO_T[8]);
        /* The first node takes words 8 to 71 of the table area (a header and up to 63 words), so
           the second starts at word 72. */
        campo_enlazar(6, JUEGO_CAMPO_DESPUES, &CAMPO_T[8 + 1 + JUEGO_CAMPO_MAX]);
        *(volatile uint32_t *)0x800E9D94u = JUEGO_CAMPO_TABLA;
        ((RutinaJuego)0x80085D80u)(JUEGO_CAMPO_TABLA, 0, 0, 0);
        ((RutinaPantalla)JUEGO_RUTINA_COLOR)();
        *(volatile uint32_t *)0x1F8010F0u |= 0x800u;
        GPU1 = 0x04000002u;
        /* Stops the compiler from moving ordinary memory writes past the start of the DMA, which
           reads the list straight from RAM. */
        __asm__ volatile("" ::: "memory");
        DMA2[0] = JUEGO_CAMPO_TABLA;
        DMA2[1] = 0;
        DMA2[2] = 0x01000401u;
        /* The start bit clears itself when the transfer ends. The wait matters because the next
           pass rewrites the table and both nodes. */
        while (DMA2[2] & 0x01000000u) {}
        esperar_vblank(++cuadro);
    }
}

static void correr(void) {
    for (;;) {
        /* Frames are owed in a static counter that drops only once the frame is done, so
           ORDEN_CUADROS just sets it and goes back to this loop. */
        while (restantes) {
            un_cuadro();
            restantes--;
        }
        uint32_t orden = operando(), dir;
        switch (orden) {
        case ORDEN_FIN:
            bios_exit(0);
        case ORDEN_PANTALLA:
            pantalla = operando();
            break;
        case ORDEN_CUADROS:
            restantes = operando();
            break;
        case ORDEN_ESCRIBIR8:
            dir = operando();
            *(volatile uint8_t *)dir = (uint8_t)operando();
            break;
        case ORDEN_ESCRIBIR16:
            dir = operando();
            *(volatile uint16_t *)dir = (uint16_t)operando();
            break;
        case ORDEN_ESCRIBIR32:
            dir = operando();
            *(volatile uint32_t *)dir = operando();
            break;
        case ORDEN_LLAMAR: {
            RutinaJuego r = (RutinaJuego)operando();
            /* Declarations are evaluated in order, so the operands are read as the scenario stores
               them. Calling operando several times inside one argument list would leave that order
               to the compiler. */
            uint32_t a0 = operando(), a1 = operando(), a2 = operando(), a3 = operando();
            /* Kept in static storage, so ORDEN_MOSTRAR_V0 can print it after other commands or
               frames; a later ORDEN_LLAMAR replaces it. */
            v0 = r(a0, a1, a2, a3);
            break;
        }
        case ORDEN_MOSTRAR8:
            dir = operando();
            bios_printf("valor %08X = %u\n", (unsigned)dir, (unsigned)*(volatile uint8_t *)dir);
            break;
        case ORDEN_MOSTRAR16:
            dir = operando();
            bios_printf("valor %08X = %u\n", (unsigned)dir, (unsigned)*(volatile uint16_t *)dir);
            break;
        case ORDEN_MOSTRAR32:
            dir = operando();
            bios_printf("valor %08X = %u\n", (unsigned)dir, (unsigned)*(volatile uint32_t *)dir);
            break;
        case ORDEN_DUELO_2P: {
            uint32_t camino = operando(), despues = operando(), lp = operando();
            duelo2p_correr(camino, despues, lp);
            break;
        }
        case ORDEN_CAMPO:
            campo_correr(operando());
            break;
        case ORDEN_SUBIR: {
            uint32_t xy = operando(), wh = operando();
            juego_subir_vram(xy, wh, (const uint16_t *)operando());
            break;
        }
        case ORDEN_CADA_CUADRO: {
            uint32_t n = operando();
            /* The display is set up when drawing goes from stopped to running, not when one list
               replaces another. */
            if (n && !lista_cuadro) pantalla_dibujo();
            /* The list stays in the scenario area and is sent from there. With posicion at 10 once
               n has been read, its address is 0x80015028; the line after skips its n words so that
               they are not taken for commands. */
            lista_cuadro = n ? JUEGO_ESCENARIO + 4 * posicion : 0;
            posicion += n;
            break;
        }
        case ORDEN_CAMPANA: {
            uint32_t rivales = operando(), mapa = operando();
            campana_correr(rivales, mapa);
            break;
        }
        case ORDEN_CAMPANA_RIVAL: {
            uint32_t despues = operando(), lp_cero = operando();
            campana_rival_correr(despues, lp_cero, operando());
            break;
        }
        case ORDEN_DUELO_1P:
            duelo1p_correr(operando());
            break;
        case ORDEN_VIVO:
            /* Needs no break: vivo_correr is declared noreturn. */
            vivo_correr(operando());
        case ORDEN_MENU:
            menu_entradas = operando();
            break;
        case ORDEN_MOSTRAR_V0:
            bios_printf("v0 = %u\n", (unsigned)v0);
            break;
        /* An unknown opcode gives no operand count, so the next command cannot be found; the
           program ends with status 1. */
        default:
            bios_printf("orden de escenario desconocida %u\n", (unsigned)orden);
            bios_exit(1);
        }
    }
}

/* Entered by main and again by the runtime, hence a real function that the compiler must keep. It
   resets none of the static state, which is what lets a second entry continue the scenario. */
__attribute__((noinline, used)) void juego_retomar(void) {
    correr();
    bios_exit(0);
}

/* ---- The duel routines the card effects call (see escenario.h) ---- */

#define SLOTS 0x801A7AD8u
#define ENTRADAS 0x801A7E20u
#define ESTADISTICAS 0x801D4240u
#define OBJETOS 0x80120000u
#define TURNO 0x8009B1D5u
#define JUGADORES 0x800EA000u

#define U8(d) (*(volatile uint8_t *)(d))
#define U16(d) (*(volatile uint16_t *)(d))
#define U32(d) (*(volatile uint32_t *)(d))

/* Entry n starts at 4 + 12n bytes, after the count word. Entry 299 is the last one stored; from
   then on only the count grows, so a reader must limit it to JUEGO_LLAMADAS_MAX. */
static void anotar(uint32_t dir, uint32_t a0, uint32_t a1) {
    uint32_t n = U32(JUEGO_LLAMADAS);
    if (n < JUEGO_LLAMADAS_MAX) {
        U32(JUEGO_LLAMADAS + 4 + 12 * n) = dir;
        U32(JUEGO_LLAMADAS + 8 + 12 * n) = a0;
        U32(JUEGO_LLAMADAS + 12 + 12 * n) = a1;
    }
    U32(JUEGO_LLAMADAS) = n + 1;
}

/* Slot index of a pointer to a slot, or -1. */
static int casilla(uint32_t p) {
    /* Comparing the low 21 bits accepts the same RAM address through any of its mirrors. A pointer
       below the slots wraps to a large unsigned value and fails the range test, as does one past
       the 30 slots of 28 bytes. SLOTS + 56 gives 2, SLOTS + 57 gives -1. */
    uint32_t d = (p & 0x1FFFFFu) - (SLOTS & 0x1FFFFFu);
    if (d >= 30 * 28 || d % 28) return -1;
    return (int)(d / 28);
}

/* Clears only bit 15 of the flags at +0x16; the other flags and the entry pointer at +4 keep their
   values. */
static void quitar(int s) {
    uint32_t c = SLOTS + 28 * (uint32_t)s;
    U16(c + 0x16) = (uint16_t)(U16(c + 0x16) & 0x7FFF);
    U32(c) = 0;
    U16(c + 0x0C) = 0;
}

/* Takes a slot from 0 to 29 and an entry counted over both sides, 0 to 79; the callers check both.
   The entry gives the card number, which selects the stats word. */
static void repartir(int s, uint32_t e) {
    uint32_t c = SLOTS + 28 * (uint32_t)s, entrada = ENTRADAS + 6 * e, objeto = OBJETOS + 0x80 * (uint32_t)s;
    uint32_t carta = U16(entrada), w = U32(ESTADISTICAS + 4 * carta);
    U32(c) = objeto;
    U32(c + 4) = entrada;
    U16(c + 0x0C) = (uint16_t)carta;
    /* Two 9-bit fields hold the stats in tens: 120 in the low field is stored as 1200. The
       largest, 511, gives 5110 and fits in 16 bits. */
    U16(c + 0x0E) = (uint16_t)((w & 0x1FF) * 10);
    U16(c + 0x10) = (uint16_t)(((w >> 9) & 0x1FF) * 10);
    U16(c + 0x12) = 0;
    U16(c + 0x14) = 0;
    /* Includes bit 15, the one quitar clears. */
    U16(c + 0x16) = 0x8400;
    /* Links the object back to its slot and entry, one byte each. */
    U8(objeto + 0x6A) = (uint8_t)s;
    U8(objeto + 0x6B) = (uint8_t)e;
}

/* Logs before any check, so a call with a bad pointer or with the switch off still appears in the
   log. */
__attribute__((used, noinline)) void juego_quitar(uint32_t a0, uint32_t a1) {
    anotar(0x80024954u, a0, a1);
    int s = casilla(a0);
    if (s >= 0 && U32(JUEGO_DUELO_ACTUA)) quitar(s);
}

__attribute__((used, noinline)) void juego_repartir(uint32_t a0, uint32_t a1) {
    anotar(0x800249E0u, a0, a1);
    int s = casilla(a0);
    /* Slots 15 to 29 belong to the second side, whose entries begin at 40: slot 17 with a1 = 3
       deals entry 43. */
    if (s >= 0 && a1 < 40 && U32(JUEGO_DUELO_ACTUA)) repartir(s, 40 * (uint32_t)(s >= 15) + a1);
}

__attribute__((used, noinline, section(".rutina.24D34"))) uint32_t juego_invocar(uint32_t a0, uint32_t a1) {
    anotar(JUEGO_RUTINA_INVOCAR, a0, a1);
    int s = casilla(a0);
    /* Does not depend on JUEGO_DUELO_ACTUA, unlike removal and hand fill. A refused call returns 0
       and leaves the slot as it was. */
    if (s < 0 || a1 >= 80 || U32(JUEGO_INVOCAR_FALLA)) return 0;
    /* The game counts the entry within the slot's side; 40 and up is already whole. */
    repartir(s, a1 < 40 && s >= 15 ? a1 + 40 : a1);
    return 1;
}

__attribute__((used, noinline, section(".rutina.18080"))) void juego_refresco(uint32_t a0, uint32_t a1) {
    anotar(JUEGO_RUTINA_REFRESCO, a0, a1);
}

__attribute__((used, noinline, section(".rutina.26BA4"))) void juego_magia(uint32_t a0, uint32_t a1) {
    anotar(JUEGO_RUTINA_MAGIA, a0, a1);
    if (!U32(JUEGO_MAGIA_ACTUA)) return;
    /* Bit 0 of the turn byte is the side in turn; the effect falls on the other. */
    uint32_t rival = 1 - (U8(TURNO) & 1);
    if (a0 == 346) {
        uint32_t lp = JUGADORES + 32 * rival + 4;
        /* Stops at 0 instead of wrapping the 16-bit value: 700 becomes 200, while 500 or less
           becomes 0. */
        U16(lp) = (uint16_t)(U16(lp) > 500 ? U16(lp) - 500 : 0);
        return;
    }
    /* Clears the second group of five slots of that side: 5 to 9 for side 0, 20 to 24 for side 1. */
    for (int s = 15 * (int)rival + 5; s < 15 * (int)rival + 10; s++) quitar(s);
}

__attribute__((used, noinline)) void juego_sonido(uint32_t a0, uint32_t a1) { anotar(0x8003FEE0u, a0, a1); }

__attribute__((used, noinline)) void juego_objeto_efecto(uint32_t a0, uint32_t a1) {
    anotar(JUEGO_RUTINA_OBJETO_EFECTO, a0, a1);
}

__attribute__((used, noinline, section(".rutina.235C0"))) void juego_retener_a(uint32_t a0, uint32_t a1) {
    anotar(JUEGO_RUTINA_RETENER_A, a0, a1);
}

__attribute__((used, noinline, section(".rutina.2C6C8"))) void juego_retener_b(uint32_t a0, uint32_t a1) {
    anotar(JUEGO_RUTINA_RETENER_B, a0, a1);
}

__attribute__((used, noinline, section(".rutina.31E04"))) void juego_lista_mazo(uint32_t a0, uint32_t a1) {
    anotar(JUEGO_RUTINA_LISTA_MAZO, a0, a1);
}

__attribute__((used, noinline, section(".rutina.23144"))) void juego_barra(uint32_t a0, uint32_t a1) {
    anotar(JUEGO_RUTINA_BARRA, a0, a1);
}

__attribute__((used, noinline, section(".rutina.33BE8"))) void juego_mazo(void) {
    U32(JUEGO_VIVO_MAZO + 4) = U32(JUEGO_VIVO_MAZO + 4) + 1;
}

/* The game's sound effect (n, volume, 0, 0): only logged. */
__attribute__((used, noinline, section(".rutina.48658"))) void juego_sonido_efecto(uint32_t n, uint32_t volumen) {
    anotar(JUEGO_RUTINA_SONIDO, n, volumen);
}

/* ---- The live editor's loop (ORDEN_VIVO) ----
 * One call per frame through a pointer, so safe points come on both executors; the
 * frame count lives in RAM (a loaded state takes it back) and is printed every 60
 * frames; JUEGO_VIVO_PARAR ends the program. */
__attribute__((noinline)) static void vivo_paso(void) { U32(JUEGO_VIVO_CUADROS) = U32(JUEGO_VIVO_CUADROS) + 1; }

void vivo_disco_cargar(void);
void vivo_disco_releer(void);

/* Mode 1 loads from the disc once, then looks for a reread request at the start of each pass;
   other modes skip the disc. */
void vivo_correr(uint32_t modo) {
    void (*volatile paso)(void) = vivo_paso;
    if (modo == 1) vivo_disco_cargar();
    for (;;) {
        if (modo == 1) vivo_disco_releer();
        uint32_t parar = U32(JUEGO_VIVO_PARAR);
        /* The stored value is the exit status plus one, so that 0 can mean "keep running": 1 exits
           with 0, 4 exits with 3. */
        if (parar) bios_exit((int)(parar - 1));
        paso();
        if (U32(JUEGO_VIVO_MAZO)) {
            void (*volatile mazo)(void) = juego_mazo;
            mazo();
        }
        /* Read back from RAM after the step, so a restored count decides when the next line is
           printed. */
        uint32_t n = U32(JUEGO_VIVO_CUADROS);
        if (n % 60 == 0) bios_printf("vivo cuadro %u\n", (unsigned)n);
        un_cuadro();
    }
}

int main(void) {
    /* Checked once, before any command is read; without the magic the program returns 1. */
    if (AREA[0] != ESCENARIO_MAGIA) {
        bios_printf("sin escenario\n");
        return 1;
    }
    juego_retomar();
}
