// The own pause: a player looks at the card-info screen (or the field from the hand)
// in its own turn while the real duel goes on for the rival with input 0. The machine
// is saved at a safe point, the look runs on the local pad only, then the saved state
// is loaded back and the missed frames run unpaced, muted and unshown. With OpenGL a
// still info screen is held on screen while the duel catches up behind it.
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "mods/mods.h"
#include "nucleo/cpu.h"
#include "nucleo/estado.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "plataforma/plataforma.h"
#include "red/interno.h"
#include "red/mods_red.h"
#include "red/pantallas/pantallas.h"

// Runs the look as a detour from one saved machine state. A button press arms a safe-point
// callback that saves the duel; each look frame then sends input to the local copy while zeros are
// recorded for the real duel. Closing the look arms another callback that loads the duel and sets
// a target frame, which the catch-up keeps moving until the duel reaches it. A still info screen
// gets a second saved state, so a later press can swap duel and screen again. All steps share
// red.pausa, where guardado tells that a duel is stored and a nonzero objetivo that a catch-up is
// running.
static const char ETIQUETA[] = "red";

// The state and engine calls go through these pointers, so they can be replaced without touching
// the logic below.
uint64_t (*red_pausa_escribir)(uint8_t *buffer, uint64_t capacidad) = estado_escribir;
int (*red_pausa_cargar)(const uint8_t *buffer, uint64_t longitud) = estado_cargar;
int (*red_pausa_con_opengl)(void) = gpu_con_opengl;
void (*red_pausa_reiniciar)(uint32_t pc, uint32_t ra) = motor_reiniciar_con_ra;

