// Drawing one model: its size, its pose at a moment, the projection through a camera,
// the lit and depth-sorted triangles and the soft shadow, all ending in the HD draw
// list (into VRAM) or the overlay triangles (over the finished frame).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "campo/modelos.h"
#include "hd/medios.h"

namespace {

// Sort key for one kept triangle: its mean camera depth and the index in salida of its first
// vertex. Sorting these small keys avoids moving three full vertices at each swap.
struct Clave {
    float profundidad;
    int32_t primero;
};

// Work buffers shared by successive draws: salida takes triangles in input order, ordenados the
// same ones in drawing order. Each draw clears them first, so two draws must not overlap.
std::vector<VerticeHd> salida, ordenados;
std::vector<Clave> claves;
IdImagenHd lienzo_sombra;

// Reserves the worst case, every triangle kept, before a draw starts, so the later push_back calls
// do not reallocate or throw. On failure the buffers are emptied and the caller skips the model.
bool crecer(size_t vertices) {
    try {
        if (salida.capacity() < vertices) salida.reserve(vertices);
        if (ordenados.capacity() < vertices) ordenados.reserve(vertices);
        if (claves.capacity() < vertices / 3 + 1) claves.reserve(vertices / 3 + 1);
    } catch (...) {
        salida = {}, ordenados = {}, claves = {};
        return false;
    }
    return true;
}

// Builds the shadow texture on first use and keeps its id. The id is looked up again on each call,
// so a canvas that has left the registry is rebuilt. Returns 0 when no 64 x 64 canvas can be had.
IdImagenHd sombra_lienzo(void) {
    if (lienzo_sombra && lienzo_registro(lienzo_sombra)) return lienzo_sombra;
    lienzo_sombra = lienzo_crear(64, 64);
    int32_t w = 0, h = 0;
    uint8_t *p = lienzo_sombra ? lienzo_pixeles(lienzo_sombra, &w, &h) : nullptr;
    if (!p || w != 64 || h != 64) return lienzo_sombra = 0;
    for (int j = 0; j < 64; j++)
        for (int i = 0; i < 64; i++) {
            // Pixel centres map to -1..1, so the blob is symmetric. Pixel 31,31 gives d * d of
            // about 0.0005 and alpha 199; at d = 0.5 it would be 112, and from d = 1 outwards it
            // is 0.
            double x = 2 * (i + 0.5) / 64 - 1, y = 2 * (j + 0.5) / 64 - 1, d = std::sqrt(x * x + y * y);
            double a = d >= 1 ? 0 : 1 - d * d;
            uint8_t *o = p + 4 * (j * 64 + i);
            o[0] = o[1] = o[2] = 0, o[3] = (uint8_t)(a * a * 200);
        }
    hd_refrescar_imagen(lienzo_sombra);
    return lienzo_sombra;
}

void enviar(IdImagenHd id, const VerticeHd *v, int32_t n, int encima) {
    if (n <= 0) return;
    if (encima) hd_triangulos_agregar(id, v, n);
    else hd_encolar_malla(id, v, n);
}

bool espera_hmd(const ModeloCampo *m) {
    if (!m->hmd.claves_espera) return false;
    for (uint32_t i = 0; i < m->hmd.coordenadas; i++)
        if (m->hmd.claves_espera[i]) return true;
    return false;
}

}  // namespace

// The canvas is freed only if still registered, and the id is zeroed so that the next shadow
// builds a new one.
void modelos_dibujo_liberar(void) {
    if (lienzo_sombra && lienzo_registro(lienzo_sombra)) lienzo_liberar(lienzo_sombra);
    lienzo_sombra = 0;
    salida = {}, ordenados = {}, claves = {};
}

