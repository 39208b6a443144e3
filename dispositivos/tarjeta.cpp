// Card files: loading with the checks that protect a player's saves, the blank card,
// and the replacing write (temporary file, fsync, read back, rename, folder fsync)
// so that a crash or a full disk never leaves a half-written card.
#include "dispositivos/tarjeta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dispositivos/llaves.h"

// Moves a memory-card image between a slot in memory and its file. tarjeta_cargar fills and mounts
// the slot; frame writes then change only the image and mark it unsaved, and
// tarjeta_lista_para_guardar says when writing has gone quiet. tarjeta_guardar backs up the old
// file on the first save after mounting, lets preparar_bytes choose plain or sealed bytes, and
// passes them to tarjeta_escribir_atomico. A refused load leaves the slot unmounted, so frame
// access and saving then fail. A slot has no lock: one slot must not be used from two threads at
// once.
int (*tarjeta_fallo_inyectado)(int paso, const char *ruta);

// Must match the size of TarjetaMemoria::ruta: the longest accepted path is 1023 bytes plus its
// terminator.
static const uint32_t TARJETA_RUTA_MAXIMA = 1024;
static const size_t RUTA_ESCRITURA = 1100;  // path + ".tmp" or ".respaldo" must fit

// With no hook set, no step is made to fail. The path lets a test pick one file, such as the
// backup and not the card.
static int fallo(int paso, const char *ruta) {
    return tarjeta_fallo_inyectado && tarjeta_fallo_inyectado(paso, ruta) ? 1 : 0;
}

// Texts that may be cut at their buffer's end (paths can be long).
__attribute__((format(printf, 3, 4))) static void texto(char *salida, size_t tamano, const char *formato, ...) {
    va_list ap;
    va_start(ap, formato);
    vsnprintf(salida, tamano, formato, ap);
    va_end(ap);
}

static void error_poner(char *error, size_t tamano, const char *mensaje, const char *ruta) {
    // A null buffer or a size of 0 means the caller wants no text.
    if (error && tamano) texto(error, tamano, "%s: %s", mensaje, ruta);
}

// ---- Frames and the save policy ----

int tarjeta_escribir_marco(TarjetaMemoria *t, uint32_t marco, const uint8_t *datos) {
    if (!t || !t->montada || marco >= TARJETA_MARCOS) return -1;
    // Counted even when the bytes are the same, so a rewrite of equal data still restarts the
    // quiet time, while sin_guardar is set only by a real difference.
    t->escrituras++;
    uint8_t *m = t->imagen + 128 * marco;
    if (memcmp(m, datos, 128) != 0) {
        memcpy(m, datos, 128);
        t->sin_guardar = 1;
    }
    return 0;
}

int tarjeta_leer_marco(const TarjetaMemoria *t, uint32_t marco, uint8_t *datos) {
    if (!t || !t->montada || marco >= TARJETA_MARCOS) return -1;
    memcpy(datos, t->imagen + 128 * marco, 128);
    return 0;
}

// Polled with a clock that must not run backwards, since the subtraction is unsigned. The first
// call after a write only notes the time: if that happens at 5000 with a wait of 1000, calls up to
// 5999 answer 0 and the one at 6000 answers 1. A failed save leaves sin_guardar set, so the next
// poll asks for it again.
int tarjeta_lista_para_guardar(TarjetaMemoria *t, uint64_t ahora_ms) {
    if (!t->montada) return 0;
    if (t->escrituras != t->escrituras_vistas) {
        t->escrituras_vistas = t->escrituras;
        t->ultimo_cambio_ms = ahora_ms;
        return 0;
    }
    return t->sin_guardar && ahora_ms - t->ultimo_cambio_ms >= t->espera_guardado_ms ? 1 : 0;
}

void tarjeta_poner_aviso(TarjetaMemoria *t, uint64_t (*aviso)(uint64_t, const char *), uint64_t argumento) {
    t->aviso_guardado = aviso;
    t->argumento_aviso = argumento;
}

