// The searcher in duels between two people: requests left by a searcher that fell in
// combat, bringing the chosen deck entry to the top and summoning it with the flash
// of its object, and the game's own searcher rows in its effect table, found by a
// scan of guest RAM and switched off where the engine's menu serves the choice.
#include <cstring>
#include <initializer_list>

#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/mods.h"
#include <cstdio>

#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "red/mods_red.h"
#include "red/red.h"

// A searcher that falls in combat raises its owner's ATK limit and request count in efectos_duelo,
// and efectos_tomar_pedido takes one request off once a choice is settled. A chosen deck entry
// passes first through efectos_subir_al_mazo, which makes it the newest drawn entry, and then
// through efectos_invocar_busca, which has the game summon it and starts the flash.
// efectos_busca_cuadro advances the flashes, follows the game's own menu through campana and keeps
// the row offsets in tabla current. Rows can be switched off or on only after a scan has located
// them, and temporizador_maquina carries that switching from the start of a combat past its
// aftermath.
static const char ETIQUETA[] = "efectos";

static const uint32_t RUTINA_INVOCAR = 0x80024D34u, RUTINA_REFRESCO = 0x80018080u;
static const uint32_t FILA_TAMANO = 8, FILAS_ATRAS = 256, FILAS_ADELANTE = 512;
// The last offset tried is 0x1FFFF8, whose 8-byte row ends on 0x1FFFFF, the last byte of the
// console's 2 MB of RAM.
static const uint32_t ESCANEO_DESDE = 0x10000, ESCANEO_HASTA = 0x1FFFF9, ESCANEO_MINIMO = 0x10008;
// Both are in frames: the least gap between two scans that found nothing, and the delay between
// the aftermath and the rows coming back on.
static const uint64_t ESCANEO_CADA = 60, MAQUINA_ESPERA = 120;
static const int DESTELLO_FIN = 44;

static struct {
    uint32_t filas[EFECTOS_FILAS_BUSCA];  // RAM offsets of the searcher rows
    uint32_t cantidad;
    uint64_t ultimo_escaneo;
    uint8_t escaneado;
    uint32_t fallidos;
    uint8_t avisado;
} tabla;
// Slot and frame of the latest summon made here. hubo is needed because the zeroed state would
// otherwise read as a summon in slot 0 at frame 0.
static struct {
    int32_t zona;
    uint64_t cuadro;
    uint8_t hubo;
} ultima;
// One flash per player, so a new summon replaces that player's running one. The object is kept
// beside the slot to notice when the slot has changed hands.
static struct {
    uint32_t objeto;
    int32_t zona;
    int32_t n;
    uint8_t activo;
} destellos[2];
static int64_t temporizador_maquina;  // 0 idle, -1 waiting for the aftermath, else the frame
// The game's own searcher menu of the local player (online rival): what it showed at
// open and the card that came down.
static struct {
    uint8_t estado;  // 0 idle, 1 the game's menu is open
    uint64_t abierto;
    uint8_t hubo_apertura;
    // Drawn count when the menu opened; exactly one more at closing is part of the proof that a
    // card left the deck.
    int robadas;
    int32_t cartas[ENTRADAS_POR_LADO];
    uint8_t ocupadas[ZONAS_POR_FILA];
    int32_t zona, carta, entrada;
    uint32_t banderas;
} campana;
// Must be as large as the buffer in traza_cuadro, which is copied here whole.
static char traza_previa[400];
static int prueba_lado = -1;  // BUSCA_PRUEBA - 1, until used
static int traza_busca;

static CpuContexto *cpu(void) { return mods_contexto; }
static uint64_t ahora(void) { return mods_cuadro_contador; }

// Clearing tabla forgets the row offsets and also the time of the last scan, so the next lookup
// scans at once. The two settings read by efectos_busca_iniciar survive, and a test request
// already used does not come back.
void efectos_busca_reiniciar(void) {
    memset(&tabla, 0, sizeof tabla);
    memset(&ultima, 0, sizeof ultima);
    memset(destellos, 0, sizeof destellos);
    temporizador_maquina = 0;
    memset(&campana, 0, sizeof campana);
    traza_previa[0] = 0;
}

void efectos_busca_iniciar(void) {
    traza_busca = (int)config_entero("BUSCA_TRAZA", 0);
    int64_t v = config_entero("BUSCA_PRUEBA", 0);
    prueba_lado = v == 1 || v == 2 ? (int)v - 1 : -1;
}

