// The online deck rules on synthetic guest-RAM states: the game's own limited list
// and the banlist, the launcher's rule set, the breach details, where a breach goes,
// the shared seed and the computer-deck fix (both against reglas_modelo.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mods/duelo.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/comun/nombres_juego.h"
#include "pruebas/red/servidores.h"
#include "red/interno.h"
#include "red/mods_red.h"
#include "red/reglas.h"

namespace {

// Filled by rival_falso on each report. SetUp clears only the mask, so the records mean something
// only after a report in the same test.
uint32_t rival_mascara;
InfraccionMazo rival_registros[2];
// Takes the place of rival_mazo_ilegal through the reglas_informar_rival pointer. It copies both
// records, so a test can read them after the reporting call has returned.
void rival_falso(uint32_t mascara, const InfraccionMazo r[2]) {
    rival_mascara = mascara;
    rival_registros[0] = r[0];
    rival_registros[1] = r[1];
}

// Returns the script's standard output, final newline included: callers append a newline to what
// they compare or cut at the first one. A non-zero exit fails the test without stopping it.
std::string modelo(const std::vector<std::string> &args) {
    std::vector<std::string> a = {prueba_red("reglas_modelo.py")};
    a.insert(a.end(), args.begin(), args.end());
    ResultadoProceso r = prueba_ejecutar_v("/usr/bin/python3", a, {});
    EXPECT_EQ(r.estado, 0) << r.errores;
    return r.salida;
}

// The rules work on process-wide state (red, mods_contexto, the mod settings, environment
// variables), so each test starts and ends by resetting it. m must stay declared before nombres,
// which takes the address of m.ctx while it is being built.
struct Reglas : ::testing::Test {
    MaquinaPrueba m{false};
    NombresJuego nombres{&m.ctx};

