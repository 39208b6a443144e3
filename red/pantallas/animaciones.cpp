// The wait view's animations of the rival's actions, drawn over the clean copy of the
// static picture: a card appears, a destroyed card bursts, an ATK/DEF change floats
// up, a spell or trap is revealed big, an attack moves the attacker toward its target
// with the guardian-star duel and an impact, and an LP loss flashes its plate.
// They come from comparing the field with the previous frame and from the battle
// scene's marks, and never change the game: the battle forecast only paces the
// picture. Times are view frames.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "red/mods_red.h"
#include "red/pantallas/espera_interno.h"

namespace {

// Turns changes on the field into short timed animations and draws them, with espera.cuadro as the
// clock. espera_animaciones_abrir takes a first snapshot of the slots; after that
// espera_campo_diferencias compares the slots with foto and adds records to registros, while
// espera_combate follows a single attack in ataque. espera_dibujar_animaciones draws what is still
// alive and changes none of these three. Record types index the durations here: 0 a destroyed
// card, 1 a card appearing, 2 a bonus change, 3 a reveal.
constexpr uint32_t DURACION[4] = {36, 16, 64, 92};
constexpr uint32_t BANDERAS_ATACANTE = 0x8009B178u, BANDERAS_DEFENSOR = 0x8009B17Au;
constexpr uint32_t BONO_ATACANTE = 0x8009B170u, BONO_DEFENSOR = 0x8009B172u;
constexpr uint32_t BONO_ESTRELLA = 0x8002CBD0u;
constexpr uint32_t REGLA_ESTRELLAS = 0x8002CB80u, REGLA_SIN_PARCHE = 0x2484FFF9u, TABLA_ESTRELLAS = 0x801CF228u;
constexpr float PANEL_CX = 80.27907f, PANEL_CY = 85;

// carta 0 marks an empty slot. bono can lag behind the field on purpose; espera_campo_diferencias
// decides when.
struct Instantanea {
    int32_t carta;
    uint32_t banderas;
    int32_t atk, def, bono;
};
// atacante stays set after activa goes false, until the phase ends; that keeps the same battle
// from starting a second animation. objetivo is -1 when no slot on the other side is marked, and
// is then drawn as a direct attack.
struct Ataque {
    bool activa, resuelta;
    int32_t atacante, objetivo;
    uint32_t inicio;
    int32_t estrellas[2], bonos[2];
};

AnimacionEspera registros[ANIMACIONES_ESPERA];
Instantanea foto[DUELO_CANTIDAD_CASILLAS];
Ataque ataque = {false, false, -1, -1, 0, {0, 0}, {0, 0}};

// Eases from 0 to 1 with a slow start and end: 0.25 gives 0.156, 0.5 gives 0.5. Input outside 0 to
// 1 is clamped.
float suave(float t) { return t <= 0 ? 0 : t >= 1 ? 1 : (3 - 2 * t) * t * t; }

uint32_t edad(const AnimacionEspera &r) { return espera.cuadro - r.inicio; }
bool viva(const AnimacionEspera &r) { return r.carta && r.tipo >= 0 && r.tipo <= 3 && edad(r) < DURACION[r.tipo]; }

CeldaEspera celda_de(const AnimacionEspera &r) {
    CeldaEspera c{};
    c.carta = (uint32_t)r.carta;
    c.banderas = r.banderas;
    c.atk = r.atk, c.def = r.def;
    c.casilla = r.casilla;
    return c;
}

bool propia(int32_t s) { return duelo_lado_casilla(s) == (espera.lado_propio & 1); }

// Returns 0 for a slot without a valid card, which espera_estrella_vence treats as no match.
int32_t estrella_de(int32_t casilla, uint32_t banderas_global) {
    int32_t c = espera_leer16(duelo_dir_casilla(casilla) + 0x0C);
    if (!espera_carta_valida(c)) return 0;
    DatosCarta d;
    carta_datos(&d, c);
    return (espera_leer16(banderas_global) & BANDERA_GUARDIAN2) ? d.guardian2 : d.guardian1;
}

// Looks at places 9 down to 5 of the side's 15 slots, so place 7 of side 1 is slot 22. A result of
// -1 means nothing is marked.
int32_t marcada_mas_alta(int lado) {
    for (int r = 9; r >= 5; r--)
        if (espera.en_combate[15 * lado + r]) return 15 * lado + r;
    return -1;
}

// Forecasts the result so that espera.destruida can be marked at the moment of impact. Each side
// adds its base value, two signed bonuses from game memory and its star bonus. With 1500 plus a
// star bonus of 500 against 2000, both cards are marked if the target is in attack position; in
// defence neither is, because defence must be exceeded, and the attacker is never marked there.
void pronostico(void) {
    int32_t a = ataque.atacante, o = ataque.objetivo;
    if (o < 0 || espera_celda_casilla(a, false).vacia || espera_celda_casilla(o, true).vacia) return;
    uint32_t da = duelo_dir_casilla(a), dobj = duelo_dir_casilla(o);
    int32_t poder = (int32_t)espera_leer16(da + 0x0E) + (int16_t)espera_leer16(da + 0x14) +
                    (int16_t)espera_leer16(BONO_ATACANTE) + ataque.bonos[0];
    bool defensa = espera_leer16(dobj + 0x16) & BANDERA_DEFENSA;
    int32_t fuerza = (int32_t)espera_leer16(dobj + (defensa ? 0x10 : 0x0E)) + (int16_t)espera_leer16(dobj + 0x14) +
                     (int16_t)espera_leer16(BONO_DEFENSOR) + ataque.bonos[1];
    if (defensa) {
        if (poder > fuerza) espera.destruida[o] = 1;
    } else {
        if (poder <= fuerza) espera.destruida[a] = 1;
        if (poder >= fuerza) espera.destruida[o] = 1;
    }
}

// Timeline in frames: the star badges show from 18 to 94, the card moves out from 45 to 75 and is
// back at 97, and the impact grows from 75 to 86. Frames 75 and 97 match the limits in
// espera_combate.
void dibujar_ataque(IdImagenHd l) {
    int32_t t = (int32_t)(espera.cuadro - ataque.inicio);
    float ax = 0, ay = 0, tx = 0, ty = 0;
    if (espera_posicion_casilla(ataque.atacante, &ax, &ay) < 0) return;
    // Without a target the card heads for the other half of the picture in its own column: from
    // the top half to y = 130.92, from the bottom half to 39.08.
    if (ataque.objetivo < 0 || espera_posicion_casilla(ataque.objetivo, &tx, &ty) < 0) {
        tx = ax;
        ty = (ay < 85 ? 0.78f : 0.22f) * 164 + 3;
    }
    CeldaEspera ca = espera_celda_casilla(ataque.atacante, propia(ataque.atacante));
    // suave clamps the frames before 45 to 0. At frame 60 the card is halfway out, at 86 halfway
    // back.
    float p = t < 75 ? suave((float)(t - 45) / 30) : 1 - suave((float)(t - 75) / 22);
    float dx = tx - ax, dy = ty - ay;
    float f = std::sqrt(dx * dx + dy * dy) < 1 ? 1.0f : 0.78f;
    if (!ca.vacia) {
        CeldaEspera derecha = ca;
        derecha.banderas &= ~(uint32_t)BANDERA_DEFENSA;
        espera_dibujar_carta_en(l, derecha, ax + dx * p * f, ay + dy * p * f, 1 + 0.18f * p, 255, 256);
    }
    if (t >= 18 && t <= 94) {
        if (!ca.vacia) espera_insignia_estrella(l, ataque.estrellas[0], ataque.bonos[0], ax, ay, t);
        if (ataque.objetivo >= 0) espera_insignia_estrella(l, ataque.estrellas[1], ataque.bonos[1], tx, ty, t);
    }
    if (t >= 75 && t <= 86) {
        float g = (float)(t - 75) / 12, r = 16 * g + 10, alfa = 230 * (1 - g);
        lienzo_rectangulo(l, tx - r, ty - r, 2 * r, 2 * r, r, espera_con_alfa(0xffffff, alfa),
                          espera_con_alfa(0xfff2b0, alfa / 2));
        lienzo_estrella(l, tx, ty, 9 * g + 6, espera_con_alfa(0xffffff, alfa));
    }
}

void dibujar_destruida(IdImagenHd l, const AnimacionEspera &r, float cx, float cy, uint32_t a) {
    CeldaEspera c = celda_de(r);
    // Eight frames in place, then 28 of bursting: at frame 22 v is 0.5, so the card is at scale
    // 1.15 and half its alpha.
    if (a < 8) {
        espera_dibujar_carta_en(l, c, cx, cy, 1, 255, 256 + 40 * (int32_t)a);
        return;
    }
    float v = (float)(a - 8) / (float)(DURACION[0] - 8), alfa = 255 * (1 - v);
    espera_dibujar_carta_en(l, c, cx, cy, 1 + 0.3f * v, (int32_t)alfa, 560);
    static const float DIR[8][2] = {{1, 0}, {0.7f, 0.7f}, {0, 1}, {-0.7f, 0.7f}, {-1, 0}, {-0.7f, -0.7f}, {0, -1}, {0.7f, -0.7f}};
    float dist = 22 * v + 4, lado = 2.6f * (1 - v) + 0.6f;
    for (int i = 0; i < 8; i++) {
        float sx = i % 2 ? 0.8f : 1.1f, sy = i % 2 ? 1.1f : 0.8f;
        float x = cx + DIR[i][0] * dist * sx, y = cy + DIR[i][1] * dist * sy;
        lienzo_rectangulo(l, x - lado / 2, y - lado / 2, lado, lado, 0.4f, espera_con_alfa(0xfff0c0, alfa),
                          espera_con_alfa(0xff8a30, alfa));
    }
    float m = 20 * v + 6;
    lienzo_marco(l, cx - m, cy - m, 2 * m, 2 * m, 1.2f * (1 - v) + 0.3f, espera_con_alfa(0xffe2a0, alfa * 0.75f));
}

void dibujar_revelada(IdImagenHd l, const AnimacionEspera &r, uint32_t a) {
    // m fades everything together: in over 10 frames, out over the last 20. At frame 82 it is 0.5.
    float e = suave((float)a / 10), k = a + 20 >= DURACION[3] ? (float)(DURACION[3] - a) / 20 : 1, m = e * k;
    lienzo_rectangulo(l, 4, 3, 152.55814f, 164, 0, espera_con_alfa(0, 150 * m), espera_con_alfa(0, 150 * m));
    float cx = 0, cy = 0;
    if (r.casilla >= 0 && espera_posicion_casilla(r.casilla, &cx, &cy) >= 0)
        lienzo_marco(l, cx - 12.071428f, cy - 13.75f, 24.142857f, 27.5f, 1.2f, espera_con_alfa(0xffe9a0, 255 * m));
    float z = 0.85f + 0.15f * e, w = 80 * z, h = 75 * z;
    lienzo_rectangulo(l, PANEL_CX - w / 2 - 3, PANEL_CY - h / 2 - 3, w + 6, h + 6, 3, espera_con_alfa(0xf7d987, 255 * m),
                      espera_con_alfa(0x7a5a1e, 255 * m));
    int32_t iw = 0, ih = 0;
    if (const uint8_t *px = espera_arte_grande(r.carta, &iw, &ih))
        lienzo_dibujar_imagen(l, px, iw, ih, PANEL_CX - w / 2, PANEL_CY - h / 2, w, h, (int32_t)(255 * m), 256);
    bool en = espera.ingles;
    int32_t tipo = espera_tipo_carta(r.carta);
    const char *rotulo = tipo == 21 ? (en ? "TRAP" : "TRAMPA")
                         : tipo == 22 ? "RITUAL"
                         : tipo == 23 ? (en ? "EQUIP" : "EQUIPO")
                         : tipo == 20 ? (en ? "MAGIC" : "MAGIA")
                                      : (en ? "EFFECT" : "EFECTO");
    uint32_t color = tipo == 21 ? 0xff7ad8 : tipo == 22 ? 0x8aa8ff : tipo == 23 ? 0x7ae8ff : 0x7af08a;
    float ya = PANEL_CY - 37.5f * z - 14;
    texto_dibujar(l, PANEL_CX - texto_ancho(9, rotulo) / 2, ya, 9, color << 8 | 0xFF, (int32_t)(255 * m), rotulo);
    char nombre[96];
    int32_t letra = 0;
    if (!espera_carta_valida(r.carta) || carta_nombre(r.carta, nombre, (int32_t)sizeof nombre, &letra) != 0 || !nombre[0])
        snprintf(nombre, sizeof nombre, "#%d", r.carta);
    float nw = texto_ancho(8, nombre);
    if (nw > 144.55814f) nw = 144.55814f;
    texto_dibujar(l, PANEL_CX - nw / 2, PANEL_CY + 37.5f * z + 5, 8, carta_color_letra((char)letra), (int32_t)(255 * m),
                  nombre);
}

void dibujar_registro(IdImagenHd l, const AnimacionEspera &r) {
    uint32_t a = edad(r);
    float u = (float)a / (float)DURACION[r.tipo];
    if (r.tipo == 3) {
        dibujar_revelada(l, r, a);
        return;
    }
    float cx = 0, cy = 0;
    if (espera_posicion_casilla(r.casilla, &cx, &cy) < 0) return;
    if (r.tipo == 0) {
        dibujar_destruida(l, r, cx, cy, a);
    } else if (r.tipo == 1) {
        float s = suave(u);
        espera_dibujar_carta_en(l, celda_de(r), cx, cy - 6 * (1 - s), 1.35f - 0.35f * s, (int32_t)(255 * s),
                                256 + (int32_t)(200 * (1 - s)));
        lienzo_marco(l, cx - 20.142857f, cy - 18.8f, 40.285713f, 37.6f, 1, espera_con_alfa(0xffe9a0, 160 * (1 - s)));
    } else {
        char t[16];
        snprintf(t, sizeof t, "%+d", r.valor);
        uint32_t color = r.valor > 0 ? 0x6cf07a : 0xff6a5a;
        // Full alpha for three quarters of the 64 frames, then a straight fade: at u = 0.875 alpha
        // is 127.5. The number climbs 14 units over its life.
        float alfa = u < 0.75f ? 255 : 4 * (1 - u) * 255, x = cx - texto_ancho(9, t) / 2, y = cy - 4 - 14 * u;
        texto_dibujar(l, x + 0.8f, y + 0.8f, 9, 0x000000FFu, (int32_t)alfa, t);
        texto_dibujar(l, x, y, 9, color << 8 | 0xFF, (int32_t)alfa, t);
        if (a < 14)
            lienzo_marco(l, cx - 12.071428f, cy - 13.75f, 24.142857f, 27.5f, 1.4f,
                         espera_con_alfa(color, 220 - 15 * (float)a));
    }
}

void dibujar_lp(IdImagenHd l) {
    for (int p = 0; p < 2; p++) {
        uint32_t a = espera.cuadro - espera.lp_perdida_cuadro[p];
        if (!espera.lp_perdida[p] || a >= 70) continue;
        float w = (float)a / 70;
        // The plate's height depends on the view: a spectator has player 0 at 148 and player 1 at
        // 27, while a player has the own side at 146 and the rival at 125. The number lasts 70
        // frames, the flash on the plate only the first 18.
        float y = espera.espectador ? (p == 0 ? 148.0f : 27.0f) : (p == (espera.lado_propio & 1) ? 146.0f : 125.0f);
        if (a < 18)
            lienzo_rectangulo(l, 166, y, 150, 19, 5, espera_con_alfa(0xff5050, 7.0f * (20 - (float)a)),
                              espera_con_alfa(0xff2020, 5.0f * (20 - (float)a)));
        char t[16];
        snprintf(t, sizeof t, "-%d", espera.lp_perdida[p]);
        float alfa = w < 0.7f ? 255 : 255 * (1 - w) / 0.3f, x = 214 - texto_ancho(11, t) / 2, ty = y - 3 - 10 * w;
        texto_dibujar(l, x + 1, ty + 1, 11, 0x000000FFu, (int32_t)alfa, t);
        texto_dibujar(l, x, ty, 11, 0xff6a5affu, (int32_t)alfa, t);
    }
}

}  // namespace

