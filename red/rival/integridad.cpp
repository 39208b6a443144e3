// Keeping the two duels of a stage-1 rival the same duel: the turn clock that ends a
// slow turn and lets the game's computer finish it, the turn summaries both PCs
// compare, the desync with its diagnostic file, and the cancellation for an illegal
// deck.
#include <cstdlib>
#include <cstring>
#include <string>

#include "campo/cartas.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "red/interno.h"
#include "red/mods_red.h"
#include "red/red.h"
#include "red/rival/rival.h"

static const char ETIQUETA[] = "rival";

static int tipo_carta(int32_t carta) {
    DatosCarta d;
    return carta_datos(&d, carta)->tipo;
}
static bool jugador_con_sala(void) { return rival.url[0] && !rival.espectador; }

// ---- Turn clock ----

static uint64_t cuadros_desde(uint64_t inicio) { return mods_cuadro_contador - inicio; }

// A small state machine run during the duel. State 0 counts, 1 means time is up and waits for a
// suitable moment, and 2 means the game's computer is playing my turn. A change of side returns it
// to 0 and gives control back.
void rival_fin_turno_tiempo(CpuContexto *ctx) {
    RelojRival &r = rival.reloj;
    if (rival.tiempo_turno <= 0) return;
    int turno = duelo_turno(ctx);
    // A new side stops the clock and forgets the card played on timeout. The saved origin is
    // restored only if one was stored; -1 means the turn never reached state 2.
    if (turno != r.lado) {
        r.inicio = 0;
        r.mano_tiempo = 0;
        r.lado = turno;
        if (r.estado) {
            r.estado = 0;
            if (r.origen_guardado >= 0) {
                duelo_fijar_global(ctx, GLOBAL_ORIGEN_DUELO, (uint32_t)r.origen_guardado);
                REG(2, "tiempo: vuelve el control (0x%02X)", r.origen_guardado);
                r.origen_guardado = -1;
            }
        }
    }
    // The clock starts at the first hand phase of the turn, for either side, so the HUD can show
    // both. Frame 0 is stored as 1 because 0 means not started.
    if (!r.inicio && duelo_fase(ctx) == FASE_MANO) r.inicio = mods_cuadro_contador ? mods_cuadro_contador : 1;
    if (turno != 0 || !r.inicio) return;
    // Seconds become frames at 60 per second: 90 seconds are 5400 frames.
    uint64_t limite = (uint64_t)rival.tiempo_turno * 60;
    if (r.estado == 0) {
        // The clock pauses while I choose in my own menu or in the searcher's.
        if (rival_efectos.menu_lado() == 0 || rival_efectos.busca_menu()) {
            // Moving the start forward by one on each frame keeps the elapsed time constant while
            // the menu is open.
            r.inicio++;
            return;
        }
        if (rival.ganador >= 0 || cuadros_desde(r.inicio) < limite) return;
        r.estado = 1;
        REG(1, "tiempo: se acabó (fase %04X)", duelo_fase_completa(ctx) & 0xFFFF);
        rival_aviso("Time's up! Your turn ends.", "¡Se acabó el tiempo! Tu turno termina.", 3000);
        return;
    }
    if (r.estado != 1) return;
    int fase = duelo_fase(ctx), sub = duelo_global(ctx, GLOBAL_SUBESTADO) & 15;
    // Control changes hands only in phase 4 or 5, in substate 1 or 3, with no choice menu open. If
    // that moment does not come within 15 more seconds, the change is made anyway: with a
    // 90-second limit, at frame 6300.
    bool seguro = (fase == 4 || fase == 5) && (sub == 1 || sub == 3) && !duelo_global(ctx, GLOBAL_MENU_ELECCION);
    if (!seguro && cuadros_desde(r.inicio) < limite + 15 * 60) return;
    // The origin must be saved before it is overwritten, as the change of side restores it from
    // here.
    r.origen_guardado = duelo_global(ctx, GLOBAL_ORIGEN_DUELO);
    duelo_fijar_global(ctx, GLOBAL_ORIGEN_DUELO, 1);
    r.estado = 2;
    REG(1, "tiempo: juega la máquina por ti (fase %04X, gp+620 %02X)", duelo_fase_completa(ctx) & 0xFFFF,
        (unsigned)duelo_global(ctx, GLOBAL_SUBESTADO));
    // Written after the log line, so that the log shows the substate being replaced.
    duelo_fijar_global(ctx, GLOBAL_SUBESTADO, 2);
}

