// The speedrun's companions: the panel block the platform's speedrun bar draws (time,
// progress along the opponents, the best run's ghost, thumbnails, the status line),
// and the replay viewer, which keeps snapshots of a replay and jumps to an opponent's
// defeat by restoring one and running on unpaced behind a banner.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dispositivos/cdrom.h"
#include "herramientas/mods_herramientas.h"
#include "herramientas/speedrun_interno.h"
#include "mods/mods.h"
#include "nucleo/estado.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"

// Two entry points carry the work: speedrun_visor handles snapshots and jumps, and
// speedrun_huella_disco fills the panel and hands it out. Snapshots and restores are one-shot
// jobs: a pending flag is set in visor, a hook is armed, and speedrun_foto or speedrun_volver_foto
// does the job once no game call is open. speedrun_clic picks the target and the snapshot to start
// from, and later ticks of speedrun_visor notice the arrival. The snapshot list stays in ascending
// frame order, which that choice relies on.
static const char ETIQUETA[] = "mods";

// Can be pointed at another drawing function; with null here speedrun_huella_disco fills the panel
// but draws nothing.
void (*speedrun_panel)(const HudSpeedrun *hud) = plataforma_hud_speedrun;
// Least distance in ticks between two snapshots. With a first one at tick 31, the next fall due at
// 18031 and 36031.
uint64_t speedrun_espacio_fotos = 18000;

void speedrun_calcular_disco(void);

// At the default spacing 80 snapshots reach tick 31 + 79 * 18000 = 1422031. Once the list is full,
// later targets are reached by running on from the last one.
constexpr uint32_t FOTOS_MAX = 80;
constexpr uint64_t FOTO_DESDE = 30;
// The runtime never calls the one-shot hook inside a game-routine call, so a wait for
// a safe point is counted in ticks here; past this many it is given up.
constexpr int32_t TICKS_PUNTO_SEGURO = 600;
// The smallest file accepted ends just after 39 portrait records: 7850 * 2048 + 39 * 2432 =
// 16171648. Those 94848 bytes fill 46.3 sectors, hence 47 are read.
constexpr uint32_t MRG_MINIMO = 16171648, RETRATOS_SECTOR = 7850, RETRATOS_SECTORES = 47;
// One portrait is 48 * 48 = 2304 colour indexes of one byte, then 64 colours of two bytes: 2304 +
// 128 = 2432.
constexpr uint32_t RETRATO_BYTES = 2432;

// The machine's state lies in datos, a malloc block owned by the list and freed in
// speedrun_visor_olvidar. The run's own fields are kept beside it because volver_carrera puts them
// back in a separate step.
struct InstantaneaSpeedrun {
    uint8_t *datos;
    uint64_t tamano;
    uint32_t pc;
    uint64_t cuadro;
    // The run state of that moment.
    uint32_t etapa, valido;
    uint64_t cuadro_inicio, cuadro_fin, indice_reproduccion;
    uint32_t ms;
    int32_t cantidad_splits, magos, boton_menu;
    uint32_t en_menu_inicio, en_resultados;
    SplitSpeedrun splits[SPEEDRUN_SPLITS_MAX];
    uint64_t cuadro_split[SPEEDRUN_SPLITS_MAX];
    uint16_t orden_magos[10];
};

struct ClicSimulado {
    uint32_t cuadro;
    int32_t casilla;
};

