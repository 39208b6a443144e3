// tessarn-campo: the card data and card pictures from the command line. Packs come
// from the mods folder of TESSARN_USER_DIR, as in the engine.
//   datos --ram F --carta N
//   cara --disco IMG [--ram F] (--carta N --atk A --def D | --reverso) --salida OUT.png
//   arte --disco IMG --carta N [--chica] --salida OUT.png
//   icono --disco IMG --estrella S --salida OUT.png
//   numero --disco IMG --valor V --salida OUT.png
//   anime --disco IMG [--ram F] --carta N --atk A --def D [--clase K] --salida OUT.png:
//     the anime face from its atlas place (mod file from TESSARN_DATA); with
//     --pantalla P.png [--escala S] [--atlas A.png] also drawn through the OpenGL
//     back-end: --miniatura X,Y [--tinte T] over a small field picture at (X, Y), or
//     --proyectado x0,y0,x1,y1,x2,y2,x3,y3 warped onto those corners
//   huellas --disco IMG: the anime cards' big and small art hash tables, sorted
//   reconocer --disco IMG --vram VOLCADO --x X --y Y (--grande | --chica): the card whose
//     art sits at VRAM word (X, Y) of a raw 1 MB dump, 0 when none
//   proyeccion --puntos F [--proporcion P]: the flipping card's projective fit over the
//     "u v x y" lines of F ("ajuste" and its eight coefficients, or "sin ajuste" with
//     status 1) and the four projected corners of the face ("esquina x y")
//   texturas | camara | proyectar | dibujar: the 3D field (campo_ordenes.cpp)
//   escena ESCENA.json --salida OUT.png [...]: a duel scene played frame by frame
//     through the mod layer and the game's duel frame (campo_escena.cpp)
//   aviso --disco IMG --turnos N --salida OUT.png: the time-bomb clock medallion (176 x 96)
//   bono --disco IMG --cantidad A --salida OUT.png: the bonus-change number (288 x 96)
// --ram loads a raw 2 MB guest RAM image first. Exit status 0 on success, 1 when the
// function gives nothing, 2 on a usage error.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "campo/anime.h"
#include "campo/cartas.h"
#include "campo/herramienta/pintar_gl.h"
#include "mods/mods.h"
#include "hd/medios.h"
#include "mods/modjson.h"
#include "mods/packs.h"
#include "nucleo/cpu.h"
#include "nucleo/dispositivos_nucleo.h"
#include "plataforma/config.h"

