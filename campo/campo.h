// Entry points of the duel-field presentation in the mod layer's orders, pad chain
// and draw slots; no-ops until the field is built.
#pragma once
#include <cstdint>

#include "gpu/hd.h"

// 3D duel field, its views and the hidden 2D field.
void campo_iniciar(void);
uint16_t campo_filtro_mando(uint32_t puerto, uint16_t botones);
uint32_t campo_gancho_dibujo(PrimitivaDescrita *primitiva, void *contexto);

// Anime-style cards (draw slot 2).
void anime_iniciar(void);
uint32_t anime_gancho_dibujo(PrimitivaDescrita *primitiva, void *contexto);
uint32_t anime_gancho_clasico(PrimitivaDescrita *primitiva, void *contexto);

// 3D card models and the model viewer.
void modelos_iniciar(const char *disco);
void modelos_cuadro(void);
void modelos_cerrar(void);
void modelos_reiniciar(void);
uint16_t modelos_filtro_mando(uint32_t puerto, uint16_t botones);

// Field environment (draw slot 12).
void entorno_iniciar(void);
void entorno_cuadro(void);
uint32_t entorno_gancho_dibujo(PrimitivaDescrita *primitiva, void *contexto);

// The live editor's calls into the 3D models.
struct ValorJson;
int32_t modelos_orden_vivo(const ValorJson *pedido, char *salida, int32_t capacidad);
void modelos_recargar_ajustes(void);
