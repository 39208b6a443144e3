// The bench's check-phase watchers: rows whose outcome needs the machine's own turn,
// several turns or a frame-exact look arm one of these in their act step; the driver
// runs them every frame of its check state, in a fixed order, before it judges.
#include <cstring>

#include "campo/campo.h"
#include "campo/cartas.h"
#include "campo/modelos.h"
#include "herramientas/banco.h"
#include "herramientas/mods_herramientas.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/mods.h"
#include "mods/premios.h"
#include "nucleo/bus.h"
#include "plataforma/config.h"

static CpuContexto *cpu(void) { return mods_contexto; }

static const uint32_t MANO_VISIBLES = 0x800EA030u;  // the hand's shown cards: 96 bytes, an object first
static const uint32_t OBJETO_Z = 0x34;               // s16 z of a card object (its y on screen)

// Puts the watchers' state back to "nothing armed". Zero is a usable square, rank or position, so
// fields that hold one start at -1 and the watchers read a negative as "none yet".
void banco_vigias_reiniciar(void) {
    banco.buscador = {};
    banco.buscador.casilla = -1;
    banco.vigilar = {};
    banco.vigilar.bandera = -1;
    banco.lp_cero = {};
    // A stolen card is reported as -1 or as a square from 20 to 24, so -2 matches neither and the
    // first pass of banco_lp_cero logs a line.
    banco.lp_cero.ultimo[0] = -2;
    for (int i = 1; i < 4; i++) banco.lp_cero.ultimo[i] = -1;
    banco.intercambio = {};
    banco.modelos = {};
    banco.guardian = {};
    banco.fin = {};
    banco.fin.rango = -1;
    banco.fin.tec = -1;
    banco.multi = {};
    banco.multi.posicion = -1;
}

static int32_t objeto_de(int s) { return duelo_casilla(cpu(), s, CASILLA_OBJETO); }
static bool valido(uint32_t o) { return duelo_objeto_valido(o); }
// -1 stands for an object pointer that does not validate. The two helpers below give 0 in that
// case, so a 0 in the log can mean no object as well as coordinate 0.
static int casilla_de(uint32_t o) { return valido(o) ? (int)bus_leer8(cpu(), o + OBJETO_CASILLA) : -1; }
static int32_t x_de(uint32_t o) { return valido(o) ? (int16_t)bus_leer16(cpu(), o + OBJETO_X) : 0; }
static int32_t z_de(uint32_t o) { return valido(o) ? (int16_t)bus_leer16(cpu(), o + OBJETO_Z) : 0; }
static int32_t menu(void) { return duelo_global(cpu(), GLOBAL_MENU_ELECCION); }

// 128 bytes (or `bytes`) of guest memory as "%08X " words.
static void palabras(char *t, size_t tamano, uint32_t dir, int bytes) {
    size_t n = 0;
    t[0] = 0;
    // A word takes nine characters plus the terminator, hence the margin of 10. The 320-byte
    // buffers used below hold the 32 words of a 128-byte dump (288 characters) without being cut.
    for (int i = 0; i < bytes && n + 10 < tamano; i += 4) n += (size_t)snprintf(t + n, tamano - n, "%08X ", bus_leer32(cpu(), dir + (uint32_t)i));
}

// ---- Searcher ----

