// 3D card models: card numbers, settings, the models pack and the disc's slots against
// Python's zlib and the file's bytes, the source order, the cache and its loader jobs,
// robust bounds, imported JSON models, drawing one model and the field's models over
// the synthetic duel.
#include "campo/modelos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "gpu/gpu_nucleo.h"
#include "mods/eventos.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/motor.h"
#include "pruebas/campo/campo_apoyo.h"
#include "pruebas/campo/hmd_escritor.h"
#include "pruebas/comun/juego.h"

using namespace hmdp;

namespace {

std::string leer_archivo(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void escribir_archivo(const std::string &ruta, const std::vector<uint8_t> &d) {
    std::ofstream(ruta, std::ios::binary).write((const char *)d.data(), (std::streamsize)d.size());
}

// A writer-made slot: a box of 8 corners on one coordinate, 12 triangles (24 in
// variant 1, so the two are told apart by their vertex count), colours only; with
// `gira` an idle track turning the coordinate about y over 20 frames.
std::vector<uint8_t> ranura(int variante, bool gira = false, bool indice_malo = false) {
    Escritor e;
    e.bloques = 3;
    e.coords.push_back(Coord());
    Malla m;
    for (int i = 0; i < 8; i++)
        m.v.insert(m.v.end(), {(int16_t)(i & 1 ? 15 : -15), (int16_t)(i & 2 ? 0 : -60), (int16_t)(i & 4 ? 10 : -10)});
    e.mallas.push_back(m);
    static const uint32_t caras[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    Tipo t{0x08, 0, {}};
    for (int r = 0; r <= variante; r++)
        for (const auto &c : caras)
            for (int k = 0; k < 2; k++) {
                Poli p;
                p.idx[0] = c[0], p.idx[1] = c[1 + k], p.idx[2] = c[2 + k];
                p.rgb = 0x204060u + (uint32_t)(c[0] * 8);
                t.polis.push_back(p);
            }
    if (indice_malo) {
        Poli p;
        p.idx[0] = 0, p.idx[1] = 1, p.idx[2] = 99;
        t.polis.push_back(p);
    }
    e.tipo(1, t);
    if (gira) {
        Animacion a;
        a.valores = {0, 0, 0, 0, 0, 0, 4096, 4096, 4096, 0, 0, 0, 0, 0, 1024, 0, 4096, 4096, 4096, 0};
        a.flujo = {clave(0, 0, 0), clave(0, 20, 5), control(0, 0)};
        a.registros = {{1, 0}};
        e.animar(a);
    }
    return e.ranura();
}

// The disc: DATA/MODEL.MRG of slot 0 (variant 0), an absent slot (first 8192 bytes zero,
// data after them), a slot that does not decode, slot 3 (variant 0), and slot 4 one
// byte short.
struct Disco {
    std::string carpeta, iso, pak;
    Disco() {
        carpeta = prueba_carpeta() + "/modelos_disco";
        std::filesystem::create_directories(carpeta + "/arbol/DATA");
        std::vector<uint8_t> mrg, a = ranura(0), b = ranura(1), ausente(MODELOS_RANURA, 0), roto(MODELOS_RANURA, 0x5A);
        for (size_t i = 8192; i < ausente.size(); i++) ausente[i] = (uint8_t)i;
        for (const auto *s : {&a, &ausente, &roto, &a, &a}) mrg.insert(mrg.end(), s->begin(), s->end());
        mrg.pop_back();
        escribir_archivo(carpeta + "/arbol/DATA/MODEL.MRG", mrg);
        escribir_archivo(carpeta + "/a.bin", a);
        escribir_archivo(carpeta + "/b.bin", b);
        escribir_archivo(carpeta + "/c.bin", ranura(0, false, true));
        iso = carpeta + "/modelos.iso";
        EXPECT_EQ(std::system(("genisoimage -quiet -l -o '" + iso + "' '" + carpeta + "/arbol'").c_str()), 0);
        std::string py = "/usr/bin/python3 '" + prueba_fuente("pruebas/campo/modelos_fixtures.py") + "' ";
        EXPECT_EQ(std::system((py + "paquetes '" + carpeta + "' '" + carpeta + "/a.bin' '" + carpeta + "/b.bin' '" + carpeta + "/c.bin'").c_str()), 0);
        EXPECT_EQ(std::system((py + "json '" + carpeta + "'").c_str()), 0);
        EXPECT_EQ(std::system((py + "base64 '" + carpeta + "' 4141").c_str()), 0);
        pak = carpeta + "/bueno.pak";
    }
};
const Disco &disco() {
    static Disco d;
    return d;
}

struct Modelos : CampoPrueba {
    static constexpr const char *CLAVES[] = {"TESSARN_MODELOS_PAK", "TESSARN_MODELS_PACK", "TESSARN_MODELOS_IMPORTADOS",
                                             "TESSARN_MODELOS_CASILLAS", "TESSARN_MODELOS_COMBATE_ESCALA",
                                             "TESSARN_SIN_MODELOS", "TESSARN_MODELOS_VELOCIDAD", "TESSARN_MODELOS_TRAZA"};
    void SetUp() override {
        CampoPrueba::SetUp();
        for (const char *c : CLAVES) unsetenv(c);
        preferencias_cargar();
        disco();
        cdrom_iniciar();
    }
    void TearDown() override {
        modelos_cerrar();
        modelos_retener_trabajos = 0;
        DibujoHd d;
        while (hd_sacar_dibujo(&d)) {}
        hd_triangulos_vaciar();
        for (const char *c : CLAVES) unsetenv(c);
        CampoPrueba::TearDown();
    }
    void con_disco() { ASSERT_EQ(cdrom_abrir_disco(disco().iso.c_str()), 0); }
    std::string empezar(const char *ruta_disco = nullptr) {
        int antes = registro_nivel;
        registro_nivel = 2;
        testing::internal::CaptureStderr();
        modelos_iniciar(ruta_disco);
        registro_nivel = antes;
        return testing::internal::GetCapturedStderr();
    }
    template <class F> std::string capturar(F f) {
        int antes = registro_nivel;
        registro_nivel = 2;
        testing::internal::CaptureStderr();
        f();
        registro_nivel = antes;
        return testing::internal::GetCapturedStderr();
    }
};

size_t cuenta(const std::string &texto, const std::string &que) {
    size_t n = 0;
    for (size_t p = texto.find(que); p != std::string::npos; p = texto.find(que, p + 1)) n++;
    return n;
}

TEST(ModelosNumeros, CartaAModelo) {
    const int32_t casos[][2] = {{1, 0},    {300, 299}, {351, 300}, {650, 599}, {701, 600}, {720, 619}, {722, 620},
                                {0, -1},   {301, -1},  {350, -1},  {651, -1},  {700, -1},  {721, -1},  {723, -1}};
    for (const auto &c : casos) EXPECT_EQ(modelos_numero_de_carta((uint32_t)c[0]), c[1]) << c[0];
}

TEST_F(Modelos, AjustesComoTabla) {
    mod(R"({"reglas": {"modelos3dCampo": {"activos": true, "modo": "Lista", "altoHd": 50, "minimoHd": 70,
            "arenaHd": 120, "atkMinimo": 900, "nativosCartas": [4, 5],
            "cartas": [{"carta": 7, "giro": 30}, {"carta": 8, "importado": "dragon"}, {"carta": 9, "escala": 100}]}}})");
    poner("TESSARN_MODELOS_COMBATE_ESCALA", "20");
    std::string r = empezar();
    const AjustesModelos &a = modelos_ajustes;
    EXPECT_EQ(a.activos, 1u);
    EXPECT_EQ(a.todos, 1u);  // only "lista" means lista
    EXPECT_EQ(a.alto, 50);
    EXPECT_EQ(a.minimo, 50);
    EXPECT_EQ(a.arena, 90);
    EXPECT_FLOAT_EQ(a.combate_escala, 1.5f);
    EXPECT_EQ(a.atk_minimo, 900);
    EXPECT_EQ(a.cantidad_nativos, 2);
    ASSERT_EQ(a.cantidad_cartas, 1);  // giro 0 and escala 100 add no row
    EXPECT_EQ(a.cartas[0].giro, 30);
    EXPECT_STREQ(modelos_importado_de_carta(8), "dragon");
    EXPECT_EQ(modelos_importado_de_carta(7), nullptr);
    EXPECT_NE(r.find("modelos 3D en el campo: activos, todos, 1 importados, paquete (no hay: sólo el disco del mod)"),
              std::string::npos)
        << r;

