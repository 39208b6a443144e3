#include "nucleo/estado.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nucleo/bios.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/interprete.h"
#include "nucleo/motor.h"
#include "nucleo/motor_interno.h"
#include "nucleo/planificador.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"

static const char ETIQUETA[] = "estado";
static const uint64_t FNV_BASE = 0xCBF29CE484222325ull, FNV_PRIMO = 0x100000001B3ull;

void (*estado_extension)(FlujoEstado *f);

// Only the hash pass needs the hash; measuring, writing and reading skip it (FNV-1a
// goes a byte at a time and costs more than the copy).
static bool con_huella = true;

void estado_bytes(FlujoEstado *f, void *p, uint64_t n) {
    if (f->error) return;
    if (f->datos) {
        if (f->posicion + n > f->capacidad) {
            f->error = 1;
            return;
        }
        if (f->modo == 1)
            memcpy(p, f->datos + f->posicion, n);
        else
            memcpy(f->datos + f->posicion, p, n);
    }
    if (con_huella) {
        const uint8_t *b = (const uint8_t *)p;
        uint64_t h = f->huella;
        for (uint64_t i = 0; i < n; i++) h = (h ^ b[i]) * FNV_PRIMO;
        f->huella = h;
    }
    f->posicion += n;
}

static void texto_etiqueta(uint32_t t, char *s) {
    for (int k = 0; k < 4; k++) {
        char c = (char)(t >> (24 - 8 * k));
        s[k] = c >= 0x20 && c < 0x7F ? c : '?';
    }
    s[4] = 0;
}

uint32_t estado_seccion_version(FlujoEstado *f, uint32_t etiqueta, uint32_t version) {
    uint32_t t = etiqueta, v = version;
    estado_bytes(f, &t, 4);
    estado_bytes(f, &v, 4);
    if (f->modo == 1 && !f->error && (t != etiqueta || v > version)) {
        char esperada[5], leida[5];
        texto_etiqueta(etiqueta, esperada);
        texto_etiqueta(t, leida);
        if (t != etiqueta)
            REG(0, "se esperaba la sección %s y hay %s", esperada, leida);
        else
            REG(0, "sección %s de versión %u, más nueva que la %u que se sabe leer", esperada, v, version);
        f->error = 1;
    }
    return f->error ? 0 : v;
}

void estado_seccion(FlujoEstado *f, uint32_t etiqueta, uint32_t version) {
    estado_seccion_version(f, etiqueta, version);
}

void estado_cpu(FlujoEstado *f) {
    CpuContexto *c = motor_cpu;
    uint32_t version = estado_seccion_version(f, ETIQUETA_CPU, 2);
    estado_bytes(f, c->r, sizeof c->r);
    estado_bytes(f, &c->hi, 4);
    estado_bytes(f, &c->lo, 4);
    estado_bytes(f, &c->pc, 4);
    estado_bytes(f, &c->ciclos, 8);
    estado_bytes(f, c->cop0, sizeof c->cop0);
    estado_bytes(f, &c->gte, sizeof c->gte);
    estado_bytes(f, c->ram, RAM_TAMANO);
    if (estado_leyendo(f)) interp_invalidar_todo();
    estado_bytes(f, c->scratchpad, SCRATCHPAD_TAMANO);
    irq_estado(f);
    dma_estado(f);
    contadores_estado(f);
    planificador_estado(f);
    memx_estado(f, version);
}

static void estado_pasada(FlujoEstado *f) {
    estado_cpu(f);
    bios_estado(f);
    gpu_estado(f);
    spu_estado_serializar(f);
    cdrom_estado_serializar(f);
    mdec_estado_serializar(f);
    sio_estado_serializar(f);
    if (estado_extension) estado_extension(f);
}

uint64_t estado_escribir(uint8_t *buffer, uint64_t capacidad) {
    FlujoEstado f{0, buffer, 0, capacidad, FNV_BASE, 0};
    con_huella = false;
    estado_pasada(&f);
    con_huella = true;
    return f.error ? 0 : f.posicion;
}

int estado_cargar(const uint8_t *buffer, uint64_t longitud) {
    FlujoEstado f{1, const_cast<uint8_t *>(buffer), 0, longitud, FNV_BASE, 0};
    con_huella = false;
    estado_pasada(&f);
    con_huella = true;
    rt_reiniciar_vigencia();
    bus_sondear_ya();
    return f.error ? -1 : 0;
}

// The backup of the protected load: kept between loads, so a replay viewer that
// restores often writes the machine once into pages already touched, with no
// measuring pass and no fresh allocation (each costs more than the copy itself).
static uint8_t *respaldo;
static uint64_t respaldo_capacidad;

// Writes the running machine into the backup; its length, or 0 when it cannot.
static uint64_t guardar_respaldo(void) {
    uint64_t n = respaldo ? estado_escribir(respaldo, respaldo_capacidad) : 0;
    if (n) return n;
    // First use, or the machine grew (the extended memory's texts and bytes vary):
    // measure once and leave room so small growth does not measure again.
    uint64_t medida = estado_escribir(nullptr, ~0ull);
    if (!medida) return 0;
    uint64_t capacidad = medida + medida / 16;
    uint8_t *nuevo = (uint8_t *)realloc(respaldo, capacidad);
    if (!nuevo) return 0;
    respaldo = nuevo;
    respaldo_capacidad = capacidad;
    return estado_escribir(respaldo, respaldo_capacidad);
}

