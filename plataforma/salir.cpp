// The overlays through which the player controls the engine itself: the quit
// dialog (its own small event loop, audio paused), the top bar with its four
// items, the corner indicator that stands in for it, and the touch pad's drawing.
#include <cstdlib>
#include <cstring>

#include "plataforma/overlay.h"

static const uint8_t BLANCO[3] = {255, 255, 255};
static const uint8_t GRIS[3] = {176, 182, 194};
static const uint8_t ORO[3] = {201, 162, 39};
static const uint8_t OSCURO[3] = {20, 22, 28};
static const uint8_t APAGADO[3] = {190, 196, 206};

// Calling overlay_texto with a null canvas and a start of 0 draws nothing and returns the end
// position, which is the width. A 120-pixel text centred on 400 therefore starts at 340. The
// return value is the x where the drawn text ends.
static float texto_centrado(uint8_t *l, int w, int h, float cx, float base, float escala, const char *t,
                            const uint8_t *color) {
    float ancho = overlay_texto(nullptr, 0, 0, 0, 0, escala, t, nullptr);
    return overlay_texto(l, w, h, cx - ancho / 2, base, escala, t, color);
}

// The current window picture into the shared frame-copy texture.
void overlay_copiar_ventana(int w, int h) {
    EstadoOverlays &o = overlays;
    FuncionesGl &gl = plataforma.gl;
    if (!o.copia) o.copia = plataforma_textura_nueva();
    gl.BindTexture(GL_TEXTURE_2D, o.copia);
    // Storage is reallocated when the size differs from the last copy. Otherwise the same texture
    // is overwritten in place.
    if (o.copia_ancho != w || o.copia_alto != h) {
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        o.copia_ancho = w;
        o.copia_alto = h;
    }
    // Reads from whichever framebuffer is bound for reading, so the picture must still be there
    // when this runs. GL counts rows from the bottom, so the copy is stored bottom row first.
    gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
}

// One icon of the touch atlas, its texture rectangle inset by half a texel.
void overlay_icono(int indice, float x, float y, float w, float h, int vw, int vh, float alfa, float brillo,
                   int giro) {
    const EstadoTactil &t = plataforma.tactil;
    // The uniforms below go to the program in use and the draw takes the bound vertex array, so
    // the caller must have set up both.
    if (indice < 0 || indice >= 20 || !plataforma.textura_atlas) return;
    FuncionesGl &gl = plataforma.gl;
    // The atlas is painted and uploaded on first use. If painting fails, the icon is skipped and
    // the next call tries again.
    if (!t.atlas) {
        if (tactil_pintar_atlas(&plataforma.tactil) != 0) return;
        plataforma_subir_atlas();
    }
    const int32_t *r = t.iconos[indice];
    float aw = (float)t.atlas_ancho, ah = (float)t.atlas_alto;
    gl.Enable(GL_BLEND);
    // Source factor GL_ONE means the atlas colours are taken as already multiplied by their alpha.
    gl.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.BindTexture(GL_TEXTURE_2D, plataforma.textura_atlas);
    gl.Uniform1i(plataforma.u_giro, giro);
    gl.Uniform1i(plataforma.u_opaco, 0);
    gl.Uniform1f(plataforma.u_brillo, brillo);
    gl.Uniform2f(plataforma.u_desenfoque, 0.0f, 0.0f);
    gl.Uniform1f(plataforma.u_alfa, alfa);
    // The inset keeps filtering from picking up the neighbouring icon. An icon at x 64, 64 wide,
    // in a 256-wide atlas is sampled from 64.5/256 to 127.5/256.
    gl.Uniform4f(plataforma.u_uv, (r[0] + 0.5f) / aw, (r[1] + 0.5f) / ah, (r[0] + r[2] - 0.5f) / aw,
                 (r[1] + r[3] - 0.5f) / ah);
    overlay_destino(x, y, w, h, vw, vh);
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Rotation and brightness go back to neutral so that they don't carry over into the next draw.
    // Alpha and the texture rectangle stay as set, so each draw must supply its own.
    gl.Uniform1i(plataforma.u_giro, 0);
    gl.Uniform1f(plataforma.u_brillo, 1.0f);
    gl.Disable(GL_BLEND);
}

// ---- Quit dialog ----

