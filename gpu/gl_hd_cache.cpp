// HD texture cache: up to 768 GL textures of HD images within a byte budget, the least
// recently used out first. Pixels come from the providers: on up to four worker jobs
// ("tessarn-carga") that also halve them, or on the main thread; main-thread loading
// is capped at 4000 µs a frame. Main thread only, except the job body.
#include <cstdlib>
#include <cstring>

#include "gpu/gl_interno.h"
#include "gpu/hd.h"

uint32_t gl_texturas_hd = 0, gl_cargas_pospuestas = 0, gl_texturas_cache = 0, gl_imagenes_achicadas = 0;
uint64_t gl_bytes_cache = 0;

namespace {

const int32_t ENTRADAS = 768, CARGAS = 4, FALLIDAS = 64;
const uint64_t TOPE_US = 4000;

struct EntradaTexturaHd {
    uint32_t imagen, version_imagen, textura;
    int32_t ancho_fuente, alto_fuente;  // before halving
    uint64_t sello, bytes;
    uint8_t translucida;
};

// One loader slot. The job reads cargar, lado and reducir, and writes the rest; the
// main thread reads them only once the job is over.
struct CargaHd {
    uint32_t imagen;  // 0 free
    TareaHilo *hilo;  // null when the job ran inline
    uint8_t *pixeles;
    int32_t ancho, alto, ancho_completo, alto_completo;
    ProveedorHd cargar;
    int32_t lado;  // halve while a side exceeds it (0 never)
    uint8_t achicada;
};

}  // namespace

struct CacheHd {
    EntradaTexturaHd entradas[ENTRADAS];
    int32_t cantidad;
    uint64_t bytes, sellos;
    CargaHd cargas[CARGAS];
    uint32_t fallidas[FALLIDAS];
    int32_t n_fallidas;
};

void gl_reducir_mitad(uint8_t *px, int32_t *ancho, int32_t *alto) {
    int32_t w = *ancho, h = *alto;
    if (!px || w < 1 || h < 1) return;
    int32_t nw = (w + 1) / 2, nh = (h + 1) / 2;
    // Row-major in place: output pixel i never lies past the first source pixel it reads.
    for (int32_t y = 0; y < nh; y++) {
        int32_t y0 = 2 * y, y1 = 2 * y + 1 < h ? 2 * y + 1 : 2 * y;
        for (int32_t x = 0; x < nw; x++) {
            int32_t x0 = 2 * x, x1 = 2 * x + 1 < w ? 2 * x + 1 : 2 * x;
            const uint8_t *s[4] = {px + ((int64_t)y0 * w + x0) * 4, px + ((int64_t)y0 * w + x1) * 4,
                                   px + ((int64_t)y1 * w + x0) * 4, px + ((int64_t)y1 * w + x1) * 4};
            uint32_t a = (uint32_t)s[0][3] + s[1][3] + s[2][3] + s[3][3];
            uint8_t o[4];
            for (int c = 0; c < 3; c++) {
                uint32_t suma = 0;
                for (const uint8_t *q : s) suma += (uint32_t)q[c] * q[3];
                o[c] = a ? (uint8_t)(suma / a) : 0;
            }
            o[3] = (uint8_t)((a + 2) >> 2);
            memcpy(px + ((int64_t)y * nw + x) * 4, o, 4);
        }
    }
    *ancho = nw;
    *alto = nh;
}

// Loader job body: the worker provider's pixels, halved while a side exceeds the limit.
static void gl_cargar_reducida(void *dato) {
    CargaHd *c = (CargaHd *)dato;
    int32_t w = 0, h = 0;
    c->pixeles = c->cargar ? c->cargar(c->imagen, &w, &h) : nullptr;
    c->ancho = c->ancho_completo = w;
    c->alto = c->alto_completo = h;
    if (!c->pixeles || c->lado < 1) return;
    while ((c->ancho > c->lado || c->alto > c->lado) && c->ancho >= 2 && c->alto >= 2) {
        gl_reducir_mitad(c->pixeles, &c->ancho, &c->alto);
        c->achicada = 1;
    }
}