// Fits the model to the wanted height, then narrows it to the wanted width, then raises it to the
// minimum height, which may widen it again; the last cap bounds that. With alto 200, ancho 100,
// minimo 80 and a box 100 high and 200 wide, s goes 2, 0.5, 0.8, and ends at 0.625 while the field
// is visible. A box without height gives 0, though the width is still reported.
float modelos_escala(const ModeloCampo *m, float *ancho_modelo) {
    const AjustesModelos &a = modelos_ajustes;
    float h = m->caja[4] - m->caja[1];
    float w = std::max(m->caja[3] - m->caja[0], m->caja[5] - m->caja[2]);
    if (ancho_modelo) *ancho_modelo = w;
    if (!(h > 0)) return 0;
    float s = a.alto / h;
    if (w > 0 && s * w > a.ancho) s = a.ancho / w;
    if (a.minimo > h * s) s = a.minimo / h;
    float limite = a.ancho * (campo_visible() ? 1.25f : 2.0f);
    if (w > 0 && w * s > limite) s = limite / w;
    return s;
}

// Returns either the rest positions or pose_actual, a buffer kept in the model and overwritten by
// later calls, so the caller must not free it or hold it as a snapshot. A negative or NaN time, or
// a failed allocation, gives the rest positions.
const float *modelos_pose(ModeloCampo *m, float t) {
    if (!(t >= 0) || !m->posiciones) return m->posiciones;
    size_t nv = (size_t)m->vertices;
    // Buffers are allocated on first need and reused: three floats per vertex, 48 bytes per
    // coordinate.
    auto scratch = [&](size_t coordenadas) {
        if (!m->pose_actual) m->pose_actual = (float *)malloc(nv * 12 + 12);
        if (coordenadas && !m->matrices_pose) m->matrices_pose = (float *)malloc(coordenadas * 48);
        return m->pose_actual && (!coordenadas || m->matrices_pose);
    };
    if (espera_hmd(m) && modelos_ajustes.velocidad >= 1) {
        bool visible = campo_visible();
        float cuadros = (float)modelos_ajustes.velocidad * t * (visible ? 0.5f : 1.0f);
        // In this branch pose_tiempo holds frames, while the key-pose branch stores seconds in it.
        // Both are at least 0 here, so -1 matches neither.
        if (!visible && m->pose_tiempo == cuadros && m->pose_actual) return m->pose_actual;
        if (!scratch(m->hmd.coordenadas)) return m->posiciones;
        // A shallow copy: its vertex count and positions can be set for this call without touching
        // m->hmd.
        ModeloHmd vista = m->hmd;
        vista.vertices = (uint32_t)m->vertices;
        vista.posiciones = m->posiciones;
        if (!hmd_posar(&vista, cuadros, m->pose_actual, m->matrices_pose)) return m->posiciones;
        if (visible) {
            // While the field is visible the movement is halved around the rest pose: a coordinate
            // at rest at 10 and posed at 30 ends at 20. The -1 set afterwards stops this damped
            // result from being reused as a full pose.
            for (size_t i = 0; i < nv * 3; i++)
                m->pose_actual[i] = m->posiciones[i] + (m->pose_actual[i] - m->posiciones[i]) * 0.5f;
            m->pose_tiempo = -1;
        } else {
            m->pose_tiempo = cuadros;
        }
        return m->pose_actual;
    }
    if (m->poses_cantidad > 1) {
        if (m->pose_tiempo == t && m->pose_actual) return m->pose_actual;
        if (!scratch(0)) return m->posiciones;
        float d = m->duracion > 0 ? m->duracion : 3;
        int32_t n = m->poses_cantidad;
        double q = t / d;
        // The cycle wraps, blending the last pose back into the first. With 4 poses over 3
        // seconds, t = 2.5 gives x = 3.33, so pose 3 is mixed with a third of pose 0.
        double x = (q - std::floor(q)) * n;
        int32_t i = (int32_t)std::floor(x) % n, j = (i + 1) % n;
        float f = (float)(x - std::floor(x));
        const float *a = m->poses[i], *b = m->poses[j];
        for (size_t k = 0; k < nv * 3; k++) m->pose_actual[k] = a[k] + (b[k] - a[k]) * f;
        m->pose_tiempo = t;
        return m->pose_actual;
    }
    return m->posiciones;
}

