// tessarn-duelo: the game's duel-state records in a 2 MB guest RAM image, with the
// synthetic-duel fixture's code (pruebas/comun/duelo_sintetico.h).
//   escribir DUELO.json RAM.bin  a duel description to a RAM image: the fixture's
//                                default duel, changed by what the description gives
//                                ("vacio": true starts from all-zero records)
//   volcar RAM.bin               every record as one JSON object, with derived values
//   correr --mod MOD.json --duelo DUELO.json --guion GUION.txt [--huella-cada N]
//                                the mod layer's events and card effects over the game
//                                stand-in (its translation linked in) playing the duel;
//                                script lines: cuadros N, casilla S campo=valor...,
//                                entrada E campo=valor..., jugador P campo=valor...,
//                                global NOMBRE valor, atacar A D, mando P BOTONES,
//                                guardar RUTA, cargar RUTA, volcar, and
//                                oraculo S clave... (each key's catalogue effect
//                                attached to slot S), nombre TEXTO (the game's save
//                                name); --en-linea lockstep
//                                [--vista-juego] plays it as a lockstep online duel,
//                                the choice menus driven by the two pad words;
//                                --tarjeta0/--tarjeta1 CARD mount card files in ports
//                                0 and 1 (saves finish before the exit), --mods
//                                FOLDER is the user's mods folder with its packs (the
//                                Oracle's catalogue comes from the first); the dump
//                                then has "oraculo";
//                                --en-linea rival|rival-espectador plays it against
//                                the online rival's test double, as a player or a
//                                spectator: "llega LADO B ..." queues a move line the
//                                other PC sent, and the dump lists "enviadas" (the
//                                lines sent) and "desincronias"; "combate DANO LADO
//                                [S...]" runs the game's battle with that damage,
//                                removes the slots S and lowers side LADO's LP by
//                                what it gave back; "quitar S" the remove routine;
//                                "palabra DIR VALOR" a guest word; --disco IMG the
//                                disc the engine reads card pictures from; "leer DIR
//                                N" prints "leer DIR" and N guest bytes in hex;
//                                "marcas S [atras] [grande]" prints one line
//                                "marcas {...}": the effect notices and Oracle
//                                colours of slot S and the mark draws the engine
//                                queues over a fixed quad (as if the top view
//                                were on screen; grande: the big card's gem mesh);
//                                --espera LADO|espectador runs the online duel's wait
//                                view after each frame (own side LADO, port 0's pad;
//                                spectators: --espera-nombres N1 N2, --espera-retraso
//                                S), its duel log on standard error; --espera-lienzo
//                                CUADRO SALIDA.png (repeatable) writes its 1280x960
//                                canvas after frame CUADRO;
//                                the shop's actions without its screens:
//                                "oraculo-abrir" (test mode from EDITOR_VIVO, the
//                                owned table loaded), "oraculo-orbe N" (the selected
//                                orb), "oraculo-comprar", "oraculo-poner REGISTRO
//                                POSICION", "oraculo-quitar REGISTRO"; the dump's
//                                "oraculo" then has estado, mensaje, estrellas and
//                                revelado (orbe, catalogue index efecto, its id)
//   oraculo-imagenes 0xRRGGBB FOLDER  the Oracle's orb, aura and button-glyph images
//   oraculo-medir MODS [FRAMES]  CPU time per frame of the shop's scene and of a duel
//                                frame with the marks (a benchmark)
// Keys of both: casillas, mazo, jugadores, lados, globales, partida, cartas, ataque,
// plus objetos (the fixture's display-object pool), tablaMano and marcos; volcar adds
// per slot lado, ocupada, indiceEntrada, clave, atkEfectivo, defEfectivo,
// casillaObjeto, per player preparado, manoCasillas and estadisticas, which escribir
// ignores (cards 1..722 only: a 2 MB image has no moved tables). The output of volcar
// given to escribir rebuilds the same image.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "campo/anime.h"
#include "campo/campo.h"
#include "gpu/hd.h"
#include "mods/duelo.h"
#include "mods/json.h"
#include "nucleo/memx.h"
#include "mods/efectos.h"
#include "mods/funciones.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "mods/pantalla.h"
#include "hd/medios.h"
#include "dispositivos/sio.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/estado.h"
#include "pruebas/comun/duelo_descripcion.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "red/red.h"
#include "red/rival_prueba.h"
#include "nucleo/dispositivos_nucleo.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/mips/juego/escenario.h"
#include "red/pantallas/pantallas.h"
#include "nucleo/registro.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

static int fallar(const std::string &m) {
    fprintf(stderr, "tessarn-duelo: %s\n", m.c_str());
    return 1;
}


static int orden_escribir(const char *json, const char *salida) {
    DueloSintetico d;
    std::string error = duelo_leer_descripcion(json, &d);
    if (error.empty()) {
        {
            std::vector<uint8_t> ram(RAM_TAMANO + 16, 0);
            CpuContexto ctx{};
            ctx.ram = ram.data();
            d.escribir(&ctx);
            FILE *f = fopen(salida, "wb");
            bool ok = f && fwrite(ram.data(), 1, RAM_TAMANO, f) == RAM_TAMANO;
            if (f && fclose(f) != 0) ok = false;
            return ok ? 0 : fallar(std::string("no se pudo escribir ") + salida);
        }
    }
    return fallar(error);
}

// ---- RAM image to JSON ----

struct Escritor {
    std::string t;
    bool primero = true;
    void clave(const char *k) {
        if (!primero) t += ',';
        primero = false;
        if (k) t += std::string("\"") + k + "\":";
    }
    void numero(const char *k, int64_t v) { clave(k), t += std::to_string(v); }
    void booleano(const char *k, bool v) { clave(k), t += v ? "true" : "false"; }
    void abrir(const char *k, char c) { clave(k), t += c, primero = true; }
    void cerrar(char c) { t += c, primero = false; }
    template <typename T> void lista(const char *k, const T *v, int n) {
        abrir(k, '[');
        for (int i = 0; i < n; i++) numero(nullptr, v[i]);
        cerrar(']');
    }
};

static std::string volcado(CpuContexto *ctx, const std::string &extra);

static int orden_volcar(const char *ruta) {
    FILE *f = fopen(ruta, "rb");
    if (!f) return fallar(std::string("no se pudo abrir ") + ruta);
    std::vector<uint8_t> ram(RAM_TAMANO + 16, 0);
    size_t n = fread(ram.data(), 1, RAM_TAMANO + 1, f);
    bool error = ferror(f);
    fclose(f);
    if (error) return fallar(std::string("no se pudo leer ") + ruta);
    if (n != RAM_TAMANO)
        return fallar(std::string(ruta) + ": una imagen de RAM tiene " + std::to_string(RAM_TAMANO) + " bytes" +
                      (n > RAM_TAMANO ? " (sobran)" : ", no " + std::to_string(n)));
    CpuContexto ctx{};
    ctx.ram = ram.data();
    std::string t = volcado(&ctx, "");
    fwrite(t.data(), 1, t.size(), stdout);
    return fflush(stdout) == 0 ? 0 : fallar("no se pudo escribir la salida");
}

