// The duel log: what happens in the game's duel as short sentences in the player's
// language, read from the duel records in guest RAM once per view frame (no hook).
// Each sentence goes to the program log and to a 48-line ring the spectator view
// shows; a rival's spell or trap line starts the wait view's big reveal.
//
// The log counts its own tics; the view's animations count view frames. The two
// advance together while the view runs but are kept apart: the log also runs while
// the view is off.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "red/pantallas/espera_interno.h"

namespace {

// Turns the differences between two readings of guest RAM into sentences. The frame routine reads
// hands, slots and life points and compares them with the snapshot kept in reg. A card that
// vanishes from a hand joins a list of recent plays, and the slot changes that follow use up that
// list to tell a summon from a fusion or an equip. Departures, equips and life points wait some
// tics for a line, since later frames can change their meaning. Order matters within a frame:
// battle marks and phase first, then hands, then slots, then whatever has waited.
constexpr uint32_t MAGIA_EN_CURSO = 0x8009B1D2u, MENU_ELECCION = 0x8009B220u, CARTA_EQUIPO = 0x8009B206u;
constexpr int JUGADAS = 8, SALIDAS = 12;
constexpr int32_t TIPO_EQUIPO = 23;

// A card that left the hand and still waits for a slot change to explain it. envejecer drops it
// after 900 tics.
struct JugadaReciente {
    int32_t carta;
    uint32_t tic;
};
// A card that left its slot, kept for at least 20 tics so that its arrival on the other side can
// still turn the departure into a change of control.
struct SalidaCampo {
    int32_t carta;  // 0 = free entry
    int32_t lado;
    bool zona_monstruo, boca_abajo, en_combate;
    uint32_t tic;
};
// One slot as last read. The comparison looks at the other fields only while valida is set, so an
// empty slot may hold leftover values.
struct CasillaVista {
    bool valida;
    int32_t carta;
    uint32_t banderas;
    int32_t bono;
};
// An equip card that came face-up and waits for the bonus change that names its target; carta 0
// means that none is waiting.
struct Pendiente {
    int32_t carta, lado;
    uint32_t tic;
};

// All state of the log. The zeroed struct is the valid empty state, which espera_registro_limpiar
// relies on, so a new field must also mean "nothing yet" at zero.
struct RegistroDuelo {
    LineaRegistro lineas[REGISTRO_LINEAS];
    // Lines written since the last clearing, not lines kept; the ring index is this count modulo
    // REGISTRO_LINEAS.
    uint32_t cantidad;
    int32_t ultima_carta;
    uint32_t tic;
    CasillaVista casillas[DUELO_CANTIDAD_CASILLAS];
    int32_t mano[2][5];
    // lp_dicho is the value last put in a sentence, lp_asentado the value last read, and lp_tic
    // the tic at which that reading last changed.
    int32_t lp_dicho[2], lp_asentado[2];
    uint32_t lp_tic[2];
    int32_t lado_turno, fase, turno;
    bool iniciado, ganador_dicho, fin_visto;
    JugadaReciente jugadas[2][JUGADAS];
    int32_t njugadas[2];
    SalidaCampo salidas[SALIDAS];
    Pendiente equipo;
    // Last tic at which CARTA_EQUIPO is believed; each frame of the fusion phase pushes it on.
    uint32_t fin_ventana_equipo, ultimo_combate;
    bool hubo_combate;  // ultimo_combate holds a real tic
    int32_t activada;
    uint32_t activada_tic;
    // The spell already announced for the open choice menu; 0 again once the menu closes.
    int32_t resuelta;
    bool ataque_dicho;
    // presente holds the flag as it was in the last frame outside battle, and en_combate marks the
    // slots whose flag went away during battle.
    uint8_t presente[DUELO_CANTIDAD_CASILLAS], en_combate[DUELO_CANTIDAD_CASILLAS];
    int32_t lado_propio;
    char nombres[2][40];
};
RegistroDuelo reg;

const char ETIQUETA_JUGADOR[] = "registro", ETIQUETA_ESPECTADOR[] = "espectador";

bool ingles(void) { return plataforma_idioma_ingles() != 0; }
const char *tr(const char *es, const char *en) { return ingles() ? en : es; }

// Names go to several buffers in one sentence: a small ring of them.
const char *nombre_carta(int32_t carta) {
    static char bufer[6][96];
    static int k;
    // A result lasts for five more calls and the seventh call reuses the first buffer, so one
    // sentence can hold up to six names and no pointer should be kept for later.
    char *b = bufer[k++ % 6];
    // A card that is out of range, has no name or has an empty one is written as its number, for
    // example "#123".
    if (!espera_carta_valida(carta) || carta_nombre(carta, b, (int32_t)sizeof bufer[0], nullptr) != 0 || !b[0])
        snprintf(b, sizeof bufer[0], "#%d", carta);
    return b;
}

// A negative type falls outside both this test and monstruo, so a card of unknown type counts as
// neither.
bool hechizo(int32_t carta) { return espera_tipo_carta(carta) >= TIPO_PRIMERO_NO_MONSTRUO; }
bool monstruo(int32_t carta) {
    int32_t t = espera_tipo_carta(carta);
    return t >= 0 && t < TIPO_PRIMERO_NO_MONSTRUO;
}

// The list runs from oldest to newest. When its eight entries are full, the oldest is dropped
// without a line to make room.
void jugada_agregar(int lado, int32_t carta) {
    int32_t &n = reg.njugadas[lado];
    if (n == JUGADAS) {
        memmove(reg.jugadas[lado], reg.jugadas[lado] + 1, sizeof(JugadaReciente) * (JUGADAS - 1));
        n--;
    }
    reg.jugadas[lado][n++] = {carta, reg.tic};
}

// The caller must pass an index below the count. With n = 5 and i = 2 the two entries behind it
// move down; for the last entry nothing moves.
void jugada_quitar_en(int lado, int i) {
    int32_t &n = reg.njugadas[lado];
    memmove(reg.jugadas[lado] + i, reg.jugadas[lado] + i + 1, sizeof(JugadaReciente) * (size_t)(n - i - 1));
    n--;
}

// Every spell or trap still listed gets its activation line; the list empties.
void jugadas_vaciar_con_lineas(int lado) {
    // The list is copied and emptied before any line is written. Monsters in it vanish without a
    // line, and espera_registro_activa may still hold back a spell it has just announced.
    int32_t n = reg.njugadas[lado];
    JugadaReciente copia[JUGADAS];
    memcpy(copia, reg.jugadas[lado], sizeof copia);
    reg.njugadas[lado] = 0;
    for (int i = 0; i < n; i++)
        if (hechizo(copia[i].carta)) espera_registro_activa(lado, copia[i].carta);
}

bool en_combate_reciente(void) {
    // Battle counts as recent for 60 tics after its last frame. Without hubo_combate, the zero in
    // ultimo_combate would make the first 60 tics of the log look like battle.
    return reg.fase == FASE_ACCION || (reg.hubo_combate && reg.tic - reg.ultimo_combate < 60);
}

// A side's cards in a list: "A + B + C" (at most `maximo`).
void unir(char *salida, size_t tamano, const int32_t *cartas, int n) {
    salida[0] = 0;
    for (int i = 0; i < n; i++) {
        // Each part is appended at the current end. snprintf cuts at the space left and still
        // terminates, so l stays below tamano and a long list is shortened, not overrun.
        size_t l = strlen(salida);
        snprintf(salida + l, tamano - l, "%s%s", i ? " + " : "", nombre_carta(cartas[i]));
    }
}

CasillaVista leer_casilla(int s) {
    CasillaVista c{};
    uint32_t base = duelo_dir_casilla(s);
    c.carta = espera_leer16(base + 0x0C);
    c.banderas = espera_leer16(base + 0x16);
    // The bonus is the sum of two signed halves, so it can be negative: 500 and -800 give -300.
    c.bono = (int16_t)espera_leer16(base + 0x12) + (int16_t)espera_leer16(base + 0x14);
    // A fighting card loses its present flag during the battle phase. The mark from marcas keeps
    // its slot valid, otherwise each attack would be logged as a departure. This reads reg.fase,
    // which must already hold the current phase.
    bool marca = reg.fase == FASE_ACCION && reg.en_combate[s];
    c.valida = ((c.banderas & BANDERA_PRESENTE) || marca) && espera_carta_valida(c.carta);
    return c;
}

// Must run each frame before the slots are read. Outside battle it records which slots are
// occupied and clears the marks; in battle, a slot that was occupied, is face-up and has lost its
// present flag becomes a fighter.
void marcas(int fase) {
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        uint16_t b = espera_leer16(duelo_dir_casilla(s) + 0x16);
        if (fase != FASE_ACCION) {
            reg.presente[s] = (b & BANDERA_PRESENTE) != 0;
            reg.en_combate[s] = 0;
        } else if (reg.presente[s] && (b & BANDERA_BOCA_ARRIBA) && !(b & BANDERA_PRESENTE)) {
            reg.en_combate[s] = 1;
        }
    }
}