// With the game's rule word changed, the answer comes from the table: bit b - 1 of the entry for
// a. Otherwise, and when there is no CPU context, there are two closed cycles: 1 beats 2 and so on
// until 6 beats 1, and 7 beats 8 until 10 beats 7. Stars from different cycles do not beat each
// other.
bool espera_estrella_vence(int32_t a, int32_t b) {
    if (a < 1 || a > 10 || b < 1 || b > 10 || a == b) return false;
    CpuContexto *ctx = espera_cpu();
    if (ctx && bus_leer32(ctx, REGLA_ESTRELLAS) != REGLA_SIN_PARCHE)
        return (bus_leer16(ctx, TABLA_ESTRELLAS + 2 * (uint32_t)(a - 1)) >> (b - 1)) & 1;
    if (a <= 6 && b <= 6) return b == a % 6 + 1;
    if (a >= 7 && b >= 7) return b == (a - 6) % 4 + 7;
    return false;
}

void espera_animacion_agregar(int32_t tipo, int32_t casilla, const CeldaEspera &celda, int32_t valor) {
    if (tipo < 0 || tipo > 3 || !celda.carta) return;
    // A reveal of the same card is not added again while its record is under 152 frames old, even
    // though it is drawn for only 92. If the first report had no slot, a later one fills it in.
    if (tipo == 3)
        for (AnimacionEspera &r : registros)
            if (r.carta == (int32_t)celda.carta && r.tipo == 3 && edad(r) < 152) {
                if (r.casilla < 0 && casilla >= 0) r.casilla = casilla;
                return;
            }
    // Finished records are reused first; with the pool full, the first record is overwritten.
    AnimacionEspera *destino = &registros[0];
    for (AnimacionEspera &r : registros)
        if (!viva(r)) {
            destino = &r;
            break;
        }
    *destino = {tipo, casilla, (int32_t)celda.carta, celda.banderas, celda.atk, celda.def, valor, espera.cuadro};
}

