#include "red/mods_red.h"

#include <cstdio>

#include "mods/mods.h"
#include "nucleo/registro.h"
#include "red/rival_prueba.h"

static const char ETIQUETA[] = "rival";
static RivalPrueba *prueba;

void rival_prueba_fijar(RivalPrueba *r) { prueba = r; }

void armar_iniciar(void) {}
void armar_mazo_cuadro(void) {}
uint16_t armar_filtro_mando(uint32_t, uint16_t botones) { return botones; }
void reglas_iniciar(void) {}
uint32_t reglas_semilla(CpuContexto *) { return 0; }
uint32_t reglas_arreglar_mazo_maquina(CpuContexto *) { return 0; }

// The guardian-star rule comes with the wait view; until then no star beats another.
bool espera_estrella_vence(int32_t, int32_t) { return false; }

uint32_t red_filtro_primitivas(PrimitivaDescrita *, void *) { return 0; }
uint32_t red_gancho_carta_antes(CpuContexto *) { return 0; }
uint32_t red_gancho_carta_despues(CpuContexto *) { return 0; }
uint32_t red_gancho_lp(CpuContexto *) { return 0; }

void vigia_iniciar(void) {}
void vigia_cuadro(uint32_t, EventoDatos *, void *) {}
uint32_t vigia_pensar(CpuContexto *) { return 0; }

void rival_configurar(void) {}
void rival_cuadro(void) {}
uint16_t rival_filtro_mando(uint32_t, uint16_t botones) { return botones; }
int rival_activo(void) { return prueba != nullptr; }
int rival_jugador(void) { return prueba && prueba->jugador; }
int rival_esperar_jugada(CpuContexto *) { return 0; }
uint32_t rival_pensar(CpuContexto *) { return 0; }
uint32_t rival_traza_ia(CpuContexto *) { return 0; }
uint32_t rival_dibujar_lp(CpuContexto *) { return 0; }
void rival_grabar_ataque(uint32_t, EventoDatos *, void *) {}
void rival_grabar_baraja(CpuContexto *) {}
void rival_grabar_equipo(CpuContexto *, int32_t, int32_t) {}
static void mandar(const char *linea) {
    if (!prueba) return;
    REG(2, "elección: mando «%s»", linea);
    prueba->enviadas.push_back(linea);
}

void rival_mandar_eleccion(int32_t tipo, int32_t indice, int32_t carta) {
    char t[64];
    snprintf(t, sizeof t, "B %d %d %d", tipo, indice, carta);
    mandar(t);
}

void rival_mandar_eleccion_casilla(int32_t tipo, int32_t indice, int32_t carta, int32_t zona, int32_t posicion) {
    char t[80];
    snprintf(t, sizeof t, "B %d %d %d %d %d", tipo, indice, carta, zona, posicion);
    mandar(t);
}

// A player receives the other PC's choices for side 1 only; a spectator for both.
int rival_recibir_eleccion(int32_t lado, int32_t tipo, int32_t *indice, int32_t *carta, int32_t *zona, int32_t *posicion) {
    if (!prueba || lado < 0 || lado > 1 || (prueba->jugador && lado != 1) || prueba->llegan[lado].empty()) return 0;
    std::string linea = prueba->llegan[lado].front();
    int t, i, c, z = -1, p = -1;
    char resto;
    int n = sscanf(linea.c_str(), "B %d %d %d %d %d %c", &t, &i, &c, &z, &p, &resto);
    if ((n != 3 && n != 5) || t < 0 || t > 3) {
        prueba->llegan[lado].pop_front();
        REG(1, "elección mala «%s» (se descarta)", linea.c_str());
        return 0;
    }
    if (t != tipo) return 0;  // another kind's line waits for its own turn
    prueba->llegan[lado].pop_front();
    REG(2, "elección: llega «%s»", linea.c_str());
    *indice = i, *carta = c, *zona = n == 5 ? z : -1, *posicion = n == 5 ? p : -1;
    return 1;
}

void rival_avisar_desincronia(const char *texto) {
    if (prueba) prueba->desincronias.push_back(texto);
}
