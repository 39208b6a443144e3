// The Oracle's data: the catalogue of oraculo.json, the owned table and its block in
// the game's save on the card in slot 1, the copy numbers of the saved deck, and the
// feature's start, frame step and state-load reset.
//
// The block sits in frames 64 b + 30 .. 64 b + 63 of the save's first 8 KB block,
// beside the game's own frames 64 b + 4 .. 64 b + 29, which the autosave writes. A
// write of the block goes with a save of the game; when that save is refused or
// fails, the block's old frames go back, so the card image (and the file the card
// writes later by itself) never holds a table the player does not own.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dispositivos/sio.h"
#include "mods/autoguardado.h"
#include "mods/duelo.h"
#include "mods/funciones.h"
#include "mods/imagenes.h"
#include "mods/json.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "mods/packs.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/memx.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "red/red.h"

// Reads the shop's catalogue from JSON, moves the owned table between memory and the card, and
// runs the feature's step in each frame. oraculo_iniciar clears the state, builds the catalogue
// path and reads it; oraculo_cuadro then compares each frame with the last to find a duel's start,
// fills the table for that duel and watches the JSON file for changes. Loading and saving share
// one block layout, sealed by a hash over the records. A load that fails leaves its table or
// catalogue empty, not half filled.
static const char ETIQUETA[] = "mods";

static const uint32_t PUERTO = 0;
static const char MAGIA[4] = {'O', 'R', 'A', 'C'};
// A block with another version number is treated as not being this save's, so it is ignored
// without a log line.
static const uint8_t VERSION_BLOQUE = 1;
static const uint64_t CADA_RECARGA = 30;

CatalogoOraculo oraculo_catalogo;
EfectoPropio oraculo_propios[ORACULO_PROPIOS_MAX];
uint32_t oraculo_cantidad_propios;
uint32_t oraculo_limites[3];
uint32_t oraculo_semilla;

static uint32_t azar_plataforma(void) { return (uint32_t)rand(); }
uint32_t (*oraculo_azar)(void) = azar_plataforma;
int (*oraculo_escribir_marco)(uint32_t puerto, uint32_t marco, const uint8_t *datos) = sio_tarjeta_escribir_marco;

// ruta stays empty when the feature is off, which also stops the reload check. duelo holds the
// last frame's answer, so a duel's start shows as a change from 0 to 1; en_linea is decided at
// that moment and keeps its value until the next duel starts.
static struct {
    char ruta[1100];
    int64_t sello;       // modification time of oraculo.json, ns; 0 none
    int duelo, en_linea;
} oraculo;

int oraculo_duelo(void) { return oraculo.duelo; }
int oraculo_en_linea(void) { return oraculo.en_linea; }
int64_t oraculo_sello_json(void) { return oraculo.sello; }
const char *oraculo_ruta_json(void) { return oraculo.ruta; }

// ---- Records ----

bool oraculo_propio_puesto(const EfectoPropio &r) {
    int32_t cartas = memx_cartas_activas();
    // orbe is checked against the fixed maximum, not the orbs now loaded, so a record still counts
    // as placed when the catalogue offers fewer orbs.
    return r.puesto == 1 && r.orbe < ORACULO_ORBES_MAX && r.carta >= 1 && r.carta <= cartas && r.copia >= 1 &&
           r.copia <= PARTIDA_CARTAS_MAZO && r.ranura < ORACULO_RANURAS;
}

// 32-bit FNV-1a: each byte is XORed in before the multiplication, which wraps modulo 2^32. With n
// = 0 the result is the base itself, which is the hash stored for an empty table.
uint32_t oraculo_fnv(const uint8_t *datos, uint32_t n) {
    uint32_t h = ORACULO_FNV_BASE;
    for (uint32_t i = 0; i < n; i++) h = (h ^ datos[i]) * 16777619u;
    return h;
}

uint32_t oraculo_efectos_de_copia_en(int32_t carta, int32_t copia, uint32_t desde, uint32_t hasta, uint32_t indices[3]) {
    uint32_t n = 0;
    // Keeps the scan within the live records when a caller passes a stale or larger end.
    if (hasta > oraculo_cantidad_propios) hasta = oraculo_cantidad_propios;
    // Stops at the third match, so a fourth record on the same copy has no effect. Entries of
    // indices past the returned count are left as they were.
    for (uint32_t i = desde; i < hasta && n < (uint32_t)ORACULO_RANURAS; i++) {
        const EfectoPropio &r = oraculo_propios[i];
        if (r.carta == carta && r.copia == copia && oraculo_propio_puesto(r)) indices[n++] = i;
    }
    return n;
}