void espera_animaciones_abrir(void) {
    memset(registros, 0, sizeof registros);
    ataque = Ataque{false, false, -1, -1, 0, {0, 0}, {0, 0}};
    memset(espera.destruida, 0, sizeof espera.destruida);
    // The first snapshot is taken without comparing, so cards already on the field do not animate.
    espera_campo_diferencias(true);
}

void espera_animaciones_liberar(void) {
    memset(registros, 0, sizeof registros);
    memset(foto, 0, sizeof foto);
    ataque = Ataque{false, false, -1, -1, 0, {0, 0}, {0, 0}};
}

// Compares slot by slot. A card that gives way to a different one between two calls adds no
// record; only foto is updated. The snapshot is replaced after the comparison, because a destroyed
// card is drawn from its old values.
void espera_campo_diferencias(bool inicial) {
    bool combate = espera_fase() == FASE_ACCION;
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        int r = s % CASILLAS_POR_LADO;
        if (r < CASILLA_MONSTRUOS) continue;
        bool magia = r >= CASILLA_MAGIAS;
        CeldaEspera cur = espera_celda_casilla(s, propia(s));
        Instantanea &antes = foto[s];
        Instantanea ahora = {cur.vacia ? 0 : (int32_t)cur.carta, cur.banderas, cur.atk, cur.def, cur.bono};
        if (!inicial) {
            if (antes.carta && cur.vacia) {
                CeldaEspera c{};
                c.carta = (uint32_t)antes.carta, c.banderas = antes.banderas, c.atk = antes.atk, c.def = antes.def;
                espera_animacion_agregar(0, s, c, 0);
            } else if (!antes.carta && !cur.vacia) {
                espera_animacion_agregar(magia && !(cur.banderas & BANDERA_BOCA_ABAJO) ? 3 : 1, s, cur, 0);
            } else if (antes.carta && antes.carta == ahora.carta) {
                if (magia && (antes.banderas & BANDERA_BOCA_ABAJO) && !(cur.banderas & BANDERA_BOCA_ABAJO)) {
                    espera_animacion_agregar(3, s, cur, 0);
                } else if (!combate && cur.bono != antes.bono) {
                    int32_t t = espera_tipo_carta(cur.carta);
                    if (t >= 0 && t < TIPO_PRIMERO_NO_MONSTRUO) espera_animacion_agregar(2, s, cur, cur.bono - antes.bono);
                }
            }
        }
        // A bonus that goes from 0 to 500 in battle stays 0 in foto, and floats up as +500 on the
        // first call after the phase. If it is back to 0 by then, nothing shows.
        int32_t bono = antes.bono;
        antes = ahora;
        if (!inicial && combate && ahora.carta) antes.bono = bono;  // frozen in the battle scene
    }
}

