// Serial port: byte transcripts of pad and card with their timing under a controlled
// cycle counter, the FIFO, interrupts, the per-frame pad step, the card slots' save
// policy under an injected clock, and a guest program reading pads and a card.
#include "dispositivos/sio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dispositivos/llaves.h"
#include "nucleo/estado.h"
#include "nucleo/planificador.h"
#include "nucleo/principal.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty vector, so callers notice it through the size or
// the contents.
static std::vector<uint8_t> leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// The stream is a temporary destroyed at the end of the statement, so the file is closed before
// the function returns and can be opened at once.
static void escribir(const std::string &ruta, const std::vector<uint8_t> &d) {
    std::ofstream(ruta, std::ios::binary).write((const char *)d.data(), (std::streamsize)d.size());
}
// Gives each test its own folder, named after it, so cards with the same name do not collide. It
// must be called from a running test, because there is no current test otherwise.
static std::string carpeta_prueba() {
    std::string d = prueba_carpeta() + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(d);
    return d;
}

// Test pads: what each port's gamepad holds.
static EstadoMando mandos_prueba[2];
// The mask keeps the index inside the two entries whatever port is asked for.
static void lector_prueba(int puerto, EstadoMando *e) { *e = mandos_prueba[puerto & 1]; }
// Microseconds as seen by the save policy. Separate from the cycle counter: moving one does not
// move the other.
static uint64_t reloj_prueba_us;
static uint64_t reloj_prueba(void) { return reloj_prueba_us; }

static const uint32_t DATOS = 0x1F801040, ESTADO = 0x1F801044, MODO = 0x1F801048, CONTROL = 0x1F80104A,
                      BAUDIOS = 0x1F80104E;

// Shared by the serial tests. The port, its slots and its hooks are global, so SetUp empties the
// slots before starting the port and installs the test reader and clock, and TearDown removes them
// again. A test that sets a filter, hook or injected failure need not undo it.
struct Puerto : testing::Test {
    MaquinaPrueba m{false};
    void SetUp() override {
        sio_tarjetas_expulsar();  // empty slots
        sio_iniciar();
        memset(mandos_prueba, 0, sizeof mandos_prueba);
        sio_fijar_lector_mandos(lector_prueba);
        reloj_prueba_us = 0;
        sio_fijar_reloj(reloj_prueba);
        sio_filtro_mando = nullptr;
        sio_gancho_mandos = nullptr;
    }
    void TearDown() override {
        sio_tarjetas_expulsar();
        sio_fijar_lector_mandos(nullptr);
        sio_fijar_reloj(nullptr);
        sio_filtro_mando = nullptr;
        sio_gancho_mandos = nullptr;
        tarjeta_fallo_inyectado = nullptr;
    }
    void w(uint32_t dir, uint32_t v, int ancho = 2) { sio_escribir_registro(dir, v, ancho); }
    uint32_t r(uint32_t dir, int ancho = 2) { return sio_leer_registro(dir, ancho); }
    // Jumps the cycle counter without running events. Tests see the effect at their next register
    // access or when they call bus_correr_eventos.
    void en(uint64_t ciclo) { m.ctx.ciclos = ciclo; }
    uint64_t ahora() const { return m.ctx.ciclos; }
    bool ack() { return r(ESTADO) & 0x80; }
    // One byte of a selection with the reset timing; the reply and whether /ACK
    // pulsed 'retraso' cycles after it, for 100 cycles.
    uint8_t byte(uint8_t tx, uint32_t retraso, bool *pulso) {
        uint64_t c = ahora();
        // With the reset reload of 0x88, a byte takes 8 x 136 = 1088 cycles. Status bit 1 says a
        // reply is waiting, so it must still be 0 one cycle earlier.
        w(DATOS, tx, 1);
        en(c + 1087);
        EXPECT_EQ(r(ESTADO) & 2, 0u) << "sin respuesta antes de 1088 ciclos";
        en(c + 1088);
        uint8_t resp = (uint8_t)r(DATOS, 1);
        // Four samples bracket the pulse. For a delay of 338 they fall at 1425 (low), 1426 (high),
        // 1525 (high) and 1526 (low) after the write, and the counter is left at the last one.
        en(c + 1088 + retraso - 1);
        bool antes = ack();
        en(c + 1088 + retraso);
        bool durante = ack();
        en(c + 1088 + retraso + 99);
        bool fin = ack();
        en(c + 1088 + retraso + 100);
        bool despues = ack();
        *pulso = !antes && durante && fin && !despues;
        // Holds as well for a byte without acknowledge, where all four samples are low. The
        // missing pulse is reported through pulso and judged by the caller.
        EXPECT_TRUE(antes == false && despues == false) << "el pulso dura 100 ciclos";
        return resp;
    }
    // Sends the bytes one after another within the current selection. Pulses are appended to acks
    // without clearing it, so a test that reuses the vector must empty it first; null means they
    // are not wanted.
    std::vector<uint8_t> intercambio(const std::vector<uint8_t> &envio, uint32_t retraso, std::vector<bool> *acks) {
        std::vector<uint8_t> resp;
        for (uint8_t b : envio) {
            bool p = false;
            resp.push_back(byte(b, retraso, &p));
            if (acks) acks->push_back(p);
        }
        return resp;
    }
    // Bits 0 and 1 enable sending and select the device, bit 13 picks the port: port 1 gives
    // 0x2003.
    void seleccionar(uint32_t puerto) { w(CONTROL, 0x0003 | (puerto << 13)); }
    // Dropping select ends the command, so the next seleccionar starts again at index 0.
    void soltar() { w(CONTROL, 0); }
    // The file need not exist: insertion must also succeed for a new card.
    std::string montar(uint32_t puerto, const std::string &nombre) {
        std::string ruta = carpeta_prueba() + "/" + nombre;
        EXPECT_EQ(sio_tarjeta_insertar(puerto, ruta.c_str()), 0);
        return ruta;
    }
};

