// Texture replacement by origin: the disc-file cache, origins hashed against Python's
// reading of the same file, the flags, joined strips, the notices and the live editor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mods/imagenes.h"
#include "mods/manifiesto.h"
#include "mods/modjson.h"
#include "mods/packs.h"
#include "pruebas/mods/packs_apoyo.h"

namespace {

// Checks texture replacement by disc origin: tests build packs or JSON origins, register them and
// compare the result with answers that do not pass through the code under test, namely raw bytes
// of the disc tree and hashes from a Python script. Results come back two ways, as log text that
// origenes parses and as entries that recoger copies from the observer. The disc cache and its
// read counter are shared by the whole process, so SetUp selects the test disc and empties the
// cache, and tests compare differences of the counter, not its absolute value.
struct Manifiesto : PacksPrueba {
    void SetUp() override {
        PacksPrueba::SetUp();
        packs_poner_disco();
        packs_vaciar_disco();
        // the disc also makes soft letters and a soft shadow; these tests count origins
        setenv("TESSARN_LETRAS_SUAVES", "0", 1);
        setenv("TESSARN_SOMBRA_SUAVE", "0", 1);
    }
    void TearDown() override {
        unsetenv("TESSARN_LETRAS_SUAVES");
        unsetenv("TESSARN_SOMBRA_SUAVE");
        PacksPrueba::TearDown();
    }
    // Reads the file straight from the disc tree, not through the cache, so its bytes can serve as
    // the expected value for what the cache returns.
    std::vector<uint8_t> archivo_disco(const std::string &nombre) {
        return packs_leer(packs_disco_arbol() + "/DATA/" + nombre);
    }
};

TEST_F(Manifiesto, DiscoRangoLeeSoloLoPedido) {
    std::vector<uint8_t> mrg = archivo_disco("WA_MRG.MRG");
    const int64_t n = (int64_t)mrg.size();
    const uint8_t *d = nullptr;
    uint32_t t = 0;
    uint64_t l = packs_disco_lecturas();
    // Even for a one-byte request, the pointer and size returned describe the whole file: d is
    // indexed by file offset, not from the start of the range. Only the sector holding the last
    // byte is loaded, hence one read.
    ASSERT_EQ(packs_disco_rango("WA_MRG.MRG", n - 1, 1, &d, &t), 0);
    EXPECT_EQ(t, (uint32_t)n);
    EXPECT_EQ(d[n - 1], mrg.back());
    EXPECT_EQ(packs_disco_lecturas() - l, 1u);
    // Ranges are refused, not clipped: one byte too long, starting exactly at the end, starting
    // before the file, and a length far past any file size. Offset n fails even though it is the
    // end position of a valid range.
    EXPECT_EQ(packs_disco_rango("WA_MRG.MRG", n - 1, 2, &d, &t), -1);
    EXPECT_EQ(packs_disco_rango("WA_MRG.MRG", n, 1, &d, &t), -1);
    EXPECT_EQ(packs_disco_rango("WA_MRG.MRG", -1, 1, &d, &t), -1);
    EXPECT_EQ(packs_disco_rango("WA_MRG.MRG", 0, INT64_MAX, &d, &t), -1);
    EXPECT_EQ(packs_disco_rango("WA_MRG.MRG", 0, n, nullptr, nullptr), 0);  // the whole file

    packs_vaciar_disco();
    l = packs_disco_lecturas();
    // With 2048-byte sectors, 0x2000 is the start of sector 4, so bytes 0x1FFE to 0x2001 need
    // sectors 3 and 4. The next request, 0x1FFF and 0x2000, falls in the same two and must add no
    // read, which leaves the total at 2.
    ASSERT_EQ(packs_disco_rango("WA_MRG.MRG", 0x1FFE, 4, &d, &t), 0);  // crosses a sector boundary
    EXPECT_EQ(memcmp(d + 0x1FFE, mrg.data() + 0x1FFE, 4), 0);
    ASSERT_EQ(packs_disco_rango("WA_MRG.MRG", 0x1FFF, 2, &d, &t), 0);
    EXPECT_EQ(packs_disco_lecturas() - l, 2u);

    std::vector<uint8_t> raiz = packs_leer(packs_disco_arbol() + "/RAIZ.BIN");
    ASSERT_EQ(packs_disco_rango("RAIZ.BIN", 0, (int64_t)raiz.size(), &d, &t), 0);  // not under DATA/
    EXPECT_EQ(memcmp(d, raiz.data(), raiz.size()), 0);
    EXPECT_EQ(packs_disco_rango("NADA.BIN", 0, 1, &d, &t), -1);
    // An overlong name must fail like a missing file does, with -1, and an empty name gives no
    // cache entry at all.
    EXPECT_EQ(packs_disco_rango(std::string(128, 'A').c_str(), 0, 1, &d, &t), -1);
    EXPECT_EQ(packs_archivo_disco(""), nullptr);
}

TEST_F(Manifiesto, CincoArchivosYCompleto) {
    uint64_t l = packs_disco_lecturas();
    for (const char *n : {"A.BIN", "B.BIN", "C.BIN", "D.BIN", "E.BIN"}) ASSERT_EQ(packs_disco_rango(n, 0, 1, nullptr, nullptr), 0);
    EXPECT_EQ(packs_disco_lecturas() - l, 5u);
    // B has to be asked for before A. The fifth file pushed A out, and loading A again takes a
    // place from another file, so in the reverse order a miss on B would prove nothing.
    ASSERT_EQ(packs_disco_rango("B.BIN", 0, 1, nullptr, nullptr), 0);  // still cached
    EXPECT_EQ(packs_disco_lecturas() - l, 5u);
    ASSERT_EQ(packs_disco_rango("A.BIN", 0, 1, nullptr, nullptr), 0);  // the oldest went
    EXPECT_EQ(packs_disco_lecturas() - l, 6u);

    std::vector<uint8_t> tiras = archivo_disco("TIRAS.BIN");
    const uint8_t *d = nullptr;
    uint32_t t = 0;
    l = packs_disco_lecturas();
    ASSERT_EQ(packs_disco_completo("TIRAS.BIN", &d, &t), 0);
    // Loading the whole file costs one read per sector: 262144 bytes / 2048 = 128. The later range
    // request leaves this difference unchanged, which shows that a complete file is served from
    // memory.
    EXPECT_EQ(packs_disco_lecturas() - l, tiras.size() / 2048);
    ASSERT_EQ(t, tiras.size());
    EXPECT_EQ(memcmp(d, tiras.data(), t), 0);
    // Once a file is complete its leidos pointer is null, so code that handles ranges must accept
    // an entry without it.
    EXPECT_EQ(packs_archivo_disco("TIRAS.BIN")->leidos, nullptr);
    ASSERT_EQ(packs_disco_rango("TIRAS.BIN", 5000, 100, &d, &t), 0);
    EXPECT_EQ(packs_disco_lecturas() - l, tiras.size() / 2048);
}

}  // namespace