    void SetUp() override {
        registro_nivel = 2;
        mods_contexto = &m.ctx;
        memset(&red, 0, sizeof red);
        // Values inherited from the shell that runs the tests would otherwise change the rules
        // loaded or switch the deck check off.
        unsetenv("TESSARN_RED_REGLAS");
        unsetenv("TESSARN_RED_REVISAR_MAZOS");
        reglas_informar_rival = rival_falso;
        rival_mascara = 0;
        // The names from 500 to 503 serve the gods search: 501 and 502 vary in case, and 503
        // merely begins like 500 and must not be marked.
        nombres.nombre(10, "Dragón Azul");
        nombres.nombre(500, "Marvostelar");
        nombres.nombre(501, "drelkavion");
        nombres.nombre(502, "TOLMERIX");
        nombres.nombre(503, "Marvostelar el Joven");
        nombres.nombre(300, "Lluvia de Fuego");
        for (int p = 0; p < 2; p++) mazo(p, std::vector<uint16_t>(40, 0));
    }
    void TearDown() override {
        red_prueba_fijar(-1, 0);
        // The pointer is global, so the real reporter has to be put back for whatever runs next in
        // the process.
        reglas_informar_rival = rival_mazo_ilegal;
        mods_contexto = nullptr;
        modjson_liberar();
        mod_ajustes = ModAjustes{};
        unsetenv("TESSARN_RED_REGLAS");
        unsetenv("TESSARN_RED_REVISAR_MAZOS");
        memset(&red, 0, sizeof red);
    }
    void cargar_mod(const std::string &texto) {
        std::string ruta = prueba_carpeta() + "/reglas.tessarn-mod.json";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before modjson_cargar reads it. Each call overwrites the same file, so a test
        // can change mods midway.
        std::ofstream(ruta) << texto;
        ASSERT_EQ(modjson_cargar(ruta.c_str(), RECARGA_TODO), 0);
    }
    void mazo(int p, std::vector<uint16_t> cartas) {
        // Short decks are padded with 0, the empty slot, and longer ones are cut to 40. Cards take
        // two bytes each, so card 3 of a deck is 6 bytes past its start.
        cartas.resize(40, 0);
        for (int i = 0; i < 40; i++) bus_escribir16(&m.ctx, DUELO_MAZOS[p] + 2u * (uint32_t)i, cartas[i]);
    }
    std::vector<uint16_t> leer_mazo(int p) {
        std::vector<uint16_t> v;
        for (int i = 0; i < 40; i++) v.push_back((uint16_t)bus_leer16(&m.ctx, DUELO_MAZOS[p] + 2u * (uint32_t)i));
        return v;
    }
    // The game's list: version word, default byte, entries (index, raw value).
    void lista(uint32_t version, uint8_t defecto, const std::vector<std::pair<int, uint16_t>> &entradas) {
        bus_escribir32(&m.ctx, JUEGO_VERSION, version);
        bus_escribir8(&m.ctx, JUEGO_LIMITE_DEFECTO, defecto);
        // Clears the whole table first so that no entry from an earlier call survives. Indexes in
        // entradas are not checked and must be below JUEGO_LIMITADAS_CANTIDAD.
        for (int i = 0; i < JUEGO_LIMITADAS_CANTIDAD; i++) bus_escribir16(&m.ctx, JUEGO_LIMITADAS + 2u * i, 0);
        for (auto [i, v] : entradas) bus_escribir16(&m.ctx, JUEGO_LIMITADAS + 2u * (uint32_t)i, v);
    }
    // A legal 40-card deck of distinct plain cards from `desde`.
    static std::vector<uint16_t> legal(uint16_t desde = 100) {
        std::vector<uint16_t> v;
        // The default start gives cards 100 to 139, which avoids the named cards, so a test can
        // overwrite slots without creating extra copies by accident.
        for (int i = 0; i < 40; i++) v.push_back((uint16_t)(desde + i));
        return v;
    }
};

TEST_F(Reglas, ListaDelJuegoYBanlist) {
    // A raw entry is this base plus the card number: B + 10 limits card 10. B, B + 723 and 5 fall
    // outside cards 1 to 722.
    const uint16_t B = 31452;
    struct Caso {
        const char *nombre;
        uint32_t version;
        uint8_t defecto;
        // The position sets the limit: entries 0 to 49 allow one copy and later ones two. A card
        // listed twice keeps the lower limit, whatever the order: card 20 at 80 and at 3 ends with
        // 1.
        std::vector<std::pair<int, uint16_t>> entradas;
        // Expected result of reglas_limites_juego: 1 when the list or the default lowers some
        // limit below 3. With another version word the entries are ignored and it is 0. Defaults
        // of 0 and 7 count as 3.
        int restringe;
        std::vector<std::pair<int, int>> limites;  // card, game limit
    } casos[] = {
        {"otra versión", 0x12345678, 1, {{0, B + 10}}, 0, {{10, 3}, {1, 3}}},
        {"sin nada", VERSION_CON_LIMITADAS, 3, {}, 0, {{10, 3}, {722, 3}}},
        {"entradas", VERSION_CON_LIMITADAS, 0, {{0, B + 10}, {49, B + 11}, {50, B + 12}, {149, B + 722}, {60, B + 10},
                                                {70, B}, {71, B + 723}, {72, 5}},
         1, {{10, 1}, {11, 1}, {12, 2}, {722, 2}, {1, 3}}},
        {"la menor gana", VERSION_CON_LIMITADAS, 3, {{80, B + 20}, {3, B + 20}}, 1, {{20, 1}}},
        {"defecto 2", VERSION_CON_LIMITADAS, 2, {{100, B + 30}}, 1, {{30, 2}, {31, 2}}},
        {"defecto fuera", VERSION_CON_LIMITADAS, 7, {}, 0, {{31, 3}}},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        lista(c.version, c.defecto, c.entradas);
        // This call fills reglas_limite_juego, so it must come before the table is read below.
        EXPECT_EQ(reglas_limites_juego(&m.ctx), c.restringe);
        for (auto [carta, l] : c.limites) EXPECT_EQ(reglas_limite_juego[carta], l) << carta;
    }
    // The copy-limit table: the game's limits, the default beyond 722, then the banlist.
    lista(VERSION_CON_LIMITADAS, 2, {{0, B + 10}});
    // Entries may be bare numbers or objects with "carta". Card 10 already has one copy in the
    // game's list, so its place in limite2 tests that the lower limit stays.
    cargar_mod(R"({"version": 1, "economia": {"banlist": {"activo": true, "limite1": [5, 900, 1000, -1],
                   "limite2": [{"carta": 6}, 10]}}})");
    reglas_limites(&m.ctx);
    EXPECT_EQ(reglas_limite[10], 1);  // limite2 never raises
    EXPECT_EQ(reglas_limite[5], 1);
    EXPECT_EQ(reglas_limite[6], 2);
    EXPECT_EQ(reglas_limite[7], 2);
    EXPECT_EQ(reglas_limite[900], 1);
    EXPECT_EQ(reglas_limite[800], 2);
    cargar_mod(R"({"version": 1, "economia": {"banlist": {"activo": true, "limitePorDefecto": 2}}})");
    // A different version word takes the game's list out of play, so the 2 expected below can come
    // only from limitePorDefecto.
    lista(0, 0, {});
    reglas_limites(&m.ctx);
    for (int c : {1, 500, 999}) EXPECT_EQ(reglas_limite[c], 2) << c;
    // With activo false both the default and limite1 must be ignored, which brings even card 5
    // back to 3.
    cargar_mod(R"({"version": 1, "economia": {"banlist": {"activo": false, "limitePorDefecto": 1, "limite1": [5]}}})");
    reglas_limites(&m.ctx);
    for (int c : {1, 5, 999}) EXPECT_EQ(reglas_limite[c], 3) << c;
}

