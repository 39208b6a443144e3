// What the wait view's files share: the view's one state record and the choice-menu
// queries as the view reads them (the menus of the card effects, or the test seam).
#pragma once
#include <cstddef>
#include <cstdint>

#include "campo/cartas.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "red/pantallas/pantallas.h"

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
    bool fondo_viejo;  // the background copy predates the field-map image
    uint8_t *fondo;
    size_t fondo_bytes;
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
extern EstadoEspera espera;

constexpr float ESPERA_CARTA_ANCHO = 20.142857f, ESPERA_CARTA_ALTO = 23.5f;
constexpr uint32_t ESPERA_FASE = 0x8009B23Au, ESPERA_TURNO = 0x8009B1D5u;

inline CpuContexto *espera_cpu(void) { return mods_contexto; }
inline uint16_t espera_leer16(uint32_t dir) { return bus_leer16(mods_contexto, dir); }
inline int espera_fase(void) { return mods_contexto ? (int)bus_leer8(mods_contexto, ESPERA_FASE) : 0; }
inline bool espera_carta_valida(int64_t c) { return c >= 1 && c <= CARTAS_JUEGO; }
// Card type, -1 for an id outside 1..722 (never handed to the card-data reader).
inline int32_t espera_tipo_carta(int64_t c) {
    if (!espera_carta_valida(c)) return -1;
    DatosCarta d;
    return carta_datos(&d, (int32_t)c)->tipo;
}
inline uint32_t espera_con_alfa(uint32_t rgb, float alfa) {
    int32_t a = alfa <= 0 ? 0 : alfa >= 255 ? 255 : (int32_t)(alfa + 0.5f);
    return rgb << 8 | (uint32_t)a;
}

// The choice menus as the view sees them.
int32_t espera_menu_lado(void);
int32_t espera_menu_tipo(void);
uint32_t espera_menu_opciones(int32_t *cartas, uint8_t *boca_abajo, uint32_t max, int32_t *cursor, int32_t *atk,
                              int32_t *segundos);
int espera_menu_juego(void);
int espera_menu_magia_nueva(void);

// Between the files of the view.
void espera_animaciones_abrir(void);  // records, attack and destroyed marks cleared; first snapshot
void espera_animaciones_liberar(void);
void espera_disposicion_liberar(void);  // face, big-art, star-icon and background caches
bool espera_ataque_atacante(int32_t casilla);  // the running attack animation's attacker
void espera_registro_limpiar(void);
