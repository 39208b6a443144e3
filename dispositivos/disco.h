// Disc image layer: a CHD, a cue sheet with its data files, or one plain image of
// 2352-, 2336- or 2048-byte sectors, read as 2352-byte raw sectors by LBA. Stored
// user data is rebuilt into whole sectors; LBAs the image does not store are
// generated. A global override table replaces the user data of data sectors.
#pragma once
#include <cstdint>
#include <cstdio>

#define DISCO_MAX_ARCHIVOS 99
#define DISCO_MAX_PISTAS 99

enum { IMAGEN_ARCHIVOS = 0, IMAGEN_CHD = 1 };
enum { IMAGEN_PLANA = 0, IMAGEN_CUE = 1, IMAGEN_CHD_FORMATO = 2 };  // how it was opened

enum {
    SECTOR_CRUDO = 0,              // 2352
    SECTOR_MODO1_2048 = 1,         // 2048
    SECTOR_MODO2_FORMA1_2048 = 2,  // 2048
    SECTOR_MODO2_2336 = 3,         // 2336
    SECTOR_MODO2_FORMA2_2324 = 4,  // 2324 (CHD MODE2_FORM2, cue MODE2/2324)
};

struct PistaDisco {
    uint32_t numero;
    uint32_t modo;          // 0 audio, 1 mode 1, 2 mode 2
    uint32_t guardado;      // SECTOR_*
    int32_t primera_lba;    // pregap included
    int32_t lba_indice1;
    int32_t longitud;       // sectors from index 1 to the end of the track
    uint32_t archivo;       // data file holding the track
    uint64_t desplazamiento;  // of the first stored sector in that file
    int32_t primera_guardada;  // earlier LBAs of the track are generated
    uint64_t cuadro_chd;    // first frame in the CHD's logical data
    uint32_t invertir_audio;  // CHD audio is stored big-endian
};

struct ChdArchivo;

struct ImagenDisco {
    uint32_t tipo;  // IMAGEN_CHD or IMAGEN_ARCHIVOS
    uint32_t formato;  // IMAGEN_PLANA, IMAGEN_CUE or IMAGEN_CHD_FORMATO
    uint32_t n_archivos;
    FILE *archivos[DISCO_MAX_ARCHIVOS];
    int64_t tamanos[DISCO_MAX_ARCHIVOS];
    ChdArchivo *chd;
    uint32_t n_pistas;
    PistaDisco pistas[DISCO_MAX_PISTAS];
    uint32_t total_sectores;  // lead-out LBA
    uint32_t fallos_chd;      // CHD reads that failed, for the rate-limited log
    char error[160];
};

struct ParcheSector {
    int32_t lba;
    uint8_t datos[2048];
};

uint32_t disco_tamano_guardado(uint32_t guardado);

int disco_abrir(ImagenDisco *img, const char *ruta);
void disco_cerrar(ImagenDisco *img);
int disco_leer_sector(ImagenDisco *img, int32_t lba, uint8_t *sector);  // 0 read, 1 generated, -1 CHD failure
int disco_leer_datos(ImagenDisco *img, int32_t lba, uint8_t *datos2048);
// The 2048-byte user data of `cantidad` sectors from lba on, runs read from the file at
// once; 0, or -1 at the first sector that fails (the earlier ones are written).
int disco_leer_datos_varios(ImagenDisco *img, int32_t lba, int32_t cantidad, uint8_t *datos);
int disco_pista_de_lba(const ImagenDisco *img, int32_t lba);
void disco_sector_generado(const PistaDisco *pista, int32_t lba, uint8_t *sector);

int disco_parche_poner(int32_t lba, const uint8_t *datos2048);
int disco_parche_buscar(int32_t lba, uint32_t *insercion);
uint32_t disco_parches_cantidad(void);
void disco_parches_borrar(void);

// Steps of the open, also used by the CHD reader.
int disco_agregar_archivo(ImagenDisco *img, const char *ruta);
int disco_abrir_cue(ImagenDisco *img, const char *ruta);
int disco_abrir_plano(ImagenDisco *img, const char *ruta);
