// The per-frame host step, frame pacing with its monitor, and the stop and restart
// operations every subsystem uses.
#include "nucleo/motor.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "herramientas/mods_herramientas.h"
#include "nucleo/comparar.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"
#include "nucleo/interprete.h"
#include "nucleo/motor_interno.h"
#include "nucleo/planificador.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"

// Each emulated frame ends in motor_cuadro, which counts it, runs the subsystems' frame steps,
// requests the captures due and then measures and sleeps to hold the game's speed. motor_ritmo
// links pacing and monitor: the pacing step counts resyncs in it, and the monitor weighs them when
// it changes quality, then clears them as its window closes. Stops and restarts leave by longjmp,
// so whatever must outlive the jump goes into a global first. The return to the power-on state
// takes that same way out: load the saved bytes, then restart at the saved address.
static const char ETIQUETA[] = "main";

const char *motor_motivo_salida;
uint32_t motor_juego_arrancado;
uint32_t motor_pc_reinicio;
uint32_t motor_ra_al_volver;
uint64_t motor_limite_cuadros;
uint64_t motor_contador_cuadros;
void (*motor_mazo_listo)(void);
uint64_t (*motor_reloj_disco)(void);
uint64_t motor_us_disco, medidor_tiempo_modelos, motor_us_musica;
uint32_t motor_fallo;
ContadoresRender render_contadores;
OpcionesMain motor_opciones;

// Each must be filled by setjmp in a function that is still active when the matching longjmp below
// runs.
jmp_buf motor_punto_salida, motor_punto_reinicio;

void motor_fallo_guest(void) { motor_fallo = 1; }

void motor_salir(const char *motivo) {
    motor_motivo_salida = motivo;
    // The exit jump is used only once the game has started. Before that the reason is printed,
    // network and platform are closed, and the process ends right here.
    if (!motor_juego_arrancado) {
        fprintf(stderr, "\n=== Informe Tessarn Engine ===\n  salida: %s (antes de arrancar el juego)\n",
                motivo ? motivo : "?");
        fflush(stderr);
        red_terminar();
        plataforma_cerrar();
        exit(0);
    }
    longjmp(motor_punto_salida, 1);
}

void motor_salir_fallo(const char *motivo) {
    motor_fallo = 1;
    motor_salir(motivo);
}

void motor_reiniciar_en(uint32_t pc) {
    motor_pc_reinicio = pc;
    longjmp(motor_punto_reinicio, 1);
}

// Runs the code at pc as a new root. When that root returns, motor_raiz_volvio restarts at ra:
// with pc 80010000 and ra 80020000, the run goes on at 80020000 after the first return and ends at
// the next one.
void motor_reiniciar_con_ra(uint32_t pc, uint32_t ra) {
    motor_ra_al_volver = ra;
    motor_reiniciar_en(pc);
}

void motor_raiz_volvio(void) {
    if (motor_ra_al_volver) {
        uint32_t ra = motor_ra_al_volver;
        // Cleared before the jump so the address serves once; left set, every later root return
        // would restart at the same place and the run could not end.
        motor_ra_al_volver = 0;
        motor_reiniciar_en(ra);
    }
    motor_salir("el juego volvió de su función principal");
}

// ---- Power-on state: a deck built offline, then the online duel ----

struct EstadoEncendido {
    // Heap block owned by this record and released with free; null means no power-on state is
    // held.
    uint8_t *datos;
    uint64_t longitud;
    uint32_t pc;
};
static EstadoEncendido encendido;
char motor_ruta_tarjeta1[1100];

void motor_guardar_encendido(CpuContexto *ctx, uint32_t pc) {
    ctx->pc = pc;
    // The first call has no buffer and yields the size, the second fills the block. Both must
    // agree on n, and ctx->pc is set beforehand so that the context already holds the resume
    // address.
    uint64_t n = estado_escribir(nullptr, ~0ull);
    uint8_t *buf = n ? (uint8_t *)malloc(n) : nullptr;
    if (buf && estado_escribir(buf, n) == n) {
        free(encendido.datos);
        encendido = EstadoEncendido{buf, n, pc};
        registro_escribir(2, "red", "estado del encendido guardado (%zu bytes, pc %08X)", (size_t)n, pc);
        return;
    }
    // A failed save drops the earlier snapshot too, so a later return to power-on stops with a
    // message instead of going back to an outdated state.
    free(buf);
    free(encendido.datos);
    encendido = EstadoEncendido{};
    registro_escribir(0, "red", "no se pudo guardar el estado del encendido");
}

