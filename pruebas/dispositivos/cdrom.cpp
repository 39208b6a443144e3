// CD-ROM drive in process: a drive of the test's own with a controlled cycle
// counter and an IRQ recorder, driven through its ports. Expected cycles come from
// the console's timings, not from our output.
#include "dispositivos/cdrom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "dispositivos/chd.h"
#include "dispositivos/sector_cd.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/dispositivos/discos.h"

typedef std::vector<uint8_t> Bytes;

// The sound processor's CD inputs, recorded (the test links with --wrap).
static std::vector<std::vector<int16_t>> cdda_recibido;
static std::vector<Bytes> xa_recibido;
static std::vector<Bytes> xa_volumenes;
// The linker sends calls to spu_cdda_entrada here by its mangled name. A frame is one left and one
// right sample, so n frames are 2 * n values. They are copied at once, and each call becomes one
// entry, which lets a test count sectors.
extern "C" void __wrap__Z16spu_cdda_entradaPKsj(const int16_t *cuadros, uint32_t n) {
    cdda_recibido.emplace_back(cuadros, cuadros + 2 * n);
}
extern "C" uint32_t __wrap__Z14spu_xa_entradaPKhS0_j(const uint8_t *sector, const uint8_t *volumen,
                                                        uint32_t silencio) {
    // Calls with silencio set are left out, so the record holds just the sectors meant to be
    // heard.
    if (!silencio) {
        xa_recibido.emplace_back(sector, sector + CDROM_SECTOR);
        xa_volumenes.emplace_back(volumen, volumen + 4);
    }
    return 0;
}

struct Respuesta {
    int irq;
    Bytes b;
    uint64_t ciclo;
};

// A drive with its own clock. Every delivered response is read out and
// acknowledged at once, as a game's CD library does.
struct Banco {
    // Owned by the bench: created in the constructor, and deleted in the destructor after its
    // image is closed.
    CdromUnidad *u;
    uint64_t ciclo = 0;
    std::vector<std::pair<uint64_t, uint32_t>> irqs;

    // The sinks take the drive as context; the IRQ recorder finds the bench
    // through the one bench alive.
    static Banco *actual;
    static void aviso(void *, uint32_t nivel) { actual->irqs.emplace_back(actual->ciclo, nivel); }
    Banco() {
        actual = this;
        u = new CdromUnidad();
        // The XA and CD audio sinks are the engine's own, and their output ends in the wrapped
        // functions above. Just the IRQ line is replaced, by the recorder.
        u->salidas = CdromSalidas{u, cdrom_xa_entregar, cdrom_cdda_mezclar, aviso};
        cdrom_reiniciar(u);
        u->c.irq_habilitadas = 0x1F;
    }
    explicit Banco(const std::string &ruta) : Banco() { abrir(ruta); }
    ~Banco() {
        cdrom_cerrar_imagen(u);
        delete u;
    }
    void abrir(const std::string &ruta) {
        ASSERT_EQ(cdrom_abrir_imagen(u, ruta.c_str()), 0) << ruta;
        // A new disc is followed by a reset, so the interrupt mask has to be set again after it,
        // as in the constructor.
        cdrom_reiniciar(u);
        u->c.irq_habilitadas = 0x1F;
    }
    void escribir(uint32_t puerto, uint8_t v) { cdrom_escribir_puerto(u, puerto, v); }
    uint8_t leer(uint32_t puerto) { return cdrom_leer_puerto(u, puerto); }
    void avanzar(int64_t n) {
        while (n > 0) {
            // The drive takes a signed 32-bit step, so long waits are cut into pieces of at most
            // 2^30 cycles: 3000000000 becomes two of 1073741824 and one of 852516352.
            int32_t p = n > (1 << 30) ? (1 << 30) : (int32_t)n;
            cdrom_avanzar(u, p);
            ciclo += (uint64_t)p;
            n -= p;
        }
    }
    void comando(uint8_t cmd, const Bytes &p = {}) {
        // Ports 1 to 3 change meaning with the index written to port 0; index 0 makes port 2 the
        // parameter FIFO and port 1 the command. Parameters go first because the command byte
        // starts the command with what the FIFO holds.
        escribir(0, 0);
        for (uint8_t v : p) escribir(2, v);
        escribir(1, cmd);
    }
    Respuesta tomar() {
        // The interrupt number is read before the acknowledgement clears it. No emulated time
        // passes in here, so the recorded cycle is the one of the delivery.
        Respuesta r{u->c.irq_banderas, {}, ciclo};
        escribir(0, 0);
        while (leer(0) & 0x20) r.b.push_back(leer(1));
        // With index 1, port 3 is the flag register, and writing 0x1F acknowledges all five bits.
        // The index then goes back to 0, where the other helpers and status reads expect it.
        escribir(0, 1);
        escribir(3, 0x1F);
        escribir(0, 0);
        return r;
    }
    // Jumps from event to event up to the next delivered response.
    bool siguiente(Respuesta &r, uint64_t limite = 400000000) {
        uint64_t fin = ciclo + limite;
        // A response already waiting is taken without moving the clock. A negative time means that
        // the drive has nothing planned, and an event past the limit returns false with the clock
        // still before it.
        while (u->c.irq_banderas == 0) {
            int64_t t = cdrom_proximo_evento(u);
            if (t < 0 || ciclo + (uint64_t)t > fin) return false;
            // An event due now still moves one cycle, or the loop could turn for ever without
            // progress.
            avanzar(t < 1 ? 1 : t);
        }
        r = tomar();
        return true;
    }
};
Banco *Banco::actual;

static uint8_t bcd(unsigned v) { return disco_bcd(v); }

// Position as the drive's commands take it, in BCD and with the two-second offset: LBA 16 is 00 02
// 16.
static Bytes msf(int32_t lba) {
    uint8_t m, s, f;
    disco_lba_a_msf(lba, &m, &s, &f);
    return {bcd(m), bcd(s), bcd(f)};
}

// ---------------------------------------------------------------- commands

struct Esperada {
    int irq;
    Bytes b;
    uint64_t ciclo;  // after the command byte was written
};

// One command with the whole exchange expected from it. preparar may be null; it runs after the
// disc is open and sets controller fields directly, which saves reaching that state through other
// commands.
struct CasoComando {
    const char *nombre;
    bool con_disco;
    std::function<void(CdromUnidad *)> preparar;
    uint8_t comando;
    Bytes parametros;
    std::vector<Esperada> esperadas;
};

static void ver_caso(Banco &b, const CasoComando &c) {
    if (c.preparar) c.preparar(b.u);
    // All expected times count from this one moment, so a second response's time includes the
    // first one's delay.
    uint64_t t0 = b.ciclo;
    b.escribir(0, 0);
    for (uint8_t v : c.parametros) b.escribir(2, v);
    b.escribir(1, c.comando);
    for (const Esperada &e : c.esperadas) {
        Respuesta r;
        ASSERT_TRUE(b.siguiente(r)) << c.nombre;
        EXPECT_EQ(r.irq, e.irq) << c.nombre;
        EXPECT_EQ(r.b, e.b) << c.nombre;
        EXPECT_EQ(r.ciclo - t0, e.ciclo) << c.nombre;
    }
    Respuesta r;
    // Nothing more may arrive for 40 million cycles. That is longer than the slowest second
    // response in the table, 25845878 cycles after the first, so a stray one of that kind would
    // still be caught.
    EXPECT_FALSE(b.siguiente(r, 40000000)) << c.nombre << ": a response too many, INT" << r.irq;
}

// Cycles from the command byte to the first response, for most commands with the motor running.
// Init takes longer, and Getstat without a disc takes less.
static const uint64_t CMD = 50401;

