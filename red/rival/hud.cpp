// The stage-1 rival's duel HUD: one full-frame overlay canvas with the two round
// portraits (or initials) beside the LP boxes, the turn clock, the choice prompt, the
// duel-music menu and the winner banner. The canvas is redrawn only when what it shows
// changes; the music menu's choice restarts the duel music through the game's own
// routine the next time the game draws its LP boxes.
#include <cstdlib>
#include <cstring>

#include "hd/medios.h"
#include "mods/efectos.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "red/mods_red.h"
#include "red/pantallas/pantallas.h"
#include "red/rival/rival.h"

static const char ETIQUETA[] = "rival";

constexpr uint32_t RUTINA_MUSICA = 0x8003FF08u;   // a0: the music word
constexpr uint32_t MUSICA_DUELO = 0x8009B36Au;    // u16: the forced duel's music word
constexpr int32_t FOTO_LADO = 64;
// One entry is taken by Automatic, which leaves room for 16 songs.
constexpr int32_t MENU_ENTRADAS = 17;

namespace {

// RGBA pixels, four bytes each, already cut to a circle by rival_foto(). While cargada is 0,
// etiqueta() draws the player's initial instead.
struct FotoHud {
    uint8_t pixeles[FOTO_LADO * FOTO_LADO * 4];
    uint32_t cargada;
};

struct EntradaMusica {
    int32_t cancion;  // -1 automatic
    char es[64], en[64];
};

struct HudRival {
    IdImagenHd lienzo;
    uint32_t dibujado, mostrado;  // composed and current; set as the full-frame image
    // Starting values that rival_hud_cuadro() never computes for visibility or the clock, so its
    // first comparison finds a change.
    int32_t visible = -1, reloj = -2, clave = -1;
    FotoHud fotos[2];
    uint32_t menu_abierto;
    int32_t seleccion, cantidad;
    EntradaMusica entradas[MENU_ENTRADAS];
    int32_t elegida = -1;
    uint32_t reiniciar_musica;
    uint32_t composiciones;
};

HudRival hud;

bool ingles(void) { return plataforma_idioma_ingles() != 0; }

void centrado(IdImagenHd l, float x, float y, float tam, uint32_t color, const char *t) {
    texto_dibujar(l, x - texto_ancho(tam, t) / 2, y, tam, color, 255, t);
}

void copiar(char *d, size_t n, const char *s) {
    snprintf(d, n, "%s", s ? s : "");
}

}  // namespace

// The canvas is released before the reset, which overwrites the handle needed to free it. The
// portraits and the chosen song are cleared too.
void rival_hud_reiniciar(void) {
    lienzo_liberar(hud.lienzo);
    hud = HudRival{};
}

// ---- Portraits ----

void rival_foto(int indice, const char *ruta) {
    if (indice < 0 || indice > 1 || !ruta || !*ruta) return;
    int32_t w = 0, h = 0;
    uint8_t *p = imagen_cargar(ruta, &w, &h);
    if (!p) return;
    if (w < 8 || h < 8) {
        free(p);
        return;
    }
    // Takes the largest centred square and samples it down to 64 by 64 by nearest pixel. A 200 by
    // 100 image gives s = 100 and x0 = 50, so output column 10 reads source column 50 + 10 * 100 /
    // 64 = 65.
    int32_t s = w < h ? w : h, x0 = (w - s) / 2, y0 = (h - s) / 2;
    FotoHud &f = hud.fotos[indice];
    for (int32_t y = 0; y < FOTO_LADO; y++)
        for (int32_t x = 0; x < FOTO_LADO; x++) {
            const uint8_t *o = p + ((size_t)(y0 + y * s / FOTO_LADO) * (size_t)w + (size_t)(x0 + x * s / FOTO_LADO)) * 4;
            uint8_t *d = f.pixeles + ((size_t)y * FOTO_LADO + (size_t)x) * 4;
            double dx = x + 0.5 - 32, dy = y + 0.5 - 32, d2 = dx * dx + dy * dy;
            // Squared distances avoid a root: 961 is radius 31 and 1024 is radius 32. Halfway
            // between them, at 992.5, the pixel keeps half of its own alpha.
            double k = d2 <= 961 ? 1 : d2 >= 1024 ? 0 : (1024 - d2) / 63;  // a one-pixel soft edge
            d[0] = o[0], d[1] = o[1], d[2] = o[2];
            d[3] = (uint8_t)(o[3] * k);
        }
    free(p);
    f.cargada = 1;
}

