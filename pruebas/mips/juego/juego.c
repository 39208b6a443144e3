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

static void un_cuadro(void) {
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

int main(void) {
    if (AREA[0] != ESCENARIO_MAGIA) {
        bios_printf("sin escenario\n");
        return 1;
    }
    juego_retomar();
}
