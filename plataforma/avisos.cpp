// Texts and pictures other subsystems hand to the overlays. The overlays that draw
// them come later; the banner already decides whether the game picture is shown.
#include <cstring>

#include "plataforma/config.h"
#include "plataforma/sdl.h"

static char aviso_texto[200];
static uint64_t aviso_hasta;

void plataforma_aviso(const char *texto, int32_t ms) {
    SDL_strlcpy(aviso_texto, texto ? texto : "", sizeof aviso_texto);
    aviso_hasta = SDL_GetTicks() + (uint64_t)(ms > 0 ? ms : 0);
}

void plataforma_aviso_carta(const AvisoCarta *aviso, int32_t ms) {}

void plataforma_cartel(const char *texto, int32_t modo) {
    if (!texto) {
        plataforma.cartel[0] = 0;
        plataforma.cartel_modo = 0;
        return;
    }
    SDL_strlcpy(plataforma.cartel, texto, sizeof plataforma.cartel);
    plataforma.cartel_modo = modo;
}

void plataforma_cartel_puntos(int encendido) {}

int plataforma_cartel_visible(void) { return plataforma.cartel_modo != 0 && plataforma.cartel[0] != 0; }

void plataforma_fondo_atenuado(int encendido) {}
void plataforma_panel_conexion(int32_t propio, int32_t latencia_rival, int32_t latencia_medida) {}
void plataforma_nombre_rival(const char *texto) {}
void plataforma_hud_speedrun(const HudSpeedrun *hud) {}
float plataforma_barra_posicion(void) { return -1.0f; }
void plataforma_miniatura(int ranura, const uint8_t *pixeles) {}
void plataforma_streamer_cartas(uint32_t tipo, const void *entradas, int32_t cuenta) {}
int plataforma_streamer_abierta(void) { return 0; }
void plataforma_streamer_captura(const char *ruta) {}
void plataforma_streamer_imagen(const uint8_t *pixeles, int ancho, int alto) {}
uint32_t plataforma_fallos_presentar(void) { return plataforma.fallos_presentar; }

int plataforma_idioma_ingles(void) {
    const char *v = config_texto("IDIOMA_APP");
    if (!v || !*v) return 0;
    return !(v[0] == 'e' && v[1] == 's');
}
