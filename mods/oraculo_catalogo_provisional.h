// The Oracle's catalogue and slot attachments as the scenario bench asks for them,
// before the Oracle itself is built: a catalogue of {key, display text, value, cap}
// that tests (or ORACULO_PRUEBA_CATALOGO) set, and at most 3 attachments per slot
// 0..29, published through the stand-in's slot lists (mods/oraculo_provisional.h), so
// the card-effect engine sees them. Goes away with the Oracle's own registry.
#pragma once
#include <cstdint>

constexpr uint32_t ORACULO_ADJUNTOS_CASILLA = 3;
constexpr uint32_t ORACULO_CATALOGO_PROVISIONAL_MAX = 64;

struct EfectoCatalogoProvisional {
    char clave[32];
    char texto[96];
    int32_t valor;
    uint32_t tope;
};

// 1 when attached; 0 for an id that names no effect, a full slot or a slot above 29.
int oraculo_poner_efecto_casilla(int32_t s, const char *id);
// The effect's value (0 for an unknown id) and its cap.
int32_t oraculo_parametros_efecto(const char *id, uint32_t *tope);
// The effect's display text, "" for an unknown id.
const char *oraculo_nombre_efecto(const char *id);
void oraculo_limpiar_casillas(void);
int oraculo_anuncio_pendiente(void);

// ---- What tests set ----
void oraculo_provisional_catalogo(const EfectoCatalogoProvisional *lista, uint32_t n);
void oraculo_provisional_anuncio(int pendiente);