// Buttons travel inverted, low byte first. START is bit 3 and the cross is bit 14, so the bytes FF
// FF become F7 BF. The fifth byte ends the transfer and is the one without a pulse.
TEST_F(Puerto, MandoDigitalConSusPulsos) {
    sio_mando_poner(sio_instancia(), 0, BOTON_START | BOTON_CRUZ, nullptr);
    seleccionar(0);
    std::vector<bool> acks;
    std::vector<uint8_t> resp = intercambio({0x01, 0x42, 0, 0, 0}, 338, &acks);
    EXPECT_EQ(resp, std::vector<uint8_t>({0xFF, 0x41, 0x5A, 0xF7, 0xBF}));
    EXPECT_EQ(acks, std::vector<bool>({true, true, true, true, false}));
    soltar();
    uint8_t bios[4];
    ASSERT_EQ(sio_mando_bios(0, bios), 4);
    // The BIOS form holds the same button bytes behind a status of 00 and the pad's 41.
    EXPECT_EQ(std::vector<uint8_t>(bios, bios + 4), std::vector<uint8_t>({0x00, 0x41, 0xF7, 0xBF}));
    // A port out of range answers 0 bytes, just as an unplugged one does.
    EXPECT_EQ(sio_mando_bios(2, bios), 0);
    sio_mando_conectar(sio_instancia(), 1, 0);
    EXPECT_EQ(sio_mando_bios(1, bios), 0);

    // No pad on the port, or a first byte other than 01/81: all FF, no acknowledge.
    seleccionar(1);
    acks.clear();
    EXPECT_EQ(intercambio({0x01, 0x42, 0}, 338, &acks), std::vector<uint8_t>(3, 0xFF));
    EXPECT_EQ(acks, std::vector<bool>(3, false));
    soltar();
    seleccionar(0);
    acks.clear();
    EXPECT_EQ(intercambio({0x02, 0x42, 0}, 338, &acks), std::vector<uint8_t>(3, 0xFF));
    EXPECT_EQ(acks, std::vector<bool>(3, false));
    // Flipping the port bit keeps select but starts over at index 0.
    w(CONTROL, 0x2003);
    w(CONTROL, 0x0003);
    bool p;
    // The refused 0x02 had left this selection silent, so an acknowledge of 0x01 now proves that
    // the flip started it over.
    EXPECT_EQ(byte(0x01, 338, &p), 0xFF);
    EXPECT_TRUE(p);
    EXPECT_EQ(byte(0x42, 338, &p), 0x41);
}

// A byte lasts 8 x reload x factor, where the low two bits of the mode choose 1, 16 or 64. Thus
// 136 x 1 x 8 = 1088 and 1 x 16 x 8 = 128. A reload of 0 counts as 0x88 and not as the 1 left by
// the case before: 136 x 64 x 8 = 69632.
TEST_F(Puerto, TiemposDeByte) {
    struct Caso {
        uint16_t modo, recarga;
        uint64_t ciclos;
    } casos[] = {{0x000D, 0x88, 1088}, {0x000E, 1, 128}, {0x000F, 0, 69632}};
    for (const Caso &c : casos) {
        w(MODO, c.modo);
        w(BAUDIOS, c.recarga);
        // Sending is enabled without selecting a device, so only the port's own timing is
        // measured.
        w(CONTROL, 0x0001);
        uint64_t inicio = ahora();
        w(DATOS, 0x55, 1);
        // Bit 0 says another byte can be accepted and bit 2 that the line is idle. During a
        // transfer the first is already set while the second waits for the last cycle.
        EXPECT_EQ(r(ESTADO) & 5, 1u) << "nada pendiente, pero transfiere";
        en(inicio + c.ciclos - 1);
        EXPECT_EQ(r(ESTADO) & 4, 0u) << c.ciclos;
        en(inicio + c.ciclos);
        EXPECT_EQ(r(ESTADO) & 5, 5u) << c.ciclos;
        // The scheduler was armed for exactly that moment.
        w(DATOS, 0x55, 1);
        const EventoPlanificador *e = bus_evento(EVENTO_SIO);
        EXPECT_TRUE(e->activo);
        // The second byte was written when the first one ended, so its deadline is two byte times
        // after the start.
        EXPECT_EQ(e->vencimiento, inicio + 2 * c.ciclos);
        en(inicio + 2 * c.ciclos);
        bus_correr_eventos();
        EXPECT_FALSE(bus_evento(EVENTO_SIO)->activo) << "nada corre: la ranura 8 se suelta";
    }
}