namespace {

// One "origen ..." log line, as registered.
struct Linea {
    std::string archivo;
    long long offset;
    unsigned ancho, alto, bpp, entradas, imagen;
    std::string huella, clut;
};

// Collects the registration lines in log order. The loop's p++ steps past the match just handled,
// or find would return the same one for ever. A line counts only if all 9 fields parse, so other
// text containing "origen ", such as the "origen incompleto" notices, is skipped. The width 199
// leaves room for the terminator in archivo, and substr clamps the length when the last line has
// no newline.
std::vector<Linea> origenes(const std::string &registro) {
    std::vector<Linea> v;
    for (size_t p = 0; (p = registro.find("origen ", p)) != std::string::npos; p++) {
        std::string linea = registro.substr(p, registro.find('\n', p) - p);
        char archivo[200], h[32], c[32];
        Linea l{};
        if (sscanf(linea.c_str(), "origen %199[^+]+%lld %ux%u bpp %u huella %31s clut %31s (%u) imagen %u", archivo,
                   &l.offset, &l.ancho, &l.alto, &l.bpp, h, c, &l.entradas, &l.imagen) == 9) {
            l.archivo = archivo, l.huella = h, l.clut = c;
            v.push_back(l);
        }
    }
    return v;
}

// Runs the Python script and drops trailing line ends, so its answer can be compared directly with
// the hexadecimal text of the log.
std::string oraculo(const std::vector<std::string> &args) {
    std::string s = packs_python("pruebas/mods/packs_oraculo.py", args);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

struct Registro {
    EntradaCatalogoHd d;
    int sin_reducir;
};

// Observer callback: c is the vector to fill. The entry is copied by value, so tests can examine
// it after the load has finished, whatever happens to the pointer.
void recoger(const EntradaCatalogoHd *d, int sin_reducir, void *c) {
    static_cast<std::vector<Registro> *>(c)->push_back({*d, sin_reducir});
}

}  // namespace

TEST_F(Manifiesto, HuellasIgualesAPython) {
    struct Caso {
        const char *entrada;  // the manifest entry without "file"
        // The step here is in bytes, while the manifest's stride is in 16-bit words: stride 128
        // becomes 256. Without a stride the rows are contiguous, so 64 words give 128. Row offsets
        // pass through unchanged and replace the step, and one that is not a number counts as 0,
        // as in [10, "x"] giving 10 and 0.
        std::vector<std::string> oraculo;  // file offset words rows step [row offsets]; "" when no palette
        std::vector<std::string> clut;
        // Part of the key that packs_tira_unida looks up. It is -1 when the manifest names no
        // palette, but keeps the manifest's value even when the palette itself is not used, as in
        // the 16-bit case (0) and the one that leaves the file (262140).
        long long clut_offset;  // as the strip keeps it
        // False for the cases with row_offsets: they register as origins but are not found as
        // strips.
        bool tira;
    } casos[] = {
        {R"("archive": "TIRAS.BIN", "offset": 4096, "words": 64, "rows": 256, "bpp": 4)",
         {"TIRAS.BIN", "4096", "64", "256", "128"}, {}, -1, true},
        {R"("archive": "TIRAS.BIN", "offset": 100, "words": 64, "rows": 256, "bpp": 4, "stride": 128)",
         {"TIRAS.BIN", "100", "64", "256", "256"}, {}, -1, true},
        {R"("archive": "TIRAS.BIN", "offset": 6, "words": 32, "rows": 3, "bpp": 8, "row_offsets": [0, 4096, 8192],
            "clut_offset": 200000, "clut_entries": 256)",
         {"TIRAS.BIN", "6", "32", "3", "0", "0", "4096", "8192"}, {"TIRAS.BIN", "200000", "256"}, 200000, false},
        {R"("archive": "TIRAS.BIN", "offset": 2, "words": 5, "rows": 2, "bpp": 4, "row_offsets": [10, "x"])",
         {"TIRAS.BIN", "2", "5", "2", "0", "10", "0"}, {}, -1, false},
        {R"("archive": "WA_MRG.MRG", "offset": 12038208, "words": 12, "rows": 56, "bpp": 4, "stride": 64,
            "clut_offset": 12070944, "clut_entries": 16)",
         {"WA_MRG.MRG", "12038208", "12", "56", "128"}, {"WA_MRG.MRG", "12070944", "16"}, 12070944, true},
        {R"("archive": "TIRAS.BIN", "offset": 262142, "words": 1, "rows": 1, "bpp": 16, "stride": -1000000,
            "clut_offset": 0, "clut_entries": 16)",
         {"TIRAS.BIN", "262142", "1", "1", "0"}, {}, 0, true},  // one row ending exactly at the end; a 16-bit picture takes no palette
        {R"("archive": "TIRAS.BIN", "offset": 262140, "words": 2, "rows": 1, "bpp": 4, "clut_offset": 262140,
            "clut_entries": 4)",
         {"TIRAS.BIN", "262140", "2", "1", "4"}, {}, 262140, true},  // the palette would leave the file: dropped
    };
    std::string manifiesto = "[";
    // All cases go into one manifest, so entry i must come out as line i and image i + 1. Image
    // numbers start at 1, which leaves 0 free to mean that no image was found.
    for (size_t i = 0; i < std::size(casos); i++)
        manifiesto += std::string(i ? "," : "") + "{\"file\": \"o" + std::to_string(i) + ".png\", " + casos[i].entrada + "}";
    pack("a");
    archivo("a/texturas/manifest.json", manifiesto + "]");
    EXPECT_EQ(cargar(3), (int)std::size(casos)) << registro;
    std::vector<Linea> v = origenes(registro);
    ASSERT_EQ(v.size(), std::size(casos)) << registro;
    for (size_t i = 0; i < std::size(casos); i++) {
        SCOPED_TRACE(casos[i].entrada);
        const Caso &c = casos[i];
        EXPECT_EQ(v[i].imagen, i + 1);
        EXPECT_STREQ(packs_imagen_ruta(v[i].imagen), ("o" + std::to_string(i) + ".png").c_str());
        if (!c.oraculo.empty()) {
            std::vector<std::string> a = {"huella", packs_disco_arbol() + "/DATA/" + c.oraculo[0]};
            a.insert(a.end(), c.oraculo.begin() + 1, c.oraculo.end());
            EXPECT_EQ(v[i].huella, oraculo(a));
        }
        // An unused palette is logged as a zero hash with 0 entries, including one that the
        // manifest asked for but could not be used.
        if (c.clut.empty()) {
            EXPECT_EQ(v[i].clut, "0000000000000000");
            EXPECT_EQ(v[i].entradas, 0u);
        } else {
            EXPECT_EQ(v[i].clut, oraculo({"clut", packs_disco_arbol() + "/DATA/" + c.clut[0], c.clut[1], c.clut[2]}));
            EXPECT_EQ(v[i].entradas, (unsigned)std::stoi(c.clut[2]));
        }
        EXPECT_EQ(packs_tira_unida(v[i].archivo.c_str(), v[i].offset, c.clut_offset), c.tira ? v[i].imagen : 0u);
    }
    EXPECT_EQ(packs_tira_unida("WA_MRG.MRG", 12038208, 12070944), 5u);
    // One extra letter must miss: the file name is compared whole, not as a prefix.
    EXPECT_EQ(packs_tira_unida("WA_MRG.MRGX", 12038208, 12070944), 0u);
}

