// The tests' own HMD model slot writer, laid out from the format's tables (it shares
// nothing with the decoder), and what each slot means: world corners in double
// precision, texels of textured corners, keyframes of every track.
#pragma once
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

namespace hmdp {

struct Coord {
    int16_t r[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    int32_t t[3] = {0, 0, 0};
    int padre = -1;  // index, or -1
    uint32_t ref_cruda = 0;  // when non-zero, written as the parent word as is
};

struct Poli {
    uint32_t idx[4] = {0, 0, 0, 0};
    uint8_t u[4] = {0, 0, 0, 0}, v[4] = {0, 0, 0, 0};
    uint16_t pagina = 0, clut = 0;
    uint32_t rgb = 0;
    uint32_t ventana = 0;
};

struct Tipo {
    uint32_t palabra;         // full type word (category in bits 24-31)
    uint32_t malla;           // header index
    std::vector<Poli> polis;  // polygon types
    uint32_t decl[3] = {0, 0, 0};  // shared declaration: count, first source, first shared
    int anim = -1;            // animation description index
    uint32_t conteo_crudo = 0;  // when non-zero, the count word as is
};

struct Malla {
    std::vector<int16_t> v;  // x, y, z per vertex
    bool sin_limite = false;  // fewer than 3 sections
};

// Animation type: interpolation table, one stream per record.
struct Registro {
    uint32_t valor;  // 1 + 20 x coordinate
    uint32_t inicio;
};
struct Animacion {
    std::vector<uint32_t> tabla;
    std::vector<uint32_t> flujo;  // stream words
    std::vector<int16_t> valores;  // keyframe values (i16), packed
    std::vector<Registro> registros;
};

inline uint32_t clave(uint32_t interp, uint32_t cuadros, uint32_t desplazamiento) {
    return interp << 24 | cuadros << 16 | desplazamiento;
}
inline uint32_t control(uint32_t codigo, uint32_t destino) { return 0x80000000u | codigo << 16 | destino; }

// A keyframe as meant: frames taken from the previous one, translation, rotation
// (4096 = one turn) and scale (4096 = 1.0, 0 counts as 1.0).
struct Clave {
    uint32_t cuadros;
    int16_t v[9];
};

// Appends a track's values (five words a keyframe, offsets from the values' start) and
// its keyframe words; the caller ends the stream. Returns the stream index of its first
// keyframe.
inline uint32_t pista(Animacion &a, const std::vector<Clave> &claves) {
    uint32_t inicio = (uint32_t)a.flujo.size();
    for (const Clave &c : claves) {
        uint32_t desplazamiento = (uint32_t)a.valores.size() / 2;
        a.valores.insert(a.valores.end(), c.v, c.v + 9);
        a.valores.push_back(0);
        a.flujo.push_back(clave(0, c.cuadros, desplazamiento));
    }
    return inicio;
}

// A track's local matrix at time t in double precision: the keyframes' values
// interpolated linearly over their frames (looping for an idle track, held at the ends
// for an action), then rotation Ry . Rx . Rz with each column scaled.
inline void local_de(const std::vector<Clave> &c, double t, bool bucle, double r[9], double tr[3]) {
    double d = 0;
    for (size_t k = 1; k < c.size(); k++) d += c[k].cuadros;
    double tt = 0;
    if (d > 0) tt = bucle ? std::fmod(std::fmod(t, d) + d, d) : std::min(std::max(t, 0.0), d);
    double v[9];
    for (int j = 0; j < 9; j++) v[j] = c[0].v[j];
    for (size_t k = 1; k < c.size() && d > 0; k++) {
        double f = c[k].cuadros;
        if (f > 0 && f > tt) {
            for (int j = 0; j < 9; j++) v[j] = c[k - 1].v[j] + (c[k].v[j] - c[k - 1].v[j]) * (tt / f);
            break;
        }
        tt -= f;
        for (int j = 0; j < 9; j++) v[j] = c[k].v[j];
    }
    const double u = 2 * M_PI / 4096;
    double cx = std::cos(v[3] * u), sx = std::sin(v[3] * u), cy = std::cos(v[4] * u), sy = std::sin(v[4] * u);
    double cz = std::cos(v[5] * u), sz = std::sin(v[5] * u);
    double ry[9] = {cy, 0, sy, 0, 1, 0, -sy, 0, cy}, rx[9] = {1, 0, 0, 0, cx, -sx, 0, sx, cx}, rz[9] = {cz, -sz, 0, sz, cz, 0, 0, 0, 1};
    double a[9];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) a[i * 3 + j] = ry[i * 3] * rx[j] + ry[i * 3 + 1] * rx[3 + j] + ry[i * 3 + 2] * rx[6 + j];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double s = v[6 + j] == 0 ? 1 : v[6 + j] / 4096.0;
            r[i * 3 + j] = (a[i * 3] * rz[j] + a[i * 3 + 1] * rz[3 + j] + a[i * 3 + 2] * rz[6 + j]) * s;
        }
    for (int j = 0; j < 3; j++) tr[j] = v[j];
}

