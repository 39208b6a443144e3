// Card files: the blank card, the load refusals, the replacing write and its failures
// (injected and real), the one-time backup, sealing at save, links and permissions.
#include "dispositivos/tarjeta.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dispositivos/llaves.h"
#include "pruebas/comun/apoyo.h"

namespace fs = std::filesystem;

// Runs the card functions on real files in a folder per test and compares the bytes on disk, and
// the error texts, with what is expected. The usual path is to put an image on disk, set the key
// and the migration switch, load the file into the fixture's card, write a frame, save, and read
// the card and its backup again. The key, the migration switch and the fault hook live outside the
// card, so the fixture resets them around each test and a test must set them before the load or
// save they affect. Montaje adds a small mounted file system to that fixture, for failures that
// come from the kernel.
static const char LLAVE_HEX[] = "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// A file that cannot be opened gives an empty vector, so comparing it with a full image fails the
// test instead of throwing.
static std::vector<uint8_t> leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// Opening truncates what was there, and the temporary stream closes at the end of the statement,
// so the next read sees the bytes. It reports no write error; the full-disk test therefore reads
// its file back.
static void escribir(const std::string &ruta, const std::vector<uint8_t> &d) {
    std::ofstream(ruta, std::ios::binary).write((const char *)d.data(), (std::streamsize)d.size());
}
// A formatted card made to count as used: byte 128 opens frame 1, and 0x51 there is the mark that
// tarjeta_tiene_partidas looks for.
static std::vector<uint8_t> con_partida(void) {
    std::vector<uint8_t> img(TARJETA_BYTES);
    tarjeta_formatear(img.data());
    img[128] = 0x51;
    // Fills frame 64. The product wraps at 256 (i = 36 gives 252, i = 37 gives 3), and as 7 is odd
    // the 128 bytes all differ, so a shifted or swapped byte shows.
    for (int i = 0; i < 128; i++) img[128 * 64 + i] = (uint8_t)(i * 7);
    return img;
}

// Step number at which inyectar reports a failure. The fixture clears the hook but not this value,
// so a test sets it before each write.
static int paso_que_falla;
// A nonzero return makes the step fail; the second argument plays no part in the choice.
static int inyectar(int paso, const char *) { return paso == paso_que_falla; }

