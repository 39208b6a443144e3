// The stage-1 online rival: the room URL and settings, the room messages over a socket
// pair with an injected clock, the move lines and their queues, the shared shuffle
// against a Python model, the decks in the synthetic duel, the move files, the choice
// lines, the path into the forced duel, the end of the duel, the pad filter, and the
// reconnection against the local room server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "herramientas/mods_herramientas.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/red/pantallas_apoyo.h"
#include "pruebas/red/sala_falsa.h"
#include "pruebas/red/servidores.h"
#include "red/interno.h"
#include "red/mods_red.h"
#include "plataforma/plataforma.h"
#include "plataforma/sdl.h"
#include "red/pantallas/pantallas.h"
#include "red/rival/rival.h"

namespace {

// Microseconds handed to the module in place of the real clock. It moves just when a test adds to
// it, so limits such as the 2 s ping or the 150 s absence are hit exactly, without sleeping.
uint64_t reloj_us;
uint64_t reloj(void) { return reloj_us; }
// Reasons passed to the stop hook, kept here instead of ending the process, so that a test can
// check both the text and that the stop came once.
std::vector<std::string> salidas;
void salir(const char *motivo) { salidas.push_back(motivo); }

// The settings the tests touch. SetUp and TearDown unset the whole list, so a value from the shell
// or from an earlier test cannot steer the next one. A test that sets a new variable needs it
// added here.
const char *const CLAVES[] = {
    "TESSARN_RIVAL_SALA", "TESSARN_RIVAL_SERVIDOR", "TESSARN_RIVAL_ROL", "TESSARN_RIVAL_PASE",
    "TESSARN_RIVAL_DUELO", "TESSARN_RIVAL_ESPERA_SEG", "TESSARN_RIVAL_TIEMPO", "TESSARN_RIVAL_GRABAR",
    "TESSARN_RIVAL_REPRODUCIR", "TESSARN_RIVAL_MAZO_PRUEBA", "TESSARN_RIVAL_PRUEBA_MANO1",
    "TESSARN_RIVAL_PRUEBA_MANO2", "TESSARN_EDITOR_VIVO", "TESSARN_RIVAL_SIN_BARAJAR", "TESSARN_RIVAL_SU_NOMBRE",
    "TESSARN_RIVAL_MI_NOMBRE", "TESSARN_RIVAL_CORTE_PRUEBA", "TESSARN_RIVAL_TERRENO", "TESSARN_RIVAL_VER_CAMINO",
    "TESSARN_RIVAL_MI_FOTO", "TESSARN_RIVAL_SU_FOTO",
};

// Four bytes, low byte first, the number format of the room messages: 0x1234 gives 34 12 00 00.
// The brace list keeps the zero bytes, which a C string would cut off.
std::string u32(uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; }
// A move line as it travels: the letter R, its number in four bytes, then the text from byte 5 on.
std::string linea_r(uint32_t n, const std::string &t) { return "R" + u32(n) + t; }
// Reads one of the files the rival leaves in the network folder. FinDelDuelo relies on a file that
// does not exist reading as empty text.
std::string archivo_usuario(const char *nombre) { return leer_archivo(std::string(red_carpeta()) + "/" + nombre); }

// Base of these tests. The module keeps its state in the global rival, so isolation comes from
// rival_reiniciar at both ends plus the injected clock and stop. Tests that talk to a room call
// conectar first, then feed messages with recibir and read what went out from the fake.
class Rival : public ::testing::Test {
protected:
    // The variables go before the reset and the hooks after it. Tests that call rival_reiniciar
    // again halfway still count on both hooks being in place.
    void SetUp() override {
        for (const char *c : CLAVES) unsetenv(c);
        rival_reiniciar();
        rival_reloj = reloj;
        rival_salir = salir;
        salidas.clear();
        // Starts at 1000 s, not at 0: ausente_desde uses 0 for a rival that is present, and the
        // ping test subtracts up to 5000 ms from the current time.
        reloj_us = 1000000000;
        mods_cuadro_contador = 1000;
        // Files left by an earlier test would pass for this one's result, so they are removed
        // first. Failure of unlink is ignored, since the file is usually missing.
        for (const char *f : {"resultado-rival.txt", "resultado-en-linea.txt", "en-linea-duelo.txt"})
            unlink((std::string(red_carpeta()) + "/" + f).c_str());
    }
    // With a fake room, the reset has to close the client end before the fake is deleted. The
    // second reset also covers tests that connected to a real local server or to nothing.
    void TearDown() override {
        if (falsa) {
            red.conexion = nullptr;  // the fake's end is closed by rival_reiniciar
            rival_reiniciar();
            delete falsa;
            falsa = nullptr;
        }
        rival_reiniciar();
        // In the derived fixtures this points into the machine held by the test object, which is
        // about to be destroyed.
        mods_contexto = nullptr;
        for (const char *c : CLAVES) unsetenv(c);
    }
    // A connected room of that role over a socket pair.
    SalaFalsa &conectar(int rol, const char *sala = "ABC") {
        // The fake's constructor leaves its client end in red.conexion. It is moved to
        // rival.conexion and the old pointer cleared, so a single owner closes it.
        falsa = new SalaFalsa();
        rival.conexion = red.conexion;
        red.conexion = nullptr;
        rival.rol = rol;
        // Role 3 is the spectator; 1 and 2 are the players.
        rival.espectador = rol == 3;
        snprintf(rival.url, sizeof rival.url, "ws://127.0.0.1:1/sala/%s/ws?rol=%d", sala, rol);
        snprintf(rival.sala, sizeof rival.sala, "%s", sala);
        return *falsa;
    }
    // Sends one message from the room's side and runs the receiver, so its effect can be checked
    // as soon as this returns. Move lines, pings and the seed are binary; the presence messages
    // are text and pass false.
    void recibir(const std::string &m, bool binario = true) {
        falsa->mandar(m, binario);
        rival_recibir();
    }
    // Ends one room inside a test that loops over several. Without it the next conectar would
    // overwrite falsa and lose the previous fake. The rest of the state stays, so the loops call
    // rival_reiniciar before connecting again.
    void soltar() {
        ws_cerrar(rival.conexion);
        rival.conexion = nullptr;
        delete falsa;
        falsa = nullptr;
    }
    SalaFalsa *falsa = nullptr;
};

// ---- Room URL and settings ----

TEST_F(Rival, DireccionDeLaSala) {
    // The rows fix these rules: trailing slashes are trimmed, no scheme or https becomes wss, http
    // becomes ws, and no server means the default one. The pass is left out for a spectator, for
    // characters such as / or :, and on an unencrypted remote server, but the URL is still built
    // without it.
    struct Caso {
        const char *servidor, *sala;
        int rol;
        const char *pase, *url;
    } casos[] = {
        {"ws://127.0.0.1:9000", "ABC12", 1, "clave_1.x-y", "ws://127.0.0.1:9000/sala/ABC12/ws?rol=1&p=clave_1.x-y"},
        {"ws://127.0.0.1:9000/", "ABC12", 2, "k", "ws://127.0.0.1:9000/sala/ABC12/ws?rol=2&p=k"},
        {"ws://127.0.0.1:9000", "ABC12", 3, "k", "ws://127.0.0.1:9000/sala/ABC12/ws?rol=3"},
        {"ws://127.0.0.1:9000", "ABC12", 1, "a/b", "ws://127.0.0.1:9000/sala/ABC12/ws?rol=1"},
        {"ws://127.0.0.1:9000", "ABC12", 1, "a:b", "ws://127.0.0.1:9000/sala/ABC12/ws?rol=1"},
        {"salas.example.org", "Z9", 1, "k", "wss://salas.example.org/sala/Z9/ws?rol=1&p=k"},
        {"https://salas.example.org//", "Z9", 2, nullptr, "wss://salas.example.org/sala/Z9/ws?rol=2"},
        {"http://salas.example.org", "Z9", 1, "k", "ws://salas.example.org/sala/Z9/ws?rol=1"},  // not in the clear
        {nullptr, "Z9", 1, nullptr, "wss://salas.tessarn.net/sala/Z9/ws?rol=1"},
    };
    for (const Caso &c : casos) {
        char url[1200];
        ASSERT_TRUE(rival_armar_url(url, sizeof url, c.servidor, c.sala, c.rol, c.pase)) << c.url;
        EXPECT_STREQ(url, c.url);
    }
    char url[1200];
    // The length limit of the pass, from both sides: 600 characters are dropped while 599 go into
    // the URL.
    std::string largo(600, 'a');
    ASSERT_TRUE(rival_armar_url(url, sizeof url, "ws://127.0.0.1:1", "A", 1, largo.c_str()));
    EXPECT_STREQ(url, "ws://127.0.0.1:1/sala/A/ws?rol=1");
    ASSERT_TRUE(rival_armar_url(url, sizeof url, "ws://127.0.0.1:1", "A", 1, largo.substr(1).c_str()));
    EXPECT_EQ(std::string(url), "ws://127.0.0.1:1/sala/A/ws?rol=1&p=" + largo.substr(1));
    // The room code takes capitals and digits. Lower case, a dash, a space and an empty code make
    // the call fail, unlike a bad pass, which is just left out.
    for (const char *mala : {"abc", "AB-C", "", "A B"}) EXPECT_FALSE(rival_armar_url(url, sizeof url, nullptr, mala, 1, nullptr)) << mala;
    std::string log = prueba_registro([&] { rival_armar_url(url, sizeof url, "ws://salas.example.org", "A", 1, "k"); });
    EXPECT_TRUE(prueba_tiene(log, "el pase no se manda por una conexión sin cifrar")) << log;
}

TEST_F(Rival, SalaInvalidaNoConecta) {
    // A real server is listening even for the invalid code, so the null connection below comes
    // from the check on the code and not from having nobody to connect to.
    SalaPrueba sala({"--rival"});
    setenv("TESSARN_RIVAL_SERVIDOR", ("ws://127.0.0.1:" + std::to_string(sala.puerto)).c_str(), 1);
    setenv("TESSARN_RIVAL_SALA", "abc1", 1);
    std::string log = prueba_registro([] { rival_configurar(); });
    EXPECT_TRUE(prueba_tiene(log, "red: sala inválida")) << log;
    EXPECT_FALSE(rival_activo());
    EXPECT_EQ(rival.conexion, nullptr);
    // Same server and settings, now with a valid code, to show that the earlier refusal leaves
    // nothing behind that blocks a second configuration.
    setenv("TESSARN_RIVAL_SALA", "ABC1", 1);
    log = prueba_registro([] { rival_configurar(); });
    EXPECT_TRUE(prueba_tiene(log, "red: en la sala ABC1 como jugador 1")) << log;
    EXPECT_TRUE(rival_activo());
    EXPECT_EQ(rival.camino, (uint32_t)CAMINO_TITULO) << "a room starts the path";
    EXPECT_TRUE(rival.cubierta) << "the cover is up";
    EXPECT_TRUE(rival_sin_espera()) << "no OpenGL here: the banner, at full speed";
    // Configuring raised the cover, which changes the platform's banner and volume. It is lowered
    // here so that later tests don't start with it up.
    rival_cortina(0);
}

TEST_F(Rival, AjustesDeTiempo) {
    // A wait of 10 to 600 s is taken and stored in microseconds; 5 and 601 fall back to 150 s.
    // Turn time takes 0 to 600, where 0 is kept as 0, and -1 and 601 fall back to 90.
    struct Caso {
        const char *espera, *tiempo;
        uint64_t limite;
        int32_t turno;
    } casos[] = {{"5", "601", 150000000, 90}, {"600", "-1", 600000000, 90}, {"10", "0", 10000000, 0},
                 {"601", "600", 150000000, 600}};
    for (const Caso &c : casos) {
        setenv("TESSARN_RIVAL_ESPERA_SEG", c.espera, 1);
        setenv("TESSARN_RIVAL_TIEMPO", c.tiempo, 1);
        rival_configurar();
        EXPECT_EQ(rival.limite_ausencia, c.limite) << c.espera;
        EXPECT_EQ(rival.tiempo_turno, c.turno) << c.tiempo;
    }
    // The name is cleaned before it is shown: the newline becomes a space and the three bytes of
    // U+202E, which would reverse the text direction, vanish. That leaves "Ana B" and 74 of the
    // 100 x's, 79 bytes in total.
    setenv("TESSARN_RIVAL_SU_NOMBRE", ("Ana\nB\xE2\x80\xAE" + std::string(100, 'x')).c_str(), 1);
    rival_configurar();
    EXPECT_EQ(std::string(rival.su_nombre).substr(0, 6), "Ana Bx");
    EXPECT_EQ(strlen(rival.su_nombre), 79u);
}

// ---- Room messages ----

TEST_F(Rival, PingYPresencia) {
    SalaFalsa &s = conectar(1);
    rival_cuadro();
    std::vector<std::string> m = s.leer();
    ASSERT_EQ(m.size(), 1u) << "no 'L' before the round trip is known";
    // One letter, four bytes of time in milliseconds and four of nonce. The room echoes it back,
    // so the sender recognises its own by the nonce and gets the round trip by subtracting the
    // time from the present.
    ASSERT_EQ(m[0].size(), 9u);
    EXPECT_EQ(m[0][0], 'S');
    uint32_t nonce = rival.nonce;
    EXPECT_EQ(m[0].substr(5), u32(nonce));
    // One microsecond short of the 2 s period. The single microsecond added further down completes
    // it, which pins the limit exactly.
    reloj_us += 1999999;
    rival_cuadro();
    EXPECT_TRUE(s.leer().empty()) << "2 s between pings";
    uint32_t ahora = (uint32_t)(reloj_us / 1000);
    // The room's messages reach other machines too, so a ping with a foreign nonce must not be
    // measured against this clock.
    recibir("S" + u32(ahora - 100) + u32(nonce ^ 1));  // another machine's nonce
    EXPECT_EQ(rival.rtt, -1);
    recibir("S" + u32(ahora - 5000) + u32(nonce));
    EXPECT_EQ(rival.rtt, -1) << "5 s or more is dropped";
    recibir("S" + u32(ahora - 100) + u32(nonce));
    EXPECT_EQ(rival.rtt, 100);
    // The second sample weighs one quarter: (3 * 100 + 200) / 4 = 125. The first one was taken
    // whole, since there was nothing to average with.
    recibir("S" + u32(ahora - 200) + u32(nonce));
    EXPECT_EQ(rival.rtt, 125);
    // The rival's own round trip in two bytes, low first: 0x2C and 1 make 0x012C, 300 ms.
    recibir("L" + std::string{(char)0x2C, 1});
    EXPECT_EQ(rival.rtt_rival, 300);
    reloj_us += 1;
    rival_cuadro();
    m = s.leer();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].substr(5), u32(nonce)) << "the same nonce each time";
    // With a round trip known, the presence line now goes out together with the ping and carries
    // the averaged 125.
    EXPECT_EQ(m[1], std::string("L") + (char)125 + (char)0);
    recibir("Z" + u32(0xA1B2C3D4));
    EXPECT_EQ(rival.semilla, 0xA1B2C3D4u);
    EXPECT_TRUE(rival.semilla_recibida);
}

