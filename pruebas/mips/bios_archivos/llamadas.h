/* BIOS file, device, pad and card calls of the test programs (llamadas.S). */
#pragma once

/* 40 bytes in all: the name, four words and four more bytes. The BIOS fills it by position, so the
   order and sizes of the fields must not change. */
struct EntradaDir {
    char nombre[20];
    unsigned atributo, tamano, siguiente, primero;
    char sistema[4];
};

int f_FileOpen(const char *ruta, unsigned modo);
/* desde is 0 for the start, 1 for the current position and 2 for the end; the result is the new
   position, or -1. */
int f_FileSeek(int fd, int desplazamiento, int desde);
int f_FileRead(int fd, void *buf, int n);
int f_FileWrite(int fd, const void *buf, int n);
int f_FileClose(int fd);
int f_chdir(const char *ruta);
int f_FormatDevice(const char *ruta);
/* Both searches return e itself, or 0 when nothing is found. */
struct EntradaDir *f_firstfile(const char *patron, struct EntradaDir *e);
struct EntradaDir *f_nextfile(struct EntradaDir *e);
int f_FileRename(const char *viejo, const char *nuevo);
int f_FileDelete(const char *ruta);
int f_FileUndelete(const char *ruta);
int f_GetLastError(void);
int f_GetLastFileError(int fd);
void f_GetConf(unsigned *eventos, unsigned *hilos, unsigned *pila);
int f_CdGetLbn(const char *nombre);
int f_CdReadSector(int cuenta, int sector, void *buf);
void f_bu_init(void);
int f_card_info(unsigned puerto);
int f_card_load(unsigned puerto);
void f_set_card_auto_format(int bandera);
unsigned f_OpenEvent(unsigned clase, unsigned spec, unsigned modo, void *manejador);
int f_WaitEvent(unsigned ev);
int f_TestEvent(unsigned ev);
int f_EnableEvent(unsigned ev);
int f_InitPAD(void *b1, int t1, void *b2, int t2);
int f_StartPAD(void);
int f_StopPAD(void);
int f_OutdatedPadInitAndStart(unsigned tipo, unsigned *destino, int a2, int a3);
unsigned f_OutdatedPadGetButtons(void);
int f_InitCard(int pad);
int f_StartCard(void);
/* puerto is 0x00 for card 1 and 0x10 for card 2 here, whereas f_card_status and f_card_wait take 0
   and 1. */
int f_card_write(unsigned puerto, int marco, void *buf);
int f_card_read(unsigned puerto, int marco, void *buf);
int f_new_card(void);
int f_card_status(int puerto);
int f_card_wait(int puerto);
void f_ChangeClearPad(int bandera);
void f_set_card_find_mode(int modo);
int f_syscall(int a0);
int f_get_card_find_mode(void);

/* volatile makes each use a real access to the register. */
#define I_MASK (*(volatile unsigned *)0x1F801074)
