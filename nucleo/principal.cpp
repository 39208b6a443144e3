// Program entry: parses the options, starts every subsystem in a fixed order, boots
// the game and hands control to its code. There is no host frame loop: the entry
// regains control only when the run stops or the game's main function returns.
#include "nucleo/principal.h"

#include <csetjmp>
#include <csignal>
#include <ucontext.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dispositivos/sio.h"
#include "nucleo/bios.h"
#include "nucleo/bus.h"
#include "nucleo/comparar.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"
#include "nucleo/gte.h"
#include "nucleo/interprete.h"
#include "nucleo/motor.h"
#include "nucleo/motor_interno.h"
#include "nucleo/planificador.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"

// Turns a command line into one complete run. Option values land in motor_opciones and gaps are
// filled from the configuration; then guest memory, the host platform, the devices, the memory
// cards, the BIOS, the mods and the executable come up in that order. correr runs guest code until
// a jump to its exit point, after which the report is printed and apagar closes the subsystems.
// The guest state lives in one static context, which motor_cpu publishes to the fault handler.
static const char ETIQUETA[] = "main";

static CpuContexto cpu;
// Null until the platform has started, so the fault handler tests it before reading registers.
CpuContexto *motor_cpu;

// Backs o.tarjeta1 whenever the path is built here: the option holds a bare pointer, so the text
// must outlive the block that wrote it.
static char ruta_tarjeta1[1100];
// Taken just before correr, so the time and frame rate in the report leave out start-up.
static uint64_t inicio_us;

// Largest --exe file taken: the text must fit the 2 MB of guest RAM anyway.
static const long EXE_MAXIMO = 2 * 1024 * 1024 + 2048;

static const char USO[] =
    "uso: tessarn [--disco <imagen>] [--exe <XDRP_305.72>] [--tarjeta1 <.mcd>] [--cuadros N] [--rapido] "
    "[--captura <.bmp> [--captura-cuadro N]] [--log 0-3] [--interpretar] [--comparar N] [--traza]\n"
    "     (o DISC=... en environment.txt)\n";

static void motor_tarjeta_guardada(uint32_t puerto, const char *ruta) {
    REG(2, "tarjeta %d guardada (%s)", (int)puerto + 1, ruta);
}

// Host crash report: the signal handler only reads the context.
static void motor_filtro_fallos(int senal, siginfo_t *info, void *contexto) {
    CpuContexto *c = motor_cpu;
    void *donde = nullptr;
#if defined(__x86_64__) && defined(REG_RIP)
    // The instruction pointer is read on x86-64 only; elsewhere donde stays null and the report
    // shows a null address.
    if (contexto) donde = (void *)((ucontext_t *)contexto)->uc_mcontext.gregs[REG_RIP];
#else
    (void)contexto;
#endif
    fprintf(stderr,
            "\n=== FALLO del anfitrión: excepción %08lX en %p (dir %p) · cuadro %llu · pc %08X ra %08X sp %08X prof %d "
            "===\n",
            (unsigned long)senal, donde, info ? info->si_addr : nullptr,
            (unsigned long long)bus_contador_cuadros, c ? c->pc : 0, c ? c->r[CPU_RA] : 0, c ? c->r[CPU_SP] : 0,
            c ? (int)c->profundidad : 0);
    // Prints the run-time address of motor_principal. Its distance to a fault inside the same
    // image does not change with the load address, so it helps to locate the faulting function.
    fprintf(stderr, "    base del ejecutable %p\n", (void *)&motor_principal);
    fflush(stderr);
    // The signal is raised again with its default action, so the process still ends by the
    // original signal and its parent sees that status.
    signal(senal, SIG_DFL);
    raise(senal);
}

static void instalar_filtro_fallos(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = motor_filtro_fallos;
    // SA_SIGINFO selects the three-argument handler, which receives the fault address.
    // SA_RESETHAND restores the default action on entry, so a second fault of the same kind while
    // reporting ends the process instead of looping.
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(s, &sa, nullptr);
}

