// The Oracle: a shop of card effects bought for the save's stars. Its catalogue comes
// from the first pack's oraculo.json; the effects the player owns live in a block of
// the game's save file on the memory card in slot 1, each placed one on one copy of a
// card of the saved deck; in duels the registry hands the card-effect engine the
// effects of the copy behind a slot, and an online duel merges both players' cards.
// Main thread only.
#pragma once
#include <cstdint>
#include <cstddef>

#include "gpu/hd.h"

constexpr int ORACULO_ORBES_MAX = 4;
constexpr int ORACULO_EFECTOS_MAX = 320;
constexpr int ORACULO_PROPIOS_MAX = 500;
constexpr int ORACULO_RANURAS = 3;
constexpr uint32_t ORACULO_COLOR_ORO = 0xC9A34E;
constexpr uint32_t ORACULO_RANURA_DIBUJO = 10;
constexpr uint32_t ORACULO_TOPE_RIVAL = 1, ORACULO_TOPE_GANA = 2;  // flag bits ORed into `tope`

// ---- Catalogue ----
struct ImagenOraculo {
    IdImagenHd id;  // 0: none
    int32_t ancho, alto;
};

struct EfectoOraculo {
    int32_t id;
    char nombre[3][64];  // es, en, pt
    char desc[3][420];
    char plantilla[32];  // the card-effect engine's template key
    int32_t valor;       // -1: the engine's default
    uint32_t tope;       // cap | ORACULO_TOPE_* bits
};

struct OrbeOraculo {
    char nombre[3][64];
    int32_t precio;  // stars, never below 0
    ImagenOraculo orbe, brillo, llama;
    uint32_t color;  // 0xRRGGBB
    int32_t efectos[ORACULO_EFECTOS_MAX];  // indices into the catalogue's effects
    int32_t cantidad_efectos;
};

struct CatalogoOraculo {
    uint32_t listo;  // an orb, fondo and pedestal: the shop can open
    ImagenOraculo fondo, runas, pedestal, destello, chispa, niebla;
    OrbeOraculo orbes[ORACULO_ORBES_MAX];
    int32_t cantidad_orbes;
    EfectoOraculo efectos[ORACULO_EFECTOS_MAX];
    int32_t cantidad_efectos;
    char sonidos[3][96];  // flamas, destello, revela: pack-relative
    struct { int32_t x, y, tam, paso; uint32_t vertical; } gemas;  // thousandths
    struct { int32_t grande_dx, grande_dy, chica_dx, chica_dy; } aura;  // tenths of a pixel
};
extern CatalogoOraculo oraculo_catalogo;

// ---- The owned table, as stored in the block ----
struct EfectoPropio {
    uint16_t efecto;  // `id` of the catalogue effect
    uint8_t orbe;     // 0..3, the orb it came from
    uint8_t puesto;   // 1 on a card, 0 free
    uint16_t carta;   // 1..card count when placed
    uint8_t copia;    // 1..40: copy number in the saved deck
    uint8_t ranura;   // 0..2
};
static_assert(sizeof(EfectoPropio) == 8, "8 bytes in memory and in the block");

constexpr uint32_t ORACULO_BLOQUE_MARCOS = 34, ORACULO_BLOQUE_BYTES = 34 * 128;
constexpr uint32_t ORACULO_BLOQUE_PRIMER_MARCO = 30;  // within the save's 64 frames
constexpr uint32_t ORACULO_FNV_BASE = 0x811C9DC5u;

extern EfectoPropio oraculo_propios[ORACULO_PROPIOS_MAX];
extern uint32_t oraculo_cantidad_propios;
// Records of card port p are oraculo_limites[p] .. oraculo_limites[p + 1] - 1; a local
// table is all port 0's.
extern uint32_t oraculo_limites[3];

// Placed and sound: puesto 1, orbe 0..3, carta 1..card count, copia 1..40, ranura 0..2.
// A record failing any of them (a damaged or forged block) never counts as placed.
bool oraculo_propio_puesto(const EfectoPropio &r);
uint32_t oraculo_fnv(const uint8_t *datos, uint32_t n);

