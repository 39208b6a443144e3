// CD-ROM command set: what a command does when its timer runs out. Numbers,
// response layouts and error codes are the console controller's, so the game's
// CD library works unchanged. Delays are in CPU cycles.
#include <cstring>

#include "dispositivos/cdrom.h"
#include "dispositivos/sector_cd.h"

static inline int bcd(uint8_t v) { return (v >> 4) * 10 + (v & 15); }

// The count is checked before the disc or the command code, and a code with no case here must come
// without parameters: 0x17 with one parameter ends as a parameter error, not as an unknown
// command.
static bool parametros_validos(uint8_t comando, int32_t n) {
    switch (comando) {
    case 0x02: return n == 3;
    case 0x03: return n <= 1;
    case 0x0D: return n == 2;
    case 0x0E: case 0x12: case 0x14: return n == 1;
    case 0x19: return n >= 1 && n <= 16;
    case 0x1D: return n <= 2;
    default: return n == 0;
    }
}

// Commands listed here run with an empty drive. The rest, unknown codes included, get
// CDROM_ERROR_NO_AHORA, which lets their cases read the track table without asking about the disc
// again.
static bool corre_sin_disco(uint8_t comando) {
    switch (comando) {
    case 0x01: case 0x02: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x19: case 0x1A: return true;
    default: return false;
    }
}

// Sends the status as it stands at the call, so whether a case changes c.estado before or after
// this decides which status the game sees first.
static void acuse(CdromUnidad *u) { cdrom_responder_byte(u, 3, u->c.estado); }

// Schedules the later reply of a two-part command. There is one slot, so arming it replaces a
// reply still waiting. The slot is cleared before the copy, so bytes must not point into
// c.segunda. A status passed in is the one of this moment, not of the moment the timer ends.
static void armar_segunda(CdromUnidad *u, uint8_t irq, const uint8_t *bytes, uint32_t cuenta, int64_t ciclos) {
    CdromControlador &c = u->c;
    memset(&c.segunda, 0, sizeof c.segunda);
    c.segunda.irq = irq;
    c.segunda.cuenta = (uint8_t)cuenta;
    if (cuenta) memcpy(c.segunda.bytes, bytes, cuenta);
    c.segunda_pendiente = 1;
    c.segunda_temporizador = ciclos;
    c.segunda_para_motor = 0;
}

static int pista_por_numero(const CdromUnidad *u, uint32_t numero) {
    for (uint32_t i = 0; i < u->imagen.n_pistas; i++)
        if (u->imagen.pistas[i].numero == numero) return (int)i;
    return -1;
}

// Turbo shortens a delay just for plain data work: the XA mode bit, playing, or seeking in order
// to play keep normal timing. It reads c.actividad, so callers must ask before they set the drive
// to rest.
static bool acelerable(const CdromUnidad *u) {
    return u->c.turbo > 1 && !(u->c.modo & CDROM_MODO_XA) && u->c.actividad != CDROM_BUSCA_TOCAR &&
           u->c.actividad != CDROM_TOCA;
}

void cdrom_respuesta_posicion(CdromUnidad *u) {
    CdromControlador &c = u->c;
    uint32_t lba = (c.actividad == CDROM_LEE || c.actividad == CDROM_TOCA) ? c.lba_actual : c.cabeza;
    // These values go out when there is no disc or no track covers the sector.
    uint8_t pista = 0xAA, indice = 1;
    uint32_t distancia = 0;
    int i = u->hay_disco ? disco_pista_de_lba(&u->imagen, (int32_t)lba) : -1;
    if (i >= 0) {
        const PistaDisco &p = u->imagen.pistas[i];
        pista = disco_bcd(p.numero);
        indice = (int64_t)(int32_t)lba >= p.lba_indice1 ? 1 : 0;
        // The distance has no sign, so before index 1 it counts down to zero. With index 1 at
        // sector 1150, sector 1000 gives index 0 and 150, sent as 00:02:00; sector 6150 gives
        // index 1 and 5000, sent as 01:06:50.
        int64_t d = (int64_t)(int32_t)lba - p.lba_indice1;
        distancia = (uint32_t)(d < 0 ? -d : d);
    }
    uint8_t m, s, f;
    disco_lba_a_msf((int32_t)lba, &m, &s, &f);
    uint8_t b[8] = {pista,
                    indice,
                    disco_bcd(distancia / 4500),
                    disco_bcd((distancia / 75) % 60),
                    disco_bcd(distancia % 75),
                    disco_bcd(m),
                    disco_bcd(s),
                    disco_bcd(f)};
    cdrom_responder(u, 3, b, 8, 0);
}

