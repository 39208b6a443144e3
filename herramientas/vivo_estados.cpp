// The live editor's work that cannot finish inside its request: states saved and
// loaded at a safe point, the duel-start snapshot and its restart, redraws after card
// data changed (some through button presses over frames), the campaign's dialogue
// jump and the translated functions' profile.
#include "herramientas/vivo.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "herramientas/mods_herramientas.h"
#include "mods/mods.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/estado.h"
#include "nucleo/memx.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"

// Requests enter through vivo_atender_mas, which returns 0 for an operation it doesn't know, 1
// when the answer is already in salida, and 2 when the reply will be sent later. State jobs share
// the single slot trabajo. pedir_trabajo fills it, vivo_guardar_estado empties it when the engine
// reaches a safe point, and vivo_cuadro_pendientes re-arms the hook or gives up. That tick
// function also notices the start of a duel, finishes the two-step card-detail reopening and
// counts down the profile. Late replies carry the client's generation, taken when the request was
// accepted.
static const char ETIQUETA[] = "vivo";

constexpr uint32_t CARTAS_JUEGO = 722;
constexpr uint32_t TICKS_PUNTO_SEGURO = 600;  // a job that found no safe point by then is dropped
constexpr uint32_t RUTINA_LISTA_MAZO = 0x80033BE8u, RUTINA_DIBUJAR_LISTA = 0x80031E04u, RUTINA_BARRA = 0x80023144u;
constexpr uint32_t DIR_MODO = 0x8009B26Cu, DIR_FICHA = 0x8009B254u, DIR_TURNO = 0x8009B1D5u, DIR_FASE = 0x8009B23Au;
constexpr uint32_t DIR_CURSOR_MANO = 0x800E9F1Eu, DIR_MAZO = 0x8009B2FCu, DIR_MAZO_GUARDA = 0x8009B338u;
// The gap is the last 16 bytes of the 4096-byte block: 0x801A8000 + 0xFF0.
constexpr uint32_t GUION_BLOQUE = 0x801A8000u, GUION_HUECO = 0x801A8FF0u, DIR_GUION = 0x8009B290u;
constexpr uint32_t DIR_TEXTO_DIALOGO = 0x800EB0F8u;

enum TipoTrabajo : uint32_t { TRABAJO_NINGUNO, TRABAJO_GUARDAR, TRABAJO_CARGAR, TRABAJO_FOTO, TRABAJO_REINICIAR };

// One job at a time. armado only records that the hook was installed; another user may have
// replaced it since, so armar also compares the hook pointer.
static struct {
    uint32_t tipo;
    int32_t cliente;  // -1 no reply
    uint32_t generacion;
    int64_t id;
    char ruta[MODS_RUTA_MAXIMA];
    uint32_t ticks;
    bool armado;
} trabajo;

// Owns both heap buffers. estado is null until a first snapshot succeeds, and that pointer is the
// test for whether a duel can be restarted. mapa may be null even when estado is not.
static struct {
    uint8_t *estado;
    uint64_t tamano;
    uint32_t pc;
    uint64_t cuadro;
    uint32_t *mapa;
} foto;

// Buffers of the last state file loaded. vivo_cargar_estado works on pointers into them, so they
// stay allocated until the next load replaces them or vivo_estados_liberar runs.
static uint8_t *ultimo_estado, *ultimo_mapa;
static int32_t modo_anterior = -1;
// Packed table word of each card as last seen, indexed by card number from 1; entry 0 is unused.
// op_refrescar compares it with the current table to tell old figures from new.
static uint32_t tabla_cartas[CARTAS_JUEGO + 1];
static bool tabla_tomada;
// 0 is idle, 1 means the closing press was sent and the detail must disappear, 2 means the opening
// press was sent and it must come back.
static int32_t reapertura, reapertura_ticks;
static int64_t indice_lista = -2;  // -2 not looked up, -1 none
// cuenta_lista is the list routine's call count at the last look, and cambio_lista the frame in
// which that count last moved. Together they tell whether the deck list is on screen.
static uint32_t cuenta_lista;
static uint64_t cambio_lista;
static uint64_t ultimo_tick;
// foto holds the call counters copied when the profile was requested; the reply is the difference
// from them.
static struct {
    uint32_t *foto;
    uint32_t cantidad;
    int32_t cliente;
    uint32_t generacion;
    int64_t id;
    int32_t restantes;  // 0 none waiting
} perfil;

static CpuContexto *ctx_juego(void) { return mods_contexto && mods_contexto->ram ? mods_contexto : nullptr; }

bool vivo_foto_duelo(uint64_t *cuadro) {
    if (cuadro) *cuadro = foto.estado ? foto.cuadro : 0;
    return foto.estado != nullptr;
}

// ---- Deferred replies ----

