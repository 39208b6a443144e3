// The scenario bench driver (BANCO_EFECTOS): waits for a duel at the player's hand,
// takes over the pad, brings the duel to the field and runs the rows of the scenario
// table one after another (prepare, act, wait until the game is quiet, judge), one
// report line each, a summary and a stop. BANCO_VER shows a banner over the game.
#include "herramientas/banco.h"

#include <cstdarg>
#include <cstring>

#include "campo/cartas.h"
#include "dispositivos/sio.h"
#include "gpu/gpu.h"
#include "herramientas/mods_herramientas.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"

// Drives one state machine, kept in the global banco, by one step for each banco_cuadro call. The
// wait leads to the hand state or straight to the field; then each row goes through next, prepare,
// act and check, and juzgar either returns to next or ends the run. The states read the game and
// leave buttons in banco.mascara, which banco_filtro_mando hands to the pad in place of the
// player's. banco_iniciar must come first: without it, or without a report path, the bench is
// inactive and the pad passes untouched.
static const char ETIQUETA[] = "banco";

Banco banco;
static int32_t prueba_en_linea = -1;  // RED_PRUEBA_ORACULO, read at the first call

static void salir_motor(const char *motivo, int fallo) {
    if (fallo) motor_salir_fallo(motivo);
    motor_salir(motivo);
}
// Callers put the bench in BANCO_TERMINADO before calling through this pointer, so if a
// replacement returns, the next frame finds the run over.
void (*banco_salir)(const char *motivo, int fallo) = salir_motor;

// Asked for anew at each use. It can be null, which banco_cuadro, the pad filter and the online
// test check before touching the game.
static CpuContexto *cpu(void) { return mods_contexto; }

void banco_reiniciar(void) {
    // The report is closed before the assignment below wipes its handle. The two values of -1 come
    // after it because the wipe would undo them.
    if (banco.informe) fclose(banco.informe);
    banco = Banco{};
    banco.control_salto = -1;
    prueba_en_linea = -1;
    banco_vigias_reiniciar();
}

// ---- Report, captures, banner ----

void banco_cortar_utf8(char *texto, int bytes) {
    // Two cuts: first to the byte limit, then of a last character that is already incomplete. With
    // a limit of 2, the bytes 61 C3 B1 would split the second character, so the cut moves back and
    // leaves only 61.
    int n = (int)strlen(texto);
    if (bytes < 0) bytes = 0;
    if (n > bytes) {
        n = bytes;
        while (n > 0 && ((unsigned char)texto[n] & 0xC0) == 0x80) n--;
        texto[n] = 0;
    }
    // A character cut short at the end (snprintf cuts by bytes) goes too.
    int i = n;
    while (i > 0 && n - i < 4 && ((unsigned char)texto[i - 1] & 0xC0) == 0x80) i--;
    if (i > 0) {
        // Once the continuation bytes are passed, this is the last character's lead byte, which
        // tells its full length. A text ending in a lone C3 needs 2 bytes and has 1, so the lead
        // byte goes.
        unsigned char c = (unsigned char)texto[i - 1];
        int largo = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (n - (i - 1) < largo) texto[i - 1] = 0;
    }
}

// vsnprintf into a buffer, the cut moved back to a character boundary.
static void formatear(char *salida, int tamano, const char *formato, va_list va) {
    vsnprintf(salida, (size_t)tamano, formato, va);
    banco_cortar_utf8(salida, tamano - 1);
}

static void cerrar_informe(void) {
    if (banco.informe) fclose(banco.informe);
    // With the handle null a second close does nothing, and later lines go only to the log.
    banco.informe = nullptr;
}
void banco_cerrar_informe(void) { cerrar_informe(); }

void banco_informe(const char *formato, ...) {
    char linea[BANCO_LINEA];
    va_list va;
    va_start(va, formato);
    formatear(linea, sizeof linea, formato, va);
    va_end(va);
    if (banco.informe) {
        fprintf(banco.informe, "%s\n", linea);
        // Flushed line by line, so the report is complete up to the last row even if the game
        // stops abruptly.
        fflush(banco.informe);
    }
    REG(1, "%s", linea);
}

