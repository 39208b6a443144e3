// Attack effects on the 3D field (campo/ataque.cpp).
#pragma once
#include <cstdint>

#include "gpu/hd.h"

struct CamaraCampo;

constexpr int ATAQUE_PARTICULAS = 160;

struct ParticulaAtaque {
    float pos[3], vel[3];
    float vida, vida_inicial;  // frames left, at birth
    float tam, angulo, giro;   // billboard size; radians, radians per frame
    uint32_t clase;            // 0: the attribute's streak, else the class texture
    uint32_t brillo;
};

struct EfectoAtaque {
    uint32_t activo, carta, clase, atributo;
    float ultimo_t;
    uint32_t azar;  // xorshift32 state
    ParticulaAtaque particulas[ATAQUE_PARTICULAS];  // oldest first
    int32_t n_particulas;
    uint32_t quads;  // quads drawn by the last ataque_dibujar
};

// Canvas ids (0 where one could not be made), built once.
struct TexturasAtaque {
    IdImagenHd brillo35[6], anillo[6], brillo60[6], media_luna[6], estela[6], haz[6];
    IdImagenHd llama, haz_blanco, hoja, roca, estrella, mancha, burbuja, garras, circulo;
    uint32_t hechas;
};

void ataque_texturas(void);
void ataque_dibujar(const CamaraCampo *camara);
const TexturasAtaque &ataque_texturas_hechas(void);
EfectoAtaque &ataque_efecto(void);
void ataque_olvidar_texturas(void);  // the canvases freed, to be built again
// One xorshift32 step (0 becomes 0x9E3779B9); the class of a card type and attribute.
uint32_t ataque_xorshift(uint32_t *estado);
int32_t ataque_clase(int32_t tipo, int32_t atributo);
ParticulaAtaque *ataque_particula_nueva(void);
ParticulaAtaque *ataque_particula(const float pos[3], const float dir[3], float dispersion, float escala, float vida,
                                  float tam);
