// The synthetic duel: every duel-state record of the game in host form, with a
// consistent default duel, written into guest RAM through the bus (mods/duelo.h is
// the layout). Tests of the mod layer, the field and the online duel build their duel
// with it; tessarn-duelo reads and writes RAM images with it.
//
// The default duel: 80 entries with indice = e and origen = e % 40, side 0's cards
// taken from the 40-card save deck (side 1 draws the same deck list); robadas 5 per
// side; each side's first five entries dealt to its hand slots 0..4 and 15..19 face-up
// (bit 15 | bit 10) with a display object, `entrada`, card and ATK/DEF from the stats;
// the hand-position table with bytes 0..4 and 128..132 (both codings); fase 4, turno
// 0, modo 3, origen_duelo 255, LP 8000; identity bytes and stars; stats and
// level/attribute for every card it uses; MarcoCarta loaded.
//
// Invalid states stay expressible: every field is the raw value the game would hold
// (a raw `entrada`, bit 15 without object, robadas 41, hand code 200, negative bonus).
//
// Extend it by adding a field here, to escribir, leer and diferencias, and to the
// description and dump of tessarn-duelo (mods/herramienta/tessarn_duelo.cpp).
//
// A running duel: load the game stand-in (JuegoPrueba, pruebas/comun/juego.h), write
// the duel into it and call paso(); a test executable that links
// tessarn_juego_traduccion in place of the empty tables runs the step in the
// translated overlay module `duelo` beside the named hooks of tools/ganchos.json.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mods/duelo.h"
#include "pruebas/comun/maquina.h"

// Display objects of the duel come from a pool no record of the game uses: object k
// at DUELO_SINTETICO_OBJETOS + DUELO_SINTETICO_OBJETO_TAMANO * k (k = 0..29). The
// default and colocar() give slot s the object k = s.
constexpr uint32_t DUELO_SINTETICO_OBJETOS = 0x80120000u;
constexpr uint32_t DUELO_SINTETICO_OBJETO_TAMANO = 0x80;
constexpr uint32_t DUELO_SINTETICO_COLOR = 0x808080u;  // normal brightness

struct CasillaSintetica {
    uint32_t objeto = 0, entrada = 0;
    uint16_t carta = 0, atk = 0, def = 0;
    int16_t bono = 0, bono2 = 0;
    uint16_t banderas = 0;
};
struct EntradaSintetica {
    uint16_t carta = 0;
    uint8_t indice = 0, marca = 0, origen = 0, cambiada = 0;
};
struct JugadorSintetico {
    uint16_t lp = 0;
    uint8_t robadas = 0;
    uint8_t mano[MANO_POSICIONES] = {};
};
struct ObjetoSintetico {  // a pool object: the fields the engine touches
    uint32_t color = 0;
    uint8_t casilla = 0, entrada = 0;
    int16_t x = 0, y = 0;  // screen position of the card picture
};
struct CartaSintetica {  // per-card tables of one card
    uint32_t estadistica = 0;
    uint8_t nivel_atributo = 0;
};

// Save-data story flags the fixture carries: flags 0..DUELO_SINTETICO_HISTORIA-1.
constexpr int DUELO_SINTETICO_HISTORIA = 512;

struct DueloSintetico {
    CasillaSintetica casillas[DUELO_CANTIDAD_CASILLAS];
    EntradaSintetica mazo[DUELO_CANTIDAD_ENTRADAS];
    JugadorSintetico jugadores[2];
    uint8_t lados[2][LADO_CAMPOS] = {};
    uint8_t tabla_mano[2][MANO_POSICIONES] = {};
    uint32_t globales[GLOBAL_CANTIDAD] = {};  // raw, at each global's width
    ObjetoSintetico objetos[DUELO_CANTIDAD_CASILLAS];
    uint16_t partida_mazo[PARTIDA_CARTAS_MAZO] = {};
    uint8_t identidad[IDENTIDAD_BYTES] = {};
    uint8_t historia[DUELO_SINTETICO_HISTORIA / 8] = {};
    uint32_t estrellas = 0;
    uint8_t poseidas[CARTAS_JUEGO + 1] = {};  // by card 1..722
    uint8_t marcos[CARTAS_JUEGO] = {};        // card c at [c - 1]
    std::map<int, CartaSintetica> cartas;     // written where memx_direccion_tabla says
    uint32_t atacante = 0, atacado = 0;       // display objects of the current combat

