// CD-ROM drive. The game sees four byte ports banked by an index register, a
// parameter FIFO, a response FIFO whose delivery raises INT1-INT5, a data FIFO
// emptied by DMA channel 3, and a drive that seeks, reads data sectors, streams
// XA audio and plays CD audio. Nothing ticks: the controller jumps from timer to
// timer when the bus catches it up to the CPU cycle counter.
//
// Timings are the console's: a sector every 451584 cycles at single speed
// (75 per second), 225792 at double; a seek costs (distance + 1280) x 16 cycles,
// at most a third of a second, plus half a second to spin the motor up.
#include "dispositivos/cdrom.h"

#include <cstdlib>
#include <cstring>

#include "dispositivos/iso9660.h"
#include "dispositivos/sector_cd.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"
#include "nucleo/motor.h"
#include "nucleo/planificador.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

static const char ETIQUETA[] = "cdrom";

// The drive wired to the bus. Functions that take a CdromUnidad pointer work on the drive they are
// given; the register, DMA, save-state and service functions use this one.
CdromUnidad cdrom_unidad;
uint64_t cdrom_iteraciones;

static const int64_t CICLOS_SECTOR_SIMPLE = 451584;
static const int64_t CICLOS_SECTOR_DOBLE = 225792;
static const int64_t CICLOS_GIRO_MOTOR = 16934400;
static const int64_t CICLOS_BUSQUEDA_MAX = 11289600;
// Floor that acelerar puts under a time: turbo 1000 would cut a double speed sector to 225 cycles,
// and it stays at 2000.
static const int64_t CICLOS_MINIMO = 2000;
// Wait between the flags being clear and the delivery of the next queued response.
static const int64_t CICLOS_ENTREGA = 2048;
static const int64_t CICLOS_COMANDO = 50401;


// 0x45 gives 4 x 10 + 5 = 45. Digits above 9 are not refused: 0x1A gives 20.
static inline uint8_t bcd_a_binario(uint8_t v) { return (uint8_t)((v >> 4) * 10 + (v & 15)); }

// ---------------------------------------------------------------- responses

void cdrom_linea_irq(CdromUnidad *u) {
    uint32_t nivel = (u->c.irq_banderas & u->c.irq_habilitadas & 0x1F) ? 1 : 0;
    // The sink hears changes of level, not each flag. A flag that was masked raises the line once
    // its enable bit is set, because that port write comes through here too.
    if (nivel == u->nivel_irq) return;
    u->nivel_irq = nivel;
    if (u->salidas.irq) u->salidas.irq(u->salidas.contexto, nivel);
}

void cdrom_entregar_respuesta(CdromUnidad *u, const CdromRespuesta *r) {
    CdromControlador &c = u->c;
    // Assigned, not merged, so a response still unacknowledged would be lost. The callers deliver
    // only while the flags are 0.
    c.irq_banderas = r->irq;
    uint32_t n = r->cuenta > 16 ? 16 : r->cuenta;
    memcpy(c.respuesta, r->bytes, n);
    c.respuesta_longitud = (int32_t)n;
    c.respuesta_leida = 0;
    if (r->datos) {
        // The sector is copied at delivery, not when it is read, so buffer_datos stays the one
        // this INT announces while later sectors land in sector_pendiente. A response that waited
        // in the queue therefore hands over the newest sector.
        memcpy(c.buffer_datos, c.sector_pendiente, CDROM_SECTOR);
        u->sectores_datos++;
        c.datos_listos = 1;
    }
    // Last, so that the response bytes and the sector are in place when the sink is called.
    cdrom_linea_irq(u);
}

static bool entrega_inmediata(const CdromUnidad *u) {
    // An INT still pending, a waiting response or a running delivery timer each force queueing;
    // otherwise a new response would overtake older ones.
    return u->c.irq_banderas == 0 && u->c.cola_cantidad == 0 && u->c.entrega_temporizador < 0;
}

static void encolar(CdromUnidad *u, const CdromRespuesta &r) {
    if (entrega_inmediata(u)) {
        cdrom_entregar_respuesta(u, &r);
        return;
    }
    CdromControlador &c = u->c;
    if (c.cola_cantidad >= 8) return;  // a ninth response is lost, as on the console
    c.cola[c.cola_cantidad++] = r;
}

void cdrom_responder(CdromUnidad *u, uint8_t irq, const uint8_t *bytes, uint32_t cuenta, uint32_t datos) {
    CdromRespuesta r = {};
    r.irq = irq;
    r.cuenta = (uint8_t)(cuenta > 16 ? 16 : cuenta);
    if (r.cuenta) memcpy(r.bytes, bytes, r.cuenta);
    r.datos = datos ? 1 : 0;
    if (datos && !entrega_inmediata(u)) {
        // A newer sector replaces the one the game has not taken yet.
        for (int32_t i = 0; i < u->c.cola_cantidad; i++)
            if (u->c.cola[i].datos) {
                // The new entry keeps the old one's place in the queue, and since sectors share
                // one entry, a slow game does not fill the eight places with them.
                u->c.cola[i] = r;
                return;
            }
    }
    encolar(u, r);
}

void cdrom_responder_byte(CdromUnidad *u, uint8_t irq, uint8_t byte) { cdrom_responder(u, irq, &byte, 1, 0); }

void cdrom_responder_error(CdromUnidad *u, uint8_t codigo) {
    // The error bit goes into the byte sent and not into c.estado, so later responses do not carry
    // it.
    uint8_t b[2] = {(uint8_t)(u->c.estado | CDROM_ST_ERROR), codigo};
    cdrom_responder(u, 5, b, 2, 0);
}

