// The field environment: a pack's entorno.json paints a scene per terrain behind the
// game's own duel field (backdrop cylinder with its sky band, flowing floor, fog,
// a TEM1 scenery mesh, screen particles), cross-faded when the terrain changes, and
// the game's field takes the terrain's fog colour through a checked patch of three
// words of its renderer.
#pragma once
#include <cstdint>

#include "campo/campo.h"

constexpr int32_t ENTORNO_TERRENOS = 7;
constexpr int32_t ENTORNO_FUNDIDO = 48;     // frames of a terrain cross-fade
constexpr int32_t ENTORNO_RUTA = 160;       // pack-relative paths, NUL included
constexpr int32_t ENTORNO_PARTICULAS = 160;  // most particles per terrain
constexpr uint32_t TEM1_VERTICES_MAX = 600000;  // exclusive bound of a file's n
constexpr float ENTORNO_Z_CERCA = 20.0f;

// The game's words the environment reads and patches.
constexpr uint32_t ENTORNO_TERRENO = 0x8009B364u;        // u8 the field's terrain 0..6
constexpr uint32_t ENTORNO_MANEJADOR = 0x800E9DBCu;      // u32 the game's frame handler
constexpr uint32_t ENTORNO_MANEJADOR_CAMPO = 0x800164FCu;  // while it renders its field
constexpr uint32_t ENTORNO_CAMARA_ROTACION = 0x800FE148u;  // s16[9], 4.12
constexpr uint32_t ENTORNO_CAMARA_TRASLACION = 0x800FE15Cu;  // s32[3]
constexpr uint32_t ENTORNO_CAMARA_DISTANCIA = 0x800F2856u;   // u16
constexpr uint32_t ENTORNO_COLOR_DIR[3] = {0x80016538u, 0x8001653Cu, 0x80016544u};

enum TipoParticula : uint32_t {
    PARTICULA_NADA, PARTICULA_BRASAS, PARTICULA_CHISPAS, PARTICULA_POLVO, PARTICULA_ESTRELLAS, PARTICULA_NIEVE,
    PARTICULA_CENIZA, PARTICULA_LUCIERNAGAS, PARTICULA_BURBUJAS, PARTICULA_PETALOS, PARTICULA_LLUVIA,
    PARTICULA_HOJAS, PARTICULA_TIPOS
};
extern const char *const ENTORNO_NOMBRES_PARTICULA[PARTICULA_TIPOS];

// One TEM1 vertex (36 bytes on disk and in memory).
struct VerticeMalla {
    float x, y, z, u, v;
    float lim[4];  // tile values as VerticeHd takes them
};
static_assert(sizeof(VerticeMalla) == 36, "VerticeMalla is the file's 36 bytes");

struct TerrenoEntorno {
    uint32_t activo;
    char panorama[ENTORNO_RUTA], suelo[ENTORNO_RUTA];
    IdImagenHd panorama_imagen;
    int32_t panorama_ancho, panorama_alto;
    IdImagenHd suelo_imagen;
    int32_t suelo_ancho, suelo_alto;
    float sueloY, baldosa, flujo, telonDist, telonAlto, horizonte, horizonteY;
    int32_t copias;
    uint8_t niebla[3];
    float nieblaCerca, nieblaLejos, nieblaMax;
    uint32_t nieblaTablero;
    int32_t brillo;
    uint32_t particula_tipo;
    int32_t cantidad, vel, tam, alfa;
    uint8_t particula_color[3];
    IdImagenHd lienzo_niebla, lienzo_cielo, lienzo_particula;
    char malla[ENTORNO_RUTA];
    IdImagenHd atlas_imagen;
    int32_t atlas_ancho, atlas_alto;
    VerticeMalla *malla_vertices;  // owned
    int32_t malla_n;
    float mallaEscala, mallaY, mallaGiro;
    int32_t mallaBrillo;
};

struct ListaVerticesEntorno {
    VerticeHd *v;
    uint32_t cantidad, capacidad;
};

struct EstadoEntorno {
    uint32_t activo;
    TerrenoEntorno terrenos[ENTORNO_TERRENOS];
    char ruta[1100];
    char *contenido;  // owned copy of the last text
    int32_t largo;    // -1: no file
    uint64_t ultima_lectura;
    uint32_t leido;   // ultima_lectura holds a frame
    CamaraCampo camara;
    uint32_t camara_lista;
    uint64_t camara_cuadro;
    uint32_t camara_alguna;  // camara_cuadro holds a frame
    int32_t terreno_actual, terreno_anterior;
    int32_t fundido;
    uint64_t cuadro_entorno;
    uint32_t originales[3], verificado, estado_parche;
    int32_t trazas;
    ListaVerticesEntorno principal, niebla;
    uint32_t quads_pedidos;  // entorno_quad calls since the last reset of the lists
};