// The dump of the records in ctx's RAM; extra (already JSON members, each with its
// leading comma) goes before the closing brace.
static std::string volcado(CpuContexto *ctx_p, const std::string &extra) {
    CpuContexto &ctx = *ctx_p;
    DueloSintetico d = DueloSintetico::leer(&ctx);
    Escritor w;
    w.abrir(nullptr, '{');
    w.booleano("vacio", true);  // the dump names every record the fixture writes
    w.abrir("casillas", '[');
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        const CasillaSintetica &k = d.casillas[s];
        w.abrir(nullptr, '{');
        w.numero("s", s);
        const int64_t v[CASILLA_CAMPOS] = {k.objeto, k.entrada, k.carta, k.atk, k.def, k.bono, k.bono2, k.banderas};
        for (int c = 0; c < CASILLA_CAMPOS; c++) w.numero(DUELO_CAMPOS_CASILLA[c].nombre, v[c]);
        w.numero("lado", duelo_lado_casilla(s));
        w.booleano("ocupada", duelo_casilla_ocupada(&ctx, s));
        w.numero("indiceEntrada", duelo_indice_entrada(&ctx, s));
        w.numero("clave", duelo_clave_copia(&ctx, s));
        w.numero("atkEfectivo", duelo_atk_efectivo(&ctx, s));
        w.numero("defEfectivo", duelo_def_efectivo(&ctx, s));
        w.numero("casillaObjeto", duelo_casilla_objeto(&ctx, k.objeto));
        w.cerrar('}');
    }
    w.cerrar(']');
    w.abrir("objetos", '[');
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        w.abrir(nullptr, '{');
        w.numero("s", s);
        w.numero("color", d.objetos[s].color);
        w.numero("casilla", d.objetos[s].casilla);
        w.numero("entrada", d.objetos[s].entrada);
        w.cerrar('}');
    }
    w.cerrar(']');
    w.abrir("mazo", '[');
    for (int e = 0; e < DUELO_CANTIDAD_ENTRADAS; e++) {
        const EntradaSintetica &m = d.mazo[e];
        w.abrir(nullptr, '{');
        w.numero("e", e);
        const int64_t v[ENTRADA_CAMPOS] = {m.carta, m.indice, m.marca, m.origen, m.cambiada};
        for (int c = 0; c < ENTRADA_CAMPOS; c++) w.numero(DUELO_CAMPOS_ENTRADA[c].nombre, v[c]);
        w.cerrar('}');
    }
    w.cerrar(']');
    w.abrir("jugadores", '[');
    for (int p = 0; p < 2; p++) {
        w.abrir(nullptr, '{');
        w.numero("lp", d.jugadores[p].lp);
        w.numero("robadas", d.jugadores[p].robadas);
        w.lista("mano", d.jugadores[p].mano, MANO_POSICIONES);
        w.booleano("preparado", duelo_lado_preparado(&ctx, p));
        w.cerrar('}');
    }
    w.cerrar(']');
    w.abrir("lados", '[');
    for (int p = 0; p < 2; p++) {
        w.abrir(nullptr, '{');
        for (int c = 0; c < LADO_CAMPOS; c++) w.numero(DUELO_CAMPOS_LADO[c].nombre, d.lados[p][c]);
        w.cerrar('}');
    }
    w.cerrar(']');
    w.lista("tablaMano", &d.tabla_mano[0][0], 2 * MANO_POSICIONES);
    w.abrir("manoCasillas", '[');
    for (int p = 0; p < 2; p++) {
        int s[MANO_POSICIONES];
        for (int i = 0; i < MANO_POSICIONES; i++) s[i] = duelo_casilla_mano(&ctx, p, i);
        w.lista(nullptr, s, MANO_POSICIONES);
    }
    w.cerrar(']');
    w.abrir("globales", '{');
    for (int g = 0; g < GLOBAL_CANTIDAD; g++) w.numero(DUELO_GLOBALES[g].nombre, duelo_global(&ctx, (GlobalJuego)g));
    w.cerrar('}');
    w.abrir("partida", '{');
    w.lista("mazo", d.partida_mazo, PARTIDA_CARTAS_MAZO);
    w.lista("identidad", d.identidad, IDENTIDAD_BYTES);
    w.numero("estrellas", d.estrellas);
    w.abrir("poseidas", '[');
    for (int c = 1; c <= CARTAS_JUEGO; c++)
        if (d.poseidas[c]) {
            int par[2] = {c, d.poseidas[c]};
            w.lista(nullptr, par, 2);
        }
    w.cerrar(']');
    w.abrir("historia", '[');
    for (int n = 0; n < DUELO_SINTETICO_HISTORIA; n++)
        if (duelo_historia(&ctx, n)) w.numero(nullptr, n);
    w.cerrar(']');
    w.cerrar('}');
    // Every card whose table entries hold something (escribir rebuilds them), then the
    // stats of every card a slot or an entry names.
    auto carta = [&](int c, bool palabra) {
        uint32_t e = duelo_estadistica(&ctx, c), na = duelo_nivel_atributo(&ctx, c);
        EstadisticaCarta st = duelo_decodificar_estadistica(e);
        w.abrir(nullptr, '{');
        w.numero("carta", c);
        if (palabra) w.numero("palabra", e);
        w.numero("atk", st.atk), w.numero("def", st.def), w.numero("tipo", st.tipo);
        w.numero("guardian1", st.guardian1), w.numero("guardian2", st.guardian2);
        w.numero("nivel", na & 15), w.numero("atributo", na >> 4);
        w.cerrar('}');
    };
    w.abrir("cartas", '[');
    for (int c = 1; c <= CARTAS_JUEGO; c++)
        if (duelo_estadistica(&ctx, c) || duelo_nivel_atributo(&ctx, c)) carta(c, false);
    w.cerrar(']');
    w.abrir("estadisticas", '[');
    std::vector<bool> nombrada(CARTAS_JUEGO + 1);
    for (const CasillaSintetica &k : d.casillas)
        if (k.carta >= 1 && k.carta <= CARTAS_JUEGO) nombrada[k.carta] = true;
    for (const EntradaSintetica &m : d.mazo)
        if (m.carta >= 1 && m.carta <= CARTAS_JUEGO) nombrada[m.carta] = true;
    for (int c = 1; c <= CARTAS_JUEGO; c++)
        if (nombrada[c]) carta(c, true);
    w.cerrar(']');
    w.lista("marcos", d.marcos, CARTAS_JUEGO);
    w.booleano("marcosCargados", duelo_marcos_cargados(&ctx));
    w.abrir("ataque", '{');
    w.numero("atacante", d.atacante);
    w.numero("defensor", d.atacado);
    w.numero("casillaAtacante", duelo_casilla_objeto(&ctx, d.atacante));
    w.numero("casillaDefensor", duelo_casilla_objeto(&ctx, d.atacado));
    w.cerrar('}');
    w.t += extra;
    w.cerrar('}');
    w.t += '\n';
    return w.t;
}

static int orden_correr(int argc, char **argv);

