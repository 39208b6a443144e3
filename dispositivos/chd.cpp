/*
 * Reads a compressed disc image in fixed-size hunks and presents it as a CD. disco_abrir_chd opens
 * the container, checks the header, rebuilds the hunk map, collects the track records and then
 * lays the tracks out as sector numbers with index 1 of the first one at zero. Later reads go
 * through disco_chd_leer, which cuts a byte range at hunk borders and serves it from a small
 * cache; a miss makes disco_chd_leer_hunk look up the map and decode into the slot. Reads change
 * the cache and scratch buffers in the ChdArchivo, so two on one archive must not overlap.
 */
#include "dispositivos/chd.h"

#include <cstdlib>
#include <cstring>

#include "dispositivos/archivo.h"
#include "dispositivos/descompresores.h"
#include "dispositivos/disco.h"
#include "dispositivos/sector_cd.h"

// Running totals across open archives: one request per hunk piece asked of disco_chd_leer, one
// decompression per cache miss, counted even if the hunk turns out to be stored plain or fails to
// decode.
uint64_t chd_pedidos_bloque;
uint64_t chd_descompresiones;

#define TAG(a, b, c, d) ((uint32_t)(a) << 24 | (uint32_t)(b) << 16 | (uint32_t)(c) << 8 | (uint32_t)(d))
static const uint32_t CODEC_ZLIB = TAG('z', 'l', 'i', 'b');
static const uint32_t CODEC_LZMA = TAG('l', 'z', 'm', 'a');
static const uint32_t CODEC_FLAC = TAG('f', 'l', 'a', 'c');
static const uint32_t CODEC_CDZL = TAG('c', 'd', 'z', 'l');
static const uint32_t CODEC_CDLZ = TAG('c', 'd', 'l', 'z');
static const uint32_t CODEC_CDFL = TAG('c', 'd', 'f', 'l');

static uint64_t leer_be(const uint8_t *p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | p[i];
    return v;
}

