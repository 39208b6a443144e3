// Speedrun mode: the run from NEW GAME on the title menu to the results of the final
// opponent, a split per opponent beaten, the first pad's changes recorded from
// power-on (speedrun.tfr), the results and split files, and the replay of a recording
// with its verdict. The replay viewer and the panel are speedrun_visor.cpp.
//
// A verdict proves that the recorded pad words, replayed from power-on on this engine
// with this disc, end the run at the stated frame; it proves nothing of the real time
// beyond the 98% bound below, nor who played, nor which disc the runner had.
#include "herramientas/speedrun.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dispositivos/cdrom.h"
#include "herramientas/mods_herramientas.h"
#include "herramientas/speedrun_interno.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"
#include "red/interno.h"

static const char ETIQUETA[] = "mods";

// Zeroed at load, so etapa is ETAPA_APAGADA and both the tick and the pad filter return at once
// until speedrun_iniciar arms the run. From there it goes to ETAPA_CORRIENDO on NEW GAME and to
// ETAPA_TERMINADA on the final win. cambios is owned by this file and freed in limpiar_carrera.
EstadoSpeedrun speedrun;
// Both ends of a live run must come from the same clock: speedrun_nuevo_juego stores a start time
// from it, and speedrun_ms and speedrun_terminar subtract that.
uint64_t (*speedrun_reloj)(void) = plataforma_microsegundos;

constexpr uint32_t DIR_CURSOR_MENU = 0x80184594u;  // title menu: 0 NEW GAME, 1 LOAD
// Counted from 1, as the game's opponent byte is; the tables here count from 0, so this opponent
// is index 37 in NOMBRES_RIVALES.
constexpr int32_t RIVAL_FINAL = 38;                // opponent number of Obsalind
constexpr uint32_t CAPACIDAD_INICIAL = 4096;
// Six 32-bit words: the TFR1 mark, the record count, the start frame, the end frame, the
// milliseconds and the valid flag. The 8-byte change records follow directly.
constexpr size_t CABECERA_TFR = 24;

// Display names by opponent index; the mages (20..29) are named by order of defeat.
static const char *const NOMBRES_RIVALES[SPEEDRUN_RIVALES] = {
    "Tavrin",   "Oleska",   "Brunmar",  "Quessa",   "Dolvane",  "Irrek",    "Maelis",   "Corvath",
    "Sindra",   "Hathor",   "Ulmeric",  "Pellane",  "Gaskor",   "Vireth",   "Lunmar",   "Esquil",
    "Ravolt",   "Tessaly",  "Norvek",   "Aldric",   "",         "",         "",         "",
    "",         "",         "",         "",         "",         "",         "Kestrel",  "Mirovan",
    "Zelphine", "Harrowen", "Ysolde",   "Drakmoor", "Velkaris", "Obsalind", "Umbrael",
};

// A mage is numbered here by index, so 24 gives "Mago 5", while speedrun_split numbers mages by
// the order they fall. The mage text lives in one static buffer that the next mage call
// overwrites, so copy it if it must last.
const char *speedrun_nombre_rival(int32_t indice) {
    static char mago[16];
    if (indice < 0 || indice >= (int32_t)SPEEDRUN_RIVALES) return "";
    if (indice >= 20 && indice <= 29) {
        snprintf(mago, sizeof mago, "Mago %d", indice - 19);
        return mago;
    }
    return NOMBRES_RIVALES[indice];
}

// Null until the mod layer has a context with its RAM attached; callers must test it before
// reading game memory.
static CpuContexto *ctx_juego(void) { return mods_contexto && mods_contexto->ram ? mods_contexto : nullptr; }

// ---- Files ----

static bool ruta_usuario(char *salida, size_t tamano, const char *nombre) {
    // With no user folder there is no path at all, and a path that would be cut short also returns
    // false, so a caller never opens a truncated name.
    if (!mods_carpeta_usuario[0]) return false;
    int n = snprintf(salida, tamano, "%s/%s", mods_carpeta_usuario, nombre);
    return n > 0 && (size_t)n < tamano;
}

static bool ruta_splits(char *salida, size_t tamano, const char *sufijo) {
    char nombre[64];
    snprintf(nombre, sizeof nombre, "speedrun-splits%s.txt", sufijo);
    return ruta_usuario(salida, tamano, nombre);
}

