// The 3D duel field's core: its settings and start-up order, whether it is shown, the
// sound hook that mutes the game during the opponent's turn, the field-texture stamp
// of the draw hook and the trace lines of a drawn frame.
#include <cstdio>
#include <cstring>

#include "campo/campo_estado.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/imagenes.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"
#include "red/red.h"

// Sets the field up from the mod's settings and the configuration, then answers from the shared
// campo record whether it is on, shown or covered, and where its slots lie. campo_iniciar must run
// first, since it zeroes that record. campo_visible is the central test: positions, settling,
// model scale and the sound hook all depend on it. It joins the game's mode and phase with a frame
// stamp left by the draw hook.
static const char ETIQUETA[] = "mods";

EstadoCampo campo;

// Without a context the phase is 0, which campo_visible does not accept, so the field counts as
// hidden.
int32_t campo_fase(void) { return mods_contexto ? duelo_fase(mods_contexto) : 0; }
int32_t campo_turno(void) { return mods_contexto ? duelo_global(mods_contexto, GLOBAL_TURNO) : 0; }
int32_t campo_modo(void) { return mods_contexto ? duelo_modo(mods_contexto) : 0; }

// ---- Start-up ----

static const ValorJson *bloque_mod(void) {
    return mod_ajustes.documento ? json_ruta(json_raiz(mod_ajustes.documento), "reglas.campoHd") : nullptr;
}

// Takes 64 bits so that a huge setting is clamped before it is narrowed: 5000000000 with limits 30
// and 300 gives 300.
static int32_t limitar(int64_t v, int32_t minimo, int32_t maximo) {
    return (int32_t)(v < minimo ? minimo : v > maximo ? maximo : v);
}

// The attack textures and the duel-start subscription come before the on/off test and so happen
// even with the field off. Anything stored in campo before the memset would be lost, which is why
// the two arrays are set to 1 after it.
void campo_iniciar(void) {
    ataque_texturas();
    evento_suscribir_prioridad(EVENTO_DUELO_EMPIEZA, 50, campo_al_empezar_duelo, nullptr);
    memset(&campo, 0, sizeof campo);
    for (float &s : campo.subida) s = 1;  // nothing is settling yet
    for (float &a : campo.aparicion) a = 1;  // nor landing: an empty zone never sounds

    const ValorJson *bloque = bloque_mod();
    campo.activo = config_bool("CAMPO_HD", json_bool(json_miembro(bloque, "activo"), 0)) ? 1 : 0;
    // The field needs the 3D models, so it goes off with them, in performance mode, or at quality
    // level 3 and above.
    if (campo.activo && !(config_bool("MODELOS", 1) && !plataforma_rendimiento() && plataforma_calidad() < 3)) {
        campo.activo = 0;
        REG(2, "campo HD: apagado (sin modelos 3D: modo rendimiento)");
    }
    // Set before the early return so that draw slot 3 holds no handler when the field is off.
    mods_gancho_dibujo(3, campo.activo ? campo_gancho_dibujo : nullptr, nullptr);
    if (!campo.activo) return;

    gancho_registrar("sonido.efecto", campo_gancho_sonido, nullptr);
    int sonido = sonidos_cargar("sonidos/set-card.wav");
    campo.sonido_carta = sonido > 0 ? (uint32_t)sonido : 0;

    campo_leer_camara();
    int32_t escala = config_entero("CAMPO_MODELOS_ESCALA", 240);
    // A percentage: 240 becomes 2.4. A value outside 50 to 400 is not clamped but replaced by 1.9.
    campo.escala_base = escala >= 50 && escala <= 400 ? (float)escala / 100.0f : 1.9f;
    int64_t tamano = json_entero(json_miembro(bloque, "tamanoModelos"), 100);
    // The inner clamp only makes the JSON number fit an int so it can serve as the default; the
    // outer one sets the real range, 30 to 300 %.
    campo.tamano_modelos = limitar(config_entero("CAMPO_TAMANO", (int)limitar(tamano, INT32_MIN, INT32_MAX)), 30, 300);

    campo_iniciar_mesa();
    campo.estrella_prueba = config_entero("CAMPO_ESTRELLA_PRUEBA", 0) != 0;
    campo.fusion_prueba = config_entero("CAMPO_FUSION_PRUEBA", 0) != 0;
    campo.foco = (float)config_entero("CAMPO_FOCO", 300);
    // Must precede the log line, which prints the texture ids.
    campo_hacer_texturas();
    REG(2, "campo HD: encendido (fondo %u, piso %u, costado %u; modelos al %d %%)", campo.texturas[TEX_ARENA_FONDO],
        campo.texturas[TEX_ARENA_PISO], campo.texturas[TEX_COSTADO] ? campo.texturas[TEX_COSTADO] : campo.texturas[TEX_ARENA_COSTADO],
        campo.tamano_modelos);
}

void campo_al_empezar_duelo(uint32_t, EventoDatos *, void *) { campo_cargar_rival(); }

// ---- Queries ----

bool campo_activo(void) { return campo.activo != 0; }
uint32_t campo_cuadro(void) { return campo.cuadro_campo; }

