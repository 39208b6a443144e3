// Audio output: the game channel fed by the sound processor, the replacement
// music streamed in real time, the separate looping music of the online duels
// (fed on SDL's audio thread) and a one-shot sound-effect channel.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "plataforma/sdl.h"

// The sound processor always produces this rate; AUDIO_RATE only picks the
// device's rate and the stream converts.
static const int HZ_JUEGO = 44100;
// Gain change per stereo frame. A full swing between 0 and 1 takes 2048 frames, about 46 ms at
// 44100 Hz, so muting or changing the volume does not click.
static const float PASO_GANANCIA = 1.0f / 2048.0f;

// Zero means no open device. It is set and cleared together with plataforma.juego, which the other
// functions test before producing sound.
static SDL_AudioDeviceID juego_aparato;

// Mute and master volume as SDL's audio thread sees them.
static std::atomic<int> silencio_compartido{0};
// Volume in 256ths: 256 leaves the samples as they are, 128 halves them.
static std::atomic<int> volumen_compartido{256};

// State of the looping music. pcm is an owned heap copy of interleaved samples, while cuadros,
// posicion and bucle count frames, so a sample index is the frame times canales.
struct MusicaAparte {
    SDL_AudioStream *flujo;
    SDL_AudioDeviceID aparato;
    int16_t *pcm;
    uint32_t cuadros, posicion, bucle;
    int canales;
    // ganancia moves towards objetivo by at most paso per frame. The objective is 0 or 1, because
    // the master volume is multiplied in separately.
    float ganancia, objetivo, paso;
};
static MusicaAparte aparte;  // touched by the audio thread under the stream's lock

// Opened by the first sound. A failure to open sets efecto_inutil, which stops further attempts
// until plataforma_audio_cerrar clears it.
static SDL_AudioStream *efecto;
static SDL_AudioDeviceID efecto_aparato;
static int efecto_inutil;

// Must follow each change to plataforma.silencio or plataforma.volumen: the music callback reads
// only these atomics, and the real-time music stream holds a gain that has to be set again.
void plataforma_audio_compartir(void) {
    silencio_compartido.store(plataforma.silencio ? 1 : 0);
    volumen_compartido.store(plataforma.volumen);
    plataforma_musica_aplicar_volumen();
}

// Either the device and its stream both end up usable, or both are left at zero. In the second
// case the other channels refuse to open as well, since they require plataforma.juego.
void plataforma_audio_abrir_juego(void) {
    int hz = plataforma.ajustes.audio_hz > 0 ? plataforma.ajustes.audio_hz : HZ_JUEGO;
    SDL_AudioSpec aparato{SDL_AUDIO_S16LE, 2, hz};
    SDL_AudioSpec fuente{SDL_AUDIO_S16LE, 2, HZ_JUEGO};
    juego_aparato = SDL_OpenAudioDevice(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &aparato);
    if (juego_aparato) plataforma.juego = SDL_CreateAudioStream(&fuente, &aparato);
    if (!juego_aparato || !plataforma.juego || !SDL_BindAudioStream(juego_aparato, plataforma.juego) ||
        !SDL_ResumeAudioDevice(juego_aparato)) {
        // Logged before the cleanup, whose own SDL calls could replace the error text.
        SDL_Log("plataforma: audio: %s", SDL_GetError());
        if (plataforma.juego) SDL_DestroyAudioStream(plataforma.juego);
        if (juego_aparato) SDL_CloseAudioDevice(juego_aparato);
        plataforma.juego = nullptr;
        juego_aparato = 0;
    }
    plataforma_audio_compartir();
}

// The order matters. The callback reads aparte.pcm, so the stream has to be gone before the
// samples are freed. Resetting the record afterwards makes a second call harmless.
static void aparte_parar(void) {
    if (aparte.flujo) SDL_DestroyAudioStream(aparte.flujo);  // waits for a running callback
    if (aparte.aparato) SDL_CloseAudioDevice(aparte.aparato);
    free(aparte.pcm);
    aparte = MusicaAparte{};
}

// Every channel goes at shutdown: SDL's own shutdown would free the streams
// behind our back and a later start would reuse them.
void plataforma_audio_cerrar(void) {
    aparte_parar();
    if (efecto) SDL_DestroyAudioStream(efecto);
    if (efecto_aparato) SDL_CloseAudioDevice(efecto_aparato);
    efecto = nullptr;
    efecto_aparato = 0;
    // Lets the effect channel try its device again after a restart.
    efecto_inutil = 0;
    if (plataforma.musica) SDL_DestroyAudioStream(plataforma.musica);
    if (plataforma.musica_aparato) SDL_CloseAudioDevice(plataforma.musica_aparato);
    plataforma.musica = nullptr;
    plataforma.musica_aparato = 0;
    if (plataforma.juego) SDL_DestroyAudioStream(plataforma.juego);
    if (juego_aparato) SDL_CloseAudioDevice(juego_aparato);
    plataforma.juego = nullptr;
    juego_aparato = 0;
}