// Covers the receive queue, reads of several widths, the receive interrupt's latch and partial
// register access, in that order.
TEST_F(Puerto, FifoLecturaDe32BitsEInterrupcionUnaVez) {
    // Nine bytes of a card read without reading: the ninth replaces the eighth.
    montar(0, "c.mcd");
    seleccionar(0);
    for (uint8_t b : {0x81, 0x52, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00}) {
        w(DATOS, b, 1);
        en(ahora() + 1088);
        r(ESTADO);
    }
    std::vector<uint8_t> fifo;
    // The queue holds eight. The card's replies were FF 08 5A 5D 00 01 5C 5D 01; the last 01 took
    // the place of 5D, and the ninth read finds the queue empty and gives FF.
    for (int i = 0; i < 9; i++) fifo.push_back((uint8_t)r(DATOS, 1));
    EXPECT_EQ(fifo, std::vector<uint8_t>({0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x01, 0x5C, 0x01, 0xFF}));
    soltar();
    // 32-bit read with three queued: three bytes and FF; only the first leaves.
    seleccionar(0);
    for (uint8_t b : {0x81, 0x53, 0x00}) {
        w(DATOS, b, 1);
        en(ahora() + 1088);
    }
    // The oldest byte is the lowest one: FF, 08, 5A and then FF as filler. One byte leaves per
    // read whatever the width, so the 16-bit read starts at 08 and the 8-bit read after it at 5A.
    EXPECT_EQ(r(DATOS, 4), 0xFF5A08FFu);
    EXPECT_EQ(r(DATOS, 2), 0x5A08u);
    EXPECT_EQ(r(DATOS, 1), 0x5Au);
    EXPECT_EQ(r(DATOS, 1), 0xFFu) << "vacía";
    soltar();

    // Receive interrupt at one byte: raised once, again only after bit 4.
    irq_escribir(0x1F801070, 0);
    // Bits 0, 2 and 11 enable sending, receiving and the receive interrupt, and the zero threshold
    // field asks for one byte.
    w(CONTROL, 0x0805);
    w(DATOS, 0, 1);
    en(ahora() + 1088);
    EXPECT_EQ(r(ESTADO) & 0x200, 0x200u);
    EXPECT_EQ(irq_leer(0x1F801070) & 0x80, 0x80u);
    // Writing a 0 bit clears that interrupt and writing 1 leaves it alone, so this acknowledges
    // just bit 7.
    irq_escribir(0x1F801070, ~0x80u);
    w(DATOS, 0, 1);
    en(ahora() + 1088);
    r(ESTADO);
    // The controller's flag was cleared but status bit 9 was not, so the second byte makes no new
    // edge.
    EXPECT_EQ(irq_leer(0x1F801070) & 0x80, 0u) << "pendiente: no se cuenta otra vez";
    // The same setting plus bit 4, which clears the port's own pending flag and lets the next byte
    // interrupt again.
    w(CONTROL, 0x0815);
    EXPECT_EQ(r(ESTADO) & 0x200, 0u);
    w(DATOS, 0, 1);
    en(ahora() + 1088);
    r(ESTADO);
    EXPECT_EQ(irq_leer(0x1F801070) & 0x80, 0x80u);
    // Byte writes fit into the 16-bit registers; offsets 16 and up read 0.
    w(BAUDIOS + 1, 0x12, 1);
    // The byte write replaces the high half and keeps the low 0x88 from the start.
    EXPECT_EQ(r(BAUDIOS), 0x1200u | 0x88u);
    // A 32-bit read at MODO joins two neighbours, with CONTROL in the upper half.
    EXPECT_EQ(r(MODO, 4), r(MODO) | (r(CONTROL) << 16));
    EXPECT_EQ(r(0x1F801050, 4), 0u);
}

// Ten bytes of command and header, then zeros that clock out 128 data bytes, the checksum and the
// final status: 140 in all. The frame number goes high byte first.
static std::vector<uint8_t> orden_lectura(uint16_t marco) {
    std::vector<uint8_t> v = {0x81, 0x52, 0, 0, (uint8_t)(marco >> 8), (uint8_t)marco, 0, 0, 0, 0};
    v.resize(10 + 128 + 2, 0);
    return v;
}
// The checksum is the XOR of both frame bytes and the 128 data bytes. dano is mixed into it: 0
// leaves it right and any other value spoils it. The checksum lands at index 134 and the card's
// verdict at 137, the last of 138 bytes.
static std::vector<uint8_t> orden_escritura(uint16_t marco, const uint8_t *d, uint8_t dano) {
    std::vector<uint8_t> v = {0x81, 0x57, 0, 0, (uint8_t)(marco >> 8), (uint8_t)marco};
    uint8_t suma = (uint8_t)((marco >> 8) ^ marco);
    for (int i = 0; i < 128; i++) {
        v.push_back(d[i]);
        suma ^= d[i];
    }
    v.push_back((uint8_t)(suma ^ dano));
    v.insert(v.end(), {0, 0, 0});
    return v;
}