struct Archivos : testing::Test {
    std::string dir;
    // gtest builds a new fixture for each test, so the card starts value-initialised and carries
    // no path or error from another test.
    std::unique_ptr<TarjetaMemoria> t{new TarjetaMemoria{}};
    void SetUp() override {
        // The test's name gives it a folder of its own, which lets nombres() expect an exact list
        // of files.
        dir = prueba_carpeta() + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
        // These settings outlive a test: a leftover key would make the next save come out sealed
        // and get plain cards with saves refused.
        tarjeta_quitar_llave();
        tarjeta_poner_migrar(0);
        tarjeta_fallo_inyectado = nullptr;
    }
    // Runs after a failed ASSERT too, so an injected fault cannot reach the next test.
    void TearDown() override {
        tarjeta_fallo_inyectado = nullptr;
        tarjeta_quitar_llave();
        tarjeta_poner_migrar(0);
    }
    std::vector<std::string> nombres() const {
        std::vector<std::string> v;
        for (auto &e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting makes the list comparable with a literal one.
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST(Imagen, TarjetaEnBlanco) {
    // Starts from 0x77 so that a byte the formatter fails to write is seen; a zeroed buffer would
    // hide it.
    std::vector<uint8_t> img(TARJETA_BYTES, 0x77);
    tarjeta_formatear(img.data());
    auto marco = [&](int f) { return std::vector<uint8_t>(img.begin() + 128 * f, img.begin() + 128 * f + 128); };
    std::vector<uint8_t> m0(128, 0), m1(128, 0), m16(128, 0);
    // A frame's last byte is the XOR of the others: 0x4D ^ 0x43 = 0x0E here. In m1 the two 0xFF
    // cancel and leave 0xA0; in m16 they all cancel and leave 0.
    m0[0] = 'M', m0[1] = 'C', m0[127] = 0x0E;
    m1[0] = 0xA0, m1[8] = m1[9] = 0xFF, m1[127] = 0xA0;
    memset(m16.data(), 0xFF, 4);
    m16[8] = m16[9] = 0xFF;
    EXPECT_EQ(marco(0), m0);
    EXPECT_EQ(marco(63), m0);
    for (int f = 1; f < 16; f++) EXPECT_EQ(marco(f), m1) << f;
    for (int f = 16; f < 36; f++) EXPECT_EQ(marco(f), m16) << f;
    // Samples the zeroed ranges at their edges: 36 and 62 lie between the header's filled frames,
    // 64 is the first data frame and 1023 the last.
    for (int f : {36, 62, 64, 1023}) EXPECT_EQ(marco(f), std::vector<uint8_t>(128, 0)) << f;
    EXPECT_EQ(tarjeta_tiene_partidas(img.data()), 0);
    // Frame 15 is the last directory entry, so this also proves that the search reaches the end of
    // the directory.
    img[128 * 15] = 0x51;
    EXPECT_EQ(tarjeta_tiene_partidas(img.data()), 1);
}

// Each row writes one unacceptable file and sets the key state. The load must fail with its own
// text, and a save tried afterwards must leave the file byte for byte as it was.
TEST_F(Archivos, NegativasDeCargaConSusTextos) {
    std::string ruta = dir + "/c.mcd";
    std::vector<uint8_t> sellada(TARJETA_SELLADA_BYTES);
    ASSERT_EQ(llaves_leer_hex(LLAVE_HEX), 1);
    ASSERT_EQ(tarjeta_sellar(con_partida().data(), sellada.data()), 0);
    std::vector<uint8_t> alterada = sellada;
    // Flips one bit and leaves the length and the first bytes alone, so the refusal has to come
    // from checking the seal.
    alterada[70000] ^= 4;
    std::vector<uint8_t> sin_magia = sellada;
    // With its first byte changed, a file of the right sealed length gets the same text as one of
    // the wrong size.
    sin_magia[0] = 'X';
    struct Caso {
        const char *nombre;
        std::vector<uint8_t> contenido;
        bool llave;
        std::string texto;
    } casos[] = {
        {"tamaño", std::vector<uint8_t>(1000), false, "no mide 128 KB o no se pudo leer (no se toca): " + ruta},
        {"sin magia", sin_magia, true, "no mide 128 KB o no se pudo leer (no se toca): " + ruta},
        {"sellada sin llave", sellada, false, "tarjeta sellada y sin la llave de la cuenta (no se toca): " + ruta},
        {"alterada", alterada, true, "tarjeta sellada de otra cuenta o alterada (no se toca): " + ruta},
        {"en claro con partidas", con_partida(), true,
         "tarjeta en claro con partidas y la cuenta tiene llave (no se toca): " + ruta},
    };
    for (const Caso &c : casos) {
        escribir(ruta, c.contenido);
        // Sealing above, or an earlier row, may have left the key loaded; it is dropped first so
        // that rows with llave false really run without one.
        tarjeta_quitar_llave();
        if (c.llave) llaves_leer_hex(LLAVE_HEX);
        EXPECT_EQ(tarjeta_cargar(t.get(), ruta.c_str()), -1) << c.nombre;
        EXPECT_EQ(std::string(t->error), c.texto) << c.nombre;
        EXPECT_EQ(t->montada, 0u);
        EXPECT_EQ(t->ruta[0], 0) << "nada se escribe nunca sobre un archivo rechazado";
        // The refused load left no path and nothing mounted, so the save has no destination and
        // must report failure.
        EXPECT_EQ(tarjeta_guardar(t.get()), -1);
        EXPECT_EQ(leer(ruta), c.contenido) << c.nombre;
    }
    EXPECT_EQ(tarjeta_cargar(t.get(), ""), -1);
    EXPECT_STREQ(t->error, "ruta vacía o demasiado larga");
    std::string larga(1024, 'a');
    EXPECT_EQ(tarjeta_cargar(t.get(), larga.c_str()), -1);
    EXPECT_STREQ(t->error, "ruta vacía o demasiado larga");
}

// Only a file that does not exist is missing: one that exists but cannot be read is
// refused and never replaced by a blank card.
TEST_F(Archivos, IlegibleNoEsNueva) {
    std::string ruta = dir + "/carpeta.mcd";
    // A directory exists but cannot be read as a file, even by root, whom missing read permission
    // would not stop.
    fs::create_directory(ruta);
    EXPECT_EQ(tarjeta_cargar(t.get(), ruta.c_str()), -1);
    EXPECT_EQ(std::string(t->error), "no mide 128 KB o no se pudo leer (no se toca): " + ruta);
    std::string nueva = dir + "/nueva.mcd";
    // A missing path succeeds with a blank card in memory, marked unsaved; the disk is not touched
    // until tarjeta_guardar.
    ASSERT_EQ(tarjeta_cargar(t.get(), nueva.c_str()), 0);
    EXPECT_EQ(t->sin_guardar, 1u);
    EXPECT_FALSE(fs::exists(nueva));
    std::vector<uint8_t> blanca(TARJETA_BYTES);
    tarjeta_formatear(blanca.data());
    EXPECT_EQ(memcmp(t->imagen, blanca.data(), TARJETA_BYTES), 0);
    ASSERT_EQ(tarjeta_guardar(t.get()), 0);
    EXPECT_EQ(leer(nueva), blanca);
    EXPECT_FALSE(fs::exists(nueva + ".respaldo")) << "nada había que respaldar";
}

TEST_F(Archivos, RespaldoUnaVezYSegundoGuardadoNoLoToca) {
    std::string ruta = dir + "/c.mcd";
    std::vector<uint8_t> original = con_partida();
    escribir(ruta, original);
    ASSERT_EQ(tarjeta_cargar(t.get(), ruta.c_str()), 0);
    uint8_t marco[128];
    memset(marco, 0x3C, sizeof marco);
    // Frame 70 occupies bytes 8960 to 9087 of the image, clear of what con_partida filled.
    ASSERT_EQ(tarjeta_escribir_marco(t.get(), 70, marco), 0);
    ASSERT_EQ(tarjeta_guardar(t.get()), 0);
    EXPECT_EQ(leer(ruta + ".respaldo"), original);
    std::vector<uint8_t> guardada = leer(ruta);
    EXPECT_EQ(memcmp(guardada.data() + 128 * 70, marco, 128), 0);
    escribir(ruta + ".respaldo", {1, 2, 3});  // a marker the next save must leave
    marco[0] = 1;
    ASSERT_EQ(tarjeta_escribir_marco(t.get(), 71, marco), 0);
    ASSERT_EQ(tarjeta_guardar(t.get()), 0);
    EXPECT_EQ(leer(ruta + ".respaldo"), std::vector<uint8_t>({1, 2, 3}));
    // The exact list also proves that the temporary was renamed over the card in both saves.
    EXPECT_EQ(nombres(), std::vector<std::string>({"c.mcd", "c.mcd.respaldo"})) << "ningún temporal queda";
}

TEST_F(Archivos, CambioDeTamanoMientrasEstaMontada) {
    std::string ruta = dir + "/c.mcd";
    escribir(ruta, con_partida());
    ASSERT_EQ(tarjeta_cargar(t.get(), ruta.c_str()), 0);
    // One byte over the card size, 131073, as if another program had rewritten the file after the
    // load.
    std::vector<uint8_t> otra(TARJETA_BYTES + 1, 9);
    escribir(ruta, otra);
    // Sets the unsaved mark by hand, since no frame was written, so that the save has something to
    // write and meets the changed file.
    t->sin_guardar = 1;
    EXPECT_EQ(tarjeta_guardar(t.get()), -1);
    EXPECT_STREQ(t->error, "el archivo cambió de tamaño o no se puede leer: no se toca");
    EXPECT_EQ(leer(ruta), otra);
}

TEST_F(Archivos, MigrarSellaLaTarjetaYSuRespaldo) {
    std::string ruta = dir + "/c.mcd";
    std::vector<uint8_t> original = con_partida();
    escribir(ruta, original);
    ASSERT_EQ(llaves_leer_hex(LLAVE_HEX), 1);
    // With the switch off, this same plain card is refused while a key is loaded, as the table of
    // refusals shows.
    tarjeta_poner_migrar(1);
    ASSERT_EQ(tarjeta_cargar(t.get(), ruta.c_str()), 0);
    t->sin_guardar = 1;
    ASSERT_EQ(tarjeta_guardar(t.get()), 0);
    std::vector<uint8_t> sellada = leer(ruta), respaldo = leer(ruta + ".respaldo"), abierta(TARJETA_BYTES);
    // Both sizes are asserted before opening the seals, because tarjeta_abrir_sello receives bare
    // pointers and a short file would be read past its end.
    ASSERT_EQ(sellada.size(), TARJETA_SELLADA_BYTES);
    ASSERT_EQ(respaldo.size(), TARJETA_SELLADA_BYTES);
    ASSERT_EQ(tarjeta_abrir_sello(respaldo.data(), abierta.data()), 0);
    EXPECT_EQ(abierta, original);
    ASSERT_EQ(tarjeta_abrir_sello(sellada.data(), abierta.data()), 0);
    EXPECT_EQ(abierta, original);
    // A plain card without saves loads while a key is present, migration off.
    tarjeta_poner_migrar(0);
    std::vector<uint8_t> blanca(TARJETA_BYTES);
    tarjeta_formatear(blanca.data());
    escribir(dir + "/b.mcd", blanca);
    EXPECT_EQ(tarjeta_cargar(t.get(), (dir + "/b.mcd").c_str()), 0);
}

// Each failing step of the replacing write leaves the card byte for byte as it was.
TEST_F(Archivos, FallosInyectadosNoTocanElOriginal) {
    std::string ruta = dir + "/c.mcd";
    std::vector<uint8_t> original = con_partida();
    struct Caso {
        int paso;
        const char *texto;
        // Whether the finished temporary stays on disk: only a failed rename keeps it, with the
        // new data whole.
        bool queda_tmp;
    } casos[] = {
        {PASO_ESCRIBIR, "falló la escritura del temporal (el original no se tocó): ", false},
        {PASO_FSYNC, "falló la escritura del temporal (el original no se tocó): ", false},
        {PASO_CERRAR, "falló la escritura del temporal (el original no se tocó): ", false},
        {PASO_RENOMBRAR, "no se pudo reemplazar el archivo (queda el .tmp): ", true},
    };
    tarjeta_fallo_inyectado = inyectar;
    for (const Caso &c : casos) {
        // Each row starts with the original alone in the folder, so the count of names below is
        // exact.
        escribir(ruta, original);
        fs::remove(ruta + ".tmp");
        paso_que_falla = c.paso;
        std::vector<uint8_t> nuevo(TARJETA_BYTES, 0xEE);
        char error[256] = "";
        EXPECT_EQ(tarjeta_escribir_atomico(ruta.c_str(), nuevo.data(), nuevo.size(), error, sizeof error), -1);
        // A failed rename names the card itself; the earlier steps name the temporary they were
        // working on.
        std::string esperado = std::string(c.texto) + (c.paso == PASO_RENOMBRAR ? ruta : ruta + ".tmp");
        EXPECT_EQ(std::string(error), esperado);
        EXPECT_EQ(leer(ruta), original) << c.paso;
        EXPECT_EQ(nombres().size(), c.queda_tmp ? 2u : 1u) << c.paso;
        if (c.queda_tmp) {
            EXPECT_EQ(leer(ruta + ".tmp"), nuevo);
        }
    }
    // No step is numbered 0, so the hook stays installed but lets the whole write through.
    paso_que_falla = 0;
    std::vector<uint8_t> nuevo(TARJETA_BYTES, 0xEE);
    // A null error buffer of size 0 is accepted.
    ASSERT_EQ(tarjeta_escribir_atomico(ruta.c_str(), nuevo.data(), nuevo.size(), nullptr, 0), 0);
    EXPECT_EQ(leer(ruta), nuevo);
    char error[256];
    std::string larga = dir + "/" + std::string(1100, 'x');
    EXPECT_EQ(tarjeta_escribir_atomico(larga.c_str(), nuevo.data(), 10, error, sizeof error), -1);
    // The path cannot fit in 256 bytes, so only the start of the text is compared.
    EXPECT_EQ(std::string(error).rfind("ruta demasiado larga: ", 0), 0u);
}

// Renaming over the link would turn it into a plain file and leave real.mcd with the old data; the
// save has to replace the link's target and give it the old permissions.
TEST_F(Archivos, EnlaceYPermisosSeConservan) {
    std::string real = dir + "/real.mcd", enlace = dir + "/enlace.mcd";
    escribir(real, con_partida());
    chmod(real.c_str(), 0640);
    fs::create_symlink("real.mcd", enlace);
    ASSERT_EQ(tarjeta_cargar(t.get(), enlace.c_str()), 0);
    uint8_t marco[128] = {5};
    tarjeta_escribir_marco(t.get(), 100, marco);
    ASSERT_EQ(tarjeta_guardar(t.get()), 0);
    EXPECT_TRUE(fs::is_symlink(enlace)) << "el enlace sigue siendo enlace";
    std::vector<uint8_t> d = leer(real);
    ASSERT_EQ(d.size(), TARJETA_BYTES);
    EXPECT_EQ(d[128 * 100], 5);
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Reading a copy returns 1 when the file is missing, 0 when it was read and -1 when it is refused.
// Writing seals it if a key is loaded and makes no backup.
TEST_F(Archivos, CopiasDelDuelo) {
    std::string ruta = dir + "/copia.mcd";
    std::vector<uint8_t> img = con_partida(), salida(TARJETA_BYTES);
    EXPECT_EQ(tarjeta_leer_copia(ruta.c_str(), salida.data()), 1);
    char error[256];
    ASSERT_EQ(tarjeta_escribir_copia(ruta.c_str(), img.data(), error, sizeof error), 0);
    EXPECT_EQ(leer(ruta), img);
    ASSERT_EQ(tarjeta_leer_copia(ruta.c_str(), salida.data()), 0);
    EXPECT_EQ(salida, img);
    ASSERT_EQ(llaves_leer_hex(LLAVE_HEX), 1);
    ASSERT_EQ(tarjeta_escribir_copia(ruta.c_str(), img.data(), error, sizeof error), 0);
    EXPECT_EQ(leer(ruta).size(), TARJETA_SELLADA_BYTES);
    EXPECT_FALSE(fs::exists(ruta + ".respaldo"));
    // Cleared so that the match below comes from this read and not from the earlier one.
    std::fill(salida.begin(), salida.end(), 0);
    ASSERT_EQ(tarjeta_leer_copia(ruta.c_str(), salida.data()), 0);
    EXPECT_EQ(salida, img);
    tarjeta_quitar_llave();
    EXPECT_EQ(tarjeta_leer_copia(ruta.c_str(), salida.data()), -1);
    escribir(ruta, std::vector<uint8_t>(500));
    EXPECT_EQ(tarjeta_leer_copia(ruta.c_str(), salida.data()), -1);
}

TEST(Ruta, ConversionAUtf16) {
    struct Caso {
        const char *utf8;
        std::u16string esperado;
        bool valida;
    } casos[] = {
        {"tarjeta.mcd", u"tarjeta.mcd", true},
        {"partida ñandú/ü.mcd", u"partida ñandú/ü.mcd", true},
        {"\xF0\x9F\x83\x8F.mcd", u"\U0001F0CF.mcd", true},
        {"\xC3", u"", false},            // cut short
        {"\xC0\xAF", u"", false},        // overlong
        {"\xED\xA0\x80", u"", false},    // a surrogate
        {"\xFF", u"", false},
    };
    for (const Caso &c : casos) {
        // The result is null for invalid UTF-8; otherwise the caller owns it and releases it with
        // free. A character beyond U+FFFF takes two units: U+1F0CF becomes D83C DCCF, so that row
        // has six.
        char16_t *r = tarjeta_ruta_ancha(c.utf8);
        if (c.valida) {
            ASSERT_NE(r, nullptr) << c.utf8;
            EXPECT_EQ(std::u16string(r), c.esperado);
        } else {
            EXPECT_EQ(r, nullptr) << c.utf8;
        }
        free(r);
    }
}

// Real failures: a full disk and a read-only file system. Mounting needs root and a
// kernel that allows it; where it is refused the test says so and skips.
struct Montaje : Archivos {
    std::string punto;
    // Set only when the mount worked, so that TearDown never unmounts what was not mounted.
    bool montado = false;
    void montar(const char *opciones) {
        punto = dir + "/montaje";
        fs::create_directories(punto);
        std::string orden = std::string("mount -t tmpfs -o ") + opciones + " tessarn-prueba " + punto + " 2>/dev/null";
        montado = system(orden.c_str()) == 0;
    }
    // Unmounts first, also after a failed ASSERT or a skip. ADD_FAILURE does not return, so the
    // base clean-up still runs.
    void TearDown() override {
        if (montado) {
            std::string orden = "umount " + punto;
            if (system(orden.c_str()) != 0) ADD_FAILURE() << "no se pudo desmontar " << punto;
        }
        Archivos::TearDown();
    }
};

TEST_F(Montaje, DiscoLlenoYSoloLectura) {
    // 200 KB holds one card of 128 KB but not a second, so the temporary runs out of space
    // halfway.
    montar("size=200k");
    if (!montado) GTEST_SKIP() << "la máquina no deja montar un tmpfs: se omiten los fallos reales";
    std::string ruta = punto + "/c.mcd";
    std::vector<uint8_t> original = con_partida();
    escribir(ruta, original);
    ASSERT_EQ(leer(ruta), original);
    ASSERT_EQ(tarjeta_cargar(t.get(), ruta.c_str()), 0);
    t->guardados = 1;  // the backup alone would fill the disk first
    uint8_t marco[128];
    memset(marco, 0xAB, sizeof marco);
    tarjeta_escribir_marco(t.get(), 200, marco);
    EXPECT_EQ(tarjeta_guardar(t.get()), -1);
    EXPECT_NE(std::string(t->error).find("falló la escritura del temporal (el original no se tocó)"), std::string::npos)
        << t->error;
    EXPECT_EQ(leer(ruta), original);
    EXPECT_EQ(fs::directory_entry(punto + "/c.mcd.tmp").exists(), false);

    // Grows the disk while making it read-only, so that this failure cannot be blamed on lack of
    // space.
    std::string orden = "mount -o remount,ro,size=1m " + punto;
    ASSERT_EQ(system(orden.c_str()), 0);
    EXPECT_EQ(tarjeta_guardar(t.get()), -1);
    EXPECT_NE(std::string(t->error).find("no se pudo crear el temporal"), std::string::npos) << t->error;
    EXPECT_EQ(leer(ruta), original);
    orden = "mount -o remount,rw " + punto;
    ASSERT_EQ(system(orden.c_str()), 0);
    // No frame is written again: the failed saves must have kept the change in memory and pending.
    EXPECT_EQ(tarjeta_guardar(t.get()), 0) << "con sitio y escritura vuelve a guardar: " << t->error;
    EXPECT_EQ(leer(ruta)[128 * 200], 0xAB);
}