// ---- Data (oraculo_datos.cpp) ----
void oraculo_leer_json(void);
const EfectoOraculo *oraculo_efecto_por_plantilla(const char *plantilla);
// The first effect whose id has these low 16 bits (what a record holds).
const EfectoOraculo *oraculo_efecto_por_id(uint16_t id);
void oraculo_cargar_partida(void);
int oraculo_guardar(void);  // 1 saved; 0 not, with the card image as it was
int32_t oraculo_carta_mazo(int32_t i);
int32_t oraculo_copia_en_mazo(int32_t i);
// Placed records of (carta, copia) in table order within records desde..hasta-1, at
// most 3; their indices.
uint32_t oraculo_efectos_de_copia_en(int32_t carta, int32_t copia, uint32_t desde, uint32_t hasta, uint32_t indices[3]);
uint32_t oraculo_efectos_de_copia(int32_t carta, int32_t copia, uint32_t indices[3]);
int oraculo_idioma(void);
const char *oraculo_texto_idioma(const char (*textos)[64]);
int oraculo_duelo(void);     // the duel flag
int oraculo_en_linea(void);  // the online flag of this duel
// Time stamp of the loaded oraculo.json (0 none) and its path ("" none).
int64_t oraculo_sello_json(void);
const char *oraculo_ruta_json(void);
// The purchase's generator: seeded by oraculo_iniciar; tests replace it.
extern uint32_t (*oraculo_azar)(void);
extern uint32_t oraculo_semilla;
// The 34 frames of save block b on card port p (0, or -1 on a read error), and the
// header check against a save's identity: 0 sound, 1 not this save's block (ignored
// silently), 2 damaged (the hash differs).
int oraculo_leer_bloque(uint32_t p, int b, uint8_t *datos);
int oraculo_revisar_bloque(const uint8_t *datos, const uint8_t *identidad);
// Test seam: the block's frame writer (sio_tarjeta_escribir_marco).
extern int (*oraculo_escribir_marco)(uint32_t puerto, uint32_t marco, const uint8_t *datos);

// ---- Registry (oraculo_registro.cpp) ----
struct EfectoOraculoCasilla {
    const char *plantilla;  // into the catalogue
    int32_t valor;
    uint32_t tope;
};
struct AnuncioOraculo {
    uint32_t casilla, boca_abajo;
    char plantilla[32];
};
constexpr uint32_t ORACULO_ANUNCIOS_MAX = 6;

int oraculo_activo(void);
uint32_t oraculo_efectos_copia(int32_t s, uint32_t indices[3]);
uint32_t oraculo_efectos_casilla(int32_t s, EfectoOraculoCasilla salida[3]);
int oraculo_poner_efecto_casilla(int32_t s, const char *plantilla);
int oraculo_casilla_con_efectos(int32_t s);
void oraculo_limpiar_casillas(void);
int oraculo_dar_efecto(int32_t carta, int32_t copia, const char *plantilla);
int32_t oraculo_parametros_efecto(const char *plantilla, uint32_t *tope);
const char *oraculo_nombre_efecto(const char *plantilla);
uint32_t oraculo_colores_casilla(int32_t s, uint32_t colores[3], uint32_t *principal);
int oraculo_casilla_oculta(int32_t s);
int32_t oraculo_casilla_cursor_juego(void);
int32_t oraculo_casilla_cursor(void);
int oraculo_casilla_sin_copia(int32_t s);
int32_t oraculo_casilla_cambiada_cursor(void);
void oraculo_anunciar(int32_t s, const char *plantilla);
int oraculo_anuncio_visible(void);
int oraculo_anuncio_pendiente(void);
// The queue as it stands (drawn by the duel marks); its length.
uint32_t oraculo_anuncios(const AnuncioOraculo **cola);
void oraculo_vaciar_anuncios(void);
int oraculo_sacar_anuncio(AnuncioOraculo *a);  // the first of the queue, taken out
uint32_t oraculo_cuadro_anuncio(void);         // the banner's frame; 0 none on screen
void oraculo_fijar_cuadro_anuncio(uint32_t n);
void oraculo_desplazamiento_insignia(int grande, float *dx, float *dy);
void oraculo_gemas(float *x, float *y, float *tam, float *paso, int *vertical);
// Test seam, null in production: when set, it names the slot under the cursor (-1
// none) and fills that slot's colours, their count and the principal one, in place of
// oraculo_casilla_cursor's and oraculo_colores_casilla's answers.
extern int32_t (*oraculo_cursor_prueba)(uint32_t colores[3], uint32_t *cantidad, uint32_t *principal);
constexpr uint32_t ORACULO_CARTA_INFORMACION = 0x8009B246u;  // u16 card of the game's info box