void banco_capturar(const char *etiqueta) {
    const char *carpeta = config_texto("BANCO_CAPTURAS");
    if (!carpeta || !*carpeta) return;
    char ruta[1024];
    // The row number counts from 0, unlike the banner's: the first row's captures start with c00_.
    // A path that does not fit is not requested, since a cut name could be another file's.
    int n = snprintf(ruta, sizeof ruta, "%s/c%02d_%s.bmp", carpeta, banco.fila, etiqueta);
    if (n > 0 && n < (int)sizeof ruta) plataforma_pedir_captura(ruta);
}

static void copiar(char *destino, int tamano, const char *texto) {
    snprintf(destino, (size_t)tamano, "%s", texto ? texto : "");
    banco_cortar_utf8(destino, tamano - 1);
}

void banco_rotulo(const char *titulo, const char *detalle, uint32_t color) {
    copiar(banco.titulo_rotulo, sizeof banco.titulo_rotulo, titulo);
    copiar(banco.detalle_rotulo, sizeof banco.detalle_rotulo, detalle);
    banco.color_detalle = color;
    // The texts are kept above even when nothing can be drawn. A canvas that could not be made is
    // remembered in sin_lienzo, so it is not asked for again at every banner.
    if (!banco.ver || !gpu_con_opengl() || banco.sin_lienzo) return;
    if (!banco.lienzo_rotulo) {
        banco.lienzo_rotulo = lienzo_pantalla(4);
        if (!banco.lienzo_rotulo) {
            banco.sin_lienzo = 1;
            return;
        }
    }
    IdImagenHd l = banco.lienzo_rotulo;
    // The canvas is kept from one banner to the next, so the old text has to be cleared first.
    // This draws only into the canvas; mostrar_rotulo is what puts it over the picture.
    lienzo_llenar(l, 0x00000000u);
    lienzo_rectangulo(l, 0, 0, 320, 40, 0, 0x0B0814E8u, 0x0B081490u);
    lienzo_rectangulo(l, 0, 39, 320, 1, 0, 0xF2CF6BFFu, 0xF2CF6BFFu);
    texto_dibujar(l, 8, 5, 11, 0xF2CF6BFFu, 255, banco.titulo_rotulo);
    texto_dibujar(l, 8, 22, 9, color, 255, banco.detalle_rotulo);
    lienzo_subir(l);
}

static void mostrar_rotulo(void) {
    if (banco.lienzo_rotulo) hd_fijar_imagen_final(banco.lienzo_rotulo, 0, 0, 0, 0, 255, 255);
}

// ---- Start and pad ----

void banco_iniciar(void) {
    banco_reiniciar();
    const char *ruta = config_texto("BANCO_EFECTOS");
    if (!ruta || !*ruta) return;
    // Active before the report opens: if the file cannot be created, the bench still runs and its
    // lines reach the log.
    banco.activo = 1;
    banco.ver = config_bool("BANCO_VER", 0);
    banco.informe = fopen(ruta, "w");
    banco.estado = BANCO_ESPERA;
    banco.rival_pedido = config_entero("BANCO_RIVAL", 0);
    banco.sin_campo = config_bool("BANCO_SIN_CAMPO", 0);
    copiar(banco.secuencia, sizeof banco.secuencia, config_texto_def("BANCO_PASAR_SEQ", ""));
    copiar(banco.solo, sizeof banco.solo, config_texto_def("BANCO_SOLO", ""));
    banco_mano_elegir();
    REG(1, "banco de efectos: espera un duelo (informe en %s)", ruta);
}

uint16_t banco_filtro_mando(uint32_t puerto, uint16_t botones) {
    if (!banco.activo) return botones;
    if (banco.estado == BANCO_ESPERA) {
        int fase = cpu() ? duelo_fase(cpu()) : 0;
        // While waiting, the player or script can steer the menus up to the duel, but during
        // phases 2 to 10 of a duel nothing is pressed, so the hand stays untouched until the bench
        // takes over.
        return pantalla_actual() == PANTALLA_DUELO && fase >= 2 && fase <= 10 ? 0 : botones;
    }
    // In watch mode the pad goes back to the player once the run is over.
    if (banco.estado == BANCO_TERMINADO && banco.ver) {
        sio_ignorar_guion();
        return botones;
    }
    // From the takeover on, only the first port gets the bench's buttons; the other reads as
    // released.
    return puerto == 0 ? banco.mascara : 0;
}