// Removes queued data responses and closes the gaps in place, keeping the others in order. A seek
// calls this so that a sector from the old position is not announced after it starts. A response
// already delivered stays.
void cdrom_purgar_respuestas(CdromUnidad *u) {
    CdromControlador &c = u->c;
    int32_t n = 0;
    for (int32_t i = 0; i < c.cola_cantidad; i++)
        if (!c.cola[i].datos) c.cola[n++] = c.cola[i];
    c.cola_cantidad = n;
}

static void armar_entrega(CdromUnidad *u) {
    // A running timer is left alone, so repeated acknowledges do not push the delivery back. A
    // negative timer means none is armed.
    if (u->c.irq_banderas == 0 && u->c.cola_cantidad > 0 && u->c.entrega_temporizador < 0)
        u->c.entrega_temporizador = CICLOS_ENTREGA;
}

// ---------------------------------------------------------------- timing

void cdrom_poner_turbo(CdromUnidad *u, int32_t factor) { u->c.turbo = factor < 1 ? 1 : factor; }

static bool tocando(uint32_t actividad) { return actividad == CDROM_BUSCA_TOCAR || actividad == CDROM_TOCA; }

// Data reads and seeks speed up with the turbo factor; XA streaming and CD audio
// keep the console's pace, or the sound would run fast.
static int64_t acelerar(const CdromUnidad *u, int64_t ciclos, uint32_t actividad) {
    // At turbo 8 a double speed sector takes 225792 / 8 = 28224 cycles; with XA mode on it keeps
    // 225792.
    if (u->c.turbo > 1 && !(u->c.modo & CDROM_MODO_XA) && !tocando(actividad)) ciclos /= u->c.turbo;
    return ciclos < CICLOS_MINIMO ? CICLOS_MINIMO : ciclos;
}

int64_t cdrom_tiempo_sector(const CdromUnidad *u) {
    int64_t t = (u->c.modo & CDROM_MODO_DOBLE) ? CICLOS_SECTOR_DOBLE : CICLOS_SECTOR_SIMPLE;
    if (u->c.turbo < 2) return t;
    return acelerar(u, t, u->c.actividad);
}

void cdrom_iniciar_busqueda(CdromUnidad *u, uint32_t actividad, uint32_t destino) {
    CdromControlador &c = u->c;
    // 64 bits: a target before 00:02:00 is a huge LBA, and the product must not
    // wrap before the cap.
    int64_t distancia = (int64_t)destino - (int64_t)c.cabeza;
    if (distancia < 0) distancia = -distancia;
    // From sector 1000 to 21000 this is (20000 + 1280) x 16 = 340480 cycles. The cap is reached at
    // a distance of 704320 sectors.
    int64_t t = (distancia + 1280) * 16;
    if (t > CICLOS_BUSQUEDA_MAX) t = CICLOS_BUSQUEDA_MAX;
    // Added after the cap, so a long seek with the motor stopped costs 11289600 + 16934400 =
    // 28224000 cycles before turbo.
    if (!(c.estado & CDROM_ST_MOTOR)) t += CICLOS_GIRO_MOTOR;
    t = acelerar(u, t, c.actividad);
    c.busqueda_destino = destino;
    c.actividad = actividad;
    c.actividad_temporizador = t;
    // The mask drops the three activity bits (reading, seeking, playing) and the seek bit alone
    // comes back, so the status shows one activity at a time.
    c.estado = (uint8_t)((c.estado & 0x1D) | CDROM_ST_MOTOR | CDROM_ST_BUSCANDO);
    cdrom_purgar_respuestas(u);
}

// Cycles from ultimo_ciclo to the nearest timer, 0 if one is overdue, or -1 when nothing runs. It
// must look at the same timers as cdrom_avanzar: one left out here would fire late, when something
// else caught the drive up.
int64_t cdrom_proximo_evento(const CdromUnidad *u) {
    const CdromControlador &c = u->c;
    int64_t menor = -1;
    auto tomar = [&](bool activo, int64_t t) {
        if (!activo) return;
        if (t < 0) t = 0;
        if (menor < 0 || t < menor) menor = t;
    };
    tomar(c.comando_ocupado != 0, c.comando_temporizador);
    tomar(c.segunda_pendiente != 0, c.segunda_temporizador);
    tomar(c.entrega_temporizador >= 0, c.entrega_temporizador);
    tomar(c.actividad != CDROM_REPOSO, c.actividad_temporizador);
    return menor;
}

// ---------------------------------------------------------------- sector step

static void fin_de_actividad(CdromUnidad *u, uint8_t irq) {
    // The activity bits go before the response is built, so the INT carries the status of a drive
    // at rest.
    u->c.estado &= 0x1F;
    u->c.actividad = CDROM_REPOSO;
    cdrom_responder_byte(u, irq, u->c.estado);
}

