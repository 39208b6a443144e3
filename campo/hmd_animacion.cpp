// HMD keyframe tracks: read from the animation type, evaluated at a time, chained
// down the coordinate hierarchy and applied to the vertices (one coordinate each).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "campo/hmd_interno.h"

namespace {

// Turns packed keyframe words into tracks stored in the model, and those tracks into world
// matrices and posed vertices. hmd_leer_pistas must fill the tables first; the pose functions then
// only read the model. For a pose, evaluar samples one track into a local matrix, encadenar
// multiplies the locals from parent to child, and mover applies each result to the vertices bound
// to that coordinate. Idle tracks loop, while action tracks stop at their last keyframe.
constexpr uint32_t INTERPOLACION_TR = 0x03002019, INTERPOLACION_TRS = 0x03002119;

// t, f and v are word positions in the HMD data: interpolation table, control sequence and
// keyframe values. Only the first entradas places of tabla are filled, so an index must be checked
// against entradas before use.
struct Lectura {
    LectorHmd *l;
    uint64_t t, f, v;  // sections
    uint32_t entradas;
    uint32_t tabla[128];

    // Unpacks one keyframe word: bits 24-30 pick the interpolation, bits 16-23 hold the frames,
    // and the low half is a word offset from v. For example 0x010A0005 means table entry 1, 10
    // frames, values at word v + 5. An index past the table is read as the form with scale.
    ClaveHmd clave(uint32_t w) {
        uint32_t i = (w >> 24) & 0x7F;
        uint32_t interp = i < entradas ? tabla[i] : INTERPOLACION_TRS;
        ClaveHmd c;
        memset(&c, 0, sizeof c);
        c.cuadros = (w >> 16) & 0xFF;
        uint64_t b = (v + (w & 0xFFFF)) * 4;
        // Treats the nine int16 fields from tx to sz as one array, so their order in ClaveHmd must
        // match the data: translation, rotation, scale.
        int16_t *val = &c.tx;
        for (int j = 0; j < 6; j++) val[j] = l->media(b + 2 * j);
        // Bit 0x100 tells whether scale is stored. Without it those halfwords are not this key's,
        // so scale becomes 4096, which is 1.0.
        for (int j = 6; j < 9; j++) val[j] = (interp & 0x100) ? l->media(b + 2 * j) : 4096;
        return c;
    }
};

// The copy comes from malloc and must be released with free. Null means the allocation failed, as
// callers pass at least one key.
ClaveHmd *copiar(const ClaveHmd *c, uint32_t n) {
    ClaveHmd *p = (ClaveHmd *)malloc(n * sizeof(ClaveHmd));
    if (p) memcpy(p, c, n * sizeof(ClaveHmd));
    return p;
}

}  // namespace