int estado_preparar_respaldo(void) { return guardar_respaldo() ? 0 : -1; }

int estado_cargar_protegido(const uint8_t *buffer, uint64_t longitud) {
    // The load reads straight into the running devices: a damaged state stops half
    // way, so the machine as it runs is kept first and put back then.
    uint64_t n = guardar_respaldo();
    if (!n) return -1;
    if (estado_cargar(buffer, longitud) == 0) return 0;
    if (estado_cargar(respaldo, n) != 0) motor_salir("no se pudo volver al estado de antes");
    return -1;
}

uint64_t estado_huella(void) {
    FlujoEstado f{0, nullptr, 0, ~0ull, FNV_BASE, 0};
    estado_pasada(&f);
    return f.huella;
}

int motor_cargar_estado_archivo(CpuContexto *ctx, const char *ruta, uint32_t *pc) {
    FILE *a = fopen(ruta, "rb");
    if (!a) return -1;
    uint8_t *datos = nullptr;
    size_t n = 0, cap = 0;
    for (;;) {
        if (n == cap) {
            cap = cap ? cap * 2 : 1 << 22;
            uint8_t *nd = (uint8_t *)realloc(datos, cap);
            if (!nd) {
                free(datos);
                fclose(a);
                return -1;
            }
            datos = nd;
        }
        size_t r = fread(datos + n, 1, cap - n, a);
        if (r == 0) break;
        n += r;
    }
    bool error = ferror(a);
    fclose(a);
    if (error || n < 13 || memcmp(datos, "TSRNEST1", 8) != 0) {
        free(datos);
        return -1;
    }
    uint32_t p;
    memcpy(&p, datos + 8, 4);
    *pc = p;
    int r = estado_cargar(datos + 12, n - 12);
    free(datos);
    ctx->pc = p;
    return r == 0 ? 0 : -1;
}

static char ruta_guardado[1024];
// What became of the requested save: the exit report says when none was written.
static bool guardado_pedido, guardado_hecho;
static const char *guardado_fallo;

void motor_pedir_guardado(const char *ruta) {
    snprintf(ruta_guardado, sizeof ruta_guardado, "%s", ruta);
    guardado_pedido = true;
    guardado_fallo = nullptr;
    rt_gancho_punto_seguro = motor_guardar_estado_archivo;
    rt_reiniciar_vigencia();
}

int motor_pedir_guardado_libre(const char *ruta) {
    if (rt_armar_punto_seguro(motor_guardar_estado_archivo) != 0) return -1;
    snprintf(ruta_guardado, sizeof ruta_guardado, "%s", ruta);
    guardado_pedido = true;
    guardado_fallo = nullptr;
    return 0;
}

// The file is written beside the old one and renamed over it only when every write
// and the close succeeded, so a full disk keeps the previous state.
void motor_guardar_estado_archivo(CpuContexto *ctx, uint32_t pc) {
    ctx->pc = pc;
    uint64_t n = estado_escribir(nullptr, ~0ull);
    uint8_t *buf = n ? (uint8_t *)malloc(n) : nullptr;
    if (!buf || estado_escribir(buf, n) != n) {
        free(buf);
        REG(0, "no se pudo serializar");
        guardado_fallo = "no se pudo serializar";
        return;
    }
    char temporal[1100];
    snprintf(temporal, sizeof temporal, "%s.tmp", ruta_guardado);
    FILE *a = fopen(temporal, "wb");
    if (!a) {
        free(buf);
        REG(0, "no se pudo crear %s", ruta_guardado);
        guardado_fallo = "no se pudo crear el archivo";
        return;
    }
    bool bien = fwrite("TSRNEST1", 1, 8, a) == 8 && fwrite(&pc, 1, 4, a) == 4 && fwrite(buf, 1, n, a) == n &&
                fflush(a) == 0;
    bien = (fclose(a) == 0) && bien;
    free(buf);
    if (!bien || rename(temporal, ruta_guardado) != 0) {
        remove(temporal);
        REG(0, "no se pudo escribir %s: queda el estado anterior", ruta_guardado);
        guardado_fallo = "no se pudo escribir el archivo";
        return;
    }
    guardado_hecho = true;
    REG(2, "guardado %s (pc %08X, cuadro %llu)", ruta_guardado, pc, (unsigned long long)bus_contador_cuadros);
}

void estado_informe_guardado(void) {
    const OpcionesMain &o = motor_opciones;
    if (!o.guardar_estado || !o.guardar_cuadro || guardado_hecho) return;
    const char *por = guardado_fallo                                           ? guardado_fallo
                      : !guardado_pedido                                       ? "no se llegó a ese cuadro"
                      : rt_gancho_punto_seguro == motor_guardar_estado_archivo ? "no hubo punto seguro después"
                                                                               : "otro gancho de punto seguro lo reemplazó";
    fprintf(stderr, "  estado %s NO guardado (cuadro %llu): %s\n", o.guardar_estado,
            (unsigned long long)o.guardar_cuadro, por);
}
