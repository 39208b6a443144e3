/* Program for the translated build: the same results translated, interpreted and
 * compared. Loops, recursion, a jump table, calls through pointers, tail calls,
 * division, unaligned words, a function rewritten in RAM, a load read in its delay
 * slot, and a longjmp that resumes the guest elsewhere. It runs for about 25
 * frames so that state saves, VBlanks and the per-frame checks all happen. */
#include "comun/bios.h"
#include "comun/prueba.h"

int cambiante(void);
int carga_retardada(const int *p, int a1);
int mi_setjmp(int *buffer);
void mi_longjmp(int *buffer, int valor) __attribute__((noreturn));

unsigned llamadas_doble;
static volatile unsigned sumidero;

int __attribute__((noinline)) doble(int x) {  /* the named hook "prueba.doble" */
    llamadas_doble++;
    return 2 * x;
}

static int __attribute__((noinline)) fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static int __attribute__((noinline)) elegir(int k, int x) {
    switch (k) {  /* dense: a jump table */
    case 0: return x + 1;
    case 1: return x * 3;
    case 2: return x - 7;
    case 3: return x ^ 0x55;
    case 4: return x << 2;
    case 5: return x >> 1;
    case 6: return -x;
    case 7: return x & 0xF0;
    default: return 0;
    }
}

static int suma(int a, int b) { return a + b; }
static int resta(int a, int b) { return a - b; }
static int producto(int a, int b) { return a * b; }
static int (*const operaciones[3])(int, int) = {suma, resta, producto};

int __attribute__((noinline)) aplicar(int k, int a, int b) { return operaciones[k % 3](a, b); }

static int __attribute__((noinline)) cola(int x) { return elegir(x & 7, x); }  /* a tail call */

static unsigned __attribute__((noinline)) dividir(unsigned a, unsigned b, int c, int d) {
    return a / b + a % b + (unsigned)(c / d) + (unsigned)(c % d);
}

struct __attribute__((packed)) Empacado {
    unsigned char c;
    unsigned w;
    unsigned short h;
};
static struct Empacado empacados[4];

static unsigned __attribute__((noinline)) desalineados(void) {
    unsigned t = 0;
    for (int i = 0; i < 4; i++) {
        empacados[i].c = (unsigned char)i;
        empacados[i].w = 0x11223344u * (unsigned)(i + 1);
        empacados[i].h = (unsigned short)(0xABCD + i);
    }
    for (int i = 0; i < 4; i++) t = t * 31 + empacados[i].w + empacados[i].h + empacados[i].c;
    return t;
}

static unsigned __attribute__((noinline)) paso(unsigned x) { return x * 1103515245u + 12345u; }

/* About 25 frames of guest time, with a call in every round (safe points). */
static unsigned __attribute__((noinline)) largo(void) {
    unsigned x = 1;
    for (int i = 0; i < 600000; i++) {
        x = paso(x);
        if ((x & 0xFFF) == 0) sumidero = x;
    }
    return x;
}

static int buffer_salto[12];

static void __attribute__((noinline)) profundo(int n) {
    if (n > 0) profundo(n - 1);
    else mi_longjmp(buffer_salto, 7);
    sumidero = (unsigned)n;
}

static int __attribute__((noinline)) saltar(void) {
    int v = mi_setjmp(buffer_salto);
    if (v == 0) profundo(3);
    return v;
}

int main(void) {
    prueba_verificar(fib(15) == 610, "recursión");
    int t = 0;
    for (int k = 0; k < 9; k++) t = t * 7 + elegir(k, 100 + k);
    bios_printf("tabla de saltos: %d\n", t);
    prueba_verificar(elegir(3, 0x0F) == 0x5A && elegir(8, 5) == 0, "tabla de saltos");
    prueba_verificar(aplicar(0, 5, 3) == 8 && aplicar(1, 5, 3) == 2 && aplicar(2, 5, 3) == 15, "punteros");
    prueba_verificar(cola(13) == 6 && cola(6) == -6, "llamada en cola");
    bios_printf("cola: %d %d\n", cola(13), cola(6));
    prueba_verificar(dividir(1000, 7, -1000, 7) == 142u + 6u + (unsigned)-142 + (unsigned)-6, "división");
    bios_printf("desalineados: %08x\n", desalineados());
    int doblado = doble(21);
    bios_printf("doble: %d (%u)\n", doblado, llamadas_doble);
    int datos[2] = {100, 1000};
    prueba_verificar(carga_retardada(datos, 5) == 105, "carga retardada");

    prueba_verificar(cambiante() == 1, "función original");
    unsigned x = largo();
    bios_printf("largo: %08x\n", x);
    /* li v0, 2 in place of li v0, 1; the per-frame check has to notice it. */
    *(volatile unsigned *)(void *)cambiante = 0x24020002u;
    unsigned y = largo();
    prueba_verificar(x == y, "largo repetido");
    prueba_verificar(cambiante() == 2, "función cambiada en la RAM");

    prueba_verificar(saltar() == 7, "longjmp");
    return prueba_fin();
}
