// 3D card models: settings, the 48-entry cache, loading from the three sources on the
// main thread or on a worker, the prefetch and the robust bounds.
#include "campo/modelos.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "dispositivos/cdrom.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/eventos.h"
#include "mods/json.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/memx.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"

// Models are looked up by card and imported name in a cache that modelos_obtener fills, evicting
// the least recently used entry. An asynchronous request hands a job to a worker, which only
// decodes and measures; the canvas is made later by terminar on the main thread. modelos_cuadro
// collects finished jobs and starts the prefetch, so it has to run regularly for background loads
// to appear. Anything that drops the cache first waits for the workers, and modelos_iniciar does
// so before it closes the pack and clears the settings.
static const char ETIQUETA[] = "mods";

// Besides the settings it holds the source paths, the open pack reader and sello, the running
// stamp that orders cache entries by last use.
AjustesModelos modelos_ajustes;
// While this is nonzero, workers spin before touching their job, so a blocking wait for one cannot
// end until it returns to zero.
std::atomic<int> modelos_retener_trabajos{0};
uint64_t modelos_sectores_leidos;

// An entry with intentado at 0 is free. With intentado set it is loading if trabajo is set, usable
// if listo is set, and otherwise a remembered failure that is not tried again while it stays
// cached.
static ModeloCampo cache[MODELOS_CACHE];
static uint32_t llamadas_cuadro;

// A loader job: owned by the worker until the main thread sees it done. The decoder's
// counters travel back with it, so its line is written by the main thread whole.
struct TrabajoModelo {
    uint32_t numero;
    // Heap bytes read by the main thread, or null. The worker frees them and sets this to null, so
    // the later free in terminar does nothing.
    uint8_t *datos_disco;
    // A copy of the path, so the worker opens its own reader instead of sharing the one in the
    // settings.
    char paquete[MODELOS_RUTA];
    uint32_t paquete_cantidad;
    ModeloCampo modelo;
    HmdErrores errores;
    // 0 once a source has decoded, -1 otherwise.
    int32_t resultado;
};

ModeloCampo *modelos_entrada(int i) { return i >= 0 && i < MODELOS_CACHE ? &cache[i] : nullptr; }

// Closes the gaps in the card numbers to give consecutive model numbers, or -1 for a card without
// one. Card 300 gives 299 and card 351 gives 300; card 650 gives 599 and card 701 gives 600; card
// 720 gives 619 and card 722 gives 620.
int32_t modelos_numero_de_carta(uint32_t carta) {
    if (carta == 0 || (carta > 300 && carta <= 350) || (carta > 650 && carta <= 700) || carta == 721 || carta > 722)
        return -1;
    int32_t n = (int32_t)carta - (carta >= 722 ? 2 : 1);
    // The upper gap goes first: 700 becomes 650 and then 600. In the other order 700 would drop to
    // 650 and miss the second step.
    if (n >= 700) n -= 50;
    if (n >= 350) n -= 50;
    return n;
}

// The first matching entry wins. The pointer leads into the settings, so its text changes when
// they are read again.
const char *modelos_importado_de_carta(uint32_t carta) {
    const AjustesModelos &a = modelos_ajustes;
    for (int32_t i = 0; i < a.cantidad_importados; i++)
        if ((uint32_t)a.importados[i].carta == carta) return a.nombres[a.importados[i].nombre];
    return nullptr;
}

bool modelos_en_nativos(uint32_t carta) {
    for (int32_t i = 0; i < modelos_ajustes.cantidad_nativos; i++)
        if (modelos_ajustes.nativos_cartas[i] == carta) return true;
    return false;
}

// ---- Settings ----

static void copiar_nombre(char *destino, const char *texto) { snprintf(destino, MODELOS_NOMBRE, "%.299s", texto); }

