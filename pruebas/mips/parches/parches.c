/* Patch program: the game's per-card tables reached through the instructions of the
 * patch list. Writes every card of the three tables and reads them back, compares
 * with the copies in RAM to tell whether the tables moved, counts cards with the
 * patched count and checks, and follows text pointers through the custom texts.
 * The same lines must come out translated and interpreted. */
#include <stdint.h>

#include "comun/bios.h"
#include "comun/prueba.h"

uint32_t estadistica_leer(int carta);
void estadistica_escribir(int carta, uint32_t valor);
uint32_t estadistica_ram(int carta);
uint32_t orden_leer(int carta);
void orden_escribir(int carta, uint32_t valor);
uint32_t orden_ram(int carta);
uint32_t nivel_leer(int carta);
void nivel_escribir(int carta, uint32_t valor);
uint32_t nivel_ram(int carta);
int cartas_total(void);
int carta_valida(int carta);
int carta_antes_del_fin(int carta);
const unsigned char *texto_leer(int id);
const unsigned char *texto_retardado(const int *id, int id_anterior);

/* The game's texts end in 0xFF. */
const unsigned char *const textos_juego[8] = {
    (const unsigned char *)"cero\xFF", (const unsigned char *)"uno\xFF",   (const unsigned char *)"dos\xFF",
    (const unsigned char *)"tres\xFF", (const unsigned char *)"cuatro\xFF", (const unsigned char *)"cinco\xFF",
    (const unsigned char *)"seis\xFF", (const unsigned char *)"siete\xFF",
};

static uint32_t valor_estadistica(int c) { return 0x9E3779B9u * (uint32_t)(c + 1); }
static uint32_t valor_orden(int c) { return (uint32_t)(c * 37 + 5) & 0xFFFF; }
static uint32_t valor_nivel(int c) { return (uint32_t)(c * 13 + 1) & 0xFF; }

static void mostrar_texto(const char *nombre, const unsigned char *t) {
    char buf[40];
    int n = 0;
    while (n < 39 && t[n] != 0xFF && t[n]) {
        buf[n] = (char)t[n];
        n++;
    }
    buf[n] = 0;
    bios_printf("%s: %s (%s)\n", nombre, buf, (uint32_t)t >= 0x81000000u ? "propio" : "juego");
}

int main(void) {
    int total = cartas_total();
    bios_printf("cartas: %d\n", total);

    for (int c = 0; c < total; c++) {
        estadistica_escribir(c, valor_estadistica(c));
        orden_escribir(c, valor_orden(c));
        nivel_escribir(c, valor_nivel(c));
    }
    int malas = 0;
    uint32_t suma = 0, suma_ram = 0;
    for (int c = 0; c < total; c++) {
        uint32_t e = estadistica_leer(c), o = orden_leer(c), n = nivel_leer(c);
        malas += e != valor_estadistica(c) || o != valor_orden(c) || n != valor_nivel(c);
        suma = suma * 31 + e + o + n;
        if (c < 722) suma_ram = suma_ram * 31 + estadistica_ram(c) + orden_ram(c) + nivel_ram(c);
    }
    /* Moved, the writes went to the extended memory and the RAM copies kept what
     * was there at boot (zero); in place, both paths see the same bytes. */
    int movidas = estadistica_ram(5) != estadistica_leer(5);
    bios_printf("tablas movidas: %d\n", movidas);
    bios_printf("tablas: suma %08x, en la ram %08x\n", suma, suma_ram);
    prueba_verificar(malas == 0, "cada carta se lee como se escribió");
    prueba_verificar(movidas ? suma_ram == 0 : suma_ram == suma, "la copia en la ram");

    bios_printf("válidas: %d %d %d %d, antes del fin: %d %d %d\n", carta_valida(0), carta_valida(total - 1),
                carta_valida(total), carta_valida(-1), carta_antes_del_fin(total - 1), carta_antes_del_fin(total),
                carta_antes_del_fin(-1));
    prueba_verificar(carta_valida(total - 1) && !carta_valida(total) && !carta_valida(-1), "límite sin signo");
    prueba_verificar(carta_antes_del_fin(total - 1) && !carta_antes_del_fin(total) && carta_antes_del_fin(-1),
                     "límite con signo");

    mostrar_texto("texto 3", texto_leer(3));
    mostrar_texto("texto 7", texto_leer(7));
    int tres = 3;
    mostrar_texto("texto retardado", texto_retardado(&tres, 7));
    prueba_verificar(texto_leer(3) == textos_juego[3], "texto sin sustituto");
    return prueba_fin();
}