namespace {

constexpr uint32_t MODO = 0x8009B26C, FASE = 0x8009B23A, INFO = 0x8009B254;
constexpr uint32_t FICHA_OBJETO = 0x8009B240, FICHA_QUIETA = 0x8009B248;
constexpr uint32_t VIGENCIA_CUADROS = 600;  // a callback not run in that many pad steps gives up

PausaPropia &p = red.pausa;

// The mask folds an address into the 2 MB of RAM. Without a CPU it reads 0, so modo_duelo is false
// and no look can start.
uint8_t byte(uint32_t d) { return motor_cpu ? motor_cpu->ram[d & 0x1FFFFF] : 0; }
uint16_t media(uint32_t d) { return (uint16_t)(byte(d) | byte(d + 1) << 8); }
uint32_t palabra(uint32_t d) { return media(d) | (uint32_t)media(d + 2) << 16; }
bool modo_duelo(void) { return (byte(MODO) & 63) == 3; }

void red_pausa_guardar(CpuContexto *ctx, uint32_t pc);
void red_pausa_volver(CpuContexto *ctx, uint32_t pc);
void red_ficha_sostener(CpuContexto *ctx, uint32_t pc);
void red_ficha_seguir(CpuContexto *ctx, uint32_t pc);

// Tells this pause's callbacks from those of other users of the same single hook, which must not
// be cancelled here.
bool propio_pendiente(void) {
    auto g = rt_gancho_punto_seguro;
    return g == red_pausa_guardar || g == red_pausa_volver || g == red_ficha_sostener || g == red_ficha_seguir;
}

bool armar(void (*gancho)(CpuContexto *, uint32_t)) {
    if (rt_armar_punto_seguro(gancho) != 0) return false;
    // The wait is counted in pad steps from here; red_pausa_empezar cancels a callback that waits
    // too long.
    p.armado_desde = red.pasos;
    p.reintentos = 0;
    return true;
}

// The whole machine into a buffer grown to its measure: its size, 0 when it cannot
// (the size written is checked against the buffer, a failed growth is a failed save).
uint64_t escribir(uint8_t **buffer, uint64_t *capacidad) {
    // The first pass has no buffer and just measures the machine.
    uint64_t n = red_pausa_escribir(nullptr, ~0ull);
    if (!n) return 0;
    if (n > *capacidad) {
        // A sixteenth is added so that a slightly larger state later fits without growing again:
        // 1600 bytes would reserve 1700.
        uint64_t nueva = n + n / 16;
        uint8_t *b = (uint8_t *)realloc(*buffer, nueva);
        // A failed realloc leaves the old buffer and its capacity untouched, so a duel stored
        // there survives.
        if (!b) return 0;
        *buffer = b;
        *capacidad = nueva;
    }
    uint64_t escrito = red_pausa_escribir(*buffer, *capacidad);
    return escrito == n ? n : 0;
}

// Safe-point rule: a callback that finds a host-called game routine running tries again.
bool puede_correr(CpuContexto *ctx, uint32_t pc, void (*gancho)(CpuContexto *, uint32_t)) {
    // On false the callback must do nothing more in this call. Usually the hook has been set again
    // and will retry; after 100000 tries it is not set again.
    if (mods_profundidad_llamadas()) {
        if (++p.reintentos >= 100000) {
            p.reintentos = 0;
            return false;
        }
        rt_gancho_punto_seguro = gancho;
        rt_reiniciar_vigencia();
        return false;
    }
    p.reintentos = 0;
    // Set before any save, so that the saved machine resumes at this very address.
    ctx->pc = pc;
    return true;
}

void soltar_pantalla(void) {
    // pantalla is 0 for no info screen, 1 for a live one and 2 for one held still. A held screen
    // is left alone here, since it outlives the look that made it.
    if (p.pantalla == 1) {
        gpu_congelar_imagen(0);
        espera_ficha_juego(0);
        p.pantalla = 0;
    }
}

void terminar(void) {
    p.activa = 0;
    p.guardando = p.guardado = 0;
}

// The duel state back, the look's frames to catch up on.
void volver_al_duelo(CpuContexto *ctx, const char *fallo) {
    if (red_pausa_cargar(p.duelo, p.duelo_tamano) != 0) motor_salir(fallo);
    ctx->pc = p.pc;
    // The frame counter goes back together with the machine. A look from frame 1000 that covered
    // up to 1120 restarts at 1000 with 1120 as its first target.
    p.objetivo = p.base;
    red.cuadro = p.desde;
    p.activa = 0;
    p.guardando = p.guardado = 0;
    // The count of nested calls belongs to the machine just replaced, so it starts afresh.
    mods_reiniciar_llamadas();
    red_olvidar_carta();
    p.alcance_inicio = red_reloj();
    gpu_sin_presentar = 1;
    plataforma_audio_activo(0);
    p.sin_mostrar = 1;
    REG(2, "pausa propia: de vuelta al cuadro %u; a ponerse al día hasta el %u (%u cuadros) sin mostrar", p.desde,
        p.objetivo, p.objetivo - p.desde);
    // Comes last, and takes the return address from the registers after the load.
    red_pausa_reiniciar(p.pc, ctx->r[CPU_RA]);
}

void red_pausa_guardar(CpuContexto *ctx, uint32_t pc) {
    if (!puede_correr(ctx, pc, red_pausa_guardar)) {
        // An empty hook means that the retries ran out, so the look is called off; otherwise the
        // callback will come again.
        if (!rt_gancho_punto_seguro) terminar();
        return;
    }
    uint64_t n = escribir(&p.duelo, &p.duelo_capacidad);
    if (!n) {
        REG(0, "pausa propia: no se pudo guardar el duelo; no se abre");
        // Nothing has touched the duel yet, so a failed save just closes the screen and play goes
        // on.
        soltar_pantalla();
        terminar();
        return;
    }
    p.duelo_tamano = n;
    p.pc = pc;
    // From here red_pausa_cuadro may run look frames; until this is set it cancels the look.
    p.guardado = 1;
    p.guardando = 0;
    REG(2, "pausa propia: duelo guardado en el cuadro %u (%zu KB)", red.cuadro, (size_t)(n / 1024));
}

void red_pausa_volver(CpuContexto *ctx, uint32_t pc) {
    // If the retries run out, guardado is still set and the closing condition still holds, so
    // red_pausa_cuadro arms this again.
    if (!puede_correr(ctx, pc, red_pausa_volver)) return;
    volver_al_duelo(ctx, "pausa propia: no se pudo volver al duelo guardado");
}

void red_ficha_sostener(CpuContexto *ctx, uint32_t pc) {
    if (!puede_correr(ctx, pc, red_ficha_sostener)) return;
    // Goes to its own buffer, because p.duelo still holds the duel that is loaded back below.
    uint64_t n = escribir(&p.sostenido, &p.sostenido_capacidad);
    if (n) {
        p.sostenido_tamano = n;
        p.pc_sostenido = pc;
        p.pantalla = 2;
        gpu_congelar_imagen(2);
        espera_ficha_juego(1);
        REG(2, "ficha del juego: quieta en la pantalla tras %u cuadros; el duelo se pone al día detrás", p.pasos);
    } else {
        // Without a save the screen cannot be resumed later, so it closes; the return to the duel
        // happens in both cases.
        p.pantalla = 0;
        gpu_congelar_imagen(0);
        espera_ficha_juego(0);
        REG(1, "ficha del juego: no se pudo guardar; se cierra");
    }
    volver_al_duelo(ctx, "pausa propia: no se pudo volver al duelo guardado");
}

void red_ficha_seguir(CpuContexto *ctx, uint32_t pc) {
    if (!puede_correr(ctx, pc, red_ficha_seguir)) return;
    // The running duel must be stored in full before the load below overwrites the machine. If
    // that fails, the screen stays held and the duel continues.
    uint64_t n = escribir(&p.duelo, &p.duelo_capacidad);
    if (!n) {
        REG(0, "ficha del juego: no se pudo guardar el duelo; la ficha sigue quieta");
        terminar();
        return;
    }
    p.duelo_tamano = n;
    p.pc = pc;
    p.guardado = 1;
    if (red_pausa_cargar(p.sostenido, p.sostenido_tamano) != 0)
        motor_salir("ficha del juego: no se pudo volver a la ficha guardada");
    ctx->pc = p.pc_sostenido;
    p.pantalla = 1;
    gpu_congelar_imagen(1);
    espera_ficha_juego(1);
    mods_reiniciar_llamadas();
    red_olvidar_carta();
    REG(2, "ficha del juego: sigue desde el cuadro %u con los botones %04X", p.desde, p.repetir);
    red_pausa_reiniciar(p.pc_sostenido, ctx->r[CPU_RA]);
}

// The frames F .. F + 29 of the real duel leave at input 0 at once.
void rellenar_30(uint32_t desde) { red_rellenar_entradas(desde, desde + 29); }

}  // namespace

