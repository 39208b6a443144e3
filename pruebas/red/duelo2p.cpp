// Two engine processes duel the game stand-in's two-player duel through the local
// room server (mod layer off): over the room alone, with the direct path, across a
// dropped connection, with one side built to split at a known frame, and through the
// menu's step-11 fallback. Each side's result file, standard error, exit report and
// the stand-in's checksum line are compared.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <regex>
#include <thread>

#include "pruebas/comun/juego.h"
#include "pruebas/red/servidores.h"
#include "red/interno.h"

namespace {

// coturn as the STUN server on loopback, when it is installed.
struct Turn {
    int puerto = 0;
    std::unique_ptr<ProcesoServidor> proceso;
    Turn() {
        if (access("/usr/bin/turnserver", X_OK) != 0) return;
        puerto = puerto_libre();
        proceso = std::make_unique<ProcesoServidor>(std::vector<std::string>{
            "/usr/bin/turnserver", "-n", "--stun-only", "--listening-ip", "127.0.0.1", "--listening-port",
            std::to_string(puerto), "--no-cli", "--no-tls", "--no-dtls", "--no-tcp", "--db", prueba_carpeta() + "/turndb",
            "--log-file", "stdout", "--simple-log"});
        // Listening once a binding request gets its answer.
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in d{};
        d.sin_family = AF_INET;
        d.sin_port = htons((uint16_t)puerto);
        d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const uint8_t pedido[20] = {0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3};
        bool listo = false;
        for (int i = 0; i < 100 && !listo; i++) {
            sendto(s, pedido, sizeof pedido, 0, (sockaddr *)&d, sizeof d);
            pollfd p = {s, POLLIN, 0};
            listo = poll(&p, 1, 50) > 0;
        }
        close(s);
        if (!listo) puerto = 0;
    }
};

struct Motor {
    std::string carpeta, tarjeta, guion;
    ResultadoProceso r;
    std::string resultado() const { return leer_archivo(carpeta + "/resultado-en-linea.txt"); }
};

Motor preparar(const std::string &nombre, uint32_t semilla, const std::string &guion) {
    Motor m;
    m.carpeta = prueba_carpeta() + "/" + nombre;
    mkdir(m.carpeta.c_str(), 0700);
    m.tarjeta = m.carpeta + "/tarjeta1.mcd";
    std::mt19937 azar(semilla);
    std::vector<uint8_t> imagen(RED_TARJETA);
    for (uint8_t &b : imagen) b = (uint8_t)azar();
    imagen[128] = 0xA0;
    FILE *f = fopen(m.tarjeta.c_str(), "wb");
    fwrite(imagen.data(), 1, imagen.size(), f);
    fclose(f);
    fclose(fopen((m.carpeta + "/entorno.txt").c_str(), "wb"));
    m.guion = m.carpeta + "/guion.txt";
    f = fopen(m.guion.c_str(), "wb");
    fputs(guion.c_str(), f);
    fclose(f);
    return m;
}

// The stand-in compiled with the duel scenario, from the plain build or the variant.
std::string escenario(const std::string &nombre, const std::string &base, const std::string &texto) {
    std::string txt = prueba_carpeta() + "/" + nombre + ".txt", exe = prueba_carpeta() + "/" + nombre + ".exe";
    FILE *f = fopen(txt.c_str(), "wb");
    fputs(texto.c_str(), f);
    fclose(f);
    ResultadoProceso c = prueba_ejecutar(prueba_build("tessarn-escenario"), {base, txt, exe});
    EXPECT_EQ(c.estado, 0) << c.errores;
    return exe;
}

// The duel's clock runs this many times faster in the tests that wait it out (the
// engines' RED_PRUEBA_RELOJ, the room server's --reloj): a minute passes in 4 s.
const int RELOJ = 15;

struct Opciones {
    bool directo = false;
    bool mods = false;  // the mod layer on: the deck rules and the seed run
    int reloj = 1;
    std::string stun = "127.0.0.1:9";  // nobody answers there
    std::string exe_anfitrion, exe_invitado;
    std::vector<std::string> extra, extra_rol[2];
    std::vector<std::string> prefijo_rol[2];  // e.g. ip netns exec
};

// One engine of the room (role 3: a spectator, with the host's scenario).
void correr_motor(Motor &m, int rol, int puerto_sala, const Opciones &o, const std::string &exe) {
    std::string servidor = "ws://127.0.0.1:" + std::to_string(puerto_sala);
    {
        std::vector<std::string> entorno = {"TESSARN_USER_DIR=" + m.carpeta,
                                            "TESSARN_ENV_FILE=" + m.carpeta + "/entorno.txt",
                                            std::string("TESSARN_MODS=") + (o.mods ? "1" : "0"),
                                            "TESSARN_RED_SALA=duelo",
                                            "TESSARN_RED_ROL=" + std::to_string(rol),
                                            "TESSARN_RED_SERVIDOR=" + servidor,
                                            "TESSARN_RED_P2P=" + std::string(o.directo ? "1" : "0"),
                                            "TESSARN_RED_STUN=" + o.stun,
                                            // Nothing to look at: a small window, the frames not drawn.
                                            "TESSARN_PRUEBA_PRESENTAR=0", "TESSARN_CALIDAD=minima",
                                            "TESSARN_WINDOW_SCALE=1", "TESSARN_FRANJA=0",
                                            "TESSARN_RED_P2P_RUTA=127.0.0.1"};
        if (o.reloj > 1) entorno.push_back("TESSARN_RED_PRUEBA_RELOJ=" + std::to_string(o.reloj));
        entorno.insert(entorno.end(), o.extra.begin(), o.extra.end());
        if (rol <= 2) entorno.insert(entorno.end(), o.extra_rol[rol - 1].begin(), o.extra_rol[rol - 1].end());
        std::vector<std::string> args = rol <= 2 ? o.prefijo_rol[rol - 1] : std::vector<std::string>{};
        // The engine with the stand-in translated: its frames cost least.
        std::string programa = juego_motor_traducido();
        if (!args.empty()) {
            programa = args[0];
            args.erase(args.begin());
            args.push_back(juego_motor_traducido());
        }
        for (const std::string &x : {std::string("--exe"), exe, std::string("--rapido"), std::string("--tarjeta1"), m.tarjeta,
                                     std::string("--entrada"), m.guion})
            args.push_back(x);
        m.r = prueba_ejecutar_v(programa, args, entorno);
    }
}

// Both players at once; `durante` runs meanwhile with the server (fault controls).
void duelo(Motor &a, Motor &b, int puerto_sala, const Opciones &o, const std::function<void()> &durante = {}) {
    std::thread ha([&] { correr_motor(a, 1, puerto_sala, o, o.exe_anfitrion); });
    std::thread hb([&] { correr_motor(b, 2, puerto_sala, o, o.exe_invitado); });
    if (durante) durante();
    ha.join();
    hb.join();
}

std::string linea_con(const std::string &t, const std::string &prefijo) {
    size_t i = t.find(prefijo);
    if (i == std::string::npos) return "";
    return t.substr(i, t.find('\n', i) - i);
}

// "fin del duelo en línea: N cuadros, M hashes iguales": M.
long hashes_iguales(const ResultadoProceso &r) {
    std::smatch s;
    static const std::regex e("fin del duelo en línea: [0-9]+ cuadros, ([0-9]+) hashes iguales");
    return std::regex_search(r.errores, s, e) ? std::stol(s[1]) : -1;
}

// A duel that ends by LP on both sides, the same all the way.
void comprobar_por_lp(const Motor &a, const Motor &b) {
    for (const Motor *m : {&a, &b}) {
        EXPECT_EQ(m->r.estado, 0) << m->r.errores;
        EXPECT_NE(m->r.errores.find("barrera igual en las dos máquinas"), std::string::npos) << m->r.errores;
        EXPECT_EQ(m->r.errores.find("DESINCRONIZADO"), std::string::npos) << m->r.errores;
        EXPECT_EQ(prueba_salida(m->r), "terminó el duelo") << m->r.errores;
        EXPECT_NE(m->r.errores.find("fin del duelo: dejó la pantalla del duelo"), std::string::npos) << m->r.errores;
    }
    long ha = hashes_iguales(a.r), hb = hashes_iguales(b.r);
    EXPECT_GT(ha, 5);
    // The side that leaves first may go before the other's last hash reaches it.
    EXPECT_LE(std::labs(ha - hb), 1L) << ha << " / " << hb;
    // The host holds CROSS: its side hits harder and wins.
    EXPECT_NE(a.resultado().find("rol=1\nresultado=gane\n"), std::string::npos) << a.resultado();
    EXPECT_NE(b.resultado().find("rol=2\nresultado=perdi\n"), std::string::npos) << b.resultado();
    EXPECT_EQ(linea_con(a.resultado(), "cuadros="), linea_con(b.resultado(), "cuadros="));
    std::string suma = linea_con(prueba_texto_juego(a.r), "juego: el duelo terminó");
    EXPECT_NE(suma, "") << a.r.errores;
    EXPECT_EQ(suma, linea_con(prueba_texto_juego(b.r), "juego: el duelo terminó"));
    // Both cards folded the same on both sides.
    std::string tarjetas = linea_con(prueba_texto_juego(a.r), "juego: las dos tarjetas suman");
    EXPECT_NE(tarjetas, "");
    EXPECT_EQ(tarjetas, linea_con(prueba_texto_juego(b.r), "juego: las dos tarjetas suman"));
}

const char GUION_ANFITRION[] = "mantener CRUZ 1000000\n";
const char GUION_INVITADO[] = "mantener CIRCULO 1000000\n";
const char DUELO[] = "duelo2p 0 100000\nfin\n";

class DueloEnLinea : public ::testing::Test {
protected:
    std::string log = prueba_carpeta() + "/sala-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log";
    std::unique_ptr<SalaPrueba> servidor;
    Motor a = preparar(std::string("anfitrion-") + ::testing::UnitTest::GetInstance()->current_test_info()->name(), 1, GUION_ANFITRION);
    Motor b = preparar(std::string("invitado-") + ::testing::UnitTest::GetInstance()->current_test_info()->name(), 2, GUION_INVITADO);
    Opciones o;
    // The room server, with extra options, on the engines' clock (o.reloj).
    SalaPrueba &sala(const std::vector<std::string> &extra = {}) {
        if (!servidor) {
            std::vector<std::string> v = {"--log", log, "--demora", "30", "--reloj", std::to_string(o.reloj)};
            v.insert(v.end(), extra.begin(), extra.end());
            servidor = std::make_unique<SalaPrueba>(v);
            EXPECT_GT(servidor->puerto, 0);
        }
        return *servidor;
    }
    void SetUp() override {
        o.exe_anfitrion = o.exe_invitado = escenario("duelo", juego_exe(), DUELO);
    }
    // The server's log lines of one role's binary messages of one kind (hex of the byte).
    size_t cuenta(int rol, const std::string &tipo) {
        std::string t = leer_archivo(log), buscado = "\"rol\": " + std::to_string(rol) + ", \"bin\": true, \"datos\": \"" + tipo;
        size_t n = 0;
        for (size_t i = t.find(buscado); i != std::string::npos; i = t.find(buscado, i + 1)) n++;
        return n;
    }
};

// The direct path (the public candidate from coturn) through the test relay, which
// drops, replays, alters and reorders datagrams, while the room relays 300 ms late
// and a third process that knows the room code (so the session id) punches both
// players and sends them 'J' inputs from its own port: it never becomes the peer and
// none of its inputs is played (the hashes agree throughout).
TEST_F(DueloEnLinea, CaminoDirectoPorElRelevoConUnTercero) {
    sala({"--relevo"});
    o.directo = true;
    // From the hash of frame 60 on, the faults take turns (120 frames each) while the
    // room is slow; the room is quick again for the end, so both compare the last hashes.
    for (const char *orden : {"al H 60 demorar 300", "al H 60 relevo soltar 5", "al H 180 relevo repetir 3",
                              "al H 300 relevo alterar 4", "al H 420 relevo desordenar 6", "al H 540 relevo nada 0",
                              "al H 540 demorar 0"})
        ASSERT_TRUE(sala().orden(orden));
    Turn turn;
    if (turn.puerto) o.stun = "127.0.0.1:" + std::to_string(turn.puerto);
    else fprintf(stderr, "sin coturn (turnserver): la candidata pública no se prueba\n");
    std::atomic<bool> fin{false};
    std::thread tercero;
    duelo(a, b, sala().puerto, o, [&] {
        std::vector<uint16_t> reales;
        for (int i = 0; i < 4800 && reales.size() < 2; i++) {
            esperar_ms(25);
            reales.clear();
            std::string t = leer_archivo(log);
            std::regex e("\"evento\": \"relevo\", \"rol\": [12], \"real\": \\[\"127.0.0.1\", ([0-9]+)\\]");
            for (std::sregex_iterator k(t.begin(), t.end(), e), fin_k; k != fin_k; ++k) {
                uint16_t p = (uint16_t)std::stoi((*k)[1]);
                if (std::find(reales.begin(), reales.end(), p) == reales.end()) reales.push_back(p);
            }
        }
        ASSERT_EQ(reales.size(), 2u);
        tercero = std::thread([&fin, reales] {
            int u = socket(AF_INET, SOCK_DGRAM, 0);
            uint32_t sesion = red_fnv1a("DUELO") ^ 0x54534E50u;
            std::mt19937 azar(7);
            for (uint64_t n = 0; !fin; n++) {
                for (uint16_t puerto : reales) {
                    sockaddr_in d{};
                    d.sin_family = AF_INET;
                    d.sin_port = htons(puerto);
                    d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    for (uint8_t rol : {1, 2}) {
                        uint8_t k[30] = {'K', rol};
                        memcpy(k + 2, &n, 8);
                        memcpy(k + 10, &sesion, 4);
                        for (int i = 14; i < 30; i++) k[i] = (uint8_t)azar();
                        sendto(u, k, sizeof k, 0, (sockaddr *)&d, sizeof d);
                        uint8_t j[10 + 8 + 16] = {'J', rol};
                        memcpy(j + 2, &n, 8);
                        j[10] = 1;
                        uint32_t cuadro = (uint32_t)(n % 2000);
                        memcpy(j + 11, &cuadro, 4);
                        j[15] = 0xFF;
                        for (int i = 18; i < 34; i++) j[i] = (uint8_t)azar();
                        sendto(u, j, sizeof j, 0, (sockaddr *)&d, sizeof d);
                    }
                }
                esperar_ms(5);
            }
            close(u);
        });

    });
    fin = true;
    if (tercero.joinable()) tercero.join();
    comprobar_por_lp(a, b);
    for (const Motor *m : {&a, &b}) {
        size_t i = m->r.errores.find("camino DIRECTO con el rival");
        EXPECT_NE(i, std::string::npos) << m->r.errores;
        EXPECT_EQ(m->r.errores.find("camino DIRECTO con el rival", i + 1), std::string::npos);
    }
    std::smatch s;
    std::string t = leer_archivo(log);
    ASSERT_TRUE(std::regex_search(t, s, std::regex("\"evento\": \"relevo_fin\", \"vistos\": ([0-9]+), \"fallos\": ([0-9]+)")))
        << t.substr(t.size() > 3000 ? t.size() - 3000 : 0);
    EXPECT_GT(std::stol(s[1]), 200);
    EXPECT_GT(std::stol(s[2]), 20);
    // The 'A' each side sent is 29 bytes: kind, two candidates and the key half; with
    // coturn its public candidate is loopback and the path's own port.
    for (int rol : {1, 2}) {
        std::regex e("\"rol\": " + std::to_string(rol) + ", \"bin\": true, \"datos\": \"41([0-9a-f]*)\"");
        ASSERT_TRUE(std::regex_search(t, s, e)) << rol;
        EXPECT_EQ(s[1].str().size(), 2 * P2P_BLOQUE);
        std::vector<uint8_t> b = de_hex(s[1].str());
        if (turn.puerto && b.size() == P2P_BLOQUE) {
            EXPECT_EQ(hex(b.data(), 4), "7f000001");
            EXPECT_EQ(hex(b.data() + 4, 2), hex(b.data() + 10, 2)) << s[1].str();
        }
    }
}

TEST_F(DueloEnLinea, ConLaConexionCortada5s) {
    o.reloj = RELOJ;
    // In the middle of the duel (the first input for frame 200) the guest's connection
    // goes away and the room refuses it for 5 s. What either side sends meanwhile is
    // lost; no hash falls in frames 200 - 8 .. 200 + 2 * 8 + 2, so both compare the same.
    for (const char *orden : {"al E 200 rechazar 1", "al E 200 soltar 2", "al E 200 luego 5 rechazar 0"})
        ASSERT_TRUE(sala().orden(orden));
    duelo(a, b, sala().puerto, o);
    comprobar_por_lp(a, b);
    EXPECT_NE(b.r.errores.find("no pude conectar con la sala DUELO"), std::string::npos) << b.r.errores;
}

// The variant changes one summary byte (slot 29, offset 0x10: summary byte 588) at its
// duel frame 200: both sides see the split at frame 240.
TEST_F(DueloEnLinea, DesvioForzado) {
    o.reloj = RELOJ;  // the annulment's cover stays up 7 s
    o.exe_anfitrion = escenario("duelo-desvio", prueba_build("pruebas/mips/juego_desvio.exe"), DUELO);
    duelo(a, b, sala().puerto, o);
    for (const Motor *m : {&a, &b}) {
        // The variant's code is other bytes of RAM: the barrier already tells them apart.
        EXPECT_NE(m->r.errores.find("la barrera NO coincide"), std::string::npos) << m->r.errores;
        EXPECT_NE(m->r.errores.find("DESINCRONIZADO en el cuadro 240 del duelo"), std::string::npos) << m->r.errores;
        EXPECT_EQ(prueba_salida(m->r), "el duelo se separó entre las dos PC (anulado)") << m->r.errores;
        EXPECT_NE(m->resultado().find("resultado=desincronizado\n"), std::string::npos) << m->resultado();
        std::string ruta = m->carpeta + "/diagnostico-duelo.json";
        ResultadoProceso py = prueba_ejecutar("/usr/bin/python3",
                                              {"-c", "import json,sys; d=json.load(open(sys.argv[1])); print(d['cuadro']); print(d['foto'])", ruta});
        EXPECT_EQ(py.estado, 0) << py.errores;
    }
    EXPECT_GT(cuenta(1, "58") + cuenta(2, "58"), 0u) << "the server saw 'X'";
    auto foto = [](const Motor &m) {
        ResultadoProceso py = prueba_ejecutar("/usr/bin/python3", {"-c", "import json,sys; print(json.load(open(sys.argv[1]))['foto'])",
                                                                   m.carpeta + "/diagnostico-duelo.json"});
        return de_hex(py.salida.substr(0, 2 * RED_RESUMEN));
    };
    std::vector<uint8_t> fa = foto(a), fb = foto(b);
    ASSERT_EQ(fa.size(), RED_RESUMEN);
    ASSERT_EQ(fb.size(), RED_RESUMEN);
    std::vector<size_t> distintos;
    for (size_t i = 0; i < RED_RESUMEN; i++)
        if (fa[i] != fb[i]) distintos.push_back(i);
    ASSERT_EQ(distintos.size(), 1u);
    EXPECT_EQ(distintos[0], 588u);
    EXPECT_EQ(fa[588] ^ fb[588], 0x5A);
}

// Over the room alone, with the menu that needs the step-11 fallback (Start once the
// duel choice shows).
TEST_F(DueloEnLinea, PorLaSalaConElPaso11) {
    o.exe_anfitrion = o.exe_invitado = escenario("duelo-paso11", juego_exe(), "duelo2p 1 100000\nfin\n");
    duelo(a, b, sala().puerto, o);
    comprobar_por_lp(a, b);
    EXPECT_EQ(a.r.errores.find("camino DIRECTO"), std::string::npos);
    EXPECT_GT(cuenta(1, "48"), 5u);
    EXPECT_GT(cuenta(2, "48"), 5u);
    for (int paso = 1; paso <= 11; paso++)
        EXPECT_NE(a.r.errores.find("camino al 2P DUEL: paso " + std::to_string(paso) + " ("), std::string::npos) << paso;
}

}  // namespace