// Phases 1 to 10 are enough by themselves. From 11 on, the game must have drawn its field textures
// within the last 4 frames: a stamp of 1000 keeps the field shown through frame 1004. A stamp of 0
// means never drawn.
bool campo_visible(void) {
    if (!campo.activo || campo_modo() != MODO_DUELO) return false;
    int32_t fase = campo_fase();
    if (fase >= 1 && fase <= 10) return true;
    return fase >= 11 && campo.ultimo_cuadro_texturas && mods_cuadro_contador <= campo.ultimo_cuadro_texturas + 4;
}

// The stamp stays valid for 2 more frames, so a window not stamped on every frame does not
// flicker.
bool campo_hay_ventana(void) {
    return campo.activo && campo.ultimo_cuadro_ventana && mods_cuadro_contador <= campo.ultimo_cuadro_ventana + 2;
}

void campo_sellar_ventana(void) { campo.ultimo_cuadro_ventana = mods_cuadro_contador; }

bool campo_mirando_mesa(void) { return campo_visible() && campo_vista_mesa(); }

// Eases the stored progress at both ends: 0.25 becomes 2.5 * 0.0625 = 0.156. A bad slot or a
// hidden field reports 1, fully settled.
float campo_subida_casilla(int32_t casilla) {
    if (casilla < 0 || casilla > 29 || !campo_visible()) return 1.0f;
    float r = campo.subida[casilla];
    return (3 - 2 * r) * r * r;
}

// Hand slots and a hidden field fail with x and z untouched. The opponent's columns run the other
// way: slot 21 has n = 1, so x = 128 and z = 160, while slot 6 gives x = -128 and z = -15.
bool campo_posicion_casilla(int32_t casilla, float *x, float *z) {
    if (casilla < 0 || casilla > 29 || !campo_visible()) return false;
    int lado = casilla >= CASILLAS_POR_LADO;
    int k = casilla - CASILLAS_POR_LADO * lado - CASILLA_MONSTRUOS;
    if (k < 0) return false;
    int n = k % ZONAS_POR_FILA, fila = k / ZONAS_POR_FILA;
    if (!lado) {
        *x = (float)((n - 2) * 128);
        *z = fila ? -95.0f : -15.0f;
    } else {
        *x = (float)(-(n - 2) * 128);
        *z = fila ? 245.0f : 160.0f;
    }
    return true;
}

float campo_escala_modelos(void) {
    return campo_visible() ? (float)campo.tamano_modelos * campo.escala_base / 100.0f : 1.0f;
}

// ---- Sound hook ----

static int vista_juego(void) { return campo_simulado.vista_juego >= 0 ? campo_simulado.vista_juego : red_vista_juego(); }

// Returning 1 with r[2] = 0 answers in place of the game's sound routine; 0 lets it play. Only
// phases 4, 7 and 8 of the opponent's turn are muted, and sounds 24 and 25 still pass.
uint32_t campo_gancho_sonido(CpuContexto *ctx) {
    int32_t sonido = (int32_t)ctx->r[4];
    if (config_entero("CAMPO_SONIDOS_TRAZA", 0))
        REG(2, "sonido %d (turno %d, fase %d)", sonido, campo_turno(), campo_fase());
    if (vista_juego() || !campo.activo || !campo_visible() || campo_turno() == 0) return 0;
    int32_t fase = campo_fase();
    if ((fase != 4 && fase != 7 && fase != 8) || sonido == 24 || sonido == 25) return 0;
    ctx->r[2] = 0;
    return 1;
}

// ---- Trace lines of a drawn field frame ----

void campo_traza_casillas(void) {
    if (mods_cuadro_contador < campo.cuadro_traza_casillas + 600 || !mods_contexto) return;
    campo.cuadro_traza_casillas = mods_cuadro_contador;
    char texto[400];
    int usado = 0;
    texto[0] = 0;
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        int k = s % CASILLAS_POR_LADO;
        if (k < CASILLA_MONSTRUOS) continue;
        uint32_t carta = (uint32_t)duelo_casilla(mods_contexto, s, CASILLA_CARTA) & 0xFFFF;
        uint32_t banderas = (uint32_t)duelo_casilla(mods_contexto, s, CASILLA_BANDERAS) & 0xFFFF;
        // An entry takes at most 14 characters, as in " 29:65535/FFFF", so one begun below 376
        // fits in the 400 bytes with its terminator.
        if ((!carta && !banderas) || usado >= 376) continue;
        int n = snprintf(texto + usado, sizeof texto - (size_t)usado, " %d:%u/%04X", s, carta, banderas);
        if (n > 0) usado += n < (int)sizeof texto - usado ? n : (int)sizeof texto - usado - 1;
    }
    REG(2, "casillas (fase %d turno %d):%s", campo_fase(), campo_turno(), usado ? texto : " vacías");
}

void campo_traza_pedidos(void) {
    int32_t pico = hd_pico_dibujos(), capacidad = hd_capacidad_dibujos();
    bool lleno = pico >= capacidad;
    // Logs only when the peak has grown by 50 since the last line (200, then 250), or by any
    // amount once capacity is reached.
    if (pico - campo.pico_trazado < 50 && !(lleno && pico > campo.pico_trazado)) return;
    campo.pico_trazado = pico;
    if (lleno)
        REG(1, "pedidos HD por cuadro: %d de %d", pico, capacidad);
    else
        REG(2, "pedidos HD por cuadro: %d de %d", pico, capacidad);
}

// ---- Stand-in until the attack effects land ----

void ataque_texturas(void) { campo_simulado.ataque_texturas++; }

