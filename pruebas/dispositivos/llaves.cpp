// Card sealing: the primitives against their published vectors (on both AES paths),
// the sealed file against one made by openssl alone, tampering, and key intake.
#include "dispositivos/llaves.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dispositivos/tarjeta.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/apoyo.h"

// Checks that sealing a card gives exact, repeatable bytes, that an altered file is refused, and
// that the key is taken in without being shown. Small helpers turn hex text, seeded noise and
// files into byte vectors, which the tests pass to the sealing functions and compare with fixed
// digests or with what openssl writes. The loaded key is state of the whole process, so tests
// remove it before and after using it. The vector and sealed-file groups run a second time in a
// child process with TESSARN_AES_SOFTWARE set.
static std::vector<uint8_t> hex(const std::string &h) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < h.size(); i += 2) v.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
    return v;
}
static std::string a_hex(const uint8_t *p, size_t n) {
    std::string s;
    // Room for two digits and the terminating zero that snprintf adds.
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}
static std::vector<uint8_t> aleatorio(size_t n, uint32_t semilla) {
    // The C++ standard fixes the sequence of mt19937, so a seed gives the same bytes on every run;
    // each draw keeps its low eight bits.
    std::mt19937 g(semilla);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = (uint8_t)g();
    return v;
}
static std::vector<uint8_t> leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
static void escribir(const std::string &ruta, const std::vector<uint8_t> &d) {
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before openssl or a later read opens it.
    std::ofstream(ruta, std::ios::binary).write((const char *)d.data(), (std::streamsize)d.size());
}

// SHA-512 of the sealed reference file (see ArchivoDeReferencia), made by sellar.sh.
static const char REFERENCIA_SELLO[] =
    "f17df9ddccb1a0f4f932093fbea91f08b8110e52ba2b753d504c7cd7508fe5cf"
    "ee9f71882f444a135302cfddc479fcfe7276a53023b69cc4c8d51015eb2545f9";
static const char LLAVE_HEX[] = "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Tests of the sealed file start with LLAVE_HEX loaded and leave no key behind, so one that
// changes or removes the key doesn't affect the next.
struct Sello : testing::Test {
    void SetUp() override {
        tarjeta_quitar_llave();
        ASSERT_EQ(llaves_leer_hex(LLAVE_HEX), 1);
    }
    void TearDown() override { tarjeta_quitar_llave(); }
};

// ---- Vectors; the whole group runs again in a child with the table path forced ----

