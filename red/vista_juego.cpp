// The game view's duel, turn by turn: the side in turn drives the game with no input
// delay, the other machine replays its inputs from a small buffer (braking softly,
// waiting, growing the buffer after a stall), the game's screens that would show the
// hidden side are masked, and the end screen closes the duel.
#include <cstdio>
#include <cstring>

#include "gpu/gpu.h"
#include "mods/eventos.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/cpu.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"
#include "red/interno.h"
#include "red/mods_red.h"
#include "red/pantallas/pantallas.h"

// Plays an online duel in which the side in turn drives live and the other machine replays it.
// red_cuadro_vista does one frame: it notes turn changes, settles this machine's input for frame F
// in the local ring and sends it, paces itself, hands both sides' buttons to the caller and
// advances red.cuadro. The watcher's pacing rests on vj.corriendo and vj.bache: freno_suave slows
// on a thin buffer, red_esperar_vista decides whether F can be played, and esperar_al_conductor
// waits and may enlarge red.colchon. The hooks set by red_vista_configurar hide what the driver's
// screens would reveal.
static const char ETIQUETA[] = "red";

namespace {

constexpr uint32_t MODO = 0x8009B26C, TURNO = 0x8009B1D5, FASE = 0x8009B23A, INFO = 0x8009B254;
constexpr uint32_t LP1 = 0x800EA004, LP2 = 0x800EA024;
constexpr uint32_t CARTA_OCULTA = 0x67, CARTA_CASILLA = 0x6A;
constexpr uint32_t OBJETO_MAXIMO = 0x801FFF94;  // its +0x6A still inside RAM
constexpr uint32_t COLCHON_MAXIMO = 45, COLCHON_MINIMO = 6;

TurnosVista &vj = red.vj;

// Keeps the low 21 bits of the address, so 0x8009B1D5 reads offset 0x09B1D5. Without a CPU it
// gives 0, which makes modo_duelo false.
uint8_t byte(uint32_t d) { return motor_cpu ? motor_cpu->ram[d & 0x1FFFFF] : 0; }
uint16_t media(uint32_t d) { return (uint16_t)(byte(d) | byte(d + 1) << 8); }
bool modo_duelo(void) { return (byte(MODO) & 63) == 3; }
uint32_t colchon(void) { return red.colchon ? red.colchon : COLCHON_MINIMO; }

bool en_ventana(uint32_t f) { return f >= vj.turno_desde && f - vj.turno_desde < red.arranque; }
// How far the rival is ahead of F, negative when behind: visto_rival 101 at frame 90 gives +10.
// Unsigned arithmetic would lose the sign.
int32_t frente_rival(uint32_t f) { return (int32_t)((int64_t)red.visto_rival - 1 - (int64_t)f); }

bool turno_propio(void) { return red_lado_conductor() == red_lado_propio(); }

const char *sufijo_cierre(bool circulo, bool propio) {
    return circulo ? "" : propio ? " (el reloj)" : " (fin del turno)";
}

// The watcher waits out a stall; a wait that gives up ends the duel unless the rival
// still sent its presence lately.
void esperar_al_conductor(void) {
    uint64_t antes = red_reloj();
    for (;;) {
        // Leaves the loop once the frame can be played. red_reloj counts microseconds, so presence
        // within the last 20 s keeps the wait going; after that red_sin_rival is called and the
        // state check ends it.
        if (red_esperar(red_esperar_vista, "Esperando a tu rival", "Waiting for your opponent") == 0) break;
        if (red.estado == RED_TERMINADO) return;
        red_anular_si_pendiente();
        if (red.actividad_rival && red_reloj() - red.actividad_rival < 20000000) continue;
        red_sin_rival();
    }
    uint32_t ms = (uint32_t)((red_reloj() - antes) / 1000);
    vj.esperas++;
    vj.esperas_ms += ms;
    REG(2, "espera del que mira: %u ms en el cuadro %u (turno desde el %u, colchón %u, frente del rival %+d)", ms,
        red.cuadro, vj.turno_desde, colchon(), frente_rival(red.cuadro));
    // Only a stall that broke running playback enlarges the buffer; refilling after a turn start
    // doesn't. Growth is 3 frames plus one per 17 ms waited: 170 ms on a buffer of 6 gives 19, and
    // 45 is the ceiling.
    if (!vj.bache) return;
    vj.bache = 0;
    uint32_t antes_c = colchon(), nuevo = antes_c + 3 + ms / 17;
    if (nuevo > COLCHON_MAXIMO) nuevo = COLCHON_MAXIMO;
    if (nuevo != antes_c) {
        red.colchon = nuevo;
        vj.colchon_cambio = red_reloj();
        REG(2, "colchón: bache de %u ms; sube de %u a %u cuadros", ms, antes_c, nuevo);
    }
}

// The rival's inputs on hand from F on (a turn-start frame counts: its input is 0).
uint32_t disponibles(uint32_t f) {
    uint32_t c = colchon(), n = 0;
    while (n < c && (red_anillo_tiene(&red.remoto, f + n) || en_ventana(f + n))) n++;
    return n;
}

void freno_suave(uint32_t f) {
    uint32_t hay = disponibles(f), c = colchon();
    // A buffer of 6 brakes at 1 or 2 frames on hand; at 0 there is nothing left to stretch and the
    // full wait takes over. After 60 braked frames in a row the sleeping stops, though the count
    // goes on for the log.
    if (hay >= 1 && hay < (c + 1) / 2 && vj.corriendo) {
        if (!vj.freno_largo)
            REG(2, "freno suave: empieza en el cuadro %u (hay %u de %u; frente del rival %+d; turno desde el %u)", f,
                hay, c, frente_rival(f), vj.turno_desde);
        if (++vj.freno_largo <= 60) {
            red_dormir(red.conexion, 8000);
            red_bombear();
            vj.frenos++;
        }
        return;
    }
    if (vj.freno_largo > 20)
        REG(2, "freno suave: termina tras %u cuadros (cuadro %u; frente del rival %+d)", vj.freno_largo, f,
            frente_rival(f));
    vj.freno_largo = 0;
}

// Info screens in the own turn: the buttons held back from the game.
uint16_t fichas(uint16_t pad, bool propio, int32_t quedan) {
    uint16_t nuevos = (uint16_t)(pad & ~vj.pad_previo);
    bool vencido = quedan == 0 && red.reloj_dueno == (int32_t)red_lado_propio();
    bool cerrar_por_turno = !propio || vencido || !modo_duelo();
    // Buttons held when a page closes stay withheld until released; otherwise the Circle that
    // closed it would also reach the game.
    vj.retenidos &= pad;
    uint16_t mascara = vj.retenidos;
    PausaPropia &p = red.pausa;
    if (p.pantalla == 2) {
        mascara = 0xFFFF;
        bool circulo = (nuevos & BOTON_CIRCULO) != 0;
        if (circulo || cerrar_por_turno) {
            gpu_congelar_imagen(0);
            espera_ficha_juego(0);
            p.pantalla = 0;
            p.presiones_sostenidas = 0;
            vj.retenidos |= pad;
            REG(2, "ficha del juego: cerrada en el cuadro %u%s", red.cuadro, sufijo_cierre(circulo, propio));
        } else {
            p.presiones_sostenidas |= nuevos;
        }
    } else if (vj.ficha_motor) {
        mascara = 0xFFFF;
        bool boton = (nuevos & (BOTON_TRIANGULO | BOTON_CIRCULO | BOTON_CRUZ)) != 0;
        if (boton || cerrar_por_turno) {
            espera_ficha_cerrar();
            if (!red_pausa_con_opengl()) plataforma_cartel("", 0);
            vj.ficha_motor = 0;
            vj.retenidos |= pad;
            REG(2, "ficha del motor: cerrada en el cuadro %u%s", red.cuadro, sufijo_cierre(boton, propio));
        }
    } else if ((nuevos & BOTON_TRIANGULO) && propio && modo_duelo() && !vencido && !p.activa && !(byte(INFO) & 63) &&
               !red_pausa_con_opengl() && espera_ficha_abrir((int)red_lado_propio())) {
        // espera_ficha_abrir stands last in the condition, so it isn't called outside the own
        // turn, during a pause or over a game info screen.
        vj.ficha_motor = 1;
        vj.fichas_motor++;
        mascara = 0xFFFF;
        vj.retenidos |= pad;
        REG(2, "ficha del motor: abierta en el cuadro %u (fase %u)", red.cuadro, (unsigned)media(FASE));
        // No overlay without OpenGL: the page's words go to the banner.
        CeldaEspera c{};
        espera_ficha_tapa(&c);
        char t[160];
        snprintf(t, sizeof t, plataforma_idioma_ingles() ? "Card %u · ATK %d · DEF %d" : "Carta %u · ATK %d · DEF %d",
                 c.carta, c.atk, c.def);
        plataforma_cartel(t, 0);
        REG(2, "ficha del motor: %s", t);
    }
    return mascara;
}

void fin_con_pantalla(void) {
    int16_t lp1 = (int16_t)media(LP1), lp2 = (int16_t)media(LP2);
    // Exactly one side at zero decides the duel; both at zero doesn't count. final_empezado keeps
    // the end screen from being started twice.
    if (!vj.final_empezado && modo_duelo() && (lp1 == 0) != (lp2 == 0)) {
        vj.final_empezado = 1;
        red.lp[0] = lp1, red.lp[1] = lp2;
        red.cuadros_resultado = red.cuadro + 1;
        bool gane = red.lp[red_lado_propio()] > 0;
        final_empezar(gane ? 0 : 1, config_texto("RIVAL_MI_FOTO"), red.nombre);
    }
    if (final_activa()) {
        CpuContexto *ctx = mods_contexto ? mods_contexto : motor_cpu;
        if (final_cuadro(ctx) && ++vj.final_hechos >= 5) red_terminar_duelo("terminó la pantalla final");
        return;
    }
    // No end screen on this machine: the classic end holds.
    red_fin_del_duelo();
}

}  // namespace