void leer_mano(int lado, int32_t mano[5]) {
    for (int i = 0; i < 5; i++) {
        uint32_t e = bus_leer8(espera_cpu(), duelo_dir_jugador(lado) + JUGADOR_MANO + (uint32_t)i);
        // The hand holds indexes into an entry table, not card numbers. An index past the table or
        // an invalid card gives 0, which the hand comparison treats as an empty place.
        int32_t c = e < (uint32_t)DUELO_CANTIDAD_ENTRADAS ? espera_leer16(duelo_dir_entrada((int)e)) : 0;
        mano[i] = espera_carta_valida(c) ? c : 0;
    }
}

// Read as signed, so life points that drop below zero come out negative and not as a huge positive
// number.
int32_t leer_lp(int lado) { return (int16_t)espera_leer16(duelo_dir_jugador(lado) + JUGADOR_LP); }

// Takes a free entry, or else overwrites the one with the lowest tic, whose sentence is then never
// written.
void salida_agregar(const SalidaCampo &s) {
    SalidaCampo *destino = nullptr;
    for (SalidaCampo &e : reg.salidas)
        if (!e.carta) {
            destino = &e;
            break;
        }
    if (!destino) {
        destino = &reg.salidas[0];
        for (SalidaCampo &e : reg.salidas)
            if (e.tic < destino->tic) destino = &e;
    }
    *destino = s;
}

