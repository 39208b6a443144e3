/*
 * Opens files by UTF-8 path, measures them and reads them at 64-bit offsets, reporting failure
 * through return values alone. archivo_abrir creates the stream for the asset reader, the
 * whole-file loader and the disc image functions. Lengths come from seeking to the end, which
 * leaves the stream there, so positioned reads seek before they read. A stream has one position,
 * so two threads must not read through the same one at once.
 */
#include "dispositivos/archivo.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#ifndef S_ISREG
#define S_ISREG(m) (((m) & S_IFMT) == S_IFREG)
#endif

#ifdef _WIN32
#include <windows.h>
#define archivo_buscar(f, d, o) _fseeki64((f), (d), (o))
#define archivo_posicion(f) _ftelli64(f)
#else
#define archivo_buscar(f, d, o) fseeko((f), (off_t)(d), (o))
#define archivo_posicion(f) ((int64_t)ftello(f))
#endif

FILE *archivo_abrir(const char *ruta, const char *modo) {
    if (!ruta || !modo) return nullptr;
#ifdef _WIN32
    wchar_t wruta[1024], wmodo[16];
    // The length -1 converts the ending NUL too. Invalid UTF-8, or a path over 1024 wide
    // characters, gives 0 and falls through to fopen with the original bytes.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, ruta, -1, wruta, 1024) > 0 &&
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, modo, -1, wmodo, 16) > 0)
        return _wfopen(wruta, wmodo);
#endif
    return fopen(ruta, modo);
}

int archivo_lector_abrir(ArchivoLector *l, const char *ruta) {
    *l = ArchivoLector{};
    FILE *f = archivo_abrir(ruta, "rb");
    if (!f) return -1;
    int64_t t = archivo_buscar(f, 0, SEEK_END) == 0 ? archivo_posicion(f) : -1;
    if (t < 0) {
        fclose(f);
        return -1;
    }
    l->flujo = f;
    l->tamano = t;
    return 0;
}

int archivo_lector_leer(ArchivoLector *l, int64_t desplazamiento, void *destino, uint64_t cuenta) {
    if (!l->flujo || desplazamiento < 0 || desplazamiento > l->tamano) return -1;
    // Subtracting cannot overflow, as an addition could: with tamano 100 and offset 90, 10 bytes
    // pass and 11 fail.
    if (cuenta > (uint64_t)(l->tamano - desplazamiento)) return -1;
    if (cuenta == 0) return 0;
    if (archivo_buscar(l->flujo, desplazamiento, SEEK_SET) != 0) return -1;
    return fread(destino, 1, cuenta, l->flujo) == cuenta ? 0 : -1;
}

void archivo_lector_cerrar(ArchivoLector *l) {
    if (l->flujo) fclose(l->flujo);
    *l = ArchivoLector{};
}

void *archivo_leer_completo(const char *ruta, uint64_t *tamano, uint64_t tope) {
    if (tamano) *tamano = 0;
    FILE *f = archivo_abrir(ruta, "rb");
    if (!f) return nullptr;
    int64_t t = archivo_buscar(f, 0, SEEK_END) == 0 ? archivo_posicion(f) : -1;
    // The last test keeps t + 1 from wrapping to 0 in the malloc below.
    if (t < 0 || (tope && (uint64_t)t > tope) || (uint64_t)t >= SIZE_MAX) {
        fclose(f);
        return nullptr;
    }
    char *buf = (char *)malloc((size_t)t + 1);
    if (!buf) {
        fclose(f);
        return nullptr;
    }
    // An empty file skips the read and still returns a one-byte buffer, so null means failure.
    if (t && (archivo_buscar(f, 0, SEEK_SET) != 0 || fread(buf, 1, (size_t)t, f) != (size_t)t)) {
        free(buf);
        fclose(f);
        return nullptr;
    }
    buf[t] = 0;
    if (tamano) *tamano = (uint64_t)t;
    fclose(f);
    return buf;
}

FILE *archivo_imagen_abrir(const char *ruta, const char *modo) {
    FILE *f = archivo_abrir(ruta, modo);
    if (!f) return nullptr;
    if (strchr(modo, 'r') && !strchr(modo, '+')) {
        struct stat st;
        if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
            fclose(f);
            return nullptr;
        }
    }
    return f;
}

int64_t archivo_imagen_tamano(FILE *f) {
    if (!f || archivo_buscar(f, 0, SEEK_END) != 0) return -1;
    return archivo_posicion(f);
}

int archivo_imagen_leer(FILE *f, uint64_t desplazamiento, void *destino, uint64_t cuenta) {
    // A larger offset would turn negative in the signed cast.
    if (!f || desplazamiento > (uint64_t)INT64_MAX) return -1;
    if (archivo_buscar(f, (int64_t)desplazamiento, SEEK_SET) != 0) return -1;
    return fread(destino, 1, cuenta, f) == cuenta ? 0 : -1;
}

void archivo_imagen_cerrar(FILE *f) {
    if (f) fclose(f);
}
