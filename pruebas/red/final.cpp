// The end screen on the game stand-in in this process, on an injected clock: the
// phase rules, the orbit camera through the game's camera routine against the Python
// model with every register, the GTE and the scratchpad kept, the sp check, the draw
// hook, the words and names it writes, and its pictures through tessarn-imagen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gpu/gpu.h"
#include "hd/medios.h"
#include "mods/eventos.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/juego.h"
#include "pruebas/red/pantallas_apoyo.h"
#include "red/pantallas/pantallas.h"

namespace fs = std::filesystem;

namespace {

using namespace pantallas_prueba;
constexpr uint32_t FASE = 0x8009B23Au;

struct Final : testing::Test {
    JuegoPrueba j;
    std::string log;
    void SetUp() override {
        pantallas_reloj = reloj;
        pantallas_con_opengl = con_gl;
        en(50);
        final_iniciar();
    }
    void TearDown() override {
        final_terminar();
        gancho_registrar("video.camara", nullptr, nullptr);
        pantallas_reloj = plataforma_microsegundos;
        pantallas_con_opengl = gpu_con_opengl;
        unsetenv("TESSARN_IDIOMA_APP");
    }
    void fase(int f) { bus_escribir8(&j.ctx, FASE, (uint32_t)f); }
    // final_cuadro at a time, its log kept.
    bool cuadro(double s) {
        en(s);
        int nivel = registro_nivel;
        registro_nivel = 2;
        testing::internal::CaptureStderr();
        bool r = final_cuadro(&j.ctx);
        log += testing::internal::GetCapturedStderr();
        registro_nivel = nivel;
        return r;
    }
    uint32_t llamadas() { return j.r32(JUEGO_CAMARA_LLAMADAS); }
};

TEST_F(Final, SeNiegaSinOpenGLOYaEnMarcha) {
    pantallas_con_opengl = sin_gl;
    EXPECT_FALSE(final_empezar(0, nullptr, "Ana"));
    EXPECT_FALSE(final_activa());
    pantallas_con_opengl = con_gl;
    EXPECT_TRUE(final_empezar(0, nullptr, "Ana"));
    EXPECT_TRUE(final_activa());
    EXPECT_FALSE(final_empezar(1, nullptr, "Ana"));
}

// Without phase 12: 4 s of waiting, shown without motion, black at 7.5 + 0.95 s.
TEST_F(Final, SinLaFase12) {
    fase(9);
    ASSERT_TRUE(final_empezar(1, nullptr, "Ana"));
    EXPECT_FALSE(cuadro(53.99));
    EXPECT_EQ(log.find("en pantalla"), std::string::npos);
    EXPECT_FALSE(cuadro(54));
    EXPECT_TRUE(prueba_tiene(log, "en pantalla (sin la fase 12)")) << log;
    EXPECT_FALSE(cuadro(54 + 8.449));
    EXPECT_TRUE(cuadro(54 + 8.46));  // the first frame from 8.45 s on
    EXPECT_TRUE(prueba_tiene(log, "a negro a los 8.5 s (fase 9, el juego pidió la cámara 0 veces)")) << log;
    EXPECT_TRUE(cuadro(70));
    EXPECT_EQ(llamadas(), 0u) << "no camera motion without the field spin";
    // Black: the last quad is the black one at full alpha.
    uint32_t id = 0, n = 0;
    const VerticeHd *v = nullptr;
    int tramos = 0;
    while (hd_triangulos_tramo(tramos, &id, &v, &n)) tramos++;
    ASSERT_GT(tramos, 0);
    hd_triangulos_tramo(tramos - 1, &id, &v, &n);
    EXPECT_EQ(v[n - 1].alfa, 255);
    EXPECT_FLOAT_EQ(v[n - 6].x, -5);
    EXPECT_FLOAT_EQ(v[n - 4].x, 325);
}

// With phase 12: shown at once; phase 13 makes it black at once. Phase 13 while
// waiting shows it without the spin.
TEST_F(Final, FasesDelJuego) {
    fase(12);
    ASSERT_TRUE(final_empezar(0, nullptr, "Ana"));
    EXPECT_FALSE(cuadro(50.1));
    EXPECT_TRUE(prueba_tiene(log, "en pantalla (fase 12 del juego: el campo gira)")) << log;
    EXPECT_FALSE(cuadro(52));
    fase(13);
    EXPECT_TRUE(cuadro(52.1));
    fase(12);
    EXPECT_TRUE(cuadro(52.2)) << "black stays";
    final_terminar();
    log.clear();
    fase(13);
    ASSERT_TRUE(final_empezar(0, nullptr, "Ana"));
    EXPECT_FALSE(cuadro(60));
    EXPECT_TRUE(prueba_tiene(log, "en pantalla (sin la fase 12)")) << log;
}

struct Foto {
    uint32_t r[32], hi, lo, pc;
    GteEstado gte;
    uint8_t pad[SCRATCHPAD_TAMANO];
};
Foto foto(const CpuContexto &c) {
    Foto f;
    memcpy(f.r, c.r, sizeof f.r);
    f.hi = c.hi, f.lo = c.lo, f.pc = c.pc;
    f.gte = c.gte;
    memcpy(f.pad, c.scratchpad, sizeof f.pad);
    return f;
}

// The orbit through the game's camera routine, against the model, with the whole
// guest state put back; not called when the game called its routine itself.
TEST_F(Final, OrbitaDeLaCamaraYRegistrosIntactos) {
    const int32_t x0 = 300, y0 = -400, z0 = -350;
    j.w32(FINAL_CAMARA, (uint32_t)x0);
    j.w32(FINAL_CAMARA + 4, (uint32_t)y0);
    j.w32(FINAL_CAMARA + 8, (uint32_t)z0);
    fase(12);
    ASSERT_TRUE(final_empezar(0, nullptr, "Ana"));
    const double tiempos[] = {0, 0.5, 1.2, 1.5, 2.0, 5.0};
    std::vector<std::string> args = {prueba_fuente("pruebas/red/pantallas_modelo.py"), "orbita",
                                     std::to_string(x0), std::to_string(y0), std::to_string(z0)};
    for (double t : tiempos) args.push_back(std::to_string(t));
    ResultadoProceso m = prueba_ejecutar_v("/usr/bin/python3", args, {});
    ASSERT_EQ(m.estado, 0) << m.errores;
    std::istringstream modelo(m.salida);
    for (uint32_t k = 0; k < 32; k++) j.ctx.r[k] = k ? 0x11111111u * (k % 15 + 1) : 0;
    j.ctx.r[CPU_SP] = 0x801FFF00u;
    j.ctx.hi = 0xAAAA5555u, j.ctx.lo = 0x5555AAAAu, j.ctx.pc = 0x80012344u;
    for (int k = 0; k < 32; k++) j.ctx.gte.datos[k] = 0x01010101u * (uint32_t)k, j.ctx.gte.control[k] = 7u * (uint32_t)k;
    for (uint32_t k = 0; k < SCRATCHPAD_TAMANO; k++) j.ctx.scratchpad[k] = (uint8_t)(k * 37 + 1);
    for (size_t i = 0; i < sizeof tiempos / sizeof tiempos[0]; i++) {
        SCOPED_TRACE("T = " + std::to_string(tiempos[i]));
        Foto antes = foto(j.ctx);
        EXPECT_FALSE(cuadro(50 + tiempos[i]));
        Foto despues = foto(j.ctx);
        EXPECT_EQ(memcmp(&antes, &despues, sizeof antes), 0) << "registers, HI, LO, pc, GTE and scratchpad";
        ASSERT_EQ(llamadas(), i + 1);
        uint32_t e = JUEGO_CAMARA_LLAMADAS + 4 + 16 * (uint32_t)i;
        EXPECT_EQ(j.r32(e), FINAL_CAMARA);
        int32_t x, y, z;
        modelo >> x >> y >> z;
        EXPECT_EQ((int32_t)j.r32(e + 4), x);
        EXPECT_EQ((int32_t)j.r32(e + 8), y);
        EXPECT_EQ((int32_t)j.r32(e + 12), z);
    }
    // The game calls its routine itself: the screen does not call it again.
    uint32_t antes = llamadas();
    mods_llamar_juego(&j.ctx, FINAL_RUTINA_CAMARA, FINAL_CAMARA, 0, 0, 0);
    EXPECT_EQ(llamadas(), antes + 1);
    j.ctx.r[CPU_SP] = 0x801FFF00u;
    EXPECT_FALSE(cuadro(56));
    EXPECT_EQ(llamadas(), antes + 1);
    EXPECT_FALSE(cuadro(56.1));
    EXPECT_EQ(llamadas(), antes + 2);
    fase(13);
    EXPECT_TRUE(cuadro(56.2));
    EXPECT_TRUE(prueba_tiene(log, "el juego pidió la cámara 1 veces")) << log;
}

// A stack with no room for the call's 1 KB: refused, said once, nothing changed.
TEST_F(Final, PilaSinLugar) {
    fase(12);
    ASSERT_TRUE(final_empezar(0, nullptr, "Ana"));
    for (uint32_t sp : {0x80000200u, 0x00000100u, 0x1F800300u}) {
        j.ctx.r[CPU_SP] = sp;
        Foto antes = foto(j.ctx);
        EXPECT_FALSE(cuadro(50.5 + sp % 7 * 0.01));
        Foto despues = foto(j.ctx);
        EXPECT_EQ(memcmp(&antes, &despues, sizeof antes), 0);
    }
    EXPECT_EQ(llamadas(), 0u);
    size_t una = log.find("la pila no deja 1 KB libre (sp 80000200)");
    EXPECT_NE(una, std::string::npos) << log;
    EXPECT_EQ(log.find("la pila no deja", una + 1), std::string::npos) << "once";
}

TEST_F(Final, GanchoDeDibujo) {
    auto p = [](uint32_t texturada, uint32_t px, uint32_t py, uint32_t cy) {
        PrimitivaDescrita d{};
        d.texturada = texturada, d.pagina_x = px, d.pagina_y = py, d.clut_y = cy;
        return d;
    };
    PrimitivaDescrita suya = p(1, 64, 256, 249);
    PrimitivaDescrita otras[] = {p(0, 64, 256, 249), p(1, 128, 256, 249), p(1, 64, 0, 249), p(1, 64, 256, 248)};
    fase(12);
    ASSERT_TRUE(final_empezar(0, nullptr, "Ana"));
    EXPECT_EQ(final_gancho_dibujo(&suya, nullptr), 0u) << "state 1";
    cuadro(50.1);
    EXPECT_EQ(final_gancho_dibujo(&suya, nullptr), 1u);
    for (PrimitivaDescrita &o : otras) EXPECT_EQ(final_gancho_dibujo(&o, nullptr), 0u);
    fase(13);
    cuadro(50.2);
    EXPECT_EQ(final_gancho_dibujo(&suya, nullptr), 1u) << "state 3";
    final_terminar();
    fase(0);
    ASSERT_TRUE(final_empezar(0, nullptr, "Ana"));
    cuadro(55);
    EXPECT_EQ(final_gancho_dibujo(&suya, nullptr), 0u) << "not spinning";
}

std::vector<LlamadaLienzo> llamadas_lienzo;
std::vector<std::string> textos;
std::vector<std::vector<uint8_t>> imagenes;
void grabar(const LlamadaLienzo *l) {
    llamadas_lienzo.push_back(*l);
    textos.push_back(l->texto ? l->texto : "");
    imagenes.emplace_back();
    if (l->tipo == LLAMADA_IMAGEN && l->pixeles)
        imagenes.back().assign(l->pixeles, l->pixeles + (size_t)l->ancho_imagen * l->alto_imagen * 4);
}
void grabar_empezar(int resultado, const char *nombre) {
    llamadas_lienzo.clear();
    textos.clear();
    imagenes.clear();
    lienzo_grabadora = grabar;
    EXPECT_TRUE(final_empezar(resultado, nullptr, nombre));
    lienzo_grabadora = nullptr;
}

// Result words by IDIOMA_APP in their row colours; the built-in images for ja, vi, zh
// filled with the table's colours from their alpha; a broken one gives the English
// word; names shrink to fit and default to Duelist/Duelista.
TEST_F(Final, PalabrasYNombre) {
    struct Caso {
        const char *idioma;
        int resultado;
        const char *palabra;
        uint32_t fila0, fila1;
    } casos[] = {
        {"es", 0, "GANASTE", 0xEDB03CFFu, 0xFFF4C4FFu}, {"es", 1, "PERDISTE", 0x8C98B4FFu, 0xF2F5FAFFu},
        {"es", 2, "GANADOR", 0xEDB03CFFu, 0xFFF4C4FFu}, {"en", 0, "YOU WIN", 0xEDB03CFFu, 0xFFF4C4FFu},
        {"en", 1, "YOU LOSE", 0x8C98B4FFu, 0xF2F5FAFFu}, {"en", 2, "WINNER", 0xEDB03CFFu, 0xFFF4C4FFu},
        {"pt", 0, "VITÓRIA", 0xEDB03CFFu, 0xFFF4C4FFu}, {"pt", 1, "DERROTA", 0x8C98B4FFu, 0xF2F5FAFFu},
        {"pt", 2, "VENCEDOR", 0xEDB03CFFu, 0xFFF4C4FFu}, {"fr", 1, "YOU LOSE", 0x8C98B4FFu, 0xF2F5FAFFu},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(std::string(c.idioma) + " " + std::to_string(c.resultado));
        setenv("TESSARN_IDIOMA_APP", c.idioma, 1);
        grabar_empezar(c.resultado, "Ana");
        int filas = 0;
        for (size_t i = 0; i < llamadas_lienzo.size(); i++) {
            const LlamadaLienzo &l = llamadas_lienzo[i];
            if (l.tipo != LLAMADA_TEXTO || textos[i] != c.palabra) continue;
            EXPECT_FLOAT_EQ(l.x, 2);
            EXPECT_FLOAT_EQ(l.y, 2 + 60 * filas);
            EXPECT_EQ(l.color, filas == 0 ? c.fila0 : filas == 1 ? c.fila1 : 0xFFFFFFFFu);
            filas++;
        }
        EXPECT_EQ(filas, 3);
        final_terminar();
    }
    // ja: the built-in image three times, RGB from the table, alpha from the image.
    setenv("TESSARN_IDIOMA_APP", "ja", 1);
    for (int resultado : {0, 1}) {
        grabar_empezar(resultado, "Ana");
        int32_t w = 0, h = 0;
        uint8_t *ref = imagen_de_memoria(final_palabras[3 + resultado], (int64_t)final_palabras_largo[3 + resultado], &w, &h);
        ASSERT_NE(ref, nullptr);
        int vistas = 0;
        for (size_t i = 0; i < llamadas_lienzo.size(); i++) {
            const LlamadaLienzo &l = llamadas_lienzo[i];
            if (l.tipo != LLAMADA_IMAGEN || l.ancho_imagen != w || l.alto_imagen != h || l.x != 2) continue;
            uint32_t color = resultado ? (vistas == 0 ? 0x8C98B4u : vistas == 1 ? 0xF2F5FAu : 0xFFFFFFu)
                                       : (vistas == 0 ? 0xEDB03Cu : vistas == 1 ? 0xFFF4C4u : 0xFFFFFFu);
            const std::vector<uint8_t> &p = imagenes[i];
            bool iguales = true;
            for (size_t k = 0; k < (size_t)w * h && iguales; k++)
                iguales = p[4 * k] == (color >> 16) && p[4 * k + 1] == ((color >> 8) & 0xFF) &&
                          p[4 * k + 2] == (color & 0xFF) && p[4 * k + 3] == ref[4 * k + 3];
            EXPECT_TRUE(iguales) << "row " << vistas;
            EXPECT_NEAR(l.alto, std::min(32.8f, 32.8f * 186 / (32.8f * w / h)), 1e-3);
            vistas++;
        }
        EXPECT_EQ(vistas, 3);
        free(ref);
        final_terminar();
    }
    // A word image with a red RGB still gives the table's colours; a broken one the
    // English word.
    const char *py = R"(import sys
from PIL import Image
im = Image.new('RGBA', (20, 8), (255, 0, 0, 0))
for x in range(4, 16): im.putpixel((x, 4), (255, 0, 0, 200))
im.save(sys.stdout.buffer, 'PNG'))";
    ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {"-c", py});
    ASSERT_EQ(r.estado, 0) << r.errores;
    const uint8_t *propia = final_palabras[3];
    size_t largo = final_palabras_largo[3];
    final_palabras[3] = (const uint8_t *)r.salida.data();
    final_palabras_largo[3] = r.salida.size();
    grabar_empezar(0, "Ana");
    bool roja = false;
    for (size_t i = 0; i < llamadas_lienzo.size(); i++)
        if (llamadas_lienzo[i].tipo == LLAMADA_IMAGEN && llamadas_lienzo[i].ancho_imagen == 20) {
            roja = true;
            EXPECT_EQ(imagenes[i][4 * (4 * 20 + 5)], 0xED);
            EXPECT_EQ(imagenes[i][4 * (4 * 20 + 5) + 3], 200);
            break;
        }
    EXPECT_TRUE(roja);
    final_terminar();
    static const uint8_t rota[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    final_palabras[3] = rota;
    final_palabras_largo[3] = sizeof rota;
    grabar_empezar(0, "Ana");
    int ingles = 0;
    for (const std::string &t : textos) ingles += t == "YOU WIN";
    EXPECT_EQ(ingles, 3);
    final_palabras[3] = propia;
    final_palabras_largo[3] = largo;
    final_terminar();
    // Names: a long one shrinks by 0.5 down to 8; an empty one reads Duelista/Duelist.
    setenv("TESSARN_IDIOMA_APP", "es", 1);
    struct Nombre {
        const char *nombre, *visto;
    } nombres[] = {{"Ana", "Ana"}, {"Maximiliano", "Maximiliano"}, {"Un nombre muy largo para el retrato", nullptr},
                   {"", "Duelista"}};
    for (const Nombre &n : nombres) {
        SCOPED_TRACE(n.nombre);
        grabar_empezar(0, n.nombre);
        bool visto = false;
        int iniciales = 0;
        for (size_t i = 0; i < llamadas_lienzo.size(); i++) {
            const LlamadaLienzo &l = llamadas_lienzo[i];
            if (l.tipo == LLAMADA_TEXTO && l.y == 87) {  // the portrait's initial, from the name as shown
                EXPECT_EQ(textos[i], std::string(n.visto ? n.visto : n.nombre, 1));
                iniciales++;
            }
            if (l.tipo != LLAMADA_TEXTO || l.y != 186) continue;
            visto = true;
            EXPECT_EQ(textos[i], n.visto ? n.visto : n.nombre);
            float t = l.radio;
            EXPECT_EQ(std::fmod(t, 0.5f), 0);
            EXPECT_TRUE(t == 13 || texto_ancho(t + 0.5f, textos[i].c_str()) > 118);
            EXPECT_TRUE(t == 8 || texto_ancho(t, textos[i].c_str()) <= 118);
        }
        EXPECT_TRUE(visto);
        EXPECT_EQ(iniciales, 1);
        final_terminar();
    }
    setenv("TESSARN_IDIOMA_APP", "en", 1);
    grabar_empezar(2, "");
    int duelist = 0;
    for (const std::string &t : textos) duelist += t == "Duelist";
    EXPECT_EQ(duelist, 1);
}