void cdrom_ejecutar_comando(CdromUnidad *u) {
    CdromControlador &c = u->c;
    const uint8_t cmd = c.comando;
    const uint8_t *p = c.comando_parametros;
    const int32_t n = c.comando_n_parametros;
    if (!parametros_validos(cmd, n)) {
        cdrom_responder_error(u, CDROM_ERROR_PARAMETROS);
        return;
    }
    if (u->hay_disco) {
        if (cmd == 0x00 || cmd > 0x1E) {
            cdrom_responder_error(u, CDROM_ERROR_COMANDO);
            return;
        }
    } else if (!corre_sin_disco(cmd)) {
        cdrom_responder_error(u, CDROM_ERROR_NO_AHORA);
        return;
    }

    // No default is needed: with a disc the codes that get here run from 0x01 to 0x1E and each has
    // a case, and without one corre_sin_disco lets through a subset of them.
    switch (cmd) {
    case 0x01:  // Getstat
        acuse(u);
        // The lid bit is cleared after the reply, so an opened lid is reported once and then
        // forgotten; with no disc it is set again and keeps being reported.
        c.estado &= (uint8_t)~CDROM_ST_TAPA;
        if (!u->hay_disco) c.estado |= CDROM_ST_TAPA;
        break;
    case 0x02:  // Setloc
        c.setloc_destino = (uint32_t)disco_msf_a_lba(bcd(p[0]), bcd(p[1]), bcd(p[2]));
        c.setloc_pendiente = 1;
        acuse(u);
        break;
    case 0x03: {  // Play
        acuse(u);
        // A track number wins over a pending Setloc and discards it. A number not on the disc
        // leaves the target at the current head position.
        uint32_t destino = c.cabeza;
        if (n >= 1 && p[0] != 0) {
            int i = pista_por_numero(u, (uint32_t)bcd(p[0]));
            if (i >= 0) destino = (uint32_t)u->imagen.pistas[i].lba_indice1;
            c.setloc_pendiente = 0;
        } else if (c.setloc_pendiente) {
            destino = c.setloc_destino;
            c.setloc_pendiente = 0;
        }
        c.contador_informe = 0;
        if (!(c.actividad == CDROM_TOCA && c.cabeza == destino)) cdrom_iniciar_busqueda(u, CDROM_BUSCA_TOCAR, destino);
        break;
    }
    case 0x04:  // Forward
    case 0x05:  // Backward
        acuse(u);
        break;
    case 0x06:  // ReadN
    case 0x1B:  // ReadS
        acuse(u);
        // A read with no new Setloc must not disturb one already running or still seeking, as a
        // fresh seek would restart it.
        if (!c.setloc_pendiente) {
            if (c.actividad != CDROM_BUSCA_LEER && c.actividad != CDROM_LEE)
                cdrom_iniciar_busqueda(u, CDROM_BUSCA_LEER, c.cabeza);
        } else {
            c.setloc_pendiente = 0;
            if (!(c.actividad == CDROM_LEE && c.cabeza == c.setloc_destino))
                cdrom_iniciar_busqueda(u, CDROM_BUSCA_LEER, c.setloc_destino);
        }
        break;
    case 0x07: {  // MotorOn
        bool encendido = (c.estado & CDROM_ST_MOTOR) != 0;
        acuse(u);
        c.estado |= CDROM_ST_MOTOR;
        armar_segunda(u, 2, &c.estado, 1, encendido ? 7666 : 16934400);
        break;
    }
    case 0x08: {  // Stop
        int64_t t = !(c.estado & CDROM_ST_MOTOR) ? 7547 : (c.modo & CDROM_MODO_DOBLE) ? 25845878 : 13863626;
        acuse(u);
        c.estado &= 0x1F;
        c.actividad = CDROM_REPOSO;
        if (c.turbo > 1 && t > 50401) t = 50401;
        uint8_t cero = 0;
        armar_segunda(u, 2, &cero, 1, t);
        // Must follow armar_segunda, which clears this mark. It ties the motor stop to the second
        // reply, whose status byte is already zero.
        c.segunda_para_motor = 1;
        break;
    }
    case 0x09: {  // Pause
        int64_t t = 7666;
        if (c.estado & (CDROM_ST_LEYENDO | CDROM_ST_BUSCANDO | CDROM_ST_TOCANDO)) {
            t = (c.modo & CDROM_MODO_DOBLE) ? 1097107 : 2168860;
            // Asked while c.actividad still says what is being interrupted. At double speed with a
            // turbo of 4 the wait drops from 1097107 to 274276 cycles; the floor below keeps a
            // large turbo from going under the idle delay of 7666.
            if (acelerable(u)) t /= c.turbo;
        }
        if (t < 7666) t = 7666;
        acuse(u);
        c.estado &= 0x1F;
        c.actividad = CDROM_REPOSO;
        armar_segunda(u, 2, &c.estado, 1, t);
        break;
    }
    case 0x0A:  // Init
        c.actividad = CDROM_REPOSO;
        c.segunda_pendiente = 0;
        c.estado = CDROM_ST_MOTOR;
        c.modo = CDROM_MODO_ENTERO;
        // Old replies go before the new one is sent, otherwise the purge could take the
        // acknowledgement with it. The status was reset above, so both replies show just the motor
        // bit.
        cdrom_purgar_respuestas(u);
        acuse(u);
        armar_segunda(u, 2, &c.estado, 1, 81102);
        break;
    case 0x0B:  // Mute
        c.silencio = 1;
        acuse(u);
        break;
    case 0x0C:  // Demute
        c.silencio = 0;
        acuse(u);
        break;
    case 0x0D:  // Setfilter
        c.filtro_archivo = p[0];
        c.filtro_canal = p[1];
        acuse(u);
        break;
    case 0x0E:  // Setmode
        c.modo = p[0];
        acuse(u);
        break;
    case 0x0F: {  // Getparam
        uint8_t b[5] = {c.estado, c.modo, 0x00, c.filtro_archivo, c.filtro_canal};
        cdrom_responder(u, 3, b, 5, 0);
        break;
    }
    case 0x10:  // GetlocL
        if (c.cabecera_valida) cdrom_responder(u, 3, c.ultima_cabecera, 8, 0);
        else cdrom_responder_error(u, CDROM_ERROR_NO_AHORA);
        break;
    case 0x11:  // GetlocP
        cdrom_respuesta_posicion(u);
        break;
    case 0x12:  // SetSession
        if (p[0] == 1) {
            acuse(u);
            armar_segunda(u, 2, &c.estado, 1, 201604);
        } else {
            cdrom_responder_error(u, CDROM_ERROR_VALOR);
        }
        break;
    case 0x13: {  // GetTN
        const ImagenDisco &img = u->imagen;
        uint8_t b[3] = {c.estado, 1, 1};
        if (img.n_pistas) {
            b[1] = disco_bcd(img.pistas[0].numero);
            b[2] = disco_bcd(img.pistas[img.n_pistas - 1].numero);
        }
        cdrom_responder(u, 3, b, 3, 0);
        break;
    }
    case 0x14: {  // GetTD
        int32_t lba;
        // Track 0 asks for the end of the disc. The reply has minutes and seconds but no frames,
        // so a start that is not on a whole second is rounded down.
        if (p[0] == 0) {
            lba = (int32_t)u->imagen.total_sectores;
        } else {
            int i = pista_por_numero(u, (uint32_t)bcd(p[0]));
            if (i < 0) {
                cdrom_responder_error(u, CDROM_ERROR_VALOR);
                break;
            }
            lba = u->imagen.pistas[i].lba_indice1;
        }
        uint8_t m, s, f;
        disco_lba_a_msf(lba, &m, &s, &f);
        uint8_t b[3] = {c.estado, disco_bcd(m), disco_bcd(s)};
        cdrom_responder(u, 3, b, 3, 0);
        break;
    }
    case 0x15:  // SeekL
    case 0x16:  // SeekP
        acuse(u);
        c.setloc_pendiente = 0;
        // Uses the last Setloc target even if an earlier command has already taken it, so a
        // repeated seek goes to the same place.
        cdrom_iniciar_busqueda(u, CDROM_BUSCA, c.setloc_destino);
        break;
    case 0x17:
    case 0x18:
        cdrom_responder_error(u, CDROM_ERROR_COMANDO);
        break;
    case 0x19:  // Test
        if (p[0] == 0x04) {
            acuse(u);
        } else if (p[0] == 0x05) {
            uint8_t b[2] = {0, 0};
            cdrom_responder(u, 3, b, 2, 0);
        } else if (p[0] == 0x20) {
            static const uint8_t version[4] = {0x94, 0x09, 0x19, 0xC0};  // controller date and version
            cdrom_responder(u, 3, version, 4, 0);
        } else {
            cdrom_responder_error(u, CDROM_ERROR_VALOR);
        }
        break;
    case 0x1A:  // GetID
        acuse(u);
        if (!u->hay_disco) {
            uint8_t b[8] = {0x08, 0x40, 0, 0, 0, 0, 0, 0};
            // An audio disc is recognised by its first track having mode 0, the value
            // disco_abrir_chd gives to AUDIO. It gets interrupt 5, like the empty drive; other
            // discs get interrupt 2 and the four region bytes.
            armar_segunda(u, 5, b, 8, 18944);
        } else if (u->imagen.n_pistas && u->imagen.pistas[0].modo == 0) {
            uint8_t b[8] = {0x0A, 0x90, 0, 0, 0, 0, 0, 0};
            armar_segunda(u, 5, b, 8, 18944);
        } else {
            uint8_t b[8] = {0x02, 0x00, 0x20, 0x00};
            memcpy(b + 4, u->region, 4);
            armar_segunda(u, 2, b, 8, 18944);
        }
        break;
    case 0x1C:  // Reset
        c.estado &= 0x1F;
        c.actividad = CDROM_REPOSO;
        c.segunda_pendiente = 0;
        c.modo = 0;
        cdrom_purgar_respuestas(u);
        acuse(u);
        break;
    case 0x1D: {  // GetQ
        acuse(u);
        uint8_t b[10] = {};
        armar_segunda(u, 2, b, 10, 100802);
        break;
    }
    case 0x1E:  // ReadTOC
        acuse(u);
        c.estado &= 0x1F;
        c.actividad = CDROM_REPOSO;
        armar_segunda(u, 2, &c.estado, 1, c.turbo > 1 ? 100802 : 16934400);
        break;
    }
}
