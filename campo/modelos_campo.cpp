// Models on the field: the game's ordering-table hook arms a list-node callback at the
// right depth of its frame, which draws the field's table, the models of the ten
// monster zones in depth order with their shadows, and what lies over them. A little
// state per zone fades a model in and sinks or spirals a leaving one away.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "campo/entorno.h"
#include "campo/modelos.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

static const char ETIQUETA[] = "mods";

namespace {

// The game's camera, its frame handler and ordering table, and a card's 3D place on
// its display object.
constexpr uint32_t CAMARA_ROTACION = ENTORNO_CAMARA_ROTACION;
constexpr uint32_t HUECO_CUADRO = ENTORNO_MANEJADOR, PUNTERO_OT = 0x800E9D94u;
constexpr uint32_t HUECO_CAMPO = ENTORNO_MANEJADOR_CAMPO;
constexpr uint32_t OBJETO_POS = 0x30;  // i16 x, y, z
// Marks added to the card number in est.casilla_modelo, so a zone set by hand never has the same
// identity as the same card played in the duel, and switching between them restarts the fade.
constexpr uint32_t IDENTIDAD_OVERRIDE = 0x40000000u, IDENTIDAD_CON_NOMBRE = 0x00010000u;
constexpr int VANISH_CUADROS = 70;

// One model as placed in a zone. The model is borrowed from the cache, so whoever keeps a
// placement for later frames must compare `carta` with the entry again before drawing.
struct Colocacion {
    ModeloCampo *modelo;
    uint32_t carta;  // what the cache entry held, so an evicted entry is not drawn
    float escala, centro_x, centro_z, y_apoyo, giro;
    float pos[3];
    int32_t alfa;
    uint32_t dibujado;
};

// A leaving model, frozen at its last placement. The record is free while c.modelo is null.
struct Desaparicion {
    Colocacion c;
    int32_t cuadro;
    uint32_t espiral;
};

// One draw of the current frame. `posadas` points into the buffer with the same index as the
// entry, and `sombra` holds x, y, z and the two radii in the order modelos_dibujar_sombra() takes
// them.
struct Entrada {
    ModeloCampo *modelo;
    const float *posadas;
    float escala, centro_x, centro_z, y_apoyo, giro;
    float pos[3];
    float sombra[5];
    int32_t alfa;
    // View depth at the middle of the model's height; the larger one is drawn first.
    float clave;
};

struct EstadoCampoModelos {
    uint32_t casilla_modelo[MODELOS_CASILLAS];
    // Fade-in from 0 to 255; 0 also means that the zone has no model to report.
    int32_t casilla_fundido[MODELOS_CASILLAS];
    Colocacion ultima[MODELOS_CASILLAS];
    Desaparicion desaparece[MODELOS_CASILLAS];
    uint64_t cuadro_modelos;
    uint64_t ultimo_inicio;
    // How many disappearances have started in close succession; from 2 on they become a spiral.
    int32_t racha;
    float brillo_fusion;
} est;

// Each draw entry poses into its own buffer: two zones showing one cached model, or
// the shadow measured before another zone posed it, never share a pose.
std::vector<float> posadas[MODELOS_ENTRADAS_MAX];
Entrada entradas[MODELOS_ENTRADAS_MAX];
// Entries in use. It goes back to 0 only when the next field draw starts, so lookups between
// frames still see the last one.
int32_t cantidad;

bool objeto_valido(uint32_t o) { return o >= OBJETO_MINIMO && o <= OBJETO_MAXIMO; }

void camara_juego(CpuContexto *ctx, CamaraCampo *c) { entorno_leer_camara(ctx, c); }

// 0 logs nothing, 2 logs every frame, and other values log one frame in 30.
int32_t traza(void) { return config_entero("MODELOS_TRAZA", 0); }
bool trazar(void) {
    int32_t t = traza();
    return t == 2 || (t != 0 && est.cuadro_modelos % 30 == 0);
}

// The coordinates are signed 16-bit values, so each must pass through int16_t before it becomes a
// float; otherwise -95 would read as 65441.
void leer_objeto(CpuContexto *ctx, uint32_t o, float p[3]) {
    for (int i = 0; i < 3; i++) p[i] = (float)(int16_t)bus_leer16(ctx, o + OBJETO_POS + 2 * i);
}

bool muestra_carta(CpuContexto *ctx, int s) {
    return ctx && duelo_casilla(ctx, s, CASILLA_CARTA) != 0 && (duelo_casilla(ctx, s, CASILLA_BANDERAS) & BANDERA_PRESENTE) &&
           objeto_valido((uint32_t)duelo_casilla(ctx, s, CASILLA_OBJETO));
}

// Tries three sources in turn: the zone's own card object, the first shown card in the same row of
// five, and a fixed place. Without a context muestra_carta() is false throughout, which leads to
// the fixed place.
void posicion_objeto(CpuContexto *ctx, int s, float p[3]) {
    int b = s < 15 ? 5 : 20, g = s < 15 ? 1 : -1;
    if (muestra_carta(ctx, s)) return leer_objeto(ctx, (uint32_t)duelo_casilla(ctx, s, CASILLA_OBJETO), p);
    for (int z = b; z < b + 5; z++) {
        if (z == s || !muestra_carta(ctx, z)) continue;
        leer_objeto(ctx, (uint32_t)duelo_casilla(ctx, z, CASILLA_OBJETO), p);
        // Zones are 70 apart, and the far row counts in the opposite direction. Zone 8 placed from
        // zone 6 gets +140; zone 23 placed from zone 21 gets -140.
        p[0] += (float)((s - z) * 70 * g);
        return;
    }
    // The middle zone of a row lies at x 0. Zone 5 gives (-140, -24, -95) and zone 20 gives (140,
    // -24, 95).
    p[0] = (float)((s - b - 2) * 70 * g), p[1] = -24, p[2] = (float)(-95 * g);
}

void a_la_mesa(int s, float p[3]) {
    float tx, tz;
    // The table decides only x and z; the height stays as read. Without a table place, a positive
    // arena setting pulls both rows towards the centre: with 45, z 95 becomes 50 and -95 becomes
    // -50.
    if (campo_posicion_casilla(s, &tx, &tz)) p[0] = tx, p[2] = tz;
    else if (modelos_ajustes.arena > 0) p[2] += p[2] >= 0 ? -modelos_ajustes.arena : modelos_ajustes.arena;
}

// Returns the card's extra turn in degrees and writes its scale as a percentage. A stored scale
// below 1 counts as 100, and a card without settings gets 100 and no turn.
float giro_y_escala(uint32_t carta, float *escala) {
    const AjustesModelos &a = modelos_ajustes;
    for (int32_t i = 0; i < a.cantidad_cartas; i++)
        if (a.cartas[i].carta == carta) {
            *escala = (float)(a.cartas[i].escala < 1 ? 100 : a.cartas[i].escala);
            return (float)a.cartas[i].giro;
        }
    *escala = 100;
    return 0;
}

// Third row of the camera transform: the distance along the view axis, without projecting.
float profundidad(const CamaraCampo &c, float x, float y, float z) {
    return c.rot[6] * x + c.rot[7] * y + c.rot[8] * z + c.tras[2];
}

// Poses the model into entry k's own buffer.
const float *posar(int k, ModeloCampo *m, const float *fuente) {
    // Three floats per vertex. The buffer only grows, so the pointer returned stays good until
    // entry k is posed again in a later frame.
    size_t n = (size_t)m->vertices * 3;
    std::vector<float> &b = posadas[k];
    if (b.size() < n) b.resize(n);
    memcpy(b.data(), fuente, n * sizeof(float));
    return b.data();
}

// Queues one draw, or refuses it when the list is full or there is no pose. The count goes up
// last, because until then it is the index of both the entry and its pose buffer.
bool agregar(const CamaraCampo &cam, const Colocacion &c, const float *fuente) {
    if (cantidad >= MODELOS_ENTRADAS_MAX || !fuente) return false;
    Entrada &e = entradas[cantidad];
    e.modelo = c.modelo;
    e.posadas = posar(cantidad, c.modelo, fuente);
    e.escala = c.escala, e.centro_x = c.centro_x, e.centro_z = c.centro_z, e.y_apoyo = c.y_apoyo, e.giro = c.giro;
    memcpy(e.pos, c.pos, sizeof e.pos);
    e.alfa = c.alfa;
    modelos_medir_sombra(c.modelo, e.posadas, e.escala, e.centro_x, e.centro_z, e.giro, e.pos, e.pos[1], e.sombra);
    const float *k = c.modelo->caja;
    // y grows downwards, so the middle of the body is found by subtracting the lift and half the
    // scaled height. A box from y -100 to 0 at scale 0.5 is measured 25 above its feet.
    e.clave = profundidad(cam, e.pos[0], e.pos[1] - modelos_ajustes.separacion - (k[4] - k[1]) * e.escala / 2, e.pos[2]);
    cantidad++;
    return true;
}

// Called when a zone shows no model: may start a disappearance, then clears the zone so that a
// later model fades in from zero.
void sale(CpuContexto *ctx, int s, bool visible) {
    uint32_t carta = (uint32_t)duelo_casilla(ctx, s, CASILLA_CARTA);
    uint32_t fase = bus_leer16(ctx, duelo_dir_global(GLOBAL_FASE)) & 0xFF;
    // Only a card that really left counts (carta 0), not one turned face down. The model must also
    // have been solid enough: at 12 a frame, five frames of fade give 60 and are refused, six give
    // 72 and pass. Phase 9 is the battle, where modelos_ajuste_combate() fades the dead itself.
    if (visible && est.ultima[s].dibujado && est.ultima[s].alfa >= 61 && fase != 9 && carta == 0 &&
        !est.desaparece[s].c.modelo) {
        est.desaparece[s] = {est.ultima[s], 0, 0};
        // A start fewer than 4 frames after the previous one extends the run; a later one begins
        // again at 1. Two cards leaving in the same frame differ by 0 and so count as a pair.
        est.racha = est.ultimo_inicio && est.cuadro_modelos - est.ultimo_inicio < 4 ? est.racha + 1 : 1;
        est.ultimo_inicio = est.cuadro_modelos;
        // The record just stored is among those checked, with cuadro 0. The earlier one still has
        // cuadro below 6, so both turn into spirals although the first began by sinking.
        if (est.racha >= 2)
            for (Desaparicion &d : est.desaparece)
                if (d.c.modelo && d.cuadro < 6) d.espiral = 1;
    }
    // Clearing this makes the disappearance start once: on the following frames the zone is still
    // empty, but there is no drawn placement left to copy.
    est.ultima[s].dibujado = 0;
    est.casilla_modelo[s] = 0;
    est.casilla_fundido[s] = 0;
}

// Decides which model a zone shows, where and how opaque, and queues it. An override from
// modelos_leer_casillas() skips the duel's checks and loads at once; a card in play must pass the
// settings and flags and is loaded asynchronously.
void zona(CpuContexto *ctx, const CamaraCampo &cam, int s, float t, bool visible) {
    const AjustesModelos &a = modelos_ajustes;
    uint32_t carta, identidad;
    const char *nombre;
    ModeloCampo *m;
    float p[3];
    uint32_t objeto = (uint32_t)duelo_casilla(ctx, s, CASILLA_OBJETO);
    if (a.casillas[s].carta || a.casillas[s].nombre[0]) {
        carta = a.casillas[s].carta;
        nombre = a.casillas[s].nombre[0] ? a.casillas[s].nombre : modelos_importado_de_carta(carta);
        identidad = IDENTIDAD_OVERRIDE | carta | (a.casillas[s].nombre[0] ? IDENTIDAD_CON_NOMBRE : 0);
        m = modelos_obtener(carta, nombre, 0);
        posicion_objeto(ctx, s, p);
    } else {
        carta = (uint32_t)duelo_casilla(ctx, s, CASILLA_CARTA);
        uint32_t banderas = (uint32_t)duelo_casilla(ctx, s, CASILLA_BANDERAS);
        // The game hides both fighters during a battle, so their flags and object may say that the
        // zone is empty. This keeps them standing while the field is visible.
        bool combate = modelos_casilla_en_combate(s);
        bool tiene = (banderas & BANDERA_PRESENTE) || combate;
        if (!a.activos || carta == 0 || !tiene ||
            ((banderas & (BANDERA_BOCA_ABAJO | BANDERA_SIN_MODELO)) && !(visible && combate)) ||
            (!objeto_valido(objeto) && !combate))
            return sale(ctx, s, visible);
        nombre = modelos_importado_de_carta(carta);
        if (a.todos) {
            // The total is attack plus both bonuses, each read as a signed 16-bit value, so a
            // penalty lowers it.
            int32_t atk = (int16_t)duelo_casilla(ctx, s, CASILLA_ATK) + (int16_t)duelo_casilla(ctx, s, CASILLA_BONO) +
                          (int16_t)duelo_casilla(ctx, s, CASILLA_BONO2);
            if (atk < a.atk_minimo) return sale(ctx, s, visible);
        } else if (!nombre) {
            return sale(ctx, s, visible);
        }
        // Without an imported model, the game's own is used only when it is enabled for all cards
        // or for this one.
        if (!nombre && !a.nativos && !modelos_en_nativos(carta)) return;
        m = modelos_obtener(carta, nombre, 1);
        identidad = carta;
        if (objeto_valido(objeto)) leer_objeto(ctx, objeto, p);
        else posicion_objeto(ctx, s, p);
    }
    a_la_mesa(s, p);
    // No model to draw yet. The fade has not been touched, so it begins on the first frame that
    // has one.
    if (!m) return;
    int32_t alfa = 255;
    // Must follow a_la_mesa(): it replaces the attacker's x and z with a point on its way to the
    // target and would otherwise be overwritten.
    modelos_ajuste_combate(s, p, &alfa);
    if (alfa < 1) return;
    if (identidad != est.casilla_modelo[s]) est.casilla_modelo[s] = identidad, est.casilla_fundido[s] = 0;
    // 12 a frame takes 22 frames to reach 255; a new identity starts from zero and shows 12 on its
    // first frame.
    est.casilla_fundido[s] = std::min(255, est.casilla_fundido[s] + 12);
    if (trazar()) {
        float sx = 0, sy = 0;
        modelos_proyectar(&cam, p, &sx, &sy, nullptr);
        REG(2, "modelo z%d carta %d obj %08X (%g,%g,%g) R %g %g %g/%g %g %g/%g %g %g T %g %g %g H %g → %g,%g", s, (int)carta,
            objeto, p[0], p[1], p[2], cam.rot[0], cam.rot[1], cam.rot[2], cam.rot[3], cam.rot[4], cam.rot[5], cam.rot[6],
            cam.rot[7], cam.rot[8], cam.tras[0], cam.tras[1], cam.tras[2], cam.foco, sx, sy);
    }
    float s_modelo = modelos_escala(m, nullptr);
    // Written as a negated comparison so that a NaN scale is refused as well as zero or a negative
    // one.
    if (!(s_modelo > 0)) return;
    float escala;
    float giro = giro_y_escala(carta, &escala);
    Colocacion c{};
    c.modelo = m, c.carta = m->carta;
    c.escala = campo_escala_modelos() * escala / 100.0f * s_modelo;
    // The model turns about the middle of its box and rests on the box's largest y, which is its
    // lowest point since y grows downwards.
    c.centro_x = (m->caja[0] + m->caja[3]) / 2, c.centro_z = (m->caja[2] + m->caja[5]) / 2, c.y_apoyo = m->caja[4];
    // Zones below 15 belong to the near side and are turned half a circle to face the other row.
    c.giro = (s < 15 ? 180.0f : 0.0f) + giro + (modelos_vivo_carta() == carta ? modelos_vivo_giro() : 0);
    memcpy(c.pos, p, sizeof p);
    // A battle action wins over the usual pose; it is null for zones that are not fighting or have
    // no action to play at this moment.
    const float *pose = modelos_pose_combate(s, m);
    if (!pose) pose = modelos_pose(m, t);
    // Three factors multiply: the rise of the zone's card, the battle's alpha and the fade-in.
    // Half risen, with alpha 255 and fade 132, the result is 66.
    c.alfa = (int32_t)(campo_subida_casilla(s) * (float)(alfa * est.casilla_fundido[s] / 255));
    c.dibujado = 1;
    est.ultima[s] = c;
    agregar(cam, c, pose);
}

// Advances every active record by a frame and queues it at its faded placement. Also raises
// `brillo` to the strongest glow among the spirals.
void desapariciones(const CamaraCampo &cam, float t, float *brillo) {
    for (Desaparicion &d : est.desaparece) {
        if (!d.c.modelo) continue;
        // The frame count advances before the list is checked for room, so a record that cannot be
        // drawn still ends on time.
        int32_t f = d.cuadro++;
        // The entry may have been evicted and refilled since the record started.
        if (f >= VANISH_CUADROS || !d.c.modelo->listo || d.c.modelo->carta != d.c.carta) {
            d = Desaparicion{};
            continue;
        }
        if (cantidad >= MODELOS_ENTRADAS_MAX) continue;
        // u runs from 0 towards 1 and e smooths it at both ends. At frame 35 of 70 both are 0.5
        // and the alpha is 127.
        float u = (float)f / VANISH_CUADROS, e = u * u * (3 - 2 * u);
        Colocacion c = d.c;
        c.alfa = (int32_t)((1 - e) * 255);
        if (d.espiral) {
            // The model circles the centre of the field by up to 4 radians while its distance
            // shrinks to nothing, makes one and a half turns on itself and ends at 15% of its
            // size. The glow starts at 0.4, peaks at 1 halfway and falls back to 0.4.
            float g = 4 * e, x = c.pos[0], z = c.pos[2];
            c.pos[0] = (std::cos(g) * x - std::sin(g) * z) * (1 - e);
            c.pos[2] = (std::sin(g) * x + std::cos(g) * z) * (1 - e);
            c.giro += 540 * e;
            c.escala *= 1 - 0.85f * e;
            *brillo = std::max(*brillo, 1 - 0.6f * std::fabs(2 * u - 1));
        } else {
            // Positive y is down, so the model sinks up to 40 units as it fades.
            c.pos[1] += 40 * e;
        }
        agregar(cam, c, modelos_pose(c.modelo, t));
    }
}

}  // namespace

