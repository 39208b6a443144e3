// The scenario bench end to end: the translated engine on the game stand-in's
// one-player duel, with a card table the scenario writes (stats, and names in the
// game's text encoding), a generated mod file with an entry for every template, and
// the Oracle's catalogue from a pack in the test's user folder.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "herramientas/banco.h"
#include "herramientas/mods_herramientas.h"
#include "mods/duelo.h"
#include "nucleo/bus.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/juego.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/comun/nombres_juego.h"
#include "pruebas/herramientas/banco_cartas.h"
#include "pruebas/mods/oraculo_apoyo.h"

namespace {

const char *const PLANTILLAS[] = {
    "buff-allies-by-type", "debuff-enemies", "lp-on-summon", "swap-guardian-stars", "grow-per-turn", "regen-per-turn",
    "watcher", "lucky-draw", "piercing", "multi-attack", "poison-per-turn", "wither-enemies", "last-breath", "vengeance",
    "guardian", "lifesteal", "rage", "awakening", "gorvanto-on-summon", "kalmex-on-summon", "immune-to-traps",
    "immune-to-destruction", "absorb-half-lp", "time-bomb", "destroy-on-summon",
};

// The mod's two equips (type 23): the trap-immunity one and one with a bonus of its own.
const CartaBanco EQUIPOS_BANCO[] = {{330, {0, 0, 0, 0, 23}, "Escudo de ambar"}, {331, {0, 0, 0, 0, 23}, "Garra de hierro"}};

// The card table as scenario lines: every non-zero word the names and stats put in RAM.
std::string tabla_de_cartas() {
    MaquinaPrueba m(false);
    NombresJuego n(&m.ctx);
    std::vector<CartaBanco> cartas(std::begin(CARTAS_BANCO), std::end(CARTAS_BANCO));
    cartas.insert(cartas.end(), std::begin(EQUIPOS_BANCO), std::end(EQUIPOS_BANCO));
    for (const CartaBanco &c : cartas) {
        n.nombre(c.carta, c.nombre);
        bus_escribir32(&m.ctx, 0x801D4240u + 4u * (uint32_t)c.carta, duelo_codificar_estadistica(c.e));
    }
    std::string s;
    auto volcar = [&](uint32_t desde, uint32_t hasta) {
        for (uint32_t d = desde; d < hasta; d += 4)
            if (uint32_t w = m.r32(d)) {
                char l[48];
                snprintf(l, sizeof l, "escribir32 0x%08X 0x%08X\n", d, w);
                s += l;
            }
    };
    volcar(0x800102B8u, 0x800102BCu);      // the extra codes
    volcar(0x801D0000u, 0x801D0200u);      // the names' texts (offset 0 and up)
    volcar(0x801D1000u, 0x801D1100u);
    volcar(0x801D4240u, 0x801D4260u);      // stats of cards 0..7
    volcar(0x801D4240u + 4 * 330, 0x801D4240u + 4 * 332);
    volcar(0x801D5800u, 0x801D5810u);      // the name index of cards 0..7
    volcar(0x801D5800u + 2 * 330, 0x801D5800u + 2 * 332);
    volcar(0x801D9000u, 0x801D9400u);      // the code table
    return s;
}

// A mod file with an effect entry for every template (cards 200 up, never chosen by the
// bench), the trap-immunity equip and the traps of the solo rows.
std::string mod_generado(const std::string &sin = "") {
    std::string s = R"({"version": 1, "efectos": {"cartas": [)";
    int c = 200;
    for (const char *p : PLANTILLAS) {
        if (sin == p) continue;
        // The separator before the number: one expression with c++ in it would read c in either order.
        if (c > 200) s += ", ";
        s += "{\"carta\": " + std::to_string(c) + ", \"efectos\": [{\"plantilla\": \"" + p + "\"}]}";
        c++;
    }
    s += R"(]}, "equipos": {"bonos": [{"carta": 331, "bono": 700}], "nuevos": [{"carta": 330, "bono": 0, "efecto": "inmune-trampas"}]},
        "trampasNuevas": {"cartas": [{"tipo": "holbrenz", "carta": 640}, {"tipo": "vunteska", "carta": 641}]}})";
    return s;
}