// The Oracle's engine-made images of a colour, raw RGBA8 rows top-down: orbe.rgba
// 64x64, aura.rgba 176x256 and icono-X/O/T/Q.rgba 48x48.
static int orden_oraculo_imagenes(const char *color, const char *carpeta) {
    char *fin = nullptr;
    unsigned long c = strtoul(color, &fin, 0);
    if (!fin || *fin || c > 0xFFFFFF) {
        fprintf(stderr, "tessarn-duelo: color no válido: %s\n", color);
        return 1;
    }
    auto escribir = [&](const char *nombre, const uint8_t *px, size_t n) {
        std::string ruta = std::string(carpeta) + "/" + nombre;
        FILE *f = fopen(ruta.c_str(), "wb");
        bool ok = f && fwrite(px, 1, n, f) == n;
        if (f) ok = fclose(f) == 0 && ok;
        if (!ok) fprintf(stderr, "tessarn-duelo: no se pudo escribir %s\n", ruta.c_str());
        return ok;
    };
    int32_t w = 0, h = 0;
    IdImagenHd orbe = 0, aura = 0;
    oraculo_lienzos_de(oraculo_lienzos_color((uint32_t)c), &orbe, &aura);
    const uint8_t *po = orbe ? lienzo_pixeles(orbe, &w, &h) : nullptr;
    if (!po || !escribir("orbe.rgba", po, (size_t)w * h * 4)) return 1;
    const uint8_t *pa = aura ? lienzo_pixeles(aura, &w, &h) : nullptr;
    if (!pa || !escribir("aura.rgba", pa, (size_t)w * h * 4)) return 1;
    for (char g : std::string("XOTQ")) {
        std::string nombre = std::string("icono-") + g + ".rgba";
        if (!escribir(nombre.c_str(), oraculo_icono_boton(g), 48 * 48 * 4)) return 1;
    }
    return 0;
}

static bool cargar_mods(const char *carpeta);
static bool cargar_juego(CpuContexto *ctx);

static int64_t tiempo_cpu_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// A duel frame with the Oracle's marks: the hand card under the cursor carries two
// effects, so its name line is redrawn as a label and the info box's text as the
// effect panel; the game's primitives are the box marker, 12 name-line glyphs and 40
// box-text glyphs.
static bool medir_marcas(int cuadros) {
    static MaquinaPrueba m;
    CpuContexto *ctx = &m.ctx;
    if (!cargar_juego(ctx)) {
        fprintf(stderr, "tessarn-duelo: no se pudo cargar el juego de prueba\n");
        return false;
    }
    DueloSintetico d;
    const int32_t carta = 100;
    d.mazo[3].carta = (uint16_t)carta;
    d.mazo[3].origen = 3;
    d.partida_mazo[3] = (uint16_t)carta;
    d.colocar(0, carta, 3);
    d.fase(FASE_MANO);
    d.turno(0);
    d.escribir(ctx);
    bus_escribir16(ctx, ORACULO_CARTA_INFORMACION, (uint16_t)carta);
    mods_contexto = ctx;
    evento_foto = FotoDuelo{};
    evento_foto.pantalla = PANTALLA_DUELO;
    oraculo_cuadro();  // the duel flag; the table loads empty here
    const CatalogoOraculo &c = oraculo_catalogo;
    oraculo_cantidad_propios = 2;
    for (uint32_t k = 0; k < 2; k++)
        oraculo_propios[k] = {(uint16_t)c.efectos[k % (uint32_t)c.cantidad_efectos].id, (uint8_t)k, 1, (uint16_t)carta, 1,
                              (uint8_t)k};
    PrimitivaDescrita marcador{}, glifo{};
    marcador.texturada = 1;
    marcador.pagina_x = 128, marcador.pagina_y = 256, marcador.clut_x = 0, marcador.clut_y = 250;
    glifo.texturada = 1;
    glifo.pagina_x = 640, glifo.pagina_y = 0, glifo.clut_x = 640, glifo.clut_y = 230;
    auto en = [&](uint32_t x, uint32_t y) {
        PrimitivaDescrita p = glifo;
        p.x0 = x, p.y0 = y, p.x1 = x + 8, p.y1 = y + 8;
        return oraculo_gancho_dibujo(&p, nullptr);
    };
    uint32_t etiquetas = 0, paneles = 0;
    int64_t inicio = 0;
    for (int i = 0; i <= cuadros; i++) {
        if (i == 1) {
            inicio = tiempo_cpu_ns();
            etiquetas = paneles = 0;
        }
        mods_cuadro_contador++;
        oraculo_cuadro();
        // The name line before the box appears (no marker in the last 2 frames) on even
        // frames; the box with its text on odd ones.
        if (i % 2 == 0) {
            mods_cuadro_contador += 2;
            for (uint32_t k = 0; k < 12; k++) etiquetas += en(16 + 8 * k, 210);
        } else {
            oraculo_gancho_dibujo(&marcador, nullptr);
            for (uint32_t k = 0; k < 40; k++) paneles += en(150 + 8 * (k % 20), 140 + 12 * (k / 20));
            oraculo_callback_cuadro();
        }
        DibujoHd dibujo;
        while (hd_sacar_dibujo(&dibujo)) {}
    }
    int64_t fin = tiempo_cpu_ns();
    printf("%-20s %.4f ms por cuadro, %u glifos del nombre y %u de la caja quitados\n", "duelo con marcas",
           (double)(fin - inicio) / 1e6 / cuadros, etiquetas, paneles);
    if (!etiquetas || !paneles) {
        fprintf(stderr, "tessarn-duelo: las marcas no quitaron los glifos del juego\n");
        return false;
    }
    return true;
}

// CPU time per frame of the shop's scene in each state and of a duel frame's marks,
// over the catalogue of the packs in FOLDER (its folder "mods").
static int orden_oraculo_medir(const char *carpeta, int cuadros) {
    if (!cargar_mods(carpeta)) {
        fprintf(stderr, "tessarn-duelo: se esperaba la carpeta mods de la carpeta de usuario: %s\n", carpeta);
        return 1;
    }
    oraculo_iniciar();
    if (!oraculo_catalogo.listo) {
        fprintf(stderr, "tessarn-duelo: el Oráculo no está listo\n");
        return 1;
    }
    oraculo_cantidad_propios = 40;
    for (uint32_t k = 0; k < 40; k++) oraculo_propios[k] = {(uint16_t)oraculo_catalogo.efectos[0].id, (uint8_t)(k % 4), 0, 0, 0, 0};
    oraculo_tienda.revelado_orbe = 0;
    oraculo_tienda.revelado = 0;
    struct Estado {
        const char *nombre;
        uint32_t pantalla, desde, hasta;
    } estados[] = {{"orbes", 2, 30, 30}, {"revelar t 96..149", 3, 96, 149}, {"revelado", 4, 0, 0},
                   {"efecto", 5, 20, 20}, {"mis efectos", 8, 20, 20}, {"elegir carta", 9, 20, 20}};
    PrimitivaDescrita p{};
    for (const Estado &e : estados) {
        uint32_t antes = oraculo_redibujos_lienzos();
        int64_t inicio = 0;
        for (int i = 0; i <= cuadros; i++) {
            if (i == 1) {
                inicio = tiempo_cpu_ns();
                antes = oraculo_redibujos_lienzos();
            }
            oraculo_cambiar_pantalla(e.pantalla, e.desde + (uint32_t)i % (e.hasta - e.desde + 1));
            oraculo_tienda.cuadro_tienda = (uint32_t)i;
            mods_cuadro_contador++;
            oraculo_gancho_dibujo(&p, nullptr);
            DibujoHd d;
            while (hd_sacar_dibujo(&d)) {}
        }
        int64_t fin = tiempo_cpu_ns();
        printf("%-20s %.4f ms por cuadro, %u lienzos redibujados tras el primero\n", e.nombre,
               (double)(fin - inicio) / 1e6 / cuadros, oraculo_redibujos_lienzos() - antes);
    }
    oraculo_cambiar_pantalla(0, 0);
    if (!medir_marcas(cuadros)) return 1;
    printf("pico de dibujos %d de %d\n", hd_pico_dibujos(), hd_capacidad_dibujos());
    return 0;
}