// Drops the borrowed cache entries along with the fades. The frame counter and the smoothed glow
// are kept.
void modelos_limpiar_casillas(void) {
    memset(est.casilla_modelo, 0, sizeof est.casilla_modelo);
    memset(est.casilla_fundido, 0, sizeof est.casilla_fundido);
    for (Colocacion &c : est.ultima) c = Colocacion{};
    for (Desaparicion &d : est.desaparece) d = Desaparicion{};
}

uint64_t modelos_cuadro_campo(void) { return est.cuadro_modelos; }

// Unlike posicion_objeto(), reads a valid object without asking whether its card is shown, because
// fighters are hidden during the battle and must still be found.
void modelos_posicion_casilla(CpuContexto *ctx, int32_t s, float p[3]) {
    uint32_t objeto = (uint32_t)duelo_casilla(ctx, s, CASILLA_OBJETO);
    if (objeto_valido(objeto)) leer_objeto(ctx, objeto, p);
    else posicion_objeto(ctx, s, p);
    a_la_mesa(s, p);
}

// Returns the stored identity, so an overridden zone answers with its mark bits set besides the
// card number.
uint32_t modelos_carta_casilla(int32_t s) {
    if (s < 0 || s >= MODELOS_CASILLAS || est.casilla_fundido[s] < 1) return 0;
    return est.casilla_modelo[s];
}

