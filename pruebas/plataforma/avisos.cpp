// The data setters the rest of the engine hands texts and pictures through.
#include "plataforma/overlay.h"

#include <cstring>
#include <vector>

#include "pruebas/plataforma/apoyo_plataforma.h"

// Calls the platform's setters and reads the result back from the global overlay state, without
// starting a window. The fixture replaces the platform clock with one fixed at 1000 ms, so expiry
// times can be compared exactly, and clears the overlay state around each test because it outlives
// them. The cases cover copying, cutting long texts, refusing bad input and marking cached
// drawings stale.
static uint64_t reloj_prueba;
static uint64_t reloj_fijo(void) { return reloj_prueba; }

struct Setters : ::testing::Test {
    uint64_t (*reloj_antes)(void) = nullptr;
    void SetUp() override {
        reloj_antes = plataforma_ms;
        reloj_prueba = 1000;
        plataforma_ms = reloj_fijo;
        overlay_olvidar();
    }
    void TearDown() override {
        overlay_olvidar();
        plataforma_ms = reloj_antes;
    }
};

TEST_F(Setters, AvisoCarta) {
    // Expiry is the fixed clock plus the duration: 1000 + 3000 = 4000. A refused picture (too
    // large, zero width or null) still leaves the card's texts showing.
    std::vector<uint8_t> grande(2048 * 2048 * 4, 7), chica(4 * 2 * 4, 9);
    struct Caso {
        const uint8_t *px;
        int w, h, ms;
        int imagen;
        uint64_t hasta;
    } casos[] = {
        {grande.data(), 2048, 2048, 3000, 0, 4000},
        {chica.data(), 4, 2, 0, 1, 7000},    // below 1: 6000 ms
        {chica.data(), 4, 2, -50, 1, 7000},
        {chica.data(), 0, 2, 1, 0, 1001},
        {nullptr, 4, 2, 2500, 0, 3500},
    };
    for (const Caso &c : casos) {
        AvisoCarta a{"Título", "Cuerpo", "Pie", c.px, c.w, c.h, 1, 1};
        plataforma_aviso_carta(&a, c.ms);
        EXPECT_STREQ(overlays.carta_titulo, "Título");
        EXPECT_STREQ(overlays.carta_texto, "Cuerpo");
        EXPECT_STREQ(overlays.carta_pie, "Pie");
        EXPECT_EQ(overlays.carta_pixeles != nullptr, c.imagen != 0) << c.w;
        EXPECT_EQ(overlays.carta_hasta, c.hasta) << c.ms;
        EXPECT_EQ(overlays.carta_activa, 1);
        // Only chica is ever accepted in these cases, so it is the one to compare with.
        if (c.imagen && overlays.carta_pixeles)
            EXPECT_EQ(memcmp(overlays.carta_pixeles, chica.data(), chica.size()), 0);  // a copy of its own
    }
    // The last case left the card active, so a 0 here shows that this call turned it off.
    AvisoCarta vacia{nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0};
    plataforma_aviso_carta(&vacia, 100);
    EXPECT_EQ(overlays.carta_activa, 0);  // no body: nothing to show
    plataforma_aviso_carta(nullptr, 100);
    std::string largo(500, 'x');
    // Each 500-character text is cut to its own field's limit, with room kept for the terminator.
    AvisoCarta l{largo.c_str(), largo.c_str(), largo.c_str(), nullptr, 0, 0, 0, 0};
    plataforma_aviso_carta(&l, 100);
    EXPECT_EQ(strlen(overlays.carta_titulo), 159u);
    EXPECT_EQ(strlen(overlays.carta_texto), 399u);
    EXPECT_EQ(strlen(overlays.carta_pie), 239u);
}

TEST_F(Setters, CartelYSuClave) {
    plataforma_cartel("Esperando", 1);
    // A made-up key that marks the cached drawing as current: if it survives a call, nothing was
    // invalidated, and 0 means a repaint is due.
    overlays.cartel_cache.clave = 1234;
    plataforma_cartel("Esperando", 1);
    EXPECT_EQ(overlays.cartel_cache.clave, 1234u);  // same text and mode: nothing changes
    plataforma_cartel("Esperando", 0);
    EXPECT_EQ(overlays.cartel_cache.clave, 0u);  // a mode change repaints
    EXPECT_EQ(plataforma_cartel_visible(), 0);
    plataforma_cartel("Esperando", 2);
    EXPECT_EQ(plataforma_cartel_visible(), 1);
    overlays.cartel_cache.clave = 99;
    plataforma_cartel_puntos(1);
    EXPECT_EQ(overlays.cartel_cache.clave, 0u);
    // A null text clears the mode too, although 5 was passed.
    plataforma_cartel(nullptr, 5);
    EXPECT_EQ(plataforma.cartel[0], 0);
    EXPECT_EQ(plataforma.cartel_modo, 0);
    plataforma_aviso("hola", 1500);
    EXPECT_STREQ(overlays.aviso, "hola");
    EXPECT_EQ(overlays.aviso_hasta, 2500u);
}

