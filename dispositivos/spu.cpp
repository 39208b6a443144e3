// Sound processor, bus side: the 1 KB register block at 0x1F801C00, DMA channel 4, the
// 44100 Hz output paced by the cycle counter (one frame per 768 cycles), the hand-over
// into the platform's game channel and the recording, the CD and music inputs, the WAV
// captures and the "SPU!" section. Frames are produced lazily: every access catches up
// to the guest's clock first.
#include "dispositivos/spu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "dispositivos/cdrom.h"
#include "dispositivos/xa.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"
#include "nucleo/planificador.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"

// The sound unit runs behind the guest and is brought up to its cycle counter on demand. Register
// accesses, DMA, disc audio, captures, saves and the end of a frame call spu_ponerse_al_dia before
// they touch state, so the frames already due are mixed with the old values. Those frames collect
// in one output buffer, which salida_entregar hands on when it fills or when the video frame ends.
// Paths that may trip the sound interrupt finish with irq_flanco, which turns the flag's level
// into single requests. The disc and music inputs do not mix anything; they queue frames in rings
// held in the shared state.
static const char ETIQUETA[] = "spu";
// The section stores SpuEstado and XaFlujo as raw bytes, so a change to either layout changes the
// format this number stands for.
static const uint32_t SPU_VERSION_ESTADO = 1;

// A null archivo means no capture is running, and the WAV functions test that rather than a
// separate flag. The frame count feeds the header's sizes at close.
struct CapturaWav {
    FILE *archivo;
    uint32_t marcos;
    const char *nombre;  // for the log
};

static SpuEstado spu;
static int16_t salida[SPU_SALIDA_MARCOS][2];
// Frames waiting in salida, and also the index where the next one goes. It never passes
// SPU_SALIDA_MARCOS.
static int32_t acumulados;
// Output position in frames on the guest's clock, comparable with ciclos / SPU_CICLOS_POR_MARCO.
// Skipped stretches advance it too, so it is not a count of mixed frames; estad_marcos is.
static uint64_t producidos;
// The interrupt flag as last seen by irq_flanco, kept so that a flag that stays up is requested
// once.
static uint32_t irq_nivel;
static uint64_t estad_voces, estad_sectores_xa, estad_marcos;
static CapturaWav captura_salida{nullptr, 0, "--wav"}, captura_cd{nullptr, 0, "--wav-cd"};
// The drive's CD-XA stream, saved inside "SPU!", and one sector's frames (sized for
// the decoder's largest output).
static XaFlujo xa_flujo;
static XaSalida xa_salida;

SpuGanchoSalida spu_gancho_salida;

SpuEstado *spu_instancia(void) { return &spu; }
uint64_t spu_producidos(void) { return producidos; }

// --- WAV captures ------------------------------------------------------------------

// The header's sizes are 32-bit: a capture stops before its data would pass them.
static const uint32_t WAV_MARCOS_MAX = (0xFFFFFFFFu - 36) / 4;

// Called with 0 at opening to reserve the 44 bytes, and again at closing with the real count. One
// frame is 4 bytes, so 100 frames give a data size of 400 and a RIFF size of 436. The last seek
// puts the position back at the end, where samples are appended.
static void wav_cabecera(FILE *a, uint32_t marcos) {
    uint8_t c[44];
    uint32_t datos = marcos * 4;
    auto p32 = [&c](int o, uint32_t v) {
        for (int k = 0; k < 4; k++) c[o + k] = (uint8_t)(v >> (8 * k));
    };
    auto p16 = [&c](int o, uint16_t v) {
        c[o] = (uint8_t)v;
        c[o + 1] = (uint8_t)(v >> 8);
    };
    memcpy(c, "RIFF", 4);
    p32(4, datos + 36);
    memcpy(c + 8, "WAVEfmt ", 8);
    p32(16, 16);
    p16(20, 1);
    p16(22, 2);
    p32(24, 44100);
    p32(28, 176400);
    p16(32, 4);
    p16(34, 16);
    memcpy(c + 36, "data", 4);
    p32(40, datos);
    fseek(a, 0, SEEK_SET);
    fwrite(c, 1, sizeof c, a);
    fseek(a, 0, SEEK_END);
}

