// BIOS file layer: numbered descriptors over device and file control blocks kept in
// guest kernel RAM, device functions reached through slots in the device blocks, the
// console device and the cdrom device (read-only files of the disc image). The card
// device ("bu") lives in bios_tarjetas.cpp.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "dispositivos/cdrom.h"
#include "nucleo/bios.h"
#include "nucleo/bios_interno.h"
#include "nucleo/bus.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"

// Turns game calls by number into operations on control blocks in guest RAM. A path is split into
// device, port and rest, a block is prepared, and the device function is then called through the
// slot stored in the device block, so devices added by the game take the same route as the
// built-in ones. Built-in slots lead to bios_dispositivo, which picks the console, cdrom or card
// handler. The control block carries position, size, start sector and error between calls.
// bios_iniciar_dispositivos must run first, because lookups and descriptor checks read tables that
// it fills.
static const char ETIQUETA[] = "bios";

// The tables must not overlap: ten device blocks of 80 bytes end at 0x80005320, and seventeen
// control blocks of 44 bytes end at 0x800056EC, just below TEXTOS. RUTA_1 and RUTA_2 are scratch
// buffers for paths handed to a device, 128 bytes apart; a converted path needs at most 65 bytes
// with its leading separator and terminator.
static const uint32_t DISPOSITIVOS = 0x80005000, ARCHIVOS = 0x80005400, TEXTOS = 0x80005700;
static const uint32_t RUTA_1 = 0x80006500, RUTA_2 = 0x80006580;
static const char *const NOMBRES_DISPOSITIVO[3] = {"tty", "cdrom", "bu"};
// The search of firstfile/nextfile has a block of its own after the 16 descriptors, in
// the free words before the device texts: sharing a descriptor let FileOpen hand it out
// while the next search overwrote the open file's position and size.
static const int32_t BLOQUE_BUSQUEDA = 16;

// These codes go to bios.ultimo_error, to the error word at +0x18 of a control block, or to both.
// An open or path function may also return one directly as a positive result.
enum : uint32_t {
    ERROR_FALTA = 2, ERROR_DESCRIPTOR = 9, ERROR_DISPOSITIVO = 16, ERROR_DISTINTOS = 18, ERROR_SIN_DISPOSITIVO = 19,
    ERROR_ARGUMENTO = 22, ERROR_SIN_BLOQUE = 24,
};

// The index is not checked here. Block 16 is valid for the search functions only; descriptors from
// the game must go through bloque_de or a test against 16.
static uint32_t fcb(int32_t n) { return ARCHIVOS + 44 * (uint32_t)n; }
static uint32_t leer(CpuContexto *ctx, uint32_t dir) { return bus_leer32(ctx, dir); }
static void poner(CpuContexto *ctx, uint32_t dir, uint32_t v) { bus_escribir32(ctx, dir, v); }

// Resets the guest tables to three devices and two open console descriptors. Blocks are zeroed
// before filling, since a zero first word marks a free entry and a zero slot marks a missing
// function.
void bios_iniciar_dispositivos(CpuContexto *ctx) {
    static const char TEXTOS_DISP[] = "tty\0CONSOLE\0cdrom\0CD-ROM\0bu\0MEMORY CARD";
    bios_copiar_a_juego(ctx, TEXTOS, TEXTOS_DISP, sizeof TEXTOS_DISP);
    for (uint32_t i = 0; i < 10 * 80; i += 4) poner(ctx, DISPOSITIVOS + i, 0);
    // The text offsets follow the packed string: "tty" takes bytes 0-3, "CONSOLE" 4-11, "cdrom"
    // starts at 12, and so on. Changing a text means recounting them. The slot lists name the
    // functions each device offers; tty has no 0x24 or 0x28, which sends its transfers through
    // 0x18.
    struct {
        uint32_t nombre, descripcion, banderas, sector;
        std::initializer_list<uint32_t> ranuras;
    } const tabla[3] = {
        {TEXTOS + 0, TEXTOS + 4, 1, 1, {0x10, 0x14, 0x18, 0x1C, 0x20}},
        {TEXTOS + 12, TEXTOS + 18, 0x14, 2048, {0x14, 0x1C, 0x24, 0x34, 0x38, 0x40, 0x4C}},
        {TEXTOS + 25, TEXTOS + 28, 0x14, 128, {0x14, 0x1C, 0x24, 0x28, 0x2C, 0x30, 0x34, 0x38, 0x3C, 0x44, 0x4C}},
    };
    for (uint32_t d = 0; d < 3; d++) {
        uint32_t b = DISPOSITIVOS + 80 * d;
        poner(ctx, b + 0, tabla[d].nombre);
        poner(ctx, b + 4, tabla[d].banderas);
        poner(ctx, b + 8, tabla[d].sector);
        poner(ctx, b + 0x0C, tabla[d].descripcion);
        // Each device and slot pair gets its own address, because slots stay below 80. For
        // example, cdrom read is 0x5800 + 80 + 0x24 = 0x5874.
        for (uint32_t s : tabla[d].ranuras) poner(ctx, b + s, 0x5800 + 80 * d + s);
    }
    for (uint32_t n = 0; n <= (uint32_t)BLOQUE_BUSQUEDA; n++) {
        for (uint32_t i = 0; i < 44; i += 4) poner(ctx, fcb((int32_t)n) + i, 0);
        // The block number at +0x28 is written once here; preparar_fcb leaves it alone when a
        // block is reused.
        poner(ctx, fcb((int32_t)n) + 0x28, n);
    }
    // Descriptors 0 and 1 start open on the first device block, tty, with modes 1 and 2. 0x5000 is
    // the address of that block without its segment bits, the form kept at +0x1C.
    for (uint32_t n = 0; n < 2; n++) {
        poner(ctx, fcb((int32_t)n), n + 1);
        poner(ctx, fcb((int32_t)n) + 0x14, 1);
        poner(ctx, fcb((int32_t)n) + 0x1C, 0x5000);
    }
    // Until a firstfile reaches its device call, nextfile returns 0.
    bios.bloque_busqueda = -1;
    bios.directorio_cd[0] = 0;
}