    // Rows kept to their tables, names cut to 299 bytes.
    std::string cartas, nombre(400, 'n');
    for (int i = 1; i <= 300; i++) cartas += std::string(i > 1 ? "," : "") + "{\"carta\": " + std::to_string(i) + ", \"giro\": 1, \"importado\": \"" + nombre + "\"}";
    std::string nativos;
    for (int i = 0; i < 900; i++) nativos += std::string(i ? "," : "") + std::to_string(i);
    mod("{\"reglas\": {\"modelos3dCampo\": {\"modo\": \"lista\", \"cartas\": [" + cartas + "], \"nativosCartas\": [" + nativos + "]}}}");
    empezar();
    EXPECT_EQ(a.todos, 0u);
    EXPECT_EQ(a.cantidad_cartas, 256);
    EXPECT_EQ(a.cantidad_importados, 64);
    EXPECT_EQ(a.cantidad_nativos, 800);
    EXPECT_EQ(strlen(modelos_importado_de_carta(1)), 299u);

    // Off: nothing registered, so the game's ordering-table routine arms nothing.
    const char *apagados[][2] = {{"TESSARN_MODELOS", "0"}, {"TESSARN_SIN_MODELOS", "1"}, {"TESSARN_CALIDAD", "minima"}};
    for (const auto &apagado : apagados) {
        gancho_registrar("video.dibujar_ot", nullptr, nullptr);
        poner(apagado[0], apagado[1]);
        preferencias_cargar();
        EXPECT_EQ(empezar(), "") << apagado[0];
        EXPECT_EQ(modelos_ajustes.iniciado, 0u);
        unsetenv(apagado[0]);
        preferencias_cargar();
    }
}

TEST_F(Modelos, PaqueteContraZlibDePython) {
    const Disco &d = disco();
    ArchivoLector l{};
    uint32_t n = 0;
    for (const char *malo : {"magia.pak", "version.pak", "tamano.pak"})
        EXPECT_EQ(modelos_abrir_paquete(&l, (d.carpeta + "/" + malo).c_str(), &n), 0) << malo;
    ASSERT_EQ(modelos_abrir_paquete(&l, d.pak.c_str(), &n), 1);
    EXPECT_EQ(n, 6u);
    std::vector<uint8_t> s(MODELOS_RANURA);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(modelos_leer_paquete(&l, n, (uint32_t)i, s.data()), 1) << i;
        EXPECT_EQ(std::string(s.begin(), s.end()), leer_archivo(d.carpeta + "/esperado" + std::to_string(i) + ".bin")) << i;
    }
    for (uint32_t i : {3u, 4u, 6u, 1000u}) EXPECT_EQ(modelos_leer_paquete(&l, n, i, s.data()), 0) << i;
    archivo_lector_cerrar(&l);
    // Offsets and lengths past the file, one of 4 GiB: refused before any buffer is
    // sized from them; entries claimed past the index.
    for (const char *p : {"fuera.pak", "cantidad.pak"}) {
        ASSERT_EQ(modelos_abrir_paquete(&l, (d.carpeta + "/" + p).c_str(), &n), 1) << p;
        for (uint32_t i = 1; i < 4; i++) EXPECT_EQ(modelos_leer_paquete(&l, n, i, s.data()), 0) << p << i;
        archivo_lector_cerrar(&l);
    }
    // The tool.
    std::string sal = d.carpeta + "/registro.bin";
    ResultadoProceso r = prueba_ejecutar(TESSARN_MODELOS, {"paquete", d.pak, "1", "--salida", sal});
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.salida, "registro 1: 565248 bytes\n");
    EXPECT_EQ(leer_archivo(sal), leer_archivo(d.carpeta + "/esperado1.bin"));
    r = prueba_ejecutar(TESSARN_MODELOS, {"paquete", d.pak, "3"});
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.salida, "paquete: el registro 3 no tiene modelo\n");
    r = prueba_ejecutar(TESSARN_MODELOS, {"paquete", d.carpeta + "/version.pak", "0"});
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.salida, "paquete: " + d.carpeta + "/version.pak no es un paquete de modelos\n");
}

TEST_F(Modelos, RanurasDelDisco) {
    const Disco &d = disco();
    con_disco();
    empezar(d.iso.c_str());
    std::string mrg = leer_archivo(d.carpeta + "/arbol/DATA/MODEL.MRG");
    EXPECT_EQ(modelos_ajustes.mrg_tamano, mrg.size());
    for (int n : {0, 2, 3}) {
        uint8_t *s = modelos_leer_disco(n, 0);
        ASSERT_NE(s, nullptr) << n;
        EXPECT_EQ(std::string((char *)s, MODELOS_RANURA), mrg.substr((size_t)n * MODELOS_RANURA, MODELOS_RANURA)) << n;
        free(s);
    }
    // Absent: only its first four sectors are read. Short and past the file: nothing.
    uint64_t antes = modelos_sectores_leidos;
    EXPECT_EQ(modelos_leer_disco(1, 0), nullptr);
    EXPECT_EQ(modelos_sectores_leidos - antes, 4u);
    antes = modelos_sectores_leidos;
    EXPECT_EQ(modelos_leer_disco(4, 0), nullptr);
    EXPECT_EQ(modelos_leer_disco(620, 0), nullptr);
    EXPECT_EQ(modelos_leer_disco(0, 2), nullptr);
    EXPECT_EQ(modelos_sectores_leidos, antes);
    // Model 620 on a file of exactly 620 slots is absent: the file must hold slot 620
    // whole. Its slot 619 is read (past this small disc's end: nothing there).
    const uint32_t tamano = modelos_ajustes.mrg_tamano;
    modelos_ajustes.mrg_tamano = 620 * MODELOS_RANURA;
    EXPECT_EQ(modelos_leer_disco(620, 0), nullptr);
    EXPECT_EQ(modelos_sectores_leidos, antes);
    EXPECT_EQ(modelos_leer_disco(619, 0), nullptr);
    EXPECT_GT(modelos_sectores_leidos - antes, 0u);
    modelos_ajustes.mrg_tamano = tamano;
    antes = modelos_sectores_leidos;
    // The loader reads only the sectors the decoder looks at (146 of 276), the rest of
    // its buffer zero, and decodes the same model from them.
    uint8_t *p = modelos_leer_para_decodificar(3, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(modelos_sectores_leidos - antes, 146u);
    EXPECT_EQ(std::string((char *)p, HMD_MIN_RANURA), mrg.substr(3 * (size_t)MODELOS_RANURA, HMD_MIN_RANURA));
    EXPECT_EQ(std::string((char *)p + HMD_MIN_RANURA, MODELOS_RANURA - HMD_MIN_RANURA),
              std::string(MODELOS_RANURA - HMD_MIN_RANURA, '\0'));
    free(p);
    EXPECT_EQ(modelos_leer_para_decodificar(1, 0), nullptr);
    for (int asincrono : {0, 1}) {
        antes = modelos_sectores_leidos;
        ModeloCampo *m = nullptr;
        capturar([&] {
            m = modelos_obtener(4, nullptr, asincrono);  // model 3
            modelos_terminar_cargas(1);
            if (!m) m = modelos_obtener(4, nullptr, 0);
        });
        ASSERT_NE(m, nullptr) << asincrono;
        EXPECT_EQ(m->vertices, 36) << asincrono;
        EXPECT_EQ(modelos_sectores_leidos - antes, 146u) << asincrono;
        modelos_liberar(m);
    }

    std::string sal = d.carpeta + "/slot.bin";
    ResultadoProceso r = prueba_ejecutar(TESSARN_MODELOS, {"slot", d.iso, "3", "--salida", sal});
    EXPECT_EQ(r.estado, 0) << r.errores;
    EXPECT_EQ(leer_archivo(sal), mrg.substr(3 * (size_t)MODELOS_RANURA, MODELOS_RANURA));
    r = prueba_ejecutar(TESSARN_MODELOS, {"slot", d.iso, "1"});
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.salida, "slot 1: no hay\n");
}

