// The frame present path: where the picture goes in the window, the renderer's
// callback or the pixel frame, the overlays on top, captures, the swap, and the
// throttle that shows one frame in n while fast-forwarding.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plataforma/config.h"
#include "plataforma/grabar.h"
#include "plataforma/overlay.h"

// Puts each game picture into the window by one of two routes: a renderer callback that draws
// straight into GL, or a pixel frame uploaded to a texture and drawn as a quad. Both fit the
// picture with plataforma_rectangulo, ask plataforma_omitir_presentar whether to show it, then
// draw overlays, take a pending capture and swap. While the banner is visible,
// plataforma_presentar_espera supplies the screen instead. Everything shares the plataforma state,
// and plataforma_preparar_gl must have succeeded before anything is drawn.
static const char VERTICES[] = R"(
uniform vec4 uDest;
uniform vec4 uUV;
uniform int uGiro;
out vec2 vUV;
void main() {
    vec2 p = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    vec2 q = p;
    if (uGiro == 1) q = vec2(p.y, 1.0 - p.x);
    else if (uGiro == 2) q = vec2(1.0 - p.x, 1.0 - p.y);
    else if (uGiro == 3) q = vec2(1.0 - p.y, p.x);
    vUV = mix(uUV.xy, uUV.zw, q);
    gl_Position = vec4(mix(uDest.xy, uDest.zw, p), 0.0, 1.0);
}
)";

// Three outcomes share this shader. A positive uDesenfoque.x averages 81 samples spaced by
// uDesenfoque, and dividing by the summed weights keeps the brightness level. uOpaco drops the
// texture's alpha. Otherwise the texel is handled as premultiplied, so brightened colour is capped
// at its alpha: 0.4 with alpha 0.5 and uBrillo 2 gives 0.5, not 0.8.
static const char FRAGMENTOS[] = R"(
in vec2 vUV;
out vec4 color;
uniform sampler2D uTex;
uniform float uAlfa;
uniform float uBrillo;
uniform int uOpaco;
uniform vec2 uDesenfoque;
void main() {
    vec4 t = texture(uTex, vUV);
    if (uDesenfoque.x > 0.0) {
        vec3 suma = vec3(0.0);
        float pesos = 0.0;
        for (int i = -4; i <= 4; i++)
            for (int j = -4; j <= 4; j++) {
                float w = exp(-float(i * i + j * j) / 10.0);
                suma += texture(uTex, vUV + vec2(float(i), float(j)) * uDesenfoque).rgb * w;
                pesos += w;
            }
        color = vec4(suma / pesos * uBrillo, 1.0);
        return;
    }
    if (uOpaco == 1) {
        color = vec4(t.rgb, 1.0);
        return;
    }
    vec3 c = min(t.rgb * uBrillo, vec3(t.a));
    color = vec4(c, t.a) * uAlfa;
}
)";

// Fits the picture below the top bars, with y counted from the bottom as GL does. For 1280 x 720
// with both bars and aspecto 0, franja is 23 and barra 72, leaving a = 625; the picture is 833 x
// 625 at x 223, y 0. When there is no room, the bar heights are still returned with a zero-sized
// picture, which callers must test.
RectanguloImagen plataforma_rectangulo(int w, int h, int franja, int barra, int aspecto) {
    RectanguloImagen r{};
    if (franja) r.franja = SDL_max(18, (int)(h * 0.032 + 0.5));
    if (barra) r.barra = SDL_max(56, (int)(h * 0.1 + 0.5));
    int a = h - r.franja - r.barra;
    // A window no taller than its bars has no room for a picture.
    if (w < 1 || a < 1) return r;
    double proporcion = aspecto == 1 ? 16.0 / 9.0 : aspecto == 2 ? (double)w / a : 4.0 / 3.0;
    double pw, ph;
    // A narrow area is limited by its width and gets black above and below; a wide one is limited
    // by its height and gets black at the sides.
    if ((double)w / a <= proporcion) {
        pw = w;
        ph = w / proporcion;
    } else {
        pw = a * proporcion;
        ph = a;
    }
    r.ancho = (int)pw;
    r.alto = (int)ph;
    r.x = (w - r.ancho) / 2;
    r.y = (a - r.alto) / 2;
    return r;
}