// Returns -1 when there is no clock to show: no limit, not started, or a winner already known.
// Elapsed time is cut to whole seconds, so with a limit of 90 and 150 frames gone it gives 88, and
// it never goes below 0.
int32_t rival_segundos_turno(void) {
    const RelojRival &r = rival.reloj;
    if (rival.tiempo_turno <= 0 || !r.inicio || rival.ganador >= 0) return -1;
    int64_t quedan = rival.tiempo_turno - (int64_t)(cuadros_desde(r.inicio) / 60);
    return quedan < 0 ? 0 : (int32_t)quedan;
}

// Fills the nine-byte decision the game's computer would have written: the code, five zeros, the
// destination at 6, a zero at 7 and the face-down mark at 8. The zeros matter because an earlier
// decision may still be there.
static void decision(CpuContexto *ctx, uint8_t codigo, uint8_t zona, uint8_t boca_abajo) {
    bus_escribir8(ctx, DECISION_MAQUINA, codigo);
    for (uint32_t i = 1; i <= 5; i++) bus_escribir8(ctx, DECISION_MAQUINA + i, 0);
    bus_escribir8(ctx, DECISION_MAQUINA + 6, zona);
    bus_escribir8(ctx, DECISION_MAQUINA + 7, 0);
    bus_escribir8(ctx, DECISION_MAQUINA + 8, boca_abajo);
}

// Answers for the game's computer during a timed-out turn. The return address in r31 tells which
// decision is being asked for, and r2 carries the answer. A result of 1 means the question was
// answered here; 0 leaves the registers untouched.
uint32_t rival_pensar_por_tiempo(CpuContexto *ctx) {
    uint32_t ra = ctx->r[31];
    if (ra == IA_RA_CAMPO) {
        ctx->r[2] = 3;
        return 1;
    }
    if (ra != IA_RA_MANO) return 0;
    int elegida = -1, primera = -1, zona = 0;
    for (int k = 0; k < 5; k++)
        if (primera < 0 && casilla_ocupada(ctx, k)) primera = k;
    if (primera < 0) return 0;
    // A monster first, a trap second; each needs a free place.
    for (int pasada = 0; pasada < 2 && elegida < 0; pasada++)
        for (int k = 0; k < 5 && elegida < 0; k++) {
            if (!casilla_ocupada(ctx, k)) continue;
            int t = tipo_carta(duelo_casilla(ctx, k, CASILLA_CARTA));
            // The first pass accepts monsters and the second only type 21. A card whose row is
            // full is passed over, so a later card in the hand can still be chosen.
            if (pasada == 0 ? t >= TIPO_PRIMERO_NO_MONSTRUO : t != 21) continue;
            int desde = t < TIPO_PRIMERO_NO_MONSTRUO ? CASILLA_MONSTRUOS : CASILLA_MAGIAS;
            for (int s = desde; s < desde + ZONAS_POR_FILA; s++)
                if (!casilla_ocupada(ctx, s)) {
                    elegida = k;
                    // Destinations count from 1 across both rows: the third monster place is 3 and
                    // the first spell and trap place is 6.
                    zona = t < TIPO_PRIMERO_NO_MONSTRUO ? 1 + (s - CASILLA_MONSTRUOS) : 6 + (s - CASILLA_MAGIAS);
                    break;
                }
        }
    // The code is the hand position plus 11, so position 2 gives 13. When nothing can be placed,
    // the first card present stands in, because the decision still has to name one.
    uint8_t codigo = (uint8_t)((elegida >= 0 ? elegida : primera) + 11);
    RelojRival &r = rival.reloj;
    // One card is laid per timed-out turn. The next hand decision finds mano_tiempo set and goes
    // to the field with destination 99; the change of side clears the flag.
    if (!r.mano_tiempo && elegida >= 0) {
        r.mano_tiempo = 1;
        decision(ctx, codigo, (uint8_t)zona, 1);
        REG(1, "tiempo: se juega la mano %d boca abajo en la casilla %d", elegida, zona);
        ctx->r[2] = 1;
        return 1;
    }
    if (!r.mano_tiempo) REG(1, "tiempo: no hay casilla libre para ninguna carta de la mano: pasa al campo");
    r.mano_tiempo = 1;
    decision(ctx, codigo, 99, 0);
    ctx->r[2] = 1;
    return 1;
}