TEST_F(Reglas, TextoDeReglas) {
    // With umbralMax 2000, card 40 (1000) stays, 41 (3000) drops out, and 42 stays because its
    // "robar" has no threshold. Card 43 has another template and 2000 lies beyond the cards a rule
    // can mark.
    cargar_mod(R"({"version": 1,
        "efectos": {"cartas": [
            {"carta": 40, "efectos": [{"plantilla": "robar", "umbralAtk": 1000, "magia": 300}]},
            {"carta": 41, "efectos": [{"plantilla": "robar", "umbralAtk": 3000}]},
            {"carta": 42, "efectos": [{"plantilla": "quemar"}, {"plantilla": "robar"}]},
            {"carta": 43, "efectos": [{"plantilla": "otra"}]},
            {"carta": 2000, "efectos": [{"plantilla": "robar"}]}]}})");
    struct Caso {
        const char *texto;
        int cantidad;
        // Card numbers in ascending order, as the loop below collects them. Rules without a valid
        // max, with an unknown type or with no templates are dropped and take no place here.
        std::vector<std::vector<int>> marcadas;  // per rule kept
        // The magic card a rule also counts, or 0. It comes from the effect's own "magia" (card 40
        // names 300) or from the rule's, looked up by name without regard to case.
        std::vector<int> magia;
    } casos[] = {
        {R"([{"tipo": "dioses", "max": 1}])", 1, {{500, 501, 502}}, {0}},
        {R"([{"tipo": "dioses", "max": -1}, {"tipo": "dioses"}, {"tipo": "otro", "max": 1}])", 0, {}, {}},
        {R"([{"tipo": "efecto", "max": 2, "plantillas": ["robar"]}])", 1, {{40, 41, 42}}, {0}},
        {R"([{"tipo": "efecto", "max": 2, "plantillas": ["robar"], "umbralMax": 2000, "contarMagia": true}])", 1,
         {{40, 42, 300}}, {300}},
        {R"([{"tipo": "efecto", "max": 2, "plantillas": ["quemar"], "contarMagia": true, "magia": "lluvia DE fuego"}])", 1,
         {{42, 300}}, {300}},
        {R"([{"tipo": "efecto", "max": 2, "plantillas": []}, {"tipo": "efecto", "max": 2}])", 0, {}, {}},
        {"[{\"tipo\": \"dioses\"", 0, {}, {}},
        {R"({"tipo": "dioses", "max": 1})", 0, {}, {}},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.texto);
        setenv("TESSARN_RED_REGLAS", c.texto, 1);
        std::string log = prueba_registro([] { reglas_cargar(); });
        // Stops the test on a mismatch, because the loop below indexes both reglas_lista and
        // c.marcadas by this count.
        ASSERT_EQ(reglas_cantidad, c.cantidad) << log;
        for (int k = 0; k < c.cantidad; k++) {
            std::vector<int> v;
            for (int carta = 0; carta < REGLAS_CARTAS; carta++)
                if (reglas_lista[k].marcada[carta]) v.push_back(carta);
            EXPECT_EQ(v, c.marcadas[k]);
            EXPECT_EQ(reglas_lista[k].magia, (uint32_t)c.magia[k]);
        }
        // Holds for the two texts that are not a complete array: the bare object and the one cut
        // before its closing bracket. An array whose rules are all dropped is still understood and
        // logs a count of 0.
        bool roto = c.texto[0] == '{' || !strchr(c.texto, ']');
        EXPECT_EQ(log.find("reglas de mazo en línea: no se entienden (") != std::string::npos, roto) << log;
        if (!roto) EXPECT_NE(log.find("reglas de mazo de Ranked/torneo: " + std::to_string(c.cantidad)), std::string::npos);
    }
    // Gods listed by the mod replace the search by name; at most 12 rules are kept.
    cargar_mod(R"({"version": 1, "reglas": {"dioses": {"cartas": [{"carta": 7}, {"carta": 8}, {"carta": 0}]}}})");
    std::string doce = "[";
    // Fourteen rules with max 0 to 13. The first twelve are kept in order, so index 11 must have
    // max 11.
    for (int i = 0; i < 14; i++) doce += std::string(i ? "," : "") + R"({"tipo": "dioses", "max": )" + std::to_string(i) + "}";
    setenv("TESSARN_RED_REGLAS", (doce + "]").c_str(), 1);
    reglas_cargar();
    ASSERT_EQ(reglas_cantidad, REGLAS_MAXIMO);
    EXPECT_EQ(reglas_lista[11].maximo, 11);
    EXPECT_TRUE(reglas_lista[0].marcada[7] && reglas_lista[0].marcada[8]);
    EXPECT_FALSE(reglas_lista[0].marcada[500]);
}

