// Content packs: folders of HD content in <user folder>/mods, each described by its
// mod.json, optionally layered by the mod's language, searched in one precedence.
//
// Pack order is the folder listing sorted by name, case-insensitively (ties in byte
// order), so the pack that wins a path is the same on every machine.
#pragma once
#include <cstddef>

constexpr int PACKS_MAX = 16;

struct Pack {
    char id[64];
    char carpeta[1100];
    char texturas[1100];
    char capa[1100];           // "" without a language layer
    char capa_texturas[1100];  // "" without a language layer
};

extern Pack packs_tabla[PACKS_MAX];
extern int packs_cuenta;

// (Re)builds every pack and returns the number of images registered by origin.
int packs_cargar(void);
void packs_liberar(void);
bool packs_hay(void);
const char *packs_carpeta(void);
int packs_buscar_archivo(const char *ruta, char *destino, size_t tamano);
int packs_ruta_texto(const char *ruta, char *destino, size_t tamano);
int packs_recorrer_carpeta(const char *carpeta_relativa, void (*funcion)(const char *ruta, void *contexto),
                           void *contexto);
const char *packs_quitar_prefijo(const char *ruta, int i);
void packs_unir_ruta(char *destino, size_t tamano, const char *carpeta, const char *nombre);
int packs_existe(const char *ruta);
void packs_asegurar_vivo(void);
void packs_leer_mod_json(const char *carpeta_mods, const char *nombre);
// "MOD_" + id, letters upper-cased, "-" and " " as "_".
void packs_nombre_interruptor(const char *id, char *destino, size_t tamano);
// A pack-relative path that stays inside the pack: not absolute, no ".." component.
bool packs_ruta_segura(const char *ruta);
