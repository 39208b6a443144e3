// Autosave of the game's save. The game saves only from its own menus; this writes its
// save to the card in slot 1 after the player buys packs in the shop (when the mod
// file asks) or when another feature asks, never where the game would not save, and
// only over the save file the card already holds for this same player: it never
// creates one. The image is the game's own, built by its save routines in the guest;
// the frames go through the card device, which writes the file on its worker.
#include "mods/autoguardado.h"

#include <cstring>

#include "dispositivos/sio.h"
#include "mods/duelo.h"
#include "mods/funciones.h"
#include "mods/json.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "red/red.h"

static const char ETIQUETA[] = "mods";

static const char PREFIJO_PARTIDA[] = "BAXDRP-30572";  // the game's own save files
static const uint32_t PUERTO = 0;                      // slot 1
static const int BLOQUES = 15;
static const uint32_t MARCO_DATOS = 4;       // within a block
static const uint32_t MARCO_IDENTIDAD = 12;  // bytes 12..23 hold the owner's identity
static const uint8_t DIRECTORIO_PRIMERO = 0x51;

static const uint32_t VENTANA_COMPRA = 1800;  // frames a purchase keeps it armed
static const uint32_t CUADROS_QUIETOS = 45;   // unchanged frames before the save
static const uint32_t BAJADA_MAXIMA = 1000000;
static const uint32_t PALABRAS_HUELLA = 384;

int (*autoguardado_escribir_marco)(uint32_t, uint32_t, const uint8_t *) = sio_tarjeta_escribir_marco;

static struct {
    bool encendido;  // the shop autosave
    bool armado;
    uint32_t ventana, estables;
    uint64_t huella_anterior;
    uint32_t estrellas_anteriores;  // 0: none known
    bool hay_guardada;
    uint64_t huella_guardada;
    uint32_t guardados;
} autoguardado;

// ---- Services ----

uint32_t autoguardado_llamar_juego(uint32_t rutina, uint32_t a0, uint32_t a1, uint32_t a2) {
    CpuContexto *ctx = mods_contexto;
    return ctx ? mods_llamar_juego_protegido(ctx, rutina, a0, a1, a2) : 0;
}

const char *autoguardado_momento(int forzado) {
    CpuContexto *ctx = mods_contexto;
    int modo = ctx ? duelo_modo(ctx) : 0;
    if (modo == MODO_CAMPANA) return "en la campaña";
    if (modo == MODO_DUELO || pantalla_actual() == PANTALLA_DUELO) return "en un duelo";
    if (modo == MODO_FIN) return "en el GAME OVER";
    if (modo == MODO_MAZO && !forzado) return "en Build Deck";
    return nullptr;
}

int autoguardado_buscar_partida(void) {
    CpuContexto *ctx = mods_contexto;
    if (!ctx) return 0;
    if (!sio_tarjeta_presente(PUERTO)) {
        REG(1, "autoguardado: no hay tarjeta en la ranura 1 (no se guarda)");
        return 0;
    }
    char nombre[NOMBRE_PARTIDA_LARGO + 1] = {};
    for (int i = 0; i < NOMBRE_PARTIDA_LARGO; i++)
        if (!(nombre[i] = (char)bus_leer8(ctx, JUEGO_NOMBRE_PARTIDA + (uint32_t)i))) break;
    int bloque = 0;
    uint8_t marco[128];
    if (!strncmp(nombre, PREFIJO_PARTIDA, sizeof PREFIJO_PARTIDA - 1))
        for (int b = 1; b <= BLOQUES; b++) {
            if (sio_tarjeta_leer_marco(PUERTO, (uint32_t)b, marco)) break;
            if (marco[0] == DIRECTORIO_PRIMERO && !strncmp((const char *)marco + 10, nombre, NOMBRE_PARTIDA_LARGO)) {
                bloque = b;
                break;
            }
        }
    if (!bloque) {
        REG(1, "autoguardado: la tarjeta no tiene la partida %s (nunca se crea una)", nombre);
        return 0;
    }
    if (sio_tarjeta_leer_marco(PUERTO, 64 * (uint32_t)bloque + MARCO_IDENTIDAD, marco)) return 0;
    for (int i = 0; i < IDENTIDAD_BYTES; i++)
        if (marco[12 + i] != bus_leer8(ctx, JUEGO_PARTIDA + PARTIDA_IDENTIDAD + (uint32_t)i)) {
            REG(1, "autoguardado: la partida de la tarjeta es de otro duelista (no se guarda)");
            return 0;
        }
    return bloque;
}

// Puts back the frames a failed write left new, so the card (and the file the card
// saves later by itself) holds the old save whole, never half of each.
static void devolver_marcos(uint32_t primero, const uint8_t (*viejos)[128], int n) {
    for (int f = 0; f < n; f++)
        if (autoguardado_escribir_marco(PUERTO, primero + (uint32_t)f, viejos[f]))
            mods_aviso("autoguardado: no se pudo devolver el marco %u de la partida vieja", (unsigned)f);
}