struct RutaAnalizada {
    uint32_t dispositivo;  // device block address
    uint32_t puerto;
    bool absoluta;         // the path began with "\" or "/"
    char ruta[64];
};

// The path part as the device gets it: an absolute path keeps one leading "\", so a
// device with a current folder (cdrom after chdir) does not take it as relative.
static void ruta_a_dispositivo(CpuContexto *ctx, uint32_t dir, const RutaAnalizada &r) {
    if (r.absoluta) bus_escribir8(ctx, dir++, '\\');
    bios_texto_a_juego(ctx, dir, r.ruta);
}

// Splits "name port : path" and finds the device block. "bu10:\SAVE" gives the name "bu", port
// 0x10, absoluta true and the path "SAVE". Without a colon or a matching device it sets the last
// error and returns false, leaving r->dispositivo unset, so callers must test the result first.
static bool analizar_ruta(CpuContexto *ctx, uint32_t guest, RutaAnalizada *r) {
    char texto[96];
    bios_texto_de_juego(ctx, guest, texto, sizeof texto);
    char *dos = strchr(texto, ':');
    if (!dos) {
        bios.ultimo_error = ERROR_SIN_DISPOSITIVO;
        return false;
    }
    char nombre[16];
    size_t i = 0;
    const char *p = texto;
    // The name ends at the first decimal digit, not at the first hex letter; otherwise the "b" of
    // "bu" would already count as port. Characters beyond 15 are dropped.
    while (p < dos && !isdigit((unsigned char)*p)) {
        if (i < 15) nombre[i++] = (char)tolower((unsigned char)*p);
        p++;
    }
    nombre[i] = 0;
    uint32_t puerto = 0;
    // The port is read as hexadecimal and stops at the first other character. With no digits it
    // stays 0, so "cdrom:" means port 0.
    for (; p < dos; p++) {
        int c = tolower((unsigned char)*p);
        if (isdigit(c))
            puerto = puerto * 16 + (uint32_t)(c - '0');
        else if (c >= 'a' && c <= 'f')
            puerto = puerto * 16 + (uint32_t)(c - 'a' + 10);
        else
            break;
    }
    const char *resto = dos + 1;
    // Must be noted before the separators are skipped, since the stored path no longer shows them.
    r->absoluta = *resto == '\\' || *resto == '/';
    while (*resto == '\\' || *resto == '/') resto++;
    snprintf(r->ruta, sizeof r->ruta, "%s", resto);
    r->puerto = puerto;
    // The table is read from guest RAM on each lookup, so devices added or removed by the game
    // count at once. When two entries share a name, the lower one wins.
    for (uint32_t d = 0; d < 10; d++) {
        uint32_t b = DISPOSITIVOS + 80 * d;
        uint32_t n = leer(ctx, b);
        if (!n) continue;
        char candidato[16];
        bios_texto_de_juego(ctx, n, candidato, sizeof candidato);
        if (strcmp(candidato, nombre) == 0) {
            r->dispositivo = b;
            return true;
        }
    }
    bios.ultimo_error = ERROR_SIN_DISPOSITIVO;
    return false;
}

