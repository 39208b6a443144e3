// The BIOS's string, memory, number, sorting, heap and printf functions (A0 table).
#include <cstdio>
#include <cstring>

#include "nucleo/bios.h"
#include "nucleo/bus.h"

enum : uint32_t { A0 = 4, A1 = 5, A2 = 6, A3 = 7, V0 = 2 };

bool bios_biblioteca(CpuContexto *ctx, uint32_t numero) { return false; }

static uint32_t argumento_printf(CpuContexto *ctx, int &k) {
    int i = k++;
    if (i < 3) return ctx->r[A1 + i];
    return bus_leer32(ctx, ctx->r[CPU_SP] + 16 + 4 * (uint32_t)(i - 3));
}

int bios_printf(CpuContexto *ctx) {
    char salida[1024];
    size_t n = 0;
    int k = 0;
    uint32_t p = ctx->r[A0];
    auto agregar = [&](const char *s, size_t l) {
        for (size_t i = 0; i < l && n < 1023; i++) salida[n++] = s[i];
    };
    for (;;) {
        if (n >= 960) break;
        char c = (char)bus_leer8(ctx, p++);
        if (!c) break;
        if (c != '%') {
            agregar(&c, 1);
            continue;
        }
        char banderas[8];
        int nb = 0;
        c = (char)bus_leer8(ctx, p++);
        while (c && strchr("-+ #0", c)) {
            if (nb < 7) banderas[nb++] = c;
            c = (char)bus_leer8(ctx, p++);
        }
        banderas[nb] = 0;
        int ancho = -1, precision = -1;
        if (c == '*') {
            int32_t v = (int32_t)argumento_printf(ctx, k);
            ancho = v < 0 ? -1 : v;
            c = (char)bus_leer8(ctx, p++);
        } else {
            while (c >= '0' && c <= '9') {
                ancho = (ancho < 0 ? 0 : ancho) * 10 + (c - '0');
                if (ancho > 1000) ancho = 1000;
                c = (char)bus_leer8(ctx, p++);
            }
        }
        if (c == '.') {
            c = (char)bus_leer8(ctx, p++);
            if (c == '*') {
                int32_t v = (int32_t)argumento_printf(ctx, k);
                precision = v < 0 ? -1 : v;
                c = (char)bus_leer8(ctx, p++);
            } else {
                precision = 0;
                while (c >= '0' && c <= '9') {
                    precision = precision * 10 + (c - '0');
                    if (precision > 1000) precision = 1000;
                    c = (char)bus_leer8(ctx, p++);
                }
            }
        }
        if (ancho > 200) ancho = 200;
        if (precision > 200) precision = 200;
        while (c == 'h' || c == 'l') c = (char)bus_leer8(ctx, p++);
        if (!c) break;
        char formato[32], pieza[512];
        int l = 0;
        char conv = c == 'p' ? 'x' : c;
        if (strchr("diuxXocs", conv)) {
            int f = snprintf(formato, sizeof formato, "%%%s", banderas);
            if (ancho >= 0) f += snprintf(formato + f, sizeof formato - f, "%d", ancho);
            if (precision >= 0) f += snprintf(formato + f, sizeof formato - f, ".%d", precision);
            snprintf(formato + f, sizeof formato - f, "%c", conv);
            uint32_t v = argumento_printf(ctx, k);
            if (conv == 'd' || conv == 'i')
                l = snprintf(pieza, sizeof pieza, formato, (int)(int32_t)v);
            else if (conv == 'c')
                l = snprintf(pieza, sizeof pieza, formato, (int)(uint8_t)v);
            else if (conv == 's') {
                char texto[256];
                bios_texto_de_juego(ctx, v, texto, sizeof texto);
                l = snprintf(pieza, sizeof pieza, formato, texto);
            } else
                l = snprintf(pieza, sizeof pieza, formato, (unsigned)v);
        } else if (conv == '%') {
            pieza[0] = '%';
            l = 1;
        } else {
            pieza[0] = '%';
            pieza[1] = conv;
            l = 2;
        }
        if (l > 511) l = 511;
        if (l > 0) agregar(pieza, (size_t)l);
    }
    for (size_t i = 0; i < n; i++) bios_tty_caracter((unsigned char)salida[i]);
    return (int)n;
}

