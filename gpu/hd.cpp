// The renderer's face to the features: the HD draw list drained into VRAM before the
// game's next primitive or after a list DMA, the overlay triangles, the final image,
// image versions, and the slots the features fill (primitive hook, frame callbacks,
// providers, the one-shot list-node hook).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu/hd.h"
#include "nucleo/registro.h"

// Collects HD draws, overlay triangles and the final image from the features, and hands the draws
// to the OpenGL back-end in the order they were queued. The hd_encolar functions append to one
// fixed list; vaciar_en empties it before a game primitive or after a list DMA, clipping to that
// primitive's drawing area. Overlay triangles and the final image are not drained here: the
// back-end reads them through getters. All of it lives in the single static object hd, beside the
// hook and provider slots. A full list, an id of 0 or a failed allocation drops the request
// without telling the caller.
static const char ETIQUETA[] = "hd";

namespace {

const int32_t CAPACIDAD_DIBUJOS = 2048;
const int CALLBACKS = 8, TRAMOS = 128, VERSIONES = 1024;
const uint32_t POOL_INICIAL = 4096;

// A stretch of consecutive vertices in the triangle pool that share one image. It holds an index
// rather than a pointer, because the pool can move when it grows.
struct TramoTriangulos {
    IdImagenHd imagen;
    uint32_t primero, cantidad;
};

// A vertex pool growing from 4096 by doubling; a failed growth refuses the request.
struct PoolVertices {
    VerticeHd *v;
    uint32_t cantidad, capacidad;
};

// Makes room for mas more vertices without changing cantidad; the caller copies and then advances
// it. With 4000 used of 4096 and 5000 more wanted, 9000 are needed, so the capacity doubles to
// 8192 and then 16384.
bool reservar(PoolVertices &p, uint32_t mas) {
    // The sum is 64-bit so that it cannot wrap and pass the capacity test.
    uint64_t falta = (uint64_t)p.cantidad + mas;
    if (falta <= p.capacidad) return true;
    uint64_t n = p.capacidad ? p.capacidad : POOL_INICIAL;
    while (n < falta) n *= 2;
    if (n > 0x7FFFFFFFu) return false;
    void *m = realloc(p.v, sizeof(VerticeHd) * (size_t)n);
    // On failure realloc leaves the old block valid, so the pool keeps its contents and only this
    // request is lost.
    if (!m) return false;
    p.v = (VerticeHd *)m;
    p.capacidad = (uint32_t)n;
    return true;
}

struct ImagenFinal {
    IdImagenHd id;
    int32_t u, v, ancho_fuente, alto_fuente, alfa, nivel;
};

// Static storage starts zeroed, so each slot is empty until it is set; only version_global starts
// at 1.
struct RanurasHd {
    GanchoPrimitiva gancho;
    void *contexto;
    void (*callbacks[CALLBACKS])(void);
    uint32_t nodo;
    void (*nodo_funcion)(void *);
    void *nodo_argumento;
    ProveedorHd cargar;
    int (*diferible)(IdImagenHd);
    const uint8_t *(*directo)(IdImagenHd, int32_t *, int32_t *);

