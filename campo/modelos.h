// 3D card models on the duel field: settings, the cache of loaded models and their
// three sources (an imported JSON model, the disc's DATA/MODEL.MRG, the models pack),
// loader jobs on worker threads, the drawing kit of one model and the field's models.
// Everything runs on the main thread except the decode of a loader job.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "campo/campo.h"
#include "campo/hmd.h"
#include "dispositivos/archivo.h"
#include "gpu/hd.h"

struct CpuContexto;
struct TareaHilo;

constexpr uint32_t MODELOS_RANURA = 0x8a000;  // one slot: 276 sectors of 2048 bytes
constexpr uint32_t MODELOS_SECTORES = MODELOS_RANURA / 2048;
constexpr int MODELOS_CACHE = 48;
constexpr int MODELOS_IMPORTADOS_MAX = 64, MODELOS_AJUSTES_CARTA_MAX = 256, MODELOS_NATIVOS_MAX = 800;
constexpr int MODELOS_NOMBRE = 300, MODELOS_RUTA = 1100;
constexpr int MODELOS_CASILLAS = 30;
constexpr int MODELOS_ENTRADAS_MAX = 24;  // draws a frame: 10 zones and vanishing ones

struct AjustesModelos {
    uint32_t activos, todos;
    int32_t atk_minimo;
    uint32_t nativos;
    float alto, ancho, minimo, separacion;
    uint32_t combate;
    float combate_escala, arena;
    uint32_t sombra;
    int32_t velocidad;
    struct {
        int32_t carta, nombre;
    } importados[MODELOS_IMPORTADOS_MAX];
    char nombres[MODELOS_IMPORTADOS_MAX][MODELOS_NOMBRE];
    int32_t cantidad_importados;
    struct {
        uint32_t carta;
        int32_t giro, escala;
    } cartas[MODELOS_AJUSTES_CARTA_MAX];
    int32_t cantidad_cartas;
    uint32_t nativos_cartas[MODELOS_NATIVOS_MAX];
    int32_t cantidad_nativos;
    char paquete[MODELOS_RUTA];
    ArchivoLector lector;
    uint32_t paquete_cantidad;
    uint32_t mrg_lba, mrg_tamano;
    char carpetas[3][MODELOS_RUTA];
    struct {
        uint32_t carta;
        char nombre[MODELOS_NOMBRE];
    } casillas[MODELOS_CASILLAS];
    char disco[MODELOS_RUTA];
    uint32_t iniciado;
    uint32_t sello;
    uint32_t faltantes;
};
extern AjustesModelos modelos_ajustes;

struct TrabajoModelo;

struct ModeloCampo {
    uint32_t carta;
    uint32_t listo;
    int32_t vertices;
    float *posiciones;  // x, y, z per vertex (y down)
    float *uv;
    float *ventanas;  // or null
    int32_t poses_cantidad;
    float **poses;
    float duracion;
    ModeloHmd hmd;
    float *pose_actual;
    float *matrices_pose;
    float pose_tiempo;
    IdImagenHd textura;
    uint32_t del_juego;
    uint32_t intentado;
    char importado[MODELOS_NOMBRE];
    float caja[6];
    uint32_t sello;
    TrabajoModelo *trabajo;
    TareaHilo *hilo;
    uint8_t *pixeles_trabajo;  // a worker's decoded texture, until the main thread makes its canvas
};

// ---- Settings, cache and loading ----
void modelos_leer_ajustes(void);
void modelos_precargar(void);  // every 6th frame: at most one load of a card in play
ModeloCampo *modelos_obtener(uint32_t carta, const char *importado, int asincrono);
void modelos_terminar_cargas(int esperar);
const char *modelos_importado_de_carta(uint32_t carta);
int32_t modelos_numero_de_carta(uint32_t carta);
void modelos_liberar(ModeloCampo *entrada);
void modelos_calcular_caja(ModeloCampo *modelo);
ModeloCampo *modelos_entrada(int i);
// A slot's bytes (0x8a000) as a ready game model with its canvas and bounds; 0 or -1.
int modelos_cargar_ranura(const uint8_t *datos, ModeloCampo *modelo);  // cache entry i, 0..47
bool modelos_en_nativos(uint32_t carta);
// Test seam: while set, loader jobs wait before they start decoding.
extern std::atomic<int> modelos_retener_trabajos;
// Sectors read by modelos_leer_disco since start (a test's counter).
extern uint64_t modelos_sectores_leidos;

