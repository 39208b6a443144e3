// HD menus: reads "menu-hd.json" of the first pack, puts its buttons over the game's
// menu sprites (draw slot 9) with a pulse on the highlighted one and a darkening fade
// behind, and moves between the buttons by their place on screen, steering the game's
// cursor through its menu records and single injected steps. Also presses START until
// the game's start menu opens, for the features that wait on the title screen.
#include "hd/menuhd.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "herramientas/mods_herramientas.h"
#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/json.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

static const char ETIQUETA[] = "mods";

// Both the pad filter and the draw hook reach the oracle through this table, so replacing its
// three pointers swaps the oracle for both.
OraculoMenuHd menuhd_oraculo = {oraculo_abierto, oraculo_abrir, oraculo_bloquea_menu};

namespace {

constexpr uint32_t RANURA = 9;
// Texture page and palette a sprite must use before the draw hook compares it with the file's
// pieces.
constexpr uint32_t PAGINA_X = 512, PAGINA_Y = 256, CLUT_X = 0, CLUT_Y = 240;

// The order is a contract with the game: an index here is also the value of its cursor byte and
// the slot in its record pointer table. Entries 0 to 4 form one menu and 5 to 10 the other, a
// split the navigation and the drawing of extras test with plain comparisons against 5.
const char *const ENTRADAS[MENUHD_ENTRADAS] = {"newGame", "load",      "duel2p",  "trade",    "option", "campaign",
                                               "freeDuel", "buildDeck", "library", "password", "save"};

MenuHd menu;
// The two -1 values mean "none"; 0 would name the first button.
NavegacionMenuHd nav = {0, -1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0};
MarcasMenuHd marcas;
// Path of the layout file. Empty means the feature is off, and the periodic re-read then stops at
// once.
char ruta[MODS_RUTA_MAXIMA];

uint64_t ahora(void) { return mods_cuadro_contador; }

// The file's numbers land in 32-bit fields that are then added: keep them to screen-like
// values so a huge number cannot overflow.
int32_t numero(const ValorJson *v, int64_t defecto) {
    return (int32_t)std::clamp<int64_t>(json_entero(v, defecto), -32768, 32767);
}

IdImagenHd imagen(const ValorJson *o, const char *clave) {
    const char *r = json_texto(json_miembro(o, clave), "");
    if (!r || !r[0]) return 0;
    IdImagenHd id = packs_imagen(r);
    if (id) packs_recargar_imagen(r);  // an edited image shows after the re-read
    return id;
}

// An unknown or missing id gives -1. Such a button is still drawn, but it can't agree with the
// game's cursor, so it is reached by single steps and not by a cursor jump.
int32_t entrada_de(const char *id) {
    if (!id) return -1;
    for (int32_t i = 0; i < MENUHD_ENTRADAS; i++)
        if (!strcmp(id, ENTRADAS[i])) return i;
    return -1;
}

// cx and cy are the image's centre, not its corner; the draw code subtracts half the size.
void leer_comunes(const ValorJson *o, BotonMenuHd &b) {
    b.imagen_apagado = imagen(o, "off");
    b.imagen_encendido = imagen(o, "on");
    b.ancho = numero(json_miembro(o, "w"), 100);
    b.alto = numero(json_miembro(o, "h"), 32);
    b.cx = numero(json_miembro(o, "cx"), 160);
    b.cy = numero(json_miembro(o, "cy"), 120);
}

// The entry's centre from its highlighted pieces, else its normal ones.
void centro(BotonMenuHd &b) {
    // x1 and y1 hold the largest left and top edges, so the size of the piece found there is added
    // before halving. Pieces at x 10 (100 wide) and x 110 (20 wide) give (10 + 110 + 20) / 2 = 70.
    // The result only decides whether a step goes up or down; it doesn't place the image.
    for (int32_t elegida = 1; elegida >= 0; elegida--) {
        int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0, ancho = 0, alto = 0;
        bool hay = false;
        for (int32_t i = 0; i < b.cantidad_piezas; i++) {
            const PiezaMenuHd &p = b.piezas[i];
            if (p.elegida != elegida) continue;
            if (!hay) x0 = x1 = p.x, y0 = y1 = p.y, ancho = p.ancho, alto = p.alto, hay = true;
            if (p.x < x0) x0 = p.x;
            if (p.x > x1) x1 = p.x, ancho = p.ancho;
            if (p.y < y0) y0 = p.y;
            if (p.y > y1) y1 = p.y, alto = p.alto;
        }
        if (hay) {
            b.centro_x = (x0 + x1 + ancho) / 2;
            b.centro_y = (y0 + y1 + alto) / 2;
            return;
        }
    }
    b.centro_x = b.centro_y = 0;
}

// Must follow each read of the layout: a file that lost its buttons has to give the slot back, and
// one that gained some has to take it.
void fijar_ranura(void) {
    if (menu.activo) mods_gancho_dibujo(RANURA, menuhd_gancho_dibujo, nullptr);
    else mods_gancho_dibujo(RANURA, nullptr, nullptr);
}

// Modification time in nanoseconds; 0 stands for an empty path or a file that can't be read by
// stat, which callers treat as "no file".
int64_t sello_de(const char *r) {
    struct stat s;
    if (!r[0] || stat(r, &s) != 0) return 0;
    return (int64_t)s.st_mtim.tv_sec * 1000000000 + s.st_mtim.tv_nsec;
}

// True when one of the bits is down now and was up in the stored pad. The test must therefore come
// before pad_anterior takes the new value, or no press would ever show.
bool presionada(uint16_t pad, uint16_t bits) { return (pad & bits & ~nav.pad_anterior) != 0; }

// What the game gets while the menu is steered: no real directions, only the injected step, and no
// CONFIRM while an extra is chosen, since the game would apply it to its own entry.
uint16_t respuesta(uint16_t pad) {
    if (nav.pasar) return pad;
    uint16_t r = (uint16_t)(pad & ~MENUHD_DIRECCIONES);
    if (nav.extra_elegido >= 0) r &= (uint16_t)~MENUHD_CONFIRMAR;
    return (uint16_t)(r | nav.inyectado);
}

// A non-empty name is the mark of an extra; the file's ordinary buttons keep theirs empty. The
// range check lets callers pass -1.
bool es_extra(int32_t i) { return i >= 0 && i < menu.cantidad_botones && menu.botones[i].nombre[0]; }

bool es_oraculo(int32_t i) { return es_extra(i) && !strcmp(menu.botones[i].nombre, "oraculo"); }

const char *nombre_paso(uint16_t paso) { return paso == MENUHD_ARRIBA ? "arriba" : "abajo"; }

void traza(const char *formato, ...) __attribute__((format(printf, 1, 2)));
void traza(const char *formato, ...) {
    if (!marcas.traza) return;
    char linea[256];
    va_list a;
    va_start(a, formato);
    vsnprintf(linea, sizeof linea, formato, a);
    va_end(a);
    REG(2, "%s", linea);
}

}  // namespace