// The steps build on each other: the frame written first is read back, then must survive a bad
// write, and the FLAG byte tells at each new command what happened before it.
TEST_F(Puerto, TarjetaLeerEscribirIdentificar) {
    montar(0, "c.mcd");
    uint8_t d[128];
    for (int i = 0; i < 128; i++) d[i] = (uint8_t)(0xC0 ^ i);
    std::vector<bool> acks;

    // Good write: FLAG 08 at index 1, 47 at index 137, ack after all but the last.
    seleccionar(0);
    std::vector<uint8_t> r1 = intercambio(orden_escritura(0x0123 & 0x3FF, d, 0), 170, &acks);
    soltar();
    EXPECT_EQ(r1[1], 0x08);
    EXPECT_EQ(std::vector<uint8_t>(r1.begin() + 2, r1.begin() + 5), std::vector<uint8_t>({0x5A, 0x5D, 0x00}));
    EXPECT_EQ(r1[5], 0x01) << "el byte anterior";
    EXPECT_EQ(r1[6], 0x23);
    // While receiving, the card echoes the byte sent one step before. Data fills indexes 6 to 133,
    // so the last data byte comes back at 134.
    EXPECT_EQ(r1[134], d[127]);
    EXPECT_EQ(std::vector<uint8_t>(r1.begin() + 135, r1.end()), std::vector<uint8_t>({0x5C, 0x5D, 0x47}));
    for (size_t i = 0; i < acks.size(); i++) EXPECT_EQ(acks[i], i + 1 < acks.size()) << i;
    uint8_t marco[128];
    // Looks at the card directly, without the serial line, so a fault in the read command cannot
    // hide one in the write.
    ASSERT_EQ(sio_tarjeta_leer_marco(0, 0x123, marco), 0);
    EXPECT_EQ(memcmp(marco, d, 128), 0);

    // Read back: FLAG now 00, the frame, its checksum and 47.
    seleccionar(0);
    acks.clear();
    std::vector<uint8_t> r2 = intercambio(orden_lectura(0x123), 170, &acks);
    soltar();
    // The checksum starts from the frame number, 01 xor 23 = 22, before the data is added.
    uint8_t suma = 0x01 ^ 0x23;
    for (int i = 0; i < 128; i++) suma ^= d[i];
    std::vector<uint8_t> esperado = {0xFF, 0x00, 0x5A, 0x5D, 0x00, 0x01, 0x5C, 0x5D, 0x01, 0x23};
    esperado.insert(esperado.end(), d, d + 128);
    esperado.insert(esperado.end(), {suma, 0x47});
    EXPECT_EQ(r2, esperado);
    EXPECT_FALSE(acks.back());

    // Bad checksum: 4E, frame unchanged, FLAG 04; the next good write clears it.
    uint8_t otro[128];
    memset(otro, 0x11, sizeof otro);
    seleccionar(0);
    std::vector<uint8_t> r3 = intercambio(orden_escritura(0x123, otro, 1), 170, nullptr);
    soltar();
    EXPECT_EQ(r3[137], 0x4E);
    ASSERT_EQ(sio_tarjeta_leer_marco(0, 0x123, marco), 0);
    EXPECT_EQ(memcmp(marco, d, 128), 0);
    seleccionar(0);
    std::vector<uint8_t> r4 = intercambio(orden_escritura(0x123, otro, 0), 170, nullptr);
    soltar();
    // FLAG is sent before the new data arrives, so this good write still shows the earlier error.
    // The identify command below then sees 00.
    EXPECT_EQ(r4[1], 0x04);
    EXPECT_EQ(r4[137], 0x47);

    // Identify, after the FLAG byte.
    seleccionar(0);
    acks.clear();
    std::vector<uint8_t> r5 = intercambio({0x81, 0x53, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 170, &acks);
    soltar();
    // The card describes itself as 0x0400 frames of 0x0080 bytes. Index 9 is the last reply and
    // has no pulse; the extra byte at index 10 gets FF.
    EXPECT_EQ(r5, std::vector<uint8_t>({0xFF, 0x00, 0x5A, 0x5D, 0x5C, 0x5D, 0x04, 0x00, 0x00, 0x80, 0xFF}));
    EXPECT_EQ(acks, std::vector<bool>({true, true, true, true, true, true, true, true, true, false, false}));

    // Frame 1024: FF at indexes 8 and 9, no acknowledge from 9 on.
    seleccionar(0);
    acks.clear();
    // Frames run from 0 to 1023, so 0x0400 is the first one out of range.
    std::vector<uint8_t> r6 = intercambio({0x81, 0x52, 0, 0, 0x04, 0x00, 0, 0, 0, 0, 0, 0}, 170, &acks);
    soltar();
    EXPECT_EQ(r6[8], 0xFF);
    EXPECT_EQ(r6[9], 0xFF);
    EXPECT_TRUE(acks[8]);
    EXPECT_FALSE(acks[9]);
    EXPECT_FALSE(acks[10]);
    EXPECT_EQ(r6[11], 0xFF);

    // An empty slot: 0x81 answered without acknowledge.
    seleccionar(1);
    acks.clear();
    intercambio({0x81, 0x52}, 170, &acks);
    soltar();
    EXPECT_EQ(acks, std::vector<bool>({false, false}));
}

// Saves the port in the middle of a card read, loads it back and compares, then damages the saved
// bytes one field at a time.
TEST_F(Puerto, EstadoGuardadoIdaYVueltaYRangos) {
    montar(0, "c.mcd");
    seleccionar(0);
    intercambio({0x81, 0x52, 0, 0, 0, 7, 0, 0, 0}, 170, nullptr);  // mid-transfer
    // With no buffer and no limit, the first pass just advances posicion, which gives the size to
    // allocate. In the streams below, a first field of 0 saves and 1 loads.
    FlujoEstado medir{0, nullptr, 0, ~0ull, 0, 0};
    sio_estado_serializar(&medir);
    std::vector<uint8_t> a(medir.posicion), b(medir.posicion);
    FlujoEstado fa{0, a.data(), 0, a.size(), 0, 0};
    sio_estado_serializar(&fa);
    // Pointers go out as zeros: the bytes do not depend on addresses.
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 8 + 120, a.begin() + 8 + 136), std::vector<uint8_t>(16, 0));
    // Offsets, here and in the table of bad values, count from byte 8 of the stream.
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 8 + 296, a.begin() + 8 + 312), std::vector<uint8_t>(16, 0));
    FlujoEstado lee{1, a.data(), 0, a.size(), 0, 0};
    sio_estado_serializar(&lee);
    EXPECT_EQ(lee.error, 0u);
    FlujoEstado fb{0, b.data(), 0, b.size(), 0, 0};
    sio_estado_serializar(&fb);
    EXPECT_EQ(a, b);
    // The transfer resumes where it was, the card still attached.
    bool p;
    // Nine bytes had gone out before saving, so the next is index 9, the low half of frame 7.
    EXPECT_EQ(byte(0, 170, &p), 0x07) << "índice 9: el byte bajo del marco";
    EXPECT_TRUE(p);
    // That last byte moved the transfer on, so the reference is taken again before trying the bad
    // sections.
    FlujoEstado fc{0, a.data(), 0, a.size(), 0, 0};
    sio_estado_serializar(&fc);

    struct Caso {
        size_t desplazamiento;
        uint8_t valor;
    } malos[] = {{20, 8}, {21, 9}, {136, 4}, {141, 0x80}, {44, 2}, {44 + 24, 9}, {80 + 24, 9}, {144, 0x11}, {147, 0x12}};
    // Each case spoils one byte of a good copy, so a refusal can have no other cause. Saving again
    // afterwards must give the reference, which means a section has to be checked before any of it
    // is applied.
    for (const Caso &c : malos) {
        std::vector<uint8_t> x = a;
        x[8 + c.desplazamiento] = c.valor;
        FlujoEstado f{1, x.data(), 0, x.size(), 0, 0};
        sio_estado_serializar(&f);
        EXPECT_NE(f.error, 0u) << c.desplazamiento;
        FlujoEstado g{0, b.data(), 0, b.size(), 0, 0};
        sio_estado_serializar(&g);
        EXPECT_EQ(b, a) << "una sección rechazada no cambia nada";
    }
}

