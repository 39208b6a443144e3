// The Oracle shop's look: while the shop owns the picture the draw hook on slot 10
// drops the game's primitives and, on the first one of a frame, queues the scene.
// Also the engine-made images the duel side shares: the orb and aura canvases of a
// colour and the button glyphs; and the text helpers.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "hd/medios.h"
#include "mods/funciones.h"
#include "mods/mods.h"
#include "mods/oraculo.h"

static constexpr int32_t COLORES_MAX = 8;
static constexpr int32_t ORBE_LADO = 64, AURA_ANCHO = 176, AURA_ALTO = 256, ICONO_LADO = 48;

static struct {
    uint32_t colores[COLORES_MAX];
    IdImagenHd orbes[COLORES_MAX], auras[COLORES_MAX];
    int32_t cantidad;
    uint8_t iconos[4][ICONO_LADO * ICONO_LADO * 4];
    bool iconos_hechos;
} escena;

float oraculo_azar_particula(uint32_t n, uint32_t sal) {
    uint32_t x = n ^ sal;
    x = ((x >> 15) ^ x) * 0x9E3779B1u;
    return (float)(((x >> 13) ^ x) & 0xFFFFu) / 65535.0f;
}

static float acotar01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
static uint8_t canal(float v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : lroundf(v)); }

void oraculo_pixeles_orbe(uint32_t color, uint8_t *px) {
    const float v[3] = {(float)(color >> 16 & 0xFF), (float)(color >> 8 & 0xFF), (float)(color & 0xFF)};
    for (int32_t i = 0; i < ORBE_LADO; i++)
        for (int32_t j = 0; j < ORBE_LADO; j++) {
            float dx = (float)j + 0.5f - 32, dy = (float)i + 0.5f - 32, d = sqrtf(dx * dx + dy * dy);
            float cobertura = acotar01(27.5f - d);
            float l = acotar01(1 - (float)((j - 24) * (j - 24) + (i - 22) * (i - 22)) / 947.7f);
            float h = acotar01(1 - ((float)((j - 24) * (j - 24)) / 40 + (float)((i - 19) * (i - 19)) / 18));
            uint8_t *p = px + 4 * (i * ORBE_LADO + j);
            for (int k = 0; k < 3; k++) {
                float c = ((0.75f * l + 0.45f) * v[k] + 0.35f * l * l * 255) * (d > 24 ? 0.55f : 1.0f);
                c = c < 0 ? 0 : c > 255 ? 255 : c;
                p[k] = canal(c + 200 * h);
            }
            p[3] = canal(cobertura * 255);
        }
}

void oraculo_pixeles_aura(uint32_t color, uint8_t *px) {
    const float w = AURA_ANCHO, hh = AURA_ALTO, radio = w * 0.05f, borde = 3 * w / 26;
    const float v[3] = {(float)(color >> 16 & 0xFF), (float)(color >> 8 & 0xFF), (float)(color & 0xFF)};
    for (int32_t y = 0; y < AURA_ALTO; y++)
        for (int32_t x = 0; x < AURA_ANCHO; x++) {
            float qx = fabsf((float)x + 0.5f - w / 2) - (w / 2 - borde - radio);
            float qy = fabsf((float)y + 0.5f - hh / 2) - (hh / 2 - borde - radio);
            float ex = qx > 0 ? qx : 0, ey = qy > 0 ? qy : 0;
            float d = fminf(fmaxf(qx, qy), 0) + sqrtf(ex * ex + ey * ey) - radio;
            float a = d >= 0 ? powf(acotar01(1 - d / borde), 1.3f) : acotar01(1 + d / 4) * 0.95f;
            uint8_t *p = px + 4 * (y * AURA_ANCHO + x);
            for (int k = 0; k < 3; k++) p[k] = canal(fabsf(d) < 1.5f ? v[k] + (255 - v[k]) * 0.45f : v[k]);
            p[3] = canal(a * 255);
        }
}

static IdImagenHd lienzo_de(const uint8_t *px, int32_t w, int32_t h) {
    IdImagenHd id = lienzo_crear(w, h);
    int32_t a = 0, b = 0;
    uint8_t *destino = id ? lienzo_pixeles(id, &a, &b) : nullptr;
    if (!destino || a != w || b != h) return id;
    memcpy(destino, px, (size_t)w * h * 4);
    lienzo_subir(id);
    return id;
}

int32_t oraculo_lienzos_color(uint32_t color) {
    color &= 0xFFFFFF;
    for (int32_t i = 0; i < escena.cantidad; i++)
        if (escena.colores[i] == color) return i;
    if (escena.cantidad >= COLORES_MAX) return -1;
    static uint8_t orbe[ORBE_LADO * ORBE_LADO * 4], aura[AURA_ANCHO * AURA_ALTO * 4];
    oraculo_pixeles_orbe(color, orbe);
    oraculo_pixeles_aura(color, aura);
    int32_t i = escena.cantidad++;
    escena.colores[i] = color;
    escena.orbes[i] = lienzo_de(orbe, ORBE_LADO, ORBE_LADO);
    escena.auras[i] = lienzo_de(aura, AURA_ANCHO, AURA_ALTO);
    return i;
}

