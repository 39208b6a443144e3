// Music replacement: the game asks for its songs through one routine with a request
// word; chosen songs are played instead from other XA audio (the mod's tracks in
// DATA/MASTER.XA, or raw XA files handed over by the live editor), decoded here and
// sent to the platform's replacement-music channel or the SPU's music input, with
// fades. Also what sounds in an online duel (the player's pick, the separate music,
// the result song), a WAV capture, a level meter, and the end credits' start signal.
// Main thread only.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dispositivos/archivo.h"
#include "dispositivos/cdrom.h"
#include "dispositivos/spu.h"
#include "dispositivos/xa.h"
#include "hd/medios.h"
#include "mods/eventos.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/cpu.h"
#include "nucleo/estado.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"
#include "red/red.h"

// Takes over the game's song requests and keeps one replacement song going at a time.
// musica_gancho_tocar reads the request word, settles which song should sound, and either stops
// the game's music and starts an own song or lets the request pass. musica_buscar turns a song
// number into a track key, empezar turns the key into a sector range, and musica_cuadro, meant to
// run once a frame, moves the fade and has alimentar decode sectors into the output queue. All of
// it shares the struct musica, of which the part m goes into save states. musica_iniciar must run
// first, since a zeroed struct would name song 0 as playing and as picked.
static const char ETIQUETA[] = "mods";

