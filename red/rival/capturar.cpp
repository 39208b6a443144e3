// The local player's moves captured as lines: side 0 of the duel watched every frame,
// what changed turned into plays, spells, positions, the move to the field and the
// end of the turn; attacks through the `atacar` event, equips from the equip code.
// Cards that reach the field by the searcher, by a choice menu or by an effect are
// left out: the other PC makes them itself or receives them as choices.
#include <cstring>
#include <initializer_list>

#include "campo/cartas.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "red/interno.h"
#include "red/mods_red.h"
#include "red/rival/rival.h"

static const char ETIQUETA[] = "rival";

ConsultasEfectos rival_efectos = {efectos_invocada_por_busca, efectos_elegida_menu_propio, efectos_busca_campana_menu,
                                  efectos_ultima_busca, efectos_menu_remoto_lado};

// Recording alone is enough to produce lines, even without a url; with a url but no recording, a
// spectator produces none.
static bool producir(void) { return rival.grabacion || (rival.url[0] && !rival.espectador); }
static uint32_t carta_en(CpuContexto *ctx, int s) { return bus_leer16(ctx, duelo_dir_casilla(s) + 0x0C); }
static uint32_t banderas_en(CpuContexto *ctx, int s) { return bus_leer16(ctx, duelo_dir_casilla(s) + 0x16); }
// An empty square counts as 0 here even if its old card number can still be read. magias() and the
// hand searches use carta_en() directly because they look for cards that have just left their
// square.
static uint16_t visible(CpuContexto *ctx, int s) { return casilla_ocupada(ctx, s) ? (uint16_t)carta_en(ctx, s) : 0; }

void rival_captura_reiniciar(void) {
    rival.captura = CapturaRival{};
    rival.baraja_grabada = 0;
}

// ---- Cards that reached my field ----