// Starts at most one attack per action phase and needs the phase to end before it can start
// another. Leaving the phase also clears the destroyed marks, if an attack was followed.
void espera_combate(void) {
    if (!espera_cpu()) return;
    if (espera_fase() != FASE_ACCION) {
        if (ataque.atacante >= 0) memset(espera.destruida, 0, sizeof espera.destruida);
        ataque.activa = false;
        ataque.atacante = -1;
        return;
    }
    if (ataque.atacante < 0) {
        // A spectator takes the attacking side from the turn byte; a player's view assumes the
        // rival's side.
        int lado = espera.espectador ? bus_leer8(espera_cpu(), ESPERA_TURNO) & 1 : 1 - (espera.lado_propio & 1);
        int32_t a = marcada_mas_alta(lado);
        if (a < 0) return;
        ataque = Ataque{true, false, a, marcada_mas_alta(1 - lado), espera.cuadro, {0, 0}, {0, 0}};
        memset(espera.destruida, 0, sizeof espera.destruida);
        ataque.estrellas[0] = estrella_de(a, BANDERAS_ATACANTE);
        ataque.estrellas[1] = ataque.objetivo >= 0 ? estrella_de(ataque.objetivo, BANDERAS_DEFENSOR) : 0;
        int32_t bono = (int16_t)espera_leer16(BONO_ESTRELLA);
        if (bono < 1 || bono > 5000) bono = 500;
        if (espera_estrella_vence(ataque.estrellas[0], ataque.estrellas[1])) ataque.bonos[0] = bono;
        else if (espera_estrella_vence(ataque.estrellas[1], ataque.estrellas[0])) ataque.bonos[1] = bono;
    }
    if (!ataque.activa) return;
    uint32_t t = espera.cuadro - ataque.inicio;
    // Tested with >= and a flag, so the forecast runs once even if frame 75 itself is missed.
    if (t >= 75 && !ataque.resuelta) {
        ataque.resuelta = true;
        pronostico();
    }
    if (t >= 97) ataque.activa = false;
}