namespace {

// Guest addresses the rules read.
constexpr uint32_t DIR_PARAR_MUSICA = 0x800473CCu;
constexpr uint32_t DIR_GANADOR = 0x8009B165u;        // u8: 0 or 1, the side that won
constexpr uint32_t DIR_ORIGEN_DUELO = 0x8009B360u;   // u8: 255 in a Free Duel
constexpr uint32_t DIR_RIVAL_DUELO = 0x8009B361u;    // u8: the opponent's place
constexpr uint32_t DIR_PALABRA_RIVAL_39 = 0x80017D84u;
constexpr uint32_t PALABRA_RIVAL_39 = 0x08076FE8u;
constexpr uint32_t DIR_CREDITOS_MODO = 0x8009B26Cu, DIR_CREDITOS_FASE = 0x8009B26Eu;
constexpr uint32_t DIR_CREDITOS_SENAL = 0x8009B004u, DIR_CREDITOS_LISTO = 0x800F3A5Fu;
constexpr uint32_t DIR_CREDITOS_PUNTERO = 0x8009B45Cu;

// Track keys from here up are rows of the editor's list, lower ones are entries of the disc's
// track table, so one integer names both sources: editor row 3 is 0x40000003.
constexpr int32_t CLAVE_EDITOR = 0x40000000;
constexpr int32_t EDITOR_MAX = 64;
constexpr uint32_t SECTOR_EDITOR = 2304;
// Queue lengths at which alimentar stops topping up. The test comes before each sector, so the
// queue can pass the mark by one decoded sector.
constexpr int32_t COLA_CANAL = 17640, COLA_SPU = 9000;
constexpr int32_t SECTORES_POR_CUADRO = 64;  // a track without audio must not stall one frame
constexpr uint32_t WAV_CUADROS_MAX = 882000;  // 20 s
constexpr int32_t SILENCIO_CUADROS = 4096;
constexpr uint32_t ETIQUETA_MUSI = estado_etiqueta("MUSI");

// A song goes SUENA, FUNDIENDO, ESPERANDO (the queue drains) and back to CALLADA. The numbers are
// stored in save states and index NOMBRES_ESTADO, so neither order can change alone.
enum : uint32_t { CALLADA = 0, SUENA = 1, FUNDIENDO = 2, ESPERANDO = 3 };
const char *const NOMBRES_ESTADO[] = {"callada", "suena", "fundiendo", "esperando"};

// Stored whole in save states: the layout and its 200 bytes are fixed.
struct MusicaEstado {
    uint32_t estado;
    // Both -1 for none; pista is the key musica_buscar gave, from the disc table or the editor's
    // list.
    int32_t cancion, pista;
    // sector_fin is inclusive and sector is the next one to read, so sector may rest at sector_fin
    // + 1 until the loop wraps. Disc tracks count from the start of the disc, editor files from
    // their own first block.
    uint32_t sector_inicio, sector_fin, sector;
    // The XA file and channel numbers a sector must carry to be decoded.
    uint32_t archivo, canal;
    // nivel is the fade, 0..256, applied on top of the configured volume. siguiente is the song to
    // start once the fade has drained, -1 for silence.
    int32_t nivel, siguiente;
    uint32_t vueltas;
    XaFlujo xa;
};
static_assert(sizeof(MusicaEstado) == 200, "MusicaEstado is stored whole in save states");

// One song handed over by the live editor; sectores counts whole 2304-byte blocks. Rows move when
// one is removed, so a row number is no lasting name for a song.
struct CancionEditor {
    uint32_t cancion, sectores;
    char ruta[1100];
};

struct CancionMenu {
    uint64_t cancion;
    const char *es, *en;
};
// The duel songs the menus offer, in the menus' order.
const CancionMenu MENU[11] = {
    {32, "Duelo en el templo", "Temple duel"},         {29, "Duelo del principio", "First duel"},
    {30, "Duelo en el bosque", "Forest duel"},         {31, "Duelo en el desierto", "Desert duel"},
    {35, "Duelo de los guardianes", "Guardians' duel"}, {36, "Duelo del palacio", "Palace duel"},
    {33, "Duelo en las ruinas", "Ruins duel"},         {34, "Duelo de los magos", "Mages' duel"},
    {37, "Duelo del puesto 37", "Opponent 37 duel"},   {38, "Duelo del puesto 38", "Opponent 38 duel"},
    {39, "Duelo libre", "Free Duel"},
};

// Everything but m belongs to the running session: a loaded state leaves the open files, the
// editor's list and the player's pick as they are.
struct EstadoMusica {
    MusicaEstado m;
    int32_t volumen;  // Q15
    int32_t ruta;     // -1 undecided, 1 replacement-music channel, 0 SPU music input
    int32_t muda;     // -1 not read yet
    // ultima_pedida is the last song that reached the ordinary request rules, eleccion the
    // player's pick, pedida_en_linea the last one asked for during an online game-view duel. Each
    // is -1 for none.
    int32_t ultima_pedida, eleccion, pedida_en_linea;
    // First sector of MASTER.XA on the disc, and the offset its table adds to every track's
    // sectors.
    uint32_t xa_lba, base;
    // tabla tells that the table sector could be read at start. llamada_propia is up while
    // parar_juego runs the game's stop routine, so that the stop hook can tell our call from the
    // game's.
    bool tabla, llamada_propia;
    ArchivoLector editor;
    int32_t editor_abierto;
    CancionEditor editores[EDITOR_MAX];
    int32_t editores_cantidad;
    uint32_t sin_audio;  // wraps with no sector decoded in between
    // Sum of squared samples since the last level report; cuenta is the number of stereo frames in
    // it.
    double suma;
    uint32_t cuenta, segundos, vacias;
    FILE *wav;
    uint32_t wav_cuadros;
    uint32_t creditos;
    // The end song of an online duel has started, and a later request has shown it to be over.
    // Both stay set until musica_iniciar clears the struct.
    bool final_empezada, final_terminada;
};
EstadoMusica musica;
const int16_t SILENCIO[SILENCIO_CUADROS][2] = {};
XaSalida decodificado;

// Compares the song number alone; callers check the state as well, because a song keeps its number
// while it fades.
bool sonando_mano(int32_t s) { return musica.m.cancion == s; }

// Finds the entry a request word with bit 15 set refers to. The count is also held to the array's
// size, so an oversized count cannot read past it.
const CancionMod *entrada_por_indice(uint32_t indice) {
    for (uint32_t i = 0; i < mod_ajustes.cantidad_canciones && i < CANCIONES_MOD_MAX; i++)
        if (mod_ajustes.canciones[i].indice == indice) return &mod_ajustes.canciones[i];
    return nullptr;
}

void poner32(uint8_t *p, uint32_t x) {
    p[0] = (uint8_t)x, p[1] = (uint8_t)(x >> 8), p[2] = (uint8_t)(x >> 16), p[3] = (uint8_t)(x >> 24);
}
// The top byte is widened before its shift: as a plain int, a byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t leer32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Fills in the two lengths the header left at zero and closes the capture. With 882000 frames the
// data length is 3528000 bytes and the RIFF length 3528036, the 36 being the header bytes after
// that field.
void wav_tallas(void) {
    uint8_t t[4];
    poner32(t, musica.wav_cuadros * 4 + 36);
    fseek(musica.wav, 4, SEEK_SET);
    fwrite(t, 1, 4, musica.wav);
    poner32(t, musica.wav_cuadros * 4);
    fseek(musica.wav, 40, SEEK_SET);
    fwrite(t, 1, 4, musica.wav);
    fclose(musica.wav);
    musica.wav = nullptr;
}

// Writes a 44-byte PCM header for 44100 Hz, 16-bit stereo: 4 bytes a frame, hence 176400 bytes a
// second. If the header cannot be written whole the capture is dropped, and medir then skips it.
void wav_abrir(const char *ruta) {
    musica.wav = archivo_abrir(ruta, "wb");
    if (!musica.wav) return;
    uint8_t c[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0};
    poner32(c + 24, 44100);
    poner32(c + 28, 176400);
    c[32] = 4, c[34] = 16;
    memcpy(c + 36, "data", 4);
    if (fwrite(c, 1, sizeof c, musica.wav) != sizeof c) {
        fclose(musica.wav);
        musica.wav = nullptr;
    }
}

// While the route is still undecided (-1) this reads the SPU's queue, as it does for route 0.
int32_t cola(void) { return musica.ruta == 1 ? plataforma_musica_en_cola() : spu_musica_en_cola(); }

// Drops queued sound on the platform channel only. On the SPU route the queued frames stay, which
// is why ESPERANDO waits for an empty queue.
void vaciar_canal(void) {
    if (musica.ruta == 1) plataforma_musica_vaciar();
}

// Fades to silence. A song already fading or draining carries on, but loses the song that was to
// follow it.
void fundir(void) {
    if (musica.m.estado == SUENA) musica.m.estado = FUNDIENDO;
    musica.m.siguiente = -1;
}

void cerrar_editor(void) {
    if (musica.editor.flujo) archivo_lector_cerrar(&musica.editor);
    musica.editor = ArchivoLector{};
    musica.editor_abierto = -1;
}

// Keeps the file if this row is already open, so a row whose path changes has to be closed first,
// as musica_archivo_vivo does. On failure editor_abierto stays -1 from cerrar_editor.
void abrir_editor(int32_t i) {
    if (musica.editor_abierto == i && musica.editor.flujo) return;
    cerrar_editor();
    if (archivo_lector_abrir(&musica.editor, musica.editores[i].ruta) == 0)
        musica.editor_abierto = i;
    else
        musica.editor = ArchivoLector{};
}

// The track's two table words, or false when the table sector cannot be read.
bool leer_pista(int32_t k, uint32_t *primero, uint32_t *ultimo) {
    // The table is in the file's second sector, with one 8-byte pair per track from byte 8. Track
    // 254 takes bytes 2040..2047, the last that fit, so callers must keep k at 254 or below.
    uint8_t datos[2048];
    if (cdrom_leer_sector_datos((int32_t)(musica.xa_lba + 1), datos) != 0) return false;
    *primero = leer32(datos + 8 + 8 * k);
    *ultimo = leer32(datos + 12 + 8 * k);
    return true;
}

// Starts song s at once, whatever was sounding. If it has no usable source the state ends as
// CALLADA with no song, so callers need no check of their own.
void empezar(int32_t s) {
    MusicaEstado &m = musica.m;
    int32_t k = musica_buscar(s);
    bool bien = false;
    if (k >= CLAVE_EDITOR) {
        int32_t i = k - CLAVE_EDITOR;
        abrir_editor(i);
        if (musica.editor.flujo && musica.editores[i].sectores > 0) {
            m.sector_inicio = m.sector = 0;
            m.sector_fin = musica.editores[i].sectores - 1;
            // These match the subheader sector_editor makes up; with other values alimentar would
            // skip every block of the file.
            m.archivo = 1;
            m.canal = 0;
            bien = true;
            REG(2, "música propia: canción %d desde el editor (%u sectores, %s)", s, musica.editores[i].sectores,
                musica.editores[i].ruta);
        } else {
            mods_aviso("música propia: no se pudo abrir %s", musica.editores[i].ruta);
        }
    } else if (k >= 0) {
        uint32_t p = 0, u = 0;
        // A pair of two zero words counts as an empty slot.
        if (musica.tabla && k <= 254 && leer_pista(k, &p, &u) && (p || u)) {
            // The low 24 bits are sector offsets; the high bytes carry the XA file (first word)
            // and channel (second). With the file at sector 1000 and base 0, the words 0x01000010
            // and 0x02000050 give sectors 1016..1080, file 1, channel 2.
            uint32_t primero = musica.xa_lba + musica.base + (p & 0xFFFFFF);
            uint32_t ultimo = musica.xa_lba + musica.base + (u & 0xFFFFFF);
            // A damaged table must not send the reader backwards or past the end of the disc.
            if (ultimo >= primero && ultimo < cdrom_sectores()) {
                m.sector_inicio = m.sector = primero;
                m.sector_fin = ultimo;
                m.archivo = (p >> 24) & 0x1F;
                m.canal = u >> 24;
                bien = true;
                REG(2, "música propia: canción %d → pista XA %d (sectores %u..%u, archivo %d canal %d)", s, k,
                    primero, ultimo, (int)m.archivo, (int)m.canal);
            }
        }
        if (!bien) mods_aviso("música propia: la canción %d (pista %d) no está en la tabla de MASTER.XA del disco", s, k);
    }
    if (!bien) {
        m.cancion = -1;
        m.estado = CALLADA;
        return;
    }
    // Starting from zero makes the song fade in: musica_cuadro adds 16 a frame and reaches 256
    // after 16 frames.
    m.nivel = 0;
    m.vueltas = 0;
    m.cancion = s;
    m.pista = k;
    m.estado = SUENA;
    musica.sin_audio = 0;
    // The decoder carries history from sector to sector, and what the previous song left would
    // colour the first samples of this one.
    xa_reiniciar(&m.xa);
    vaciar_canal();
}

// The request rule: song s is to sound as an own song.
void pedir(int32_t s) {
    MusicaEstado &m = musica.m;
    switch (m.estado) {
    case CALLADA: empezar(s); break;
    case SUENA:
        // Asking again for the song that sounds changes nothing, so it is not restarted.
        if (!sonando_mano(s)) m.estado = FUNDIENDO, m.siguiente = s;
        break;
    case FUNDIENDO:
        // The song comes back from its present level rather than from the start. siguiente may
        // keep an older song here; that does no harm, as each step from SUENA to FUNDIENDO sets it
        // anew.
        if (sonando_mano(s))
            m.estado = SUENA;
        else
            m.siguiente = s;
        break;
    // The old song is already draining, so only the successor changes, and the last request wins.
    default: m.siguiente = s;
    }
}

void enviar(const int16_t *cuadros, int32_t n) {
    // Both settings are read at the first push and kept. The zero-length send tests whether the
    // platform channel works before it is chosen.
    if (musica.muda < 0) musica.muda = config_bool("MUSICA_MUDA", 0);
    if (musica.ruta < 0)
        musica.ruta = config_bool("MUSICA_TIEMPO_REAL", 1) && plataforma_musica_enviar(nullptr, 0, 44100) == 0 ? 1 : 0;
    for (int32_t hecho = 0; hecho < n;) {
        // Real audio goes out in a single pass, which is why cuadros is not advanced. Muted audio
        // is replaced by silence of the same length, so queue and song position move as usual:
        // 10000 frames go out as 4096, 4096 and 1808.
        int32_t trozo = musica.muda ? (n - hecho < SILENCIO_CUADROS ? n - hecho : SILENCIO_CUADROS) : n;
        const int16_t *d = musica.muda ? &SILENCIO[0][0] : cuadros;
        // If the channel refuses a block, the same block goes to the SPU on the next line, and the
        // route stays there until musica_iniciar.
        if (musica.ruta == 1 && plataforma_musica_enviar(d, trozo, 44100) != 0) musica.ruta = 0;
        if (musica.ruta == 0) spu_musica_empujar(d, trozo, 44100);
        hecho += trozo;
    }
}

// Measures and captures the decoded sound before mute, fade and volume, so a muted run still gives
// a true level and WAV.
void medir(const int16_t *cuadros, uint32_t n) {
    for (uint32_t i = 0; i < 2 * n; i++) musica.suma += (double)cuadros[i] * cuadros[i];
    musica.cuenta += n;
    if (musica.wav) {
        // Only what still fits under the limit is written; once full, the file is finished and
        // closed while the song plays on.
        uint32_t cabe = WAV_CUADROS_MAX - musica.wav_cuadros, k = n < cabe ? n : cabe;
        if (fwrite(cuadros, 4, k, musica.wav) == k) musica.wav_cuadros += k;
        if (musica.wav_cuadros >= WAV_CUADROS_MAX) wav_tallas();
    }
    // Blocks seldom end on an exact second, so the mean divides by the frames really counted, two
    // samples each. Silence is reported as -99 because its logarithm has no finite value.
    if (musica.cuenta >= 44100) {
        double rms = sqrt(musica.suma / (2.0 * musica.cuenta));
        musica.segundos++;
        if (musica.segundos <= 3 || musica.segundos % 30 == 0)
            REG(2, "música propia: %u s · nivel %.1f dBFS · cola vacía %u veces", musica.segundos,
                rms > 0 ? 20 * log10(rms / 32768) : -99.0, musica.vacias);
        musica.suma = 0;
        musica.cuenta = 0;
    }
}

// A raw form-2 audio sector around 2304 bytes of an editor file: file 1, channel 0,
// stereo 37800 Hz 4-bit.
bool sector_editor(uint32_t sector, uint8_t *crudo) {
    memset(crudo, 0, 2352);
    // The sync pattern of a raw sector: ten 0xFF bytes between two zeros.
    memset(crudo + 1, 0xFF, 10);
    crudo[15] = 2;
    const uint8_t sub[4] = {0x01, 0x00, 0x64, 0x01};
    // The XA layout holds the subheader twice in a row, followed by the audio at byte 24.
    memcpy(crudo + 16, sub, 4);
    memcpy(crudo + 20, sub, 4);
    // 64 bits: a 32-bit offset wraps past 4 GB.
    return archivo_lector_leer(&musica.editor, (int64_t)sector * SECTOR_EDITOR, crudo + 24, SECTOR_EDITOR) == 0;
}

// Tops the queue up from the current position, one sector at a time. The song loops here, and a
// source that fails or holds no audio ends in CALLADA.
void alimentar(void) {
    MusicaEstado &m = musica.m;
    uint8_t crudo[2352];
    for (int leidos = 0; leidos < SECTORES_POR_CUADRO; leidos++) {
        if (cola() >= (musica.ruta == 1 ? COLA_CANAL : COLA_SPU)) return;
        // sector_fin has been read, so the song starts over. Each wrap raises sin_audio and each
        // decoded sector clears it; a count of 2 means a whole pass gave no sound, and the song is
        // given up instead of looping forever.
        if (m.sector > m.sector_fin) {
            m.sector = m.sector_inicio;
            m.vueltas++;
            xa_reiniciar_remuestreo(&m.xa);
            if (++musica.sin_audio >= 2) {
                mods_aviso("música propia: la pista %d no tiene audio", m.pista);
                m.estado = CALLADA;
                return;
            }
        }
        // Advanced before the read, so a sector that cannot be read is skipped and not tried
        // again.
        uint32_t sector = m.sector++;
        if (m.pista >= CLAVE_EDITOR) {
            // The song needs its own row's file open. After a removal, or a failed reopening on
            // loading a state, it falls silent here.
            if (m.pista - CLAVE_EDITOR != musica.editor_abierto || !musica.editor.flujo) {
                m.estado = CALLADA;
                return;
            }
            if (!sector_editor(sector, crudo)) continue;
        } else if (cdrom_leer_sector_crudo((int32_t)sector, crudo) != 0) {
            continue;
        }
        XaInfoSector info;
        // XA tracks are interleaved on the disc, so the range also holds sectors of other
        // channels; these are passed over.
        if (!xa_leer_subcabecera(crudo, 0, &info) || info.archivo != m.archivo || info.canal != m.canal) continue;
        uint32_t n = xa_decodificar_sector(&m.xa, crudo, 0, &decodificado);
        if (!n) continue;
        enviar(&decodificado.cuadros[0][0], (int32_t)n);
        medir(&decodificado.cuadros[0][0], n);
        musica.sin_audio = 0;
    }
}

// The registers come back as they were: the request word stays in a0 for what follows.
void parar_juego(CpuContexto *ctx) {
    uint32_t r[32], hi = ctx->hi, lo = ctx->lo;
    memcpy(r, ctx->r, sizeof r);
    // The game's stop routine is itself hooked. Without this flag musica_gancho_parar would take
    // our call for a stop by the game and fade the own song.
    musica.llamada_propia = true;
    mods_llamar_juego(ctx, DIR_PARAR_MUSICA, 0x7000, 0, 0, 0);
    musica.llamada_propia = false;
    memcpy(ctx->r, r, sizeof r);
    ctx->hi = hi;
    ctx->lo = lo;
}

// The song a player picks against the song the online duel asked for.
void elegir(void) {
    // The pick counts while nothing has been asked for yet or a duel song (29..39) was; other
    // songs keep their place. With pick 35, a request for 30 gives 35 and one for 20 gives 20. The
    // separate music is passed 0 when the pick wins and 1 otherwise, and in the latter case no own
    // song is wanted.
    int32_t e = musica.eleccion, a = musica.pedida_en_linea, objetivo;
    bool aparte = musica_aparte_activa();
    if (e >= 0 && (a == -1 || (a >= 29 && a <= 39))) {
        objetivo = e;
        if (aparte) musica_aparte_pausa(0);
    } else {
        if (aparte) musica_aparte_pausa(1);
        objetivo = aparte ? -1 : a;
    }
    // A song without a replacement leads to silence, not to the game's version.
    if (objetivo >= 0 && musica_buscar(objetivo) >= 0)
        pedir(objetivo);
    else
        fundir();
}

void registrar_ganchos(void) {
    gancho_registrar("musica.tocar", musica_gancho_tocar, nullptr);
    gancho_registrar("musica.parar", musica_gancho_parar, nullptr);
}

// The end credits wait for a signal tied to the game's own song, which does not come when that
// song is replaced. This counts the frames spent waiting and then gives the signal itself.
void creditos(void) {
    CpuContexto *ctx = motor_cpu;
    if (!ctx) return;
    uint32_t puntero = bus_leer32(ctx, DIR_CREDITOS_PUNTERO);
    // The tests run from left to right: the pointer is checked to lie in guest RAM's 0x80 range
    // before the halfword behind it is read.
    bool esperan = (bus_leer8(ctx, DIR_CREDITOS_MODO) & 0x1F) == 15 && (bus_leer8(ctx, DIR_CREDITOS_FASE) & 0x0F) == 2 &&
                   bus_leer8(ctx, DIR_CREDITOS_SENAL) == 0 && bus_leer8(ctx, DIR_CREDITOS_LISTO) != 0 &&
                   (puntero >> 24) == 0x80 && !(bus_leer16(ctx, puntero + 0x40) & 0x80);
    // Any frame without the wait restarts the count, so only an unbroken wait leads to the signal.
    if (!esperan) {
        musica.creditos = 0;
        return;
    }
    bool propia = musica.m.estado == SUENA && musica.m.cancion >= 0;
    // 20 frames are enough when an own song is known to sound; otherwise the game gets 300 to give
    // the signal itself.
    if (++musica.creditos >= (propia ? 20u : 300u)) {
        bus_escribir8(ctx, DIR_CREDITOS_SENAL, 1);
        REG(2, "créditos del final: la canción del juego no suena (%s); se les da la señal para empezar",
            propia ? "música propia" : "reemplazada");
        musica.creditos = 0;
    }
}

// Builds a plain request word with the song in bits 4..11 and bit 15 clear. For w = 0x7273 (song
// 39) and s = 38 it gives 0x7263, or 0x7260 when the low four bits are not kept.
uint32_t palabra_con_cancion(uint32_t w, int32_t s, bool bajos) {
    return ((uint32_t)s & 0xFF) << 4 | 0x7000 | (bajos ? (w & 0xF) : 0);
}

// Checks a block read from a save state before it replaces the live one, since its sectors and
// track key are later used without further tests.
bool musi_valido(const MusicaEstado &e) {
    if (e.estado > ESPERANDO || e.nivel < 0 || e.nivel > 256) return false;
    if (e.estado == CALLADA) return true;  // the decoder starts afresh with the next song
    if (e.xa.cuenta_fase < 1 || e.xa.cuenta_fase > 6) return false;
    if (e.pista >= CLAVE_EDITOR) {
        int32_t i = e.pista - CLAVE_EDITOR;
        // The editor's list is not saved, so the row must exist now and have the same length as
        // when the state was made.
        if (i >= musica.editores_cantidad || musica.editores[i].sectores == 0) return false;
        return e.sector_inicio == 0 && e.sector_fin == musica.editores[i].sectores - 1 && e.sector <= e.sector_fin + 1;
    }
    // The same limits empezar keeps; one past sector_fin is allowed because the wrap happens at
    // the next read.
    return e.pista >= 0 && e.pista <= 254 && e.sector_inicio <= e.sector_fin && e.sector_fin < cdrom_sectores() &&
           e.sector >= e.sector_inicio && e.sector <= e.sector_fin + 1;
}

}  // namespace