void cdrom_paso_sector(CdromUnidad *u) {
    CdromControlador &c = u->c;
    u->pasos_sector++;
    c.lba_actual = c.cabeza;
    // The head moves on before any check: from here lba_actual is the sector of this step and
    // cabeza the next one.
    c.cabeza++;
    if (!u->hay_disco) return;
    // The compare is unsigned, so the huge LBA of a target before 00:02:00 ends here as well,
    // before the signed cast below.
    if (c.lba_actual >= u->imagen.total_sectores) {
        fin_de_actividad(u, 4);  // end of disc
        return;
    }
    const int32_t lba = (int32_t)c.lba_actual;
    // The host clock is optional; when set, it adds up the real time spent in the image read
    // alone.
    uint64_t t0 = motor_reloj_disco ? motor_reloj_disco() : 0;
    int leido = disco_leer_sector(&u->imagen, lba, c.buffer_lectura);
    if (motor_reloj_disco) motor_us_disco += motor_reloj_disco() - t0;
    const int pista = disco_pista_de_lba(&u->imagen, lba);
    if (leido < 0) {
        // The image could not give the sector: the game gets an error, never the
        // zeros the image layer put in its place.
        c.estado &= 0x1F;
        c.actividad = CDROM_REPOSO;
        cdrom_responder_error(u, CDROM_ERROR_LECTURA);
        return;
    }
    if (c.actividad == CDROM_TOCA) {
        const PistaDisco *p = pista >= 0 ? &u->imagen.pistas[pista] : nullptr;
        // A track of another mode sends no sound, but the head goes on and the reports below
        // continue.
        if (p && p->modo == 0 && u->salidas.cdda) u->salidas.cdda(u->salidas.contexto, c.buffer_lectura, c.silencio);
        if (c.modo & CDROM_MODO_INFORME) {
            // Every tenth sector makes a report, 7.5 a second at single speed.
            if (++c.contador_informe > 9) {
                c.contador_informe = 0;
                uint8_t m, s, f;
                disco_lba_a_msf(lba, &m, &s, &f);
                // Status, track, index and absolute time, with the numbers in BCD. A sector
                // outside the known tracks reports track 1.
                uint8_t b[8] = {c.estado, disco_bcd(p ? p->numero : 1), 0x01, disco_bcd(m), disco_bcd(s), disco_bcd(f),
                                0, 0};
                cdrom_responder(u, 1, b, 8, 0);
            }
        }
        // A track with index 1 at 1000 and length 500 stops after sector 1499, since 1499 + 1
        // reaches 1500.
        if ((c.modo & CDROM_MODO_AUTOPAUSA) && p && (int64_t)lba + 1 >= (int64_t)p->lba_indice1 + p->longitud)
            fin_de_actividad(u, 4);
        return;
    }
    const uint8_t *s = c.buffer_lectura;
    // A raw sector has 12 sync bytes, a three-byte address and the mode at byte 15. In mode 2 the
    // subheader follows: file, channel, submode and coding at 16 to 19.
    if (s[15] == 2) {
        memcpy(c.ultima_cabecera, s + 12, 8);
        c.cabecera_valida = 1;
        // Submode bits 0x04 (audio) and 0x20 (form 2) must both be set. A sector the filter turns
        // away is dropped too: it raises no INT and does not reach the game as data.
        if ((c.modo & CDROM_MODO_XA) && (s[18] & 0x04) && (s[18] & 0x20)) {
            // XA audio goes to the sound processor, never to the data FIFO.
            if (!(c.modo & CDROM_MODO_FILTRO) || (s[16] == c.filtro_archivo && s[17] == c.filtro_canal)) {
                u->sectores_xa++;
                if (u->salidas.xa)
                    u->salidas.xa(u->salidas.contexto, s, s[16], s[17], s[19], c.silencio || c.silencio_adpcm);
            }
            return;
        }
    } else {
        memcpy(c.ultima_cabecera, s + 12, 4);
        // Mode 1 has no subheader; zeros replace the one left by an earlier mode 2 sector.
        memset(c.ultima_cabecera + 4, 0, 4);
        c.cabecera_valida = 1;
    }
    // Must come before the response: if nothing is waiting, cdrom_responder delivers at once and
    // copies this buffer.
    memcpy(c.sector_pendiente, s, CDROM_SECTOR);
    cdrom_responder(u, 1, &c.estado, 1, 1);
}

// ---------------------------------------------------------------- advancing

void cdrom_avanzar(CdromUnidad *u, int32_t ciclos) {
    CdromControlador &c = u->c;
    int64_t resto = ciclos;
    while (resto > 0) {
        cdrom_iteraciones++;
        int64_t paso = resto;
        auto limitar = [&](bool activo, int64_t t) {
            // An overdue timer makes a step of 0 cycles and is served in this same pass.
            if (activo) paso = t < 0 ? 0 : (t < paso ? t : paso);
        };
        limitar(c.comando_ocupado != 0, c.comando_temporizador);
        limitar(c.segunda_pendiente != 0, c.segunda_temporizador);
        limitar(c.entrega_temporizador >= 0, c.entrega_temporizador);
        limitar(c.actividad != CDROM_REPOSO, c.actividad_temporizador);
        resto -= paso;
        if (c.comando_ocupado) c.comando_temporizador -= paso;
        if (c.segunda_pendiente) c.segunda_temporizador -= paso;
        // The sign is this timer's on switch. A step is no longer than the timer, so it lands
        // exactly on 0, which the test below relies on.
        if (c.entrega_temporizador >= 0) c.entrega_temporizador -= paso;
        if (c.actividad != CDROM_REPOSO) c.actividad_temporizador -= paso;

        if (c.entrega_temporizador == 0) {
            c.entrega_temporizador = -1;
            if (c.irq_banderas == 0 && c.cola_cantidad > 0) {
                // Copied out first, because the memmove writes over its slot.
                CdromRespuesta r = c.cola[0];
                memmove(c.cola, c.cola + 1, (size_t)(c.cola_cantidad - 1) * sizeof c.cola[0]);
                c.cola_cantidad--;
                cdrom_entregar_respuesta(u, &r);
            }
        }
        if (c.comando_ocupado && c.comando_temporizador <= 0) {
            c.comando_ocupado = 0;
            cdrom_ejecutar_comando(u);
        }
        if (c.segunda_pendiente && c.segunda_temporizador <= 0) {
            c.segunda_pendiente = 0;
            if (c.segunda_para_motor) {
                // The motor bit falls here, when the second response is due, and not when the
                // command is accepted.
                c.estado &= (uint8_t)~CDROM_ST_MOTOR;
                c.segunda_para_motor = 0;
            }
            CdromRespuesta r = c.segunda;
            if (r.cuenta > 16) r.cuenta = 16;
            // A second response does not announce a sector, even if a loaded state says so.
            r.datos = 0;
            encolar(u, r);
        }
        if (c.actividad != CDROM_REPOSO && c.actividad_temporizador <= 0) {
            switch (c.actividad) {
            case CDROM_BUSCA_LEER:
            case CDROM_BUSCA:
            case CDROM_BUSCA_TOCAR:
                // The head jumps at the end of the seek. Until then cabeza is the old position,
                // and a new seek begun midway measures its distance from there.
                c.cabeza = c.busqueda_destino;
                c.estado &= (uint8_t)~CDROM_ST_BUSCANDO;
                if (c.actividad == CDROM_BUSCA_LEER) {
                    c.actividad = CDROM_LEE;
                    c.estado = (uint8_t)((c.estado & 0x1F) | CDROM_ST_LEYENDO);
                    // The first sector arrives one sector time after the seek ends.
                    // cdrom_tiempo_sector looks at c.actividad, so the new activity has to be set
                    // before this call.
                    c.actividad_temporizador = cdrom_tiempo_sector(u);
                } else if (c.actividad == CDROM_BUSCA) {
                    c.actividad = CDROM_REPOSO;
                    c.estado &= 0x1F;
                    cdrom_responder_byte(u, 2, c.estado);
                } else {
                    c.actividad = CDROM_TOCA;
                    c.estado = (uint8_t)((c.estado & 0x1F) | CDROM_ST_TOCANDO);
                    c.actividad_temporizador = cdrom_tiempo_sector(u);
                }
                break;
            default:  // CDROM_LEE, CDROM_TOCA
                // Added rather than assigned, so cycles already overdue count against the next
                // sector and the pace does not drift. It comes before the step, which may end the
                // activity or answer with an error.
                c.actividad_temporizador += cdrom_tiempo_sector(u);
                cdrom_paso_sector(u);
                break;
            }
        }
        // Arms the delivery of whatever this pass left queued while the flags are clear.
        armar_entrega(u);
    }
}

