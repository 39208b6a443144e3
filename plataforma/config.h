// Settings: one configuration file read at start-up, then the process environment.
// Keys are written without the "TESSARN_" prefix in code.
#pragma once
#include <cstddef>

struct EntradaConfig {
    char *nombre;  // as written in the file, prefix included
    char *valor;   // after quote removal; may be empty
};

struct TablaConfig {
    EntradaConfig *entradas;
    int cuenta;
    int capacidad;
};

int config_cargar(const char *ruta);
int config_cargar_archivo(const char *ruta);
int config_analizar(const char *texto, size_t longitud);
void config_tabla_poner(const char *nombre, size_t lnombre, const char *valor, size_t lvalor);
const char *config_tabla_buscar(const char *nombre);

const char *config_texto(const char *clave);
const char *config_texto_def(const char *clave, const char *def);
int config_bool(const char *clave, int def);
int config_entero(const char *clave, int def);
