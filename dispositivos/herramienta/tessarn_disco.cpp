// tessarn-disco: looks inside disc images with the engine's own readers.
//   info IMAGEN                 tracks, LBAs, sectors, region
//   volcar IMAGEN SALIDA        every LBA as 2352 bytes
//   comparar A B                every LBA identical (status 0) or not (1)
//   buscar IMAGEN RUTA          LBA and size of a file
//   extraer IMAGEN RUTA SALIDA  a file's bytes
//   construir ISO BIN [MODE1|MODE2]  2048-byte image to raw sectors, plus a cue
//   medir IMAGEN                time to read every sector, cache counters
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dispositivos/archivo.h"
#include "dispositivos/chd.h"
#include "dispositivos/disco.h"
#include "dispositivos/iso9660.h"
#include "dispositivos/sector_cd.h"

// Commands on a single image use imagen_a; comparar needs both.
static ImagenDisco imagen_a, imagen_b;

static int abrir(ImagenDisco *img, const char *ruta) {
    if (disco_abrir(img, ruta) != 0) {
        fprintf(stderr, "tessarn-disco: %s\n", img->error);
        return -1;
    }
    return 0;
}

// Starts from 0, so the result is never positive. A first track with a 150-sector pregap gives
// -150, and the dump begins there.
static int32_t primera_lba(const ImagenDisco *img) {
    int32_t m = 0;
    for (uint32_t i = 0; i < img->n_pistas; i++)
        if (img->pistas[i].primera_lba < m) m = img->pistas[i].primera_lba;
    return m;
}

// Tries the licence text first and then the boot file, whose executable name begins with a code
// for the market. The result is a constant string, valid after the image is closed.
static const char *region(ImagenDisco *img) {
    uint8_t d[2048];
    // the licence text in sector 4 names the market
    if (disco_leer_datos(img, 4, d) == 0) {
        std::string t((const char *)d, 2048);
        if (t.find("Sony Computer Entertainment Amer") != std::string::npos) return "NTSC-U";
        if (t.find("Sony Computer Entertainment Euro") != std::string::npos) return "PAL";
        if (t.find("Sony Computer Entertainment Inc") != std::string::npos) return "NTSC-J";
    }
    EntradaIso e;
    if (disco_iso_buscar(img, "SYSTEM.CNF", &e) == 0 && disco_leer_datos(img, (int32_t)e.lba, d) == 0) {
        // Only the first sector of the file is searched, cut to the file's size so that bytes
        // after its end cannot match.
        std::string t((const char *)d, e.tamano < 2048 ? e.tamano : 2048);
        for (const char *p : {"SLUS", "SCUS"})
            if (t.find(p) != std::string::npos) return "NTSC-U";
        for (const char *p : {"SLES", "SCES", "SCED"})
            if (t.find(p) != std::string::npos) return "PAL";
        for (const char *p : {"SLPS", "SCPS", "SLPM", "SIPS"})
            if (t.find(p) != std::string::npos) return "NTSC-J";
    }
    return "desconocida";
}

static int orden_info(const char *ruta) {
    if (abrir(&imagen_a, ruta)) return 1;
    // Indexed by the IMAGEN_* format values, and the next table by the SECTOR_* values, so their
    // order must follow those enums.
    static const char *const FORMATOS[] = {"plana", "cue", "chd"};
    static const char *const GUARDADOS[] = {"2352", "2048", "2048 forma 1", "2336", "2324 forma 2"};
    printf("formato: %s\n", FORMATOS[imagen_a.formato]);
    printf("pistas: %u\n", imagen_a.n_pistas);
    for (uint32_t i = 0; i < imagen_a.n_pistas; i++) {
        const PistaDisco &p = imagen_a.pistas[i];
        printf("pista %02u %s guardado %s primera %d indice1 %d longitud %d\n", p.numero,
               p.modo == 0 ? "audio" : p.modo == 1 ? "modo1" : "modo2", GUARDADOS[p.guardado], p.primera_lba,
               p.lba_indice1, p.longitud);
    }
    printf("sectores: %u\n", imagen_a.total_sectores);
    // Reads sectors, so it has to come before the image is closed.
    printf("region: %s\n", region(&imagen_a));
    disco_cerrar(&imagen_a);
    return 0;
}

static int orden_volcar(const char *ruta, const char *salida) {
    if (abrir(&imagen_a, ruta)) return 1;
    FILE *f = archivo_abrir(salida, "wb");
    if (!f) {
        fprintf(stderr, "tessarn-disco: no se puede escribir %s\n", salida);
        return 1;
    }
    uint8_t s[SECTOR_CD];
    int fallos = 0;
    // total_sectores is the first LBA past the disc, so it is not written. With a start of -150
    // and 1000 sectors, 1150 are dumped.
    for (int32_t lba = primera_lba(&imagen_a); lba < (int32_t)imagen_a.total_sectores; lba++) {
        // An unreadable sector is counted but still written, because the reader leaves a generated
        // one in the buffer. Later LBAs thus keep their place in the output: (lba - first) * 2352.
        if (disco_leer_sector(&imagen_a, lba, s) < 0) fallos++;
        fwrite(s, 1, SECTOR_CD, f);
    }
    int r = fclose(f) == 0 && !fallos ? 0 : 1;
    // Shows the last failure's message. It must be printed before disco_cerrar, which clears it.
    if (fallos) fprintf(stderr, "tessarn-disco: %d sectores ilegibles: %s\n", fallos, imagen_a.error);
    disco_cerrar(&imagen_a);
    return r;
}

