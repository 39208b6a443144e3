// Game-font text: the disc sheet read from a test disc, pack sheets at 256 and 512
// pixels (and the ones ignored), the metrics and advances, accented letters with and
// without ink, odd UTF-8, drawing; the game's text bytes in synthetic guest RAM: card
// names with their colour letter, the 64-byte cut, engine texts above the game's
// cards, descriptions and their pack overrides, opponent names, and the encoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dispositivos/cdrom.h"
#include "hd/medios.h"
#include "mods/manifiesto.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/memx.h"
#include "nucleo/registro.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/comun/nombres_juego.h"
#include "pruebas/mods/packs_apoyo.h"

namespace fs = std::filesystem;

namespace {

void poner_disco() {
    static bool hecho = false;
    if (hecho) return;
    std::string arbol = prueba_carpeta() + "/hd-arbol", iso = prueba_carpeta() + "/hd.iso";
    packs_python("pruebas/hd/disco_hd.py", {arbol, iso});
    cdrom_iniciar();
    ASSERT_EQ(cdrom_abrir_disco(iso.c_str()), 0);
    hecho = true;
}

// Guest RAM with the code table, a few names, descriptions and opponents.
struct Guest {
    MaquinaPrueba m{false};
    // Bytes 1..12; the code is the low half of each word.
    NombresJuego nombres{&m.ctx, {0xABCD8260, 0xABCD8261, 0xABCD8281, 0xABCD8194, 0xABCD8140, 0xABCD8282,
                                  0xABCD827D, 0xABCD827F, 0xABCD829D, 0xABCD829E, 0xABCD8149, 0xABCD8262}};
    Guest() {
        mods_contexto = &m.ctx;
        m.w32(0x800102B8, 0x8190);  // extra codes: "$" at index 0 (glyph 0)
        for (int i = 1; i < 16; i++) m.w32(0x800102B8 + 4 * i, 0x8000 + i);
        m.w32(0x800102B8 + 64, 0x8193);  // "%" at index 16: glyph 26
        m.w32(0x800102B8 + 68, 0xFFFF);
    }
    ~Guest() {
        mods_contexto = nullptr;
        letras_olvidar_hoja();
    }
    void bytes(uint32_t dir, const std::vector<uint8_t> &b) {
        for (size_t i = 0; i < b.size(); i++) m.ctx.ram[(dir + i) & 0x1FFFFF] = b[i];
    }
    void descripcion(int carta, uint16_t desplazamiento, const std::vector<uint8_t> &b) {
        bytes(0x801C0200 + 2 * carta, {(uint8_t)desplazamiento, (uint8_t)(desplazamiento >> 8)});
        bytes(0x801C0000 + desplazamiento, b);
    }
};

std::string nombre(int carta, int32_t tamano = 64, int32_t *color = nullptr, int *r = nullptr) {
    char s[256];
    memset(s, 'x', sizeof s);
    int v = carta_nombre(carta, s, tamano, color);
    if (r) *r = v;
    return std::string(s);
}

TEST(Letras, HojaDelDiscoYMedidas) {
    Guest g;
    poner_disco();
    int antes = registro_nivel;
    registro_nivel = 2;
    testing::internal::CaptureStderr();
    letras_cargar_hoja();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("letra: hoja del juego (WA 0xB48000)"), std::string::npos);
    registro_nivel = antes;
    // ink widths by hand from the sheet: (right + 1) / s + 1 - left, left = max(0, first / s - 1)
    struct Caso {
        uint16_t codigo;
        int glifo;
        float avance;
    } casos[] = {{0x8281, 65, 6}, {0x8282, 66, 7}, {0x827D, 61, 5}, {0x828F, 79, 7}, {0x8190, 0, 4},
                 {0x8193, 26, 9}, {0x829D, 93, 4}, {0x829E, 94, 3}, {0x827A, 58, 0}, {0x8123, -1, 0}};
    for (const Caso &c : casos) {
        EXPECT_EQ(letras_glifo(c.codigo), c.glifo) << std::hex << c.codigo;
        if (c.glifo >= 0) EXPECT_FLOAT_EQ(letras_avance_glifo(c.glifo), c.avance) << std::hex << c.codigo;
    }
    EXPECT_EQ(letras_glifo(0x8001), 1);   // extra index 1
    EXPECT_EQ(letras_glifo(0x800F), 25);  // index 15
    EXPECT_FLOAT_EQ(texto_ancho(12, "ab"), 6.6f + 7.6f);
    EXPECT_FLOAT_EQ(texto_ancho(12, "a b"), 6.6f + 4 + 7.6f);
    EXPECT_FLOAT_EQ(texto_ancho(24, "a b"), 2 * (6.6f + 4 + 7.6f));
    EXPECT_FLOAT_EQ(texto_ancho(12, "aaaa"), 4 * 6.6f);
    // "ó" has its own ink; "á" has none and becomes a plain "a"; "¿" "¡" always map.
    EXPECT_FLOAT_EQ(texto_ancho(12, "\xC3\xB3"), 5.6f);
    EXPECT_FLOAT_EQ(texto_ancho(12, "\xC3\xA1"), 6.6f);
    const char *t = "\xC3\xB3\xC3\xA1\xC2\xBF\xC2\xA1";
    int32_t esperado[] = {0x827D, 0x8281, 0x829D, 0x829E};
    for (int32_t e : esperado) EXPECT_EQ(letras_utf8_siguiente(&t), e);
    EXPECT_EQ(*t, 0);
    // A three-byte character: one blank advance; stray continuation bytes: nothing;
    // a lead byte before the NUL: one blank and the reader stops there.
    EXPECT_FLOAT_EQ(texto_ancho(12, "\xE2\x82\xAC"), 4);
    EXPECT_FLOAT_EQ(texto_ancho(12, "a\x82\xAC\xAC" "b"), 6.6f + 7.6f);
    char corto[4] = {'a', (char)0xE2, 0, 'b'};
    EXPECT_FLOAT_EQ(texto_ancho(12, corto), 6.6f + 4);
    EXPECT_FLOAT_EQ(texto_ancho(12, nullptr), 0);
    EXPECT_FLOAT_EQ(texto_ancho(12, "\xC3"), 4);
}

