/*
 * Holds a whole duel as plain host values and moves it between that form and guest RAM. The
 * constructor builds a consistent default, the mutators change single records, escribir stores the
 * records through the duel accessors and the bus, and leer rebuilds the same structure from RAM.
 * diferencias compares two such structures field by field, which is how a test sees what a step of
 * the game changed. ResultadosSinteticos lays the results-screen state over RAM in the same way.
 * The field order in the arrays here must match the accessors' field enums, since those are
 * indexed by position.
 */
#include "pruebas/comun/duelo_sintetico.h"

#include <cstring>

#include "nucleo/bus.h"
#include "nucleo/memx.h"
#include "nucleo/rt.h"

// The default deck: 40 distinct cards spread over the card list; side 1 another 40.
static int carta_por_defecto(int lado, int i) { return lado ? 1 + (i * 11 + 400) % CARTAS_JUEGO : 1 + i * 17; }

// Derives made-up but repeatable stats from the card number alone, so a card present in both decks
// gets the same values each time. The first two are multiples of ten, up to 2990 and 2490, the
// next two lie in 1..10 and the last in 0..19. Card 18 gives 660, 2040, 9, 7 and 18.
static EstadisticaCarta estadistica_por_defecto(int c) {
    return {(c * 37 % 300) * 10, (c * 53 % 250) * 10, (uint32_t)(c % 10) + 1, (uint32_t)(c * 7 % 10) + 1,
            (uint32_t)(c % 20)};
}

// The order of the loops matters: side 0's entries copy the save deck, so that is filled first,
// and dealing the hands needs both the entries and the stats, because colocar looks a card's ATK
// and DEF up in `cartas`.
DueloSintetico::DueloSintetico() {
    for (int i = 0; i < PARTIDA_CARTAS_MAZO; i++) {
        int c = carta_por_defecto(0, i);
        partida_mazo[i] = (uint16_t)c;
        // Counts copies, so the owned cards agree with the save deck.
        poseidas[c]++;
    }
    for (int e = 0; e < DUELO_CANTIDAD_ENTRADAS; e++) {
        int lado = e / ENTRADAS_POR_LADO, i = e % ENTRADAS_POR_LADO;
        int c = lado ? carta_por_defecto(1, i) : partida_mazo[i];
        // Entry 42 is side 1 with i = 2: card 1 + 422 % 722 = 423, indice and marca 42, origen 2.
        mazo[e] = {(uint16_t)c, (uint8_t)e, (uint8_t)e, (uint8_t)i, 0};
        // Both decks contain card 511, and the second call merely stores the same values again.
        // The byte holds c % 7 in the high nibble and 1..12 in the low one: card 423 gives 0x34.
        carta(c, estadistica_por_defecto(c), (uint8_t)((c % 7) << 4 | (c % 12 + 1)));
    }
    for (int lado = 0; lado < 2; lado++) {
        jugadores[lado].lp = 8000;
        jugadores[lado].robadas = 5;
        for (int i = 0; i < MANO_POSICIONES; i++) {
            // Entries and slots advance by different strides: for side 1 and i = 2 this is entry
            // 42 in slot 17.
            int e = ENTRADAS_POR_LADO * lado + i, s = CASILLAS_POR_LADO * lado + i;
            jugadores[lado].mano[i] = (uint8_t)e;
            tabla_mano[lado][i] = (uint8_t)(lado ? 128 + i : i);
            colocar(s, mazo[e].carta, e);
        }
    }
    global(GLOBAL_FASE, FASE_MANO);
    global(GLOBAL_TURNO, 0);
    global(GLOBAL_MODO, MODO_DUELO);
    global(GLOBAL_ORIGEN_DUELO, ORIGEN_DUELO_LIBRE);
    global(GLOBAL_RIVAL, 1);
    for (int i = 0; i < IDENTIDAD_BYTES; i++) identidad[i] = (uint8_t)(0x41 + i);
    estrellas = 1234;
    // The remainder plus one stays within 1..MARCO_MAXIMO, so no card is left with a zero frame.
    for (int c = 1; c <= CARTAS_JUEGO; c++) marcos[c - 1] = (uint8_t)(1 + c % MARCO_MAXIMO);
}

// Replaces the card's earlier values. A slot that already holds the card keeps the ATK and DEF
// copied when it was placed, so set the stats before calling colocar.
void DueloSintetico::carta(int c, const EstadisticaCarta &e, uint8_t nivel_atributo) {
    cartas[c] = {duelo_codificar_estadistica(e), nivel_atributo};
}