void modelos_posicion_objeto(int32_t s, float p[3]) {
    // A zone out of range answers as zone 5 instead of leaving p unset.
    if (s < 0 || s >= MODELOS_CASILLAS) s = 5;
    posicion_objeto(mods_contexto, s, p);
}

// The next frame fades the model in again. The last placement and any running disappearance are
// left alone.
void modelos_reiniciar_casilla(int32_t s) {
    if (s < 0 || s >= MODELOS_CASILLAS) return;
    est.casilla_modelo[s] = 0;
    est.casilla_fundido[s] = 0;
}

float modelos_brillo_fusion(void) { return est.brillo_fusion; }

int modelos_desaparicion(int32_t s, int32_t *cuadro, int32_t *espiral) {
    if (s < 0 || s >= MODELOS_CASILLAS || !est.desaparece[s].c.modelo) return 0;
    if (cuadro) *cuadro = est.desaparece[s].cuadro;
    if (espiral) *espiral = (int32_t)est.desaparece[s].espiral;
    return 1;
}

const float *modelos_posiciones_casilla(int32_t s, int32_t *vertices) {
    // The model alone is not enough to find the entry, as two zones can show the same cached one;
    // x and z tell them apart.
    for (int32_t k = 0; k < cantidad; k++)
        if (est.ultima[s].dibujado && entradas[k].modelo == est.ultima[s].modelo &&
            entradas[k].pos[0] == est.ultima[s].pos[0] && entradas[k].pos[2] == est.ultima[s].pos[2]) {
            if (vertices) *vertices = entradas[k].modelo->vertices;
            return entradas[k].posadas;
        }
    return nullptr;
}