TEST(Letras, Dibujo) {
    Guest g;
    poner_disco();
    IdImagenHd id = lienzo_crear(40, 14);
    int32_t w, h;
    uint8_t *p = lienzo_pixeles(id, &w, &h);
    auto px = [&](int x, int y) { return p + (y * w + x) * 4; };
    // "a" then "b" at size 12, scale 1: each canvas pixel is one sheet pixel.
    float av = texto_dibujar(id, 0, 0, 12, 0xFFFFFFFFu, 255, "ab");
    EXPECT_FLOAT_EQ(av, 6.6f + 7.6f);
    EXPECT_EQ(memcmp(px(0, 3), "\x00\x00\x00\xFF", 4), 0);  // outline: black whatever the colour
    int tinta = (int)(255 * (0.45 + 9 * 0.55 / 12));        // coverage 12
    EXPECT_EQ(px(1, 3)[0], tinta);
    EXPECT_EQ(px(4, 9)[3], 255);
    EXPECT_EQ(px(1, 2)[3], 0);  // above the ink
    // "b" is drawn at 6.6 - left 1 = 5.6, its ink (columns 2..6, coverage 15) at 7..11
    EXPECT_EQ(px(6, 5)[0], 0);
    EXPECT_EQ(px(6, 5)[3], 255);  // its outline column 1
    EXPECT_EQ(memcmp(px(7, 5), "\xFF\xFF\xFF\xFF", 4), 0);
    EXPECT_EQ(memcmp(px(11, 9), "\xFF\xFF\xFF\xFF", 4), 0);
    EXPECT_EQ(px(12, 5)[3], 0);
    // Half alpha and the colour's own alpha byte ignored.
    lienzo_llenar(id, 0);
    texto_dibujar(id, 0, 0, 12, 0xFF000000u, 128, "b");
    EXPECT_EQ(memcmp(px(2 - 1 + 1, 5), "\xFF\x00\x00\x80", 4), 0);
    // Size 24 on a screen canvas of scale 3: ink spans 6 canvas pixels per sheet pixel.
    IdImagenHd grande = lienzo_pantalla(3);
    uint8_t *q = lienzo_pixeles(grande, &w, &h);
    texto_dibujar(grande, 10, 10, 24, 0x00FF00FFu, 255, "\xE2\x82\xAC" "b");
    int x0 = 3 * (10 + 8 - 2);  // after the euro's blank (4 x 2), b's left column (1 x 2)
    int con = 0;
    for (int x = 0; x < w; x++) con += q[((30 + 6 * 5 + 3) * w + x) * 4 + 3] == 255;
    // outline column + five ink columns, 6 canvas pixels each, less the three at each
    // end whose filter taps reach the empty columns beside them
    EXPECT_EQ(con, 6 * 6 - 6);
    EXPECT_EQ(q[((30 + 33) * w + x0 + 6 * 2 + 3) * 4 + 1], 255);
    // A dead canvas draws nothing and still measures.
    EXPECT_FLOAT_EQ(texto_dibujar(0, 0, 0, 12, 0xFFFFFFFFu, 255, "ab"), 6.6f + 7.6f);
    lienzo_liberar(grande);
    lienzo_liberar(id);
}

