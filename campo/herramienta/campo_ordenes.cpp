// tessarn-campo's 3D field commands: the field's textures, its camera, a projected
// point, and quads drawn through the batch and the OpenGL back-end.
//   texturas --salida DIR
//   camara [--agache A] [--ver V] [--mesa]
//   proyectar X Y Z [--agache A] [--ver V]
//   dibujar ORDENES.txt --salida OUT.png [--escala N] [--dibujos D.json] [--agache A] [--ver V]
// Each starts the field as the engine does (configuration, the mod file of
// TESSARN_DATA, the packs of TESSARN_USER_DIR); with the field off it exits 1.
#include <stb/stb_image_write.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "campo/campo.h"
#include "campo/herramienta/pintar_gl.h"
#include "gpu/gl.h"
#include "gpu/gl_contexto.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/json.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/cpu.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"

namespace {

// Returns the exit status as well as printing, so an argument check can end the program with
// `return uso_campo(...)`. Bad usage, an unreadable orders file and lack of memory all give 2,
// which stays distinct from the 1 of a field that is off.
int uso_campo(const char *m) {
    fprintf(stderr,
            "tessarn-campo: %s\n"
            "uso: tessarn-campo texturas --salida DIR\n"
            "     tessarn-campo camara [--agache A] [--ver V] [--mesa]\n"
            "     tessarn-campo proyectar X Y Z [--agache A] [--ver V]\n"
            "     tessarn-campo dibujar ORDENES.txt --salida OUT.png [--escala N] [--dibujos D.json] [--agache A]"
            " [--ver V]\n",
            m);
    return 2;
}

bool flotante(const char *t, float *v) {
    char *fin;
    *v = strtof(t, &fin);
    // The text must be non-empty and used up to its end: "1.5" passes, while "1.5x" and "" fail.
    // By then *v has already been written, so callers must drop it on false.
    return *t && !*fin;
}

// The field's start-up with the engine's settings, mod file and packs.
bool arrancar(CpuContexto *ctx) {
    // Held at 2 only during start-up; campo_herramienta lowers it to 1 once this function returns
    // true.
    registro_nivel = 2;
    config_cargar(nullptr);
    mods_contexto = ctx;
    const char *usuario = config_texto("USER_DIR");
    // An unset directory becomes an empty string, and one longer than the buffer is cut to fit. It
    // is filled in before the packs and preferences are loaded.
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", usuario ? usuario : "");
    const char *dato = config_texto("TESSARN_DATA");
    if (dato && *dato) modjson_cargar(dato, RECARGA_TODO);
    packs_cargar();
    preferencias_cargar();
    campo_iniciar();
    if (campo_activo()) return true;
    fprintf(stderr, "tessarn-campo: campo HD: apagado\n");
    return false;
}

// Canvases as <name>.png; the pack images as the packs decode them, under their own
// path (DIR/arena/piso.png).
int texturas(const char *carpeta) {
    // Gathers one "name id" line per texture, including those that yield no pixels and so get no
    // PNG.
    std::string ids;
    for (int i = 0; i < campo_cantidad_texturas(); i++) {
        const char *n = campo_nombre_textura(i);
        IdImagenHd id = campo_textura(n);
        ids += std::string(n) + " " + std::to_string(id) + "\n";
        int32_t w = 0, h = 0;
        const uint8_t *p = lienzo_pixeles(id, &w, &h);
        uint8_t *pack = nullptr;
        std::string ruta = std::string(carpeta) + "/" + n;
        // Reached for an image that has an id but no canvas pixels. Pack names already carry their
        // folder and extension, so the folder is created and ".png" is not added as it is for
        // canvases.
        if (!p && id && (pack = packs_cargar_imagen(n, &w, &h))) {
            std::filesystem::create_directories(std::filesystem::path(ruta).parent_path());
            p = pack;
        } else {
            ruta += ".png";
        }
        if (!p) continue;
        bool bien = stbi_write_png(ruta.c_str(), w, h, 4, p, w * 4) != 0;
        // Only pixels decoded from a pack belong to this function. For a canvas, pack is still
        // null and free does nothing, so the canvas keeps its memory. Freeing before the result is
        // tested covers the failure return too.
        free(pack);
        if (!bien) {
            fprintf(stderr, "tessarn-campo: no se pudo escribir %s\n", ruta.c_str());
            return 2;
        }
    }
    std::string ruta = std::string(carpeta) + "/ids.txt";
    FILE *f = fopen(ruta.c_str(), "wb");
    // fclose is part of the test because buffered bytes may reach the disk only then, and a full
    // disk can show up at that point.
    if (!f || fwrite(ids.data(), 1, ids.size(), f) != ids.size() || fclose(f) != 0) {
        fprintf(stderr, "tessarn-campo: no se pudo escribir %s\n", ruta.c_str());
        return 2;
    }
    return 0;
}

// ---- dibujar ----

struct Lienzos {
    // Caches only the canvases made here, so a colour or PNG used by many orders is created and
    // uploaded once.
    std::map<std::string, IdImagenHd> hechos;  // "#RRGGBBAA" and "png:PATH"
    std::map<IdImagenHd, std::string> nombres;