// Returns true with no tables allocated when the sections are absent or out of order, so the model
// simply has no tracks. On false, whatever was already allocated stays attached to the model.
bool hmd_leer_pistas(LectorHmd *l, ModeloHmd *m, uint32_t h, uint32_t p, uint32_t k, uint32_t conteo) {
    Lectura r;
    r.l = l;
    r.t = l->palabra((uint64_t)h + 2) & 0x7FFFFFFF;
    r.f = l->palabra((uint64_t)h + 3) & 0x7FFFFFFF;
    r.v = l->palabra((uint64_t)h + 4) & 0x7FFFFFFF;
    // The sequence is limited to 0x10000 words, the reach of the 16-bit destinations in its
    // control words.
    if (!r.t || !r.f || !r.v || r.v <= r.f || r.v - r.f > 0x10000) return true;
    uint64_t largo_f = r.v - r.f;
    r.entradas = l->palabra(r.t) & 0xFFFF;
    for (uint32_t i = 0; i < 128 && i < r.entradas; i++) {
        r.tabla[i] = l->palabra(r.t + 1 + i);
        if (r.tabla[i] != INTERPOLACION_TR && r.tabla[i] != INTERPOLACION_TRS) l->e->c[17]++;
    }
    uint32_t nc = m->coordenadas;
    // Asking for at least one element keeps a null result meaning failure even with zero
    // coordinates.
    m->claves_espera = (uint32_t *)calloc(nc ? nc : 1, sizeof(uint32_t));
    m->pista_espera = (ClaveHmd **)calloc(nc ? nc : 1, sizeof(ClaveHmd *));
    if (!m->claves_espera || !m->pista_espera) return false;
    for (uint32_t a = 0; a < HMD_ACCIONES; a++) {
        m->claves_accion[a] = (uint32_t *)calloc(nc ? nc : 1, sizeof(uint32_t));
        m->pista_accion[a] = (ClaveHmd **)calloc(nc ? nc : 1, sizeof(ClaveHmd *));
        if (!m->claves_accion[a] || !m->pista_accion[a]) return false;
    }
    uint32_t registros = (conteo >> 16) & 0x7FFF;
    if (registros > 512) registros = 512;
    ClaveHmd claves[HMD_MAX_CLAVES];
    for (uint32_t j = 0; j < registros; j++) {
        // Records are 7 words each and start after 5 + 3k words from p. The first word names the
        // target coordinate, the last the starting place in the sequence.
        uint64_t reg = (uint64_t)p + 5 + 3 * (uint64_t)k + 7 * (uint64_t)j;
        l->e->c[14]++;
        uint32_t valor = l->palabra(reg) & 0xFFFF;
        uint32_t inicio = l->palabra(reg + 6);
        // A target is encoded as 1 + 20 * coordinate: 41 gives coordinate 2, while 42 is skipped
        // because 41 is not a multiple of 20.
        if (valor < 1 || (valor - 1) % 20 != 0 || (valor - 1) / 20 >= nc || inicio >= largo_f) {
            l->e->c[15]++;
            continue;
        }
        uint32_t c = (valor - 1) / 20;
        // The flag is cleared so that an overrun inside this record can be told from an earlier
        // one; the old value is merged back afterwards.
        bool fuera_antes = l->fuera;
        l->fuera = false;
        uint32_t n = 0;
        uint64_t pos = inicio;
        // The step limit bounds the walk independently of the data, since control words add steps
        // without adding keys.
        for (uint32_t paso = 0; paso < 600 && pos < largo_f && n < HMD_MAX_CLAVES && !l->fuera; paso++) {
            uint32_t w = l->palabra(r.f + pos);
            if (!(w & 0x80000000u)) {
                claves[n++] = r.clave(w);
                pos++;
                continue;
            }
            uint32_t codigo = (w >> 16) & 0x7FFF, destino = w & 0xFFFF;
            if (codigo == 0) {
                // A jump to the start or backwards marks the end of the idle cycle; the repetition
                // itself is done by evaluar. Only forward jumps are followed, so the walk cannot
                // circle.
                if (destino == inicio || destino <= pos) break;
                pos = destino;
                continue;
            }
            // Codes 2 to 8 point to the tracks of actions 0 to 6. The first non-empty track found
            // for an action and coordinate is kept, and the idle walk then continues with the next
            // word.
            if (codigo >= 2 && codigo <= 8) {
                uint32_t a = codigo - 2;
                if (m->claves_accion[a][c] == 0 && destino < largo_f) {
                    ClaveHmd accion[HMD_MAX_CLAVES];
                    uint32_t na = 0;
                    bool fuera = l->fuera;
                    l->fuera = false;
                    for (uint64_t q = destino; q < largo_f && na < HMD_MAX_CLAVES; q++) {
                        uint32_t x = l->palabra(r.f + q);
                        if (x & 0x80000000u) break;
                        accion[na++] = r.clave(x);
                    }
                    if (na > 0 && !l->fuera) {
                        m->pista_accion[a][c] = copiar(accion, na);
                        if (!m->pista_accion[a][c]) return false;
                        m->claves_accion[a][c] = na;
                    }
                    // An overrun while reading the action stays raised, which ends the idle walk
                    // and the record loop too.
                    l->fuera |= fuera;
                }
            }
            pos++;
        }
        bool cortado = l->fuera;
        l->fuera |= fuera_antes;
        // The idle keys of an overrun record are discarded and no later record is read; tracks
        // stored before remain.
        if (cortado) break;
        if (n > 0 && m->claves_espera[c] == 0) {
            m->pista_espera[c] = copiar(claves, n);
            if (!m->pista_espera[c]) return false;
            m->claves_espera[c] = n;
            l->e->c[16] += n;
        }
    }
    // The model's duration for idle and for each action is that of its longest track over all
    // coordinates.
    for (uint32_t i = 0; i < nc; i++) {
        uint32_t d = hmd_duracion(m->pista_espera[i], m->claves_espera[i]);
        if (d > m->duracion_espera) m->duracion_espera = d;
        for (uint32_t a = 0; a < HMD_ACCIONES; a++) {
            d = hmd_duracion(m->pista_accion[a][i], m->claves_accion[a][i]);
            if (d > m->duraciones[a]) m->duraciones[a] = d;
        }
    }
    return true;
}