// The caller has already skipped the slots before the monster zone, so a position below
// CASILLA_MAGIAS is a monster zone here.
void llegada(int casilla, int32_t carta, uint32_t banderas) {
    int p = casilla / CASILLAS_POR_LADO;
    bool zona_monstruo = casilla % CASILLAS_POR_LADO < CASILLA_MAGIAS;
    bool abajo = (banderas & BANDERA_BOCA_ABAJO) != 0, defensa = (banderas & BANDERA_DEFENSA) != 0;
    const char *lado = espera_nombre_lado(p);
    if (zona_monstruo && abajo) {
        // The plays behind a hidden monster are forgotten, so they cannot count as material for
        // the next arrival. The line carries card 0, which keeps the hidden card out of the
        // last-card field too.
        reg.njugadas[p] = 0;
        espera_registro_agregar((uint32_t)p + 1, 0, tr("%s coloca un monstruo boca abajo", "%s sets a monster face-down"),
                                lado);
        return;
    }
    if (zona_monstruo) {
        // The same card having just left the other side's monster zone means a change of control.
        // Clearing that entry stops salidas_explicar from also saying that it left.
        for (SalidaCampo &s : reg.salidas)
            if (s.carta == carta && s.zona_monstruo && s.lado == 1 - p) {
                s = SalidaCampo{};
                espera_registro_agregar((uint32_t)p + 1, carta, tr("%s toma el control de %s", "%s takes control of %s"),
                                        lado, nombre_carta(carta));
                return;
            }
        // The list never holds more than JUGADAS plays, so this array cannot overflow.
        int32_t materiales[JUGADAS];
        int n = 0;
        bool ella = false;
        for (int i = 0; i < reg.njugadas[p]; i++)
            if (monstruo(reg.jugadas[p][i].carta)) {
                materiales[n++] = reg.jugadas[p][i].carta;
                ella |= reg.jugadas[p][i].carta == carta;
            }
        reg.njugadas[p] = 0;
        const char *sufijo = defensa ? tr(" en defensa", " in defense") : "";
        // With no monster played from the hand the card just "arrives". One played monster, or the
        // arrived card being among those played, makes it a summon. Otherwise it is a fusion: 10
        // and 20 played and 30 arriving gives n = 2 with ella false, so "10 + 20 = 30"; had 20
        // arrived, the line would be a summon of 20.
        if (n == 0) {
            espera_registro_agregar((uint32_t)p + 1, carta, tr("%s llega al campo de %s%s", "%s arrives on %s's field%s"),
                                    nombre_carta(carta), lado, sufijo);
        } else if (n == 1 || ella) {
            espera_registro_agregar((uint32_t)p + 1, carta, tr("%s invoca %s%s", "%s summons %s%s"), lado,
                                    nombre_carta(carta), sufijo);
        } else {
            char t[200];
            // At most four materials are named; any further ones are left out of the sentence.
            unir(t, sizeof t, materiales, n < 4 ? n : 4);
            espera_registro_agregar((uint32_t)p + 1, carta, tr("Fusión de %s: %s = %s", "%s fuses %s = %s"), lado, t,
                                    nombre_carta(carta));
        }
        return;
    }
    // The card has now been seen on the field, so its play is removed. Left in the list, it would
    // get an activation line later, even if it was set face-down.
    for (int i = 0; i < reg.njugadas[p]; i++)
        if (reg.jugadas[p][i].carta == carta) {
            jugada_quitar_en(p, i);
            break;
        }
    if (abajo) {
        espera_registro_agregar((uint32_t)p + 1, 0, tr("%s coloca una carta boca abajo", "%s sets a card face-down"), lado);
    } else if (espera_tipo_carta(carta) == TIPO_EQUIPO) {
        // No line yet: buscar_equipo names it together with its target once a bonus changes, and
        // envejecer writes a plain activation after 300 tics without one. There is room for one
        // card, so a newer equip replaces it.
        reg.equipo = {carta, p, reg.tic};
    } else {
        espera_registro_activa(p, carta);
    }
}