static RectanguloImagen rectangulo_ventana(int w, int h) {
    return plataforma_rectangulo(w, h, plataforma.franja, plataforma.barra_speedrun, plataforma.ajustes.aspecto);
}

// Returns 1 when the frame should not be shown. It advances the throttle's state, so it must be
// asked at most once per frame. A set interval takes precedence over the speed multiplier.
int plataforma_omitir_presentar(void) {
    EstadoPlataforma &p = plataforma;
    if (p.intervalo > 0) {
        uint64_t ahora = plataforma_ms();
        if (p.ultimo_presentar && ahora - p.ultimo_presentar < (uint64_t)p.intervalo) return 1;
        // Zero means that nothing has been shown yet, so a clock reading of 0 is stored as 1.
        p.ultimo_presentar = ahora ? ahora : 1;
        return 0;
    }
    int n = plataforma_velocidad();
    if (n <= 1) {
        p.contador_presentar = 0;
        return 0;
    }
    // At speed 4 the counter shows frames 0, 4 and 8 and skips those between. Normal speed resets
    // it, so the first fast frame is shown.
    return p.contador_presentar++ % (uint64_t)n != 0;
}

void plataforma_sdl_intervalo_presentar(int ms) {
    plataforma.intervalo = (ms >= 1 && ms <= 999) ? ms : 0;
    // Forgetting the last time lets the next frame through at once under the new interval.
    plataforma.ultimo_presentar = 0;
}

int plataforma_sdl_cuadro_omitido(void) { return plataforma.omitido; }
unsigned plataforma_sdl_fbo_destino(void) { return plataforma_grabar_destino(); }

void plataforma_sdl_pedir_captura(const char *ruta) {
    SDL_strlcpy(plataforma.captura, ruta ? ruta : "", sizeof plataforma.captura);
}

int plataforma_sdl_gpu_fuerte(void) { return plataforma.gpu_fuerte; }
const char *plataforma_sdl_nombre_gpu(void) { return plataforma.nombre_gpu; }

// The first run of digits after pos, or -1.
static int numero_tras(const char *pos) {
    while (*pos && !isdigit((unsigned char)*pos)) pos++;
    if (!*pos) return -1;
    return atoi(pos);
}

int plataforma_gpu_reconocida(const char *nombre) {
    if (!nombre) return 0;
    const char *adreno = strstr(nombre, "Adreno");
    if (adreno) {
        int n = numero_tras(adreno + 6);
        // "Adreno (TM) 640" yields 640 and passes, while 610 does not. A name without digits
        // yields -1 and fails too.
        return n >= 612 || n == 530 || n == 540;
    }
    if (strstr(nombre, "Immortalis") || strstr(nombre, "Xclipse") || strstr(nombre, "NVIDIA")) return 1;
    const char *mali = strstr(nombre, "Mali-G");
    if (mali) {
        const char *d = mali + 6;
        // The digit must follow the G directly, unlike the looser search used for Adreno.
        if (!isdigit((unsigned char)*d)) return 0;
        int n = atoi(d);
        return n == 68 || n == 76 || n == 77 || n == 78 || n >= 610;
    }
    return 0;
}