// The Oracle's catalogue, written as the first pack of the test's user folder (the
// engine's mods folder): every template with the mod's default value (0 for those
// without one), rage's value as given, one key left out on request. No setting.
void catalogo(int32_t rage = 200, const std::string &sin = "") {
    const std::pair<const char *, int> valores[] = {
        {"watcher", 500},         {"awakening", 2000},       {"lp-on-summon", 500},  {"buff-allies-by-type", 500},
        {"debuff-enemies", 500},  {"regen-per-turn", 300},   {"grow-per-turn", 200}, {"multi-attack", 2},
        {"poison-per-turn", 200}, {"wither-enemies", 100},   {"last-breath", 500},   {"destroy-on-summon", 1500},
        {"time-bomb", 3},
    };
    std::vector<EfectoDePrueba> l;
    for (const char *p : PLANTILLAS) {
        if (sin == p) continue;
        int32_t v = std::string(p) == "rage" ? rage : 0;
        for (const auto &x : valores)
            if (!strcmp(x.first, p)) v = x.second;
        l.push_back({p, v});
    }
    oraculo_escribir_pack(prueba_carpeta(), oraculo_json_de(l));
}

struct Corrida {
    ResultadoProceso r;
    std::vector<std::string> informe;
};

Corrida correr(const std::string &nombre, const std::vector<std::string> &entorno_extra, const std::string &mod_texto,
               const std::vector<std::string> &opciones = {}) {
    std::string exe;
    ResultadoProceso c = juego_compilar(nombre, tabla_de_cartas() + "duelo1p 12000\nfin\n", &exe);
    EXPECT_EQ(c.estado, 0) << c.errores;
    std::string mod = prueba_carpeta() + "/" + nombre + ".json", informe = prueba_carpeta() + "/" + nombre + ".txt";
    std::ofstream(mod) << mod_texto;
    std::vector<std::string> entorno = {"TESSARN_DATA=" + mod, "TESSARN_BANCO_EFECTOS=" + informe};
    entorno.insert(entorno.end(), entorno_extra.begin(), entorno_extra.end());
    Corrida r{juego_correr(juego_motor_traducido(), exe, opciones, entorno), {}};
    std::ifstream f(informe);
    for (std::string l; std::getline(f, l);) r.informe.push_back(l);
    return r;
}

std::string linea_de(const Corrida &c, const std::string &titulo) {
    for (const std::string &l : c.informe)
        if (l.size() > 9 && l.compare(9, titulo.size() + 1, titulo + " ") == 0) return l;
    return "";
}

// A judged row's report line.
std::string juicio(bool funciona, const std::string &titulo, const std::string &detalle) {
    char l[700];
    snprintf(l, sizeof l, "%-8s %-28s %s", funciona ? "FUNCIONA" : "FALLA", titulo.c_str(), detalle.c_str());
    return l;
}

std::vector<std::string> juicios_de(const Corrida &c) {
    std::vector<std::string> j;
    for (const std::string &l : c.informe)
        if (!l.rfind("FUNCIONA ", 0) || !l.rfind("FALLA    ", 0)) j.push_back(l);
    return j;
}

bool tiene(const Corrida &c, const std::string &linea) {
    return std::find(c.informe.begin(), c.informe.end(), linea) != c.informe.end();
}

std::string resumen(const Corrida &c) {
    std::string t;
    for (const std::string &l : c.informe) t += l + "\n";
    return t + c.r.errores.substr(c.r.errores.size() > 3000 ? c.r.errores.size() - 3000 : 0);
}

