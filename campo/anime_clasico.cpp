// Draw-hook slot 2 with the anime cards off: while the Oracle's per-copy effects are in
// force, the game's own card pictures are found (hand frames, field pictures, the
// panel's big card) and the effect marks are laid over them. The hook never hides a
// primitive: it answers 0 for every one.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "campo/anime.h"
#include "campo/campo.h"
#include "campo/marcas_oraculo.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"

namespace {

constexpr int32_t MARCAS_MAX = 8, AVISOS_MAX = 12, ESTABLES = 32;
constexpr uint32_t DIR_CURSOR_FASE4 = 0x800E9F3B, DIR_CURSOR = 0x800E9F57, DIR_CURSOR_MANO = 0x800E9F1E;
constexpr uint32_t DIR_BYTES_VISTA = 0x800F2858;

struct MarcaCartaAnime {
    int32_t gemas, alfa, tipo;
    uint32_t listo;
    int32_t x0, y0, x1, y1;
    uint32_t colores[3];
    IdImagenHd aura;
    float x[4], y[4];
    float sub[4];
    float k, dx, dy;
};

struct AvisoClasico {
    int32_t casilla;
    uint32_t atras;
    float x[4], y[4], sub[4];
};

struct Estable {
    float x, y;
    int32_t casilla;
    uint64_t desde, visto;
};

struct EstadoClasico {
    uint64_t cuadro;  // frame of the last call (+1)
    MarcaCartaAnime marcas[MARCAS_MAX];
    int32_t cantidad;
    AvisoClasico avisos[AVISOS_MAX];
    int32_t cantidad_avisos;
    uint64_t cuadro_avisos;
    Estable estables[ESTABLES];
    // The field box: this frame's and the previous one, with the cursor read with it.
    float caja[4], previa[4];
    uint64_t cuadro_caja, cuadro_previa, movida;
    int32_t columna, fila;
    uint8_t bytes[24];
    uint64_t cambio_bytes;
    bool resultado;
    float resultado_x, resultado_y;
    uint32_t elevadas;  // hand positions raised this frame (bits)
};
EstadoClasico cl{};

bool reciente(uint64_t sello, uint64_t cuadros) { return anime_reciente(sello, cuadros); }
uint64_t ahora(void) { return anime_sello_ahora(); }
uint8_t leer8(uint32_t dir) { return mods_contexto ? bus_leer8(mods_contexto, dir) : 0; }

void primera_llamada(void) {
    cl.cantidad = 0;
    cl.resultado = false;
    cl.elevadas = 0;
    anime_mapear_campo();
    uint8_t b[24];
    for (int i = 0; i < 24; i++) b[i] = leer8(DIR_BYTES_VISTA + (uint32_t)i);
    if (memcmp(b, cl.bytes, sizeof b) != 0) {
        memcpy(cl.bytes, b, sizeof b);
        cl.cambio_bytes = ahora();
    }
}

void caja_campo(const PrimitivaDescrita *p) {
    anime_sellos().campo = ahora();
    float x0 = (float)p->x0 - (float)p->area_x, y0 = (float)p->y0 - (float)p->area_y;
    float x1 = (float)p->x1 - (float)p->area_x, y1 = (float)p->y1 - (float)p->area_y;
    if (cl.cuadro_caja == ahora()) {
        cl.caja[0] = std::min(cl.caja[0], x0), cl.caja[1] = std::min(cl.caja[1], y0);
        cl.caja[2] = std::max(cl.caja[2], x1), cl.caja[3] = std::max(cl.caja[3], y1);
        return;
    }
    // First picture of a new frame: the box drawn before becomes the previous one.
    if (cl.cuadro_caja) {
        int32_t fase = mods_contexto ? duelo_fase(mods_contexto) & 0xFF : 0;
        uint32_t dir = fase == 4 ? DIR_CURSOR_FASE4 : DIR_CURSOR;
        int32_t columna = leer8(dir), fila = leer8(dir + 1);
        float cx = (cl.caja[0] + cl.caja[2]) / 2, cy = (cl.caja[1] + cl.caja[3]) / 2;
        float px = (cl.previa[0] + cl.previa[2]) / 2, py = (cl.previa[1] + cl.previa[3]) / 2;
        if (cl.cuadro_previa &&
            (columna != cl.columna || fila != cl.fila || std::fabs(cx - px) > 1 || std::fabs(cy - py) > 1))
            cl.movida = ahora();
        memcpy(cl.previa, cl.caja, sizeof cl.caja);
        cl.cuadro_previa = cl.cuadro_caja;
        cl.columna = columna, cl.fila = fila;
    }
    cl.caja[0] = x0, cl.caja[1] = y0, cl.caja[2] = x1, cl.caja[3] = y1;
    cl.cuadro_caja = ahora();
}

bool es_foto_de(const MarcaCartaAnime &m, const PrimitivaDescrita *p) {
    if ((int32_t)p->x0 < m.x0 - 2 || (int32_t)p->y0 < m.y0 - 2 || (int32_t)p->x1 > m.x1 + 2 ||
        (int32_t)p->y1 > m.y1 + 2)
        return false;
    int32_t w = (int32_t)(p->u_max - p->u_min) + 1, h = (int32_t)(p->v_max - p->v_min) + 1;
    if (m.tipo == 2) return w >= 100 && w <= 102 && h >= 94 && h <= 96;
    return p->texturada && p->pagina_x == 896 && p->pagina_y == 0 && w >= 38 && h >= 30;
}

void encolar(const MarcaCartaAnime &m) {
    if (cl.cantidad < MARCAS_MAX) cl.marcas[cl.cantidad++] = m;
}

// The big card of the panel: its aura now, its gems once its picture is drawn.
void carta_del_panel(const PrimitivaDescrita *p) {
    // The big card comes in several pieces: its marks go with the first one.
    if (cl.resultado) return;
    cl.resultado = true;
    cl.resultado_x = (float)(int32_t)p->x[0] - (float)p->u_min;
    cl.resultado_y = (float)(int32_t)p->y[0] - (float)p->v_min;
    int32_t s = oraculo_casilla_cursor();
    if (s < 0) return;
    float X = cl.resultado_x, Y = cl.resultado_y;
    float x[4] = {X, X + 128, X, X + 128}, y[4] = {Y, Y, Y + 192, Y + 192};
    float dx, dy;
    oraculo_desplazamiento_insignia(1, &dx, &dy);
    float fx = dx / 128, fy = dy / 192;
    MarcaCartaAnime m{};
    m.gemas = (int32_t)anime_marcas_oraculo(s, x, y, fx, fy, fx + 144.0f / 128, fy + 200.0f / 192, 255, m.colores);
    if (m.gemas < 1) return;
    m.alfa = 255, m.tipo = 2;
    m.x0 = (int32_t)X, m.y0 = (int32_t)Y, m.x1 = (int32_t)X + 144, m.y1 = (int32_t)Y + 200;
    memcpy(m.x, x, sizeof x), memcpy(m.y, y, sizeof y);
    m.sub[2] = m.sub[3] = 1;
    m.k = 2.0f / 3;
    encolar(m);
}

// Slot of a hand frame in the hand view; -1 none.
int32_t casilla_mano(const PrimitivaDescrita *p, const float x[4], const float y[4]) {
    float x0 = std::min({x[0], x[1], x[2], x[3]}), y0 = std::min({y[0], y[1], y[2], y[3]});
    float x1 = std::max({x[0], x[1], x[2], x[3]}), y1 = std::max({y[0], y[1], y[2], y[3]});
    bool recta = std::fabs(x[0] - x[2]) <= 1.5f && std::fabs(y[0] - y[1]) <= 1.5f;
    if (recta && std::fabs(x1 - x0 - 52) <= 5 && std::fabs(y1 - y0 - 60) <= 5) {
        int32_t pos = std::clamp((int32_t)std::lround((x0 - 14) / 60), 0, 4);
        float dy = y0 - 146;
        if (std::fabs(x0 - (14 + 60.0f * (float)pos)) <= 3 && dy > -14 && dy < 70) {
            bool alzada = dy > -9 && dy < -1;
            if (alzada) cl.elevadas |= 1u << pos;
            return alzada && anime_fusionando() ? -1 : pos;
        }
    }
    (void)p;
    if (reciente(anime_sellos().campo, 12) || anime_fusionando()) return -1;
    int32_t cursor = leer8(DIR_CURSOR_MANO);
    return cursor < 5 && y0 < 140 ? cursor : -1;
}

// Slot of a field card through the field-view grid; -2 when the grid does not apply.
int32_t casilla_rejilla(const PrimitivaDescrita *p) {
    if (!reciente(anime_sellos().campo, 12) || !cl.cuadro_previa || ahora() - cl.cuadro_previa > 12 ||
        reciente(cl.movida, 6) || cl.columna > 4 || cl.fila >= 4)
        return -2;
    float cx = ((float)p->x0 + (float)p->x1) / 2 - (float)p->area_x;
    float cy = ((float)p->y0 + (float)p->y1) / 2 - (float)p->area_y;
    float gx = (cx - (cl.previa[0] + cl.previa[2]) / 2) / 62.6f, gy = (cy - (cl.previa[1] + cl.previa[3]) / 2) / 61.5f;
    if (std::fabs(gx - std::round(gx)) > 0.3f || std::fabs(gy - std::round(gy)) > 0.3f) return -1;
    int32_t columna = cl.columna + (int32_t)std::lround(gx), fila = cl.fila + (int32_t)std::lround(gy);
    // Only columns 0..4 name a slot: one step left of column 0 would reach another zone.
    if (columna < 0 || columna > 4 || fila < 0 || fila > 3) return -1;
    const int32_t base[4] = {29, 24, 5, 10};
    return fila < 2 ? base[fila] - columna : base[fila] + columna;
}

// True when the field slot has stayed under this picture for six frames.
bool estable(int32_t casilla, const PrimitivaDescrita *p) {
    float cx = ((float)p->x0 + (float)p->x1) / 2, cy = ((float)p->y0 + (float)p->y1) / 2;
    uint64_t t = ahora();
    Estable *e = nullptr;
    for (Estable &c : cl.estables)
        if (c.visto && t - c.visto <= 2 && std::fabs(c.x - cx) <= 4 && std::fabs(c.y - cy) <= 4) {
            e = &c;
            break;
        }
    if (!e) {
        e = &cl.estables[0];
        for (Estable &c : cl.estables)
            if (c.visto < e->visto) e = &c;
        *e = Estable{cx, cy, casilla, t, t};
    } else if (e->casilla != casilla) {
        e->casilla = casilla, e->desde = t;
    }
    e->x = cx, e->y = cy, e->visto = t;
    return t - e->desde >= 6 && !reciente(cl.cambio_bytes, 8);
}

void anotar_aviso(int32_t casilla, bool atras, const float x[4], const float y[4], const float sub[4]) {
    if (cl.cuadro_avisos != ahora()) cl.cantidad_avisos = 0, cl.cuadro_avisos = ahora();
    int32_t bono;
    if (!efectos_aviso_casilla(casilla, nullptr) && efectos_bono_reciente(casilla, &bono) < 0 &&
        efectos_marca_reciente(casilla) < 0)
        return;
    for (int32_t i = 0; i < cl.cantidad_avisos; i++)
        if (cl.avisos[i].casilla == casilla) return;
    if (cl.cantidad_avisos >= AVISOS_MAX) return;
    AvisoClasico &a = cl.avisos[cl.cantidad_avisos++];
    a.casilla = casilla, a.atras = atras;
    memcpy(a.x, x, sizeof a.x), memcpy(a.y, y, sizeof a.y), memcpy(a.sub, sub, sizeof a.sub);
}

}  // namespace