static void parametros_textura(GLuint t, GLint filtro) {
    FuncionesGl &gl = plataforma.gl;
    gl.BindTexture(GL_TEXTURE_2D, t);
    // GL's default minifying filter expects mipmaps; a texture with just its base level would be
    // incomplete and sample as black.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filtro);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filtro);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

int plataforma_preparar_gl(void) {
    EstadoPlataforma &p = plataforma;
    if (plataforma_cargar_gl() != 0) return -1;
    FuncionesGl &gl = p.gl;
    const char *version = (const char *)gl.GetString(GL_VERSION);
    const char *nombre = (const char *)gl.GetString(GL_RENDERER);
    SDL_Log("plataforma: GL %s / %s", version ? version : "?", nombre ? nombre : "?");
    // Copied because the GL string belongs to the context, while this name is handed out later.
    SDL_strlcpy(p.nombre_gpu, nombre ? nombre : "", sizeof p.nombre_gpu);
    p.gpu_fuerte = plataforma_gpu_reconocida(p.nombre_gpu);

    GLuint vs = overlay_compilar_shader(GL_VERTEX_SHADER, VERTICES);
    GLuint fs = vs ? overlay_compilar_shader(GL_FRAGMENT_SHADER, FRAGMENTOS) : 0;
    if (!vs || !fs) {
        if (vs) gl.DeleteShader(vs);
        return -1;
    }
    p.programa = gl.CreateProgram();
    gl.AttachShader(p.programa, vs);
    gl.AttachShader(p.programa, fs);
    gl.LinkProgram(p.programa);
    // Deleting an attached shader only marks it; GL frees it when the program goes.
    gl.DeleteShader(vs);
    gl.DeleteShader(fs);
    GLint ok = 0;
    gl.GetProgramiv(p.programa, GL_LINK_STATUS, &ok);
    if (!ok) {
        char registro[1024] = "";
        gl.GetProgramInfoLog(p.programa, sizeof registro, nullptr, registro);
        SDL_Log("plataforma: enlace: %s", registro);
        gl.DeleteProgram(p.programa);
        p.programa = 0;
        return -1;
    }
    p.u_dest = gl.GetUniformLocation(p.programa, "uDest");
    p.u_uv = gl.GetUniformLocation(p.programa, "uUV");
    p.u_giro = gl.GetUniformLocation(p.programa, "uGiro");
    p.u_alfa = gl.GetUniformLocation(p.programa, "uAlfa");
    p.u_brillo = gl.GetUniformLocation(p.programa, "uBrillo");
    p.u_opaco = gl.GetUniformLocation(p.programa, "uOpaco");
    p.u_tex = gl.GetUniformLocation(p.programa, "uTex");
    p.u_desenfoque = gl.GetUniformLocation(p.programa, "uDesenfoque");
    gl.GenVertexArrays(1, &p.vao);
    GLuint t[2];
    gl.GenTextures(2, t);
    p.textura_cuadro = t[0];
    p.textura_atlas = t[1];
    parametros_textura(p.textura_cuadro, p.ajustes.filtro ? GL_LINEAR : GL_NEAREST);
    parametros_textura(p.textura_atlas, GL_LINEAR);
    if (p.tactil.atlas) plataforma_subir_atlas();
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_SCISSOR_TEST);
    return 0;
}

// The touch atlas into its texture: at context creation once it is painted, or when
// the first icon paints it.
void plataforma_subir_atlas(void) {
    EstadoPlataforma &p = plataforma;
    FuncionesGl &gl = p.gl;
    gl.BindTexture(GL_TEXTURE_2D, p.textura_atlas);
    // Unpack settings persist in the context, so both are set here to read the atlas as tightly
    // packed rows.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, p.tactil.atlas_ancho, p.tactil.atlas_alto, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                  p.tactil.atlas);
}

void plataforma_liberar_gl(void) {
    EstadoPlataforma &p = plataforma;
    overlay_olvidar();
    plataforma_fbo_olvidar();
    // A null pointer here means the GL functions were not loaded, so there is nothing to delete
    // through them.
    if (!p.gl.DeleteTextures) return;
    GLuint t[2] = {p.textura_cuadro, p.textura_atlas};
    if (t[0] || t[1]) p.gl.DeleteTextures(2, t);
    if (p.vao) p.gl.DeleteVertexArrays(1, &p.vao);
    if (p.programa) p.gl.DeleteProgram(p.programa);
    // Zeroed names make a second call harmless and keep stale ones from being used with a later
    // context.
    p.textura_cuadro = p.textura_atlas = p.vao = p.programa = 0;
}

