// God cards never change sides. The game's control-taking routines live in the duel
// overlay at no fixed address, so they are found by their code in guest RAM and
// hooked for as long as the duel screen is up; while one runs, the gods are made
// unattractive targets (or the steal's chosen target is dropped) and put back after.
#include "mods/dioses.h"

#include <cstring>

#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/funciones.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

static const char ETIQUETA[] = "dioses";

static const uint32_t RAM_MINIMA = 0x80010000u, RAM_MAXIMA = 0x801FFFFFu;
static const uint32_t ESCANEOS_MAXIMO = 30, ESCANEO_CADA = 60;
// Indexed by the place's type in poner_gancho, so the order must match the DIOS_ constants.
static const char *const NOMBRES_TIPO[] = {"cuerpo del robo", "Fendrix de la máquina", "Quellor"};
static const char *const NOMBRES_DIOS[] = {"MARVOSTEL", "DRELKAVI", "TOLMERIX"};
static const int64_t PASES_DIOS[] = {10000000, 10000010, 10000020};

static uint32_t activa = 1;
// Indexed directly by card number, so entry 0 is unused.
static uint8_t es_dios[CARTAS_JUEGO + 1];
static bool nombres_leidos;
static int32_t carta_fendrix, carta_quellor;
static LugarDios lugares[DIOSES_LUGARES];
static uint32_t cuenta_lugares;
static uint32_t cuenta_atras, escaneos;

// The values of a god's slot before they were changed. Card and object together tell whether the
// same card is still there when they are put back.
struct Protegido {
    int32_t casilla, carta;
    uint32_t objeto;
    uint32_t atk, bono, bono2;
};
// Enough for a god in each monster zone of both sides; proteger empties the list before filling
// it, so it cannot overflow.
static Protegido protegidos[2 * ZONAS_POR_FILA];
static uint32_t cuenta_protegidos;

static bool en_ram(uint32_t v) { return v >= RAM_MINIMA && v <= RAM_MAXIMA; }

// ---- Which cards are gods ----

static void leer_nombres(void) {
    // Set before the loop, so cards whose name cannot be read are not tried again until
    // dioses_cargar clears the flag.
    nombres_leidos = true;
    char nombre[96];
    for (int c = 1; c <= CARTAS_JUEGO; c++) {
        if (carta_nombre(c, nombre, sizeof nombre, nullptr) != 0) continue;
        nombre[sizeof nombre - 1] = 0;
        for (char *p = nombre; *p; p++)
            if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
        // The name may appear anywhere in the card's name, in either case. Matches only add marks;
        // gods already marked by passcode stay marked.
        for (const char *dios : NOMBRES_DIOS)
            if (strstr(nombre, dios)) es_dios[c] = 1;
    }
}

// The names are read at the first question and not at load time. Cards above CARTAS_JUEGO are
// answered 0.
int dioses_es_dios(int32_t carta) {
    if (carta < 1 || carta > CARTAS_JUEGO) return 0;
    if (!nombres_leidos) leer_nombres();
    return es_dios[carta];
}

void dioses_cargar(void) {
    memset(es_dios, 0, sizeof es_dios);
    nombres_leidos = false;
    carta_fendrix = carta_quellor = 0;
    // This forgets the places without removing their hooks, so dioses_quitar_ganchos must run
    // first, as both callers do.
    cuenta_lugares = 0;
    cuenta_atras = escaneos = 0;
    // With no mod document the gods are recognised by name alone, and no spell card is known, so
    // dioses_escanear skips the spell table.
    if (!mod_ajustes.documento) return;
    const ValorJson *raiz = json_raiz(mod_ajustes.documento);
    const ValorJson *cartas = json_ruta(raiz, "efectos.cartas");
    for (uint32_t k = 0; k < json_largo(cartas); k++) {
        const ValorJson *e = json_elemento(cartas, k);
        int64_t c = json_entero(json_miembro(e, "carta"), 0), pase = json_entero(json_miembro(e, "passcode"), 0);
        if (c < 1 || c > CARTAS_JUEGO) continue;
        for (int64_t p : PASES_DIOS)
            if (pase == p) es_dios[c] = 1;
    }
    const ValorJson *magias = json_ruta(raiz, "magiasNuevas.cartas");
    for (uint32_t k = 0; k < json_largo(magias); k++) {
        const ValorJson *e = json_elemento(magias, k);
        const char *tipo = json_texto(json_miembro(e, "tipo"), "");
        int32_t c = (int32_t)json_entero(json_miembro(e, "carta"), 0);
        // If a type is listed twice, the later card replaces the earlier one.
        if (!strcmp(tipo, "fendrix")) carta_fendrix = c;
        if (!strcmp(tipo, "quellor")) carta_quellor = c;
    }
}