    // Turns an order's image argument into an id, where 0 means failure and makes orden reject the
    // line. Text that is neither a colour nor "png:" is looked up as a field texture on each call
    // and is not cached.
    IdImagenHd imagen(const std::string &t) {
        auto h = hechos.find(t);
        if (h != hechos.end()) return h->second;
        IdImagenHd id = 0;
        if (t.size() == 9 && t[0] == '#') {
            char *fin;
            // Eight hex digits are read as one number with red in the top byte: "#FF000080" gives
            // 0xFF000080, red FF and alpha 80. A character that is not hex stops the parse early
            // and the colour is refused.
            uint32_t color = (uint32_t)strtoul(t.c_str() + 1, &fin, 16);
            if (*fin) return 0;
            id = lienzo_crear(4, 4);
            lienzo_llenar(id, color);
        } else if (t.rfind("png:", 0) == 0) {
            int32_t w = 0, h = 0;
            uint8_t *p = imagen_cargar(t.c_str() + 4, &w, &h);
            if (!p) return 0;
            id = lienzo_crear(w, h);
            uint8_t *d = lienzo_pixeles(id, nullptr, nullptr);
            if (d) memcpy(d, p, (size_t)w * (size_t)h * 4);
            free(p);
        } else {
            return campo_textura(t.c_str());
        }
        if (!id) return 0;
        // Comes after the pixels are filled in, so that the upload carries the finished contents.
        lienzo_subir(id);
        hechos[t] = id;
        nombres[id] = t;
        return id;
    }
    std::string nombre(IdImagenHd id) {
        auto n = nombres.find(id);
        // Ids not made here belong to the field, which is asked for their name.
        return n != nombres.end() ? n->second : campo_nombre_de_imagen(id);
    }
};

// One line of the orders; false when it is not one.
bool orden(const std::string &linea, const CamaraCampo *c, Lienzos &l) {
    std::istringstream s(linea);
    std::string o;
    // A blank line counts as a valid order that does nothing.
    if (!(s >> o)) return true;
    std::vector<std::string> args;
    for (std::string a; s >> a;) args.push_back(a);
    // Demands exactly n numbers after the first `desde` arguments. Since each branch below tests
    // both the word and this count, "luz 1 2" matches none of them and ends in the final false.
    auto numeros = [&](size_t desde, size_t n, float *v) {
        if (args.size() != desde + n) return false;
        for (size_t i = 0; i < n; i++)
            if (!flotante(args[desde + i].c_str(), &v[i])) return false;
        return true;
    };
    float v[16];
    IdImagenHd img = 0;
    // These three orders take no image; for the others args[0] is the image and the numbers start
    // at index 1.
    bool con_imagen = o != "luz" && o != "marco" && o != "vaciar";
    if (con_imagen) {
        if (args.empty()) return false;
        img = l.imagen(args[0]);
        if (!img) return false;
    }
    if (o == "luz" && numeros(0, 1, v)) campo_lote_sombreado(v[0] != 0);
    else if (o == "plano" && numeros(1, 13, v)) campo_quad_plano(c, img, v, (int32_t)v[12]);
    else if (o == "carta" && numeros(1, 7, v)) campo_carta_plana(c, img, v[0], v[1], v[2], v[3], v[4], v[5], (int32_t)v[6]);
    else if (o == "vertical" && numeros(1, 6, v)) campo_quad_vertical(c, img, v[0], v[1], v[2], v[3], v[4], (int32_t)v[5]);
    else if (o == "mesa" && numeros(1, 7, v)) campo_rect_mesa(c, img, v[0], v[1], v[2], v[3], v[4], (int32_t)v[5], v[6]);
    else if (o == "mosaico" && numeros(1, 10, v))
        campo_suelo_mosaico(c, img, v[0], v[1], v[2], v[3], v[4], (int32_t)v[5], (int32_t)v[6], v[7], v[8], (int32_t)v[9]);
    else if (o == "fondo" && numeros(1, 2, v)) campo_fondo_pantalla(img, v[0], v[1]);
    else if (o == "marco" && numeros(0, 6, v)) campo_pieza_marco(c, v[0], v[1], v[2], v[3], (int32_t)v[4], (int32_t)v[5]);
    else if (o == "vaciar" && args.empty()) campo_lote_vaciar();
    else return false;
    return true;
}

int dibujar(const char *ordenes, const CamaraCampo *c, int escala, const char *salida, const char *dibujos) {
    FILE *f = fopen(ordenes, "rb");
    if (!f) return uso_campo("no se pudo leer las órdenes");
    std::string texto;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) texto.append(buf, n);
    fclose(f);
    Lienzos l;
    DibujoHd d;
    // Discards draws queued before the orders run, so the dump and the picture hold only what the
    // orders produce.
    while (hd_sacar_dibujo(&d)) {}
    campo_lote_imagen(0);
    std::istringstream s(texto);
    int numero = 0;
    for (std::string linea; std::getline(s, linea);) {
        numero++;
        if (!orden(linea, c, l)) {
            fprintf(stderr, "tessarn-campo: línea %d: %s\n", numero, linea.c_str());
            // The first bad line stops the run before anything is painted or dumped. The number
            // reported starts at 1 and counts blank lines.
            return 2;
        }
    }
    // Quads may still be waiting in the batch after the last order, so it is emptied before the
    // queue is read.
    campo_lote_vaciar();
    // Taken out for the dump, then queued again as they were for the renderer.
    std::vector<DibujoHd> lista;
    std::vector<std::vector<VerticeHd>> vertices;
    while (hd_sacar_dibujo(&d)) {
        lista.push_back(d);
        // Vertices are copied out, so the list no longer depends on d.puntero when the dump is
        // written and the meshes are queued again.
        vertices.emplace_back(d.puntero, d.puntero + (d.es_malla ? d.vertices : 0));
    }
    for (size_t i = 0; i < lista.size(); i++) hd_encolar_malla(lista[i].imagen, vertices[i].data(), (int32_t)vertices[i].size());
    if (dibujos) {
        // The lambda captures nothing, so the canvases reach it through the void pointer, &l, for
        // naming ids in the dump.
        std::string j = herramienta_dibujos_json(
            lista, vertices, [](IdImagenHd id, void *c) { return ((Lienzos *)c)->nombre(id); }, &l);
        FILE *o = fopen(dibujos, "wb");
        if (!o || fwrite(j.data(), 1, j.size(), o) != j.size() || fclose(o) != 0) {
            fprintf(stderr, "tessarn-campo: no se pudo escribir %s\n", dibujos);
            return 2;
        }
    }
    return herramienta_pintar_gl("tessarn-campo", escala, salida);
}

}  // namespace

