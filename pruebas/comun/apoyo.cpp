/*
 * Runs programs for the tests, either as child processes or inside the test process, and picks
 * results out of what they print on standard error. Each child run ends up in
 * prueba_ejecutar_varios, which prepares the argv and envp blocks, forks through lanzar and drains
 * the pipes with one poll loop; a single run is a batch of one. The in-process path calls
 * motor_principal under gtest's stderr capture instead. The functions that extract lines or counts
 * from a ResultadoProceso read its errores, not its salida.
 */
#include "pruebas/comun/apoyo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "mods/modjson.h"
#include "nucleo/principal.h"
#include "nucleo/registro.h"

extern char **environ;

// An unset variable gives ".", so paths then resolve against the working directory.
static std::string raiz(const char *var) {
    const char *v = getenv(var);
    return v ? v : ".";
}

std::string prueba_fuente(const std::string &relativa) { return raiz("TESSARN_RAIZ") + "/" + relativa; }
std::string prueba_build(const std::string &relativa) { return raiz("TESSARN_BUILD") + "/" + relativa; }

ResultadoProceso prueba_ejecutar(const std::string &programa, const std::initializer_list<std::string> &args,
                                 const std::initializer_list<std::string> &entorno) {
    return prueba_ejecutar_v(programa, std::vector<std::string>(args), std::vector<std::string>(entorno));
}

// Puts the environment first and argv after it in one vector. With A=1 and B=2 inherited and
// entorno {"A=3", "B"}, only A=3 is left before argv is added, so variables is 1: index 0 goes to
// envp and the rest to argv. Both arrays point into l.textos, which must stay alive and unchanged
// until execve.
void prueba_preparar_exec(LlamadaExec &l, const std::vector<std::string> &argv,
                          const std::vector<std::string> &entorno) {
    auto nombre = [](std::string_view e) { return e.substr(0, e.find('=')); };
    l.textos.clear();
    for (char **e = environ; e && *e; e++) l.textos.emplace_back(*e);
    for (const std::string &e : entorno) {
        std::string_view n = nombre(e);
        // Names are compared whole, up to the first '=', so PATH does not remove PATHX.
        std::erase_if(l.textos, [&](const std::string &t) { return nombre(t) == n; });
        if (e.find('=') != std::string::npos) l.textos.push_back(e);
    }
    size_t variables = l.textos.size();
    l.textos.insert(l.textos.end(), argv.begin(), argv.end());
    l.argv.clear();
    l.envp.clear();
    // Pointers are taken only once textos has its final size: growth moves the strings, and a
    // short one keeps its characters inside the object, so an earlier data() would dangle.
    for (size_t i = 0; i < l.textos.size(); i++) (i < variables ? l.envp : l.argv).push_back(l.textos[i].data());
    l.argv.push_back(nullptr);
    l.envp.push_back(nullptr);
}

namespace {
// One child being run: its pipes (-1 once closed) and where its output goes.
struct Hijo {
    pid_t pid = -1;
    int fd[2] = {-1, -1};
    // Points into the result vector of prueba_ejecutar_varios, which must not be resized while a
    // child runs.
    ResultadoProceso *r = nullptr;
};

// Starts one child with stdout and stderr on pipes and stdin on /dev/null.
Hijo lanzar(const LlamadaExec &l, const std::string &programa, ResultadoProceso *r) {
    Hijo h;
    h.r = r;
    int out[2], err[2];
    // Close-on-exec keeps children running side by side from inheriting each other's write ends,
    // which would hold a pipe open after its own child ended. The dup2 copies do not carry the
    // flag.
    if (pipe2(out, O_CLOEXEC)) return h;
    if (pipe2(err, O_CLOEXEC)) {
        close(out[0]);
        close(out[1]);
        return h;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        int nulo = open("/dev/null", O_RDONLY);
        if (nulo >= 0) dup2(nulo, 0);
        execve(programa.c_str(), l.argv.data(), l.envp.data());
        // _exit skips the atexit handlers and stdio flushing copied from the test process.
        _exit(127);
    }
    // While the parent held a write end, read would never report end of file.
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return h;
    }
    h.pid = pid;
    h.fd[0] = out[0];
    h.fd[1] = err[0];
    return h;
}
}  // namespace