// A side given by the remote menu outranks the game's turn byte, so control can change hands
// without the turn changing.
uint32_t red_lado_conductor(void) {
    int32_t m = efectos_menu_remoto_lado();
    if (m == 0 || m == 1) return (uint32_t)m;
    return byte(TURNO) & 1;
}

int red_esperar_vista(void) {
    uint32_t f = red.cuadro;
    bool ventana = en_ventana(f);
    if (!red_anillo_tiene(&red.remoto, f) && !ventana) {
        // Running dry during playback marks a stall; a refill already under way doesn't mark
        // another.
        if (vj.corriendo) vj.bache = 1;
        vj.corriendo = 0;
        return 0;
    }
    if (ventana) {
        // These frames need no input from the rival. Clearing corriendo makes playback fill the
        // buffer again after them.
        vj.corriendo = 0;
        return 1;
    }
    if (vj.corriendo) return 1;
    uint32_t c = colchon(), n = 0;
    while (n < c && red_anillo_tiene(&red.remoto, f + 1 + n)) n++;
    // Restarting needs half a buffer beyond F, 3 frames for a size of 6. Once the rival's last
    // input is 120 ms old, what is on hand is played rather than waiting for more.
    if (n < (c + 1) / 2 && red_reloj() - red.ultima_entrada_rival < 120000) return 0;
    vj.corriendo = 1;
    return 1;
}