void banco_buscar_ahora(void) {
    CpuContexto *ctx = cpu();
    int elegida = -1;
    // The search starts after the entries already drawn and stops at the first monster with 1500
    // ATK or less. If none qualifies, elegida stays at -1 and both paths below leave the watcher
    // idle.
    for (int e = duelo_robadas(ctx, 0); e < ENTRADAS_POR_LADO && elegida < 0; e++) {
        DatosCarta d;
        int32_t c = duelo_entrada(ctx, e, ENTRADA_CARTA);
        if (c >= 1 && carta_datos(&d, c) && d.tipo < TIPO_PRIMERO_NO_MONSTRUO && d.atk <= 1500) elegida = e;
    }
    uint32_t carta = elegida >= 0 ? (uint32_t)duelo_entrada(ctx, elegida, ENTRADA_CARTA) : 0;
    banco_informe("  fase %04x · mazo: elegida la entrada %d (%s)", (unsigned)banco_fase(), elegida,
                  elegida >= 0 ? banco_nombre_carta(carta) : "-");
    banco_capturar("antes");
    // With BUSCA_DIRECTO the square comes back from one call, so nothing is left pending.
    // Otherwise the choice is forced and banco_vigilar_buscador has to follow it over later
    // frames.
    if (config_bool("BUSCA_DIRECTO", 0)) {
        banco.buscador.casilla = elegida >= 0 ? efectos_probar_busca(0, elegida) : -1;
        return;
    }
    if (elegida < 0) return;
    // The card number is kept because the resulting square is unknown at this point; the watcher
    // finds it later by comparing cards.
    banco.buscador.carta = carta;
    efectos_forzar_eleccion(0, 0, elegida);
    banco.buscador.pendiente = 1;
}

void banco_vigilar_buscador(void) {
    CpuContexto *ctx = cpu();
    auto &b = banco.buscador;
    int turno = duelo_turno(ctx), fase = duelo_fase(ctx);
    // A delayed search moves from 1 to 2 once the machine's turn is seen, then fires when turn 0
    // reaches phase 4. Going through 2 stops it from firing in the turn where it was armed. The
    // state drops to 0 before the call, so it runs once.
    if (b.fase == 1 && turno == 1) b.fase = 2;
    else if (b.fase == 2 && turno == 0 && fase == 4) {
        b.fase = 0;
        banco_buscar_ahora();
    }
    // A forced choice is driven on each frame until efectos_eleccion_forzada reports it gone.
    // Cross is requested on frames divisible by 40, except in phase 5.
    if (b.pendiente) {
        efectos_probar_eleccion();
        if (banco.cuadro % 40 == 0 && fase != 5) banco.pulsar_cruz = 4;
        if (!efectos_eleccion_forzada()) {
            b.pendiente = 0;
            // Looks for the remembered card among the player's five monster squares; with
            // duplicates, the last match wins. Without a match casilla stays at -1, and the dumps
            // and captures below do not start.
            for (int s = CASILLA_MONSTRUOS; s < CASILLA_MONSTRUOS + 5; s++)
                if (banco_boca_arriba(s) && (uint32_t)duelo_casilla(ctx, s, CASILLA_CARTA) == b.carta) b.casilla = s;
            banco_informe("  invocada en la fase %04x: casilla %d", (unsigned)banco_fase(), b.casilla);
        }
    }
    if (b.casilla < 0) return;
    // Counts frames from the moment the square is known, not from the start of the row, so the
    // sample points below are relative to the card's arrival.
    int n = ++b.cuadros;
    char t[320];
    // Dumps the objects of both sides at frames 1 and 30, so a new card's object can be compared
    // with the others just after it appears and again a little later.
    if (n == 1 || n == 30) {
        for (int s = 0; s < 2 * CASILLAS_POR_LADO; s++) {
            uint32_t o = (uint32_t)objeto_de(s);
            if (!valido(o)) continue;
            palabras(t, sizeof t, o, 128);
            banco_informe("  t%d casilla %d banderas %04x obj %08X: %s", n, s, banco_banderas(s), o, t);
        }
        palabras(t, sizeof t, MANO_VISIBLES, 96);
        banco_informe("  t%d visibles de la mano: %s", n, t);
        uint32_t o = bus_leer32(ctx, MANO_VISIBLES);
        if (valido(o)) {
            palabras(t, sizeof t, o, 128);
            banco_informe("  t%d objeto de la mano %08X: %s", n, o, t);
        }
    }
    if (n == 1200 || n == 2000 || n == 2800) {
        uint32_t o = (uint32_t)objeto_de(b.casilla);
        if (valido(o)) palabras(t, sizeof t, o, 128);
        else snprintf(t, sizeof t, "-");
        banco_informe("  t%d turno %d fase %04x casilla %d banderas %04x obj %08X: %s", n, turno, (unsigned)banco_fase(),
                      b.casilla, banco_banderas(b.casilla), o, t);
    }
    // Captures are dense at first and sparse later: steps of 30 up to frame 600, then steps of
    // 200, so 630 is skipped and 800 is taken.
    if ((n % 30 == 0 && n <= 600) || n % 200 == 0) {
        char etiqueta[16];
        snprintf(etiqueta, sizeof etiqueta, "b%04d", n);
        banco_capturar(etiqueta);
    }
}