// Reads a comma-separated list of zone:card with an optional :name, replacing all earlier
// overrides. "7:35:abc,21:4" gives zone 7 card 35 with the model abc, and zone 21 card 4. Null or
// empty text just clears them.
void modelos_leer_casillas(const char *texto) {
    AjustesModelos &a = modelos_ajustes;
    for (auto &c : a.casillas) c.carta = 0, c.nombre[0] = 0;
    while (texto && *texto) {
        int z = 0, carta = 0, n = 0;
        // %n is not counted by sscanf, hence 2 for a good item; n is then the offset just after
        // the card number. A malformed item ends the reading and keeps those before it.
        if (sscanf(texto, "%d:%d%n", &z, &carta, &n) < 2) break;
        const char *p = texto + n;
        char nombre[MODELOS_NOMBRE] = "";
        if (*p == ':') {
            p++;
            size_t l = strcspn(p, ",");
            snprintf(nombre, sizeof nombre, "%.*s", (int)std::min<size_t>(l, MODELOS_NOMBRE - 1), p);
        }
        // Only the ten monster zones are drawn, so items for other zones are read and dropped.
        if ((z >= 5 && z <= 9) || (z >= 20 && z <= 24)) {
            a.casillas[z].carta = (uint32_t)carta;
            memcpy(a.casillas[z].nombre, nombre, sizeof nombre);
        }
        const char *coma = strchr(p, ',');
        if (!coma) break;
        texto = coma + 1;
    }
}