// Finds a block whose mode word is zero. It starts at 2 to spare the console descriptors and stops
// at 15 to keep the search block out, which leaves 14 blocks; -1 means none is free. The block is
// not reserved until preparar_fcb writes its mode.
static int32_t fcb_libre(CpuContexto *ctx) {
    for (int32_t n = 2; n < 16; n++)
        if (leer(ctx, fcb(n)) == 0) return n;
    return -1;
}

static void preparar_fcb(CpuContexto *ctx, int32_t n, uint32_t modo, const RutaAnalizada &r) {
    uint32_t b = fcb(n);
    // A mode of 0 is stored as 1, because a zero here would make the block look free while in use.
    poner(ctx, b + 0x00, modo ? modo : 1);
    poner(ctx, b + 0x04, r.puerto);
    poner(ctx, b + 0x08, 0);
    poner(ctx, b + 0x0C, 0);
    poner(ctx, b + 0x10, 0);
    poner(ctx, b + 0x14, leer(ctx, r.dispositivo + 4));
    poner(ctx, b + 0x18, 0);
    // Segment bits are dropped here and put back by llamar_dispositivo: 0x80005050 is kept as
    // 0x5050.
    poner(ctx, b + 0x1C, r.dispositivo & 0x1FFFFFFF);
    poner(ctx, b + 0x20, 0);
    poner(ctx, b + 0x24, 0);
}

// Runs the function in a device slot as guest code with up to four arguments. An empty slot gives
// 0xFFFFFFFF, the same value as a failing device, so callers need only one test. The call can
// change v0, so handlers store their own result after it.
static uint32_t llamar_dispositivo(CpuContexto *ctx, uint32_t bloque, uint32_t ranura, uint32_t a0, uint32_t a1,
                                   uint32_t a2, uint32_t a3) {
    uint32_t f = leer(ctx, (bloque | 0x80000000u) + ranura);
    if (!f) return 0xFFFFFFFFu;
    return bios_llamar_juego(ctx, f, a0, a1, a2, a3);
}

// Block of an open descriptor, or 0.
static uint32_t bloque_de(CpuContexto *ctx, uint32_t d) {
    // Negative descriptors arrive as large unsigned values and fail the range test, which must
    // come before the read. The search block, 16, is refused too.
    if (d >= 16 || leer(ctx, fcb((int32_t)d)) == 0) {
        bios.ultimo_error = ERROR_DESCRIPTOR;
        return 0;
    }
    return fcb((int32_t)d);
}

// Claims a block before calling the device, because open fills in its size and start sector. Any
// nonzero result releases the block again. A positive code such as 2 becomes the last error as it
// is, while 0xFFFFFFFF becomes ERROR_DISPOSITIVO.
int32_t bios_archivo_abrir(CpuContexto *ctx, uint32_t ruta, uint32_t modo) {
    RutaAnalizada r;
    if (!analizar_ruta(ctx, ruta, &r)) return -1;
    int32_t n = fcb_libre(ctx);
    if (n < 0) {
        bios.ultimo_error = ERROR_SIN_BLOQUE;
        return -1;
    }
    preparar_fcb(ctx, n, modo, r);
    ruta_a_dispositivo(ctx, RUTA_1, r);
    uint32_t res = llamar_dispositivo(ctx, r.dispositivo, 0x14, fcb(n), RUTA_1, modo, 0);
    if (res != 0) {
        bios.ultimo_error = res == 0xFFFFFFFFu ? ERROR_DISPOSITIVO : res;
        poner(ctx, fcb(n), 0);
        return -1;
    }
    return n;
}

// Shared path of reads and writes; returns the device's byte count or -1. Devices with their own
// read or write slot get buffer and length as arguments.
static int32_t leer_escribir(CpuContexto *ctx, uint32_t d, uint32_t buf, uint32_t n, bool escribir) {
    uint32_t b = bloque_de(ctx, d);
    if (!b) return -1;
    uint32_t disp = leer(ctx, b + 0x1C) | 0x80000000u;
    uint32_t ranura = escribir ? 0x28 : 0x24;
    uint32_t res;
    // A device without the direct slot but with 0x18 finds buffer and length in its control block,
    // and a1 tells it the direction: 1 to read, 2 to write. The built-in tty works this way.
    if (!leer(ctx, disp + ranura) && leer(ctx, disp + 0x18)) {
        poner(ctx, b + 0x08, buf);
        poner(ctx, b + 0x0C, n);
        res = llamar_dispositivo(ctx, disp, 0x18, b, escribir ? 2 : 1, 0, 0);
    } else {
        res = llamar_dispositivo(ctx, disp, ranura, b, buf, n, 0);
    }
    if (res == 0xFFFFFFFFu) {
        // An error the device stored itself is kept; the general code is used only when the word
        // is still zero.
        if (leer(ctx, b + 0x18) == 0) poner(ctx, b + 0x18, ERROR_ARGUMENTO);
        bios.ultimo_error = leer(ctx, b + 0x18);
        return -1;
    }
    // Translated code over RAM a read filled must be checked again.
    if (!escribir && res) rt_invalidar_rango(buf, res < n ? res : n);
    return (int32_t)res;
}