// Handles a monster slot whose card became another one without being empty in between. The old
// card is the first material, followed by the monsters played from the hand.
void fusion_en_campo(int s, int32_t anterior, int32_t nueva) {
    int p = s / CASILLAS_POR_LADO;
    char t[200];
    snprintf(t, sizeof t, "%s", nombre_carta(anterior));
    for (int i = 0; i < reg.njugadas[p]; i++) {
        int32_t c = reg.jugadas[p][i].carta;
        // The result itself is not listed as its own material, and spells in the list are passed
        // over.
        if (c == nueva || !monstruo(c)) continue;
        size_t l = strlen(t);
        snprintf(t + l, sizeof t - l, " + %s", nombre_carta(c));
    }
    reg.njugadas[p] = 0;
    espera_registro_agregar((uint32_t)p + 1, nueva, tr("Fusión de %s: %s = %s", "%s fuses %s = %s"),
                            espera_nombre_lado(p), t, nombre_carta(nueva));
}

// An equip card that explains a bonus change, in the order the game makes them.
int32_t buscar_equipo(int lado) {
    int32_t c = espera_leer16(CARTA_EQUIPO);
    // The game's own variable comes first but can hold an old card, so it counts only up to 90
    // tics after the last fusion-phase frame.
    if (reg.tic <= reg.fin_ventana_equipo && espera_carta_valida(c) && espera_tipo_carta(c) == TIPO_EQUIPO) {
        for (int i = 0; i < reg.njugadas[lado]; i++)
            if (reg.jugadas[lado][i].carta == c) {
                jugada_quitar_en(lado, i);
                break;
            }
        if (reg.equipo.carta == c) reg.equipo = Pendiente{};
        return c;
    }
    // Next comes the oldest equip card that left the hand without being seen on the field.
    for (int i = 0; i < reg.njugadas[lado]; i++)
        if (espera_tipo_carta(reg.jugadas[lado][i].carta) == TIPO_EQUIPO) {
            c = reg.jugadas[lado][i].carta;
            jugada_quitar_en(lado, i);
            return c;
        }
    // Last comes an equip that did reach the field. The limit of 300 matches envejecer, which
    // announces the card from that age on.
    if (reg.equipo.carta && reg.tic - reg.equipo.tic < 300) {
        c = reg.equipo.carta;
        reg.equipo = Pendiente{};
        return c;
    }
    return 0;
}

