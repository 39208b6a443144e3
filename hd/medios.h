// HD presentation and media as the core and the mod layer see them: the features'
// entry points in the mod layer's orders, pad chain and draw slots, canvases, the game
// font, card names and texts, image loading and mod sound effects. Until the HD
// features are built the entry points do nothing and the services answer "none".
#pragma once
#include <cstdint>

#include "gpu/hd.h"
#include "mods/funciones.h"
#include "nucleo/cpu.h"

struct FlujoEstado;

// ---- Music and sound effects ----
void musica_iniciar(void);
void musica_iniciar_red(void);
void musica_cuadro(void);
void musica_estado_guardar(FlujoEstado *f);  // the "MUSI" sub-section
uint32_t musica_gancho_tocar(CpuContexto *ctx);
uint32_t musica_gancho_parar(CpuContexto *ctx);
void musica_wav_cerrar(void);
// For the online duel: the duel starts; 0 end music not started, 1 the result song
// asked for, 2 the game asked for music after it; the song in hand (-1 none).
void musica_empieza_en_linea(void);
uint32_t musica_final_estado(void);
int32_t musica_actual(void);
// The duel music menus: a row's song and titles (-1 outside 0..10; either title may be
// null), whether a song has an own song, the player's pick.
int32_t musica_tabla(int32_t fila, const char **es, const char **en);
bool musica_tiene_propia(int32_t cancion);
void musica_menu_elegida(int32_t cancion);
void musica_fijar_eleccion(int32_t cancion);
// The own-song key: -1 none, 0x40000000 + i an editor song, else a MASTER.XA track.
int32_t musica_buscar(int32_t cancion);
// The live editor: the state as JSON, a re-check after the song table changed, and an
// XA file as a song's own song (0, or -1; the reply text in salida).
void musica_estado_json(char *salida, int32_t tamano);
void musica_refrescar(void);
int musica_archivo_vivo(uint32_t cancion, const char *ruta, char *salida, int32_t tamano);
// The separate online-duel music (TMUS).
void musica_aparte_cargar(void);
int16_t *musica_aparte_decodificar(const uint8_t *datos, uint64_t tamano, uint32_t *muestras, uint32_t *frecuencia,
                                   int32_t *canales, uint32_t *lazo);  // free() the result
bool musica_aparte_activa(void);
void musica_aparte_pausa(int sonar);
void musica_aparte_terminar(void);
// One IMA ADPCM code through a channel's predictor and step index 0..88, and the
// step of an index (the encoder tracks the decoder with them).
int16_t ima_decodificar(int codigo, int32_t *prediccion, int32_t *indice);
int32_t ima_paso(int32_t indice);
void sonidos_mezclar(int16_t *muestras, int32_t n);
// "AVX2" or "sin AVX2": the mixing body this processor runs (SONIDOS_SIN_AVX2=1 forces the plain one).
const char *sonidos_mezcla_simd(void);
int sonidos_cargar(const char *ruta);
void sonidos_tocar(int sonido, int volumen);
// A sound by its full path, outside the packs (tools); nombre is what messages show.
int sonidos_cargar_archivo(const char *camino, const char *nombre);
void sonidos_olvidar(void);  // every sound and voice dropped, the output hook freed (tests)
// A RIFF/WAVE file's data chunk and the last "fmt " before it (all 0 without one):
// 1 found, 0 a bad or truncated chunk walk. The data may run past the file.
struct WavFormato {
    uint32_t canales, frecuencia, bits;
    uint64_t inicio, largo;
};
int wav_buscar_datos(const uint8_t *datos, uint64_t tamano, WavFormato *formato);

// ---- Boot, title, logo ----
void arranque_iniciar(void);
void arranque_cuadro(void);
void arranque_reiniciar(void);
uint16_t arranque_filtro_mando(uint32_t puerto, uint16_t botones);
uint32_t arranque_gancho_dibujo(PrimitivaDescrita *primitiva, void *contexto);
uint32_t arranque_gancho_pelicula(CpuContexto *ctx);
uint32_t arranque_gancho_secuencia(CpuContexto *ctx);
void portada_iniciar(void);
void portada_cuadro(void);
uint32_t portada_gancho_dibujo(PrimitivaDescrita *primitiva, void *contexto);
void logo_iniciar(void);
void logo_cuadro(void);
uint32_t logo_gancho_historia(CpuContexto *ctx);