// The nine built-in words as the engine decodes them: real letters of the language
// (each one in the system's font, not an empty box), ink on the image, and the shape
// of the right word drawn anew with that font.
TEST(FinalPalabras, LetrasDeLasNueveImagenes) {
    const char *lenguas[] = {"vi", "ja", "zh"};
    std::vector<std::string> args = {prueba_fuente("pruebas/red/pantallas_modelo.py"), "palabras"};
    for (int k = 0; k < 9; k++) {
        int32_t w = 0, h = 0;
        uint8_t *px = imagen_de_memoria(final_palabras[k], (int64_t)final_palabras_largo[k], &w, &h);
        ASSERT_NE(px, nullptr) << k;
        EXPECT_GE(w, 4);
        EXPECT_GE(h, 4);
        std::string alfa((size_t)w * (size_t)h, '\0');
        for (size_t i = 0; i < alfa.size(); i++) alfa[i] = (char)px[4 * i + 3];
        free(px);
        std::string ruta = prueba_carpeta() + "/palabra" + std::to_string(k) + ".raw";
        std::ofstream(ruta, std::ios::binary) << alfa;
        for (std::string a : {std::string(lenguas[k / 3]), std::to_string(k % 3), std::to_string(w), std::to_string(h), ruta})
            args.push_back(a);
    }
    ResultadoProceso r = prueba_ejecutar_v("/usr/bin/python3", args, {});
    EXPECT_EQ(r.estado, 0) << r.salida << r.errores;
}