// ---- States ----

static void cambiar(int32_t estado) {
    banco.estado = estado;
    // banco_cuadro adds one before it calls a state, so a state sees 1 on its first frame. The
    // once-only steps of the rows rely on that.
    banco.cuadro = 0;
    banco.quietos = 0;
}

static void terminar(const char *motivo, int fallo) {
    banco_informe("RESUMEN: %d funcionan, %d fallan", banco.funcionan, banco.fallan);
    cerrar_informe();
    // Set before leaving, and after the summary is written and the file closed.
    banco.estado = BANCO_TERMINADO;
    banco_salir(motivo, fallo);
}

static void elegir_cartas(void) {
    banco.carta_fuerte = banco_buscar_por_atk(2400, 3000, 9999, 0);
    banco.carta_media = banco_buscar_por_atk(1500, 2000, 9999, 0);
    banco.carta_debil = banco_buscar_por_atk(300, 900, 9999, 0);
    banco.carta_defensa = banco_buscar_por_atk(0, 1200, 1000, banco.carta_debil);
    banco.carta_trampa = banco_buscar_trampa();
    // The card data is read only for the report line below; the choice itself stays in banco. It
    // runs once, when the wait ends.
    DatosCarta f, m, d, x;
    carta_datos(&f, (int32_t)banco.carta_fuerte);
    carta_datos(&m, (int32_t)banco.carta_media);
    carta_datos(&d, (int32_t)banco.carta_debil);
    carta_datos(&x, (int32_t)banco.carta_defensa);
    banco_informe("BANCO DE EFECTOS · cartas: fuerte %s (%d), media %s (%d), débil %s (%d), en defensa %s (DEF %d), trampa %s",
                  banco_nombre_carta(banco.carta_fuerte), f.atk, banco_nombre_carta(banco.carta_media), m.atk,
                  banco_nombre_carta(banco.carta_debil), d.atk, banco_nombre_carta(banco.carta_defensa), x.def,
                  banco_nombre_carta(banco.carta_trampa));
}

static void estado_espera(void) {
    CpuContexto *ctx = cpu();
    int32_t rival = banco.rival_pedido;
    // Only 1 to 39 forces an opponent; the default 0 leaves the game's choice alone.
    if (rival >= 1 && rival <= 39) {
        if (pantalla_actual() != PANTALLA_DUELO) {
            // Rewritten on any frame outside the duel screen where it differs, so a value the game
            // stores in the meantime does not last. Once in the duel it is only reported, a single
            // time.
            if (duelo_global(ctx, GLOBAL_RIVAL) != rival) duelo_fijar_global(ctx, GLOBAL_RIVAL, (uint32_t)rival);
        } else if (!banco.rival_informado) {
            banco.rival_informado = 1;
            REG(1, "RIVAL: el duelo es contra el puesto %d (pedido %d)", duelo_global(ctx, GLOBAL_RIVAL), rival);
        }
    }
    // The prepared hand has to be in place before the first card is drawn, while the count is
    // still 0.
    if (banco.mano.aplica && pantalla_actual() == PANTALLA_DUELO && duelo_robadas(ctx, 0) == 0) banco_mano_antes_del_reparto();
    uint32_t fase = duelo_fase_completa(ctx);
    bool en_mano = (fase & 0xFF) == FASE_MANO && (fase & FASE_ESPERA) && duelo_turno(ctx) == 0 && duelo_robadas(ctx, 0) >= 5;
    // The player's hand must be ready for 120 frames in a row; a single miss starts the count
    // again.
    banco.quietos = en_mano ? banco.quietos + 1 : 0;
    if (banco.quietos < 120) return;
    elegir_cartas();
    // The change of state clears the counters, so it comes before banco_mano_iniciar sets up its
    // own work.
    cambiar(banco.mano.aplica ? BANCO_MANO : BANCO_AL_CAMPO);
    if (banco.mano.aplica) banco_mano_iniciar();
}

// The field sequence's letters are the hand sequence's, without its L2 and R2.
static uint16_t letra_boton(char c) { return c == 'V' || c == 'W' ? 0 : banco_boton_mano(c); }