// Each bad origin must return -1 with its exact message and reach no observer. The overflow cases
// are chosen to wrap: a stride of -2^62 words is -2^63 bytes, so row 2 lies at -2^64, which wraps
// to 0 and would look valid. Offset 262141 with 2 words ends at 262145, one byte past the file,
// and row offset -17 from 16 gives -1.
TEST_F(Manifiesto, OrigenesRechazados) {
    struct Caso {
        const char *origen;
        const char *error;
    } casos[] = {
        {R"({"archive": "TIRAS.BIN", "offset": 0, "words": 4, "rows": 1, "bpp": 12})", "origen incompleto (archive/offset/words/rows/bpp)"},
        {R"({"archive": "", "offset": 0, "words": 4, "rows": 1, "bpp": 4})", "origen incompleto (archive/offset/words/rows/bpp)"},
        {R"({"archive": "TIRAS.BIN", "offset": 0, "words": 1025, "rows": 1, "bpp": 4})", "origen incompleto (archive/offset/words/rows/bpp)"},
        {R"({"archive": "TIRAS.BIN", "offset": 0, "words": 4, "rows": 513, "bpp": 4})", "origen incompleto (archive/offset/words/rows/bpp)"},
        {R"({"archive": "TIRAS.BIN", "offset": -1, "words": 4, "rows": 1, "bpp": 4})", "origen incompleto (archive/offset/words/rows/bpp)"},
        {R"({"archive": "TIRAS.BIN", "offset": "0", "words": 4, "rows": 1, "bpp": 4})", "origen incompleto (archive/offset/words/rows/bpp)"},
        {R"({"archive": "TIRAS.BIN", "offset": 0, "words": true, "rows": 1, "bpp": 4})", "origen incompleto (archive/offset/words/rows/bpp)"},
        {R"({"archive": "NADA.BIN", "offset": 0, "words": 4, "rows": 1, "bpp": 4})", "el disco no tiene NADA.BIN"},
        {R"({"archive": "TIRAS.BIN", "offset": 262141, "words": 2, "rows": 1, "bpp": 4})", "fuera de TIRAS.BIN"},
        // steps that overflow 64 bits and would wrap back into the file
        {R"({"archive": "TIRAS.BIN", "offset": 9223372036854775807, "words": 4, "rows": 1, "bpp": 4})", "fuera de TIRAS.BIN"},
        {R"({"archive": "TIRAS.BIN", "offset": 0, "words": 4, "rows": 2, "bpp": 4, "stride": 4611686018427387904})", "fuera de TIRAS.BIN"},
        {R"({"archive": "TIRAS.BIN", "offset": 0, "words": 4, "rows": 3, "bpp": 4, "stride": -4611686018427387904})", "fuera de TIRAS.BIN"},
        {R"({"archive": "TIRAS.BIN", "offset": 8, "words": 4, "rows": 2, "bpp": 4, "stride": -8})", "fuera de TIRAS.BIN"},
        {R"({"archive": "TIRAS.BIN", "offset": 1, "words": 4, "rows": 2, "bpp": 4, "row_offsets": [0, 9223372036854775807]})", "fuera de TIRAS.BIN"},
        {R"({"archive": "TIRAS.BIN", "offset": 16, "words": 4, "rows": 2, "bpp": 4, "row_offsets": [0, -17]})", "fuera de TIRAS.BIN"},
    };
    std::vector<Registro> vistos;
    // Installed before the loop so that a bad origin registered by mistake shows up in vistos and
    // breaks the count of 1 checked at the end.
    packs_observar_origenes(recoger, &vistos);
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.origen);
        // A known text is placed in the buffer so that a refusal that leaves no message fails the
        // comparison and shows why.
        char error[160] = "sin tocar";
        DocumentoJson *doc = json_leer_texto(c.origen, strlen(c.origen), error, sizeof error);
        ASSERT_NE(doc, nullptr) << error;
        EXPECT_EQ(packs_registrar_origen(json_raiz(doc), 1, error, sizeof error, 0), -1);
        EXPECT_STREQ(error, c.error);
        json_liberar(doc);
    }
    // the palette's end overflows: the origin registers without it
    const char bien[] = R"({"archive": "TIRAS.BIN", "offset": 0, "words": 4, "rows": 1, "bpp": 4,
                           "clut_offset": 9223372036854775800, "clut_entries": 16})";
    char error[160] = "";
    DocumentoJson *doc = json_leer_texto(bien, strlen(bien), error, sizeof error);
    // The palette needs 16 entries of 2 bytes, but its offset is only 7 below the 64-bit maximum.
    // A palette that cannot be read does not cost the origin its registration: the call returns 0
    // and the entry has no palette entries.
    EXPECT_EQ(packs_registrar_origen(json_raiz(doc), 7, error, sizeof error, 0), 0);
    json_liberar(doc);
    // The observer holds a pointer to the local vector, so it must be removed before vistos goes
    // out of scope.
    packs_observar_origenes(nullptr, nullptr);
    ASSERT_EQ(vistos.size(), 1u);
    EXPECT_EQ(vistos[0].d.imagen, 7u);
    EXPECT_EQ(vistos[0].d.entradas_clut, 0u);
}

