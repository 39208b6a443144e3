// tessarn-duelo: every value given comes back, the dump rebuilds the image, and
// every failure is one line with status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "nucleo/cpu.h"
#include "pruebas/comun/apoyo.h"

namespace {

std::string herramienta() { return prueba_build("mods/tessarn-duelo"); }

std::string archivo(const std::string &nombre, const std::string &texto) {
    std::string ruta = prueba_carpeta() + "/" + nombre;
    std::ofstream(ruta, std::ios::binary) << texto;
    return ruta;
}

TEST(DueloHerramienta, EscribirYVolcarDevuelvenCadaValor) {
    std::string desc = archivo("d.json", R"({
      "casillas": [{"s": 7, "objeto": 2148663296, "entrada": 2149219875, "carta": 722, "atk": 65535, "def": 3,
                    "bono": -32000, "bono2": -1, "banderas": 33792}],
      "mazo": [{"e": 79, "carta": 9, "indice": 200, "marca": 7, "origen": 39, "cambiada": 1}],
      "jugadores": [{"lp": 123, "robadas": 41, "mano": [255, 1, 2, 3, 4]}],
      "lados": [{}, {"cursorMano": 4}],
      "globales": {"fase": 32773, "bono_defensor": -7, "terreno": 9},
      "partida": {"estrellas": 99, "identidad": [1, 2, 3], "poseidas": [[722, 3]], "historia": [511]},
      "cartas": [{"carta": 722, "atk": 5110, "def": 10, "tipo": 22, "guardian1": 15, "guardian2": 1,
                  "nivel": 12, "atributo": 7}],
      "ataque": {"atacante": 2148663296, "defensor": 0}
    })");
    std::string ram = prueba_carpeta() + "/r.bin", ram2 = prueba_carpeta() + "/r2.bin";
    ResultadoProceso e = prueba_ejecutar(herramienta(), {"escribir", desc, ram});
    ASSERT_EQ(e.estado, 0) << e.errores;
    ResultadoProceso v = prueba_ejecutar(herramienta(), {"volcar", ram});
    ASSERT_EQ(v.estado, 0) << v.errores;
    for (const char *parte :
         {R"({"s":7,"objeto":2148663296,"entrada":2149219875,"carta":722,"atk":65535,"def":3,"bono":-32000,"bono2":-1,)"
          R"("banderas":33792,"lado":0,"ocupada":true,"indiceEntrada":-1,)",
          R"("atkEfectivo":33534,)", R"({"e":79,"carta":9,"indice":200,"marca":7,"origen":39,"cambiada":1})",
          R"({"lp":123,"robadas":41,"mano":[255,1,2,3,4],"preparado":false})", R"("cursorMano":4,)",
          R"("fase":32773,)", R"("bono_defensor":-7,)", R"("terreno":9})", R"("estrellas":99)",
          R"("identidad":[1,2,3,)", R"([722,3]])", R"("historia":[511])",
          R"({"carta":722,"atk":5110,"def":10,"tipo":22,"guardian1":15,"guardian2":1,"nivel":12,"atributo":7})",
          R"("ataque":{"atacante":2148663296,"defensor":0,"casillaAtacante":0,)"})
        EXPECT_NE(v.salida.find(parte), std::string::npos) << parte;

    // The dump rebuilds the same image byte for byte.
    ResultadoProceso e2 = prueba_ejecutar(herramienta(), {"escribir", archivo("v.json", v.salida), ram2});
    ASSERT_EQ(e2.estado, 0) << e2.errores;
    EXPECT_EQ(prueba_ejecutar("/usr/bin/cmp", {ram, ram2}).estado, 0);

    // "vacio" leaves every record zero but what it names.
    ResultadoProceso z = prueba_ejecutar(herramienta(), {"escribir", archivo("z.json", R"({"vacio": true})"), ram2});
    ASSERT_EQ(z.estado, 0) << z.errores;
    std::ifstream f(ram2, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string(RAM_TAMANO, '\0'));
}

TEST(DueloHerramienta, ErroresEnUnaLineaYEstadoUno) {
    std::string corta = archivo("corta.bin", std::string(RAM_TAMANO - 1, '\0'));
    std::string larga = archivo("larga.bin", std::string(RAM_TAMANO + 1, '\0'));
    std::string mal = archivo("mal.json", "{\"casillas\": [");
    std::string fuera = archivo("fuera.json", R"({"casillas": [{"s": 30}]})");
    std::string ancho = archivo("ancho.json", R"({"jugadores": [{"lp": 65536}]})");
    std::string global = archivo("global.json", R"({"globales": {"fase2": 1}})");
    std::string atk = archivo("atk.json", R"({"cartas": [{"carta": 5, "atk": 1234}]})");
    std::string salida = prueba_carpeta() + "/x.bin";
    std::vector<std::vector<std::string>> casos = {
        {"volcar", prueba_carpeta() + "/no_existe.bin"}, {"volcar", corta}, {"volcar", larga},
        {"escribir", prueba_carpeta() + "/no_existe.json", salida}, {"escribir", mal, salida},
        {"escribir", fuera, salida}, {"escribir", ancho, salida}, {"escribir", global, salida}, {"escribir", atk, salida},
        {"escribir", archivo("bien.json", "{}"), prueba_carpeta() + "/no/hay/carpeta.bin"}, {"otra"},
    };
    for (const auto &c : casos) {
        ResultadoProceso r = prueba_ejecutar_v(herramienta(), c, {});
        EXPECT_EQ(r.estado, 1) << c[0] << " " << c.back();
        EXPECT_EQ(std::count(r.errores.begin(), r.errores.end(), '\n'), 1) << r.errores;
        EXPECT_EQ(r.salida, "");
    }
}

}  // namespace
