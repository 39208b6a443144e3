// Reader of CHD version 5 files holding a CD: the Huffman-coded hunk map, hunks
// decompressed with our own codecs into an 8-slot cache, CRC-16 checks and the CD
// track metadata. The logical stream is the disc as 2448-byte frames (2352 bytes
// of sector, of which a track may use only the first 2048, 2324 or 2336, then 96
// bytes of subcode). Parent CHDs are refused.
#pragma once
#include <cstdint>
#include <cstdio>

#define CHD_FRAME 2448
#define CHD_MAX_PISTAS 99
#define CHD_RANURAS 8
// Caps on what an untrusted header may make us allocate.
#define CHD_MAX_BYTES_HUNK 16777216u
#define CHD_MAX_HUNKS (1u << 22)

enum {
    CHD_CODEC_0 = 0,  // 0-3: compressed with the header's codec of that slot
    CHD_SIN_COMPRIMIR = 4,
    CHD_COPIA = 5,
    CHD_PADRE = 6,
    CHD_RLE_CORTO = 7,  // 7-13 exist only while the map is decoded
    CHD_RLE_LARGO = 8,
    CHD_COPIA_0 = 9,
    CHD_COPIA_1 = 10,
    CHD_PADRE_COPIA = 11,
    CHD_PADRE_0 = 12,
    CHD_PADRE_1 = 13,
    CHD_CERO = 255,
};

// One map entry as stored, 12 bytes: kind, length u24, offset u48, CRC-16 (big-endian).
struct EntradaMapaChd {
    uint8_t b[12];
};

struct PistaChd {
    uint32_t pista;
    char tipo[24];
    char subtipo[16];
    uint32_t cuadros;
    uint32_t pregap;
    uint32_t pregap_guardado;  // pregap type begins with 'V': its frames are in the data
    uint32_t postgap;
};

struct RanuraChd {
    uint32_t hunk;  // 0xFFFFFFFF empty
    uint32_t sello;
    uint8_t *datos;
};

struct ChdArchivo {
    FILE *archivo;
    int64_t tamano_archivo;
    uint32_t version;
    uint32_t codecs[4];
    uint64_t bytes_logicos;
    uint64_t desp_mapa;
    uint64_t desp_meta;
    uint32_t bytes_hunk;
    uint32_t bytes_unidad;
    uint32_t hunks;
    uint32_t mapa_comprimido;
    EntradaMapaChd *mapa;
    uint8_t *trabajo[3];  // compressed input; CD base data; CD subcode
    RanuraChd cache[CHD_RANURAS];
    uint32_t usos;
    uint32_t n_pistas;
    PistaChd pistas[CHD_MAX_PISTAS];
    char error[128];
};

extern uint64_t chd_pedidos_bloque;    // pieces asked of the hunk cache
extern uint64_t chd_descompresiones;  // hunks decompressed

int disco_chd_abrir(ChdArchivo *c, const char *ruta);
void disco_chd_cerrar(ChdArchivo *c);
int disco_chd_leer(ChdArchivo *c, uint64_t desplazamiento, void *destino, uint32_t cuenta);
int disco_chd_leer_hunk(ChdArchivo *c, uint32_t hunk, uint8_t *destino, int profundidad);
int disco_chd_codec_cd(ChdArchivo *c, uint32_t codec, const uint8_t *datos, uint32_t longitud, uint8_t *destino);
int disco_chd_leer_mapa(ChdArchivo *c);
void disco_chd_leer_pistas(ChdArchivo *c);
uint16_t disco_crc16(const uint8_t *datos, uint64_t cuenta);

// Map entry fields.
uint8_t disco_chd_entrada_tipo(const ChdArchivo *c, uint32_t hunk);
uint32_t disco_chd_entrada_longitud(const ChdArchivo *c, uint32_t hunk);
uint64_t disco_chd_entrada_desplazamiento(const ChdArchivo *c, uint32_t hunk);
uint16_t disco_chd_entrada_crc(const ChdArchivo *c, uint32_t hunk);

struct ImagenDisco;
int disco_abrir_chd(ImagenDisco *img, const char *ruta);
