// The overlays on screen under the offscreen driver: each is drawn over a known
// picture and the window is read back; places, sizes and colours come from the
// overlays' formulas computed here.
#include "pruebas/plataforma/apoyo_pantalla.h"

// ---- Banner ----

TEST_F(Pantalla, Cartel) {
    // In the first size the height is the shorter side (720) and in the second the width is (700),
    // so formulas based on the shorter side are tried both ways round.
    for (auto tam : {std::pair{960, 720}, std::pair{700, 900}}) {
        arrancar(tam.first, tam.second);
        // All lengths scale with the shorter side: for s = 720 the letters are 32.4 high, the line
        // step is 45.36 and the margin is 86.4.
        float s = (float)SDL_min(w, h), z = 0.045f * s, paso = 1.4f * z, margen = 0.12f * s;
        // `lineas` is how many lines must be shown, and `ancho` says whether the widest of them
        // must force the whole text to shrink.
        struct Caso {
            const char *texto;
            int lineas;
            bool ancho;
        } casos[] = {
            {"Esperando al rival", 1, false},
            {"uno\ndos\ntres\ncuatro\ncinco\nseis", 4, false},  // six lines show four
            {"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW\nW", 2, true},
        };
        for (const Caso &c : casos) {
            plataforma_cartel(c.texto, 0);
            float mayor = 0;
            std::string t = c.texto;
            // Measures the lines that will be shown and keeps the widest. On the last line of a
            // text `find` returns npos, so `substr` takes the rest and `fin + 1` wraps to 0; that
            // start is not used because the loop ends there.
            for (size_t i = 0, n = 0; n < (size_t)c.lineas; n++) {
                size_t fin = t.find('\n', i);
                mayor = SDL_max(mayor, medir(z, t.substr(i, fin - i).c_str()));
                i = fin + 1;
            }
            // The box may take 92% of the window, and what is left after the margin is room for
            // the text. At 960 x 720 that is 883.2 - 86.4 = 796.8, so a line measuring 1593.6
            // would give f = 0.5.
            float f = 1, sitio = 0.92f * w - margen;
            if (mayor > sitio) f = sitio / mayor;
            EXPECT_EQ(c.ancho, f < 1) << c.texto;
            // The shrink factor applies to the text and not to the padding. One line at s = 720
            // and f = 1 gives a height of 45.36 + 93.6 = 138.96.
            float bw = SDL_min(0.92f * w, mayor * f + margen), bh = c.lineas * paso * f + 0.13f * s;
            float x = (w - bw) / 2, y = (h - bh) / 2;
            Lectura l = dibujar([&] { overlay_cartel_juego(w, h); });
            esperar_caja(caja_en(l, (int)(x + 5), (int)(y + bh / 2), (int)(x + 0.05f * s)), x, y, bw, bh, c.texto);
            EXPECT_TRUE(cerca(l.en((int)(x + 1), (int)(y + bh / 2)), {201, 162, 39}, 4)) << c.texto;  // border
            // This point lies 0.03 s in from the left, inside the 0.06 s of margin on that side,
            // so it meets neither letters nor border and shows the panel's fill.
            EXPECT_TRUE(cerca(l.en((int)(x + 0.03f * s), (int)(y + bh - 0.03f * s)), {18, 20, 38}, 3)) << c.texto;
        }
        // One space: nothing over the game.
        plataforma_cartel(" ", 0);
        // With a tolerance of 0, a single pixel that differs from the backdrop would be counted.
        Lectura l = dibujar([&] { overlay_cartel_juego(w, h); });
        EXPECT_EQ(l.cuenta(0, 0, w, h, [](Color c) { return !cerca(c, AZUL, 0); }), 0);
        plataforma_cartel(nullptr, 0);
        plataforma_cerrar();
    }
}

