// Texts and pictures other subsystems hand to the overlays: the setters only store
// them; the overlays paint them at the next present.
#include <cstdlib>
#include <cstring>

#include "plataforma/config.h"
#include "plataforma/overlay.h"

// Zeroing alone is not enough: these three fields start at -1. overlay_olvidar has to restore the
// same values.
EstadoOverlays overlays = [] {
    EstadoOverlays o{};
    o.panel_propio = o.panel_rival = -1;
    o.barra_posicion = -1.0f;
    return o;
}();

// Frees the owned images and textures and returns the state to its starting values. The GL context
// that owns the textures must still be current.
void overlay_olvidar(void) {
    EstadoOverlays &o = overlays;
    free(o.carta_pixeles);
    free(o.streamer_imagen);
    overlay_speedrun_olvidar();
    // The pointer is null when the GL functions were not loaded. The memory is still released and
    // reset in that case.
    if (plataforma.gl.DeleteTextures) {
        // A new texture field in the overlay state has to be added here as well, because the
        // memset below erases its name and the texture could no longer be deleted.
        GLuint sueltas[] = {o.aviso_cache.textura, o.carta_cache.textura, o.cartel_cache.textura,
                            o.velo_cache.textura, o.panel_cache.textura, o.rival_cache.textura,
                            o.medidor_cache.textura, o.speedrun_cache.textura, o.salir_cache.textura,
                            o.franja_cache.textura, o.blanco, o.copia, o.tex_fondo, o.tex_pista,
                            o.tex_progreso, o.tex_borde, o.punto_verde, o.punto_rojo, o.punto_gris};
        for (GLuint t : sueltas)
            if (t) plataforma.gl.DeleteTextures(1, &t);
        for (int i = 0; i < 40; i++) {
            if (o.mini_color[i]) plataforma.gl.DeleteTextures(1, &o.mini_color[i]);
            if (o.mini_gris[i]) plataforma.gl.DeleteTextures(1, &o.mini_gris[i]);
        }
    }
    // Also clears the two image pointers freed above, so a later setter does not free them again.
    memset(&o, 0, sizeof o);
    o.panel_propio = o.panel_rival = -1;
    o.barra_posicion = -1.0f;
}

// Null becomes an empty string, and text that is too long is cut but still terminated.
static void copiar(char *destino, size_t capacidad, const char *texto) {
    SDL_strlcpy(destino, texto ? texto : "", capacidad);
}

// A duration of zero or less expires at once. Clearing the cache key marks the painted texture as
// out of date.
void plataforma_aviso(const char *texto, int32_t ms) {
    copiar(overlays.aviso, sizeof overlays.aviso, texto);
    overlays.aviso_hasta = plataforma_ms() + (uint64_t)(ms > 0 ? ms : 0);
    overlays.aviso_cache.clave = 0;
}

// Copies the texts and the picture, so the caller's buffers are free after the call. A missing
// picture, a size out of range or a failed allocation leaves the card without an image but still
// shows it.
void plataforma_aviso_carta(const AvisoCarta *aviso, int32_t ms) {
    if (!aviso) return;
    EstadoOverlays &o = overlays;
    copiar(o.carta_titulo, sizeof o.carta_titulo, aviso->titulo);
    copiar(o.carta_texto, sizeof o.carta_texto, aviso->texto);
    copiar(o.carta_pie, sizeof o.carta_pie, aviso->pie);
    free(o.carta_pixeles);
    o.carta_pixeles = nullptr;
    o.carta_ancho = o.carta_alto = 0;
    // The limits keep the RGBA copy to at most 4 MiB.
    if (aviso->pixeles && aviso->ancho >= 1 && aviso->ancho <= 1024 && aviso->alto >= 1 && aviso->alto <= 1024) {
        size_t n = (size_t)aviso->ancho * (size_t)aviso->alto * 4;
        o.carta_pixeles = (uint8_t *)malloc(n);
        if (o.carta_pixeles) {
            memcpy(o.carta_pixeles, aviso->pixeles, n);
            o.carta_ancho = aviso->ancho;
            o.carta_alto = aviso->alto;
        }
    }
    o.carta_tipo = aviso->tipo;
    o.carta_ultra = aviso->ultra;
    o.carta_desde = plataforma_ms();
    // A duration below 1 means six seconds.
    o.carta_hasta = o.carta_desde + (uint64_t)(ms < 1 ? 6000 : ms);
    // The body text decides: a card with an empty one is not shown, whatever its title.
    o.carta_activa = o.carta_texto[0] != 0;
    o.carta_cache.clave = 0;
}

// Null removes the banner.
void plataforma_cartel(const char *texto, int32_t modo) {
    if (!texto) {
        plataforma.cartel[0] = 0;
        plataforma.cartel_modo = 0;
        overlays.cartel_cache.clave = 0;
        return;
    }
    // The new text is cut to the stored size before comparing. Otherwise a text too long for the
    // buffer would differ from its stored copy on each call and force a repaint every time.
    char nuevo[sizeof plataforma.cartel];
    SDL_strlcpy(nuevo, texto, sizeof nuevo);
    if (modo == plataforma.cartel_modo && !strcmp(nuevo, plataforma.cartel)) return;
    memcpy(plataforma.cartel, nuevo, sizeof nuevo);
    plataforma.cartel_modo = modo;
    overlays.cartel_cache.clave = 0;
}

void plataforma_cartel_puntos(int encendido) {
    overlays.cartel_puntos = encendido != 0;
    overlays.cartel_cache.clave = 0;
}