// ---- Turn summaries ----

uint32_t rival_resumen_turno(CpuContexto *ctx) {
    uint32_t h = 0x811C9DC5u;
    auto paso = [&h](uint32_t v) { h = (h ^ (v & 0xFFFF)) * 16777619u; };
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        uint32_t b = duelo_dir_casilla(s);
        paso(bus_leer16(ctx, b + 0x0C));
        paso(bus_leer16(ctx, b + 0x0E));
        paso(bus_leer16(ctx, b + 0x16));
    }
    paso((uint32_t)duelo_lp(ctx, 0));
    paso((uint32_t)duelo_lp(ctx, 1));
    return h;
}

size_t rival_resumen_texto(CpuContexto *ctx, char *salida, size_t tamano) {
    if (!tamano) return 0;
    // The limit is never above RESUMEN_TEXTO - 1, even for a larger buffer. One byte is kept for
    // the closing zero.
    size_t tope = tamano < RESUMEN_TEXTO ? tamano - 1 : RESUMEN_TEXTO - 1, n = 0;
    salida[0] = 0;
    auto poner = [&](const char *t) {
        size_t k = strlen(t);
        if (n + k > tope) k = tope - n;
        memcpy(salida + n, t, k);
        n += k;
        salida[n] = 0;
    };
    // Both PCs must write the same text, yet each sees itself as side 0. Starting with side 1 when
    // the role is 2 puts the same player first on both.
    int primero = rival.rol == 2 ? 1 : 0;
    for (int i = 0; i < 2; i++) {
        int lado = i ? 1 - primero : primero;
        char t[48];
        snprintf(t, sizeof t, "%s%d/%d", i ? " | " : "", duelo_lp(ctx, lado),
                 (int)(int8_t)bus_leer8(ctx, duelo_dir_jugador(lado) + JUGADOR_ROBADAS));
        poner(t);
        for (int z = 0; z < 10; z++) {
            // A square needs at most 7 characters, a space and 262143, so stopping here leaves out
            // whole squares and never cuts a number in half.
            if (n + 8 >= tope) break;
            int s = CASILLAS_POR_LADO * lado + CASILLA_MONSTRUOS + z;
            uint32_t carta = bus_leer16(ctx, duelo_dir_casilla(s) + 0x0C);
            uint32_t b = bus_leer16(ctx, duelo_dir_casilla(s) + 0x16);
            // The card number and flag bits 11 and 12 share one value: card 100 with only bit 11
            // set gives 401. An empty square gives 0.
            snprintf(t, sizeof t, " %u", (b & BANDERA_PRESENTE) && carta ? carta * 4 + ((b >> 11) & 3) : 0u);
            poner(t);
        }
    }
    return n;
}

void rival_resumenes_vaciar(void) {
    // -1 marks a free slot; 0 would not do, since rival_comparar_resumen() accepts it as a key.
    for (int i = 0; i < RESUMENES; i++) rival.resumenes.mio[i].clave = rival.resumenes.suyo[i].clave = -1;
}

void rival_comparar_resumen(int32_t clave) {
    if (clave < 0) return;
    const EntradaResumen &m = rival.resumenes.mio[clave % RESUMENES], &s = rival.resumenes.suyo[clave % RESUMENES];
    // Called both when my summary is stored and when the rival's arrives, so whichever comes
    // second makes the comparison. The slots are reused in a ring, and checking both keys avoids
    // comparing different turns that share a slot.
    if (m.clave != clave || s.clave != clave) return;
    // A key is twice the turn, plus 1 for the summary taken on moving to the field: 6 is turn 3
    // and 7 is the same turn's second one.
    const char *sufijo = clave & 1 ? " al pasar al campo" : "";
    if (!strcmp(m.texto, s.texto)) {
        REG(2, "turno %d%s: el mismo duelo en las dos PC", clave / 2, sufijo);
        return;
    }
    REG(0, "turno %d%s: acá «%s» · allá «%s»", clave / 2, sufijo, m.texto, s.texto);
    char motivo[96];
    snprintf(motivo, sizeof motivo, "el resumen del turno %d%s no coincide", clave / 2, sufijo);
    rival_desincronia(motivo, 1);
}