// All zero is the valid starting state, so a memset is enough to reset it. foto_pendiente and
// salto_pendiente are not set at the same time, which is why both jobs can share reintentos.
static struct {
    InstantaneaSpeedrun fotos[FOTOS_MAX];
    uint32_t cantidad;
    uint32_t foto_pendiente, salto_pendiente;
    int32_t reintentos;
    uint32_t salto_activo;
    // The slot whose split ends the jump, or -1 when the jump ends on reaching the frame in
    // salto_cuadro.
    int32_t salto_rival;
    uint64_t salto_cuadro;
    char salto_nombre[32];
    int32_t foto_a_volver;
    uint64_t ultimo_cartel;
    ClicSimulado clics[8];
    uint32_t cantidad_clics, siguiente_clic;
    bool clics_leidos;
    bool miniaturas_hechas;
    uint64_t us_fotos, us_vueltas;  // what the snapshots and restores took, in sum
    uint32_t vueltas;
    // The next snapshot's buffer, made and touched ahead a slice a tick, so taking a
    // snapshot only copies the machine into pages already there.
    uint8_t *reserva;
    uint64_t reserva_capacidad, reserva_tocada;
} visor;

constexpr uint64_t RESERVA_TROZO = 1u << 20;  // bytes touched per tick

// Failed snapshots and failed restores add neither time nor count, so dividing a sum by its count
// gives the mean of the ones that worked.
void speedrun_tiempos(uint64_t *us_fotos, uint32_t *fotos, uint64_t *us_vueltas, uint32_t *vueltas) {
    *us_fotos = visor.us_fotos;
    *fotos = visor.cantidad;
    *us_vueltas = visor.us_vueltas;
    *vueltas = visor.vueltas;
}

uint32_t speedrun_fotos(void) { return visor.cantidad; }

// Spoils the first 16 bytes in place and leaves the size alone, so the entry stays in the list and
// a later jump can still choose it.
void speedrun_prueba_romper_foto(uint32_t indice) {
    if (indice < visor.cantidad && visor.fotos[indice].tamano >= 16) memset(visor.fotos[indice].datos, 0xA5, 16);
}

// The buffers are freed before the memset wipes the pointers to them. The wipe also clears
// clics_leidos and miniaturas_hechas, so the scripted clicks and the thumbnails are read again
// afterwards.
void speedrun_visor_olvidar(void) {
    for (uint32_t i = 0; i < visor.cantidad; i++) free(visor.fotos[i].datos);
    free(visor.reserva);
    memset(&visor, 0, sizeof visor);
}

int speedrun_saltando(void) { return speedrun.reproduciendo && visor.salto_activo; }

// ---- Snapshots ----

// The run state a snapshot keeps, one list for both directions.
#define CAMPOS_CARRERA(X)                                                                                          \
    X(etapa) X(valido) X(cuadro_inicio) X(cuadro_fin) X(indice_reproduccion) X(ms) X(cantidad_splits) X(magos)    \
        X(boton_menu) X(en_menu_inicio) X(en_resultados) X(splits) X(cuadro_split) X(orden_magos)

static void guardar_carrera(InstantaneaSpeedrun &f) {
// Each field is copied whole by memcpy, arrays included; the assert stops the build when a field's
// size differs between the two structs. A field missing from the list would keep its present value
// through a restore.
#define X(c) static_assert(sizeof f.c == sizeof speedrun.c, #c); memcpy(&f.c, &speedrun.c, sizeof f.c);
    CAMPOS_CARRERA(X)
#undef X
}

static void volver_carrera(const InstantaneaSpeedrun &f) {
#define X(c) memcpy(&speedrun.c, &f.c, sizeof f.c);
    CAMPOS_CARRERA(X)
#undef X
}