void rival_grabar_mano(CpuContexto *ctx, int s) {
    CapturaRival &c = rival.captura;
    uint32_t carta = carta_en(ctx, s);
    SeleccionMano &sel = c.seleccion;
    if (rival_efectos.por_busca(s)) {
        REG(2, "grabar: la carta %u llegó a tu casilla %d por el Buscador (no se manda)", carta, s);
        return;
    }
    const char *por_menu = rival_efectos.menu_propio(s) ? "grabar: la carta %u llegó a tu casilla %d por mi menú (viaja como elección, no como jugada)"
                           : rival_efectos.busca_menu() ? "grabar: la carta %u bajó a tu casilla %d desde el menú del Buscador (viaja como elección, no como jugada)"
                                                        : nullptr;
    // The selection is dropped without a line. mano_capturada stays set until all order numbers
    // return to zero, so mi_turno() does not build a new selection from the ones still in memory.
    if (por_menu) {
        REG(2, por_menu, carta, s);
        c.mano_capturada = 1;
        sel.valida = 0;
        return;
    }
    int elegidas = 0;
    bool de_mano = false;
    for (int k = 0; k < 5; k++) {
        if (sel.valida && sel.orden[k]) {
            elegidas++;
            de_mano |= sel.carta[k] == carta;
        }
        de_mano |= (casilla_ocupada(ctx, k) && carta_en(ctx, k) == carta) || c.carta[k] == carta;
    }
    // A card whose number is in neither the selection nor the hand still counts as a hand play
    // when two or more cards were selected. For example, positions 1 and 3 holding cards 12 and 30
    // may land as card 400: de_mano is false, elegidas is 2, and the play is sent.
    if (!de_mano && !(sel.valida && elegidas >= 2)) {
        REG(2, "grabar: la carta %u llegó a tu casilla %d por un efecto (no se manda)", carta, s);
        return;
    }
    int posiciones[5], n = 0;
    if (sel.valida) {
        for (int k = 0; k < 5; k++)
            if (sel.orden[k]) {
                // Insertion sort over the selected positions. Order numbers 0,2,0,1,2 give 1, then
                // 3,1, then 3,1,4: position 4 stays behind position 1 because an equal number does
                // not move it forward.
                int i = n++;  // by order number, equal ones by position
                for (; i > 0 && sel.orden[posiciones[i - 1]] > sel.orden[k]; i--) posiciones[i] = posiciones[i - 1];
                posiciones[i] = k;
            }
    } else {
        // With no selection, a single position is taken: the first whose card matches now or
        // matched in the previous frame, when the card may still have been in the hand.
        for (int k = 0; k < 5 && !n; k++)
            if ((casilla_ocupada(ctx, k) && carta_en(ctx, k) == carta) || c.carta[k] == carta) posiciones[n++] = k;
    }
    if (!n) {
        REG(1, "grabar: no sé qué cartas de la mano bajaron a la casilla %d", s);
        return;
    }
    char pos[32] = "", cartas[48] = "";
    size_t lp = 0, lc = 0;
    for (int i = 0; i < n; i++) {
        uint32_t id = sel.valida ? sel.carta[posiciones[i]] : carta_en(ctx, posiciones[i]);
        int k = snprintf(pos + lp, sizeof pos - lp, "%s%d", i ? "," : "", posiciones[i]);
        // snprintf returns the length it wanted, so the offset advances only when the piece
        // fitted, and the final zero cuts off anything partial. Five positions need 9 characters
        // and five 16-bit card numbers at most 29, so both buffers have room.
        if (k > 0 && lp + (size_t)k < sizeof pos) lp += (size_t)k;
        k = snprintf(cartas + lc, sizeof cartas - lc, "%s%u", i ? "," : "", id);
        if (k > 0 && lc + (size_t)k < sizeof cartas) lc += (size_t)k;
    }
    pos[lp] = cartas[lc] = 0;
    uint32_t b = banderas_en(ctx, s);
    // The line carries the hand positions, the destination, flag bits 12 and 9, and the card
    // numbers. Destinations count from 1: square 5 is sent as 1 and square 10 as 6.
    rival_mandar_linea("M %s %d %d %d %s", pos, s - 4, (int)(b >> 12 & 1), (int)(b >> 9 & 1), cartas);
    REG(2, "grabar: jugada de mano a la casilla %d (carta %u)", s - 4, carta);
    if (s < CASILLA_MAGIAS) {
        int z = s - CASILLA_MONSTRUOS;
        // The M line opens a fresh position record for this monster: nothing pending, and bit 11
        // as the position already known. en_campo keeps the same bit so that mi_turno() can follow
        // the C line with a P line.
        c.pendiente[z] = -1;
        c.en_campo[z] = c.mandada[z] = (uint8_t)(b >> 11 & 1);
    }
    c.mano_capturada = 1;
    sel.valida = 0;
}

// ---- Per frame ----