static void wav_cerrar(CapturaWav *c) {
    if (!c->archivo) return;
    wav_cabecera(c->archivo, c->marcos);
    if (fclose(c->archivo) != 0) REG(0, "%s: no se pudo cerrar la captura", c->nombre);
    c->archivo = nullptr;
}

static int wav_abrir(CapturaWav *c, const char *ruta) {
    c->archivo = fopen(ruta, "wb");
    c->marcos = 0;
    if (!c->archivo) return -1;
    wav_cabecera(c->archivo, 0);
    return 0;
}

// A failed write closes the capture; the header then counts only the frames that
// reached the file (stdio may have buffered some that never did).
static void wav_fallo(CapturaWav *c) {
    // Pushes out what stdio still holds, so the size read next covers every byte that can reach
    // the file.
    fflush(c->archivo);
    struct stat st;
    if (fstat(fileno(c->archivo), &st) == 0) {
        // Whole frames after the 44-byte header: a file of 450 bytes gives 406 / 4 = 101, and the
        // two odd bytes are not counted.
        uint64_t en_archivo = st.st_size > 44 ? (uint64_t)(st.st_size - 44) / 4 : 0;
        if (en_archivo < c->marcos) c->marcos = (uint32_t)en_archivo;
    }
    REG(0, "%s: falló la escritura; la captura se cierra con %u marcos", c->nombre, c->marcos);
    wav_cerrar(c);
}

static void wav_agregar(CapturaWav *c, const int16_t *marcos, uint32_t n) {
    if (!c->archivo || !n) return;
    // Compared by subtraction because marcos + n could wrap in 32 bits; marcos never exceeds the
    // limit, so the difference cannot go negative. A block that fits exactly leaves the capture
    // open, and the next non-empty one writes nothing and closes it.
    bool llena = n > WAV_MARCOS_MAX - c->marcos;
    if (llena) n = WAV_MARCOS_MAX - c->marcos;
    size_t escritos = fwrite(marcos, 4, n, c->archivo);
    c->marcos += (uint32_t)escritos;
    if (escritos < n || ferror(c->archivo)) {
        wav_fallo(c);
    } else if (llena) {
        REG(1, "%s: la captura llegó al tamaño máximo de un WAV y se cierra", c->nombre);
        wav_cerrar(c);
    }
}

// Replaces both captures. A null path just stops that one, and -1 means at least one file failed
// to open while the other may be running.
int spu_wav_grabar(const char *ruta, const char *ruta_cd) {
    int r = 0;
    spu_ponerse_al_dia();  // a capture that stops holds everything up to now
    wav_cerrar(&captura_salida);
    if (ruta && wav_abrir(&captura_salida, ruta) != 0) r = -1;
    wav_cerrar(&captura_cd);
    if (ruta_cd && wav_abrir(&captura_cd, ruta_cd) != 0) r = -1;
    return r;
}

// --- Output pacing -----------------------------------------------------------------

static void salida_entregar(void) {
    int n = acumulados;
    if (n > 0) {
        // The hook and the recording get every block, while the live channel goes without it once
        // its queue has reached AUDIO_COLA_MAX. This bounds the sound's delay without leaving gaps
        // in the recording.
        if (spu_gancho_salida) spu_gancho_salida(&salida[0][0], (uint32_t)n);
        plataforma_grabar_audio(&salida[0][0], n);
        if (plataforma_audio_en_cola() < AUDIO_COLA_MAX) plataforma_audio_enviar(&salida[0][0], n);
    }
    acumulados = 0;
}

static void irq_flanco(void) {
    uint32_t bandera = spu_irq_bandera(&spu) != 0;
    // Only the change from clear to set asks for interrupt 9. The flag has to be seen clear here
    // before a later hit can ask again.
    if (bandera && !irq_nivel) bus_pedir_irq(9);
    irq_nivel = bandera;
}

