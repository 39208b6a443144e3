// The GPU front's OpenGL branch: the back-end's creation with its self-test and the
// software fallback, the renderer settings by quality, the GL present callback with
// the live settings, and shutdown.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gl.h"
#include "gpu/gpu.h"
#include "gpu/gpu_gl.h"
#include "gpu/hd.h"
#include "nucleo/motor_interno.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"

// Creates the OpenGL renderer, tests it, binds it to the core and presents its picture; when any
// of that fails the core goes on drawing in software. frente_gl.backend is the switch: it is set
// after the self-test passes, and the entry points that need a renderer return early while it is
// null. Scale and HD texture limits are fixed at start-up, while filters and test switches are
// reread during presents. Shutdown has to unbind the core before the renderer is destroyed.
static const char ETIQUETA[] = "gpu";

struct FrenteGl {
    BackendGl *backend;
    uint32_t textura_por_subida;  // the self-test passed only that way
    uint32_t llamadas_presentar;
    int32_t escala;
    uint32_t hd_texturas;
    uint64_t hd_tope;
    // Longest side of an HD texture in pixels; 0 keeps full size.
    int32_t hd_lado_max;
    // Value of gpu_lecturas_vram at the last publish, kept to add only what is new.
    uint32_t lecturas_vistas;
};

static FrenteGl frente_gl = {nullptr, 0, 0, 1, 0, 0, 0, 0};

int gpu_prueba_fallos = 0;

void *gpu_cargador_gl(const char *nombre) { return plataforma_gl_funcion(nombre); }

BackendGl *gpu_backend(void) { return frente_gl.backend; }
int32_t gpu_escala_interna(void) { return frente_gl.escala; }
int gpu_hd_texturas(void) { return frente_gl.hd_texturas ? 1 : 0; }
uint64_t gpu_hd_tope(void) { return frente_gl.hd_tope; }
int32_t gpu_hd_lado_max(void) { return frente_gl.hd_lado_max; }

int gpu_escala_pedida(int calidad, int rendimiento, int pedida) {
    // Low quality or performance mode overrides the requested scale. Otherwise 0 gives the
    // automatic 2, 5 stays 5 and 12 is cut to 8.
    if (calidad >= 2 || rendimiento) return 1;
    int s = pedida >= 1 ? pedida : 2;
    return s > 8 ? 8 : s;
}

static int filtro_suave(const char *t) {
    // Any unknown text counts as smooth; only these four spellings turn it off.
    return !(!strcmp(t, "nitido") || !strcmp(t, "nítido") || !strcmp(t, "nearest") || !strcmp(t, "0"));
}

static int prueba_opengl(BackendGl *b) {
    // Each forced failure uses up one count: 1 fails the first test and lets the retry run for
    // real, 2 fails both and ends in software.
    if (gpu_prueba_fallos > 0) {
        gpu_prueba_fallos--;
        REG(1, "prueba de OpenGL: fallo forzado");
        return 0;
    }
    // A failed allocation is passed on as null, which gpu_prueba_backend reports as a failed test.
    uint16_t *lectura = (uint16_t *)malloc((size_t)GPU_VRAM_ANCHO * GPU_VRAM_ALTO * sizeof(uint16_t));
    FuncionesBackend f;
    gl_funciones(b, &f);
    int r = gpu_prueba_backend(&f, lectura);
    free(lectura);
    return r;
}

static const char *const CALIDADES[4] = {"ALTA", "MEDIA", "BAJA", "MÍNIMA"};