static void usar_programa(int w, int h) {
    FuncionesGl &gl = plataforma.gl;
    // The renderer's callback can leave any framebuffer, program or vertex array bound, so the
    // overlay pass sets its own again.
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.Viewport(0, 0, w, h);
    gl.UseProgram(plataforma.programa);
    gl.BindVertexArray(plataforma.vao);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.Uniform1i(plataforma.u_tex, 0);
}

static int aviso_en_foto(void) {
    // Caches the answer in one field: 0 not read yet, 1 no, 2 yes.
    if (!plataforma.aviso_en_foto) plataforma.aviso_en_foto = config_bool("PRUEBA_AVISO_EN_FOTO", 0) ? 2 : 1;
    return plataforma.aviso_en_foto == 2;
}

// The capture sees every overlay but the toast and, unless asked, the card pop-up.
static void captura_y_avisos(int w, int h) {
    // Remembers that the card was drawn for the capture, so it is not blended a second time below.
    int carta_hecha = 0;
    if (plataforma.captura[0]) {
        if (aviso_en_foto()) {
            overlay_aviso_carta(w, h);
            carta_hecha = 1;
        }
        plataforma_captura(plataforma.captura, w, h);
        // Clearing the path makes one request produce one picture.
        plataforma.captura[0] = 0;
    }
    overlay_aviso(w, h);
    if (!carta_hecha) overlay_aviso_carta(w, h);
}

void plataforma_presentar_espera(void) {
    EstadoPlataforma &p = plataforma;
    if (!p.iniciada) return;
    uint64_t ahora = plataforma_ms();
    // Limits this screen to one draw every 50 ms unless a capture is waiting: after 1000, a call
    // at 1049 returns and one at 1050 draws.
    if (!p.captura[0] && p.ultima_espera && ahora - p.ultima_espera <= 49) return;
    p.ultima_espera = ahora ? ahora : 1;
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(p.ventana, &w, &h);
    FuncionesGl &gl = p.gl;
    usar_programa(w, h);
    gl.Disable(GL_SCISSOR_TEST);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    if (overlays.fondo_pedido && overlays.fondo_armado && !plataforma_cartel_visible()) overlay_fondo_espera(w, h);
    if (p.franja) overlay_franja(w, h, plataforma_alto_franja(h));
    overlay_cartel_juego(w, h);
    if (p.tactil.visible) overlay_tactil(w, h);
    if (p.captura[0]) {
        plataforma_captura(p.captura, w, h);
        p.captura[0] = 0;
    }
    plataforma_intercambiar();
    plataforma_streamer_presentar();
}

