// Online duel lifecycle in one process: the settings and their clamps, the room
// address per role, the room value against FNV-1a computed in Python, names,
// the game's save check words against binascii.crc_hqx, the launcher's files
// and the end in each state.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "plataforma/plataforma.h"
#include "pruebas/red/servidores.h"
#include "red/interno.h"
#include "red/red.h"

namespace {

// Most tests here write settings as TESSARN_ environment variables, have red_configurar read them
// into the global red, and check that state, the addresses and files made from it, or what a local
// room server logged. The others feed crafted names, cards and text straight to the helpers.
// Expected hashes and check words come from a separate Python script, so the code is not compared
// with itself. Environment, red and its hooks are shared by the whole process, which is why the
// fixture cleans up on both sides of a test. A setting used by a new test belongs in this list, or
// it leaks into the next one.
const char *CLAVES[] = {"RED_SALA", "RED_SERVIDOR", "RED_ROL", "RED_PASE", "RED_ESPECTADORES", "RED_RETRASO",
                        "RED_ESPECTADOR_RETRASO", "RED_COLCHON", "RED_ARRANQUE", "RED_TURNO_SEGUNDOS", "RED_ESPERA",
                        "RED_ESPECTADOR_ESPERA", "RED_RIVAL", "RED_NOMBRE", "USER_DIR", "RED_STANDBY",
                        "RED_PRUEBA_RELOJ"};

// Runs each test from an empty set of settings. TearDown ends the duel before the variables go,
// whatever state the test left it in.
class Vida : public ::testing::Test {
protected:
    void SetUp() override { limpiar(); }
    void TearDown() override {
        red_terminar();
        limpiar();
    }
    // Also called inside the table loops, so that one row's settings do not carry over to the
    // next. The user folder is pointed at the test's own folder again, which keeps result files
    // out of the real one.
    static void limpiar() {
        for (const char *c : CLAVES) unsetenv(("TESSARN_" + std::string(c)).c_str());
        setenv("TESSARN_USER_DIR", prueba_carpeta().c_str(), 1);
    }
    // Adds to what is already set and replaces equal names; it clears nothing, so the loops call
    // limpiar first.
    static void poner(const std::map<std::string, std::string> &v) {
        for (const auto &[k, x] : v) setenv(("TESSARN_" + k).c_str(), x.c_str(), 1);
    }
    static std::string python(const std::vector<std::string> &args) {
        std::vector<std::string> a = {prueba_red("partida.py")};
        a.insert(a.end(), args.begin(), args.end());
        ResultadoProceso r = prueba_ejecutar_v("/usr/bin/python3", a, {});
        // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal
        // form. A failed script still returns its output, and the caller's own checks go on from
        // there.
        EXPECT_EQ(r.estado, 0) << r.errores;
        return r.salida;
    }
};

TEST_F(Vida, SinSalaNadaCorre) {
    EXPECT_EQ(red_configurar(), 0);
    // A variable that is set but empty must count the same as one that is absent.
    setenv("TESSARN_RED_SALA", "", 1);
    EXPECT_EQ(red_configurar(), 0);
    setenv("TESSARN_RED_SALA", "\r\n\t", 1);  // nothing left once control bytes go
    EXPECT_EQ(red_configurar(), 0);
    EXPECT_EQ(red_activa(), 0);
    EXPECT_EQ(red_rol(), 0u);
    EXPECT_EQ(red_valor_sala(), 0u);
    EXPECT_EQ(red_vista_juego(), 0);
    EXPECT_EQ(red_sin_espera(), 0);
    // With no room the game's pad hook has to stay empty, so an offline game runs without any of
    // this code in its path.
    EXPECT_EQ(sio_gancho_mandos, nullptr);
}

TEST_F(Vida, AjustesYLimites) {
    // The first row gives the defaults and the others push each setting past its limits. An absent
    // delay stays 0, while a given 1 rises to 2. The upper limit depends on the role: 20 becomes 8
    // for role 1 but stays 20 for role 2. Role 7 falls back to 1, and negative times end at 0
    // instead of wrapping to a huge unsigned value.
    struct Caso {
        std::map<std::string, std::string> ajustes;
        uint32_t rol, retraso, espectador_retraso, colchon, arranque, turno, espera, espectador_espera;
    } casos[] = {
        {{}, 1, 0, 25, 10, 24, 90, 600, 45},
        {{{"RED_ROL", "7"}, {"RED_RETRASO", "1"}, {"RED_ESPECTADOR_RETRASO", "5"}, {"RED_COLCHON", "1"},
          {"RED_ARRANQUE", "500"}, {"RED_TURNO_SEGUNDOS", "300"}, {"RED_ESPERA", "1"}, {"RED_ESPECTADOR_ESPERA", "5"}},
         1, 2, 20, 6, 120, 255, 30, 30},
        {{{"RED_ROL", "0x1"}, {"RED_RETRASO", "20"}, {"RED_ESPECTADOR_RETRASO", "99"}, {"RED_COLCHON", "99"},
          {"RED_ARRANQUE", "-3"}, {"RED_TURNO_SEGUNDOS", "-1"}, {"RED_ESPERA", "99999"}, {"RED_ESPECTADOR_ESPERA", "900"}},
         1, 8, 30, 45, 0, 0, 3600, 900},
        {{{"RED_ROL", "2"}, {"RED_RETRASO", "20"}}, 2, 20, 25, 10, 24, 90, 600, 45},
        {{{"RED_ROL", "3"}}, 3, 0, 25, 10, 24, 90, 600, 45},
    };
    for (const Caso &k : casos) {
        limpiar();
        poner(k.ajustes);
        // Eighteen letters go in; the code is put in upper case and cut to the 15 checked below.
        poner({{"RED_SALA", "abcdefghijklmnopqr"}});
        ASSERT_EQ(red_configurar(), 1);
        EXPECT_STREQ(red.sala, "ABCDEFGHIJKLMNO");
        EXPECT_EQ(red_rol(), k.rol);
        EXPECT_EQ(red.espectador, k.rol == 3 ? 1u : 0u);
        EXPECT_EQ(red.retraso, k.retraso);
        EXPECT_EQ(red.espectador_retraso, k.espectador_retraso);
        EXPECT_EQ(red.colchon, k.colchon);
        EXPECT_EQ(red.arranque, k.arranque);
        EXPECT_EQ(red.turno_segundos, k.turno);
        EXPECT_EQ(red.espera_s, k.espera);
        EXPECT_EQ(red.espectador_espera_s, k.espectador_espera);
        EXPECT_EQ(red_activa(), 1);
        EXPECT_EQ(red_sin_espera(), 1);
        // The hook is in place from configuration, before any connection, and red_terminar has to
        // take it out again.
        EXPECT_EQ(sio_gancho_mandos, red_cuadro);
        red_terminar();
        EXPECT_EQ(sio_gancho_mandos, nullptr);
    }
}

// The tests' faster duel clock: only against a room on this machine (a remote rival's
// minute stays a real one), read anew at each start.
TEST_F(Vida, RelojDePruebaSoloConSalaLocal) {
    // veces is the speed expected, not the one asked for: 3000 is held to 1000. The last row
    // starts like a loopback address but names another host, so matching the beginning of the text
    // would not be enough.
    struct Caso {
        const char *servidor, *factor;
        uint64_t veces;  // 1: the real clock
    } casos[] = {
        {"ws://127.0.0.1:4000", "10", 10}, {"ws://localhost:4000/", "3000", 1000}, {"ws://127.0.0.1:4000", "1", 1},
        {"ws://127.0.0.1:4000", nullptr, 1}, {"wss://salas.example", "10", 1}, {"ws://127.0.0.1.example:4000", "10", 1},
    };
    for (const Caso &k : casos) {
        SCOPED_TRACE(std::string(k.servidor) + " " + (k.factor ? k.factor : "-"));
        limpiar();
        poner({{"RED_SALA", "ABC"}, {"RED_SERVIDOR", k.servidor}});
        if (k.factor) poner({{"RED_PRUEBA_RELOJ", k.factor}});
        ASSERT_EQ(red_configurar(), 1);
        if (k.veces == 1) {
            EXPECT_EQ(red_reloj, plataforma_microsegundos);
        } else {
            // Each reading of the duel's clock between two real ones.
            uint64_t a1 = plataforma_microsegundos(), d1 = red_reloj(), b1 = plataforma_microsegundos();
            esperar_ms(20);
            uint64_t a2 = plataforma_microsegundos(), d2 = red_reloj(), b2 = plataforma_microsegundos();
            // The real time between the two duel readings is at least a2 - b1 and at most b2 - a1,
            // so the factor is checked against both bounds without depending on how long the sleep
            // really took. With factor 10 and a 20 ms sleep, the duel's clock must advance some
            // 200 ms or more.
            EXPECT_GE(d2 - d1, (a2 - b1) * k.veces);
            EXPECT_LE(d2 - d1, (b2 - a1) * k.veces);
        }
        red_terminar();
    }
    // limpiar restores the environment and not this pointer, so it is put back by hand for the
    // tests that follow.
    red_reloj = plataforma_microsegundos;
}

TEST_F(Vida, DireccionDeLaSala) {
    // The rows fix how the address is built. Trailing slashes go, http turns into ws and https
    // into wss, and a bare host gets wss. A spectator's address carries no token, pass or
    // spectator option. A pass with a slash or a colon, or of 600 characters, is left out whole
    // and not cut; 599 still fits.
    struct Caso {
        std::map<std::string, std::string> ajustes;
        std::string esperado;  // "{t}" stands for the session token
    } casos[] = {
        {{{"RED_SERVIDOR", "ws://127.0.0.1:4000/"}}, "ws://127.0.0.1:4000/sala/ABC/ws?rol=1&t={t}"},
        {{{"RED_SERVIDOR", "http://localhost:4000//"}, {"RED_ROL", "2"}, {"RED_ESPECTADORES", "0"}},
         "ws://localhost:4000/sala/ABC/ws?rol=2&espectadores=0&t={t}"},
        {{{"RED_SERVIDOR", "ws://127.0.0.1:4000"}, {"RED_ROL", "3"}, {"RED_ESPECTADORES", "0"}, {"RED_PASE", "abc"}},
         "ws://127.0.0.1:4000/sala/ABC/ws?rol=3"},
        {{{"RED_SERVIDOR", "salas.example"}, {"RED_PASE", "A-b.9_z"}}, "wss://salas.example/sala/ABC/ws?rol=1&t={t}&p=A-b.9_z"},
        {{{"RED_SERVIDOR", "https://salas.example/"}, {"RED_PASE", "a/b"}}, "wss://salas.example/sala/ABC/ws?rol=1&t={t}"},
        {{{"RED_SERVIDOR", "wss://salas.example"}, {"RED_PASE", "a:b"}}, "wss://salas.example/sala/ABC/ws?rol=1&t={t}"},
        {{{"RED_SERVIDOR", "wss://salas.example"}, {"RED_PASE", std::string(600, 'p')}},
         "wss://salas.example/sala/ABC/ws?rol=1&t={t}"},
        {{{"RED_SERVIDOR", "wss://salas.example"}, {"RED_PASE", std::string(599, 'p')}},
         "wss://salas.example/sala/ABC/ws?rol=1&t={t}&p=" + std::string(599, 'p')},
        // Plain ws:// to a host outside loopback: neither the token nor the pass.
        {{{"RED_SERVIDOR", "ws://salas.example"}, {"RED_PASE", "abc"}}, "ws://salas.example/sala/ABC/ws?rol=1"},
        {{}, "wss://salas.tessarn.net/sala/ABC/ws?rol=1&t={t}"},
    };
    for (const Caso &k : casos) {
        limpiar();
        poner(k.ajustes);
        poner({{"RED_SALA", "abc"}});
        ASSERT_EQ(red_configurar(), 1);
        std::string e = k.esperado;
        // The token is new on each configuration, so it can't be written in the table and is put
        // in here. Rows without the mark are compared as they stand, which proves that no token
        // slipped in.
        size_t f = e.find("{t}");
        if (f != std::string::npos) e.replace(f, 3, red.ficha);
        EXPECT_EQ(std::string(red.direccion), e);
        red_terminar();
    }
    // The token: 16 lower-case hex digits, new each time.
    poner({{"RED_SALA", "abc"}});
    red_configurar();
    std::string primera = red.ficha;
    // Configured again with no red_terminar in between: that alone must bring a new token.
    red_configurar();
    EXPECT_EQ(primera.size(), 16u);
    EXPECT_EQ(primera.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(primera, std::string(red.ficha));
}

// A room code keeps its bytes but control characters, and goes percent-encoded
// into the request path.
TEST_F(Vida, CodigoDeSalaSeguro) {
    poner({{"RED_SALA", "a b?/#%\r\nc"}, {"RED_SERVIDOR", "ws://127.0.0.1:9"}});
    ASSERT_EQ(red_configurar(), 1);
    EXPECT_STREQ(red.sala, "A B?/#%C");
    // The first 47 characters end right after "?rol", before the token that changes on each run.
    // The room keeps its raw bytes in red.sala; the escapes appear in the address alone.
    EXPECT_EQ(std::string(red.direccion).substr(0, 47), "ws://127.0.0.1:9/sala/A%20B%3F%2F%23%25C/ws?rol");
}

TEST_F(Vida, ValorDeSala) {
    // The script supplies a code whose hash is 0, a case too rare to meet by chance. The newline
    // it prints is cut off so that it does not become part of the code.
    std::string cero = python({"cero"});
    cero.erase(cero.find_last_not_of("\n") + 1);
    ASSERT_FALSE(cero.empty());
    std::vector<std::string> codigos = {"abc", "Duelo-7", "ZZZZZZZZZZZZZZZ", "sala\xC3\xB1", cero};
    std::vector<std::string> args = {"fnv"};
    for (const std::string &c : codigos) {
        std::string mayus = c;
        // The script hashes the bytes it is given, so the upper case is applied here first. Only a
        // to z change; the two bytes of the ñ stay as they are, as they must in the room code.
        for (char &ch : mayus)
            if (ch >= 'a' && ch <= 'z') ch = (char)(ch - 32);
        args.push_back(mayus);
    }
    std::string salida = python(args);
    for (const std::string &c : codigos) {
        poner({{"RED_SALA", c}});
        ASSERT_EQ(red_configurar(), 1);
        uint32_t esperado = (uint32_t)strtoul(salida.substr(0, 8).c_str(), nullptr, 16);
        // The script prints one line per code, in the order given: eight hex digits and a newline,
        // nine characters to drop.
        salida.erase(0, 9);
        // Zero is what red_valor_sala gives when there is no room, so a real code that hashes to 0
        // has to give 1.
        EXPECT_EQ(red_valor_sala(), esperado ? esperado : 1u) << c;
        if (c == cero) EXPECT_EQ(esperado, 0u);
    }
}

TEST_F(Vida, NombreLimpio) {
    // The capacity includes the final NUL. With 7, "ab " and one three-byte character take 6 and
    // fit, and the second character is dropped whole. With 6 that first character doesn't fit
    // either, and the space left at the end goes too, giving "ab". Some literals are split before
    // the b because a hex escape would otherwise swallow it as one more digit.
    struct Caso {
        std::string entrada;
        size_t capacidad;
        std::string salida;
    } casos[] = {
        {"  Ana  María ", 64, "Ana María"},
        {"a\x01\x7f\xC2\xA0" "b", 64, "a b"},                  // controls and NBSP as one space
        {"\xE3\x80\x80x\xE3\x80\x80", 64, "x"},               // U+3000
        {"a\xE2\x80\x8B\xE2\x80\x8F\xE2\x80\xAE\xE2\x81\xA6\xEF\xBB\xBF" "b", 64, "ab"},  // marks dropped
        {"a\xC0\xAF" "b", 64, "ab"},                           // overlong
        {"a\xED\xA0\x80" "b", 64, "ab"},                       // surrogate
        {"a\xF4\x90\x80\x80" "b", 64, "ab"},                   // above U+10FFFF
        {"a\x80\xBF" "b\xC3", 64, "ab"},                       // stray continuations, cut lead
        {"\xF0\x9F\x98\x80z", 64, "\xF0\x9F\x98\x80z"},
        {"abc\xC3\xA9", 5, "abc"},                             // the é does not fit with the NUL
        {"abcd", 5, "abcd"},
        {"ab \xE4\xB8\xAD\xE6\x96\x87", 7, "ab \xE4\xB8\xAD"}, // cut at a whole character
        {"ab \xE4\xB8\xAD", 6, "ab"},
        {"", 8, ""},
    };
    for (const Caso &k : casos) {
        char b[64];
        // Filled with X so that a missing terminator shows up as extra text instead of passing on
        // a buffer that happened to be zero.
        memset(b, 'X', sizeof b);
        red_nombre_limpio(b, k.capacidad, k.entrada.data(), k.entrada.size());
        EXPECT_EQ(std::string(b), k.salida) << k.entrada;
    }
}

// Builds a blank card with a single save in block 2: its directory entry at 128 * 2 and its data
// at 8192 * 2. The player's name starts at byte 1548 of the data, in 16-bit codes with the low
// byte first, so 0x8260 is stored as 60 82. The other arguments spoil the file name or leave out
// the SC mark.
std::vector<uint8_t> tarjeta_con_nombre(const std::vector<uint16_t> &codigos, const char *nombre = "BAXDRP-30572DUELO",
                                        bool sc = true) {
    std::vector<uint8_t> t(RED_TARJETA, 0);
    uint8_t *m = t.data() + 128 * 2;
    m[0] = 'Q';
    memcpy(m + 10, nombre, strlen(nombre));
    uint8_t *b = t.data() + 8192 * 2;
    if (sc) b[0] = 'S', b[1] = 'C';
    for (size_t i = 0; i < codigos.size(); i++) b[1548 + 2 * i] = (uint8_t)codigos[i], b[1549 + 2 * i] = (uint8_t)(codigos[i] >> 8);
    return t;
}

TEST_F(Vida, NombreDeTarjeta) {
    // The name stops at a zero code, and the spaces before it are dropped. The second row has
    // seven codes: 0x9999 has no letter and is skipped but still counts among the six read, so the
    // final A is not reached. A save of another game, one without its mark and an empty card all
    // give an empty name.
    struct Caso {
        std::vector<uint8_t> tarjeta;
        std::string nombre;
    } casos[] = {
        {tarjeta_con_nombre({0x8260, 0x8281, 0x8250, 0x8140, 0x8144, 0x815B}), "Aa1 .-"},
        {tarjeta_con_nombre({0x817C, 0x8149, 0x8148, 0x9999, 0x8279, 0x829A, 0x8260}), "-!?Zz"},  // six codes at most
        {tarjeta_con_nombre({0x8260, 0x8140, 0x8140, 0, 0x8260}), "A"},
        {tarjeta_con_nombre({0x8260}, "BASLUS-00001"), ""},
        {tarjeta_con_nombre({0x8260}, "BAXDRP-30572", false), ""},
        {std::vector<uint8_t>(RED_TARJETA, 0), ""},
    };
    for (const Caso &k : casos) {
        char b[40];
        red_nombre_tarjeta(k.tarjeta.data(), b, sizeof b);
        EXPECT_EQ(std::string(b), k.nombre);
    }
}

// The game view's identity on the saves: the XOR at 0x534 and the check words,
// verified by an independent script with binascii.crc_hqx.
TEST_F(Vida, IdentidadDeLasPartidas) {
    std::string original = prueba_carpeta() + "/partidas.mcd";
    python({"hacer", original});
    std::string datos = leer_archivo(original);
    ASSERT_EQ(datos.size(), RED_TARJETA);
    std::string xor_rol[3];
    for (uint32_t rol : {1u, 2u}) {
        // Each role starts from its own copy of the untouched card; the second must not be applied
        // on top of the first.
        std::vector<uint8_t> t(datos.begin(), datos.end());
        testing::internal::CaptureStderr();
        // The return value is the number of saves changed, and the script made two.
        EXPECT_EQ(red_identidad_partidas(t.data(), rol), 2);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("código de duelista del duelo: 2 partida(s) con la identidad del jugador " + std::to_string(rol)),
                  std::string::npos);
        std::string otra = prueba_carpeta() + "/partidas-" + std::to_string(rol) + ".mcd";
        FILE *f = fopen(otra.c_str(), "wb");
        fwrite(t.data(), 1, t.size(), f);
        fclose(f);
        // The script compares the changed card with the original and prints, for each save, the
        // constant it finds as "xor " and eight hex digits.
        std::string v = python({"verificar", original, otra});
        EXPECT_EQ(v.find("mal"), std::string::npos) << v;
        EXPECT_NE(v.find("partidas 2"), std::string::npos) << v;
        size_t x = v.find("xor ");
        ASSERT_NE(x, std::string::npos);
        xor_rol[rol] = v.substr(x + 4, 8);
        // The next match of this same constant must also be the last "xor " printed, so both saves
        // were changed by the same value.
        EXPECT_EQ(v.find("xor " + xor_rol[rol], x + 1), v.rfind("xor ")) << "one constant per side";
        EXPECT_NE(xor_rol[rol], "00000000");
    }
    // The two sides need different constants, or both players would end up changed in the same
    // way.
    EXPECT_NE(xor_rol[1], xor_rol[2]);
}

// Reads a file as lines of key=value, split at the first equals sign; a repeated key keeps its
// last value. A line break inside a value would thus become a key of its own, which is what the
// tests look for. claves collects each key in file order, repeats included, which the map would
// hide.
std::map<std::string, std::string> como_el_lanzador(const std::string &ruta, std::vector<std::string> *claves = nullptr) {
    std::map<std::string, std::string> v;
    std::string t = leer_archivo(ruta);
    size_t i = 0;
    while (i < t.size()) {
        size_t f = t.find('\n', i);
        // A last line with no newline is still read.
        if (f == std::string::npos) f = t.size();
        std::string l = t.substr(i, f - i);
        size_t igual = l.find('=');
        if (igual != std::string::npos) {
            if (claves) claves->push_back(l.substr(0, igual));
            v[l.substr(0, igual)] = l.substr(igual + 1);
        }
        i = f + 1;
    }
    return v;
}

TEST_F(Vida, ArchivosDelLanzador) {
    std::string carpeta = prueba_carpeta() + "/lanzador";
    mkdir(carpeta.c_str(), 0700);
    // A hostile room code: if its line break survived, the file would hold a second "resultado"
    // line. The break is removed, and what is left is put in upper case and cut to 15 characters,
    // ABRESULTADO=GAN.
    poner({{"RED_SALA", "ab\nresultado=gane"}, {"RED_ROL", "2"}, {"USER_DIR", carpeta}});
    ASSERT_EQ(red_configurar(), 1);
    // No duel runs here, so the frame count that must appear in the result is set by hand.
    red.cuadro = 4321;
    ASSERT_EQ(red_escribir_duelo(), 0);
    EXPECT_EQ(leer_archivo(carpeta + "/en-linea-duelo.txt"), "sala=ABRESULTADO=GAN\nrol=2\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(red_escribir_resultado("abandono"), 0);
    EXPECT_EQ(red_escribir_resultado("gane"), 0);  // a second end path writes nothing
    std::string log = testing::internal::GetCapturedStderr();
    std::string ruta = carpeta + "/resultado-en-linea.txt";
    EXPECT_EQ(leer_archivo(ruta), "sala=ABRESULTADO=GAN\nrol=2\nresultado=abandono\ncuadros=4321\n");
    std::vector<std::string> claves;
    std::map<std::string, std::string> v = como_el_lanzador(ruta, &claves);
    // Exactly four keys, each once: neither the room code nor the second call added a line.
    EXPECT_EQ(claves, (std::vector<std::string>{"sala", "rol", "resultado", "cuadros"}));
    EXPECT_EQ(v["resultado"], "abandono");
    EXPECT_NE(log.find("resultado del duelo: abandono (4321 cuadros)"), std::string::npos);
    EXPECT_EQ(log.find("gane"), std::string::npos);
    struct stat st;
    // No temporary file may be left beside the finished one.
    EXPECT_NE(stat((ruta + ".tmp").c_str(), &st), 0);
}

TEST_F(Vida, ResultadoQueNoSePuedeEscribir) {
    // Not created yet, so the first write has to fail.
    std::string carpeta = prueba_carpeta() + "/no-existe";
    poner({{"RED_SALA", "abc"}, {"USER_DIR", carpeta}});
    ASSERT_EQ(red_configurar(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(red_escribir_resultado("gane"), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("no se pudo escribir " + carpeta + "/resultado-en-linea.txt"), std::string::npos);
    // The line that announces the result appears after a successful write, so a failed one must
    // not log it.
    EXPECT_EQ(log.find("resultado del duelo"), std::string::npos);
    mkdir(carpeta.c_str(), 0700);  // not counted as written: the next end path writes it
    EXPECT_EQ(red_escribir_resultado("perdi"), 0);
    EXPECT_EQ(como_el_lanzador(carpeta + "/resultado-en-linea.txt")["resultado"], "perdi");
}

TEST_F(Vida, InicioSinTarjeta) {
    poner({{"RED_SALA", "abc"}, {"RED_SERVIDOR", "ws://127.0.0.1:9"}});
    // A file that exists and opens but holds 17 bytes, far short of a card. It must be turned down
    // like the missing path, with its name in the message.
    std::string mala = prueba_carpeta() + "/corta.mcd";
    FILE *f = fopen(mala.c_str(), "wb");
    fputs("no es una tarjeta", f);
    fclose(f);
    struct Caso {
        const char *ruta;
        std::string log;
    } casos[] = {{"", "no pude leer tu memory card (sin ruta)"}, {mala.c_str(), "no pude leer tu memory card (" + mala + ")"}};
    for (const Caso &k : casos) {
        ASSERT_EQ(red_configurar(), 1);
        char a[1100], b[1100];
        testing::internal::CaptureStderr();
        EXPECT_EQ(red_empezar_jugador(k.ruta, a, b, sizeof a), -1);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(k.log), std::string::npos);
        EXPECT_EQ(red.conexion, nullptr);  // nothing was connected
    }
}

// A spectator keeps trying a room that does not answer, every 2 s, until the window
// is closed; it never starts a player's path.
TEST_F(Vida, EspectadorReintentaHastaCerrarLaVentana) {
    // The test expects nobody to answer on this loopback port, so each attempt fails at once.
    poner({{"RED_SALA", "abc"}, {"RED_ROL", "3"}, {"RED_SERVIDOR", "ws://127.0.0.1:9"}});
    ASSERT_EQ(red_configurar(), 1);
    // Static because the hooks are plain function pointers: the lambdas that fill them cannot
    // capture locals.
    static uint64_t reloj;
    static int presentaciones;
    char a[64], b[64];
    // The body runs in a child process, so the hooks and clock it replaces stay as they were in
    // the parent. Coming back from red_empezar_jugador would print "volvio" and exit with 1, which
    // fails the check; the expected way out is exit 0 from inside the call.
    EXPECT_EXIT(
        {
            red_reloj = [] { return reloj; };
            red_dormir = [](ClienteWs *, uint64_t us) { reloj += us; };
            red_presentar = [] {
                // Each frame shown adds 0.1 s and the window closes on the 200th, so at least 20
                // fake seconds pass whatever the sleeps add. That gives the two digits the pattern
                // asks for.
                reloj += 100000;
                if (++presentaciones < 200) return 1;
                fprintf(stderr, "segundos %llu\n", (unsigned long long)(reloj / 1000000));
                return 0;
            };
            red_empezar_jugador("x", a, b, sizeof a);
            fprintf(stderr, "volvio\n");
            exit(1);
        },
        testing::ExitedWithCode(0), "segundos [1-9][0-9].*el usuario cerr");
    EXPECT_EQ(red.conexion, nullptr);
}

TEST_F(Vida, EscaparJson) {
    // The capacity counts the final NUL. In the last row "ab" and a six-character escape make 8,
    // one too many with the NUL, so the escape is dropped whole; half of one would break the JSON.
    // Bytes above ASCII pass unchanged.
    struct Caso {
        std::string entrada;
        size_t capacidad;
        std::string salida;
    } casos[] = {
        {"AB\"C\\D", 64, "AB\\\"C\\\\D"},
        {"a\nb\r\x01\x7f", 64, "a\\u000ab\\u000d\\u0001\\u007f"},
        {"\xC3\xB1", 64, "\xC3\xB1"},
        {"ab\n", 8, "ab"},  // an escape that does not fit whole is left out
    };
    for (const Caso &k : casos) {
        char b[64];
        red_escapar_json(b, k.capacidad, k.entrada.c_str());
        EXPECT_EQ(std::string(b), k.salida);
    }
}

// The end in each state: the server sees 'F' unless the duel had ended.
TEST_F(Vida, TerminarEnCadaEstado) {
    std::string log = prueba_carpeta() + "/sala-fin.log";
    SalaPrueba servidor({"--log", log});
    ASSERT_GT(servidor.puerto, 0);
    uint32_t estados[] = {RED_MENUS, RED_BARRERA, RED_DUELO, RED_TERMINADO};
    for (uint32_t e : estados) {
        limpiar();
        // The state's number goes into the room code, so that each round can be found again in the
        // server's one log.
        poner({{"RED_SALA", "FIN" + std::to_string(e)}, {"RED_SERVIDOR", "ws://127.0.0.1:" + std::to_string(servidor.puerto)}});
        ASSERT_EQ(red_configurar(), 1);
        ASSERT_EQ(red_conectar(), 0);
        // Set by hand once connected: the test needs red_terminar to see the state, not a duel
        // that really reached it.
        red.estado = e;
        red_terminar();
        EXPECT_EQ(red_activa(), 0);
        EXPECT_EQ(red.conexion, nullptr);
        red_terminar();  // safe again
    }
    // Gives the server time to log the last closing. It is then stopped before the log is read, so
    // the file no longer grows.
    esperar_ms(300);
    servidor.proceso.parar();
    std::string t = leer_archivo(log);
    for (uint32_t e : estados) {
        std::string sala = "\"sala\": \"FIN" + std::to_string(e) + "\"";
        // First find the room's line, then step back to its start and take the connection number
        // from that same line. The messages are logged under that number and not under the room.
        size_t c = t.find(sala);
        ASSERT_NE(c, std::string::npos);
        size_t inicio = t.rfind('\n', c);
        size_t con = t.find("\"con\": ", inicio == std::string::npos ? 0 : inicio);
        std::string id = t.substr(con, t.find(',', con) - con);
        // The data is logged in hex, and 46 is the letter F. It must be there for all the states
        // but RED_TERMINADO, where the duel was already over.
        bool con_f = t.find("{" + id + ", \"rol\": 1, \"bin\": true, \"datos\": \"46\"") != std::string::npos;
        EXPECT_EQ(con_f, e != RED_TERMINADO) << e;
    }
}

}  // namespace
