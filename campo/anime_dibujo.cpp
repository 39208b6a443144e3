// Draw-hook slot 2 with the anime cards on: the primitives that tell which duel screen
// shows, the game's card pictures and hand-tray pieces hidden, and the anime faces
// queued over the game's small field pictures; the duel-slot mapping those pictures
// are paired with.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "campo/anime.h"
#include "campo/campo.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "nucleo/bus.h"

namespace {

constexpr int32_t CAMPO_MAX = 24;

struct Punto {
    float x, y;
};

struct EstadoDibujo {
    uint64_t cuadro_mapa;  // frame of the last field mapping, 0 = never
    EntradaCampoAnime mapa[CAMPO_MAX];
    int32_t cantidad_mapa;
    Punto puntos[CAMPO_MAX];
    int32_t cantidad_puntos;
    SellosAnime sellos;
    uint64_t cuadro_vista_mano;
    bool vista_mano;
    float caja_x0, caja_x1, caja_y1;
    uint64_t cuadro_caja;
    IdImagenHd puntero;
    int32_t puntero_u, puntero_v, puntero_clut_x, puntero_clut_y;
    // The big card panel's card: where its texture starts on the screen.
    bool resultado;
    uint64_t cuadro_resultado;
    float resultado_area_x, resultado_x, resultado_y;
};
EstadoDibujo dib = {0, {}, 0, {}, 0, {}, 0, false, 0, 0, 0, 0, 0, -1, -1, -1, -1, false, 0, 0, 0, 0};

bool reciente(uint64_t sello, uint64_t cuadros) { return anime_reciente(sello, cuadros); }

int fase(void) { return mods_contexto ? duelo_fase(mods_contexto) : 0; }

int comparar_punto(const void *a, const void *b) {
    const Punto *p = (const Punto *)a, *q = (const Punto *)b;
    if (p->y != q->y) return p->y < q->y ? -1 : 1;
    return p->x < q->x ? -1 : p->x > q->x ? 1 : 0;
}
int comparar_x(const void *a, const void *b) {
    float x = ((const Punto *)a)->x, y = ((const Punto *)b)->x;
    return x < y ? -1 : x > y ? 1 : 0;
}
bool rival_orden;
int comparar_casilla(const void *a, const void *b) {
    const EntradaCampoAnime *p = (const EntradaCampoAnime *)a, *q = (const EntradaCampoAnime *)b;
    int s = rival_orden ? -1 : 1;
    if (p->y != q->y) return p->y > q->y ? -s : s;
    if (p->x != q->x) return p->x < q->x ? -s : s;
    return 0;
}

void bbox_centro(const PrimitivaDescrita *p, float *x, float *y) {
    *x = ((float)p->x0 + (float)p->x1) / 2 - (float)p->area_x;
    *y = ((float)p->y0 + (float)p->y1) / 2 - (float)p->area_y;
}


}  // namespace

// ---- Field mapping ----