// Disc first; the pack when the disc slot is absent or does not decode; the
// missing-model line at most five times per start.
TEST_F(Modelos, OrdenDeFuentesYFaltantes) {
    const Disco &d = disco();
    con_disco();
    poner("TESSARN_MODELOS_PAK", d.pak);
    std::string r = empezar(d.iso.c_str());
    EXPECT_NE(r.find("paquete " + d.pak), std::string::npos) << r;
    const int casos[][2] = {{1, 36}, {2, 72}, {3, 72}, {4, 36}};  // card, vertices
    for (const auto &c : casos) {
        ModeloCampo *m = nullptr;
        std::string l = capturar([&] { m = modelos_obtener((uint32_t)c[0], nullptr, 0); });
        ASSERT_NE(m, nullptr) << c[0] << l;
        EXPECT_EQ(m->vertices, c[1]) << c[0];
        EXPECT_EQ(m->del_juego, 1u);
        EXPECT_NE(m->textura, 0u);
        EXPECT_NE(l.find("modelos 3D: carta " + std::to_string(c[0]) + " → modelo del juego (" + std::to_string(c[1] / 3) +
                         " triángulos, 0 coordenadas con animación de espera)"),
                  std::string::npos)
            << l;
    }
    std::string l = capturar([&] {
        for (uint32_t carta : {5, 7, 8, 9, 10, 11, 12}) EXPECT_EQ(modelos_obtener(carta, nullptr, 0), nullptr);
    });
    EXPECT_NE(l.find("modelos 3D: la carta 5 (modelo 4) no tiene modelo disponible"), std::string::npos) << l;
    EXPECT_EQ(cuenta(l, "no tiene modelo disponible"), 5u) << l;
    // A pack candidate that is not a pack loses to the next one.
    poner("TESSARN_MODELOS_PAK", d.carpeta + "/magia.pak");
    poner("TESSARN_MODELS_PACK", d.pak);
    r = empezar(d.iso.c_str());
    EXPECT_STREQ(modelos_ajustes.paquete, d.pak.c_str());
}

// The pack candidates in order: MODELOS_PAK, TESSARN_MODELS_PACK, the user folder's
// mods/modelos-3d/modelos-3d.pak, modelos-3d.pak beside the disc image; the first that
// is a models pack wins.
TEST_F(Modelos, CandidatosDelPaquete) {
    namespace fs = std::filesystem;
    const Disco &d = disco();
    const std::string raiz = prueba_carpeta() + "/candidatos", usuario = raiz + "/usuario",
                      del_usuario = usuario + "/mods/modelos-3d/modelos-3d.pak", junto = raiz + "/disco/modelos-3d.pak",
                      clave = raiz + "/clave.pak", prefijada = raiz + "/prefijada.pak", malo = d.carpeta + "/magia.pak";
    fs::remove_all(raiz);
    fs::create_directories(usuario + "/mods/modelos-3d");
    fs::create_directories(raiz + "/disco");
    for (const std::string &p : {del_usuario, junto, clave, prefijada}) fs::copy_file(d.pak, p);
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", usuario.c_str());
    const std::string disco_junto = raiz + "/disco/juego.iso";
    struct Caso {
        const char *pak, *pack;
        bool con_usuario;
        std::string esperado;
    } casos[] = {
        {"", "", false, junto},
        {"", "", true, del_usuario},
        {"", prefijada.c_str(), true, prefijada},
        {clave.c_str(), prefijada.c_str(), true, clave},
        {malo.c_str(), "", false, junto},
    };
    for (const Caso &c : casos) {
        if (*c.pak) poner("TESSARN_MODELOS_PAK", c.pak);
        else unsetenv("TESSARN_MODELOS_PAK");
        if (*c.pack) poner("TESSARN_MODELS_PACK", c.pack);
        else unsetenv("TESSARN_MODELS_PACK");
        mods_carpeta_usuario[0] = 0;
        if (c.con_usuario) snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", usuario.c_str());
        std::string l = empezar(disco_junto.c_str());
        EXPECT_STREQ(modelos_ajustes.paquete, c.esperado.c_str()) << c.pak << " " << c.pack;
        EXPECT_EQ(modelos_ajustes.paquete_cantidad, 6u);
        EXPECT_NE(l.find("paquete " + c.esperado + "\n"), std::string::npos) << l;
    }
    mods_carpeta_usuario[0] = 0;
}

TEST_F(Modelos, CacheYCargasEnHilos) {
    const Disco &d = disco();
    con_disco();
    poner("TESSARN_MODELOS_PAK", d.pak);
    empezar(d.iso.c_str());
    // A failed load is not retried: the second request answers at once.
    capturar([] { EXPECT_EQ(modelos_obtener(7, nullptr, 0), nullptr); });
    uint64_t antes = modelos_sectores_leidos;
    EXPECT_EQ(modelos_obtener(7, nullptr, 0), nullptr);
    EXPECT_EQ(modelos_sectores_leidos, antes);
    // Asynchronous: null until finished at the next frame, on a worker held by the seam.
    modelos_retener_trabajos = 1;
    medidor_tiempo_modelos = 0;
    EXPECT_EQ(modelos_obtener(1, nullptr, 1), nullptr);
    EXPECT_EQ(modelos_obtener(1, nullptr, 1), nullptr);  // pending
    std::string l = capturar([] { modelos_cuadro(); });
    EXPECT_EQ(l.find("en otro hilo"), std::string::npos);
    modelos_retener_trabajos = 0;
    l = capturar([] { modelos_terminar_cargas(1); });
    EXPECT_NE(l.find("modelos 3D: carta 1 → modelo del juego (12 triángulos, en otro hilo)"), std::string::npos) << l;
    ModeloCampo *m = modelos_obtener(1, nullptr, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->textura, 0u);
    EXPECT_GT(medidor_tiempo_modelos, 0u);
    // The decoder's line of a worker's decode is written by the main thread when it
    // finishes the job, whole.
    modelos_retener_trabajos = 1;
    EXPECT_EQ(modelos_obtener(6, nullptr, 1), nullptr);
    ModeloCampo *pendiente = nullptr;
    for (int i = 0; i < MODELOS_CACHE; i++)
        if (modelos_entrada(i)->trabajo) pendiente = modelos_entrada(i);
    ASSERT_NE(pendiente, nullptr);
    l = capturar([&] {
        modelos_retener_trabajos = 0;
        while (!pendiente->hilo->terminado.load()) std::this_thread::yield();
    });
    EXPECT_EQ(l.find("HMD con"), std::string::npos) << l;
    l = capturar([] { modelos_terminar_cargas(1); });
    EXPECT_NE(l.find("modelos 3D: HMD con 1 índices fuera, 0 vértices de piel sin definir, 0 tipos raros (no se dibujan)"),
              std::string::npos)
        << l;
    // The same card with a name is another entry (the import fails: tried, not ready).
    capturar([] { modelos_obtener(1, "nadie", 0); });  // the import fails: the game's model
    int con_uno = 0;
    for (int i = 0; i < MODELOS_CACHE; i++) con_uno += modelos_entrada(i)->carta == 1 && modelos_entrada(i)->intentado;
    EXPECT_EQ(con_uno, 2);

    // All 48 loading: a new card gets null and starts nothing.
    empezar(d.iso.c_str());
    modelos_retener_trabajos = 1;
    for (uint32_t c = 1; c <= 48; c++) EXPECT_EQ(modelos_obtener(c, nullptr, 1), nullptr);
    antes = modelos_sectores_leidos;
    EXPECT_EQ(modelos_obtener(49, nullptr, 1), nullptr);
    EXPECT_EQ(modelos_sectores_leidos, antes);
    for (int i = 0; i < MODELOS_CACHE; i++) EXPECT_NE(modelos_entrada(i)->trabajo, nullptr);
    // Close waits for the held jobs (released from another thread) and frees them all.
    std::thread soltar([] { modelos_retener_trabajos = 0; });
    capturar([] { modelos_cerrar(); });
    soltar.join();
    for (int i = 0; i < MODELOS_CACHE; i++) EXPECT_EQ(modelos_entrada(i)->intentado, 0u);

    // LRU: with 48 ready entries the least recently used one goes.
    empezar(d.iso.c_str());
    capturar([] {
        for (uint32_t c = 1; c <= 48; c++) modelos_obtener(c, "", 0);
        modelos_obtener(1, nullptr, 0);  // refreshes card 1: card 2 is now the oldest
        modelos_obtener(60, nullptr, 0);
    });
    bool hay1 = false, hay2 = false;
    for (int i = 0; i < MODELOS_CACHE; i++) hay1 |= modelos_entrada(i)->carta == 1, hay2 |= modelos_entrada(i)->carta == 2;
    EXPECT_TRUE(hay1);
    EXPECT_FALSE(hay2);
}

