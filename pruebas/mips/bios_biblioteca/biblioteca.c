// The BIOS string, memory, number, sorting and heap functions called through the
// A0 vector, as a game calls them: stack arguments, nested comparison routines,
// a heap in the program's own memory.
#include "comun/bios.h"
#include "comun/bios_biblioteca.h"
#include "comun/prueba.h"

// Runs groups of checks in a fixed order from main, handing each comparison and its label to
// prueba_verificar and returning what prueba_fin gives. Most groups keep their data in locals, so
// they stand apart. The sorting group also counts comparison callbacks in a static counter, and
// the heap group carves its blocks from one static array, where each step depends on the blocks
// left by the step before.
static int textos_iguales(const char *a, const char *b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

static void numeros(void) {
    static const char t1[] = " -0x1F";
    char *fin = 0;
    // The 0x prefix overrides the base 10 argument. Six characters are consumed, the space and
    // sign included, so fin lands on the terminator.
    prueba_verificar(bios_strtol(t1, &fin, 10) == -31 && fin == t1 + 6, "strtol_prefijo_hex_y_signo");
    // Read as plain base 16, 0b101 would be 0xB101; the expected 5 shows that the binary prefix
    // wins.
    prueba_verificar(bios_strtoul("0b101", 0, 16) == 5, "strtoul_prefijo_binario_manda");
    prueba_verificar(bios_atoi("017") == 15 && bios_atol("-017") == -15, "atoi_cero_es_octal");
    prueba_verificar(bios_strtol("o17", 0, 10) == 15, "strtol_o_es_octal");
    prueba_verificar(bios_atoi("+5") == 0, "atoi_sin_mas");
    prueba_verificar(bios_todigit('#') == 9999999 && bios_todigit('z') == 35, "todigit");
    // The most negative int has no positive counterpart, so labs returns it unchanged. It is
    // written as a subtraction because 2147483648 does not fit in an int.
    prueba_verificar(bios_abs(-7) == 7 && bios_labs(-2147483647 - 1) == -2147483647 - 1, "abs");
    static const char t2[] = "123x";
    int r = 0;
    prueba_verificar(bios_atob(t2, &r) == t2 + 3 && r == 123, "atob_fin_y_valor");
}

static void textos(void) {
    static const char alto[] = {(char)0x80, 0}, bajo[] = {0x7F, 0};
    // As signed chars 0x80 is -128 and sorts below 127; an unsigned comparison would give the
    // opposite sign.
    prueba_verificar(bios_strcmp(alto, bajo) < 0 && bios_strcmp("abc", "abc") == 0, "strcmp_con_signo");
    prueba_verificar(bios_strncmp("abcx", "abcy", 3) == 0 && bios_strncmp("b", "a", 1) == 1, "strncmp");
    char b[16];
    bios_strcpy(b, "ab");
    bios_strcat(b, "cd");
    bios_strncat(b, "efgh", 2);
    prueba_verificar(textos_iguales(b, "abcdef") && bios_strlen(b) == 6, "strcpy_strcat_strncat");
    // The z filler makes the padding visible: strncpy with 5 must write a, b and three zeros,
    // leaving b[5] alone.
    for (int i = 0; i < 8; i++) b[i] = 'z';
    prueba_verificar(bios_strncpy(b, "ab", 5) == b && b[1] == 'b' && b[2] == 0 && b[4] == 0 && b[5] == 'z',
                     "strncpy_rellena");
    static const char s[] = "banana";
    prueba_verificar(bios_strchr(s, 'n') == s + 2 && bios_strrchr(s, 'n') == s + 4 && bios_index(s, 0) == s + 6 &&
                         bios_rindex(s, 'x') == 0,
                     "strchr_strrchr");
    prueba_verificar(bios_strpbrk(s, "xn") == s + 2 && bios_strspn(s, "ab") == 2 && bios_strcspn(s, "n") == 2,
                     "strpbrk_strspn_strcspn");
    prueba_verificar(bios_strstr(s, "nan") == s + 2 && bios_strstr(s, "") == s && bios_strstr(s, "nab") == 0,
                     "strstr");
    prueba_verificar(bios_toupper('q') == 'Q' && bios_tolower('Q') == 'q' && bios_toupper('1') == '1', "mayusculas");

    static char lista[] = "a,,b";
    // The three calls run before any result is checked, so the first token must survive the later
    // calls. The empty field between the commas is skipped.
    char *t1 = bios_strtok(lista, ","), *t2 = bios_strtok(0, ","), *t3 = bios_strtok(0, ",");
    prueba_verificar(t1 && textos_iguales(t1, "a") && t2 && textos_iguales(t2, "b") && !t3 &&
                         textos_iguales(lista, "a,,b"),
                     "strtok_copia_del_nucleo");
    // A separator at the very start does yield an empty token, unlike the doubled one in the
    // middle above.
    char *v = bios_strtok(",x", ",");
    prueba_verificar(v && *v == 0 && textos_iguales(bios_strtok(0, ","), "x"), "strtok_vacio_primero");
}

static void memoria(void) {
    prueba_verificar(bios_memcmp("abcd", "abxy", 4) == 'd' - 'y' && bios_bcmp("ab", "ab", 2) == 0, "memcmp_par_siguiente");
    unsigned char m[32];
    // Each byte holds its own index, so after the move m[20] tells a copied 4 from its old 20.
    for (int i = 0; i < 32; i++) m[i] = (unsigned char)i;
    bios_memmove(m + 16, m, 4);
    // Apart, the console copies one byte more: offset 4 of the source too.
    prueba_verificar(m[16] == 0 && m[19] == 3 && m[20] == 4 && m[21] == 21, "memmove_un_byte_mas");
    for (int i = 0; i < 32; i++) m[i] = 0xEE;
    bios_memset(m, 'k', 3);
    bios_bzero(m + 3, 2);
    prueba_verificar(m[2] == 'k' && m[3] == 0 && m[4] == 0 && m[5] == 0xEE, "memset_bzero");
    unsigned char d[8] = {0};
    prueba_verificar(bios_memcpy(d, "xyz", 3) == d && d[2] == 'z' && bios_bcopy("pq", d, 2) != 0 && d[1] == 'q',
                     "memcpy_bcopy");
    prueba_verificar(bios_memchr("hola", 'l', 4) != 0 && bios_memchr("hola", 'l', 2) == 0, "memchr");
    bios_srand(1);
    prueba_verificar(bios_rand() == 16838, "rand_tras_srand");
}

static int llamadas;
static int comparar_enteros(const void *a, const void *b) {
    llamadas++;
    int x = *(const int *)a, y = *(const int *)b;
    // Comparing instead of subtracting keeps the sign right even where x - y would overflow.
    return x < y ? -1 : x > y;
}

struct Registro {  // 3 bytes
    char clave;
    char nombre[2];
};

static int comparar_registros(const void *a, const void *b) {
    return ((const struct Registro *)a)->clave - ((const struct Registro *)b)->clave;
}

static void ordenar(void) {
    int v[20];
    // 7919 leaves 7 modulo 23, so the 20 values are distinct, unsorted and within -11 to 11: 0, 1,
    // 2 give -11, -4, 3.
    for (int i = 0; i < 20; i++) v[i] = (i * 7919) % 23 - 11;
    bios_qsort(v, 20, sizeof v[0], comparar_enteros);
    int orden = llamadas > 0;
    for (int i = 1; i < 20; i++) orden &= v[i - 1] <= v[i];
    prueba_verificar(orden, "qsort_enteros");
    int encontrados = 1;
    for (int i = 0; i < 20; i++) encontrados &= bios_bsearch(&v[i], v, 20, sizeof v[0], comparar_enteros) != 0;
    // Above the largest possible element, 11, so both searches must miss it.
    int falta = 100;
    prueba_verificar(encontrados && !bios_bsearch(&falta, v, 20, sizeof v[0], comparar_enteros), "bsearch");
    int clave = v[13];
    int *p = bios_lsearch(&clave, v, 20, sizeof v[0], comparar_enteros);
    prueba_verificar(p && *p == clave && !bios_lsearch(&falta, v, 20, sizeof v[0], comparar_enteros), "lsearch");

    // Odd-sized elements are swapped byte by byte.
    struct Registro r[5] = {{4, "d"}, {2, "b"}, {5, "e"}, {1, "a"}, {3, "c"}};
    bios_qsort(r, 5, sizeof r[0], comparar_registros);
    int bien = 1;
    // Key and letter must still match after sorting, 1 with a up to 5 with e, which shows that
    // whole records moved.
    for (int i = 0; i < 5; i++) bien &= r[i].clave == i + 1 && r[i].nombre[0] == 'a' + i;
    prueba_verificar(bien, "qsort_registros");
}

// Declared as words so that the heap starts aligned and block headers can be read by index.
static unsigned monticulo[256];

static void memoria_dinamica(void) {
    bios_init_heap(monticulo, sizeof monticulo);
    unsigned *a = bios_malloc(0);
    // One header word precedes each block and holds its size; the low bit, clear here, is set once
    // the block is freed.
    prueba_verificar(a == monticulo + 1 && a[-1] == 4, "malloc_cero_da_cuatro");
    char *b = bios_malloc(10), *c = bios_malloc(20), *d = bios_malloc(8);
    // 10 rounds up to 12, and the 4-byte header of c follows, so c starts 16 bytes after b.
    prueba_verificar(b && c && d && b + 12 + 4 == c, "malloc_seguidos");
    bios_free(b);
    bios_free(c);
    char *e = bios_malloc(30);  // fits only in the merged space of b and c
    // Joining 12 and 20 bytes also reclaims the header between them: 36 bytes, enough for 30
    // rounded up to 32.
    prueba_verificar(e == b, "free_funde_vecinos");
    unsigned char *f = bios_calloc(4, 5);
    int ceros = f != 0;
    for (int i = 0; f && i < 20; i++) ceros &= f[i] == 0;
    prueba_verificar(ceros, "calloc_pone_ceros");
    bios_memcpy(d, "1234567", 8);
    char *g = bios_realloc(d, 64);
    // The old header is still readable after the move because the heap is a static array.
    prueba_verificar(g && g != d && textos_iguales(g, "1234567") && (((unsigned *)d)[-1] & 1), "realloc_copia_y_libera");
    prueba_verificar(bios_malloc(4096) == 0, "malloc_sin_sitio");
    // Starts the heap over and drops the earlier blocks. A header and the minimum 4 bytes need 8,
    // more than the 6 given.
    bios_init_heap(monticulo, 6);
    prueba_verificar(bios_malloc(0) == 0, "heap_de_seis_vacio");
}

static void formato(void) {
    // Seven arguments: the last four come from the stack.
    int n = bios_printf("%d %s %c %x %u %i %o\n", -5, "dos", 'c', 0xAB, 7u, 8, 8);
    prueba_verificar(n == 19, "printf_argumentos_de_pila");  // "-5 dos c ab 7 8 10\n"
    const char *volatile flotante = "%5.2f\n";  // out of reach of the format check
    prueba_verificar(bios_printf(flotante, 1) == 3, "printf_sin_coma_flotante");
}

int main(void) {
    numeros();
    textos();
    memoria();
    ordenar();
    memoria_dinamica();
    formato();
    return prueba_fin();
}