// Rebuilds slot and object from scratch, which also clears the bonuses and the object's screen
// position. It leaves the entry, the hand and the hand-position table alone, so a caller that
// moves a card must update those itself.
void DueloSintetico::colocar(int s, int c, int e, Postura p) {
    // count() keeps the lookup from adding an empty card to the map; a card without stats is
    // placed with the decoding of a zero word.
    EstadisticaCarta st = duelo_decodificar_estadistica(cartas.count(c) ? cartas[c].estadistica : 0);
    CasillaSintetica &k = casillas[s];
    k = {};
    k.objeto = objeto(s);
    k.entrada = duelo_dir_entrada(e);
    k.carta = (uint16_t)c;
    k.atk = (uint16_t)st.atk;
    k.def = (uint16_t)st.def;
    k.banderas = BANDERA_PRESENTE | (p == BOCA_ABAJO ? BANDERA_BOCA_ABAJO : p == DEFENSA ? BANDERA_DEFENSA : BANDERA_BOCA_ARRIBA);
    objetos[s] = {DUELO_SINTETICO_COLOR, (uint8_t)s, (uint8_t)e};
}

// Clears the slot and its pool object only; a hand position that names the entry keeps naming it.
void DueloSintetico::vaciar(int s) {
    casillas[s] = {};
    objetos[s] = {};
}

bool DueloSintetico::global(const char *nombre, uint32_t v) {
    // The index found by name is also the GlobalJuego value, so both overloads of global reach the
    // same element. An unknown name changes nothing.
    int g = duelo_buscar_global(nombre);
    if (g < 0) return false;
    globales[g] = v;
    return true;
}

// Stores the raw values without checking that they agree with each other, so deliberately
// inconsistent duels reach RAM as they were set up.
void DueloSintetico::escribir(CpuContexto *ctx) const {
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        const CasillaSintetica &k = casillas[s];
        // The order follows CampoCasilla, because the loop below casts the position to that enum.
        // The bonuses pass through uint16_t so that -2 becomes 0xFFFE instead of filling the upper
        // half of the word.
        const uint32_t v[CASILLA_CAMPOS] = {k.objeto, k.entrada, k.carta, k.atk, k.def,
                                            (uint16_t)k.bono, (uint16_t)k.bono2, k.banderas};
        for (int c = 0; c < CASILLA_CAMPOS; c++) duelo_fijar_casilla(ctx, s, (CampoCasilla)c, v[c]);
        // The pool object of slot s is written whatever k.objeto says, so a slot with a null or
        // foreign pointer still leaves object s in a known state.
        uint32_t o = objeto(s);
        bus_escribir32(ctx, o + OBJETO_COLOR, objetos[s].color);
        bus_escribir8(ctx, o + OBJETO_CASILLA, objetos[s].casilla);
        bus_escribir8(ctx, o + OBJETO_ENTRADA, objetos[s].entrada);
        bus_escribir16(ctx, o + OBJETO_X, (uint16_t)objetos[s].x);
        bus_escribir16(ctx, o + OBJETO_Y, (uint16_t)objetos[s].y);
    }
    for (int e = 0; e < DUELO_CANTIDAD_ENTRADAS; e++) {
        const EntradaSintetica &m = mazo[e];
        const uint32_t v[ENTRADA_CAMPOS] = {m.carta, m.indice, m.marca, m.origen, m.cambiada};
        for (int c = 0; c < ENTRADA_CAMPOS; c++) duelo_fijar_entrada(ctx, e, (CampoEntrada)c, v[c]);
    }
    for (int p = 0; p < 2; p++) {
        // The raw word: the LP writer's clamp is the engine's, not the game's.
        bus_escribir16(ctx, duelo_dir_jugador(p) + JUGADOR_LP, jugadores[p].lp);
        duelo_fijar_robadas(ctx, p, jugadores[p].robadas);
        for (int i = 0; i < MANO_POSICIONES; i++) {
            duelo_fijar_mano(ctx, p, i, jugadores[p].mano[i]);
            bus_escribir8(ctx, DUELO_TABLA_MANO + MANO_POSICIONES * p + i, tabla_mano[p][i]);
        }
        for (int c = 0; c < LADO_CAMPOS; c++) duelo_fijar_lado(ctx, p, (CampoLado)c, lados[p][c]);
    }
    for (int g = 0; g < GLOBAL_CANTIDAD; g++) duelo_fijar_global(ctx, (GlobalJuego)g, globales[g]);
    for (int i = 0; i < PARTIDA_CARTAS_MAZO; i++) duelo_fijar_partida_mazo(ctx, i, partida_mazo[i]);
    for (int i = 0; i < IDENTIDAD_BYTES; i++) duelo_fijar_identidad(ctx, i, identidad[i]);
    // Flags are packed from the high bit down: flag 10 is byte 1, mask 0x20.
    for (int n = 0; n < DUELO_SINTETICO_HISTORIA; n++) duelo_fijar_historia(ctx, n, historia[n >> 3] & (0x80 >> (n & 7)));
    duelo_fijar_estrellas(ctx, estrellas);
    for (int c = 1; c <= CARTAS_JUEGO; c++) {
        duelo_fijar_poseidas(ctx, c, poseidas[c]);
        duelo_fijar_marco(ctx, c, marcos[c - 1]);
    }
    // Only the cards in the map are written; the loop stores nothing for the others.
    for (const auto &[c, k] : cartas) {
        duelo_fijar_estadistica(ctx, c, k.estadistica);
        duelo_fijar_nivel_atributo(ctx, c, k.nivel_atributo);
    }
    duelo_fijar_ataque(ctx, atacante, atacado);
}