TEST_F(Manifiesto, MarcasDeLasEntradas) {
    const char *base = R"("archive": "TIRAS.BIN", "words": 4, "rows": 1, "bpp": 4)";
    std::string m = "[";
    // The flags follow from the path. Entry 0 gets the neutral quadrants, entries 1 to 6 are the
    // ones not to be reduced, and "otro/numeros" shows that a folder name counts only at the start
    // of the path. The last entry has a plain name and gets its alpha flag from "blend".
    const char *archivos[] = {"carta-chica/cartas/1.png", "numeros/1.png", "numeros-chicos/1.png",
                              "carta-chica/palabras/1.png", "descripciones/1.png", "nombres/1.png",
                              "detalle/1.png", "otro/numeros/1.png", "mezcla.png"};
    // Each entry reads 4 words, 8 bytes, so offsets i * 8 give nine neighbouring origins that
    // never overlap.
    for (size_t i = 0; i < std::size(archivos); i++)
        m += std::string(i ? "," : "") + "{\"file\": \"" + archivos[i] + "\", \"offset\": " + std::to_string(i * 8) + ", " +
             base + (i == 8 ? ", \"blend\": \"alpha\"" : "") + "}";
    pack("a");
    archivo("a/texturas/manifest.json", m + "]");
    for (int claras : {1, 0}) {
        SCOPED_TRACE(claras);
        std::vector<Registro> v;
        packs_observar_origenes(recoger, &v);
        // The variable is set only around this load and must affect entry 0 alone; all other flags
        // have to match the first pass.
        if (!claras) setenv("TESSARN_CARTAS_TAPADAS_CLARAS", "0", 1);
        cargar();
        unsetenv("TESSARN_CARTAS_TAPADAS_CLARAS");
        packs_observar_origenes(nullptr, nullptr);
        ASSERT_EQ(v.size(), std::size(archivos));
        for (size_t i = 0; i < v.size(); i++) {
            SCOPED_TRACE(archivos[i]);
            EXPECT_EQ(v[i].d.cuadrantes_neutros, i == 0 && claras ? 14 : 0);
            EXPECT_EQ(v[i].sin_reducir, i >= 1 && i <= 6);
            EXPECT_EQ(v[i].d.alfa, i == 8);
            EXPECT_EQ(v[i].d.indexada, 0);
            // Three fields in one number: 4 words wide * 1000 + 1 row * 10 + 4 bits / 4 = 4011.
            // The width in the entry is therefore in words, not pixels.
            EXPECT_EQ(v[i].d.ancho * 1000 + v[i].d.alto * 10 + v[i].d.profundidad / 4, 4011);
        }
    }
}