// ---- Reading ----

void menuhd_leer(void) {
    // Cleared before anything can fail, so a missing or broken file leaves the menu inactive and
    // the game's own sprites in view.
    menu = MenuHd{};
    // The old layout's indices mean nothing in the new one.
    nav.destino = -1;
    nav.extra_elegido = -1;
    // Stored before parsing: a file with an error is reported once and read again only after its
    // stamp changes.
    marcas.sello = sello_de(ruta);
    if (!marcas.sello) return;
    char error[256] = "";
    DocumentoJson *doc = json_leer_archivo(ruta, error, sizeof error);
    if (!doc) {
        mods_aviso("menú HD: %s", error);
        return;
    }
    const ValorJson *raiz = json_raiz(doc);
    menu.oscurecer = numero(json_miembro(raiz, "oscurecer"), 40);
    menu.pulso = json_bool(json_miembro(raiz, "pulso"), 1) != 0;
    menu.imagen_negro = imagen(raiz, "negro");
    int32_t n = 0;
    const ValorJson *botones = json_miembro(raiz, "botones");
    for (uint32_t i = 0; i < json_largo(botones) && n < MENUHD_BOTONES; i++) {
        const ValorJson *o = json_elemento(botones, i);
        // The candidate is built in place at slot n. If it turns out unusable, n stays and the
        // next candidate overwrites it.
        BotonMenuHd &b = menu.botones[n];
        b = BotonMenuHd{};
        leer_comunes(o, b);
        b.entrada = entrada_de(json_texto(json_miembro(o, "id"), nullptr));
        const ValorJson *piezas = json_miembro(o, "piezas");
        for (uint32_t k = 0; k < json_largo(piezas) && b.cantidad_piezas < MENUHD_PIEZAS; k++) {
            const ValorJson *a = json_elemento(piezas, k);
            // A piece needs seven numbers; a shorter list is skipped and further elements are
            // ignored.
            if (json_largo(a) < 7) continue;
            int32_t v[7];
            for (uint32_t j = 0; j < 7; j++) v[j] = numero(json_elemento(a, j), 0);
            b.piezas[b.cantidad_piezas++] = {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
        }
        centro(b);
        // Without a piece no sprite could ever trigger the button, and without an image there
        // would be nothing to put in the sprite's place.
        if (b.cantidad_piezas > 0 && (b.imagen_apagado || b.imagen_encendido)) n++;
    }
    const ValorJson *extras = json_miembro(raiz, "extras");
    for (uint32_t i = 0; i < json_largo(extras) && n < MENUHD_BOTONES; i++) {
        const ValorJson *o = json_elemento(extras, i);
        BotonMenuHd &b = menu.botones[n];
        b = BotonMenuHd{};
        leer_comunes(o, b);
        b.entrada = -1;
        const char *id = json_texto(json_miembro(o, "id"), "extra");
        // The name can't be left empty, or the button would stop counting as an extra.
        snprintf(b.nombre, sizeof b.nombre, "%s", id && id[0] ? id : "extra");
        if (b.imagen_apagado || b.imagen_encendido) n++;
    }
    // Wipes what a rejected last candidate left in the slot after the final button.
    if (n < MENUHD_BOTONES) menu.botones[n] = BotonMenuHd{};
    const ValorJson *lista = json_miembro(raiz, "marcos");
    for (uint32_t i = 0; i < json_largo(lista) && menu.cantidad_marcos < MENUHD_MARCOS; i++) {
        const ValorJson *a = json_elemento(lista, i);
        if (json_largo(a) < 4) continue;
        menu.marcos[menu.cantidad_marcos++] = {numero(json_elemento(a, 0), 0), numero(json_elemento(a, 1), 0),
                                               numero(json_elemento(a, 2), 0), numero(json_elemento(a, 3), 0)};
    }
    // Safe to free only here: the numbers, image handles and names kept in the layout are copies
    // by now.
    json_liberar(doc);
    menu.cantidad_botones = n;
    menu.activo = n > 0;
    REG(2, "menú HD: %d botones, %d marcos, oscurecer %d", n, menu.cantidad_marcos, menu.oscurecer);
}

void menuhd_iniciar(void) {
    ruta[0] = 0;
    menu = MenuHd{};
    nav = NavegacionMenuHd{};
    nav.extra_elegido = nav.destino = -1;
    marcas = MarcasMenuHd{};
    marcas.navegar = config_bool("MENU_HD_NAVEGAR", 1);
    const char *sala = config_texto("RED_SALA");
    if (sala && sala[0]) marcas.navegar = 0;  // online duels: both sides must see the same pad
    marcas.traza = config_bool("MENU_HD_TRAZA", 0);
    const char *carpeta = packs_carpeta();
    if (!config_bool("MENU_HD", 1) || !carpeta || !carpeta[0]) {
        mods_gancho_dibujo(RANURA, nullptr, nullptr);
        return;
    }
    // A path that doesn't fit is dropped whole, because a truncated one could name another file.
    if (snprintf(ruta, sizeof ruta, "%s/menu-hd.json", carpeta) >= (int)sizeof ruta) ruta[0] = 0;
    menuhd_leer();
    fijar_ranura();
}

void menuhd_cuadro(void) {
    // The stamp is checked one frame in 30. A deleted file counts as a change too, since its stamp
    // becomes 0, and the read then switches the menu off.
    if (!ruta[0] || ahora() % 30) return;
    if (sello_de(ruta) == marcas.sello) return;
    menuhd_leer();
    fijar_ranura();
}

// ---- Drawing ----

int32_t menuhd_pulso(uint64_t cuadro) {
    // Runs between 0 and 55 and repeats about every 70 frames (2π / 0.09). Frame 0 gives 27, the
    // middle of the range cut to an integer.
    return (int32_t)((std::sin((float)cuadro * 0.09f) * 0.5f + 0.5f) * 55.0f);
}

// A state without its image draws nothing. The pulse is a second draw of the highlighted image,
// scaled by the button's alpha: pulse 55 at alpha 153 gives 33.
void menuhd_dibujar_boton(const BotonMenuHd *b, float x, float y, int32_t elegido, int32_t alfa) {
    IdImagenHd id = elegido ? b->imagen_encendido : b->imagen_apagado;
    if (!id || alfa <= 0) return;
    hd_encolar_rect_flotante(id, x, y, (float)b->ancho, (float)b->alto, 0, 0, 0, 0, alfa, 0);
    if (!elegido || !menu.pulso) return;
    int32_t pa = menuhd_pulso(ahora()) * alfa / 255;
    if (pa >= 1) hd_encolar_rect_flotante(id, x, y, (float)b->ancho, (float)b->alto, 0, 0, 0, 0, pa, 1);
}

// Returning 1 drops the game's primitive and 0 leaves it alone. While matching sprites it also
// records when each button was last seen and last seen highlighted, and the pad filter works from
// those marks.
uint32_t menuhd_gancho_dibujo(PrimitivaDescrita *p, void *) {
    if (!menu.activo || menuhd_oraculo.bloquea()) return 0;
    const uint64_t t = ahora();
    // An untextured shape is dropped only if it is semitransparent, at least 280 by 200, and a
    // menu sprite was seen within the last 3 frames; other such shapes belong to the game.
    if (!p->texturada) {
        // The game's own dimming behind its menu.
        return p->semitransparente && (int32_t)p->x1 - (int32_t)p->x0 >= 280 &&
               (int32_t)p->y1 - (int32_t)p->y0 >= 200 && marcas.ultimo_visto &&
               marcas.ultimo_visto + 3 >= t;
    }
    if (p->profundidad != 1 || p->pagina_x != PAGINA_X || p->pagina_y != PAGINA_Y || p->clut_x != CLUT_X ||
        p->clut_y != CLUT_Y)
        return 0;
    // The right half of the page is treated as lying below the left half, so columns stay within 0
    // to 127. A sprite with u 130 to 193 and v from 40 becomes row 296, column 2, width 64.
    const int32_t fila = (int32_t)(p->u_min >= 128 ? p->v_min + 256 : p->v_min);
    const int32_t columna = (int32_t)(p->u_min & 127);
    const int32_t ancho = (int32_t)(p->u_max - p->u_min + 1), alto = (int32_t)(p->v_max - p->v_min + 1);

    // More than 10 frames without a menu sprite makes this a new appearance and restarts the fade.
    // It must run before ultimo_visto is overwritten.
    if (marcas.ultimo_visto + 10 < t) marcas.aparicion = t;
    marcas.ultimo_visto = t;
    if (marcas.ultimo_oscurecer != t) {
        marcas.ultimo_oscurecer = t;
        if (menu.imagen_negro) {
            // The fade grows over 15 frames: with oscurecer 40, the sixth frame after the first
            // gives 6 * 40 / 15 = 16. The first frame gives 0 and draws nothing.
            int32_t alfa = (int32_t)std::min<uint64_t>(t - marcas.aparicion, 15) * menu.oscurecer / 15;
            if (alfa > 0)
                hd_encolar_rect(menu.imagen_negro, (int32_t)p->area_x - 8, (int32_t)p->area_y - 8, 336, 256, 0, 0, 0,
                                0, alfa, 0);
        }
    }

    BotonMenuHd *b = nullptr;
    const PiezaMenuHd *pieza = nullptr;
    for (int32_t i = 0; i < menu.cantidad_botones && !b; i++)
        for (int32_t k = 0; k < menu.botones[i].cantidad_piezas; k++) {
            const PiezaMenuHd &q = menu.botones[i].piezas[k];
            if (q.fila == fila && q.columna == columna && q.ancho == ancho && q.alto == alto) {
                b = &menu.botones[i], pieza = &q;
                break;
            }
        }
    // Sprites listed under "marcos" are dropped with nothing in their place; any other unmatched
    // sprite stays as the game drew it.
    if (!b) {
        for (int32_t i = 0; i < menu.cantidad_marcos; i++) {
            const MarcoMenuHd &m = menu.marcos[i];
            if (m.fila == fila && m.columna == columna && m.ancho == ancho && m.alto == alto) return 1;
        }
        return 0;
    }
    // Marked before the early return below, so a highlighted piece that arrives later in the frame
    // still counts for the filter.
    b->visto = t;
    if (pieza->elegida) b->visto_elegido = t;
    if (b->dibujado == t) return 1;  // one HD draw a frame, the other sprites only dropped
    b->dibujado = t;
    int32_t elegido;
    // The HD highlight runs ahead of the game's: a chosen extra turns the game's buttons off, and
    // a pending destination is lit while the game's cursor is still walking there.
    if (nav.extra_elegido >= 0) elegido = 0;
    else if (nav.destino >= 0) elegido = b == &menu.botones[nav.destino];
    else elegido = pieza->elegida != 0;
    // The sprite's shift from its place in the file is added to the button, so the image follows a
    // sliding menu. A piece filed at x 100 and drawn at 90, with cx 160 and width 100, puts the
    // image at 100 instead of 110.
    const float x = (float)((int32_t)p->x0 - pieza->x + b->cx - b->ancho / 2);
    const float y = (float)((int32_t)p->y0 - pieza->y + b->cy - b->alto / 2);
    int32_t alfa = 255;
    if (!p->cruda) {
        // Brightness becomes opacity, with 128 as full: a sprite darkened to 64 gives alpha 128,
        // so the image follows the game's colour fades. A raw texture has no tint to read and
        // stays at 255.
        int32_t m = (int32_t)std::max({p->r, p->g, p->b});
        alfa = m < 128 ? 2 * m : 255;
    }
    if (p->semitransparente) alfa = alfa * 3 / 5;
    menuhd_dibujar_boton(b, x, y, elegido, alfa);
    // Extras have no sprite of their own, so the first button of entries 5 to 10 drawn in a frame
    // brings them along with its alpha. They are placed from the drawing area, and marking them
    // seen makes them reachable for the filter.
    if (b->entrada >= 5 && marcas.ultimo_extras != t) {
        marcas.ultimo_extras = t;
        for (int32_t i = 0; i < menu.cantidad_botones; i++) {
            BotonMenuHd &e = menu.botones[i];
            if (!e.nombre[0]) continue;
            e.visto = t;
            menuhd_dibujar_boton(&e, (float)(e.cx - e.ancho / 2 + (int32_t)p->area_x),
                                 (float)(e.cy - e.alto / 2 + (int32_t)p->area_y), i == nav.extra_elegido, alfa);
        }
    }
    return 1;
}

// ---- The game's menu records ----

uint32_t menuhd_entrada(int32_t i) {
    if (i < 0 || i >= MENUHD_ENTRADAS || !mods_contexto) return 0;
    uint32_t d = bus_leer32(mods_contexto, MENUHD_PUNTEROS + 4u * (uint32_t)i);
    // Accepts only pointers from 0x80000000 to 0x801FFFFF, the console's 2 MB of main RAM;
    // anything else reads as no record.
    return (d & 0xFFE00000u) == 0x80000000u ? d : 0;
}

void menuhd_escribir_cursor(uint32_t registro, int32_t i, int32_t elegido) {
    if (!registro || !mods_contexto) return;
    // The byte holds twice the entry, plus 1 when it isn't chosen: entry 3 is 6 chosen and 7
    // otherwise.
    bus_escribir8(mods_contexto, registro + 105, (uint32_t)(2 * i + (elegido ? 0 : 1)));
    bus_escribir16(mods_contexto, registro + 8, bus_leer16(mods_contexto, registro + 8) & ~0x0010u);
}

// Both records are checked before the first write, so a failure returns 0 with the game's state
// untouched.
int32_t menuhd_mover_cursor(int32_t de, int32_t a) {
    uint32_t rde = menuhd_entrada(de), ra = menuhd_entrada(a);
    if (!rde || !ra) return 0;
    menuhd_escribir_cursor(rde, de, 0);
    bus_escribir8(mods_contexto, MENUHD_CURSOR, (uint32_t)a);
    menuhd_escribir_cursor(ra, a, 1);
    return 1;
}

// ---- Navigation ----

int32_t menuhd_boton_vecino(int32_t desde, uint16_t direccion, const int32_t *lista, int32_t n) {
    // a is the distance in the pressed direction and c the distance across it. Ahead, a button
    // must lie within c <= 2.5 * a, and the lowest 2 * c + a wins: going down from (160,100),
    // (160,140) scores 40 and beats (180,120) with 60. With nothing ahead it wraps to the farthest
    // button behind, if that is nearly in line. The 4-pixel margin keeps buttons of one row from
    // counting as above or below each other.
    if (desde < 0 || desde >= menu.cantidad_botones) return -1;
    const bool vertical = direccion == MENUHD_ARRIBA || direccion == MENUHD_ABAJO;
    const float s = direccion == MENUHD_ARRIBA || direccion == MENUHD_IZQUIERDA ? -1.0f : 1.0f;
    const BotonMenuHd &d = menu.botones[desde];
    float mejor = 1e9f, lejos = 0;
    int32_t adelante = -1, vuelta = -1;
    for (int32_t i = 0; i < n; i++) {
        int32_t k = lista[i];
        if (k == desde || k < 0 || k >= menu.cantidad_botones) continue;
        const BotonMenuHd &b = menu.botones[k];
        float a, c, banda;
        if (vertical) {
            a = (float)(b.cy - d.cy) * s, c = std::fabs((float)(b.cx - d.cx));
            banda = (float)(b.ancho + d.ancho) * 0.25f;
        } else {
            a = (float)(b.cx - d.cx) * s, c = std::fabs((float)(b.cy - d.cy));
            banda = (float)(b.alto + d.alto) * 0.25f;
        }
        if (a > 4 && a * 2.5f >= c) {
            float puntos = 2 * c + a;
            if (puntos < mejor) mejor = puntos, adelante = k;
        } else if (a < -4 && c <= banda && -a > lejos) {
            lejos = -a, vuelta = k;
        }
    }
    return adelante >= 0 ? adelante : vuelta;
}

uint16_t menuhd_filtro_mando(uint32_t puerto, uint16_t pad) {
    if (puerto != 0) return pad;
    const uint64_t t = ahora();
    if (!menu.activo || !marcas.navegar || !marcas.ultimo_visto || marcas.ultimo_visto + 4 < t) {
        // Kept current while the menu is away, so a direction already held when it returns isn't
        // taken as a new press.
        nav.direcciones_anteriores = pad & MENUHD_DIRECCIONES;
        nav.destino = -1;
        nav.cuadro = 0;
        // While the oracle is open the menu isn't tracked as seen, so the chosen extra is kept to
        // be there when it closes. Otherwise it is forgotten after 30 unseen frames.
        if (!menuhd_oraculo.abierto() && marcas.ultimo_visto + 30 < t) {
            nav.extra_elegido = -1;
            nav.pad_anterior = pad;
            return pad;
        }
        if (nav.extra_elegido >= 0 && menu.activo && marcas.navegar && !menuhd_oraculo.abierto()) {
            // The chosen extra outlives the menu's last frame a little: CONFIRM is still its.
            if (presionada(pad, MENUHD_CONFIRMAR)) {
                REG(2, "menú HD: ✕ con «%s» elegido y el menú sin dibujar hace %llu cuadros: lo abre el motor",
                    menu.botones[nav.extra_elegido].nombre, (unsigned long long)(t - marcas.ultimo_visto));
                if (es_oraculo(nav.extra_elegido)) menuhd_oraculo.abrir();
            }
            nav.pad_anterior = pad;
            return (uint16_t)(pad & ~MENUHD_CONFIRMAR);
        }
        nav.pad_anterior = pad;
        return pad;
    }
    // Further calls in the same frame get the same treatment of the pad without advancing the
    // repeat counter or the walk.
    if (nav.cuadro == t) return respuesta(pad);
    nav.cuadro = t;

    const uint16_t d = pad & MENUHD_DIRECCIONES;
    uint16_t nuevas = d & (uint16_t)~nav.direcciones_anteriores;
    if (d && d == nav.direcciones_anteriores) {
        nav.repeticion++;
        // A held direction repeats 18 frames after the press and then every 7: at 18, 25, 32 and
        // so on.
        if (nav.repeticion >= 18 && (nav.repeticion - 18) % 7 == 0) nuevas = d;
    } else {
        nav.repeticion = 0;
    }
    nav.direcciones_anteriores = d;

    // Collects the buttons seen within 2 frames of the menu's last sprite and finds h, the one
    // highlighted most recently. Two highlighted in the same frame leave h at -1, and no move
    // starts until one of them stands out.
    int32_t visibles[MENUHD_BOTONES], nv = 0, h = -1;
    uint64_t mas_reciente = 0;
    bool empate = false;
    for (int32_t i = 0; i < menu.cantidad_botones; i++) {
        const BotonMenuHd &b = menu.botones[i];
        if (!b.visto || b.visto + 2 < marcas.ultimo_visto) continue;
        visibles[nv++] = i;
        if (!b.visto_elegido || b.visto_elegido + 2 < marcas.ultimo_visto) continue;
        if (b.visto_elegido > mas_reciente) mas_reciente = b.visto_elegido, h = i, empate = false;
        else if (b.visto_elegido == mas_reciente) empate = true;
    }
    if (empate) h = -1;
    const int32_t cursor = mods_contexto ? (int32_t)bus_leer8(mods_contexto, MENUHD_CURSOR) : -1;
    // The cursor byte is trusted for jumps only when it names the button seen highlighted;
    // otherwise the game may be in another state and its records aren't written.
    const bool acuerdo = h >= 0 && menu.botones[h].entrada >= 0 && menu.botones[h].entrada == cursor;

    // With fewer than two buttons, or with the game's busy word set, the pad goes through whole
    // and pending moves are cancelled.
    if (nv < 2 || (acuerdo && mods_contexto && bus_leer32(mods_contexto, MENUHD_OCUPADO) != 0)) {
        nav.pasar = 1;
        nav.destino = nav.extra_elegido = -1;
        nav.pad_anterior = pad;
        return pad;
    }
    nav.pasar = 0;
    bool extra_visible = false;
    for (int32_t i = 0; i < nv; i++) extra_visible |= nav.extra_elegido >= 0 && visibles[i] == nav.extra_elegido;
    if (extra_visible) {
        if (presionada(pad, MENUHD_CONFIRMAR) && es_oraculo(nav.extra_elegido)) menuhd_oraculo.abrir();
    } else {
        nav.extra_elegido = -1;
        if (presionada(pad, MENUHD_CONFIRMAR))
            REG(2, "menú HD: ✕ al juego con su cursor en %d (elegido a la vista %d)", cursor, h);
    }
    nav.pad_anterior = pad;

    uint16_t dir = 0;
    for (uint16_t b : {MENUHD_ARRIBA, MENUHD_ABAJO, MENUHD_IZQUIERDA, MENUHD_DERECHA})
        if (!dir && (nuevas & b)) dir = b;
    if (dir && h >= 0) {
        // Starts from where the player sees the highlight, so quick presses chain from the pending
        // destination without waiting for the game's cursor.
        const int32_t desde = nav.extra_elegido >= 0 ? nav.extra_elegido : nav.destino >= 0 ? nav.destino : h;
        const int32_t n = menuhd_boton_vecino(desde, dir, visibles, nv);
        traza("menú HD: cuadro %llu palanca %d: elegido %d → %d", (unsigned long long)t, dir, h, n);
        if (n >= 0 && !es_extra(n) && !(nav.extra_elegido >= 0 && n == h)) {
            nav.extra_elegido = -1;
            // Only a fresh walk restarts the time limit and clears the step wait; a changed
            // destination inherits both.
            if (nav.destino < 0) nav.cuadro_destino = t, nav.cuadro_paso = 0;
            nav.destino = n == h ? -1 : n;
            const int32_t e = nav.destino >= 0 ? menu.botones[nav.destino].entrada : -1;
            // Going from entry 0 to 4 writes the cursor to 3 and leaves one step down; going from
            // 3 to 0 writes 1 and leaves one step up. That last real step lets the game do its own
            // highlight change.
            if (acuerdo && e >= 0 && (e < 5) == (cursor < 5) && std::abs(e - cursor) >= 2) {
                // Far in the same menu: jump next to it, one step does the rest.
                const bool primera = e == 0 || e == 5;
                if (menuhd_mover_cursor(cursor, primera ? e + 1 : e - 1)) {
                    nav.cuadro_paso = t, nav.desde_paso = h;
                    nav.paso = primera ? MENUHD_ARRIBA : MENUHD_ABAJO;
                    traza("menú HD: cuadro %llu salto %d → %d (un paso %s)", (unsigned long long)t, cursor, e,
                          nombre_paso(nav.paso));
                }
            }
        } else if (n >= 0) {
            nav.destino = -1;
            nav.extra_elegido = es_extra(n) ? n : -1;
            if (acuerdo) {
                // The game's highlight goes away and is walked back, so its own look is reset.
                const int32_t k = cursor == 4 || cursor == 10 ? cursor - 1 : cursor + 1;
                if (menuhd_mover_cursor(cursor, k)) {
                    nav.destino = h;
                    nav.cuadro_destino = nav.cuadro_paso = t;
                    nav.desde_paso = h;
                    nav.paso = k == cursor - 1 ? MENUHD_ABAJO : MENUHD_ARRIBA;
                }
            }
        }
    }

    nav.inyectado = 0;
    if (nav.destino >= 0) {
        if (h != nav.destino && t <= nav.cuadro_destino + 120) {
            // Steps are at least 4 frames apart. If the highlight hasn't left where the last step
            // began, the next try waits for 14, so a slow reaction isn't answered with a double
            // step.
            const bool espera =
                nav.cuadro_paso && (t - nav.cuadro_paso < 4 || (h == nav.desde_paso && t - nav.cuadro_paso < 14));
            if (h >= 0 && !espera) {
                const BotonMenuHd &a = menu.botones[nav.destino], &b = menu.botones[h];
                // In one row, the button further right counts as lower in the game's order, so it
                // too is reached with a step down.
                const bool abajo = a.centro_y > b.centro_y || (a.centro_y == b.centro_y && a.centro_x > b.centro_x);
                nav.paso = abajo ? MENUHD_ABAJO : MENUHD_ARRIBA;
                nav.cuadro_paso = t, nav.desde_paso = h;
                traza("menú HD: cuadro %llu paso %s (elegido %d → %d)", (unsigned long long)t, nombre_paso(nav.paso),
                      h, nav.destino);
            }
        } else {
            traza("menú HD: cuadro %llu llegó a %d", (unsigned long long)t, h);
            // The walk ends here on arrival and also when its 120 frames run out, so the real pad
            // isn't overridden by steps forever.
            nav.destino = -1;
        }
    }
    // The step is held for two frames and then released; with the 4-frame spacing the game sees
    // each one as a separate press.
    if (nav.cuadro_paso && t - nav.cuadro_paso < 2) nav.inyectado = nav.paso;
    return respuesta(pad);
}

// ---- Getting past the title ----

int32_t menuhd_pulsar_start(int32_t *contador) {
    // Bit 0x80 tells that the start menu is open, and is tested before any press so that no START
    // reaches an open menu.
    if (mods_contexto && (bus_leer8(mods_contexto, MENUHD_INICIO) & 0x80)) return 1;
    // A press goes out when the counter is 0, 60, 120 and so on. The caller's counter carries the
    // progress between calls; once it passes 900 the function answers 1 anyway, so the waiting
    // feature isn't stuck.
    if (*contador % 60 == 0) entrada_inyectar(0x0008, 4);
    *contador += 1;
    if (*contador <= 900) return 0;
    REG(1, "portada: el menú de inicio no se abrió con START; sigo igual");
    return 1;
}

const MenuHd &menuhd_diseno(void) { return menu; }
// This and the marks below are references to the live state: a caller's write changes the next
// filter or draw call.
NavegacionMenuHd &menuhd_navegacion(void) { return nav; }
MarcasMenuHd &menuhd_marcas(void) { return marcas; }