void modelos_leer_ajustes(void) {
    AjustesModelos &a = modelos_ajustes;
    // Runs at start and again on reload, where nothing clears the settings first, so each value
    // and count has to be set here. Where a config key exists too, the JSON value is only its
    // default.
    const ValorJson *b = mod_ajustes.documento ? json_ruta(json_raiz(mod_ajustes.documento), "reglas.modelos3dCampo")
                                                : nullptr;
    auto entero = [&](const char *clave, int64_t def) {
        int64_t v = json_entero(json_miembro(b, clave), def);
        return (int)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
    };
    a.activos = json_bool(json_miembro(b, "activos"), 0) ? 1 : 0;
    // Any text other than "lista" selects all cards.
    a.todos = strcmp(json_texto(json_miembro(b, "modo"), "todos"), "lista") != 0;
    a.atk_minimo = entero("atkMinimo", 0);
    a.nativos = json_bool(json_miembro(b, "nativos"), 1) ? 1 : 0;
    a.alto = (float)config_entero("MODELOS_ALTO", entero("altoHd", 90));
    // A height under 8, zero and negatives included, goes back to the default instead of being
    // raised to 8.
    if (a.alto < 8) a.alto = 90;
    a.ancho = (float)config_entero("MODELOS_ANCHO", entero("anchoHd", 80));
    if (a.ancho < 8) a.ancho = 80;
    a.minimo = (float)config_entero("MODELOS_MINIMO", entero("minimoHd", 70));
    // The minimum follows a lowered height: with alto at 60 the default 70 becomes 60.
    if (a.minimo > a.alto) a.minimo = a.alto;
    a.separacion = (float)config_entero("MODELOS_SEPARACION", entero("separacionHd", 14));
    a.sombra = config_bool("MODELOS_SOMBRA", json_bool(json_miembro(b, "sombraHd"), 1)) ? 1 : 0;
    a.arena = (float)std::clamp(config_entero("MODELOS_ARENA", entero("arenaHd", 0)), 0, 90);
    a.combate = config_bool("MODELOS_COMBATE", json_bool(json_miembro(b, "combate3d"), 0)) ? 1 : 0;
    float ce = (float)config_entero("MODELOS_COMBATE_ESCALA", entero("combateEscala", 150)) / 100.0f;
    // The setting is a percentage, so 150 gives 1.5. A value outside 0.3 to 4.0 is replaced, not
    // clamped: 500 gives 5.0 and ends as 1.5.
    a.combate_escala = ce < 0.3f || ce > 4.0f ? 1.5f : ce;
    a.velocidad = config_entero("MODELOS_VELOCIDAD", 30);

    a.cantidad_nativos = 0;
    const ValorJson *nc = json_miembro(b, "nativosCartas");
    for (uint32_t i = 0; i < json_largo(nc) && a.cantidad_nativos < MODELOS_NATIVOS_MAX; i++)
        a.nativos_cartas[a.cantidad_nativos++] = (uint32_t)json_entero(json_elemento(nc, i), 0);
    a.cantidad_cartas = a.cantidad_importados = 0;
    const ValorJson *cartas = json_miembro(b, "cartas");
    for (uint32_t i = 0; i < json_largo(cartas); i++) {
        const ValorJson *c = json_elemento(cartas, i);
        int64_t carta = json_entero(json_miembro(c, "carta"), 0);
        int64_t giro = json_entero(json_miembro(c, "giro"), 0), escala = json_entero(json_miembro(c, "escala"), 100);
        // No turn and a scale of 100 change nothing, so such an entry takes no slot, though its
        // imported name is still read below. The number stays 64-bit until its range has been
        // checked.
        if (carta > 0 && carta <= UINT32_MAX && !(giro == 0 && escala == 100) && a.cantidad_cartas < MODELOS_AJUSTES_CARTA_MAX)
            a.cartas[a.cantidad_cartas++] = {(uint32_t)carta, (int32_t)std::clamp<int64_t>(giro, INT32_MIN, INT32_MAX),
                                             (int32_t)std::clamp<int64_t>(escala, INT32_MIN, INT32_MAX)};
        const char *nombre = json_texto(json_miembro(c, "importado"), "");
        if (*nombre && a.cantidad_importados < MODELOS_IMPORTADOS_MAX) {
            // The name and the entry share index k, which the entry stores to find its name.
            int32_t k = a.cantidad_importados++;
            copiar_nombre(a.nombres[k], nombre);
            a.importados[k] = {(int32_t)std::clamp<int64_t>(carta, INT32_MIN, INT32_MAX), k};
        }
    }
}