int32_t bios_archivo_leer(CpuContexto *ctx, int32_t d, uint32_t buf, uint32_t n) {
    return leer_escribir(ctx, (uint32_t)d, buf, n, false);
}

// Returns the descriptor on success and ignores the device's own result. The device is called
// while the block is still marked in use. Descriptors 0 and 1 are not released, so console output
// goes on working after a close.
int32_t bios_archivo_cerrar(CpuContexto *ctx, int32_t d) {
    uint32_t b = bloque_de(ctx, (uint32_t)d);
    if (!b) return -1;
    llamar_dispositivo(ctx, leer(ctx, b + 0x1C), 0x1C, b, 0, 0, 0);
    if (d >= 2) poner(ctx, b, 0);
    return d;
}

// Arguments come from the guest registers and the result goes to v0. The return value only tells
// whether the number belongs here; a failed file operation still returns true.
bool bios_a0_archivos(CpuContexto *ctx, uint32_t numero) {
    uint32_t *r = ctx->r;
    switch (numero) {
    case 0x00: r[R_V0] = (uint32_t)bios_archivo_abrir(ctx, r[R_A0], r[R_A1]); return true;
    case 0x01: {  // FileSeek
        uint32_t b = bloque_de(ctx, r[R_A0]);
        if (!b) {
            r[R_V0] = 0xFFFFFFFFu;
            return true;
        }
        // Seeking changes only the block, without asking the device or checking the range.
        // Negative offsets work through unsigned wraparound: position 100 with offset -10 gives
        // 90. Base 2 counts from the size at +0x20.
        uint32_t pos;
        switch (r[R_A2]) {
        case 0: pos = r[R_A1]; break;
        case 1: pos = leer(ctx, b + 0x10) + r[R_A1]; break;
        case 2: pos = leer(ctx, b + 0x20) + r[R_A1]; break;
        default:
            bios.ultimo_error = ERROR_ARGUMENTO;
            poner(ctx, b + 0x18, ERROR_ARGUMENTO);
            r[R_V0] = 0xFFFFFFFFu;
            return true;
        }
        poner(ctx, b + 0x10, pos);
        r[R_V0] = pos;
        return true;
    }
    case 0x02: r[R_V0] = (uint32_t)leer_escribir(ctx, r[R_A0], r[R_A1], r[R_A2], false); return true;
    case 0x03:  // FileWrite: standard output with no device status goes to the console line
        if (r[R_A0] == 1 && leer(ctx, fcb(1)) == 0) {
            for (uint32_t i = 0; i < r[R_A2]; i++) bios_tty_caracter((int)bus_leer8(ctx, r[R_A1] + i));
            r[R_V0] = r[R_A2];
        } else {
            r[R_V0] = (uint32_t)leer_escribir(ctx, r[R_A0], r[R_A1], r[R_A2], true);
        }
        return true;
    case 0x04: r[R_V0] = (uint32_t)bios_archivo_cerrar(ctx, (int32_t)r[R_A0]); return true;
    case 0x05: {  // FileIoctl
        uint32_t b = bloque_de(ctx, r[R_A0]);
        if (!b) {
            r[R_V0] = 0xFFFFFFFFu;
            return true;
        }
        uint32_t res = llamar_dispositivo(ctx, leer(ctx, b + 0x1C), 0x20, b, r[R_A1], r[R_A2], 0);
        if (res == 0xFFFFFFFFu) {
            bios.ultimo_error = ERROR_ARGUMENTO;
            poner(ctx, b + 0x18, ERROR_ARGUMENTO);
        }
        r[R_V0] = res;
        return true;
    }
    case 0x06: {  // exit
        static char texto[64];
        snprintf(texto, sizeof texto, "el juego llamó a exit(%d)", (int)r[R_A0]);
        REG(1, "%s (ra %08X)", texto, r[CPU_RA]);
        motor_salir(texto);
    }
    case 0x07: {  // FileGetDeviceFlag
        uint32_t d = r[R_A0];
        // Reports bit 1 of the device flags copied at open. A closed or out-of-range descriptor
        // gives 0 and leaves the last error alone.
        r[R_V0] = (d < 16 && leer(ctx, fcb((int32_t)d))) ? (leer(ctx, fcb((int32_t)d) + 0x14) >> 1) & 1 : 0;
        return true;
    }
    case 0x08: {  // FileGetc
        // The device writes to guest addresses, so the byte needs a place in guest RAM; 64 bytes
        // below the stack pointer serves as scratch space.
        uint32_t buf = r[CPU_SP] - 64;
        int32_t n = leer_escribir(ctx, r[R_A0], buf, 1, false);
        // The byte is sign-extended, so 0x80 is returned as 0xFFFFFF80.
        r[R_V0] = n == 1 ? (uint32_t)(int32_t)(int8_t)bus_leer8(ctx, buf) : 0xFFFFFFFFu;
        return true;
    }
    case 0x09: {  // FilePutc
        uint32_t buf = r[CPU_SP] - 64;
        bus_escribir8(ctx, buf, r[R_A0]);
        // The descriptor is saved before a1 is overwritten. Re-entering as FileWrite gives single
        // characters the same console handling as whole buffers.
        uint32_t fd = r[R_A1];
        r[R_A0] = fd;
        r[R_A1] = buf;
        r[R_A2] = 1;
        return bios_a0_archivos(ctx, 0x03);
    }
    default: return false;
    }
}

