// Choice menus in duels between two people: the engine's own menu for player 2 (and
// for both players' searcher in a lockstep duel) driven by the pad words of the
// online exchange, the choices that cross to the other PC, the three new spells the
// mod's code installs (found by scanning that code), player 1's game menu time-out,
// and the two guest-code scanners they rely on.
#include <cstring>

#include "campo/cartas.h"
#include "mods/dioses.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/manifiesto.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "red/mods_red.h"
#include "red/red.h"

// Each frame efectos_menu_remoto_cuadro filters the pads, follows the new spells, carries out any
// stored choice, and then runs an open menu, reads the other PC's choice or opens a menu. A choice
// from any source goes through elegido into efectos_duelo, and ejecutar applies it on a later pass
// once the duel phase allows it. While a searcher choice is pending, efectos_retener_dos_personas
// keeps the draw phase from advancing. Candidate lists are rebuilt from guest RAM at each use, so
// a choice is stored as an index into the deck, slots or entries and not as a list position. The
// scanners find the addresses that the spells and the game menu need by reading MIPS code.
static const char ETIQUETA[] = "efectos";

static const uint32_t RUTINA_QUITAR = 0x80024954u, RUTINA_OBJETO_EFECTO = 0x8002C68Cu, RUTINA_SONIDO = 0x8003FEE0u;
// SALTO_MAGIAS is an address, but the other two are whole instruction words to compare with: a jal
// to 0x80025BEC and addiu sp, sp, -32.
static const uint32_t SALTO_MAGIAS = 0x80026B48u, LLAMADA_TOMA = 0x0C0096FBu, INICIO_REVIVIR = 0x27BDFFE0u;
static const uint32_t CODIGO_MINIMO = 0x80010000u, CODIGO_MAXIMO = 0x801FFFFFu;
// All in frames, at 60 per second: 60 s for a menu, 90 s for the other PC. The longer wait leaves
// time for a choice made by the remote menu's own time-out to arrive.
static const uint32_t MENU_TOPE = 3600, ESPERA_REMOTA = 5400, BLOQUEO_MENU = 120;
// Indexed by kind, the same 0 to 3 used for menus, choices and magias.fila.
static const char *const NOMBRES[4] = {"Buscador", "Fendrix", "Kelmuvar", "Brumelka"};

// ---- Guest-code scanners ----

static uint32_t palabra(uint32_t dir) { return bus_leer32(mods_contexto, dir); }

// The register an instruction writes, or -1.
static int destino(uint32_t i) {
    uint32_t op = i >> 26, rs = (i >> 21) & 31, rt = (i >> 16) & 31, rd = (i >> 11) & 31, f = i & 63;
    switch (op) {
    case 0:
        // These functions write no general register: jr, syscall, break, mthi, mtlo and the
        // multiply and divide group. jalr does write rd, so it is not in the list.
        if (f == 8 || f == 12 || f == 13 || f == 17 || f == 19 || (f >= 0x18 && f <= 0x1B)) return -1;
        return (int)rd;
    // bltzal and bgezal store the return address in r31.
    case 1: return rt == 0x10 || rt == 0x11 ? 31 : -1;
    case 3: return 31;
    case 0x10: case 0x11: case 0x12: case 0x13: return rs == 0 || rs == 2 ? (int)rt : -1;
    default:
        // Immediate arithmetic and loads write rt. Stores and plain branches fall through to -1.
        if ((op >= 8 && op <= 15) || (op >= 0x20 && op <= 0x26)) return (int)rt;
        return -1;
    }
}

// Finds the k-th constant, counting from 0, built by a lui and a later addiu or ori on the same
// register within n words. A registro of -1 accepts any register. Code is read in address order
// without following jumps, and 0 means not found.
uint32_t efectos_par_lui(uint32_t dir, uint32_t n, uint32_t k, int registro) {
    uint32_t visto = 0;
    for (uint32_t a = 0; a < n; a++) {
        uint32_t i = palabra(dir + 4 * a);
        int r = (int)((i >> 16) & 31);
        if (i >> 26 != 0x0F || r == 0 || (registro >= 0 && r != registro)) continue;
        for (uint32_t b = a + 1; b < n; b++) {
            uint32_t j = palabra(dir + 4 * b);
            uint32_t op = j >> 26;
            if ((op == 0x09 || op == 0x0D) && (int)((j >> 21) & 31) == r && (int)((j >> 16) & 31) == r) {
                if (visto++ == k) {
                    // addiu sign-extends its half and ori does not. lui 0x8013 with addiu 0xFF00
                    // gives 0x80130000 - 0x100 = 0x8012FF00, whereas ori would give 0x8013FF00.
                    uint32_t bajo = op == 0x09 ? (uint32_t)(int32_t)(int16_t)(j & 0xFFFF) : (j & 0xFFFF);
                    return ((i & 0xFFFF) << 16) + bajo;
                }
                break;
            }
            if (destino(j) == r) break;  // r was loaded with something else
        }
    }
    return 0;
}

// Follows constants through registers over 96 words until it meets "sb r9, imm(r1)" with r1 known,
// and returns the address that store writes. Branches are not followed; 0 means no such store was
// found.
uint32_t efectos_rastrear_sb(uint32_t dir) {
    uint32_t valor[32] = {};
    uint32_t conocido = 1;  // bit r: r holds a known constant (r0 always)
    for (uint32_t a = 0; a < 96; a++) {
        uint32_t i = palabra(dir + 4 * a);
        uint32_t op = i >> 26, rs = (i >> 21) & 31, rt = (i >> 16) & 31, imm = i & 0xFFFF;
        if (op == 0x28 && rt == 9 && rs == 1 && (conocido & 2)) return valor[1] + (uint32_t)(int32_t)(int16_t)imm;
        int d = destino(i);
        if (d <= 0) continue;
        bool fuente = conocido & (1u << rs);
        if (op == 0x0F) valor[d] = imm << 16;
        else if (op == 0x09 && fuente) valor[d] = valor[rs] + (uint32_t)(int32_t)(int16_t)imm;
        else if (op == 0x0D && fuente) valor[d] = valor[rs] | imm;
        else {
            // Any other write, such as a load or register arithmetic, makes the value unknown.
            // Keeping the old one could yield a wrong address.
            conocido &= ~(1u << d);
            continue;
        }
        conocido |= 1u << d;
    }
    return 0;
}