// ---- The canvas ----

static void etiqueta(IdImagenHd l, int i) {
    float y = i == 0 ? 46 : 26, arriba = y - 8.5f;
    lienzo_rectangulo(l, 226.3f, arriba - 1.2f, 19.4f, 19.4f, 9.7f, 0xF2CF6BFFu, 0xA8822EFFu);
    const FotoHud &f = hud.fotos[i];
    if (f.cargada) {
        lienzo_dibujar_imagen(l, f.pixeles, FOTO_LADO, FOTO_LADO, 227.5f, arriba, 17, 17, 255, 256);
        return;
    }
    lienzo_rectangulo(l, 227.5f, arriba, 17, 17, 8.5f, 0x2A2F48FFu, 0x12141FFFu);
    char inicial[5];
    letras_primer_caracter(i == 0 ? rival.mi_nombre : rival.su_nombre, inicial);
    centrado(l, 236, y - 5, 9, 0xF7D987FFu, inicial);
}

static void reloj_turno(IdImagenHd l, int32_t segundos) {
    char t[16];
    snprintf(t, sizeof t, "%d:%02d", segundos / 60, segundos % 60);
    // The clock sits on the row of the side whose turn it is. It grows to the left: whatever the
    // text width, the box ends at x = 223.5, just before the portrait's ring at 226.3.
    float y = rival.lado_turno == 1 ? 26 : 46, w = texto_ancho(9, t);
    lienzo_rectangulo(l, 221.5f - w - 6, y - 6.5f, w + 8, 13, 4, 0x1B2036E0u, 0x090A12E0u);
    texto_dibujar(l, 221.5f - w - 2, y - 5, 9, segundos < 11 ? 0xFF6A5AFFu : 0xF7D987FFu, 255, t);
}

static void menu_musica(IdImagenHd l) {
    int32_t n = hud.cantidad;
    // Twelve units per row plus 34 for title and footer, centred on y = 120. Three entries give h
    // = 70, the top at 85 and the first row at 105.
    float h = 12.0f * (float)n + 34, arriba = 120 - h / 2;
    lienzo_rectangulo(l, 65, arriba, 190, h, 8, 0x1B2036F2u, 0x090A12F2u);
    lienzo_marco(l, 65, arriba, 190, h, 1.2f, 0xC9A34EFFu);
    centrado(l, 160, arriba + 5, 10, 0xF7D987FFu, ingles() ? "Duel music" : "Música del duelo");
    int32_t sonando = musica_actual();
    for (int32_t k = 0; k < n; k++) {
        const EntradaMusica &e = hud.entradas[k];
        float r = arriba + 20 + 12.0f * (float)k;
        if (k == hud.seleccion) lienzo_rectangulo(l, 71, r - 1, 178, 12, 3, 0xC9A34E66u, 0xC9A34E40u);
        // Three separate marks: the bar is the cursor, the gold text is the chosen entry, and the
        // label below marks the song now playing. Under Automatic, the song playing can differ
        // from the chosen entry.
        texto_dibujar(l, 77, r + 1, 8, e.cancion == hud.elegida ? 0xF7D987FFu : 0xE8E8F0FFu, 255, ingles() ? e.en : e.es);
        if (e.cancion >= 0 && e.cancion == sonando) {
            const char *t = ingles() ? "playing" : "sonando";
            texto_dibujar(l, 243 - texto_ancho(7, t), r + 2, 7, 0xA0A4B8FFu, 255, t);
        }
    }
    centrado(l, 160, arriba + h - 11, 7, 0xA0A4B8FFu,
             ingles() ? "Arrows move    X choose    Select close" : "Flechas mover    X elegir    Select cerrar");
}