// Rotates and translates the point into camera space, then divides by depth. A camera x of 100 at
// depth 400, with foco 320 and centro_x 160, lands at 240. Points nearer than 16, or with NaN
// depth, return 0 with x and y unwritten, but the depth is still stored.
int modelos_proyectar(const CamaraCampo *c, const float p[3], float *x, float *y, float *profundidad) {
    const float *R = c->rot, *T = c->tras;
    float z = R[6] * p[0] + R[7] * p[1] + R[8] * p[2] + T[2];
    if (profundidad) *profundidad = z;
    if (!(z >= 16)) return 0;
    if (x) *x = (R[0] * p[0] + R[1] * p[1] + R[2] * p[2] + T[0]) * c->foco / z + c->centro_x;
    if (y) *y = (R[3] * p[0] + R[4] * p[1] + R[5] * p[2] + T[1]) * c->foco / z + c->centro_y;
    return 1;
}

// Returns the number of triangles kept. The point (cx, y_apoyo, cz) of the pose lands on P, raised
// by elevacion; y grows downwards, hence the subtraction.
int32_t modelos_dibujar_modelo(const ModeloCampo *m, const float *pos, float s, float cx, float cz, float y_apoyo,
                               float elevacion, float giro, const float P[3], const CamaraCampo *camara,
                               int32_t alfa, int encima, const float *sombra) {
    if (!m || !pos || !camara || m->vertices < 3) return 0;
    if (!crecer((size_t)m->vertices)) return 0;
    salida.clear(), ordenados.clear(), claves.clear();
    float a = giro * 0.01745329f, kc = std::cos(a), ks = std::sin(a);
    uint8_t alfa8 = (uint8_t)std::clamp(alfa, 0, 255);
    for (int32_t k = 0; 3 * k + 2 < m->vertices; k++) {
        float w[3][3], sx[3], sy[3], d[3];
        bool bien = true;
        for (int j = 0; j < 3 && bien; j++) {
            const float *p = pos + 3 * (3 * k + j);
            float dx = (p[0] - cx) * s, dz = (p[2] - cz) * s;
            w[j][0] = dx * kc - dz * ks + P[0];
            w[j][1] = (p[1] - y_apoyo) * s + P[1] - elevacion;
            w[j][2] = dx * ks + dz * kc + P[2];
            bien = modelos_proyectar(camara, w[j], &sx[j], &sy[j], &d[j]);
        }
        // There is no clipping: one corner too close to the camera drops the whole triangle.
        if (!bien) continue;
        float cruz = (sy[2] - sy[0]) * (sx[1] - sx[0]) - (sy[1] - sy[0]) * (sx[2] - sx[0]);
        // Game models and imported ones face the viewer with opposite screen windings. Corners
        // (0,0), (10,0), (0,10) give 100, kept for a game model and culled for an imported one.
        // Edge-on triangles, with 0, are dropped for both.
        if (m->del_juego ? !(cruz > 0) : !(cruz < 0)) continue;
        float e1[3], e2[3];
        for (int i = 0; i < 3; i++) e1[i] = w[1][i] - w[0][i], e2[i] = w[2][i] - w[0][i];
        float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        float largo = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Flat light from a fixed direction; fabs makes the normal's sign irrelevant. A level face
        // gives 0.8 * 0.48 + 0.62, about 1.004, so brightness 128. Triangles with almost no area
        // take 0.75, which avoids dividing by zero.
        float factor = largo <= 1e-6f ? 0.75f : std::fabs(0.3f * n[0] - 0.8f * n[1] - 0.52f * n[2]) / largo * 0.48f + 0.62f;
        uint8_t brillo = (uint8_t)std::min(255.0f, factor * 128);
        claves.push_back({(d[0] + d[1] + d[2]) / 3, (int32_t)salida.size()});
        for (int j = 0; j < 3; j++) {
            int32_t v = 3 * k + j;
            VerticeHd o{};
            o.x = sx[j], o.y = sy[j];
            o.u = m->uv[2 * v], o.v = m->uv[2 * v + 1];
            o.alfa = alfa8, o.brillo = brillo;
            if (m->ventanas) memcpy(o.lim, m->ventanas + 4 * v, sizeof o.lim);
            salida.push_back(o);
        }
    }
    // Farthest first, ties in input order; std::sort, as a stable sort would allocate.
    std::sort(claves.begin(), claves.end(), [](const Clave &x, const Clave &y) {
        return x.profundidad > y.profundidad || (x.profundidad == y.profundidad && x.primero < y.primero);
    });
    for (const Clave &c : claves)
        for (int j = 0; j < 3; j++) ordenados.push_back(salida[(size_t)c.primero + j]);
    // The shadow is sent before the model so that the model's triangles come after it. The five
    // values follow the order written by modelos_medir_sombra.
    if (sombra) modelos_dibujar_sombra(camara, sombra[0], sombra[1], sombra[2], sombra[3], sombra[4], alfa, encima);
    enviar(m->textura, ordenados.data(), (int32_t)ordenados.size(), encima);
    return (int32_t)claves.size();
}

