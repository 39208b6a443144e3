// Screen detection and the duel events drawn from the snapshot's differences. The
// screen comes from the overlay module called most in the frame; the duel step keeps
// it on the duel while it runs, because effects and menus inside a duel run in other
// overlays.
#include "mods/pantalla.h"

#include <cstdio>
#include <cstring>

#include "mods/dioses.h"
#include "mods/duelo.h"
#include "mods/funciones.h"
#include "mods/mods.h"
#include "nucleo/estado.h"
#include "nucleo/interprete.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "plataforma/config.h"

static const char ETIQUETA[] = "mods";

// Written little-endian as given, so a state file holds the bytes "MSDS".
static const uint32_t ETIQUETA_MSDS = 0x5344534Du;
static const uint32_t VERSION_MSDS = 1;
// Frames the duel step may pause (loading, a menu) before the modules decide again.
static const uint64_t PASO_VIGENTE = 31;

FotoDuelo evento_foto;
uint32_t evento_traza_pantalla;

static const char *const NOMBRES[] = {"arranque", "menu", "duelo", "tienda", "mapa", "otra"};

const char *evento_nombre_pantalla(int32_t pantalla) {
    return pantalla >= 0 && pantalla <= PANTALLA_OTRA ? NOMBRES[pantalla] : "?";
}

uint32_t pantalla_actual(void) { return (uint32_t)evento_foto.pantalla; }

// ---- Duel step ----

static int64_t indice_paso = -2;  // -2 not looked up yet, -1 no such function
static uint32_t visto_paso;
static uint64_t cuadro_paso;      // 0: none remembered

static int64_t buscar_paso(void) { return rt_indice_funcion(JUEGO_RUTINA_PASO); }

int evento_duelo_activo(void) {
    if (indice_paso == -2) indice_paso = buscar_paso();
    if (indice_paso >= 0 && rt_contador_llamadas) {
        uint32_t c = rt_contador_llamadas[indice_paso];
        if (c != visto_paso) {
            visto_paso = c;
            cuadro_paso = mods_cuadro_contador;
            if (cuadro_paso) return 1;
        }
    }
    return cuadro_paso && mods_cuadro_contador - cuadro_paso < PASO_VIGENTE;
}

// A loaded state comes from another moment (or another run): the step's frame
// remembered here would hold the duel screen with false start and end events.
static void olvidar_paso(void) {
    cuadro_paso = 0;
    if (indice_paso >= 0 && rt_contador_llamadas) visto_paso = rt_contador_llamadas[indice_paso];
}

// ---- Screen detection ----

static bool modulos_informados;
static uint64_t interpretadas_antes;

static void informar(void) {
    const TraduccionEnlazada &te = traduccion_enlazada;
    uint32_t n = rt_cantidad_modulos();
    if (!modulos_informados) {
        modulos_informados = true;
        for (uint32_t m = 0; m < n; m++) {
            const ModuloTraducido &mod = te.modulos[m];
            REG(2, "módulo %d %s %08X..%08X%s", (int)m, mod.nombre, mod.inicio, mod.fin - 1,
                mod.superpuesto ? " (overlay)" : "");
        }
    }
    REG(2, "interpretadas en 120 cuadros: %llu", (unsigned long long)(rt_interpretadas - interpretadas_antes));
    interpretadas_antes = rt_interpretadas;
    char texto[512];
    size_t usado = 0;
    texto[0] = 0;
    for (uint32_t m = 0; m < n && m < 64 && usado < 472; m++) {
        if (!te.modulos[m].superpuesto || !rt_llamadas_modulo[m]) continue;
        int k = snprintf(texto + usado, sizeof texto - usado, " %s=%u", te.modulos[m].nombre, rt_llamadas_modulo[m]);
        if (k < 0) break;
        usado += (size_t)k < sizeof texto - usado ? (size_t)k : sizeof texto - usado - 1;
    }
    REG(2, "llamadas a overlays:%s", texto);
}