static void responder_a(int32_t cliente, uint32_t generacion, int64_t id, const char *formato, va_list ap) {
    if (cliente < 0) return;
    // The arguments are walked twice, first to measure and then to write. vsnprintf consumes a
    // va_list, so the measuring pass needs its own copy.
    va_list copia;
    va_copy(copia, ap);
    int n = vsnprintf(nullptr, 0, formato, copia);
    va_end(copia);
    if (n < 0) return;
    char cabeza[32];
    // The object is left open here: each format passed in starts with a comma and ends with the
    // closing brace and newline.
    int c = snprintf(cabeza, sizeof cabeza, "{\"id\":%lld", (long long)id);
    // The extra byte is for the terminator, which is not sent.
    char *linea = (char *)malloc((size_t)c + (size_t)n + 1);
    // A short reply from the stack still gives the client an answer to its id.
    if (!linea) {
        char corto[96];
        int k = snprintf(corto, sizeof corto, "{\"id\":%lld,\"ok\":false,\"error\":\"sin memoria\"}\n", (long long)id);
        vivo_enviar_cliente(cliente, generacion, corto, (size_t)k);
        return;
    }
    memcpy(linea, cabeza, (size_t)c);
    vsnprintf(linea + c, (size_t)n + 1, formato, ap);
    vivo_enviar_cliente(cliente, generacion, linea, (size_t)c + (size_t)n);
    free(linea);
}

// The job's reply: the tail after the id, sized for whatever escaped path it holds.
static void vivo_responder(const char *formato, ...) __attribute__((format(printf, 1, 2)));
static void vivo_responder(const char *formato, ...) {
    va_list ap;
    va_start(ap, formato);
    responder_a(trabajo.cliente, trabajo.generacion, trabajo.id, formato, ap);
    va_end(ap);
}

static void escapar(char *salida, size_t tamano, const char *t) { json_escapar(salida, tamano, t); }

// ---- State files ----

// Written beside the target and renamed over it only when every write and the close
// went well, so a failed save keeps the previous good file.
static bool escribir_entero(const char *ruta, const void *a, size_t na, const void *b, size_t nb, const void *c,
                            size_t nc) {
    char temporal[MODS_RUTA_MAXIMA + 16];
    int k = snprintf(temporal, sizeof temporal, "%s.tmp", ruta);
    if (k < 0 || (size_t)k >= sizeof temporal) return false;
    FILE *f = fopen(temporal, "wb");
    if (!f) return false;
    // Empty parts skip their fwrite, so a caller may pass a null pointer with size 0.
    bool bien = fwrite(a, 1, na, f) == na && (!nb || fwrite(b, 1, nb, f) == nb) && (!nc || fwrite(c, 1, nc, f) == nc) &&
                fflush(f) == 0;
    // fclose stands first in the expression so that the file is closed even after a failed write.
    bien = fclose(f) == 0 && bien;
    if (!bien || rename(temporal, ruta) != 0) {
        remove(temporal);
        return false;
    }
    return true;
}

// Returns a malloc'd buffer the caller must free, or null with *largo at 0. An empty file counts
// as a failure, because n must be above 0.
static uint8_t *leer_entero(const char *ruta, uint64_t *largo) {
    *largo = 0;
    FILE *f = fopen(ruta, "rb");
    if (!f) return nullptr;
    uint8_t *d = nullptr;
    long n = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (n > 0 && fseek(f, 0, SEEK_SET) == 0 && (d = (uint8_t *)malloc((size_t)n)) && fread(d, 1, (size_t)n, f) == (size_t)n) {
        *largo = (uint64_t)n;
    } else {
        // Reached with d null or only partly filled; free accepts both.
        free(d);
        d = nullptr;
    }
    fclose(f);
    return d;
}

// Leaves the hook alone. If it is still installed and fires later, vivo_guardar_estado sees no job
// and returns.
static void soltar_trabajo(void) {
    trabajo.tipo = TRABAJO_NINGUNO;
    trabajo.cliente = -1;
    trabajo.armado = false;
    trabajo.ticks = 0;
}

