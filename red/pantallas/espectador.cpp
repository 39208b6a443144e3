// The wait view's spectator form: the duel's label and both duelists' names as the
// online duel hands them over, and the text fitted into a width that its picture uses.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "campo/cartas.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "plataforma/plataforma.h"
#include "red/pantallas/pantallas.h"

namespace {

// Keeps what a spectator is told about the duel, fits text into fixed widths and paints the
// spectator's picture. The setters fill the shared vista; espera_vista_espectador reads its title
// and delay, takes the turn from the duel's memory and repaints everything from black on each
// call. Cells, plates and art come from the player view's helpers. The lower strip comes from the
// event log and can also be redrawn alone. espera_espectador clears that log first, so the names
// are handed to it afterwards.
struct VistaEspectador {
    int32_t retraso;
    char nombre[2][40];
    // Holds up to 93 bytes of text. Cutting starts at byte 92 at the latest, and three dots plus
    // the terminator then fill 92 to 95.
    char titulo[96];
};
VistaEspectador vista;

// Letters for U+00C0..U+00FF; '0' drops the character (× and ÷).
const char LETRAS[] = "AAAAAAACEEEEIIIIDNOOOOO0OUUUUYTsaaaaaaaceeeeiiiidnooooo0ouuuuyty";
// Accented letters kept as they are; the other letters of the range lose their mark through
// LETRAS, so à becomes a.
const uint16_t CONSERVADAS[] = {0xC1, 0xC9, 0xCD, 0xD1, 0xD3, 0xDA, 0xE1, 0xE9, 0xED, 0xF1, 0xF3, 0xFA, 0xFC};

size_t largo_utf8(unsigned char c) { return c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1; }

// The last whole character before n.
size_t atras(const char *t, size_t n) {
    if (!n) return 0;
    // Steps back at least once, then past continuation bytes: in "Añ", three bytes long, 3 goes to
    // 2 and then to 1, where ñ begins.
    do n--;
    while (n && ((unsigned char)t[n] & 0xC0) == 0x80);
    return n;
}

// Null becomes an empty name and longer ones are cut to 39 bytes; the 40 repeats the array size in
// VistaEspectador.
void copiar_nombre(char *d, const char *s) { snprintf(d, 40, "%s", s ? s : ""); }

}  // namespace

void espera_espectador(int32_t retraso, const char *nombre1, const char *nombre2) {
    espera_espectador(1);  // the spectator form, its duel log cleared
    vista.retraso = retraso;
    copiar_nombre(vista.nombre[0], nombre1);
    copiar_nombre(vista.nombre[1], nombre2);
    size_t n = strlen(vista.nombre[0]);
    // Equal names get a side mark of 5 bytes, 6 with the terminator, so names of up to 34 bytes
    // take it and longer ones stay equal.
    if (n && !strcmp(vista.nombre[0], vista.nombre[1]) && n + 6 <= sizeof vista.nombre[0]) {
        strcat(vista.nombre[0], " (1P)");
        strcat(vista.nombre[1], " (2P)");
    }
    espera_registro_nombres(vista.nombre[0], vista.nombre[1]);
}

void espera_titulo_espectador(const char *texto) {
    char *t = vista.titulo;
    size_t o = 0;
    const unsigned char *p = (const unsigned char *)(texto ? texto : "");
    while (*p && o < 93) {
        unsigned char c = *p;
        if (c < 0x80) {
            p++;
            // Drops control characters, leading spaces and repeated spaces.
            if (c < 0x20 || c > 0x7E || (c == ' ' && (!o || t[o - 1] == ' '))) continue;
            t[o++] = (char)c;
            continue;
        }
        // The terminator is not a continuation byte, so a sequence cut off by the end of the text
        // stops the count there and p never passes it.
        size_t k = largo_utf8(c), i = 1;
        while (i < k && (p[i] & 0xC0) == 0x80) i++;
        if (i < k || k == 1) {  // a broken sequence: its bytes go one by one
            p++;
            continue;
        }
        if (k == 2) {
            uint32_t u = (uint32_t)(c & 0x1F) << 6 | (p[1] & 0x3F);
            bool conservada = false;
            for (uint16_t x : CONSERVADAS) conservada = conservada || x == u;
            // A kept letter needs both bytes to fit; with 92 bytes used it is dropped whole rather
            // than split.
            if (conservada && o + 2 <= 93) {
                t[o++] = (char)p[0];
                t[o++] = (char)p[1];
            } else if (!conservada && u >= 0xC0 && u <= 0xFF && LETRAS[u - 0xC0] != '0') {
                t[o++] = LETRAS[u - 0xC0];
            }
        }
        // Sequences of three or four bytes are skipped here without output.
        p += k;
    }
    while (o && t[o - 1] == ' ') o--;
    t[o] = 0;
    if (o <= 4 || texto_ancho(7.5f, t) <= 148) return;
    // Each pass removes one more character and writes the dots over the end: "Final de copa"
    // becomes "Final de cop...", then "Final de co...". It stops at 148 units or when fewer than 5
    // bytes remain before the dots.
    for (size_t base = o;;) {
        base = atras(t, base);
        memcpy(t + base, "...", 4);
        if (texto_ancho(7.5f, t) <= 148 || base < 5) return;
    }
}