namespace {

int uso(const char *m) {
    fprintf(stderr,
            "tessarn-campo: %s\n"
            "uso: tessarn-campo datos --ram F --carta N\n"
            "     tessarn-campo cara --disco IMG [--ram F] (--carta N --atk A --def D | --reverso) --salida OUT.png\n"
            "     tessarn-campo arte --disco IMG --carta N [--chica] --salida OUT.png\n"
            "     tessarn-campo icono --disco IMG --estrella S --salida OUT.png\n"
            "     tessarn-campo numero --disco IMG --valor V --salida OUT.png\n"
            "     tessarn-campo anime --disco IMG [--ram F] --carta N --atk A --def D [--clase K] --salida OUT.png\n"
            "     tessarn-campo huellas --disco IMG\n"
            "     tessarn-campo proyeccion --puntos F [--proporcion P]\n"
            "     tessarn-campo reconocer --disco IMG --vram VOLCADO --x X --y Y (--grande | --chica)\n"
            "     tessarn-campo texturas|camara|proyectar|dibujar ... (the 3D field)\n"
            "     tessarn-campo escena ESCENA.json --salida OUT.png [--dibujos D.json] [--escala N] [--estado]\n"
            "     tessarn-campo aviso --disco IMG --turnos N --salida OUT.png\n"
            "     tessarn-campo bono --disco IMG --cantidad A --salida OUT.png\n",
            m);
    return 2;
}

struct Opciones {
    const char *disco = nullptr, *ram = nullptr, *salida = nullptr, *vram = nullptr;
    bool chica = false, reverso = false, grande = false;
    bool hay_carta = false, hay_atk = false, hay_def = false, hay_estrella = false, hay_valor = false, hay_clase = false;
    int32_t carta = 0, atk = 0, def = 0, estrella = 0, valor = 0, clase = 0, x = 0, y = 0;
    bool hay_x = false, hay_y = false;
    // anime: the face also drawn through the OpenGL back-end
    const char *pantalla = nullptr, *atlas = nullptr;
    int32_t escala = 1, tinte = 128;
    bool miniatura = false, proyectado = false;
    float esquinas[8] = {};
    // aviso and bono: the effect marks' canvases
    bool hay_turnos = false, hay_cantidad = false;
    int32_t turnos = 0, cantidad = 0;
};

// A comma-separated list of exactly n numbers.
bool flotantes(const char *t, float *v, int n) {
    for (int i = 0; i < n; i++) {
        char *fin;
        v[i] = strtof(t, &fin);
        if (fin == t || (i + 1 < n ? *fin != ',' : *fin != 0)) return false;
        t = fin + 1;
    }
    return true;
}

bool entero(const char *t, int32_t *v) {
    char *fin;
    long long x = strtoll(t, &fin, 10);
    if (!*t || *fin || x < INT32_MIN || x > INT32_MAX) return false;
    *v = (int32_t)x;
    return true;
}

bool cargar_ram(const char *ruta, uint8_t *ram) {
    FILE *f = fopen(ruta, "rb");
    if (!f) return false;
    size_t n = fread(ram, 1, RAM_TAMANO, f);
    fclose(f);
    return n == RAM_TAMANO;
}

int guardar(uint8_t *p, int32_t w, int32_t h, const char *ruta) {
    if (!p) return 1;
    int bien = stbi_write_png(ruta, w, h, 4, p, w * 4);
    free(p);
    if (!bien) {
        fprintf(stderr, "tessarn-campo: no se pudo escribir %s\n", ruta);
        return 2;
    }
    return 0;
}

}  // namespace


namespace {

// The composed place drawn as the slot-2 hook draws it (over a 52 x 60 small field
// picture at X, Y with the tint, or warped onto four corners) through the OpenGL
// back-end; with --atlas the whole atlas canvas is written too.
int pintar_anime(const Opciones &o, int32_t lugar) {
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) {}
    float rect[4];
    anime_uv_lugar(lugar, rect);
    if (o.miniatura) {
        PrimitivaDescrita p{};
        p.texturada = 1, p.vertices = 4;
        p.pagina_x = 896, p.pagina_y = 256, p.u_min = 0, p.v_min = 192, p.u_max = 51, p.v_max = 251;
        for (int i = 0; i < 4; i++) {
            p.x[i] = (uint32_t)(int32_t)o.esquinas[0] + (i & 1 ? 52 : 0);
            p.y[i] = (uint32_t)(int32_t)o.esquinas[1] + (i & 2 ? 60 : 0);
            p.u[i] = i & 1 ? 51 : 0, p.v[i] = i & 2 ? 251 : 192;
        }
        p.r = p.g = p.b = (uint32_t)std::clamp(o.tinte, 0, 255);
        anime_dibujar_sobre_miniatura(&p, anime_atlas(), rect, 12.0f / 13, 14.0f / 15, -1);
    }
    if (o.proyectado) {
        const float x[4] = {o.esquinas[0], o.esquinas[2], o.esquinas[4], o.esquinas[6]};
        const float y[4] = {o.esquinas[1], o.esquinas[3], o.esquinas[5], o.esquinas[7]};
        anime_dibujar_proyectado(x, y, anime_atlas(), rect[0], rect[1], rect[2], rect[3], 0, 0, 1, 1);
    }
    if (o.atlas) {
        int32_t aw = 0, ah = 0;
        uint8_t *a = lienzo_pixeles(anime_atlas(), &aw, &ah);
        if (!a || !stbi_write_png(o.atlas, aw, ah, 4, a, aw * 4)) return 2;
    }
    return herramienta_pintar_gl("tessarn-campo", o.escala, o.pantalla);
}

