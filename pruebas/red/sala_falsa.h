// A socket pair standing for the room server: what the client sent, unmasked, and
// server frames written back.
#pragma once
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "red/interno.h"

// The far end of a socket pair standing for the room server.
struct SalaFalsa {
    // par[0] goes to the client's connection; par[1] stays here as the server's end.
    int par[2] = {-1, -1};
    // Bytes read that do not yet make a whole frame; they wait for the next leer().
    std::string resto;
    SalaFalsa() {
        socketpair(AF_UNIX, SOCK_STREAM, 0, par);
        // Non-blocking, so leer() stops when nothing is left instead of hanging the test.
        fcntl(par[1], F_SETFL, O_NONBLOCK);
        red.conexion = ws_sobre_socket(par[0]);
    }
    ~SalaFalsa() {
        ws_cerrar(red.conexion);
        red.conexion = nullptr;
        close(par[1]);
    }
    // Every whole client message sent so far (payload, unmasked).
    std::vector<std::string> leer() {
        char b[65536];
        ssize_t n;
        while ((n = read(par[1], b, sizeof b)) > 0) resto.append(b, (size_t)n);
        std::vector<std::string> v;
        for (;;) {
            if (resto.size() < 2) break;
            const uint8_t *p = (const uint8_t *)resto.data();
            // The top bit is the mask flag. Values 126 and 127 announce a big-endian length in the
            // next two or eight bytes.
            uint64_t largo = p[1] & 0x7F;
            size_t h = 2;
            if (largo == 126) largo = (uint64_t)p[2] << 8 | p[3], h = 4;
            else if (largo == 127) {
                largo = 0;
                for (int i = 0; i < 8; i++) largo = largo << 8 | p[2 + i];
                h = 10;
            }
            // Header, four mask bytes and payload: a 5-byte message takes 2 + 4 + 5 = 11 bytes.
            if (resto.size() < h + 4 + largo) break;
            std::string m(largo, 0);
            for (size_t i = 0; i < largo; i++) m[i] = (char)(p[h + 4 + i] ^ p[h + (i & 3)]);
            v.push_back(m);
            resto.erase(0, h + 4 + largo);
        }
        return v;
    }
    void mandar(const std::string &m, bool binario = true) {
        // Final frame, binary or text. Server frames go unmasked, so the length byte has no flag.
        std::string f(1, (char)(binario ? 0x82 : 0x81));
        if (m.size() < 126) f += (char)m.size();
        else if (m.size() < 65536) f += (char)126, f += (char)(m.size() >> 8), f += (char)m.size();
        else {
            f += (char)127;
            for (int i = 7; i >= 0; i--) f += (char)((uint64_t)m.size() >> (8 * i));
        }
        f += m;
        size_t hecho = 0;
        while (hecho < f.size()) {
            ssize_t r = write(par[1], f.data() + hecho, f.size() - hecho);
            if (r > 0) hecho += (size_t)r;
            else ws_leer(red.conexion);
        }
    }
};
