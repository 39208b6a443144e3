// The loading curtain on an injected clock: refusals, the quads of its redraws against
// the Python model, its pacing, release and end, the photos against the sampling model,
// the backdrop draw, the whoosh against its model, and its pictures through
// tessarn-imagen and the real GL back-end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "gpu/gpu.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "mods/packs.h"
#include "nucleo/registro.h"
#include "plataforma/sdl.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/mods/packs_apoyo.h"
#include "pruebas/red/pantallas_apoyo.h"
#include "red/pantallas/pantallas.h"

namespace fs = std::filesystem;

namespace {

using namespace pantallas_prueba;

std::string modelo() { return prueba_fuente("pruebas/red/pantallas_modelo.py"); }

// Images written by PIL: solid quadrants of known colours, or one colour.
const char IMAGEN_PY[] = R"(import sys
from PIL import Image
ruta, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
im = Image.new('RGB', (w, h))
c = [(230, 40, 40), (40, 200, 60), (50, 70, 220), (240, 220, 30)]
for y in range(h):
    for x in range(w):
        im.putpixel((x, y), c[(x * 2 // w) + 2 * (y * 2 // h)])
im.save(ruta)
)";

struct Cortina : PacksPrueba {
    std::vector<IdImagenHd> ids;  // the images of the last quads, in order
    void SetUp() override {
        PacksPrueba::SetUp();
        pantallas_reloj = reloj;
        pantallas_con_opengl = con_gl;
        cortina_dibujo_extra = nullptr;
        en(100);
    }
    void TearDown() override {
        cortina_quitar();
        cortina_dibujo_extra = nullptr;
        unsetenv("TESSARN_CORTINA");
        PacksPrueba::TearDown();
    }
    void imagen(const std::string &relativa, int w, int h) {
        fs::path p = mods + "/" + relativa;
        fs::create_directories(p.parent_path());
        ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {"-c", IMAGEN_PY, p.string(), std::to_string(w),
                                                                  std::to_string(h)});
        ASSERT_EQ(r.estado, 0) << r.errores;
    }
    // The quads of the triangle list: x0 y0 x1 y1 u0 v0 u1 v1 alpha brightness.
    std::vector<std::vector<double>> quads() {
        std::vector<std::vector<double>> q;
        ids.clear();
        uint32_t id = 0, n = 0;
        const VerticeHd *v = nullptr;
        for (int i = 0; hd_triangulos_tramo(i, &id, &v, &n); i++)
            for (uint32_t k = 0; k + 6 <= n; k += 6) {
                const VerticeHd &a = v[k], &c = v[k + 2];
                EXPECT_EQ(v[k + 3].x, a.x);
                EXPECT_EQ(v[k + 4].x, c.x);
                EXPECT_EQ(v[k + 1].y, a.y);
                EXPECT_EQ(v[k + 5].y, c.y);
                q.push_back({a.x, a.y, c.x, c.y, a.u, a.v, c.u, c.v, (double)a.alfa, (double)a.brillo});
                ids.push_back(id);
            }
        return q;
    }
};

TEST_F(Cortina, SeNiegaSinOpenGLApagadaOSinLienzos) {
    int antes = lienzos_vivos();
    pantallas_con_opengl = sin_gl;
    EXPECT_FALSE(cortina_abrir("a", "b", nullptr, nullptr, 0));
    pantallas_con_opengl = con_gl;
    setenv("TESSARN_CORTINA", "0", 1);
    EXPECT_FALSE(cortina_abrir("a", "b", nullptr, nullptr, 0));
    unsetenv("TESSARN_CORTINA");
    // A full canvas table: nothing is left behind.
    std::vector<IdImagenHd> llenos;
    while (IdImagenHd id = lienzo_crear(1, 1)) llenos.push_back(id);
    EXPECT_FALSE(cortina_abrir("a", "b", nullptr, nullptr, 0));
    EXPECT_FALSE(cortina_abierta());
    lienzo_liberar(llenos.back());  // one free: the black canvas, not the glow
    llenos.pop_back();
    EXPECT_FALSE(cortina_abrir("a", "b", nullptr, nullptr, 0));
    EXPECT_EQ(lienzos_vivos(), antes + (int)llenos.size());
    for (IdImagenHd id : llenos) lienzo_liberar(id);
    EXPECT_EQ(lienzos_vivos(), antes);
}

// The quads at chosen times against the model: corners, texture corners, alpha,
// brightness, and the images of the roles the test can name.
TEST_F(Cortina, CuadrosComoElModelo) {
    pack("p");
    imagen("p/texturas/images/portada/fondo.png", 300, 200);
    imagen("p/texturas/images/portada/logo.png", 50, 10);
    cargar();
    testing::internal::CaptureStderr();
    int nivel = registro_nivel;
    registro_nivel = 2;
    ASSERT_TRUE(cortina_abrir("Ana", "Bruno", nullptr, nullptr, 0));
    registro_nivel = nivel;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(prueba_tiene(log, "fondo sí, logo sí")) << log;
    EXPECT_TRUE(prueba_tiene(log, "puesta")) << log;
    float w1 = texto_ancho(8, "Ana") + 4, w2 = texto_ancho(8, "Bruno") + 4;
    struct Caso {
        double t;
        double soltada;  // seconds since the release, < 0 none
    } casos[] = {{0, -1}, {0.45, -1}, {1.0, -1}, {1.7, -1}, {2.5, -1}, {3.2, 0.2}, {3.35, 0.35}};
    bool soltada = false;
    for (const Caso &c : casos) {
        SCOPED_TRACE("t = " + std::to_string(c.t));
        if (c.soltada >= 0 && !soltada) {
            en(100 + c.t - c.soltada);
            cortina_soltar();
            soltada = true;
        }
        en(100 + c.t);
        if (c.t > 0) cortina_cuadro();
        std::vector<std::string> args = {modelo(), "cortina", std::to_string(c.t), "--anchos", std::to_string(w1),
                                         std::to_string(w2), "--fondo", "300", "200", "--logo", "50", "10"};
        if (c.soltada >= 0) args.insert(args.begin() + 3, {"--soltada", std::to_string(c.soltada)});
        ResultadoProceso r = prueba_ejecutar_v("/usr/bin/python3", args, {});
        ASSERT_EQ(r.estado, 0) << r.errores;
        std::istringstream s(r.salida);
        std::vector<std::vector<double>> q = quads();
        size_t i = 0;
        for (std::string linea; std::getline(s, linea); i++) {
            ASSERT_LT(i, q.size()) << linea;
            std::string rol = linea.substr(2, linea.find('"', 2) - 2);
            std::vector<double> m;
            std::istringstream l(linea.substr(linea.find(',') + 1));
            for (double v; l >> v;) {
                m.push_back(v);
                l.ignore(1);
            }
            ASSERT_EQ(m.size(), 10u) << linea;
            for (int k = 0; k < 8; k++) EXPECT_NEAR(q[i][k], m[k], 2e-3) << linea << " " << k;
            EXPECT_NEAR(q[i][8], m[8], 1) << linea;  // float32 against float64 at a truncation
            EXPECT_EQ(q[i][9], m[9]) << linea;
            if (rol == "negro") {
                EXPECT_EQ(ids[i], cortina_lienzo_fondo()) << linea;
            } else if (rol == "oro") {
                EXPECT_EQ(ids[i], cortina_lienzo_logo()) << linea;
            }
        }
        EXPECT_EQ(i, q.size());
    }
}

TEST_F(Cortina, RitmoSoltarYFin) {
    int antes = lienzos_vivos();
    int nivel = registro_nivel;
    registro_nivel = 2;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(cortina_abrir("", "", nullptr, nullptr, 0));
    EXPECT_EQ(plataforma.intervalo, 16);
    // 300 frame steps 1 ms apart redraw 20 times: at 15, 30, ... 300 ms.
    int redibujos = 0;
    for (int k = 1; k <= 300; k++) {
        hd_triangulos_vaciar();
        en(100 + k / 1000.0);
        cortina_cuadro();
        redibujos += hd_triangulos_tramo(0, nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(redibujos, 20);
    en(102);
    cortina_soltar();
    EXPECT_EQ(plataforma.intervalo, 0);
    en(102.5);
    cortina_soltar();  // once only: the fade still counts from 102
    en(102.6);
    cortina_cuadro();
    EXPECT_TRUE(cortina_abierta());
    EXPECT_NEAR(cortina_segundos(), 2.6, 1e-4);
    std::vector<std::vector<double>> q = quads();
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q[0][8], (int)((1 - pantallas_suave(0.6f / 0.7f)) * 255));
    en(102.71);
    cortina_cuadro();
    std::string log = testing::internal::GetCapturedStderr();
    registro_nivel = nivel;
    EXPECT_FALSE(cortina_abierta());
    EXPECT_EQ(cortina_segundos(), 0);
    EXPECT_EQ(lienzos_vivos(), antes);
    EXPECT_FALSE(hd_triangulos_tramo(0, nullptr, nullptr, nullptr));
    EXPECT_TRUE(prueba_tiene(log, "fondo no, logo no")) << log;
    EXPECT_TRUE(prueba_tiene(log, "terminada")) << log;
}

std::vector<int32_t> alfas_extra;
void extra(int32_t a) { alfas_extra.push_back(a); }

TEST_F(Cortina, RanuraDeDibujoExtra) {
    pack("p");
    imagen("p/texturas/images/portada/fondo.jpg", 64, 48);
    imagen("p/texturas/images/portada/fondo.png", 300, 200);
    cargar();
    cortina_dibujo_extra = extra;
    alfas_extra.clear();
    ASSERT_TRUE(cortina_abrir("Ana", "Bruno", nullptr, nullptr, 0));
    en(103);
    cortina_cuadro();
    std::vector<std::vector<double>> q = quads();
    ASSERT_EQ(q.size(), 4u) << "black, backdrop, two shades";
    float k = 1.08f - 0.06f * 3 / 14;
    EXPECT_NEAR(q[1][2] - q[1][0], 320 * k, 1e-3) << "fondo.jpg (4:3) before fondo.png (3:2)";
    en(103.3);
    cortina_soltar();
    en(103.6);
    cortina_cuadro();
    q = quads();
    ASSERT_EQ(alfas_extra.size(), 3u);
    EXPECT_EQ(alfas_extra[0], 255);
    EXPECT_EQ(alfas_extra[2], (int32_t)q[1][8]) << "the backdrop's alpha";
    EXPECT_LT(alfas_extra[2], 255);
}

// The photo canvases: a non-square photo's centred square against the nearest-pixel
// model; a 7 x 7 photo, a missing file and empty names give the disc with the initial.
std::vector<LlamadaLienzo> llamadas;
std::vector<std::string> textos;
void grabar(const LlamadaLienzo *l) {
    llamadas.push_back(*l);
    textos.push_back(l->texto ? l->texto : "");
}

TEST_F(Cortina, FotosYNombres) {
    imagen("foto.png", 300, 200);
    imagen("chica.png", 7, 7);
    struct Caso {
        const char *foto1, *nombre1, *nombre2;
        uint32_t espectador;
        bool con_foto;
        const char *inicial, *texto1, *texto2;
    } casos[] = {
        {"foto.png", "Ana", "", 0, true, nullptr, "Ana", "Rival"},
        {"chica.png", "Ana", "Bo", 0, false, "A", "Ana", "Bo"},
        {"no-esta.png", "", "", 0, false, "?", "Tú", "Rival"},
        {nullptr, "", "", 1, false, "?", "Jugador 1", "Jugador 2"},
        {nullptr, "\xF0\x9D\x84\x9E" "clave", "", 0, false, "\xF0\x9D\x84\x9E", nullptr, nullptr},
        {nullptr, "\xF0\x9D\x84", "", 0, false, "?", nullptr, nullptr},  // cut short
        {nullptr, "\x9D" "x", "", 0, false, "?", nullptr, nullptr},      // starts with a continuation
        {nullptr, "\xC3\xA9" "lan", "", 0, false, "\xC3\xA9", nullptr, nullptr},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre1);
        llamadas.clear();
        textos.clear();
        lienzo_grabadora = grabar;
        std::string foto = c.foto1 ? mods + "/" + c.foto1 : "";
        bool abierta = cortina_abrir(c.nombre1, c.nombre2, c.foto1 ? foto.c_str() : nullptr, nullptr, c.espectador);
        lienzo_grabadora = nullptr;
        ASSERT_TRUE(abierta);
        bool vi1 = false, vi2 = false, inicial = false;
        for (size_t i = 0; i < llamadas.size(); i++) {
            if (llamadas[i].tipo != LLAMADA_TEXTO) continue;
            if (c.texto1 && textos[i] == c.texto1 && llamadas[i].radio == 8) vi1 = true;
            if (c.texto2 && textos[i] == c.texto2 && llamadas[i].radio == 8) vi2 = true;
            if (c.inicial && llamadas[i].radio == 60 && textos[i] == c.inicial) inicial = true;
        }
        EXPECT_TRUE(vi1 || !c.texto1);
        EXPECT_TRUE(vi2 || !c.texto2);
        EXPECT_TRUE(inicial || !c.inicial);
        // The left photo's canvas is the image of the first 54 x 54 quad.
        quads();
        std::vector<std::vector<double>> q = quads();
        en(101);
        cortina_cuadro();
        q = quads();
        IdImagenHd foto1 = 0;
        for (size_t i = 0; i < q.size() && !foto1; i++)
            if (std::fabs(q[i][2] - q[i][0] - 54) < 1e-3 && std::fabs(q[i][1] - 85) < 1e-3) foto1 = ids[i];
        ASSERT_NE(foto1, 0u);
        int32_t w = 0, h = 0;
        uint8_t *p = lienzo_pixeles(foto1, &w, &h);
        ASSERT_EQ(w, 160);
        if (c.con_foto) {
            std::string raw = usuario + "/foto.raw";
            std::ofstream(raw, std::ios::binary).write((const char *)p, 160 * 160 * 4);
            ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {modelo(), "foto", foto, raw});
            EXPECT_EQ(r.estado, 0) << r.salida << r.errores;
        } else {
            // The dark disc's gradient at the centre row: no photo colour.
            const uint8_t *m = p + (80 * 160 + 20) * 4;
            EXPECT_LT(m[0], 40);
            EXPECT_LT(m[1], 40);
            EXPECT_GT(m[2], m[0]);
        }
        en(ahora_us / 1e6 + 1);
        cortina_soltar();
        en(ahora_us / 1e6 + 1);
        cortina_cuadro();
        ASSERT_FALSE(cortina_abierta());
    }
}

// Backdrops: the fixed files first; then every counted file of images/entorno wins
// about as often over 2000 seeds; ".PNG" and entorno files without "panorama" never
// count, nor a path too long to keep; images/escenas-b when entorno has none.
TEST_F(Cortina, FondoAlAzar) {
    pack("p");
    std::string largo(170, 'x');
    const char *archivos[] = {"a-panorama.jpg", "b-panorama.png", "c.jpg", "d-panorama.PNG", "e-panorama.jpeg",
                              "f-panorama.png", "g-panorama.gif"};
    for (const char *a : archivos) archivo(std::string("p/texturas/images/entorno/") + a);
    archivo("p/texturas/images/entorno/" + largo + "-panorama.jpg");
    cargar();
    std::map<std::string, int> veces;
    char ruta[200];
    for (uint32_t s = 1; s <= 2000; s++) {
        ASSERT_TRUE(cortina_fondo_al_azar(s * 2654435761u, ruta, sizeof ruta));
        veces[ruta]++;
    }
    ASSERT_EQ(veces.size(), 4u);
    double chi = 0;
    for (auto &v : veces) {
        EXPECT_NE(v.first.find("-panorama."), std::string::npos) << v.first;
        EXPECT_EQ(v.first.find("xxx"), std::string::npos);
        chi += (v.second - 500.0) * (v.second - 500.0) / 500.0;
    }
    EXPECT_LT(chi, 16.27) << "chi-square with 3 degrees of freedom, p = 0.001";
    EXPECT_EQ(veces.count("images/entorno/c.jpg"), 0u);
    EXPECT_EQ(veces.count("images/entorno/d-panorama.PNG"), 0u);
    // Without a counted entorno file: escenas-b, where "panorama" is not needed.
    vaciar_mods();
    pack("p");
    archivo("p/texturas/images/entorno/solo.jpg");
    archivo("p/texturas/images/escenas-b/uno.PNG");
    archivo("p/texturas/images/escenas-b/dos.jpg");
    cargar();
    ASSERT_TRUE(cortina_fondo_al_azar(7, ruta, sizeof ruta));
    EXPECT_STREQ(ruta, "images/escenas-b/dos.jpg");
}

// The whoosh against the Python model, through the tool's WAV; sox reads it too.
TEST(CortinaSilbido, ComoElModeloYComoLoLeeSox) {
    std::string wav = prueba_carpeta() + "/silbido.wav";
    ResultadoProceso r = prueba_ejecutar(prueba_build("herramientas/tessarn-imagen"), {"silbido", wav});
    ASSERT_EQ(r.estado, 0) << r.errores;
    EXPECT_EQ(r.salida, "silbido 58212 cuadros\n");
    r = prueba_ejecutar("/usr/bin/python3", {prueba_fuente("pruebas/red/pantallas_modelo.py"), "silbido", wav});
    EXPECT_EQ(r.estado, 0) << r.salida << r.errores;
    r = prueba_ejecutar("/usr/bin/sox", {"--i", "-s", wav});
    EXPECT_EQ(r.salida, "58212\n") << r.errores;
    r = prueba_ejecutar("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=sample_rate,channels,codec_name",
                                             "-of", "csv=p=0", wav});
    ASSERT_EQ(r.estado, 0) << r.errores;
    EXPECT_EQ(r.salida, "pcm_s16le,44100,2\n");
}