void musica_iniciar(void) {
    // Loaded before anything else because musica_aparte_activa is asked further down, when
    // deciding on the hooks.
    musica_aparte_cargar();
    // The editor file and the capture must be closed before the memset, which would lose their
    // handles.
    cerrar_editor();
    if (musica.wav) fclose(musica.wav);
    memset(&musica, 0, sizeof musica);
    // Zero is a valid song and track, so "none" has to be written after the clearing.
    musica.m.cancion = musica.m.pista = musica.m.siguiente = -1;
    xa_reiniciar(&musica.m.xa);
    musica.ruta = musica.muda = -1;
    musica.ultima_pedida = musica.eleccion = musica.pedida_en_linea = -1;
    musica.editor_abierto = -1;
    // Clamped: above 100 % the Q15 word passes unity, and the product overflows.
    int v = config_entero("MUSIC_VOLUME", 100);
    v = v < 0 ? 0 : v > 100 ? 100 : v;
    // 100 gives 32767 and 50 gives 16383.
    musica.volumen = v * 32767 / 100;
    const char *wav = config_texto("MUSICA_WAV");
    if (wav && *wav) wav_abrir(wav);
    uint32_t propias = mod_ajustes.cantidad_canciones;
    if (propias) {
        uint32_t lba = 0;
        uint8_t datos[2048];
        if ((cdrom_buscar_archivo("DATA/MASTER.XA", &lba, nullptr) == 0 ||
             cdrom_buscar_archivo("MASTER.XA", &lba, nullptr) == 0) &&
            cdrom_leer_sector_datos((int32_t)lba + 1, datos) == 0) {
            musica.xa_lba = lba;
            // The table sector's first word is the base; a value above 1024 is not taken as one,
            // and 0 is used.
            musica.base = leer32(datos) > 1024 ? 0 : leer32(datos);
            musica.tabla = true;
        } else {
            mods_aviso("música propia: el disco no tiene DATA/MASTER.XA");
        }
    }
    // The hooks go in only when something could need them; otherwise the game's music runs
    // untouched.
    if (propias || mod_ajustes.cargado || config_bool("EDITOR_VIVO", 0) || musica_aparte_activa() || red_activa())
        registrar_ganchos();
    if (propias) REG(2, "música propia: %d canciones reemplazadas", (int)propias);
}