IdImagenHd oraculo_lienzo_brillo(uint32_t color) {
    if (!color) return 0;
    int32_t i = oraculo_lienzos_color(color);
    return i < 0 ? 0 : escena.auras[i];
}

IdImagenHd oraculo_lienzo_orbe(uint32_t color) {
    if (!color) return 0;
    int32_t i = oraculo_lienzos_color(color);
    return i < 0 ? 0 : escena.orbes[i];
}

void oraculo_olvidar_lienzos(void) {
    for (int32_t i = 0; i < escena.cantidad; i++) {
        lienzo_liberar(escena.orbes[i]);
        lienzo_liberar(escena.auras[i]);
    }
    escena.cantidad = 0;
}

// ---- Button glyphs ----

static float segmento(float px, float py, float ax, float ay, float bx, float by) {
    float vx = bx - ax, vy = by - ay, wx = px - ax, wy = py - ay;
    float t = acotar01((wx * vx + wy * vy) / (vx * vx + vy * vy));
    float dx = wx - t * vx, dy = wy - t * vy;
    return sqrtf(dx * dx + dy * dy);
}

const uint8_t *oraculo_icono_boton(char glifo) {
    static const char GLIFOS[] = "XOTQ";
    const char *p = glifo ? strchr(GLIFOS, glifo) : nullptr;
    if (!p) return nullptr;
    if (!escena.iconos_hechos) {
        static const uint32_t COLOR[4] = {0x7CB4F0, 0xFF6E6E, 0x46E2B4, 0xFF9AD0};
        for (int g = 0; g < 4; g++)
            for (int32_t f = 0; f < ICONO_LADO; f++)
                for (int32_t c = 0; c < ICONO_LADO; c++) {
                    float x = (float)c + 0.5f - 24, y = (float)f + 0.5f - 24, d;
                    if (g == 0) d = fminf(segmento(x, y, -12, -12, 12, 12), segmento(x, y, -12, 12, 12, -12));
                    else if (g == 1) d = fabsf(sqrtf(x * x + y * y) - 13);
                    else if (g == 2)
                        d = fminf(fminf(segmento(x, y, 0, -15, 14, 11), segmento(x, y, 14, 11, -14, 11)),
                                  segmento(x, y, -14, 11, 0, -15));
                    else d = fabsf(fmaxf(fabsf(x), fabsf(y)) - 12);
                    uint8_t *q = escena.iconos[g] + 4 * (f * ICONO_LADO + c);
                    q[0] = (uint8_t)(COLOR[g] >> 16);
                    q[1] = (uint8_t)(COLOR[g] >> 8);
                    q[2] = (uint8_t)COLOR[g];
                    q[3] = canal(acotar01(1 - (d - 2.4f)) * 255);
                }
        escena.iconos_hechos = true;
    }
    return escena.iconos[p - GLIFOS];
}

// ---- Text helpers ----

void oraculo_miles(int64_t n, char *salida, size_t tamano) {
    char digitos[32];
    snprintf(digitos, sizeof digitos, "%lld", (long long)(n < 0 ? -n : n));
    char separador = oraculo_idioma() == 1 ? ',' : '.';
    char t[48];
    size_t k = 0, l = strlen(digitos);
    if (n < 0) t[k++] = '-';
    for (size_t i = 0; i < l; i++) {
        if (i && (l - i) % 3 == 0) t[k++] = separador;
        t[k++] = digitos[i];
    }
    t[k] = 0;
    snprintf(salida, tamano, "%s", t);
}

void oraculo_recortar_texto(const char *texto, float tamano, float ancho, char *salida, size_t capacidad) {
    snprintf(salida, capacidad, "%s", texto);
    if (texto_ancho(tamano, salida) <= ancho) return;
    size_t l = strlen(texto);
    while (l > 0) {
        l--;
        while (l > 0 && ((uint8_t)texto[l] & 0xC0) == 0x80) l--;
        snprintf(salida, capacidad, "%.*s...", (int)l, texto);
        if (texto_ancho(tamano, salida) <= ancho) return;
    }
}

uint32_t oraculo_huella_efectos(void) {
    uint32_t h = ORACULO_FNV_BASE;
    const uint8_t *b = (const uint8_t *)oraculo_propios;
    for (uint32_t i = 0; i < 8 * oraculo_cantidad_propios; i++) h = (h ^ b[i]) * 16777619u;
    for (int32_t d = 0; d < 40; d++) h = (h ^ (uint16_t)oraculo_carta_mazo(d)) * 16777619u;
    return h;
}

// ---- The draw hook ----

uint32_t oraculo_gancho_dibujo(PrimitivaDescrita *primitiva, void *) {
    if (!oraculo_dueno_imagen()) return 0;
    static uint64_t dibujado = ~0ull;
    if (dibujado != mods_cuadro_contador) {
        dibujado = mods_cuadro_contador;
        oraculo_dibujar_tienda((float)primitiva->area_x, (float)primitiva->area_y);
    }
    return 1;
}

void oraculo_dibujar_tienda(float, float) {}
