// Room messages: the dispatch of each kind, the pump's cadence with an injected
// clock, and reconnection against the local room server.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "pruebas/red/sala_falsa.h"
#include "pruebas/red/servidores.h"
#include "plataforma/plataforma.h"
#include "red/interno.h"
#include "red/red.h"

namespace {

uint64_t reloj_falso_us;
uint64_t reloj_falso(void) { return reloj_falso_us; }
int presentar_nada(void) { return 1; }
void dormir_nada(ClienteWs *, uint64_t) {}

class Sala : public ::testing::Test {
protected:
    void SetUp() override {
        memset(&red, 0, sizeof red);
        red.estado = RED_DUELO;
        red.rol = 1;
        red.rtt_sala = red.rtt_sala_rival = -1;
        red.nonce = 0x12345679;
        reloj_falso_us = 1000000000;
        red_reloj = reloj_falso;
        red_presentar = presentar_nada;
        red_dormir = dormir_nada;
        p2p_bloque_listo = 0;
    }
    void TearDown() override {
        free(red.tarjeta_rival);
        memset(&red, 0, sizeof red);
    }
    static void despachar(const std::string &m, int binario = 1) {
        red_despachar((const uint8_t *)m.data(), m.size(), binario);
    }
    static std::string u32(uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; }
    static std::string u16(uint16_t v) { return std::string{(char)v, (char)(v >> 8)}; }
    // Runs the message and tells whether the record changed at all.
    static bool cambia(const std::string &m, int binario = 1) {
        EstadoRed antes = red;
        despachar(m, binario);
        return memcmp(&antes, &red, sizeof red) != 0;
    }
};

TEST_F(Sala, Barrera) {
    despachar("B" + u32(1234) + u32(0xDDCCBBAA) + u32(0x11223344) + std::string{3, 90, 24});
    EXPECT_EQ(red.barrera_recibida, 1u);
    EXPECT_EQ(red.barrera_cuadro_rival, 1234u);
    EXPECT_EQ(red.barrera_hash_rival, 0x11223344DDCCBBAAull);
    EXPECT_EQ(red.retraso_rival, 3u);
    EXPECT_EQ(red.turno_segundos_rival, 90u);
    EXPECT_EQ(red.arranque_rival, 24u);
    despachar("B" + u32(7) + u32(1) + u32(2) + std::string{4});  // 14 bytes: the last two read 0
    EXPECT_EQ(red.barrera_cuadro_rival, 7u);
    EXPECT_EQ(red.retraso_rival, 4u);
    EXPECT_EQ(red.turno_segundos_rival, 0u);
    EXPECT_EQ(red.arranque_rival, 0u);
    EXPECT_FALSE(cambia("B" + u32(9) + u32(1) + u32(2)));  // 13 bytes: too short
}

TEST_F(Sala, MensajesIgnorados) {
    std::string tarjeta(RED_TARJETA, 'x');
    EXPECT_FALSE(cambia("T" + tarjeta.substr(1)));         // 0x20000 bytes
    EXPECT_FALSE(cambia("T" + tarjeta + "y"));             // one too many
    EXPECT_FALSE(cambia("U" + std::string(1, 1) + tarjeta));  // 'U' to a player
    EXPECT_FALSE(cambia("S" + u32(5) + u32(0x999)));      // another client's nonce
    EXPECT_FALSE(cambia("Z" + u32(5)));
    EXPECT_FALSE(cambia("a"));
    EXPECT_FALSE(cambia(""));
    red.estado = RED_TERMINADO;
    EXPECT_FALSE(cambia("sin pase", 0));
    despachar("T" + tarjeta);
    ASSERT_NE(red.tarjeta_rival, nullptr);
    EXPECT_EQ(memcmp(red.tarjeta_rival, tarjeta.data(), RED_TARJETA), 0);
}

TEST_F(Sala, IdaYVueltaConLaSala) {
    SalaFalsa s;
    auto eco = [&](uint32_t enviado_ms) { despachar("S" + u32(enviado_ms) + u32(red.nonce)); };
    uint32_t ahora = (uint32_t)(reloj_falso_us / 1000);
    eco(ahora - 100);
    EXPECT_EQ(red.rtt_sala, 100);
    eco(ahora - 200);
    EXPECT_EQ(red.rtt_sala, 125);  // (3 x 100 + 200) / 4
    eco(ahora - 31);
    EXPECT_EQ(red.rtt_sala, 101);  // (375 + 31) / 4 = 101.5, truncated
    reloj_falso_us += 7000000;
    eco((uint32_t)(reloj_falso_us / 1000) - 6000);  // 6 s: dropped, the answer time still counts
    EXPECT_EQ(red.rtt_sala, 101);
    EXPECT_EQ(red.ultima_respuesta_sala, reloj_falso_us);
}

TEST_F(Sala, PingPongConElRival) {
    SalaFalsa s;
    despachar("P" + u32(0xA1B2C3D4));
    EXPECT_EQ(s.leer(), std::vector<std::string>{"Q" + u32(0xA1B2C3D4)});
    uint32_t ahora = (uint32_t)(reloj_falso_us / 1000);
    despachar("Q" + u32(ahora - 6000));  // a 'P' sent 6 s earlier
    EXPECT_EQ(red.rtt_rival, 0);
    EXPECT_EQ(red.rtt_rival_min, 0);
    despachar("Q" + u32(ahora - 80));
    despachar("Q" + u32(ahora - 40));
    despachar("Q" + u32(ahora - 60));
    EXPECT_EQ(red.rtt_rival, 60);
    EXPECT_EQ(red.rtt_rival_min, 40);
}

TEST_F(Sala, Presencia) {
    reloj_falso_us += 5;
    despachar("L" + u16(321) + std::string(1, 10) + "Sofia");  // says 10, carries 5
    EXPECT_EQ(red.rtt_sala_rival, 321);
    EXPECT_EQ(red.actividad_rival, reloj_falso_us);
    EXPECT_STREQ(red.rival_presencia, "");
    despachar("L" + u16(50) + std::string(1, 12) + "Ana\xE2\x80\xAE" "d\x07" "z   ");
    EXPECT_STREQ(red.rival_presencia, "Anad z");
    despachar("L" + u16(51));
    EXPECT_EQ(red.rtt_sala_rival, 51);
    EXPECT_STREQ(red.rival_presencia, "Anad z");
}

TEST_F(Sala, LineasDelServidor) {
    SalaFalsa s;
    red.estado = RED_BARRERA;
    red.barrera_cuadro = 77;
    despachar("sala 1 1", 0);
    EXPECT_EQ(red.rival_presente, 1u);
    std::vector<std::string> m = s.leer();
    ASSERT_EQ(m.size(), 1u);  // the reconnect resend: the own barrier
    EXPECT_EQ(m[0].substr(0, 5), "B" + u32(77));
    despachar("rival 0", 0);
    EXPECT_EQ(red.rival_presente, 0u);
    despachar("rival 1", 0);
    EXPECT_EQ(red.rival_presente, 1u);
    EXPECT_EQ(s.leer().size(), 1u);
    red.estado = RED_MENUS;
    despachar("sala 1 0", 0);
    EXPECT_TRUE(s.leer().empty());  // no resend before the barrier
    despachar("ocupado", 0);
    EXPECT_EQ(red.estado, RED_MENUS);
    despachar("sin pase", 0);
    EXPECT_EQ(red.estado, RED_TERMINADO);
}

TEST_F(Sala, DesincroniaDelRival) {
    red.hash_cuadro_propio[(600 / 60) % 64] = 600;
    despachar("X" + u32(600));
    EXPECT_EQ(red.desincronizado, 1u);
    EXPECT_EQ(red.cuadro_desincronia, 600u);
    despachar("X" + u32(1200));  // seen once: nothing more
    EXPECT_EQ(red.cuadro_desincronia, 600u);
    memset(&red, 0, sizeof red);
    red.estado = RED_BARRERA;
    EXPECT_FALSE(cambia("X" + u32(600)));  // only in the duel
}

TEST_F(Sala, PanelPorEstado) {
    red.rtt_sala = 40;
    red.rtt_sala_rival = 55;
    red.rtt_rival = 90;
    strcpy(red.rival_presencia, "Luz");
    struct Caso {
        uint32_t estado, espectador, vista;
        const char *app;
        int32_t v0, v1, v2;
        const char *rival;
    } casos[] = {
        {RED_MENUS, 0, 0, "", -1, -1, 0, ""},   {RED_BARRERA, 0, 0, "", 40, 55, 90, "Luz"},
        {RED_DUELO, 0, 0, "Sol", 40, 55, 90, "Sol"}, {RED_DUELO, 0, 1, "Sol", 40, 55, 90, ""},
        {RED_TERMINADO, 0, 0, "", -1, -1, 0, ""}, {RED_DUELO, 1, 0, "", -1, -1, 0, ""},
    };
    for (const Caso &k : casos) {
        red.estado = k.estado;
        red.espectador = k.espectador;
        red.vista_juego = k.vista;
        strcpy(red.rival_app, k.app);
        int32_t v[3];
        const char *rival;
        red_panel_valores(v, &rival);
        EXPECT_EQ(v[0], k.v0);
        EXPECT_EQ(v[1], k.v1);
        EXPECT_EQ(v[2], k.v2);
        EXPECT_STREQ(rival, k.rival);
    }
}

int presentar_avanzando(void) {
    reloj_falso_us += 20000;
    return 1;
}

TEST_F(Sala, SinEspectadores) {
    red_presentar = presentar_avanzando;
    despachar("sin espectadores", 0);  // a player only notes it
    EXPECT_EQ(red.sala_sin_espectadores, 1u);
    EXPECT_EQ(red.estado, RED_DUELO);
    red.sala_sin_espectadores = 0;
    red.espectador = 1;
    red.estado = RED_MENUS;
    uint64_t antes = reloj_falso_us;
    despachar("sin espectadores", 0);
    EXPECT_EQ(red.sala_sin_espectadores, 1u);
    EXPECT_EQ(red.estado, RED_TERMINADO);
    EXPECT_GE(reloj_falso_us - antes, 4000000u);  // the cover was kept 4 s
}

// The rival's 'F' ends the duel: result file first, then the engine stops.
TEST_F(Sala, FinDelRival) {
    struct Caso {
        std::string mensaje;
        uint32_t cuadro;
        const char *resultado;
    } casos[] = {{"F", 50, "abandono"}, {std::string("F\x01", 2), 50, "desconexion"}, {"F", 0, nullptr}};
    std::string ruta = prueba_carpeta() + "/resultado-en-linea.txt";
    for (const Caso &k : casos) {
        unlink(ruta.c_str());
        red.cuadro = k.cuadro;
        strcpy(red.sala, "FIN");
        red_presentar = presentar_avanzando;
        EXPECT_EXIT(despachar(k.mensaje), testing::ExitedWithCode(0), "salida: el rival salió del duelo");
        std::string t = leer_archivo(ruta);
        if (k.resultado) EXPECT_NE(t.find(std::string("resultado=") + k.resultado + "\n"), std::string::npos) << t;
        else EXPECT_EQ(t, "");
    }
    red.espectador = 1;  // spectators ignore it
    EXPECT_FALSE(cambia("F"));
}

// The pump's cadence on an injected clock, 10 ms a step, with a server that
// echoes every 'S'.
TEST_F(Sala, CadenciaDelBombeo) {
    SalaFalsa s;
    strcpy(red.nombre, "Ana");
    memcpy(p2p_bloque_propio, "\x7f\0\0\1\x12\x34\xc0\xa8\0\2\x12\x35", 12);
    p2p_bloque_listo = 1;
    std::map<char, std::vector<uint64_t>> vistos;
    uint64_t inicio = reloj_falso_us;
    for (int paso = 0; paso < 6000; paso++) {  // 60 s
        reloj_falso_us += 10000;
        red_bombear();
        for (const std::string &m : s.leer()) {
            vistos[m[0]].push_back(reloj_falso_us - inicio);
            if (m[0] == 'S') {
                EXPECT_EQ(m.size(), 9u);
                s.mandar(m);
            }
            if (m[0] == 'L') { EXPECT_EQ(m, "L" + u16((uint16_t)red.rtt_sala) + std::string(1, 3) + "Ana"); }
        }
    }
    auto intervalos = [&](char k, uint64_t minimo, uint64_t maximo) {
        const std::vector<uint64_t> &t = vistos[k];
        ASSERT_GT(t.size(), 2u) << k;
        for (size_t i = 1; i < t.size(); i++) {
            EXPECT_GT(t[i] - t[i - 1], minimo) << k;
            EXPECT_LE(t[i] - t[i - 1], maximo) << k;
        }
    };
    intervalos('P', 500000, 510000);
    intervalos('S', 500000, 510000);
    intervalos('L', 1000000, 1010000);
    intervalos('A', 2000000, 2010000);
    EXPECT_EQ(vistos['P'].size(), vistos['S'].size());
    EXPECT_EQ(vistos['A'].size(), 20u);
    EXPECT_GE(red.rtt_sala, 0);  // the first 'L' waited for the round trip
    EXPECT_GT(vistos['L'][0], vistos['S'][0]);
}

TEST_F(Sala, EspectadorSoloMandaPingDeSala) {
    SalaFalsa s;
    red.espectador = 1;
    red.rol = 3;
    red.rtt_sala = 20;
    std::map<char, int> cuenta;
    for (int paso = 0; paso < 300; paso++) {
        reloj_falso_us += 10000;
        red_bombear();
        for (const std::string &m : s.leer()) cuenta[m[0]]++;
    }
    EXPECT_GT(cuenta['S'], 4);
    EXPECT_EQ(cuenta.size(), 1u);
    despachar("sala 3 11 -4", 0);
    EXPECT_EQ(red.presencia_sala, 11u);
    EXPECT_EQ(red.retraso_servidor, 0u);
    despachar("sala 3 10 7", 0);
    EXPECT_EQ(red.retraso_servidor, 7u);
}

// Against the local room server: a drop is followed by a reconnection after 2 s, and
// "ocupado" goes through the same retry. The duel's clock is the injected one, 100 ms
// a pump step of 10 ms real; the server's hold of a dropped seat is real time.
TEST_F(Sala, ReconexionYOcupado) {
    std::string log = prueba_carpeta() + "/sala-reconexion.log";
    SalaPrueba servidor({"--log", log, "--demora", "0.5"});
    ASSERT_GT(servidor.puerto, 0);
    snprintf(red.direccion, sizeof red.direccion, "ws://127.0.0.1:%d/sala/ABC/ws?rol=1&t=ficha1", servidor.puerto);
    strcpy(red.sala, "ABC");
    ASSERT_EQ(red_conectar(), 0);
    // ms on the duel's clock, or less once `hasta` holds.
    auto bombear = [](int ms, const std::function<bool()> &hasta = {}) {
        for (int t = 0; t < ms && !(hasta && hasta()); t += 100) {
            reloj_falso_us += 100000;
            red_bombear();
            esperar_ms(10);
        }
    };
    bombear(300);
    ASSERT_TRUE(servidor.orden("soltar 1"));
    bombear(3500);
    ASSERT_NE(red.conexion, nullptr);
    EXPECT_FALSE(red.conexion->cerrado);
    // Another client takes the seat while we are away (once the server's hold is
    // over): "ocupado" until it leaves and its hold ends, then the normal retry gets in.
    ws_cerrar(red.conexion);
    red.conexion = nullptr;
    red.ultimo_intento = reloj_falso_us;
    esperar_ms(800);
    std::string otra = "ws://127.0.0.1:" + std::to_string(servidor.puerto) + "/sala/ABC/ws?rol=1&t=ficha2";
    ClienteWs *intruso = ws_conectar(otra.c_str(), 3000, nullptr, 0);
    ASSERT_NE(intruso, nullptr);
    bombear(2500);
    ws_cerrar(intruso);
    // Seated again once the room echoes an 'S' sent after the intruder left.
    uint64_t salida = reloj_falso_us;
    bombear(60000, [salida] { return red.ultima_respuesta_sala > salida; });
    ASSERT_NE(red.conexion, nullptr);
    EXPECT_FALSE(red.conexion->cerrado);
    ws_cerrar(red.conexion);
    red.conexion = nullptr;
    servidor.proceso.parar();
    std::string t = leer_archivo(log);
    size_t conexiones = 0, ocupados = 0;
    for (size_t i = 0; (i = t.find("\"evento\": \"conexion\"", i)) != std::string::npos; i++) conexiones++;
    for (size_t i = 0; (i = t.find("\"evento\": \"ocupado\"", i)) != std::string::npos; i++) ocupados++;
    EXPECT_GE(ocupados, 1u);
    EXPECT_GE(conexiones, 4u);  // first, after the drop, the intruder, at least one "ocupado" retry
}

}  // namespace