static void no_llego(const char *linea) {
    // The line is used as a format and must hold one conversion for the phase, an unsigned.
    banco_informe(linea, (unsigned)banco_fase());
    if (banco.ver) {
        banco.estado = BANCO_TERMINADO;  // the watcher plays on
        return;
    }
    // Headless, a bench that stays idle would never end: close the report and stop.
    terminar("banco de efectos: no llegó al campo", 1);
}

static void estado_al_campo(void) {
    if (banco.sin_campo) {
        cambiar(BANCO_SIGUIENTE);
        banco.fila = 0;
        return;
    }
    uint32_t fase = (uint32_t)banco_fase();
    const char *seq = banco.secuencia;
    if (!*seq) {
        // START is down on frames 1 to 5 only. After that, phase 0x8005 must hold for 60 frames in
        // a row, and after frame 900 the bench gives up.
        if (banco.cuadro < 6) banco.mascara = BOTON_START;
        banco.quietos = fase == 0x8005 ? banco.quietos + 1 : 0;
        if (banco.quietos >= 60) {
            cambiar(BANCO_SIGUIENTE);
            banco.fila = 0;
        } else if (banco.cuadro > 900)
            no_llego("FALLA del banco: no llegó al campo (fase %04x)");
        return;
    }
    // Each letter has a slot of 60 frames and is pressed only at its start, so the game sees a
    // release between letters. At frame 121 the slot is 2 and the third letter is down; at 125 it
    // is already up.
    int letras = (int)strlen(seq), paso = banco.cuadro / 60, dentro = banco.cuadro % 60;
    if (paso < letras && dentro < 4) banco.mascara = letra_boton(seq[paso]);
    if (dentro == 59) banco_informe("  pasar: paso %d fase %04x", paso, fase);
    // The quiet frames count only after the last letter, since the same phase may come up between
    // letters. The time limit grows with the sequence: 3 letters give (3 + 15) * 60 = 1080 frames.
    if (paso >= letras && fase == 0x8005 && ++banco.quietos >= 60) {
        cambiar(BANCO_SIGUIENTE);
        banco.fila = 0;
    } else if (banco.cuadro > (letras + 15) * 60)
        no_llego("FALLA del banco: con la secuencia no llegó al campo (fase %04x)");
}

static bool fila_corre(uint32_t f) {
    // Rows with the key "solo" run only when BANCO_SOLO picks them, by a case-sensitive part of
    // the title. Rows with an empty preparation need the hand mode. estado_siguiente and juzgar
    // both ask here, so they agree on whether a row is left.
    const BancoEscenario &e = BANCO_ESCENARIOS[f];
    const char *solo = banco.solo;
    if (!*solo) {
        if (!strcmp(e.clave, "solo")) return false;
    } else if (!strstr(e.titulo, solo))
        return false;
    return e.preparar != banco_escenario_vacio || banco.modo_mano;
}

static void estado_siguiente(void) {
    // The row is chosen once, on the first frame; the frames after it only wait.
    if (banco.cuadro == 1) {
        while ((uint32_t)banco.fila < BANCO_CANTIDAD_ESCENARIOS && !fila_corre((uint32_t)banco.fila)) banco.fila++;
        // juzgar ends the run after the last row, so this end serves a run where no row qualifies,
        // for example when BANCO_SOLO matches no title.
        if ((uint32_t)banco.fila >= BANCO_CANTIDAD_ESCENARIOS) {
            terminar("banco de efectos: terminado", 0);
            return;
        }
        const BancoEscenario &e = BANCO_ESCENARIOS[banco.fila];
        // The leftovers of the previous row go before the next one prepares, and the state is held
        // for at least 30 frames and until no effect is running.
        banco_limpiar_campo();
        char titulo[160];
        snprintf(titulo, sizeof titulo, "BANCO DE EFECTOS  %d/%u  ·  %s", banco.fila + 1, (unsigned)BANCO_CANTIDAD_ESCENARIOS,
                 e.titulo);
        const char *detalle = oraculo_nombre_efecto(e.clave);
        if (!detalle || !*detalle)
            detalle = !*e.clave                 ? "La máquina te roba el monstruo: tiene que pasar entero a su lado."
                      : !strcmp(e.clave, "solo") ? "Prueba a pedido (BANCO_SOLO): mirar el informe y las capturas."
                                                 : "Prueba de control: un ataque normal contra una trampa.";
        banco_rotulo(titulo, detalle, BANCO_COLOR_TITULO);
    }
    if (banco.cuadro >= 30 && !efectos_ocupado()) cambiar(BANCO_PREPARAR);
}

