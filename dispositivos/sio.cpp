// Serial port 0 (0x1F801040-0x1F80104F): the byte exchange with its timing and
// acknowledge pulses, interrupt 7, the digital pad, the memory card's command bytes,
// the two card slots and their background saves.
//
// Hardware notes: a byte takes reload x factor(mode bits 0-1) x 8 cycles (1088 with
// the reset values); a pad pulls /ACK about 338 cycles after each byte it answers
// (a card about 170), for about 100 cycles; the BIOS and games time out without it.
#include "dispositivos/sio.h"

#include <sys/stat.h>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "nucleo/estado.h"
#include "nucleo/planificador.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"

static const char ETIQUETA[] = "tarjeta";

struct MandoEstado {
    uint32_t tipo;  // 0 none, 1 digital pad
    // A set bit means pressed; the replies invert it, as the wire is active low.
    uint16_t botones;
    uint8_t ejes[4];
    uint8_t modo_motor[5];
    uint8_t vibracion[6];
    uint8_t comando;
    uint8_t modo_latch[2];
    uint8_t largo_respuesta;
    uint8_t parametros[8];
    uint8_t relleno[3];
};
static_assert(sizeof(MandoEstado) == 36, "MandoEstado");

// The body of the "SIO!" section: the layout is the save-state format.
struct SioEstado {
    uint16_t modo, control, recarga;
    uint8_t relleno0[2];
    uint32_t estado;  // 0x80 /ACK asserted, 0x200 interrupt pending
    uint8_t fifo[8];
    uint8_t fifo_leer, fifo_cuenta, tx, tx_pendiente, transfiriendo;
    uint8_t relleno1[3];
    uint32_t t_transferencia;
    uint8_t ultimo;
    uint8_t relleno2[3];
    // Cycles left before /ACK is asserted and before it is released; 0 means the timer is stopped.
    uint32_t t_ack_retraso, t_ack_pulso;
    MandoEstado mandos[2];
    uint8_t relleno3[4];
    TarjetaMemoria *tarjetas[2];
    uint32_t dispositivo;  // 0 none, 1 pad, 2 card, 3 ignore the rest of the selection
    // Number of the next byte within the current selection; byte 0 is the device address.
    uint32_t indice;
    // tj_suma is the running xor checksum, tj_previo the last byte the host sent, and tj_estado
    // the result byte that ends a write.
    uint8_t tj_comando, tj_suma, tj_previo, tj_estado;
    uint16_t tj_marco;
    uint8_t tj_marco_datos[128];
    uint8_t relleno4[2];
    uint32_t ack_mando, ack_tarjeta, pulso;
    uint8_t relleno5[4];
    void (*irq)(void *);
    void *irq_contexto;
    uint32_t irqs;
    uint8_t relleno6[4];
};
static_assert(sizeof(SioEstado) == 320, "SioEstado");
static_assert(offsetof(SioEstado, t_transferencia) == 28 && offsetof(SioEstado, mandos) == 44 &&
                  offsetof(SioEstado, tarjetas) == 120 && offsetof(SioEstado, dispositivo) == 136 &&
                  offsetof(SioEstado, tj_marco) == 148 && offsetof(SioEstado, ack_mando) == 280 &&
                  offsetof(SioEstado, irq) == 296 && offsetof(SioEstado, irqs) == 312,
              "SioEstado layout");

static SioEstado sio;
static uint64_t posicion;  // CPU cycle the port has been advanced to

uint16_t (*sio_filtro_mando)(uint32_t puerto, uint16_t botones);
void (*sio_gancho_mandos)(uint16_t local, uint16_t salida[2]);

static uint32_t guion_activo[2];
static uint16_t guion_botones[2];
static uint32_t guion_ignorado;

// Clock and pad reader can be replaced; passing null to the setters brings the platform's own
// back.
static uint64_t (*reloj_us)(void) = plataforma_microsegundos;
static void (*lector_mandos)(int, EstadoMando *) = plataforma_leer_mando;

void sio_fijar_reloj(uint64_t (*r)(void)) { reloj_us = r ? r : plataforma_microsegundos; }
void sio_fijar_lector_mandos(void (*l)(int, EstadoMando *)) { lector_mandos = l ? l : plataforma_leer_mando; }
static uint64_t ahora_ms(void) { return reloj_us() / 1000; }

SioEstado *sio_instancia(void) { return &sio; }

// ---- Pads ----

void sio_mando_poner(SioEstado *s, uint32_t puerto, uint16_t botones, const uint8_t *ejes) {
    if (puerto > 1) return;
    MandoEstado &m = s->mandos[puerto];
    m.botones = botones;
    // Without axis data the four axes rest at 0x80, the centre.
    if (ejes) memcpy(m.ejes, ejes, 4);
    else memset(m.ejes, 0x80, 4);
}

void sio_mando_conectar(SioEstado *s, uint32_t puerto, uint32_t tipo) {
    if (puerto > 1) return;
    MandoEstado &m = s->mandos[puerto];
    m.tipo = tipo;
    memset(m.modo_motor, 0, sizeof m.modo_motor);
    memset(m.vibracion, 0xFF, sizeof m.vibracion);
}