// Bounds against a plain sort of the same samples.
TEST_F(Modelos, CajaRobusta) {
    const Disco &d = disco();
    poner("TESSARN_MODELOS_IMPORTADOS", d.carpeta);
    empezar();
    ModeloCampo *m = nullptr;
    capturar([&] { m = modelos_obtener(9, "atipicos", 0); });
    ASSERT_NE(m, nullptr);
    std::istringstream f(leer_archivo(d.carpeta + "/atipicos.txt"));
    std::vector<float> v[3];
    float x;
    for (int i = 0; f >> x; i++) v[i % 3].push_back(x);
    size_t usados = v[0].size() - v[0].size() % 3;  // vertices the triangles use
    for (auto &e : v) e.resize(usados), std::sort(e.begin(), e.end());
    auto en = [&](int eje, double p) { return v[eje][(size_t)std::lround((double)(usados - 1) * p)]; };
    // y and z negated on import
    std::vector<float> y(v[1]), z(v[2]);
    for (float &a : y) a = -a;
    for (float &a : z) a = -a;
    std::sort(y.begin(), y.end()), std::sort(z.begin(), z.end());
    auto en_y = [&](double p) { return y[(size_t)std::lround((double)(usados - 1) * p)]; };
    auto en_z = [&](double p) { return z[(size_t)std::lround((double)(usados - 1) * p)]; };
    EXPECT_EQ(m->caja[0], en(0, 0.05));
    EXPECT_EQ(m->caja[3], en(0, 0.95));
    EXPECT_EQ(m->caja[1], en_y(0.01));
    EXPECT_EQ(m->caja[4], en_y(0.995));
    EXPECT_EQ(m->caja[2], en_z(0.05));
    EXPECT_EQ(m->caja[5], en_z(0.95));
    EXPECT_LT(m->caja[3], 11);  // the outliers at 1e4 are left out
}

// Game models: the bounds of 16 idle poses over the track's length; key poses: every
// k-th one past 16; against a plain sort written here.
TEST_F(Modelos, CajaDePoses) {
    auto percentiles = [](std::vector<float> v[3], float c[6]) {
        for (int e = 0; e < 3; e++) std::sort(v[e].begin(), v[e].end());
        size_t n = v[0].size();
        auto en = [&](int e, double p) { return v[e][(size_t)std::lround((double)(n - 1) * p)]; };
        const float r[6] = {en(0, 0.05), en(1, 0.01), en(2, 0.05), en(0, 0.95), en(1, 0.995), en(2, 0.95)};
        memcpy(c, r, sizeof r);
    };
    std::vector<uint8_t> s = ranura(0, true);
    ModeloCampo m{};
    ASSERT_EQ(modelos_cargar_ranura(s.data(), &m), 0);
    ModeloHmd h;
    ASSERT_EQ(hmd_decodificar(s.data(), s.size(), &h, nullptr), 0);
    ASSERT_EQ(h.duracion_espera, 20u);
    std::vector<float> v[3], pose(h.vertices * 3);
    for (int i = 0; i < 16; i++) {
        hmd_posar(&h, (float)i * 20 / 16, pose.data(), nullptr);
        for (uint32_t k = 0; k < h.vertices; k++)
            for (int e = 0; e < 3; e++) v[e].push_back(pose[3 * k + e]);
    }
    float c[6];
    percentiles(v, c);
    for (int i = 0; i < 6; i++) EXPECT_EQ(m.caja[i], c[i]) << i;
    hmd_liberar(&h);
    modelos_liberar(&m);

    // 40 key poses of one triangle, pose p at x = p: every 40 / 16 = 2nd pose is sampled.
    ModeloCampo k{};
    k.vertices = 3;
    k.posiciones = (float *)calloc(9, sizeof(float));
    k.poses_cantidad = 40;
    k.poses = (float **)calloc(40, sizeof(float *));
    for (int p = 0; p < 40; p++) {
        k.poses[p] = (float *)calloc(9, sizeof(float));
        for (int j = 0; j < 3; j++) k.poses[p][3 * j] = (float)p, k.poses[p][3 * j + 1] = (float)-j;
    }
    modelos_calcular_caja(&k);
    for (auto &e : v) e.clear();
    for (int p = 0; p < 40; p += 2)
        for (int j = 0; j < 3; j++) v[0].push_back((float)p), v[1].push_back((float)-j), v[2].push_back(0);
    percentiles(v, c);
    for (int i = 0; i < 6; i++) EXPECT_EQ(k.caja[i], c[i]) << i;
    modelos_liberar(&k);
}

TEST(ModelosBase64, ComoPython) {
    const Disco &d = disco();
    for (int i = 0; i < 7; i++) {
        std::string esperado = leer_archivo(d.carpeta + "/b64_" + std::to_string(i) + ".bin");
        for (const char *sufijo : {".txt", "_lineas.txt"}) {
            std::string t = leer_archivo(d.carpeta + "/b64_" + std::to_string(i) + sufijo);
            size_t n = 0;
            uint8_t *o = modelos_base64(t.c_str(), &n);
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(std::string((char *)o, n), esperado) << i << sufijo;
            free(o);
        }
    }
}

TEST_F(Modelos, Importados) {
    const Disco &d = disco();
    poner("TESSARN_MODELOS_IMPORTADOS", d.carpeta);
    empezar();
    ModeloCampo m{};
    // Search: a bare name gets ".json" in the folders; a name with "/" is tried as given.
    ASSERT_EQ(modelos_importado("paleta", &m), 0);
    EXPECT_EQ(m.vertices, 3);  // 13 bytes of idx: one triangle
    // corner 2 names vertex 7 of 2: taken as 0; y and z negated
    const float pos[9] = {0, 0, 0, 1, -2, -3, 0, 0, 0};
    for (int i = 0; i < 9; i++) EXPECT_EQ(m.posiciones[i], pos[i]) << i;
    // uv at texel centres; vertex 1 has no uv data
    const float uv[6] = {1.5f / 3, 0.5f, 0.5f / 3, 0.5f, 1.5f / 3, 0.5f};
    for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(m.uv[i], uv[i]) << i;
    int32_t w, h;
    const uint8_t *px = lienzo_pixeles(m.textura, &w, &h);
    ASSERT_NE(px, nullptr);
    const uint8_t esperado[12] = {8, 8, 8, 255, 255, 255, 255, 255, 0, 0, 0, 255};
    EXPECT_EQ(memcmp(px, esperado, 12), 0);
    modelos_liberar(&m);
    ASSERT_EQ(modelos_importado((d.carpeta + "/paleta_cero.json").c_str(), &m), 0);
    px = lienzo_pixeles(m.textura, &w, &h);
    EXPECT_EQ(px[3], 0);    // index 0, colour 0
    EXPECT_EQ(px[7], 255);  // index past the palette
    modelos_liberar(&m);

    ASSERT_EQ(modelos_importado("poses_cortas", &m), 0);
    EXPECT_EQ(m.poses_cantidad, 2);  // the short entry ends the list
    EXPECT_EQ(m.duracion, 3);
    modelos_liberar(&m);

    // Failures, each with its notice.
    struct Caso {
        const char *nombre, *aviso;
    } casos[] = {
        {"nadie", "modelos 3D: no se encontró el modelo importado nadie.json (MODELOS_IMPORTADOS="},
        {"roto", "modelos 3D: roto.json: "},
        {"sin_tex", "modelos 3D: sin_tex.json: faltan datos"},
        {"nan", "modelos 3D: nan.json: número no finito"},
        {"enorme", "modelos 3D: enorme.json: número no finito o mayor que 1e6"},
        {"ancho", "modelos 3D: ancho.json: tex.w o tex.h fuera"},
        {"triangulos", "modelos 3D: triangulos.json: más de 131072 triángulos"},
        {"muchas_poses", "modelos 3D: muchas_poses.json: más de 256 poses"},
        {"grande", "modelos 3D: grande.json: archivo de más de 32 MiB"},
    };
    {
        std::ofstream(d.carpeta + "/grande.json") << "{}";
        std::filesystem::resize_file(d.carpeta + "/grande.json", (32u << 20) + 1);  // sparse
    }
    for (const Caso &c : casos) {
        modelos_ajustes.faltantes = 0;
        ModeloCampo e{};
        EXPECT_EQ(modelos_importado(c.nombre, &e), -1) << c.nombre;
        modelos_liberar(&e);
        const char (*anillo)[AVISO_MODS_LARGO];
        uint32_t n = 0;
        mods_avisos(&anillo, &n);
        ASSERT_GT(n, 0u);
        std::string ultimo = anillo[(n - 1) % AVISOS_MODS_CANTIDAD];
        EXPECT_EQ(ultimo.rfind(c.aviso, 0), 0u) << ultimo;
    }
    // The JSON reader's line-numbered error.
    ResultadoProceso r = prueba_ejecutar(TESSARN_MODELOS, {"importado", d.carpeta + "/roto.json"});
    EXPECT_EQ(r.estado, 1);
    EXPECT_NE(r.salida.find("roto.json.json: "), std::string::npos) << r.salida;
    EXPECT_NE(r.salida.find("3"), std::string::npos) << r.salida;
    r = prueba_ejecutar(TESSARN_MODELOS, {"importado", d.carpeta + "/tablero.json"});
    EXPECT_EQ(r.estado, 0) << r.salida << r.errores;
    EXPECT_EQ(r.salida, "triangulos 2 poses 0 textura 8x8\ncaja -40.000 -60.000 -0.000 40.000 -0.000 -0.000\n");
}