static void estado_preparar(void) {
    if (banco.cuadro == 1) BANCO_ESCENARIOS[banco.fila].preparar();
    // An open choice menu counts as busy too, because acting under it would mix with the answer it
    // waits for. Past the maximum wait the row acts anyway, and its check gives the verdict.
    bool quieto = !efectos_ocupado() && duelo_global(cpu(), GLOBAL_MENU_ELECCION) == 0;
    if ((banco.cuadro >= (banco.ver ? 90 : 40) && quieto) || banco.cuadro > BANCO_ESPERA_MAXIMA) cambiar(BANCO_ACTUAR);
}

static void estado_actuar(void) {
    // Cleared just before acting, so a trap seen while preparing does not count for this row.
    banco.salto_trampa = 0;
    BANCO_ESCENARIOS[banco.fila].actuar();
    cambiar(BANCO_COMPROBAR);
}

// Pads a UTF-8 text with blanks to `ancho` characters, as Python's "%-28s" does.
static void rellenar(char *salida, size_t tamano, const char *texto, int ancho) {
    int caracteres = 0;
    // Continuation bytes are not counted, because a plain width counts bytes: "débil" has 5
    // characters in 6 bytes and gets 23 blanks for a width of 28.
    for (const char *p = texto; *p; p++) caracteres += ((unsigned char)*p & 0xC0) != 0x80;
    snprintf(salida, tamano, "%s%*s", texto, caracteres < ancho ? ancho - caracteres : 0, "");
}

static void juzgar(bool vencido) {
    CpuContexto *ctx = cpu();
    // A row that passes the turn without asking for a longer wait gets the turn handed back to the
    // player's side. The test reads espera_minima, so it must come before the line that clears it
    // for the next row.
    if (duelo_turno(ctx) != 0 && banco.espera_minima == 0) duelo_fijar_global(ctx, GLOBAL_TURNO, 0);
    banco.espera_minima = 0;
    banco.lp_cero_armado = 0;
    const BancoEscenario &e = BANCO_ESCENARIOS[banco.fila];
    char detalle[BANCO_DETALLE] = {};
    int bien = 0;
    // On a timeout the row's check is not called at all: the row fails, with the phase it stuck in
    // as the detail.
    if (!vencido) {
        bien = e.comprobar(detalle, sizeof detalle) != 0;
        detalle[sizeof detalle - 1] = 0;
        banco_cortar_utf8(detalle, sizeof detalle - 1);
    } else {
        size_t n = strlen(detalle);
        snprintf(detalle + n, sizeof detalle - n, " · no terminó en %d cuadros (fase %04x)", BANCO_ESPERA_MAXIMA,
                 (unsigned)banco_fase());
        banco_cortar_utf8(detalle, sizeof detalle - 1);
    }
    const char *palabra = bien ? "FUNCIONA" : "FALLA";
    (bien ? banco.funcionan : banco.fallan)++;
    char titulo[200];
    rellenar(titulo, sizeof titulo, e.titulo, 28);
    banco_informe("%-8s %s %s", palabra, titulo, detalle);
    char rotulo[BANCO_DETALLE + 16];
    snprintf(rotulo, sizeof rotulo, "%s: %s", palabra, detalle);
    banco_rotulo(banco.titulo_rotulo, rotulo, bien ? BANCO_COLOR_FUNCIONA : BANCO_COLOR_FALLA);
    banco.fila++;
    // In watch mode the verdict stays up for 150 frames, during which banco_cuadro does not
    // advance the states.
    banco.pausa_ver = banco.ver ? 150 : 0;
    bool quedan = false;
    // Looking ahead here lets the last row close the run at once, with its own ending for watch
    // mode.
    for (uint32_t f = (uint32_t)banco.fila; f < BANCO_CANTIDAD_ESCENARIOS && !quedan; f++) quedan = fila_corre(f);
    if (quedan) {
        cambiar(BANCO_SIGUIENTE);
        return;
    }
    banco_informe("RESUMEN: %d funcionan, %d fallan", banco.funcionan, banco.fallan);
    cerrar_informe();
    banco.estado = BANCO_TERMINADO;
    // Without a viewer the run stops here. In watch mode the game goes on with the final banner,
    // and the summary and report are already closed.
    if (!banco.ver) {
        banco_salir("banco de efectos: terminado", 0);
        return;
    }
    char texto[BANCO_DETALLE];
    snprintf(texto, sizeof texto, "%d funcionan, %d fallan (el informe quedó en el archivo). Puedes cerrar el juego.",
             banco.funcionan, banco.fallan);
    banco_rotulo("BANCO DE EFECTOS TERMINADO", texto, banco.fallan ? BANCO_COLOR_FALLA : BANCO_COLOR_FUNCIONA);
    mostrar_rotulo();
}

