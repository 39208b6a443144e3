// The game-view overlay: the card-info page (which card it holds, and whether the
// game's own info screen is being held on screen by the online duel; while either is
// up the whole picture shows a card the audience must not see), the players' photos,
// the clock badge, the choice panel and the duel music menu.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "campo/campo.h"
#include "gpu/gpu.h"
#include "hd/medios.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "red/pantallas/espera_interno.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "red/pantallas/pantallas.h"

namespace {

constexpr uint32_t LADO_OBJETIVO = 0x63;  // LadoDuelo: attack target column while subestado is 6
constexpr int SUBESTADO_OBJETIVO = 6;

// What the card-info page holds. abierta belongs to this overlay's own page and celda counts only
// while it is set; juego is raised from outside through espera_ficha_juego, and no cell goes with
// it.
struct FichaCapa {
    bool abierta, juego;
    CeldaEspera celda;
};
FichaCapa ficha;

}  // namespace

// Board square under the cursor of lado, or -1 when there is none: no context, a phase other than
// 4 or 5, the other side's turn, or a column or row out of range. lado is reduced to 0 or 1 first.
int32_t espera_casilla_cursor(int lado) {
    CpuContexto *ctx = mods_contexto;
    lado &= 1;
    if (!ctx) return -1;
    int fase = duelo_fase(ctx);
    if ((fase != 4 && fase != 5) || duelo_turno(ctx) != lado) return -1;
    if (fase == 4) {
        int32_t k = anime_cursor_mano_de((uint32_t)lado);
        return k >= 0 && k < 5 ? CASILLAS_POR_LADO * lado + k : -1;
    }
    if (duelo_global(ctx, GLOBAL_SUBESTADO) == SUBESTADO_OBJETIVO) {
        uint32_t v = bus_leer8(ctx, duelo_dir_lado(lado) + LADO_OBJETIVO);
        // Target columns run backwards across the board: for lado 0, column 0 is square 24 and
        // column 4 is square 20. v is unsigned, so the one test against 5 covers its whole range.
        return v < 5 ? 24 - CASILLAS_POR_LADO * lado - (int32_t)v : -1;
    }
    int32_t col = duelo_lado(ctx, lado, LADO_COLUMNA_F5), fila = duelo_lado(ctx, lado, LADO_FILA_F5);
    if (col < 0 || col >= 5 || fila < 0 || fila >= 4) return -1;
    static const int32_t BASE[4] = {10, 5, 5, 10};
    // Rows 2 and 3 count upwards from the side's own offset, rows 0 and 1 count backwards on the
    // opposite side. For lado 0 and column 3, row 2 gives 5 + 3 = 8, row 3 gives 13, row 1 gives 5
    // - 3 + 19 = 21 and row 0 gives 26.
    return fila >= 2 ? BASE[fila] + CASILLAS_POR_LADO * lado + col : BASE[fila] - CASILLAS_POR_LADO * lado - col + 19;
}

// Opens the page on the card under the cursor and returns 1. With no square, or a cell that is
// empty or hidden, it returns 0 and leaves whatever page was open as it was. The cell is stored by
// value, so the page does not follow the cursor afterwards.
int espera_ficha_abrir(int lado) {
    CpuContexto *ctx = mods_contexto;
    int32_t s = espera_casilla_cursor(lado);
    if (!ctx || s < 0 || s >= DUELO_CANTIDAD_CASILLAS) return 0;
    int dueno = s / CASILLAS_POR_LADO, k = s % CASILLAS_POR_LADO;
    // The first five squares of each side are the hand. For the others the last argument tells
    // whether the square belongs to the side that is looking.
    CeldaEspera c = k < 5 ? espera_celda_mano(dueno, k) : espera_celda_casilla(s, dueno == (lado & 1));
    if (c.vacia || c.oculta) return 0;
    ficha.celda = c;
    ficha.abierta = true;
    return 1;
}

void espera_ficha_cerrar(void) { ficha.abierta = false; }

void espera_ficha_juego(int activo) { ficha.juego = activo != 0; }

// Nonzero while either page is up, but celda is filled in only for the overlay's own page. A
// caller that gets nonzero because of ficha.juego alone finds its celda untouched, so it must set
// it beforehand.
int espera_ficha_tapa(CeldaEspera *celda) {
    if (celda && ficha.abierta) *celda = ficha.celda;
    return ficha.abierta || ficha.juego;
}