static void mi_turno(CpuContexto *ctx, uint32_t fase) {
    CapturaRival &c = rival.captura;
    SeleccionMano &sel = c.seleccion;
    uint8_t orden[5];
    bool alguno = false;
    for (int k = 0; k < 5; k++) alguno |= (orden[k] = (uint8_t)bus_leer8(ctx, SELECCION_MANO + 12u * (uint32_t)k)) != 0;
    // The order numbers can outlast the play they belonged to. mano_capturada blocks them until a
    // frame in which all five are zero, after which a new selection may begin.
    if (!alguno) c.mano_capturada = 0;
    else if (!c.mano_capturada) {
        for (int k = 0; k < 5; k++) {
            if (!orden[k]) sel.carta[k] = 0;
            else if (!sel.valida || !sel.orden[k] || !sel.carta[k]) sel.carta[k] = (uint16_t)carta_en(ctx, k);
            sel.orden[k] = orden[k];
        }
        sel.valida = 1;
    }
    int bajo = (int)(fase & 0xFF);
    // Phase 5 must match in full while the others compare only the low byte: 0x0105 does not count
    // as placing, but 0x0104 does.
    bool colocando = bajo == 4 || bajo == 6 || bajo == 7 || bajo == 8 || fase == 5;
    for (int s = CASILLA_MONSTRUOS; s < CASILLA_MAGIAS + ZONAS_POR_FILA; s++) {
        uint16_t carta = visible(ctx, s);
        if (carta && carta != c.carta[s] && colocando) rival_grabar_mano(ctx, s);
        else if (s < CASILLA_MAGIAS && ((banderas_en(ctx, s) ^ c.banderas[s]) & BANDERA_DEFENSA)) {
            int z = s - CASILLA_MONSTRUOS, d = banderas_en(ctx, s) & BANDERA_DEFENSA ? 1 : 0;
            // Only the latest position is kept. A monster turned to defence and back to attack in
            // one turn ends with 0 pending, which equals a mandada of 0, so no P line is sent.
            c.pendiente[z] = (int8_t)d;
            REG(2, "grabar: tu casilla %d pasa a %s (se manda la final al terminar el turno)", z, d ? "defensa" : "ataque");
        }
    }
    if (bajo > 3) c.llego_campo = 1;
    // C waits until the searcher's menu has closed and goes out once per turn. The monsters laid
    // with bit 11 set are then announced as P lines with value 1, the same value used for defence.
    if (fase == (FASE_ESPERA | FASE_CAMPO) && !c.c_mandada && !rival_efectos.busca_menu()) {
        rival_mandar_linea("C");
        c.c_mandada = 1;
        for (int z = 0; z < 5; z++)
            if (c.en_campo[z]) rival_mandar_linea("P %d 1", z), c.en_campo[z] = 0;
    }
    if (bajo == FASE_ROBAR) {
        memset(c.magia_mano, 0, sizeof c.magia_mano);
        memset(c.en_campo, 0, sizeof c.en_campo);
        c.c_mandada = 0;
    }
}

// Detects an activation when the current spell number changes while the choice menu global is set.
// It runs in both turns to keep the face-down sightings up to date, but sends lines only in mine.
static void magias(CpuContexto *ctx, int turno, uint32_t fase) {
    CapturaRival &c = rival.captura;
    uint16_t magia = duelo_global(ctx, GLOBAL_MENU_ELECCION) ? (uint16_t)duelo_global(ctx, GLOBAL_MAGIA_EN_CURSO) : 0;
    for (int z = 0; z < 5; z++) {
        int s = CASILLA_MAGIAS + z;
        if (!c.corriendo || c.lado_previo < 0) c.cuadro_boca_abajo[z] = 0;
        else if (casilla_ocupada(ctx, s)) {
            c.v_mandada[z] = 0;
            if (banderas_en(ctx, s) & BANDERA_BOCA_ABAJO) c.cuadro_boca_abajo[z] = mods_cuadro_contador;
        }
    }
    DatosCarta d;
    if (turno == 0 && magia && magia != c.ultima_magia && carta_datos(&d, magia)->tipo != 23) {
        bool hallada = false;
        for (int z = 0; z < 5 && !hallada; z++) {
            int s = CASILLA_MAGIAS + z;
            uint64_t visto = c.cuadro_boca_abajo[z];
            // The spell came from this square if its number is still readable there, the square is
            // now empty, and it was seen face down at most 900 frames ago. A sighting at frame
            // 5000 is accepted up to frame 5900.
            if (carta_en(ctx, s) != magia || casilla_ocupada(ctx, s) || !visto || mods_cuadro_contador - visto > 900) continue;
            // v_mandada prevents a second V for the same card until the square is occupied again;
            // the activation still counts as found, so the hand is not searched.
            if (!c.v_mandada[z]) rival_mandar_linea("V %d", z), c.v_mandada[z] = 1;
            hallada = true;
        }
        int bajo = (int)(fase & 0xFF);
        if (!hallada && (bajo == 4 || bajo == 6 || bajo == 7)) {
            int repetida = -1;
            for (int k = 0; k < 5 && !hallada; k++) {
                if (carta_en(ctx, k) != magia || casilla_ocupada(ctx, k)) continue;
                // Positions already sent this turn are skipped, so a second copy of the same spell
                // is credited to its own position. If the only match was already sent, it counts
                // as found and no line is repeated.
                if (c.magia_mano[k]) {
                    if (repetida < 0) repetida = k;
                    continue;
                }
                rival_mandar_linea("M %d 0 0 0 %u", k, magia);
                c.magia_mano[k] = 1;
                hallada = true;
            }
            hallada |= repetida >= 0;
        }
        char mano[80], campo[80];
        size_t nm = 0, nc = 0;
        for (int k = 0; k < 5; k++) {
            // Each entry takes at most 10 characters, such as 65535/FFFF, plus a space: 54 in
            // total, within the 80 bytes. The unchecked additions to nm and nc rely on that.
            nm += (size_t)snprintf(mano + nm, sizeof mano - nm, "%s%u/%04X", k ? " " : "", carta_en(ctx, k), banderas_en(ctx, k));
            nc += (size_t)snprintf(campo + nc, sizeof campo - nc, "%s%u/%04X", k ? " " : "", carta_en(ctx, 10 + k),
                                   banderas_en(ctx, 10 + k));
        }
        if (hallada) REG(2, "grabar: magia %u activada%s (fase %04X · mano %s · M/T %s)", magia, "", fase, mano, campo);
        else
            REG(1, "grabar: magia %u activada%s (fase %04X · mano %s · M/T %s)", magia,
                " (no salió de mi mano ni de mi campo: un efecto o la máquina; no se manda)", fase, mano, campo);
    }
    // Updated even when nothing was sent. It returns to 0 when the menu global clears, which lets
    // the same card number be detected again later.
    c.ultima_magia = magia;
}