bool espera_ataque_atacante(int32_t casilla) { return ataque.activa && ataque.atacante == casilla && casilla >= 0; }

bool espera_aparece_reciente(int32_t casilla) {
    for (const AnimacionEspera &r : registros)
        if (r.carta && r.tipo == 1 && r.casilla == casilla && edad(r) < 16) return true;
    return false;
}

// True while espera_dibujar_animaciones may still have something to draw. The 70 frames and 10
// ticks repeat the limits used there and in dibujar_lp, and must change together with them.
bool espera_animando(void) {
    for (const AnimacionEspera &r : registros)
        if (viva(r)) return true;
    for (int p = 0; p < 2; p++)
        if (espera.lp_perdida[p] && espera.cuadro - espera.lp_perdida_cuadro[p] < 70) return true;
    if (espera.espectador && espera_registro_cantidad()) {
        const LineaRegistro *l = espera_registro_linea(espera_registro_cantidad() - 1);
        if (l && espera_registro_tic() - l->tic < 10) return true;
    }
    return ataque.activa;
}

void espera_insignia_estrella(IdImagenHd l, int32_t estrella, int32_t bono, float x, float y, int32_t t) {
    if (t < 18) return;
    // Fades the bonus in over 8 frames from 18, so frame 22 gives 0.5. The star icon itself does
    // not use this fade.
    float s = (float)(t - 18) / 8;
    if (s > 1) s = 1;
    espera_icono_estrella(l, estrella, x - 7, y - 27.75f, 14);
    if (bono <= 0) return;
    char txt[16];
    snprintf(txt, sizeof txt, "+%d", bono);
    float tam = 9 * (1 + 0.08f * (float)((t / 4) % 2)), w = texto_ancho(tam, txt);
    texto_dibujar(l, x - w / 2 + 0.8f, y + 13.55f, tam, 0x000000FFu, (int32_t)(255 * s), txt);
    texto_dibujar(l, x - w / 2, y + 12.75f, tam, 0x6cf07affu, (int32_t)(255 * s), txt);
    lienzo_marco(l, x - 12.071428f, y - 13.75f, 24.142857f, 27.5f, 1, espera_con_alfa(0x6cf07a, 200 * s));
}

