/*
 * Finds an entry on an ISO9660 image by walking the directory tree down from the root.
 * disco_iso_buscar normalises the wanted path, takes the root extent from disco_iso_descriptor and
 * runs disco_iso_recorrer with disco_iso_comparar as the callback. The walk builds each entry's
 * path from its parent's and hands the entry over; a non-zero answer unwinds the recursion, with
 * the match already copied to the caller's output. One RecorridoIso per walk carries the visited
 * extents and the read count through all levels.
 */
#include "dispositivos/iso9660.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dispositivos/disco.h"

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Scans sectors 16 to 31 for the primary volume descriptor (type 1). The root directory's record
// sits at byte 156, with its extent at +2 and its size at +10. A failed read, a missing CD001 mark
// or the type 255 terminator ends the scan with -1 and leaves both outputs unwritten.
int disco_iso_descriptor(ImagenDisco *img, uint32_t *lba_raiz, uint32_t *tamano_raiz) {
    uint8_t d[2048];
    for (int32_t s = 16; s < 32; s++) {
        if (disco_leer_datos(img, s, d) != 0 || memcmp(d + 1, "CD001", 5) != 0) return -1;
        if (d[0] == 1) {
            *lba_raiz = le32(d + 156 + 2);
            *tamano_raiz = le32(d + 156 + 10);
            return 0;
        }
        if (d[0] == 255) return -1;
    }
    return -1;
}

// A disc is outside input: directories may point at themselves or at an
// ancestor, so each search walks every directory extent once, and the sectors
// it reads are budgeted.
#define ISO_MAX_VISITADOS 4096
#define ISO_MAX_SECTORES_DIR 4096
#define ISO_MAX_LECTURAS 65536

// "%s\%s" cut at 511 characters
static void unir_ruta(char *ruta, const char *padre, const char *nombre) {
    size_t n = strnlen(padre, 511);
    memcpy(ruta, padre, n);
    if (n < 511) ruta[n++] = '\\';
    size_t m = strnlen(nombre, 511 - n);
    memcpy(ruta + n, nombre, m);
    ruta[n + m] = 0;
}

struct RecorridoIso {
    uint32_t visitados[ISO_MAX_VISITADOS];
    uint32_t n_visitados;
    uint32_t lecturas;
};

static int iso_recorrer(ImagenDisco *img, uint32_t lba, uint32_t tamano, const char *padre, int recursivo,
                        FuncionRecorridoIso funcion, void *contexto, int profundidad, RecorridoIso *r) {
    if (profundidad > ISO_MAX_PROFUNDIDAD) return 0;
    for (uint32_t i = 0; i < r->n_visitados; i++)
        if (r->visitados[i] == lba) return 0;
    if (r->n_visitados >= ISO_MAX_VISITADOS) return 0;
    r->visitados[r->n_visitados++] = lba;
    uint8_t *buf = (uint8_t *)malloc(2048);
    if (!buf) return -1;
    // Summed in 64 bits so that a size near 4 GiB cannot wrap to a small count. 2049 bytes give 2
    // sectors.
    uint32_t sectores = (uint32_t)(((uint64_t)tamano + 2047) / 2048);
    if (sectores > ISO_MAX_SECTORES_DIR) sectores = ISO_MAX_SECTORES_DIR;
    int resultado = 0;
    for (uint32_t s = 0; s < sectores && resultado == 0; s++) {
        // Running out of budget is not an error: resultado stays 0, so a search just ends without
        // a match.
        if (++r->lecturas > ISO_MAX_LECTURAS) break;
        if (lba + s > 0x7FFFFFFFu || disco_leer_datos(img, (int32_t)(lba + s), buf) != 0) {
            resultado = -1;
            break;
        }
        for (uint32_t p = 0; p < 2048 && resultado == 0;) {
            uint32_t largo = buf[p];
            // A zero length is the padding after a sector's last record, so the rest of this
            // sector is dropped and the next one is read.
            if (largo < 34 || p + largo > 2048) break;
            const uint8_t *reg = buf + p;
            p += largo;
            uint32_t largo_nombre = reg[32];
            if (33 + largo_nombre > largo) break;  // the name must lie inside its record
            // A one-byte name of 0 or 1 stands for the directory itself or its parent, not for a
            // real entry.
            if (largo_nombre == 1 && reg[33] <= 1) continue;
            EntradaIso e;
            memset(&e, 0, sizeof e);
            uint32_t n = 0;
            for (; n < largo_nombre && n < 127 && reg[33 + n] != ';'; n++) e.nombre[n] = (char)reg[33 + n];
            if (n && e.nombre[n - 1] == '.') n--;
            e.nombre[n] = 0;
            unir_ruta(e.ruta, padre, e.nombre);
            e.lba = le32(reg + 2);
            e.tamano = le32(reg + 10);
            e.banderas = reg[25];
            e.directorio = (reg[25] & 2) ? 1 : 0;
            if (funcion(&e, contexto)) {
                resultado = 1;
                break;
            }
            if (recursivo && e.directorio) {
                int sub = iso_recorrer(img, e.lba, e.tamano, e.ruta, 1, funcion, contexto, profundidad + 1, r);
                // Both 1 (the callback stopped) and -1 (a failure) end the two loops here and in
                // every caller up the recursion.
                if (sub != 0) resultado = sub;
            }
        }
    }
    free(buf);
    return resultado;
}

