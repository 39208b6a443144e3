// Touch pad: the state the pump and the overlays share, and the icon atlas its
// buttons, the top bar and the corner indicator draw from. The buttons, their
// layout and the layout editor are not built yet; until then the pad has none.
#include "plataforma/tactil.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

const int32_t TACTIL_ICONOS[20][2] = {
    {128, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128},  // arrow, cross, circle, square, triangle
    {200, 84},  {200, 84},  {200, 84},  {200, 84},               // L1 L2 R1 R2
    {200, 70},  {200, 70},                                       // START SELECT
    {112, 112}, {112, 112}, {112, 112}, {112, 112}, {112, 112},  // x2 x4 sound mute gear
    {220, 80},  {260, 80},  {560, 70},  {112, 112},              // LISTO ORIGINAL title beetle
};

// 5 x 7 bitmap letters; rows top to bottom, the top bit of 5 on the left.
struct LetraTactil {
    char letra;
    uint8_t filas[7];
};
static const LetraTactil LETRAS_TACTIL[] = {
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f}}, {'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}},
    {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}}, {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},
    {'S', {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e}}, {'T', {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'A', {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}}, {'E', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f}},
    {'C', {0x0f, 0x10, 0x10, 0x10, 0x10, 0x10, 0x0f}}, {'x', {0x00, 0x00, 0x11, 0x0a, 0x04, 0x0a, 0x11}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}}, {'I', {0x0e, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'O', {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}}, {'G', {0x0f, 0x10, 0x10, 0x13, 0x11, 0x11, 0x0f}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}}, {'M', {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0a, 0x04}},
    {'B', {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e}},
};

// Whether the point lies on an ink cell of a text centred at (cx, cy).
static bool letras_en(const char *texto, float x, float y, float cx, float cy, float celda) {
    int n = (int)strlen(texto);
    float ox = cx - (6 * n - 1) * celda / 2, oy = cy - 3.5f * celda;
    int col = (int)floorf((x - ox) / celda), fila = (int)floorf((y - oy) / celda);
    if (x < ox || y < oy || fila > 6 || col >= 6 * n || col % 6 == 5) return false;
    char c = texto[col / 6];
    for (const LetraTactil &l : LETRAS_TACTIL)
        if (l.letra == c) return (l.filas[fila] >> (4 - col % 6)) & 1;
    return false;
}

static float distancia_segmento(float px, float py, float ax, float ay, float bx, float by) {
    float dx = bx - ax, dy = by - ay, l = dx * dx + dy * dy;
    float t = l > 0 ? ((px - ax) * dx + (py - ay) * dy) / l : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    float qx = ax + t * dx - px, qy = ay + t * dy - py;
    return sqrtf(qx * qx + qy * qy);
}