void sio_entrada_guion(int32_t puerto, uint32_t activo, uint16_t botones) {
    if (puerto < 0 || puerto > 1) return;
    guion_activo[puerto] = activo;
    guion_botones[puerto] = botones;
}

void sio_ignorar_guion(void) { guion_ignorado = 1; }

// Produces the same reply a polled pad gives, without the serial exchange: a zero byte, 0x41, then
// the inverted buttons, low byte first. Buttons 0x4008 give F7 BF. Returns the byte count, 0 when
// no pad is present.
int32_t sio_mando_bios(uint32_t puerto, uint8_t *salida) {
    if (puerto > 1 || !sio.mandos[puerto].tipo) return 0;
    uint16_t b = sio.mandos[puerto].botones;
    salida[0] = 0x00;
    salida[1] = 0x41;
    salida[2] = (uint8_t)~b;
    salida[3] = (uint8_t)(~b >> 8);
    return 4;
}

// Answers byte i of a pad selection; transferir_byte has already handled byte 0. ack comes in
// false, so a case that doesn't set it ends the exchange.
static uint8_t mando_protocolo(MandoEstado &m, uint32_t i, uint8_t tx, bool *ack) {
    if (i >= 3 && i - 3 < m.largo_respuesta && i - 3 < 8) m.parametros[i - 3] = tx;
    switch (i) {
    case 1:
        memset(m.modo_latch, 0, sizeof m.modo_latch);
        m.comando = 0x42;  // a digital pad answers every command as a poll
        memset(m.parametros, 0, sizeof m.parametros);
        // The low nibble of the identifier counts halfwords of reply: 1 means two bytes.
        m.largo_respuesta = 2 * (0x41 & 0x0F);
        *ack = true;
        return 0x41;
    case 2: *ack = true; return 0x5A;
    case 3: *ack = true; return (uint8_t)~m.botones;
    // The last button byte sends no acknowledge, which tells the host there is nothing more.
    case 4: return (uint8_t)(~m.botones >> 8);
    default: return 0xFF;
    }
}

// ---- Card protocol ----

static TarjetaMemoria ranuras[2];

// Answers byte i of a card selection. Byte 1 picks the command, and the later bytes follow that
// command's fixed positions. The card keeps acknowledging until a branch clears ack.
static uint8_t tarjeta_protocolo(TarjetaMemoria *t, uint32_t i, uint8_t tx, bool *ack) {
    SioEstado &s = sio;
    uint8_t r = 0xFF;
    *ack = true;
    if (i == 1) {
        r = (uint8_t)t->flag;
        s.tj_suma = 0;
        s.tj_comando = tx;
        // An unknown command gets no acknowledge, and device 3 keeps the card silent until the
        // port is selected again.
        if (tx != 0x52 && tx != 0x57 && tx != 0x53) {
            *ack = false;
            s.dispositivo = 3;
        }
    } else if (s.tj_comando == 0x52) {  // read
        static const uint8_t CABEZA[] = {0x5A, 0x5D, 0x00};
        if (i <= 4) {
            r = CABEZA[i - 2];
        } else if (i == 5) {
            // The high byte arrived one exchange earlier and is still in tj_previo: 0x01 then 0x23
            // gives frame 0x0123.
            s.tj_marco = (uint16_t)(s.tj_previo << 8 | tx);
            r = s.tj_previo;
        } else if (i == 6) {
            r = 0x5C;
        } else if (i == 7) {
            r = 0x5D;
        } else if (s.tj_marco >= TARJETA_MARCOS && i <= 9) {
            r = 0xFF;
            if (i == 9) {
                *ack = false;
                s.dispositivo = 3;
            }
        } else if (i == 8) {
            // The whole frame is fetched once, so the 128 bytes sent afterwards all come from the
            // same read. A failed read is sent as 0xFF bytes.
            if (tarjeta_leer_marco(t, s.tj_marco, s.tj_marco_datos) != 0) memset(s.tj_marco_datos, 0xFF, 128);
            r = (uint8_t)(s.tj_marco >> 8);
            // The checksum starts with both frame-number bytes and then takes in the data as it
            // goes out.
            s.tj_suma = (uint8_t)((s.tj_marco >> 8) ^ s.tj_marco);
        } else if (i == 9) {
            r = (uint8_t)s.tj_marco;
        } else if (i <= 137) {
            // Positions 10 to 137 carry the 128 data bytes.
            r = s.tj_marco_datos[i - 10];
            s.tj_suma ^= r;
        } else if (i == 138) {
            r = s.tj_suma;
        } else {
            r = i == 139 ? 0x47 : 0xFF;
            *ack = false;
        }
    } else if (s.tj_comando == 0x57) {  // write
        if (i <= 4) {
            static const uint8_t CABEZA[] = {0x5A, 0x5D, 0x00};
            r = CABEZA[i - 2];
        } else if (i == 5) {
            s.tj_marco = (uint16_t)(s.tj_previo << 8 | tx);
            s.tj_suma = (uint8_t)(s.tj_previo ^ tx);
            r = s.tj_previo;
        } else if (i <= 133) {
            // Positions 6 to 133 bring the 128 data bytes. They wait in the buffer until the
            // checksum has been checked.
            s.tj_marco_datos[i - 6] = tx;
            s.tj_suma ^= tx;
            r = s.tj_previo;
        } else if (i == 134) {
            r = s.tj_previo;
            // The card is written here, once the frame number and checksum have passed. The
            // outcome is kept in tj_estado and sent three bytes later, at position 137.
            if (s.tj_marco >= TARJETA_MARCOS) {
                s.tj_estado = 0xFF;
                t->flag |= 0x04;
            } else if (tx != s.tj_suma) {
                s.tj_estado = 0x4E;
                t->flag |= 0x04;
            } else if (tarjeta_escribir_marco(t, s.tj_marco, s.tj_marco_datos) == 0) {
                s.tj_estado = 0x47;
                // A successful write clears the error bit 0x04 and also 0x08, the bit set when a
                // card is connected.
                t->flag &= ~0x0Cu;
            } else {
                s.tj_estado = 0xFF;
                t->flag |= 0x04;
            }
        } else if (i == 135) {
            r = 0x5C;
        } else if (i == 136) {
            r = 0x5D;
        } else {
            r = i == 137 ? s.tj_estado : 0xFF;
            *ack = false;
        }
    } else {  // identify
        static const uint8_t RESPUESTA[] = {0x5A, 0x5D, 0x5C, 0x5D, 0x04, 0x00, 0x00, 0x80};
        // The eight reply bytes take positions 2 to 9; the last goes out without an acknowledge.
        if (i <= 9) r = RESPUESTA[i - 2];
        *ack = i < 9;
    }
    // Updated last, because the replies above echo the byte before the current one.
    s.tj_previo = tx;
    return r;
}

