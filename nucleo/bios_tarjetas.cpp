// Pads and memory cards through the BIOS: the "bu" device's file system over the
// card's directory frames, the low-level frame functions that answer by event, the
// pad buffers, and the per-frame service of kernel handler 8 that runs them and asks
// the card slot to save a card two VBlanks after it was written.
//
// Card layout: frame 0 "MC", frames 1-15 the directory of blocks 1-15 (state, size,
// next block less 1, name, XOR checksum at byte 127), 16-35 the broken-frame list,
// 63 a copy of frame 0; block b is frames 64 b to 64 b + 63.
#include <cstdio>
#include <cstring>

#include "dispositivos/sio.h"
#include "nucleo/bios.h"
#include "nucleo/bios_interno.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"

static const char ETIQUETA[] = "bios";

// Frame reads and writes report under CLASE_MARCO; info, load and whole-file transfers report
// under CLASE_TARJETA.
static const uint32_t CLASE_TARJETA = 0xF4000001u, CLASE_MARCO = 0xF0000011u;
// The pad start calls and StartCard all install this one handler record, so removing it stops the
// service for both pads and cards.
static const uint32_t REGISTRO_SERVICIO = 0x80006070u;
// The two buffers lie 34 bytes apart (0x22), which is exactly the size given to each in
// OutdatedPadInitAndStart.
static const uint32_t BUFFER_ANTIGUO[2] = {0x80006200u, 0x80006222u};
// Base of the file control blocks, 44 bytes each; block n is at ARCHIVOS + 44 n, and
// tarjeta_servicio accepts only n below 16.
static const uint32_t ARCHIVOS = 0x80005400u;

enum : uint32_t { SPEC_HECHO = 4, SPEC_SIN_TARJETA = 0x100, SPEC_NUEVA = 0x2000, SPEC_ERROR = 0x8000 };
// The order matters: tarjeta_servicio takes types up to OP_CARGAR as carrying the slot number in
// op[1], and drops anything above OP_ESCRIBIR_ARCHIVO.
enum : uint32_t {
    OP_NADA = 0, OP_INFO = 1, OP_CARGAR = 2, OP_LEER = 3, OP_ESCRIBIR = 4, OP_LEER_ARCHIVO = 5,
    OP_ESCRIBIR_ARCHIVO = 6,
};
enum : uint32_t {
    ESTADO_LISTA = 1, ESTADO_LEYENDO = 2, ESTADO_ESCRIBIENDO = 4, ESTADO_INFO = 8, ESTADO_SIN_TARJETA = 0x11,
    ESTADO_ERROR = 0x21,
};
enum : uint32_t {
    ERROR_FALTA = 2, ERROR_PUERTO = 6, ERROR_DISPOSITIVO = 16, ERROR_EXISTE = 17, ERROR_ARGUMENTO = 22,
    ERROR_LLENA = 28,
};
// The high digit says in use (5) or free (A), the low digit the place in the chain. Erase and
// undelete change only the high digit, so 0x51 becomes 0xA1 and can come back as 0x51.
enum : uint32_t { DIR_PRIMERO = 0x51, DIR_MEDIO = 0x52, DIR_ULTIMO = 0x53, DIR_LIBRE = 0xA0, DIR_BORRADO = 0xA1 };

static const uint32_t BLOQUE_BYTES = 8192, BLOQUES = 15;

static uint32_t leer(CpuContexto *ctx, uint32_t dir) { return bus_leer32(ctx, dir); }
static void poner(CpuContexto *ctx, uint32_t dir, uint32_t v) { bus_escribir32(ctx, dir, v); }
static uint32_t u32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
static void poner_u32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static uint32_t u16(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }

// ---- Directory frames ----

static bool leer_directorio(uint32_t puerto, uint32_t marco, uint8_t *m) {
    return sio_tarjeta_presente(puerto) && sio_tarjeta_leer_marco(puerto, marco, m) == 0;
}

// Needs the full 128-byte frame and changes the caller's buffer, since the checksum is stored in
// it before writing.
static bool escribir_directorio(uint32_t puerto, uint32_t marco, uint8_t *m) {
    if (!sio_tarjeta_presente(puerto)) return false;
    // XOR of bytes 0-126. For the header frame only 'M' (0x4D) and 'C' (0x43) are nonzero, so byte
    // 127 becomes 0x0E.
    uint8_t x = 0;
    for (int i = 0; i < 127; i++) x ^= m[i];
    m[127] = x;
    return sio_tarjeta_escribir_marco(puerto, marco, m) == 0;
}

// A 20-character name fills its field with no terminator, so the destination must hold 21 bytes.
static void nombre_de_marco(const uint8_t *m, char *nombre) {
    memcpy(nombre, m + 10, 20);
    nombre[20] = 0;
}