// ---- Lifecycle ----

static void liberar_todas(void) {
    // Workers must end first: modelos_liberar zeroes the entry and would lose the job and the
    // thread handle while the thread still runs.
    modelos_terminar_cargas(1);
    for (ModeloCampo &e : cache) modelos_liberar(&e);
}

// A path that does not fit is left empty, never cut.
__attribute__((format(printf, 2, 3))) static void poner_ruta(char *destino, const char *formato, ...) {
    va_list ap;
    va_start(ap, formato);
    int n = vsnprintf(destino, MODELOS_RUTA, formato, ap);
    va_end(ap);
    if (n < 0 || n >= MODELOS_RUTA) destino[0] = 0;
}

// Each folder has a fixed slot, and a source that is absent leaves its slot empty, as
// modelos_iniciar cleared it.
static void carpetas_importados(void) {
    AjustesModelos &a = modelos_ajustes;
    const char *m = config_texto("MODELOS_IMPORTADOS");
    if (m && *m) poner_ruta(a.carpetas[0], "%s", m);
    if (packs_hay() && packs_carpeta()) poner_ruta(a.carpetas[1], "%s/modelos", packs_carpeta());
    if (mods_carpeta_usuario[0]) poner_ruta(a.carpetas[2], "%s/mods/modelos-3d/importados", mods_carpeta_usuario);
}

// The first candidate that opens wins and its reader stays open. The path is kept as well, because
// workers reopen the pack by name; with no pack it stays empty.
static void buscar_paquete(const char *disco) {
    AjustesModelos &a = modelos_ajustes;
    char candidatos[4][MODELOS_RUTA] = {};
    const char *k = config_texto("MODELOS_PAK");
    if (k && *k) poner_ruta(candidatos[0], "%s", k);
    const char *t = config_texto("TESSARN_MODELS_PACK");
    if (t && *t) poner_ruta(candidatos[1], "%s", t);
    if (mods_carpeta_usuario[0]) poner_ruta(candidatos[2], "%s/mods/modelos-3d/modelos-3d.pak", mods_carpeta_usuario);
    // The last candidate sits beside the disc image: /juegos/disco.bin gives
    // /juegos/modelos-3d.pak. A disc path without a slash gives none.
    const char *barra = disco ? strrchr(disco, '/') : nullptr;
    if (barra) poner_ruta(candidatos[3], "%.*s/modelos-3d.pak", (int)(barra - disco), disco);
    for (const char *c : candidatos) {
        if (!*c) continue;
        if (modelos_abrir_paquete(&a.lector, c, &a.paquete_cantidad)) {
            memcpy(a.paquete, c, MODELOS_RUTA);
            return;
        }
    }
}

void modelos_iniciar(const char *disco) {
    liberar_todas();
    // Must come before the memset, which would wipe the open reader's state.
    archivo_lector_cerrar(&modelos_ajustes.lector);
    memset(&modelos_ajustes, 0, sizeof modelos_ajustes);
    modelos_limpiar_casillas();
    llamadas_cuadro = 0;
    // Leaving here keeps iniciado at 0, and with it modelos_cuadro and modelos_recargar_ajustes do
    // nothing.
    if (!config_bool("MODELOS", 1) || plataforma_sin_modelos()) return;
    AjustesModelos &a = modelos_ajustes;
    if (disco) poner_ruta(a.disco, "%s", disco);
    modelos_leer_ajustes();
    buscar_paquete(disco);
    uint32_t lba = 0, tamano = 0;
    // A result of 0 means the file was found; otherwise position and size stay at zero.
    if (cdrom_buscar_archivo("DATA/MODEL.MRG", &lba, &tamano) == 0) a.mrg_lba = lba, a.mrg_tamano = tamano;
    carpetas_importados();
    modelos_leer_casillas(config_texto("MODELOS_CASILLAS"));
    a.iniciado = 1;
    gancho_registrar("video.dibujar_ot", modelos_gancho_ot, nullptr);
    REG(2, "modelos 3D en el campo: %s, %s, %d importados, paquete %s", a.activos ? "activos" : "apagados",
        a.todos ? "todos" : "lista", a.cantidad_importados, a.paquete[0] ? a.paquete : "(no hay: sólo el disco del mod)");
}