void red_cuadro_vista(uint16_t local, uint16_t salida[2]) {
    const uint32_t f = red.cuadro, yo = red_lado_propio();
    uint64_t ahora = red_reloj();
    if (!vj.colchon_cambio) vj.colchon_cambio = ahora;
    if (!vj.nombres_puestos) {
        vj.nombres_puestos = 1;
        espera_lado_propio((int)yo);
        espera_nombres_jugadores((int)yo, config_texto("RIVAL_MI_FOTO"), config_texto("RIVAL_SU_FOTO"), red.nombre,
                                 red.rival_app);
        if (red.pausa_propia) red_pausa_preparar();
    }
    red_pausa_alcance();
    // 1. Turn bookkeeping.
    uint32_t turno = byte(TURNO) & 1;
    // turno_visto holds the side plus one, so its zero start matches neither side and the first
    // frame opens a turn too.
    if (vj.turno_visto != turno + 1) {
        vj.turno_visto = turno + 1;
        vj.lado_turno = turno;
        vj.turno_desde = f;
    }
    int32_t quedan = red_reloj_turno();
    bool propio = turno_propio();
    // 2. The music menu sees the pad first.
    bool decidido = (media(LP1) == 0) != (media(LP2) == 0) || final_activa();
    uint16_t pad = espera_menu_musica(local, modo_duelo() && red.pausa.pantalla == 0 && !vj.ficha_motor && !decidido);
    // 3. Info screens.
    uint16_t mascara = red.pausa_propia ? fichas(pad, propio, quedan) : 0;
    // Saved only after fichas has compared against it; earlier, no press would look new.
    vj.pad_previo = pad;
    // 4. Local input, sent and applied at F.
    if (!red_anillo_tiene(&red.local, f)) {
        // An input already stored for F isn't replaced, as it has been sent. The side that isn't
        // driving sends 0, which keeps its stream without gaps.
        uint16_t b = 0;
        if (propio) {
            b = pad;
            if (red.pausa_propia) {
                b &= (uint16_t)~BOTON_TRIANGULO;
                if (byte(FASE) == 4) b &= (uint16_t)~(BOTON_L2 | BOTON_R2);
            }
            b &= (uint16_t)~mascara;
            // Later lines outrank earlier ones: an expired own clock replaces the player's
            // buttons, an expired confirmation replaces those, and a turn-start frame ends as 0.
            // That last rule must hold because the watcher may play such frames before their input
            // arrives, as 0.
            if (quedan == 0 && red.reloj_dueno == (int32_t)yo) b = red_forzar_fin_turno();
            uint16_t v = efectos_confirmar_vencido();
            if (v) b = v;
            if (en_ventana(f)) b = 0;
        }
        red_anillo_guardar(&red.local, f, b);
        red_mandar_entrada(f, b);
    }
    if (propio) {
        // 5. The turn start at double speed while the rival is ahead.
        bool doble = en_ventana(f) && (int64_t)f < (int64_t)red.visto_rival - 1 + colchon();
        // The target is one buffer past the rival: with visto_rival 100 and a buffer of 6,
        // turn-start frames below 105 run doubled. red_velocidad reads this flag.
        if (doble) {
            vj.doble = 1;
            vj.doble_cuadros++;
            vj.corriendo = vj.bache = 0;
        } else if (vj.doble) {
            vj.doble = 0;
            REG(2, "arranque del turno: %u cuadros a 2× para alcanzar al rival (cuadro %u)", vj.doble_cuadros, f);
            vj.doble_cuadros = 0;
        }
    } else {
        // 6. The watcher.
        if (vj.doble) {
            vj.doble = 0;
            REG(2, "arranque del turno: %u cuadros a 2× para alcanzar al rival (cuadro %u)", vj.doble_cuadros, f);
            vj.doble_cuadros = 0;
        }
        freno_suave(f);
        if (!red_esperar_vista()) esperar_al_conductor();
        if (red.estado == RED_TERMINADO) return;
    }
    // 7. The buffer shrinks back after quiet stretches.
    ahora = red_reloj();
    // The clock is read again above because a wait may have moved colchon_cambio past the old
    // reading, and the unsigned difference would then be huge. After 10 s without a change the
    // buffer loses 2 frames, never going under 6.
    if (red.colchon > COLCHON_MINIMO && ahora - vj.colchon_cambio > 10000000) {
        red.colchon = red.colchon - 2 < COLCHON_MINIMO ? COLCHON_MINIMO : red.colchon - 2;
        vj.colchon_cambio = ahora;
    }
    // 8. The end.
    fin_con_pantalla();
    // 9. Outputs.
    uint32_t k = f & 0x1FFF;
    // The own buttons come back out of the ring, so the game here plays exactly what was sent. A
    // rival's frame that isn't there, as at a turn start, plays as 0.
    salida[yo] = propio ? red.local.boton[k] : 0;
    salida[1 - yo] = !propio && red_anillo_tiene(&red.remoto, f) ? red.remoto.boton[k] : 0;
    efectos_menu_remoto_cuadro(salida);
    if (!red.pausa_propia && !propio) {
        uint32_t abierta = (byte(INFO) & 63) == 2;
        if (abierta != vj.ficha_rival) {
            vj.ficha_rival = abierta;
            REG(2, "la ficha del rival %s (cuadro %u)", abierta ? "se abrió" : "se cerró", f);
        }
    }
    // 10. The view.
    espera_placas_mostrar(!final_activa() && vj.cuadro_lp && red.pasos - vj.cuadro_lp <= 3);
    if (final_activa()) espera_reloj(-1, 0);
    espera_cuadro(0, (int)yo, pad);
    // 11. Hashes and the periodic line.
    if (f && f % 60 == 0) red_hash_del_cuadro();
    if (f && f % 600 == 0)
        REG(2, "por turnos: %u esperas del que mira (%u ms en total) · %u frenos suaves · colchón %u", vj.esperas,
            (unsigned)vj.esperas_ms, vj.frenos, colchon());
    red.cuadro++;
    red_pausa_alcance();
    // 12. The own pause may start now.
    if (red.pausa_propia) red_pausa_empezar(pad, !propio);
}

