// Speed multiplier (fast-forward, held turbo, minimums), quality levels and the
// performance mode remembered for the next start.
#include <cstring>
#include <unistd.h>

#include "plataforma/config.h"
#include "plataforma/sdl.h"

// Reduces the speed requests held in the shared `plataforma` state to one multiplier, and keeps
// the quality and performance choices that the next start reads. The queries compute from those
// fields on each call, while the quality and performance setters save the preferences once they
// have changed something. The touch turbo hold lives in a static here: the step run once per pump
// writes it and plataforma_velocidad reads it, so without that step a held button never speeds
// anything up.
static const char *const NOMBRES_CALIDAD[4] = {"alta", "media", "baja", "mínima"};

// Held turbo through the touch pad: a hold shorter than this is a tap.
static const uint64_t TOQUE_MS = 250;
static uint64_t tactil_turbo_desde;  // ms when the touch turbo hold began; 0 = not held

void plataforma_velocidad_iniciar(void) {
    plataforma.sin_turbo = config_bool("SIN_TURBO", 0);
    plataforma.turbo_minimo = config_entero("TURBO_MINIMO", 0);
    const char *rs = config_texto("RIVAL_SALA"), *ns = config_texto("RED_SALA");
    plataforma.sala = (rs && *rs) || (ns && *ns);
    tactil_turbo_desde = 0;
}

// Follows the touch pad's turbo button; called once per pump. Returns 1 on the
// release of a short tap.
int plataforma_tactil_turbo_paso(void) {
    uint64_t ahora = plataforma_ms();
    if (plataforma.tactil.turbo) {
        // A clock reading of 0 is stored as 1 because 0 means no hold; stored as it is, the hold
        // would begin again on the next pump.
        if (!tactil_turbo_desde) tactil_turbo_desde = ahora ? ahora : 1;
        return 0;
    }
    if (!tactil_turbo_desde) return 0;
    // A press at 1000 ms released at 1249 counts as a tap. Released at 1250 it does not, and
    // plataforma_velocidad has by then applied the turbo factor.
    int toque = ahora - tactil_turbo_desde < TOQUE_MS;
    tactil_turbo_desde = 0;
    return toque;
}

void plataforma_avance_paso(void) { plataforma.avance = plataforma.avance == 0 ? 2 : plataforma.avance == 2 ? 4 : 0; }

int plataforma_velocidad(void) {
    if (plataforma.sin_turbo) return 1;
    int base = 1;
    if (plataforma.sala) {
        // In a room the fast-forward is cleared, not just skipped, so it does not come back
        // afterwards. The minimums below still apply.
        plataforma.avance = 0;
    } else if (plataforma.avance) {
        base = plataforma.avance;
    } else if (plataforma.turbo_tecla) {
        base = plataforma.turbo_factor;
    } else if (tactil_turbo_desde && plataforma.tactil.turbo && plataforma_ms() - tactil_turbo_desde >= TOQUE_MS) {
        base = plataforma.turbo_factor;
    }
    int v = base;
    // The minimums can only raise the result: base 2 with a minimum of 3 gives 3, base 4 stays 4.
    // SIN_TURBO has already returned 1 and so wins over them.
    if (plataforma.minimo_codigo > v) v = plataforma.minimo_codigo;
    if (plataforma.turbo_minimo > v) v = plataforma.turbo_minimo;
    return v < 1 ? 1 : v;
}

void plataforma_sdl_velocidad_minima(int minimo) { plataforma.minimo_codigo = minimo > 1 ? minimo : 0; }

void plataforma_turbo(int factor) {
    plataforma.turbo_factor = factor == 4 ? 4 : 2;
    SDL_Log("plataforma: turbo x%d", plataforma.turbo_factor);
    preferencias_guardar();
}

const char *plataforma_nombre_calidad(int nivel) { return NOMBRES_CALIDAD[SDL_clamp(nivel, 0, 3)]; }

int plataforma_calidad(void) {
    if (plataforma.calidad_fija >= 0) return SDL_min(plataforma.calidad_fija, 3);
    return SDL_clamp(plataforma.calidad_base + plataforma.bajadas, 0, 3);
}

int plataforma_calidad_aparato(void) { return plataforma.calidad_base; }
int plataforma_calidad_fijada(void) { return plataforma.calidad_fija >= 0; }

void plataforma_calidad_bajar(void) {
    // Stopping at level 3 keeps `bajadas` from growing behind the clamp, where several later
    // raises would change nothing visible.
    if (plataforma.calidad_fija >= 0 || plataforma_calidad() >= 3) return;
    plataforma.bajadas++;
    SDL_Log("plataforma: va lento: la próxima vez abre en calidad %s", plataforma_nombre_calidad(plataforma_calidad()));
    preferencias_guardar();
}

void plataforma_calidad_subir(void) {
    if (plataforma.calidad_fija >= 0 || plataforma.bajadas < 1) return;
    plataforma.bajadas--;
    SDL_Log("plataforma: le sobra: la próxima vez abre en calidad %s", plataforma_nombre_calidad(plataforma_calidad()));
    preferencias_guardar();
}

int plataforma_sdl_rendimiento(void) { return plataforma.rendimiento; }

void plataforma_sdl_rendimiento_activar(void) {
    if (plataforma.rendimiento) return;
    plataforma.rendimiento = 1;
    plataforma.subir = 0;
    SDL_Log("plataforma: modo rendimiento automático (1x) para la próxima vez");
    preferencias_guardar();
}

void plataforma_sdl_rendimiento_quitar(void) {
    if (!plataforma.rendimiento) return;
    plataforma.rendimiento = 0;
    SDL_Log("plataforma: a 1x le sobra: la próxima vez abre en HD");
    preferencias_guardar();
}

void plataforma_sdl_rendimiento_subir(void) {
    if (plataforma.subir) return;
    plataforma.subir = 1;
    SDL_Log("plataforma: a 1x le sobra: la próxima vez abre a 2x");
    preferencias_guardar();
}

int plataforma_sdl_subir_escala(void) { return plataforma.subir; }
int plataforma_sdl_sin_modelos(void) { return plataforma.sin_modelos || plataforma_calidad() == 3; }

// Resident set size from /proc; the system may not tell.
int plataforma_memoria_mb(void) {
    SDL_IOStream *f = SDL_IOFromFile("/proc/self/statm", "r");
    if (!f) return -1;
    char buf[128] = "";
    size_t n = SDL_ReadIO(f, buf, sizeof buf - 1);
    SDL_CloseIO(f);
    buf[n] = 0;
    unsigned long long total = 0, residente = 0;
    if (SDL_sscanf(buf, "%llu %llu", &total, &residente) != 2) return -1;
    long pagina = sysconf(_SC_PAGESIZE);
    if (pagina <= 0) return -1;
    // Pages times page size, then bytes to MiB by the shift: 25600 pages of 4096 bytes give 100.
    return (int)((residente * (unsigned long long)pagina) >> 20);
}

int plataforma_ram_mb(void) { return plataforma.ram_mb; }


void plataforma_medidor_texto(const char *texto) {
    SDL_strlcpy(plataforma.medidor, texto ? texto : "", sizeof plataforma.medidor);
}
