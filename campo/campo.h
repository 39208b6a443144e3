// Entry points of the duel-field presentation in the mod layer's orders, pad chain
// and draw slots, and the 3D duel field's face to the other presentation features:
// its queries, its camera, the quad batch and its quad forms, the textures and the
// table layout.
#pragma once
#include <cstdint>

#include "gpu/hd.h"
#include "mods/eventos.h"
#include "mods/json.h"
#include "nucleo/cpu.h"

// ---- 3D duel field: start-up, hooks and queries ----
void campo_iniciar(void);
uint16_t campo_filtro_mando(uint32_t puerto, uint16_t botones);
uint32_t campo_gancho_dibujo(PrimitivaDescrita *primitiva, void *contexto);
uint32_t campo_gancho_sonido(CpuContexto *ctx);
void campo_al_empezar_duelo(uint32_t tipo, EventoDatos *datos, void *contexto);

bool campo_activo(void);
bool campo_visible(void);
bool campo_hay_ventana(void);
void campo_sellar_ventana(void);  // a game window covers the field in this mod-layer frame
bool campo_mirando_mesa(void);
float campo_subida_casilla(int32_t casilla);
bool campo_posicion_casilla(int32_t casilla, float *x, float *z);
float campo_escala_modelos(void);
uint32_t campo_cuadro(void);  // the field's own frame counter

// ---- Camera ----
// 15 floats, the layout of the game's own camera: camera-space coordinate i of a world
// point p is row i of rot . p + tras[i].
struct CamaraCampo {
    float rot[9];
    float tras[3];
    float foco, centro_x, centro_y;
};
static_assert(sizeof(CamaraCampo) == 15 * 4, "CamaraCampo is fifteen floats");

// The field camera of this frame from the blends; the fixed camera drawn over the
// models (a copy of the field camera without CAMPO_MESA_PROPIA).
void campo_camara(CamaraCampo *camara);
void campo_camara_encima(const CamaraCampo *del_cuadro, CamaraCampo *camara);
void campo_camara_fija(CamaraCampo *camara);  // the fixed one, whatever CAMPO_MESA_PROPIA says
// The look-at camera from (0, ey, ez) to (0, ay, az); false when eye and aim coincide
// (the camera is left untouched).
bool campo_mirar(CamaraCampo *camara, float ey, float ez, float ay, float az, float foco);
float campo_suave(float t);  // smoothstep: 0 below 0, 1 above 1
// Screen point of a world point; false when its camera-space z is below 16.
bool campo_proyectar(const CamaraCampo *camara, const float punto[3], float *sx, float *sy);
bool campo_vista_mesa(void);
// The blends per drawn field frame: the steps after the cursor zone is known, and the
// clamps with the camera trace between them.
void campo_mezclas_avanzar(void);
void campo_mezclas_limitar(void);
void campo_fijar_mezclas(float agache, float ver);
void campo_mezclas(float *agache, float *ver);
// L2/R2 state of the pad filter: held in the last filtered frame, released latch.
void campo_estado_l2r2(uint32_t *pulsado, uint32_t *suelta);

// ---- Quad batch ----
constexpr uint32_t LOTE_TRIANGULOS = 2048;
struct LoteQuads {
    IdImagenHd imagen;
    uint32_t triangulos;
    uint32_t sombreado;  // per-corner lighting of campo_lote_quad
    VerticeHd vertices[3 * LOTE_TRIANGULOS];
};
LoteQuads *campo_lote(void);
void campo_lote_imagen(IdImagenHd imagen);
void campo_lote_vaciar(void);
void campo_lote_quad(const CamaraCampo *camara, const float puntos[4][3], const float uv[4][2], uint8_t alfa,
                     bool mosaico);
void campo_lote_quad_brillo(const CamaraCampo *camara, IdImagenHd imagen, const float puntos[4][3],
                            const float uv[4][2], int32_t alfa, int32_t brillo);
void campo_sombreado_quad(const float puntos[4][3], uint8_t brillo[4]);
void campo_lote_sombreado(uint32_t encendido);

// Quad forms (x right, y down, z away from the player; the arena floor at y -24).
float altura_escritorio(float z);
void campo_quad_plano(const CamaraCampo *c, IdImagenHd imagen, const float p[12], int32_t alfa);
void campo_quad_vertical(const CamaraCampo *c, IdImagenHd imagen, float x, float y, float z, float w, float h,
                         int32_t alfa);