int main(int argc, char **argv) {
    if (argc >= 3 && !strcmp(argv[1], "oraculo-medir")) return orden_oraculo_medir(argv[2], argc > 3 ? atoi(argv[3]) : 2000);
    if (argc == 4 && !strcmp(argv[1], "oraculo-imagenes")) return orden_oraculo_imagenes(argv[2], argv[3]);
    if (argc == 4 && !strcmp(argv[1], "escribir")) return orden_escribir(argv[2], argv[3]);
    if (argc == 3 && !strcmp(argv[1], "volcar")) return orden_volcar(argv[2]);
    if (argc >= 2 && !strcmp(argv[1], "correr")) return orden_correr(argc - 2, argv + 2);
    fprintf(stderr, "uso: tessarn-duelo escribir DUELO.json RAM.bin | volcar RAM.bin | correr --mod MOD.json "
                    "--duelo DUELO.json --guion GUION.txt [--huella-cada N] [--tarjeta0 CARD] [--tarjeta1 CARD] "
                    "[--mods FOLDER]\n");
    return 1;
}

// ---- Playing a duel with the mod layer ----

static bool numero(const char *t, int64_t *v) {
    if (!t || !*t) return false;
    char *fin;
    errno = 0;
    long long x = strtoll(t, &fin, 0);
    if (*fin || errno) return false;
    *v = x;
    return true;
}

static bool leer_archivo(const char *ruta, std::vector<uint8_t> *datos) {
    FILE *f = fopen(ruta, "rb");
    if (!f) return false;
    uint8_t b[65536];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) datos->insert(datos->end(), b, b + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// The stand-in's image into RAM, as the game's loader would put it.
static bool cargar_juego(CpuContexto *ctx) { return juego_cargar_en_ram(ctx, TESSARN_JUEGO_EXE); }

// ---- The Oracle in the dump ----

static std::string volcado_oraculo(void) {
    std::string t = ",\"oraculo\":{\"listo\":" + std::string(oraculo_activo() ? "true" : "false") + ",\"propios\":[";
    for (uint32_t i = 0; i < oraculo_cantidad_propios; i++) {
        const EfectoPropio &r = oraculo_propios[i];
        char b[160];
        snprintf(b, sizeof b, "%s{\"efecto\":%u,\"orbe\":%u,\"puesto\":%u,\"carta\":%u,\"copia\":%u,\"ranura\":%u}",
                 i ? "," : "", r.efecto, r.orbe, r.puesto, r.carta, r.copia, r.ranura);
        t += b;
    }
    t += "],\"limites\":[" + std::to_string(oraculo_limites[0]) + "," + std::to_string(oraculo_limites[1]) + "," +
         std::to_string(oraculo_limites[2]) + "],\"casillas\":[";
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        EfectoOraculoCasilla l[ORACULO_RANURAS];
        uint32_t n = oraculo_efectos_casilla(s, l);
        t += (s ? ",[" : "[");
        for (uint32_t k = 0; k < n; k++) {
            char e[64];
            json_escapar(e, sizeof e, l[k].plantilla);
            t += (k ? ",{" : "{") + std::string("\"plantilla\":\"") + e + "\",\"valor\":" + std::to_string(l[k].valor) +
                 ",\"tope\":" + std::to_string(l[k].tope) + "}";
        }
        t += "]";
    }
    // The shop: its state, the message line showing, the save's stars, the last purchase.
    const TiendaOraculo &o = oraculo_tienda;
    char m[sizeof o.mensaje * 6];
    json_escapar(m, sizeof m, oraculo_mensaje_activo());
    int32_t id = o.revelado >= 0 && o.revelado < oraculo_catalogo.cantidad_efectos ? oraculo_catalogo.efectos[o.revelado].id : -1;
    t += "],\"estado\":" + std::to_string(o.pantalla) + ",\"mensaje\":\"" + m + "\",\"estrellas\":" +
         std::to_string(oraculo_estrellas()) + ",\"revelado\":{\"orbe\":" + std::to_string(o.revelado_orbe) +
         ",\"efecto\":" + std::to_string(o.revelado) + ",\"id\":" + std::to_string(id) + "}";
    return t + "}";
}

// The user's folder from --mods (which must be its folder "mods"), its packs loaded.
static bool cargar_mods(const char *carpeta) {
    std::string c = carpeta;
    while (c.size() > 1 && c.back() == '/') c.pop_back();
    size_t barra = c.rfind('/');
    if (c.substr(barra == std::string::npos ? 0 : barra + 1) != "mods") return false;
    std::string usuario = barra == std::string::npos ? "." : barra == 0 ? "/" : c.substr(0, barra);
    if (usuario.size() >= sizeof mods_carpeta_usuario) return false;
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", usuario.c_str());
    packs_cargar();
    return true;
}

// ---- Effect marks of a slot ----

// The quad the marks are drawn over: a skewed card so the model checks the mapping.
static const float MARCAS_X[4] = {100, 620, 140, 660}, MARCAS_Y[4] = {50, 70, 650, 680};

