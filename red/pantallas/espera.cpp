// The wait view: while the rival acts in a lockstep duel, the waiting player sees an
// engine picture of the whole field in place of the game's screen, with a cursor over
// a five-by-five grid of cells (rival's zones mirrored on top, own zones, own hand).
// The picture is one screen canvas laid over the finished frame as the full-frame
// image. It is composed again only when its signature (everything it shows) changes;
// a clock tick alone rewrites the top band. It fades in over 10 frames and out over 14.
#include <cstdlib>
#include <cstring>

#include "campo/cartas.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/imagenes.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "red/pantallas/pantallas.h"

static const char ETIQUETA[] = "espera";

namespace {

constexpr int CARAS = 64;
constexpr uint32_t FASE = 0x8009B23Au, TURNO = 0x8009B1D5u;
constexpr float CARTA_ANCHO = 20.142857f, CARTA_ALTO = 23.5f;
constexpr float MUNDO_ESCALA = 0.38139534f;

struct CaraCacheEspera {
    int32_t carta, atk, def;
    bool boca_abajo, girada;
    uint64_t uso;
    uint8_t *pixeles;
    int32_t ancho, alto;
};

struct EstadoEspera {
    uint32_t estado, fundido;
    int32_t lado_propio;
    bool ingles, espectador;
    int32_t fila, columna;
    bool ficha_abierta;
    uint16_t botones_previos;
    uint64_t firma_dibujada, huella_mapa;
    IdImagenHd lienzo;
    uint8_t *mapa;
    uint32_t cuadro;
    uint8_t presente[30], en_combate[30], destruida[30];
    int32_t lp_visto[2], lp_perdida[2];
    uint32_t lp_perdida_cuadro[2];
    uint8_t *copia_limpia;
    size_t copia_bytes;
    bool capa_dibujada;
    int32_t reloj_segundos, reloj_dibujado;
    bool reloj_propio;
    uint32_t lentos_avisados;
    uint32_t composiciones, bandas;
};
EstadoEspera espera = [] {
    EstadoEspera e{};
    e.reloj_segundos = e.reloj_dibujado = -1;
    return e;
}();
CaraCacheEspera caras[CARAS];
uint64_t uso_caras;

CpuContexto *cpu(void) { return mods_contexto; }
uint16_t leer16(uint32_t dir) { return bus_leer16(cpu(), dir); }

// ---- Card faces ----

void caras_liberar(void) {
    for (CaraCacheEspera &c : caras) free(c.pixeles);
    memset(caras, 0, sizeof caras);
    uso_caras = 0;
}

const CaraCacheEspera *cara(int32_t carta, int32_t atk, int32_t def, bool boca_abajo, bool girada) {
    CaraCacheEspera *vieja = nullptr;
    for (CaraCacheEspera &c : caras) {
        if (c.pixeles && c.carta == carta && c.atk == atk && c.def == def && c.boca_abajo == boca_abajo &&
            c.girada == girada) {
            c.uso = ++uso_caras;
            return &c;
        }
        if (!vieja || (vieja->pixeles && (!c.pixeles || c.uso < vieja->uso))) vieja = &c;
    }
    free(vieja->pixeles);
    *vieja = CaraCacheEspera{};
    int32_t w = 0, h = 0;
    uint8_t *px = carta_componer_cara(carta, atk, def, boca_abajo ? 1 : 0, &w, &h);
    if (!px || w < 1 || h < 1) {
        free(px);
        return nullptr;
    }
    if (girada) {
        uint8_t *g = (uint8_t *)malloc((size_t)w * (size_t)h * 4);
        if (!g) {
            free(px);
            return nullptr;
        }
        // Source (x, y) of a w-wide picture goes to row w - 1 - x, column y.
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                memcpy(g + ((size_t)(w - 1 - x) * (size_t)h + (size_t)y) * 4, px + ((size_t)y * (size_t)w + (size_t)x) * 4,
                       4);
        free(px);
        px = g;
        int32_t t = w;
        w = h, h = t;
    }
    *vieja = CaraCacheEspera{carta, atk, def, boca_abajo, girada, ++uso_caras, px, w, h};
    return vieja;
}

// ---- Drawing the grid ----

void texto_centrado(float x, float y, float tam, uint32_t color, const char *t) {
    texto_dibujar(espera.lienzo, x - texto_ancho(tam, t) / 2, y, tam, color, 255, t);
}

void linea_turno(void) {
    IdImagenHd l = espera.lienzo;
    lienzo_rectangulo(l, 160, 0, 160, 10, 0, 0x000000FFu, 0x000000FFu);
    bool e = espera.ingles;
    int32_t s = espera.reloj_segundos;
    if (efectos_menu_remoto_lado() == espera.lado_propio) {
        texto_centrado(240, 1.5f, 7.5f, 0xF7D987FFu, e ? "Your turn" : "Tu turno");
    } else if (s < 0) {
        texto_centrado(240, 1.5f, 7.5f, 0xF7D987FFu, e ? "Opponent's turn" : "Turno del rival");
    } else {
        char t[64];
        snprintf(t, sizeof t, "%s  %d:%02d", e ? "Opponent's turn" : "Turno del rival", s / 60, s % 60);
        texto_centrado(240, 1.5f, 7.5f, s <= 10 ? 0xFF6A5AFFu : 0xF7D987FFu, t);
    }
    espera.reloj_dibujado = s;
}

void dibujar_celda(int fila, int columna) {
    CeldaEspera c = espera_celda(fila, columna);
    float cx = 0, cy = 0;
    if (c.casilla < 0 || espera_posicion_casilla(c.casilla, &cx, &cy) < 0) return;
    IdImagenHd l = espera.lienzo;
    if (!c.vacia) {
        bool defensa = (c.banderas & BANDERA_DEFENSA) != 0, abajo = (c.banderas & BANDERA_BOCA_ABAJO) != 0;
        float w = defensa ? CARTA_ALTO : CARTA_ANCHO, h = defensa ? CARTA_ANCHO : CARTA_ALTO;
        lienzo_rectangulo(l, cx - w / 2 + 0.8f, cy - h / 2 + 1.2f, w, h, 1.5f, 0x00000090u, 0x00000090u);
        if (const CaraCacheEspera *f = cara((int32_t)c.carta, c.atk, c.def, abajo || c.oculta, defensa))
            lienzo_dibujar_imagen(l, f->pixeles, f->ancho, f->alto, cx - w / 2, cy - h / 2, w, h, 255, 256);
        DatosCarta d;
        if (c.bono && !c.oculta && carta_datos(&d, (int32_t)c.carta)->tipo < TIPO_PRIMERO_NO_MONSTRUO) {
            char t[16];
            snprintf(t, sizeof t, "%+d", c.bono);
            float tw = texto_ancho(5.5f, t), der = cx + 10.071428f, arriba = cy - 11.75f;
            bool mas = c.bono > 0;
            lienzo_rectangulo(l, der - (tw + 3) + 1, arriba - 3, tw + 3, 7, 2, mas ? 0x1E6E2EF0u : 0x7A1E1EF0u,
                              mas ? 0x0E3E16F0u : 0x4A0E0EF0u);
            texto_dibujar(l, der - (tw + 3) + 2.5f, arriba - 2.5f, 5.5f, 0xFFFFFFFFu, 255, t);
        }
    }
    if (fila == espera.fila && columna == espera.columna) {
        lienzo_marco(l, cx - 13.348837f, cy - 12.586046f, 26.697674f, 25.172093f, 1.25f, 0xFFE9A0FFu);
        lienzo_marco(l, cx - 14.848837f, cy - 14.086046f, 29.697674f, 28.172093f, 0.75f, 0xFFE9A060u);
    }
}

// ---- Copies of the canvas ----

uint8_t *pixeles_lienzo(size_t *bytes) {
    int32_t w = 0, h = 0;
    uint8_t *p = lienzo_pixeles(espera.lienzo, &w, &h);
    *bytes = p ? (size_t)w * (size_t)h * 4 : 0;
    return p;
}

void guardar_limpia(void) {
    size_t n = 0;
    uint8_t *p = pixeles_lienzo(&n);
    if (!p) return;
    if (espera.copia_bytes != n) {
        free(espera.copia_limpia);
        espera.copia_limpia = (uint8_t *)malloc(n);
        espera.copia_bytes = espera.copia_limpia ? n : 0;
    }
    if (espera.copia_limpia) memcpy(espera.copia_limpia, p, n);
}

void volver_a_limpia(void) {
    size_t n = 0;
    uint8_t *p = pixeles_lienzo(&n);
    if (p && espera.copia_limpia && espera.copia_bytes == n) memcpy(p, espera.copia_limpia, n);
}

void mapa_rehacer(void) {
    free(espera.mapa);
    espera.mapa = mapa_campo_dibujar(-200, -215, 200, 215, 610, 656, espera.lado_propio == 1);
}

bool visible(const CeldaEspera &c) { return !c.vacia && !c.oculta; }

void redibujar(void) {
    uint64_t firma = espera_firma();
    bool reloj = !espera.espectador && espera.reloj_segundos != espera.reloj_dibujado;
    if (firma == espera.firma_dibujada) {
        if (!reloj) return;
        if (!espera.espectador && !espera.ficha_abierta && efectos_menu_remoto_lado() < 0 &&
            !efectos_menu_juego_abierto()) {
            if (espera.capa_dibujada) volver_a_limpia();
            linea_turno();
            size_t n = 0;
            uint8_t *p = pixeles_lienzo(&n);
            int32_t w = 0, h = 0, k = lienzo_escala(espera.lienzo);
            lienzo_pixeles(espera.lienzo, &w, &h);
            int32_t filas = h < 10 * k ? h : 10 * k;
            if (p && espera.copia_limpia && espera.copia_bytes == n)
                memcpy(espera.copia_limpia, p, (size_t)filas * (size_t)w * 4);
            hd_refrescar_imagen(espera.lienzo);
            espera.bandas++;
            return;
        }
    }
    espera.firma_dibujada = firma;
    uint64_t t0 = pantallas_reloj();
    espera_componer();
    guardar_limpia();
    espera.composiciones++;
    uint64_t us = pantallas_reloj() - t0;
    if (us > 15000 && espera.lentos_avisados < 5) {
        espera.lentos_avisados++;
        int32_t w = 0, h = 0;
        lienzo_pixeles(espera.lienzo, &w, &h);
        REG(2, "vista de espera: redibujo de %.1f ms (lienzo %dx%d)", (double)us / 1000, w, h);
    }
    // No animation runs yet: the overlay drawn last frame is wiped with the clean copy.
    if (espera.capa_dibujada) {
        volver_a_limpia();
        hd_refrescar_imagen(espera.lienzo);
    }
    espera.capa_dibujada = false;
}

void fundir(void) {
    int32_t s = lienzo_escala(espera.lienzo);
    IdImagenHd l = espera.lienzo;
    if (espera.estado == 1) {
        espera.fundido++;
        hd_fijar_imagen_final(l, 0, 0, 320 * s, 240 * s, 255, (int32_t)(255 * espera.fundido / 10));
        if (espera.fundido >= 10) espera.estado = 2;
    } else if (espera.estado == 2) {
        hd_fijar_imagen_final(l, 0, 0, 320 * s, 240 * s, 255, 255);
    } else if (espera.estado == 3) {
        espera.fundido++;
        hd_fijar_imagen_final(l, 0, 0, 320 * s, 240 * s, (int32_t)(255 - 255 * espera.fundido / 14), 255);
        if (espera.fundido >= 14) {
            espera.estado = 0;
            hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
        }
    }
}

void marcas_combate(void) {
    bool combate = bus_leer8(cpu(), FASE) == FASE_ACCION;
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        uint16_t b = leer16(duelo_dir_casilla(s) + 0x16);
        if (!combate) {
            espera.presente[s] = (b & BANDERA_PRESENTE) != 0;
            espera.en_combate[s] = 0;
        } else if (espera.presente[s] && (b & BANDERA_BOCA_ARRIBA) && !(b & BANDERA_PRESENTE)) {
            espera.en_combate[s] = 1;
        }
    }
}