uint32_t oraculo_efectos_de_copia(int32_t carta, int32_t copia, uint32_t indices[3]) {
    return oraculo_efectos_de_copia_en(carta, copia, 0, oraculo_cantidad_propios, indices);
}

// ---- Copy numbers of the saved deck ----

int32_t oraculo_carta_mazo(int32_t i) {
    CpuContexto *ctx = mods_contexto;
    return ctx && i >= 0 && i < PARTIDA_CARTAS_MAZO ? (int32_t)duelo_partida_mazo(ctx, i) : 0;
}

// Counts how many times the card appears from the start of the deck up to and including position
// i. In a deck that begins 5, 9, 5, position 0 is copy 1 of card 5 and position 2 is copy 2. An
// empty or out-of-range position gives 0.
int32_t oraculo_copia_en_mazo(int32_t i) {
    int32_t carta = oraculo_carta_mazo(i);
    if (!carta) return 0;
    int32_t k = 0;
    for (int32_t j = 0; j <= i; j++) k += oraculo_carta_mazo(j) == carta;
    return k;
}

// ---- Language ----

int oraculo_idioma(void) {
    // The numbers index the es, en, pt order of the catalogue's texts; a language other than en or
    // pt falls back to Spanish.
    if (!strcmp(mod_ajustes.idioma, "en")) return 1;
    if (!strcmp(mod_ajustes.idioma, "pt")) return 2;
    return 0;
}

const char *oraculo_texto_idioma(const char (*textos)[64]) {
    int i = oraculo_idioma();
    // An entry without a translation shows its Spanish text.
    return textos[i][0] ? textos[i] : textos[0];
}

// ---- Catalogue ----

// At most n - 1 bytes, never ending inside a UTF-8 character.
static void copiar_texto(char *destino, size_t n, const char *texto) {
    size_t l = strlen(texto);
    if (l > n - 1) {
        // Steps back while the first byte left out is a continuation byte. With n = 4, "abñ" is
        // four bytes: l starts at 3, which would split the ñ, so it drops to 2 and "ab" is stored.
        l = n - 1;
        while (l > 0 && ((uint8_t)texto[l] & 0xC0) == 0x80) l--;
    }
    memcpy(destino, texto, l);
    destino[l] = 0;
}

template <size_t N> static void textos_tres(const ValorJson *o, char (*destino)[N]) {
    static const char *const IDIOMAS[3] = {"es", "en", "pt"};
    for (int i = 0; i < 3; i++) copiar_texto(destino[i], N, json_texto(json_miembro(o, IDIOMAS[i]), ""));
}

// Gives id 0 when the path is missing, the packs have no such image or its size is unusable, so
// callers need to test only the id.
static ImagenOraculo imagen(const ValorJson *o, const char *clave) {
    const char *ruta = json_texto(json_miembro(o, clave), "");
    ImagenOraculo r{};
    if (!*ruta) return r;
    IdImagenHd id = packs_imagen(ruta);
    int32_t w = 0, h = 0;
    if (!id) return r;
    // Comes before the size is asked, so that a size changed by the reload is the one kept.
    packs_recargar_imagen(ruta);
    if (packs_imagen_tamano(id, &w, &h) != 0 || w < 1 || h < 1) return r;
    return ImagenOraculo{id, w, h};
}

static int64_t sello_de(const char *ruta) {
    struct stat st;
    if (!*ruta || stat(ruta, &st) != 0) return 0;
    int64_t s = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    // 0 means "no file", so a real file stamped exactly 0 is reported as 1.
    return s ? s : 1;
}

// Called on each way out of oraculo_leer_json, so the draw slot is taken only while the catalogue
// just read can open the shop, and is freed otherwise.
static void registrar_ranura(void) {
    mods_gancho_dibujo(ORACULO_RANURA_DIBUJO, oraculo_catalogo.listo ? oraculo_gancho_dibujo : nullptr, nullptr);
}

