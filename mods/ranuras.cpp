// The two fan-out points through which features see what the player presses and what
// the game draws: the pad filter chain in the serial port's pad-filter slot, and the
// 15 draw-hook slots behind the one GPU primitive hook, which also captures one
// frame's textured primitives for the live editor.
#include <cstring>

#include "campo/campo.h"
#include "hd/medios.h"
#include "herramientas/mods_herramientas.h"
#include "mods/funciones.h"
#include "mods/mods.h"
#include "red/mods_red.h"

// ---- Pad chain ----

#define FILTRO(f) {#f, f, nullptr}
PasoMando mods_cadena_mando[MODS_PASOS_MANDO] = {
    FILTRO(armar_filtro_mando),
    FILTRO(rival_filtro_mando),
    {"entrada_filtro_mando", nullptr, entrada_filtro_mando},  // scripted buttons are added, not filtered
    FILTRO(oraculo_filtro_mando),
    FILTRO(efectos_filtro_mando),
    FILTRO(banco_filtro_mando),
    FILTRO(menuhd_filtro_mando),
    FILTRO(arranque_filtro_mando),
    FILTRO(modelos_filtro_mando),
    FILTRO(campo_filtro_mando),
    FILTRO(premios_filtro_mando),
    FILTRO(speedrun_filtro_mando),  // outermost: records or replays the final buttons
};
#undef FILTRO

uint16_t mods_filtro_mando(uint32_t puerto, uint16_t botones) {
    for (const PasoMando &p : mods_cadena_mando)
        botones = p.filtro ? p.filtro(puerto, botones) : (uint16_t)(botones | p.guion(puerto));
    return botones;
}

// ---- Draw-hook slots and the capture ----

struct RanuraDibujo {
    GanchoDibujo manejador;
    void *contexto;
};
static RanuraDibujo ranuras[RANURAS_DIBUJO_CANTIDAD];
static uint32_t ranuras_usadas;

enum : uint32_t { CAPTURA_LIBRE, CAPTURA_PEDIDA, CAPTURA_EN_CURSO, CAPTURA_HECHA };
struct CapturaPrims {
    uint32_t estado;
    uint32_t cantidad;
    PrimitivaDescrita prims[CAPTURA_PRIMS_MAX];
};
static CapturaPrims captura;

static void poner_gancho(bool puesto) {
    if (puesto)
        hd_fijar_gancho_primitiva(mods_despachar_dibujo, nullptr);
    else
        hd_fijar_gancho_primitiva(nullptr, nullptr);
}

void mods_gancho_dibujo(uint32_t ranura, GanchoDibujo manejador, void *contexto) {
    if (ranura >= RANURAS_DIBUJO_CANTIDAD) return;
    ranuras[ranura] = RanuraDibujo{manejador, manejador ? contexto : nullptr};
    ranuras_usadas = 0;
    for (const RanuraDibujo &r : ranuras) ranuras_usadas += r.manejador != nullptr;
    // With no slot left the GPU path pays nothing, also in the middle of a capture.
    poner_gancho(ranuras_usadas != 0);
}

uint32_t mods_despachar_dibujo(PrimitivaDescrita *primitiva, void *) {
    if (captura.estado == CAPTURA_EN_CURSO && captura.cantidad < CAPTURA_PRIMS_MAX && primitiva->texturada)
        captura.prims[captura.cantidad++] = *primitiva;
    uint32_t dibujada = 0;
    for (const RanuraDibujo &r : ranuras)  // every slot sees it, even after one drew it
        if (r.manejador) dibujada |= r.manejador(primitiva, r.contexto) == 1;
    return dibujada;
}

void mods_capturar_prims(void) {
    captura.estado = CAPTURA_PEDIDA;
    captura.cantidad = 0;
}

int32_t mods_prims_capturadas(const PrimitivaDescrita **capturas) {
    if (captura.estado != CAPTURA_HECHA) return -1;
    if (capturas) *capturas = captura.prims;
    return (int32_t)captura.cantidad;
}

// Between two frame dispatches: one whole frame.
void mods_captura_paso(void) {
    if (captura.estado == CAPTURA_PEDIDA) {
        captura.estado = CAPTURA_EN_CURSO;
        captura.cantidad = 0;
        poner_gancho(true);
    } else if (captura.estado == CAPTURA_EN_CURSO) {
        captura.estado = CAPTURA_HECHA;
        if (!ranuras_usadas) poner_gancho(false);
    }
}

GanchoDibujo mods_ranura_dibujo(uint32_t ranura) { return ranura < RANURAS_DIBUJO_CANTIDAD ? ranuras[ranura].manejador : nullptr; }