void sio_conectar_tarjeta(SioEstado *s, uint32_t puerto, TarjetaMemoria *t) {
    if (puerto > 1) return;
    s->tarjetas[puerto] = t;
    // Marks the card as newly inserted. The host sees it in the flag byte that answers the
    // command, until a write succeeds.
    if (t) t->flag |= 0x08;
}

// ---- The port ----

static void fifo_meter(uint8_t b) {
    SioEstado &s = sio;
    if (s.fifo_cuenta == 8) {
        s.fifo[(s.fifo_leer + 7) & 7] = b;  // full: the newest entry is replaced
        return;
    }
    s.fifo[(s.fifo_leer + s.fifo_cuenta) & 7] = b;
    s.fifo_cuenta++;
}

// Looks k entries ahead without removing anything; past the end it reads 0xFF.
static uint8_t fifo_mirar(uint32_t k) {
    return k < sio.fifo_cuenta ? sio.fifo[(sio.fifo_leer + k) & 7] : 0xFF;
}

static uint8_t fifo_sacar(void) {
    if (!sio.fifo_cuenta) return 0xFF;
    uint8_t b = sio.fifo[sio.fifo_leer];
    sio.fifo_leer = (uint8_t)((sio.fifo_leer + 1) & 7);
    sio.fifo_cuenta--;
    return b;
}

static void subir_irq(void) {
    // The pending bit also gates the callback: sources that fire before software acknowledges join
    // into one interrupt.
    if (sio.estado & 0x200) return;  // counted once until acknowledged
    sio.estado |= 0x200;
    sio.irqs++;
    if (sio.irq) sio.irq(sio.irq_contexto);
}

static uint32_t tiempo_byte(void) {
    static const uint32_t FACTOR[4] = {1, 1, 16, 64};
    // A reload of zero counts as the reset value. 0x88 with factor 1 gives 136 * 8 = 1088 cycles,
    // and with factor 16 it gives 17408.
    uint32_t recarga = sio.recarga ? sio.recarga : 0x88;
    uint32_t t = recarga * FACTOR[sio.modo & 3] * 8;
    return t < 8 ? 8 : t;
}

// Called after a data write, after a control write and at the end of a byte, since each of these
// can remove the last obstacle: no byte waiting, the line busy, or transmission disabled (control
// bit 0).
static void quizas_empezar(void) {
    if (!sio.tx_pendiente || sio.transfiriendo || !(sio.control & 1)) return;
    sio.tx_pendiente = 0;
    sio.transfiriendo = 1;
    sio.t_transferencia = tiempo_byte();
}