// Reads "name;milliseconds" lines into salida, which must have room for SPEEDRUN_SPLITS_MAX
// entries. Lines without a semicolon are skipped and don't use up an entry; a long name is cut to
// 23 characters to leave room for the terminator.
int speedrun_leer_splits(const char *ruta, SplitSpeedrun *salida) {
    FILE *f = ruta ? fopen(ruta, "r") : nullptr;
    if (!f) return 0;
    int n = 0;
    char linea[96];
    while (n < (int)SPEEDRUN_SPLITS_MAX && fgets(linea, sizeof linea, f)) {
        size_t l = strlen(linea);
        // A longer line comes in pieces: the rest is skipped with it.
        bool entera = l && linea[l - 1] == '\n';
        // The last line of a file may lack its newline, so only a piece that stops before the end
        // of the file has a tail to discard.
        if (!entera && !feof(f)) {
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
        }
        char *sep = strchr(linea, ';');
        if (!sep) continue;
        size_t largo = (size_t)(sep - linea);
        if (largo > sizeof salida[n].nombre - 1) largo = sizeof salida[n].nombre - 1;
        memcpy(salida[n].nombre, linea, largo);
        salida[n].nombre[largo] = 0;
        salida[n].ms = (uint32_t)strtoul(sep + 1, nullptr, 10);
        n++;
    }
    fclose(f);
    return n;
}

static int escribir_splits(const char *ruta, const SplitSpeedrun *s, int n) {
    // Forty bytes per split are enough: 23 for the name, 1 for the semicolon, up to 10 digits and
    // the newline make 35. The extra byte is the terminator, which also keeps the allocation
    // nonzero when n is 0.
    size_t cap = (size_t)n * 40 + 1, usado = 0;
    char *texto = (char *)malloc(cap);
    if (!texto) return -1;
    texto[0] = 0;
    for (int i = 0; i < n; i++) {
        int k = snprintf(texto + usado, cap - usado, "%s;%u\n", s[i].nombre, s[i].ms);
        if (k < 0 || (size_t)k >= cap - usado) break;
        usado += (size_t)k;
    }
    int r = red_escribir_archivo(ruta, texto, usado);
    free(texto);
    return r;
}

// The previous run's splits become "-anterior", and "-mejor" when they beat it: more
// splits, or as many with a smaller time at the last.
static void rotar_splits(void) {
    char actual[MODS_RUTA_MAXIMA + 40], anterior[MODS_RUTA_MAXIMA + 40], mejor[MODS_RUTA_MAXIMA + 40];
    if (!ruta_splits(actual, sizeof actual, "") || !ruta_splits(anterior, sizeof anterior, "-anterior") ||
        !ruta_splits(mejor, sizeof mejor, "-mejor"))
        return;
    static SplitSpeedrun previa[SPEEDRUN_SPLITS_MAX], mejores[SPEEDRUN_SPLITS_MAX];
    // The current file is read before it is renamed, because its splits are still needed for the
    // comparison with the best run. A file that yields no splits is removed and leaves the
    // previous and best files as they were.
    int np = speedrun_leer_splits(actual, previa);
    if (np <= 0) {
        remove(actual);
        return;
    }
    if (rename(actual, anterior) != 0) REG(1, "speedrun: no pude guardar %s", anterior);
    int nm = speedrun_leer_splits(mejor, mejores);
    // Twelve splits beat ten whatever their times; twelve against twelve are decided by the last
    // time. A missing best file gives nm = 0, so any previous run replaces it, and mejores[nm - 1]
    // is read only when nm equals np, which is above zero here.
    if (np > nm || (np == nm && previa[np - 1].ms < mejores[nm - 1].ms))
        if (escribir_splits(mejor, previa, np) != 0) REG(1, "speedrun: no pude escribir %s", mejor);
}

// ---- Start-up ----

static void limpiar_carrera(void) {
    EstadoSpeedrun &s = speedrun;
    // The recording must be freed before the assignment below overwrites its only pointer. That
    // assignment also turns the mode off, since ETAPA_APAGADA is 0.
    free(s.cambios);
    s = EstadoSpeedrun{};
    s.boton_menu = -1;
    s.disco_conocido = -1;
    s.modo_anterior = -1;
    // Fills each slot with 0xFFFF, which is no opponent index, so an empty slot can't be taken for
    // opponent 0.
    memset(s.orden_magos, 0xFF, sizeof s.orden_magos);
}

// Returns the whole file, header included, in a buffer the caller frees, or null with *largo at 0.
// A short header leaves n at -1, which fails the first test below. The size must match the count
// exactly: 3 records need 24 + 3 * 8 = 48 bytes, and one byte more or less is refused.
static uint8_t *leer_archivo(const char *ruta, uint64_t *largo) {
    *largo = 0;
    FILE *f = fopen(ruta, "rb");
    if (!f) return nullptr;
    uint8_t cabeza[CABECERA_TFR];
    uint8_t *d = nullptr;
    long n = -1;
    if (fread(cabeza, 1, sizeof cabeza, f) == sizeof cabeza && fseek(f, 0, SEEK_END) == 0) n = ftell(f);
    uint32_t cantidad;
    memcpy(&cantidad, cabeza + 4, 4);
    // The size is checked before anything is allocated: the count is outside input.
    if (n >= 0 && !memcmp(cabeza, "TFR1", 4) && cantidad <= SPEEDRUN_CAMBIOS_MAX &&
        (uint64_t)n == CABECERA_TFR + 8ull * cantidad && fseek(f, 0, SEEK_SET) == 0 &&
        (d = (uint8_t *)malloc((size_t)n)) != nullptr && fread(d, 1, (size_t)n, f) == (size_t)n) {
        *largo = (uint64_t)n;
    } else {
        free(d);
        d = nullptr;
    }
    fclose(f);
    return d;
}