// The ATK limit is shared by all pending requests of the player, so it is cleared only with the
// last one: 3 requests become 2 and keep the limit, 1 becomes 0 and drops it.
void efectos_tomar_pedido(int p) {
    EstadoEfectosDuelo &e = efectos_duelo;
    p &= 1;
    if (e.busca_pedidos[p] < 2) e.busca_atk[p] = 0, e.busca_pedidos[p] = 0;
    else e.busca_pedidos[p]--;
}

static bool dos_personas(void) { return red_activa() || rival_activo(); }

// The range test has to come first because it guards the index into efectos_busca_atk, where a
// nonzero limit is also what marks a card as a searcher.
static bool carta_busca(uint32_t c) { return c >= 1 && c <= (uint32_t)CARTAS_JUEGO && efectos_busca_atk[c]; }

// ---- Requests ----

void efectos_busca_al_caer(int s, uint32_t entrada) {
    CpuContexto *ctx = cpu();
    EstadoEfectosDuelo &e = efectos_duelo;
    int32_t carta = duelo_casilla(ctx, s, CASILLA_CARTA);
    int i = duelo_indice_entrada_de(entrada);
    if (!dos_personas() || i < 0) return;
    // The card left the slot: its entry still names it.
    if (!carta) carta = duelo_entrada(ctx, i, ENTRADA_CARTA);
    if (!carta_busca((uint32_t)carta)) return;
    // The request goes to the half of the deck entries the card came from, not to the side of the
    // slot it fell in.
    int p = i >= ENTRADAS_POR_LADO;
    int32_t limite = efectos_busca_atk[carta];
    // Limits do not add up: searchers of 1000 and 1500 falling in either order leave 1500, and
    // both requests then use it.
    if (e.busca_atk[p] < limite) e.busca_atk[p] = (int16_t)limite;
    if (e.busca_pedidos[p] < 10) e.busca_pedidos[p]++;
    // A searcher that falls during its owner's own turn leaves the request blocked, so it is not
    // served in the turn already running.
    if (duelo_turno(ctx) == p) e.busca_bloqueada[p] = 1;
    REG(2, "Buscador del jugador %d (carta %d, casilla %d) destruido en combate: elige al empezar su %sturno (ATK <= %d)",
        p + 1, carta, s, e.busca_bloqueada[p] ? "próximo " : "", e.busca_atk[p]);
}

// ---- Bringing a card to the top and summoning it ----

static void cambiar_imagenes(int p, int a, int b) {
    CpuContexto *ctx = cpu();
    uint32_t ia = (uint32_t)duelo_entrada(ctx, a, ENTRADA_INDICE), ib = (uint32_t)duelo_entrada(ctx, b, ENTRADA_INDICE);
    uint32_t da = duelo_dir_imagen(ia), db = duelo_dir_imagen(ib);
    // The index is a game byte: 80 or more would land on the slots, the entries or the save.
    if (!da || !db) {
        REG(1, "Buscador del jugador %d: imagen de la entrada fuera de los bloques (índices %u y %u): no se cambia", p + 1,
            ia, ib);
        return;
    }
    // Both words are read before either is written, so the blocks swap in place without a buffer.
    // If the two entries shared one index, the block would come out unchanged.
    for (uint32_t k = 0; k < IMAGEN_TAMANO; k += 4) {
        uint32_t x = bus_leer32(ctx, da + k), y = bus_leer32(ctx, db + k);
        bus_escribir32(ctx, da + k, y);
        bus_escribir32(ctx, db + k, x);
    }
}