// ---------------------------------------------------------------- ports

static int32_t lba_de_cabecera(const uint8_t *sector) {
    // The address bytes are minute, second and frame in BCD: 00 02 16 is sector 16, as 00:02:00 is
    // sector 0.
    const uint8_t *h = sector + 12;
    return disco_msf_a_lba(bcd_a_binario(h[0]), bcd_a_binario(h[1]), bcd_a_binario(h[2]));
}

static void cargar_fifo_datos(CdromUnidad *u) {
    CdromControlador &c = u->c;
    const bool entero = (c.modo & CDROM_MODO_ENTERO) != 0;
    // 2340 is a raw sector without its 12 sync bytes; 2048 is the user data alone.
    c.fifo_longitud = entero ? 2340 : 2048;
    // User data follows the subheader in mode 2 and the header in mode 1 (a plain
    // ISO or a MODE1 track), so a game reads the same file bytes from either.
    const uint32_t datos = c.buffer_datos[15] == 1 ? 16 : 24;
    memcpy(c.fifo_datos, c.buffer_datos + (entero ? 12 : datos), c.fifo_longitud);
    c.fifo_leido = 0;
    // The sector counts as taken: asking again without a newer one does not rewind the FIFO.
    c.datos_listos = 0;
    u->lba_fifo = lba_de_cabecera(c.buffer_datos);
}

void cdrom_escribir_puerto(CdromUnidad *u, uint32_t puerto, uint8_t v) {
    CdromControlador &c = u->c;
    const uint32_t i = c.indice;
    switch (puerto & 3) {
    case 0:
        c.indice = v & 3;
        break;
    case 1:
        if (i == 0) {  // command
            c.comando_n_parametros = c.n_parametros;
            // The command gets its own copy, so the game can write the next parameters while this
            // one waits. A command written while another is waiting replaces it and restarts the
            // timer.
            memcpy(c.comando_parametros, c.parametros, 16);
            c.n_parametros = 0;
            c.comando = v;
            c.comando_ocupado = 1;
            c.comando_temporizador = v == 0x0A                                  ? 81102
                                     : (v == 0x01 && !(c.estado & CDROM_ST_MOTOR)) ? 23796
                                                                                   : CICLOS_COMANDO;
        } else if (i == 3) {
            c.volumen_pendiente[3] = v;
        }
        break;
    case 2:
        if (i == 0) {
            // A seventeenth parameter is dropped.
            if (c.n_parametros < 16) c.parametros[c.n_parametros++] = v;
        } else if (i == 1) {
            c.irq_habilitadas = v & 0x1F;
            cdrom_linea_irq(u);
        } else if (i == 2) {
            c.volumen_pendiente[0] = v;
        } else {
            c.volumen_pendiente[2] = v;
        }
        break;
    case 3:
        if (i == 0) {  // request register
            c.pedido = v;
            if (v & 0x80) {
                // With no new sector waiting, the FIFO keeps its content and read position.
                // Clearing bit 7 empties it but leaves datos_listos, so a waiting sector can still
                // be asked for.
                if (c.datos_listos) cargar_fifo_datos(u);
            } else {
                c.fifo_longitud = 0;
                c.fifo_leido = 0;
            }
        } else if (i == 1) {  // acknowledge
            // Writing a 1 clears that flag bit: INT3 acknowledged with 7 leaves 0, with 1 it
            // leaves 2.
            c.irq_banderas &= (uint8_t)~(v & 0x1F);
            if (v & 0x40) c.n_parametros = 0;
            // After the flags are cleared, since the timer is not armed while one is set.
            armar_entrega(u);
            cdrom_linea_irq(u);
        } else if (i == 2) {
            c.volumen_pendiente[1] = v;
        } else {  // audio apply
            c.silencio_adpcm = v & 1;
            // Bit 5 applies the four pending volumes together, so a half-written set does not
            // reach the mix.
            if (v & 0x20) memcpy(c.volumen_aplicado, c.volumen_pendiente, 4);
        }
        break;
    }
}