// Runs when a byte's time is up: passes the sent byte to the selected device, queues the reply,
// starts the acknowledge delay, raises interrupts and starts a waiting byte.
static void transferir_byte(void) {
    SioEstado &s = sio;
    s.transfiriendo = 0;
    uint8_t respuesta = 0xFF;
    bool ack = false, de_tarjeta = false;
    if (s.control & 2) {
        // Control bit 13 chooses the port; both the pad and the card on it share the line.
        uint32_t p = (s.control >> 13) & 1;
        // The first byte addresses a device: 0x01 the pad, 0x81 the card. If neither answers, the
        // rest of the selection is ignored.
        if (s.indice == 0) {
            if (s.tx == 0x01 && s.mandos[p].tipo) {
                s.dispositivo = 1;
                ack = true;
            } else if (s.tx == 0x81 && s.tarjetas[p] && s.tarjetas[p]->montada) {
                s.dispositivo = 2;
                s.tj_previo = s.tx;
                ack = de_tarjeta = true;
            } else {
                s.dispositivo = 3;
            }
        } else if (s.dispositivo == 1) {
            respuesta = mando_protocolo(s.mandos[p], s.indice, s.tx, &ack);
        } else if (s.dispositivo == 2) {
            // The card can be taken out in the middle of a selection, so its presence is checked
            // again for every byte.
            if (!s.tarjetas[p] || !s.tarjetas[p]->montada) {
                s.dispositivo = 3;
            } else {
                respuesta = tarjeta_protocolo(s.tarjetas[p], s.indice, s.tx, &ack);
                de_tarjeta = true;
            }
        }
        // Stops at 32767, the highest value estado_valido accepts, so a very long selection can't
        // wrap back to the address byte.
        if (s.indice < 32767) s.indice++;
        fifo_meter(respuesta);
    } else if (s.control & 4) {
        fifo_meter(0xFF);
    }
    s.ultimo = respuesta;
    if (ack) {
        uint32_t d = de_tarjeta ? s.ack_tarjeta : s.ack_mando;
        // At least 1, because 0 would mean that no acknowledge is under way.
        s.t_ack_retraso = d ? d : 1;
    }
    // Bits 8-9 set the receive threshold to 1, 2, 4 or 8 queued bytes.
    if ((s.control & 0x800) && s.fifo_cuenta >= (1u << ((s.control >> 8) & 3))) subir_irq();
    if (s.control & 0x400) subir_irq();
    quizas_empezar();
}

// The smallest running timer, or 0 when none runs.
static uint32_t proximo_vencimiento(void) {
    uint32_t m = 0;
    auto tomar = [&](uint32_t t) {
        if (t && (!m || t < m)) m = t;
    };
    // A transfer with no time left still counts as due in 1 cycle; returning 0 would mean nothing
    // is running.
    if (sio.transfiriendo) tomar(sio.t_transferencia ? sio.t_transferencia : 1);
    tomar(sio.t_ack_retraso);
    tomar(sio.t_ack_pulso);
    return m;
}

// Moves in steps to the nearest expiry, so that whatever an expiry starts gets the remaining
// cycles. Advancing 1500 over a pad byte uses 1088 for the byte and 338 for the delay, then 74 of
// the 100-cycle pulse, leaving 26.
static void sio_avanzar(uint32_t n) {
    SioEstado &s = sio;
    while (n) {
        uint32_t proximo = proximo_vencimiento();
        if (!proximo) return;
        uint32_t paso = proximo < n ? proximo : n;
        // Notes which timers were running before the step; one started during it must not be
        // charged for cycles already gone.
        bool transferencia = s.transfiriendo, retraso = s.t_ack_retraso != 0, pulso = s.t_ack_pulso != 0;
        if (transferencia) s.t_transferencia = s.t_transferencia > paso ? s.t_transferencia - paso : 0;
        if (retraso) s.t_ack_retraso -= paso;
        if (pulso) s.t_ack_pulso -= paso;
        n -= paso;
        // The old pulse ends before a new one may begin. In the opposite order, two expiries in
        // the same step would clear the new acknowledge.
        if (pulso && !s.t_ack_pulso) s.estado &= ~0x80u;
        if (retraso && !s.t_ack_retraso) {
            s.estado |= 0x80;
            s.t_ack_pulso = s.pulso ? s.pulso : 1;
            if (s.control & 0x1000) subir_irq();
        }
        if (transferencia && !s.t_transferencia) transferir_byte();
    }
}

static void ponerse_al_dia(void) {
    uint64_t ahora = bus_ciclos();
    while (ahora > posicion) {
        uint64_t d = ahora - posicion;
        // Long gaps are split because sio_avanzar takes a 32-bit count.
        if (d > (1ull << 30)) d = 1ull << 30;
        sio_avanzar((uint32_t)d);
        posicion += d;
    }
}

static void sio_evento(uint64_t, CpuContexto *);

static void reprogramar(void) {
    uint32_t proximo = proximo_vencimiento();
    if (!proximo) {
        bus_cancelar_evento(EVENTO_SIO);
        return;
    }
    uint64_t ahora = bus_ciclos();
    // Timers count from posicion, while the event is set relative to now. If the port is ahead of
    // the clock, that lead is added.
    uint64_t retraso = proximo + (posicion > ahora ? posicion - ahora : 0);
    bus_programar_evento(EVENTO_SIO, retraso ? retraso : 1, sio_evento, 0);
}