// r counts within the player's own half and must not have been drawn yet. With 7 drawn and r = 20,
// entries 20 and 7 trade cards, the count becomes 8 and the result is ENTRADAS_POR_LADO * p + 7. A
// refusal returns -1 with the deck untouched.
int efectos_subir_al_mazo(int p, int r) {
    CpuContexto *ctx = cpu();
    p &= 1;
    int robadas = duelo_robadas(ctx, p), libre = efectos_zona_libre(p);
    int base = ENTRADAS_POR_LADO * p;
    // The free slot is checked before the deck is altered; otherwise a card could be counted as
    // drawn with nowhere to put it.
    if (robadas >= ENTRADAS_POR_LADO || r < robadas || r >= ENTRADAS_POR_LADO || libre < 0) {
        // An r out of range is one of the ways to get here, so it is tested again before it is
        // used to read an entry for the log.
        int32_t carta = r >= 0 && r < ENTRADAS_POR_LADO ? duelo_entrada(ctx, base + r, ENTRADA_CARTA) : 0;
        REG(1, "Buscador del jugador %d: no se pudo invocar la carta %d (robadas %d, casilla %d)", p + 1, carta, robadas,
            libre);
        return -1;
    }
    if (r != robadas) {
        uint32_t a = duelo_dir_entrada(base + r), b = duelo_dir_entrada(base + robadas);
        // Only the halfwords at offsets 0 and 4 change places; the one at offset 2 stays with its
        // position in the deck.
        for (uint32_t d : {0u, 4u}) {
            uint32_t x = bus_leer16(ctx, a + d), y = bus_leer16(ctx, b + d);
            bus_escribir16(ctx, a + d, y);
            bus_escribir16(ctx, b + d, x);
        }
        cambiar_imagenes(p, base + r, base + robadas);
    }
    // Raising the count past the swapped entry makes it a drawn card, so the next draw starts with
    // the entry after it.
    duelo_fijar_robadas(ctx, p, robadas + 1);
    return base + robadas;
}

// pedida is the wanted slot, or negative for the first free one. posicion is negative for face-up
// with the default position, else bit 0 means face-down, bit 1 defence and bit 2 the second
// guardian, the same bits campana_cerrar packs for the other PC.
void efectos_invocar_busca(int p, int e, int pedida, int posicion) {
    CpuContexto *ctx = cpu();
    p &= 1;
    if (e < 0 || e >= DUELO_CANTIDAD_ENTRADAS) return;
    int32_t carta = duelo_entrada(ctx, e, ENTRADA_CARTA);
    int z = efectos_zona_libre(p);
    if (pedida >= 0) {
        // A slot without the present flag can still hold an object, so both must be clear. A
        // refused request falls back to the first free slot instead of losing the card.
        bool propia = efectos_zona_monstruo(pedida) && duelo_lado_casilla(pedida) == p;
        if (propia && !(duelo_casilla(ctx, pedida, CASILLA_BANDERAS) & BANDERA_PRESENTE) &&
            !duelo_casilla(ctx, pedida, CASILLA_OBJETO))
            z = pedida;
        else
            REG(1, "Buscador del jugador %d: la casilla %d pedida está ocupada (va a la primera libre)", p + 1, pedida);
    }
    if (z < 0) {
        REG(1, "Buscador del jugador %d: la carta %d no tiene casilla libre (se pierde)", p + 1, carta);
        return;
    }
    // Noted before the game routine runs, so code reached from that call already sees this slot as
    // filled by a search.
    ultima = {z, ahora(), 1};
    efectos_llamar_juego(RUTINA_INVOCAR, duelo_dir_casilla(z), (uint32_t)e);
    uint32_t b = (uint32_t)duelo_casilla(ctx, z, CASILLA_BANDERAS), objeto = (uint32_t)duelo_casilla(ctx, z, CASILLA_OBJETO);
    // The outcome is judged by the slot itself: without both the present flag and an object there
    // is nothing to position or to flash.
    if (!(b & BANDERA_PRESENTE) || !objeto) {
        REG(1, "Buscador del jugador %d: la carta %d no quedó en la casilla %d", p + 1, carta, z);
        return;
    }
    // The two masks differ in bit 0x0400, which is cleared only when a position was given;
    // otherwise it stays as the game's summon left it.
    if (posicion >= 0)
        b = (b & ~0x5E00u) | (posicion & 1 ? BANDERA_BOCA_ABAJO : BANDERA_BOCA_ARRIBA) | (posicion & 2 ? BANDERA_DEFENSA : 0) |
            (posicion & 4 ? BANDERA_GUARDIAN2 : 0);
    else
        b = (b & ~0x5A00u) | BANDERA_BOCA_ARRIBA;
    duelo_fijar_casilla(ctx, z, CASILLA_BANDERAS, b);
    efectos_llamar_juego(RUTINA_REFRESCO, objeto, 0);
    // The flash writes into the object directly, so its pointer must lie in the object area with
    // room for the fields. Outside it the summon stands, just without a flash.
    if (objeto >= OBJETO_MINIMO && objeto <= OBJETO_MAXIMO - 0x10) {
        destellos[p] = {objeto, z, 0, 1};
        bus_escribir32(ctx, objeto + OBJETO_COLOR, 0);
    }
    REG(2, "Buscador del jugador %d: invoca la carta %d en la casilla %d (fase %04X, banderas %04X)", p + 1, carta, z,
        duelo_fase_completa(ctx), b);
}