// One "marcas" line: the notices and colours of slot s and the draws the marks queue
// (the halo, the gem row or mesh, the notices), each named by the canvas it uses.
static std::string volcado_marcas(int32_t s, bool atras, bool grande) {
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) {
    }
    anime_sellos().vista = anime_sello_ahora();
    AvisosCasilla a{};
    a.turnos = efectos_aviso_casilla(s, &a.edad);
    a.estrella = efectos_marca_reciente(s);
    a.bono = efectos_bono_reciente(s, &a.cantidad);
    uint32_t colores[3] = {0, 0, 0}, principal = 0;
    uint32_t n = oraculo_colores_casilla(s, colores, &principal);
    const float sub[4] = {2.0f / 52, 2.0f / 60, 50.0f / 52, 58.0f / 60};
    float k = grande ? 2.0f / 3 : 6.0f / 7;
    uint32_t dibujadas[3] = {0, 0, 0};
    uint32_t m = anime_marcas_oraculo(s, MARCAS_X, MARCAS_Y, sub[0], sub[1], sub[2], sub[3], 255, dibujadas);
    if (grande) anime_gemas_malla(m, dibujadas, MARCAS_X, MARCAS_Y, sub, k, 255);
    else anime_gemas_fila(m, dibujadas, MARCAS_X, MARCAS_Y, sub, k, 255);
    anime_dibujar_avisos(s, MARCAS_X, MARCAS_Y, sub, k, atras);
    // Canvas names: every canvas the marks of this slot may draw with.
    std::vector<std::pair<IdImagenHd, std::string>> nombres;
    char b[64];
    auto nombrar = [&](IdImagenHd id, const char *formato, long v) {
        snprintf(b, sizeof b, formato, v);
        if (id) nombres.emplace_back(id, b);
    };
    for (uint32_t i = 0; i < n && i < 3; i++) {
        nombrar(oraculo_lienzo_brillo(colores[i]), "aura:%06lx", (long)colores[i]);
        nombrar(oraculo_lienzo_orbe(colores[i]), "orbe:%06lx", (long)colores[i]);
    }
    if (n) nombrar(oraculo_lienzo_brillo(principal), "aura:%06lx", (long)principal);
    nombrar(oraculo_lienzo_brillo(0xF6CF6A), "aura:%06lx", 0xF6CF6Al);
    nombrar(oraculo_lienzo_brillo(0xB98CFF), "aura:%06lx", 0xB98CFFl);
    if (a.turnos) nombrar(anime_lienzo_aviso(a.turnos), "reloj:%ld", std::clamp(a.turnos, 1, 9));
    if (a.estrella >= 0) {
        nombrar(anime_lienzo_estrella(false), "estrella:%ld", 0l);
        nombrar(anime_lienzo_estrella(true), "estrella:%ld", 1l);
    }
    if (a.bono >= 0) nombrar(anime_lienzo_bono(a.cantidad), "bono:%+ld", (long)a.cantidad);
    std::string t = "marcas {\"casilla\":" + std::to_string(s) + ",\"cuadro\":" + std::to_string(mods_cuadro_contador) +
                    ",\"atras\":" + (atras ? "true" : "false") + ",\"grande\":" + (grande ? "true" : "false") +
                    ",\"marcable\":" + (anime_casilla_marcable(s) ? "true" : "false") +
                    ",\"lado\":" + std::to_string(campo_lado_red()) +
                    ",\"turnos\":" + std::to_string(a.turnos) + ",\"edad\":" + std::to_string(a.edad) +
                    ",\"estrella\":" + std::to_string(a.estrella) + ",\"bono\":" + std::to_string(a.bono) +
                    ",\"cantidad\":" + std::to_string(a.cantidad) + ",\"colores\":[";
    for (uint32_t i = 0; i < n && i < 3; i++) t += (i ? "," : "") + std::to_string(colores[i]);
    t += "],\"principal\":" + std::to_string(principal) + ",\"quad\":[";
    for (int i = 0; i < 4; i++) {
        snprintf(b, sizeof b, "%s[%g,%g]", i ? "," : "", MARCAS_X[i], MARCAS_Y[i]);
        t += b;
    }
    t += "],\"dibujos\":[";
    bool primero = true;
    while (hd_sacar_dibujo(&d)) {
        std::string nombre = "?";
        for (const auto &e : nombres)
            if (e.first == d.imagen) {
                nombre = e.second;
                break;
            }
        t += (primero ? "{" : ",{") + std::string("\"imagen\":\"") + nombre + "\",\"v\":[";
        primero = false;
        for (uint32_t i = 0; d.es_malla && i < d.vertices; i++) {
            const VerticeHd &v = d.puntero[i];
            snprintf(b, sizeof b, "%s[%.4f,%.4f,%g,%g]", i ? "," : "", v.x, v.y, v.u, v.v);
            t += b;
        }
        t += "],\"brillo\":" + std::to_string(d.es_malla && d.vertices ? d.puntero[0].brillo : 0) +
             ",\"alfa\":" + std::to_string(d.es_malla && d.vertices ? d.puntero[0].alfa : d.alfa) + "}";
    }
    return t + "]}\n";
}

// Heap allocations so far, where the tool counts them (herramienta/reservas.cpp).
extern "C" uint64_t tessarn_reservas(void) __attribute__((weak));

struct Corrida {
    CpuContexto *ctx;
    uint16_t mando[2] = {0, 0}, filtrado[2] = {0, 0};
    uint64_t cuadro = 0, huella_cada = 0;
    bool lockstep = false;
    RivalPrueba *rival = nullptr;
    std::vector<int64_t> devueltos{};  // what each combate line's battle gave back
    int espera = -2;                   // the wait view's own side; -1 spectator, -2 none
    std::vector<std::pair<uint64_t, std::string>> lienzos{};
    bool fallo_lienzo = false;

    void vista_espera() {
        if (espera < -1) return;
        espera_cuadro(1, espera < 0 ? 0 : espera, mando[0]);
        for (const auto &l : lienzos) {
            if (l.first != cuadro) continue;
            VistaEsperaPrueba v;
            espera_prueba_leer(&v);
            int32_t w = 0, h = 0;
            const uint8_t *p = lienzo_pixeles(v.lienzo, &w, &h);
            if (!p || !stbi_write_png(l.second.c_str(), w, h, 4, p, w * 4)) {
                fprintf(stderr, "tessarn-duelo: no se pudo escribir %s\n", l.second.c_str());
                fallo_lienzo = true;
            }
        }
    }

    void un_cuadro() {
        ctx->r[CPU_RA] = 0;
        DueloSintetico::paso(ctx);
        for (uint32_t p = 0; p < 2; p++) filtrado[p] = mods_filtro_mando(p, mando[p]);
        mods_cuadro_contador++;
        evento_cuadro(ctx);
        oraculo_cuadro();
        // The lockstep's frame: the choice menus take the chooser's word.
        if (lockstep || rival) efectos_menu_remoto_cuadro(filtrado);
        cuadro++;
        vista_espera();
        if (huella_cada && cuadro % huella_cada == 0) printf("huella %llu %016llx\n", (unsigned long long)cuadro,
                                                            (unsigned long long)estado_huella());
    }
    std::string extra() {
        std::string t = ",\"llamadas\":[";
        uint32_t n = bus_leer32(ctx, JUEGO_LLAMADAS);
        for (uint32_t k = 0; k < n && k < JUEGO_LLAMADAS_MAX; k++) {
            uint32_t b = JUEGO_LLAMADAS + 4 + 12 * k;
            t += (k ? ",{" : "{") + std::string("\"dir\":") + std::to_string(bus_leer32(ctx, b)) +
                 ",\"a0\":" + std::to_string(bus_leer32(ctx, b + 4)) + ",\"a1\":" + std::to_string(bus_leer32(ctx, b + 8)) + "}";
        }
        t += "],\"tepf\":\"";
        const uint8_t *e = (const uint8_t *)&efectos_duelo;
        char h[3];
        for (size_t k = 0; k < sizeof efectos_duelo; k++) snprintf(h, sizeof h, "%02x", e[k]), t += h;
        t += "\",\"pad\":[" + std::to_string(filtrado[0]) + "," + std::to_string(filtrado[1]) + "]";
        t += volcado_oraculo();
        t += extra_en_linea();
        return t;
    }
    // ---- The online rival's double and the battle lines ----
    static std::string lista_textos(const std::vector<std::string> &l) {
        std::string t = "[";
        for (size_t k = 0; k < l.size(); k++) {
            t += k ? ",\"" : "\"";
            for (char ch : l[k]) {
                if (ch == '"' || ch == '\\') t += '\\';
                if ((unsigned char)ch >= 0x20) t += ch;
            }
            t += '"';
        }
        return t + "]";
    }
    std::string extra_en_linea() {
        std::string t = ",\"devueltos\":[";
        for (size_t k = 0; k < devueltos.size(); k++) {
            if (k) t += ',';
            t += std::to_string(devueltos[k]);
        }
        t += "]";
        if (rival) t += ",\"enviadas\":" + lista_textos(rival->enviadas) + ",\"desincronias\":" + lista_textos(rival->desincronias);
        // What the views and the lockstep ask of the choice menus.
        int32_t tipo = -1, cartas[80], cursor = 0, atk = 0, segundos = 0, lado = -1;
        uint8_t abajo[80];
        uint32_t n = efectos_menu_remoto_opciones(&tipo, cartas, abajo, 80, &cursor, &atk, &segundos);
        t += ",\"menu\":{\"lado\":" + std::to_string(efectos_menu_remoto_lado()) + ",\"tipo\":" +
             std::to_string(efectos_menu_remoto_tipo()) + ",\"cartas\":[";
        std::string boca_abajo;
        for (uint32_t k = 0; k < n; k++) {
            t += (k ? "," : "") + std::to_string(cartas[k]);
            boca_abajo += (k ? "," : "") + std::to_string(abajo[k]);
        }
        int32_t espera = efectos_eleccion_remota(&lado);
        t += "],\"abajo\":[" + boca_abajo + "],\"cursor\":" + std::to_string(cursor) + ",\"atk\":" + std::to_string(atk) + ",\"segundos\":" +
             std::to_string(segundos) + ",\"espera\":" + std::to_string(espera) + ",\"esperaLado\":" + std::to_string(lado) +
             ",\"juegoAbierto\":" + std::to_string(efectos_menu_juego_abierto()) + ",\"confirmar\":" +
             std::to_string(efectos_confirmar_vencido()) + ",\"magia\":" + std::to_string(efectos_magia_nueva_en_curso()) +
             ",\"campana\":" + std::to_string(efectos_busca_campana_menu()) + ",\"propia\":[";
        bool primera = true;
        for (int s = 0; s < 30; s++)
            if (efectos_elegida_menu_propio(s)) t += (primera ? "" : ",") + std::to_string(s), primera = false;
        t += "]}";
        return t;
    }
};