// ---- Unsaved records, reset per duel ----

struct Candidato {
    int32_t indice, carta;
    uint8_t boca_abajo;
};
// fila, variable_toma, pedido and tumbas are guest addresses, with 0 for not found. fallos counts
// one attempt's failures, while intentos and ultimo pace the retries.
static struct {
    uint32_t fila[4];  // row address per kind taken over, 0 none
    uint32_t variable_toma, pedido, tumbas;
    uint32_t intentos, fallos;
    uint64_t ultimo;
    uint8_t terminado;
} magias;
// tipo holds the kind plus 1, so the searcher, kind 0, can be told from not waiting.
static struct {
    uint8_t tipo, lado;
    uint32_t cuadros;
} espera;
// The last menu handler seen and the record address scanned from its code, kept so that the scan
// runs just when the handler changes.
static struct {
    uint32_t manejador, registro;
} menu_juego;
static int32_t subida[2] = {-1, -1};  // entry brought to the top for a waiting searcher choice
// The local player's own choice in the game's menu (online rival): the slots when the
// spell began, and where the chosen card landed.
static struct {
    uint8_t tipo;  // kind watched, 0 none
    uint64_t desde, cuadro;
    uint8_t ocupada[30];
    int32_t carta[30];
    // Outlives tipo: it stays after the choice is sent so efectos_elegida_menu_propio can still
    // recognise the slot.
    int32_t zona;
} propia;

void efectos_menus_reiniciar(void) {
    memset(&magias, 0, sizeof magias);
    memset(&espera, 0, sizeof espera);
    memset(&menu_juego, 0, sizeof menu_juego);
    // Zero is a valid entry and a valid slot, so these fields need -1 after the memset.
    subida[0] = subida[1] = -1;
    memset(&propia, 0, sizeof propia);
    propia.zona = -1;
}

static CpuContexto *cpu(void) { return mods_contexto; }
static bool en_ram(uint32_t d) { return d >= CODIGO_MINIMO && d <= CODIGO_MAXIMO; }
static bool es_rival_jugador(void) { return rival_activo() && rival_jugador(); }

// ---- Candidates ----

static uint32_t candidatos(int tipo, int lado, int32_t limite, Candidato *c, uint32_t max) {
    // The meaning of indice depends on the kind: a position within the side's own deck for 0, a
    // slot from 0 to 29 for 1 and 2, and an entry counted over both sides for 3.
    CpuContexto *ctx = cpu();
    uint32_t n = 0;
    int o = 1 - lado;
    auto poner = [&](int32_t i, int32_t carta, int abajo) {
        if (n < max) c[n++] = Candidato{i, carta, (uint8_t)abajo};
    };
    if (tipo == 0) {
        int robadas = duelo_robadas(ctx, lado);
        // The first undrawn entry sits at the drawn count, so the list starts there. A negative
        // count is taken as 0.
        for (int r = robadas < 0 ? 0 : robadas; r < ENTRADAS_POR_LADO; r++) {
            int32_t carta = duelo_entrada(ctx, ENTRADAS_POR_LADO * lado + r, ENTRADA_CARTA);
            if (carta < 1 || carta > CARTAS_JUEGO) continue;
            DatosCarta dc;
            carta_datos(&dc, carta);
            // The limit is inclusive: with 1500, a card of attack 1500 is listed and one of 1501
            // is not.
            if (dc.tipo < 20 && dc.atk <= limite) poner(r, carta, 0);
        }
    } else if (tipo == 1 || tipo == 2) {
        int desde = CASILLAS_POR_LADO * o + (tipo == 1 ? CASILLA_MONSTRUOS : CASILLA_MAGIAS);
        for (int s = desde; s < desde + ZONAS_POR_FILA; s++) {
            uint32_t b = (uint32_t)duelo_casilla(ctx, s, CASILLA_BANDERAS);
            int32_t carta = duelo_casilla(ctx, s, CASILLA_CARTA);
            if (!(b & BANDERA_PRESENTE) || !carta) continue;
            // Kind 1 also leaves out gods and monsters without an object. Kind 2 takes any card
            // present in the row.
            if (tipo == 1 && (!duelo_casilla(ctx, s, CASILLA_OBJETO) || dioses_es_dios(carta))) continue;
            poner(s, carta, (b & BANDERA_BOCA_ABAJO) != 0);
        }
    } else if (tipo == 3 && magias.tumbas) {
        for (int p = 0; p < 2; p++) {
            int robadas = duelo_robadas(ctx, p);
            // Keeps the entry index and the table offset within this side even if the count is out
            // of range.
            if (robadas > ENTRADAS_POR_LADO) robadas = ENTRADAS_POR_LADO;
            for (int i = 0; i < robadas; i++) {
                // A non-zero byte rules the entry out. For side 1's entry 3 the byte is at tumbas
                // + 435, and with 40 entries per side its candidate index is 43.
                if (bus_leer8(ctx, magias.tumbas + (p ? 432 : 176) + (uint32_t)i)) continue;
                int32_t carta = duelo_entrada(ctx, ENTRADAS_POR_LADO * p + i, ENTRADA_CARTA);
                if (carta < 1 || carta > CARTAS_JUEGO) continue;
                DatosCarta dc;
                carta_datos(&dc, carta);
                if (dc.tipo < 20) poner(ENTRADAS_POR_LADO * p + i, carta, 0);
            }
        }
    }
    return n;
}

// ---- The new spells ----

// R through R + 9 and T's whole extent: the engine reads T + 176..T + 471 and writes
// T + 216..T + 255, so every byte must be game RAM (never the kernel at 0x80000000).
static bool revivir_valido(uint32_t r, uint32_t t) {
    return en_ram(r) && en_ram(r + 9) && en_ram(t) && t <= CODIGO_MAXIMO - 471;
}

static bool preparar_revivir(uint32_t manejador) {
    // 0x3C10 is the upper half of "lui r16", so the handler's fourth word must start loading the
    // record address.
    if (palabra(manejador + 12) >> 16 != 0x3C10) return false;
    // The code loads T + 216 into r11, so 216 is subtracted to get the table base. Nothing is
    // stored in magias unless both addresses pass the range check.
    uint32_t r = efectos_par_lui(manejador, 64, 0, 16), t = efectos_par_lui(manejador, 160, 0, 11);
    t = t ? t - 216 : 0;
    if (!revivir_valido(r, t)) return false;
    magias.pedido = r;
    magias.tumbas = t;
    return true;
}