void motor_volver_al_encendido(CpuContexto *ctx, uint32_t pc) {
    (void)pc;
    if (mods_profundidad_llamadas()) {
        // A game routine called from the host is running: try again at the next entry.
        rt_gancho_punto_seguro = motor_volver_al_encendido;
        rt_reiniciar_vigencia();
        return;
    }
    if (!encendido.datos) motor_salir("duelo en línea: falta el estado del encendido");
    // Static storage, so the paths handed to the card slots stay valid after the jump that ends
    // this function.
    static char tarjeta0[1100], tarjeta1[1100];
    if (!red_configurar() || red_empezar_jugador(motor_ruta_tarjeta1, tarjeta0, tarjeta1, sizeof tarjeta0) != 0)
        motor_salir("duelo en línea: no se pudo preparar");
    sio_tarjeta_insertar(0, tarjeta0);
    sio_tarjeta_insertar(1, tarjeta1);
    if (estado_cargar(encendido.datos, encendido.longitud) != 0) motor_salir("duelo en línea: no se pudo volver al encendido");
    ctx->pc = encendido.pc;
    musica_iniciar_red();
    registro_escribir(2, "red", "del Build Deck al duelo en línea: vuelta al encendido con las dos tarjetas");
    // RA is taken from ctx after the load; it is where motor_raiz_volvio continues once the code
    // at encendido.pc returns.
    motor_reiniciar_con_ra(encendido.pc, ctx->r[CPU_RA]);
}

// Only arms the hook: the jump itself happens later, at a safe point, because it discards the host
// frames that are running.
void motor_armar_vuelta_encendido(void) {
    rt_gancho_punto_seguro = motor_volver_al_encendido;
    rt_reiniciar_vigencia();
}

// ---- Pacing ----

RitmoEstado motor_ritmo = {0, 0, 1, 0, 0};

// Multiplies before dividing, and counts from inicio rather than from the previous frame, so
// rounding never builds up. At speed 1, frame 3 is due 3 * 1001000 / 60 = 50050 µs after inicio.
static uint64_t ritmo_objetivo(const RitmoEstado &r, int velocidad) {
    return r.inicio + r.cuadros * 1001000ull / ((uint64_t)velocidad * 60);
}

// Returns a wake-up time, which may already be past when the frame is slightly late; the following
// frames then catch up. A speed change zeroes inicio, because the old frame count would give wrong
// due times at the new speed.
uint64_t motor_ritmo_paso(RitmoEstado *r, uint64_t ahora, int velocidad) {
    if (velocidad < 1) velocidad = 1;
    if (velocidad != r->velocidad) {
        r->velocidad = velocidad;
        r->inicio = 0;
    }
    if (r->inicio) {
        // The frame counter moves first, so the n-th frame after a resync is due n
        // periods after it.
        r->cuadros++;
        uint64_t objetivo = ritmo_objetivo(*r, velocidad);
        // With inicio at 1000000, frame 3 is due at 1050050: at 1150050 it still keeps its
        // schedule, at 1150051 it counts as a resync. A target more than 100 ms ahead also
        // resyncs, but without being counted.
        if (ahora > objetivo + 100000) {
            r->atrasos++;
        } else if (objetivo <= ahora + 100000) {
            return objetivo;
        }
    }
    r->inicio = ahora;
    r->cuadros = 0;
    // No sleep follows a resync, so the monitor's next busy time has to start here.
    r->despertar = ahora;
    return 0;
}

// ---- Frame-time monitor ----