struct Escritor {
    uint32_t bloques = 3;
    std::vector<Coord> coords;
    std::vector<Malla> mallas;
    std::vector<Animacion> anims;
    std::vector<std::vector<Tipo>> listas_de;  // per block: its types
    uint32_t tipos_por_lista = 64;             // types per list; more make a chain
    std::vector<uint8_t> imagen = std::vector<uint8_t>(0x18000), paleta = std::vector<uint8_t>(0x1000);

    std::vector<uint32_t> w;
    std::vector<uint32_t> inicio_bloque;
    // Word indices of each kind of structure the last ranura() wrote, for mutation
    // aimed at one kind at a time.
    enum Sitio { CABECERA, CUENTAS, INDICES, CADENAS, PAQUETES, DECLARACIONES, REGISTROS, FLUJO, SITIOS };
    std::vector<uint32_t> sitios[SITIOS];

    void tipo(uint32_t b, const Tipo &t) {
        if (listas_de.size() < bloques) listas_de.resize(bloques);
        listas_de[b].push_back(t);
    }

    // The animation type on block 0.
    void animar(const Animacion &a, uint32_t palabra = 0x03002119) {
        anims.push_back(a);
        Tipo t{palabra, 0, {}};
        t.anim = (int)anims.size() - 1;
        tipo(0, t);
    }

    uint32_t poner(uint32_t x) {
        w.push_back(x);
        return (uint32_t)w.size() - 1;
    }