TEST(Letras, SinHoja) {
    Guest g;  // no disc, no pack
    testing::internal::CaptureStderr();
    EXPECT_FLOAT_EQ(texto_ancho(12, "ab"), 8);
    IdImagenHd id = lienzo_crear(20, 14);
    EXPECT_FLOAT_EQ(texto_dibujar(id, 0, 0, 12, 0xFFFFFFFFu, 255, "ab c"), 16);
    testing::internal::GetCapturedStderr();
    const char(*anillo)[AVISO_MODS_LARGO] = nullptr;
    uint32_t cuenta = 0;
    mods_avisos(&anillo, &cuenta);
    int vistos = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(cuenta, 16); i++)
        vistos += strcmp(anillo[i], "letra: no hay hoja de letras (ni HD en el pack ni la del disco)") == 0;
    EXPECT_EQ(vistos, 1);
    int32_t w, h;
    uint8_t *p = lienzo_pixeles(id, &w, &h);
    for (int i = 0; i < w * h * 4; i++) ASSERT_EQ(p[i], 0);
    lienzo_liberar(id);
}

// Pack sheets: the sheet made from the disc's design, at 2x, as red = 17 * coverage.
struct HojaPack : PacksPrueba {
    void hoja(int ancho, int alto, int s) {
        std::string ruta = mods + "/uno/letras-hd/hoja.png";
        fs::create_directories(fs::path(ruta).parent_path());
        const char *py = R"(import sys, zlib, struct, runpy
ruta, w, h, s, guion = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
hoja = runpy.run_path(guion)['hoja']()
filas = b''
for y in range(h):
    f = bytearray(b'\0')
    for x in range(w):
        v = hoja[y // s][x // s] if y // s < 256 and x // s < 256 else 0
        f += bytes((v * 17, 0, 0, 255))
    filas += bytes(f)
def t(n, d): return struct.pack('>I', len(d)) + n + d + struct.pack('>I', zlib.crc32(n + d))
open(ruta, 'wb').write(b'\x89PNG\r\n\x1a\n' + t(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) + t(b'IDAT', zlib.compress(filas)) + t(b'IEND', b''))
)";
        ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {"-c", py, ruta, std::to_string(ancho),
                                                                  std::to_string(alto), std::to_string(s),
                                                                  prueba_fuente("pruebas/hd/disco_hd.py")});
        ASSERT_EQ(r.estado, 0) << r.errores;
        pack("uno");
        cargar();
    }
    std::string carga() {
        int antes = registro_nivel;
        registro_nivel = 2;
        testing::internal::CaptureStderr();
        letras_cargar_hoja();
        registro_nivel = antes;
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(HojaPack, De512) {
    Guest g;
    hoja(512, 512, 2);
    EXPECT_NE(carga().find("letra: hoja HD del pack (512x512)"), std::string::npos);
    EXPECT_FLOAT_EQ(letras_avance_glifo(65), 6);
    EXPECT_FLOAT_EQ(letras_avance_glifo(66), 7);  // left ink at sheet column 4: 4 / 2 - 1 = 1
    EXPECT_FLOAT_EQ(texto_ancho(12, "a b"), 6.6f + 4 + 7.6f);
    IdImagenHd id = lienzo_pantalla(2);
    int32_t w, h;
    uint8_t *p = lienzo_pixeles(id, &w, &h);
    texto_dibujar(id, 0, 0, 12, 0xFFFFFFFFu, 255, "a");
    EXPECT_EQ(p[(6 * w + 1) * 4 + 3], 255);  // the outline, two canvas pixels wide
    EXPECT_EQ(p[(6 * w + 1) * 4 + 0], 0);
    EXPECT_EQ(p[(6 * w + 2) * 4 + 0], (int)(255 * (0.45 + 9 * 0.55 / 12)));
    lienzo_liberar(id);
}

TEST_F(HojaPack, De256) {
    Guest g;
    hoja(256, 256, 1);
    EXPECT_NE(carga().find("letra: hoja HD del pack (256x256)"), std::string::npos);
    EXPECT_FLOAT_EQ(letras_avance_glifo(66), 7);
}

TEST_F(HojaPack, IgnoradasSiNoSonCuadradas) {
    for (auto [w, h] : {std::pair{512, 256}, std::pair{300, 300}}) {
        Guest g;
        poner_disco();
        hoja(w, h, 1);
        std::string log = carga();
        EXPECT_EQ(log.find("hoja HD del pack"), std::string::npos) << w;
        EXPECT_NE(log.find("letra: hoja del juego"), std::string::npos) << w;
        letras_olvidar_hoja();
    }
}

TEST(Letras, NombresDeCartas) {
    Guest g;
    // card 1: colour escape with entry 3 ("a"), then "A", "b", "ó", blanks
    g.nombres.texto(1, {0xF8, 0x00, 0x03, 0x01, 0x06, 0x07, 0x05, 0x00, 0xFF});
    g.nombres.texto(2, {0xF8, 0x00, 0x04, 0x02, 0xFF});  // entry 4 is "#": no letter
    g.nombres.texto(3, {0x02, 0xF8, 0x00, 0x03, 0xF8, 0x00, 0x0C, 0xFE, 0xF3, 0x01, 0xFF});
    std::vector<uint8_t> largo(70, 0x01);
    largo.push_back(0xFF);
    g.nombres.texto(4, largo);
    g.nombres.texto(5, {0x05, 0x00, 0x05, 0xFF});  // all blanks
    g.nombres.texto(6, {0x08, 0x09, 0x0A, 0x0B, 0xFF});  // ñ ¿ ¡ !
    int32_t color = -1;
    int r = 9;
    EXPECT_EQ(nombre(1, 64, &color, &r), "Ab\xC3\xB3");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(color, 'a');
    EXPECT_EQ(nombre(2, 64, &color), "B");
    EXPECT_EQ(color, 0);
    EXPECT_EQ(nombre(3, 64, &color), "BA");  // the first letter wins; 0xFE and 0xF3 are skipped
    EXPECT_EQ(color, 'a');
    EXPECT_EQ(nombre(4, 160), std::string(64, 'A'));
    EXPECT_EQ(nombre(4, 20), std::string(16, 'A'));  // fewer than size - 4 output bytes
    EXPECT_EQ(nombre(5, 64, nullptr, &r), "");
    EXPECT_EQ(r, -1);
    EXPECT_EQ(nombre(6), "\xC3\xB1\xC2\xBF\xC2\xA1!");
    for (int malo : {0, -3, 723}) {
        EXPECT_EQ(nombre(malo, 64, &color, &r), "") << malo;
        EXPECT_EQ(r, -1);
    }
    // Sizes below 1 write nothing at all.
    char s[4] = {'x', 'x', 'x', 0};
    EXPECT_EQ(carta_nombre(1, s, 0, nullptr), -1);
    EXPECT_EQ(carta_nombre(1, s, -5, nullptr), -1);
    EXPECT_STREQ(s, "xxx");
    EXPECT_EQ(carta_nombre(1, s, 1, nullptr), -1);
    EXPECT_STREQ(s, "");

    // Opponents.
    g.bytes(0x801D5E50 + 2 * 7, {0x00, 0x02});
    g.bytes(0x801D0200, {0x02, 0x03, 0x05, 0xFF});
    char d[64];
    EXPECT_EQ(letras_nombre_duelista(7, d, sizeof d), 0);
    EXPECT_STREQ(d, "Ba");
    EXPECT_EQ(letras_nombre_duelista(40, d, sizeof d), -1);
    EXPECT_EQ(letras_nombre_duelista(0, d, sizeof d), -1);
    EXPECT_STREQ(d, "");
}

// The tests' name writer (default table) against the reader: every character it knows
// comes back as written.
TEST(Letras, NombresEscritosPorLasPruebas) {
    MaquinaPrueba m{false};
    mods_contexto = &m.ctx;
    NombresJuego n(&m.ctx);
    const char *nombres[] = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz 0123456789",
                             "!\"#$%&'()*+,-./:;<=>?",
                             "\xC3\xA1\xC3\xA9\xC3\xAD\xC3\xB3\xC3\xBA \xC3\xB1\xC3\x91\xC3\xBC\xC2\xBF\xC2\xA1\xC3\x89",
                             "Marvostelar, Drag\xC3\xB3n del  Cielo"};
    for (int k = 0; k < 5; k++) n.nombre(10 + k, nombres[k]);
    n.nombre(20, "Duende");
    n.nombre(20, nullptr);
    for (int k = 0; k < 5; k++) EXPECT_EQ(nombre(10 + k), nombres[k]);
    int r = 0;
    EXPECT_EQ(nombre(20, 64, nullptr, &r), "");
    EXPECT_EQ(r, -1);
    EXPECT_EQ(nombre(15, 64, nullptr, &r), "") << "an unnamed card";
    EXPECT_EQ(r, -1);
    mods_contexto = nullptr;
}