void campo_carta_plana(const CamaraCampo *c, IdImagenHd imagen, float x, float y, float z, float w, float d,
                       float grados, int32_t alfa);
void campo_rect_mesa(const CamaraCampo *c, IdImagenHd imagen, float x, float z, float w, float d, float grados,
                     int32_t alfa, float alza);
void campo_rect_mesa_uv(const CamaraCampo *c, IdImagenHd imagen, const float uv_rect[4], float x, float z, float w,
                        float d, float grados, int32_t alfa, float alza);
void campo_rect_mesa_desliza(const CamaraCampo *c, IdImagenHd imagen, float x0, float x1, float z0, float z1,
                             float escala, float desliza_u, float desliza_v, int32_t alfa, float alza);
void campo_suelo_mosaico(const CamaraCampo *c, IdImagenHd imagen, float x0, float z0, float x1, float z1, float y,
                         int32_t nx, int32_t nz, float rep_u, float rep_v, int32_t alfa);
void campo_fondo_pantalla(IdImagenHd imagen, float y0, float y1);
void campo_pieza_marco(const CamaraCampo *c, float x0, float z0, float x1, float z1, int32_t rival, int32_t estilo);

// ---- Hash, noise and texture generators (canvas ids, 0 when none was made) ----
float mezcla16(uint32_t h);
float hash_pixel(int32_t x, int32_t y, uint32_t semilla);
float campo_ruido(float x, float y, int32_t periodo, uint32_t semilla);
IdImagenHd campo_textura_marco(uint32_t color);
IdImagenHd campo_textura_baldosa(uint32_t color);
IdImagenHd campo_textura_sombra_v(int32_t alfa);
IdImagenHd campo_textura_sombra_h(void);
IdImagenHd campo_textura_panel(void);
IdImagenHd campo_textura_costado(void);
IdImagenHd campo_textura_piedra(void);
IdImagenHd campo_textura_destellos(void);
IdImagenHd campo_textura_brillo_zona(uint32_t color);
IdImagenHd campo_textura_banda(uint32_t color);
void campo_pintar_placa(uint8_t *pixeles, int32_t ancho_fila, int32_t x, int32_t y, int32_t w, int32_t h);
void campo_pintar_brillo(uint8_t *pixeles, int32_t ancho_fila, int32_t x, int32_t y, int32_t w, int32_t h);
// The gloss of a w x h rectangle on its rows r0..r1-1 only (the same pixels it gives them).
void campo_pintar_brillo_filas(uint8_t *pixeles, int32_t ancho_fila, int32_t x, int32_t y, int32_t w, int32_t h,
                               int32_t r0, int32_t r1);
void campo_texto_contorno(IdImagenHd lienzo, float x, float y, float tamano, uint32_t color, const char *texto);

// The field's textures by name ("piedra", "madera-clara", "arena/piso.png", ...).
int32_t campo_cantidad_texturas(void);
const char *campo_nombre_textura(int32_t i);
IdImagenHd campo_textura(const char *nombre);  // 0 when absent or unknown
const char *campo_nombre_de_imagen(IdImagenHd id);  // "" for none
IdImagenHd campo_textura_suelo(void);  // the generated floor, else arena/piso.png

// ---- Table layout and opponent placement ----
enum ClaveMesa : int32_t {
    MESA_CORRIDO, MESA_ANCHO, MESA_PANT_X, MESA_PANT_Z, MESA_PANT_W, MESA_PANT_H, MESA_CEM_X, MESA_CEM_Z,
    MESA_CEM_TAM, MESA_CEM_NUM_X, MESA_CEM_NUM_Z, MESA_NUM_TAM, MESA_DECK_PAL, MESA_DECK_TAM, MESA_ARTE_X,
    MESA_ARTE_Y, MESA_ARTE_W, MESA_ARTE_H, MESA_NOM_X, MESA_NOM_Y, MESA_NOM_W, MESA_NOM_TAM, MESA_ATK_X,
    MESA_ATK_Y, MESA_ATK_TAM, MESA_EF_X, MESA_EF_Y, MESA_EF_W, MESA_EF_TAM, MESA_CLAVES
};
struct PuestoRival {
    uint8_t banderas;  // bit 0 altura, bit 1 tamano, bit 2 desplaza given
    int32_t altura, tamano, desplaza;
};
constexpr int32_t PUESTOS_RIVAL = 40;  // seats 1..39
const char *campo_clave_mesa(int32_t clave);
int32_t campo_mesa(int32_t clave);
uint32_t campo_version_mesa(void);
void campo_leer_mesa(const ValorJson *objeto);
void campo_fijar_puesto(int32_t puesto, const ValorJson *altura, const ValorJson *tamano, const ValorJson *desplaza);
const PuestoRival *campo_puesto(int32_t puesto);  // null outside 1..39
void campo_fijar_rival_altura(int32_t v);
void campo_fijar_rival_tamano(int32_t v);
void campo_fijar_tamano_modelos(int32_t v);
int32_t campo_rival_altura(void);
int32_t campo_rival_tamano(void);
int32_t campo_tamano_modelos(void);
void campo_ver_puesto(int32_t puesto, int32_t altura, int32_t tamano, int32_t desplaza);
int32_t campo_puesto_cargado(void);
bool campo_puesto_fijado(void);

