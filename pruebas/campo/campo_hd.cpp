// The 3D field's core in process over the synthetic duel: when it turns on, what its
// settings become, when it is shown, the sound hook (as a table and through the
// interpreter on the game stand-in), its trace lines and the table layout.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "mods/duelo.h"
#include "mods/eventos.h"
#include "mods/funciones.h"
#include "mods/imagenes.h"
#include "mods/packs.h"
#include "nucleo/rt.h"
#include "pruebas/campo/campo_apoyo.h"
#include "pruebas/comun/juego.h"

namespace {

// Matched as a whole line, so the tests can tell a field that was asked for and refused (one
// match) from one that was not wanted at all (no match).
const char APAGADO[] = "campo HD: apagado (sin modelos 3D: modo rendimiento)";

// Returns a reference into the linked translation's own hook table, so writing `antes` through it
// changes the hook for the whole process and a test has to set it back to null. A missing name
// throws, which fails the test instead of letting it write to some other hook.
GanchoNombrado &gancho_sonido() {
    for (uint32_t k = 0; k < traduccion_enlazada.cantidad_ganchos; k++)
        if (!strcmp(traduccion_enlazada.ganchos[k].nombre, "sonido.efecto")) return traduccion_enlazada.ganchos[k];
    throw std::runtime_error("sin sonido.efecto");
}

// A primitive of the game's field textures (page y 256, x 640 or 704).
PrimitivaDescrita textura_campo(uint32_t x = 640) {
    PrimitivaDescrita p;
    // Zeroing first gives every field not set below a known value, so the page position and the
    // texture flag alone decide how a handler takes the primitive.
    memset(&p, 0, sizeof p);
    p.texturada = 1;
    p.pagina_x = x;
    p.pagina_y = 256;
    return p;
}

// ---- Activation ----

struct Activacion {
    // A null entry leaves that setting out, so the row exercises its default. `mod_activo` goes
    // into the mod file's JSON, while the others become environment variables; `calidad` is set in
    // every row.
    const char *campo_hd, *mod_activo, *modelos, *rendimiento, *calidad;
    // `rechazado` means the field was wanted but something else kept it off. Both false means that
    // nobody asked for it, and then the refusal line must not appear.
    bool encendido, rechazado;
};

TEST_F(CampoPrueba, ActivacionPorAjustes) {
    // The environment outranks the mod file both ways: "0" over "true" stays off and "1" over
    // "false" turns on. With the field wanted, minimum quality, models at "0" or performance mode
    // at "1" each refuse it on their own, while low quality still allows it.
    const Activacion casos[] = {
        {"1", nullptr, nullptr, nullptr, "alta", true, false},
        {nullptr, nullptr, nullptr, nullptr, "alta", false, false},
        {nullptr, "true", nullptr, nullptr, "alta", true, false},
        {"0", "true", nullptr, nullptr, "alta", false, false},
        {"1", "false", nullptr, nullptr, "media", true, false},
        {"1", nullptr, nullptr, nullptr, "baja", true, false},
        {"1", nullptr, nullptr, nullptr, "minima", false, true},
        {"1", nullptr, "0", nullptr, "alta", false, true},
        {"1", nullptr, nullptr, "1", "alta", false, true},
        {"0", nullptr, "0", "1", "minima", false, false},  // not wanted: nothing to refuse
    };
    PrimitivaDescrita p = textura_campo();
    for (const Activacion &c : casos) {
        SCOPED_TRACE(testing::Message() << (c.campo_hd ? c.campo_hd : "-") << " " << (c.mod_activo ? c.mod_activo : "-")
                                        << " " << (c.modelos ? c.modelos : "-") << " "
                                        << (c.rendimiento ? c.rendimiento : "-") << " " << c.calidad);
        // Each row has to start from nothing: the variables, the parsed mod file and the settings
        // struct all outlive an iteration, and a leftover from the previous row would decide this
        // one.
        for (const char *k : CLAVES_CAMPO) unsetenv(k);
        modjson_liberar();
        mod_ajustes = ModAjustes{};
        if (c.mod_activo) mod(std::string("{\"reglas\": {\"campoHd\": {\"activo\": ") + c.mod_activo + "}}}");
        if (c.campo_hd) poner("TESSARN_CAMPO_HD", c.campo_hd);
        if (c.modelos) poner("TESSARN_MODELOS", c.modelos);
        if (c.rendimiento) poner("TESSARN_RENDIMIENTO", c.rendimiento);
        poner("TESSARN_CALIDAD", c.calidad);
        // The sound hook and both primitive handlers are cleared before the start, so whatever is
        // found in them afterwards was put there by this row's start.
        gancho_sonido().antes = nullptr;
        mods_gancho_dibujo(3, nullptr, nullptr);
        hd_fijar_gancho_primitiva(nullptr, nullptr);
        uint32_t hechas = campo_simulado.ataque_texturas;
        iniciar();
        EXPECT_EQ(campo_activo(), c.encendido);
        EXPECT_EQ(veces(registro, APAGADO), c.rechazado ? 1u : 0u) << registro;
        EXPECT_EQ(veces(registro, "campo HD: encendido"), c.encendido ? 1u : 0u) << registro;
        EXPECT_EQ(campo_simulado.ataque_texturas, hechas + 1);  // whether or not it turns on
        EXPECT_EQ(gancho_sonido().antes == campo_gancho_sonido, c.encendido);
        // Slot 3: the field's handler sees the game's primitives only when on.
        void *contexto = nullptr;
        EXPECT_EQ(hd_gancho_primitiva(&contexto) != nullptr, c.encendido);
        // The frame counter is set before the dispatch because the handler stamps the current
        // frame. With the field on, the stamp and the counter are both 7, which is recent enough
        // to keep the field shown in phase 11; with it off no handler runs and no stamp is made.
        mods_cuadro_contador = 7;
        mods_despachar_dibujo(&p, nullptr);
        duelo.fase(11);
        escribir();
        EXPECT_EQ(campo_visible(), c.encendido);  // only the handler's stamp keeps phase 11 shown
        duelo.fase(4);
        escribir();
        // The duel-start subscriber loads the opponent's seat in both cases.
        duelo.global(GLOBAL_RIVAL, 12);
        escribir();
        EventoDatos datos{};
        evento_emitir(EVENTO_DUELO_EMPIEZA, &datos);
        EXPECT_EQ(campo_puesto_cargado(), 12);
        duelo.global(GLOBAL_RIVAL, 0);
        escribir();
    }
    // The handlers live in process-wide tables and the last rows may have left them set or not, so
    // they are cleared for the tests that follow.
    mods_gancho_dibujo(3, nullptr, nullptr);
    gancho_sonido().antes = nullptr;
}

TEST_F(CampoPrueba, LineaDeEncendidoConLosIdsDelPackYElTamano) {
    // Builds a pack on disk: mod.json names the texture folder, and the images sit below it under
    // the same "arena/" path that the lookups use. Each file holds one byte instead of a picture,
    // which is enough to get an id for its name.
    std::string usuario = prueba_carpeta() + "/usuario-linea";
    std::string texturas = usuario + "/mods/arena-pack/texturas/arena";
    std::filesystem::create_directories(texturas);
    std::ofstream(usuario + "/mods/arena-pack/mod.json") << "{\"textures\": \"texturas\"}";
    for (const char *n : {"fondo.png", "piso.png", "pasto.png"}) std::ofstream(texturas + "/" + n) << "x";
    // The user folder has to be set before the packs are loaded, and the packs before the field
    // starts, because the start-up line prints the ids found by then.
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", usuario.c_str());
    packs_cargar();
    poner("TESSARN_CAMPO_TAMANO", "150");
    encendido();
    IdImagenHd fondo = packs_imagen("arena/fondo.png"), piso = packs_imagen("arena/piso.png");
    ASSERT_NE(fondo, 0u);
    ASSERT_NE(piso, 0u);
    // The pack has no side image, so its lookup gives 0 and the start-up line must carry the id of
    // the generated "costado" instead.
    EXPECT_EQ(packs_imagen("arena/costado.png"), 0u);
    char linea[160];
    snprintf(linea, sizeof linea, "campo HD: encendido (fondo %u, piso %u, costado %u; modelos al 150 %%)", fondo, piso,
             campo_textura("costado"));
    EXPECT_NE(registro.find(linea), std::string::npos) << registro;
    // The generated floor wins over the pack's, which stays looked up.
    EXPECT_EQ(campo_textura("arena/piso.png"), piso);
    EXPECT_EQ(campo_textura_suelo(), campo_textura("piedra"));
    EXPECT_NE(campo_textura("arena/pasto.png"), 0u);
    packs_liberar();
    mods_carpeta_usuario[0] = 0;
}

// ---- Settings ----

TEST_F(CampoPrueba, EscalaYTamanoDeLosModelos) {
    // A scale outside 50 to 400 is not clamped but replaced: "40" and "500" both give 1.9. The
    // limits themselves are accepted (0.5 and 4.0), and an unset variable gives a different
    // default, 2.4.
    const std::pair<const char *, float> escalas[] = {{"40", 1.9f}, {"500", 1.9f}, {"50", 0.5f}, {"400", 4.0f}, {"", 2.4f}};
    for (auto [valor, base] : escalas) {
        SCOPED_TRACE(valor);
        unsetenv("TESSARN_CAMPO_MODELOS_ESCALA");
        if (*valor) poner("TESSARN_CAMPO_MODELOS_ESCALA", valor);
        encendido();
        // The size is still its default of 100 here, so the result is the base scale itself.
        EXPECT_FLOAT_EQ(campo_escala_modelos(), 100 * base / 100);
    }
    unsetenv("TESSARN_CAMPO_MODELOS_ESCALA");
    // Unlike the scale, the size is clamped to 30 to 300, so "10" becomes 30. It then multiplies
    // the default base as a percentage: 30 * 2.4 / 100 = 0.72, and 120 gives 2.88.
    const std::pair<const char *, int> tamanos[] = {{"10", 30}, {"999", 300}, {"120", 120}};
    for (auto [valor, tamano] : tamanos) {
        poner("TESSARN_CAMPO_TAMANO", valor);
        encendido();
        EXPECT_EQ(campo_tamano_modelos(), tamano) << valor;
        EXPECT_FLOAT_EQ(campo_escala_modelos(), tamano * 2.4f / 100);
    }
    // The mod file's size is the default of the setting.
    unsetenv("TESSARN_CAMPO_TAMANO");
    mod("{\"reglas\": {\"campoHd\": {\"tamanoModelos\": 80}}}");
    encendido();
    EXPECT_EQ(campo_tamano_modelos(), 80);
    // Hidden: 1.0; off: size 100.
    duelo.fase(0);
    escribir();
    EXPECT_FLOAT_EQ(campo_escala_modelos(), 1.0f);
    poner("TESSARN_CAMPO_HD", "0");
    iniciar();
    EXPECT_EQ(campo_tamano_modelos(), 100);
    EXPECT_FLOAT_EQ(campo_escala_modelos(), 1.0f);
}

// ---- Visibility ----

TEST_F(CampoPrueba, VisibleSegunModoFaseYSellos) {
    encendido();
    // The phases sit around both ends of the normal range: 0 and 1 on the lower edge, 10 and 11 on
    // the upper one. No field texture has been stamped yet, so 11 and 13 stay hidden.
    for (int fase : {0, 1, 4, 10, 11, 13}) {
        duelo.fase(0x8000u | (uint32_t)fase);  // the waiting bit is not part of the phase
        escribir();
        EXPECT_EQ(campo_visible(), fase >= 1 && fase <= 10) << fase;
    }
    duelo.fase(4);
    duelo.global(GLOBAL_MODO, 64 + MODO_DUELO);  // masked with 63
    escribir();
    EXPECT_TRUE(campo_visible());
    duelo.global(GLOBAL_MODO, MODO_CAMPANA);
    escribir();
    EXPECT_FALSE(campo_visible());
    duelo.global(GLOBAL_MODO, MODO_DUELO);
    duelo.fase(12);
    escribir();
    // Phase 11 and above: shown up to 4 mod-layer frames after the last field texture.
    PrimitivaDescrita otra = textura_campo(704);
    // The x is one of the field's but the page y is not, so this primitive must leave no stamp and
    // phase 12 stays hidden.
    otra.pagina_y = 0;
    mods_cuadro_contador = 100;
    campo_gancho_dibujo(&otra, nullptr);
    EXPECT_FALSE(campo_visible());
    for (uint32_t x : {640u, 704u}) {
        PrimitivaDescrita p = textura_campo(x);
        mods_cuadro_contador = 200;
        EXPECT_EQ(campo_gancho_dibujo(&p, nullptr), 1u);  // stamped, and hidden under the 3D field
        // The stamp is from frame 200, so 204 is the last frame shown and 205 the first hidden
        // one.
        for (uint64_t n = 200; n <= 206; n++) {
            mods_cuadro_contador = n;
            EXPECT_EQ(campo_visible(), n <= 204) << n;
        }
    }
}

TEST_F(CampoPrueba, VentanaYSubidaYPosiciones) {
    encendido();
    EXPECT_FALSE(campo_hay_ventana());
    // A window shows the game's picture for its frame and two more, and the field's
    // frame is not drawn meanwhile.
    CamaraCampo c{};
    mods_cuadro_contador = 100;
    // Stamped at frame 100, the window lasts through 102. The loop goes on to 104 to see the
    // field's own frame come back.
    campo_sellar_ventana();
    for (uint64_t n = 100; n <= 104; n++) {
        mods_cuadro_contador = n;
        EXPECT_EQ(campo_hay_ventana(), n <= 102) << n;
        uint32_t antes = campo_cuadro();
        campo_dibujar_mesa(&c);
        // `campo_cuadro` counts the field frames really drawn: the call at 100, 101 and 102 leaves
        // it alone, and the one at 103 adds one.
        EXPECT_EQ(campo_cuadro(), antes + (n > 102 ? 1 : 0)) << n;
    }
    // The range goes one past the last square, 29, so an index off the board must give the neutral
    // 1.0 as well.
    for (int s = 0; s < 31; s++) EXPECT_FLOAT_EQ(campo_subida_casilla(s), 1.0f);
    struct Posicion { int casilla; bool hay; float x, z; };
    // Each side has 15 squares, and the first five of each (0 to 4, 15 to 19) have no position.
    // The next ten form two rows of five, 128 apart in x. The second side runs the other way:
    // square 5 is at x -256, but square 20 is at 256.
    const Posicion casos[] = {
        {0, false, 0, 0},   {4, false, 0, 0},    {5, true, -256, -15}, {7, true, 0, -15},  {9, true, 256, -15},
        {10, true, -256, -95}, {14, true, 256, -95}, {15, false, 0, 0}, {19, false, 0, 0}, {20, true, 256, 160},
        {24, true, -256, 160}, {25, true, 256, 245}, {29, true, -256, 245}, {30, false, 0, 0}, {-1, false, 0, 0},
    };
    for (const Posicion &c : casos) {
        // 99 is no real coordinate, so a call that returns true without filling both values fails
        // the comparison.
        float x = 99, z = 99;
        EXPECT_EQ(campo_posicion_casilla(c.casilla, &x, &z), c.hay) << c.casilla;
        if (c.hay) {
            EXPECT_EQ(std::make_pair(x, z), std::make_pair(c.x, c.z)) << c.casilla;
        }
    }
    // With the field hidden, even square 5, which had a position above, gives none.
    duelo.fase(0);
    escribir();
    float x, z;
    EXPECT_FALSE(campo_posicion_casilla(5, &x, &z));
}

// ---- Sound hook ----

struct CasoSonido {
    bool encendido;
    int fase, turno, sonido, vista_juego;
    bool silencio;
};

TEST_F(CampoPrueba, GanchoDeSonidoComoTabla) {
    // Silence needs everything at once: the field on, phase 4, 7 or 8, turn 1, the game's view at
    // 0 and a sound other than 24 or 25. Each row that expects sound breaks just one of these
    // conditions.
    const CasoSonido casos[] = {
        {true, 4, 1, 10, 0, true},   {true, 7, 1, 10, 0, true},   {true, 8, 1, 3, 0, true},
        {true, 4, 1, 24, 0, false},  {true, 8, 1, 25, 0, false},  {true, 4, 0, 10, 0, false},
        {true, 5, 1, 10, 0, false},  {true, 9, 1, 10, 0, false},  {true, 4, 1, 10, 1, false},
        {true, 0, 1, 10, 0, false},  {false, 4, 1, 10, 0, false},
    };
    for (const CasoSonido &c : casos) {
        SCOPED_TRACE(testing::Message() << c.encendido << " fase " << c.fase << " turno " << c.turno << " sonido "
                                        << c.sonido << " vista " << c.vista_juego);
        poner("TESSARN_CAMPO_HD", c.encendido ? "1" : "0");
        poner("TESSARN_CALIDAD", "alta");
        iniciar();
        campo_simulado.vista_juego = c.vista_juego;
        duelo.fase((uint32_t)c.fase);
        duelo.turno(c.turno);
        escribir();
        // Register 4 holds the routine's first argument and register 2 its return value, following
        // the MIPS calling convention.
        m.ctx.r[4] = (uint32_t)c.sonido;
        // The 77 is a marker: a call that is let through must leave the return register as it was,
        // while a silenced one must write 0 there, since the routine that would fill it is
        // skipped.
        m.ctx.r[2] = 77;
        EXPECT_EQ(campo_gancho_sonido(&m.ctx), c.silencio ? 1u : 0u);
        EXPECT_EQ(m.ctx.r[2], c.silencio ? 0u : 77u);
    }
}

TEST_F(CampoPrueba, TrazaDeSonidos) {
    poner("TESSARN_CAMPO_SONIDOS_TRAZA", "1");
    encendido();
    duelo.fase(7);
    duelo.turno(1);
    escribir();
    // The sound number comes from the argument register, while the turn and the phase in the line
    // come from the duel written to memory above.
    m.ctx.r[4] = 31;
    registro_nivel = 2;
    testing::internal::CaptureStderr();
    campo_gancho_sonido(&m.ctx);
    std::string e = testing::internal::GetCapturedStderr();
    EXPECT_NE(e.find("sonido 31 (turno 1, fase 7)"), std::string::npos) << e;
}

// Through the interpreter: the stand-in's sonido.efecto routine counts its runs and
// returns a0 + a1, so a skipped call leaves the count and gives v0 = 0.
struct SonidoJuego : CampoPrueba {
    // After the base set-up, `mods_contexto` is pointed at the interpreter's context, so the duel
    // must be written into that memory too. The hook starts empty, and the test's own start has to
    // set it.
    void SetUp() override {
        CampoPrueba::SetUp();
        j = std::make_unique<JuegoPrueba>();
        mods_contexto = &j->ctx;
        duelo.escribir(&j->ctx);
        gancho_sonido().antes = nullptr;
    }
    void TearDown() override {
        gancho_sonido().antes = nullptr;
        mods_gancho_dibujo(3, nullptr, nullptr);
        CampoPrueba::TearDown();
        j.reset();
    }
    std::unique_ptr<JuegoPrueba> j;
    uint32_t k = 0;
    // (ran, v0) of one call.
    std::pair<bool, uint32_t> llamar(uint32_t sonido) {
        uint32_t antes = j->r32(JUEGO_CUENTAS + 4 * indice());
        // The second argument is fixed at 100, so a call that runs with sound 10 returns 110,
        // which cannot be confused with the 0 of a skipped one.
        uint32_t v0 = mods_llamar_juego(&j->ctx, JuegoPrueba::rutina("sonido.efecto"), sonido, 100, 0, 0);
        return {j->r32(JUEGO_CUENTAS + 4 * indice()) == antes + 1, v0};
    }
    // Finds the hook's position in the table, which is also the position of its count. The final 0
    // is not reached in these tests, since SetUp looks up the same name and throws if it is
    // missing.
    static uint32_t indice() {
        for (uint32_t i = 0; i < traduccion_enlazada.cantidad_ganchos; i++)
            if (!strcmp(traduccion_enlazada.ganchos[i].nombre, "sonido.efecto")) return i;
        return 0;
    }
};

TEST_F(SonidoJuego, LaRutinaDelJuegoSeSaltaEnElTurnoRival) {
    encendido();
    const std::pair<int, bool> fases[] = {{4, true}, {7, true}, {8, true}, {5, false}, {0, false}};
    for (auto [fase, calla] : fases) {
        duelo.fase((uint32_t)fase);
        duelo.turno(1);
        // Every change of phase or turn has to be written to the interpreter's memory before the
        // call; changing `duelo` alone would leave the hook reading the previous values.
        duelo.escribir(&j->ctx);
        auto [corrio, v0] = llamar(10);
        EXPECT_EQ(corrio, !calla) << fase;
        EXPECT_EQ(v0, calla ? 0u : 110u) << fase;
    }
    // The turn is still the rival's and phase 4 is a silenced one, so 24 and 25 get through only
    // because of their numbers.
    duelo.fase(4);
    duelo.escribir(&j->ctx);
    EXPECT_EQ(llamar(24), std::make_pair(true, 124u));
    EXPECT_EQ(llamar(25), std::make_pair(true, 125u));
    duelo.turno(0);
    duelo.escribir(&j->ctx);
    EXPECT_EQ(llamar(10), std::make_pair(true, 110u));
    duelo.turno(1);
    duelo.escribir(&j->ctx);
    campo_simulado.vista_juego = 1;
    EXPECT_EQ(llamar(10), std::make_pair(true, 110u));
    // Only the value 1 was seen to let the sound through; -1 is silenced just as 0 is.
    campo_simulado.vista_juego = -1;
    EXPECT_EQ(llamar(10), std::make_pair(false, 0u));
    // With the field off the handler is not even set.
    poner("TESSARN_CAMPO_HD", "0");
    iniciar();
    EXPECT_EQ(llamar(10), std::make_pair(true, 110u));
}

// ---- Trace lines ----

TEST_F(CampoPrueba, TrazaDeCasillasCada600Cuadros) {
    encendido();
    CamaraCampo c{};
    // Draws one field frame with the counter at `n` and returns what it wrote to stderr. The log
    // level is set on each call, before the capture, so the trace lines can come out.
    auto cuadro = [&](uint64_t n) {
        mods_cuadro_contador = n;
        registro_nivel = 2;
        testing::internal::CaptureStderr();
        campo_dibujar_mesa(&c);
        return testing::internal::GetCapturedStderr();
    };
    // An empty board still gives a line at frame 600, with "vacías" in place of the list. The line
    // comes out on multiples of 600, so 599 and 1199 stay silent.
    for (int s = 0; s < 30; s++) duelo.vaciar(s);
    escribir();
    EXPECT_EQ(cuadro(599).find("casillas"), std::string::npos);
    EXPECT_NE(cuadro(600).find("casillas (fase 4 turno 0): vacías"), std::string::npos);
    EXPECT_EQ(cuadro(1199).find("casillas"), std::string::npos);
    // All 20 zones with 5-digit ids and flags fit the line.
    for (int s = 0; s < 30; s++) {
        // Squares 0 to 4 and 15 to 19 are not part of the line, which leaves ten on each side.
        if (s % 15 < 5) continue;
        // The highest id is 60029, which still fits in 16 bits and takes five digits, so the line
        // is as long as this board can make it.
        duelo.casillas[s].carta = (uint16_t)(60000 + s);
        duelo.casillas[s].banderas = 0xFC00;
    }
    escribir();
    std::string e = cuadro(1200);
    std::string esperado = "casillas (fase 4 turno 0):";
    for (int s = 0; s < 30; s++)
        if (s % 15 >= 5) esperado += " " + std::to_string(s) + ":" + std::to_string(60000 + s) + "/FC00";
    // Searching for the newline right after the last entry, "29:60029/FC00", proves that the line
    // was not cut short and that nothing follows.
    EXPECT_NE(e.find(esperado + "\n"), std::string::npos) << e;
    // Four calls so far, at 599, 600, 1199 and 1200, and each one drew whether or not it traced.
    EXPECT_EQ(campo_cuadro(), 4u);
    // Hidden: nothing is drawn nor counted.
    duelo.fase(0);
    escribir();
    EXPECT_EQ(cuadro(5000), "");
    EXPECT_EQ(campo_cuadro(), 4u);
}

TEST_F(CampoPrueba, TrazaDePedidosHd) {
    encendido();
    VerticeHd v[3] = {};
    CamaraCampo c{};
    // Empties the queue, adds `n` requests and empties it again, so the count reached is `n`, not
    // `n` plus leftovers. Only then is the field frame drawn, because that is where the trace line
    // is written.
    auto pedir = [&](int n) {
        DibujoHd d;
        while (hd_sacar_dibujo(&d)) {}
        for (int i = 0; i < n; i++) hd_encolar_malla(1, v, 3);
        while (hd_sacar_dibujo(&d)) {}
        registro_nivel = 2;
        testing::internal::CaptureStderr();
        campo_dibujar_mesa(&c);
        return testing::internal::GetCapturedStderr();
    };
    int capacidad = hd_capacidad_dibujos();
    ASSERT_EQ(hd_pico_dibujos(), 0);  // a fresh process
    // The room above 200 makes the step from 100 to a full queue larger than the growth that calls
    // for a new line.
    ASSERT_GT(capacidad, 200);
    // A peak of 40 is too little growth from 0 to be worth a line, while 60 is enough. The same
    // growth rule applies later, counted from the last peak written.
    EXPECT_EQ(pedir(40).find("pedidos HD"), std::string::npos);
    EXPECT_NE(pedir(60).find("[info] mods   pedidos HD por cuadro: 60 de " + std::to_string(capacidad)),
              std::string::npos);
    EXPECT_EQ(pedir(100).find("pedidos HD"), std::string::npos);  // 40 over the last line
    // A full queue is reported as a warning instead of information, and only once while the peak
    // stays there.
    std::string e = pedir(capacidad);
    EXPECT_NE(e.find("[aviso] mods   pedidos HD por cuadro: " + std::to_string(capacidad) + " de " +
                     std::to_string(capacidad)),
              std::string::npos)
        << e;
    EXPECT_EQ(pedir(capacidad).find("pedidos HD"), std::string::npos);  // reached and not grown
}

// ---- Table layout ----

TEST_F(CampoPrueba, MesaLeidaDelArchivoDelMod) {
    // Mixes values out of range, keys with and without the "mesa" prefix, and seats at and beyond
    // the limits, so one reading covers clamping, both spellings and the seat range.
    mod(R"({"reglas": {"campoHd": {"mesa": {"pantX": 400, "mesaPantZ": -600, "ancho": -5, "mesaCemX": 10,
            "cemX": 20, "mesaDeckPal": 17, "efTam": 99},
            "rivalAltura": 50, "rivalTamano": 10,
            "rivales": {"0": {"altura": 5}, "40": {"altura": 5}, "3": {"tamano": 200},
                        "7": {"altura": -100, "desplaza": 500}}}}})");
    encendido();
    // Out-of-range values are clamped to their own key's limits: 400 becomes 300, -600 becomes
    // -500, -5 becomes 0 and, below, 99 becomes 60.
    EXPECT_EQ(campo_mesa(MESA_PANT_X), 300);
    EXPECT_EQ(campo_mesa(MESA_PANT_Z), -500);
    EXPECT_EQ(campo_mesa(MESA_ANCHO), 0);
    EXPECT_EQ(campo_mesa(MESA_CEM_X), 20);  // the short key wins
    EXPECT_EQ(campo_mesa(MESA_DECK_PAL), 17);
    EXPECT_EQ(campo_mesa(MESA_EF_TAM), 60);
    // Keys that the object does not name keep their defaults.
    EXPECT_EQ(campo_mesa(MESA_CORRIDO), -52);
    EXPECT_EQ(campo_mesa(MESA_ARTE_W), 42);
    EXPECT_EQ(campo_version_mesa(), 2u);  // the start-up's defaults, then the object
    EXPECT_EQ(campo_rival_altura(), 50);
    EXPECT_EQ(campo_rival_tamano(), 30);
    // Seats go from 1 to 39. The file names 0 and 40, but neither exists, so both are null instead
    // of being clamped to a neighbour.
    EXPECT_EQ(campo_puesto(0), nullptr);
    EXPECT_EQ(campo_puesto(40), nullptr);
    for (int n = 1; n < 40; n++)
        if (n != 3 && n != 7) {
            EXPECT_EQ(campo_puesto(n)->banderas, 0) << n;
        }
    // The flags record which values a seat has of its own: size alone gives 2, height and shift
    // together give 5, and all three would give 7. A seat the file does not name keeps 0.
    EXPECT_EQ(campo_puesto(3)->banderas, 2);
    EXPECT_EQ(campo_puesto(3)->tamano, 200);
    EXPECT_EQ(campo_puesto(7)->banderas, 5);
    // A seat's values are clamped as well: the height -100 becomes -80 and the shift 500 becomes
    // 120.
    EXPECT_EQ(campo_puesto(7)->altura, -80);
    EXPECT_EQ(campo_puesto(7)->desplaza, 120);
    // The configuration wins over the mod file.
    poner("TESSARN_CAMPO_RIVAL_ALTURA", "-200");
    poner("TESSARN_CAMPO_RIVAL_TAMANO", "250");
    encendido();
    EXPECT_EQ(campo_rival_altura(), -80);
    EXPECT_EQ(campo_rival_tamano(), 250);
}