static bool cargar_grabacion(const char *ruta) {
    EstadoSpeedrun &s = speedrun;
    uint64_t largo;
    uint8_t *d = leer_archivo(ruta, &largo);
    if (!d) return false;
    uint32_t cab[6];
    memcpy(cab, d, sizeof cab);
    uint64_t n = cab[1];
    // An empty recording still gets one byte, so a null pointer can only mean that memory ran out.
    s.cambios = (SpeedrunCambio *)malloc(n ? (size_t)n * sizeof(SpeedrunCambio) : 1);
    if (!s.cambios) {
        free(d);
        return false;
    }
    memcpy(s.cambios, d + CABECERA_TFR, (size_t)n * sizeof(SpeedrunCambio));
    free(d);
    // The array is exactly full. Nothing is appended during a replay, because
    // speedrun_filtro_mando goes to reproducir_mando before it reaches the recording code.
    s.cantidad = s.capacidad = n;
    s.inicio_esperado = cab[2];
    s.cuadro_fin_esperado = cab[3];
    s.ms_esperado = cab[4];
    s.valido_esperado = cab[5];
    s.reproduciendo = 1;
    snprintf(s.grabacion, sizeof s.grabacion, "%s", ruta);
    return true;
}

// REPRODUCIR wins over SPEEDRUN: a replay is armed even when SPEEDRUN is off, and a recording that
// can't be read leaves the mode off instead of falling back to a live run. Calling this again
// drops the pad changes recorded so far.
void speedrun_iniciar(void) {
    limpiar_carrera();
    speedrun_visor_olvidar();
    EstadoSpeedrun &s = speedrun;
    const char *reproducir = config_texto("REPRODUCIR");
    if (reproducir && *reproducir) {
        if (!cargar_grabacion(reproducir)) {
            mods_aviso("speedrun: no pude leer la grabación %s", reproducir);
            limpiar_carrera();
            return;
        }
        REG(2, "speedrun: reproduciendo %s (%zu cambios, fin esperado en el cuadro %llu)", reproducir,
            (size_t)s.cantidad, (unsigned long long)s.cuadro_fin_esperado);
    } else if (!config_bool("SPEEDRUN", 0)) {
        return;
    }
    s.etapa = ETAPA_ARMADA;
    // The bus has no unsubscription: a second start in one process subscribes no more.
    static bool suscrito, suscrito_gameover;
    if (!suscrito) evento_suscribir(EVENTO_PANTALLA, speedrun_nuevo_juego, nullptr);
    suscrito = true;
    // The replay's settings cannot shorten or change the run it checks.
    if (!s.reproduciendo) {
        s.prueba_fin = (uint32_t)config_bool("SPEEDRUN_PRUEBA_FIN", 0);
        s.prueba_vencidos = config_entero("SPEEDRUN_PRUEBA_VENCIDOS", 0);
        s.prueba_gameover = (uint32_t)config_bool("SPEEDRUN_PRUEBA_GAMEOVER", 0);
        snprintf(s.promo, sizeof s.promo, "%s", config_texto_def("SPEEDRUN_PROMO", ""));
        snprintf(s.aviso, sizeof s.aviso, "%s", config_texto_def("SPEEDRUN_AVISO", ""));
    }
    s.traza = (uint32_t)config_bool("SPEEDRUN_TRAZA", 0);
    // Has its own flag because the test setting may be off at the first start and on at a later
    // one.
    if (s.prueba_gameover && !suscrito_gameover) {
        evento_suscribir(EVENTO_DUELO_HISTORIA, speedrun_prueba_gameover, nullptr);
        suscrito_gameover = true;
    }
    REG(2, "speedrun: listo (empieza con NEW GAME, termina al vencer a Obsalind)");
}

// ---- Starting and restarting the run ----

