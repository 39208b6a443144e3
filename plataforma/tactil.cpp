// Touch pad: the icon atlas, the button layout for a window size, fingers mapped
// to pad bits and actions, the layout editor and the layout file that keeps it.
#include "plataforma/tactil.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plataforma/plataforma.h"

// Turns finger events into a mask of pad buttons, a turbo flag and press counters. tactil_preparar
// clears the state and places the icons, tactil_pintar_atlas paints them, and tactil_distribuir
// builds the button list for a window size, shifting groups to their saved places.
// tactil_evento_dedo looks a finger up in that list and keeps the result in a slot, and
// tactil_recalcular joins the slots. While the editor is open, events drag groups instead, and
// closing it writes the file. A layout must therefore exist before events arrive.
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
// Holds just the glyphs the icon texts use; a character not listed, such as the space, draws
// nothing.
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
    // Each letter takes 6 cells, 5 of glyph and 1 of gap, and the last gap is not counted: "L1"
    // with cells of 5 is 11 * 5 = 55 wide. Within a letter, column 0 reads bit 4 and column 5 is
    // the gap.
    int n = (int)strlen(texto);
    float ox = cx - (6 * n - 1) * celda / 2, oy = cy - 3.5f * celda;
    int col = (int)floorf((x - ox) / celda), fila = (int)floorf((y - oy) / celda);
    if (x < ox || y < oy || fila > 6 || col >= 6 * n || col % 6 == 5) return false;
    char c = texto[col / 6];
    for (const LetraTactil &l : LETRAS_TACTIL)
        if (l.letra == c) return (l.filas[fila] >> (4 - col % 6)) & 1;
    return false;
}

// Projects the point onto the segment and clamps t to 0..1, so past an end the distance is to that
// end, which gives strokes round caps. A segment of zero length is treated as a point.
static float distancia_segmento(float px, float py, float ax, float ay, float bx, float by) {
    float dx = bx - ax, dy = by - ay, l = dx * dx + dy * dy;
    float t = l > 0 ? ((px - ax) * dx + (py - ay) * dy) / l : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    float qx = ax + t * dx - px, qy = ay + t * dy - py;
    return sqrtf(qx * qx + qy * qy);
}

