// Stand-ins for the wait view's pieces that the spectator view draws with, until the
// wait view's own layout and duel log are built: LP plates draw nothing, no
// big art is known, and the duel log is a bare ring of lines with the names set.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "hd/medios.h"
#include "plataforma/plataforma.h"
#include "red/pantallas/pantallas.h"

namespace {

struct RegistroApoyo {
    LineaRegistro lineas[REGISTRO_LINEAS];
    uint32_t cantidad, tic;
    int32_t ultima_carta;
    char nombres[2][40];
};
RegistroApoyo reg;

}  // namespace

void espera_texto_centrado(IdImagenHd l, float x, float y, float tamano, uint32_t color, const char *texto) {
    texto_dibujar(l, x - texto_ancho(tamano, texto) / 2, y, tamano, color, 255, texto);
}
void espera_placa_lp(IdImagenHd, int32_t, float) {}
const uint8_t *espera_arte_grande(int32_t, int32_t *, int32_t *) { return nullptr; }
void espera_panel_eleccion(IdImagenHd) {}

void espera_registro_agregar(uint32_t tipo, int32_t carta, const char *formato, ...) {
    LineaRegistro &l = reg.lineas[reg.cantidad % REGISTRO_LINEAS];
    va_list a;
    va_start(a, formato);
    vsnprintf(l.texto, sizeof l.texto, formato, a);
    va_end(a);
    l.tipo = tipo;
    l.tic = reg.tic;
    reg.cantidad++;
    if (carta > 0) reg.ultima_carta = carta;
}

const char *espera_nombre_lado(int32_t lado) {
    static char jugador[2][24];
    lado &= 1;
    if (reg.nombres[lado][0]) return reg.nombres[lado];
    snprintf(jugador[lado], sizeof jugador[lado], plataforma_idioma_ingles() ? "Player %d" : "Jugador %d", lado + 1);
    return jugador[lado];
}

void espera_registro_nombres(const char *nombre1, const char *nombre2) {
    reg = RegistroApoyo{};
    snprintf(reg.nombres[0], sizeof reg.nombres[0], "%s", nombre1 ? nombre1 : "");
    snprintf(reg.nombres[1], sizeof reg.nombres[1], "%s", nombre2 ? nombre2 : "");
}

const LineaRegistro *espera_registro_linea(uint32_t n) {
    return n < reg.cantidad && reg.cantidad - n <= REGISTRO_LINEAS ? &reg.lineas[n % REGISTRO_LINEAS] : nullptr;
}
uint32_t espera_registro_cantidad(void) { return reg.cantidad; }
int32_t espera_registro_ultima_carta(void) { return reg.ultima_carta; }
uint32_t espera_registro_tic(void) { return reg.tic; }
// The log's clock: tests move it to watch a line slide in.
void espera_registro_tic_poner(uint32_t tic) { reg.tic = tic; }
