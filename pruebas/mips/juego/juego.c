/* The game stand-in: runs the scenario compiled into its own image (see escenario.h
 * and tessarn-escenario). State lives in static storage so that juego_retomar, where
 * the runtime restarts after rutina_desvio, carries on with the next frame. */
#include <stdint.h>

#include "comun/bios.h"
#include "juego/escenario.h"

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

static RutinaPantalla const pantallas[JUEGO_CANTIDAD_MODULOS] = {
    pantalla_xdrp, rutina_18, pantalla_duelo_b, pantalla_tienda,
    pantalla_mapa, pantalla_wa_b61800, pantalla_menu, pantalla_su_263800,
};

#define AREA ((volatile uint32_t *)JUEGO_ESCENARIO)

/* The default scenario: nothing to do. tessarn-escenario writes over this area. */
__attribute__((section(".escenario"), used)) const uint32_t escenario_por_defecto[ESCENARIO_PALABRAS] = {
    ESCENARIO_MAGIA, ESCENARIO_PALABRAS, ORDEN_FIN};

static uint32_t posicion = ESCENARIO_CABECERA;
static uint32_t pantalla = ESCENARIO_NINGUNA;
static uint32_t restantes;
static uint32_t cuadro;
static uint32_t v0;

static uint32_t operando(void) {
    if (posicion >= ESCENARIO_PALABRAS) return 0;
    return AREA[posicion++];
}

static inline __attribute__((always_inline)) void un_cuadro(void) {
    if (pantalla < JUEGO_CANTIDAD_MODULOS) {
        /* Through a pointer the compiler cannot see: every call is a jalr. */
        RutinaPantalla volatile r = pantallas[pantalla];
        for (int k = 0; k < ESCENARIO_LLAMADAS_POR_CUADRO; k++) r();
    }
    esperar_vblank(++cuadro);
}

static void correr(void) {
    for (;;) {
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
            uint32_t a0 = operando(), a1 = operando(), a2 = operando(), a3 = operando();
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
        case ORDEN_VIVO:
            vivo_correr(operando());
        case ORDEN_MOSTRAR_V0:
            bios_printf("v0 = %u\n", (unsigned)v0);
            break;
        default:
            bios_printf("orden de escenario desconocida %u\n", (unsigned)orden);
            bios_exit(1);
        }
    }
}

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
    uint32_t d = (p & 0x1FFFFFu) - (SLOTS & 0x1FFFFFu);
    if (d >= 30 * 28 || d % 28) return -1;
    return (int)(d / 28);
}

static void quitar(int s) {
    uint32_t c = SLOTS + 28 * (uint32_t)s;
    U16(c + 0x16) = (uint16_t)(U16(c + 0x16) & 0x7FFF);
    U32(c) = 0;
    U16(c + 0x0C) = 0;
}

static void repartir(int s, uint32_t e) {
    uint32_t c = SLOTS + 28 * (uint32_t)s, entrada = ENTRADAS + 6 * e, objeto = OBJETOS + 0x80 * (uint32_t)s;
    uint32_t carta = U16(entrada), w = U32(ESTADISTICAS + 4 * carta);
    U32(c) = objeto;
    U32(c + 4) = entrada;
    U16(c + 0x0C) = (uint16_t)carta;
    U16(c + 0x0E) = (uint16_t)((w & 0x1FF) * 10);
    U16(c + 0x10) = (uint16_t)(((w >> 9) & 0x1FF) * 10);
    U16(c + 0x12) = 0;
    U16(c + 0x14) = 0;
    U16(c + 0x16) = 0x8400;
    U8(objeto + 0x6A) = (uint8_t)s;
    U8(objeto + 0x6B) = (uint8_t)e;
}

__attribute__((used, noinline)) void juego_quitar(uint32_t a0, uint32_t a1) {
    anotar(0x80024954u, a0, a1);
    int s = casilla(a0);
    if (s >= 0 && U32(JUEGO_DUELO_ACTUA)) quitar(s);
}

__attribute__((used, noinline)) void juego_repartir(uint32_t a0, uint32_t a1) {
    anotar(0x800249E0u, a0, a1);
    int s = casilla(a0);
    if (s >= 0 && a1 < 40 && U32(JUEGO_DUELO_ACTUA)) repartir(s, 40 * (uint32_t)(s >= 15) + a1);
}

__attribute__((used, noinline, section(".rutina.24D34"))) uint32_t juego_invocar(uint32_t a0, uint32_t a1) {
    anotar(JUEGO_RUTINA_INVOCAR, a0, a1);
    int s = casilla(a0);
    if (s < 0 || a1 >= 80 || U32(JUEGO_INVOCAR_FALLA)) return 0;
    repartir(s, a1);
    return 1;
}

__attribute__((used, noinline, section(".rutina.18080"))) void juego_refresco(uint32_t a0, uint32_t a1) {
    anotar(JUEGO_RUTINA_REFRESCO, a0, a1);
}

__attribute__((used, noinline, section(".rutina.26BA4"))) void juego_magia(uint32_t a0, uint32_t a1) {
    anotar(JUEGO_RUTINA_MAGIA, a0, a1);
    if (!U32(JUEGO_MAGIA_ACTUA)) return;
    uint32_t rival = 1 - (U8(TURNO) & 1);
    if (a0 == 346) {
        uint32_t lp = JUGADORES + 32 * rival + 4;
        U16(lp) = (uint16_t)(U16(lp) > 500 ? U16(lp) - 500 : 0);
        return;
    }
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

void vivo_correr(uint32_t modo) {
    void (*volatile paso)(void) = vivo_paso;
    if (modo == 1) vivo_disco_cargar();
    for (;;) {
        if (modo == 1) vivo_disco_releer();
        uint32_t parar = U32(JUEGO_VIVO_PARAR);
        if (parar) bios_exit((int)(parar - 1));
        paso();
        if (U32(JUEGO_VIVO_MAZO)) {
            void (*volatile mazo)(void) = juego_mazo;
            mazo();
        }
        uint32_t n = U32(JUEGO_VIVO_CUADROS);
        if (n % 60 == 0) bios_printf("vivo cuadro %u\n", (unsigned)n);
        un_cuadro();
    }
}

int main(void) {
    if (AREA[0] != ESCENARIO_MAGIA) {
        bios_printf("sin escenario\n");
        return 1;
    }
    juego_retomar();
}
