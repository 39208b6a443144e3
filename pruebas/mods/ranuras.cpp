// The pad filter chain, the draw-hook slots and the primitive capture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dispositivos/sio.h"
#include "mods/mods.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/maquina.h"

namespace {

// ---- Pad chain: each recorder checks the bits of the steps before it ----

uint16_t mascara_guion;
std::vector<std::string> pasos_vistos;

// The step number is a template argument because a filter gets just the port and the buttons. Each
// recorder adds bit N to the buttons and expects the bits of the steps before it, so a skipped
// step or a wrong order shows up at the step where it happens.
template <size_t N>
uint16_t filtro_grabador(uint32_t puerto, uint16_t botones) {
    pasos_vistos.push_back(std::to_string(puerto) + ":" + mods_cadena_mando[N].nombre);
    uint16_t previos = 0;
    // A step with no filter leaves no bit of its own; what it must have added by now is the
    // script's mask.
    for (size_t k = 0; k < N; k++) previos |= mods_cadena_mando[k].filtro ? (uint16_t)(1u << k) : mascara_guion;
    EXPECT_EQ(botones & previos, previos) << "el paso " << N << " no ve lo de los anteriores";
    return (uint16_t)(botones | (1u << N));
}
uint16_t guion_prueba(uint32_t) { return mascara_guion; }

// Replaces the filters that exist and leaves null ones null, so the script step stays without a
// filter and the recorders can tell it apart.
template <size_t... I>
void poner_grabadores(std::index_sequence<I...>) {
    ((mods_cadena_mando[I].filtro ? (void)(mods_cadena_mando[I].filtro = filtro_grabador<I>) : (void)0), ...);
}

TEST(CadenaMando, DocePasosEnOrdenYElGuionSeSuma) {
    PasoMando copia[MODS_PASOS_MANDO];
    // The chain is a global table that the other tests also use, so it is copied here and put back
    // at the end.
    memcpy(copia, mods_cadena_mando, sizeof copia);
    ASSERT_EQ(mods_cadena_mando[2].filtro, nullptr);
    ASSERT_STREQ(mods_cadena_mando[2].nombre, "entrada_filtro_mando");
    ASSERT_STREQ(mods_cadena_mando[11].nombre, "speedrun_filtro_mando");
    poner_grabadores(std::make_index_sequence<MODS_PASOS_MANDO>());
    mods_cadena_mando[2].guion = guion_prueba;
    mascara_guion = 1u << 2;  // a button the pad has released, pressed by the script
    for (uint32_t puerto = 0; puerto < 2; puerto++) {
        pasos_vistos.clear();
        uint16_t r = mods_filtro_mando(puerto, 0);
        // Eleven recorders give bits 0 to 11 except bit 2 (0x0FFB), and the script's mask adds
        // 0x0004.
        EXPECT_EQ(r, 0x0FFF);
        ASSERT_EQ(pasos_vistos.size(), 11u);
        EXPECT_EQ(pasos_vistos.front(), std::to_string(puerto) + ":armar_filtro_mando");
        EXPECT_EQ(pasos_vistos.back(), std::to_string(puerto) + ":speedrun_filtro_mando");
    }
    memcpy(mods_cadena_mando, copia, sizeof copia);
    EXPECT_EQ(mods_filtro_mando(0, 0x1234), 0x1234);  // the features' own filters pass it through
}

std::vector<std::pair<uint32_t, uint16_t>> vistos_por_sio;
uint16_t primer_paso(uint32_t puerto, uint16_t botones) {
    vistos_por_sio.push_back({puerto, botones});
    return botones;
}
// A different button for each port, so that swapped or repeated ports would show in the recorded
// pairs.
void lector_prueba(int puerto, EstadoMando *e) {
    e->conectado = 1;
    e->botones = puerto ? 0x0200 : 0x0100;
}

TEST(CadenaMando, ElPasoDeMandosDelPuertoLaAplicaALosDos) {
    MaquinaPrueba m;
    PasoMando copia[MODS_PASOS_MANDO];
    memcpy(copia, mods_cadena_mando, sizeof copia);
    testing::internal::CaptureStderr();
    mods_iniciar(&m.ctx, nullptr);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(sio_filtro_mando, mods_filtro_mando);
    // Replaced after mods_iniciar and still in the table after mods_terminar, so the empty record
    // at the end shows that the pad port no longer calls the chain.
    mods_cadena_mando[0].filtro = primer_paso;
    sio_iniciar();
    sio_fijar_lector_mandos(lector_prueba);
    vistos_por_sio.clear();
    sio_cuadro();
    EXPECT_EQ(vistos_por_sio, (std::vector<std::pair<uint32_t, uint16_t>>{{0, 0x0100}, {1, 0x0200}}));
    mods_terminar();
    EXPECT_EQ(sio_filtro_mando, nullptr);
    vistos_por_sio.clear();
    sio_cuadro();
    EXPECT_TRUE(vistos_por_sio.empty());
    sio_fijar_lector_mandos(nullptr);
    memcpy(mods_cadena_mando, copia, sizeof copia);
}

// ---- Draw slots ----

std::vector<int> llamadas;
struct Respuesta {
    int ranura;
    uint32_t valor;
};
// The context points to the answer the slot must give, or is null for 0. The pointed value has to
// outlive the slot's registration.
template <int R>
uint32_t ranura_grabadora(PrimitivaDescrita *, void *contexto) {
    llamadas.push_back(R);
    return contexto ? *(uint32_t *)contexto : 0;
}
// One instance per slot, since a handler is not told which slot it was called from.
GanchoDibujo manejadores[15] = {
    ranura_grabadora<0>, ranura_grabadora<1>, ranura_grabadora<2>, ranura_grabadora<3>, ranura_grabadora<4>,
    ranura_grabadora<5>, ranura_grabadora<6>, ranura_grabadora<7>, ranura_grabadora<8>, ranura_grabadora<9>,
    ranura_grabadora<10>, ranura_grabadora<11>, ranura_grabadora<12>, ranura_grabadora<13>, ranura_grabadora<14>,
};

// A null handler frees a slot. The slots are global, so each test starts by emptying them.
void vaciar_ranuras() {
    for (uint32_t k = 0; k < 15; k++) mods_gancho_dibujo(k, nullptr, nullptr);
}

bool gancho_puesto() { return hd_gancho_primitiva(nullptr) == mods_despachar_dibujo; }

TEST(RanurasDibujo, Despacho) {
    uint32_t uno = 1, dos = 2, cero = 0;
    struct Caso {
        const char *que;
        std::vector<std::pair<uint32_t, uint32_t *>> ranuras;  // slot, answer
        uint32_t esperado;
        std::vector<int> orden;
    };
    // The result is 1 when some slot answered 1, and a 2 does not count as drawn. Slots run by
    // number, not by order of registration: 14, 0, 7 are called as 0, 7, 14.
    std::vector<Caso> casos = {
        {"ninguna", {}, 0, {}},
        {"la 15 y más no cambian nada", {{15, &uno}, {200, &uno}}, 0, {}},
        {"dos que dibujaron: se quita una vez", {{3, &uno}, {9, &uno}}, 1, {3, 9}},
        {"un 2 deja pasar", {{5, &dos}}, 0, {5}},
        {"todas en orden aunque una dijo 1", {{14, &cero}, {0, &uno}, {7, &cero}}, 1, {0, 7, 14}},
    };
    for (const Caso &c : casos) {
        vaciar_ranuras();
        // An out-of-range slot is given handler 0, so if it were accepted a 0 would turn up in the
        // list of calls.
        for (auto &[r, v] : c.ranuras) mods_gancho_dibujo(r, r < 15 ? manejadores[r] : manejadores[0], v);
        llamadas.clear();
        PrimitivaDescrita p{};
        EXPECT_EQ(mods_despachar_dibujo(&p, nullptr), c.esperado) << c.que;
        EXPECT_EQ(llamadas, c.orden) << c.que;
        EXPECT_EQ(gancho_puesto(), !c.orden.empty()) << c.que;
    }
    // The hook comes with the first used slot and goes with the last.
    vaciar_ranuras();
    EXPECT_EQ(hd_gancho_primitiva(nullptr), nullptr);
    mods_gancho_dibujo(4, manejadores[4], nullptr);
    EXPECT_TRUE(gancho_puesto());
    mods_gancho_dibujo(11, manejadores[11], nullptr);
    // Slot 11 was filled before 4 is emptied, so one slot is still in use and the hook must stay.
    mods_gancho_dibujo(4, nullptr, nullptr);
    EXPECT_TRUE(gancho_puesto());
    mods_gancho_dibujo(11, nullptr, nullptr);
    EXPECT_EQ(hd_gancho_primitiva(nullptr), nullptr);
}

// Draws n primitives, numbered in x0, with every texturadas_cada-th one textured starting from the
// first; the divisor must not be 0. The hook is read again for each primitive, so nothing is
// delivered once it has been removed.
void dibujar(uint32_t n, uint32_t texturadas_cada) {
    for (uint32_t k = 0; k < n; k++) {
        PrimitivaDescrita p{};
        p.texturada = k % texturadas_cada == 0;
        p.x0 = k;
        if (GanchoPrimitiva g = hd_gancho_primitiva(nullptr)) g(&p, nullptr);
    }
}

TEST(RanurasDibujo, CapturaDeUnCuadro) {
    vaciar_ranuras();
    testing::internal::CaptureStderr();
    mods_iniciar(nullptr, nullptr);  // the frame dispatch runs the capture step
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(mods_activa(), 1u);
    vaciar_ranuras();  // features may hold slots even with no mod (the classic card marks: 2)
    const PrimitivaDescrita *c = nullptr;
    EXPECT_EQ(mods_prims_capturadas(&c), -1);  // none asked yet
    // A request only arms the capture: the next mods_cuadro starts recording and the one after it
    // closes the list. Until then the count stays at -1.
    mods_capturar_prims();
    EXPECT_EQ(mods_prims_capturadas(&c), -1);
    dibujar(100, 1);  // before the frame dispatch: not recorded
    mods_cuadro();
    EXPECT_TRUE(gancho_puesto());  // installed for the capture, no slot used
    EXPECT_EQ(mods_prims_capturadas(&c), -1);
    dibujar(10000, 2);  // 5000 textured
    mods_cuadro();
    EXPECT_EQ(hd_gancho_primitiva(nullptr), nullptr);
    ASSERT_EQ(mods_prims_capturadas(&c), (int32_t)CAPTURA_PRIMS_MAX);
    EXPECT_EQ(c[0].x0, 0u);
    // Textured primitives have even numbers, so record n holds x0 = 2n. This value in the last
    // record shows that untextured ones take no room and that the first ones are kept when the
    // list fills up.
    EXPECT_EQ(c[CAPTURA_PRIMS_MAX - 1].x0, 2 * (CAPTURA_PRIMS_MAX - 1));
    for (uint32_t k = 0; k < CAPTURA_PRIMS_MAX; k++) ASSERT_NE(c[k].texturada, 0u);
    mods_cuadro();
    // No capture is open in this frame, so these draws must leave the finished list as it was.
    dibujar(10, 1);
    EXPECT_EQ(mods_prims_capturadas(&c), (int32_t)CAPTURA_PRIMS_MAX);  // kept until a new request
    mods_terminar();
}

TEST(RanurasDibujo, VaciarLaUltimaDuranteLaCaptura) {
    vaciar_ranuras();
    mods_gancho_dibujo(6, manejadores[6], nullptr);
    mods_capturar_prims();
    // Calls the capture step directly, without starting the mod layer: the first call opens the
    // recording and the second one closes it.
    mods_captura_paso();
    dibujar(3, 1);
    mods_gancho_dibujo(6, nullptr, nullptr);  // the hook goes: nothing more is recorded
    EXPECT_EQ(hd_gancho_primitiva(nullptr), nullptr);
    dibujar(5, 1);
    mods_captura_paso();
    const PrimitivaDescrita *c = nullptr;
    // Only the 3 draws made before the slot was emptied count, not 8; the capture still closes
    // normally without its hook.
    EXPECT_EQ(mods_prims_capturadas(&c), 3);
}

}  // namespace