TEST_F(Rival, EspectadorSinPresencia) {
    SalaFalsa &s = conectar(3);
    // A known round trip, so that the missing L below is due to the role and not to the absence of
    // a measurement.
    rival.rtt = 40;
    rival_cuadro();
    std::vector<std::string> m = s.leer();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0][0], 'S');
    recibir(linea_r(0, "C"));
    EXPECT_EQ(rival.colas[1].cuenta, 0) << "a spectator ignores 'R'";
    // For a spectator the room wraps a player's line: W, the player's number, then the R message
    // untouched. Player 1 feeds queue 0 and player 2 queue 1, so the spectator sees the duel from
    // player 1's side.
    recibir(std::string("W") + (char)2 + linea_r(0, "F"));
    recibir(std::string("W") + (char)1 + linea_r(0, "C"));
    // There is no player 3. The line is dropped, and both counts below stay at one.
    recibir(std::string("W") + (char)3 + linea_r(1, "C"));
    ASSERT_EQ(rival.colas[1].cuenta, 1);
    EXPECT_STREQ(rival.colas[1].lineas[0], "F");
    ASSERT_EQ(rival.colas[0].cuenta, 1);
    EXPECT_STREQ(rival.colas[0].lineas[0], "C");
}

TEST_F(Rival, AusenciaYAbandono) {
    conectar(1);
    rival.camino = CAMINO_DUELO;
    // Both forms of presence: "rival n" and "sala role n", where 0 means absent. The last row
    // lacks the digit and must not be read as an absence.
    struct Caso {
        const char *texto;
        bool ausente;
    } casos[] = {{"rival 0", true}, {"rival 1", false}, {"sala 1 0", true}, {"sala 1 1", false}, {"sala 1 ", false}};
    for (const Caso &c : casos) {
        recibir(c.texto, false);
        EXPECT_EQ(rival.ausente_desde != 0, c.ausente) << c.texto;
    }
    recibir("rival 0", false);
    uint64_t desde = rival.ausente_desde;
    // A second notice a second later must not restart the wait, or repeated notices would put off
    // the abandonment without end.
    reloj_us += 1000000;
    recibir("sala 1 0", false);
    EXPECT_EQ(rival.ausente_desde, desde) << "the first absence counts";
    std::string log = prueba_registro([] {
        // 160 frames of one second run past the 150 s limit, so the countdown and the abandonment
        // land in the same log. The notice of 146 s is the one given 4 s into the absence.
        for (int i = 0; i < 160; i++) {
            reloj_us += 1000000;
            rival_cuadro();
        }
    });
    EXPECT_TRUE(prueba_tiene(log, "el rival no está: se lo espera 146 s más")) << log;
    EXPECT_TRUE(prueba_tiene(log, "el rival no volvió: abandono")) << log;
    EXPECT_EQ(archivo_usuario("resultado-rival.txt"), "resultado=abandono\nespectador=0\n");
    EXPECT_EQ(archivo_usuario("resultado-en-linea.txt"), "sala=ABC\nrol=1\nresultado=abandono\ncuadros=0\n");
    // Winner 0 is this side: the player who stayed wins, although the file says abandonment and
    // not a win.
    EXPECT_EQ(rival.ganador, 0);
    // The first result stands. A later one, even a win, leaves the file as it was.
    rival_escribir_resultado("gane", nullptr);
    EXPECT_EQ(archivo_usuario("resultado-en-linea.txt"), "sala=ABC\nrol=1\nresultado=abandono\ncuadros=0\n");
}

