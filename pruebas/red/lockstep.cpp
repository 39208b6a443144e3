// The players' lockstep on synthetic guest-RAM states: the barrier, the rings, the
// menu walk, the turn clock, the summary and machine hashes against Python, the
// desync slots and diagnostic file, the end paths, and the coin toss.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "nucleo/memx.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/red/sala_falsa.h"
#include "red/interno.h"
#include "red/mods_red.h"
#include "red/red.h"

namespace {

// Time in microseconds as the network code sees it. It moves only when a test or
// presentar_avanzando changes it, so long waits take no real time.
uint64_t reloj_us;
uint64_t reloj_falso(void) { return reloj_us; }
// Returning 1 means the window is still open. This version leaves the clock still, so a test using
// it must not enter a wait that only a time limit can end.
int presentar_nada(void) { return 1; }
void dormir_nada(ClienteWs *, uint64_t) {}
// Time added per presented frame. At 200 ms, a wait of 60 s ends after about 300 frames, and a
// limit can be overshot by no more than one step.
uint64_t paso_us = 200000;
int presentar_avanzando(void) {
    reloj_us += paso_us;
    return 1;
}

// Binary mode keeps line endings as they are. A file that does not exist gives an empty string, so
// the check on its content fails instead of the read.
std::string leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Little-endian, as the room messages carry their numbers: 1234 is 0x04D2 and becomes D2 04 00 00.
std::string u32(uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; }

constexpr uint32_t MODO = 0x9B26C, TURNO = 0x9B1D5, FASE = 0x9B23A, LP1 = 0xEA004, LP2 = 0xEA024, CAMARA = 0xF284A;

// All the lockstep state sits in the global red, and the clock, the presenter and the sleep are
// replaceable function pointers. SetUp starts each test as player 1 with fakes for the three; a
// test that has to wait then swaps in a presenter that moves time.
class Lockstep : public ::testing::Test {
protected:
    MaquinaPrueba m{false};
    void SetUp() override {
        memset(&red, 0, sizeof red);
        red.rol = 1;
        red.rtt_sala = red.rtt_sala_rival = -1;
        red.espera_s = 600;
        strcpy(red.sala, "PRUEBA");
        // Starts at 1000 s instead of 0 so that tests can place events in the past, such as an
        // answer 6 s ago, without the unsigned value wrapping.
        reloj_us = 1000000000;
        red_reloj = reloj_falso;
        red_presentar = presentar_nada;
        red_dormir = dormir_nada;
    }
    void TearDown() override { memset(&red, 0, sizeof red); }
    void b8(uint32_t d, uint8_t v) { m.ctx.ram[d] = v; }
    // Low byte first, as the guest stores it: 8000 is 0x1F40 and is written as 40 1F.
    void b16(uint32_t d, uint16_t v) { m.ctx.ram[d] = (uint8_t)v, m.ctx.ram[d + 1] = (uint8_t)(v >> 8); }
    // A duel in progress: duel mode, both LP up, the given turn and phase.
    void duelo(uint8_t turno, uint16_t fase) {
        // Both LP must be above 0 for the turn clock to run and for a hash mismatch to count as a
        // desync. Tests of the opposite case set one LP to 0 afterwards.
        b8(MODO, 3);
        b16(LP1, 8000);
        b16(LP2, 8000);
        b8(TURNO, turno);
        b16(FASE, fase);
    }
    // The first byte of a message is its type. The order of arrival is kept, so indexes in the
    // result follow the sending order.
    static std::vector<std::string> de_tipo(const std::vector<std::string> &v, char k) {
        std::vector<std::string> r;
        for (const auto &x : v)
            if (!x.empty() && x[0] == k) r.push_back(x);
        return r;
    }
};

// The delay grows with the round trip but stays between 3 and 8 frames: 0 ms still gives 3, and
// 5000 ms gives no more than 400 ms does.
TEST_F(Lockstep, RetrasoPorIdaYVuelta) {
    struct {
        int32_t rtt;
        uint32_t retraso;
    } casos[] = {{100, 6}, {10, 3}, {400, 8}, {0, 3}, {5000, 8}};
    for (const auto &k : casos) EXPECT_EQ(red_retraso_por_rtt(k.rtt), k.retraso) << k.rtt;
}

// The host picks the delay from the minimum round trip, sends 'B', takes the guest's
// and starts the duel with frames 0..delay-1 at input 0.
TEST_F(Lockstep, BarreraDelAnfitrion) {
    SalaFalsa sala;
    red.estado = RED_MENUS;
    red.pasos = 1234;
    // The two figures differ so that the result tells which one is used: 6 is the table's delay
    // for a round trip of 100.
    red.rtt_rival_min = 100;
    red.rtt_rival = 300;
    // The rival's half of the barrier is filled in beforehand, so red_barrera has nothing to wait
    // for; with this presenter the clock would not advance.
    red.barrera_recibida = 1;
    red.barrera_cuadro_rival = 1234;
    // Taken from the current machine state, so guest memory must not change between here and
    // red_barrera or the barrier would report a mismatch.
    red.barrera_hash_rival = red_hash_estado();
    testing::internal::CaptureStderr();
    red_barrera();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(red.estado, (uint32_t)RED_DUELO);
    EXPECT_EQ(red.retraso, 6u);
    EXPECT_NE(log.find("barrera igual en las dos máquinas: empieza el duelo (retraso 6 cuadros"), std::string::npos)
        << log;
    auto b = de_tipo(sala.leer(), 'B');
    ASSERT_EQ(b.size(), 1u);
    // In a 'B' message the step count follows the type byte and the delay is at byte 13. The eight
    // bytes between them are not checked here.
    EXPECT_EQ(b[0].substr(1, 4), u32(1234));
    EXPECT_EQ((uint8_t)b[0][13], 6);
    // A pad read on frame 0 is used on frame 6, so nobody can supply input for frames 0 to 5. Both
    // sides fill them with no buttons, without which the first frames would wait for input that is
    // never sent.
    for (uint32_t f = 0; f < 6; f++) {
        EXPECT_TRUE(red_anillo_tiene(&red.local, f));
        EXPECT_TRUE(red_anillo_tiene(&red.remoto, f));
        EXPECT_EQ(red.local.boton[f] | red.remoto.boton[f], 0);
    }
    EXPECT_FALSE(red_anillo_tiene(&red.local, 6));
    EXPECT_NE(leer(prueba_carpeta() + "/en-linea-duelo.txt").find("sala=PRUEBA\n"), std::string::npos);

    // A guest with another machine state logs the mismatch and takes the host's delay.
    memset(&red.local, 0, sizeof red.local);
    red.estado = RED_MENUS;
    red.rol = 2;
    red.retraso_rival = 11;  // clamped
    // One flipped bit is enough for a mismatch. It is reported, but the guest still settles the
    // delay: the 11 it was given is limited to 8.
    red.barrera_hash_rival ^= 1;
    testing::internal::CaptureStderr();
    red_barrera();
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(red.retraso, 8u);
    EXPECT_NE(log.find("la barrera NO coincide"), std::string::npos) << log;
    EXPECT_NE(log.find("(espero al anfitrión)"), std::string::npos) << log;
}

// The ring has 8192 slots, and a slot belongs to the frame whose number plus one is in its mark.
// Frames 8192 apart share a slot, so the window ahead of the current frame and the check on the
// mark keep one from being taken for the other.
TEST_F(Lockstep, AnilloDelRival) {
    red.cuadro = 100;
    red_guardar_entrada_rival(120, 0x10);
    red_guardar_entrada_rival(120, 0x20);  // a held frame keeps its first pad
    EXPECT_EQ(red.remoto.boton[120], 0x10);
    red_guardar_entrada_rival(120 + 8192, 0x40);  // far ahead: would land on 120
    EXPECT_EQ(red.remoto.boton[120], 0x10);
    EXPECT_TRUE(red_anillo_tiene(&red.remoto, 120));
    // visto_rival is the highest frame received plus one, which leaves 0 to mean that nothing has
    // arrived.
    EXPECT_EQ(red.visto_rival, 121u);
    red.cuadro = 4000;
    red.cuadro = 10000;
    // The window reaches 4095 frames past the current one: from 10000, frame 14095 is kept and
    // 14096 is dropped.
    red_guardar_entrada_rival(10000 + 4096, 1);  // one past the window ahead
    EXPECT_FALSE(red_anillo_tiene(&red.remoto, 10000 + 4096));
    red_guardar_entrada_rival(10000 + 4095, 1);  // the last frame ahead that is kept
    EXPECT_TRUE(red_anillo_tiene(&red.remoto, 10000 + 4095));
    red.cuadro = 9000;
    // This is frame 5903, which shares its slot with 14095. Storing it would destroy an input that
    // is still to be played.
    red_guardar_entrada_rival(10000 + 4095 - 8192, 3);  // an older frame never replaces a later one
    EXPECT_EQ(red.remoto.boton[(10000 + 4095) & 0x1FFF], 1);
    // The top of the frame counter neither wraps highest-seen nor marks a slot.
    red.cuadro = 0xFFFFFFF0u;
    // The mark for this frame would be its number plus one, which wraps to 0, the value of an
    // empty slot. The highest-seen counter would fall back to 0 in the same way.
    red_guardar_entrada_rival(0xFFFFFFFFu, 5);
    EXPECT_FALSE(red_anillo_tiene(&red.remoto, 0xFFFFFFFFu));
    EXPECT_NE(red.visto_rival, 0u);
    // 'J' batches from the room store each entry.
    memset(&red.remoto, 0, sizeof red.remoto);
    red.cuadro = 0;
    // A batch is 'J', a count, and then six bytes per entry: four for the frame and two for the
    // pad, both little-endian.
    std::string j = std::string("J\x02", 2) + u32(7) + std::string{1, 0} + u32(8) + std::string{2, 0};
    red_despachar((const uint8_t *)j.data(), j.size(), 1);
    EXPECT_EQ(red.remoto.boton[7], 1);
    EXPECT_EQ(red.remoto.boton[8], 2);
    // The count promises two entries, but the data ends after the second frame number. The
    // complete entry is still stored and the cut one is left out, without reading past the end.
    std::string corto = std::string("J\x02", 2) + u32(9) + std::string{1, 0} + u32(10);  // second entry cut
    red_despachar((const uint8_t *)corto.data(), corto.size(), 1);
    EXPECT_TRUE(red_anillo_tiene(&red.remoto, 9));
    EXPECT_FALSE(red_anillo_tiene(&red.remoto, 10));
}

// Each frame the local pad becomes the input of F + delay; standby zeroes it only
// when RED_STANDBY is on.
TEST_F(Lockstep, EntradaLocalYStandby) {
    SalaFalsa sala;
    for (int invertido = 0; invertido < 2; invertido++) {
        memset(&red.local, 0, sizeof red.local);
        memset(&red.remoto, 0, sizeof red.remoto);
        red.estado = RED_DUELO;
        // It is the rival's turn, so this flag decides what happens to the local pad: with 0 it is
        // replaced by no buttons, with 1 it goes through.
        red.standby_invertido = (uint32_t)invertido;
        red.retraso = 3;
        red.cuadro = 0;
        red.fin_pantalla = 1;
        duelo(1, 4);  // the rival's turn
        // The rival's input for frame 0 has to be there already, or red_cuadro would wait for it
        // on a clock that does not move.
        for (uint32_t f = 0; f < 8; f++) red_guardar_entrada_rival(f, (uint16_t)(0x100 + f));
        // Marks frames 0 to 2 as present with no buttons, as the barrier does for a delay of 3.
        for (uint32_t f = 0; f < 3; f++) red.local.marca[f] = f + 1;
        uint16_t salida[2];
        // One call does two things: it hands out the stored inputs of frame 0 and files the pad
        // just read, 0x4000, under frame 0 + 3.
        red_cuadro(0x4000, salida);
        EXPECT_EQ(salida[1], 0x100);  // the guest's port gets the rival's pad of frame 0
        EXPECT_EQ(red.local.boton[3], invertido ? 0x4000 : 0) << invertido;
        EXPECT_EQ(red.cuadro, 1u);
    }
    // Each pass sends one input message, so the list holds two. The second comes from the pass
    // where the pad goes through and carries frame 3 and 0x4000 as 00 40.
    auto e = de_tipo(sala.leer(), 'E');
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1], "E" + u32(3) + std::string({0, 0x40}));
}

