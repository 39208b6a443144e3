/* Memory cards and pads through the BIOS: the low-level frame functions and their
 * events, the bu device's file system on both cards, the pad buffers filled every
 * VBlank. The host reads the card files back with its own parser. */
#include "bios_archivos/llamadas.h"
#include "comun/bios.h"
#include "comun/prueba.h"

/* Three card frames of 128 bytes, the largest transfer of these tests. */
static unsigned char buf[384], leido[384];
static unsigned char pad1[34], pad2[34];
/* One entry shared by all the searches: f_nextfile goes on from what the last f_firstfile left in
   it. */
static struct EntradaDir e;

enum { MARCO = 0xF0000011, TARJETA = 0xF4000001 };
static unsigned ev_vblank;

/* With mode 0x2000 and no handler, the event is only marked when it happens and then polled with
   f_TestEvent. It is enabled at once because a disabled event doesn't record anything. */
static unsigned evento(unsigned clase, unsigned spec) {
    unsigned ev = f_OpenEvent(clase, spec, 0x2000, 0);
    f_EnableEvent(ev);
    return ev;
}

static int iguales(const char *a, const char *b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

static void esperar_vblanks(int n) {
    while (n--) f_WaitEvent(ev_vblank);
}

static void bajo_nivel(void) {
    /* All the events are opened before the first card operation, so none can happen unnoticed. */
    unsigned m_hecho = evento(MARCO, 4), m_nueva = evento(MARCO, 0x2000), m_error = evento(MARCO, 0x8000);
    unsigned t_hecho = evento(TARJETA, 4), t_nueva = evento(TARJETA, 0x2000);
    prueba_verificar(f_InitCard(1) == 1 && f_StartCard() == 1, "InitCard y StartCard");
    /* The first call leaves port 0 busy, which is why the second gives 0. f_card_wait then has to
       finish the operation before the port accepts another. */
    prueba_verificar(f_card_info(0x00) == 1 && f_card_info(0x00) == 0, "_card_info en cola; el puerto ocupado la rechaza");
    prueba_verificar(f_card_wait(0) == 1 && f_TestEvent(t_nueva) == 1, "_card_info: tarjeta nueva (0x2000)");
    /* A card just reported as new refuses reads until f_new_card is called: the wait ends with
       0x21 and the 0x2000 event. */
    prueba_verificar(f_card_read(0x00, 0, buf) == 1 && f_card_wait(0) == 0x21 && f_TestEvent(m_nueva) == 1,
                     "_card_read antes de _new_card: 0x2000");
    f_new_card();
    prueba_verificar(f_card_read(0x00, 0, buf) == 1 && f_card_wait(0) == 1 && f_TestEvent(m_hecho) == 1 &&
                         buf[0] == 'M' && buf[1] == 'C',
                     "_card_read tras _new_card lee el marco 0");
    f_new_card();
    /* A card has frames 0 to 1023. Frame 1024 still enters the queue and fails only when it is
       carried out, while 1025 is refused on the spot. */
    prueba_verificar(f_card_write(0x10, 1024, buf) == 1, "el marco 1024 entra en la cola");
    prueba_verificar(f_card_write(0x10, 1, buf) == 0, "puerto ocupado: 0");
    /* This has to come before the wait, while the write is still pending. */
    prueba_verificar(f_card_status(1) == 4, "_card_status: escribiendo");
    prueba_verificar(f_card_wait(1) == 0x21 && f_TestEvent(m_error) == 1, "el marco 1024 falla con 0x8000");
    prueba_verificar(f_card_write(0x10, 1025, buf) == 0, "el marco 1025 se rechaza");
    prueba_verificar(f_card_write(0x01, 1, buf) == 1 && f_card_wait(0) == 0x11, "ranura 1: sin tarjeta");

    /* Card 2 loses its header; _card_load reports it, then formats it. */
    for (int i = 0; i < 128; i++) buf[i] = 0;
    f_new_card();
    /* buf is all zeros here, so frame 0 of card 2 loses the letters MC that mark a formatted card. */
    f_card_write(0x10, 0, buf);
    prueba_verificar(f_card_wait(1) == 1 && f_TestEvent(m_hecho) == 1, "_card_write a la espera");
    prueba_verificar(f_card_load(0x10) == 1 && f_card_wait(1) == 0x21 && f_TestEvent(t_nueva) == 1,
                     "_card_load sin cabecera ni formato automático: 0x2000");
    /* The flag is all that changes between the two loads: the same blank header is first reported
       and then formatted. */
    f_set_card_auto_format(1);
    prueba_verificar(f_card_load(0x10) == 1 && f_card_wait(1) == 1 && f_TestEvent(t_hecho) == 1,
                     "_card_load con formato automático");
    f_bu_init();
    f_card_read(0x10, 63, buf);
    f_card_wait(1);
    /* buf held zeros since the wipe, so the letters show that the read brought frame 63 from the
       card. */
    prueba_verificar(buf[0] == 'M' && buf[1] == 'C', "el formato escribe el marco 63");

    /* A write by the per-frame service, then the save two VBlanks later. */
    f_new_card();
    for (int i = 0; i < 128; i++) buf[i] = (unsigned char)(i ^ 0x5A);
    f_card_write(0x00, 1000, buf);
    /* No f_card_wait here: the write has to advance through the VBlank interrupt alone. */
    esperar_vblanks(1);
    prueba_verificar(f_TestEvent(m_hecho) == 1, "el servicio de cada VBlank escribe el marco");
    bios_printf("marco 1000 escrito\n");
    esperar_vblanks(3);
}

static void mandos(void) {
    f_InitPAD(pad1, 34, pad2, 34);
    /* The pattern goes in between f_InitPAD and f_StartPAD, so whatever has changed two VBlanks
       later was written by the pad service. */
    for (int i = 1; i < 34; i++) pad2[i] = 0x5A;
    f_StartPAD();
    esperar_vblanks(2);
    bios_printf("mando 1: %02x %02x %02x %02x\n", pad1[0], pad1[1], pad1[2], pad1[3]);
    int resto = 1;
    /* Byte 0 is left out because it holds the status, FF with no pad; one altered byte among the
       other 33 makes resto 0. */
    for (int i = 1; i < 34; i++) resto &= pad2[i] == 0x5A;
    prueba_verificar(pad2[0] == 0xFF && resto, "sin mando en el puerto 2: FF y el resto intacto");
    f_StopPAD();
    unsigned destino = 0;
    prueba_verificar(f_OutdatedPadInitAndStart(0x20000001, &destino, 0, 0) == 2, "OutdatedPadInitAndStart");
    esperar_vblanks(2);
    bios_printf("botones antiguos %08x %08x\n", f_OutdatedPadGetButtons(), destino);
    prueba_verificar(f_OutdatedPadInitAndStart(0x1234, &destino, 0, 0) == 0, "tipo desconocido: 0");
    f_StopPAD();
}

static int crear(const char *ruta, int bloques) {
    /* The block count goes in the upper half of the mode, beside the create flag 0x200 and read
       and write access. Three blocks give 0x30203. */
    int fd = f_FileOpen(ruta, ((unsigned)bloques << 16) | 0x200 | 3);
    /* Only the sign of the result is of use to the caller, since the descriptor is closed already. */
    if (fd >= 0) f_FileClose(fd);
    return fd;
}

static void dispositivo_bu(const char *disp, int puerto) {
    /* The device text has five characters, so the longest path takes 12 bytes of 16 and r_todo 7
       of 8; a longer device name needs larger arrays. */
    char r_datos[16], r_otro[16], r_nuevo[16], r_borrar[16], r_muerto[16], r_todo[8], r_patron[16];
    const char *nombres[7] = {"DATOS1", "OTRO", "NUEVO", "BORRAR", "MUERTO", "*", "OT?O"};
    char *rutas[7] = {r_datos, r_otro, r_nuevo, r_borrar, r_muerto, r_todo, r_patron};
    for (int k = 0; k < 7; k++) {
        int i = 0;
        for (const char *p = disp; *p; p++) rutas[k][i++] = *p;
        for (const char *p = nombres[k]; *p; p++) rutas[k][i++] = *p;
        rutas[k][i] = 0;
    }
    prueba_verificar(crear(r_datos, 3) >= 2, "crear un archivo de tres bloques");
    prueba_verificar(crear(r_datos, 1) == -1 && f_GetLastError() == 17, "crear de nuevo: 17");
    int fd = f_FileOpen(r_datos, 3);
    /* puerto is part of the pattern, so the two cards hold different data (3 or 4 in the first
       byte) and a mix-up between them would show. */
    for (int i = 0; i < 384; i++) buf[i] = (unsigned char)(i * 7 + 3 + puerto);
    prueba_verificar(f_FileWrite(fd, buf, 384) == 384, "FileWrite de tres marcos");
    /* 8192 - 128 is the last frame of block 1, so 256 bytes fill that frame and the first one of
       block 2. Position and length stay multiples of 128. */
    prueba_verificar(f_FileSeek(fd, 8192 - 128, 0) == 8064 && f_FileWrite(fd, buf, 256) == 256,
                     "escritura que cruza del bloque 1 al 2");
    f_FileSeek(fd, 0, 0);
    prueba_verificar(f_FileRead(fd, leido, 384) == 384 && !__builtin_memcmp(leido, buf, 384), "FileRead lo devuelve");
    prueba_verificar(f_FileSeek(fd, 8064, 0) == 8064 && f_FileRead(fd, leido, 256) == 256 &&
                         !__builtin_memcmp(leido, buf, 256),
                     "lectura a través de la cadena de bloques");
    /* 100 is not a multiple of the 128-byte frame, so the read is refused whole. */
    prueba_verificar(f_FileRead(fd, leido, 100) == -1 && f_GetLastFileError(fd) == 22, "lectura de 100 bytes: 22");
    f_FileClose(fd);
    crear(r_otro, 1);
    crear(r_borrar, 1);
    crear(r_muerto, 1);

    /* Three blocks of 8192 bytes give the 24576, and attribute 0x50 marks a file in use; a deleted
       one shows 0xA0 further down. */
    prueba_verificar(f_firstfile(r_todo, &e) == &e && iguales(e.nombre, "DATOS1") && e.tamano == 24576 &&
                         e.atributo == 0x50,
                     "firstfile con * da el primero en orden de marcos");
    prueba_verificar(f_nextfile(&e) == &e && iguales(e.nombre, "OTRO"), "nextfile");
    prueba_verificar(f_firstfile(r_patron, &e) == &e && iguales(e.nombre, "OTRO"), "patrón con ?");
    prueba_verificar(f_FileRename(r_otro, r_nuevo) == 1, "FileRename");
    /* DATOS1 exists, so the rename is refused and NUEVO keeps its name, which the count of files
       below relies on. */
    prueba_verificar(f_FileRename(r_nuevo, r_datos) == 0 && f_GetLastError() == 17, "FileRename sobre otro: 17");
    prueba_verificar(f_FileDelete(r_borrar) == 1 && f_FileDelete(r_muerto) == 1, "FileDelete");
    prueba_verificar(f_firstfile(r_borrar, &e) == 0, "lo borrado ya no se lista");
    f_set_card_find_mode(1);
    prueba_verificar(f_get_card_find_mode() == 1 && f_firstfile(r_todo, &e) == &e && iguales(e.nombre, "BORRAR") &&
                         e.atributo == 0xA0,
                     "modo de búsqueda de borrados");
    /* The mode is global: left at 1, the searches that follow would look for deleted files. */
    f_set_card_find_mode(0);
    prueba_verificar(f_FileUndelete(r_borrar) == 1 && f_firstfile(r_borrar, &e) == &e, "FileUndelete");
    int n = 0;
    for (struct EntradaDir *p = f_firstfile(r_todo, &e); p; p = f_nextfile(&e)) n++;
    /* DATOS1, NUEVO and the recovered BORRAR; MUERTO stays deleted. */
    prueba_verificar(n == 3, "quedan tres archivos");

    /* An asynchronous write runs in the card service. */
    fd = f_FileOpen(r_datos, 0x8003);
    unsigned hecho = evento(TARJETA, 4);
    prueba_verificar(f_FileWrite(fd, buf + 128, 128) == 0 && f_card_wait(puerto) == 1 && f_TestEvent(hecho) == 1,
                     "escritura asíncrona por el servicio de tarjetas");
    f_FileClose(fd);
}

int main(void) {
    ev_vblank = evento(0xF2000003, 2);
    /* Bit 0 lets the VBlank interrupt through, and syscall 2 then enables interrupts in the CPU.
       Without both, the first wait for a VBlank would never end. */
    I_MASK |= 1;
    f_syscall(2);
    /* The pad service runs first in the VBlank dispatch: with its acknowledgement the
     * VBlank counter would never see the line, so games turn it off. */
    f_ChangeClearPad(0);
    /* The order matters: bajo_nivel starts the card service and leaves card 2 newly formatted, as
       the file tests on bu10 need it. */
    bajo_nivel();
    mandos();
    dispositivo_bu("bu00:", 0);
    dispositivo_bu("bu10:", 1);
    prueba_verificar(f_FileOpen("bu01:DATOS1", 1) == -1 && f_GetLastError() == 6, "palabra de puerto 1: 6");
    /* Formatting comes last because it wipes the files just made on card 2; those on card 1 stay. */
    prueba_verificar(f_FormatDevice("bu10:") == 1 && f_firstfile("bu10:*", &e) == 0, "FormatDevice vacía la tarjeta 2");
    /* Time for the last changes to be saved before the program ends. */
    esperar_vblanks(3);
    return prueba_fin();
}