// Brightness climbs from black to 255 over 24 frames and then sinks to the resting 128: n = 12
// gives 127, n = 24 gives 255, n = 34 gives 192, and 44 onward gives 128.
int efectos_busca_gris(int n) {
    if (n < 24) return 255 * n / 24;
    if (n < DESTELLO_FIN) return 255 - (n - 24) * 127 / 20;
    return 128;
}

static void destellos_cuadro(void) {
    CpuContexto *ctx = cpu();
    for (auto &d : destellos) {
        if (!d.activo) continue;
        // Once the slot names another object, or none, the remembered address may belong to
        // something else, so the flash ends without writing to it.
        if ((uint32_t)duelo_casilla(ctx, d.zona, CASILLA_OBJETO) != d.objeto) {
            d.activo = 0;
            continue;
        }
        d.n++;
        // The multiplication repeats the grey in the three low bytes, 128 becoming 0x808080. That
        // last value is written before the flash is dropped, so the object keeps it.
        bus_escribir32(ctx, d.objeto + OBJETO_COLOR, (uint32_t)efectos_busca_gris(d.n) * 0x010101u);
        if (d.n >= DESTELLO_FIN) d.activo = 0;
    }
}

int efectos_invocada_por_busca(int s) { return ultima.hubo && ultima.zona == s && ahora() - ultima.cuadro < 60; }

// Takes the later of the last summon made here and the last opening of the game's menu; 0 means
// neither has happened.
uint64_t efectos_ultima_busca(void) {
    uint64_t a = ultima.hubo ? ultima.cuadro : 0, b = campana.hubo_apertura ? campana.abierto : 0;
    return a > b ? a : b;
}

// The expected slot is taken before the summon, because afterwards the first free slot is a
// different one. Success needs that slot to hold the very card that was brought up.
int efectos_probar_busca(int p, int r) {
    int z = efectos_zona_libre(p & 1);
    int e = efectos_subir_al_mazo(p, r);
    if (e < 0) return -1;
    int32_t carta = duelo_entrada(cpu(), e, ENTRADA_CARTA);
    efectos_invocar_busca(p, e, -1, -1);
    return z >= 0 && duelo_casilla_ocupada(cpu(), z) && duelo_casilla(cpu(), z, CASILLA_CARTA) == carta ? z : -1;
}

// ---- The game's searcher rows ----

static uint32_t u16(const uint8_t *ram, uint32_t o) { return (uint32_t)ram[o] | (uint32_t)ram[o + 1] << 8; }

// A row starts with a card number in a halfword, then a type from 1 to 8 and a byte from 1 to 9. A
// row switched off has type 0 and fails here, so a scan recognises a table only while its rows are
// on.
static bool fila_valida(const uint8_t *ram, uint32_t o) {
    uint32_t c = u16(ram, o);
    return c >= 1 && c <= 4095 && ram[o + 2] >= 1 && ram[o + 2] <= 8 && ram[o + 3] >= 1 && ram[o + 3] <= 9;
}

// The table around a hit at o; its searcher rows into filas, or 0 when it is no table.
static uint32_t leer_tabla(const uint8_t *ram, uint32_t o, uint32_t *inicio, uint32_t *filas) {
    // The hit may be in the middle of the table, so the start is found by stepping back over valid
    // rows, 256 at the most.
    uint32_t i = o;
    for (uint32_t k = 0; k < FILAS_ATRAS && i >= ESCANEO_MINIMO + FILA_TAMANO && fila_valida(ram, i - FILA_TAMANO); k++)
        i -= FILA_TAMANO;
    uint32_t n = 0;
    for (uint32_t k = 0; k < FILAS_ADELANTE; k++) {
        uint32_t f = i + FILA_TAMANO * k;
        // A table that runs past the end of RAM is no table: its rows would wrap.
        if (f + FILA_TAMANO > RAM_TAMANO) return 0;
        // A card number of zero ends the table. An invalid row before that end means the hit was a
        // chance match, and the whole candidate is dropped.
        if (!u16(ram, f)) break;
        if (!fila_valida(ram, f)) return 0;
        if (ram[f + 2] != 6) continue;
        // One searcher row for a card without a limit, or more rows than filas can hold, also
        // rejects the candidate, so a partial list is never returned as good.
        if (!carta_busca(u16(ram, f)) || n >= EFECTOS_FILAS_BUSCA) return 0;
        filas[n++] = f;
    }
    *inicio = i;
    return n;
}