// At the duel's start: the saved-state buffer grown to the machine's measure and its
// pages touched, so the first look's save at its safe point costs what the others do.
void red_pausa_preparar(void) {
    // The result is not checked: if this fails, the first real save tries to grow the buffer
    // again.
    if (!p.duelo_capacidad) escribir(&p.duelo, &p.duelo_capacidad);
}

uint32_t red_pausa_cuadro_real(void) {
    // The frame the real duel should have reached by the clock, at 16667 microseconds each: 50001
    // microseconds after the start gives base_real + 4.
    return p.base_real + 1 + (uint32_t)((red_reloj() - p.inicio_real) / 16667);
}

// Decides once per step whether a look starts. The previous pad is updated before any early
// return, so a button held through a blocked moment does not count as a new press afterwards.
void red_pausa_empezar(uint16_t pad, int bloqueado) {
    uint16_t nuevos = (uint16_t)(pad & ~p.pad_previo);
    p.pad_previo = pad;
    // A callback that never came in time gives up.
    if (propio_pendiente() && red.pasos - p.armado_desde > VIGENCIA_CUADROS) {
        // A save that never ran ends the look. For the other callbacks dropping the hook is
        // enough, as red_pausa_cuadro arms them again or cancels.
        bool guardar = rt_gancho_punto_seguro == red_pausa_guardar;
        rt_gancho_punto_seguro = nullptr;
        if (guardar) {
            soltar_pantalla();
            terminar();
        }
    }
    // No new look while one is active or while the duel is still catching up from the last.
    if (!red.vista_juego || p.activa || (p.objetivo && red.cuadro < p.objetivo) || bloqueado) return;
    if (rt_gancho_punto_seguro || !modo_duelo() || red.vj.ficha_motor) return;
    // Resuming a held screen comes first, then the triangle, then L2/R2, which needs phase 4. At
    // most one of the three is true.
    bool reanudar = p.pantalla == 2 && p.presiones_sostenidas;
    bool triangulo = !reanudar && p.pantalla == 0 && (nuevos & BOTON_TRIANGULO) && red_pausa_con_opengl();
    bool l2r2 = !reanudar && !triangulo && p.pantalla == 0 && (nuevos & (BOTON_L2 | BOTON_R2)) && byte(FASE) == 4;
    if (!reanudar && !triangulo && !l2r2) return;
    if (!reanudar && (byte(INFO) & 63)) return;
    uint32_t f = red.cuadro;
    p.activa = 1;
    // base is the last frame already covered, so the first look frame raises it to f.
    p.base = p.base_real = f - 1;
    p.guardando = 1;
    p.guardado = 0;
    p.modo_l2r2 = l2r2;
    p.desde = f;
    p.pasos = 0;
    p.visto_abierto = p.cerrado = 0;
    p.sin_nuevos = p.quietos = 0;
    p.objeto_valor = 0;
    p.inicio_real = red_reloj();
    rellenar_30(f);
    if (reanudar) {
        p.repetir = p.presiones_sostenidas;
        p.presiones_sostenidas = 0;
        if (!armar(red_ficha_seguir)) terminar();
        return;
    }
    // The triangle was pressed before the save, so it is sent again during the first look frames.
    // L2/R2 need no repeat, since the pad is passed through.
    p.repetir = triangulo ? BOTON_TRIANGULO : 0;
    if (triangulo) {
        p.pantalla = 1;
        gpu_congelar_imagen(1);
        espera_ficha_juego(1);
    }
    if (!armar(red_pausa_guardar)) {
        soltar_pantalla();
        terminar();
        return;
    }
    REG(2, "pausa propia: %s en el cuadro %u: se mira sólo acá",
        l2r2 ? "L2/R2 en la mano (el campo)" : "triángulo (la ficha del juego)", f);
}