// Compares each monster and spell slot with its last reading, writes the lines that follow, and
// then makes the new reading the reference for the next frame.
void comparar_casillas(int32_t lado_turno) {
    int cambiadas = 0, cambiada = -1;
    CasillaVista ahora[DUELO_CANTIDAD_CASILLAS];
    // All slots are read before any is judged, because the bonus step after the loop uses these
    // same readings.
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) ahora[s] = leer_casilla(s);
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        int r = s % CASILLAS_POR_LADO, p = s / CASILLAS_POR_LADO;
        if (r < CASILLA_MONSTRUOS) continue;
        bool zona_monstruo = r < CASILLA_MAGIAS;
        const CasillaVista &antes = reg.casillas[s], &cur = ahora[s];
        bool abajo_antes = antes.banderas & BANDERA_BOCA_ABAJO, abajo = cur.banderas & BANDERA_BOCA_ABAJO;
        if (!antes.valida && cur.valida) {
            llegada(s, cur.carta, cur.banderas);
        } else if (antes.valida && !cur.valida) {
            // No line yet; the departure is stored with what is known now, since the battle state
            // may have changed by the time salidas_explicar writes it.
            salida_agregar({antes.carta, p, zona_monstruo, abajo_antes, en_combate_reciente(), reg.tic});
        } else if (antes.valida && cur.valida && antes.carta != cur.carta) {
            // A different card with no empty frame between is a new arrival in the spell zone but
            // a fusion in the monster zone. A face-down result there gets no line, as naming it
            // would give it away.
            if (!zona_monstruo) llegada(s, cur.carta, cur.banderas);
            else if (!abajo) fusion_en_campo(s, antes.carta, cur.carta);
        } else if (antes.valida && cur.valida) {
            const char *lado = espera_nombre_lado(p);
            if (abajo_antes && !abajo) {
                if (!zona_monstruo) {
                    // A spell or trap that turns face-up in its slot has been activated, in any
                    // phase.
                    espera_registro_activa(p, cur.carta);
                } else if (reg.fase != FASE_ACCION && (!reg.hubo_combate || reg.tic - reg.ultimo_combate >= 120)) {
                    // The two languages put owner and card in opposite order, so the arguments
                    // differ and tr alone cannot serve both.
                    if (ingles())
                        espera_registro_agregar((uint32_t)p + 1, cur.carta, "%s's %s is revealed", lado,
                                                nombre_carta(cur.carta));
                    else
                        espera_registro_agregar((uint32_t)p + 1, cur.carta, "Se revela %s de %s",
                                                nombre_carta(cur.carta), lado);
                }
            } else if (zona_monstruo && reg.fase != FASE_ACCION && !abajo_antes && !abajo &&
                       ((antes.banderas ^ cur.banderas) & BANDERA_DEFENSA)) {
                // Reached when the defense flag changed on a monster that was face-up before and
                // after, so the new flag alone tells the direction.
                if (cur.banderas & BANDERA_DEFENSA)
                    espera_registro_agregar((uint32_t)p + 1, cur.carta,
                                            tr("%s pone %s en defensa", "%s switches %s to defense"), lado,
                                            nombre_carta(cur.carta));
                else
                    espera_registro_agregar((uint32_t)p + 1, cur.carta,
                                            tr("%s pone %s en ataque", "%s switches %s to attack"), lado,
                                            nombre_carta(cur.carta));
            }
            // Bonus changes are only counted here, and the last slot is remembered. The sentence
            // waits until the loop ends, when an equip card arriving in this same frame has also
            // been seen.
            if (zona_monstruo && reg.fase != FASE_ACCION && cur.bono != antes.bono) {
                cambiadas++;
                cambiada = s;
            }
        }
    }
    if (cambiadas) {
        const CasillaVista &cur = ahora[cambiada];
        // A bonus going from 0 to 500 gives +500, and one going from 500 to 200 gives -300.
        int32_t diferencia = cur.bono - reg.casillas[cambiada].bono;
        // The side whose turn it is gets the credit, whichever side the changed monster is on.
        int32_t equipo = buscar_equipo(lado_turno);
        const char *objetivo = (cur.banderas & BANDERA_BOCA_ABAJO) ? tr("un monstruo boca abajo", "a face-down monster")
                                                                   : nombre_carta(cur.carta);
        if (equipo) {
            espera_registro_agregar((uint32_t)lado_turno + 1, equipo, tr("%s equipa %s a %s (%+d)", "%s equips %s to %s (%+d)"),
                                    espera_nombre_lado(lado_turno), nombre_carta(equipo), objetivo, diferencia);
        } else if (cambiadas == 1 && !(cur.banderas & BANDERA_BOCA_ABAJO)) {
            // Without an equip, one changed face-up monster gets its new totals: a base attack of
            // 1200 with a bonus of 500 prints ATK 1700. Several changes at once with no equip get
            // no line.
            uint32_t base = duelo_dir_casilla(cambiada);
            espera_registro_agregar((uint32_t)(cambiada / CASILLAS_POR_LADO) + 1, 0, "%s: ATK %d / DEF %d (%+d)", objetivo,
                                    (int32_t)espera_leer16(base + 0x0E) + cur.bono,
                                    (int32_t)espera_leer16(base + 0x10) + cur.bono, diferencia);
        }
    }
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        int32_t bono = reg.casillas[s].bono;
        reg.casillas[s] = ahora[s];
        // Keeping the old bonus means that a change lasting only through the battle shows no
        // difference afterwards, while a lasting one is reported in the first frame after it.
        if (reg.fase == FASE_ACCION && ahora[s].valida) reg.casillas[s].bono = bono;  // frozen in the battle scene
    }
}

void salidas_explicar(void) {
    for (SalidaCampo &s : reg.salidas) {
        // Entries younger than 20 tics stay, which leaves llegada time to claim them as a change
        // of control.
        if (!s.carta || reg.tic - s.tic < 20) continue;
        SalidaCampo e = s;
        s = SalidaCampo{};
        const char *lado = espera_nombre_lado(e.lado);
        uint32_t tipo = (uint32_t)e.lado + 1;
        // A face-up spell or trap leaves silently; only hidden ones in this zone get a line.
        if (!e.zona_monstruo) {
            if (e.boca_abajo)
                espera_registro_agregar(tipo, 0, tr("Se destruye una carta boca abajo de %s", "%s's face-down card is destroyed"),
                                        lado);
        } else if (e.en_combate) {
            // Battle is tested before the face-down case, so a monster that was hidden is still
            // named here. The card argument is 0, so a destruction does not change the last card
            // shown.
            if (ingles()) espera_registro_agregar(tipo, 0, "%s's %s is destroyed", lado, nombre_carta(e.carta));
            else espera_registro_agregar(tipo, 0, "Se destruye %s de %s", nombre_carta(e.carta), lado);
        } else if (e.boca_abajo) {
            espera_registro_agregar(tipo, 0,
                                    tr("Se destruye un monstruo boca abajo de %s", "%s's face-down monster is destroyed"),
                                    lado);
        } else {
            espera_registro_agregar(tipo, 0, tr("%s deja el campo de %s", "%s leaves %s's field"), nombre_carta(e.carta),
                                    lado);
        }
    }
}

