// Hiding the game's 2D field under the 3D one (draw slot 3). Every primitive the
// game draws passes here: the game's flat field is dropped, what the player must still
// see (the hand and its cursor in the player's turn, menus, windows, text) passes. The
// same handler stamps when the game draws its field textures and when a window covers
// the field, and forgets the per-duel display state while the field is not shown.
//
// The rules follow the game's fixed VRAM layout: texture pages by their VRAM x and y,
// CLUTs by their VRAM position. Pages (640, 256) and (704, 256) hold the field's
// textures; (768, 256) the card panel; (704, 0) and (896, 256) with CLUT row 241 the
// corner panels.
#include "campo/campo_estado.h"
#include "mods/duelo.h"
#include "mods/mods.h"

static bool pagina(const PrimitivaDescrita *p, uint32_t x, uint32_t y) {
    return p->texturada && p->pagina_x == x && p->pagina_y == y;
}
static bool texturas_campo(const PrimitivaDescrita *p) { return pagina(p, 640, 256) || pagina(p, 704, 256); }

// What is forgotten every primitive of a frame without the field.
static uint32_t reiniciar(const PrimitivaDescrita *p) {
    campo.puesto_cargado = 0;  // the next duel's seat, valid or not, differs: its portraits are looked up
    campo.puesto_fijado = 0;
    campo_rotulos_olvidar();
    campo_fusiones_olvidar();
    if (campo.triangulos_usados) {
        hd_triangulos_vaciar();
        campo.triangulos_usados = 0;
    }
    // The field textures never flash before the field is shown.
    int32_t fase = campo_fase();
    if (campo.activo && campo_modo() == MODO_DUELO && (fase == 0 || fase == 1) && texturas_campo(p)) return 1;
    return 0;
}

uint32_t campo_gancho_dibujo(PrimitivaDescrita *p, void *) {
    uint64_t ahora = mods_cuadro_contador;
    if (texturas_campo(p)) campo.ultimo_cuadro_texturas = ahora;
    if (!campo_visible()) return reiniciar(p);
    if (p->area_y >= 256 || p->area_x >= 640) return 0;  // not the displayed screen

    int32_t fase = campo_fase();
    bool rival = campo_turno() != 0;
    int32_t rx0 = (int32_t)p->x0 - (int32_t)p->area_x, rx1 = (int32_t)p->x1 - (int32_t)p->area_x;
    int32_t ry0 = (int32_t)p->y0 - (int32_t)p->area_y, ry1 = (int32_t)p->y1 - (int32_t)p->area_y;
    bool panel = pagina(p, 768, 256);

    if (fase == FASE_ACCION) campo.ultimo_cuadro_vista = ahora;
    bool vista_reciente = campo.ultimo_cuadro_vista && ahora < campo.ultimo_cuadro_vista + 90;

    if ((fase == 7 || fase == 8) && (anime_fusionando() || rival)) {
        if (fase == 7) return 1;
        if (panel) return 1;
    }
    if (!vista_reciente) {
        if (fase != FASE_ACCION && !p->texturada && p->semitransparente && p->modo_mezcla == 2 && p->r >= 160 &&
            rx1 - rx0 >= 300 && ry1 - ry0 >= 200)
            campo.ultimo_cuadro_ventana = ahora;
        if (panel && (fase == 4 || fase == 5)) campo.ultimo_cuadro_ventana = ahora;
    }
    if (campo.ultimo_cuadro_ventana && ahora <= campo.ultimo_cuadro_ventana + 2 && fase != FASE_ACCION)
        return texturas_campo(p) ? 1 : 0;

    if (p->texturada) {
        if (texturas_campo(p)) return 1;
        if (p->semitransparente && pagina(p, 320, 256)) return 1;
        if (pagina(p, 704, 0) || (pagina(p, 896, 256) && p->clut_y == 241)) {
            if ((rx0 >= 232 && ry1 <= 64) || (rx1 <= 76 && ry1 <= 54)) return 1;
        }
    }

    if (fase < 2 || fase > 10) return 0;
    if (pagina(p, 960, 256) && p->clut_x == 256 && p->clut_y == 240) return 1;
    if (fase == FASE_ACCION) return 1;
    if (!p->texturada && rx1 - rx0 >= 200 && ry1 - ry0 >= 150) return 1;
    if (panel) campo.ultimo_cuadro_panel = ahora;
    if (campo.ultimo_cuadro_panel && ahora <= campo.ultimo_cuadro_panel + 1) return 0;
    if (fase == 7 || fase == 8) {
        if (rival) return 1;
        if (fase == 7 && anime_fusionando()) return 1;
        if (p->texturada) {
            if (pagina(p, 896, 0)) return 1;
            if ((panel || pagina(p, 896, 256)) && !(p->clut_x == 256 && p->clut_y == 241)) return 1;
            if (pagina(p, 896, 256) && ry1 <= 100 && rx0 >= 120 && rx1 <= 200) return 1;
            if (pagina(p, 704, 0) && p->clut_y >= 248 && p->clut_y <= 251 && ry1 <= 100) return 1;
        }
    }
    if (fase == 7 && p->texturada) {
        if (pagina(p, 896, 256) && (ry1 <= 140 || p->clut_y == 241)) return 1;
        if (pagina(p, 704, 0) && p->clut_y >= 248 && p->clut_y <= 251) return 1;
    }
    if (fase == 8) return rx1 <= 76 && ry1 <= 54 ? 0 : 1;
    if (ry0 >= 210) return 1;
    if (ry1 >= 150) return rival ? 1 : 0;
    return 1;
}