static void intento_magias(void) {
    CpuContexto *ctx = cpu();
    magias.intentos++;
    magias.fallos = 0;
    uint32_t j = palabra(SALTO_MAGIAS);
    // The hook address must hold a plain j instruction. If not, no retry would help, and the
    // search ends for this duel.
    if (j >> 26 != 2) {
        REG(1, "magias con menú en línea: el disco no tiene la cueva de magias nuevas");
        magias.terminado = 1;
        return;
    }
    // A j keeps the top four address bits and carries the rest divided by 4: the word 0x08010000
    // here leads to 0x80040000.
    uint32_t cueva = (SALTO_MAGIAS & 0xF0000000u) | ((j & 0x03FFFFFFu) << 2);
    uint32_t tabla = efectos_par_lui(cueva, 16, 0, 9);
    if (!en_ram(tabla) || !en_ram(tabla + 8 * 64 - 1)) {
        REG(1, "magias con menú en línea: no encuentro la tabla de magias nuevas");
        magias.terminado = 1;
        return;
    }
    // Each 8-byte row holds a card number, flags and a handler address. A card number of 0 ends
    // the table before its 64 rows.
    for (uint32_t k = 0; k < 64; k++) {
        uint32_t fila = tabla + 8 * k;
        uint32_t carta = bus_leer16(ctx, fila);
        if (!carta) break;
        uint32_t banderas = bus_leer16(ctx, fila + 2), manejador = palabra(fila + 4);
        for (int tipo = 1; tipo <= 3; tipo++) {
            if (magias.fila[tipo] || efectos_magias_nuevas[tipo] != (int32_t)carta) continue;
            bool vale = (banderas & 1) && en_ram(manejador);
            if (vale && tipo == 1) {
                // The handler's third word must be the expected call before its code is traced for
                // the byte that receives the chosen slot.
                uint32_t v = palabra(manejador + 8) == LLAMADA_TOMA ? efectos_rastrear_sb(manejador) : 0;
                vale = en_ram(v);
                if (vale) magias.variable_toma = v;
            }
            if (vale && tipo == 3) vale = preparar_revivir(manejador);
            if (!vale) {
                // A failure leaves the row as it was and keeps terminado at 0, so buscar_magias
                // tries again. The log waits for attempt 60.
                magias.fallos++;
                if (magias.intentos == 60)
                    REG(1, "magias con menú en línea: no entiendo el manejador de la máquina de %s (queda la máquina)",
                        NOMBRES[tipo]);
                continue;
            }
            magias.fila[tipo] = fila;
            // Overwriting the card number keeps a lookup by card from finding the row, so the
            // machine's handler does not choose for player 2. The number itself stays in
            // efectos_magias_nuevas.
            bus_escribir16(ctx, fila, 0xFFFF);
            REG(2, "magias con menú en línea: %s (carta %d) con menú para el jugador 2", NOMBRES[tipo], (int)carta);
        }
    }
    if (!magias.fallos) magias.terminado = 1;
}

static void buscar_magias(void) {
    CpuContexto *ctx = cpu();
    // If the card number has come back into a row already taken over, it is hidden again. This
    // runs every frame, even after the search has ended.
    for (int tipo = 1; tipo <= 3; tipo++)
        if (magias.fila[tipo] && (int32_t)bus_leer16(ctx, magias.fila[tipo]) == efectos_magias_nuevas[tipo])
            bus_escribir16(ctx, magias.fila[tipo], 0xFFFF);
    // The first attempt is immediate and the rest come 60 frames apart, up to 61, so the search
    // lasts about a minute.
    if (magias.terminado || magias.intentos >= 61) return;
    if (magias.intentos && mods_cuadro_contador - magias.ultimo < 60) return;
    magias.ultimo = mods_cuadro_contador;
    intento_magias();
}

// Uninstalled spells have number 0 and are skipped, so an idle value of 0 in the game does not
// match one of them.
int efectos_magia_nueva_en_curso(void) {
    int32_t m = duelo_global(cpu(), GLOBAL_MAGIA_EN_CURSO);
    for (int tipo = 1; tipo <= 3; tipo++)
        if (efectos_magias_nuevas[tipo] && efectos_magias_nuevas[tipo] == m) return tipo;
    return -1;
}

uint32_t efectos_rutina_toma_control(void) { return magias.variable_toma; }

// ---- Carrying out a choice ----

static void destruir_con_efecto(int s) {
    CpuContexto *ctx = cpu();
    // Read before RUTINA_QUITAR is called, because the effect copies three halfwords from this
    // object.
    uint32_t objeto = (uint32_t)duelo_casilla(ctx, s, CASILLA_OBJETO);
    REG(2, "Kelmu del jugador 2: destruye la carta %d (casilla %d)", duelo_casilla(ctx, s, CASILLA_CARTA), s);
    if (objeto) {
        uint32_t efecto = efectos_llamar_juego(RUTINA_OBJETO_EFECTO, 8, 0);
        // Both addresses are checked with the size of the copy, so a failed creation or a bad
        // pointer skips the copy and the card is still removed.
        if (efecto >= OBJETO_MINIMO && efecto <= OBJETO_MAXIMO - 6 && objeto <= OBJETO_MAXIMO - 54)
            for (uint32_t k = 0; k < 3; k++) bus_escribir16(ctx, efecto + 2 * k, bus_leer16(ctx, objeto + 48 + 2 * k));
    }
    efectos_llamar_juego(RUTINA_QUITAR, duelo_dir_casilla(s), 0);
    efectos_llamar_juego(RUTINA_SONIDO, 23, 0);
}