// ---- The overlay over the game's own duel screen ----
// The two players' round photos (or initials) beside the game's name boxes, the turn
// clock, the choice banner or panel, the engine's card page and the duel music menu,
// on one transparent screen canvas redrawn only when what it shows changes.


namespace {

constexpr int32_t FOTO = 64;
constexpr int32_t FILAS_MUSICA = 17;
constexpr int32_t CLAVE_NADA = -2, CLAVE_INICIAL = -9999;

// State of the overlay between steps. clave and clave_menus sum up what the canvas shows, and
// CLAVE_INICIAL lies below -4, the lowest key espera_capa_juego builds, so it forces a new
// composition. lado_juego at -1 means no side is known, which keeps the choice panel off.
struct CapaJuego {
    IdImagenHd lienzo;
    bool visible;
    int32_t clave = CLAVE_INICIAL;
    uint32_t clave_menus;
    FotoJugador fotos[2];
    bool nombres_puestos, placas;
    int32_t lado_juego = -1;
    uint32_t composiciones;
};
CapaJuego capa;

// The texts are kept as pointers, not copies. elegida at -1 is the automatic row. previos holds
// the last step's buttons, to find new presses, and retenidos those the game must not see until
// they are let go.
struct MenuMusica {
    bool abierto;
    int32_t cursor, filas;
    int32_t cancion[FILAS_MUSICA];
    const char *es[FILAS_MUSICA], *en[FILAS_MUSICA];
    int32_t elegida = -1;
    uint16_t previos, retenidos;
};
MenuMusica menu;

const char ETIQUETA_ESPERA[] = "espera";

void imagen_apagar(void) {
    if (!capa.visible) return;
    uint32_t id = 0;
    // The final image is cleared only if it is still this canvas; one that something else has put
    // up since stays. visible drops in both cases.
    if (hd_imagen_final(&id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) && id == capa.lienzo)
        hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
    capa.visible = false;
}

void imagen_encender(void) {
    Lienzo *r = lienzo_registro(capa.lienzo);
    // Without a canvas record visible stays false, so the next espera_capa_juego step tries again.
    if (!r) return;
    hd_fijar_imagen_final(capa.lienzo, 0, 0, r->ancho, r->alto, 255, 255);
    capa.visible = true;
}

bool ingles(void) { return plataforma_idioma_ingles() != 0; }

}  // namespace

// Samples the centred square of the picture down to 64 x 64 by nearest pixel and rounds it through
// alpha. px must hold ancho * alto pixels of 4 bytes. For 100 x 80 the square is 80 wide, so x = 0
// reads column 10 and x = 63 reads column 88.
void espera_foto_recortar(const uint8_t *px, int32_t ancho, int32_t alto, uint8_t salida[64 * 64 * 4]) {
    int32_t d = ancho < alto ? ancho : alto;
    for (int32_t y = 0; y < FOTO; y++)
        for (int32_t x = 0; x < FOTO; x++) {
            int32_t sx = x * d / FOTO + (ancho - d) / 2, sy = y * d / FOTO + (alto - d) / 2;
            const uint8_t *s = px + ((size_t)sy * (size_t)ancho + (size_t)sx) * 4;
            uint8_t *o = salida + ((size_t)y * FOTO + (size_t)x) * 4;
            memcpy(o, s, 4);
            float dx = (float)x + 0.5f - 32, dy = (float)y + 0.5f - 32, r2 = dx * dx + dy * dy;
            // r2 is a squared distance: 961 is 31 squared and 1024 is 32 squared, so alpha falls
            // from full to none across the last pixel of the radius, giving a soft edge.
            float m = r2 <= 961 ? 1 : r2 >= 1024 ? 0 : (1024 - r2) / 63;
            o[3] = (uint8_t)((float)o[3] * m);
        }
}

