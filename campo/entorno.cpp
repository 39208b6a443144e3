// The field environment's file, its polling, the terrain state and cross-fade, the
// game camera's capture, the fog patch of the game's field renderer, the slot-12
// handler and the geometry the layers share.
//
// The game's field renderer loads its colour into a0..a2 with three instructions
// (0x80016538, 0x8001653C, 0x80016544): `addiu aN, zero, C`, or `addu aN, zero, zero`
// style moves when the colour is black. Those words are checked before the first
// write, every write is followed by rt_invalidar_rango so the translated routine is
// verified again, and the saved words go back once the environment stops drawing.
#include "campo/entorno.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dispositivos/archivo.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/imagenes.h"
#include "mods/json.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "plataforma/config.h"

// Draws a scene per terrain behind the game's field, all from one shared record that
// entorno_iniciar must set up first. entorno_cuadro rereads the settings, follows the terrain byte
// and patches the fog colour, while entorno_camara_juego captures the camera and raises
// camara_lista. The first primitive that then reaches entorno_gancho_dibujo takes the flag down
// and queues the scene. entorno_fin_cuadro drops a camera nobody claimed. The functions at the end
// clip, project and fog points and collect triangles for the layers.
static const char ETIQUETA[] = "mods";

const char *const ENTORNO_NOMBRES_PARTICULA[PARTICULA_TIPOS] = {
    "nada", "brasas", "chispas", "polvo", "estrellas", "nieve", "ceniza", "luciernagas", "burbujas", "petalos",
    "lluvia", "hojas"};

namespace {

EstadoEntorno est;

constexpr uint64_t ENTORNO_ARCHIVO_MAX = 0xFFFFF;
constexpr uint64_t CUADROS_ENTRE_LECTURAS = 20;
// A camera captured at frame 100 still counts as recent at frame 103, so a short gap in the
// captures does not take the colour patch off.
constexpr uint64_t CUADROS_CAMARA = 3;
// These are the upper halves of the instructions; the colour component goes in the low half, so a
// green of 200 gives 0x240500C8.
constexpr uint32_t COLOR_ALTO[3] = {0x2404u, 0x2405u, 0x2406u};  // addiu a0/a1/a2, zero, imm
constexpr uint32_t COLOR_NEGRO[3] = {0x00002021u, 0x00802821u, 0x00803021u};

// Clamps instead of truncating, so an oversized number in the file cannot wrap round to an
// unrelated value.
int32_t a_i32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }
int32_t entero(const ValorJson *o, const char *clave, int32_t defecto) {
    return a_i32(json_entero(json_miembro(o, clave), defecto));
}

// Null becomes an empty path, and a text over 159 bytes is cut to fit with its NUL.
void copiar_ruta(char *destino, const char *texto) { snprintf(destino, ENTORNO_RUTA, "%s", texto ? texto : ""); }

// A registered image with a size, else 0 and a zero size.
IdImagenHd imagen_con_tamano(const char *ruta, int32_t *ancho, int32_t *alto) {
    *ancho = *alto = 0;
    IdImagenHd id = ruta[0] ? packs_imagen(ruta) : 0;
    int32_t w = 0, h = 0;
    if (!id || packs_imagen_tamano(id, &w, &h) != 0 || w < 1 || h < 1) return 0;
    *ancho = w, *alto = h;
    return id;
}

// Packs red into the top byte with full alpha: {255, 200, 120} becomes 0xFFC878FF.
uint32_t color_rgba(const uint8_t rgb[3]) {
    return (uint32_t)rgb[0] << 24 | (uint32_t)rgb[1] << 16 | (uint32_t)rgb[2] << 8 | 0xFFu;
}