static void vivo_cargar_estado(CpuContexto *cpu, const uint8_t *estado, uint64_t tamano, uint32_t pc,
                               const uint32_t *mapa, const char *etiqueta) {
    if (estado_cargar_protegido(estado, tamano) != 0) {
        vivo_responder(",\"ok\":false,\"error\":\"el estado no es de esta versión del motor\"}\n");
        soltar_trabajo();
        return;
    }
    cpu->pc = pc;
    // The map has to match the RAM just loaded, so without a saved one it is zeroed rather than
    // left describing the previous RAM.
    if (mapa_origen_ram) {
        if (mapa) memcpy(mapa_origen_ram, mapa, sizeof(uint32_t) * VIVO_RAM_PALABRAS);
        else memset(mapa_origen_ram, 0, sizeof(uint32_t) * VIVO_RAM_PALABRAS);
    }
    // The loaded RAM may predate the current patches, so they are applied again before the game
    // resumes. The count goes into the reply.
    uint32_t al_dia = vivo_reaplicar_parches();
    mods_reiniciar_llamadas();
    // Makes the next tick take the card table from the loaded RAM instead of comparing against the
    // old one.
    tabla_tomada = false;
    // Taking the loaded mode as the previous one keeps a state saved inside a duel from looking
    // like a new duel, which would replace the snapshot.
    modo_anterior = (int32_t)(bus_leer8(cpu, DIR_MODO) & 31);
    vivo_responder(",\"ok\":true,\"pc\":%u,\"ram\":%u}\n", pc, al_dia);
    REG(2, "%s: estado cargado (pc %08X, %d palabras de la RAM al día con los parches)", etiqueta, pc, (int)al_dia);
    // The reply and the release of the slot come before the restart, so neither depends on control
    // coming back from it.
    soltar_trabajo();
    motor_reiniciar_con_ra(pc, cpu->r[CPU_RA]);
}

// The one-shot safe-point hook that runs the pending job.
static void vivo_guardar_estado(CpuContexto *cpu, uint32_t reanudar) {
    if (!trabajo.tipo) return;
    trabajo.armado = false;
    // With game calls made by mods still in progress, the job stays pending and the hook is
    // installed again for a later safe point. If that fails, armado is false and the next tick
    // tries again.
    if (mods_profundidad_llamadas()) {
        trabajo.armado = rt_armar_punto_seguro(vivo_guardar_estado) == 0;
        return;
    }
    uint32_t tipo = trabajo.tipo;
    // Set before serialising, so the processor context already holds the address where execution
    // resumes.
    cpu->pc = reanudar;
    if (tipo == TRABAJO_GUARDAR || tipo == TRABAJO_FOTO) {
        // The first call, without a buffer, yields the size needed; the second must write exactly
        // that many bytes or the job fails.
        uint64_t n = estado_escribir(nullptr, ~0ull);
        uint8_t *buf = n ? (uint8_t *)malloc(n) : nullptr;
        if (!buf || estado_escribir(buf, n) != n) {
            free(buf);
            vivo_responder(",\"ok\":false,\"error\":\"no se pudo serializar\"}\n");
            soltar_trabajo();
            return;
        }
        if (tipo == TRABAJO_FOTO) {
            // Allocated once and reused by later snapshots. If it fails, the snapshot is still
            // kept and a restart zeroes the map.
            if (!foto.mapa) foto.mapa = (uint32_t *)malloc(sizeof(uint32_t) * VIVO_RAM_PALABRAS);
            if (foto.mapa) {
                if (mapa_origen_ram) memcpy(foto.mapa, mapa_origen_ram, sizeof(uint32_t) * VIVO_RAM_PALABRAS);
                else memset(foto.mapa, 0, sizeof(uint32_t) * VIVO_RAM_PALABRAS);
            }
            // The old state is released only here, after the new one was serialised, so a failure
            // above leaves the earlier snapshot in place.
            free(foto.estado);
            foto.estado = buf;
            foto.tamano = n;
            foto.pc = reanudar;
            foto.cuadro = mods_cuadro_contador;
            REG(2, "foto del comienzo del duelo (cuadro %llu, pc %08X)", (unsigned long long)foto.cuadro, reanudar);
            soltar_trabajo();
            return;
        }
        size_t largo_ruta = strlen(trabajo.ruta);
        char *escapada = (char *)malloc(largo_ruta * 6 + 8);
        if (escapada) escapar(escapada, largo_ruta * 6 + 8, trabajo.ruta);
        char mapa_ruta[MODS_RUTA_MAXIMA + 8];
        snprintf(mapa_ruta, sizeof mapa_ruta, "%s.vivo", trabajo.ruta);
        // Layout: 8 bytes of tag, 4 of resume address, then the serialised state. That header is
        // the 12 added to the size in the reply and skipped when loading.
        if (!escribir_entero(trabajo.ruta, "TSRNEST1", 8, &reanudar, 4, buf, n)) {
            vivo_responder(",\"ok\":false,\"error\":\"no se pudo escribir %s\"}\n", escapada ? escapada : "");
        } else {
            // A map that cannot be written must not leave an older one beside the new state.
            if (!mapa_origen_ram ||
                !escribir_entero(mapa_ruta, mapa_origen_ram, sizeof(uint32_t) * VIVO_RAM_PALABRAS, nullptr, 0, nullptr, 0))
                remove(mapa_ruta);
            vivo_responder(",\"ok\":true,\"ruta\":\"%s\",\"bytes\":%llu,\"cuadro\":%llu}\n", escapada ? escapada : "",
                           (unsigned long long)(n + 12), (unsigned long long)mods_cuadro_contador);
            REG(2, "estado guardado en %s (pc %08X)", trabajo.ruta, reanudar);
        }
        free(escapada);
        free(buf);
        soltar_trabajo();
        return;
    }
    if (tipo == TRABAJO_CARGAR) {
        uint64_t n = 0, nm = 0;
        uint8_t *datos = leer_entero(trabajo.ruta, &n);
        // The length is checked before the tag is compared, and a file with only the 12-byte
        // header is refused too.
        if (!datos || n <= 12 || memcmp(datos, "TSRNEST1", 8) != 0) {
            free(datos);
            vivo_responder(",\"ok\":false,\"error\":\"no es un estado del motor\"}\n");
            soltar_trabajo();
            return;
        }
        uint32_t pc;
        memcpy(&pc, datos + 8, 4);
        char mapa_ruta[MODS_RUTA_MAXIMA + 8];
        snprintf(mapa_ruta, sizeof mapa_ruta, "%s.vivo", trabajo.ruta);
        uint8_t *mapa = leer_entero(mapa_ruta, &nm);
        // A map of the wrong size is treated as absent, since the copy into mapa_origen_ram takes
        // a fixed number of words.
        if (mapa && nm != sizeof(uint32_t) * VIVO_RAM_PALABRAS) {
            free(mapa);
            mapa = nullptr;
        }
        // The previous buffers go only once the new file passed the tag check; a refused file
        // leaves them as they were.
        free(ultimo_estado);
        free(ultimo_mapa);
        ultimo_estado = datos;
        ultimo_mapa = mapa;
        vivo_cargar_estado(cpu, datos + 12, n - 12, pc, (const uint32_t *)mapa, "editor");
        return;
    }
    if (tipo == TRABAJO_REINICIAR) {
        if (!foto.estado) {
            vivo_responder(",\"ok\":false,\"error\":\"todavía no empezó ningún duelo\"}\n");
            soltar_trabajo();
            return;
        }
        // The snapshot is lent, not given away, so the same duel can be restarted repeatedly.
        vivo_cargar_estado(cpu, foto.estado, foto.tamano, foto.pc, foto.mapa, "reiniciar el duelo");
    }
}