// Mixes every frame due by now. At 7680 cycles the target is 10, so with 7 produced it makes 3
// more. Without a CPU there is no clock and nothing is done.
void spu_ponerse_al_dia(void) {
    if (!motor_cpu) return;
    uint64_t objetivo = motor_cpu->ciclos / SPU_CICLOS_POR_MARCO;
    // A jump back (a state load) or of over a second is skipped without sound.
    if (objetivo < producidos || objetivo - producidos > 44100) {
        producidos = objetivo;
        return;
    }
    while (producidos < objetivo) {
        // A full buffer is delivered before more is mixed, so a long catch-up goes out in several
        // blocks and spu_generar never gets more frames than there is room for.
        int sitio = SPU_SALIDA_MARCOS - acumulados;
        if (!sitio) {
            salida_entregar();
            continue;
        }
        uint64_t faltan = objetivo - producidos;
        int n = faltan < (uint64_t)sitio ? (int)faltan : sitio;
        spu_generar(&spu, &salida[acumulados][0], n);
        wav_agregar(&captura_salida, &salida[acumulados][0], (uint32_t)n);
        acumulados += n;
        estad_marcos += (uint64_t)n;
        producidos += (uint64_t)n;
    }
    irq_flanco();
}

// Production starts at the present cycle, not at zero, so a restart owes no frames for time
// already gone. Frames still waiting in the buffer are dropped; the running totals and open
// captures are left alone.
void spu_iniciar(void) {
    spu_reiniciar(&spu);
    xa_reiniciar(&xa_flujo);
    xa_filtro(&xa_flujo, 0, 0, 0);
    irq_nivel = 0;
    acumulados = 0;
    producidos = motor_cpu ? motor_cpu->ciclos / SPU_CICLOS_POR_MARCO : 0;
}

void spu_fin_cuadro(void) {
    spu_ponerse_al_dia();
    salida_entregar();
}

void spu_estadisticas(uint64_t *voces, uint64_t *sectores_xa, uint64_t *muestras) {
    *voces = estad_voces;
    *sectores_xa = estad_sectores_xa;
    *muestras = estad_marcos;
}

// --- Sound RAM transfers -----------------------------------------------------------

static void ram_escribir(uint16_t v) {
    // The mask keeps the address even and inside the 512 KB of sound RAM. After a write at 0x7FFFE
    // the next address is 0x80000 & 0x7FFFF, which is 0, so transfers wrap to the start.
    uint32_t d = spu.dir_transferencia & 0x7FFFE;
    spu_irq_probar(&spu, d, 2);
    memcpy(spu.ram + d, &v, 2);
    spu.dir_transferencia = (d + 2) & 0x7FFFF;
}

// One block of n halfwords (a group of 32 or the rest) through the transfer type of
// 0x1AC bits 1-3: element i takes the value of the element the type picks.
static void ram_escribir_bloque(const uint16_t *m, uint32_t n) {
    // With a full group and i = 9, type 2 takes element 9, types 3 and 4 take element 8 and type 5
    // takes element 15. The other types fill the group with its last element. In a short group
    // type 5 stops at n - 1, so it never reads past the data.
    uint32_t tipo = (spu_reg(&spu, SPU_CONTROL_TRANSFERENCIA) >> 1) & 7;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t j;
        switch (tipo) {
        case 2: j = i; break;
        case 3: j = i & ~1u; break;
        case 4: j = i & ~3u; break;
        case 5: j = (i | 7) < n - 1 ? (i | 7) : n - 1; break;
        default: j = n - 1; break;
        }
        ram_escribir(m[j]);
    }
}

static void fifo_vaciar(void) {
    ram_escribir_bloque(spu.fifo, spu.fifo_cuenta);
    spu.fifo_cuenta = 0;
}