int32_t lp(int p) { return (int16_t)leer16(duelo_dir_jugador(p) + JUGADOR_LP); }

void abrir(int lado, uint16_t botones) {
    static bool dicho = false;
    if (!dicho) REG(2, "vista de espera: se muestra por primera vez (lado %d)", lado & 1);
    dicho = true;
    espera.lado_propio = espera.espectador ? 0 : lado & 1;
    espera.estado = 1;
    espera.fundido = 0;
    espera.fila = espera.espectador ? -1 : 4;
    espera.columna = 0;
    for (int k = 0; k < 5 && !espera.espectador; k++)
        if (!espera_celda(4, k).vacia) {
            espera.columna = k;
            break;
        }
    espera.ficha_abierta = false;
    espera.botones_previos = botones;
    espera.firma_dibujada = 0;
    espera.huella_mapa = mapa_campo_huella();
    mapa_rehacer();
    memset(espera.destruida, 0, sizeof espera.destruida);
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++)
        espera.presente[s] = (leer16(duelo_dir_casilla(s) + 0x16) & BANDERA_PRESENTE) != 0;
    for (int p = 0; p < 2; p++) {
        espera.lp_visto[p] = lp(p);
        espera.lp_perdida[p] = 0;
        espera.lp_perdida_cuadro[p] = 0;
    }
}