// The flipping card's fit over the points of a file ("u v x y" a line, at most 1600
// as a set holds): the eight coefficients, then the face rectangle's corners.
int proyeccion(const char *ruta, int32_t proporcion) {
    FILE *f = fopen(ruta, "r");
    if (!f) return uso("no se pudo leer los puntos");
    static float u[1600], v[1600], x[1600], y[1600];
    int32_t n = 0;
    char linea[256];
    while (fgets(linea, sizeof linea, f)) {
        float a, b, c, d;
        char resto;
        int k = sscanf(linea, "%f %f %f %f %c", &a, &b, &c, &d, &resto);
        if (k <= 0) continue;
        if (k != 4) {
            fclose(f);
            return uso("cada línea de puntos es «u v x y»");
        }
        if (n < 1600) u[n] = a, v[n] = b, x[n] = c, y[n] = d, n++;
    }
    fclose(f);
    double k[8];
    if (n < 8 || !anime_ajustar_puntos(u, v, x, y, n, k)) {
        printf("sin ajuste\n");
        return 1;
    }
    printf("ajuste");
    for (double c : k) printf(" %.17g", c);
    printf("\n");
    double fw = 192000.0 / proporcion, x0 = 6 + (128 - fw) / 2;
    for (int i = 0; i < 4; i++) {
        double px, py;
        anime_proyectar(k, x0 + (i & 1 ? fw : 0), i & 2 ? 192 : 0, &px, &py);
        printf("esquina %.17g %.17g\n", px, py);
    }
    return 0;
}

}  // namespace

int campo_herramienta(int argc, char **argv);
int campo_escena(int argc, char **argv);