void gpu_iniciar_opengl(GpuEstado *nucleo, int modo) {
    // A second call, software mode, a missing core or a platform without GL functions leaves
    // everything as it is.
    if (frente_gl.backend || modo == GPU_MODO_SOFTWARE || !nucleo || !plataforma_gl_funcion("glGetString")) return;
    int q = plataforma_calidad();
    q = q < 0 ? 0 : (q > 3 ? 3 : q);
    int s = gpu_escala_pedida(q, plataforma_rendimiento(), config_entero("INTERNAL_SCALE", 0));
    ServiciosGl servicios = {registro_escribir, plataforma_microsegundos, plataforma_hilo_lanzar,
                             plataforma_hilo_esperar};
    gl_fijar_servicios(&servicios);
    char error[256] = "";
    BackendGl *b = gl_crear(gpu_cargador_gl, s, plataforma_usa_gles() ? 1 : 0, error, sizeof error);
    if (!b) {
        REG(1, "sin backend OpenGL (%s): queda el rasterizador por software", error);
        return;
    }
    if (!prueba_opengl(b)) {
        // Second chance with one texture per upload. The choice is remembered because
        // releer_ajustes sets this option again and would otherwise undo it.
        gl_fijar_textura_por_subida(b, 1);
        if (prueba_opengl(b)) {
            frente_gl.textura_por_subida = 1;
            REG(1, "prueba de OpenGL: pasa con una textura por subida (se usa esa)");
        } else {
            gl_destruir(b);
            REG(1, "sin backend OpenGL (%s): queda el rasterizador por software",
                "este OpenGL no pasó la prueba de la VRAM");
            return;
        }
    }
    frente_gl.backend = b;
    // The scale is taken from the renderer rather than from the request in s.
    frente_gl.escala = gl_escala(b);
    frente_gl.llamadas_presentar = 0;
    FuncionesBackend f;
    gl_funciones(b, &f);
    // Binding comes after the test because it uploads the core's whole VRAM, which replaces
    // whatever the test drew.
    gpu_nucleo_enlazar(nucleo, &f, (uint32_t)modo);
    gl_fijar_filtro(b, filtro_suave(config_texto_def("FILTER", "suave")));

    // Defaults by quality level, from ALTA to MÍNIMA: memory budget in MB and longest side in
    // pixels.
    static const int TOPE[4] = {384, 128, 64, 64}, LADO[4] = {0, 1024, 512, 512};
    // The lowest quality has no HD textures, a scale above 1 always has them, and at 1x
    // HD_TEXTURAS_1X decides.
    frente_gl.hd_texturas = q >= 3 ? 0 : (frente_gl.escala > 1 ? 1 : (config_bool("HD_TEXTURAS_1X", 1) ? 1 : 0));
    hd_fijar_texturas((int)frente_gl.hd_texturas);
    int tope = config_entero("HD_TOPE_MB", TOPE[q]);
    // Negative budgets become 0. Widening before the shift keeps 4096 MB or more from overflowing
    // 32 bits; 384 MB gives 402653184 bytes.
    frente_gl.hd_tope = (uint64_t)(tope > 0 ? tope : 0) << 20;
    frente_gl.hd_lado_max = config_entero("HD_LADO_MAX", LADO[q]);
    gl_fijar_hd(b, frente_gl.hd_tope, frente_gl.hd_lado_max);
    const char *hd = !frente_gl.hd_texturas ? "no (arte del disco)"
                     : frente_gl.hd_lado_max == 0 ? "completas"
                     : frente_gl.hd_lado_max >= 1024 ? "hasta 1024 px"
                                                     : "hasta 512 px";
    REG(1, "calidad %s%s: escala %dx · imágenes HD %s · tope de texturas HD %u MB · modelos 3D %s", CALIDADES[q],
        plataforma_calidad_fijada() ? " (elegida)" : " (automática)", (int)frente_gl.escala, hd,
        (unsigned)(frente_gl.hd_tope >> 20), plataforma_sin_modelos() ? "no" : "sí");
    REG(2, "OpenGL %dx · modo %s · framebuffer fetch %s · texturas HD %s", (int)frente_gl.escala,
        modo == GPU_MODO_DOBLE ? "DOBLE" : "MIXTO", gl_fetch_disponible(b) ? "sí" : "no",
        frente_gl.hd_texturas ? "sí" : "no (1x: arte nativo)");
    render_contadores.escala = frente_gl.escala;
}

// The live settings, read again every 60 presents. POLIGONOS_HW and PRESENTAR_BLIT
// are meant for ANGLE, which never runs here: an OpenGL ES context is Mesa's own and
// keeps the exact triangles.
static void releer_ajustes(BackendGl *b) {
    gl_fijar_filtro(b, filtro_suave(config_texto_def("FILTER", "suave")));
    gl_fijar_fetch(b, config_bool("FB_FETCH", 1));
    // The setting can turn this on but not off when the self-test passed only that way.
    gl_fijar_textura_por_subida(b, config_bool("PRUEBA_SUBIDA", 0) || frente_gl.textura_por_subida);
    const int angle = 0;
    gl_fijar_poligonos_hw(b, config_bool("POLIGONOS_HW", angle));
    gl_fijar_variantes(b, config_bool("PRUEBA_VARIANTES", 1));
    gl_fijar_variante_forzada(b, config_entero("PRUEBA_SHADER", 0));
    gl_fijar_cache_enlaces(b, config_bool("PRUEBA_REBIND", 0));
    gl_fijar_sin_dibujo(b, !config_bool("PRUEBA_DIBUJO", 1));
    gl_fijar_presentar_blit(b, config_bool("PRESENTAR_BLIT", angle));
    gl_fijar_texto_nitido(b, config_entero("TEXTO_NITIDO", 1));
}