// B0 40-49, 54, 55, 59: files and devices by path.
static uint32_t operar_ruta(CpuContexto *ctx, uint32_t ruta, uint32_t ranura, bool con_ruta) {
    RutaAnalizada r;
    if (!analizar_ruta(ctx, ruta, &r)) return 0;
    int32_t n = fcb_libre(ctx);
    if (n < 0) {
        bios.ultimo_error = ERROR_SIN_BLOQUE;
        return 0;
    }
    // The block is only borrowed for this one call: it gives the device a port and an error word,
    // no open takes place, and it is released whatever the result. Device result 0 becomes 1 for
    // the game, and failures become 0.
    preparar_fcb(ctx, n, 1, r);
    if (con_ruta) ruta_a_dispositivo(ctx, RUTA_1, r);
    uint32_t res = llamar_dispositivo(ctx, r.dispositivo, ranura, fcb(n), con_ruta ? RUTA_1 : 0, 0, 0);
    poner(ctx, fcb(n), 0);
    if (res == 0) return 1;
    bios.ultimo_error = res == 0xFFFFFFFFu ? ERROR_DISPOSITIVO : res;
    return 0;
}

bool bios_b0_dispositivos(CpuContexto *ctx, uint32_t numero) {
    uint32_t *r = ctx->r;
    switch (numero) {
    case 0x40: r[R_V0] = operar_ruta(ctx, r[R_A0], 0x40, true); return true;
    // This slot gets no path, only the port in the block. On a device that lacks it, such as
    // cdrom, the call returns 0 with ERROR_DISPOSITIVO.
    case 0x41: r[R_V0] = operar_ruta(ctx, r[R_A0], 0x3C, false); return true;
    case 0x42: {  // firstfile
        RutaAnalizada ra;
        r[R_V0] = 0;
        if (!analizar_ruta(ctx, r[R_A0], &ra)) return true;
        // One search exists at a time, so a new firstfile replaces the previous one. Device and
        // port stay in the block for nextfile, and the game's entry buffer is passed in a2.
        bios.bloque_busqueda = BLOQUE_BUSQUEDA;
        uint32_t b = fcb(BLOQUE_BUSQUEDA);
        preparar_fcb(ctx, BLOQUE_BUSQUEDA, 1, ra);
        ruta_a_dispositivo(ctx, RUTA_1, ra);
        uint32_t res = llamar_dispositivo(ctx, ra.dispositivo, 0x34, b, RUTA_1, r[R_A1], 0);
        r[R_V0] = res == 0xFFFFFFFFu ? 0 : res;
        return true;
    }
    case 0x43: {  // nextfile
        r[R_V0] = 0;
        if (bios.bloque_busqueda != BLOQUE_BUSQUEDA) return true;
        uint32_t b = fcb(BLOQUE_BUSQUEDA);
        uint32_t res = llamar_dispositivo(ctx, leer(ctx, b + 0x1C), 0x38, b, r[R_A0], 0, 0);
        r[R_V0] = res == 0xFFFFFFFFu ? 0 : res;
        return true;
    }
    case 0x44: {  // FileRename
        RutaAnalizada a, b;
        r[R_V0] = 0;
        if (!analizar_ruta(ctx, r[R_A0], &a) || !analizar_ruta(ctx, r[R_A1], &b)) return true;
        // A rename stays within one device and one port; bu00 to bu10 is refused with
        // ERROR_DISTINTOS.
        if (a.dispositivo != b.dispositivo || a.puerto != b.puerto) {
            bios.ultimo_error = ERROR_DISTINTOS;
            return true;
        }
        int32_t n = fcb_libre(ctx);
        if (n < 0) {
            bios.ultimo_error = ERROR_SIN_BLOQUE;
            return true;
        }
        preparar_fcb(ctx, n, 1, a);
        ruta_a_dispositivo(ctx, RUTA_1, a);
        // The second name needs its own buffer because the device reads both paths during the same
        // call.
        ruta_a_dispositivo(ctx, RUTA_2, b);
        uint32_t res = llamar_dispositivo(ctx, a.dispositivo, 0x44, fcb(n), RUTA_1, fcb(n), RUTA_2);
        poner(ctx, fcb(n), 0);
        // The device call left its own result in v0.
        r[R_V0] = res == 0;
        if (res != 0) bios.ultimo_error = res == 0xFFFFFFFFu ? ERROR_DISPOSITIVO : res;
        return true;
    }
    case 0x45: r[R_V0] = operar_ruta(ctx, r[R_A0], 0x2C, true); return true;
    case 0x46: r[R_V0] = operar_ruta(ctx, r[R_A0], 0x30, true); return true;
    // Copies the game's 80-byte block into the first free entry; v0 stays 0 when ten are in use.
    // The name pointer is copied, not the text, so the game must keep the name in memory.
    case 0x47: {  // AddDevice
        r[R_V0] = 0;
        for (uint32_t d = 0; d < 10; d++) {
            uint32_t b = DISPOSITIVOS + 80 * d;
            if (leer(ctx, b)) continue;
            for (uint32_t i = 0; i < 80; i += 4) poner(ctx, b + i, leer(ctx, r[R_A0] + i));
            r[R_V0] = 1;
            break;
        }
        return true;
    }
    case 0x48: {  // RemoveDevice
        char nombre[16];
        bios_texto_de_juego(ctx, r[R_A0], nombre, sizeof nombre);
        r[R_V0] = 0;
        // The loop goes on after a match, so duplicates of the name are removed too. Clearing the
        // name word is what frees an entry.
        for (uint32_t d = 0; d < 10; d++) {
            uint32_t b = DISPOSITIVOS + 80 * d;
            char otro[16];
            if (!leer(ctx, b)) continue;
            bios_texto_de_juego(ctx, leer(ctx, b), otro, sizeof otro);
            if (strcmp(otro, nombre) == 0) {
                poner(ctx, b, 0);
                r[R_V0] = 1;
            }
        }
        return true;
    }
    case 0x49:  // PrintInstalledDevices
        for (uint32_t d = 0; d < 10; d++) {
            uint32_t n = leer(ctx, DISPOSITIVOS + 80 * d);
            if (!n) continue;
            char nombre[32];
            bios_texto_de_juego(ctx, n, nombre, sizeof nombre);
            REG(2, "dispositivo %u: %s", d, nombre);
        }
        return true;
    case 0x54: r[R_V0] = bios.ultimo_error; return true;
    case 0x55: {
        // Unlike 0x54, which gives the last error of the whole layer, this returns the error word
        // of one descriptor, or -1 if it is not open.
        uint32_t d = r[R_A0];
        r[R_V0] = (d < 16 && leer(ctx, fcb((int32_t)d))) ? leer(ctx, fcb((int32_t)d) + 0x18) : 0xFFFFFFFFu;
        return true;
    }
    case 0x59: {
        RutaAnalizada ra;
        // Only the device name is checked; neither the path nor the port is tried.
        r[R_V0] = analizar_ruta(ctx, r[R_A0], &ra) ? 1 : 0;
        return true;
    }
    default: return bios_b0_tarjetas(ctx, numero);
    }
}