// The record (tests read and set it; the engine has one).
EstadoEntorno *entorno_estado(void);

// Mod-layer entry points (entorno_iniciar, entorno_cuadro, entorno_gancho_dibujo: campo.h).
void entorno_camara_juego(void);
void entorno_fin_cuadro(void);
void entorno_leer(void);
void entorno_leer_terreno(const ValorJson *objeto, int32_t terreno);
bool entorno_leer_color(const char *texto, uint8_t rgb[3]);
IdImagenHd entorno_lienzo_color(IdImagenHd lienzo, const uint8_t rgb[3]);
void entorno_colores_juego(bool activar, const uint8_t rgb[3]);
void entorno_dibujar(const CamaraCampo *camara, int32_t terreno, int32_t alfa, int32_t origen_x, int32_t origen_y);
// The terrain drawn for an index (inactive or outside 0..6: terrain 0 when active, else -1).
int32_t entorno_resolver(int32_t terreno);
// The game's camera as the environment and the models read it.
void entorno_leer_camara(CpuContexto *ctx, CamaraCampo *camara);

// ---- Shared geometry ----
struct PuntoVista {
    float x, y, z, u, v;
};
void entorno_vista(const CamaraCampo *c, const float p[3], float salida[3]);
// salida holds at least 2 n points; the count kept (0 when all lies behind z = 20).
int32_t entorno_recortar(const PuntoVista *poligono, int32_t n, PuntoVista *salida);
void entorno_proyectar(const CamaraCampo *c, const PuntoVista &p, float *sx, float *sy);
bool entorno_fuera_de_pantalla(const float *sx, const float *sy, int32_t n);
float entorno_niebla_en(const TerrenoEntorno *t, float z);
void entorno_lista_agregar(ListaVerticesEntorno *l, const VerticeHd &v);
// Queues the list with the image when it holds 3 vertices or more, then empties it.
void entorno_lista_encolar(ListaVerticesEntorno *l, IdImagenHd imagen);

// ---- Backdrop, floor and particles ----
struct PeticionQuad {
    const TerrenoEntorno *terreno;
    int32_t alfa;
    uint8_t brillo;
    uint32_t mosaico;
};
void entorno_quad(const CamaraCampo *camara, const PeticionQuad *peticion, const float esquinas[4][3],
                  const float uv[4][2]);
void entorno_dibujar_telon(const CamaraCampo *camara, const TerrenoEntorno *t, int32_t alfa, uint8_t brillo);
void entorno_dibujar_suelo(const CamaraCampo *camara, const TerrenoEntorno *t, int32_t alfa, uint8_t brillo);
void entorno_dibujar_particulas(const TerrenoEntorno *t, int32_t alfa, int32_t ox, int32_t oy);
IdImagenHd entorno_sprite_particula(IdImagenHd lienzo, uint32_t tipo, const uint8_t color[3]);
// The floor's ring radii for a backdrop radius (at most 39, r0 = 0 included).
int32_t entorno_anillos(float telon_dist, float radios[39]);
// Particle i's four random numbers.
void entorno_azar_particula(uint32_t tipo, uint32_t i, double r[4]);

// ---- TEM1 meshes ----
void entorno_cargar_malla(TerrenoEntorno *t, const char *ruta_malla, const char *ruta_atlas);
// Reads and splits a TEM1 file for a mallaEscala already divided by 1000; the split
// count, or -1 refused (logged with `nombre`). *salida is malloc'd, *triangulos the file's.
int32_t entorno_leer_tem1(const char *ruta, const char *nombre, float escala, VerticeMalla **salida,
                          uint32_t *triangulos);
struct MallaSalida {
    VerticeMalla *v;
    int32_t cantidad, capacidad;
};
bool entorno_subdividir(MallaSalida *salida, const VerticeMalla &p, const VerticeMalla &q, const VerticeMalla &r,
                        float limite, int32_t nivel);
void entorno_dibujar_malla(const CamaraCampo *camara, const TerrenoEntorno *t, int32_t alfa, uint8_t brillo);
// Scratch arrays of the mesh (kept and only grown); freed by entorno_iniciar.
void entorno_malla_liberar_trabajo(void);