// ---- Per-frame pad step ----

static std::vector<std::pair<uint32_t, uint16_t>> llamadas_filtro;
// Adds a different button per port, so the result shows which port the filter was told about.
static uint16_t filtro_prueba(uint32_t puerto, uint16_t b) {
    llamadas_filtro.push_back({puerto, b});
    return (uint16_t)(b | (puerto ? BOTON_L1 : BOTON_R1));
}
static uint16_t gancho_local;
// Ignores the local buttons for its output, so the two fixed values can come from nowhere else.
static void gancho_prueba(uint16_t local, uint16_t salida[2]) {
    gancho_local = local;
    salida[0] = 0x1111;
    salida[1] = 0x2222;
}
// Turns the inverted bytes back into pressed bits: F7 BF becomes 0x4008. An unplugged pad gives
// 0xFFFF, which would also mean every button held, a case these tests do not use.
static uint16_t botones_bios(uint32_t puerto) {
    uint8_t b[4];
    if (sio_mando_bios(puerto, b) != 4) return 0xFFFF;  // not connected
    return (uint16_t)~(b[2] | b[3] << 8);
}

TEST_F(Puerto, PasoDeMandosPorCuadro) {
    mandos_prueba[0] = EstadoMando{BOTON_CRUZ, {1, 2, 3, 4}, 1};
    sio_cuadro();
    EXPECT_EQ(botones_bios(0), BOTON_CRUZ);
    EXPECT_EQ(botones_bios(1), 0xFFFF) << "sin segundo mando el puerto 2 queda vacío";
    // Port 1's script reaches the game only while port 1 is connected.
    sio_entrada_guion(1, 1, BOTON_TRIANGULO);
    sio_cuadro();
    EXPECT_EQ(botones_bios(1), 0xFFFF);
    mandos_prueba[1] = EstadoMando{BOTON_CIRCULO, {0x80, 0x80, 0x80, 0x80}, 1};
    sio_cuadro();
    // The script was given while the port was empty. It was kept, and joins the pad's own buttons
    // once a pad is there.
    EXPECT_EQ(botones_bios(1), BOTON_CIRCULO | BOTON_TRIANGULO);

    // Script, then the filter for port 0 and port 1, then the hook over both ports.
    sio_entrada_guion(0, 1, BOTON_START);
    sio_filtro_mando = filtro_prueba;
    llamadas_filtro.clear();
    sio_cuadro();
    ASSERT_EQ(llamadas_filtro.size(), 2u);
    EXPECT_EQ(llamadas_filtro[0], std::make_pair(0u, (uint16_t)(BOTON_CRUZ | BOTON_START)));
    EXPECT_EQ(llamadas_filtro[1], std::make_pair(1u, (uint16_t)(BOTON_CIRCULO | BOTON_TRIANGULO)));
    EXPECT_EQ(botones_bios(0), BOTON_CRUZ | BOTON_START | BOTON_R1);
    EXPECT_EQ(botones_bios(1), BOTON_CIRCULO | BOTON_TRIANGULO | BOTON_L1);
    sio_gancho_mandos = gancho_prueba;
    // With the second pad unplugged, the value seen on its port can come from the hook alone.
    mandos_prueba[1].conectado = 0;
    sio_cuadro();
    EXPECT_EQ(gancho_local, BOTON_CRUZ | BOTON_START | BOTON_R1) << "el gancho recibe el puerto 1 ya filtrado";
    EXPECT_EQ(botones_bios(0), 0x1111);
    EXPECT_EQ(botones_bios(1), 0x2222) << "con el gancho el puerto 2 está conectado";
    sio_gancho_mandos = nullptr;
    sio_filtro_mando = nullptr;
    sio_cuadro();
    // The pad is still unplugged, so the connection lent by the hook must go away with it.
    EXPECT_EQ(botones_bios(1), 0xFFFF);

    // After sio_ignorar_guion overrides are still recorded but never applied.
    sio_ignorar_guion();
    sio_entrada_guion(0, 1, BOTON_SELECT);
    sio_cuadro();
    // START, scripted earlier, is gone too: the pad's own button is what remains.
    EXPECT_EQ(botones_bios(0), BOTON_CRUZ);
}