// The initial is renewed on every call, the photo only when a picture loads and is at least 8 x 8.
// With an empty path or a failed load, the earlier pixels and tiene_foto stay.
void espera_foto_jugador(int lado, const char *ruta, const char *nombre) {
    FotoJugador &f = capa.fotos[lado & 1];
    const unsigned char *n = (const unsigned char *)(nombre ? nombre : "");
    // The lead byte of the UTF-8 name gives the length of its first character: "Ñ" starts with
    // 0xC3, so two bytes are copied. An empty name gives 0 and ends up as "?".
    size_t largo = !*n ? 0 : *n < 0xC0 ? 1 : *n < 0xE0 ? 2 : 3;
    for (size_t i = 1; i < largo; i++)
        if (!n[i]) largo = i;  // a name cut inside its first character
    if (largo) {
        memcpy(f.inicial, n, largo);
        f.inicial[largo] = 0;
    } else {
        strcpy(f.inicial, "?");
    }
    if (!ruta || !*ruta) return;
    int32_t ancho = 0, alto = 0;
    uint8_t *px = imagen_cargar(ruta, &ancho, &alto);
    if (!px || ancho < 8 || alto < 8) {
        free(px);
        return;
    }
    espera_foto_recortar(px, ancho, alto, f.pixeles);
    free(px);
    f.tiene_foto = true;
}

const FotoJugador *espera_foto_de(int lado) { return &capa.fotos[lado & 1]; }

void espera_nombres_jugadores(int lado, const char *foto_propia, const char *foto_rival, const char *nombre_propio,
                              const char *nombre_rival) {
    espera_foto_jugador(lado & 1, foto_propia, nombre_propio);
    espera_foto_jugador((lado & 1) ^ 1, foto_rival, nombre_rival);
    capa.nombres_puestos = true;
}

// Works from the names known at the moment of the call: before espera_nombres_jugadores it leaves
// the badges off, and it has to be called again once the names are in.
void espera_placas_mostrar(bool permitido) { capa.placas = capa.nombres_puestos && permitido; }
void espera_lado_propio(int lado) { capa.lado_juego = lado; }

// A number that changes with the choice on screen, used by espera_capa_juego to decide on a
// redraw; 0 means nothing to show. While the other side chooses, only the menu type counts. For
// the own side the seconds count too: cursor 2, 3 options, type 1 and 10 seconds give 262 + 1 + 34
// * 7 + 99730 = 100231.
uint32_t espera_firma_eleccion(void) {
    int32_t lado = espera_menu_lado();
    if (capa.lado_juego < 0 || lado < 0) return 0;
    if (lado != capa.lado_juego) return 100000u + (uint32_t)espera_menu_tipo();
    int32_t cartas[16], cursor = 0, atk[16], segundos = 0;
    uint8_t boca[16];
    uint32_t n = espera_menu_opciones(cartas, boca, 16, &cursor, atk, &segundos);
    if (!n) return 0;
    return (uint32_t)cursor * 131u + 1u + (n * 11u + (uint32_t)espera_menu_tipo()) * 7u + (uint32_t)segundos * 9973u;
}

// ---- The duel music menu ----

uint16_t espera_menu_musica(uint16_t botones, bool permitido) {
    // Buttons let go since the last step leave the held set here, before anything is masked. New
    // presses must be worked out before previos is overwritten.
    menu.retenidos &= botones;
    uint16_t bordes = (uint16_t)(botones & ~menu.previos);
    menu.previos = botones;
    auto cerrar = [&] {
        menu.abierto = false;
        // The press that closes the menu is still down on the following steps; holding it back
        // keeps a Cross that chose a song from also acting in the duel.
        menu.retenidos = botones;
    };
    if (!permitido) {
        if (menu.abierto) cerrar();
        return (uint16_t)(botones & ~menu.retenidos & ~BOTON_SELECT);
    }
    if (menu.abierto) {
        if (bordes & (BOTON_TRIANGULO | BOTON_SELECT)) cerrar();
        else if (bordes & BOTON_ARRIBA) menu.cursor = (menu.cursor - 1 + menu.filas) % menu.filas;
        else if (bordes & BOTON_ABAJO) menu.cursor = (menu.cursor + 1) % menu.filas;
        else if (bordes & (BOTON_CRUZ | BOTON_CIRCULO)) {
            menu.elegida = menu.cancion[menu.cursor];
            musica_menu_elegida(menu.elegida);
            cerrar();
        }
        return 0;
    }
    if ((bordes & BOTON_SELECT) && pantallas_con_opengl()) {
        menu.filas = 1;
        menu.cancion[0] = -1;
        menu.es[0] = "Automática";
        menu.en[0] = "Automatic";
        menu.cursor = 0;
        // i walks the whole song table while filas counts only the songs that have their own
        // version, so skipped ones use no row. The list ends at a negative id or at 17 rows, that
        // is 16 songs after "Automatic".
        for (int32_t i = 0; menu.filas < FILAS_MUSICA; i++) {
            const char *es = nullptr, *en = nullptr;
            int32_t c = musica_tabla(i, &es, &en);
            if (c < 0) break;
            if (!musica_tiene_propia(c)) continue;
            menu.cancion[menu.filas] = c;
            menu.es[menu.filas] = es ? es : "";
            menu.en[menu.filas] = en ? en : "";
            // Opens on the song chosen earlier; if it is no longer listed, the cursor stays on the
            // automatic row.
            if (c == menu.elegida) menu.cursor = menu.filas;
            menu.filas++;
        }
        menu.abierto = true;
        menu.retenidos = botones;
        registro_escribir(2, ETIQUETA_ESPERA, "menú de música: abierto (%d canciones del mod)", (int)(menu.filas - 1));
        return 0;
    }
    return (uint16_t)(botones & ~menu.retenidos & ~BOTON_SELECT);
}