// ---- Move lines ----

TEST_F(Rival, LineasMandadasYRecibidas) {
    SalaFalsa &s = conectar(1);
    rival_mandar_linea("%s", std::string(2000, 'a').c_str());
    rival_mandar_linea("%s", "");
    rival_mandar_linea("F");
    std::vector<std::string> m = s.leer();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], linea_r(0, std::string(1022, 'a')));
    EXPECT_EQ(m[1], linea_r(1, "F"));
    EXPECT_EQ(rival.numero, 2u);
    // Received: printable characters only, at most 1023.
    recibir(linea_r(0, std::string(500, 'b') + "\x01\x7f" + std::string(600, 'c')));
    ASSERT_EQ(rival.colas[1].cuenta, 1);
    EXPECT_EQ(std::string(rival.colas[1].lineas[0]), std::string(500, 'b') + std::string(523, 'c'));
    recibir(linea_r(1, "\x01\x02\n"));
    EXPECT_EQ(rival.colas[1].cuenta, 1);
    EXPECT_EQ(rival.colas[1].esperada, 2u) << "control characters only: the number still advances";
    // A gap: 3 before 2, then the sender's resend of 0..3.
    std::string log = prueba_registro([&] { recibir(linea_r(3, "P 1 0")); });
    EXPECT_TRUE(prueba_tiene(log, "red: falta la jugada 2 (llegó la 3)")) << log;
    for (uint32_t n = 0; n < 4; n++) recibir(linea_r(n, "L" + std::to_string(n)));
    ASSERT_EQ(rival.colas[1].cuenta, 3);
    EXPECT_STREQ(rival.colas[1].lineas[1], "L2");
    EXPECT_STREQ(rival.colas[1].lineas[2], "L3");
    // X is handed to the desync, not queued.
    log = prueba_registro([&] { recibir(linea_r(4, "X se separó")); });
    EXPECT_TRUE(prueba_tiene(log, "red: la otra PC dice que el duelo se separó («X se separó»)")) << log;
    EXPECT_TRUE(prueba_tiene(log, "la otra PC vio que el duelo se separó")) << log;
    EXPECT_EQ(rival.colas[1].cuenta, 3);
    EXPECT_EQ(rival.colas[1].esperada, 5u);
}

// The room keeps nothing for an absent rival: lines sent before it came go again.
TEST_F(Rival, LineasOtraVezCuandoLlegaElRival) {
    SalaFalsa &s = conectar(2);
    recibir("rival 1", false);
    EXPECT_TRUE(s.leer().empty()) << "nothing sent yet, nothing again";
    rival_mandar_linea("D 1:0");
    rival_mandar_linea("K 0 8000/5");
    // Empties what the first sending left in the socket, so the next read holds just the repeats.
    s.leer();
    recibir("rival 0", false);
    recibir("rival 1", false);
    EXPECT_EQ(s.leer(), (std::vector<std::string>{linea_r(0, "D 1:0"), linea_r(1, "K 0 8000/5")}));
    // The room's own greeting with the rival present also triggers the resend, even with no
    // absence in between. The receiver's numbering makes the extra copies harmless.
    recibir("sala 2 1", false);
    EXPECT_EQ(s.leer().size(), 2u);
    recibir("sala 2 0", false);
    EXPECT_TRUE(s.leer().empty());
}

TEST_F(Rival, ColaConTope) {
    ColaJugadas c{};
    // A queue has two caps, and this loop reaches the one on the number of lines.
    for (int i = 0; i < JUGADAS_MAXIMO; i++) ASSERT_TRUE(rival_cola_agregar(&c, "F", 1));
    EXPECT_FALSE(rival_cola_agregar(&c, "F", 1));
    EXPECT_EQ(c.capacidad, JUGADAS_MAXIMO) << "grown by doubling up to the cap";
    rival_cola_vaciar(&c);
    // Now the cap on text: 1023 characters and their terminator take 1024 bytes, so the number of
    // lines that fit is the text limit divided by 1024.
    std::string grande(1023, 'k');
    int n = 0;
    while (rival_cola_agregar(&c, grande.data(), grande.size())) n++;
    EXPECT_EQ((size_t)n, JUGADAS_TEXTO_MAXIMO / 1024);
    rival_cola_vaciar(&c);
    // Fed by the network: past the cap the rival's lines are refused as a desync.
    conectar(1);
    // The queue is filled directly, which leaves the expected number alone. It has to be set by
    // hand on the next line, or the network line would be refused as a gap before reaching the
    // cap.
    for (int i = 0; i < JUGADAS_MAXIMO; i++) rival_cola_agregar(&rival.colas[1], "F", 1);
    rival.colas[1].esperada = JUGADAS_MAXIMO;
    std::string log = prueba_registro([&] { recibir(linea_r(JUGADAS_MAXIMO, "C")); });
    EXPECT_TRUE(prueba_tiene(log, "demasiadas jugadas del rival")) << log;
    EXPECT_EQ(rival.colas[1].cuenta, JUGADAS_MAXIMO);
}

TEST_F(Rival, ReenvioTrasReconectar) {
    // A room known by its role and URL but with no connection, the state between a drop and the
    // reconnection. Lines sent now still get their numbers and enter the sent list.
    rival.rol = 1;
    snprintf(rival.url, sizeof rival.url, "ws://127.0.0.1:1/sala/A/ws?rol=1");
    rival_mandar_linea("C");  // no connection: kept for the resend
    rival_mandar_linea("F");
    EXPECT_EQ(rival.numero, 2u);
    // Connecting doesn't touch the sent list or the counter, so it stands in for a reconnection.
    // The resend then uses the original numbers 0 and 1, which lets the receiver recognise what it
    // already has.
    SalaFalsa &s = conectar(1, "A");
    std::string log = prueba_registro([] { rival_reenviar(); });
    EXPECT_TRUE(prueba_tiene(log, "red: reenvié mis 2 jugadas")) << log;
    EXPECT_EQ(s.leer(), (std::vector<std::string>{linea_r(0, "C"), linea_r(1, "F")}));
}

// ---- Shuffle and decks ----

std::vector<uint16_t> modelo(uint32_t semilla, int jugador, const std::vector<uint16_t> &cartas) {
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's input.
    std::string ruta = "/tmp/rival_modelo_" + std::to_string(getpid()) + ".txt";
    FILE *f = fopen(ruta.c_str(), "w");
    fprintf(f, "%u %d", semilla, jugador);
    for (uint16_t c : cartas) fprintf(f, " %u", c);
    fputc('\n', f);
    fclose(f);
    // The model reads one line with the seed, the player and the card ids, and prints the shuffled
    // ids. If Python or the script fails, the result comes back empty or short and the comparison
    // in the caller fails.
    std::string orden = "/usr/bin/python3 " + prueba_red("rival_modelo.py") + " < " + ruta;
    FILE *p = popen(orden.c_str(), "r");
    std::vector<uint16_t> v;
    unsigned x;
    while (p && fscanf(p, "%u", &x) == 1) v.push_back((uint16_t)x);
    if (p) pclose(p);
    unlink(ruta.c_str());
    return v;
}

// The deck is taken by value because the shuffle works in place: callers compare the result with
// the original or shuffle it again.
std::vector<uint16_t> barajar(uint32_t semilla, int jugador, std::vector<uint16_t> cartas) {
    rival.semilla = semilla;
    rival_barajar(cartas.data(), jugador);
    return cartas;
}

// Forty different ids out of order, since 37 and 300 share no factor: base 10 gives 10, 47, 84
// and, once past 300, 43 at index 9. Different bases tell the decks of the two players apart.
std::vector<uint16_t> mazo_de_prueba(uint16_t base) {
    std::vector<uint16_t> v;
    for (int i = 0; i < 40; i++) v.push_back((uint16_t)(base + (i * 37) % 300));
    return v;
}

TEST_F(Rival, BarajadoComoElModelo) {
    std::vector<uint16_t> m = mazo_de_prueba(5);
    // The model has to match at both ends of the seed range and at the seed that cancels out to 0
    // for player 1, where a start at 0 needs its own handling.
    for (uint32_t semilla : {0u, 0x12345678u, 0x9E3779B9u, 0x7F4A7C15u, 0xFFFFFFFFu})
        for (int jugador : {1, 2}) EXPECT_EQ(barajar(semilla, jugador, m), modelo(semilla, jugador, m)) << semilla;
    std::vector<uint16_t> al_reves(m.rbegin(), m.rend());
    EXPECT_EQ(barajar(77, 1, m), barajar(77, 1, al_reves)) << "the order sent does not matter";
    // The player number enters the seed, so two equal decks in one duel don't come out in the same
    // order.
    EXPECT_NE(barajar(77, 1, m), barajar(77, 2, m));
    // 0x9E3779B9 for player 1 gives 0, which starts from 1: the same as the start 1 of
    // seed 0x9E3779B8.
    EXPECT_EQ(barajar(0x9E3779B9u, 1, m), barajar(0x9E3779B8u, 1, m));
    // With both settings on, the deck comes back in the order given, which makes a duel's hands
    // predictable.
    setenv("TESSARN_EDITOR_VIVO", "1", 1);
    setenv("TESSARN_RIVAL_SIN_BARAJAR", "1", 1);
    EXPECT_EQ(barajar(77, 1, m), m);
}