static void sio_evento(uint64_t, CpuContexto *) {
    ponerse_al_dia();
    reprogramar();
}

static uint16_t leer16(uint32_t d) {
    switch (d) {
    case 4: {
        // Passes on the acknowledge level (0x80) and the pending interrupt (0x200). The rest is
        // worked out below: bit 0 room for a byte, bit 1 data received, bit 2 transmitter idle.
        uint32_t v = sio.estado & 0x280;
        if (!sio.tx_pendiente) {
            v |= 1;
            if (!sio.transfiriendo) v |= 4;
        }
        if (sio.fifo_cuenta) v |= 2;
        return (uint16_t)v;
    }
    case 8: return sio.modo;
    case 10: return sio.control;
    case 14: return sio.recarga;
    default: return 0;
    }
}

static void escribir_control(uint16_t v) {
    SioEstado &s = sio;
    // The reset clears registers, FIFO, timers and selection. Pads, cards and the acknowledge
    // timings stay.
    if (v & 0x40) {  // reset
        s.modo = s.control = s.recarga = 0;
        s.estado = 0;
        s.fifo_leer = s.fifo_cuenta = 0;
        s.tx_pendiente = s.transfiriendo = 0;
        s.t_transferencia = s.t_ack_retraso = s.t_ack_pulso = 0;
        s.dispositivo = s.indice = 0;
        return;
    }
    uint16_t antes = s.control;
    uint16_t nuevo = (uint16_t)(v & ~0x50u);  // bits 4 and 6 are commands
    s.control = nuevo;
    // Acknowledging drops the pending bit, which lets subir_irq raise the line again.
    if (v & 0x10) s.estado &= ~0x200u;
    // A selection goes on only if the select bit was set and stays set on the same port. Otherwise
    // the next byte is an address again and an acknowledge not yet asserted is dropped.
    bool sigue = (nuevo & 2) && (antes & 2) && !((nuevo ^ antes) & 0x2000);
    if (!sigue) {
        s.dispositivo = s.indice = 0;
        s.t_ack_retraso = 0;
    }
    quizas_empezar();
}

static void escribir16(uint32_t d, uint16_t v) {
    if (d == 8) sio.modo = v;
    else if (d == 10) escribir_control(v);
    else if (d == 14) sio.recarga = v;
}

void sio_escribir_registro(uint32_t dir, uint32_t v, int ancho) {
    // Unsigned arithmetic: an address below the base wraps to a large number and fails the same
    // range test.
    uint32_t d = dir - 0x1F801040u;
    if (d >= 16) return;
    // The cycles up to now must run under the old register values before the write changes them.
    ponerse_al_dia();
    if (d < 4) {
        sio.tx = (uint8_t)v;
        sio.tx_pendiente = 1;
        quizas_empezar();
    } else if (ancho == 4) {
        escribir16(d & ~3u, (uint16_t)v);
        escribir16((d & ~3u) + 2, (uint16_t)(v >> 16));
    } else if (ancho == 1) {
        // A byte write is merged into the current halfword. Control reads back without its command
        // bits, so writing one half does not repeat an earlier reset or acknowledge.
        uint16_t actual = leer16(d & ~1u);
        actual = (d & 1) ? (uint16_t)((actual & 0x00FF) | ((v & 0xFF) << 8)) : (uint16_t)((actual & 0xFF00) | (v & 0xFF));
        escribir16(d & ~1u, actual);
    } else {
        escribir16(d & ~1u, (uint16_t)v);
    }
    reprogramar();
}

uint32_t sio_leer_registro(uint32_t dir, int ancho) {
    uint32_t d = dir - 0x1F801040u;
    if (d >= 16) return 0;
    ponerse_al_dia();
    uint32_t v;
    if (d < 4) {
        // A read removes one entry whatever its width. Wider reads show the entries behind it but
        // leave them queued.
        v = fifo_sacar();
        if (ancho >= 2) v |= (uint32_t)fifo_mirar(0) << 8;
        if (ancho == 4) v |= ((uint32_t)fifo_mirar(1) << 16) | ((uint32_t)fifo_mirar(2) << 24);
    } else if (ancho == 4) {
        v = leer16(d & ~3u) | ((uint32_t)leer16((d & ~3u) + 2) << 16);
    } else if (ancho == 1) {
        v = (leer16(d & ~1u) >> (8 * (d & 1))) & 0xFF;
    } else {
        v = leer16(d & ~1u);
    }
    reprogramar();
    return v;
}

// ---- Start, state ----

static void irq_linea7(void *) { bus_pedir_irq(7); }

void sio_reiniciar(void) {
    // This also wipes the card pointers and the interrupt callback; sio_iniciar sets them again
    // afterwards.
    memset(&sio, 0, sizeof sio);
    sio.recarga = 0x88;
    for (uint32_t p = 0; p < 2; p++) {
        sio_mando_conectar(&sio, p, 1);
        sio_mando_poner(&sio, p, 0, nullptr);
    }
    sio.ack_mando = 338;
    sio.ack_tarjeta = 170;
    sio.pulso = 100;
}