// Runs as the one-shot hook and does nothing if the job was cancelled meanwhile. When it fails for
// lack of memory the pending flag is already down, and as no entry was added, speedrun_visor asks
// again on a following tick.
void speedrun_foto(CpuContexto *ctx, uint32_t pc) {
    if (!visor.foto_pendiente) return;
    if (mods_profundidad_llamadas()) {
        rt_armar_punto_seguro(speedrun_foto);  // a busy slot: the tick arms it again
        return;
    }
    visor.foto_pendiente = 0;
    visor.reintentos = 0;
    uint64_t k = mods_cuadro_contador;
    // Refusing a frame that is not later than the last entry keeps the list strictly ascending.
    if (visor.cantidad >= FOTOS_MAX || (visor.cantidad && k <= visor.fotos[visor.cantidad - 1].cuadro)) return;
    ctx->pc = pc;
    uint64_t t0 = plataforma_microsegundos();
    // Into the reserve made ahead; without one, or when the machine outgrew it, it is
    // measured and allocated here.
    uint8_t *d = visor.reserva;
    // A result of 0 means the state did not fit the reserve, and the branch below measures it
    // afresh.
    uint64_t n = d ? estado_escribir(d, visor.reserva_capacidad) : 0;
    if (n) {
        // The buffer now belongs to the snapshot. Letting go of it here makes preparar_reserva
        // build a new one, and keeps speedrun_visor_olvidar from freeing the same block twice.
        visor.reserva = nullptr;
        visor.reserva_capacidad = visor.reserva_tocada = 0;
    } else {
        // A null buffer with unlimited capacity only measures. The second call must then write
        // exactly that many bytes, or the block is dropped.
        n = estado_escribir(nullptr, ~0ull);
        d = n ? (uint8_t *)malloc((size_t)n) : nullptr;
        if (!d || estado_escribir(d, n) != n) {
            free(d);
            return;
        }
    }
    visor.us_fotos += plataforma_microsegundos() - t0;
    // The first snapshot means restores may follow: the backup they keep is made
    // ready now, while the replay runs, and not in the jump the user waits for.
    if (!visor.cantidad) estado_preparar_respaldo();
    InstantaneaSpeedrun &f = visor.fotos[visor.cantidad++];
    f.datos = d;
    f.tamano = n;
    f.pc = pc;
    f.cuadro = k;
    guardar_carrera(f);
    REG(2, "speedrun: foto %d de la reproducción (cuadro %llu, %zu KB)", (int)visor.cantidad, (unsigned long long)k,
        (size_t)(n / 1024));
}

// Undoes what speedrun_clic switched on: the presenting interval, the banner and its dots. It
// leaves salto_pendiente alone, so the restore paths clear that flag before calling it.
static void terminar_salto(void) {
    visor.salto_activo = 0;
    plataforma_intervalo_presentar(0);
    plataforma_cartel(nullptr, 0);
    plataforma_cartel_puntos(0);
}

void speedrun_salto_listo(const char *motivo) {
    terminar_salto();
    REG(2, "speedrun: salto listo en el cuadro %llu (%s)", (unsigned long long)mods_cuadro_contador, motivo);
}

// The order matters: the machine is loaded first, and only after that succeeds are the run's
// fields and the pc replaced, so a failed load leaves the run untouched. salto_activo stays set,
// since the stretch from the snapshot to the target is still to be run.
void speedrun_volver_foto(CpuContexto *ctx, uint32_t pc) {
    (void)pc;
    if (!visor.salto_pendiente) return;
    if (mods_profundidad_llamadas()) {
        rt_armar_punto_seguro(speedrun_volver_foto);
        return;
    }
    visor.salto_pendiente = 0;
    visor.reintentos = 0;
    int32_t i = visor.foto_a_volver;
    if (i < 0 || (uint32_t)i >= visor.cantidad) {
        terminar_salto();
        return;
    }
    const InstantaneaSpeedrun &f = visor.fotos[i];
    uint64_t t0 = plataforma_microsegundos();
    // A state that fails half way is put back by the protected load: the replay goes
    // on from where it was, without the jump.
    if (estado_cargar_protegido(f.datos, f.tamano) != 0) {
        REG(0, "speedrun: no se pudo cargar la foto %d", i + 1);
        terminar_salto();
        return;
    }
    visor.us_vueltas += plataforma_microsegundos() - t0;
    visor.vueltas++;
    volver_carrera(f);
    ctx->pc = f.pc;
    mods_reiniciar_llamadas();
    REG(2, "speedrun: vuelta a la foto %d (cuadro %llu) para llegar a %s", i + 1, (unsigned long long)f.cuadro,
        visor.salto_nombre);
    // The return address is read from ctx after the load, so it is the one that belongs to the
    // restored moment.
    motor_reiniciar_con_ra(f.pc, ctx->r[CPU_RA]);
}

