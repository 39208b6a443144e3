/*
 * Writes one log line to standard error if its level is at most registro_nivel; the level is
 * clamped to 0..3 only to choose the name.
 */
#include "nucleo/registro.h"

#include <cstdarg>
#include <cstdio>

int registro_nivel = 2;

static const char *const NOMBRES_NIVEL[4] = {"ERROR", "aviso", "info", "detalle"};

void registro_escribir(int nivel, const char *etiqueta, const char *formato, ...) {
    if (nivel > registro_nivel) return;
    int i = nivel < 0 ? 0 : nivel > 3 ? 3 : nivel;
    fprintf(stderr, "[%s] %-6s ", NOMBRES_NIVEL[i], etiqueta ? etiqueta : "");
    va_list ap;
    va_start(ap, formato);
    vfprintf(stderr, formato, ap);
    va_end(ap);
    fputc('\n', stderr);
}
