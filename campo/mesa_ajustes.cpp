// The numbers a mod author tunes for the desk and the booth: 29 table-layout values,
// the opponent portrait's height and size and their per-seat overrides, read once at
// start-up from reglas.campoHd and changed later by the model tool's setters.
#include <cstdio>
#include <cstring>

#include "campo/campo_estado.h"
#include "mods/imagenes.h"
#include "mods/modjson.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

// Fills the tuning fields of the shared campo state, keeping the values that arrive through JSON,
// config or setters within fixed limits. Start-up lays down defaults first and then overlays the
// mod's block, because the table reader leaves absent keys as they are. version_mesa rises when
// the table is read, which tells drawing code such as the scoreboard to lay itself out again. Seat
// overrides carry flags saying which of their numbers apply.
static const char ETIQUETA[] = "mods";

struct ClaveMesaDef {
    const char *nombre, *largo;  // the short key wins over the "mesa" form
    int32_t defecto, minimo, maximo;
};
// The row number is also the index into campo.mesa and the value of the MESA_ key, so rows must
// stay in key order. Each row gives default, minimum and maximum.
static const ClaveMesaDef CLAVES[MESA_CLAVES] = {
    {"corrido", "mesaCorrido", -52, -120, 120}, {"ancho", "mesaAncho", 120, 0, 400},
    {"pantX", "mesaPantX", 152, -300, 300},     {"pantZ", "mesaPantZ", -217, -500, 0},
    {"pantW", "mesaPantW", 96, 20, 300},        {"pantH", "mesaPantH", 104, 20, 300},
    {"cemX", "mesaCemX", 182, -300, 300},       {"cemZ", "mesaCemZ", -339, -500, 0},
    {"cemTam", "mesaCemTam", 40, 10, 120},      {"cemNumX", "mesaCemNumX", 0, -120, 120},
    {"cemNumZ", "mesaCemNumZ", 0, -120, 120},   {"numTam", "mesaNumTam", 22, 6, 80},
    {"deckPal", "mesaDeckPal", 36, 16, 60},     {"deckTam", "mesaDeckTam", 52, 20, 80},
    {"arteX", "mesaArteX", 4, 0, 100},          {"arteY", "mesaArteY", 4, 0, 100},
    {"arteW", "mesaArteW", 42, 5, 100},         {"arteH", "mesaArteH", 38, 5, 100},
    {"nomX", "mesaNomX", 50, 0, 100},           {"nomY", "mesaNomY", 5, 0, 100},
    {"nomW", "mesaNomW", 46, 10, 100},          {"nomTam", "mesaNomTam", 15, 6, 60},
    {"atkX", "mesaAtkX", 50, 0, 100},           {"atkY", "mesaAtkY", 22, 0, 100},
    {"atkTam", "mesaAtkTam", 14, 6, 60},        {"efX", "mesaEfX", 4, 0, 100},
    {"efY", "mesaEfY", 46, 0, 100},             {"efW", "mesaEfW", 92, 10, 100},
    {"efTam", "mesaEfTam", 13, 6, 60},
};

// Takes 64 bits so that the limits apply before narrowing: 4294967301 against 0 to 400 gives 400,
// where a plain cast would give 5.
static int32_t limitar(int64_t v, int32_t minimo, int32_t maximo) {
    return (int32_t)(v < minimo ? minimo : v > maximo ? maximo : v);
}

const char *campo_clave_mesa(int32_t clave) { return clave >= 0 && clave < MESA_CLAVES ? CLAVES[clave].nombre : nullptr; }
int32_t campo_mesa(int32_t clave) { return clave >= 0 && clave < MESA_CLAVES ? campo.mesa[clave] : 0; }
uint32_t campo_version_mesa(void) { return campo.version_mesa; }

// A partial update: a missing key keeps its present value. The version rises even if no number
// changed, but not when the argument is null or not an object.
void campo_leer_mesa(const ValorJson *objeto) {
    if (!objeto || !json_es_tipo(objeto, JSON_OBJETO)) return;
    for (int i = 0; i < MESA_CLAVES; i++) {
        const ClaveMesaDef &c = CLAVES[i];
        const ValorJson *v = json_miembro(objeto, c.nombre);
        if (!v) v = json_miembro(objeto, c.largo);
        if (v) campo.mesa[i] = limitar(json_entero(v, campo.mesa[i]), c.minimo, c.maximo);
    }
    campo.version_mesa++;
}

// Replaces the seat's whole set of overrides. Clearing banderas first means an omitted value stops
// applying, though its old number stays stored. Height and offset without size give 1 | 4 = 5.
// Seat 0 is refused.
static void fijar_puesto(int32_t puesto, const int64_t *altura, const int64_t *tamano, const int64_t *desplaza) {
    if (puesto < 1 || puesto >= PUESTOS_RIVAL) return;
    PuestoRival &p = campo.puestos[puesto];
    p.banderas = 0;
    if (altura) p.altura = limitar(*altura, -80, 80), p.banderas |= 1;
    if (tamano) p.tamano = limitar(*tamano, 30, 300), p.banderas |= 2;
    if (desplaza) p.desplaza = limitar(*desplaza, -120, 120), p.banderas |= 4;
}