// Call it once per frame. mi_turno() and magias() compare the game with the copies in c, so the
// copies must be refreshed last; doing it earlier would hide each change.
void rival_capturar(CpuContexto *ctx) {
    CapturaRival &c = rival.captura;
    if (!c.corriendo) {
        c.corriendo = 1;
        c.seleccion.valida = 0;
        // The first frame only takes a snapshot, so cards already on the table are not mistaken
        // for new plays.
        for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) c.carta[s] = visible(ctx, s), c.banderas[s] = (uint16_t)banderas_en(ctx, s);
    }
    int turno = duelo_turno(ctx);
    uint32_t fase = duelo_fase_completa(ctx) & 0xFFFF;
    if (turno == 0) mi_turno(ctx, fase);
    magias(ctx, turno, fase);
    // When the turn passes from me to the rival, the final positions go out before F. llego_campo
    // requires that my turn got past phase 3, so a change of side without that sends nothing.
    if (c.lado_previo == 0 && turno == 1 && c.llego_campo) {
        for (int z = 0; z < 5; z++) {
            if (c.pendiente[z] < 0) continue;
            if ((uint8_t)c.pendiente[z] != c.mandada[z]) {
                rival_mandar_linea("P %d %d", z, c.pendiente[z]);
                c.mandada[z] = (uint8_t)c.pendiente[z];
            }
            c.pendiente[z] = -1;
        }
        rival_mandar_linea("F");
        c.seleccion.valida = 0;
        c.llego_campo = 0;
    }
    c.lado_previo = turno;
    for (int z = 0; z < 5; z++) {
        int s = CASILLA_MONSTRUOS + z;
        uint16_t carta = (uint16_t)carta_en(ctx, s);
        uint32_t b = banderas_en(ctx, s);
        if (casilla_ocupada(ctx, s) && carta) {
            // A different card on the square starts a new position record, dropping what was
            // pending for the previous one. A card that merely stops being present is still
            // followed while it keeps its face-up flag and number, or during the action phase.
            if (carta != c.seguida[z]) {
                c.seguida[z] = carta;
                c.pendiente[z] = -1;
                c.mandada[z] = (uint8_t)(b >> 11 & 1);
            }
        } else if (!((b & BANDERA_BOCA_ARRIBA) && carta == c.seguida[z]) && (fase & 0xFF) != FASE_ACCION)
            c.seguida[z] = 0;
    }
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        uint16_t carta = (uint16_t)carta_en(ctx, s), b = (uint16_t)banderas_en(ctx, s);
        // A card hidden for a moment (bit 10 kept) is still the one seen there.
        bool retenida = s % CASILLAS_POR_LADO >= CASILLA_MONSTRUOS && !(b & BANDERA_PRESENTE) && (b & BANDERA_BOCA_ARRIBA) &&
                        carta && carta == c.carta[s] && c.edad[s] < 300;
        // While a card is held like this, its copied number and flags stay frozen, so its return
        // is neither a new play nor a position change. After 300 consecutive frames it is treated
        // as gone.
        c.edad[s] = retenida ? (uint16_t)(c.edad[s] + 1) : 0;
        if (casilla_ocupada(ctx, s)) c.carta[s] = carta;
        else if (!retenida) c.carta[s] = 0;
        if (!retenida) c.banderas[s] = b;
    }
}

