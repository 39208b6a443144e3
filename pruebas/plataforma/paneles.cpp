// The connection panel, the opponent tag, the performance meter and the speedrun
// bar read back from the window; and the keys that keep unchanged overlays from
// uploading anything.
#include "pruebas/plataforma/apoyo_pantalla.h"

#include "herramientas/guion.h"

// Each overlay is given its state, drawn through the fixture onto a plain field, and read back as
// pixels to compare with geometry recomputed here from the text widths. The panels share one
// layout rule: sizes are fractions of the smaller side of the area, and widths are the measured
// text plus padding, truncated to whole pixels. Setters run before the draw, settings before
// arrancar, and the cached widths and track limits are read only after a draw. The last two tests
// count repaints and uploads instead of judging colours alone, so a frame that looks right can
// still fail.
static const Color VERDE = {96, 222, 124}, AMARILLO = {240, 200, 70}, ROJO = {240, 92, 80}, GRIS = {176, 182, 194};

// Tolerance 0 counts only pixels of exactly that colour, so blended glyph edges do not count. That
// is what lets a test demand zero pixels of a colour that should be absent.
static int contar(const Lectura &l, Color c) {
    return l.cuenta(0, 0, l.w, l.h, [&](Color p) { return cerca(p, c, 0); });
}

TEST_F(Pantalla, PanelDeConexion) {
    arrancar();
    float px = 0, py = 0, pw = (float)w, ph = (float)h, s = SDL_min(pw, ph);
    // Here a is the own value, or a negative code that picks other wording, b the rival's value
    // and m a single measurement. With a = -1 the colour follows m / 2: 170 gives 85 (green), 300
    // gives 150 (amber), 400 gives 200 (red). With a = -2 the value is not halved, since 100 is
    // already amber while 50 would be green.
    struct Caso {
        int a, b, m;
        std::vector<std::string> partes;
        std::vector<Color> hay, falta;
    } casos[] = {
        {45, -1, 0, {"Tú ", "45 ms", "  ·  Rival ", "…"}, {VERDE, GRIS}, {ROJO, AMARILLO}},
        {200, 30, 0, {"Tú ", "200 ms", "  ·  Rival ", "30 ms"}, {ROJO, VERDE}, {AMARILLO}},
        {120, 120, 0, {"Tú ", "120 ms", "  ·  Rival ", "120 ms"}, {AMARILLO}, {ROJO, VERDE}},
        {-1, 0, 170, {"Ping ", "170 ms"}, {VERDE}, {ROJO, AMARILLO}},  // coloured by half
        {-1, 0, 400, {"Ping ", "400 ms"}, {ROJO}, {VERDE, AMARILLO}},
        {-1, 0, 300, {"Ping ", "300 ms"}, {AMARILLO}, {VERDE, ROJO}},
        {-3, 0, 50, {"Tu conexión ", "50 ms"}, {VERDE}, {ROJO}},
        {-2, 0, 100, {"Directo (P2P) ", "100 ms"}, {AMARILLO}, {VERDE}},
    };
    for (const Caso &c : casos) {
        plataforma_panel_conexion(c.a, c.b, c.m);
        Lectura l = dibujar([&] { overlay_panel_conexion(w, h, px, py, pw, ph); });
        // The expected width adds the pieces measured one by one, not the joined string, because
        // each piece has its own colour. Changing how the text is split can therefore change the
        // box.
        float total = 0;
        for (const std::string &p : c.partes) total += medir(0.034f * s, p.c_str());
        int cw = (int)(total + 2 * 0.018f * s + 2), ch = 2 + (int)(0.058f * s);
        // The panel hangs from its right edge, at 0.975 of the area's width, so x depends on cw
        // and a longer text grows to the left.
        float x = px + 0.975f * pw - cw, y = py + 0.004f * ph;
        esperar_caja(caja_en(l, (int)(x + 0.3f * ch), (int)(y + ch / 2), (int)(x + ch)), x, y, (float)cw, (float)ch,
                     c.partes[1].c_str());
        for (Color k : c.hay) EXPECT_GT(contar(l, k), 3) << c.a << " " << c.m << " " << k.r;
        for (Color k : c.falta) EXPECT_EQ(contar(l, k), 0) << c.a << " " << c.m << " " << k.r;
    }
    // A negative own value without a measurement: hidden.
    plataforma_panel_conexion(-1, 50, 0);
    Lectura l = dibujar([&] { overlay_panel_conexion(w, h, px, py, pw, ph); });
    EXPECT_EQ(l.cuenta(0, 0, w, h, [](Color c) { return !cerca(c, AZUL, 0); }), 0);
    // In English.
    Ajustes a;
    a.poner("TESSARN_IDIOMA_APP", "en");
    plataforma_panel_conexion(45, -1, 0);
    // Clearing the key forces the next draw to build the panel again, so that the width read below
    // belongs to the English words and not to a kept picture.
    overlays.panel_cache.clave = 0;
    dibujar([&] { overlay_panel_conexion(w, h, px, py, pw, ph); });
    float total = medir(0.034f * s, "You ") + medir(0.034f * s, "45 ms") + medir(0.034f * s, "  ·  Opponent ") +
                  medir(0.034f * s, "…");
    EXPECT_EQ(overlays.panel_cache.ancho, (int)(total + 2 * 0.018f * s + 2));
}