TEST_F(Rival, LeerIds) {
    uint16_t c[40];
    int mala;
    std::string bien;
    // Pairs of id and origin, "1:0 2:1" and so on. The call returns the number of cards read and
    // leaves -1 in mala when none is bad.
    for (int i = 0; i < 40; i++) bien += " " + std::to_string(i + 1) + ":" + std::to_string(i);
    EXPECT_EQ(rival_leer_ids(bien.c_str(), c, &mala), 40);
    EXPECT_EQ(mala, -1);
    EXPECT_EQ(c[39], 40);
    // mala is the index of the first card that fails: id 0 or 723, a number too large to hold, or
    // an origin that is not a number. In a short list it is the index of the first missing card,
    // so three good ids give 3.
    struct Caso {
        std::string texto;
        int mala;
    } casos[] = {
        {" 723" + bien, 0},
        {" 1 0 5", 1},
        {" 1 99999999999999999999", 1},
        {" 1 2 3", 3},  // fewer than 40
        {" 1:x", 0},
        {" 4:99999999999999999999999", 0},
    };
    for (const Caso &k : casos) {
        rival_leer_ids(k.texto.c_str(), c, &mala);
        EXPECT_EQ(mala, k.mala) << k.texto;
    }
}

// Adds a synthetic duel in an emulated machine, with a known deck in the saved game, for the tests
// that read or write the game's memory.
class RivalDuelo : public Rival {
protected:
    // The base goes first, as it resets the module. The context is set last, once the duel is
    // written into the machine it points to.
    void SetUp() override {
        Rival::SetUp();
        DueloSintetico d;
        for (int i = 0; i < 40; i++) d.partida_mazo[i] = mazo_de_prueba(10)[i];
        d.escribir(m);
        mods_contexto = &m.ctx;
    }
    // The deck in play for side 0 or 1, read from the machine. The two lie back to back: 40 cards
    // of two bytes are 0x50, the distance between both addresses.
    std::vector<uint16_t> lado(int l) {
        std::vector<uint16_t> v;
        for (int i = 0; i < 40; i++) v.push_back((uint16_t)bus_leer16(&m.ctx, (l ? 0x80178038u : 0x80177FE8u) + 2 * i));
        return v;
    }
    // The deck line as one player sends it to the other: "D 10:0 47:1 84:2" and on to the fortieth
    // card, each id with its position in the deck.
    static std::string linea_d(const std::vector<uint16_t> &v) {
        std::string t = "D";
        for (size_t i = 0; i < v.size(); i++) t += " " + std::to_string(v[i]) + ":" + std::to_string(i);
        return t;
    }
    MaquinaPrueba m;
};

TEST_F(RivalDuelo, MazosDeLosDosJugadores) {
    SalaFalsa &s = conectar(2);
    // Set by hand in place of the room's Z message. Both decks are shuffled from this one seed.
    rival.semilla = 0x5151;
    ASSERT_TRUE(rival_mandar_baraja(&m.ctx));
    std::vector<std::string> enviadas = s.leer();
    ASSERT_EQ(enviadas.size(), 1u);
    // The deck travels unshuffled. Each machine shuffles both decks by itself with the shared seed
    // and the owner's number, so the two agree without sending the shuffled order.
    EXPECT_EQ(enviadas[0], linea_r(0, linea_d(mazo_de_prueba(10))));
    std::vector<uint16_t> suyo = mazo_de_prueba(100);
    recibir(linea_r(0, linea_d(suyo)));
    ASSERT_TRUE(rival_mazos_en_maquina(&m.ctx));
    EXPECT_EQ(lado(0), modelo(0x5151, 2, mazo_de_prueba(10))) << "mine shuffled as player 2's";
    EXPECT_EQ(lado(1), modelo(0x5151, 1, suyo)) << "the rival's as player 1's";
}

TEST_F(RivalDuelo, MazoMaloDelRival) {
    conectar(1);
    rival_mandar_baraja(&m.ctx);
    std::vector<uint16_t> juego = lado(1);
    std::vector<uint16_t> malo = mazo_de_prueba(1);
    // Copied before the bad id goes in, so this deck fails just for being short, at index 39, and
    // the other just for its card 7.
    std::vector<uint16_t> corto(malo.begin(), malo.begin() + 39);
    malo[7] = 723;
    for (const auto &d : {malo, corto}) {
        // A fresh queue in each round, so the deck line is the first one read.
        rival.colas[1] = ColaJugadas{};
        rival_cola_agregar(&rival.colas[1], linea_d(d).c_str(), linea_d(d).size());
        std::string log = prueba_registro([&] { EXPECT_TRUE(rival_mazos_en_maquina(&m.ctx)) << "mine went in"; });
        EXPECT_TRUE(prueba_tiene(log, "mazos: mazo del rival malo en la carta " + std::to_string(d.size() == 39 ? 39 : 7) +
                                          ": no se pone"))
            << log;
        EXPECT_EQ(lado(1), juego) << "the game's own deck stays";
        rival_cola_vaciar(&rival.colas[1]);
    }
}

TEST_F(RivalDuelo, MazoVacio) {
    conectar(1);
    for (int i = 0; i < 40; i++) duelo_fijar_partida_mazo(&m.ctx, i, 0);
    rival.camino = CAMINO_ESPERA;
    // Forty zeros mean no saved game was loaded. Nothing is sent, and the path is switched off
    // rather than going on to a duel without a deck.
    std::string log = prueba_registro([&] { EXPECT_FALSE(rival_mandar_baraja(&m.ctx)); });
    EXPECT_TRUE(prueba_tiene(log, "red: tu mazo está vacío (¿no se cargó la partida?): no se manda")) << log;
    EXPECT_EQ(rival.camino, (uint32_t)CAMINO_APAGADO);
    EXPECT_TRUE(falsa->leer().empty());
    std::string prueba;
    // Spaces and commas alternate, "700 701,702 703,", to show that both separate cards. The ids
    // repeat after twenty, so duplicates are accepted.
    for (int i = 0; i < 40; i++) prueba += std::to_string(700 + i % 20) + (i % 2 ? "," : " ");
    setenv("TESSARN_RIVAL_MAZO_PRUEBA", prueba.c_str(), 1);
    EXPECT_TRUE(rival_mandar_baraja(&m.ctx));
    EXPECT_EQ(rival.mazo[1], 701);
}

TEST_F(RivalDuelo, EspectadorPoneLosDosMazos) {
    conectar(3);
    rival.semilla = 99;
    recibir(std::string("W") + (char)1 + linea_r(0, linea_d(mazo_de_prueba(3))));
    recibir(std::string("W") + (char)2 + linea_r(0, linea_d(mazo_de_prueba(4))));
    // The test hands replace cards from the top of a deck after the shuffle, one per id. The
    // second list stops at 800, which is not a valid id, so the 9 behind it is not used either.
    setenv("TESSARN_RIVAL_PRUEBA_MANO1", "7", 1);
    setenv("TESSARN_RIVAL_PRUEBA_MANO2", "5,6,800,9", 1);
    std::string log = prueba_registro([&] { ASSERT_TRUE(rival_mazos_en_maquina(&m.ctx)); });
    for (const char *l : {"PRUEBA: la carta 1 del jugador 1 es la 7", "PRUEBA: la carta 1 del jugador 2 es la 5",
                          "PRUEBA: la carta 2 del jugador 2 es la 6", "espectador: mazos de los dos jugadores puestos"})
        EXPECT_TRUE(prueba_tiene(log, l)) << log;
    // A spectator shuffles each deck as its owner's, with the player's own number. The forced
    // cards are then laid over the model's result, the same order as in the code.
    std::vector<uint16_t> uno = modelo(99, 1, mazo_de_prueba(3)), dos = modelo(99, 2, mazo_de_prueba(4));
    uno[0] = 7;
    dos[0] = 5, dos[1] = 6;  // stops at the first invalid id
    EXPECT_EQ(lado(0), uno);
    EXPECT_EQ(lado(1), dos);
    EXPECT_EQ(bus_leer8(&m.ctx, 0x800EA00Fu), 0xFFu);
}