// Writes only the output chosen by con_signo and succeeds if at least one digit was consumed.
// Trailing text is accepted ("12x" gives 12), and text without digits stores 0.
static bool leer_numero(const char *texto, int base, uint64_t *valor, bool con_signo, int64_t *con) {
    char *fin = nullptr;
    if (con_signo) {
        long long v = strtoll(texto, &fin, base);
        *con = v;
    } else {
        unsigned long long v = strtoull(texto, &fin, base);
        *valor = v;
    }
    return fin != texto;
}

// Parses the command line; 2 on an unknown option or a missing argument.
static int analizar_opciones(int argc, char **argv, OpcionesMain &o) {
    o = OpcionesMain{};
    o.captura_cuadro = 120;
    o.cada = 60;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // An option that needs an argument also tests hay, so "--exe" as the last word matches no
        // branch and ends in the unknown-option error.
        bool hay = i + 1 < argc;
        // Keeps a pointer into argv without copying. The ++i consumes the argument, so the loop's
        // own step lands on the next option.
        auto texto = [&](const char *&campo) {
            campo = argv[++i];
        };
        auto numero = [&](uint64_t &campo) {
            uint64_t v = 0;
            int64_t s = 0;
            leer_numero(argv[++i], 10, &v, false, &s);
            campo = v;
        };
        if (!strcmp(a, "--disco") && hay) texto(o.disco);
        else if (!strcmp(a, "--exe") && hay) texto(o.exe);
        else if (!strcmp(a, "--tarjeta1") && hay) texto(o.tarjeta1);
        else if (!strcmp(a, "--tarjeta2") && hay) texto(o.tarjeta2);
        else if (!strcmp(a, "--cuadros") && hay) {
            // Read as signed: motor_principal takes zero and negative values as no frame limit.
            uint64_t v = 0;
            int64_t s = 0;
            leer_numero(argv[++i], 10, &v, true, &s);
            o.cuadros = s;
        } else if (!strcmp(a, "--log") && hay) {
            o.log = atoi(argv[++i]);
            o.hay_log = true;
        } else if (!strcmp(a, "--rapido")) o.rapido = true;
        else if (!strcmp(a, "--captura") && hay) texto(o.captura);
        else if (!strcmp(a, "--volcar-vram") && hay) texto(o.volcar_vram);
        else if (!strcmp(a, "--captura-cuadro") && hay) numero(o.captura_cuadro);
        else if (!strcmp(a, "--capturas") && hay) texto(o.capturas);
        else if (!strcmp(a, "--cada") && hay) numero(o.cada);
        else if (!strcmp(a, "--interpretar")) o.interpretar = true;
        else if (!strcmp(a, "--solo-interprete")) o.solo_interprete = true;
        else if (!strcmp(a, "--comparar") && hay) {
            // numero fills a 64-bit field, so the count passes through a wide temporary and only
            // its low 32 bits are kept.
            uint64_t v = 0;
            numero(v);
            o.comparar = (uint32_t)v;
        } else if (!strcmp(a, "--traza")) o.traza = true;
        else if (!strcmp(a, "--traza-interp") && i + 3 < argc) {
            // Takes three arguments, two hexadecimal and one decimal. They are read relative to i,
            // which then skips all three at once.
            uint64_t bajo = 0, alto = 0, n = 0;
            int64_t s = 0;
            leer_numero(argv[i + 1], 16, &bajo, false, &s);
            leer_numero(argv[i + 2], 16, &alto, false, &s);
            leer_numero(argv[i + 3], 10, &n, false, &s);
            o.traza_interp = true;
            o.traza_bajo = (uint32_t)bajo;
            o.traza_alto = (uint32_t)alto;
            o.traza_cuenta = n;
            i += 3;
        } else if (!strcmp(a, "--entrada") && hay) texto(o.entrada);
        else if (!strcmp(a, "--guardar-estado") && hay) texto(o.guardar_estado);
        else if (!strcmp(a, "--guardar-cuadro") && hay) numero(o.guardar_cuadro);
        else if (!strcmp(a, "--cargar-estado") && hay) texto(o.cargar_estado);
        else if (!strcmp(a, "--wav") && hay) texto(o.wav);
        else if (!strcmp(a, "--wav-cd") && hay) texto(o.wav_cd);
        else {
            fprintf(stderr, "opción desconocida: %s\n", a);
            return 2;
        }
    }
    // A zero interval falls back to the default; that includes an argument with no digits, which
    // reads as 0.
    if (o.cada == 0) o.cada = 60;
    return 0;
}