// The 31 rows of the default run in table order, then the summary, and status 0. The
// immunity template of the landed engine also saves its card from the Kalmex template,
// which row 28 expects to destroy it; the mod has no take-control spell for the machine.
TEST(BancoJuego, LaCorridaPorDefectoEnElJuegoDePrueba) {
    catalogo();
    Corrida c = correr("banco", {}, mod_generado());
    EXPECT_EQ(prueba_salida(c.r), "banco de efectos: terminado") << resumen(c);
    EXPECT_EQ(c.r.estado, 0);
    const char *const filas[] = {
        "Grito de guerra", "Maldición", "Bendición vital", "Eclipse estelar", "Crecimiento", "Regeneración", "Vigía",
        "Robo afortunado", "Penetración", "Asalto múltiple", "Veneno", "Marchitar", "Último aliento", "Venganza", "Guardián",
        "Sed de vida", "Furia", "Despertar", "Gorvanto", "Tazmela", "Trampa sin efecto (control)", "Anti-trampas",
        "Invulnerable", "Invulnerable vs Kalmex", "Pacto de sangre", "Bomba de tiempo", "Destrucción", "Fendrix (máquina)",
        "Fendrix jugado por la máquina", "Invulnerable vs destruir del disco", "Intimidación",
    };
    std::vector<std::string> juicios = juicios_de(c);
    ASSERT_EQ(juicios.size(), 31u) << resumen(c);
    EXPECT_EQ(c.informe[0], "BANCO DE EFECTOS · cartas: fuerte Leon de bronce (2600), media Lobo gris (1800), débil Rata del "
                            "foso (500), en defensa Muro de roca (DEF 900), trampa Cepo de espinas");
    for (size_t k = 0; k < 31; k++) {
        const std::string &l = juicios[k];
        std::string titulo = filas[k];
        bool falla = titulo == "Invulnerable vs Kalmex" || k >= 27;
        EXPECT_EQ(l.substr(0, 9), falla ? "FALLA    " : "FUNCIONA ") << l;
        EXPECT_EQ(l.compare(9, titulo.size() + 1, titulo + " "), 0) << l;
    }
    EXPECT_EQ(linea_de(c, "Furia"), "FUNCIONA Furia                        rival cayó; su ATK 2600 → 2800 (esperado +200)");
    EXPECT_EQ(linea_de(c, "Penetración"),
              "FUNCIONA Penetración                  rival en defensa cayó; LP del rival 8000 → 6300 (esperado -1700)");
    EXPECT_EQ(linea_de(c, "Invulnerable vs Kalmex"),
              "FALLA    Invulnerable vs Kalmex       con la Kalmex del juego: la invulnerable sigue (su texto: cae), el rival cayó");
    EXPECT_EQ(linea_de(c, "Fendrix (máquina)"),
              "FALLA    Fendrix (máquina)            el mod no tiene Fendrix para la máquina (o no se encontró su pedido)");
    EXPECT_NE(std::find(c.informe.begin(), c.informe.end(),
                        "  la máquina robó 5; su próxima (entrada 45) = fendrix (carta 344); la tuya: Leon de bronce"),
              c.informe.end());
    EXPECT_EQ(c.informe.back(), "RESUMEN: 26 funcionan, 5 fallan");
}

// "Solo" rows on request: the four rows of the two-monster trap, which the mod lacks,
// each name the missing piece and fail; the bench still ends with status 0.
TEST(BancoJuego, FilasSoloConUnaPiezaQueFalta) {
    catalogo();
    Corrida c = correr("banco_solo", {"TESSARN_BANCO_SOLO=Dovrenza"}, mod_generado());
    EXPECT_EQ(prueba_salida(c.r), "banco de efectos: terminado") << resumen(c);
    EXPECT_EQ(c.r.estado, 0);
    for (const char *t : {"Dovrenza de la máquina", "Dovrenza de la máquina con una tuya boca abajo", "Dovrenza tuya (la máquina ataca)",
                          "Dovrenza tuya contra una Invulnerable"}) {
        std::string l = linea_de(c, t);
        EXPECT_EQ(l.rfind("FALLA    ", 0), 0u) << t << "\n" << resumen(c);
        EXPECT_NE(l.find("el mod no tiene la trampa «dovrenza»"), std::string::npos) << l;
    }
    EXPECT_EQ(c.informe.back(), "RESUMEN: 0 funcionan, 4 fallan");
}