// ---- Protection while a hooked routine runs ----

uint32_t dioses_retenidos(void) { return cuenta_protegidos; }
// Drops the saved values without writing them back, unlike dioses_restaurar.
void dioses_olvidar(void) { cuenta_protegidos = 0; }

void dioses_restaurar(CpuContexto *ctx) {
    for (uint32_t k = 0; k < cuenta_protegidos; k++) {
        const Protegido &p = protegidos[k];
        // Another card (or copy) in the slot now: its values are its own.
        if (duelo_casilla(ctx, p.casilla, CASILLA_CARTA) != p.carta ||
            (uint32_t)duelo_casilla(ctx, p.casilla, CASILLA_OBJETO) != p.objeto)
            continue;
        duelo_fijar_casilla(ctx, p.casilla, CASILLA_ATK, p.atk);
        duelo_fijar_casilla(ctx, p.casilla, CASILLA_BONO, p.bono);
        duelo_fijar_casilla(ctx, p.casilla, CASILLA_BONO2, p.bono2);
    }
    // Emptying the list makes a second call harmless.
    cuenta_protegidos = 0;
}

// lado is the side whose own gods must look strongest, or -1 to make every god look weakest.
static void proteger(CpuContexto *ctx, int lado) {
    // If a hooked routine starts before the previous one has returned, the slots still hold the
    // false values; saving those would lose the real ones for good.
    dioses_restaurar(ctx);
    for (int l = 0; l < 2; l++)
        for (int z = 0; z < ZONAS_POR_FILA; z++) {
            int s = CASILLAS_POR_LADO * l + CASILLA_MONSTRUOS + z;
            int32_t carta = duelo_casilla(ctx, s, CASILLA_CARTA);
            if (!(duelo_casilla(ctx, s, CASILLA_BANDERAS) & BANDERA_PRESENTE) || !dioses_es_dios(carta)) continue;
            // The masks keep a bonus as its 16-bit pattern even if it was read as a negative
            // number: -500 is saved as 0xFE0C.
            protegidos[cuenta_protegidos++] = {s, carta, (uint32_t)duelo_casilla(ctx, s, CASILLA_OBJETO),
                                               (uint32_t)duelo_casilla(ctx, s, CASILLA_ATK),
                                               (uint32_t)duelo_casilla(ctx, s, CASILLA_BONO) & 0xFFFF,
                                               (uint32_t)duelo_casilla(ctx, s, CASILLA_BONO2) & 0xFFFF};
            // The side in turn under the stealing spell would never pick its own
            // strongest card; everyone else sees the weakest one.
            uint32_t v = lado != -1 && s / CASILLAS_POR_LADO == lado ? 0x7FFFu : 0x8000u;
            // As signed 16-bit numbers, 0x7FFF is the highest value (32767) and 0x8000 the lowest
            // (-32768). With lado 1, a god on side 1 gets the first and one on side 0 the second.
            duelo_fijar_casilla(ctx, s, CASILLA_ATK, v);
            duelo_fijar_casilla(ctx, s, CASILLA_BONO, v);
            duelo_fijar_casilla(ctx, s, CASILLA_BONO2, v);
        }
}

// Runs on entry to a hooked routine, with n as its index in lugares; gancho_despues undoes the
// changes on return.
static uint32_t gancho(CpuContexto *ctx, uint32_t n) {
    if (!activa || n >= cuenta_lugares) return 0;
    const LugarDios &l = lugares[n];
    if (l.tipo == DIOS_CUERPO_ROBO && l.objetivo) {
        uint32_t s = bus_leer8(ctx, l.objetivo);
        // Here the target has already been chosen, so weak values would come too late. The slot
        // number is checked first because it comes from guest memory, and a god's number is
        // replaced by 0.
        if (s >= 1 && s <= 29 && (duelo_casilla(ctx, (int)s, CASILLA_BANDERAS) & BANDERA_PRESENTE)) {
            int32_t carta = duelo_casilla(ctx, (int)s, CASILLA_CARTA);
            if (dioses_es_dios(carta)) {
                bus_escribir8(ctx, l.objetivo, 0);
                REG(2, "Fendrix sobre %d (casilla %d): es un Dios, no cambia de lado", carta, (int)s);
            }
        }
    }
    proteger(ctx, l.tipo == DIOS_QUELLOR ? duelo_turno(ctx) : -1);
    return 0;
}

// A handler receives the context but not which hook fired, so each place gets its own function
// with the index built in. ANTES needs one entry for each place.
template <uint32_t N> static uint32_t gancho_n(CpuContexto *ctx) { return gancho(ctx, N); }
static const ManejadorGancho ANTES[DIOSES_LUGARES] = {gancho_n<0>, gancho_n<1>, gancho_n<2>, gancho_n<3>,
                                                      gancho_n<4>, gancho_n<5>, gancho_n<6>, gancho_n<7>};