    DibujoHd dibujos[CAPACIDAD_DIBUJOS];
    // Entries from leidos up to escritos are still pending. Slots already read are not reused
    // until the list has been drained completely, so the capacity bounds all draws queued between
    // two full drains.
    int32_t escritos, leidos, pico;
    PoolVertices malla, triangulos;
    TramoTriangulos tramos[TRAMOS];
    int n_tramos;
    ImagenFinal final;
    struct {
        IdImagenHd id;
        uint32_t cuenta;
    } versiones[VERSIONES];
    int n_versiones;
    uint32_t version_global = 1;
};
RanurasHd hd;

// Both callbacks are set or both are null, so testing cuadro alone tells whether tracing is on.
struct TrazaDibujos {
    uint64_t (*cuadro)(void);
    void (*nombrar)(IdImagenHd, char *, int32_t);
};
TrazaDibujos traza;

struct GrabadoraDibujos {
    void (*funcion)(const DibujoHd *, void *);
    void *contexto;
};
GrabadoraDibujos grabadora;

// Logs a mesh as its vertex count and bounding box, and a rectangle by its float placement when it
// has one, otherwise by its integer placement.
void trazar(const DibujoHd &d) {
    char nombre[160];
    traza.nombrar(d.imagen, nombre, (int32_t)sizeof nombre);
    unsigned long long c = traza.cuadro();
    if (d.es_malla) {
        const VerticeHd *v = d.puntero;
        if (!v || d.vertices < 1) return;
        float x0 = v[0].x, y0 = v[0].y, x1 = v[0].x, y1 = v[0].y;
        for (uint32_t i = 1; i < d.vertices; i++) {
            x0 = std::fmin(x0, v[i].x), y0 = std::fmin(y0, v[i].y);
            x1 = std::fmax(x1, v[i].x), y1 = std::fmax(y1, v[i].y);
        }
        REG(1, "hd: cuadro %llu malla %s %d vértices caja %.2f %.2f %.2f %.2f", c, nombre, (int)d.vertices,
            (double)x0, (double)y0, (double)x1, (double)y1);
        return;
    }
    double x = d.flotante ? d.fx : d.x, y = d.flotante ? d.fy : d.y;
    double w = d.flotante ? d.fancho : d.ancho, h = d.flotante ? d.falto : d.alto;
    REG(1, "hd: cuadro %llu rect %s x %.2f y %.2f %.2fx%.2f fuente %d %d %dx%d alfa %d modo %u", c, nombre, x, y, w, h,
        (int)d.u, (int)d.v, (int)d.ancho_fuente, (int)d.alto_fuente, (int)d.alfa, (unsigned)d.modo);
}

// Returns the next free slot, zeroed, without counting it. The draw joins the list only when
// quedar is called, so a caller can still give up after this.
DibujoHd *nuevo_dibujo(IdImagenHd id) {
    if (hd.escritos >= CAPACIDAD_DIBUJOS || id == 0) return nullptr;
    DibujoHd *d = &hd.dibujos[hd.escritos];
    memset(d, 0, sizeof *d);
    d->imagen = id;
    return d;
}

void quedar(void) {
    hd.escritos++;
    if (hd.escritos > hd.pico) hd.pico = hd.escritos;
}

// The loop has to run until hd_sacar_dibujo answers 0, since that last call is what resets the
// list and the mesh pool. Draws queued by the recorder during the loop are taken in the same pass.
void vaciar_en(BackendGl *b, const PrimitivaGpu *p) {
    const int16_t area[4] = {p->area_x1, p->area_y1, p->area_x2, p->area_y2};
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) {
        if (traza.cuadro) trazar(d);
        if (grabadora.funcion) grabadora.funcion(&d, grabadora.contexto);
        gl_dibujar_hd(b, &d, area);
    }
}

// Fires at most once per arming: disarmed before the call, so the function may re-arm.
void comprobar_nodo(uint32_t direccion) {
    // Only the low 21 bits are compared, so 0x80012340 matches a node armed as 0x12340. A stored
    // node of 0 means nothing is armed.
    if (!hd.nodo || (direccion & 0x1FFFFF) != hd.nodo) return;
    void (*f)(void *) = hd.nodo_funcion;
    void *a = hd.nodo_argumento;
    hd.nodo = 0;
    hd.nodo_funcion = nullptr;
    hd.nodo_argumento = nullptr;
    if (f) f(a);
}


}  // namespace

void hd_fijar_gancho_primitiva(GanchoPrimitiva funcion, void *contexto) {
    hd.gancho = funcion;
    hd.contexto = funcion ? contexto : nullptr;
}

GanchoPrimitiva hd_gancho_primitiva(void **contexto) {
    if (contexto) *contexto = hd.contexto;
    return hd.gancho;
}

// The whole table is searched for the function before a free slot is taken, so registering twice
// keeps one entry. Once the eight slots are full, further callbacks are ignored.
void hd_agregar_callback_cuadro(void (*funcion)(void)) {
    if (!funcion) return;
    for (auto &c : hd.callbacks)
        if (c == funcion) return;
    for (auto &c : hd.callbacks)
        if (!c) {
            c = funcion;
            return;
        }
}

// There is one slot: arming again replaces a pending node, and a null function disarms it.
void hd_gancho_nodo_lista(uint32_t direccion, void (*funcion)(void *), void *argumento) {
    hd.nodo = funcion ? direccion & 0x1FFFFF : 0;
    hd.nodo_funcion = funcion;
    hd.nodo_argumento = funcion ? argumento : nullptr;
    gpu_gancho_nodo_dma = comprobar_nodo;
}