static void estado_comprobar(void) {
    CpuContexto *ctx = cpu();
    banco_vigias_cuadro();
    // The watchers may have moved the bench to another state, and then this row must not be
    // judged.
    if (banco.estado != BANCO_COMPROBAR) return;
    int fase = duelo_fase(ctx);
    // These two are passing conditions of the game, so they are noted as they happen; by the time
    // the row is judged they may be gone.
    if (fase == FASE_ACCION) banco.vio_vista_campo = 1;
    if (duelo_global(ctx, GLOBAL_TRAMPA_EN_ATAQUE)) banco.salto_trampa = 1;
    bool ruido = fase == 7 || fase == 8 || fase == 9 || efectos_ocupado() || duelo_global(ctx, GLOBAL_MENU_ELECCION);
    // Quiet means consecutive frames without phases 7 to 9, a running effect or a choice menu; any
    // of them resets the count.
    banco.quietos = ruido ? 0 : banco.quietos + 1;
    // The verdict needs 60 frames, the row's own minimum and 45 quiet ones together. With a
    // minimum of 300, it comes at frame 300 at the earliest, and the timeout is counted from
    // there.
    if (banco.cuadro >= 60 && banco.cuadro >= banco.espera_minima && banco.quietos >= 45) juzgar(false);
    else if (banco.cuadro > banco.espera_minima + BANCO_ESPERA_MAXIMA) juzgar(true);
}

void banco_cuadro(void) {
    CpuContexto *ctx = cpu();
    if (!banco.activo || !ctx) return;
    if (banco.estado == BANCO_TERMINADO) {
        // Watch mode keeps its end banner: an Oracle announcement may take the picture meanwhile.
        if (banco.ver && banco.lienzo_rotulo && !oraculo_anuncio_pendiente()) mostrar_rotulo();
        return;
    }
    // Buttons last one frame: whoever wants one held must set it again on the next.
    banco.mascara = 0;
    if (banco.ver) {
        // The minimum speed is raised to 4 for the way to the duel and returns to 1 as soon as
        // there is something to watch.
        plataforma_velocidad_minima(banco.estado == BANCO_ESPERA ? 4 : 1);
        if (banco.lienzo_rotulo && banco.estado != BANCO_ESPERA && !oraculo_anuncio_pendiente()) mostrar_rotulo();
        // The pause returns before the frame counter moves, so the next row's timings start intact
        // after it.
        if (banco.pausa_ver > 0) {
            banco.pausa_ver--;
            return;
        }
    }
    banco.cuadro++;
    // Requested presses are spent one frame at a time. If both are pending CROSS wins, and a state
    // called below can still put its own button in place.
    if (banco.pulsar_start > 0) {
        banco.mascara = BOTON_START;
        banco.pulsar_start--;
    }
    if (banco.pulsar_cruz > 0) {
        banco.mascara = BOTON_CRUZ;
        banco.pulsar_cruz--;
    }
    switch (banco.estado) {
    case BANCO_ESPERA: estado_espera(); break;
    case BANCO_AL_CAMPO: estado_al_campo(); break;
    case BANCO_SIGUIENTE: estado_siguiente(); break;
    case BANCO_PREPARAR: estado_preparar(); break;
    case BANCO_ACTUAR: estado_actuar(); break;
    case BANCO_COMPROBAR: estado_comprobar(); break;
    case BANCO_MANO: banco_estado_mano(); break;
    default: break;
    }
    // Checked after the state has run: if the duel has been left in the middle of a row, the
    // remaining rows have no field to run on. The run ends as a failure, without a summary.
    if (banco.estado >= BANCO_SIGUIENTE && banco.estado <= BANCO_COMPROBAR && pantalla_actual() != PANTALLA_DUELO &&
        duelo_fase(ctx) >= 11) {
        const char *titulo = (uint32_t)banco.fila < BANCO_CANTIDAD_ESCENARIOS ? BANCO_ESCENARIOS[banco.fila].titulo : "";
        banco_informe("FALLA del banco: el duelo terminó en la prueba «%s» (fase %04x)", titulo, (unsigned)banco_fase());
        cerrar_informe();
        banco.estado = BANCO_TERMINADO;
        banco_salir("banco de efectos: el duelo terminó", 1);
    }
}

