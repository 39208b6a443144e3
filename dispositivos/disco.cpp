/*
 * Opens a disc image and serves its sectors by LBA. Opening picks a reader from the extension or
 * the leading bytes, and that reader fills the track table the later reads depend on. A read finds
 * the track, turns the LBA into a file offset or a CHD frame, and rebuilds the stored bytes into a
 * raw sector. Bulk data reads take a shorter path and fall back to the whole-sector one where it
 * cannot serve. The override table is global state: it is shared by the open images, stays when
 * one is closed, and is applied on both paths.
 */
#include "dispositivos/disco.h"

#ifndef _WIN32
#include <dirent.h>
#include <strings.h>
#else
#define strcasecmp _stricmp
#endif

#include <cstdlib>
#include <cstring>

#include "dispositivos/archivo.h"
#include "dispositivos/chd.h"
#include "dispositivos/sector_cd.h"
#include "nucleo/registro.h"

static const char ETIQUETA[] = "disco";

// Bytes one sector takes in the image for a SECTOR_* value. An unknown value counts as raw, so the
// result is never 0 and can be used as a divisor.
uint32_t disco_tamano_guardado(uint32_t guardado) {
    switch (guardado) {
    case SECTOR_MODO1_2048:
    case SECTOR_MODO2_FORMA1_2048:
        return 2048;
    case SECTOR_MODO2_2336:
        return 2336;
    case SECTOR_MODO2_FORMA2_2324:
        return 2324;
    default:
        return 2352;
    }
}

// formato must take exactly one string argument. The message is cut to fit img->error.
__attribute__((noinline)) static void error_poner(ImagenDisco *img, const char *formato, const char *arg) {
    snprintf(img->error, sizeof img->error, formato, arg);
}

// ---------------------------------------------------------------- open / close

static void vaciar(ImagenDisco *img, bool guardar_error) {
    // Slots from n_archivos on hold no open handle, so the count bounds the close.
    for (uint32_t i = 0; i < img->n_archivos; i++) archivo_imagen_cerrar(img->archivos[i]);
    if (img->chd) {
        disco_chd_cerrar(img->chd);
        free(img->chd);
    }
    // The message lives inside the struct that is about to be zeroed, so it is carried over in a
    // local copy when the caller still has to show it.
    char error[sizeof img->error];
    memcpy(error, img->error, sizeof error);
    memset(img, 0, sizeof *img);
    if (guardar_error) memcpy(img->error, error, sizeof error);
}

void disco_cerrar(ImagenDisco *img) { vaciar(img, false); }

// On success the handle belongs to img and its index is the old n_archivos. On failure img is left
// as it was, which lets cue_abrir_dato try again with another path.
int disco_agregar_archivo(ImagenDisco *img, const char *ruta) {
    if (img->n_archivos >= DISCO_MAX_ARCHIVOS) return -1;
    FILE *f = archivo_imagen_abrir(ruta, "rb");
    if (!f) return -1;
    int64_t t = archivo_imagen_tamano(f);
    if (t < 0) {
        archivo_imagen_cerrar(f);
        return -1;
    }
    img->archivos[img->n_archivos] = f;
    img->tamanos[img->n_archivos] = t;
    img->n_archivos++;
    return 0;
}

// Letter case is ignored, so "GAME.CUE" ends in ".cue". A string shorter than the suffix never
// matches.
static bool termina_en(const char *s, const char *fin) {
    size_t n = strlen(s), m = strlen(fin);
    return n >= m && strcasecmp(s + n - m, fin) == 0;
}