// Where an imported model is looked for: MODELOS_IMPORTADOS, then the first pack's
// "modelos" folder, then the user folder's; a bare name only in the folders with
// ".json" added; a name ending in ".json" first as given (the working folder), then in
// the folders with a second ".json"; a name with "/" as given. The cube (36 vertices)
// and the checkerboard (6) tell the files apart.
TEST_F(Modelos, BusquedaDeImportados) {
    namespace fs = std::filesystem;
    const Disco &d = disco();
    const std::string raiz = prueba_carpeta() + "/busqueda", propia = raiz + "/propia", usuario = raiz + "/usuario",
                      del_pack = usuario + "/mods/uno/modelos", del_usuario = usuario + "/mods/modelos-3d/importados",
                      trabajo = raiz + "/trabajo";
    fs::remove_all(raiz);
    for (const std::string &c : {propia, del_pack, del_usuario, trabajo}) fs::create_directories(c);
    std::ofstream(usuario + "/mods/uno/mod.json") << "{\"textures\": \"texturas\"}";
    const std::string cubo = d.carpeta + "/cubo.json", tablero = d.carpeta + "/tablero.json";
    auto copiar = [](const std::string &de, const std::string &a) { fs::copy_file(de, a, fs::copy_options::overwrite_existing); };
    copiar(tablero, propia + "/a.json");
    copiar(cubo, del_pack + "/a.json");
    copiar(cubo, del_pack + "/b.json");
    copiar(tablero, del_usuario + "/b.json");
    copiar(tablero, del_usuario + "/c.json");
    copiar(cubo, trabajo + "/d");  // a bare name is never tried as it stands
    copiar(cubo, trabajo + "/e.json");
    copiar(tablero, propia + "/e.json.json");
    copiar(tablero, propia + "/f.json.json");

    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", usuario.c_str());
    ASSERT_EQ(packs_cargar(), 0);
    ASSERT_TRUE(packs_hay());
    poner("TESSARN_MODELOS_IMPORTADOS", propia);
    empezar();
    EXPECT_EQ(std::string(modelos_ajustes.carpetas[1]), fs::path(packs_carpeta()).string() + "/modelos");
    fs::path antes = fs::current_path();
    fs::current_path(trabajo);
    const std::pair<std::string, int> casos[] = {
        {"a", 6}, {"b", 36}, {"c", 6}, {"d", -1}, {"e.json", 36}, {"f.json", 6}, {d.carpeta + "/cubo.json", 36}};
    for (const auto &[nombre, vertices] : casos) {
        ModeloCampo m{};
        int r = 0;
        capturar([&] { r = modelos_importado(nombre.c_str(), &m); });
        EXPECT_EQ(r == 0 ? m.vertices : -1, vertices) << nombre;
        modelos_liberar(&m);
    }
    fs::current_path(antes);
    packs_liberar();
    mods_carpeta_usuario[0] = 0;
}

CamaraCampo camara_prueba() {
    CamaraCampo c{};
    c.rot[0] = c.rot[4] = c.rot[8] = 1;
    c.tras[2] = 400;
    c.foco = 300, c.centro_x = 160, c.centro_y = 120;
    return c;
}

TEST_F(Modelos, EscalaPoseYVertices) {
    const Disco &d = disco();
    poner("TESSARN_MODELOS_IMPORTADOS", d.carpeta);
    empezar();
    // Scale: a model 30 high and 60 wide.
    ModeloCampo m{};
    const float caja[6] = {0, 0, 0, 60, 30, 10};
    memcpy(m.caja, caja, sizeof caja);
    float ancho = 0;
    EXPECT_FLOAT_EQ(modelos_escala(&m, &ancho), 70.0f / 30);  // 3 -> 80/60 -> minimo 70/30; limit 160/60
    EXPECT_EQ(ancho, 60);
    encendido();
    campo_simulado.vista_campo = 1;
    duelo.fase(4);
    duelo.escribir(this->m);
    ASSERT_TRUE(campo_visible());
    EXPECT_FLOAT_EQ(modelos_escala(&m, nullptr), 100.0f / 60);
    m.caja[4] = 0;
    EXPECT_EQ(modelos_escala(&m, nullptr), 0);

    // Key poses: pose k at x = 10k; 4 poses over 2 s.
    ModeloCampo *p = nullptr;
    capturar([&] { p = modelos_obtener(3, "poses", 0); });
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->poses_cantidad, 4);
    EXPECT_NEAR(modelos_pose(p, 1.0f)[0], 20, 1e-4);
    EXPECT_NEAR(modelos_pose(p, 1.75f)[0], 15, 1e-4);  // halfway between poses 3 and 0
    EXPECT_EQ(modelos_pose(p, -1), p->posiciones);

    // The vertex stream of the checkerboard against a reference in double precision.
    ModeloCampo *t = nullptr;
    capturar([&] { t = modelos_obtener(4, "tablero", 0); });
    ASSERT_NE(t, nullptr);
    CamaraCampo c = camara_prueba();
    c.rot[0] = 0.8f, c.rot[2] = -0.6f, c.rot[6] = 0.6f, c.rot[8] = 0.8f;
    DibujoHd dib;
    while (hd_sacar_dibujo(&dib)) {}
    const float P[3] = {5, 20, -7};
    for (float giro : {0.0f, 180.0f, 33.0f}) {
        int32_t n = modelos_dibujar_modelo(t, t->posiciones, 1.5f, 2, 0, 60, 14, giro, P, &c, 200, 0, nullptr);
        // the reference
        struct Tri {
            double clave;
            double v[3][4];
            int brillo;
        };
        std::vector<Tri> ref;
        double a = giro * 0.01745329, kc = std::cos(a), ks = std::sin(a);
        for (int k = 0; k < 2; k++) {
            Tri tr{};
            double w[3][3], dsum = 0, sx[3], sy[3];
            bool bien = true;
            for (int j = 0; j < 3; j++) {
                const float *q = t->posiciones + 3 * (3 * k + j);
                double dx = (q[0] - 2) * 1.5, dz = (q[2] - 0) * 1.5;
                w[j][0] = dx * kc - dz * ks + P[0], w[j][1] = (q[1] - 60) * 1.5 + P[1] - 14, w[j][2] = dx * ks + dz * kc + P[2];
                double z = c.rot[6] * w[j][0] + c.rot[7] * w[j][1] + c.rot[8] * w[j][2] + c.tras[2];
                bien &= z >= 16;
                sx[j] = (c.rot[0] * w[j][0] + c.rot[1] * w[j][1] + c.rot[2] * w[j][2] + c.tras[0]) * c.foco / z + c.centro_x;
                sy[j] = (c.rot[3] * w[j][0] + c.rot[4] * w[j][1] + c.rot[5] * w[j][2] + c.tras[1]) * c.foco / z + c.centro_y;
                dsum += z;
                tr.v[j][0] = sx[j], tr.v[j][1] = sy[j], tr.v[j][2] = t->uv[2 * (3 * k + j)], tr.v[j][3] = t->uv[2 * (3 * k + j) + 1];
            }
            double cruz = (sy[2] - sy[0]) * (sx[1] - sx[0]) - (sy[1] - sy[0]) * (sx[2] - sx[0]);
            if (!bien || !(cruz < 0)) continue;
            double e1[3], e2[3];
            for (int i = 0; i < 3; i++) e1[i] = w[1][i] - w[0][i], e2[i] = w[2][i] - w[0][i];
            double nn[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            double l = std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
            double f = std::fabs(0.3 * nn[0] - 0.8 * nn[1] - 0.52 * nn[2]) / l * 0.48 + 0.62;
            tr.brillo = (int)std::min(255.0, f * 128);
            tr.clave = dsum / 3;
            ref.push_back(tr);
        }
        std::stable_sort(ref.begin(), ref.end(), [](const Tri &x, const Tri &y) { return x.clave > y.clave; });
        ASSERT_EQ(n, (int32_t)ref.size()) << giro;
        if (ref.empty()) continue;
        ASSERT_TRUE(hd_sacar_dibujo(&dib)) << giro;
        ASSERT_EQ(dib.es_malla, 1u);
        ASSERT_EQ(dib.vertices, 3 * ref.size());
        EXPECT_EQ(dib.imagen, t->textura);
        for (size_t k = 0; k < ref.size(); k++)
            for (int j = 0; j < 3; j++) {
                const VerticeHd &v = dib.puntero[3 * k + j];
                EXPECT_NEAR(v.x, ref[k].v[j][0], 1e-3) << giro;
                EXPECT_NEAR(v.y, ref[k].v[j][1], 1e-3) << giro;
                EXPECT_EQ(v.u, (float)ref[k].v[j][2]);
                EXPECT_EQ(v.v, (float)ref[k].v[j][3]);
                EXPECT_EQ(v.alfa, 200);
                EXPECT_NEAR(v.brillo, ref[k].brillo, 1) << giro;
            }
        while (hd_sacar_dibujo(&dib)) {}
    }
    // A corner closer than 16 to the camera drops its triangle.
    CamaraCampo cerca = camara_prueba();
    cerca.tras[2] = 0;
    const float O[3] = {0, 0, 20};
    EXPECT_EQ(modelos_dibujar_modelo(t, t->posiciones, 1, 0, 0, 0, 0, 180, O, &cerca, 255, 0, nullptr), 0);
    // The same quad as a game model shows the other side.
    t->del_juego = 1;
    const float Q[3] = {0, 0, 0};
    int32_t juego = modelos_dibujar_modelo(t, t->posiciones, 1, 0, 0, 0, 0, 0, Q, &c, 255, 1, nullptr);
    t->del_juego = 0;
    int32_t propio = modelos_dibujar_modelo(t, t->posiciones, 1, 0, 0, 0, 0, 0, Q, &c, 255, 1, nullptr);
    EXPECT_EQ(juego + propio, 2);
    hd_triangulos_vaciar();
    while (hd_sacar_dibujo(&dib)) {}

    // The shadow's measure: foot band of a flat quad standing upright.
    float s[5];
    modelos_medir_sombra(t, t->posiciones, 1, 0, 0, 0, Q, 7, s);
    double H = 60;
    EXPECT_FLOAT_EQ(s[1], 7);
    EXPECT_NEAR(s[0], 40.0 / 3, 1e-4);  // corners at y 0: x -40, 40, 40
    EXPECT_NEAR(s[3], std::min(0.47 * H, 0.09 * H + 1.8 * 40), 1e-3);  // dev_a of x = +-40 is 40
    EXPECT_NEAR(s[4], 0.12 * H, 1e-3);                                   // rb = 0.08 H below 0.12 H
    modelos_dibujar_sombra(&c, 0, 0, 0, 10, 10, 90, 0);
    ASSERT_TRUE(hd_sacar_dibujo(&dib));
    EXPECT_EQ(dib.vertices, 6u);
    EXPECT_EQ(dib.puntero[0].u, 0);
    EXPECT_EQ(dib.puntero[4].u, 1);
    EXPECT_EQ(dib.puntero[4].v, 1);
    EXPECT_EQ(dib.puntero[0].alfa, 90);
    while (hd_sacar_dibujo(&dib)) {}
}