// ---- Card slots and background saves ----

static std::vector<std::string> avisos;
// Ports are numbered from 0 here, while the log messages checked below call the same slot "puerto
// 1".
static void aviso_prueba(uint32_t puerto, const char *ruta) {
    avisos.push_back(std::to_string(puerto) + ":" + ruta);
}

// Adds a folder, a record of finished saves and a frame step to the serial fixture. On the way out
// the base ejects the cards first, while the callback is still in place, because ejecting may
// itself save.
struct Ranuras : Puerto {
    std::string dir;
    void SetUp() override {
        Puerto::SetUp();
        dir = carpeta_prueba();
        avisos.clear();
        sio_aviso_guardado(aviso_prueba);
    }
    void TearDown() override {
        Puerto::TearDown();
        sio_aviso_guardado(nullptr);
    }
    // One frame of about 16.7 ms, waiting for a save the step started.
    void cuadro() {
        // One second of calm takes 60 of these steps, 1000980 microseconds. Waiting for the save
        // inside the step ties it to a known frame, whatever the speed of the machine.
        reloj_prueba_us += 16683;
        sio_cuadro();
        sio_tarjetas_esperar_guardado();
    }
    // Formats the image before writing it, so that insertion meets a valid card and not a new one.
    std::string tarjeta_existente(const std::string &nombre) {
        std::vector<uint8_t> img(TARJETA_BYTES);
        tarjeta_formatear(img.data());
        escribir(dir + "/" + nombre, img);
        return dir + "/" + nombre;
    }
};

TEST_F(Ranuras, GuardaTrasUnSegundoDeCalmaNoDuranteLasEscrituras) {
    std::string ruta = tarjeta_existente("c.mcd");
    reloj_prueba_us = 5000000;
    ASSERT_EQ(sio_tarjeta_insertar(0, ruta.c_str()), 0);
    cuadro();
    uint8_t d[128] = {0};
    uint64_t ultimo = 0;
    for (int f = 0; f < 600; f++) {  // ten seconds of writes
        // Changes the byte each frame, so that each write is a real change that restarts the wait.
        // The last value is 599 & 0xFF = 87.
        d[0] = (uint8_t)f;
        ASSERT_EQ(sio_tarjeta_escribir_marco(0, 80, d), 0);
        cuadro();
        ultimo = reloj_prueba_us;
    }
    EXPECT_TRUE(avisos.empty()) << "nada se guarda mientras el juego escribe";
    // A write that repeats the bytes postpones the save without making it unsaved.
    ASSERT_EQ(sio_tarjeta_escribir_marco(0, 80, d), 0);
    cuadro();
    ultimo = reloj_prueba_us;
    uint64_t guardado = 0;
    // Ends at the first notice or after two seconds, so a save that does not come fails the check
    // below and does not hang.
    for (int f = 0; f < 120 && avisos.empty(); f++) {
        cuadro();
        guardado = reloj_prueba_us;
    }
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0], "0:" + ruta);
    EXPECT_GE(guardado - ultimo, 1000000u);
    // The save happens in a frame step, so it may come up to two frames after the second is over,
    // but not before it.
    EXPECT_LT(guardado - ultimo, 1000000u + 2 * 16683u);
    EXPECT_EQ(leer(ruta)[128 * 80], 599 & 0xFF);
    EXPECT_TRUE(fs::exists(ruta + ".respaldo"));
    for (int f = 0; f < 120; f++) cuadro();
    EXPECT_EQ(avisos.size(), 1u) << "sin cambios no hay más guardados";

    // sio_tarjeta_guardar_ya does not wait for the quiet second.
    d[0] = 0xEE;
    sio_tarjeta_escribir_marco(0, 81, d);
    ASSERT_EQ(sio_tarjeta_guardar_ya(0), 0);
    // The call starts the save without waiting for it, so the file can be checked only after this.
    sio_tarjetas_esperar_guardado();
    EXPECT_EQ(avisos.size(), 2u);
    EXPECT_EQ(leer(ruta)[128 * 81], 0xEE);
    EXPECT_EQ(sio_tarjeta_guardar_ya(2), -1);
}

