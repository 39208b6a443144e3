// The rival's path from the game's title menu into the forced campaign duel, the cover
// over it, the end of the duel with its files and the engine's stop, and the pad filter.
#include <cstring>

#include "gpu/hd.h"
#include "hd/medios.h"
#include "herramientas/mods_herramientas.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/mods.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"
#include "red/interno.h"
#include "red/mods_red.h"
#include "red/pantallas/pantallas.h"
#include "red/rival/rival.h"

// Takes the game from its title to the duel and out again, one frame at a time. rival_camino is a
// state machine on rival.camino, going through title, menus, forcing and waiting to CAMINO_DUELO,
// or to CAMINO_APAGADO if the duel does not start in time. The same field steers the rest:
// rival_filtro_mando keeps the real pad from the game until the path is over, and rival_fin_duelo
// acts only in CAMINO_DUELO, where it settles the winner, writes the results, runs the final
// screen and closes the engine.
static const char ETIQUETA[] = "rival";

struct PasoCamino {
    int32_t cuadros;
    uint16_t botones;
    int32_t menu;  // written to MENU_CAMINO before the press; -1 none
};
// Each wait runs from the previous press, 30 + 90 + 3 x 200 = 720 frames at least. The first entry
// lends only its wait, since menuhd_pulsar_start does that press.
constexpr PasoCamino CAMINO_PASOS[5] = {
    {30, 0x0008, -1}, {90, 0x4000, 1}, {200, 0x4000, -1}, {200, 0x4000, -1}, {200, 0x4000, 5},
};
constexpr uint32_t MENU_CAMINO = 0x80184594u;
constexpr uint16_t BOTONES_MENU_MUSICA = 0x7051;

// ---- The cover ----

void rival_cortina(int encendida) {
    // Any nonzero value counts as on, and asking for the current state changes nothing.
    if ((rival.cubierta != 0) == (encendida != 0)) return;
    rival.cubierta = encendida != 0;
    if (encendida) {
        plataforma_volumen(0);
        // Remembers which cover went up, because they are undone differently: only the curtain
        // raises the minimum speed, and the text sign replaces it when it cannot open.
        rival.cubierta_cortina = (uint32_t)cortina_abrir(rival.mi_nombre, rival.su_nombre,
                                                         config_texto("RIVAL_MI_FOTO"), config_texto("RIVAL_SU_FOTO"),
                                                         rival.espectador);
        if (rival.cubierta_cortina) {
            plataforma_velocidad_minima(8);
            return;
        }
        char t[200];
        bool ingles = plataforma_idioma_ingles();
        if (!rival.su_nombre[0] || rival.espectador) snprintf(t, sizeof t, "%s", ingles ? "Getting the duel ready" : "Preparando el duelo");
        else if (ingles) snprintf(t, sizeof t, "Getting your duel against %s ready", rival.su_nombre);
        else snprintf(t, sizeof t, "Preparando tu duelo contra %s", rival.su_nombre);
        plataforma_cartel(t, 1);
        plataforma_cartel_puntos(1);
        return;
    }
    if (rival.cubierta_cortina) {
        cortina_soltar();
        plataforma_velocidad_minima(1);
    } else {
        plataforma_cartel(nullptr, 0);
        plataforma_cartel_puntos(0);
    }
    rival.cubierta_cortina = 0;
    plataforma_volumen(256);
    REG(2, "directo al campo: se quita el cartel (cuadro %llu)", (unsigned long long)mods_cuadro_contador);
}

// ---- Forced duel ----