// The render counters reach the frame-time monitor here: totals copied, the MIXTO
// read-backs added as they happened.
static void publicar_contadores(void) {
    ContadoresRender &c = render_contadores;
    c.lotes = gl_lotes;
    c.copias = gl_copias_vram;
    c.cargas = gl_cargas_vram;
    c.fragmentos = gl_fragmentos;
    // Held at the 32-bit maximum, so a cache of 4 GB or more does not show as a small one.
    c.bytes_hd = (uint32_t)(gl_bytes_cache > 0xFFFFFFFFu ? 0xFFFFFFFFu : gl_bytes_cache);
    c.texturas_hd = gl_texturas_cache;
    c.achicadas = gl_imagenes_achicadas;
    c.subidas_hd = gl_texturas_hd;
    c.subidas_aplazadas = gl_cargas_pospuestas;
    c.texto_nitido = gl_diferidos_presentados;
    c.volcados_1x = gl_diferidos_volcados;
    // Adds the read-backs since the last publish: a counter going from 10 to 13 adds 3. The
    // unsigned difference stays right when the counter wraps.
    c.lecturas_vram += gpu_lecturas_vram - frente_gl.lecturas_vistas;
    frente_gl.lecturas_vistas = gpu_lecturas_vram;
    c.escala = frente_gl.escala;
}

void gpu_presentar_gl(void *, int x, int y, int w, int h) {
    BackendGl *b = frente_gl.backend;
    GpuEstado *nucleo = gpu_nucleo_actual();
    if (!b || !nucleo) return;
    PantallaGpu p;
    gpu_nucleo_leer_pantalla(nucleo, &p);
    gl_tomar_ventana(b);
    // The count is 0 on the first present, so the settings are applied at once and then every 60
    // calls, skipped frames included.
    if (frente_gl.llamadas_presentar++ % 60 == 0) releer_ajustes(b);
    gl_reiniciar_presente(b);
    publicar_contadores();
    // A skipped frame draws nothing, but the steps above have already run, so its counters are
    // still published.
    if (plataforma_cuadro_omitido()) return;
    plataforma_marca_gpu(3);
    int modo = config_entero("PRUEBA_PRESENTAR", 1);
    // PRUEBA_PRESENTAR at 0 leaves out only this picture; the calls after it still run.
    if (modo != 0) gl_presentar(b, &p, plataforma_fbo_destino(), x, y, w, h, modo);
    plataforma_marca_gpu(4);
    gl_presentar_vram(b, &p, plataforma_fbo_destino(), x, y, w, h);
    gl_dibujar_triangulos(b, plataforma_fbo_destino(), x, y, w, h);
    gl_fin_cuadro(b, plataforma_fbo_destino(), x, y, w, h);
}

void gpu_tras_dma_gl(void) {
    if (frente_gl.backend) gl_tras_dma(frente_gl.backend);
}

void gpu_cerrar_opengl(void) {
    GpuEstado *nucleo = gpu_nucleo_actual();
    if (!nucleo || !frente_gl.backend) return;
    // Unbinding may read newer VRAM back through the renderer, so it must come before gl_destruir.
    // The core then continues in software from that picture.
    gpu_nucleo_enlazar(nucleo, nullptr, 0);
    gl_destruir(frente_gl.backend);
    frente_gl.backend = nullptr;
    frente_gl.escala = 1;
}

int gpu_con_opengl(void) { return frente_gl.backend ? 1 : 0; }

void gpu_congelar_imagen(int32_t modo) {
    if (frente_gl.backend) gl_fijar_congelado(frente_gl.backend, modo);
}

int32_t gpu_textura_hd_lista(uint32_t id) {
    // HD textures switched off by quality count as never ready.
    if (!frente_gl.backend || !frente_gl.hd_texturas) return 0;
    return gl_textura_hd_lista(frente_gl.backend, id) ? 1 : 0;
}