TEST_F(Manifiesto, CapaYPacksQueReemplazanLoMismo) {
    // The same origin goes into three manifests, so which image survives depends only on where the
    // entry came from.
    const std::string e = R"("archive": "TIRAS.BIN", "offset": 64, "words": 8, "rows": 4, "bpp": 16)";
    pack("a");
    pack("b");
    archivo("a/texturas/manifest.json", "[{\"file\": \"propia.png\", " + e + "}]");
    archivo("a/idiomas/pt/capa.json");
    archivo("a/idiomas/pt/texturas/manifest.json", "[{\"file\": \"de-la-capa.png\", " + e + "}]");
    archivo("b/texturas/manifest.json", "[{\"file\": \"del-b.png\", " + e + "}]");
    snprintf(mod_ajustes.idioma, sizeof mod_ajustes.idioma, "pt");
    hd_fijar_texturas(1);
    // Two, not three: the entry in the "pt" layer takes the place of its own pack's entry, while
    // pack b's is registered beside it. The language has to be set before loading for the layer to
    // count.
    EXPECT_EQ(cargar(3), 2);
    std::vector<Linea> v = origenes(registro);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_STREQ(packs_imagen_ruta(v[0].imagen), "de-la-capa.png");
    EXPECT_STREQ(packs_imagen_ruta(v[1].imagen), "del-b.png");
    EXPECT_EQ(v[0].huella, v[1].huella);
    // the game uploads those pixels: the catalogue shows the later pack's image
    std::vector<uint8_t> t = archivo_disco("TIRAS.BIN");
    std::vector<uint16_t> p(8 * 4);
    // The rows are 8 words with no stride, so each starts 16 bytes after the last. Copying them
    // from the file gives the upload the same pixels that were hashed at registration.
    for (int r = 0; r < 4; r++) memcpy(&p[(size_t)r * 8], t.data() + 64 + r * 16, 16);
    hd_al_subir_vram(320, 100, 8, 4, p.data());
    ZonaHdListada z[4];
    // Two images match this upload, yet one zone is listed, and it carries the image of pack b,
    // which was loaded later.
    ASSERT_EQ(hd_listar_zonas(z, 4), 1);
    EXPECT_EQ(z[0].imagen, v[1].imagen);
    EXPECT_EQ(z[0].x * 1000 + z[0].y, 320100u);
}