// ---- Online merge (oraculo_en_linea.cpp) ----
void oraculo_cargar_tarjeta(uint32_t p);
void oraculo_cargar_en_linea(void);  // both ports, after emptying the table
int32_t oraculo_mazo_en_linea(int32_t p, int32_t i);
uint32_t oraculo_cargados_en_linea(uint32_t p);

// ---- The shop (oraculo_tienda.cpp) ----
// Screen states: 0 closed, 1 opening fade, 2 orbs, 3 reveal, 4 revealed, 5 effect
// shown, 6 closing fade out, 7 closing fade in, 8 my effects, 9 choose a card.
struct TiendaOraculo {
    uint32_t pantalla, cuadro;          // the state and the frame within it
    uint32_t cuadro_tienda, mensaje_fin;  // the shop's frame count; the message's end
    char mensaje[120];
    int32_t seleccion;                   // the selected orb
    uint32_t prueba;                     // test mode: free, effects in order
    uint8_t contadores[ORACULO_ORBES_MAX];  // test purchases per orb
    int32_t revelado_orbe, revelado;     // the last purchase: orb, catalogue index (-1 none)
    int32_t cursor, arriba;              // "My effects"
    int32_t mazo_cursor, mazo_arriba;    // the card choice
    int32_t a_poner;                     // the record chosen for placing
    uint16_t mando, previo;              // the pad word taken for the shop; the last frame's
    uint32_t sostenido;                  // frames Up/Down held
    uint32_t esperar_suelta;             // the game sees 0 until the pad is released
    float zoom;
    int sonidos[3];
    uint32_t sonidos_cargados;
};
extern TiendaOraculo oraculo_tienda;

void oraculo_mensaje(const char *formato, ...) __attribute__((format(printf, 1, 2)));
const char *oraculo_mensaje_activo(void);  // "" when none shows
uint32_t oraculo_estrellas(void);
int oraculo_alcanza(uint32_t estrellas, int32_t precio);
int oraculo_comprar(void);  // 1 bought
int oraculo_poner_en_carta(uint32_t r, int32_t d);
int oraculo_quitar_de_carta(uint32_t r);
void oraculo_nombre_mazo(int32_t d, char *salida, size_t tamano);
void oraculo_ubicacion_efecto(const EfectoPropio &r, char *salida, size_t tamano);
void oraculo_sonido_juego(int n);  // the game's own: 6 cursor, 7 confirm, 8 back
int oraculo_sonido(int n, int volumen);  // the catalogue's: 0 flamas, 1 destello, 2 revela
void oraculo_olvidar_sonidos(void);      // loaded again on the next use (a catalogue load)
// Seams on the mod-sound services (tests record the calls).
extern void (*oraculo_tocar_sonido)(int sonido, int volumen);
extern int (*oraculo_cargar_sonido)(const char *ruta);
void oraculo_fundido(int32_t alfa);
void oraculo_cambiar_pantalla(uint32_t pantalla, uint32_t cuadro);
int oraculo_abierto(void);
int oraculo_abrir(void);  // 1 opened
// What opening reads, without the screens: test mode, the owned table, the message
// cleared, the selection kept in range (the tool's actions run on it).
void oraculo_preparar_apertura(void);
int oraculo_bloquea_menu(void);
int oraculo_dueno_imagen(void);  // the shop owns the picture: game primitives dropped
void oraculo_tienda_cuadro(void);  // the open shop's frame step
void oraculo_tienda_iniciar(void);