// For a network set up after musica_iniciar. The cases with mod songs, a loaded mod or the live
// editor are left out because musica_iniciar registers the hooks for them whatever the network
// state.
void musica_iniciar_red(void) {
    musica_aparte_cargar();
    if ((musica_aparte_activa() || red_activa()) && !mod_ajustes.cantidad_canciones && !mod_ajustes.cargado &&
        !config_bool("EDITOR_VIVO", 0))
        registrar_ganchos();
}

void musica_cuadro(void) {
    creditos();
    MusicaEstado &m = musica.m;
    uint64_t t0 = m.estado != CALLADA ? plataforma_microsegundos() : 0;
    switch (m.estado) {
    case SUENA:
        // An empty queue at level 0 is just a song's first frame, not a dropout, so it is not
        // counted.
        if (cola() == 0 && m.nivel > 0) musica.vacias++;
        m.nivel = m.nivel + 16 > 256 ? 256 : m.nivel + 16;
        alimentar();
        break;
    case FUNDIENDO:
        // From 256 the fade lasts 29 frames. Sectors keep coming meanwhile, or the queue could run
        // dry before the level reaches zero.
        m.nivel -= 9;
        if (m.nivel > 0) {
            alimentar();
        } else {
            m.nivel = 0;
            m.estado = ESPERANDO;
            vaciar_canal();
        }
        break;
    case ESPERANDO:
        // The next song waits for the old one's queued frames, which would otherwise be heard
        // again as the level rises.
        if (cola() == 0) {
            m.estado = CALLADA;
            if (m.siguiente >= 0) {
                int32_t s = m.siguiente;
                m.siguiente = -1;
                empezar(s);
            } else {
                m.cancion = -1;
            }
        }
        break;
    default: break;
    }
    // Both factors at their highest give 32767, so the result fits the 16-bit volume; a half-way
    // fade (128) at full volume gives 16383.
    int32_t nivel = musica.volumen * m.nivel / 256;
    spu_musica_volumen((uint16_t)nivel, (uint16_t)nivel);
    if (musica.ruta == 1) plataforma_musica_volumen(nivel);
    if (t0) motor_us_musica += plataforma_microsegundos() - t0;
}