// The backdrop's top colour: every second pixel of its first four rows.
void color_cielo(const char *ruta, uint8_t rgb[3]) {
    // Black is the answer for an empty path or an image that does not load.
    rgb[0] = rgb[1] = rgb[2] = 0;
    int32_t w = 0, h = 0;
    uint8_t *px = ruta[0] ? packs_cargar_imagen(ruta, &w, &h) : nullptr;
    if (!px || w < 1 || h < 1) return free(px);
    uint64_t suma[3] = {}, n = 0;
    for (int32_t y = 0; y < std::min<int32_t>(h, 4); y++)
        for (int32_t x = 0; x < w; x += 2, n++)
            for (int c = 0; c < 3; c++) suma[c] += px[4 * ((size_t)y * (size_t)w + (size_t)x) + (size_t)c];
    // n is at least 1 here because the width and height were checked; a picture 1024 wide and 4 or
    // more high gives 2048 samples.
    for (int c = 0; c < 3; c++) rgb[c] = (uint8_t)(suma[c] / n);
    free(px);
}

// The meshes always go, but a reload passes false to keep the canvases, whose ids the terrain
// reader hands back to be painted again.
void liberar_terrenos(bool lienzos) {
    for (TerrenoEntorno &t : est.terrenos) {
        free(t.malla_vertices);
        t.malla_vertices = nullptr;
        t.malla_n = 0;
        if (lienzos) {
            for (IdImagenHd l : {t.lienzo_niebla, t.lienzo_cielo, t.lienzo_particula})
                if (l) lienzo_liberar(l);
            t.lienzo_niebla = t.lienzo_cielo = t.lienzo_particula = 0;
        }
    }
}

CpuContexto *ctx_guest(void) { return mods_contexto && mods_contexto->ram ? mods_contexto : nullptr; }

// The word written only when it differs, then its translated code checked again.
void escribir_palabra(CpuContexto *ctx, uint32_t dir, uint32_t valor) {
    // The colours are sent again on every frame the environment runs, so without this test the
    // translated routine would be invalidated each time for nothing.
    if (bus_leer32(ctx, dir) == valor) return;
    bus_escribir32(ctx, dir, valor);
    rt_invalidar_rango(dir, 4);
}

// Harmless to repeat: it acts only on a patch that is in place. Without a machine estado_parche
// stays set, so a later call can still put the words back.
void restaurar_colores(void) {
    CpuContexto *ctx = ctx_guest();
    if (!est.verificado || !est.estado_parche || !ctx) return;
    for (int i = 0; i < 3; i++) escribir_palabra(ctx, ENTORNO_COLOR_DIR[i], est.originales[i]);
    est.estado_parche = 0;
}

bool camara_reciente(void) {
    return est.camara_alguna && est.camara_cuadro + CUADROS_CAMARA >= mods_cuadro_contador;
}

bool tiene_fondo_y_suelo(const TerrenoEntorno &t) { return t.panorama_imagen && t.suelo_imagen; }

}  // namespace

EstadoEntorno *entorno_estado(void) { return &est; }

void entorno_iniciar(void) {
    // Everything the record owns is released before the memset, which would otherwise lose the
    // pointers. On the first run they are all null or 0.
    liberar_terrenos(true);
    free(est.contenido);
    free(est.principal.v);
    free(est.niebla.v);
    entorno_malla_liberar_trabajo();
    memset(&est, 0, sizeof est);
    est.largo = -1;
    // -1 matches no terrain byte, so the first byte entorno_cuadro reads is taken as a change of
    // terrain.
    est.terreno_actual = est.terreno_anterior = -1;
    // A counter at its limit means that no cross-fade is running.
    est.fundido = ENTORNO_FUNDIDO;
    est.trazas = config_entero("ENTORNO_TRAZA", 0) != 0 ? 12 : 0;
    const char *carpeta = packs_carpeta();
    if (!config_bool("ENTORNO", 1) || !carpeta[0]) {
        mods_gancho_dibujo(12, nullptr, nullptr);
        return;
    }
    snprintf(est.ruta, sizeof est.ruta, "%s/entorno.json", carpeta);
    entorno_leer();
    mods_gancho_dibujo(12, entorno_gancho_dibujo, nullptr);
    hd_agregar_callback_cuadro(entorno_fin_cuadro);
}