static void leer_efecto(const ValorJson *o, EfectoOraculo &e) {
    static const char *const VALORES[] = {"amount", "atkMin", "atkMax", "perTurn", "turns", "attacks", "lpThreshold"};
    e.id = (int32_t)json_entero(json_miembro(o, "id"), 0);
    copiar_texto(e.plantilla, sizeof e.plantilla, json_texto(json_miembro(o, "plantilla"), ""));
    const ValorJson *p = json_miembro(o, "params");
    e.valor = -1;
    // There is no break, so the last name of VALORES that is present wins: with both amount 500
    // and turns 3, valor ends as 3. With none of them it stays -1, the engine's default.
    for (const char *k : VALORES)
        if (const ValorJson *v = json_miembro(p, k)) e.valor = (int32_t)json_entero(v, -1);
    e.tope = (uint32_t)json_entero(json_miembro(p, "cap"), 0);
    // The flags share the word with the cap: a cap of 500 becomes 501 with who "rival", and 503
    // when direction is "gain" as well.
    if (!strcmp(json_texto(json_miembro(p, "who"), ""), "rival")) e.tope |= ORACULO_TOPE_RIVAL;
    if (!strcmp(json_texto(json_miembro(p, "direction"), ""), "gain")) e.tope |= ORACULO_TOPE_GANA;
    textos_tres(json_miembro(o, "nombre"), e.nombre);
    textos_tres(json_miembro(o, "desc"), e.desc);
}

static void leer_orbe(const ValorJson *o, OrbeOraculo &b) {
    CatalogoOraculo &c = oraculo_catalogo;
    b = OrbeOraculo{};
    textos_tres(json_miembro(o, "nombre"), b.nombre);
    int64_t precio = json_entero(json_miembro(o, "precio"), 1000);
    if (precio < 0) {
        // Subtracted from the stars: a negative price would pay the player.
        mods_aviso("Oráculo: el precio %lld del orbe %d es negativo (se usa 0)", (long long)precio, c.cantidad_orbes);
        precio = 0;
    }
    // The JSON integer is 64 bits wide; clamping keeps a huge price from wrapping into a small or
    // negative one.
    b.precio = precio > INT32_MAX ? INT32_MAX : (int32_t)precio;
    b.color = (uint32_t)json_entero(json_miembro(o, "color"), ORACULO_COLOR_ORO) & 0xFFFFFF;
    b.orbe = imagen(o, "orbe");
    b.brillo = imagen(o, "brillo");
    b.llama = imagen(o, "llama");
    const ValorJson *l = json_miembro(o, "efectos");
    // The list holds effect ids, stored here as positions in the catalogue. With effects 10, 20,
    // 30 loaded, a list of 30, 99, 10 becomes 2, 0: the unknown 99 is skipped. An id listed twice
    // is kept twice.
    for (uint32_t i = 0; i < json_largo(l) && b.cantidad_efectos < ORACULO_EFECTOS_MAX; i++) {
        const ValorJson *v = json_elemento(l, i);
        if (!json_es_tipo(v, JSON_NUMERO)) continue;
        for (int32_t k = 0; k < c.cantidad_efectos; k++)
            if (c.efectos[k].id == v->numero) {
                b.efectos[b.cantidad_efectos++] = k;
                break;
            }
    }
}

