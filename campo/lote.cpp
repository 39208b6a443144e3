// The quad batch every field drawer shares: world quads projected with the frame's
// camera, lit per corner when the arena asks for it, gathered per image into meshes
// of at most 2048 triangles for the HD draw list; and the quad forms built on it.
#include <cmath>

#include "campo/campo_estado.h"

// Projects world quads to the screen and collects them as triangles in one shared buffer,
// campo.lote, which is queued as a mesh when the image changes, when it fills or when
// campo_lote_vaciar is called. The quad forms compute corners and texture coordinates, select
// their image and then add the quad, in that order, because campo_lote_quad uses whichever image
// is selected. Brightness is computed from the world corners while sombreado is on, and some forms
// switch it off for one quad and restore it. The fence pieces are built from the same forms, while
// the screen background goes straight to the queue.
LoteQuads *campo_lote(void) { return &campo.lote; }
// Needs no flush: brightness is stored in each vertex as it is added, so lit and unlit quads can
// share a mesh.
void campo_lote_sombreado(uint32_t encendido) { campo.lote.sombreado = encendido; }

// Triangles gathered with image 0 are dropped, yet the count is reset in either case. The selected
// image is kept.
static void encolar(void) {
    LoteQuads &l = campo.lote;
    if (l.triangulos > 0 && l.imagen != 0) hd_encolar_malla(l.imagen, l.vertices, (int32_t)(3 * l.triangulos));
    l.triangulos = 0;
}

void campo_lote_imagen(IdImagenHd imagen) {
    LoteQuads &l = campo.lote;
    if (imagen == l.imagen) return;
    // The waiting triangles must go out before the image changes, because encolar sends them with
    // the one still selected.
    encolar();
    l.imagen = imagen;
}

// Must be called after the last quad, or the triangles still waiting remain in the buffer.
void campo_lote_vaciar(void) { encolar(); }

// All or nothing: one corner that cannot be projected drops the whole quad, with no clipping.
static bool proyectar4(const CamaraCampo *c, const float p[4][3], float s[4][2]) {
    for (int i = 0; i < 4; i++)
        if (!campo_proyectar(c, p[i], &s[i][0], &s[i][1])) return false;
    return true;
}

// Six vertices (corners 0 1 2, 0 2 3) after making room: a full buffer goes out as a
// mesh and the image stays selected.
static void anotar(const float s[4][2], const float uv[4][2], uint8_t alfa, const uint8_t brillo[4], bool mosaico) {
    LoteQuads &l = campo.lote;
    // Room for both triangles is made before writing, so a quad is never split between two meshes.
    if (l.triangulos + 2 > LOTE_TRIANGULOS) encolar();
    static const int ORDEN[6] = {0, 1, 2, 0, 2, 3};
    VerticeHd *v = l.vertices + 3 * l.triangulos;
    for (int k = 0; k < 6; k++) {
        int i = ORDEN[k];
        v[k].x = s[i][0], v[k].y = s[i][1], v[k].u = uv[i][0], v[k].v = uv[i][1];
        v[k].alfa = alfa, v[k].brillo = brillo[i], v[k].reservado[0] = v[k].reservado[1] = 0;
        v[k].lim[0] = v[k].lim[1] = 0;
        // The limits become (0, 0, 1, 1) for mosaic quads, whose texture coordinates may run past
        // 0..1, and all zero for the others.
        v[k].lim[2] = v[k].lim[3] = mosaico ? 1.0f : 0.0f;
    }
    l.triangulos += 2;
}

// Projects first so that a dropped quad costs no lighting. Unlit corners carry brightness 0, a
// value campo_sombreado_quad cannot produce, as its results stay between 28 and 215.
void campo_lote_quad(const CamaraCampo *c, const float p[4][3], const float uv[4][2], uint8_t alfa, bool mosaico) {
    float s[4][2];
    if (!proyectar4(c, p, s)) return;
    uint8_t brillo[4] = {0, 0, 0, 0};
    if (campo.lote.sombreado) campo_sombreado_quad(p, brillo);
    anotar(s, uv, alfa, brillo, mosaico);
}