namespace {

// The end paths that wait out the rival's minute, three rooms at once (each its own
// server and pair of engines), on the fast clock:
//   - the server withholds the host's messages past the minute, still echoing 'S': the guest
//     gives up on its rival ("abandono", 'F' with reason 1), the host learns it was
//     declared absent ("desconexion");
//   - the server is killed: both lose the duel ("desconexion");
//   - the guest gets a plain 'F' from its rival ("abandono"); the host, whose rival
//     then left, wins by abandonment after its minute.
TEST(DueloEnLineaFines, LosQueEsperanElMinuto) {
    struct Caso {
        std::string nombre, log;
        std::unique_ptr<SalaPrueba> sala;
        Motor a, b;
    };
    std::string exe = escenario("duelo-largo", juego_exe(), "duelo2p 0 100000 12000\nfin\n");
    Caso casos[3];
    const char *nombres[3] = {"callar", "caida", "salida"};
    for (int i = 0; i < 3; i++) {
        Caso &c = casos[i];
        c.nombre = nombres[i];
        c.log = prueba_carpeta() + "/sala-" + c.nombre + ".log";
        c.sala = std::make_unique<SalaPrueba>(std::vector<std::string>{"--log", c.log, "--reloj", std::to_string(RELOJ)});
        ASSERT_GT(c.sala->puerto, 0);
        c.a = preparar("anfitrion-" + c.nombre, 10 + i, GUION_ANFITRION);
        c.b = preparar("invitado-" + c.nombre, 20 + i, GUION_INVITADO);
    }
    Opciones o;
    o.reloj = RELOJ;
    o.exe_anfitrion = o.exe_invitado = exe;
    // In the middle of the duel (the first hash of frame 120) the server acts itself.
    // The guest's last inputs reach the host 15 s late in the first room (1 s of real
    // time), so the guest runs out of its rival's inputs first and its minute ends clear
    // of the host's; the host stays silent well past the guest's minute.
    for (const char *orden : {"al H 120 demorar 15000", "al H 120 callar 1 75", "al H 120 luego 20 demorar 0"})
        ASSERT_TRUE(casos[0].sala->orden(orden));
    ASSERT_TRUE(casos[1].sala->orden("al H 120 morir"));
    ASSERT_TRUE(casos[2].sala->orden("al H 120 crudo 2 46"));
    std::thread hilos[3];
    for (int i = 0; i < 3; i++) hilos[i] = std::thread([&, i] { duelo(casos[i].a, casos[i].b, casos[i].sala->puerto, o); });
    for (std::thread &h : hilos) h.join();

    struct Esperado {
        const Motor &m;
        const char *resultado, *salida, *linea;
    } esperados[] = {
        {casos[0].b, "abandono", "el rival no volvió (1 min)", "un minuto sin jugadas del rival (en la sala: sí): gano por abandono"},
        {casos[0].a, "desconexion", "el rival salió del duelo", "el rival me dio por ausente"},
        {casos[1].a, "desconexion", "sin conexión con el duelo (1 min)", "un minuto sin jugadas del rival y sin contestación de la sala"},
        {casos[1].b, "desconexion", "sin conexión con el duelo (1 min)", "un minuto sin jugadas del rival y sin contestación de la sala"},
        {casos[2].b, "abandono", "el rival salió del duelo", "el rival salió del duelo"},
        {casos[2].a, "abandono", "el rival no volvió (1 min)", "un minuto sin jugadas del rival (en la sala: no): gano por abandono"},
    };
    for (const Esperado &e : esperados) {
        SCOPED_TRACE(e.m.carpeta);
        EXPECT_EQ(e.m.r.estado, 0) << e.m.r.errores;
        EXPECT_NE(e.m.resultado().find(std::string("resultado=") + e.resultado + "\n"), std::string::npos) << e.m.resultado();
        EXPECT_EQ(prueba_salida(e.m.r), e.salida) << e.m.r.errores;
        EXPECT_NE(e.m.r.errores.find(e.linea), std::string::npos) << e.m.r.errores;
        EXPECT_EQ(e.m.r.errores.find("DESINCRONIZADO"), std::string::npos);
    }
    // The guest that gave up sent 'F' with reason 1.
    EXPECT_NE(leer_archivo(casos[0].log).find("\"rol\": 2, \"bin\": true, \"datos\": \"4601\""), std::string::npos);
}

}  // namespace