// CRC-16 with polynomial 0x1021, start value 0xFFFF, high bit first and no final inversion; no
// bytes give 0xFFFF. The table is built on the first call. It covers both the unpacked map and the
// decoded hunks.
uint16_t disco_crc16(const uint8_t *datos, uint64_t cuenta) {
    static uint16_t tabla[256];
    static bool hecha;
    if (!hecha) {
        for (uint32_t i = 0; i < 256; i++) {
            uint16_t c = (uint16_t)(i << 8);
            for (int k = 0; k < 8; k++) c = (uint16_t)((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            tabla[i] = c;
        }
        hecha = true;
    }
    uint16_t crc = 0xFFFF;
    for (uint64_t i = 0; i < cuenta; i++) crc = (uint16_t)((crc << 8) ^ tabla[(crc >> 8) ^ datos[i]]);
    return crc;
}

// A map entry is twelve bytes, big-endian: one of type, three of length, six of offset, two of
// CRC. These four read it back and poner_entrada writes it. h is not checked against the hunk
// count here.
uint8_t disco_chd_entrada_tipo(const ChdArchivo *c, uint32_t h) { return c->mapa[h].b[0]; }
uint32_t disco_chd_entrada_longitud(const ChdArchivo *c, uint32_t h) { return (uint32_t)leer_be(c->mapa[h].b + 1, 3); }
uint64_t disco_chd_entrada_desplazamiento(const ChdArchivo *c, uint32_t h) { return leer_be(c->mapa[h].b + 4, 6); }
uint16_t disco_chd_entrada_crc(const ChdArchivo *c, uint32_t h) { return (uint16_t)leer_be(c->mapa[h].b + 10, 2); }

// Entries are kept as packed bytes instead of fields because the map CRC runs over this exact
// layout.
static void poner_entrada(EntradaMapaChd *e, uint8_t tipo, uint32_t longitud, uint64_t desp, uint16_t crc) {
    e->b[0] = tipo;
    for (int i = 0; i < 3; i++) e->b[1 + i] = (uint8_t)(longitud >> (16 - 8 * i));
    for (int i = 0; i < 6; i++) e->b[4 + i] = (uint8_t)(desp >> (40 - 8 * i));
    e->b[10] = (uint8_t)(crc >> 8);
    e->b[11] = (uint8_t)crc;
}

// ---------------------------------------------------------------- map

// Most significant bit first; past the end of the bytes the bits read as zero.
struct BitsMapa {
    const uint8_t *datos;
    uint64_t longitud;
    uint64_t pos;  // in bits
};

// Takes up to eight bits per turn from the current byte. From bit 6, a read of 5 takes the last 2
// bits of that byte and then the top 3 of the next.
static uint64_t mapa_bits(BitsMapa *b, int n) {  // n <= 48
    uint64_t v = 0;
    for (int i = 0; i < n;) {
        uint64_t byte = b->pos >> 3;
        int dentro = (int)(b->pos & 7);
        int toma = 8 - dentro;
        if (toma > n - i) toma = n - i;
        uint32_t x = byte < b->longitud ? b->datos[byte] : 0;
        v = (v << toma) | ((x >> (8 - dentro - toma)) & ((1u << toma) - 1));
        b->pos += (uint64_t)toma;
        i += toma;
    }
    return v;
}

// Decoding table indexed by the next eight bits: a code shorter than that fills each slot that
// begins with it, so one lookup yields symbol and length. An entry in use is never 0, as its
// length is at least 1.
struct HuffmanMapa {
    uint8_t longitud[16];
    uint16_t tabla[256];  // longitud << 8 | simbolo; 0 where no code lands
};

static int disco_chd_arbol_huffman(BitsMapa *b, HuffmanMapa *h) {
    memset(h, 0, sizeof *h);
    for (int s = 0; s < 16;) {
        uint32_t l = (uint32_t)mapa_bits(b, 4);
        // Lengths are four bits each, with 1 as an escape: 1 1 means a real length of 1, and 1 m r
        // means m repeated r + 3 times, so 1 4 0 gives three lengths of 4. A run is cut at the
        // sixteenth symbol.
        if (l != 1) {
            h->longitud[s++] = (uint8_t)l;
            continue;
        }
        uint32_t m = (uint32_t)mapa_bits(b, 4);
        if (m == 1) {
            h->longitud[s++] = 1;
            continue;
        }
        uint32_t r = (uint32_t)mapa_bits(b, 4) + 3;
        for (uint32_t k = 0; k < r && s < 16; k++) h->longitud[s++] = (uint8_t)m;
    }
    uint32_t cuenta[17] = {0};
    for (int s = 0; s < 16; s++) {
        if (h->longitud[s] > 8) return -1;
        cuenta[h->longitud[s]]++;
    }
    uint32_t inicio[17] = {0}, actual = 0;
    // Codes are handed out from the longest length down, halving the counter at each step. With
    // lengths 1, 2, 2 the two long codes are 00 and 01, then (0 + 2) >> 1 = 1 is the short code.
    for (int l = 16; l > 0; l--) {
        uint32_t siguiente = (actual + cuenta[l]) >> 1;
        inicio[l] = actual;
        actual = siguiente;
    }
    for (int s = 0; s < 16; s++) {
        int l = h->longitud[s];
        if (!l) continue;
        uint32_t codigo = inicio[l]++;
        uint32_t desde = codigo << (8 - l), hasta = (codigo + 1) << (8 - l);
        if (hasta > 256) return -1;
        for (uint32_t e = desde; e < hasta; e++) h->tabla[e] = (uint16_t)(l << 8 | s);
    }
    return 0;
}

static int disco_chd_simbolo_huffman(BitsMapa *b, const HuffmanMapa *h) {
    // Looks at eight bits, then moves on by the code's real length. Near the end the missing bits
    // read as zero, so the last code still decodes.
    uint64_t guarda = b->pos;
    uint16_t e = h->tabla[mapa_bits(b, 8)];
    if (!e) return -1;
    b->pos = guarda + (e >> 8);
    return e & 0xFF;
}

static int leer_archivo(ChdArchivo *c, uint64_t desp, void *destino, uint64_t cuenta) {
    // The count is compared with what is left after desp instead of adding the two, because the
    // sum could wrap around.
    if (desp > (uint64_t)c->tamano_archivo || cuenta > (uint64_t)c->tamano_archivo - desp) return -1;
    return archivo_imagen_leer(c->archivo, desp, destino, cuenta);
}

static int mapa_sin_comprimir(ChdArchivo *c) {
    uint64_t bytes = (uint64_t)c->hunks * 4;
    uint8_t *crudo = (uint8_t *)malloc(bytes ? bytes : 1);
    if (!crudo) return -1;
    if (leer_archivo(c, c->desp_mapa, crudo, bytes) != 0) {
        free(crudo);
        return -1;
    }
    for (uint32_t h = 0; h < c->hunks; h++) {
        // The raw map holds one 32-bit number per hunk, counted in hunks from the start of the
        // file; 0 marks a hunk of zeros. With hunks of 19584 bytes, 3 means offset 58752. This
        // form has no CRC, so 0 is stored and disco_chd_leer_hunk skips the check.
        uint64_t v = leer_be(crudo + 4 * (uint64_t)h, 4);
        poner_entrada(&c->mapa[h], v ? CHD_SIN_COMPRIMIR : CHD_CERO, c->bytes_hunk, v * c->bytes_hunk, 0);
    }
    free(crudo);
    return 0;
}

// Rebuilds c->mapa in two passes over one bit stream: first the Huffman-coded types of all hunks,
// then the extra fields each type calls for. On failure c->mapa stays allocated and
// disco_chd_abrir frees it through liberar.
int disco_chd_leer_mapa(ChdArchivo *c) {
    c->mapa = (EntradaMapaChd *)calloc(c->hunks ? c->hunks : 1, sizeof(EntradaMapaChd));
    if (!c->mapa) return -1;
    c->mapa_comprimido = c->codecs[0] != 0;
    if (!c->mapa_comprimido) return mapa_sin_comprimir(c);

    uint8_t cab[16];
    if (leer_archivo(c, c->desp_mapa, cab, 16) != 0) return -1;
    uint64_t longitud = leer_be(cab, 4);
    uint64_t desp = leer_be(cab + 4, 6);
    uint16_t crc = (uint16_t)leer_be(cab + 10, 2);
    int bits_largo = cab[12], bits_propio = cab[13], bits_padre = cab[14];
    // the widths feed shifts and must fit the fields they fill
    if (bits_largo > 24 || bits_propio > 32 || bits_padre > 48) return -1;
    if (longitud > (uint64_t)c->tamano_archivo - c->desp_mapa - 16 || c->desp_mapa + 16 > (uint64_t)c->tamano_archivo)
        return -1;
    uint8_t *comprimido = (uint8_t *)malloc(longitud ? longitud : 1);
    if (!comprimido) return -1;
    int r = -1;
    if (leer_archivo(c, c->desp_mapa + 16, comprimido, longitud) == 0) {
        BitsMapa b = {comprimido, longitud, 0};
        HuffmanMapa h;
        if (disco_chd_arbol_huffman(&b, &h) == 0) {
            r = 0;
            uint32_t ultimo = 0, repetir = 0;
            for (uint32_t i = 0; i < c->hunks && r == 0; i++) {
                // A run code fills its own hunk and leaves the rest to this counter. A short run
                // with n = 0 covers 3 hunks; a long one with digits 1 and 2 covers its own hunk
                // and 18 + 16 + 2 = 36 more. ultimo keeps the last type that was not a run code.
                if (repetir > 0) {
                    c->mapa[i].b[0] = (uint8_t)ultimo;
                    repetir--;
                    continue;
                }
                int s = disco_chd_simbolo_huffman(&b, &h);
                if (s < 0) {
                    r = -1;
                } else if (s == CHD_RLE_CORTO) {
                    int n = disco_chd_simbolo_huffman(&b, &h);
                    c->mapa[i].b[0] = (uint8_t)ultimo;
                    repetir = 2 + (uint32_t)n;
                    if (n < 0) r = -1;
                } else if (s == CHD_RLE_LARGO) {
                    int n1 = disco_chd_simbolo_huffman(&b, &h), n2 = disco_chd_simbolo_huffman(&b, &h);
                    c->mapa[i].b[0] = (uint8_t)ultimo;
                    repetir = 18 + 16 * (uint32_t)n1 + (uint32_t)n2;
                    if (n1 < 0 || n2 < 0) r = -1;
                } else {
                    c->mapa[i].b[0] = (uint8_t)s;
                    ultimo = (uint32_t)s;
                }
            }
            // Compressed and plain hunks lie one after another, so desp is a running sum and their
            // offsets are not stored. propio and padre remember the last reference: the short
            // forms repeat it or step on from it without extra bits, so entries must be handled in
            // order.
            uint64_t propio = 0, padre = 0;
            const uint64_t unidades = c->bytes_hunk / c->bytes_unidad;
            for (uint32_t i = 0; i < c->hunks && r == 0; i++) {
                uint8_t tipo = c->mapa[i].b[0];
                uint32_t largo = 0;
                uint64_t d = 0;
                uint16_t crc_h = 0;
                switch (tipo) {
                case 0:
                case 1:
                case 2:
                case 3:
                    largo = (uint32_t)mapa_bits(&b, bits_largo);
                    d = desp;
                    desp += largo;
                    crc_h = (uint16_t)mapa_bits(&b, 16);
                    break;
                case CHD_SIN_COMPRIMIR:
                    largo = c->bytes_hunk;
                    d = desp;
                    desp += largo;
                    crc_h = (uint16_t)mapa_bits(&b, 16);
                    break;
                case CHD_COPIA:
                    d = propio = mapa_bits(&b, bits_propio);
                    break;
                case CHD_PADRE:
                    d = padre = mapa_bits(&b, bits_padre);
                    break;
                case CHD_COPIA_0:
                    tipo = CHD_COPIA;
                    d = propio;
                    break;
                case CHD_COPIA_1:
                    tipo = CHD_COPIA;
                    d = ++propio;
                    break;
                case CHD_PADRE_COPIA:
                    tipo = CHD_PADRE;
                    d = padre = (uint64_t)i * c->bytes_hunk / c->bytes_unidad;
                    break;
                case CHD_PADRE_0:
                    tipo = CHD_PADRE;
                    d = padre;
                    break;
                case CHD_PADRE_1:
                    tipo = CHD_PADRE;
                    d = padre += unidades;
                    break;
                default:
                    r = -1;
                    break;
                }
                // Written back with the short forms already turned into CHD_COPIA or CHD_PADRE,
                // since the CRC below is taken over the expanded entries.
                poner_entrada(&c->mapa[i], tipo, largo, d, crc_h);
            }
            if (r == 0 && disco_crc16(c->mapa[0].b, (uint64_t)c->hunks * 12) != crc) {
                snprintf(c->error, sizeof c->error, "CRC del mapa incorrecto");
                r = -1;
            }
        }
    }
    free(comprimido);
    return r;
}

// ---------------------------------------------------------------- metadata

void disco_chd_leer_pistas(ChdArchivo *c) {
    uint64_t desp = c->desp_meta;
    // The records form a linked list that ends at offset 0. The limit of 1000 stops a list that
    // points back at itself. A read failure ends the walk but keeps the tracks found so far.
    for (int n = 0; n < 1000 && desp && c->n_pistas < CHD_MAX_PISTAS; n++) {
        uint8_t cab[16];
        if (leer_archivo(c, desp, cab, 16) != 0) return;
        uint32_t tag = (uint32_t)leer_be(cab, 4);
        uint32_t largo = (uint32_t)leer_be(cab + 5, 3);
        uint64_t siguiente = leer_be(cab + 8, 8);
        bool chtr = tag == TAG('C', 'H', 'T', 'R'), cht2 = tag == TAG('C', 'H', 'T', '2');
        if ((chtr || cht2) && largo < 1024) {
            char texto[1024];
            if (leer_archivo(c, desp + 16, texto, largo) != 0) return;
            texto[largo] = 0;
            PistaChd p;
            memset(&p, 0, sizeof p);
            char pgtipo[24] = "", pgsub[24] = "";
            int pista = 0, cuadros = 0, pregap = 0, postgap = 0, campos;
            if (chtr)
                campos = sscanf(texto, "TRACK:%d TYPE:%23s SUBTYPE:%15s FRAMES:%d", &pista, p.tipo, p.subtipo, &cuadros);
            else
                campos = sscanf(texto, "TRACK:%d TYPE:%23s SUBTYPE:%15s FRAMES:%d PREGAP:%d PGTYPE:%23s PGSUB:%23s POSTGAP:%d",
                                &pista, p.tipo, p.subtipo, &cuadros, &pregap, pgtipo, pgsub, &postgap);
            // negative counts would turn the track table upside down
            if (campos >= 4 && pista >= 0 && cuadros >= 0 && pregap >= 0 && postgap >= 0) {
                p.pista = (uint32_t)pista;
                p.cuadros = (uint32_t)cuadros;
                p.pregap = (uint32_t)pregap;
                p.postgap = (uint32_t)postgap;
                // A pregap type starting with V means the pregap is stored and already counted in
                // FRAMES. CHTR records have no pregap fields, so theirs stay 0.
                p.pregap_guardado = pgtipo[0] == 'V';
                c->pistas[c->n_pistas++] = p;
            }
        }
        desp = siguiente;
    }
}

// ---------------------------------------------------------------- open / close

static void liberar(ChdArchivo *c) {
    if (c->archivo) archivo_imagen_cerrar(c->archivo);
    free(c->mapa);
    for (uint8_t *t : c->trabajo) free(t);
    for (RanuraChd &r : c->cache) free(r.datos);
    char error[sizeof c->error];
    memcpy(error, c->error, sizeof error);
    memset(c, 0, sizeof *c);
    memcpy(c->error, error, sizeof error);
}

void disco_chd_cerrar(ChdArchivo *c) { liberar(c); }

static int fallar(ChdArchivo *c, const char *texto) {
    if (texto) snprintf(c->error, sizeof c->error, "%s", texto);
    liberar(c);
    return -1;
}

int disco_chd_abrir(ChdArchivo *c, const char *ruta) {
    memset(c, 0, sizeof *c);
    c->archivo = archivo_imagen_abrir(ruta, "rb");
    if (!c->archivo) return fallar(c, "no se puede abrir");
    c->tamano_archivo = archivo_imagen_tamano(c->archivo);
    uint8_t cab[124];
    if (c->tamano_archivo < 124 || archivo_imagen_leer(c->archivo, 0, cab, 124) != 0 || memcmp(cab, "MComprHD", 8) != 0)
        return fallar(c, "no es CHD");
    c->version = (uint32_t)leer_be(cab + 12, 4);
    if (c->version != 5) return fallar(c, "solo CHD version 5");
    for (int i = 104; i < 124; i++)
        if (cab[i]) return fallar(c, "CHD con padre: no soportado");
    for (int i = 0; i < 4; i++) c->codecs[i] = (uint32_t)leer_be(cab + 16 + 4 * i, 4);
    c->bytes_logicos = leer_be(cab + 32, 8);
    c->desp_mapa = leer_be(cab + 40, 8);
    c->desp_meta = leer_be(cab + 48, 8);
    c->bytes_hunk = (uint32_t)leer_be(cab + 56, 4);
    c->bytes_unidad = (uint32_t)leer_be(cab + 60, 4);
    if (c->bytes_hunk == 0 || c->bytes_unidad == 0 || c->bytes_hunk > CHD_MAX_BYTES_HUNK ||
        c->bytes_hunk % c->bytes_unidad != 0)
        return fallar(c, "cabecera invalida");
    // the hunk count sizes the map: bound it before anything is allocated
    uint64_t hunks = c->bytes_logicos / c->bytes_hunk + (c->bytes_logicos % c->bytes_hunk != 0);
    if (hunks > CHD_MAX_HUNKS || c->desp_mapa >= (uint64_t)c->tamano_archivo) return fallar(c, "cabecera invalida");
    c->hunks = (uint32_t)hunks;
    if (disco_chd_leer_mapa(c) != 0) {
        if (strcmp(c->error, "CRC del mapa incorrecto") != 0) snprintf(c->error, sizeof c->error, "mapa invalido");
        return fallar(c, nullptr);
    }
    disco_chd_leer_pistas(c);
    for (uint8_t *&t : c->trabajo) {
        // The same 64 bytes of slack are allowed for compressed input in disco_chd_leer_hunk;
        // change both together. trabajo[0] takes that input, [1] and [2] the sector data and
        // subcode of the CD codecs.
        t = (uint8_t *)malloc((size_t)c->bytes_hunk + 64);
        if (!t) return fallar(c, nullptr);
    }
    for (RanuraChd &r : c->cache) {
        r.hunk = 0xFFFFFFFFu;
        r.sello = 0;
        r.datos = (uint8_t *)malloc(c->bytes_hunk);
        if (!r.datos) return fallar(c, nullptr);
    }
    return 0;
}

// ---------------------------------------------------------------- hunks

int disco_chd_codec_cd(ChdArchivo *c, uint32_t codec, const uint8_t *datos, uint32_t longitud, uint8_t *destino) {
    const uint32_t cuadros = c->bytes_hunk / CHD_FRAME;
    const uint64_t base_bytes = (uint64_t)cuadros * 2352, sub_bytes = (uint64_t)cuadros * 96;
    uint8_t *base = c->trabajo[1], *sub = c->trabajo[2];
    uint32_t mapa_ecc = (cuadros + 7) / 8;
    if (codec == CODEC_CDFL) {
        uint64_t consumidos = 0;
        if (disco_flac_decodificar(datos, longitud, base, (int32_t)(cuadros * 588), 2, 1, &consumidos) != 0) return -1;
        if (consumidos > longitud) return -1;
        // The subcode begins where the FLAC data ended, as no length is stored. Losing it is not
        // an error: it becomes zeros and the audio is kept.
        uint64_t n = 0;
        if (disco_inflar(datos + consumidos, longitud - consumidos, sub, sub_bytes, &n) != 0 || n != sub_bytes)
            memset(sub, 0, sub_bytes);
    } else {
        // Layout: one ECC bit per frame, the length of the packed sector data, that data, then the
        // subcode. A hunk of 8 frames is 19584 bytes, so 1 byte of bits and 2 of length put the
        // data at offset 3. The minimum length is checked first because the subtraction of inicio
        // would otherwise wrap.
        uint32_t campo = c->bytes_hunk >= 65536 ? 3 : 2;
        if (longitud < mapa_ecc + campo) return -1;
        uint64_t largo_base = leer_be(datos + mapa_ecc, (int)campo);
        uint64_t inicio = mapa_ecc + campo;
        if (largo_base > longitud - inicio) return -1;
        uint64_t n = 0;
        int r = codec == CODEC_CDZL ? disco_inflar(datos + inicio, largo_base, base, base_bytes, &n)
                                    : disco_lzma_decodificar(datos + inicio, largo_base, base, base_bytes, &n, 3, 0, 2);
        if (r != 0 || n != base_bytes) return -1;
        uint64_t desde = inicio + largo_base;
        if (disco_inflar(datos + desde, longitud - desde, sub, sub_bytes, &n) != 0 || n != sub_bytes) return -1;
    }
    for (uint32_t i = 0; i < cuadros; i++) {
        uint8_t *cuadro = destino + (uint64_t)i * CHD_FRAME;
        memcpy(cuadro, base + (uint64_t)i * 2352, 2352);
        memcpy(cuadro + 2352, sub + (uint64_t)i * 96, 96);
        // the ECC was dropped when it could be rebuilt
        if (codec != CODEC_CDFL && (datos[i / 8] >> (i % 8)) & 1) {
            memcpy(cuadro, DISCO_SINCRONIA, 12);
            disco_sector_ecc(cuadro);
        }
    }
    // bytes of a hunk beyond its whole frames stay defined
    uint64_t usados = (uint64_t)cuadros * CHD_FRAME;
    if (usados < c->bytes_hunk) memset(destino + usados, 0, c->bytes_hunk - usados);
    return 0;
}

static void texto_codec(char *t, uint32_t codec) {
    if (!codec) {
        strcpy(t, "----");
        return;
    }
    for (int i = 0; i < 4; i++) {
        char ch = (char)(codec >> (24 - 8 * i));
        t[i] = ch >= 0x20 && ch <= 0x7E ? ch : '?';
    }
    t[4] = 0;
}

int disco_chd_leer_hunk(ChdArchivo *c, uint32_t hunk, uint8_t *destino, int profundidad) {
    const uint32_t original = hunk;
    for (;; profundidad++) {
        if (hunk >= c->hunks || profundidad > 4) return -1;
        uint8_t tipo = disco_chd_entrada_tipo(c, hunk);
        uint64_t desp = disco_chd_entrada_desplazamiento(c, hunk);
        uint32_t largo = disco_chd_entrada_longitud(c, hunk);
        if (tipo == CHD_CERO) {
            memset(destino, 0, c->bytes_hunk);
            return 0;
        }
        if (tipo > CHD_COPIA) {
            snprintf(c->error, sizeof c->error, "hunk de CHD padre: no soportado");
            return -1;
        }
        if (tipo == CHD_COPIA) {
            // A copy must point to an earlier hunk, which rules out loops; profundidad also limits
            // a chain to four steps.
            if (desp >= hunk || desp >= c->hunks) return -1;
            hunk = (uint32_t)desp;
            continue;
        }
        if (tipo == CHD_SIN_COMPRIMIR) {
            if (leer_archivo(c, desp, destino, c->bytes_hunk) != 0) return -1;
        } else {
            if (largo > c->bytes_hunk + 64u) return -1;
            uint8_t *entrada = c->trabajo[0];
            if (leer_archivo(c, desp, entrada, largo) != 0) return -1;
            uint32_t codec = c->codecs[tipo];
            uint64_t n = 0;
            if (codec == CODEC_ZLIB) {
                if (disco_inflar(entrada, largo, destino, c->bytes_hunk, &n) != 0 || n != c->bytes_hunk) return -1;
            } else if (codec == CODEC_LZMA) {
                if (disco_lzma_decodificar(entrada, largo, destino, c->bytes_hunk, &n, 3, 0, 2) != 0 || n != c->bytes_hunk)
                    return -1;
            } else if (codec == CODEC_FLAC) {
                // The first byte picks the sample byte order and is not part of the FLAC stream.
                // Samples are two 16-bit channels, 4 bytes together, hence the division.
                if (largo == 0 || (entrada[0] != 'L' && entrada[0] != 'B') || c->bytes_hunk % 4) return -1;
                if (disco_flac_decodificar(entrada + 1, largo - 1, destino, (int32_t)(c->bytes_hunk / 4), 2,
                                           entrada[0] == 'B', nullptr) != 0)
                    return -1;
            } else if (codec == CODEC_CDZL || codec == CODEC_CDLZ || codec == CODEC_CDFL) {
                if (c->bytes_hunk % CHD_FRAME) return -1;  // CD codecs work on whole frames
                if (disco_chd_codec_cd(c, codec, entrada, largo, destino) != 0) return -1;
            } else {
                char t[5];
                texto_codec(t, codec);
                snprintf(c->error, sizeof c->error, "codec no soportado: %s", t);
                return -1;
            }
        }
        // hunks reached through a copy were checked as themselves
        if (profundidad == 0 && c->mapa_comprimido && disco_crc16(destino, c->bytes_hunk) != disco_chd_entrada_crc(c, hunk)) {
            snprintf(c->error, sizeof c->error, "CRC del hunk %u incorrecto", original);
            return -1;
        }
        return 0;
    }
}

int disco_chd_leer(ChdArchivo *c, uint64_t desplazamiento, void *destino, uint32_t cuenta) {
    uint8_t *o = (uint8_t *)destino;
    if (!c->mapa || !c->cache[0].datos) return cuenta ? -1 : 0;
    while (cuenta) {
        // With hunks of 19584 bytes, 100 bytes at offset 19550 become 34 from hunk 0 and 66 from
        // hunk 1. If a later piece fails, the earlier ones are already in destino.
        uint64_t h = desplazamiento / c->bytes_hunk;
        uint32_t inicio = (uint32_t)(desplazamiento % c->bytes_hunk);
        uint32_t pieza = c->bytes_hunk - inicio;
        if (pieza > cuenta) pieza = cuenta;
        if (h >= c->hunks) return -1;
        chd_pedidos_bloque++;
        RanuraChd *r = nullptr;
        for (RanuraChd &s : c->cache)
            if (s.hunk == h) r = &s;
        if (r) {
            r->sello = ++c->usos;
        } else {
            // The slot with the lowest stamp was used longest ago; empty ones have 0 and go first.
            r = &c->cache[0];
            for (RanuraChd &s : c->cache)
                if (s.sello < r->sello) r = &s;
            // The number is wiped before decoding because the old data is about to be overwritten;
            // a failure must not leave the slot answering for its former hunk.
            r->hunk = 0xFFFFFFFFu;
            chd_descompresiones++;
            if (disco_chd_leer_hunk(c, (uint32_t)h, r->datos, 0) != 0) {
                r->sello = 0;  // empty again: the next read retries it
                return -1;
            }
            r->hunk = (uint32_t)h;
            r->sello = ++c->usos;
        }
        memcpy(o, r->datos + inicio, pieza);
        o += pieza;
        desplazamiento += pieza;
        cuenta -= pieza;
    }
    return 0;
}

// ---------------------------------------------------------------- as a CD

static const struct {
    const char *nombre;
    uint32_t modo, guardado, invertir;
} TIPOS_CHD[] = {
    {"AUDIO", 0, SECTOR_CRUDO, 1},
    {"MODE1_RAW", 1, SECTOR_CRUDO, 0},
    {"MODE1", 1, SECTOR_MODO1_2048, 0},
    {"MODE2_FORM1", 2, SECTOR_MODO2_FORMA1_2048, 0},
    {"MODE2_FORM2", 2, SECTOR_MODO2_FORMA2_2324, 0},  // 2324 bytes: not a raw sector
    {"MODE2", 2, SECTOR_MODO2_2336, 0},
    {"MODE2_FORM_MIX", 2, SECTOR_MODO2_2336, 0},
};

int disco_abrir_chd(ImagenDisco *img, const char *ruta) {
    ChdArchivo *c = (ChdArchivo *)calloc(1, sizeof(ChdArchivo));
    if (!c) return -1;
    img->tipo = IMAGEN_CHD;
    img->formato = IMAGEN_CHD_FORMATO;
    if (disco_chd_abrir(c, ruta) != 0) {
        snprintf(img->error, sizeof img->error, "CHD: %s", c->error);
        free(c);
        return -1;
    }
    // From here img holds the archive, so the failures below return without freeing it; a failed
    // open is freed above.
    img->chd = c;
    if (c->bytes_unidad != CHD_FRAME || c->n_pistas == 0 || c->bytes_hunk % CHD_FRAME) {
        snprintf(img->error, sizeof img->error, "el CHD no es un CD");
        return -1;
    }
    int64_t l = 0, k = 0;
    const int64_t LIMITE = 1ll << 30;
    for (uint32_t i = 0; i < c->n_pistas; i++) {
        const PistaChd &t = c->pistas[i];
        PistaDisco &p = img->pistas[i];
        p = PistaDisco{};
        p.numero = t.pista ? t.pista : i + 1;
        p.modo = 2;
        p.guardado = SECTOR_CRUDO;
        for (const auto &e : TIPOS_CHD)
            if (strcmp(t.tipo, e.nombre) == 0) {
                p.modo = e.modo;
                p.guardado = e.guardado;
                p.invertir_audio = e.invertir;
            }
        int64_t largo = t.pregap_guardado ? (int64_t)t.cuadros - t.pregap : (int64_t)t.cuadros;
        if (largo < 0) largo = 0;
        if (l + (int64_t)t.pregap + largo + t.postgap > LIMITE || k > LIMITE) {
            snprintf(img->error, sizeof img->error, "el CHD no es un CD");
            return -1;
        }
        // A first track with an unstored pregap of 150 and 1000 frames gets primera_lba 0, index 1
        // and first stored sector at 150, and l ends at 1150. If the pregap were stored,
        // primera_guardada would be 0 and longitud 850.
        p.primera_lba = (int32_t)l;
        p.lba_indice1 = (int32_t)(l + t.pregap);
        p.primera_guardada = t.pregap_guardado ? (int32_t)l : p.lba_indice1;
        p.longitud = (int32_t)largo;
        p.cuadro_chd = (uint64_t)k;
        l = p.lba_indice1 + largo + t.postgap;
        // Each track in the CHD starts at a multiple of four frames: 1001 frames take up 1004.
        k += ((int64_t)t.cuadros + 3) / 4 * 4;
    }
    img->n_pistas = c->n_pistas;
    // Sectors are counted from index 1 of the first track, so its pregap becomes negative: with
    // the unstored 150 above, primera_lba ends at -150 and, for that track alone, total_sectores
    // is 1150 - 150 = 1000.
    int32_t base = img->pistas[0].lba_indice1;
    for (uint32_t i = 0; i < img->n_pistas; i++) {
        img->pistas[i].primera_lba -= base;
        img->pistas[i].lba_indice1 -= base;
        img->pistas[i].primera_guardada -= base;
    }
    img->total_sectores = (uint32_t)(l - base);
    return 0;
}