TEST_F(CampoPrueba, MesaYSettersEnVivo) {
    encendido();
    EXPECT_EQ(campo_version_mesa(), 1u);
    EXPECT_EQ(campo_mesa(MESA_PANT_W), 96);
    char error[128];
    // The parsed document is freed as soon as the table has been read, so the values checked
    // afterwards cannot depend on it.
    auto leer = [&](const char *texto) {
        DocumentoJson *d = json_leer_texto(texto, strlen(texto), error, sizeof error);
        campo_leer_mesa(json_raiz(d));
        json_liberar(d);
    };
    // The value is clamped from 10 to 20, and the version goes up because an object was read.
    leer("{\"pantW\": 10}");
    EXPECT_EQ(campo_mesa(MESA_PANT_W), 20);
    EXPECT_EQ(campo_version_mesa(), 2u);
    leer("[1, 2]");
    leer("7");
    campo_leer_mesa(nullptr);
    EXPECT_EQ(campo_version_mesa(), 2u);  // an object only
    // An empty object changes no key but still counts as a reading, so the version goes up.
    leer("{}");
    EXPECT_EQ(campo_version_mesa(), 3u);
    // Each setter gets a value one past its limit and must stop at the limit: 80 for the height,
    // 30 for the rival's size and 300 for the models.
    campo_fijar_rival_altura(81);
    campo_fijar_rival_tamano(29);
    campo_fijar_tamano_modelos(301);
    EXPECT_EQ(campo_rival_altura(), 80);
    EXPECT_EQ(campo_rival_tamano(), 30);
    EXPECT_EQ(campo_tamano_modelos(), 300);
    campo_fijar_tamano_modelos(-4);
    EXPECT_EQ(campo_tamano_modelos(), 30);
}

