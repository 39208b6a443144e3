// The bench's hand set-up pieces: the frames per button of a hand sequence, its button
// letters, the hand-position card list, the scene's attack and the scene items written
// into the duel. Every text here comes from the settings, so the parsers bound every
// number and every write stays inside its side's 40 deck entries.
#include <cstdlib>
#include <cstring>

#include "herramientas/banco.h"
#include "herramientas/mods_herramientas.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "nucleo/bus.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"

static CpuContexto *cpu(void) { return mods_contexto; }

static const uint32_t RUTINA_REFRESCO = 0x80018080u;
static const uint32_t MAGIA_TOMA_CONTROL = 344;  // the disc's own take-control spell

int32_t banco_mano_paso(void) {
    int32_t paso = config_entero("BANCO_MANO_PASO", 60);
    if (paso > 0) return paso;
    // It divides the frame count: a step of 0 or less would crash or never advance.
    banco_informe("MANO: BANCO_MANO_PASO %d no vale; se usa 60", paso);
    return 60;
}

uint16_t banco_boton_mano(char c) {
    switch (c) {
    case 'C': return BOTON_CIRCULO;
    case 'D': return BOTON_ABAJO;
    case 'L': return BOTON_IZQUIERDA;
    case 'Q': return BOTON_CUADRADO;
    case 'R': return BOTON_DERECHA;
    case 'S': return BOTON_START;
    case 'T': return BOTON_TRIANGULO;
    case 'U': return BOTON_ARRIBA;
    case 'V': return BOTON_L2;
    case 'W': return BOTON_R2;
    case 'X': return BOTON_CRUZ;
    default: return 0;
    }
}

uint16_t banco_boton_de_paso(const char *secuencia, int32_t cuadro, int32_t paso) {
    if (!secuencia || paso <= 0 || cuadro < 0) return 0;
    int32_t i = cuadro / paso;
    if (i >= (int32_t)strlen(secuencia) || cuadro % paso >= 4) return 0;
    return banco_boton_mano(secuencia[i]);
}

// A decimal number of at most 9 digits at *p (an optional '-'); false when none.
static bool numero(const char *&p, int32_t &v) {
    const char *q = p;
    bool menos = *q == '-';
    if (menos) q++;
    if (*q < '0' || *q > '9') return false;
    int64_t n = 0;
    int digitos = 0;
    for (; *q >= '0' && *q <= '9'; q++)
        if (++digitos <= 9) n = n * 10 + (*q - '0');
    v = (int32_t)(menos ? -n : n);
    p = q;
    return true;
}

int banco_mano_cartas(const char *texto, uint32_t cartas[5]) {
    for (int i = 0; i < 5; i++) cartas[i] = 0;
    if (!texto) return 0;
    const char *p = texto;
    int i = 0;
    while (*p && i < 5) {
        int32_t v = 0;
        while (*p == ' ') p++;
        if (numero(p, v) && v >= 1 && v <= CARTAS_JUEGO) cartas[i] = (uint32_t)v;
        while (*p && *p != ',') p++;
        if (*p == ',') p++;
        i++;
    }
    return i;
}

bool banco_escena_ataque(const char *texto, int *a, int *b) {
    *a = *b = -1;
    if (!texto || !*texto) return false;
    const char *p = texto;
    int32_t x = 0, y = -1;
    if (!numero(p, x) || x < 0 || x > 29) return false;
    if (*p == '>') {
        p++;
        if (!numero(p, y) || y < 0 || y > 29) return false;
    } else if (*p)
        return false;
    *a = x, *b = y;
    return true;
}

// The copy number of a card among the saved deck's first e + 1 cards.
static int32_t copia_en_mazo(uint32_t carta, int e) {
    int32_t copia = 0;
    for (int i = 0; i <= e && i < PARTIDA_CARTAS_MAZO; i++) copia += duelo_partida_mazo(cpu(), i) == carta;
    return copia;
}

struct EscenaEstado {
    uint32_t carta_g;
    int entrada_g;  // -1: no "g" item yet
};