// Once the time is up, presses are chosen by the phase and by the frames spent in it. In phase 5 a
// press lasts four frames: Circle at 0 to 3, nothing at 4, Start at 20 to 23, nothing at 24, and
// Circle again at 40.
TEST_F(Lockstep, FinDeTurnoForzado) {
    red.cuadro = 1000;
    struct {
        uint16_t fase;
        uint32_t t;
        uint16_t boton;
    } casos[] = {
        {5, 0, BOTON_CIRCULO},  {5, 3, BOTON_CIRCULO}, {5, 4, 0},          {5, 20, BOTON_START}, {5, 23, BOTON_START},
        {5, 24, 0},             {5, 40, BOTON_CIRCULO}, {4, 0, BOTON_START}, {4, 90, BOTON_CIRCULO}, {4, 150, BOTON_CRUZ},
        {4, 270, BOTON_CIRCULO}, {4, 5, 0},            {7, 30, BOTON_CRUZ},  {0x0108, 1, BOTON_CRUZ}, {8, 10, 0},
        {9, 0, 0},
    };
    for (const auto &k : casos) {
        b16(FASE, k.fase);
        red.fase_vista = k.fase;
        // Time t counts from the end of a 12-frame settling period. For t = 20 the phase must have
        // begun at 1000 - 12 - 20 = 968.
        red.fase_desde = red.cuadro - 12 - k.t;
        EXPECT_EQ(red_forzar_fin_turno(), k.boton) << k.fase << " t=" << k.t;
    }
    b16(FASE, 5);
    // The stored phase differs from the one in RAM, so the first call only notes the change at
    // frame 1000. Frame 1011 is still inside the settling period, and 1012 gives the first press.
    red.fase_vista = 4;  // a new phase: nothing for its first 12 frames
    EXPECT_EQ(red_forzar_fin_turno(), 0);
    red.cuadro += 11;
    EXPECT_EQ(red_forzar_fin_turno(), 0);
    red.cuadro += 1;
    EXPECT_EQ(red_forzar_fin_turno(), BOTON_CIRCULO);
}