void plataforma_sdl_presentar_gl(FuncionPresentar funcion, void *argumento) {
    EstadoPlataforma &p = plataforma;
    if (!p.iniciada) return;
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(p.ventana, &w, &h);
    if (w < 1 || h < 1) return;
    FuncionesGl &gl = p.gl;
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // glClear obeys the scissor box, so a leftover one would leave old pixels in the borders.
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_BLEND);
    gl.Viewport(0, 0, w, h);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);

    RectanguloImagen r = rectangulo_ventana(w, h);
    int vp = config_entero("PRUEBA_VP", 100);
    if (vp >= 6 && vp <= 99) {
        // Shrinks the picture about its centre: 50 turns 960 x 720 at x 160, y 0 into 480 x 360 at
        // x 400, y 180.
        int pw = r.ancho * vp / 100, ph = r.alto * vp / 100;
        r.x += (r.ancho - pw) / 2;
        r.y += (r.alto - ph) / 2;
        r.ancho = pw;
        r.alto = ph;
    }
    int grabando = r.alto > 0 ? plataforma_grabar_fbo((float)r.ancho / (float)r.alto) : 0;
    int hay_imagen = r.ancho > 0 && r.alto > 0;

    // The throttle is asked last because it changes state, so a recording, capture or banner does
    // not consume a turn. A skipped frame still runs the callback, with omitido raised so that the
    // renderer can tell, but returns before overlays and swap.
    if (!grabando && p.intervalo > 0 && !p.captura[0] && !plataforma_cartel_visible() && plataforma_omitir_presentar()) {
        p.omitido = 1;
        plataforma_tiempo_gpu(1);
        uint64_t t0 = SDL_GetTicksNS();
        if (funcion && hay_imagen) funcion(argumento, r.x, r.y, r.ancho, r.alto);
        p.omitido = 0;
        plataforma_sumar_tiempos((SDL_GetTicksNS() - t0) / 1000, 0);
        plataforma_esperar_gpu();
        return;
    }

    plataforma_tiempo_gpu(1);
    uint64_t t0 = SDL_GetTicksNS();
    if (grabando) {
        // Drawn once, into the recording framebuffer, then copied to the window.
        plataforma_grabar_pasada(funcion, argumento, r.x, r.y, r.ancho, r.alto);
        gl.Viewport(0, 0, w, h);
    } else if (funcion && hay_imagen) {
        funcion(argumento, r.x, r.y, r.ancho, r.alto);
    }
    plataforma_sumar_tiempos((SDL_GetTicksNS() - t0) / 1000, 0);

    if (plataforma_cartel_visible()) {
        // The callback has already run, so the renderer keeps working behind the banner; the
        // waiting screen clears what it drew and does its own swap.
        plataforma_presentar_espera();
        return;
    }
    // This is the fast-forward case. Testing intervalo for 0 keeps the throttle from being asked
    // twice, since the check above already handled a set interval. The callback has run here too.
    if (p.intervalo == 0 && !grabando && !p.captura[0] && plataforma_omitir_presentar()) {
        plataforma_esperar_gpu();
        return;
    }

    plataforma_tiempo_gpu(2);
    usar_programa(w, h);
    overlay_fondo_salir(w, h);
    if (overlays.fondo_pedido && !p.velo_prueba[0]) {
        // Remembers how this picture was drawn for the backdrop. Only the pointers are kept, so
        // argumento must stay valid for as long as they may be used.
        p.ultima_funcion = funcion;
        p.ultimo_argumento = argumento;
        overlays.fondo_armado = 1;
    }
    overlay_velo(w, h);
    plataforma_streamer_copiar(r.x, r.y, r.ancho, r.alto);
    if (p.tactil.visible && config_bool("PRUEBA_TACTIL", 1)) overlay_tactil(w, h);
    if (p.franja)
        overlay_franja(w, h, r.franja);
    else
        overlay_indicador(w, h);
    // Overlays count y from the top, so the picture's bottom-based y is flipped: with h 720, r.y 0
    // and r.alto 625 its top edge is at 95, the 23 + 72 of the bars.
    overlay_panel_conexion(w, h, (float)r.x, (float)(h - r.y - r.alto), (float)r.ancho, (float)r.alto);
    int a = h - r.franja - r.barra;
    overlay_nombre_rival(w, h, r.x + 0.035f * r.ancho, r.barra + r.franja + (a - r.alto) / 2 + 0.215f * r.alto,
                         (float)r.ancho, (float)r.alto);
    overlay_speedrun(w, h, r.franja);
    overlay_cartel_juego(w, h);
    overlay_medidor(w, h, r.franja + r.barra);
    captura_y_avisos(w, h);
    plataforma_tiempo_gpu(-1);
    // The swap is timed apart from the callback, so waiting for the display does not count as
    // drawing time.
    uint64_t t1 = SDL_GetTicksNS();
    plataforma_intercambiar();
    plataforma_sumar_tiempos(0, (SDL_GetTicksNS() - t1) / 1000);
    plataforma_tiempo_gpu(0);
    plataforma_streamer_presentar();
}

