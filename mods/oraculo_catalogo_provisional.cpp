// The Oracle's catalogue and slot attachments until the Oracle is built.
#include "mods/oraculo_catalogo_provisional.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/oraculo_provisional.h"
#include "plataforma/config.h"

// Keeps a small catalogue of keyed effects and up to three attachments per slot in static arrays.
// Each lookup goes through buscar, which first makes sure the configured catalogue has been read;
// attaching copies the entry's key, value and cap into the slot's row. Each attach or clear then
// hands that slot's row and count on through publicar, so the arrays must be updated before it is
// called.
static EfectoCatalogoProvisional catalogo[ORACULO_CATALOGO_PROVISIONAL_MAX];
static uint32_t cantidad;
static bool leido;  // ORACULO_PRUEBA_CATALOGO looked at
static EfectoOraculo adjuntos[30][ORACULO_ADJUNTOS_CASILLA];
static uint32_t adjuntos_cantidad[30];
static int anuncio;

// ORACULO_PRUEBA_CATALOGO: "clave=valor[:tope],..." for runs of the engine, where no
// test can call the setter; the display text is the key.
static void leer_configuracion(void) {
    // Set before the setting is looked at, so an absent or empty one is not asked for again on
    // later lookups.
    if (leido) return;
    leido = true;
    const char *t = config_texto("ORACULO_PRUEBA_CATALOGO");
    if (!t) return;
    while (*t && cantidad < ORACULO_CATALOGO_PROVISIONAL_MAX) {
        size_t n = strcspn(t, ",");
        char pieza[128];
        // A longer piece is cut to 127 characters here, but the step below still moves by its full
        // length n, so the next piece starts in the right place.
        snprintf(pieza, sizeof pieza, "%.*s", (int)(n < sizeof pieza ? n : sizeof pieza - 1), t);
        t += n + (t[n] == ',');
        char *igual = strchr(pieza, '=');
        EfectoCatalogoProvisional &e = catalogo[cantidad];
        e = EfectoCatalogoProvisional{};
        // "a=500:2,b" gives a the value 500 and cap 2, while b, with no '=', keeps value 0 and cap
        // 0.
        if (igual) {
            *igual = 0;
            char *fin = nullptr;
            e.valor = (int32_t)strtol(igual + 1, &fin, 10);
            if (fin && *fin == ':') e.tope = (uint32_t)strtoul(fin + 1, nullptr, 10);
        }
        // A piece with an empty key does not raise cantidad, so the next piece reuses this entry.
        if (!*pieza) continue;
        snprintf(e.clave, sizeof e.clave, "%.31s", pieza);
        snprintf(e.texto, sizeof e.texto, "%.95s", pieza);
        cantidad++;
    }
}

static const EfectoCatalogoProvisional *buscar(const char *id) {
    leer_configuracion();
    if (!id || !*id) return nullptr;
    // With a repeated key the first entry wins.
    for (uint32_t k = 0; k < cantidad; k++)
        if (!strcmp(catalogo[k].clave, id)) return &catalogo[k];
    return nullptr;
}

static void publicar(int32_t s) {
    oraculo_provisional_casilla(s, adjuntos[s], adjuntos_cantidad[s], adjuntos_cantidad[s] != 0);
}

int oraculo_poner_efecto_casilla(int32_t s, const char *id) {
    const EfectoCatalogoProvisional *e = buscar(id);
    if (!e || s < 0 || s >= 30 || adjuntos_cantidad[s] >= ORACULO_ADJUNTOS_CASILLA) return 0;
    EfectoOraculo &a = adjuntos[s][adjuntos_cantidad[s]++];
    a = EfectoOraculo{};
    snprintf(a.plantilla, sizeof a.plantilla, "%s", e->clave);
    a.valor = e->valor;
    a.tope = (int32_t)e->tope;
    publicar(s);
    oraculo_provisional_activo(1);  // attachments are Oracle effects in force this duel
    return 1;
}

int32_t oraculo_parametros_efecto(const char *id, uint32_t *tope) {
    const EfectoCatalogoProvisional *e = buscar(id);
    if (tope) *tope = e ? e->tope : 0;
    return e ? e->valor : 0;
}

const char *oraculo_nombre_efecto(const char *id) {
    const EfectoCatalogoProvisional *e = buscar(id);
    return e ? e->texto : "";
}

void oraculo_limpiar_casillas(void) {
    for (int32_t s = 0; s < 30; s++)
        if (adjuntos_cantidad[s]) {
            // Zeroed before publishing, so the slot goes out with count 0 and its flag off; slots
            // already empty are not published again.
            adjuntos_cantidad[s] = 0;
            publicar(s);
        }
}

int oraculo_anuncio_pendiente(void) { return anuncio; }

void oraculo_provisional_catalogo(const EfectoCatalogoProvisional *lista, uint32_t n) {
    leido = true;  // what a test sets replaces the setting
    if (n > ORACULO_CATALOGO_PROVISIONAL_MAX) n = ORACULO_CATALOGO_PROVISIONAL_MAX;
    if (n) memcpy(catalogo, lista, n * sizeof *lista);
    cantidad = n;
    memset(adjuntos_cantidad, 0, sizeof adjuntos_cantidad);
}

void oraculo_provisional_anuncio(int pendiente) { anuncio = pendiente; }