void espera_dibujar_animaciones(IdImagenHd l) {
    // Call order is layering: records go over the attack, and the LP losses over everything else.
    if (ataque.activa) dibujar_ataque(l);
    for (const AnimacionEspera &r : registros)
        if (viva(r)) dibujar_registro(l, r);
    if (espera.espectador && espera_registro_cantidad()) {  // a new line slides into the log panel
        const LineaRegistro *n = espera_registro_linea(espera_registro_cantidad() - 1);
        if (n && espera_registro_tic() - n->tic < 10) espera_registro_dibujar(l, true);
    }
    dibujar_lp(l);
}

void espera_animaciones_leer(AnimacionEspera r[ANIMACIONES_ESPERA], AtaqueEsperaPrueba *a) {
    // Either pointer may be null; r must have room for ANIMACIONES_ESPERA records.
    if (r) memcpy(r, registros, sizeof registros);
    if (a) {
        *a = AtaqueEsperaPrueba{ataque.activa, ataque.resuelta, ataque.atacante, ataque.objetivo, ataque.inicio,
                                {ataque.estrellas[0], ataque.estrellas[1]}, {ataque.bonos[0], ataque.bonos[1]}, {}};
        memcpy(a->destruida, espera.destruida, sizeof a->destruida);
    }
}