// Returns 1 when the request has been dealt with here and 0 when the game is to go on with it,
// perhaps with a changed word in a0. The online rules come first, then the Free Duel rule, the
// player's pick and the search for an own song.
uint32_t musica_gancho_tocar(CpuContexto *ctx) {
    MusicaEstado &m = musica.m;
    // With bit 15 set the low 15 bits are an index into the mod's songs; otherwise bits 4..11 are
    // the song, so 0x7203 asks for song 32.
    uint32_t w = ctx->r[4] & 0xFFFF;
    auto escribir = [&](uint32_t palabra) {
        w = palabra & 0xFFFF;
        ctx->r[4] = (ctx->r[4] & 0xFFFF0000u) | w;
    };
    REG(3, "música: el juego pide %04X (cuadro %llu)", w, (unsigned long long)mods_cuadro_contador);
    uint32_t rol = red_rol();
    // Once the end song has begun, the next request means the game has moved on. For roles 1 and 2
    // it is answered with silence and marks the end music as finished.
    if (musica.final_empezada && (rol == 1 || rol == 2)) {
        if (!musica.final_terminada)
            REG(2, "duelo en línea: terminó la música del final (el juego pide %04X)", w);
        musica.final_terminada = true;
        parar_juego(ctx);
        ctx->r[2] = 0;
        return 1;
    }
    bool g = red_activa() && red_vista_juego() && rol >= 1;
    bool en_linea = red_activa() != 0;
    int32_t pedida = -1;  // the end song asked for, in plain form
    if (en_linea) {
        if (w & 0x8000) {
            const CancionMod *e = entrada_por_indice(w & 0x7FFF);
            if (e && (e->bgm == 46 || e->bgm == 47)) pedida = (int32_t)e->bgm;
        } else if (((w >> 4) & 0xFF) == 46 || ((w >> 4) & 0xFF) == 47) {
            pedida = (int32_t)((w >> 4) & 0xFF);
        }
    }
    if (pedida >= 0) {
        // An indexed word is turned into a plain one first, because the replacement below writes
        // into the song bits.
        if (w & 0x8000) escribir(palabra_con_cancion(w, pedida, true));
        // Unless both end songs have own versions, everyone gets 46, so the machines do not
        // differ.
        bool sin_propias = musica_buscar(46) < 0 || musica_buscar(47) < 0;
        int32_t fin = sin_propias ? 46
                      : (rol == 1 || rol == 2) ? (bus_leer8(ctx, DIR_GANADOR) == rol - 1 ? 46 : 47)
                                               : pedida;
        // Swaps the song bits alone: 0x72E3 (46) becomes 0x72F3 (47). The request then runs on
        // through the ordinary rules below.
        escribir((w & 0xF00F) | (uint32_t)fin << 4);
        if (!musica.final_empezada)
            REG(2, "duelo en línea: terminó, suena la música de %s%s", fin == 46 ? "victoria" : "derrota",
                sin_propias ? " (la del juego, igual en las dos máquinas)" : "");
        musica.final_empezada = true;
        musica_aparte_terminar();
    } else if (musica_aparte_activa() || musica.final_empezada || g) {
        parar_juego(ctx);
        if (g && !musica.final_empezada) {
            if (w & 0x8000) {
                const CancionMod *e = entrada_por_indice(w & 0x7FFF);
                musica.pedida_en_linea = e ? (int32_t)e->bgm : -1;
            } else {
                musica.pedida_en_linea = (int32_t)((w >> 4) & 0xFF);
            }
            // With the separate music on and no pick there is nothing to choose between.
            if (!(musica_aparte_activa() && musica.eleccion < 0)) elegir();
        }
        ctx->r[2] = 0;
        return 1;
    }
    int32_t s;
    bool pista = (w & 0x8000) != 0;
    if (pista) {
        const CancionMod *e = entrada_por_indice(w & 0x7FFF);
        // The mod has no song for this index, so the own song fades and the game handles the
        // request.
        if (!e || (int32_t)e->bgm < 0) {
            fundir();
            return 0;
        }
        s = (int32_t)e->bgm;
    } else {
        s = (int32_t)((w >> 4) & 0xFF);
    }
    // In a Free Duel the general song 39 gives way to the opponent's own: 37 and 38 use their
    // number, and 39 uses 38 only if the expected word is found in guest memory.
    if (s == 39 && mod_ajustes.cargado && bus_leer8(ctx, DIR_ORIGEN_DUELO) == 255) {
        int32_t r = (int32_t)bus_leer8(ctx, DIR_RIVAL_DUELO), nuevo = -1;
        if (r == 37 || r == 38) nuevo = r;
        if (r == 39 && bus_leer32(ctx, DIR_PALABRA_RIVAL_39) == PALABRA_RIVAL_39) nuevo = 38;
        if (nuevo >= 0) {
            REG(2, "música: Free Duel contra el puesto %d → canción %d en vez de la %d", r, nuevo, 39);
            // The low bits of an indexed word belong to the index, so they are kept only from a
            // plain one. The word is plain from here on, which lets the player's pick apply below.
            escribir(palabra_con_cancion(w, nuevo, !pista));
            pista = false;
            s = nuevo;
        }
    }
    int32_t e = musica.eleccion;
    if (e >= 0 && s >= 29 && s <= 39 && s != e && !pista) {
        REG(2, "música: el jugador eligió la canción %d (el juego pedía la %d)", e, s);
        s = e;
        escribir(palabra_con_cancion(w, e, false));
    }
    // Noted even when the game plays the song itself, so that musica_archivo_vivo can replace it
    // while it sounds.
    musica.ultima_pedida = s;
    if (musica_buscar(s) >= 0) {
        // The game's music stops before the own song takes over, or both would sound together.
        parar_juego(ctx);
        if (m.estado == CALLADA) {
            empezar(s);
            ctx->r[2] = 0;
        } else if ((m.estado == SUENA || m.estado == FUNDIENDO) && sonando_mano(s)) {
            m.estado = SUENA;
        } else {
            pedir(s);
            ctx->r[2] = 0;
        }
        return 1;
    }
    // The game plays this one: the own song fades out and nothing may follow it.
    if (m.estado == SUENA) m.estado = FUNDIENDO;
    if (m.estado != CALLADA) m.siguiente = -1;
    return 0;
}