// Starts from the all-zero duel, so nothing of the default deck leaks into the result and the
// history bits can simply be OR-ed in. Stats set for a card that no slot, entry or save deck names
// do not survive a round trip: with card 700 added to the default duel, diferencias reports its
// nonzero words against zero.
DueloSintetico DueloSintetico::leer(CpuContexto *ctx) {
    DueloSintetico d = vacio();
    auto usar = [&](int c) {
        // Zero marks no card and is skipped, as is a number above the active card count, so no
        // table is read outside that range. A repeated card just overwrites its own values.
        if (c > 0 && c <= memx_cartas_activas()) d.cartas[c] = {duelo_estadistica(ctx, c), (uint8_t)duelo_nivel_atributo(ctx, c)};
    };
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        CasillaSintetica &k = d.casillas[s];
        k.objeto = (uint32_t)duelo_casilla(ctx, s, CASILLA_OBJETO);
        k.entrada = (uint32_t)duelo_casilla(ctx, s, CASILLA_ENTRADA);
        k.carta = (uint16_t)duelo_casilla(ctx, s, CASILLA_CARTA);
        k.atk = (uint16_t)duelo_casilla(ctx, s, CASILLA_ATK);
        k.def = (uint16_t)duelo_casilla(ctx, s, CASILLA_DEF);
        // The narrowing to int16_t brings the sign back: 0xFFFE is read as -2.
        k.bono = (int16_t)duelo_casilla(ctx, s, CASILLA_BONO);
        k.bono2 = (int16_t)duelo_casilla(ctx, s, CASILLA_BONO2);
        k.banderas = (uint16_t)duelo_casilla(ctx, s, CASILLA_BANDERAS);
        // Reads from the fixed pool address, matching escribir, and does not follow k.objeto,
        // which may hold any raw value.
        uint32_t o = objeto(s);
        d.objetos[s] = {bus_leer32(ctx, o + OBJETO_COLOR), (uint8_t)bus_leer8(ctx, o + OBJETO_CASILLA),
                        (uint8_t)bus_leer8(ctx, o + OBJETO_ENTRADA), (int16_t)bus_leer16(ctx, o + OBJETO_X),
                        (int16_t)bus_leer16(ctx, o + OBJETO_Y)};
        usar(k.carta);
    }
    for (int e = 0; e < DUELO_CANTIDAD_ENTRADAS; e++) {
        EntradaSintetica &m = d.mazo[e];
        m.carta = (uint16_t)duelo_entrada(ctx, e, ENTRADA_CARTA);
        m.indice = (uint8_t)duelo_entrada(ctx, e, ENTRADA_INDICE);
        m.marca = (uint8_t)duelo_entrada(ctx, e, ENTRADA_MARCA);
        m.origen = (uint8_t)duelo_entrada(ctx, e, ENTRADA_ORIGEN);
        m.cambiada = (uint8_t)duelo_entrada(ctx, e, ENTRADA_CAMBIADA);
        usar(m.carta);
    }
    for (int p = 0; p < 2; p++) {
        d.jugadores[p].lp = (uint16_t)duelo_lp(ctx, p);
        d.jugadores[p].robadas = (uint8_t)duelo_robadas(ctx, p);
        for (int i = 0; i < MANO_POSICIONES; i++) {
            d.jugadores[p].mano[i] = (uint8_t)duelo_mano(ctx, p, i);
            d.tabla_mano[p][i] = (uint8_t)bus_leer8(ctx, DUELO_TABLA_MANO + MANO_POSICIONES * p + i);
        }
        for (int c = 0; c < LADO_CAMPOS; c++) d.lados[p][c] = (uint8_t)duelo_lado(ctx, p, (CampoLado)c);
    }
    for (int g = 0; g < GLOBAL_CANTIDAD; g++) {
        const CampoDuelo &c = DUELO_GLOBALES[g];
        // Cuts the value to the global's width, so a sign-extended -1 in a one-byte global is held
        // as 255. A wider value set on the host side will therefore show up as a difference after
        // a round trip.
        d.globales[g] = (uint32_t)duelo_global(ctx, (GlobalJuego)g) & (c.ancho == 1 ? 0xFFu : 0xFFFFu);
    }
    for (int i = 0; i < PARTIDA_CARTAS_MAZO; i++) {
        d.partida_mazo[i] = (uint16_t)duelo_partida_mazo(ctx, i);
        usar(d.partida_mazo[i]);
    }
    for (int i = 0; i < IDENTIDAD_BYTES; i++) d.identidad[i] = (uint8_t)duelo_identidad(ctx, i);
    for (int n = 0; n < DUELO_SINTETICO_HISTORIA; n++)
        if (duelo_historia(ctx, n)) d.historia[n >> 3] |= (uint8_t)(0x80 >> (n & 7));
    d.estrellas = duelo_estrellas(ctx);
    for (int c = 1; c <= CARTAS_JUEGO; c++) {
        d.poseidas[c] = (uint8_t)duelo_poseidas(ctx, c);
        d.marcos[c - 1] = (uint8_t)duelo_marco(ctx, c);
    }
    d.atacante = duelo_objeto_atacante(ctx);
    d.atacado = duelo_objeto_atacado(ctx);
    return d;
}