    std::vector<uint8_t> ranura() {
        listas_de.resize(bloques);
        for (auto &v : sitios) v.clear();
        w.assign(4 + bloques + 1 + 20 * coords.size(), 0);
        for (uint32_t i = 0; i < 4; i++) sitios[CABECERA].push_back(i);
        for (uint32_t i = 0; i < bloques; i++) sitios[INDICES].push_back(4 + i);
        sitios[CUENTAS].push_back(4 + bloques);
        for (size_t i = 0; i < coords.size(); i++) sitios[INDICES].push_back((uint32_t)(5 + bloques + 20 * i + 19));
        w[1] = 0;
        w[3] = bloques;
        w[4 + bloques] = (uint32_t)coords.size();
        for (size_t i = 0; i < coords.size(); i++) {
            size_t r = 5 + bloques + 20 * i;
            const Coord &c = coords[i];
            for (int j = 0; j < 9; j += 2) {
                uint16_t a = (uint16_t)c.r[j], b = j + 1 < 9 ? (uint16_t)c.r[j + 1] : 0;
                w[r + 1 + j / 2] = a | (uint32_t)b << 16;
            }
            for (int j = 0; j < 3; j++) w[r + 6 + j] = (uint32_t)c.t[j];
            w[r + 19] = c.ref_cruda ? c.ref_cruda : (c.padre < 0 ? 0 : 5 + bloques + 20 * (uint32_t)c.padre);
        }
        w[2] = (uint32_t)w.size();
        // Primitive headers: sections, polygons, vertices, normals (and the animation's
        // three sections).
        std::vector<uint32_t> cab(mallas.size()), cab_anim(anims.size());
        for (size_t m = 0; m < mallas.size(); m++) {
            cab[m] = poner(mallas[m].sin_limite ? 2 : 3);
            poner(0), poner(0), poner(0);
            sitios[CUENTAS].push_back(cab[m]);
            for (uint32_t k = 1; k < 4; k++) sitios[INDICES].push_back(cab[m] + k);
        }
        for (size_t a = 0; a < anims.size(); a++) {
            cab_anim[a] = poner(5);
            poner(0), poner(0), poner(0), poner(0);
            for (uint32_t k = 1; k < 5; k++) sitios[INDICES].push_back(cab_anim[a] + k);
        }
        for (size_t m = 0; m < mallas.size(); m++) {
            w[cab[m] + 2] = (uint32_t)w.size();
            const std::vector<int16_t> &v = mallas[m].v;
            for (size_t i = 0; i + 2 < v.size(); i += 3) {
                poner((uint16_t)v[i] | (uint32_t)(uint16_t)v[i + 1] << 16);
                poner((uint16_t)v[i + 2]);
            }
            w[cab[m] + 3] = (uint32_t)w.size();
            w[cab[m] + 1] = (uint32_t)w.size();  // polygon section
            poner(0);
        }
        for (size_t a = 0; a < anims.size(); a++) {
            const Animacion &an = anims[a];
            w[cab_anim[a] + 2] = poner((uint32_t)an.tabla.size());
            sitios[CUENTAS].push_back(w[cab_anim[a] + 2]);
            for (uint32_t x : an.tabla) sitios[FLUJO].push_back(poner(x));
            w[cab_anim[a] + 3] = (uint32_t)w.size();
            for (uint32_t x : an.flujo) sitios[FLUJO].push_back(poner(x));
            w[cab_anim[a] + 4] = (uint32_t)w.size();
            for (size_t i = 0; i < an.valores.size(); i += 2)
                poner((uint16_t)an.valores[i] | (i + 1 < an.valores.size() ? (uint32_t)(uint16_t)an.valores[i + 1] << 16 : 0));
            poner(0);
        }
        // Polygon data of each type, placed after the headers, as offsets from its
        // mesh's polygon section.
        std::vector<std::vector<uint32_t>> dato(bloques);
        for (uint32_t b = 0; b < bloques; b++)
            for (Tipo &t : listas_de[b]) {
                uint32_t d = 0;
                uint32_t pt = t.palabra & 0xFFFFFF, cat = t.palabra >> 24;
                if ((cat == 0 || (cat == 1 && (pt & 0xFF))) && t.anim < 0) {
                    d = (uint32_t)w.size() - w[cab[t.malla] + 1];
                    uint32_t desde = (uint32_t)w.size();
                    for (const Poli &p : t.polis) paquete(pt, p);
                    for (uint32_t k = desde; k < w.size(); k++) sitios[PAQUETES].push_back(k);
                }
                dato[b].push_back(d);
            }
        // Lists: one per tipos_por_lista types, chained; a declaration or an animation
        // ends its list (their words follow the type entry).
        for (uint32_t b = 0; b < bloques; b++) {
            std::vector<Tipo> &ts = listas_de[b];
            uint32_t previa = 0, primera = 0;
            size_t i = 0;
            while (i < ts.size()) {
                std::vector<size_t> estos;
                while (i < ts.size() && estos.size() < tipos_por_lista) {
                    estos.push_back(i);
                    bool fin = (ts[i].palabra >> 24 == 1 && (ts[i].palabra & 0xFF) == 0) || ts[i].anim >= 0;
                    i++;
                    if (fin) break;
                }
                uint32_t p = poner(0);
                Tipo &u = ts[estos.back()];
                uint32_t h = u.anim >= 0 ? cab_anim[u.anim] : cab[u.malla];
                sitios[CADENAS].push_back(p);
                sitios[INDICES].push_back(poner(h));
                sitios[CUENTAS].push_back(poner((uint32_t)estos.size()));
                for (size_t k : estos) {
                    const Tipo &t = ts[k];
                    uint32_t n = t.anim >= 0 ? (uint32_t)anims[t.anim].registros.size() : (uint32_t)t.polis.size();
                    if (t.palabra >> 24 == 1 && (t.palabra & 0xFF) == 0) n = 1;
                    sitios[CABECERA].push_back(poner(t.palabra));
                    sitios[CUENTAS].push_back(poner(t.conteo_crudo ? t.conteo_crudo : n << 16));
                    if (t.palabra >> 24 == 1 && (t.palabra & 0xFF) == 0) {
                        for (uint32_t x : t.decl) sitios[DECLARACIONES].push_back(poner(x));
                    } else if (t.anim >= 0) {
                        for (const Registro &r : anims[t.anim].registros) {
                            sitios[REGISTROS].push_back(poner(r.valor));
                            for (int j = 0; j < 5; j++) poner(0);
                            sitios[REGISTROS].push_back(poner(r.inicio));
                        }
                    } else {
                        sitios[INDICES].push_back(poner(dato[b][k]));
                    }
                }
                if (previa) w[previa] = p;
                else primera = p;
                previa = p;
            }
            w[4 + b] = primera;
        }
        w[0] = (uint32_t)w.size() * 4;
        std::vector<uint8_t> s(0x8a000, 0);
        memcpy(s.data(), w.data(), w.size() * 4);
        memcpy(s.data() + 0x30000, imagen.data(), imagen.size());
        memcpy(s.data() + 0x48000, paleta.data(), paleta.size());
        return s;
    }