void overlay_fondo_salir(int w, int h) {
    // Acts on a pending request and moves the state to 2, so the background is copied once per
    // request and later calls return here.
    if (plataforma.salir_estado != 1) return;
    overlay_copiar_ventana(w, h);
    // Key 0 matches no real window size, which forces the panel to be redrawn. Selection 0 is
    // "keep playing", so accepting at once doesn't quit.
    overlays.salir_cache.clave = 0;
    overlays.salir_seleccion = 0;
    plataforma.salir_estado = 2;
}

void overlay_salir_dibujar(int w, int h) {
    EstadoOverlays &o = overlays;
    if (!overlay_fuente()) return;
    // The key changes with whatever alters the panel here: at 1280x720 from the keyboard it is
    // 18320, the second button adds 1 and the gamepad hint adds 3.
    uint32_t clave = (uint32_t)(plataforma.salir_desde_mando * 3 + w * 7 + o.salir_seleccion + h * 13);
    if (clave == o.salir_cache.clave && o.salir_cache.textura) return;
    o.salir_cache.clave = clave;  // before the canvas: a failed one keeps the old picture
    uint8_t *l = overlay_lienzo(w, h);
    if (!l) return;
    int ingles = plataforma_idioma_ingles();
    float bar = (float)plataforma_alto_franja(h), D = 0.58f * overlay_lado(w, h);
    float bw = SDL_min(0.92f * w, 1.12f * D), bh = 0.52f * D;
    // The box is centred in the space below the top bar. With h 720, bar 40 and bh 200, y is (720
    // - 40 - 200) / 2 + 40 = 280.
    float x = (w - bw) / 2, y = (h - bar - bh) / 2 + bar;
    overlay_glifos(l, w, h, x, y, bw, bh, 0.045f * D, OSCURO, 0.94f, SDL_max(1.5f, 0.006f * D), ORO);
    float cx = w / 2.0f;
    texto_centrado(l, w, h, cx, y + 0.23f * bh, overlay_escala(0.075f * D),
                   ingles ? "Quit the game?" : "¿Quieres salir?", BLANCO);
    float e = overlay_escala(0.04f * D);
    texto_centrado(l, w, h, cx, y + 0.37f * bh, e,
                   ingles ? "Are you sure you want to quit?" : "¿Estás seguro de que quieres salir?", GRIS);
    texto_centrado(l, w, h, cx, y + 0.48f * bh, e,
                   ingles ? "Any progress you haven't saved may be lost."
                          : "El progreso que no hayas guardado se puede perder.",
                   GRIS);
    float btw = 0.38f * bw, bth = bh * 0.17f, bty = y + 0.6f * bh;
    // The buttons mirror each other around the middle with a gap of 6% of the box. For bw 500 each
    // is 190 wide: the left one spans cx - 205 to cx - 15, the right one cx + 15 to cx + 205.
    float bx[2] = {w / 2.0f - 0.03f * bw - btw, w / 2.0f + 0.03f * bw};
    const char *etiquetas[2] = {ingles ? "Keep playing" : "Seguir jugando", ingles ? "Quit" : "Salir"};
    static const uint8_t ELEGIDO[3] = {232, 190, 60}, LETRA_ELEGIDO[3] = {24, 20, 12}, OTRO[3] = {44, 47, 58};
    float eb = overlay_escala(0.044f * D);
    for (int i = 0; i < 2; i++) {
        int elegido = o.salir_seleccion == i;
        if (elegido)
            overlay_glifos(l, w, h, bx[i], bty, btw, bth, 0.28f * bth, ELEGIDO, 1.0f, 0, nullptr);
        else
            overlay_glifos(l, w, h, bx[i], bty, btw, bth, 0.28f * bth, OTRO, 1.0f, SDL_max(1.0f, 0.004f * D), GRIS);
        texto_centrado(l, w, h, bx[i] + btw / 2, bty + 0.66f * bth, eb, etiquetas[i],
                       elegido ? LETRA_ELEGIDO : BLANCO);
        // The rectangles are kept in window pixels for the mouse test in salir_evento. They are
        // written together with the picture, so a cached panel and its clickable areas agree.
        float *r = o.salir_botones[i];
        r[0] = bx[i], r[1] = bty, r[2] = btw, r[3] = bth;
    }
    const char *pista = plataforma.salir_desde_mando
                            ? (ingles ? "D-pad to choose · Cross (A) to accept · Circle (B) to keep playing"
                                      : "Cruceta para elegir · Cruz (A) para aceptar · Círculo (B) para seguir jugando")
                            : (ingles ? "Arrows to choose · Enter to accept · Esc to keep playing"
                                      : "Flechas para elegir · Enter para aceptar · Esc para seguir jugando");
    texto_centrado(l, w, h, cx, y + 0.9f * bh, overlay_escala(0.03f * D), pista, GRIS);
    overlay_subir(&o.salir_cache, l, w, h, GL_NEAREST);
}

