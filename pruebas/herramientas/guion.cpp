// Scripts of --entrada in process: the parser, the frame accounting against an
// independent model, the safe-point slot, ENTRADA_GUION and injected presses, and a
// seeded fuzz slice over both grammars.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dispositivos/sio.h"
#include "herramientas/guion.h"
#include "herramientas/mods_herramientas.h"
#include "mods/mods.h"
#include "nucleo/estado.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"

namespace {

// The override word after each frame; -1 before the first pad update.
int32_t mando_actual = -1;
int llamadas_mando = 0;
// Takes the place of sio_entrada_guion while an Entorno lives. It keeps the last word received, so
// a frame in which the script sends no update leaves the earlier word in mando_actual, and the
// tests rely on that.
void grabar_mando(int32_t puerto, uint32_t activo, uint16_t botones) {
    EXPECT_EQ(puerto, 0);
    EXPECT_EQ(activo, 1u);
    mando_actual = botones;
    llamadas_mando++;
}

// Scope guard for the engine's globals: the destructor also runs when a failed ASSERT returns
// early from the test, so the next test does not inherit the recorder or the log level.
struct Entorno {
    // Member initializers run before the constructor body, so this holds the level found on entry
    // and not the one set below.
    int nivel = registro_nivel;
    Entorno(int n = 3) {
        registro_nivel = n;
        guion_salida_mando = grabar_mando;
        // A 16-bit button word cannot be negative, so -1 stays distinct from 0, which is a real
        // update with nothing pressed.
        mando_actual = -1;
        llamadas_mando = 0;
    }
    ~Entorno() {
        registro_nivel = nivel;
        guion_salida_mando = sio_entrada_guion;
    }
};

// The temporary stream is closed at the end of its statement, so the text is on disk before the
// caller loads the path. Reusing a name overwrites the earlier script.
std::string escribir_guion(const std::string &nombre, const std::string &texto) {
    std::string ruta = prueba_carpeta() + "/" + nombre;
    std::ofstream(ruta, std::ios::binary) << texto;
    return ruta;
}

// The result is that of loading alone; the log covers both the load and the frames run after it.
struct Corrida {
    int resultado;
    std::string registro;
};
// Loads the script and runs it for up to `cuadros` frames, the log captured.
Corrida correr(MaquinaPrueba &m, const std::string &texto, int cuadros = 4) {
    std::string ruta = escribir_guion("g.txt", texto);
    // Capture starts before the load because parse errors are reported there, before any frame
    // runs.
    testing::internal::CaptureStderr();
    int r = guion_cargar(ruta.c_str());
    // Frames count from 1, which is what the expected "[cuadro 1]" texts depend on. A script that
    // fails to load runs no frame.
    for (int f = 1; r == 0 && f <= cuadros; f++) guion_cuadro(&m.ctx, (uint64_t)f);
    return {r, testing::internal::GetCapturedStderr()};
}

// Each row checks the load result and a fragment of the log. The machine is shared by all rows, so
// memory written by one is seen by the next: the poner rows write at 0x80100000 and the ver rows
// read 0x80100010, which has to stay zero.
TEST(GuionAnalisis, TablaDeLineas) {
    Entorno e;
    MaquinaPrueba m;
    struct Caso {
        std::string guion;
        int resultado;
        std::string linea;  // expected in the log
    };
    // With "log " in front this makes a line of 1204 characters, which is rejected, while the last
    // row's line of 1041 characters is accepted.
    std::string largo(1200, 'a');
    // One character more than an argument may have: 512 are rejected and the 511 of substr(1) are
    // accepted. In the last row the 512 characters after # are a comment and do not count towards
    // the argument.
    std::string arg512(512, 'p');
    const std::vector<Caso> casos = {
        {"", 0, "terminado en el cuadro 1"},
        {"# solo\n   # comentarios\n\n", 0, "g.txt: 0 órdenes"},
        {"x3 pulsar CRUZ\n", 0, "g.txt: 3 órdenes"},
        {"x0 fin\n", 0, "g.txt: 0 órdenes"},
        {"x2abc log hola\n", 0, "g.txt: 2 órdenes"},
        {"x4000000000 esperar 1\n", 0, "g.txt: 4000000000 órdenes"},
        {"x4294967296 log a\n", -1, "g.txt:1: no entiendo «log a»"},
        {"poner b 0x80100000 010\n", 0, "poner 80100000 = 8"},
        {"poner B 0x80100000 0x10\n", 0, "poner 80100000 = 10"},
        {"poner h 0x80100000 -1\n", 0, "poner 80100000 = FFFFFFFF"},
        {"poner 4 0x80100000 60x\n", -1, "g.txt:1: no entiendo «poner 4 0x80100000 60x»"},
        {"poner 4 0x80100000 0x100000000\n", -1, "no entiendo"},
        {"ver 4 0x80100010\n", 0, "[cuadro 1] 0x80100010 = 0"},
        {"ver h 0x80100010 etiqueta\n", 0, "[cuadro 1] etiqueta = 0"},
        {"log   dos  palabras \t\n", 0, "[cuadro 1] dos  palabras"},
        {"log\n", 0, "[cuadro 1] \n"},
        {"esperar 2\nlog tras#comentario\n", 0, "[cuadro 3] tras\n"},
        {"pulsar CRUZ+ARR,IZQ\n", 0, "1 órdenes"},
        {"pulsar CRUZ+cruz\n", -1, "g.txt:1: no entiendo «pulsar CRUZ+cruz»"},
        {"pulsar O\n", -1, "no entiendo"},  // O is a name of ENTRADA_GUION only
        {"pulsar CRUZ+\n", -1, "no entiendo"},
        {"mantener CRUZ\n", -1, "no entiendo «mantener CRUZ»"},
        {"Esperar 1\n", -1, "no entiendo «Esperar 1»"},
        {"log a\nesperar\n", -1, "g.txt:2: no entiendo «esperar»"},
        {"tarjeta 3 " + prueba_carpeta() + "/t.mcd\n", 0, "tarjeta 3: "},
        {"traza 80010000 8001ZZ 1\n", -1, "no entiendo"},
        {"esperar 1 2 3 4 5 6\n", 0, "1 órdenes"},
        {"log " + largo + "\nfin\n", -1, "g.txt:1: línea demasiado larga"},
        {"ver 4 0x80100010 " + arg512 + "\n", -1, "no entiendo"},
        {"ver 4 0x80100010 " + arg512.substr(1) + "#" + arg512 + "\n", 0, arg512.substr(1) + " = 0"},
    };
    for (const Caso &c : casos) {
        // Three frames are enough for the slowest expected text, the log that follows "esperar 2"
        // and comes out in frame 3.
        Corrida r = correr(m, c.guion, 3);
        EXPECT_EQ(r.resultado, c.resultado) << c.guion.substr(0, 80);
        EXPECT_NE(r.registro.find(c.linea), std::string::npos) << c.guion.substr(0, 80) << "\n" << r.registro;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(guion_cargar((prueba_carpeta() + "/no-existe.txt").c_str()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no se pudo abrir"), std::string::npos);
}

// The writes overlap to show each width: 0xAABBCCDD, then h replaces the low half (0xAABB1122),
// then b the low byte (0xAABB1133). Capital B writes a whole word, unlike lower-case b.
TEST(GuionAnalisis, AnchosYEscrituras) {
    Entorno e(0);
    MaquinaPrueba m;
    m.w32(0x80100000, 0);
    ASSERT_EQ(correr(m, "poner 4 0x80100000 0xAABBCCDD\nponer h 0x80100000 0x1122\nponer b 0x80100000 0x33\n"
                        "poner B 0x80100004 0x01020304\n")
                  .resultado,
              0);
    EXPECT_EQ(m.r32(0x80100000), 0xAABB1133u);
    EXPECT_EQ(m.r32(0x80100004), 0x01020304u);
}

// The engine's override word frame by frame against the Python model of the rules.
TEST(GuionCuadros, ModeloIndependiente) {
    Entorno e(0);
    MaquinaPrueba m;
    m.w32(0x80100000, 0);
    std::string modelo = prueba_fuente("pruebas/herramientas/modelo_guion.py");
    for (int semilla = 1; semilla <= 60; semilla++) {
        std::string guion = prueba_carpeta() + "/aleatorio.txt", esperado = prueba_carpeta() + "/esperado.txt";
        // The model writes both files from the seed: the script to load and the word expected in
        // each frame. A failing seed can therefore be reproduced by its number alone.
        ResultadoProceso p = prueba_ejecutar("/usr/bin/python3", {modelo, std::to_string(semilla), guion, esperado});
        ASSERT_EQ(p.estado, 0) << p.errores;
        std::ifstream f(esperado);
        std::vector<std::string> lineas;
        for (std::string l; std::getline(f, l);) lineas.push_back(l);
        ASSERT_FALSE(lineas.empty());
        ASSERT_EQ(guion_cargar(guion.c_str()), 0);
        // Without this reset, the last word of the previous seed would show in the frames before
        // this script's first update, where the model expects "-".
        mando_actual = -1;
        for (size_t c = 1; c < lineas.size(); c++) {
            guion_cuadro(&m.ctx, c);
            char texto[8];
            // Four upper-case digits, the model's format: START alone gives "0008". For -1 the
            // text is cut to fit the buffer and then discarded by the next line.
            snprintf(texto, sizeof texto, "%04X", (unsigned)mando_actual);
            std::string visto = mando_actual < 0 ? "-" : texto;
            ASSERT_EQ(visto, lineas[c - 1]) << "semilla " << semilla << ", cuadro " << c;
        }
    }
}

TEST(GuionCuadros, CasosDelBorde) {
    Entorno e(2);
    MaquinaPrueba m;
    // Zero-frame commands consume no frame.
    Corrida r = correr(m, "esperar 0\nmantener CRUZ 0\npulsar CRUZ 0 0\nhasta_no 4 0x80100000 0 0\n", 2);
    // All four commands are passed in frame 1, so the end of the script is reached in that same
    // frame.
    EXPECT_NE(r.registro.find("terminado en el cuadro 1"), std::string::npos);
    // With a limit of 0 the condition is still tested once: the word is 0, hasta_no wants it
    // different from 0, and the wait gives up without using a frame.
    EXPECT_NE(r.registro.find("línea 4: 80100000 = 0 tras 0 cuadros (no se cumplió); sigo"), std::string::npos);
    // START stays in the override after its last press until the next pad update.
    mando_actual = -1;
    ASSERT_EQ(correr(m, "pulsar START 2 0\nlog uno\n", 2).resultado, 0);
    EXPECT_EQ(mando_actual, 0x0008);
    guion_cuadro(&m.ctx, 3);
    EXPECT_EQ(mando_actual, 0);  // the end of the script updated it in frame 3
    // Same start as before, but now the script goes on after the log, so the release in frame 3
    // has to come from esperar and not from the end of the script.
    ASSERT_EQ(guion_cargar(escribir_guion("g.txt", "pulsar START 2 0\nlog uno\nesperar 100\n").c_str()), 0);
    for (uint64_t f = 1; f <= 3; f++) guion_cuadro(&m.ctx, f);
    EXPECT_EQ(mando_actual, 0);  // the next waiting command updated it in the same frame
    // 250000 instant commands spread over three frames; a hold outlives the script.
    registro_nivel = 2;
    // An end in frame 3 shows that one call stops after a share of the commands instead of looping
    // until the script is done.
    r = correr(m, "x250000 log a\n", 4);
    EXPECT_NE(r.registro.find("terminado en el cuadro 3"), std::string::npos);
    // sostener does not block: esperar uses frame 1, the script ends, and L1 is still down in
    // frame 3 because its five frames have not run out.
    ASSERT_EQ(correr(m, "sostener L1 5\nesperar 1\n", 3).resultado, 0);
    EXPECT_EQ(mando_actual, 0x0400);
    // A condition tested in LIMIT + 1 frames.
    r = correr(m, "hasta b 0x80100000 7 3\nlog sigue\n", 6);
    EXPECT_NE(r.registro.find("80100000 = 0 tras 3 cuadros (no se cumplió); sigo"), std::string::npos);
    registro_nivel = 3;
    // The limit of 3 means tests in frames 1, 2, 3 and 4. The command after the wait runs in the
    // frame of the last test, hence frame 4 and not 5.
    r = correr(m, "hasta b 0x80100000 7 3\nlog sigue\n", 6);
    EXPECT_NE(r.registro.find("[cuadro 4] sigue"), std::string::npos) << r.registro;
}

// Does nothing, since the test just compares its address with the one in the slot.
void gancho_ajeno(CpuContexto *, uint32_t) {}

// The slot holds a single function pointer and nullptr means free. No safe point is reached here,
// so the test empties the slot by hand, and no state file is written.
TEST(GuionGuardar, EsperaAQueElHuecoQuedeLibre) {
    Entorno e(0);
    MaquinaPrueba m;
    rt_gancho_punto_seguro = gancho_ajeno;
    ASSERT_EQ(correr(m, "guardar " + prueba_carpeta() + "/e.state\nlog sigue\n", 3).resultado, 0);
    EXPECT_EQ(rt_gancho_punto_seguro, &gancho_ajeno);  // the other feature's request stands
    rt_gancho_punto_seguro = nullptr;
    // Goes on with the script loaded above, whose guardar has been waiting since frame 1, so the
    // frame numbers continue from 3.
    guion_cuadro(&m.ctx, 4);
    EXPECT_EQ(rt_gancho_punto_seguro, &motor_guardar_estado_archivo);
    rt_gancho_punto_seguro = nullptr;
    guion_cuadro(&m.ctx, 5);
    EXPECT_EQ(rt_gancho_punto_seguro, nullptr);  // armed once
    EXPECT_EQ(motor_pedir_guardado_libre("x"), 0);
    // The first request took the free slot; a second one is refused rather than replacing it.
    EXPECT_EQ(motor_pedir_guardado_libre("y"), -1);
    // The slot is global: a request left here would still be pending for the tests that follow.
    rt_gancho_punto_seguro = nullptr;
}

// ---- ENTRADA_GUION and injected presses ----

// The mod-layer frames (0..n) that see bit b on port 0.
std::vector<uint64_t> cuadros_con(uint16_t b, uint64_t hasta, uint64_t desde = 0) {
    std::vector<uint64_t> v;
    for (uint64_t k = desde; k <= hasta; k++) {
        // The filter takes the current frame from this global, so the loop moves it by hand. It is
        // left at the last frame, and callers set it again before injecting a press.
        mods_cuadro_contador = k;
        // Any bit in common counts, so a mask of 0xFFFF with an empty list proves that no button
        // at all was seen.
        if (entrada_filtro_mando(0) & b) v.push_back(k);
        EXPECT_EQ(entrada_filtro_mando(1), 0);
    }
    return v;
}

TEST(EntradaGuion, Valores) {
    int nivel = registro_nivel;
    registro_nivel = 2;
    struct Caso {
        const char *valor;
        uint16_t bit;
        std::vector<uint64_t> cuadros;
        const char *linea;
    };
    // Builds "0:CRUZ:1,1:CRUZ:1,...", one step per frame, so the number of frames with CROSS
    // equals the number of steps kept. The table stores a pointer into this string, which must not
    // change afterwards.
    std::string trescientos;
    for (int i = 0; i < 300; i++) trescientos += (i ? "," : "") + std::to_string(i) + ":CRUZ:1";
    const std::vector<Caso> casos = {
        {nullptr, 0xFFFF, {}, ""},
        {"60:START", 0x0008, {60, 61, 62, 63}, "guion de mando: 1 pasos"},
        {"60:start:0", 0x0008, {60}, "1 pasos"},
        {"60:0x4000+O", 0x6000, {60, 61, 62, 63}, "1 pasos"},
        {"60 START", 0xFFFF, {}, "no entiendo desde el carácter 1"},
        {"5:R2:2,bad", 0x0200, {5, 6}, "no entiendo desde el carácter 8"},
        {"10:L1:2,12:L1:1", 0x0400, {10, 11, 12}, "2 pasos"},
        {"18446744073709551614:CUADRADO:9", 0x8000, {}, "1 pasos"},
        {trescientos.c_str(), 0x4000, {}, "44 pasos más allá de 256 ignorados"},
    };
    for (const Caso &c : casos) {
        testing::internal::CaptureStderr();
        entrada_cargar(c.valor);
        std::string registro = testing::internal::GetCapturedStderr();
        // Removes any injected press, so that what the filter returns comes from the loaded value
        // alone.
        entrada_inyectar(0, 0);
        // Compares pointers to recognise this row. Of its 300 steps 256 are kept and 44 are
        // reported as ignored.
        if (c.valor == trescientos.c_str()) {
            EXPECT_EQ(cuadros_con(0x4000, 400).size(), 256u);
        } else {
            EXPECT_EQ(cuadros_con(c.bit, 100), c.cuadros) << (c.valor ? c.valor : "(nulo)");
        }
        EXPECT_NE(registro.find(c.linea), std::string::npos) << registro;
        // Searching for an empty text succeeds in any log, so the silent case needs its own check.
        if (!c.valor) {
            EXPECT_EQ(registro, "");
        }
    }
    // Saturated end: a step at the top of the counter stays in the future, not the past.
    mods_cuadro_contador = ~0ull - 1;
    // The start is 2^64 - 2, and adding 9 in 64 bits would wrap round to 7, an end before the
    // start.
    entrada_cargar("18446744073709551614:CUADRADO:9");
    EXPECT_EQ(entrada_filtro_mando(0), 0x8000);
    entrada_cargar(nullptr);
    mods_cuadro_contador = 0;
    registro_nivel = nivel;
}

TEST(EntradaGuion, Inyecciones) {
    entrada_cargar(nullptr);
    mods_cuadro_contador = 10;
    entrada_inyectar(0x2000, 4);
    EXPECT_EQ(cuadros_con(0x2000, 30, 10), (std::vector<uint64_t>{10, 11, 12, 13, 14}));
    // The previous check left the counter at 30, and an injected press starts at the current
    // frame.
    mods_cuadro_contador = 20;
    entrada_inyectar(0x0008, 0);  // one frame: seen at K and K + 1
    EXPECT_EQ(cuadros_con(0x0008, 30, 20), (std::vector<uint64_t>{20, 21}));
    EXPECT_TRUE(cuadros_con(0x2000, 30, 10).empty());  // the new one replaced the old
    mods_cuadro_contador = 20;
    entrada_inyectar(0, 0);  // what a state load does
    EXPECT_EQ(entrada_filtro_mando(0), 0);
    mods_cuadro_contador = 0;
}

TEST(EntradaGuion, BotonesDelEditor) {
    struct Caso {
        const char *texto;
        uint32_t bits;
    };
    // The expected words show the rules: names in either case join with +, numbers may be
    // hexadecimal or octal (010 is 8, plus SELECT gives 0x9), an unknown name adds nothing, and
    // 0x12345 keeps its low 16 bits. A colon or comma is no separator here, so such texts give 0.
    const Caso casos[] = {
        {nullptr, 0},         {"", 0},           {"CRUZ+arriba", 0x4010}, {"0x8000+o", 0xA000},
        {"START:1", 0},       {"L1,R1", 0},      {"NADA+L2", 0x0100},     {"0x12345", 0x2345},
        {"010+SELECT", 0x9},  {"ARR+R3", 0},
    };
    for (const Caso &c : casos) EXPECT_EQ(entrada_botones(c.texto), c.bits) << (c.texto ? c.texto : "(nulo)");
}

// ---- Fuzz: mutated scripts and ENTRADA_GUION values never crash either parser ----

TEST(GuionFuzz, Mutaciones) {
    Entorno e(-1);
    MaquinaPrueba m;
    const char *semilla =
        "x3 pulsar CRUZ+ARR 2 1 # c\nmantener START 2\nsostener L1,R1 3\nhasta b 0x80100000 0 2\n"
        "hasta_no 4 0x80100000 1 1\nponer h 0x80100000 0x10\nver 4 0x80100000 e\nlog texto\nesperar 010\n"
        "traza 80010000 80010010 0\nperfil 3\ntarjeta 7 /nada\nprims\n";
    // Mostly characters with a meaning in the grammar, so many insertions land close to valid text
    // and get further into the parser than random bytes would.
    const char *alfabeto = " \t\n#x0123456789abfhBX+,-:CRUZSTARLlogpuesaxm";
    const char *n = getenv("TESSARN_FUZZ_VUELTAS");
    int vueltas = n ? atoi(n) : 300;
    // The fixed seed makes every run repeat the same sequence, so a failing round can be reached
    // again.
    std::mt19937 r(12345);
    for (int v = 0; v < vueltas; v++) {
        // Each round starts from the intact script, so changes do not pile up beyond the eight of
        // one round.
        std::string t = semilla;
        int cambios = 1 + (int)(r() % 8);
        for (int c = 0; c < cambios; c++) {
            // The position may be the end of the text, which is valid for inserting; erasing and
            // replacing test for it first.
            size_t i = r() % (t.size() + 1);
            switch (r() % 4) {
            case 0: t.insert(i, 1, alfabeto[r() % strlen(alfabeto)]); break;
            case 1: if (i < t.size()) t.erase(i, 1); break;
            case 2: if (i < t.size()) t[i] = (char)(r() % 256); break;
            // Up to 1399 characters, enough to pass both the argument limit and the line limit.
            default: t.insert(i, std::string(r() % 1400, 'z')); break;
            }
        }
        std::string ruta = escribir_guion("fuzz.txt", t);
        // Commands that write files or end the process only parse here.
        bool ejecutable = true;
        for (const char *w : {"fin", "captura", "volcar", "vram", "wav", "guardar", "tarjeta", "presentada"})
            ejecutable = ejecutable && t.find(w) == std::string::npos;
        if (guion_cargar(ruta.c_str()) == 0 && ejecutable)
            for (uint64_t f = 1; f <= 8; f++) guion_cuadro(&m.ctx, f);
        std::string valor;
        size_t largo = r() % 64;
        // Pieces of the grammar in random order. The last is 2^64 - 1, the highest frame number,
        // which exercises overflow in starts and durations.
        const char *piezas[] = {"1", "99", ":", ",", "+", "START", "o", "0x", "-", " ", "18446744073709551615"};
        while (valor.size() < largo) valor += piezas[r() % 11];
        entrada_cargar(valor.c_str());
        entrada_botones(valor.c_str());
        // Puts the current frame anywhere in the 32-bit range, so the filter is tried before,
        // inside and after the loaded steps.
        mods_cuadro_contador = r();
        entrada_filtro_mando(0);
    }
    entrada_cargar(nullptr);
    mods_cuadro_contador = 0;
    rt_gancho_punto_seguro = nullptr;
}

}  // namespace