// Returns 1 when salida holds the input for a look frame, and 0 when there is no look and the
// normal duel frame should follow.
int red_pausa_cuadro(uint16_t pad, uint16_t salida[2]) {
    salida[0] = salida[1] = 0;
    if (!p.guardado) {
        // The late callback is removed, since it would otherwise save or swap the machine after
        // the look was called off.
        if (propio_pendiente()) rt_gancho_punto_seguro = nullptr;
        // When resuming a held screen fails, the presses are put back so that the next step tries
        // again.
        if (p.pantalla == 1) soltar_pantalla();
        else if (p.pantalla == 2) p.presiones_sostenidas |= p.repetir;
        terminar();
        REG(1, "pausa propia: no hubo un punto seguro a tiempo; la ficha no se abre");
        return 0;
    }
    p.pasos++;
    p.base++;
    uint32_t real = red_pausa_cuadro_real();
    // The covered frames never lag behind the clock. The signed difference also holds when the
    // counters wrap: real 130 against base 125 moves base to 130.
    if ((int32_t)(real - p.base) > 0) p.base = real;
    red_rellenar_entradas(p.desde, p.base);
    uint32_t yo = red_lado_propio();
    // The look cannot use SELECT, and the other side's input stays 0. Repeated buttons last three
    // frames.
    salida[yo] = (uint16_t)((pad & ~BOTON_SELECT) | (p.pasos <= 3 ? p.repetir : 0));
    uint16_t nuevos = (uint16_t)(pad & ~p.pad_previo_cuadro);
    p.pad_previo_cuadro = pad;
    p.sin_nuevos = nuevos ? 0 : p.sin_nuevos + 1;
    red_reloj_turno();
    espera_placas_mostrar(red.vj.cuadro_lp && red.pasos - red.vj.cuadro_lp <= 3);
    espera_cuadro(0, (int)yo, pad);
    // The field view is not seen in the INFO byte, so for L2/R2 the look counts as open while
    // either button is held.
    bool abierta = (byte(INFO) & 63) != 0 || (p.modo_l2r2 && (pad & (BOTON_L2 | BOTON_R2)));
    if (abierta) {
        p.visto_abierto = 1;
        p.cerrado = 0;
    } else if (p.visto_abierto) {
        p.cerrado++;
    }
    bool pendiente = propio_pendiente();
    // The look ends after three closed frames in a row once it was open, after 46 frames without
    // opening, or after 1800 in any case. While a callback is pending nothing new is armed.
    if (!pendiente && (p.pasos > 1800 || (!abierta && ((p.visto_abierto && p.cerrado >= 3) ||
                                                       (!p.visto_abierto && p.pasos >= 46))))) {
        REG(2, "pausa propia: %s tras %u cuadros", p.visto_abierto ? "ficha cerrada" : "la ficha no se abrió", p.pasos);
        soltar_pantalla();
        // Zeros for 30 more frames go out in advance, as the callback needs some time to reach a
        // safe point.
        red_rellenar_entradas(p.base + 1, p.base + 30);
        armar(red_pausa_volver);
        return 1;
    }
    if (!pendiente && p.pantalla == 1 && abierta && p.visto_abierto && red_pausa_con_opengl()) {
        uint32_t o = palabra(FICHA_OBJETO), valor = 0, menos80 = 0;
        // The pointer comes from guest memory and is followed only inside RAM, with room for the
        // read 80 bytes below it.
        if (o >= 0x80000000u + 80 && o <= 0x801FFFFEu) {
            valor = media(o + 48);
            menos80 = media(o - 80) & 0x7FFF;
        }
        bool quieta = byte(FICHA_QUIETA) == 160 && valor == p.objeto_valor && menos80 == 0 && p.sin_nuevos >= 1;
        p.objeto_valor = valor;
        p.quietos = quieta ? p.quietos + 1 : 0;
        // Held after 15 still frames with no new press. A screen that keeps moving is held anyway
        // after 150 frames without one.
        if ((p.quietos >= 15 && p.sin_nuevos >= 15) || p.sin_nuevos >= 150) {
            red_rellenar_entradas(p.base + 1, p.base + 30);
            armar(red_ficha_sostener);
        }
    }
    return 1;
}