int main(int argc, char **argv) {
    if (argc < 2) return uso("falta la orden");
    std::string orden = argv[1];
    if (orden == "texturas" || orden == "camara" || orden == "proyectar" || orden == "dibujar")
        return campo_herramienta(argc, argv);
    if (orden == "escena") return campo_escena(argc, argv);
    if (orden == "proyeccion") {
        const char *puntos = nullptr;
        int32_t proporcion = 1461;
        for (int i = 2; i < argc; i++) {
            std::string a = argv[i];
            if (a == "--puntos" && i + 1 < argc) puntos = argv[++i];
            else if (a == "--proporcion" && i + 1 < argc) {
                if (!entero(argv[++i], &proporcion) || proporcion < 1) return uso("--proporcion sin número");
            } else return uso(("opción desconocida: " + a).c_str());
        }
        if (!puntos) return uso("proyeccion necesita --puntos");
        return proyeccion(puntos, proporcion);
    }
    Opciones o;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        auto numero = [&](bool *hay, int32_t *x) {
            if (!v || !entero(v, x)) return false;
            *hay = true;
            i++;
            return true;
        };
        if (a == "--chica") o.chica = true;
        else if (a == "--grande") o.grande = true;
        else if (a == "--vram" && v) o.vram = argv[++i];
        else if (a == "--x") { if (!numero(&o.hay_x, &o.x)) return uso("--x sin número"); }
        else if (a == "--y") { if (!numero(&o.hay_y, &o.y)) return uso("--y sin número"); }
        else if (a == "--reverso") o.reverso = true;
        else if (a == "--pantalla" && v) o.pantalla = argv[++i];
        else if (a == "--atlas" && v) o.atlas = argv[++i];
        else if (a == "--escala") { bool h; if (!numero(&h, &o.escala) || o.escala < 1 || o.escala > 4) return uso("--escala va de 1 a 4"); }
        else if (a == "--tinte") { bool h; if (!numero(&h, &o.tinte)) return uso("--tinte sin número"); }
        else if (a == "--miniatura" && v) { o.miniatura = true; if (!flotantes(argv[++i], o.esquinas, 2)) return uso("--miniatura X,Y"); }
        else if (a == "--proyectado" && v) { o.proyectado = true; if (!flotantes(argv[++i], o.esquinas, 8)) return uso("--proyectado x0,y0,...,x3,y3"); }
        else if (a == "--disco" && v) o.disco = argv[++i];
        else if (a == "--ram" && v) o.ram = argv[++i];
        else if (a == "--salida" && v) o.salida = argv[++i];
        else if (a == "--carta") { if (!numero(&o.hay_carta, &o.carta)) return uso("--carta sin número"); }
        else if (a == "--atk") { if (!numero(&o.hay_atk, &o.atk)) return uso("--atk sin número"); }
        else if (a == "--def") { if (!numero(&o.hay_def, &o.def)) return uso("--def sin número"); }
        else if (a == "--estrella") { if (!numero(&o.hay_estrella, &o.estrella)) return uso("--estrella sin número"); }
        else if (a == "--clase") { if (!numero(&o.hay_clase, &o.clase)) return uso("--clase sin número"); }
        else if (a == "--valor") { if (!numero(&o.hay_valor, &o.valor)) return uso("--valor sin número"); }
        else if (a == "--turnos") { if (!numero(&o.hay_turnos, &o.turnos)) return uso("--turnos sin número"); }
        else if (a == "--cantidad") { if (!numero(&o.hay_cantidad, &o.cantidad)) return uso("--cantidad sin número"); }
        else return uso(("opción desconocida: " + a).c_str());
    }

    bool datos = orden == "datos";
    if (datos) {
        if (!o.ram || !o.hay_carta) return uso("datos necesita --ram y --carta");
    } else if (orden == "cara") {
        if (!o.reverso && !(o.hay_carta && o.hay_atk && o.hay_def)) return uso("cara necesita --carta, --atk y --def, o --reverso");
    } else if (orden == "anime") {
        if (!(o.hay_carta && o.hay_atk && o.hay_def)) return uso("anime necesita --carta, --atk y --def");
    } else if (orden == "reconocer") {
        if (!o.vram || !o.hay_x || !o.hay_y || o.grande == o.chica)
            return uso("reconocer necesita --vram, --x, --y y --grande o --chica");
    } else if (orden == "huellas") {
    } else if (orden == "arte") {
        if (!o.hay_carta) return uso("arte necesita --carta");
    } else if (orden == "icono") {
        if (!o.hay_estrella) return uso("icono necesita --estrella");
    } else if (orden == "numero") {
        if (!o.hay_valor) return uso("numero necesita --valor");
    } else if (orden == "aviso") {
        if (!o.hay_turnos) return uso("aviso necesita --turnos");
    } else if (orden == "bono") {
        if (!o.hay_cantidad) return uso("bono necesita --cantidad");
    } else {
        return uso(("orden desconocida: " + orden).c_str());
    }
    bool huellas = orden == "huellas" || orden == "reconocer";
    if (!datos && (!o.disco || (!o.salida && !huellas))) return uso("falta --disco o --salida");

    static CpuContexto ctx;
    ctx.ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
    ctx.scratchpad = (uint8_t *)calloc(SCRATCHPAD_TAMANO + 16, 1);
    if (!ctx.ram || !ctx.scratchpad) return uso("sin memoria");
    motor_cpu = &ctx;
    if (o.ram && !cargar_ram(o.ram, ctx.ram)) return uso("no se pudo leer la RAM (2 MB)");

    if (datos) {
        DatosCarta d;
        carta_datos(&d, o.carta);
        printf("%d\t%d\t%d\t%d\t%d\t%d\t%d\t%s\t%s\t%s\t%s\t%s\t%s\n", d.atk, d.def, d.tipo, d.guardian1, d.guardian2,
               d.nivel, d.atributo, carta_tipo_texto(d.tipo, 0), carta_tipo_texto(d.tipo, 1),
               carta_atributo_texto(d.atributo, 0), carta_atributo_texto(d.atributo, 1),
               carta_guardian_texto(d.guardian1), carta_guardian_texto(d.guardian2));
        return 0;
    }

    cdrom_iniciar();
    if (cdrom_abrir_disco(o.disco) != 0) return uso("no se pudo abrir el disco");
    const char *usuario = config_texto("USER_DIR");
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", usuario ? usuario : "");
    packs_cargar();

    if (huellas) {
        anime_huellas_chicas();
        anime_huellas_grandes();
        if (orden == "reconocer") {
            static uint16_t vram[1024 * 512];
            FILE *f = fopen(o.vram, "rb");
            size_t n = f ? fread(vram, 2, 1024 * 512, f) : 0;
            if (f) fclose(f);
            if (n != 1024 * 512) return uso("no se pudo leer la VRAM (1 MB)");
            hd_al_subir_vram(0, 0, 1024, 512, vram);
            printf("%u\n", anime_reconocer_vram(o.x, o.y, o.grande));
            packs_liberar();
            return 0;
        }
        uint32_t n = 0;
        const EntradaHuellaCarta *t = anime_tabla_grande(&n);
        for (uint32_t i = 0; i < n; i++) printf("grande %016llx %u\n", (unsigned long long)t[i].huella, t[i].carta);
        t = anime_tabla_chica(&n);
        for (uint32_t i = 0; i < n; i++) printf("chica %016llx %u\n", (unsigned long long)t[i].huella, t[i].carta);
        packs_liberar();
        return 0;
    }
    int32_t w = 0, h = 0;
    uint8_t *p = nullptr;
    if (orden == "aviso" || orden == "bono") {
        mods_contexto = &ctx;
        IdImagenHd id = orden == "aviso" ? anime_lienzo_aviso(o.turnos) : anime_lienzo_bono(o.cantidad);
        const uint8_t *pixeles = id ? lienzo_pixeles(id, &w, &h) : nullptr;
        if (pixeles && (p = (uint8_t *)malloc((size_t)w * h * 4))) memcpy(p, pixeles, (size_t)w * h * 4);
        int r = guardar(p, w, h, o.salida);
        anime_reiniciar_marcas();
        packs_liberar();
        return r;
    }
    if (orden == "anime") {
        const char *dato = config_texto("TESSARN_DATA");
        if (dato && *dato) modjson_cargar(dato, RECARGA_TODO);
        mods_contexto = &ctx;
        anime_iniciar();
        if (!anime_ajustes.activo) {
            fprintf(stderr, "tessarn-campo: cartas anime: apagadas\n");
            anime_reiniciar();
            packs_liberar();
            return 1;
        }
        uint32_t clase = o.hay_clase ? (uint32_t)o.clase
                         : o.carta >= 1 && o.carta <= ANIME_CARTAS ? anime_ajustes.clase_de_carta[o.carta] : 0;
        int32_t lugar = anime_lugar_atlas((uint32_t)o.carta, clase, (uint32_t)o.atk, (uint32_t)o.def, 0, nullptr);
        int32_t aw = 0, ah = 0;
        uint8_t *atlas = lugar >= 0 ? lienzo_pixeles(anime_atlas(), &aw, &ah) : nullptr;
        if (atlas) {
            w = ANIME_CARA_ANCHO, h = ANIME_CARA_ALTO;
            p = (uint8_t *)malloc((size_t)w * h * 4);
            int32_t ox = (lugar % 8) * w, oy = (lugar / 8) * h;
            for (int32_t y = 0; p && y < h; y++)
                memcpy(p + 4 * (size_t)y * w, atlas + 4 * ((size_t)(oy + y) * aw + ox), 4 * (size_t)w);
        }
        int r = guardar(p, w, h, o.salida);
        if (r == 0 && o.pantalla) r = pintar_anime(o, lugar);
        anime_reiniciar();
        carta_reiniciar();
        packs_liberar();
        return r;
    }
    if (orden == "cara") p = carta_componer_cara(o.carta, o.atk, o.def, o.reverso, &w, &h);
    else if (orden == "arte") p = o.chica ? carta_arte_chica(o.carta, &w, &h) : carta_arte(o.carta, &w, &h);
    else if (orden == "icono") p = carta_icono_guardian(o.estrella, &w, &h);
    else p = carta_imagen_numero(o.valor, &w, &h);
    int r = guardar(p, w, h, o.salida);
    carta_reiniciar();
    packs_liberar();
    return r;
}