// The first key's frames are left out because that key is the pose at time 0. Keys with 10, 5 and
// 8 frames last 13.
uint32_t hmd_duracion(const ClaveHmd *pista, uint32_t claves) {
    uint32_t d = 0;
    if (!pista) return 0;
    for (uint32_t i = 1; i < claves; i++) d += pista[i].cuadros;
    return d;
}

namespace {

using Mat = MatrizHmd;

Mat identidad() {
    Mat m;
    memset(&m, 0, sizeof m);
    m.r[0] = m.r[4] = m.r[8] = 1;
    return m;
}

// Needs at least one key. With d = 15, looping turns t = 17 into 2 and t = -1 into 14; without
// looping they become 15 and 0.
Mat evaluar(const ClaveHmd *pista, uint32_t n, float t, bool bucle) {
    float d = (float)hmd_duracion(pista, n);
    float tt = 0;
    if (d > 0) {
        if (bucle) {
            tt = std::fmod(t, d);
            if (tt < 0) tt += d;
            if (!(tt >= 0 && tt < d)) tt = 0;  // NaN and rounding at the edge
        } else {
            tt = t < 0 ? 0 : (t > d ? d : t);
            if (!(tt >= 0)) tt = 0;
        }
    }
    const int16_t *a0 = &pista[0].tx;
    float val[9];
    for (int j = 0; j < 9; j++) val[j] = a0[j];
    for (uint32_t k = 1; k < n && d > 0; k++) {
        const int16_t *a = &pista[k - 1].tx, *b = &pista[k].tx;
        float c = (float)pista[k].cuadros;
        // Walks the segments, spending tt. With later keys of 10 and 5 frames and t = 12, the
        // first segment leaves 2, and 2 / 5 blends 40% towards the last key. A key with 0 frames
        // replaces the pose at once, with no division.
        if (c > 0 && c > tt) {
            float f = tt / c;
            for (int j = 0; j < 9; j++) val[j] = a[j] + (b[j] - a[j]) * f;
            break;
        }
        tt -= c;
        for (int j = 0; j < 9; j++) val[j] = b[j];
    }
    const float u = 6.283185307179586f / 4096.0f;
    float cx = std::cos(val[3] * u), sx = std::sin(val[3] * u);
    float cy = std::cos(val[4] * u), sy = std::sin(val[4] * u);
    float cz = std::cos(val[5] * u), sz = std::sin(val[5] * u);
    // Ry . Rx . Rz
    float ryx[9] = {cy, sy * sx, sy * cx, 0, cx, -sx, -sy, cy * sx, cy * cx};
    float rz[9] = {cz, -sz, 0, sz, cz, 0, 0, 0, 1};
    Mat m;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            m.r[i * 3 + j] = ryx[i * 3] * rz[j] + ryx[i * 3 + 1] * rz[3 + j] + ryx[i * 3 + 2] * rz[6 + j];
    for (int j = 0; j < 3; j++) {
        // Scaling column j stretches along the local axis j before the rotation acts. A value of
        // 2048 gives 0.5.
        float s = val[6 + j] == 0 ? 1.0f : val[6 + j] / 4096.0f;
        for (int i = 0; i < 3; i++) m.r[i * 3 + j] *= s;
        m.t[j] = val[j];
    }
    return m;
}


// accion < 0: idle only.
void encadenar(const ModeloHmd *m, int accion, float t_accion, float t, float *salida) {
    uint32_t n = m->coordenadas > HMD_MAX_COORDENADAS ? HMD_MAX_COORDENADAS : m->coordenadas;
    Mat mundos[HMD_MAX_COORDENADAS];
    bool hecho[HMD_MAX_COORDENADAS] = {};
    // A coordinate waits until its parent is done, so parents may come after children: with
    // parents {1, -1}, pass 0 solves 1 and pass 1 solves 0. A pass without progress means the rest
    // hang from a cycle, and they get identity.
    for (uint32_t pase = 0; pase < n; pase++) {
        bool avance = false;
        for (uint32_t i = 0; i < n; i++) {
            if (hecho[i]) continue;
            int32_t p = m->padres ? m->padres[i] : -1;
            bool raiz = p < 0 || (uint32_t)p >= n;
            if (!raiz && !hecho[p]) continue;
            Mat loc;
            // The local pose is the action track if there is one, then the idle track, then the
            // rest matrix, then identity. A coordinate that an action leaves out therefore keeps
            // its idle motion.
            if (accion >= 0 && m->claves_accion[accion] && m->claves_accion[accion][i])
                loc = evaluar(m->pista_accion[accion][i], m->claves_accion[accion][i], t_accion, false);
            else if (m->claves_espera && m->claves_espera[i])
                loc = evaluar(m->pista_espera[i], m->claves_espera[i], t, true);
            else if (m->matrices)
                memcpy(&loc, m->matrices + 12 * i, sizeof loc);
            else
                loc = identidad();
            mundos[i] = raiz ? loc : hmd_componer(mundos[p], loc);
            hecho[i] = true;
            avance = true;
        }
        if (!avance) break;
    }
    for (uint32_t i = 0; i < n; i++) {
        Mat w = hecho[i] ? mundos[i] : identidad();
        memcpy(salida + 12 * i, &w, sizeof w);
    }
}

void mover(const ModeloHmd *m, const float *mats, float *pos) {
    for (uint32_t v = 0; v < m->vertices; v++) {
        int32_t c = m->coordenada[v];
        // Vertices without a usable coordinate keep their rest position. The upper limit matters
        // because encadenar writes no matrix beyond it.
        if (c < 0 || (uint32_t)c >= m->coordenadas || (uint32_t)c >= HMD_MAX_COORDENADAS) {
            memcpy(pos + 3 * v, m->posiciones + 3 * v, 3 * sizeof(float));
            continue;
        }
        const float *w = mats + 12 * c, *l = m->locales + 3 * v;
        for (int i = 0; i < 3; i++) pos[3 * v + i] = w[i * 3] * l[0] + w[i * 3 + 1] * l[1] + w[i * 3 + 2] * l[2] + w[9 + i];
    }
}

bool alguna(const uint32_t *claves, uint32_t n) {
    if (!claves) return false;
    for (uint32_t i = 0; i < n; i++)
        if (claves[i]) return true;
    return false;
}

}  // namespace

