// HD card-name strips against a test disc whose strips were rendered (by the test's
// script, from DejaVu Sans through the game's level table) at known fit parameters:
// the fit recovers them; a strip from another font falls to its ink box; long names
// are squeezed; degenerate names fail; registration by fingerprint; the strip image;
// the font search and its notices; names drawn on canvases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dispositivos/cdrom.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "hd/nombres.h"
#include "mods/imagenes.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/registro.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/mods/packs_apoyo.h"

namespace fs = std::filesystem;

namespace {

const char SANS[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char MONO[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

struct Tira {
    int carta;
    const char *texto;
    const char *fuente;
    float sx, sy, ox, oy;
};
// Strip px per font unit (DejaVu: 2048 units per em), placed as the game's editor
// places its names: ink from about column 1, the box centred in the 14 rows.
const Tira TIRAS[] = {
    {10, "Mago Oscuro", SANS, 0.00672f, 0.00668f, -0.25f, 10.75f},
    {11, "Dragon de Ojos Azules Blanco", SANS, 0.00310f, 0.00652f, 0.5f, 10.6f},
    {12, "Mago Oscuro", MONO, 0.0045f, 0.0062f, 2.0f, 11.0f},
    {14, "Mago", SANS, 0.0060f, 0.0060f, 3.0f, 11.0f},
    {20, "Kuriboh", SANS, 0.0082f, 0.0081f, -0.55f, 13.15f},
};

std::string disco() {
    static std::string iso;
    if (!iso.empty()) return iso;
    std::string arbol = prueba_carpeta() + "/nombres-arbol", json = prueba_carpeta() + "/tiras.json";
    iso = prueba_carpeta() + "/nombres.iso";
    std::ofstream j(json);
    j << "[";
    for (const Tira &t : TIRAS)
        j << (&t == TIRAS ? "" : ",") << "{\"carta\":" << t.carta << ",\"texto\":\"" << t.texto << "\",\"fuente\":\""
          << t.fuente << "\",\"sx\":" << t.sx << ",\"sy\":" << t.sy << ",\"ox\":" << t.ox << ",\"oy\":" << t.oy << "}";
    j << "]";
    j.close();
    packs_python("pruebas/hd/disco_hd.py", {arbol, iso, json});
    return iso;
}

// Guest RAM: code table A..Z (1..26), a..z (27..52), blank (53), "_" is none; names.
struct Guest {
    MaquinaPrueba m{false};
    Guest() {
        mods_contexto = &m.ctx;
        for (int i = 0; i < 26; i++) m.w32(0x801D9000 + 4 * (1 + i), 0x8260 + i);
        for (int i = 0; i < 26; i++) m.w32(0x801D9000 + 4 * (27 + i), 0x8281 + i);
        m.w32(0x801D9000 + 4 * 53, 0x8140);
        m.w32(0x801D9000 + 4 * 54, 0x817C);  // "-"
        uint16_t donde = 0x100;
        for (const Tira &t : TIRAS) nombre(t.carta, t.carta == 14 ? "--" : t.texto, donde);
        nombre(13, "Sin Tira", donde);
        nombre(30, "Una cosa bastante larga de verdad", donde);
    }
    ~Guest() { mods_contexto = nullptr; }
    void nombre(int carta, const std::string &s, uint16_t &donde) {
        m.ctx.ram[0x1D5800 + 2 * carta] = (uint8_t)donde;
        m.ctx.ram[0x1D5800 + 2 * carta + 1] = (uint8_t)(donde >> 8);
        uint32_t p = 0x1D0000 + donde;
        for (char c : s)
            m.ctx.ram[p++] = c == ' ' ? 53 : c == '-' ? 54 : c >= 'a' ? (uint8_t)(27 + c - 'a') : (uint8_t)(1 + c - 'A');
        m.ctx.ram[p++] = 0xFF;
        donde = (uint16_t)(p - 0x1D0000 + 2);
    }
};

struct Nombres : PacksPrueba {
    Guest g;
    void SetUp() override {
        PacksPrueba::SetUp();
        cdrom_iniciar();
        ASSERT_EQ(cdrom_abrir_disco(disco().c_str()), 0);
        unsetenv("TESSARN_NOMBRES_HD");
        unsetenv("TESSARN_FUENTE_NOMBRES");
        setenv("TESSARN_INTERNAL_SCALE", "4", 1);
    }
    void TearDown() override {
        nombres_liberar();
        PacksPrueba::TearDown();
    }
    void pack_con_fuente() {
        pack("uno");
        fs::create_directories(mods + "/uno/fuentes");
        fs::copy_file(SANS, mods + "/uno/fuentes/nombres-carta.ttf", fs::copy_options::overwrite_existing);
    }
};

TEST_F(Nombres, AjusteRecuperaLosParametros) {
    pack_con_fuente();
    setenv("TESSARN_NOMBRES_TRAZA", "1", 1);
    cargar();
    EXPECT_NE(registro.find("nombres HD: fuente "), std::string::npos) << registro;
    EXPECT_NE(registro.find("nombres HD: 5 tiras de nombre (carta grande) a 4×"), std::string::npos) << registro;
    for (const Tira &t : TIRAS) {
        if (t.fuente != SANS || t.carta == 14) continue;
        testing::internal::CaptureStderr();
        int32_t w = 0, h = 0;
        const uint8_t *p = nombres_imagen_tira(TIRA_NOMBRE_BASE + t.carta, &w, &h);
        std::string traza = testing::internal::GetCapturedStderr();
        ASSERT_NE(p, nullptr) << t.texto;
        const AjusteNombre *a = nombres_ajuste(t.carta);
        EXPECT_EQ(a->estado, 1);
        EXPECT_NEAR(a->ox, t.ox, 0.25) << t.texto;
        EXPECT_NEAR(a->oy, t.oy, 0.25) << t.texto;
        EXPECT_NEAR(a->sx / t.sx, 1, 0.02) << t.texto;
        EXPECT_NEAR(a->sy / t.sy, 1, 0.02) << t.texto;
        EXPECT_NE(traza.find("(tira del editor)"), std::string::npos) << traza;
        double relativo = 1;
        size_t e = traza.find(" error ");
        ASSERT_NE(e, std::string::npos);
        relativo = atof(traza.c_str() + e + 7);
        EXPECT_LT(relativo, 0.15);
    }
    unsetenv("TESSARN_NOMBRES_TRAZA");
}

TEST_F(Nombres, OtraFuenteYNombresDegenerados) {
    pack_con_fuente();
    setenv("TESSARN_NOMBRES_TRAZA", "1", 1);
    cargar();
    testing::internal::CaptureStderr();
    EXPECT_NE(nombres_imagen_tira(TIRA_NOMBRE_BASE + 12, nullptr, nullptr), nullptr);
    std::string traza = testing::internal::GetCapturedStderr();
    EXPECT_NE(traza.find("(caja de la tira original)"), std::string::npos) << traza;
    EXPECT_EQ(nombres_ajuste(12)->estado, 1);
    // The box's left edge and the median baseline put the name on the strip's ink.
    EXPECT_NEAR(nombres_ajuste(12)->oy, 11.0, 1.0);
    // "--" lies between baseline and x-height only; with its top below the glyphs of
    // a real name the fit may stand, but never with a non-positive scale.
    nombres_imagen_tira(TIRA_NOMBRE_BASE + 14, nullptr, nullptr);
    const AjusteNombre *a = nombres_ajuste(14);
    EXPECT_TRUE(a->estado == -1 || (a->sx > 0 && a->sy > 0 && std::isfinite(a->ox)));
    // No strip, no name, outside the range.
    EXPECT_EQ(nombres_imagen_tira(TIRA_NOMBRE_BASE + 13, nullptr, nullptr), nullptr);
    EXPECT_EQ(nombres_imagen_tira(TIRA_NOMBRE_BASE + 40, nullptr, nullptr), nullptr);
    EXPECT_EQ(nombres_imagen_tira(TIRA_NOMBRE_BASE, nullptr, nullptr), nullptr);
    EXPECT_EQ(nombres_imagen_tira(TIRA_NOMBRE_BASE + 723, nullptr, nullptr), nullptr);
    unsetenv("TESSARN_NOMBRES_TRAZA");
}

// Fits whose scale would come out zero, negative or not finite leave the game's strip.
TEST_F(Nombres, AjustesDegenerados) {
    pack_con_fuente();
    cargar();
    std::vector<uint8_t> mrg = packs_leer(prueba_carpeta() + "/nombres-arbol/DATA/WA_MRG.MRG");
    uint8_t mago[96 * 14];
    for (int k = 0; k < 672; k++) {
        uint8_t b = mrg[0x168040 + 14336 * 14 + k];
        mago[2 * k] = b & 15, mago[2 * k + 1] = b >> 4;
    }
    AjusteNombre a;
    EXPECT_EQ(nombres_ajustar_tira(mago, "Mago", &a), 0);
    EXPECT_EQ(a.estado, 1);
    // "__" lies wholly below the baseline: its top is negative.
    TextoNombres t;
    ASSERT_EQ(nombres_preparar_texto("__", &t), 1);
    EXPECT_LT(t.y1, 0);
    EXPECT_EQ(nombres_ajustar_tira(mago, "__", &a), -1);
    EXPECT_EQ(a.estado, -1);
    // One faint column of ink: the box's right edge lies left of its left edge.
    uint8_t columna[96 * 14] = {};
    for (int y = 2; y < 12; y++) columna[y * 96 + 40] = 7;
    EXPECT_EQ(nombres_ajustar_tira(columna, "Mago", &a), -1);
    EXPECT_EQ(a.estado, -1);
    uint8_t vacia[96 * 14] = {};
    EXPECT_EQ(nombres_ajustar_tira(vacia, "Mago", &a), -1);
    EXPECT_EQ(nombres_ajustar_tira(mago, "   ", &a), -1);
}

TEST_F(Nombres, NombreLargoSeEstrechaPrimero) {
    pack_con_fuente();
    cargar();
    TextoNombres t;
    ASSERT_EQ(nombres_preparar_texto("Dragon de Ojos Azules Blanco", &t), 1);
    float z = std::clamp(13 * 2048 / (t.y1 - t.y0), 5.0f, 18.0f) / 2048;
    EXPECT_GT(z * (t.x1 - t.x0), 94);  // wider than the strip at the first guess
    ASSERT_NE(nombres_imagen_tira(TIRA_NOMBRE_BASE + 11, nullptr, nullptr), nullptr);
    EXPECT_NEAR(nombres_ajuste(11)->sx / 0.00310f, 1, 0.02);
    EXPECT_LT(nombres_ajuste(11)->sx, nombres_ajuste(11)->sy);
}

TEST_F(Nombres, ImagenDeLaTiraYCache) {
    pack_con_fuente();
    cargar();
    int32_t w = 0, h = 0;
    const uint8_t *p = nombres_imagen_tira(TIRA_NOMBRE_BASE + 10, &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 384);
    EXPECT_EQ(h, 56);
    std::set<int> niveles;
    for (int i = 0; i < w * h; i++) {
        ASSERT_EQ(p[4 * i + 3], 255);
        ASSERT_EQ(p[4 * i], p[4 * i + 1]);
        ASSERT_EQ(p[4 * i], p[4 * i + 2]);
        ASSERT_EQ(p[4 * i] % 17, 0);
        ASSERT_LE(p[4 * i], 119);
        niveles.insert(p[4 * i]);
    }
    EXPECT_GE(niveles.size(), 5u);
    uint64_t antes = nombres_renders();
    EXPECT_EQ(nombres_imagen_tira(TIRA_NOMBRE_BASE + 10, &w, &h), p);
    EXPECT_EQ(nombres_renders(), antes);  // the cached image again
    const uint8_t *q = nombres_imagen_tira(TIRA_NOMBRE_BASE + 20, &w, &h);
    ASSERT_NE(q, nullptr);
    EXPECT_GT(nombres_renders(), antes);
    // the direct provider of the packs answers strip ids with it
    int32_t pw = 0, ph = 0;
    EXPECT_EQ(packs_proveedor_directo(TIRA_NOMBRE_BASE + 20, &pw, &ph), q);
    EXPECT_EQ(pw, 384);
}

// The strip registered under its id by the fingerprint of its 24 x 14 words: uploaded
// to VRAM (as the game does), the HD layer finds the strip there.
TEST_F(Nombres, RegistroPorHuella) {
    pack_con_fuente();
    cargar();
    std::vector<uint8_t> mrg = packs_leer(prueba_carpeta() + "/nombres-arbol/DATA/WA_MRG.MRG");
    ASSERT_GT(mrg.size(), 0x168040u + 14336u * 21);
    std::vector<uint16_t> palabras(24 * 14);
    memcpy(palabras.data(), mrg.data() + 0x168040 + 14336 * 20, 672);
    hd_buscar_en_cargas(512, 256, 24, 14, palabras.data(), 24);
    ZonaHdListada zonas[16];
    int32_t n = hd_listar_zonas(zonas, 16);
    bool vista = false;
    for (int i = 0; i < n; i++) vista |= zonas[i].imagen == TIRA_NOMBRE_BASE + 20 && zonas[i].x == 512;
    EXPECT_TRUE(vista);
}

TEST_F(Nombres, FuenteDelUsuarioNoValida) {
    pack_con_fuente();
    std::string mala = prueba_carpeta() + "/no-es-fuente.ttf";
    std::ofstream(mala) << "esto es un texto, no una fuente\n";
    setenv("TESSARN_FUENTE_NOMBRES", mala.c_str(), 1);
    uint32_t cuenta_antes = 0;
    const char(*anillo)[AVISO_MODS_LARGO] = nullptr;
    mods_avisos(&anillo, &cuenta_antes);
    cargar();
    uint32_t cuenta = 0;
    mods_avisos(&anillo, &cuenta);
    ASSERT_EQ(cuenta, cuenta_antes + 1);
    EXPECT_EQ(std::string(anillo[(cuenta - 1) % 16]), "nombres HD: " + mala + " no es una fuente TrueType válida");
    EXPECT_NE(registro.find("nombres-carta.ttf"), std::string::npos);
    EXPECT_NE(nombres_imagen_tira(TIRA_NOMBRE_BASE + 10, nullptr, nullptr), nullptr);
    unsetenv("TESSARN_FUENTE_NOMBRES");
}

TEST_F(Nombres, ApagadoOSinFuente) {
    pack_con_fuente();
    setenv("TESSARN_NOMBRES_HD", "0", 1);
    cargar();
    EXPECT_EQ(registro.find("nombres HD"), std::string::npos);
    IdImagenHd id = lienzo_pantalla(1);
    EXPECT_EQ(nombres_dibujar(id, 0, 0, 12, 0xFFFFFFFFu, 0, "Mago"), -1);
    EXPECT_EQ(nombres_imagen_tira(TIRA_NOMBRE_BASE + 10, nullptr, nullptr), nullptr);
    unsetenv("TESSARN_NOMBRES_HD");
    packs_liberar();
    fs::remove_all(mods + "/uno");
    pack("dos");
    cargar();  // a pack without the font
    EXPECT_EQ(nombres_dibujar(id, 0, 0, 12, 0xFFFFFFFFu, 0, "Mago"), -1);
    lienzo_liberar(id);
}

TEST_F(Nombres, DibujarEnLienzo) {
    pack_con_fuente();
    cargar();
    IdImagenHd id = lienzo_pantalla(4);
    int32_t w, h;
    uint8_t *p = lienzo_pixeles(id, &w, &h);
    TextoNombres t;
    ASSERT_EQ(nombres_preparar_texto("Mago Oscuro", &t), 1);
    // size such that the text is 150 units wide, then a limit of 100
    float tamano = 150 * t.y1 / (0.75f * (t.x1 - t.x0));
    EXPECT_NEAR(nombres_dibujar(id, 10, 20, tamano, 0xFFFFFFFFu, 0, "Mago Oscuro"), 150, 0.01);
    lienzo_llenar(id, 0);
    EXPECT_FLOAT_EQ(nombres_dibujar(id, 10, 20, tamano, 0xFFFFFFFFu, 100, "Mago Oscuro"), 100);
    // ink within x .. x + 100 (plus the shadow), at full height
    int izq = w, der = -1, arriba = h, abajo = -1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (p[(y * w + x) * 4] > 200) izq = std::min(izq, x), der = std::max(der, x), arriba = std::min(arriba, y), abajo = std::max(abajo, y);
    EXPECT_NEAR(izq / 4.0, 10, 1.5);
    EXPECT_NEAR(der / 4.0, 110, 1.5);
    EXPECT_GT((abajo - arriba) / 4.0, 0.6 * tamano);
    // The shadow: a black pixel of alpha about 0.55 two pixels right and down of a
    // text pixel whose own neighbour there is uncovered.
    lienzo_llenar(id, 0);
    nombres_dibujar(id, 10, 20, 12, 0xFFFFFFFFu, 0, "I");
    int sombras = 0, texto = 0;
    for (int y = 0; y + 2 < h; y++)
        for (int x = 0; x + 2 < w; x++) {
            const uint8_t *a = p + (y * w + x) * 4, *b = p + ((y + 2) * w + x + 2) * 4;
            if (a[3] == 255 && a[0] == 255) {
                texto++;
                if (b[0] == 0 && b[3] > 0) sombras++;
            }
        }
    EXPECT_GT(texto, 0);
    EXPECT_GT(sombras, 0);
    int32_t col_der_texto = -1, col_der_sombra = -1;
    for (int x = 0; x < w; x++)
        for (int y = 0; y < h; y++) {
            const uint8_t *a = p + (y * w + x) * 4;
            if (a[3] && a[0] > 128) col_der_texto = std::max(col_der_texto, x);
            if (a[3] && a[0] == 0) col_der_sombra = std::max(col_der_sombra, x);
        }
    EXPECT_EQ(col_der_sombra - col_der_texto, 2);
    // Null text, dead canvas, no glyph, non-finite positions.
    EXPECT_EQ(nombres_dibujar(id, 0, 0, 12, 0xFFFFFFFFu, 0, nullptr), -1);
    EXPECT_EQ(nombres_dibujar(0, 0, 0, 12, 0xFFFFFFFFu, 0, "Mago"), -1);
    EXPECT_EQ(nombres_dibujar(id, 0, 0, 12, 0xFFFFFFFFu, 0, "   "), 0);
    lienzo_llenar(id, 0);
    EXPECT_EQ(nombres_dibujar(id, NAN, 0, 12, 0xFFFFFFFFu, 0, "Mago"), 0);
    nombres_dibujar(id, -1e30f, 1e30f, 1e30f, 0xFFFFFFFFu, 0, "Mago");
    nombres_dibujar(id, -50, -50, 3000, 0xFFFFFFFFu, 0, "Mago");  // buffer sized to the canvas
    lienzo_liberar(id);
}

}  // namespace
