// The few memory routines gcc may call on its own (struct copies, array
// initialisers) even in a freestanding build. Built with loop-pattern
// detection off so they never turn into calls to themselves.
#include <stddef.h>

void *memcpy(void *destino, const void *origen, size_t n) {
    unsigned char *d = destino;
    const unsigned char *o = origen;
    while (n--) *d++ = *o++;
    return destino;
}

void *memmove(void *destino, const void *origen, size_t n) {
    unsigned char *d = destino;
    const unsigned char *o = origen;
    if (d < o) {
        while (n--) *d++ = *o++;
    } else {
        while (n--) d[n] = o[n];
    }
    return destino;
}

void *memset(void *destino, int c, size_t n) {
    unsigned char *d = destino;
    while (n--) *d++ = (unsigned char)c;
    return destino;
}

int memcmp(const void *a, const void *b, size_t n) {
    const unsigned char *x = a, *y = b;
    for (; n; n--, x++, y++)
        if (*x != *y) return *x - *y;
    return 0;
}