// The clock returns the frames left, 0 once time is up and -1 when there is no clock to show. It
// runs on duel frames instead of real time, so both machines reach the limit on the same frame.
TEST_F(Lockstep, RelojDelTurno) {
    red.turno_segundos = 2;
    // No owner yet, so the first call sees a change and starts the turn at frame 500. Two seconds
    // are 120 frames, hence 60 left at 560 and none at 700.
    red.reloj_dueno = -1;
    duelo(0, 4);
    red.cuadro = 500;
    EXPECT_EQ(red_reloj_turno(), 120);  // the owner changed: the turn starts now
    red.cuadro = 560;
    EXPECT_EQ(red_reloj_turno(), 60);
    testing::internal::CaptureStderr();
    red.cuadro = 700;
    EXPECT_EQ(red_reloj_turno(), 0);
    red.cuadro = 701;
    EXPECT_EQ(red_reloj_turno(), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("se acabó el tiempo del jugador 1 (cuadro 700 del duelo)"), std::string::npos) << log;
    EXPECT_EQ(log.find("cuadro 701"), std::string::npos);  // announced once a turn
    b16(LP2, 0);
    EXPECT_EQ(red_reloj_turno(), -1);
    red.turno_segundos = 0;
    // The LP is raised again so that the -1 below can only come from the zero turn length.
    b16(LP2, 1);
    EXPECT_EQ(red_reloj_turno(), -1);
}

// Queued inputs of the simulated bad connection wait out each 150 ms spike.
TEST_F(Lockstep, RetrasoDePrueba) {
    red.prueba_lag = 150;
    // This input is held until the spike ends, and those that arrive during it join the queue.
    red_guardar_entrada_rival(0, 1);  // starts a spike
    uint64_t pico = reloj_us;
    // One input per millisecond. Until 150 ms have passed none may reach the ring, which
    // visto_rival shows by staying at 0.
    for (uint32_t f = 1; f < 200; f++) {
        reloj_us = pico + f * 1000;
        red_guardar_entrada_rival(f, 1);
        red_lag_aplicar();
        if (reloj_us < pico + 150000) {
            ASSERT_EQ(red.visto_rival, 0u) << f;
        }
    }
    reloj_us = pico + 2000000;
    red_lag_aplicar();
    // Frames 0 to 199 have all arrived, so the highest seen plus one is 200, and the queue is
    // empty: the spike delays inputs without losing them.
    EXPECT_EQ(red.visto_rival, 200u);
    EXPECT_EQ(red.lag_cuenta, 0u);
    // The next spike starts 3 s after the first.
    reloj_us = pico + 3000000;
    red_guardar_entrada_rival(500, 1);
    // One millisecond before the end the input is still held. The check at 151 ms finds it
    // delivered, which brings visto_rival to 501.
    reloj_us = pico + 3000000 + 149000;
    red_lag_aplicar();
    EXPECT_EQ(red.visto_rival, 200u);
    reloj_us = pico + 3000000 + 151000;
    red_lag_aplicar();
    EXPECT_EQ(red.visto_rival, 501u);
}