// ---- Card watch over turns ----

void banco_vigilar(void) {
    // Follows one card for up to four turns, on the player's side or the machine's according to
    // maquina. In bandera, 1 means the other side's turn has been seen and the next turn may be
    // counted; 0 means that turn is already counted. This gives one count per turn although the
    // function runs on many frames.
    auto &v = banco.vigilar;
    if (!v.armado) return;
    CpuContexto *ctx = cpu();
    int turno = duelo_turno(ctx);
    v.cuadros++;
    int s = v.casilla;
    bool esta = banco_boca_arriba(s);
    if (!v.maquina) {
        // Start is requested on the player's turn once that turn has been counted, so the LP
        // reading below comes before the turn is pushed on.
        if (turno == 0 && v.bandera == 0 && v.cuadros % 30 == 0) banco.pulsar_start = 4;
        if (turno == 1) {
            v.bandera = 1;
            v.en_mano = 0;
            return;
        }
        if (v.bandera != 1) return;
        // The phase must read 0x8004 for 60 frames in a row. Any other value sets the count back
        // to zero, so a brief pass through the phase does not count as a settled turn.
        v.en_mano = banco_fase() == 0x8004 ? v.en_mano + 1 : 0;
        if (v.en_mano < 60) return;
        int32_t lp = banco_leer_lp(0);
        if (v.turnos < 4) v.lp[v.turnos] = lp;
        v.turnos++;
        v.bandera = 0;
        banco_informe("  tu turno %d: LP %d · la carta %s", v.turnos, lp, esta ? "sigue" : "YA NO ESTÁ");
        // The watch ends after the fourth turn or as soon as the card is missing. While it goes
        // on, the deck is written again for the next round.
        if (v.turnos >= 4 || !esta) v.armado = 0;
        else banco_escribir_mazo();
        return;
    }
    if (!esta) {
        banco_informe("  la carta ya no está (cayó): se deja de mirar");
        v.armado = 0;
        return;
    }
    // On this side the player's turn just rearms the count and is hurried along with Start. The
    // machine's next turn is then counted once, after 20 frames in a row in phase 4.
    if (turno == 0) {
        v.bandera = 1;
        v.en_mano = 0;
        if (v.cuadros % 30 == 0) banco.pulsar_start = 4;
        return;
    }
    if (v.bandera != 1) return;
    v.en_mano = duelo_fase(ctx) == 4 ? v.en_mano + 1 : 0;
    if (v.en_mano < 20) return;
    int32_t lp = banco_leer_lp(1);
    if (v.turnos < 4) v.lp[v.turnos] = lp;
    v.turnos++;
    v.bandera = 0;
    banco_informe("  su turno %d: LP %d · la carta %s", v.turnos, lp, "sigue");
    if (v.turnos >= 4) v.armado = 0;
}

// ---- Zero LP and the exchange ----