static void armar(void) {
    // Both conditions matter: the flag alone would be stale if another feature had taken the hook.
    if (trabajo.armado && rt_gancho_punto_seguro == vivo_guardar_estado) return;
    trabajo.armado = rt_armar_punto_seguro(vivo_guardar_estado) == 0;
}

static int pedir_trabajo(uint32_t tipo, int cliente, int64_t id, const char *ruta, char *salida, size_t capacidad,
                         int *ok) {
    // Only a pending snapshot may be displaced, since no client waits for it. Any other pending
    // job makes the request fail.
    if (trabajo.tipo && trabajo.tipo != TRABAJO_FOTO) {
        snprintf(salida, capacidad, "hay otro estado en camino");
        *ok = 0;
        return 1;
    }
    // If the displaced snapshot had already installed the hook, the new job inherits it: the hook
    // reads trabajo.tipo when it fires, not when it is armed.
    bool armado = trabajo.tipo == TRABAJO_FOTO && trabajo.armado;
    trabajo.tipo = tipo;
    trabajo.cliente = cliente;
    trabajo.generacion = vivo_generacion(cliente);
    trabajo.id = id;
    snprintf(trabajo.ruta, sizeof trabajo.ruta, "%s", ruta);
    trabajo.ticks = 0;
    trabajo.armado = armado;
    armar();
    return 2;
}

// ---- Card table, redraws ----

static void tomar_tabla(CpuContexto *ctx) {
    for (uint32_t c = 1; c <= CARTAS_JUEGO; c++) tabla_cartas[c] = bus_leer32(ctx, memx_direccion_tabla(0, c));
    tabla_tomada = true;
}

struct ListaRedibujo {
    char texto[300];
};

// Appends with a separator except before the first item; text beyond the fixed buffer is cut.
static void agregar(ListaRedibujo *l, const char *item) {
    size_t n = strlen(l->texto);
    snprintf(l->texto + n, sizeof l->texto - n, "%s%s", n ? " · " : "", item);
}

// Little-endian and read byte by byte, so the address need not be even. Bytes 34 12 give 0x1234.
static uint32_t l16(CpuContexto *ctx, uint32_t d) { return bus_leer8(ctx, d) | bus_leer8(ctx, d + 1) << 8; }
static void e16(CpuContexto *ctx, uint32_t d, uint32_t v) {
    bus_escribir8(ctx, d, v & 0xFF);
    bus_escribir8(ctx, d + 1, (v >> 8) & 0xFF);
}

