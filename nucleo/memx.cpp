// Extended memory: the three per-card tables moved out of guest RAM so the card count
// can grow to 999, and custom texts by id. Guest code reaches the moved tables through
// relocation offsets applied at the instructions the patch table marks.
#include "nucleo/memx.h"

#include <cstdlib>
#include <cstring>

#include "nucleo/bus.h"
#include "nucleo/estado.h"
#include "nucleo/registro.h"

// Keeps a block of host memory, addressed from MEMX_BASE, that holds the three moved card tables
// at its start and custom texts from 0x10000 up. The card total and patch table must be set before
// memx_tras_cargar_exe, which reserves the block, copies the tables out of guest RAM and fills
// memx_reubicacion and memx_delta_cartas. Patched instructions then have their results corrected
// from those values by memx_aplicar_parche. Until a move happens offsets and delta are zero, so
// the same paths yield the original RAM addresses. The high-water mark usados bounds what is
// hashed and saved.
static const char ETIQUETA[] = "ext";

// region is the space cleared in extended memory, larger than the copied data: 999 entries of 4
// bytes need 3996 of the first table's 16384.
struct TablaCarta {
    uint32_t guest, tamano_entrada, region, desplazamiento;
};
static const TablaCarta TABLAS[3] = {
    {0x801D4240, 4, 16384, 0x0000},
    {0x801D4D8C, 2, 8192, 0x4000},
    {0x801D5332, 1, 4096, 0x6000},
};
// 723 entries per table, one more than the cards: 723 * 4 = 0xB4C bytes from 0x801D4240 ends at
// 0x801D4D8C, exactly where the second table starts.
static const uint32_t ENTRADAS_COPIADAS = 723, CARTAS_JUEGO = 722, CARTAS_MAXIMO = 999;
static const uint32_t TEXTOS_INICIO = 0x10000, TEXTOS_FIN = 0x100000;

int32_t memx_total_cartas = 722;
uint32_t memx_debe_mover;
// The count in force; memx_total_cartas is the requested one and takes effect only when the tables
// are moved after an executable loads.
static int32_t cartas_activas = 722;
int32_t memx_delta_cartas;
uint32_t memx_reubicacion[8];
bool memx_en_uso;
uint32_t memx_textos_activos;
// Runs after every move, because the copy from RAM overwrites whatever had been written to the
// moved tables.
void (*memx_gancho_tras_mover)(CpuContexto *ctx);

static uint8_t *memoria;
static uint32_t *textos;  // 65536 guest addresses by id
// Must equal the number of nonzero slots in textos: a state load reads exactly this many
// id/address pairs.
static uint32_t cantidad_textos;
static uint32_t siguiente_texto = TEXTOS_INICIO;
static uint32_t usados;

static const PuntoParche *parches;
static uint32_t cantidad_parches;
static uint8_t *mapa_parches;  // 65536 bits by (pc >> 2) & 0xFFFF

void memx_reiniciar(void) {
    free(memoria);
    free(textos);
    memoria = nullptr;
    textos = nullptr;
    cantidad_textos = 0;
    siguiente_texto = TEXTOS_INICIO;
    usados = 0;
    memx_total_cartas = 722;
    memx_debe_mover = 0;
    cartas_activas = 722;
    memx_delta_cartas = 0;
    memset(memx_reubicacion, 0, sizeof memx_reubicacion);
    memx_en_uso = false;
    memx_textos_activos = 0;
    // The CPU context holds the same pointer, so it is cleared along with the freed block.
    if (motor_cpu) motor_cpu->memx = nullptr;
}

int memx_reservar(void) {
    if (!memoria) {
        memoria = (uint8_t *)calloc(MEMX_TAMANO + 16, 1);
        if (!memoria) {
            REG(0, "no se pudo reservar la memoria extendida (%u MB)", 16u);
            return -1;
        }
        REG(2, "memoria extendida reservada: %u MB en 0x%08X", 16u, MEMX_BASE);
    }
    // Set again even when the block already existed, so a repeated call reconnects the current CPU
    // context.
    if (motor_cpu) motor_cpu->memx = memoria;
    return 0;
}