void banco_vigilar_intercambio(void) {
    // Waits until both swapped cards are on the field: the weak one in the player's monster
    // squares and the strong one in the machine's. While a menu is up or either card is missing it
    // returns, and tries again on the next frame.
    auto &x = banco.intercambio;
    if (!x.debil || x.hecho || menu() != 0) return;
    int a = banco_buscar_en_zonas(CASILLA_MONSTRUOS, CASILLA_MONSTRUOS + 4, x.debil);
    int b = banco_buscar_en_zonas(CASILLAS_POR_LADO + CASILLA_MONSTRUOS, CASILLAS_POR_LADO + CASILLA_MONSTRUOS + 4,
                                  banco.carta_fuerte);
    if (a < 0 || b < 0) return;
    // Marked before judging, so the exchange is judged once, on the first frame that shows both
    // cards.
    x.hecho = 1;
    int guardada = 0;
    int dueno_a = efectos_copia_casilla(a, nullptr), dueno_b = efectos_copia_casilla(b, &guardada);
    uint32_t ef_a = efectos_banderas_casilla(a), ef_b = efectos_banderas_casilla(b), ef_w = efectos_banderas_carta(x.debil);
    snprintf(x.texto, sizeof x.texto,
             "la suya en tu casilla %d: dueño %d, efectos %08X (esperado 2 y %08X) · la tuya en la suya %d: dueño %d (casilla guardada %d), efectos %08X (esperado 1, 0, sin los de la máquina)",
             a, dueno_a, ef_a, ef_w, b, dueno_b, guardada, ef_b);
    // snprintf counts bytes and may stop inside an accented letter, so the tail is trimmed before
    // the text is logged.
    banco_cortar_utf8(x.texto, (int)sizeof x.texto - 1);
    // Passes when the card now on the player's side has owner 2 and exactly its own effect flags,
    // while the one on the machine's side has owner 1, stored square 0 and no effect flags.
    x.resultado = dueno_a == 2 && ef_a == ef_w && dueno_b == 1 && guardada == 0 && ef_b == 0;
    banco_informe("  %s", x.texto);
}

static void a_cero(const char *cuando) {
    banco_fijar_lp(1, 0);
    banco_informe("  t%d: la máquina, a 0 LP%s", banco.lp_cero.cuadros, cuando);
}

void banco_lp_cero(void) {
    if (!banco.lp_cero_armado) return;
    CpuContexto *ctx = cpu();
    // Brings the machine to 0 LP at the moment the row asked for, and logs what happens to the
    // victim card afterwards. The exchange watcher is called from here, so it runs just while
    // lp_cero_armado is set.
    auto &z = banco.lp_cero;
    banco_vigilar_intercambio();
    int n = ++z.cuadros;
    int robada = banco.victima ? banco_buscar_en_zonas(20, 24, banco.victima) : -1;
    // Latched: it stays set even if the card later leaves squares 20 to 24.
    if (robada >= 0) z.llegada = 1;
    if (n % 20 == 0 && n <= 2400) {
        char etiqueta[16];
        snprintf(etiqueta, sizeof etiqueta, "t%04d", n);
        banco_capturar(etiqueta);
    }
    int turno = duelo_turno(ctx);
    if (duelo_fase(ctx) == 12) z.fase12 = 1;
    if (turno == 1) z.maquina_jugo = 1;
    // The four triggers below share one pattern: the request is cleared before LP is set, so it
    // acts once. More than one can be armed, and they are tested in this order.
    if (z.con_magia && menu() != 0) {
        z.con_magia = 0;
        a_cero(" con su magia en pantalla");
    }
    if (z.al_turno && turno == 1) {
        z.al_turno = 0;
        a_cero(" al empezar su turno");
    }
    // maquina_jugo is needed because the player's opening hand also shows turn 0 in phase 0x8004;
    // without it the trigger would fire before the machine had played.
    if (z.con_mano && z.maquina_jugo && turno == 0 && banco_fase() == 0x8004) {
        z.con_mano = 0;
        a_cero(" con tu mano en pantalla");
    }
    if (z.al_llegar && z.llegada) {
        z.al_llegar = 0;
        a_cero("");
    }
    int32_t magia = menu() ? duelo_global(ctx, GLOBAL_MAGIA_EN_CURSO) : -1;
    int32_t tupla[4] = {robada, banco_boca_arriba(5) ? 1 : 0, turno, magia};
    bool cambio = memcmp(tupla, z.ultimo, sizeof tupla) != 0;
    // A line is written when the tuple changes, and on frames divisible by 8 while the stolen card
    // is on the field, so its movement can be followed. After frame 4000 the log goes quiet, but
    // the triggers above still work.
    if (n > 4000 || !(cambio || (robada >= 0 && n % 8 == 0))) return;
    memcpy(z.ultimo, tupla, sizeof tupla);
    int32_t pedido = banco.pedido ? (int32_t)bus_leer8(ctx, banco.pedido) : -1;
    // Until the card has been stolen, the object under watch is the one in square 5.
    uint32_t o5 = (uint32_t)objeto_de(5), mirado = robada >= 0 ? (uint32_t)objeto_de(robada) : o5;
    banco_informe("  t%d turno %d fase %04x magia %04x pedido %d · tuya %s (obj %08X) · robada en %d · obj %08X +106=%d X %d Z %d",
                  n, turno, (unsigned)banco_fase(), (unsigned)menu(), pedido, tupla[1] ? "ocupada" : "vacía", o5, robada,
                  mirado, casilla_de(mirado), x_de(mirado), z_de(mirado));
}