TEST(Vectores, Sha512YHmacRfc4231) {
    uint8_t h[64];
    sha512_calcular((const uint8_t *)"abc", 3, h);
    EXPECT_EQ(a_hex(h, 64), "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    struct Caso {
        std::vector<uint8_t> llave, datos;
        const char *esperado;
    } casos[] = {
        {std::vector<uint8_t>(20, 0x0b), {'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'},
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {{'J', 'e', 'f', 'e'}, std::vector<uint8_t>((const uint8_t *)"what do ya want for nothing?", (const uint8_t *)"what do ya want for nothing?" + 28),
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<uint8_t>(50, 0xcd),
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
        {std::vector<uint8_t>(20, 0x0c), std::vector<uint8_t>((const uint8_t *)"Test With Truncation", (const uint8_t *)"Test With Truncation" + 20),
         "415fad6271580a531d4179bc891d87a6"},
    };
    for (const Caso &c : casos) {
        ASSERT_EQ(tarjeta_hmac_sha512(c.llave.data(), c.llave.size(), c.datos.data(), c.datos.size(), nullptr, 0, h), 0);
        // The truncation case publishes 128 bits, 32 digits, so the result is cut to the length of
        // the expected text before comparing.
        EXPECT_EQ(a_hex(h, 64).substr(0, strlen(c.esperado)), c.esperado);
        // The same message split in two parts.
        size_t mitad = c.datos.size() / 3;
        uint8_t h2[64];
        // The last two inputs are joined as one message: for "Hi There", 8 / 3 = 2 splits it into
        // "Hi" and " There", and the MAC must not change.
        ASSERT_EQ(tarjeta_hmac_sha512(c.llave.data(), c.llave.size(), c.datos.data(), mitad, c.datos.data() + mitad,
                                      c.datos.size() - mitad, h2), 0);
        EXPECT_EQ(memcmp(h, h2, 64), 0);
    }
    // Test cases 6 and 7 use 131-byte keys: refused rather than hashed first.
    std::vector<uint8_t> larga(131, 0xaa);
    EXPECT_EQ(tarjeta_hmac_sha512(larga.data(), larga.size(), (const uint8_t *)"x", 1, nullptr, 0, h), -1);
    // 128 bytes is SHA-512's block size and the longest key accepted, so this call and the one
    // above sit on both sides of the limit.
    EXPECT_EQ(tarjeta_hmac_sha512(larga.data(), 128, (const uint8_t *)"x", 1, nullptr, 0, h), 0);
}

TEST(Vectores, AesFips197YCtrSp80038a) {
    const char *software = getenv("TESSARN_AES_SOFTWARE");
    AesContexto c;
    std::vector<uint8_t> llave = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    aes_expandir_llave(&c, llave.data());
    uint8_t salida[16];
    aes_cifrar_bloque(&c, hex("00112233445566778899aabbccddeeff").data(), salida);
    EXPECT_EQ(a_hex(salida, 16), "8ea2b7ca516745bfeafc49904b496089");

    // The same context takes a second key, so nothing of the first expansion may remain in use.
    aes_expandir_llave(&c, hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4").data());
    std::vector<uint8_t> datos = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    std::vector<uint8_t> contador = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    aes_ctr(&c, contador.data(), 0, datos.data(), datos.size());
    EXPECT_EQ(a_hex(datos.data(), datos.size()), "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
                                                 "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
    // In the child the results say something about the table path only if that path is really the
    // one running. Without the variable either path may be in use, so nothing is asserted.
    if (software && software[0] == '1') {
        EXPECT_EQ(aes_usa_instrucciones(), 0);
    }
    aes_borrar(&c);
    // One piece of the expanded key is sampled to see that aes_borrar left zeros there.
    for (uint8_t b : c.bloques[3]) EXPECT_EQ(b, 0);
}

TEST(Vectores, CtrPartidoYAcarreoIgualesQueOpenssl) {
    AesContexto c;
    std::vector<uint8_t> llave = aleatorio(32, 7);
    aes_expandir_llave(&c, llave.data());
    // Split at odd offsets equals one call: 200 bytes from 5 = 11 from 5 + 189 from 16.
    std::vector<uint8_t> bloque = aleatorio(16, 8), a = aleatorio(200, 9), b = a;
    aes_ctr(&c, bloque.data(), 5, a.data(), 200);
    aes_ctr(&c, bloque.data(), 5, b.data(), 11);
    // The third argument is a byte position in the key stream: after 11 bytes from 5 comes 16, the
    // start of the second block. The two calls thus cover a start inside a block and one on its
    // edge.
    aes_ctr(&c, bloque.data(), 16, b.data() + 11, 189);
    EXPECT_EQ(a, b);

    // A counter ending in eight FF bytes carries into the upper half; openssl is the
    // oracle, over a length that takes whole groups of eight and a partial tail.
    std::vector<uint8_t> fin = hex("0123456789abcdeffffffffffffffffe");
    // 597 bytes are 37 blocks, that is four groups of eight and five more, followed by 5 loose
    // bytes.
    std::vector<uint8_t> datos = aleatorio(16 * 37 + 5, 10), nuestro = datos;
    aes_ctr(&c, fin.data(), 0, nuestro.data(), nuestro.size());
    std::string dir = prueba_carpeta();
    escribir(dir + "/claro.bin", datos);
    std::string orden = "openssl enc -aes-256-ctr -K " + a_hex(llave.data(), 32) + " -iv " + a_hex(fin.data(), 16) +
                        " -in " + dir + "/claro.bin -out " + dir + "/openssl.bin";
    ASSERT_EQ(system(orden.c_str()), 0);
    EXPECT_EQ(leer(dir + "/openssl.bin"), nuestro);
    // Block by block with the table path and an explicit counter gives the same.
    std::vector<uint8_t> cb = fin, tabla = datos;
    for (size_t i = 0; i < tabla.size(); i += 16) {
        uint8_t flujo[16];
        aes_cifrar_bloque(&c, cb.data(), flujo);
        // The last round starts at 592 and uses only 5 of the 16 key stream bytes.
        for (size_t j = 0; j < 16 && i + j < tabla.size(); j++) tabla[i + j] ^= flujo[j];
        // Adds one to a big-endian number: it starts at byte 15 and moves left only while the byte
        // just raised wrapped to zero.
        for (int k = 15; k >= 0 && ++cb[k] == 0; k--) {
        }
    }
    EXPECT_EQ(tabla, nuestro);
}

TEST(Vectores, TambienConLaTablaForzada) {
    // The child's filter also selects this test, so without the skip each child would start
    // another one.
    if (getenv("TESSARN_AES_SOFTWARE")) GTEST_SKIP() << "ya es el proceso con la tabla";
    ResultadoProceso r = prueba_ejecutar("/proc/self/exe", {"--gtest_filter=Vectores.*:Sello.*"},
                                         {"TESSARN_AES_SOFTWARE=1"});
    EXPECT_EQ(r.estado, 0) << r.salida;
    EXPECT_NE(r.salida.find("[  PASSED  ]"), std::string::npos) << r.salida;
}

// ---- Sealed file ----

static std::vector<uint8_t> imagen_prueba(uint32_t semilla) {
    std::vector<uint8_t> img(TARJETA_BYTES);
    tarjeta_formatear(img.data());
    std::vector<uint8_t> ruido = aleatorio(4096, semilla);
    // The noise covers bytes 8192 to 12287, leaving the formatted area before it as
    // tarjeta_formatear wrote it.
    memcpy(img.data() + 128 * 64, ruido.data(), ruido.size());
    return img;
}

TEST_F(Sello, IgualAlDeOpensslYSeAbre) {
    std::vector<uint8_t> img = imagen_prueba(1), nuestro(TARJETA_SELLADA_BYTES);
    ASSERT_EQ(tarjeta_sellar(img.data(), nuestro.data()), 0);
    std::string dir = prueba_carpeta();
    escribir(dir + "/imagen.bin", img);
    std::string orden = prueba_fuente("pruebas/dispositivos/sellar.sh") + " " + LLAVE_HEX + " " + dir +
                        "/imagen.bin " + dir + "/openssl.mcd";
    ASSERT_EQ(system(orden.c_str()), 0);
    std::vector<uint8_t> suyo = leer(dir + "/openssl.mcd");
    ASSERT_EQ(suyo.size(), TARJETA_SELLADA_BYTES);
    EXPECT_TRUE(suyo == nuestro) << "el sellado difiere del de openssl";
    std::vector<uint8_t> abierta(TARJETA_BYTES);
    // The file opened is the one from openssl, so opening is tested on bytes that tarjeta_sellar
    // didn't produce.
    ASSERT_EQ(tarjeta_abrir_sello(suyo.data(), abierta.data()), 0);
    EXPECT_EQ(abierta, img);

    // Same image, same file; one byte changed changes nonce, ciphertext and MAC.
    std::vector<uint8_t> otra(TARJETA_SELLADA_BYTES);
    // Sealing draws nothing at random: the nonce follows from the key and the image, which is why
    // a repeat gives equal bytes.
    ASSERT_EQ(tarjeta_sellar(img.data(), otra.data()), 0);
    EXPECT_EQ(otra, nuestro);
    img[5000] ^= 1;
    ASSERT_EQ(tarjeta_sellar(img.data(), otra.data()), 0);
    EXPECT_NE(memcmp(otra.data() + 8, nuestro.data() + 8, 12), 0);
    // Byte 5000 of the image lies far beyond these 16 bytes of ciphertext. In counter mode they
    // can differ only because the new nonce changed the key stream.
    EXPECT_NE(memcmp(otra.data() + 24, nuestro.data() + 24, 16), 0);
    EXPECT_NE(memcmp(otra.data() + 131096, nuestro.data() + 131096, 64), 0);
}

// The derivation labels must never change unnoticed: a fixed key and image give
// this file (its SHA-512), which openssl made from the same labels.
TEST_F(Sello, ArchivoDeReferencia) {
    std::vector<uint8_t> img(TARJETA_BYTES);
    tarjeta_formatear(img.data());
    // A plain run of values 0 to 255 at offset 8192 keeps the reference image independent of any
    // random generator.
    for (uint32_t i = 0; i < 256; i++) img[128 * 64 + i] = (uint8_t)i;
    std::vector<uint8_t> sellada(TARJETA_SELLADA_BYTES);
    ASSERT_EQ(tarjeta_sellar(img.data(), sellada.data()), 0);
    uint8_t h[64];
    sha512_calcular(sellada.data(), sellada.size(), h);
    EXPECT_EQ(a_hex(h, 64), REFERENCIA_SELLO);
}

TEST_F(Sello, CualquierBitCambiadoOtraLlaveONingunaFallan) {
    // The 0x55 filling marks the output, so a write made by a refused opening would show against
    // the copy kept in intacta.
    std::vector<uint8_t> img = imagen_prueba(2), sellada(TARJETA_SELLADA_BYTES), salida(TARJETA_BYTES, 0x55);
    ASSERT_EQ(tarjeta_sellar(img.data(), sellada.data()), 0);
    std::vector<uint8_t> intacta = salida;
    // Every bit of header, nonce and counter; a sample of ciphertext and MAC bits.
    std::vector<size_t> bits;
    for (size_t b = 0; b < 24 * 8; b++) bits.push_back(b);
    std::mt19937 g(3);
    // The offset skips the 24 bytes already covered in full and the remainder stays within the
    // ciphertext. The fixed seed picks the same bits on every run.
    for (int i = 0; i < 64; i++) bits.push_back(24 * 8 + g() % (TARJETA_BYTES * 8));
    // A step of 5 shares no factor with 8, so the sample goes through all eight bit positions of a
    // byte. The step can miss the file's last bit, which is added by hand.
    for (size_t b = 131096 * 8; b < TARJETA_SELLADA_BYTES * 8; b += 5) bits.push_back(b);
    bits.push_back(TARJETA_SELLADA_BYTES * 8 - 1);
    for (size_t b : bits) {
        sellada[b / 8] ^= (uint8_t)(1 << (b % 8));
        ASSERT_EQ(tarjeta_abrir_sello(sellada.data(), salida.data()), -1) << "bit " << b;
        // The second flip restores the file, so each round differs from the good one by a single
        // bit and the checks after the loop start from an intact file.
        sellada[b / 8] ^= (uint8_t)(1 << (b % 8));
    }
    EXPECT_EQ(salida, intacta) << "nada se descifra de un archivo alterado";
    // Only the first two digits differ from LLAVE_HEX. A wrong key gives the same -1 as an altered
    // file, whereas opening with no key at all gives -2.
    ASSERT_EQ(llaves_leer_hex("ff112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0"), 1);
    EXPECT_EQ(tarjeta_abrir_sello(sellada.data(), salida.data()), -1);
    tarjeta_quitar_llave();
    EXPECT_EQ(tarjeta_abrir_sello(sellada.data(), salida.data()), -2);
    EXPECT_EQ(tarjeta_sellar(img.data(), sellada.data()), -1);
    uint8_t k[32];
    EXPECT_EQ(tarjeta_derivar_llave("x", k), -1);
}

// Sealing on two threads at once (as two ports' saves do) gives the same bytes.
TEST_F(Sello, DosHilosALaVez) {
    std::vector<uint8_t> img = imagen_prueba(4), a(TARJETA_SELLADA_BYTES), b(TARJETA_SELLADA_BYTES),
                         c(TARJETA_SELLADA_BYTES);
    // Sealed before the threads start, c is the reference for both of them.
    ASSERT_EQ(tarjeta_sellar(img.data(), c.data()), 0);
    // -5 is none of the results expected here, so it shows if a thread never stored its own. Both
    // are read only after the joins.
    int ra = -5, rb = -5;
    // Each thread has its own output and result variable; what they share is the image and the
    // loaded key.
    std::thread h1([&] { ra = tarjeta_sellar(img.data(), a.data()); });
    std::thread h2([&] { rb = tarjeta_sellar(img.data(), b.data()); });
    h1.join();
    h2.join();
    EXPECT_EQ(ra, 0);
    EXPECT_EQ(rb, 0);
    EXPECT_EQ(a, c);
    EXPECT_EQ(b, c);
}

// ---- Key intake ----

TEST(Llave, TextoHexadecimal) {
    // After the 64 digits the text may end or go on with a space, a carriage return or a newline;
    // a tab or one more digit spoils it. The case with g replaces the first digit and keeps the
    // length at 64.
    struct Caso {
        std::string texto;
        int bien;
    } casos[] = {
        {LLAVE_HEX, 1},
        {std::string(LLAVE_HEX) + " y más texto", 1},
        {std::string(LLAVE_HEX) + "\r", 1},
        {std::string(LLAVE_HEX) + "\n", 1},
        {std::string(LLAVE_HEX).substr(0, 63), 0},
        {std::string(LLAVE_HEX) + "a", 0},
        {std::string(LLAVE_HEX) + "\t", 0},
        {std::string("g") + (LLAVE_HEX + 1), 0},
        {"", 0},
    };
    for (const Caso &c : casos) {
        // Without this, the key from an earlier good case would still be loaded and hide a
        // refusal.
        tarjeta_quitar_llave();
        EXPECT_EQ(llaves_leer_hex(c.texto.c_str()), c.bien) << c.texto;
        EXPECT_EQ(tarjeta_hay_llave(), (uint32_t)c.bien);
    }
    tarjeta_quitar_llave();
}

// Standard error of one call, captured through a file.
template <class F> static std::string capturar_errores(F f) {
    std::string ruta = prueba_carpeta() + "/errores.txt";
    // Text already buffered has to leave before descriptor 2 changes, or it would end up in the
    // file.
    fflush(stderr);
    int copia = dup(2);
    int fd = open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Redirecting the descriptor instead of the stream also catches output that doesn't pass
    // through stdio.
    dup2(fd, 2);
    close(fd);
    f();
    // What f left in the buffer must reach the file while descriptor 2 still points there.
    fflush(stderr);
    dup2(copia, 2);
    close(copia);
    std::vector<uint8_t> d = leer(ruta);
    return std::string(d.begin(), d.end());
}

static std::string entorno_hijo(void) {
    // Here /proc/self is the cat process itself, so the text is what a child started now inherits.
    // Its entries are separated by zero bytes, hence the append with an explicit length.
    FILE *p = popen("cat /proc/self/environ", "r");
    std::string s;
    char b[4096];
    size_t n;
    while (p && (n = fread(b, 1, sizeof b, p)) > 0) s.append(b, n);
    if (p) pclose(p);
    return s;
}

TEST(Llave, VariableDelProcesoSeBorraYNoSeMuestra) {
    int nivel = registro_nivel;
    registro_nivel = 9;
    tarjeta_quitar_llave();
    setenv("TESSARN_LLAVE_PARTIDA", LLAVE_HEX, 1);
    // Taken before the call, because afterwards getenv gives the emptied value and the check below
    // needs the place where the old text stood.
    char *original = getenv("TESSARN_LLAVE_PARTIDA");
    std::string errores = capturar_errores([] { llaves_recibir(); });
    EXPECT_EQ(tarjeta_hay_llave(), 1u);
    EXPECT_NE(errores.find("llave de la cuenta: por la variable del proceso"), std::string::npos) << errores;
    EXPECT_EQ(errores.find(LLAVE_HEX), std::string::npos);
    for (size_t i = 0; i < 64; i++) EXPECT_EQ(original[i], 0) << "el texto de la variable se sobrescribe";
    EXPECT_STREQ(getenv("TESSARN_LLAVE_PARTIDA"), "");
    EXPECT_EQ(entorno_hijo().find(LLAVE_HEX), std::string::npos);

    // An unusable value is reported and loads no key, yet it is wiped from the variable as well.
    setenv("TESSARN_LLAVE_PARTIDA", "12345", 1);
    tarjeta_quitar_llave();
    errores = capturar_errores([] { llaves_recibir(); });
    EXPECT_EQ(tarjeta_hay_llave(), 0u);
    EXPECT_NE(errores.find("TESSARN_LLAVE_PARTIDA no es una llave (64 hex)"), std::string::npos) << errores;
    EXPECT_STREQ(getenv("TESSARN_LLAVE_PARTIDA"), "");
    unsetenv("TESSARN_LLAVE_PARTIDA");
    registro_nivel = nivel;
}

// The launcher played with a pipe on standard input.
struct Entrada : testing::Test {
    // A descriptor of -1 means there is nothing to close: tests that close the write end early set
    // it back so that TearDown doesn't close it twice.
    int escribir_fd = -1, copia = -1, nivel = 0;
    void SetUp() override {
        nivel = registro_nivel;
        registro_nivel = 9;
        tarjeta_quitar_llave();
        setenv("TESSARN_LLAVE_STDIN", "1", 1);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        copia = dup(0);
        // The read end takes the place of standard input and its first descriptor is closed. That
        // leaves escribir_fd as the only write end, so closing it gives the reader an end of file.
        dup2(p[0], 0);
        close(p[0]);
        escribir_fd = p[1];
    }
    // Lines are written before anyone reads them, which works because they are short enough for
    // the pipe's buffer.
    void enviar(const std::string &s) { ASSERT_EQ(write(escribir_fd, s.data(), s.size()), (ssize_t)s.size()); }
    void TearDown() override {
        if (escribir_fd >= 0) close(escribir_fd);
        dup2(copia, 0);
        close(copia);
        unsetenv("TESSARN_LLAVE_STDIN");
        tarjeta_quitar_llave();
        registro_nivel = nivel;
    }
};

TEST_F(Entrada, UnaLineaYLaTuberiaAbiertaEsperaTrescientosMs) {
    enviar(std::string("QVNPARTIDA ") + LLAVE_HEX + " resto\n");
    // The write end stays open, so no end of file arrives and only the time limit can end the
    // wait.
    uint64_t antes = plataforma_microsegundos();
    std::string errores = capturar_errores([] { llaves_recibir(); });
    uint64_t espera = plataforma_microsegundos() - antes;
    EXPECT_EQ(tarjeta_hay_llave(), 1u);
    EXPECT_NE(errores.find("por la entrada estándar"), std::string::npos) << errores;
    EXPECT_EQ(errores.find(LLAVE_HEX), std::string::npos);
    EXPECT_GE(espera, 300000u) << "espera una segunda línea 300 ms";
}

TEST_F(Entrada, LineasMalasSeRechazanYLaTerceraVale) {
    enviar(std::string("QVNPARTIDA ") + std::string(LLAVE_HEX).substr(0, 63) + "\n");
    // The first line is one digit short and this one has a tab after the key, so both are refused.
    // The next is good because a carriage return may follow the digits. Closing the pipe then ends
    // the input.
    enviar(std::string("QVNPARTIDA ") + LLAVE_HEX + "\t\r\n");
    enviar(std::string("QVNPARTIDA ") + LLAVE_HEX + "\r \n");
    close(escribir_fd);
    escribir_fd = -1;
    std::string errores = capturar_errores([] { llaves_recibir(); });
    EXPECT_EQ(tarjeta_hay_llave(), 1u);
    size_t primera = errores.find("no usable");
    ASSERT_NE(primera, std::string::npos) << errores;
    // Searching from one character past the first match proves there was a second refusal, one for
    // each bad line.
    EXPECT_NE(errores.find("no usable", primera + 1), std::string::npos) << errores;
    EXPECT_EQ(errores.find(LLAVE_HEX), std::string::npos);
}

TEST_F(Entrada, NadaLlegaYSeCierra) {
    close(escribir_fd);
    escribir_fd = -1;
    std::string errores = capturar_errores([] { llaves_recibir(); });
    EXPECT_EQ(tarjeta_hay_llave(), 0u);
    EXPECT_NE(errores.find("TESSARN_LLAVE_STDIN=1 pero la llave no llegó por la entrada"), std::string::npos)
        << errores;
}

// The whole engine at the highest log level never prints the key.
TEST(Llave, ElMotorNoLaImprime) {
    std::string tarjeta = prueba_carpeta() + "/motor.mcd";
    ResultadoProceso r = prueba_ejecutar(prueba_build("tessarn"),
                                         {"--exe", prueba_build("pruebas/mips/saludo.exe"), "--rapido", "--cuadros", "5",
                                          "--log", "9", "--tarjeta1", tarjeta},
                                         {std::string("TESSARN_LLAVE_PARTIDA=") + LLAVE_HEX});
    // Shows that the engine really received the key; otherwise its absence from the output would
    // prove nothing.
    EXPECT_NE(r.errores.find("llave de la cuenta"), std::string::npos) << r.errores;
    EXPECT_EQ(r.errores.find(LLAVE_HEX), std::string::npos);
    EXPECT_EQ(r.salida.find(LLAVE_HEX), std::string::npos);
    // The new card was written sealed.
    EXPECT_EQ(leer(tarjeta).size(), TARJETA_SELLADA_BYTES);
}