TEST_F(Reglas, Detalles) {
    // With no list in force and no mod loaded, the limit is 3 copies for the cards below.
    lista(0, 0, {});
    reglas_limites(&m.ctx);
    struct Caso {
        std::vector<uint16_t> mazo;
        int breach;
        // The meaning depends on the breach: card, copies and limit for excess copies; the card
        // and two zeros for one that does not exist; 0, the deck size and 40 for a wrong count.
        uint32_t carta, copias, limite;
        const char *es, *en;
    } casos[] = {
        {[] {
             auto v = legal();
             v[3] = v[4] = v[5] = v[6] = 10;   // 4 of card 10
             v[7] = v[8] = v[9] = v[10] = v[11] = 200;  // 5 of a card without a name: the larger excess
             return v;
         }(),
         1, 200, 5, 3, "5 copias de #200; el límite es 3", "5 copies of #200; the limit is 3"},
        {[] {
             // Card 800 does not exist either, but excess copies are reported ahead of that.
             auto v = legal();
             v[3] = v[4] = v[5] = v[6] = 10;
             v[20] = 800;
             return v;
         }(),
         1, 10, 4, 3, "4 copias de Dragón Azul; el límite es 3", "4 copies of Dragón Azul; the limit is 3"},
        {[] {
             // Two cards that do not exist: only 800, the earlier one, is reported. Lacking a name
             // is not enough, since card 200 above has none and counts as existing.
             auto v = legal();
             v[20] = 800;
             v[21] = 900;
             return v;
         }(),
         1, 800, 0, 0, "una carta que no existe en este mod, la n.º 800", "a card that does not exist in this mod, no. 800"},
        {[] {
             auto v = legal();
             v[39] = 0;
             return v;
         }(),
         1, 0, 39, 40, "tiene 39 cartas y deben ser 40", "it has 39 cards and it must have 40"},
        {legal(), 0, 0, 0, 0, "", ""},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.es);
        mazo(0, c.mazo);
        // The legal deck expects zeros and empty texts here, so the record must be set even when
        // the result is 0.
        InfraccionMazo r;
        EXPECT_EQ(reglas_revisar_limites(&m.ctx, DUELO_MAZOS[0], &r), c.breach);
        EXPECT_EQ(r.carta, c.carta);
        EXPECT_EQ(r.copias, c.copias);
        EXPECT_EQ(r.limite, c.limite);
        EXPECT_STREQ(r.detalle_es, c.es);
        EXPECT_STREQ(r.detalle_en, c.en);
    }
    // Rule details: each marked card once, repeats counted, the list cut at 96 bytes.
    for (int c = 600; c < 610; c++) nombres.nombre(c, ("Dios menor de nombre largo " + std::to_string(c)).c_str());
    cargar_mod(R"({"version": 1, "reglas": {"dioses": {"cartas": [{"carta": 500}, {"carta": 501}, {"carta": 600},
        {"carta": 601}, {"carta": 602}, {"carta": 603}]}}})");
    // No card in this mod has template "x", so the second rule counts nothing and its max of 0 is
    // not exceeded.
    setenv("TESSARN_RED_REGLAS", R"([{"tipo": "dioses", "max": 1}, {"tipo": "efecto", "max": 0, "plantillas": ["x"]}])", 1);
    reglas_cargar();
    auto v = legal();
    // Deck order decides the text: 501 comes first, so it is the card reported and heads the list,
    // followed by 500 with its two copies.
    v[0] = 501, v[1] = 500, v[2] = 500;
    mazo(0, v);
    InfraccionMazo r;
    ASSERT_EQ(reglas_revisar_reglas(&m.ctx, DUELO_MAZOS[0], &r), 1);
    EXPECT_EQ(r.carta, 501u);
    EXPECT_EQ(r.copias, 3u);
    EXPECT_EQ(r.limite, 1u);
    EXPECT_STREQ(r.detalle_es, "3 Dioses Vorunios (drelkavion, Marvostelar x2); en Ranked y torneos el máximo es 1");
    EXPECT_STREQ(r.detalle_en, "3 Vorunian Gods (drelkavion, Marvostelar x2); the limit in Ranked and tournaments is 1");
    // The total rises to 7 and still counts the gods left out of the list. The text reaches 26 +
    // 32 + 32 = 90 bytes, and a third long name would make it 122.
    v[3] = 600, v[4] = 601, v[5] = 602, v[6] = 603;
    mazo(0, v);
    ASSERT_EQ(reglas_revisar_reglas(&m.ctx, DUELO_MAZOS[0], &r), 1);
    // "drelkavion, Marvostelar x2" is 26 bytes, each long name 32 more: two fit in 96.
    EXPECT_STREQ(r.detalle_es, "7 Dioses Vorunios (drelkavion, Marvostelar x2, Dios menor de nombre largo 600, Dios menor de "
                               "nombre largo 601); en Ranked y torneos el máximo es 1");
    // An effect rule with its names.
    cargar_mod(R"({"version": 1, "efectos": {"cartas": [{"carta": 100, "efectos": [{"plantilla": "robar"}]},
        {"carta": 101, "efectos": [{"plantilla": "robar"}]}]}})");
    setenv("TESSARN_RED_REGLAS",
           R"([{"tipo": "efecto", "max": 1, "plantillas": ["robar"], "nombre": {"es": "Robo", "en": "Theft"}}])", 1);
    // Changing the variable or the mod has no effect on the rules until they are loaded again.
    reglas_cargar();
    mazo(0, legal());
    ASSERT_EQ(reglas_revisar_reglas(&m.ctx, DUELO_MAZOS[0], &r), 1);
    EXPECT_STREQ(r.detalle_es, "2 con el efecto de Robo (#100, #101); en Ranked y torneos el máximo es 1");
    EXPECT_STREQ(r.detalle_en, "2 with the Theft effect (#100, #101); the limit in Ranked and tournaments is 1");
    // While the Oracle's per-copy effects are in force only the gods rule counts.
    oraculo_catalogo.listo = 1;
    // The only rule loaded now is the effect rule, which the same deck broke just above, so 0
    // shows that it is skipped.
    EXPECT_EQ(reglas_revisar_reglas(&m.ctx, DUELO_MAZOS[0], &r), 0);
    // TearDown does not reset this flag, and left set it would switch off effect rules in later
    // tests.
    oraculo_catalogo.listo = 0;
}

