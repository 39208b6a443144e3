// Configuration file parsing and the four getters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "plataforma/config.h"
#include "pruebas/comun/apoyo.h"

// Writes small settings files and sets environment variables, then reads them back through
// config_texto, config_bool and config_entero. A lookup goes to the table filled by config_cargar
// first, then to the environment, and last to the caller's default. The table and the environment
// belong to the whole process, so a value left behind by one test would be seen by the next.
static std::string escribir(const std::string &nombre, const std::string &texto) {
    std::string ruta = prueba_carpeta() + "/" + nombre;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Binary mode keeps the \r\n endings as written.
    std::ofstream(ruta, std::ios::binary) << texto;
    return ruta;
}

TEST(Config, LineasDelArchivo) {
    std::string ruta = escribir("lineas.txt",
                                "\xEF\xBB\xBF"
                                "export TESSARN_P=1\r\n"
                                "set TESSARN_Q = 2\r\n"
                                "SET TESSARN_R=3\n"
                                "TESSARN_S='x y'\n"
                                "TESSARN_T=\"abierta\n"
                                "  # TESSARN_U=comentario\n"
                                "; TESSARN_U=otro\n"
                                "TESSARN_V=a # b\n"
                                "TESSARN_W=\n"
                                "sin igual\n"
                                " = sin nombre\n"
                                "TESSARN_D=primero\n"
                                "TESSARN_D=segundo\n"
                                "TESSARN_F=\"dentro \"comillas\" \"");  // last line without a line feed
    // P, Q, R, S, T, V, W, F and D twice make 10. The two comment lines, the line without an
    // equals sign and the one without a name add nothing.
    EXPECT_EQ(config_cargar(ruta.c_str()), 10);  // both D lines count
    struct Caso {
        const char *clave, *valor;
    } casos[] = {
        {"P", "1"}, {"Q", "2"}, {"R", "3"}, {"S", "x y"}, {"T", "\"abierta"}, {"V", "a # b"},
        {"W", ""},  {"D", "segundo"}, {"F", "dentro \"comillas\" "}, {"TESSARN_P", "1"},
    };
    for (const Caso &c : casos) {
        const char *v = config_texto(c.clave);
        ASSERT_NE(v, nullptr) << c.clave;
        EXPECT_STREQ(v, c.valor) << c.clave;
    }
    EXPECT_EQ(config_texto("U"), nullptr);
    // The key is looked up with its prefix only.
    EXPECT_EQ(config_tabla_buscar("P"), nullptr);
    // An empty value is set, but the other getters see their defaults.
    EXPECT_STREQ(config_texto_def("W", "def"), "def");
    EXPECT_EQ(config_bool("W", 1), 1);
    EXPECT_EQ(config_entero("W", 7), 7);
}

TEST(Config, ElArchivoGanaAlEntornoYRecargarVacia) {
    std::string ruta = escribir("gana.txt", "TESSARN_I=5\n");
    setenv("TESSARN_I", "7", 1);
    setenv("TESSARN_SOLO_ENTORNO", "9", 1);
    ASSERT_EQ(config_cargar(ruta.c_str()), 1);
    EXPECT_EQ(config_entero("I", 0), 5);
    EXPECT_EQ(config_entero("SOLO_ENTORNO", 0), 9);
    // A new load empties the table first: the environment shows through again.
    std::string vacio = escribir("vacio.txt", "");
    // The count is 0 for an empty file, yet the earlier I=5 is gone, so the next lookup reaches
    // the environment's 7.
    EXPECT_EQ(config_cargar(vacio.c_str()), 0);
    EXPECT_EQ(config_entero("I", 0), 7);
    unsetenv("TESSARN_I");
    unsetenv("TESSARN_SOLO_ENTORNO");
}

TEST(Config, OrdenDeBusquedaDelArchivo) {
    std::string env = escribir("env.txt", "TESSARN_DE=env\n");
    const char *antes = getenv("TESSARN_ENV_FILE");
    // Copied into a string because the pointer from getenv may stop being valid once setenv
    // changes the variable.
    std::string guardado = antes ? antes : "";
    setenv("TESSARN_ENV_FILE", env.c_str(), 1);
    // An unreadable path given as argument falls through to TESSARN_ENV_FILE.
    EXPECT_EQ(config_cargar((prueba_carpeta() + "/no-existe.txt").c_str()), 1);
    EXPECT_STREQ(config_texto("DE"), "env");
    // TESSARN_ENV_FILE is still set here, so -1 shows that this function tries only the path it is
    // given, unlike config_cargar.
    EXPECT_EQ(config_cargar_archivo(nullptr), -1);
    EXPECT_EQ(config_cargar_archivo(""), -1);
    setenv("TESSARN_ENV_FILE", guardado.c_str(), 1);
    config_cargar(nullptr);
}

TEST(Config, PalabrasYNumeros) {
    struct Bool {
        const char *valor;
        int def, esperado;
    } bools[] = {
        {"1", 0, 1},   {"sí", 0, 1},  {"S\xc3\x8d", 0, 1}, {"ON", 0, 1}, {"Yes", 0, 1}, {"true", 0, 1},
        {"0", 1, 0},   {"No", 1, 0},  {"OFF", 1, 0},       {"false", 1, 0},
        {"2", 1, 1},   {"maybe", 0, 0}, {"maybe", 1, 1},
    };
    config_cargar((prueba_carpeta() + "/environment.txt").c_str());
    // Yes and no words match in either case, accented Í included. Anything else, even the number
    // 2, gives back the default: "maybe" yields 0 or 1 as asked.
    for (const Bool &b : bools) {
        setenv("TESSARN_B", b.valor, 1);
        EXPECT_EQ(config_bool("B", b.def), b.esperado) << b.valor;
    }
    struct Entero {
        const char *valor;
        int esperado;
    } enteros[] = {{"0x10", 16}, {"010", 8}, {"-3", -3}, {"12ms", 12}, {"  +4", 4}, {"abc", 99}, {"", 99}};
    // The prefix picks the base, so 010 is 8 and 0x10 is 16. Leading blanks and a sign are
    // accepted, text after the digits is dropped, and a value without digits gives the default 99.
    for (const Entero &e : enteros) {
        setenv("TESSARN_N", e.valor, 1);
        EXPECT_EQ(config_entero("N", 99), e.esperado) << e.valor;
    }
    unsetenv("TESSARN_B");
    unsetenv("TESSARN_N");
    EXPECT_EQ(config_bool("B", 1), 1);
    EXPECT_EQ(config_texto("B"), nullptr);
}

TEST(Config, ClaveLargaSeCorta) {
    // The prefixed name keeps at most 151 characters of the key.
    std::string larga(200, 'K');
    std::string nombre = "TESSARN_" + larga.substr(0, 151);
    // The stored name has 8 + 151 = 159 characters. Looking up all 200 must cut the key at the
    // same place to find it.
    config_tabla_poner(nombre.c_str(), nombre.size(), "v", 1);
    EXPECT_STREQ(config_texto(larga.c_str()), "v");
}