void speedrun_nuevo_juego(uint32_t, EventoDatos *d, void *) {
    EstadoSpeedrun &s = speedrun;
    if (!d || s.etapa == ETAPA_APAGADA || s.etapa == ETAPA_TERMINADA) return;
    // Only leaving the title menu for another screen matters: extra holds the screen being left
    // and valor the one being entered.
    if (d->extra != PANTALLA_MENU || d->valor == PANTALLA_MENU) return;
    // The button last seen by speedrun_cuadro while the menu was up, or -1 if none was seen, which
    // counts as not being NEW GAME.
    int32_t b = s.boton_menu;
    // The run had come back to the title menu and its displayed time was held at 0. LOAD resumes
    // it with inicio_us untouched, so the time spent in the menu counts. A button other than NEW
    // GAME or LOAD leaves it held.
    if (s.en_menu_inicio) {
        if (b == 1) {
            s.en_menu_inicio = 0;
            REG(2, "speedrun: LOAD desde el menú de inicio: sigue la carrera de antes");
            return;
        }
        if (b != 0) return;
    }
    s.en_menu_inicio = 0;
    if (b != 0) {
        REG(2, "speedrun: sale del menú con el botón %d (no es NEW GAME): el reloj sigue", b);
        return;
    }
    if (s.etapa == ETAPA_CORRIENDO) REG(2, "speedrun: NEW GAME otra vez: la carrera vuelve a empezar");
    s.aviso_minuto = 0;
    s.etapa = ETAPA_CORRIENDO;
    s.inicio_us = speedrun_reloj();
    s.cuadro_inicio = mods_cuadro_contador;
    // The files must rotate before the best is read below, so that a previous run that has just
    // become the best is the one compared against. Replays and fake splits leave the files alone.
    if (!s.reproduciendo && s.prueba_vencidos <= 0) rotar_splits();
    char mejor[MODS_RUTA_MAXIMA + 40];
    s.cantidad_mejor = ruta_splits(mejor, sizeof mejor, "-mejor") ? speedrun_leer_splits(mejor, s.mejor) : 0;
    // Splits and mages start over but the pad changes are kept: a replay starts at power-on and
    // needs the input that led to this NEW GAME as well.
    memset(s.orden_magos, 0xFF, sizeof s.orden_magos);
    s.magos = 0;
    s.cantidad_splits = 0;
    int32_t n = s.prueba_vencidos < 38 ? s.prueba_vencidos : 38;
    // Fake splits one minute apart: setting 3 gives indices 0, 1 and 2 at 60000, 120000 and 180000
    // ms. Index 20 is swapped for 24 so that the first mage beaten isn't the first by index. Zero
    // or a negative setting adds none.
    for (int32_t i = 0; i < n; i++) speedrun_split(i == 20 ? 24 : i, (uint32_t)(i + 1) * 60000u);
    REG(2, "speedrun: ¡empieza! (cuadro %llu; la anterior tiene %d rivales vencidos)",
        (unsigned long long)s.cuadro_inicio, s.cantidad_mejor);
}

void speedrun_prueba_gameover(uint32_t, EventoDatos *d, void *) {
    // Works once per start: the state goes from 1 to 2 with the first duel cancelled, and later
    // duels go ahead.
    if (!d || speedrun.prueba_gameover != 1) return;
    d->cancelar = 1;
    speedrun.prueba_gameover = 2;
    REG(2, "speedrun: PRUEBA: el duelo con el rival %d se cancela (GAME OVER → portada)", d->extra);
}

// ---- Time and splits ----

uint32_t speedrun_ms(void) {
    const EstadoSpeedrun &s = speedrun;
    // A replay may run at any speed, so its time comes from frames: 600 frames give 600 * 16683 /
    // 1000 = 10009 ms. A live run uses the clock, so slowdowns and pauses count.
    if (s.reproduciendo) {
        if (mods_cuadro_contador <= s.cuadro_inicio) return 0;
        return (uint32_t)((mods_cuadro_contador - s.cuadro_inicio) * SPEEDRUN_US_CUADRO / 1000);
    }
    return (uint32_t)((speedrun_reloj() - s.inicio_us) / 1000);
}

// Adds one split to the run. An index out of range or a full list is ignored, so an opponent byte
// of 0, which arrives here as -1, adds nothing.
void speedrun_split(int32_t indice, uint32_t ms) {
    EstadoSpeedrun &s = speedrun;
    if (s.cantidad_splits >= (int32_t)SPEEDRUN_SPLITS_MAX || indice < 0 || indice >= (int32_t)SPEEDRUN_RIVALES) return;
    int32_t k = s.cantidad_splits;
    s.cuadro_split[k] = mods_cuadro_contador;
    bool mago = indice >= 20 && indice <= 29;
    if (s.reproduciendo)
        REG(2, "speedrun: split %s en el cuadro %llu (%u ms)", mago ? "de un mago" : NOMBRES_RIVALES[indice],
            (unsigned long long)mods_cuadro_contador, ms);
    SplitSpeedrun &sp = s.splits[k];
    if (mago) {
        // If index 24 is the first mage to fall, the split is named "Mago 1" and orden_magos[0]
        // keeps 24, so the real opponent can still be found. From an eleventh mage split on, the
        // name still counts up but no index is stored.
        snprintf(sp.nombre, sizeof sp.nombre, "Mago %d", s.magos + 1);
        if (s.magos < 10) s.orden_magos[s.magos] = (uint16_t)indice;
        s.magos++;
    } else {
        snprintf(sp.nombre, sizeof sp.nombre, "%s", NOMBRES_RIVALES[indice]);
    }
    sp.ms = ms;
    s.cantidad_splits = k + 1;
    // A replay or a test with fake splits must not overwrite the player's own split file.
    if (s.prueba_vencidos > 0 || s.reproduciendo) return;
    // The whole file again through a rename: a failed write keeps the last good one.
    char ruta[MODS_RUTA_MAXIMA + 40];
    if (ruta_splits(ruta, sizeof ruta, "") && escribir_splits(ruta, s.splits, s.cantidad_splits) != 0)
        REG(1, "speedrun: no pude escribir %s", ruta);
}