// Pictures through the tool and the GL back-end: photo colours at the photo centres,
// the gold lines, black outside, and the fade-out opacity at S + 0.35 s.
TEST(CortinaImagen, SondasDeLaImagen) {
    std::string dir = prueba_carpeta() + "/cortina-imagen";
    fs::create_directories(dir);
    std::string f1 = dir + "/uno.png", f2 = dir + "/dos.png";
    const char *py = R"(import sys
from PIL import Image
Image.new('RGB', (40, 30), (200, 30, 30)).save(sys.argv[1])
Image.new('RGB', (33, 33), (20, 160, 220)).save(sys.argv[2]))";
    ASSERT_EQ(prueba_ejecutar("/usr/bin/python3", {"-c", py, f1, f2}).estado, 0);
    std::string imagen = prueba_build("herramientas/tessarn-imagen");
    std::string png = dir + "/a.png";
    ResultadoProceso r = prueba_ejecutar(imagen, {"cortina", "2.0", png, "--foto1", f1, "--foto2", f2, "--nombre1",
                                                  "Ana"});
    if (r.estado == 1 && r.salida.rfind("sin OpenGL: ", 0) == 0) GTEST_SKIP() << r.salida;
    ASSERT_EQ(r.estado, 0) << r.errores;
    EXPECT_EQ(r.salida, "imagen 640x480\n");
    // At 2 s (scale 2): photos in, the gold lines grown to 16 (x 130..146 and 174..190,
    // y 111.7..112.3) at alpha 204, black outside.
    std::vector<std::string> s = {prueba_fuente("pruebas/red/pantallas_modelo.py"), "sondas", png,
                                  "200", "224", "200", "30", "30", "3",
                                  "440", "224", "20", "160", "220", "3",
                                  "276", "223", "186", "162", "97", "6",
                                  "364", "223", "186", "162", "97", "6",
                                  "276", "220", "0", "0", "0", "0",
                                  "20", "240", "0", "0", "0", "0",
                                  "320", "280", "0", "0", "0", "0"};
    // The three dots at x 154, 160, 166 (y 221), each lit by its pulse, black between.
    for (int k = 0; k < 3; k++) {
        float pulso = (sinf(2.6f * 2 - 0.8f * (float)k) * 0.5f + 0.5f) * 0.6f + 0.25f;
        int a = (int)(255 * pulso);  // the glow's centre is near opaque, FF E4 B4 or so
        std::vector<std::string> p = {std::to_string(2 * (154 + 6 * k)), "442", std::to_string(a * 230 / 255),
                                      std::to_string(a * 205 / 255), std::to_string(a * 160 / 255), "25",
                                      std::to_string(2 * (157 + 6 * k)), "442", "0", "0", "0", "0"};
        s.insert(s.end(), p.begin(), p.end());
    }
    r = prueba_ejecutar_v("/usr/bin/python3", s, {});
    EXPECT_EQ(r.estado, 0) << r.salida << r.errores;
    // Released at 2, drawn at 2.35: everything at trunc((1 - s(0.5)) x 255) = 127.
    r = prueba_ejecutar(imagen, {"cortina", "2.35", png, "--foto1", f1, "--foto2", f2, "--soltar", "2", "--escala", "1"});
    ASSERT_EQ(r.estado, 0) << r.errores;
    int a = (int)((1 - pantallas_suave(0.5f)) * 255);
    EXPECT_EQ(a, 127);
    s = {prueba_fuente("pruebas/red/pantallas_modelo.py"), "sondas", png,
         "100", "112", std::to_string(200 * a / 255), std::to_string(30 * a / 255), std::to_string(30 * a / 255), "3",
         "220", "112", std::to_string(20 * a / 255), std::to_string(160 * a / 255), std::to_string(220 * a / 255), "3"};
    r = prueba_ejecutar_v("/usr/bin/python3", s, {});
    EXPECT_EQ(r.estado, 0) << r.salida << r.errores;
}

}  // namespace
