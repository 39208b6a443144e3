// The preferences file: round trip, generations, settings that win, safe rewrite.
#include "pruebas/plataforma/apoyo_plataforma.h"

#include <filesystem>
#include <fstream>
#include <sstream>

static std::string ruta_prefs() { return prueba_carpeta() + "/preferencias-motor.txt"; }

// Reads in binary so that the comparison covers exact bytes. A file that is missing gives an empty
// string.
static std::string leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before a load
// follows.
static void escribir(const std::string &texto) { std::ofstream(ruta_prefs(), std::ios::binary) << texto; }

struct Preferencias : ::testing::Test {
    void SetUp() override {
        // The state is one global shared by the tests, so it is zeroed here. This also forgets the
        // file's path, which a load has to set again.
        memset(&plataforma, 0, sizeof plataforma);
        std::filesystem::remove(ruta_prefs());
    }
};

TEST_F(Preferencias, IdaYVuelta) {
    preferencias_cargar();
    // Loading decides the path even when there is no file yet, and saving relies on it.
    EXPECT_EQ(plataforma.ruta_preferencias, ruta_prefs());
    plataforma.silencio = 1;
    plataforma.turbo_factor = 4;
    plataforma.rendimiento = 1;
    plataforma.subir = 1;
    plataforma.bajadas = 2;
    // A negative x is a legitimate place and has to survive the trip.
    plataforma.lugar = LugarVentana{-40, 30, 1024, 768, 1, 1};
    preferencias_guardar();
    // The whole text is compared, so the order of keys counts too. The window's validity flag is
    // not written; it is set again when a complete line is read.
    EXPECT_EQ(leer(ruta_prefs()),
              "SILENCIO=1\nTURBO=4\nRENDIMIENTO=1\nSIN_MODELOS=0\nSUBIR=1\nCALIDAD_BAJADAS=2\nGENERACION=6\n"
              "VENTANA=-40,30,1024,768,1\n");
    EXPECT_FALSE(std::filesystem::exists(ruta_prefs() + ".tmp"));
    // Wipes the state so that the values below can come from nothing but the file.
    memset(&plataforma, 0, sizeof plataforma);
    preferencias_cargar();
    EXPECT_EQ(plataforma.silencio, 1);
    EXPECT_EQ(plataforma.turbo_factor, 4);
    EXPECT_EQ(plataforma.rendimiento, 1);
    EXPECT_EQ(plataforma.subir, 1);
    EXPECT_EQ(plataforma.bajadas, 2);
    EXPECT_EQ(plataforma.lugar.valido, 1);
    EXPECT_EQ(plataforma.lugar.x, -40);
    EXPECT_EQ(plataforma.lugar.alto, 768);
    EXPECT_EQ(plataforma.lugar.maximizada, 1);
    EXPECT_EQ(plataforma.calidad_fija, -1);
}

TEST_F(Preferencias, OtraGeneracionConservaSoloLoBasico) {
    // Without a GENERACION line the file counts as another generation: sound, turbo and window
    // place are kept, and the remaining values here fall back to 0.
    escribir("SILENCIO=1\nTURBO=4\nRENDIMIENTO=1\nSUBIR=1\nCALIDAD_BAJADAS=3\nVENTANA=10,20,800,600,0\n");
    preferencias_cargar();
    EXPECT_EQ(plataforma.silencio, 1);
    EXPECT_EQ(plataforma.turbo_factor, 4);
    EXPECT_EQ(plataforma.rendimiento, 0);
    EXPECT_EQ(plataforma.subir, 0);
    EXPECT_EQ(plataforma.bajadas, 0);
    EXPECT_EQ(plataforma.lugar.valido, 1);
}

TEST_F(Preferencias, ValoresDanadosOFueraDeRango) {
    // A turbo of 3 falls back to 2, while quality steps are clamped at both ends, 9 to 3 and -2 to
    // 0. A 200 x 150 window and a line with three numbers are both refused.
    struct Caso {
        const char *texto;
        int turbo, bajadas, lugar_valido;
    } casos[] = {
        {"TURBO=3\nGENERACION=6\nCALIDAD_BAJADAS=9\nVENTANA=0,0,200,150,0\n", 2, 3, 0},
        {"TURBO=4\nGENERACION=6\nCALIDAD_BAJADAS=-2\nVENTANA=1,2,800\n", 4, 0, 0},
        {"basura sin nada\n", 2, 0, 0},
    };
    for (const Caso &c : casos) {
        memset(&plataforma, 0, sizeof plataforma);
        escribir(c.texto);
        preferencias_cargar();
        EXPECT_EQ(plataforma.turbo_factor, c.turbo) << c.texto;
        EXPECT_EQ(plataforma.bajadas, c.bajadas) << c.texto;
        EXPECT_EQ(plataforma.lugar.valido, c.lugar_valido) << c.texto;
    }
}