void oraculo_leer_json(void) {
    CatalogoOraculo &c = oraculo_catalogo;
    // Emptied first, so each early return below leaves a closed shop. The storage is static:
    // pointers handed out earlier, such as those from oraculo_efecto_por_plantilla, stay
    // addressable but see the new contents.
    memset(&c, 0, sizeof c);
    oraculo_olvidar_sonidos();
    // Taken before the file is read, so an edit made during the read still shows as a newer stamp
    // later. It is kept even when parsing fails, so a broken file gives its notice once and not at
    // each check.
    oraculo.sello = sello_de(oraculo.ruta);
    if (!oraculo.sello) {
        registrar_ranura();
        return;
    }
    char error[256] = "";
    DocumentoJson *doc = json_leer_archivo(oraculo.ruta, error, sizeof error);
    if (!doc) {
        mods_aviso("Oráculo: %s", error);
        registrar_ranura();
        return;
    }
    const ValorJson *raiz = json_raiz(doc);
    // A root "on" of false switches the feature off from the file. From here on, each exit must
    // free doc.
    if (!json_bool(json_miembro(raiz, "on"), 1)) {
        json_liberar(doc);
        registrar_ranura();
        return;
    }
    const ValorJson *im = json_miembro(raiz, "imagenes");
    c.fondo = imagen(im, "fondo");
    c.runas = imagen(im, "runas");
    c.pedestal = imagen(im, "pedestal");
    c.destello = imagen(im, "destello");
    c.chispa = imagen(im, "chispa");
    c.niebla = imagen(im, "niebla");
    const ValorJson *so = json_miembro(raiz, "sonidos");
    static const char *const SONIDOS[3] = {"flamas", "destello", "revela"};
    for (int i = 0; i < 3; i++) copiar_texto(c.sonidos[i], sizeof c.sonidos[i], json_texto(json_miembro(so, SONIDOS[i]), ""));
    const ValorJson *g = json_miembro(raiz, "gemas");
    c.gemas.x = (int32_t)json_entero(json_miembro(g, "x"), 50);
    c.gemas.y = (int32_t)json_entero(json_miembro(g, "y"), 25);
    c.gemas.tam = (int32_t)json_entero(json_miembro(g, "tam"), 140);
    c.gemas.paso = (int32_t)json_entero(json_miembro(g, "paso"), 150);
    c.gemas.vertical = (uint32_t)json_bool(json_miembro(g, "vertical"), 0);
    const ValorJson *a = json_miembro(raiz, "aura");
    c.aura.grande_dx = (int32_t)json_entero(json_miembro(a, "grandeDx"), 0);
    c.aura.grande_dy = (int32_t)json_entero(json_miembro(a, "grandeDy"), 0);
    c.aura.chica_dx = (int32_t)json_entero(json_miembro(a, "chicaDx"), 0);
    c.aura.chica_dy = (int32_t)json_entero(json_miembro(a, "chicaDy"), 0);
    const ValorJson *ef = json_miembro(raiz, "efectos");
    // Effects must be read before the orbs, because leer_orbe looks its ids up among the effects
    // already loaded.
    for (uint32_t i = 0; i < json_largo(ef) && c.cantidad_efectos < ORACULO_EFECTOS_MAX; i++)
        leer_efecto(json_elemento(ef, i), c.efectos[c.cantidad_efectos++]);
    const ValorJson *orbes = json_miembro(raiz, "orbes");
    // An orb without a picture does not advance the count: if the second of three lacks one, the
    // first and third end up at positions 0 and 1.
    for (uint32_t i = 0; i < json_largo(orbes) && c.cantidad_orbes < ORACULO_ORBES_MAX; i++) {
        OrbeOraculo &b = c.orbes[c.cantidad_orbes];
        leer_orbe(json_elemento(orbes, i), b);
        if (b.orbe.id) c.cantidad_orbes++;
        else b = OrbeOraculo{};  // the next item takes its place
    }
    // Nothing in the catalogue points into the document, since its texts were copied into fixed
    // buffers, so it can go now.
    json_liberar(doc);
    // Only these three are required; the other pictures may be absent with id 0.
    c.listo = c.cantidad_orbes > 0 && c.fondo.id && c.pedestal.id;
    registrar_ranura();
    REG(2, "Oráculo: %s (%d orbes, %d efectos)", c.listo ? "listo" : "sin imágenes", c.cantidad_orbes, c.cantidad_efectos);
}

const EfectoOraculo *oraculo_efecto_por_plantilla(const char *plantilla) {
    if (!plantilla) return nullptr;
    for (int32_t k = 0; k < oraculo_catalogo.cantidad_efectos; k++)
        if (!strcmp(oraculo_catalogo.efectos[k].plantilla, plantilla)) return &oraculo_catalogo.efectos[k];
    return nullptr;
}

const EfectoOraculo *oraculo_efecto_por_id(uint16_t id) {
    // The catalogue id is cut to 16 bits to match what a record can hold, so ids 5 and 65541 both
    // answer to 5 and the earlier one is returned.
    for (int32_t k = 0; k < oraculo_catalogo.cantidad_efectos; k++)
        if ((uint16_t)oraculo_catalogo.efectos[k].id == id) return &oraculo_catalogo.efectos[k];
    return nullptr;
}

// ---- The block ----

// The 34 frames of block b of the card in port p.
int oraculo_leer_bloque(uint32_t p, int b, uint8_t *datos) {
    // For block 2 the first frame is 64 * 2 + 30 = 158 and the last is 191.
    uint32_t primero = 64 * (uint32_t)b + ORACULO_BLOQUE_PRIMER_MARCO;
    for (uint32_t f = 0; f < ORACULO_BLOQUE_MARCOS; f++)
        if (sio_tarjeta_leer_marco(p, primero + f, datos + 128 * f)) return -1;
    return 0;
}