void anime_mapear_campo(void) {
    dib.cantidad_mapa = 0;
    EntradaCampoAnime casillas[20];
    int32_t n = 0;
    CpuContexto *ctx = mods_contexto;
    for (int lado = 0; ctx && lado < 2; lado++)
        for (int k = CASILLA_MONSTRUOS; k < CASILLA_MONSTRUOS + 2 * ZONAS_POR_FILA; k++) {
            int s = lado * CASILLAS_POR_LADO + k;
            uint32_t banderas = (uint32_t)duelo_casilla(ctx, s, CASILLA_BANDERAS);
            uint32_t objeto = (uint32_t)duelo_casilla(ctx, s, CASILLA_OBJETO);
            int32_t carta = duelo_casilla(ctx, s, CASILLA_CARTA);
            if (!(banderas & BANDERA_PRESENTE) || (banderas & BANDERA_BOCA_ABAJO)) continue;
            if (objeto < OBJETO_MINIMO || objeto > OBJETO_MAXIMO || carta < 1 || carta > ANIME_CARTAS) continue;
            int32_t bono = (int16_t)duelo_casilla(ctx, s, CASILLA_BONO) + (int16_t)duelo_casilla(ctx, s, CASILLA_BONO2);
            int32_t atk = (int16_t)duelo_casilla(ctx, s, CASILLA_ATK) + bono;
            int32_t def = (int16_t)duelo_casilla(ctx, s, CASILLA_DEF) + bono;
            EntradaCampoAnime &e = casillas[n++];
            e.x = (float)(int16_t)bus_leer16(ctx, objeto + OBJETO_X);
            e.y = (float)(int16_t)bus_leer16(ctx, objeto + OBJETO_Y);
            e.carta = (uint32_t)carta;
            e.atk = (uint32_t)std::max(0, atk);
            e.def = (uint32_t)std::max(0, def);
            e.casilla = (uint32_t)s;
        }
    rival_orden = anime_turno_rival();
    qsort(casillas, (size_t)n, sizeof casillas[0], comparar_casilla);
    Punto puntos[CAMPO_MAX];
    int32_t m = dib.cantidad_puntos;
    memcpy(puntos, dib.puntos, sizeof puntos[0] * (size_t)m);
    dib.cantidad_puntos = 0;
    qsort(puntos, (size_t)m, sizeof puntos[0], comparar_punto);

    int32_t filas_p[CAMPO_MAX + 1], cuenta_p = 0, filas_c[21], cuenta_c = 0;
    for (int32_t i = 0; i < m; i++)
        if (i == 0 || puntos[i].y - puntos[i - 1].y > 6.0f) filas_p[cuenta_p++] = i;
    filas_p[cuenta_p] = m;
    for (int32_t i = 0; i < n; i++)
        if (i == 0 || casillas[i].y != casillas[i - 1].y) filas_c[cuenta_c++] = i;
    filas_c[cuenta_c] = n;
    if (cuenta_p != cuenta_c || cuenta_p == 0) return;
    for (int32_t f = 0; f < cuenta_p; f++) {
        int32_t largo = filas_p[f + 1] - filas_p[f];
        if (largo != filas_c[f + 1] - filas_c[f]) continue;
        qsort(puntos + filas_p[f], (size_t)largo, sizeof puntos[0], comparar_x);
        for (int32_t i = 0; i < largo && dib.cantidad_mapa < CAMPO_MAX; i++) {
            EntradaCampoAnime e = casillas[filas_c[f] + i];
            e.x = puntos[filas_p[f] + i].x;
            e.y = puntos[filas_p[f] + i].y;
            dib.mapa[dib.cantidad_mapa++] = e;
        }
    }
}

int32_t anime_buscar_campo(const PrimitivaDescrita *p) {
    float x, y;
    bbox_centro(p, &x, &y);
    if (dib.cantidad_puntos < CAMPO_MAX) dib.puntos[dib.cantidad_puntos++] = {x, y};
    int32_t mejor = -1;
    float menor = 196;  // within 14 pixels
    for (int32_t i = 0; i < dib.cantidad_mapa; i++) {
        float dx = dib.mapa[i].x - x, dy = dib.mapa[i].y - y, d = dx * dx + dy * dy;
        if (d < menor) menor = d, mejor = i;
    }
    return mejor;
}

const EntradaCampoAnime *anime_mapa_campo(int32_t *cantidad) {
    *cantidad = dib.cantidad_mapa;
    return dib.mapa;
}

// ---- Screen state ----

bool anime_vista_mano_ahora(void) {
    int f = fase() & 0xFF;
    return reciente(dib.sellos.vista, 60) && ((f >= 1 && f <= 4) || f == 7 || f == 8);
}

bool anime_vista_mano(void) {
    if (dib.cuadro_vista_mano != mods_cuadro_contador + 1) {
        dib.vista_mano = anime_vista_mano_ahora();
        dib.cuadro_vista_mano = mods_cuadro_contador + 1;
    }
    return dib.vista_mano;
}

bool anime_turno_rival(void) {
    return reciente(dib.sellos.vista, 60) && mods_contexto &&
           bus_leer8(mods_contexto, duelo_dir_global(GLOBAL_TURNO)) == 1;
}

SellosAnime &anime_sellos(void) { return dib.sellos; }
uint64_t anime_sello_ahora(void) { return mods_cuadro_contador ? mods_cuadro_contador : 1; }
bool anime_reciente(uint64_t sello, uint64_t cuadros) {
    return sello && mods_cuadro_contador >= sello && mods_cuadro_contador - sello < cuadros;
}
bool anime_este_cuadro(uint64_t sello) { return sello && sello == anime_sello_ahora(); }