// Another value in the catalogue changes the expected number and still passes; a
// template the catalogue lacks leaves the card without it and the row fails.
TEST(BancoJuego, ElValorDelCatalogoYUnaPlantillaQueFalta) {
    catalogo(350);
    Corrida c = correr("banco_rabia", {"TESSARN_BANCO_SOLO=Furia"},
                       mod_generado());
    EXPECT_EQ(c.r.estado, 0) << resumen(c);
    EXPECT_EQ(linea_de(c, "Furia"), "FUNCIONA Furia                        rival cayó; su ATK 2600 → 2950 (esperado +350)")
        << resumen(c);
    catalogo(200, "rage");
    c = correr("banco_sin_rabia", {"TESSARN_BANCO_SOLO=Furia"},
               mod_generado("rage"));
    EXPECT_EQ(c.r.estado, 0) << resumen(c);
    EXPECT_EQ(linea_de(c, "Furia"), "FALLA    Furia                        rival cayó; su ATK 2600 → 2600 (esperado +200)")
        << resumen(c);
    EXPECT_EQ(c.informe.back(), "RESUMEN: 0 funcionan, 1 fallan");
}

// "Solo" rows that need the stand-in's own duel end and machine turn, each run to its
// judgment: the machine at 0 LP on a quiet field, and once its turn is over with your
// hand on screen (both through phase 12 into 13); the machine's multi-attack monster,
// which its turn lets attack a second time.
TEST(BancoJuego, FilasSoloHastaElFinDelDueloYConElTurnoDeLaMaquina) {
    catalogo();
    const struct {
        const char *titulo;
        bool funciona;
        const char *detalle, *linea;
    } casos[] = {
        {"LP en 0 con el campo quieto", true, "fase 000d; pasó por la fase 12 (YOU WIN)", nullptr},
        {"LP en 0 con tu mano en pantalla", true, "fase 000d; pasó por la fase 12 (YOU WIN)", nullptr},
        {"Multiataque de la máquina con su IA", true, "Leon de bronce atacó 2 veces (esperado 2); al final, turno tuyo",
         nullptr},
    };
    int n = 0;
    for (const auto &k : casos) {
        Corrida c = correr("banco_fin" + std::to_string(n++), {"TESSARN_BANCO_SOLO=" + std::string(k.titulo)}, mod_generado());
        EXPECT_EQ(prueba_salida(c.r), "banco de efectos: terminado") << resumen(c);
        std::vector<std::string> j = juicios_de(c);
        ASSERT_EQ(j.size(), 1u) << resumen(c);
        EXPECT_EQ(j[0], juicio(k.funciona, k.titulo, k.detalle)) << resumen(c);
        if (k.linea) {
            EXPECT_TRUE(tiene(c, k.linea)) << resumen(c);
        }
    }
}