// Clamps before narrowing; a plain cast would turn 256 into 0.
static uint8_t byte(int32_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// Gives all four corners the same brightness and ignores sombreado. The image is selected only
// after projection succeeds, so a dropped quad does not flush the batch.
void campo_lote_quad_brillo(const CamaraCampo *c, IdImagenHd imagen, const float p[4][3], const float uv[4][2],
                            int32_t alfa, int32_t brillo) {
    float s[4][2];
    if (!proyectar4(c, p, s)) return;
    campo_lote_imagen(imagen);
    uint8_t b = byte(brillo);
    const uint8_t esquinas[4] = {b, b, b, b};
    anotar(s, uv, byte(alfa), esquinas, false);
}

// Light from above the far side of the arena, fading towards its rim; parts raised
// above the floor are darker.
void campo_sombreado_quad(const float p[4][3], uint8_t brillo[4]) {
    double a[3], b[3], n[3];
    // The normal is the cross product of the edges from corner 0 to corners 1 and 3. Corner 2
    // takes no part, so the quad is taken as flat.
    for (int i = 0; i < 3; i++) a[i] = (double)p[1][i] - p[0][i], b[i] = (double)p[3][i] - p[0][i];
    n[0] = a[1] * b[2] - a[2] * b[1];
    n[1] = a[2] * b[0] - a[0] * b[2];
    n[2] = a[0] * b[1] - a[1] * b[0];
    double largo = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Collapsed quads have no normal to divide by and get a middle brightness.
    if (largo < 1e-6) {
        for (int i = 0; i < 4; i++) brillo[i] = 128;
        return;
    }
    for (double &x : n) x /= largo;
    // Turns the normal towards the camera, at x = 0, by testing it against the direction from the
    // quad's centre. The winding of the corners then does not affect the light.
    double ojo[3] = {0, campo.cam_y, campo.cam_z}, hacia = 0;
    for (int i = 0; i < 3; i++) hacia += n[i] * (ojo[i] - ((double)p[0][i] + p[1][i] + p[2][i] + p[3][i]) / 4);
    if (hacia < 0)
        for (double &x : n) x = -x;
    // The four corners side by side, so each step runs as vector operations.
    double px[4], py[4], pz[4], d[4], r[4], valor[4];
    for (int k = 0; k < 4; k++) px[k] = p[k][0], py[k] = p[k][1], pz[k] = p[k][2];
    for (int k = 0; k < 4; k++) {
        // The light stands at (0, -520, 40), and d is the cosine between its direction and the
        // normal. A distance under 1 divides by 1, which avoids dividing by zero.
        double lx = -px[k], ly = -520 - py[k], lz = 40 - pz[k];
        double lL = std::sqrt(lx * lx + ly * ly + lz * lz);
        d[k] = (n[0] * lx + n[1] * ly + n[2] * lz) / (lL > 1 ? lL : 1);
        r[k] = std::sqrt(px[k] * px[k] + (pz[k] - 60) * (pz[k] - 60)) / 820;
    }
    for (int k = 0; k < 4; k++) {
        // The product of rim falloff, facing and height. Facing the light at r = 0 with y at most
        // -24 gives 128 * 1.24, about 158; at r = 1 the falloff of 0.45 lowers it to 71. At y =
        // 21, alto is 0.5 and halves the result; the cap of 0.6 leaves at least 40%.
        double caida = 1 - 0.55 * r[k] * r[k];
        double alto = py[k] > -24 ? (py[k] + 24) / 90 : 0;
        double oscuro = 1 - (alto < 0.6 ? alto : 0.6);
        valor[k] = 128 * caida * ((d[k] > 0 ? d[k] : 0) * 0.88 + 0.36) * oscuro;
    }
    for (int k = 0; k < 4; k++)  // clamped, then truncated
        brillo[k] = (uint8_t)(int32_t)(valor[k] < 28 ? 28 : valor[k] > 215 ? 215 : valor[k]);
}

// ---- Quad forms ----

static const float UV_NORMAL[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// Flat at -28 up to z = -280, then sloping with no step at the join: z = -180 gives -68. Up is
// negative y.
float altura_escritorio(float z) { return z <= -280 ? -28.0f : -28.0f - 0.4f * (z + 280); }

void campo_quad_plano(const CamaraCampo *c, IdImagenHd imagen, const float p[12], int32_t alfa) {
    // Returning before the image is selected leaves the waiting batch undisturbed.
    if (!imagen) return;
    const float q[4][3] = {{p[0], p[1], p[2]}, {p[3], p[4], p[5]}, {p[6], p[7], p[8]}, {p[9], p[10], p[11]}};
    campo_lote_imagen(imagen);
    campo_lote_quad(c, q, UV_NORMAL, byte(alfa), false);
}

// The point (x, y, z) is the middle of the bottom edge, and the top lies at y - h. Shading is off
// just for this quad, and the previous setting is put back for the callers that follow.
void campo_quad_vertical(const CamaraCampo *c, IdImagenHd imagen, float x, float y, float z, float w, float h,
                         int32_t alfa) {
    const float q[4][3] = {{x - w / 2, y - h, z}, {x + w / 2, y - h, z}, {x + w / 2, y, z}, {x - w / 2, y, z}};
    uint32_t luz = campo.lote.sombreado;
    campo.lote.sombreado = 0;
    campo_lote_imagen(imagen);
    campo_lote_quad(c, q, UV_NORMAL, byte(alfa), false);
    campo.lote.sombreado = luz;
}

// The corners of a w x d rectangle centred on (x, z) turned by grados about the
// vertical axis: (-w/2, +d/2), (+w/2, +d/2), (+w/2, -d/2), (-w/2, -d/2).
static void esquinas_giradas(float x, float z, float w, float d, float grados, float xz[4][2]) {
    double a = (double)grados * 3.14159265358979323846 / 180.0;
    float co = (float)std::cos(a), si = (float)std::sin(a);
    const float local[4][2] = {{-w / 2, d / 2}, {w / 2, d / 2}, {w / 2, -d / 2}, {-w / 2, -d / 2}};
    for (int i = 0; i < 4; i++) {
        // At 90 degrees the first corner (-w/2, d/2) lands at (x - d/2, z - w/2).
        xz[i][0] = x + co * local[i][0] - si * local[i][1];
        xz[i][1] = z + si * local[i][0] + co * local[i][1];
    }
}

// All four corners share y, so the card stays level even where the desk slopes.
void campo_carta_plana(const CamaraCampo *c, IdImagenHd imagen, float x, float y, float z, float w, float d,
                       float grados, int32_t alfa) {
    float xz[4][2], q[4][3];
    esquinas_giradas(x, z, w, d, grados, xz);
    for (int i = 0; i < 4; i++) q[i][0] = xz[i][0], q[i][1] = y, q[i][2] = xz[i][1];
    campo_lote_imagen(imagen);
    campo_lote_quad(c, q, UV_NORMAL, byte(alfa), false);
}

// Each corner takes the desk height at its own z, so the quad tilts with the slope; alza lifts it
// from there. r holds the left, top, right and bottom texture coordinates.
void campo_rect_mesa_uv(const CamaraCampo *c, IdImagenHd imagen, const float r[4], float x, float z, float w, float d,
                        float grados, int32_t alfa, float alza) {
    float xz[4][2], q[4][3];
    esquinas_giradas(x, z, w, d, grados, xz);
    for (int i = 0; i < 4; i++) q[i][0] = xz[i][0], q[i][1] = altura_escritorio(xz[i][1]) - alza, q[i][2] = xz[i][1];
    const float uv[4][2] = {{r[0], r[1]}, {r[2], r[1]}, {r[2], r[3]}, {r[0], r[3]}};
    campo_lote_imagen(imagen);
    campo_lote_quad(c, q, uv, byte(alfa), false);
}

void campo_rect_mesa(const CamaraCampo *c, IdImagenHd imagen, float x, float z, float w, float d, float grados,
                     int32_t alfa, float alza) {
    static const float TODO[4] = {0, 0, 1, 1};
    campo_rect_mesa_uv(c, imagen, TODO, x, z, w, d, grados, alfa, alza);
}

// Cells in rows along z (j), each row from the left (i); corners (i, j + 1),
// (i + 1, j + 1), (i + 1, j), (i, j).
static const int CELDA[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};

// Splits the rectangle into 4 by 3 cells so that it can follow the bend of the desk. Texture
// coordinates come from world positions, so resizing the rectangle shows more or less of the
// pattern instead of stretching it. escala must not be 0.
void campo_rect_mesa_desliza(const CamaraCampo *c, IdImagenHd imagen, float x0, float x1, float z0, float z1,
                             float escala, float desliza_u, float desliza_v, int32_t alfa, float alza) {
    campo_lote_imagen(imagen);
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) {
            float q[4][3], uv[4][2];
            for (int k = 0; k < 4; k++) {
                float x = x0 + (float)(i + CELDA[k][0]) * (x1 - x0) / 4;
                float z = z0 + (float)(j + CELDA[k][1]) * (z1 - z0) / 3;
                q[k][0] = x, q[k][1] = altura_escritorio(z) - alza, q[k][2] = z;
                // Adding 100 whole repeats leaves the pattern in place and keeps coordinates
                // positive for moderate negative offsets: x = -50 with escala 100 gives 99.5.
                uv[k][0] = x / escala + desliza_u + 100;
                uv[k][1] = desliza_v + 100 - z / escala;
            }
            campo_lote_quad(c, q, uv, byte(alfa), true);
        }
}

// A finer grid gives more points at which light is computed, and a corner that fails to project
// removes only the cells touching it. The repeats span the whole floor: with nx = 8 and rep_u = 2,
// column 4 has u = 1.
void campo_suelo_mosaico(const CamaraCampo *c, IdImagenHd imagen, float x0, float z0, float x1, float z1, float y,
                         int32_t nx, int32_t nz, float rep_u, float rep_v, int32_t alfa) {
    // Also protects the divisions by nx and nz below.
    if (nx < 1 || nz < 1) return;
    campo_lote_imagen(imagen);
    for (int j = 0; j < nz; j++)
        for (int i = 0; i < nx; i++) {
            float q[4][3], uv[4][2];
            for (int k = 0; k < 4; k++) {
                int a = i + CELDA[k][0], b = j + CELDA[k][1];
                q[k][0] = x0 + (float)a * (x1 - x0) / (float)nx, q[k][1] = y;
                q[k][2] = z0 + (float)b * (z1 - z0) / (float)nz;
                uv[k][0] = (float)a * rep_u / (float)nx, uv[k][1] = (float)b * rep_v / (float)nz;
            }
            campo_lote_quad(c, q, uv, byte(alfa), true);
        }
}

// Works in screen coordinates, 320 units wide, without camera or batch. Quads still waiting in the
// batch are not flushed, so they are queued after this mesh; call campo_lote_vaciar first if they
// belong behind it.
void campo_fondo_pantalla(IdImagenHd imagen, float y0, float y1) {
    if (!imagen) return;
    const float p[6][4] = {{0, y0, 0, 0}, {320, y0, 1, 0}, {320, y1, 1, 1},
                           {0, y0, 0, 0}, {320, y1, 1, 1}, {0, y1, 0, 1}};
    VerticeHd v[6] = {};
    for (int k = 0; k < 6; k++) v[k].x = p[k][0], v[k].y = p[k][1], v[k].u = p[k][2], v[k].v = p[k][3], v[k].alfa = 255;
    hd_encolar_malla(imagen, v, 6);
}

// ---- Arena fence ----
// Textures by role (campo/texturas.cpp): top madera-clara, inner face madera-media,
// outer face madera-oscura (rival: the rojo-* of each), ticks cerca-oliva (rival
// cerca-granate), trim cerca-crema, inlay banda-azul with brillo-radial behind it, the
// gem cono-oro, the floor shadow sombra-v.

static void quad_con(const CamaraCampo *c, IdImagenHd imagen, const float q[4][3], int32_t alfa) {
    // A missing texture just omits that part of the fence.
    if (!imagen) return;
    campo_lote_imagen(imagen);
    campo_lote_quad(c, q, UV_NORMAL, byte(alfa), false);
}

// A band on the vertical plane through the line a-b, from height y0 down to y1.
static void banda(const CamaraCampo *c, IdImagenHd imagen, const float a[2], const float b[2], float y0, float y1,
                  int32_t alfa) {
    const float q[4][3] = {{a[0], y0, a[1]}, {b[0], y0, b[1]}, {b[0], y1, b[1]}, {a[0], y1, a[1]}};
    quad_con(c, imagen, q, alfa);
}

// Draws one straight fence piece whose inner edge runs from (x0, z0) to (x1, z1), with its top at
// y = -40. Parts are added in a fixed order, so details are queued after the faces they sit on.
void campo_pieza_marco(const CamaraCampo *c, float x0, float z0, float x1, float z1, int32_t rival, int32_t estilo) {
    float dx = x1 - x0, dz = z1 - z0, L = std::sqrt(dx * dx + dz * dz);
    // Written as a negation so that NaN is refused along with pieces too short to give a
    // direction.
    if (!(L >= 1)) return;
    float mx = (x0 + x1) / 2, mz = (z0 + z1) / 2;
    float nx = dz / L, nz = -dx / L;
    // Makes the normal point away from (0, 65), so the 40-unit thickness grows outwards whichever
    // way the ends are given.
    if ((mz - 65) * nz + mx * nx < 0) nx = -nx, nz = -nz;
    float ox = 40 * nx, oz = 40 * nz;
    const IdImagenHd *t = campo.texturas;
    // A missing red texture falls back to the normal one. The ticks have no such fallback and are
    // left out instead.
    auto elegir = [&](TexturaCampo normal, TexturaCampo roja) { return rival && t[roja] ? t[roja] : t[normal]; };
    IdImagenHd arriba = elegir(TEX_MADERA_CLARA, TEX_ROJO_CLARO), dentro = elegir(TEX_MADERA_MEDIA, TEX_ROJO_MEDIO),
               fuera = elegir(TEX_MADERA_OSCURA, TEX_ROJO_OSCURO);
    IdImagenHd marca = rival ? t[TEX_CERCA_GRANATE] : t[TEX_CERCA_OLIVA];
    float E = campo.cam_z;
    // Compares the camera, at x = 0 and z = E, with the planes of both faces. At most one test
    // holds, and neither does when the camera lies within the thickness.
    bool ve_dentro = mx * nx - (E - mz) * nz > 0;
    bool ve_fuera = (E - (mz + oz)) * nz + (0 - (mx + ox)) * nx > 0;
    const float p0[2] = {x0, z0}, p1[2] = {x1, z1}, q0[2] = {x0 + ox, z0 + oz}, q1[2] = {x1 + ox, z1 + oz};

    if (ve_dentro) banda(c, dentro, p0, p1, -40, -24, 255);
    if (ve_fuera) {
        banda(c, fuera, q0, q1, -40, 22, 255);
        banda(c, t[TEX_CERCA_CREMA], q0, q1, -30, -26, 255);
    }
    const float tapa[4][3] = {{x0, -40, z0}, {x1, -40, z1}, {x1 + ox, -40, z1 + oz}, {x0 + ox, -40, z0 + oz}};
    quad_con(c, arriba, tapa, 255);

    float ux = dx / L, uz = dz / L;
    // Rounds to sections of about 120 units and marks only the inner divisions: a length of 360
    // gives 3 sections and 2 ticks, 170 gives 1 and none.
    int k = (int)(L / 120 + 0.5f);
    if (marca)
        for (int i = 1; i < k; i++) {
            float cx = x0 + dx * (float)i / (float)k, cz = z0 + dz * (float)i / (float)k;
            const float a[2] = {cx - 1.4f * ux, cz - 1.4f * uz}, b[2] = {cx + 1.4f * ux, cz + 1.4f * uz};
            // Lies 0.2 above the top face so that the two are not in the same plane.
            const float tira[4][3] = {
                {a[0], -40.2f, a[1]}, {b[0], -40.2f, b[1]}, {b[0] + ox, -40.2f, b[1] + oz}, {a[0] + ox, -40.2f, a[1] + oz}};
            quad_con(c, marca, tira, 255);
            if (ve_dentro) banda(c, marca, a, b, -40, -24, 255);
        }

    if (estilo == 1 && ve_dentro && t[TEX_BANDA_AZUL]) {
        auto punto = [&](float f, float out[2]) { out[0] = x0 + dx * f, out[1] = z0 + dz * f; };
        float a[2], b[2];
        // The glow covers 10% to 90% of the length and is queued first; the narrower inlay, 22% to
        // 78%, follows it.
        punto(0.10f, a), punto(0.90f, b);
        banda(c, t[TEX_BRILLO_RADIAL], a, b, -48, -18, 120);
        punto(0.22f, a), punto(0.78f, b);
        banda(c, t[TEX_BANDA_AZUL], a, b, -37, -27, 235);
    }

    uint32_t luz = campo.lote.sombreado;
    campo.lote.sombreado = 0;
    // The shadow reaches 78 units inwards from the inner edge. It is added with shading off, so
    // the light does not alter its brightness.
    const float sombra[4][3] = {
        {x0, -24.6f, z0}, {x1, -24.6f, z1}, {x1 - 78 * nx, -24.6f, z1 - 78 * nz}, {x0 - 78 * nx, -24.6f, z0 - 78 * nz}};
    quad_con(c, t[TEX_SOMBRA_V], sombra, 255);
    campo.lote.sombreado = luz;

    if (estilo == 2 && t[TEX_CONO_ORO]) {
        // Centres a 26-unit square on the middle of the top, turned with the piece. At -40.4 it
        // clears both the top face and the ticks.
        float cx = mx + ox / 2, cz = mz + oz / 2;
        const float l[4][2] = {{-13, 13}, {13, 13}, {13, -13}, {-13, -13}};
        float q[4][3];
        for (int i = 0; i < 4; i++) {
            q[i][0] = cx + l[i][0] * ux + l[i][1] * nx;
            q[i][1] = -40.4f;
            q[i][2] = cz + l[i][0] * uz + l[i][1] * nz;
        }
        quad_con(c, t[TEX_CONO_ORO], q, 255);
    }
}