bool anime_resultado(float *x, float *y, float *area_x) {
    if (!dib.resultado) return false;
    *x = dib.resultado_x, *y = dib.resultado_y, *area_x = dib.resultado_area_x;
    return true;
}

bool anime_dentro_resultado(const PrimitivaDescrita *p) {
    return dib.resultado && (float)p->x0 >= dib.resultado_x - 2 && (float)p->x1 <= dib.resultado_x + 146 &&
           (float)p->y0 >= dib.resultado_y - 2 && (float)p->y1 <= dib.resultado_y + 202;
}

void anime_reiniciar_dibujo(void) {
    IdImagenHd puntero = dib.puntero;
    dib = EstadoDibujo{};
    dib.puntero = puntero;
    anime_reiniciar_mano();
    anime_reiniciar_grande();
    anime_reiniciar_marcas();
    dib.puntero_u = dib.puntero_v = dib.puntero_clut_x = dib.puntero_clut_y = -1;
}

// ---- Quads ----

void anime_dibujar_quad(const float x[4], const float y[4], IdImagenHd imagen, float izq, float arriba, float der,
                        float abajo, float s0, float t0, float s1, float t1, int32_t brillo, int32_t alfa) {
    if (alfa <= 0 || !imagen) return;
    auto punto = [&](float s, float t, float *px, float *py) {
        float ax = x[0] + (x[1] - x[0]) * s, ay = y[0] + (y[1] - y[0]) * s;
        float bx = x[2] + (x[3] - x[2]) * s, by = y[2] + (y[3] - y[2]) * s;
        *px = ax + (bx - ax) * t;
        *py = ay + (by - ay) * t;
    };
    VerticeHd v[6] = {};
    const float st[6][2] = {{s0, t0}, {s1, t0}, {s0, t1}, {s1, t0}, {s1, t1}, {s0, t1}};
    const float uv[6][2] = {{izq, arriba}, {der, arriba}, {izq, abajo}, {der, arriba}, {der, abajo}, {izq, abajo}};
    for (int i = 0; i < 6; i++) {
        punto(st[i][0], st[i][1], &v[i].x, &v[i].y);
        v[i].u = uv[i][0], v[i].v = uv[i][1];
        v[i].alfa = (uint8_t)std::min(alfa, 255);
        v[i].brillo = (uint8_t)std::clamp(brillo, 0, 255);
    }
    hd_encolar_malla(imagen, v, 6);
}

void anime_dibujar_quad_lleno(const float x[4], const float y[4], IdImagenHd imagen, float izq, float arriba,
                              float der, float abajo, float s0, float t0, float s1, float t1, int32_t brillo) {
    anime_dibujar_quad(x, y, imagen, izq, arriba, der, abajo, s0, t0, s1, t1, brillo, 255);
}

bool anime_sub_miniatura(float W, float H, float fw, float fh, float sub[4]) {
    if (W <= 0 || H <= 0 || anime_ajustes.proporcion <= 0) return false;
    float pw = W * fw, fx = H * fh * 1000.0f / (float)anime_ajustes.proporcion, f = std::min(pw, fx);
    sub[0] = (pw - f) / 2 / W + 3.5f / W;
    sub[2] = sub[0] + f / W;
    sub[1] = 2 / H;
    sub[3] = sub[1] + fh;
    return true;
}

void anime_dibujar_sobre_miniatura(const PrimitivaDescrita *p, IdImagenHd imagen, const float rect[4], float fw,
                                   float fh, int32_t casilla) {
    float x[4], y[4], W, H, sub[4];
    if (!anime_quad_primitiva(p, x, y, &W, &H) || !anime_sub_miniatura(W, H, fw, fh, sub)) return;
    // The quad is relative to the drawing area; the draw list works in VRAM pixels.
    for (int i = 0; i < 4; i++) x[i] += (float)p->area_x, y[i] += (float)p->area_y;
    uint32_t colores[3];
    uint32_t n = anime_marcas_oraculo(casilla, x, y, sub[0], sub[1], sub[2], sub[3], 255, colores);
    anime_dibujar_quad_lleno(x, y, imagen, rect[0], rect[1], rect[2], rect[3], sub[0], sub[1], sub[2], sub[3],
                             anime_tinte(p));
    float factor = 1000.0f / (float)anime_ajustes.proporcion;
    anime_gemas_fila(n, colores, x, y, sub, factor, 255);
    anime_dibujar_avisos(casilla, x, y, sub, factor, false);
}