TEST_F(Setters, NombreRival) {
    struct Caso {
        // The limit is 159 bytes, and a character that would cross it is dropped whole: 157 + 3 =
        // 160 is too long, so 157 remain, while 157 + 2 = 159 fits.
        std::string texto;
        size_t largo;
    } casos[] = {
        {std::string(158, 'a') + "\xC3\xB1" + std::string(10, 'b'), 158},  // byte 159 cuts "ñ"
        {std::string(157, 'a') + "\xC3\xB1" + std::string(10, 'b'), 159},  // "ñ" ends at byte 159
        {std::string(157, 'a') + "\xE2\x80\xA6" + "z", 157},                // a 3-byte character cut after 2
        {"Kaiba", 5},
        {"", 0},
    };
    for (const Caso &c : casos) {
        overlays.rival_cambio = 0;
        plataforma_nombre_rival(c.texto.c_str());
        EXPECT_EQ(strlen(overlays.rival), c.largo) << c.texto.size();
    }
    plataforma_nombre_rival("Kaiba");
    // Lowered by hand so that the next call shows whether it raises the flag again.
    overlays.rival_cambio = 0;
    plataforma_nombre_rival("Kaiba");
    EXPECT_EQ(overlays.rival_cambio, 0);  // unchanged: no rebuild
    // Null acts as an empty name, which differs from the stored one and so counts as a change.
    plataforma_nombre_rival(nullptr);
    EXPECT_EQ(overlays.rival_cambio, 1);
    EXPECT_EQ(overlays.rival[0], 0);
}

TEST_F(Setters, SpeedrunYMiniaturas) {
    EXPECT_EQ(plataforma_barra_posicion(), -1.0f);
    overlays.barra_posicion = 0.25f;
    // Reading consumes the position: 0.25 comes back once, then -1 again.
    EXPECT_EQ(plataforma_barra_posicion(), 0.25f);
    EXPECT_EQ(plataforma_barra_posicion(), -1.0f);

    std::vector<uint8_t> px(48 * 48 * 4, 77);
    overlays.miniaturas_al_dia = 1;
    // Slots run from 0 to 39. These fall on both sides of that range, and the flag staying at 1
    // shows that they were ignored.
    for (int r : {-1, -40, 40, 41}) {
        plataforma_miniatura(r, px.data());
        EXPECT_EQ(overlays.miniaturas_al_dia, 1) << r;
    }
    for (int i = 0; i < 40; i++) EXPECT_EQ(overlays.miniatura_llena[i], 0);
    plataforma_miniatura(39, px.data());
    EXPECT_EQ(overlays.miniatura_llena[39], 1);
    EXPECT_EQ(overlays.miniaturas_al_dia, 0);
    EXPECT_EQ(overlays.miniaturas[39][100], 77);

    // A block without a terminator in its label (a replay file) is cut inside it.
    HudSpeedrun h;
    // Fills the whole struct, so modo has to be set afterwards.
    memset(&h, 'z', sizeof h);
    h.modo = 1;
    plataforma_hud_speedrun(&h);
    EXPECT_EQ(strlen(overlays.hud.etiqueta), 47u);
    EXPECT_EQ(overlays.hud.modo, 1);
    // Null leaves the earlier block in place.
    plataforma_hud_speedrun(nullptr);
    EXPECT_EQ(overlays.hud.modo, 1);
}

TEST_F(Setters, IdiomaYStreamer) {
    struct Caso {
        // A value starting with "es" gives 0, whatever the region, but a lone "e" is not enough. A
        // null valor sets nothing, so that case relies on the variable being unset where the tests
        // run.
        const char *valor;
        int ingles;
    } casos[] = {{"es-AR", 0}, {"es", 0}, {"pt", 1}, {"en", 1}, {"", 0}, {"e", 1}, {nullptr, 0}};
    for (const Caso &c : casos) {
        // Declared inside the loop so that its destructor restores the variable before the next
        // case.
        Ajustes a;
        if (c.valor) a.poner("TESSARN_IDIOMA_APP", c.valor);
        EXPECT_EQ(plataforma_idioma_ingles(), c.ingles) << (c.valor ? c.valor : "(sin valor)");
    }
    // No streamer window: its setters keep nothing.
    ZonaTapar entradas[2] = {};
    plataforma_streamer_cartas(1, entradas, 2);
    EXPECT_EQ(overlays.streamer_tipo, 0u);
    EXPECT_EQ(overlays.streamer_cuenta, 0);
    uint8_t px[4] = {255, 255, 255, 128};
    plataforma_streamer_imagen(px, 1, 1);
    EXPECT_EQ(overlays.streamer_imagen, nullptr);
    EXPECT_EQ(plataforma_streamer_abierta(), 0);
}