static int revivir(int e) {
    CpuContexto *ctx = cpu();
    uint32_t r = magias.pedido;
    int z = efectos_zona_libre(1);
    int32_t carta = e >= 0 && e < DUELO_CANTIDAD_ENTRADAS ? duelo_entrada(ctx, e, ENTRADA_CARTA) : 0;
    // A non-zero first byte means an earlier request is still pending, and writing over it would
    // mix two revivals. A free monster slot on side 1 is needed as well.
    if (!r || !revivir_valido(r, magias.tumbas) || bus_leer8(ctx, r) || z < 0 || e < 0 || e >= DUELO_CANTIDAD_ENTRADAS) {
        REG(1, "Brumel del jugador 2: no se pudo pedir la carta %d (casilla %d, pedido %d)", carta, z,
            r ? (int)bus_leer8(ctx, r) : -1);
        return -1;
    }
    bus_escribir8(ctx, r + 1, (uint32_t)z);
    bus_escribir16(ctx, r + 2, (uint32_t)carta);
    bus_escribir32(ctx, r + 4, duelo_dir_entrada(e));
    bus_escribir8(ctx, r + 8, 0);
    if (e < ENTRADAS_POR_LADO) bus_escribir8(ctx, magias.tumbas + 216 + (uint32_t)e, 1);
    if (carta) {
        uint32_t marca = (uint32_t)duelo_entrada(ctx, e, ENTRADA_MARCA), bloque = duelo_dir_imagen(marca);
        const uint8_t *datos = nullptr;
        uint32_t tamano = 0;
        // Card images are 2048 bytes apart starting at card 1, so card 5 begins at byte 8192.
        int64_t desde = (int64_t)(carta - 1) * 2048;
        // `marca` is a game byte: 80 or more would be the slots, the entries or the save.
        if (!bloque)
            REG(1, "Brumel del jugador 2: la entrada %d marca el bloque %u (no hay imagen que escribir)", e, marca);
        else if (packs_disco_rango("WA_MRG.MRG", desde, IMAGEN_TAMANO, &datos, &tamano) == 0 && datos &&
                 (int64_t)tamano >= desde + IMAGEN_TAMANO)
            // The range's bytes sit at their place in the whole file's buffer.
            for (uint32_t k = 0; k < IMAGEN_TAMANO; k++) bus_escribir8(ctx, bloque + k, datos[desde + k]);
    }
    bus_escribir8(ctx, r + 9, 0);
    // The first byte is what revivir and efectos_rutina_revivir read as "request pending", so it
    // is set after the other fields are filled in.
    bus_escribir8(ctx, r, 10);
    REG(2, "Brumel del jugador 2: revive la carta %d (entrada %d) en la casilla %d", carta, e, z);
    return z;
}

static void ejecutar(void) {
    CpuContexto *ctx = cpu();
    EstadoEfectosDuelo &e = efectos_duelo;
    if (!e.eleccion) return;
    // eleccion is stored plus 1 so that 0 can mean no choice: a stored 8 is index 7.
    int q = e.eleccion_lado & 1, i = e.eleccion - 1, fase = duelo_fase(ctx);
    bool menu = duelo_global(ctx, GLOBAL_MENU_ELECCION) != 0;
    if (e.eleccion_tipo == 0) {
        // When the other PC also sent the slot, the summon is repeated at once in that slot and
        // position, without waiting for the field phase.
        if (e.eleccion_casilla != 255 && rival_activo()) {
            int z = CASILLAS_POR_LADO * q + CASILLA_MONSTRUOS + e.eleccion_casilla, pos = e.eleccion_banderas;
            e.eleccion = 0;
            int en = efectos_subir_al_mazo(q, i);
            if (en >= 0) efectos_invocar_busca(q, en, z, pos);
            return;
        }
        if (rival_activo() || (red_activa() && red_vista_juego())) {
            // Online without a slot, or in lockstep, the card is moved to the top once and
            // remembered in subida. eleccion stays set until the field phase is reached with no
            // menu open, which also stops new menus from opening meanwhile.
            if (subida[q] < 0) subida[q] = efectos_subir_al_mazo(q, i);
            if (subida[q] < 0) {
                e.eleccion = 0;
                return;
            }
            if (fase == FASE_CAMPO && !menu) {
                efectos_invocar_busca(q, subida[q], -1, -1);
                subida[q] = -1;
                e.eleccion = 0;
            }
            return;
        }
        // With both players on this PC the draw phase is accepted too.
        // efectos_retener_dos_personas holds that phase until this has run.
        if ((fase == FASE_CAMPO || fase == FASE_ROBAR) && !menu) {
            e.eleccion = 0;
            int en = efectos_subir_al_mazo(q, i);
            if (en >= 0) efectos_invocar_busca(q, en, -1, -1);
        }
        return;
    }
    e.eleccion = 0;
    if (e.eleccion_tipo == 2 && i >= 0 && i < 30) destruir_con_efecto(i);
    else if (e.eleccion_tipo == 3) revivir(i);
    else if (e.eleccion_tipo == 1 && magias.variable_toma && i >= 0 && i < 30) {
        bus_escribir8(ctx, magias.variable_toma, (uint32_t)i);
        REG(2, "Fendrix del jugador 2: se lleva la carta %d (casilla %d)", duelo_casilla(ctx, i, CASILLA_CARTA), i);
    }
}

// The revive record and graveyard table from the revive card's row when no attempt
// took that spell over yet; its handler must begin with the game's stack frame.
static bool buscar_revivir(void) {
    CpuContexto *ctx = cpu();
    uint32_t j = palabra(SALTO_MAGIAS);
    if (!efectos_magias_nuevas[3] || j >> 26 != 2) return false;
    uint32_t tabla = efectos_par_lui((SALTO_MAGIAS & 0xF0000000u) | ((j & 0x03FFFFFFu) << 2), 16, 0, 9);
    if (!en_ram(tabla) || !en_ram(tabla + 8 * 64 - 1)) return false;
    for (uint32_t k = 0; k < 64; k++) {
        uint32_t fila = tabla + 8 * k, carta = bus_leer16(ctx, fila), manejador = palabra(fila + 4);
        if (!carta) break;
        // A row already taken over holds 0xFFFF and would not match, but in that case
        // magias.pedido is already set and this search is not called.
        if ((int32_t)carta == efectos_magias_nuevas[3] && en_ram(manejador) && palabra(manejador) == INICIO_REVIVIR &&
            preparar_revivir(manejador))
            return true;
    }
    return false;
}