TEST_F(Pantalla, NombreDelRival) {
    arrancar();
    // With s = 720 the text is 24.48 px high and the name may take 0.4 * 720 = 288 px. The box is
    // 2 + 41 = 43 px high.
    float pw = 960, ph = 720, s = SDL_min(pw, ph), z = 0.034f * s;
    plataforma_nombre_rival("\xE4\xB8\xAD\xE6\x96\x87");  // no glyph: cleans to nothing
    Lectura l = dibujar([&] { overlay_nombre_rival(w, h, 30, 150, pw, ph); });
    EXPECT_EQ(l.cuenta(0, 0, w, h, [](Color c) { return !cerca(c, AZUL, 0); }), 0);
    // 0 marks that no tag was drawn. After a real draw the same field holds 960, the width passed
    // as pw.
    EXPECT_EQ(overlays.rival_dibujado, 0);

    const char *largo = "Seto Kaiba, el duelista más temido de la ciudad de Domino";
    plataforma_nombre_rival(largo);
    l = dibujar([&] { overlay_nombre_rival(w, h, 30, 150, pw, ph); });
    char esperado[164];
    SDL_strlcpy(esperado, largo, sizeof esperado);
    // The expected name is cut by the same helper with the same limit. The helper takes a font
    // scale, while medir takes a size in pixels, hence overlay_escala here and plain z below.
    overlay_ajustar_texto(esperado, sizeof esperado, overlay_escala(z), 0.4f * s);
    // The ellipsis takes three bytes in UTF-8. Finding it proves that the name was really cut,
    // without which the width check below would say little.
    EXPECT_EQ(std::string(esperado).substr(std::string(esperado).size() - 3), "…");
    float nombre = medir(z, esperado);
    EXPECT_LE(nombre, 0.4f * s);
    // The 0.4 * s limit covers the name alone; the "Rival: " prefix and the padding come on top of
    // it.
    int cw = (int)(medir(z, "Rival: ") + nombre + 2 * 0.018f * s + 2), ch = 2 + (int)(0.058f * s);
    esperar_caja(caja_en(l, 33, (int)(150 + ch / 2), 30 + ch), 30, 150, (float)cw, (float)ch, "rival");
    EXPECT_EQ(overlays.rival_dibujado, 960);
    EXPECT_GT(contar(l, {240, 210, 122}), 5);
}

TEST_F(Pantalla, Medidor) {
    // One window is wide and the other tall, so the smaller side is the height (720) in the first
    // and the width (640) in the second. A meter scaled by a fixed side would fail one of them.
    for (auto tam : {std::pair{960, 720}, std::pair{640, 900}}) {
        arrancar(tam.first, tam.second);
        plataforma_medidor_texto("60 fps · GPU 1,2 ms");
        float s = (float)SDL_min(w, h);
        int cw = (int)(medir(0.03f * s, "60 fps · GPU 1,2 ms") + 2 * 0.014f * s + 2), ch = 2 + (int)(0.048f * s);
        Lectura l = dibujar([&] { overlay_medidor(w, h, 10); });
        // The 10 passed to the draw is a top offset, added to the margin of 0.01 * s in y only.
        float x = 0.01f * s, y = 10 + 0.01f * s;
        esperar_caja(caja_en(l, (int)(x + 0.4f * ch), (int)(y + ch / 2), (int)(x + ch)), x, y, (float)cw, (float)ch,
                     "medidor");
        plataforma_cerrar();
    }
}

TEST(Speedrun, TextoDelTiempo) {
    struct Caso {
        uint32_t ms;
        const char *texto;
    } casos[] = {{3723456, "1:02:03.45"}, {0, "0:00:00.00"}, {59999, "0:00:59.99"}, {4294967295u, "1193:02:47.29"}};
    for (const Caso &c : casos) {
        char t[32];
        overlay_tiempo_speedrun(c.ms, t, sizeof t);
        EXPECT_STREQ(t, c.texto);
    }
}