void rival_mandar_resumen(CpuContexto *ctx) {
    if (!rival.url[0] || rival.camino != CAMINO_DUELO || rival.cuadro_desincronia || duelo_fase(ctx) != FASE_MANO ||
        rival_efectos.busca_menu() || rival.turnos == rival.turno_resumido)
        return;
    // Marked before the searcher check, so a skipped turn stays skipped for the rest of the hand
    // phase instead of being tested again each frame.
    rival.turno_resumido = rival.turnos;
    if (rival_efectos.ultima_busca() > rival.turno_desde) {
        REG(2, "turno %d: el resumen se salta (actuó un Buscador: su carta baja en un momento distinto en cada PC)",
            rival.turnos);
        return;
    }
    int32_t clave = 2 * rival.turnos;
    // My entry has to be complete before the comparison, which reads it back from the ring; the
    // rival's summary may already be waiting there.
    EntradaResumen &e = rival.resumenes.mio[clave % RESUMENES];
    e.clave = clave;
    rival_resumen_texto(ctx, e.texto, sizeof e.texto);
    rival_mandar_linea("K %d %s", clave, e.texto);
    rival_comparar_resumen(clave);
}

// Takes the K lines at the head of each queue and stops at the first line of another kind, which
// stays for whoever plays it. The cursor also advances past malformed or ignored K lines, so they
// cannot block the queue.
void rival_recibir_resumenes(void) {
    for (int q = 0; q < 2; q++) {
        ColaJugadas *c = &rival.colas[q];
        for (const char *l; (l = rival_cola_siguiente(c)) && l[0] == 'K'; c->cursor++) {
            if (q == 0 || rival.espectador) continue;
            char *fin;
            long clave = strtol(l + 1, &fin, 10);
            // The key must be a number from 0 to INT32_MAX / 2, followed by a space and some text.
            // Rejecting negatives also keeps the ring index valid.
            if (fin == l + 1 || clave < 0 || clave > INT32_MAX / 2 || *fin != ' ' || !fin[1]) continue;
            EntradaResumen &e = rival.resumenes.suyo[clave % RESUMENES];
            e.clave = (int32_t)clave;
            snprintf(e.texto, sizeof e.texto, "%s", fin + 1);
            rival_comparar_resumen((int32_t)clave);
        }
    }
}

// ---- Desync ----

void rival_desincronia(const char *motivo, int mandar_x) {
    if (rival.cuadro_desincronia || rival.desincronia_dicha) return;
    if (!rival.espectador && rival.ausente_desde) {
        // The absence decides: abandonment, or the rival comes back.
        if (rival.ausencia_informada != rival.ausente_desde) {
            rival.ausencia_informada = rival.ausente_desde;
            REG(1, "«%s» con el rival fuera de la sala: no se anula; si no vuelve, es abandono", motivo);
        }
        return;
    }
    REG(0, "DESINCRONIZADO: %s", motivo);
    if (rival.espectador) {
        rival.desincronia_dicha = 1;
        return;
    }
    rival.cuadro_desincronia = mods_cuadro_contador ? mods_cuadro_contador : 1;
    rival_diagnostico(motivo);
    if (mandar_x && (rival.grabacion || jugador_con_sala())) rival_mandar_linea("X %s", motivo);
    rival_escribir_resultado("desincronizado", nullptr);
    rival_aviso("The duel went out of sync between both players: it was cancelled and does not count.",
                "El duelo se desincronizó entre los dos jugadores: se anuló y no cuenta.", 8000);
}

// A JSON string of the text, quoted and escaped.
static void json_texto(std::string &o, const char *t) {
    o += '"';
    for (const unsigned char *p = (const unsigned char *)t; *p; p++) {
        if (*p == '"' || *p == '\\') o += '\\', o += (char)*p;
        else if (*p < 32) {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", *p);
            o += b;
        } else o += (char)*p;
    }
    o += '"';
}

// A peer may have sent many lines: each list stops at this many bytes.
constexpr size_t DIAGNOSTICO_LISTA_MAXIMA = 2u << 20;