// Where the check of both decks goes: off, the lockstep duel's report, the rival's.
TEST_F(Reglas, RevisarMazos) {
    lista(0, 0, {});
    auto malo = legal();
    malo[0] = malo[1] = malo[2] = malo[3] = 10;
    mazo(0, legal());
    mazo(1, malo);
    red.estado = RED_MENUS;
    red.rol = 1;
    red_prueba_fijar(1, 0);
    // Player 2's deck is over the limit, yet the mask must stay 0 while the check is switched off.
    setenv("TESSARN_RED_REVISAR_MAZOS", "0", 1);
    reglas_arreglar_mazo_maquina(&m.ctx);
    EXPECT_EQ(red.mazo_mascara, 0u);
    unsetenv("TESSARN_RED_REVISAR_MAZOS");
    std::string log = prueba_registro([&] { reglas_arreglar_mazo_maquina(&m.ctx); });
    EXPECT_NE(log.find("duelo en línea: mazos revisados (jugador 1 bien, jugador 2 4 copias de Dragón Azul; el límite es 3)"),
              std::string::npos)
        << log;
    // Bit 1 stands for player 2, whose deck has the four copies. The breach stays in red, and the
    // reporter must not be called.
    EXPECT_EQ(red.mazo_mascara, 2u);
    EXPECT_STREQ(red.mazo_infracciones[1].detalle_en, "4 copies of Dragón Azul; the limit is 3");
    EXPECT_EQ(rival_mascara, 0u);
    // Outside a lockstep duel a breach is the rival's report (bit 0 own deck, bit 1 the rival's).
    red_prueba_fijar(-1, 0);
    memset(&red, 0, sizeof red);
    mazo(0, malo);
    // The helper pads this to 40 slots with one 0, so the deck is both one card short and full of
    // copies. The copies are what gets reported.
    mazo(1, std::vector<uint16_t>(39, 100));
    reglas_revisar_mazos(&m.ctx);
    EXPECT_EQ(rival_mascara, 3u);
    EXPECT_STREQ(rival_registros[1].detalle_es, "39 copias de #100; el límite es 3");
}