// "*" matches the rest; "?" any character, also the end of the name.
static bool coincide(const char *patron, const char *nombre) {
    for (;; patron++, nombre++) {
        if (*patron == '*') return true;
        // Once the name has ended, the pattern must have ended too or stand at "?": "AB?" matches
        // "AB", but "ABC" does not.
        if (!*nombre) return !*patron || *patron == '?';
        if (*patron != '?' && *patron != *nombre) return false;
    }
}

// Returns the directory frame of the first match, which is also its block number, or 0 for none.
// Only the first block of a file carries the state looked for, so later blocks of a chain are
// skipped. The name may hold wildcards.
static uint32_t buscar_en_tarjeta(uint32_t puerto, const char *nombre, bool borrado) {
    for (uint32_t f = 1; f <= BLOQUES; f++) {
        uint8_t m[128];
        char n[21];
        if (!leer_directorio(puerto, f, m) || u32(m) != (borrado ? DIR_BORRADO : DIR_PRIMERO)) continue;
        nombre_de_marco(m, n);
        if (coincide(nombre, n)) return f;
    }
    return 0;
}

// Restarting the frame count puts the save off again on each write, so a run of writes ends in one
// save by bios_servicio_cuadro instead of one per frame.
static void marcar_escrita(uint32_t puerto, bool limpiar_nueva) {
    bios.tarjeta_escrita[puerto] = 1;
    bios.cuadros_escrita[puerto] = 0;
    if (limpiar_nueva) bios.tarjeta_nueva[puerto] = 0;
}

static void formatear_tarjeta(uint32_t puerto) {
    if (!sio_tarjeta_presente(puerto)) return;
    uint8_t m[128] = {'M', 'C'};
    escribir_directorio(puerto, 0, m);
    escribir_directorio(puerto, 63, m);
    // Directory entries start as free and the broken-frame list as 0xFFFFFFFF. Both get 0xFFFF as
    // the next block, meaning no successor.
    for (uint32_t f = 1; f <= 35; f++) {
        memset(m, 0, sizeof m);
        poner_u32(m, f <= BLOQUES ? DIR_LIBRE : 0xFFFFFFFFu);
        m[8] = m[9] = 0xFF;
        escribir_directorio(puerto, f, m);
    }
    // These frames are plain 0xFF filler, so they go through the raw writer: escribir_directorio
    // would put a checksum in their last byte. The data blocks from frame 64 on keep their
    // contents.
    memset(m, 0xFF, sizeof m);
    for (uint32_t f = 36; f < 63; f++) sio_tarjeta_escribir_marco(puerto, f, m);
}

// Looks at the two letters only, not at the checksum. An absent card or a failed read counts as
// unformatted.
static bool tarjeta_formateada(uint32_t puerto) {
    uint8_t m[128];
    return leer_directorio(puerto, 0, m) && m[0] == 'M' && m[1] == 'C';
}

// Moves whole frames between the guest and the file of a control block from its
// position. A file has at most 15 blocks: the chain is walked at most that far and a
// position past 15 blocks is the end, so a cyclic chain in a crafted card cannot stall.
static uint32_t tarjeta_transferir(CpuContexto *ctx, uint32_t b, uint32_t buf, uint32_t n, bool escribir) {
    // Fields used from the control block: the port word at +4, the position at +0x10, the error at
    // +0x18 and the first block at +0x24.
    uint32_t puerto = (leer(ctx, b + 4) >> 4) & 1;
    uint32_t pos = leer(ctx, b + 0x10), primero = leer(ctx, b + 0x24), hecho = 0;
    uint8_t datos[128];
    while (hecho < n && pos < BLOQUES * BLOQUE_BYTES) {
        uint32_t bloque = primero;
        bool bien = true;
        // The chain is followed again from the first block for each frame. At position 8320, 8320
        // >> 13 gives one link to follow and (8320 >> 7) & 63 gives frame 1 of that block; if the
        // second block is 5, the card frame is 64 * 5 + 1 = 321.
        for (uint32_t k = 0; k < (pos >> 13) && bien; k++) {
            uint8_t m[128];
            bien = bloque >= 1 && bloque <= BLOQUES && leer_directorio(puerto, bloque, m);
            // The stored link is the block less 1. The end mark 0xFFFF becomes 0x10000, which the
            // range check rejects.
            if (bien) bloque = u16(m + 8) + 1;
        }
        if (!bien || bloque < 1 || bloque > BLOQUES) break;
        uint32_t marco = 64 * bloque + ((pos >> 7) & 63);
        if (escribir) {
            bios_copiar_de_juego(ctx, buf + hecho, datos, 128);
            if (sio_tarjeta_escribir_marco(puerto, marco, datos) != 0) break;
        } else {
            if (sio_tarjeta_leer_marco(puerto, marco, datos) != 0) break;
            bios_copiar_a_juego(ctx, buf + hecho, datos, 128);
        }
        pos += 128;
        hecho += 128;
    }
    // Progress is kept even after a failure: the position stands just past the last frame moved,
    // and a short transfer leaves the error code in the block.
    poner(ctx, b + 0x10, pos);
    if (hecho < n) poner(ctx, b + 0x18, ERROR_DISPOSITIVO);
    if (escribir)
        REG(3, "tarjeta %d: escritos %u B desde %08X (ra %08X)", (int)puerto + 1, hecho, buf, ctx->r[CPU_RA]);
    else if (hecho)
        rt_invalidar_rango(buf, hecho);
    return hecho;
}