TEST_F(Pantalla, CartelConPuntos) {
    arrancar();
    // The box with dots has 0.18 s of padding in place of 0.13 s, which makes room for the row
    // under the text. For s = 720 the height is 45.36 + 129.6 = 174.96.
    float s = (float)SDL_min(w, h), bh = 1.4f * 0.045f * s + 0.18f * s, y = (h - bh) / 2, r = 0.011f * s;
    plataforma_cartel("Conectando", 1);
    plataforma_cartel_puntos(1);
    // The base is a whole number of 960 ms cycles. Adding 159 stays in step 0, while 160, 320 and
    // 480 land exactly on the start of steps 1, 2 and 3.
    for (uint64_t t : {160000ull * 6, 160000ull * 6 + 159, 160000ull * 6 + 160, 160000ull * 6 + 320,
                       160000ull * 6 + 480}) {
        reloj_prueba = t;
        // Six steps of 160 ms light the three dots twice over: at base + 160, t / 160 is 6001,
        // which gives 1, the middle dot; at base + 480 step 3 gives dot 0 again.
        int encendido = (int)((t / 160) % 6) % 3;  // phase - 1, modulo 3
        Lectura l = dibujar([&] { overlay_cartel_juego(w, h); });
        for (int i = 0; i < 3; i++) {
            // The dots' centres are 3.4 r apart with the middle one on the window's centre line,
            // so for s = 720 the neighbours sit about 27 pixels to each side.
            Color c = l.en((int)(w / 2.0f + (i - 1) * 3.4f * r), (int)(y + 0.76f * bh));
            EXPECT_TRUE(cerca(c, i == encendido ? Color{240, 200, 90} : Color{90, 84, 66}, 3))
                << t << " punto " << i << ": " << c.r << "," << c.g << "," << c.b;
        }
    }
    plataforma_cartel(nullptr, 0);
}

TEST_F(Pantalla, FondoDeEsperaAtenuado) {
    arrancar();
    plataforma_fondo_atenuado(1);
    // A game frame has to be presented first, because the dimmed waiting screen shows that last
    // picture.
    plataforma_presentar_gl(pintar_juego, nullptr);
    std::string foto = prueba_carpeta() + "/espera.bmp";
    // The capture is requested before the present, since a present is what writes it.
    plataforma_pedir_captura(foto.c_str());
    plataforma_presentar_espera();
    Bmp b(foto);
    ASSERT_NE(b.s, nullptr);
    EXPECT_EQ(b.rgb(900, 600), 0x660000u);  // 255 x 0.4
    EXPECT_EQ(b.rgb(100, 100), 0x006600u);
    // Dropped: the waiting screen is black again.
    plataforma_fondo_atenuado(0);
    reloj_prueba += 100;
    plataforma_pedir_captura(foto.c_str());
    plataforma_presentar_espera();
    Bmp n(foto);
    EXPECT_EQ(n.rgb(900, 600), 0x000000u);
}

// ---- Toast ----

TEST_F(Pantalla, Aviso) {
    for (auto tam : {std::pair{1280, 720}, std::pair{960, 720}}) {
        arrancar(tam.first, tam.second);
        float s = S();
        for (const char *texto : {"Partida guardada",
                                  "Un aviso muy largo que no cabe en la ventana de ninguna manera posible, ni "
                                  "siquiera con letras pequeñas, así que se achica"}) {
            plataforma_aviso(texto, 2000);
            // The text is capped at 0.88 w and the box at 0.94 w. For w = 960 and s = 720 the long
            // text gets 844.8, and adding 57.6 of padding gives 902.4, exactly the box's own cap.
            float tw = medir(0.032f * s, texto);
            if (tw > 0.88f * w) tw = 0.88f * w;
            float bw = SDL_min(0.94f * w, tw + 0.08f * s), bh = 0.075f * s, x = (w - bw) / 2, y = 0.03f * s;
            Lectura l = dibujar([&] { overlay_aviso(w, h); });
            esperar_caja(caja_en(l, (int)(x + 3), (int)(y + bh / 2), (int)(x + bh)), x, y, bw, bh, texto);
            // The ink spans the text's width.
            int yt = (int)(y + 0.66f * bh) - 2;
            int izq = 0, der = 0;
            // Scans one row near the foot of the letters for almost white pixels and keeps the
            // first and last columns. Asking for blue as well as red rules out gold, and 0 in
            // `izq` stands for nothing found yet.
            for (int xx = 0; xx < w; xx++)
                if (l.en(xx, yt).r > 200 && l.en(xx, yt).b > 200) {
                    if (!izq) izq = xx;
                    der = xx;
                }
            EXPECT_NEAR(der - izq, tw, 0.02f * tw + 4) << texto;
            // Only the box is drawn: the same pixels as the whole canvas over the window.
            Lectura entera = dibujar([&] { overlay_dibujar(&overlays.aviso_cache, 0, 0, (float)w, (float)h, w, h, 1.0f); });
            EXPECT_TRUE(entera.px == l.px) << texto;
            // No fade: the same picture just before the end, nothing from the end on.
            reloj_prueba += 1999;
            Lectura antes = dibujar([&] { overlay_aviso(w, h); });
            EXPECT_EQ(antes.px, l.px);
            reloj_prueba += 1;
            Lectura fin = dibujar([&] { overlay_aviso(w, h); });
            EXPECT_EQ(fin.cuenta(0, 0, w, h, [](Color c) { return !cerca(c, AZUL, 0); }), 0);
            // Drawing after the end also empties the stored text, so the expiry is carried out by
            // the draw itself.
            EXPECT_EQ(overlays.aviso[0], 0);
        }
        plataforma_cerrar();
    }
}