// ---- Face-down models ----

void banco_vigilar_modelos(void) {
    auto &m = banco.modelos;
    if (!m.armado) return;
    // Looks at the machine's five monster squares and sorts those that have a model by flag
    // 0x1000. Without the flag they add to arriba; with it, to abajo. Both totals count squares
    // per frame, so one card seen for ten frames adds ten.
    for (int s = 20; s < 25; s++) {
        if (!banco_boca_arriba(s)) continue;
        uint32_t modelo = modelos_carta_casilla(s);
        if (!modelo) continue;
        if (!(banco_banderas(s) & 0x1000)) {
            m.arriba++;
            continue;
        }
        // The first case alone is described and captured; later ones just raise the count.
        if (m.abajo++ == 0) {
            snprintf(m.texto, sizeof m.texto, "casilla %d %s banderas %04x fase %04x modelo %08X", s,
                     banco_nombre_carta((uint32_t)duelo_casilla(cpu(), s, CASILLA_CARTA)), banco_banderas(s),
                     (unsigned)banco_fase(), modelo);
            banco_cortar_utf8(m.texto, (int)sizeof m.texto - 1);
            banco_informe("  t%d BOCA ABAJO CON MODELO: %s", banco.cuadro, m.texto);
            banco_capturar("abajo_con_modelo");
        }
    }
    if (banco.cuadro % 300 == 0) banco_capturar("vigilar");
}

// ---- Guardian ----

void banco_vigilar_guardian(void) {
    auto &g = banco.guardian;
    if (!g.armado) return;
    CpuContexto *ctx = cpu();
    DatosCarta d{};
    carta_datos(&d, (int32_t)g.carta);
    // Half the ATK is taken off with integer division, so an odd value rounds up: 1501 - 750 =
    // 751. The mark is latched, because the reduced value may last just a few frames.
    if (banco_boca_arriba(5) && banco_atk(5) == d.atk - d.atk / 2) g.visto = 1;
    uint32_t atacante = duelo_objeto_atacante(ctx), defensor = bus_leer32(ctx, DUELO_OBJETO_ATACADO);
    // The constant 1 at the end makes the first comparison differ from the zeroed g.clave left by
    // the reset, so the starting state is logged even when the other values are zero.
    uint32_t clave[7] = {(uint32_t)banco_fase(), (uint32_t)duelo_turno(ctx), atacante, defensor, banco_banderas(5),
                         (uint32_t)objeto_de(5), 1};
    if (memcmp(clave, g.clave, sizeof clave)) {
        memcpy(g.clave, clave, sizeof clave);
        banco_informe("  t%d fase %04x turno %d · atacante %08X (casilla %d) defensor %08X (casilla %d) · tu casilla %d: banderas %04x obj %08X ATK %d",
                      banco.cuadro, clave[0], clave[1], atacante, casilla_de(atacante), defensor, casilla_de(defensor), 5,
                      banco_banderas(5), clave[5], banco_atk(5));
    }
    if (banco.cuadro % 120 == 0) {
        char etiqueta[16];
        snprintf(etiqueta, sizeof etiqueta, "t%04d", banco.cuadro);
        banco_capturar(etiqueta);
    }
}