void tarjeta_expulsar(TarjetaMemoria *t) {
    // The save comes before montada is cleared because tarjeta_guardar refuses an unmounted slot.
    // The slot is unmounted even if that save fails.
    if (t->montada && t->sin_guardar) tarjeta_guardar(t);
    t->montada = 0;
}

// ---- Card image ----

static void marco_suma(uint8_t *m) {
    // Byte 127 becomes the XOR of the 127 bytes before it, so it must be computed after the rest
    // of the frame is set. For the header, 0x4D ^ 0x43 gives 0x0E.
    uint8_t x = 0;
    for (int i = 0; i < 127; i++) x ^= m[i];
    m[127] = x;
}

void tarjeta_formatear(uint8_t *imagen) {
    // Frames left at zero need no checksum step, because the XOR of zeros is the zero already
    // stored in byte 127.
    memset(imagen, 0, TARJETA_BYTES);
    imagen[0] = 'M';
    imagen[1] = 'C';
    marco_suma(imagen);
    for (int f = 1; f < 16; f++) {
        uint8_t *m = imagen + 128 * f;
        m[0] = 0xA0;
        m[8] = m[9] = 0xFF;
        marco_suma(m);
    }
    for (int f = 16; f < 36; f++) {
        uint8_t *m = imagen + 128 * f;
        memset(m, 0xFF, 4);
        m[8] = m[9] = 0xFF;
        marco_suma(m);
    }
    // Copied last so that frame 63 also receives the checksum of frame 0.
    memcpy(imagen + 128 * 63, imagen, 128);
}

int tarjeta_tiene_partidas(const uint8_t *imagen) {
    // Only the first byte of frames 1 to 15 is looked at; a blank card has 0xA0 there, so it
    // counts as having no saves.
    for (int f = 1; f < 16; f++)
        if (imagen[128 * f] == 0x51) return 1;
    return 0;
}

int tarjeta_es_sellada(const uint8_t *datos, size_t tamano) {
    // The size is compared first, so memcmp never reads a buffer shorter than the mark. Whether
    // the contents really open is left to tarjeta_abrir_sello.
    return tamano == TARJETA_SELLADA_BYTES && !memcmp(datos, "QVNS", 4) ? 1 : 0;
}

// ---- Reading ----

static int leer_todo(int fd, uint8_t *p, size_t n) {
    // read may deliver fewer bytes than asked, so the loop advances until n reaches 0. End of file
    // before that is a failure, not a short success.
    while (n) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        p += r;
        n -= (size_t)r;
    }
    return 0;
}

// The buffer must hold TARJETA_SELLADA_BYTES, the larger of the two accepted sizes, whatever the
// caller expects to find. *tamano is written only when the answer is 0.
int tarjeta_leer_archivo(const char *ruta, uint8_t *buffer, uint32_t *tamano) {
    int fd = open(ruta, O_RDONLY | O_CLOEXEC);
    // Only a file that does not exist is missing: one that cannot be read is refused,
    // so a blank card never replaces it.
    if (fd < 0) return errno == ENOENT ? 1 : -1;
    struct stat st;
    int r = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_size == TARJETA_BYTES || st.st_size == TARJETA_SELLADA_BYTES) &&
        leer_todo(fd, buffer, (size_t)st.st_size) == 0) {
        uint8_t sobra;
        if (read(fd, &sobra, 1) == 0) {  // it did not grow while being read
            *tamano = (uint32_t)st.st_size;
            r = 0;
        }
    }
    close(fd);
    return r;
}

// ---- Sealing with a check ----

// Seals and confirms that the sealed bytes open to the same image, so a card that
// could never be opened is never written.
static int sellar_verificado(const uint8_t *imagen, uint8_t *salida) {
    if (tarjeta_sellar(imagen, salida) != 0) return -1;
    uint8_t *prueba = (uint8_t *)malloc(TARJETA_BYTES);
    // Running out of memory for the trial copy counts as a failed seal, so unverified bytes are
    // not passed on.
    int r = prueba && tarjeta_abrir_sello(salida, prueba) == 0 && !memcmp(prueba, imagen, TARJETA_BYTES) ? 0 : -1;
    free(prueba);
    return r;
}

