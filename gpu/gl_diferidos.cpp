// Deferred sharp-text draws: primitives drawing a sharp-text HD image are held back and
// drawn at every present straight into the output, at output resolution. A record
// stands for VRAM pixels until something needs them (a write under it, a primitive
// over it or reading it, a full list, the layer off); then it is flushed into the VRAM
// texture, with every earlier record it overlaps, keeping the list's order.
#include <cstdlib>
#include <cstring>

#include "gpu/gl_interno.h"
#include "gpu/hd.h"

uint32_t gl_diferidos_presentados = 0, gl_diferidos_volcados = 0;

struct DibujoHdDiferido {
    PrimitivaGpu primitiva;
    ReemplazoHd reemplazo;
    int16_t destino[4], fuente_textura[4], fuente_clut[4];
    uint16_t paleta[16];
    uint8_t marcada;
};

namespace {

const int32_t CAPACIDAD = 1024;

void vaciar_caja(int16_t c[4]) {
    c[0] = c[1] = 1;
    c[2] = c[3] = 0;
}

bool solapan(const int16_t *a, const int16_t *b) {
    if (a[2] < a[0] || b[2] < b[0]) return false;
    return a[2] >= b[0] && a[0] <= b[2] && a[3] >= b[1] && a[1] <= b[3];
}

void extender(int16_t u[4], const int16_t c[4]) {
    if (c[2] < c[0]) return;
    if (u[2] < u[0]) {
        memcpy(u, c, 4 * sizeof(int16_t));
        return;
    }
    if (c[0] < u[0]) u[0] = c[0];
    if (c[1] < u[1]) u[1] = c[1];
    if (c[2] > u[2]) u[2] = c[2];
    if (c[3] > u[3]) u[3] = c[3];
}

void recalcular_cajas(BackendGl *b) {
    vaciar_caja(b->caja_destinos);
    vaciar_caja(b->caja_fuentes);
    for (int32_t i = 0; i < b->n_diferidos; i++) {
        const DibujoHdDiferido &d = b->diferidos[i];
        extender(b->caja_destinos, d.destino);
        extender(b->caja_fuentes, d.fuente_textura);
        extender(b->caja_fuentes, d.fuente_clut);
    }
}

// Marks the records whose destino (and, with fuentes, whose sources) overlap c.
int marcar(BackendGl *b, const int16_t c[4], bool fuentes) {
    int n = 0;
    for (int32_t i = 0; i < b->n_diferidos; i++) {
        DibujoHdDiferido &d = b->diferidos[i];
        if (solapan(d.destino, c) || (fuentes && (solapan(d.fuente_textura, c) || solapan(d.fuente_clut, c)))) {
            d.marcada = 1;
            n++;
        }
    }
    return n;
}

}  // namespace

void gl_diferidos_volcar_marcados(BackendGl *b) {
    if (!b || !b->diferidos) return;
    DibujoHdDiferido *l = b->diferidos;
    for (bool nuevo = true; nuevo;) {
        nuevo = false;
        for (int32_t i = 0; i < b->n_diferidos; i++) {
            if (!l[i].marcada) continue;
            for (int32_t j = 0; j < i; j++)
                if (!l[j].marcada && solapan(l[j].destino, l[i].destino)) {
                    l[j].marcada = 1;
                    nuevo = true;
                }
        }
    }
    int32_t quedan = 0;
    for (int32_t i = 0; i < b->n_diferidos; i++) {
        DibujoHdDiferido &d = l[i];
        if (!d.marcada) {
            if (quedan != i) l[quedan] = d;
            quedan++;
            continue;
        }
        uint32_t textura = gl_textura_hd(b, d.reemplazo.imagen);
        gl_encolar_primitiva(b, &d.primitiva, d.destino[0], d.destino[1], d.destino[2], d.destino[3], textura,
                             textura ? &d.reemplazo : nullptr);
        gl_diferidos_volcados++;
    }
    b->n_diferidos = quedan;
    recalcular_cajas(b);
}

void gl_diferidos_volcar_todos(BackendGl *b) {
    if (!b || !b->diferidos) return;
    for (int32_t i = 0; i < b->n_diferidos; i++) b->diferidos[i].marcada = 1;
    gl_diferidos_volcar_marcados(b);
}

int gl_diferir_hd(BackendGl *b, const PrimitivaGpu *p, int x0, int y0, int x1, int y1, const ReemplazoHd *r,
                  const int16_t textura[4], const int16_t clut[4]) {
    if (!b || !p || !r) return 0;
    if (!b->diferidos) {
        b->diferidos = (DibujoHdDiferido *)calloc((size_t)CAPACIDAD, sizeof(DibujoHdDiferido));
        if (!b->diferidos) return 0;
        b->n_diferidos = 0;
        recalcular_cajas(b);
    }
    if (b->n_diferidos >= CAPACIDAD) {
        b->diferidos[0].marcada = 1;
        gl_diferidos_volcar_marcados(b);
    }
    DibujoHdDiferido d;
    memset(&d, 0, sizeof d);
    if (r->indexada && hd_leer_vram_cargas(p->clut_x, p->clut_y, 16, 1, d.paleta) < 0) return 0;
    d.primitiva = *p;
    d.reemplazo = *r;
    int16_t destino[4] = {(int16_t)x0, (int16_t)y0, (int16_t)x1, (int16_t)y1};
    memcpy(d.destino, destino, sizeof d.destino);
    memcpy(d.fuente_textura, textura, sizeof d.fuente_textura);
    memcpy(d.fuente_clut, clut, sizeof d.fuente_clut);
    b->diferidos[b->n_diferidos++] = d;
    extender(b->caja_destinos, d.destino);
    extender(b->caja_fuentes, d.fuente_textura);
    extender(b->caja_fuentes, d.fuente_clut);
    return 1;
}