static uint32_t gancho_despues(CpuContexto *ctx) {
    dioses_restaurar(ctx);
    return 0;
}

// ---- Hook places ----

uint32_t dioses_ganchos_puestos(void) { return cuenta_lugares; }

uint32_t dioses_lugares(const LugarDios **l) {
    if (l) *l = lugares;
    return cuenta_lugares;
}

static void poner_gancho(CpuContexto *ctx, uint32_t dir, uint32_t tipo, uint32_t objetivo) {
    if (cuenta_lugares == DIOSES_LUGARES) return;
    // An address already hooked keeps its first type, and since dioses_escanear looks at the
    // spells first, those take precedence over the steal body.
    for (uint32_t k = 0; k < cuenta_lugares; k++)
        if (lugares[k].direccion == dir) return;
    uint32_t n = cuenta_lugares;
    // The first two code words are kept so that dioses_buscar can notice a change of overlay. The
    // entry counts only once gancho_dinamico succeeds; after a failure the next place overwrites
    // it.
    lugares[n] = {dir, tipo, objetivo, bus_leer32(ctx, dir), bus_leer32(ctx, dir + 4)};
    if (gancho_dinamico(dir, ANTES[n], gancho_despues) != 0) return;
    cuenta_lugares++;
    REG(2, "%s en %08X: los Dioses no cambian de lado", NOMBRES_TIPO[tipo], dir);
}

// With a null context the saved values cannot be written back, but the hooks are still removed.
void dioses_quitar_ganchos(CpuContexto *ctx) {
    // An after call that will never come must not leave a god changed.
    if (ctx) dioses_restaurar(ctx);
    for (uint32_t k = 0; k < cuenta_lugares; k++) gancho_dinamico(lugares[k].direccion, nullptr, nullptr);
    cuenta_lugares = 0;
}

// ---- Searching the code ----

uint32_t dioses_buscar_direccion(CpuContexto *ctx, uint32_t inicio, uint32_t k, uint32_t r) {
    // Looks through k instruction words for lui r followed directly by addiu or ori on the same
    // register, the usual MIPS pair for loading an address. The first pair wins; 0 means none,
    // which en_ram rejects.
    for (uint32_t i = 1; i < k; i++) {
        uint32_t w0 = bus_leer32(ctx, inicio + 4 * (i - 1)), w1 = bus_leer32(ctx, inicio + 4 * i);
        if (w0 >> 26 != 0x0F || ((w0 >> 16) & 31) != r) continue;
        uint32_t op = w1 >> 26;
        if ((op != 0x09 && op != 0x0D) || ((w1 >> 21) & 31) != r || ((w1 >> 16) & 31) != r) continue;
        uint32_t hi = (w0 & 0xFFFF) << 16;
        // addiu sign-extends its half and ori does not: 0x800B with 0xFFF0 gives 0x800AFFF0 for
        // the first and 0x800BFFF0 for the second.
        return op == 0x09 ? hi + (uint32_t)(int32_t)(int16_t)(w1 & 0xFFFF) : hi | (w1 & 0xFFFF);
    }
    return 0;
}

static void buscar_hechizos(CpuContexto *ctx) {
    uint32_t j = bus_leer32(ctx, DIOSES_RUTINA_HECHIZOS);
    // Opcode 2 is the MIPS j instruction. Any other word means there is no jump to follow to the
    // spell code.
    if (j >> 26 != 0x02) return;
    // The low 26 bits count words: 0x0802C000 leads to 0x800B0000.
    uint32_t t = 0x80000000u | ((j & 0x3FFFFFFu) << 2);
    uint32_t tabla = dioses_buscar_direccion(ctx, t, 16, 9);
    if (!en_ram(tabla)) return;
    // Entries take 8 bytes, the card number at 0 and its routine at 4. A zero card ends the table,
    // and the limit of 64 stops the walk if none is found.
    for (uint32_t k = 0; k < 64; k++) {
        uint32_t e = tabla + 8 * k;
        int32_t carta = (int32_t)bus_leer16(ctx, e);
        if (!carta) break;
        uint32_t rutina = bus_leer32(ctx, e + 4);
        if (!en_ram(rutina)) continue;
        // The Fendrix routine is hooked only when its third word is the expected call. A card left
        // at 0 cannot match, because a zero entry has already ended the loop.
        if (carta == carta_fendrix && bus_leer32(ctx, rutina + 8) == DIOSES_JAL_CONTROL)
            poner_gancho(ctx, rutina, DIOS_FENDRIX_MAQUINA, 0);
        else if (carta == carta_quellor)
            poner_gancho(ctx, rutina, DIOS_QUELLOR, 0);
    }
}