void entorno_leer(void) {
    uint64_t ahora = mods_cuadro_contador;
    // A read at frame 100 allows the next at frame 120. If the frame counter has gone backwards
    // the file is read at once instead of waiting for it to catch up.
    if (est.leido && ahora >= est.ultima_lectura && ahora - est.ultima_lectura < CUADROS_ENTRE_LECTURAS) return;
    est.leido = 1;
    est.ultima_lectura = ahora;
    uint64_t tamano = 0;
    char *texto = est.ruta[0] ? (char *)archivo_leer_completo(est.ruta, &tamano, ENTORNO_ARCHIVO_MAX) : nullptr;
    // Missing, unreadable and oversized files all become -1, which differs from 0 for an empty
    // file.
    int32_t largo = texto && tamano <= ENTORNO_ARCHIVO_MAX ? (int32_t)tamano : -1;
    if (largo < 0) free(texto), texto = nullptr;
    // The text itself is compared, so an unchanged file costs a read but no parsing. Lengths of 0
    // and -1 skip memcmp because there may be no buffer to compare.
    bool igual = largo == est.largo && (largo <= 0 || memcmp(texto, est.contenido, (size_t)largo) == 0);
    if (igual) return free(texto);
    free(est.contenido);
    // Ownership passes to the record, which frees the text at the next change or start.
    est.contenido = texto;
    est.largo = largo;
    // Everything is switched off before parsing, so a file that is gone, empty or malformed leaves
    // the environment off, not running on old settings.
    est.activo = 0;
    for (TerrenoEntorno &t : est.terrenos) t.activo = 0;
    liberar_terrenos(false);
    // Comes before the terrains are read, since they look up their images by path while being
    // read. It is reached only when the text of entorno.json has changed.
    packs_recargar_carpeta("images/entorno");
    if (largo <= 0) return;
    char error[200] = "";
    DocumentoJson *doc = json_leer_texto(texto, (size_t)largo, error, sizeof error);
    if (!doc) {
        REG(1, "entorno: %s", error);
        return;
    }
    const ValorJson *raiz = json_raiz(doc), *lista = json_miembro(raiz, "terrenos");
    bool visto[ENTORNO_TERRENOS] = {};
    for (uint32_t i = 0; i < json_largo(lista); i++) {
        const ValorJson *o = json_elemento(lista, i);
        int64_t n = json_entero(json_miembro(o, "terreno"), -1);
        if (n < 0 || n >= ENTORNO_TERRENOS) continue;
        entorno_leer_terreno(o, (int32_t)n);
        visto[n] = true;
    }
    // A later element for a terrain overwrites the earlier: count each terrain once.
    int32_t activos = 0;
    for (int32_t k = 0; k < ENTORNO_TERRENOS; k++) activos += visto[k] && est.terrenos[k].activo;
    // A missing "activo" counts as on, but without one usable terrain the whole environment stays
    // off.
    est.activo = json_bool(json_miembro(raiz, "activo"), 1) && activos > 0;
    REG(2, "entorno: %s (%d terrenos)", est.activo ? "activo" : "apagado", activos);
    json_liberar(doc);
}

