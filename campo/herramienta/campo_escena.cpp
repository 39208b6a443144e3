// tessarn-campo escena: a duel scene played frame by frame on the in-process machine
// with the game stand-in, the mod layer started as in the engine, and the game's duel
// frame driven as the game drives it: the frame handler and ordering table in RAM,
// video.dibujar_ot's before handler through the hook dispatch, the table walked by the
// GPU's linked-list DMA through the OpenGL back-end, the display presented.
//   escena ESCENA.json --salida OUT.png [--dibujos D.json] [--escala N] [--estado]
//          [--lienzos DIR] [--disco IMG] [--mostrar ADDR ...]
// ESCENA: {"duelo": D, "cuadros": [F, ...]}, D a tessarn-duelo description, each F
// {"repetir": n, "escribir": [[dir, 1|2|4, valor], ...], "mando": [p0, p1], "gpu": PATH}.
// Standard output: "sonido S cuadro N" per set-card sound asked for; with --estado one
// JSON line per frame (with the pad words after the mod layer's chain, the shown LP,
// the scoreboard's redraws, the portrait's expression and blink frame, the fusion
// display and the guardian-star pattern). --lienzos writes every canvas the last frame
// drew as DIR/ID.png, and the desk's own as rotulos.png, contador.png, panel.png and
// brillo.png; --mostrar prints "valor ADDR = byte" at the end; --disco is the disc the
// engine reads card pictures from.
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "campo/campo.h"
#include "campo/campo_estado.h"
#include "campo/herramienta/pintar_gl.h"
#include "gpu/gl.h"
#include "gpu/gl_contexto.h"
#include "gpu/gpu_nucleo.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "mods/eventos.h"
#include "mods/imagenes.h"
#include "mods/json.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "pruebas/comun/duelo_descripcion.h"
#include "pruebas/comun/maquina.h"