// campo=valor pairs against a record's descriptors.
static bool asignar(CpuContexto *ctx, uint32_t base, const CampoDuelo *campos, int n, const std::vector<std::string> &pal,
                    size_t desde, std::string *error) {
    for (size_t k = desde; k < pal.size(); k++) {
        size_t igual = pal[k].find('=');
        int64_t v;
        if (igual == std::string::npos || !numero(pal[k].c_str() + igual + 1, &v)) {
            *error = "se esperaba campo=valor: " + pal[k];
            return false;
        }
        std::string nombre = pal[k].substr(0, igual);
        int c = 0;
        while (c < n && nombre != campos[c].nombre) c++;
        if (c == n) {
            *error = "campo desconocido " + nombre;
            return false;
        }
        duelo_escribir_campo(ctx, base, campos[c], (uint32_t)v);
    }
    return true;
}

// The shop's actions without its screens (no OpenGL here): oraculo-abrir reads what
// opening reads (test mode from EDITOR_VIVO, the owned table), oraculo-orbe N selects,
// oraculo-comprar, oraculo-poner REGISTRO POSICION and oraculo-quitar REGISTRO act.
static bool linea_oraculo(const std::vector<std::string> &pal, std::string *error) {
    const std::string &o = pal[0];
    int64_t a = -1, b = -1;
    bool n1 = pal.size() >= 2 && numero(pal[1].c_str(), &a), n2 = pal.size() >= 3 && numero(pal[2].c_str(), &b);
    if (o == "oraculo-abrir" && pal.size() == 1) {
        if (!oraculo_catalogo.listo) {
            *error = "el Oráculo no está listo";
            return false;
        }
        oraculo_preparar_apertura();
    } else if (o == "oraculo-orbe" && pal.size() == 2 && n1 && a >= 0 && a < oraculo_catalogo.cantidad_orbes) {
        oraculo_tienda.seleccion = (int32_t)a;
    } else if (o == "oraculo-comprar" && pal.size() == 1) {
        oraculo_comprar();
    } else if (o == "oraculo-poner" && pal.size() == 3 && n1 && n2 && a >= 0 && a < (int64_t)oraculo_cantidad_propios &&
               b >= 0 && b < PARTIDA_CARTAS_MAZO) {
        oraculo_poner_en_carta((uint32_t)a, (int32_t)b);
    } else if (o == "oraculo-quitar" && pal.size() == 2 && n1 && a >= 0 && a < (int64_t)oraculo_cantidad_propios) {
        oraculo_quitar_de_carta((uint32_t)a);
    } else {
        *error = "orden del Oráculo no válida";
        return false;
    }
    return true;
}

static const uint32_t RUTINA_QUITAR = 0x80024954u;  // the game's remove routine (a0 = slot)

static const CampoDuelo CAMPOS_JUGADOR[] = {{"lp", JUGADOR_LP, 2, 0}, {"robadas", JUGADOR_ROBADAS, 1, 0}};

