// The ROM font and identification text read by guest loads from the ROM area.
#include "comun/bios_biblioteca.h"
#include "comun/prueba.h"

int main(void) {
    // Full-width digit zero: glyph rows 01110 and 10001 doubled, row 14 blank.
    int dir = bios_krom2_raw_add(0x824F);
    prueba_verificar(dir == (int)(0xBFC66000u + 30 * 147) && bios_krom2_offset(0x824F) == 30 * 147, "krom2_cero");
    const volatile unsigned char *celda = (const volatile unsigned char *)dir;
    prueba_verificar(celda[0] == 0x07 && celda[1] == 0xE0 && celda[4] == 0x18 && celda[5] == 0x18 &&
                         celda[28] == 0 && celda[29] == 0,
                     "celda_cero");
    int kanji = bios_krom2_raw_add(0x889F);
    const volatile unsigned char *caja = (const volatile unsigned char *)kanji;
    prueba_verificar(kanji == (int)0xBFC69D68u && caja[4] == 0x3F && caja[5] == 0xF8 && caja[6] == 0x20,
                     "krom2_primer_kanji");
    prueba_verificar(bios_krom2_raw_add(0x817F) == -1 && bios_krom2_offset(0xA040) == -1 &&
                         bios_krom2_raw_add(0x8540) == -1,
                     "krom2_invalidos");
    // Through the cached mirror of the ROM segment; the text is not word aligned.
    static const char esperado[] = "Tessarn Engine HLE BIOS (fuente propia)";
    const volatile char *texto = (const volatile char *)0x9FC7FF32u;
    int igual = 1;
    for (unsigned i = 0; i < sizeof esperado; i++) igual &= texto[i] == esperado[i];
    prueba_verificar(igual, "texto_de_identidad");
    return prueba_fin();
}