namespace {

// Each engine behind its own NAT namespace, the room server and coturn in a third one:
// the public candidates are the NATs' outer addresses and the direct path opens
// through both NATs.
TEST(DueloEnLineaNat, CaminoDirectoAtravesDeDosNat) {
    if (getuid() != 0 || access("/usr/bin/turnserver", X_OK) != 0 || access("/usr/sbin/nft", X_OK) != 0)
        GTEST_SKIP() << "hacen falta root, coturn y nftables para los espacios de red";
    std::string s = std::to_string(getpid() % 100000);
    ResultadoProceso arriba = prueba_ejecutar("/bin/sh", {prueba_red("nat.sh"), "arriba", s});
    struct Abajo {
        std::string s;
        ~Abajo() { prueba_ejecutar("/bin/sh", {prueba_red("nat.sh"), "abajo", s}); }
    } abajo{s};
    if (arriba.estado != 0) GTEST_SKIP() << "no se pudieron crear los espacios de red: " << arriba.errores;
    std::string log = prueba_carpeta() + "/sala-nat.log";
    // The room relays 300 ms late up to the hash of frame 300: a duel without its direct
    // path runs slowly there, so with --rapido it cannot end before the path has had its
    // seconds to open; quick again after, so the last hashes reach both sides.
    ProcesoServidor sala({"/usr/sbin/ip", "netns", "exec", "sv" + s, "/usr/bin/python3", prueba_red("sala.py"), "--anfitrion",
                          "0.0.0.0", "--orden", "demorar 300", "--orden", "al H 300 demorar 0", "--log", log});
    int puerto = 0, control = 0;
    sscanf(sala.linea().c_str(), "puertos %d %d", &puerto, &control);
    ASSERT_GT(puerto, 0);
    ProcesoServidor turn({"/usr/sbin/ip", "netns", "exec", "sv" + s, "/usr/bin/turnserver", "-n", "--stun-only",
                          "--listening-port", "3478", "--no-cli", "--no-tls", "--no-dtls", "--no-tcp", "--db",
                          prueba_carpeta() + "/turndb-nat", "--log-file", "stdout", "--simple-log"});
    // Ready once both room-side addresses answer a binding request: a loaded machine
    // can take longer than any fixed wait to bring coturn up.
    const char *sondeo =
        "import socket, sys, time\n"
        "p = bytes([0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3]) + bytes(9)\n"
        "for k in (1, 2):\n"
        "    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(0.05)\n"
        "    for i in range(400):\n"
        "        s.sendto(p, ('10.99.%d.1' % k, 3478))\n"
        "        try: s.recv(512); break\n"
        "        except OSError: time.sleep(0.01)\n"
        "    else: sys.exit(1)\n";
    ASSERT_EQ(prueba_ejecutar("/usr/sbin/ip", {"netns", "exec", "sv" + s, "/usr/bin/python3", "-c", sondeo}).estado, 0)
        << "coturn no contesta";
    Motor a = preparar("anfitrion-nat", 31, GUION_ANFITRION), b = preparar("invitado-nat", 32, GUION_INVITADO);
    Opciones o;
    o.directo = true;
    o.exe_anfitrion = o.exe_invitado = escenario("duelo-nat", juego_exe(), DUELO);
    for (int k = 1; k <= 2; k++) {
        std::string sv = "10.99." + std::to_string(k) + ".1";
        o.prefijo_rol[k - 1] = {"/usr/sbin/ip", "netns", "exec", (k == 1 ? "jA" : "jB") + s};
        o.extra_rol[k - 1] = {"TESSARN_RED_SERVIDOR=ws://" + sv + ":" + std::to_string(puerto),
                              "TESSARN_RED_STUN=" + sv + ":3478", "TESSARN_RED_P2P_RUTA=" + sv};
    }
    duelo(a, b, puerto, o);
    comprobar_por_lp(a, b);
    for (const Motor *m : {&a, &b})
        EXPECT_NE(m->r.errores.find("camino DIRECTO con el rival"), std::string::npos) << m->r.errores;
    // The 'A' each player sent: its public candidate is its NAT's outer address.
    std::string t = leer_archivo(log);
    for (int k = 1; k <= 2; k++) {
        std::smatch m;
        std::regex e("\"rol\": " + std::to_string(k) + ", \"bin\": true, \"datos\": \"41([0-9a-f]{56})\"");
        ASSERT_TRUE(std::regex_search(t, m, e)) << k;
        std::vector<uint8_t> bl = de_hex(m[1].str());
        EXPECT_EQ(hex(bl.data(), 4), k == 1 ? "0a630102" : "0a630202");
        EXPECT_EQ(hex(bl.data() + 6, 4), k == 1 ? "c0a80102" : "c0a80202");
    }
}

}  // namespace