// The summary and both hashes against a Python reading of the same RAM dump.
TEST_F(Lockstep, ResumenYHashContraPython) {
    // The fixed seed makes the RAM contents the same on each run, so a failure can be repeated.
    std::mt19937 g(7);
    for (uint32_t i = 0; i < RAM_TAMANO; i++) m.ctx.ram[i] = (uint8_t)g();
    // Register 0 gets a random value as well. The hash covers it like the others, so the dump must
    // too.
    for (int i = 0; i < 32; i++) m.ctx.r[i] = g();
    m.ctx.hi = g();
    m.ctx.lo = g();
    std::string volcado = prueba_carpeta() + "/ram.bin";
    {
        // The inner block closes the stream before Python starts; otherwise the last part of the
        // dump could still be in the buffer. The order is RAM, 32 registers, hi, lo, as the script
        // reads it.
        std::ofstream f(volcado, std::ios::binary);
        f.write((const char *)m.ctx.ram, RAM_TAMANO);
        f.write((const char *)m.ctx.r, 32 * 4);
        f.write((const char *)&m.ctx.hi, 4);
        f.write((const char *)&m.ctx.lo, 4);
    }
    std::string guion = prueba_carpeta() + "/resumen.py";
    {
        std::ofstream f(guion);
        // The summary is 30 slots of 28 bytes, of which 4 + 16 are taken, making 600; three ranges
        // of 16, 48 and 32; and 7 single bytes, 703 in all. Its hash is FNV-1a byte by byte. The
        // machine hash uses the same constants but takes RAM in 8-byte words and then each
        // register as one 32-bit word, so changing the word size or the order changes the result.
        f << R"(import struct, sys
d = open(sys.argv[1], 'rb').read()
ram, regs = d[:0x200000], d[0x200000:]
s = b''
for k in range(30):
    a = 0x1A7AD8 + 28 * k
    s += ram[a + 4:a + 8] + ram[a + 0x0C:a + 0x1C]
s += ram[0x0E9FF0:0x0EA000] + ram[0x0EA000:0x0EA030] + ram[0x0E9F10:0x0E9F30]
s += bytes(ram[a] for a in (0x9B165, 0x9B1D5, 0x9B23A, 0x9B254, 0x9B26C, 0x9B338, 0x9B339))
assert len(s) == 703
M = (1 << 64) - 1
h = 0xCBF29CE484222325
for b in s: h = ((h ^ b) * 0x100000001B3) & M
w = 0xCBF29CE484222325
for (x,) in struct.iter_unpack('<Q', ram): w = ((w ^ x) * 0x100000001B3) & M
for (x,) in struct.iter_unpack('<I', regs): w = ((w ^ x) * 0x100000001B3) & M
print(s.hex(), '%016x' % h, '%016x' % w)
)";
    }
    ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {guion, volcado});
    ASSERT_EQ(r.estado, 0) << r.errores;
    std::istringstream in(r.salida);
    std::string foto, h, w;
    in >> foto >> h >> w;
    uint8_t s[RED_RESUMEN];
    red_resumen(s);
    char propio[2 * RED_RESUMEN + 1];
    // Each call writes two digits and a terminator that the next call overwrites. The buffer's
    // extra byte is for the last terminator.
    for (uint32_t i = 0; i < RED_RESUMEN; i++) snprintf(propio + 2 * i, 3, "%02x", s[i]);
    EXPECT_EQ(foto, propio);
    char t[17];
    snprintf(t, sizeof t, "%016llx", (unsigned long long)red_fnv64(s, RED_RESUMEN));
    EXPECT_EQ(h, t);
    // No extended memory in use: the machine hash is the RAM and register walk,
    // continued by the extended memory's own fold.
    snprintf(t, sizeof t, "%016llx", (unsigned long long)red_hash_estado());
    // Python's value is used as the starting value for memx_huella, because the script knows
    // nothing of the extended memory.
    uint64_t python = strtoull(w.c_str(), nullptr, 16);
    char esperado[17];
    snprintf(esperado, sizeof esperado, "%016llx", (unsigned long long)memx_huella(python));
    EXPECT_EQ(std::string(t), esperado);
}

// In this view the summary leaves out details that may differ between the two machines, so
// changing them must not alter its hash. With the view off, the same changes do alter it.
TEST_F(Lockstep, ResumenEnLaVistaDelJuego) {
    uint8_t a[RED_RESUMEN], b[RED_RESUMEN];
    red.vista_juego = 1;
    red_resumen(a);
    // The flags are a halfword at +0x16, so bit 13 is bit 5 of the high byte at +0x17, which is
    // 0x20.
    m.ctx.ram[0x1A7AD8 + 0x16 + 1] ^= 0x20;  // flag bit 13 of slot 0
    m.ctx.ram[0xEA00F] ^= 0xFF;
    red_resumen(b);
    EXPECT_EQ(red_fnv64(a, RED_RESUMEN), red_fnv64(b, RED_RESUMEN));
    red.vista_juego = 0;
    red_resumen(b);
    EXPECT_NE(red_fnv64(a, RED_RESUMEN), red_fnv64(b, RED_RESUMEN));
}