// Reads argv[1] unchecked, so the caller must pass at least two arguments. Options and loose
// arguments are parsed and checked first, and only then is memory allocated and the field started.
int campo_herramienta(int argc, char **argv) {
    std::string o = argv[1];
    const char *salida = nullptr, *dibujos = nullptr;
    float agache = 0, ver = 0;
    int escala = 1;
    bool mesa = false;
    // Negative coordinates land here as well: a dash followed by a digit or a point, as in -12.5
    // or -.5, is not taken for an option.
    std::vector<const char *> sueltos;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        // Null for the last argument, so an option that lacks its value falls through to the
        // unknown-option error.
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--mesa") mesa = true;
        else if (a == "--salida" && v) salida = argv[++i];
        else if (a == "--dibujos" && v) dibujos = argv[++i];
        else if (a == "--agache" && v) { if (!flotante(argv[++i], &agache)) return uso_campo("--agache sin número"); }
        else if (a == "--ver" && v) { if (!flotante(argv[++i], &ver)) return uso_campo("--ver sin número"); }
        else if (a == "--escala" && v) {
            // atoi gives 0 for text that is not a number, which the range check then refuses.
            escala = atoi(argv[++i]);
            if (escala < 1 || escala > 8) return uso_campo("--escala va de 1 a 8");
        } else if (a.size() > 1 && a[0] == '-' && !(a.size() > 1 && (isdigit((unsigned char)a[1]) || a[1] == '.')))
            return uso_campo(("opción desconocida: " + a).c_str());
        else sueltos.push_back(argv[i]);
    }
    float punto[3];
    if (o == "texturas" && (!salida || !sueltos.empty())) return uso_campo("texturas necesita --salida DIR");
    if (o == "camara" && !sueltos.empty()) return uso_campo("camara no lleva argumentos sueltos");
    // This check also parses the three coordinates into punto, which the projection below relies
    // on.
    if (o == "proyectar" && (sueltos.size() != 3 || !flotante(sueltos[0], &punto[0]) ||
                             !flotante(sueltos[1], &punto[1]) || !flotante(sueltos[2], &punto[2])))
        return uso_campo("proyectar necesita X Y Z");
    if (o == "dibujar" && (sueltos.size() != 1 || !salida)) return uso_campo("dibujar necesita ORDENES.txt y --salida");

    // Static storage starts the context zeroed and keeps it valid for the global motor_cpu after
    // this function returns.
    static CpuContexto ctx;
    ctx.ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
    ctx.scratchpad = (uint8_t *)calloc(SCRATCHPAD_TAMANO + 16, 1);
    if (!ctx.ram || !ctx.scratchpad) return uso_campo("sin memoria");
    motor_cpu = &ctx;
    if (!arrancar(&ctx)) return 1;
    registro_nivel = 1;
    // Must come before campo_camara so that the camera read back reflects --agache and --ver.
    campo_fijar_mezclas(agache, ver);
    CamaraCampo c;
    campo_camara(&c);
    int r = 0;
    if (o == "texturas") {
        r = texturas(salida);
    } else if (o == "camara") {
        // Replaces the camera just read, so with --mesa the printed values come from the fixed
        // one.
        if (mesa) campo_camara_fija(&c);
        float f[15];
        // Relies on CamaraCampo beginning with 15 packed floats: 9 of rotation, 3 of translation,
        // the focal length and the two centre values. Reordering those fields changes the printed
        // order.
        memcpy(f, &c, sizeof f);  // rot, tras, foco, centro_x, centro_y
        for (int i = 0; i < 15; i++) printf(i ? " %.6f" : "%.6f", (double)f[i]);
        printf("\n");
    } else if (o == "proyectar") {
        float sx, sy;
        // A rejected point is a normal answer, printed as text with exit status 0.
        if (campo_proyectar(&c, punto, &sx, &sy))
            printf("%.4f %.4f\n", (double)sx, (double)sy);
        else
            printf("rechazado\n");
    } else {
        r = dibujar(sueltos[0], &c, escala, salida, dibujos);
    }
    // Kept until the command has finished, since texturas decodes pack images while it runs.
    packs_liberar();
    return r;
}
