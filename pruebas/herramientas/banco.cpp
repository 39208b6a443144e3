// The scenario bench in process: its services on the synthetic duel over the game
// stand-in's routines (summon, removal, refresh, with their call log), the driver's
// states frame by frame with the screen and the phase written by the test, and the
// template rows' judgments on outcomes written into RAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "campo/cartas.h"
#include "herramientas/banco.h"
#include "herramientas/mods_herramientas.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/eventos.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "pruebas/mods/oraculo_apoyo.h"
#include "mods/pantalla.h"
#include "mods/premios.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/sdl.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/juego.h"
#include "pruebas/comun/nombres_juego.h"
#include "pruebas/herramientas/banco_cartas.h"

namespace {

struct Llamada {
    uint32_t dir, a0, a1;
    bool operator==(const Llamada &o) const { return dir == o.dir && a0 == o.a0 && a1 == o.a1; }
};

struct Salida {
    std::string motivo;
    int fallo;
};
std::vector<Salida> salidas;

const char *const CLAVES_ENTORNO[] = {"TESSARN_BANCO_EFECTOS", "TESSARN_BANCO_VER", "TESSARN_BANCO_SOLO",
                                      "TESSARN_BANCO_SIN_CAMPO", "TESSARN_BANCO_PASAR_SEQ", "TESSARN_BANCO_RIVAL",
                                      "TESSARN_BANCO_CARTA", "TESSARN_BANCO_TRAMPA", "TESSARN_RED_PRUEBA_ORACULO",
                                      "TESSARN_BANCO_MANO_PASO", "TESSARN_BANCO_CEMENTERIO", "TESSARN_BANCO_MAGIA",
                                      "TESSARN_BANCO_MALDICION_ORBES", "TESSARN_BANCO_MANO", "TESSARN_BANCO_MANO_EQUIPO",
                                      "TESSARN_BANCO_ESCENA", "TESSARN_BANCO_ESCENA_ATAQUE", "TESSARN_BANCO_MANO_CARTAS",
                                      "TESSARN_BANCO_MANO_ORDEN", "TESSARN_BANCO_MANO_MONSTRUO_ID"};

struct Bench : ::testing::Test {
    JuegoPrueba j;
    DueloSintetico d;
    NombresJuego nombres{&j.ctx};
    std::string informe = prueba_carpeta() + "/banco.txt";
    int32_t pre_atk = 0, pre_mano = 0, pre_salto = 0, pre_control = -1;  // snapshot a judgment starts from

    Bench() {
        for (const CartaBanco &c : CARTAS_BANCO) d.carta(c.carta, c.e, 0x14);
    }
    void SetUp() override {
        for (const char *k : CLAVES_ENTORNO) unsetenv(k);
        registro_nivel = 1;
        modjson_liberar();
        mod_ajustes = ModAjustes{};
        mods_contexto = &j.ctx;
        mods_cuadro_contador = 0;
        d.escribir(j);
        for (const CartaBanco &c : CARTAS_BANCO) nombres.nombre(c.carta, c.nombre);
        j.w32(JUEGO_DUELO_ACTUA, 1);
        banco_reiniciar();
        salidas.clear();
        banco_salir = [](const char *m, int f) { salidas.push_back({m, f}); };
        oraculo_prueba_limpiar();
        evento_foto = FotoDuelo{};
    }
    void TearDown() override {
        banco_reiniciar();
        oraculo_prueba_limpiar();
        for (const char *k : CLAVES_ENTORNO) unsetenv(k);
        mods_contexto = nullptr;
    }
    // The Oracle's catalogue of a pack holding just these effects (none: no Oracle).
    static void catalogo(const std::vector<EfectoDePrueba> &lista) {
        oraculo_prueba_limpiar();
        if (!lista.empty()) oraculo_prueba_cargar(oraculo_json_de(lista));
    }
    void mod(const std::string &json) {
        std::string ruta = prueba_carpeta() + "/banco_mod.json";
        std::string texto = json.find("\"version\"") == std::string::npos ? "{\"version\": 1, " + json.substr(1) : json;
        std::ofstream(ruta) << texto;
        modjson_liberar();
        mod_ajustes = ModAjustes{};
        ASSERT_EQ(modjson_cargar(ruta.c_str(), RECARGA_TODO), 0);
    }
    std::vector<Llamada> llamadas() {
        std::vector<Llamada> r;
        uint32_t n = j.r32(JUEGO_LLAMADAS);
        for (uint32_t k = 0; k < n && k < JUEGO_LLAMADAS_MAX; k++)
            r.push_back({j.r32(JUEGO_LLAMADAS + 4 + 12 * k), j.r32(JUEGO_LLAMADAS + 8 + 12 * k), j.r32(JUEGO_LLAMADAS + 12 + 12 * k)});
        return r;
    }
    void olvidar_llamadas() { j.w32(JUEGO_LLAMADAS, 0); }
    int32_t campo(int s, CampoCasilla c) { return duelo_casilla(&j.ctx, s, c); }
    void fijar(int s, CampoCasilla c, uint32_t v) { duelo_fijar_casilla(&j.ctx, s, c, v); }
    uint16_t u16(uint32_t dir) { return (uint16_t)bus_leer16(&j.ctx, dir); }
    std::vector<std::string> lineas() {
        std::ifstream f(informe);
        std::vector<std::string> v;
        for (std::string l; std::getline(f, l);) v.push_back(l);
        return v;
    }
    // The bench on, with the duel screen up and the game waiting at the field.
    void en_campo() {
        setenv("TESSARN_BANCO_EFECTOS", informe.c_str(), 1);
        banco_iniciar();
        evento_foto.pantalla = PANTALLA_DUELO;
        d.fase(0x8005);
        duelo_fijar_global(&j.ctx, GLOBAL_FASE, 0x8005);
        banco.carta_fuerte = 1, banco.carta_media = 2, banco.carta_debil = 3, banco.carta_defensa = 4, banco.carta_trampa = 5;
    }
    // The bench's frames; a battle the bench starts ends at once, both cards still there.
    void cuadros(int n) {
        for (int k = 0; k < n; k++) {
            mods_cuadro_contador++;
            banco_cuadro();
            if (duelo_fase(&j.ctx) != FASE_ACCION) continue;
            duelo_fijar_global(&j.ctx, GLOBAL_FASE, 0x8005);
            for (int s : {5, 20}) fijar(s, CASILLA_BANDERAS, (uint32_t)campo(s, CASILLA_BANDERAS) | 0x8000);
        }
    }
};

// ---- Readers ----

TEST_F(Bench, LectoresSobreElDueloSintetico) {
    d.colocar(5, 1, 30);
    d.casillas[5].bono = 300;
    d.casillas[5].bono2 = -100;
    d.colocar(21, 2, 71);
    d.jugadores[0].mano[2] = MANO_VACIA;
    d.jugadores[1].mano[0] = d.jugadores[1].mano[4] = MANO_VACIA;
    d.escribir(j);
    EXPECT_EQ(banco_atk(5), 2600 + 300 - 100);
    EXPECT_EQ(banco_atk_bonus(5), 300);
    EXPECT_TRUE(banco_boca_arriba(5));
    EXPECT_FALSE(banco_boca_arriba(6));
    EXPECT_EQ(banco_cartas_en_mano(0), 4);
    EXPECT_EQ(banco_cartas_en_mano(1), 3);
    EXPECT_EQ(banco_buscar_en_zonas(20, 24, 2), 21);
    EXPECT_EQ(banco_buscar_en_zonas(20, 24, 1), -1);
    fijar(21, CASILLA_BANDERAS, 0x0400);  // the card is there but not shown
    EXPECT_EQ(banco_buscar_en_zonas(20, 24, 2), -1);
    banco_fijar_lp(1, 1234);
    EXPECT_EQ(banco_leer_lp(1), 1234);
}

TEST_F(Bench, NombresEnOchoTextosQueRotan) {
    const char *primero = banco_nombre_carta(1);
    EXPECT_STREQ(primero, "Leon de bronce");
    std::vector<const char *> textos = {primero};
    for (int k = 0; k < 7; k++) textos.push_back(banco_nombre_carta(2));
    EXPECT_STREQ(primero, "Leon de bronce");  // valid for the next seven calls
    EXPECT_STREQ(banco_nombre_carta(600), "#600");  // the ninth overwrites the first
    EXPECT_STREQ(primero, "#600");
}

// ---- Writers ----

TEST_F(Bench, OnceColocacionesRecorrenLasEntradasDeRepuesto) {
    // Face down, defence, second star: a summon that leaves them gives the star back.
    fijar(9, CASILLA_BANDERAS, 0x1A00);
    fijar(9, CASILLA_BONO, 700);
    j.w32(JUEGO_INVOCAR_FALLA, 1);
    banco_poner_carta(9, 2, 0);
    EXPECT_EQ(campo(9, CASILLA_BANDERAS), 0x8600);
    EXPECT_EQ(campo(9, CASILLA_BONO), 0);
    j.w32(JUEGO_INVOCAR_FALLA, 0);
    banco.contador_entradas = 0;
    olvidar_llamadas();
    EXPECT_TRUE(banco_poner_carta(6, 2, 0));
    EXPECT_EQ(campo(6, CASILLA_BANDERAS), 0x8400);
    EXPECT_EQ(campo(6, CASILLA_CARTA), 2);
    uint32_t objeto = (uint32_t)campo(6, CASILLA_OBJETO);
    EXPECT_EQ(bus_leer8(&j.ctx, objeto + OBJETO_ENTRADA), 30u);
    EXPECT_EQ(llamadas(), (std::vector<Llamada>{{JUEGO_RUTINA_INVOCAR, duelo_dir_casilla(6), 30},
                                                {JUEGO_RUTINA_REFRESCO, objeto, 0}}));
    EXPECT_EQ(duelo_entrada(&j.ctx, 30, ENTRADA_INDICE), 30);
    EXPECT_EQ(duelo_entrada(&j.ctx, 30, ENTRADA_CAMBIADA), 0);
    for (int k = 1; k < 10; k++) banco_poner_carta(7, 3, 1);
    EXPECT_EQ(campo(7, CASILLA_BANDERAS), 0x8C00);  // defence
    EXPECT_EQ(duelo_indice_entrada(&j.ctx, 7), 39);
    banco_poner_carta(8, 1, 0);  // the eleventh takes entry 30 again
    EXPECT_EQ(duelo_indice_entrada(&j.ctx, 8), 30);
    // The machine's side: spare entries 70..79, the summon told the entry within the side.
    olvidar_llamadas();
    banco_poner_carta(20, 2, 0);
    EXPECT_EQ(llamadas().at(0), (Llamada{JUEGO_RUTINA_INVOCAR, duelo_dir_casilla(20), 71 - 40}));
    EXPECT_EQ(duelo_indice_entrada(&j.ctx, 20), 71);
    EXPECT_EQ(duelo_entrada(&j.ctx, 71, ENTRADA_CARTA), 2);
}

TEST_F(Bench, AtaqueSinDefensorTocaSoloAlAtacante) {
    d.colocar(5, 1, 30);
    d.casillas[5].bono = 250;
    d.colocar(20, 2, 70);
    d.escribir(j);
    bus_escribir16(&j.ctx, 0x8009B172u, 0x1111);
    bus_escribir16(&j.ctx, 0x8009B17Au, 0x2222);
    duelo_fijar_global(&j.ctx, GLOBAL_TRAMPA_EN_ATAQUE, 77);
    banco.vio_vista_campo = 1;
    banco_ataque(5, -1);
    EXPECT_EQ(duelo_objeto_atacante(&j.ctx), DueloSintetico::objeto(5));
    EXPECT_EQ(duelo_objeto_atacado(&j.ctx), 0u);
    EXPECT_EQ(u16(0x8009B170u), 250);
    EXPECT_EQ(u16(0x8009B178u), 0x8400);
    EXPECT_EQ(u16(0x8009B172u), 0x1111);
    EXPECT_EQ(u16(0x8009B17Au), 0x2222);
    EXPECT_EQ(campo(5, CASILLA_BANDERAS), 0x0400);
    EXPECT_EQ(campo(20, CASILLA_BANDERAS), 0x8400);
    EXPECT_EQ(duelo_global(&j.ctx, GLOBAL_TRAMPA_EN_ATAQUE), 0);
    EXPECT_EQ(duelo_fase_completa(&j.ctx), 9u);
    EXPECT_EQ(banco.vio_vista_campo, 0);
    banco_ataque(5, 20);
    EXPECT_EQ(duelo_objeto_atacado(&j.ctx), DueloSintetico::objeto(20));
    EXPECT_EQ(u16(0x8009B17Au), 0x8400);
    EXPECT_EQ(campo(20, CASILLA_BANDERAS), 0x0400);
}

TEST_F(Bench, ElCampoSeVaciaSinTocarLaZonaDeMagias) {
    d.colocar(5, 1, 30);
    d.colocar(9, 2, 31);
    d.casillas[9].objeto = 0x70000000;  // no valid object: not the game's to remove
    d.colocar(22, 3, 72);
    d.casillas[23].banderas = 0x0400;   // not present
    d.casillas[23].objeto = DueloSintetico::objeto(23);
    d.colocar(10, 5, 32, DueloSintetico::BOCA_ABAJO);
    d.colocar(27, 5, 73, DueloSintetico::BOCA_ABAJO);
    d.casillas[6].bono = 300;
    d.lp(0, 100);
    d.escribir(j);
    duelo_fijar_global(&j.ctx, GLOBAL_TRAMPA_EN_ATAQUE, 5);
    olvidar_llamadas();
    banco_limpiar_campo();
    EXPECT_EQ(llamadas(), (std::vector<Llamada>{{0x80024954u, duelo_dir_casilla(5), 0}, {0x80024954u, duelo_dir_casilla(22), 0}}));
    for (int s : {5, 6, 9, 22, 23}) {
        EXPECT_EQ(campo(s, CASILLA_BANDERAS), 0) << s;
        EXPECT_EQ(campo(s, CASILLA_BONO), 0) << s;
    }
    EXPECT_EQ(campo(10, CASILLA_CARTA), 5);
    EXPECT_EQ(campo(10, CASILLA_BANDERAS), 0x9000);
    EXPECT_EQ(campo(27, CASILLA_CARTA), 0);
    EXPECT_EQ(campo(27, CASILLA_BANDERAS), 0);
    EXPECT_EQ(campo(0, CASILLA_BANDERAS), 0x8400);  // the hand stays
    EXPECT_EQ(banco_leer_lp(0), 8000);
    EXPECT_EQ(banco_leer_lp(1), 8000);
    EXPECT_EQ(duelo_global(&j.ctx, GLOBAL_TRAMPA_EN_ATAQUE), 0);
}

TEST_F(Bench, LlamarAlJuegoDevuelveCadaRegistro) {
    // A routine that clobbers every register but k0, where it keeps the return address.
    const uint32_t dir = 0x80170000u;
    std::vector<uint32_t> codigo = {0x03E0D021u};  // addu k0, ra, zero
    for (uint32_t r = 1; r < 32; r++)
        if (r != 26) codigo.push_back(0x3C000000u | r << 16 | (0xA500u + r));  // lui r, 0xA5xx
    codigo.insert(codigo.end(), {0x00200011u, 0x00200013u, 0x3C020000u | 7u, 0x03400008u, 0u});  // mthi, mtlo at, lui v0 7, jr k0
    j.cargar(dir, codigo);
    uint32_t antes[32];
    for (int r = 1; r < 32; r++) j.ctx.r[r] = antes[r] = 0x1000u * (uint32_t)r + 3;
    j.ctx.r[CPU_SP] = antes[CPU_SP] = 0x801FFE00u;
    j.ctx.hi = 0x51;
    j.ctx.lo = 0x52;
    uint32_t pc = j.ctx.pc = 0x80011234u;
    EXPECT_EQ(banco_llamar_juego(dir, 1, 2), 7u << 16);
    for (int r = 1; r < 32; r++) EXPECT_EQ(j.ctx.r[r], antes[r]) << r;
    EXPECT_EQ(j.ctx.hi, 0x51u);
    EXPECT_EQ(j.ctx.lo, 0x52u);
    EXPECT_EQ(j.ctx.pc, pc);
}

TEST_F(Bench, MazoDeLaMaquinaHastaLaEntrada79) {
    banco.carta_defensa = 4;
    d.robadas(1, 38);
    d.escribir(j);
    banco_escribir_mazo();
    EXPECT_EQ(duelo_entrada(&j.ctx, 77, ENTRADA_CARTA), d.mazo[77].carta);
    EXPECT_EQ(duelo_entrada(&j.ctx, 78, ENTRADA_CARTA), 4);
    EXPECT_EQ(duelo_entrada(&j.ctx, 79, ENTRADA_CARTA), 4);
    EXPECT_EQ(j.r32(0x801A8000u), 0u);
    // The machine's next draw with 40 drawn lies past the table: nothing written, said so.
    mod(R"({"version": 1, "magiasNuevas": {"cartas": [{"tipo": "fendrix", "carta": 601}]}})");
    setenv("TESSARN_BANCO_EFECTOS", informe.c_str(), 1);
    banco_iniciar();
    duelo_fijar_robadas(&j.ctx, 1, 40);
    uint32_t tras = j.r32(0x801A8000u), tras2 = j.r32(0x801A8004u);
    banco_maquina_robara(2, "fendrix", 344);
    EXPECT_EQ(j.r32(0x801A8000u), tras);
    EXPECT_EQ(j.r32(0x801A8004u), tras2);
    EXPECT_EQ(banco.victima, 2u);
    duelo_fijar_robadas(&j.ctx, 1, 12);
    banco_maquina_robara(2, "fendrix", 344);
    EXPECT_EQ(duelo_entrada(&j.ctx, 52, ENTRADA_CARTA), 601);
    duelo_fijar_robadas(&j.ctx, 1, 13);
    banco_maquina_robara(2, "brumel", 344);  // no such spell in the mod: the default
    EXPECT_EQ(duelo_entrada(&j.ctx, 53, ENTRADA_CARTA), 344);
    banco_reiniciar();
    std::vector<std::string> l = lineas();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], "  la máquina robó 40; su próxima (entrada 80) no existe: no se escribe fendrix (carta 601); la tuya: Lobo gris");
    EXPECT_EQ(l[1], "  la máquina robó 12; su próxima (entrada 52) = fendrix (carta 601); la tuya: Lobo gris");
}