uint32_t anime_gancho_clasico(PrimitivaDescrita *p, void *) {
    if (!oraculo_activo()) return 0;
    if (cl.cuadro != ahora()) {
        cl.cuadro = ahora();
        primera_llamada();
    }
    SellosAnime &sellos = anime_sellos();
    if (anime_es_marca_vista(p)) sellos.vista = sellos.mano = ahora();
    if (!reciente(sellos.vista, 60)) return 0;
    if (anime_es_foto_campo(p)) caja_campo(p);
    if (cl.cantidad) {
        anime_dibujar_marcas(false);
        for (int32_t i = 0; i < cl.cantidad; i++)
            if (!cl.marcas[i].listo && es_foto_de(cl.marcas[i], p)) cl.marcas[i].listo = 1;
    }
    if (anime_es_resultado(p)) {
        carta_del_panel(p);
        return 0;
    }
    bool marco = anime_es_marco_mano(p), lejos = anime_es_miniatura(p), dorso = anime_es_dorso_chico(p);
    if (!marco && !lejos && !dorso) return 0;
    float x[4], y[4], w, h;
    if (!anime_quad_primitiva(p, x, y, &w, &h)) return 0;

    int32_t casilla = -1;
    bool rival = anime_turno_rival();
    int32_t entrada = lejos ? anime_buscar_campo(p) : -1;  // a picture's centre is always noted
    if (anime_vista_mano() && !rival) {
        casilla = casilla_mano(p, x, y);
    } else {
        int32_t r = rival ? -2 : casilla_rejilla(p);
        if (r != -2) {
            casilla = r;
        } else if (entrada >= 0 && !reciente(sellos.campo, 12)) {
            int32_t n;
            casilla = (int32_t)anime_mapa_campo(&n)[entrada].casilla;
        }
    }
    uint32_t colores[3] = {0, 0, 0}, principal = 0;
    if (anime_ajustes.traza && mods_cuadro_contador % 30 == 0 && 2 <= registro_nivel)
        registro_escribir(2, "anime",
                          "clásica: %s (%d,%d) área (%d,%d) casilla %d · mira %d,%d c%d f%d visto %llu vista %d · "
                          "oráculo %d",
                          marco ? "marco" : lejos ? "lejos" : "dorso", (int)(p->x0 - p->area_x),
                          (int)(p->y0 - p->area_y), (int)p->area_x, (int)p->area_y, (int)casilla, (int)cl.previa[0],
                          (int)cl.previa[1], (int)cl.columna, (int)cl.fila, (unsigned long long)cl.cuadro_previa,
                          (int)reciente(sellos.campo, 12),
                          casilla >= 0 ? (int)oraculo_colores_casilla(casilla, colores, &principal) : 0);
    if (casilla < 0 || casilla >= 30) return 0;
    if (casilla >= 5 && !estable(casilla, p)) return 0;

    float sub[4] = {0, 0, 12.0f / 13, 14.0f / 15};
    if (std::fabs(w - 52) <= 1.5f && std::fabs(h - 60) <= 1.5f) {
        const float s[4] = {2.0f / 52, 2.0f / 60, 50.0f / 52, 58.0f / 60};
        memcpy(sub, s, sizeof sub);
    } else if (std::fabs(w - 56) <= 1.5f && std::fabs(h - 64) <= 1.5f) {
        const float s[4] = {2.0f / 56, 2.0f / 64, 50.0f / 56, 58.0f / 64};
        memcpy(sub, s, sizeof sub);
    }
    float dx, dy;
    oraculo_desplazamiento_insignia(0, &dx, &dy);
    float fx = dx / w, fy = dy / h;
    for (int i = 0; i < 4; i++) x[i] += (float)p->area_x, y[i] += (float)p->area_y;
    MarcaCartaAnime m{};
    m.gemas = (int32_t)anime_marcas_oraculo(casilla, x, y, sub[0] + fx, sub[1] + fy, sub[2] + fx, sub[3] + fy, 255,
                                            m.colores);
    if (m.gemas && oraculo_colores_casilla(casilla, colores, &principal)) m.aura = oraculo_lienzo_brillo(principal);
    if ((!dorso && m.gemas) || m.aura) {
        if (dorso) m.gemas = 0;
        m.alfa = 255, m.tipo = marco ? 1 : 0, m.listo = !marco;
        m.x0 = (int32_t)p->x0, m.y0 = (int32_t)p->y0, m.x1 = (int32_t)p->x1, m.y1 = (int32_t)p->y1;
        memcpy(m.x, x, sizeof x), memcpy(m.y, y, sizeof y), memcpy(m.sub, sub, sizeof sub);
        m.k = 6.0f / 7, m.dx = fx, m.dy = fy;
        encolar(m);
    }
    if (casilla >= 5) anotar_aviso(casilla, dorso, x, y, sub);
    return 0;
}