TEST(CdromComandos, RespuestasYCiclos) {
    auto motor_apagado = [](CdromUnidad *u) { u->c.estado = 0; };
    auto modo = [](uint8_t m) { return [m](CdromUnidad *u) { u->c.modo = m; }; };
    auto turbo = [](int t) { return [t](CdromUnidad *u) { cdrom_poner_turbo(u, t); }; };
    // Fakes a read in progress. The timer of a billion cycles keeps sectors from arriving during
    // the case, so only the responses to the command appear, and status 0x22 is motor on plus
    // reading.
    auto leyendo = [](uint8_t m, int t) {
        return [m, t](CdromUnidad *u) {
            u->c.modo = m;
            cdrom_poner_turbo(u, t);
            u->c.actividad = CDROM_LEE;
            u->c.actividad_temporizador = 1000000000;
            u->c.estado = 0x22;
        };
    };
    // Error replies: the status with its error bit (0x02 becomes 0x03), then the reason. As the
    // cases show, 0x20 is a wrong number of parameters, 0x40 an unknown command, 0x10 a bad value
    // and 0x80 a command that can't be carried out now.
    const Bytes e20{0x03, 0x20}, e40{0x03, 0x40}, e10{0x03, 0x10}, e80{0x03, 0x80};
    // The mode and turbo cases come in pairs that show which time scales. Pausing a double-speed
    // read at turbo 2 takes 1097107 / 2 = 548553 cycles, while the same pause with XA on (mode
    // 0xC0) keeps the full 1097107 even at turbo 4.
    const std::vector<CasoComando> casos = {
        {"Getstat", true, nullptr, 0x01, {}, {{3, {0x02}, CMD}}},
        {"Init", true, nullptr, 0x0A, {}, {{3, {0x02}, 81102}, {2, {0x02}, 81102 + 81102}}},
        {"MotorOn encendido", true, nullptr, 0x07, {}, {{3, {0x02}, CMD}, {2, {0x02}, CMD + 7666}}},
        {"MotorOn apagado", true, motor_apagado, 0x07, {}, {{3, {0x00}, CMD}, {2, {0x02}, CMD + 16934400}}},
        {"Stop", true, nullptr, 0x08, {}, {{3, {0x02}, CMD}, {2, {0x00}, CMD + 13863626}}},
        {"Stop doble", true, modo(0x80), 0x08, {}, {{3, {0x02}, CMD}, {2, {0x00}, CMD + 25845878}}},
        {"Stop sin motor", true, motor_apagado, 0x08, {}, {{3, {0x00}, CMD}, {2, {0x00}, CMD + 7547}}},
        {"Stop turbo", true, turbo(2), 0x08, {}, {{3, {0x02}, CMD}, {2, {0x00}, CMD + 50401}}},
        {"Pause quieto", true, nullptr, 0x09, {}, {{3, {0x02}, CMD}, {2, {0x02}, CMD + 7666}}},
        {"Pause leyendo", true, leyendo(0, 1), 0x09, {}, {{3, {0x22}, CMD}, {2, {0x02}, CMD + 2168860}}},
        {"Pause doble turbo", true, leyendo(0x80, 2), 0x09, {}, {{3, {0x22}, CMD}, {2, {0x02}, CMD + 1097107 / 2}}},
        {"Pause XA sin turbo", true, leyendo(0xC0, 4), 0x09, {}, {{3, {0x22}, CMD}, {2, {0x02}, CMD + 1097107}}},
        {"Mute", true, nullptr, 0x0B, {}, {{3, {0x02}, CMD}}},
        {"Demute", true, nullptr, 0x0C, {}, {{3, {0x02}, CMD}}},
        {"Setfilter", true, nullptr, 0x0D, {1, 2}, {{3, {0x02}, CMD}}},
        {"Setmode", true, nullptr, 0x0E, {0x80}, {{3, {0x02}, CMD}}},
        {"Getparam", true,
         [](CdromUnidad *u) {
             u->c.modo = 0x80;
             u->c.filtro_archivo = 1;
             u->c.filtro_canal = 2;
         },
         0x0F, {}, {{3, {0x02, 0x80, 0x00, 0x01, 0x02}, CMD}}},
        {"GetlocL sin cabecera", true, nullptr, 0x10, {}, {{5, e80, CMD}}},
        {"SetSession 1", true, nullptr, 0x12, {1}, {{3, {0x02}, CMD}, {2, {0x02}, CMD + 201604}}},
        {"SetSession 2", true, nullptr, 0x12, {2}, {{5, e10, CMD}}},
        {"Forward", true, nullptr, 0x04, {}, {{3, {0x02}, CMD}}},
        {"Backward", true, nullptr, 0x05, {}, {{3, {0x02}, CMD}}},
        {"Test 04", true, nullptr, 0x19, {0x04}, {{3, {0x02}, CMD}}},
        {"Test 05", true, nullptr, 0x19, {0x05}, {{3, {0x00, 0x00}, CMD}}},
        {"Test 20", true, nullptr, 0x19, {0x20}, {{3, {0x94, 0x09, 0x19, 0xC0}, CMD}}},
        {"Test 99", true, nullptr, 0x19, {0x99}, {{5, e10, CMD}}},
        {"Test sin parámetro", true, nullptr, 0x19, {}, {{5, e20, CMD}}},
        {"GetID", true, nullptr, 0x1A, {}, {{3, {0x02}, CMD}, {2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}, CMD + 18944}}},
        {"Reset", true, modo(0x80), 0x1C, {}, {{3, {0x02}, CMD}}},
        {"GetQ", true, nullptr, 0x1D, {}, {{3, {0x02}, CMD}, {2, Bytes(10, 0), CMD + 100802}}},
        {"ReadTOC", true, nullptr, 0x1E, {}, {{3, {0x02}, CMD}, {2, {0x02}, CMD + 16934400}}},
        {"ReadTOC turbo", true, turbo(2), 0x1E, {}, {{3, {0x02}, CMD}, {2, {0x02}, CMD + 100802}}},
        {"Setloc con dos", true, nullptr, 0x02, {0x00, 0x02}, {{5, e20, CMD}}},
        {"Getstat con uno", true, nullptr, 0x01, {0x00}, {{5, e20, CMD}}},
        {"GetTD sin pista", true, nullptr, 0x14, {}, {{5, e20, CMD}}},
        {"comando 00", true, nullptr, 0x00, {}, {{5, e40, CMD}}},
        {"comando 17", true, nullptr, 0x17, {}, {{5, e40, CMD}}},
        {"comando 18", true, nullptr, 0x18, {}, {{5, e40, CMD}}},
        {"comando 1F", true, nullptr, 0x1F, {}, {{5, e40, CMD}}},
        // No disc: the shell-open status; Getstat waits less with the motor off.
        {"sin disco Getstat", false, nullptr, 0x01, {}, {{3, {0x10}, 23796}}},
        {"sin disco GetID", false, nullptr, 0x1A, {}, {{3, {0x10}, CMD}, {5, {0x08, 0x40, 0, 0, 0, 0, 0, 0}, CMD + 18944}}},
        {"sin disco Setloc", false, nullptr, 0x02, {0, 2, 0}, {{3, {0x10}, CMD}}},
        {"sin disco Setmode", false, nullptr, 0x0E, {0}, {{3, {0x10}, CMD}}},
        {"sin disco ReadN", false, nullptr, 0x06, {}, {{5, {0x11, 0x80}, CMD}}},
        {"sin disco GetTN", false, nullptr, 0x13, {}, {{5, {0x11, 0x80}, CMD}}},
        {"sin disco 1F", false, nullptr, 0x1F, {}, {{5, {0x11, 0x80}, CMD}}},
        {"sin disco 00", false, nullptr, 0x00, {}, {{5, {0x11, 0x80}, CMD}}},
    };
    // Each case gets a drive of its own, since commands such as Stop or Setmode leave state behind
    // that would change the next one's times.
    for (const CasoComando &c : casos) {
        Banco b;
        if (c.con_disco) b.abrir(disco("datos.iso"));
        ver_caso(b, c);
    }
}

TEST(CdromComandos, StopApagaElMotorSoloAlFinal) {
    Banco b(disco("datos.iso"));
    b.u->c.modo = 0x80;
    b.comando(0x08);
    Respuesta r;
    ASSERT_TRUE(b.siguiente(r));
    // Stops one cycle short of the second response at double speed. The motor bit must still be
    // set there, and must clear in the same cycle in which INT2 arrives.
    b.avanzar(25845878 - 1);
    EXPECT_EQ(b.u->c.estado & CDROM_ST_MOTOR, CDROM_ST_MOTOR);
    EXPECT_EQ(b.u->c.irq_banderas, 0);
    b.avanzar(1);
    EXPECT_EQ(b.u->c.estado & CDROM_ST_MOTOR, 0);
    EXPECT_EQ(b.u->c.irq_banderas, 2);
}