float espera_texto_ajustado(IdImagenHd lienzo, float x, float y, float ancho_max, float tamano, uint32_t color,
                            int32_t alfa, const char *texto) {
    char t[220];
    snprintf(t, sizeof t, "%s", texto ? texto : "");
    // Shrinking is tried before cutting, in steps of 0.25 until the size is at or below 85%: 6.5
    // can go down to 5.5.
    float tam = tamano;
    while (texto_ancho(tam, t) > ancho_max && tam > 0.85f * tamano) tam -= 0.25f;
    size_t n = strlen(t);
    if (texto_ancho(tam, t) > ancho_max && n >= 4) {
        // Still too wide at the smallest size: whole characters are given up from the end until
        // the text with its dots fits, or just the dots remain.
        for (size_t base = n; base > 0;) {
            base = atras(t, base);
            memcpy(t + base, "...", 4);
            if (texto_ancho(tam, t) <= ancho_max) break;
        }
    }
    // Half the lost size is added to y, so shrunken text stays vertically centred on its line: 6.5
    // down to 5.5 moves it 0.5.
    return texto_dibujar(lienzo, x, y + (tamano - tam) / 2, tam, color, alfa, t);
}

// ---- The picture ----

namespace {

const char *tr(const char *es, const char *en) { return plataforma_idioma_ingles() ? en : es; }

// Eases in and out between 0 and 1, clamping outside values: 0.2 gives 0.104 and 0.5 gives 0.5.
float suave(float x) {
    x = x < 0 ? 0 : x > 1 ? 1 : x;
    return x * x * (3 - 2 * x);
}

// Packs RRGGBBAA with alpha clamped to a byte: 0xe0474a with 128 gives 0xe0474a80.
uint32_t con_alfa(uint32_t rgb, int32_t alfa) { return rgb << 8 | (uint32_t)(alfa < 0 ? 0 : alfa > 255 ? 255 : alfa); }

const char *nombre_tipo(int32_t tipo) {
    switch (tipo) {
    case 20: return tr("Magia", "Spell");
    case 21: return tr("Trampa", "Trap");
    case 22: return tr("Ritual", "Ritual");
    case 23: return tr("Equipo", "Equip");
    default: return "";
    }
}

void caja_carta(IdImagenHd l) {
    int32_t carta = espera_registro_ultima_carta();
    // Without a positive card number the box stays as a grey empty frame.
    bool con = carta > 0;
    lienzo_rectangulo(l, 198, 49, 84, 78, 3, con ? 0xf7d987ffu : 0x2a2a2effu, con ? 0x7a5a1effu : 0x16161affu);
    lienzo_rectangulo(l, 199.5f, 50.5f, 81, 75, 1, 0x000000ffu, 0x000000ffu);
    if (!con) return;
    int32_t w = 0, h = 0;
    if (const uint8_t *arte = espera_arte_grande(carta, &w, &h)) lienzo_dibujar_imagen(l, arte, w, h, 200, 51, 80, 74, 255, 256);
    char nombre[160];
    int32_t letra = 0;
    if (carta_nombre(carta, nombre, sizeof nombre, &letra) != 0) snprintf(nombre, sizeof nombre, "#%d", carta);
    float ancho = texto_ancho(6.5f, nombre);
    // The fitting routine draws from the left, so the start is worked out here: a name 60 wide
    // starts at 210, one of 148 or more at 166.
    espera_texto_ajustado(l, 240 - (ancho < 148 ? ancho : 148) / 2, 128, 148, 6.5f, carta_color_letra((char)letra), 255,
                          nombre);
    DatosCarta d;
    carta_datos(&d, carta);
    char t[64];
    if (d.tipo < TIPO_PRIMERO_NO_MONSTRUO) snprintf(t, sizeof t, "ATK %d  /  DEF %d", d.atk, d.def);
    else snprintf(t, sizeof t, "%s", nombre_tipo(d.tipo));
    espera_texto_centrado(l, 240, 135.5f, 5.5f, 0x8c93a8ffu, t);
}

}  // namespace