TEST_F(CampoPrueba, VerPuestoFijaElCubiculo) {
    std::string usuario = prueba_carpeta() + "/usuario-puesto";
    std::string texturas = usuario + "/mods/rivales/texturas/arena";
    std::filesystem::create_directories(texturas);
    std::ofstream(usuario + "/mods/rivales/mod.json") << "{\"textures\": \"texturas\"}";
    // Only seat 12 gets a face in the pack, so the later request for seat 5 must report that there
    // is none.
    std::ofstream(texturas + "/rival-12-neutra.png") << "x";
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", usuario.c_str());
    packs_cargar();
    encendido();
    // Asks for a seat with height 10, size 999 and shift -7, and returns the log. The size is over
    // the limit on purpose and must end at 300.
    auto ver = [&](int puesto) {
        registro_nivel = 2;
        testing::internal::CaptureStderr();
        campo_ver_puesto(puesto, 10, 999, -7);
        return testing::internal::GetCapturedStderr();
    };
    std::string e = ver(12);
    EXPECT_NE(e.find("campo: la herramienta pide ver el puesto 12 en el cubículo · caras del pack sí"),
              std::string::npos) << e;
    EXPECT_EQ(campo_puesto_cargado(), 12);
    EXPECT_TRUE(campo_puesto_fijado());
    // The tool gives all three values, so all three flags are set on the seat.
    EXPECT_EQ(campo_puesto(12)->banderas, 7);
    EXPECT_EQ(campo_puesto(12)->tamano, 300);
    EXPECT_EQ(campo_puesto(12)->desplaza, -7);
    e = ver(5);
    EXPECT_NE(e.find("puesto 5 en el cubículo · caras del pack no"), std::string::npos) << e;
    // Seat 40 is out of range: nothing is logged and the seat loaded before, 5, stays.
    EXPECT_EQ(ver(40), "");
    EXPECT_EQ(campo_puesto_cargado(), 5);
    packs_liberar();
    mods_carpeta_usuario[0] = 0;
}

