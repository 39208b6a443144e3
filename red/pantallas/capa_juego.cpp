// The game-view overlay's card-info page, as far as the streamer's cover zones need
// it: which card the page holds and whether the game's own info screen is being held
// on screen by the online duel. While either is up the whole picture shows a card the
// audience must not see. The overlay's drawing (photos, clock badge, choice panel,
// music menu) is not here yet.
#include "campo/campo.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "red/pantallas/pantallas.h"

namespace {

constexpr uint32_t LADO_OBJETIVO = 0x63;  // LadoDuelo: attack target column while subestado is 6
constexpr int SUBESTADO_OBJETIVO = 6;

struct FichaCapa {
    bool abierta, juego;
    CeldaEspera celda;
};
FichaCapa ficha;

}  // namespace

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
        return v < 5 ? 24 - CASILLAS_POR_LADO * lado - (int32_t)v : -1;
    }
    int32_t col = duelo_lado(ctx, lado, LADO_COLUMNA_F5), fila = duelo_lado(ctx, lado, LADO_FILA_F5);
    if (col < 0 || col >= 5 || fila < 0 || fila >= 4) return -1;
    static const int32_t BASE[4] = {10, 5, 5, 10};
    return fila >= 2 ? BASE[fila] + CASILLAS_POR_LADO * lado + col : BASE[fila] - CASILLAS_POR_LADO * lado - col + 19;
}

int espera_ficha_abrir(int lado) {
    CpuContexto *ctx = mods_contexto;
    int32_t s = espera_casilla_cursor(lado);
    if (!ctx || s < 0 || s >= DUELO_CANTIDAD_CASILLAS) return 0;
    int dueno = s / CASILLAS_POR_LADO, k = s % CASILLAS_POR_LADO;
    CeldaEspera c = k < 5 ? espera_celda_mano(dueno, k) : espera_celda_casilla(s, dueno == (lado & 1));
    if (c.vacia || c.oculta) return 0;
    ficha.celda = c;
    ficha.abierta = true;
    return 1;
}

void espera_ficha_cerrar(void) { ficha.abierta = false; }

void espera_ficha_juego(int activo) { ficha.juego = activo != 0; }

int espera_ficha_tapa(CeldaEspera *celda) {
    if (celda && ficha.abierta) *celda = ficha.celda;
    return ficha.abierta || ficha.juego;
}
