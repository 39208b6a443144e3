// ISO9660 lookup against isoinfo, and directories built to trip it.
#include "dispositivos/iso9660.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>

#include "dispositivos/disco.h"
#include "pruebas/dispositivos/discos.h"

using Bytes = std::vector<uint8_t>;

// One disc image serves every lookup here: a test opens it with disco_abrir, searches it, and
// closes it with disco_cerrar before opening the next. The searches are held against isoinfo's
// listing or against directory records written by hand.
static ImagenDisco img;

struct ArchivoIsoinfo {
    std::string ruta;  // \DATA\GRANDE.BIN
    uint32_t lba, tamano;
    bool directorio;
};

// isoinfo prints a heading with the directory's path and then its entries, so dir keeps the last
// heading seen and goes in front of each name. Lines that fit neither pattern are dropped.
static std::vector<ArchivoIsoinfo> listar_con_isoinfo(const std::string &iso) {
    ResultadoProceso r = prueba_ejecutar("/usr/bin/isoinfo", {"-l", "-i", iso});
    EXPECT_EQ(r.estado, 0);
    std::vector<ArchivoIsoinfo> v;
    std::regex carpeta("^Directory listing of (.*)$");
    // Group 1 is the d or - that opens the mode, 2 the size, 3 the sector inside the brackets and
    // 4 the name. The lazy .*? leaves trailing blanks to the last \s*.
    std::regex entrada(R"(^([d-])\S*\s+\d+\s+\d+\s+\d+\s+(\d+)\s+\S+\s+\d+\s+\d+\s+\[\s*(\d+)\s+\d+\]\s+(.*?)\s*$)");
    std::string dir, linea;
    std::istringstream in(r.salida);
    while (std::getline(in, linea)) {
        std::smatch m;
        if (std::regex_match(linea, m, carpeta)) {
            dir = m[1];
        } else if (std::regex_match(linea, m, entrada)) {
            std::string nombre = m[4];
            if (nombre == "." || nombre == "..") continue;
            std::string ruta = dir + nombre;
            for (char &c : ruta)
                if (c == '/') c = '\\';
            v.push_back({ruta, (uint32_t)std::stoul(m[3]), (uint32_t)std::stoul(m[2]), m[1] == "d"});
        }
    }
    return v;
}

TEST(Iso9660, IgualQueIsoinfo) {
    std::vector<ArchivoIsoinfo> lista = listar_con_isoinfo(disco("datos.iso"));
    // With too few entries, for instance if the patterns stopped matching, the loop below would
    // pass while checking almost nothing.
    ASSERT_GT(lista.size(), 20u);
    for (const char *imagen : {"datos.cue", "mixto.chd"}) {
        ASSERT_EQ(disco_abrir(&img, disco(imagen).c_str()), 0);
        for (const ArchivoIsoinfo &a : lista) {
            EntradaIso e;
            std::string ruta = a.ruta;
            // N17 itself has no backslash after it and must still be found; only what lies inside
            // it is refused.
            bool profundo = ruta.find("N17\\") != std::string::npos;
            int r = disco_iso_buscar(&img, ruta.c_str(), &e);
            if (profundo) {  // 17 levels down: past the depth limit
                EXPECT_EQ(r, -1) << ruta;
                continue;
            }
            ASSERT_EQ(r, 0) << imagen << " " << ruta;
            EXPECT_EQ(e.lba, a.lba) << ruta;
            EXPECT_EQ(e.tamano, a.tamano) << ruta;
            EXPECT_EQ(e.directorio, a.directorio ? 1u : 0u) << ruta;
        }
        disco_cerrar(&img);
    }
}

TEST(Iso9660, Rutas) {
    ASSERT_EQ(disco_abrir(&img, disco("mixto.chd").c_str()), 0);
    EntradaIso base;
    ASSERT_EQ(disco_iso_buscar(&img, "\\SYSTEM.CNF", &base), 0);
    EXPECT_STREQ(base.nombre, "SYSTEM.CNF");
    EXPECT_STREQ(base.ruta, "\\SYSTEM.CNF");
    // All of these must reach the same sector: the prefix in all capitals or all small letters,
    // with or without a separator after it, names in small letters, a slash for a backslash, and
    // the ;1 version.
    for (const char *r : {"cdrom:\\SYSTEM.CNF;1", "CDROM:SYSTEM.CNF", "system.cnf", "/system.cnf;1"}) {
        EntradaIso e;
        ASSERT_EQ(disco_iso_buscar(&img, r, &e), 0) << r;
        EXPECT_EQ(e.lba, base.lba) << r;
    }
    EntradaIso e;
    // A prefix in mixed case isn't recognised, so the lookup fails.
    EXPECT_EQ(disco_iso_buscar(&img, "Cdrom:\\SYSTEM.CNF", &e), -1);
    ASSERT_EQ(disco_iso_buscar(&img, "DATA/WA_MRG.MRG", &e), 0);
    EXPECT_STREQ(e.ruta, "\\DATA\\WA_MRG.MRG");
    EXPECT_EQ(e.tamano, 70000u);
    ASSERT_EQ(disco_iso_buscar(&img, "data\\sub\\readme", &e), 0);  // README.;1 on the disc
    // The name handed back loses both the version and the dot of an empty extension.
    EXPECT_STREQ(e.nombre, "README");
    ASSERT_EQ(disco_iso_buscar(&img, "DATA/SUB", &e), 0);
    EXPECT_EQ(e.directorio, 1u);
    EXPECT_EQ(disco_iso_buscar(&img, "DATA/NADA.BIN", &e), -1);
    disco_cerrar(&img);

    // an audio-only disc has no volume descriptor
    ASSERT_EQ(disco_abrir(&img, disco("audio.raw").c_str()), 0);
    EXPECT_EQ(disco_iso_buscar(&img, "SYSTEM.CNF", &e), -1);
    disco_cerrar(&img);
}