void red_pausa_alcance(void) {
    if (!p.objetivo) return;
    // The duel has caught up: picture and sound return together and normal play goes on.
    if (red.cuadro >= p.objetivo) {
        uint32_t ms = (uint32_t)((red_reloj() - p.alcance_inicio) / 1000);
        REG(2, "pausa propia: al día en el cuadro %u (%u ms sin mostrar)", red.cuadro, ms);
        p.objetivo = 0;
        gpu_sin_presentar = 0;
        p.sin_mostrar = 0;
        plataforma_intervalo_presentar(0);
        plataforma_audio_activo(1);
        return;
    }
    // The real duel moves on during the catch-up, so the target follows the clock. With base 1120
    // and the clock at 1125 it becomes 1125, and it never moves back.
    uint32_t real = red_pausa_cuadro_real(), meta = p.base + 1 > real ? p.base + 1 : real;
    if (meta > p.objetivo) p.objetivo = meta;
    red_rellenar_entradas(red.cuadro, p.objetivo);
}

void red_pausa_liberar(void) {
    free(p.duelo);
    free(p.sostenido);
    p.duelo = p.sostenido = nullptr;
    // Zero capacities make the next save allocate again instead of writing through the freed
    // pointers.
    p.duelo_capacidad = p.sostenido_capacidad = p.duelo_tamano = p.sostenido_tamano = 0;
    // Released in the middle of a catch-up, the program would otherwise stay dark and silent.
    if (p.sin_mostrar) {
        gpu_sin_presentar = 0;
        plataforma_audio_activo(1);
        p.sin_mostrar = 0;
    }
}