void entrada(uint16_t botones) {
    uint16_t nuevos = (uint16_t)(botones & ~espera.botones_previos);
    espera.botones_previos = botones;
    if (espera.espectador) return;
    if (!espera.ficha_abierta) {
        if ((nuevos & BOTON_DERECHA) && espera.columna < 4) espera.columna++;
        if ((nuevos & BOTON_IZQUIERDA) && espera.columna > 0) espera.columna--;
        if ((nuevos & BOTON_ARRIBA) && espera.fila > 0) espera.fila--;
        if ((nuevos & BOTON_ABAJO) && espera.fila < 4) espera.fila++;
        if ((nuevos & BOTON_TRIANGULO) && visible(espera_celda(espera.fila, espera.columna)))
            espera.ficha_abierta = true;
    } else if (nuevos & (BOTON_TRIANGULO | BOTON_CIRCULO | BOTON_CRUZ)) {
        espera.ficha_abierta = false;
    }
}

struct Fnv {
    uint64_t h = 0xcbf29ce484222325ull;
    void operator()(uint64_t v) {
        h ^= v;
        h *= 0x100000001b3ull;
    }
};

}  // namespace

// ---- Cells ----

CeldaEspera espera_celda_casilla(int32_t casilla, bool propia) {
    CeldaEspera c{};
    c.vacia = true;
    c.propia = propia;
    c.casilla = casilla;
    if (!cpu() || casilla < 0 || casilla >= DUELO_CANTIDAD_CASILLAS) return c;
    uint32_t base = duelo_dir_casilla(casilla);
    uint32_t b = leer16(base + 0x16);
    if ((b & 0x8400) == 0x400 && espera.en_combate[casilla]) b |= BANDERA_PRESENTE;
    uint32_t carta = leer16(base + 0x0C);
    c.banderas = b;
    if (!(b & BANDERA_PRESENTE) || carta < 1 || carta > CARTAS_JUEGO || espera.destruida[casilla]) return c;
    c.vacia = false;
    c.carta = carta;
    c.bono = (int16_t)leer16(base + 0x12) + (int16_t)leer16(base + 0x14);
    int32_t atk = (int32_t)leer16(base + 0x0E) + c.bono, def = (int32_t)leer16(base + 0x10) + c.bono;
    c.atk = atk < 0 ? 0 : atk;
    c.def = def < 0 ? 0 : def;
    c.oculta = (b & BANDERA_BOCA_ABAJO) && (!propia || espera.espectador);
    return c;
}