TEST_F(Manifiesto, TirasUnidas) {
    // three 32-row strips one below the other, listed out of order
    pack("a");
    // 32 rows of 64 words take 32 * 128 = 4096 bytes, so offsets 4096, 8192 and 12288 follow each
    // other without a gap.
    const char *tira = R"("archive": "TIRAS.BIN", "words": 64, "rows": 32, "bpp": 4, "stride": 64)";
    archivo("a/texturas/manifest.json",
            std::string("[") + "{\"file\": \"p2.png\", \"offset\": 8192, " + tira + "}," +
                "{\"file\": \"p1.png\", \"offset\": 4096, " + tira + "}," +
                "{\"file\": \"p3.png\", \"offset\": 12288, " + tira + "}," +
                // another group: multiples 4 and 3 do not join
                "{\"file\": \"q1.png\", \"offset\": 65536, " + tira + "}," +
                "{\"file\": \"q2.png\", \"offset\": 69632, " + tira + "}]");
    // The strips are 32 rows high, so 128 pixels is a scale of 4 and the 96 of q2 a scale of 3.
    // The q strips are also contiguous in the file, which leaves the scale as the reason they stay
    // apart.
    for (const char *n : {"p1", "p2", "p3", "q1"}) png(std::string("a/texturas/") + n + ".png", 256, 128);
    png("a/texturas/q2.png", 256, 96);
    EXPECT_EQ(cargar(3), 5);
    std::vector<Linea> v = origenes(registro);
    // The load returns the 5 manifest entries, but the log has a sixth line: the joined strip is
    // registered after them as an origin of its own, which is why v.back() finds it.
    ASSERT_EQ(v.size(), 6u) << registro;
    const Linea &u = v.back();
    EXPECT_STREQ(packs_imagen_ruta(u.imagen), "p1.png+p2.png+p3.png");
    EXPECT_EQ(u.offset, 4096);
    EXPECT_EQ(u.alto, 96u);
    // The joined hash must equal one taken over all 96 rows from offset 4096, as if the manifest
    // had listed a single tall picture.
    EXPECT_EQ(u.huella, oraculo({"huella", packs_disco_arbol() + "/DATA/TIRAS.BIN", "4096", "64", "96", "128"}));
    EXPECT_NE(registro.find("pack a: 1 texturas en tiras unidas (piso de los campos)"), std::string::npos);
    int32_t w = 0, h = 0;
    EXPECT_EQ(packs_imagen_tamano(u.imagen, &w, &h), 0);
    // The joined image keeps the width and adds the heights: 256 * 1000 + 3 * 128 = 256384.
    EXPECT_EQ(w * 1000 + h, 256384);
    // Joining does not replace the parts: a lookup at the middle strip's offset still gives p2's
    // own image.
    EXPECT_EQ(packs_tira_unida("TIRAS.BIN", 8192, -1), packs_imagen("p2.png"));
}