// ---- The shop's look (oraculo_escena.cpp) ----
float oraculo_azar_particula(uint32_t n, uint32_t sal);  // 0..1
void oraculo_pixeles_orbe(uint32_t color, uint8_t *px);  // 64x64 RGBA
void oraculo_pixeles_aura(uint32_t color, uint8_t *px);  // 176x256 RGBA
int32_t oraculo_lienzos_color(uint32_t color);  // cache index, -1 past 8 colours
int oraculo_lienzos_de(int32_t i, IdImagenHd *orbe, IdImagenHd *aura);  // of cache index i
// The card aura and orb canvases of a colour (0: none).
IdImagenHd oraculo_lienzo_brillo(uint32_t color);
IdImagenHd oraculo_lienzo_orbe(uint32_t color);
// Test seam, null in production: when set, it answers both calls above (orbe 1 for
// oraculo_lienzo_orbe) so a test can name the canvases it expects drawn.
extern IdImagenHd (*oraculo_lienzo_prueba)(int orbe, uint32_t color);
void oraculo_olvidar_lienzos(void);
const uint8_t *oraculo_icono_boton(char glifo);  // 48x48 RGBA of 'X', 'O', 'T', 'Q'; else null
void oraculo_miles(int64_t n, char *salida, size_t tamano);
void oraculo_recortar_texto(const char *texto, float tamano, float ancho, char *salida, size_t capacidad);
uint32_t oraculo_huella_efectos(void);
void oraculo_dibujar_tienda(float origen_x, float origen_y);
void oraculo_sprite(const ImagenOraculo &im, float x, float y, float tam, float alfa, uint32_t modo, int zoom);
void oraculo_sprite_girado(const ImagenOraculo &im, float x, float y, float medio, float angulo, float alfa);
float oraculo_x_orbe(int32_t i, int32_t n);
uint32_t oraculo_redibujos_lienzos(void);  // canvas redraws so far
float oraculo_texto_titulo(IdImagenHd l, float x, float y, float tam, uint32_t color, const char *t, int centrado,
                           float ancho_max);
float oraculo_texto_ajustado(IdImagenHd l, float x, float y, float ancho, float tam, uint32_t color, const char *t,
                             int dibujar);
void oraculo_botones(IdImagenHd l, float y, const char *glifos, const char *const *etiquetas, int n);

// ---- Marks in duels and deck building (oraculo_marcas.cpp) ----
constexpr uint32_t ORACULO_CAJA_INFORMACION = 0x8009B240u;  // pointer to the info box; its u16 x at +48
constexpr uint32_t ORACULO_ESTADO_MAZO = 0x8009B2FCu;       // pointer to the deck-building state
constexpr uint32_t ORACULO_RUTINA_MAZO = 0x80033BE8u;
int oraculo_es_fuente_carta(const PrimitivaDescrita &p);
int oraculo_es_marcador(const PrimitivaDescrita &p);
uint32_t oraculo_marcas_dibujo(PrimitivaDescrita *p);  // 1: the glyph is dropped
void oraculo_callback_cuadro(void);
void oraculo_armar_mazo(void);
void oraculo_paso_anuncios(void);
int32_t oraculo_casilla_panel(int *tipo);
int oraculo_lista_activa(void);
int32_t oraculo_cursor_mazo(void);  // the list cursor's card with records, or 0
// Row k's card, copy number, records (by slot) and highest orb; the marked rows.
struct FilaMazoOraculo {
    int32_t carta, copia, orbe_mayor;
    uint32_t cantidad, indices[3];
};
const FilaMazoOraculo *oraculo_filas_mazo(void);  // 8 rows
uint32_t oraculo_alfa_anuncio(uint32_t n);  // the banner's alpha at its frame n
// The effect panel's three rows by `ranura`: the record (-1 a free row, named "Ranura
// libre"), its orb colour, the shortened name, the description and its text size.
struct FilaPanelOraculo {
    int32_t registro;
    uint32_t color;
    char nombre[144];
    const char *desc;
    float tam;
};
void oraculo_filas_panel(const uint32_t *indices, uint32_t n, FilaPanelOraculo filas[3]);
// What a banner shows: the orb colour (gold without a record of that key on the
// slot's copy), the effect, the card line and the effect's name.
struct ContenidoAnuncio {
    uint32_t color;
    const EfectoOraculo *efecto;
    char carta[128];
    const char *nombre;
};
void oraculo_contenido_anuncio(const AnuncioOraculo &a, ContenidoAnuncio *c);
int oraculo_fila_de_glifo(int32_t x, int32_t y);  // deck-list row 0..7, or -1
int32_t oraculo_letras_fila(int r);  // last frame's letter count of a marked row
void oraculo_marcas_iniciar(void);
