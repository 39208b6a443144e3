// Card count and extra cards: the count is set before the game boots; once the
// console core has moved the per-card tables into extended memory, the extra cards
// of the mod file are written into them and their names and descriptions go into the
// custom-text store.
#include <cerrno>
#include <cstdlib>

#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/funciones.h"
#include "mods/mods.h"
#include "mods/reglas_cartas.h"
#include "nucleo/bus.h"
#include "nucleo/memx.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

static const char ETIQUETA[] = "mods";

// A null pointer here is tolerated: cartas_texto_propio then counts zero bytes and stores no text.
uint32_t (*cartas_convertir_texto)(const char *, uint8_t *, int32_t) = letras_utf8_a_texto_juego;

// An after-move hook put there before ours (an engine's own stand-in) still runs.
static void (*gancho_anterior)(CpuContexto *);

static const ValorJson *raiz_mod(void) { return mod_ajustes.documento ? json_raiz(mod_ajustes.documento) : nullptr; }

// The mod file gives the starting values and the configuration goes over them. CARTAS_TOTAL
// replaces the mod's total, while CARTAS_REUBICAR can switch relocation on but not off.
void cartas_iniciar(void) {
    const ValorJson *raiz = raiz_mod();
    int64_t total = json_entero(json_ruta(raiz, "cartas.total"), CARTAS_JUEGO);
    bool reubicar = json_bool(json_ruta(raiz, "cartas.reubicar"), 0) != 0;
    const char *texto = config_texto("CARTAS_TOTAL");
    if (texto && *texto) {
        char *fin = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so a stale error would
        // make a good number be thrown away. The test below also wants the whole text consumed:
        // "800x" stops at the x and is ignored.
        errno = 0;
        long long n = strtoll(texto, &fin, 10);
        if (!errno && fin != texto && !*fin) total = n;  // not a number: the mod's total stays
    }
    if (config_bool("CARTAS_REUBICAR", 0)) reubicar = true;
    if (total < CARTAS_JUEGO) {
        mods_aviso("tessarn-mod.json: cartas.total = %lld, el juego trae %d (se usa %d)", (long long)total,
                   CARTAS_JUEGO, CARTAS_JUEGO);
        total = CARTAS_JUEGO;
    }
    // Without this cap the cast to int32_t below could turn a huge total into a negative or
    // unrelated one.
    if (total > 0x7FFFFFFF) total = 0x7FFFFFFF;  // memx logs its own limit of 999
    // On a second call the hook is already cartas_extra_aplicar; saving it as the previous one
    // would make that function call itself without end.
    if (memx_gancho_tras_mover != cartas_extra_aplicar) gancho_anterior = memx_gancho_tras_mover;
    memx_gancho_tras_mover = cartas_extra_aplicar;
    memx_fijar_total_cartas((int32_t)total, reubicar ? 1 : 0);
}

static int64_t numero(const ValorJson *item, const char *clave, int64_t defecto) {
    return json_entero(json_miembro(item, clave), defecto);
}

void cartas_texto_propio(CpuContexto *, uint32_t id, const char *texto, int32_t carta, const char *que) {
    if (!texto || !*texto) return;
    if (carta > CARTAS_ULTIMA_CON_TEXTO) {
        mods_aviso("tessarn-mod.json: la %s de la carta %d no se pone (su id de texto 0x%04X choca con textos del "
                   "juego; libres hasta la carta %d)",
                   que, carta, id, CARTAS_ULTIMA_CON_TEXTO);
        return;
    }
    uint8_t bytes[CARTAS_TEXTO_MAXIMO];
    uint32_t n = cartas_convertir_texto ? cartas_convertir_texto(texto, bytes, sizeof bytes) : 0;
    // The converter's answer is not taken as a bound: the clamp keeps memx_guardar_texto from
    // being given more bytes than the buffer holds.
    if (n > sizeof bytes) n = sizeof bytes;
    if (!n) return;
    if (memx_guardar_texto(id, bytes, n) != 0) mods_aviso("tessarn-mod.json: sin lugar para la %s de la carta %d", que, carta);
}