// The hand set-up mode on the stand-in's pad-driven hand. "Ibrantel" alone runs the
// built-in sequence without a monster: the mod's trap-immunity equip dealt into the
// first hand position, played on the medium card the bench put at 5; row 0 then
// attacks over the trap and it does not spring. With a sequence of its own, the empty
// prepare steps run too: row 43 wins the duel after row 0.
TEST(BancoJuego, ManoConElEquipoInmuneYLaFilaCero) {
    catalogo();
    const std::string fila0 = juicio(true, "Ibrantel (tuyo)", "el equipo quedó anotado; al atacar la trampa no saltó (sigue puesta, la tuya sigue)");
    Corrida c = correr("banco_ibrantel", {"TESSARN_BANCO_SOLO=Ibrantel"}, mod_generado());
    EXPECT_EQ(prueba_salida(c.r), "banco de efectos: terminado") << resumen(c);
    EXPECT_TRUE(tiene(c, "MANO: casilla 0 de la mano (entrada 0) = Escudo de ambar (330); tu monstruo Lobo gris en 5; secuencia «XXXXLX»"))
        << resumen(c);
    EXPECT_TRUE(tiene(c, "MANO: fin del equipo (inmune 1); ahora ataca contra una trampa")) << resumen(c);
    EXPECT_EQ(juicios_de(c), std::vector<std::string>{fila0}) << resumen(c);
    EXPECT_EQ(c.informe.back(), "RESUMEN: 1 funcionan, 0 fallan");

    c = correr("banco_ganar", {"TESSARN_BANCO_SOLO=Ganar el duelo", "TESSARN_BANCO_MANO=XXXXLX"}, mod_generado());
    EXPECT_EQ(prueba_salida(c.r), "banco de efectos: terminado") << resumen(c);
    EXPECT_EQ(juicios_de(c), (std::vector<std::string>{fila0, juicio(true, "Ganar el duelo (premios)",
                                                                      "fase 000d (las cartas obtenidas, en el registro)")}))
        << resumen(c);
}

// An equip with a bonus of its own played from the hand with its monster (the built-in
// sequence that marks both and plays them): the monster comes to 5 with the mod's
// bonus, not the disc's 500, and the bench ends on that check.
TEST(BancoJuego, EquipoDesdeLaMano) {
    catalogo();
    Corrida c = correr("banco_equipo", {"TESSARN_BANCO_MANO_EQUIPO=331"}, mod_generado());
    EXPECT_EQ(prueba_salida(c.r), "banco de efectos: terminado") << resumen(c);
    EXPECT_TRUE(tiene(c, "MANO: casilla 0 de la mano (entrada 0) = Garra de hierro (331); tu monstruo Lobo gris en 5; secuencia «URUXXLXXX»"))
        << resumen(c);
    std::vector<std::string> j = juicios_de(c);
    ASSERT_EQ(j.size(), 1u) << resumen(c);
    EXPECT_EQ(j[0], juicio(true, "Equipo desde la mano",
                           "Lobo gris (1800) + Garra de hierro (bono 700) desde la mano, rival 0, terreno 0: ATK 2500 = 1800 "
                           "base +700 equipo (esperado +700) +0 campo (casilla 5, banderas 8400)"))
        << resumen(c);
    EXPECT_EQ(c.informe.back(), "RESUMEN: 1 funcionan, 0 fallan");
}

// A free scene: cards, a set trap of the machine and its LP, then an attack into the
// trap; the report lists each item and the field at the end, and the bench ends there.
TEST(BancoJuego, UnaEscenaLibreConSuAtaque) {
    catalogo();
    Corrida c = correr("banco_escena",
                       {"TESSARN_BANCO_MANO=T", "TESSARN_BANCO_ESCENA=p6=1,d21=4,t26=5,v1=5000",
                        "TESSARN_BANCO_ESCENA_ATAQUE=6>21"},
                       mod_generado());
    EXPECT_EQ(prueba_salida(c.r), "banco de efectos: terminado") << resumen(c);
    for (const char *l : {"ESCENA: p6 = Leon de bronce", "ESCENA: d21 = Muro de roca", "ESCENA: t26 = Cepo de espinas",
                          "ESCENA: v1 = 5000", "ESCENA: antes del ataque 6 → 21", "ESCENA: al final"})
        EXPECT_TRUE(tiene(c, l)) << l << "\n" << resumen(c);
    // The machine's set trap sprang on the attack: the attacker is gone, the wall stays.
    auto fin = std::find(c.informe.begin(), c.informe.end(), "ESCENA: al final");
    ASSERT_NE(fin, c.informe.end()) << resumen(c);
    EXPECT_EQ(std::vector<std::string>(fin + 1, c.informe.end()),
              (std::vector<std::string>{"  casilla 21: Muro de roca · banderas 8c00 · ATK 100 (+18 0, +20 0)",
                                        "  LP tuyos 8000 · LP de la máquina 5000 · fase 8005 · turno 0",
                                        "RESUMEN: escena anotada"}))
        << resumen(c);
}