// ---- Pack and disc slots ----
constexpr uint32_t PAQUETE_MODELOS_MAGIA = 0x4D485651;  // "QVHM"
struct CabeceraPaqueteModelos {
    uint32_t magia, version, cantidad, tamano_registro;
};
struct EntradaPaqueteModelos {
    uint32_t desplazamiento, largo;
};
// 1 when the file is a models pack (the reader stays open, cantidad set), else 0 with
// the reader closed.
int modelos_abrir_paquete(ArchivoLector *lector, const char *ruta, uint32_t *cantidad);
int modelos_leer_paquete(ArchivoLector *lector, uint32_t cantidad, uint32_t i, uint8_t *destino);
uint8_t *modelos_leer_disco(int32_t numero, int fuente);
// The same slot as the decoder reads it: of a disc slot only the sectors below
// HMD_MIN_RANURA are read (146 of 276; the rest of the buffer is zero), as the decoder
// never looks past them. What the loader reads on the main thread.
constexpr uint32_t MODELOS_SECTORES_HMD = (uint32_t)(HMD_MIN_RANURA / 2048);
static_assert(HMD_MIN_RANURA % 2048 == 0 && MODELOS_SECTORES_HMD >= 4, "whole sectors, the absence check in them");
uint8_t *modelos_leer_para_decodificar(int32_t numero, int fuente);

// ---- Imported models ----
int modelos_importado(const char *nombre, ModeloCampo *modelo);
uint8_t *modelos_base64(const char *texto, size_t *bytes);
// Caps of one imported model.
constexpr uint64_t MODELOS_IMPORTADO_BYTES = 32ull << 20;
constexpr uint32_t MODELOS_IMPORTADO_TRIANGULOS = 131072, MODELOS_IMPORTADO_POSES = 256;
constexpr uint64_t MODELOS_IMPORTADO_FLOTANTES = 32ull << 20;

// ---- Drawing one model ----
float modelos_escala(const ModeloCampo *modelo, float *ancho_modelo);
const float *modelos_pose(ModeloCampo *modelo, float t);
int modelos_proyectar(const CamaraCampo *camara, const float punto[3], float *x, float *y, float *profundidad);
int32_t modelos_dibujar_modelo(const ModeloCampo *modelo, const float *posiciones, float escala, float centro_x,
                               float centro_z, float y_apoyo, float elevacion, float giro, const float posicion[3],
                               const CamaraCampo *camara, int32_t alfa, int encima, const float *sombra);
void modelos_medir_sombra(const ModeloCampo *modelo, const float *posiciones, float escala, float centro_x,
                          float centro_z, float giro, const float posicion[3], float y_suelo, float salida[5]);
void modelos_dibujar_sombra(const CamaraCampo *camara, float x, float y, float z, float radio_x, float radio_z,
                            int32_t alfa, int encima);
void modelos_dibujo_liberar(void);  // the shadow canvas and the scratch buffers

// ---- Models on the field ----
uint32_t modelos_gancho_ot(CpuContexto *ctx);
void modelos_dibujar_campo(void *argumento);
uint32_t modelos_carta_casilla(int32_t casilla);
// Where zone s's model stands: its card's display object, a neighbour's shifted, or the
// zone's default place (also without a guest machine).
void modelos_posicion_objeto(int32_t casilla, float posicion[3]);
void modelos_reiniciar_casilla(int32_t casilla);  // identity and fade of one zone
float modelos_brillo_fusion(void);
void modelos_leer_casillas(const char *texto);
void modelos_limpiar_casillas(void);  // identity, fade and vanish records of every zone
uint64_t modelos_cuadro_campo(void);
// Zone s's vanish record: 1 while active, with its frame and spiral flag.
int modelos_desaparicion(int32_t casilla, int32_t *cuadro, int32_t *espiral);
// Posed positions of a draw entry, its own copy (what was drawn last frame for zone s).
const float *modelos_posiciones_casilla(int32_t casilla, int32_t *vertices);