void modelos_cuadro(void) {
    if (!modelos_ajustes.iniciado) return;
    // Polls without blocking, so a job still running is left for a later frame.
    modelos_terminar_cargas(0);
    // One call in six prefetches, and modelos_precargar starts at most one load, so card loads are
    // spread over the frames.
    if (++llamadas_cuadro % 6 == 0) {
        uint64_t t0 = plataforma_microsegundos();
        modelos_precargar();
        medidor_tiempo_modelos += plataforma_microsegundos() - t0;
    }
    // The arena takes the frame only while the viewer is closed and faded out.
    if (!modelos_visor.abierto && modelos_visor.alfa <= 0 && modelos_arena()) return;
    modelos_visor_cuadro();
}

void modelos_cerrar(void) {
    modelos_combate_reiniciar();
    // Waits for the workers before the reader and the drawing resources go.
    liberar_todas();
    archivo_lector_cerrar(&modelos_ajustes.lector);
    if (modelos_ajustes.iniciado) {
        hd_gancho_nodo_lista(0, nullptr, nullptr);
        hd_triangulos_vaciar();
    }
    modelos_dibujo_liberar();
    modelos_visor_cerrar();
    modelos_ajustes.iniciado = 0;
}

// Clears the state of the zones and the combat but keeps the cached models and the settings.
void modelos_reiniciar(void) {
    modelos_limpiar_casillas();
    modelos_combate_reiniciar();
}

void modelos_recargar_ajustes(void) {
    if (!modelos_ajustes.iniciado) return;
    // Cached entries were chosen under the old settings, so all are dropped. The pack, the disc
    // path and the folders stay as modelos_iniciar found them.
    liberar_todas();
    modelos_leer_ajustes();
    modelos_limpiar_casillas();
}

// ---- Cache entries ----

void modelos_liberar(ModeloCampo *e) {
    if (!e) return;
    free(e->posiciones), free(e->uv), free(e->ventanas);
    for (int32_t i = 0; i < e->poses_cantidad; i++) free(e->poses[i]);
    free(e->poses);
    hmd_liberar(&e->hmd);
    free(e->pose_actual), free(e->matrices_pose), free(e->pixeles_trabajo);
    // A model still in a worker has no canvas yet, so a worker that cleans up after a failed
    // decode never reaches this call.
    if (e->textura) lienzo_liberar(e->textura);
    // Zeroing makes the entry free again and leaves null pointers for the next call.
    memset(e, 0, sizeof *e);
}

void modelos_registrar_errores(const HmdErrores &e) {
    if (e.c[8] || e.c[9] || e.c[3])
        REG(2, "modelos 3D: HMD con %d índices fuera, %d vértices de piel sin definir, %d tipos raros (no se dibujan)",
            (int)e.c[8], (int)e.c[9], (int)e.c[3]);
}

// Decodes a slot into the model's fields: the vertex, uv and window arrays move out of
// the decoder's record, which keeps the coordinates, tracks and pixels.
static int decodificar_hmd(const uint8_t *datos, ModeloCampo *m, HmdErrores *e) {
    // The record may be partly filled on failure; each caller then passes the model to
    // modelos_liberar.
    if (hmd_decodificar(datos, MODELOS_RANURA, &m->hmd, e) != 0) return -1;
    m->vertices = (int32_t)m->hmd.vertices;
    m->posiciones = m->hmd.posiciones, m->uv = m->hmd.uv, m->ventanas = m->hmd.ventanas;
    // The arrays now have one owner. Left in the record, they would be freed twice by
    // modelos_liberar, once directly and once through hmd_liberar.
    m->hmd.posiciones = m->hmd.uv = m->hmd.ventanas = nullptr;
    m->pose_tiempo = -1;
    return 0;
}