// ---- What the watcher must not see ----

namespace {
bool filtro_activo(void) {
    return red.vista_juego && red.estado == RED_DUELO && (red.espectador || !turno_propio());
}
}  // namespace

uint32_t red_filtro_primitivas(PrimitivaDescrita *p, void *) {
    if (!p || !filtro_activo()) return 0;
    // Relative to the drawing area's origin, so the screen limits below hold wherever in video
    // memory the frame is drawn.
    int32_t x0 = (int32_t)p->x0 - (int32_t)p->area_x, x1 = (int32_t)p->x1 - (int32_t)p->area_x;
    int32_t y0 = (int32_t)p->y0 - (int32_t)p->area_y, y1 = (int32_t)p->y1 - (int32_t)p->area_y;
    uint32_t fase = byte(FASE);
    bool pagina_nombres = p->pagina_x == 960 && p->pagina_y == 256;
    // The bottom strip: textured pieces from row 203 down, at most 18 rows tall, so 210 to 227
    // matches and 210 to 228 doesn't. The page at 960,256 passes here but not in the box below.
    if (modo_duelo() && fase < 13 && p->texturada && y0 >= 203 && y1 - y0 + 1 <= 18 && !pagina_nombres) return 1;
    if (fase == 8 && x0 >= 56 && x1 <= 266 && y0 >= 94 && y1 <= 180) {
        bool pagina = p->pagina_y == 0 && (p->pagina_x == 640 || p->pagina_x == 704);
        if (!p->texturada || pagina || pagina_nombres) return 1;
    }
    return 0;
}