// ---- Duel end over every trap ----

static void fin_sub(int sub) {
    banco.fin.sub = sub;
    // The driver below adds one before its switch, so a new step sees 1 on its first frame.
    banco.fin.sub_cuadros = 0;
}

void banco_terminar_duelo(void) {
    // Tries the listed traps one by one and then ends the duel. Step 0 sets the field, 1 waits for
    // calm and attacks, 2 watches the outcome and returns to 0. With the list used up, 4 waits for
    // the end of the duel and 5 reads the result.
    auto &f = banco.fin;
    if (!f.armado) return;
    CpuContexto *ctx = cpu();
    int32_t trampa = duelo_global(ctx, GLOBAL_TRAMPA_EN_ATAQUE);
    // Counts rising edges: a trap value that stays nonzero over many frames of the machine's turn
    // is one activation.
    if (duelo_turno(ctx) == 1 && trampa && !f.trampa_previa) f.flancos++;
    f.trampa_previa = trampa;
    f.cuadros++;
    f.sub_cuadros++;
    int fase = duelo_fase(ctx);
    switch (f.sub) {
    case 0: {
        if (f.indice >= f.cantidad) {
            fin_sub(4);
            duelo_fijar_global(ctx, GLOBAL_TURNO, 0);
            banco_fijar_lp(1, 0);
            banco_informe("  la máquina, a 0 LP (tu turno)");
            break;
        }
        // The attacker moves round squares 20 to 24, so index 7 uses square 22. The square is
        // emptied first, since after five traps it has been used before.
        int m = 20 + f.indice % 5;
        banco_quitar_carta(m);
        banco_poner_carta(m, f.atacante, 0);
        if (!banco_boca_arriba(5)) banco_poner_carta(5, banco.carta_defensa, 1);
        duelo_fijar_casilla(ctx, 10, CASILLA_CARTA, f.trampas[f.indice]);
        duelo_fijar_casilla(ctx, 10, CASILLA_BANDERAS, 0x9000u);
        fin_sub(1);
        break;
    }
    case 1:
        // The field gets at least 40 frames to settle, and the attack also waits for effects and
        // menus to finish.
        if (f.sub_cuadros < 40 || efectos_ocupado() || menu() != 0) break;
        f.propias_antes = premios_trampas_propias();
        duelo_fijar_global(ctx, GLOBAL_TURNO, 1);
        banco_ataque(20 + f.indice % 5, 5);
        // Writes back the value read at the top of the frame, whatever the attack call left there.
        // With trampa_previa set to the same value, the setup is not counted as an edge.
        duelo_fijar_global(ctx, GLOBAL_TRAMPA_EN_ATAQUE, (uint32_t)trampa);
        f.trampa_previa = trampa;
        f.salto = 0;
        f.quietos = 0;
        fin_sub(2);
        break;
    case 2: {
        // The first frame is skipped because the global may still hold the value written back in
        // step 1.
        if (f.sub_cuadros > 1 && (uint32_t)trampa == f.trampas[f.indice]) f.salto = 1;
        bool ruido = (fase >= 7 && fase <= 9) || efectos_ocupado() || menu() != 0;
        f.quietos = ruido ? 0 : f.quietos + 1;
        bool vencido = f.sub_cuadros >= 1500;
        // A trial ends after at least 60 frames with the last 45 of them quiet. At 1500 frames it
        // ends regardless and the log says it did not settle.
        if (!((f.sub_cuadros >= 60 && f.quietos >= 45) || vencido)) break;
        f.saltadas += f.salto;
        uint32_t t = f.trampas[f.indice];
        char nombre[64];
        snprintf(nombre, sizeof nombre, "%s", banco_nombre_carta(t));
        banco_informe("  %2d/%d %-24s (%3d): %s; la cuenta del motor %+d%s", f.indice + 1, f.cantidad, nombre, (int)t,
                      f.salto ? "SALTÓ" : "no saltó", premios_trampas_propias() - f.propias_antes,
                      vencido ? " · no se asentó" : "");
        f.indice++;
        // The turn goes back to the player and square 10 is emptied before the next trial, so a
        // trap that did not fire cannot act in it.
        duelo_fijar_global(ctx, GLOBAL_TURNO, 0);
        duelo_fijar_casilla(ctx, 10, CASILLA_BANDERAS, 0);
        duelo_fijar_casilla(ctx, 10, CASILLA_CARTA, 0);
        fin_sub(0);
        break;
    }
    case 4:
        if (fase == 12) f.fase12 = 1;
        if (fase == 13 && f.rango < 0) {
            fin_sub(5);
            break;
        }
        // If the duel has not reached phase 12 or 13 by frame 900, the end is forced. The phase
        // keeps its high bits and gets 13 in the low byte: 0x8004 becomes 0x800D.
        if (f.sub_cuadros == 900 && fase != 12 && fase != 13) {
            banco_informe("  el duelo no terminó solo (fase %04x, LP %d / %d): gana el jugador como F6", (unsigned)banco_fase(),
                          banco_leer_lp(0), banco_leer_lp(1));
            banco_fijar_lp(1, 0);
            duelo_fijar_global(ctx, GLOBAL_GANADOR, 0);
            duelo_fijar_global(ctx, GLOBAL_FASE, (banco_fase() & ~0xFFu) | 13u);
        }
        if (f.sub_cuadros > 3000) {
            banco_informe("  el duelo no terminó (fase %04x)", (unsigned)banco_fase());
            banco.espera_minima = banco.cuadro;
            f.armado = 0;
        }
        break;
    case 5:
        // The result record is read after 120 frames in this step. If its pointer does not
        // validate, rango and tec keep their -1.
        if (f.sub_cuadros < 120) break;
        {
            uint32_t r = bus_leer32(ctx, BANCO_REGISTRO_RESULTADO);
            if (valido(r)) {
                f.rango = (int32_t)bus_leer8(ctx, r + 56);
                f.tec = (int32_t)bus_leer8(ctx, r + 57);
                f.puntaje = (int32_t)bus_leer32(ctx, r + 44);
            }
        }
        banco.espera_minima = banco.cuadro;
        f.armado = 0;
        break;
    default: break;
    }
}