// Covers the game and real-time music devices. An id of zero means that channel is not open and is
// skipped.
void plataforma_audio_pausar(int pausar) {
    SDL_AudioDeviceID ids[2] = {juego_aparato, plataforma.musica_aparato};
    for (SDL_AudioDeviceID id : ids) {
        if (!id) continue;
        if (pausar)
            SDL_PauseAudioDevice(id);
        else
            SDL_ResumeAudioDevice(id);
    }
}

// Kept apart from plataforma.silencio so that lifting one mute does not lift the other. The game
// channel is silent while either is set.
void plataforma_sdl_audio_activo(int encendido) { plataforma.silencio_codigo = encendido == 0; }

// Takes cuenta stereo frames at 44100 Hz and returns 0, or -1 if nothing was queued. The gain
// reached is kept in plataforma.ganancia, so a fade carries on smoothly across calls.
int plataforma_sdl_audio_enviar(const int16_t *cuadros, int cuenta) {
    if (!plataforma.juego || !cuadros || cuenta < 1) return -1;
    float objetivo = (plataforma.silencio || plataforma.silencio_codigo) ? 0.0f : plataforma.volumen / 256.0f;
    const int16_t *datos = cuadros;
    // At full volume with no fade in progress the caller's samples go straight to SDL, without the
    // copy. Both tests are needed: a target of 1 with the gain still at 0.4 must finish its ramp.
    if (!(objetivo >= 1.0f && plataforma.ganancia >= 1.0f)) {
        size_t muestras = (size_t)cuenta * 2;
        // The scratch buffer only grows. The result of realloc goes through n so that a failure
        // keeps the old buffer and its capacity valid.
        if (muestras > plataforma.temporal_capacidad) {
            int16_t *n = (int16_t *)realloc(plataforma.temporal, muestras * sizeof(int16_t));
            if (!n) return -1;
            plataforma.temporal = n;
            plataforma.temporal_capacidad = muestras;
        }
        float g = plataforma.ganancia;
        // The gain moves one step per frame, the same for left and right, and is clamped so it
        // lands exactly on the target. Going from volume 256 to 128 means 1.0 to 0.5, which takes
        // 1024 frames, about 23 ms.
        for (int i = 0; i < cuenta; i++) {
            if (g < objetivo)
                g = SDL_min(g + PASO_GANANCIA, objetivo);
            else if (g > objetivo)
                g = SDL_max(g - PASO_GANANCIA, objetivo);
            plataforma.temporal[i * 2] = (int16_t)(cuadros[i * 2] * g);
            plataforma.temporal[i * 2 + 1] = (int16_t)(cuadros[i * 2 + 1] * g);
        }
        plataforma.ganancia = g;
        datos = plataforma.temporal;
    }
    // Four bytes per frame: two channels of 16 bits.
    return SDL_PutAudioStreamData(plataforma.juego, datos, cuenta * 4) ? 0 : -1;
}

// Frames still waiting in the stream. SDL counts in bytes and reports an error as a negative
// number, which becomes 0 here.
int plataforma_sdl_audio_en_cola(void) {
    if (!plataforma.juego) return 0;
    int n = SDL_GetAudioStreamQueued(plataforma.juego);
    return n > 0 ? n / 4 : 0;
}

void plataforma_sdl_volumen(int volumen) {
    plataforma.volumen = SDL_clamp(volumen, 0, 256);
    plataforma_audio_compartir();
}

// This channel leaves scaling to SDL, so a change applies at once, without the game channel's
// ramp. With volume 128 and music volume 0.5 the gain is 0.25.
void plataforma_musica_aplicar_volumen(void) {
    if (!plataforma.musica) return;
    float g = plataforma.silencio ? 0.0f : plataforma.volumen / 256.0f * plataforma.musica_volumen;
    SDL_SetAudioStreamGain(plataforma.musica, g);
}

void plataforma_sdl_musica_volumen(float volumen) {
    plataforma.musica_volumen = SDL_clamp(volumen, 0.0f, 1.0f);
    plataforma_musica_aplicar_volumen();
}