// ---- Attacks and equips ----

void rival_grabar_ataque(uint32_t, EventoDatos *datos, void *) {
    CpuContexto *ctx = mods_contexto;
    if (!ctx || !datos) return;
    uint32_t p = bus_leer32(ctx, DUELO_OBJETO_ATACADO);
    // The whole read lies in RAM, not only the pointer.
    int objetivo = p >= OBJETO_MINIMO && p + OBJETO_CASILLA <= OBJETO_MAXIMO ? (int)bus_leer8(ctx, p + OBJETO_CASILLA) : -1;
    if (rival.traza)
        REG(2, "traza: ataque desde la casilla %d (carta %d) a la casilla %d", datos->zona, datos->carta, objetivo);
    // The trace above covers attacks by either side; from here on only my monsters, squares 5 to 9
    // in my own turn, produce a line.
    if (!producir() || duelo_turno(ctx) != 0 || datos->zona < 5 || datos->zona > 9) return;
    // Squares 20 to 24 are the rival's monsters and become 0 to 4; any other target is sent as -1.
    // Square 7 attacking square 22 gives "A 2 2".
    int z = datos->zona - 5, t = objetivo >= 20 && objetivo <= 24 ? objetivo - 20 : -1;
    rival_mandar_linea("A %d %d", z, t);
    // After an attack, the position on record is attack (0). If the monster is later turned to
    // defence, the pending 1 differs from it and P is sent at the end of the turn.
    rival.captura.pendiente[z] = -1;
    rival.captura.mandada[z] = 0;
    REG(2, "grabar: ataque desde tu casilla %d a %d", z, t);
}

// Looks for the equip card in the hand first, giving an M line aimed at the monster's square, and
// then in my spell and trap row, giving a Q line with both columns counted from 0. If it is in
// neither, nothing is sent.
void rival_grabar_equipo(CpuContexto *ctx, int32_t carta, int32_t s) {
    CapturaRival &c = rival.captura;
    if (!ctx || !producir() || !c.corriendo || duelo_turno(ctx) != 0 || s < 5 || s > 9 || !bus_leer32(ctx, duelo_dir_casilla(s)))
        return;
    int k = -1;
    if (c.seleccion.valida) {
        for (int i = 0; i < 5 && k < 0; i++)
            if (c.seleccion.orden[i] && c.seleccion.carta[i] == (uint32_t)carta) k = i;
    } else {
        for (int i = 0; i < 5 && k < 0; i++)
            if (c.carta[i] == (uint32_t)carta || (casilla_ocupada(ctx, i) && carta_en(ctx, i) == (uint32_t)carta)) k = i;
    }
    if (k >= 0) {
        rival_mandar_linea("M %d %d 0 0 %d", k, s - 4, carta);
        REG(2, "grabar: equipo %d de la mano %d al monstruo de la casilla %d", carta, k, s - 5);
        c.seleccion.valida = 0;
        c.mano_capturada = 1;
        return;
    }
    for (int col = CASILLA_MAGIAS; col < CASILLA_MAGIAS + ZONAS_POR_FILA; col++)
        if (carta_en(ctx, col) == (uint32_t)carta && (c.banderas[col] & BANDERA_PRESENTE)) {
            rival_mandar_linea("Q %d %d", col - CASILLA_MAGIAS, s - 5);
            REG(2, "grabar: equipo %d de mi columna %d al monstruo de la casilla %d", carta, col - CASILLA_MAGIAS, s - 5);
            return;
        }
    REG(1, "grabar: equipo %d sin carta en la mano ni en el campo (no se manda)", carta);
}