// ---- Look-ups and searches ----

TEST_F(Bench, BusquedasEnElArchivoDelMod) {
    d.carta(10, {2000, 1000, 1, 2, 0}, 0x14);
    d.carta(11, {900, 1000, 1, 2, 0}, 0x14);
    d.carta(12, {1600, 1000, 1, 2, 0}, 0x14);
    d.carta(13, {3000, 1000, 1, 2, 0}, 0x14);
    d.escribir(j);
    struct Caso {
        const char *documento;
        std::function<uint32_t()> consulta;
        uint32_t esperada;
    };
    const Caso casos[] = {
        // ATK out of range, another template beside it, then one with the allowed companions.
        {R"({"efectos": {"cartas": [{"carta": 11, "efectos": [{"plantilla": "rage"}]},
             {"carta": 10, "efectos": [{"plantilla": "rage"}, {"plantilla": "watcher"}]},
             {"carta": 12, "efectos": [{"plantilla": "piercing"}, {"plantilla": "rage"}, {"plantilla": "immune-to-traps"}]}]}})",
         [] { return banco_efecto_mod("rage", 1); }, 12},
        {R"({"efectos": {"cartas": [{"carta": 900, "efectos": [{"plantilla": "rage"}]}]}})", [] { return banco_efecto_mod("rage", 0); }, 0},
        {R"({"equipos": {"nuevos": [{"carta": 330, "efecto": "otro"}, {"carta": 331, "efecto": "inmune-trampas"}]}})",
         [] { return banco_equipo_mod(); }, 331},
        {R"({"magiasNuevas": {"cartas": [{"tipo": "brumel", "carta": 603}, {"tipo": "fendrix", "carta": 601}]}})",
         [] { return banco_magia_mod("fendrix"); }, 601},
        {R"({"trampasNuevas": {"cartas": [{"tipo": "holbrenz", "carta": 640}, {"tipo": "vunteska", "carta": 641}]}})",
         [] { return banco_trampa_mod("vunteska"); }, 641},
        {R"({"trampasNuevas": {"cartas": [{"tipo": "holbrenz", "carta": 640}]}})", [] { return banco_trampa_mod("dovrenza"); }, 0},
        {R"({"efectos": {"cartas": [{"carta": 10, "efectos": [{"plantilla": "rage"}]},
             {"carta": 12, "efectos": [{"plantilla": "destroy-def-on-summon"}]}]}})",
         [] { return banco_barrido_mod(0, "rage") ? banco.carta_barrido : 0; }, 10},
        {R"({"efectos": {"cartas": [{"carta": 10, "efectos": [{"plantilla": "kalmex-on-summon"}]},
             {"carta": 12, "efectos": [{"plantilla": "rage"}, {"plantilla": "destroy-def-on-summon"}]}]}})",
         [] { const ValorJson *e = banco_barrido_mod(12, nullptr);
              return e && !strcmp(json_texto(json_miembro(e, "plantilla"), ""), "destroy-def-on-summon") ? banco.carta_barrido : 0; }, 12},
        {R"({"efectos": {"cartas": [{"carta": 10, "efectos": [{"plantilla": "aura-debilitar", "cantidad": 700}]}]}})",
         [] { banco_aura_mod(); return banco.aura_carta * 10000 + (uint32_t)banco.aura_cantidad; }, 10 * 10000 + 700},
        {R"({"efectos": {"cartas": []}})", [] { banco_aura_mod(); return banco.aura_carta * 10000 + (uint32_t)banco.aura_cantidad; }, 2000},
        // "pranthel" anywhere wins over an earlier "pranthel-zero"; ATK outside the range skipped.
        {R"({"efectos": {"cartas": [{"carta": 12, "efectos": [{"plantilla": "pranthel-zero"}]},
             {"carta": 13, "efectos": [{"plantilla": "pranthel"}]}, {"carta": 10, "efectos": [{"plantilla": "pranthel"}]}]}})",
         [] { return banco_toma_control_mod(1000, 2500); }, 10},
        {R"({"efectos": {"cartas": [{"carta": 12, "efectos": [{"plantilla": "pranthel-zero"}]}]}})",
         [] { return banco_toma_control_mod(1000, 2500); }, 12},
        {R"({"efectos": {"lista": [3, "x", 7]}})", [] { return (uint32_t)banco_lista_contiene(json_ruta(json_raiz(mod_ajustes.documento), "efectos.lista"), 7); }, 1},
        {R"({"efectos": {"lista": [3, "x", 7]}})", [] { return (uint32_t)banco_lista_contiene(json_ruta(json_raiz(mod_ajustes.documento), "efectos.lista"), -1); }, 1},
        {R"({"efectos": {"lista": [3, 7]}})", [] { return (uint32_t)banco_lista_contiene(json_ruta(json_raiz(mod_ajustes.documento), "efectos.lista"), 4); }, 0},
    };
    for (const Caso &c : casos) {
        mod(c.documento);
        EXPECT_EQ(c.consulta(), c.esperada) << c.documento;
    }
    modjson_liberar();
    mod_ajustes = ModAjustes{};
    EXPECT_EQ(banco_efecto_mod("rage", 1), 0u);  // no mod file
    EXPECT_EQ(banco_equipo_mod(), 0u);
    EXPECT_EQ(banco_barrido_mod(0, "rage"), nullptr);
}

TEST_F(Bench, CartaConEfectoDelOraculoODelMod) {
    d.carta(12, {1600, 1000, 1, 2, 0}, 0x14);
    d.escribir(j);
    mod(R"({"efectos": {"cartas": [{"carta": 12, "efectos": [{"plantilla": "immune-to-traps"}]}]}})");
    setenv("TESSARN_BANCO_EFECTOS", informe.c_str(), 1);
    banco_iniciar();
    catalogo({{"immune-to-traps"}});
    EXPECT_EQ(banco_carta_con_efecto(5, "immune-to-traps"), -1);
    EfectoOraculoCasilla lista[ORACULO_RANURAS];
    ASSERT_EQ(oraculo_efectos_casilla(5, lista), 1u);
    EXPECT_STREQ(lista[0].plantilla, "immune-to-traps");
    EXPECT_EQ(banco_carta_con_efecto(5, "rage"), 0);
    catalogo({});
    EXPECT_EQ(banco_carta_con_efecto(5, "immune-to-traps"), 12);
    setenv("TESSARN_BANCO_CARTA", "44", 1);
    EXPECT_EQ(banco_carta_con_efecto(5, "immune-to-traps"), 44);
    banco_reiniciar();
    EXPECT_EQ(lineas(), (std::vector<std::string>{"  (sin «rage» en el catálogo del Oráculo: NO HAY carta del mod que lo traiga)",
                                                  "  (sin «immune-to-traps» en el catálogo del Oráculo: se usa una carta del mod que lo trae)",
                                                  "  (sin «immune-to-traps» en el catálogo del Oráculo: se usa una carta del mod que lo trae)"}));
}

TEST_F(Bench, LasBusquedasDeCartasSaltanLasExcluidas) {
    // 699, 700 and 721 and a card with an effect text come before the bench's own.
    for (int c : {699, 700, 721, 650}) d.carta(c, {2950, 0, 1, 2, 0}, 0x14);
    d.carta(660, {2950, 0, 1, 2, 20}, 0x14);  // a spell
    d.carta(661, {2950, 0, 1, 2, 0}, 0x14);
    for (const CartaBanco &c : CARTAS_BANCO) d.carta(c.carta, {0, 0, 0, 0, 20}, 0);  // out of the way
    d.escribir(j);
    nombres.nombre(661, "Halcon de fuego");
    nombres.nombre(662, "Trampa honda");
    d.carta(662, {0, 0, 0, 0, 21}, 0);
    d.carta(663, {0, 0, 0, 0, 21}, 0);
    d.escribir(j);
    nombres.nombre(663, "Cepo sordo");
    mod(R"({"efectos": {"cartas": [{"carta": 650, "texto": "dice algo", "efectos": [{"plantilla": "rage"}]}]}})");
    efectos_cargar();
    EXPECT_EQ(banco_buscar_por_atk(2940, 2960, 0, 0), 661u);
    EXPECT_EQ(banco_buscar_por_atk(2940, 2960, 0, 661), 0u);
    EXPECT_EQ(banco_buscar_por_atk(2960, 3000, 0, 0), 0u);
    EXPECT_EQ(banco_buscar_carta("FUEGO"), 661u);
    EXPECT_EQ(banco_buscar_carta("fuego"), 0u);  // the text is compared with upper-cased names
    EXPECT_EQ(banco_buscar_trampa(), 663u);       // the trap word beats the first trap
    setenv("TESSARN_BANCO_TRAMPA", "honda", 1);
    EXPECT_EQ(banco_buscar_trampa(), 662u);
}

// ---- Online Oracle test ----

TEST_F(Bench, PruebaDelOraculoEnLinea) {
    setenv("TESSARN_RED_PRUEBA_ORACULO", "40", 1);
    registro_nivel = 2;
    // Side 0: hand slot 1 misaligned, slot 2 outside the table, slot 3 right.
    fijar(1, CASILLA_ENTRADA, duelo_dir_entrada(1) + 2);
    fijar(2, CASILLA_ENTRADA, duelo_dir_entrada(80));
    for (int s : {1, 2, 3}) oraculo_prueba_adjuntar(s, {{"rage", 300}});
    oraculo_prueba_adjuntar(17, {{"rage", 300}, {"watcher"}});
    testing::internal::CaptureStderr();
    for (uint32_t f = 1; f <= 400; f++) banco_prueba_oraculo_en_linea(f);
    std::string log = testing::internal::GetCapturedStderr();
    std::vector<std::string> l;
    std::istringstream is(log);
    for (std::string x; std::getline(is, x);)
        if (x.find("prueba en línea") != std::string::npos) l.push_back(x.substr(x.find("prueba")));
    ASSERT_EQ(l.size(), 3u) << log;
    // The catalogue text of the first effect (oraculo_apoyo writes "desc KEY").
    int c3 = d.mazo[3].carta, c17 = d.mazo[42].carta;
    EXPECT_EQ(l[0], "prueba en línea: cuadro 40 · lado 1 invoca la carta " + std::to_string(c3) +
                        " (entrada 3, de la mano 3) con «desc rage» · LP 8000 / 8000");
    EXPECT_EQ(l[1], "prueba en línea: cuadro 40 · lado 2 invoca la carta " + std::to_string(c17) +
                        " (entrada 42, de la mano 17) con «desc rage» y más · LP 8000 / 8000");
    EXPECT_EQ(campo(5, CASILLA_CARTA), c3);
    EXPECT_EQ(campo(20, CASILLA_CARTA), c17);
    EXPECT_EQ(campo(5, CASILLA_BANDERAS) & 0x9C00, 0x8400);
    char fin[256];
    snprintf(fin, sizeof fin,
             "prueba en línea: cuadro 340 · LP 8000 / 8000 · casilla 5: carta %d ATK %d (mod +0) · casilla 20: carta %d ATK %d (mod +0)",
             c3, banco_atk(5), c17, banco_atk(20));
    EXPECT_EQ(l[2], fin);
    EXPECT_NE(log.find("[info] efectos"), std::string::npos);
}