namespace {

// The duel log's sentences in an engine's standard error, and one with "You" and
// "Opponent" swapped.
std::vector<std::string> lineas_registro(const std::string &t) {
    std::vector<std::string> v;
    const std::string marca = "] registro ";
    for (size_t i = t.find(marca); i != std::string::npos; i = t.find(marca, i + 1))
        v.push_back(t.substr(i + marca.size(), t.find('\n', i) - i - marca.size()));
    return v;
}
std::string cambiar_lados(std::string l) {
    static const std::regex e("You|Opponent");
    std::string r;
    std::sregex_iterator fin, it(l.begin(), l.end(), e);
    size_t desde = 0;
    for (; it != fin; ++it) {
        r += l.substr(desde, (size_t)it->position() - desde) + (it->str() == "You" ? "Opponent" : "You");
        desde = (size_t)(it->position() + it->length());
    }
    return r + l.substr(desde);
}

// The waiting side sees the wait view in place of the "Opponent's turn" cover while
// OpenGL draws, and the cover as before without it; the duel is the same either way,
// and both sides' duel logs read it as it happened.
TEST_F(DueloEnLinea, VistaDeEsperaEnLugarDeLaPortada) {
    for (bool gl : {true, false}) {
        SCOPED_TRACE(gl ? "OpenGL" : "software");
        servidor.reset();
        a = preparar(std::string("anfitrion-vista-") + (gl ? "gl" : "sw"), 1, GUION_ANFITRION);
        b = preparar(std::string("invitado-vista-") + (gl ? "gl" : "sw"), 2, GUION_INVITADO);
        o.extra = {"TESSARN_GPU_MODE=" + std::string(gl ? "MIXTO" : "SOFTWARE"), "TESSARN_IDIOMA_APP=en"};
        duelo(a, b, sala().puerto, o);
        comprobar_por_lp(a, b);
        for (const Motor *m : {&a, &b}) {
            bool vista = m->r.errores.find("vista de espera: se muestra por primera vez") != std::string::npos;
            bool portada = m->r.errores.find("turno del rival: portada de texto") != std::string::npos;
            EXPECT_EQ(vista, gl) << m->r.errores;
            EXPECT_EQ(portada, !gl) << m->r.errores;
        }
        // Each side's duel log reads the same duel, each with its own side as "You".
        std::vector<std::string> la = lineas_registro(a.r.errores), lb = lineas_registro(b.r.errores);
        ASSERT_GE(la.size(), 4u) << a.r.errores;
        EXPECT_EQ(la.front(), "The duel begins: You vs Opponent");
        EXPECT_EQ(lb.front(), "The duel begins: Opponent vs You");
        EXPECT_EQ(la.back(), "You wins the duel!");
        EXPECT_EQ(lb.back(), "Opponent wins the duel!");
        for (std::string &l : lb) l = cambiar_lados(l);
        EXPECT_EQ(la, lb);
    }
}

}  // namespace