// The game's small pointer under the hand, redrawn from its own 4-bit texels.
void anime_puntero_mano(const PrimitivaDescrita *p) {
    // Only over a field-view box of this frame or the one before (stored as frame + 1).
    if (!dib.cuadro_caja || dib.cuadro_caja < mods_cuadro_contador) return;
    if ((int32_t)p->u_min != dib.puntero_u || (int32_t)p->v_min != dib.puntero_v ||
        (int32_t)p->clut_x != dib.puntero_clut_x || (int32_t)p->clut_y != dib.puntero_clut_y) {
        uint16_t texeles[16 * 4], clut[16];
        if (hd_leer_vram_cargas((int32_t)(p->pagina_x + p->u_min / 4), (int32_t)(p->pagina_y + p->v_min), 4, 16,
                                texeles) != 0 ||
            hd_leer_vram_cargas((int32_t)p->clut_x, (int32_t)p->clut_y, 16, 1, clut) != 0)
            return;
        if (!dib.puntero) dib.puntero = lienzo_crear(64, 64);
        uint8_t *lienzo = dib.puntero ? lienzo_pixeles(dib.puntero, nullptr, nullptr) : nullptr;
        if (!lienzo) return;
        anime_pintar_puntero(texeles, clut, lienzo);
        hd_refrescar_imagen(dib.puntero);
        dib.puntero_u = (int32_t)p->u_min, dib.puntero_v = (int32_t)p->v_min;
        dib.puntero_clut_x = (int32_t)p->clut_x, dib.puntero_clut_y = (int32_t)p->clut_y;
    }
    int32_t x = (int32_t)std::lround((dib.caja_x0 + dib.caja_x1) / 2 - 8) + (int32_t)p->area_x;
    int32_t y = (int32_t)std::lround(dib.caja_y1 - 1) + (int32_t)p->area_y;
    hd_encolar_rect(dib.puntero, x, y, 16, 16, 0, 0, 64, 64, 255, 0);
}

void anime_pintar_puntero(const uint16_t texeles[64], const uint16_t clut[16], uint8_t *lienzo) {
    for (int32_t ty = 0; ty < 16; ty++)
        for (int32_t tx = 0; tx < 16; tx++) {
            uint16_t c = clut[(texeles[ty * 4 + tx / 4] >> (4 * (tx % 4))) & 15];
            uint8_t px[4] = {(uint8_t)((c & 31) * 255 / 31), (uint8_t)(((c >> 5) & 31) * 255 / 31),
                             (uint8_t)(((c >> 10) & 31) * 255 / 31), (uint8_t)(c ? 255 : 0)};
            for (int32_t j = 0; j < 4; j++)
                for (int32_t i = 0; i < 4; i++) memcpy(lienzo + 4 * ((ty * 4 + j) * 64 + tx * 4 + i), px, 4);
        }
}

// ---- The hook ----

namespace {

bool clut_panel(const PrimitivaDescrita *p) {
    return p->pagina_y == 256 && p->clut_y >= 248 && p->clut_y <= 255 && p->clut_y != 254;
}

// Flushes the framed card and the fan before the game draws over them.
void vaciar_mano(void) {
    anime_vista_fusion();
    anime_dibujar_mano();
}

// A digit sprite of the framed card, in the frame's own coordinates.
void anotar_digito(const PrimitivaDescrita *p, BloqueMano &b) {
    float cx, cy;
    if (p->vertices == 4) {
        cx = cy = 0;
        for (int i = 0; i < 4; i++) cx += (float)(int32_t)p->x[i], cy += (float)(int32_t)p->y[i];
        cx /= 4, cy /= 4;
    } else {
        cx = (float)(int32_t)p->x[0] + (float)(p->u_max - p->u_min + 1) / 2;
        cy = (float)(int32_t)p->y[0] + (float)(p->v_max - p->v_min + 1) / 2;
    }
    cx -= (float)p->area_x, cy -= (float)p->area_y;
    float ax = b.x[1] - b.x[0], ay = b.y[1] - b.y[0], bx = b.x[2] - b.x[0], by = b.y[2] - b.y[0];
    float det = ax * by - ay * bx, ex = cx - b.x[0], ey = cy - b.y[0];
    DigitoMano &d = b.digitos[b.cantidad_digitos++];
    d.digito = (int32_t)p->u_min / 8;
    if (std::fabs(det) < 0.001f) {
        d.s = d.t = 0;
        return;
    }
    d.s = (ex * by - ey * bx) / det;
    d.t = (ax * ey - ay * ex) / det;
}

}  // namespace