// A stop by the game fades the own song too; the stops made by parar_juego are ignored. Returning
// 0 leaves the game's routine to do its work.
uint32_t musica_gancho_parar(CpuContexto *) {
    if (!musica.llamada_propia && musica.m.estado == SUENA) fundir();
    return 0;
}

// Serves both saving and loading. A load goes into a copy first, so a read error leaves the
// playing music untouched.
void musica_estado_guardar(FlujoEstado *f) {
    estado_seccion(f, ETIQUETA_MUSI, 1);
    if (!estado_leyendo(f)) {
        estado_bytes(f, &musica.m, sizeof musica.m);
        return;
    }
    MusicaEstado copia;
    estado_bytes(f, &copia, sizeof copia);
    if (f->error) return;
    // In an online game-view duel the two machines' music must not follow a state.
    if (red_activa() && red_vista_juego() && red_rol() >= 1) return;
    if (!musi_valido(copia)) {
        REG(0, "música: el bloque MUSI del estado no vale; la música queda callada");
        memset(&musica.m, 0, sizeof musica.m);
        musica.m.cancion = musica.m.pista = musica.m.siguiente = -1;
        xa_reiniciar(&musica.m.xa);
        vaciar_canal();
        return;
    }
    musica.m = copia;  // the XA rings' positions are masked where they are used
    // The state holds the row but no open file. If opening fails, alimentar finds no matching file
    // and goes silent.
    if (copia.estado != CALLADA && copia.pista >= CLAVE_EDITOR) abrir_editor(copia.pista - CLAVE_EDITOR);
    // Frames queued before the load belong to another moment of the music.
    vaciar_canal();
}

