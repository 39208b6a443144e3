// TEM1 scenery meshes: "TEM1", u32 n, then n vertices of nine f32 (x, y, z, u, v and
// the four tile values), three per triangle. Long triangles are split at load time so
// that the per-vertex fog and the near clip stay smooth; per frame the mesh costs one
// transform per vertex, one sort and one HD mesh.
//
// A file is outside input: n is bounded by the format, the data must be all there,
// every float finite and within 1e7 (NaN depths would break the sort and the
// renderer's integer conversions), and splitting stops multiplying the mesh once the
// output reaches the format's own vertex limit.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "campo/entorno.h"
#include "dispositivos/archivo.h"
#include "mods/imagenes.h"
#include "mods/packs.h"
#include "nucleo/registro.h"

// Loads a terrain's scenery mesh once and draws it every frame. entorno_cargar_malla finds the
// atlas and the file, entorno_leer_tem1 checks and splits the triangles, and the resulting array
// belongs to the terrain, which frees it on the next load. Drawing transforms the vertices, sorts
// triangle keys from far to near and appends the visible triangles to the environment's principal
// list. Its work buffers are shared by all meshes and keep their size between frames until
// entorno_malla_liberar_trabajo, so two draws must not run at once.
static const char ETIQUETA[] = "mods";

namespace {

constexpr float VALOR_MAXIMO = 1e7f;
constexpr int32_t NIVELES = 6;

struct ClaveTriangulo {
    float profundidad;
    uint32_t indice;
};

struct TrabajoMalla {
    ClaveTriangulo *claves;
    uint32_t capacidad_claves;
    PuntoVista *vista;
    uint32_t capacidad_vista;
    float *pantalla;  // projected x, y of the vertices in front
    uint32_t capacidad_pantalla;
} trabajo;

// Grows a work buffer to exactly n elements and never shrinks it. If realloc fails, the old block
// and its capacity stay valid, so the caller can simply give up for this frame.
template <typename T> bool crecer(T *&p, uint32_t &capacidad, uint32_t n) {
    if (n <= capacidad) return true;
    void *m = realloc(p, sizeof(T) * (size_t)n);
    if (!m) return false;
    p = (T *)m;
    capacidad = n;
    return true;
}

// Walks the vertex as nine floats in a row starting at x, so the struct must keep the file's
// layout. The isfinite test is needed besides the range test, because a comparison with NaN is
// false.
bool vertice_sano(const VerticeMalla &v) {
    const float *f = &v.x;
    for (int i = 0; i < 9; i++)
        if (!std::isfinite(f[i]) || std::fabs(f[i]) > VALOR_MAXIMO) return false;
    return true;
}

// Adds a whole triangle or nothing. Capacity starts at 4096 and doubles, counted in 64 bits so
// that passing INT32_MAX is noticed instead of overflowing; on failure the earlier output stays
// intact.
bool agregar(MallaSalida *s, const VerticeMalla &p, const VerticeMalla &q, const VerticeMalla &r) {
    if (s->cantidad + 3 > s->capacidad) {
        int64_t n = s->capacidad ? (int64_t)s->capacidad * 2 : 4096;
        while (n < (int64_t)s->cantidad + 3) n *= 2;
        if (n > INT32_MAX) return false;
        void *m = realloc(s->v, sizeof(VerticeMalla) * (size_t)n);
        if (!m) return false;
        s->v = (VerticeMalla *)m;
        s->capacidad = (int32_t)n;
    }
    s->v[s->cantidad++] = p, s->v[s->cantidad++] = q, s->v[s->cantidad++] = r;
    return true;
}

float largo2(const VerticeMalla &a, const VerticeMalla &b) {
    float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

VerticeMalla medio(const VerticeMalla &a, const VerticeMalla &b) {
    VerticeMalla m = a;  // tile values of the edge's first end
    m.x = (a.x + b.x) / 2, m.y = (a.y + b.y) / 2, m.z = (a.z + b.z) / 2;
    m.u = (a.u + b.u) / 2, m.v = (a.v + b.v) / 2;
    return m;
}

}  // namespace

void entorno_malla_liberar_trabajo(void) {
    free(trabajo.claves);
    free(trabajo.vista);
    free(trabajo.pantalla);
    trabajo = {};
}

// Halves the longest edge until no edge exceeds limite or six levels are reached, so one triangle
// becomes at most 64. An edge of 1000 with a limit of 260 goes to 500 and then 250. Both halves
// keep the winding and start with the split edge's first end or its midpoint, which carries that
// end's tile values; the drawing takes those values from a triangle's first vertex.
bool entorno_subdividir(MallaSalida *s, const VerticeMalla &p, const VerticeMalla &q, const VerticeMalla &r,
                        float limite, int32_t nivel) {
    float pq = largo2(p, q), qr = largo2(q, r), rp = largo2(r, p), m = std::max({pq, qr, rp});
    if (nivel >= NIVELES || !(m > limite * limite)) return agregar(s, p, q, r);
    if (qr == m) {
        VerticeMalla M = medio(q, r);
        return entorno_subdividir(s, q, M, p, limite, nivel + 1) && entorno_subdividir(s, M, r, p, limite, nivel + 1);
    }
    if (rp == m) {
        VerticeMalla M = medio(r, p);
        return entorno_subdividir(s, r, M, q, limite, nivel + 1) && entorno_subdividir(s, M, p, q, limite, nivel + 1);
    }
    VerticeMalla M = medio(p, q);
    return entorno_subdividir(s, p, M, r, limite, nivel + 1) && entorno_subdividir(s, M, q, r, limite, nivel + 1);
}

// Returns the number of vertices after splitting, or -1 with *salida null. The caller owns the
// array and releases it with free. *triangulos counts the triangles in the file, before any
// splitting.
int32_t entorno_leer_tem1(const char *ruta, const char *nombre, float escala, VerticeMalla **salida,
                          uint32_t *triangulos) {
    *salida = nullptr;
    *triangulos = 0;
    ArchivoLector l{};
    if (archivo_lector_abrir(&l, ruta) != 0) {
        REG(1, "entorno: la malla %s no se pudo leer", nombre);
        return -1;
    }
    uint8_t cabecera[8];
    uint32_t n = 0;
    VerticeMalla *leidos = nullptr;
    bool bien = archivo_lector_leer(&l, 0, cabecera, 8) == 0 && memcmp(cabecera, "TEM1", 4) == 0;
    if (bien) {
        n = (uint32_t)cabecera[4] | (uint32_t)cabecera[5] << 8 | (uint32_t)cabecera[6] << 16 | (uint32_t)cabecera[7] << 24;
        // The size is compared in 64 bits, before anything is allocated. For n = 3 the file needs
        // at least 8 + 108 = 116 bytes.
        bien = n > 0 && n % 3 == 0 && n < TEM1_VERTICES_MAX && l.tamano >= 8 + 36 * (int64_t)n;
    }
    if (bien) bien = (leidos = (VerticeMalla *)malloc(sizeof(VerticeMalla) * n)) != nullptr;
    if (bien) bien = archivo_lector_leer(&l, 8, leidos, 36 * (uint64_t)n) == 0;
    archivo_lector_cerrar(&l);
    for (uint32_t i = 0; bien && i < n; i++) bien = vertice_sano(leidos[i]);
    if (!bien) {
        free(leidos);
        REG(1, "entorno: la malla %s no se pudo leer", nombre);
        return -1;
    }
    // The limit is 260 world units expressed in the mesh's own units: a scale of 2 gives 130. The
    // floor of 0.01 also covers a zero or negative scale.
    float limite = 260.0f / std::max(escala, 0.01f);
    MallaSalida s{};
    bool avisado = false;
    for (uint32_t i = 0; i < n; i += 3) {
        if (s.cantidad < (int32_t)TEM1_VERTICES_MAX) {
            entorno_subdividir(&s, leidos[i], leidos[i + 1], leidos[i + 2], limite, 0);
            continue;
        }
        if (!avisado) {
            REG(1, "entorno: la malla %s pasa de 600000 vértices al dividirla; el resto queda sin dividir", nombre);
            avisado = true;
        }
        agregar(&s, leidos[i], leidos[i + 1], leidos[i + 2]);
    }
    free(leidos);
    *salida = s.v;
    *triangulos = n / 3;
    return s.cantidad;
}

// The old mesh and atlas are cleared first, so every early return leaves the terrain without a
// mesh. mallaEscala must be set before the call, because the splitting depends on it. Without a
// usable atlas the mesh is not even looked for.
void entorno_cargar_malla(TerrenoEntorno *t, const char *ruta_malla, const char *ruta_atlas) {
    free(t->malla_vertices);
    t->malla_vertices = nullptr;
    t->malla_n = 0;
    t->atlas_imagen = 0, t->atlas_ancho = t->atlas_alto = 0;
    int32_t w = 0, h = 0;
    IdImagenHd atlas = ruta_atlas && ruta_atlas[0] ? packs_imagen(ruta_atlas) : 0;
    if (atlas && packs_imagen_tamano(atlas, &w, &h) == 0 && w >= 1 && h >= 1)
        t->atlas_imagen = atlas, t->atlas_ancho = w, t->atlas_alto = h;
    char ruta[2300];
    if (!t->atlas_imagen || !ruta_malla || !ruta_malla[0] || !packs_buscar_archivo(ruta_malla, ruta, sizeof ruta)) return;
    // A file that cannot be opened is passed over quietly here; entorno_leer_tem1 would log it as
    // unreadable.
    ArchivoLector prueba{};
    if (archivo_lector_abrir(&prueba, ruta) != 0) return;
    archivo_lector_cerrar(&prueba);
    VerticeMalla *v = nullptr;
    uint32_t triangulos = 0;
    int32_t n = entorno_leer_tem1(ruta, ruta_malla, t->mallaEscala, &v, &triangulos);
    if (n < 0) return;
    if (w > 2048 || h > 2048)
        REG(1, "entorno: el atlas %s mide %dx%d (más de 2048: hay teléfonos que no lo suben; volver a hornearlo)",
            ruta_atlas, w, h);
    t->malla_vertices = v;
    t->malla_n = n;
    REG(2, "entorno: malla %s (%u triángulos → %d)", ruta_malla, triangulos, n / 3);
}

// Far to near by a stable radix sort on the depth sums' bits (three passes of 11 bits).
static void ordenar_claves(ClaveTriangulo *claves, ClaveTriangulo *otro, uint32_t n) {
    // Flipping all bits of negatives and the sign bit of the rest makes floats compare as unsigned
    // integers, and the final inversion reverses the order. Depth 1.0 becomes 0x407FFFFF and 2.0
    // becomes 0x3FFFFFFF, so the farther one comes first.
    auto bits = [](float f) {
        uint32_t u;
        memcpy(&u, &f, 4);
        u = u & 0x80000000u ? ~u : u | 0x80000000u;  // ascending as unsigned
        return ~u;                                     // descending
    };
    ClaveTriangulo *de = claves, *a = otro;
    for (int paso = 0; paso < 3; paso++) {
        uint32_t cuenta[2048] = {};
        int desplazamiento = 11 * paso;
        for (uint32_t i = 0; i < n; i++) cuenta[(bits(de[i].profundidad) >> desplazamiento) & 2047]++;
        uint32_t suma = 0;
        // Turns the counts into start positions: 2, 0, 3 becomes 0, 2, 2.
        for (uint32_t &c : cuenta) {
            uint32_t v = c;
            c = suma;
            suma += v;
        }
        for (uint32_t i = 0; i < n; i++) a[cuenta[(bits(de[i].profundidad) >> desplazamiento) & 2047]++] = de[i];
        std::swap(de, a);
    }
    // After three passes the sorted keys sit in the second buffer and have to be copied back.
    if (de != claves) memcpy(claves, de, sizeof(ClaveTriangulo) * n);
}

void entorno_dibujar_malla(const CamaraCampo *camara, const TerrenoEntorno *t, int32_t alfa, uint8_t brillo) {
    if (t->malla_n < 3 || !t->atlas_imagen || !t->malla_vertices) return;
    uint32_t nv = (uint32_t)t->malla_n, nt = nv / 3;
    // Twice nt keys, because the upper half is the sort's second buffer.
    if (!crecer(trabajo.claves, trabajo.capacidad_claves, 2 * nt) || !crecer(trabajo.vista, trabajo.capacidad_vista, nv) ||
        !crecer(trabajo.pantalla, trabajo.capacidad_pantalla, 2 * nv))
        return;
    // Turn, scale and the mesh's height folded into the camera: one 3x4 transform per vertex.
    float co = std::cos(t->mallaGiro), si = std::sin(t->mallaGiro), k = t->mallaEscala;
    const float *r = camara->rot;
    float M[12];
    for (int i = 0; i < 3; i++) {
        // The mesh is turned about the y axis and scaled, then raised by mallaY, which is not
        // scaled. A quarter turn takes the mesh's +x to +z.
        M[4 * i] = (r[3 * i] * co + r[3 * i + 2] * si) * k;
        M[4 * i + 1] = r[3 * i + 1] * k;
        M[4 * i + 2] = (r[3 * i + 2] * co - r[3 * i] * si) * k;
        M[4 * i + 3] = r[3 * i + 1] * t->mallaY + camara->tras[i];
    }
    PuntoVista *vista = trabajo.vista;
    float *pantalla = trabajo.pantalla;
    for (uint32_t i = 0; i < nv; i++) {
        const VerticeMalla &m = t->malla_vertices[i];
        PuntoVista &p = vista[i];
        p.x = M[0] * m.x + M[1] * m.y + M[2] * m.z + M[3];
        p.y = M[4] * m.x + M[5] * m.y + M[6] * m.z + M[7];
        p.z = M[8] * m.x + M[9] * m.y + M[10] * m.z + M[11];
        p.u = m.u, p.v = m.v;
        // Vertices nearer than the near plane leave old values in their screen slots, so those
        // slots may be read only for triangles wholly in front.
        if (p.z >= ENTORNO_Z_CERCA) entorno_proyectar(camara, p, &pantalla[2 * i], &pantalla[2 * i + 1]);
    }
    // Keys for the triangles with a vertex in front; those wholly in front and off the
    // screen are dropped here already, as the cull would drop them after the sort.
    uint32_t claves = 0;
    for (uint32_t i = 0; i < nt; i++) {
        const PuntoVista *p = &vista[3 * i];
        bool a = p[0].z >= ENTORNO_Z_CERCA, b = p[1].z >= ENTORNO_Z_CERCA, c = p[2].z >= ENTORNO_Z_CERCA;
        if (!a && !b && !c) continue;
        if (a && b && c) {
            const float *s = &pantalla[6 * i];
            const float sx[3] = {s[0], s[2], s[4]}, sy[3] = {s[1], s[3], s[5]};
            if (entorno_fuera_de_pantalla(sx, sy, 3)) continue;
        }
        // The sum orders triangles just as the mean depth would, without the division.
        trabajo.claves[claves++] = {p[0].z + p[1].z + p[2].z, i};
    }
    ordenar_claves(trabajo.claves, trabajo.claves + nt, claves);
    int64_t B = (int64_t)t->mallaBrillo * brillo / 100;
    float cerca = t->nieblaCerca, inversa = 1.0f / (t->nieblaLejos - t->nieblaCerca), maximo = t->nieblaMax;
    ListaVerticesEntorno *lista = &entorno_estado()->principal;
    for (uint32_t c = 0; c < claves; c++) {
        uint32_t i = trabajo.claves[c].indice;
        PuntoVista recorte[6];
        float sx[6], sy[6];
        const PuntoVista *p = &vista[3 * i];
        int32_t m = 3;
        if (p[0].z >= ENTORNO_Z_CERCA && p[1].z >= ENTORNO_Z_CERCA && p[2].z >= ENTORNO_Z_CERCA) {
            memcpy(recorte, p, sizeof(PuntoVista) * 3);  // projected and culled with its key
            for (int j = 0; j < 3; j++) sx[j] = pantalla[6 * i + 2 * j], sy[j] = pantalla[6 * i + 2 * j + 1];
        } else {
            m = entorno_recortar(p, 3, recorte);
            if (m < 3) continue;
            for (int32_t j = 0; j < m; j++) entorno_proyectar(camara, recorte[j], &sx[j], &sy[j]);
            if (entorno_fuera_de_pantalla(sx, sy, m)) continue;
        }
        // Clipped points carry no tile values, so the whole triangle uses those of its first
        // vertex.
        const float *lim = t->malla_vertices[3 * i].lim;
        for (int32_t f = 1; f + 1 < m; f++)
            for (int32_t j : {0, f, f + 1}) {
                VerticeHd v{};
                v.x = sx[j], v.y = sy[j], v.u = recorte[j].u, v.v = recorte[j].v;
                v.alfa = (uint8_t)alfa;
                // Fog on the mesh darkens the vertex instead of going to the fog list. With B =
                // 128 and niebla = 0.5 the brightness is 64, and it never drops below 1.
                float niebla = std::clamp((recorte[j].z - cerca) * inversa, 0.0f, 1.0f) * maximo;
                double b = (1.0 - (double)niebla) * (double)B;
                v.brillo = (uint8_t)std::clamp<int64_t>((int64_t)b, 1, 255);
                memcpy(v.lim, lim, sizeof v.lim);
                entorno_lista_agregar(lista, v);
            }
    }
    entorno_lista_encolar(lista, t->atlas_imagen);
}