TEST_F(Reglas, SemillaCompartida) {
    reglas_semilla(&m.ctx);  // no online duel: nothing
    EXPECT_EQ(bus_leer32(&m.ctx, JUEGO_SEMILLA), 0u);
    setenv("TESSARN_RED_SALA", "sala-Ñ1", 1);
    setenv("TESSARN_USER_DIR", prueba_carpeta().c_str(), 1);
    ASSERT_EQ(red_configurar(), 1);
    // The duel number is not passed in: reglas_semilla counts its own calls for the room, starting
    // at 1, and the model needs the same number to reach the same seed.
    for (uint32_t n = 1; n <= 2; n++) {
        std::string log = prueba_registro([&] { reglas_semilla(&m.ctx); });
        char t[16];
        snprintf(t, sizeof t, "%08X", bus_leer32(&m.ctx, JUEGO_SEMILLA));
        // Uses red.sala, the room name as red_configurar stored it, rather than the text of the
        // variable. The seed is padded to eight hex digits to match the model's output.
        EXPECT_EQ(modelo({"semilla", red.sala, std::to_string(n)}), std::string(t) + "\n");
        EXPECT_NE(log.find("duelo en línea: semilla del azar " + std::string(t) + " (duelo " + std::to_string(n) +
                           " de la sala)"),
                  std::string::npos)
            << log;
    }
    // Ends the session while red still holds its state, since TearDown then wipes it with memset.
    red_terminar();
    unsetenv("TESSARN_RED_SALA");
}