void musica_wav_cerrar(void) {
    if (musica.wav) wav_tallas();
}

void musica_empieza_en_linea(void) {
    if (musica.final_empezada) return;
    // The own song is cut at once rather than faded, as its tail would sound over the separate
    // music.
    if (musica_aparte_activa() && musica.eleccion < 0 && musica.m.estado != CALLADA) {
        REG(2, "música: empieza el duelo en línea: se calla la canción %d (suena la aparte)", musica.m.cancion);
        musica.m.estado = CALLADA;
        musica.m.cancion = -1;
        vaciar_canal();
    }
    elegir();
}

uint32_t musica_final_estado(void) { return musica.final_terminada ? 2 : musica.final_empezada ? 1 : 0; }

int32_t musica_actual(void) {
    return musica.m.estado == SUENA || musica.m.estado == ESPERANDO ? musica.m.cancion : -1;
}

// Rows run from 0 to 10 and any other gives -1, so a caller can count up until then. Either name
// pointer may be null.
int32_t musica_tabla(int32_t fila, const char **es, const char **en) {
    if (fila < 0 || fila > 10) return -1;
    if (es) *es = MENU[fila].es;
    if (en) *en = MENU[fila].en;
    return (int32_t)MENU[fila].cancion;
}

bool musica_tiene_propia(int32_t cancion) { return musica_buscar(cancion) >= 0; }