// A game model's idle pose: velocidad frames a second, halved and damped by half on
// the visible field; a failed or absent track gives the rest positions.
TEST_F(Modelos, PoseDeEsperaDelJuego) {
    iniciar();  // the 3D field off
    std::vector<uint8_t> s = ranura(0, true);
    ModeloCampo m{};
    ASSERT_EQ(modelos_cargar_ranura(s.data(), &m), 0);
    modelos_ajustes.velocidad = 30;
    ModeloHmd h;
    ASSERT_EQ(hmd_decodificar(s.data(), s.size(), &h, nullptr), 0);
    std::vector<float> esperado(h.vertices * 3);
    hmd_posar(&h, 30 * 0.25f, esperado.data(), nullptr);
    const float *p = modelos_pose(&m, 0.25f);
    ASSERT_NE(p, m.posiciones);
    for (size_t i = 0; i < esperado.size(); i++) EXPECT_NEAR(p[i], esperado[i], 1e-4) << i;
    EXPECT_EQ(modelos_pose(&m, 0.25f), p);  // cached at that frame
    encendido();
    ASSERT_TRUE(campo_visible());
    hmd_posar(&h, 30 * 0.25f * 0.5f, esperado.data(), nullptr);
    p = modelos_pose(&m, 0.25f);
    for (size_t i = 0; i < esperado.size(); i++)
        EXPECT_NEAR(p[i], m.posiciones[i] + (esperado[i] - m.posiciones[i]) * 0.5f, 1e-4) << i;
    modelos_ajustes.velocidad = 0;
    EXPECT_EQ(modelos_pose(&m, 0.25f), m.posiciones);
    hmd_liberar(&h);
    modelos_liberar(&m);
}

// ---- The field ----

constexpr uint32_t OT = 0x80130000u, NODO = 0x80130040u;

struct CampoModelos : Modelos {
    void SetUp() override {
        Modelos::SetUp();
        iniciar();  // the 3D field off
        con_disco();
        const Disco &d = disco();
        poner("TESSARN_MODELOS_IMPORTADOS", d.carpeta);
        poner("TESSARN_MODELOS_PAK", d.pak);
        mod(R"({"reglas": {"modelos3dCampo": {"activos": true, "sombraHd": false}}})");
        duelo = DueloSintetico();
        duelo.global(GLOBAL_MODO, 3);
        duelo.fase(4);
        for (int s = 5; s < 10; s++) duelo.vaciar(s), duelo.vaciar(s + 15);
        duelo.escribir(m);
        // The game's camera: identity, 800 ahead; its frame handler and ordering table.
        for (int i = 0; i < 9; i++) bus_escribir16(&m.ctx, 0x800FE148u + 2 * i, i % 4 == 0 ? 4096 : 0);
        m.w32(0x800FE15C, 0), m.w32(0x800FE160, 0), m.w32(0x800FE164, 800);
        bus_escribir16(&m.ctx, 0x800F2856u, 300);
        m.w32(0x800E9DBC, 0x800164FC);
        m.w32(0x800E9D94, OT);
        m.w32(OT + 16, NODO);
        empezar(d.iso.c_str());
    }
    void monstruo(int s, int carta, int16_t x, int16_t y, int16_t z, DueloSintetico::Postura p = DueloSintetico::BOCA_ARRIBA_ATAQUE) {
        duelo.colocar(s, carta, s, p);
        duelo.escribir(m);
        uint32_t o = DueloSintetico::objeto(s);
        bus_escribir16(&m.ctx, o + 0x30, (uint16_t)x), bus_escribir16(&m.ctx, o + 0x32, (uint16_t)y),
            bus_escribir16(&m.ctx, o + 0x34, (uint16_t)z);
    }
    // One frame: the hook, then the list walk reaching the node; the meshes queued.
    std::vector<DibujoHd> cuadro() {
        modelos_cuadro();
        modelos_terminar_cargas(1);
        gancho_despachar_antes(&m.ctx, 0x80085D80u);
        if (gpu_gancho_nodo_dma) gpu_gancho_nodo_dma(NODO);
        std::vector<DibujoHd> v;
        DibujoHd d;
        while (hd_sacar_dibujo(&d)) v.push_back(d);
        return v;
    }
};

TEST_F(CampoModelos, ArmadoYDesarmado) {
    monstruo(5, 1, 0, 0, 0);
    cuadro();  // starts the load
    std::vector<DibujoHd> v = cuadro();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(modelos_carta_casilla(5), 1u);
    // Another frame handler, or the camera looking flat with the field hidden: disarmed.
    m.w32(0x800E9DBC, 0x80016500);
    EXPECT_TRUE(cuadro().empty());
    m.w32(0x800E9DBC, 0x800164FC);
    bus_escribir16(&m.ctx, 0x800FE150u, 63);
    EXPECT_TRUE(cuadro().empty());
    bus_escribir16(&m.ctx, 0x800FE150u, 4096);
    m.w32(OT + 16, 0);
    EXPECT_TRUE(cuadro().empty());
}