// Announces the spell being resolved while the choice menu is open, once per spell, because
// resuelta blocks the frames that follow.
void resolucion(int32_t lado_turno) {
    if (!espera_leer16(MENU_ELECCION)) {
        reg.resuelta = 0;
        return;
    }
    int32_t c = espera_leer16(MAGIA_EN_CURSO);
    if (!espera_carta_valida(c) || !hechizo(c) || c == reg.resuelta) return;
    reg.resuelta = c;
    int32_t dueno = -1;
    // The owner is sought first among recent plays of both sides, then among the spell zones on
    // the field. If neither has the card, the side whose turn it is counts as the owner.
    for (int p = 0; p < 2 && dueno < 0; p++)
        for (int i = 0; i < reg.njugadas[p]; i++)
            if (reg.jugadas[p][i].carta == c) {
                jugada_quitar_en(p, i);
                dueno = p;
                break;
            }
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS && dueno < 0; s++) {
        if (s % CASILLAS_POR_LADO < CASILLA_MAGIAS) continue;
        uint32_t base = duelo_dir_casilla(s);
        if ((espera_leer16(base + 0x16) & BANDERA_PRESENTE) && espera_leer16(base + 0x0C) == c) dueno = s / CASILLAS_POR_LADO;
    }
    if (dueno < 0) dueno = lado_turno;
    // The card is announced below, so it must not be announced again later as an unexplained
    // equip.
    if (reg.equipo.carta == c) reg.equipo = Pendiente{};
    espera_registro_activa(dueno, c);
}

// Gives up on what no slot change explained: spells get a plain activation line, monsters go
// without one.
void envejecer(void) {
    for (int p = 0; p < 2; p++)
        for (int i = 0; i < reg.njugadas[p];) {
            JugadaReciente j = reg.jugadas[p][i];
            if (reg.tic - j.tic < 900) {
                i++;
                continue;
            }
            // i stays where it is, because the next entry has just moved into this place.
            jugada_quitar_en(p, i);
            if (hechizo(j.carta)) espera_registro_activa(p, j.carta);
        }
    if (reg.equipo.carta && reg.tic - reg.equipo.tic >= 300) {
        Pendiente e = reg.equipo;
        reg.equipo = Pendiente{};
        espera_registro_activa(e.lado, e.carta);
    }
}

// Writes one line per settled change. If 8000 counts down to 7200 over many frames, each step
// restarts the wait; after 30 tics without change d is -800, and the line says 800 lost with 7200
// left.
void puntos_de_vida(const int32_t lp[2]) {
    for (int p = 0; p < 2; p++) {
        if (lp[p] != reg.lp_asentado[p]) {
            reg.lp_asentado[p] = lp[p];
            reg.lp_tic[p] = reg.tic;
        }
        if (reg.lp_asentado[p] == reg.lp_dicho[p] || reg.tic - reg.lp_tic[p] < 30) continue;
        // d keeps the real difference, while the amount left is never shown below 0.
        int32_t nuevo = reg.lp_asentado[p], d = nuevo - reg.lp_dicho[p], queda = nuevo < 0 ? 0 : nuevo;
        const char *lado = espera_nombre_lado(p);
        if (d < 0)
            espera_registro_agregar((uint32_t)p + 1, 0, tr("%s pierde %d LP (le quedan %d)", "%s loses %d LP (%d left)"), lado,
                                    -d, queda);
        else
            espera_registro_agregar((uint32_t)p + 1, 0, tr("%s gana %d LP (%d)", "%s gains %d LP (%d)"), lado, d, queda);
        reg.lp_dicho[p] = nuevo;
        // Said once per log, for the side opposite the one that reached zero.
        if (!reg.ganador_dicho && queda == 0) {
            reg.ganador_dicho = true;
            espera_registro_agregar(4, 0, tr("¡%s gana el duelo!", "%s wins the duel!"), espera_nombre_lado(1 - p));
        }
    }
}

}  // namespace

// Starts a new log with the tic back at 0. Names and own side are carried over, so they may be set
// before clearing.
void espera_registro_limpiar(void) {
    char nombres[2][40];
    memcpy(nombres, reg.nombres, sizeof nombres);
    int32_t lado = reg.lado_propio;
    reg = RegistroDuelo{};
    memcpy(reg.nombres, nombres, sizeof nombres);
    reg.lado_propio = lado;
}

void espera_registro_lado(int lado) { reg.lado_propio = lado & 1; }