// Copies a file in chunks of 8192 bytes; 0 on success.
static int copiar_archivo(const char *origen, const char *destino) {
    FILE *a = fopen(origen, "rb");
    if (!a) return -1;
    // Opening truncates the destination, so a copy that fails later leaves a partial file there;
    // the source is only read.
    FILE *b = fopen(destino, "wb");
    if (!b) {
        fclose(a);
        return -1;
    }
    char buf[8192];
    size_t n;
    bool bien = true;
    while (bien && (n = fread(buf, 1, sizeof buf, a)) > 0) bien = fwrite(buf, 1, n, b) == n;
    // fread returns 0 both at end of file and on error; ferror tells them apart.
    bien = bien && !ferror(a);
    fclose(a);
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // because buffered data may meet a full disk only at this flush.
    bien = (fclose(b) == 0) && bien;
    return bien ? 0 : -1;
}

// Reads the whole --exe file; null when it cannot be opened, read, or is too large.
static uint8_t *leer_exe(const char *ruta, size_t *longitud) {
    FILE *f = fopen(ruta, "rb");
    if (!f) return nullptr;
    uint8_t *datos = nullptr;
    size_t n = 0;
    if (fseek(f, 0, SEEK_END) == 0) {
        long t = ftell(f);
        if (t >= 0 && t <= EXE_MAXIMO && fseek(f, 0, SEEK_SET) == 0) {
            // malloc(0) may return null, which would look like a failure, so an empty file gets
            // one byte and is returned with length 0.
            datos = (uint8_t *)malloc(t > 0 ? (size_t)t : 1);
            if (datos) n = fread(datos, 1, (size_t)t, f);
            // A short read counts as failure, so a non-null result holds the whole file. The
            // caller frees it.
            if (datos && (ferror(f) || n != (size_t)t)) {
                free(datos);
                datos = nullptr;
            }
        } else if (t > EXE_MAXIMO) {
            fprintf(stderr, "%s: ejecutable demasiado grande (%ld bytes)\n", ruta, t);
        }
    }
    fclose(f);
    *longitud = n;
    return datos;
}

// Prints the nonzero counters of each table as index in hexadecimal, then count: 5 calls at index
// 60 appear as 3C×5. A table with no calls gets no line.
static void informe_tablas_bios(void) {
    const struct {
        const char *nombre;
        const uint64_t *cuentas;
    } tablas[3] = {{"BIOS A0", bios_llamadas_a0}, {"BIOS B0", bios_llamadas_b0}, {"BIOS C0", bios_llamadas_c0}};
    for (const auto &t : tablas) {
        bool alguna = false;
        for (int i = 0; i < 256; i++) alguna = alguna || t.cuentas[i];
        if (!alguna) continue;
        fprintf(stderr, "  %s:", t.nombre);
        for (int i = 0; i < 256; i++)
            if (t.cuentas[i]) fprintf(stderr, " %02X×%llu", i, (unsigned long long)t.cuentas[i]);
        fputc('\n', stderr);
    }
}