static void redibujar_pantallas(CpuContexto *ctx, ListaRedibujo *l) {
    uint32_t p = bus_leer32(ctx, DIR_MAZO);
    // The deck screen counts as visible only if its list routine ran in the last 4 frames: with
    // cambio_lista at 100, up to frame 104. The pointer must also lie within the accepted RAM
    // range before anything is read through it.
    if (indice_lista >= 0 && mods_cuadro_contador <= cambio_lista + 4 && p >= 0x80010000u && p < 0x801F0000u) {
        uint32_t mostrada = bus_leer8(ctx, p + 25410);
        // Kept because it is put back after the drawing call, so the redraw leaves this halfword
        // unchanged.
        uint32_t guarda = l16(ctx, DIR_MAZO_GUARDA);
        struct {
            uint32_t cuenta, total, entradas;
        } listas[2] = {{p + 11584, p + 11590, p + 4}, {p + 23180, p + 23186, p + 11600}};
        // Both lists are updated although only one is drawn, so the other has the new figures when
        // the player switches to it.
        for (int i = 0; i < 2; i++) {
            int32_t cuenta = (int16_t)l16(ctx, listas[i].cuenta);
            uint32_t total = l16(ctx, listas[i].total);
            // Rejects headers that don't look like a list, before up to 2000 entries are written
            // through them. A count of 0 is accepted; a larger one must be below the total.
            if (cuenta < 0 || total > 2000 || !(cuenta < 1 || (uint32_t)cuenta < total)) continue;
            for (uint32_t e = 0; e < total; e++) {
                // Entries are 16 bytes: card number at +4, ATK at +6, DEF at +8 and type at +10.
                uint32_t d = listas[i].entradas + 16 * e, carta = l16(ctx, d + 4);
                if (carta < 1 || carta > CARTAS_JUEGO) continue;
                uint32_t w = bus_leer32(ctx, memx_direccion_tabla(0, carta));
                // ATK and DEF are packed in tens, 9 bits each, with the type in bits 26 to 30. For
                // w = 0x1F52C the low bits give 300, so ATK 3000, and the next nine give 250, so
                // DEF 2500.
                uint32_t atk = (w & 0x1FF) * 10, def = ((w >> 9) & 0x1FF) * 10, tipo = (w >> 26) & 31;
                if (l16(ctx, d + 6) != atk) e16(ctx, d + 6, atk);
                if (l16(ctx, d + 8) != def) e16(ctx, d + 8, def);
                if (bus_leer8(ctx, d + 10) != tipo) bus_escribir8(ctx, d + 10, tipo);
            }
        }
        mods_llamar_juego(ctx, RUTINA_DIBUJAR_LISTA, listas[mostrada ? 1 : 0].entradas, 8, 0, 0);
        e16(ctx, DIR_MAZO_GUARDA, guarda);
        agregar(l, mostrada ? "Build Deck: la lista del mazo" : "Build Deck: la lista del baúl");
        return;
    }
    // The bar is redrawn only on turn 0 and in phase 4. The cursor then picks a byte that names
    // the slot, and both must be below 5.
    if (pantalla_actual() == 2 && bus_leer8(ctx, DIR_TURNO) == 0 && (l16(ctx, DIR_FASE) & 0xFF) == 4) {
        uint32_t k = bus_leer8(ctx, DIR_CURSOR_MANO);
        if (k < 5) {
            uint32_t b = bus_leer8(ctx, 0x800907CCu + k);
            if (b < 5) {
                mods_llamar_juego(ctx, RUTINA_BARRA, 0x800E9F10u, b, 0, 0);
                agregar(l, "la barra del duelo");
            }
        }
    }
}