// The setting is put in SetUp because the tests call arrancar afterwards. hb() depends on h, so it
// means something only once the window exists.
struct Barra : Pantalla {
    HudSpeedrun hud{};
    void SetUp() override {
        Pantalla::SetUp();
        ajustes.poner("TESSARN_SPEEDRUN", "1");
    }
    float hb() { return (float)plataforma_alto_barra_speedrun(h); }
};

TEST_F(Barra, PuntosYMiniaturas) {
    arrancar();
    std::vector<uint8_t> rojo(48 * 48 * 4), azul(48 * 48 * 4);
    for (int i = 0; i < 48 * 48; i++) {
        rojo[i * 4] = 250, rojo[i * 4 + 3] = 255;
        azul[i * 4 + 2] = 250, azul[i * 4 + 3] = 255;
    }
    plataforma_miniatura(0, rojo.data());
    plataforma_miniatura(1, azul.data());
    hud.modo = 1;
    hud.milisegundos = 3723456;
    hud.progreso = 0.4f;
    hud.marca = 0.5f;
    hud.cantidad = 2;
    // The fields are the place along the track from 0 to 1, the thumbnail's index and whether the
    // mark was reached. Index 0 is the red picture and 1 the blue one.
    hud.marcas[0] = {0.25f, 0, 1, 0};  // reached: in colour
    hud.marcas[1] = {0.75f, 1, 0, 0};  // not yet: grey
    SDL_strlcpy(hud.etiqueta, "mejor -1,20", sizeof hud.etiqueta);
    hud.color_etiqueta = 1;
    plataforma_hud_speedrun(&hud);
    Lectura l = dibujar([&] { overlay_speedrun(w, h, 0); });
    float H = hb(), tw = (float)overlays.speedrun_cache.ancho;
    // A fraction p of the track lies at x0 + p * L. The right end gives way to the time text, so a
    // wider text shortens the track; this is why tw is taken from the cache after drawing.
    float x0 = 0.5f * H, x1 = w - tw - 0.6f * H, L = x1 - x0, th = SDL_max(3.0f, 0.07f * H), D = SDL_max(9.0f, 3.2f * th);
    float ty = 0.8f * H + th / 2;
    EXPECT_TRUE(cerca(l.en(5, 2), {12, 14, 20}, 0));
    EXPECT_TRUE(cerca(l.en(5, (int)H - 1), {163, 132, 35}, 2));  // the edge line at 0.8 over the strip
    EXPECT_TRUE(cerca(l.en((int)(0.4f * L + x0), (int)ty), {230, 80, 70}, 3));  // red: 0.5 > 0.4 + 0.0005
    EXPECT_TRUE(cerca(l.en((int)(0.5f * L + x0), (int)ty), {117, 125, 146}, 4));  // the grey dot at 0.7 on the track
    float T = 0.56f * H;
    Color reached = l.en((int)(0.25f * L + x0), (int)(0.08f * H + T / 2));
    Color grey = l.en((int)(0.75f * L + x0), (int)(0.08f * H + T / 2));
    EXPECT_TRUE(cerca(reached, {250, 0, 0}, 3)) << reached.r << "," << reached.g << "," << reached.b;
    // The division order matters, as each one truncates: 2750 / 100 gives 27, and 27 * 6 / 10
    // gives 16. Blended over the strip this comes to about (15, 15, 17).
    int g = (30 * 0 + 59 * 0 + 11 * 250) / 100 * 6 / 10;  // 16, at alpha 0.75 over the strip
    EXPECT_TRUE(cerca(grey, {(int)(g * 0.75f + 12 * 0.25f), (int)(g * 0.75f + 14 * 0.25f), (int)(g * 0.75f + 20 * 0.25f)}, 3))
        << grey.r << "," << grey.g << "," << grey.b;
    EXPECT_GT(contar(l, VERDE), 3);  // the label in green
    EXPECT_GT(contar(l, {255, 255, 255}), 10);  // the time in white
    // Progress 0.5004 reaches the marker: green.
    hud.progreso = 0.5004f;
    plataforma_hud_speedrun(&hud);
    l = dibujar([&] { overlay_speedrun(w, h, 0); });
    // 0.5 > 0.5004 + 0.0005 is false, hence green. The two dots now almost coincide, so this also
    // requires the progress dot to be painted over the grey one.
    EXPECT_TRUE(cerca(l.en((int)(0.5004f * L + x0), (int)ty), {70, 200, 110}, 3));
    // The seek track's place is kept for clicks.
    EXPECT_EQ(plataforma_barra_seek(x0 + 0.5f * L, H / 2), 1);
    EXPECT_NEAR(plataforma_barra_posicion(), 0.5f, 1e-4);
    // The x is still on the track; only the y, 5 px below the strip, makes the click miss.
    EXPECT_EQ(plataforma_barra_seek(x0 + 0.5f * L, H + 5), 0);
    (void)D;
}