TEST_F(Preferencias, AjustesQueGanan) {
    escribir("SILENCIO=0\nTURBO=2\nRENDIMIENTO=1\nGENERACION=6\nCALIDAD_BAJADAS=1\n");
    {
        Ajustes a;
        // The file says 1, so reading 0 shows that the setting wins.
        a.poner("TESSARN_RENDIMIENTO", "0");
        preferencias_cargar();
        EXPECT_EQ(plataforma.rendimiento, 0);
        EXPECT_EQ(plataforma.calidad_fija, -1);
    }
    {
        Ajustes a;
        a.poner("TESSARN_RENDIMIENTO", "1");
        preferencias_cargar();
        EXPECT_EQ(plataforma.rendimiento, 1);
        EXPECT_EQ(plataforma.calidad_fija, 2);  // automatic becomes "baja"
    }
    struct Calidad {
        const char *valor;
        int fija;
    } calidades[] = {{"ALTA", 0}, {"media", 1}, {"Baja", 2}, {"minima", 3}, {"MÍNIMA", 3}, {"auto", -1}, {"x", -1}};
    for (const Calidad &c : calidades) {
        Ajustes a;
        a.poner("TESSARN_CALIDAD", c.valor);
        preferencias_cargar();
        EXPECT_EQ(plataforma.calidad_fija, c.fija) << c.valor;
        EXPECT_EQ(plataforma.bajadas, 1) << c.valor;  // still read and kept
    }
    // Settings that only give defaults lose to the file.
    Ajustes a;
    a.poner("TESSARN_SILENCIO", "1");
    a.poner("TESSARN_TURBO_VELOCIDAD", "4");
    a.poner("TESSARN_SIN_MODELOS", "1");
    preferencias_cargar();
    EXPECT_EQ(plataforma.silencio, 0);
    EXPECT_EQ(plataforma.turbo_factor, 2);
    // This one takes effect because the file has no SIN_MODELOS line to override it.
    EXPECT_EQ(plataforma.sin_modelos, 1);
}

TEST_F(Preferencias, SinArchivoLosAjustesDanLosValores) {
    Ajustes a;
    a.poner("TESSARN_SILENCIO", "1");
    a.poner("TESSARN_TURBO_VELOCIDAD", "4");
    preferencias_cargar();
    EXPECT_EQ(plataforma.silencio, 1);
    EXPECT_EQ(plataforma.turbo_factor, 4);
    EXPECT_EQ(plataforma.lugar.valido, 0);
}

TEST_F(Preferencias, GuardarFallidoNoBorraElArchivo) {
    registro_prueba_abrir();
    // The zeroed state holds no path, so a save before the first load must leave the disk alone.
    preferencias_guardar();  // no path decided yet: nothing
    EXPECT_FALSE(std::filesystem::exists(ruta_prefs()));

    std::string carpeta = prueba_carpeta() + "/solo-lectura";
    std::filesystem::create_directories(carpeta);
    std::string ruta = carpeta + "/prefs.txt";
    std::ofstream(ruta) << "SILENCIO=1\nTURBO=4\n";
    Ajustes a;
    a.poner("TESSARN_PREFERENCIAS", ruta);
    preferencias_cargar();
    EXPECT_EQ(plataforma.ruta_preferencias, ruta);
    // Takes write permission from the folder and not from the file, so a new file cannot be
    // created beside the old one.
    std::filesystem::permissions(carpeta, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    plataforma.silencio = 0;
    preferencias_guardar();
    // Permissions come back before the checks, so that the folder can be written again whatever
    // their result.
    std::filesystem::permissions(carpeta, std::filesystem::perms::owner_all);
    // Root is not held back by permission bits, so the save would succeed and these checks would
    // not apply.
    if (getuid() != 0) {
        EXPECT_TRUE(registro_tiene("plataforma: no pude guardar " + ruta));
        EXPECT_EQ(leer(ruta), "SILENCIO=1\nTURBO=4\n");
    }
}