static int op_refrescar(char *salida, size_t capacidad) {
    ListaRedibujo l{};
    CpuContexto *ctx = ctx_juego();
    if (ctx) {
        // With no earlier table the current one becomes the baseline, so nothing below differs and
        // no card in play is touched.
        if (!tabla_tomada) tomar_tabla(ctx);
        if (pantalla_actual() == 2) {
            int escritas = 0;
            // Walks 30 records of 28 bytes: card number at +0x0C, ATK at +0x0E, DEF at +0x10.
            for (int s = 0; s < 30; s++) {
                uint32_t c = 0x801A7AD8u + 28u * (uint32_t)s, carta = l16(ctx, c + 0x0C);
                if (carta < 1 || carta > CARTAS_JUEGO) continue;
                uint32_t antes = tabla_cartas[carta], ahora = bus_leer32(ctx, memx_direccion_tabla(0, carta));
                if (antes == ahora) continue;
                uint32_t atk0 = (antes & 0x1FF) * 10, atk1 = (ahora & 0x1FF) * 10;
                uint32_t def0 = ((antes >> 9) & 0x1FF) * 10, def1 = ((ahora >> 9) & 0x1FF) * 10;
                // Only a figure still equal to the old table value is replaced. If the base goes
                // from 1200 to 1500, a card at 1200 becomes 1500, while one at 1700 keeps its
                // altered value.
                if (l16(ctx, c + 0x0E) == atk0 && atk1 != atk0) {
                    e16(ctx, c + 0x0E, atk1);
                    escritas++;
                }
                if (l16(ctx, c + 0x10) == def0 && def1 != def0) {
                    e16(ctx, c + 0x10, def1);
                    escritas++;
                }
            }
            if (escritas) {
                char item[80];
                snprintf(item, sizeof item, "%d cifras de ATK/DEF de las cartas en juego", escritas);
                agregar(&l, item);
            }
        }
        if (bus_leer8(ctx, DIR_FICHA) == 130) {
            // A second refresh during the reopening sends no further press. The table is not
            // retaken in this branch; vivo_cuadro_pendientes does that once the detail has closed.
            if (reapertura == 0) {
                entrada_inyectar((uint16_t)entrada_botones("CIRCULO"), 4);
                reapertura = 1;
                reapertura_ticks = 0;
            }
            agregar(&l, "el detalle de la carta (se cierra y se vuelve a abrir)");
        } else {
            redibujar_pantallas(ctx, &l);
            tomar_tabla(ctx);
        }
    }
    char escapado[700];
    escapar(escapado, sizeof escapado, l.texto);
    // A fragment that starts with a comma, to be joined to a reply object.
    snprintf(salida, capacidad, ",\"redibujado\":\"%s\"", escapado);
    return 1;
}

// ---- Dialogue jump ----

static int op_ir_dialogo(const ValorJson *p, char *salida, size_t capacidad, int *ok) {
    CpuContexto *ctx = ctx_juego();
    // A missing number becomes -1 and falls into the range error.
    int64_t dialogo = json_entero(json_miembro(p, "dialogo"), -1);
    *ok = 0;
    if (!ctx || dialogo < 0 || dialogo > 2047) {
        snprintf(salida, capacidad, "diálogo fuera de rango");
        return 1;
    }
    // Errors that say the game is elsewhere carry "fuera" (*ok 2).
    if ((bus_leer8(ctx, DIR_MODO) & 31) != 2) {
        snprintf(salida, capacidad, "no está en la campaña");
        *ok = 2;
        return 1;
    }
    uint32_t guion = bus_leer32(ctx, DIR_GUION);
    // The script pointer must lie inside the 4096-byte block, or the return offset computed below
    // would mean nothing.
    if (guion < GUION_BLOQUE || guion > GUION_BLOQUE + 0xFFF) {
        snprintf(salida, capacidad, "el guion de la campaña no está corriendo");
        *ok = 2;
        return 1;
    }
    uint8_t hueco[16];
    bool libre = true;
    // The gap is usable if all 16 bytes are 0xFF, or if its bytes match the pattern an earlier
    // jump wrote here.
    for (uint32_t i = 0; i < 16; i++) {
        hueco[i] = (uint8_t)bus_leer8(ctx, GUION_HUECO + i);
        libre = libre && hueco[i] == 0xFF;
    }
    bool propio = hueco[0] == 2 && hueco[3] == 12 && hueco[14] == 0xFF;
    if (!libre && !propio) {
        snprintf(salida, capacidad, "el guion de este mod no deja lugar al final de su bloque");
        return 1;
    }
    // The offset in the block where the script continues after the jump. If the script is already
    // running inside the gap, the offset stored by the earlier jump is kept; otherwise the new
    // jump would return into itself.
    uint32_t vuelta = guion - GUION_BLOQUE;
    if (guion >= GUION_HUECO && propio) vuelta = hueco[4] | (uint32_t)hueco[5] << 8;
    // Dialogue 300 becomes 0x12C + 0x500 = 0x62C, stored as bytes 2C 06. The largest, 2047, gives
    // 0xCFF and still fits in 16 bits.
    uint32_t codigo = (uint32_t)dialogo + 0x500;
    const uint8_t nuevo[6] = {2, (uint8_t)(codigo & 0xFF), (uint8_t)(codigo >> 8), 12, (uint8_t)(vuelta & 0xFF),
                              (uint8_t)(vuelta >> 8)};
    // The ten bytes after the six of the jump are set to 0xFF. Byte 14 must stay so, both for
    // recognising this jump later and for the text pointer set below.
    for (uint32_t i = 0; i < 16; i++) bus_escribir8(ctx, GUION_HUECO + i, i < 6 ? nuevo[i] : 0xFF);
    // Moved only after the bytes are in place, so the script never points at a half-written gap.
    bus_escribir32(ctx, DIR_GUION, GUION_HUECO);
    uint32_t texto = bus_leer32(ctx, DIR_TEXTO_DIALOGO);
    bool habia = texto >= 0x801A0000u && texto <= 0x801DFFFFu;
    // A dialogue in progress has its text pointer moved to the last two bytes of the gap, both
    // 0xFF; the CRUZ press follows.
    if (habia) bus_escribir32(ctx, DIR_TEXTO_DIALOGO, GUION_HUECO + 14);
    entrada_inyectar((uint16_t)entrada_botones("CRUZ"), 4);
    snprintf(salida, capacidad, ",\"dialogo\":%d,\"vuelve_a\":%u,\"habia_dialogo\":%s", (int)dialogo, vuelta,
             habia ? "true" : "false");
    *ok = 1;
    return 1;
}