// Arms the one-shot slot for the pending job, when it is free; a busy slot is tried
// again next tick, and a job that waits too long is given up.
static void esperar_punto_seguro(void) {
    void (*gancho)(CpuContexto *, uint32_t) = visor.salto_pendiente ? speedrun_volver_foto : speedrun_foto;
    if (rt_gancho_punto_seguro != gancho) rt_armar_punto_seguro(gancho);
    // reintentos goes up once per tick while a job waits; at 600 the job is abandoned.
    if (++visor.reintentos < TICKS_PUNTO_SEGURO) return;
    // The slot is emptied only if it still holds this file's hook, so a hook armed by other code
    // survives.
    if (rt_gancho_punto_seguro == gancho) rt_gancho_punto_seguro = nullptr;
    visor.reintentos = 0;
    if (visor.salto_pendiente) {
        visor.salto_pendiente = 0;
        REG(1, "speedrun: no hubo punto seguro para volver a la foto %d", visor.foto_a_volver + 1);
        terminar_salto();
    } else {
        visor.foto_pendiente = 0;
    }
}

// ---- Clicks and the jump ----

static void texto_tiempo(uint32_t segundos, char *salida, size_t tamano) {
    if (segundos >= 3600)
        snprintf(salida, tamano, "%u:%02u:%02u", segundos / 3600, segundos / 60 % 60, segundos % 60);
    else
        snprintf(salida, tamano, "%u:%02u", segundos / 60, segundos % 60);
}

void speedrun_cartel(void) {
    char tiempo[32], texto[96];
    texto_tiempo(speedrun_ms() / 1000, tiempo, sizeof tiempo);
    snprintf(texto, sizeof texto, plataforma_idioma_ingles() ? "Going to %s (%s)" : "Yendo a %s (%s)", visor.salto_nombre,
             tiempo);
    plataforma_cartel(texto, 1);
}

// Opponents are matched by name, not by slot. donde may be null, and it is left unwritten when
// nothing matches.
static bool tiene_split(const SplitSpeedrun *s, int32_t n, const char *nombre, int32_t *donde) {
    for (int32_t i = 0; i < n; i++)
        if (!strcmp(s[i].nombre, nombre)) {
            if (donde) *donde = i;
            return true;
        }
    return false;
}