int espera_menu_musica_abierto(int32_t *filas, int32_t *cursor) {
    if (filas) *filas = menu.filas;
    if (cursor) *cursor = menu.cursor;
    return menu.abierto;
}

void espera_menu_musica_dibujar(IdImagenHd l) {
    // The panel grows with its rows around the middle of the screen. The full 17 rows give h = 238
    // and y0 = 1, which just fits 240 units; a higher FILAS_MUSICA would run off the picture.
    float h = 12.0f * (float)menu.filas + 34, y0 = 120 - h / 2;
    bool e = ingles();
    lienzo_rectangulo(l, 65, y0, 190, h, 8, 0x1b2036f2u, 0x090a12f2u);
    lienzo_marco(l, 65, y0, 190, h, 1.2f, 0xc9a34effu);
    espera_texto_centrado(l, 160, y0 + 5, 10, 0xf7d987ffu, e ? "Duel music" : "Música del duelo");
    int32_t sonando = musica_actual();
    for (int32_t i = 0; i < menu.filas; i++) {
        float y = y0 + 20 + 12.0f * (float)i;
        if (i == menu.cursor) lienzo_rectangulo(l, 71, y - 1, 178, 12, 3, 0xc9a34e66u, 0xc9a34e40u);
        texto_dibujar(l, 77, y + 1, 8, menu.cancion[i] == menu.elegida ? 0xf7d987ffu : 0xe8e8f0ffu, 255,
                      e ? menu.en[i] : menu.es[i]);
        if (menu.cancion[i] >= 0 && menu.cancion[i] == sonando) {
            const char *t = e ? "playing" : "sonando";
            texto_dibujar(l, 243 - texto_ancho(7, t), y + 2, 7, 0xa0a4b8ffu, 255, t);
        }
    }
    espera_texto_centrado(l, 160, y0 + h - 11, 7, 0xa0a4b8ffu,
                          e ? "Arrows move    X choose    Select close" : "Flechas mover    X elegir    Select cerrar");
}

// ---- The overlay step ----