// ---- Online Oracle test ----

void banco_prueba_oraculo_en_linea(uint32_t cuadro) {
    int32_t &f = prueba_en_linea;
    // A negative value means the setting has not been read yet; 0, the default, switches the test
    // off.
    if (f < 0) f = config_entero("RED_PRUEBA_ORACULO", 0);
    CpuContexto *ctx = cpu();
    if (f <= 0 || !ctx) return;
    // Acts on exactly one frame number, and the report below comes exactly 300 frames later.
    if (cuadro == (uint32_t)f) {
        for (int p = 0; p < 2; p++)
            for (int i = 0; i < MANO_POSICIONES; i++) {
                int s = CASILLAS_POR_LADO * p + i;
                EfectoOraculoCasilla lista[ORACULO_RANURAS];
                // A slot serves only if it is face up, has some Oracle effect and maps to a valid
                // entry; the search then goes on with the next slot of that hand.
                if (!banco_boca_arriba(s)) continue;
                uint32_t n = oraculo_efectos_casilla(s, lista);
                // Only a pointer exactly at one of the 80 entries: the summon gets its index.
                int e = duelo_indice_entrada(ctx, s);
                if (!n || e < 0) continue;
                int z = p ? CASILLAS_POR_LADO + CASILLA_MONSTRUOS : CASILLA_MONSTRUOS;
                uint32_t carta = (uint32_t)duelo_casilla(ctx, s, CASILLA_CARTA);
                banco_llamar_juego(0x80024D34u, duelo_dir_casilla(z), (uint32_t)e);
                // Keeps the low 16 bits except 0x1800, which are cleared, and sets 0x8400: flags
                // of 0x1801 become 0x8401.
                duelo_fijar_casilla(ctx, z, CASILLA_BANDERAS, (banco_banderas(z) & 0xE7FFu) | 0x8400u);
                uint32_t objeto = (uint32_t)duelo_casilla(ctx, z, CASILLA_OBJETO);
                // A square with no object has nothing to update, and writing at an offset from 0
                // would hit unrelated memory.
                if (objeto) {
                    bus_escribir8(ctx, objeto + OBJETO_ENTRADA, (uint32_t)e);
                    banco_llamar_juego(0x80018080u, objeto, 0);
                }
                const char *nombre = oraculo_nombre_efecto(lista[0].plantilla);
                registro_escribir(2, "efectos",
                                      "prueba en línea: cuadro %u · lado %d invoca la carta %d (entrada %d, de la mano %d) con «%s»%s · LP %d / %d",
                                      cuadro, p + 1, (int)carta, e, s, *nombre ? nombre : lista[0].plantilla,
                                      n > 1 ? " y más" : "", banco_leer_lp(0), banco_leer_lp(1));
                // Leaves only the inner loop, so each side summons its first suitable card and no
                // more.
                break;
            }
    } else if (cuadro == (uint32_t)f + 300) {
        registro_escribir(2, "efectos",
                          "prueba en línea: cuadro %u · LP %d / %d · casilla 5: carta %d ATK %d (mod %+d) · casilla 20: carta %d ATK %d (mod %+d)",
                          cuadro, banco_leer_lp(0), banco_leer_lp(1), duelo_casilla(ctx, 5, CASILLA_CARTA), banco_atk(5),
                          banco_atk_bonus(5), duelo_casilla(ctx, 20, CASILLA_CARTA), banco_atk(20), banco_atk_bonus(20));
    }
}