static int orden_comparar(const char *a, const char *b) {
    // Status 2 tells an image that could not be opened from a pair that differs, which gives 1.
    if (abrir(&imagen_a, a) || abrir(&imagen_b, b)) return 2;
    int r = 0;
    // The layout is compared before any sector is read. Once r is set the later stages are
    // skipped, and the track loop relies on that: it indexes both tables with a single count.
    if (imagen_a.total_sectores != imagen_b.total_sectores || imagen_a.n_pistas != imagen_b.n_pistas) {
        printf("distintos: %u/%u sectores, %u/%u pistas\n", imagen_a.total_sectores, imagen_b.total_sectores,
               imagen_a.n_pistas, imagen_b.n_pistas);
        r = 1;
    }
    for (uint32_t i = 0; r == 0 && i < imagen_a.n_pistas; i++) {
        const PistaDisco &x = imagen_a.pistas[i], &y = imagen_b.pistas[i];
        if (x.modo != y.modo || x.lba_indice1 != y.lba_indice1 || x.longitud != y.longitud) {
            printf("distintos: pista %u\n", i + 1);
            r = 1;
        }
    }
    // Starts at the earlier of the two beginnings, so a pregap known to one image is compared with
    // what the other generates there.
    int32_t desde = primera_lba(&imagen_a) < primera_lba(&imagen_b) ? primera_lba(&imagen_a) : primera_lba(&imagen_b);
    uint8_t sa[SECTOR_CD], sb[SECTOR_CD];
    uint32_t iguales = 0;
    for (int32_t lba = desde; r == 0 && lba < (int32_t)imagen_a.total_sectores; lba++) {
        int ra = disco_leer_sector(&imagen_a, lba, sa), rb = disco_leer_sector(&imagen_b, lba, sb);
        if (ra < 0 || rb < 0) {
            printf("ilegible: LBA %d: %s\n", lba, ra < 0 ? imagen_a.error : imagen_b.error);
            r = 1;
        } else if (memcmp(sa, sb, SECTOR_CD) != 0) {
            // memcmp has found a difference, so the search stops inside the sector without a
            // bound.
            int k = 0;
            while (sa[k] == sb[k]) k++;
            printf("distintos: LBA %d byte %d\n", lba, k);
            r = 1;
        } else {
            iguales++;
        }
    }
    if (r == 0) printf("iguales: %u sectores\n", iguales);
    disco_cerrar(&imagen_a);
    disco_cerrar(&imagen_b);
    return r;
}

// Serves both buscar and extraer: a null salida prints the entry, otherwise the file's bytes are
// written there.
static int orden_buscar(const char *ruta, const char *nombre, const char *salida) {
    if (abrir(&imagen_a, ruta)) return 1;
    EntradaIso e;
    if (disco_iso_buscar(&imagen_a, nombre, &e) != 0) {
        fprintf(stderr, "tessarn-disco: no encuentro %s\n", nombre);
        disco_cerrar(&imagen_a);
        return 1;
    }
    int r = 0;
    if (!salida) {
        printf("%s lba %u tamano %u%s\n", e.ruta, e.lba, e.tamano, e.directorio ? " directorio" : "");
    } else {
        FILE *f = archivo_abrir(salida, "wb");
        uint8_t d[2048];
        r = f ? 0 : 1;
        // Counts bytes in hecho and sectors in s, as the file's sectors follow one another from
        // e.lba. An empty file reads nothing and leaves an empty output.
        for (uint32_t hecho = 0, s = 0; f && hecho < e.tamano; s++) {
            if (disco_leer_datos(&imagen_a, (int32_t)(e.lba + s), d) != 0) {
                r = 1;
                break;
            }
            // The last sector is cut to the file's size: 5000 bytes are written as 2048, 2048 and
            // 904.
            uint32_t n = e.tamano - hecho < 2048 ? e.tamano - hecho : 2048;
            fwrite(d, 1, n, f);
            hecho += n;
        }
        // Buffered bytes may only reach the disk here, so a failed close counts as a failed
        // extraction.
        if (f && fclose(f) != 0) r = 1;
        if (r) fprintf(stderr, "tessarn-disco: no se pudo extraer %s\n", nombre);
    }
    disco_cerrar(&imagen_a);
    return r;
}

