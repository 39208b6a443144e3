// The wait view's spectator form: the duel's label and both duelists' names as the
// online duel hands them over, and the text fitted into a width that its picture uses.
#include <cstdio>
#include <cstring>

#include "hd/medios.h"
#include "red/pantallas/pantallas.h"

namespace {

struct VistaEspectador {
    int32_t retraso;
    char nombre[2][40];
    char titulo[96];
};
VistaEspectador vista;

// Letters for U+00C0..U+00FF; '0' drops the character (× and ÷).
const char LETRAS[] = "AAAAAAACEEEEIIIIDNOOOOO0OUUUUYTsaaaaaaaceeeeiiiidnooooo0ouuuuyty";
const uint16_t CONSERVADAS[] = {0xC1, 0xC9, 0xCD, 0xD1, 0xD3, 0xDA, 0xE1, 0xE9, 0xED, 0xF1, 0xF3, 0xFA, 0xFC};

size_t largo_utf8(unsigned char c) { return c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1; }

// The last whole character before n.
size_t atras(const char *t, size_t n) {
    if (!n) return 0;
    do n--;
    while (n && ((unsigned char)t[n] & 0xC0) == 0x80);
    return n;
}

void copiar_nombre(char *d, const char *s) { snprintf(d, 40, "%s", s ? s : ""); }

}  // namespace

void espera_espectador(int32_t retraso, const char *nombre1, const char *nombre2) {
    espera_espectador(1);
    vista.retraso = retraso;
    copiar_nombre(vista.nombre[0], nombre1);
    copiar_nombre(vista.nombre[1], nombre2);
    size_t n = strlen(vista.nombre[0]);
    if (n && !strcmp(vista.nombre[0], vista.nombre[1]) && n + 6 <= sizeof vista.nombre[0]) {
        strcat(vista.nombre[0], " (1P)");
        strcat(vista.nombre[1], " (2P)");
    }
}

void espera_titulo_espectador(const char *texto) {
    char *t = vista.titulo;
    size_t o = 0;
    const unsigned char *p = (const unsigned char *)(texto ? texto : "");
    while (*p && o < 93) {
        unsigned char c = *p;
        if (c < 0x80) {
            p++;
            if (c < 0x20 || c > 0x7E || (c == ' ' && (!o || t[o - 1] == ' '))) continue;
            t[o++] = (char)c;
            continue;
        }
        size_t k = largo_utf8(c), i = 1;
        while (i < k && (p[i] & 0xC0) == 0x80) i++;
        if (i < k || k == 1) {  // a broken sequence: its bytes go one by one
            p++;
            continue;
        }
        if (k == 2) {
            uint32_t u = (uint32_t)(c & 0x1F) << 6 | (p[1] & 0x3F);
            bool conservada = false;
            for (uint16_t x : CONSERVADAS) conservada = conservada || x == u;
            if (conservada && o + 2 <= 93) {
                t[o++] = (char)p[0];
                t[o++] = (char)p[1];
            } else if (!conservada && u >= 0xC0 && u <= 0xFF && LETRAS[u - 0xC0] != '0') {
                t[o++] = LETRAS[u - 0xC0];
            }
        }
        p += k;
    }
    while (o && t[o - 1] == ' ') o--;
    t[o] = 0;
    if (o <= 4 || texto_ancho(7.5f, t) <= 148) return;
    for (size_t base = o;;) {
        base = atras(t, base);
        memcpy(t + base, "...", 4);
        if (texto_ancho(7.5f, t) <= 148 || base < 5) return;
    }
}

float espera_texto_ajustado(IdImagenHd lienzo, float x, float y, float ancho_max, float tamano, uint32_t color,
                            int32_t alfa, const char *texto) {
    char t[220];
    snprintf(t, sizeof t, "%s", texto ? texto : "");
    float tam = tamano;
    while (texto_ancho(tam, t) > ancho_max && tam > 0.85f * tamano) tam -= 0.25f;
    size_t n = strlen(t);
    if (texto_ancho(tam, t) > ancho_max && n >= 4) {
        for (size_t base = n; base > 0;) {
            base = atras(t, base);
            memcpy(t + base, "...", 4);
            if (texto_ancho(tam, t) <= ancho_max) break;
        }
    }
    return texto_dibujar(lienzo, x, y + (tamano - tam) / 2, tam, color, alfa, t);
}

void espera_espectador_prueba_leer(int32_t *retraso, const char **nombre1, const char **nombre2, const char **titulo) {
    if (retraso) *retraso = vista.retraso;
    if (nombre1) *nombre1 = vista.nombre[0];
    if (nombre2) *nombre2 = vista.nombre[1];
    if (titulo) *titulo = vista.titulo;
}
