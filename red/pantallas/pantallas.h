// The engine-drawn screens around an online duel: the loading curtain, the end screen
// and the wait view. Each draws through the HD triangle list or the full-frame image
// and never touches GL itself.
#pragma once
#include <cstddef>
#include <cstdint>

#include "campo/mapa.h"  // the field map of the terrain under the duel
#include "gpu/hd.h"
#include "nucleo/cpu.h"
#include "plataforma/plataforma.h"

// Seams for the tests and the image tool: the microsecond clock and whether the
// OpenGL back-end draws (plataforma_microsegundos and gpu_con_opengl by default).
extern uint64_t (*pantallas_reloj)(void);
extern int (*pantallas_con_opengl)(void);

// s(x) = x² (3 - 2x) on x clamped to 0..1, and x clamped to 0..1.
float pantallas_suave(float x);
float pantallas_recorte(float x);
// One textured quad into the HD triangle list: centre, size, turn in radians, texture
// corners, alpha (clamped to 255) and brightness byte (128 unchanged); two triangles
// (top-left, top-right, bottom-right) and (top-left, bottom-right, bottom-left).
// Nothing for a zero image, alpha <= 0 or a size <= 0.
void pantallas_quad(IdImagenHd imagen, float cx, float cy, float ancho, float alto, float angulo, float tu0,
                    float tv0, float tu1, float tv1, int32_t alfa, int32_t brillo);

// ---- Loading curtain ----
constexpr int32_t SILBIDO_CUADROS = 58212;  // 1.32 s at 44100 Hz, stereo
int cortina_abrir(const char *nombre1, const char *nombre2, const char *foto1, const char *foto2,
                  uint32_t espectador);
int cortina_abierta(void);
void cortina_cuadro(void);
void cortina_soltar(void);
float cortina_segundos(void);
IdImagenHd cortina_lienzo_fondo(void);
IdImagenHd cortina_lienzo_logo(void);
void cortina_dibujar(IdImagenHd imagen, float cx, float cy, float ancho, float alto, float tu0, float tv0, float tu1,
                     float tv1, int32_t alfa, int32_t brillo);
extern void (*cortina_dibujo_extra)(int32_t alfa);
// The whoosh, interleaved left/right (SILBIDO_CUADROS frames, made once).
const int16_t *cortina_silbido(void);
// The random backdrop among the packs' files for a generator state: 1 with its
// pack-relative path, 0 when no file counts.
int cortina_fondo_al_azar(uint32_t semilla, char *ruta, size_t tamano);

// ---- End screen ----
void final_iniciar(void);
int final_empezar(int32_t resultado, const char *foto, const char *nombre);
int final_cuadro(CpuContexto *ctx);
int final_activa(void);
uint32_t final_gancho_camara(CpuContexto *ctx);
uint32_t final_gancho_dibujo(PrimitivaDescrita *primitiva, void *contexto);
void final_terminar(void);  // frees everything and goes back to off (tests, tools)
// The orbit camera for T seconds on the first-seen record (x, y, z): the three words.
struct CamaraFinal {
    int tomada;
    float radio, altura, angulo;
};
void final_camara_orbita(CamaraFinal *c, const int32_t xyz[3], float t, int32_t salida[3]);
// The nine built-in word images (language vi, ja, zh × result), PNG bytes; tests may
// point one at something else.
extern const uint8_t *final_palabras[9];
extern size_t final_palabras_largo[9];
constexpr uint32_t FINAL_CAMARA = 0x800F2858u;        // the game's camera record
constexpr uint32_t FINAL_RUTINA_CAMARA = 0x8008AD50u;  // video.camara

// ---- Wait view ----
struct CeldaEspera {
    uint32_t carta, banderas;
    int32_t atk, def, bono;
    bool vacia, oculta, propia;
    int32_t casilla;
};
int32_t espera_cuadro(int mostrar, int lado, uint16_t botones);
int espera_activa(void);
void espera_cerrar(void);
void espera_reloj(int32_t segundos, int propio);
int32_t espera_zonas_tapar(ZonaTapar *zonas, int32_t maximo, bool *mostrada);
CeldaEspera espera_celda(int32_t fila, int32_t columna);
CeldaEspera espera_celda_casilla(int32_t casilla, bool propia);
uint64_t espera_firma(void);
void espera_componer(void);
int espera_posicion_casilla(int32_t casilla, float *x, float *y);
void espera_espectador(int activo);
// The spectator's form of the view: the delay shown and both duelists' names (null is
// empty; two equal names get " (1P)" and " (2P)"), and the duel's label cleaned.
void espera_espectador(int32_t retraso, const char *nombre1, const char *nombre2);
void espera_titulo_espectador(const char *texto);
// Text fitted into a width: shrunk down to 85 % of its size, then cut with "..." at a
// character; drawn centred on the size's height. What texto_dibujar answers.
float espera_texto_ajustado(IdImagenHd lienzo, float x, float y, float ancho_max, float tamano, uint32_t color,
                            int32_t alfa, const char *texto);