void motor_informe(CpuContexto *ctx) {
    spu_wav_grabar(nullptr, nullptr);
    fprintf(stderr, "\n=== Informe Tessarn Engine ===\n");
    fprintf(stderr, "  salida: %s\n", motor_motivo_salida ? motor_motivo_salida : "?");
    fprintf(stderr, "  pc: %08X  ra: %08X  sp: %08X\n", ctx->pc, ctx->r[CPU_RA], ctx->r[CPU_SP]);
    // Microseconds to seconds: 600 frames over 10,000,000 µs print as 10.00 s and 60.0 frames/s.
    // The rate is 0 when no time has passed.
    double segundos = (double)(plataforma_microsegundos() - inicio_us) / 1e6;
    fprintf(stderr, "  ciclos: %llu  cuadros: %llu  tiempo: %.2f s (%.1f cuadros/s)\n",
            (unsigned long long)ctx->ciclos, (unsigned long long)bus_contador_cuadros, segundos,
            segundos > 0 ? (double)bus_contador_cuadros / segundos : 0.0);
    fprintf(stderr, "  llamadas dinámicas: %llu  sin traducir: %llu  retornos distintos: %llu\n",
            (unsigned long long)rt_llamadas_dinamicas, (unsigned long long)rt_llamadas_sin_traducir,
            (unsigned long long)rt_retornos_distintos);

    int cambiadas = rt_funciones_cambiadas();  // the round trip below resets validity
    // The call without a buffer only obtains the size, which then sets the allocation.
    uint64_t tamano = estado_escribir(nullptr, ~0ull);
    uint64_t huella = estado_huella();
    uint8_t *buf = tamano ? (uint8_t *)malloc(tamano) : nullptr;
    bool bien = false;
    if (buf) {
        bool escrito = estado_escribir(buf, tamano) == tamano;
        // Loads the state just written back over the live machine and compares the hash with the
        // one taken before. A zero size or a failed allocation leaves bien false, so the report
        // prints FALLA then too.
        bool cargado = estado_cargar(buf, tamano) == 0;
        bien = escrito && cargado && estado_huella() == huella;
        free(buf);
    }
    fprintf(stderr, "  estado guardable: %zu bytes · hash %016llX · ida y vuelta %s\n", (size_t)tamano,
            (unsigned long long)huella, bien ? "bien" : "FALLA");
    estado_informe_guardado();
    if (memx_en_uso)
        fprintf(stderr, "  memoria extendida: %u bytes en uso · %d cartas · %llu accesos del juego\n",
                memx_bytes_usados(), memx_cartas_activas(), (unsigned long long)bus_accesos_memx);
    interp_estadisticas();
    uint64_t voces = 0, sectores = 0, muestras = 0;
    spu_estadisticas(&voces, &sectores, &muestras);
    fprintf(stderr, "  funciones distintas de la traducción (mod): %d vigentes · %llu detecciones\n",
            cambiadas, (unsigned long long)rt_detecciones);
    uint64_t pedidos = 0, descomprimidos = 0;
    chd_estadisticas(&pedidos, &descomprimidos);
    fprintf(stderr, "  disco CHD: %llu pedidos de bloque · %llu descomprimidos\n", (unsigned long long)pedidos,
            (unsigned long long)descomprimidos);
    // At 44100 samples per second, 441000 samples print as 10.0 s.
    fprintf(stderr, "  sonido: %llu voces encendidas · %llu sectores XA · %.1f s de audio\n",
            (unsigned long long)voces, (unsigned long long)sectores, (double)muestras / 44100.0);
    informe_tablas_bios();
}

// Used by the normal end and by the start-up failures that come after the cards are inserted. The
// platform closes last.
static void apagar(void) {
    red_terminar();
    mods_terminar();
    // Must come before the failure count is read, because ejecting can itself add failed saves.
    sio_tarjetas_expulsar();
    // A card that could not be written at shutdown or on re-insertion is lost work:
    // say so in the report and end with a failure status.
    if (sio_tarjetas_fallidas())
        fprintf(stderr, "  tarjetas: %u guardado(s) fallaron al cerrar o al cambiar de tarjeta; el archivo original no se tocó\n",
                sio_tarjetas_fallidas());
    gpu_cerrar_backend();
    plataforma_cerrar();
}