// A null name becomes empty, which makes the spectator view fall back to "Player 1" or "Player 2";
// names longer than 39 bytes are cut.
void espera_registro_nombres(const char *nombre1, const char *nombre2) {
    snprintf(reg.nombres[0], sizeof reg.nombres[0], "%s", nombre1 ? nombre1 : "");
    snprintf(reg.nombres[1], sizeof reg.nombres[1], "%s", nombre2 ? nombre2 : "");
}

const char *espera_nombre_lado(int32_t lado) {
    // One buffer per side, so both sides can be named in one sentence.
    static char jugador[2][24];
    lado &= 1;
    if (espera.espectador) {
        if (reg.nombres[lado][0]) return reg.nombres[lado];
        snprintf(jugador[lado], sizeof jugador[lado], tr("Jugador %d", "Player %d"), lado + 1);
        return jugador[lado];
    }
    if (lado == reg.lado_propio) return tr("Tú", "You");
    return tr("Rival", "Opponent");
}

// tipo is the side plus one for what a side does, 3 for duel and turn starts, 4 for the winner and
// 0 for the end of a turn. Pass carta 0 when the card is hidden or there is none: a positive
// number becomes the last card and can start the reveal. Text that does not fit in the line is
// cut.
void espera_registro_agregar(uint32_t tipo, int32_t carta, const char *formato, ...) {
    LineaRegistro &l = reg.lineas[reg.cantidad % REGISTRO_LINEAS];
    va_list a;
    va_start(a, formato);
    vsnprintf(l.texto, sizeof l.texto, formato, a);
    va_end(a);
    l.tipo = tipo;
    l.tic = reg.tic;
    reg.cantidad++;
    if (carta > 0) reg.ultima_carta = carta;
    if (registro_nivel >= 2) registro_escribir(2, espera.espectador ? ETIQUETA_ESPECTADOR : ETIQUETA_JUGADOR, "%s", l.texto);
    // The rival's tipo is 2 when the own side is 0, and 1 when it is 1. The reveal also needs a
    // player's view, an active wait view and a card that is a spell or trap.
    if (!espera.espectador && carta >= 1 && tipo == (uint32_t)(2 - reg.lado_propio) && espera.estado != 0 &&
        hechizo(carta)) {
        CeldaEspera c{};
        c.carta = (uint32_t)carta;
        espera_animacion_agregar(3, -1, c, 0);
    }
}

// Arrival, turning face-up, resolution and ageing can all report the same activation, so a repeat
// of the last card within 300 tics is dropped. A zero activada_tic means that nothing has been
// announced yet.
void espera_registro_activa(int32_t lado, int32_t carta) {
    if (carta == reg.activada && reg.activada_tic && reg.tic - reg.activada_tic < 300) return;
    reg.activada = carta;
    reg.activada_tic = reg.tic;
    espera_registro_agregar((uint32_t)(lado & 1) + 1, carta, tr("%s activa %s", "%s activates %s"),
                            espera_nombre_lado(lado), nombre_carta(carta));
}