void hd_fijar_traza_dibujos(uint64_t (*cuadro)(void), void (*nombrar)(IdImagenHd, char *, int32_t)) {
    bool on = cuadro && nombrar;
    traza = {on ? cuadro : nullptr, on ? nombrar : nullptr};
}

void hd_fijar_grabadora_dibujos(void (*funcion)(const DibujoHd *, void *), void *contexto) {
    grabadora = {funcion, funcion ? contexto : nullptr};
}

// Also true with no hook while draws are pending, so that they still get drained.
int hd_gancho_activo(void) { return hd.gancho || hd.escritos > hd.leidos; }

// Flattens the primitive into plain u32 fields. Negative coordinates keep their two's complement
// bits, so a hook must cast them back to int32_t.
void hd_describir_primitiva(const PrimitivaGpu *p, int x0, int y0, int x1, int y1, PrimitivaDescrita *d) {
    memset(d, 0, sizeof *d);
    static const uint32_t VERTICES[4] = {3, 1, 2, 4};
    d->tipo = p->tipo;
    d->texturada = p->texturada;
    d->semitransparente = p->semitransparente;
    d->modo_mezcla = p->modo_mezcla;
    d->profundidad = p->profundidad;
    d->pagina_x = p->pagina_x;
    d->pagina_y = p->pagina_y;
    d->clut_x = p->clut_x;
    d->clut_y = p->clut_y;
    d->x0 = (uint32_t)x0, d->y0 = (uint32_t)y0, d->x1 = (uint32_t)x1, d->y1 = (uint32_t)y1;
    d->area_x = (uint32_t)p->area_x1;
    d->area_y = (uint32_t)p->area_y1;
    const VerticeGpu *v = p->vertices;
    d->r = v[0].r, d->g = v[0].g, d->b = v[0].b;
    d->cruda = p->cruda;
    d->vertices = VERTICES[p->tipo & 3];
    for (uint32_t i = 0; i < d->vertices; i++) {
        d->x[i] = (uint32_t)v[i].x, d->y[i] = (uint32_t)v[i].y;
        d->u[i] = v[i].u, d->v[i] = v[i].v;
    }
    // A rectangle has one vertex, so its texel box comes from its size: u 16 and width 32 give 16
    // to 47, both ends included. The other types take theirs from gpu_caja_texeles.
    if (p->tipo == GPU_RECTANGULO) {
        d->u_min = v[0].u, d->v_min = v[0].v;
        d->u_max = v[0].u + p->ancho - 1, d->v_max = v[0].v + p->alto - 1;
        return;
    }
    int e[4];
    gpu_caja_texeles(p, e);
    int umin = e[0], vmin = e[1], umax = e[2], vmax = e[3];
    d->u_min = (uint32_t)umin, d->u_max = (uint32_t)umax, d->v_min = (uint32_t)vmin, d->v_max = (uint32_t)vmax;
}

// The hook runs before the drain, so draws it queues land in VRAM ahead of this primitive. It gets
// a description, and changing that does not alter p. Only an answer of exactly 1 takes the
// primitive.
int hd_antes_de_primitiva(BackendGl *b, const PrimitivaGpu *p, int x0, int y0, int x1, int y1) {
    uint32_t r = 0;
    if (hd.gancho) {
        PrimitivaDescrita d;
        hd_describir_primitiva(p, x0, y0, x1, y1, &d);
        r = hd.gancho(&d, hd.contexto);
    }
    vaciar_en(b, p);
    return r == 1 ? 1 : 0;
}

// Callbacks may queue draws: they are drained in this same pass.
void hd_tras_dma(BackendGl *b, const PrimitivaGpu *ultima) {
    // Frame callbacks run only while a primitive hook is installed.
    if (hd.gancho)
        for (auto c : hd.callbacks)
            if (c) c();
    // Without a last primitive there is no drawing area to clip to, so the draws stay queued for a
    // later drain.
    if (ultima) vaciar_en(b, ultima);
}

int32_t hd_capacidad_dibujos(void) { return CAPACIDAD_DIBUJOS; }
// Highest number of entries the list has reached; draining does not lower it.
int32_t hd_pico_dibujos(void) { return hd.pico; }