// ---- Card pop-up ----

struct Carta {
    float S, m, A, zt, zc, ze, g;
};

TEST_F(Pantalla, AvisoCartaEntraYSeVa) {
    arrancar();
    float s = S(), m = 0.016f * s;
    AvisoCarta a{"Dragón blanco", "Tienes una carta nueva", "Toca para verla", nullptr, 0, 0, 1, 0};
    uint64_t t0 = reloj_prueba;
    plataforma_aviso_carta(&a, 3000);
    // The panel's right edge (its gold border) rests 0.012 S from the window's right.
    auto borde_derecho = [&](const Lectura &l) {
        // This row crosses the panel at half the art's height, 0.044 s below its top. The backdrop
        // has no red, so the first pixel with red above 100, coming from the side, belongs to the
        // border.
        int y = (int)(m + 0.044f * s);
        for (int x = w - 1; x > 0; x--)
            if (l.en(x, y).r > 100) return x + 1;
        return 0;
    };
    auto borde_izquierdo = [&](const Lectura &l) {
        int y = (int)(m + 0.044f * s);
        for (int x = 0; x < w; x++)
            if (l.en(x, y).r > 100) return x;
        return 0;
    };
    // At 1000 ms the 320 ms slide is over and the fade at the end has not begun, so this frame is
    // the reference for the resting place and the full colours.
    reloj_prueba = t0 + 1000;
    Lectura quieta = dibujar([&] { overlay_aviso_carta(w, h); });
    float reposo = w - 0.012f * s;
    EXPECT_NEAR(borde_derecho(quieta), reposo, 1.5);
    int cw = overlays.carta_cache.ancho, izquierda = borde_izquierdo(quieta);
    // The canvas is wider than the panel by a glow margin of max(2, 0.01 s) on both sides. The
    // panel is therefore cw minus two margins wide, and its left edge lies that far from a right
    // edge at w - 0.012 s.
    EXPECT_NEAR(izquierda, w - cw - 0.012f * s + 2 * SDL_max(2.0f, 0.01f * s), 1.5);
    for (uint64_t t : {180, 200, 240, 300}) {
        reloj_prueba = t0 + t;  // an ease-out cubic from the right, at full alpha from 180 ms
        Lectura l = dibujar([&] { overlay_aviso_carta(w, h); });
        // The distance still to go is (1 - t / 320) cubed of the travel, rounded to whole pixels.
        // At 240 ms that is 0.25 cubed, or 0.0156, so a travel of 400 pixels leaves 6.
        float corrido = std::round(std::pow(1 - t / 320.0f, 3.0f) * (0.02f * w + cw));
        // While the left edge is still at or beyond the window's right side there is nothing to
        // find, so the comparison is left out.
        if (izquierda + corrido < w - 2) EXPECT_NEAR(borde_izquierdo(l), izquierda + corrido, 1) << t;
    }
    // Fade: alpha 1/2 at 90 ms; 1/2 again 225 ms before the end.
    auto interior = [&](const Lectura &l, int corr) { return l.en((int)(w - 0.012f * s - 0.5f * m) + corr, (int)(m + 0.06f * s)); };
    Color lleno = interior(quieta, 0);
    reloj_prueba = t0 + 3000 - 225;
    Color mitad = interior(dibujar([&] { overlay_aviso_carta(w, h); }), 0);
    // out = alpha x source + (1 - alpha x 0.93) x background, source = full - 0.07 x background
    float esperado_b = 0.5f * (lleno.b - 0.07f * 200) + (1 - 0.465f) * 200;
    EXPECT_NEAR(mitad.b, esperado_b, 4);
    EXPECT_NEAR(mitad.r, 0.5f * lleno.r, 3);
    reloj_prueba = t0 + 3001;
    Lectura ida = dibujar([&] { overlay_aviso_carta(w, h); });
    EXPECT_EQ(ida.cuenta(0, 0, w, h, [](Color c) { return !cerca(c, AZUL, 0); }), 0);
    // As with the toast, the draw that finds the time used up is what switches the pop-up off.
    EXPECT_EQ(overlays.carta_activa, 0);
}