// Turns one JSON object into ready-to-draw values, with defaults for absent members and clamps for
// extreme ones. The file uses integers, so percentages and thousandths are divided here. Canvases
// left from an earlier read are passed on for reuse, while the mesh must already have been freed
// by the caller.
void entorno_leer_terreno(const ValorJson *o, int32_t terreno) {
    if (terreno < 0 || terreno >= ENTORNO_TERRENOS) return;
    TerrenoEntorno &t = est.terrenos[terreno];
    copiar_ruta(t.panorama, json_texto(json_miembro(o, "panorama"), ""));
    copiar_ruta(t.suelo, json_texto(json_miembro(o, "suelo"), ""));
    t.panorama_imagen = imagen_con_tamano(t.panorama, &t.panorama_ancho, &t.panorama_alto);
    t.suelo_imagen = imagen_con_tamano(t.suelo, &t.suelo_ancho, &t.suelo_alto);
    t.sueloY = (float)entero(o, "sueloY", 75);
    t.baldosa = (float)std::max(entero(o, "baldosa", 420), 20);
    // A value of 360 becomes 0.001.
    t.flujo = (float)entero(o, "flujo", 0) / 100.0f / 3600.0f;
    t.telonAlto = std::clamp((float)entero(o, "telonAlto", 100) / 100.0f, 0.2f, 4.0f);
    t.telonDist = (float)std::max(entero(o, "telonDist", 1500), 400);
    t.copias = std::clamp(entero(o, "copias", 4), 1, 12);
    t.horizonte = std::clamp((float)entero(o, "horizonte", 500) / 1000.0f, 0.0f, 1.0f);
    t.horizonteY = (float)entero(o, "horizonteY", -227);
    if (!entorno_leer_color(json_texto(json_miembro(o, "niebla"), ""), t.niebla)) memset(t.niebla, 0, 3);
    t.nieblaCerca = (float)entero(o, "nieblaCerca", 900);
    t.nieblaLejos = (float)entero(o, "nieblaLejos", 4200);
    // Keeps a positive span for entorno_niebla_en to divide by: a near distance of 5000 with a far
    // one of 4200 moves the far one to 5050.
    if (t.nieblaLejos < t.nieblaCerca + 50) t.nieblaLejos = t.nieblaCerca + 50;
    t.nieblaMax = std::clamp((float)entero(o, "nieblaMax", 85) / 100.0f, 0.0f, 1.0f);
    t.nieblaTablero = json_bool(json_miembro(o, "nieblaTablero"), 1) ? 1 : 0;
    t.brillo = entero(o, "brillo", 100);
    const ValorJson *p = json_miembro(o, "particulas");
    // Set before the optional object is looked at, so a terrain that has lost its particles in the
    // new text does not keep the old ones.
    t.particula_tipo = PARTICULA_NADA;
    t.cantidad = 0;
    if (p) {
        const char *nombre = json_texto(json_miembro(p, "tipo"), "nada");
        // A name that matches nothing leaves PARTICULA_NADA in place.
        for (uint32_t k = 0; k < PARTICULA_TIPOS; k++)
            if (!strcmp(nombre, ENTORNO_NOMBRES_PARTICULA[k])) t.particula_tipo = k;
        t.cantidad = std::clamp(entero(p, "cantidad", 40), 0, ENTORNO_PARTICULAS);
    }
    t.vel = entero(p, "vel", 40);
    t.tam = entero(p, "tam", 5);
    t.alfa = entero(p, "alfa", 200);
    const ValorJson *color = json_miembro(p, "color");
    static const uint8_t CALIDO[3] = {255, 200, 120};
    // An absent colour gets the warm default, whereas one that is present but malformed turns
    // black.
    if (!color) memcpy(t.particula_color, CALIDO, 3);
    else if (!entorno_leer_color(json_texto(color, ""), t.particula_color)) memset(t.particula_color, 0, 3);
    t.lienzo_niebla = entorno_lienzo_color(t.lienzo_niebla, t.niebla);
    uint8_t cielo[3];
    // The path is passed only when the image was registered with a size; otherwise the sky canvas
    // is black.
    color_cielo(t.panorama_imagen ? t.panorama : "", cielo);
    t.lienzo_cielo = entorno_lienzo_color(t.lienzo_cielo, cielo);
    if (t.particula_tipo != PARTICULA_NADA)
        t.lienzo_particula = entorno_sprite_particula(t.lienzo_particula, t.particula_tipo, t.particula_color);
    copiar_ruta(t.malla, json_texto(json_miembro(o, "malla"), ""));
    char atlas[ENTORNO_RUTA];
    copiar_ruta(atlas, json_texto(json_miembro(o, "mallaImagen"), ""));
    t.mallaEscala = (float)entero(o, "mallaEscala", 100) / 1000.0f;
    t.mallaY = (float)entero(o, "mallaY", 0);
    // Degrees to radians: 90 becomes about 1.5708.
    t.mallaGiro = (float)entero(o, "mallaGiro", 0) * 6.2831855f / 360.0f;
    t.mallaBrillo = entero(o, "mallaBrillo", 100);
    // Called after mallaEscala is set, because the way a TEM1 file is split depends on the scale.
    entorno_cargar_malla(&t, t.malla, atlas);
    // One usable part is enough: a terrain with only a floor or only a mesh is still drawn.
    t.activo = (t.panorama_imagen || t.suelo_imagen || t.malla_n > 0) ? 1 : 0;
}