// The lowest-numbered searcher serves as the pattern. For a card 300 with limit 1500 it looks for
// bytes 2C 01 06, then a byte from 1 to 9, then DC 05.
uint32_t efectos_busca_escanear(const uint8_t *ram, uint32_t *inicio, uint32_t *filas) {
    uint32_t c0 = 0;
    for (uint32_t c = 1; c <= (uint32_t)CARTAS_JUEGO && !c0; c++)
        if (efectos_busca_atk[c]) c0 = c;
    if (!c0 || !efectos_contadores.cartas_busca) return 0;
    uint32_t limite = efectos_busca_atk[c0];
    uint8_t bajo = (uint8_t)c0, alto = (uint8_t)(c0 >> 8);
    for (uint32_t o = ESCANEO_DESDE; o < ESCANEO_HASTA; o += 2) {
        if (ram[o] != bajo || ram[o + 1] != alto || ram[o + 2] != 6) continue;
        if (ram[o + 3] < 1 || ram[o + 3] > 9 || u16(ram, o + 4) != limite) continue;
        uint32_t n = leer_tabla(ram, o, inicio, filas);
        // The number of searcher rows has to equal the number of searcher cards, which rules out a
        // fragment or a table of other contents.
        if (n && n == efectos_contadores.cartas_busca) return n;
    }
    return 0;
}

int efectos_tabla_busca(void) {
    CpuContexto *ctx = cpu();
    if (!ctx || !ctx->ram) return 0;
    if (tabla.cantidad) {
        // Known offsets are rechecked by card number alone, since the type byte may be 0 at this
        // moment. One mismatch discards them all and leads to a new scan.
        for (uint32_t k = 0; k < tabla.cantidad; k++)
            if (!carta_busca(u16(ctx->ram, tabla.filas[k]))) {
                tabla.cantidad = 0;
                break;
            }
        if (tabla.cantidad) return 1;
    }
    // A scan walks almost all of RAM, so after a miss the next one waits 60 frames.
    if (tabla.escaneado && ahora() - tabla.ultimo_escaneo < ESCANEO_CADA) return 0;
    tabla.escaneado = 1;
    tabla.ultimo_escaneo = ahora();
    uint32_t inicio = 0;
    // The scan writes straight into tabla.filas and can leave offsets of a rejected candidate
    // there; cantidad stays 0 on a miss, so they are not used.
    uint32_t n = efectos_busca_escanear(ctx->ram, &inicio, tabla.filas);
    if (n) {
        tabla.cantidad = n;
        REG(2, "Buscador: tabla de efectos del MIPS en %08X, %d filas de Buscador", 0x80000000u | inicio, (int)n);
        return 1;
    }
    if (++tabla.fallidos >= 10 && !tabla.avisado) {
        tabla.avisado = 1;
        REG(1, "Buscador en línea: no encuentro la tabla de efectos del MIPS (sigo mirando)");
    }
    return 0;
}

// carta 0 means all known rows; type 0 switches a row off and 6 back on. A row is written only if
// its type differs, so calling this on each frame costs little.
void efectos_filas_busca(int32_t carta, uint8_t tipo) {
    CpuContexto *ctx = cpu();
    for (uint32_t k = 0; k < tabla.cantidad; k++) {
        uint32_t f = tabla.filas[k];
        if (carta && u16(ctx->ram, f) != (uint32_t)carta) continue;
        if (ctx->ram[f + 2] != tipo) bus_escribir8(ctx, 0x80000000u | (f + 2), tipo);
    }
}

// The caller gets the live array, not a copy: a later scan or reset changes what it points to.
uint32_t efectos_filas_busca_conocidas(const uint32_t **filas) {
    if (filas) *filas = tabla.filas;
    return tabla.cantidad;
}

// ---- The machine's searcher during its combat (online rival as a player) ----