TEST_F(CampoModelos, QuienRecibeModelo) {
    mod(R"({"reglas": {"modelos3dCampo": {"activos": true, "sombraHd": false, "atkMinimo": 1500,
            "cartas": [{"carta": 9, "importado": "cubo"}]}}})");
    empezar(disco().iso.c_str());
    monstruo(5, 1, -100, 0, 0);
    monstruo(6, 2, 0, 0, 0, DueloSintetico::BOCA_ABAJO);
    monstruo(7, 4, 100, 0, 0);
    duelo.casillas[7].atk = 1400, duelo.casillas[7].bono = 200;
    duelo.casillas[5].atk = 1400;
    duelo.escribir(m);
    cuadro();
    cuadro();
    EXPECT_EQ(modelos_carta_casilla(5), 0u);  // 1400 below 1500
    EXPECT_EQ(modelos_carta_casilla(6), 0u);  // face down
    EXPECT_EQ(modelos_carta_casilla(7), 4u);  // 1400 + 200
    // "lista": only cards with an importados row.
    mod(R"({"reglas": {"modelos3dCampo": {"activos": true, "modo": "lista", "cartas": [{"carta": 4, "importado": "cubo"}]}}})");
    empezar(disco().iso.c_str());
    cuadro();
    EXPECT_EQ(modelos_carta_casilla(5), 0u);
    EXPECT_EQ(modelos_carta_casilla(7), 4u);
}

TEST_F(CampoModelos, CasillasFijadasYFundido) {
    mod(R"({"reglas": {"modelos3dCampo": {"activos": false, "sombraHd": false}}})");
    poner("TESSARN_MODELOS_CASILLAS", "3:1,8:2,22:4:cubo,30:1");
    empezar(disco().iso.c_str());
    std::vector<DibujoHd> v = cuadro();
    EXPECT_EQ(v.size(), 2u);  // zones 8 and 22 drawn while activos is 0; 3 and 30 ignored
    EXPECT_EQ(modelos_carta_casilla(3), 0u);
    EXPECT_EQ(modelos_carta_casilla(8), 0x40000002u);
    EXPECT_EQ(modelos_carta_casilla(22), 0x40010004u);
    // The fade: 12 a frame, as the alpha of the vertices.
    auto alfa = [&](const std::vector<DibujoHd> &d) { return d.empty() ? -1 : (int)d[0].puntero[0].alfa; };
    modelos_reiniciar();
    EXPECT_EQ(modelos_carta_casilla(8), 0u);
    EXPECT_EQ(alfa(cuadro()), 12);
    EXPECT_EQ(alfa(cuadro()), 24);
    modelos_recargar_ajustes();
    EXPECT_EQ(alfa(cuadro()), 12);
}

// MODELOS_TRAZA: 2 logs the hook's line and each drawn zone's line on every call, any
// other non-zero value on every 30th; the zone's projected point, 0,0 behind the camera.
TEST_F(CampoModelos, LineasDeTraza) {
    monstruo(5, 1, 0, 0, 0);
    monstruo(6, 1, 0, 0, 0);
    auto en = [&](int s, int16_t x, int16_t y, int16_t z) {
        uint32_t o = DueloSintetico::objeto(s);
        bus_escribir16(&m.ctx, o + 0x30, (uint16_t)x), bus_escribir16(&m.ctx, o + 0x32, (uint16_t)y),
            bus_escribir16(&m.ctx, o + 0x34, (uint16_t)z);
    };
    en(5, 30, -20, 100);  // depth 900: (30 x 300 / 900 + 160, -20 x 300 / 900 + 108)
    en(6, 0, 0, -1000);   // depth -200
    cuadro();                       // the load starts
    poner("TESSARN_MODELOS_TRAZA", "2");
    preferencias_cargar();
    std::string l = capturar([&] { cuadro(); });
    char gancho[96], z5[200], z6[200];
    snprintf(gancho, sizeof gancho, " hueco 800164FC m11 4096 ot2d %08X\n", OT);
    snprintf(z5, sizeof z5, "modelo z5 carta 1 obj %08X (30,-20,100) R 1 0 0/0 1 0/0 0 1 T 0 0 800 H 300 → 170,101.333\n",
             DueloSintetico::objeto(5));
    snprintf(z6, sizeof z6, "modelo z6 carta 1 obj %08X (0,0,-1000) R 1 0 0/0 1 0/0 0 1 T 0 0 800 H 300 → 0,0\n",
             DueloSintetico::objeto(6));
    EXPECT_EQ(cuenta(l, "modelos: pantalla "), 1u) << l;
    EXPECT_EQ(cuenta(l, gancho), 1u) << l;
    EXPECT_EQ(cuenta(l, z5), 1u) << l;
    EXPECT_EQ(cuenta(l, z6), 1u) << l;
    poner("TESSARN_MODELOS_TRAZA", "1");
    preferencias_cargar();
    l = capturar([&] {
        for (int i = 0; i < 60; i++) cuadro();
    });
    EXPECT_EQ(cuenta(l, gancho), 2u) << l;
    EXPECT_EQ(cuenta(l, z5), 2u) << l;
    unsetenv("TESSARN_MODELOS_TRAZA");
    preferencias_cargar();
    EXPECT_EQ(capturar([&] { cuadro(); }).find("modelo"), std::string::npos);
}

// Two zones showing one cached model get their own posed positions.
TEST_F(CampoModelos, CadaEntradaConSuPose) {
    poner("TESSARN_MODELOS_CASILLAS", "5:3:poses,6:3:poses");
    empezar(disco().iso.c_str());
    cuadro();
    int32_t n5 = 0, n6 = 0;
    const float *a = modelos_posiciones_casilla(5, &n5), *b = modelos_posiciones_casilla(6, &n6);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(n5, n6);
}

// On the visible field: two monsters leaving within three frames spiral into the
// centre and light the fusion glow; one leaving alone sinks; records end at 70.
TEST_F(CampoModelos, SalidasEnEspiralYHundidas) {
    encendido();
    ASSERT_TRUE(campo_visible());
    monstruo(5, 1, 0, 0, 0);
    monstruo(6, 4, 0, 0, 0);
    monstruo(7, 1, 0, 0, 0);
    for (int i = 0; i < 8; i++) cuadro();
    ASSERT_GE(modelos_carta_casilla(5), 1u);
    auto quitar = [&](int s) {
        duelo.vaciar(s);
        duelo.escribir(m);
    };
    quitar(5);
    cuadro();
    cuadro();
    quitar(6);
    cuadro();
    int32_t f = 0, espiral = 0;
    ASSERT_EQ(modelos_desaparicion(5, &f, &espiral), 1);
    EXPECT_EQ(espiral, 1);
    EXPECT_EQ(f, 3);
    ASSERT_EQ(modelos_desaparicion(6, &f, &espiral), 1);
    EXPECT_EQ(espiral, 1);
    EXPECT_EQ(f, 1);
    EXPECT_EQ(modelos_carta_casilla(5), 0u);
    // The glow eases toward the brightest spiral of the frame by 0.15.
    float antes = modelos_brillo_fusion();
    cuadro();
    auto brillo = [](int f) { return 1 - 0.6f * std::fabs(2.0f * f / 70 - 1); };
    EXPECT_NEAR(modelos_brillo_fusion(), antes + (std::max(brillo(3), brillo(1)) - antes) * 0.15f, 1e-5);
    for (int i = 0; i < 20; i++) cuadro();
    quitar(7);
    cuadro();
    ASSERT_EQ(modelos_desaparicion(7, &f, &espiral), 1);
    EXPECT_EQ(espiral, 0);
    for (int i = 0; i < 70; i++) cuadro();
    EXPECT_EQ(modelos_desaparicion(5, nullptr, nullptr), 0);
    EXPECT_EQ(modelos_desaparicion(7, nullptr, nullptr), 0);
    // A state load clears what is left.
    quitar(8);
    monstruo(8, 1, 0, 0, 0);
    for (int i = 0; i < 80; i++) cuadro();  // a card summoned now lands and settles first
    quitar(8);
    cuadro();
    ASSERT_EQ(modelos_desaparicion(8, nullptr, nullptr), 1);
    modelos_reiniciar();
    EXPECT_EQ(modelos_desaparicion(8, nullptr, nullptr), 0);
    // A record whose cache entry was freed (or refilled with another card) ends
    // instead of drawing what the entry holds now.
    monstruo(8, 1, 0, 0, 0);
    for (int i = 0; i < 80; i++) cuadro();
    quitar(8);
    cuadro();
    ASSERT_EQ(modelos_desaparicion(8, nullptr, nullptr), 1);
    for (int i = 0; i < MODELOS_CACHE; i++)
        if (modelos_entrada(i)->carta == 1) modelos_liberar(modelos_entrada(i));
    for (const DibujoHd &d : cuadro()) EXPECT_STRNE(campo_nombre_de_imagen(d.imagen), "");  // only the arena
    EXPECT_EQ(modelos_desaparicion(8, nullptr, nullptr), 0);
}