// A0 5B-6F: device functions called directly.
bool bios_a0_dispositivos(CpuContexto *ctx, uint32_t numero) {
    static const uint8_t RANURAS[] = {
        0x10, 0x14, 0x18, 0x20,                                      // 5B-5E tty
        0x14, 0x24, 0x1C, 0x34, 0x38, 0x40,                          // 5F-64 cdrom
        0x14, 0x24, 0x28, 0x1C, 0x34, 0x38, 0x2C, 0x30, 0x3C, 0x44,  // 65-6E bu
    };
    uint32_t *r = ctx->r;
    if (numero == 0x6F) {
        // Offset 24 is the error word of a control block.
        if (r[R_A0]) bus_escribir32(ctx, r[R_A0] + 24, 0);
        return true;
    }
    uint32_t i = numero - 0x5B;
    // The table holds 4 tty, 6 cdrom and 10 bu entries. Number 0x60 gives index 5, so device 1
    // with slot 0x24, the cdrom read.
    uint32_t d = i < 4 ? 0 : i < 10 ? 1 : 2;
    r[R_V0] = bios_dispositivo(ctx, d, RANURAS[i]);
    return true;
}

static uint32_t dispositivo_tty(CpuContexto *ctx, uint32_t ranura) {
    uint32_t *r = ctx->r;
    switch (ranura) {
    case 0x10: case 0x14: case 0x1C: case 0x20: return 0;
    case 0x18:
        // Buffer and length come from the words leer_escribir put in the block. Reads return 0
        // bytes, as there is no console input.
        if (r[R_A1] == 2) {
            uint32_t b = r[R_A0];
            uint32_t dir = leer(ctx, b + 0x08), n = leer(ctx, b + 0x0C);
            for (uint32_t k = 0; k < n; k++) bios_tty_caracter((int)bus_leer8(ctx, dir + k));
            return n;
        }
        return r[R_A1] == 1 ? 0 : 0xFFFFFFFFu;
    default: return 0xFFFFFFFFu;
    }
}