TEST_F(Manifiesto, AvisosDeEntradasMalas) {
    const char *malo = R"("archive": "TIRAS.BIN", "offset": 0, "words": 4, "rows": 1, "bpp": 12)";
    std::string m = "[{\"archive\": \"TIRAS.BIN\"}";  // no file: bad, silent
    // Seven bad entries, of which the first four are named and the last three only counted. All
    // have a bad origin too, so the notices for the first two show that the path is checked before
    // it. The entry without a file is not in the count.
    const char *archivos[] = {"../fuera.png", "/abs.png", "m3.png", "m4.png", "m5.png", "m6.png", "m7.png"};
    for (const char *a : archivos) m += std::string(",{\"file\": \"") + a + "\", " + malo + "}";
    m += R"(, {"file": "bien.png", "archive": "TIRAS.BIN", "offset": 0, "words": 4, "rows": 1, "bpp": 4}])";
    pack("a");
    archivo("a/texturas/manifest.json", m);
    pack("b");
    archivo("b/texturas/manifest.json", "[{\"file\": ");
    EXPECT_EQ(cargar(), 1);
    std::vector<std::string> esperados = {"pack a: ../fuera.png: ruta fuera del pack", "pack a: /abs.png: ruta fuera del pack",
                                          "pack a: m3.png: origen incompleto (archive/offset/words/rows/bpp)",
                                          "pack a: m4.png: origen incompleto (archive/offset/words/rows/bpp)",
                                          "pack a: 3 entradas más con problemas", "pack b: manifest.json no se pudo leer: "};
    for (const std::string &s : esperados) EXPECT_NE(registro.find(s), std::string::npos) << s << "\n" << registro;
    EXPECT_EQ(registro.find("m5.png"), std::string::npos);
    EXPECT_NE(registro.find("pack a: 1 imágenes por origen"), std::string::npos);
    // The image is registered before its origin is checked, so m3.png takes number 1 despite being
    // refused. The two paths outside the pack take no number.
    EXPECT_EQ(packs_imagen_ruta(1), std::string("m3.png"));  // the bad entries' images are still registered
}