void memx_fijar_total_cartas(int32_t n, int32_t mover_igual) {
    if (n < (int32_t)CARTAS_JUEGO) n = CARTAS_JUEGO;
    if (n > (int32_t)CARTAS_MAXIMO) {
        registro_escribir(1, "cartas", "cartas.total = %d: el tope es %d (número de 3 cifras en las pantallas)", n,
                          (int)CARTAS_MAXIMO);
        n = CARTAS_MAXIMO;
    }
    memx_total_cartas = n;
    // mover_igual forces the move even with the original 722 cards.
    memx_debe_mover = mover_igual || n > (int32_t)CARTAS_JUEGO;
}

// Keeps the pointer without copying, so the array must outlive its use here, and it must be sorted
// by address for memx_buscar_parche. Dropping the bitmap makes the next query rebuild it from the
// new table.
void memx_fijar_parches(const PuntoParche *p, uint32_t n) {
    parches = p;
    cantidad_parches = n;
    free(mapa_parches);
    mapa_parches = nullptr;
}

// A quick filter, not a proof: the bitmap ignores address bits above 17, so 0x80010000 and
// 0x80050000 share a bit. A true result still needs memx_buscar_parche to confirm it.
bool memx_pc_parcheado(uint32_t pc) {
    if (!cantidad_parches) return false;
    if (!mapa_parches) {
        mapa_parches = (uint8_t *)calloc(65536 / 8, 1);
        if (!mapa_parches) return false;
        for (uint32_t i = 0; i < cantidad_parches; i++) {
            uint32_t b = (parches[i].direccion >> 2) & 0xFFFF;
            mapa_parches[b >> 3] |= (uint8_t)(1u << (b & 7));
        }
    }
    uint32_t b = (pc >> 2) & 0xFFFF;
    return mapa_parches[b >> 3] & (1u << (b & 7));
}

// Needs the block reserved beforehand. Clearing the whole region first leaves the entries past the
// copied 723 at zero.
void memx_mover_tablas(CpuContexto *ctx) {
    for (int t = 0; t < 3; t++) {
        const TablaCarta &tb = TABLAS[t];
        memset(memoria + tb.desplazamiento, 0, tb.region);
        for (uint32_t i = 0; i < ENTRADAS_COPIADAS * tb.tamano_entrada; i++)
            memoria[tb.desplazamiento + i] = (uint8_t)bus_leer8(ctx, tb.guest + i);
        // Unsigned wraparound is intended: adding this offset to any guest address inside the
        // table gives its moved address.
        memx_reubicacion[t] = MEMX_BASE + tb.desplazamiento - tb.guest;
        if (usados < tb.desplazamiento + tb.region) usados = tb.desplazamiento + tb.region;
    }
}

void memx_tras_cargar_exe(CpuContexto *ctx) {
    if (!memx_debe_mover) return;
    if (!cantidad_parches) {
        // Interpreted game code would go on using the RAM copies while the features
        // wrote the moved ones: without a patch table the tables stay where they are.
        registro_escribir(1, "cartas", "sin tabla de parches de la traducción: las tablas por carta se quedan en la RAM "
                                       "(%d cartas)", (int)CARTAS_JUEGO);
        return;
    }
    if (memx_reservar() != 0) return;
    // Count and delta are set before the hook so it sees the new values; 800 cards give a delta of
    // 78.
    cartas_activas = memx_total_cartas;
    memx_delta_cartas = cartas_activas - (int32_t)CARTAS_JUEGO;
    memx_mover_tablas(ctx);
    memx_en_uso = true;
    if (memx_gancho_tras_mover) memx_gancho_tras_mover(ctx);
    rt_reiniciar_vigencia();
    registro_escribir(2, "cartas",
                      "tablas por carta en la memoria extendida: %d cartas (estadísticas 0x%08X, orden 0x%08X, "
                      "nivel/atributo 0x%08X)",
                      cartas_activas, MEMX_BASE, MEMX_BASE + 0x4000, MEMX_BASE + 0x6000);
}

