// The facade's own services: clock, sleep, user folder, worker threads.
#include "pruebas/plataforma/apoyo_plataforma.h"

#include <atomic>
#include <filesystem>
#include <pthread.h>

// Only lower bounds: how late a loaded machine wakes a sleeper is not the code's doing.
TEST(Reloj, DormirHasta) {
    uint64_t a = plataforma_microsegundos();
    plataforma_dormir_hasta(a);  // not later than now: back at once
    plataforma_dormir_hasta(0);
    uint64_t b = plataforma_microsegundos();
    EXPECT_GE(b, a);
    plataforma_dormir_hasta(b + 20000);
    uint64_t c = plataforma_microsegundos();
    EXPECT_GE(c, b + 20000);
}

// The folder is cached for the run: this is the process's first and only look.
TEST(CarpetaUsuario, SinSeparadoresFinalesYCreada) {
    std::string pedida = prueba_carpeta() + "/datos\\\\";
    setenv("TESSARN_USER_DIR", pedida.c_str(), 1);
    std::string esperada = prueba_carpeta() + "/datos";
    EXPECT_EQ(plataforma_carpeta_usuario(), esperada);
    EXPECT_TRUE(std::filesystem::is_directory(esperada));
    setenv("TESSARN_USER_DIR", "/otra", 1);
    EXPECT_EQ(plataforma_carpeta_usuario(), esperada);
    setenv("TESSARN_USER_DIR", prueba_carpeta().c_str(), 1);
    const char *programa = plataforma_carpeta_programa();
    ASSERT_NE(programa, nullptr);
    ASSERT_GT(strlen(programa), 0u);
    EXPECT_EQ(programa[strlen(programa) - 1], '/');
}

static std::atomic<int> soltar{0};
static void trabajo_espera(void *arg) {
    while (!soltar.load()) SDL_Delay(1);
    *(int *)arg = 42;
}
static void trabajo_nombre(void *arg) { pthread_getname_np(pthread_self(), (char *)arg, 32); }

TEST(Hilos, LanzarYEsperar) {
    EXPECT_EQ(plataforma_hilo_esperar(nullptr, 0), 1);
    EXPECT_EQ(plataforma_hilo_esperar(nullptr, 1), 1);
    int resultado = 0;
    soltar = 0;
    TareaHilo *t = plataforma_hilo_lanzar(trabajo_espera, &resultado);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(plataforma_hilo_esperar(t, 0), 0);  // still running: nothing changes
    soltar = 1;
    EXPECT_EQ(plataforma_hilo_esperar(t, 1), 1);
    EXPECT_EQ(resultado, 42);

    char nombre[32] = "";
    t = plataforma_hilo_lanzar(trabajo_nombre, nombre);
    while (!plataforma_hilo_esperar(t, 0)) SDL_Delay(1);
    EXPECT_STREQ(nombre, "tessarn-carga");
}

TEST(Facade, SinVentanaNoHayGlNiTiempos) {
    EXPECT_EQ(plataforma_gl_funcion("glGetString"), nullptr);
    plataforma_sumar_tiempos(30, 7);
    plataforma_sumar_tiempos(5, 1);
    uint64_t a = 0, b = 0;
    plataforma_tiempos_presentar(&a, &b);
    EXPECT_EQ(a, 35u);
    EXPECT_EQ(b, 8u);
    plataforma_tiempos_presentar(&a, &b);
    EXPECT_EQ(a + b, 0u);
    // Without a started platform the pad reads empty and centred.
    EstadoMando e;
    plataforma_leer_mando(0, &e);
    EXPECT_EQ(e.botones, 0);
    EXPECT_EQ(e.ejes[2], 0x80);
    EXPECT_EQ(e.conectado, 1u);
    plataforma_leer_mando(1, &e);
    EXPECT_EQ(e.conectado, 0u);
}