static int orden_correr(int argc, char **argv) {
    const char *mod = nullptr, *duelo = nullptr, *guion = nullptr;
    const char *tarjetas[2] = {nullptr, nullptr}, *carpeta_mods = nullptr;
    int64_t cada = 0;
    bool lockstep = false, vista_juego = false, rival = false, espectador = false;
    const char *disco = nullptr;
    const char *espera = nullptr, *nombres[2] = {nullptr, nullptr};
    int64_t retraso = 0;
    std::vector<std::pair<uint64_t, std::string>> lienzos;
    // The options with two values come out first; the rest go in pairs.
    for (int k = 0; k < argc;) {
        int quitar = 0;
        int64_t n = 0;
        if (!strcmp(argv[k], "--espera-lienzo") && k + 2 < argc && numero(argv[k + 1], &n) && n >= 0) {
            lienzos.push_back({(uint64_t)n, argv[k + 2]});
            quitar = 3;
        } else if (!strcmp(argv[k], "--espera-nombres") && k + 2 < argc) {
            nombres[0] = argv[k + 1], nombres[1] = argv[k + 2];
            quitar = 3;
        } else if (!strcmp(argv[k], "--espera-lienzo") || !strcmp(argv[k], "--espera-nombres")) {
            return fallar(std::string(argv[k]) + " necesita dos valores");
        }
        if (!quitar) {
            k++;
            continue;
        }
        for (int j = k; j + quitar < argc; j++) argv[j] = argv[j + quitar];
        argc -= quitar;
    }
    for (int k = 0; k < argc; k++)
        if (!strcmp(argv[k], "--vista-juego")) {
            vista_juego = true;
            for (int j = k; j + 1 < argc; j++) argv[j] = argv[j + 1];
            argc--;
            break;
        }
    for (int k = 0; k + 1 < argc; k += 2) {
        if (!strcmp(argv[k], "--mod")) mod = argv[k + 1];
        else if (!strcmp(argv[k], "--en-linea") && !strcmp(argv[k + 1], "lockstep")) lockstep = true;
        else if (!strcmp(argv[k], "--en-linea") && !strcmp(argv[k + 1], "rival")) rival = true;
        else if (!strcmp(argv[k], "--en-linea") && !strcmp(argv[k + 1], "rival-espectador")) rival = espectador = true;
        else if (!strcmp(argv[k], "--disco")) disco = argv[k + 1];
        else if (!strcmp(argv[k], "--duelo")) duelo = argv[k + 1];
        else if (!strcmp(argv[k], "--guion")) guion = argv[k + 1];
        else if (!strcmp(argv[k], "--tarjeta0")) tarjetas[0] = argv[k + 1];
        else if (!strcmp(argv[k], "--tarjeta1")) tarjetas[1] = argv[k + 1];
        else if (!strcmp(argv[k], "--mods")) carpeta_mods = argv[k + 1];
        else if (!strcmp(argv[k], "--espera")) espera = argv[k + 1];
        else if (!strcmp(argv[k], "--espera-retraso") && numero(argv[k + 1], &retraso) && retraso >= 0) {
        } else if (!strcmp(argv[k], "--huella-cada") && numero(argv[k + 1], &cada) && cada >= 0) {
        } else
            return fallar(std::string("opción desconocida ") + argv[k]);
    }
    if (argc % 2 || !mod || !duelo || !guion) return fallar("correr necesita --mod, --duelo y --guion");
    int lado_espera = -2;
    if (espera && !strcmp(espera, "espectador")) lado_espera = -1;
    else if (espera && (!strcmp(espera, "0") || !strcmp(espera, "1"))) lado_espera = espera[0] - '0';
    else if (espera) return fallar(std::string("--espera: se esperaba 0, 1 o espectador, no ") + espera);
    if (lado_espera < -1 && (!lienzos.empty() || nombres[0])) return fallar("--espera-lienzo y --espera-nombres van con --espera");
    DueloSintetico d;
    std::string error = duelo_leer_descripcion(duelo, &d);
    if (!error.empty()) return fallar(error);
    std::vector<uint8_t> texto;
    if (!leer_archivo(guion, &texto)) return fallar(std::string("no se pudo leer ") + guion);
    texto.push_back(0);

    setenv("TESSARN_DATA", mod, 1);
    if (disco) {
        cdrom_iniciar();
        if (cdrom_abrir_disco(disco) != 0) return fallar(std::string("no se pudo abrir el disco ") + disco);
    }
    MaquinaPrueba m;
    CpuContexto *ctx = &m.ctx;
    if (!cargar_juego(ctx)) return fallar("no se pudo cargar el juego de prueba");
    d.escribir(ctx);
    bus_escribir32(ctx, JUEGO_DUELO_ACTUA, 1);
    mods_contexto = ctx;
    mods_cuadro_contador = 0;
    modjson_liberar();
    mod_ajustes = ModAjustes{};
    if (modjson_cargar(mod, RECARGA_TODO) != 0) return fallar(std::string("no se pudo cargar ") + mod);
    evento_iniciar();
    efectos_iniciar();
    estado_extension = mods_estado_guardar;
    // Cards and packs, then the Oracle as the mods core starts it.
    sio_tarjetas_expulsar();
    for (uint32_t p = 0; p < 2; p++)
        if (tarjetas[p] && sio_tarjeta_insertar(p, tarjetas[p]) != 0)
            return fallar(std::string("no se pudo montar la tarjeta ") + tarjetas[p]);
    if (carpeta_mods && !cargar_mods(carpeta_mods))
        return fallar(std::string("--mods: se esperaba la carpeta mods de la carpeta de usuario: ") + carpeta_mods);
    oraculo_iniciar();
    Corrida c{ctx};
    c.huella_cada = (uint64_t)cada;
    c.espera = lado_espera;
    c.lienzos = lienzos;
    if (lado_espera >= -1) {
        // Composed as if OpenGL were there; with no renderer nothing else draws.
        pantallas_con_opengl = [] { return 1; };
        if (!carpeta_mods) packs_cargar();
        if (registro_nivel < 2) registro_nivel = 2;
        if (lado_espera == -1) {
            espera_espectador((int32_t)(retraso > 3600 ? 3600 : retraso), nombres[0], nombres[1]);
        }
    }
    c.lockstep = lockstep;
    if (lockstep) red_prueba_fijar(0, vista_juego);
    RivalPrueba doble;
    doble.jugador = !espectador;
    if (rival && !lockstep) {
        rival_prueba_fijar(&doble);
        c.rival = &doble;
    }

    int linea = 0;
    char *resto = (char *)texto.data();
    while (resto && *resto) {
        char *fin = strchr(resto, '\n');
        if (fin) *fin = 0;
        linea++;
        std::vector<std::string> pal;
        for (char *t = strtok(resto, " \t\r"); t; t = strtok(nullptr, " \t\r")) pal.push_back(t);
        resto = fin ? fin + 1 : nullptr;
        if (pal.empty() || pal[0][0] == '#') continue;
        const std::string &o = pal[0];
        int64_t a = 0, b = 0;
        bool ok = true;
        error.clear();
        if (o == "cuadros" && pal.size() == 2 && numero(pal[1].c_str(), &a) && a >= 0) {
            for (int64_t k = 0; k < a; k++) c.un_cuadro();
        } else if (o == "casilla" && pal.size() >= 2 && numero(pal[1].c_str(), &a) && a >= 0 && a < 30) {
            ok = asignar(ctx, duelo_dir_casilla((int)a), DUELO_CAMPOS_CASILLA, CASILLA_CAMPOS, pal, 2, &error);
        } else if (o == "entrada" && pal.size() >= 2 && numero(pal[1].c_str(), &a) && a >= 0 && a < 80) {
            ok = asignar(ctx, duelo_dir_entrada((int)a), DUELO_CAMPOS_ENTRADA, ENTRADA_CAMPOS, pal, 2, &error);
        } else if (o == "jugador" && pal.size() >= 2 && numero(pal[1].c_str(), &a) && a >= 0 && a < 2) {
            ok = asignar(ctx, duelo_dir_jugador((int)a), CAMPOS_JUGADOR, 2, pal, 2, &error);
        } else if (o == "global" && pal.size() == 3 && duelo_buscar_global(pal[1].c_str()) >= 0 && numero(pal[2].c_str(), &a)) {
            duelo_fijar_global(ctx, (GlobalJuego)duelo_buscar_global(pal[1].c_str()), (uint32_t)a);
        } else if (o == "atacar" && pal.size() == 3 && numero(pal[1].c_str(), &a) && numero(pal[2].c_str(), &b) &&
                   a >= 0 && a < 30 && b >= -1 && b < 30) {
            duelo_fijar_global(ctx, GLOBAL_FASE, FASE_ACCION);
            duelo_fijar_ataque(ctx, (uint32_t)duelo_casilla(ctx, (int)a, CASILLA_OBJETO),
                               b < 0 ? 0 : (uint32_t)duelo_casilla(ctx, (int)b, CASILLA_OBJETO));
        } else if (o == "mando" && pal.size() == 3 && numero(pal[1].c_str(), &a) && a >= 0 && a < 2 &&
                   numero(pal[2].c_str(), &b) && b >= 0 && b <= 0xFFFF) {
            c.mando[a] = (uint16_t)b;
        } else if (o == "guardar" && pal.size() == 2) {
            uint64_t n = estado_escribir(nullptr, ~0ull);
            std::vector<uint8_t> buf(n);
            FILE *f = n ? fopen(pal[1].c_str(), "wb") : nullptr;
            ok = f && estado_escribir(buf.data(), n) == n && fwrite(buf.data(), 1, n, f) == n;
            if (f && fclose(f) != 0) ok = false;
            if (!ok) error = "no se pudo guardar " + pal[1];
        } else if (o == "cargar" && pal.size() == 2) {
            std::vector<uint8_t> buf;
            ok = leer_archivo(pal[1].c_str(), &buf) && estado_cargar(buf.data(), buf.size()) == 0;
            if (!ok) error = "no se pudo cargar " + pal[1];
        } else if (o == "oraculo" && pal.size() >= 2 && numero(pal[1].c_str(), &a) && a >= 0 && a < 30) {
            // Each key's effect of the catalogue attached to slot a.
            for (size_t k = 2; k < pal.size() && ok; k++)
                if (!oraculo_poner_efecto_casilla((int32_t)a, pal[k].c_str())) {
                    ok = false;
                    error = "el Oráculo no pone " + pal[k] + " en la casilla " + pal[1];
                }
        } else if (o.rfind("oraculo-", 0) == 0) {
            ok = linea_oraculo(pal, &error);
        } else if (o == "nombre" && pal.size() == 2 && pal[1].size() < (size_t)NOMBRE_PARTIDA_LARGO) {
            for (int i = 0; i < NOMBRE_PARTIDA_LARGO; i++)
                bus_escribir8(ctx, JUEGO_NOMBRE_PARTIDA + (uint32_t)i, i < (int)pal[1].size() ? (uint8_t)pal[1][i] : 0);
        } else if (o == "medir" && pal.size() == 2 && numero(pal[1].c_str(), &a) && a > 0) {
            // Speed figure on standard error (not part of the compared output).
            using reloj = std::chrono::steady_clock;
            double eventos = 0;
            uint64_t r0 = tessarn_reservas ? tessarn_reservas() : 0;
            auto t0 = reloj::now();
            for (int64_t k = 0; k < a; k++) {
                ctx->r[CPU_RA] = 0;
                DueloSintetico::paso(ctx);
                for (uint32_t p = 0; p < 2; p++) c.filtrado[p] = mods_filtro_mando(p, c.mando[p]);
                mods_cuadro_contador++;
                auto e0 = reloj::now();
                evento_cuadro(ctx);
                oraculo_cuadro();
                if (c.lockstep || c.rival) efectos_menu_remoto_cuadro(c.filtrado);
                eventos += std::chrono::duration<double, std::micro>(reloj::now() - e0).count();
                c.cuadro++;
            }
            double total = std::chrono::duration<double, std::micro>(reloj::now() - t0).count();
            fprintf(stderr, "medir: %lld cuadros, %.3f µs por cuadro, %.3f µs en la capa de eventos y efectos\n",
                    (long long)a, total / (double)a, eventos / (double)a);
            if (tessarn_reservas)
                fprintf(stderr, "medir: %llu reservas de memoria en los %lld cuadros\n",
                        (unsigned long long)(tessarn_reservas() - r0), (long long)a);
        } else if (o == "llega" && pal.size() >= 3 && numero(pal[1].c_str(), &a) && a >= 0 && a < 2) {
            // A move line the other PC sent, for side a.
            std::string l = pal[2];
            for (size_t k = 3; k < pal.size(); k++) l += " " + pal[k];
            doble.llegan[a].push_back(l);
        } else if (o == "combate" && pal.size() >= 3 && numero(pal[1].c_str(), &a) && numero(pal[2].c_str(), &b) &&
                   b >= 0 && b < 2) {
            // The battle as the game resolves it: the damage routine, the losers removed,
            // the LP lowered by what the routine gave back.
            bus_escribir32(ctx, JUEGO_DANO_COMBATE, (uint32_t)a);
            int32_t v = (int32_t)mods_llamar_juego(ctx, JUEGO_COMBATE, 0, 0, 0, 0);
            for (size_t k = 3; k < pal.size() && ok; k++) {
                int64_t s = -1;
                ok = numero(pal[k].c_str(), &s) && s >= 0 && s < 30;
                if (ok) mods_llamar_juego(ctx, RUTINA_QUITAR, duelo_dir_casilla((int)s), 0, 0, 0);
            }
            if (!ok) error = "casilla no válida";
            if (v > 0) duelo_fijar_lp(ctx, (int)b, duelo_lp(ctx, (int)b) - v);
            c.devueltos.push_back(v);
        } else if (o == "quitar" && pal.size() == 2 && numero(pal[1].c_str(), &a) && a >= 0 && a < 30) {
            mods_llamar_juego(ctx, RUTINA_QUITAR, duelo_dir_casilla((int)a), 0, 0, 0);
        } else if (o == "palabra" && pal.size() == 3 && numero(pal[1].c_str(), &a) && numero(pal[2].c_str(), &b) &&
                   (a & 3) == 0) {
            bus_escribir32(ctx, 0x80000000u | ((uint32_t)a & 0x1FFFFF), (uint32_t)b);
        } else if (o == "leer" && pal.size() == 3 && numero(pal[1].c_str(), &a) && numero(pal[2].c_str(), &b) && b >= 0 &&
                   b <= (int64_t)RAM_TAMANO) {
            printf("leer %08X ", 0x80000000u | ((uint32_t)a & 0x1FFFFF));
            for (int64_t k = 0; k < b; k++) printf("%02x", bus_leer8(ctx, 0x80000000u | (((uint32_t)a + (uint32_t)k) & 0x1FFFFF)));
            printf("\n");
        } else if (o == "marcas" && pal.size() >= 2 && numero(pal[1].c_str(), &a) && a >= 0 && a < 30) {
            bool atras = false, grande = false;
            for (size_t k = 2; k < pal.size() && ok; k++) {
                if (pal[k] == "atras") atras = true;
                else if (pal[k] == "grande") grande = true;
                else ok = false, error = "marcas: opción desconocida " + pal[k];
            }
            if (ok) {
                std::string t = volcado_marcas((int32_t)a, atras, grande);
                fwrite(t.data(), 1, t.size(), stdout);
            }
        } else if (o == "volcar" && pal.size() == 1) {
            std::string t = volcado(ctx, c.extra());
            fwrite(t.data(), 1, t.size(), stdout);
        } else {
            ok = false;
            error = "orden no válida";
        }
        if (!ok) {
            fprintf(stderr, "tessarn-duelo: %s:%d: %s\n", guion, linea, error.c_str());
            return 1;
        }
    }
    std::string t = volcado(ctx, c.extra());
    rival_prueba_fijar(nullptr);
    if (c.espera >= -1) espera_cerrar();
    if (c.fallo_lienzo) return 1;
    fwrite(t.data(), 1, t.size(), stdout);
    // A write made while an earlier save was still in flight waits for the card's own
    // quiet second: ejecting saves it now, so the file holds every change.
    sio_tarjetas_esperar_guardado();
    sio_tarjetas_expulsar();
    return fflush(stdout) == 0 ? 0 : fallar("no se pudo escribir la salida");
}