uint32_t red_gancho_lp(CpuContexto *) {
    // red_cuadro_vista shows the plates while this stamp is at most 3 steps old, so they go when
    // the game stops drawing life points.
    vj.cuadro_lp = red.pasos;
    return 0;
}

uint32_t red_gancho_carta_antes(CpuContexto *ctx) {
    vj.carta_puesta = 0;  // a call that was skipped never writes its byte back
    if (!ctx || !filtro_activo()) return 0;
    uint32_t o = ctx->r[4];
    if (o < 0x80000000u || o > OBJETO_MAXIMO) return 0;
    uint32_t lado = bus_leer8(ctx, TURNO) & 1, casilla = bus_leer8(ctx, o + CARTA_CASILLA);
    // Only the first five slots of the side in turn match: 0 to 4 for side 0, 15 to 19 for side 1.
    if (casilla < 15 * lado || casilla > 15 * lado + 4) return 0;
    vj.carta_dir = o;
    vj.carta_sp = ctx->r[29];
    vj.carta_byte = (uint8_t)bus_leer8(ctx, o + CARTA_OCULTA);
    vj.carta_puesta = 1;
    bus_escribir8(ctx, o + CARTA_OCULTA, 255);
    return 0;
}

uint32_t red_gancho_carta_despues(CpuContexto *ctx) {
    // The stack pointer ties the restore to the call that changed the byte. The filter isn't asked
    // again, since a changed byte must be put back even if control passed meanwhile.
    if (!ctx || !vj.carta_puesta || ctx->r[29] != vj.carta_sp) return 0;
    vj.carta_puesta = 0;
    bus_escribir8(ctx, vj.carta_dir + CARTA_OCULTA, vj.carta_byte);
    return 0;
}

void red_olvidar_carta(void) { vj.carta_puesta = 0; }

void red_vista_configurar(void) {
    mods_gancho_dibujo(14, red_filtro_primitivas, nullptr);
    gancho_registrar("duelo.dibujar_lp", red_gancho_lp, nullptr);
    gancho_registrar("duelo.dibujar_carta", red_gancho_carta_antes, red_gancho_carta_despues);
}

int red_velocidad(void) { return red.vj.doble ? 2 : 1; }