// ---- Replacing write ----

// Where the write lands: the target of a link, so the link stays a link.
static void ruta_destino(const char *ruta, char *destino, size_t tamano) {
    texto(destino, tamano, "%s", ruta);
    struct stat st;
    // lstat looks at the link itself, where stat would follow it. Without this step the final
    // rename would replace the link with a plain file. A path that is missing or is no link is
    // used as given.
    if (lstat(ruta, &st) != 0 || !S_ISLNK(st.st_mode)) return;
    char real[PATH_MAX];
    if (realpath(ruta, real)) {
        texto(destino, tamano, "%s", real);
        return;
    }
    // A dangling link: write its target, relative to the link's folder.
    char enlace[PATH_MAX];
    // One byte is held back because readlink does not terminate what it writes.
    ssize_t n = readlink(ruta, enlace, sizeof enlace - 1);
    if (n <= 0) return;
    enlace[n] = 0;
    const char *barra = strrchr(ruta, '/');
    // A link /a/b/card pointing to ../c/card becomes /a/b/../c/card. An absolute target, or a link
    // named without a folder, is used as it stands.
    if (enlace[0] == '/' || !barra) texto(destino, tamano, "%s", enlace);
    else texto(destino, tamano, "%.*s/%s", (int)(barra - ruta), ruta, enlace);
}