void espera_capa_juego(void) {
    // The curtain has the picture to itself, also while it fades. Resetting the key makes the
    // first step after it compose the canvas anew.
    if (cortina_abierta()) {
        imagen_apagar();
        capa.clave = CLAVE_INICIAL;
        return;
    }
    int32_t s = espera.reloj_segundos;
    // The clock is hidden as -1 when there is no time, or when it is not the own clock and no
    // names have been set.
    if (s < 0 || (!espera.reloj_propio && !capa.nombres_puestos)) s = -1;
    uint32_t m = espera_firma_eleccion();
    // The card goes in the upper half and its attack in the lower 16 bits; the 0x4000 bit makes
    // this term nonzero even for card 0 with attack 0.
    if (ficha.abierta) m ^= (uint32_t)((ficha.celda.carta | 0x4000u) << 16 | ((uint32_t)ficha.celda.atk & 0xFFFF));
    // Cursor 3 with song 5 playing gives 0x20000305. The playing song takes part so that its mark
    // in the list moves when the music changes.
    if (menu.abierto) m ^= (((uint32_t)menu.cursor | 0x200000u) << 8) + ((uint32_t)musica_actual() & 255);
    bool nada = s < 0 && !capa.placas && m == 0;
    // The two lowest bits are the flags and the rest is the time: 75 seconds with badges and the
    // own clock give 300 + 2 + 1 = 303. The key changes each second, and so does the canvas.
    int32_t k = nada ? CLAVE_NADA : 4 * s + 2 * (capa.placas ? 1 : 0) + (espera.reloj_propio ? 1 : 0);
    if (k == capa.clave && m == capa.clave_menus) {
        if (nada || capa.visible) return;
        if (capa.lienzo) imagen_encender();
        return;
    }
    capa.clave = k;
    capa.clave_menus = m;
    if (nada) {
        imagen_apagar();
        return;
    }
    if (!capa.lienzo && !(capa.lienzo = lienzo_pantalla(3))) return;
    IdImagenHd l = capa.lienzo;
    lienzo_llenar(l, 0x00000000u);
    capa.composiciones++;
    if (capa.placas)
        for (int lado = 0; lado < 2; lado++) {
            float y = lado == 0 ? 46 : 26;
            const FotoJugador &f = capa.fotos[lado];
            // A 19.4 unit square with radius 9.7 is a full disc around (236, y); the 17 unit photo
            // on the same centre leaves a gold rim of 1.2.
            lienzo_rectangulo(l, 226.3f, y - 9.7f, 19.4f, 19.4f, 9.7f, 0xf2cf6bffu, 0xa8822effu);
            if (f.tiene_foto) {
                lienzo_dibujar_imagen(l, f.pixeles, FOTO, FOTO, 227.5f, y - 8.5f, 17, 17, 255, 255);
            } else {
                lienzo_rectangulo(l, 227.5f, y - 8.5f, 17, 17, 8.5f, 0x2a2f48ffu, 0x12141fffu);
                espera_texto_centrado(l, 236, y - 5, 9, 0xf7d987ffu, f.inicial);
            }
        }
    if (espera_firma_eleccion() && capa.lado_juego >= 0 && espera_menu_lado() >= 0) {
        // The shared waiting-screen state is set to this player's seat before the panel is drawn.
        espera.lado_propio = capa.lado_juego;
        espera_registro_lado(capa.lado_juego);
        espera.espectador = false;
        espera_panel_eleccion(l);
    }
    // Drawn from back to front: the card page covers badges and panel, the menu covers the page,
    // and the clock stays on top of them all.
    if (ficha.abierta) espera_ficha_dibujar(l, ficha.celda);
    if (menu.abierto) espera_menu_musica_dibujar(l);
    if (s >= 0) {
        char t[16];
        snprintf(t, sizeof t, "%d:%02d", (int)(s / 60), (int)(s % 60));
        bool rojo = s <= 10;
        lienzo_rectangulo(l, 134, 3, 52, 15, 5, rojo ? 0x5a1410f0u : 0x1b2036f0u, rojo ? 0x2a0806f0u : 0x090a12f0u);
        lienzo_marco(l, 134, 3, 52, 15, 0.8f, rojo ? 0xff6a5affu : 0xc9a34effu);
        espera_texto_centrado(l, 160, 6.5f, 8.5f, rojo ? 0xffd2ccffu : 0xf7d987ffu, t);
    }
    lienzo_subir(l);
    imagen_encender();
}

void espera_capa_ocultar(void) {
    imagen_apagar();
    capa.clave = CLAVE_INICIAL;
}

uint32_t espera_capa_composiciones(void) { return capa.composiciones; }

// The image must go off first, since imagen_apagar compares against capa.lienzo. Photos, names and
// the own side are wiped with the rest, so they have to be given again before another duel shows
// them.
void espera_capa_cerrar(void) {
    imagen_apagar();
    lienzo_liberar(capa.lienzo);
    MenuMusica vacio{};
    int32_t elegida = menu.elegida;
    menu = vacio;
    menu.elegida = elegida;  // the chosen song outlives the menu
    capa = CapaJuego{};
}