// ---- The pad ----

void speedrun_anotar(uint64_t cuadro, uint16_t botones) {
    EstadoSpeedrun &s = speedrun;
    if (s.cantidad == s.capacidad) {
        uint64_t nueva = s.capacidad ? s.capacidad * 2 : CAPACIDAD_INICIAL;
        SpeedrunCambio *c = (SpeedrunCambio *)realloc(s.cambios, (size_t)nueva * sizeof(SpeedrunCambio));
        if (!c) return;
        s.cambios = c;
        s.capacidad = nueva;
    }
    s.cambios[s.cantidad++] = SpeedrunCambio{(uint32_t)cuadro, botones, 0};
}

static uint16_t reproducir_mando(void) {
    EstadoSpeedrun &s = speedrun;
    uint64_t k = mods_cuadro_contador;
    // Moves to the last record at or before this frame. With records at frames 10, 100 and 130,
    // frame 115 stops on the second, whose buttons hold until 130. Further calls in the same frame
    // move nothing and return the same buttons.
    while (s.indice_reproduccion + 1 < s.cantidad && s.cambios[s.indice_reproduccion + 1].cuadro <= k) {
        s.indice_reproduccion++;
        const SpeedrunCambio &c = s.cambios[s.indice_reproduccion], &antes = s.cambios[s.indice_reproduccion - 1];
        // Only the closing record may share the frame of the one before it.
        bool ultimo = s.indice_reproduccion + 1 == s.cantidad;
        if (c.reservado || c.cuadro < antes.cuadro || (c.cuadro == antes.cuadro && !ultimo)) {
            char motivo[96];
            snprintf(motivo, sizeof motivo, "el registro %llu no sigue al anterior (cuadro %u tras %u)",
                     (unsigned long long)s.indice_reproduccion, c.cuadro, antes.cuadro);
            speedrun_rechazar(motivo);
        }
    }
    // Before the first record's frame no buttons are held.
    if (!s.cantidad || s.cambios[s.indice_reproduccion].cuadro > k) return 0;
    // The loop checks each record as it steps onto it, so it never looks at record 0, which needs
    // its own test.
    if (s.cambios[s.indice_reproduccion].reservado) speedrun_rechazar("el primer registro tiene su mitad reservada");
    return s.cambios[s.indice_reproduccion].botones;
}

uint16_t speedrun_filtro_mando(uint32_t puerto, uint16_t botones) {
    EstadoSpeedrun &s = speedrun;
    // Only the first pad is recorded or replayed; the other ports pass through unchanged.
    if (puerto != 0 || s.etapa == ETAPA_APAGADA) return botones;
    if (s.reproduciendo) return reproducir_mando();
    if (s.etapa == ETAPA_TERMINADA) return botones;
    uint64_t k = mods_cuadro_contador;
    // A record is written only when the buttons change, plus one at the beginning to give the
    // starting state. The frame test keeps it to one record per frame, because reproducir_mando
    // rejects two on the same frame unless the second is the closing one.
    if ((botones != s.ultimo_pad || !s.cantidad) && k != s.ultimo_cuadro_anotado) {
        speedrun_anotar(k, botones);
        s.ultimo_cuadro_anotado = k;
        s.ultimo_pad = botones;
    } else if (botones != s.ultimo_pad && s.cantidad) {
        // A second change within the frame replaces the buttons of the record just made, so the
        // last value read in a frame is the one kept.
        s.cambios[s.cantidad - 1].botones = botones;
        s.ultimo_pad = botones;
    }
    return botones;
}

// ---- End of the run ----

