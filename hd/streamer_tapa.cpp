// The streamer cover: once a frame, the screen rectangles the audience of the streamer
// window must not see (the own hand, cards being played, the cursor on an own face-down
// card, the card-info screen), handed to the window with a card-back image. Each cover
// is held 10 frames after its reason ends, so it never flickers off for single frames.
#include <cmath>
#include <cstdlib>

#include "campo/campo.h"
#include "campo/cartas.h"
#include "hd/imagenes_hd.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/imagenes.h"
#include "mods/mods.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "red/pantallas/pantallas.h"
#include "red/red.h"

// Each frame streamer_cuadro reads the duel's phase, turn and cursor, turns them into countdowns
// and saved rectangles in st, and builds from those the zone list it hands to the window. Because
// the list comes from the held state and not from the current conditions, a cover outlives its
// reason. A whole-screen cover replaces all other zones. streamer_iniciar resets the state, and
// closing the window switches the mode off until it runs again.
static const char ETIQUETA[] = "mods";

LlamadasStreamer streamer_llamadas = {plataforma_streamer_abierta, plataforma_streamer_imagen,
                                      plataforma_streamer_cartas, anime_rectangulos_mano,
                                      espera_zonas_tapar};

namespace {

constexpr int32_t RETENCION = 10, GUARDADAS = 8, ZONAS_MAX = 16;
constexpr float LINEA_MANO = 124;

// The t_ fields count frames left for each cover. linea is the top edge of the hand cover, and
// retencion_linea delays its way back down. elevadas and espera keep the last non-empty
// rectangles, for use while their countdown runs.
struct EstadoStreamer {
    bool activo, siempre, imagen_enviada;
    int32_t t_mano, t_caja, t_completa, t_cursor, t_elevadas;
    float linea = LINEA_MANO;
    int32_t retencion_linea;
    ZonaTapar elevadas[GUARDADAS];
    int32_t n_elevadas;
    ZonaTapar espera[GUARDADAS];
    int32_t n_espera, t_espera;
};

EstadoStreamer st;

// Has to run once a frame for each timer. After the last true frame the value reads 9 down to 1,
// then 0 drops the cover.
void poner(int32_t &t, bool condicion) { t = condicion ? RETENCION : t > 0 ? t - 1 : 0; }

void limpiar_tiempos(void) { st.t_mano = st.t_caja = st.t_completa = st.t_cursor = st.t_elevadas = 0; }

void enviar_imagen(void) {
    // Set before loading, so a failed load is not retried every frame.
    st.imagen_enviada = true;
    int32_t w = 0, h = 0;
    uint8_t *px = packs_cargar_imagen("images/carta/reverso-completo.png", &w, &h);
    if (!px) px = packs_cargar_imagen("carta/reverso-completo.png", &w, &h);
    if (!px) px = carta_componer_cara(0, 0, 0, 1, &w, &h);
    if (px) streamer_llamadas.imagen(px, w, h);
    // The pixels are released as soon as the call returns, so the receiver must not keep the
    // pointer.
    free(px);
    REG(2, "modo streamer: %s", px ? "tapas con el reverso del mod" : "tapas sin reverso (el pack no lo trae)");
}

}  // namespace

int streamer_activo(void) { return st.activo; }

// For side 1 any cell within the limits counts. For side 0 only rows 2 and 3 do, and only when the
// card there is both present and face down.
bool streamer_carta_tapada(int32_t lado) {
    CpuContexto *ctx = mods_contexto;
    if (!ctx || lado < 0 || lado > 1) return false;
    int k = duelo_lado(ctx, lado, LADO_COLUMNA_F5), f = duelo_lado(ctx, lado, LADO_FILA_F5);
    if (k >= ZONAS_POR_FILA || f >= 4) return false;
    if (lado == 1) return true;
    if (f < 2) return false;
    int s = (f == 2 ? CASILLA_MONSTRUOS : CASILLA_MAGIAS) + k;
    uint32_t b = (uint32_t)duelo_casilla(ctx, s, CASILLA_BANDERAS);
    return (b & BANDERA_PRESENTE) && (b & BANDERA_BOCA_ABAJO);
}

void streamer_iniciar(void) {
    st = EstadoStreamer{};
    st.activo = config_bool("STREAMER", 0);
    st.siempre = config_bool("STREAMER_SIEMPRE", 0);
    if (st.activo)
        REG(2, "modo streamer: encendido%s", st.siempre ? " (también en duelos normales: STREAMER_SIEMPRE)" : "");
}

