// The mods core: the one place where the console core meets the mod layer. It fixes
// the order in which every feature starts, ticks each frame, forgets its screen state
// after a state load and shuts down; later features rely on these orders (a feature
// started later overrides an earlier one's named hooks, reads the mod file loaded
// before it, and its event subscribers run after the earlier ones').
#include "mods/mods.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "campo/campo.h"
#include "dispositivos/sio.h"
#include "hd/medios.h"
#include "herramientas/mods_herramientas.h"
#include "mods/funciones.h"
#include "nucleo/estado.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"
#include "red/mods_red.h"

static const char ETIQUETA[] = "mods";

// Written little-endian as given, so a state file holds the bytes "MODS".
static const uint32_t ETIQUETA_MODS = 0x53444F4Du;
static const uint32_t VERSION_MODS = 2;  // 2: the music's and the equips' sub-sections
static const char SUFIJO_MOD[] = ".tessarn-mod.json";

CpuContexto *mods_contexto;
char mods_carpeta_usuario[MODS_RUTA_MAXIMA];
uint64_t mods_cuadro_contador;
static uint32_t interruptor;

uint32_t mods_activa(void) { return interruptor; }

// ---- The orders ----

#define PASO(f) {#f, [](const char *) -> int { f(); return 0; }, INICIO_SIN_ARGUMENTO}

PasoInicioMods mods_orden_inicio[MODS_PASOS_INICIO] = {
    PASO(cartas_iniciar),
    {"packs_cargar", [](const char *) { return packs_cargar(); }, INICIO_PACKS},
    PASO(evento_iniciar),
    PASO(efectos_iniciar),
    PASO(dioses_iniciar),
    PASO(equipos_iniciar),
    PASO(fusion_iniciar),
    PASO(vigia_iniciar),
    PASO(rival_configurar),
    PASO(estrellas_iniciar),
    PASO(campana_iniciar),
    PASO(portada_iniciar),
    PASO(arranque_iniciar),
    PASO(hechas_iniciar),
    PASO(anime_iniciar),
    PASO(reverso_iniciar),
    PASO(musica_iniciar),
    PASO(autoguardado_iniciar),
    PASO(reglas_iniciar),
    PASO(moneda_iniciar),
    PASO(armar_iniciar),
    PASO(speedrun_iniciar),
    {"modelos_iniciar", [](const char *disco) { modelos_iniciar(disco); return 0; }, INICIO_DISCO},
    PASO(campo_iniciar),
    PASO(retratos_iniciar),
    PASO(dialogo_iniciar),
    PASO(escenas_iniciar),
    PASO(prueba_duelo_iniciar),
    PASO(banco_iniciar),
    PASO(menuhd_iniciar),
    PASO(oraculo_iniciar),
    PASO(logo_iniciar),
    PASO(cartahd_iniciar),
    PASO(entorno_iniciar),
    PASO(streamer_iniciar),
    {"entrada_cargar", [](const char *guion) { entrada_cargar(guion); return 0; }, INICIO_GUION},
    PASO(vivo_iniciar),
};
#undef PASO

#define PASO(f) {#f, f}

PasoMods mods_orden_cuadro[MODS_PASOS_CUADRO] = {
    PASO(mods_captura_paso),
    {"evento_cuadro", [] { evento_cuadro(mods_contexto); }},
    PASO(arranque_cuadro),
    PASO(logo_cuadro),
    PASO(armar_mazo_cuadro),
    PASO(speedrun_cuadro),
    PASO(rival_cuadro),
    PASO(estrellas_cuadro),
    PASO(campana_cuadro),
    PASO(premios_cuadro),
    PASO(comunidad_cuadro),
    PASO(modelos_cuadro),
    PASO(retratos_cuadro),
    PASO(dialogo_cuadro),
    PASO(escenas_cuadro),
    PASO(portada_cuadro),
    PASO(menuhd_cuadro),
    PASO(oraculo_cuadro),
    PASO(entorno_cuadro),
    PASO(prueba_duelo_cuadro),
    PASO(banco_cuadro),
    PASO(moneda_cuadro),
    PASO(autoguardado_cuadro),
    PASO(musica_cuadro),
    PASO(streamer_cuadro),
    PASO(vivo_cuadro),
};

PasoMods mods_orden_cierre[MODS_PASOS_CIERRE] = {
    PASO(vivo_cerrar),
    PASO(premios_terminar),
    PASO(modelos_cerrar),
    PASO(musica_wav_cerrar),
    {"vaciar estado_extension", [] { estado_extension = nullptr; }},
    {"vaciar sio_filtro_mando", [] { sio_filtro_mando = nullptr; }},
    PASO(packs_liberar),
    PASO(modjson_liberar),
};

PasoMods mods_orden_reinicio[MODS_PASOS_REINICIO] = {
    PASO(arranque_reiniciar),
    PASO(hechas_reiniciar),
    PASO(premios_reiniciar),
    PASO(autoguardado_reiniciar),
    PASO(modelos_reiniciar),
    PASO(oraculo_reiniciar),
    PASO(red_olvidar_carta),
    {"entrada_inyectar", [] { entrada_inyectar(0, 0); }},  // no injected press survives a load
};
#undef PASO

// ---- Paths ----

// Copies a path whole or not at all: a cut path names another file, and features
// append to, replace and delete files under these paths.
static bool copiar_ruta(char *destino, size_t tamano, const char *origen, const char *que) {
    size_t n = strlen(origen);
    if (n >= tamano) {
        REG(1, "%s: la ruta no cabe en %zu bytes (se ignora): %.80s…", que, tamano, origen);
        destino[0] = 0;
        return false;
    }
    memcpy(destino, origen, n + 1);
    return true;
}