CeldaEspera espera_celda(int32_t fila, int32_t columna) {
    CeldaEspera c{};
    c.vacia = true;
    c.casilla = -1;
    if (!cpu() || fila < 0 || fila > 4 || columna < 0 || columna > 4) return c;
    int p = espera.lado_propio & 1, q = 1 - p, k = columna;
    switch (fila) {
    case 0: return espera_celda_casilla(15 * q + 10 + (4 - k), false);
    case 1: return espera_celda_casilla(15 * q + 5 + (4 - k), false);
    case 2: return espera_celda_casilla(15 * p + 5 + k, true);
    case 3: return espera_celda_casilla(15 * p + 10 + k, true);
    default: break;
    }
    c.propia = true;
    if (espera.espectador) return c;
    return espera_celda_mano(p, k);
}

CeldaEspera espera_celda_mano(int32_t lado, int32_t k) {
    CeldaEspera c{};
    c.vacia = true;
    c.casilla = -1;
    c.propia = true;
    if (!cpu() || k < 0 || k > 4) return c;
    uint32_t e = bus_leer8(cpu(), duelo_dir_jugador(lado & 1) + JUGADOR_MANO + (uint32_t)k);
    if (e >= (uint32_t)DUELO_CANTIDAD_ENTRADAS) return c;
    uint32_t carta = leer16(duelo_dir_entrada((int)e));
    if (carta < 1 || carta > CARTAS_JUEGO) return c;
    DatosCarta d;
    carta_datos(&d, (int32_t)carta);
    c.vacia = false;
    c.carta = carta;
    c.atk = d.atk;
    c.def = d.def;
    return c;
}