// ---- Stand-ins of the field pieces still to come ----
void campo_dibujar_mesa(const CamaraCampo *camara);
void campo_dibujar_encima(const CamaraCampo *camara);
void campo_cargar_rival(void);
void ataque_texturas(void);
int32_t campo_casilla_cursor(int32_t *lado);
// What the missing pieces answer, set by tests: the anime cards' field view and
// fusion, the cursor zone, the online game view and role (-1: the network's own).
struct SimuladoCampo {
    int32_t vista_campo = 0;
    int32_t fusionando = 0;
    int32_t casilla_cursor = -1, lado_cursor = 0;  // -1: the real cursor zone
    int32_t vista_juego = -1;
    int32_t rol = -1;
    uint32_t ataque_texturas = 0;  // calls of ataque_texturas
    // Slot bitmasks: held by the models' combat display, held by the opponent's
    // fusion display (or-ed with what those pieces answer).
    uint32_t en_combate = 0, fusion_retiene = 0;
    int32_t red_activa = -1;  // an online duel runs (-1: the network's own)
    // The anime layer's raised hand cards and the cards of the game's fusion view, as
    // the fusion display reads them (-1 counts: the anime layer's own).
    uint32_t elevadas[4] = {}, vistas[4] = {};
    int32_t cantidad_elevadas = -1, cantidad_vistas = -1;
};
extern SimuladoCampo campo_simulado;

// ---- Anime cards' answers the field and the other features read ----
uint32_t anime_activo(void);
int32_t anime_vista_campo(void);
// The hand cursor: the game's byte with the anime cards off (values above 4 too), the
// anime cursor with them on (-1 before any). Callers take only 0..4 as a position.
int32_t anime_cursor_mano(void);
int32_t anime_cursor_mano_de(uint32_t jugador);
int32_t anime_fusionando(void);
int32_t anime_primera_elegida(void);  // -1 before any fusion: callers take only 0..4
float anime_proporcion(void);
IdImagenHd anime_imagen_carta(int32_t carta, int32_t atk, int32_t def, float rect[4]);
uint32_t anime_cartas_elevadas(uint32_t *cartas, uint32_t maximo);
uint32_t anime_fusion_vistas(uint32_t *cartas, uint32_t maximo);
uint64_t anime_cuadro_mano(void);
// Up to maximo rectangles of 4 floats (x0, y0, x1, y1) of the hand cards drawn.
uint32_t anime_rectangulos_mano(float *rects, uint32_t maximo);
void anime_fijar_mano(int32_t x, int32_t y, int32_t tamano);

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

// ---- Field queries: the local side of the online game view ----
// 0 host or no game view, 1 guest, -1 spectator or no role.
int32_t campo_lado_red(void);