// memcpy reads the word without needing an aligned pointer.
static inline uint32_t palabra(const uint8_t *ram, uint32_t o) {
    uint32_t w;
    memcpy(&w, ram + o, 4);
    return w;
}

// The steal body's prologue: 64 stack bytes, ra, s0, s1, s2 saved, then a byte loaded
// through register 1 (whose address the two words between build).
static void buscar_cuerpo(CpuContexto *ctx) {
    const uint8_t *ram = ctx->ram;
    // Covers RAM from 0x10000 to the 2 MB end, nearly 508,000 positions, comparing eight-word
    // windows; the bound keeps the last word, at o + 28, inside. Every match is hooked, not just
    // the first.
    for (uint32_t o = 0x10000; o + 32 <= 0x200000; o += 4) {
        if (palabra(ram, o) != 0x27BDFFC0u || palabra(ram, o + 4) != 0xAFBF001Cu || palabra(ram, o + 8) != 0xAFB00018u ||
            palabra(ram, o + 12) != 0xAFB10014u || palabra(ram, o + 16) != 0xAFB20010u ||
            palabra(ram, o + 28) != 0x90300000u)
            continue;
        uint32_t dir = 0x80000000u | o;
        // Two words from offset 20 allow a single pair, which must build the address in register
        // 1. The result is where the game keeps the chosen target slot.
        uint32_t objetivo = dioses_buscar_direccion(ctx, dir + 20, 2, 1);
        if (en_ram(objetivo)) poner_gancho(ctx, dir, DIOS_CUERPO_ROBO, objetivo);
    }
}

void dioses_escanear(CpuContexto *ctx) {
    if (carta_fendrix || carta_quellor) buscar_hechizos(ctx);
    buscar_cuerpo(ctx);
}

// Called on each duel frame: it first checks that the hooked code is still in place, then scans
// from time to time until the steal body is found. Spell hooks alone do not end the search.
void dioses_buscar(CpuContexto *ctx) {
    for (uint32_t k = 0; k < cuenta_lugares; k++)
        if (bus_leer32(ctx, lugares[k].direccion) != lugares[k].palabra0 ||
            bus_leer32(ctx, lugares[k].direccion + 4) != lugares[k].palabra1) {
            // Another overlay was loaded over the routine.
            dioses_quitar_ganchos(ctx);
            escaneos = 0;
            break;
        }
    // After 30 scans without the steal body it gives up, until the duel ends, the code changes or
    // the mod is reloaded.
    if (escaneos >= ESCANEOS_MAXIMO) return;
    for (uint32_t k = 0; k < cuenta_lugares; k++)
        if (lugares[k].tipo == DIOS_CUERPO_ROBO) return;
    if (cuenta_atras > 0) {
        cuenta_atras--;
        return;
    }
    // The next 60 calls only count down, so scans are 61 calls apart and the costly walk over RAM
    // is not made on every frame.
    cuenta_atras = ESCANEO_CADA;
    escaneos++;
    dioses_escanear(ctx);
}

// ---- Start-up, frame, reload ----

void dioses_cuadro(uint32_t, EventoDatos *, void *) {
    if (!activa || !mods_contexto) return;
    if (pantalla_actual() == PANTALLA_DUELO) {
        dioses_buscar(mods_contexto);
        return;
    }
    // Outside the duel the overlay's memory may be reused, so the hooks go. Clearing the counters
    // lets the next duel scan on its first frame.
    if (cuenta_lugares) dioses_quitar_ganchos(mods_contexto);
    cuenta_atras = escaneos = 0;
}

void dioses_al_recargar(uint32_t, EventoDatos *d, void *) {
    if (d->valor != (int32_t)RECARGA_TODO && d->valor != (int32_t)RECARGA_EFECTOS) return;
    // The hooks must go before dioses_cargar, which zeroes the count needed to find them. The next
    // duel frame searches again with the new cards.
    dioses_quitar_ganchos(mods_contexto);
    dioses_cargar();
}

// May run more than once: the setting and the cards are read again each time. The subscription is
// made even when the protection is off, since dioses_cuadro and gancho test activa themselves.
void dioses_iniciar(void) {
    activa = config_bool("DIOSES_INMUNES_ROBO", 1) ? 1 : 0;
    dioses_quitar_ganchos(mods_contexto);
    dioses_cargar();
    static bool suscrito;  // there is no unsubscription: once per process
    if (suscrito) return;
    suscrito = true;
    evento_suscribir(EVENTO_CUADRO, dioses_cuadro, nullptr);
    evento_suscribir(EVENTO_RECARGA, dioses_al_recargar, nullptr);
}