TEST(Iso9660, ExtraerIgualQueIsoinfo) {
    for (const char *ruta : {"/DATA/GRANDE.BIN;1", "/SYSTEM.CNF;1", "/DATA/VACIO.DAT;1"}) {
        std::string sal = en_temporal("extraido");
        ResultadoProceso r = prueba_ejecutar(disco_herramienta(), {"extraer", disco("mixto_cdlz.chd"), ruta, sal});
        ASSERT_EQ(r.estado, 0) << r.errores;
        ResultadoProceso o = prueba_ejecutar("/usr/bin/isoinfo", {"-i", disco("datos.iso"), "-x", ruta});
        ASSERT_EQ(o.estado, 0);
        Bytes nuestro = leer_bytes(sal);
        EXPECT_EQ(std::string(nuestro.begin(), nuestro.end()), o.salida) << ruta;
    }
    ResultadoProceso r = prueba_ejecutar(disco_herramienta(), {"buscar", disco("datos.iso"), "cdrom:\\DATA\\GRANDE.BIN;1"});
    EXPECT_EQ(r.estado, 0);
    EXPECT_NE(r.salida.find("tamano 1500000"), std::string::npos) << r.salida;
}

// A directory record, 34 bytes plus the name.
static size_t poner_registro(uint8_t *s, size_t p, uint32_t lba, uint32_t tamano, bool dir, const char *nombre,
                             int largo = 0, int largo_nombre = -1) {
    size_t n = strlen(nombre);
    // A record has an even length, so a pad byte follows when 33 + n is odd: "A" takes 34 bytes,
    // "D0" takes 35 + 1 = 36. A nonzero largo replaces this length.
    int l = largo ? largo : (int)(33 + n + ((33 + n) & 1));
    memset(s + p, 0, (size_t)l);
    s[p] = (uint8_t)l;
    // Only the little-endian half of each number is written; the big-endian half after it stays
    // zero from the memset.
    for (int i = 0; i < 4; i++) {
        s[p + 2 + i] = (uint8_t)(lba >> (8 * i));
        s[p + 10 + i] = (uint8_t)(tamano >> (8 * i));
    }
    s[p + 25] = dir ? 2 : 0;
    // largo_nombre lets a record declare a longer name than the bytes it really holds.
    s[p + 32] = (uint8_t)(largo_nombre >= 0 ? largo_nombre : (int)n);
    memcpy(s + p + 33, nombre, n);
    return p + (size_t)l;
}

// The root directory sector of a copy of the test ISO, rewritten.
static std::string iso_con_raiz(const char *nombre, void (*llenar)(uint8_t *raiz, uint32_t lba)) {
    Bytes iso = leer_bytes(disco("datos.iso"));
    // The primary volume descriptor is sector 16, and the root's own record starts at its byte
    // 156, which puts the root's sector number at 158. Three bytes are read, enough below 2^24.
    const uint8_t *pvd = iso.data() + 16 * 2048;
    uint32_t lba = pvd[158] | pvd[159] << 8 | pvd[160] << 16;
    llenar(iso.data() + (size_t)lba * 2048, lba);
    std::string r = en_temporal(nombre);
    escribir_bytes(r, iso);
    return r;
}

TEST(Iso9660, DirectoriosHostiles) {
    // a name longer than its record, at the end of the sector
    std::string a = iso_con_raiz("nombre.iso", [](uint8_t *raiz, uint32_t) {
        memset(raiz, 0, 2048);
        // Stretching A to 2008 bytes makes B's 40 bytes end exactly at 2048. B's declared name
        // would run from 2008 + 33 = 2041 to 2291, outside the sector.
        size_t p = poner_registro(raiz, 0, 30, 10, false, "A", 2008);
        poner_registro(raiz, p, 30, 10, false, "B", 40, 250);
    });
    ASSERT_EQ(disco_abrir(&img, a.c_str()), 0);
    EntradaIso e;
    EXPECT_EQ(disco_iso_buscar(&img, "A", &e), 0);
    EXPECT_EQ(disco_iso_buscar(&img, "B", &e), -1);
    disco_cerrar(&img);

    // eight directories that are the root itself, and one that is its own child
    std::string b = iso_con_raiz("bucle.iso", [](uint8_t *raiz, uint32_t lba) {
        memset(raiz, 0, 2048);
        size_t p = 0;
        char n[8];
        for (int i = 0; i < 8; i++) {
            snprintf(n, sizeof n, "D%d", i);
            p = poner_registro(raiz, p, lba, 2048, true, n);
        }
        // The size of eight sectors makes this directory start at the root and run on into
        // whatever follows it.
        poner_registro(raiz, p, lba, 8 * 2048, true, "ANCHO");
    });
    ASSERT_EQ(disco_abrir(&img, b.c_str()), 0);
    EXPECT_EQ(disco_iso_buscar(&img, "D3", &e), 0);
    // Each step leads back to the root, where NADA doesn't exist, so the search has to end with
    // -1.
    EXPECT_EQ(disco_iso_buscar(&img, "D1/D2/D3/NADA", &e), -1);
    disco_cerrar(&img);
}