TEST_F(RivalDuelo, GrabacionYReproduccion) {
    std::string ruta = std::string(red_carpeta()) + "/jugadas.txt";
    setenv("TESSARN_RIVAL_GRABAR", ruta.c_str(), 1);
    rival_configurar();
    // In a room: every produced line is recorded and flushed at once.
    snprintf(rival.url, sizeof rival.url, "ws://127.0.0.1:1/sala/A/ws?rol=1");
    rival.rol = 1;
    // Sending the deck, a plain line and a choice each add one line to the recording, without the
    // R and the number that go over the network.
    rival_mandar_baraja(&m.ctx);
    rival_mandar_linea("A %d %d", 0, -1);
    rival_mandar_eleccion(1, 22, 201);
    std::string grabado = leer_archivo(ruta);
    EXPECT_EQ(grabado, linea_d(mazo_de_prueba(10)) + "\nA 0 -1\nB 1 22 201\n");
    // This writer is for duels without a room. In a room the deck line was already recorded when
    // it was sent, and a second one would spoil the replay.
    rival_grabar_baraja(&m.ctx);
    EXPECT_EQ(leer_archivo(ruta), grabado) << "not with a room";
    // Room-less on another engine: the D line's cards in the file's order.
    rival_reiniciar();
    unsetenv("TESSARN_RIVAL_GRABAR");
    setenv("TESSARN_RIVAL_REPRODUCIR", ruta.c_str(), 1);
    std::string log = prueba_registro([] { rival_configurar(); });
    EXPECT_TRUE(prueba_tiene(log, "reproducir: 3 líneas de " + ruta)) << log;
    ASSERT_TRUE(rival_mazos_en_maquina(&m.ctx));
    // In a replay the recorded deck goes to side 1 as it stands; shuffling it here would give
    // other hands than the recorded ones. Its line is consumed, so the next in the queue is the
    // first move.
    EXPECT_EQ(lado(1), mazo_de_prueba(10));
    EXPECT_STREQ(rival_cola_siguiente(&rival.colas[1]), "A 0 -1");
}

TEST_F(RivalDuelo, BarajaRepartidaUnaVezPorDuelo) {
    std::string ruta = std::string(red_carpeta()) + "/repartida.txt";
    setenv("TESSARN_RIVAL_GRABAR", ruta.c_str(), 1);
    rival_configurar();
    rival_grabar_baraja(&m.ctx);
    // Called again within the same duel it writes nothing, as the file holds one deck line per
    // duel.
    rival_grabar_baraja(&m.ctx);
    std::string t = leer_archivo(ruta);
    std::string esperado = "D";
    for (int e = 0; e < 40; e++)
        esperado += " " + std::to_string(duelo_entrada(&m.ctx, e, ENTRADA_CARTA)) + ":" +
                    std::to_string(duelo_entrada(&m.ctx, e, ENTRADA_ORIGEN));
    EXPECT_EQ(t, esperado + "\n");
    bus_escribir8(&m.ctx, duelo_dir_global(GLOBAL_MODO), MODO_CAMPANA);
    rival_cuadro();  // out of the duel: the next duel writes again
    rival_grabar_baraja(&m.ctx);
    EXPECT_EQ(leer_archivo(ruta), t + esperado + "\n");
}

// ---- Choice lines ----

TEST_F(Rival, LineasDeEleccion) {
    conectar(1);
    // A choice line is B, the kind and its values: two for kind 1 and four for kind 2. The third
    // line is a good kind 2 after a bad one, and K is no choice at all.
    for (const char *l : {"B 1 22 201", "B 2 4", "B 2 3 300 7 1", "K 5 x"}) rival_cola_agregar(&rival.colas[1], l, strlen(l));
    int32_t a, b, c, d;
    EXPECT_FALSE(rival_recibir_eleccion(0, 1, &a, &b, &c, &d)) << "a player asks side 1 only";
    EXPECT_FALSE(rival_recibir_eleccion(1, 2, &a, &b, &c, &d));
    EXPECT_EQ(rival.colas[1].cursor, 0) << "another kind stays";
    EXPECT_TRUE(rival_recibir_eleccion(1, 1, &a, &b, &c, &d));
    // Kind 1 has two values, and the outputs it doesn't use come back as -1.
    EXPECT_EQ(std::vector<int32_t>({a, b, c, d}), std::vector<int32_t>({22, 201, -1, -1}));
    // One value where four are needed. The call fails but takes the line out of the queue, so the
    // next call finds the good one; left there, it would block the duel.
    std::string log = prueba_registro([&] { EXPECT_FALSE(rival_recibir_eleccion(1, 2, &a, &b, &c, &d)); });
    EXPECT_TRUE(prueba_tiene(log, "elección mala «B 2 4» (se descarta)")) << log;
    EXPECT_TRUE(rival_recibir_eleccion(1, 2, &a, &b, &c, &d));
    EXPECT_EQ(std::vector<int32_t>({a, b, c, d}), std::vector<int32_t>({3, 300, 7, 1}));
    EXPECT_TRUE(rival_esperar_eleccion()) << "a K line holds too";
}

TEST_F(Rival, EleccionQueNadiePidio) {
    conectar(1);
    for (const char *l : {"B 0 1 2", "C"}) rival_cola_agregar(&rival.colas[1], l, strlen(l));
    // While a choice heads the queue the duel is held for the code that should ask for it. After
    // 1800 calls nobody has, and the next call drops the line and lets the move behind it through.
    for (int i = 0; i < 1800; i++) ASSERT_TRUE(rival_esperar_eleccion()) << i;
    std::string log = prueba_registro([] { EXPECT_FALSE(rival_esperar_eleccion()); });
    EXPECT_TRUE(prueba_tiene(log, "elección que nadie pidió «B 0 1 2» (se descarta)")) << log;
    EXPECT_STREQ(rival_cola_siguiente(&rival.colas[1]), "C");
}

// ---- Path, end and pad ----

class RivalCamino : public RivalDuelo {
protected:
    // One frame of the game. The counter goes up first, since the injected buttons and the waits
    // are measured against it.
    void cuadro() {
        mods_cuadro_contador++;
        rival_cuadro();
    }
    // The buttons pad 0 gets from the path alone, as no real button is passed in.
    uint16_t inyectado() { return entrada_filtro_mando(0); }
};

TEST_F(RivalCamino, DelTituloAlDueloForzado) {
    rival.camino = CAMINO_TITULO;
    rival.puesto = 7;
    setenv("TESSARN_RIVAL_TERRENO", "9", 1);
    // Slots 0 and 15 without the card flag: a card in either of them is what the path takes as the
    // duel having started, and the synthetic duel would otherwise end the wait at once.
    duelo_fijar_casilla(&m.ctx, 0, CASILLA_BANDERAS, 0);
    duelo_fijar_casilla(&m.ctx, 15, CASILLA_BANDERAS, 0);
    bus_escribir8(&m.ctx, duelo_dir_global(GLOBAL_MODO), MODO_CAMPANA);
    evento_foto.pantalla = PANTALLA_OTRA;
    for (int i = 0; i < 100; i++) cuadro();
    EXPECT_EQ(rival.camino, (uint32_t)CAMINO_TITULO) << "only menu frames count";
    evento_foto.pantalla = PANTALLA_MENU;
    // Forty menu frames are needed: after 39 the path is still at the title, and one more moves it
    // on.
    for (int i = 0; i < 39; i++) cuadro();
    EXPECT_EQ(rival.camino, (uint32_t)CAMINO_TITULO);
    cuadro();
    EXPECT_EQ(rival.camino, (uint32_t)CAMINO_MENUS);
    // START from frame 30 until the start menu opens.
    std::vector<uint64_t> start;
    for (int i = 0; i < 100 && rival.paso == 0; i++) {
        // The byte the path watches to see that the start menu is open. Writing it here plays the
        // game's part, and the path then advances to its first step.
        if (i == 70) bus_escribir8(&m.ctx, 0x80184597u, 0x80);
        cuadro();
        mods_cuadro_contador++;  // the injection is seen on the next frame
        if (inyectado() & 0x0008) start.push_back(mods_cuadro_contador);
        mods_cuadro_contador--;
    }
    ASSERT_EQ(rival.paso, 1u);
    ASSERT_FALSE(start.empty());
    // The four Cross presses at the table's frames, 1 and 5 written first.
    std::vector<int> menu;
    // Frames between one Cross and the next. A frame counter back at 0 marks a press, so hasta is
    // compared with the table and restarted there. The 690 frames in total fit well within the
    // loop's 1000.
    int cruces = 0, esperado[] = {90, 200, 200, 200}, hasta = 0;
    for (int i = 0; i < 1000 && rival.camino == CAMINO_MENUS; i++) {
        cuadro();
        hasta++;
        if (rival.camino_cuadros == 0) {
            EXPECT_EQ(hasta, esperado[cruces]) << cruces;
            hasta = 0;
            // The menu cursor is written into memory before Cross is pressed, instead of being
            // moved with the pad: 1 at the first press and 5 at the last.
            menu.push_back((int)bus_leer8(&m.ctx, 0x80184594u));
            mods_cuadro_contador++;
            EXPECT_EQ(inyectado(), 0x4000);
            mods_cuadro_contador--;
            cruces++;
        }
    }
    EXPECT_EQ(cruces, 4);
    EXPECT_EQ(menu.front(), 1);
    EXPECT_EQ(menu.back(), 5);
    EXPECT_EQ(rival.camino, (uint32_t)CAMINO_FORZAR);
    // The forcing waits 300 frames. The mode is still the campaign after 299, and the next frame
    // writes the duel's settings.
    for (int i = 0; i < 299; i++) cuadro();
    EXPECT_EQ(bus_leer8(&m.ctx, duelo_dir_global(GLOBAL_MODO)), (uint32_t)MODO_CAMPANA);
    cuadro();
    // The bytes that describe the forced duel, each read at its own width. The 7 is the puesto set
    // at the start of the test.
    struct Byte {
        uint32_t dir, ancho, valor;
    } tabla[] = {{0x8009B360, 1, 0xFF}, {0x8009B361, 1, 7}, {0x8009B364, 1, 0}, {0x8009B36A, 2, 0x7270},
                 {0x8009B370, 2, 0},    {0x8009B372, 2, 0}, {0x8009B368, 1, 2}, {0x8009B369, 1, 0},
                 {0x8009B26C, 1, 3}};
    for (const Byte &b : tabla)
        EXPECT_EQ(b.ancho == 1 ? bus_leer8(&m.ctx, b.dir) : bus_leer16(&m.ctx, b.dir), b.valor) << std::hex << b.dir;
    EXPECT_EQ(rival.camino, (uint32_t)CAMINO_ESPERA);
    // Room-less: Circle every 60 frames, then the duel starts with a card in slot 0.
    int circulos = 0;
    // Circle goes out at each multiple of 60 frames, so 600 frames give ten presses to get through
    // the game's dialogs.
    for (int i = 0; i < 600; i++) {
        cuadro();
        mods_cuadro_contador++;
        if (rival.camino_cuadros % 60 == 0 && inyectado() == 0x2000) circulos++;
        mods_cuadro_contador--;
    }
    EXPECT_EQ(circulos, 10);
    // The flag of a card in play. Its appearance is what ends the wait and puts the path in the
    // duel.
    duelo_fijar_casilla(&m.ctx, 0, CASILLA_BANDERAS, 0x8000);
    std::string log = prueba_registro([&] { cuadro(); });
    EXPECT_TRUE(prueba_tiene(log, "camino: ¡en el duelo!")) << log;
    EXPECT_EQ(rival.camino, (uint32_t)CAMINO_DUELO);
}