TEST_F(Bench, VolcadoDelCampo) {
    d.colocar(5, 1, 30);
    d.casillas[5].bono = 100;
    d.colocar(17, 2, 42);  // the machine's hand: left out
    d.colocar(27, 5, 73, DueloSintetico::BOCA_ABAJO);
    d.casillas[28].carta = 5;  // a card id in a spell/trap zone without bit 15
    d.escribir(j);
    setenv("TESSARN_BANCO_EFECTOS", informe.c_str(), 1);
    banco_iniciar();
    banco_volcar_campo();
    banco_reiniciar();
    std::vector<std::string> l = lineas();
    std::vector<std::string> mano;
    for (const std::string &x : l)
        if (x.find("casilla 0:") != std::string::npos || x.find("casilla 1:") != std::string::npos) mano.push_back(x);
    EXPECT_TRUE(mano.empty());  // slots 5..29 only
    EXPECT_NE(std::find(l.begin(), l.end(), "  casilla 5: Leon de bronce · banderas 8400 · ATK 2700 (+18 100, +20 0)"), l.end());
    EXPECT_NE(std::find(l.begin(), l.end(), "  casilla 27: Cepo de espinas · banderas 9000 · ATK 0 (+18 0, +20 0)"), l.end());
    EXPECT_NE(std::find(l.begin(), l.end(), "  casilla 28: Cepo de espinas · banderas 0000 · ATK 0 (+18 0, +20 0)"), l.end());
    for (const std::string &x : l) EXPECT_EQ(x.find("casilla 17:"), std::string::npos);
    EXPECT_EQ(l.back(), "  LP tuyos 8000 · LP de la máquina 8000 · fase 0004 · turno 0");
}

// ---- Driver ----

TEST_F(Bench, SinArchivoDeInformeElBancoNoEsta) {
    setenv("TESSARN_BANCO_EFECTOS", "", 1);
    banco_iniciar();
    EXPECT_EQ(banco.activo, 0);
    evento_foto.pantalla = PANTALLA_DUELO;
    EXPECT_EQ(banco_filtro_mando(0, 0x4008), 0x4008);
    EXPECT_EQ(banco_filtro_mando(1, 0x0010), 0x0010);
}

TEST_F(Bench, EsperaUnDueloYEligeLasCartas) {
    setenv("TESSARN_BANCO_EFECTOS", informe.c_str(), 1);
    setenv("TESSARN_BANCO_RIVAL", "12", 1);
    testing::internal::CaptureStderr();
    banco_iniciar();
    // Not the duel yet: the pad passes, the opponent byte is written.
    d.fase(0x8004);
    d.escribir(j);
    EXPECT_EQ(banco_filtro_mando(0, 0x4000), 0x4000);
    cuadros(1);
    EXPECT_EQ(duelo_global(&j.ctx, GLOBAL_RIVAL), 12);
    evento_foto.pantalla = PANTALLA_DUELO;
    EXPECT_EQ(banco_filtro_mando(0, 0x4000), 0);  // the player's pad is cut once the duel runs
    cuadros(118);
    EXPECT_EQ(banco.estado, BANCO_ESPERA);
    duelo_fijar_global(&j.ctx, GLOBAL_FASE, 0x0004);  // one frame not waiting: counted again
    cuadros(1);
    duelo_fijar_global(&j.ctx, GLOBAL_FASE, 0x8004);
    cuadros(119);
    EXPECT_EQ(banco.estado, BANCO_ESPERA);
    cuadros(1);
    EXPECT_EQ(banco.estado, BANCO_AL_CAMPO);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("banco de efectos: espera un duelo (informe en " + informe + ")"), std::string::npos);
    EXPECT_NE(log.find("RIVAL: el duelo es contra el puesto 12 (pedido 12)"), std::string::npos);
    EXPECT_EQ(banco.carta_fuerte, 1u);
    EXPECT_EQ(banco.carta_defensa, 4u);
    EXPECT_EQ(banco.carta_trampa, 5u);
    EXPECT_EQ(lineas().at(0), "BANCO DE EFECTOS · cartas: fuerte Leon de bronce (2600), media Lobo gris (1800), débil Rata del foso "
                              "(500), en defensa Muro de roca (DEF 900), trampa Cepo de espinas");
    // To the field: START in the first five frames, then 60 frames at 0x8005.
    std::vector<uint16_t> mascaras;
    for (int k = 0; k < 7; k++) {
        cuadros(1);
        mascaras.push_back(banco_filtro_mando(0, 0x0010));
        EXPECT_EQ(banco_filtro_mando(1, 0xFFFF), 0);
    }
    EXPECT_EQ(mascaras, (std::vector<uint16_t>{8, 8, 8, 8, 8, 0, 0}));
    duelo_fijar_global(&j.ctx, GLOBAL_FASE, 0x8005);
    cuadros(59);
    EXPECT_EQ(banco.estado, BANCO_AL_CAMPO);
    cuadros(1);
    EXPECT_EQ(banco.estado, BANCO_SIGUIENTE);
}

TEST_F(Bench, ElRivalPedidoFueraDeRangoNoSeEscribe) {
    for (const char *v : {"40", "0"}) {
        banco_reiniciar();
        setenv("TESSARN_BANCO_EFECTOS", informe.c_str(), 1);
        setenv("TESSARN_BANCO_RIVAL", v, 1);
        banco_iniciar();
        duelo_fijar_global(&j.ctx, GLOBAL_RIVAL, 7);
        cuadros(3);
        EXPECT_EQ(duelo_global(&j.ctx, GLOBAL_RIVAL), 7) << v;
    }
}

TEST_F(Bench, SinLlegarAlCampoTerminaConFallo) {
    en_campo();
    banco.estado = BANCO_AL_CAMPO;
    duelo_fijar_global(&j.ctx, GLOBAL_FASE, 0x8004);
    cuadros(900);
    EXPECT_TRUE(salidas.empty());
    cuadros(1);
    ASSERT_EQ(salidas.size(), 1u);
    EXPECT_EQ(salidas[0].motivo, "banco de efectos: no llegó al campo");
    EXPECT_EQ(salidas[0].fallo, 1);
    EXPECT_EQ(lineas(), (std::vector<std::string>{"FALLA del banco: no llegó al campo (fase 8004)", "RESUMEN: 0 funcionan, 0 fallan"}));
    EXPECT_EQ(banco.informe, nullptr);
}

TEST_F(Bench, SinCampoOConLaSecuenciaDeBotones) {
    setenv("TESSARN_BANCO_SIN_CAMPO", "1", 1);
    en_campo();
    banco.estado = BANCO_AL_CAMPO;
    cuadros(1);
    EXPECT_EQ(banco.estado, BANCO_SIGUIENTE);
    unsetenv("TESSARN_BANCO_SIN_CAMPO");

    banco_reiniciar();
    setenv("TESSARN_BANCO_PASAR_SEQ", "XD?", 1);
    en_campo();
    banco.estado = BANCO_AL_CAMPO;
    duelo_fijar_global(&j.ctx, GLOBAL_FASE, 0x8004);
    std::vector<uint16_t> pulsado;
    for (int k = 0; k < 180; k++) {
        cuadros(1);
        pulsado.push_back(banco_filtro_mando(0, 0));
    }
    for (int k = 0; k < 180; k++) {
        uint16_t esperado = k % 60 < 3 || k % 60 == 59 ? (k < 59 ? 0x4000 : k < 119 ? 0x0040 : 0) : 0;
        // The step of frame cuadro = k + 1 is (k + 1) / 60: frames 1..3 of step 0 and 0..3 of the next.
        int c = k + 1, paso = c / 60;
        esperado = paso < 3 && c % 60 < 4 ? (paso == 0 ? 0x4000 : paso == 1 ? 0x0040 : 0) : 0;
        EXPECT_EQ(pulsado[(size_t)k], esperado) << k;
    }
    duelo_fijar_global(&j.ctx, GLOBAL_FASE, 0x8005);
    cuadros(60);
    EXPECT_EQ(banco.estado, BANCO_SIGUIENTE);
    banco_reiniciar();
    EXPECT_EQ(lineas(), (std::vector<std::string>{"  pasar: paso 0 fase 8004", "  pasar: paso 1 fase 8004", "  pasar: paso 2 fase 8004",
                                                  "  pasar: paso 3 fase 8005"}));
}

// A run of the rows from the field, each frame quiet; the report's lines.
struct Corrida {
    std::vector<std::string> lineas;
    std::vector<Salida> salidas;
};

TEST_F(Bench, LaCorridaPorDefectoSonLas31FilasConPreparacion) {
    en_campo();
    banco.estado = BANCO_SIGUIENTE;
    for (int k = 0; k < 31 * 4500 && salidas.empty(); k++) cuadros(1);
    ASSERT_EQ(salidas.size(), 1u);
    EXPECT_EQ(salidas[0].motivo, "banco de efectos: terminado");
    EXPECT_EQ(salidas[0].fallo, 0);
    std::vector<std::string> l = lineas();
    std::vector<std::string> titulos;
    for (const std::string &x : l)
        if (!x.rfind("FUNCIONA ", 0) || !x.rfind("FALLA    ", 0)) titulos.push_back(x.substr(9, x.find("  ", 9) - 9));
    std::vector<std::string> esperados;
    for (uint32_t f = 1; f < BANCO_CANTIDAD_ESCENARIOS; f++)
        if (strcmp(BANCO_ESCENARIOS[f].clave, "solo")) esperados.push_back(BANCO_ESCENARIOS[f].titulo);
    ASSERT_EQ(esperados.size(), 31u);
    ASSERT_EQ(titulos.size(), 31u);
    for (size_t k = 0; k < 31; k++) EXPECT_EQ(titulos[k].substr(0, esperados[k].size()), esperados[k]) << k;
    EXPECT_EQ(esperados[27], "Fendrix (máquina)");
    EXPECT_EQ(esperados[30], "Intimidación");
    EXPECT_EQ(l.back().rfind("RESUMEN: ", 0), 0u);
    EXPECT_EQ(banco.funcionan + banco.fallan, 31);
}

TEST_F(Bench, SoloDistingueMayusculasYSinFilasTerminaBien) {
    setenv("TESSARN_BANCO_SOLO", "furia", 1);
    en_campo();
    banco.estado = BANCO_SIGUIENTE;
    cuadros(2);
    ASSERT_EQ(salidas.size(), 1u);
    EXPECT_EQ(salidas[0].fallo, 0);
    EXPECT_EQ(lineas(), (std::vector<std::string>{"RESUMEN: 0 funcionan, 0 fallan"}));

    banco_reiniciar();
    salidas.clear();
    setenv("TESSARN_BANCO_SOLO", "Furia", 1);
    en_campo();
    banco.estado = BANCO_SIGUIENTE;
    cuadros(400);
    ASSERT_EQ(salidas.size(), 1u);
    std::vector<std::string> l = lineas();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].substr(0, 38), "FALLA    Furia                        ");
    EXPECT_EQ(l[1], "RESUMEN: 0 funcionan, 1 fallan");
}

TEST_F(Bench, LaFilaCeroSoloTrasElModoMano) {
    setenv("TESSARN_BANCO_SOLO", "Ibrantel", 1);
    en_campo();
    banco.estado = BANCO_SIGUIENTE;
    cuadros(2);
    EXPECT_EQ(lineas(), (std::vector<std::string>{"RESUMEN: 0 funcionan, 0 fallan"}));
    banco_reiniciar();
    en_campo();
    banco.modo_mano = 1;
    banco.estado = BANCO_SIGUIENTE;
    cuadros(400);
    std::vector<std::string> l = lineas();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NE(l[0].find("Ibrantel (tuyo)"), std::string::npos);
    EXPECT_NE(l[0].find("el mod no tiene un equipo «inmune-trampas»"), std::string::npos);
}

TEST_F(Bench, UnaFilaQueNoSeCalmaFallaPorTiempo) {
    setenv("TESSARN_BANCO_SOLO", "Vigía", 1);
    en_campo();
    catalogo({{"watcher"}});
    banco.estado = BANCO_SIGUIENTE;
    cuadros(30 + 40);
    ASSERT_EQ(banco.estado, BANCO_ACTUAR);
    cuadros(1);
    // A bonus the check would accept, but a choice stays on screen.
    fijar(5, CASILLA_BONO, 500);
    duelo_fijar_global(&j.ctx, GLOBAL_MENU_ELECCION, 1);
    cuadros(1800);
    EXPECT_TRUE(salidas.empty());
    cuadros(1);
    std::vector<std::string> l = lineas();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], "FALLA    Vigía                         · no terminó en 1800 cuadros (fase 8005)");
}