int32_t evento_detectar_pantalla(void) {
    if (evento_traza_pantalla && mods_cuadro_contador % 120 == 0) informar();
    const TraduccionEnlazada &te = traduccion_enlazada;
    uint32_t n = rt_cantidad_modulos();
    if (n > 64) n = 64;
    int32_t mejor = -1;
    uint32_t cuenta = 0;
    for (uint32_t m = 0; m < n; m++)
        if (te.modulos[m].superpuesto && rt_llamadas_modulo[m] > cuenta) {
            cuenta = rt_llamadas_modulo[m];
            mejor = (int32_t)m;
        }
    memset(rt_llamadas_modulo, 0, sizeof rt_llamadas_modulo);
    if (mejor < 0) return -1;
    const char *nombre = te.modulos[mejor].nombre;
    if (!strncmp(nombre, "duelo", 5)) return PANTALLA_DUELO;
    if (!strcmp(nombre, "tienda")) return PANTALLA_TIENDA;
    if (!strcmp(nombre, "mapa")) return PANTALLA_MAPA;
    if (!strcmp(nombre, "menu")) return PANTALLA_MENU;
    return PANTALLA_OTRA;
}

// ---- Snapshot and the duel check ----

void evento_foto_duelo(CpuContexto *ctx) {
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        evento_foto.clave[s] = duelo_clave_copia(ctx, s);
        evento_foto.visto[s] = 0;
    }
    for (int p = 0; p < 2; p++) {
        evento_foto.lp[p] = duelo_lp(ctx, p);
        evento_foto.robadas[p] = (uint32_t)duelo_robadas(ctx, p);
    }
    evento_foto.fase = (uint32_t)duelo_fase(ctx);
    evento_foto.turno = (uint32_t)duelo_global(ctx, GLOBAL_TURNO);
}

static void emitir_vacio(TipoEvento tipo) {
    EventoDatos d{};
    evento_emitir(tipo, &d);
}

void evento_revisar_duelo(CpuContexto *ctx) {
    FotoDuelo &f = evento_foto;
    for (int p = 0; p < 2; p++) {
        uint32_t robadas = (uint32_t)duelo_robadas(ctx, p);
        if (robadas < f.robadas[p]) {
            // Fewer cards dealt: the game began another duel on the same screen.
            emitir_vacio(EVENTO_DUELO_TERMINA);
            evento_foto_duelo(ctx);
            emitir_vacio(EVENTO_DUELO_EMPIEZA);
            return;
        }
        f.robadas[p] = robadas;
    }
    uint32_t turno = (uint32_t)duelo_global(ctx, GLOBAL_TURNO);
    if (turno != f.turno) {
        EventoDatos d{};
        d.jugador = (int32_t)f.turno;
        f.turno = turno;
        evento_emitir(EVENTO_FIN_DE_TURNO, &d);
    }
    uint32_t fase = (uint32_t)duelo_fase(ctx);
    if (fase != f.fase) {
        EventoDatos d{};
        d.jugador = (int32_t)turno;
        d.extra = (int32_t)f.fase;
        d.valor = (int32_t)fase;
        f.fase = fase;
        evento_emitir(EVENTO_FASE, &d);
    }
    for (int p = 0; p < 2; p++) {
        int32_t lp = duelo_lp(ctx, p);
        int32_t antes = f.lp[p];
        f.lp[p] = lp;
        if (lp < antes) {
            EventoDatos d{};
            d.jugador = p;
            d.valor = antes - lp;
            evento_emitir(EVENTO_DANO_LP, &d);
        }
    }
    for (int lado = 0; lado < 2; lado++)
        for (int z = 0; z < ZONAS_POR_FILA; z++) {
            int s = CASILLAS_POR_LADO * lado + CASILLA_MONSTRUOS + z;
            if (!duelo_casilla_ocupada(ctx, s)) {
                f.visto[s] = 0;  // the key stays: the same copy coming back raises nothing
                continue;
            }
            uint32_t clave = duelo_clave_copia(ctx, s);
            if (clave != f.clave[s]) {
                f.clave[s] = clave;
                EventoDatos d{};
                d.jugador = s >= CASILLAS_POR_LADO;
                d.carta = duelo_casilla(ctx, s, CASILLA_CARTA);
                d.zona = s;
                evento_emitir(EVENTO_INVOCAR, &d);
            }
            f.visto[s] = 1;
        }
}