TEST_F(Ranuras, TarjetaNuevaSeCreaEnElPrimerCuadroReinsertarYApagarGuardan) {
    std::string nueva = dir + "/nueva.mcd";
    reloj_prueba_us = 2000000;
    ASSERT_EQ(sio_tarjeta_insertar(0, nueva.c_str()), 0);
    cuadro();
    EXPECT_TRUE(fs::exists(nueva));
    // Re-inserting saves the old card's changes first.
    uint8_t d[128];
    memset(d, 0x42, sizeof d);
    sio_tarjeta_escribir_marco(0, 90, d);
    std::string otra = tarjeta_existente("otra.mcd");
    ASSERT_EQ(sio_tarjeta_insertar(0, otra.c_str()), 0);
    // No frame ran and nothing was awaited since the write, so the insertion itself must have
    // finished the save.
    EXPECT_EQ(leer(nueva)[128 * 90], 0x42);
    // Shutdown finishes a running save and saves what is left.
    sio_tarjeta_escribir_marco(0, 91, d);
    sio_tarjeta_guardar_ya(0);
    d[0] = 0x43;
    sio_tarjeta_escribir_marco(0, 92, d);
    // Frame 91 belongs to the save just started and frame 92 was changed after it. Ejecting has to
    // wait for the first save and then make another, or 92 would be lost.
    sio_tarjetas_expulsar();
    std::vector<uint8_t> f = leer(otra);
    EXPECT_EQ(f[128 * 91], 0x42);
    EXPECT_EQ(f[128 * 92], 0x43);
    EXPECT_EQ(sio_tarjeta_presente(0), 0);
    EXPECT_EQ(sio_tarjetas_fallidas(), 0u);
}

// Two slots saving over one file would destroy each other's changes, so a file already in use is
// refused under any of its names.
TEST_F(Ranuras, MismaTarjetaEnLosDosPuertosSeRechaza) {
    std::string ruta = tarjeta_existente("c.mcd");
    ASSERT_EQ(sio_tarjeta_insertar(0, ruta.c_str()), 0);
    EXPECT_EQ(sio_tarjeta_insertar(1, ruta.c_str()), -1);
    fs::create_symlink("c.mcd", dir + "/enlace.mcd");
    EXPECT_EQ(sio_tarjeta_insertar(1, (dir + "/enlace.mcd").c_str()), -1);
    // A hard link has a real path of its own, so comparing resolved paths is not enough: the
    // file's identity has to be compared.
    fs::create_hard_link(ruta, dir + "/duro.mcd");
    EXPECT_EQ(sio_tarjeta_insertar(1, (dir + "/duro.mcd").c_str()), -1);
    EXPECT_EQ(sio_tarjeta_presente(1), 0);
    // Not made yet, reached by two spellings.
    std::string nueva = dir + "/n.mcd";
    ASSERT_EQ(sio_tarjeta_insertar(0, nueva.c_str()), 0);
    EXPECT_EQ(sio_tarjeta_insertar(1, (dir + "/./n.mcd").c_str()), -1);
    // Another new file in the same folder is accepted, so the refusal above is not due to the
    // folder.
    EXPECT_EQ(sio_tarjeta_insertar(1, (dir + "/m.mcd").c_str()), 0);
}

static int fallos_renombrar;
// Fails the rename and lets the other steps pass. The increment counts the attempts, and its
// comparison is true from the first one on.
static int fallar_renombrar(int paso, const char *) { return paso == PASO_RENOMBRAR && ++fallos_renombrar > 0; }

