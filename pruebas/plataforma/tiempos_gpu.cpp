// GPU timer queries on the real driver and through stand-in query functions, swap
// failures and capture folders.
#include "pruebas/plataforma/apoyo_plataforma.h"

#include <unistd.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

// Marks the renderer's two stages as the GPU front does.
static void pintar(void *, int, int, int, int) {
    FuncionesGl &gl = plataforma.gl;
    plataforma_marca_gpu(3);
    gl.ClearColor(0.2f, 0.4f, 0.6f, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    plataforma_marca_gpu(4);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    // A loaded machine can keep the real driver's results pending for more frames
    // than are in flight: wait, so every frame's queries are ready when read.
    typedef void(APIENTRY * FnFinish)(void);
    if (FnFinish terminar = (FnFinish)plataforma_gl_funcion("glFinish")) terminar();
}

static size_t veces(const std::string &texto, const std::string &trozo) {
    size_t n = 0;
    for (size_t i = texto.find(trozo); i != std::string::npos; i = texto.find(trozo, i + 1)) n++;
    return n;
}

struct TiemposGpu : ::testing::Test {
    Ajustes ajustes;
    void SetUp() override {
        registro_prueba_abrir();
        ajustes.poner("TESSARN_FRANJA", "0");
    }
    void TearDown() override {
        plataforma_cerrar();
        plataforma_tiempo_gpu_buscar = nullptr;
    }
};

struct Caso {
    const char *angle;
    const char *sufijo;
};

TEST_F(TiemposGpu, DriverRealInformaYPublica) {
    for (Caso c : {Caso{"0", ""}, Caso{"1", "EXT"}}) {
        SCOPED_TRACE(c.angle);
        registro_prueba_abrir();
        ajustes.poner("TESSARN_ANGLE", c.angle);
        static std::vector<std::string> pedidos;
        pedidos.clear();
        plataforma_tiempo_gpu_buscar = [](const char *n) {
            pedidos.push_back(n);
            return plataforma_gl_funcion(n);
        };
        ASSERT_EQ(iniciar_motor(), 0);
        for (int i = 0; i < 400 && !registro_tiene("gpu: juego "); i++) plataforma_presentar_gl(pintar, nullptr);
        EXPECT_EQ(pedidos.size(), 5u);
        for (const std::string &n : pedidos) EXPECT_EQ(n.substr(n.size() - 3) == "EXT", *c.sufijo != 0) << n;
        EXPECT_EQ(veces(registro_prueba(), "gpu: consultas de tiempo listas"), 1u) << registro_prueba();
        EXPECT_GE(veces(registro_prueba(), "gpu: juego "), 1u) << registro_prueba();
        EXPECT_TRUE(registro_tiene("(GPU, por cuadro) · ")) << registro_prueba();
        EXPECT_GE(plataforma_gpu_ms(), 0.0);
        EXPECT_GE(plataforma_gpu_ms_proyectado(), plataforma_gpu_ms());
        plataforma_cerrar();
    }
}

TEST_F(TiemposGpu, SinFuncionesNoMide) {
    plataforma_tiempo_gpu_buscar = [](const char *) -> void * { return nullptr; };
    ASSERT_EQ(iniciar_motor(), 0);
    for (int i = 0; i < 130; i++) plataforma_presentar_gl(pintar, nullptr);
    EXPECT_EQ(veces(registro_prueba(), "gpu: sin consultas de tiempo"), 1u);
    EXPECT_FALSE(registro_tiene("gpu: juego "));
    EXPECT_EQ(plataforma_gpu_ms(), -1.0);
    EXPECT_EQ(plataforma_gpu_ms_proyectado(), 0.0);
}

// Stand-in queries: every result is ready, slot i lasts (i + 1) ms, and the queries of
// one chosen issue round last two seconds.
namespace falsas {
static std::map<GLuint, GLuint64> duracion;
static GLuint siguiente = 100, abierta = 0;
static int ronda = 0, ronda_lenta = -1;
static void APIENTRY gen(GLsizei n, GLuint *q) {
    for (GLsizei i = 0; i < n; i++) q[i] = siguiente++;
}
static void APIENTRY empezar(GLenum, GLuint q) {
    abierta = q;
    GLuint ranura = (q - 100) % 5;
    if (ranura == 0) ronda++;
    duracion[q] = ronda == ronda_lenta ? 2000000000ull : (ranura + 1) * 1000000ull;
}
static void APIENTRY terminar(GLenum) { abierta = 0; }
static void APIENTRY leer32(GLuint, GLenum, GLuint *v) { *v = 1; }
static void APIENTRY leer64(GLuint q, GLenum, GLuint64 *v) { *v = duracion[q]; }
static void *buscar(const char *n) {
    std::string s = n;
    if (s == "glGenQueries") return (void *)gen;
    if (s == "glBeginQuery") return (void *)empezar;
    if (s == "glEndQuery") return (void *)terminar;
    if (s == "glGetQueryObjectuiv") return (void *)leer32;
    if (s == "glGetQueryObjectui64v") return (void *)leer64;
    return nullptr;
}
}  // namespace falsas

TEST_F(TiemposGpu, PromediosYCuadroDescartado) {
    falsas::ronda = 0;
    falsas::ronda_lenta = 10;  // one slow frame: it is dropped, not averaged
    plataforma_tiempo_gpu_buscar = falsas::buscar;
    ASSERT_EQ(iniciar_motor(), 0);
    // Frames are read four starts after issue; 120 counted frames need 125 + the dropped one.
    int presentes = 0;
    while (!registro_tiene("gpu: juego ") && presentes < 300) {
        plataforma_presentar_gl(pintar, nullptr);
        presentes++;
    }
    EXPECT_EQ(presentes, 125);
    // Slot 0 lasts 1 ms, 1 lasts 2, 2 (overlays) 3, 3 and 4 (renderer stages) 4 and 5.
    EXPECT_TRUE(registro_tiene("gpu: juego 1.0 ms · último lote 2.0 · presentar 4.0 · capas HD y texto nítido 5.0 · "
                               "encima 3.0 ms (GPU, por cuadro)"))
        << registro_prueba();
    EXPECT_DOUBLE_EQ(plataforma_gpu_ms(), 15.0);
    EXPECT_DOUBLE_EQ(plataforma_gpu_ms_proyectado(), 4 * 3.0 + 3 + 4 + 5);
}

TEST_F(TiemposGpu, FallosDelIntercambioSeCuentan) {
    ASSERT_EQ(iniciar_motor(), 0);
    // A window without GL cannot swap.
    SDL_Window *sin_gl = SDL_CreateWindow("sin gl", 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(sin_gl, nullptr);
    SDL_Window *propia = plataforma.ventana;
    plataforma.ventana = sin_gl;
    for (int i = 0; i < 8; i++) plataforma_intercambiar();
    plataforma.ventana = propia;
    SDL_DestroyWindow(sin_gl);
    EXPECT_EQ(plataforma_fallos_presentar(), 8u);
    EXPECT_EQ(veces(registro_prueba(), "plataforma: no se pudo presentar el cuadro: "), 5u);
}

TEST_F(TiemposGpu, CapturaSinCarpetaVaAlDirectorioDeTrabajo) {
    ASSERT_EQ(iniciar_motor(), 0);
    std::string antes = fs::current_path();
    fs::create_directories(prueba_carpeta() + "/trabajo");
    fs::current_path(prueba_carpeta() + "/trabajo");
    plataforma_pedir_captura("sola.bmp");
    plataforma_presentar_gl(pintar, nullptr);
    fs::current_path(antes);
    EXPECT_TRUE(fs::exists(prueba_carpeta() + "/trabajo/sola.bmp"));
    EXPECT_TRUE(registro_tiene("plataforma: captura sola.bmp"));
}
