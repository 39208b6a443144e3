// CD sector builder: complete 2352-byte sectors (ECMA-130, CD-ROM XA) from stored
// user data, LBA <-> MSF, EDC and the P/Q Reed-Solomon parity.
#pragma once
#include <cstddef>
#include <cstdint>

#define SECTOR_CD 2352

extern const uint8_t DISCO_SINCRONIA[12];  // 00, ten FF, 00

void disco_lba_a_msf(int32_t lba, uint8_t *minuto, uint8_t *segundo, uint8_t *cuadro);
int32_t disco_msf_a_lba(int minuto, int segundo, int cuadro);
uint8_t disco_bcd(unsigned v);

void disco_tablas_edc_ecc(void);
uint32_t disco_edc(const uint8_t *datos, size_t cuenta);

void disco_sector_cabecera(uint8_t *sector, int32_t lba, uint8_t modo);
void disco_sector_modo1(uint8_t *sector, int32_t lba, const uint8_t *datos2048);
void disco_sector_modo2(uint8_t *sector, int32_t lba, const uint8_t *datos2336);
// subcabecera null: 00 00 08 00 (submode Data)
void disco_sector_modo2_forma1(uint8_t *sector, int32_t lba, const uint8_t *datos2048, const uint8_t *subcabecera);
// Form 2 keeps 2324 user bytes and no parity; subcabecera null: 00 00 20 00.
void disco_sector_modo2_forma2(uint8_t *sector, int32_t lba, const uint8_t *datos2324, const uint8_t *subcabecera);
void disco_sector_ecc(uint8_t *sector);
// 1 when the stored P and Q parity match the sector's contents.
int disco_sector_ecc_valida(const uint8_t *sector);