TEST_F(Barra, CuarentaMarcasYVentanaEstrecha) {
    arrancar();
    std::vector<uint8_t> px(48 * 48 * 4, 200);
    for (int i = 0; i < 48 * 48; i++) px[i * 4 + 3] = 255;
    for (int i = 0; i < 40; i++) plataforma_miniatura(i, px.data());
    hud.cantidad = 40;
    // Only odd marks are reached and keep the exact (200, 200, 200); the others are darkened. The
    // counts below thus measure the area of the coloured thumbnails.
    for (int i = 0; i < 40; i++) hud.marcas[i] = {i / 39.0f, (uint16_t)i, (uint8_t)(i % 2), 0};
    plataforma_hud_speedrun(&hud);
    Lectura cuarenta = dibujar([&] { overlay_speedrun(w, h, 0); });
    hud.cantidad = 1000;  // more than 40 read as 40
    plataforma_hud_speedrun(&hud);
    Lectura mil = dibujar([&] { overlay_speedrun(w, h, 0); });
    // Both draw the 40 marks; 1000 only shrinks the thumbnails (1.4 L / 999), and nothing past the array is read.
    int grandes = contar(cuarenta, {200, 200, 200}), chicas = contar(mil, {200, 200, 200});
    EXPECT_GT(grandes, 0);
    EXPECT_GT(chicas, 0);
    EXPECT_LT(chicas, grandes);
    plataforma_cerrar();

    // A window too narrow for the track: the strip and the time, no track.
    arrancar(320, 240);
    hud.progreso = 0.5f;
    // The last byte keeps the zero from hud{} and ends the string. The widest possible label then
    // leaves no room for the track.
    memset(hud.etiqueta, 'W', sizeof hud.etiqueta - 1);
    plataforma_hud_speedrun(&hud);
    Lectura l = dibujar([&] { overlay_speedrun(w, h, 0); });
    EXPECT_GT(contar(l, {12, 14, 20}), 100);
    EXPECT_EQ(contar(l, {40, 44, 56}), 0);
    // Progress 0.5 against a marker of 0 would paint a green dot if there were a track, so its
    // absence shows that the dots are skipped too.
    EXPECT_EQ(contar(l, {70, 200, 110}), 0);
    EXPECT_LE(overlays.pista_x1, overlays.pista_x0);
}