int efectos_rutina_revivir(int e) {
    if (!cpu() || (!magias.pedido && !buscar_revivir())) return -1;
    int z = revivir(e);
    return z >= 0 && bus_leer8(cpu(), magias.pedido) ? efectos_zona_libre(1) : -1;
}

// ---- The local player's own choices (online rival as a player) ----

static void propia_cuadro(void) {
    // The game's own menu does not report its choice, so the board is photographed when the spell
    // begins and compared each frame until a change reveals it.
    CpuContexto *ctx = cpu();
    if (!ctx) return;
    bool jugador = rival_activo() && rival_jugador();
    int turno = duelo_turno(ctx);
    // Once the turn has passed or the rival is gone, later changes on the board could belong to
    // another play, so the watch is dropped without sending anything.
    if (propia.tipo && (!jugador || turno != 0)) {
        REG(1, "%s (la mía): terminó el turno sin ver qué eligió el menú (no se manda)", NOMBRES[propia.tipo]);
        propia.tipo = 0;
        return;
    }
    if (!jugador || turno != 0 || !efectos_en_linea()) return;
    uint32_t menu = (uint32_t)duelo_global(ctx, GLOBAL_MENU_ELECCION);
    if (!propia.tipo) {
        int k = efectos_magia_nueva_en_curso();
        if (!(menu & 0x4000) || k < 1) return;
        propia.tipo = (uint8_t)k, propia.desde = mods_cuadro_contador;
        for (int s = 0; s < 30; s++)
            propia.ocupada[s] = duelo_casilla_ocupada(ctx, s), propia.carta[s] = duelo_casilla(ctx, s, CASILLA_CARTA);
        return;
    }
    auto tiene = [&](int s, int32_t carta) {
        return duelo_casilla_ocupada(ctx, s) && duelo_casilla(ctx, s, CASILLA_CARTA) == carta;
    };
    // True when the slot holds this card now and did not at the start. A card that was already
    // there does not count.
    auto nueva = [&](int s, int32_t carta) { return tiene(s, carta) && !(propia.ocupada[s] && propia.carta[s] == carta); };
    int32_t indice = -1, carta = 0, zona = -1;
    int mios = CASILLA_MONSTRUOS, suyos = CASILLAS_POR_LADO + (propia.tipo == 2 ? CASILLA_MAGIAS : CASILLA_MONSTRUOS);
    if (propia.tipo == 1 || propia.tipo == 2) {
        for (int s = suyos; s < suyos + ZONAS_POR_FILA && indice < 0; s++) {
            // Looks for a rival slot that was occupied at the start and is empty now. That is
            // enough for kind 2, while kind 1 also needs the same card to have appeared in my
            // monster row.
            if (!propia.ocupada[s] || duelo_casilla_ocupada(ctx, s)) continue;
            if (propia.tipo == 2) {
                indice = s, carta = propia.carta[s];
                break;
            }
            for (int z = mios; z < mios + ZONAS_POR_FILA; z++)
                if (nueva(z, propia.carta[s])) {
                    indice = s, carta = propia.carta[s], zona = z;
                    break;
                }
        }
    } else {
        for (int z = mios; z < mios + ZONAS_POR_FILA && indice < 0; z++) {
            int32_t c = duelo_casilla(ctx, z, CASILLA_CARTA);
            int i = duelo_indice_entrada(ctx, z);
            if (c && nueva(z, c) && i >= 0 && i < DUELO_CANTIDAD_ENTRADAS) indice = i, carta = c, zona = z;
        }
    }
    if (indice >= 0) {
        propia.zona = zona, propia.cuadro = mods_cuadro_contador;
        REG(2, "%s (la mía): eligió la carta %d (valor %d): a la otra PC", NOMBRES[propia.tipo], carta, indice);
        // The index goes out in this PC's numbering, where the local player is side 0. recibir
        // converts it on arrival.
        rival_mandar_eleccion(propia.tipo, indice, carta);
        propia.tipo = 0;
        return;
    }
    if (mods_cuadro_contador - propia.desde >= ESPERA_REMOTA) {
        REG(1, "%s (la mía): no vi qué eligió el menú en %d s (no se manda)", NOMBRES[propia.tipo], (int)(ESPERA_REMOTA / 60));
        propia.tipo = 0;
    }
}

// ---- The menu ----

static void abrir(int tipo, int lado, int32_t limite, uint16_t pads[2]) {
    EstadoEfectosDuelo &e = efectos_duelo;
    e.menu_abierto = 1, e.menu_cursor = 0, e.menu_cuadros = 0;
    e.menu_tipo = (uint8_t)tipo, e.menu_lado = (uint8_t)lado, e.menu_atk = (int16_t)limite;
    // Buttons held while the menu opens count as already pressed, so the press that led here does
    // not pick the first card.
    e.menu_botones = pads[lado];
    pads[lado] = 0;
    REG(2, "%s del jugador %d: se abre su menú (fase %d)", NOMBRES[tipo], lado + 1, duelo_fase(cpu()));
}

static void cerrar(void) {
    EstadoEfectosDuelo &e = efectos_duelo;
    e.menu_abierto = 0;
    e.menu_atk = 0;
    // Keeps the confirming press from reaching the game after the menu has closed.
    e.menu_bloqueo[e.menu_lado & 1] = BLOQUEO_MENU;
}

static void elegido(int lado, int tipo, int32_t indice) {
    EstadoEfectosDuelo &e = efectos_duelo;
    // The index is stored plus 1, so -1 becomes "no choice". A casilla of 255 means that no slot
    // was given.
    e.eleccion_lado = (uint8_t)lado, e.eleccion_tipo = (uint8_t)tipo, e.eleccion = (uint8_t)(indice + 1);
    e.eleccion_casilla = 255, e.eleccion_banderas = 0;
}

