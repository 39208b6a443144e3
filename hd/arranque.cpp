// How the game starts: the mod's intro splash (a full-frame pack image that fades in,
// holds, fades to black and uncovers the game; a newly pressed button skips it) and
// the direct boot, which calls the game's own start-up routines in place of its logo
// sequence, skips the opening movie and runs the CD faster until the menu shows.
#include <algorithm>
#include <cstring>

#include "dispositivos/cdrom.h"
#include "hd/medios.h"
#include "hd/portada.h"
#include "mods/imagenes.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "plataforma/config.h"

static const char ETIQUETA[] = "mods";

namespace {

enum FasePresentacion : uint32_t { APAGADA, ENTRA, SOSTIENE, SALE, COLA };

constexpr int32_t CUADROS_ENTRA = 18, CUADROS_SALE = 18, CUADROS_COLA = 12;
constexpr int32_t ESPERA_MENU_EXTRA = 600;      // hold frames past the set time while the direct boot waits
constexpr uint64_t FIN_TURBO_CUADRO = 1200;     // the CD speed-up never outlasts this frame
constexpr uint32_t REG_GP = 28;
constexpr uint64_t ESPERA_CD_CICLOS = 10ull * 33868800ull;  // 10 s of guest time

struct PresentacionInicio {
    uint32_t fase;
    int32_t contador, cuadros_visibles;
    IdImagenHd imagen;
    uint32_t bloqueo;
    uint16_t pad_anterior;
    uint32_t pad_visto;  // the first call only records the pad: a held button is no press
    uint32_t turbo;
};

PresentacionInicio pres;

bool en_linea(void) {
    const char *sala = config_texto("RED_SALA"), *rival = config_texto("RIVAL_SALA");
    return (sala && sala[0]) || (rival && rival[0]) || config_entero("RIVAL_DUELO", 0) >= 1;
}

void apagar_imagen(void) { hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0); }

void a_fase(uint32_t fase) {
    pres.fase = fase;
    pres.contador = 0;
}

void arranque_presentacion_empezar(void) {
    if (en_linea()) {
        pres.fase = APAGADA;
        return;
    }
    pres.imagen = 0;
    const char *ruta = mod_ajustes.presentacion.imagen;
    if (mod_ajustes.presentacion.activa) {
        pres.imagen = packs_imagen(ruta);
        if (!pres.imagen) mods_aviso("presentación: falta %s en el pack artes-hd (se arranca sin ella)", ruta);
    }
    if (!pres.imagen) {
        pres.fase = APAGADA;
        apagar_imagen();
        return;
    }
    a_fase(ENTRA);
    // The reader keeps milisegundos in 500..10000, so the product stays small.
    pres.cuadros_visibles = mod_ajustes.presentacion.milisegundos * 60 / 1000;
}

void turbo_terminar(void) {
    if (!pres.turbo) return;
    cdrom_turbo(0);
    pres.turbo = 0;
}

}  // namespace

void arranque_iniciar(void) {
    portada_propia_traza(config_entero("TRAZA_PRIMS", 0));
    pres = {};
    gancho_registrar("arranque.secuencia", arranque_gancho_secuencia, nullptr);
    gancho_registrar("video.pelicula", arranque_gancho_pelicula, nullptr);
    arranque_presentacion_empezar();
    arranque_portada_hd();
    if (mod_ajustes.arranque_directo) {
        int32_t factor = config_entero("ARRANQUE_CD_TURBO", 8);
        if (factor > 1) {
            cdrom_turbo(factor);
            pres.turbo = 1;
        }
    }
}

void arranque_cuadro(void) {
    uint64_t ahora = mods_cuadro_contador;
    if (pres.turbo && (pantalla_actual() == PANTALLA_MENU || ahora > FIN_TURBO_CUADRO)) turbo_terminar();
    if (pres.fase == APAGADA) return;
    pres.contador++;
    int32_t alfa = 255, nivel = 255;
    switch (pres.fase) {
    case ENTRA:
        nivel = pres.contador * 255 / CUADROS_ENTRA;
        if (pres.contador >= CUADROS_ENTRA) a_fase(SOSTIENE);
        break;
    case SOSTIENE:
        if (pres.contador >= pres.cuadros_visibles &&
            (!mod_ajustes.arranque_directo || pantalla_actual() == PANTALLA_MENU ||
             pres.contador >= pres.cuadros_visibles + ESPERA_MENU_EXTRA))
            a_fase(SALE);
        break;
    case SALE:
        nivel = 255 - pres.contador * 255 / CUADROS_SALE;
        if (pres.contador >= CUADROS_SALE) a_fase(COLA);
        break;
    default:
        if (pres.contador >= CUADROS_COLA) {
            pres.fase = APAGADA;
            apagar_imagen();
            REG(2, "presentación terminada (cuadro %llu)", (unsigned long long)ahora);
            return;
        }
        nivel = 0;
        alfa = 255 - pres.contador * 255 / CUADROS_COLA;
        break;
    }
    hd_fijar_imagen_final(pres.imagen, 216, 0, 1280, 960, alfa, std::max(nivel, 0));
}

uint16_t arranque_filtro_mando(uint32_t puerto, uint16_t botones) {
    if (puerto != 0) return botones;
    uint16_t nuevos = pres.pad_visto ? (uint16_t)(botones & ~pres.pad_anterior) : 0;
    pres.pad_anterior = botones;
    pres.pad_visto = 1;
    if (pres.fase == ENTRA || pres.fase == SOSTIENE) {
        if (nuevos) {
            a_fase(SALE);
            REG(2, "presentación saltada con un botón");
        }
        pres.bloqueo = 1;
    }
    if (pres.fase != APAGADA) return 0;
    if (pres.bloqueo) {
        if (botones) return 0;
        pres.bloqueo = 0;
    }
    return botones;
}