TEST_F(Pantalla, AvisoCartaTiposEIdiomas) {
    arrancar();
    float s = S(), m = 0.016f * s, A = 0.088f * s, zt = 0.0215f * s, zc = 0.0255f * s, ze = 0.0135f * s;
    // Glow margin around the panel, which does not drop below 2 pixels however small the window
    // is.
    float g = SDL_max(2.0f, 0.01f * s);
    // A null label means that the kind has no pill, and `estrella` says whether its medallion is a
    // star or letters.
    struct Tipo {
        int tipo, ultra;
        const char *es, *en;
        bool estrella;
    } tipos[] = {
        {1, 0, "CARTA RARA", "RARE CARD", true}, {1, 1, "ULTRA RARA", "ULTRA RARE", true},
        {2, 0, "VICTORIA", "VICTORY", false},    {3, 0, "CAMPAÑA", "CAMPAIGN", true},
        {4, 0, "MEDALLA", "MEDAL", true},        {5, 0, "CAMPEÓN", "CHAMPION", true},
        {6, 0, nullptr, nullptr, false},         {9, 0, nullptr, nullptr, true},
    };
    for (const char *idioma : {"es", "en"}) {
        Ajustes a;
        a.poner("TESSARN_IDIOMA_APP", idioma);
        for (const Tipo &t : tipos) {
            AvisoCarta c{nullptr, "x", nullptr, nullptr, 0, 0, t.tipo, t.ultra};
            plataforma_aviso_carta(&c, 5000);
            // Moves past the slide and the fade-in, so colours and places are read at rest, well
            // before the 5000 ms run out.
            reloj_prueba += 1000;
            Lectura l = dibujar([&] { overlay_aviso_carta(w, h); });
            const char *etiqueta = idioma[0] == 'e' && idioma[1] == 'n' ? t.en : t.es;
            float texto = medir(zc, "x");
            float bloque = 1.28f * zc;
            // A label adds a title row, even though the title is null here: a space at title size,
            // the pill and a margin. The text column takes the wider of that row and the body, and
            // grows 1.3 zt taller.
            if (etiqueta) {
                float pastilla = medir(ze, etiqueta) + 1.3f * ze;
                texto = SDL_max(texto, medir(zt, " ") + pastilla + m);
                bloque += 1.3f * zt;
            }
            // The art sets the least height. For s = 720 a label and one body line need 43.6, less
            // than A = 63.36, so the panel is 63.36 + 23.04 = 86.4 high and the canvas, with 7.2
            // on both sides, rounds up to 101.
            float pw = m + A + m + texto + 1.2f * m, ph = SDL_max(A, bloque) + 2 * m;
            EXPECT_EQ(overlays.carta_cache.ancho, (int)std::ceil(2 * g + pw)) << t.tipo << " " << idioma;
            EXPECT_EQ(overlays.carta_cache.alto, (int)std::ceil(2 * g + ph)) << t.tipo << " " << idioma;
            // The medallion: a star's middle is lit; "VS" and "GG" leave the middle dark.
            float x = w - overlays.carta_cache.ancho - 0.012f * s + g, y = m - g;
            float cx = x + g + m + A / 2, cy = y + g + ph / 2, R = 0.58f * 0.46f * A;
            Color centro = l.en((int)cx, (int)(cy - 0.08f * R));
            EXPECT_EQ(centro.r > 240 && centro.g > 200, t.estrella) << t.tipo << ": " << centro.r << "," << centro.g;
            // The star's top runs toward (255, 244, 190); the letters are flat (255, 222, 130).
            auto contar = [&](const std::function<bool(Color)> &f) {
                return l.cuenta((int)(cx - 0.4f * A), (int)(cy - 0.4f * A), (int)(cx + 0.4f * A), (int)(cy + 0.4f * A), f);
            };
            // These limits lie above the letters' flat colour in green (236 against 222) and in
            // blue (176 against 130), so letters cannot be taken for the star's bright top.
            int cima = contar([](Color c) { return c.r > 250 && c.g > 236 && c.b > 176; });
            int letras = contar([](Color c) { return cerca(c, {255, 222, 130}, 2); });
            EXPECT_EQ(cima > 3, t.estrella) << t.tipo;
            if (!t.estrella) EXPECT_GT(letras, 10) << t.tipo;
        }
    }
}