int autoguardado_guardar(const char *motivo, int forzado) {
    CpuContexto *ctx = mods_contexto;
    if (!ctx) return 0;
    if (const char *no = autoguardado_momento(forzado)) {
        REG(1, "autoguardado %s: NO se guarda %s (el juego original no guarda ahí)", motivo, no);
        return 0;
    }
    int bloque = autoguardado_buscar_partida();
    if (!bloque) return 0;
    uint32_t primero = 64 * (uint32_t)bloque + MARCO_DATOS;
    uint8_t viejos[IMAGEN_PARTIDA_MARCOS][128];
    for (int f = 0; f < IMAGEN_PARTIDA_MARCOS; f++)
        if (sio_tarjeta_leer_marco(PUERTO, primero + (uint32_t)f, viejos[f])) {
            mods_aviso("autoguardado: no se pudo leer la tarjeta (marco %u)", (unsigned)f);
            return 0;
        }

    autoguardado_llamar_juego(JUEGO_RUTINA_COPIAR, JUEGO_IMAGEN_PARTIDA + IMAGEN_PARTIDA_DATOS, JUEGO_PARTIDA,
                              PARTIDA_TAMANO);
    autoguardado_llamar_juego(JUEGO_RUTINA_CABECERA, JUEGO_IMAGEN_PARTIDA, 0, 0);

    for (int f = 0; f < IMAGEN_PARTIDA_MARCOS; f++) {
        uint8_t marco[128];
        for (uint32_t i = 0; i < 128; i++) marco[i] = (uint8_t)bus_leer8(ctx, JUEGO_IMAGEN_PARTIDA + 128 * (uint32_t)f + i);
        if (autoguardado_escribir_marco(PUERTO, primero + (uint32_t)f, marco)) {
            devolver_marcos(primero, viejos, f);
            mods_aviso("autoguardado: no se pudo escribir la tarjeta (marco %u)", (unsigned)f);
            return 0;
        }
    }
    if (sio_tarjeta_guardar_ya(PUERTO)) {
        mods_aviso("autoguardado: no se pudo guardar el archivo de la tarjeta");
        return 0;
    }
    bus_escribir32(ctx, JUEGO_SELLO_PARTIDA, bus_leer32(ctx, JUEGO_IMAGEN_PARTIDA + IMAGEN_PARTIDA_SELLO));
    autoguardado.guardados++;
    REG(2, "autoguardado: partida guardada %s (estrellas %u, bloque %d, %u guardados)", motivo,
        duelo_estrellas(ctx), bloque, autoguardado.guardados);
    return 1;
}

int autoguardado_pedir(const char *motivo) { return autoguardado_guardar(motivo, 0); }

void autoguardado_salir_armar(void) { autoguardado_guardar("al salir de Build Deck", red_activa() ? 1 : 0); }

// ---- The shop autosave ----

void autoguardado_iniciar(void) {
    autoguardado = {};
    const ValorJson *raiz = mod_ajustes.documento ? json_raiz(mod_ajustes.documento) : nullptr;
    const ValorJson *economia = json_miembro(raiz, "economia");
    if (!economia || !json_es_tipo(economia, JSON_OBJETO)) return;
    if (!json_bool(json_ruta(economia, "tienda.guardarAlComprar"), 1) || !config_bool("AUTOGUARDADO", 1)) return;
    autoguardado.encendido = true;
    REG(2, "autoguardado al comprar sobres: encendido");
}

void autoguardado_reiniciar(void) {
    autoguardado.estrellas_anteriores = 0;
    autoguardado.armado = false;
    autoguardado.estables = 0;
    autoguardado.hay_guardada = false;
}

// FNV-1a 64 with each word folded in whole.
static uint64_t huella_partida(CpuContexto *ctx) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < PALABRAS_HUELLA; i++) {
        h ^= bus_leer32(ctx, JUEGO_PARTIDA + 4 * i);
        h *= 0x100000001B3ull;
    }
    return h;
}

void autoguardado_cuadro(void) {
    CpuContexto *ctx = mods_contexto;
    if (!autoguardado.encendido || !ctx) return;
    auto &a = autoguardado;
    uint32_t estrellas = duelo_estrellas(ctx);
    uint64_t huella = huella_partida(ctx);
    if (pantalla_actual() == PANTALLA_DUELO || autoguardado_momento(0)) {
        a.armado = false;
    } else {
        bool compra = a.estrellas_anteriores && estrellas < a.estrellas_anteriores &&
                      a.estrellas_anteriores - estrellas < BAJADA_MAXIMA;
        if (compra && tienda_en_tienda()) {
            a.armado = true;
            a.ventana = VENTANA_COMPRA;
        }
        if (a.armado) {
            if (huella == a.huella_anterior && estrellas == a.estrellas_anteriores) {
                if (++a.estables == CUADROS_QUIETOS && (!a.hay_guardada || huella != a.huella_guardada)) {
                    autoguardado_guardar("tras la compra", 0);
                    a.hay_guardada = true;
                    a.huella_guardada = huella;
                }
            } else
                a.estables = 0;
            if (--a.ventana == 0) a.armado = false;
        }
    }
    a.huella_anterior = huella;
    a.estrellas_anteriores = estrellas;
}