void espera_vista_espectador(void) {
    IdImagenHd l = espera_lienzo();
    if (!l) return;
    lienzo_llenar(l, 0x000000ffu);
    // The map's last argument and the plates below are fixed with side 0 at the bottom, whereas
    // the cells follow espera.lado_propio; the two agree when that is 0.
    if (uint8_t *mapa = mapa_campo_dibujar(-200, -215, 200, 215, 610, 656, 0)) {
        lienzo_dibujar_imagen(l, mapa, 610, 656, 4, 3, 152.55814f, 164, 255, 256);
        free(mapa);
    }
    for (int fila = 0; fila < 4; fila++)
        for (int col = 0; col < 5; col++) espera_dibujar_celda(l, fila, col);
    const char *titulo = vista.titulo[0] ? vista.titulo : tr("VISTA DE ESPECTADOR", "SPECTATOR VIEW");
    espera_texto_centrado(l, 240, 1.5f, 7.5f, 0xf7d987ffu, titulo);
    // Without a duel context the turn counts as side 0.
    int turno = mods_contexto ? (int)(bus_leer8(mods_contexto, duelo_dir_global(GLOBAL_TURNO)) & 1) : 0;
    char sub[200];
    // With a title set, the second line has to say that this is a spectator view. Both
    // translations must keep the name before the seconds, as they share the arguments.
    if (vista.titulo[0])
        snprintf(sub, sizeof sub, tr("Espectador - turno de %s - %d s", "Spectator - %s's turn - %d s"),
                 espera_nombre_lado(turno), (int)vista.retraso);
    else
        snprintf(sub, sizeof sub, tr("Turno de %s - %d s de retraso", "%s's turn - %d s delay"), espera_nombre_lado(turno),
                 (int)vista.retraso);
    float ancho = texto_ancho(6, sub);
    espera_texto_ajustado(l, 240 - (ancho < 150 ? ancho : 150) / 2, 10.5f, 150, 6, 0xb9c2d8ffu, 255, sub);
    for (int lado = 0; lado < 2; lado++) {
        float y = lado == 0 ? 148 : 27;
        espera_texto_ajustado(l, 167, y - 7.5f, 148, 6.5f, lado == 0 ? 0xffc4bcffu : 0xbed0ffffu, 255,
                              espera_nombre_lado(lado));
        espera_placa_lp(l, lado, y);
        // Surrounds the plate of the side to move with a margin of 1.5 units.
        if (lado == turno) lienzo_marco(l, 164.5f, y - 1.5f, 153, 22, 0.8f, 0xffe9a0ffu);
    }
    caja_carta(l);
    espera_registro_dibujar(l, false);
    espera_panel_eleccion(l);
    hd_refrescar_imagen(l);
}

// When animada is true the strip refreshes the image itself, even with an empty log; otherwise the
// caller does it after the rest of its picture.
void espera_registro_dibujar(IdImagenHd l, bool animada) {
    lienzo_rectangulo(l, 4, 171, 312, 67, 3, 0x16110cffu, 0x0b0806ffu);
    lienzo_marco(l, 4, 171, 312, 67, 0.6f, 0x7a5a1effu);
    uint32_t cuenta = espera_registro_cantidad();
    // Six lines stay visible; the seventh is there to fade out while a new one enters.
    int n = cuenta < 7 ? (int)cuenta : 7;
    const LineaRegistro *nueva = n ? espera_registro_linea(cuenta - 1) : nullptr;
    if (!nueva) {
        if (animada) hd_refrescar_imagen(l);
        return;
    }
    // The movement lasts 10 tics from the newest line's own tic; a still picture uses its end
    // state, 1.
    float e = animada ? suave((float)(espera_registro_tic() - nueva->tic) / 10) : 1;
    for (int k = 0; k < n; k++) {
        const LineaRegistro *linea = espera_registro_linea(cuenta - 1 - (uint32_t)k);
        if (!linea) break;
        // The newest line fades in, the seventh fades out from 150, and those between lose 18 per
        // step of age.
        float alfa = k == 0 ? 255 * e : k == 6 ? 150 * (1 - e) : 255.0f - 18 * (float)k;
        if (alfa < 1) continue;
        // Lines start one row of 10.6 lower and slide up: the newest goes from 238.1 to 227.5. The
        // check below hides it until it reaches 230, so it stays inside the frame.
        float y = (float)(5 - k) * 10.6f + 174.5f + (1 - e) * 10.6f;
        if (y > 230 || y < 172) continue;
        int32_t a = (int32_t)alfa;
        uint32_t color;
        switch (linea->tipo) {
        case 1: color = 0xffc4bcffu; break;
        case 2: color = 0xbed0ffffu; break;
        case 3: color = 0xf7d987ffu; break;
        case 4: color = 0x7cf08affu; break;
        default: color = 0xb9c2d8ffu; break;
        }
        if (linea->tipo == 1 || linea->tipo == 2) {
            uint32_t bala = con_alfa(linea->tipo == 1 ? 0xe0474au : 0x3b6cf0u, a);
            lienzo_rectangulo(l, 8, y + 2.5f, 3, 3, 1.5f, bala, bala);
        }
        espera_texto_ajustado(l, 14, y, 296, 7.5f, color, a, linea->texto);
    }
    if (animada) hd_refrescar_imagen(l);
}

// Null arguments are skipped. The strings point into vista, so later setter calls change them.
void espera_espectador_prueba_leer(int32_t *retraso, const char **nombre1, const char **nombre2, const char **titulo) {
    if (retraso) *retraso = vista.retraso;
    if (nombre1) *nombre1 = vista.nombre[0];
    if (nombre2) *nombre2 = vista.nombre[1];
    if (titulo) *titulo = vista.titulo;
}