TEST_F(Bench, LineasDelInformeComoLasFormateaPython) {
    // A short title and one longer than the column, each row run alone.
    auto fila = [&](int f) {
        banco_reiniciar();
        setenv("TESSARN_BANCO_SOLO", BANCO_ESCENARIOS[f].titulo, 1);
        en_campo();
        banco.estado = BANCO_SIGUIENTE;
        cuadros(400);
        for (const std::string &x : lineas())
            if (x.rfind("  ", 0) && x.rfind("RESUMEN", 0)) return x;
        return std::string();
    };
    std::string corta = fila(21), larga = fila(23);
    std::string script = prueba_carpeta() + "/formato.py";
    std::ofstream(script) << "import sys\n"
                             "a = sys.argv[1:]\n"
                             "for i in range(0, len(a), 3):\n"
                             "    print('%-8s %-28s %s' % (a[i], a[i + 1], a[i + 2]))\n";
    // The fields back out of each line: the word, the title as the table has it, the rest.
    auto campos = [](const std::string &x, const char *titulo, std::vector<std::string> &v) {
        size_t a = x.find(titulo);
        ASSERT_NE(a, std::string::npos) << x;
        size_t fin = a + strlen(titulo), caracteres = 0;
        for (const char *p = titulo; *p; p++) caracteres += ((unsigned char)*p & 0xC0) != 0x80;
        size_t relleno = caracteres < 28 ? 28 - caracteres : 0;
        v.push_back(x.substr(0, x.find(' ')));
        v.push_back(titulo);
        v.push_back(x.substr(fin + relleno + 1));
    };
    std::vector<std::string> args = {script};
    campos(corta, BANCO_ESCENARIOS[21].titulo, args);
    campos(larga, BANCO_ESCENARIOS[23].titulo, args);
    ResultadoProceso r = prueba_ejecutar_v("/usr/bin/python3", args, {});
    ASSERT_EQ(r.estado, 0) << r.errores;
    EXPECT_EQ(r.salida, corta + "\n" + larga + "\n");
    EXPECT_GT(strlen(BANCO_ESCENARIOS[23].titulo), 28u);
    EXPECT_EQ(larga.find(std::string(BANCO_ESCENARIOS[23].titulo) + " tu "), 9u) << larga;
}

TEST_F(Bench, SinArchivoDeInformeVaAlRegistro) {
    informe = prueba_carpeta() + "/no/existe/banco.txt";
    setenv("TESSARN_BANCO_SOLO", "nada", 1);
    testing::internal::CaptureStderr();
    en_campo();
    banco.estado = BANCO_SIGUIENTE;
    cuadros(2);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(banco.informe, nullptr);
    EXPECT_NE(log.find("[aviso] banco  RESUMEN: 0 funcionan, 0 fallan"), std::string::npos) << log;
    ASSERT_EQ(salidas.size(), 1u);
}

TEST_F(Bench, UnDueloQueTerminaBajoUnaFila) {
    setenv("TESSARN_BANCO_SOLO", "Furia", 1);
    en_campo();
    banco.estado = BANCO_SIGUIENTE;
    cuadros(40);
    ASSERT_EQ(banco.estado, BANCO_PREPARAR);
    evento_foto.pantalla = PANTALLA_MENU;
    duelo_fijar_global(&j.ctx, GLOBAL_FASE, 0x000C);
    cuadros(1);
    ASSERT_EQ(salidas.size(), 1u);
    EXPECT_EQ(salidas[0].motivo, "banco de efectos: el duelo terminó");
    EXPECT_EQ(salidas[0].fallo, 1);
    EXPECT_EQ(lineas(), (std::vector<std::string>{"FALLA del banco: el duelo terminó en la prueba «Furia» (fase 000c)"}));
    EXPECT_EQ(banco.estado, BANCO_TERMINADO);
}

TEST_F(Bench, ElFiltroDelMandoPorEstado) {
    en_campo();
    banco.estado = BANCO_COMPROBAR;
    banco.mascara = 0x4000;
    EXPECT_EQ(banco_filtro_mando(0, 0x0008), 0x4000);
    EXPECT_EQ(banco_filtro_mando(1, 0x0008), 0);
    banco.estado = BANCO_TERMINADO;
    EXPECT_EQ(banco_filtro_mando(0, 0x0008), 0x4000);  // still the bench's without watch mode
    banco.ver = 1;
    EXPECT_EQ(banco_filtro_mando(0, 0x0008), 0x0008);  // the watcher plays on
    EXPECT_EQ(banco_filtro_mando(1, 0x0010), 0x0010);
}

TEST_F(Bench, CapturasConLaFilaYLaEtiqueta) {
    plataforma.captura[0] = 0;
    banco_capturar("antes");  // without BANCO_CAPTURAS nothing is asked
    EXPECT_STREQ(plataforma.captura, "");
    setenv("TESSARN_BANCO_CAPTURAS", "/tmp/capturas", 1);
    banco.fila = 7;
    banco_capturar("t0042");
    EXPECT_STREQ(plataforma.captura, "/tmp/capturas/c07_t0042.bmp");
    unsetenv("TESSARN_BANCO_CAPTURAS");
    plataforma.captura[0] = 0;
}

TEST_F(Bench, UnDetalleLargoSeCortaEnUnCaracterEntero) {
    char t[16] = "abcdefghijklmn";
    banco_cortar_utf8(t, 20);
    EXPECT_STREQ(t, "abcdefghijklmn");
    char u[32] = "ab\xC3\xB1\xC3\xB1";  // "abññ"
    banco_cortar_utf8(u, 5);
    EXPECT_STREQ(u, "ab\xC3\xB1");
    banco_cortar_utf8(u, 3);
    EXPECT_STREQ(u, "ab");
    char v[32] = "ab\xC3\xB1\xE2\x86";  // a cut by bytes left half an arrow
    banco_cortar_utf8(v, 31);
    EXPECT_STREQ(v, "ab\xC3\xB1");
    // A row's detail at its 300 bytes, cut by snprintf inside a character.
    char detalle[BANCO_DETALLE];
    std::string relleno(298, 'y');
    snprintf(detalle, sizeof detalle, "%s\xC3\xB1", relleno.c_str());
    banco_cortar_utf8(detalle, sizeof detalle - 1);
    EXPECT_EQ(std::string(detalle), relleno);
    // A report line over 600 bytes ends on a whole character.
    setenv("TESSARN_BANCO_EFECTOS", informe.c_str(), 1);
    banco_iniciar();
    std::string largo(597, 'x');
    banco_informe("%sñññ", largo.c_str());
    banco_reiniciar();
    std::vector<std::string> l = lineas();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0], largo + "ñ");
}

TEST_F(Bench, ModoVerPausaTrasCadaResultadoYSigueAlFinal) {
    setenv("TESSARN_BANCO_VER", "1", 1);
    setenv("TESSARN_BANCO_SOLO", "Ven", 1);  // Veneno and the three Venganza rows
    en_campo();
    EXPECT_EQ(banco.ver, 1);
    cuadros(1);
    EXPECT_EQ(plataforma.minimo_codigo, 4);  // the wait for a duel runs fast
    banco.estado = BANCO_SIGUIENTE;
    banco.cuadro = 0;
    EXPECT_STREQ(banco.titulo_rotulo, "");
    cuadros(1);
    EXPECT_EQ(plataforma.minimo_codigo, 0);
    EXPECT_STREQ(banco.titulo_rotulo, "BANCO DE EFECTOS  12/81  ·  Veneno");
    EXPECT_STREQ(banco.detalle_rotulo, "Prueba de control: un ataque normal contra una trampa.");  // no catalogue text
    int n = 1;
    while (banco.funcionan + banco.fallan == 0 && n < 1000) cuadros(1), n++;
    EXPECT_GE(n, 30 + 90 + 60);  // settling takes 90 frames in watch mode
    EXPECT_EQ(banco.color_detalle, BANCO_COLOR_FALLA);
    EXPECT_EQ(std::string(banco.detalle_rotulo).rfind("FALLA: LP del rival", 0), 0u) << banco.detalle_rotulo;
    cuadros(150);  // the result stays on the banner
    EXPECT_EQ(banco.estado, BANCO_SIGUIENTE);
    EXPECT_EQ(banco.cuadro, 0);
    cuadros(1);
    EXPECT_EQ(banco.cuadro, 1);
    EXPECT_STREQ(banco.titulo_rotulo, "BANCO DE EFECTOS  15/81  ·  Venganza");
    for (int k = 0; k < 8000 && banco.estado != BANCO_TERMINADO; k++) cuadros(1);
    EXPECT_EQ(banco.estado, BANCO_TERMINADO);
    EXPECT_TRUE(salidas.empty());  // the program keeps running
    EXPECT_STREQ(banco.titulo_rotulo, "BANCO DE EFECTOS TERMINADO");
    EXPECT_STREQ(banco.detalle_rotulo, "0 funcionan, 4 fallan (el informe quedó en el archivo). Puedes cerrar el juego.");
    EXPECT_EQ(banco_filtro_mando(0, 0x2000), 0x2000);
    EXPECT_EQ(lineas().back(), "RESUMEN: 0 funcionan, 4 fallan");
}

// ---- The template rows' judgments ----

// One outcome written into RAM after a row's act, and what the row must say of it.
struct Juicio {
    int fila;
    std::function<void(Bench &)> poner;
    const char *detalle;
    int bien;
};

// Each judgment on a fresh synthetic duel: empty monster zones, LP 8000 before, the
// snapshot fields from the case.
void correr_juicios(Bench &b, const Juicio *juicios, size_t n) {
    for (size_t k = 0; k < n; k++) {
        const Juicio &j = juicios[k];
        b.d = DueloSintetico();
        for (const CartaBanco &c : CARTAS_BANCO) b.d.carta(c.carta, c.e, 0x14);
        for (int s = 5; s < 10; s++) b.d.vaciar(s);
        for (int s = 20; s < 25; s++) b.d.vaciar(s);
        banco_reiniciar();
        Bench::catalogo({{"rage", 300}, {"time-bomb"}});
        banco.antes_lp_tuyos = banco.antes_lp_rival = 8000;
        banco.carta_fuerte = 1, banco.carta_media = 2, banco.carta_debil = 3, banco.carta_defensa = 4, banco.carta_trampa = 5;
        b.pre_atk = b.pre_mano = b.pre_salto = 0;
        b.pre_control = -1;
        b.d.escribir(b.j);
        j.poner(b);
        b.d.escribir(b.j);
        if (b.pre_atk) banco.antes_atk = b.pre_atk;
        if (b.pre_mano) banco.antes_mano = b.pre_mano;
        if (b.pre_salto) banco.salto_trampa = b.pre_salto;
        if (b.pre_control != -1) banco.control_salto = b.pre_control;
        char salida[BANCO_DETALLE] = {};
        int bien = BANCO_ESCENARIOS[j.fila].comprobar(salida, sizeof salida) != 0;
        EXPECT_STREQ(salida, j.detalle) << "fila " << j.fila;
        EXPECT_EQ(bien, j.bien) << "fila " << j.fila << ": " << salida;
    }
}