// A rename is a change to the folder, so the folder needs its own fsync before the new name is
// sure to survive a power cut. Failures are not reported, because the replacement has already
// happened by then.
static void sincronizar_carpeta(const char *ruta) {
    char carpeta[RUTA_ESCRITURA + 64];
    texto(carpeta, sizeof carpeta, "%s", ruta);
    char *barra = strrchr(carpeta, '/');
    // For a file directly under the root the slash itself is kept, or the folder name would be
    // empty.
    if (barra == carpeta) barra[1] = 0;
    else if (barra) *barra = 0;
    else texto(carpeta, sizeof carpeta, ".");
    int fd = open(carpeta, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

static int escribir_todo(int fd, const uint8_t *p, size_t n) {
    while (n) {
        ssize_t r = write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        // A write of 0 bytes is taken as failure, otherwise the loop could spin without progress.
        if (r <= 0) return -1;
        p += r;
        n -= (size_t)r;
    }
    return 0;
}

// Opens the file anew by its path and compares size and contents with what was meant to be
// written; lack of memory also answers -1.
static int releer_igual(const char *ruta, const uint8_t *datos, size_t n) {
    int fd = open(ruta, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // malloc(0) may return null, which would look like a lack of memory.
    uint8_t *copia = (uint8_t *)malloc(n ? n : 1);
    int r = -1;
    if (copia && fstat(fd, &st) == 0 && (size_t)st.st_size == n && leer_todo(fd, copia, n) == 0 &&
        !memcmp(copia, datos, n))
        r = 0;
    free(copia);
    close(fd);
    return r;
}

// Saves running at once (two ports, a copy) each get their own temporary name.
static std::atomic<uint32_t> numero_temporal{0};

// Until the rename, all work happens on a temporary file, so a failure at an earlier step leaves
// the old file as it was. The temporary sits in the destination's folder because rename cannot
// cross file systems.
int tarjeta_escribir_atomico(const char *ruta, const uint8_t *datos, size_t n, char *error, size_t tamano_error) {
    // The 5 covers ".tmp" and the terminator, which makes 1094 the longest path. A card path of
    // 1023 bytes plus the nine of ".respaldo" is 1032, so backups fit.
    if (!ruta || strlen(ruta) + 5 >= RUTA_ESCRITURA) {
        error_poner(error, tamano_error, "ruta demasiado larga", ruta ? ruta : "");
        return -1;
    }
    char destino[PATH_MAX + RUTA_ESCRITURA];
    ruta_destino(ruta, destino, sizeof destino);
    char temporal[sizeof destino + 32], resto[sizeof destino + 8];
    // For a destination "card" the first save of the process writes "card.0.tmp" and the next
    // "card.1.tmp", while resto is "card.tmp" for both.
    texto(temporal, sizeof temporal, "%s.%u.tmp", destino, (unsigned)numero_temporal.fetch_add(1));
    texto(resto, sizeof resto, "%s.tmp", destino);

    // Keep the card's permission bits; a new file gets the usual ones.
    struct stat st;
    bool existe = stat(destino, &st) == 0;
    int fd = open(temporal, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error_poner(error, tamano_error, "no se pudo crear el temporal", resto);
        return -1;
    }
    // The mode given to open is cut by the umask, so the old bits are set explicitly. From here
    // the first failed step skips the ones after it.
    bool bien = !existe || fchmod(fd, st.st_mode & 07777) == 0;
    bien = bien && !fallo(PASO_ESCRIBIR, temporal) && escribir_todo(fd, datos, n) == 0;
    bien = bien && !fallo(PASO_FSYNC, temporal) && fsync(fd) == 0;
    // close stands first in the condition so the descriptor is released even after a failed step.
    // Its result matters, since some file systems report write errors only there.
    bool cerrado = close(fd) == 0 && !fallo(PASO_CERRAR, temporal);
    if (!bien || !cerrado) {
        error_poner(error, tamano_error, "falló la escritura del temporal (el original no se tocó)", resto);
        unlink(temporal);
        return -1;
    }
    if (releer_igual(temporal, datos, n) != 0) {
        error_poner(error, tamano_error, "el temporal no coincide al releerlo (el original no se tocó)", resto);
        unlink(temporal);  // its bytes are wrong: nothing in it is worth keeping
        return -1;
    }
    // rename swaps the name in one step: a reader sees the old file or the new one, never a
    // mixture.
    if (fallo(PASO_RENOMBRAR, destino) || rename(temporal, destino) != 0) {
        // The new bytes stay beside the card under its one ".tmp" name, which the
        // next save overwrites, so failing retries never pile files up.
        if (rename(temporal, resto) != 0) unlink(temporal);
        error_poner(error, tamano_error, "no se pudo reemplazar el archivo (queda el .tmp)", ruta);
        return -1;
    }
    sincronizar_carpeta(destino);
    return 0;
}

// Converts strictly: one malformed sequence rejects the whole path, so no altered name is ever
// opened in its place. The caller frees the result.
char16_t *tarjeta_ruta_ancha(const char *ruta) {
    if (!ruta) return nullptr;
    size_t n = strlen(ruta);
    // One unit per input byte is enough: sequences of one to three bytes give one unit and those
    // of four bytes give two.
    char16_t *salida = (char16_t *)malloc((n + 1) * sizeof(char16_t));
    if (!salida) return nullptr;
    size_t j = 0;
    const uint8_t *p = (const uint8_t *)ruta;
    for (size_t i = 0; i < n;) {
        uint32_t c = p[i];
        int largo = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A length of 0 marks a byte that cannot start a character. The second test stops a
        // sequence cut off by the end of the string.
        if (!largo || i + largo > n) {
            free(salida);
            return nullptr;
        }
        // Keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four
        // bytes. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
        if (largo > 1) c &= 0x3F >> (largo - 1);
        for (int k = 1; k < largo; k++) {
            if ((p[i + k] & 0xC0) != 0x80) {
                free(salida);
                return nullptr;
            }
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        static const uint32_t MINIMO[5] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, such as C0 80 for 0, values past the Unicode limit, and
        // surrogates written as characters.
        if (c < MINIMO[largo] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            free(salida);
            return nullptr;
        }
        // Values above 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, which gives 0xD83D
        // and 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            salida[j++] = (char16_t)(0xD800 + (c >> 10));
            salida[j++] = (char16_t)(0xDC00 + (c & 0x3FF));
        } else {
            salida[j++] = (char16_t)c;
        }
        i += (size_t)largo;
    }
    salida[j] = 0;
    return salida;
}

// ---- Loading and saving a slot ----

int tarjeta_cargar(TarjetaMemoria *t, const char *ruta) {
    // The listener is set apart because the memset below clears the whole slot. It is read from
    // the old contents, so a slot must be initialised before its first load. Unsaved changes of a
    // card still mounted are lost here; expel it first.
    uint64_t (*aviso)(uint64_t, const char *) = t->aviso_guardado;
    uint64_t argumento = t->argumento_aviso;
    memset(t, 0, sizeof *t);
    tarjeta_poner_aviso(t, aviso, argumento);
    t->espera_guardado_ms = 1000;
    t->flag = 0x08;
    if (!ruta || !*ruta || strlen(ruta) >= TARJETA_RUTA_MAXIMA) {
        texto(t->error, sizeof t->error, "ruta vacía o demasiado larga");
        return -1;
    }
    texto(t->ruta, sizeof t->ruta, "%s", ruta);
    uint8_t *carga = (uint8_t *)malloc(TARJETA_SELLADA_BYTES);
    uint32_t tamano = 0;
    int leido = carga ? tarjeta_leer_archivo(ruta, carga, &tamano) : -1;
    const char *motivo = nullptr;
    if (leido == 1) {
        // The blank card starts as unsaved, so the save policy creates the file even if nothing is
        // written to it.
        tarjeta_formatear(t->imagen);
        t->sin_guardar = 1;
    } else if (leido < 0) {
        motivo = "no mide 128 KB o no se pudo leer (no se toca): %s";
    } else if (tarjeta_es_sellada(carga, tamano)) {
        int r = tarjeta_abrir_sello(carga, t->imagen);
        if (r == -2) motivo = "tarjeta sellada y sin la llave de la cuenta (no se toca): %s";
        else if (r != 0) motivo = "tarjeta sellada de otra cuenta o alterada (no se toca): %s";
    } else if (tamano == TARJETA_BYTES) {
        memcpy(t->imagen, carga, TARJETA_BYTES);
        // With a key present, a plain card holding saves is accepted only while migration is
        // active. An accepted plain card stays plain on disk until its next save, which seals it.
        if (tarjeta_hay_llave() && tarjeta_tiene_partidas(t->imagen) && !tarjeta_migrar_activo())
            motivo = "tarjeta en claro con partidas y la cuenta tiene llave (no se toca): %s";
    } else {
        motivo = "no mide 128 KB o no se pudo leer (no se toca): %s";
    }
    free(carga);
    if (motivo) {
        // motivo is used as the format, so each reason must keep exactly one %s.
        texto(t->error, sizeof t->error, motivo, ruta);
        // Nothing of a refused card stays in the slot, and with an empty path and montada at 0 no
        // later save can reach its file.
        memset(t->imagen, 0, sizeof t->imagen);
        t->ruta[0] = 0;
        t->sin_guardar = 0;
        return -1;
    }
    t->montada = 1;
    return 0;
}

// The bytes a card file gets: sealed while a key is present.
static int preparar_bytes(const uint8_t *imagen, uint8_t *sellada, const uint8_t **datos, size_t *n) {
    // datos is pointed at imagen or at sellada, not copied, so both must outlive its use.
    if (!tarjeta_hay_llave()) {
        *datos = imagen;
        *n = TARJETA_BYTES;
        return 0;
    }
    if (sellar_verificado(imagen, sellada) != 0) return -1;
    *datos = sellada;
    *n = TARJETA_SELLADA_BYTES;
    return 0;
}

int tarjeta_guardar(TarjetaMemoria *t) {
    if (!t->montada) return -1;
    // Buffers of this save only: another port or a copy may be saving at the same time.
    uint8_t *sellada = (uint8_t *)malloc(TARJETA_SELLADA_BYTES);
    uint8_t *previa = (uint8_t *)malloc(TARJETA_SELLADA_BYTES);
    int r = sellada && previa ? 0 : -1;
    if (r) texto(t->error, sizeof t->error, "sin memoria para guardar: %s", t->ruta);
    // guardados rises only after a full success, so a failed first save goes through the backup
    // again. A card file that does not exist yet needs no backup.
    if (r == 0 && t->guardados == 0) {
        uint32_t tamano = 0;
        int leido = tarjeta_leer_archivo(t->ruta, previa, &tamano);
        if (leido < 0) {
            texto(t->error, sizeof t->error, "el archivo cambió de tamaño o no se puede leer: no se toca");
            r = -1;
        } else if (leido == 0) {
            char respaldo[RUTA_ESCRITURA + 16];
            texto(respaldo, sizeof respaldo, "%s.respaldo", t->ruta);
            const uint8_t *datos = previa;
            size_t n = tamano;
            // A sealed file is backed up byte for byte; a plain one goes through preparar_bytes,
            // so its backup is sealed too when there is a key.
            if (tamano == TARJETA_BYTES && preparar_bytes(previa, sellada, &datos, &n) != 0) {
                error_poner(t->error, sizeof t->error, "no se pudo sellar la tarjeta", respaldo);
                r = -1;
            } else if (tarjeta_escribir_atomico(respaldo, datos, n, t->error, sizeof t->error) != 0) {
                r = -1;
            }
        }
    }
    // Skipped when the backup failed: the card is not replaced without it. sellada can be reused
    // because the backup is already on disk.
    if (r == 0) {
        const uint8_t *datos = nullptr;
        size_t n = 0;
        if (preparar_bytes(t->imagen, sellada, &datos, &n) != 0) {
            error_poner(t->error, sizeof t->error, "no se pudo sellar la tarjeta", t->ruta);
            r = -1;
        } else if (tarjeta_escribir_atomico(t->ruta, datos, n, t->error, sizeof t->error) != 0) {
            r = -1;
        }
    }
    free(sellada);
    free(previa);
    if (r) return -1;
    // Reached only after the card is written, so the listener sees a slot already marked as saved.
    // t->error is not cleared, so read it only after an answer of -1.
    t->guardados++;
    t->sin_guardar = 0;
    if (t->aviso_guardado) t->aviso_guardado(t->argumento_aviso, t->ruta);
    return 0;
}

// ---- Card copies of the online duel ----

int tarjeta_escribir_copia(const char *ruta, const uint8_t *imagen, char *error, size_t tamano_error) {
    uint8_t *sellada = (uint8_t *)malloc(TARJETA_SELLADA_BYTES);
    const uint8_t *datos = nullptr;
    size_t n = 0;
    int r = -1;
    // A null path is replaced only in these messages; otherwise it goes on to
    // tarjeta_escribir_atomico, which refuses it.
    if (!sellada) error_poner(error, tamano_error, "sin memoria", ruta ? ruta : "");
    else if (preparar_bytes(imagen, sellada, &datos, &n) != 0)
        error_poner(error, tamano_error, "no se pudo sellar la tarjeta", ruta ? ruta : "");
    else
        r = tarjeta_escribir_atomico(ruta, datos, n, error, tamano_error);
    free(sellada);
    return r;
}

int tarjeta_leer_copia(const char *ruta, uint8_t *imagen) {
    uint8_t *carga = (uint8_t *)malloc(TARJETA_SELLADA_BYTES);
    if (!carga) return -1;
    uint32_t tamano = 0;
    // An answer of 1 for a missing file is passed through unchanged. Use imagen only when the
    // answer is 0.
    int r = tarjeta_leer_archivo(ruta, carga, &tamano);
    if (r == 0) {
        if (tamano == TARJETA_BYTES) memcpy(imagen, carga, TARJETA_BYTES);
        else if (!tarjeta_es_sellada(carga, tamano) || tarjeta_abrir_sello(carga, imagen) != 0) r = -1;
    }
    free(carga);
    return r;
}