// ---- Queued card operations ----

static uint32_t encolar(uint32_t puerto, uint32_t tipo, uint32_t estado, uint32_t w1, uint32_t w2, uint32_t w3,
                        uint32_t w4, uint32_t w5) {
    // Each port holds one pending operation; a second request gets 0 and changes nothing. The
    // arguments depend on the type: info and load keep the slot in op[1]; frame operations keep
    // frame, buffer and slot in op[1], op[2] and op[5]; file operations keep buffer, descriptor
    // and byte count in op[2], op[3] and op[4].
    uint32_t *op = bios.operacion[puerto];
    if (op[0] != OP_NADA) return 0;
    op[0] = tipo;
    op[1] = w1;
    op[2] = w2;
    op[3] = w3;
    op[4] = w4;
    op[5] = w5;
    op[6] = 0;
    // The busy state is set at once, so a game polling _card_status sees it until tarjeta_servicio
    // puts the result there.
    bios.tarjeta_estado[puerto] = estado;
    return 1;
}

// Bit 4 picks the port: 0x00 is the first and 0x10 the second. The low four bits are a slot
// number, and a nonzero one is answered as if no card were there.
static uint32_t puerto_de(uint32_t palabra) { return (palabra >> 4) & 1; }

static uint32_t tarjeta_sector(uint32_t palabra, uint32_t marco, uint32_t buf, bool escribir) {
    // Frame 1024, one past the last, is still queued; the service then fails it with SPEC_ERROR,
    // so the caller learns of it by event rather than by a 0 result.
    if (marco > 1024) return 0;
    return encolar(puerto_de(palabra), escribir ? OP_ESCRIBIR : OP_LEER, escribir ? ESTADO_ESCRIBIENDO : ESTADO_LEYENDO,
                   marco, buf, 0, 0, palabra & 0xF);
}

static uint32_t tarjeta_info(uint32_t palabra) {
    return encolar(puerto_de(palabra), OP_INFO, ESTADO_INFO, palabra & 0xF, 0, 0, 0, 0);
}

// Returns 0 once the transfer is queued, or -1 if the port already has an operation pending. The
// port comes from the file's own control block.
static int32_t tarjeta_asincrona(CpuContexto *ctx, bool escribir, uint32_t descriptor, uint32_t buf, uint32_t n) {
    uint32_t puerto = puerto_de(leer(ctx, ARCHIVOS + 44 * descriptor + 4));
    uint32_t hecho = encolar(puerto, escribir ? OP_ESCRIBIR_ARCHIVO : OP_LEER_ARCHIVO,
                             escribir ? ESTADO_ESCRIBIENDO : ESTADO_LEYENDO, 0, buf, descriptor, n, 0);
    return hecho ? 0 : -1;
}