// 0 sound; 1 not this save's block or not a block (silently ignored); 2 damaged.
int oraculo_revisar_bloque(const uint8_t *datos, const uint8_t *identidad) {
    // Block layout: magic at 0, version at 4, record count at 6, save identity at 8, hash at 20,
    // records from 24. The identity must end before byte 20, and oraculo_guardar must write the
    // same offsets. A full table of 500 records ends at byte 4024 of 4352.
    uint16_t n;
    uint32_t h;
    memcpy(&n, datos + 6, 2);
    memcpy(&h, datos + 20, 4);
    // The count is bounded here, before the hash uses it as a length; a larger one would read past
    // the buffer.
    if (memcmp(datos, MAGIA, 4) || datos[4] != VERSION_BLOQUE || n > ORACULO_PROPIOS_MAX ||
        memcmp(datos + 8, identidad, IDENTIDAD_BYTES))
        return 1;
    return oraculo_fnv(datos + 24, 8u * n) == h ? 0 : 2;
}

static void identidad_guest(CpuContexto *ctx, uint8_t *identidad) {
    for (int i = 0; i < IDENTIDAD_BYTES; i++) identidad[i] = (uint8_t)bus_leer8(ctx, JUEGO_PARTIDA + PARTIDA_IDENTIDAD + (uint32_t)i);
}

void oraculo_cargar_partida(void) {
    // Cleared before anything can fail, so a missing save, a read error or a rejected block leaves
    // no effects from an earlier load.
    oraculo_cantidad_propios = 0;
    oraculo_limites[0] = oraculo_limites[1] = oraculo_limites[2] = 0;
    CpuContexto *ctx = mods_contexto;
    int b = ctx ? autoguardado_buscar_partida() : 0;
    if (!b) return;
    static uint8_t datos[ORACULO_BLOQUE_BYTES];
    if (oraculo_leer_bloque(PUERTO, b, datos)) return;
    uint8_t identidad[IDENTIDAD_BYTES];
    identidad_guest(ctx, identidad);
    int r = oraculo_revisar_bloque(datos, identidad);
    if (r == 2) REG(1, "Oráculo: los efectos de la partida no cuadran (se ignoran)");
    if (r) return;
    uint16_t n;
    memcpy(&n, datos + 6, 2);
    memcpy(oraculo_propios, datos + 24, 8u * n);
    oraculo_cantidad_propios = n;
    // All records belong to port 0: its range is 0 to n, and port 1's, from n to n, is empty.
    oraculo_limites[1] = oraculo_limites[2] = n;
    uint32_t malos = 0;
    for (uint32_t i = 0; i < n; i++) {
        const EfectoPropio &e = oraculo_propios[i];
        // Counted only for the log. Such records stay in the table, and oraculo_propio_puesto
        // keeps them from acting when effects are looked up.
        malos += e.puesto > 1 || e.orbe >= ORACULO_ORBES_MAX || (e.puesto == 1 && !oraculo_propio_puesto(e));
    }
    if (malos) REG(1, "Oráculo: %u efectos de la partida tienen valores imposibles (no cuentan como puestos)", malos);
}

// Puts the block's old frames back after a failed or refused save.
static void devolver(uint32_t primero, const uint8_t *viejos, uint32_t n) {
    // Goes on after a failed frame, so as many old frames as possible return to the card.
    for (uint32_t f = 0; f < n; f++)
        if (oraculo_escribir_marco(PUERTO, primero + f, viejos + 128 * f))
            mods_aviso("Oráculo: no se pudo devolver el marco %u del bloque", (unsigned)f);
}