TEST_F(Bench, JuiciosDeLasFilasDePlantillas) {
    auto en = [](Bench &b, int s, int carta) { b.d.colocar(s, carta, s < 15 ? 30 + s % 10 : 70 + s % 10); };
    const Juicio juicios[] = {
        {1, [&](Bench &b) { en(b, 6, 2); b.d.casillas[6].bono = 500; }, "la aliada +500 de ATK (esperado +500)", 1},
        {1, [&](Bench &b) { en(b, 6, 2); }, "la aliada +0 de ATK (esperado +500)", 0},
        {2, [&](Bench &b) { en(b, 20, 2); en(b, 21, 3); b.d.casillas[20].bono = b.d.casillas[21].bono = -500; },
         "rivales -500 y -500 (esperado -500)", 1},
        {2, [&](Bench &b) { en(b, 20, 2); b.d.casillas[20].bono = -500; }, "rivales -500 y +0 (esperado -500)", 0},
        // Row 3 passes when the rival loses the value, and when the player's LP change instead.
        {3, [&](Bench &b) { b.d.lp(1, 7500); }, "LP rival 8000 → 7500, tuyos 8000 → 8000 (500 al rival)", 1},
        {3, [&](Bench &b) { b.d.lp(0, 8500); }, "LP rival 8000 → 8000, tuyos 8000 → 8500 (500 al rival)", 1},
        {3, [&](Bench &b) { b.d.lp(1, 7600); }, "LP rival 8000 → 7600, tuyos 8000 → 8000 (500 al rival)", 0},
        {4, [&](Bench &b) { en(b, 20, 2); b.d.casillas[20].banderas |= 0x0200; }, "estrella del rival cambió", 1},
        {4, [&](Bench &b) { en(b, 20, 2); }, "estrella del rival NO cambió", 0},
        {5, [&](Bench &b) { en(b, 5, 2); b.d.casillas[5].bono = 250; }, "su ATK +250 (esperado +200)", 0},
        {5, [&](Bench &b) { en(b, 5, 2); b.d.casillas[5].bono = 200; }, "su ATK +200 (esperado +200)", 1},
        {6, [&](Bench &b) { b.d.lp(0, 8300); }, "tus LP 8000 → 8300 (esperado +300)", 1},
        {7, [&](Bench &b) { en(b, 5, 2); b.d.casillas[5].bono = 500; }, "su ATK +500 (esperado +500)", 1},
        {8, [&](Bench &b) { b.pre_mano = 4; }, "cartas en la mano 4 → 5", 1},
        {9, [&](Bench &b) { en(b, 20, 4); b.d.casillas[20].banderas = 0; b.d.lp(1, 6300); b.pre_atk = 2600; },
         "rival en defensa cayó; LP del rival 8000 → 6300 (esperado -1700)", 1},
        {9, [&](Bench &b) { en(b, 20, 4); b.d.lp(1, 6300); b.pre_atk = 2600; }, "rival en defensa sigue; LP del rival 8000 → 6300 (esperado -1700)", 0},
        {10, [&](Bench &b) { en(b, 5, 1); }, "después del primer ataque puede atacar otra vez", 1},
        {10, [&](Bench &b) { en(b, 5, 1); b.d.casillas[5].banderas |= 0x4000; }, "después del primer ataque NO puede atacar otra vez", 0},
        {11, [&](Bench &b) { b.d.lp(1, 7800); }, "LP del rival 8000 → 7800 (esperado -200)", 1},
        {12, [&](Bench &b) { en(b, 20, 2); b.d.casillas[20].bono = -100; }, "ATK del rival -100 (esperado -100)", 1},
        {13, [&](Bench &b) { b.d.lp(1, 7500); }, "la tuya cayó; LP del rival 8000 → 7500 (esperado -500)", 1},
        {13, [&](Bench &b) { en(b, 5, 3); b.d.lp(1, 7500); }, "la tuya sigue; LP del rival 8000 → 7500 (esperado -500)", 0},
        {14, [&](Bench &) {}, "la tuya cayó, el rival cayó (esperado: caen los dos)", 1},
        {14, [&](Bench &b) { en(b, 20, 1); }, "la tuya cayó, el rival sigue (esperado: caen los dos)", 0},
        // An odd ATK keeps the larger half: 1555 → 778.
        {15, [&](Bench &b) { en(b, 5, 3); b.d.casillas[5].atk = 1555; b.d.casillas[5].bono = -777; b.pre_atk = 1555; },
         "la tuya sigue; ATK 1555 → 778 (esperado la mitad)", 1},
        {15, [&](Bench &b) { en(b, 5, 3); b.d.casillas[5].atk = 1555; b.d.casillas[5].bono = -778; b.pre_atk = 1555; },
         "la tuya sigue; ATK 1555 → 777 (esperado la mitad)", 0},
        {16, [&](Bench &b) { b.d.lp(1, 7700); b.d.lp(0, 8300); }, "el rival perdió 300; tus LP 8000 → 8300 (esperado +300)", 1},
        {16, [&](Bench &) {}, "el rival perdió 0; tus LP 8000 → 8000 (esperado +0)", 0},
        // The catalogue's value for rage (300) replaces the default 200.
        {17, [&](Bench &b) { en(b, 5, 1); b.d.casillas[5].bono = 300; b.pre_atk = 2600; }, "rival cayó; su ATK 2600 → 2900 (esperado +300)", 1},
        {17, [&](Bench &b) { en(b, 5, 1); b.d.casillas[5].bono = 200; b.pre_atk = 2600; }, "rival cayó; su ATK 2600 → 2800 (esperado +300)", 0},
        {18, [&](Bench &b) { en(b, 5, 2); b.d.casillas[5].bono = 1800; b.pre_atk = 1800; }, "con 1500 LP su ATK 1800 → 3600 (esperado el doble)", 1},
        {19, [&](Bench &b) { en(b, 5, 3); }, "rivales en el campo: 0 (esperado 0); la tuya sigue", 1},
        {19, [&](Bench &b) { en(b, 5, 3); en(b, 21, 3); }, "rivales en el campo: 1 (esperado 0); la tuya sigue", 0},
        {20, [&](Bench &) {}, "monstruos que quedan: 0 (esperado 0, también la propia)", 1},
        {20, [&](Bench &b) { en(b, 6, 2); }, "monstruos que quedan: 1 (esperado 0, también la propia)", 0},
        {21, [&](Bench &b) { b.pre_salto = 1; }, "la trampa saltó con un ataque normal (control)", 1},
        {21, [&](Bench &) {}, "la trampa NO saltó con un ataque normal (control)", 0},
        // Row 22 after a failed control row always fails; never run, the control counts as sprung.
        {22, [&](Bench &b) { b.pre_control = 0; }, "sin control: la trampa tampoco salta sin el efecto (no se puede saber)", 0},
        {22, [&](Bench &b) { b.pre_control = -1; }, "la trampa no saltó", 1},
        {22, [&](Bench &b) { b.pre_control = 1; b.pre_salto = 1; }, "la trampa saltó igual", 0},
        {27, [&](Bench &b) { en(b, 5, 2); }, "el rival destruye a las de 1500 o más: la invulnerable sigue, tu otra cayó", 1},
        {28, [&](Bench &) {}, "con la Kalmex del juego: la invulnerable cayó (su texto: cae), el rival cayó", 1},
        {29, [&](Bench &b) { en(b, 5, 3); b.d.casillas[5].bono = 4000; b.d.lp(0, 4000); b.pre_atk = 500; },
         "tus LP 8000 → 4000; su ATK 500 → 4500 (esperado +4000)", 1},
        {30, [&](Bench &b) { en(b, 20, 2); }, "rival sigue, la bomba explotó", 0},
        {30, [&](Bench &) {}, "rival cayó, la bomba explotó", 1},
        {31, [&](Bench &b) { en(b, 21, 3); en(b, 20, 1); b.d.casillas[20].banderas = 0; }, "rival de 2600 ATK cayó, rival de 500 ATK sigue (umbral 1500)", 1},
    };
    correr_juicios(*this, juicios, sizeof juicios / sizeof juicios[0]);
}

TEST_F(Bench, LaBombaConValorCeroLevantaTresFinesDeTurno) {
    static int fines;
    static bool suscrito;
    if (!suscrito) evento_suscribir(EVENTO_FIN_DE_TURNO, [](uint32_t, EventoDatos *, void *) { fines++; }, nullptr);
    suscrito = true;
    catalogo({{"time-bomb"}});
    fines = 0;
    BANCO_ESCENARIOS[30].actuar();
    EXPECT_EQ(fines, 3);
    catalogo({{"time-bomb", 5}});
    fines = 0;
    BANCO_ESCENARIOS[30].actuar();
    EXPECT_EQ(fines, 5);
}

TEST_F(Bench, FilaCeroConElEquipoDelMod) {
    d.colocar(25, 5, 75, DueloSintetico::BOCA_ABAJO);
    d.escribir(j);
    char salida[BANCO_DETALLE];
    EXPECT_EQ(BANCO_ESCENARIOS[0].comprobar(salida, sizeof salida), 0);
    EXPECT_STREQ(salida, "el mod no tiene un equipo «inmune-trampas»");
    EXPECT_EQ(campo(25, CASILLA_BANDERAS), 0);
    EXPECT_EQ(campo(25, CASILLA_CARTA), 0);
    mod(R"({"equipos": {"nuevos": [{"carta": 330, "efecto": "inmune-trampas"}]}})");
    d.escribir(j);
    banco.antes_inmune = 1;
    EXPECT_EQ(BANCO_ESCENARIOS[0].comprobar(salida, sizeof salida), 1);
    EXPECT_STREQ(salida, "el equipo quedó anotado; al atacar la trampa no saltó (sigue puesta, la tuya cayó)");
    banco.salto_trampa = 1;
    EXPECT_EQ(BANCO_ESCENARIOS[0].comprobar(salida, sizeof salida), 0);
    EXPECT_STREQ(salida, "el equipo quedó anotado; al atacar la trampa SALTÓ (ya no está, la tuya cayó)");
}

TEST_F(Bench, ElParDeTrampasDelMod) {
    banco.carta_trampa = 5;
    banco.carta_fuerte = 1;
    banco.carta_debil = 3;
    nombres.nombre(640, "Holbrenz");
    // Row 24: your attacker against the machine's trap pair; the sprung trap in the word.
    mod(R"({"trampasNuevas": {"cartas": [{"tipo": "holbrenz", "carta": 640}]}})");
    BANCO_ESCENARIOS[24].preparar();
    EXPECT_EQ(campo(25, CASILLA_CARTA), 640);
    EXPECT_EQ(campo(26, CASILLA_CARTA), 5);
    EXPECT_EQ(campo(26, CASILLA_BANDERAS), 0x9000);
    banco_quitar_carta(5);
    duelo_fijar_global(&j.ctx, GLOBAL_TRAMPA_EN_ATAQUE, 640);
    duelo_fijar_global(&j.ctx, GLOBAL_TURNO, 1);
    char salida[BANCO_DETALLE];
    EXPECT_EQ(BANCO_ESCENARIOS[24].comprobar(salida, sizeof salida), 1);
    EXPECT_STREQ(salida, "tu Leon de bronce ataca contra Holbrenz + Cepo de espinas boca abajo: saltó Holbrenz (esperado Holbrenz); "
                         "el atacante cayó (esperado: cae), el defensor sigue (esperado: sigue)");
    EXPECT_EQ(duelo_turno(&j.ctx), 0);
    EXPECT_EQ(campo(25, CASILLA_BANDERAS) | campo(26, CASILLA_BANDERAS), 0);
    // Without the trap in the mod.
    mod(R"({"trampasNuevas": {"cartas": []}})");
    BANCO_ESCENARIOS[24].preparar();
    EXPECT_EQ(BANCO_ESCENARIOS[24].comprobar(salida, sizeof salida), 0);
    EXPECT_STREQ(salida, "el mod no tiene esa trampa");
    EXPECT_EQ(campo(26, CASILLA_BANDERAS), 0);
}

// ---- Hand set-up mode and scenes ----

TEST_F(Bench, PasoDeLaManoYSusBotones) {
    en_campo();
    setenv("TESSARN_BANCO_MANO_PASO", "0", 1);
    EXPECT_EQ(banco_mano_paso(), 60);
    setenv("TESSARN_BANCO_MANO_PASO", "-5", 1);
    EXPECT_EQ(banco_mano_paso(), 60);
    setenv("TESSARN_BANCO_MANO_PASO", "30", 1);
    EXPECT_EQ(banco_mano_paso(), 30);
    unsetenv("TESSARN_BANCO_MANO_PASO");
    EXPECT_EQ(banco_mano_paso(), 60);
    EXPECT_EQ(lineas(), (std::vector<std::string>{"MANO: BANCO_MANO_PASO 0 no vale; se usa 60",
                                                  "MANO: BANCO_MANO_PASO -5 no vale; se usa 60"}));
    // The built-in sequence: each letter in the first 4 frames of its step, nothing after it.
    const char *seq = "URUXXLXXX";
    std::string visto;
    for (int c = 0; c < 9 * 60 + 60; c++) {
        uint16_t b = banco_boton_de_paso(seq, c, 60);
        if (c % 60 >= 4 || c >= 9 * 60) EXPECT_EQ(b, 0) << c;
        else if (c % 60 == 0) visto += b == BOTON_ARRIBA ? 'U' : b == BOTON_DERECHA ? 'R' : b == BOTON_CRUZ ? 'X' : b == BOTON_IZQUIERDA ? 'L' : '?';
    }
    EXPECT_EQ(visto, seq);
    EXPECT_EQ(banco_boton_de_paso("VW", 3, 60), BOTON_L2);
    EXPECT_EQ(banco_boton_de_paso("VW", 61, 60), BOTON_R2);
    EXPECT_EQ(banco_boton_de_paso("XXXXLX", 4 * 60 + 2, 60), BOTON_IZQUIERDA);
    EXPECT_EQ(banco_boton_de_paso("Z", 0, 60), 0);
    EXPECT_EQ(banco_boton_de_paso("X", 0, 0), 0);
}

TEST_F(Bench, CartasDeLaManoYAtaqueDeLaEscena) {
    uint32_t c[5];
    EXPECT_EQ(banco_mano_cartas("0,0,123", c), 3);
    EXPECT_EQ(std::vector<uint32_t>(c, c + 5), (std::vector<uint32_t>{0, 0, 123, 0, 0}));
    banco_mano_cartas("1, 2,x,723,-4,9,9", c);
    EXPECT_EQ(std::vector<uint32_t>(c, c + 5), (std::vector<uint32_t>{1, 2, 0, 0, 0}));
    struct {
        const char *texto;
        bool bien;
        int a, b;
    } casos[] = {{"5>20", true, 5, 20}, {"5", true, 5, -1}, {"", false, -1, -1}, {"30>20", false, -1, -1},
                 {"5>", false, -1, -1}, {"5>x", false, -1, -1}, {"5x", false, -1, -1}, {"5>99999999999", false, -1, -1}};
    for (const auto &k : casos) {
        int a = 7, b = 7;
        EXPECT_EQ(banco_escena_ataque(k.texto, &a, &b), k.bien) << k.texto;
        EXPECT_EQ(a, k.a) << k.texto;
        EXPECT_EQ(b, k.b) << k.texto;
    }
}

TEST_F(Bench, LosElementosDeUnaEscena) {
    en_campo();
    for (int s = 5; s < 30; s++) d.vaciar(s);
    d.robadas(0, 5);
    d.robadas(1, 7);
    d.escribir(j);
    olvidar_llamadas();
    int n = banco_aplicar_escena("p5=1,d6=2,m7=3,t10=5,g0=3,o0=rage,v1=0,h0=0,f8=rage,q9=7,p31=1,p6=4");
    EXPECT_EQ(n, 10);
    EXPECT_TRUE(campo(5, CASILLA_BANDERAS) & 0x8000);
    EXPECT_EQ(campo(6, CASILLA_BANDERAS) & 0x0800, 0x0800);
    EXPECT_EQ(campo(7, CASILLA_BANDERAS) & 0x9400, 0x9000);
    EXPECT_EQ(campo(10, CASILLA_CARTA), 5);
    EXPECT_EQ(campo(10, CASILLA_BANDERAS), 0x9000);
    EXPECT_EQ(duelo_entrada(&j.ctx, 5, ENTRADA_CARTA), 3);
    EXPECT_EQ(duelo_entrada(&j.ctx, 5, ENTRADA_ORIGEN), 5);
    EXPECT_EQ(duelo_partida_mazo(&j.ctx, 5), 3u);
    EXPECT_EQ(duelo_robadas(&j.ctx, 0), 6);
    EXPECT_EQ(banco_leer_lp(1), 0);
    EXPECT_EQ(duelo_entrada(&j.ctx, 47, ENTRADA_CARTA), 344);
    std::vector<std::string> l = lineas();
    auto tiene = [&](const std::string &x) { return std::find(l.begin(), l.end(), x) != l.end(); };
    EXPECT_TRUE(tiene("ESCENA: p5 = Leon de bronce")) << l.size();
    EXPECT_TRUE(tiene("ESCENA: t10 = Cepo de espinas"));
    EXPECT_TRUE(tiene("ESCENA: la próxima de la máquina (entrada 47) = Fendrix (344)"));
    EXPECT_TRUE(tiene("ESCENA: v1 = 0"));
    EXPECT_TRUE(tiene("ESCENA: q9 = 7"));
    // The slot above 29 ended the scene: p6=4 after it was not applied.
    EXPECT_FALSE(tiene("ESCENA: p6 = " + std::string(banco_nombre_carta(4))));
    bool orbe = false;
    for (const std::string &x : l) orbe |= !x.rfind("ESCENA: orbe rage en ", 0) && x.find(", copia 1 (casilla 5 del mazo guardado): ") != std::string::npos;
    EXPECT_TRUE(orbe);
    EXPECT_EQ(banco_aplicar_escena("p5"), 0);
    EXPECT_EQ(banco_aplicar_escena("p5=1,p6"), 1);
}