// Hashes are kept in 64 slots, one for each 60 frames. A comparison takes place only when both
// sides of a slot name the same frame, whichever arrives last.
TEST_F(Lockstep, RanurasDeHash) {
    red.estado = RED_DUELO;
    duelo(0, 4);
    // An 'H' message carries the frame and then the 64-bit hash with its low word first.
    auto rival = [](uint32_t f, uint64_t h) {
        std::string m = "H" + u32(f) + u32((uint32_t)h) + u32((uint32_t)(h >> 32));
        red_despachar((const uint8_t *)m.data(), m.size(), 1);
    };
    // Stands in for the local hashing step: it fills the slot and then compares, in case the
    // rival's hash came first.
    auto propio = [](uint32_t f, uint64_t h) {
        uint32_t k = (f / 60) % 64;
        red.hash_cuadro_propio[k] = f;
        red.hash_propio[k] = h;
        red_comparar_hash(k);
    };
    // A cleared slot also reads as frame 0, so comparing that frame could take an empty slot for a
    // real hash.
    rival(0, 5);
    EXPECT_EQ(red.iguales, 0u);  // frame 0 is never compared
    propio(60, 7);
    rival(60, 7);
    EXPECT_EQ(red.iguales, 1u);
    EXPECT_EQ(red.cuadro_igual, 60u);
    // 3900 / 60 = 65, and 65 % 64 = 1, the slot that frame 60 used. The rival's late hash for 60
    // then meets an own entry for 3900 and is passed over.
    propio(3900, 9);  // slot 1 again
    rival(60, 1);     // late: not compared
    EXPECT_EQ(red.desincronizado, 0u);
    EXPECT_EQ(red.iguales, 1u);
    testing::internal::CaptureStderr();
    rival(3900, 8);
    propio(3960, 1);
    rival(3960, 2);  // a second mismatch changes nothing
    std::string log = testing::internal::GetCapturedStderr();
    // The first bad frame is the one that matters for finding the cause, so the mismatch at 3960
    // neither replaces it nor adds a line to the log.
    EXPECT_EQ(red.cuadro_desincronia, 3900u);
    EXPECT_EQ(red.desincronizado, 1u);
    EXPECT_NE(log.find("DESINCRONIZADO en el cuadro 3900 del duelo (hash 0000000000000009 contra 0000000000000008)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("3960"), std::string::npos);
    // Once one LP is 0 a mismatch is only logged.
    memset(red.hash_cuadro_propio, 0, sizeof red.hash_cuadro_propio);
    red.cuadro_desincronia = 0;
    red.desincronizado = 0;
    // With one LP at 0 the duel is already decided, so a late mismatch must not annul it.
    b16(LP2, 0);
    propio(120, 1);
    rival(120, 2);
    EXPECT_EQ(red.desincronizado, 0u);
}

// The diagnostic of a desync at frame 600 parses, keeps every key, and lists the
// inputs from frame 0 on.
TEST_F(Lockstep, DiagnosticoContraPython) {
    red.estado = RED_DUELO;
    red.retraso = 4;
    // A quote and a backslash in the room name would break the JSON if they were written without
    // escaping.
    strcpy(red.sala, "a\"b\\c");
    duelo(1, 0x0105);
    // The local pad changes once every 100 frames, and the rival's inputs stop before 600. The
    // file lists an input only when either side changes, so 605 frames become 7 entries, the last
    // with -1 for the missing rival input.
    for (uint32_t f = 0; f <= 604; f++) {
        red.local.boton[f] = (uint16_t)(f / 100), red.local.marca[f] = f + 1;
        if (f < 600) red.remoto.boton[f] = 7, red.remoto.marca[f] = f + 1;
    }
    red.cuadro = 600;
    // 600 / 60 = 10, the slot in which red_comparar_hash looks for frame 600.
    uint32_t k = 10;
    for (uint32_t i = 0; i < RED_RESUMEN; i++) red.resumen[k][i] = (uint8_t)i;
    red.hash_cuadro_propio[k] = red.hash_cuadro_rival[k] = 600;
    red.hash_propio[k] = 1;
    red.hash_rival[k] = 2;
    red_comparar_hash(k);
    std::string ruta = prueba_carpeta() + "/diagnostico-duelo.json";
    std::string guion = prueba_carpeta() + "/diag.py";
    {
        std::ofstream f(guion);
        // The keys are compared as an ordered list, so a moved key fails as well as a missing one.
        // foto_igual is empty because no earlier frame was found equal.
        f << R"(import json, sys
t = open(sys.argv[1]).read()
assert t.endswith('}\n') and t.count('\n') == 1
d = json.loads(t)
claves = 'v modo sala rol motivo cuadro cuadro_ahora turno_desde fase lado_turno hash_mio hash_suyo hashes_iguales ping_ms pausa_propia pausa_desde alcanzar colchon esperas vista_juego foto cuadro_igual foto_igual entradas'.split()
assert list(d) == claves, list(d)
assert d['sala'] == 'a"b\\c' and d['modo'] == 'lockstep' and d['cuadro'] == 600
assert d['foto'] == bytes(i & 255 for i in range(703)).hex() and len(d['foto']) == 1406
assert d['foto_igual'] == '' and d['fase'] == 0x105 and d['lado_turno'] == 1
assert d['hash_mio'] == '%016x' % 1 and d['hash_suyo'] == '%016x' % 2
e = d['entradas']
assert e[0] == [0, 0, 7], e[0]
assert e == [[0, 0, 7], [100, 1, 7], [200, 2, 7], [300, 3, 7], [400, 4, 7], [500, 5, 7], [600, 6, -1]], e
print(len(e))
)";
    }
    ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {guion, ruta});
    EXPECT_EQ(r.estado, 0) << r.errores << leer(ruta).substr(0, 300);
    EXPECT_EQ(r.salida, "7\n");
}

// LP decides when exactly one player is at 0 or below. Otherwise robadas decides: a player with 40
// or more loses if the other has fewer, and both at 40 leave the result unknown. In the last case
// player 1 has 41, so player 2 wins although both LP are gone.
TEST_F(Lockstep, ResultadoPorLp) {
    struct {
        uint32_t rol;
        int32_t lp1, lp2, r1, r2;
        const char *palabra;
    } casos[] = {
        {1, 100, 0, 10, 10, "gane"},  {2, 100, 0, 10, 10, "perdi"}, {1, 0, 5, 10, 10, "perdi"},
        {1, 5, 5, 40, 10, "perdi"},   {1, 5, 5, 10, 40, "gane"},    {1, 5, 5, 40, 40, "desconocido"},
        {2, -3, 0, 41, 10, "gane"},
    };
    for (const auto &k : casos) {
        red.rol = k.rol;
        red.lp[0] = k.lp1, red.lp[1] = k.lp2, red.robadas[0] = k.r1, red.robadas[1] = k.r2;
        EXPECT_STREQ(red_resultado_por_lp(), k.palabra) << k.rol << " " << k.lp1 << " " << k.lp2;
    }
}

TEST_F(Lockstep, TextosDeEspera) {
    SalaFalsa sala;
    red.estado = RED_DUELO;
    char t[200];
    // The room has been silent for 6 s, so the fault is put down to the local connection. This is
    // checked before the rival's state, which cannot be known without the room.
    red.ultima_respuesta_sala = reloj_us - 6000000;
    red_texto_espera(t, sizeof t, 5000000, "x", "y");
    EXPECT_STREQ(t, "Se cortó tu conexión. Reconectando (0:55)");
    // The room answers again, so the blame moves to the rival, and rival_presente chooses between
    // not responding and disconnected.
    red.ultima_respuesta_sala = reloj_us;
    red.rival_presente = 1;
    red_texto_espera(t, sizeof t, 3000000, "x", "y");
    EXPECT_STREQ(t, "Tu rival no responde. Esperando (0:57)");
    red.rival_presente = 0;
    // The time left is rounded up: 60 - 59.5 is half a second and is shown as 0:01.
    red_texto_espera(t, sizeof t, 59500000, "x", "y");
    EXPECT_STREQ(t, "Tu rival se desconectó. Esperando que vuelva (0:01)");
    // A wait of one second is too short for a warning, so the caller's own text is shown.
    red_texto_espera(t, sizeof t, 1000000, "Esperando a tu rival", "y");
    EXPECT_STREQ(t, "Esperando a tu rival");
}

