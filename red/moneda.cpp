// The coin toss of online duels: the first player comes from the room, so both
// machines (and the spectators) agree without either choosing it.
#include <cstdio>

#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"
#include "red/mods_red.h"
#include "red/red.h"

// Applies the first player of an online duel to the game's memory and tells the user who starts.
// The "duelo.bucle" hook reads the room value, takes the side from one bit of it, writes the turn
// byte and patches three words of the duel's introduction to match. A forced side, from the test
// setting or moneda_forzar, is used only while there is no room value. The forced side, the last
// room value handled and the last phase seen are kept between calls; moneda_reiniciar forgets all
// three.
static const char ETIQUETA[] = "mods";

namespace {

constexpr uint32_t TURNO = 0x8009B1D5, FASE = 0x8009B23A, CAMARA = 0x800F284A, MODO = 0x8009B26C;
constexpr uint32_t LP1 = 0x800EA004, LP2 = 0x800EA024;

// arriba is the upper half a word must have to be recognised. base is the word for side 0; side 1
// adds 0x800 to it, so the first entry goes from 0x240216C0 to 0x24021EC0.
struct PalabraIntro {
    uint32_t direccion;
    uint16_t arriba;
    uint32_t base;
};
constexpr PalabraIntro INTRO[3] = {
    {0x80018654, 0x2402, 0x240216C0},
    {0x800186EC, 0x2842, 0x28420401},
    {0x80018708, 0x2402, 0x24020400},
};

int32_t forzado = -1;
uint32_t ultima_sala;
uint32_t fase_previa;

uint8_t *ram_de(CpuContexto *ctx, uint32_t d) { return ctx->ram + (d & 0x1FFFFF); }

uint32_t leer_palabra(CpuContexto *ctx, uint32_t d) {
    if (bus_es_ram(d)) {
        const uint8_t *p = ram_de(ctx, d);
        return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
    }
    return bus_leer32(ctx, d);
}

void poner_palabra(CpuContexto *ctx, uint32_t d, uint32_t v) {
    if (bus_es_ram(d)) {
        uint8_t *p = ram_de(ctx, d);
        for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
    } else bus_escribir32(ctx, d, v);
}

}  // namespace

void moneda_escribir_intro(CpuContexto *ctx, uint32_t lado, int informar) {
    if (!ctx) return;
    // The first pass only checks, so either all three words are handled or none. Just the upper
    // half is compared, because the lower half may already hold the value for either side.
    for (const auto &p : INTRO) {
        uint32_t w = leer_palabra(ctx, p.direccion);
        if (w >> 16 != p.arriba) {
            if (informar)
                REG(1, "moneda: la presentación del duelo no es la que conozco (%08X en %08X): termina del lado del 1P", w,
                    p.direccion);
            return;
        }
    }
    for (const auto &p : INTRO) {
        uint32_t quiero = p.base + (lado << 11);
        // On repeated calls with the same side this costs only reads; a word is written and its
        // range invalidated only when it differs.
        if (leer_palabra(ctx, p.direccion) == quiero) continue;
        poner_palabra(ctx, p.direccion, quiero);
        rt_invalidar_rango(p.direccion, 4);
    }
}

void moneda_forzar(int valor) { forzado = valor == 1 ? 1 : 0; }

void moneda_reiniciar(void) {
    forzado = -1;
    ultima_sala = 0;
    fase_previa = 0;
}

uint32_t moneda_gancho_bucle(CpuContexto *ctx) {
    if (!ctx) return 0;
    uint32_t v = red_valor_sala();
    if (!v) {
        if (forzado < 0) {
            // Puts the introduction back to side 0, so a patch from an earlier duel does not stay.
            moneda_escribir_intro(ctx, 0, 0);
            return 0;
        }
        *ram_de(ctx, TURNO) = (uint8_t)forzado;
        moneda_escribir_intro(ctx, (uint32_t)forzado, 1);
        REG(2, "moneda (prueba): empieza el jugador %d", forzado + 1);
        return 0;
    }
    // A value already handled is skipped, so the turn byte is not rewritten while the duel goes
    // on.
    if (v == ultima_sala) return 0;
    ultima_sala = v;
    // Bit 11 decides: 0x0800 gives side 1 (2P starts), 0x07FF gives side 0.
    uint32_t lado = (v >> 11) & 1;
    *ram_de(ctx, TURNO) = (uint8_t)lado;
    moneda_escribir_intro(ctx, lado, 1);
    bool en = plataforma_idioma_ingles();
    uint32_t rol = red_rol();
    const char *aviso;
    if (rol == 3)
        aviso = lado ? (en ? "Coin toss: 2P goes first." : "Moneda al aire: empieza 2P.")
                     : (en ? "Coin toss: 1P goes first." : "Moneda al aire: empieza 1P.");
    else if (lado == rol - 1)
        aviso = en ? "Coin toss: you go first!" : "Moneda al aire: ¡empiezas tú!";
    else aviso = en ? "Coin toss: your opponent goes first." : "Moneda al aire: empieza tu rival.";
    plataforma_aviso(aviso, 4500);
    REG(2, "moneda: empieza el jugador %d", (int)lado + 1);
    return 0;
}

void moneda_iniciar(void) {
    int prueba = config_entero("MONEDA_PRUEBA", 0);
    forzado = prueba == 1 ? 0 : prueba == 2 ? 1 : -1;
    ultima_sala = 0;
    gancho_registrar("duelo.bucle", moneda_gancho_bucle, nullptr);
}

void moneda_cuadro(void) {
    CpuContexto *ctx = mods_contexto;
    if (forzado < 0 || !ctx) return;
    uint32_t fase = *ram_de(ctx, FASE);
    auto lp = [&](uint32_t d) { return (int16_t)(ram_de(ctx, d)[0] | ram_de(ctx, d)[1] << 8); };
    if (fase == 1 && fase_previa != 1)
        REG(1, "moneda (prueba): empieza la presentación (LP %d / %d, cámara %d, pantalla %d)", lp(LP1), lp(LP2),
            lp(CAMARA), (int)(*ram_de(ctx, MODO) & 63));
    else if (fase != 1 && fase_previa == 1)
        REG(1, "moneda (prueba): terminó la presentación con la cámara en %d (turno del jugador %d)", lp(CAMARA),
            (int)*ram_de(ctx, TURNO) + 1);
    fase_previa = fase;
}