// ---- HD screens: images made from the disc, card back, portraits, dialogues,
// scenes, menus, card faces, stars badge, streamer window ----
void hechas_iniciar(void);
void hechas_reiniciar(void);
uint32_t hechas_gancho_dibujo(PrimitivaDescrita *primitiva, void *contexto);
void reverso_iniciar(void);
uint32_t reverso_recoger(PrimitivaDescrita *primitiva, void *contexto);
void retratos_iniciar(void);
void retratos_cuadro(void);
uint32_t retratos_gancho_dibujo(PrimitivaDescrita *primitiva, void *contexto);
void dialogo_iniciar(void);
void dialogo_cuadro(void);
uint32_t dialogo_gancho_dibujo(PrimitivaDescrita *primitiva, void *contexto);
void escenas_iniciar(void);
void escenas_cuadro(void);
uint32_t escenas_gancho_dibujo(PrimitivaDescrita *primitiva, void *contexto);
void menuhd_iniciar(void);
void menuhd_cuadro(void);
uint16_t menuhd_filtro_mando(uint32_t puerto, uint16_t botones);
uint32_t menuhd_gancho_dibujo(PrimitivaDescrita *primitiva, void *contexto);
// Called once a frame by a feature waiting on the title screen, with its own counter
// started at 0: presses START until the start menu opens; 1 open (or given up), 0 again.
int32_t menuhd_pulsar_start(int32_t *contador);
void cartahd_iniciar(void);
uint32_t cartahd_gancho_dibujo(PrimitivaDescrita *primitiva, void *contexto);
void estrellas_iniciar(void);
void estrellas_cuadro(void);
void estrellas_al_empezar_duelo(uint32_t tipo, EventoDatos *datos, void *contexto);
void estrellas_al_terminar_duelo(uint32_t tipo, EventoDatos *datos, void *contexto);
void streamer_iniciar(void);
void streamer_cuadro(void);

// ---- Canvases ----
constexpr uint32_t LIENZO_BASE = 0x7F000000u;
constexpr uint32_t TIRA_NOMBRE_BASE = 0x7E000000u;
constexpr uint32_t LIENZOS_MAX = 512;
constexpr int32_t LIENZO_ANCHO_MAX = 4096, LIENZO_ALTO_MAX = 16384;
struct Lienzo {
    int32_t ancho, alto;
    int32_t escala;
    uint8_t *pixeles;  // RGBA8, rows top-down; null = free record
};
IdImagenHd lienzo_crear(int32_t ancho, int32_t alto);
IdImagenHd lienzo_pantalla(int32_t escala);
void lienzo_liberar(IdImagenHd lienzo);
uint8_t *lienzo_pixeles(IdImagenHd lienzo, int32_t *ancho, int32_t *alto);
int32_t lienzo_escala(IdImagenHd lienzo);
void lienzo_llenar(IdImagenHd lienzo, uint32_t color);
// The live record behind a handle, null for anything else.
Lienzo *lienzo_registro(IdImagenHd lienzo);
void lienzo_subir(IdImagenHd lienzo);  // the HD layer reloads the canvas's texture
void lienzo_mezclar_pixel(uint8_t *pixel, int32_t r, int32_t g, int32_t b, int32_t a);
void lienzo_dibujar_imagen(IdImagenHd lienzo, const uint8_t *pixeles, int32_t ancho_imagen, int32_t alto_imagen,
                           float x, float y, float ancho, float alto, int32_t alfa, int32_t brillo);
void lienzo_estrella(IdImagenHd lienzo, float x, float y, float radio, uint32_t color);
void lienzo_marco(IdImagenHd lienzo, float x, float y, float ancho, float alto, float grosor, uint32_t color);
void lienzo_rectangulo(IdImagenHd lienzo, float x, float y, float ancho, float alto, float radio, uint32_t arriba,
                       uint32_t abajo);