int disco_iso_recorrer(ImagenDisco *img, uint32_t lba, uint32_t tamano, const char *padre, int recursivo,
                       FuncionRecorridoIso funcion, void *contexto, int profundidad) {
    RecorridoIso *r = (RecorridoIso *)calloc(1, sizeof(RecorridoIso));
    if (!r) return -1;
    int v = iso_recorrer(img, lba, tamano, padre ? padre : "", recursivo, funcion, contexto, profundidad, r);
    free(r);
    return v;
}

struct BusquedaIso {
    const char *ruta;
    EntradaIso *salida;
    int encontrada;
};

static int plegar(int c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    return c == '/' ? '\\' : c;
}

int disco_iso_comparar(const EntradaIso *e, void *contexto) {
    BusquedaIso *b = (BusquedaIso *)contexto;
    for (size_t i = 0;; i++) {
        int x = plegar((unsigned char)e->ruta[i]), y = plegar((unsigned char)b->ruta[i]);
        if (x != y) return 0;
        if (!x) break;
    }
    *b->salida = *e;
    b->encontrada = 1;
    return 1;
}

int disco_iso_buscar(ImagenDisco *img, const char *ruta, EntradaIso *salida) {
    if (strncmp(ruta, "cdrom:", 6) == 0 || strncmp(ruta, "CDROM:", 6) == 0) ruta += 6;
    if (*ruta == '\\' || *ruta == '/') ruta++;
    char buscada[512];
    // The walk starts from an empty parent, so its paths begin with one backslash; the wanted path
    // gets the same form. "cdrom:\DATA\X.BIN;1" becomes "\DATA\X.BIN;1", and the next step cuts it
    // to "\DATA\X.BIN".
    snprintf(buscada, sizeof buscada, "\\%s", ruta);
    size_t n = strlen(buscada);
    if (n >= 3 && buscada[n - 2] == ';') buscada[n -= 2] = 0;
    // the disc's own spelling "README.;1" names the entry listed as README
    if (n >= 3 && buscada[n - 1] == '.' && buscada[n - 2] != '\\' && buscada[n - 2] != '.') buscada[n - 1] = 0;
    uint32_t lba, tamano;
    if (disco_iso_descriptor(img, &lba, &tamano) != 0) return -1;
    BusquedaIso b = {buscada, salida, 0};
    if (disco_iso_recorrer(img, lba, tamano, "", 1, disco_iso_comparar, &b, 0) < 0) return -1;
    return b.encontrada ? 0 : -1;
}
