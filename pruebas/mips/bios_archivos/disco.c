/* Booted from a disc through SYSTEM.CNF: prints the argument text and the kernel
 * configuration, then reads the disc's files through the cdrom device. The host
 * compares the printed checksum and sector with the disc image. */
#include "bios_archivos/llamadas.h"
#include "comun/bios.h"
#include "comun/prueba.h"

/* The size of DATOS.BIN on the disc, which must match the image: four whole sectors of 2048 bytes
   and 1808 bytes of a fifth. */
#define TAMANO 10000
static unsigned char datos[TAMANO];
static unsigned char sector[2048];
static struct EntradaDir entrada;

/* The loop stops at the first difference or at the end of a. Comparing the characters there tells
   a prefix from a match: "DATOS" against "DATOS.BIN" compares 0 with '.' and fails. */
static int iguales(const char *a, const char *b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

static unsigned fnv(const unsigned char *p, int n) {
    /* 32-bit FNV-1a: the XOR comes before the multiplication, and the host must use the same order
       to get the same sum. */
    unsigned h = 2166136261u;
    for (int i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}

/* Measures a file by seeking to its end, and closes it so that no descriptor is used up. A failed
   open gives -1, which matches no expected size. */
static int abre_y_mide(const char *ruta) {
    int fd = f_FileOpen(ruta, 1);
    int t = fd >= 0 ? f_FileSeek(fd, 0, 2) : -1;
    if (fd >= 0) f_FileClose(fd);
    return t;
}

static void lectura(void) {
    int fd = f_FileOpen("cdrom:\\DATA\\DATOS.BIN;1", 1);
    if (!prueba_verificar(fd >= 2, "FileOpen de una ruta absoluta con ;1")) return;
    /* TAMANO is a multiple of 1000, so ten full reads fill datos exactly; an error or an early end
       leaves the loop and shows up in total. The third piece, bytes 2000 to 2999, crosses the
       boundary at 2048. */
    int total = 0, n;
    /* 1000-byte pieces: several cross a sector boundary. */
    while (total < TAMANO && (n = f_FileRead(fd, datos + total, 1000)) > 0) total += n;
    prueba_verificar(total == TAMANO, "FileRead lee el archivo entero");
    bios_printf("suma %08x %d\n", fnv(datos, total), total);
    /* The loop left the position at 10000, so this read starts at the very end. */
    prueba_verificar(f_FileRead(fd, sector, 16) == -1 && f_GetLastFileError(fd) == 22, "FileRead en el final: -1 y 22");
    prueba_verificar(f_FileSeek(fd, 0, 2) == TAMANO, "FileSeek desde el final");
    prueba_verificar(f_FileSeek(fd, 4000, 0) == 4000, "FileSeek absoluto");
    prueba_verificar(f_FileSeek(fd, 90, 1) == 4090, "FileSeek relativo");
    /* Bytes 4090 to 4109 lie on both sides of 4096, where sector 2 starts. */
    prueba_verificar(f_FileRead(fd, sector, 20) == 20 && !__builtin_memcmp(sector, datos + 4090, 20),
                     "lectura que cruza el sector 1-2 tras FileSeek");
    prueba_verificar(f_FileSeek(fd, 0, 3) == -1 && f_GetLastError() == 22, "FileSeek con whence 3: 22");
    f_FileClose(fd);

    int lbn = f_CdGetLbn("cdrom:\\DATA\\DATOS.BIN;1");
    bios_printf("lbn %d\n", lbn);
    /* Both sides come from the disc by different ways: the raw sector, and the first 2048 bytes
       that FileRead left in datos. */
    prueba_verificar(f_CdReadSector(1, lbn, sector) == 1 && !__builtin_memcmp(sector, datos, 2048),
                     "CdReadSector da el primer sector del archivo");
    prueba_verificar(f_CdGetLbn("cdrom:\\NADA.BIN;1") == -1, "CdGetLbn de un archivo que falta: -1");
}

static void carpetas(void) {
    /* The current folder stays in force for all the openings up to the chdir back to the root. A
       slash or backslash after the colon makes a path absolute; without one it starts at this
       folder. */
    prueba_verificar(f_chdir("cdrom:\\DATA") == 1, "chdir");
    prueba_verificar(abre_y_mide("cdrom:DATOS.BIN;1") == TAMANO, "ruta relativa tras chdir");
    prueba_verificar(abre_y_mide("cdrom:SUB/OTRO.TXT") == 5, "subcarpeta relativa con barra");
    prueba_verificar(abre_y_mide("cdrom:\\DATA\\DATOS.BIN;1") == TAMANO, "ruta absoluta tras chdir");
    prueba_verificar(abre_y_mide("cdrom:/SYSTEM.CNF") > 0, "ruta absoluta con barra tras chdir");
    prueba_verificar(abre_y_mide("cdrom:datos.bin") == TAMANO, "minúsculas");
    /* DATOS.BIN does exist in the current folder, so a lookup that wrongly started there would
       succeed. */
    prueba_verificar(f_FileOpen("cdrom:\\DATOS.BIN;1", 1) == -1 && f_GetLastError() == 2,
                     "la ruta absoluta no se toma de la carpeta actual");
    f_chdir("cdrom:\\");
    prueba_verificar(f_FileOpen("cdrom:NADA", 1) == -1 && f_GetLastError() == 2, "archivo que falta: 2");
    prueba_verificar(f_FileOpen("sin dispositivo", 1) == -1 && f_GetLastError() == 19, "ruta sin dos puntos: 19");
    prueba_verificar(f_FileOpen("cinta:X", 1) == -1 && f_GetLastError() == 19, "dispositivo desconocido: 19");
}

static void busqueda_y_descriptores(void) {
    struct EntradaDir *e = f_firstfile("cdrom:\\DATA\\DATOS.BIN;1", &entrada);
    prueba_verificar(e == &entrada && iguales(entrada.nombre, "DATOS.BIN") && entrada.tamano == TAMANO,
                     "firstfile en el disco");
    prueba_verificar(f_firstfile("cdrom:\\DATA\\*", &entrada) == 0, "firstfile con comodín: 0");
    int fd = f_FileOpen("cdrom:\\DATA\\DATOS.BIN;1", 1);
    f_FileRead(fd, sector, 100);
    /* The searches run while fd is open at position 100; had they borrowed its descriptor, its
       position or size would change. */
    f_firstfile("cdrom:\\SYSTEM.CNF", &entrada);
    f_nextfile(&entrada);
    prueba_verificar(f_FileSeek(fd, 0, 1) == 100 && f_FileSeek(fd, 0, 2) == TAMANO,
                     "firstfile no toca un archivo abierto");
    f_FileClose(fd);
    int abiertos[16], n = 0;
    for (int i = 0; i < 16; i++) {
        abiertos[i] = f_FileOpen("cdrom:\\DATA\\SUB\\OTRO.TXT", 1);
        /* The failed open stays in abiertos[n], where the check below reads it; with descriptors 2
           to 15 free, that is entry 14. */
        if (abiertos[i] < 0) break;
        n++;
    }
    prueba_verificar(n == 14, "14 descriptores libres tras firstfile (2-15)");
    prueba_verificar(abiertos[n] == -1 && f_GetLastError() == 24, "el siguiente: -1 y 24");
    for (int i = 0; i < n; i++) f_FileClose(abiertos[i]);
}

int main(void) {
    const char *argumento = (const char *)0x80000180;
    unsigned eventos = 0, hilos = 0, pila = 0;
    f_GetConf(&eventos, &hilos, &pila);
    bios_printf("argumento «%s» eventos %u hilos %u pila %08x\n", argumento, eventos, hilos, pila);
    /* The file checks run only with this argument text; with another, the program prints the
       configuration and ends. */
    if (iguales(argumento, "argumento")) {
        lectura();
        carpetas();
        busqueda_y_descriptores();
    }
    return prueba_fin();
}