TEST_F(Pantalla, AvisoCartaUltraArcoiris) {
    arrancar();
    float s = S(), m = 0.016f * s;
    for (int ultra : {0, 1}) {
        AvisoCarta c{"Exodia", "Ha llegado", nullptr, nullptr, 0, 0, 1, ultra};
        plataforma_aviso_carta(&c, 5000);
        reloj_prueba += 1000;
        Lectura l = dibujar([&] { overlay_aviso_carta(w, h); });
        // The right border: gold has red above green; the rainbow there runs green.
        int y = (int)(m + overlays.carta_cache.alto / 2.0f - SDL_max(2.0f, 0.01f * s));
        Color borde{0, 0, 0};
        for (int x = w - 1; x > 0; x--)
            if (l.en(x, y).g > 130) {
                // Takes the pixel after the first one found, so a blended outermost pixel is not
                // judged. If none is found the colour stays black and both comparisons below fail.
                borde = l.en(x - 1, y);
                break;
            }
        if (ultra)
            EXPECT_GT(borde.g, borde.r + 20) << borde.r << "," << borde.g << "," << borde.b;
        else
            EXPECT_GT(borde.r, borde.g + 20) << borde.r << "," << borde.g << "," << borde.b;
        // Outside: a dark shadow, or a coloured glow.
        Color fuera = l.en((int)(w - 0.012f * s) + 1, y);
        if (ultra)
            EXPECT_GT(fuera.r + fuera.g, 20) << fuera.r << "," << fuera.g;
        else
            EXPECT_TRUE(fuera.r < 5 && fuera.b < 200) << fuera.r << "," << fuera.b;
    }
}

TEST_F(Pantalla, AvisoCartaImagenYCuerpo) {
    arrancar();
    float s = S(), m = 0.016f * s, A = 0.088f * s, zc = 0.0255f * s, g = SDL_max(2.0f, 0.01f * s);
    // 3:1, red in the outer fifths: the cover crop shows only green.
    std::vector<uint8_t> px(300 * 100 * 4);
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 300; x++) {
            uint8_t *p = &px[(y * 300 + x) * 4];
            // Green fills the 180 middle columns of 300. Covering keeps the full 100 rows, so an
            // art box up to 1.8 times as wide as high shows green alone, while stretching or
            // fitting the whole picture would bring red in.
            bool fuera = x < 60 || x >= 240;
            p[0] = fuera ? 255 : 0, p[1] = fuera ? 0 : 255, p[2] = 0, p[3] = 255;
        }
    AvisoCarta c{nullptr, "x", nullptr, px.data(), 300, 100, 0, 0};
    plataforma_aviso_carta(&c, 5000);
    reloj_prueba += 1000;
    Lectura l = dibujar([&] { overlay_aviso_carta(w, h); });
    float x = w - overlays.carta_cache.ancho - 0.012f * s + g + g + m;  // the art's left
    // The panel's top is at m and its height is the canvas less two margins, so this row runs
    // through the middle of the art.
    float ym = m + (overlays.carta_cache.alto - 2 * g) / 2;
    int verdes = 0, rojos = 0;
    // The scan starts 4 pixels early and goes on to 1.5 A, past the expected 1.2 A, so art that is
    // too wide is counted as well.
    for (int xx = (int)x - 4; xx < (int)(x + 1.5f * A); xx++) {
        Color p = l.en(xx, (int)ym);
        verdes += p.g > 150 && p.r < 120;
        rojos += p.r > 150 && p.g < 100;
    }
    EXPECT_NEAR(verdes, 1.2f * A, 2.5);
    EXPECT_EQ(rojos, 0);

    // Body text wraps at this width. For w = 960 and s = 720 it is max(158.4, 384 - 74.88 - 23.04)
    // = 286.08.
    float envolver = SDL_max(0.22f * s, 0.4f * w - (m + A) - 2 * m);
    struct Cuerpo {
        std::string texto;
        int lineas;
    } cuerpos[] = {
        {"corto", 1},
        {"una frase bastante larga que no cabe en una sola linea del aviso de carta y sigue", 2},
        {std::string(120, 'M'), 1},  // no space: one line cut with an ellipsis
    };
    for (const Cuerpo &b : cuerpos) {
        AvisoCarta d{nullptr, b.texto.c_str(), nullptr, nullptr, 0, 0, 0, 0};
        plataforma_aviso_carta(&d, 5000);
        reloj_prueba += 1000;
        // The picture is not needed, but the draw is what builds the canvas whose size is compared
        // next.
        dibujar([&] { overlay_aviso_carta(w, h); });
        float bloque = 1.28f * zc * b.lineas;
        EXPECT_EQ(overlays.carta_cache.alto, (int)std::ceil(2 * g + SDL_max(A, bloque) + 2 * m)) << b.texto;
        // Only an upper bound, because a short body makes the panel narrower than the wrapping
        // width.
        EXPECT_LE(overlays.carta_cache.ancho, (int)std::ceil(2 * g + m + A + m + envolver + 1.2f * m)) << b.texto;
    }
}

