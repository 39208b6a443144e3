// The overlay drawing kit and the state the overlays draw from. Platform-internal:
// the setters of plataforma.h fill EstadoOverlays; the painters read it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "herramientas/guion.h"
#include "plataforma/plataforma.h"
#include "plataforma/sdl.h"

// ---- Kit ----

// Paints (canvas given) or measures (canvas null) a UTF-8 text; returns the pen x.
float overlay_texto(uint8_t *lienzo, int ancho, int alto, float x, float base, float escala, const char *texto,
                    const uint8_t *color);
void overlay_ajustar_texto(char *texto, size_t capacidad, float escala, float maximo);
void overlay_glifos(uint8_t *lienzo, int ancho, int alto, float x, float y, float w, float h, float radio,
                    const uint8_t *relleno, float alfa_relleno, float borde, const uint8_t *color_borde);
void overlay_mezclar_pixel(uint8_t *lienzo, int ancho, int alto, int x, int y, float r, float g, float b, float alfa);
float overlay_distancia_caja(float px, float py, float x, float y, float w, float h, float radio);
void overlay_limpiar_texto(char *texto);
// Scale for a text size in pixels (descent to ascent), and the baseline that
// centres one line of that size in a box of height h.
float overlay_escala(float tamano);
float overlay_base_centrada(float h, float escala);
float overlay_ascenso(float escala);
void overlay_dibujar_textura(float x, float y, float w, float h, int vw, int vh, GLuint textura, float alfa);

// One overlay's texture and the key of what it last painted.
struct CacheOverlay {
    GLuint textura;
    uint32_t clave;
    int ancho, alto;
};
// A zeroed RGBA canvas, or null; freed by overlay_subir.
uint8_t *overlay_lienzo(int ancho, int alto);
// Uploads the canvas into the cache's texture (made on first use) and frees it.
void overlay_subir(CacheOverlay *c, uint8_t *lienzo, int ancho, int alto, GLint filtro);
// Draws the cache's texture with premultiplied blending.
void overlay_dibujar(const CacheOverlay *c, float x, float y, float w, float h, int vw, int vh, float alfa);
// Draws only the part x0, y0, x1, y1 of a cache the size of the window, in place.
void overlay_dibujar_recorte(const CacheOverlay *c, const int caja[4], int vw, int vh);
void overlay_preparar_mezcla(void);
uint32_t overlay_hash(const char *texto, uint32_t semilla);
// Canvas uploads since start: frames with nothing new add none.
extern uint64_t overlay_subidas;

// Present helpers.
GLuint plataforma_textura_nueva(void);
GLuint plataforma_textura_rgba(const uint8_t *pixeles, int ancho, int alto, int suave);
GLuint plataforma_textura_circulo(uint8_t r, uint8_t g, uint8_t b, float opacidad);

// ---- State filled by the setters ----

struct EstadoOverlays {
    // toast
    char aviso[200];
    uint64_t aviso_hasta;
    CacheOverlay aviso_cache;
    int aviso_caja[4];  // the painted pixels' bounds in its window-sized canvas: x0, y0, x1, y1

    // card pop-up
    int carta_activa;
    char carta_titulo[160], carta_texto[400], carta_pie[240];
    uint8_t *carta_pixeles;
    int carta_ancho, carta_alto;
    int carta_tipo, carta_ultra;
    uint64_t carta_desde, carta_hasta;
    CacheOverlay carta_cache;

    // banner (text and mode live in plataforma.cartel and plataforma.cartel_modo)
    int cartel_puntos;
    CacheOverlay cartel_cache;

    // veils
    int fondo_pedido, fondo_armado;
    GLuint blanco;       // 1 x 1 white
    GLuint copia;        // frame copy, shared by the veil and the quit dialog
    int copia_ancho, copia_alto;
    CacheOverlay velo_cache;

    // connection panel, opponent tag, meter
    int32_t panel_propio, panel_rival, panel_medida;
    CacheOverlay panel_cache;
    char rival[160];
    int rival_cambio;
    int rival_dibujado;  // picture width when the tag was drawn in the last present
    CacheOverlay rival_cache;
    CacheOverlay medidor_cache;

    // speedrun bar
    HudSpeedrun hud;
    float barra_posicion;
    uint8_t miniaturas[40][48 * 48 * 4];
    uint8_t miniatura_llena[40];
    int miniaturas_al_dia;
    GLuint mini_color[40], mini_gris[40];
    GLuint tex_fondo, tex_pista, tex_progreso, tex_borde, punto_verde, punto_rojo, punto_gris;
    CacheOverlay speedrun_cache;
    float pista_x0, pista_x1, pista_y0, pista_y1;
    // The bar's still layer, drawn once into a framebuffer and copied each frame;
    // barra_directa draws every piece into the window (the reference picture).
    GLuint barra_fbo, barra_textura;
    int barra_ancho, barra_alto, barra_sin_fbo, barra_directa;
    uint32_t miniaturas_version;
    uint8_t barra_clave[512];
    uint64_t barra_repintados;

    // quit dialog and top bar
    int salir_seleccion;
    CacheOverlay salir_cache;
    float salir_botones[2][4];  // keep playing, quit: x, y, w, h
    CacheOverlay franja_cache;
    float franja_x0;

    // streamer window data
    uint32_t streamer_tipo;
    ZonaTapar streamer_cartas[24];
    int streamer_cuenta;
    uint8_t *streamer_imagen;
    int streamer_ancho, streamer_alto, streamer_subir;
    char streamer_captura[1024];
};
extern EstadoOverlays overlays;
// Frees the overlays' textures and data (the GL context is about to go).
void overlay_olvidar(void);
// The short side S: min(width, height - top bar).
float overlay_lado(int w, int h);

// Painters and pieces shared between the overlay files.
void overlay_copiar_ventana(int w, int h);
void overlay_icono(int indice, float x, float y, float w, float h, int vw, int vh, float alfa, float brillo, int giro);
void overlay_salir_cuadro(void);
void overlay_salir_dibujar(int w, int h);
void overlay_franja_textos(int w, int alto_franja);
void overlay_arte_panel(uint8_t *l, int cw, int ch, float x, float y, float w, float h, float radio, float b,
                        float fx, float fy, float R, int ultra);
void overlay_arte_imagen(uint8_t *l, int cw, int ch, float x, float y, float w, float h, float radio, float b,
                         int ultra);
void overlay_arte_medalla(uint8_t *l, int cw, int ch, float cx, float cy, float r, int tipo, int ultra);
float overlay_arte_etiqueta(uint8_t *l, int cw, int ch, float x, float base, float escala, float z, const char *t,
                            int ultra, int pintar);
void overlay_tiempo_speedrun(uint32_t ms, char *texto, size_t capacidad);
void overlay_speedrun_olvidar(void);
// Paint and upload without drawing (the benchmark's and the present's shared step).
void overlay_cartel(int w, int h);
int overlay_carta_pintar(int w, int h);
// The banner's lines: at most 4 of at most 255 bytes, cut at character boundaries.
int overlay_cartel_lineas(const char *texto, char lineas[4][256]);