struct Medidor {
    // Sums for the current window, in µs except cuadros; they are cleared when it closes.
    uint64_t inicio_ventana, ocupado, peor, cuadros;
    int lentos, ventanas, lentas_seguidas;
    uint64_t dibujo, presentar, disco, modelos, emular;
    uint64_t ultimas_instrucciones;
    // Values of the renderer's running totals at the last reading; subtracting them gives the work
    // done since.
    uint32_t ultimas_subidas, ultimos_lotes, ultimas_copias, ultimas_cargas, ultimos_fragmentos;
    uint32_t medidor_cuadros;
    uint64_t medidor_tiempo;
    bool leido;
    uint64_t lento_us;
    int medidor_activo;
};
static Medidor medidor;

static double ms(uint64_t us) { return (double)us / 1000.0; }

void motor_medidor(uint64_t ahora, int velocidad) {
    Medidor &m = medidor;
    RitmoEstado &r = motor_ritmo;
    // The first call only opens the window, since there is no earlier wake-up to measure from.
    if (!m.inicio_ventana) {
        m.inicio_ventana = ahora;
        r.despertar = ahora;
        return;
    }
    uint64_t ocupado = ahora > r.despertar ? ahora - r.despertar : 0;
    m.ocupado += ocupado;
    if (ocupado > m.peor) m.peor = ocupado;
    uint64_t dibujo = 0, presentar = 0;
    plataforma_tiempos_presentar(&dibujo, &presentar);
    m.dibujo += dibujo;
    m.presentar += presentar;
    m.disco += motor_us_disco;
    m.modelos += medidor_tiempo_modelos;
    uint64_t otros = dibujo + presentar + motor_us_disco + motor_us_musica + medidor_tiempo_modelos;
    // Emulation is what remains after the measured parts: 20000 µs busy with 12000 accounted for
    // leaves 8000. If the parts add up to more than the busy time, it is 0 rather than an unsigned
    // wrap.
    uint64_t emular = ocupado > otros ? ocupado - otros : 0;
    m.emular += emular;
    if (!m.leido) {
        m.leido = true;
        m.lento_us = (uint64_t)config_entero("CUADRO_LENTO_MS", 33) * 1000;
        m.medidor_activo = config_bool("MEDIDOR", 0);
    }
    const ContadoresRender &c = render_contadores;
    // At most 20 slow-frame lines per window, so a long slow stretch cannot flood the log.
    if (ocupado > m.lento_us && m.lentos < 20) {
        m.lentos++;
        CpuContexto *ctx = motor_cpu;
        REG(1,
            "cuadro lento: %.1f ms · dibujo %.1f · presentar %.1f · disco %.1f · música %.1f · modelos 3D %.1f · "
            "emular %.1f · pantalla %02X fase %d · %llu instr. interpretadas · %u texturas HD subidas (%u aplazadas)",
            ms(ocupado), ms(dibujo), ms(presentar), ms(motor_us_disco), ms(motor_us_musica), ms(medidor_tiempo_modelos),
            ms(emular), ctx ? ctx->ram[0x9B26C] : 0, ctx ? ctx->ram[0x9B23A] : 0,
            (unsigned long long)(rt_interpretadas - m.ultimas_instrucciones), c.subidas_hd - m.ultimas_subidas,
            c.subidas_aplazadas);
    }
    m.ultimas_instrucciones = rt_interpretadas;
    m.ultimas_subidas = c.subidas_hd;
    m.cuadros++;
    // These costs belong to one frame; kept, they would be charged again to the next one.
    motor_us_disco = motor_us_musica = medidor_tiempo_modelos = 0;

    if (m.medidor_activo) {
        m.medidor_cuadros++;
        if (!m.medidor_tiempo) m.medidor_tiempo = ahora;
        // The on-screen text is renewed every half second at the earliest, with the rate averaged
        // over that span. GPU and RAM are left out when the platform gives no usable figure.
        if (ahora - m.medidor_tiempo >= 500000) {
            char gpu[32] = "", ram[32] = "", texto[160];
            double g = plataforma_gpu_ms();
            if (g >= 0) snprintf(gpu, sizeof gpu, " · GPU %.1f ms", g);
            int mb = plataforma_memoria_mb();
            if (mb > 0) snprintf(ram, sizeof ram, " · RAM %d MB", mb);
            snprintf(texto, sizeof texto, "%.0f fps%s · HD %u MB (%d)%s · %s %dx",
                     m.medidor_cuadros * 1000000.0 / (double)(ahora - m.medidor_tiempo), gpu, c.bytes_hd >> 20,
                     (int)c.texturas_hd, ram, plataforma_nombre_calidad(plataforma_calidad()), c.escala);
            // Decimal commas for the displayed text; the replacement covers the whole string.
            for (char *p = texto; *p; p++)
                if (*p == '.') *p = ',';
            plataforma_medidor_texto(texto);
            m.medidor_cuadros = 0;
            m.medidor_tiempo = ahora;
        }
    }

    // The first two windows last 12 s, later ones 30 s.
    uint64_t ventana = m.ventanas < 2 ? 12000000 : 30000000;
    uint64_t transcurrido = ahora - m.inicio_ventana;
    if (transcurrido < ventana) return;
    m.ventanas++;
    double fps = m.cuadros * 1000000.0 / (double)transcurrido;
    int ocupado_pc = (int)(m.ocupado * 100 / transcurrido);
    double n = m.cuadros ? (double)m.cuadros : 1.0;
    bool hay = m.cuadros != 0;
    REG(2,
        "rendimiento: %.1f cuadros/s del juego (meta %d) · ocupado %d %% · peor cuadro %.1f ms · %llu atrasos · %u "
        "lecturas de VRAM · %u lotes, %u copias, %u cargas y %u fragmentos por cuadro · CPU por cuadro: dibujo "
        "%.1f · presentar %.1f · disco %.1f · modelos %.1f · emular %.1f ms",
        fps, velocidad * 60, ocupado_pc, ms(m.peor), (unsigned long long)r.atrasos, c.lecturas_vram,
        hay ? (uint32_t)((c.lotes - m.ultimos_lotes) / n) : 0u, hay ? (uint32_t)((c.copias - m.ultimas_copias) / n) : 0u,
        hay ? (uint32_t)((c.cargas - m.ultimas_cargas) / n) : 0u,
        hay ? (uint32_t)((c.fragmentos - m.ultimos_fragmentos) / n) : 0u,
        hay ? ms(m.dibujo) / n : 0.0, hay ? ms(m.presentar) / n : 0.0, hay ? ms(m.disco) / n : 0.0,
        hay ? ms(m.modelos) / n : 0.0, hay ? ms(m.emular) / n : 0.0);
    m.ultimos_lotes = c.lotes;
    m.ultimas_copias = c.copias;
    m.ultimas_cargas = c.cargas;
    m.ultimos_fragmentos = c.fragmentos;
    m.dibujo = m.presentar = m.disco = m.modelos = m.emular = 0;
    render_contadores.lecturas_vram = 0;
    m.lentos = 0;
    int calidad = plataforma_calidad();
    REG(2,
        "memoria: calidad %s%s · escala %dx · texturas HD %u MB (%d; %u imágenes achicadas) · RAM del motor %d MB · RAM "
        "del aparato %d MB",
        plataforma_nombre_calidad(calidad), plataforma_calidad_fijada() ? " (elegida)" : "", c.escala,
        c.bytes_hd >> 20, (int)c.texturas_hd, c.achicadas, plataforma_memoria_mb(), plataforma_ram_mb());

    // Automatic quality and performance steps.
    bool lento = velocidad == 1 && fps < 57.0 && r.atrasos * 2000000 > transcurrido;
    bool movil = plataforma_es_movil() != 0;
    bool visible = true;
    // A hidden desktop window says nothing about real speed: the slow streak restarts, and visible
    // also blocks the step up below.
    if (!movil && !plataforma_ventana_visible()) {
        lento = false;
        visible = false;
        m.lentas_seguidas = 0;
    } else {
        // A window is slow below 57 fps with more than one resync per 2 s, at speed 1 only. One
        // that is not slow breaks the streak.
        m.lentas_seguidas = lento ? m.lentas_seguidas + 1 : 0;
    }
    // At most one resync per 5 s, so six in a 30 s window still pass. The gap between 57 and 59
    // fps, plus the load limit, keeps quality from swinging back and forth.
    bool holgado = fps >= 59.0 && r.atrasos * 5000000 <= transcurrido && ocupado_pc < 40;
    // ventanas already includes this window, so nothing is lowered before the third. A phone needs
    // two slow windows in a row, a desktop three.
    bool bajar = lento && m.ventanas > 2 && !plataforma_gpu_fuerte() && m.lentas_seguidas > (movil ? 1 : 2);
    if (bajar) {
        if (!movil) {
            // A desktop has a single step down; once performance mode is on, nothing more is
            // lowered.
            if (!plataforma_rendimiento())
                plataforma_rendimiento_activar();
            else
                bajar = false;
        } else if (calidad == 1 && c.escala > 1 && !plataforma_rendimiento()) {
            // At quality 1 the phone tries performance mode first, and quality is not lowered
            // while that mode is on and the scale has yet to reach 1.
            plataforma_rendimiento_activar();
        } else if (!(calidad == 1 && plataforma_rendimiento() && c.escala != 1)) {
            plataforma_calidad_bajar();
        }
    }
    if (!bajar && movil && velocidad == 1 && !lento && calidad == 1 && c.escala == 1 && !plataforma_subir_escala() &&
        !plataforma_rendimiento()) {
        double proyectado = plataforma_gpu_ms_proyectado();
        // A projection of 10 ms or more blocks the higher scale; zero or a negative value does
        // not.
        bool si = fps >= 59.0 && r.atrasos * 5000000 <= transcurrido && ocupado_pc < 40 &&
                  !(proyectado > 0 && proyectado >= 10.0);
        REG(2, "a 1x: GPU prevista a 2x %.1f ms por cuadro, %llu atrasos, ocupado %d %% → %s", proyectado,
            (unsigned long long)r.atrasos, ocupado_pc, si ? "la próxima vez abre a 2x" : "sigue a 1x");
        if (si) plataforma_rendimiento_subir();
    }
    if (!movil && plataforma_rendimiento() && !lento && visible && velocidad == 1 && holgado)
        plataforma_rendimiento_quitar();
    // One step up per window: quality first, and performance mode only when quality needs no raise
    // and the setting does not ask for that mode.
    if (movil && !lento && velocidad == 1 && m.ventanas > 2 && holgado) {
        if (!plataforma_calidad_fijada() && calidad > plataforma_calidad_aparato())
            plataforma_calidad_subir();
        else if (plataforma_rendimiento() && config_entero("RENDIMIENTO", 0) == 0)
            plataforma_rendimiento_quitar();
    }
    // Cleared only now, because the decisions above still needed the window's count.
    r.atrasos = 0;
    m.cuadros = 0;
    m.peor = 0;
    m.ocupado = 0;
    m.inicio_ventana = ahora;
}