// Without a mode it builds mode 1. The names must match exactly, in capitals.
static int orden_construir(const char *iso, const char *bin, const char *modo) {
    bool modo2 = modo && strcmp(modo, "MODE2") == 0;
    if (modo && !modo2 && strcmp(modo, "MODE1") != 0) {
        fprintf(stderr, "tessarn-disco: modo %s desconocido (MODE1 o MODE2)\n", modo);
        return 1;
    }
    ArchivoLector l;
    // A size that is not a multiple of 2048 would leave a partial sector at the end, so it is
    // refused before the output is created.
    if (archivo_lector_abrir(&l, iso) != 0 || l.tamano % 2048) {
        fprintf(stderr, "tessarn-disco: %s no es una imagen de 2048 bytes por sector\n", iso);
        archivo_lector_cerrar(&l);
        return 1;
    }
    FILE *f = archivo_abrir(bin, "wb");
    if (!f) {
        archivo_lector_cerrar(&l);
        return 1;
    }
    uint8_t d[2048], s[SECTOR_CD];
    int r = 0;
    for (int64_t i = 0; i < l.tamano / 2048; i++) {
        if (archivo_lector_leer(&l, i * 2048, d, 2048) != 0) {
            r = 1;
            break;
        }
        // The sector's index in the file is also its LBA, so the headers count up from LBA 0, in
        // step with INDEX 01 00:00:00 in the sheet.
        if (modo2) disco_sector_modo2_forma1(s, (int32_t)i, d, nullptr);
        else disco_sector_modo1(s, (int32_t)i, d);
        fwrite(s, 1, SECTOR_CD, f);
    }
    archivo_lector_cerrar(&l);
    if (fclose(f) != 0) r = 1;
    std::string cue = bin;
    size_t punto = cue.rfind('.'), barra = cue.find_last_of("/\\");
    // The extension is dropped only if the dot comes after the last separator: a/b.bin becomes
    // a/b.cue, while a.x/b keeps its folder and becomes a.x/b.cue.
    if (punto != std::string::npos && (barra == std::string::npos || punto > barra)) cue.resize(punto);
    cue += ".cue";
    // The sheet names the file without its folder, because both sit in the same one and the cue
    // reader puts the sheet's folder in front.
    std::string base = barra == std::string::npos ? std::string(bin) : std::string(bin).substr(barra + 1);
    FILE *c = archivo_abrir(cue.c_str(), "wb");
    if (!c) return 1;
    fprintf(c, "FILE \"%s\" BINARY\n  TRACK 01 %s\n    INDEX 01 00:00:00\n", base.c_str(),
            modo2 ? "MODE2/2352" : "MODE1/2352");
    if (fclose(c) != 0) r = 1;
    return r;
}

static int orden_medir(const char *ruta) {
    if (abrir(&imagen_a, ruta)) return 1;
    uint8_t s[SECTOR_CD];
    uint64_t suma = 0;
    int fallos = 0;
    // The clock starts after the open, so the time covers the sector reads alone.
    auto t0 = std::chrono::steady_clock::now();
    for (int32_t lba = primera_lba(&imagen_a); lba < (int32_t)imagen_a.total_sectores; lba++) {
        if (disco_leer_sector(&imagen_a, lba, s) < 0) fallos++;
        // Takes one byte of each sector into a sum whose lowest bit is printed, so the data read
        // is used.
        suma += s[100];
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The two block counters are globals that are not reset here, so they also hold whatever the
    // open added.
    printf("ms %.3f sectores %u pedidos %llu descompresiones %llu fallos %d (%llu)\n", ms, imagen_a.total_sectores,
           (unsigned long long)chd_pedidos_bloque, (unsigned long long)chd_descompresiones, fallos,
           (unsigned long long)(suma & 1));
    disco_cerrar(&imagen_a);
    return fallos ? 1 : 0;
}

// A command matches only with its exact number of arguments. Anything else prints the usage and
// returns 2.
int main(int argc, char **argv) {
    std::string o = argc > 1 ? argv[1] : "";
    if (o == "info" && argc == 3) return orden_info(argv[2]);
    if (o == "volcar" && argc == 4) return orden_volcar(argv[2], argv[3]);
    if (o == "comparar" && argc == 4) return orden_comparar(argv[2], argv[3]);
    if (o == "buscar" && argc == 4) return orden_buscar(argv[2], argv[3], nullptr);
    if (o == "extraer" && argc == 5) return orden_buscar(argv[2], argv[3], argv[4]);
    if (o == "construir" && (argc == 4 || argc == 5)) return orden_construir(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    if (o == "medir" && argc == 3) return orden_medir(argv[2]);
    fprintf(stderr,
            "uso: tessarn-disco info IMAGEN | volcar IMAGEN SALIDA | comparar A B | buscar IMAGEN RUTA |\n"
            "     extraer IMAGEN RUTA SALIDA | construir ISO BIN [MODE1|MODE2] | medir IMAGEN\n");
    return 2;
}