void plataforma_presentar_cuadro(const void *pixeles, int ancho, int alto, int paso, int modo) {
    EstadoPlataforma &p = plataforma;
    if (!p.iniciada) return;
    if (!p.captura[0] && plataforma_omitir_presentar()) return;
    if (plataforma_cartel_visible()) {
        plataforma_presentar_espera();
        return;
    }
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(p.ventana, &w, &h);
    if (w < 1 || h < 1) return;
    FuncionesGl &gl = p.gl;
    // NULL or empty pixels skip the upload, so the texture keeps its earlier frame and that is
    // drawn again.
    if (pixeles && ancho > 0 && alto > 0) plataforma_subir_cuadro(pixeles, ancho, alto, paso, modo);
    usar_programa(w, h);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_BLEND);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    RectanguloImagen r = rectangulo_ventana(w, h);
    if (p.cuadro_ancho > 0 && r.ancho > 0 && r.alto > 0) {
        int a = h - r.franja - r.barra;
        gl.BindTexture(GL_TEXTURE_2D, p.textura_cuadro);
        gl.Uniform1i(p.u_giro, 0);
        gl.Uniform1f(p.u_alfa, 1.0f);
        gl.Uniform1f(p.u_brillo, 1.0f);
        gl.Uniform1i(p.u_opaco, 1);
        gl.Uniform2f(p.u_desenfoque, 0.0f, 0.0f);
        gl.Uniform4f(p.u_uv, 0.0f, 0.0f, 1.0f, 1.0f);
        overlay_destino((float)r.x, (float)(r.franja + r.barra + (a - r.alto) / 2), (float)r.ancho, (float)r.alto,
                        w, h);
        // There is no vertex buffer: the shader derives corners (0,0), (1,0), (0,1) and (1,1) from
        // vertex numbers 0 to 3, which the strip joins into two triangles. The bound vertex array
        // can therefore stay empty.
        gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    overlay_fondo_salir(w, h);
    if (overlays.fondo_pedido && !p.velo_prueba[0]) {
        // A pixel frame has no callback to repeat, so any remembered from the other route is
        // cleared.
        p.ultima_funcion = nullptr;
        p.ultimo_argumento = nullptr;
        overlays.fondo_armado = 1;
    }
    overlay_velo(w, h);
    if (p.tactil.visible) overlay_tactil(w, h);
    if (p.franja)
        overlay_franja(w, h, r.franja);
    else
        overlay_indicador(w, h);
    overlay_cartel_juego(w, h);
    overlay_medidor(w, h, r.franja + r.barra);
    captura_y_avisos(w, h);
    plataforma_intercambiar();
}

void plataforma_captura_informe(void) {
    const char *dir = config_texto("SCREENSHOT_DIR");
    int ingles = plataforma_idioma_ingles();
    if (dir && *dir) {
        // This only queues the path; the file is written at the next present. The notice raised
        // below stays out of the picture because captures are taken before it is drawn.
        // Milliseconds since SDL started tell captures in one run apart.
        snprintf(plataforma.captura, sizeof plataforma.captura, "%s/captura-%llu.bmp", dir,
                 (unsigned long long)SDL_GetTicks());
        plataforma_aviso(ingles ? "Screenshot saved. Tell me what happened in the box."
                                : "Foto guardada. Cuéntame qué pasó en el recuadro.",
                         3500);
    } else {
        plataforma_aviso(ingles ? "To report, open the game from the QV TESSARN MODS app."
                                : "Para reportar, abre el juego desde la app QV TESSARN MODS.",
                         4000);
    }
}