void efectos_busca_combate_empieza(void) {
    CpuContexto *ctx = cpu();
    EstadoEfectosDuelo &e = efectos_duelo;
    if (!rival_activo() || !rival_jugador() || !tabla.cantidad) return;
    int lados[2] = {e.casilla_atacante, e.casilla_defensor};
    uint32_t entradas[2] = {e.entrada_atacante, e.entrada_defensor};
    for (int k = 0; k < 2; k++) {
        int s = lados[k], i = duelo_indice_entrada_de(entradas[k]);
        // The machine's cards are told by their entry, which lies in the second half, rather than
        // by the side of the slot.
        if (s < 0 || i < 0 || i < ENTRADAS_POR_LADO) continue;
        int32_t carta = duelo_entrada(ctx, i, ENTRADA_CARTA);
        if (!carta_busca((uint32_t)carta)) continue;
        efectos_filas_busca(carta, 0);
        // This also overrides a countdown from an earlier combat, so the rows stay off until the
        // new fight has had its own aftermath.
        temporizador_maquina = -1;
        int otra = lados[1 - k];
        bool misma = otra >= 0 && duelo_casilla(ctx, otra, CASILLA_CARTA) == carta;
        REG(2, "Buscador de la máquina (carta %d, casilla %d) en combate: su fila del MIPS apagada hasta que se asiente%s",
            carta, s, misma ? " (la mía de la misma carta tampoco saltará)" : "");
    }
}

// Only a combat that switched rows off starts the countdown: with -1 pending at frame 5000, the
// rows come back at frame 5120.
void efectos_busca_combate_cerrado(void) {
    if (temporizador_maquina == -1) temporizador_maquina = (int64_t)(ahora() + MAQUINA_ESPERA);
}

// ---- The game's own searcher menu of the local player (online rival) ----

// The game shows its searcher menu with deck cards still to be dealt in the hand slots.
static bool menu_campana_visible(void) {
    CpuContexto *ctx = cpu();
    int robadas = duelo_robadas(ctx, 0);
    for (int s = CASILLA_MANO; s < CASILLA_MANO + MANO_POSICIONES; s++) {
        if (!(duelo_casilla(ctx, s, CASILLA_BANDERAS) & BANDERA_PRESENTE) || !duelo_casilla(ctx, s, CASILLA_CARTA)) continue;
        int i = duelo_indice_entrada(ctx, s);
        // With 10 cards drawn, a hand slot naming entry 23 shows a card still in the deck, which
        // happens only while the menu is listing it.
        if (i >= 0 && i < ENTRADAS_POR_LADO && i >= robadas) return true;
    }
    return false;
}

// The reverse test: a hand slot with an entry below the drawn count is a card really dealt, so the
// hand on show is the true one.
static bool mano_con_robada(void) {
    CpuContexto *ctx = cpu();
    int robadas = duelo_robadas(ctx, 0);
    for (int s = CASILLA_MANO; s < CASILLA_MANO + MANO_POSICIONES; s++) {
        if (!(duelo_casilla(ctx, s, CASILLA_BANDERAS) & BANDERA_PRESENTE)) continue;
        int i = duelo_indice_entrada(ctx, s);
        if (i >= 0 && i < robadas) return true;
    }
    return false;
}