// Whether a value is present decides its flag; for an absent one the fallback number is never
// used.
void campo_fijar_puesto(int32_t puesto, const ValorJson *altura, const ValorJson *tamano, const ValorJson *desplaza) {
    int64_t a = json_entero(altura, -30), t = json_entero(tamano, 160), d = json_entero(desplaza, 0);
    fijar_puesto(puesto, altura ? &a : nullptr, tamano ? &t : nullptr, desplaza ? &d : nullptr);
}

// Points into the live state, so later changes show through it; read banderas before trusting a
// number.
const PuestoRival *campo_puesto(int32_t puesto) {
    return puesto >= 1 && puesto < PUESTOS_RIVAL ? &campo.puestos[puesto] : nullptr;
}

// These setters leave version_mesa alone, since they touch no table value.
void campo_fijar_rival_altura(int32_t v) { campo.rival_altura = limitar(v, -80, 80); }
void campo_fijar_rival_tamano(int32_t v) { campo.rival_tamano = limitar(v, 30, 300); }
void campo_fijar_tamano_modelos(int32_t v) { campo.tamano_modelos = limitar(v, 30, 300); }
int32_t campo_rival_altura(void) { return campo.rival_altura; }
int32_t campo_rival_tamano(void) { return campo.rival_tamano; }
// Zero means never set. The setter's minimum of 30 cannot produce it, so it can stand for the
// default of 100.
int32_t campo_tamano_modelos(void) { return campo.tamano_modelos ? campo.tamano_modelos : 100; }
int32_t campo_puesto_cargado(void) { return campo.puesto_cargado; }
bool campo_puesto_fijado(void) { return campo.puesto_fijado != 0; }

// The config key wins; the mod file's value is its default.
static int32_t entero_config_mod(const char *clave, const ValorJson *bloque, const char *miembro, int32_t defecto,
                                 int32_t minimo, int32_t maximo) {
    // The mod's number is first fitted to 32 bits to serve as the config default, and the real
    // limits come last so they bind both sources: a mod size of 500 with no config key ends as
    // 300.
    int64_t mod = json_entero(json_miembro(bloque, miembro), defecto);
    return limitar(config_entero(clave, limitar(mod, INT32_MIN, INT32_MAX)), minimo, maximo);
}

// The version rises here as well because a mod without a mesa object makes campo_leer_mesa return
// early, yet the defaults have just been rewritten.
void campo_iniciar_mesa(void) {
    campo.version_mesa++;
    for (int i = 0; i < MESA_CLAVES; i++) campo.mesa[i] = CLAVES[i].defecto;
    const ValorJson *bloque =
        mod_ajustes.documento ? json_ruta(json_raiz(mod_ajustes.documento), "reglas.campoHd") : nullptr;
    campo_leer_mesa(json_miembro(bloque, "mesa"));
    campo.rival_altura = entero_config_mod("CAMPO_RIVAL_ALTURA", bloque, "rivalAltura", -30, -80, 80);
    campo.rival_tamano = entero_config_mod("CAMPO_RIVAL_TAMANO", bloque, "rivalTamano", 160, 30, 300);
    const ValorJson *rivales = json_miembro(bloque, "rivales");
    if (!rivales) return;
    // Seats are keyed by decimal text, "1" upwards; the buffer has room for three digits. A seat
    // without an entry is left untouched.
    for (int n = 1; n < PUESTOS_RIVAL; n++) {
        char nombre[4];
        snprintf(nombre, sizeof nombre, "%d", n);
        const ValorJson *e = json_miembro(rivales, nombre);
        if (e) campo_fijar_puesto(n, json_miembro(e, "altura"), json_miembro(e, "tamano"), json_miembro(e, "desplaza"));
    }
}

// All three values are passed, so the seat gets flags 7 and none of the general settings show
// through. The seat is checked here too, before any portrait is loaded for it.
void campo_ver_puesto(int32_t puesto, int32_t altura, int32_t tamano, int32_t desplaza) {
    if (puesto < 1 || puesto >= PUESTOS_RIVAL) return;
    int64_t a = altura, t = tamano, d = desplaza;
    fijar_puesto(puesto, &a, &t, &d);
    campo_cargar_retratos(puesto, true);  // the tool may have just written the images
    campo.puesto_fijado = 1;
    REG(2, "campo: la herramienta pide ver el puesto %d en el cubículo · caras del pack %s", puesto,
        campo.retrato[0] ? "sí" : "no");
}