// ---- cdrom ----

// Current folder, "\" to "/", upper case, cut at ";".
static void normalizar_ruta_cd(const char *ruta, char *salida, size_t n) {
    char completa[128] = "";
    // The folder is added only to relative paths. With folder "DATA", "foo.bin;1" becomes
    // "DATA/FOO.BIN", while "\foo.bin" becomes "FOO.BIN".
    if (bios.directorio_cd[0] && ruta[0] != '\\' && ruta[0] != '/') {
        // The size passed is one less than the buffer so that the separator still fits.
        bios_copiar_texto(completa, sizeof completa - 1, bios.directorio_cd);
        strcat(completa, "/");
    }
    size_t l = strlen(completa);
    bios_copiar_texto(completa + l, sizeof completa - l, ruta);
    const char *p = completa;
    while (*p == '\\' || *p == '/') p++;
    size_t i = 0;
    for (; *p && *p != ';' && i + 1 < n; p++) salida[i++] = *p == '\\' ? '/' : (char)toupper((unsigned char)*p);
    salida[i] = 0;
}

static void ruta_cd_de_juego(CpuContexto *ctx, uint32_t dir, char *salida, size_t n) {
    char texto[96];
    bios_texto_de_juego(ctx, dir, texto, sizeof texto);
    normalizar_ruta_cd(texto, salida, n);
}

static uint32_t dispositivo_cdrom(CpuContexto *ctx, uint32_t ranura) {
    uint32_t *r = ctx->r;
    uint32_t b = r[R_A0];
    switch (ranura) {
    case 0x14: {  // open
        char ruta[128];
        ruta_cd_de_juego(ctx, r[R_A1], ruta, sizeof ruta);
        uint32_t lba, tamano;
        // A missing file returns the positive code rather than 0xFFFFFFFF, so the game sees error
        // 2 and not a device error.
        if (cdrom_buscar_archivo(ruta, &lba, &tamano) != 0) {
            poner(ctx, b + 0x18, ERROR_FALTA);
            return ERROR_FALTA;
        }
        poner(ctx, b + 0x20, tamano);
        poner(ctx, b + 0x24, lba);
        poner(ctx, b + 0x10, 0);
        return 0;
    }
    case 0x24: {  // read
        uint32_t pos = leer(ctx, b + 0x10), tamano = leer(ctx, b + 0x20), primero = leer(ctx, b + 0x24);
        // Reading at or past the end is an error, not a zero-length success; an empty file fails
        // on its first read.
        if (pos >= tamano) {
            poner(ctx, b + 0x18, ERROR_ARGUMENTO);
            return 0xFFFFFFFFu;
        }
        // Comparing against the remaining bytes avoids an overflow of pos + length. Size 2500,
        // position 2048 and a request of 2048 give 452 bytes.
        uint32_t n = tamano - pos < r[R_A2] ? tamano - pos : r[R_A2], buf = r[R_A1];
        uint8_t sector[2048];
        for (uint32_t hecho = 0; hecho < n;) {
            // Splits the request at sector borders. Position 3000 and 2000 bytes take 1096 bytes
            // from offset 952 of the file's sector 1, then 904 from the start of sector 2.
            uint32_t p = pos + hecho, dentro = p & 0x7FF, pieza = 2048 - dentro;
            if (pieza > n - hecho) pieza = n - hecho;
            if (cdrom_leer_sector_datos((int32_t)(primero + (p >> 11)), sector) != 0) {
                poner(ctx, b + 0x18, ERROR_DISPOSITIVO);
                return 0xFFFFFFFFu;
            }
            bios_copiar_a_juego(ctx, buf + hecho, sector + dentro, pieza);
            hecho += pieza;
        }
        // The position moves only after the last sector. If a sector fails midway, it stays put
        // although earlier pieces are already in guest RAM.
        poner(ctx, b + 0x10, pos + n);
        return n;
    }
    case 0x34: {  // firstfile: one name, no wildcards
        char ruta[128];
        ruta_cd_de_juego(ctx, r[R_A1], ruta, sizeof ruta);
        uint32_t lba, tamano;
        if (strpbrk(ruta, "?*") || cdrom_buscar_archivo(ruta, &lba, &tamano) != 0) return 0;
        // The 40-byte entry is cleared first, so words not set below read as zero. The name has 20
        // bytes at the start, the size is at +24 and the start sector at +32; the entry's address
        // is the result.
        uint32_t e = r[R_A2];
        for (uint32_t i = 0; i < 40; i += 4) poner(ctx, e + i, 0);
        const char *nombre = strrchr(ruta, '/');
        char corto[20];
        bios_copiar_texto(corto, sizeof corto, nombre ? nombre + 1 : ruta);
        bios_texto_a_juego(ctx, e, corto);
        poner(ctx, e + 24, tamano);
        poner(ctx, e + 32, lba);
        return e;
    }
    case 0x40: {  // chdir
        char ruta[64];
        ruta_cd_de_juego(ctx, r[R_A1], ruta, sizeof ruta);
        // The folder is stored in normalised form and not looked up on the disc, so a missing one
        // shows only at the next open. Relative changes add up: "DATA" then "SUB" gives
        // "DATA/SUB", and "\" gives an empty text, the root. The local buffer must be at least as
        // large as the field copied.
        memcpy(bios.directorio_cd, ruta, sizeof bios.directorio_cd);
        return 0;
    }
    // Slot 0x38 returning 0 ends a cdrom search after the single name from firstfile.
    case 0x1C: case 0x38: case 0x4C: return 0;
    default: return 0xFFFFFFFFu;
    }
}

