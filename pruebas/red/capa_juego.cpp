// The game-view overlay in process: the players' initials and round photos against a
// numpy model of the sampling and mask, the overlay's key (nothing to show: off and
// not redrawn), the clock badge's colours, and the duel music menu's pad filter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "hd/medios.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/apoyo.h"
#include "red/pantallas/espera_interno.h"
#include "red/pantallas/pantallas.h"

namespace {

std::string leer(const std::string &ruta) {
    std::string t;
    if (FILE *f = fopen(ruta.c_str(), "rb")) {
        char b[65536];
        size_t n;
        while ((n = fread(b, 1, sizeof b, f)) > 0) t.append(b, n);
        fclose(f);
    }
    return t;
}

int con_gl(void) { return 1; }
int sin_gl(void) { return 0; }

// A photo written by PIL and the 64 x 64 round photo numpy predicts from it.
const char FOTO_PY[] = R"(import sys
import numpy as np
from PIL import Image
ruta, modelo, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
yy, xx = np.mgrid[0:h, 0:w]
a = np.stack([(xx * 5) % 256, (yy * 3) % 256, (xx + 2 * yy) % 256, 255 - (xx % 64)], -1).astype(np.uint8)
Image.fromarray(a, 'RGBA').save(ruta)
d = min(w, h)
k = np.arange(64)
sx = k * d // 64 + (w - d) // 2
sy = k * d // 64 + (h - d) // 2
m = a[sy][:, sx].copy()
f = np.float32
c = k.astype(f) + f(0.5) - f(32)
r2 = c[None, :] * c[None, :] + c[:, None] * c[:, None]
mask = np.where(r2 <= 961, f(1), np.where(r2 >= 1024, f(0), (f(1024) - r2) / f(63))).astype(f)
m[..., 3] = np.floor(m[..., 3].astype(f) * mask).astype(np.uint8)
open(modelo, 'wb').write(m.tobytes())
)";

class Capa : public ::testing::Test {
protected:
    void SetUp() override {
        espera_cerrar();
        pantallas_con_opengl = con_gl;
    }
    void TearDown() override {
        espera_cerrar();
        lienzo_grabadora = nullptr;
        pantallas_con_opengl = gpu_con_opengl;
    }
};

TEST_F(Capa, Iniciales) {
    struct {
        const char *nombre, *inicial;
    } casos[] = {{"Ana", "A"}, {"Álvaro", "Á"}, {"€uro", "€"}, {"", "?"}, {nullptr, "?"}, {"\xC3", "\xC3"}};
    for (const auto &k : casos) {
        espera_foto_jugador(1, nullptr, k.nombre);
        EXPECT_STREQ(espera_foto_de(1)->inicial, k.inicial) << (k.nombre ? k.nombre : "(null)");
        EXPECT_FALSE(espera_foto_de(1)->tiene_foto);
    }
}

TEST_F(Capa, FotoRecortadaYRedonda) {
    std::string dir = prueba_carpeta();
    struct {
        int w, h;
        bool foto;
    } casos[] = {{200, 100, true}, {90, 300, true}, {64, 64, true}, {4, 300, false}, {300, 7, false}};
    for (const auto &k : casos) {
        std::string png = dir + "/foto.png", modelo = dir + "/foto.rgba";
        ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {"-c", FOTO_PY, png, modelo, std::to_string(k.w),
                                                                  std::to_string(k.h)});
        ASSERT_EQ(r.estado, 0) << r.errores;
        espera_cerrar();
        espera_foto_jugador(0, png.c_str(), "Ana");
        const FotoJugador *f = espera_foto_de(0);
        EXPECT_EQ(f->tiene_foto, k.foto) << k.w << "x" << k.h;
        if (!k.foto) continue;
        std::string esperado = leer(modelo);
        ASSERT_EQ(esperado.size(), sizeof f->pixeles);
        int distintos = 0;
        for (size_t i = 0; i < esperado.size(); i++) distintos += (uint8_t)esperado[i] != f->pixeles[i];
        EXPECT_EQ(distintos, 0) << k.w << "x" << k.h;
    }
    // A photo that cannot be read leaves the side's photo as it was.
    std::string png = dir + "/foto.png";
    prueba_ejecutar("/usr/bin/python3", {"-c", FOTO_PY, png, dir + "/m", "200", "100"});
    espera_foto_jugador(0, png.c_str(), "Ana");
    espera_foto_jugador(0, (dir + "/no-existe.png").c_str(), "Beto");
    EXPECT_TRUE(espera_foto_de(0)->tiene_foto);
    EXPECT_STREQ(espera_foto_de(0)->inicial, "B");
}

std::vector<LlamadaLienzo> llamadas;
void grabar(const LlamadaLienzo *l) { llamadas.push_back(*l); }