void DueloSintetico::paso(CpuContexto *ctx) { rt_jalr(ctx, JUEGO_RUTINA_PASO); }

// operator== rests on this text being empty, so a field not compared here is also invisible to
// equality.
std::string diferencias(const DueloSintetico &a, const DueloSintetico &b) {
    std::string r;
    // int64_t holds both a full uint32_t address and a negative bonus, so neither wraps in the
    // comparison or in the text.
    auto campo = [&](const std::string &nombre, int64_t x, int64_t y) {
        if (x != y) r += nombre + ": " + std::to_string(x) + " != " + std::to_string(y) + "\n";
    };
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        const CasillaSintetica &x = a.casillas[s], &y = b.casillas[s];
        std::string n = "casillas[" + std::to_string(s) + "].";
        // Both arrays must keep the order of DUELO_CAMPOS_CASILLA, which supplies the printed
        // names.
        const int64_t vx[] = {x.objeto, x.entrada, x.carta, x.atk, x.def, x.bono, x.bono2, x.banderas};
        const int64_t vy[] = {y.objeto, y.entrada, y.carta, y.atk, y.def, y.bono, y.bono2, y.banderas};
        for (int c = 0; c < CASILLA_CAMPOS; c++) campo(n + DUELO_CAMPOS_CASILLA[c].nombre, vx[c], vy[c]);
        n = "objetos[" + std::to_string(s) + "].";
        campo(n + "color", a.objetos[s].color, b.objetos[s].color);
        campo(n + "casilla", a.objetos[s].casilla, b.objetos[s].casilla);
        campo(n + "entrada", a.objetos[s].entrada, b.objetos[s].entrada);
        campo(n + "x", a.objetos[s].x, b.objetos[s].x);
        campo(n + "y", a.objetos[s].y, b.objetos[s].y);
    }
    for (int e = 0; e < DUELO_CANTIDAD_ENTRADAS; e++) {
        const EntradaSintetica &x = a.mazo[e], &y = b.mazo[e];
        std::string n = "mazo[" + std::to_string(e) + "].";
        const int64_t vx[] = {x.carta, x.indice, x.marca, x.origen, x.cambiada};
        const int64_t vy[] = {y.carta, y.indice, y.marca, y.origen, y.cambiada};
        for (int c = 0; c < ENTRADA_CAMPOS; c++) campo(n + DUELO_CAMPOS_ENTRADA[c].nombre, vx[c], vy[c]);
    }
    for (int p = 0; p < 2; p++) {
        std::string n = "jugadores[" + std::to_string(p) + "].";
        campo(n + "lp", a.jugadores[p].lp, b.jugadores[p].lp);
        campo(n + "robadas", a.jugadores[p].robadas, b.jugadores[p].robadas);
        for (int i = 0; i < MANO_POSICIONES; i++) {
            campo(n + "mano[" + std::to_string(i) + "]", a.jugadores[p].mano[i], b.jugadores[p].mano[i]);
            // The table is numbered across both sides: side 1, position 2 is tablaMano[7].
            campo("tablaMano[" + std::to_string(p * MANO_POSICIONES + i) + "]", a.tabla_mano[p][i], b.tabla_mano[p][i]);
        }
        for (int c = 0; c < LADO_CAMPOS; c++)
            campo("lados[" + std::to_string(p) + "]." + DUELO_CAMPOS_LADO[c].nombre, a.lados[p][c], b.lados[p][c]);
    }
    for (int g = 0; g < GLOBAL_CANTIDAD; g++)
        campo(std::string("globales.") + DUELO_GLOBALES[g].nombre, a.globales[g], b.globales[g]);
    for (int i = 0; i < PARTIDA_CARTAS_MAZO; i++)
        campo("partida.mazo[" + std::to_string(i) + "]", a.partida_mazo[i], b.partida_mazo[i]);
    for (int i = 0; i < IDENTIDAD_BYTES; i++)
        campo("partida.identidad[" + std::to_string(i) + "]", a.identidad[i], b.identidad[i]);
    // Compared by byte, not by flag: if only flag 10 is set in `a`, the line reads
    // "partida.historia[1]: 32 != 0".
    for (size_t i = 0; i < sizeof a.historia; i++)
        campo("partida.historia[" + std::to_string(i) + "]", a.historia[i], b.historia[i]);
    campo("partida.estrellas", a.estrellas, b.estrellas);
    for (int c = 1; c <= CARTAS_JUEGO; c++) {
        campo("partida.poseidas[" + std::to_string(c) + "]", a.poseidas[c], b.poseidas[c]);
        campo("marcos[" + std::to_string(c) + "]", a.marcos[c - 1], b.marcos[c - 1]);
    }
    // A card the builder does not hold has zero table entries.
    std::map<int, std::pair<CartaSintetica, CartaSintetica>> cartas;
    // Merges both maps by card number. The pair starts zeroed, so a card held by one side only is
    // compared with zeros, and an all-zero card equals an absent one.
    for (const auto &[c, k] : a.cartas) cartas[c].first = k;
    for (const auto &[c, k] : b.cartas) cartas[c].second = k;
    for (const auto &[c, par] : cartas) {
        std::string n = "cartas[" + std::to_string(c) + "].";
        campo(n + "estadistica", par.first.estadistica, par.second.estadistica);
        campo(n + "nivelAtributo", par.first.nivel_atributo, par.second.nivel_atributo);
    }
    campo("ataque.atacante", a.atacante, b.atacante);
    campo("ataque.atacado", a.atacado, b.atacado);
    return r;
}