// The run under its two unwinding points. Kept free of objects with destructors:
// motor_salir and motor_reiniciar_en leave it by longjmp.
static void correr(CpuContexto *ctx, uint32_t pc_entrada) {
    const OpcionesMain &o = motor_opciones;
    // Kept in a static because both the first pass and a restart take their start address from it.
    motor_pc_reinicio = pc_entrada;
    motor_juego_arrancado = 1;
    // setjmp gives 0 when first called and nonzero when motor_salir jumps back; returning then
    // lets motor_principal print the report. This point is set before the restart point, so an
    // exit during restart handling also works.
    if (setjmp(motor_punto_salida)) return;
    // Every value read after a restart lives in static storage, so nothing here
    // depends on a local the longjmp may have clobbered.
    bool reinicio = setjmp(motor_punto_reinicio) != 0;
    if (reinicio) {
        // Every host frame above this point is gone, host-to-guest calls among them.
        ctx->profundidad = 0;
        mods_devolver_cambios(ctx);
        mods_reiniciar_llamadas();
        // The dropped frames never ran their decrements. After a restart from inside an interrupt,
        // rt_en_irq would stay at 1 and rt_sondear would deliver no more interrupts.
        rt_reiniciar_anidamiento();
        interp_reiniciar();
    }
    FuncionHost raiz = rt_buscar_funcion(ctx, motor_pc_reinicio);
    // --interpretar only keeps the first entry out of translated code; a restart uses a
    // translation whenever a valid one begins at the address.
    if (raiz && (reinicio || !o.interpretar)) {
        raiz(ctx);
        motor_raiz_volvio();
    }
    // Lookups match function entries only, so a restart at a return address in the middle of a
    // function normally continues here, in the interpreter.
    interp_correr_desde(ctx, motor_pc_reinicio);
}

void motor_encender_dispositivos(CpuContexto *ctx) {
    bus_iniciar_planificador();
    es_iniciar();
    bus_iniciar_contadores();
    gte_reiniciar(ctx);
    gpu_iniciar();
    spu_iniciar();
    cdrom_iniciar();
    mdec_iniciar();
    sio_iniciar();
}