void hmd_matrices(const ModeloHmd *m, float t, float *matrices) { encadenar(m, -1, 0, t, matrices); }

// Returns 1 when posed. Otherwise it returns 0, copies the rest pose if there is one and leaves
// matrices untouched. A null matrices argument makes it use a temporary buffer.
int hmd_posar(const ModeloHmd *m, float t, float *posiciones, float *matrices) {
    if (!alguna(m->claves_espera, m->coordenadas) || !m->coordenada || !m->locales || m->coordenadas == 0) {
        if (m->posiciones) memcpy(posiciones, m->posiciones, (size_t)m->vertices * 3 * sizeof(float));
        return 0;
    }
    std::vector<float> propias;
    if (!matrices) {
        propias.resize((size_t)HMD_MAX_COORDENADAS * 12);
        matrices = propias.data();
    }
    encadenar(m, -1, 0, t, matrices);
    mover(m, matrices, posiciones);
    return 1;
}

// Unlike hmd_posar, a 0 here leaves both outputs unwritten, so the caller must pose the model
// another way. An action whose tracks last 0 frames is refused. The range test comes first because
// accion indexes the tables.
int hmd_posar_accion(const ModeloHmd *m, uint32_t accion, float t_accion, float t_espera, float *posiciones,
                     float *matrices) {
    if (accion >= HMD_ACCIONES || !alguna(m->claves_accion[accion], m->coordenadas) || m->duraciones[accion] < 1 ||
        !m->coordenada || !m->locales || m->coordenadas == 0)
        return 0;
    std::vector<float> propias;
    if (!matrices) {
        propias.resize((size_t)HMD_MAX_COORDENADAS * 12);
        matrices = propias.data();
    }
    encadenar(m, (int)accion, t_accion, t_espera, matrices);
    mover(m, matrices, posiciones);
    return 1;
}
