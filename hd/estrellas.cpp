// The stars badge: the player's star count on a small gold-framed plate, top right in
// Free Duel and top centre during duels, drawn on a screen canvas shown as the
// renderer's full-frame image and redrawn only when the place or the count change.
#include <cstdio>
#include <cstring>

#include "gpu/gpu.h"
#include "hd/imagenes_hd.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/eventos.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"
#include "red/mods_red.h"
#include "red/red.h"

static const char ETIQUETA[] = "estrellas";

namespace {

constexpr int32_t MODO_DUELO_LIBRE = 6;
// Cap applied before drawing, which keeps the text to nine characters, as in 9.999.999.
constexpr uint32_t ESTRELLAS_MAXIMO = 9999999;

// Besides the duel flag set by the events, this holds what was last drawn, so that
// estrellas_cuadro can skip frames where nothing changed.
struct InsigniaEstrellas {
    int activo, en_duelo, mostrado;
    int32_t lugar;
    uint32_t cantidad;
    IdImagenHd lienzo;
    uint32_t aviso_sin_hd;
};

InsigniaEstrellas insignia;

}  // namespace

// estrellas_cuadro asks through this pointer, so another check can be put in its place.
int (*estrellas_con_opengl)(void) = gpu_con_opengl;

void estrellas_texto(uint32_t cantidad, int ingles, char *salida, int32_t tamano) {
    char d[16];
    int n = snprintf(d, sizeof d, "%u", cantidad), k = 0;
    char t[32];
    for (int i = 0; i < n; i++) {
        // A separator goes before a digit when the digits left are a multiple of three: in 12345
        // that is at i = 2, giving 12.345. The test on i keeps 123 from starting with one.
        if (i && (n - i) % 3 == 0) t[k++] = ingles ? ',' : '.';
        t[k++] = d[i];
    }
    t[k] = 0;
    snprintf(salida, (size_t)tamano, "%s", t);
}

int32_t estrellas_lugar(void) { return insignia.mostrado ? insignia.lugar : 0; }
IdImagenHd estrellas_lienzo(void) { return insignia.lienzo; }

void estrellas_dibujar(int32_t lugar, uint32_t cantidad) {
    if (!insignia.lienzo) insignia.lienzo = lienzo_pantalla(3);
    IdImagenHd l = insignia.lienzo;
    // Without a canvas the shown state stays as it was, so a later frame tries again.
    if (!l) return;
    char texto[32];
    estrellas_texto(cantidad, plataforma_idioma_ingles(), texto, sizeof texto);
    // The 26 extra units are 17 on the left for the star and 9 on the right.
    float w = texto_ancho(8.5f, texto) + 26;
    lienzo_llenar(l, 0x00000000u);
    // Place 1 fixes the right edge at 314 and grows to the left; the other place stays centred on
    // 160.
    float x = lugar == 1 ? 314 - w : 160 - w / 2, y = lugar == 1 ? 6.0f : 3.0f;
    lienzo_rectangulo(l, x, y, w, 15, 5, 0x1B2036F0u, 0x090A12F0u);
    lienzo_marco(l, x, y, w, 15, 0.8f, 0xC9A34EFFu);
    lienzo_estrella(l, x + 9, y + 7.5f, 5, 0xF7D987FFu);
    texto_dibujar(l, x + 17, y + 3.5f, 8.5f, 0xF7D987FFu, 255, texto);
    hd_refrescar_imagen(l);
    hd_fijar_imagen_final(l, 0, 0, 0, 0, 255, 255);
    if (!insignia.mostrado) REG(2, "insignia %s: %u", lugar == 1 ? "Free Duel" : "duelo", cantidad);
    insignia.mostrado = 1;
    insignia.lugar = lugar;
    insignia.cantidad = cantidad;
}

void estrellas_al_empezar_duelo(uint32_t, EventoDatos *, void *) { insignia.en_duelo = 1; }
void estrellas_al_terminar_duelo(uint32_t, EventoDatos *, void *) { insignia.en_duelo = 0; }

// Clears the canvas handle too, so the next drawing asks for one again. The events are subscribed
// even when the badge is off.
void estrellas_iniciar(void) {
    insignia = InsigniaEstrellas{};
    insignia.activo = config_bool("ESTRELLAS_HUD", 1);
    REG(2, "insignia de estrellas: %s", insignia.activo ? "activa" : "apagada");
    evento_suscribir(EVENTO_DUELO_EMPIEZA, estrellas_al_empezar_duelo, nullptr);
    evento_suscribir(EVENTO_DUELO_TERMINA, estrellas_al_terminar_duelo, nullptr);
}

void estrellas_cuadro(void) {
    CpuContexto *ctx = mods_contexto;
    if (!insignia.activo || !ctx) return;
    if (!estrellas_con_opengl()) {
        if (!insignia.aviso_sin_hd++) REG(2, "sin HD: no hay insignia");
        return;
    }
    // Unlike the branch below, this leaves the full-frame image alone and only forgets the badge.
    // The forgotten state forces a full redraw once these conditions end.
    if (red_activa() || rival_en_curso() || oraculo_anuncio_visible()) {
        insignia.mostrado = 0;
        insignia.lugar = 0;
        return;
    }
    // Free Duel mode wins over a running duel, so the badge stays at the top right there.
    int32_t lugar = duelo_modo(ctx) == MODO_DUELO_LIBRE ? 1 : insignia.en_duelo ? 2 : 0;
    if (!lugar) {
        // The image is cleared only if the badge was showing, so an image set by other code is not
        // removed on every frame.
        if (insignia.mostrado) hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
        insignia.mostrado = 0;
        insignia.lugar = 0;
        return;
    }
    uint32_t n = duelo_estrellas(ctx);
    if (n > ESTRELLAS_MAXIMO) n = ESTRELLAS_MAXIMO;
    if (insignia.mostrado && lugar == insignia.lugar && n == insignia.cantidad) return;
    estrellas_dibujar(lugar, n);
}