static bool alguna_casilla(void) {
    for (const auto &c : modelos_ajustes.casillas)
        if (c.carta || c.nombre[0]) return true;
    return false;
}

// Chooses each frame whether the field callback is armed. The frame counter advances before the
// screen is checked, so animation time also runs while another screen is up.
uint32_t modelos_gancho_ot(CpuContexto *ctx) {
    if (!modelos_ajustes.iniciado) return 0;  // closed: the hook stays registered
    entorno_camara_juego();
    if (!modelos_ajustes.activos && !alguna_casilla() && !campo_visible()) return 0;
    est.cuadro_modelos++;
    uint32_t hueco = bus_leer32(ctx, HUECO_CUADRO), ot = bus_leer32(ctx, PUNTERO_OT);
    // Byte 8 is the fifth of the matrix's 16-bit values, the middle one.
    int32_t m11 = (int16_t)bus_leer16(ctx, CAMARA_ROTACION + 8);
    if (trazar()) REG(2, "modelos: pantalla %d hueco %08X m11 %d ot2d %08X", (int)pantalla_actual(), hueco, m11, ot);
    if (hueco != HUECO_CAMPO || (m11 < 64 && !campo_visible())) {
        // Takes the callback off, so nothing stays armed from an earlier field frame.
        hd_gancho_nodo_lista(0, nullptr, nullptr);
        return 0;
    }
    // The pointer comes from guest memory, so it is accepted only inside the console's 2 MB of
    // main RAM before it is followed.
    if (ot < 0x80000000u || ot > 0x801FFFFFu) return 0;
    uint32_t nodo = bus_leer32(ctx, ot + 16);
    if (nodo == 0) return 0;
    hd_gancho_nodo_lista(nodo, modelos_dibujar_campo, nullptr);
    return 0;
}