// A "g" with 40 drawn, an "h" with the machine's 40 drawn and an "o" with no "g" before
// write nothing: the bytes after each side's 40 entries stay as they were.
TEST_F(Bench, UnaEscenaNoEscribeFueraDeLasCuarentaEntradas) {
    en_campo();
    d.robadas(0, 40);
    d.robadas(1, 40);
    d.escribir(j);
    uint32_t tras_mazo = bus_leer32(&j.ctx, JUEGO_PARTIDA + PARTIDA_MAZO + 2 * PARTIDA_CARTAS_MAZO);
    uint32_t entrada40 = bus_leer32(&j.ctx, duelo_dir_entrada(40)), entrada80 = bus_leer32(&j.ctx, duelo_dir_entrada(80));
    EXPECT_EQ(banco_aplicar_escena("o0=rage,g1=3,h2=0,p5=1"), 4);
    EXPECT_EQ(bus_leer32(&j.ctx, JUEGO_PARTIDA + PARTIDA_MAZO + 2 * PARTIDA_CARTAS_MAZO), tras_mazo);
    EXPECT_EQ(bus_leer32(&j.ctx, duelo_dir_entrada(40)), entrada40);
    EXPECT_EQ(bus_leer32(&j.ctx, duelo_dir_entrada(80)), entrada80);
    EXPECT_EQ(duelo_robadas(&j.ctx, 0), 40);
    std::vector<std::string> l = lineas();
    ASSERT_GE(l.size(), 4u);
    EXPECT_EQ(l[0], "ESCENA: orbe rage sin una carta g antes");
    EXPECT_EQ(l[1], "ESCENA: g1: la entrada 40 sale de las 40 del mazo; no se escribe");
    EXPECT_EQ(l[2], "ESCENA: h2: la entrada 80 sale de las 40 del mazo; no se escribe");
    EXPECT_EQ(l[3], "ESCENA: p5 = Leon de bronce");
}

// Seeded mutations of the setting texts: every parse ends, and no write leaves the
// deck entries or the saved deck.
TEST_F(Bench, MutacionesDeLosTextosDeLaEscena) {
    en_campo();
    const std::string base[] = {"p5=1,d6=2,m7=3,t10=5,g0=3,o0=rage,y5=rage,v1=0,h0=0,f8=rage", "0,0,123,4,5", "5>20", "URUXXLXXX"};
    const char alfabeto[] = "pdmtgoyvhfru0123456789=,>- x\xC3\xA9";
    uint32_t semilla = 0x74u;
    auto azar = [&]() { return semilla = semilla * 1103515245u + 12345u, semilla >> 8; };
    uint32_t tras80 = bus_leer32(&j.ctx, duelo_dir_entrada(80));
    for (int k = 0; k < 400; k++) {
        std::string t = base[k % 4];
        for (uint32_t m = azar() % 6; m > 0; m--) {
            uint32_t i = t.empty() ? 0 : azar() % t.size();
            switch (azar() % 3) {
            case 0: t.insert(t.begin() + i, alfabeto[azar() % (sizeof alfabeto - 1)]); break;
            case 1: if (!t.empty()) t.erase(t.begin() + i); break;
            default: if (!t.empty()) t[i] = alfabeto[azar() % (sizeof alfabeto - 1)]; break;
            }
        }
        if (azar() % 8 == 0) t += std::string(azar() % 200, '9');
        d.robadas(0, (uint8_t)(azar() % 41));
        d.robadas(1, (uint8_t)(azar() % 41));
        d.escribir(j);
        banco_aplicar_escena(t.c_str());
        uint32_t c[5];
        banco_mano_cartas(t.c_str(), c);
        for (uint32_t x : c) EXPECT_LE(x, 722u);
        int a, b;
        if (banco_escena_ataque(t.c_str(), &a, &b)) {
            EXPECT_TRUE(a >= 0 && a <= 29 && b >= -1 && b <= 29) << t;
        }
        banco_boton_de_paso(t.c_str(), (int32_t)(azar() % 600), 60);
        EXPECT_LE(duelo_robadas(&j.ctx, 0), 40) << t;
        EXPECT_EQ(bus_leer32(&j.ctx, duelo_dir_entrada(80)), tras80) << t;
    }
}

// ---- Check-phase watchers, frame by frame on the synthetic duel ----

struct Vigias : Bench {
    // One frame of the check state: the game's words from `mover`, then the watchers.
    void cuadro(const std::function<void()> &mover = {}) {
        if (mover) mover();
        banco.cuadro++;
        banco_vigias_cuadro();
    }
    void turno_fase(int t, uint32_t f) {
        duelo_fijar_global(&j.ctx, GLOBAL_TURNO, (uint32_t)t);
        duelo_fijar_global(&j.ctx, GLOBAL_FASE, f);
    }
    int cuantas(const std::string &prefijo) {
        int n = 0;
        for (const std::string &x : lineas()) n += !x.rfind(prefijo, 0);
        return n;
    }
};

TEST_F(Vigias, LpCeroModosUnaVezYLineasDeEstado) {
    en_campo();
    for (int s = 20; s < 25; s++) d.vaciar(s);
    d.escribir(j);
    banco.victima = 2;
    banco.lp_cero_armado = 1;
    banco.lp_cero.al_llegar = 1;
    turno_fase(1, 0x8004);
    for (int k = 0; k < 10; k++) cuadro();
    EXPECT_EQ(banco_leer_lp(1), 8000);
    EXPECT_EQ(banco.lp_cero.llegada, 0);
    d.colocar(21, 2, 71);
    d.escribir(j);
    cuadro();
    EXPECT_EQ(banco.lp_cero.llegada, 1);
    EXPECT_EQ(banco_leer_lp(1), 0);
    banco_fijar_lp(1, 500);
    for (int k = 0; k < 40; k++) cuadro();
    EXPECT_EQ(banco_leer_lp(1), 500) << "one-shot";
    EXPECT_EQ(cuantas("  t11: la máquina, a 0 LP"), 1);
    // Status lines: one at the start, one on arrival, then every 8 counts (16, 24, ..., 48).
    EXPECT_EQ(cuantas("  t"), 2 + 5 + 1) << lineas().size();
    EXPECT_EQ(cuantas("  t11 turno 0 fase 8005 magia 0000 pedido -1 · tuya vacía (obj 00000000) · robada en 21 · obj 80120A80 +106=21 "), 1);
    // Never after count 4000.
    banco.lp_cero.cuadros = 4000;
    int antes = cuantas("  t");
    for (int k = 0; k < 24; k++) cuadro([&] { duelo_fijar_global(&j.ctx, GLOBAL_TURNO, (uint32_t)(k & 1)); });
    EXPECT_EQ(cuantas("  t"), antes);
    // The spell on screen, the machine's turn start, the hand after a machine turn.
    banco_reiniciar();
    en_campo();
    banco.lp_cero_armado = 1;
    banco.lp_cero.con_mano = 1;
    banco_fijar_lp(1, 8000);
    turno_fase(0, 0x8004);
    cuadro();
    EXPECT_EQ(banco_leer_lp(1), 8000) << "the machine has not had its turn yet";
    cuadro([&] { turno_fase(1, 0x8004); });
    cuadro([&] { turno_fase(0, 0x8004); });
    EXPECT_EQ(banco_leer_lp(1), 0);
    EXPECT_EQ(cuantas("  t3: la máquina, a 0 LP con tu mano en pantalla"), 1);
    banco_fijar_lp(1, 100);
    banco.lp_cero.al_turno = 1;
    banco.lp_cero.con_magia = 1;
    cuadro([&] { duelo_fijar_global(&j.ctx, GLOBAL_MENU_ELECCION, 0xC000); });
    EXPECT_EQ(banco_leer_lp(1), 0);
    EXPECT_EQ(cuantas("  t4: la máquina, a 0 LP con su magia en pantalla"), 1);
    cuadro([&] { turno_fase(1, 0x800C); });
    EXPECT_EQ(cuantas("  t5: la máquina, a 0 LP al empezar su turno"), 1);
    EXPECT_EQ(banco.lp_cero.fase12, 1);
}

// Nothing in the player's first turn; after the machine's turn, 60 frames at the hand
// record the LP; START every 30 frames while the player's turn runs; 4 turns disarm.
TEST_F(Vigias, LaCartaEnVariosTurnos) {
    en_campo();
    d.colocar(5, 2, 35);
    d.escribir(j);
    banco.vigilar = {};
    banco.vigilar.bandera = -1;
    banco.vigilar.armado = 1;
    banco.vigilar.casilla = 5;
    turno_fase(0, 0x8004);
    for (int k = 0; k < 200; k++) cuadro();
    EXPECT_EQ(banco.vigilar.turnos, 0);
    EXPECT_EQ(banco.pulsar_start, 0);
    int lp0 = 8000;
    for (int t = 1; t <= 4; t++) {
        for (int k = 0; k < 50; k++) cuadro([&] { turno_fase(1, 0x8005); });
        banco_fijar_lp(0, lp0 += 300);
        for (int k = 0; k < 59; k++) cuadro([&] { turno_fase(0, 0x8004); });
        EXPECT_EQ(banco.vigilar.turnos, t - 1);
        cuadro();
        EXPECT_EQ(banco.vigilar.turnos, t);
        EXPECT_EQ(banco.vigilar.lp[t - 1], lp0);
        int pulsado = 0;
        for (int k = 0; k < 30; k++) cuadro([&] { pulsado |= banco.pulsar_start == 4; banco.pulsar_start = 0; });
        EXPECT_EQ(pulsado || banco.pulsar_start == 4, t < 4) << t;
    }
    EXPECT_EQ(banco.vigilar.armado, 0);
    EXPECT_EQ(cuantas("  tu turno 4: LP 9200 · la carta sigue"), 1);
    // On the machine's side: after 20 frames at phase 4 of its turn; gone ends the watch.
    banco_reiniciar();
    en_campo();
    d.colocar(20, 2, 70);
    d.escribir(j);
    banco.vigilar.armado = 1;
    banco.vigilar.casilla = 20;
    banco.vigilar.maquina = 1;
    for (int k = 0; k < 5; k++) cuadro([&] { turno_fase(0, 0x8004); });
    for (int k = 0; k < 19; k++) cuadro([&] { turno_fase(1, 0x8004); });
    EXPECT_EQ(banco.vigilar.turnos, 0);
    cuadro();
    EXPECT_EQ(cuantas("  su turno 1: LP 8000 · la carta sigue"), 1);
    banco_quitar_carta(20);
    cuadro();
    EXPECT_EQ(banco.vigilar.armado, 0);
    EXPECT_EQ(cuantas("  la carta ya no está (cayó): se deja de mirar"), 1);
}

TEST_F(Vigias, GuardianMultiataqueYBuscador) {
    en_campo();
    // The guardian's halving keeps the larger half: 2600 → 1300.
    d.colocar(5, 1, 35);
    d.casillas[5].bono = -1300;
    d.escribir(j);
    banco.guardian.armado = 1;
    banco.guardian.carta = 1;
    cuadro();
    EXPECT_EQ(banco.guardian.visto, 1);
    EXPECT_EQ(cuantas("  t1 fase 8005 turno 0 · atacante "), 1);
    cuadro();
    EXPECT_EQ(cuantas("  t"), 1) << "same key, no line";
    banco.guardian.armado = 0;
    // Multi-attack: two runs of phase 9 with slot 20 attacking, then a switch to defence.
    d.colocar(20, 1, 70);
    d.escribir(j);
    banco.multi.armado = 1;
    banco.multi.posicion = -1;
    auto atacar = [&](bool si) {
        turno_fase(1, si ? 0x8009 : 0x8005);
        duelo_fijar_ataque(&j.ctx, DueloSintetico::objeto(20), DueloSintetico::objeto(5));
    };
    for (bool si : {true, true, false, true, false}) cuadro([&] { atacar(si); });
    EXPECT_EQ(banco.multi.ataques, 2);
    EXPECT_EQ(banco.multi.defensa, 0);
    cuadro([&] { fijar(20, CASILLA_BANDERAS, (uint32_t)campo(20, CASILLA_BANDERAS) | 0x0800); });
    EXPECT_EQ(banco.multi.defensa, 1);
    EXPECT_EQ(cuantas("  t6 la máquina ataca con su multiataque (ataque 2)"), 1);
    EXPECT_EQ(cuantas("  t8 su multiataque: EN DEFENSA (ataques 2, turno 1, fase 8005)"), 1);
    // The searcher: waits for the machine's turn, then the player's hand at phase 4.
    duelo_fijar_robadas(&j.ctx, 0, 5);
    for (int e = 5; e < 40; e++) duelo_fijar_entrada(&j.ctx, e, ENTRADA_CARTA, 1);
    duelo_fijar_entrada(&j.ctx, 9, ENTRADA_CARTA, 3);
    banco.buscador.fase = 1;
    cuadro([&] { turno_fase(0, 0x8004); });
    EXPECT_EQ(banco.buscador.fase, 1);
    cuadro([&] { turno_fase(1, 0x8004); });
    cuadro([&] { turno_fase(0, 0x8004); });
    EXPECT_EQ(banco.buscador.fase, 0);
    EXPECT_EQ(cuantas("  fase 8004 · mazo: elegida la entrada 9 ("), 1);
    EXPECT_EQ(banco.buscador.carta, 3u);
}