void hd_encolar_rect(IdImagenHd id, int32_t x, int32_t y, int32_t ancho, int32_t alto, int32_t u, int32_t v,
                     int32_t ancho_fuente, int32_t alto_fuente, int32_t alfa, uint32_t modo) {
    if (ancho < 1 || alto < 1) return;
    DibujoHd *d = nuevo_dibujo(id);
    if (!d) return;
    d->x = x, d->y = y, d->ancho = ancho, d->alto = alto;
    d->u = u, d->v = v, d->ancho_fuente = ancho_fuente, d->alto_fuente = alto_fuente;
    d->alfa = alfa;
    d->modo = modo;
    quedar();
}

// Non-finite rectangles, and edges that do not fit an i32, are refused.
void hd_encolar_rect_flotante(IdImagenHd id, float fx, float fy, float fancho, float falto, int32_t u, int32_t v,
                              int32_t ancho_fuente, int32_t alto_fuente, int32_t alfa, uint32_t modo) {
    if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(fancho) || !std::isfinite(falto)) return;
    if (!(fancho > 0) || !(falto > 0)) return;
    // The integer box is the smallest one enclosing the float rectangle: x 10.25 with width 2.5
    // ends at 12.75, giving x 10 and width 3. Doubles hold every i32 exactly, which keeps the
    // range test below exact.
    double x = std::floor((double)fx), y = std::floor((double)fy);
    double derecha = std::ceil((double)fx + (double)fancho), abajo = std::ceil((double)fy + (double)falto);
    const double MIN = -2147483648.0, MAX = 2147483647.0;
    if (x < MIN || y < MIN || derecha > MAX || abajo > MAX || derecha - x > MAX || abajo - y > MAX) return;
    DibujoHd *d = nuevo_dibujo(id);
    if (!d) return;
    d->x = (int32_t)x, d->y = (int32_t)y;
    // A width too small to change the sum at a large coordinate would come out as 0, so it is
    // raised to 1.
    d->ancho = derecha - x < 1 ? 1 : (int32_t)(derecha - x);
    d->alto = abajo - y < 1 ? 1 : (int32_t)(abajo - y);
    d->u = u, d->v = v, d->ancho_fuente = ancho_fuente, d->alto_fuente = alto_fuente;
    d->alfa = alfa;
    d->modo = modo;
    d->flotante = 1;
    d->fx = fx, d->fy = fy, d->fancho = fancho, d->falto = falto;
    quedar();
}

void hd_encolar_malla(IdImagenHd id, const VerticeHd *vertices, int32_t cantidad) {
    // The list and id tests of nuevo_dibujo are made here first, so its result needs no null check
    // below.
    if (!vertices || cantidad < 3 || hd.escritos >= CAPACIDAD_DIBUJOS || id == 0) return;
    if (!reservar(hd.malla, (uint32_t)cantidad)) return;
    DibujoHd *d = nuevo_dibujo(id);
    memcpy(hd.malla.v + hd.malla.cantidad, vertices, sizeof(VerticeHd) * (size_t)cantidad);
    // The pool index is stored instead of an address because a later mesh may make the pool move;
    // hd_sacar_dibujo turns it into a pointer.
    d->x = (int32_t)hd.malla.cantidad;
    d->es_malla = 1;
    // Incomplete triangles are not drawn: 8 vertices count as 6, though all 8 take up pool space.
    d->vertices = (uint32_t)(cantidad - cantidad % 3);
    hd.malla.cantidad += (uint32_t)cantidad;
    quedar();
}

int hd_sacar_dibujo(DibujoHd *d) {
    if (hd.leidos < hd.escritos) {
        *d = hd.dibujos[hd.leidos++];
        // The pointer holds only until the pool grows or is reused by new meshes.
        if (d->es_malla) d->puntero = hd.malla.v + d->x;
        return 1;
    }
    // Reached only when nothing is pending. The counters go back to zero but the pool keeps its
    // memory for the next draws.
    hd.leidos = hd.escritos = 0;
    hd.malla.cantidad = 0;
    return 0;
}