TEST(CdromComandos, SetlocInvalidoNoMueveElDestino) {
    Banco b(disco("datos.iso"));
    Respuesta r;
    // The frame byte is BCD, so 0x16 is 16 and 00:02:16 is LBA 16. The next command lacks its
    // third byte and must leave that target alone.
    b.comando(0x02, {0x00, 0x02, 0x16});
    ASSERT_TRUE(b.siguiente(r));
    EXPECT_EQ(b.u->c.setloc_destino, 16u);
    b.comando(0x02, {0x00, 0x03});
    ASSERT_TRUE(b.siguiente(r));
    EXPECT_EQ(r.b, (Bytes{0x03, 0x20}));
    EXPECT_EQ(b.u->c.setloc_destino, 16u);
}

// A cue disc: data track 1, audio track 2 with a 30-sector pregap stored in its file.
TEST(CdromComandos, PistasYPosicionEnDiscoCue) {
    Banco b(disco("mixto.cue"));
    // Both files hold raw sectors of 2352 bytes, so their lengths give the track sizes without
    // asking the code under test.
    const int32_t n = (int32_t)(leer_bytes(disco("datos.bin")).size() / 2352);
    const int32_t total = n + (int32_t)(leer_bytes(disco("audio.raw")).size() / 2352);
    ASSERT_EQ(b.u->imagen.total_sectores, (uint32_t)total);
    struct Caso {
        uint8_t cmd;
        Bytes p, esperado;
    };
    // Track 0 stands for the end of the disc, and track 2 begins at its index 1, 30 sectors into
    // the audio file. GetTD answers with minutes and seconds alone, so the frame byte of these
    // positions isn't compared.
    Bytes td0 = msf(total), td2 = msf(n + 30);
    const std::vector<Caso> casos = {
        {0x13, {}, {0x02, 0x01, 0x02}},
        {0x14, {0x00}, {0x02, td0[0], td0[1]}},
        {0x14, {0x01}, {0x02, 0x00, 0x02}},
        {0x14, {0x02}, {0x02, td2[0], td2[1]}},
        {0x14, {0x03}, {0x03, 0x10}},
    };
    Respuesta r;
    for (const Caso &c : casos) {
        b.comando(c.cmd, c.p);
        ASSERT_TRUE(b.siguiente(r));
        EXPECT_EQ(r.b, c.esperado) << std::hex << (int)c.cmd;
    }
    // GetlocP in the pregap (index 0, distance to index 1) and after index 1.
    for (int32_t lba : {n + 10, n + 40, 5}) {
        Bytes m = msf(lba);
        // Setloc gives one response and the seek gives two, INT3 when accepted and INT2 when the
        // head has arrived. GetlocP is sent after both so that it reports the new position.
        b.comando(0x02, {m[0], m[1], m[2]});
        ASSERT_TRUE(b.siguiente(r));
        b.comando(0x15);
        ASSERT_TRUE(b.siguiente(r));
        ASSERT_TRUE(b.siguiente(r));
        EXPECT_EQ(r.irq, 2);
        b.comando(0x11);
        ASSERT_TRUE(b.siguiente(r));
        Bytes esperado;
        // The relative time counts down to index 1 and then up from it, in BCD. n + 10 lies 20
        // sectors before n + 30, hence index 0 and 0x20; n + 40 lies 10 past it, hence index 1 and
        // 0x10; LBA 5 is 5 sectors into track 1.
        if (lba == n + 10) esperado = {0x02, 0x00, 0x00, 0x00, 0x20, m[0], m[1], m[2]};
        else if (lba == n + 40) esperado = {0x02, 0x01, 0x00, 0x00, 0x10, m[0], m[1], m[2]};
        else esperado = {0x01, 0x01, 0x00, 0x00, 0x05, m[0], m[1], m[2]};
        EXPECT_EQ(r.b, esperado) << lba;
    }
    // GetlocL after a data sector: its header, then four zero bytes for mode 1.
    b.comando(0x02, {0x00, 0x02, 0x16});
    ASSERT_TRUE(b.siguiente(r));
    b.comando(0x06);
    ASSERT_TRUE(b.siguiente(r));
    ASSERT_TRUE(b.siguiente(r));
    EXPECT_EQ(r.irq, 1);
    // The read is paused first, and both of its responses are taken, so that no further sector can
    // replace the header or put its INT1 ahead of the GetlocL answer.
    b.comando(0x09);
    ASSERT_TRUE(b.siguiente(r));
    ASSERT_TRUE(b.siguiente(r));
    b.comando(0x10);
    ASSERT_TRUE(b.siguiente(r));
    EXPECT_EQ(r.b, (Bytes{0x00, 0x02, 0x16, 0x01, 0, 0, 0, 0}));
    // GetID on a disc whose first track is data.
    b.comando(0x1A);
    ASSERT_TRUE(b.siguiente(r));
    ASSERT_TRUE(b.siguiente(r));
    EXPECT_EQ(r.irq, 2);
}

// ---------------------------------------------------------------- timing

// Seek: (distance + 1280) x 16 cycles, capped at 11289600, plus the motor's spin-up.
TEST(CdromTiempo, Busqueda) {
    struct Caso {
        int turbo;
        bool motor;
        Bytes destino;
        uint64_t ciclos;
    };
    // With the head at LBA 0, the shortest seek is (0 + 1280) x 16 = 20480 cycles. Turbo divides
    // the whole sum, spin-up included: at 4 with the motor off it is (20480 + 16934400) / 4 =
    // 4238720.
    const std::vector<Caso> casos = {
        {1, true, {0x00, 0x02, 0x00}, 20480},
        {2, true, {0x00, 0x02, 0x00}, 10240},
        {4, true, {0x00, 0x02, 0x00}, 5120},
        {1, true, {0x00, 0x02, 0x50}, (50 + 1280) * 16},
        {1, false, {0x00, 0x02, 0x00}, 20480 + 16934400},
        {4, false, {0x00, 0x02, 0x00}, (20480 + 16934400) / 4},
        // Before 00:02:00 the LBA is negative: the time is the cap, not a wrapped product.
        {1, true, {0x00, 0x00, 0x00}, 11289600},
        {1, true, {0x00, 0x01, 0x74}, 11289600},
    };
    for (const Caso &c : casos) {
        Banco b(disco("datos.iso"));
        cdrom_poner_turbo(b.u, c.turbo);
        // Clearing the status byte is what turns the motor off here; it happens after the disc is
        // open, since opening resets the drive.
        if (!c.motor) b.u->c.estado = 0;
        Respuesta r;
        b.comando(0x02, {c.destino[0], c.destino[1], c.destino[2]});
        ASSERT_TRUE(b.siguiente(r));
        // Taken after Setloc has answered, so the measured time holds the seek command's own delay
        // plus the seek.
        uint64_t t0 = b.ciclo;
        b.comando(0x15);
        ASSERT_TRUE(b.siguiente(r));
        ASSERT_TRUE(b.siguiente(r));
        EXPECT_EQ(r.irq, 2);
        EXPECT_EQ(r.ciclo - t0, CMD + c.ciclos) << c.turbo << " " << c.motor << " " << (int)c.destino[2];
    }
}

// The read step: data reads speed up with the turbo, XA streaming and CD audio never.
TEST(CdromTiempo, PasoDeLectura) {
    struct Caso {
        const char *disco;
        uint8_t modo, comando;
        int turbo;
        uint64_t periodo;
    };
    // 451584 cycles is 1/75 of a second at 33868800 Hz, one sector at single speed; mode bit 7
    // halves it and turbo divides it again. With XA on, turbo 4 changes nothing. At turbo 1000 the
    // division would give 451, but the step never goes below 2000.
    const std::vector<Caso> casos = {
        {"datos.iso", 0x00, 0x06, 1, 451584}, {"datos.iso", 0x80, 0x06, 1, 225792},
        {"datos.iso", 0x80, 0x06, 2, 112896}, {"datos.iso", 0x80, 0x06, 4, 56448},
        {"datos.iso", 0xC0, 0x1B, 4, 225792}, {"datos.iso", 0x00, 0x06, 1000, 2000},
    };
    for (const Caso &c : casos) {
        Banco b(disco(c.disco));
        cdrom_poner_turbo(b.u, c.turbo);
        Respuesta r;
        b.comando(0x0E, {c.modo});
        ASSERT_TRUE(b.siguiente(r));
        b.comando(0x02, {0x00, 0x02, 0x16});
        ASSERT_TRUE(b.siguiente(r));
        b.comando(c.comando);
        ASSERT_TRUE(b.siguiente(r));
        std::vector<uint64_t> llegadas;
        for (int i = 0; i < 4; i++) {
            ASSERT_TRUE(b.siguiente(r));
            EXPECT_EQ(r.irq, 1);
            llegadas.push_back(r.ciclo);
        }
        // Only the gaps between sectors are compared, because the first arrival also includes the
        // seek.
        for (int i = 1; i < 4; i++) EXPECT_EQ(llegadas[i] - llegadas[i - 1], c.periodo) << c.turbo;
    }
}

