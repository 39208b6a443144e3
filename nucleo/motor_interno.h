// State shared by the program entry and the frame hook.
#pragma once
#include <csetjmp>
#include <cstdint>

struct OpcionesMain {
    const char *disco, *exe, *tarjeta1, *tarjeta2;
    int64_t cuadros;
    int log;
    bool hay_log;
    bool rapido;
    const char *captura, *volcar_vram, *capturas;
    uint64_t captura_cuadro, cada;
    bool interpretar, solo_interprete;
    uint32_t comparar;
    bool traza;
    bool traza_interp;
    uint32_t traza_bajo, traza_alto;
    uint64_t traza_cuenta;
    const char *entrada;
    const char *guardar_estado;
    uint64_t guardar_cuadro;
    const char *cargar_estado;
    const char *wav, *wav_cd;
};
extern OpcionesMain motor_opciones;

// Pacing: frames paced since inicio at 60000/1001 per second times the speed.
struct RitmoEstado {
    uint64_t inicio;     // µs, 0 = not started
    uint64_t cuadros;
    int velocidad;
    uint64_t despertar;  // when the last sleep ended or pacing restarted
    uint64_t atrasos;    // resyncs after a frame more than 100 ms late
};
extern RitmoEstado motor_ritmo;
// One pacing step at time ahora: the time to sleep until, or 0 after a resync.
uint64_t motor_ritmo_paso(RitmoEstado *r, uint64_t ahora, int velocidad);
void motor_medidor(uint64_t ahora, int velocidad);

// Renderer counters read by the frame-time monitor.
struct ContadoresRender {
    uint32_t lecturas_vram;  // this window; reset by the monitor
    uint32_t lotes, copias;  // running totals
    uint32_t cargas, fragmentos;
    uint32_t subidas_hd, subidas_aplazadas;
    uint32_t bytes_hd, texturas_hd, achicadas;
    uint32_t texto_nitido;  // sharp-text draws of the last frame
    uint32_t volcados_1x;   // running total of deferred draws dumped at 1x
    int escala;
};
extern ContadoresRender render_contadores;

extern jmp_buf motor_punto_salida, motor_punto_reinicio;

// Takes the captures due at the frame where the frame limit stops the run; true when
// a screenshot was requested (the frame must then be presented once more).
bool motor_capturas_al_parar(void);

// The exit report ("=== Informe Tessarn Engine ===") on standard error.
struct CpuContexto;
void motor_informe(CpuContexto *ctx);

// One line per frame with the cycle count, the registers' and the whole state's hash.
extern bool motor_huella_por_cuadro;

// A fatal guest error stopped the run: the process ends with status 1.
extern uint32_t motor_fallo;
void motor_fallo_guest(void);