// Completes the pending operation of a port in one go: runs it, sets the port's final state and
// delivers one event with the outcome. Does nothing when the port is idle.
static void tarjeta_servicio(CpuContexto *ctx, uint32_t p) {
    uint32_t *op = bios.operacion[p];
    uint32_t tipo = op[0];
    if (tipo == OP_NADA) return;
    // The entry is freed before the work, so it is already empty when the event goes out and an
    // operation queued from then on is not lost.
    op[0] = OP_NADA;
    bios.puerto_ultimo = p ? 0x10 : 0x00;
    if (tipo > OP_ESCRIBIR_ARCHIVO) return;
    bool marco = tipo == OP_LEER || tipo == OP_ESCRIBIR;
    uint32_t clase = marco ? CLASE_MARCO : CLASE_TARJETA;
    // File operations carry no slot because the device has already refused nonzero slots.
    uint32_t ranura = tipo <= OP_CARGAR ? op[1] : marco ? op[5] : 0;
    uint32_t &estado = bios.tarjeta_estado[p];
    uint32_t spec;
    bool bien = false;
    if (!sio_tarjeta_presente(p) || ranura) {
        estado = ESTADO_SIN_TARJETA;
        spec = SPEC_SIN_TARJETA;
    } else if (tipo == OP_INFO) {
        estado = ESTADO_LISTA;
        // Asking for info reports a changed card but does not clear the mark; a successful write
        // does.
        spec = bios.tarjeta_nueva[p] ? SPEC_NUEVA : SPEC_HECHO;
    } else if (tipo == OP_CARGAR) {
        // With auto-format on, a card lacking the header is formatted here. The header is then
        // read again, so a format that did not take is still reported as SPEC_NUEVA.
        if (!tarjeta_formateada(p) && bios.auto_formato) {
            formatear_tarjeta(p);
            marcar_escrita(p, false);
        }
        bool con_cabecera = tarjeta_formateada(p);
        estado = con_cabecera ? ESTADO_LISTA : ESTADO_ERROR;
        spec = con_cabecera ? SPEC_HECHO : SPEC_NUEVA;
    } else {
        // Frame access to a changed card is refused until the game acknowledges it with _new_card
        // or card_write_test. File operations are not held back.
        if (marco && bios.tarjeta_nueva[p] && !bios.tarjeta_nueva_vista) {
            estado = ESTADO_ERROR;
            spec = SPEC_NUEVA;
        } else {
            bool escribir = tipo == OP_ESCRIBIR || tipo == OP_ESCRIBIR_ARCHIVO;
            if (marco) {
                // The acknowledgement covers a single frame operation and is shared by both ports.
                // A successful write also clears the port's new-card mark, but a read does not, so
                // another read of that card needs a new acknowledgement.
                bios.tarjeta_nueva_vista = 0;
                uint8_t d[128];
                if (op[1] < 1024 && escribir) {
                    bios_copiar_de_juego(ctx, op[2], d, 128);
                    bien = sio_tarjeta_escribir_marco(p, op[1], d) == 0;
                } else if (op[1] < 1024) {
                    bien = sio_tarjeta_leer_marco(p, op[1], d) == 0;
                    if (bien) {
                        bios_copiar_a_juego(ctx, op[2], d, 128);
                        rt_invalidar_rango(op[2], 128);
                    }
                }
            } else if (op[3] < 16) {
                // Anything short of the whole requested count is a failure, even if some frames
                // were moved.
                bien = tarjeta_transferir(ctx, ARCHIVOS + 44 * op[3], op[2], op[4], escribir) == op[4];
            }
            if (bien && escribir) marcar_escrita(p, true);
            estado = bien ? ESTADO_LISTA : ESTADO_ERROR;
            spec = bien ? SPEC_HECHO : SPEC_ERROR;
        }
    }
    bios_entregar_evento(ctx, clase, spec);
}

// ---- The "bu" device ----

static void nombre_de_juego(CpuContexto *ctx, uint32_t dir, char *nombre, size_t n) {
    char texto[96];
    bios_texto_de_juego(ctx, dir, texto, sizeof texto);
    // The leading slashes of the path are skipped, so "\\NAME" and "NAME" name the same file.
    const char *p = texto;
    while (*p == '\\' || *p == '/') p++;
    bios_copiar_texto(nombre, n, p);
}

// Resumes at bios.marco_busqueda with the pattern left by firstfile, and returns the guest address
// of the filled entry, or 0 when no more files match.
static uint32_t buscar_siguiente(CpuContexto *ctx, uint32_t puerto, uint32_t entrada) {
    uint32_t quiere = bios.busca_borrados ? DIR_BORRADO : DIR_PRIMERO;
    // Frame 0 is the card header, not a directory entry, so a search never starts there.
    if (bios.marco_busqueda < 1) bios.marco_busqueda = 1;
    for (uint32_t f = bios.marco_busqueda; f <= BLOQUES; f++) {
        uint8_t m[128];
        char n[21];
        if (!leer_directorio(puerto, f, m) || u32(m) != quiere) continue;
        nombre_de_marco(m, n);
        if (!coincide(bios.patron, n)) continue;
        // Clears the whole 40-byte entry first, which also terminates the name. Then come the name
        // at +0, the attribute at +20, the size at +24 and the card frame of the block at +32:
        // block 3 gives 192.
        for (uint32_t i = 0; i < 40; i += 4) poner(ctx, entrada + i, 0);
        bios_copiar_a_juego(ctx, entrada, n, strlen(n));
        poner(ctx, entrada + 20, quiere == DIR_PRIMERO ? 0x50 : 0xA0);
        poner(ctx, entrada + 24, u32(m + 4));
        poner(ctx, entrada + 32, f * 64);
        bios.marco_busqueda = f + 1;
        return entrada;
    }
    // Past the last block, so further nextfile calls keep returning 0 until firstfile starts over.
    bios.marco_busqueda = BLOQUES + 1;
    return 0;
}