void modelos_dibujar_campo(void *) {
    CpuContexto *ctx = mods_contexto;
    if (!ctx) return;
    CamaraCampo cam;
    camara_juego(ctx, &cam);
    if (campo_hay_ventana()) return;
    bool visible = campo_visible();
    if (visible) {
        // Replaces the game's camera for everything below, so table, models and shadows share one
        // view.
        campo_camara(&cam);
        campo_dibujar_mesa(&cam);
    }
    float t = (float)est.cuadro_modelos / 60.0f;
    // Reset only here, after the early exits, so a frame that draws nothing leaves the previous
    // entries readable.
    cantidad = 0;
    static const int zonas[] = {5, 6, 7, 8, 9, 20, 21, 22, 23, 24};
    for (int s : zonas) zona(ctx, cam, s, t, visible);
    float brillo = 0;
    // Runs after the zones, because sale() opens records there: a model that leaves is drawn as
    // vanishing in that same frame, without a gap. The zones use at most 10 of the 24 entries.
    desapariciones(cam, t, &brillo);
    // Moves 15% of the way to the target each frame, so the glow swells and dies away instead of
    // jumping. From 0 towards 0.4 the first step is 0.06.
    est.brillo_fusion += (brillo - est.brillo_fusion) * 0.15f;
    // All shadows go before the first model, so that none falls over a neighbour's body.
    if (modelos_ajustes.sombra)
        for (int32_t k = 0; k < cantidad; k++) {
            const Entrada &e = entradas[k];
            modelos_dibujar_sombra(&cam, e.sombra[0], e.sombra[1], e.sombra[2], e.sombra[3], e.sombra[4], e.alfa, 0);
        }
    Entrada *orden[MODELOS_ENTRADAS_MAX];
    for (int32_t k = 0; k < cantidad; k++) orden[k] = &entradas[k];
    // Pointers are sorted, not entries, which keeps each entry next to its own pose buffer. Equal
    // depths fall back to queue order, so two models at the same depth do not swap places between
    // frames.
    std::sort(orden, orden + cantidad, [](const Entrada *x, const Entrada *y) {
        return x->clave > y->clave || (x->clave == y->clave && x < y);
    });
    for (int32_t k = 0; k < cantidad; k++) {
        const Entrada &e = *orden[k];
        modelos_dibujar_modelo(e.modelo, e.posadas, e.escala, e.centro_x, e.centro_z, e.y_apoyo, modelos_ajustes.separacion,
                               e.giro, e.pos, &cam, e.alfa, 0, nullptr);
    }
    if (visible) campo_dibujar_encima(&cam);
}