// ---- Drawing the field and its cards (campo/campo_dibujo.cpp) ----
// A canvas with the classic face (or back, dorso non-zero) of a card and an optional
// guardian-star icon, from a 48-entry cache; 0 when none can be made.
IdImagenHd campo_carta_chica(int32_t carta, int32_t atk, int32_t def, int32_t dorso, int32_t estrella);
void campo_erguidas(const CamaraCampo *camara, int32_t lado);
void campo_dorsos_arena(const CamaraCampo *camara);
void campo_soportes_mesa(const CamaraCampo *camara);
void campo_suelo_arena(const CamaraCampo *camara);
void campo_cerca_arena(const CamaraCampo *camara);
void campo_marcos_zonas(const CamaraCampo *camara);
void campo_animar_casillas(void);  // one step of the 20 zones' landing, settle and fade
// Card present (bit 15) or still shown by the models' combat display.
bool campo_casilla_ocupada(int32_t casilla);
IdImagenHd campo_dorso_pack(void);  // images/carta-anime/dorso.png, looked up once per run
// The small faces' composer: carta_componer_cara unless a test sets another.
extern uint8_t *(*campo_componer_chica)(int32_t carta, int32_t atk, int32_t def, int reverso, int32_t *ancho,
                                        int32_t *alto);
// Every set-card sound the field asks for (the sound number, 0 when no pack has one);
// null by default.
extern void (*campo_oyente_sonido)(uint32_t sonido);
// The arena's per-slot animation as the tools report it.
struct AnimacionCasilla {
    float aparicion, subida, desvanecer, giro;
    int32_t espera;
};
void campo_animacion_casilla(int32_t casilla, AnimacionCasilla *a);

// ---- Desk and booth over the field ----
// Card screen and graveyard (campo/mesa_pantalla.cpp).
void campo_cursor(const CamaraCampo *camara);
// Scoreboard (campo/marcador.cpp); olvidar is the reset while the field is hidden.
void campo_rotulos(const CamaraCampo *camara);
void campo_rotulos_olvidar(void);
// Fusion display (campo/fusion.cpp): the state step, the drawer, one animation.
void campo_fusiones(const CamaraCampo *camara);
void campo_fusiones_olvidar(void);
void campo_fusion(void);
void campo_animacion_fusion(const CamaraCampo *camara, float x, float z, int32_t n, int32_t cantidad,
                            const uint32_t *materiales);
// Slot 20..24 is held by its zone's fusion display (a record past 150 frames goes idle).
bool campo_fusion_retiene(int32_t casilla);
// An opponent fusion was seen this turn and its display has passed frame 60.
bool campo_fusion_rival_vista(void);
// The hand fusion's counter while it animates, else -1.
int32_t campo_fusion_contador(void);
// The opponent's booth and portraits (campo/cabina.cpp).
void campo_cabina(const CamaraCampo *camara);
void campo_cargar_retratos(int32_t puesto, bool recargar);
// Guardian-star step (campo/estrella.cpp).
void campo_insignia_guardian(void);
// Stand-in until the attack effects land.
void ataque_dibujar(const CamaraCampo *camara);

// ---- Desk, miniature board and floating card (campo/campo_escritorio.cpp) ----
void campo_cartas_flotantes(const CamaraCampo *camara);
// A zone's centre on the miniature board (the opponent's mirrored); false for others.
bool campo_posicion_tablero(int32_t casilla, float *x, float *z);

// ---- Card info panel (campo/campo_panel.cpp) ----
// The panel of a card on one cached canvas of 3 pantW x 3 pantH (0 when too small or
// none can be made); card 0 is the empty panel. banderas bit 12: face down, bit 9: the
// second guardian star.
IdImagenHd campo_panel_carta(uint32_t carta, uint32_t banderas, int32_t atk, int32_t def);
// A UTF-8 text word-wrapped to ancho_max, one line per 1.15 tamano downwards; the y
// below the last line.
float campo_texto_ajustado(IdImagenHd lienzo, float x, float y, float ancho_max, float tamano, uint32_t color,
                           const char *texto);
// The first opponent hand card (slots 15..19) that is neither a material of the
// field's hand fusion nor in the valid opponent-hand snapshot; 0 when none.
uint16_t campo_carta_mano_flotante(void);
// The fusion display's hand-fusion materials, and the opponent-hand snapshot: taken
// when the opponent's hand phase begins, read back (false while not valid).
int32_t campo_materiales_fusion(uint16_t *cartas, int32_t maximo);
void campo_instantanea_rival(void);
bool campo_instantanea_valida(uint16_t cartas[5]);

// ---- Cursor zone and card counts (campo/campo_consultas.cpp) ----
// Cards left in the side's deck and cards gone from play; a slot's card id when its
// flags have bit 15, else 0.
uint16_t campo_casilla_carta(int32_t casilla);
void campo_cuenta_cartas(int32_t lado, int32_t *deck_restante, int32_t *en_cementerio);