// Call once per view frame; every wait in this log is measured in these calls.
void espera_registro_cuadro(void) {
    if (!espera_cpu()) return;
    reg.tic++;
    int fase = espera_fase();
    int32_t lado_turno = bus_leer8(espera_cpu(), ESPERA_TURNO) & 1;
    // Runs even before the duel has started, and takes the new phase as an argument because
    // reg.fase still holds the previous one.
    marcas(fase);
    int32_t manos[2][5], lp[2] = {leer_lp(0), leer_lp(1)};
    leer_mano(0, manos[0]);
    leer_mano(1, manos[1]);
    if (!reg.iniciado) {
        // Nothing is logged until the phase is within 2 to 10 and both sides have life points;
        // before that, the memory need not describe a running duel.
        if (fase < 2 || fase > 10 || lp[0] < 1 || lp[1] < 1) return;
        reg.fase = fase;
        // The first reading becomes the reference without lines, so cards already on the field are
        // not reported as arriving.
        for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) reg.casillas[s] = leer_casilla(s);
        memcpy(reg.mano, manos, sizeof manos);
        for (int p = 0; p < 2; p++) reg.lp_dicho[p] = reg.lp_asentado[p] = lp[p], reg.lp_tic[p] = reg.tic;
        reg.lado_turno = lado_turno;
        reg.turno = 1;
        reg.iniciado = true;
        espera_registro_agregar(3, 0, tr("Empieza el duelo: %s contra %s", "The duel begins: %s vs %s"),
                                espera_nombre_lado(0), espera_nombre_lado(1));
        espera_registro_agregar(3, 0, tr("Turno 1: %s", "Turn 1: %s"), espera_nombre_lado(lado_turno));
        return;
    }
    // reg.fase is still the phase of the last frame, so this fires once on entering phase 10.
    if (fase != reg.fase && fase == 10) espera_registro_agregar(0, 0, "%s", tr("Fin del turno", "End of turn"));
    if (fase != FASE_ACCION) reg.ataque_dicho = false;
    // Set before the slots are compared, since leer_casilla and the departure check both depend on
    // it.
    reg.fase = fase;
    if (fase == FASE_FUSION) reg.fin_ventana_equipo = reg.tic + 90;
    if (fase == FASE_ACCION) reg.ultimo_combate = reg.tic, reg.hubo_combate = true;
    // Plays still unexplained belong to the turn that ended, so their lines go out before the new
    // turn's heading.
    if (lado_turno != reg.lado_turno) {
        jugadas_vaciar_con_lineas(0);
        jugadas_vaciar_con_lineas(1);
        reg.turno++;
        reg.lado_turno = lado_turno;
        espera_registro_agregar(3, 0, tr("Turno %d: %s", "Turn %d: %s"), reg.turno, espera_nombre_lado(lado_turno));
    }
    for (int p = 0; p < 2; p++) {
        // The hands are compared regardless of position, and each new card can match one old card.
        // An old hand of 7, 7, 3 against 7, 3 matches one 7 and the 3, so exactly one 7 counts as
        // played.
        bool usada[5] = {};
        for (int i = 0; i < 5; i++) {
            if (!reg.mano[p][i]) continue;
            bool hallada = false;
            for (int j = 0; j < 5 && !hallada; j++)
                if (!usada[j] && manos[p][j] == reg.mano[p][i]) usada[j] = hallada = true;
            if (!hallada) jugada_agregar(p, reg.mano[p][i]);
        }
        // A card that appears in the hand while listed as played is taken as having come back, so
        // its play is withdrawn.
        for (int j = 0; j < 5; j++)
            if (manos[p][j] && !usada[j])
                for (int i = 0; i < reg.njugadas[p]; i++)
                    if (reg.jugadas[p][i].carta == manos[p][j]) {
                        jugada_quitar_en(p, i);
                        break;
                    }
        memcpy(reg.mano[p], manos[p], sizeof manos[p]);
    }
    // One line per battle phase. It is tried on each frame until an attacker is marked, as the
    // marks may come some frames after the phase begins.
    if (fase == FASE_ACCION && !reg.ataque_dicho) {
        int atacante = -1, objetivo = -1;
        // The monster slots of a side are 5 to 9 within its 15, so side 1 is searched from 24 down
        // to 20.
        for (int r = 9; r >= 5 && atacante < 0; r--)
            if (reg.en_combate[15 * lado_turno + r]) atacante = 15 * lado_turno + r;
        for (int r = 9; r >= 5 && objetivo < 0; r--)
            if (reg.en_combate[15 * (1 - lado_turno) + r]) objetivo = 15 * (1 - lado_turno) + r;
        if (atacante >= 0) {
            int32_t a = espera_leer16(duelo_dir_casilla(atacante) + 0x0C);
            const char *lado = espera_nombre_lado(lado_turno);
            // No marked slot on the other side means a direct attack.
            if (objetivo < 0)
                espera_registro_agregar((uint32_t)lado_turno + 1, a,
                                        tr("%s ataca directamente con %s", "%s attacks directly with %s"), lado,
                                        nombre_carta(a));
            else
                espera_registro_agregar((uint32_t)lado_turno + 1, a, tr("%s ataca a %s con %s", "%s attacks %s with %s"),
                                        lado, nombre_carta(espera_leer16(duelo_dir_casilla(objetivo) + 0x0C)),
                                        nombre_carta(a));
            reg.ataque_dicho = true;
        }
    }
    // The hands must have been compared by now, because arrivals take their materials from the
    // list of plays filled above.
    comparar_casillas(lado_turno);
    salidas_explicar();
    resolucion(lado_turno);
    // When a side first reaches zero, the remaining plays are written at once. The winner's line
    // needs 30 steady tics, so it comes after them.
    if (!reg.fin_visto && (lp[0] < 1 || lp[1] < 1)) {
        reg.fin_visto = true;
        jugadas_vaciar_con_lineas(0);
        jugadas_vaciar_con_lineas(1);
    }
    envejecer();
    puntos_de_vida(lp);
}

const LineaRegistro *espera_registro_linea(uint32_t n) {
    if (n >= reg.cantidad || reg.cantidad - n > REGISTRO_LINEAS) return nullptr;
    return &reg.lineas[n % REGISTRO_LINEAS];
}
uint32_t espera_registro_cantidad(void) { return reg.cantidad; }
int32_t espera_registro_ultima_carta(void) { return reg.ultima_carta; }
uint32_t espera_registro_tic(void) { return reg.tic; }
// Pending entries and stored lines keep the tics they were given, so moving the clock changes the
// age of all of them.
void espera_registro_tic_poner(uint32_t tic) { reg.tic = tic; }