// ---- Start-up and the frame ----

void evento_iniciar(void) {
    evento_foto = FotoDuelo{};
    evento_mano_casilla = MANO_NINGUNA;
    evento_mano_perdida();
    evento_bus_iniciar();
    evento_traza_pantalla = (uint32_t)config_entero("TRAZA_PANTALLA", 0);
    modulos_informados = false;
    interpretadas_antes = rt_interpretadas;
    indice_paso = buscar_paso();
    olvidar_paso();
    gancho_instalar_despachadores();
    gancho_registrar("duelo.quitar_carta", gancho_quitar_carta_antes, nullptr);
    gancho_registrar("duelo.llenar_mano", gancho_llenar_mano_antes, gancho_llenar_mano_despues);
    gancho_registrar("duelo.trampas_ataque", gancho_trampas_ataque_antes, gancho_trampas_ataque_despues);
    gancho_registrar("historia.duelo", gancho_historia_antes, gancho_historia_despues);
}

void evento_cuadro(CpuContexto *ctx) {
    // The fill's routine has run on by now; its events come before the frame's own.
    evento_mano_huerfana(ctx);
    int32_t k = evento_detectar_pantalla();
    if (evento_duelo_activo()) k = PANTALLA_DUELO;
    if (k != -1 && k != evento_foto.pantalla && ctx) {
        int32_t antes = evento_foto.pantalla;
        if (antes == PANTALLA_DUELO) {
            EventoDatos d{};
            d.jugador = evento_foto.lp[0] == 0 ? 0 : evento_foto.lp[1] == 0 ? 1 : -1;
            evento_emitir(EVENTO_DUELO_TERMINA, &d);
        }
        evento_foto.pantalla = k;
        REG(2, "pantalla: %s → %s (cuadro %llu)", evento_nombre_pantalla(antes), evento_nombre_pantalla(k),
            (unsigned long long)mods_cuadro_contador);
        EventoDatos d{};
        d.extra = antes;
        d.valor = k;
        evento_emitir(EVENTO_PANTALLA, &d);
        if (k == PANTALLA_DUELO) {
            evento_foto_duelo(ctx);
            emitir_vacio(EVENTO_DUELO_EMPIEZA);
        }
    }
    if (evento_foto.pantalla == PANTALLA_DUELO && ctx) evento_revisar_duelo(ctx);
    EventoDatos d{};
    d.valor = (int32_t)(uint32_t)mods_cuadro_contador;
    evento_emitir(EVENTO_CUADRO, &d);
}

// ---- Changes held between a before and an after handler ----

uint32_t mods_cambios_retenidos(void) { return trampas_escondidas() + dioses_retenidos(); }

void mods_devolver_cambios(CpuContexto *ctx) {
    evento_mano_perdida();
    if (!ctx) return;
    trampas_devolver(ctx);
    dioses_restaurar(ctx);
}

// ---- The MSDS sub-section ----

void evento_estado_guardar(FlujoEstado *f) {
    estado_seccion(f, ETIQUETA_MSDS, VERSION_MSDS);
    estado_bytes(f, &evento_foto, sizeof evento_foto);
    estado_bytes(f, &evento_mano_casilla, sizeof evento_mano_casilla);
    estado_bytes(f, &evento_mano_segundo, sizeof evento_mano_segundo);
    if (!estado_leyendo(f) || f->error) return;
    // The loaded RAM holds no change of ours: records made before the load would undo
    // nothing of it.
    olvidar_paso();
    trampas_olvidar();
    dioses_olvidar();
    evento_mano_perdida();
}