static void campana_cerrar(void) {
    CpuContexto *ctx = cpu();
    campana.estado = 0;
    int robadas = duelo_robadas(ctx, 0);
    // Two signs must agree before a choice is reported: a card was seen coming down and exactly
    // one more entry counts as drawn. Otherwise the other PC is told that nothing was chosen, and
    // the request is used up in both cases.
    if (campana.zona >= 0 && robadas == campana.robadas + 1) {
        // The game swapped the chosen entry with the top one: the other PC needs the
        // entry the card held when the menu opened.
        int entrada = campana.entrada;
        // If the card was at 23 and the top at 10, entry 23 held it at opening and no longer does,
        // so 23 is sent. Further copies of the card still match their snapshot and are skipped.
        for (int i = 0; i < ENTRADAS_POR_LADO; i++)
            if (campana.cartas[i] == campana.carta && duelo_entrada(ctx, i, ENTRADA_CARTA) != campana.carta) {
                entrada = i;
                break;
            }
        bool sigue = (duelo_casilla(ctx, campana.zona, CASILLA_BANDERAS) & BANDERA_PRESENTE) &&
                     duelo_casilla(ctx, campana.zona, CASILLA_CARTA) == campana.carta;
        uint32_t b = campana.banderas;
        int posicion = (b & BANDERA_BOCA_ABAJO ? 1 : 0) | (b & BANDERA_DEFENSA ? 2 : 0) | (b & BANDERA_GUARDIAN2 ? 4 : 0);
        REG(2, "Buscador de la campaña: la carta %d (entrada %d) bajó a mi casilla %d (banderas %04X, robadas %d%s): a la otra PC",
            campana.carta, entrada, campana.zona - CASILLA_MONSTRUOS, b, robadas,
            sigue ? "" : "; un efecto ya la sacó de ahí, allá pasará lo mismo");
        rival_mandar_eleccion_casilla(0, entrada, campana.carta, campana.zona - CASILLA_MONSTRUOS, posicion);
    } else {
        REG(1, "Buscador de la campaña: el menú se cerró sin sacar ninguna carta del mazo (bajó %d, robadas %d → %d): se avisa a la otra PC",
            campana.zona >= 0 ? campana.carta : 0, campana.robadas, robadas);
        rival_mandar_eleccion(0, -1, 0);
    }
    efectos_tomar_pedido(0);
}

void efectos_busca_campana(void) {
    CpuContexto *ctx = cpu();
    EstadoEfectosDuelo &e = efectos_duelo;
    if (!rival_activo() || !rival_jugador() || red_activa()) {
        campana.estado = 0;
        return;
    }
    int turno = duelo_turno(ctx), fase = duelo_fase(ctx);
    bool visible = turno == 0 && menu_campana_visible();
    if (campana.estado == 0) {
        if (visible) {
            campana.estado = 1, campana.abierto = ahora(), campana.hubo_apertura = 1;
            campana.robadas = duelo_robadas(ctx, 0);
            // The deck and the occupied zones are recorded now because the game reorders the
            // entries when the choice is made, and the closing step needs the old order.
            for (int i = 0; i < ENTRADAS_POR_LADO; i++) campana.cartas[i] = duelo_entrada(ctx, i, ENTRADA_CARTA);
            for (int z = 0; z < ZONAS_POR_FILA; z++)
                campana.ocupadas[z] = duelo_casilla_ocupada(ctx, CASILLA_MONSTRUOS + z);
            campana.zona = -1, campana.carta = 0, campana.entrada = -1, campana.banderas = 0;
            REG(2, "Buscador de la campaña: el juego abrió su menú (fase %04X, robadas %d)", duelo_fase_completa(ctx),
                campana.robadas);
            return;
        }
        bool sin_menu = fase == FASE_CAMPO || (duelo_fase_completa(ctx) == 0x8004 && mano_con_robada());
        // An unblocked request that gets this far in the local turn without a menu is settled as
        // no choice, so the other PC is not left waiting. A blocked one is kept.
        if (turno == 0 && e.busca_atk[0] >= 1 && !e.busca_bloqueada[0] && sin_menu) {
            REG(2, "Buscador de la campaña: el turno empezó sin menú (no eligió nada; se avisa a la otra PC)");
            rival_mandar_eleccion(0, -1, 0);
            efectos_tomar_pedido(0);
        }
        return;
    }
    if (campana.zona < 0) {
        for (int z = 0; z < ZONAS_POR_FILA; z++) {
            int s = CASILLA_MONSTRUOS + z;
            if (campana.ocupadas[z] || !(duelo_casilla(ctx, s, CASILLA_BANDERAS) & BANDERA_PRESENTE)) continue;
            int32_t carta = duelo_casilla(ctx, s, CASILLA_CARTA);
            int i = duelo_indice_entrada(ctx, s);
            // Only a card whose entry was undrawn at opening counts; a lower entry belongs to a
            // card played from the hand.
            if (!carta || i < campana.robadas || i >= ENTRADAS_POR_LADO) continue;
            campana.zona = s, campana.carta = carta, campana.entrada = i;
            REG(2, "Buscador de la campaña: la carta %d bajó a mi casilla %d (entrada %d, fase %04X)", carta, z, i,
                duelo_fase_completa(ctx));
            break;
        }
    }
    // The flags are copied for as long as the card stays there, so its last position can still be
    // sent if an effect removes it before the menu closes.
    if (campana.zona >= 0 && (duelo_casilla(ctx, campana.zona, CASILLA_BANDERAS) & BANDERA_PRESENTE) &&
        duelo_casilla(ctx, campana.zona, CASILLA_CARTA) == campana.carta)
        campana.banderas = (uint32_t)duelo_casilla(ctx, campana.zona, CASILLA_BANDERAS);
    // Fusion phases and the choice menu may hide the hand for a while, so they do not count as
    // closed. The rival's turn, or 18000 frames, ends the wait regardless.
    bool cerrado = !visible && fase != FASE_FUSION && fase != FASE_FUSION_B && !duelo_global(ctx, GLOBAL_MENU_ELECCION);
    if (turno == 1 || cerrado || ahora() - campana.abierto >= 18000) campana_cerrar();
}