uint32_t bios_dispositivo(CpuContexto *ctx, uint32_t d, uint32_t ranura) {
    uint32_t *r = ctx->r;
    // Arguments are kept for the trace line, because a handler can change the registers while it
    // runs.
    uint32_t a0 = r[R_A0], a1 = r[R_A1], a2 = r[R_A2];
    uint32_t res;
    if (d == 0)
        res = dispositivo_tty(ctx, ranura);
    else if (d == 1)
        res = dispositivo_cdrom(ctx, ranura);
    else if (d == 2)
        res = bios_dispositivo_bu(ctx, ranura);
    else
        return 0xFFFFFFFFu;
    if (bios_traza)
        registro_escribir(2, "traza", "  dispositivo %s +%02Xh (%08X, %08X, %08X) -> %08X", NOMBRES_DISPOSITIVO[d], ranura,
                          a0, a1, a2, res);
    return res;
}

// CdGetLbn, CdReadSector; the card functions of the A0 table are in bios_tarjetas.cpp.
bool bios_a0_cdrom_tarjetas(CpuContexto *ctx, uint32_t numero) {
    uint32_t *r = ctx->r;
    switch (numero) {
    case 0xA4: {  // CdGetLbn
        char texto[96], ruta[96];
        bios_texto_de_juego(ctx, r[R_A0], texto, sizeof texto);
        // Any device name before the colon is ignored, and the current folder and letter case are
        // left out of it: "cdrom:\DATA\A.BIN;1" is looked up as "DATA/A.BIN".
        const char *p = strchr(texto, ':');
        p = p ? p + 1 : texto;
        while (*p == '\\') p++;
        size_t i = 0;
        for (; *p && *p != ';' && i + 1 < sizeof ruta; p++) ruta[i++] = *p == '\\' ? '/' : *p;
        ruta[i] = 0;
        uint32_t lba;
        r[R_V0] = cdrom_buscar_archivo(ruta, &lba, nullptr) == 0 ? lba : 0xFFFFFFFFu;
        return true;
    }
    case 0xA5: {  // CdReadSector (count, sector, buffer)
        uint32_t n = r[R_A0], lba = r[R_A1], buf = r[R_A2], i = 0;
        uint8_t sector[2048];
        for (; i < n; i++) {
            if (cdrom_leer_sector_datos((int32_t)(lba + i), sector) != 0) break;
            bios_copiar_a_juego(ctx, buf + 2048 * i, sector, 2048);
        }
        // This read does not pass through leer_escribir, so it must invalidate translated code
        // itself. If the third of four sectors fails, the first two stay in RAM, 4096 bytes are
        // invalidated and v0 is -1. A count of 0 returns 0.
        if (i) rt_invalidar_rango(buf, 2048 * i);
        r[R_V0] = i == n ? n : 0xFFFFFFFFu;
        return true;
    }
    default: return bios_a0_tarjetas(ctx, numero);
    }
}