uint8_t cdrom_leer_puerto(CdromUnidad *u, uint32_t puerto) {
    CdromControlador &c = u->c;
    switch (puerto & 3) {
    case 0: {
        uint8_t v = c.indice;
        // From bit 3 up: parameters empty, room for parameters, response bytes left, data bytes
        // left, command waiting.
        if (c.n_parametros == 0) v |= 0x08;
        if (c.n_parametros < 16) v |= 0x10;
        if (c.respuesta_leida < c.respuesta_longitud) v |= 0x20;
        if (c.fifo_leido < c.fifo_longitud) v |= 0x40;
        if (c.comando_ocupado) v |= 0x80;
        return v;
    }
    case 1:
        if (c.respuesta_leida < c.respuesta_longitud) return c.respuesta[c.respuesta_leida++];
        return 0;
    case 2:
        if (c.fifo_longitud == 0) return 0;
        if (c.fifo_leido < c.fifo_longitud) return c.fifo_datos[c.fifo_leido++];
        // Reading past the end repeats the last byte; an empty FIFO gives 0 above.
        return c.fifo_datos[c.fifo_longitud - 1];
    default:
        // The top three bits read as 1, so a pending INT3 reads 0xE3 at an odd index.
        return (uint8_t)(((c.indice & 1) ? c.irq_banderas : c.irq_habilitadas) | 0xE0);
    }
}

uint32_t cdrom_leer_fifo_datos(CdromUnidad *u, uint8_t *destino, uint32_t cuenta) {
    CdromControlador &c = u->c;
    uint32_t quedan = c.fifo_leido < c.fifo_longitud ? c.fifo_longitud - c.fifo_leido : 0;
    uint32_t n = quedan < cuenta ? quedan : cuenta;
    memcpy(destino, c.fifo_datos + c.fifo_leido, n);
    c.fifo_leido += n;
    uint8_t relleno = c.fifo_longitud ? c.fifo_datos[c.fifo_longitud - 1] : 0;
    // A short read is filled up to cuenta with the last byte, or with 0 if no sector was loaded,
    // so the destination is written in full. The return value counts the real bytes alone.
    memset(destino + n, relleno, cuenta - n);
    return n;
}

// ---------------------------------------------------------------- open and reset

void cdrom_reiniciar(CdromUnidad *u) {
    // Turbo is a setting of the host, so it is carried over the memset. The open image is outside
    // c and survives as well.
    int32_t turbo = u->c.turbo < 1 ? 1 : u->c.turbo;
    memset(&u->c, 0, sizeof u->c);
    u->c.turbo = turbo;
    u->nivel_irq = 0;
    u->pasos_sector = u->sectores_xa = u->sectores_datos = 0;
    u->lba_fifo = 0;
    u->c.estado = u->hay_disco ? CDROM_ST_MOTOR : CDROM_ST_TAPA;
    // The memset left 0 here, which would mean a delivery due now.
    u->c.entrega_temporizador = -1;
    // Entries 0 and 3 are left to left and right to right: 0x80 there with 0 in the crossed ones
    // is plain stereo at full volume.
    u->c.volumen_pendiente[0] = u->c.volumen_pendiente[3] = 0x80;
    u->c.volumen_aplicado[0] = u->c.volumen_aplicado[3] = 0x80;
}

void cdrom_cerrar_imagen(CdromUnidad *u) {
    if (u->hay_disco) disco_cerrar(&u->imagen);
    u->hay_disco = 0;
}

static bool palabra_en(const uint8_t *d, uint32_t tamano, uint32_t pos, const char *palabra) {
    size_t n = strlen(palabra);
    return pos + n <= tamano && memcmp(d + pos, palabra, n) == 0;
}

// The licence text of sector 4 names the region; every compare stays inside the
// sector.
static void detectar_region(CdromUnidad *u) {
    // Stays when the sector cannot be read or names no region.
    strcpy(u->region, "SCEA");
    uint8_t d[2048];
    if (disco_leer_datos(&u->imagen, 4, d) != 0) return;
    for (uint32_t pos = 0; pos + 4 < sizeof d; pos++) {
        if (palabra_en(d, sizeof d, pos, "Europe") || palabra_en(d, sizeof d, pos, "Euro")) {
            strcpy(u->region, "SCEE");
            return;
        }
        if (palabra_en(d, sizeof d, pos, "Amer")) {
            strcpy(u->region, "SCEA");
            return;
        }
        // The search goes on after this match, so a later Euro or Amer still decides.
        if (pos >= 1 && palabra_en(d, sizeof d, pos, "Inc.")) strcpy(u->region, "SCEI");
    }
}

int cdrom_abrir_imagen(CdromUnidad *u, const char *ruta) {
    cdrom_cerrar_imagen(u);
    u->c.actividad = CDROM_REPOSO;
    u->c.estado = CDROM_ST_TAPA;
    if (disco_abrir(&u->imagen, ruta) != 0) {
        u->c.estado = CDROM_ST_TAPA;
        return -1;
    }
    u->hay_disco = 1;
    u->c.estado = CDROM_ST_MOTOR;
    detectar_region(u);
    return 0;
}

// ---------------------------------------------------------------- engine side