int nunca(void) { return 0; }
// Becomes true 0.3 s after the clock's starting value, well before the limit.
int pronto_llega(void) { return reloj_us >= 1000300000; }

// Reads what the client sent on every presented frame, so the socket never fills.
SalaFalsa *sala_leida;
std::vector<std::string> recogidos;
int presentar_leyendo(void) {
    for (auto &m : sala_leida->leer()) recogidos.push_back(m);
    return presentar_avanzando();
}

// During a duel the limit is 60 s, not the 600 in espera_s. Reaching it returns -1, and the
// condition coming true returns 0.
TEST_F(Lockstep, EsperaConRelojInyectado) {
    SalaFalsa sala;
    sala_leida = &sala;
    red.estado = RED_DUELO;
    red.ultima_respuesta_sala = reloj_us;
    red.rival_presente = 1;
    red_presentar = presentar_leyendo;
    // Frames 0 to 2 are the current frame plus the delay of 2, the window that is sent again while
    // waiting.
    for (uint32_t f = 0; f < 3; f++) red.local.boton[f] = 0, red.local.marca[f] = f + 1;
    red.retraso = 2;
    uint64_t inicio = reloj_us;
    EXPECT_EQ(red_esperar(nunca, "x", "y"), -1);
    EXPECT_GE(reloj_us - inicio, 60000000u);
    // One step of the fake clock is 200 ms, so the wait may end slightly after 60 s.
    EXPECT_LT(reloj_us - inicio, 60300000u);
    auto e = de_tipo(recogidos, 'E');
    // Three inputs a second for at least 59 seconds. Sending them again lets a rival who has
    // reconnected recover what was lost.
    EXPECT_GE(e.size(), 59u * 3);  // the window resent every second
    reloj_us = 1000000000;
    EXPECT_EQ(red_esperar(pronto_llega, "x", "y"), 0);
}

// In the menus the limit is espera_s. The exit check runs in a child process, so changes to memory
// are lost there, but the result file stays and can be read here.
TEST_F(Lockstep, JugadorSinRivalSeRinde) {
    red.estado = RED_MENUS;
    red.espera_s = 30;
    red_presentar = presentar_avanzando;
    std::string ruta = prueba_carpeta() + "/resultado-en-linea.txt";
    EXPECT_EXIT(red_esperar(nunca, "x", "y"), testing::ExitedWithCode(0), "el rival no llegó en 30 s");
    EXPECT_NE(leer(ruta).find("resultado=sin-rival\n"), std::string::npos);
}

TEST_F(Lockstep, VentanaCerrada) {
    red.estado = RED_MENUS;
    // A presenter that returns 0 reports a closed window, which ends the wait with an exit
    // whatever the condition says.
    red_presentar = [] { return 0; };
    EXPECT_EXIT(red_esperar(nunca, "x", "y"), testing::ExitedWithCode(0), "salida: el usuario cerró la ventana");
}

// The walk with the mod layer off: ready after 700 pad steps, the table's presses,
// then tries every 60 steps; 30 tries without the duel mode give up.
TEST_F(Lockstep, CaminoAl2pDuel) {
    red.estado = RED_MENUS;
    std::vector<std::pair<uint32_t, uint16_t>> pulsos;
    uint16_t previo = 0;
    testing::internal::CaptureStderr();
    // The sum follows the waits between the steps, plus a margin in which the periodic tries
    // begin.
    for (uint32_t i = 0; i < 700 + 150 + 90 + 24 + 24 + 120 + 240 + 40 + 200; i++) {
        uint16_t s[2];
        red_cuadro(0, s);
        // A press lasts several frames; only its first one is noted. The step counter has already
        // advanced, so the first Start appears at 700 + 150 = 850.
        if (s[0] && s[0] != previo) pulsos.push_back({red.pasos, s[0]});
        previo = s[0];
        EXPECT_EQ(s[1], 0);
    }
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_GE(pulsos.size(), 5u);
    EXPECT_EQ(pulsos[0], std::make_pair(850u, (uint16_t)BOTON_START));
    EXPECT_EQ(pulsos[1].second, BOTON_ABAJO);
    EXPECT_EQ(pulsos[2].second, BOTON_ABAJO);
    EXPECT_EQ(pulsos[3].second, BOTON_CRUZ);
    EXPECT_EQ(pulsos[4].second, BOTON_CRUZ);
    for (int p = 1; p <= 11; p++)
        EXPECT_NE(log.find("camino al 2P DUEL: paso " + std::to_string(p) + " ("), std::string::npos) << p;
    EXPECT_EQ(red.paso, 11u);
    EXPECT_GE(red.intentos, 1u);
    // The duel mode past step 9 starts the barrier.
    b8(MODO, 3);
    // red_cuadro enters the barrier in the same call, and without the rival's half it would wait
    // there.
    red.barrera_recibida = 1;
    SalaFalsa sala;
    uint16_t s[2];
    red_cuadro(0, s);
    EXPECT_EQ(red.estado, (uint32_t)RED_DUELO);
    // The fallback presses Start once the menu shows its choice.
    red.estado = RED_MENUS;
    b8(MODO, 0);
    b8(0x1845BE, 1);
    red.intentos = 1;
    // red_cuadro counts one more step itself, which completes the 60 between tries.
    red.paso_desde = red.pasos - 59;
    red_cuadro(0, s);
    EXPECT_EQ(s[0], BOTON_START);
    red_presentar = presentar_avanzando;
    // One over the 30 permitted tries, so the next call gives up.
    red.intentos = 31;
    EXPECT_EXIT(red_cuadro(0, s), testing::ExitedWithCode(0), "no llego al 2P DUEL");
}

TEST_F(Lockstep, EstadoTerminado) {
    red.estado = RED_TERMINADO;
    // Both entries start at 1, so the zeros below must have been written by red_cuadro and not
    // left from before.
    uint16_t s[2] = {1, 1};
    red_cuadro(0xFFFF, s);
    EXPECT_EQ(s[0] | s[1], 0);
    red.espectador = 1;
    red.sala_sin_espectadores = 1;
    EXPECT_EXIT(red_cuadro(0, s), testing::ExitedWithCode(0), "salida: la sala no admite espectadores");
}