void anime_dibujar_marcas(bool todas) {
    int32_t quedan = 0;
    for (int32_t i = 0; i < cl.cantidad; i++) {
        const MarcaCartaAnime &m = cl.marcas[i];
        if (!todas && !m.listo) {
            cl.marcas[quedan++] = m;
            continue;
        }
        float ws = m.sub[2] - m.sub[0], ht = m.sub[3] - m.sub[1];
        float sub[4] = {m.sub[0] + m.dx, m.sub[1] + m.dy, m.sub[2] + m.dx, m.sub[3] + m.dy};
        if (m.aura) {
            float q = (float)(std::sin((double)mods_cuadro_contador * 0.085) * 0.5 + 0.5);
            anime_dibujar_quad(m.x, m.y, m.aura, 0, 0, 1, 1, sub[0] - 0.15f * ws, sub[1] - 0.15f * ht,
                               sub[2] + 0.15f * ws, sub[3] + 0.15f * ht, 210, (int32_t)(q * 110 + 70));
        }
        if (m.tipo == 2) anime_gemas_malla((uint32_t)m.gemas, m.colores, m.x, m.y, sub, m.k, m.alfa);
        else anime_gemas_fila((uint32_t)m.gemas, m.colores, m.x, m.y, sub, m.k, m.alfa);
    }
    cl.cantidad = quedan;
}

void anime_fin_cuadro_clasico(void) {
    if (!anime_ajustes.activo && cl.cuadro == ahora()) {
        anime_dibujar_marcas(true);
        if (cl.cuadro_avisos == ahora())
            for (int32_t i = 0; i < cl.cantidad_avisos; i++) {
                const AvisoClasico &a = cl.avisos[i];
                anime_dibujar_avisos(a.casilla, a.x, a.y, a.sub, 6.0f / 7, a.atras != 0);
            }
    }
    cl.cantidad = 0;
    cl.cantidad_avisos = 0;
}

void anime_reiniciar_clasico(void) { cl = EstadoClasico{}; }