int espera_posicion_casilla(int32_t casilla, float *x, float *y) {
    if (casilla < 0 || casilla >= DUELO_CANTIDAD_CASILLAS) return -1;
    int r = casilla % CASILLAS_POR_LADO;
    if (r < CASILLA_MONSTRUOS) return -1;
    bool monstruo = r < CASILLA_MAGIAS;
    int k = r - (monstruo ? CASILLA_MONSTRUOS : CASILLA_MAGIAS);
    bool abajo = duelo_lado_casilla(casilla) == (espera.lado_propio & 1);
    float xw = abajo ? 60.0f + 70.0f * (float)k : 340.0f - 70.0f * (float)k;
    float yw = abajo ? (monstruo ? 310.0f : 376.0f) : (monstruo ? 120.0f : 54.0f);
    *x = xw * MUNDO_ESCALA + 4;
    *y = yw * MUNDO_ESCALA + 3;
    return k;
}

// ---- Signature and composition ----

uint64_t espera_firma(void) {
    Fnv f;
    for (int fila = 0; fila < 5; fila++)
        for (int col = 0; col < 5; col++) {
            CeldaEspera c = espera_celda(fila, col);
            f(c.vacia ? 0 : c.carta);
            f(c.banderas);
            f((uint32_t)c.atk << 16 | ((uint32_t)c.def & 0xFFFF));
        }
    CpuContexto *ctx = cpu();
    for (int p = 0; p < 2; p++) f(ctx ? leer16(duelo_dir_jugador(p) + JUGADOR_LP) : 0);
    f((uint32_t)espera.fila << 8 | (uint32_t)espera.columna);
    f((uint32_t)((espera.ficha_abierta ? 2 : 0) | (espera.lado_propio & 1)) * 2 | (espera.ingles ? 1 : 0));
    f((uint32_t)espera.huella_mapa);
    f(espera.reloj_segundos >= 0);
    if (espera.espectador) {
        f(0);  // the duel log: none yet
        f(ctx ? bus_leer8(ctx, TURNO) : 0);
    }
    int32_t cartas[80], cursor = 0;
    uint8_t abajo[80];
    int32_t lado = efectos_menu_remoto_lado();
    uint32_t n = 0;
    if (lado >= 0 && (espera.espectador || lado == espera.lado_propio))
        n = efectos_menu_remoto_opciones(nullptr, cartas, abajo, 80, &cursor, nullptr, nullptr);
    if (n > 80) n = 80;
    f(n);
    f((uint32_t)cursor);
    f((uint32_t)lado);
    f((uint32_t)efectos_menu_remoto_tipo());
    f((uint32_t)efectos_menu_juego_abierto());
    for (uint32_t k = 0; k < n; k++) f((uint32_t)cartas[k] * 2 | (abajo[k] ? 1 : 0));
    for (int s = 5; s < DUELO_CANTIDAD_CASILLAS; s++) f((uint32_t)espera.destruida[s] * 16);
    return f.h;
}

IdImagenHd espera_lienzo(void) { return espera.lienzo; }
void espera_dibujar_celda(IdImagenHd, int32_t fila, int32_t columna) { dibujar_celda(fila, columna); }

void espera_componer(void) {
    IdImagenHd l = espera.lienzo;
    if (!l) return;
    if (espera.espectador) {
        espera_vista_espectador();
        return;
    }
    lienzo_llenar(l, 0x000000FFu);
    if (espera.mapa) lienzo_dibujar_imagen(l, espera.mapa, 610, 656, 4, 3, 152.55814f, 164, 255, 256);
    for (int fila = 0; fila < 4; fila++)
        for (int col = 0; col < 5; col++) dibujar_celda(fila, col);
    linea_turno();
    hd_refrescar_imagen(l);
}

// ---- The per-frame step ----