// Pictures through the tool: the portrait's photo against the bilinear model (its
// canvas), and the word's rows in their colours with a solid font sheet.
TEST(FinalImagen, SondasDeLaImagen) {
    std::string dir = prueba_carpeta() + "/final-imagen";
    fs::create_directories(dir + "/mods/p/letras-hd");
    std::ofstream(dir + "/mods/p/mod.json") << "{\"textures\": \"texturas\"}";
    const char *py = R"(import sys
from PIL import Image
Image.new('RGBA', (256, 256), (255, 255, 255, 255)).save(sys.argv[1])
im = Image.new('RGB', (300, 200))
for y in range(200):
    for x in range(300):
        im.putpixel((x, y), [(230, 40, 40), (40, 200, 60), (50, 70, 220), (240, 220, 30)][(x >= 150) + 2 * (y >= 100)])
im.save(sys.argv[2]))";
    std::string foto = dir + "/foto.png";
    ASSERT_EQ(prueba_ejecutar("/usr/bin/python3", {"-c", py, dir + "/mods/p/letras-hd/hoja.png", foto}).estado, 0);
    std::string png = dir + "/a.png";
    ResultadoProceso r = prueba_ejecutar(prueba_build("herramientas/tessarn-imagen"),
                                         {"final", "0", "5", png, "--foto", foto, "--nombre", "Ana"},
                                         {"TESSARN_USER_DIR=" + dir, "TESSARN_IDIOMA_APP=es"});
    if (r.estado == 1 && r.salida.rfind("sin OpenGL: ", 0) == 0) GTEST_SKIP() << r.salida;
    ASSERT_EQ(r.estado, 0) << r.errores;
    EXPECT_EQ(r.salida, "imagen 640x480\n");
    // The layout the probes need, measured with the same font sheet: the word's width
    // gives the portrait's and the word's x.
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", dir.c_str());
    packs_cargar();
    letras_olvidar_hoja();
    auto tam_de = [](const char *p) {
        float t = 40;
        while (texto_ancho(t, p) > 186 && t > 22) t -= 1;
        return t;
    };
    float tam = tam_de("GANASTE");
    float ancho = texto_ancho(tam, "GANASTE");
    float X = 160 - (ancho + 104) / 2 + 46, Wx = X + 58, Wy = 108 - 0.62f * tam;
    float n = texto_ancho(13, "Ana");
    float X_perdiste = 160 - (texto_ancho(tam_de("PERDISTE"), "PERDISTE") + 104) / 2 + 46;
    // The portrait canvas in process: the photo's centred square, bilinear, masked.
    pantallas_reloj = reloj;
    pantallas_con_opengl = con_gl;
    en(10);
    ASSERT_TRUE(final_empezar(0, foto.c_str(), "Ana"));
    en(14);
    final_cuadro(nullptr);
    en(16);
    final_cuadro(nullptr);
    IdImagenHd retrato = 0;
    uint32_t id = 0;
    for (int i = 0; hd_triangulos_tramo(i, &id, nullptr, nullptr); i++) {
        int32_t w = 0, h = 0;
        if (lienzo_pixeles(id, &w, &h) && w == 320 && h == 320) retrato = id;
    }
    ASSERT_NE(retrato, 0u);
    std::string raw = dir + "/retrato.raw";
    std::ofstream(raw, std::ios::binary).write((const char *)lienzo_pixeles(retrato, nullptr, nullptr), 320 * 320 * 4);
    final_terminar();
    letras_olvidar_hoja();
    packs_liberar();
    mods_carpeta_usuario[0] = 0;
    pantallas_reloj = plataforma_microsegundos;
    pantallas_con_opengl = gpu_con_opengl;
    std::string modelo = prueba_fuente("pruebas/red/pantallas_modelo.py");
    r = prueba_ejecutar("/usr/bin/python3", {modelo, "retrato", foto, raw});
    EXPECT_EQ(r.estado, 0) << r.salida << r.errores;
    auto sondas = [&](const std::vector<float> &v) {
        std::vector<std::string> args = {modelo, "sondas", png};
        for (size_t i = 0; i < v.size(); i += 6) {
            args.push_back(std::to_string((int)(2 * v[i])));
            args.push_back(std::to_string((int)(2 * v[i + 1])));
            for (int k = 2; k < 6; k++) args.push_back(std::to_string((int)v[i + k]));
        }
        ResultadoProceso p = prueba_ejecutar_v("/usr/bin/python3", args, {});
        EXPECT_EQ(p.estado, 0) << p.salida << p.errores;
    };
    // At T = 5 the portrait sits at x = X, its quadrants 20 units from the centre; the
    // word's lowest band (below the shine) is row 0's colour; the name under the portrait.
    sondas({X - 20, 88, 230, 40, 40, 6,     X + 20, 88, 40, 200, 60, 6,
            X - 20, 128, 50, 70, 220, 6,    X + 20, 128, 240, 220, 30, 6,
            Wx + 4, Wy + 0.66f * 1.18f * tam + 4, 0xED, 0xB0, 0x3C, 8,
            X - n / 2 + 2, 170, 0xF7 * 240 / 255, 0xE2 * 240 / 255, 0xA8 * 240 / 255, 14});
    // Lost: the portrait at brightness 108; black from 7.5 + 0.95 s without the spin.
    r = prueba_ejecutar(prueba_build("herramientas/tessarn-imagen"),
                        {"final", "1", "5", png, "--foto", foto, "--nombre", "Ana"},
                        {"TESSARN_USER_DIR=" + dir, "TESSARN_IDIOMA_APP=es"});
    ASSERT_EQ(r.estado, 0) << r.errores;
    sondas({X_perdiste - 20, 88, 230 * 108 / 128, 40 * 108 / 128, 40 * 108 / 128, 6});
    r = prueba_ejecutar(prueba_build("herramientas/tessarn-imagen"), {"final", "1", "8.5", png, "--nombre", "Ana"},
                        {"TESSARN_USER_DIR=" + dir});
    ASSERT_EQ(r.estado, 0) << r.errores;
    sondas({160, 120, 0, 0, 0, 0, 60, 100, 0, 0, 0, 0, 300, 30, 0, 0, 0, 0});
}

}  // namespace