namespace {

// A save of the game on the card: frame 1 in use, its block with a duelist's name (up
// to 6 capitals, the game's two-byte codes) and a deck.
void tarjeta_con_partida(const Motor &m, const std::vector<uint16_t> &mazo, const std::string &nombre) {
    std::string t = leer_archivo(m.tarjeta);
    t[128] = 'Q';
    memcpy(&t[128 + 10], "BAXDRP-30572\0\0\0\0\0\0\0\0", 20);
    t[8192] = 'S', t[8193] = 'C';
    for (size_t i = 0; i < 40; i++) {
        t[8192 + 512 + 2 * i] = (char)mazo[i];
        t[8192 + 513 + 2 * i] = (char)(mazo[i] >> 8);
    }
    for (size_t i = 0; i < 6; i++) {
        uint16_t k = i < nombre.size() ? (uint16_t)(0x8260 + nombre[i] - 'A') : 0;
        t[8192 + 1548 + 2 * i] = (char)k;
        t[8192 + 1549 + 2 * i] = (char)(k >> 8);
    }
    FILE *f = fopen(m.tarjeta.c_str(), "wb");
    fwrite(t.data(), 1, t.size(), f);
    fclose(f);
}

std::vector<uint16_t> mazo_legal(uint16_t desde) {
    std::vector<uint16_t> v;
    for (uint16_t i = 0; i < 40; i++) v.push_back((uint16_t)(desde + i));
    return v;
}

std::string semilla_modelo(const std::string &sala, int n) {
    ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {prueba_red("reglas_modelo.py"), "semilla", sala, std::to_string(n)});
    return r.salida.substr(0, 8);
}