int32_t espera_cuadro(int mostrar, int lado, uint16_t botones) {
    if (!cpu()) return mostrar ? -1 : 0;
    if (espera.espectador) mostrar = 1, lado = 0, botones = 0;
    espera.ingles = plataforma_idioma_ingles() != 0;
    if (!pantallas_con_opengl()) return mostrar ? -1 : 0;
    // With the mod layer off no packs were loaded, so nobody hands the canvas's pixels
    // to the renderer: a view nobody sees would leave the rival's turn uncovered.
    const uint8_t *(*directo)(IdImagenHd, int32_t *, int32_t *) = nullptr;
    hd_proveedores(nullptr, nullptr, &directo);
    if (!directo) hd_fijar_proveedor_directo(packs_proveedor_directo);
    if (espera.estado == 0 && !mostrar) return 0;
    if (!espera.lienzo) {
        espera.lienzo = lienzo_pantalla(4);
        if (!espera.lienzo) return mostrar ? -1 : 0;
    }
    bool entrada_sigue = true;
    if (espera.estado != 0 && !mostrar) {
        if (espera.estado != 3) espera.estado = 3, espera.fundido = 0;
        entrada_sigue = false;
    } else if (espera.estado == 3) {
        espera.estado = 2;
    } else if (espera.estado == 0) {
        abrir(lado, botones);
    }
    if (entrada_sigue) entrada(botones);
    espera.cuadro++;
    if (espera.cuadro % 30 == 0) {
        uint64_t h = mapa_campo_huella();
        if (h != espera.huella_mapa || !espera.mapa) {
            bool faltaba = !espera.mapa;
            espera.huella_mapa = h;
            mapa_rehacer();
            if (faltaba && espera.mapa) espera.firma_dibujada = 0;
        }
    }
    marcas_combate();
    for (int p = 0; p < 2; p++) {
        int32_t v = lp(p);
        if (v < espera.lp_visto[p] && espera.estado != 1) {
            espera.lp_perdida[p] = espera.lp_visto[p] - v;
            espera.lp_perdida_cuadro[p] = espera.cuadro;
        }
        espera.lp_visto[p] = v;
    }
    redibujar();
    fundir();
    return espera.estado != 0;
}

int espera_activa(void) { return 0; }  // no animation of the view runs yet

void espera_reloj(int32_t segundos, int propio) {
    espera.reloj_segundos = segundos;
    espera.reloj_propio = propio != 0;
}

void espera_espectador(int activo) { espera.espectador = activo != 0; }

void espera_cerrar(void) {
    uint32_t id = 0;
    if (hd_imagen_final(&id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) && id && id == espera.lienzo)
        hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
    lienzo_liberar(espera.lienzo);
    free(espera.copia_limpia);
    free(espera.mapa);
    caras_liberar();
    espera_ficha_cerrar();
    espera_ficha_juego(0);
    uint32_t lentos = espera.lentos_avisados;
    espera = EstadoEspera{};
    espera.reloj_segundos = espera.reloj_dibujado = -1;
    espera.lentos_avisados = lentos;  // at most 5 slow lines in a run
}

int32_t espera_zonas_tapar(ZonaTapar *zonas, int32_t maximo, bool *mostrada) {
    if (mostrada) *mostrada = false;
    if (!cpu() || espera.espectador) return -1;
    // The game view's card page or the game's own held info screen: a card fills the
    // whole picture, whether the wait view is up or not.
    if (espera_ficha_tapa(nullptr) && maximo >= 1 && zonas) {
        zonas[0] = {0, 0, 320, 240, 1};
        return 1;
    }
    if (espera.estado == 0 || maximo < 3 || !zonas) return -1;
    if (mostrada) *mostrada = espera.estado == 1 || espera.estado == 2;
    auto zona = [&](int i, float x, float y, float w, float h, int32_t cartas) { zonas[i] = {x, y, w, h, cartas}; };
    if (efectos_menu_remoto_lado() == espera.lado_propio &&
        efectos_menu_remoto_opciones(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr) >= 1) {
        zona(0, 0, 0, 320, 240, 1);
        return 1;
    }
    CeldaEspera c = espera_celda(espera.fila, espera.columna);
    bool secreta = !c.vacia && (espera.fila == 4 || (c.propia && (c.banderas & BANDERA_BOCA_ABAJO)));
    if (espera.ficha_abierta && secreta) {
        zona(0, 0, 0, 320, 240, 1);
        return 1;
    }
    zona(0, 0, 167, 320, 51, 5);
    if (!secreta) return 1;
    zona(1, 4, 216, 312, 23, 0);
    zona(2, 185, 7, 110, 117, 1);
    return 3;
}

void espera_prueba_leer(VistaEsperaPrueba *v) {
    *v = VistaEsperaPrueba{espera.estado,        espera.fundido,        espera.fila,          espera.columna,
                           espera.ficha_abierta, espera.lienzo,         espera.composiciones, espera.bandas,
                           {espera.lp_perdida[0], espera.lp_perdida[1]}, espera.lentos_avisados};
}