static void rearmar(void) {
    // Has to follow whatever may start, stop or shorten a timer, and the catch-up too, because the
    // event is set relative to the present cycle. A timer already due is put one cycle ahead.
    int64_t t = cdrom_proximo_evento(&cdrom_unidad);
    if (t < 0) bus_cancelar_evento(EVENTO_CDROM);
    else bus_programar_evento(EVENTO_CDROM, (uint64_t)(t < 1 ? 1 : t), cdrom_evento, 0);
}

void cdrom_ponerse_al_dia(void) {
    CdromUnidad &u = cdrom_unidad;
    uint64_t ahora = bus_ciclos();
    while (ahora > u.ultimo_ciclo) {
        uint64_t d = ahora - u.ultimo_ciclo;
        // cdrom_avanzar takes 32-bit signed cycles, so a longer gap is covered in pieces of 2^30.
        if (d > (1u << 30)) d = 1u << 30;
        cdrom_avanzar(&u, (int32_t)d);
        u.ultimo_ciclo += d;
    }
}

void cdrom_evento(uint64_t, CpuContexto *) {
    cdrom_ponerse_al_dia();
    rearmar();
}

// The sinks' context is the drive; the engine leaves it null for its own.
static CdromUnidad *unidad_de(void *contexto) { return contexto ? (CdromUnidad *)contexto : &cdrom_unidad; }

void cdrom_aviso_irq(void *contexto, uint32_t nivel) {
    REG(3, "IRQ %u (INT%u) ciclo %llu", nivel, unidad_de(contexto)->c.irq_banderas, (unsigned long long)bus_ciclos());
    // Interrupt 2 is the CD-ROM's. It is asked for when the line rises; a falling line asks for
    // nothing.
    if (nivel) bus_pedir_irq(2);
}

void cdrom_xa_entregar(void *contexto, const uint8_t *sector, uint8_t, uint8_t, uint8_t, uint32_t silencio) {
    spu_xa_entrada(sector, unidad_de(contexto)->c.volumen_aplicado, silencio);
}