int mods_ruta_mod(const char *disco, char *salida, size_t tamano) {
    if (!disco || !salida || !tamano) return -1;
    salida[0] = 0;
    size_t n = strlen(disco), corte = n;
    size_t separador = n;  // none
    for (size_t k = 0; k < n; k++)
        if (disco[k] == '/' || disco[k] == '\\') separador = k;
    for (size_t k = n; k-- > 0;) {
        if (disco[k] == '/' || disco[k] == '\\') break;
        if (disco[k] == '.') {
            if (k > 0 || separador != n) corte = k;
            break;
        }
    }
    if (corte + sizeof SUFIJO_MOD > tamano) {
        REG(1, "archivo del mod: la ruta no cabe en %zu bytes (se ignora): %.80s…", tamano, disco);
        return -1;
    }
    memcpy(salida, disco, corte);
    memcpy(salida + corte, SUFIJO_MOD, sizeof SUFIJO_MOD);
    FILE *f = fopen(salida, "rb");
    if (!f) {
        salida[0] = 0;
        return -1;
    }
    fclose(f);
    return 0;
}

// ---- Start-up, frame, shutdown ----

void mods_iniciar(CpuContexto *ctx, const char *disco) {
    mods_contexto = ctx;
    interruptor = config_bool("MODS", 1) ? 1 : 0;
    if (!interruptor) {
        REG(2, "capa de mods apagada (MODS=0)");
        return;
    }
    const char *carpeta = config_texto("USER_DIR");
    if (!carpeta || !*carpeta) carpeta = plataforma_carpeta_usuario();
    copiar_ruta(mods_carpeta_usuario, sizeof mods_carpeta_usuario, carpeta, "carpeta del usuario");

    char ruta[MODS_RUTA_MAXIMA] = "";
    bool hay_ruta = false;
    const char *dato = config_texto("TESSARN_DATA");
    if (dato && *dato)
        hay_ruta = copiar_ruta(ruta, sizeof ruta, dato, "TESSARN_DATA");
    else if (disco)
        hay_ruta = mods_ruta_mod(disco, ruta, sizeof ruta) == 0;

    modjson_liberar();
    mod_ajustes = ModAjustes{};
    if (hay_ruta) {
        REG(2, "archivo del mod: %s", ruta);
        modjson_cargar(ruta, RECARGA_TODO);
    } else
        REG(2, "sin tessarn-mod.json (el juego como el disco)");

    const char *guion = config_texto("ENTRADA_GUION");
    for (const PasoInicioMods &p : mods_orden_inicio) {
        const char *argumento = p.argumento == INICIO_DISCO ? disco : p.argumento == INICIO_GUION ? guion : nullptr;
        int n = p.funcion(argumento);
        if (p.argumento == INICIO_PACKS && n) REG(2, "packs HD: %d imágenes por origen", n);
    }
    estado_extension = mods_estado_guardar;
    sio_filtro_mando = mods_filtro_mando;
}

// Test key: call a game routine from the frame dispatch, as a feature does. The
// registers are kept around the call unless MODS_PRUEBA_LLAMAR_CRUDO asks to show
// what the stand-in's VBlank wait reports when a feature forgets that.
static void llamada_de_prueba(void) {
    static bool leida;
    static uint32_t dir, cuadro, crudo;
    if (!leida) {
        leida = true;
        const char *d = config_texto("MODS_PRUEBA_LLAMAR");
        dir = d ? (uint32_t)strtoul(d, nullptr, 0) : 0;
        cuadro = (uint32_t)config_entero("MODS_PRUEBA_LLAMAR_CUADRO", 1);
        crudo = (uint32_t)config_bool("MODS_PRUEBA_LLAMAR_CRUDO", 0);
    }
    if (!dir || mods_cuadro_contador != cuadro || !mods_contexto) return;
    CpuContexto *ctx = mods_contexto;
    uint32_t r[32], hi = ctx->hi, lo = ctx->lo;
    memcpy(r, ctx->r, sizeof r);
    uint32_t v0 = mods_llamar_juego(ctx, dir, 3, 4, 5, 6);
    REG(2, "llamada de prueba a %08X: v0 = %u · profundidad %u", dir, v0, mods_profundidad_llamadas());
    if (crudo) return;
    memcpy(ctx->r, r, sizeof r);
    ctx->hi = hi;
    ctx->lo = lo;
}

void mods_cuadro(void) {
    if (!interruptor) return;
    mods_cuadro_contador++;
    for (const PasoMods &p : mods_orden_cuadro) p.funcion();
    llamada_de_prueba();
}

void mods_terminar(void) {
    if (!interruptor) return;
    for (const PasoMods &p : mods_orden_cierre) p.funcion();
}

// ---- The MODS save-state section ----

void mods_estado_guardar(FlujoEstado *f) {
    uint32_t version = estado_seccion_version(f, ETIQUETA_MODS, VERSION_MODS);
    estado_bytes(f, &mods_cuadro_contador, sizeof mods_cuadro_contador);
    evento_estado_guardar(f);
    if (version >= 2) musica_estado_guardar(f);  // a state from before kept no music: it plays on
    efectos_estado(f);
    if (version >= 2)
        equipos_estado(f);
    else if (estado_leyendo(f))
        equipos_olvidar_estado();  // a state from before the equips kept theirs
    if (!estado_leyendo(f) || f->error) return;
    for (const PasoMods &p : mods_orden_reinicio) p.funcion();
}