void rival_forzar_duelo(CpuContexto *ctx) {
    // CAMINO_ESPERA may call this again, so what it writes comes from the configuration and rival,
    // not from an earlier call.
    bus_escribir8(ctx, 0x8009B360u, rival.espectador ? rival.puesto : 0xFF);
    bus_escribir8(ctx, 0x8009B361u, rival.puesto);
    int terreno = config_entero("RIVAL_TERRENO", 0);
    bus_escribir8(ctx, 0x8009B364u, terreno >= 0 && terreno <= 6 ? (uint32_t)terreno : 0);
    bus_escribir16(ctx, 0x8009B36Au, 0x7270);
    bus_escribir16(ctx, 0x8009B370u, 0);
    bus_escribir16(ctx, 0x8009B372u, 0);
    bus_escribir8(ctx, 0x8009B368u, 2);
    bus_escribir8(ctx, 0x8009B369u, 0);
    bus_escribir8(ctx, 0x8009B26Cu, MODO_DUELO);
    if (rival.url[0]) {
        // Every machine of the room derives it alone, before the room seed exists.
        char mayus[64];
        size_t i = 0;
        // Upper case makes machines that spell the room differently hash the same text: "ab3" and
        // "AB3" agree.
        for (; rival.sala[i] && i + 1 < sizeof mayus; i++)
            mayus[i] = rival.sala[i] >= 'a' && rival.sala[i] <= 'z' ? (char)(rival.sala[i] - 32) : rival.sala[i];
        mayus[i] = 0;
        uint32_t h = red_fnv1a(mayus);
        // Bit 11 of the hash picks the starting player. Side 0 is the local player, so the sides
        // are mirrored: if player 2 starts, the machine with role 2 forces side 0 and the one with
        // role 1 forces side 1.
        int primero = h && (h & 0x800) ? 2 : 1;
        int lado = rival.rol == 2 ? (primero == 2 ? 0 : 1) : (primero == 2 ? 1 : 0);
        moneda_forzar(lado);
        rival.lado_moneda = lado;
        REG(2, "moneda: empieza el jugador %d (aquí, el lado %d)", primero, lado);
    }
    REG(2, "camino: en la campaña, duelo forzado contra el puesto %d", (int)rival.puesto);
}

// ---- The path ----

static void estado(uint32_t nuevo) {
    rival.camino = nuevo;
    rival.camino_cuadros = 0;
}

// Ready once the seed is in and the next queued message is a deck, marked by 'D'. A player needs
// only queue 1; a spectator needs both.
static bool mazos_listos(void) {
    if (!rival.semilla_recibida) return false;
    for (int q = rival.espectador ? 0 : 1; q < 2; q++) {
        const char *l = rival_cola_siguiente(&rival.colas[q]);
        if (!l || l[0] != 'D') return false;
    }
    return true;
}