static uint32_t crear_archivo(uint32_t puerto, const char *nombre, uint32_t modo, uint32_t *primero) {
    // The upper half of the mode is the block count: 0x00030200 asks for three blocks, and plain
    // 0x0200 gets one.
    uint32_t n = modo > 0xFFFF ? modo >> 16 : 1;
    uint32_t libres[BLOQUES], cuantos = 0;
    for (uint32_t f = 1; f <= BLOQUES && cuantos < n; f++) {
        uint8_t m[128];
        // The mask takes in erased blocks (0xA1-0xA3) as well as never-used ones, so creating a
        // file can make an erased one unrecoverable.
        if (leer_directorio(puerto, f, m) && (u32(m) & 0xF0) == DIR_LIBRE) libres[cuantos++] = f;
    }
    // Checked before anything is written, so a card with too few free blocks is left as it was.
    if (cuantos < n) return ERROR_LLENA;
    for (uint32_t i = 0; i < n; i++) {
        uint8_t m[128] = {};
        // With n = 3 and free blocks 2, 5 and 6, the states are 0x51, 0x52 and 0x53 and the links
        // 4, 5 and 0xFFFF. A single block gets 0x51, since the first-block test comes before the
        // last-block one.
        poner_u32(m, i == 0 ? DIR_PRIMERO : i == n - 1 ? DIR_ULTIMO : DIR_MEDIO);
        uint32_t siguiente = i + 1 < n ? libres[i + 1] - 1 : 0xFFFF;
        m[8] = (uint8_t)siguiente;
        m[9] = (uint8_t)(siguiente >> 8);
        if (i == 0) {
            // Only the first frame of a chain holds the size and the name, which is why searches
            // look at first blocks alone.
            poner_u32(m + 4, n * BLOQUE_BYTES);
            memcpy(m + 10, nombre, strnlen(nombre, 20));
        }
        escribir_directorio(puerto, libres[i], m);
    }
    marcar_escrita(puerto, true);
    *primero = libres[0];
    return 0;
}