// A desync annuls the duel on the next pad step: 'X', the result, the stop.
TEST_F(Lockstep, DesincroniaAnula) {
    red.estado = RED_DUELO;
    // The flag is set directly, as if a comparison had failed earlier; what is tested is only how
    // the next pad step reacts.
    red.desincronizado = 1;
    red.cuadro_desincronia = 120;
    duelo(0, 4);
    red_presentar = presentar_avanzando;
    std::string ruta = prueba_carpeta() + "/resultado-en-linea.txt";
    // Other tests write the same file. Deleting it ensures that the result read below comes from
    // this exit.
    unlink(ruta.c_str());
    uint16_t s[2];
    EXPECT_EXIT(red_cuadro(0, s), testing::ExitedWithCode(0), "el duelo se separó entre las dos PC \\(anulado\\)");
    EXPECT_NE(leer(ruta).find("resultado=desincronizado\n"), std::string::npos);
}

// The split is found (or told with 'X') while waiting for the rival's input, and
// the rival then leaves: the duel is still annulled, not won by abandonment.
SalaFalsa *sala_tardia;
std::vector<std::pair<std::string, bool>> llegan_en_la_espera;
// The first presented frame of the wait delivers the messages, and clearing the list keeps later
// frames from sending them again. Reading the room discards what the client sent, so the socket
// does not fill.
int presentar_y_llegar(void) {
    for (auto &m : llegan_en_la_espera) sala_tardia->mandar(m.first, m.second);
    llegan_en_la_espera.clear();
    sala_tardia->leer();
    return presentar_avanzando();
}

TEST_F(Lockstep, DesincroniaAntesDeQueElRivalSeVaya) {
    const std::string hash_distinto = "H" + u32(240) + u32(0x11111111) + u32(0x22222222);
    const std::string x = "X" + u32(240);
    // The flag in each message tells binary ones from text. In all three cases the news of the
    // split comes before the rival's departure, and that order decides the result.
    const struct {
        const char *caso;
        std::vector<std::pair<std::string, bool>> mensajes;
    } casos[] = {
        {"hash distinto, luego el rival sale de la sala", {{hash_distinto, true}, {"rival 0", false}}},
        {"'X', luego 'F'", {{x, true}, {"F", true}}},
        {"'X', luego 'F' por ausencia", {{x, true}, {std::string("F\x01", 2), true}}},
    };
    std::string ruta = prueba_carpeta() + "/resultado-en-linea.txt";
    for (const auto &c : casos) {
        SCOPED_TRACE(c.caso);
        SalaFalsa sala;
        sala_tardia = &sala;
        llegan_en_la_espera = c.mensajes;
        red.estado = RED_DUELO;
        red.desincronizado = 0;
        red.cuadro_desincronia = 0;
        // The rival's ring has no input for frame 241, so red_cuadro must wait, and the messages
        // arrive inside that wait.
        red.cuadro = 241;
        red.retraso = 2;
        red.rival_presente = 1;
        red.ultima_respuesta_sala = reloj_us;
        // Frame 240 falls in slot 4. The own hash is stored there, so the rival's differing one
        // can be compared on arrival.
        uint32_t k = (240 / 60) % 64;
        red.hash_cuadro_propio[k] = 240;
        red.hash_propio[k] = 0x0123456789ABCDEFull;
        duelo(0, 4);
        red_presentar = presentar_y_llegar;
        unlink(ruta.c_str());
        uint16_t s[2];
        // The pattern needs both lines in order: the detection at frame 240, then the exit as
        // annulled. The middle group spans line breaks, which lets other log lines come between.
        EXPECT_EXIT(red_cuadro(0, s), testing::ExitedWithCode(0),
                    "el duelo se separó entre las dos PC \\(cuadro 240\\)(.|\n)*salida: el duelo se separó entre las dos PC "
                    "\\(anulado\\)");
        EXPECT_NE(leer(ruta).find("resultado=desincronizado\n"), std::string::npos) << leer(ruta);
    }
}

// An illegal-deck report ends the duel on the next pad step: the extra result text
// (cut at 700 bytes), the own-deck cover, the stop. Only the first report counts.
TEST_F(Lockstep, MazoIlegal) {
    red.estado = RED_DUELO;
    red.cuadro = 300;
    duelo(0, 4);
    red_presentar = presentar_avanzando;
    InfraccionMazo inf[2] = {};
    // The first three values are the card, its copies and the limit, as the result file prints
    // them.
    inf[0] = {17, 4, 3, {}, {}};
    // The result file has one key per line, so the line break in this detail must come out as a
    // space.
    strcpy(inf[0].detalle_es, "Exodia x4 (máximo 3)\nsegunda línea");
    strcpy(inf[0].detalle_en, "Exodia x4 (at most 3)");
    inf[1] = {9, 2, 1, {}, {}};
    // With no terminator in the array, the reader has to stop by itself; the result shows 159
    // characters.
    memset(inf[1].detalle_es, 'z', sizeof inf[1].detalle_es);  // unterminated, as long as it gets
    testing::internal::CaptureStderr();
    red_reportar_mazo_ilegal(0, inf);  // no offender: nothing
    EXPECT_EQ(red.mazo_mascara, 0u);
    // The mask has one bit per player: 1 for the first, 2 for the second, so 3 reports both.
    red_reportar_mazo_ilegal(3, inf);
    InfraccionMazo otra[2] = {};
    red_reportar_mazo_ilegal(1, otra);  // a second report changes nothing
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("el mazo del jugador 1 no cumple las reglas del mod: Exodia x4 (máximo 3)"), std::string::npos)
        << log;
    EXPECT_NE(log.find("el mazo del jugador 2 no cumple las reglas del mod: zzz"), std::string::npos) << log;
    std::string ruta = prueba_carpeta() + "/resultado-en-linea.txt";
    unlink(ruta.c_str());
    uint16_t s[2];
    EXPECT_EXIT(red_cuadro(0, s), testing::ExitedWithCode(0),
                "salida: un mazo no cumple las reglas del mod \\(duelo anulado\\)");
    std::string t = leer(ruta);
    std::string cabeza = "sala=PRUEBA\nrol=1\nresultado=mazo-ilegal\ncuadros=300\n";
    ASSERT_EQ(t.substr(0, cabeza.size()), cabeza) << t;
    std::string extra = t.substr(cabeza.size());
    // The 700-byte limit includes the terminator, which leaves 699 characters.
    EXPECT_LE(extra.size(), 699u);
    std::string inicio = "infractor=3\ncarta1=17\ncopias1=4\nlimite1=3\ndetalle1=Exodia x4 (máximo 3) segunda línea\ncarta2=9\n";
    EXPECT_EQ(extra.substr(0, inicio.size()), inicio);
    EXPECT_NE(extra.find("detalle2=" + std::string(159, 'z') + "\n"), std::string::npos) << extra;
}