// Turns a slot into a jump. If the defeat's frame is known the jump ends there; otherwise the
// replay runs until the split appears. A click during a running jump simply replaces its target.
void speedrun_clic(int32_t casilla) {
    const EstadoSpeedrun &s = speedrun;
    if (!s.reproduciendo || casilla < 0 || casilla >= (int32_t)SPEEDRUN_MARCAS) return;
    const char *nombre = speedrun_nombre_rival(casilla);
    uint64_t k = mods_cuadro_contador;
    bool por_cuadro = false;
    uint64_t objetivo = 0;
    int32_t donde;
    if (tiene_split(s.splits, s.cantidad_splits, nombre, &donde)) {
        por_cuadro = true;
        objetivo = s.cuadro_split[donde];
    } else {
        // After going back, the current splits no longer hold the later defeats, but snapshots
        // taken further on do, so their frames can still be found.
        for (uint32_t i = 0; i < visor.cantidad && !por_cuadro; i++)
            if (tiene_split(visor.fotos[i].splits, visor.fotos[i].cantidad_splits, nombre, &donde)) {
                por_cuadro = true;
                objetivo = visor.fotos[i].cuadro_split[donde];
            }
    }
    int32_t foto = -1;
    for (uint32_t i = 0; i < visor.cantidad; i++) {
        const InstantaneaSpeedrun &f = visor.fotos[i];
        // The last match wins, which is the nearest one because frames ascend. A snapshot must lie
        // two ticks or more before the target: for 50000, frame 49998 qualifies and 49999 does
        // not. With no known frame, the latest snapshot lacking the split is taken.
        if (por_cuadro ? f.cuadro + 2 <= objetivo : !tiene_split(f.splits, f.cantidad_splits, nombre, nullptr))
            foto = (int32_t)i;
    }
    bool pasado = por_cuadro && objetivo <= k;
    // The target lies behind and no snapshot comes before it, so the click is ignored.
    if (pasado && foto < 0) return;
    visor.salto_activo = 1;
    plataforma_intervalo_presentar(100);
    visor.salto_rival = por_cuadro ? -1 : casilla;
    visor.salto_cuadro = objetivo;
    snprintf(visor.salto_nombre, sizeof visor.salto_nombre, "%s", nombre);
    plataforma_cartel_puntos(1);
    speedrun_cartel();
    visor.ultimo_cartel = k;
    REG(2, "speedrun: clic en %s (%s, cuadro %llu ahora)", nombre, por_cuadro ? "al cuadro de su split" : "hasta vencerlo",
        (unsigned long long)k);
    // Restoring is needed to go back, and also used to skip ahead. With snapshots at 31, 18031 and
    // 36031 and the replay at 20000, a target of 30000 just runs on, while 40000 restores 36031.
    if (pasado || (foto >= 0 && visor.fotos[foto].cuadro > k)) {
        visor.foto_a_volver = foto;
        // A snapshot still waiting gives up the slot and its flag, so the restore is the one job
        // left.
        if (rt_gancho_punto_seguro == speedrun_foto) rt_gancho_punto_seguro = nullptr;
        visor.foto_pendiente = 0;
        visor.salto_pendiente = 1;
        visor.reintentos = 0;
        rt_armar_punto_seguro(speedrun_volver_foto);
    }
}

// SPEEDRUN_PRUEBA_SALTOS: "FRAME:SLOT,FRAME:SLOT", at most 8.
static void leer_clics(void) {
    visor.clics_leidos = true;
    if (!config_bool("EDITOR_VIVO", 0)) return;
    const char *p = config_texto("SPEEDRUN_PRUEBA_SALTOS");
    while (p && *p && visor.cantidad_clics < 8) {
        char *fin;
        unsigned long cuadro = strtoul(p, &fin, 10);
        if (fin == p || *fin != ':') break;
        const char *q = fin + 1;
        long casilla = strtol(q, &fin, 10);
        if (fin == q) break;
        visor.clics[visor.cantidad_clics++] = ClicSimulado{(uint32_t)cuadro, (int32_t)casilla};
        if (*fin != ',') break;
        p = fin + 1;
    }
}

// One tick's share of the next snapshot's reserve: sized (by the last snapshot, or
// by one measuring pass before the first) with room for small growth, then touched.
static void preparar_reserva(void) {
    if (visor.cantidad >= FOTOS_MAX || !motor_cpu) return;  // no machine running: nothing to size
    if (!visor.reserva) {
        uint64_t n = visor.cantidad ? visor.fotos[visor.cantidad - 1].tamano : estado_escribir(nullptr, ~0ull);
        if (!n) return;
        // A sixteenth is added: a state of 4194304 bytes gets 4456448. The call that allocates
        // touches nothing yet.
        uint64_t capacidad = n + n / 16;
        visor.reserva = (uint8_t *)malloc((size_t)capacidad);
        if (!visor.reserva) return;
        visor.reserva_capacidad = capacidad;
        visor.reserva_tocada = 0;
        return;
    }
    if (visor.reserva_tocada >= visor.reserva_capacidad) return;
    uint64_t resto = visor.reserva_capacidad - visor.reserva_tocada;
    uint64_t trozo = resto < RESERVA_TROZO ? resto : RESERVA_TROZO;
    // Writing makes the system supply the pages now instead of during the snapshot. The 4456448
    // bytes above take five ticks, four of 1 MiB and one of 262144 bytes.
    memset(visor.reserva + visor.reserva_tocada, 0, (size_t)trozo);
    visor.reserva_tocada += trozo;
}