// The decoded texture into a canvas of its size; the decoder's pixels are freed.
static int hacer_lienzo(ModeloCampo *m) {
    IdImagenHd id = lienzo_crear((int32_t)m->hmd.tex_ancho, (int32_t)m->hmd.tex_alto);
    int32_t w = 0, h = 0;
    uint8_t *p = id ? lienzo_pixeles(id, &w, &h) : nullptr;
    // The copy below takes the pixels as one block, so the canvas must have exactly the texture's
    // size. On failure the decoded pixels stay with the model for modelos_liberar.
    if (!p || (uint32_t)w != m->hmd.tex_ancho || (uint32_t)h != m->hmd.tex_alto) {
        if (id) lienzo_liberar(id);
        return -1;
    }
    memcpy(p, m->hmd.pixeles, (size_t)w * h * 4);
    free(m->hmd.pixeles);
    m->hmd.pixeles = nullptr;
    m->textura = id;
    return 0;
}

// Loads from bytes the caller keeps and frees, which must span MODELOS_RANURA. On failure the
// model comes back zeroed.
int modelos_cargar_ranura(const uint8_t *datos, ModeloCampo *m) {
    HmdErrores e;
    if (!datos || !m || decodificar_hmd(datos, m, &e) != 0 || hacer_lienzo(m) != 0) {
        modelos_liberar(m);
        return -1;
    }
    m->listo = 1, m->del_juego = 1, m->intentado = 1;
    modelos_calcular_caja(m);
    hd_refrescar_imagen(m->textura);
    return 0;
}

static void sin_modelo(uint32_t carta, int32_t numero) {
    // Every missing model is counted but only the first five are logged, so a deck full of them
    // does not flood the log.
    if (modelos_ajustes.faltantes++ < 5)
        REG(2, "modelos 3D: la carta %d (modelo %d) no tiene modelo disponible", (int)carta, (int)numero);
}

static uint32_t con_espera(const ModeloCampo *m) {
    uint32_t n = 0;
    if (m->hmd.claves_espera)
        for (uint32_t i = 0; i < m->hmd.coordenadas; i++) n += m->hmd.claves_espera[i] > 0;
    return n;
}

// Runs on the worker and works on the job alone: the disc bytes first, then the pack if they were
// absent or did not decode. It makes no canvas; terminar does that.
static void cargar_en_hilo(void *argumento) {
    TrabajoModelo *t = (TrabajoModelo *)argumento;
    while (modelos_retener_trabajos.load()) std::this_thread::yield();
    t->resultado = -1;
    if (t->datos_disco) {
        if (decodificar_hmd(t->datos_disco, &t->modelo, &t->errores) == 0) t->resultado = 0;
        else modelos_liberar(&t->modelo);
        free(t->datos_disco);
        t->datos_disco = nullptr;
    }
    if (t->resultado != 0 && t->paquete[0] && t->numero < t->paquete_cantidad) {
        // Starts zeroed, because it is closed below even when the buffer could not be allocated
        // and the pack was never opened.
        ArchivoLector l{};
        uint8_t *s = (uint8_t *)malloc(MODELOS_RANURA);
        uint32_t cantidad = 0;
        if (s && modelos_abrir_paquete(&l, t->paquete, &cantidad) &&
            modelos_leer_paquete(&l, cantidad, t->numero, s) && decodificar_hmd(s, &t->modelo, &t->errores) == 0)
            t->resultado = 0;
        else
            modelos_liberar(&t->modelo);
        archivo_lector_cerrar(&l);
        free(s);
    }
    // Measuring may pose the model 16 times and sort thousands of values, so it is done here and
    // not in terminar.
    if (t->resultado == 0) modelos_calcular_caja(&t->modelo);
}