void speedrun_rechazar(const char *motivo) {
    const EstadoSpeedrun &s = speedrun;
    // Before the end is reached cuadro_fin isn't set yet, so the current frame is shown instead.
    REG(0, "speedrun: REPRODUCCIÓN NO COINCIDE (fin en el cuadro %llu, la grabación dice %llu): %s",
        (unsigned long long)(s.etapa == ETAPA_TERMINADA ? s.cuadro_fin : mods_cuadro_contador),
        (unsigned long long)s.cuadro_fin_esperado, motivo);
    // The verdict goes to stderr as a fixed line, apart from the log, and is flushed before the
    // engine stops so it isn't lost in a buffer.
    fprintf(stderr, "SPEEDRUN %s\n", "RECHAZADO");
    fflush(stderr);
    motor_salir_fallo("speedrun rechazado");
}

// What the header states besides the end frame, against the replay.
static bool cabecera_coincide(char *motivo, size_t tamano) {
    const EstadoSpeedrun &s = speedrun;
    if (s.cuadro_fin != s.cuadro_fin_esperado) {
        snprintf(motivo, tamano, "el final no es el de la grabación");
        return false;
    }
    // Only the last NEW GAME counts: a run may start again before it.
    if ((uint32_t)s.cuadro_inicio != s.inicio_esperado) {
        snprintf(motivo, tamano, "empezó en el cuadro %llu y la grabación dice %u", (unsigned long long)s.cuadro_inicio,
                 s.inicio_esperado);
        return false;
    }
    // speedrun_terminar closes each recording with a record on the end frame, so a recording
    // without one was not finished that way.
    if (!s.cantidad || s.cambios[s.cantidad - 1].cuadro != s.cuadro_fin_esperado) {
        snprintf(motivo, tamano, "el último registro no está en el cuadro del final");
        return false;
    }
    if (s.valido_esperado > 1) {
        snprintf(motivo, tamano, "la marca de válida es %u", s.valido_esperado);
        return false;
    }
    uint64_t cuadros = (uint64_t)(s.cuadro_fin_esperado - s.inicio_esperado) & 0xFFFFFFFFull;
    // For 36000 frames the game's own time is 600588 ms and 98% of it is 588576.24 ms, so a
    // recording marked valid must state at least 588577 ms. One marked not valid may state less.
    if (s.valido_esperado && (double)s.ms_esperado * 1000.0 < (double)cuadros * SPEEDRUN_US_CUADRO * 0.98) {
        snprintf(motivo, tamano, "dice %u ms y vale, pero sus %llu cuadros duran más", s.ms_esperado,
                 (unsigned long long)cuadros);
        return false;
    }
    return true;
}

static void escribir_resultados(void) {
    EstadoSpeedrun &s = speedrun;
    char ruta[MODS_RUTA_MAXIMA + 40];
    if (!ruta_usuario(ruta, sizeof ruta, "speedrun.tfr")) return;
    size_t n = CABECERA_TFR + (size_t)s.cantidad * sizeof(SpeedrunCambio);
    uint8_t *d = (uint8_t *)malloc(n);
    if (!d) {
        REG(0, "speedrun: no hay memoria para escribir %s", ruta);
        return;
    }
    // The first word is only a place for the four letters copied over it on the next line. The
    // order must match what cargar_grabacion reads back.
    uint32_t cab[6] = {0, (uint32_t)s.cantidad, (uint32_t)s.cuadro_inicio, (uint32_t)s.cuadro_fin, s.ms, s.valido};
    memcpy(cab, "TFR1", 4);
    memcpy(d, cab, sizeof cab);
    if (s.cantidad) memcpy(d + CABECERA_TFR, s.cambios, (size_t)s.cantidad * sizeof(SpeedrunCambio));
    int r = red_escribir_archivo(ruta, (const char *)d, n);
    free(d);
    // The results name a recording: none is written without one written whole.
    if (r != 0) {
        REG(0, "speedrun: no pude escribir %s", ruta);
        return;
    }
    char texto[400];
    int k = snprintf(texto, sizeof texto,
                     "ms=%u\ncuadros=%llu\ninicio=%llu\nfin=%llu\nvalido=%d\noriginal=%d\ndisco=%016llx\ndrop=%d\n", s.ms,
                     (unsigned long long)(s.cuadro_fin - s.cuadro_inicio), (unsigned long long)s.cuadro_inicio,
                     (unsigned long long)s.cuadro_fin, (int)s.valido, s.disco_conocido == 1 ? 1 : 0,
                     (unsigned long long)s.huella, (int)s.drop);
    if (!ruta_usuario(ruta, sizeof ruta, "speedrun-resultado.txt") || red_escribir_archivo(ruta, texto, (size_t)k) != 0)
        REG(0, "speedrun: no pude escribir %s", ruta);
}