    // The default duel (see above); vacio() gives all records zero.
    DueloSintetico();
    struct Vacio {};
    explicit DueloSintetico(Vacio) {}
    static DueloSintetico vacio() { return DueloSintetico(Vacio{}); }

    // ---- Changes the way the game makes them ----
    enum Postura { BOCA_ARRIBA_ATAQUE, BOCA_ABAJO, DEFENSA };
    // Card c from entry e into slot s: pool object s, `entrada`, ATK/DEF from the stats.
    void colocar(int s, int carta, int e, Postura p = BOCA_ARRIBA_ATAQUE);
    void vaciar(int s);
    void fase(uint32_t palabra) { global(GLOBAL_FASE, palabra); }
    void turno(int lado) { global(GLOBAL_TURNO, (uint32_t)lado); }
    void lp(int lado, uint16_t v) { jugadores[lado].lp = v; }
    void robadas(int lado, uint8_t n) { jugadores[lado].robadas = n; }
    void global(GlobalJuego g, uint32_t v) { globales[g] = v; }
    bool global(const char *nombre, uint32_t v);  // false for an unknown name
    void ataque(uint32_t objeto_atacante, uint32_t objeto_atacado) { atacante = objeto_atacante, atacado = objeto_atacado; }
    static uint32_t objeto(int k) { return DUELO_SINTETICO_OBJETOS + DUELO_SINTETICO_OBJETO_TAMANO * (uint32_t)k; }
    // A card's stats word and level/attribute byte (kept for every card used).
    void carta(int c, const EstadisticaCarta &e, uint8_t nivel_atributo);

    // ---- Guest RAM ----
    void escribir(CpuContexto *ctx) const;
    void escribir(MaquinaPrueba &m) const { escribir(&m.ctx); }
    // Reads every record back; `cartas` for every card named in a slot, an entry or the
    // save deck.
    static DueloSintetico leer(CpuContexto *ctx);
    static DueloSintetico leer(MaquinaPrueba &m) { return leer(&m.ctx); }
    // Runs the game's duel-step routine once through rt_jalr, so the runtime counts the
    // module and function calls (translated when the stand-in's translation is linked
    // in and matches RAM, interpreted otherwise). Needs the stand-in's image in RAM.
    static void paso(CpuContexto *ctx);
    static void paso(MaquinaPrueba &m) { paso(&m.ctx); }
};

// Empty when equal; otherwise one line per differing field ("casillas[3].bono: 5 != -2").
std::string diferencias(const DueloSintetico &a, const DueloSintetico &b);
inline bool operator==(const DueloSintetico &a, const DueloSintetico &b) { return diferencias(a, b).empty(); }

// ---- The results screen of a duel ----
// What the game holds while it shows a duel's results: `fase` 0x800D (bit 14 added
// once it took the confirm), the winner, the duel's origin and opponent, the rating
// record (placed at DUELO_SINTETICO_CALIFICACION, clear of the object pool; null
// pointer with con_calificacion false), the single prize card, the several-cards list,
// the disc's code words. Written after the duel, since the list lies over slots 11..16.
constexpr uint32_t DUELO_SINTETICO_CALIFICACION = 0x80121000u;

struct ResultadosSinteticos {
    uint32_t fase = FASE_RESULTADOS | FASE_ESPERA;
    uint8_t ganador = 0, origen = ORIGEN_DUELO_LIBRE, rival = 7;
    bool con_calificacion = true;
    uint32_t puntaje = 3;
    uint8_t rango = 2, tec = 0, estrellas = 3;
    uint16_t premio = 0;
    std::vector<uint16_t> premios;  // at JUEGO_PREMIOS, as many as given
    uint32_t codigo_disco = 0, cartas_por_duelo = 0;

    void escribir(CpuContexto *ctx) const;
    void escribir(MaquinaPrueba &m) const { escribir(&m.ctx); }
};