// Every 6th frame in a duel at most one load starts: hands first, none while one is
// pending, none at the end of a battle.
TEST_F(CampoModelos, Precarga) {
    modelos_retener_trabajos = 1;
    auto cargas = [] {
        int n = 0;
        for (int i = 0; i < MODELOS_CACHE; i++) n += modelos_entrada(i)->intentado != 0;
        return n;
    };
    for (int i = 0; i < 5; i++) modelos_cuadro();
    EXPECT_EQ(cargas(), 0);
    modelos_cuadro();
    ASSERT_EQ(cargas(), 1);
    uint32_t primera = 0;
    for (int i = 0; i < MODELOS_CACHE; i++)
        if (modelos_entrada(i)->intentado) primera = modelos_entrada(i)->carta;
    EXPECT_EQ(primera, (uint32_t)duelo.casillas[0].carta);  // the first hand slot
    for (int i = 0; i < 12; i++) modelos_cuadro();
    EXPECT_EQ(cargas(), 1);  // one pending: nothing more
    modelos_retener_trabajos = 0;
    modelos_terminar_cargas(1);
    for (int i = 0; i < 6; i++) modelos_cuadro();
    EXPECT_EQ(cargas(), 2);
    modelos_terminar_cargas(1);
    duelo.fase(9);
    duelo.escribir(m);
    for (int i = 0; i < 12; i++) modelos_cuadro();
    EXPECT_EQ(cargas(), 2);

    // With the field hidden a card in play needs the ATK threshold (its slot's ATK here);
    // in "lista" only a card with an importados row is fetched.
    auto primera_carga = [&] {
        uint32_t c = 0;
        for (int i = 0; i < MODELOS_CACHE; i++)
            if (modelos_entrada(i)->intentado) c = modelos_entrada(i)->carta;
        return c;
    };
    duelo.fase(4);
    mod(R"({"reglas": {"modelos3dCampo": {"activos": true, "atkMinimo": 9000}}})");
    empezar(disco().iso.c_str());
    for (int i = 0; i < 12; i++) modelos_cuadro();
    EXPECT_EQ(cargas(), 0);
    duelo.casillas[16].atk = 9000;
    duelo.escribir(m);
    for (int i = 0; i < 6; i++) modelos_cuadro();
    ASSERT_EQ(cargas(), 1);
    EXPECT_EQ(primera_carga(), (uint32_t)duelo.casillas[16].carta);
    modelos_terminar_cargas(1);
    mod("{\"reglas\": {\"modelos3dCampo\": {\"activos\": true, \"modo\": \"lista\", \"cartas\": [{\"carta\": " +
        std::to_string(duelo.casillas[18].carta) + ", \"importado\": \"cubo\"}]}}}");
    empezar(disco().iso.c_str());
    capturar([] {
        for (int i = 0; i < 6; i++) modelos_cuadro();
    });
    ASSERT_EQ(cargas(), 1);
    EXPECT_EQ(primera_carga(), (uint32_t)duelo.casillas[18].carta);
}

// The flat-coloured cube of modelos_dibujo.py as a game model (vertex k at the imported
// cube's loaded corner k, the same triangles and face colours), drawn by the tool over
// the screen's corner: the script checks it shows the faces the imported cube hides,
// and that into VRAM the game primitive sent after it covers the corner.
TEST(ModelosDibujo, CuboDelJuego) {
    std::string carpeta = prueba_carpeta() + "/cubo_juego";
    std::filesystem::create_directories(carpeta);
    Escritor e;
    e.bloques = 3;
    e.coords.push_back(Coord());
    Malla m;
    for (int k = 0; k < 8; k++)
        m.v.insert(m.v.end(), {(int16_t)(k & 4 ? 10 : -10), (int16_t)(k & 2 ? -10 : 10), (int16_t)(k & 1 ? -10 : 10)});
    e.mallas.push_back(m);
    static const uint32_t caras[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    static const uint32_t colores[6] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00};  // R low
    Tipo t{0x08, 0, {}};
    for (int f = 0; f < 6; f++)
        for (int k = 0; k < 2; k++) {
            Poli p;
            p.idx[0] = caras[f][0], p.idx[1] = caras[f][1 + k], p.idx[2] = caras[f][2 + k];
            p.rgb = colores[f];
            t.polis.push_back(p);
        }
    e.tipo(1, t);
    std::string ranura = carpeta + "/cubo_juego.bin";
    escribir_archivo(ranura, e.ranura());
    ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {prueba_fuente("pruebas/campo/modelos_dibujo.py"), "juego",
                                                              TESSARN_MODELOS, carpeta, ranura});
    EXPECT_EQ(r.estado, 0) << r.salida << r.errores;
}

// End to end on the stand-in's duel-field frame: the model queued by the list-node
// callback lands between the "antes" packets (a red rectangle it covers) and the
// "despues" ones (a green rectangle over its middle that stays whole).
TEST(ModelosJuego, CampoDelJuegoConElModelo) {
    const Disco &d = disco();
    std::string exe;
    ResultadoProceso c = juego_compilar("campo_modelos",
                                        "escribir16 0x800FE148 4096\n"
                                        "escribir16 0x800FE150 4096\n"
                                        "escribir16 0x800FE158 4096\n"
                                        "escribir32 0x800FE164 600\n"
                                        "escribir16 0x800F2856 300\n"
                                        "escribir32 0x800E9DBC 0x800164FC\n"
                                        "escribir32 0x801E3000 0\n"
                                        "escribir32 0x801E3100 3\n"
                                        "escribir32 0x801E3104 0x600000FF\n"
                                        "escribir32 0x801E3108 0x00000064\n"
                                        "escribir32 0x801E310C 0x00780078\n"
                                        "escribir32 0x801E3200 3\n"
                                        "escribir32 0x801E3204 0x6000FF00\n"
                                        "escribir32 0x801E3208 0x0032009A\n"
                                        "escribir32 0x801E320C 0x000A000C\n"
                                        "campo 10\n"
                                        "fin\n",
                                        &exe);
    ASSERT_EQ(c.estado, 0) << c.errores;
    std::string bmp = d.carpeta + "/campo.bmp";
    ResultadoProceso r = juego_correr(juego_motor(), exe, {"--disco", d.iso, "--captura", bmp, "--captura-cuadro", "8"},
                                      {"TESSARN_MODELOS_CASILLAS=7:1"});
    ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    std::string b = leer_archivo(bmp);
    ASSERT_GT(b.size(), 54u);
    auto u32 = [&](size_t o) { return (uint32_t)(uint8_t)b[o] | (uint32_t)(uint8_t)b[o + 1] << 8 | (uint32_t)(uint8_t)b[o + 2] << 16 | (uint32_t)(uint8_t)b[o + 3] << 24; };
    uint32_t datos = u32(10), w = u32(18), bpp = u32(28) & 0xFFFF;
    int32_t h = (int32_t)u32(22);
    ASSERT_TRUE(bpp == 24 || bpp == 32) << bpp;
    size_t paso = ((w * bpp / 8) + 3) / 4 * 4;
    int rojos = 0, verdes = 0, modelo = 0;
    for (int32_t y = 0; y < std::abs(h); y++)
        for (uint32_t x = 0; x < w; x++) {
            size_t o = datos + (size_t)y * paso + x * bpp / 8;
            if (o + 2 >= b.size()) continue;
            int B = (uint8_t)b[o], G = (uint8_t)b[o + 1], R = (uint8_t)b[o + 2];
            if (R > 240 && G < 16 && B < 16) rojos++;
            else if (G > 240 && R < 16 && B < 16) verdes++;
            else if (R + G + B > 48) modelo++;
        }
    double escala = w / 320.0, area_verde = 12 * 10 * escala * escala;
    EXPECT_GT(rojos, 0);
    EXPECT_GT(modelo, (int)(200 * escala * escala)) << "the model is over the antes packets";
    EXPECT_GT(verdes, (int)(0.9 * area_verde)) << "the despues packets are over the model";
}

}  // namespace
