// Two engine processes, host and guest, join one room of the local room server
// over ws:// (the server starting 5 s late) and over wss:// (with the account
// key: sealed cards); each ends its start with the same two duel card files.
// The server holds a player's 'F' until the other has taken that player's card:
// the engine that is done first leaves while the other may still be starting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "dispositivos/llaves.h"
#include "pruebas/red/servidores.h"
#include "red/interno.h"

namespace {

const std::string LLAVE = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

struct Motor {
    std::string carpeta, tarjeta;
    std::vector<uint8_t> imagen;
    ResultadoProceso r;
};

Motor preparar(const std::string &nombre, uint32_t semilla) {
    Motor m;
    m.carpeta = prueba_carpeta() + "/" + nombre;
    mkdir(m.carpeta.c_str(), 0700);
    m.tarjeta = m.carpeta + "/tarjeta1.mcd";
    std::mt19937 azar(semilla);
    m.imagen.resize(RED_TARJETA);
    for (uint8_t &b : m.imagen) b = (uint8_t)azar();
    m.imagen[128] = 0xA0;  // no saves: a plain card also loads while a key is present
    FILE *f = fopen(m.tarjeta.c_str(), "wb");
    fwrite(m.imagen.data(), 1, m.imagen.size(), f);
    fclose(f);
    fclose(fopen((m.carpeta + "/entorno.txt").c_str(), "wb"));
    return m;
}

void correr(Motor &m, int rol, const std::string &servidor, const std::vector<std::string> &extra) {
    std::vector<std::string> entorno = {"TESSARN_USER_DIR=" + m.carpeta, "TESSARN_ENV_FILE=" + m.carpeta + "/entorno.txt",
                                        "TESSARN_RED_SALA=duelo", "TESSARN_RED_ROL=" + std::to_string(rol),
                                        "TESSARN_RED_SERVIDOR=" + servidor, "TESSARN_RED_P2P=0"};
    entorno.insert(entorno.end(), extra.begin(), extra.end());
    m.r = prueba_ejecutar_v(prueba_build("tessarn"),
                            {"--exe", prueba_build("pruebas/mips/saludo.exe"), "--rapido", "--tarjeta1", m.tarjeta}, entorno);
}

std::vector<uint8_t> abrir(const std::string &ruta) {
    std::vector<uint8_t> v(RED_TARJETA);
    if (tarjeta_leer_copia(ruta.c_str(), v.data()) != 0) v.clear();
    return v;
}

void comprobar(const Motor &anfitrion, const Motor &invitado) {
    for (const Motor *m : {&anfitrion, &invitado}) {
        EXPECT_EQ(m->r.estado, 0) << m->r.errores;
        EXPECT_NE(m->r.errores.find("memory cards listas: ranura 1 = anfitrión, ranura 2 = invitado"), std::string::npos)
            << m->r.errores;
        EXPECT_TRUE(abrir(m->carpeta + "/en-linea-1.mcd") == anfitrion.imagen) << m->carpeta;
        EXPECT_TRUE(abrir(m->carpeta + "/en-linea-2.mcd") == invitado.imagen) << m->carpeta;
    }
}

TEST(Duelo, DosMotoresPorWsConLaSalaTarde) {
    Motor a = preparar("anfitrion", 1), b = preparar("invitado", 2);
    std::string log = prueba_carpeta() + "/sala-duelo.log";
    // The port is the server's from the start; it listens 5 s later.
    SalaPrueba sala({"--tarde", "5", "--log", log, "--fin-tras-tarjeta"});
    ASSERT_GT(sala.puerto, 0);
    int puerto = sala.puerto;
    std::string servidor = "ws://127.0.0.1:" + std::to_string(puerto);
    std::thread ha([&] { correr(a, 1, servidor, {}); });
    std::thread hb([&] { correr(b, 2, servidor, {}); });
    ha.join();
    hb.join();
    sala.proceso.parar();
    comprobar(a, b);
    // Retried every 2 s while the room was not there.
    EXPECT_NE(a.r.errores.find("no pude conectar con la sala DUELO: no pude conectar con el servidor"), std::string::npos);
    EXPECT_NE(a.r.errores.find("(ws://127.0.0.1:" + std::to_string(puerto) + "/sala/DUELO/ws?rol=1)"), std::string::npos);
    // The room address of each role as the server received it.
    std::string t = leer_archivo(log);
    for (int rol : {1, 2}) {
        std::string ruta = "\"ruta\": \"/sala/DUELO/ws?rol=" + std::to_string(rol) + "&t=";
        size_t i = t.find(ruta);
        ASSERT_NE(i, std::string::npos) << t;
        std::string ficha = t.substr(i + ruta.size(), 17);
        EXPECT_EQ(ficha.find_first_not_of("0123456789abcdef"), 16u) << ficha;
        EXPECT_EQ(ficha[16], '"');
    }
    // Both engines left with 'F' ("46") at their shutdown.
    EXPECT_NE(t.find("\"rol\": 1, \"bin\": true, \"datos\": \"46\""), std::string::npos);
    EXPECT_NE(t.find("\"rol\": 2, \"bin\": true, \"datos\": \"46\""), std::string::npos);
}

TEST(Duelo, DosMotoresPorWssConTarjetasSelladas) {
    std::string dir = prueba_carpeta() + "/cert";
    mkdir(dir.c_str(), 0700);
    ResultadoProceso c = prueba_ejecutar("/bin/sh", {prueba_red("certificados.sh"), dir});
    ASSERT_EQ(c.estado, 0) << c.errores;
    SalaPrueba sala({"--tls", dir + "/bueno.pem", dir + "/bueno.key", "--pase", "pase-ok", "--fin-tras-tarjeta"});
    ASSERT_GT(sala.puerto, 0);
    Motor a = preparar("anfitrion-tls", 3), b = preparar("invitado-tls", 4);
    std::string servidor = "wss://localhost:" + std::to_string(sala.puerto) + "/";
    std::vector<std::string> extra = {"SSL_CERT_FILE=" + dir + "/ca.pem", "TESSARN_LLAVE_PARTIDA=" + LLAVE,
                                      "TESSARN_RED_PASE=pase-ok"};
    std::thread ha([&] { correr(a, 1, servidor, extra); });
    std::thread hb([&] { correr(b, 2, servidor, extra); });
    ha.join();
    hb.join();
    EXPECT_NE(a.r.errores.find("(wss://localhost:" + std::to_string(sala.puerto) + "/sala/DUELO/ws?rol=1)"), std::string::npos);
    for (const Motor *m : {&a, &b}) {
        struct stat st;
        ASSERT_EQ(stat((m->carpeta + "/en-linea-1.mcd").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 131160) << "sealed";
    }
    EXPECT_TRUE(abrir(a.carpeta + "/en-linea-1.mcd").empty());  // no key here: refused
    ASSERT_EQ(llaves_leer_hex(LLAVE.c_str()), 1);
    comprobar(a, b);
    tarjeta_quitar_llave();
}

}  // namespace