// With nothing to show the overlay stays off and is not redrawn; what it shows is drawn
// once per change of its key; the clock badge is red from 10 s down.
TEST_F(Capa, ClaveYReloj) {
    lienzo_grabadora = grabar;
    espera_reloj(-1, 0);
    espera_placas_mostrar(true);  // no names set: no plates
    for (int i = 0; i < 3; i++) espera_capa_juego();
    EXPECT_EQ(espera_capa_composiciones(), 0u);
    uint32_t id = 0;
    EXPECT_FALSE(hd_imagen_final(&id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) && id);
    struct {
        int32_t segundos;
        uint32_t arriba, marco;
        const char *texto;
    } casos[] = {{75, 0x1b2036f0u, 0xc9a34effu, "1:15"}, {11, 0x1b2036f0u, 0xc9a34effu, "0:11"},
                 {10, 0x5a1410f0u, 0xff6a5affu, "0:10"}, {0, 0x5a1410f0u, 0xff6a5affu, "0:00"}};
    uint32_t antes = espera_capa_composiciones();
    for (const auto &k : casos) {
        llamadas.clear();
        espera_reloj(k.segundos, 1);
        espera_capa_juego();
        espera_capa_juego();  // the same key: not drawn again
        EXPECT_EQ(espera_capa_composiciones(), ++antes) << k.segundos;
        bool rect = false, marco = false, texto = false;
        for (const auto &l : llamadas) {
            if (l.tipo == LLAMADA_RECTANGULO && l.x == 134 && l.y == 3 && l.ancho == 52 && l.alto == 15)
                rect = l.color == k.arriba;
            if (l.tipo == LLAMADA_MARCO && l.x == 134 && l.y == 3) marco = l.color == k.marco;
            if (l.tipo == LLAMADA_TEXTO && l.texto && !strcmp(l.texto, k.texto)) texto = true;
        }
        EXPECT_TRUE(rect && marco && texto) << k.segundos;
        EXPECT_TRUE(hd_imagen_final(&id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) && id);
    }
    // Back to nothing: the image goes off.
    espera_reloj(-1, 0);
    espera_capa_juego();
    EXPECT_FALSE(hd_imagen_final(&id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) && id);
    EXPECT_EQ(espera_capa_composiciones(), antes);
}

TEST_F(Capa, MenuDeMusica) {
    // Select with the menu closed opens it; neither Select nor what is held with it
    // reaches the game until released.
    testing::internal::CaptureStderr();
    EXPECT_EQ(espera_menu_musica(BOTON_SELECT | BOTON_CRUZ, true), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("menú de música: abierto (0 canciones del mod)"), std::string::npos) << log;
    int32_t filas = 0, cursor = -1;
    ASSERT_TRUE(espera_menu_musica_abierto(&filas, &cursor));
    EXPECT_EQ(filas, 1);  // no replaced song: "Automatic" alone
    EXPECT_EQ(espera_menu_musica(BOTON_CRUZ, true), 0);                 // held on: not a choice
    EXPECT_EQ(espera_menu_musica(BOTON_ABAJO, true), 0);                // open: nothing goes through
    EXPECT_EQ(espera_menu_musica(BOTON_ABAJO | BOTON_SELECT, true), 0);  // Select closes it
    EXPECT_FALSE(espera_menu_musica_abierto(nullptr, nullptr));
    EXPECT_EQ(espera_menu_musica(BOTON_ABAJO | BOTON_SELECT | BOTON_CIRCULO, true), BOTON_CIRCULO);
    EXPECT_EQ(espera_menu_musica(BOTON_CIRCULO, true), BOTON_CIRCULO);
    EXPECT_EQ(espera_menu_musica(BOTON_ABAJO, true), BOTON_ABAJO);  // released, then pressed anew
    // Not allowed (or no OpenGL): Select never opens it and never reaches the game.
    EXPECT_EQ(espera_menu_musica(BOTON_SELECT | BOTON_ARRIBA, false), BOTON_ARRIBA);
    EXPECT_FALSE(espera_menu_musica_abierto(nullptr, nullptr));
    espera_menu_musica(0, true);
    pantallas_con_opengl = sin_gl;
    EXPECT_EQ(espera_menu_musica(BOTON_SELECT, true), 0);
    EXPECT_FALSE(espera_menu_musica_abierto(nullptr, nullptr));
    // An open menu that stops being allowed closes, and its buttons stay held back.
    pantallas_con_opengl = con_gl;
    espera_menu_musica(0, true);
    espera_menu_musica(BOTON_SELECT, true);
    ASSERT_TRUE(espera_menu_musica_abierto(nullptr, nullptr));
    EXPECT_EQ(espera_menu_musica(BOTON_CRUZ, false), 0);
    EXPECT_FALSE(espera_menu_musica_abierto(nullptr, nullptr));
    EXPECT_EQ(espera_menu_musica(BOTON_CRUZ, true), 0);
    EXPECT_EQ(espera_menu_musica(0, true), 0);
    EXPECT_EQ(espera_menu_musica(BOTON_CRUZ, true), BOTON_CRUZ);
}

}  // namespace