static uint32_t fallidas;

void sio_iniciar(void) {
    sio_reiniciar();
    fallidas = 0;
    sio.irq = irq_linea7;
    sio.irq_contexto = nullptr;
    // The slots live outside the port's record, so cards already mounted stay mounted and just
    // need connecting again.
    for (uint32_t p = 0; p < 2; p++)
        if (ranuras[p].montada) sio_conectar_tarjeta(&sio, p, &ranuras[p]);
    // Starting from the current cycle keeps the port from trying to run through time that passed
    // before it was set up.
    posicion = bus_ciclos();
    bus_fijar_funcion_evento(EVENTO_SIO, sio_evento);
}

// A loaded record is outside input: every value used as an index or a state must be
// one the port can reach.
static bool estado_valido(const SioEstado &s) {
    // fifo_leer is used directly as an array index, so 7 is its limit, while a full FIFO has a
    // count of 8.
    if (s.fifo_leer > 7 || s.fifo_cuenta > 8 || s.dispositivo > 3 || s.indice > 32767) return false;
    for (const MandoEstado &m : s.mandos)
        if (m.tipo > 1 || m.largo_respuesta > 8) return false;
    uint8_t c = s.tj_comando;
    if (c != 0 && c != 0x52 && c != 0x53 && c != 0x57) return false;
    uint8_t e = s.tj_estado;
    if (e != 0 && e != 0x47 && e != 0x4E && e != 0xFF) return false;
    // A read past its frame-number bytes only goes on with a frame that exists.
    if (s.dispositivo == 2 && c == 0x52 && s.indice > 9 && s.tj_marco >= TARJETA_MARCOS) return false;
    return true;
}

void sio_estado_serializar(FlujoEstado *f) {
    estado_seccion(f, ETIQUETA_SIO, 1);
    SioEstado copia = sio;
    // Pointers go out as 0, so the bytes (and the online hash) do not depend on addresses.
    copia.tarjetas[0] = copia.tarjetas[1] = nullptr;
    copia.irq = nullptr;
    copia.irq_contexto = nullptr;
    uint64_t pos = posicion;
    estado_bytes(f, &copia, sizeof copia);
    estado_bytes(f, &pos, 8);
    // When writing, the job ends here. When loading, copia now holds the record, and the live port
    // is untouched until it passes the checks.
    if (!estado_leyendo(f) || f->error) return;
    if (!estado_valido(copia)) {
        registro_escribir(0, "sio", "sección SIO! con valores fuera de rango: no se carga");
        estado_fallar(f);
        return;
    }
    // Padding from the record is cleared so that it does not carry over into the next saved state.
    memset(copia.relleno0, 0, sizeof copia.relleno0);
    memset(copia.relleno1, 0, sizeof copia.relleno1);
    memset(copia.relleno2, 0, sizeof copia.relleno2);
    memset(copia.relleno3, 0, sizeof copia.relleno3);
    memset(copia.relleno4, 0, sizeof copia.relleno4);
    memset(copia.relleno5, 0, sizeof copia.relleno5);
    memset(copia.relleno6, 0, sizeof copia.relleno6);
    for (MandoEstado &m : copia.mandos) memset(m.relleno, 0, sizeof m.relleno);
    // The record's pointers mean nothing in this process, so the live card pointers and callback
    // are put back before the copy replaces the port.
    memcpy(copia.tarjetas, sio.tarjetas, sizeof copia.tarjetas);
    copia.irq = sio.irq;
    copia.irq_contexto = sio.irq_contexto;
    sio = copia;
    posicion = pos;
    // The scheduled event still belongs to the old timers and has to be set again from the loaded
    // ones.
    reprogramar();
}

// ---- Card slots ----

struct CopiaGuardado {
    // A full copy of the card for the worker thread, so the game can go on changing the slot
    // during the save.
    TarjetaMemoria t;
    int32_t resultado;  // -1 until the job has finished
};
// Non-null while a save for that port is unfinished or not yet collected; it limits each port to
// one job at a time.
static CopiaGuardado *copias[2];
static TareaHilo *tareas[2];
static void (*aviso_motor)(uint32_t, const char *);

void sio_aviso_guardado(void (*aviso)(uint32_t, const char *)) { aviso_motor = aviso; }
TarjetaMemoria *sio_tarjeta(uint32_t puerto) { return puerto > 1 ? nullptr : &ranuras[puerto]; }
uint32_t sio_tarjetas_fallidas(void) { return fallidas; }

static uint64_t sio_tarjeta_guardada(uint64_t puerto, const char *ruta) {
    REG(2, "puerto %d guardado en %s", (int)puerto + 1, ruta);
    if (aviso_motor) aviso_motor((uint32_t)puerto, ruta);
    return 0;
}

static void avisar_fallo(uint32_t puerto) {
    REG(0, "puerto %d: no se pudo guardar (%s); el archivo original no se tocó", (int)puerto + 1,
        ranuras[puerto].error);
}