// Entry for the device's functions; ranura is the offset that picks the function, and A0 points to
// the file control block. Slot and card are checked before any function runs.
uint32_t bios_dispositivo_bu(CpuContexto *ctx, uint32_t ranura) {
    uint32_t *r = ctx->r;
    uint32_t b = r[R_A0], palabra = leer(ctx, b + 4), puerto = puerto_de(palabra);
    uint32_t error = (palabra & 0xF) ? (uint32_t)ERROR_PUERTO : !sio_tarjeta_presente(puerto) ? (uint32_t)ERROR_DISPOSITIVO : 0;
    if (error) {
        poner(ctx, b + 0x18, error);
        // For the two search functions the result is an entry address, so failure must be 0. The
        // others return the error code itself.
        if (ranura == 0x34) {
            bios_entregar_evento(ctx, CLASE_MARCO, SPEC_SIN_TARJETA);
            return 0;
        }
        return ranura == 0x38 ? 0 : error;
    }
    auto fallar = [&](uint32_t e) {
        poner(ctx, b + 0x18, e);
        return e;
    };
    char nombre[21];
    switch (ranura) {
    case 0x14: {  // open
        nombre_de_juego(ctx, r[R_A1], nombre, sizeof nombre);
        uint32_t modo = r[R_A2], marco = buscar_en_tarjeta(puerto, nombre, false);
        // Bit 0x200 asks for a new file and an existing name is then an error; without it the file
        // must already be there.
        if (modo & 0x200) {
            if (marco) return fallar(ERROR_EXISTE);
            uint32_t e = crear_archivo(puerto, nombre, modo, &marco);
            if (e) return fallar(e);
        } else if (!marco) {
            return fallar(ERROR_FALTA);
        }
        uint8_t m[128];
        if (!leer_directorio(puerto, marco, m)) return fallar(ERROR_DISPOSITIVO);
        // These fields set up later transfers: the size limits read and write, while the first
        // block and the position drive tarjeta_transferir.
        poner(ctx, b + 0x20, u32(m + 4));
        poner(ctx, b + 0x24, marco);
        poner(ctx, b + 0x10, 0);
        return 0;
    }
    case 0x24: case 0x28: {  // read, write
        bool escribir = ranura == 0x28;
        uint32_t pos = leer(ctx, b + 0x10), tamano = leer(ctx, b + 0x20), largo = r[R_A2];
        // Transfers work in whole 128-byte frames. Refusing a position at or past the end also
        // keeps the subtraction below from wrapping.
        if ((pos & 127) || (largo & 127) || pos >= tamano) {
            poner(ctx, b + 0x18, ERROR_ARGUMENTO);
            return 0xFFFFFFFFu;
        }
        // With size 8192 and position 8064, a request for 256 bytes is cut to 128.
        uint32_t n = largo < tamano - pos ? largo : tamano - pos;
        // Bit 0x8000 of the block's first word makes the transfer asynchronous: it is only queued,
        // 0 is returned at once and the outcome arrives by event from tarjeta_servicio.
        if (!(leer(ctx, b) & 0x8000)) {
            uint32_t hecho = tarjeta_transferir(ctx, b, r[R_A1], n, escribir);
            if (escribir && hecho) marcar_escrita(puerto, true);
            return hecho == n ? n : 0xFFFFFFFFu;
        }
        if (tarjeta_asincrona(ctx, escribir, leer(ctx, b + 0x28), r[R_A1], n) != 0) {
            poner(ctx, b + 0x18, ERROR_DISPOSITIVO);
            return 0xFFFFFFFFu;
        }
        return 0;
    }
    case 0x2C: case 0x30: {  // erase, undelete
        bool recuperar = ranura == 0x30;
        nombre_de_juego(ctx, r[R_A1], nombre, sizeof nombre);
        uint32_t bloque = buscar_en_tarjeta(puerto, nombre, recuperar);
        if (!bloque) return fallar(ERROR_FALTA);
        // Follows the whole chain, at most 15 steps so that a cyclic one ends.
        for (uint32_t k = 0; k < BLOQUES && bloque >= 1 && bloque <= BLOQUES; k++) {
            uint8_t m[128];
            if (!leer_directorio(puerto, bloque, m)) break;
            // The links, size and name stay in the frames, so undelete can walk the same chain:
            // 0x52 goes to 0xA2 and back to 0x52.
            poner_u32(m, (u32(m) & 0xF) | (recuperar ? 0x50 : 0xA0));
            escribir_directorio(puerto, bloque, m);
            uint32_t siguiente = u16(m + 8);
            if (siguiente > BLOQUES - 1) break;
            bloque = siguiente + 1;
        }
        marcar_escrita(puerto, false);
        return 0;
    }
    case 0x34:  // firstfile
        nombre_de_juego(ctx, r[R_A1], bios.patron, sizeof bios.patron);
        bios.puerto_busqueda = palabra;
        bios.marco_busqueda = 1;
        bios.busqueda_empezada = 1;
        // Announces that the card answered, whether or not a file matches. The search state is
        // shared by the whole device, so a new firstfile ends the previous search.
        bios_entregar_evento(ctx, CLASE_MARCO, SPEC_HECHO);
        return buscar_siguiente(ctx, puerto, r[R_A2]);
    case 0x38: return buscar_siguiente(ctx, puerto, r[R_A1]);  // nextfile
    case 0x3C:  // format
        formatear_tarjeta(puerto);
        marcar_escrita(puerto, false);
        return 0;
    case 0x44: {  // rename
        char nuevo[21];
        nombre_de_juego(ctx, r[R_A1], nombre, sizeof nombre);
        nombre_de_juego(ctx, r[R_A3], nuevo, sizeof nuevo);
        uint32_t marco = buscar_en_tarjeta(puerto, nombre, false);
        if (!marco) return ERROR_FALTA;
        if (buscar_en_tarjeta(puerto, nuevo, false)) return ERROR_EXISTE;
        uint8_t m[128];
        if (!leer_directorio(puerto, marco, m)) return ERROR_DISPOSITIVO;
        // The field is cleared first so that a shorter name keeps no tail of the old one;
        // escribir_directorio then renews the checksum.
        memset(m + 10, 0, 20);
        memcpy(m + 10, nuevo, strlen(nuevo));
        escribir_directorio(puerto, marco, m);
        marcar_escrita(puerto, false);
        return 0;
    }
    case 0x1C: case 0x4C: return 0;
    default: return 0xFFFFFFFFu;
    }
}

// ---- Pads ----

static uint32_t botones_antiguos(CpuContexto *ctx) {
    uint32_t palabra[2];
    for (uint32_t p = 0; p < 2; p++) {
        uint8_t b[6];
        bios_copiar_de_juego(ctx, BUFFER_ANTIGUO[p], b, sizeof b);
        // Buttons are active low, so all ones stands for a port with no usable pad.
        uint32_t w = 0xFFFF;
        if (b[0] == 0 && (b[1] == 0x41 || b[1] == 0x23)) {
            // Byte 2 goes to the high half: bytes 0xFF and 0xBF give 0xFFBF, with only bit 6
            // pressed.
            w = (uint32_t)b[2] << 8 | b[3];
            if (b[1] == 0x23) {
                // For id 0x23, the bits in 0x7C7 are first set as released; bits 6 and 7 are then
                // pressed when bytes 4 and 5 reach 17.
                w |= 0x7C7;
                if (b[4] >= 17) w &= ~0x40u;
                if (b[5] >= 17) w &= ~0x80u;
            }
        }
        palabra[p] = w;
    }
    // The second port takes the upper 16 bits; with no pads the result is 0xFFFFFFFF.
    uint32_t res = palabra[0] | palabra[1] << 16;
    if (bios.pad_botones_viejo) poner(ctx, bios.pad_botones_viejo, res);
    return res;
}