uint32_t anime_gancho_dibujo(PrimitivaDescrita *p, void *) {
    if (dib.cuadro_mapa != mods_cuadro_contador + 1) {
        anime_mapear_campo();
        dib.cuadro_mapa = mods_cuadro_contador + 1;
    }
    BloqueMano &bloque = anime_bloque();
    if (bloque.activo && bloque.cuadro != mods_cuadro_contador + 1) bloque.activo = false;
    anime_empezar_cuadro();
    if (dib.resultado && dib.cuadro_resultado != mods_cuadro_contador + 1) dib.resultado = false;

    uint64_t ahora = anime_sello_ahora();
    if (p->texturada) {
        if (anime_es_marca_vista(p)) dib.sellos.vista = dib.sellos.mano = ahora;
        if (anime_es_bandeja(p)) dib.sellos.bandeja = ahora;
        if (anime_es_foto_campo(p)) {
            dib.sellos.campo = ahora;
            float x0 = (float)p->x0 - (float)p->area_x, x1 = (float)p->x1 - (float)p->area_x;
            float y1 = (float)p->y1 - (float)p->area_y;
            if (dib.cuadro_caja != mods_cuadro_contador + 1) {
                dib.caja_x0 = x0, dib.caja_x1 = x1, dib.caja_y1 = y1;
                dib.cuadro_caja = mods_cuadro_contador + 1;
            } else {
                dib.caja_x0 = std::min(dib.caja_x0, x0), dib.caja_x1 = std::max(dib.caja_x1, x1);
                dib.caja_y1 = std::max(dib.caja_y1, y1);
            }
        }
    }
    int f = fase() & 0xFF;
    bool tres_d = campo_visible() && !campo_hay_ventana();
    if (tres_d && f == 9) return 1;  // the 3D field stands for the game's whole field view

    bool grande = anime_es_carta_grande(p), resultado = anime_es_resultado(p);
    if (campo_visible() && (f == 7 || f == 8) && (anime_fusionando() || anime_turno_rival()) &&
        (grande || resultado || (p->texturada && anime_dentro_resultado(p) && clut_panel(p)))) {
        dib.resultado = false;  // the 3D field shows the fusion's result
        return 1;
    }
    if (grande) {
        vaciar_mano();
        if (reciente(dib.sellos.vista, 60)) dib.sellos.vista = ahora;
        dib.sellos.grande = ahora;
        return anime_recoger_carta_grande(p);
    }
    if (anime_grande_pendiente()) anime_dibujar_carta_grande();
    bool r = dib.resultado || reciente(dib.sellos.grande, 2) || resultado || campo_hay_ventana();
    if (r && anime_es_iconos_panel(p)) return 1;
    bool mano = anime_vista_mano();
    if (tres_d && !r && !mano && (float)p->y1 - (float)p->area_y < 130 && p->area_y < 256 && p->area_x < 640)
        return 1;  // the upper part of the game's duel screen stays under the 3D field
    if (resultado) {
        vaciar_mano();
        dib.sellos.grande = ahora;
        if (reciente(dib.sellos.vista, 60)) dib.sellos.vista = ahora;
        if (!dib.resultado) {
            dib.resultado = true;
            dib.cuadro_resultado = mods_cuadro_contador + 1;
            dib.resultado_area_x = (float)p->area_x;
            dib.resultado_x = (float)(int32_t)p->x[0] - (float)p->u_min;
            dib.resultado_y = (float)(int32_t)p->y[0] - (float)p->v_min;
        }
        return 1;
    }
    if (dib.resultado && p->texturada && anime_dentro_resultado(p) && clut_panel(p)) {
        vaciar_mano();
        uint32_t w = p->u_max - p->u_min, h = p->v_max - p->v_min;
        if (w >= 100 && w <= 102 && h >= 94 && h <= 96) anime_carta_grande(p);
        return 1;
    }
    bool marco = anime_es_marco_mano(p);
    if (bloque.activo && !marco && (float)p->x0 - (float)p->area_x >= bloque.caja[0] - 2 &&
        (float)p->x1 - (float)p->area_x <= bloque.caja[2] + 2 && (float)p->y0 - (float)p->area_y >= bloque.caja[1] - 2 &&
        (float)p->y1 - (float)p->area_y <= bloque.caja[3] + 2) {
        if (anime_es_panel_ancho(p)) {
            bloque.arte = true;
            bloque.arte_x = (int32_t)(p->pagina_x + p->u_min / 2), bloque.arte_y = (int32_t)(p->pagina_y + p->v_min);
            bloque.clut_x = (int32_t)p->clut_x, bloque.clut_y = (int32_t)p->clut_y;
            return 1;
        }
        if (p->texturada && p->pagina_x == 896 && p->pagina_y == 256) {
            if (anime_es_digito_mano(p) && bloque.cantidad_digitos < MANO_DIGITOS) anotar_digito(p, bloque);
            return 1;
        }
    }
    if (bloque.activo) anime_vista_fusion();

    // Resting hand cards drawn by the game as backs or small pictures.
    bool dorso_chico = anime_es_dorso_chico(p), miniatura = anime_es_miniatura(p);
    IdImagenHd dorso = anime_dorso();
    int32_t ubicada = 0, casilla = 0;
    float dx = 0, dy = 0, qx[4], qy[4];
    if ((dorso_chico || miniatura) && dorso && anime_quad_primitiva(p, qx, qy, nullptr, nullptr)) {
        ubicada = anime_ubicar_mano(qx, qy, 52, 60, &casilla, &dx, &dy);
        if (ubicada == 1 && anime_registros_mano() >= (uint32_t)MANO_REGISTROS) ubicada = 0;
        if (ubicada == 1) {
            anime_agregar_mano({-1, casilla, anime_tinte(p), dx, dy}, (float)p->area_x, (float)p->area_y);
            return 1;
        }
    }
    if (anime_registros_mano() && !marco) anime_dibujar_mano();  // the fan lies under what follows it
    if (ubicada == 2 || ubicada == 3) anime_fijar_area_mano((float)p->area_x, (float)p->area_y);
    if (ubicada == 2) {
        anime_dibujar_carta_mano(-1, qx, qy, 52, 60, anime_tinte(p), casilla);
        return 1;
    }
    if (ubicada == 3) {
        const float todo[4] = {0, 0, 1, 1};
        anime_dibujar_dorso_mano(dorso, todo, qx, qy, 52, 60, 12.0f / 13, 14.0f / 15, anime_tinte(p), casilla);
        return 1;
    }

    int32_t yr = (int32_t)p->y0 - (int32_t)p->area_y;
    int32_t banda = anime_ajustes.sin_bandeja;
    if (banda && p->texturada) {
        bool clut_bandeja = p->pagina_x == 640 && p->pagina_y == 0 && p->clut_x == 640 && p->clut_y >= 228 &&
                            p->clut_y <= 239;
        bool clut_704 = p->pagina_x == 704 && p->pagina_y == 0 && p->clut_y >= 248 && p->clut_y <= 251;
        if (mano || anime_turno_rival()) {
            if (banda & 2) {
                if (clut_bandeja && yr >= 200) return 1;
                if (clut_704 && yr >= 205) return 1;
                if (p->pagina_x == 896 && p->pagina_y == 256 && p->v_min == 96 && p->v_max == 111 && yr >= 205)
                    return 1;
            }
            if ((banda & 1) && anime_es_bandeja(p)) return 1;
        }
        if (mano && f != 8 && p->pagina_y == 0 && yr >= 112 && yr <= 150) {
            if (clut_bandeja) return 1;
            if (clut_704) {
                if (anime_es_puntero_mano(p) && !tres_d) anime_puntero_mano(p);
                return 1;
            }
        }
    }
    if (mano && anime_es_cursor_mano(p)) {
        anime_fijar_cursor_cuadro(std::clamp((int32_t)std::lround(((float)p->x0 - (float)p->area_x - 6) / 60), 0, 4));
        return 1;
    }
    if (anime_es_numero_fusion(p)) {
        if (tres_d && (anime_turno_rival() || reciente(dib.sellos.campo, 12) || campo_mirando_mesa() || f == 7))
            return 1;
        IdImagenHd insignias = anime_insignias();
        if (insignias) {
            int32_t d = (int32_t)p->u_min / 16;
            int32_t k = (int32_t)std::lround(((float)p->x0 - (float)p->area_x - 14) / 60);
            float x[4], y[4];
            if (anime_quad_dibujada(k, x, y)) {
                // The badge on the anime hand card the digit belongs to.
                float w, h;
                anime_tamano_mano(&w, &h);
                for (int i = 0; i < 4; i++) x[i] += (float)p->area_x, y[i] += (float)p->area_y;
                anime_dibujar_quad(x, y, insignias, (float)d / 5, 0, (float)(d + 1) / 5, 1, 2 / w, 2 / h, 17 / w,
                                   17 / h, 128, 255);
                return 1;
            }
            int32_t prop = anime_ajustes.proporcion > 0 ? anime_ajustes.proporcion : 1461;
            int32_t ox = 0, oy = 0;
            if (anime_ajustes.forma) oy = (int32_t)std::lround(56 - prop * 48 / 1000.0);
            else ox = (int32_t)std::lround((48 - std::min(48.0, 56000.0 / prop)) / 2);
            hd_encolar_rect(insignias, (int32_t)p->x[0] + 1 + ox, (int32_t)p->y[0] + 1 + oy, 15, 15, 64 * d, 0, 64,
                            64, 255, 0);
            return 1;
        }
    }
    if (dorso_chico && dorso) {
        if (tres_d) return 1;
        const float todo[4] = {0, 0, 1, 1};
        anime_dibujar_sobre_miniatura(p, dorso, todo, 12.0f / 13, 14.0f / 15, -1);
        return 1;
    }
    if (miniatura) {
        if (tres_d) return 1;
        int32_t e = anime_buscar_campo(p);
        if (e < 0) return 0;
        const EntradaCampoAnime &c = dib.mapa[e];
        uint32_t clase = c.carta <= (uint32_t)ANIME_CARTAS ? anime_ajustes.clase_de_carta[c.carta] : 0;
        int32_t lugar = anime_lugar_atlas(c.carta, clase, c.atk, c.def, 0, nullptr);
        if (lugar < 0) return 0;
        float rect[4];
        anime_uv_lugar(lugar, rect);
        anime_dibujar_sobre_miniatura(p, anime_atlas(), rect, 12.0f / 13, 14.0f / 15, (int32_t)c.casilla);
        return 1;
    }
    if (!marco) return 0;
    if (tres_d && (float)p->y1 - (float)p->area_y < 130) return 1;
    // A hand frame starts a framed card; it is drawn when the block is flushed.
    BloqueMano nuevo{};
    if (!anime_quad_primitiva(p, nuevo.x, nuevo.y, nullptr, nullptr)) return 0;
    nuevo.activo = true;
    nuevo.cuadro = mods_cuadro_contador + 1;
    nuevo.tinte = anime_tinte(p);
    nuevo.area_x = (float)p->area_x, nuevo.area_y = (float)p->area_y;
    nuevo.caja[0] = std::min({nuevo.x[0], nuevo.x[1], nuevo.x[2], nuevo.x[3]});
    nuevo.caja[1] = std::min({nuevo.y[0], nuevo.y[1], nuevo.y[2], nuevo.y[3]});
    nuevo.caja[2] = std::max({nuevo.x[0], nuevo.x[1], nuevo.x[2], nuevo.x[3]});
    nuevo.caja[3] = std::max({nuevo.y[0], nuevo.y[1], nuevo.y[2], nuevo.y[3]});
    bloque = nuevo;
    return 1;
}

// The frame's end: what the hook still holds is drawn.
void anime_fin_cuadro(void) {
    anime_dibujar_carta_grande();
    anime_vista_fusion();
    if (anime_cuadro_empezado()) anime_dibujar_mano();
}