TEST(Letras, SinRamDelJuego) {
    mods_contexto = nullptr;
    motor_cpu = nullptr;
    char s[64] = "x";
    uint8_t b[8];
    EXPECT_EQ(carta_nombre(1, s, sizeof s, nullptr), -1);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(letras_descripcion(1, s, sizeof s), -1);
    EXPECT_EQ(letras_utf8_a_texto_juego("A", b, sizeof b), 0u);
}

TEST(Letras, CartasPropiasMasAllaDelJuego) {
    Guest g;
    memx_reiniciar();
    static const PuntoParche parche{};
    memx_fijar_parches(&parche, 1);
    memx_fijar_total_cartas(800, 1);
    memx_tras_cargar_exe(&g.m.ctx);
    ASSERT_EQ(memx_cartas_activas(), 800);
    const uint8_t texto[] = {0x01, 0x03, 0x03, 0xFF};
    ASSERT_EQ(memx_guardar_texto(0x8000 + 750, texto, sizeof texto), 0);
    const uint8_t desc[] = {0x02, 0xFE, 0x01, 0xFF};
    ASSERT_EQ(memx_guardar_texto(0xD100 + 750, desc, sizeof desc), 0);
    int r = 9;
    EXPECT_EQ(nombre(750, 64, nullptr, &r), "Aaa");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(nombre(751, 64, nullptr, &r), "");
    EXPECT_EQ(r, -1);
    EXPECT_EQ(nombre(801, 64, nullptr, &r), "");
    EXPECT_EQ(r, -1);
    char s[64];
    EXPECT_EQ(letras_descripcion(750, s, sizeof s), 0);
    EXPECT_STREQ(s, "B\nA");
    EXPECT_EQ(letras_descripcion(751, s, sizeof s), -1);
    // An engine text replaces a game card's name too.
    g.nombres.texto(9, {0x02, 0xFF});
    const uint8_t otro[] = {0x06, 0xFF};
    ASSERT_EQ(memx_guardar_texto(0x8000 + 9, otro, sizeof otro), 0);
    EXPECT_EQ(nombre(9), "b");
    memx_reiniciar();
    memx_fijar_parches(nullptr, 0);
}