static void ganador(IdImagenHd l) {
    const char *nombre = rival.ganador == 1 ? rival.su_nombre : rival.mi_nombre;
    if (!nombre[0]) nombre = rival.ganador == 1 ? (ingles() ? "Your opponent" : "Tu rival") : (ingles() ? "You" : "Tú");
    char t[128];
    snprintf(t, sizeof t, ingles() ? "%s wins!" : "¡%s gana!", nombre);
    // The box follows the text width, with 20 units of margin on each side, so long names widen it
    // around the centre.
    float w = texto_ancho(16, t) + 40, x = 160 - w / 2;
    lienzo_rectangulo(l, x, 103, w, 34, 8, 0x1B2036F2u, 0x090A12F2u);
    lienzo_marco(l, x, 103, w, 34, 1.2f, 0xC9A34EFFu);
    texto_dibujar(l, x + 20, 112, 16, 0xF7D987FFu, 255, t);
}

// Composes all layers on a cleared canvas, later ones on top, so the winner banner covers the
// menu. If the canvas cannot be created, dibujado stays 0 and the next frame that needs the HUD
// tries again.
void rival_dibujar_hud(void) {
    if (!hud.lienzo) hud.lienzo = lienzo_pantalla(4);
    IdImagenHd l = hud.lienzo;
    if (!l) return;
    lienzo_llenar(l, 0);
    bool visible = hud.visible > 0;
    if (visible)
        for (int i = 0; i < 2; i++) etiqueta(l, i);
    int32_t segundos = rival_segundos_turno();
    if (segundos >= 0 && rival.ganador < 0 && visible && rival.lado_turno >= 0) reloj_turno(l, segundos);
    int32_t v = 0, r = efectos_eleccion_remota(&v);
    if (efectos_menu_remoto_lado() == 0 || r != 0) espera_aviso_eleccion(l, r, v, rival.espectador != 0);
    if (hud.menu_abierto) menu_musica(l);
    if (rival.ganador >= 0) ganador(l);
    hd_refrescar_imagen(l);
    hud.dibujado = 1;
    hud.composiciones++;
}

// Packs what the choice prompt shows into one number, so rival_hud_cuadro() can notice a change
// with one comparison. Type 2, cursor 3 and 10 seconds give 0x4200300A. The added high bits keep
// the key from being 0 when a prompt is up, since 0 means there is nothing to show.
static int32_t clave_menu(void) {
    int32_t tipo = 0, cursor = 0, segundos = 0;
    if (efectos_menu_remoto_lado() == 0 &&
        efectos_menu_remoto_opciones(&tipo, nullptr, nullptr, 0, &cursor, nullptr, &segundos))
        return (int32_t)(((((uint32_t)tipo | 0x40) << 12 | (uint32_t)cursor) << 12) | ((uint32_t)segundos & 0xFFF));
    int32_t v = 0, r = efectos_eleccion_remota(&v);
    if (r > 0) return (int32_t)(((uint32_t)r | 0x2000000) << 4 | (uint32_t)v);
    return 0;
}

static void quitar(void) {
    // The full-frame image is cleared only if this HUD had set it, so an image set by other code
    // is left alone.
    if (hud.mostrado) hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
    hud.dibujado = hud.mostrado = 0;
}

// Decides each frame whether the canvas is shown, and recomposes it only when dibujado has been
// cleared by a change here or by the menu. The image itself is set again on each frame it is
// shown.
void rival_hud_cuadro(void) {
    if (!pantallas_con_opengl()) return;
    if (oraculo_anuncio_visible()) {
        hud.dibujado = 0;  // the announcement owns the full-frame image
        return;
    }
    if (rival.cubierta) return quitar();
    // The HUD follows the game's own LP boxes: drawn at frame 100, they keep it visible through
    // frame 102. Zero means they have not been drawn yet.
    int32_t visible = rival.cuadro_dibujar_lp && mods_cuadro_contador - rival.cuadro_dibujar_lp < 3;
    int32_t reloj = rival_segundos_turno(), clave = clave_menu();
    if (visible != hud.visible || reloj != hud.reloj || clave != hud.clave) hud.dibujado = 0;
    hud.visible = visible, hud.reloj = reloj, hud.clave = clave;
    if (visible || rival.ganador >= 0 || hud.menu_abierto || clave) {
        if (!hud.dibujado) rival_dibujar_hud();
        if (hud.lienzo) hd_fijar_imagen_final(hud.lienzo, 0, 0, 0, 0, 255, 255), hud.mostrado = 1;
    } else {
        quitar();
    }
}

// ---- Duel-music menu ----