// CD audio: Play on the audio track reaches the sound processor 588 frames per
// sector through the volume matrix, reports every 10 sectors and pauses at the end.
TEST(CdromTiempo, TocarPistaDeAudio) {
    Banco b(disco("mixto.cue"));
    cdrom_poner_turbo(b.u, 4);  // never speeds up audio
    const int32_t n = (int32_t)(leer_bytes(disco("datos.bin")).size() / 2352);
    const Bytes audio = leer_bytes(disco("audio.raw"));
    // Volumes: left->left 0x40, left->right 0x20, right->right 0x80, right->left 0x10.
    b.escribir(0, 2);
    b.escribir(2, 0x40);
    b.escribir(3, 0x20);
    b.escribir(0, 3);
    b.escribir(1, 0x80);
    b.escribir(2, 0x10);
    // Bit 5 applies the four volumes written above, so this write has to come last.
    b.escribir(3, 0x20);
    b.escribir(0, 0);
    Respuesta r;
    // Mode 0x86 is double speed (0x80), position reports (0x04) and automatic pause at the track's
    // end (0x02). Without the last bit the loop below would have no INT4 to end on.
    b.comando(0x0E, {0x86});
    ASSERT_TRUE(b.siguiente(r));
    cdda_recibido.clear();
    b.comando(0x03, {0x02});
    ASSERT_TRUE(b.siguiente(r));
    EXPECT_EQ(r.irq, 3);
    std::vector<Respuesta> informes;
    uint64_t anterior = 0;
    for (;;) {
        ASSERT_TRUE(b.siguiente(r));
        if (r.irq != 1) break;
        // The first report has no earlier one to compare with. From then on they lie ten sectors
        // of 225792 cycles apart, which also shows that turbo 4 had no effect.
        if (anterior) {
            EXPECT_EQ(r.ciclo - anterior, 10u * 225792);
        }
        anterior = r.ciclo;
        informes.push_back(r);
    }
    EXPECT_EQ(r.irq, 4);
    EXPECT_EQ(r.b, Bytes{0x02});
    ASSERT_EQ(cdda_recibido.size(), 120u);  // index 1 to the track's end
    ASSERT_EQ(informes.size(), 12u);
    for (size_t k = 0; k < informes.size(); k++) {
        // Report k comes with the tenth sector of its group: k = 0 is sector n + 39, nine past
        // index 1. The bytes are status 0x82 (playing, motor on), track, index and the absolute
        // position.
        Bytes m = msf(n + 30 + 10 * (int32_t)k + 9);
        EXPECT_EQ(informes[k].b, (Bytes{0x82, 0x02, 0x01, m[0], m[1], m[2], 0, 0})) << k;
    }
    for (size_t s : {(size_t)0, (size_t)57, (size_t)119}) {
        // The file also holds the 30 pregap sectors, which Play skipped, so received sector s is
        // sector 30 + s of the file. The first, a middle and the last one are compared.
        const uint8_t *sector = audio.data() + (30 + s) * 2352;
        ASSERT_EQ(cdda_recibido[s].size(), 588u * 2);
        for (int i = 0; i < 588; i++) {
            int32_t l = (int16_t)(sector[4 * i] | sector[4 * i + 1] << 8);
            int32_t rr = (int16_t)(sector[4 * i + 2] | sector[4 * i + 3] << 8);
            // A volume of 0x80 is unity, hence the shift by 7. For left 1000 and right 200, the
            // left output is (64 x 1000 + 16 x 200) >> 7 = 525, and the right one below is (32 x
            // 1000 + 128 x 200) >> 7 = 450.
            ASSERT_EQ(cdda_recibido[s][2 * i], (int16_t)((0x40 * l + 0x10 * rr) >> 7)) << s << " " << i;
            ASSERT_EQ(cdda_recibido[s][2 * i + 1], (int16_t)((0x20 * l + 0x80 * rr) >> 7)) << s << " " << i;
        }
    }
    // Muted, nothing reaches the sound processor.
    cdda_recibido.clear();
    b.comando(0x0B);
    ASSERT_TRUE(b.siguiente(r));
    b.comando(0x03, {0x02});
    ASSERT_TRUE(b.siguiente(r));
    // At the double speed still set, this is time for 40 sectors, so an empty record means muting
    // and not too short a wait.
    b.avanzar(20 * 451584);
    EXPECT_TRUE(cdda_recibido.empty());
}

// XA streaming: with XA on, audio sectors go to the sound processor (only the
// filter's file and channel when the filter is on) and never to the data FIFO.
TEST(CdromTiempo, LecturaXaConFiltro) {
    std::string bin = en_temporal("intercalado.bin"), cue = en_temporal("intercalado.cue");
    Bytes img;
    for (int32_t lba = 0; lba < 30; lba++) {
        // Sized for form 2's 2324 bytes of content; form 1 takes the first 2048 of them.
        uint8_t s[2352], datos[2324] = {};
        memset(datos, lba, sizeof datos);
        // One sector in three is data (submode 0x08) and the other two are audio (0x64) on
        // channels 1 and 2. In 30 sectors that makes ten of each kind, from which the counts below
        // follow.
        if (lba % 3 == 0) {
            uint8_t sub[4] = {1, 0, 0x08, 0};
            disco_sector_modo2_forma1(s, lba, datos, sub);
        } else {
            uint8_t sub[4] = {1, (uint8_t)(lba % 3), 0x64, 0x01};
            disco_sector_modo2_forma2(s, lba, datos, sub);
        }
        img.insert(img.end(), s, s + 2352);
    }
    escribir_bytes(bin, img);
    escribir_texto(cue, "FILE \"intercalado.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    struct Caso {
        uint8_t modo;
        size_t xa, datos;
    };
    // 0xC8 has XA and the filter on, so only channel 1's ten audio sectors are played. 0xC0 has no
    // filter and plays all twenty. 0x80 has XA off, so audio sectors are delivered as data too,
    // giving 30.
    for (Caso c : {Caso{0xC8, 10, 10}, Caso{0xC0, 20, 10}, Caso{0x80, 0, 30}}) {
        Banco b(cue);
        Respuesta r;
        b.comando(0x0D, {1, 1});
        ASSERT_TRUE(b.siguiente(r));
        b.comando(0x0E, {c.modo});
        ASSERT_TRUE(b.siguiente(r));
        b.comando(0x02, {0x00, 0x02, 0x00});
        ASSERT_TRUE(b.siguiente(r));
        xa_recibido.clear();
        xa_volumenes.clear();
        b.comando(0x1B);
        size_t int1 = 0;
        // The read runs off the end of the short image, and the drive reports that with INT4. The
        // command's own INT3 passes through the loop uncounted.
        while (b.siguiente(r) && r.irq != 4) {
            if (r.irq != 1) continue;
            int1++;
            if (c.modo & 0x40) {
                // Byte 18 of a raw sector is the submode, after 12 bytes of sync, 4 of header, the
                // file and the channel. A value of 0x08 proves that no audio sector got into the
                // data buffer.
                EXPECT_EQ(b.u->c.buffer_datos[18], 0x08);
            }
        }
        EXPECT_EQ(r.irq, 4);
        EXPECT_EQ(int1, c.datos) << (int)c.modo;
        EXPECT_EQ(b.u->sectores_datos, c.datos);
        ASSERT_EQ(xa_recibido.size(), c.xa) << (int)c.modo;
        for (size_t i = 0; i < xa_recibido.size(); i++) {
            EXPECT_EQ(xa_recibido[i][18], 0x64);
            if (c.modo & 0x08) {
                EXPECT_EQ(xa_recibido[i][17], 1);
            }
            // The volumes after a reset: each side at unity to its own output and nothing crossed
            // over.
            EXPECT_EQ(xa_volumenes[i], (Bytes{0x80, 0, 0, 0x80}));
        }
    }
}