void gl_fijar_hd(BackendGl *b, uint64_t tope, int32_t lado_max) {
    if (!b) return;
    b->hd_tope = tope;
    b->hd_lado_max = lado_max;
}

static uint64_t ahora(void) {
    const ServiciosGl *s = gl_servicios();
    return s->microsegundos ? s->microsegundos() : 0;
}

static bool fallida(const CacheHd *c, uint32_t id) {
    for (int32_t i = 0; i < c->n_fallidas; i++)
        if (c->fallidas[i] == id) return true;
    return false;
}

static void anotar_fallida(CacheHd *c, uint32_t id) {
    if (c->n_fallidas < FALLIDAS && !fallida(c, id)) c->fallidas[c->n_fallidas++] = id;
}

static CacheHd *cache(BackendGl *b) {
    if (!b->cache_hd) b->cache_hd = (CacheHd *)calloc(1, sizeof(CacheHd));
    return b->cache_hd;
}

static void publicar(const CacheHd *c) {
    gl_texturas_cache = (uint32_t)c->cantidad;
    gl_bytes_cache = c->bytes;
}

// The side the job halves to: HD_LADO_MAX, and the context's largest texture too
// (halving allowed only for images that are neither indexed, sharp text nor marked
// never to be halved).
static int32_t lado_de(const BackendGl *b, uint32_t id) {
    if (hd_es_indexada(id) || hd_es_texto(id) || hd_sin_reducir(id)) return 0;
    int32_t lado = b->hd_lado_max;
    if (b->lado_gl > 0 && (lado < 1 || lado > b->lado_gl)) lado = b->lado_gl;
    return lado;
}

static void evictar(BackendGl *b, CacheHd *c, int32_t i) {
    // The pending batch may still hold that name: draw it before GL can reuse it.
    if (b->lote_cantidad > 0 || b->lote_textura_hd) gl_vaciar_lote(b);
    b->gl.DeleteTextures(1, &c->entradas[i].textura);
    c->bytes -= c->entradas[i].bytes;
    c->entradas[i] = c->entradas[--c->cantidad];
}

// Uploads pixels (w x h, full size fw x fh) for id into entry e, or a new entry when
// e < 0. Answers the texture, 0 refused.
static uint32_t subir(BackendGl *b, CacheHd *c, uint32_t id, uint32_t version, int32_t e, const uint8_t *px,
                      int32_t w, int32_t h, int32_t fw, int32_t fh) {
    if (b->lado_gl > 0 && (w > b->lado_gl || h > b->lado_gl)) {
        gl_registrar(1, "imagen HD %08X de %dx%d: más grande que la textura máxima (%d), no se carga", id, (int)w,
                     (int)h, (int)b->lado_gl);
        anotar_fallida(c, id);
        return 0;
    }
    uint64_t bytes = (uint64_t)w * (uint64_t)h * 4;
    FuncionesGl &gl = b->gl;
    if (e < 0) {
        while (c->cantidad > 0 && (c->cantidad >= ENTRADAS || c->bytes + bytes > b->hd_tope)) {
            int32_t viejo = 0;
            for (int32_t i = 1; i < c->cantidad; i++)
                if (c->entradas[i].sello < c->entradas[viejo].sello) viejo = i;
            evictar(b, c, viejo);
        }
        e = c->cantidad++;
        memset(&c->entradas[e], 0, sizeof c->entradas[e]);
        gl.GenTextures(1, &c->entradas[e].textura);
    } else {
        if (b->lote_textura_hd == c->entradas[e].textura) gl_vaciar_lote(b);
        c->bytes -= c->entradas[e].bytes;
    }
    EntradaTexturaHd &t = c->entradas[e];
    gl.ActiveTexture(GLV_TEXTURE0 + 2);
    gl.BindTexture(GLV_TEXTURE_2D, t.textura);
    gl.PixelStorei(GLV_UNPACK_ALIGNMENT, 4);
    gl.TexImage2D(GLV_TEXTURE_2D, 0, (int)GLV_RGBA8, w, h, 0, GLV_RGBA, GLV_UNSIGNED_BYTE, px);
    gl.GenerateMipmap(GLV_TEXTURE_2D);
    gl.TexParameteri(GLV_TEXTURE_2D, GLV_TEXTURE_MIN_FILTER, 0x2703);  // linear mipmap linear
    gl.TexParameteri(GLV_TEXTURE_2D, GLV_TEXTURE_MAG_FILTER, (int)GLV_LINEAR);
    gl.TexParameteri(GLV_TEXTURE_2D, GLV_TEXTURE_WRAP_S, (int)GLV_CLAMP_TO_EDGE);
    gl.TexParameteri(GLV_TEXTURE_2D, GLV_TEXTURE_WRAP_T, (int)GLV_CLAMP_TO_EDGE);
    gl.ActiveTexture(GLV_TEXTURE0);
    gl_texturas_hd++;
    t.imagen = id;
    t.version_imagen = version;
    t.ancho_fuente = fw > 0 ? fw : w;
    t.alto_fuente = fh > 0 ? fh : h;
    t.sello = ++c->sellos;
    t.bytes = bytes;
    t.translucida = 0;
    if (hd_es_texto(id))
        for (uint64_t i = 3; i < bytes; i += 4)
            if (px[i] < 255) {
                t.translucida = 1;
                break;
            }
    c->bytes += bytes;
    publicar(c);
    return t.textura;
}