// Every "solo" row through BANCO_SOLO, each in a run of its own to its judgment (with
// the rows whose titles hold its title): none stops the bench, ends the duel under it
// or leaves its detail empty. The whole table by hand (label larga); in the normal run
// a slice of two rows drawn from TESSARN_SEMILLA (74 when unset).
TEST(BancoJuego, CadaFilaSoloHastaSuJuicio) {
    auto corre = [](uint32_t f) { return BANCO_ESCENARIOS[f].preparar != banco_escenario_vacio; };
    std::vector<uint32_t> filas;
    for (uint32_t f = 0; f < BANCO_CANTIDAD_ESCENARIOS; f++)
        if (!strcmp(BANCO_ESCENARIOS[f].clave, "solo") && corre(f)) filas.push_back(f);
    ASSERT_EQ(filas.size(), 48u);  // of the 49, row 43 runs only after the hand set-up mode
    const char *semilla = getenv("TESSARN_SEMILLA");
    if (!getenv("TESSARN_PRUEBA_LARGA")) {
        std::mt19937 azar(semilla ? (uint32_t)strtoul(semilla, nullptr, 10) : 74u);
        std::shuffle(filas.begin(), filas.end(), azar);
        filas.resize(2);
    }
    catalogo();
    for (uint32_t f : filas) {
        std::string titulo = BANCO_ESCENARIOS[f].titulo;
        std::vector<std::string> esperadas;
        for (uint32_t g = 0; g < BANCO_CANTIDAD_ESCENARIOS; g++)
            if (strstr(BANCO_ESCENARIOS[g].titulo, titulo.c_str()) && corre(g)) esperadas.push_back(BANCO_ESCENARIOS[g].titulo);
        printf("  fila %u: %s\n", f, titulo.c_str());
        Corrida c = correr("banco_fila" + std::to_string(f), {"TESSARN_BANCO_SOLO=" + titulo}, mod_generado());
        SCOPED_TRACE("fila " + std::to_string(f) + ": " + titulo);
        EXPECT_EQ(prueba_salida(c.r), "banco de efectos: terminado") << resumen(c);
        EXPECT_EQ(c.r.estado, 0);
        std::vector<std::string> j = juicios_de(c);
        ASSERT_EQ(j.size(), esperadas.size()) << resumen(c);
        for (size_t k = 0; k < j.size(); k++) {
            EXPECT_EQ(j[k].compare(9, esperadas[k].size() + 1, esperadas[k] + " "), 0) << j[k];
            EXPECT_GT(j[k].size(), 9 + std::max<size_t>(esperadas[k].size(), 28) + 1) << j[k];
        }
        ASSERT_FALSE(c.informe.empty());
        EXPECT_EQ(c.informe.back().rfind("RESUMEN: ", 0), 0u) << resumen(c);
    }
}

// A button sequence that never brings the duel to the field: the report gets the
// failure and the summary, and a headless run stops with status 1.
TEST(BancoJuego, SinLlegarAlCampoElProgramaTerminaConFallo) {
    Corrida c = correr("banco_sin_campo", {"TESSARN_BANCO_PASAR_SEQ=Q"}, mod_generado());
    EXPECT_EQ(c.r.estado, 1) << resumen(c);
    EXPECT_EQ(prueba_salida(c.r), "banco de efectos: no llegó al campo") << resumen(c);
    ASSERT_GE(c.informe.size(), 3u);
    EXPECT_EQ(c.informe[1], "  pasar: paso 0 fase 8004");
    EXPECT_EQ(c.informe[c.informe.size() - 2], "FALLA del banco: con la secuencia no llegó al campo (fase 8004)");
    EXPECT_EQ(c.informe.back(), "RESUMEN: 0 funcionan, 0 fallan");
}