// ---- Profile ----

static uint32_t funciones_traducidas(void) {
    const TablaTraduccion *t = traduccion_enlazada.tabla;
    // 0 stands for no translation table or no counters, and callers then skip the counter arrays.
    return t && rt_contador_llamadas ? t->cantidad_funciones : 0;
}

static int op_perfil(int cliente, int64_t id, const ValorJson *p, char *salida, size_t capacidad, int *ok) {
    int64_t cuadros = json_entero(json_miembro(p, "cuadros"), 30);
    // Clamped to 1..1000000, so it fits the 32-bit countdown and is never 0, which means that no
    // profile is waiting.
    if (cuadros < 1) cuadros = 1;
    if (cuadros > 1000000) cuadros = 1000000;
    uint32_t n = funciones_traducidas();
    // The buffer is reused unless the number of functions changed.
    if (n && (!perfil.foto || perfil.cantidad != n)) {
        free(perfil.foto);
        perfil.foto = (uint32_t *)malloc(sizeof(uint32_t) * n);
        perfil.cantidad = perfil.foto ? n : 0;
        if (!perfil.foto) {
            snprintf(salida, capacidad, "sin memoria");
            *ok = 0;
            return 1;
        }
    }
    if (n) memcpy(perfil.foto, rt_contador_llamadas, sizeof(uint32_t) * n);
    perfil.cliente = cliente;
    perfil.generacion = vivo_generacion(cliente);
    perfil.id = id;
    perfil.restantes = (int32_t)cuadros;
    return 2;
}

static void perfil_responder(void) {
    constexpr size_t MAXIMO = 65472;
    char *linea = (char *)malloc(MAXIMO + 64);
    if (!linea) return;
    size_t n = (size_t)snprintf(linea, MAXIMO, "{\"id\":%lld,\"ok\":true,\"funciones\":[", (long long)perfil.id);
    uint32_t cantidad = funciones_traducidas();
    // Never reads past the baseline copy, even if the table has grown since.
    if (cantidad > perfil.cantidad) cantidad = perfil.cantidad;
    bool primero = true;
    const HuellaFuncion *h = traduccion_enlazada.huellas_funciones;
    for (uint32_t i = 0; i < cantidad && h; i++) {
        // Unsigned subtraction stays right when a counter wraps: from 0xFFFFFFFE to 3 gives 5.
        uint32_t d = rt_contador_llamadas[i] - perfil.foto[i];
        if (!d) continue;
        char t[40];
        int k = snprintf(t, sizeof t, "%s[%u,%u]", primero ? "" : ",", h[i].direccion, d);
        // Keeps room for the three closing bytes. Once the line is full the remaining functions
        // are left out, but the JSON still closes properly.
        if (n + (size_t)k + 3 > MAXIMO) break;
        memcpy(linea + n, t, (size_t)k);
        n += (size_t)k;
        primero = false;
    }
    memcpy(linea + n, "]}\n", 3);
    vivo_enviar_cliente(perfil.cliente, perfil.generacion, linea, n + 3);
    free(linea);
}

// ---- Per tick ----

void vivo_estados_iniciar(void) {
    // Resets the progress markers but keeps the buffers, so a duel snapshot outlives this call.
    soltar_trabajo();
    modo_anterior = -1;
    tabla_tomada = false;
    reapertura = reapertura_ticks = 0;
    indice_lista = -2;
    perfil.restantes = 0;
    ultimo_tick = 0;
}

