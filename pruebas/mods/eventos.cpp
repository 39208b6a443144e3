// The event bus in process (handlers that record their calls) and the hook tables
// with the default translation (named hooks from tools/ganchos.json, no translated
// code): registration rules and messages, the dynamic table, and dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mods/funciones.h"
#include "mods/mods.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "pruebas/comun/juego.h"

namespace {

// ---- Event bus ----

struct Llamada {
    uint32_t tipo;
    int marca;
};
std::vector<Llamada> llamadas;

void anotar(uint32_t tipo, EventoDatos *, void *contexto) { llamadas.push_back({tipo, (int)(intptr_t)contexto}); }
std::vector<int> marcas() {
    std::vector<int> m;
    for (const Llamada &l : llamadas) m.push_back(l.marca);
    return m;
}
void *marca(int m) { return (void *)(intptr_t)m; }

TEST(EventoBus, PrioridadesIdsYCrecimiento) {
    // Four on one kind with priorities 0, 10, 0, -5: fourth, first, third, second.
    EXPECT_EQ(evento_suscribir_prioridad(EVENTO_ATACAR, 0, anotar, marca(1)), 1u);
    EXPECT_EQ(evento_suscribir_prioridad(EVENTO_ATACAR, 10, anotar, marca(2)), 2u);
    EXPECT_EQ(evento_suscribir_prioridad(EVENTO_ATACAR, 0, anotar, marca(3)), 3u);
    EXPECT_EQ(evento_suscribir_prioridad(EVENTO_ATACAR, -5, anotar, marca(4)), 4u);
    EventoDatos d{};
    evento_emitir(EVENTO_ATACAR, &d);
    EXPECT_EQ(marcas(), (std::vector<int>{4, 1, 3, 2}));

    // Past 64 and 128 records, mixed with another kind: a stable sort by priority.
    std::mt19937 azar(22);
    std::vector<std::pair<int32_t, int>> modelo;
    for (int k = 0; k < 200; k++) {
        int32_t p = (int32_t)(azar() % 9) - 4;
        if (k % 3 == 0) {
            EXPECT_NE(evento_suscribir_prioridad(EVENTO_FASE, p, anotar, marca(-1)), 0u);
            continue;
        }
        EXPECT_NE(evento_suscribir_prioridad(EVENTO_DESTRUIR, p, anotar, marca(100 + k)), 0u);
        modelo.push_back({p, 100 + k});
    }
    std::stable_sort(modelo.begin(), modelo.end(), [](auto &a, auto &b) { return a.first < b.first; });
    std::vector<int> esperado;
    for (auto &m : modelo) esperado.push_back(m.second);
    llamadas.clear();
    evento_emitir(EVENTO_DESTRUIR, &d);
    EXPECT_EQ(marcas(), esperado);
    for (const Llamada &l : llamadas) EXPECT_EQ(l.tipo, (uint32_t)EVENTO_DESTRUIR);
}

TEST(EventoBus, SuscripcionesMalasYTiposNuncaEmitidos) {
    EXPECT_EQ(evento_suscribir_prioridad(TIPOS_EVENTO, 0, anotar, nullptr), 0u);
    EXPECT_EQ(evento_suscribir_prioridad(3, 0, nullptr, nullptr), 0u);
    evento_suscribir(TIPOS_EVENTO, anotar, nullptr);
    evento_suscribir(3, nullptr, nullptr);
    // Nothing was made: the next id is still 1.
    EXPECT_EQ(evento_suscribir_prioridad(EVENTO_FUSIONAR, 0, anotar, marca(5)), 1u);
    for (uint32_t t : {EVENTO_EQUIPAR, EVENTO_MAGIA, EVENTO_TRAMPA, EVENTO_CARTAS_GANADAS})
        evento_suscribir(t, anotar, marca((int)t));
    EventoDatos d{};
    for (int32_t t = -1; t <= (int32_t)TIPOS_EVENTO; t++) evento_emitir(t, &d);
    EXPECT_EQ(marcas(), (std::vector<int>{5, 6, 9, 10, 13}));
}

void primero(uint32_t, EventoDatos *d, void *) {
    d->cancelar = 1;
    d->extra = 27;
}
EventoDatos visto;
void segundo(uint32_t, EventoDatos *d, void *) {
    visto = *d;
    d->extra++;
    EventoDatos interno{};
    evento_emitir(EVENTO_ROBAR, &interno);  // a nested raise of another kind
}

TEST(EventoBus, CargaCompartidaYEmisionAnidada) {
    evento_suscribir(EVENTO_ATACAR, primero, nullptr);
    evento_suscribir(EVENTO_ATACAR, segundo, nullptr);
    evento_suscribir(EVENTO_ATACAR, anotar, marca(1));
    evento_suscribir(EVENTO_ROBAR, anotar, marca(2));
    EventoDatos d{0, 33, 7, 0, 0, 0};
    evento_emitir(EVENTO_ATACAR, &d);
    EXPECT_EQ(visto.cancelar, 1);
    EXPECT_EQ(visto.extra, 27);
    EXPECT_EQ(d.cancelar, 1);
    EXPECT_EQ(d.extra, 28);
    EXPECT_EQ(d.carta, 33);
    EXPECT_EQ(marcas(), (std::vector<int>{2, 1}));  // the nested walk, then the outer one goes on
}

// Subscribes another handler of the same kind and priority from inside its call: it
// must not run in the raise under way (nor disturb it), and runs from the next one.
int subscritos;
void suscribe_otro(uint32_t tipo, EventoDatos *, void *contexto) {
    llamadas.push_back({tipo, (int)(intptr_t)contexto});
    if (subscritos < 2) evento_suscribir(tipo, anotar, marca(10 + subscritos++));
}
void anida(uint32_t, EventoDatos *, void *) {
    EventoDatos d{};
    evento_emitir(EVENTO_PANTALLA, &d);
}

TEST(EventoBus, SuscribirDuranteUnaEmision) {
    evento_suscribir(EVENTO_FASE, anotar, marca(1));
    evento_suscribir(EVENTO_FASE, suscribe_otro, marca(2));
    evento_suscribir(EVENTO_FASE, anotar, marca(3));
    EventoDatos d{};
    evento_emitir(EVENTO_FASE, &d);
    EXPECT_EQ(marcas(), (std::vector<int>{1, 2, 3}));
    llamadas.clear();
    evento_emitir(EVENTO_FASE, &d);
    EXPECT_EQ(marcas(), (std::vector<int>{1, 2, 3, 10}));

    // From a nested raise: the inner kind gets a new subscriber before the records
    // the outer walk has still to call, some at lower priority (so they shift).
    llamadas.clear();
    subscritos = 0;
    evento_suscribir_prioridad(EVENTO_PANTALLA, 5, suscribe_otro, marca(20));
    evento_suscribir_prioridad(EVENTO_DANO_LP, -1, anida, nullptr);
    evento_suscribir_prioridad(EVENTO_DANO_LP, 0, anotar, marca(21));
    evento_suscribir_prioridad(EVENTO_DANO_LP, 9, anotar, marca(22));
    evento_emitir(EVENTO_DANO_LP, &d);
    EXPECT_EQ(marcas(), (std::vector<int>{20, 21, 22}));
    llamadas.clear();
    evento_emitir(EVENTO_PANTALLA, &d);
    EXPECT_EQ(marcas(), (std::vector<int>{10, 20}));  // 20's new one lands before it and waits
    llamadas.clear();
    evento_emitir(EVENTO_PANTALLA, &d);
    EXPECT_EQ(marcas(), (std::vector<int>{10, 11, 20}));
}

TEST(EventoBus, TrazaDeCadaTipoMenosCuadro) {
    setenv("TESSARN_TRAZA_EVENTOS", "1", 1);
    evento_iniciar();
    testing::internal::CaptureStderr();
    for (int32_t t = 0; t < (int32_t)TIPOS_EVENTO; t++) {
        EventoDatos d{t % 2, 100 + t, t - 1, 0, 3 * t, 0};
        evento_emitir(t, &d);
    }
    EventoDatos fuera{1, 2, 3, 4, 5, 6};
    evento_emitir(18, &fuera);
    std::string log = testing::internal::GetCapturedStderr();
    const char *nombres[] = {"duelo-empieza", "duelo-termina", "fase", "robar", "invocar", "fusionar",
                             "equipar", "atacar", "destruir", "magia", "trampa", "dano-lp", "fin-de-turno",
                             "cartas-ganadas", "pantalla", "cuadro", "recarga", "duelo-historia"};
    std::string esperado;
    char linea[160];
    for (int t = 0; t < 18; t++) {
        if (t == 15) continue;
        snprintf(linea, sizeof linea, "[info] evento %s jugador %d carta %d zona %d valor %d\n", nombres[t], t % 2,
                 100 + t, t - 1, 3 * t);
        esperado += linea;
    }
    esperado += "[info] evento ? jugador 1 carta 2 zona 3 valor 5\n";
    EXPECT_EQ(log, esperado);

    setenv("TESSARN_TRAZA_EVENTOS", "0", 1);
    evento_iniciar();
    testing::internal::CaptureStderr();
    evento_emitir(EVENTO_FASE, &fuera);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(EventoBus, CargaDesdeUnaCasilla) {
    JuegoPrueba j;
    for (uint32_t s = 0; s < 30; s++) j.w32(0x801A7AD8u + 28 * s + 0x0C, 0xFFFF0000u | (500 + s));
    struct Caso {
        int32_t casilla;
        EventoDatos esperado;
    } casos[] = {
        {3, {0, 503, 3, 0, 0, 0}},   {14, {0, 514, 14, 0, 0, 0}}, {15, {1, 515, 15, 0, 0, 0}},
        {29, {1, 529, 29, 0, 0, 0}}, {-1, {0, 0, -1, 0, 0, 0}},   {30, {1, 0, 30, 0, 0, 0}},
    };
    for (const Caso &c : casos) {
        EventoDatos d{9, 9, 9, 9, 9, 9};
        evento_carga_casilla(&j.ctx, c.casilla, &d);
        EXPECT_EQ(memcmp(&d, &c.esperado, sizeof d), 0) << "casilla " << c.casilla << ": " << d.jugador << " "
                                                         << d.carta << " " << d.zona;
    }
}

// ---- Named hooks: registration ----

uint32_t antes_1(CpuContexto *) { return 1; }
uint32_t antes_2(CpuContexto *) { return 2; }
uint32_t despues_1(CpuContexto *) { return 0; }

const GanchoNombrado &nombrado(int k) { return traduccion_enlazada.ganchos[k]; }

TEST(GanchosNombrados, ReglasDeRegistroYSusMensajes) {
    rt_gancho_antes = nullptr;
    std::vector<GanchoNombrado> antes_de(traduccion_enlazada.ganchos, traduccion_enlazada.ganchos + 25);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gancho_registrar("duelo.volar", antes_1, despues_1), -1);
    EXPECT_EQ(gancho_registrar("Duelo.paso", antes_1, nullptr), -1);  // exact case
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[aviso] mods   gancho «duelo.volar» no está en tools/ganchos.json (hay que volver a traducir)\n"
              "[aviso] mods   gancho «Duelo.paso» no está en tools/ganchos.json (hay que volver a traducir)\n");
    for (int k = 0; k < 25; k++) EXPECT_EQ(memcmp(&nombrado(k), &antes_de[k], sizeof antes_de[k]), 0) << k;
    EXPECT_EQ(rt_gancho_antes, gancho_despachar_antes);  // installed even by a refused name