// ---- The machine's multi-attack ----

void banco_vigilar_multiataque(void) {
    auto &m = banco.multi;
    if (!m.armado) return;
    CpuContexto *ctx = cpu();
    // An attack lasts several frames, so ataques grows just on the frame where this turns true.
    // The attacker must be the object in square 20.
    bool ataca = duelo_fase(ctx) == 9 && casilla_de(duelo_objeto_atacante(ctx)) == 20;
    if (ataca && !m.en_ataque) {
        m.ataques++;
        banco_informe("  t%d la máquina ataca con su multiataque (ataque %d)", banco.cuadro, m.ataques);
    }
    m.en_ataque = ataca;
    int32_t pos = banco_boca_arriba(20) ? (banco_banderas(20) & 0x0800 ? 1 : 0) : -1;
    if (pos == m.posicion) return;
    banco_informe("  t%d su multiataque: %s (ataques %d, turno %d, fase %04x)", banco.cuadro,
                  pos == 1 ? "EN DEFENSA" : pos == 0 ? "en ataque" : "fuera del campo", m.ataques, duelo_turno(ctx),
                  (unsigned)banco_fase());
    // Counts as success just when the card turns to defence after at least one attack and still
    // within the machine's turn.
    if (pos == 1 && m.ataques >= 1 && duelo_turno(ctx) == 1) m.defensa = 1;
    m.posicion = pos;
}

void banco_vigias_cuadro(void) {
    // The searcher has no armed flag; after a reset its fase, pendiente and casilla values make it
    // return without acting. The other watchers test their own flag, so a row pays just for what
    // it armed.
    banco_vigilar_buscador();
    banco_vigilar();
    banco_lp_cero();
    banco_vigilar_modelos();
    banco_vigilar_guardian();
    banco_terminar_duelo();
    banco_vigilar_multiataque();
}
