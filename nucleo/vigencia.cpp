// Change detection: a translated function runs only while the guest words it was
// made from are still in RAM. Tested lazily at first entry, then re-tested in rounds
// (one eighth of the main module and one quarter of the overlays per frame), and
// reset to unknown when DMA, a file read or a feature writes over its module.
#include <cstring>

#include "nucleo/interprete.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"

static const char ETIQUETA[] = "rt";

uint64_t rt_detecciones;
uint32_t rt_fase_revision;
static bool solo_interprete;

static const uint32_t DETECCIONES_REGISTRADAS = 400;

void rt_solo_interprete(bool activo) { solo_interprete = activo; }

static uint32_t cantidad_funciones(void) {
    const TablaTraduccion *t = traduccion_enlazada.tabla;
    return t && traduccion_enlazada.vigencia ? t->cantidad_funciones : 0;
}

uint32_t rt_huella_funcion(CpuContexto *ctx, const HuellaFuncion *h) {
    uint32_t v = 0x811C9DC5u;
    const TramoHuella *tramos = traduccion_enlazada.tramos_huella;
    for (uint32_t t = 0; t < h->tramos; t++) {
        const TramoHuella &tr = tramos[h->primer_tramo + t];
        for (uint32_t k = 0; k < tr.palabras; k++) {
            uint32_t w;
            memcpy(&w, ctx->ram + ((tr.direccion + 4 * k) & 0x1FFFFCu), 4);
            v = (v ^ w) * 16777619u;
        }
    }
    return v;
}

bool rt_vigente(CpuContexto *ctx, uint32_t indice) {
    if (solo_interprete) return false;
    uint8_t *vig = traduccion_enlazada.vigencia;
    if (vig[indice] == 1) return true;
    if (vig[indice] == 2) return false;
    const HuellaFuncion &h = traduccion_enlazada.huellas_funciones[indice];
    if (rt_huella_funcion(ctx, &h) == h.fnv) {
        vig[indice] = 1;
        return true;
    }
    vig[indice] = 2;
    if (++rt_detecciones <= DETECCIONES_REGISTRADAS)
        REG(3, "función %08X distinta de la traducida: va al intérprete", h.direccion);
    return false;
}

void rt_revisar_cambios(CpuContexto *ctx) {
    uint32_t n = cantidad_funciones();
    if (!n || solo_interprete) return;
    rt_fase_revision = (rt_fase_revision + 1) & 7;
    const TraduccionEnlazada &te = traduccion_enlazada;
    // The first overlay's first index ends the main module.
    uint32_t principal = n;
    for (uint32_t m = 0; m < te.tabla->cantidad_modulos; m++)
        if (te.modulos[m].superpuesto) {
            principal = te.primer_indice_modulo[m];
            break;
        }
    for (uint32_t i = 0; i < n; i++) {
        bool toca = i < principal ? (i & 7) == rt_fase_revision : (i & 3) == (rt_fase_revision & 3);
        if (!toca) continue;
        const HuellaFuncion &h = te.huellas_funciones[i];
        bool igual = rt_huella_funcion(ctx, &h) == h.fnv;
        if (!igual && te.vigencia[i] == 1 && ++rt_detecciones <= DETECCIONES_REGISTRADAS)
            REG(3, "función %08X cambió en la RAM: va al intérprete", h.direccion);
        te.vigencia[i] = igual ? 1 : 2;
    }
}

void rt_invalidar_rango(uint32_t dir, uint32_t bytes) {
    interp_invalidar_rango(dir, bytes);
    if (!cantidad_funciones() || !bytes) return;
    const TraduccionEnlazada &te = traduccion_enlazada;
    uint64_t bajo = (dir & 0x1FFFFFu) | 0x80000000u, alto = bajo + bytes;
    for (uint32_t m = 0; m < te.tabla->cantidad_modulos; m++) {
        const ModuloTraducido &mod = te.modulos[m];
        if (alto <= mod.inicio || bajo >= mod.fin) continue;
        memset(te.vigencia + te.primer_indice_modulo[m], 0, mod.cantidad);
    }
}

void rt_reiniciar_vigencia(void) {
    uint32_t n = cantidad_funciones();
    if (n) memset(traduccion_enlazada.vigencia, 0, n);
}

int rt_funciones_cambiadas(void) {
    uint32_t n = cantidad_funciones(), c = 0;
    for (uint32_t i = 0; i < n; i++) c += traduccion_enlazada.vigencia[i] == 2;
    return (int)c;
}
