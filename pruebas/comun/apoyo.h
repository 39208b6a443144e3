// Helpers shared by host tests.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

// This test process's own empty user folder (TESSARN_USER_DIR).
const std::string &prueba_carpeta();
// A path inside the source tree or the build tree.
std::string prueba_fuente(const std::string &relativa);
std::string prueba_build(const std::string &relativa);

struct ResultadoProceso {
    int estado;           // exit status, or -1 when it did not exit normally
    std::string salida;   // standard output
    std::string errores;  // standard error
};
// Runs a program with arguments (no shell) and collects its output.
ResultadoProceso prueba_ejecutar(const std::string &programa, const std::initializer_list<std::string> &args,
                                 const std::initializer_list<std::string> &entorno = {});
ResultadoProceso prueba_ejecutar_v(const std::string &programa, const std::vector<std::string> &args,
                                   const std::vector<std::string> &entorno);

// Several runs at once, a_la_vez at a time, each result at its run's index. Runs that
// wait on nothing but the processor still overlap their start-up and exit.
struct Ejecucion {
    std::string programa;
    std::vector<std::string> args, entorno;
};
std::vector<ResultadoProceso> prueba_ejecutar_varios(const std::vector<Ejecucion> &e, int a_la_vez);
// The processors online (at least 2): a sensible a_la_vez.
int prueba_procesos_a_la_vez();

// argv and envp of a child, built before fork: the child of a threaded test may only
// dup2 and exec, since an allocation there can wait forever on a lock another thread held.
// Entries "NAME=value" replace that name in this process's environment, a later one
// winning; a bare "NAME" removes it.
struct LlamadaExec {
    std::vector<std::string> textos;
    std::vector<char *> argv, envp;
};
void prueba_preparar_exec(LlamadaExec &l, const std::vector<std::string> &argv,
                          const std::vector<std::string> &entorno);

// The text of the exit report's "  salida: " line ("" when there is none).
std::string prueba_salida(const ResultadoProceso &r);
// Runs the engine in this process on a guest program of pruebas/mips with --rapido and
// extra options, so a test can set the devices' seams first; stderr goes to *errores.
int prueba_programa_aqui(const std::string &programa, const std::vector<std::string> &opciones, std::string *errores);
// The same for a program given by its path.
int prueba_exe_aqui(const std::string &exe, const std::vector<std::string> &opciones, std::string *errores);
// Runs tessarn on a guest program of pruebas/mips with --rapido and extra options.
ResultadoProceso prueba_programa(const std::string &programa, const std::initializer_list<std::string> &opciones = {});
// The guest's console lines ("[info] juego  <text>"), in order, without the prefix;
// and the same joined with line feeds.
std::vector<std::string> prueba_lineas_juego(const ResultadoProceso &r);
std::string prueba_texto_juego(const ResultadoProceso &r);
// The first line of standard error that starts with prefijo ("" when none).
std::string prueba_linea(const ResultadoProceso &r, const std::string &prefijo);
// The exit report's count of interpreted instructions (all ones when missing).
uint64_t prueba_instrucciones_interpretadas(const ResultadoProceso &r);

// ---- Log, pictures, the mod file ----
// Standard error of f, run with the log at level 2.
std::string prueba_registro(const std::function<void()> &f);
bool prueba_tiene(const std::string &texto, const std::string &parte);
// A PNG written by Python's zlib from packed rows of 3 (RGB) or 4 (RGBA) channels.
void prueba_png(const std::string &ruta, const uint8_t *pixeles, int ancho, int alto, int canales);
// The mod file {"version": 1, <cuerpo>} loaded as the run's; prueba_sin_mod drops it.
void prueba_cargar_mod(const std::string &cuerpo);
void prueba_sin_mod();