TEST_F(RivalCamino, EsperaDelMazoYAbandonoDelCamino) {
    conectar(1, "SALA7");
    rival.camino = CAMINO_ESPERA;
    duelo_fijar_casilla(&m.ctx, 0, CASILLA_BANDERAS, 0);
    duelo_fijar_casilla(&m.ctx, 15, CASILLA_BANDERAS, 0);
    std::string log = prueba_registro([&] {
        // Far beyond the 1800 frames after which a duel that doesn't start is given up. That limit
        // doesn't run while the rival's deck is missing; the notice comes back five times instead.
        for (int i = 0; i < 3000; i++) cuadro();
    });
    EXPECT_EQ(rival.camino, (uint32_t)CAMINO_ESPERA) << "waiting for the rival's deck never gives up";
    EXPECT_TRUE(rival.mazo_mandado);
    size_t n = 0;
    for (size_t p = 0; (p = log.find("camino: esperando el mazo de tu rival", p)) != std::string::npos; p++) n++;
    EXPECT_EQ(n, 5u);
    // With the seed and a deck line here, the wait is for the game itself and the limit applies.
    // Only the line's presence matters at this point, so a D without cards is enough.
    rival.semilla_recibida = 1;
    rival_cola_agregar(&rival.colas[1], "D", 1);
    log = prueba_registro([&] {
        for (int i = 0; i < 1800; i++) cuadro();
    });
    EXPECT_TRUE(prueba_tiene(log, "camino: el duelo no empezó")) << log;
    EXPECT_EQ(rival.camino, (uint32_t)CAMINO_APAGADO);
    EXPECT_EQ(rival_filtro_mando(0, 0x4000), 0x4000) << "the pad passes again";
}

TEST_F(RivalCamino, MonedaDeLaSala) {
    // The first player from the room code in upper case, on every machine alike.
    for (int rol : {1, 2, 3}) {
        rival_reiniciar();
        conectar(rol, "QX7");
        std::string log = prueba_registro([&] { rival_forzar_duelo(&m.ctx); });
        // The machines exchange nothing for the coin: each one hashes the same room code and takes
        // one bit, 0x800, to choose player 2 or player 1.
        uint32_t h = red_fnv1a("QX7");
        int primero = h && (h & 0x800) ? 2 : 1;
        // From player to side as seen here. Side 0 is player 2 on the machine with role 2, and
        // player 1 for roles 1 and 3. If player 2 starts, role 2 gets side 0 and the others side
        // 1.
        int lado = rol == 2 ? (primero == 2 ? 0 : 1) : (primero == 2 ? 1 : 0);
        EXPECT_TRUE(prueba_tiene(log, "moneda: empieza el jugador " + std::to_string(primero) + " (aquí, el lado " +
                                          std::to_string(lado) + ")"))
            << log;
        EXPECT_EQ(bus_leer8(&m.ctx, 0x8009B360u), rol == 3 ? rival.puesto : 0xFFu);
        soltar();
    }
    // The coin keeps its own state outside the fixture's reset, so it is cleared for the tests
    // that follow.
    moneda_reiniciar();
}

TEST_F(RivalCamino, FinDelDuelo) {
    // In phase 4 the side with no life points loses and the winner byte is ignored, as the first
    // two rows show. With both at 0 the result stays open until phase 0x800D, where the byte
    // decides, even if both sides have life left. For a spectator, a win means side 0 won.
    struct Caso {
        int lp0, lp1;
        uint32_t fase;
        int ganador_byte, espectador;
        int ganador;  // -1 undecided
        const char *archivo;
    } casos[] = {
        {0, 500, 4, 0, 0, 1, "resultado=perdi\nespectador=0\n"},
        {500, 0, 4, 1, 0, 0, "resultado=gane\nespectador=0\n"},
        {0, 0, 4, 1, 0, -1, nullptr},
        {0, 0, 0x800D, 1, 0, 1, "resultado=perdi\nespectador=0\n"},
        {0, 0, 0x800D, 0, 1, 0, "resultado=gane\nespectador=1\n"},
        {800, 900, 0x800D, 1, 1, 1, "resultado=perdi\nespectador=1\n"},
    };
    for (const Caso &c : casos) {
        rival_reiniciar();
        unlink((std::string(red_carpeta()) + "/resultado-rival.txt").c_str());
        unlink((std::string(red_carpeta()) + "/resultado-en-linea.txt").c_str());
        conectar(c.espectador ? 3 : 1);
        rival.camino = CAMINO_DUELO;
        rival.cuadro_inicio = mods_cuadro_contador;
        duelo_fijar_lp(&m.ctx, 0, c.lp0);
        duelo_fijar_lp(&m.ctx, 1, c.lp1);
        bus_escribir16(&m.ctx, duelo_dir_global(GLOBAL_FASE), c.fase);
        bus_escribir8(&m.ctx, duelo_dir_global(GLOBAL_GANADOR), (uint32_t)c.ganador_byte);
        cuadro();
        EXPECT_EQ(rival.ganador, c.ganador) << c.lp0 << " " << c.lp1 << " " << c.fase;
        if (c.archivo) EXPECT_EQ(archivo_usuario("resultado-rival.txt"), c.archivo);
        if (c.ganador >= 0 && !c.espectador)
            EXPECT_TRUE(prueba_tiene(archivo_usuario("resultado-en-linea.txt"), c.ganador ? "resultado=perdi" : "resultado=gane"));
        // A spectator writes the first file alone: the online result belongs to those who played.
        if (c.espectador) EXPECT_EQ(archivo_usuario("resultado-en-linea.txt"), "");
        soltar();
    }
    // No end screen here (no OpenGL): the stop 361 frames after the end.
    salidas.clear();
    // The last row left a finished duel, whose end was seen in the frame inside the loop above.
    // The count of 361 starts from there.
    for (int i = 0; i < 360; i++) cuadro();
    EXPECT_TRUE(salidas.empty());
    cuadro();
    ASSERT_EQ(salidas.size(), 1u);
    EXPECT_EQ(salidas[0], "duelo en línea terminado");
    for (int i = 0; i < 10; i++) cuadro();
    EXPECT_EQ(salidas.size(), 1u) << "once";
}

// A result file that cannot be written is logged, and the next one is still tried.
TEST_F(RivalCamino, ArchivoQueNoSeEscribe) {
    std::string ruta = std::string(red_carpeta()) + "/resultado-rival.txt";
    ASSERT_EQ(mkdir(ruta.c_str(), 0700), 0);  // a folder where the file goes
    conectar(1);
    rival.camino = CAMINO_DUELO;
    duelo_fijar_lp(&m.ctx, 1, 0);
    std::string log = prueba_registro([&] { cuadro(); });
    // Removed as soon as the log is taken, or later tests could not write their result there.
    rmdir(ruta.c_str());
    EXPECT_TRUE(prueba_tiene(log, "no se pudo escribir " + ruta)) << log;
    EXPECT_TRUE(prueba_tiene(archivo_usuario("resultado-en-linea.txt"), "resultado=gane\n"));
}