// Watch mode on OpenGL: after the last row the program keeps running with the end
// banner over the presented frame: the band blended over the game's black picture, the
// gold line under it, the game's picture below.
TEST(BancoJuego, ModoVerConElRotuloSobreElCuadro) {
    std::string captura = prueba_carpeta() + "/banco_ver.bmp", guion = prueba_carpeta() + "/banco_ver.guion";
    std::ofstream(guion) << "esperar 650\npresentada " << captura << "\nesperar 3\nfin\n";
    catalogo();
    Corrida c = correr("banco_ver",
                       {"TESSARN_BANCO_SOLO=Veneno", "TESSARN_BANCO_VER=1",
                        "SDL_VIDEO_DRIVER=offscreen"},
                       mod_generado(), {"--entrada", guion});
    EXPECT_EQ(prueba_salida(c.r), "fin del guion") << resumen(c);
    ASSERT_FALSE(c.informe.empty());
    EXPECT_EQ(c.informe.back(), "RESUMEN: 1 funcionan, 0 fallan") << resumen(c);
    SDL_Surface *leida = SDL_LoadBMP(captura.c_str());
    ASSERT_NE(leida, nullptr) << resumen(c);
    SDL_Surface *b = SDL_ConvertSurface(leida, SDL_PIXELFORMAT_RGBA32);
    SDL_DestroySurface(leida);
    ASSERT_NE(b, nullptr);
    std::vector<uint8_t> rgb;
    for (int y = 0; y < b->h; y++)
        for (int x = 0; x < b->w; x++) {
            const uint8_t *p = (const uint8_t *)b->pixels + (size_t)y * b->pitch + (size_t)x * 4;
            rgb.insert(rgb.end(), p, p + 3);
        }
    prueba_png(prueba_build("pruebas/herramientas/banco-ver.png"), rgb.data(), b->w, b->h, 3);
    // The picture may sit below a bar of the window: the gold line (the one bright row of
    // the band's column) gives its top, at the width's scale.
    float escala = b->w / 320.0f;
    auto fila = [&](int y, int x) { return (const uint8_t *)b->pixels + (size_t)y * b->pitch + (size_t)x * 4; };
    int oro_y = -1;
    for (int y = 0; y < b->h && oro_y < 0; y++)
        if (fila(y, (int)(300 * escala))[0] > 150) oro_y = y;
    ASSERT_GE(oro_y, 0);
    float arriba = oro_y - 39 * escala;
    ASSERT_GE(arriba, -1.0f);
    auto pixel = [&](float x, float y) {
        const uint8_t *p = fila((int)(arriba + y * escala), (int)(x * escala));
        return std::vector<int>{p[0], p[1], p[2]};
    };
    // The band's colour 0x0B0814 at alpha 0xE8 at its top, 0x90 at its bottom, over black.
    for (float y : {2.0f, 20.0f, 36.0f}) {
        float a = (0xE8 + (0x90 - 0xE8) * y / 40) / 255.0f;
        std::vector<int> p = pixel(300, y), esperado = {(int)(0x0B * a + 0.5f), (int)(0x08 * a + 0.5f), (int)(0x14 * a + 0.5f)};
        for (int k = 0; k < 3; k++) EXPECT_NEAR(p[(size_t)k], esperado[(size_t)k], 3) << "y " << y << " canal " << k;
    }
    std::vector<int> oro = pixel(300, 39.5f), fondo = pixel(300, 120);
    EXPECT_NEAR(oro[0], 0xF2, 8);
    EXPECT_NEAR(oro[1], 0xCF, 8);
    EXPECT_NEAR(oro[2], 0x6B, 8);
    EXPECT_EQ(fondo, (std::vector<int>{0, 0, 0}));
    SDL_DestroySurface(b);
}

}  // namespace