static void antes_de_escribir_pieza(BackendGl *b, const int16_t c[4], int modo) {
    bool en_destinos = solapan(b->caja_destinos, c), en_fuentes = solapan(b->caja_fuentes, c);
    if (modo == 2) {
        if (en_destinos && marcar(b, c, false)) gl_diferidos_volcar_marcados(b);
        return;
    }
    if (!en_destinos && !en_fuentes) return;
    if (modo == 1) {
        // Records the write covers whole are overwritten: dropped undrawn.
        int32_t quedan = 0;
        for (int32_t i = 0; i < b->n_diferidos; i++) {
            const DibujoHdDiferido &d = b->diferidos[i];
            bool dentro = d.destino[0] >= c[0] && d.destino[2] <= c[2] && d.destino[1] >= c[1] && d.destino[3] <= c[3];
            if (dentro) continue;
            if (quedan != i) b->diferidos[quedan] = d;
            quedan++;
        }
        b->n_diferidos = quedan;
        recalcular_cajas(b);
        if (!quedan || (!solapan(b->caja_destinos, c) && !solapan(b->caja_fuentes, c))) return;
    }
    if (marcar(b, c, true)) gl_diferidos_volcar_marcados(b);
}

void gl_diferidos_antes_de_escribir(BackendGl *b, uint32_t x, uint32_t y, uint32_t ancho, uint32_t alto, int modo) {
    if (!b || b->n_diferidos < 1 || ancho < 1 || alto < 1) return;
    int64_t x0 = x & 0x3FF, y0 = y & 0x1FF;
    int64_t w = ancho > 1024 ? 1024 : ancho, h = alto > 512 ? 512 : alto;
    // Unwrapped rows then wrapped rows; in each, unwrapped columns then wrapped ones.
    int64_t filas[2][2] = {{y0, y0 + h - 1 < 511 ? y0 + h - 1 : 511}, {0, y0 + h - 1 - 512}};
    int64_t columnas[2][2] = {{x0, x0 + w - 1 < 1023 ? x0 + w - 1 : 1023}, {0, x0 + w - 1 - 1024}};
    for (auto &f : filas)
        for (auto &k : columnas) {
            if (f[1] < f[0] || k[1] < k[0] || b->n_diferidos < 1) continue;
            int16_t c[4] = {(int16_t)k[0], (int16_t)f[0], (int16_t)(k[1] < 1023 ? k[1] : 1023),
                            (int16_t)(f[1] < 511 ? f[1] : 511)};
            antes_de_escribir_pieza(b, c, modo);
        }
}

void gl_diferidos_antes_de_primitiva(BackendGl *b, const int16_t *destino, const int16_t *textura,
                                     const int16_t *clut, int difiriendo) {
    if (!b || b->n_diferidos < 1) return;
    bool seguir = (destino && ((!difiriendo && solapan(b->caja_destinos, destino)) ||
                               solapan(b->caja_fuentes, destino))) ||
                  (textura && solapan(b->caja_destinos, textura)) || (clut && solapan(b->caja_destinos, clut));
    if (!seguir) return;
    int n = 0;
    for (int32_t i = 0; i < b->n_diferidos; i++) {
        DibujoHdDiferido &d = b->diferidos[i];
        bool m = (destino && ((!difiriendo && solapan(d.destino, destino)) || solapan(d.fuente_textura, destino) ||
                              solapan(d.fuente_clut, destino))) ||
                 (textura && solapan(d.destino, textura)) || (clut && solapan(d.destino, clut));
        if (m) {
            d.marcada = 1;
            n++;
        }
    }
    if (n) gl_diferidos_volcar_marcados(b);
}

// Flushes the records a box overlaps (destino or sources) when it meets either union.
void gl_diferidos_volcar_caja(BackendGl *b, const int16_t c[4]) {
    if (!b || b->n_diferidos < 1) return;
    if (!solapan(b->caja_destinos, c) && !solapan(b->caja_fuentes, c)) return;
    if (marcar(b, c, true)) gl_diferidos_volcar_marcados(b);
}

void gl_presentar_vram(BackendGl *b, const PantallaGpu *p, uint32_t, int, int, int, int vh) {
    if (!b || !p) return;
    gl_diferidos_presentados = 0;
    gl_invalidar_enlaces(b);
    int64_t dw = p->ancho, dh = p->alto;
    bool nitido = b->texto_nitido_ajuste >= 1 && b->texto_nitido.programa && !p->color24 && dw >= 1 && dh >= 1 &&
                  2 * (int64_t)vh >= 3 * (int64_t)b->escala * dh && (b->texto_nitido_ajuste >= 2 || b->escala == 1);
    // Drawing the records over the output needs the texto_nitido program; without it
    // the decision above is off and every record goes into VRAM here.
    if (nitido) {
        b->texto_nitido_activo = 1;
        return;
    }
    gl_diferidos_volcar_todos(b);
    b->texto_nitido_activo = 0;
}

int gl_diferidos_cantidad(const BackendGl *b) { return b ? b->n_diferidos : 0; }

void gl_liberar_hd(BackendGl *b) {
    if (!b) return;
    gl_liberar_cache_hd(b);
    free(b->diferidos);
    b->diferidos = nullptr;
    b->n_diferidos = 0;
}