// The first call opens the channel, even when it brings no frames, and in that case returns 0. A
// result of -1 tells the caller that this channel did not take the music.
int plataforma_sdl_musica_enviar(const int16_t *cuadros, int cuenta, int hz) {
    EstadoPlataforma &p = plataforma;
    if (!p.juego || p.musica_inutil) return -1;
    SDL_AudioSpec fuente{SDL_AUDIO_S16LE, 2, hz};
    if (!p.musica) {
        SDL_AudioSpec destino;
        p.musica_aparato = SDL_OpenAudioDevice(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, nullptr);
        // Each step needs the one before it, so the chain stops at the first failure and the
        // cleanup below tests what was really created. The stream converts to the format the
        // device reports.
        bool bien = p.musica_aparato && SDL_GetAudioDeviceFormat(p.musica_aparato, &destino, nullptr) &&
                    (p.musica = SDL_CreateAudioStream(&fuente, &destino)) &&
                    SDL_BindAudioStream(p.musica_aparato, p.musica);
        if (!bien) {
            SDL_Log("plataforma: música propia en tiempo real: %s (va por la SPU)", SDL_GetError());
            if (p.musica) SDL_DestroyAudioStream(p.musica);
            if (p.musica_aparato) SDL_CloseAudioDevice(p.musica_aparato);
            p.musica = nullptr;
            p.musica_aparato = 0;
            // Remembered so that later calls return at once instead of trying to open a device for
            // each block of music.
            p.musica_inutil = 1;
            return -1;
        }
        p.musica_hz = hz;
        if (p.musica_volumen <= 0.0f) p.musica_volumen = 1.0f;
        plataforma_musica_aplicar_volumen();
        SDL_ResumeAudioDevice(p.musica_aparato);
        SDL_Log("plataforma: música propia en su propio canal (tiempo real, %d Hz)", hz);
    }
    // The null output format leaves the device side of the stream unchanged.
    if (hz != p.musica_hz) {
        SDL_SetAudioStreamFormat(p.musica, &fuente, nullptr);  // what is queued keeps its rate
        p.musica_hz = hz;
    }
    if (!cuadros || cuenta < 1) return 0;
    return SDL_PutAudioStreamData(p.musica, cuadros, cuenta * 4) ? 0 : -1;
}

int plataforma_sdl_musica_en_cola(void) {
    if (!plataforma.musica) return 0;
    int n = SDL_GetAudioStreamQueued(plataforma.musica);
    return n > 0 ? n / 4 : 0;
}

void plataforma_sdl_musica_vaciar(void) {
    if (plataforma.musica) SDL_ClearAudioStream(plataforma.musica);
}

// SDL's audio thread, with the stream locked.
static void SDLCALL plataforma_musica_aparte_leer(void *dato, SDL_AudioStream *flujo, int pedidos, int total) {
    // Returning without adding data makes SDL play silence.
    MusicaAparte &m = aparte;
    if (!m.pcm || m.cuadros == 0) return;
    int16_t trozo[4096];
    // The chunk holds 4096 samples, which is 2048 stereo frames or 4096 mono ones.
    int por_trozo = 4096 / m.canales;
    int bytes_cuadro = 2 * m.canales;
    // SDL asks in bytes, so round up to whole frames: 10 bytes of stereo are 2.5 frames and give
    // 3.
    int faltan = (pedidos + bytes_cuadro - 1) / bytes_cuadro;
    float volumen = volumen_compartido.load() / 256.0f;
    while (faltan > 0) {
        int n = SDL_min(faltan, por_trozo);
        for (int i = 0; i < n; i++) {
            // Mute acts as a target of 0, so it fades like a stop does. It is read again for each
            // frame, while the volume is read once per callback.
            float objetivo = silencio_compartido.load() ? 0.0f : m.objetivo;
            if (m.ganancia < objetivo)
                m.ganancia = SDL_min(m.ganancia + m.paso, objetivo);
            else if (m.ganancia > objetivo)
                m.ganancia = SDL_max(m.ganancia - m.paso, objetivo);
            float g = m.ganancia * volumen;
            const int16_t *s = m.pcm + (size_t)m.posicion * m.canales;
            for (int c = 0; c < m.canales; c++) trozo[i * m.canales + c] = (int16_t)(s[c] * g);
            // The position advances even at zero gain, so the music runs on while silent. With
            // 1000 frames and bucle 200, frame 999 is followed by frame 200; a loop point beyond
            // the end restarts from 0.
            if (++m.posicion >= m.cuadros) m.posicion = m.bucle < m.cuadros ? m.bucle : 0;
        }
        SDL_PutAudioStreamData(flujo, trozo, n * bytes_cuadro);
        faltan -= n;
    }
}