// The waits count calls, so this expects one call per frame.
void rival_camino(CpuContexto *ctx) {
    switch (rival.camino) {
    case CAMINO_TITULO:
        // Counts frames on screen 1, not necessarily in a row: leaving that screen does not clear
        // the counter.
        if (pantalla_actual() == 1 && ++rival.camino_cuadros >= 40) {
            estado(CAMINO_MENUS);
            rival.paso = 0;
            rival.menu_contador = 0;
        }
        return;
    case CAMINO_MENUS: {
        rival.camino_cuadros++;
        if (rival.paso == 0) {
            if (rival.camino_cuadros >= (uint32_t)CAMINO_PASOS[0].cuadros && menuhd_pulsar_start(&rival.menu_contador)) {
                rival.paso = 1;
                rival.camino_cuadros = 0;
            }
            return;
        }
        const PasoCamino &p = CAMINO_PASOS[rival.paso];
        if (rival.camino_cuadros < (uint32_t)p.cuadros) return;
        if (p.menu >= 0) bus_escribir8(ctx, MENU_CAMINO, (uint32_t)p.menu);
        entrada_inyectar(p.botones, 4);
        rival.camino_cuadros = 0;
        if (++rival.paso == 5) estado(CAMINO_FORZAR);
        return;
    }
    case CAMINO_FORZAR:
        if (++rival.camino_cuadros < 300) return;
        if (rival.corte_prueba && rival.conexion) {
            REG(1, "PRUEBA: corto la conexión antes de forzar el duelo");
            ws_cerrar(rival.conexion);
            rival.conexion = nullptr;
            rival.desconectado_desde = rival.ultimo_intento = rival_reloj();
        }
        rival_forzar_duelo(ctx);
        estado(CAMINO_ESPERA);
        return;
    case CAMINO_ESPERA:
        break;
    default:
        return;
    }
    if (duelo_casilla_ocupada(ctx, 0) || duelo_casilla_ocupada(ctx, 15)) {
        rival.cuadro_inicio = mods_cuadro_contador ? mods_cuadro_contador : 1;
        estado(CAMINO_DUELO);
        if (!rival.espectador && rival.sala[0]) {
            char t[128];
            snprintf(t, sizeof t, "sala=%s\nrol=%d\n", rival.sala, rival.rol == 2 ? 2 : 1);
            rival_escribir_archivo("en-linea-duelo.txt", t);
        }
        REG(2, "camino: ¡en el duelo! (cuadro %llu)", (unsigned long long)mods_cuadro_contador);
        return;
    }
    int modo = duelo_modo(ctx);
    // If the game is still in the campaign, the duel is forced again at counts 239, 479 and so on.
    if (modo == MODO_CAMPANA && rival.camino_cuadros % 240 == 239) rival_forzar_duelo(ctx);
    if (rival.url[0] && modo == MODO_DUELO) {
        if (!rival.mazo_mandado && !rival.espectador) {
            // Reads the raw pad because rival_filtro_mando gives the game 0 in this state.
            // Returning before the counter moves keeps the choice from using up the 1800 frames.
            if (baraja_elegir(rival.pad_crudo)) return;
            if (!rival_mandar_baraja(ctx)) return;  // no deck: the path ends
        }
        if (!mazos_listos()) {
            if (rival.camino_cuadros % 600 == 0) REG(2, "camino: esperando el mazo de tu rival");
            // Wrapping at 1200 keeps the wait for decks from reaching the 1800 limit and leaves at
            // least 600 frames for the duel to start afterwards.
            rival.camino_cuadros = (rival.camino_cuadros + 1) % 1200;
            return;
        }
    }
    rival.camino_cuadros++;
    if (rival.camino_cuadros % 60 == 0 && modo == MODO_DUELO) entrada_inyectar(BOTON_CIRCULO, 4);
    if (rival.camino_cuadros >= 1800) {
        REG(0, "camino: el duelo no empezó");
        estado(CAMINO_APAGADO);
    }
}

// ---- End of the duel ----

static void salir(void) {
    if (rival.salida_hecha) return;
    rival.salida_hecha = 1;
    REG(2, "fin del duelo en línea: se cierra el motor");
    rival_salir("duelo en línea terminado");
}