void espera_espectador_prueba_leer(int32_t *retraso, const char **nombre1, const char **nombre2, const char **titulo);
// A hand position k of a side as a cell (empty for an index of 80 and more or a card
// outside 1..722).
CeldaEspera espera_celda_mano(int32_t lado, int32_t k);
// The game-view overlay's card-info page: the guest slot under a side's cursor (-1
// none); open it on that slot's card (false for no card or a hidden one), close it;
// whether the online duel holds the game's own info screen; and whether either is up
// (the page's cell when it is open).
int32_t espera_casilla_cursor(int lado);
int espera_ficha_abrir(int lado);
void espera_ficha_cerrar(void);
void espera_ficha_juego(int activo);
int espera_ficha_tapa(CeldaEspera *celda);

// The overlay over the game's own duel screen: players' photos, plates, clock badge,
// choice banner, card page and the duel music menu.
struct FotoJugador {
    uint8_t pixeles[64 * 64 * 4];  // RGBA, round
    bool tiene_foto;
    char inicial[8];
};
void espera_capa_juego(void);
void espera_capa_cerrar(void);
void espera_capa_ocultar(void);  // the wait view shows: the overlay off, its key forgotten
uint32_t espera_capa_composiciones(void);  // canvas redraws, for tests
void espera_foto_jugador(int lado, const char *ruta, const char *nombre);
// A photo's centred square sampled to 64 x 64 under the round mask.
void espera_foto_recortar(const uint8_t *pixeles, int32_t ancho, int32_t alto, uint8_t salida[64 * 64 * 4]);
const FotoJugador *espera_foto_de(int lado);
void espera_nombres_jugadores(int lado, const char *foto_propia, const char *foto_rival, const char *nombre_propio,
                              const char *nombre_rival);
void espera_placas_mostrar(bool permitido);
void espera_lado_propio(int lado);
uint32_t espera_firma_eleccion(void);
uint16_t espera_menu_musica(uint16_t botones, bool permitido);
int espera_menu_musica_abierto(int32_t *filas, int32_t *cursor);
void espera_menu_musica_dibujar(IdImagenHd lienzo);
// What the tests read of the view.
struct VistaEsperaPrueba {
    uint32_t estado, fundido;
    int32_t fila, columna;
    bool ficha_abierta;
    IdImagenHd lienzo;
    uint32_t composiciones, bandas;  // full compositions and clock-band redraws
    int32_t lp_perdida[2];
    uint32_t lentos_avisados;
};
void espera_prueba_leer(VistaEsperaPrueba *v);

// ---- Wait view: layout (also the spectator view's pieces) ----
void espera_mapa_rehacer(void);
void espera_texto_centrado(IdImagenHd lienzo, float x, float y, float tamano, uint32_t color, const char *texto);
void espera_dibujar_celda(IdImagenHd lienzo, int32_t fila, int32_t columna);
void espera_linea_turno(IdImagenHd lienzo);
void espera_placa_lp(IdImagenHd lienzo, int32_t lado, float y);
void espera_vista_previa(IdImagenHd lienzo, const CeldaEspera &celda);
void espera_tira_mano(IdImagenHd lienzo);
void espera_barra_info(IdImagenHd lienzo, const CeldaEspera &celda);
// The cached face (64 entries, least recently used replaced); null when none.
const uint8_t *espera_cara_carta(int32_t carta, int32_t atk, int32_t def, bool boca_abajo, bool girada,
                                 int32_t *ancho, int32_t *alto);
// The cell's face centred at (cx, cy), 20.142857 x 23.5 times escala (swapped in
// defence), the back when face down.
void espera_dibujar_carta_en(IdImagenHd lienzo, const CeldaEspera &celda, float cx, float cy, float escala,
                             int32_t alfa, int32_t brillo);