static inline int16_t saturar16(int32_t v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

void cdrom_cdda_mezclar(void *contexto, const uint8_t *sector, uint32_t silencio) {
    if (silencio) return;
    const uint8_t *m = unidad_de(contexto)->c.volumen_aplicado;
    int16_t cuadros[588 * 2];
    for (int i = 0; i < 588; i++) {
        // A sector is 588 stereo frames of 4 bytes, each sample 16-bit little endian.
        int32_t l = (int16_t)(sector[4 * i] | sector[4 * i + 1] << 8);
        int32_t r = (int16_t)(sector[4 * i + 2] | sector[4 * i + 3] << 8);
        // 0x80 is full volume, as 128 x l >> 7 gives l back. With both channels at 20000 and both
        // left volumes at 0x80 the sum is 40000, held at 32767.
        cuadros[2 * i] = saturar16((m[0] * l + m[2] * r) >> 7);
        cuadros[2 * i + 1] = saturar16((m[1] * l + m[3] * r) >> 7);
    }
    spu_cdda_entrada(cuadros, 588);
}

void cdrom_iniciar(void) {
    CdromUnidad &u = cdrom_unidad;
    u.salidas = CdromSalidas{nullptr, cdrom_xa_entregar, cdrom_cdda_mezclar, cdrom_aviso_irq};
    // Clears the controller, so the turbo and the interrupt enables are set after it.
    cdrom_reiniciar(&u);
    cdrom_poner_turbo(&u, config_entero("CD_TURBO", 1));
    u.c.irq_habilitadas = 0x1F;
    // Starting from the present cycle keeps the first catch-up from running through time that
    // passed before.
    u.ultimo_ciclo = bus_ciclos();
    bus_fijar_funcion_evento(EVENTO_CDROM, cdrom_evento);
}

int cdrom_abrir_disco(const char *ruta) {
    CdromUnidad &u = cdrom_unidad;
    if (cdrom_abrir_imagen(&u, ruta) != 0) {
        REG(0, "no se pudo abrir %s: %s", ruta, u.imagen.error);
        return -1;
    }
    REG(2, "disco %s: %d pista(s), %d sectores, región %s", ruta, (int)u.imagen.n_pistas, (int)u.imagen.total_sectores,
        u.region[0] ? u.region : "?");
    return 0;
}

void cdrom_escribir_registro(uint32_t dir, uint32_t v) {
    // The drive must reach the present cycle before the write, or the port would act on an old
    // state; the rearm afterwards picks up any timer the write started.
    cdrom_ponerse_al_dia();
    REG(3, "escribe %u.%u = %02X ciclo %llu", dir & 3, cdrom_unidad.c.indice, v & 0xFF,
        (unsigned long long)bus_ciclos());
    cdrom_escribir_puerto(&cdrom_unidad, dir & 3, (uint8_t)v);
    rearmar();
}

uint32_t cdrom_leer_registro(uint32_t dir) {
    cdrom_ponerse_al_dia();
    uint32_t v = cdrom_leer_puerto(&cdrom_unidad, dir & 3);
    rearmar();
    return v;
}

void cdrom_dma_leer(uint8_t *p, uint32_t bytes) {
    CdromUnidad &u = cdrom_unidad;
    cdrom_ponerse_al_dia();
    // Taken before the read moves it: the hook needs the place where these bytes began.
    uint32_t leido = u.c.fifo_leido;
    // A whole sector starts with its header (and a mode 2 subheader) before the user data.
    uint32_t salto = u.c.fifo_longitud == 2340 ? (u.c.fifo_datos[3] == 1 ? 4 : 12) : 0;
    // n leaves out the filler, so the hook is not told of bytes that did not come from the sector.
    uint32_t n = cdrom_leer_fifo_datos(&u, p, bytes);
    // A read still inside those header bytes is not user data.
    if (u.gancho && n > 0 && u.lba_fifo >= 0 && leido >= salto && leido - salto < 2048)
        u.gancho(u.lba_fifo, leido - salto, p, n);
    rearmar();
}

// ---------------------------------------------------------------- save state

struct CdromGuardado {
    // The state is loaded into this copy and checked before it touches the drive, so a rejected
    // file leaves the drive as it was.
    CdromControlador c;
    uint32_t nivel_irq, pasos_sector, sectores_xa, sectores_datos;
    uint64_t ultimo_ciclo;
};

static void serializar_respuesta(FlujoEstado *f, CdromRespuesta *r) {
    estado_bytes(f, &r->irq, 1);
    estado_bytes(f, &r->cuenta, 1);
    estado_bytes(f, r->bytes, 16);
    estado_bytes(f, &r->datos, 1);
}

static bool respuesta_valida(const CdromRespuesta &r) { return r.cuenta <= 16; }

// A state file is outside input: every count and index must fit its buffer.
static bool guardado_valido(const CdromGuardado &g) {
    const CdromControlador &c = g.c;
    auto en = [](int64_t v, int64_t a, int64_t b) { return v >= a && v <= b; };
    if (!en(c.n_parametros, 0, 16) || !en(c.comando_n_parametros, 0, 16)) return false;
    if (!en(c.respuesta_longitud, 0, 16) || !en(c.respuesta_leida, 0, 16)) return false;
    if (!en(c.cola_cantidad, 0, 8)) return false;
    for (int32_t i = 0; i < c.cola_cantidad; i++)
        if (!respuesta_valida(c.cola[i])) return false;
    if (!respuesta_valida(c.segunda)) return false;
    // The three lengths the ports can produce. cdrom_dma_leer tells a whole sector by the 2340.
    if (c.fifo_longitud != 0 && c.fifo_longitud != 2048 && c.fifo_longitud != 2340) return false;
    // Otherwise the count of bytes left and the read address would leave the FIFO.
    if (c.fifo_leido > c.fifo_longitud) return false;
    if (c.actividad > CDROM_TOCA || c.indice > 3) return false;
    return true;
}

void cdrom_estado_serializar(FlujoEstado *f) {
    // Static keeps its four sector buffers off the stack; the function must therefore not run
    // twice at once.
    static CdromGuardado g;
    CdromUnidad &u = cdrom_unidad;
    const bool leyendo = estado_leyendo(f);
    if (!leyendo) {
        g.c = u.c;
        g.nivel_irq = u.nivel_irq;
        g.pasos_sector = u.pasos_sector;
        g.sectores_xa = u.sectores_xa;
        g.sectores_datos = u.sectores_datos;
        g.ultimo_ciclo = u.ultimo_ciclo;
    }
    CdromControlador &c = g.c;
    uint8_t relleno[4] = {0, 0, 0, 0};
    // Padding of up to 4 bytes, the size of relleno. Saving writes zeros; loading reads the bytes
    // and drops them, and the memset clears them before the next use.
    auto hueco = [&](uint64_t n) {
        memset(relleno, 0, sizeof relleno);
        estado_bytes(f, relleno, n);
    };
    // The same calls save and load, so their order and literal sizes are the file format. A field
    // added, moved or resized breaks states saved before it.
    estado_seccion(f, ETIQUETA_CDR, 1);
    estado_bytes(f, &c.indice, 1);
    estado_bytes(f, c.parametros, 16);
    hueco(2);
    estado_bytes(f, &c.n_parametros, 4);
    estado_bytes(f, c.respuesta, 16);
    estado_bytes(f, &c.respuesta_longitud, 4);
    estado_bytes(f, &c.respuesta_leida, 4);
    estado_bytes(f, &c.irq_banderas, 1);
    estado_bytes(f, &c.irq_habilitadas, 1);
    estado_bytes(f, &c.pedido, 1);
    estado_bytes(f, &c.estado, 1);
    estado_bytes(f, &c.modo, 1);
    hueco(3);
    estado_bytes(f, &c.comando_ocupado, 4);
    estado_bytes(f, &c.comando, 1);
    estado_bytes(f, c.comando_parametros, 16);
    hueco(3);
    estado_bytes(f, &c.comando_n_parametros, 4);
    hueco(4);
    estado_bytes(f, &c.comando_temporizador, 8);
    estado_bytes(f, &c.segunda_pendiente, 4);
    serializar_respuesta(f, &c.segunda);
    hueco(1);
    estado_bytes(f, &c.segunda_temporizador, 8);
    estado_bytes(f, &c.segunda_para_motor, 4);
    // The whole queue is stored, used or not, so the section keeps a fixed size.
    for (CdromRespuesta &r : c.cola) serializar_respuesta(f, &r);
    estado_bytes(f, &c.cola_cantidad, 4);
    estado_bytes(f, &c.entrega_temporizador, 8);
    estado_bytes(f, &c.actividad, 4);
    hueco(4);
    estado_bytes(f, &c.actividad_temporizador, 8);
    estado_bytes(f, &c.setloc_destino, 4);
    estado_bytes(f, &c.setloc_pendiente, 4);
    estado_bytes(f, &c.busqueda_destino, 4);
    estado_bytes(f, &c.cabeza, 4);
    estado_bytes(f, &c.lba_actual, 4);
    estado_bytes(f, c.ultima_cabecera, 8);
    estado_bytes(f, &c.cabecera_valida, 4);
    estado_bytes(f, &c.contador_informe, 4);
    estado_bytes(f, c.sector_pendiente, CDROM_SECTOR);
    estado_bytes(f, &c.reservado1, 4);
    estado_bytes(f, c.buffer_datos, CDROM_SECTOR);
    estado_bytes(f, &c.datos_listos, 4);
    estado_bytes(f, c.fifo_datos, CDROM_SECTOR);
    estado_bytes(f, &c.fifo_longitud, 4);
    estado_bytes(f, &c.fifo_leido, 4);
    estado_bytes(f, c.buffer_lectura, CDROM_SECTOR);
    estado_bytes(f, &c.filtro_archivo, 1);
    estado_bytes(f, &c.filtro_canal, 1);
    hueco(2);
    estado_bytes(f, &c.silencio, 4);
    estado_bytes(f, &c.silencio_adpcm, 4);
    estado_bytes(f, c.volumen_pendiente, 4);
    estado_bytes(f, c.volumen_aplicado, 4);
    estado_bytes(f, &c.turbo, 4);
    estado_bytes(f, &c.reservado2, 4);
    estado_bytes(f, &g.nivel_irq, 4);
    estado_bytes(f, &g.pasos_sector, 4);
    estado_bytes(f, &g.sectores_xa, 4);
    estado_bytes(f, &g.sectores_datos, 4);
    estado_bytes(f, &g.ultimo_ciclo, 8);
    if (!leyendo || f->error) return;
    if (!guardado_valido(g)) {
        REG(0, "sección CDR! con valores fuera de rango: se rechaza");
        estado_fallar(f);
        return;
    }
    u.c = g.c;
    // A factor below 1 is corrected rather than rejected.
    if (u.c.turbo < 1) u.c.turbo = 1;
    u.nivel_irq = g.nivel_irq & 1;
    u.pasos_sector = g.pasos_sector;
    u.sectores_xa = g.sectores_xa;
    u.sectores_datos = g.sectores_datos;
    u.ultimo_ciclo = g.ultimo_ciclo;
    u.lba_fifo = lba_de_cabecera(u.c.buffer_datos);
}

// ---------------------------------------------------------------- services

int cdrom_buscar_archivo(const char *ruta, uint32_t *lba, uint32_t *tamano) {
    if (!cdrom_unidad.hay_disco || !ruta) return -1;
    EntradaIso e;
    if (disco_iso_buscar(&cdrom_unidad.imagen, ruta, &e) != 0) return -1;
    if (lba) *lba = e.lba;
    if (tamano) *tamano = e.tamano;
    return 0;
}

// Like the other services, reads the image directly: the head, the timers and the emulated clock
// do not move.
int cdrom_leer_sector_crudo(int32_t lba, uint8_t *sector2352) {
    if (!cdrom_unidad.hay_disco) return -1;
    return disco_leer_sector(&cdrom_unidad.imagen, lba, sector2352) < 0 ? -1 : 0;
}

int cdrom_leer_sector_datos(int32_t lba, uint8_t *datos2048) {
    if (!cdrom_unidad.hay_disco) return -1;
    return disco_leer_datos(&cdrom_unidad.imagen, lba, datos2048) != 0 ? -1 : 0;
}

int cdrom_leer_sectores_datos(int32_t lba, int32_t cantidad, uint8_t *datos) {
    if (!cdrom_unidad.hay_disco) return -1;
    return disco_leer_datos_varios(&cdrom_unidad.imagen, lba, cantidad, datos) != 0 ? -1 : 0;
}

uint32_t cdrom_sectores(void) { return cdrom_unidad.hay_disco ? cdrom_unidad.imagen.total_sectores : 0; }

int cdrom_parchear_archivo(const char *ruta, uint32_t desplazamiento, const uint8_t *datos, uint32_t longitud) {
    uint32_t lba, tamano;
    // An empty patch is refused, as is a file the disc does not have.
    if (longitud == 0 || cdrom_buscar_archivo(ruta, &lba, &tamano) != 0) return -1;
    // 64 bits: a sum that wraps in 32 would pass and patch other sectors.
    if ((uint64_t)desplazamiento + longitud > tamano) return -1;
    uint32_t hecho = 0;
    while (hecho < longitud) {
        uint64_t pos = (uint64_t)desplazamiento + hecho;
        int32_t sector = (int32_t)(lba + (uint32_t)(pos / 2048));
        uint32_t dentro = (uint32_t)(pos % 2048);
        // Patching 2000 bytes at offset 3000 of a file at sector 100 takes 1096 bytes from byte
        // 952 of sector 101, then 904 at the start of sector 102.
        uint32_t pieza = 2048 - dentro;
        if (pieza > longitud - hecho) pieza = longitud - hecho;
        uint8_t d[2048];
        // The sector is read first so that the bytes around the piece stay. A failure midway
        // leaves the sectors already patched in place.
        if (disco_leer_datos(&cdrom_unidad.imagen, sector, d) != 0) return -1;
        memcpy(d + dentro, datos + hecho, pieza);
        if (disco_parche_poner(sector, d) != 0) return -1;
        hecho += pieza;
    }
    return 0;
}

uint32_t cdrom_parches_cantidad(void) { return disco_parches_cantidad(); }
void cdrom_parches_borrar(void) { disco_parches_borrar(); }

void cdrom_turbo(int32_t factor) {
    // Zero or a negative factor goes back to the configured one.
    if (factor < 1) factor = config_entero("CD_TURBO", 1);
    cdrom_poner_turbo(&cdrom_unidad, factor);
}

// Null turns the hook off; cdrom_dma_leer tests it before each call.
void cdrom_gancho_datos(CdromGanchoDatos gancho) { cdrom_unidad.gancho = gancho; }

#include "dispositivos/chd.h"

// Both pointers are written without a test, so neither may be null.
void chd_estadisticas(uint64_t *pedidos, uint64_t *descomprimidos) {
    *pedidos = chd_pedidos_bloque;
    *descomprimidos = chd_descompresiones;
}
