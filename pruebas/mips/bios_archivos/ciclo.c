/* A crafted card whose only file links to itself and claims a huge size: reads stay
 * within 15 blocks and end with block error 16 past them. */
#include "bios_archivos/llamadas.h"
#include "comun/prueba.h"

static unsigned char buf[256];

int main(void) {
    int fd = f_FileOpen("bu00:CICLO", 1);
    if (!prueba_verificar(fd >= 2, "FileOpen del archivo cíclico")) return prueba_fin();
    prueba_verificar(f_FileSeek(fd, 14 * 8192, 0) == 14 * 8192 && f_FileRead(fd, buf, 128) == 128 && buf[0] == 0xC1,
                     "el bloque 15 de la cadena se lee");
    prueba_verificar(f_FileSeek(fd, 15 * 8192 - 128, 0) >= 0 && f_FileRead(fd, buf, 256) == -1 &&
                         f_GetLastFileError(fd) == 16,
                     "más allá de 15 bloques: -1 y 16");
    prueba_verificar(f_FileSeek(fd, 0x40000000, 0) >= 0 && f_FileRead(fd, buf, 128) == -1 && f_GetLastFileError(fd) == 16,
                     "una posición enorme termina al momento");
    return prueba_fin();
}
