// tessarn-modelos: the game's 3D models from the command line.
//   hmd SLOT [--obj F] [--pose T | --accion N T] [--atlas F.png]
//   paquete PAK N [--salida F]      record N of a models pack, inflated
//   slot DISCO N [--salida F]       slot N of the disc's DATA/MODEL.MRG
//   importado FILE.json [--obj F]   an imported model, its counts and robust bounds
//   malla FILE.tem1 [--escala N] [--obj F]  an environment mesh read and split as a
//       pack's entorno.json loads it (N: its mallaEscala, default 100)
//   dibujar MODELO --camara R0,..,R8,T0,T1,T2,H,cx,cy [--giro G] [--pose T] [--sombra]
//           [--escala S] [--encima 0|1] [--fondo R,G,B] --salida F.png
//       one model (a JSON model, or a raw slot decoded as a game model) placed at the
//       origin and drawn by OpenGL over a 320 x 240 frame (black, or the 15-bit colour
//       nearest R,G,B) when it is finished (--encima 1) or into VRAM before one game
//       primitive sent after it, a black 1 x 1 rectangle at (319, 239) (--encima 0)
//   mapa RAM VRAM x0 z0 x1 z1 w h [--girar] --salida F.png  the field map of a 2 MB RAM
//       image and a --volcar-vram dump ("mapa: nada que dibujar" when there is none)
//   huella RAM VRAM                 the field map's fingerprint, 16 hexadecimal digits
// hmd prints the decoded counts and the decoder's 19 counters. Exit status 0 when
// done, 1 when refused or unreadable, 2 on a usage error.
//   orden [--cuadros N] [--salida F.png [--escala S]] 'JSON' ['JSON' | --cuadros N ...]
//       the live editor's "modelos3d" requests, each answered as the editor sends it:
//       {"id":K followed by the reply; --cuadros runs N frames of the models (the
//       viewer) between them, --salida draws the last frame's overlay by OpenGL
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "campo/entorno.h"
#include "campo/hmd.h"
#include "campo/modelos.h"
#include "campo/herramienta/pintar_gl.h"
#include "dispositivos/cdrom.h"
#include "nucleo/dispositivos_nucleo.h"
#include "hd/medios.h"
#include "mods/json.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"

namespace {

constexpr long MAX_RANURA = 16 * 1024 * 1024;

int uso(const char *m) {
    fprintf(stderr,
            "tessarn-modelos: %s\nuse: tessarn-modelos hmd SLOT [--obj F] [--pose T | --accion N T] [--atlas F.png]\n"
            "     tessarn-modelos orden [--cuadros N] [--salida F.png [--escala S]] 'JSON' ['JSON' | --cuadros N ...]\n"
            "     tessarn-modelos paquete PAK N [--salida F]\n"
            "     tessarn-modelos slot DISCO N [--salida F]\n"
            "     tessarn-modelos importado FILE.json [--obj F]\n"
            "     tessarn-modelos malla FILE.tem1 [--escala N] [--obj F]\n"
            "     tessarn-modelos dibujar MODELO --camara R0,..,R8,T0,T1,T2,H,cx,cy [--giro G] [--pose T] [--sombra]\n"
            "                     [--escala S] [--encima 0|1] [--fondo R,G,B] --salida F.png\n"
            "     tessarn-modelos mapa RAM VRAM x0 z0 x1 z1 w h [--girar] --salida F.png\n"
            "     tessarn-modelos huella RAM VRAM\n",
            m);
    return 2;
}

bool numero(const char *s, double *v) {
    char *fin;
    *v = strtod(s, &fin);
    return *s && !*fin;
}

bool leer(const char *ruta, std::vector<uint8_t> &d) {
    FILE *f = fopen(ruta, "rb");
    if (!f) return false;
    d.clear();
    uint8_t b[65536];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) {
        if ((long)(d.size() + n) > MAX_RANURA) {
            fclose(f);
            return false;
        }
        d.insert(d.end(), b, b + n);
    }
    bool bien = !ferror(f);
    fclose(f);
    return bien;
}