void speedrun_visor(void) {
    const EstadoSpeedrun &s = speedrun;
    uint64_t k = mods_cuadro_contador;
    if (!visor.clics_leidos) leer_clics();
    // One job at a time: a waiting job blocks new snapshots and the reserve work for this tick.
    if (visor.foto_pendiente || visor.salto_pendiente) {
        esperar_punto_seguro();
    } else if (visor.cantidad < FOTOS_MAX && k > FOTO_DESDE &&
               (!visor.cantidad || k >= visor.fotos[visor.cantidad - 1].cuadro + speedrun_espacio_fotos)) {
        visor.foto_pendiente = 1;
        visor.reintentos = 0;
        rt_armar_punto_seguro(speedrun_foto);
    } else {
        preparar_reserva();
    }
    // Arrival is not tested while the restore waits: the counter still stands past a target that
    // lies behind, and the jump would end before it began.
    if (visor.salto_activo && !visor.salto_pendiente) {
        bool llego = visor.salto_rival >= 0 ? tiene_split(s.splits, s.cantidad_splits, visor.salto_nombre, nullptr)
                                            : k >= visor.salto_cuadro;
        if (llego) {
            speedrun_salto_listo("llegó");
        } else if (s.etapa == ETAPA_TERMINADA) {
            speedrun_salto_listo("terminó la reproducción");
        } else if (k >= visor.ultimo_cartel + 600) {
            speedrun_cartel();
            visor.ultimo_cartel = k;
        }
    }
    // A scripted click waits until the previous jump has ended, even if its frame has passed.
    if (visor.siguiente_clic < visor.cantidad_clics && k >= visor.clics[visor.siguiente_clic].cuadro &&
        !visor.salto_activo && !visor.salto_pendiente) {
        const ClicSimulado &c = visor.clics[visor.siguiente_clic++];
        REG(2, "speedrun: PRUEBA: clic simulado %d en la casilla %d", (int)visor.siguiente_clic, c.casilla);
        speedrun_clic(c.casilla);
        return;
    }
    float posicion = plataforma_barra_posicion();
    if (posicion >= 0 && !visor.salto_pendiente) {
        // Rounds to the nearest slot: 0.5 gives 18.5 + 0.5 = 19. A negative position means there
        // was no click.
        int32_t casilla = (int32_t)(posicion * 37.0f + 0.5f);
        speedrun_clic(casilla < 0 ? 0 : casilla > 37 ? 37 : casilla);
    }
}

// ---- Thumbnails ----

void speedrun_convertir_retratos(const uint8_t *datos, uint8_t (*salida)[48 * 48 * 4]) {
    for (uint32_t r = 0; r < SPEEDRUN_MARCAS; r++) {
        const uint8_t *p = datos + RETRATO_BYTES * (r + 1);
        uint16_t colores[64];
        memcpy(colores, p + 48 * 48, sizeof colores);
        for (uint32_t i = 0; i < 48 * 48; i++) {
            // An index past the 64 colours falls back to colour 0, which keeps the read inside the
            // table.
            uint16_t c = colores[p[i] < 64 ? p[i] : 0];
            uint8_t *px = salida[r] + 4 * i;
            // Colour value 0 becomes a fully transparent pixel; the others are opaque.
            if (c == 0) {
                memset(px, 0, 4);
                continue;
            }
            // Five bits are stretched to eight: 31 gives 255 and 16 gives 131.
            px[0] = (uint8_t)((c & 31) * 255 / 31);
            px[1] = (uint8_t)(((c >> 5) & 31) * 255 / 31);
            px[2] = (uint8_t)(((c >> 10) & 31) * 255 / 31);
            px[3] = 255;
        }
    }
}

