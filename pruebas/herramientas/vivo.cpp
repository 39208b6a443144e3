// The live editor: its pieces in process (HTTP line check, token, VRAM search against
// a brute-force model, the safe-point slot), and end to end through the Python client
// of vivo_cliente.py (with curl and headless Chromium) against tessarn running the game
// stand-in's live loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "herramientas/vivo.h"
#include "nucleo/rt.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/juego.h"
#include "pruebas/comun/maquina.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mods/mods.h"

namespace {

namespace fs = std::filesystem;

// antes goes in front of the "vivo" line in the text given to juego_compilar, so it must end in a
// newline when it isn't empty. The check is an EXPECT because the function returns a value: after
// a failed build the caller goes on with whatever exe holds.
std::string compilar_vivo(const std::string &nombre, const std::string &antes = "") {
    std::string exe;
    ResultadoProceso r = juego_compilar(nombre, antes + "vivo\n", &exe);
    EXPECT_EQ(r.estado, 0) << r.errores;
    return exe;
}

// Runs one case of the Python client in its own user folder.
void caso(const std::string &nombre, const std::string &motor, const std::vector<std::string> &extra = {},
          const std::string &antes = "") {
    std::string exe = compilar_vivo("vivo_" + nombre, antes);
    std::string carpeta = prueba_carpeta() + "/" + nombre;
    fs::create_directories(carpeta);
    // The client gets its arguments by position: case, engine, program and user folder, with the
    // extras of the case after them.
    std::vector<std::string> args = {prueba_fuente("pruebas/herramientas/vivo_cliente.py"), nombre, motor, exe, carpeta};
    args.insert(args.end(), extra.begin(), extra.end());
    ResultadoProceso r = prueba_ejecutar_v("/usr/bin/python3", args, {});
    // The client's exit status is the verdict of the whole case, so both of its outputs go into
    // the failure message.
    EXPECT_EQ(r.estado, 0) << r.salida << r.errores;
}

TEST(VivoPiezas, LineasHttp) {
    // The line end may be missing, the target needs no slash and 1.0 passes too; a lower-case
    // method, a leading space or a missing version make it something other than HTTP.
    const std::vector<std::pair<std::string, bool>> casos = {
        {"GET / HTTP/1.1\r", true},
        {"POST /x HTTP/1.1", true},
        {"OPTIONS * HTTP/1.1", true},
        {"GET http://127.0.0.1:47123/ HTTP/1.1", true},
        {"PUT algo HTTP/1.0", true},
        {"{\"op\":\"estado\"}", false},
        {"GET", false},
        {"get / HTTP/1.1", false},
        {" GET / HTTP/1.1", false},
        {"ESTADO sin ruta", false},
    };
    // The length travels with the pointer, so the check is given no promise of a terminator.
    for (const auto &[linea, http] : casos) EXPECT_EQ(vivo_es_http(linea.data(), linea.size()), http) << linea;
}

TEST(VivoPiezas, TokenDelAzarDelSistema) {
    // 32 hexadecimal digits and the terminator.
    char a[33], b[33];
    ASSERT_EQ(vivo_token(a), 0);
    ASSERT_EQ(vivo_token(b), 0);
    EXPECT_EQ(strlen(a), 32u);
    for (char c : std::string(a)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a;
    EXPECT_STRNE(a, b);
}

// The tests only compare which address the slot holds, so the bodies stay empty.
void gancho_ajeno(CpuContexto *, uint32_t) {}
void gancho_propio(CpuContexto *, uint32_t) {}

TEST(VivoPiezas, PuntoSeguroSoloLibre) {
    // The slot is a global shared with the other tests of this process; it is emptied before and
    // after so that none inherits a hook.
    rt_gancho_punto_seguro = nullptr;
    EXPECT_EQ(rt_armar_punto_seguro(gancho_propio), 0);
    EXPECT_EQ(rt_gancho_punto_seguro, &gancho_propio);
    EXPECT_EQ(rt_armar_punto_seguro(gancho_ajeno), -1);  // another feature's request stands
    EXPECT_EQ(rt_gancho_punto_seguro, &gancho_propio);
    rt_gancho_punto_seguro = nullptr;
    // The slot was emptied on the line before, so this -1 comes from the null hook and not from a
    // slot in use.
    EXPECT_EQ(rt_armar_punto_seguro(nullptr), -1);
}

// The places a brute-force search finds: every (x, y) where one of the image's
// non-uniform rows r lies, confirmed by the rows around it; one count per start.
struct Lugar {
    int x, y;
    // Row first, then column. Two places are equal only when both match, so inserting one twice
    // keeps a single entry.
    bool operator<(const Lugar &o) const { return y != o.y ? y < o.y : x < o.x; }
};

// The model tries every start and compares row by row, with none of the shortcuts a fast search
// needs. vram is 1024 x 512 pixels in line order and img is W x R; the result holds the top left
// corners of whole copies.
std::set<Lugar> lugares_modelo(const std::vector<uint16_t> &vram, const std::vector<uint16_t> &img, int W, int R) {
    std::set<Lugar> s;
    for (int y0 = -R + 1; y0 < 512; y0++)
        for (int x = 0; x + W <= 1024; x++) {
            int coinciden = 0, no_uniformes = 0;
            bool todo = true;
            for (int r = 0; r < R; r++) {
                int y = y0 + r;
                // A row above or below VRAM rules the start out, so an image cut by an edge is
                // never counted.
                if (y < 0 || y >= 512) {
                    todo = false;
                    continue;
                }
                if (memcmp(&vram[(size_t)y * 1024 + x], &img[(size_t)r * W], 2 * (size_t)W) != 0) {
                    todo = false;
                    continue;
                }
                coinciden++;
                bool u = true;
                // u stays true while every pixel equals the first of its row: 7 7 7 is uniform, 7
                // 7 8 is not.
                for (int i = 1; i < W; i++) u = u && img[(size_t)r * W + i] == img[(size_t)r * W];
                no_uniformes += !u;
            }
            // At least one row must be non-uniform; otherwise a flat image would match at every
            // position of a flat area.
            if (todo && coinciden == R && no_uniformes) s.insert({x, y0});
        }
    return s;
}

TEST(VivoPiezas, BusquedaEnVramComoElModelo) {
    // A fixed seed repeats the same six rounds on every run, so a failure can be reproduced from
    // its round number.
    std::mt19937 azar(64);
    for (int vuelta = 0; vuelta < 6; vuelta++) {
        std::vector<uint16_t> vram(1024 * 512);
        for (auto &w : vram) w = (uint16_t)(azar() & (vuelta % 2 ? 0x3 : 0xFFFF));  // few values: near misses
        // W is 16 to 65 and R is 8 to 47. Three such copies leave plenty of VRAM free, so the
        // placing loop below finds room.
        int W = 16 + (int)(azar() % 50), R = 8 + (int)(azar() % 40);
        std::vector<uint16_t> img((size_t)W * R), nueva((size_t)W * R);
        for (auto &w : img) w = (uint16_t)azar();
        for (int i = 0; i < W; i++) img[(size_t)2 * W + i] = 7;  // a uniform row inside
        nueva = img;
        // R / 2 is at least 4, so the changed row is never the uniform row 2, and an XOR with a
        // nonzero value always alters the pixel.
        nueva[(size_t)(R / 2) * W + 3] ^= 0x1111;  // one changed row
        // The rounds place 1, 2, 3, 1, 2, 3 copies while the background alternates, so each count
        // meets both kinds of background.
        int veces = 1 + vuelta % 3;
        std::set<Lugar> puestos;
        std::vector<std::pair<int, int>> rectangulos;
        for (int k = 0; k < veces; k++) {
            int x, y;
            bool choca;
            do {  // copies that do not overlap: each one whole
                x = (int)(azar() % (1024 - W));
                y = (int)(azar() % (512 - R));
                choca = false;
                // Two copies overlap only when both distances are too short. With W = 20 and the
                // same y, x = 100 and x = 120 may stand side by side, but 100 and 119 clash.
                for (auto [ox, oy] : rectangulos) choca = choca || (abs(ox - x) < W && abs(oy - y) < R);
            } while (choca);
            rectangulos.push_back({x, y});
            for (int r = 0; r < R; r++) memcpy(&vram[(size_t)(y + r) * 1024 + x], &img[(size_t)r * W], 2 * (size_t)W);
            puestos.insert({x, y});
        }
        // The expected count comes from the finished VRAM and not from veces, so a copy that arose
        // by chance would count on both sides.
        std::set<Lugar> esperados = lugares_modelo(vram, img, W, R);
        int32_t filas = 0;
        int32_t n = vivo_buscar_en(vram.data(), img.data(), nueva.data(), W, R, &filas, false);
        EXPECT_EQ(n, (int32_t)esperados.size()) << "vuelta " << vuelta;
        // img and nueva differ in one row, so each place adds exactly one to filas.
        EXPECT_EQ(filas, n) << "one changed row per place";
    }
}

TEST(VivoPiezas, BusquedaSinFilasQueConfirmen) {
    std::vector<uint16_t> vram(1024 * 512, 5);
    std::vector<uint16_t> img(16 * 4, 5), nueva(16 * 4, 9);
    // Starting at -1 shows that the call itself writes the zero.
    int32_t filas = -1;
    EXPECT_EQ(vivo_buscar_en(vram.data(), img.data(), nueva.data(), 16, 4, &filas, false), 0);  // uniform rows
    EXPECT_EQ(filas, 0);
    EXPECT_EQ(vivo_buscar_en(vram.data(), img.data(), nueva.data(), 0, 4, &filas, false), 0);
    // The buffers hold only 4 rows, so a height of 4097 has to be turned down before any pixel is
    // read.
    EXPECT_EQ(vivo_buscar_en(vram.data(), img.data(), nueva.data(), 16, 4097, &filas, false), 0);
}

// A save whose safe-point slot another feature holds keeps retrying each tick, leaves
// that feature's request standing, and gives up after 600 ticks with its reply.
TEST(VivoPiezas, TrabajoSinPuntoSeguroCaduca) {
    MaquinaPrueba m;
    // The global points at a local machine, so it goes back to null before m is destroyed at the
    // end of the test.
    mods_contexto = &m.ctx;
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", prueba_carpeta().c_str());
    setenv("TESSARN_EDITOR_VIVO", "1", 1);
    setenv("TESSARN_EDITOR_VIVO_PUERTO", "47555", 1);
    vivo_iniciar();
    ASSERT_TRUE(vivo_activo());
    std::string ficha = prueba_carpeta() + "/editor-vivo.json";
    FILE *f = fopen(ficha.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char linea[256] = "";
    ASSERT_NE(fgets(linea, sizeof linea, f), nullptr);
    fclose(f);
    // The searched text is 9 characters long, so adding 9 lands on the first digit of the token;
    // the next line keeps its 32 digits.
    std::string t = strstr(linea, "\"token\":\"") + 9;
    t = t.substr(0, 32);
    int z = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(vivo_puerto());
    ASSERT_EQ(connect(z, (sockaddr *)&a, sizeof a), 0);
    // The slot is taken before the request leaves, so the save finds it busy from its first try.
    rt_gancho_punto_seguro = gancho_ajeno;
    std::string pedido = "{\"id\":9,\"token\":\"" + t + "\",\"op\":\"guardar_estado\",\"ruta\":\"x.tsr\"}\n";
    ASSERT_EQ(send(z, pedido.data(), pedido.size(), 0), (ssize_t)pedido.size());
    std::string recibido;
    char b[512];
    // The limit of 700 leaves 100 ticks after the expected end, and the loop waits for the newline
    // because TCP may deliver the reply in pieces.
    for (int tick = 0; tick < 700 && recibido.find('\n') == std::string::npos; tick++) {
        vivo_cuadro();
        EXPECT_EQ(rt_gancho_punto_seguro, &gancho_ajeno);  // never taken from its holder
        // This same thread drives vivo_cuadro, so a blocking recv would stop the ticks that lead
        // to the reply and the test would hang.
        ssize_t n = recv(z, b, sizeof b, MSG_DONTWAIT);
        if (n > 0) recibido.append(b, (size_t)n);
        if (!recibido.empty()) EXPECT_GE(tick, 600) << "answered before its ticks ran out";
    }
    EXPECT_EQ(recibido, "{\"id\":9,\"ok\":false,\"error\":\"no hubo un punto seguro\"}\n");
    rt_gancho_punto_seguro = nullptr;
    close(z);
    vivo_cerrar();
    // Closing the editor must also remove the file that announces its token.
    EXPECT_FALSE(fs::exists(ficha));
    mods_contexto = nullptr;
}

TEST(VivoCliente, Protocolo) { caso("protocolo", juego_motor()); }
TEST(VivoCliente, Puertos) { caso("puertos", juego_motor()); }
TEST(VivoCliente, Estados) { caso("estados", juego_motor()); }
// The screen kind comes from the translated modules' calls: the duel needs the translated stand-in.
TEST(VivoCliente, Redibujos) {
    char llamadas[16];
    snprintf(llamadas, sizeof llamadas, "0x%08X", JUEGO_LLAMADAS);
    // The screen command goes before the "vivo" line, and the address of the calls reaches the
    // client as text in the one extra argument.
    caso("redibujos", juego_motor_traducido(), {llamadas}, "pantalla duelo\n");
}
TEST(VivoCliente, Traducido) {
    char paso[16];
    snprintf(paso, sizeof paso, "0x%08X", JuegoPrueba::simbolo("vivo_paso"));
    caso("traducido", juego_motor_traducido(), {paso});
}
TEST(VivoCliente, Navegador) { caso("navegador", juego_motor()); }
TEST(VivoCliente, Disco) { caso("disco", juego_motor(), {prueba_build("tessarn-escenario"), juego_exe()}); }

}  // namespace