// One item; false ends the scene (no '=' or a slot above 29).
static bool item_escena(const char *&p, EscenaEstado &g) {
    CpuContexto *ctx = cpu();
    char letra = *p++;
    int32_t s = 0;
    if (!numero(p, s) || s < 0 || s > 29 || *p != '=') return false;
    p++;
    char valor[40];
    int n = 0;
    while (*p && *p != ',') {
        if (n < 39) valor[n++] = *p;
        p++;
    }
    valor[n] = 0;
    const char *q = valor;
    int32_t v = 0;
    if (!numero(q, v)) v = 0;
    uint32_t carta = v >= 1 && v <= CARTAS_JUEGO ? (uint32_t)v : 0;
    const char *nombre = banco_nombre_carta(carta);
    switch (letra) {
    case 'p':
    case 'r':
    case 'd':
        if (carta) banco_poner_carta(s, carta, letra == 'd');
        break;
    case 'm':
    case 'u':
        if (carta) {
            banco_poner_carta(s, carta, 0);
            duelo_fijar_casilla(ctx, s, CASILLA_BANDERAS, (banco_banderas(s) & ~0x0400u) | 0x9000u);
            uint32_t objeto = (uint32_t)duelo_casilla(ctx, s, CASILLA_OBJETO);
            if (objeto) banco_llamar_juego(RUTINA_REFRESCO, objeto, 0);
        }
        break;
    case 't':
        if (carta) {
            duelo_fijar_casilla(ctx, s, CASILLA_CARTA, carta);
            duelo_fijar_casilla(ctx, s, CASILLA_BANDERAS, 0x9000u);
        }
        break;
    case 'g': {
        if (!carta) break;
        int e = duelo_robadas(ctx, 0);
        // Past 40 drawn the entry is the machine's and the saved deck's card count follows.
        if (e >= PARTIDA_CARTAS_MAZO) {
            banco_informe("ESCENA: %c%d: la entrada %d sale de las 40 del mazo; no se escribe", letra, s, e);
            return true;
        }
        duelo_fijar_entrada(ctx, e, ENTRADA_CARTA, carta);
        duelo_fijar_entrada(ctx, e, ENTRADA_ORIGEN, (uint32_t)e);
        duelo_fijar_partida_mazo(ctx, e, carta);
        duelo_fijar_robadas(ctx, 0, e + 1);
        g.carta_g = carta, g.entrada_g = e;
        break;
    }
    case 'o': {
        if (g.entrada_g < 0) {
            banco_informe("ESCENA: orbe %s sin una carta g antes", valor);
            return true;
        }
        int32_t copia = copia_en_mazo(g.carta_g, g.entrada_g);
        int bien = oraculo_dar_efecto((int32_t)g.carta_g, copia, valor);
        banco_informe("ESCENA: orbe %s en %s, copia %d (casilla %d del mazo guardado): %s", valor,
                      banco_nombre_carta(g.carta_g), copia, g.entrada_g, bien ? "puesto" : "NO SE PUDO");
        nombre = valor;
        break;
    }
    case 'y': {
        int e = duelo_indice_entrada(ctx, s);
        uint32_t c = (uint32_t)duelo_casilla(ctx, s, CASILLA_CARTA);
        if (e < 0 || e >= ENTRADAS_POR_LADO || !c) {
            banco_informe("ESCENA: la casilla %d no tiene una carta tuya (entrada %d)", s, e);
        } else {
            duelo_fijar_entrada(ctx, e, ENTRADA_ORIGEN, (uint32_t)e);
            duelo_fijar_partida_mazo(ctx, e, c);
            int32_t copia = copia_en_mazo(c, e);
            int bien = oraculo_dar_efecto((int32_t)c, copia, valor);
            banco_informe("ESCENA: orbe %s en %s de la casilla %d, copia %d (casilla %d del mazo guardado): %s", valor,
                          banco_nombre_carta(c), s, copia, e, bien ? "puesto" : "NO SE PUDO");
        }
        nombre = valor;
        break;
    }
    case 'v':
        if (s <= 1) banco_fijar_lp(s, v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v);
        nombre = valor;
        break;
    case 'h': {
        int e = ENTRADAS_POR_LADO + duelo_robadas(ctx, 1);
        uint32_t magia = banco_magia_mod("fendrix");
        if (!magia) magia = MAGIA_TOMA_CONTROL;
        // Past the machine's 40 entries lies the campaign script.
        if (e >= DUELO_CANTIDAD_ENTRADAS) {
            banco_informe("ESCENA: %c%d: la entrada %d sale de las 40 del mazo; no se escribe", letra, s, e);
            return true;
        }
        duelo_fijar_entrada(ctx, e, ENTRADA_CARTA, magia);
        banco_informe("ESCENA: la próxima de la máquina (entrada %d) = Fendrix (%d)", e, (int)magia);
        nombre = banco_nombre_carta(magia);
        break;
    }
    case 'f': {
        oraculo_poner_efecto_casilla(s, valor);
        const char *efecto = oraculo_nombre_efecto(valor);
        nombre = efecto && *efecto ? efecto : valor;
        break;
    }
    default: nombre = valor; break;
    }
    banco_informe("ESCENA: %c%d = %s", letra, s, nombre);
    return true;
}

int banco_aplicar_escena(const char *texto) {
    EscenaEstado g{0, -1};
    int aplicados = 0;
    const char *p = texto ? texto : "";
    while (*p) {
        while (*p == ' ') p++;
        if (!*p || !item_escena(p, g)) break;
        aplicados++;
        if (*p == ',') p++;
    }
    return aplicados;
}