// The length is in halfwords. Passes of 256 are whole multiples of 32, so splitting does not move
// the group boundaries: 300 halfwords make eight groups, then one of 32 and one of 12. The copy
// into grupo also avoids reading p as aligned halfwords.
void spu_dma_escribir(uint8_t *p, uint32_t medias) {
    spu_ponerse_al_dia();
    while (medias) {
        uint32_t trozo = medias < 256 ? medias : 256;  // at most 128 words a pass
        for (uint32_t hecho = 0; hecho < trozo;) {
            uint16_t grupo[32];
            uint32_t n = trozo - hecho < 32 ? trozo - hecho : 32;
            memcpy(grupo, p + 2 * hecho, 2 * n);
            ram_escribir_bloque(grupo, n);
            hecho += n;
        }
        p += 2 * trozo;
        medias -= trozo;
    }
    irq_flanco();
}

// Reads advance the same address as writes and also test the interrupt address. The edge is
// checked once after the block, so several hits inside it make one request.
void spu_dma_leer(uint8_t *p, uint32_t medias) {
    spu_ponerse_al_dia();
    for (uint32_t i = 0; i < medias; i++) {
        uint32_t d = spu.dir_transferencia & 0x7FFFE;
        spu_irq_probar(&spu, d, 2);
        memcpy(p + 2 * i, spu.ram + d, 2);
        spu.dir_transferencia = (d + 2) & 0x7FFFF;
    }
    irq_flanco();
}

// --- Registers ---------------------------------------------------------------------

static void registro_escribir_spu(uint32_t off, uint16_t v) {
    // Offsets from 0x280 up have no storage here: writes are dropped and reads give 0xFFFF.
    if (off >= 0x280) return;
    if (off < 0x180) {
        spu.regs[off >> 1] = v;
        // Each voice takes 16 bytes, so the offset's upper bits pick it. The registers at 12 and
        // 14 also set live state, the envelope level and the repeat address, which the mixer moves
        // on its own.
        SpuVoz &z = spu.voces[off >> 4];
        if ((off & 15) == 12) z.nivel = (int16_t)v;
        if ((off & 15) == 14) z.repeticion = (v * 8u) & 0x7FFFF;
        return;
    }
    if (off >= 0x200) {
        if (off < 0x260) {
            // Current volumes take 4 bytes a voice, left then right: offset 0x206 is voice 1,
            // right.
            spu.voces[(off - 0x200) >> 2].volumen[(off >> 1) & 1] = (int16_t)v;
            spu.regs[off >> 1] = v;
        } else {
            spu.regs[off >> 1] = v;
        }
        return;
    }
    switch (off) {
    case SPU_LLAVE_ON:
    case SPU_LLAVE_ON + 2: {
        spu.regs[off >> 1] = v;
        // With the unit off, the key-on is stored for reading back but starts no voice.
        if (!(spu_reg(&spu, SPU_CONTROL) & 0x8000)) return;
        int base = off == SPU_LLAVE_ON ? 0 : 16;
        // The second register carries voices 16 to 23, so its upper eight bits are ignored.
        for (int i = 0; i < 16; i++)
            if ((v >> i) & 1 && base + i < SPU_VOCES) spu_voz_encender(&spu, base + i);
        return;
    }
    case SPU_LLAVE_OFF:
    case SPU_LLAVE_OFF + 2: {
        spu.regs[off >> 1] = v;
        int base = off == SPU_LLAVE_OFF ? 0 : 16;
        for (int i = 0; i < 16; i++) {
            if (!((v >> i) & 1) || base + i >= SPU_VOCES) continue;
            SpuVoz &z = spu.voces[base + i];
            // Only a voice still ahead of release enters it. Repeating a key-off neither restarts
            // the release nor wakes a silent voice.
            if (z.fase < ADSR_LIBERACION) {
                z.fase = ADSR_LIBERACION;
                z.cuenta_adsr = 0;
            }
        }
        return;
    }
    // Writes to the end flags and the status are ignored; reads compute both from live state.
    case SPU_FIN:
    case SPU_FIN + 2:
    case SPU_ESTADO: return;
    case SPU_REVERB_INICIO:
        spu.regs[off >> 1] = v;
        // Moving the reverb's start also restarts its running position there.
        spu.reverb_pos = v * 8u;
        return;
    case SPU_DIR_TRANSFERENCIA:
        spu.regs[off >> 1] = v;
        // The register counts in 8-byte units, so 0xFFFF gives 0x7FFF8, still inside sound RAM.
        // Later transfers advance dir_transferencia alone, and the register reads back the value
        // written.
        spu.dir_transferencia = v * 8u;
        return;
    case SPU_DATO:
        // Outside manual-write mode halfwords pile up, and the 33rd forces the first 32 out before
        // it is stored, so the index never passes 31. In that mode a full queue is written at
        // once.
        if (spu.fifo_cuenta >= 32) fifo_vaciar();
        spu.fifo[spu.fifo_cuenta++] = v;
        if (((spu_reg(&spu, SPU_CONTROL) >> 4) & 3) == 1 && spu.fifo_cuenta == 32) fifo_vaciar();
        return;
    case SPU_CONTROL:
        spu.regs[off >> 1] = v;
        // Clearing bit 6 acknowledges the interrupt. The irq_flanco that follows the register
        // write then sees the flag low, which lets the next hit raise a request.
        if (!(v & 0x40)) spu.irq = 0;
        if (!(v & 0x8000))
            for (SpuVoz &z : spu.voces) {
                z.fase = ADSR_APAGADA;
                z.nivel = 0;
            }
        // Choosing manual write sends whatever is queued, even fewer than 32 halfwords, so a short
        // upload is completed by this write.
        if (((v >> 4) & 3) == 1) fifo_vaciar();
        return;
    case SPU_VOL_ACTUAL:
    case SPU_VOL_ACTUAL + 2:
        spu.regs[off >> 1] = v;
        spu.volumen_principal[(off >> 1) & 1] = (int16_t)v;
        return;
    default: spu.regs[off >> 1] = v; return;
    }
}