static void menu_abierto(uint16_t pads[2]) {
    CpuContexto *ctx = cpu();
    EstadoEfectosDuelo &e = efectos_duelo;
    int q = e.menu_lado & 1, tipo = e.menu_tipo;
    uint16_t pad = pads[q];
    // Cleared before any return, so the game does not see this side's pad while the menu is open.
    pads[q] = 0;
    Candidato c[80];
    uint32_t n = candidatos(tipo, q, e.menu_atk, c, 80);
    bool en_turno = duelo_turno(ctx) == q;
    if (en_turno && n) {
        uint16_t nuevos = pad & ~e.menu_botones;
        e.menu_botones = pad;
        // The list is rebuilt every frame and may have shrunk since the last one, so the cursor is
        // pulled back inside it.
        if (e.menu_cursor >= n) e.menu_cursor = (uint8_t)(n - 1);
        // The cursor wraps both ways: with 3 cards, right from 2 gives 0, and left from 0 gives (0
        // + 3 - 1) % 3 = 2.
        if (nuevos & BOTON_DERECHA) e.menu_cursor = (uint8_t)((e.menu_cursor + 1) % n);
        if (nuevos & BOTON_IZQUIERDA) e.menu_cursor = (uint8_t)((e.menu_cursor + n - 1) % n);
        if (e.menu_cuadros < 65535) e.menu_cuadros++;
        bool vencido = e.menu_cuadros >= MENU_TOPE;
        if (!(nuevos & BOTON_CRUZ) && !vencido) return;
        const Candidato &k = c[e.menu_cursor];
        elegido(q, tipo, k.indice);
        if (es_rival_jugador() && q == 0) rival_mandar_eleccion(tipo, k.indice, k.carta);
        REG(2, "%s del jugador %d: eligió la carta %d%s", NOMBRES[tipo], q + 1, k.carta,
            vencido && !(nuevos & BOTON_CRUZ) ? " (se acabó el tiempo)" : "");
        cerrar();
        return;
    }
    REG(2, "%s del jugador %d: %s", NOMBRES[tipo], q + 1, en_turno ? "ya no hay nada que elegir" : "terminó su turno sin elegir");
    // Index -1 tells the other PC that nothing was chosen, so it need not wait for its time-out.
    if (es_rival_jugador() && q == 0) rival_mandar_eleccion(tipo, -1, 0);
    cerrar();
}

// The other PC's choice for side q (online rival).
static void recibir(int q) {
    CpuContexto *ctx = cpu();
    EstadoEfectosDuelo &e = efectos_duelo;
    int fase = duelo_fase(ctx);
    int tipo = -1;
    // A resolved spell goes before a searcher request, which waits for a later frame.
    if (q == 1 && e.magia_pendiente && (fase == FASE_MANO || fase == FASE_CAMPO)) tipo = e.magia_pendiente;
    else if (e.busca_atk[q] >= 1 && !e.busca_bloqueada[q] &&
             (fase == FASE_MANO || fase == FASE_CAMPO || (fase == FASE_ROBAR && duelo_robadas(ctx, q) >= 5)))
        tipo = 0;
    int32_t indice = 0, carta = 0, zona = -1, posicion = -1;
    if (tipo < 0) {
        espera = {};
        // Nothing is expected here, yet the searcher message is still taken out. If it names a
        // card, the two duels have diverged and that is reported.
        if (rival_recibir_eleccion(q, 0, &indice, &carta, &zona, &posicion)) {
            char t[160];
            if (carta) {
                snprintf(t, sizeof t, "Buscador del jugador %d: la otra PC invocó la carta %d y acá no murió ningún Buscador suyo",
                         q + 1, carta);
                rival_avisar_desincronia(t);
            } else
                REG(2, "Buscador del jugador %d: la otra PC no eligió nada (acá tampoco se esperaba)", q + 1);
        }
        return;
    }
    Candidato c[80];
    uint32_t n = candidatos(tipo, q, tipo == 0 ? e.busca_atk[q] : 0, c, 80);
    // The searcher and the revival put a monster on the field, so they also need a free slot. The
    // other two kinds do not.
    bool sin_zona = (tipo == 0 || tipo == 3) && efectos_zona_libre(q) < 0;
    if (!n || sin_zona) {
        REG(2, "%s del jugador %d (la otra PC): %s", NOMBRES[tipo], q + 1, sin_zona ? "no hay casilla libre" : "no hay nada que elegir");
        if (tipo == 0) efectos_tomar_pedido(q);
        else e.magia_pendiente = 0;
        return;
    }
    espera.tipo = (uint8_t)(tipo + 1), espera.lado = (uint8_t)q;
    int32_t tomado = -1, zona_tomada = -1, pos_tomada = 0;
    if (rival_recibir_eleccion(q, tipo, &indice, &carta, &zona, &posicion)) {
        if (indice < 0) {
            REG(2, "%s del jugador %d: la otra PC no eligió", NOMBRES[tipo], q + 1);
            espera = {};
            if (tipo == 0) efectos_tomar_pedido(q);
            else e.magia_pendiente = 0;
            return;
        }
        int32_t local = indice;
        // Each PC sees its own player as side 0, so sides are swapped. The sender's slot 22 is
        // slot 7 here, and for the revival entry 12 becomes 52 and entry 52 becomes 12. A searcher
        // index counts within its owner's deck and needs no change.
        if (q == 1 && (tipo == 1 || tipo == 2)) local = indice - 15;
        if (q == 1 && tipo == 3) local = indice < 40 ? indice + 40 : indice - 40;
        // An exact index and card match is preferred. The second pass accepts the same card at
        // another index, in case the order differs between the PCs.
        for (uint32_t k = 0; k < n && tomado < 0; k++)
            if (c[k].indice == local && c[k].carta == carta) tomado = (int32_t)k;
        for (uint32_t k = 0; k < n && tomado < 0; k++)
            if (c[k].carta == carta) tomado = (int32_t)k;
        if (tomado < 0) {
            char t[160];
            snprintf(t, sizeof t, "%s del jugador %d: la otra PC eligió la carta %d (valor %d) y acá no está", NOMBRES[tipo],
                     q + 1, carta, indice);
            rival_avisar_desincronia(t);
            return;
        }
        zona_tomada = zona;
        pos_tomada = posicion;
    } else {
        // With no message, frames are counted up to the 90 s limit. After that the first candidate
        // is taken so the duel can go on.
        if (++espera.cuadros < ESPERA_REMOTA) return;
        REG(0, "%s del jugador %d: la elección de la otra PC no llegó en %d s (se toma la primera)", NOMBRES[tipo], q + 1,
            (int)(ESPERA_REMOTA / 60));
        tomado = 0;
    }
    espera = {};
    if (tipo == 0) efectos_tomar_pedido(q);
    else e.magia_pendiente = 0;
    elegido(q, tipo, c[tomado].indice);
    if (tipo == 0) {
        // A slot outside 0 to 4 becomes 255, which makes ejecutar summon without a fixed slot.
        e.eleccion_casilla = zona_tomada >= 0 && zona_tomada <= 4 ? (uint8_t)zona_tomada : 255;
        e.eleccion_banderas = (uint8_t)(pos_tomada >= 0 ? pos_tomada & 7 : 0);
    }
    REG(2, "%s del jugador %d: la otra PC eligió la carta %d%s", NOMBRES[tipo], q + 1, c[tomado].carta,
        zona_tomada >= 0 && zona_tomada <= 4 ? " (con su casilla)" : "");
}