TEST_F(RivalCamino, FiltroDelMando) {
    // In these four states the path drives the game, so the buttons of both pads are swallowed.
    // CAMINO_DUELO and CAMINO_APAGADO let them through.
    for (uint32_t e : {1u, 2u, 3u, 4u}) {
        rival.camino = e;
        EXPECT_EQ(rival_filtro_mando(0, 0x4000), 0);
        EXPECT_EQ(rival_filtro_mando(1, 0x4000), 0);
    }
    rival.camino = CAMINO_DUELO;
    EXPECT_EQ(rival_filtro_mando(0, 0x4000), 0x4000);
    // A new frame for the filter, so that Select counts as just pressed. Cross is down too,
    // 0x4001, and is swallowed with it.
    mods_cuadro_contador++;
    EXPECT_EQ(rival_filtro_mando(0, 0x4001), 0) << "a new Select opens the music menu, which takes its buttons";
    mods_cuadro_contador++;
    // The press that closes the menu is also held back, or the duel would receive a Triangle meant
    // for the menu.
    EXPECT_EQ(rival_filtro_mando(0, 0x1000), 0) << "Triangle closes it";
    EXPECT_FALSE(rival_menu_musica_abierto());
    EXPECT_EQ(rival_filtro_mando(0, 0), 0);
    EXPECT_EQ(rival_filtro_mando(1, 0x2000), 0x2000);
    rival.pad_retenido = 1;
    EXPECT_EQ(rival_filtro_mando(1, 0x2000), 0);
    EXPECT_EQ(rival_filtro_mando(0, 0x2000), 0);
    rival.pad_retenido = 0;
    // After a screen closes, the buttons still held must not reach the duel. Pad 0 alone can end
    // the wait: 0x0002 is outside the mask 0x7051, yet on pad 1 it is swallowed and clears
    // nothing.
    rival.soltar_pendiente = 1;
    EXPECT_EQ(rival_filtro_mando(1, 0x0002), 0);
    EXPECT_EQ(rival_filtro_mando(0, 0x0040), 0) << "Down still held";
    EXPECT_EQ(rival_filtro_mando(0, 0x0002), 0x0002) << "none of 0x7051 held: the wait clears";
    EXPECT_FALSE(rival.soltar_pendiente);
    rival.camino = CAMINO_APAGADO;
    EXPECT_EQ(rival_filtro_mando(0, 0x0001), 0x0001);
}

// The cover without OpenGL: the banner with its dots, at full speed, the volume off;
// with it (the screens' seam): the curtain at 8x. Both dropped at phase 4 of the duel.
TEST_F(RivalCamino, CubiertaHastaLaFase4) {
    for (bool gl : {false, true}) {
        rival_reiniciar();
        // Says whether the screens have OpenGL. Replacing it lets both covers be tried on a
        // machine without graphics.
        pantallas_con_opengl = gl ? pantallas_prueba::con_gl : pantallas_prueba::sin_gl;
        pantallas_reloj = pantallas_prueba::reloj;
        conectar(1);
        snprintf(rival.su_nombre, sizeof rival.su_nombre, "Dos");
        rival.camino = CAMINO_TITULO;
        rival_cortina(1);
        EXPECT_EQ(plataforma.volumen, 0) << gl;
        if (gl) {
            EXPECT_TRUE(cortina_abierta());
            EXPECT_FALSE(rival_sin_espera());
            EXPECT_EQ(plataforma.minimo_codigo, 8);
        } else {
            EXPECT_STREQ(plataforma.cartel, "Preparando tu duelo contra Dos");
            EXPECT_EQ(plataforma.cartel_modo, 1);
            EXPECT_TRUE(rival_sin_espera());
        }
        rival.camino = CAMINO_DUELO;
        bus_escribir16(&m.ctx, duelo_dir_global(GLOBAL_FASE), 3);
        cuadro();
        EXPECT_TRUE(rival.cubierta) << "up until phase 4";
        // The phase is read from the low byte: 0x0104 counts as phase 4 despite its high byte.
        bus_escribir16(&m.ctx, duelo_dir_global(GLOBAL_FASE), 0x0104);
        std::string log = prueba_registro([&] { cuadro(); });
        EXPECT_TRUE(prueba_tiene(log, "directo al campo: se quita el cartel (cuadro " +
                                          std::to_string(mods_cuadro_contador) + ")"))
            << log;
        EXPECT_FALSE(rival.cubierta);
        EXPECT_EQ(plataforma.volumen, 256);
        EXPECT_EQ(plataforma.minimo_codigo, 0);
        EXPECT_EQ(plataforma.cartel[0], 0);
        // The curtain is taken down in two steps: phase 4 starts the fade, and a frame after the
        // fade's time closes it. Sound and speed are already back by then.
        pantallas_prueba::ahora_us += 800000;  // the curtain's fade
        cuadro();
        EXPECT_FALSE(cortina_abierta());
        soltar();
    }
    // These pointers are global and outlive the fixture, so the real ones go back for the tests
    // that follow.
    pantallas_con_opengl = gpu_con_opengl;
    pantallas_reloj = plataforma_microsegundos;
}

// With the end screen: started once, for the winner on a spectator; the stop after it
// reported done 5 times, or 2401 frames after the end when it never does.
TEST_F(RivalCamino, PantallaFinalYSalida) {
    pantallas_con_opengl = pantallas_prueba::con_gl;
    pantallas_reloj = pantallas_prueba::reloj;
    setenv("TESSARN_RIVAL_MI_FOTO", "/no/mia.png", 1);
    setenv("TESSARN_RIVAL_SU_FOTO", "/no/suya.png", 1);
    // Screen 0 is a win, 1 a loss and 2 a spectator's view. Players see their own name and photo;
    // the spectator sees the winner's, so with side 0 at no life it is Dos. A clock step of 0
    // freezes the screen, which then never finishes and leaves the stop to the 2401 frames.
    struct Caso {
        int rol, lp0, lp1;
        const char *pantalla;
        uint64_t paso_us;
        uint32_t salida;  // frames from the end to the stop
    } casos[] = {
        {1, 0, 100, "pantalla final 1 con Uno (/no/mia.png)", 1000000, 0},
        {3, 0, 100, "pantalla final 2 con Dos (/no/suya.png)", 1000000, 0},
        {3, 100, 0, "pantalla final 2 con Uno (/no/mia.png)", 0, 2401},
        {2, 100, 0, "pantalla final 0 con Uno (/no/mia.png)", 0, 2401},
    };
    for (const Caso &c : casos) {
        // The end screen has a state of its own besides the module's, so both are restarted for
        // each row.
        rival_reiniciar();
        final_terminar();
        final_iniciar();
        salidas.clear();
        conectar(c.rol);
        snprintf(rival.mi_nombre, sizeof rival.mi_nombre, "Uno");
        snprintf(rival.su_nombre, sizeof rival.su_nombre, "Dos");
        rival.camino = CAMINO_DUELO;
        bus_escribir16(&m.ctx, duelo_dir_global(GLOBAL_FASE), 4);
        duelo_fijar_lp(&m.ctx, 0, c.lp0);
        duelo_fijar_lp(&m.ctx, 1, c.lp1);
        pantallas_prueba::paso_us = c.paso_us;
        std::string log = prueba_registro([&] {
            // The bound is above 2401, so the slow stop fits and a stop that never comes still
            // ends the loop.
            for (int i = 0; i < 3000 && salidas.empty(); i++) cuadro();
        });
        EXPECT_TRUE(prueba_tiene(log, c.pantalla)) << log;
        size_t veces = 0;
        for (size_t p = 0; (p = log.find("pantalla final ", p)) != std::string::npos; p++) veces++;
        EXPECT_EQ(veces, 1u) << "started once";
        ASSERT_EQ(salidas, std::vector<std::string>{"duelo en línea terminado"}) << log;
        // Counted from the frame where the end was seen, not from the start of the loop.
        uint64_t tras = mods_cuadro_contador - rival.cuadro_fin;
        if (c.salida) EXPECT_EQ(tras, c.salida);
        else EXPECT_EQ(rival.final_listo, 5u) << "done 5 times, long before 2401 frames (" << tras << ")";
        soltar();
    }
    // The screen, its camera hook, the clock step and both pointers are shared by the whole
    // process and have to be put back.
    final_terminar();
    gancho_registrar("video.camara", nullptr, nullptr);
    pantallas_prueba::paso_us = 0;
    pantallas_con_opengl = gpu_con_opengl;
    pantallas_reloj = plataforma_microsegundos;
}

// ---- Against the local room server ----

// Spins frames with the real clock until the condition holds or about ms passed.
template <class F> bool hasta(F condicion, int ms = 8000) {
    // Sleeps in real time, because the server is another process, but the injected clock stands
    // still and rival_cuadro is not run. So no ping or reconnection happens while waiting, and a
    // lost connection stays lost until the test says so.
    for (int i = 0; i < ms / 10; i++) {
        if (condicion()) return true;
        rival_recibir();
        esperar_ms(10);
    }
    return condicion();
}

