// Image layer: cue sheets, plain images, generated sectors and the override table.
#include "dispositivos/disco.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "dispositivos/sector_cd.h"
#include "pruebas/dispositivos/discos.h"

using Bytes = std::vector<uint8_t>;

// Shared by the tests below, so an image opened successfully is closed before its variable is
// opened again. After a failed open no close is made: DiscoCue.Errores checks that no files stay
// open.
static ImagenDisco img, otra;

static std::string cue(const char *nombre, const std::string &texto) {
    std::string r = en_temporal(nombre);
    escribir_texto(r, texto);
    return r;
}

static Bytes sector_de(const Bytes &archivo, size_t desp) {
    return Bytes(archivo.begin() + (long)desp, archivo.begin() + (long)desp + SECTOR_CD);
}

// Status 0 means a stored sector and 1 a generated one, with no file data behind it. The buffer is
// returned whatever the result, so a caller that cares about failure must pass estado.
static Bytes leer(ImagenDisco *i, int32_t lba, int *estado = nullptr) {
    Bytes s(SECTOR_CD);
    int r = disco_leer_sector(i, lba, s.data());
    if (estado) *estado = r;
    return s;
}

TEST(DiscoCue, Index00GuardaElPregap) {
    // The pregap is inside the file: INDEX 01 at 00:02:00 is 2 * 75 = 150 sectors in. LBA 0 falls
    // on INDEX 01, so file sector 0 is LBA -150 and file sector 150 is LBA 0.
    std::string c = cue("i00.cue", "FILE \"" + disco("datos.bin") +
                                       "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
    ASSERT_EQ(disco_abrir(&img, c.c_str()), 0) << img.error;
    Bytes bin = leer_bytes(disco("datos.bin"));
    EXPECT_EQ(img.pistas[0].primera_lba, -150);
    EXPECT_EQ(img.pistas[0].primera_guardada, -150);
    EXPECT_EQ(img.pistas[0].longitud, (int32_t)(bin.size() / SECTOR_CD) - 150);
    int e;
    EXPECT_TRUE(leer(&img, 0, &e) == sector_de(bin, 150 * SECTOR_CD));
    EXPECT_EQ(e, 0);
    EXPECT_TRUE(leer(&img, -150, &e) == sector_de(bin, 0));
    EXPECT_EQ(e, 0);
    disco_cerrar(&img);
}

TEST(DiscoCue, PregapGenerado) {
    // PREGAP without INDEX 00: the sectors are generated and later LBAs shift
    std::string c = cue("pregap.cue", "FILE \"" + disco("datos.bin") + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n" +
                                          "FILE \"" + disco("audio.raw") +
                                          "\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
    ASSERT_EQ(disco_abrir(&img, c.c_str()), 0) << img.error;
    int32_t datos = (int32_t)(leer_bytes(disco("datos.bin")).size() / SECTOR_CD);
    EXPECT_EQ(img.pistas[1].primera_lba, datos);
    EXPECT_EQ(img.pistas[1].lba_indice1, datos + 150);
    // 352800 bytes are 150 sectors of 2352, and the generated pregap adds another 150 that no file
    // holds.
    EXPECT_EQ(img.total_sectores, (uint32_t)(datos + 150 + 352800 / SECTOR_CD));
    int e;
    EXPECT_TRUE(leer(&img, datos + 10, &e) == Bytes(SECTOR_CD, 0));
    EXPECT_EQ(e, 1);
    Bytes audio = leer_bytes(disco("audio.raw"));
    // The audio file starts at datos + 150, so datos + 151 is its second sector, one SECTOR_CD in.
    EXPECT_TRUE(leer(&img, datos + 151, &e) == sector_de(audio, SECTOR_CD));
    EXPECT_EQ(e, 0);
    disco_cerrar(&img);

    // a mode 2 pregap gets the form 2 subheader
    c = cue("pregap2.cue", "FILE \"" + disco("xa.bin") + "\" BINARY\n  TRACK 01 MODE2/2352\n    PREGAP 00:01:00\n    INDEX 01 00:00:00\n");
    ASSERT_EQ(disco_abrir(&img, c.c_str()), 0) << img.error;
    EXPECT_EQ(img.pistas[0].primera_lba, -75);
    Bytes s = leer(&img, -10, &e);
    EXPECT_EQ(e, 1);
    EXPECT_EQ(memcmp(s.data(), DISCO_SINCRONIA, 12), 0);
    const uint8_t sub[8] = {0, 0, 0x20, 0, 0, 0, 0x20, 0};
    EXPECT_EQ(s[15], 2);
    EXPECT_EQ(memcmp(s.data() + 16, sub, 8), 0);
    disco_cerrar(&img);
}

TEST(DiscoCue, DosArchivos) {
    ASSERT_EQ(disco_abrir(&img, disco("mixto.cue").c_str()), 0) << img.error;
    int32_t datos = (int32_t)(leer_bytes(disco("datos.bin")).size() / SECTOR_CD);
    ASSERT_EQ(img.n_pistas, 2u);
    EXPECT_EQ(img.pistas[1].numero, 2u);
    EXPECT_EQ(img.pistas[1].modo, 0u);
    EXPECT_EQ(img.pistas[1].primera_lba, datos);
    EXPECT_EQ(img.pistas[1].lba_indice1, datos + 30);
    // The 30 pregap sectors come out of audio.raw itself, so the total grows by the file's 150
    // sectors and no more, unlike with PREGAP.
    EXPECT_EQ(img.total_sectores, (uint32_t)(datos + 352800 / SECTOR_CD));
    // past the lead-out: generated with the last track's mode (audio: zeros)
    int e;
    EXPECT_TRUE(leer(&img, (int32_t)img.total_sectores, &e) == Bytes(SECTOR_CD, 0));
    EXPECT_EQ(e, 1);
    disco_cerrar(&img);
}

TEST(DiscoCue, NombresDeWindows) {
    std::filesystem::create_directories(en_temporal("pistas"));
    // Names on disk differ in case from those in the cue, one of which also has a backslash and no
    // quotes. The cue starts with a UTF-8 byte order mark and has CRLF line ends; all of this must
    // still lead to the right files.
    std::filesystem::copy_file(disco("datos.bin"), en_temporal("Datos.Bin"));
    std::filesystem::copy_file(disco("audio.raw"), en_temporal("pistas/Audio.RAW"));
    std::string c = cue("win.cue", "\xEF\xBB\xBFREM escrito en Windows\r\nFILE \"DATOS.BIN\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"
                                   "    INDEX 01 00:00:00\r\nFILE pistas\\audio.raw BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n");
    ASSERT_EQ(disco_abrir(&img, c.c_str()), 0) << img.error;
    ASSERT_EQ(disco_abrir(&otra, disco("mixto.cue").c_str()), 0);
    EXPECT_EQ(img.n_archivos, 2u);
    EXPECT_TRUE(leer(&img, 5) == leer(&otra, 5));
    disco_cerrar(&img);
    disco_cerrar(&otra);
}

TEST(DiscoCue, Errores) {
    // /tmp is a directory and /dev/zero a device, not regular files that could hold an image, so
    // they get the same error as a file that can't be opened.
    struct {
        const char *nombre, *texto, *error;
    } casos[] = {
        {"sin.cue", "FILE \"datos.bin\" BINARY\nREM nada\n", "cue sin pistas"},
        {"dir.cue", "FILE \"/tmp\" BINARY\n  TRACK 01 MODE1/2352\n", "no se puede abrir /tmp"},
        {"dev.cue", "FILE \"/dev/zero\" BINARY\n  TRACK 01 MODE1/2352\n", "no se puede abrir /dev/zero"},
    };
    for (const auto &k : casos) {
        std::string c = cue(k.nombre, k.texto);
        // The relative name is looked up beside the cue. Putting a file there leaves the missing
        // TRACK as the only error in sin.cue.
        if (std::string(k.nombre) == "sin.cue") std::filesystem::copy_file(disco("audio.raw"), en_temporal("datos.bin"));
        EXPECT_NE(disco_abrir(&img, c.c_str()), 0);
        EXPECT_STREQ(img.error, k.error);
        EXPECT_EQ(img.n_archivos, 0u);
    }
    std::string falta = en_temporal("falta.cue");
    EXPECT_NE(disco_abrir(&img, falta.c_str()), 0);
    EXPECT_EQ(std::string(img.error), "no se puede abrir " + falta);
    // a 100th data file
    std::string cien;
    for (int i = 0; i < 100; i++) cien += "FILE \"" + disco("audio.raw") + "\" BINARY\n  TRACK 01 AUDIO\n";
    EXPECT_NE(disco_abrir(&img, cue("cien.cue", cien).c_str()), 0);
    EXPECT_STREQ(img.error, "");
}

// ---------------------------------------------------------------- plain images

static void esperar_iguales(ImagenDisco *a, ImagenDisco *b) {
    // ASSERT returns from this helper only, so the calling test goes on. Differences are counted
    // to report one number instead of a failure per sector.
    ASSERT_EQ(a->total_sectores, b->total_sectores);
    int distintos = 0;
    for (int32_t lba = 0; lba < (int32_t)a->total_sectores; lba++) distintos += leer(a, lba) != leer(b, lba);
    EXPECT_EQ(distintos, 0);
}

TEST(DiscoPlano, TamanosDeSector) {
    ASSERT_EQ(disco_abrir(&img, disco("datos.bin").c_str()), 0);
    EXPECT_EQ(img.pistas[0].guardado, (uint32_t)SECTOR_CRUDO);
    EXPECT_EQ(img.pistas[0].modo, 1u);
    ASSERT_EQ(disco_abrir(&otra, disco("datos.iso").c_str()), 0);
    EXPECT_EQ(otra.pistas[0].guardado, (uint32_t)SECTOR_MODO1_2048);
    // datos.iso stores just the 2048 data bytes, so sync, header, EDC and ECC must be rebuilt
    // exactly as datos.bin has them.
    esperar_iguales(&img, &otra);
    disco_cerrar(&img);
    disco_cerrar(&otra);

    // 2336 bytes per sector: the stride is 2336, also when the size is a
    // multiple of 2048 too (960 sectors)
    Bytes xa = leer_bytes(disco("xa.bin"));
    // 960 * 2336 = 2242560 = 1095 * 2048, so the second size fits both layouts and can't be told
    // apart by division alone.
    for (size_t n : {xa.size() / SECTOR_CD, (size_t)960}) {
        Bytes m2;
        for (size_t s = 0; s < n; s++) m2.insert(m2.end(), xa.begin() + (long)(s * SECTOR_CD + 16), xa.begin() + (long)((s + 1) * SECTOR_CD));
        std::string r = en_temporal("m2.img");
        escribir_bytes(r, m2);
        ASSERT_EQ(disco_abrir(&img, r.c_str()), 0) << img.error;
        EXPECT_EQ(img.pistas[0].guardado, (uint32_t)SECTOR_MODO2_2336) << n;
        EXPECT_EQ(img.total_sectores, n);
        ASSERT_EQ(disco_abrir(&otra, disco("xa.bin").c_str()), 0);
        // Shortened by hand to pass the size check in esperar_iguales, which then compares just
        // the first n sectors.
        otra.total_sectores = (uint32_t)n;
        esperar_iguales(&img, &otra);
        disco_cerrar(&img);
        disco_cerrar(&otra);
    }
}

TEST(DiscoPlano, Xa2048) {
    Bytes iso = leer_bytes(disco("datos.iso"));
    // The mark goes at byte 1024 of sector 16 (16 * 2048 = 32768), the volume descriptor. With it
    // a 2048-byte image counts as mode 2 form 1 instead of mode 1.
    memcpy(iso.data() + 32768 + 1024, "CD-XA001", 8);
    std::string r = en_temporal("xa2048.iso");
    escribir_bytes(r, iso);
    ASSERT_EQ(disco_abrir(&img, r.c_str()), 0);
    EXPECT_EQ(img.pistas[0].guardado, (uint32_t)SECTOR_MODO2_FORMA1_2048);
    for (int32_t lba : {0, 16, 500}) {
        Bytes s = leer(&img, lba);
        EXPECT_EQ(s[15], 2);
        // Submode 8 is the data bit, with the form 2 bit clear. User data begins at 24, after 12
        // sync, 4 header and 8 subheader bytes. The file stores no ECC, so a valid one has to be
        // computed on reading.
        const uint8_t sub[8] = {0, 0, 8, 0, 0, 0, 8, 0};
        EXPECT_EQ(memcmp(s.data() + 16, sub, 8), 0);
        EXPECT_EQ(memcmp(s.data() + 24, iso.data() + (size_t)lba * 2048, 2048), 0);
        EXPECT_TRUE(disco_sector_ecc_valida(s.data()));
    }
    disco_cerrar(&img);
}

TEST(DiscoPlano, Errores) {
    escribir_bytes(en_temporal("raro.img"), Bytes(1000, 1));
    EXPECT_NE(disco_abrir(&img, en_temporal("raro.img").c_str()), 0);
    EXPECT_STREQ(img.error, "tamano de imagen desconocido");
    std::string falta = en_temporal("falta.img");
    EXPECT_NE(disco_abrir(&img, falta.c_str()), 0);
    EXPECT_EQ(std::string(img.error), "no se puede abrir " + falta);
}

// ---------------------------------------------------------------- overrides

TEST(DiscoParches, Tabla) {
    // The override table is global and not part of an image, so it is emptied first, whatever an
    // earlier test left in it.
    disco_parches_borrar();
    uint8_t d[2048];
    // 20 comes twice and replaces its first entry, so six calls leave five entries.
    for (int32_t lba : {500, 20, 300, 20, 1000, 7}) {
        memset(d, (uint8_t)lba, sizeof d);
        ASSERT_EQ(disco_parche_poner(lba, d), 0);
    }
    EXPECT_EQ(disco_parches_cantidad(), 5u);
    uint32_t ins;
    // The result is a position in LBA order: 7, 20, 300, 500, 1000. The missing 301 gives -1 and
    // sets ins to 3, the place before 500 where it would go.
    EXPECT_EQ(disco_parche_buscar(7, nullptr), 0);
    EXPECT_EQ(disco_parche_buscar(1000, nullptr), 4);
    EXPECT_EQ(disco_parche_buscar(301, &ins), -1);
    EXPECT_EQ(ins, 3u);
    for (int32_t i = 0; i < 200; i++) ASSERT_EQ(disco_parche_poner(2000 + i, d), 0);  // grows past 64
    EXPECT_EQ(disco_parches_cantidad(), 205u);
    disco_parches_borrar();
    EXPECT_EQ(disco_parches_cantidad(), 0u);
}

TEST(DiscoParches, SeAplicanSoloADatosGuardados) {
    disco_parches_borrar();
    uint8_t d[2048];
    memset(d, 0xEE, sizeof d);
    ASSERT_EQ(disco_abrir(&img, disco("xa.bin").c_str()), 0);
    Bytes antes = leer(&img, 20);
    disco_parche_poner(20, d);
    Bytes despues = leer(&img, 20);
    // In mode 2 the override covers bytes 24 to 2071 and nothing else. What follows, where form 1
    // has its EDC and ECC, stays as stored and isn't recomputed for the new data.
    for (int k = 0; k < SECTOR_CD; k++)
        if (k >= 24 && k < 2072) EXPECT_EQ(despues[k], 0xEE);
        else EXPECT_EQ(despues[k], antes[k]) << k;
    uint8_t datos[2048];
    ASSERT_EQ(disco_leer_datos(&img, 20, datos), 0);
    EXPECT_EQ(memcmp(datos, d, 2048), 0);
    // generated sectors return before the overrides
    disco_parche_poner((int32_t)img.total_sectores + 3, d);
    // Byte 30 lies in the user data, so an applied override would show 0xEE.
    EXPECT_EQ(leer(&img, (int32_t)img.total_sectores + 3)[30], 0);
    disco_cerrar(&img);

    // Closing an image keeps the overrides: the one at LBA 20 is still in the table while this
    // disc is read.
    ASSERT_EQ(disco_abrir(&img, disco("mixto.cue").c_str()), 0);
    int32_t audio = img.pistas[1].lba_indice1 + 5;
    Bytes a = leer(&img, audio);
    disco_parche_poner(audio, d);
    EXPECT_TRUE(leer(&img, audio) == a);
    disco_parche_poner(16, d);
    EXPECT_EQ(leer(&img, 16)[16], 0xEE);  // mode 1: user data at 16
    disco_cerrar(&img);
    disco_parches_borrar();
}

// User data read in runs straight from what each kind of image stores is the data of the
// whole rebuilt sector, overrides included (not on audio), across a track change and past
// the end (generated sectors), from one sector to runs longer than one file read.
TEST(DiscoDatos, TramosComoSectorPorSector) {
    Bytes iso = leer_bytes(disco("datos.iso"));
    memcpy(iso.data() + 32768 + 1024, "CD-XA001", 8);
    std::string xa2048 = en_temporal("tramos_xa2048.iso");
    escribir_bytes(xa2048, iso);
    Bytes xa = leer_bytes(disco("xa.bin")), m2;
    for (size_t s = 0; s < xa.size() / SECTOR_CD; s++)
        m2.insert(m2.end(), xa.begin() + (long)(s * SECTOR_CD + 16), xa.begin() + (long)((s + 1) * SECTOR_CD));
    std::string m2336 = en_temporal("tramos_m2.img");
    escribir_bytes(m2336, m2);
    uint8_t d[2048];
    memset(d, 0xA5, sizeof d);
    for (const std::string &ruta : {disco("datos.bin"), disco("datos.iso"), disco("xa.bin"), xa2048, m2336,
                                    disco("mixto.cue"), disco("mixto.chd"), disco("xa.chd"), disco("iso.chd")}) {
        SCOPED_TRACE(ruta);
        ASSERT_EQ(disco_abrir(&img, ruta.c_str()), 0) << img.error;
        // Overrides apply by LBA to whatever image is open, so those of the previous image must go
        // first.
        disco_parches_borrar();
        int32_t total = (int32_t)img.total_sectores, audio = img.n_pistas > 1 ? img.pistas[1].lba_indice1 + 3 : 0;
        for (int32_t lba : {16, 70, 71, 200, total - 1, audio}) ASSERT_EQ(disco_parche_poner(lba, d), 0);
        Bytes esperado;
        for (int32_t lba = 0; lba < total + 4; lba++) {
            Bytes s = leer(&img, lba);
            // Byte 15 equal to 1 means mode 1 with data at 16; any other value takes it from 24.
            // Audio has no mode byte, so there the rule runs on sample bytes.
            esperado.insert(esperado.end(), s.begin() + (s[15] == 1 ? 16 : 24), s.begin() + (s[15] == 1 ? 16 : 24) + 2048);
        }
        // The runs cover the whole disc, a single overridden sector, a stretch from 65 to 194 with
        // overrides at 70 and 71, and the end, where 7 sectors from total - 3 are 3 stored and 4
        // generated.
        for (auto [desde, cuantos] : {std::pair<int32_t, int32_t>{0, total + 4}, {70, 1}, {65, 130}, {total - 3, 7}}) {
            Bytes datos((size_t)cuantos * 2048, 0x11);
            ASSERT_EQ(disco_leer_datos_varios(&img, desde, cuantos, datos.data()), 0) << desde;
            int distintos = 0;
            for (int32_t k = 0; k < cuantos; k++)
                distintos += memcmp(datos.data() + (size_t)k * 2048, esperado.data() + (size_t)(desde + k) * 2048, 2048) != 0;
            EXPECT_EQ(distintos, 0) << desde << " +" << cuantos;
        }
        // d is also the pattern for the next image's overrides. Sector 71 is overridden, so this
        // read puts the same 0xA5 bytes back in it.
        ASSERT_EQ(disco_leer_datos(&img, 71, d + 0), 0);
        EXPECT_EQ(d[100], 0xA5);
        disco_cerrar(&img);
    }
    disco_parches_borrar();
}

// A damaged CHD fails on every sector: the log stays short.
TEST(DiscoChd, FallosRegistradosConMedida) {
    ResultadoProceso r = prueba_ejecutar(disco_herramienta(), {"volcar", disco("mixto_huff.chd"), en_temporal("x.bin")});
    EXPECT_EQ(r.estado, 1);
    size_t lineas = 0;
    // find starts at p and p++ steps past the last hit, so each message counts once; npos ends the
    // loop.
    for (size_t p = 0; (p = r.errores.find("ilegible: la lectura del juego termina con error", p)) != std::string::npos; p++) lineas++;
    EXPECT_GE(lineas, 1u);
    EXPECT_LE(lineas, 9u);
    EXPECT_NE(r.errores.find("[ERROR]"), std::string::npos);
}

TEST(DiscoHerramienta, Info) {
    ResultadoProceso r = prueba_ejecutar(disco_herramienta(), {"info", disco("mixto.chd")});
    ASSERT_EQ(r.estado, 0) << r.errores;
    EXPECT_NE(r.salida.find("pistas: 2"), std::string::npos) << r.salida;
    EXPECT_NE(r.salida.find("pista 02 audio"), std::string::npos) << r.salida;
    EXPECT_NE(r.salida.find("region: NTSC-U"), std::string::npos) << r.salida;
    // comparar exits with 1 when the images differ, and mixto.cue has an audio track that
    // datos.iso lacks. It exits with 0 when they match.
    r = prueba_ejecutar(disco_herramienta(), {"comparar", disco("datos.iso"), disco("mixto.cue")});
    EXPECT_EQ(r.estado, 1);
    r = prueba_ejecutar(disco_herramienta(), {"comparar", disco("datos.iso"), disco("datos.cue")});
    EXPECT_EQ(r.estado, 0) << r.salida;
}