// For each valid item, fields come from the item first, then from the card named in "copia", then
// from zero. The earlier hook runs before the writes, so the values written here are the last
// ones.
void cartas_extra_aplicar(CpuContexto *ctx) {
    if (gancho_anterior) gancho_anterior(ctx);
    int total = memx_cartas_activas();
    const ValorJson *extra = json_ruta(raiz_mod(), "cartas.extra");
    uint32_t escritas = 0;
    for (uint32_t i = 0; i < json_largo(extra); i++) {
        const ValorJson *item = json_elemento(extra, i);
        int64_t n = numero(item, "carta", 0);
        // The number is compared as 64 bits before it is narrowed to int, so an enormous value
        // cannot wrap into the valid range. A bad item is skipped and the rest are still applied.
        if (n < CARTAS_PRIMERA_EXTRA || n > total) {
            mods_aviso("tessarn-mod.json: cartas.extra[%u].carta = %lld fuera de %d..%d", i, (long long)n,
                       CARTAS_PRIMERA_EXTRA, total);
            continue;
        }
        int c = (int)n;
        uint32_t estadistica = 0, nivel_atributo = 0;
        int64_t copia = numero(item, "copia", 0);
        // The source can itself be an extra card. Its values are read from the tables now, so it
        // has to come earlier in the list to be copied with its new data.
        if (copia >= 1 && copia <= total) {
            estadistica = duelo_estadistica(ctx, (int)copia);
            nivel_atributo = duelo_nivel_atributo(ctx, (int)copia);
        }
        // ATK and DEF are kept in tens, nine bits each: a low field of 250 gives a default of
        // 2500.
        int64_t atk = numero(item, "atk", (int64_t)(estadistica & 0x1FF) * 10);
        int64_t def = numero(item, "def", (int64_t)((estadistica >> 9) & 0x1FF) * 10);
        const ValorJson *guardianes = json_miembro(item, "guardianes");
        int64_t primera = json_entero(json_elemento(guardianes, 0), (estadistica >> 22) & 15);
        int64_t segunda = json_entero(json_elemento(guardianes, 1), (estadistica >> 18) & 15);
        int64_t tipo = numero(item, "tipo", (estadistica >> 26) & 31);
        // Level sits in the low four bits and attribute above it, so 0x48 means attribute 4 and
        // level 8.
        int64_t nivel = numero(item, "nivel", nivel_atributo & 15);
        int64_t atributo = numero(item, "atributo", nivel_atributo >> 4);
        int64_t orden = numero(item, "orden", c);
        if (atk < 0 || atk > 5110 || def < 0 || def > 5110)
            mods_aviso("tessarn-mod.json: carta %d: ATK/DEF de la tabla van de 0 a 5110 (se recortan)", c);
        // 5110 is 511 * 10, the largest value nine bits can hold. A larger one would spill into
        // the neighbouring field.
        atk = atk < 0 ? 0 : atk > 5110 ? 5110 : atk;
        def = def < 0 ? 0 : def > 5110 ? 5110 : def;
        // ATK 2500 and DEF 2100 give 250 | 210 << 9 = 0x1A4FA in the low 18 bits. The division
        // drops the last digit, so 2555 is stored as 2550. The type and guardians are masked, not
        // checked: type 33 becomes 1.
        uint32_t palabra = ((uint32_t)tipo & 31) << 26 | ((uint32_t)primera & 15) << 22 |
                           ((uint32_t)segunda & 15) << 18 | (uint32_t)(def / 10) << 9 | (uint32_t)(atk / 10);
        duelo_fijar_estadistica(ctx, c, palabra);
        bus_escribir16(ctx, memx_direccion_tabla(TABLA_ORDEN, (uint32_t)c), (uint32_t)orden & 0xFFFF);
        duelo_fijar_nivel_atributo(ctx, c, ((uint32_t)atributo & 15) << 4 | ((uint32_t)nivel & 15));
        cartas_texto_propio(ctx, CARTAS_ID_NOMBRE + (uint32_t)c, json_texto(json_miembro(item, "nombre"), nullptr), c,
                            "nombre");
        cartas_texto_propio(ctx, CARTAS_ID_DESCRIPCION + (uint32_t)c,
                            json_texto(json_miembro(item, "descripcion"), nullptr), c, "descripción");
        escritas++;
    }
    REG(2, "más de 722 cartas: %d cartas en total, %u nuevas con datos del mod", total, escritas);
}