// ---- Textures ----

TEST_F(CampoPrueba, SinLienzosElCampoArrancaIgual) {
    std::vector<IdImagenHd> tomados;
    // Takes canvases until none is left, when `lienzo_crear` returns 0. It has to come before the
    // start, so that the field finds nothing to paint its generated textures on.
    for (IdImagenHd id; (id = lienzo_crear(1, 1));) tomados.push_back(id);
    encendido();
    for (int i = 0; i < campo_cantidad_texturas(); i++) {
        std::string n = campo_nombre_textura(i);
        // Names under "arena/" belong to the packs and do not need a canvas, so only the generated
        // ones must be 0.
        if (n.rfind("arena/", 0) != 0) {
            EXPECT_EQ(campo_textura(n.c_str()), 0u) << n;
        }
    }
    EXPECT_NE(registro.find("campo HD: encendido (fondo 0, piso 0, costado 0; modelos al 100 %)"), std::string::npos)
        << registro;
    // The canvases are shared by the process, so they are given back for later tests.
    for (IdImagenHd id : tomados) lienzo_liberar(id);
}

TEST_F(CampoPrueba, SinPacksSoloDegradadosYProcedurales) {
    encendido();
    for (int i = 0; i < campo_cantidad_texturas(); i++) {
        std::string n = campo_nombre_textura(i);
        bool pack = n.rfind("arena/", 0) == 0;
        // Without packs, the "arena/" names and "panel" have no image, and every other name must
        // have one.
        EXPECT_EQ(campo_textura(n.c_str()) != 0, !pack && n != "panel") << n;
        if (!pack && n != "panel") {
            // Going from the id back to the name must give the same name, which also proves that
            // no two generated textures share an id.
            EXPECT_STREQ(campo_nombre_de_imagen(campo_textura(n.c_str())), n.c_str());
        }
    }
    EXPECT_EQ(campo_textura_suelo(), campo_textura("piedra"));
}