void bios_servicio_cuadro(CpuContexto *ctx) {
    if (bios.pad_lectura) {
        for (uint32_t p = 0; p < 2; p++) {
            uint32_t buf = bios.pad_buffer[p];
            if (!buf) continue;
            uint8_t respuesta[34] = {};
            int32_t n = sio_mando_bios(p, respuesta);
            // A first byte of 0xFF marks the pad as absent; botones_antiguos accepts only 0 there.
            if (n <= 0)
                bus_escribir8(ctx, buf, 0xFF);
            else
                bios_copiar_a_juego(ctx, buf, respuesta, (size_t)(n < 34 ? n : 34));
        }
    }
    // Must follow the buffer refresh above, as it builds the button word from those buffers.
    if (bios.pad_botones_viejo) botones_antiguos(ctx);
    for (uint32_t p = 0; p < 2; p++) {
        // One operation per port and frame. The count advances only on frames without a pending
        // operation, so after a queued write the next two idle frames count 1 and 2, and the
        // second one saves.
        if (bios.operacion[p][0] != OP_NADA) {
            tarjeta_servicio(ctx, p);
        } else if (bios.tarjeta_escrita[p] && ++bios.cuadros_escrita[p] >= 2) {
            // Cleared before the save, so a failed save is logged and not tried again until the
            // next write.
            bios.tarjeta_escrita[p] = 0;
            if (sio_tarjeta_guardar_ya(p) != 0) REG(1, "no se pudo guardar la tarjeta %d", (int)p + 1);
        }
    }
}

// ---- The tables ----

static void borrar_buffer(CpuContexto *ctx, uint32_t buf, uint32_t n) {
    // A null buffer is skipped, and at most 34 bytes are cleared whatever size the game gives.
    if (!buf) return;
    for (uint32_t i = 0; i < (n < 34 ? n : 34); i++) bus_escribir8(ctx, buf + i, 0);
}

// Returns true when the number belongs to this group, leaving the result in V0 where the call has
// one; false lets the caller know it was not handled.
bool bios_b0_tarjetas(CpuContexto *ctx, uint32_t numero) {
    uint32_t *r = ctx->r;
    switch (numero) {
    case 0x12:  // InitPAD
        bios.pad_buffer[0] = r[R_A0];
        bios.pad_tamano[0] = r[R_A1];
        bios.pad_buffer[1] = r[R_A2];
        bios.pad_tamano[1] = r[R_A3];
        borrar_buffer(ctx, r[R_A0], r[R_A1]);
        borrar_buffer(ctx, r[R_A2], r[R_A3]);
        // Reading is enabled here, but the service handler is installed only by the start calls.
        bios.pad_lectura = 1;
        r[R_V0] = 2;
        return true;
    case 0x13:  // StartPAD
    case 0x4B:  // StartCard
        bios_poner_manejador(ctx, 2, REGISTRO_SERVICIO);
        (numero == 0x13 ? bios.pad_servicio : bios.tarjetas_servicio) = 1;
        r[R_V0] = 1;
        return true;
    case 0x14:  // StopPAD
    case 0x4C:  // StopCard
        bios_quitar_manejador(ctx, 2, REGISTRO_SERVICIO);
        // Both flags fall together because pads and cards share the handler just removed.
        bios.pad_servicio = bios.tarjetas_servicio = 0;
        r[R_V0] = 1;
        return true;
    case 0x15:  // OutdatedPadInitAndStart
        // Stores A2 and A3 in the stack slots the MIPS calling convention reserves for them in the
        // caller's frame.
        poner(ctx, r[CPU_SP] + 8, r[R_A2]);
        poner(ctx, r[CPU_SP] + 12, r[R_A3]);
        if (r[R_A0] != 0x20000000u && r[R_A0] != 0x20000001u) {
            r[R_V0] = 0;
            return true;
        }
        for (uint32_t p = 0; p < 2; p++) {
            bios.pad_buffer[p] = BUFFER_ANTIGUO[p];
            bios.pad_tamano[p] = 34;
            borrar_buffer(ctx, BUFFER_ANTIGUO[p], 34);
        }
        bios.pad_lectura = 1;
        bios_poner_manejador(ctx, 2, REGISTRO_SERVICIO);
        bios.pad_botones_viejo = r[R_A1];
        bios.pad_servicio = 1;
        r[R_V0] = 2;
        return true;
    case 0x16: r[R_V0] = botones_antiguos(ctx); return true;  // OutdatedPadGetButtons
    case 0x5B: bios.limpiar_pad = r[R_A0] != 0; return true;   // ChangeClearPad
    case 0x4A: {                                               // InitCard
        static const uint32_t CODIGO[4] = {0x3C1A0000, 0x275A0E00, 0x0340F809, 0};
        bios.tarjetas_iniciadas = 1;
        // Drops pending operations without delivering their events.
        bios.operacion[0][0] = bios.operacion[1][0] = OP_NADA;
        bios.tarjeta_estado[0] = bios.tarjeta_estado[1] = ESTADO_LISTA;
        bios.pad_lectura = r[R_A0] != 0;
        for (uint32_t i = 0; i < 4; i++) poner(ctx, 0x80000CF0u + 4 * i, CODIGO[i]);
        r[R_V0] = 1;
        return true;
    }
    case 0x4D: r[R_V0] = tarjeta_info(r[R_A0]); return true;  // _card_info_subfunc
    case 0x4E: r[R_V0] = tarjeta_sector(r[R_A0], r[R_A1], r[R_A2], true); return true;   // _card_write
    case 0x4F: r[R_V0] = tarjeta_sector(r[R_A0], r[R_A1], r[R_A2], false); return true;  // _card_read
    case 0x50: bios.tarjeta_nueva_vista = 1; r[R_V0] = 1; return true;                   // _new_card
    case 0x58: r[R_V0] = bios.puerto_ultimo; return true;                                // get_bu_callback_port
    // Runs the pending operation now instead of waiting for the frame service, then falls through
    // to return the resulting state. Here A0 is a port index, 0 or 1, not the 0x00/0x10 form.
    case 0x5D: tarjeta_servicio(ctx, r[R_A0] & 1); [[fallthrough]];                      // _card_wait
    case 0x5C: r[R_V0] = bios.tarjeta_estado[r[R_A0] & 1]; return true;                  // _card_status
    default: return false;
    }
}