void ResultadosSinteticos::escribir(CpuContexto *ctx) const {
    duelo_fijar_global(ctx, GLOBAL_FASE, fase);
    duelo_fijar_global(ctx, GLOBAL_GANADOR, ganador);
    duelo_fijar_global(ctx, GLOBAL_ORIGEN_DUELO, origen);
    duelo_fijar_global(ctx, GLOBAL_RIVAL, rival);
    // Without a rating the pointer is null and the record's own bytes are left untouched.
    uint32_t r = con_calificacion ? DUELO_SINTETICO_CALIFICACION : 0;
    bus_escribir32(ctx, JUEGO_CALIFICACION, r);
    if (r) {
        bus_escribir32(ctx, r + CALIFICACION_PUNTAJE, puntaje);
        bus_escribir8(ctx, r + CALIFICACION_RANGO, rango);
        bus_escribir8(ctx, r + CALIFICACION_TEC, tec);
        bus_escribir8(ctx, r + CALIFICACION_ESTRELLAS, estrellas);
    }
    bus_escribir16(ctx, JUEGO_PREMIO, premio);
    // Halfwords packed from JUEGO_PREMIOS: three prizes go to offsets 0, 2 and 4. Nothing is
    // written after the last one, so an empty list leaves that memory as it was.
    for (size_t i = 0; i < premios.size(); i++) bus_escribir16(ctx, JUEGO_PREMIOS + 2 * (uint32_t)i, premios[i]);
    bus_escribir32(ctx, JUEGO_CODIGO_DISCO, codigo_disco);
    bus_escribir32(ctx, JUEGO_CARTAS_POR_DUELO, cartas_por_duelo);
}