// First and last rows of the flat colours and gradients.
TEST_F(CampoPrueba, ColoresYDegradadosEnSusFilas) {
    encendido();
    // Colours are written as 0xRRGGBBAA. A flat texture has the same value in both places; a
    // gradient has the colour of its first row and that of its last.
    struct Fila { const char *nombre; int alto; uint32_t arriba, abajo; };
    const Fila filas[] = {
        {"fondo-bajo", 4, 0x1E2A1AFF, 0x1E2A1AFF},       {"cerca-granate", 4, 0x4A1418FF, 0x4A1418FF},
        {"oro-cursor", 4, 0xF0D070FF, 0xF0D070FF},       {"fondo", 128, 0x0A0812FF, 0x000000FF},
        {"tapete-2", 128, 0x7E5666FF, 0x48303EFF},       {"costado-riel", 64, 0x282D38FF, 0x0D0F13FF},
        {"madera-oscura", 64, 0xB8B184FF, 0x5E5A44FF},   {"banda-azul", 16, 0xB4ECFFFF, 0x5AC8FFFF},
        {"pantalla-interior", 32, 0x6E747EFF, 0x2A2E34FF},
    };
    for (const Fila &f : filas) {
        int32_t w = 0, h = 0;
        const uint8_t *p = lienzo_pixeles(campo_textura(f.nombre), &w, &h);
        ASSERT_NE(p, nullptr) << f.nombre;
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(4, f.alto)) << f.nombre;
        auto color = [&](int y) {
            // Reads the last of the four columns, at four bytes per pixel: for row 1 the offset is
            // 4 * (1 * 4 + 3) = 28. A row that was only partly painted would fail here.
            const uint8_t *c = p + 4 * (size_t)(y * w + 3);
            // Joins the bytes in memory order with red on top, so 0A 08 12 FF reads as 0x0A0812FF
            // whatever the machine's byte order.
            return (uint32_t)c[0] << 24 | (uint32_t)c[1] << 16 | (uint32_t)c[2] << 8 | c[3];
        };
        EXPECT_EQ(color(0), f.arriba) << f.nombre;
        EXPECT_EQ(color(h - 1), f.abajo) << f.nombre;
    }
}

}  // namespace