// Call only once the thread has ended: it takes over the job's model and deletes the job.
static void terminar(ModeloCampo *e) {
    TrabajoModelo *t = e->trabajo;
    uint64_t t0 = plataforma_microsegundos();
    modelos_registrar_errores(t->errores);
    // A model decoded without pixels is accepted and gets no canvas.
    bool bien = t->resultado == 0 && (!t->modelo.hmd.pixeles || hacer_lienzo(&t->modelo) == 0);
    // Card, stamp and imported name belong to the entry, not to the job's model. Both branches
    // overwrite the entry, so they are saved here and put back afterwards.
    uint32_t carta = e->carta, sello = e->sello;
    char importado[MODELOS_NOMBRE];
    memcpy(importado, e->importado, sizeof importado);
    if (bien) {
        *e = t->modelo;
        e->listo = 1, e->del_juego = 1;
        hd_refrescar_imagen(e->textura);
        REG(2, "modelos 3D: carta %d → modelo del juego (%d triángulos, en otro hilo)", (int)carta, e->vertices / 3);
    } else {
        modelos_liberar(&t->modelo);
        // Nothing is lost by zeroing: modelos_obtener emptied the entry before it launched the
        // job.
        memset(e, 0, sizeof *e);
        sin_modelo(carta, (int32_t)t->numero);
    }
    e->carta = carta, e->sello = sello, e->intentado = 1;
    memcpy(e->importado, importado, sizeof importado);
    e->trabajo = nullptr, e->hilo = nullptr;
    free(t->datos_disco);
    delete t;
    medidor_tiempo_modelos += plataforma_microsegundos() - t0;
}

void modelos_terminar_cargas(int esperar) {
    // With esperar at 0 only threads that have already ended are collected; with 1 it blocks on
    // each in turn.
    for (ModeloCampo &e : cache)
        if (e.trabajo && plataforma_hilo_esperar(e.hilo, esperar)) terminar(&e);
}

// Null can mean still loading, no model for this card, or no entry free. A returned pointer holds
// only until its entry is evicted or the cache is dropped, so ask again instead of keeping it.
ModeloCampo *modelos_obtener(uint32_t carta, const char *importado, int asincrono) {
    AjustesModelos &a = modelos_ajustes;
    if (!importado) importado = "";
    for (ModeloCampo &e : cache) {
        if (!e.intentado || e.carta != carta || strcmp(e.importado, importado) != 0) continue;
        // A remembered failure is stamped as well, so a card asked for often does not lose its
        // entry and get searched again.
        e.sello = ++a.sello;
        if (e.trabajo) {
            // A synchronous caller goes on instead, waits for the running job and gets its model
            // from the same entry.
            if (asincrono) return nullptr;
            plataforma_hilo_esperar(e.hilo, 1);
            terminar(&e);
        }
        return e.listo ? &e : nullptr;
    }
    ModeloCampo *e = nullptr;
    for (ModeloCampo &c : cache)
        if (!c.intentado && !c.trabajo) {
            e = &c;
            break;
        }
    // With no free entry the oldest stamp goes: of 40, 12 and 33 it is 12. Entries with a job are
    // passed over because their thread is still running.
    if (!e)
        for (ModeloCampo &c : cache)
            if (!c.trabajo && (!e || c.sello < e->sello)) e = &c;
    // Every entry is loading. Nothing is recorded, so a later call tries again.
    if (!e) return nullptr;
    uint64_t t0 = plataforma_microsegundos();
    modelos_liberar(e);
    bool cargado = false;
    if (*importado) {
        // Imported models load on the calling thread even for asynchronous requests. If this
        // fails, the card falls back to the game's model.
        cargado = modelos_importado(importado, e) == 0;
        if (!cargado) modelos_liberar(e);
    }
    int32_t numero = modelos_numero_de_carta(carta);
    if (!cargado && asincrono && numero >= 0) {
        // If the job cannot be allocated, the code falls through to the synchronous load below.
        TrabajoModelo *t = new (std::nothrow) TrabajoModelo();
        if (t) {
            t->numero = (uint32_t)numero;
            // The disc is read here on the calling thread; only the decoding moves to the worker.
            t->datos_disco = modelos_leer_para_decodificar(numero, 0);
            if (a.paquete[0]) {
                memcpy(t->paquete, a.paquete, sizeof t->paquete);
                t->paquete_cantidad = a.paquete_cantidad;
            }
            // Marked before the launch, so repeated requests find this entry instead of starting a
            // second job.
            e->intentado = 1, e->carta = carta, e->sello = ++a.sello;
            copiar_nombre(e->importado, importado);
            e->trabajo = t;
            e->hilo = plataforma_hilo_lanzar(cargar_en_hilo, t);
            medidor_tiempo_modelos += plataforma_microsegundos() - t0;
            return nullptr;
        }
    }
    bool juego = false;
    if (!cargado && numero >= 0) {
        // The second source is tried only if the first did not give both a decoded model and a
        // canvas.
        for (int fuente = 0; fuente < 2 && !cargado; fuente++) {
            uint8_t *s = modelos_leer_para_decodificar(numero, fuente);
            HmdErrores er;
            if (s && decodificar_hmd(s, e, &er) == 0 && hacer_lienzo(e) == 0) {
                cargado = juego = true;
                modelos_registrar_errores(er);
            } else {
                // Clears what a failed attempt left, so the next source starts from an empty
                // entry.
                modelos_liberar(e);
            }
            free(s);
        }
        if (!cargado) sin_modelo(carta, numero);
    }
    // Recorded on failure too, which is what stops the search from being repeated on every
    // request.
    e->intentado = 1, e->carta = carta, e->sello = ++a.sello, e->del_juego = juego;
    copiar_nombre(e->importado, importado);
    medidor_tiempo_modelos += plataforma_microsegundos() - t0;
    if (!cargado) return nullptr;
    e->listo = 1;
    modelos_calcular_caja(e);
    hd_refrescar_imagen(e->textura);
    REG(2, "modelos 3D: carta %d → %s (%d triángulos%s, %d coordenadas con animación de espera)", (int)carta,
        *importado ? importado : "modelo del juego", e->vertices / 3, e->poses_cantidad > 0 ? ", animado" : "",
        (int)con_espera(e));
    REG(2, "modelos 3D: carta %d caja (%.0f,%.0f,%.0f)-(%.0f,%.0f,%.0f)", (int)carta, e->caja[0], e->caja[1], e->caja[2],
        e->caja[3], e->caja[4], e->caja[5]);
    return e;
}