// The duel-end watch cycles the attacker through 20..24, forces the end after 900
// frames and reads the rating from the result record.
TEST_F(Vigias, FinDelDueloConTodasLasTrampas) {
    en_campo();
    for (int s = 5; s < 25; s++) d.vaciar(s);
    d.escribir(j);
    auto &f = banco.fin;
    f.armado = 1;
    f.cantidad = 7;
    for (int i = 0; i < 7; i++) f.trampas[i] = 5;
    f.atacante = 3;
    turno_fase(0, 0x8005);
    std::vector<int> casillas;
    for (int k = 0; k < 7 * 400 && f.sub != 4; k++) {
        int sub = f.sub;
        cuadro([&] {
            if (duelo_fase(&j.ctx) == FASE_ACCION) duelo_fijar_global(&j.ctx, GLOBAL_FASE, 0x8005);
        });
        if (sub == 0 && f.sub == 1) casillas.push_back(banco_buscar_en_zonas(20, 24, 3));
        if (f.sub == 0) duelo_fijar_global(&j.ctx, GLOBAL_TRAMPA_EN_ATAQUE, 0);
        if (f.sub == 2 && f.sub_cuadros == 5 && f.indice == 2) duelo_fijar_global(&j.ctx, GLOBAL_TRAMPA_EN_ATAQUE, 5);
    }
    EXPECT_EQ(casillas, (std::vector<int>{20, 21, 22, 23, 24, 20, 21}));
    EXPECT_EQ(f.saltadas, 1);
    EXPECT_EQ(banco_leer_lp(1), 0);
    EXPECT_EQ(cuantas("  la máquina, a 0 LP (tu turno)"), 1);
    EXPECT_EQ(cuantas("   3/7 "), 1);
    uint32_t registro = 0x801ED000u;
    bus_escribir32(&j.ctx, BANCO_REGISTRO_RESULTADO, registro);
    bus_escribir8(&j.ctx, registro + 56, 4);
    bus_escribir8(&j.ctx, registro + 57, 1);
    bus_escribir32(&j.ctx, registro + 44, 97);
    for (int k = 0; k < 900; k++) cuadro();
    EXPECT_EQ(cuantas("  el duelo no terminó solo (fase 8005, LP 8000 / 0): gana el jugador como F6"), 1);
    EXPECT_EQ(duelo_fase(&j.ctx), 13);
    for (int k = 0; k < 121; k++) cuadro();
    EXPECT_EQ(f.armado, 0);
    EXPECT_EQ(f.rango, 4);
    EXPECT_EQ(f.tec, 1);
    EXPECT_EQ(f.puntaje, 97);
    EXPECT_EQ(banco.espera_minima, banco.cuadro);
}

// ---- The second half's judgments and set-up writes ----

TEST_F(Bench, JuiciosDeLasFilasDeLaSegundaMitad) {
    auto en = [](Bench &b, int s, int carta) { b.d.colocar(s, carta, s < 15 ? 30 + s % 10 : 70 + s % 10); };
    const uint32_t PEDIDO = 0x801ED010u;
    // The take-control victim at 21 in its expected place.
    auto robada = [&](Bench &b, int16_t z) {
        en(b, 21, 1);
        b.d.objetos[21].x = 120, b.d.objetos[21].y = z;
        banco.victima = 1;
        banco.pedido = PEDIDO;
        bus_escribir8(&b.j.ctx, PEDIDO, 5);
        bus_escribir16(&b.j.ctx, 0x800908A0u + 4 * 21, 120);
        bus_escribir16(&b.j.ctx, 0x800908A0u + 4 * 21 + 2, 40);
    };
    const Juicio juicios[] = {
        {32, [&](Bench &) {}, "el mod no tiene Fendrix para la máquina (o no se encontró su pedido)", 0},
        {33, [&](Bench &b) { banco.pedido = PEDIDO; bus_escribir8(&b.j.ctx, PEDIDO, 5); banco.victima = 1; },
         "no se la llevó: tu casilla quedó vacía (pedido en 801ED010 = 5)", 0},
        {37, [&](Bench &b) { robada(b, 40); },
         "casilla 21; objeto 80120A80 en la casilla 21, en (120, 40) (esperado (120, 40)); tu casilla vacía, su objeto 00000000", 1},
        {38, [&](Bench &b) { robada(b, 41); en(b, 5, 2); },
         "casilla 21; objeto 80120A80 en la casilla 21, en (120, 41) (esperado (120, 40)); tu casilla SIGUE OCUPADA, su objeto 80120280", 0},
        {35, [&](Bench &) {}, "el mod no tiene Dioses", 0},
        {41, [&](Bench &b) { en(b, 20, 1); b.d.casillas[20].banderas |= 0x1000; }, "Leon de bronce boca abajo en la casilla 20 (banderas 9400): modelo no (bien)", 1},
        {42, [&](Bench &b) { en(b, 20, 3); }, "cuadros con modelo boca abajo 0 (-), boca arriba con modelo 0; su campo: 20:Rata del foso/8400/-", 1},
        {42, [&](Bench &) { banco.modelos.abajo = 3; snprintf(banco.modelos.texto, sizeof banco.modelos.texto, "casilla 21"); },
         "cuadros con modelo boca abajo 3 (casilla 21), boca arriba con modelo 0; su campo:", 0},
        // Row 43 always passes.
        {43, [&](Bench &b) { b.d.fase(0x800D); }, "fase 800d (las cartas obtenidas, en el registro)", 1},
        {44, [&](Bench &b) { b.d.fase(0x800D); banco.lp_cero.fase12 = 1; }, "fase 800d; pasó por la fase 12 (YOU WIN)", 1},
        {45, [&](Bench &b) { b.d.fase(0x800D); }, "fase 800d; NO pasó por la fase 12 (los resultados encima del campo)", 0},
        {46, [&](Bench &b) { b.d.fase(0x800C); banco.lp_cero.fase12 = 1; }, "fase 800c; pasó por la fase 12 (YOU WIN)", 0},
        {48, [&](Bench &) {}, "el mod no tiene Brumel con manejador de la máquina (o no se pudo pedir)", 0},
        {49, [&](Bench &) {}, "no se pudo invocar", 0},
        {49, [&](Bench &b) { en(b, 7, 3); banco.buscador.casilla = 7; },
         "casilla 7, carta Rata del foso, objeto 80120380 (+106 7) · fase 0004 · mirar las capturas (con BUSCA_DIRECTO=1, como antes: parada encima del campo)", 1},
        {50, [&](Bench &) {}, "el mod no tiene Quellor o la máquina no tiene una carta débil con efectos", 0},
        {52, [&](Bench &) {
             banco.fin.cantidad = 32, banco.fin.saltadas = 3, banco.fin.flancos = 2, banco.fin.fase12 = 1;
             banco.fin.rango = 9, banco.fin.tec = 1, banco.fin.puntaje = 90;
             banco.antes_mano = premios_trampas_propias() - 3;
         },
         "32 trampas: saltaron 3, el motor contó 3 (el método viejo, flanco de gp+802: 2); regla 0; pasó por YOU WIN; rango S-TEC (puntaje 90)", 1},
        {52, [&](Bench &) { banco.fin.cantidad = 32; banco.antes_mano = premios_trampas_propias(); },
         "32 trampas: saltaron 0, el motor contó 0 (el método viejo, flanco de gp+802: 0); regla 0; SIN fase 12; rango ?-? (puntaje 0)", 0},
        {53, [&](Bench &b) { en(b, 5, 1); b.pre_atk = 2600; }, "tu casilla ocupada (banderas 8400), objeto 80120280 en la casilla 5, ATK 2600 → 2600", 1},
        {53, [&](Bench &) {}, "tu casilla vacía (banderas 0000), objeto 00000000 en la casilla -1, ATK 0 → 0", 0},
        {54, [&](Bench &) { banco.guardian.visto = 1; }, "el Guardián la salvó; al final: turno tuyo, fase 4, tu casilla cayó, tus LP 8000", 1},
        {54, [&](Bench &b) { b.d.turno(1); banco.guardian.visto = 1; }, "el Guardián la salvó; al final: turno de la MÁQUINA (TRABADO), fase 4, tu casilla cayó, tus LP 8000", 0},
        {55, [&](Bench &) { banco.multi.ataques = 2; }, "Leon de bronce atacó 2 veces (esperado 2); al final, turno tuyo", 1},
        {55, [&](Bench &) { banco.multi.ataques = 2; banco.multi.defensa = 1; },
         "Leon de bronce atacó 2 veces (esperado 2) y DESPUÉS DE ATACAR SE PUSO EN DEFENSA; al final, turno tuyo", 0},
        {56, [&](Bench &) { banco.multi.ataques = 1; }, "Leon de bronce atacó 1 veces y siguió en ataque; al final, turno tuyo", 1},
        {57, [&](Bench &) {}, "el mod no tiene la trampa «dovrenza»", 0},
        {75, [&](Bench &b) { b.pre_atk = 500; banco.antes_atk_rival = 2600; },
         "#0 (2600) ataca a tu #0 (500): la tuya cayó, la de la máquina cayó (esperado: caen las dos); fase 0004", 1},
        {77, [&](Bench &) {}, "el mod no tiene esa magia", 0},
        {78, [&](Bench &) {}, "el mod no tiene cartas con «atk-def-by-graveyard»", 0},
        {79, [&](Bench &) {}, "el mod no tiene cartas con «regen-per-turn»", 0},
        {60, [&](Bench &) {}, "el mod no tiene la trampa «dovrenza»", 0},
        {61, [&](Bench &) {}, "el mod no tiene ese barrido o no hay tres monstruos que lo cumplan", 0},
        {64, [&](Bench &) {}, "la máquina no tiene en su mazo una carta con Maldición", 0},
        {69, [&](Bench &) {}, "el mod no tiene una carta con «absorber-aliados»", 0},
        {80, [&](Bench &b) { en(b, 5, 3); }, "la tuya sigue; tus LP 8000 → 8000 (esperado: sigue y 0 de daño)", 1},
        {80, [&](Bench &b) { en(b, 5, 3); b.d.lp(0, 7000); }, "la tuya sigue; tus LP 8000 → 7000 (esperado: sigue y 0 de daño)", 0},
    };
    correr_juicios(*this, juicios, sizeof juicios / sizeof juicios[0]);
}

// Row 78: the drawn count clamped to 0..35 and restored after the check; row 50's next
// draw is not written past entry 79; row 40 with an unmatched spell; row 34 by default.
TEST_F(Bench, PreparacionesDeLaSegundaMitad) {
    en_campo();
    nombres.nombre(600, "Tumba viva");
    nombres.nombre(610, "Canje");
    d.carta(600, {1200, 1000, 1, 2, 0}, 0x14);
    d.robadas(0, 9);
    d.escribir(j);
    mod(R"({"efectos": {"cartas": [{"carta": 600, "efectos": [{"plantilla": "atk-def-by-graveyard", "porCarta": 50}]}]},
            "magiasNuevas": {"cartas": [{"tipo": "quellor", "carta": 610}]}})");
    setenv("TESSARN_BANCO_CEMENTERIO", "300", 1);
    BANCO_ESCENARIOS[78].preparar();
    EXPECT_EQ(duelo_robadas(&j.ctx, 0), 40);
    EXPECT_EQ(campo(5, CASILLA_CARTA), 600);
    fijar(5, CASILLA_BONO, 35 * 50);
    char salida[BANCO_DETALLE];
    EXPECT_EQ(BANCO_ESCENARIOS[78].comprobar(salida, sizeof salida), 1);
    EXPECT_STREQ(salida, "Tumba viva con 35 en el cementerio: modificador +1750 (esperado +1750), ATK a la vista 2950");
    EXPECT_EQ(duelo_robadas(&j.ctx, 0), 9);
    unsetenv("TESSARN_BANCO_CEMENTERIO");
    BANCO_ESCENARIOS[78].preparar();
    EXPECT_EQ(duelo_robadas(&j.ctx, 0), 12);
    std::vector<std::string> l = lineas();
    EXPECT_NE(std::find(l.begin(), l.end(), "  robadas 9 → 40 (cementerio deducido: 35 (BANCO_CEMENTERIO 300 fuera de 0..35)); la carta: Tumba viva (600), 50 por carta"), l.end());
    EXPECT_EQ(l.back(), "  robadas 9 → 12 (cementerio deducido: 7); la carta: Tumba viva (600), 50 por carta");
    // Row 50 with the machine's 40 drawn: entry 80 (the campaign script) stays as it was.
    duelo_fijar_robadas(&j.ctx, 1, 40);
    uint32_t tras = bus_leer32(&j.ctx, duelo_dir_entrada(80));
    BANCO_ESCENARIOS[50].preparar();
    EXPECT_EQ(bus_leer32(&j.ctx, duelo_dir_entrada(80)), tras);
    l = lineas();
    bool dicho = false;
    for (const std::string &x : l) dicho |= x == "  la máquina robó 40; la entrada 80 sale de las 40 del mazo; no se escribe; la tuya: Leon de bronce";
    EXPECT_TRUE(dicho);
    duelo_fijar_robadas(&j.ctx, 1, 6);
    BANCO_ESCENARIOS[50].preparar();
    EXPECT_EQ(duelo_entrada(&j.ctx, 46, ENTRADA_CARTA), 610);
    EXPECT_EQ(duelo_partida_mazo(&j.ctx, 0), 1u);
    // Row 40 with a spell name that matches nothing: "¿?" and card 0, no entry written.
    setenv("TESSARN_BANCO_MAGIA", "nada así", 1);
    duelo_fijar_entrada(&j.ctx, 46, ENTRADA_CARTA, 77);
    BANCO_ESCENARIOS[40].preparar();
    unsetenv("TESSARN_BANCO_MAGIA");
    EXPECT_EQ(duelo_entrada(&j.ctx, 46, ENTRADA_CARTA), 77);
    EXPECT_EQ(lineas().back(), "  la máquina robó 6; sus próximas 1 (desde la entrada 46) = ¿? (carta 0); sus LP 3000");
    // Row 34 with DIOSES_INMUNES_ROBO at its default takes the strong card.
    BANCO_ESCENARIOS[34].preparar();
    EXPECT_EQ(banco.victima, banco.carta_fuerte);
    EXPECT_EQ(campo(5, CASILLA_CARTA), 1);
}