void rival_fin_duelo(CpuContexto *ctx) {
    if (rival.camino != CAMINO_DUELO) return;
    if (!final_activa() && !rival.salida_hecha) rival_hud_cuadro();
    // Runs until a winner is set, so the result files are written once.
    if (rival.ganador < 0) {
        uint32_t fase = duelo_fase_completa(ctx) & 0xFFFF;
        int32_t lp0 = efectos_lp(0), lp1 = efectos_lp(1);
        // True when exactly one side is at 0: lp0 = 0 and lp1 = 3200 gives winner 1 at once. With
        // both at 0, or neither, the phase must reach 0x800D and the game's own winner decides.
        bool uno = (lp0 == 0) != (lp1 == 0);
        if (!uno && fase != 0x800D) return;
        if (lp0 == 0 && lp1 != 0) rival.ganador = 1;
        else if (lp1 == 0 && lp0 != 0) rival.ganador = 0;
        else rival.ganador = duelo_global(ctx, GLOBAL_GANADOR) ? 1 : 0;
        rival.cuadro_fin = mods_cuadro_contador;
        REG(2, "fin del duelo: gana %s (%s)", rival.ganador ? "el lado 1" : "el lado 0",
            rival.ganador ? rival.su_nombre : rival.mi_nombre);
        const char *palabra = rival.ganador ? "perdi" : "gane";
        char t[96];
        snprintf(t, sizeof t, "resultado=%s\nespectador=%d\n", palabra, rival.espectador ? 1 : 0);
        rival_escribir_archivo("resultado-rival.txt", t);
        rival_escribir_resultado(palabra, nullptr);
    }
    if (!rival.final_empezado) {
        // Set before the attempt, so a final screen that cannot open is not retried and the timed
        // exit below takes over.
        rival.final_empezado = 1;
        int32_t tipo = rival.espectador ? 2 : rival.ganador ? 1 : 0;
        const char *foto, *nombre;
        if (!rival.espectador || rival.ganador == 0) foto = config_texto("RIVAL_MI_FOTO"), nombre = rival.mi_nombre;
        else foto = config_texto("RIVAL_SU_FOTO"), nombre = rival.su_nombre;
        if (final_empezar(tipo, foto, nombre)) {
            rival.final_cuadros = 1;
            REG(2, "fin del duelo: pantalla final %d con %s (%s)", tipo, nombre[0] ? nombre : "-", foto ? foto : "sin foto");
        }
    }
    uint64_t desde = mods_cuadro_contador - rival.cuadro_fin;
    if (final_activa()) {
        if (rival.final_cuadros == 1) hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
        rival.final_cuadros++;
        if (final_cuadro(ctx)) rival.final_listo++;
        // Leaves after five frames reported as finished, or at 2401 frames if that never comes.
        if (rival.final_listo >= 5 || desde >= 2401) salir();
        return;
    }
    if (rival.espera_salida < 0) {
        int s = config_entero("RIVAL_FIN_SEG", 0);
        // A negative value means not yet chosen. RIVAL_FIN_SEG counts only with EDITOR_VIVO: 5
        // gives 300 frames, otherwise 360.
        rival.espera_salida = config_bool("EDITOR_VIVO", 0) && s > 0 ? s * 60 : 360;
    }
    if (desde > (uint64_t)rival.espera_salida) salir();
}

// ---- Pad filter ----

uint16_t rival_filtro_mando(uint32_t puerto, uint16_t pad) {
    if (puerto == 0) rival.pad_crudo = pad;
    // Relies on the path states having consecutive values. The raw pad is stored above first, as
    // the deck choice still needs it.
    if (rival.camino >= CAMINO_TITULO && rival.camino <= CAMINO_ESPERA) return 0;
    if (rival.camino != CAMINO_DUELO) return pad;
    if (puerto == 1) return rival.soltar_pendiente || rival.pad_retenido ? 0 : pad;
    rival.pad_duelo = pad;
    if (rival.pad_retenido) {
        // Kept current while the pad is held back, so a button still down afterwards is not taken
        // for a new press.
        rival.pad_previo = pad;
        return 0;
    }
    // New presses are worked out once per frame, however often the pad is read: 0x4000 before and
    // 0x4010 now gives 0x0010.
    if (rival.cuadro_pad != mods_cuadro_contador + 1) {
        uint16_t nuevos = (uint16_t)(pad & ~rival.pad_previo);
        rival.cuadro_pad = mods_cuadro_contador + 1;
        rival.pad_previo = pad;  // the duel-music menu (with the HUD) reads the new presses
        if (!rival.espectador) rival_menu_musica(nuevos);
    }
    if (rival_menu_musica_abierto()) return (uint16_t)(pad & ~BOTONES_MENU_MUSICA);
    // After the menu, the pad stays at 0 until its buttons are released, so the press that closed
    // it does not reach the duel.
    if (rival.soltar_pendiente) {
        if (pad & BOTONES_MENU_MUSICA) return 0;
        rival.soltar_pendiente = 0;
    }
    return (uint16_t)(pad & ~BOTON_SELECT);
}