// The server log's time of a line's first match.
double tiempo_en_log(const std::string &log, const std::regex &e) {
    std::smatch s;
    std::string t = log;
    if (!std::regex_search(t, s, e)) return -1;
    std::string l = t.substr(t.rfind('\n', s.position(0)) + 1);
    l = l.substr(0, l.find('\n'));
    std::smatch k;
    return std::regex_search(l, k, std::regex("\"t\": ([0-9.]+)")) ? std::stod(k[1]) : -1;
}

// Two players and two spectators with the mod layer on: one spectator watches 20 s
// behind (15 of them in the room), the other comes 30 s late and catches up unpaced.
// From the guest's input for frame 300 on, the room passes its inputs on 3 s later than
// the host's: the spectators wait for the pair and still play every frame alike.
// The players leave the duel screen without ending (RED_FIN_PANTALLA off) and the game
// runs on, so the spectators reach their own end outside the duel.
TEST_F(DueloEnLinea, EspectadoresConRetraso) {
    sala({"--retraso", "15"});
    ASSERT_TRUE(sala().orden("al E 300 espectador_tarde 2 3"));
    tarjeta_con_partida(a, mazo_legal(100), "ANA");
    tarjeta_con_partida(b, mazo_legal(200), "BETO");
    o.mods = true;
    o.exe_anfitrion = o.exe_invitado = escenario("duelo-espectadores", juego_exe(), "duelo2p 0 900\nfin\n");
    o.extra_rol[0] = o.extra_rol[1] = {"TESSARN_RED_FIN_PANTALLA=0"};
    Motor mira = preparar("espectador-a-tiempo", 3, ""), tarde = preparar("espectador-tarde", 4, "");
    Opciones oe = o;
    oe.extra = {"TESSARN_RED_ESPECTADOR_RETRASO=20", "TESSARN_RED_RIVAL=Final de la copa"};
    std::thread hm([&] { correr_motor(mira, 3, sala().puerto, oe, o.exe_anfitrion); });
    std::thread ht;
    duelo(a, b, sala().puerto, o, [&] {
        ht = std::thread([&] {
            esperar_ms(30000);
            correr_motor(tarde, 3, sala().puerto, oe, o.exe_anfitrion);
        });
    });
    hm.join();
    ht.join();
    std::string suma = linea_con(prueba_texto_juego(a.r), "juego: el duelo terminó");
    ASSERT_NE(suma, "") << a.r.errores;
    EXPECT_EQ(suma, linea_con(prueba_texto_juego(b.r), "juego: el duelo terminó"));
    std::string semilla = "duelo en línea: semilla del azar " + semilla_modelo("DUELO", 1) + " (duelo 1 de la sala)";
    std::string mazos = linea_con(prueba_texto_juego(a.r), "duelo2p MAZOS");
    EXPECT_NE(mazos, "");
    for (const Motor *m : {&a, &b, &mira, &tarde}) {
        SCOPED_TRACE(m->carpeta);
        EXPECT_EQ(m->r.estado, 0) << m->r.errores;
        EXPECT_NE(m->r.errores.find(semilla), std::string::npos) << m->r.errores;
        EXPECT_EQ(linea_con(prueba_texto_juego(m->r), "duelo2p MAZOS"), mazos);
        EXPECT_EQ(linea_con(prueba_texto_juego(m->r), "juego: el duelo terminó"), suma);
        EXPECT_NE(m->r.errores.find("duelo en línea: mazos revisados (jugador 1 bien, jugador 2 bien)"), std::string::npos);
    }
    for (const Motor *m : {&mira, &tarde}) {
        SCOPED_TRACE(m->carpeta);
        EXPECT_EQ(prueba_salida(m->r), "terminó el duelo (espectador)") << m->r.errores;
        for (const char *n : {"en-linea-1.mcd", "en-linea-2.mcd"})
            EXPECT_EQ(leer_archivo(m->carpeta + "/" + n), leer_archivo(a.carpeta + "/" + n)) << n;
        EXPECT_NE(m->r.errores.find("espectador: las tarjetas de los dos duelistas listas"), std::string::npos);
        EXPECT_NE(m->r.errores.find("espectador: empieza el duelo (ANA contra BETO, 20 s de retraso, 15 de ellos en la sala)"),
                  std::string::npos)
            << m->r.errores;
        for (const char *n : {"resultado-en-linea.txt", "en-linea-duelo.txt", "diagnostico-duelo.json"})
            EXPECT_EQ(access((m->carpeta + "/" + n).c_str(), F_OK), -1) << n;
    }
    EXPECT_NE(tarde.r.errores.find("la sala pasa las jugadas con 15 s de retraso"), std::string::npos);
    // Spectators send only 'S' (53); the first frame of the one on time comes 5 s after
    // the players' (its clock mapped to the server's through its 'S' messages).
    std::string t = leer_archivo(log);
    std::regex s3("\"rol\": 3, \"bin\": true, \"datos\": \"([0-9a-f]{2})([0-9a-f]{8})");
    double desfase = 1e9;
    std::set<std::string> tipos;
    for (std::sregex_iterator k(t.begin(), t.end(), s3), fin; k != fin; ++k) {
        tipos.insert((*k)[1]);
        std::string h = (*k)[2];
        uint32_t ms = 0;
        for (int i = 3; i >= 0; i--) ms = ms << 8 | (uint32_t)std::stoul(h.substr(2 * i, 2), nullptr, 16);
        std::string linea = t.substr(t.rfind('\n', k->position(0)) + 1);
        std::smatch x;
        if (std::regex_search(linea, x, std::regex("\"t\": ([0-9.]+)"))) desfase = std::min(desfase, std::stod(x[1]) - ms / 1000.0);
    }
    EXPECT_EQ(tipos, std::set<std::string>{"53"});
    std::smatch x;
    ASSERT_TRUE(std::regex_search(mira.r.errores, x, std::regex("espectador: primer cuadro del duelo \\(reloj ([0-9]+) ms\\)")));
    double primero_espectador = std::stoull(x[1]) / 1000.0 + desfase;
    double primero_jugador = tiempo_en_log(t, std::regex("\"rol\": 1, \"bin\": true, \"datos\": \"45"));
    ASSERT_GT(primero_jugador, 0);
    EXPECT_GE(primero_espectador - primero_jugador, 5.0 - 0.2) << primero_espectador << " / " << primero_jugador;
}