void vivo_cuadro_pendientes(void) {
    CpuContexto *ctx = ctx_juego();
    if (!ctx) return;
    if (mods_cuadro_contador < ultimo_tick) {  // a state was loaded
        reapertura = reapertura_ticks = 0;
        // A frame number from before the load could be far ahead of the counter and make the deck
        // list look visible: at frame 500, a value of 9000 would pass the 4-frame test.
        cambio_lista = 0;
    }
    ultimo_tick = mods_cuadro_contador;
    if (trabajo.tipo) {
        if (++trabajo.ticks > TICKS_PUNTO_SEGURO) {
            // Only this module's hook is removed; another feature's is left installed.
            if (rt_gancho_punto_seguro == vivo_guardar_estado) rt_gancho_punto_seguro = nullptr;
            vivo_responder(",\"ok\":false,\"error\":\"no hubo un punto seguro\"}\n");
            soltar_trabajo();
        } else {
            armar();  // a slot held by another feature: retried each tick
        }
    }
    int32_t m = (int32_t)(bus_leer8(ctx, DIR_MODO) & 31);
    // A snapshot is taken on the change into mode 3. On the first tick modo_anterior is -1, so
    // starting inside a duel takes none, and a job already pending is not displaced.
    if (m == 3 && modo_anterior >= 0 && modo_anterior != 3 && !trabajo.tipo) {
        trabajo.tipo = TRABAJO_FOTO;
        trabajo.cliente = -1;
        trabajo.ticks = 0;
        trabajo.armado = false;
        armar();
    }
    modo_anterior = m;
    // Looked up once; a routine that isn't found leaves a negative index that turns off deck list
    // detection.
    if (indice_lista == -2) indice_lista = rt_indice_funcion(RUTINA_LISTA_MAZO);
    if (indice_lista >= 0 && rt_contador_llamadas && rt_contador_llamadas[indice_lista] != cuenta_lista) {
        cuenta_lista = rt_contador_llamadas[indice_lista];
        cambio_lista = mods_cuadro_contador;
    }
    if (reapertura == 1) {
        reapertura_ticks++;
        // Waits until the detail is gone and at least 3 ticks have passed. Then the screen beneath
        // is redrawn and the table retaken before TRIANGULO opens the detail again.
        if (bus_leer8(ctx, DIR_FICHA) == 0 && reapertura_ticks >= 3) {
            ListaRedibujo l{};
            redibujar_pantallas(ctx, &l);
            tomar_tabla(ctx);
            entrada_inyectar((uint16_t)entrada_botones("TRIANGULO"), 4);
            reapertura = 2;
            reapertura_ticks = 0;
        } else if (reapertura_ticks > 90) {
            reapertura = 0;
        }
    } else if (reapertura == 2) {
        reapertura_ticks++;
        if (bus_leer8(ctx, DIR_FICHA) == 130 || reapertura_ticks > 90) reapertura = 0;
    }
    if (!tabla_tomada) tomar_tabla(ctx);
    // Reaches 0 exactly once per request, so one reply is sent.
    if (perfil.restantes > 0 && --perfil.restantes == 0) perfil_responder();
}

void vivo_estados_liberar(void) {
    // The hook goes first, so it can't fire on buffers that are being freed.
    if (rt_gancho_punto_seguro == vivo_guardar_estado) rt_gancho_punto_seguro = nullptr;
    soltar_trabajo();
    free(foto.estado);
    free(foto.mapa);
    // Clearing the pointers lets this function run again without a double free, and makes
    // vivo_foto_duelo report no snapshot.
    foto = {};
    free(ultimo_estado);
    free(ultimo_mapa);
    ultimo_estado = ultimo_mapa = nullptr;
    free(perfil.foto);
    perfil = {};
}

// ---- Dispatch ----

int vivo_atender_mas(int cliente, int64_t id, const char *op, const ValorJson *p, char *salida, size_t capacidad,
                     int *ok) {
    *ok = 1;
    salida[0] = 0;
    // The disk operations get the first look; any result other than 0 is final.
    int r = vivo_disco_atender(op, p, salida, capacidad, ok);
    if (r) return r;
    if (!strcmp(op, "guardar_estado") || !strcmp(op, "cargar_estado")) {
        const char *ruta = json_texto(json_miembro(p, "ruta"), "");
        if (!*ruta) {
            snprintf(salida, capacidad, "falta la ruta");
            *ok = 0;
            return 1;
        }
        // Checked here because pedir_trabajo copies with snprintf, which would silently cut a
        // longer path and address another file.
        if (strlen(ruta) >= MODS_RUTA_MAXIMA) {
            snprintf(salida, capacidad, "ruta demasiado larga");
            *ok = 0;
            return 1;
        }
        // Only two names reach this line, so the first letter tells them apart.
        return pedir_trabajo(op[0] == 'g' ? TRABAJO_GUARDAR : TRABAJO_CARGAR, cliente, id, ruta, salida, capacidad, ok);
    }
    if (!strcmp(op, "reiniciar_duelo")) {
        // Answers at once instead of waiting for a safe point to report the same error.
        if (!foto.estado) {
            snprintf(salida, capacidad, "todavía no empezó ningún duelo con el juego abierto");
            *ok = 0;
            return 1;
        }
        return pedir_trabajo(TRABAJO_REINICIAR, cliente, id, "", salida, capacidad, ok);
    }
    if (!strcmp(op, "refrescar")) return op_refrescar(salida, capacidad);
    if (!strcmp(op, "ir_dialogo")) return op_ir_dialogo(p, salida, capacidad, ok);
    if (!strcmp(op, "perfil")) return op_perfil(cliente, id, p, salida, capacidad, ok);
    return 0;
}
