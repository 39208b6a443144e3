// Live-editor benchmark (not a test): the VRAM search for a letter sheet (64 words x
// 256 rows) over random words, absent and present once, and the server's tick with
// four idle clients; best of five, in milliseconds and microseconds.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "herramientas/vivo.h"
#include "mods/mods.h"
#include "nucleo/registro.h"

static double ms_desde(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

int main() {
    registro_nivel = 0;
    std::mt19937 azar(1);
    std::vector<uint16_t> vram(1024 * 512), hoja(64 * 256), nueva(64 * 256);
    for (auto &w : vram) w = (uint16_t)azar();
    for (auto &w : hoja) w = (uint16_t)azar();
    for (size_t i = 0; i < nueva.size(); i++) nueva[i] = (uint16_t)(hoja[i] ^ 1);
    for (int caso = 0; caso < 2; caso++) {
        if (caso == 1)
            for (int r = 0; r < 256; r++) memcpy(&vram[(size_t)(200 + r) * 1024 + 512], &hoja[(size_t)r * 64], 128);
        double mejor = 1e9;
        int32_t lugares = 0, filas = 0;
        for (int v = 0; v < 5; v++) {
            auto t0 = std::chrono::steady_clock::now();
            lugares = vivo_buscar_en(vram.data(), hoja.data(), nueva.data(), 64, 256, &filas, false);
            double t = ms_desde(t0);
            if (t < mejor) mejor = t;
        }
        printf("búsqueda de la hoja de letras %s: %.2f ms (%d lugares, %d filas)\n", caso ? "presente" : "ausente", mejor,
               lugares, filas);
    }

    // The tick: the server on a free port, four connected clients that send nothing.
    const char *tmp = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", tmp);
    setenv("TESSARN_EDITOR_VIVO", "1", 1);
    setenv("TESSARN_EDITOR_VIVO_PUERTO", "47923", 1);
    vivo_iniciar();
    if (!vivo_activo()) return 1;
    int clientes[4];
    for (int &c : clientes) {
        c = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(vivo_puerto());
        if (connect(c, (sockaddr *)&a, sizeof a) != 0) return 1;
    }
    vivo_cuadro();  // accepts them
    double mejor = 1e9;
    for (int v = 0; v < 5; v++) {
        auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < 1000; k++) vivo_cuadro();
        double t = ms_desde(t0);  // 1000 ticks: milliseconds are microseconds a tick
        if (t < mejor) mejor = t;
    }
    printf("cuadro del editor con cuatro clientes quietos: %.2f µs\n", mejor);
    for (int c : clientes) close(c);
    vivo_cerrar();
    return 0;
}