bool bios_a0_tarjetas(CpuContexto *ctx, uint32_t numero) {
    uint32_t *r = ctx->r;
    // Indexed by call number less 0xA7, so 0xA9 delivers SPEC_SIN_TARJETA; 0xAE is out of that run
    // and uses the last entry.
    static const uint32_t SPEC_AVISO[5] = {SPEC_HECHO, SPEC_ERROR, SPEC_SIN_TARJETA, SPEC_NUEVA, SPEC_ERROR};
    switch (numero) {
    case 0x55: case 0x70: bios.auto_formato = bios.busca_borrados = 0; return true;  // _bu_init
    case 0xA7: case 0xA8: case 0xA9: case 0xAA: bios_entregar_evento(ctx, CLASE_TARJETA, SPEC_AVISO[numero - 0xA7]); return true;
    case 0xAE: bios_entregar_evento(ctx, CLASE_TARJETA, SPEC_AVISO[4]); return true;
    case 0xAB: r[R_V0] = tarjeta_info(r[R_A0]); return true;  // _card_info
    case 0xAC: r[R_V0] = encolar(puerto_de(r[R_A0]), OP_CARGAR, ESTADO_LEYENDO, r[R_A0] & 0xF, 0, 0, 0, 0); return true;
    case 0xAD: bios.auto_formato = r[R_A0] != 0; return true;  // set_card_auto_format
    case 0xAF: {                                               // card_write_test
        uint8_t m[128] = {};
        // Writes back what frame 63 already holds, or zeros if it cannot be read. The copy sits in
        // guest memory because the queued write fetches it only when the service runs.
        if (sio_tarjeta_leer_marco(puerto_de(r[R_A0]), 63, m) != 0) memset(m, 0, sizeof m);
        bios_copiar_a_juego(ctx, 0x80006300u, m, sizeof m);
        // Without this acknowledgement the write would be refused on a newly changed card.
        bios.tarjeta_nueva_vista = 1;
        r[R_V0] = tarjeta_sector(r[R_A0], 63, 0x80006300u, true);
        return true;
    }
    default: return false;
    }
}

bool bios_c0_tarjetas(CpuContexto *ctx, uint32_t numero) {
    uint32_t *r = ctx->r;
    switch (numero) {
    // Makes firstfile and nextfile list erased files instead of live ones; open and rename still
    // look only at live files.
    case 0x1A: bios.busca_borrados = r[R_A0] != 0; return true;  // set_card_find_mode
    case 0x1D: r[R_V0] = bios.busca_borrados; return true;       // get_card_find_mode
    default: return false;
    }
}