// Before the move the offset is zero and this gives the guest RAM address. The card index is not
// range checked.
uint32_t memx_direccion_tabla(int t, uint32_t carta) {
    if (t < 0 || t > 2) return 0;
    return carta * TABLAS[t].tamano_entrada + TABLAS[t].guest + memx_reubicacion[t];
}

int memx_cartas_activas(void) { return cartas_activas; }
uint32_t memx_bytes_usados(void) { return memoria ? usados : 0; }

static bool tabla_textos(void) {
    if (!textos) textos = (uint32_t *)calloc(65536, sizeof(uint32_t));
    return textos != nullptr;
}

// Stores a text under its id, adding a 0xFF terminator if the last byte is not already 0xFF. New
// content for a used id goes to fresh space and the slot is redirected there.
int memx_guardar_texto(uint32_t id, const uint8_t *bytes, size_t longitud) {
    if (id >= 65536 || longitud == 0 || !memoria || !tabla_textos()) return -1;
    bool terminar = bytes[longitud - 1] < 0xFF;
    // The same text stored again under its id (the card texts after every load of an
    // older state) keeps its copy: the store never reuses space and would fill up.
    if (textos[id]) {
        uint32_t previo = textos[id] - MEMX_BASE;
        // Requiring the 0xFF after the match stops a text that is merely a prefix of the stored
        // one from passing as equal.
        if ((uint64_t)previo + longitud + (terminar ? 1 : 0) <= TEXTOS_FIN && !memcmp(memoria + previo, bytes, longitud) &&
            (!terminar || memoria[previo + longitud] == 0xFF))
            return 0;
    }
    if ((uint64_t)siguiente_texto + 1 + longitud > TEXTOS_FIN) {
        registro_escribir(1, "cartas", "sin lugar para más textos propios");
        return -1;
    }
    uint32_t pos = siguiente_texto;
    memcpy(memoria + pos, bytes, longitud);
    uint32_t fin = pos + (uint32_t)longitud;
    if (terminar) memoria[fin++] = 0xFF;
    // Rounds up to 8: five unterminated bytes at 0x10000 end at 0x10006 with the terminator, and
    // the next text starts at 0x10008.
    siguiente_texto = (fin + 7) & ~7u;
    if (usados < siguiente_texto) usados = siguiente_texto;
    // Counted before the slot is filled, so replacing a text doesn't count its id twice.
    if (!textos[id]) cantidad_textos++;
    textos[id] = MEMX_BASE + pos;
    memx_textos_activos = 1;
    memx_en_uso = true;
    return 0;
}

uint32_t memx_texto_propio(uint32_t id) { return (id < 65536 && textos) ? textos[id] : 0; }

uint32_t memx_sustituir_texto(uint32_t id, uint32_t direccion) {
    uint32_t propio = memx_texto_propio(id & 0xFFFF);
    return propio ? propio : direccion;
}

// Finds the first entry for the address by binary search, then scans its duplicates for the one
// whose original word matches. An address holding a different instruction therefore gets no patch.
const PuntoParche *memx_buscar_parche(uint32_t dir, uint32_t palabra) {
    uint32_t lo = 0, hi = cantidad_parches;
    while (lo < hi) {
        uint32_t m = (lo + hi) / 2;
        if (parches[m].direccion < dir)
            lo = m + 1;
        else
            hi = m;
    }
    for (uint32_t i = lo; i < cantidad_parches && parches[i].direccion == dir; i++)
        if (parches[i].palabra_original == palabra) return &parches[i];
    return nullptr;
}

// Takes the result the instruction already produced and returns the corrected one. The prior
// register values are passed in because the instruction may have overwritten its own source.
uint32_t memx_aplicar_parche(const PuntoParche *p, uint32_t ins, uint32_t resultado, uint32_t rs_antes,
                             uint32_t registro_antes) {
    switch (p->tipo) {
    case 1: return resultado + memx_reubicacion[p->tabla & 7];
    case 2: {
        uint32_t op = ins >> 26;
        int32_t imm = (int16_t)(ins & 0xFFFF);
        // A comparison result is just 0 or 1, so it is recomputed against the shifted limit: with
        // immediate 723 and delta 78, a value of 750 now passes because the limit is 801.
        if (op == 0x0A) return (int32_t)rs_antes < imm + memx_delta_cartas ? 1u : 0u;              // SLTI
        if (op == 0x0B) return rs_antes < (uint32_t)(imm + memx_delta_cartas) ? 1u : 0u;           // SLTIU
        // Other instructions carry the count in their result, so the delta is simply added: 722
        // becomes 800.
        return resultado + (uint32_t)memx_delta_cartas;
    }
    // The earlier register value is the text id; without a custom text the original result stands.
    case 3: return memx_sustituir_texto(registro_antes, resultado);
    default: return resultado;
    }
}