// Test seam: when set, every drawing call on a canvas (fill, rectangle, outline, star,
// image, game-font text, HD name) is handed over with its arguments before it draws.
// Production code never sets it.
enum TipoLlamadaLienzo : uint32_t {
    LLAMADA_LLENAR, LLAMADA_RECTANGULO, LLAMADA_MARCO, LLAMADA_ESTRELLA, LLAMADA_IMAGEN, LLAMADA_TEXTO,
    LLAMADA_NOMBRE,
};
struct LlamadaLienzo {
    uint32_t tipo;
    IdImagenHd lienzo;
    float x, y, ancho, alto;  // a star: ancho = radius; a name: ancho = maximum width
    float radio;              // corner radius, outline thickness; texts: the size
    uint32_t color, color2;   // fill, top/bottom, outline, star, text colour
    int32_t alfa, brillo;
    const uint8_t *pixeles;   // an image's pixels and size
    int32_t ancho_imagen, alto_imagen;
    const char *texto;
};
extern void (*lienzo_grabadora)(const LlamadaLienzo *llamada);

// ---- Game font, card names and texts, images ----
float texto_ancho(float tamano, const char *texto);
float texto_dibujar(IdImagenHd lienzo, float x, float y, float tamano, uint32_t color, int32_t alfa, const char *texto);
// Names, descriptions and opponent names as UTF-8: 0, or -1 with an empty output.
// The colour letter of a name is an ASCII character, 0 when it carries none.
int carta_nombre(int32_t carta, char *salida, int32_t tamano, int32_t *color);
int32_t letras_descripcion(int32_t carta, char *salida, int32_t tamano);
int letras_nombre_duelista(int32_t rival, char *salida, int32_t tamano);
// Game text bytes for a UTF-8 text: the count written with the end byte 0xFF.
uint32_t letras_utf8_a_texto_juego(const char *texto, uint8_t *salida, int32_t tamano);
void letras_cargar_hoja(void);
int32_t letras_glifo(uint16_t codigo);
float letras_avance_glifo(int32_t glifo);  // ink width in font pixels, 0 = no ink
void letras_dibujar_glifo(Lienzo *lienzo, int32_t glifo, float x, float y, float tamano, uint32_t color,
                          int32_t alfa);
int32_t letras_utf8_siguiente(const char **texto);
// One whole UTF-8 character from the text's start into salida ("?" when empty or
// broken): its length in bytes.
int32_t letras_primer_caracter(const char *texto, char salida[5]);
int32_t letras_ascii_a_codigo(int32_t caracter);
int32_t letras_codigo_a_utf8(uint32_t codigo, char *salida);
uint32_t letras_codigo_juego(int32_t indice);
int letras_texto_juego_a_utf8(uint32_t direccion, char *salida, int32_t tamano, int32_t *color);
// Drops the sheet so the next text loads it again (tests).
void letras_olvidar_hoja(void);
int32_t nombres_iniciar(const char *const *carpetas, int32_t cantidad);
void nombres_liberar(void);
float nombres_dibujar(IdImagenHd lienzo, float x, float y, float tamano, uint32_t color, float ancho_maximo,
                      const char *texto);
const uint8_t *nombres_imagen_tira(IdImagenHd id, int32_t *ancho, int32_t *alto);
uint8_t *imagen_cargar(const char *ruta, int32_t *ancho, int32_t *alto);
uint8_t *imagen_de_memoria(const uint8_t *datos, int64_t largo, int32_t *ancho, int32_t *alto);
int imagen_tamano(const char *ruta, int32_t *ancho, int32_t *alto);

// ---- The live editor's calls into HD card faces and boot ----
int32_t cartahd_carta_grande(void);  // the card last shown big, 0 none
void cartahd_olvidar_fallas(void);
int arranque_presentacion_vivo(void);  // 0 the splash runs now, -1 none
void arranque_recargar(void);