// One emulated second of a double-speed read costs a few hundred loop turns.
TEST(CdromTiempo, VueltasPorSegundo) {
    Banco b(disco("datos.iso"));
    Respuesta r;
    b.comando(0x0E, {0x80});
    ASSERT_TRUE(b.siguiente(r));
    b.comando(0x06);
    ASSERT_TRUE(b.siguiente(r));
    // These counters keep running from earlier work, so the test compares differences.
    uint64_t antes = cdrom_iteraciones;
    uint32_t pasos = b.u->pasos_sector;
    for (int cuadro = 0; cuadro < 60; cuadro++) {
        // Sixty frames of 564480 cycles make 33868800, one second. Responses are taken once per
        // frame although 2.5 sectors pass in that time; the sector steps go on regardless of what
        // the guest has read.
        b.avanzar(564480);
        if (b.u->c.irq_banderas) b.tomar();
    }
    // A second holds 150 double-speed sectors, and two are allowed for the start. The limit on
    // loop turns catches a drive that advances in small fixed steps instead of going from event to
    // event.
    EXPECT_GE(b.u->pasos_sector - pasos, 148u);
    EXPECT_LT(cdrom_iteraciones - antes, 500u);
}

// ---------------------------------------------------------------- queue and FIFOs

TEST(CdromCola, NovenaRespuestaPerdidaYSectorReemplazado) {
    Banco b;
    cdrom_responder_byte(b.u, 3, 0x11);  // delivered: the others wait
    for (int i = 0; i < 9; i++) cdrom_responder_byte(b.u, 3, (uint8_t)i);
    EXPECT_EQ(b.u->c.cola_cantidad, 8);
    // The eight places hold the values 0 to 7; the ninth response, with value 8, found the queue
    // full and was dropped without pushing out an older one.
    EXPECT_EQ(b.u->c.cola[7].bytes[0], 7);

    Banco d;
    memset(d.u->c.sector_pendiente, 1, CDROM_SECTOR);
    cdrom_responder(d.u, 1, &d.u->c.estado, 1, 1);
    EXPECT_EQ(d.u->c.buffer_datos[100], 1);
    // While the first INT1 is unacknowledged, two more sectors arrive. They share one place in the
    // queue, and the data is taken from sector_pendiente at delivery, so the guest gets sector 3
    // and never sees 2. That is why the delivered count ends at 2.
    memset(d.u->c.sector_pendiente, 2, CDROM_SECTOR);
    cdrom_responder(d.u, 1, &d.u->c.estado, 1, 1);
    memset(d.u->c.sector_pendiente, 3, CDROM_SECTOR);
    cdrom_responder(d.u, 1, &d.u->c.estado, 1, 1);
    EXPECT_EQ(d.u->c.cola_cantidad, 1);
    // Acknowledged: the queued response comes 2048 cycles later, with the third sector.
    d.escribir(0, 1);
    d.escribir(3, 0x1F);
    EXPECT_EQ(cdrom_proximo_evento(d.u), 2048);
    d.avanzar(2047);
    EXPECT_EQ(d.u->c.irq_banderas, 0);
    d.avanzar(1);
    EXPECT_EQ(d.u->c.irq_banderas, 1);
    EXPECT_EQ(d.u->c.buffer_datos[100], 3);
    EXPECT_EQ(d.u->c.cola_cantidad, 0);
    EXPECT_EQ(d.u->sectores_datos, 2u);
}

TEST(CdromCola, AcuseConBit6VaciaParametros) {
    Banco b(disco("datos.iso"));
    b.escribir(0, 0);
    for (int i = 0; i < 3; i++) b.escribir(2, 0x55);
    // Status bit 3 means that the parameter FIFO is empty and bit 4 that it still has room. Three
    // parameters give 0x10, none gives 0x18 and sixteen give 0.
    EXPECT_EQ(b.leer(0) & 0x18, 0x10);
    b.escribir(0, 1);
    b.escribir(3, 0x40);
    b.escribir(0, 0);
    EXPECT_EQ(b.leer(0) & 0x18, 0x18);
    // A full FIFO: 16 held, the 17th ignored, "fewer than 16" clear.
    for (int i = 0; i < 17; i++) b.escribir(2, (uint8_t)i);
    EXPECT_EQ(b.u->c.n_parametros, 16);
    EXPECT_EQ(b.leer(0) & 0x18, 0x00);
    // Enable and flag registers read with the top three bits set.
    b.escribir(0, 1);
    // No interrupt is pending, so only the fixed bits 0xE0 show. With index 0 the same port gives
    // the mask, 0x1F, which together with them reads 0xFF.
    EXPECT_EQ(b.leer(3), 0xE0);
    b.escribir(0, 0);
    EXPECT_EQ(b.leer(3), 0xFF);
}

TEST(CdromCola, RegistroDePedidoYFifoDeDatos) {
    Banco b;
    // Neighbouring bytes differ and the pattern repeats only after 256, so a FIFO that starts a
    // few bytes off is noticed.
    for (int i = 0; i < CDROM_SECTOR; i++) b.u->c.buffer_datos[i] = (uint8_t)(i * 7 + 3);
    for (uint8_t modo : {(uint8_t)0x00, (uint8_t)0x20}) {
        b.u->c.modo = modo;
        b.u->c.datos_listos = 1;
        b.escribir(0, 0);
        b.escribir(3, 0x80);
        // With mode bit 5 the guest gets the sector without its 12 sync bytes, 2352 - 12 = 2340.
        // Otherwise it gets 2048 bytes from offset 24, after sync, header and subheader.
        const uint32_t largo = modo ? 2340 : 2048, inicio = modo ? 12 : 24;
        EXPECT_EQ(b.u->c.fifo_longitud, largo);
        EXPECT_EQ(b.u->c.datos_listos, 0u);
        EXPECT_EQ(b.leer(0) & 0x40, 0x40);
        EXPECT_EQ(b.leer(2), b.u->c.buffer_datos[inicio]);
        Bytes d(2400, 0xEE);
        // One byte has already gone through the port, so one fewer is left. The request is larger
        // on purpose: the return value counts the real bytes, and the rest of the buffer is filled
        // with the last one.
        EXPECT_EQ(cdrom_leer_fifo_datos(b.u, d.data(), 2400), largo - 1);
        for (uint32_t i = 0; i + 1 < largo; i++) ASSERT_EQ(d[i], b.u->c.buffer_datos[inicio + 1 + i]);
        for (uint32_t i = largo - 1; i < 2400; i++) ASSERT_EQ(d[i], b.u->c.buffer_datos[inicio + largo - 1]);
        EXPECT_EQ(b.leer(0) & 0x40, 0);
        EXPECT_EQ(b.leer(2), b.u->c.buffer_datos[inicio + largo - 1]);
        // Bit 7 clear empties the FIFO.
        b.escribir(3, 0x00);
        EXPECT_EQ(b.u->c.fifo_longitud, 0u);
        // An emptied FIFO differs from one read to its end: it gives zeros and a count of 0, not
        // the last byte again.
        EXPECT_EQ(b.leer(2), 0);
        EXPECT_EQ(cdrom_leer_fifo_datos(b.u, d.data(), 8), 0u);
        EXPECT_EQ(d[0], 0);
    }
}

// ---------------------------------------------------------------- open and region

