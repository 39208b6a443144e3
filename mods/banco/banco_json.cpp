// JSON parse speed (not a test): a generated 20 MB mod-like document once per round,
// and a 4 KB one ten thousand times. Prints MB/s and the arena blocks taken.
#include <chrono>
#include <cstdio>
#include <string>

#include "mods/json.h"

// Appends card rows until the text reaches objetivo. The size is checked before each row, so the
// result passes the target by up to one row plus the closing brackets.
static std::string documento(size_t objetivo) {
    std::string s = "{\"version\": 1, \"mod\": {\"id\": \"banco\", \"nombre\": \"Banco \\u00e9\"},\n \"efectos\": {\"cartas\": [\n";
    for (unsigned k = 0; s.size() < objetivo; k++) {
        char b[256];
        // The comma goes before each row except the first, so the array has no trailing one. k % 9
        // becomes int before the subtraction, as %d expects: k = 0 gives -4, k = 8 gives 4.
        snprintf(b, sizeof b,
                 "%s  {\"carta\": %u, \"passcode\": %u, \"efectos\": [{\"plantilla\": \"destroy-monster\", "
                 "\"cuenta\": %d, \"texto\": \"línea\\n\\\"%u\\\"\"}]}",
                 k ? ",\n" : "", 1 + k % 722, 10000000u + k * 7919u, (int)(k % 9) - 4, k);
        s += b;
    }
    s += "\n]}}\n";
    return s;
}

int main() {
    using reloj = std::chrono::steady_clock;
    std::string grande = documento(20u << 20), chico = documento(4096);
    char error[300];
    double mejor = 0;
    uint32_t bloques = 0;
    size_t bytes = 0;
    for (int ronda = 0; ronda < 5; ronda++) {
        auto t0 = reloj::now();
        DocumentoJson *d = json_leer_texto(grande.data(), grande.size(), error, sizeof error);
        // The clock stops before the arena is counted and freed, so a round times parsing alone.
        double s = std::chrono::duration<double>(reloj::now() - t0).count();
        if (!d) {
            fprintf(stderr, "%s\n", error);
            return 1;
        }
        bloques = json_bloques(d, &bytes);
        json_liberar(d);
        // Decimal megabytes: the 20971520-byte target parsed in 0.1 s gives about 210 MB/s.
        double mbs = grande.size() / 1e6 / s;
        if (mbs > mejor) mejor = mbs;
    }
    printf("20 MB: %.0f MB/s (mejor de 5) · %u bloques, %.1f MiB de arena\n", mejor, bloques, bytes / 1048576.0);
    auto t0 = reloj::now();
    // Freeing falls inside the timed span here, unlike in the rounds above.
    for (int k = 0; k < 10000; k++) json_liberar(json_leer_texto(chico.data(), chico.size(), error, sizeof error));
    double s = std::chrono::duration<double>(reloj::now() - t0).count();
    printf("%zu B x 10000: %.0f MB/s · %.2f us por documento\n", chico.size(), chico.size() * 1e4 / 1e6 / s,
           s * 1e6 / 1e4);
    return 0;
}