// Leaving the duel screen with RED_FIN_PANTALLA ends the duel after 60 frames.
TEST_F(Lockstep, FinPorPantalla) {
    SalaFalsa sala;
    red.estado = RED_DUELO;
    red.fin_pantalla = 1;
    red.retraso = 2;
    red.standby_invertido = 1;
    duelo(0, 4);
    // The rival's LP is 0 before the screen is left, which is what makes this a win for player 1.
    b16(LP2, 0);
    // The rival's inputs are all present, so no frame waits. Only frames 0 and 1 of the local ring
    // are filled, as after a barrier with a delay of 2.
    for (uint32_t f = 0; f < 200; f++) red.remoto.marca[f] = f + 1, red.local.marca[f] = f < 2 ? f + 1 : 0;
    uint16_t s[2];
    red_cuadro(0, s);  // latches the LP
    // Any mode other than the duel's 3 counts as having left the screen. The result uses the LP
    // latched before this.
    b8(MODO, 5);
    std::string ruta = prueba_carpeta() + "/resultado-en-linea.txt";
    unlink(ruta.c_str());
    EXPECT_EXIT(
        {
            for (int i = 0; i < 70; i++) red_cuadro(0, s);
        },
        testing::ExitedWithCode(0), "fin del duelo: dejó la pantalla del duelo \\(cuadro 60 del duelo\\)");
    std::string t = leer(ruta);
    EXPECT_NE(t.find("resultado=gane\n"), std::string::npos) << t;
    // The count stops at frame 1, where the screen was left, not at frame 60, where the exit
    // happens.
    EXPECT_NE(t.find("cuadros=1\n"), std::string::npos) << t;
}

// ---- Coin toss ----

class Moneda : public Lockstep {
protected:
    static constexpr uint32_t DIR[3] = {0x18654, 0x186EC, 0x18708};
    // Writes the three instructions of the duel intro that depend on who starts. Side 1 adds 0x800
    // to each immediate, so 0x16C0 becomes 0x1EC0, 0x401 becomes 0xC01 and 0x400 becomes 0xC00.
    void intro(uint32_t lado) {
        m.w32(0x80018654, 0x240216C0 + (lado << 11));
        m.w32(0x800186EC, 0x28420401 + (lado << 11));
        m.w32(0x80018708, 0x24020400 + (lado << 11));
    }
    // The toss remembers the last room outside red, so clearing red alone would carry that memory
    // into the next test.
    void TearDown() override {
        moneda_reiniciar();
        Lockstep::TearDown();
    }
};

TEST_F(Moneda, PrimerJugadorDeLaSala) {
    intro(0);
    red.estado = RED_MENUS;
    // A room code whose value has bit 11 set, and one without.
    std::string con, sin;
    // Tries short codes until it has one of each kind. Both players hash the same room code, so
    // they agree on who starts without exchanging a message.
    for (int i = 0; i < 100 && (con.empty() || sin.empty()); i++) {
        std::string c = "S" + std::to_string(i);
        uint32_t v = red_fnv1a(c.c_str());
        (v & 0x800 ? con : sin) = c;
    }
    strcpy(red.sala, con.c_str());
    testing::internal::CaptureStderr();
    moneda_gancho_bucle(&m.ctx);
    EXPECT_EQ(m.ctx.ram[TURNO], 1);
    EXPECT_EQ(m.r32(0x80018654), 0x240216C0u + 0x800);
    EXPECT_EQ(m.r32(0x800186EC), 0x28420401u + 0x800);
    EXPECT_EQ(m.r32(0x80018708), 0x24020400u + 0x800);
    // Cleared by hand so that a second write by the hook would be visible.
    m.ctx.ram[TURNO] = 0;
    moneda_gancho_bucle(&m.ctx);  // the same room: nothing again
    EXPECT_EQ(m.ctx.ram[TURNO], 0);
    // A different room is a new toss. Its bit is 0, so the hook has to put the instructions back
    // to side 0 as well as set the turn.
    strcpy(red.sala, sin.c_str());
    moneda_gancho_bucle(&m.ctx);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.r32(0x80018654), 0x240216C0u);
    EXPECT_NE(log.find("moneda: empieza el jugador 2"), std::string::npos) << log;
    EXPECT_NE(log.find("moneda: empieza el jugador 1"), std::string::npos) << log;
}

TEST_F(Moneda, PresentacionDesconocida) {
    intro(0);
    // Only the middle word is strange. The words are checked before any is written, so the first
    // one stays as it was although it was recognised.
    m.w32(0x800186EC, 0x12345678);
    red.estado = RED_MENUS;
    strcpy(red.sala, "X");
    red.rol = 2;
    // A forced toss applies even with the network off, and the log marks it as a test.
    moneda_forzar(1);
    red.estado = RED_APAGADO;
    testing::internal::CaptureStderr();
    moneda_gancho_bucle(&m.ctx);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("moneda: la presentación del duelo no es la que conozco (12345678 en 800186EC)"),
              std::string::npos)
        << log;
    EXPECT_EQ(m.ctx.ram[TURNO], 1);  // the turn byte is still set
    EXPECT_EQ(m.r32(0x80018654), 0x240216C0u);
    EXPECT_NE(log.find("moneda (prueba): empieza el jugador 2"), std::string::npos);
}

// The code still has the words for side 1, as after an online duel. With no room and nothing
// forced, the hook restores them so that a single-player duel gets its normal intro.
TEST_F(Moneda, SinDueloVuelveAl1p) {
    intro(1);
    moneda_gancho_bucle(&m.ctx);
    EXPECT_EQ(m.r32(0x80018654), 0x240216C0u);
    EXPECT_EQ(m.r32(0x80018708), 0x24020400u);
}

}  // namespace