TEST_F(Ranuras, GuardadoFallidoAvisaReintentaYNoTocaElArchivo) {
    std::string ruta = tarjeta_existente("c.mcd");
    std::vector<uint8_t> original = leer(ruta);
    reloj_prueba_us = 3000000;
    ASSERT_EQ(sio_tarjeta_insertar(0, ruta.c_str()), 0);
    cuadro();
    // The backup is made at the first save: make it now, so the failures below
    // are the card's own.
    uint8_t d[128];
    memset(d, 0x99, sizeof d);
    sio_tarjeta_escribir_marco(0, 85, d);
    sio_tarjeta_guardar_ya(0);
    sio_tarjetas_esperar_guardado();
    original = leer(ruta);
    ASSERT_EQ(avisos.size(), 1u);

    fallos_renombrar = 0;
    tarjeta_fallo_inyectado = fallar_renombrar;
    d[0] = 1;
    sio_tarjeta_escribir_marco(0, 86, d);
    int nivel = registro_nivel;
    // At level 0 errors are still printed, so the capture holds little else. The old level is put
    // back before the checks.
    registro_nivel = 0;
    testing::internal::CaptureStderr();
    cuadro();
    for (int f = 0; f < 200; f++) cuadro();  // about 3.3 s
    std::string log = testing::internal::GetCapturedStderr();
    registro_nivel = nivel;
    EXPECT_NE(log.find("puerto 1: no se pudo guardar (no se pudo reemplazar el archivo (queda el .tmp): " + ruta +
                       "); el archivo original no se tocó"),
              std::string::npos)
        << log;
    // 201 frames are about 3.35 s. Attempts fall near frames 60, 120 and 180, and a fourth would
    // need some 240.
    EXPECT_EQ(fallos_renombrar, 3) << "un intento por segundo de calma";
    // The new content goes to a .tmp file first, so a failed rename leaves the old card whole.
    EXPECT_EQ(leer(ruta), original);
    EXPECT_EQ(avisos.size(), 1u);

    tarjeta_fallo_inyectado = nullptr;
    for (int f = 0; f < 70; f++) cuadro();
    // The card was still marked unsaved, so 70 calm frames are enough for a retry without any new
    // write.
    EXPECT_EQ(avisos.size(), 2u);
    EXPECT_EQ(leer(ruta)[128 * 86], 1);

    // At shutdown a failure is counted for the exit report.
    tarjeta_fallo_inyectado = fallar_renombrar;
    d[0] = 2;
    sio_tarjeta_escribir_marco(0, 87, d);
    testing::internal::CaptureStderr();
    sio_tarjetas_expulsar();
    log = testing::internal::GetCapturedStderr();
    // The three failed attempts made while running are not in this count: it covers what was lost
    // at shutdown.
    EXPECT_EQ(sio_tarjetas_fallidas(), 1u);
    EXPECT_NE(log.find("puerto 1: no se pudo guardar"), std::string::npos);
}

// ---- The guest program through the whole engine ----

static uint64_t reloj_de_cuadros(void) { return bus_contador_cuadros * 16683; }

// Runs the guest program with the pad reader, clock and failure hook that the test has installed
// beforehand.
static int correr_motor(const std::vector<std::string> &extra, std::string *errores) {
    return prueba_programa_aqui("sio", extra, errores);
}

TEST(ProgramaSio, MandosYMarcoDeTarjetaHastaElArchivo) {
    mandos_prueba[0] = EstadoMando{BOTON_START | BOTON_CRUZ, {0x80, 0x80, 0x80, 0x80}, 1};
    mandos_prueba[1] = EstadoMando{BOTON_CIRCULO, {0x80, 0x80, 0x80, 0x80}, 1};
    sio_fijar_lector_mandos(lector_prueba);
    // Ties the quiet second to emulated frames, 16683 microseconds each, so the host's speed does
    // not change when it ends.
    sio_fijar_reloj(reloj_de_cuadros);
    std::string ruta = prueba_carpeta() + "/programa.mcd";
    std::string log;
    EXPECT_EQ(correr_motor({"--tarjeta1", ruta, "--log", "2"}, &log), 0);
    EXPECT_NE(log.find("el juego llamó a exit(0)"), std::string::npos) << log;
    // The worker may finish before or during shutdown, as the machine's load decides;
    // the save policy itself is checked above with an injected clock.
    ASSERT_NE(log.find("puerto 1 guardado en " + ruta), std::string::npos) << log;
    std::vector<uint8_t> f = leer(ruta);
    ASSERT_EQ(f.size(), TARJETA_BYTES);
    // The guest fills frame 100 with i * 3 + 1 cut to a byte: for i = 127, 382 becomes 126.
    for (int i = 0; i < 128; i++) ASSERT_EQ(f[128 * 100 + i], (uint8_t)(i * 3 + 1)) << i;
}

TEST(ProgramaSio, GuardadoFallidoAlCerrarVaAlInforme) {
    mandos_prueba[0] = EstadoMando{BOTON_START | BOTON_CRUZ, {0x80, 0x80, 0x80, 0x80}, 1};
    mandos_prueba[1] = EstadoMando{BOTON_CIRCULO, {0x80, 0x80, 0x80, 0x80}, 1};
    sio_fijar_lector_mandos(lector_prueba);
    sio_fijar_reloj(reloj_de_cuadros);
    // With each rename failing, no save can succeed, neither during the run nor at the end.
    tarjeta_fallo_inyectado = fallar_renombrar;
    std::string ruta = prueba_carpeta() + "/fallida.mcd";
    std::string log;
    EXPECT_EQ(correr_motor({"--tarjeta1", ruta, "--log", "0"}, &log), 1);
    // There is no fixture here to clear the hook, so it is removed before the checks.
    tarjeta_fallo_inyectado = nullptr;
    EXPECT_NE(log.find("  tarjetas: 1 guardado(s) fallaron al cerrar"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR] tarjeta puerto 1: no se pudo guardar"), std::string::npos) << log;
    // The rename is what gives the card its final name, so a new card that could not be saved
    // leaves no file there.
    EXPECT_FALSE(fs::exists(ruta));
}