std::vector<ResultadoProceso> prueba_ejecutar_varios(const std::vector<Ejecucion> &e, int a_la_vez) {
    // The -1 stands until a child is reaped, so a run that could not start looks like one killed
    // by a signal.
    std::vector<ResultadoProceso> r(e.size(), ResultadoProceso{-1, {}, {}});
    // Every argv and envp is built before the first fork.
    std::vector<LlamadaExec> l(e.size());
    for (size_t i = 0; i < e.size(); i++) {
        std::vector<std::string> argv{e[i].programa};
        argv.insert(argv.end(), e[i].args.begin(), e[i].args.end());
        prueba_preparar_exec(l[i], argv, e[i].entorno);
    }
    // A limit of 0 would start nothing and leave the outer loop spinning.
    if (a_la_vez < 1) a_la_vez = 1;
    std::vector<Hijo> vivos;
    size_t siguiente = 0;
    char buf[65536];
    while (siguiente < e.size() || !vivos.empty()) {
        while (siguiente < e.size() && (int)vivos.size() < a_la_vez) {
            Hijo h = lanzar(l[siguiente], e[siguiente].programa, &r[siguiente]);
            siguiente++;
            if (h.pid > 0) vivos.push_back(h);
        }
        // Reached only when no run is left to start, so the outer loop ends; poll with no
        // descriptors and no timeout would wait forever.
        if (vivos.empty()) continue;
        std::vector<pollfd> fds;
        for (const Hijo &h : vivos)
            for (int fd : h.fd) fds.push_back({fd, POLLIN, 0});  // a closed one (-1) is skipped by poll
        // Both pipes are watched together because a child blocked on a full stderr pipe would
        // never finish its stdout. An interrupted poll leaves revents at 0, so nothing is read and
        // the loop polls again.
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        for (size_t k = 0; k < fds.size(); k++) {
            // Each child has two entries in vivos order: k = 5 is the stderr of vivos[2]. Removing
            // children here would break that match, so it waits for the next pass.
            Hijo &h = vivos[k / 2];
            int i = (int)(k % 2);
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n <= 0) {
                close(h.fd[i]);
                h.fd[i] = -1;
            } else {
                (i == 0 ? h.r->salida : h.r->errores).append(buf, (size_t)n);
            }
        }
        // Going backwards, an erase shifts only entries already visited.
        for (size_t k = vivos.size(); k-- > 0;) {
            Hijo &h = vivos[k];
            if (h.fd[0] >= 0 || h.fd[1] >= 0) continue;
            int st = 0;
            waitpid(h.pid, &st, 0);
            h.r->estado = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            vivos.erase(vivos.begin() + (long)k);
        }
    }
    for (Hijo &h : vivos) {  // only after a failed poll
        // Closing before waiting releases a child stuck writing to a full pipe.
        for (int fd : h.fd)
            if (fd >= 0) close(fd);
        int st = 0;
        waitpid(h.pid, &st, 0);
        h.r->estado = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return r;
}

int prueba_procesos_a_la_vez() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 2 ? 2 : (int)n;
}

ResultadoProceso prueba_ejecutar_v(const std::string &programa, const std::vector<std::string> &args,
                                   const std::vector<std::string> &entorno) {
    return prueba_ejecutar_varios({Ejecucion{programa, args, entorno}}, 1)[0];
}

std::string prueba_salida(const ResultadoProceso &r) {
    size_t p = r.errores.find("  salida: ");
    if (p == std::string::npos) return "";
    size_t fin = r.errores.find('\n', p);
    // The label is 10 characters long. Without a final newline fin is npos, and substr stops at
    // the end of the text.
    return r.errores.substr(p + 10, fin - p - 10);
}

int prueba_programa_aqui(const std::string &programa, const std::vector<std::string> &opciones, std::string *errores) {
    return prueba_exe_aqui(prueba_build("pruebas/mips/" + programa + ".exe"), opciones, errores);
}