// The computer's deck with more copies than the game allows: the model picks the same
// replacements from the weights, the same on every run with the same deck and frame.
TEST_F(Reglas, MazoDeLaMaquina) {
    const uint16_t B = 31452;
    lista(VERSION_CON_LIMITADAS, 3, {{0, B + 15}, {60, B + 16}});  // card 15 one copy, 16 two
    std::string pesos;
    for (int k = 0; k < MAQUINA_PESOS_CARTAS; k++) bus_escribir16(&m.ctx, MAQUINA_PESOS + 2u * k, 0);
    for (int c : {15, 16, 17, 18, 19, 721}) {
        // Adding 1 keeps each weight above zero: card 17 gives 51 % 17 + 1 = 1 and card 15 gives
        // 45 % 17 + 1 = 12.
        uint16_t w = (uint16_t)(c * 3 % 17 + 1);
        // The weight of card c sits at index c - 1. The same bound guards the model's text below,
        // so both sides see the same weights.
        if (c <= MAQUINA_PESOS_CARTAS) bus_escribir16(&m.ctx, MAQUINA_PESOS + 2u * (uint32_t)(c - 1), w);
        if (c <= MAQUINA_PESOS_CARTAS) pesos += std::to_string(c) + ":" + std::to_string(w) + ",";
    }
    auto deck = legal(200);
    deck[0] = deck[1] = deck[2] = deck[3] = 17;  // 4 copies of a card limited to 3
    deck[4] = deck[5] = 15;                      // 2 of a card limited to 1
    deck[6] = 723;                               // outside the game's cards: left alone
    deck[7] = 0;
    std::string texto_mazo;
    for (uint16_t c : deck) texto_mazo += (texto_mazo.empty() ? "" : ",") + std::to_string(c);
    std::vector<uint16_t> primero;
    for (int vuelta = 0; vuelta < 2; vuelta++) {
        // Both runs must start alike: rule state reset, same frame number and the original deck
        // written again, because the previous run changed it in place.
        reglas_iniciar();
        mods_cuadro_contador = 12345;
        mazo(1, deck);
        // No online duel is active here, so this call repairs the deck instead of checking both as
        // in RevisarMazos.
        std::string log = prueba_registro([&] { reglas_arreglar_mazo_maquina(&m.ctx); });
        std::string esperado = modelo({"maquina", "0", "12345", "15:1,16:2", pesos, texto_mazo});
        std::string obtenido;
        for (uint16_t c : leer_mazo(1)) obtenido += (obtenido.empty() ? "" : ",") + std::to_string(c);
        // Only the model's first line holds the deck.
        EXPECT_EQ(esperado.substr(0, esperado.find('\n')), obtenido);
        EXPECT_NE(log.find("mazo de la máquina: 2 copia(s) por encima del límite cambiadas por otras de su mazo"),
                  std::string::npos)
            << log;
        if (vuelta == 0) primero = leer_mazo(1);
        else EXPECT_EQ(leer_mazo(1), primero);
    }
    EXPECT_EQ(primero[6], 723);
    // No weight under its limit: the first card of the deck that still is.
    for (int k = 0; k < MAQUINA_PESOS_CARTAS; k++) bus_escribir16(&m.ctx, MAQUINA_PESOS + 2u * k, 0);
    reglas_iniciar();
    mazo(1, deck);
    reglas_arreglar_mazo_maquina(&m.ctx);
    auto v = leer_mazo(1);
    // Cards 17 and 15 are at their limits, and 723 and the empty slot do not qualify. Card 208 has
    // one copy and takes both replacements, ending exactly at its limit of 3.
    EXPECT_EQ(v[0], 200 + 8);  // deck[8]: the first card under its limit
    EXPECT_EQ(v[4], 200 + 8);
    // Replacing deck[0] leaves three copies of 17, which is allowed, so the next one stays.
    EXPECT_EQ(v[1], 17);
    // Without restrictions in the game's list nothing changes.
    lista(VERSION_CON_LIMITADAS, 3, {});
    // The deck again has four copies of 17, but with no limit below 3 in the game's list the
    // repair does not run at all.
    mazo(1, deck);
    reglas_arreglar_mazo_maquina(&m.ctx);
    EXPECT_EQ(leer_mazo(1), deck);
    // The frame counter is global and TearDown leaves it alone.
    mods_cuadro_contador = 0;
}

}  // namespace