// Draws one whole dialog frame: the copied game picture dimmed and blurred, then the panel over
// it, then the swap. With an empty window or no copy it returns without swapping, and the loop
// goes on handling events.
void overlay_salir_cuadro(void) {
    EstadoOverlays &o = overlays;
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(plataforma.ventana, &w, &h);
    if (w < 1 || h < 1 || !o.copia) return;
    FuncionesGl &gl = plataforma.gl;
    // The game's own drawing may leave another framebuffer, scissor or viewport active, so the
    // state is set again for every frame.
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Viewport(0, 0, w, h);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.UseProgram(plataforma.programa);
    gl.BindVertexArray(plataforma.vao);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.Uniform1i(plataforma.u_tex, 0);
    gl.BindTexture(GL_TEXTURE_2D, o.copia);
    gl.Uniform1i(plataforma.u_giro, 0);
    gl.Uniform1i(plataforma.u_opaco, 1);
    gl.Uniform1f(plataforma.u_alfa, 1.0f);
    gl.Uniform1f(plataforma.u_brillo, 0.42f);
    // The blur distance is 2.6 texels of the copy, expressed in texture coordinates.
    gl.Uniform2f(plataforma.u_desenfoque, 2.6f / o.copia_ancho, 2.6f / o.copia_alto);
    // The larger v comes first, the reverse of overlay_icono, because the copy is stored bottom
    // row first. If the window has grown since the copy, the ratio is capped at 1 and the picture
    // stretches; at half the width, u stops at 0.5 and the left half is shown.
    gl.Uniform4f(plataforma.u_uv, 0.0f, SDL_min(1.0f, (float)h / o.copia_alto), SDL_min(1.0f, (float)w / o.copia_ancho),
                 0.0f);
    overlay_destino(0, 0, (float)w, (float)h, w, h);
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Must be cleared before the panel is drawn, or its text would be blurred too.
    gl.Uniform2f(plataforma.u_desenfoque, 0.0f, 0.0f);
    overlay_salir_dibujar(w, h);
    overlay_dibujar(&o.salir_cache, 0, 0, (float)w, (float)h, w, h, 1.0f);
    plataforma_intercambiar();
}

// The right and bottom edges are excluded, so a rectangle of zero size contains no point.
static int dentro(const float *r, float x, float y) {
    return x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3];
}

// -1 keeps the dialog open; 1 keep playing; 0 quit.
static int salir_evento(const SDL_Event &e) {
    int &sel = overlays.salir_seleccion;
    switch (e.type) {
    case SDL_EVENT_QUIT:
    case SDL_EVENT_TERMINATING: return 0;
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED: overlays.salir_cache.clave = 0; return -1;
    case SDL_EVENT_KEY_DOWN:
        // Without this, holding an arrow key would keep flipping the selection.
        if (e.key.repeat) return -1;
        switch (e.key.key) {
        case SDLK_ESCAPE:
        case SDLK_BACKSPACE: return 1;
        case SDLK_LEFT:
        case SDLK_RIGHT:
        // With two buttons either direction means the other one, so the selection wraps around.
        case SDLK_TAB: sel = !sel; return -1;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
        // The numbering is crossed: button 0 answers 1 (keep playing) and button 1 answers 0
        // (quit).
        case SDLK_SPACE: return sel == 0 ? 1 : 0;
        default: return -1;
        }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        switch (e.gbutton.button) {
        case SDL_GAMEPAD_BUTTON_DPAD_LEFT:
        case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: sel = !sel; return -1;
        case SDL_GAMEPAD_BUTTON_SOUTH: return sel == 0 ? 1 : 0;
        case SDL_GAMEPAD_BUTTON_EAST:
        case SDL_GAMEPAD_BUTTON_START: return 1;
        default: return -1;
        }
    case SDL_EVENT_MOUSE_MOTION:
    case SDL_EVENT_MOUSE_BUTTON_DOWN: {
        // SDL reports the mouse in window coordinates while the button rectangles are in pixels.
        // At density 2, a mouse x of 300 is pixel 600.
        float d = SDL_GetWindowPixelDensity(plataforma.ventana);
        float x = (e.type == SDL_EVENT_MOUSE_MOTION ? e.motion.x : e.button.x) * d;
        float y = (e.type == SDL_EVENT_MOUSE_MOTION ? e.motion.y : e.button.y) * d;
        int pulsado = e.type == SDL_EVENT_MOUSE_BUTTON_DOWN;
        // Hovering moves the selection and a press also answers. Outside both buttons the last
        // selection stays.
        if (dentro(overlays.salir_botones[0], x, y)) {
            sel = 0;
            if (pulsado) return 1;
        } else if (dentro(overlays.salir_botones[1], x, y)) {
            sel = 1;
            if (pulsado) return 0;
        }
        return -1;
    }
    default: return -1;
    }
}