// The revive rows summon the mod's card from the machine's entry 79; the sweep rows pick
// three targets its template would hit.
TEST_F(Bench, ReviviryBarrerConElMod) {
    en_campo();
    for (int s = 5; s < 25; s++) d.vaciar(s);
    d.carta(600, {1200, 1000, 1, 2, 0}, 0x14);
    d.carta(601, {1600, 1000, 1, 2, 0}, 0x14);
    d.escribir(j);
    nombres.nombre(600, "Brujo");
    mod(R"({"efectos": {"cartas": [{"carta": 600, "efectos": [{"plantilla": "debuff-enemies"}]},
                                   {"carta": 601, "efectos": [{"plantilla": "destroy-on-summon", "umbralAtk": 1700}]}]}})");
    BANCO_ESCENARIOS[64].preparar();
    EXPECT_EQ(duelo_entrada(&j.ctx, 79, ENTRADA_CARTA), 600);
    EXPECT_EQ(campo(20, CASILLA_CARTA), 2);
    olvidar_llamadas();
    BANCO_ESCENARIOS[64].actuar();
    std::vector<Llamada> l = llamadas();
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0], (Llamada{0x80024D34u, duelo_dir_casilla(5), 79}));
    EXPECT_EQ(banco.espera_minima, 300);
    fijar(20, CASILLA_BONO, (uint32_t)-500);
    char salida[BANCO_DETALLE];
    EXPECT_EQ(BANCO_ESCENARIOS[64].comprobar(salida, sizeof salida), 1);
    EXPECT_STREQ(salida, "Brujo (entrada 79 de la máquina) en TU campo: el rival -500 de ATK, banderas 8400 → 8400 (esperado: le hace algo)");
    // Sweep: three monsters without effect text, ATK 1700..2400, in card-id order.
    BANCO_ESCENARIOS[61].preparar();
    EXPECT_EQ(campo(20, CASILLA_CARTA), 2);
    for (int s = 20; s < 23; s++) {
        EXPECT_TRUE(banco_boca_arriba(s)) << s;
        EXPECT_GE(banco_atk(s), 1700) << s;
        EXPECT_LE(banco_atk(s), 2400) << s;
    }
    EXPECT_LT(campo(21, CASILLA_CARTA), campo(22, CASILLA_CARTA));
    EXPECT_EQ(BANCO_ESCENARIOS[61].comprobar(salida, sizeof salida), 0);
    std::string t = salida;
    EXPECT_EQ(t.rfind("#601 (SIN efecto) invocada por ti: de Lobo gris, ", 0), 0u) << t;
    EXPECT_NE(t.find(" quedan 3 (esperado 0); ella cayó"), std::string::npos) << t;
}

// Row 74 places one copy more than orbs, the last listed "sin orbe"; row 63 without the
// mod's "tebrinor" spell passes with no ATK test; rows 65 and 73 name their missing pieces.
TEST_F(Bench, MaldicionConOrbesYMagiaTuya) {
    en_campo();
    for (int s = 5; s < 25; s++) d.vaciar(s);
    d.carta(600, {1200, 1000, 1, 2, 0}, 0x14);
    d.escribir(j);
    nombres.nombre(600, "Brujo");
    mod(R"({"efectos": {"cartas": [{"carta": 600, "efectos": [{"plantilla": "debuff-enemies", "cantidad": 300, "tipos": [77]}]}]}})");
    setenv("TESSARN_BANCO_MALDICION_ORBES", "watcher,guardian", 1);
    BANCO_ESCENARIOS[74].preparar();
    unsetenv("TESSARN_BANCO_MALDICION_ORBES");
    for (int s = 5; s < 8; s++) EXPECT_EQ(campo(s, CASILLA_CARTA), 3) << s;
    EXPECT_FALSE(banco_boca_arriba(8));
    EXPECT_EQ(duelo_entrada(&j.ctx, 79, ENTRADA_CARTA), 600);
    BANCO_ESCENARIOS[74].actuar();
    fijar(5, CASILLA_BONO, (uint32_t)-300);
    fijar(6, CASILLA_BONO, (uint32_t)-300);
    banco_quitar_carta(7);
    char salida[BANCO_DETALLE];
    EXPECT_EQ(BANCO_ESCENARIOS[74].comprobar(salida, sizeof salida), 1);
    EXPECT_STREQ(salida, "Brujo de la máquina (-300) contra tus Rata del foso: [watcher -300] [guardian -300] [sin orbe: ya no está]");
    banco.lp_cero = {};
    BANCO_ESCENARIOS[73].preparar();
    EXPECT_EQ(BANCO_ESCENARIOS[73].comprobar(salida, sizeof salida), 0);
    EXPECT_STREQ(salida, "el mod no tiene una Maldición con tipos (o faltan cartas para probarla)");
    BANCO_ESCENARIOS[65].preparar();
    EXPECT_EQ(BANCO_ESCENARIOS[65].comprobar(salida, sizeof salida), 0);
    EXPECT_STREQ(salida, "el mod no tiene un aura (Drelkavi) o un ladrón con menos de 2000 de ATK");
    // Row 63 with a spell given by number that is not the mod's "tebrinor".
    setenv("TESSARN_BANCO_MAGIA", "330", 1);
    BANCO_ESCENARIOS[63].preparar();
    unsetenv("TESSARN_BANCO_MAGIA");
    BANCO_ESCENARIOS[63].actuar();
    EXPECT_EQ(duelo_global(&j.ctx, GLOBAL_MAGIA_EN_CURSO), 330);
    EXPECT_EQ(duelo_global(&j.ctx, GLOBAL_MENU_ELECCION), 0xC000);
    EXPECT_EQ(u16(0x8009B1A8u), 29);
    EXPECT_EQ(BANCO_ESCENARIOS[63].comprobar(salida, sizeof salida), 1);
    EXPECT_EQ(std::string(salida).find(" (esperado +700"), std::string::npos) << salida;
}

// ---- The hand set-up mode ----

TEST_F(Bench, CuandoAplicaElModoMano) {
    struct {
        const char *mano, *equipo, *solo, *escena;
        bool equipo_mod;
        bool aplica;
        const char *secuencia;
    } casos[] = {
        {"", "", "", "", false, false, ""},
        {"", "330", "", "", false, true, "URUXXLXXX"},           // the equip holds the monster in the hand
        {"", "", "Ibrantel", "", true, true, "XXXXLX"},          // the mod's equip, no monster
        {"", "", "Ibrantel", "", false, false, "XXXXLX"},        // no equip and no scene
        {"", "", "Furia", "", true, false, ""},
        {"UX", "", "", "", false, false, "UX"},
        {"UX", "", "", "v1=0", false, true, "UX"},
    };
    for (const auto &k : casos) {
        mod(k.equipo_mod ? R"({"equipos": {"nuevos": [{"carta": 330, "efecto": "inmune-trampas"}]}})" : R"({"equipos": {}})");
        auto fijar_env = [](const char *c, const char *v) { *v ? setenv(c, v, 1) : unsetenv(c); };
        fijar_env("TESSARN_BANCO_MANO", k.mano);
        fijar_env("TESSARN_BANCO_MANO_EQUIPO", k.equipo);
        fijar_env("TESSARN_BANCO_SOLO", k.solo);
        fijar_env("TESSARN_BANCO_ESCENA", k.escena);
        banco_reiniciar();
        en_campo();
        EXPECT_EQ(banco.mano.aplica != 0, k.aplica) << k.mano << "/" << k.equipo << "/" << k.solo;
        EXPECT_STREQ(banco.mano.secuencia, k.secuencia);
    }
}

TEST_F(Bench, RepartoYMonstruoParaElEquipo) {
    d.carta(600, {1700, 1200, 1, 2, 0}, 0x14);
    d.escribir(j);
    mod(R"({"equipos": {"nuevos": [{"carta": 330, "efecto": "inmune-trampas"}]}})");
    setenv("TESSARN_BANCO_MANO_EQUIPO", "331", 1);
    setenv("TESSARN_BANCO_MANO_CARTAS", "0,0,123", 1);
    en_campo();
    uint32_t monstruo = banco_monstruo_para_equipo(331);
    banco_mano_antes_del_reparto();
    EXPECT_EQ(duelo_entrada(&j.ctx, 0, ENTRADA_CARTA), 331);
    EXPECT_EQ((uint32_t)duelo_entrada(&j.ctx, 1, ENTRADA_CARTA), monstruo);
    EXPECT_EQ(duelo_entrada(&j.ctx, 2, ENTRADA_CARTA), 123);
    // Order 1: the monster first.
    setenv("TESSARN_BANCO_MANO_ORDEN", "1", 1);
    banco_mano_antes_del_reparto();
    EXPECT_EQ(duelo_entrada(&j.ctx, 1, ENTRADA_CARTA), 331);
    EXPECT_EQ((uint32_t)duelo_entrada(&j.ctx, 0, ENTRADA_CARTA), monstruo);
    unsetenv("TESSARN_BANCO_MANO_ORDEN");
    unsetenv("TESSARN_BANCO_MANO_CARTAS");
    // The choices: the setting, else a monster of ATK 1500..2000 without effect text.
    DatosCarta x{};
    carta_datos(&x, (int32_t)monstruo);
    EXPECT_GE(x.atk, 1500);
    EXPECT_LE(x.atk, 2000);
    setenv("TESSARN_BANCO_MANO_MONSTRUO_ID", "77", 1);
    EXPECT_EQ(banco_monstruo_para_equipo(331), 77u);
    unsetenv("TESSARN_BANCO_MANO_MONSTRUO_ID");
    EXPECT_NE(banco_monstruo_para_equipo(330), 0u);
}

TEST_F(Bench, BonoEsperadoDelEquipo) {
    struct {
        const char *equipos;
        uint32_t carta;
        int32_t bono;
    } casos[] = {
        {R"({})", 657, 1000},
        {R"({"korvel": {"carta": 650, "bono": 1200}})", 650, 1200},
        {R"({"korvel": {"carta": 650}, "bonos": [{"carta": 657, "bono": 300}]})", 657, 300},
        {R"({"bonos": [{"carta": 640, "bono": 300}], "nuevos": [{"carta": 640, "bono": 900}]})", 640, 300},
        {R"({"nuevos": [{"carta": 641, "bono": 900}], "bonoPorDefecto": 700})", 641, 900},
        {R"({"nuevos": [{"carta": 641, "bono": 900}], "bonoPorDefecto": 700})", 642, 700},
        {R"({"nuevos": []})", 642, 500},
    };
    for (const auto &k : casos) {
        mod(std::string(R"({"equipos": )") + k.equipos + "}");
        EXPECT_EQ(banco_bono_esperado(k.carta), k.bono) << k.equipos << " " << k.carta;
    }
}

TEST_F(Bench, ElEquipoDesdeLaManoTerminaElBanco) {
    setenv("TESSARN_BANCO_MANO_EQUIPO", "331", 1);
    setenv("TESSARN_BANCO_MANO_PASO", "10", 1);
    en_campo();
    for (int s = 5; s < 10; s++) d.vaciar(s);
    d.escribir(j);
    banco.estado = BANCO_MANO;
    banco.cuadro = 0;
    std::string visto;
    for (int k = 0; k < 9 * 10; k++) {
        cuadros(1);
        if (banco.cuadro % 10 == 1) visto += banco_filtro_mando(0, 0) == BOTON_CRUZ ? 'X' : banco_filtro_mando(0, 0) == BOTON_ARRIBA ? 'U' : banco_filtro_mando(0, 0) == BOTON_DERECHA ? 'R' : banco_filtro_mando(0, 0) == BOTON_IZQUIERDA ? 'L' : '?';
    }
    EXPECT_EQ(visto, "URUXXLXXX");
    cuadros(900);
    EXPECT_TRUE(salidas.empty());
    d.colocar(6, 2, 36);
    d.casillas[6].bono = 1000;
    d.escribir(j);
    cuadros(1);
    ASSERT_EQ(salidas.size(), 1u);
    EXPECT_EQ(salidas[0].motivo, "banco de efectos: terminado");
    std::vector<std::string> l = lineas();
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[l.size() - 2].substr(0, 38), "FALLA    Equipo desde la mano         ");
    EXPECT_NE(l[l.size() - 2].find("Lobo gris (1800) + #331 (bono 500) desde la mano"), std::string::npos) << l[l.size() - 2];
    EXPECT_NE(l[l.size() - 2].find("+1000 equipo (esperado +500)"), std::string::npos);
    EXPECT_EQ(l.back(), "RESUMEN: 0 funcionan, 1 fallan");
}

// BANCO_SOLO "Ibrantel" with the mod's equip and no sequence: the built-in one, then row 0.
TEST_F(Bench, SoloIbrantelJuegaLaManoYJuzgaLaFilaCero) {
    mod(R"({"equipos": {"nuevos": [{"carta": 330, "efecto": "inmune-trampas"}]}})");
    setenv("TESSARN_BANCO_SOLO", "Ibrantel", 1);
    en_campo();
    ASSERT_TRUE(banco.mano.aplica);
    banco.estado = BANCO_MANO;
    banco.cuadro = 0;
    banco_mano_iniciar();
    EXPECT_EQ(campo(5, CASILLA_CARTA), 2);  // no monster in the hand: carta_media on the field
    for (int k = 0; k < 6 * 60 + 320 && banco.estado == BANCO_MANO; k++) cuadros(1);
    EXPECT_EQ(banco.estado, BANCO_COMPROBAR);
    EXPECT_EQ(banco.fila, 0);
    EXPECT_EQ(banco.modo_mano, 1);
    EXPECT_EQ(campo(25, CASILLA_CARTA), 5);
    for (int k = 0; k < 400 && salidas.empty(); k++) cuadros(1);
    ASSERT_EQ(salidas.size(), 1u);
    std::vector<std::string> l = lineas();
    bool juzgada = false;
    for (const std::string &x : l) juzgada |= x.find("Ibrantel (tuyo)") != std::string::npos && x.find("el equipo") != std::string::npos;
    EXPECT_TRUE(juzgada);
    EXPECT_EQ(l.back(), "RESUMEN: 0 funcionan, 1 fallan");
}

TEST_F(Bench, UnaEscenaConSuAtaque) {
    setenv("TESSARN_BANCO_MANO", "X", 1);
    setenv("TESSARN_BANCO_ESCENA", "p5=1,p20=3,v1=0,x40=1", 1);
    setenv("TESSARN_BANCO_ESCENA_ATAQUE", "5>20", 1);
    en_campo();
    for (int s = 5; s < 25; s++) d.vaciar(s);
    d.escribir(j);
    ASSERT_TRUE(banco.mano.aplica);
    banco.estado = BANCO_MANO;
    banco.cuadro = 0;
    banco_mano_iniciar();
    EXPECT_EQ(banco_leer_lp(1), 0);
    for (int k = 0; k < 2000 && salidas.empty(); k++) cuadros(1);
    ASSERT_EQ(salidas.size(), 1u);
    std::vector<std::string> l = lineas();
    auto tiene = [&](const std::string &x) { return std::find(l.begin(), l.end(), x) != l.end(); };
    EXPECT_TRUE(tiene("ESCENA: p5 = Leon de bronce"));
    EXPECT_TRUE(tiene("ESCENA: antes del ataque 5 → 20"));
    EXPECT_TRUE(tiene("ESCENA: al final"));
    EXPECT_EQ(l.back(), "RESUMEN: escena anotada");
    EXPECT_EQ(banco.estado, BANCO_TERMINADO);
}

}  // namespace