// ---- The frame hook ----

static void volcar_vram(const char *ruta, uint64_t cuadro) {
    const uint16_t *vram = gpu_vram();
    if (!vram) return;
    FILE *f = fopen(ruta, "wb");
    if (!f) return;
    bool bien = fwrite(vram, 2, 1024 * 512, f) == 1024 * 512;
    // fclose comes first in the expression so the file is closed even after a short write, and its
    // own failure also counts.
    bien = fclose(f) == 0 && bien;
    if (bien) REG(1, "VRAM volcada en %s (cuadro %llu)", ruta, (unsigned long long)cuadro);
}

// The --captura frame; a test key asks for the streamer window's picture with it.
static void pedir_capturas(const char *ruta) {
    plataforma_pedir_captura(ruta);
    const char *streamer = config_texto("PRUEBA_STREAMER_CAPTURA");
    if (streamer && *streamer) plataforma_streamer_captura(streamer);
}

// The frame at which --cuadros stops never reaches its hook: its captures are taken
// here instead, and the caller presents the frame once more so they are written.
bool motor_capturas_al_parar(void) {
    const OpcionesMain &o = motor_opciones;
    // The counter has not moved for the stopping frame, hence the +1. cada must not be 0 when
    // capturas is set.
    uint64_t f = motor_contador_cuadros + 1;
    bool pedida = false;
    if (o.captura && f == o.captura_cuadro) {
        pedir_capturas(o.captura);
        pedida = true;
    }
    if (o.capturas && f % o.cada == 0) {
        char ruta[1200];
        snprintf(ruta, sizeof ruta, "%s/c%07llu.bmp", o.capturas, (unsigned long long)f);
        plataforma_pedir_captura(ruta);
        pedida = true;
    }
    // Written to disk at once, so it needs no extra present and leaves pedida alone.
    if (o.volcar_vram && f == o.captura_cuadro) volcar_vram(o.volcar_vram, f);
    return pedida;
}