    void paquete(uint32_t pt, const Poli &p) {
        bool tex = pt & 1, una = pt & 4, quad = pt & 0x10;
        if (pt & 0x200) poner(p.ventana);
        if (tex) {
            poner(p.u[0] | p.v[0] << 8 | (uint32_t)p.clut << 16);
            poner(p.u[1] | p.v[1] << 8 | (uint32_t)p.pagina << 16);
            poner(p.u[2] | p.v[2] << 8);
        } else {
            poner(p.rgb);
        }
        uint32_t uv3 = p.u[3] | p.v[3] << 8;
        if (una) {
            for (int j = 0; j < (quad ? 4 : 3); j++) poner(p.idx[j] << 16 | (j == 0 && tex && quad ? uv3 : 0));
        } else if (!quad) {
            poner(p.idx[0] << 16), poner(p.idx[1] | p.idx[2] << 16);
        } else if (!tex) {
            poner(p.idx[0] << 16), poner(p.idx[1] | p.idx[2] << 16), poner(p.idx[3]);
        } else {
            poner(uv3), poner(p.idx[0] | p.idx[1] << 16), poner(p.idx[2] | p.idx[3] << 16);
        }
    }

    // World matrix of coordinate i in double precision (row-major 3x3, then translation).
    void mundo(int i, double r[9], double t[3]) const {
        mundo_con(i, std::vector<const double *>(coords.size(), nullptr), r, t);
    }
    // World matrix of coordinate i when some coordinates take another local matrix
    // (locales[i] non-null: 9 rotation values then 3 of translation).
    void mundo_con(int i, const std::vector<const double *> &locales, double r[9], double t[3]) const {
        const Coord &c = coords[i];
        double lr[9], lt[3];
        if (locales[i]) {
            memcpy(lr, locales[i], sizeof lr), memcpy(lt, locales[i] + 9, sizeof lt);
        } else {
            for (int j = 0; j < 9; j++) lr[j] = c.r[j] / 4096.0;
            for (int j = 0; j < 3; j++) lt[j] = c.t[j];
        }
        if (c.padre < 0) {
            memcpy(r, lr, sizeof lr), memcpy(t, lt, sizeof lt);
            return;
        }
        double pr[9], ptr[3];
        mundo_con(c.padre, locales, pr, ptr);
        for (int a = 0; a < 3; a++) {
            for (int b = 0; b < 3; b++) r[a * 3 + b] = pr[a * 3] * lr[b] + pr[a * 3 + 1] * lr[3 + b] + pr[a * 3 + 2] * lr[6 + b];
            t[a] = pr[a * 3] * lt[0] + pr[a * 3 + 1] * lt[1] + pr[a * 3 + 2] * lt[2] + ptr[a];
        }
    }
    void esquina(int coord, uint32_t malla, uint32_t idx, double o[3]) const {
        double r[9], t[3];
        mundo(coord, r, t);
        const int16_t *v = &mallas[malla].v[3 * idx];
        for (int a = 0; a < 3; a++) o[a] = r[a * 3] * v[0] + r[a * 3 + 1] * v[1] + r[a * 3 + 2] * v[2] + t[a];
    }
};

// Rotation about one axis by a quarter-turn count, in the 1/4096 units of a coordinate.
inline Coord girada_z(int cuartos, int32_t tx, int32_t ty, int32_t tz, int padre) {
    Coord c;
    static const int16_t cs[4][2] = {{4096, 0}, {0, 4096}, {-4096, 0}, {0, -4096}};
    int16_t co = cs[cuartos & 3][0], si = cs[cuartos & 3][1];
    int16_t r[9] = {co, (int16_t)-si, 0, si, co, 0, 0, 0, 4096};
    memcpy(c.r, r, sizeof r);
    c.t[0] = tx, c.t[1] = ty, c.t[2] = tz;
    c.padre = padre;
    return c;
}

}  // namespace hmdp