// Runs before the write is applied, so the logged repeat address is the one from before the
// key-on.
static void llaves_trazar(uint32_t off, uint16_t v) {
    if (!v) return;
    if (off == SPU_LLAVE_ON || off == SPU_LLAVE_ON + 2) {
        estad_voces += (uint64_t)__builtin_popcount(v);
        if (registro_nivel < 3) return;
        int base = off == SPU_LLAVE_ON ? 0 : 16;
        for (int i = 0; i < 16; i++) {
            int n = base + i;
            if (!((v >> i) & 1) || n >= SPU_VOCES) continue;
            const uint16_t *r = &spu.regs[8 * n];
            REG(3, "[%llu] voz %d: vol %04X/%04X tono %04X inicio %05X adsr %04X:%04X repet %05X",
                (unsigned long long)producidos, n, r[0], r[1], r[2], r[3] * 8u, r[4], r[5],
                spu.voces[n].repeticion);
        }
    } else if (off == SPU_LLAVE_OFF || off == SPU_LLAVE_OFF + 2) {
        REG(3, "[%llu] apagar voces %04X << %d", (unsigned long long)producidos, v, off == SPU_LLAVE_OFF ? 0 : 16);
    }
}

void spu_escribir_registro(uint32_t dir, uint32_t v) {
    spu_ponerse_al_dia();
    // Drops the block's base and the low bit: 0x1F801DAB becomes 0x1AA.
    uint32_t off = dir & 0x3FE;
    llaves_trazar(off, (uint16_t)v);
    registro_escribir_spu(off, (uint16_t)v);
    irq_flanco();
}