void speedrun_miniaturas(void) {
    if (visor.miniaturas_hechas) return;
    // Marked before trying, so a missing or short file is not looked for again on later calls.
    visor.miniaturas_hechas = true;
    uint32_t lba, tamano;
    if (cdrom_buscar_archivo("DATA/WA_MRG.MRG", &lba, &tamano) != 0 || tamano < MRG_MINIMO) return;
    uint8_t *datos = (uint8_t *)malloc(RETRATOS_SECTORES * 2048);
    uint8_t(*imagenes)[48 * 48 * 4] = (uint8_t(*)[48 * 48 * 4])malloc(SPEEDRUN_MARCAS * 48 * 48 * 4);
    bool bien = datos && imagenes;
    for (uint32_t i = 0; bien && i < RETRATOS_SECTORES; i++)
        bien = cdrom_leer_sector_datos((int32_t)(lba + RETRATOS_SECTOR + i), datos + 2048 * i) == 0;
    if (bien) {
        speedrun_convertir_retratos(datos, imagenes);
        for (uint32_t r = 0; r < SPEEDRUN_MARCAS; r++) plataforma_miniatura((int)r, imagenes[r]);
    }
    free(datos);
    free(imagenes);
}

// ---- The panel ----

static int32_t entrada_de(const char *nombre) {
    for (int32_t i = 0; i < (int32_t)SPEEDRUN_MARCAS; i++)
        if (!strcmp(speedrun_nombre_rival(i), nombre)) return i;
    return -1;
}