int hmd(int argc, char **argv) {
    if (argc < 1) return uso("missing SLOT");
    const char *ranura = argv[0], *obj = nullptr, *atlas = nullptr;
    bool pose = false, accion = false;
    double t = 0, n = 0;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--obj") && i + 1 < argc) obj = argv[++i];
        else if (!strcmp(argv[i], "--atlas") && i + 1 < argc) atlas = argv[++i];
        else if (!strcmp(argv[i], "--pose") && i + 1 < argc && !accion) {
            if (!numero(argv[++i], &t)) return uso("bad time");
            pose = true;
        } else if (!strcmp(argv[i], "--accion") && i + 2 < argc && !pose) {
            if (!numero(argv[i + 1], &n) || !numero(argv[i + 2], &t) || n < 0 || n != (uint32_t)n)
                return uso("bad action or time");
            i += 2;
            accion = true;
        } else
            return uso("bad argument");
    }
    std::vector<uint8_t> d;
    ModeloHmd m;
    HmdErrores e;
    memset(&e, 0, sizeof e);
    int r = leer(ranura, d) ? hmd_decodificar(d.data(), d.size(), &m, &e) : -1;
    if (r == 0) {
        uint32_t paginas = e.c[11];
        printf("vertices %u triangulos %u coordenadas %u paginas %u espera %u\n", m.vertices, m.vertices / 3,
               m.coordenadas, paginas, m.duracion_espera);
    }
    printf("errores");
    for (uint32_t i = 0; i < HMD_ERRORES; i++) printf(" %u", e.c[i]);
    printf("\n");
    if (r != 0) return 1;
    int estado = 0;
    if (obj) {
        std::vector<float> pos(m.posiciones, m.posiciones + 3 * (size_t)m.vertices);
        if (pose) hmd_posar(&m, (float)t, pos.data(), nullptr);
        if (accion) hmd_posar_accion(&m, (uint32_t)n, (float)t, (float)t, pos.data(), nullptr);
        FILE *f = fopen(obj, "w");
        if (!f) {
            estado = 1;
        } else {
            for (uint32_t v = 0; v < m.vertices; v++) fprintf(f, "v %.6f %.6f %.6f\n", pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]);
            for (uint32_t v = 0; v < m.vertices; v++) fprintf(f, "vt %.6f %.6f\n", m.uv[2 * v], m.uv[2 * v + 1]);
            for (uint32_t v = 0; v + 2 < m.vertices; v += 3) fprintf(f, "f %u/%u %u/%u %u/%u\n", v + 1, v + 1, v + 2, v + 2, v + 3, v + 3);
            if (fclose(f) != 0) estado = 1;
        }
    }
    if (atlas && !stbi_write_png(atlas, (int)m.tex_ancho, (int)m.tex_alto, 4, m.pixeles, (int)m.tex_ancho * 4)) estado = 1;
    hmd_liberar(&m);
    return estado;
}

bool escribir(const char *ruta, const void *d, size_t n) {
    FILE *f = fopen(ruta, "wb");
    if (!f) return false;
    bool bien = fwrite(d, 1, n, f) == n;
    return fclose(f) == 0 && bien;
}

// The numeric argument and an optional "--salida F" / "--obj F" after it.
bool entero_y_opcion(int argc, char **argv, const char *opcion, long *n, const char **valor) {
    if (argc < 2) return false;
    char *fin;
    *n = strtol(argv[1], &fin, 10);
    if (!*argv[1] || *fin || *n < 0 || *n > 0x7FFFFFFF) return false;
    for (int i = 2; i < argc; i++) {
        if (!strcmp(argv[i], opcion) && i + 1 < argc) *valor = argv[++i];
        else return false;
    }
    return true;
}

int paquete(int argc, char **argv) {
    long n;
    const char *salida = nullptr;
    if (!entero_y_opcion(argc, argv, "--salida", &n, &salida)) return uso("paquete PAK N [--salida F]");
    ArchivoLector l{};
    uint32_t cantidad = 0;
    if (!modelos_abrir_paquete(&l, argv[0], &cantidad)) {
        printf("paquete: %s no es un paquete de modelos\n", argv[0]);
        return 1;
    }
    std::vector<uint8_t> s(MODELOS_RANURA);
    int bien = modelos_leer_paquete(&l, cantidad, (uint32_t)n, s.data());
    archivo_lector_cerrar(&l);
    if (!bien) {
        printf("paquete: el registro %ld no tiene modelo\n", n);
        return 1;
    }
    printf("registro %ld: %u bytes\n", n, MODELOS_RANURA);
    return salida && !escribir(salida, s.data(), s.size()) ? 1 : 0;
}