// Runs on the worker thread and uses nothing but the copy; sio_guardado_terminar carries the
// result back to the slot.
static void sio_guardado_trabajo(void *argumento) {
    CopiaGuardado *c = (CopiaGuardado *)argumento;
    c->resultado = tarjeta_guardar(&c->t);
}

// Collects a background save. With esperar 0 it leaves a running job alone; with 1 it waits. It
// frees the copy and applies the result to the live slot.
static void sio_guardado_terminar(uint32_t p, int esperar) {
    if (!copias[p]) return;
    if (tareas[p] && !plataforma_hilo_esperar(tareas[p], esperar)) return;
    CopiaGuardado *c = copias[p];
    copias[p] = nullptr;
    tareas[p] = nullptr;
    TarjetaMemoria &t = ranuras[p];
    if (c->resultado != 0) {
        memcpy(t.error, c->t.error, sizeof t.error);
        // The flag was cleared when the job started, so a failure must set it again or the change
        // would not be retried.
        t.sin_guardar = 1;
        t.ultimo_cambio_ms = ahora_ms();  // tried again after another quiet second
        avisar_fallo(p);
    } else {
        t.guardados++;
        if (t.aviso_guardado) t.aviso_guardado(t.argumento_aviso, t.ruta);
    }
    free(c);
}

// Returns 0 when a save was started or one is already under way, so 0 does not mean the file is
// written. Without memory for a copy, it saves on the calling thread instead.
static int sio_tarjeta_guardar_fondo(uint32_t p) {
    TarjetaMemoria &t = ranuras[p];
    if (!t.montada) return -1;
    if (copias[p]) return 0;
    CopiaGuardado *c = (CopiaGuardado *)malloc(sizeof *c);
    if (!c) {
        int r = tarjeta_guardar(&t);
        if (r) avisar_fallo(p);
        return r;
    }
    memcpy(&c->t, &t, sizeof t);
    c->resultado = -1;
    c->t.aviso_guardado = nullptr;  // the main thread reports the save
    // Cleared when the copy is taken, not when the job ends, so a change marked during the save is
    // still there for the next one.
    t.sin_guardar = 0;
    copias[p] = c;
    tareas[p] = plataforma_hilo_lanzar(sio_guardado_trabajo, c);
    // If no thread could be started, resultado is still -1, so this goes through the failure path:
    // the copy is freed and the card is marked unsaved again.
    if (!tareas[p]) sio_guardado_terminar(p, 1);
    return 0;
}

// A save on the calling thread whose failure would otherwise go unseen (shutdown,
// re-insertion): logged at level 0 and counted for the exit report.
static void guardar_antes_de_soltar(uint32_t p) {
    TarjetaMemoria &t = ranuras[p];
    if (t.montada && t.sin_guardar && tarjeta_guardar(&t) != 0) {
        avisar_fallo(p);
        fallidas++;
    }
    // The slot is released whatever the save returned; callers then load another card or
    // disconnect the port.
    t.montada = 0;
}

// Two ports on one file would lose one port's saves: compare device and inode, or
// for a file not made yet, the resolved folder and name.
static bool mismo_archivo(const char *a, const char *b) {
    struct stat sa, sb;
    bool ea = stat(a, &sa) == 0, eb = stat(b, &sb) == 0;
    // Comparing device and inode recognises one file reached through links or differently written
    // paths.
    if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // If just one of them exists, they can't be the same file.
    if (ea != eb) return false;
    auto canonica = [](const char *r, char *salida) {
        char carpeta[PATH_MAX];
        snprintf(carpeta, sizeof carpeta, "%s", r);
        char *barra = strrchr(carpeta, '/');
        const char *nombre = barra ? barra + 1 : r;
        if (barra) *barra = 0;
        char real[PATH_MAX];
        // Resolves the folder alone, because realpath would fail on a file not made yet. No slash
        // means the current folder, and an empty part before the slash means the root. An
        // unresolvable folder makes the paths count as different.
        if (!realpath(barra ? (carpeta[0] ? carpeta : "/") : ".", real)) return false;
        snprintf(salida, PATH_MAX + 256, "%s/%s", real, nombre);
        return true;
    };
    char ca[PATH_MAX + 256], cb[PATH_MAX + 256];
    return canonica(a, ca) && canonica(b, cb) && !strcmp(ca, cb);
}