// Mixes the used bytes in 8-byte words, then the offsets. The tables and the text allocator both
// leave usados a multiple of 8, so no tail is lost.
uint64_t memx_huella(uint64_t semilla) {
    const uint64_t PRIMO = 0x100000001B3ull;
    uint64_t h = ((uint64_t)memx_bytes_usados() ^ semilla) * PRIMO;
    uint32_t n = memx_bytes_usados();
    for (uint32_t i = 0; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, memoria + i, 8);
        h = (h ^ w) * PRIMO;
    }
    for (uint32_t r : memx_reubicacion) h = (h ^ r) * PRIMO;
    return h;
}

// Reads or writes one section: a fixed header, the id/address pairs, then the used memory. Both
// directions share the header calls, so their order defines the format.
void memx_estado(FlujoEstado *f, uint32_t version_cpu) {
    if (version_cpu < 2) {
        // Older states lack this section, so the tables are rebuilt from guest RAM, which must
        // already hold the loaded contents.
        if (estado_leyendo(f) && memx_en_uso && memoria && motor_cpu) {
            memx_mover_tablas(motor_cpu);
            if (memx_gancho_tras_mover) memx_gancho_tras_mover(motor_cpu);
        }
        return;
    }
    uint32_t u = memx_bytes_usados(), en_uso = memx_en_uso ? 1 : 0, activas = (uint32_t)cartas_activas;
    uint32_t delta = (uint32_t)memx_delta_cartas, reub[8], siguiente = siguiente_texto, cuenta = cantidad_textos;
    memcpy(reub, memx_reubicacion, sizeof reub);
    estado_bytes(f, &u, 4);
    estado_bytes(f, &en_uso, 4);
    estado_bytes(f, &activas, 4);
    estado_bytes(f, &delta, 4);
    estado_bytes(f, reub, sizeof reub);
    estado_bytes(f, &siguiente, 4);
    estado_bytes(f, &cuenta, 4);
    if (!estado_leyendo(f)) {
        for (uint32_t id = 0; textos && id < 65536; id++) {
            if (!textos[id]) continue;
            uint32_t par[2] = {id, textos[id]};
            estado_bytes(f, par, 8);
        }
        if (u) estado_bytes(f, memoria, u);
        return;
    }
    if (f->error) return;
    // The header is checked before use, since u sets how many bytes are read into the block.
    if (u > MEMX_TAMANO || cuenta > 65536 || siguiente > TEXTOS_FIN) {
        estado_fallar(f);
        return;
    }
    if (u && memx_reservar() != 0) {
        estado_fallar(f);
        return;
    }
    if (textos) memset(textos, 0, 65536 * sizeof(uint32_t));
    if (cuenta && !tabla_textos()) {
        estado_fallar(f);
        return;
    }
    for (uint32_t i = 0; i < cuenta; i++) {
        uint32_t par[2] = {0, 0};
        estado_bytes(f, par, 8);
        if (f->error || par[0] > 65535) {
            estado_fallar(f);
            return;
        }
        textos[par[0]] = par[1];
    }
    if (u) estado_bytes(f, memoria, u);
    if (f->error) return;
    // The header values reach the globals only after the memory has been read without error.
    usados = u;
    memx_en_uso = en_uso != 0;
    cartas_activas = (int32_t)activas;
    memx_delta_cartas = (int32_t)delta;
    memcpy(memx_reubicacion, reub, sizeof reub);
    siguiente_texto = siguiente;
    cantidad_textos = cuenta;
    memx_textos_activos = cuenta != 0;
    if (motor_cpu) motor_cpu->memx = memoria;
}