// Fixes the end frame and stage first, because the checks and the rejection message below read
// them. A replay then compares itself with the header and gives its verdict; a live run saves its
// recording and results.
void speedrun_terminar(void) {
    EstadoSpeedrun &s = speedrun;
    s.cuadro_fin = mods_cuadro_contador;
    s.etapa = ETAPA_TERMINADA;
    uint64_t us = s.reproduciendo ? (uint64_t)speedrun_ms() * 1000 : speedrun_reloj() - s.inicio_us;
    // A replay has no real time to judge, so it starts as valid and the header check decides. A
    // live run must have lasted at least 98% of what its frames take at normal speed.
    if (s.reproduciendo) s.valido = 1;
    else s.valido = (double)us >= (double)(s.cuadro_fin - s.cuadro_inicio) * SPEEDRUN_US_CUADRO * 0.98;
    // Fake splits, or a run cut short at its first split, never count.
    if (s.prueba_vencidos > 0 || s.prueba_fin) s.valido = 0;
    s.ms = (uint32_t)(us / 1000);
    if (s.reproduciendo) {
        char motivo[160];
        if (!cabecera_coincide(motivo, sizeof motivo)) speedrun_rechazar(motivo);
        REG(2, "speedrun: REPRODUCCIÓN VERIFICADA (fin en el cuadro %llu, la grabación dice %llu; disco %016llx)",
            (unsigned long long)s.cuadro_fin, (unsigned long long)s.cuadro_fin_esperado, (unsigned long long)s.huella);
        fprintf(stderr, "SPEEDRUN %s\n", "VERIFICADO");
        fflush(stderr);
        motor_salir("speedrun verificado");
    }
    // The closing record repeats the last buttons on the end frame, even if that frame already has
    // one. It must be added before the file is written.
    speedrun_anotar(s.cuadro_fin, s.ultimo_pad);
    escribir_resultados();
    REG(2, "speedrun: ¡terminado! %u ms reales, %llu cuadros%s", s.ms, (unsigned long long)(s.cuadro_fin - s.cuadro_inicio),
        s.valido ? "" : " · NO VALE (más rápido que el juego: ¿acelerado?)");
    bool ingles = plataforma_idioma_ingles();
    if (s.valido)
        plataforma_aviso(ingles ? "Speedrun complete! Your time was saved." : "¡Speedrun terminado! Tu tiempo quedó guardado.",
                         6000);
    else
        plataforma_aviso(ingles ? "This run doesn't count: the game ran faster than normal."
                                : "Esta partida no vale: el juego corrió más rápido de lo normal.",
                         6000);
}

// ---- Per tick ----

void speedrun_cuadro(void) {
    // Runs once per tick: detects wins, follows the title menu, then updates the notice and the
    // panel. The button it stores here is what speedrun_nuevo_juego later reads to tell NEW GAME
    // from LOAD.
    EstadoSpeedrun &s = speedrun;
    if (s.etapa == ETAPA_APAGADA) return;
    CpuContexto *ctx = ctx_juego();
    if (ctx) {
        uint32_t fase = bus_leer16(ctx, duelo_dir_global(GLOBAL_FASE));
        if ((fase & 0xFF) == FASE_RESULTADOS && (fase & FASE_ESPERA)) {
            // The results phase lasts many ticks, so this latch lets only the first one count. It
            // is set for a lost duel too, and cleared once the phase is left, ready for the next
            // duel.
            if (!s.en_resultados) {
                s.en_resultados = 1;
                int32_t rival = bus_leer8(ctx, duelo_dir_global(GLOBAL_RIVAL));
                if (s.etapa == ETAPA_CORRIENDO && bus_leer8(ctx, duelo_dir_global(GLOBAL_GANADOR)) == 0) {
                    // The split comes before the end, so the final opponent's split is in the list
                    // when the run closes. The game counts opponents from 1, hence the
                    // subtraction.
                    speedrun_split(rival - 1, speedrun_ms());
                    if (rival == RIVAL_FINAL || s.prueba_fin) speedrun_terminar();
                }
            }
        } else {
            s.en_resultados = 0;
        }
        if (s.traza) {
            int32_t modo = bus_leer8(ctx, duelo_dir_global(GLOBAL_MODO));
            if (modo != s.modo_anterior)
                REG(2, "speedrun: modo del juego (gp+868) %d → %d (cuadro %llu)", s.modo_anterior, modo,
                    (unsigned long long)mods_cuadro_contador);
            s.modo_anterior = modo;
        }
        if (pantalla_actual() == PANTALLA_MENU) {
            int32_t b = bus_leer8(ctx, DIR_CURSOR_MENU);
            // Values above 10 are ignored and leave the last button seen in place.
            if (b <= 10) {
                if (s.traza && b != s.boton_menu) REG(2, "speedrun: botón del menú %d → %d", s.boton_menu, b);
                s.boton_menu = b;
                // Back at the title menu with a run going, the displayed time is held at 0 until
                // NEW GAME or LOAD. The first 60 frames after a start, about one second, don't
                // count as a return.
                if (b <= 4 && s.etapa == ETAPA_CORRIENDO && !s.en_menu_inicio &&
                    mods_cuadro_contador > s.cuadro_inicio + 60) {
                    s.en_menu_inicio = 1;
                    REG(2, "speedrun: de vuelta en el menú de inicio: el reloj en 0 hasta NEW GAME (LOAD sigue la "
                           "carrera)");
                }
            }
        }
    }
    // A replay that runs past its stated end never gives a verdict otherwise.
    if (s.reproduciendo && s.etapa != ETAPA_TERMINADA && mods_cuadro_contador > s.cuadro_fin_esperado)
        speedrun_rechazar("la carrera no terminó en el cuadro de la grabación");
    if (s.aviso[0] && s.etapa == ETAPA_CORRIENDO && !s.en_menu_inicio) {
        uint32_t m = speedrun_ms() / 60000;
        // The notice appears at minute 8, then 8 minutes after the last one shown. If the run was
        // held at the menu past minute 16 and resumed at 19, it shows at 19 and next at 27.
        if (m >= s.aviso_minuto + 8) {
            s.aviso_minuto = m;
            plataforma_aviso(s.aviso, 6000);
        }
    }
    if (s.reproduciendo) speedrun_visor();
    // The panel gets the fixed final time after the end, the running time during a run, and 0
    // while armed or held at the title menu.
    uint32_t ms = s.etapa == ETAPA_TERMINADA                          ? s.ms
                  : s.etapa == ETAPA_CORRIENDO && !s.en_menu_inicio ? speedrun_ms()
                                                                      : 0;
    speedrun_huella_disco(ms);
}