TEST(CdromDisco, Region) {
    struct Caso {
        std::vector<std::pair<uint32_t, std::string>> textos;
        const char *region;
    };
    // Position and length both matter. "Inc." at 32 gives SCEI but at 0 leaves the default SCEA,
    // and a continent's name wins over "Inc.". "Europ" at 2043 ends on byte 2047 and still counts,
    // while "Eur" at 2045 is cut off by the sector's end and doesn't.
    const std::vector<Caso> casos = {
        {{{32, "Sony Computer Entertainment Inc."}, {100, "for Europe"}}, "SCEE"},
        {{{32, "Sony Computer Entertainment Inc."}}, "SCEI"},
        {{{0, "Inc."}}, "SCEA"},
        {{}, "SCEA"},
        {{{32, "Inc."}, {64, "Amer"}}, "SCEA"},
        {{{40, "Euro"}}, "SCEE"},
        // A word that runs into the sector's end: no compare may pass byte 2047.
        {{{32, "Inc."}, {2043, "Europ"}}, "SCEE"},
        {{{32, "Inc."}, {2045, "Eur"}}, "SCEI"},
    };
    int i = 0;
    for (const Caso &c : casos) {
        Bytes img(20 * 2048, 0);
        // The text is looked for in sector 4, so the offsets in the table count from that sector's
        // start.
        for (auto &t : c.textos) memcpy(img.data() + 4 * 2048 + t.first, t.second.data(), t.second.size());
        std::string ruta = en_temporal("region" + std::to_string(i++) + ".iso");
        escribir_bytes(ruta, img);
        Banco b(ruta);
        EXPECT_STREQ(b.u->region, c.region) << i;
        if (!strcmp(c.region, "SCEE")) {
            Respuesta r;
            // GetID's second response ends in the region's letters, so the guest must see the same
            // region as the host.
            b.comando(0x1A);
            ASSERT_TRUE(b.siguiente(r));
            ASSERT_TRUE(b.siguiente(r));
            EXPECT_EQ(r.b, (Bytes{0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'E'}));
        }
    }
    Banco b;
    EXPECT_EQ(cdrom_abrir_imagen(b.u, en_temporal("no-existe.iso").c_str()), -1);
    // A failed open leaves the drive as with no disc: the shell-open bit alone, with the motor
    // off.
    EXPECT_EQ(b.u->c.estado, CDROM_ST_TAPA);
    EXPECT_EQ(b.u->hay_disco, 0u);
}

// A CHD hunk that fails its check: the read ends with an error, and the zeros
// the image layer gives in its place never reach the guest as data.
TEST(CdromDisco, SectorIlegibleEsUnError) {
    std::string ruta = en_temporal("roto.chd");
    ChdArchivo *c = new ChdArchivo;
    ASSERT_EQ(disco_chd_abrir(c, disco("mixto_cdzl.chd").c_str()), 0);
    // File offset of hunk 3's compressed data. Flipping one bit of its first byte below damages
    // that hunk alone, and with 8 sectors to a hunk it begins at LBA 24.
    size_t h3 = (size_t)disco_chd_entrada_desplazamiento(c, 3);
    disco_chd_cerrar(c);
    delete c;
    Bytes z = leer_bytes(disco("mixto_cdzl.chd"));
    z[h3] ^= 1;
    escribir_bytes(ruta, z);
    Banco b(ruta);
    Respuesta r;
    b.comando(0x02, {0x00, 0x02, 0x22});  // LBA 22: hunk 2, then 3 from LBA 24
    ASSERT_TRUE(b.siguiente(r));
    b.comando(0x06);
    ASSERT_TRUE(b.siguiente(r));
    for (int lba = 22; lba < 24; lba++) {
        ASSERT_TRUE(b.siguiente(r));
        EXPECT_EQ(r.irq, 1);
    }
    ASSERT_TRUE(b.siguiente(r));
    EXPECT_EQ(r.irq, 5);
    // LBA 22 and 23 came through; the third sector ends in INT5 with the read error code. The
    // drive then goes idle, and the last check makes sure that it neither retries nor goes on to
    // LBA 25.
    EXPECT_EQ(r.b, (Bytes{0x03, CDROM_ERROR_LECTURA}));
    EXPECT_EQ(b.u->c.actividad, CDROM_REPOSO);
    EXPECT_EQ(b.u->sectores_datos, 2u);
    EXPECT_FALSE(b.siguiente(r, 10000000));
}

// ---------------------------------------------------------------- the engine's drive

// The engine's drive on a test machine; time moves from drive event to drive event.
struct Motor {
    // A member, so the machine and its scheduler exist before cdrom_iniciar runs in the
    // constructor's body and are still there while the destructor's body closes the drive.
    MaquinaPrueba m{false};
    explicit Motor(const std::string &ruta) {
        cdrom_iniciar();
        if (!ruta.empty()) {
            EXPECT_EQ(cdrom_abrir_disco(ruta.c_str()), 0);
        }
    }
    ~Motor() {
        // The engine's drive, its data hook and its patches are global. Whatever a test leaves in
        // them would show up in the next one.
        cdrom_cerrar_imagen(&cdrom_unidad);
        cdrom_gancho_datos(nullptr);
        cdrom_parches_borrar();
    }
    void w(uint32_t puerto, uint8_t v) { cdrom_escribir_registro(0x1F801800 + puerto, v); }
    uint8_t r(uint32_t puerto) { return (uint8_t)cdrom_leer_registro(0x1F801800 + puerto); }
    bool paso() {
        int64_t t = cdrom_proximo_evento(&cdrom_unidad);
        if (t < 0) return false;
        // The next event is given relative to the cycle the drive has reached, not to the CPU's
        // clock. The clock is set to that moment and the event is called directly, past the
        // scheduler, with the same step of at least one cycle as in Banco.
        m.ctx.ciclos = cdrom_unidad.ultimo_ciclo + (uint64_t)(t < 1 ? 1 : t);
        cdrom_evento(0, &m.ctx);
        return true;
    }
    void comando(uint8_t cmd, const Bytes &p = {}) {
        w(0, 0);
        for (uint8_t v : p) w(2, v);
        w(1, cmd);
    }
    Respuesta tomar() {
        w(0, 1);
        // Read as the guest would, through the flag port with index 1. Its top three bits are
        // always set, so the number is masked out with 7.
        Respuesta res{r(3) & 7, {}, m.ctx.ciclos};
        w(0, 0);
        while (r(0) & 0x20) res.b.push_back(r(1));
        w(0, 1);
        w(3, 0x1F);
        w(0, 0);
        return res;
    }
    Respuesta esperar() {
        // Ends early if the drive has nothing planned. tomar then returns interrupt 0, which a
        // test's check on the number reports instead of hanging.
        while (!cdrom_unidad.c.irq_banderas)
            if (!paso()) break;
        return tomar();
    }
    Bytes dma(uint32_t palabras) {
        Bytes d(palabras * 4);
        // One call for each word, as the hook tests need: a hook call covers the four bytes of one
        // transfer.
        for (uint32_t i = 0; i < palabras; i++) cdrom_dma_leer(d.data() + 4 * i, 4);
        return d;
    }
};

static std::vector<std::pair<int32_t, uint32_t>> gancho_visto;
static void gancho(int32_t lba, uint32_t desplazamiento, const uint8_t *, uint32_t cuenta) {
    EXPECT_EQ(cuenta, 4u);
    gancho_visto.emplace_back(lba, desplazamiento);
}

TEST(CdromMotor, GanchoDeDatosPorPalabra) {
    // Mode 1 (a plain ISO) and mode 2 form 1 (the console's own discs).
    for (const char *nombre : {"datos.iso", "xa.cue"}) {
        Motor e(disco(nombre));
        const bool modo2 = !strcmp(nombre, "xa.cue");
        uint8_t esperado[2048];
        // Read through the host service before the hook is set, so this read can't add entries to
        // the record.
        ASSERT_EQ(cdrom_leer_sector_datos(17, esperado), 0);
        cdrom_gancho_datos(gancho);
        for (uint8_t modo : {(uint8_t)0x80, (uint8_t)0xA0}) {
            e.comando(0x0E, {modo});
            e.esperar();
            e.comando(0x02, {0x00, 0x02, 0x17});
            e.esperar();
            e.comando(0x06);
            e.esperar();
            Respuesta r = e.esperar();
            ASSERT_EQ(r.irq, 1);
            gancho_visto.clear();
            e.w(0, 0);
            e.w(3, 0x80);
            const bool entero = modo & 0x20;
            // 585 words are the 2340 bytes of a whole sector, and 512 words are the 2048 bytes of
            // user data.
            Bytes d = e.dma(entero ? 585 : 512);
            // A whole sector starts at its header, so the user data begins 4 bytes in for mode 1
            // and 12 for mode 2, which adds an 8-byte subheader.
            const uint32_t salto = entero ? (modo2 ? 12 : 4) : 0;
            EXPECT_EQ(memcmp(d.data() + salto, esperado, 2048), 0) << nombre << " " << (int)modo;
            // Even when 585 words are moved, the hook hears of 512. Words of the header, the
            // subheader and the sector's tail aren't reported, and offsets count from the start of
            // the user data.
            ASSERT_EQ(gancho_visto.size(), 512u) << nombre << " " << (int)modo;
            for (uint32_t i = 0; i < 512; i++) {
                ASSERT_EQ(gancho_visto[i].first, 17);
                ASSERT_EQ(gancho_visto[i].second, 4 * i);
            }
            // Pausing stops the read before the next mode is tried; its two responses are both
            // taken so that none is mistaken for a later answer.
            e.comando(0x09);
            e.esperar();
            e.esperar();
        }
    }
}

