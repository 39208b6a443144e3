// The mods core: the mod-file path, the four orders, the frame counter and the MODS
// section, and MODS=0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "dispositivos/sio.h"
#include "mods/mods.h"
#include "nucleo/estado.h"
#include "nucleo/registro.h"
#include "pruebas/comun/apoyo.h"


namespace {

std::string carpeta_caso(const std::string &nombre) {
    std::string d = prueba_carpeta() + "/" + nombre;
    std::filesystem::create_directories(d);
    return d;
}

void tocar(const std::string &ruta) { std::ofstream(ruta) << "{}"; }

TEST(RutaMod, Casos) {
    std::string d = carpeta_caso("juegos.viejos");
    tocar(d + "/partida.tessarn-mod.json");
    std::string esperada = d + "/partida.tessarn-mod.json";
    struct Caso {
        std::string disco, esperada;
    };
    std::string sin_sep = ".partida";  // relative, the dot first: not cut
    std::vector<Caso> casos = {
        {d + "/partida.chd", esperada},
        {d + "/partida", esperada},                // the folder's dot is not cut
        {d + "/partida.bin.cue", ""},              // partida.bin.tessarn-mod.json does not exist
        {d + "/otra.chd", ""},                     // the file must open to be kept
    };
    char salida[MODS_RUTA_MAXIMA];
    for (const Caso &c : casos) {
        int r = mods_ruta_mod(c.disco.c_str(), salida, sizeof salida);
        EXPECT_EQ(r, c.esperada.empty() ? -1 : 0) << c.disco;
        EXPECT_EQ(std::string(salida), c.esperada) << c.disco;
    }

    // Backslash separators, and a point in the first position with no separator.
    std::string previo = std::filesystem::current_path().string();
    std::filesystem::current_path(d);
    tocar("j.v\\p.tessarn-mod.json");
    tocar(".partida.tessarn-mod.json");
    EXPECT_EQ(mods_ruta_mod("j.v\\p.iso", salida, sizeof salida), 0);
    EXPECT_STREQ(salida, "j.v\\p.tessarn-mod.json");
    EXPECT_EQ(mods_ruta_mod(sin_sep.c_str(), salida, sizeof salida), 0);
    EXPECT_STREQ(salida, ".partida.tessarn-mod.json");
    std::filesystem::current_path(previo);
}

TEST(RutaMod, LaQueNoCabeSeRechazaSinCortar) {
    // A disc path that fits while the mod path would not: cut, it would name
    // "<...>.tessarn-mod" or another file; it is refused with one line.
    std::string largo(1090, 'a');
    char salida[MODS_RUTA_MAXIMA];
    testing::internal::CaptureStderr();
    EXPECT_EQ(mods_ruta_mod(("/" + largo + ".chd").c_str(), salida, sizeof salida), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(salida, "");
    EXPECT_NE(err.find("no cabe"), std::string::npos) << err;
    // Exactly at the limit it is kept.
    std::string d = carpeta_caso("limite");
    size_t resto = MODS_RUTA_MAXIMA - 1 - strlen(".tessarn-mod.json") - d.size() - 1;
    std::string base = d + "/" + std::string(resto, 'b');
    if (resto < 250) {  // file names longer than 255 bytes cannot exist
        tocar(base + ".tessarn-mod.json");
        EXPECT_EQ(mods_ruta_mod((base + ".iso").c_str(), salida, sizeof salida), 0);
        EXPECT_EQ(strlen(salida), MODS_RUTA_MAXIMA - 1);
    }
}

// ---- Recorders in the order tables ----

std::vector<std::string> registro;
std::vector<std::pair<std::string, std::string>> argumentos;
int respuesta_packs;

template <size_t N>
int grabar_inicio(const char *a) {
    registro.push_back(mods_orden_inicio[N].nombre);
    argumentos.push_back({mods_orden_inicio[N].nombre, a ? a : "(nulo)"});
    // The slots are filled only after the last feature.
    if (estado_extension || sio_filtro_mando) registro.push_back("¡ranuras llenas antes de tiempo!");
    return mods_orden_inicio[N].argumento == INICIO_PACKS ? respuesta_packs : 0;
}
template <size_t N>
void grabar_cuadro() {
    registro.push_back(std::string(mods_orden_cuadro[N].nombre) + "@" + std::to_string(mods_cuadro_contador));
}
template <size_t N>
void grabar_cierre() {
    registro.push_back(mods_orden_cierre[N].nombre);
}
template <size_t N>
void grabar_reinicio() {
    registro.push_back(mods_orden_reinicio[N].nombre);
}

struct Ordenes : testing::Test {
    PasoInicioMods inicio[MODS_PASOS_INICIO];
    PasoMods cuadro[MODS_PASOS_CUADRO], cierre[MODS_PASOS_CIERRE], reinicio[MODS_PASOS_REINICIO];

    template <size_t... I>
    static void inicio_grabado(std::index_sequence<I...>) {
        ((mods_orden_inicio[I].funcion = grabar_inicio<I>), ...);
    }
    template <size_t... I>
    static void cuadro_grabado(std::index_sequence<I...>) {
        ((mods_orden_cuadro[I].funcion = grabar_cuadro<I>), ...);
    }
    template <size_t... I>
    static void cierre_grabado(std::index_sequence<I...>) {
        ((mods_orden_cierre[I].funcion = grabar_cierre<I>), ...);
    }
    template <size_t... I>
    static void reinicio_grabado(std::index_sequence<I...>) {
        ((mods_orden_reinicio[I].funcion = grabar_reinicio<I>), ...);
    }

    void SetUp() override {
        memcpy(inicio, mods_orden_inicio, sizeof inicio);
        memcpy(cuadro, mods_orden_cuadro, sizeof cuadro);
        memcpy(cierre, mods_orden_cierre, sizeof cierre);
        memcpy(reinicio, mods_orden_reinicio, sizeof reinicio);
        inicio_grabado(std::make_index_sequence<MODS_PASOS_INICIO>());
        cuadro_grabado(std::make_index_sequence<MODS_PASOS_CUADRO>());
        cierre_grabado(std::make_index_sequence<MODS_PASOS_CIERRE>());
        reinicio_grabado(std::make_index_sequence<MODS_PASOS_REINICIO>());
        registro.clear();
        argumentos.clear();
        respuesta_packs = 0;
        estado_extension = nullptr;
        sio_filtro_mando = nullptr;
        mods_cuadro_contador = 0;
        registro_nivel = 2;
        unsetenv("TESSARN_MODS");
        unsetenv("TESSARN_DATA");
        unsetenv("TESSARN_ENTRADA_GUION");
    }
    void TearDown() override {
        memcpy(mods_orden_inicio, inicio, sizeof inicio);
        memcpy(mods_orden_cuadro, cuadro, sizeof cuadro);
        memcpy(mods_orden_cierre, cierre, sizeof cierre);
        memcpy(mods_orden_reinicio, reinicio, sizeof reinicio);
        estado_extension = nullptr;
        sio_filtro_mando = nullptr;
        unsetenv("TESSARN_MODS");
        unsetenv("TESSARN_DATA");
        unsetenv("TESSARN_ENTRADA_GUION");
    }
    std::string iniciar(const char *disco) {
        testing::internal::CaptureStderr();
        mods_iniciar(nullptr, disco);
        return testing::internal::GetCapturedStderr();
    }
};

const std::vector<std::string> INICIO_ESPERADO = {
    "cartas_iniciar", "packs_cargar",
    "evento_iniciar", "efectos_iniciar", "dioses_iniciar", "equipos_iniciar", "fusion_iniciar", "vigia_iniciar",
    "rival_configurar", "estrellas_iniciar", "campana_iniciar", "portada_iniciar", "arranque_iniciar",
    "hechas_iniciar", "anime_iniciar", "reverso_iniciar", "musica_iniciar", "autoguardado_iniciar",
    "reglas_iniciar", "moneda_iniciar", "armar_iniciar", "speedrun_iniciar", "modelos_iniciar", "campo_iniciar",
    "retratos_iniciar", "dialogo_iniciar", "escenas_iniciar", "prueba_duelo_iniciar", "banco_iniciar",
    "menuhd_iniciar", "oraculo_iniciar", "logo_iniciar", "cartahd_iniciar", "entorno_iniciar", "streamer_iniciar",
    "entrada_cargar", "vivo_iniciar",
};

const std::vector<std::string> TICKS_ESPERADOS = {
    "arranque_cuadro", "logo_cuadro", "armar_mazo_cuadro", "speedrun_cuadro", "rival_cuadro", "estrellas_cuadro",
    "campana_cuadro", "premios_cuadro", "comunidad_cuadro", "modelos_cuadro", "retratos_cuadro", "dialogo_cuadro",
    "escenas_cuadro", "portada_cuadro", "menuhd_cuadro", "oraculo_cuadro", "entorno_cuadro",
    "prueba_duelo_cuadro", "banco_cuadro", "moneda_cuadro", "autoguardado_cuadro", "musica_cuadro",
    "streamer_cuadro", "vivo_cuadro",
};

std::string argumento_de(const std::string &nombre) {
    for (auto &a : argumentos)
        if (a.first == nombre) return a.second;
    return "(no llamada)";
}

TEST_F(Ordenes, InicioEnSuOrdenConSusArgumentos) {
    setenv("TESSARN_ENTRADA_GUION", "10 X 5", 1);
    respuesta_packs = 0;
    std::string err = iniciar("/discos/partida.chd");
    EXPECT_EQ(registro, INICIO_ESPERADO);
    EXPECT_EQ(argumento_de("modelos_iniciar"), "/discos/partida.chd");
    EXPECT_EQ(argumento_de("entrada_cargar"), "10 X 5");
    EXPECT_EQ(argumento_de("evento_iniciar"), "(nulo)");
    EXPECT_EQ(err.find("packs HD"), std::string::npos) << err;
    EXPECT_NE(err.find("sin tessarn-mod.json (el juego como el disco)"), std::string::npos) << err;
    EXPECT_EQ(estado_extension, mods_estado_guardar);
    EXPECT_EQ(sio_filtro_mando, mods_filtro_mando);

    registro.clear();
    argumentos.clear();
    unsetenv("TESSARN_ENTRADA_GUION");
    respuesta_packs = 7;
    err = iniciar(nullptr);
    EXPECT_EQ(argumento_de("modelos_iniciar"), "(nulo)");
    EXPECT_EQ(argumento_de("entrada_cargar"), "(nulo)");
    EXPECT_NE(err.find("packs HD: 7 imágenes por origen"), std::string::npos) << err;
}

TEST_F(Ordenes, TessarnDataGanaAunqueNoExista) {
    std::string d = carpeta_caso("data");
    tocar(d + "/p.tessarn-mod.json");
    setenv("TESSARN_DATA", (d + "/no-existe.json").c_str(), 1);
    std::string err = iniciar((d + "/p.iso").c_str());
    EXPECT_NE(err.find("archivo del mod: " + d + "/no-existe.json"), std::string::npos) << err;
    unsetenv("TESSARN_DATA");
    err = iniciar((d + "/p.iso").c_str());
    EXPECT_NE(err.find("archivo del mod: " + d + "/p.tessarn-mod.json"), std::string::npos) << err;
}

TEST_F(Ordenes, CuadroCierreYReinicios) {
    iniciar(nullptr);
    registro.clear();
    EXPECT_EQ(mods_cuadro_contador, 0u);
    mods_cuadro();
    EXPECT_EQ(mods_cuadro_contador, 1u);
    std::vector<std::string> esperado = {"mods_captura_paso@1", "evento_cuadro@1"};
    for (const std::string &t : TICKS_ESPERADOS) esperado.push_back(t + "@1");
    EXPECT_EQ(registro, esperado);

    // Measure (and hash: the same pass with the hash on) and write reset nothing; reading resets in order, last
    // cancelling any injected press.
    mods_cuadro_contador = 0x0102030405060708ull;
    registro.clear();
    uint8_t buf[2048] = {};
    FlujoEstado medir{0, nullptr, 0, ~0ull, 0, 0}, escribir{0, buf, 0, sizeof buf, 0, 0};
    mods_estado_guardar(&medir);
    mods_estado_guardar(&escribir);
    EXPECT_TRUE(registro.empty());
    // "MODS", u32 2, u64 counter; the event layer's "MSDS" (268 + 8 bytes); the music's
    // "ISUM" (8 + 200); the card effects' block ("FPET", u32 1, 416 bytes); the equips'
    // ("EQPS", u32 1, 112 bytes).
    EXPECT_EQ(escribir.posicion, 16u + 8 + 268 + 8 + 8 + 200 + 8 + 416 + 8 + 112);
    EXPECT_EQ(std::string((const char *)buf + 16, 4), "MSDS");
    EXPECT_EQ(std::string((const char *)buf + 16 + 8 + 268 + 8, 4), "ISUM");
    EXPECT_EQ(std::string((const char *)buf + 16 + 8 + 268 + 8 + 8 + 200, 4), "FPET");
    EXPECT_EQ(std::string((const char *)buf + 16 + 8 + 268 + 8 + 8 + 200 + 8 + 416, 4), "EQPS");
    EXPECT_EQ(std::string((const char *)buf, 4), "MODS");
    const uint8_t resto[12] = {2, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(memcmp(buf + 4, resto, sizeof resto), 0);
    mods_cuadro_contador = 0;
    FlujoEstado leer{1, buf, 0, sizeof buf, 0, 0};
    mods_estado_guardar(&leer);
    EXPECT_EQ(mods_cuadro_contador, 0x0102030405060708ull);
    EXPECT_EQ(registro, (std::vector<std::string>{"arranque_reiniciar", "hechas_reiniciar", "premios_reiniciar",
                                                  "autoguardado_reiniciar", "modelos_reiniciar", "oraculo_reiniciar",
                                                  "red_olvidar_carta", "entrada_inyectar"}));
    // A section of a newer version is refused, and nothing is reset.
    registro.clear();
    buf[4] = 3;
    FlujoEstado nueva{1, buf, 0, sizeof buf, 0, 0};
    testing::internal::CaptureStderr();
    mods_estado_guardar(&nueva);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(nueva.error, 0u);
    EXPECT_TRUE(registro.empty());

    registro.clear();
    mods_terminar();
    EXPECT_EQ(registro, (std::vector<std::string>{"vivo_cerrar", "premios_terminar", "modelos_cerrar",
                                                  "musica_wav_cerrar", "vaciar estado_extension",
                                                  "vaciar sio_filtro_mando", "packs_liberar", "modjson_liberar"}));
}

TEST_F(Ordenes, ElCierreVaciaLasRanuras) {
    memcpy(mods_orden_cierre, cierre, sizeof cierre);
    iniciar(nullptr);
    ASSERT_EQ(sio_filtro_mando, mods_filtro_mando);
    mods_terminar();
    EXPECT_EQ(estado_extension, nullptr);
    EXPECT_EQ(sio_filtro_mando, nullptr);
}

TEST_F(Ordenes, ApagadaNoDejaMasQueSuLinea) {
    setenv("TESSARN_MODS", "0", 1);
    std::string err = iniciar("/discos/partida.chd");
    EXPECT_EQ(err, "[info] mods   capa de mods apagada (MODS=0)\n");
    EXPECT_TRUE(registro.empty());
    EXPECT_EQ(mods_activa(), 0u);
    EXPECT_EQ(estado_extension, nullptr);
    EXPECT_EQ(sio_filtro_mando, nullptr);
    mods_cuadro();
    mods_cuadro();
    EXPECT_EQ(mods_cuadro_contador, 0u);
    mods_terminar();
    EXPECT_TRUE(registro.empty());
}

}  // namespace
