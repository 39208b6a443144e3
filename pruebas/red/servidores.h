// Test servers on loopback: started by a test, stopped with it.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pruebas/comun/apoyo.h"

inline std::string prueba_red(const std::string &archivo) { return prueba_fuente("pruebas/red/" + archivo); }

// A child process whose standard output is read line by line.
class ProcesoServidor {
public:
    ProcesoServidor(const std::vector<std::string> &args, const std::vector<std::string> &entorno = {}) {
        LlamadaExec l;
        // Arguments and environment are built before the fork, so the child only has to redirect
        // its output and exec.
        prueba_preparar_exec(l, args, entorno);
        int tubo[2];
        // On failure pid_ and salida_ stay -1, so linea() gives "" and parar() does nothing.
        // O_CLOEXEC keeps the pipe out of other children; the dup2 copy on descriptor 1 lacks the
        // flag and survives exec.
        if (args.empty() || pipe2(tubo, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // a crashed test leaves no server behind
            dup2(tubo[1], 1);
            execve(l.argv[0], l.argv.data(), l.envp.data());
            // _exit skips the exit handlers and buffered output inherited from the test process.
            _exit(127);
        }
        // With the parent's write end left open, read would never report the end of output after
        // the server dies.
        close(tubo[1]);
        salida_ = tubo[0];
    }
    ~ProcesoServidor() { parar(); }
    // May be called again, as the destructor does after an explicit stop: the fields return to -1.
    // waitpid reaps the child, so the server is gone on return.
    void parar() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (salida_ >= 0) close(salida_);
        salida_ = -1;
    }
    // The next line of output, or "" after ms milliseconds.
    std::string linea(int ms = 10000) {
        auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            // One read may bring several lines or half of one; resto_ keeps the rest for later
            // calls.
            size_t f = resto_.find('\n');
            if (f != std::string::npos) {
                std::string l = resto_.substr(0, f);
                resto_.erase(0, f + 1);
                return l;
            }
            // Recomputed on every turn, so output arriving in pieces does not stretch the total
            // wait.
            int falta = (int)std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now()).count();
            if (falta <= 0 || salida_ < 0) return "";
            pollfd p = {salida_, POLLIN, 0};
            if (poll(&p, 1, falta) <= 0) return "";
            char b[65536];
            ssize_t n = read(salida_, b, sizeof b);
            if (n <= 0) return "";
            resto_.append(b, (size_t)n);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int salida_ = -1;
    std::string resto_;
};

// The local room server (or its echo mode); ports read from its first line.
struct SalaPrueba {
    ProcesoServidor proceso;
    int puerto = 0, control = 0;
    explicit SalaPrueba(const std::vector<std::string> &opciones)
        : proceso(armar(opciones)) {
        // Waits up to 10 s for the first line. If it does not come, both ports stay 0, which tests
        // check before connecting.
        std::string l = proceso.linea();
        sscanf(l.c_str(), "puertos %d %d", &puerto, &control);
    }
    static std::vector<std::string> armar(const std::vector<std::string> &opciones) {
        std::vector<std::string> a = {"/usr/bin/python3", prueba_red("sala.py")};
        a.insert(a.end(), opciones.begin(), opciones.end());
        return a;
    }
    // One control command; waits for its "ok".
    bool orden(const std::string &linea) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in d = {};
        d.sin_family = AF_INET;
        d.sin_port = htons((uint16_t)control);
        d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, (sockaddr *)&d, sizeof d) != 0) {
            close(s);
            return false;
        }
        std::string l = linea + "\n";
        (void)!write(s, l.data(), l.size());
        char b[8] = {};
        pollfd p = {s, POLLIN, 0};
        // True once three bytes arrive within 5 s, the length of "ok" and a newline.
        bool ok = poll(&p, 1, 5000) > 0 && read(s, b, 3) == 3;
        close(s);
        return ok;
    }
};

// Two lowercase digits per byte, high half first: 0x1F gives "1f".
inline std::string hex(const void *d, size_t n) {
    static const char H[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = ((const uint8_t *)d)[i];
        s += H[b >> 4];
        s += H[b & 15];
    }
    return s;
}

// The reverse of hex(). An odd last digit is dropped: "1f2" gives the single byte 0x1F.
inline std::vector<uint8_t> de_hex(const std::string &s) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back((uint8_t)strtoul(s.substr(i, 2).c_str(), nullptr, 16));
    return v;
}

// A file that cannot be opened reads as "", the same as an empty one; tests rely on this to check
// that nothing was written.
inline std::string leer_archivo(const std::string &ruta) {
    std::string t;
    FILE *f = fopen(ruta.c_str(), "rb");
    if (!f) return t;
    char b[65536];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) t.append(b, n);
    fclose(f);
    return t;
}

// A loopback port nobody listens on (bound, read, closed).
inline int puerto_libre() {
    int t = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in d = {};
    d.sin_family = AF_INET;
    d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in d is 0, so the system picks a free one and getsockname tells which.
    bind(t, (sockaddr *)&d, sizeof d);
    socklen_t l = sizeof d;
    getsockname(t, (sockaddr *)&d, &l);
    close(t);
    return ntohs(d.sin_port);
}

// Real time, for servers in other processes; it does not move a test's injected clock.
inline void esperar_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