// Returns 2 for bad usage or an input script that fails to load, 1 for a failed start, a run
// marked as failed or a card that could not be saved, and 0 otherwise. A spectator whose session
// cannot be prepared also ends with 0.
int motor_principal(int argc, char **argv) {
    OpcionesMain &o = motor_opciones;
    if (analizar_opciones(argc, argv, o)) return 2;
    instalar_filtro_fallos();
    // Comparing implies interpreting: a count of 1 or more forces the first entry into the
    // interpreter.
    if (o.comparar >= 1) o.interpretar = true;
    // hay_log is needed because 0 is a valid level; without --log the level keeps its initial
    // value.
    if (o.hay_log) registro_nivel = o.log;
    config_cargar(nullptr);
    llaves_recibir();
    // The command line wins over the configuration. Empty text is turned into null here and for
    // the cards below, since the later tests look only at the pointer.
    if (!o.disco) o.disco = config_texto("DISC");
    if (o.disco && !*o.disco) o.disco = nullptr;
    if (!o.tarjeta1) o.tarjeta1 = config_texto("MEMCARD1");
    if (!o.tarjeta2) o.tarjeta2 = config_texto("MEMCARD2");
    if (o.tarjeta1 && !*o.tarjeta1) o.tarjeta1 = nullptr;
    if (o.tarjeta2 && !*o.tarjeta2) o.tarjeta2 = nullptr;
    if (!o.disco && !o.exe) {
        fputs(USO, stderr);
        return 2;
    }
    bios_traza = o.traza ? 1 : 0;
    if (o.traza_interp) interp_fijar_traza(o.traza_bajo, o.traza_alto, o.traza_cuenta);
    comparar_configurar(o.comparar);
    rt_solo_interprete(o.solo_interprete);
    // Tests only: the undecoded interpreter loop, and a state-hash line every frame.
    interp_fijar_decodificado(config_entero("INTERP_DECODIFICADO", 1));
    motor_huella_por_cuadro = config_entero("HUELLA_POR_CUADRO", 0) != 0;

    CpuContexto *ctx = &cpu;
    memset(ctx, 0, sizeof *ctx);
    // calloc makes guest memory start as zeros. The 16 spare bytes keep a host access that begins
    // at the last guest bytes inside the allocation.
    ctx->ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
    ctx->scratchpad = (uint8_t *)calloc(SCRATCHPAD_TAMANO + 16, 1);
    if (!ctx->ram || !ctx->scratchpad) {
        fputs("sin memoria para la RAM del juego\n", stderr);
        return 1;
    }

    OpcionesVentana ventana{"Tessarn Engine", 960, 720, 0};
    if (plataforma_iniciar(&ventana) != 0) {
        fputs("no se pudo iniciar la plataforma\n", stderr);
        return 1;
    }
    motor_cpu = ctx;
    motor_reloj_disco = plataforma_microsegundos;
    render_contadores.escala = 1;
    motor_encender_dispositivos(ctx);

    const char *disco_abierto = nullptr;
    if (o.disco) {
        // A disc that fails to open is only logged: --exe can still supply the program. Without
        // it, the run ends below if the boot yields no entry address.
        if (cdrom_abrir_disco(o.disco) == 0)
            disco_abierto = o.disco;
        else
            REG(1, "no se pudo abrir el disco %s", o.disco);
    }
    sio_aviso_guardado(motor_tarjeta_guardada);

    // Online deck-building mode: the deck is built offline first, then the run goes
    // back to the power-on state into the duel.
    const char *sala = config_texto("RED_SALA");
    // Role 3 is the spectator, who never takes this path.
    bool previo = config_bool("RED_PREVIO_SELECTOR", 0) && config_entero("RED_ROL", 1) != 3;
    // Needs a room name and one of the two settings: with a room, ARMAR_MAZO at 0 and
    // RED_PREVIO_SELECTOR on, a player in role 1 still gets armar true.
    bool armar = sala && *sala && (config_entero("ARMAR_MAZO", 0) >= 1 || previo);
    if (armar) {
        if (!o.tarjeta1) snprintf(ruta_tarjeta1, sizeof ruta_tarjeta1, "%s/tarjeta1.mcd", plataforma_carpeta_usuario());
        else snprintf(ruta_tarjeta1, sizeof ruta_tarjeta1, "%s", o.tarjeta1);
        if (previo) {
            // The run uses a copy of the card, so what the game saves does not reach the player's
            // own file.
            const char *dir = config_texto("USER_DIR");
            char copia[1100];
            snprintf(copia, sizeof copia, "%s/previo-duelo.mcd", dir && *dir ? dir : plataforma_carpeta_usuario());
            if (copiar_archivo(ruta_tarjeta1, copia) != 0) motor_salir("duelo en línea: no se pudo copiar la tarjeta para el duelo");
            // copia ends with this block, so its text moves to the static buffer before o.tarjeta1
            // points there.
            snprintf(ruta_tarjeta1, sizeof ruta_tarjeta1, "%s", copia);
        }
        o.tarjeta1 = ruta_tarjeta1;
    } else if (red_configurar()) {
        char tarjeta0[1100], tarjeta1[1100];
        if (!o.tarjeta1) {
            snprintf(ruta_tarjeta1, sizeof ruta_tarjeta1, "%s/tarjeta1.mcd", plataforma_carpeta_usuario());
            o.tarjeta1 = ruta_tarjeta1;
        }
        if (red_empezar_jugador(o.tarjeta1, tarjeta0, tarjeta1, sizeof tarjeta0) != 0) {
            bool espectador = red_rol() == 3;
            fprintf(stderr, "duelo en línea: no se pudo preparar%s\n", espectador ? " (espectador)" : "");
            red_terminar();
            plataforma_cerrar();
            return espectador ? 0 : 1;
        }
        // tarjeta0 and tarjeta1 are local to this branch while the options keep pointers, so the
        // paths are copied to static storage of the same size.
        static char t0[1100], t1[1100];
        memcpy(t0, tarjeta0, sizeof t0);
        memcpy(t1, tarjeta1, sizeof t1);
        o.tarjeta1 = t0;
        o.tarjeta2 = t1;
    }
    // From here on o.tarjeta1 is never null, which the insertion and the path copy further down
    // rely on.
    if (!o.tarjeta1) {
        snprintf(ruta_tarjeta1, sizeof ruta_tarjeta1, "%s/tarjeta1.mcd", plataforma_carpeta_usuario());
        o.tarjeta1 = ruta_tarjeta1;
    }
    sio_tarjeta_insertar(0, o.tarjeta1);
    if (o.tarjeta2) sio_tarjeta_insertar(1, o.tarjeta2);

    uint8_t *exe = nullptr;
    size_t exe_longitud = 0;
    if (o.exe) {
        exe = leer_exe(o.exe, &exe_longitud);
        if (!exe) {
            fprintf(stderr, "no se pudo leer %s\n", o.exe);
            apagar();
            return 1;
        }
    }
    bios_iniciar(ctx);
    mods_iniciar(ctx, disco_abierto);
    // --exe takes precedence even when a disc is open. The entry address is 0 on failure.
    uint32_t pc = exe ? bios_cargar_exe(ctx, exe, exe_longitud) : bios_arrancar_disco(ctx);
    // The image is released at once, so guest RAM must already hold all that is needed. With a
    // disc boot exe is null and free does nothing.
    free(exe);
    if (!pc) {
        // o.disco cannot be null when o.exe is, because the usage check has already refused that
        // case.
        fprintf(stderr, "%s: no se pudo cargar el ejecutable\n", o.exe ? o.exe : o.disco);
        apagar();
        return 1;
    }
    // A WAV that cannot be created is only logged and the run goes on, whereas an input script
    // that fails to load ends it.
    if ((o.wav || o.wav_cd) && spu_wav_grabar(o.wav, o.wav_cd) != 0)
        REG(1, "no se pudo crear %s", o.wav && o.wav_cd ? "una captura WAV" : o.wav ? o.wav : o.wav_cd);
    if (o.entrada && guion_cargar(o.entrada) != 0) {
        apagar();
        return 2;
    }
    // Comes after the boot because the saved state replaces what the boot set up, including the
    // address to run.
    if (o.cargar_estado) {
        uint32_t pc_estado = 0;
        if (motor_cargar_estado_archivo(ctx, o.cargar_estado, &pc_estado) != 0) {
            fprintf(stderr, "no se pudo cargar el estado %s\n", o.cargar_estado);
            apagar();
            return 1;
        }
        REG(2, "estado %s cargado: sigue en %08X (vuelve a %08X)", o.cargar_estado, pc_estado, ctx->r[CPU_RA]);
        pc = pc_estado;
        motor_ra_al_volver = ctx->r[CPU_RA];
    }
    // The limit is an absolute frame number: with the counter at 500, --cuadros 100 stops at 600.
    // Zero means no limit.
    motor_limite_cuadros = o.cuadros > 0 ? bus_contador_cuadros + (uint64_t)o.cuadros : 0;
    snprintf(motor_ruta_tarjeta1, sizeof motor_ruta_tarjeta1, "%s", o.tarjeta1);
    if (armar) {
        rt_gancho_punto_seguro = motor_guardar_encendido;
        // Resetting every validity makes functions be checked again, so the one-shot hook set
        // above gets its chance soon.
        rt_reiniciar_vigencia();
        motor_mazo_listo = motor_armar_vuelta_encendido;
    }

    // Looked up only for the log line; correr repeats the search.
    bool vigente = rt_buscar_funcion(ctx, pc) != nullptr;
    REG(2, "arranque en %08X · %d módulos de código%s", pc, (int)rt_cantidad_modulos(),
        vigente ? "" : " · sin traducción vigente: intérprete");
    inicio_us = plataforma_microsegundos();
    correr(ctx, pc);

    // Runs before apagar because it reads statistics and state from subsystems that are still up.
    motor_informe(ctx);
    apagar();
    // The || binds tighter than the conditional, so either cause gives 1. The card count is read
    // after apagar and so includes saves that failed while closing.
    return motor_fallo || sio_tarjetas_fallidas() ? 1 : 0;
}
