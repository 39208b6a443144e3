// The field tests' fixture: a guest machine holding the synthetic duel, the settings
// of a case in the environment, an optional mod file, and campo_iniciar run with the
// log captured. The field's canvases are given back after each start-up, so a table
// of start-ups in one process never runs out of them.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "campo/campo.h"
#include "hd/medios.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/duelo_sintetico.h"

inline void campo_liberar_texturas(void) {
    for (int i = 0; i < campo_cantidad_texturas(); i++) {
        IdImagenHd id = campo_textura(campo_nombre_textura(i));
        if (id >= LIENZO_BASE) lienzo_liberar(id);
    }
}

// The corners campo_rect_mesa gives a w x d rectangle at (x, z) turned by grados,
// alza above the desk.
inline void campo_prueba_rect(float x, float z, float w, float d, float grados, float alza, float q[4][3]) {
    double a = (double)grados * 3.14159265358979323846 / 180.0;
    float co = (float)std::cos(a), si = (float)std::sin(a);
    const float l[4][2] = {{-w / 2, d / 2}, {w / 2, d / 2}, {w / 2, -d / 2}, {-w / 2, -d / 2}};
    for (int i = 0; i < 4; i++) {
        q[i][0] = x + co * l[i][0] - si * l[i][1];
        q[i][2] = z + si * l[i][0] + co * l[i][1];
        q[i][1] = altura_escritorio(q[i][2]) - alza;
    }
}

// The six screen vertices (corners 0 1 2, 0 2 3) the batch makes of a world quad.
inline void campo_prueba_quad(const CamaraCampo *cam, const VerticeHd *v, const float q[4][3], int alfa,
                              const char *que) {
    static const int ORDEN[6] = {0, 1, 2, 0, 2, 3};
    for (int k = 0; k < 6; k++) {
        float sx, sy;
        ASSERT_TRUE(campo_proyectar(cam, q[ORDEN[k]], &sx, &sy)) << que;
        EXPECT_NEAR(v[k].x, sx, 1e-3) << que << " " << k;
        EXPECT_NEAR(v[k].y, sy, 1e-3) << que << " " << k;
        EXPECT_EQ(v[k].alfa, alfa) << que << " " << k;
    }
}

struct CampoPrueba : testing::Test {
    MaquinaPrueba m{false};
    DueloSintetico duelo;
    std::string registro;
    std::vector<std::string> claves;

    static constexpr const char *CLAVES_CAMPO[] = {
        "TESSARN_CAMPO_HD", "TESSARN_MODELOS", "TESSARN_RENDIMIENTO", "TESSARN_CALIDAD", "TESSARN_CAMPO_TAMANO",
        "TESSARN_CAMPO_MODELOS_ESCALA", "TESSARN_CAMPO_MESA_PROPIA", "TESSARN_CAMPO_CAM_Y", "TESSARN_CAMPO_CAM_Z",
        "TESSARN_CAMPO_TRAZA", "TESSARN_CAMPO_SONIDOS_TRAZA", "TESSARN_CAMPO_RIVAL_ALTURA",
        "TESSARN_CAMPO_RIVAL_TAMANO", "TESSARN_CAMPO_MESA_CAM_Y", "TESSARN_CAMPO_MESA_CAM_Z"};

    void SetUp() override {
        for (const char *c : CLAVES_CAMPO) unsetenv(c);
        mods_contexto = &m.ctx;
        mods_cuadro_contador = 0;
        campo_simulado = SimuladoCampo{};
        modjson_liberar();
        mod_ajustes = ModAjustes{};
        duelo.escribir(m);
    }
    void TearDown() override {
        campo_liberar_texturas();
        modjson_liberar();
        mod_ajustes = ModAjustes{};
        mods_contexto = nullptr;
        for (const char *c : CLAVES_CAMPO) unsetenv(c);
    }
    void poner(const char *clave, const std::string &valor) { setenv(clave, valor.c_str(), 1); }
    void mod(const std::string &json) {
        std::string ruta = prueba_carpeta() + "/campo.tessarn-mod.json";
        std::ofstream(ruta) << "{\"version\": 1, " << json.substr(1);  // json is an object
        ASSERT_EQ(modjson_cargar(ruta.c_str(), RECARGA_TODO), 0) << json;
    }
    // The field's start-up with the platform's quality and performance read anew.
    void iniciar() {
        campo_liberar_texturas();
        preferencias_cargar();
        int antes = registro_nivel;
        registro_nivel = 2;
        testing::internal::CaptureStderr();
        campo_iniciar();
        registro = testing::internal::GetCapturedStderr();
        registro_nivel = antes;
    }
    void encendido() {
        poner("TESSARN_CAMPO_HD", "1");
        poner("TESSARN_CALIDAD", "alta");
        iniciar();
        ASSERT_TRUE(campo_activo()) << registro;
    }
    void escribir() { duelo.escribir(m); }
    static size_t veces(const std::string &texto, const std::string &que) {
        size_t n = 0;
        for (size_t p = texto.find(que); p != std::string::npos; p = texto.find(que, p + 1)) n++;
        return n;
    }
};