TEST(CdromMotor, Servicios) {
    Motor e(disco("datos.iso"));
    const Bytes archivo = leer_bytes(disco("arbol/DATA/WA_MRG.MRG"));
    uint32_t lba = 0, tamano = 0;
    ASSERT_EQ(cdrom_buscar_archivo("cdrom:\\DATA\\WA_MRG.MRG;1", &lba, &tamano), 0);
    EXPECT_EQ(tamano, archivo.size());
    // The device prefix and the version suffix may be left out, and null outputs make this a plain
    // test of existence.
    EXPECT_EQ(cdrom_buscar_archivo("\\DATA\\WA_MRG.MRG", nullptr, nullptr), 0);
    EXPECT_EQ(cdrom_buscar_archivo("\\NO\\ESTA.BIN", &lba, &tamano), -1);
    EXPECT_EQ(cdrom_sectores(), (uint32_t)(leer_bytes(disco("datos.iso")).size() / 2048));
    uint8_t d[2048], crudo[2352];
    ASSERT_EQ(cdrom_leer_sector_datos((int32_t)lba, d), 0);
    EXPECT_EQ(memcmp(d, archivo.data(), 2048), 0);
    ASSERT_EQ(cdrom_leer_sector_crudo((int32_t)lba, crudo), 0);
    // A plain ISO has no raw sectors, so they are built as mode 1, with 12 sync bytes and 4 of
    // header before the data.
    EXPECT_EQ(memcmp(crudo + 16, archivo.data(), 2048), 0);

    // A patch across a sector boundary: two sectors overridden, reads see it.
    cdrom_parches_borrar();
    Bytes parche(100);
    for (int i = 0; i < 100; i++) parche[i] = (uint8_t)(0xA0 + i);
    ASSERT_EQ(cdrom_parchear_archivo("\\DATA\\WA_MRG.MRG", 2000, parche.data(), 100), 0);
    EXPECT_EQ(cdrom_parches_cantidad(), 2u);
    uint8_t a[2048], b[2048];
    ASSERT_EQ(cdrom_leer_sector_datos((int32_t)lba, a), 0);
    ASSERT_EQ(cdrom_leer_sector_datos((int32_t)lba + 1, b), 0);
    EXPECT_EQ(memcmp(a, archivo.data(), 2000), 0);
    // Offset 2000 leaves 2048 - 2000 = 48 bytes of the patch in the first sector and 52 in the
    // next. Around them the file's own bytes must survive.
    EXPECT_EQ(memcmp(a + 2000, parche.data(), 48), 0);
    EXPECT_EQ(memcmp(b, parche.data() + 48, 52), 0);
    EXPECT_EQ(memcmp(b + 52, archivo.data() + 2100, 2048 - 52), 0);
    // Past the end, a wrapping offset, an empty patch, an unknown file: refused, nothing changed.
    const uint32_t fin = (uint32_t)archivo.size();
    EXPECT_EQ(cdrom_parchear_archivo("\\DATA\\WA_MRG.MRG", fin - 50, parche.data(), 100), -1);
    // In 32 bits 0xFFFFFF9C + 200 wraps round to 100, which would look like a place well inside
    // the file.
    EXPECT_EQ(cdrom_parchear_archivo("\\DATA\\WA_MRG.MRG", 0xFFFFFF9Cu, parche.data(), 200), -1);
    EXPECT_EQ(cdrom_parchear_archivo("\\DATA\\WA_MRG.MRG", 0, parche.data(), 0), -1);
    EXPECT_EQ(cdrom_parchear_archivo("\\NO\\ESTA.BIN", 0, parche.data(), 10), -1);
    EXPECT_EQ(cdrom_parches_cantidad(), 2u);
    // Sector 34 is the file's last, where the refused patch near the end would have landed. The
    // patch below ends exactly on the last byte and is accepted.
    ASSERT_EQ(cdrom_leer_sector_datos((int32_t)lba + 34, a), 0);
    EXPECT_EQ(memcmp(a, archivo.data() + 34 * 2048, fin - 34 * 2048), 0);
    EXPECT_EQ(cdrom_parchear_archivo("\\DATA\\WA_MRG.MRG", fin - 100, parche.data(), 100), 0);
    cdrom_parches_borrar();
    EXPECT_EQ(cdrom_parches_cantidad(), 0u);

    // The read-speed factor: below 1 the configured CD_TURBO (1 when unset).
    cdrom_turbo(5);
    EXPECT_EQ(cdrom_unidad.c.turbo, 5);
    setenv("TESSARN_CD_TURBO", "3", 1);
    cdrom_turbo(0);
    EXPECT_EQ(cdrom_unidad.c.turbo, 3);
    // The environment belongs to the whole process, so the variable is removed both for the unset
    // case below and for later tests.
    unsetenv("TESSARN_CD_TURBO");
    cdrom_turbo(-2);
    EXPECT_EQ(cdrom_unidad.c.turbo, 1);
}

TEST(CdromMotor, SinDiscoCadaServicioFalla) {
    Motor e("");
    EXPECT_EQ(cdrom_abrir_disco(en_temporal("no-existe.cue").c_str()), -1);
    uint8_t d[2352];
    uint32_t lba, tamano;
    EXPECT_EQ(cdrom_sectores(), 0u);
    EXPECT_EQ(cdrom_buscar_archivo("\\SYSTEM.CNF", &lba, &tamano), -1);
    EXPECT_EQ(cdrom_leer_sector_crudo(16, d), -1);
    EXPECT_EQ(cdrom_leer_sector_datos(16, d), -1);
    EXPECT_EQ(cdrom_parchear_archivo("\\SYSTEM.CNF", 0, d, 4), -1);
    EXPECT_EQ(cdrom_parches_cantidad(), 0u);
}

// ---------------------------------------------------------------- save state

struct Traza {
    std::vector<uint64_t> v;
    bool operator==(const Traza &o) const { return v == o.v; }
};

// What the game would see from here on: port values, responses, their cycles and
// the sectors' bytes.
static Traza seguir(Motor &e, int lecturas) {
    Traza t;
    while (lecturas > 0) {
        // An interrupt already pending is handled before time moves, so a trace can start in the
        // middle of an unanswered response.
        if (!cdrom_unidad.c.irq_banderas && !e.paso()) break;
        t.v.push_back(e.m.ctx.ciclos);
        t.v.push_back(e.r(0));
        if (!cdrom_unidad.c.irq_banderas) continue;
        Respuesta r = e.tomar();
        t.v.push_back((uint64_t)r.irq);
        for (uint8_t x : r.b) t.v.push_back(x);
        if (r.irq == 1) {
            e.w(0, 0);
            // Bit 7 asks for the sector to be moved to the data FIFO; without it the transfer
            // below would not read this sector.
            e.w(3, 0x80);
            uint64_t h = 1469598103934665603ull;
            // An FNV-1a hash stands for the 2048 bytes, so the trace stays short but still changes
            // if any single byte does.
            for (uint8_t x : e.dma(512)) h = (h ^ x) * 1099511628211ull;
            t.v.push_back(h);
            lecturas--;
        }
    }
    return t;
}