int oraculo_guardar(void) {
    CpuContexto *ctx = mods_contexto;
    if (!ctx) return 0;
    // The save request would refuse here: nothing is written (the same log line).
    if (const char *no = autoguardado_momento(0)) {
        REG(1, "autoguardado al comprar en el Oráculo: NO se guarda %s (el juego original no guarda ahí)", no);
        return 0;
    }
    int b = autoguardado_buscar_partida();
    if (!b) return 0;
    static uint8_t viejos[ORACULO_BLOQUE_BYTES], nuevo[ORACULO_BLOQUE_BYTES];
    // The old frames must all be in hand before the first write, since they are the only way back
    // if a later step fails.
    if (oraculo_leer_bloque(PUERTO, b, viejos)) return 0;
    uint32_t n = oraculo_cantidad_propios > ORACULO_PROPIOS_MAX ? ORACULO_PROPIOS_MAX : oraculo_cantidad_propios;
    // Clears the unused header byte and the space after the last record, so nothing from an
    // earlier, longer table is written.
    memset(nuevo, 0, sizeof nuevo);
    memcpy(nuevo, MAGIA, 4);
    nuevo[4] = VERSION_BLOQUE;
    uint16_t n16 = (uint16_t)n;
    memcpy(nuevo + 6, &n16, 2);
    identidad_guest(ctx, nuevo + 8);
    memcpy(nuevo + 24, oraculo_propios, 8u * n);
    // Computed after the records are copied, over exactly the n records that the count announces;
    // the header is not covered.
    uint32_t h = oraculo_fnv(nuevo + 24, 8u * n);
    memcpy(nuevo + 20, &h, 4);
    uint32_t primero = 64 * (uint32_t)b + ORACULO_BLOQUE_PRIMER_MARCO;
    for (uint32_t f = 0; f < ORACULO_BLOQUE_MARCOS; f++)
        if (oraculo_escribir_marco(PUERTO, primero + f, nuevo + 128 * f)) {
            // Only the frames already written go back: a failure at frame 5 restores frames 0 to
            // 4.
            devolver(primero, viejos, f);
            mods_aviso("Oráculo: no se pudo escribir la tarjeta (marco %u del bloque)", (unsigned)f);
            return 0;
        }
    // Asked for only once the whole block is on the card, so the game's save and the new table go
    // together; a refusal undoes all 34 frames.
    if (!autoguardado_pedir("al comprar en el Oráculo")) {
        devolver(primero, viejos, ORACULO_BLOQUE_MARCOS);
        return 0;
    }
    return 1;
}

// ---- Start, frame, reset ----

void oraculo_iniciar(void) {
    hd_agregar_callback_cuadro(oraculo_callback_cuadro);
    // Also sets the duel flag to 0, so if a duel is on screen at the next frame step, its table is
    // loaded again.
    oraculo = {};
    oraculo_tienda_iniciar();
    oraculo_marcas_iniciar();
    oraculo_cantidad_propios = 0;
    oraculo_limites[0] = oraculo_limites[1] = oraculo_limites[2] = 0;
    oraculo_limpiar_casillas();
    oraculo_vaciar_anuncios();
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    uint32_t ms = (uint32_t)((uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000);
    // Mixes the monotonic clock's milliseconds with the time of day, so two starts within the same
    // second can still get different seeds.
    oraculo_semilla = (ms * 0x9E3779B1u) ^ (uint32_t)time(nullptr);
    srand(oraculo_semilla);
    const char *carpeta = packs_carpeta();
    // When switched off or without a pack folder, the path stays empty and listo stays 0, so
    // oraculo_cuadro neither reloads the file nor sees a duel.
    if (!config_bool("ORACULO", 1) || !*carpeta) {
        memset(&oraculo_catalogo, 0, sizeof oraculo_catalogo);
        registrar_ranura();
        return;
    }
    int n = snprintf(oraculo.ruta, sizeof oraculo.ruta, "%s/oraculo.json", carpeta);
    if (n < 0 || (size_t)n >= sizeof oraculo.ruta) oraculo.ruta[0] = 0;  // a cut path names another file
    oraculo_leer_json();
}

void oraculo_cuadro(void) {
    // 1. The duel flag, and the loads at a duel's first frame.
    int duelo = oraculo_catalogo.listo && pantalla_actual() == PANTALLA_DUELO;
    // True only in a duel's first frame, so the table is loaded once per duel. A connection lost
    // later does not change en_linea or the loaded records.
    if (duelo && !oraculo.duelo) {
        oraculo.en_linea = red_activa() != 0;
        if (oraculo.en_linea) {
            oraculo_cargar_en_linea();
        } else {
            oraculo_cargar_partida();
            REG(2, "Oráculo: duelo con %u efectos en la partida", (unsigned)oraculo_cantidad_propios);
        }
    }
    // Stored after the comparison above; set earlier, the start of a duel would never be seen.
    oraculo.duelo = duelo;
    // 2, 3. The deck-building list and the announcements.
    oraculo_armar_mazo();
    oraculo_paso_anuncios();
    // 4. A changed oraculo.json, checked every 30 frames while the shop is closed.
    if (oraculo.ruta[0] && mods_cuadro_contador % CADA_RECARGA == 0 && !oraculo_abierto() &&
        sello_de(oraculo.ruta) != oraculo.sello)
        oraculo_leer_json();
    // 5-8. The open shop.
    oraculo_tienda_cuadro();
}