// A song without an own version is stored as no pick. Once the end song has started the pick is
// kept but changes nothing that sounds.
void musica_menu_elegida(int32_t cancion) {
    musica.eleccion = cancion >= 0 && musica_tiene_propia(cancion) ? cancion : -1;
    if (musica.final_empezada) return;
    REG(2, "música: el jugador eligió %d en el menú (el juego pidió la %d)", musica.eleccion, musica.pedida_en_linea);
    elegir();
}

void musica_fijar_eleccion(int32_t cancion) {
    musica.eleccion = cancion >= 0 && musica_tiene_propia(cancion) ? cancion : -1;
}

int32_t musica_buscar(int32_t cancion) {
    // Without this, -1 cast to unsigned would match a mod entry whose bgm holds the same all-ones
    // value.
    if (cancion < 0) return -1;
    // The editor's files come first and so override the mod's track for the same song.
    for (int32_t i = 0; i < musica.editores_cantidad; i++)
        if (musica.editores[i].cancion == (uint32_t)cancion) return CLAVE_EDITOR + i;
    for (uint32_t i = 0; i < mod_ajustes.cantidad_canciones && i < CANCIONES_MOD_MAX; i++)
        if (mod_ajustes.canciones[i].bgm == (uint32_t)cancion) return (int32_t)mod_ajustes.canciones[i].indice;
    return -1;
}

void musica_estado_json(char *salida, int32_t tamano) {
    if (!salida || tamano <= 0) return;
    const MusicaEstado &m = musica.m;
    // The JSON's "volumen" is the fade level 0..256, not the configured volume. The mask keeps the
    // name index within the four states.
    snprintf(salida, (size_t)tamano, "{\"estado\":\"%s\",\"cancion\":%d,\"pista\":%d,\"sector\":%u,\"vueltas\":%u,\"volumen\":%d}",
             NOMBRES_ESTADO[m.estado & 3], m.cancion, m.pista, m.sector, m.vueltas, m.nivel);
}

void musica_refrescar(void) {
    if (musica.m.cancion >= 0 && !musica_tiene_propia(musica.m.cancion)) fundir();
}

// Sets or replaces the editor's file for a song, or removes it when the path is null or empty,
// then applies the change to what sounds. Returns 0, or -1 with the reason in salida, and a
// refused file leaves the list as it was.
int musica_archivo_vivo(uint32_t cancion, const char *ruta, char *salida, int32_t tamano) {
    auto responder = [&](int r, const char *formato, int32_t n) {
        if (salida && tamano > 0) snprintf(salida, (size_t)tamano, formato, n);
        return r;
    };
    // A request word has eight bits for the song, so a higher number could not be asked for.
    if (cancion > 255) return responder(-1, "canción fuera de 0..255", 0);
    int32_t s = (int32_t)cancion, fila = -1;
    for (int32_t i = 0; i < musica.editores_cantidad; i++)
        if (musica.editores[i].cancion == cancion) fila = i;
    if (ruta && *ruta) {
        ArchivoLector l{};
        // A path that does not fit would be kept cut, naming another file.
        if (strlen(ruta) >= sizeof musica.editores[0].ruta || archivo_lector_abrir(&l, ruta) != 0)
            return responder(-1, "no se pudo abrir el archivo", 0);
        int64_t largo = l.tamano;
        archivo_lector_cerrar(&l);
        if (largo < (int64_t)SECTOR_EDITOR) return responder(-1, "el archivo no tiene audio XA", 0);
        if (fila < 0) {
            if (musica.editores_cantidad >= EDITOR_MAX) return responder(-1, "demasiadas canciones", 0);
            fila = musica.editores_cantidad++;
        }
        CancionEditor &c = musica.editores[fila];
        c.cancion = cancion;
        // An incomplete last block is dropped: 5000 bytes make 2 sectors and leave 392 bytes
        // unused.
        c.sectores = (uint32_t)(largo / SECTOR_EDITOR);
        snprintf(c.ruta, sizeof c.ruta, "%s", ruta);
        if (musica.editor_abierto == fila) cerrar_editor();
    } else if (fila >= 0) {
        // The last row moves into the gap, so the row number of the open file may no longer fit;
        // the file is closed first.
        cerrar_editor();
        musica.editores[fila] = musica.editores[--musica.editores_cantidad];
    }
    MusicaEstado &m = musica.m;
    if ((m.estado == SUENA || m.estado == FUNDIENDO) && sonando_mano(s)) {
        if (!musica_tiene_propia(s)) {
            fundir();
        } else {
            // Set to silent and started again from the beginning, since the old sector range
            // belongs to the former source.
            m.estado = CALLADA;
            empezar(s);
        }
        return responder(0, "sonaba: suena la nueva", 0);
    }
    // The game asked for this song last and may be playing its own version, so that is stopped and
    // the new file takes its place.
    if (musica.ultima_pedida == s && musica_tiene_propia(s) && motor_cpu) {
        parar_juego(motor_cpu);
        if (m.estado == CALLADA) {
            empezar(s);
        } else {
            // fundir clears siguiente, so the song has to be set after it.
            fundir();
            m.siguiente = s;
        }
        return responder(0, "sonaba la del juego: suena la nueva", 0);
    }
    return responder(0, "suena la próxima vez que el juego la pida (ahora suena la %d)",
                     m.estado != CALLADA ? m.cancion : musica.ultima_pedida);
}