// ---- Prefetch ----

static bool en_cache(uint32_t carta, const char *nombre) {
    // Loading and failed entries count as present; otherwise the prefetch would pick a card
    // without a model again and again and never reach the zones after it.
    for (const ModeloCampo &e : cache)
        if (e.intentado && e.carta == carta && strcmp(e.importado, nombre ? nombre : "") == 0) return true;
    return false;
}

// Walks the zones in a fixed order and requests the first card that qualifies and is not cached,
// then stops.
void modelos_precargar(void) {
    const AjustesModelos &a = modelos_ajustes;
    CpuContexto *ctx = mods_contexto;
    if (!a.activos || !ctx) return;
    if ((bus_leer8(ctx, duelo_dir_global(GLOBAL_MODO)) & 63) != 3) return;
    if ((bus_leer16(ctx, duelo_dir_global(GLOBAL_FASE)) & 0xFF) == 9) return;
    // The first five zones of each side come before the next five; 10 to 14 are not visited.
    static const int orden[] = {0, 1, 2, 3, 4, 15, 16, 17, 18, 19, 5, 6, 7, 8, 9, 20, 21, 22, 23, 24};
    for (int s : orden) {
        uint32_t carta = (uint32_t)duelo_casilla(ctx, s, CASILLA_CARTA);
        if (carta < 1 || carta > 721) continue;
        const char *nombre = modelos_importado_de_carta(carta);
        // With native models off, a card needs an imported model or a place in the nativos list.
        if (!nombre && !a.nativos && !modelos_en_nativos(carta)) continue;
        if (a.todos) {
            // The attack limit applies only while the field is not visible. It takes the higher of
            // the zone's attack and the base one, held in tens in the low 9 bits: 250 means 2500.
            if (!campo_visible()) {
                int32_t atk = (int16_t)duelo_casilla(ctx, s, CASILLA_ATK);
                uint32_t dir = memx_direccion_tabla(0, carta);
                int32_t base = dir ? (int32_t)(bus_leer32(ctx, dir) & 0x1FF) * 10 : 0;
                if (std::max(atk, base) < a.atk_minimo) continue;
            }
        } else if (!nombre) {
            // In list mode only cards with an imported model are loaded ahead.
            continue;
        }
        if (en_cache(carta, nombre)) continue;
        // One background job at a time: while one runs, this call starts nothing.
        for (const ModeloCampo &e : cache)
            if (e.trabajo) return;
        modelos_obtener(carta, nombre, 1);
        return;
    }
}