static int32_t buscar(const CacheHd *c, uint32_t id) {
    for (int32_t i = 0; i < c->cantidad; i++)
        if (c->entradas[i].imagen == id) return i;
    return -1;
}

// The finished job of slot k into the cache (its own entry when it has one); the slot
// is freed. Answers the texture or 0.
static uint32_t tomar_carga(BackendGl *b, CacheHd *c, int k) {
    CargaHd &s = c->cargas[k];
    uint32_t id = s.imagen;
    uint8_t *px = s.pixeles;
    int32_t w = s.ancho, h = s.alto, fw = s.ancho_completo, fh = s.alto_completo;
    if (px && s.achicada) gl_imagenes_achicadas++;
    memset(&s, 0, sizeof s);
    uint32_t textura = 0;
    if (!px || w < 1 || h < 1)
        anotar_fallida(c, id);
    else
        textura = subir(b, c, id, hd_version_imagen(id), buscar(c, id), px, w, h, fw, fh);
    free(px);
    return textura;
}

// A busy slot whose job is over (the worker's record is then freed).
static bool terminada(CargaHd &s) {
    const ServiciosGl *sv = gl_servicios();
    if (!s.hilo) return true;
    if (sv->hilo_esperar && !sv->hilo_esperar(s.hilo, 0)) return false;
    s.hilo = nullptr;
    return true;
}