int slot(int argc, char **argv) {
    long n;
    const char *salida = nullptr;
    if (!entero_y_opcion(argc, argv, "--salida", &n, &salida)) return uso("slot DISCO N [--salida F]");
    cdrom_iniciar();
    if (cdrom_abrir_disco(argv[0]) != 0) return uso("no se pudo abrir el disco");
    uint32_t lba = 0, tamano = 0;
    if (cdrom_buscar_archivo("DATA/MODEL.MRG", &lba, &tamano) == 0)
        modelos_ajustes.mrg_lba = lba, modelos_ajustes.mrg_tamano = tamano;
    uint8_t *s = modelos_leer_disco((int32_t)n, 0);
    if (!s) {
        printf("slot %ld: no hay\n", n);
        return 1;
    }
    bool bien = !salida || escribir(salida, s, MODELOS_RANURA);
    free(s);
    return bien ? 0 : 1;
}

// Settings as the engine reads them: the environment, TESSARN_DATA's mod file and the
// packs of TESSARN_USER_DIR's mods folder.
void ajustes_del_motor(const char *disco) {
    const char *dato = config_texto("TESSARN_DATA");
    if (dato && *dato) modjson_cargar(dato, RECARGA_TODO);
    const char *usuario = config_texto("USER_DIR");
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", usuario ? usuario : "");
    preferencias_cargar();  // SIN_MODELOS and the quality step
    packs_cargar();
    modelos_iniciar(disco);
}

// An OBJ of n vertices, three per face: positions and uv every paso floats. 1 when it
// cannot be written.
int escribir_obj(const char *ruta, int32_t n, const float *pos, int32_t paso_pos, const float *uv, int32_t paso_uv) {
    FILE *f = fopen(ruta, "w");
    if (!f) return 1;
    for (int32_t i = 0; i < n; i++) {
        const float *p = pos + (size_t)i * (size_t)paso_pos;
        fprintf(f, "v %.9g %.9g %.9g\n", p[0], p[1], p[2]);
    }
    for (int32_t i = 0; i < n; i++) fprintf(f, "vt %.9g %.9g\n", uv[(size_t)i * (size_t)paso_uv], uv[(size_t)i * (size_t)paso_uv + 1]);
    for (int32_t i = 0; i + 2 < n; i += 3) fprintf(f, "f %d/%d %d/%d %d/%d\n", i + 1, i + 1, i + 2, i + 2, i + 3, i + 3);
    return fclose(f) != 0 ? 1 : 0;
}

int importado(int argc, char **argv) {
    if (argc < 1) return uso("importado FILE.json [--obj F]");
    const char *obj = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--obj") && i + 1 < argc) obj = argv[++i];
        else return uso("importado FILE.json [--obj F]");
    }
    ajustes_del_motor(nullptr);
    ModeloCampo m{};
    if (modelos_importado(argv[0], &m) != 0) {
        const char (*anillo)[AVISO_MODS_LARGO];
        uint32_t cuenta = 0;
        mods_avisos(&anillo, &cuenta);
        printf("%s\n", cuenta ? anillo[(cuenta - 1) % AVISOS_MODS_CANTIDAD] : "modelos 3D: no se pudo cargar");
        modelos_liberar(&m);
        return 1;
    }
    modelos_calcular_caja(&m);
    int32_t w = 0, h = 0;
    lienzo_pixeles(m.textura, &w, &h);
    printf("triangulos %d poses %d textura %dx%d\n", m.vertices / 3, m.poses_cantidad, w, h);
    printf("caja %.3f %.3f %.3f %.3f %.3f %.3f\n", m.caja[0], m.caja[1], m.caja[2], m.caja[3], m.caja[4], m.caja[5]);
    int estado = obj ? escribir_obj(obj, m.vertices, m.posiciones, 3, m.uv, 2) : 0;
    modelos_liberar(&m);
    return estado;
}

