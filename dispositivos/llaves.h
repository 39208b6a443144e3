// The account key from the launcher and card sealing: AES-256-CTR for the image,
// HMAC-SHA-512 over the whole file, every key derived from the account key.
#pragma once
#include <cstddef>
#include <cstdint>

struct LlaveCuenta {
    uint8_t llave[32];
    uint32_t presente;
};

void llaves_recibir(void);
int llaves_leer_hex(const char *texto);  // 1 when it parsed and was stored
void tarjeta_poner_llave(const uint8_t *llave);
uint32_t tarjeta_hay_llave(void);
void tarjeta_poner_migrar(uint32_t activo);
uint32_t tarjeta_migrar_activo(void);
void tarjeta_quitar_llave(void);  // tests: back to no key

int tarjeta_sellar(const uint8_t *imagen, uint8_t *salida);        // 0, or -1 without a key
int tarjeta_abrir_sello(const uint8_t *sellada, uint8_t *imagen);  // 0; -1 bad or foreign; -2 no key
int tarjeta_derivar_llave(const char *etiqueta, uint8_t *salida32);  // 0 or -1
int tarjeta_hmac_sha512(const uint8_t *llave, size_t lllave, const uint8_t *parte1, size_t n1,
                        const uint8_t *parte2, size_t n2, uint8_t *salida64);

void sha512_calcular(const uint8_t *datos, size_t n, uint8_t *salida64);
void sha512_bloque(uint64_t *estado, const uint8_t *bloque);

struct AesContexto {
    uint32_t palabras[60];         // round keys for the table path
    uint8_t bloques[15][16];       // the same keys in byte order for AES-NI
};
void aes_expandir_llave(AesContexto *c, const uint8_t *llave32);
void aes_cifrar_bloque(const AesContexto *c, const uint8_t *entrada, uint8_t *salida);
void aes_ctr(const AesContexto *c, const uint8_t *contador, uint64_t desplazamiento, uint8_t *datos, uint64_t n);
void aes_borrar(AesContexto *c);
int aes_usa_instrucciones(void);  // 1 when the AES-NI path was chosen