int sio_tarjeta_insertar(uint32_t puerto, const char *ruta) {
    if (puerto > 1) return -1;
    // A running job has to be collected first, since finishing it writes its result into the slot
    // about to be reused.
    sio_guardado_terminar(puerto, 1);
    TarjetaMemoria &t = ranuras[puerto];
    // Unsaved changes of the outgoing card are written before the slot is loaded again.
    if (t.montada) guardar_antes_de_soltar(puerto);
    tarjeta_poner_aviso(&t, sio_tarjeta_guardada, puerto);
    const TarjetaMemoria &otra = ranuras[1 - puerto];
    if (ruta && *ruta && otra.montada && mismo_archivo(ruta, otra.ruta)) {
        t.ruta[0] = 0;
        snprintf(t.error, sizeof t.error, "es la misma tarjeta que la del puerto %d (no se toca): %s",
                 (int)(1 - puerto) + 1, ruta);
        REG(0, "puerto %d: %s", (int)puerto + 1, t.error);
        // On refusal the port is left without a card, so the console sees an empty slot.
        sio_conectar_tarjeta(&sio, puerto, nullptr);
        return -1;
    }
    if (tarjeta_cargar(&t, ruta) != 0) {
        REG(0, "puerto %d: %s", (int)puerto + 1, t.error);
        sio_conectar_tarjeta(&sio, puerto, nullptr);
        return -1;
    }
    sio_conectar_tarjeta(&sio, puerto, &t);
    REG(2, "puerto %d: %s%s", (int)puerto + 1, t.ruta, t.sin_guardar ? " (nueva: se crea al primer guardado)" : "");
    return 0;
}

void sio_tarjetas_expulsar(void) {
    // Both jobs are finished first; a failed one marks its card unsaved again, and the loop below
    // then gives it one more try.
    sio_guardado_terminar(0, 1);
    sio_guardado_terminar(1, 1);
    for (uint32_t p = 0; p < 2; p++) {
        if (!ranuras[p].montada) continue;
        guardar_antes_de_soltar(p);
        sio_conectar_tarjeta(&sio, p, nullptr);
    }
}

// Reads the slot directly, bypassing the serial protocol and its timing.
int sio_tarjeta_leer_marco(uint32_t puerto, uint32_t marco, uint8_t *datos) {
    return puerto > 1 ? -1 : tarjeta_leer_marco(&ranuras[puerto], marco, datos);
}

int sio_tarjeta_escribir_marco(uint32_t puerto, uint32_t marco, const uint8_t *datos) {
    return puerto > 1 ? -1 : tarjeta_escribir_marco(&ranuras[puerto], marco, datos);
}

int sio_tarjeta_presente(uint32_t puerto) { return puerto > 1 ? 0 : ranuras[puerto].montada ? 1 : 0; }

int sio_tarjeta_guardar_ya(uint32_t puerto) { return puerto > 1 ? -1 : sio_tarjeta_guardar_fondo(puerto); }

void sio_tarjetas_esperar_guardado(void) {
    sio_guardado_terminar(0, 1);
    sio_guardado_terminar(1, 1);
}

// ---- Per-frame step ----

void sio_cuadro(void) {
    bool guion = !guion_ignorado;
    EstadoMando e{};
    lector_mandos(0, &e);
    if (guion && guion_activo[0]) {
        // Scripted buttons are added to the real ones, and the filter below sees the combination.
        e.botones |= guion_botones[0];
        e.conectado = 1;
    }
    if (sio_filtro_mando) {
        e.botones = sio_filtro_mando(0, e.botones);
        if (e.botones) e.conectado = 1;
    }
    uint16_t salida[2] = {0, 0};
    if (sio_gancho_mandos) {
        // The hook receives the local buttons and supplies both ports' values. Its axes stay
        // centred, as it passes none.
        sio_gancho_mandos(e.botones, salida);
        // Connecting is done just on a change of type, because it also resets the motor and
        // vibration bytes.
        if (sio.mandos[0].tipo != 1) sio_mando_conectar(&sio, 0, 1);
        sio_mando_poner(&sio, 0, salida[0], nullptr);
    } else {
        // Port 0 keeps a pad even when the reader reports none; its axes then rest at the centre.
        if (!sio.mandos[0].tipo) sio_mando_conectar(&sio, 0, 1);
        sio_mando_poner(&sio, 0, e.botones, e.conectado ? e.ejes : nullptr);
    }

    EstadoMando e1{};
    lector_mandos(1, &e1);
    if (guion && guion_activo[1]) e1.botones |= guion_botones[1];
    if (sio_filtro_mando) e1.botones = sio_filtro_mando(1, e1.botones);
    if (sio_gancho_mandos) {
        if (sio.mandos[1].tipo != 1) sio_mando_conectar(&sio, 1, 1);
        sio_mando_poner(&sio, 1, salida[1], nullptr);
    } else if (!e1.conectado) {
        // Unlike the first port, the second is unplugged when the reader reports no pad, so the
        // address byte goes unanswered.
        if (sio.mandos[1].tipo) sio_mando_conectar(&sio, 1, 0);
    } else {
        if (!sio.mandos[1].tipo) sio_mando_conectar(&sio, 1, 1);
        sio_mando_poner(&sio, 1, e1.botones, e1.ejes);
    }

    uint64_t ahora = ahora_ms();
    for (uint32_t p = 0; p < 2; p++) {
        // Collects a finished job without holding up the frame. It comes before the next check so
        // that a new save can start in the same frame.
        sio_guardado_terminar(p, 0);
        if (ranuras[p].montada && tarjeta_lista_para_guardar(&ranuras[p], ahora)) sio_tarjeta_guardar_fondo(p);
    }
}