// ---- Disc fingerprint ----

struct DiscoConocido {
    uint64_t huella;
    uint32_t drop;
};
// The supported discs' values are not known here: the table starts empty.
static DiscoConocido discos_conocidos[3];
static uint32_t cantidad_discos;

void speedrun_prueba_disco_conocido(uint64_t huella, uint32_t drop) {
    // Holds three discs; a further one is ignored.
    if (cantidad_discos < 3) discos_conocidos[cantidad_discos++] = DiscoConocido{huella, drop};
}
// Only the count is reset: speedrun_calcular_disco looks no further than it, so the old entries
// are out of reach.
void speedrun_prueba_olvidar_discos(void) { cantidad_discos = 0; }

uint64_t speedrun_calcular_huella(void) {
    // The boot executable under the name the mod file's disc check uses.
    static const char *const ARCHIVOS[] = {"cdrom:\\XDRP_305.72;1", "DATA/WA_MRG.MRG", "DATA/SU.MRG"};
    // One hash runs on through all three files, so their order is part of the result, and one
    // missing file or failed read makes the whole fingerprint 0.
    uint64_t h = 0xCBF29CE484222325ull;
    uint8_t sector[2048];
    for (const char *nombre : ARCHIVOS) {
        uint32_t lba, tamano;
        if (cdrom_buscar_archivo(nombre, &lba, &tamano) != 0) return 0;
        for (uint32_t hecho = 0, k = 0; hecho < tamano; k++) {
            if (cdrom_leer_sector_datos((int32_t)(lba + k), sector) != 0) return 0;
            // Only the file's own bytes are hashed, not the rest of its last sector: a 5000-byte
            // file takes 2048, 2048 and 904.
            uint32_t n = tamano - hecho < 2048 ? tamano - hecho : 2048;
            for (uint32_t i = 0; i < n; i++) h = (h ^ sector[i]) * 0x100000001B3ull;
            hecho += n;
        }
    }
    return h;
}

void speedrun_calcular_disco(void);
void speedrun_calcular_disco(void) {
    EstadoSpeedrun &s = speedrun;
    s.huella = speedrun_calcular_huella();
    // Moves from -1, not computed, to 0, not known, so the result is settled even when no disc
    // matches. A fingerprint of 0 means the disc couldn't be read and is never matched against the
    // table.
    s.disco_conocido = 0;
    s.drop = 0;
    for (uint32_t i = 0; i < cantidad_discos; i++)
        if (s.huella && discos_conocidos[i].huella == s.huella) {
            s.disco_conocido = 1;
            s.drop = discos_conocidos[i].drop;
        }
    REG(2, "speedrun: huella del disco %016llx (%s, drop ×%d)", (unsigned long long)s.huella,
        s.disco_conocido ? "de speedrun" : "NO es de speedrun", (int)s.drop);
    // Not shown in a replay, where the log line above already carries the fingerprint.
    if (!s.disco_conocido && !s.reproduciendo)
        plataforma_aviso(plataforma_idioma_ingles() ? "This is not the speedrun disc: the time won't go to the ranking."
                                                    : "Este no es el disco de speedrun: el tiempo no entra al ranking.",
                         8000);
}
