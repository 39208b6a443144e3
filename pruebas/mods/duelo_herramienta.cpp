// tessarn-duelo: every value given comes back, the dump rebuilds the image, and
// every failure is one line with status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "nucleo/cpu.h"
#include "pruebas/comun/apoyo.h"

namespace {

// Runs the tessarn-duelo executable as a separate process and judges it by exit status, standard
// output, standard error and the files it leaves. Each test writes its JSON descriptions or
// scripts into a scratch folder through archivo and passes their paths on the command line.
// escribir turns a description into a RAM image, volcar turns an image back into JSON, and correr
// plays a script over a duel. Because volcar's output is accepted by escribir, the first test can
// compare images instead of trusting the text alone.
std::string herramienta() { return prueba_build("mods/tessarn-duelo"); }

std::string archivo(const std::string &nombre, const std::string &texto) {
    std::string ruta = prueba_carpeta() + "/" + nombre;
    // Binary mode keeps the bytes exact, which the size tests need. The temporary stream closes at
    // the end of this statement, so the file is complete before a child process opens it.
    std::ofstream(ruta, std::ios::binary) << texto;
    return ruta;
}

TEST(DueloHerramienta, EscribirYVolcarDevuelvenCadaValor) {
    // The values sit at limits or are impossible in play, so a silent clamp or default would show.
    // The entry 2149219875 is 0x801A7E23, 3 bytes into the table, so indiceEntrada must be -1. The
    // flags 33792 are 0x8400, whose bit 15 makes the slot occupied. lados goes by position, so the
    // empty object skips side 0.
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
    // Fragments mix stored fields with ones the dump derives: atkEfectivo is 65535 - 32000 - 1 =
    // 33534, and 41 drawn cards make preparado false. casillaAtacante is 0 although slot 7 holds
    // the object, because the slot is taken from the object's own byte.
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
    // ram2 still held the previous image, so this also shows that the old file is replaced whole.
    EXPECT_EQ(bytes, std::string(RAM_TAMANO, '\0'));
}

TEST(DueloHerramienta, ErroresEnUnaLineaYEstadoUno) {
    // One byte short and one byte long: an image must be exactly RAM_TAMANO bytes.
    std::string corta = archivo("corta.bin", std::string(RAM_TAMANO - 1, '\0'));
    std::string larga = archivo("larga.bin", std::string(RAM_TAMANO + 1, '\0'));
    std::string mal = archivo("mal.json", "{\"casillas\": [");
    // Slots end at 29, so 30 is the first rejected. In the same way 65536 is the first LP value
    // too wide for 16 bits.
    std::string fuera = archivo("fuera.json", R"({"casillas": [{"s": 30}]})");
    std::string ancho = archivo("ancho.json", R"({"jugadores": [{"lp": 65536}]})");
    std::string global = archivo("global.json", R"({"globales": {"fase2": 1}})");
    // ATK is stored in tens, so 1234 cannot be represented and is refused rather than rounded.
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
        // Standard output must stay empty on failure, so a caller that redirects it never takes a
        // partial dump for a good one. The last argument in the message tells which case failed.
        EXPECT_EQ(r.estado, 1) << c[0] << " " << c.back();
        EXPECT_EQ(std::count(r.errores.begin(), r.errores.end(), '\n'), 1) << r.errores;
        EXPECT_EQ(r.salida, "");
    }
}

// A lockstep duel through correr: a searcher falls in a battle, its owner's menu opens
// at its turn, Cross on player 2's pad chooses and the card comes down in phase 5.
TEST(DueloHerramienta, CorrerBuscadorEnLockstep) {
    std::string mod = archivo("m.json", R"({"version": 1, "efectos": {"cartas": [
        {"carta": 300, "efectos": [{"plantilla": "search-on-death", "atkMaximo": 1500}]}]}})");
    std::string mazo;
    // Fills entries 45 to 79, those after side 1's five dealt cards, with known contents. Only
    // 301, with ATK 800, fits the limit of 1500, since 100 has 2000. Entry 45 gets card 0 here and
    // is listed again at the end of mazo as 300, the searcher in slot 20.
    for (int e = 45; e < 80; e++) mazo += (e > 45 ? "," : "") + std::string("{\"e\": ") + std::to_string(e) +
                                          ", \"carta\": " + (e == 47 ? "301" : e == 48 ? "100" : "0") + "}";
    std::string duelo = archivo("d.json", R"({"cartas": [{"carta": 300, "atk": 500, "def": 500, "tipo": 3},
        {"carta": 301, "atk": 800, "def": 500, "tipo": 3}, {"carta": 100, "atk": 2000, "def": 500, "tipo": 3}],
        "casillas": [{"s": 6, "objeto": 2148664064, "entrada": 2149219914, "carta": 100, "atk": 2000, "banderas": 33792},
                     {"s": 20, "objeto": 2148665856, "entrada": 2149220142, "carta": 300, "atk": 500, "banderas": 33792}],
        "objetos": [{"s": 6, "casilla": 6, "entrada": 7}, {"s": 20, "casilla": 20, "entrada": 45}],
        "mazo": [)" + mazo + R"(, {"e": 45, "carta": 300}]})");
    // The order matters. The attack is declared while slot 20 is still filled, and only then is
    // the slot cleared by hand to stand for the loss in battle. The turn passes to side 1 before
    // phase 4, when the menu opens. Each button value is followed by 0 to release the pad, and
    // phase 5 comes last because the chosen card is placed there.
    std::string guion = archivo("g.txt", "cuadros 3\natacar 6 20\ncuadros 2\ncasilla 20 banderas=0 objeto=0 carta=0\n"
                                         "cuadros 2\nglobal fase 5\ncuadros 31\nglobal turno 1\nglobal fase 4\n"
                                         "cuadros 2\nmando 1 32\ncuadros 1\nmando 1 0\ncuadros 1\n"
                                         "mando 1 16384\ncuadros 1\nmando 1 0\nglobal fase 5\ncuadros 2\n");
    ResultadoProceso r = prueba_ejecutar(herramienta(), {"correr", "--mod", mod, "--duelo", duelo, "--guion", guion,
                                                         "--en-linea", "lockstep"});
    ASSERT_EQ(r.estado, 0) << r.errores;
    // The progress messages go to standard error even on success, so here it is searched and not
    // expected to be empty.
    EXPECT_NE(r.errores.find("Buscador del jugador 2: se abre su menú (fase 4)"), std::string::npos) << r.errores;
    EXPECT_NE(r.errores.find("Buscador del jugador 2: eligió la carta 301"), std::string::npos) << r.errores;
    EXPECT_NE(r.salida.find(R"({"s":20,"objeto":)"), std::string::npos);
    size_t z = r.salida.find(R"({"s":20,)");
    ASSERT_NE(z, std::string::npos);
    // The search is limited to 200 characters from the start of slot 20's record, because card 301
    // also appears in the deck entries and would match there even if it had never been placed.
    EXPECT_NE(r.salida.substr(z, 200).find(R"("carta":301,)"), std::string::npos) << r.salida.substr(z, 200);
}

}  // namespace