// ---- Robust bounds ----

static void muestrear(const float *p, int32_t vertices, std::vector<float> (&m)[3]) {
    // Large models are thinned to bound the sorting: 18000 vertices give a step of 3 and 6000
    // samples. Below 12000 the step is still 1, so a pose adds fewer than 12000 values per axis.
    int32_t paso = vertices < 6001 ? 1 : vertices / 6000;
    for (int32_t i = 0; i < vertices; i += paso)
        for (int k = 0; k < 3; k++) m[k].push_back(p[3 * i + k]);
}

// Takes percentiles over sampled poses instead of true extremes, so a few stray vertices do not
// inflate the box. Without vertices it stays all zero.
void modelos_calcular_caja(ModeloCampo *m) {
    memset(m->caja, 0, sizeof m->caja);
    std::vector<float> v[3];
    for (std::vector<float> &x : v) x.reserve(8192);
    bool juntado = false;
    const ModeloHmd &h = m->hmd;
    if (h.coordenadas && h.claves_espera && m->vertices > 0) {
        // Poses in the decoder's record (its vertex array moved out): pose the locals.
        ModeloHmd vista = h;
        // vista is a shallow copy that borrows the model's arrays, so it must not be freed.
        vista.vertices = (uint32_t)m->vertices;
        vista.posiciones = m->posiciones;
        std::vector<float> pose((size_t)m->vertices * 3), mats((size_t)h.coordenadas * 12);
        uint32_t d = h.duracion_espera;
        int n = d < 1 ? 1 : 16;
        for (int i = 0; i < n; i++) {
            // Sixteen evenly spaced times that stop short of the end: a duration of 80 gives 0, 5,
            // 10 up to 75. A duration of 0 gives a single pose at time 0.
            float t = d < 1 ? 0 : (float)i * (float)d / 16.0f;
            if (hmd_posar(&vista, t, pose.data(), mats.data())) {
                muestrear(pose.data(), m->vertices, v);
                juntado = true;
            }
        }
    } else if (m->poses_cantidad > 0) {
        // Long animations are thinned: 40 poses give a step of 2 and 20 samples, while up to 31
        // are all used.
        int32_t k = m->poses_cantidad <= 16 ? 1 : m->poses_cantidad / 16;
        for (int32_t i = 0; i < m->poses_cantidad; i += k) muestrear(m->poses[i], m->vertices, v);
        juntado = true;
    }
    // Used for models without animation and when every attempted pose failed.
    if (!juntado && m->posiciones) muestrear(m->posiciones, m->vertices, v);
    size_t n = v[0].size();
    if (n == 0) return;
    // Each axis is sorted alone. This breaks up the vertices, but only the rank within an axis
    // matters from here on.
    for (std::vector<float> &x : v) std::sort(x.begin(), x.end());
    auto en = [&](int eje, double p) {
        // Nearest rank: with 1001 values, 0.05 picks index 50 and 0.95 picks index 950.
        long i = std::lround((double)(n - 1) * p);
        return v[eje][(size_t)std::clamp<long>(i, 0, (long)n - 1)];
    };
    // Indices 0 to 2 hold the minimum and 3 to 5 the maximum. The x and z axes lose 5% at each
    // end, while y loses only 1% below and 0.5% above, so the height stays close to the full
    // model.
    m->caja[0] = en(0, 0.05), m->caja[3] = en(0, 0.95);
    m->caja[1] = en(1, 0.01), m->caja[4] = en(1, 0.995);
    m->caja[2] = en(2, 0.05), m->caja[5] = en(2, 0.95);
}