// ---- Veils ----

TEST_F(Pantalla, VeloDePrueba) {
    for (auto tam : {std::pair{960, 720}, std::pair{800, 1000}}) {
        Ajustes a;
        a.poner("TESSARN_VELO_PRUEBA", "Velo de prueba");
        arrancar(tam.first, tam.second);
        std::string foto = prueba_carpeta() + "/velo.bmp";
        plataforma_pedir_captura(foto.c_str());
        plataforma_presentar_gl(pintar_juego, nullptr);
        Bmp b(foto);
        ASSERT_NE(b.s, nullptr);
        RectanguloImagen r = plataforma_rectangulo(w, h, 0, 0, 0);
        // The rectangle counts y from the bottom and the bitmap counts rows from the top. In the
        // 800 x 1000 window the picture is 600 high with y = 200, so its first row is 1000 - 200 -
        // 600 = 200.
        int arriba = h - r.y - r.alto;
        // Blurred and dimmed to 0.35: beyond the blur's reach of any edge the game's red reads 89.
        EXPECT_EQ(b.rgb(r.x + r.ancho - 60, arriba + r.alto - 60), 0x590000u);
        EXPECT_EQ(b.rgb(r.x + 60, arriba + 60), 0x005900u);
        float s = S(), tw = medir(0.042f * s, "Velo de prueba");
        float bw = SDL_min(0.92f * w, tw + 0.1f * s), bh = 0.11f * s, x = (w - bw) / 2, y = (h - bh) / 2;
        // Confirms that the box has not reached its 0.92 w cap, so its edges follow from the
        // text's width.
        EXPECT_NEAR(bw, tw + 0.1f * s, 0.01f);
        uint32_t borde = b.rgb((int)(x + bw / 2), (int)y + 1);
        EXPECT_EQ(borde, 0xC9A227u);
        // Gold one pixel inside and something else two pixels outside fix the edge's place; the
        // first check alone would also pass with a box that is too big.
        EXPECT_NE(b.rgb((int)(x + bw / 2), (int)y - 2), 0xC9A227u);
        EXPECT_EQ(b.rgb((int)x + 1, (int)(y + bh / 2)), 0xC9A227u);
        EXPECT_NE(b.rgb((int)x - 2, (int)(y + bh / 2)), 0xC9A227u);
        plataforma_cerrar();
    }
}

// ---- The engine end to end ----