// Returns 0 when ready and 1 on failure. The previous music stops before the arguments are
// checked, so a null pcm simply stops it. The new music starts silent, with gain and target at
// zero, until plataforma_musica_aparte_sonar turns it on.
int plataforma_musica_aparte(const int16_t *pcm, uint32_t cuadros, int hz, int canales, uint32_t bucle) {
    aparte_parar();
    if (!pcm || !cuadros || !plataforma.juego || (canales != 1 && canales != 2) || hz < 8000) return 1;
    size_t muestras = (size_t)cuadros * (size_t)canales;
    int16_t *copia = (int16_t *)malloc(muestras * sizeof(int16_t));
    if (!copia) {
        SDL_Log("plataforma: música aparte: sin memoria");
        return 1;
    }
    memcpy(copia, pcm, muestras * sizeof(int16_t));
    SDL_AudioSpec fuente{SDL_AUDIO_S16LE, canales, hz}, destino;
    SDL_AudioDeviceID aparato = SDL_OpenAudioDevice(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, nullptr);
    SDL_AudioStream *flujo = nullptr;
    bool bien = aparato && SDL_GetAudioDeviceFormat(aparato, &destino, nullptr) &&
                (flujo = SDL_CreateAudioStream(&fuente, &destino));
    if (bien) {
        // The record is filled before the callback can run.
        aparte.flujo = flujo;
        aparte.aparato = aparato;
        aparte.pcm = copia;
        aparte.cuadros = cuadros;
        aparte.bucle = bucle;
        aparte.canales = canales;
        // One step per frame at the music's own rate makes a complete fade last one second.
        aparte.paso = 1.0f / (float)hz;
        bien = SDL_SetAudioStreamGetCallback(flujo, plataforma_musica_aparte_leer, nullptr) &&
               SDL_BindAudioStream(aparato, flujo) && SDL_ResumeAudioDevice(aparato);
    }
    if (!bien) {
        SDL_Log("plataforma: música aparte: %s", SDL_GetError());
        // Once the record holds the resources, aparte_parar releases them in the right order.
        // Before that, only the local variables know about them.
        if (aparte.flujo) {
            aparte_parar();
        } else {
            if (flujo) SDL_DestroyAudioStream(flujo);
            if (aparato) SDL_CloseAudioDevice(aparato);
            free(copia);
        }
        return 1;
    }
    SDL_Log("plataforma: música aparte lista (%u cuadros, %d Hz, %d canal(es))", cuadros, hz, canales);
    return 0;
}

// Only moves the target; the callback does the fading. The stream lock keeps the write from
// overlapping a running callback.
void plataforma_musica_aparte_sonar(int encendido) {
    if (!aparte.flujo) return;
    SDL_LockAudioStream(aparte.flujo);
    aparte.objetivo = encendido ? 1.0f : 0.0f;
    SDL_UnlockAudioStream(aparte.flujo);
}

void plataforma_sonido_aparte(const int16_t *cuadros, int cuenta) {
    if (!plataforma.juego || efecto_inutil || !cuadros || cuenta < 1) return;
    if (!efecto) {
        SDL_AudioSpec fuente{SDL_AUDIO_S16LE, 2, 44100}, destino;
        efecto_aparato = SDL_OpenAudioDevice(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, nullptr);
        bool bien = efecto_aparato && SDL_GetAudioDeviceFormat(efecto_aparato, &destino, nullptr) &&
                    (efecto = SDL_CreateAudioStream(&fuente, &destino)) &&
                    SDL_BindAudioStream(efecto_aparato, efecto) && SDL_ResumeAudioDevice(efecto_aparato);
        if (!bien) {
            SDL_Log("plataforma: sonido aparte: %s", SDL_GetError());
            if (efecto) SDL_DestroyAudioStream(efecto);
            if (efecto_aparato) SDL_CloseAudioDevice(efecto_aparato);
            efecto = nullptr;
            efecto_aparato = 0;
            efecto_inutil = 1;
            return;
        }
    }
    // Set for each sound, so a volume change reaches this channel with the next sound rather than
    // the one playing.
    SDL_SetAudioStreamGain(efecto, plataforma.silencio ? 0.0f : plataforma.volumen / 256.0f);
    SDL_ClearAudioStream(efecto);  // a new sound cuts the old one off
    SDL_PutAudioStreamData(efecto, cuadros, cuenta * 4);
}