static bool abrir_busca(int q, uint16_t pads[2]) {
    CpuContexto *ctx = cpu();
    EstadoEfectosDuelo &e = efectos_duelo;
    int fase = duelo_fase(ctx);
    if (e.busca_atk[q] < 1 || e.busca_bloqueada[q]) return false;
    if (!((fase == FASE_ROBAR && duelo_robadas(ctx, q) >= 5) || fase == FASE_MANO)) return false;
    if ((q == 0 && es_rival_jugador()) || (red_activa() && red_vista_juego())) return false;
    // The limit is read before efectos_tomar_pedido consumes the request and can change it.
    int32_t limite = e.busca_atk[q];
    efectos_tomar_pedido(q);
    Candidato c[80];
    uint32_t n = candidatos(0, q, limite, c, 80);
    bool libre = efectos_zona_libre(q) >= 0;
    if (n && libre) {
        abrir(0, q, limite, pads);
        return true;
    }
    REG(2, "Buscador del jugador %d: %s", q + 1, !libre ? "no hay casilla libre" : "no hay cartas que pueda invocar");
    // With no free slot or no valid card, other queued requests for this side are dropped along
    // with this one.
    e.busca_atk[q] = 0, e.busca_pedidos[q] = 0;
    return false;
}

// Player 2's new spell: taken over while it resolves, chosen once it did.
static void magia_del_jugador_2(void) {
    CpuContexto *ctx = cpu();
    EstadoEfectosDuelo &e = efectos_duelo;
    uint32_t menu = (uint32_t)duelo_global(ctx, GLOBAL_MENU_ELECCION);
    int turno = duelo_turno(ctx);
    if (turno == 1 && (menu & 0x4000)) {
        int k = efectos_magia_nueva_en_curso();
        // Without a row taken over, the machine's handler still resolves the spell, so no menu of
        // ours must follow.
        if (k > 0 && magias.fila[k]) e.magia_resolviendo = (uint8_t)k;
    }
    // The spell goes from resolving to pending when the menu word returns to 0. Opening the choice
    // sooner would overlap the game's own resolution.
    if (!menu && e.magia_resolviendo) {
        e.magia_pendiente = e.magia_resolviendo;
        e.magia_resolviendo = 0;
        REG(2, "%s del jugador 2: se resolvió, elige", NOMBRES[e.magia_pendiente]);
    }
    if (rival_activo() && e.magia_pendiente && turno == 0) {
        REG(0, "%s del jugador 2: terminó su turno sin la elección de la otra PC (se pierde)", NOMBRES[e.magia_pendiente]);
        e.magia_pendiente = 0;
    }
}

static void menu_juego_cuadro(void);

void efectos_menu_remoto_cuadro(uint16_t pads[2]) {
    CpuContexto *ctx = cpu();
    EstadoEfectosDuelo &e = efectos_duelo;
    // Runs ahead of the online check so that a watch already started can still be dropped when the
    // rival disconnects.
    propia_cuadro();
    if (!ctx || !efectos_en_linea()) {
        e.menu_abierto = 0;
        return;
    }
    for (int p = 0; p < 2; p++) {
        if (!e.menu_bloqueo[p]) continue;
        // The count starts at 120, so the pad is blocked for 16 frames whatever happens. From 104
        // down it stays blocked just while a button is held, and releasing it ends the lock.
        if (e.menu_bloqueo[p] > 104 || pads[p]) {
            e.menu_bloqueo[p]--;
            pads[p] = 0;
        } else
            e.menu_bloqueo[p] = 0;
    }
    int q = duelo_turno(ctx);
    e.busca_bloqueada[1 - q] = 0;
    if (efectos_magias_nuevas[1] || efectos_magias_nuevas[2] || efectos_magias_nuevas[3]) {
        buscar_magias();
        magia_del_jugador_2();
    }
    menu_juego_cuadro();
    // Comes before the menu code, so a choice made in this frame is carried out on the next one at
    // the earliest.
    ejecutar();
    if (e.menu_abierto) {
        menu_abierto(pads);
        return;
    }
    if (e.eleccion || e.menu_bloqueo[q] || e.estado_combate || duelo_global(ctx, GLOBAL_MENU_ELECCION)) return;
    if (rival_activo()) {
        // On the local player's own turn the game's menu is used and propia_cuadro watches it, so
        // there is nothing to receive. A spectator receives for both sides.
        if (!rival_jugador() || q == 1) recibir(q);
        return;
    }
    int fase = duelo_fase(ctx);
    if (q == 1 && e.magia_pendiente && (fase == FASE_MANO || fase == FASE_CAMPO)) {
        int tipo = e.magia_pendiente;
        // Cleared before the outcome is known: the spell gets one chance to open its menu and is
        // lost if it has no card or slot.
        e.magia_pendiente = 0;
        if (red_activa() && red_vista_juego()) {
            REG(1, "%s del jugador 2: sin menú en el lockstep (el del MIPS es sólo del jugador 1); la magia se pierde",
                NOMBRES[tipo]);
            return;
        }
        Candidato c[80];
        uint32_t n = candidatos(tipo, 1, 0, c, 80);
        bool sin_zona = tipo == 3 && efectos_zona_libre(1) < 0;
        if (n && !sin_zona) abrir(tipo, 1, 0, pads);
        else
            REG(2, "%s del jugador 2: %s (la magia se pierde)", NOMBRES[tipo],
                sin_zona ? "no hay casilla libre" : "no hay nada que elegir");
        return;
    }
    abrir_busca(q, pads);
}

// ---- Holding the duel step while a choice is pending ----

