// The online rival end to end: two players and a spectator, three engine processes
// with the mod layer on and the stand-in translated, walk the fake campaign into the
// forced duel through the local room server, agree on both decks and the first player
// and end with consistent result files; then player 1's recording replays room-less.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "pruebas/comun/juego.h"
#include "pruebas/comun/partida.h"
#include "pruebas/red/servidores.h"

namespace {

std::string mazo(int base) {
    std::string t;
    for (int i = 0; i < 40; i++) t += (i ? "," : "") + std::to_string(base + (i * 7) % 90);
    return t;
}

// FNV-1a 32 of the 40 ids as the guest's 80 bytes.
uint32_t huella(const std::string &lista) {
    uint32_t h = 0x811C9DC5u;
    size_t p = 0;
    for (int i = 0; i < 40; i++) {
        unsigned v = (unsigned)std::stoul(lista.substr(p));
        p = lista.find(',', p);
        p = p == std::string::npos ? lista.size() : p + 1;
        for (uint8_t b : {(uint8_t)v, (uint8_t)(v >> 8)}) h = (h ^ b) * 16777619u;
    }
    return h;
}

struct Motor {
    std::string carpeta, exe, tarjeta;
    ResultadoProceso r;
    std::string archivo(const char *n) const { return leer_archivo(carpeta + "/" + n); }
    std::string linea(const std::string &prefijo) const {
        size_t i = r.errores.find(prefijo);
        return i == std::string::npos ? "" : r.errores.substr(i, r.errores.find('\n', i) - i);
    }
};

Motor preparar(const std::string &nombre, int lado_que_pierde) {
    Motor m;
    m.carpeta = prueba_carpeta() + "/" + nombre;
    mkdir(m.carpeta.c_str(), 0700);
    fclose(fopen((m.carpeta + "/entorno.txt").c_str(), "wb"));
    ResultadoProceso c = juego_compilar(nombre, "campana_rival 2600 120 " + std::to_string(lado_que_pierde) + "\nfin\n", &m.exe);
    EXPECT_EQ(c.estado, 0) << c.errores;
    return m;
}

void correr(Motor &m, const std::vector<std::string> &extra) {
    std::vector<std::string> e = {"TESSARN_USER_DIR=" + m.carpeta, "TESSARN_ENV_FILE=" + m.carpeta + "/entorno.txt",
                                  "TESSARN_PRUEBA_PRESENTAR=0", "TESSARN_CALIDAD=minima", "TESSARN_WINDOW_SCALE=1",
                                  "TESSARN_FRANJA=0"};
    e.insert(e.end(), extra.begin(), extra.end());
    std::vector<std::string> o;
    if (!m.tarjeta.empty()) o = {"--tarjeta1", m.tarjeta};
    m.r = juego_correr(juego_motor_traducido(), m.exe, o, e);
}

TEST(RivalJuego, DosJugadoresYUnEspectador) {
    std::string log = prueba_carpeta() + "/sala-rival.log";
    SalaPrueba sala({"--rival", "--log", log, "--pase", "clave-e2e"});
    ASSERT_GT(sala.puerto, 0);
    std::string servidor = "TESSARN_RIVAL_SERVIDOR=ws://127.0.0.1:" + std::to_string(sala.puerto);
    Motor uno = preparar("rival-uno", 1), dos = preparar("rival-dos", 0), mira = preparar("rival-mira", 1);
    std::string mazo1 = mazo(1), mazo2 = mazo(300), grabacion = uno.carpeta + "/jugadas.txt";
    // Player 2 sends the deck of its save on the memory card, player 1 a test deck.
    uint16_t guardado[40];
    for (int i = 0; i < 40; i++) guardado[i] = (uint16_t)std::stoul(mazo2.substr(4 * i));
    dos.tarjeta = dos.carpeta + "/tarjeta1.mcd";
    juego_tarjeta_partida(dos.tarjeta, "Dos", guardado);
    std::vector<std::string> comun = {servidor, "TESSARN_RIVAL_SALA=E2E", "TESSARN_RIVAL_PASE=clave-e2e"};
    auto con = [&](std::vector<std::string> v) {
        v.insert(v.end(), comun.begin(), comun.end());
        return v;
    };
    // The spectator first: it sees only the lines sent after it came.
    std::thread hm([&] { correr(mira, con({"TESSARN_RIVAL_ROL=3"})); });
    esperar_ms(300);
    std::thread h1([&] {
        correr(uno, con({"TESSARN_RIVAL_ROL=1", "TESSARN_RIVAL_MAZO_PRUEBA=" + mazo1, "TESSARN_RIVAL_GRABAR=" + grabacion,
                         "TESSARN_RIVAL_MI_NOMBRE=Uno", "TESSARN_RIVAL_SU_NOMBRE=Dos"}));
    });
    std::thread h2([&] {
        correr(dos, con({"TESSARN_RIVAL_ROL=2", "TESSARN_RIVAL_MI_NOMBRE=Dos",
                         "TESSARN_RIVAL_SU_NOMBRE=Uno"}));
    });
    h1.join();
    h2.join();
    hm.join();
    for (const Motor *m : {&uno, &dos, &mira}) {
        EXPECT_EQ(prueba_salida(m->r), "duelo en línea terminado") << m->r.errores;
        EXPECT_NE(m->r.errores.find("camino: ¡en el duelo!"), std::string::npos) << m->r.errores;
        EXPECT_EQ(m->r.errores.find("NO COINCIDE"), std::string::npos) << m->r.errores;
    }
    // The path's presses as the stand-in read them: Cross with 1 written, twice more,
    // then with 5 written.
    for (const Motor *m : {&uno, &dos, &mira})
        EXPECT_TRUE(prueba_tiene(prueba_texto_juego(m->r), "campana MENU 1 1 1 5\n")) << prueba_texto_juego(m->r);
    EXPECT_TRUE(prueba_tiene(prueba_texto_juego(dos.r), "campana PARTIDA BAXDRP-30572TESSARN " + mazo2.substr(0, 3)))
        << prueba_texto_juego(dos.r);
    EXPECT_EQ(dos.linea("PRUEBA: mazo de RIVAL_MAZO_PRUEBA"), "");
    for (const Motor *m : {&uno, &dos})  // both duels stayed one: the turn summaries agree
        EXPECT_NE(m->r.errores.find("turno 1: el mismo duelo en las dos PC"), std::string::npos) << m->r.errores;
    for (const Motor *m : {&uno, &dos})  // the first side the game took, against the coin
        EXPECT_NE(m->r.errores.find("turno inicial: el lado "), std::string::npos) << m->r.errores;
    // The decks: mine on side 0 is the other's side 1; the spectator has player 1's
    // and player 2's.
    std::regex e("campana MAZOS ([0-9A-F]{8}) ([0-9A-F]{8})");
    std::smatch a, b, c;
    std::string t1 = prueba_texto_juego(uno.r), t2 = prueba_texto_juego(dos.r), t3 = prueba_texto_juego(mira.r);
    ASSERT_TRUE(std::regex_search(t1, a, e)) << uno.r.errores;
    ASSERT_TRUE(std::regex_search(t2, b, e)) << dos.r.errores;
    ASSERT_TRUE(std::regex_search(t3, c, e)) << mira.r.errores;
    EXPECT_EQ(a[1], b[2]);
    EXPECT_EQ(a[2], b[1]);
    EXPECT_EQ(c[1], a[1]);
    EXPECT_EQ(c[2], a[2]);
    EXPECT_NE(a[1], a[2]);
    // The first player, derived alone on each machine.
    std::string m1 = uno.linea("moneda: empieza el jugador "), m2 = dos.linea("moneda: empieza el jugador "),
                m3 = mira.linea("moneda: empieza el jugador ");
    ASSERT_NE(m1, "");
    EXPECT_EQ(m1.substr(0, 30), m2.substr(0, 30));
    EXPECT_EQ(m1, m3);
    // The result files.
    EXPECT_EQ(uno.archivo("resultado-rival.txt"), "resultado=gane\nespectador=0\n");
    EXPECT_EQ(dos.archivo("resultado-rival.txt"), "resultado=perdi\nespectador=0\n");
    EXPECT_EQ(mira.archivo("resultado-rival.txt"), "resultado=gane\nespectador=1\n");
    EXPECT_TRUE(prueba_tiene(uno.archivo("resultado-en-linea.txt"), "sala=E2E\nrol=1\nresultado=gane\n"));
    EXPECT_TRUE(prueba_tiene(dos.archivo("resultado-en-linea.txt"), "sala=E2E\nrol=2\nresultado=perdi\n"));
    EXPECT_EQ(uno.archivo("en-linea-duelo.txt"), "sala=E2E\nrol=1\n");
    EXPECT_EQ(mira.archivo("resultado-en-linea.txt"), "");
    EXPECT_EQ(mira.archivo("en-linea-duelo.txt"), "");

    // The room's record of what each engine asked and sent: the pass from the players
    // only; the spectator pings and says nothing else; each player's first line is its
    // D line, number 0.
    std::string registro = leer_archivo(log);
    for (const char *ruta : {"/sala/E2E/ws?rol=1&p=clave-e2e\"", "/sala/E2E/ws?rol=2&p=clave-e2e\"",
                             "/sala/E2E/ws?rol=3\""})
        EXPECT_TRUE(prueba_tiene(registro, std::string("\"ruta\": \"") + ruta)) << ruta << "\n" << registro;
    std::regex del_espectador("\"rol\": 3, \"bin\": (true|false), \"datos\": \"([^\"]*)\"");
    int pings = 0;
    for (std::sregex_iterator i(registro.begin(), registro.end(), del_espectador), fin; i != fin; ++i) {
        EXPECT_EQ((*i)[1], "true");
        EXPECT_EQ((*i)[2].str().substr(0, 2), "53") << "only 'S'";
        pings++;
    }
    EXPECT_GT(pings, 0);
    for (int rol : {1, 2})
        EXPECT_TRUE(prueba_tiene(registro, "\"rol\": " + std::to_string(rol) + ", \"bin\": true, \"datos\": \"520000000044"))
            << rol;

    // Player 1's recording on another engine, room-less: its D line on side 1 in the
    // file's order.
    std::string rec = leer_archivo(grabacion);
    ASSERT_EQ(rec.substr(0, 2), "D ") << rec;
    Motor otro = preparar("rival-reproduce", 1);
    correr(otro, {"TESSARN_RIVAL_DUELO=1", "TESSARN_RIVAL_REPRODUCIR=" + grabacion});
    EXPECT_EQ(prueba_salida(otro.r), "el juego llamó a exit(0)") << otro.r.errores;
    // The D line, then the turns' summaries and ends.
    int lineas = (int)std::count(rec.begin(), rec.end(), '\n');
    EXPECT_TRUE(prueba_tiene(rec, "\nK 0 ") && prueba_tiene(rec, "\nF\n")) << rec;
    EXPECT_NE(otro.linea("reproducir: " + std::to_string(lineas) + " líneas de "), "") << otro.r.errores;
    std::smatch d;
    std::string t4 = prueba_texto_juego(otro.r);
    ASSERT_TRUE(std::regex_search(t4, d, e)) << otro.r.errores;
    char esperado[16];
    snprintf(esperado, sizeof esperado, "%08X", huella(mazo1));
    EXPECT_EQ(d[2], esperado);
}

// The room changes player 1's first turn summary on its way: player 2 finds the two
// duels apart and cancels, its X line cancels player 1's; both write their diagnostic
// and the desync result and stop once the notice has been read.
TEST(RivalJuego, ResumenCambiadoAnulaLosDos) {
    std::string log = prueba_carpeta() + "/sala-desinc.log";
    SalaPrueba sala({"--rival", "--log", log});
    ASSERT_GT(sala.puerto, 0);
    std::string falso = "K 0 1/1 0 0 0";
    std::string hex;
    for (unsigned char ch : falso) {
        char b[3];
        snprintf(b, sizeof b, "%02x", ch);
        hex += b;
    }
    ASSERT_TRUE(sala.orden("cambiar_jugada 1 " + hex));
    std::string servidor = "TESSARN_RIVAL_SERVIDOR=ws://127.0.0.1:" + std::to_string(sala.puerto);
    Motor uno = preparar("desinc-uno", 1), dos = preparar("desinc-dos", 0);
    std::thread h1([&] {
        correr(uno, {servidor, "TESSARN_RIVAL_SALA=DES", "TESSARN_RIVAL_ROL=1", "TESSARN_RIVAL_MAZO_PRUEBA=" + mazo(1)});
    });
    std::thread h2([&] {
        correr(dos, {servidor, "TESSARN_RIVAL_SALA=DES", "TESSARN_RIVAL_ROL=2", "TESSARN_RIVAL_MAZO_PRUEBA=" + mazo(300)});
    });
    h1.join();
    h2.join();
    EXPECT_NE(dos.r.errores.find("DESINCRONIZADO: el resumen del turno 0 no coincide"), std::string::npos) << dos.r.errores;
    EXPECT_NE(dos.r.errores.find("turno 0: acá «"), std::string::npos);
    EXPECT_NE(uno.r.errores.find("DESINCRONIZADO: la otra PC vio que el duelo se separó"), std::string::npos)
        << uno.r.errores;
    for (const Motor *m : {&uno, &dos}) {
        EXPECT_EQ(prueba_salida(m->r), "duelo en línea desincronizado") << m->r.errores;
        EXPECT_TRUE(prueba_tiene(m->archivo("resultado-en-linea.txt"), "resultado=desincronizado\n"))
            << m->archivo("resultado-en-linea.txt");
        ResultadoProceso j = prueba_ejecutar("/usr/bin/python3", {prueba_red("rival_integridad.py"), "diagnostico",
                                                                  m->carpeta + "/diagnostico-duelo.json"});
        EXPECT_EQ(j.estado, 0) << j.errores;
        EXPECT_TRUE(prueba_tiene(j.salida, "\"sala\": \"DES\"")) << j.salida;
    }
    // Player 2 sent its X line ("X " is 5820 in the log's hex); player 1 answered none.
    std::string registro = leer_archivo(log);
    EXPECT_TRUE(prueba_tiene(registro, "\"evento\": \"cambiada\", \"rol\": 1")) << registro;
    int de_uno = 0, de_dos = 0;
    for (size_t i = registro.find('\n'); i != std::string::npos; i = registro.find('\n', i + 1)) {
        std::string l = registro.substr(i + 1, registro.find('\n', i + 1) - i - 1);
        if (l.find("\"datos\": \"52") == std::string::npos || l.find("\"datos\": \"52") + 20 > l.size()) continue;
        bool es_x = l.substr(l.find("\"datos\": \"52") + 20, 4) == "5820";
        if (es_x && l.find("\"rol\": 1") != std::string::npos) de_uno++;
        if (es_x && l.find("\"rol\": 2") != std::string::npos) de_dos++;
    }
    EXPECT_EQ(de_dos, 1) << registro;
    EXPECT_EQ(de_uno, 0);
}

}  // namespace