// Where the field places zone s's model: its display object (or a shown neighbour's),
// then the table position or the arena shift.
void modelos_posicion_casilla(CpuContexto *ctx, int32_t casilla, float posicion[3]);

// ---- Battles between models (modelos_combate.cpp) ----
struct CombateArena {
    int32_t estado;  // 0 idle, 1 found, 2 the game's own, 3 covering the battle screen, 4 fading out
    int32_t atacante, objetivo;  // slots; objetivo -1 for a direct attack
    uint32_t carta_atacante, carta_objetivo;
    uint32_t muere_atacante, muere_objetivo;
    uint32_t espera;  // frames spent waiting for the fighters to rise on the field
    uint32_t cuadro, cuadro_vuelta;
    uint8_t marcas[30];  // slots that held a shown card before the battle phase
    IdImagenHd velo, destello, suelo;
    uint32_t dibujado;  // the arena drew last frame
};
const CombateArena &modelos_combate(void);
void modelos_combate_reiniciar(void);  // back to idle, its canvases freed
// Draws the arena over the battle screen this frame: the attacker's model when it did.
ModeloCampo *modelos_arena(void);
bool modelos_casilla_en_combate(int32_t casilla);
void modelos_ajuste_combate(int32_t casilla, float posicion[3], int32_t *alfa);
// The frame at which the attack's charge starts: max(20, 98 - 1.5 x the longest
// action-5 track), 20 without one.
float modelos_impacto_ataque(const ModeloCampo *modelo);
// Zone s's attack, hit or death action while a battle plays on the field, else null.
const float *modelos_pose_combate(int32_t casilla, ModeloCampo *modelo);
// The battle on the visible field, for the attack effects: 1 while one plays.
struct EstadoAtaque {
    float posicion_atacante[3], posicion_objetivo[3];
    float t, impacto;
    uint32_t carta_atacante, carta_objetivo, muere_objetivo;
};
int modelos_estado_ataque(EstadoAtaque *estado);
extern int (*modelos_estado_ataque_guion)(EstadoAtaque *estado);  // test seam: answers in its place
// A card's ready model, loaded at once: its imported model, else its game model.
ModeloCampo *modelos_de_carta(uint32_t carta);
uint32_t modelos_vivo_carta(void);
float modelos_vivo_giro(void);

// ---- Model viewer ----
struct VisorModelos {
    uint32_t abierto, carta;
    char importado[MODELOS_NOMBRE];  // empty: the card's own choice
    uint32_t animacion;
    float tiempo;
    uint32_t fondo_estudio;
    int32_t alfa;
    uint32_t dibujado, soltar;
    float giro, inclinacion, zoom, giro_solo;
    uint16_t mando, mando_anterior;
    IdImagenHd panel;  // a 320 x 240 screen canvas at scale 3
    struct {
        uint32_t carta, fondo_estudio, tiene_modelo, hecha;
        char importado[MODELOS_NOMBRE];
    } clave;  // of the panel's last drawing
};
extern VisorModelos modelos_visor;
void modelos_visor_cuadro(void);  // from modelos_cuadro when the arena did not draw
void modelos_visor_siguiente(int32_t paso);
void modelos_visor_dibujar(int tiene_modelo);
void modelos_visor_cerrar(void);  // frees the panel and clears the viewer
// Copies at most tamano - 1 bytes of texto, never cutting a UTF-8 sequence.
void modelos_copiar_utf8(char *destino, size_t tamano, const char *texto);

// Log lines of one decode, carried out of a worker to be written on the main thread.
void modelos_registrar_errores(const HmdErrores &e);