int malla(int argc, char **argv) {
    if (argc < 1) return uso("malla FILE.tem1 [--escala N] [--obj F]");
    const char *obj = nullptr;
    double escala = 100;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--obj") && i + 1 < argc) obj = argv[++i];
        else if (!strcmp(argv[i], "--escala") && i + 1 < argc && numero(argv[i + 1], &escala)) i++;
        else return uso("malla FILE.tem1 [--escala N] [--obj F]");
    }
    VerticeMalla *v = nullptr;
    uint32_t triangulos = 0;
    int32_t n = entorno_leer_tem1(argv[0], argv[0], (float)(int32_t)std::clamp(escala, -2147483648.0, 2147483647.0) / 1000.0f, &v, &triangulos);
    if (n < 0) return 1;
    printf("triangulos %u → %d\n", triangulos, n / 3);
    int estado = obj && n > 0 ? escribir_obj(obj, n, &v[0].x, 9, &v[0].u, 9) : 0;
    free(v);
    return estado;
}

int dibujar(int argc, char **argv) {
    if (argc < 1) return uso("dibujar MODELO --camara ... --salida F.png");
    const char *modelo = argv[0], *salida = nullptr;
    CamaraCampo c{};
    bool con_camara = false, sombra = false, con_pose = false;
    double giro = 0, pose = 0, escala = 1, encima = 1;
    uint16_t fondo = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i], *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--sombra")) {
            sombra = true;
            continue;
        }
        if (!v) return uso("falta un valor");
        i++;
        if (!strcmp(a, "--salida")) {
            salida = v;
        } else if (!strcmp(a, "--camara")) {
            float *f = &c.rot[0];
            const char *p = v;
            for (int k = 0; k < 15; k++) {
                char *fin;
                f[k] = strtof(p, &fin);
                if (fin == p || (k < 14 ? *fin != ',' : *fin != 0)) return uso("--camara lleva 15 números");
                p = fin + 1;
            }
            con_camara = true;
        } else if (!strcmp(a, "--giro") && numero(v, &giro)) {
        } else if (!strcmp(a, "--pose") && numero(v, &pose)) {
            con_pose = true;
        } else if (!strcmp(a, "--escala") && numero(v, &escala) && escala >= 1 && escala <= 8 && escala == (int)escala) {
        } else if (!strcmp(a, "--encima") && numero(v, &encima) && (encima == 0 || encima == 1)) {
        } else if (!strcmp(a, "--fondo")) {
            unsigned r, g, b_;
            char resto;
            if (sscanf(v, "%u,%u,%u%c", &r, &g, &b_, &resto) != 3 || r > 255 || g > 255 || b_ > 255)
                return uso("--fondo lleva R,G,B de 0 a 255");
            fondo = (uint16_t)(r >> 3 | (g >> 3) << 5 | (b_ >> 3) << 10);
        } else {
            return uso("argumento malo");
        }
    }
    if (!con_camara || !salida) return uso("dibujar necesita --camara y --salida");
    // The default settings with the field hidden.
    ajustes_del_motor(nullptr);
    ModeloCampo m{};
    size_t largo = strlen(modelo);
    if (largo > 5 && !strcmp(modelo + largo - 5, ".json")) {
        if (modelos_importado(modelo, &m) != 0) {
            printf("dibujar: %s no se pudo cargar\n", modelo);
            return 1;
        }
        modelos_calcular_caja(&m);
    } else {
        std::vector<uint8_t> d;
        if (!leer(modelo, d) || d.size() < MODELOS_RANURA || modelos_cargar_ranura(d.data(), &m) != 0) {
            printf("dibujar: %s no es un modelo del juego\n", modelo);
            return 1;
        }
    }
    float esc = modelos_escala(&m, nullptr);
    const float *pos = con_pose ? modelos_pose(&m, (float)pose) : m.posiciones;
    const float origen[3] = {0, 0, 0};
    float cx = (m.caja[0] + m.caja[3]) / 2, cz = (m.caja[2] + m.caja[5]) / 2, apoyo = m.caja[4];
    float medida[5];
    if (sombra) modelos_medir_sombra(&m, pos, esc, cx, cz, (float)giro, origen, 0, medida);
    lienzo_subir(m.textura);
    modelos_dibujar_modelo(&m, pos, esc, cx, cz, apoyo, 0, (float)giro, origen, &c, 255, (int)encima, sombra ? medida : nullptr);
    // Queued into the draw list (--encima 0, drained into VRAM before the game
    // primitive) or as overlay triangles (--encima 1), then the shared picture.
    int r = herramienta_pintar_gl("tessarn-modelos", (int)escala, salida, encima == 0, fondo);
    modelos_liberar(&m);
    modelos_cerrar();
    return r == 0 ? 0 : 1;
}