// Players that refuse spectators: a spectator of their room stops at once.
TEST_F(DueloEnLinea, SalaSinEspectadores) {
    o.reloj = RELOJ;
    sala();
    Motor mira = preparar("espectador-rechazado", 5, "");
    std::thread ha([&] {
        Opciones oa = o;
        oa.extra = {"TESSARN_RED_ESPECTADORES=0", "TESSARN_RED_ESPERA=30"};
        correr_motor(a, 1, sala().puerto, oa, o.exe_anfitrion);
    });
    esperar_ms(500);
    correr_motor(mira, 3, sala().puerto, o, o.exe_anfitrion);
    ha.join();
    // Both end before the game started: the room's answers come during the start.
    EXPECT_EQ(prueba_salida(mira.r), "la sala no admite espectadores (antes de arrancar el juego)") << mira.r.errores;
    EXPECT_NE(mira.r.errores.find("espectador la sala no admite espectadores"), std::string::npos);
    EXPECT_EQ(prueba_salida(a.r), "el rival no llegó (antes de arrancar el juego)") << a.r.errores;
}

// A deck with 4 copies of a card: both players annul the duel with the details.
TEST_F(DueloEnLinea, MazoIlegal) {
    o.reloj = RELOJ;  // the cover stays up 9 s
    o.mods = true;
    auto malo = mazo_legal(100);
    malo[5] = malo[6] = malo[7] = malo[8] = 120;
    tarjeta_con_partida(a, malo, "ANA");
    tarjeta_con_partida(b, mazo_legal(200), "BETO");
    duelo(a, b, sala().puerto, o);
    for (const Motor *m : {&a, &b}) {
        SCOPED_TRACE(m->carpeta);
        EXPECT_EQ(prueba_salida(m->r), "un mazo no cumple las reglas del mod (duelo anulado)") << m->r.errores;
        std::string r = m->resultado();
        EXPECT_NE(r.find("resultado=mazo-ilegal\n"), std::string::npos) << r;
        EXPECT_NE(r.find("infractor=1\ncarta1=120\ncopias1=5\nlimite1=3\ndetalle1=5 copias de #120; el límite es 3\n"),
                  std::string::npos)
            << r;
    }
}