// Inside a convex polygon given clockwise or counter-clockwise.
static bool dentro_poligono(float x, float y, const float (*v)[2], int n) {
    int signo = 0;
    for (int i = 0; i < n; i++) {
        const float *a = v[i], *b = v[(i + 1) % n];
        float c = (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
        int s = c > 0 ? 1 : c < 0 ? -1 : 0;
        if (s && signo && s != signo) return false;
        if (s) signo = s;
    }
    return true;
}

static bool altavoz(float x, float y, float w, float h) {
    if (x >= 0.24f * w && x <= 0.36f * w && y >= 0.4f * h && y <= 0.6f * h) return true;
    const float cono[4][2] = {{0.36f * w, 0.4f * h}, {0.5f * w, 0.27f * h}, {0.5f * w, 0.73f * h}, {0.36f * w, 0.6f * h}};
    return dentro_poligono(x, y, cono, 4);
}

void tactil_pintar_icono(float color[4], int indice, float x, float y, float w, float h) {
    color[0] = color[1] = color[2] = color[3] = 0;
    float cx = w / 2, cy = h / 2;
    float d;
    bool disco = indice >= 1 && indice <= 4 ? true : (indice >= 11 && indice <= 15) || indice == 19;
    if (disco) {
        float r = (w < h ? w : h) / 2 - 4;
        d = sqrtf((x - cx) * (x - cx) + (y - cy) * (y - cy)) - r;
    } else {
        float radio = indice == 0 ? 24.0f : (h - 8) / 2;
        float qx = fabsf(x - cx) - (w / 2 - 4 - radio), qy = fabsf(y - cy) - (h / 2 - 4 - radio);
        float ax = qx > 0 ? qx : 0, ay = qy > 0 ? qy : 0, m = qx > qy ? qx : qy;
        d = sqrtf(ax * ax + ay * ay) + (m < 0 ? m : 0) - radio;
    }
    if (d >= 0) return;
    if (d > -4) {
        color[0] = color[1] = 0.7886f, color[2] = 0.81575f, color[3] = 0.9325f;
    } else {
        color[0] = color[1] = 0.044f, color[2] = 0.055f, color[3] = 0.55f;
    }
    static const float BLANCO[3] = {0.97f, 0.97f, 0.99f};
    const float *tinta = nullptr;
    float mezcla = 1.0f;
    float dx = x - cx, dy = y - cy, r = sqrtf(dx * dx + dy * dy);
    switch (indice) {
    case 0: {
        static const float FLECHA[3] = {0.95f, 0.95f, 0.97f};
        const float v[3][2] = {{cx, 0.26f * h}, {0.72f * w, 0.62f * h}, {0.28f * w, 0.62f * h}};
        if (dentro_poligono(x, y, v, 3)) tinta = FLECHA, mezcla = 0.95f;
        break;
    }
    case 1: {
        static const float C[3] = {0.49f, 0.7f, 0.95f};
        float a = 0.32f, b = 0.68f;
        if (distancia_segmento(x, y, a * w, a * h, b * w, b * h) <= 4.5f ||
            distancia_segmento(x, y, b * w, a * h, a * w, b * h) <= 4.5f)
            tinta = C;
        break;
    }
    case 2: {
        static const float C[3] = {1.0f, 0.42f, 0.42f};
        if (fabsf(r - 0.21f * w) <= 4.5f) tinta = C;
        break;
    }
    case 3: {
        static const float C[3] = {1.0f, 0.45f, 0.9f};
        float m = fabsf(dx) > fabsf(dy) ? fabsf(dx) : fabsf(dy);
        if (fabsf(m - 0.19f * w) <= 4.5f) tinta = C;
        break;
    }
    case 4: {
        static const float C[3] = {0.3f, 0.9f, 0.66f};
        const float v[3][2] = {{cx, 0.3f * h}, {0.71f * w, 0.66f * h}, {0.29f * w, 0.66f * h}};
        for (int i = 0; i < 3 && !tinta; i++)
            if (distancia_segmento(x, y, v[i][0], v[i][1], v[(i + 1) % 3][0], v[(i + 1) % 3][1]) <= 4.5f) tinta = C;
        break;
    }
    case 5: case 6: case 7: case 8: case 9: case 10: {
        static const char *const T[6] = {"L1", "L2", "R1", "R2", "START", "SELECT"};
        if (letras_en(T[indice - 5], x, y, cx, cy, floorf(h * 0.42f / 7))) tinta = BLANCO;
        break;
    }
    case 11: case 12: {
        static const float C[3] = {1.0f, 0.83f, 0.33f};
        const float a[3][2] = {{0.3f * w, 0.28f * h}, {0.5f * w, 0.45f * h}, {0.3f * w, 0.62f * h}};
        const float b[3][2] = {{0.5f * w, 0.28f * h}, {0.7f * w, 0.45f * h}, {0.5f * w, 0.62f * h}};
        float celda = floorf(h * 0.15f / 7);
        if (dentro_poligono(x, y, a, 3) || dentro_poligono(x, y, b, 3)) tinta = C;
        else if (letras_en(indice == 11 ? "x2" : "x4", x, y, cx, 0.78f * h, celda < 1 ? 1 : celda)) tinta = BLANCO;
        break;
    }
    case 13: case 14: {
        if (altavoz(x, y, w, h)) {
            tinta = BLANCO;
        } else if (indice == 13) {
            float ox = x - 0.5f * w, oy = y - cy, ra = sqrtf(ox * ox + oy * oy);
            if (ox > 0 && fabsf(atan2f(oy, ox)) < 0.85f &&
                (fabsf(ra - 0.13f * w) <= 3.15f || fabsf(ra - 0.23f * w) <= 3.15f))
                tinta = BLANCO;
        } else {
            static const float C[3] = {1.0f, 0.42f, 0.42f};
            float a0 = 0.58f * w, a1 = 0.78f * w, b0 = 0.4f * h, b1 = 0.6f * h;
            if (distancia_segmento(x, y, a0, b0, a1, b1) <= 3.6f || distancia_segmento(x, y, a1, b0, a0, b1) <= 3.6f)
                tinta = C;
        }
        break;
    }
    case 15: {
        float ang = atan2f(dy, dx) + 3.14159265f;
        float fase = fmodf(ang / (6.2831853f / 8), 1.0f);
        if ((r >= 0.09f * w && r <= 0.21f * w) || (r >= 0.18f * w && r <= 0.3f * w && fase < 0.5f)) tinta = BLANCO;
        break;
    }
    case 16: {
        static const float C[3] = {0.3f, 0.9f, 0.55f};
        if (letras_en("LISTO", x, y, cx, cy, floorf(h * 0.4f / 7))) tinta = C;
        break;
    }
    case 17: case 18:
        if (letras_en(indice == 17 ? "ORIGINAL" : "MUEVE LOS BOTONES", x, y, cx, cy, floorf(h * 0.4f / 7)))
            tinta = BLANCO;
        break;
    case 19: {
        static const float CUERPO[3] = {0.94f, 0.36f, 0.3f}, LINEA[3] = {0.1f, 0.08f, 0.06f};
        float bx = dx / (0.17f * w), by = (y - 0.58f * h) / (0.21f * h);
        float hx = dx / (0.1f * w), hy = (y - 0.33f * h) / (0.08f * h);
        if (bx * bx + by * by <= 1) {
            tinta = (fabsf(dx) <= 1.575f && y > 0.4f * h) ? LINEA : CUERPO;
        } else if (hx * hx + hy * hy <= 1) {
            tinta = BLANCO;
        } else {
            float lx = fabsf(dx);
            const float patas[3][4] = {{0.14f, 0.5f, 0.26f, 0.42f}, {0.16f, 0.6f, 0.28f, 0.6f},
                                       {0.14f, 0.7f, 0.26f, 0.78f}};
            for (const auto &p : patas)
                if (distancia_segmento(lx, y, p[0] * w, p[1] * h, p[2] * w, p[3] * h) <= 2.475f) tinta = BLANCO;
        }
        break;
    }
    default: break;
    }
    if (tinta) {
        for (int i = 0; i < 3; i++) color[i] = tinta[i] * mezcla + color[i] * (1 - mezcla);
        color[3] = mezcla + color[3] * (1 - mezcla);
    }
}

static int pintar_atlas(EstadoTactil *t) {
    int x = 0, y = 0, fila = 0;
    for (int i = 0; i < 20; i++) {
        int w = TACTIL_ICONOS[i][0], h = TACTIL_ICONOS[i][1];
        if (x + w > t->atlas_ancho) {
            x = 0;
            y += fila + 2;
            fila = 0;
        }
        t->iconos[i][0] = x, t->iconos[i][1] = y, t->iconos[i][2] = w, t->iconos[i][3] = h;
        x += w + 2;
        if (h > fila) fila = h;
    }
    t->atlas_alto = y + fila;
    size_t bytes = (size_t)t->atlas_ancho * t->atlas_alto * 4;
    t->atlas = (uint8_t *)malloc(bytes);
    if (!t->atlas) return -1;
    // The icons never change: painted once per process, copied on every start.
    static uint8_t *pintado;
    if (pintado) {
        memcpy(t->atlas, pintado, bytes);
        return 0;
    }
    memset(t->atlas, 0, bytes);
    for (int i = 0; i < 20; i++) {
        const int32_t *r = t->iconos[i];
        for (int py = 0; py < r[3]; py++)
            for (int px = 0; px < r[2]; px++) {
                float suma[4] = {0, 0, 0, 0}, c[4];
                for (int j = 0; j < 4; j++)
                    for (int k = 0; k < 4; k++) {
                        tactil_pintar_icono(c, i, px + (k + 0.5f) / 4, py + (j + 0.5f) / 4, (float)r[2], (float)r[3]);
                        for (int n = 0; n < 4; n++) suma[n] += c[n];
                    }
                uint8_t *d = t->atlas + ((size_t)(r[1] + py) * t->atlas_ancho + r[0] + px) * 4;
                for (int n = 0; n < 4; n++) d[n] = (uint8_t)(suma[n] / 16 * 255 + 0.5f);
            }
    }
    pintado = (uint8_t *)malloc(bytes);
    if (pintado) memcpy(pintado, t->atlas, bytes);
    return 0;
}

int tactil_iniciar(EstadoTactil *t) {
    memset(t, 0, sizeof *t);
    t->opacidad = 0.6f;
    t->atlas_ancho = 1024;
    return pintar_atlas(t);
}

void tactil_liberar(EstadoTactil *t) {
    free(t->atlas);
    t->atlas = nullptr;
}

void tactil_cargar_posiciones(EstadoTactil *t, const char *ruta) {}

void tactil_distribuir(EstadoTactil *t, int ancho, int alto) {
    t->ancho = ancho;
    t->alto = alto;
}

void tactil_evento_dedo(EstadoTactil *t, uint64_t dedo, int tipo, float x, float y) {}

void tactil_soltar_todo(EstadoTactil *t) {
    t->botones = 0;
    t->turbo = 0;
}

uint16_t tactil_botones(const EstadoTactil *t) { return t->botones; }