static void abrir_menu(void) {
    hud.cantidad = 0;
    EntradaMusica &a = hud.entradas[hud.cantidad++];
    a.cancion = -1;
    copiar(a.es, sizeof a.es, "Automática");
    copiar(a.en, sizeof a.en, "Automatic");
    const char *es = nullptr, *en = nullptr;
    // The table is read until a negative song or a full list, skipping songs without a custom
    // track. A title missing in one language falls back to the other.
    for (int32_t fila = 0; hud.cantidad < MENU_ENTRADAS; fila++) {
        int32_t c = musica_tabla(fila, &es, &en);
        if (c < 0) break;
        if (!musica_tiene_propia(c)) continue;
        EntradaMusica &e = hud.entradas[hud.cantidad++];
        e.cancion = c;
        copiar(e.es, sizeof e.es, es ? es : en);
        copiar(e.en, sizeof e.en, en ? en : es);
    }
    // The cursor opens on the song chosen earlier, or on Automatic if that song is no longer
    // listed.
    hud.seleccion = 0;
    for (int32_t k = 0; k < hud.cantidad; k++)
        if (hud.entradas[k].cancion == hud.elegida) hud.seleccion = k;
    hud.menu_abierto = 1;
    hud.dibujado = 0;
}

static void cerrar_menu(void) {
    hud.menu_abierto = 0;
    hud.dibujado = 0;
    rival.soltar_pendiente = 1;  // the game sees none of the menu's buttons until released
}

// Returns 1 while the menu owns the buttons, including the press that opens it and the one that
// closes it, so a caller can keep them from the game.
int rival_menu_musica(uint16_t nuevos) {
    if (!hud.menu_abierto) {
        if (nuevos & BOTON_SELECT) abrir_menu();
        return (int)hud.menu_abierto;
    }
    int32_t n = hud.cantidad;
    // Adding n before the remainder avoids a negative index: from row 0 of 4, up gives (0 - 1 + 4)
    // % 4 = 3. n is at least 1 because Automatic is always listed.
    if (nuevos & BOTON_ARRIBA) hud.seleccion = (hud.seleccion - 1 + n) % n, hud.dibujado = 0;
    if (nuevos & BOTON_ABAJO) hud.seleccion = (hud.seleccion + 1) % n, hud.dibujado = 0;
    if (nuevos & (BOTON_CIRCULO | BOTON_CRUZ)) {
        hud.elegida = hud.entradas[hud.seleccion].cancion;
        musica_fijar_eleccion(hud.elegida);
        hud.reiniciar_musica = 1;
        cerrar_menu();
        REG(2, "música: elegida la %d", hud.elegida);
    } else if (nuevos & (BOTON_SELECT | BOTON_TRIANGULO)) {
        cerrar_menu();
    }
    return 1;
}

int rival_menu_musica_abierto(void) { return (int)hud.menu_abierto; }

uint32_t rival_dibujar_lp(CpuContexto *ctx) {
    rival.cuadro_dibujar_lp = mods_cuadro_contador;
    if (!hud.reiniciar_musica || !ctx) return 0;
    // Cleared before the call, so each choice restarts the music once.
    hud.reiniciar_musica = 0;
    // A chosen song becomes a music word: song 5 gives (5 | 0x700) * 16 = 0x7050. Automatic
    // restores the word the game holds for the duel.
    uint32_t palabra = hud.elegida >= 0 ? ((uint32_t)hud.elegida | 0x700) * 16 : bus_leer16(ctx, MUSICA_DUELO);
    // The game is in the middle of drawing: it gets every register back.
    uint32_t r[32];
    memcpy(r, ctx->r, sizeof r);
    mods_llamar_juego(ctx, RUTINA_MUSICA, palabra, 0, 0, 0);
    memcpy(ctx->r, r, sizeof r);
    return 0;
}

// The values are given by position, so their order must match the fields of HudRivalPrueba. The
// portraits are pointers into hud, not copies, and change with the next rival_foto().
void rival_hud_prueba_leer(HudRivalPrueba *p) {
    *p = HudRivalPrueba{hud.lienzo, hud.dibujado, hud.composiciones, hud.menu_abierto, hud.seleccion, hud.cantidad,
                        hud.elegida, {hud.fotos[0].cargada, hud.fotos[1].cargada},
                        {hud.fotos[0].pixeles, hud.fotos[1].pixeles}};
}