// The game view turn by turn on the stand-in's turn-based duel: only the side on turn
// drives, the watcher follows from its buffer through stalls of either player's
// inputs, and both players look at the field (L2/R2 in the hand) in their own turns
// with the real duel going on; the hashes agree all the way, and every frame a player
// spent looking reached the rival as input 0.
TEST_F(DueloEnLinea, VistaDeJuegoPorTurnos) {
    o.exe_anfitrion = o.exe_invitado = escenario("duelo-turnos", juego_exe(), "duelo2p_turnos 0 100000\nfin\n");
    o.extra = {"TESSARN_RED_VISTA_JUEGO=1", "TESSARN_GPU_MODE=SOFTWARE"};
    auto guion = [](const Motor &m, const char *boton, const char *mirar, int cada) {
        std::string g;
        for (int i = 0; i < 400; i++)
            g += std::string("mantener ") + boton + " " + std::to_string(cada) + "\nmantener " + boton + "+" + mirar +
                 " 8\n";
        FILE *f = fopen(m.guion.c_str(), "wb");
        fputs(g.c_str(), f);
        fclose(f);
    };
    guion(a, "CRUZ", "L2", 170);
    guion(b, "CIRCULO", "R2", 140);
    // Stalls: each player's inputs held back for a while, in turn.
    for (const char *orden : {"al H 120 demorar_rol 1 250", "al H 180 demorar_rol 1 0", "al H 300 demorar_rol 2 300",
                              "al H 360 demorar_rol 2 0", "al H 480 demorar_rol 1 200", "al H 540 demorar_rol 1 0"})
        ASSERT_TRUE(sala().orden(orden));
    duelo(a, b, sala().puerto, o);
    comprobar_por_lp(a, b);
    std::string t = leer_archivo(log);
    for (int rol = 1; rol <= 2; rol++) {
        const Motor &m = rol == 1 ? a : b;
        SCOPED_TRACE(m.carpeta);
        // The own pauses: from the frame each began to the one its catch-up ended at.
        std::regex e("pausa propia: L2/R2 en la mano \\(el campo\\) en el cuadro ([0-9]+)[^]*?"
                     "pausa propia: al día en el cuadro ([0-9]+)");
        std::vector<std::pair<uint32_t, uint32_t>> miradas;
        for (std::sregex_iterator k(m.r.errores.begin(), m.r.errores.end(), e), fin; k != fin; ++k)
            miradas.push_back({(uint32_t)std::stoul((*k)[1]), (uint32_t)std::stoul((*k)[2])});
        EXPECT_GE(miradas.size(), 2u) << m.r.errores;
        EXPECT_NE(m.r.errores.find("pausa propia: duelo guardado en el cuadro"), std::string::npos);
        // The inputs the room passed on from this player, by frame.
        std::map<uint32_t, uint32_t> entradas;
        std::regex er("\"rol\": " + std::to_string(rol) + ", \"bin\": true, \"datos\": \"45([0-9a-f]{8})([0-9a-f]{4})\"");
        for (std::sregex_iterator k(t.begin(), t.end(), er), fin; k != fin; ++k) {
            uint32_t v = (uint32_t)std::stoul((*k)[1], nullptr, 16), f = __builtin_bswap32(v);
            uint32_t b16 = (uint32_t)std::stoul((*k)[2], nullptr, 16);
            entradas[f] = (b16 >> 8) | (b16 & 0xFF) << 8;
        }
        EXPECT_GT(entradas.size(), 300u);
        size_t distintas = 0;
        for (auto [f, b] : entradas) distintas += b != 0;
        EXPECT_GT(distintas, 50u);  // the driver's pad went out
        for (auto [desde, hasta] : miradas)
            for (uint32_t f = desde; f < hasta && f < desde + 30; f++) {
                ASSERT_TRUE(entradas.count(f)) << f;
                EXPECT_EQ(entradas[f], 0u) << "cuadro " << f << " de la mirada desde el " << desde;
            }
    }
    // The watchers waited out the stalls and the buffer grew.
    EXPECT_NE((a.r.errores + b.r.errores).find("espera del que mira:"), std::string::npos);
}

}  // namespace