// The still layer is drawn once into a framebuffer and copied: every frame must be
// the picture drawn piece by piece into the window, to the byte, and only a change
// of what the still layer shows draws it again.
TEST_F(Barra, CapaQuietaCopiadaIgualQueDibujadaPiezaAPieza) {
    arrancar();
    std::vector<uint8_t> px(48 * 48 * 4);
    for (int k = 0; k < 38; k++) {
        for (int i = 0; i < 48 * 48; i++) {
            int x = i % 48, y = i / 48;
            px[i * 4] = (uint8_t)(x * 5 + k * 6), px[i * 4 + 1] = (uint8_t)(y * 5), px[i * 4 + 2] = (uint8_t)(k * 9);
            px[i * 4 + 3] = (x + y) % 11 == 0 ? 0 : 255;  // holes: the strip shows through
        }
        plataforma_miniatura(k, px.data());
    }
    hud.cantidad = 38;
    for (int i = 0; i < 38; i++) hud.marcas[i] = {i / 37.0f, (uint16_t)i, (uint8_t)(i < 12), 0};
    SDL_strlcpy(hud.etiqueta, "Mago 2 -1,20", sizeof hud.etiqueta);
    hud.color_etiqueta = 1;
    // arriba is the strip's distance from the top of the window, and alcanzadas says how many
    // marks, counted from the first, are reached.
    struct Caso {
        int modo;
        uint32_t ms;
        float progreso, marca;
        int arriba, alcanzadas;
    } casos[] = {
        {1, 1234567, 0.30f, 0.31f, 0, 12},  // behind the best run: the red dot on the ghost
        {1, 1234584, 0.3002f, 0.3101f, 0, 12},
        {1, 1234601, 0.3004f, 0.25f, 0, 12},  // ahead
        {0, 0, 0.0f, -1.0f, 0, 12},           // waiting, no best run
        {1, 1300000, 0.335f, 0.33f, 0, 13},   // a mark reached
        {2, 3723456, 1.0f, 0.9f, 0, 38},      // finished
        {3, 3723456, 1.0f, 1.2f, 24, 38},     // not valid, under a top bar
    };
    uint64_t antes = 0;
    for (const Caso &c : casos) {
        hud.modo = c.modo, hud.milisegundos = c.ms, hud.progreso = c.progreso, hud.marca = c.marca;
        for (int i = 0; i < 38; i++) hud.marcas[i].alcanzada = (uint8_t)(i < c.alcanzadas);
        plataforma_hud_speedrun(&hud);
        // The same state is drawn twice, first piece by piece as the reference and then through
        // the still layer.
        overlays.barra_directa = 1;
        Lectura directa = dibujar([&] { overlay_speedrun(w, h, c.arriba); });
        overlays.barra_directa = 0;
        antes = overlays.barra_repintados;
        Lectura copiada = dibujar([&] { overlay_speedrun(w, h, c.arriba); });
        size_t distintos = 0;
        for (size_t i = 0; i < directa.px.size(); i += 4)
            if (memcmp(&directa.px[i], &copiada.px[i], 3) != 0) {
                if (distintos++ < 5) {
                    // The pixels read back start at the bottom row, so the row is flipped to
                    // report window coordinates. Only the first five differences are printed, but
                    // all are counted.
                    int x = (int)(i / 4 % w), y = h - 1 - (int)(i / 4 / w);
                    Color a = directa.en(x, y), b = copiada.en(x, y);
                    ADD_FAILURE() << x << "," << y << ": " << a.r << " " << a.g << " " << a.b << " / " << b.r << " "
                                  << b.g << " " << b.b;
                }
            }
        EXPECT_EQ(distintos, 0u) << "modo " << c.modo << " ms " << c.ms;
        EXPECT_GT(contar(copiada, {12, 14, 20}), 100);
    }
    // The clock and the dots moving leave the still layer as it is.
    overlays.barra_directa = 0;
    // The baseline is taken with the last case still in the layer. The loop keeps its offset of 24
    // and its marks, because changing either would alter more than the clock and the dots.
    antes = overlays.barra_repintados;
    for (int i = 0; i < 3; i++) {
        hud.milisegundos += 17, hud.progreso = 0.5f + 0.01f * i, hud.marca = 0.52f;
        plataforma_hud_speedrun(&hud);
        dibujar([&] { overlay_speedrun(w, h, 24); });
    }
    EXPECT_EQ(overlays.barra_repintados, antes);
    // The last case left every mark reached, so clearing one changes a thumbnail's look and must
    // cost exactly one repaint.
    hud.marcas[5].alcanzada = 0;
    plataforma_hud_speedrun(&hud);
    dibujar([&] { overlay_speedrun(w, h, 24); });
    EXPECT_EQ(overlays.barra_repintados, antes + 1);
}

TEST_F(Pantalla, SinNadaNuevoNoSeSubeNada) {
    ajustes.poner("TESSARN_FRANJA", "1");
    ajustes.poner("TESSARN_VELO_PRUEBA", "velo");
    arrancar();
    plataforma_cartel("Cargando", 0);
    plataforma_aviso("Partida guardada", 100000);
    plataforma_medidor_texto("60 fps");
    plataforma_panel_conexion(40, 50, 0);
    plataforma_nombre_rival("Kaiba");
    AvisoCarta c{"Título", "Cuerpo", nullptr, nullptr, 0, 0, 2, 0};
    plataforma_aviso_carta(&c, 100000);
    // The first frame pays for all the uploads. Requiring at least seven below proves that the
    // overlays were really drawn; otherwise an unchanged count would prove nothing.
    plataforma_presentar_gl(pintar_juego, nullptr);
    uint64_t antes = overlay_subidas;
    EXPECT_GE(antes, 7u);
    for (int i = 0; i < 5; i++) {
        // Five steps add up to 80 ms, far below the 100000 ms given to both notices, so neither
        // expires and changes the picture during the loop.
        reloj_prueba += 16;
        plataforma_presentar_gl(pintar_juego, nullptr);
    }
    EXPECT_EQ(overlay_subidas, antes);
    // A new toast repaints only the toast.
    plataforma_aviso("Otra cosa", 1000);
    plataforma_presentar_gl(pintar_juego, nullptr);
    EXPECT_EQ(overlay_subidas, antes + 1);
    plataforma_cartel(nullptr, 0);
}