TEST_F(Manifiesto, EditorRegistraUnOrigen) {
    const char texto[] = R"({"archive": "TIRAS.BIN", "offset": 0, "words": 4, "rows": 2, "bpp": 4})";
    char error[160];
    DocumentoJson *doc = json_leer_texto(texto, strlen(texto), error, sizeof error);
    const ValorJson *o = json_raiz(doc);
    cargar();  // no pack: the live pack takes the mods folder
    png("suelta.png", 2, 2);
    std::string absoluta = mods + "/suelta.png";
    char m[200];
    // A relative path is resolved from the user folder, as the message shows, so the file in the
    // mods folder needs "mods/suelta.png".
    EXPECT_EQ(packs_reemplazar_textura(o, "nada.png", m, sizeof m), -1);
    EXPECT_EQ(std::string(m), "no existe " + usuario + "/nada.png");
    EXPECT_EQ(packs_reemplazar_textura(o, "mods/suelta.png", m, sizeof m), 0);
    EXPECT_STREQ(m, "imagen 1 registrada");
    EXPECT_STREQ(packs_tabla[0].id, "vivo");
    uint64_t l = packs_disco_lecturas();
    // An absolute path is accepted too, and the same picture gets a new number because its path is
    // written differently. The origin's 16 bytes lie in the first sector, so a cache emptied
    // beforehand costs exactly one read, although the previous call read the same bytes.
    EXPECT_EQ(packs_reemplazar_textura_sin_refresco(o, absoluta.c_str(), m, sizeof m), 0);
    EXPECT_EQ(packs_disco_lecturas() - l, 1u) << "the cache is emptied around each registration";
    EXPECT_STREQ(m, "imagen 2 registrada");
    EXPECT_STREQ(packs_imagen_ruta(2), absoluta.c_str());
    int32_t w = 0, h = 0;
    EXPECT_EQ(packs_imagen_tamano(2, &w, &h), 0);
    EXPECT_EQ(w, 2);
    // o points into this document, so it is freed only after the last call that uses o.
    json_liberar(doc);
    // Offset 262144 is the file's size, the first position outside it. The editor must report the
    // same text as the loader.
    const char lejos[] = R"({"archive": "TIRAS.BIN", "offset": 262144, "words": 4, "rows": 2, "bpp": 4})";
    doc = json_leer_texto(lejos, strlen(lejos), error, sizeof error);
    EXPECT_EQ(packs_reemplazar_textura(json_raiz(doc), absoluta.c_str(), m, sizeof m), -1);
    EXPECT_STREQ(m, "fuera de TIRAS.BIN");
    json_liberar(doc);
}

// The same origins read through the CHD that chdman makes of the disc.
TEST(ManifiestoChd, HuellasDesdeElChd) {
    packs_poner_disco(true);
    const char texto[] = R"({"archive": "WA_MRG.MRG", "offset": 11829248, "words": 64, "rows": 256, "bpp": 4,
                            "clut_offset": 12070944, "clut_entries": 16})";
    char error[160];
    DocumentoJson *doc = json_leer_texto(texto, strlen(texto), error, sizeof error);
    std::vector<Registro> v;
    packs_observar_origenes(recoger, &v);
    EXPECT_EQ(packs_registrar_origen(json_raiz(doc), 1, error, sizeof error, 0), 0) << error;
    packs_observar_origenes(nullptr, nullptr);
    json_liberar(doc);
    ASSERT_EQ(v.size(), 1u);
    // The expected hashes come from the plain files of the disc tree, so equality shows that
    // reading through the CHD gives the same bytes.
    std::string mrg = packs_disco_arbol() + "/DATA/WA_MRG.MRG";
    char h[20], c[20];
    // Sixteen upper-case digits with leading zeros, the form in which the script prints its
    // hashes.
    snprintf(h, sizeof h, "%016llX", (unsigned long long)v[0].d.huella);
    snprintf(c, sizeof c, "%016llX", (unsigned long long)v[0].d.huella_clut);
    EXPECT_EQ(h, oraculo({"huella", mrg, "11829248", "64", "256", "128"}));
    EXPECT_EQ(c, oraculo({"clut", mrg, "12070944", "16"}));
    // This test has no fixture, so it empties the cache itself and leaves no sectors read through
    // the CHD for a later test.
    packs_vaciar_disco();
}