int efectos_busca_campana_menu(void) { return campana.estado; }

// ---- Trace and test settings ----

static void traza_cuadro(void) {
    CpuContexto *ctx = cpu();
    char t[400];
    size_t n = 0;
    auto poner = [&](const char *f, auto... v) {
        // snprintf returns the length it wanted, so n can pass the end of the buffer; this test
        // then stops later pieces from being written.
        if (n < sizeof t) {
            int k = snprintf(t + n, sizeof t - n, f, v...);
            if (k > 0) n += (size_t)k;
        }
    };
    int robadas = duelo_robadas(ctx, 0);
    poner("t%d f%04X r%d/%d mg%04X cb%d mm%d |", duelo_turno(ctx), duelo_fase_completa(ctx), robadas, duelo_robadas(ctx, 1),
          (unsigned)(duelo_global(ctx, GLOBAL_MENU_ELECCION) & 0xFFFF), campana.estado, menu_campana_visible() ? 1 : 0);
    for (int s = 0; s < 10; s++) {
        if (s == CASILLA_MONSTRUOS) poner(" |");
        poner(" %d/%d/%04X", duelo_casilla(ctx, s, CASILLA_CARTA), duelo_indice_entrada(ctx, s),
              (unsigned)duelo_casilla(ctx, s, CASILLA_BANDERAS));
    }
    poner(" | mazo");
    // Shows twelve entries starting two before the next draw: with 10 drawn, entries 8 to 19.
    // Below zero it repeats entry 0.
    for (int i = 0; i < 12; i++) {
        int e = robadas + i - 2;
        if (e < 0) e = 0;
        poner(" %u", e < ENTRADAS_POR_LADO ? (unsigned)duelo_entrada(ctx, e, ENTRADA_CARTA) : 0u);
    }
    if (!strcmp(t, traza_previa)) return;
    memcpy(traza_previa, t, sizeof t);
    REG(2, "traza buscador: %s", t);
}

static void prueba_cuadro(void) {
    CpuContexto *ctx = cpu();
    int p = prueba_lado;
    // The test request is placed during the other player's field phase, so it is pending when the
    // tested player's turn begins, and it is given only once.
    if (p < 0 || duelo_fase(ctx) != FASE_CAMPO || duelo_turno(ctx) != 1 - p) return;
    EstadoEfectosDuelo &e = efectos_duelo;
    e.busca_atk[p] = 1500, e.busca_pedidos[p] = 1, e.busca_bloqueada[p] = 0;
    REG(2, "Buscador del jugador %d: pedido de prueba (BUSCA_PRUEBA)", p + 1);
    prueba_lado = -1;
}

// ---- Each frame of the online effects ----

void efectos_busca_cuadro(void) {
    destellos_cuadro();
    if (traza_busca) traza_cuadro();
    prueba_cuadro();
    efectos_busca_campana();
    // The steps above run without any searcher card in play; what follows needs the row table, so
    // it stops here if there is none or it is not found yet.
    if (!efectos_contadores.cartas_busca) return;
    if (!efectos_tabla_busca()) return;
    bool apagar = (red_activa() && !red_vista_juego()) || (rival_activo() && !rival_jugador());
    // Repeated on each pass, so rows that come back on in RAM are switched off again.
    if (apagar) efectos_filas_busca(0, 0);
    if (temporizador_maquina > 0 && ahora() >= (uint64_t)temporizador_maquina) {
        efectos_filas_busca(0, 6);
        temporizador_maquina = 0;
        REG(2, "Buscador de la máquina: su fila del MIPS vuelve a estar encendida");
    }
}