void espera_numero_dibujar(IdImagenHd lienzo, int32_t numero, float x_derecha, float y, float alto);
void espera_icono_estrella(IdImagenHd lienzo, int32_t estrella, float x, float y, float tamano);
const uint8_t *espera_arte_grande(int32_t carta, int32_t *ancho, int32_t *alto);
// Seams for the face cache's compositions and the card digits (carta_componer_cara
// and carta_imagen_numero by default).
extern uint8_t *(*espera_componer_cara)(int32_t carta, int32_t atk, int32_t def, int reverso, int32_t *ancho,
                                        int32_t *alto);
extern uint8_t *(*espera_imagen_numero)(int32_t numero, int32_t *ancho, int32_t *alto);
// Empties the face, big-art and star-icon caches and the background copy (the
// benchmark's cold composition).
void espera_caches_vaciar(void);

// ---- Card-info page and choice prompts ----
void espera_ficha_dibujar(IdImagenHd lienzo, const CeldaEspera &celda);
// Word wrap into `ancho`: the lines drawn (stops before a line would pass limite_y).
int32_t espera_texto_envolver(IdImagenHd lienzo, float x, float y, float ancho, float tamano, float interlinea,
                              float limite_y, uint32_t color, const char *texto);
void espera_panel_eleccion(IdImagenHd lienzo);
bool espera_aviso_eleccion(IdImagenHd lienzo, int32_t tipo_mas_uno, int32_t lado, bool espectador);
// Test seam: when set, the view reads this menu in place of the card effects' one.
struct MenuEsperaFalso {
    int32_t lado, tipo;  // side -1: no engine-drawn menu open
    uint32_t cantidad;   // may exceed the 96 listed; the rest repeat the last
    int32_t cartas[96];
    uint8_t boca_abajo[96];
    int32_t cursor, atk, segundos;
    int juego_abierto, magia_nueva;  // the game's own menu; the new spell resolving (-1 none)
};
extern const MenuEsperaFalso *espera_menu_falso;

// ---- Duel log ----
constexpr int REGISTRO_LINEAS = 48;
struct LineaRegistro {
    char texto[200];
    uint32_t tipo, tic;  // 0 neutral, 1 side 0, 2 side 1, 3 headings, 4 the winner
};
void espera_registro_cuadro(void);
void espera_registro_agregar(uint32_t tipo, int32_t carta, const char *formato, ...)
    __attribute__((format(printf, 3, 4)));
void espera_registro_activa(int32_t lado, int32_t carta);
const char *espera_nombre_lado(int32_t lado);
// The side a player's log calls "You" (espera_cuadro sets it from its side).
void espera_registro_lado(int lado);
// The players' names a spectator sees (null or "" gives "Player %d").
void espera_registro_nombres(const char *nombre1, const char *nombre2);
// Line n (0 the first ever added) while it is still in the ring, else null.
const LineaRegistro *espera_registro_linea(uint32_t n);
uint32_t espera_registro_cantidad(void);
int32_t espera_registro_ultima_carta(void);
uint32_t espera_registro_tic(void);

// ---- Animations and battle forecast ----
struct AnimacionEspera {
    int32_t tipo, casilla;  // 0 destroyed, 1 appears, 2 ATK/DEF change, 3 big reveal
    int32_t carta;          // 0 = free
    uint32_t banderas;
    int32_t atk, def, valor;
    uint32_t inicio;
};
constexpr int ANIMACIONES_ESPERA = 24;
void espera_animacion_agregar(int32_t tipo, int32_t casilla, const CeldaEspera &celda, int32_t valor);
void espera_campo_diferencias(bool inicial);
void espera_combate(void);
bool espera_animando(void);
bool espera_aparece_reciente(int32_t casilla);
void espera_dibujar_animaciones(IdImagenHd lienzo);
void espera_insignia_estrella(IdImagenHd lienzo, int32_t estrella, int32_t bono, float x, float y, int32_t t);
struct AtaqueEsperaPrueba {
    bool activa, resuelta;
    int32_t atacante, objetivo;
    uint32_t inicio;
    int32_t estrellas[2], bonos[2];
    uint8_t destruida[30];
};
void espera_animaciones_leer(AnimacionEspera registros[ANIMACIONES_ESPERA], AtaqueEsperaPrueba *ataque);
// The log's clock: tests move it to watch a line slide in.
void espera_registro_tic_poner(uint32_t tic);

// ---- Spectator view ----
IdImagenHd espera_lienzo(void);  // the view's canvas, 0 before it was made
void espera_vista_espectador(void);
void espera_registro_dibujar(IdImagenHd lienzo, bool animada);