static void json_lineas(std::string &o, const ColaJugadas &c) {
    o += '[';
    size_t desde = o.size();
    // The size is checked before each line, so the last one may pass the limit but is written
    // whole and the list stays valid JSON.
    for (int32_t i = 0; i < c.cuenta && o.size() - desde < DIAGNOSTICO_LISTA_MAXIMA; i++) {
        if (i) o += ',';
        json_texto(o, c.lineas[i]);
    }
    o += ']';
}

static void json_numero(std::string &o, const char *clave, long long v) {
    char b[64];
    snprintf(b, sizeof b, "\"%s\":%lld", clave, v);
    o += b;
}

static void json_lado(std::string &o, CpuContexto *ctx, int p) {
    o += '{';
    json_numero(o, "lp", duelo_lp(ctx, p));
    o += ',';
    json_numero(o, "robadas", duelo_robadas(ctx, p));
    o += ",\"mano\":[";
    for (int i = 0; i < MANO_POSICIONES; i++) o += (i ? "," : "") + std::to_string(duelo_mano(ctx, p, i));
    o += "],\"casillas\":[";
    for (int z = 0; z < 10; z++) {
        int s = CASILLAS_POR_LADO * p + CASILLA_MONSTRUOS + z;
        uint32_t b = duelo_dir_casilla(s);
        // Turns the square's pointer into a byte offset in the entry table. The subtraction is
        // unsigned, so a null or lower pointer wraps to a huge value, fails the 480 test and is
        // written as entry -1.
        uint32_t d = bus_leer32(ctx, b + 0x04) - DUELO_ENTRADAS;
        char t[200];
        snprintf(t, sizeof t, "%s{\"z\":%d,\"carta\":%u,\"entrada\":%d,\"banderas\":%u,\"atk\":%u,\"def\":%u,\"mod\":%d,"
                 "\"campo\":%d}",
                 z ? "," : "", s, bus_leer16(ctx, b + 0x0C), d >= 480 ? -1 : (int)(d / ENTRADA_TAMANO),
                 bus_leer16(ctx, b + 0x16), bus_leer16(ctx, b + 0x0E), bus_leer16(ctx, b + 0x10),
                 (int)(int16_t)bus_leer16(ctx, b + 0x12), (int)(int16_t)bus_leer16(ctx, b + 0x14));
        o += t;
    }
    o += "],\"mazo\":[";
    for (int e = 0; e < ENTRADAS_POR_LADO; e++)
        o += (e ? "," : "") + std::to_string(duelo_entrada(ctx, ENTRADAS_POR_LADO * p + e, ENTRADA_CARTA));
    o += "]}";
}

// Builds the whole report in memory and writes it in one go. It needs a game context and a room
// name; without either, nothing is written.
void rival_diagnostico(const char *motivo) {
    CpuContexto *ctx = mods_contexto;
    if (!ctx || !rival.sala[0]) return;
    std::string o = "{\"v\":1,\"sala\":";
    json_texto(o, rival.sala);
    o += ",";
    json_numero(o, "rol", rival.rol == 2 ? 2 : 1);
    o += ",\"motivo\":";
    json_texto(o, motivo);
    o += ",";
    json_numero(o, "turno", rival.turnos);
    o += ",";
    json_numero(o, "cuadro", (long long)mods_cuadro_contador);
    o += ",";
    json_numero(o, "fase", duelo_fase_completa(ctx) & 0xFFFF);
    o += ",";
    json_numero(o, "lado_turno", duelo_global(ctx, GLOBAL_TURNO));
    o += ",";
    json_numero(o, "en_duelo", rival.camino == CAMINO_DUELO);
    o += ",\"resumenes\":[";
    bool primero = true;
    for (int i = 0; i < RESUMENES; i++) {
        const EntradaResumen &m = rival.resumenes.mio[i], &s = rival.resumenes.suyo[i];
        if (m.clave < 0 && s.clave < 0) continue;
        o += primero ? "{" : ",{";
        primero = false;
        // A slot may hold only one side's summary. The key then comes from the side that has it,
        // and the other text is left empty.
        json_numero(o, "clave", m.clave >= 0 ? m.clave : s.clave);
        o += ",\"mio\":";
        json_texto(o, m.clave >= 0 ? m.texto : "");
        o += ",\"suyo\":";
        json_texto(o, s.clave >= 0 ? s.texto : "");
        o += '}';
    }
    o += "],\"mias\":";
    json_lineas(o, rival.enviadas);
    o += ",";
    // How far the rival's queue had been consumed, which separates the lines already handled from
    // those still waiting in the list that follows.
    json_numero(o, "suyas_jugadas", rival.colas[1].cursor);
    o += ",\"suyas\":";
    json_lineas(o, rival.colas[1]);
    o += ",\"lados\":[";
    json_lado(o, ctx, 0);
    o += ',';
    json_lado(o, ctx, 1);
    o += "]}\n";
    char ruta[1100];
    snprintf(ruta, sizeof ruta, "%s/diagnostico-duelo.json", red_carpeta());
    if (red_escribir_archivo(ruta, o.data(), o.size()) == 0) REG(2, "diagnóstico de la desincronización escrito: %s", ruta);
    else REG(1, "diagnóstico: no pude escribir %s", ruta);
}