// Needs both a nonzero mode and some text; a banner set with mode 0 does not count here.
int plataforma_cartel_visible(void) { return plataforma.cartel_modo != 0 && plataforma.cartel[0] != 0; }

// Turning it off also disarms the background and drops the remembered draw function and argument,
// so neither pointer is kept after the request ends.
void plataforma_fondo_atenuado(int encendido) {
    overlays.fondo_pedido = encendido != 0;
    if (!encendido) {
        overlays.fondo_armado = 0;
        plataforma.ultima_funcion = nullptr;
        plataforma.ultimo_argumento = nullptr;
    }
}

void plataforma_panel_conexion(int32_t propio, int32_t latencia_rival, int32_t latencia_medida) {
    overlays.panel_propio = propio;
    overlays.panel_rival = latencia_rival;
    overlays.panel_medida = latencia_medida;
}

void plataforma_nombre_rival(const char *texto) {
    char nuevo[sizeof overlays.rival];
    SDL_strlcpy(nuevo, texto ? texto : "", sizeof nuevo);
    size_t n = strlen(nuevo);
    // The byte limit may cut the last character: drop what is left of it.
    if (n && ((unsigned char)nuevo[n - 1] & 0x80)) {
        // Step back over UTF-8 continuation bytes, those of the form 10xxxxxx, to the byte that
        // starts the last character.
        size_t i = n - 1;
        while (i > 0 && ((unsigned char)nuevo[i] & 0xC0) == 0x80) i--;
        unsigned char c = (unsigned char)nuevo[i];
        // The lead byte gives the length the character should have. If the cut leaves only C3 of
        // the pair C3 B1, the length is 2 but one byte remains, so i + largo differs from n and
        // the text ends before it.
        size_t largo = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (i + largo != n) nuevo[i] = 0;
    }
    // Sending the same name again does not raise the change flag.
    if (!strcmp(nuevo, overlays.rival)) return;
    memcpy(overlays.rival, nuevo, sizeof nuevo);
    overlays.rival_cambio = 1;
}

void plataforma_hud_speedrun(const HudSpeedrun *hud) {
    if (!hud) return;
    overlays.hud = *hud;
    // A block from a replay file may lack its terminator.
    overlays.hud.etiqueta[sizeof overlays.hud.etiqueta - 1] = 0;
}

// Reading consumes the value: a second call returns -1 until a new position is stored.
float plataforma_barra_posicion(void) {
    float v = overlays.barra_posicion;
    overlays.barra_posicion = -1.0f;
    return v;
}

void plataforma_miniatura(int ranura, const uint8_t *pixeles) {
    // The slot comes from the recorder and from replay files: refuse both ends.
    if (ranura < 0 || ranura >= 40 || !pixeles) return;
    // The caller must supply a complete slot of pixels, since the size copied is fixed.
    memcpy(overlays.miniaturas[ranura], pixeles, sizeof overlays.miniaturas[ranura]);
    overlays.miniatura_llena[ranura] = 1;
    overlays.miniaturas_al_dia = 0;
}

// Ignored while the streamer window is closed. A null list or a negative count leaves the list
// empty, and beyond 24 entries only the first 24 are kept.
void plataforma_streamer_cartas(uint32_t tipo, const ZonaTapar *entradas, int32_t cuenta) {
    if (!plataforma_streamer_abierta()) return;
    overlays.streamer_tipo = tipo;
    overlays.streamer_cuenta = 0;
    if (entradas && cuenta >= 0) {
        int n = cuenta < 24 ? cuenta : 24;
        memcpy(overlays.streamer_cartas, entradas, (size_t)n * sizeof(ZonaTapar));
        overlays.streamer_cuenta = n;
    }
}

void plataforma_streamer_captura(const char *ruta) {
    copiar(overlays.streamer_captura, sizeof overlays.streamer_captura, ruta);
}

void plataforma_streamer_imagen(const uint8_t *pixeles, int ancho, int alto) {
    // The size comes from the feature's own file: bounded before anything is copied.
    if (!plataforma_streamer_abierta() || !pixeles || ancho < 1 || alto < 1 || ancho > 4096 || alto > 4096) return;
    size_t n = (size_t)ancho * (size_t)alto;
    // The previous image stays in place until the new copy is complete, so a failed allocation
    // changes nothing.
    uint8_t *copia = (uint8_t *)malloc(n * 4);
    if (!copia) return;
    for (size_t i = 0; i < n; i++) {
        unsigned a = pixeles[i * 4 + 3];
        // Colours are stored multiplied by their alpha: 200 with alpha 128 becomes 100.
        for (int k = 0; k < 3; k++) copia[i * 4 + k] = (uint8_t)(pixeles[i * 4 + k] * a / 255);
        copia[i * 4 + 3] = (uint8_t)a;
    }
    free(overlays.streamer_imagen);
    overlays.streamer_imagen = copia;
    overlays.streamer_ancho = ancho;
    overlays.streamer_alto = alto;
    overlays.streamer_subir = 1;
}

uint32_t plataforma_fallos_presentar(void) { return plataforma.fallos_presentar; }

// An unset or empty setting gives 0. Otherwise only a value starting with lowercase "es" does:
// "es_MX" gives 0, while "fr" gives 1.
int plataforma_idioma_ingles(void) {
    const char *v = config_texto("IDIOMA_APP");
    if (!v || !*v) return 0;
    return !(v[0] == 'e' && v[1] == 's');
}