bool motor_huella_por_cuadro;

static void imprimir_huella(uint64_t cuadro) {
    const CpuContexto *c = motor_cpu;
    uint64_t h = 0xCBF29CE484222325ull;
    // Each step multiplies after the xor, so the order counts: two registers with swapped values
    // change the result.
    for (uint32_t v : c->r) h = (h ^ v) * 0x100000001B3ull;
    h = ((h ^ c->hi) * 0x100000001B3ull ^ c->lo) * 0x100000001B3ull;
    fprintf(stderr, "huella del cuadro %llu: ciclos %llu · pc %08X · registros %016llX · estado %016llX\n",
            (unsigned long long)cuadro, (unsigned long long)c->ciclos, c->pc, (unsigned long long)h,
            (unsigned long long)estado_huella());
}

void motor_cuadro(void) {
    // Leaves before the counter moves, so a held frame is not counted.
    if (comparar_retener_cuadro()) return;  // one run per guest frame in comparison mode
    const OpcionesMain &o = motor_opciones;
    if (!plataforma_eventos()) motor_salir("el usuario cerró la ventana");
    uint64_t f = ++motor_contador_cuadros;
    if (motor_huella_por_cuadro) imprimir_huella(f);
    rt_revisar_cambios(motor_cpu);
    guion_cuadro(motor_cpu, f);
    sio_cuadro();
    // The picture is written by a later present, as this frame's has already been made when the
    // hook runs.
    if (o.captura && f == o.captura_cuadro) pedir_capturas(o.captura);
    if (o.volcar_vram && f == o.captura_cuadro) volcar_vram(o.volcar_vram, f);
    if (o.capturas && f % o.cada == 0) {
        char ruta[1200];
        snprintf(ruta, sizeof ruta, "%s/c%07llu.bmp", o.capturas, (unsigned long long)f);
        plataforma_pedir_captura(ruta);
    }
    if (o.guardar_estado && o.guardar_cuadro && o.guardar_cuadro == f) motor_pedir_guardado(o.guardar_estado);
    mods_cuadro();

    // Unpaced modes also skip the monitor, so their frames do not enter its averages.
    if (o.rapido || red_sin_espera() || armar_sin_espera() || speedrun_saltando()) return;
    int velocidad = red_activa() ? red_velocidad() : plataforma_velocidad();
    if (velocidad < 1) velocidad = 1;
    if (velocidad != motor_ritmo.velocidad) {
        motor_ritmo.velocidad = velocidad;
        motor_ritmo.inicio = 0;
    }
    uint64_t ahora = plataforma_microsegundos();
    // Must run before the pacing step: a resync sets despertar to ahora, and the busy time would
    // then read as 0.
    motor_medidor(ahora, velocidad);
    uint64_t objetivo = motor_ritmo_paso(&motor_ritmo, ahora, velocidad);
    if (objetivo) {
        plataforma_dormir_hasta(objetivo);
        // Taken after waking, so that time asleep is not counted as busy.
        motor_ritmo.despertar = plataforma_microsegundos();
    }
}
