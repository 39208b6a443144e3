// The engine's one diagnostic log: lines on standard error, filtered by level.
#pragma once

extern int registro_nivel;  // highest level printed; --log sets it unclamped

void registro_escribir(int nivel, const char *etiqueta, const char *formato, ...)
    __attribute__((format(printf, 3, 4)));

// Each file declares `static const char ETIQUETA[] = "...";` and logs with REG, which
// tests the level before any formatting work.
#define REG(n, ...)                                                    \
    do {                                                               \
        if ((n) <= registro_nivel) registro_escribir((n), ETIQUETA, __VA_ARGS__); \
    } while (0)
