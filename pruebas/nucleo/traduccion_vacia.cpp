// The default build: no translated code, the named hooks of tools/ganchos.json.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mods/mods.h"
#include "nucleo/rt.h"

namespace {

// Checks the runtime when it is linked without translated modules. Function lookups come back null
// and the calls that watch for changed code have nothing to report, while the table of named hooks
// is still filled. A hook is registered by name, which yields its slot, and later reached by guest
// address, so the second test follows that path from name to handler.
TEST(TraduccionVacia, TodoVaAlInterprete) {
    CpuContexto c{};
    c.ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
    EXPECT_EQ(rt_cantidad_modulos(), 0u);
    for (uint32_t dir : {0x80010000u, 0x800129D8u, 0x8001EFD4u}) EXPECT_EQ(rt_buscar_funcion(&c, dir), nullptr);
    rt_revisar_cambios(&c);
    rt_invalidar_rango(0x80010000u, 0x1000);
    rt_reiniciar_vigencia();
    EXPECT_EQ(rt_funciones_cambiadas(), 0);
    EXPECT_EQ(rt_contador_llamadas, nullptr);
    free(c.ram);
}

// Not reset anywhere, so the expected counts below are running totals.
uint32_t veces_antes, veces_despues, respuesta;
uint32_t antes(CpuContexto *) { return veces_antes++, respuesta; }
uint32_t despues(CpuContexto *) { return veces_despues++, 0; }
uint32_t otro_antes(CpuContexto *) { return 9; }

TEST(TraduccionVacia, GanchosNombrados) {
    const char *nombres[25] = {"arranque.secuencia", "video.pelicula", "campana.logo_historia", "musica.tocar",
                               "musica.parar", "duelo.quitar_carta", "duelo.llenar_mano", "duelo.bucle",
                               "duelo.armar_mazos", "duelo.calificar", "duelo.equipo_sirve", "duelo.equipar",
                               "duelo.trampas_ataque", "video.dibujar_ot", "video.camara", "historia.duelo",
                               "sonido.efecto", "duelo.fusion", "duelo.paso", "duelo.dibujar_lp", "ia.pensar",
                               "duelo.aspecto_carta_mano", "duelo.numero_carta_mano", "duelo.dibujar_carta",
                               "duelo.resultado_combate"};
    ASSERT_EQ(traduccion_enlazada.cantidad_ganchos, 25u);
    // The index is the expected slot, so the order of nombres matters. Null handlers leave the
    // slots empty.
    for (int k = 0; k < 25; k++) EXPECT_EQ(gancho_registrar(nombres[k], nullptr, nullptr), k) << nombres[k];
    EXPECT_EQ(traduccion_enlazada.ganchos[3].direccion, 0x8004733Cu);
    EXPECT_EQ(traduccion_enlazada.ganchos[24].direccion, 0x8001EFD4u);

    testing::internal::CaptureStderr();
    EXPECT_EQ(gancho_registrar("duelo.inventado", antes, despues), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("gancho «duelo.inventado» no está en tools/ganchos.json (hay que volver a traducir)"),
              std::string::npos)
        << log;

    // The interpreter reaches the handlers through the dispatchers, by guest address.
    CpuContexto c{};
    // Slot 3 is the one whose address was checked above as 0x8004733C.
    ASSERT_EQ(gancho_registrar("musica.tocar", antes, despues), 3);
    respuesta = 1;
    // 0x0004733C and 0xA004733C differ from the table's 0x8004733C only in the top bits, and both
    // must reach the same handler.
    EXPECT_EQ(rt_llamar_gancho_antes(&c, 0x0004733Cu), 1u);  // any segment form
    rt_llamar_gancho_despues(&c, 0xA004733Cu);
    EXPECT_EQ(veces_antes, 1u);
    EXPECT_EQ(veces_despues, 1u);
    EXPECT_EQ(rt_llamar_gancho_antes(&c, 0x800473CCu), 0u);  // musica.parar has no handler
    // A second registration replaces; none keeps the present handler.
    gancho_registrar("musica.tocar", otro_antes, nullptr);
    EXPECT_EQ(rt_llamar_gancho_antes(&c, 0x8004733Cu), 9u);
    // The null second handler left despues in place, so its count goes from 1 to 2.
    rt_llamar_gancho_despues(&c, 0x8004733Cu);
    EXPECT_EQ(veces_despues, 2u);
}

}  // namespace