void streamer_cuadro(void) {
    CpuContexto *ctx = mods_contexto;
    if (!st.activo || !ctx) return;
    if (!streamer_llamadas.abierta()) {
        st.activo = false;
        return;
    }
    if (!st.imagen_enviada) enviar_imagen();
    uint32_t fase = duelo_fase_completa(ctx), rol = red_rol();
    if (duelo_modo(ctx) != MODO_DUELO || !(fase & 0x8000) || (rol == 0 && !st.siempre)) {
        limpiar_tiempos();
        st.n_elevadas = st.n_espera = st.t_espera = 0;
        streamer_llamadas.cartas(0, nullptr, 0);
        return;
    }
    // Role 3 gets an active window with no zones.
    if (rol == 3) {
        streamer_llamadas.cartas(1, nullptr, 0);
        return;
    }
    int32_t S = rol == 2 ? 1 : 0;
    bool propio = duelo_global(ctx, GLOBAL_TURNO) == S;
    int32_t F = (int32_t)(fase & 0xFF), H = (int32_t)(fase >> 8) & 0xFF, B = duelo_global(ctx, GLOBAL_SUBESTADO) & 15;
    bool mano_fase = propio && F >= 2 && F <= 4;

    ZonaTapar z[GUARDADAS];
    bool vista = false;
    int32_t n = streamer_llamadas.zonas_espera(z, GUARDADAS, &vista);
    if (n >= 1) {
        st.n_espera = n < GUARDADAS ? n : GUARDADAS;
        for (int32_t i = 0; i < st.n_espera; i++) st.espera[i] = z[i];
        st.t_espera = RETENCION;
    } else if (st.t_espera > 0) {
        st.t_espera--;
    }
    bool ficha = propio && (F == 4 || F == 5) && duelo_global(ctx, GLOBAL_FICHA) != 0;

    float linea = LINEA_MANO;
    int32_t rects = 0, n_elevadas = 0;
    ZonaTapar elevadas[GUARDADAS];
    if (propio) {
        float r[GUARDADAS][4];
        rects = (int32_t)streamer_llamadas.rectangulos_mano(&r[0][0], GUARDADAS);
        if (F == 4 && ((H & 0x40) || B == 4)) linea = 106;
        // The count returned may exceed the array, hence the second limit.
        for (int32_t i = 0; i < rects && i < GUARDADAS; i++) {
            float x0 = r[i][0], y0 = r[i][1], x1 = r[i][2], y1 = r[i][3];
            // A card whose middle is on or below the line belongs to the hand and pulls the line
            // to 6 above its top: y 120 to 180 moves 124 to 114. A higher card gets its own zone.
            if ((y0 + y1) / 2 >= linea) {
                linea = fminf(linea, y0 - 6);
            } else if (n_elevadas < GUARDADAS) {
                // Grows the card by 3 on each side and rounds outwards to half units: x 100.3 to
                // 140.3 becomes 97 to 143.5.
                float x = floorf(2 * (x0 - 3)) / 2, y = floorf(2 * (y0 - 3)) / 2;
                elevadas[n_elevadas++] = {x, y, ceilf(2 * (x1 + 3)) / 2 - x, ceilf(2 * (y1 + 3)) / 2 - y, 1};
            }
        }
    }
    poner(st.t_completa, ficha || (propio && (F == 7 || F == 8)));
    poner(st.t_mano, mano_fase);
    poner(st.t_caja, propio && F == 4 && (B == 2 || B == 3) && rects == 0);
    bool cursor = propio && F == 5 && streamer_carta_tapada(S);
    poner(st.t_cursor, cursor);
    float objetivo = cursor || !mano_fase ? LINEA_MANO : fmaxf(40, linea);
    // The line rises at once, so a lifted card is covered in the same frame, but falls only on the
    // tenth frame in a row with a lower target.
    if (objetivo <= st.linea) {
        st.linea = objetivo;
        st.retencion_linea = RETENCION;
    } else {
        if (st.retencion_linea > 0) st.retencion_linea--;
        if (st.retencion_linea == 0) st.linea = objetivo;
    }
    if (n_elevadas) {
        for (int32_t i = 0; i < n_elevadas; i++) st.elevadas[i] = elevadas[i];
        st.n_elevadas = n_elevadas;
        st.t_elevadas = RETENCION;
    } else if (st.t_elevadas > 0) {
        st.t_elevadas--;
    }
    // Comes after the timers are set, so it also cancels what this frame asked for; the waiting
    // zones stay.
    if (vista) limpiar_tiempos();

    bool completa = st.t_completa > 0;
    for (int32_t i = 0; st.t_espera > 0 && i < st.n_espera; i++)
        completa |= st.espera[i].ancho >= 320 && st.espera[i].alto >= 240;
    if (completa) {
        const ZonaTapar toda = {0, 0, 320, 240, 1};
        streamer_llamadas.cartas(1, &toda, 1);
        return;
    }
    ZonaTapar lista[ZONAS_MAX];
    int32_t k = 0;
    bool mano = st.t_mano > 0;
    auto recortada = [&](ZonaTapar zona) {
        // Cuts a zone to overlap the hand cover by 1: with the line at 124, the box from 84 to 156
        // becomes 41 high. What is left at 8 or less is dropped.
        if (mano && zona.y + zona.alto > st.linea) zona.alto = st.linea - zona.y + 1, zona.cartas = -1;
        if (mano && zona.alto <= 8) return;
        if (k < ZONAS_MAX) lista[k++] = zona;
    };
    if (mano) lista[k++] = {0, st.linea, 320, 240 - st.linea, 5};
    if (st.t_caja > 0) recortada({98, 84, 124, 72, 1});
    if (st.t_cursor > 0 && !mano) lista[k++] = {0, 201, 320, 31, 0};
    for (int32_t i = 0; st.t_elevadas > 0 && i < st.n_elevadas; i++) recortada(st.elevadas[i]);
    // Hand, box, eight raised cards and eight waiting zones could make 18, so the limit of 16 is
    // tested here too.
    for (int32_t i = 0; st.t_espera > 0 && i < st.n_espera && k < ZONAS_MAX; i++) lista[k++] = st.espera[i];
    streamer_llamadas.cartas(1, lista, k);
}
