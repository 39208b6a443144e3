// Provisional SDL layer: neutral answers until the real one lands.
#include "plataforma/sdl.h"
// Defines the platform state and answers the platform calls without a window, sound or saved
// preferences. Apart from filling in default settings, centring the axes and starting and stopping
// SDL, the functions do nothing or return a constant. None of them touches the two globals, so no
// answer depends on an earlier call.
EstadoPlataforma plataforma;
void (*gancho_tecla_f6)(int);
void plataforma_ajustes_defecto(AjustesPlataforma *a) { *a = AjustesPlataforma{}; }
// Leaves the structure untouched, so its values have to be set beforehand, for instance by
// plataforma_ajustes_defecto.
void plataforma_leer_ajustes(AjustesPlataforma *a) {}
// SDL_Init returns true on success, which becomes 0 here; a failure becomes -1. The settings are
// not consulted.
int plataforma_sdl_iniciar(const AjustesPlataforma *a) { return SDL_Init(SDL_INIT_VIDEO) ? 0 : -1; }
void plataforma_sdl_cerrar(void) { SDL_Quit(); }
int plataforma_sdl_ventana_visible(void) { return 0; }
int plataforma_sdl_usa_gles(void) { return 0; }
int plataforma_sdl_es_movil(void) { return 0; }
// On null, plataforma_subir_cuadro drops the frames that need converting or repacking.
uint8_t *plataforma_buffer_rgba(size_t) { return nullptr; }
int plataforma_sdl_eventos(void) { return 1; }
uint16_t plataforma_sdl_botones(int) { return 0; }
// 0x80 is the middle of a byte's range, so the four axes read as centred; 0 would be one end of
// the travel.
void plataforma_sdl_ejes(int, uint8_t e[4]) { e[0] = e[1] = e[2] = e[3] = 0x80; }
void plataforma_sdl_audio_activo(int) {}
int plataforma_sdl_audio_enviar(const int16_t *, int) { return -1; }
int plataforma_sdl_audio_en_cola(void) { return 0; }
void plataforma_sdl_volumen(int) {}
int plataforma_sdl_musica_enviar(const int16_t *, int, int) { return -1; }
int plataforma_sdl_musica_en_cola(void) { return 0; }
void plataforma_sdl_musica_vaciar(void) {}
void plataforma_sdl_musica_volumen(float) {}
void plataforma_musica_aparte(const int16_t *, uint32_t, int, int, uint32_t) {}
void plataforma_musica_aparte_sonar(int) {}
void plataforma_sonido_aparte(const int16_t *, int) {}
int plataforma_velocidad(void) { return 1; }
void plataforma_sdl_velocidad_minima(int) {}
void plataforma_turbo(int) {}
int plataforma_calidad(void) { return 0; }
int plataforma_calidad_aparato(void) { return 0; }
int plataforma_calidad_fijada(void) { return 0; }
void plataforma_calidad_bajar(void) {}
void plataforma_calidad_subir(void) {}
const char *plataforma_nombre_calidad(int) { return "alta"; }
int plataforma_sdl_rendimiento(void) { return 0; }
void plataforma_sdl_rendimiento_activar(void) {}
void plataforma_sdl_rendimiento_quitar(void) {}
void plataforma_sdl_rendimiento_subir(void) {}
int plataforma_sdl_subir_escala(void) { return 0; }
int plataforma_sdl_sin_modelos(void) { return 0; }
int plataforma_memoria_mb(void) { return -1; }
int plataforma_ram_mb(void) { return 0; }
// This -1 and the 0 below are also what captura.cpp holds before its first GPU report.
double plataforma_gpu_ms(void) { return -1.0; }
double plataforma_gpu_ms_proyectado(void) { return 0.0; }
void plataforma_medidor_texto(const char *) {}
void plataforma_sdl_intervalo_presentar(int) {}
int plataforma_sdl_cuadro_omitido(void) { return 0; }
void plataforma_sdl_presentar_gl(FuncionPresentar, void *) {}
void plataforma_presentar_cuadro(const void *, int, int, int, int) {}
void plataforma_presentar_espera(void) {}
unsigned plataforma_sdl_fbo_destino(void) { return 0; }
void plataforma_sdl_pedir_captura(const char *) {}
void plataforma_captura_informe(void) {}
int plataforma_sdl_gpu_fuerte(void) { return 0; }
const char *plataforma_sdl_nombre_gpu(void) { return ""; }
void preferencias_cargar(void) {}
void preferencias_guardar(void) {}