    testing::internal::CaptureStderr();
    EXPECT_EQ(gancho_registrar("duelo.paso", antes_1, nullptr), 18);
    EXPECT_EQ(gancho_registrar("duelo.paso", nullptr, despues_1), 18);  // only an after: no owner replaced
    EXPECT_EQ(gancho_registrar("duelo.paso", nullptr, nullptr), 18);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(nombrado(18).antes, antes_1);
    EXPECT_EQ(nombrado(18).despues, despues_1);

    testing::internal::CaptureStderr();
    EXPECT_EQ(gancho_registrar("duelo.paso", antes_2, despues_1), 18);  // both replaced: one line
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[aviso] mods   gancho «duelo.paso» ya tenía dueño: se reemplaza\n");
    EXPECT_EQ(nombrado(18).antes, antes_2);
}

// ---- Dynamic hooks and dispatch ----

uint32_t dinamico_antes(CpuContexto *ctx) {
    ctx->r[2] = 555;
    return 1;
}
uint32_t despues_veces;
uint32_t dinamico_despues(CpuContexto *) { return despues_veces++, 0; }
uint32_t nada(CpuContexto *) { return 0; }

TEST(GanchosDinamicos, TablaLlenaQuitarYFormasDeLaDireccion) {
    const GanchoDinamico *t;
    for (uint32_t k = 0; k < 16; k++) EXPECT_EQ(gancho_dinamico(0x80100000u + 16 * k, nada, nullptr), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gancho_dinamico(0x00200000u, nada, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[aviso] mods   ganchos dinámicos: no hay lugar para 80200000\n");
    EXPECT_EQ(ganchos_dinamicos(&t), 16u);
    EXPECT_EQ(gancho_dinamico(0x80100050u, nullptr, nullptr), 0);  // removed: room again
    EXPECT_EQ(gancho_dinamico(0x00200000u, nada, nullptr), 0);
    for (uint32_t k = 0; k < 16; k++) gancho_dinamico(0x80100000u + 16 * k, nullptr, nullptr);
    gancho_dinamico(0x80200000u, nullptr, nullptr);
    EXPECT_EQ(ganchos_dinamicos(&t), 0u);
    EXPECT_EQ(gancho_dinamico(0x80300000u, nullptr, nullptr), 0);  // removing an unknown one
    EXPECT_EQ(ganchos_dinamicos(&t), 0u);

    // Removing the first of three puts the former third in its place.
    gancho_dinamico(0x80101000u, nada, nullptr);
    gancho_dinamico(0x80102000u, nada, nullptr);
    gancho_dinamico(0x80103000u, nada, nullptr);
    gancho_dinamico(0x80101000u, nullptr, nullptr);
    ASSERT_EQ(ganchos_dinamicos(&t), 2u);
    EXPECT_EQ(t[0].direccion, 0x80103000u);
    EXPECT_EQ(t[1].direccion, 0x80102000u);

    // Three forms of one address are one hook; a null after empties the one it had.
    CpuContexto c{};
    for (uint32_t forma : {0x00024200u, 0x80024200u, 0xA0024200u})
        EXPECT_EQ(gancho_dinamico(forma, dinamico_antes, dinamico_despues), 0);
    EXPECT_EQ(ganchos_dinamicos(&t), 3u);
    EXPECT_EQ(t[2].direccion, 0x80024200u);
    EXPECT_EQ(rt_llamar_gancho_antes(&c, 0xA0024200u), 1u);
    EXPECT_EQ(c.r[2], 555u);
    rt_llamar_gancho_despues(&c, 0x00024200u);
    EXPECT_EQ(despues_veces, 1u);
    gancho_dinamico(0x80024200u, dinamico_antes, nullptr);
    EXPECT_EQ(t[2].despues, nullptr);
    rt_llamar_gancho_despues(&c, 0x80024200u);
    EXPECT_EQ(despues_veces, 1u);
}

TEST(GanchosDinamicos, DespachoNombradosPrimeroSoloConManejadorDeEseTipo) {
    CpuContexto c{};
    // duelo.paso (0x80024200) has only an after handler: the dynamic before answers.
    ASSERT_EQ(gancho_registrar("duelo.paso", nullptr, despues_1), 18);
    gancho_dinamico(0xA0024200u, dinamico_antes, dinamico_despues);
    EXPECT_EQ(gancho_despachar_antes(&c, 0x80024200u), 1u);
    EXPECT_EQ(c.r[2], 555u);
    gancho_despachar_despues(&c, 0x80024200u);
    EXPECT_EQ(despues_veces, 0u);  // the named after handler comes first
    // With a named before handler, that one answers.
    gancho_registrar("duelo.paso", antes_2, nullptr);
    EXPECT_EQ(gancho_despachar_antes(&c, 0x80024200u), 2u);
    // An address nobody hooks, and one beside a hooked one.
    EXPECT_EQ(gancho_despachar_antes(&c, 0x80024204u), 0u);
    EXPECT_EQ(gancho_despachar_antes(&c, 0x80124200u), 0u);
    // A named address without handlers answers nothing.
    EXPECT_EQ(gancho_despachar_antes(&c, 0x80017E3Cu), 0u);
}

}  // namespace