TEST(Letras, Codificar) {
    Guest g;
    poner_disco();
    uint8_t b[16];
    memset(b, 0xAA, sizeof b);
    EXPECT_EQ(letras_utf8_a_texto_juego("A\nB", b, 10), 4u);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 5), (std::vector<uint8_t>{0x01, 0xFE, 0x02, 0xFF, 0xAA}));
    memset(b, 0xAA, sizeof b);
    EXPECT_EQ(letras_utf8_a_texto_juego("A\nB", b, 2), 2u);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 3), (std::vector<uint8_t>{0x01, 0xFF, 0xAA}));
    EXPECT_EQ(letras_utf8_a_texto_juego(nullptr, b, 10), 1u);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(letras_utf8_a_texto_juego("A", b, 0), 0u);
    // blank, an unknown letter and the euro sign give 0; "ó" (inked on the sheet) its
    // index; "ñ" (no ink) is a plain "n", which the table lacks
    EXPECT_EQ(letras_utf8_a_texto_juego(" z\xE2\x82\xAC\xC3\xB3\xC3\xB1", b, 16), 6u);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 6), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x07, 0x00, 0xFF}));
}

struct Descripciones : PacksPrueba {};

TEST_F(Descripciones, JuegoYPack) {
    Guest g;
    g.descripcion(1, 0x10, {0x01, 0xFE, 0x02, 0xF8, 0, 3, 0x05, 0x05, 0xFF});
    g.descripcion(2, 0x30, {0x06, 0xFF});
    g.descripcion(3, 0x40, {0x03, 0xFF});
    char s[64];
    EXPECT_EQ(letras_descripcion(1, s, sizeof s), 0);
    EXPECT_STREQ(s, "A\nB  ");  // trailing blanks stay
    pack("uno");
    archivo("uno/descripciones.json", "{\"textos\": {\"2\": \"Propia \xC3\xB1\", \"3\": \"\"}}");
    cargar();
    mods_cuadro_contador = 1000;
    EXPECT_EQ(letras_descripcion(2, s, sizeof s), 0);
    EXPECT_STREQ(s, "Propia \xC3\xB1");
    EXPECT_EQ(letras_descripcion(3, s, sizeof s), 0);  // empty: the game's text
    EXPECT_STREQ(s, "a");
    // Cut to size without splitting "ñ".
    EXPECT_EQ(letras_descripcion(2, s, 9), 0);
    EXPECT_STREQ(s, "Propia ");
    // An edit shows within 60 mod frames of the next request.
    archivo("uno/descripciones.json", "{\"textos\": {\"2\": \"Cambiada otra vez\"}}");
    mods_cuadro_contador = 1059;
    EXPECT_EQ(letras_descripcion(2, s, sizeof s), 0);
    EXPECT_STREQ(s, "Propia \xC3\xB1");
    mods_cuadro_contador = 1060;
    EXPECT_EQ(letras_descripcion(2, s, sizeof s), 0);
    EXPECT_STREQ(s, "Cambiada otra vez");
    // A broken file: the game's descriptions.
    archivo("uno/descripciones.json", "{\"textos\": ");
    mods_cuadro_contador = 1200;
    EXPECT_EQ(letras_descripcion(2, s, sizeof s), 0);
    EXPECT_STREQ(s, "b");
    mods_cuadro_contador = 0;
}

}  // namespace