// img is wiped without being closed first, so an image already open in it must go through
// disco_cerrar before. On failure the files opened so far are closed and only the error text
// survives.
int disco_abrir(ImagenDisco *img, const char *ruta) {
    memset(img, 0, sizeof *img);
    int r;
    if (termina_en(ruta, ".cue")) {
        r = disco_abrir_cue(img, ruta);
    } else if (termina_en(ruta, ".chd")) {
        r = disco_abrir_chd(img, ruta);
    } else {
        // Other extensions are settled by content: a file that begins with the CHD signature goes
        // to the CHD reader, the rest are plain images. One shorter than 8 bytes fails the read
        // and counts as plain.
        FILE *f = archivo_imagen_abrir(ruta, "rb");
        if (!f) {
            error_poner(img, "no se puede abrir %s", ruta);
            return -1;
        }
        char magia[8];
        bool chd = archivo_imagen_leer(f, 0, magia, 8) == 0 && memcmp(magia, "MComprHD", 8) == 0;
        // This handle served the probe alone; the chosen reader is given the path again.
        archivo_imagen_cerrar(f);
        r = chd ? disco_abrir_chd(img, ruta) : disco_abrir_plano(img, ruta);
    }
    if (r != 0) {
        vaciar(img, true);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- cue sheet

struct PistaCue {
    // The indexes are sector counts from the start of this data file, not disc LBAs. The pregap is
    // a length that no data file stores.
    uint32_t archivo;
    uint32_t modo, guardado;
    int64_t indice0, indice1;  // -1 absent
    int64_t pregap;
};

// "mm:ss:ff" to sectors; -1 when it does not give three sane numbers
static int64_t cue_tiempo(const char *t) {
    // With 75 frames a second, "00:02:16" gives (0 * 60 + 2) * 75 + 16 = 166. The caps on the
    // three numbers keep the result below 46 million.
    int m, s, f;
    if (sscanf(t, "%d:%d:%d", &m, &s, &f) != 3 || m < 0 || s < 0 || f < 0 || m > 10000 || s > 10000 || f > 10000)
        return -1;
    return ((int64_t)m * 60 + s) * 75 + f;
}

// Linux: a sheet written on Windows may use '\' and another letter case.
static int cue_abrir_dato(ImagenDisco *img, char *ruta) {
#ifndef _WIN32
    // ruta is changed in place, so the caller's error message shows the converted path.
    for (char *p = ruta; *p; p++)
        if (*p == '\\') *p = '/';
#endif
    if (disco_agregar_archivo(img, ruta) == 0) return 0;
    // A full table would refuse other spellings as well, so the folder is not searched.
    if (img->n_archivos >= DISCO_MAX_ARCHIVOS) return -1;
#ifndef _WIN32
    char carpeta[1024];
    // carpeta keeps its trailing slash, so a directory entry can be appended to it directly. With
    // no slash in the path the current directory is searched.
    const char *barra = strrchr(ruta, '/');
    const char *base = barra ? barra + 1 : ruta;
    size_t lc = barra ? (size_t)(barra - ruta + 1) : 0;
    if (lc >= sizeof carpeta) return -1;
    memcpy(carpeta, ruta, lc);
    carpeta[lc] = 0;
    DIR *d = opendir(lc ? carpeta : ".");
    if (!d) return -1;
    int r = -1;
    // The search goes on past a matching name that cannot be opened, and stops at the first one
    // that can.
    for (dirent *e; r != 0 && (e = readdir(d));) {
        if (strcasecmp(e->d_name, base) != 0) continue;
        char otra[1024 + 256];
        snprintf(otra, sizeof otra, "%s%s", carpeta, e->d_name);
        r = disco_agregar_archivo(img, otra);
    }
    closedir(d);
    return r;
#else
    return -1;
#endif
}

// Track types of a cue sheet with their mode and stored size. The match is exact, case included; a
// type missing here keeps the raw mode 2 defaults set when the track is created.
static const struct {
    const char *nombre;
    uint32_t modo, guardado;
} TIPOS_CUE[] = {
    {"AUDIO", 0, SECTOR_CRUDO},
    {"MODE1/2352", 1, SECTOR_CRUDO},
    {"MODE1/2048", 1, SECTOR_MODO1_2048},
    {"MODE2/2336", 2, SECTOR_MODO2_2336},
    {"MODE2/2048", 2, SECTOR_MODO2_FORMA1_2048},
    {"MODE2/2324", 2, SECTOR_MODO2_FORMA2_2324},
};

// Works in three passes: read the sheet into pistas, place the data files one after another on the
// disc, then turn file positions into LBAs. Files added before a failure stay in img for
// disco_abrir to close.
int disco_abrir_cue(ImagenDisco *img, const char *ruta) {
    FILE *f = archivo_abrir(ruta, "rb");
    if (!f) {
        error_poner(img, "no se puede abrir %s", ruta);
        return -1;
    }
    char carpeta[1024] = "";
    const char *barra = nullptr;
    // Both separators count, whatever the platform. The folder keeps its separator and is put
    // before relative data file names.
    for (const char *p = ruta; *p; p++)
        if (*p == '/' || *p == '\\') barra = p;
    if (barra) {
        size_t n = (size_t)(barra - ruta + 1);
        if (n >= sizeof carpeta) n = sizeof carpeta - 1;
        memcpy(carpeta, ruta, n);
        carpeta[n] = 0;
    }
    PistaCue pistas[DISCO_MAX_PISTAS];
    uint32_t n_pistas = 0;
    int actual = -1;
    char linea[1024];
    bool primera = true;
    int r = 0;
    while (r == 0 && fgets(linea, sizeof linea, f)) {
        char *t = linea;
        // A UTF-8 byte order mark can only stand at the start of the sheet. Left in place, it
        // would keep the first keyword from matching.
        if (primera && (uint8_t)t[0] == 0xEF && (uint8_t)t[1] == 0xBB && (uint8_t)t[2] == 0xBF) t += 3;
        primera = false;
        while (*t == ' ' || *t == '\t') t++;
        size_t n = strlen(t);
        while (n && (t[n - 1] == '\r' || t[n - 1] == '\n')) t[--n] = 0;
        if (strncmp(t, "FILE", 4) == 0) {
            char nombre[512];
            const char *q1 = strchr(t, '"');
            if (q1) {
                // The name runs from the first quote to the last, so it may contain spaces: FILE
                // "a b.bin" BINARY gives a b.bin. With no closing quote the rest of the line is
                // taken.
                const char *q2 = strrchr(t, '"');
                size_t l = q2 > q1 ? (size_t)(q2 - q1 - 1) : strlen(q1 + 1);
                if (l > 511) l = 511;
                memcpy(nombre, q1 + 1, l);
                nombre[l] = 0;
            } else if (sscanf(t + 4, "%511s", nombre) != 1) {
                continue;
            }
            char completa[1024 + 512];
            // A leading separator or a drive letter marks an absolute name, which is used without
            // the sheet's folder.
            if (nombre[0] == '/' || nombre[0] == '\\' || (nombre[0] && nombre[1] == ':'))
                snprintf(completa, sizeof completa, "%s", nombre);
            else
                snprintf(completa, sizeof completa, "%s%s", carpeta, nombre);
            if (img->n_archivos >= DISCO_MAX_ARCHIVOS) {
                r = -1;
                break;
            }
            if (cue_abrir_dato(img, completa) != 0) {
                error_poner(img, "no se puede abrir %s", completa);
                r = -1;
                break;
            }
            // The tracks that follow belong to the file just added, until the next FILE line.
            actual = (int)img->n_archivos - 1;
        } else if (strncmp(t, "TRACK", 5) == 0) {
            // A track needs a data file to read from, so one that comes before the first FILE is
            // passed over.
            if (actual < 0 || n_pistas >= DISCO_MAX_PISTAS) continue;
            int num;
            char tipo[64];
            if (sscanf(t + 5, "%d %63s", &num, tipo) != 2) continue;
            PistaCue &p = pistas[n_pistas++];
            // Both indexes begin as absent. The mode and stored size are replaced below when the
            // type is known.
            p = PistaCue{(uint32_t)actual, 2, SECTOR_CRUDO, -1, -1, 0};
            for (const auto &e : TIPOS_CUE)
                if (strcmp(tipo, e.nombre) == 0) {
                    p.modo = e.modo;
                    p.guardado = e.guardado;
                }
        } else if (strncmp(t, "INDEX", 5) == 0) {
            if (!n_pistas) continue;
            int num;
            char tiempo[32];
            if (sscanf(t + 5, "%d %31s", &num, tiempo) != 2) continue;
            int64_t v = cue_tiempo(tiempo);
            // Indexes above 1 do not affect the layout. A malformed time yields -1, the same as an
            // absent index.
            if (num == 0) pistas[n_pistas - 1].indice0 = v;
            if (num == 1) pistas[n_pistas - 1].indice1 = v;
        } else if (strncmp(t, "PREGAP", 6) == 0) {
            if (!n_pistas) continue;
            char tiempo[32];
            if (sscanf(t + 6, "%31s", tiempo) != 1) continue;
            int64_t v = cue_tiempo(tiempo);
            pistas[n_pistas - 1].pregap = v < 0 ? 0 : v;  // a malformed pregap adds nothing
        }
    }
    fclose(f);
    if (r != 0) return -1;
    if (!n_pistas) {
        error_poner(img, "%s", "cue sin pistas");
        return -1;
    }
    int64_t inicio_archivo[DISCO_MAX_ARCHIVOS];
    int64_t acumulado = 0;
    // The data files lie end to end, each sized by the stored sector of its first track. If file 0
    // holds 2352000 bytes of raw sectors it spans 1000, and file 1 starts at 1000. A file without
    // tracks is counted in 2352-byte sectors.
    for (uint32_t a = 0; a < img->n_archivos; a++) {
        uint32_t tam = 2352;
        for (uint32_t i = 0; i < n_pistas; i++)
            if (pistas[i].archivo == a) {
                tam = disco_tamano_guardado(pistas[i].guardado);
                break;
            }
        inicio_archivo[a] = acumulado;
        acumulado += img->tamanos[a] / tam;
    }
    int64_t pregaps = 0;
    for (uint32_t i = 0; i < n_pistas; i++) {
        const PistaCue &c = pistas[i];
        PistaDisco &p = img->pistas[i];
        int64_t s = disco_tamano_guardado(c.guardado), ff = inicio_archivo[c.archivo];
        // The sum includes this track's own pregap before its index 1 is placed. Sectors that no
        // file holds push this track and the later ones up the disc.
        pregaps += c.pregap;
        // Without index 1 the track starts at index 0, and without either at the start of its
        // file.
        int64_t i1 = c.indice1 >= 0 ? c.indice1 : c.indice0 >= 0 ? c.indice0 : 0;
        int64_t lba1 = ff + i1 + pregaps, primera_lba, guardada, desp;
        if (c.indice0 >= 0) {
            // The pregap is stored in the file, so reading starts at index 0. With index 0 at
            // 1000, index 1 at 1150 and nothing before, the track begins at LBA 1000 and index 1
            // is LBA 1150.
            primera_lba = guardada = ff + c.indice0 + pregaps;
            desp = c.indice0 * s;
        } else {
            // Here the pregap is not in the file. With index 1 at 1000 and a pregap of 150, index
            // 1 lands on LBA 1150; LBAs 1000 to 1149 are generated, and LBA 1150 is read from
            // sector 1000 of the file.
            primera_lba = lba1 - c.pregap;
            guardada = lba1;
            desp = i1 * s;
        }
        int64_t fin;
        // A track ends where the next one in the same file begins, pregap included, or at the end
        // of the file. Both are file sectors, like i1, so the subtraction below needs no LBA. A
        // track that would end before it starts gets length 0.
        if (i + 1 < n_pistas && pistas[i + 1].archivo == c.archivo)
            fin = pistas[i + 1].indice0 >= 0 ? pistas[i + 1].indice0 : pistas[i + 1].indice1;
        else
            fin = img->tamanos[c.archivo] / s;
        int64_t largo = fin - i1 < 0 ? 0 : fin - i1;
        // a sheet is outside input: keep every LBA well inside 32 bits
        const int64_t LIMITE = 1ll << 30;
        if (lba1 > LIMITE || primera_lba < -LIMITE || largo > LIMITE || lba1 + largo > LIMITE) {
            error_poner(img, "%s", "cue invalido");
            return -1;
        }
        p = PistaDisco{};
        // Tracks are numbered by their order in the sheet; the number written there is not used.
        p.numero = i + 1;
        p.modo = c.modo;
        p.guardado = c.guardado;
        p.primera_lba = (int32_t)primera_lba;
        p.lba_indice1 = (int32_t)lba1;
        p.longitud = (int32_t)largo;
        p.archivo = c.archivo;
        p.desplazamiento = (uint64_t)desp;
        p.primera_guardada = (int32_t)guardada;
    }
    img->n_pistas = n_pistas;
    img->tipo = IMAGEN_ARCHIVOS;
    img->formato = IMAGEN_CUE;
    // Shifts the disc so that index 1 of the first track is LBA 0. Its pregap then has negative
    // LBAs: 150 sectors of it start at -150. Byte offsets into the files do not move.
    int32_t base = img->pistas[0].lba_indice1;
    for (uint32_t i = 0; i < n_pistas; i++) {
        img->pistas[i].primera_lba -= base;
        img->pistas[i].lba_indice1 -= base;
        img->pistas[i].primera_guardada -= base;
    }
    const PistaDisco &u = img->pistas[n_pistas - 1];
    int64_t total = (int64_t)u.lba_indice1 + u.longitud;
    img->total_sectores = total < 0 ? 0 : (uint32_t)total;
    return 0;
}

// ---------------------------------------------------------------- plain image

static bool con_sincronia(FILE *f, uint64_t desp, uint8_t *modo) {
    uint8_t s[16];
    // Sixteen bytes cover the 12 of sync and the 4 of header, whose last byte is the mode. A mode
    // byte other than 1 is taken as mode 2. modo is untouched when the result is false.
    if (archivo_imagen_leer(f, desp, s, 16) != 0 || memcmp(s, DISCO_SINCRONIA, 12) != 0) return false;
    *modo = s[15] == 1 ? 1 : 2;
    return true;
}

// texto may have at most 16 characters, the size of b. A failed read counts as no match.
static bool con_texto(FILE *f, uint64_t desp, const char *texto) {
    char b[16];
    size_t n = strlen(texto);
    return archivo_imagen_leer(f, desp, b, n) == 0 && memcmp(b, texto, n) == 0;
}

// A plain image says nothing about its layout, so the sector size is deduced from the file size
// and from markers at known places. The result is one data track that starts at LBA 0.
int disco_abrir_plano(ImagenDisco *img, const char *ruta) {
    if (disco_agregar_archivo(img, ruta) != 0) {
        error_poner(img, "no se puede abrir %s", ruta);
        return -1;
    }
    FILE *f = img->archivos[0];
    int64_t tam = img->tamanos[0];
    PistaDisco &p = img->pistas[0];
    // The zeroed fields already put the first LBA, index 1, the first stored sector and the file
    // offset at 0.
    p = PistaDisco{};
    p.numero = 1;
    uint8_t modo = 0;
    // A size that is a multiple of 2352 is not enough: sync is also required at sector 16 or,
    // failing that, at sector 0.
    bool crudo = tam % 2352 == 0 && (con_sincronia(f, 16 * 2352, &modo) || con_sincronia(f, 0, &modo));
    if (crudo) {
        p.guardado = SECTOR_CRUDO;
        p.modo = modo;
    } else {
        // 2336-byte storage keeps the subheader before the user data; its volume
        // descriptor shows where "CD001" sits, which also settles the sizes that
        // are multiples of both 2048 and 2336
        bool es_2048 = tam % 2048 == 0, es_2336 = tam % 2336 == 0;
        // The identifier follows a type byte, hence 16 * 2048 + 1; in 2336-byte storage the 8-byte
        // subheader moves it to + 9. When neither place has it, the size stays at 2048.
        if (es_2048 && es_2336 && !con_texto(f, 16 * 2048 + 1, "CD001") && con_texto(f, 16 * 2336 + 9, "CD001"))
            es_2048 = false;
        if (es_2048) {
            p.guardado = SECTOR_MODO1_2048;
            p.modo = 1;
            // The volume descriptor in sector 16 carries this mark at byte 1024 on CD-XA discs,
            // whose data is mode 2 form 1 rather than mode 1.
            if (con_texto(f, 32768 + 1024, "CD-XA001")) {
                p.guardado = SECTOR_MODO2_FORMA1_2048;
                p.modo = 2;
            }
        } else if (es_2336) {
            p.guardado = SECTOR_MODO2_2336;
            p.modo = 2;
        } else if (tam % 2352 != 0 && tam < 37633) {
            error_poner(img, "%s", "tamano de imagen desconocido");
            return -1;
        } else {
            // Reached by a multiple of 2352 without sync, and by a size that fits no layout from
            // 37633 bytes up. The division below then drops the partial sector at the end.
            p.guardado = SECTOR_CRUDO;
            p.modo = 2;
        }
    }
    int64_t n = tam / disco_tamano_guardado(p.guardado);
    // Track lengths are signed 32-bit numbers, so a larger count is clamped before the cast.
    if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
    p.longitud = (int32_t)n;
    img->n_pistas = 1;
    img->total_sectores = (uint32_t)n;
    img->tipo = IMAGEN_ARCHIVOS;
    img->formato = IMAGEN_PLANA;
    return 0;
}

// ---------------------------------------------------------------- sectors

int disco_pista_de_lba(const ImagenDisco *img, int32_t lba) {
    // The first track in table order whose range holds lba wins. The range goes from its pregap to
    // just before index 1 plus length; that sum is done in 64 bits so it cannot wrap.
    for (uint32_t i = 0; i < img->n_pistas; i++) {
        const PistaDisco &p = img->pistas[i];
        if (lba >= p.primera_lba && (int64_t)lba < (int64_t)p.lba_indice1 + p.longitud) return (int)i;
    }
    return -1;
}

// Fills a sector the image does not hold. With no track, or an audio one, it is 2352 zero bytes,
// which is silence; data tracks get a sector of their mode with empty user data.
void disco_sector_generado(const PistaDisco *pista, int32_t lba, uint8_t *sector) {
    memset(sector, 0, SECTOR_CD);
    if (!pista || pista->modo == 0) return;
    if (pista->modo == 1) {
        static const uint8_t ceros[2048] = {0};
        disco_sector_modo1(sector, lba, ceros);
        return;
    }
    disco_sector_cabecera(sector, lba, 2);
    // The 4-byte subheader is written twice, at 16 and at 20, and the submode is its third byte,
    // so both copies are set.
    sector[18] = sector[22] = 0x20;  // form 2
}

// Kept sorted by LBA with no duplicates, which the binary search needs.
static ParcheSector *parches;
static uint32_t n_parches, cap_parches;
// Lowest and highest overridden LBA, a quick test that spares most reads the search. The starting
// values are crossed, so an empty table rejects every LBA.
static int32_t parche_menor = 0x7FFFFFFF, parche_mayor = -1;

static void aplicar_parche(int32_t lba, uint8_t *sector) {
    if (lba < parche_menor || lba > parche_mayor) return;
    int i = disco_parche_buscar(lba, nullptr);
    // User data starts at 16 in mode 1, and at 24 in mode 2, after the subheader.
    if (i >= 0) memcpy(sector + (sector[15] == 1 ? 16 : 24), parches[i].datos, 2048);
}

static void registrar_fallo_chd(ImagenDisco *img, int32_t lba) {
    // a damaged disc fails on every read of the same area: keep the log readable
    uint32_t n = ++img->fallos_chd;
    // Failures 1 to 8 are logged, then 1024, 2048 and so on. The text comes from img->error, so it
    // must be set before the call.
    if (n <= 8 || n % 1024 == 0)
        REG(0, "sector %d ilegible: la lectura del juego termina con error (%u fallos): %s", lba, n, img->error);
}

// The sector buffer is filled whatever the result, also on -1, so a caller that goes on after a
// failure still has 2352 defined bytes.
int disco_leer_sector(ImagenDisco *img, int32_t lba, uint8_t *sector) {
    int i = disco_pista_de_lba(img, lba);
    if (i < 0) {
        // An LBA outside the tracks takes the form of the last track; with no tracks it is zeros.
        disco_sector_generado(img->n_pistas ? &img->pistas[img->n_pistas - 1] : nullptr, lba, sector);
        return 1;
    }
    const PistaDisco &p = img->pistas[i];
    if (lba < p.primera_guardada) {
        disco_sector_generado(&p, lba, sector);
        return 1;
    }
    // Not negative, since earlier LBAs were handled above.
    uint64_t n = (uint64_t)((int64_t)lba - p.primera_guardada);
    uint32_t b = disco_tamano_guardado(p.guardado);
    uint8_t guardado[SECTOR_CD];
    // Raw storage is read straight into the caller's buffer; the other layouts need a separate one
    // because the rebuild places their bytes elsewhere.
    uint8_t *destino = p.guardado == SECTOR_CRUDO ? sector : guardado;
    if (img->tipo == IMAGEN_CHD) {
        if (!img->chd || disco_chd_leer(img->chd, (p.cuadro_chd + n) * CHD_FRAME, destino, b) != 0) {
            snprintf(img->error, sizeof img->error, "CHD: %s", img->chd ? img->chd->error : "");
            registrar_fallo_chd(img, lba);
            disco_sector_generado(&p, lba, sector);
            return -1;
        }
    } else {
        uint64_t pos = p.desplazamiento + n * b;
        // A file that ends early or cannot be read gives a generated sector and 1, not -1. Only a
        // CHD reports a failure.
        if (p.archivo >= img->n_archivos || pos + b > (uint64_t)img->tamanos[p.archivo] ||
            archivo_imagen_leer(img->archivos[p.archivo], pos, destino, b) != 0) {
            disco_sector_generado(&p, lba, sector);
            return 1;
        }
    }
    switch (p.guardado) {
    case SECTOR_CRUDO:
        // Swaps the two bytes of every 16-bit sample in place.
        if (p.invertir_audio)
            for (int k = 0; k < SECTOR_CD; k += 2) {
                uint8_t t = sector[k];
                sector[k] = sector[k + 1];
                sector[k + 1] = t;
            }
        break;
    case SECTOR_MODO1_2048:
        disco_sector_modo1(sector, lba, guardado);
        break;
    case SECTOR_MODO2_FORMA1_2048:
        disco_sector_modo2_forma1(sector, lba, guardado, nullptr);
        break;
    case SECTOR_MODO2_2336:
        disco_sector_modo2(sector, lba, guardado);
        break;
    case SECTOR_MODO2_FORMA2_2324:
        disco_sector_modo2_forma2(sector, lba, guardado, nullptr);
        break;
    }
    // Overrides go in after the rebuild, when the mode byte at 15 is in place. Audio tracks are
    // left alone.
    if (p.modo != 0) aplicar_parche(lba, sector);
    return 0;
}

// Where a stored sector of track p keeps its 2048 user-data bytes: an offset, -2 when
// the raw sector's mode byte decides, -1 when only the whole-sector path is right.
static int datos_guardados(const PistaDisco &p) {
    // Audio has no header to find user data by, and swapped bytes would have to be put right
    // first.
    if (p.modo == 0 || p.invertir_audio) return -1;
    switch (p.guardado) {
    case SECTOR_CRUDO:
        return -2;
    case SECTOR_MODO1_2048:
        return p.modo == 1 ? 0 : -1;
    case SECTOR_MODO2_FORMA1_2048:
    case SECTOR_MODO2_FORMA2_2324:
        return 0;
    case SECTOR_MODO2_2336:
        return 8;  // after the subheader
    }
    return -1;
}

// Caps one run, and with it the shared buffer, at 64 * 2352 = 150528 bytes.
static const int32_t TRAMO_SECTORES = 64;

// The user data of up to n sectors from lba on, within its track, straight from what the
// image stores: one file read for the run (one sector from a CHD), no sync, header, EDC
// or ECC built only to be thrown away. The count read; 0 leaves the sector to the
// whole-sector path (generated LBAs, audio, short files, read errors, which it logs).
static int32_t leer_tramo(ImagenDisco *img, int32_t lba, int32_t n, uint8_t *datos, uint8_t *tramo) {
    int t = disco_pista_de_lba(img, lba);
    if (t < 0) return 0;
    const PistaDisco &p = img->pistas[t];
    int d = datos_guardados(p);
    if (d == -1 || lba < p.primera_guardada) return 0;
    uint32_t b = disco_tamano_guardado(p.guardado);
    uint64_t k = (uint64_t)((int64_t)lba - p.primera_guardada);
    // Sectors left in this track. A run stops at its end, since the next track may be stored in
    // another way or another file.
    int64_t m = (int64_t)p.lba_indice1 + p.longitud - lba;
    if (m > n) m = n;
    if (m > TRAMO_SECTORES) m = TRAMO_SECTORES;
    if (m < 1) return 0;
    uint8_t uno[SECTOR_CD];
    const uint8_t *guardados = nullptr;
    if (img->tipo == IMAGEN_CHD) {
        m = 1;
        // When the user data comes first in the stored sector it goes straight to the caller, and
        // a null guardados tells the copy loop below to do nothing.
        uint8_t *destino = d == 0 && b >= 2048 ? datos : uno;
        if (!img->chd || disco_chd_leer(img->chd, (p.cuadro_chd + k) * CHD_FRAME, destino, d == 0 ? 2048 : b) != 0)
            return 0;
        guardados = destino == datos ? nullptr : uno;
    } else {
        if (p.archivo >= img->n_archivos) return 0;
        uint64_t pos = p.desplazamiento + k * b, tam = (uint64_t)img->tamanos[p.archivo];
        if (pos + b > tam) return 0;
        // Cuts the run to the whole sectors left in the file. The check above ensures that tam -
        // pos does not wrap and that at least one remains.
        if ((uint64_t)m > (tam - pos) / b) m = (int64_t)((tam - pos) / b);
        if (d == 0 && b == 2048) {
            if (archivo_imagen_leer(img->archivos[p.archivo], pos, datos, (uint64_t)m * 2048) != 0) return 0;
        } else {
            // A run of one uses the local buffer, so tramo may be null when n is 1.
            guardados = m == 1 ? uno : tramo;
            if (archivo_imagen_leer(img->archivos[p.archivo], pos, (void *)guardados, (uint64_t)m * b) != 0) return 0;
        }
    }
    if (guardados)
        for (int64_t i = 0; i < m; i++) {
            const uint8_t *s = guardados + i * b;
            int en = d == -2 ? (s[15] == 1 ? 16 : 24) : d;
            memmove(datos + i * 2048, s + en, 2048);
        }
    // Individual searches are skipped unless the run overlaps the range of overridden LBAs.
    if (lba <= parche_mayor && lba + m - 1 >= parche_menor)
        for (int64_t i = 0; i < m; i++) {
            int j = disco_parche_buscar(lba + (int32_t)i, nullptr);
            if (j >= 0) memcpy(datos + i * 2048, parches[j].datos, 2048);
        }
    return (int32_t)m;
}

// Each turn advances by as many sectors as leer_tramo delivered, or by one through
// disco_leer_sector when it delivered none.
int disco_leer_datos_varios(ImagenDisco *img, int32_t lba, int32_t cantidad, uint8_t *datos) {
    if (cantidad < 1) return 0;
    uint8_t *tramo = nullptr;
    int r = 0;
    while (cantidad > 0) {
        // A run of raw or 2336-byte sectors is read into a buffer first; one sector needs none.
        if (!tramo && cantidad > 1) tramo = static_cast<uint8_t *>(malloc((size_t)TRAMO_SECTORES * SECTOR_CD));
        // If the allocation failed, the work goes on one sector at a time.
        int32_t hechos = leer_tramo(img, lba, tramo ? cantidad : 1, datos, tramo);
        if (hechos < 1) {
            uint8_t sector[SECTOR_CD];
            // A generated sector returns 1 and is accepted as data; only a negative result ends
            // the loop.
            if (disco_leer_sector(img, lba, sector) < 0) {
                r = -1;
                break;
            }
            memcpy(datos, sector + (sector[15] == 1 ? 16 : 24), 2048);
            hechos = 1;
        }
        lba += hechos;
        cantidad -= hechos;
        datos += (size_t)hechos * 2048;
    }
    free(tramo);
    return r;
}

int disco_leer_datos(ImagenDisco *img, int32_t lba, uint8_t *datos2048) {
    return disco_leer_datos_varios(img, lba, 1, datos2048);
}

// ---------------------------------------------------------------- overrides

int disco_parche_buscar(int32_t lba, uint32_t *insercion) {
    // Finds the first entry whose LBA is not below lba. With 10, 20 and 30 stored, 20 gives index
    // 1, while 25 gives -1 and insertion point 2.
    uint32_t bajo = 0, alto = n_parches;
    while (bajo < alto) {
        uint32_t medio = bajo + (alto - bajo) / 2;
        if (parches[medio].lba < lba) bajo = medio + 1;
        else alto = medio;
    }
    if (insercion) *insercion = bajo;
    return bajo < n_parches && parches[bajo].lba == lba ? (int)bajo : -1;
}

// Copies the data, so the caller keeps its buffer. A second call for the same LBA replaces the
// first; -1 means no memory, with the table unchanged.
int disco_parche_poner(int32_t lba, const uint8_t *datos2048) {
    uint32_t i;
    if (disco_parche_buscar(lba, &i) < 0) {
        if (n_parches == cap_parches) {
            uint32_t nueva = cap_parches ? cap_parches * 2 : 64;
            // The result is held in q first, because a failed realloc leaves the old block valid
            // and still in use.
            void *q = realloc(parches, (size_t)nueva * sizeof(ParcheSector));
            if (!q) return -1;
            parches = (ParcheSector *)q;
            cap_parches = nueva;
        }
        // Opens a gap at the insertion point so the table stays sorted.
        memmove(parches + i + 1, parches + i, (size_t)(n_parches - i) * sizeof(ParcheSector));
        n_parches++;
        parches[i].lba = lba;
    }
    memcpy(parches[i].datos, datos2048, 2048);
    if (lba < parche_menor) parche_menor = lba;
    if (lba > parche_mayor) parche_mayor = lba;
    return 0;
}

uint32_t disco_parches_cantidad(void) { return n_parches; }

void disco_parches_borrar(void) {
    free(parches);
    parches = nullptr;
    // The capacity must go to 0 with the freed block, so that the next override allocates again.
    n_parches = cap_parches = 0;
    parche_menor = 0x7FFFFFFF;
    parche_mayor = -1;
}