int prueba_exe_aqui(const std::string &exe, const std::vector<std::string> &opciones, std::string *errores) {
    std::vector<std::string> args = {"tessarn", "--exe", exe, "--rapido"};
    args.insert(args.end(), opciones.begin(), opciones.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    // gtest allows one stderr capture at a time, so this cannot run inside the f given to
    // prueba_registro.
    testing::internal::CaptureStderr();
    int r = motor_principal((int)argv.size(), argv.data());
    *errores = testing::internal::GetCapturedStderr();
    return r;
}

ResultadoProceso prueba_programa(const std::string &programa, const std::initializer_list<std::string> &opciones) {
    std::vector<std::string> args = {"--exe", prueba_build("pruebas/mips/" + programa + ".exe"), "--rapido"};
    args.insert(args.end(), opciones.begin(), opciones.end());
    return prueba_ejecutar_v(prueba_build("tessarn"), args, {});
}

std::vector<std::string> prueba_lineas_juego(const ResultadoProceso &r) {
    static const std::string PREFIJO = "[info] juego  ";
    std::vector<std::string> v;
    size_t i = 0;
    while (i < r.errores.size()) {
        size_t f = r.errores.find('\n', i);
        if (f == std::string::npos) f = r.errores.size();
        if (r.errores.compare(i, PREFIJO.size(), PREFIJO) == 0)
            v.push_back(r.errores.substr(i + PREFIJO.size(), f - i - PREFIJO.size()));
        // A last line without a newline puts i past the end, which ends the loop.
        i = f + 1;
    }
    return v;
}

std::string prueba_texto_juego(const ResultadoProceso &r) {
    std::string t;
    for (const std::string &l : prueba_lineas_juego(r)) t += l + "\n";
    return t;
}

std::string prueba_linea(const ResultadoProceso &r, const std::string &prefijo) {
    size_t i = 0;
    while (i < r.errores.size()) {
        size_t f = r.errores.find('\n', i);
        if (f == std::string::npos) f = r.errores.size();
        if (r.errores.compare(i, prefijo.size(), prefijo) == 0) return r.errores.substr(i, f - i);
        i = f + 1;
    }
    return "";
}

uint64_t prueba_instrucciones_interpretadas(const ResultadoProceso &r) {
    static const std::string PREFIJO = "  intérprete: ";
    std::string l = prueba_linea(r, PREFIJO);
    // All ones tells a missing line from a real count of 0.
    return l.empty() ? ~0ull : strtoull(l.c_str() + PREFIJO.size(), nullptr, 10);
}

std::string prueba_registro(const std::function<void()> &f) {
    int nivel = registro_nivel;
    registro_nivel = 2;
    testing::internal::CaptureStderr();
    f();
    std::string s = testing::internal::GetCapturedStderr();
    registro_nivel = nivel;
    return s;
}

bool prueba_tiene(const std::string &texto, const std::string &parte) { return texto.find(parte) != std::string::npos; }

void prueba_png(const std::string &ruta, const uint8_t *pixeles, int ancho, int alto, int canales) {
    std::string crudo = ruta + ".crudo";
    std::ofstream(crudo, std::ios::binary).write((const char *)pixeles, (std::streamsize)ancho * alto * canales);
    // Each row gets a leading 0, PNG's "no filter" byte: a 2x2 RGB picture turns from 12 bytes
    // into 14 before compression.
    const char *py = R"(import sys, zlib, struct
crudo, ruta, w, h, c = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
d = open(crudo, 'rb').read()
filas = b''.join(b'\0' + d[y * w * c:(y + 1) * w * c] for y in range(h))
def trozo(t, x): return struct.pack('>I', len(x)) + t + x + struct.pack('>I', zlib.crc32(t + x))
open(ruta, 'wb').write(b'\x89PNG\r\n\x1a\n' + trozo(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6 if c == 4 else 2, 0, 0, 0))
                       + trozo(b'IDAT', zlib.compress(filas)) + trozo(b'IEND', b''))
)";
    ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {"-c", py, crudo, ruta, std::to_string(ancho),
                                                              std::to_string(alto), std::to_string(canales)});
    // EXPECT does not return, so the raw file is removed after a failure too.
    EXPECT_EQ(r.estado, 0) << r.errores;
    std::filesystem::remove(crudo);
}

void prueba_cargar_mod(const std::string &cuerpo) {
    std::string ruta = prueba_carpeta() + "/mod-de-prueba.json";
    std::ofstream(ruta, std::ios::binary) << "{\"version\": 1" << (cuerpo.empty() ? "" : ", ") << cuerpo << "}";
    // ASSERT leaves only the lambda: the log level is still restored and the calling test goes on
    // with the failure recorded.
    prueba_registro([&] { ASSERT_EQ(modjson_cargar(ruta.c_str(), RECARGA_TODO), 0); });
}

void prueba_sin_mod() {
    modjson_liberar();
    mod_ajustes = ModAjustes{};
}