namespace {

constexpr uint32_t HUECO_CUADRO = 0x800E9DBCu, HUECO_CAMPO = 0x800164FCu;  // the duel field's frame handler
constexpr uint32_t PUNTERO_OT = 0x800E9D94u;
constexpr uint32_t DIBUJAR_OT = 0x80085D80u;  // video.dibujar_ot
// The ordering table (8 entries, the field's node at +16), then the frame's stream as
// nodes of at most 255 words, in a RAM area the stand-in leaves free below its stack.
constexpr uint32_t TABLA = 0x801E3300u, NODOS = TABLA + 8 * 4, NODOS_FIN = 0x801F8000u;

int mala(const std::string &m) {
    fprintf(stderr, "tessarn-campo: escena: %s\n", m.c_str());
    return 2;
}

struct Escritura {
    uint32_t dir, ancho, valor;
};
struct CuadroEscena {
    int64_t repetir = 1;
    std::vector<Escritura> escribir;
    uint16_t mando[2] = {0, 0};
    std::vector<uint32_t> gpu;
};

bool leer_texto(const char *ruta, std::string *t) {
    FILE *f = fopen(ruta, "rb");
    if (!f) return false;
    char b[65536];
    for (size_t n; (n = fread(b, 1, sizeof b, f)) > 0;) t->append(b, n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// The GP0 words of a stream in tessarn-gpu's text format: "GP0 xxxxxxxx" or a bare
// hexadecimal word per line, blank lines and '#' comments. Port 1 writes, reads and
// frame ends have no place inside an ordering-table node.
std::string leer_flujo(const char *ruta, std::vector<uint32_t> *palabras) {
    std::string t;
    if (!leer_texto(ruta, &t)) return std::string("no se pudo leer ") + ruta;
    size_t pos = 0;
    for (int linea = 1; pos <= t.size(); linea++) {
        size_t fin = t.find('\n', pos);
        if (fin == std::string::npos) fin = t.size();
        std::string l = t.substr(pos, fin - pos);
        pos = fin + 1;
        size_t c = l.find('#');
        if (c != std::string::npos) l.resize(c);
        std::vector<std::string> campos;
        for (size_t i = 0; i < l.size();) {
            while (i < l.size() && strchr(" \t\r,", l[i])) i++;
            size_t j = i;
            while (j < l.size() && !strchr(" \t\r,", l[j])) j++;
            if (j > i) campos.push_back(l.substr(i, j - i));
            i = j;
        }
        if (campos.empty()) continue;
        std::string h = campos.size() == 2 && (campos[0] == "GP0" || campos[0] == "gp0") ? campos[1] : campos[0];
        if (h.size() > 2 && h[0] == '0' && (h[1] == 'x' || h[1] == 'X')) h = h.substr(2);
        char *e = nullptr;
        unsigned long v = h.size() <= 8 ? strtoul(h.c_str(), &e, 16) : 0;
        if ((campos.size() == 2 && h == campos[0]) || campos.size() > 2 || h.empty() || !e || *e)
            return std::string(ruta) + ": línea " + std::to_string(linea) + " no válida";
        palabras->push_back((uint32_t)v);
    }
    return "";
}

bool entero(const ValorJson *v, int64_t minimo, int64_t maximo, int64_t *x) {
    if (!json_es_tipo(v, JSON_NUMERO) || v->numero < minimo || v->numero > maximo) return false;
    *x = v->numero;
    return true;
}

std::string leer_cuadro(const ValorJson *o, const std::string &donde, CuadroEscena *c) {
    if (!json_es_tipo(o, JSON_OBJETO)) return donde + ": se esperaba un objeto";
    for (uint32_t i = 0; i < o->cantidad; i++) {
        const char *k = o->claves[i];
        if (strcmp(k, "repetir") && strcmp(k, "escribir") && strcmp(k, "mando") && strcmp(k, "gpu"))
            return donde + ": clave desconocida " + k;
    }
    if (const ValorJson *r = json_miembro(o, "repetir"))
        if (!entero(r, 0, 1000000, &c->repetir)) return donde + ".repetir: se esperaba 0..1000000";
    if (const ValorJson *l = json_miembro(o, "escribir")) {
        if (!json_es_tipo(l, JSON_LISTA)) return donde + ".escribir: se esperaba una lista";
        for (uint32_t i = 0; i < json_largo(l); i++) {
            const ValorJson *e = json_elemento(l, i);
            std::string aqui = donde + ".escribir[" + std::to_string(i) + "]";
            int64_t dir, ancho, valor;
            if (!json_es_tipo(e, JSON_LISTA) || json_largo(e) != 3) return aqui + ": se esperaba [dirección, ancho, valor]";
            if (!entero(json_elemento(e, 1), 1, 4, &ancho) || ancho == 3) return aqui + ": el ancho es 1, 2 o 4";
            // Guest RAM only (any of its mirrors), aligned to the width.
            if (!entero(json_elemento(e, 0), 0, 0xFFFFFFFFll, &dir) || (dir & (ancho - 1)) ||
                !(((uint32_t)dir >> 29 == 4 || (uint32_t)dir >> 29 == 5 || (uint32_t)dir >> 29 == 0) &&
                  ((uint32_t)dir & 0x1FFFFFFF) < 0x800000))
                return aqui + ": dirección fuera de la RAM o sin alinear";
            int64_t tope = ancho == 4 ? 0xFFFFFFFFll : (1ll << (8 * ancho)) - 1;
            if (!entero(json_elemento(e, 2), -(tope + 1) / 2, tope, &valor)) return aqui + ": valor fuera del ancho";
            c->escribir.push_back({(uint32_t)dir, (uint32_t)ancho, (uint32_t)valor});
        }
    }
    if (const ValorJson *m = json_miembro(o, "mando")) {
        int64_t a, b;
        if (!json_es_tipo(m, JSON_LISTA) || json_largo(m) != 2 || !entero(json_elemento(m, 0), 0, 0xFFFF, &a) ||
            !entero(json_elemento(m, 1), 0, 0xFFFF, &b))
            return donde + ".mando: se esperaban dos palabras 0..65535";
        c->mando[0] = (uint16_t)a, c->mando[1] = (uint16_t)b;
    }
    if (const ValorJson *g = json_miembro(o, "gpu")) {
        if (!json_es_tipo(g, JSON_TEXTO)) return donde + ".gpu: se esperaba una ruta";
        std::string e = leer_flujo(json_texto(g, ""), &c->gpu);
        if (!e.empty()) return donde + ".gpu: " + e;
        // Nodes of up to 255 words, each with its link word.
        if (c->gpu.size() + (c->gpu.size() + 254) / 255 > (NODOS_FIN - NODOS) / 4)
            return donde + ".gpu: el flujo no cabe en la tabla";
    }
    return "";
}

std::string leer_escena(const char *ruta, DueloSintetico *d, std::vector<CuadroEscena> *cuadros) {
    char error[512];
    DocumentoJson *doc = json_leer_archivo(ruta, error, sizeof error);
    if (!doc) return std::string(ruta) + ": " + error;
    const ValorJson *raiz = json_raiz(doc);
    std::string e;
    const ValorJson *l = json_miembro(raiz, "cuadros");
    if (!json_es_tipo(raiz, JSON_OBJETO)) e = "se esperaba un objeto";
    else if (!json_miembro(raiz, "duelo")) e = "falta «duelo»";
    else if (!json_es_tipo(l, JSON_LISTA) || json_largo(l) == 0) e = "«cuadros» es una lista no vacía";
    if (e.empty()) {
        e = duelo_leer_descripcion_valor(json_miembro(raiz, "duelo"), d);
        if (!e.empty()) e = "duelo: " + e;
    }
    for (uint32_t i = 0; e.empty() && i < json_largo(l); i++) {
        cuadros->emplace_back();
        e = leer_cuadro(json_elemento(l, i), "cuadros[" + std::to_string(i) + "]", &cuadros->back());
    }
    json_liberar(doc);
    return e;
}

// ---- What the run reports ----

struct Registro {
    uint64_t cuadro = 0;  // scene frame, from 1
    uint16_t mando[2] = {0, 0};  // this frame's pad words after the chain
    bool grabar = false;
    std::vector<DibujoHd> dibujos;
    std::vector<std::vector<VerticeHd>> vertices;
};
Registro registro_escena;

void oir_sonido(uint32_t s) {
    printf("sonido %u cuadro %llu\n", s, (unsigned long long)registro_escena.cuadro);
}

void grabar(const DibujoHd *d, void *) {
    Registro &r = registro_escena;
    if (!r.grabar) return;
    r.dibujos.push_back(*d);
    r.vertices.emplace_back(d->puntero, d->puntero + (d->es_malla && d->puntero ? d->vertices : 0));
}

// A field texture's name, a pack image's path, "chica" for a small face, "panel" for
// the card panel, "" for anything else.
std::string nombre_de(IdImagenHd id) {
    const char *n = campo_nombre_de_imagen(id);
    if (n && *n) return n;
    const char *p = packs_imagen_ruta(id);
    if (p && *p) return p;
    for (const CartaChica &c : campo.chicas)
        if (c.lienzo && c.lienzo == id) return "chica";
    if (campo.panel.lienzo && campo.panel.lienzo == id) return "panel";
    return "";
}

void linea_estado(uint64_t cuadro) {
    float agache = 0, ver = 0;
    campo_mezclas(&agache, &ver);
    printf("{\"cuadro\": %llu, \"mods\": %llu, \"campo\": %u, \"visible\": %s, \"ventana\": %s, \"agache\": %.6g, "
           "\"ver\": %.6g, \"casillas\": [",
           (unsigned long long)cuadro, (unsigned long long)mods_cuadro_contador, campo_cuadro(),
           campo_visible() ? "true" : "false", campo_hay_ventana() ? "true" : "false", agache, ver);
    bool primero = true;
    for (int lado = 0; lado < 2; lado++)
        for (int s = 5 + 15 * lado; s < 15 + 15 * lado; s++) {
            AnimacionCasilla a;
            campo_animacion_casilla(s, &a);
            printf("%s{\"s\": %d, \"aparicion\": %.6g, \"espera\": %d, \"subida\": %.6g, \"desvanecer\": %.6g, "
                   "\"giro\": %.6g}",
                   primero ? "" : ", ", s, a.aparicion, a.espera, a.subida, a.desvanecer, a.giro);
            primero = false;
        }
    const Registro &r = registro_escena;
    printf("], \"mando\": [%u, %u], \"lp\": [%.6g, %.6g], \"redibujos\": %u, \"expresion\": %u, \"parpadeo\": %d, "
           "\"fusion\": {\"estado\": %u, \"contador\": %d, \"lado\": %u}, \"patron\": %llu}\n",
           r.mando[0], r.mando[1], campo.lp_mostrado[0], campo.lp_mostrado[1], campo.redibujos, campo.expresion,
           campo.parpadeo_cuadro, campo.fusion.estado, campo.fusion.contador, campo.fusion.lado,
           (unsigned long long)campo.patron_inicio);
}

int escribir_lienzos(const Registro &r, const char *carpeta) {
    std::error_code ec;
    std::filesystem::create_directories(carpeta, ec);
    std::set<IdImagenHd> hechos;
    for (const DibujoHd &d : r.dibujos) {
        if (!hechos.insert(d.imagen).second) continue;
        int32_t w = 0, h = 0;
        const uint8_t *p = lienzo_pixeles(d.imagen, &w, &h);
        if (!p) continue;
        std::string ruta = std::string(carpeta) + "/" + std::to_string(d.imagen) + ".png";
        if (!stbi_write_png(ruta.c_str(), w, h, 4, p, w * 4)) return mala("no se pudo escribir " + ruta);
    }
    const std::pair<const char *, IdImagenHd> propios[] = {
        {"rotulos", campo.rotulos}, {"contador", campo.contador}, {"panel", campo.panel.lienzo}, {"brillo", campo.reflejo}};
    for (const auto &[nombre, id] : propios) {
        int32_t w = 0, h = 0;
        const uint8_t *p = id ? lienzo_pixeles(id, &w, &h) : nullptr;
        if (!p) continue;
        std::string ruta = std::string(carpeta) + "/" + nombre + ".png";
        if (!stbi_write_png(ruta.c_str(), w, h, 4, p, w * 4)) return mala("no se pudo escribir " + ruta);
    }
    return 0;
}

// ---- One frame of the game ----

struct Juego {
    CpuContexto *ctx;
    GpuEstado *gpu;
    BackendGl *b;
};

// The frame's stream linked as nodes after the field's node (entry 4), before entry 5.
void armar_tabla(CpuContexto *ctx, const std::vector<uint32_t> &flujo) {
    for (uint32_t k = 0; k < 8; k++) bus_escribir32(ctx, TABLA + 4 * k, k < 7 ? (TABLA + 4 * (k + 1)) & 0xFFFFFF : 0xFFFFFF);
    uint32_t nodo = NODOS, previo = TABLA + 4 * 4;
    for (size_t i = 0; i < flujo.size(); i += 255) {
        uint32_t n = (uint32_t)std::min<size_t>(255, flujo.size() - i);
        for (uint32_t k = 0; k < n; k++) bus_escribir32(ctx, nodo + 4 + 4 * k, flujo[i + k]);
        uint32_t cab = bus_leer32(ctx, previo);
        bus_escribir32(ctx, previo, (cab & 0xFF000000u) | (nodo & 0xFFFFFF));
        bus_escribir32(ctx, nodo, n << 24 | ((TABLA + 5 * 4) & 0xFFFFFF));
        previo = nodo;
        nodo += 4 * (n + 1);
    }
    bus_escribir32(ctx, PUNTERO_OT, TABLA);
    bus_escribir32(ctx, HUECO_CUADRO, HUECO_CAMPO);
}

void cuadro_juego(Juego &j, const CuadroEscena &c) {
    for (const Escritura &e : c.escribir) {
        if (e.ancho == 1) bus_escribir8(j.ctx, e.dir, e.valor);
        else if (e.ancho == 2) bus_escribir16(j.ctx, e.dir, e.valor);
        else bus_escribir32(j.ctx, e.dir, e.valor);
    }
    for (uint32_t p = 0; p < 2; p++) registro_escena.mando[p] = mods_filtro_mando(p, c.mando[p]);
    mods_cuadro();
    gpu_nucleo_gp1(j.gpu, 0x08000001u);  // 320 x 240
    gpu_nucleo_gp1(j.gpu, 0x05000000u);  // display at VRAM (0, 0)
    gpu_nucleo_gp1(j.gpu, 0x03000000u);
    gpu_nucleo_gp0(j.gpu, 0xE3000000u);
    gpu_nucleo_gp0(j.gpu, 0xE4000000u | 239u << 10 | 319u);
    gpu_nucleo_gp0(j.gpu, 0xE5000000u);
    armar_tabla(j.ctx, c.gpu);
    gancho_despachar_antes(j.ctx, DIBUJAR_OT);
    gpu_nucleo_dma(j.gpu, j.ctx->ram, 0x1FFFFF, TABLA);
    gl_tras_dma(j.b);
    // Draws queued after the last primitive (no stream after the field's node).
    PrimitivaGpu area{};
    area.area_x2 = 319, area.area_y2 = 239;
    hd_tras_dma(j.b, &area);
}

}  // namespace

int campo_escena(int argc, char **argv) {
    const char *escena = nullptr, *salida = nullptr, *dibujos = nullptr, *lienzos = nullptr, *disco = nullptr;
    int escala = 1;
    bool estado = false;
    std::vector<uint32_t> mostrar;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        bool hay = i + 1 < argc;
        if (a == "--salida" && hay) salida = argv[++i];
        else if (a == "--dibujos" && hay) dibujos = argv[++i];
        else if (a == "--lienzos" && hay) lienzos = argv[++i];
        else if (a == "--disco" && hay) disco = argv[++i];
        else if (a == "--estado") estado = true;
        else if (a == "--mostrar" && hay) {
            char *fin = nullptr;
            unsigned long d = strtoul(argv[++i], &fin, 0);
            if (!fin || *fin || d > 0xFFFFFFFFul || !(((uint32_t)d >> 29 == 4 || (uint32_t)d >> 29 == 5 || (uint32_t)d >> 29 == 0) &&
                                                     ((uint32_t)d & 0x1FFFFFFF) < 0x800000))
                return mala(std::string("--mostrar: dirección fuera de la RAM: ") + argv[i]);
            mostrar.push_back((uint32_t)d);
        }
        else if (a == "--escala" && hay) {
            escala = atoi(argv[++i]);
            if (escala < 1 || escala > 8) return mala("--escala va de 1 a 8");
        } else if (!escena && a.size() && a[0] != '-') escena = argv[i];
        else return mala("opción desconocida: " + a);
    }
    if (!escena || !salida) return mala("uso: tessarn-campo escena ESCENA.json --salida OUT.png [--dibujos D.json] "
                                        "[--escala N] [--estado] [--lienzos DIR] [--disco IMG] [--mostrar ADDR]");
    DueloSintetico duelo;
    std::vector<CuadroEscena> cuadros;
    std::string e = leer_escena(escena, &duelo, &cuadros);
    if (!e.empty()) return mala(e);

    registro_nivel = 1;
    config_cargar(nullptr);
    if (disco) {
        cdrom_iniciar();
        if (cdrom_abrir_disco(disco) != 0) return mala(std::string("no se pudo abrir el disco ") + disco);
    }
    MaquinaPrueba m;
    CpuContexto *ctx = &m.ctx;
    if (!juego_cargar_en_ram(ctx, TESSARN_JUEGO_EXE)) return mala("no se pudo cargar el juego de prueba");
    duelo.escribir(ctx);

    char error[256] = "";
    setenv("LP_NUM_THREADS", "1", 0);
    if (gl_contexto_abrir(0, error, sizeof error) < 0) {
        fprintf(stderr, "tessarn-campo: sin contexto GL: %s\n", error);
        return 1;
    }
    Juego j{ctx, nullptr, gl_crear(gl_contexto_funcion, escala, 0, error, sizeof error)};
    if (!j.b || !(j.gpu = gpu_nucleo_crear())) {
        fprintf(stderr, "tessarn-campo: sin backend OpenGL: %s\n", error);
        if (j.b) gl_destruir(j.b);
        gl_contexto_cerrar();
        return 1;
    }
    gl_rellenar(j.b, 0, 0, 1024, 512, 0);
    FuncionesBackend f{};
    gl_funciones(j.b, &f);
    gpu_nucleo_enlazar(j.gpu, &f, GPU_MODO_DOBLE);

    mods_cuadro_contador = 0;
    mods_iniciar(ctx, disco);
    campo_oyente_sonido = oir_sonido;
    hd_fijar_grabadora_dibujos(grabar, nullptr);

    uint64_t total = 0;
    for (const CuadroEscena &c : cuadros) total += (uint64_t)c.repetir;
    int w = 320 * escala, h = 240 * escala;
    uint32_t textura = 0, destino = gl_crear_destino(j.b, w, h, &textura);
    std::vector<uint8_t> filas((size_t)w * (size_t)h * 4);
    bool presentado = false;
    for (const CuadroEscena &c : cuadros)
        for (int64_t k = 0; k < c.repetir; k++) {
            Registro &r = registro_escena;
            r.cuadro++;
            r.grabar = r.cuadro == total;
            cuadro_juego(j, c);
            if (estado) linea_estado(r.cuadro);
            PantallaGpu p{};
            gpu_nucleo_leer_pantalla(j.gpu, &p);
            if (r.cuadro == total) presentado = gl_presentar_en_pixeles(j.b, &p, w, h, filas.data());
            else gl_presentar_como_frente(j.b, &p, destino, w, h);
        }
    for (uint32_t d : mostrar) printf("valor %08X = %u\n", d, bus_leer8(ctx, d));
    fflush(stdout);
    hd_fijar_grabadora_dibujos(nullptr, nullptr);
    campo_oyente_sonido = nullptr;
    int r = 0;
    if (total == 0) r = mala("ningún cuadro que jugar");
    else if (!presentado) r = mala("no se pudo presentar la pantalla");
    else {
        for (size_t i = 3; i < filas.size(); i += 4) filas[i] = 255;
        if (!stbi_write_png(salida, w, h, 4, filas.data(), w * 4)) r = mala(std::string("no se pudo escribir ") + salida);
    }
    if (!r && dibujos) {
        std::string t = herramienta_dibujos_json(registro_escena.dibujos, registro_escena.vertices,
                                                 [](IdImagenHd id, void *) { return nombre_de(id); }, nullptr);
        FILE *o = fopen(dibujos, "wb");
        if (!o || fwrite(t.data(), 1, t.size(), o) != t.size() || fclose(o) != 0)
            r = mala(std::string("no se pudo escribir ") + dibujos);
    }
    if (!r && lienzos) r = escribir_lienzos(registro_escena, lienzos);
    mods_terminar();
    gpu_nucleo_enlazar(j.gpu, nullptr, 0);
    gpu_nucleo_destruir(j.gpu);
    gl_destruir(j.b);
    gl_contexto_cerrar();
    return r;
}