TEST(CdromMotor, EstadoAMitadDeLectura) {
    Motor e(disco("datos.iso"));
    e.comando(0x0E, {0x80});
    e.esperar();
    e.comando(0x02, {0x00, 0x02, 0x20});
    e.esperar();
    e.comando(0x06);
    e.esperar();
    seguir(e, 2);
    // The next INT1 stays unacknowledged until another sector waits in the queue.
    while (cdrom_unidad.c.cola_cantidad == 0) ASSERT_TRUE(e.paso());
    // The state is saved at its fullest: one INT1 delivered and unanswered, another in the queue
    // and the read still going on. A field missing from the saved state would change what follows.
    ASSERT_EQ(cdrom_unidad.c.irq_banderas, 1);
    ASSERT_EQ(cdrom_unidad.c.actividad, CDROM_LEE);
    const uint64_t ciclo = e.m.ctx.ciclos;

    static uint8_t buf[16384];
    FlujoEstado w{0, buf, 0, sizeof buf, 0, 0};
    cdrom_estado_serializar(&w);
    ASSERT_EQ(w.error, 0u);
    // An 8-byte section header comes before the contents, so the offsets below have 8 added.
    ASSERT_EQ(w.posicion, 8u + 9823u);
    // Copied with memcpy because many of these offsets aren't multiples of four.
    auto u32 = [&](uint32_t o) { uint32_t v; memcpy(&v, buf + 8 + o, 4); return v; };
    uint64_t ultimo;
    memcpy(&ultimo, buf + 8 + 9815, 8);
    // These fixed offsets pin the saved layout. A field moved, widened or put in another order
    // fails here, even though writing and reading back would still agree with each other.
    EXPECT_EQ(buf[8 + 50], cdrom_unidad.c.estado);
    EXPECT_EQ(buf[8 + 51], 0x80);
    EXPECT_EQ(buf[8 + 47], 1);
    EXPECT_EQ(buf[8 + 48], 0x1F);
    EXPECT_EQ(u32(283), 1u);
    EXPECT_EQ(buf[8 + 131], 1);      // the queued INT1
    EXPECT_EQ(buf[8 + 131 + 18], 1);  // with its data flag
    EXPECT_EQ(u32(295), CDROM_LEE);
    EXPECT_EQ(u32(323), cdrom_unidad.c.cabeza);
    EXPECT_EQ(u32(9791), 1u);
    EXPECT_EQ(u32(9811), cdrom_unidad.sectores_datos);
    EXPECT_EQ(ultimo, ciclo);
    int64_t temporizador;
    memcpy(&temporizador, buf + 8 + 303, 8);
    EXPECT_EQ(temporizador, cdrom_unidad.c.actividad_temporizador);
    // Written twice: the same bytes.
    static uint8_t otra[16384];
    FlujoEstado w2{0, otra, 0, sizeof otra, 0, 0};
    cdrom_estado_serializar(&w2);
    EXPECT_EQ(memcmp(buf, otra, w.posicion), 0);

    // Recorded after saving, from the drive that was never interrupted; the restored one has to
    // match it value by value, cycles included.
    Traza antes = seguir(e, 6);
    ASSERT_GT(antes.v.size(), 6u * 3);

    // A fresh drive with the same disc continues exactly alike.
    cdrom_cerrar_imagen(&cdrom_unidad);
    cdrom_iniciar();
    ASSERT_EQ(cdrom_abrir_disco(disco("datos.iso").c_str()), 0);
    // The section holds the drive alone, so the machine's clock is put back by hand to the saved
    // cycle. Otherwise the drive would see a jump in time at its first event.
    e.m.ctx.ciclos = ciclo;
    FlujoEstado l{1, buf, 0, w.posicion, 0, 0};
    cdrom_estado_serializar(&l);
    ASSERT_EQ(l.error, 0u);
    EXPECT_TRUE(seguir(e, 6) == antes);

    // Counts and indexes out of range: the section is refused, the drive untouched.
    struct Malo {
        uint32_t desplazamiento, valor, ancho;
    };
    // Each entry spoils one field in a copy of the good state. Offset 283 is the queue's count,
    // for example, and 9 is one more than its eight places.
    for (Malo m : {Malo{19, 17, 4}, Malo{79, 17, 4}, Malo{39, 17, 4}, Malo{43, 17, 4}, Malo{19, 0xFFFFFFFF, 4},
                   Malo{283, 9, 4}, Malo{132, 17, 1}, Malo{100, 17, 1}, Malo{7411, 100, 4}, Malo{7415, 2049, 4},
                   Malo{295, 6, 4}, Malo{0, 4, 1}}) {
        static uint8_t mal[16384];
        memcpy(mal, buf, w.posicion);
        memcpy(mal + 8 + m.desplazamiento, &m.valor, m.ancho);
        // The read position is limited by the FIFO's length. Setting the length to its ordinary
        // 2048 makes 2049 wrong by itself, so this case tests the position and not an odd length.
        if (m.desplazamiento == 7415) {
            uint32_t largo = 2048;
            memcpy(mal + 8 + 7411, &largo, 4);
        }
        CdromControlador antes_c = cdrom_unidad.c;
        FlujoEstado f{1, mal, 0, w.posicion, 0, 0};
        cdrom_estado_serializar(&f);
        EXPECT_NE(f.error, 0u) << m.desplazamiento;
        // The whole controller is compared, so a loader that copies some fields before finding the
        // bad one fails too.
        EXPECT_EQ(memcmp(&antes_c, &cdrom_unidad.c, sizeof antes_c), 0) << m.desplazamiento;
    }
}

// ---------------------------------------------------------------- a guest program

// The guest finds \DATA\WA_MRG.MRG through ISO9660, reads it by ports and DMA and
// prints its checksum: the same from a plain ISO, a cue/BIN and a CHD, and equal to
// the file's bytes on the host.
TEST(CdromPrograma, MismaSumaEnIsoCueYChd) {
    const Bytes archivo = leer_bytes(disco("arbol/DATA/WA_MRG.MRG"));
    // The 32-bit FNV-1a hash, computed here from the host's copy of the file, so the guest's
    // result is checked against the source and not just between image formats.
    uint32_t h = 2166136261u;
    for (uint8_t x : archivo) h = (h ^ x) * 16777619u;
    char esperada[64];
    snprintf(esperada, sizeof esperada, "suma %08x de %u bytes", h, (unsigned)archivo.size());
    struct Caso {
        const char *nombre;
        int pistas;
    };
    for (Caso c : {Caso{"datos.iso", 1}, Caso{"mixto.cue", 2}, Caso{"mixto.chd", 2}}) {
        const std::string ruta = disco(c.nombre);
        ResultadoProceso r = prueba_programa("cdrom_lectura", {"--disco", ruta});
        EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << c.nombre << r.errores;
        std::vector<std::string> lineas = prueba_lineas_juego(r);
        EXPECT_NE(std::find(lineas.begin(), lineas.end(), esperada), lineas.end()) << c.nombre << r.errores;
        // The image is opened on the host as well, to get the sector count that the program's log
        // line must show.
        ImagenDisco *img = new ImagenDisco();
        ASSERT_EQ(disco_abrir(img, ruta.c_str()), 0);
        std::string abierto = "[info] cdrom  disco " + ruta + ": " + std::to_string(c.pistas) + " pista(s), " +
                              std::to_string(img->total_sectores) + " sectores, región SCEA";
        disco_cerrar(img);
        delete img;
        EXPECT_EQ(prueba_linea(r, "[info] cdrom  disco "), abierto) << c.nombre;
    }
    // Translated, the same reads and checks; the time per instruction differs, so
    // the verdict and the checksum are compared, not the state.
    ResultadoProceso t = prueba_ejecutar(prueba_build("tessarn_prueba_trad_cdrom"),
                                         {"--exe", prueba_build("pruebas/mips/cdrom_lectura.exe"), "--rapido",
                                          "--disco", disco("mixto.chd")});
    EXPECT_EQ(prueba_salida(t), "el juego llamó a exit(0)") << t.errores;
    std::vector<std::string> lineas = prueba_lineas_juego(t);
    EXPECT_NE(std::find(lineas.begin(), lineas.end(), esperada), lineas.end()) << t.errores;
    // A low count of interpreted instructions shows that the translated code did the work. Without
    // it, a run that fell back to the interpreter would pass the checks above just as well.
    EXPECT_LT(prueba_instrucciones_interpretadas(t), 1000u);
}
