// Card rules from the mod file: the card count and the extra cards 723 and up, the
// fusion table that replaces the game's lookup, and the equip cards (which monsters
// an equip fits, its bonus, immunity to traps).
#pragma once
#include <cstdint>

#include "mods/eventos.h"
#include "nucleo/cpu.h"

// ---- Card count and extra cards ----
constexpr int CARTAS_PRIMERA_EXTRA = 723;
constexpr int CARTAS_ULTIMA_CON_TEXTO = 767;  // text ids of later cards hit the game's own
constexpr uint32_t CARTAS_ID_NOMBRE = 0x8000, CARTAS_ID_DESCRIPCION = 0xD100;
constexpr uint32_t CARTAS_TEXTO_MAXIMO = 1024;

void cartas_extra_aplicar(CpuContexto *ctx);
void cartas_texto_propio(CpuContexto *ctx, uint32_t id, const char *texto, int32_t carta, const char *que);
// UTF-8 to the game's byte text; letras_utf8_a_texto_juego unless a test puts its
// own code table here.
extern uint32_t (*cartas_convertir_texto)(const char *texto, uint8_t *salida, int32_t tamano);

// ---- Fusion table ----
void fusion_cargar(void);
void fusion_al_recargar(uint32_t tipo, EventoDatos *datos, void *contexto);
uint32_t fusion_gancho(CpuContexto *ctx);
uint32_t fusion_activa(void);    // the mod file has fusiones.tabla
uint32_t fusion_cantidad(void);  // pairs stored

// ---- Equip cards ----
constexpr uint32_t EQUIPO_EN_CURSO = 0x8009B206u;    // i16 the equip card being equipped
constexpr uint32_t EQUIPO_CARTA_EN_JUEGO = 0x8009B150u;  // u16: low 12 bits the card, bit 15 fusion mark
constexpr uint32_t EQUIPO_BANDERAS = 0x8009B210u;    // u8, bit 7: the routine runs for something else
constexpr uint32_t EQUIPO_OBJETO_MONSTRUO = 0x8009B1C0u;  // u32 object; its u16 at +42 is the bonus
constexpr uint32_t OBJETO_BONO_EQUIPO = 42;
constexpr uint32_t OBJETO_TIPO = 0x68;  // u8: 23 equip, below 20 monster
constexpr int TIPO_EQUIPO = 23, TIPO_MONSTRUO_LIMITE = 20;
constexpr int EQUIPOS_MARCAS = 10;
constexpr uint64_t EQUIPOS_PREGUNTA_CUADROS = 600;  // how long a fit question is remembered

void equipos_cargar(void);
int equipos_casilla_inmune(int32_t casilla);
int equipos_puede_equipar(int32_t equipo, int32_t monstruo);
uint32_t equipos_gancho_sirve(CpuContexto *ctx);
uint32_t equipos_gancho_equipar(CpuContexto *ctx);
uint32_t equipos_gancho_equipado(CpuContexto *ctx);
void equipos_al_atacar(uint32_t tipo, EventoDatos *datos, void *contexto);
void equipos_al_destruir(uint32_t tipo, EventoDatos *datos, void *contexto);
void equipos_al_empezar(uint32_t tipo, EventoDatos *datos, void *contexto);
void equipos_al_invocar(uint32_t tipo, EventoDatos *datos, void *contexto);
void equipos_fin_de_turno(uint32_t tipo, EventoDatos *datos, void *contexto);
void equipos_al_recargar(uint32_t tipo, EventoDatos *datos, void *contexto);
int equipos_marcas_en_uso(void);  // immunity records held