static uint32_t registro_leer_spu(uint32_t off) {
    if (off >= 0x280) return 0xFFFF;
    if (off < 0x180) {
        const SpuVoz &z = spu.voces[off >> 4];
        // The level and repeat address come from the voice, since the stored register would only
        // show the last write.
        if ((off & 15) == 12) return (uint16_t)z.nivel;
        if ((off & 15) == 14) return z.repeticion / 8;
        return spu.regs[off >> 1];
    }
    if (off >= 0x200 && off < 0x260) return (uint16_t)spu.voces[(off - 0x200) >> 2].volumen[(off >> 1) & 1];
    switch (off) {
    case SPU_FIN: return spu.fin & 0xFFFF;
    case SPU_FIN + 2: return spu.fin >> 16;
    case SPU_DATO: return 0;
    case SPU_ESTADO: {
        uint32_t control = spu_reg(&spu, SPU_CONTROL);
        // Status mirrors the control's low six bits and adds the interrupt in bit 6. DMA modes add
        // request bits: a control of 0xC020 is mode 2 and reads 0x20 | 0x180 = 0x1A0.
        uint32_t e = (control & 0x3F) | (spu.irq ? 0x40 : 0);
        uint32_t modo = (control >> 4) & 3;
        if (modo == 2) e |= 0x180;
        if (modo == 3) e |= 0x280;
        // Moves bit 8 of the capture position to bit 11, telling which half of the 512-step
        // capture cycle is being written.
        if (spu_reg(&spu, SPU_CONTROL_TRANSFERENCIA) & 0xC) e |= (spu.captura_pos & 0x100) << 3;
        return e;
    }
    case SPU_VOL_ACTUAL:
    case SPU_VOL_ACTUAL + 2: return (uint16_t)spu.volumen_principal[(off >> 1) & 1];
    default: return spu.regs[off >> 1];
    }
}

uint32_t spu_leer_registro(uint32_t dir) {
    spu_ponerse_al_dia();
    return registro_leer_spu(dir & 0x3FE);
}

// --- Inputs ------------------------------------------------------------------------

void spu_cdda_entrada(const int16_t *marcos, uint32_t n) {
    // Frames already due are mixed first, so the new ones cannot be heard earlier than their
    // arrival.
    spu_ponerse_al_dia();
    spu_anillo_agregar(&spu.cd, marcos, n);
    wav_agregar(&captura_cd, marcos, n);
}

uint32_t spu_xa_entrada(const uint8_t *sector, const uint8_t volumen[4], uint32_t silencio) {
    spu_ponerse_al_dia();
    xa_volumen_cd(&xa_flujo, volumen[0], volumen[1], volumen[2], volumen[3]);
    uint32_t n = xa_decodificar_sector(&xa_flujo, sector, 0, &xa_salida);
    if (!n) return 0;
    estad_sectores_xa++;
    // A silenced sector is decoded all the same, which keeps the stream's decoder state moving,
    // and its frame count is still returned. Only the queue and the capture go without it.
    if (!silencio) {
        spu_anillo_agregar(&spu.cd, &xa_salida.cuadros[0][0], n);
        wav_agregar(&captura_cd, &xa_salida.cuadros[0][0], n);
    }
    return n;
}

void spu_musica_volumen(uint16_t izq, uint16_t der) {
    spu.musica_volumen[0] = (int16_t)izq;
    spu.musica_volumen[1] = (int16_t)der;
}

int32_t spu_musica_en_cola(void) { return (int32_t)spu.musica.cuenta; }

// Replacement music at any source rate, linearly resampled to 44100 Hz. The step and
// the 16.16 position are 64-bit: rate x 65536 passes 32 bits at 48000 Hz, and a long
// push passes 65536 frames.
void spu_musica_empujar(const int16_t *marcos, int32_t n, int32_t hz) {
    if (n < 1) return;
    SpuAnillo *a = &spu.musica;
    if (hz <= 0 || hz == 44100) {
        // A rate of zero or below counts as 44100 Hz. A fraction left by another rate has no
        // meaning at this one, so a change clears it.
        if (spu.musica_hz != 44100) {
            spu.musica_hz = 44100;
            spu.musica_fase = 0;
        }
        spu_anillo_agregar(a, marcos, (uint32_t)n);
        spu.musica_ultimo[0] = marcos[2 * (n - 1)];
        spu.musica_ultimo[1] = marcos[2 * (n - 1) + 1];
        return;
    }
    if (spu.musica_hz != (uint32_t)hz) {
        spu.musica_hz = (uint32_t)hz;
        spu.musica_fase = 0;
    }
    // Source frames advanced per output frame, in 16.16. At 22050 Hz it is 32768, so each source
    // frame yields two; at 48000 Hz it is 71331.
    uint64_t paso = (uint64_t)hz * 65536 / 44100;
    uint64_t pos = spu.musica_fase;
    bool llena = false;
    while ((pos >> 16) < (uint64_t)n) {
        uint64_t i = pos >> 16;
        int64_t f = (int64_t)(pos & 0xFFFF);
        if (a->cuenta >= SPU_ANILLO_MARCOS) {
            llena = true;
            break;
        }
        int16_t m[2];
        for (int c = 0; c < 2; c++) {
            // Interpolates from the frame before i towards frame i. For i = 0 the earlier one is
            // the last frame of the previous push, which joins the two without a click.
            int64_t previo = i ? marcos[2 * (i - 1) + c] : spu.musica_ultimo[c];
            int64_t actual = marcos[2 * i + c];
            m[c] = (int16_t)(previo + (actual - previo) * f / 65536);
        }
        spu_anillo_agregar(a, m, 1);
        pos += paso;
    }
    // Carries the overshoot into the next push: one frame at 48000 Hz ends at 71331 and leaves
    // 5795. When the ring filled up, the rest of the push is dropped and the next starts from
    // zero.
    spu.musica_fase = llena ? 0 : (uint32_t)(pos - (uint64_t)n * 65536);
    spu.musica_ultimo[0] = marcos[2 * (n - 1)];
    spu.musica_ultimo[1] = marcos[2 * (n - 1) + 1];
}