// Blocks until the player answers and returns 1 to keep playing or 0 to quit. overlay_fondo_salir
// has to run first, since the frames are drawn over its copy.
int overlay_salir_bucle(void) {
    plataforma_audio_pausar(1);
    int resultado = -1;
    while (resultado < 0) {
        overlay_salir_cuadro();
        SDL_Event e;
        // After 100 ms without events the frame is drawn again, so the window stays painted while
        // idle.
        if (!SDL_WaitEventTimeout(&e, 100)) continue;
        // Handles the waiting event and then the rest of the queue before redrawing. It stops at
        // the first answer, leaving later events for the normal pump.
        do resultado = salir_evento(e);
        while (resultado < 0 && SDL_PollEvent(&e));
    }
    plataforma.salir_estado = 0;
    plataforma.salir_desde_mando = 0;
    // A release of the held turbo key during the dialog is consumed and ignored by this loop, so
    // the flag is cleared here or it could stay stuck.
    plataforma.turbo_tecla = 0;
    // When quitting, the sound stays paused.
    if (resultado == 1) plataforma_audio_pausar(0);
    return resultado;
}

// ---- Top bar and corner indicator ----

void overlay_franja_textos(int w, int hb) {
    EstadoOverlays &o = overlays;
    EstadoPlataforma &p = plataforma;
    uint32_t clave = (uint32_t)(hb * 7 + w * 131 + p.silencio + p.avance * 3);
    if (clave == o.franja_cache.clave && o.franja_cache.textura) return;
    int ingles = plataforma_idioma_ingles();
    // The order sets the priority: the speedrun lock wins over the online room, and both win over
    // the current factor.
    const char *velocidad = p.sin_turbo      ? (ingles ? "Speedrun: no turbo" : "Speedrun: sin turbo")
                            : p.sala         ? (ingles ? "Online: no speed-up" : "En línea: sin acelerar")
                            : p.avance == 4  ? (ingles ? "Speeding up ×4" : "Acelerando ×4")
                            : p.avance == 2  ? (ingles ? "Speeding up ×2" : "Acelerando ×2")
                                             : (ingles ? "Speed up ×2 / ×4" : "Acelerar ×2 / ×4");
    const char *textos[4] = {velocidad, p.silencio ? (ingles ? "Sound off" : "Sonido apagado")
                                                   : (ingles ? "Mute" : "Silenciar"),
                             ingles ? "Report a problem" : "Reportar un problema", ingles ? "Exit" : "Salir"};
    static const char *const TECLAS[4] = {"F7  ", "F9  ", "F8  ", "Esc  "};
    static const uint8_t TECLA[3] = {245, 197, 66};
    const uint8_t *colores[4] = {p.avance ? BLANCO : APAGADO, p.silencio ? BLANCO : APAGADO, APAGADO, APAGADO};
    float h = (float)hb, e = overlay_escala(0.62f * h), base = overlay_base_centrada(h, e);
    // Fixed widths: two icons with their gaps, plus three spaces between four items. For a bar of
    // 40 that is 86.4 + 192 = 278.4 pixels before any text.
    float total = 2 * (0.3f * h + 0.78f * h) + 3 * 1.6f * h;
    for (int i = 0; i < 4; i++)
        total += overlay_texto(nullptr, 0, 0, 0, 0, e, TECLAS[i], nullptr) +
                 overlay_texto(nullptr, 0, 0, 0, 0, e, textos[i], nullptr);
    uint8_t *l = overlay_lienzo(w, hb);
    // The key is not stored yet, so a failed canvas is tried again on the next call.
    if (!l) return;
    float x = (w - total) / 2;
    o.franja_x0 = x;
    for (int i = 0; i < 4; i++) {
        float inicio = x;
        // Leaves room for the icons of the first two items, which overlay_franja draws separately
        // on top of the cached text.
        if (i < 2) x += 0.78f * h + 0.3f * h;
        x = overlay_texto(l, w, hb, x, base, e, TECLAS[i], TECLA);
        x = overlay_texto(l, w, hb, x, base, e, textos[i], colores[i]);
        // Each button runs from its icon or key name to the end of its text. The spaces between
        // items belong to none.
        p.franja_botones[i][0] = inicio;
        p.franja_botones[i][1] = x;
        x += 1.6f * h;
    }
    overlay_subir(&o.franja_cache, l, w, hb, GL_NEAREST);
    o.franja_cache.clave = clave;
}