// Fits an ellipse under the lowest part of the posed model, from the weighted mean and spread of
// those vertices after turning. o receives centre x, ground y, centre z and the two half-widths.
void modelos_medir_sombra(const ModeloCampo *m, const float *pos, float s, float cx, float cz, float giro,
                          const float P[3], float y_suelo, float o[5]) {
    float h = m->caja[4] - m->caja[1];
    if (!(h > 0)) h = 1;
    float y_bajo = -INFINITY;
    for (int32_t v = 0; v < m->vertices; v++) y_bajo = std::max(y_bajo, pos[3 * v + 1]);
    float inicio = y_bajo - 0.3f * h;
    float a = giro * 0.01745329f, kc = std::cos(a), ks = std::sin(a);
    double sg = 0, sa = 0, sb = 0, saa = 0, sbb = 0;
    for (int32_t v = 0; v < m->vertices; v++) {
        const float *p = pos + 3 * v;
        if (!(p[1] >= inicio)) continue;
        // The weight rises from 0.25 at the top of the band to about 1.25 at the lowest vertex, so
        // the parts touching the ground count most.
        double g = (p[1] - inicio) / (y_bajo - inicio + 0.001) + 0.25;
        double dx = (p[0] - cx) * s, dz = (p[2] - cz) * s;
        double ra = dx * kc - dz * ks, rb = dz * kc + dx * ks;
        sg += g, sa += g * ra, sb += g * rb, saa += g * ra * ra, sbb += g * rb * rb;
    }
    double ma = 0, mb = 0, da = 12, db = 10;
    if (sg > 0) {
        ma = sa / sg, mb = sb / sg;
        // Variance as mean square minus squared mean; rounding can push it just below zero, which
        // max keeps out of sqrt.
        da = std::sqrt(std::max(saa / sg - ma * ma, 0.0)), db = std::sqrt(std::max(sbb / sg - mb * mb, 0.0));
    }
    double H = h * s;
    double ra = 1.8 * da, rb = 1.8 * db + 0.08 * H;
    o[0] = (float)(std::clamp(ma, -0.45 * H, 0.45 * H) + P[0]);
    o[1] = y_suelo;
    o[2] = (float)(std::clamp(mb, -0.45 * H, 0.45 * H) + P[2]);
    // Both half-widths are held between fractions of the scaled height. With H = 100, da = 20 and
    // db = 10, ra is 36 and rb is 26, so the results are 45 and 26.
    o[3] = (float)(0.155 * H > 0.09 * H + ra ? 0.155 * H : std::min(0.47 * H, 0.09 * H + ra));
    o[4] = (float)(0.12 * H > rb ? 0.12 * H : std::min(0.4 * H, rb));
}

void modelos_dibujar_sombra(const CamaraCampo *camara, float x, float y, float z, float rx, float rz, int32_t alfa,
                            int encima) {
    static const float esquinas[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    VerticeHd e[4];
    for (int i = 0; i < 4; i++) {
        float w[3] = {x + esquinas[i][0] * rx, y - 0.5f, z + esquinas[i][1] * rz};
        e[i] = VerticeHd{};
        // One corner that cannot be projected cancels the whole shadow, as the quad is not clipped
        // either.
        if (!modelos_proyectar(camara, w, &e[i].x, &e[i].y, nullptr)) return;
        e[i].u = (esquinas[i][0] + 1) / 2, e[i].v = (esquinas[i][1] + 1) / 2;
        e[i].alfa = (uint8_t)std::clamp(alfa, 0, 255), e[i].brillo = 128;
    }
    IdImagenHd id = sombra_lienzo();
    if (!id) return;
    VerticeHd t[6] = {e[0], e[1], e[2], e[1], e[3], e[2]};
    enviar(id, t, 6, encima);
}