TEST_F(Rival, PerdidaYVueltaConLaSala) {
    std::string registro = std::string(red_carpeta()) + "/sala.jsonl";
    // A fixed seed to compare with, and a log of the requests to check the path at the end.
    SalaPrueba sala({"--rival", "--semilla", "0x1234", "--log", registro});
    setenv("TESSARN_RIVAL_SERVIDOR", ("ws://127.0.0.1:" + std::to_string(sala.puerto)).c_str(), 1);
    setenv("TESSARN_RIVAL_PASE", "pase1", 1);
    setenv("TESSARN_RIVAL_SALA", "VUELTA", 1);
    setenv("TESSARN_RIVAL_ROL", "1", 1);
    rival_configurar();
    rival_cortina(0);
    ASSERT_NE(rival.conexion, nullptr);
    // The other player, through its own socket: a second record is not needed.
    char error[200];
    char url2[300];
    snprintf(url2, sizeof url2, "ws://127.0.0.1:%d/sala/VUELTA/ws?rol=2", sala.puerto);
    ClienteWs *otro = ws_conectar(url2, 5000, error, sizeof error);
    ASSERT_NE(otro, nullptr) << error;
    EXPECT_TRUE(hasta([] { return rival.semilla_recibida != 0; }));
    EXPECT_EQ(rival.semilla, 0x1234u);
    ASSERT_TRUE(sala.orden("saltar_jugada 1 1"));  // a gap: line 1 never reaches the other player
    rival_mandar_linea("C");
    rival_mandar_linea("F");
    // Lost: one attempt every 2 s (the room refuses meanwhile), the toast every 5 s.
    ASSERT_TRUE(sala.orden("rechazar 1"));
    ASSERT_TRUE(sala.orden("soltar 1"));
    reloj_us += 1;
    EXPECT_TRUE(hasta([] { return rival.conexion == nullptr; }));
    std::string log = prueba_registro([] {
        for (int i = 0; i < 5; i++) {
            rival_cuadro();
            reloj_us += 1000000;
        }
    });
    EXPECT_EQ(rival.conexion, nullptr);
    rival_mandar_linea("P 1 0");  // no connection: goes out with the resend
    ASSERT_TRUE(sala.orden("rechazar 0"));
    // Past the 2 s between attempts, so the very next frame tries again, now with the room
    // accepting.
    reloj_us += 2000000;
    log = prueba_registro([] { rival_cuadro(); });
    ASSERT_NE(rival.conexion, nullptr) << log;
    EXPECT_TRUE(prueba_tiene(log, "red: conexión retomada (")) << log;
    EXPECT_TRUE(prueba_tiene(log, "red: reenvié mis 3 jugadas")) << log;
    // The other player sees 0, then again 0, 1 and 2: the resend fills the gap, and a
    // receiver keeps each line once.
    std::vector<uint32_t> numeros;
    for (int i = 0; i < 500 && numeros.size() < 4; i++) {
        ws_leer(otro);
        int bin;
        const uint8_t *d;
        size_t n;
        while (ws_recibir(otro, &bin, &d, &n) > 0)
            if (bin && n >= 5 && d[0] == 'R') numeros.push_back(d[1] | d[2] << 8 | d[3] << 16 | (uint32_t)d[4] << 24);
        esperar_ms(10);
    }
    EXPECT_EQ(numeros, (std::vector<uint32_t>{0, 0, 1, 2}));
    ws_cerrar(otro);
    // The request paths as the room logged them.
    std::string t = leer_archivo(registro);
    // The pass does travel here because the server is on the local address, the exception to
    // needing an encrypted connection.
    EXPECT_TRUE(prueba_tiene(t, "\"ruta\": \"/sala/VUELTA/ws?rol=1&p=pase1\"")) << t;
    // Gone for good: past the absence limit, the stop.
    ASSERT_TRUE(sala.orden("rechazar 1"));
    ASSERT_TRUE(sala.orden("soltar 1"));
    EXPECT_TRUE(hasta([] { return rival.conexion == nullptr; }));
    log = prueba_registro([] {
        // Each step goes just past the 2 s between attempts, and 80 of them make 160 s, beyond the
        // 150 s limit. The loop ends at the first stop.
        for (int i = 0; i < 80 && salidas.empty(); i++) {
            reloj_us += 2000001;
            rival_cuadro();
        }
    });
    EXPECT_TRUE(prueba_tiene(log, "red: no se pudo retomar la conexión: se cierra")) << log;
    EXPECT_EQ(salidas, std::vector<std::string>{"sin conexión con la sala"});
}

}  // namespace

namespace {

// RIVAL_CORTE_PRUEBA drops the connection just before the forced duel: the path still
// gets both decks across after the reconnection and the resend.
TEST_F(RivalCamino, CorteAntesDeForzar) {
    // The room gives seed 7, which the model uses at the end to check the rival's deck.
    SalaPrueba sala({"--rival", "--semilla", "7"});
    setenv("TESSARN_RIVAL_SERVIDOR", ("ws://127.0.0.1:" + std::to_string(sala.puerto)).c_str(), 1);
    setenv("TESSARN_RIVAL_SALA", "CORTE", 1);
    setenv("TESSARN_RIVAL_CORTE_PRUEBA", "1", 1);
    setenv("TESSARN_RIVAL_VER_CAMINO", "1", 1);
    rival_configurar();
    ASSERT_NE(rival.conexion, nullptr);
    EXPECT_FALSE(rival.cubierta) << "RIVAL_VER_CAMINO raises nothing";
    char error[200], url[200];
    snprintf(url, sizeof url, "ws://127.0.0.1:%d/sala/CORTE/ws?rol=2", sala.puerto);
    ClienteWs *otro = ws_conectar(url, 5000, error, sizeof error);
    ASSERT_NE(otro, nullptr) << error;
    std::string suyo = linea_r(0, linea_d(mazo_de_prueba(200)));
    ws_mandar(otro, 1, suyo.data(), suyo.size());
    // Both have to be here before the cut: the room keeps nothing for an absent player, so a deck
    // sent during the cut would be lost to this test.
    ASSERT_TRUE(hasta([] { return rival.semilla_recibida && rival.colas[1].cuenta == 1; }));
    // The force wait's last frame: the cut, then the forced duel.
    duelo_fijar_casilla(&m.ctx, 0, CASILLA_BANDERAS, 0);
    duelo_fijar_casilla(&m.ctx, 15, CASILLA_BANDERAS, 0);
    rival.camino = CAMINO_FORZAR;
    // One frame short of the 300 of the forcing wait, so the next one cuts the connection and
    // forces the duel.
    rival.camino_cuadros = 299;
    std::string log = prueba_registro([&] { cuadro(); });
    EXPECT_TRUE(prueba_tiene(log, "PRUEBA: corto la conexión antes de forzar el duelo")) << log;
    EXPECT_EQ(rival.conexion, nullptr);
    EXPECT_EQ(rival.camino, (uint32_t)CAMINO_ESPERA);
    cuadro();  // the deck goes into the sent list while there is no connection
    EXPECT_TRUE(rival.mazo_mandado);
    // The reconnection is due 2 s after the cut. The frame that achieves it also resends the sent
    // list, which holds one line, the deck.
    reloj_us += 2000000;
    log = prueba_registro([&] { cuadro(); });
    ASSERT_NE(rival.conexion, nullptr) << log;
    EXPECT_TRUE(prueba_tiene(log, "red: reenvié mis 1 jugadas")) << log;
    // My deck reached the other player after all, with its number 0.
    std::string recibido;
    // Keeps the last move line received. It must carry number 0, as it was numbered when it
    // entered the list and not when it got out.
    for (int i = 0; i < 500 && recibido.empty(); i++) {
        ws_leer(otro);
        int bin;
        const uint8_t *dd;
        size_t n;
        while (ws_recibir(otro, &bin, &dd, &n) > 0)
            if (bin && n > 5 && dd[0] == 'R') recibido.assign((const char *)dd, n);
        esperar_ms(10);
    }
    EXPECT_EQ(recibido, linea_r(0, linea_d(mazo_de_prueba(10))));
    ws_cerrar(otro);
    // Both decks and the seed are here: Circle until a card is dealt.
    for (int i = 0; i < 60; i++) cuadro();
    // A card on the rival's side, slot 15, is as good a sign of the start as one in slot 0.
    duelo_fijar_casilla(&m.ctx, 15, CASILLA_BANDERAS, 0x8000);
    cuadro();
    EXPECT_EQ(rival.camino, (uint32_t)CAMINO_DUELO);
    // Written on entering the duel, with the room and the role.
    EXPECT_EQ(archivo_usuario("en-linea-duelo.txt"), "sala=CORTE\nrol=1\n");
    ASSERT_TRUE(rival_mazos_en_maquina(&m.ctx));
    // The rival's deck came before the cut and is still in the queue. This machine has role 1, so
    // side 1 is shuffled as player 2's.
    EXPECT_EQ(lado(1), modelo(7, 2, mazo_de_prueba(200)));
}

}  // namespace