// Needs '#' and six hex digits of either case; "#FFC878" gives 255, 200, 120. A short text ends at
// its NUL, which is no digit, so nothing past it is read, and characters after the sixth digit are
// ignored. rgb is written only on success, leaving the fallback to the caller.
bool entorno_leer_color(const char *texto, uint8_t rgb[3]) {
    if (!texto || texto[0] != '#') return false;
    uint8_t v[3];
    for (int i = 0; i < 6; i++) {
        char c = texto[1 + i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        if (i % 2 == 0) v[i / 2] = (uint8_t)(d << 4);
        else v[i / 2] |= (uint8_t)d;
    }
    memcpy(rgb, v, 3);
    return true;
}

IdImagenHd entorno_lienzo_color(IdImagenHd lienzo, const uint8_t rgb[3]) {
    // An id that still has pixels is repainted in place, so rereading the file does not pile up
    // canvases; otherwise a new 4 x 4 one is made.
    if (!lienzo_pixeles(lienzo, nullptr, nullptr)) lienzo = lienzo_crear(4, 4);
    if (!lienzo) return 0;
    lienzo_llenar(lienzo, color_rgba(rgb));
    hd_refrescar_imagen(lienzo);
    return lienzo;
}

// The rotation words are signed with 4096 as 1.0, so 0xF000 must pass through int16_t to become
// -1.0 and not 15.0. The translation is used unscaled.
void entorno_leer_camara(CpuContexto *ctx, CamaraCampo *c) {
    for (int i = 0; i < 9; i++)
        c->rot[i] = (float)(int16_t)bus_leer16(ctx, ENTORNO_CAMARA_ROTACION + 2 * (uint32_t)i) / 4096.0f;
    for (int i = 0; i < 3; i++) c->tras[i] = (float)(int32_t)bus_leer32(ctx, ENTORNO_CAMARA_TRASLACION + 4 * (uint32_t)i);
    uint32_t h = bus_leer16(ctx, ENTORNO_CAMARA_DISTANCIA);
    // A distance under 50 is replaced by 300, which keeps the projection from collapsing when the
    // word is zero or tiny.
    c->foco = h < 50 ? 300.0f : (float)h;
    c->centro_x = 160, c->centro_y = 108;
}

// Captures the camera only while the game's own field handler is running and campo_visible() is
// false. Each refusal leaves camara_lista at 0, so nothing is drawn, and leaves camara_cuadro
// ageing until entorno_cuadro restores the game's colours.
void entorno_camara_juego(void) {
    est.camara_lista = 0;
    CpuContexto *ctx = ctx_guest();
    if (!est.activo || !ctx || campo_visible()) return;
    if (bus_leer32(ctx, ENTORNO_MANEJADOR) != ENTORNO_MANEJADOR_CAMPO) return;
    uint32_t fase = bus_leer8(ctx, duelo_dir_global(GLOBAL_FASE));
    // In the action phase the field is left alone once the low four bits of the substate reach 3.
    if (fase == FASE_ACCION && (bus_leer8(ctx, duelo_dir_global(GLOBAL_SUBESTADO)) & 15) >= 3) return;
    entorno_leer_camara(ctx, &est.camara);
    est.camara_cuadro = mods_cuadro_contador;
    est.camara_alguna = 1;
    est.camara_lista = 1;
}

// Without this, a camera left unclaimed would attach the scene to the first primitive of a later
// frame.
void entorno_fin_cuadro(void) { est.camara_lista = 0; }

int32_t entorno_resolver(int32_t terreno) {
    if (terreno >= 0 && terreno < ENTORNO_TERRENOS && est.terrenos[terreno].activo) return terreno;
    // The -1 that stands for no earlier terrain also lands here, so the first cross-fade can start
    // from terrain 0.
    return est.terrenos[0].activo ? 0 : -1;
}

void entorno_cuadro(void) {
    entorno_leer();
    CpuContexto *ctx = ctx_guest();
    // Nothing to draw behind means the game gets its own colour words back, and the fade counter
    // stands still meanwhile.
    if (!est.activo || !camara_reciente() || !ctx) return restaurar_colores();
    est.cuadro_entorno++;
    int32_t byte = bus_leer8(ctx, ENTORNO_TERRENO);
    if (byte == est.terreno_actual) {
        est.fundido = std::min(est.fundido + 1, ENTORNO_FUNDIDO);
    } else {
        // A change in the middle of a fade starts a new one from the terrain that was coming in;
        // the older one is dropped.
        est.terreno_anterior = est.terreno_actual;
        est.terreno_actual = byte;
        est.fundido = 1;
    }
    int32_t actual = entorno_resolver(est.terreno_actual), anterior = entorno_resolver(est.terreno_anterior);
    if (actual < 0) return;
    const TerrenoEntorno &a = est.terrenos[actual];
    uint8_t color[3];
    memcpy(color, a.niebla, 3);
    if (est.fundido < ENTORNO_FUNDIDO && anterior >= 0) {
        float f = (float)est.fundido / (float)ENTORNO_FUNDIDO;
        const TerrenoEntorno &p = est.terrenos[anterior];
        // At step 12 of 48 f is 0.25, so a component going from 100 to 200 is 125.
        for (int c = 0; c < 3; c++) color[c] = (uint8_t)((float)p.niebla[c] * (1 - f) + (float)a.niebla[c] * f);
    }
    entorno_colores_juego(a.nieblaTablero != 0, color);
}

// Sets the three colour instructions or puts the saved ones back. The words are checked once,
// before the first write, and if any one is unexpected none is touched and the next call checks
// again.
void entorno_colores_juego(bool activar, const uint8_t rgb[3]) {
    CpuContexto *ctx = ctx_guest();
    if (!ctx) return;
    if (!est.verificado) {
        if (!activar) return;
        uint32_t w[3];
        for (int i = 0; i < 3; i++) {
            w[i] = bus_leer32(ctx, ENTORNO_COLOR_DIR[i]);
            if (w[i] >> 16 != COLOR_ALTO[i] && w[i] != COLOR_NEGRO[i]) return;
        }
        // Saved before any write, since from then on memory may hold patched words, not the game's
        // own.
        memcpy(est.originales, w, sizeof w);
        est.verificado = 1;
    }
    uint32_t nuevas[3];
    if (activar) {
        for (int i = 0; i < 3; i++) nuevas[i] = COLOR_ALTO[i] << 16 | rgb[i];
    } else {
        // With no patch in place the game's words are already there.
        if (!est.estado_parche) return;
        memcpy(nuevas, est.originales, sizeof nuevas);
    }
    for (int i = 0; i < 3; i++) escribir_palabra(ctx, ENTORNO_COLOR_DIR[i], nuevas[i]);
    est.estado_parche = activar ? 1 : 0;
}

// Runs for primitives as they arrive but does its work only on the first after a camera capture,
// which puts the scene in the queue ahead of the game's field. It returns 0 on every path.
uint32_t entorno_gancho_dibujo(PrimitivaDescrita *p, void *) {
    if (!est.camara_lista) return 0;
    // Lowered before drawing, so the rest of the frame's primitives return at the test above.
    est.camara_lista = 0;
    if (est.trazas > 0) {
        est.trazas--;
        REG(2, "entorno: primera primitiva tipo %d área (%d,%d) caja (%d,%d)-(%d,%d) página (%d,%d)", (int)p->tipo,
            (int)p->area_x, (int)p->area_y, (int)p->x0, (int)p->y0, (int)p->x1, (int)p->y1, (int)p->pagina_x,
            (int)p->pagina_y);
    }
    int32_t actual = entorno_resolver(est.terreno_actual), anterior = entorno_resolver(est.terreno_anterior);
    if (actual < 0) return 0;
    // Only the counts are reset; the arrays keep their capacity for the next frame.
    est.principal.cantidad = est.niebla.cantidad = 0;
    est.quads_pedidos = 0;
    int32_t ox = (int32_t)p->area_x, oy = (int32_t)p->area_y;
    // Two terrain numbers may resolve to the same scene, and then there is nothing to fade and it
    // is drawn once at full strength.
    if (est.fundido < ENTORNO_FUNDIDO && anterior >= 0 && anterior != actual) {
        int32_t a = est.fundido * 255 / ENTORNO_FUNDIDO;
        // When the incoming terrain has both backdrop and floor, the old one stays opaque beneath
        // it, since fading both would let what lies behind show through. Otherwise the old one
        // must fade out itself: at step 24 of 48, a is 127 and the old terrain gets 128.
        entorno_dibujar(&est.camara, anterior, tiene_fondo_y_suelo(est.terrenos[actual]) ? 255 : 255 - a, ox, oy);
        entorno_dibujar(&est.camara, actual, a, ox, oy);
    } else {
        entorno_dibujar(&est.camara, actual, 255, ox, oy);
    }
    return 0;
}

void entorno_dibujar(const CamaraCampo *camara, int32_t terreno, int32_t alfa, int32_t ox, int32_t oy) {
    if (terreno < 0 || terreno >= ENTORNO_TERRENOS) return;
    const TerrenoEntorno *t = &est.terrenos[terreno];
    // 100 maps to 128 and 200 would give 256, which is held at 255; the 64-bit product keeps a
    // huge setting from overflowing.
    uint8_t b = (uint8_t)std::clamp<int64_t>((int64_t)t->brillo * 128 / 100, 0, 255);
    entorno_dibujar_telon(camara, t, alfa, b);
    // Fog gathered by a layer is queued right after that layer, so it covers the backdrop but not
    // the floor that follows.
    if (t->lienzo_niebla) entorno_lista_encolar(&est.niebla, t->lienzo_niebla);
    // The queueing call empties the list too, but it is skipped when the terrain has no fog
    // canvas, and leftover vertices would then reach the next layer.
    est.niebla.cantidad = 0;
    entorno_dibujar_suelo(camara, t, alfa, b);
    if (t->lienzo_niebla) entorno_lista_encolar(&est.niebla, t->lienzo_niebla);
    est.niebla.cantidad = 0;
    entorno_dibujar_malla(camara, t, alfa, b);
    entorno_dibujar_particulas(t, alfa, ox, oy);
}

// ---- Shared geometry ----

void entorno_vista(const CamaraCampo *c, const float p[3], float s[3]) {
    // Row-major rotation times the point, plus the translation; s must not be the same array as p,
    // which is still being read while s is written.
    for (int i = 0; i < 3; i++) s[i] = c->rot[3 * i] * p[0] + c->rot[3 * i + 1] * p[1] + c->rot[3 * i + 2] * p[2] + c->tras[i];
}

// Clips against the near plane by walking the edges: points in front are kept and each crossing
// adds one, with texture coordinates interpolated too. salida must not overlap pol. With no points
// it returns 0.
int32_t entorno_recortar(const PuntoVista *pol, int32_t n, PuntoVista *salida) {
    int32_t m = 0;
    while (m < n && pol[m].z >= ENTORNO_Z_CERCA) m++;
    if (m == n) {  // wholly in front: most of a frame's polygons
        memcpy(salida, pol, sizeof(PuntoVista) * (size_t)n);
        return n;
    }
    m = 0;
    for (int32_t i = 0; i < n; i++) {
        const PuntoVista &a = pol[i], &b = pol[(i + 1) % n];
        bool dentro_a = a.z >= ENTORNO_Z_CERCA, dentro_b = b.z >= ENTORNO_Z_CERCA;
        if (dentro_a) salida[m++] = a;
        if (dentro_a != dentro_b) {
            // The ends lie on opposite sides, so the divisor is not zero; from z 10 to z 30 the
            // cut is at f = 0.5.
            float f = (ENTORNO_Z_CERCA - a.z) / (b.z - a.z);
            salida[m++] = {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, ENTORNO_Z_CERCA, a.u + (b.u - a.u) * f,
                           a.v + (b.v - a.v) * f};
        }
    }
    return m;
}

// Divides by z without a check, so points should come from entorno_recortar, which leaves none
// nearer than 20.
void entorno_proyectar(const CamaraCampo *c, const PuntoVista &p, float *sx, float *sy) {
    *sx = c->foco * p.x / p.z + c->centro_x;
    *sy = c->foco * p.y / p.z + c->centro_y;
}

// True only when all points lie beyond the same edge, 40 pixels outside the screen. A polygon that
// surrounds the screen, or passes a corner diagonally, is therefore kept.
bool entorno_fuera_de_pantalla(const float *sx, const float *sy, int32_t n) {
    bool izq = true, der = true, arr = true, aba = true;
    for (int32_t i = 0; i < n; i++) {
        izq = izq && sx[i] < -40, der = der && sx[i] > 360;
        arr = arr && sy[i] < -40, aba = aba && sy[i] > 280;
    }
    return izq || der || arr || aba;
}

// Rises linearly from 0 at the near distance to nieblaMax at the far one: with 900, 4200 and 0.85,
// a z of 2550 gives 0.425.
float entorno_niebla_en(const TerrenoEntorno *t, float z) {
    return std::clamp((z - t->nieblaCerca) / (t->nieblaLejos - t->nieblaCerca), 0.0f, 1.0f) * t->nieblaMax;
}

void entorno_lista_agregar(ListaVerticesEntorno *l, const VerticeHd &v) {
    if (l->cantidad == l->capacidad) {
        uint32_t n = l->capacidad ? l->capacidad * 2 : 8192;
        // Doubling that wraps past 32 bits gives a smaller number, and the vertex is then dropped.
        if (n < l->capacidad) return;
        void *m = realloc(l->v, sizeof(VerticeHd) * (size_t)n);
        // A failed realloc leaves the old array valid, so the list keeps what it had and only this
        // vertex is lost.
        if (!m) return;
        l->v = (VerticeHd *)m;
        l->capacidad = n;
    }
    l->v[l->cantidad++] = v;
}

void entorno_lista_encolar(ListaVerticesEntorno *l, IdImagenHd imagen) {
    // A trailing incomplete triangle is left out: 3001 vertices queue 3000.
    if (l->cantidad >= 3 && imagen) hd_encolar_malla(imagen, l->v, (int32_t)(l->cantidad - l->cantidad % 3));
    // Emptied even when nothing was queued, so vertices never carry over to another image.
    l->cantidad = 0;
}