uint32_t gl_textura_hd(BackendGl *b, uint32_t id) {
    if (!b || !id) return 0;
    CacheHd *c = cache(b);
    if (!c) return 0;
    uint32_t v = hd_version_imagen(id);
    int32_t e = buscar(c, id);
    if (e >= 0 && c->entradas[e].version_imagen == v) {
        c->entradas[e].sello = ++c->sellos;
        return c->entradas[e].textura;
    }
    const ServiciosGl *sv = gl_servicios();
    if (sv->microsegundos && b->tiempo_cargas > TOPE_US) {
        gl_cargas_pospuestas++;
        return 0;
    }
    uint64_t t0 = ahora();
    ProveedorHd cargar = nullptr;
    int (*diferible)(IdImagenHd) = nullptr;
    const uint8_t *(*directo)(IdImagenHd, int32_t *, int32_t *) = nullptr;
    hd_proveedores(&cargar, &diferible, &directo);
    uint32_t textura = 0;
    if (cargar && diferible && diferible(id)) {
        if (fallida(c, id)) return 0;
        int k = -1;
        for (int i = 0; i < CARGAS && k < 0; i++)
            if (c->cargas[i].imagen == id) k = i;
        if (k < 0) {
            // Results nobody asked for again would keep their slots for ever: finished
            // ones are taken in, but past the frame's cap only until a slot is free
            // (one upload over the cap at most; the rest wait for a later call).
            bool libre = false;
            for (int i = 0; i < CARGAS; i++) libre = libre || !c->cargas[i].imagen;
            for (int i = 0; i < CARGAS; i++) {
                if (!c->cargas[i].imagen || !terminada(c->cargas[i])) continue;
                if (libre && sv->microsegundos && b->tiempo_cargas + (ahora() - t0) > TOPE_US) break;
                tomar_carga(b, c, i);
                libre = true;
            }
            for (int i = 0; i < CARGAS && k < 0; i++)
                if (!c->cargas[i].imagen) k = i;
            if (k < 0) {
                b->tiempo_cargas += ahora() - t0;
                return 0;
            }
            CargaHd &s = c->cargas[k];
            memset(&s, 0, sizeof s);
            s.imagen = id;
            s.cargar = cargar;
            s.lado = lado_de(b, id);
            if (sv->hilo_lanzar) {
                s.hilo = sv->hilo_lanzar(gl_cargar_reducida, &s);
                b->tiempo_cargas += ahora() - t0;
                return 0;
            }
            gl_cargar_reducida(&s);
        }
        if (!terminada(c->cargas[k])) return 0;
        textura = tomar_carga(b, c, k);
    } else {
        if (fallida(c, id) || !directo) return 0;
        int32_t w = 0, h = 0;
        const uint8_t *px = directo(id, &w, &h);
        if (!px || w < 1 || h < 1) return 0;
        int32_t lado = lado_de(b, id);
        if (b->lado_gl > 0 && lado > 0 && (w > b->lado_gl || h > b->lado_gl) && w >= 2 && h >= 2) {
            // Too large for the context: halved in a copy (the buffer is the provider's).
            size_t n = (size_t)w * (size_t)h * 4;
            uint8_t *copia = (uint8_t *)malloc(n);
            if (!copia) return 0;
            memcpy(copia, px, n);
            int32_t cw = w, ch = h;
            while ((cw > b->lado_gl || ch > b->lado_gl) && cw >= 2 && ch >= 2) gl_reducir_mitad(copia, &cw, &ch);
            gl_imagenes_achicadas++;
            textura = subir(b, c, id, v, e, copia, cw, ch, w, h);
            free(copia);
        } else {
            textura = subir(b, c, id, v, e, px, w, h, w, h);
        }
    }
    b->tiempo_cargas += ahora() - t0;
    return textura;
}

int gl_textura_hd_en_cache(BackendGl *b, uint32_t textura) {
    if (!b || !b->cache_hd || !textura) return 0;
    for (int32_t i = 0; i < b->cache_hd->cantidad; i++)
        if (b->cache_hd->entradas[i].textura == textura) return 1;
    return 0;
}

// Size before halving and the translucent flag of the entry of a texture: 0 when it is
// not an entry.
int gl_entrada_hd(BackendGl *b, uint32_t textura, int32_t *ancho, int32_t *alto, int *translucida) {
    if (!b || !b->cache_hd || !textura) return 0;
    for (int32_t i = 0; i < b->cache_hd->cantidad; i++) {
        const EntradaTexturaHd &t = b->cache_hd->entradas[i];
        if (t.textura != textura) continue;
        if (ancho) *ancho = t.ancho_fuente;
        if (alto) *alto = t.alto_fuente;
        if (translucida) *translucida = t.translucida;
        return 1;
    }
    return 0;
}

void gl_liberar_cache_hd(BackendGl *b) {
    CacheHd *c = b->cache_hd;
    if (!c) return;
    const ServiciosGl *sv = gl_servicios();
    for (CargaHd &s : c->cargas) {
        if (!s.imagen) continue;
        if (s.hilo && sv->hilo_esperar) sv->hilo_esperar(s.hilo, 1);
        free(s.pixeles);
    }
    for (int32_t i = 0; i < c->cantidad; i++) b->gl.DeleteTextures(1, &c->entradas[i].textura);
    free(c);
    b->cache_hd = nullptr;
    gl_texturas_cache = 0;
    gl_bytes_cache = 0;
}