// --- Save state --------------------------------------------------------------------

static bool anillo_valido(const SpuAnillo &a) {
    // The positions must lie strictly inside the ring, but the count may equal its size, which is
    // how a full ring is told from an empty one.
    return a.lectura < SPU_ANILLO_MARCOS && a.escritura < SPU_ANILLO_MARCOS && a.cuenta <= SPU_ANILLO_MARCOS;
}

// A state file is outside input: every index the mixer follows is checked.
static bool estado_valido(const SpuEstado &e) {
    if (!anillo_valido(e.cd) || !anillo_valido(e.musica)) return false;
    if (e.fifo_cuenta > 32 || e.captura_pos > 511 || e.reverb_pos >= SPU_RAM_TAMANO) return false;
    if (e.dir_transferencia >= SPU_RAM_TAMANO) return false;
    for (const SpuVoz &z : e.voces)
        if (z.fase > ADSR_APAGADA || z.contador >= 0x1C000 || z.direccion >= SPU_RAM_TAMANO ||
            z.repeticion >= SPU_RAM_TAMANO)
            return false;
    return true;
}

void spu_estado_serializar(FlujoEstado *f) {
    estado_seccion(f, ETIQUETA_SPU, SPU_VERSION_ESTADO);
    if (!estado_leyendo(f)) {
        spu_ponerse_al_dia();  // the record then stands at the stream's cycle
        estado_bytes(f, &spu, sizeof spu);
        estado_bytes(f, &xa_flujo, sizeof xa_flujo);
        estado_bytes(f, &irq_nivel, 4);
        return;
    }
    // Kept for every load: a fresh one is fresh pages to fault in on each restore.
    static SpuEstado *leido;
    if (!leido) leido = (SpuEstado *)malloc(sizeof(SpuEstado));
    if (!leido) {
        estado_fallar(f);
        return;
    }
    XaFlujo xa;
    uint32_t nivel = 0;
    // Reads in the order the save wrote, into copies. The live state changes only after every read
    // and check has passed, so a rejected section leaves the running sound as it was.
    estado_bytes(f, leido, sizeof *leido);
    estado_bytes(f, &xa, sizeof xa);
    estado_bytes(f, &nivel, 4);
    if (!f->error && !estado_valido(*leido)) {
        REG(0, "la sección SPU! tiene índices fuera de rango; se rechaza");
        estado_fallar(f);
    }
    if (!f->error) {
        memcpy(&spu, leido, sizeof spu);
        xa_flujo = xa;
        irq_nivel = nivel != 0;
        // The output position is not in the section; it is taken again from the cycle counter, so
        // the loaded state owes no frames for the jump.
        producidos = motor_cpu ? motor_cpu->ciclos / SPU_CICLOS_POR_MARCO : 0;
    }
}