int efectos_retener_dos_personas(void) {
    CpuContexto *ctx = cpu();
    EstadoEfectosDuelo &e = efectos_duelo;
    int q = duelo_turno(ctx);
    // These are the cases where this module opens no searcher menu for the side in turn, so
    // holding the draw phase for one could block the duel.
    bool excluido = (es_rival_jugador() && q == 0) || (red_activa() && red_vista_juego());
    if (duelo_fase(ctx) == FASE_ROBAR && !excluido) {
        if (e.menu_abierto && e.menu_tipo == 0) return 1;
        if (!e.eleccion && e.busca_atk[q] >= 1 && !e.busca_bloqueada[q] && duelo_robadas(ctx, q) >= 5) return 1;
        // Online, the hold ends once the card is on top of the deck. ejecutar then needs the duel
        // to reach the field phase, which could not happen if the draw phase stayed held.
        if (e.eleccion && e.eleccion_tipo == 0 && (!rival_activo() || subida[e.eleccion_lado & 1] < 0)) return 1;
    }
    return rival_esperar_jugada(ctx) != 0;
}

// ---- Player 1's game menu ----

int efectos_menu_juego_abierto(void) {
    CpuContexto *ctx = cpu();
    if (!ctx || !efectos_en_linea()) return 0;
    uint32_t h = bus_leer32(ctx, JUEGO_MENU_ACTUAL);
    if (!en_ram(h)) return 0;
    int turno = duelo_turno(ctx);
    if (turno != 0 && !(red_activa() && red_vista_juego())) return 0;
    if (h != menu_juego.manejador) {
        menu_juego.manejador = h;
        // The record address is expected in r8 within the handler's first four words. If it is not
        // there the result is 0, and the menu counts as closed.
        menu_juego.registro = efectos_par_lui(h, 4, 0, 8);
    }
    uint32_t r = menu_juego.registro;
    return r && en_ram(r + 5) && bus_leer8(ctx, r + 5) != 0;
}

static void menu_juego_cuadro(void) {
    EstadoEfectosDuelo &e = efectos_duelo;
    int abierto = efectos_menu_juego_abierto();
    int fase = duelo_fase(cpu());
    if (!abierto) e.menu_juego_cuadros = 0;
    else if (e.menu_juego_cuadros < 65535 && ++e.menu_juego_cuadros == MENU_TOPE) {
        e.menu_vencido = 1;
        e.vencido_cuadros = 0;
        REG(2, "menú del jugador 1: se acabó el tiempo, se toma la carta del cursor");
    }
    if (!e.menu_vencido) return;
    if (e.vencido_cuadros < 65535) e.vencido_cuadros++;
    // The forced confirmation continues through the fusion phases. It ends after more than 8
    // frames with the menu closed outside them, or after 900 frames in any case.
    if ((!abierto && fase != FASE_FUSION && fase != FASE_FUSION_B && e.vencido_cuadros > 8) || e.vencido_cuadros >= 900)
        e.menu_vencido = 0;
}

uint16_t efectos_confirmar_vencido(void) {
    EstadoEfectosDuelo &e = efectos_duelo;
    // Cross is pressed for 4 frames of every 30 and released for the other 26, so the game sees
    // separate presses and not one long hold.
    if (!e.menu_vencido || e.vencido_cuadros % 30 >= 4) return 0;
    int fase = cpu() ? duelo_fase(cpu()) : 0;
    return efectos_menu_juego_abierto() || fase == FASE_FUSION || fase == FASE_FUSION_B ? BOTON_CRUZ : 0;
}

// ---- Queries for the views and the lockstep ----

int32_t efectos_menu_remoto_lado(void) {
    if (!cpu() || !efectos_en_linea() || !efectos_duelo.menu_abierto) return -1;
    return efectos_duelo.menu_lado & 1;
}

int32_t efectos_menu_remoto_tipo(void) { return efectos_menu_remoto_lado() >= 0 ? efectos_duelo.menu_tipo : -1; }

uint32_t efectos_menu_remoto_opciones(int32_t *tipo, int32_t *cartas, uint8_t *boca_abajo, uint32_t max, int32_t *cursor,
                                      int32_t *atk, int32_t *segundos) {
    if (efectos_menu_remoto_lado() < 0) return 0;
    EstadoEfectosDuelo &e = efectos_duelo;
    Candidato c[80];
    uint32_t n = candidatos(e.menu_tipo, e.menu_lado & 1, e.menu_atk, c, 80);
    // At most max entries are written, but the full count is returned, so callers must not read
    // past their own max.
    for (uint32_t k = 0; k < n && k < max; k++) {
        if (cartas) cartas[k] = c[k].carta;
        if (boca_abajo) boca_abajo[k] = c[k].boca_abajo;
    }
    if (tipo) *tipo = e.menu_tipo;
    if (cursor) *cursor = e.menu_cursor;
    if (atk) *atk = e.menu_atk;
    // Rounds up: 0 frames gives 3659 / 60 = 60 and 3599 gives 60 / 60 = 1, so the display does not
    // reach 0 while the menu is open.
    if (segundos) *segundos = ((int32_t)MENU_TOPE + 59 - (int32_t)e.menu_cuadros) / 60;
    return n;
}

int32_t efectos_eleccion_remota(int32_t *lado) {
    // Returns the kind plus 1, or 0 when not waiting, and in that case *lado is left untouched.
    if (!cpu() || !efectos_en_linea() || !espera.tipo) return 0;
    if (lado) *lado = espera.lado;
    return espera.tipo;
}

int efectos_elegida_menu_propio(int32_t c) {
    if (!cpu()) return 0;
    // While the watched menu is open any slot gets 1. Afterwards just the slot where the chosen
    // card landed does, for 60 frames.
    if (propia.tipo && duelo_global(cpu(), GLOBAL_MENU_ELECCION)) return 1;
    return propia.zona >= 0 && propia.zona == c && mods_cuadro_contador - propia.cuadro < 60;
}

// ---- Bench entries ----

void efectos_forzar_eleccion(int lado, int tipo, int indice) { elegido(lado & 1, tipo & 3, indice); }
int32_t efectos_eleccion_forzada(void) { return efectos_duelo.eleccion ? efectos_duelo.eleccion - 1 : -1; }
void efectos_probar_eleccion(void) { ejecutar(); }