// ---- Illegal deck ----

// The detail goes into a key=value file: one line, printable.
static void detalle_limpio(char *salida, size_t tamano, const char *t) {
    size_t k = 0;
    // At most 160 bytes are copied, matching the 161-byte buffers of the caller. Line breaks
    // become spaces, so the detail cannot start another key in the result file.
    for (size_t i = 0; t[i] && i < 160 && k + 1 < tamano; i++)
        salida[k++] = (unsigned char)t[i] < 32 || t[i] == 127 ? ' ' : t[i];
    salida[k] = 0;
}

// Bit 0 of the mask means my deck and bit 1 the rival's, the same order as infracciones. Only the
// first call with a valid bit acts, and a spectator does nothing.
void rival_mazo_ilegal(uint32_t mascara, const InfraccionMazo infracciones[2]) {
    mascara &= 3;
    if (!mascara || rival.mazo_ilegal_hecho || rival.espectador) return;
    rival.mazo_ilegal_hecho = 1;
    rival.cuadro_mazo_ilegal = mods_cuadro_contador ? mods_cuadro_contador : 1;
    int mio = rival.rol == 2 ? 2 : 1, suyo = 3 - mio;
    // Local sides become role numbers so that both PCs name the same offender: with role 2 and
    // only my deck at fault, mio is 2 and infractor is 2. If both decks are at fault it is 3.
    int infractor = (mascara & 1 ? 1 << (mio - 1) : 0) | (mascara & 2 ? 1 << (suyo - 1) : 0);
    char t[900];
    size_t n = (size_t)snprintf(t, sizeof t, "infractor=%d\n", infractor);
    for (int j = 0; j < 2; j++) {
        if (!(mascara >> j & 1)) continue;
        const InfraccionMazo &f = infracciones[j];
        char d[161];
        detalle_limpio(d, sizeof d, f.detalle_es);
        int p = j ? suyo : mio;
        int k = snprintf(t + n, sizeof t - n, "carta%d=%d\ncopias%d=%d\nlimite%d=%d\ndetalle%d=%s\n", p, (int)f.carta, p,
                         (int)f.copias, p, (int)f.limite, p, d);
        // A block that does not fit is dropped whole: n stays at the end of the previous one, and
        // the closing zero removes the partial text.
        if (k < 0 || n + (size_t)k >= sizeof t) break;
        n += (size_t)k;
    }
    t[n] = 0;
    rival_escribir_resultado("mazo-ilegal", t);
    // When both decks are illegal, the notice speaks of mine, which is the one this player can
    // change.
    if (mascara & 1) {
        char en[400], es[400], d[161];
        detalle_limpio(d, sizeof d, infracciones[0].detalle_en);
        snprintf(en, sizeof en, "Your deck does not meet this mod's current rules (%s). The duel was cancelled and does not count.", d);
        detalle_limpio(d, sizeof d, infracciones[0].detalle_es);
        snprintf(es, sizeof es, "Tu mazo no cumple las reglas actuales de este mod (%s). El duelo se anuló y no cuenta.", d);
        rival_aviso(en, es, 8000);
    } else {
        rival_aviso("Your opponent's deck does not meet this mod's current rules: the duel was cancelled and does not count.",
                    "El mazo de tu rival no cumple las reglas actuales de este mod: el duelo se anuló y no cuenta.", 8000);
    }
    REG(0, "mazo ilegal (%s%s): se anula", mascara & 1 ? "el mío " : "", mascara & 2 ? "el del rival" : "");
}