int arranque_presentacion_vivo(void) {
    if (!mod_ajustes.presentacion.activa) return -1;
    arranque_presentacion_empezar();
    return pres.fase != APAGADA ? 0 : -1;
}

void arranque_recargar(void) {
    arranque_portada_hd();
    if (pres.fase == APAGADA && mod_ajustes.presentacion.activa && config_bool("PRESENTACION_OTRA_VEZ", 0))
        arranque_presentacion_empezar();
}

void arranque_reiniciar(void) {
    portada_propia_reiniciar();
    turbo_terminar();
    if (pres.fase != APAGADA) {
        pres.fase = APAGADA;
        pres.bloqueo = 0;
        apagar_imagen();
    }
}

uint32_t arranque_gancho_pelicula(CpuContexto *ctx) {
    if (!mod_ajustes.arranque_directo || ctx->r[CPU_RA] != 0x80043C34u) return 0;
    bus_escribir8(ctx, ctx->r[REG_GP] + 0x520, 1);
    REG(2, "arranque directo: película saltada (cuadro %llu)", (unsigned long long)mods_cuadro_contador);
    ctx->r[2] = 0;
    return 1;
}

namespace {

// Arguments five to seven of the next calls, where the game's convention puts them.
void pila(CpuContexto *ctx, uint32_t s16, uint32_t s20, uint32_t s24) {
    uint32_t sp = ctx->r[CPU_SP];
    bus_escribir32(ctx, sp + 16, s16);
    bus_escribir32(ctx, sp + 20, s20);
    bus_escribir32(ctx, sp + 24, s24);
}

// The game's own wait for the drive, bounded: a missing disc, a read error or a build
// whose routine never answers 0 would otherwise hang the engine for ever.
void esperar_cd(CpuContexto *ctx) {
    // The game's wait counter is cut short once, and only in the build whose code
    // and state these words show.
    bool recortada = config_bool("ARRANQUE_ESPERA_CD", 0) != 0;
    uint64_t inicio = ctx->ciclos;
    while (mods_llamar_juego(ctx, 0x80168160u, 1, 0, 0, 0) != 0) {
        if (!recortada && bus_leer32(ctx, 0x80169474u) == 14 && bus_leer32(ctx, 0x8016883Cu) == 0x8C6394C4u &&
            bus_leer32(ctx, 0x80168844u) == 0x246300C8u) {
            recortada = true;
            bus_escribir32(ctx, 0x801694C4u, bus_leer32(ctx, 0x801694C4u) - 197);
        }
        ctx->ciclos += 8;
        if (ctx->ciclos >= ctx->proximo_evento) rt_sondear(ctx);
        if (ctx->ciclos - inicio >= ESPERA_CD_CICLOS) {
            REG(0, "arranque directo: el CD no respondió");
            motor_salir("arranque directo: el CD no respondió");
        }
    }
}

}  // namespace

uint32_t arranque_gancho_secuencia(CpuContexto *ctx) {
    if (!mod_ajustes.arranque_directo || ctx->r[4] != 0) return 0;
    uint32_t sp = ctx->r[CPU_SP];
    ctx->r[CPU_SP] = sp - 56;
    uint32_t gp = ctx->r[REG_GP];
    bus_escribir8(ctx, gp + 0x520, 0);

    pila(ctx, 0x800434F4u, 0, 0);
    mods_llamar_juego(ctx, 0x80014E1Cu, 0, 0, 8069, 34);
    mods_llamar_juego(ctx, 0x800137E4u, 0, 0, 0, 0);

    pila(ctx, 0x80043328u, 0, 0);
    mods_llamar_juego(ctx, 0x80014E1Cu, 0, 0, 5776, 54);
    mods_llamar_juego(ctx, 0x80015780u, 0, 0, 0, 0);
    mods_llamar_juego(ctx, 0x800438B8u, 0, 0, 0, 0);
    mods_llamar_juego(ctx, 0x8007E910u, 704, 0, 0, 0);

    bus_escribir32(ctx, ctx->r[CPU_SP] + 16, 0);
    bus_escribir32(ctx, ctx->r[CPU_SP] + 20, 1000);
    uint32_t r = mods_llamar_juego(ctx, 0x8007E9B0u, 16, 16, 320, 240);
    mods_llamar_juego(ctx, 0x8007E8D0u, r, 0, 0, 0);
    bus_escribir16(ctx, 0x8009B098u, 0);
    mods_llamar_juego(ctx, 0x8007E350u, 0, 0, 0, 0);
    mods_llamar_juego(ctx, 0x801680F4u, 0, 0, 0, 0);

    esperar_cd(ctx);

    static const uint32_t despues[][2] = {{0x8007AFA4u, 0}, {0x80047AD0u, 2}, {0x80012D84u, 4}, {0x8005B85Cu, 0},
                                          {0x800438B8u, 0}, {0x80015AD8u, 0}, {0x8002CD8Cu, 0}};
    for (const auto &d : despues) mods_llamar_juego(ctx, d[0], d[1], 0, 0, 0);

    ctx->r[CPU_SP] = sp;
    REG(2, "arranque directo: sin logos (cuadro %llu)", (unsigned long long)mods_cuadro_contador);
    ctx->r[2] = 0;
    return 1;
}