void overlay_franja(int w, int h, int alto_franja) {
    if (alto_franja <= 0 || !overlay_fuente()) return;
    EstadoPlataforma &p = plataforma;
    // Must come before the icons, which use the positions it stores.
    overlay_franja_textos(w, alto_franja);
    overlay_dibujar(&overlays.franja_cache, 0, 0, (float)w, (float)alto_franja, w, h, 1.0f);
    // The icon takes 78% of the bar height with 11% above and below.
    float t = 0.78f * alto_franja, y = 0.11f * alto_franja;
    int avance = p.avance != 0;
    overlay_icono(p.avance == 4 ? 12 : 11, overlays.franja_x0, y, t, t, w, h, avance ? 1.0f : 0.75f,
                  avance ? 1.4f : 1.0f, 0);
    overlay_icono(p.silencio ? 14 : 13, p.franja_botones[1][0], y, t, t, w, h, p.silencio ? 1.0f : 0.75f,
                  p.silencio ? 1.4f : 1.0f, 0);
}

void overlay_indicador(int w, int h) {
    EstadoPlataforma &p = plataforma;
    if (p.tactil.visible) return;
    float s = 0.085f * SDL_min(w, h);
    uint64_t ahora = plataforma_ms();
    // The comparison comes first because the times are unsigned and the difference would wrap. The
    // icon is steady until the last 400 ms, then fades: with 100 ms left the value is 0.25.
    float desvanecer = p.aviso_sonido_hasta > ahora ? SDL_min(1.0f, (p.aviso_sonido_hasta - ahora) / 400.0f) : 0.0f;
    float x = w - 1.25f * s;
    if (plataforma_velocidad() > 1) {
        overlay_icono(p.turbo_factor == 4 ? 12 : 11, x, 0.25f * s, s, s, w, h, 0.9f, 1.0f, 0);
        // The sound icon moves left when the speed icon is present; otherwise it takes the corner
        // itself.
        x -= 1.15f * s;
    }
    if (desvanecer > 0) overlay_icono(p.silencio ? 14 : 13, x, 0.25f * s, s, s, w, h, 0.9f * desvanecer, 1.0f, 0);
}

void overlay_tactil(int w, int h) {
    const EstadoPlataforma &p = plataforma;
    const EstadoTactil &t = p.tactil;
    for (int i = 0; i < t.cuenta; i++) {
        if (!tactil_grupo_pulsado(&t, i)) continue;
        const BotonTactil &b = t.lista[i];
        int icono = b.icono, activo;
        if (b.accion == TACTIL_TURBO) {
            icono = p.turbo_factor == 4 ? 12 : 11;
            activo = plataforma_velocidad() > 1;
        } else if (b.accion == TACTIL_SONIDO) {
            icono = p.silencio ? 14 : 13;
            activo = 0;
        } else {
            // One held bit is enough to light a button that carries several.
            activo = (b.bits & t.botones) != 0;
        }
        // In the editor, buttons with a group are shown fully opaque, but the brightness below
        // stays normal.
        if (t.editor && b.grupo >= 0) activo = 1;
        float alfa = activo ? 1.0f : t.opacidad * t.factor;
        float brillo = activo && !t.editor ? 1.6f : 1.0f;
        // b.x and b.y are the button's centre, while overlay_icono expects the top left corner:
        // centre 200 with width 80 gives 160.
        overlay_icono(icono, b.x - b.ancho / 2, b.y - b.alto / 2, b.ancho, b.alto, w, h, alfa, brillo, b.giro);
    }
}