TEST(PantallaMotor, CapturaConVeloFranjaYMedidor) {
    // No fixture prepares this test, and the widths computed below need the font loaded in this
    // process too.
    ASSERT_EQ(overlay_fuente(), 1);
    for (const char *idioma : {"es", "en"}) {
        std::string bmp = prueba_carpeta() + "/motor-" + idioma + ".bmp";
        // Without --rapido: the meter's first text comes after half a second, which the
        // pacing guarantees by frame 31.
        ResultadoProceso r = prueba_ejecutar(
            prueba_build("tessarn"),
            {"--exe", prueba_build("pruebas/mips/bucle_eterno.exe"), "--cuadros", "32", "--captura", bmp,
             "--captura-cuadro", "32"},
            {"TESSARN_VELO_PRUEBA=Velo de prueba", "TESSARN_FRANJA=1", "TESSARN_MEDIDOR=1",
             std::string("TESSARN_IDIOMA_APP=") + idioma});
        ASSERT_EQ(prueba_salida(r), "límite de cuadros alcanzado") << r.errores;
        Bmp b(bmp);
        ASSERT_NE(b.s, nullptr) << r.errores;
        int w = b.s->w, h = b.s->h;
        ASSERT_EQ(w, 960);
        ASSERT_EQ(h, 720 + SDL_max(18, (int)(720 * 0.032 + 0.5)));
        // The bar is worked out again from the full height: 720 gives 23 extra rows, so h = 743,
        // and 743 x 0.032 + 0.5 gives a bar of 24. The picture's area is then 719 high, which is
        // what S is taken from.
        int hb = SDL_max(18, (int)(h * 0.032 + 0.5));
        float S = (float)SDL_min(w, h - hb);
        // The veil's box.
        float tw = medir(0.042f * S, "Velo de prueba"), bw = SDL_min(0.92f * w, tw + 0.1f * S), bh = 0.11f * S;
        // The veil is centred in the area under the bar, hence the bar's height is taken off
        // before halving and added back after.
        float x = (w - bw) / 2, y = (h - hb - bh) / 2 + hb;
        EXPECT_EQ(b.rgb((int)(x + bw / 2), (int)y + 1), 0xC9A227u) << idioma;
        EXPECT_EQ(b.rgb((int)x + 1, (int)(y + bh / 2)), 0xC9A227u) << idioma;
        EXPECT_NE(b.rgb((int)x - 2, (int)(y + bh / 2)), 0xC9A227u) << idioma;
        // The top bar: the first key label where the texts of this language put it.
        bool en = idioma[1] == 'n';
        const char *textos[4] = {en ? "Speed up ×2 / ×4" : "Acelerar ×2 / ×4", en ? "Mute" : "Silenciar",
                                 en ? "Report a problem" : "Reportar un problema", en ? "Exit" : "Salir"};
        const char *teclas[4] = {"F7  ", "F9  ", "F8  ", "Esc  "};
        float z = 0.62f * hb, total = 2 * 1.08f * hb + 3 * 1.6f * hb;
        for (int i = 0; i < 4; i++) total += medir(z, teclas[i]) + medir(z, textos[i]);
        float x0 = (w - total) / 2 + 1.08f * hb;
        int primero = -1, ultimo = -1;
        // Finds the leftmost and rightmost columns in the key labels' exact colour; blended edge
        // pixels do not match, which the tolerance of 4 below allows for.
        for (int yy = 0; yy < hb; yy++)
            for (int xx = 0; xx < w; xx++)
                if (b.rgb(xx, yy) == 0xF5C542u) {
                    if (primero < 0 || xx < primero) primero = xx;
                    ultimo = SDL_max(ultimo, xx);
                }
        EXPECT_NEAR(primero, x0, 4) << idioma;
        float fin_esc = (w + total) / 2 - medir(z, textos[3]) - medir(z, "  ");  // the label's ink, not its spaces
        EXPECT_NEAR(ultimo, fin_esc, 4) << idioma;
        // The meter's box below the bar, at 0.01 s.
        float s = (float)SDL_min(w, h);
        int mx = (int)(0.01f * s), my = (int)(hb + 0.01f * s), ch = 2 + (int)(0.048f * s);
        EXPECT_EQ(b.rgb(mx, my + ch / 2), 0x3C4250u) << idioma;  // the border (60, 66, 80)
        EXPECT_NE(b.rgb(mx - 2, my + ch / 2), 0x3C4250u) << idioma;
    }
}