// The editor's own answer to a line that is not a request object.
void linea_mala(int k, const char *error) {
    char e[512];
    json_escapar(e, sizeof e, error);
    printf("{\"id\":%d,\"ok\":false,\"error\":\"JSON: %s\"}\n", k, e);
}

int orden(int argc, char **argv) {
    const char *salida = nullptr;
    double escala = 1;
    for (int i = 0; i < argc; i++) {
        if (!strcmp(argv[i], "--salida") && i + 1 < argc) salida = argv[++i];
        else if (!strcmp(argv[i], "--escala") && i + 1 < argc && numero(argv[i + 1], &escala) && escala >= 1 &&
                 escala <= 8 && escala == (int)escala)
            i++;
        else if (!strcmp(argv[i], "--cuadros") && i + 1 < argc) i++;
        else if (!strncmp(argv[i], "--", 2)) return uso("orden: argumento malo");
    }
    ajustes_del_motor(nullptr);
    static char respuesta[16384];
    int k = 0;
    for (int i = 0; i < argc; i++) {
        if (!strcmp(argv[i], "--salida") || !strcmp(argv[i], "--escala")) {
            i++;
            continue;
        }
        if (!strcmp(argv[i], "--cuadros")) {
            double n = 0;
            if (!numero(argv[++i], &n) || n < 0 || n > 100000) return uso("orden: --cuadros N");
            for (int c = 0; c < (int)n; c++) {
                mods_cuadro_contador++;
                modelos_cuadro();
            }
            continue;
        }
        k++;
        char error[256] = "";
        DocumentoJson *d = json_leer_texto(argv[i], strlen(argv[i]), error, sizeof error);
        const ValorJson *p = d ? json_raiz(d) : nullptr;
        if (!p) {
            linea_mala(k, error);
        } else if (!json_es_tipo(p, JSON_OBJETO)) {
            linea_mala(k, "se esperaba un objeto");
        } else {
            int32_t n = modelos_orden_vivo(p, respuesta, (int32_t)sizeof respuesta);
            printf("{\"id\":%d", k);
            fwrite(respuesta, 1, (size_t)std::clamp<int32_t>(n, 0, (int32_t)sizeof respuesta - 1), stdout);
        }
        json_liberar(d);
    }
    fflush(stdout);
    int r = salida ? herramienta_pintar_gl("tessarn-modelos", (int)escala, salida) : 0;
    modelos_cerrar();
    return r == 0 ? 0 : 1;
}

}  // namespace

int modelos_orden_mapa(int argc, char **argv);
int modelos_orden_huella(int argc, char **argv);

int main(int argc, char **argv) {
    if (argc >= 2 && !strcmp(argv[1], "dibujar")) return dibujar(argc - 2, argv + 2);
    if (argc >= 2 && !strcmp(argv[1], "orden")) return orden(argc - 2, argv + 2);
    if (argc < 2) return uso("missing order");
    if (!strcmp(argv[1], "hmd")) return hmd(argc - 2, argv + 2);
    if (!strcmp(argv[1], "paquete")) return paquete(argc - 2, argv + 2);
    if (!strcmp(argv[1], "slot")) return slot(argc - 2, argv + 2);
    if (!strcmp(argv[1], "importado")) return importado(argc - 2, argv + 2);
    if (!strcmp(argv[1], "malla")) return malla(argc - 2, argv + 2);
    if (!strcmp(argv[1], "mapa")) return modelos_orden_mapa(argc - 2, argv + 2);
    if (!strcmp(argv[1], "huella")) return modelos_orden_huella(argc - 2, argv + 2);
    return uso("unknown order");
}