// Inside a convex polygon given clockwise or counter-clockwise.
static bool dentro_poligono(float x, float y, const float (*v)[2], int n) {
    // The cross product's sign tells the side of each edge, and a point inside is on the same side
    // of all. Zero, on an edge's line, doesn't count against it, so the outline is inside.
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

// Gives the colour of one point of an icon, premultiplied by alpha, or all zeros outside its
// shape. A signed distance d to the outline, negative inside, picks the rim (within 4 units of the
// edge) or the body; then the icon's case may choose an ink, which is laid over that background at
// the end.
void tactil_pintar_icono(float color[4], int indice, float x, float y, float w, float h) {
    color[0] = color[1] = color[2] = color[3] = 0;
    float cx = w / 2, cy = h / 2;
    float d;
    bool disco = indice >= 1 && indice <= 4 ? true : (indice >= 11 && indice <= 15) || indice == 19;
    if (disco) {
        float r = (w < h ? w : h) / 2 - 4;
        d = sqrtf((x - cx) * (x - cx) + (y - cy) * (y - cy)) - r;
    } else {
        // Rounded rectangle: qx and qy measure how far the point is past the straight part on each
        // axis. A 200 x 84 icon has a radio of 38, so its ends are half circles; its centre gives
        // qx = -58, qy = 0 and d = -38.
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
            // Two sound waves: arcs around the cone's mouth, limited to 0.85 radians (about 49
            // degrees) either side of the right-hand direction.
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
        // Shifting by pi puts the angle in 0 to 2 pi, so fase runs from 0 to 1 within each of 8
        // sectors of 45 degrees. The first half is a tooth: 100 degrees gives 2.22, phase 0.22,
        // drawn; 120 gives 2.67, phase 0.67, a gap.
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

// The icons' places in the atlas; its pixels wait for tactil_pintar_atlas.
static void colocar_iconos(EstadoTactil *t) {
    int x = 0, y = 0, fila = 0;
    for (int i = 0; i < 20; i++) {
        int w = TACTIL_ICONOS[i][0], h = TACTIL_ICONOS[i][1];
        // Icons go left to right with 2 pixels between them, and a new row starts below the
        // tallest of the last. At 1024 wide, icon 5 ends at 850 and icon 6 would end at 1052, so
        // it opens a row at y = 130; the atlas ends up 442 high.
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
}

// Returns 0 at once if the state already has an atlas, and -1 if memory runs out, leaving atlas
// null so that a later call can try again. The icons' places must have been set by
// tactil_preparar.
int tactil_pintar_atlas(EstadoTactil *t) {
    if (t->atlas) return 0;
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
                // Averages 16 samples per pixel for smooth edges; with premultiplied colours,
                // transparent samples don't darken the rim. Alpha 1 in 8 of the 16 gives 0.5 * 255
                // + 0.5, stored as 128.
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
    // The state gets its own copy, so tactil_liberar can free it without touching this one. If
    // this allocation fails, the call still succeeds and the next one paints again.
    pintado = (uint8_t *)malloc(bytes);
    if (pintado) memcpy(pintado, t->atlas, bytes);
    return 0;
}

// Clears the whole state, atlas pointer included, so a state that owns an atlas goes through
// tactil_liberar first.
void tactil_preparar(EstadoTactil *t) {
    memset(t, 0, sizeof *t);
    t->opacidad = 0.6f;
    t->factor = 1.0f;
    t->atlas_ancho = 1024;
    colocar_iconos(t);
}

int tactil_iniciar(EstadoTactil *t) {
    tactil_preparar(t);
    return tactil_pintar_atlas(t);
}

void tactil_liberar(EstadoTactil *t) {
    free(t->atlas);
    t->atlas = nullptr;
}

// 0 for landscape or square, 1 for portrait; it indexes guardadas and fijada, and matches 'h' and
// 'v' in the file.
static int orientacion(const EstadoTactil *t) { return t->alto > t->ancho ? 1 : 0; }

// Reads lines such as "h 0 0.2500 0.7000": orientation, group, and the group's centre as fractions
// of width and height. Lines that don't give four values, like the heading, or that name an
// unknown group are skipped; a later line for the same group wins. The path is kept even if the
// file doesn't exist, so saving can create it. Buttons don't move until the layout is next built
// or the positions applied.
void tactil_cargar_posiciones(EstadoTactil *t, const char *ruta) {
    snprintf(t->ruta, sizeof t->ruta, "%s", ruta ? ruta : "");
    memset(t->fijada, 0, sizeof t->fijada);
    if (!t->ruta[0]) return;
    FILE *f = fopen(t->ruta, "r");
    if (!f) return;
    char linea[128];
    while (fgets(linea, sizeof linea, f)) {
        char o = 0;
        int g = -1;
        float x = 0, y = 0;
        if (sscanf(linea, " %c %d %f %f", &o, &g, &x, &y) != 4) continue;
        if ((o != 'h' && o != 'v') || g < 0 || g >= TACTIL_GRUPOS) continue;
        if (!std::isfinite(x) || !std::isfinite(y)) continue;  // clamping keeps a NaN
        int i = o == 'v';
        t->guardadas[i][g][0] = x < 0 ? 0 : x > 1 ? 1 : x;
        t->guardadas[i][g][1] = y < 0 ? 0 : y > 1 ? 1 : y;
        t->fijada[i][g] = 1;
    }
    fclose(f);
}

// Written beside and renamed over, so a crash while writing keeps the old layout.
static void guardar_posiciones(const EstadoTactil *t) {
    if (!t->ruta[0]) return;
    char temporal[1100];
    snprintf(temporal, sizeof temporal, "%s.tmp", t->ruta);
    FILE *f = fopen(temporal, "w");
    if (!f) return;
    bool bien = fprintf(f, "# posiciones del mando táctil (Tessarn Engine): orientación grupo x y (fracción de la "
                           "pantalla)\n") > 0;
    for (int i = 0; i < 2; i++)
        for (int g = 0; g < TACTIL_GRUPOS; g++)
            if (t->fijada[i][g])
                bien = bien && fprintf(f, "%c %d %.4f %.4f\n", i ? 'v' : 'h', g, t->guardadas[i][g][0],
                                       t->guardadas[i][g][1]) > 0;
    // fclose comes first in the expression so that it runs even after a failed write; its own
    // result counts because buffered data may be written only here.
    bien = fclose(f) == 0 && bien;
    if (!bien || rename(temporal, t->ruta) != 0) remove(temporal);
}

static void agregar(EstadoTactil *t, uint16_t bits, int icono, int giro, float x, float y, float w, float h,
                    int forma, int accion, int grupo) {
    if (t->cuenta >= TACTIL_MAX_BOTONES) return;
    t->lista[t->cuenta++] = BotonTactil{bits, icono, giro, x, y, w, h, forma, accion, grupo};
}

// Rebuilds the list from scratch in proportion to the shorter side. Order matters: the d-pad's
// four buttons come first because tactil_botones_en starts its pad search at index 4. The last
// three belong to the editor and have group -1, which no saved position moves.
void tactil_distribuir(EstadoTactil *t, int ancho, int alto) {
    t->ancho = ancho;
    t->alto = alto;
    t->cuenta = 0;
    float W = (float)ancho, H = (float)alto;
    float s = W < H ? W : H;
    t->factor = 1.0f;
    // Landscape windows narrower than 1.75:1 get smaller controls: 1024 x 768 has a ratio of 1.33,
    // so s is 768 * 0.78 = 599; 1280 x 720, at 1.78, keeps s = 720.
    if (W > H && W / H < 1.75f) {
        s *= 0.78f;
        t->factor = 0.55f;
    }
    bool vertical = H > W;
    float b = H - 0.3f * s;
    float yl2 = vertical ? H - 0.72f * s : 0.09f * s, yl1 = vertical ? H - 0.6f * s : 0.215f * s;
    float yr = vertical ? H - 0.6f * s : 0.08f * s;
    float p = 0.15f * s, c = 0.14f * s, hw = 0.26f * s, hh = 0.1f * s, sw = 0.24f * s, sh = 0.084f * s;
    agregar(t, BOTON_ARRIBA, 0, 0, 0.27f * s, b - 0.135f * s, p, p, 0, TACTIL_PAD, 0);
    agregar(t, BOTON_DERECHA, 0, 1, 0.405f * s, b, p, p, 0, TACTIL_PAD, 0);
    agregar(t, BOTON_ABAJO, 0, 2, 0.27f * s, b + 0.135f * s, p, p, 0, TACTIL_PAD, 0);
    agregar(t, BOTON_IZQUIERDA, 0, 3, 0.135f * s, b, p, p, 0, TACTIL_PAD, 0);
    agregar(t, BOTON_TRIANGULO, 4, 0, W - 0.27f * s, b - 0.13f * s, c, c, 1, TACTIL_PAD, 1);
    agregar(t, BOTON_CIRCULO, 2, 0, W - 0.14f * s, b, c, c, 1, TACTIL_PAD, 1);
    agregar(t, BOTON_CRUZ, 1, 0, W - 0.27f * s, b + 0.13f * s, c, c, 1, TACTIL_PAD, 1);
    agregar(t, BOTON_CUADRADO, 3, 0, W - 0.4f * s, b, c, c, 1, TACTIL_PAD, 1);
    agregar(t, BOTON_L2, 6, 0, 0.17f * s, yl2, hw, hh, 0, TACTIL_PAD, 2);
    agregar(t, BOTON_L1, 5, 0, 0.17f * s, yl1, hw, hh, 0, TACTIL_PAD, 3);
    agregar(t, BOTON_R2, 8, 0, W - 0.17f * s, yl2, hw, hh, 0, TACTIL_PAD, 4);
    agregar(t, BOTON_R1, 7, 0, W - 0.17f * s, yl1, hw, hh, 0, TACTIL_PAD, 5);
    agregar(t, BOTON_SELECT, 10, 0, W / 2 - 0.14f * s, H - 0.07f * s, sw, sh, 0, TACTIL_PAD, 6);
    agregar(t, BOTON_START, 9, 0, W / 2 + 0.14f * s, H - 0.07f * s, sw, sh, 0, TACTIL_PAD, 7);
    float r = 0.105f * s, e = 0.08925f * s;
    if (!t->turbo_oculto) agregar(t, 0, 11, 0, W / 2 - 0.085f * s, yr, r, r, 1, TACTIL_TURBO, 8);
    agregar(t, 0, 13, 0, W / 2 + 0.085f * s, yr, r, r, 1, TACTIL_SONIDO, 9);
    agregar(t, 0, 15, 0, W / 2 + 0.255f * s, yr, e, e, 1, TACTIL_EDITOR, 10);
    if (t->reporte) agregar(t, 0, 19, 0, W / 2 - 0.255f * s, yr, e, e, 1, TACTIL_REPORTE, 11);
    t->cruz_x = 0.27f * s;
    t->cruz_y = b;
    t->cruz_r = 0.135f * s;
    tactil_aplicar_posiciones(t);
    agregar(t, 0, 18, 0, W / 2, H / 2 - 0.14f * s, 0.7f * s, 0.09f * s, 0, TACTIL_PAD, -1);
    agregar(t, 0, 16, 0, W / 2 - 0.17f * s, H / 2, 0.28f * s, 0.1f * s, 0, TACTIL_LISTO, -1);
    agregar(t, 0, 17, 0, W / 2 + 0.17f * s, H / 2, 0.32f * s, 0.1f * s, 0, TACTIL_ORIGINAL, -1);
}

// Works out each group's centre as the average of its buttons, then shifts them all by the same
// amount so the centre lands on the saved fraction. Measuring from the current centre makes a
// repeat call harmless, as the second shift is about zero. A group without buttons keeps its old
// centre.
void tactil_aplicar_posiciones(EstadoTactil *t) {
    int o = orientacion(t);
    for (int g = 0; g < TACTIL_GRUPOS; g++) {
        float sx = 0, sy = 0;
        int n = 0;
        for (int i = 0; i < t->cuenta; i++)
            if (t->lista[i].grupo == g) {
                sx += t->lista[i].x;
                sy += t->lista[i].y;
                n++;
            }
        if (!n) continue;
        t->centros[g][0] = sx / n;
        t->centros[g][1] = sy / n;
        if (!t->fijada[o][g]) continue;
        // With a width of 1280, a saved x of 0.25 means 320; a centre at 194.4 moves by 125.6, and
        // the d-pad's touch area has to move along with its buttons.
        float dx = t->ancho * t->guardadas[o][g][0] - t->centros[g][0];
        float dy = t->alto * t->guardadas[o][g][1] - t->centros[g][1];
        for (int i = 0; i < t->cuenta; i++)
            if (t->lista[i].grupo == g) {
                t->lista[i].x += dx;
                t->lista[i].y += dy;
            }
        if (g == 0) {
            t->cruz_x += dx;
            t->cruz_y += dy;
        }
        t->centros[g][0] += dx;
        t->centros[g][1] += dy;
    }
}

// Finds what a point touches, in order: action buttons, with a radius of 0.575 of their width; pad
// buttons at drawn size; the d-pad; pad buttons again with larger areas. The d-pad goes between
// the passes so an enlarged neighbour can't take its touches. Bits of overlapping buttons add up,
// so one finger can press two. Group -1 is skipped, as those buttons belong to the editor.
uint16_t tactil_botones_en(const EstadoTactil *t, float x, float y, int *accion) {
    *accion = TACTIL_PAD;
    for (int i = 0; i < t->cuenta; i++) {
        const BotonTactil &b = t->lista[i];
        if (b.accion == TACTIL_PAD || b.grupo < 0) continue;
        if (hypotf(x - b.x, y - b.y) <= 0.575f * b.ancho) {
            *accion = b.accion;
            return 0;
        }
    }
    // Pad buttons past the d-pad's four, at their size, then with larger areas.
    for (int paso = 0; paso < 2; paso++) {
        uint16_t bits = 0;
        for (int i = 4; i < t->cuenta; i++) {
            const BotonTactil &b = t->lista[i];
            if (b.accion != TACTIL_PAD || b.grupo < 0) continue;
            float dx = fabsf(x - b.x), dy = fabsf(y - b.y);
            bool dentro = b.forma == 1 ? hypotf(dx, dy) <= (paso ? 0.65f : 0.5f) * b.ancho
                                       : dx < (paso ? 0.575f : 0.5f) * b.ancho && dy < (paso ? 0.65f : 0.5f) * b.alto;
            if (dentro) bits |= b.bits;
        }
        if (bits) return bits;
        if (paso == 0) {
            float dx = x - t->cruz_x, dy = y - t->cruz_y, d = hypotf(dx, dy), r = t->cruz_r;
            // An axis counts when it exceeds 0.38 of the distance, which gives diagonals sectors
            // of about 45 degrees. For dx = 30 and dy = 10, u is 12 and only right is set; dy = 15
            // gives u = 12.7, so right and down. The small centre area presses nothing.
            if (d > 0.22f * r && d < 2.1f * r) {
                float u = 0.38f * d;
                if (dx < -u) bits |= BOTON_IZQUIERDA;
                if (dx > u) bits |= BOTON_DERECHA;
                if (dy < -u) bits |= BOTON_ARRIBA;
                if (dy > u) bits |= BOTON_ABAJO;
                return bits;
            }
            if (d <= 0.22f * r) return 0;
        }
    }
    return 0;
}

// For the editor: LISTO and ORIGINAL are tested first and reported through accion, with -1 as the
// result. Otherwise it returns the group of the nearest button in reach, then group 0 or 1 if the
// point is near its centre, which makes the gaps between those buttons draggable, and -1 for empty
// space.
int tactil_grupo_en(const EstadoTactil *t, float x, float y, int *accion) {
    *accion = TACTIL_PAD;
    for (int i = 0; i < t->cuenta; i++) {
        const BotonTactil &b = t->lista[i];
        if (b.accion != TACTIL_LISTO && b.accion != TACTIL_ORIGINAL) continue;
        if (fabsf(x - b.x) < b.ancho / 2 && fabsf(y - b.y) < 0.6f * b.alto) {
            *accion = b.accion;
            return -1;
        }
    }
    int mejor = -1;
    float menor = 0;
    for (int i = 0; i < t->cuenta; i++) {
        const BotonTactil &b = t->lista[i];
        if (b.grupo < 0) continue;
        float dx = x - b.x, dy = y - b.y, d2 = dx * dx + dy * dy;
        float alcance = 0.65f * (b.ancho > b.alto ? b.ancho : b.alto);
        if (d2 <= alcance * alcance && (mejor < 0 || d2 < menor)) {
            mejor = b.grupo;
            menor = d2;
        }
    }
    if (mejor >= 0) return mejor;
    for (int g = 0; g < 2; g++)
        if (hypotf(x - t->centros[g][0], y - t->centros[g][1]) <= 1.6f * t->cruz_r) return g;
    return -1;
}

// Rebuilds the mask from the slots instead of clearing bits on release, so a button held by two
// fingers stays down when one lifts. With the editor open nothing is pressed.
void tactil_recalcular(EstadoTactil *t) {
    t->botones = 0;
    t->turbo = 0;
    if (t->editor) return;
    for (const DedoTactil &d : t->dedos)
        if (d.activo) {
            t->botones |= d.bits;
            if (d.accion == TACTIL_TURBO) t->turbo = 1;
        }
}

static void soltar_dedos(EstadoTactil *t) {
    for (DedoTactil &d : t->dedos) d = DedoTactil{};
    t->botones = 0;
    t->turbo = 0;
}

// Here tipo 0 is down, 1 is move and 2 is up. A finger that lands on empty space still takes a
// slot, with group -1, so sliding onto a group later doesn't grab it.
static void evento_editor(EstadoTactil *t, int ranura, int libre, uint64_t id, int tipo, float x, float y) {
    if (tipo == 2) {
        if (ranura >= 0) t->dedos[ranura].activo = 0;
        return;
    }
    if (ranura < 0) {
        if (tipo != 0 || libre < 0) return;
        int accion = 0;
        int g = tactil_grupo_en(t, x, y, &accion);
        if (accion == TACTIL_LISTO) {
            t->editor = 0;
            guardar_posiciones(t);
            soltar_dedos(t);
            return;
        }
        if (accion == TACTIL_ORIGINAL) {
            // Forgets the saved places for the current orientation alone; the file changes when
            // LISTO is pressed.
            memset(t->fijada[orientacion(t)], 0, sizeof t->fijada[0]);
            tactil_distribuir(t, t->ancho, t->alto);
            return;
        }
        t->dedos[libre] = DedoTactil{id, 1, 0, 0};
        t->arrastres[libre].grupo = g;
        if (g >= 0) {
            // The offset keeps the group from jumping to put its centre under the finger.
            t->arrastres[libre].dx = t->centros[g][0] - x;
            t->arrastres[libre].dy = t->centros[g][1] - y;
        }
        return;
    }
    int g = t->arrastres[ranura].grupo;
    if (tipo != 1 || g < 0) return;
    // The centre is kept 4% of the shorter side away from the edges: 28.8 pixels in 1280 x 720.
    // Storing it as a fraction and laying out again from the defaults keeps rounding from adding
    // up over a long drag.
    float m = 0.04f * (t->ancho < t->alto ? t->ancho : t->alto);
    float cx = x + t->arrastres[ranura].dx, cy = y + t->arrastres[ranura].dy;
    cx = cx < m ? m : cx > t->ancho - m ? t->ancho - m : cx;
    cy = cy < m ? m : cy > t->alto - m ? t->alto - m : cy;
    int o = orientacion(t);
    t->guardadas[o][g][0] = cx / t->ancho;
    t->guardadas[o][g][1] = cy / t->alto;
    t->fijada[o][g] = 1;
    tactil_distribuir(t, t->ancho, t->alto);
}

// A new finger needs a down event and a free slot, or it is ignored. One that began on the pad is
// looked up again as it moves, so it can slide between buttons, and gives no bits while over an
// action button; one that began on an action keeps it until release.
void tactil_evento_dedo(EstadoTactil *t, uint64_t dedo, int tipo, float x, float y) {
    int ranura = -1, libre = -1;
    for (int i = 0; i < TACTIL_DEDOS; i++) {
        if (t->dedos[i].activo && t->dedos[i].id == dedo && ranura < 0) ranura = i;
        if (!t->dedos[i].activo && libre < 0) libre = i;
    }
    if (t->editor) {
        evento_editor(t, ranura, libre, dedo, tipo, x, y);
        return;
    }
    int accion = 0;
    if (tipo == 2) {
        if (ranura >= 0) {
            // The report fires on release over its button: sliding off cancels it.
            if (t->dedos[ranura].accion == TACTIL_REPORTE && (tactil_botones_en(t, x, y, &accion), accion) == TACTIL_REPORTE)
                t->reporte_pulsaciones++;
            t->dedos[ranura].activo = 0;
        }
    } else if (ranura < 0) {
        if (tipo == 0 && libre >= 0) {
            uint16_t bits = tactil_botones_en(t, x, y, &accion);
            t->dedos[libre] = DedoTactil{dedo, 1, bits, accion};
            if (accion == TACTIL_SONIDO) t->sonido_pulsaciones++;
            // Opening the editor frees all slots, this finger's too, so no button stays held and
            // the rest of this touch is ignored.
            if (accion == TACTIL_EDITOR) {
                t->editor = 1;
                soltar_dedos(t);
                for (auto &a : t->arrastres) a.grupo = -1;
                return;
            }
        }
    } else if (t->dedos[ranura].accion == TACTIL_PAD) {
        uint16_t bits = tactil_botones_en(t, x, y, &accion);
        t->dedos[ranura].bits = accion != TACTIL_PAD ? 0 : bits;
    }
    tactil_recalcular(t);
}

// Buttons with group -1 count just while the editor is open; an index outside the list gives
// false.
int tactil_grupo_pulsado(const EstadoTactil *t, int boton) {
    return boton >= 0 && boton < t->cuenta && (t->lista[boton].grupo >= 0 || t->editor);
}

void tactil_soltar_todo(EstadoTactil *t) { soltar_dedos(t); }

uint16_t tactil_botones(const EstadoTactil *t) { return t->botones; }