void hd_triangulos_agregar(IdImagenHd id, const VerticeHd *vertices, int32_t cantidad) {
    int32_t n = cantidad - cantidad % 3;
    if (n < 3 || id == 0 || !vertices) return;
    PoolVertices &p = hd.triangulos;
    TramoTriangulos *ultimo = hd.n_tramos ? &hd.tramos[hd.n_tramos - 1] : nullptr;
    // Triangles of the same image as the last run extend it, so the limit of 128 runs counts
    // changes of image, not calls.
    bool sigue = ultimo && ultimo->imagen == id && ultimo->primero + ultimo->cantidad == p.cantidad;
    if (!sigue && hd.n_tramos == TRAMOS) return;
    if (!reservar(p, (uint32_t)n)) return;
    memcpy(p.v + p.cantidad, vertices, sizeof(VerticeHd) * (size_t)n);
    if (sigue)
        ultimo->cantidad += (uint32_t)n;
    else
        hd.tramos[hd.n_tramos++] = {id, p.cantidad, (uint32_t)n};
    p.cantidad += (uint32_t)n;
}

// Empties the overlay list but keeps its memory. Nothing else here clears it, so triangles persist
// until this is called.
int32_t hd_triangulos_vaciar(void) {
    hd.n_tramos = 0;
    hd.triangulos.cantidad = 0;
    return 0;
}

// The vertex pointer lies inside the pool and may be invalidated by the next
// hd_triangulos_agregar.
int hd_triangulos_tramo(int i, uint32_t *id, const VerticeHd **vertices, uint32_t *cantidad) {
    if (i < 0 || i >= hd.n_tramos) return 0;
    const TramoTriangulos &t = hd.tramos[i];
    if (id) *id = t.imagen;
    if (vertices) *vertices = hd.triangulos.v + t.primero;
    if (cantidad) *cantidad = t.cantidad;
    return 1;
}

void hd_fijar_imagen_final(IdImagenHd id, int32_t u, int32_t v, int32_t ancho_fuente, int32_t alto_fuente,
                           int32_t alfa, int32_t nivel) {
    alfa = alfa < 0 ? 0 : alfa > 255 ? 255 : alfa;
    nivel = nivel < 0 ? 0 : nivel > 255 ? 255 : nivel;
    // An alfa of 0 after clamping stores id 0, which hd_imagen_final reports as no image.
    hd.final = {alfa ? id : 0, u, v, ancho_fuente, alto_fuente, alfa, nivel};
}

int hd_imagen_final(uint32_t *id, int32_t *u, int32_t *v, int32_t *ancho_fuente, int32_t *alto_fuente,
                    int32_t *alfa, int32_t *nivel) {
    const ImagenFinal &f = hd.final;
    if (id) *id = f.id;
    if (u) *u = f.u;
    if (v) *v = f.v;
    if (ancho_fuente) *ancho_fuente = f.ancho_fuente;
    if (alto_fuente) *alto_fuente = f.alto_fuente;
    if (alfa) *alfa = f.alfa;
    if (nivel) *nivel = f.nivel;
    return f.id != 0 && f.alfa >= 1;
}

// Changes the number hd_version_imagen gives for this image. With id 0, or a new id when the table
// is full, the global count rises instead and the version of every image changes.
void hd_refrescar_imagen(IdImagenHd id) {
    if (id != 0) {
        for (int i = 0; i < hd.n_versiones; i++)
            if (hd.versiones[i].id == id) {
                hd.versiones[i].cuenta++;
                return;
            }
        if (hd.n_versiones < VERSIONES) {
            hd.versiones[hd.n_versiones++] = {id, 1};
            return;
        }
    }
    hd.version_global++;
}

// The global count sits above bit 16 and the image's own count below: global 1 with two refreshes
// gives 65538. An image never refreshed still gets a non-zero version.
uint32_t hd_version_imagen(IdImagenHd id) {
    uint32_t cuenta = 0;
    for (int i = 0; i < hd.n_versiones && id; i++)
        if (hd.versiones[i].id == id) cuenta = hd.versiones[i].cuenta;
    return (hd.version_global << 16) + cuenta;
}

// Both slots are overwritten together, so passing null for diferible clears an earlier one.
void hd_fijar_proveedor(ProveedorHd cargar, int (*diferible)(IdImagenHd)) {
    hd.cargar = cargar;
    hd.diferible = diferible;
}

void hd_fijar_proveedor_directo(const uint8_t *(*directo)(IdImagenHd, int32_t *, int32_t *)) { hd.directo = directo; }

void hd_proveedores(ProveedorHd *cargar, int (**diferible)(IdImagenHd),
                    const uint8_t *(**directo)(IdImagenHd, int32_t *, int32_t *)) {
    if (cargar) *cargar = hd.cargar;
    if (diferible) *diferible = hd.diferible;
    if (directo) *directo = hd.directo;
}