// Rebuilds the whole panel from the run state. Before the run counts, splits are treated as none,
// so nothing is marked as reached and no ghost is shown.
void speedrun_llenar_panel(uint32_t ms, HudSpeedrun *hud) {
    const EstadoSpeedrun &s = speedrun;
    memset(hud, 0, sizeof *hud);
    bool esperando = s.etapa == ETAPA_ARMADA || (s.etapa == ETAPA_CORRIENDO && s.en_menu_inicio);
    int32_t n = esperando ? 0 : s.cantidad_splits;
    bool terminada = s.etapa == ETAPA_TERMINADA;
    // 0 is waiting, 1 running, 2 finished and valid, 3 finished but not valid.
    hud->modo = terminada ? (s.valido ? 2 : 3) : esperando ? 0 : 1;
    hud->milisegundos = ms;
    hud->cantidad = (int32_t)SPEEDRUN_MARCAS;
    int32_t L = -1;
    for (int32_t i = 0; i < (int32_t)SPEEDRUN_MARCAS; i++) {
        MarcaSpeedrun &m = hud->marcas[i];
        m.posicion = (float)i / 37.0f;
        m.miniatura = (uint16_t)i;
        // Slots 20 to 29 take their picture from orden_magos once it is known; 0xFFFF marks an
        // entry not yet filled.
        if (i >= 20 && i <= 29 && !esperando && s.orden_magos[i - 20] != 0xFFFF) m.miniatura = s.orden_magos[i - 20];
        m.alcanzada = tiene_split(s.splits, n, speedrun_nombre_rival(i), nullptr) ? 1 : 0;
        // L ends as the highest slot reached, not the number reached.
        if (m.alcanzada) L = i;
    }
    float f = 0;
    if (L + 1 < (int32_t)SPEEDRUN_MARCAS) {
        float t = (float)ms - (n ? (float)s.splits[n - 1].ms : 0.0f);
        int32_t a = -1, b = -1;
        bool hay_a = L < 0 ? true : tiene_split(s.mejor, s.cantidad_mejor, speedrun_nombre_rival(L), &a);
        bool hay_b = tiene_split(s.mejor, s.cantidad_mejor, speedrun_nombre_rival(L + 1), &b);
        float ta = a >= 0 ? (float)s.mejor[a].ms : 0.0f;
        // The best run sets the pace between the two marks: if it took 300000 ms from L to the
        // next and 150000 have passed, f is 0.5. Without both times five minutes are assumed.
        if (hay_a && hay_b && (float)s.mejor[b].ms > ta) f = t / ((float)s.mejor[b].ms - ta);
        else f = t / 300000.0f;
        // The 0.95 cap keeps the bar short of the next mark until that opponent is really beaten.
        f = f < 0 ? 0 : f > 0.95f ? 0.95f : f;
    }
    float pos_l = L >= 0 ? (float)L / 37.0f : 0.0f;
    hud->progreso = terminada ? pos_l : pos_l + f / 37.0f;
    // A negative mark stands for no ghost.
    hud->marca = -1.0f;
    if (!esperando && s.cantidad_mejor > 0) {
        float p = 0, q = 0;
        bool puesto = false;
        for (int32_t i = 0; i < s.cantidad_mejor && !puesto; i++) {
            int32_t e = entrada_de(s.mejor[i].nombre);
            float T = (float)s.mejor[i].ms;
            // Unknown names and times that do not increase are skipped, so T - q below stays above
            // zero.
            if (e < 0 || T <= q) continue;
            float P = (float)e / 37.0f;
            if ((float)ms < T) {
                // Linear between the last point passed and the next: slot 4 at 600000 ms and slot
                // 5 at 900000 put the ghost at 4.5 / 37 for 750000.
                hud->marca = p + (P - p) * ((float)ms - q) / (T - q);
                puesto = true;
            } else {
                p = P;
                q = T;
            }
        }
        // Past the best run's last split the ghost rests there.
        if (!puesto) hud->marca = p;
    }
    if (!n) {
        if (esperando)
            snprintf(hud->etiqueta, sizeof hud->etiqueta, "%s",
                     plataforma_idioma_ingles() ? "Starts at NEW GAME" : "Empieza con NEW GAME");
    } else {
        const SplitSpeedrun &u = s.splits[n - 1];
        int32_t m;
        if (tiene_split(s.mejor, s.cantidad_mejor, u.nombre, &m)) {
            bool lento = u.ms > s.mejor[m].ms;
            // The times are unsigned, so the smaller is subtracted from the larger and the sign is
            // carried by lento. 125000 against 120000 shows +0:05; equal times show -0:00.
            uint32_t d = lento ? u.ms - s.mejor[m].ms : s.mejor[m].ms - u.ms;
            char dif[32];
            texto_tiempo(d / 1000, dif, sizeof dif);
            snprintf(hud->etiqueta, sizeof hud->etiqueta, "%s %c%s", u.nombre, lento ? '+' : '-', dif);
            hud->color_etiqueta = lento ? 2 : 1;
        } else {
            snprintf(hud->etiqueta, sizeof hud->etiqueta, "%s", u.nombre);
        }
    }
    if (s.promo[0]) {
        uint64_t periodo = speedrun_reloj() / 4000000;
        // The promo takes over the status line for good once finished, every second period while
        // waiting and every third while running.
        if (terminada || (esperando ? periodo % 2 == 1 : periodo % 3 == 2)) {
            static_assert(sizeof hud->etiqueta == sizeof s.promo, "the promo fits the status line");
            memcpy(hud->etiqueta, s.promo, sizeof hud->etiqueta);
            hud->color_etiqueta = 3;
        }
    }
}

// While disco_conocido is -1 the disc work is done first; the panel is then filled and drawn on
// every call.
void speedrun_huella_disco(uint32_t ms) {
    if (speedrun.disco_conocido == -1) {
        speedrun_miniaturas();
        speedrun_calcular_disco();
    }
    HudSpeedrun hud;
    speedrun_llenar_panel(ms, &hud);
    if (speedrun_panel) speedrun_panel(&hud);
}
