/* The BIOS kernel seen from a game: every check prints OK or FALLO and main returns the
 * number of failures. */
#include "comun/bios.h"
#include "comun/prueba.h"

/* Drives the kernel through its k_ entry points and compares return values, hardware registers and
   static variables written by callbacks with the expected results. The groups share kernel state,
   so main's order matters: the configuration is read before anything changes it, and kernel memory
   is used up only near the end. Groups that alter settings put them back for those that follow,
   and the interrupt group switches interrupts off while it prepares its handlers and events. */
int k_SaveState(unsigned *buf);
/* Control comes back out of k_SaveState instead, so nothing placed after a call to this runs. */
void k_RestoreState(unsigned *buf, int valor) __attribute__((noreturn));
unsigned k_GetSystemInfo(int indice);
unsigned k_alloc_kernel_memory(unsigned tam);
int k_init_timer(int t, unsigned objetivo, unsigned banderas);
unsigned k_get_timer(int t);
int k_enable_timer_irq(int t);
int k_disable_timer_irq(int t);
void k_DeliverEvent(unsigned clase, unsigned spec);
unsigned k_OpenEvent(unsigned clase, unsigned spec, unsigned modo, void (*manejador)(void));
int k_CloseEvent(unsigned ev);
int k_WaitEvent(unsigned ev);
int k_TestEvent(unsigned ev);
int k_EnableEvent(unsigned ev);
int k_DisableEvent(unsigned ev);
void k_ReturnFromException(void);
void k_UnDeliverEvent(unsigned clase, unsigned spec);
int k_SysEnqIntRP(int prioridad, unsigned *registro);
unsigned *k_SysDeqIntRP(int prioridad, unsigned *registro);
int k_ChangeClearRCnt(int t, int bandera);
int k_SetIrqAutoAck(int linea, int bandera);
int k_putchar_c0(int c);
int k_syscall(int a0);
unsigned k_sr(void);
int k_DoExecute(unsigned *cabecera, int a0, int a1);
void k_SetConf(unsigned eventos, unsigned hilos, unsigned pila);
void k_GetConf(unsigned *eventos, unsigned *hilos, unsigned *pila);
int k_CdAsyncSeekL(void);
int k_SetMemSize(int megas);
int k_FileOpen(const char *ruta, int modo);
int k_FileClose(int fd);
int k_FileWrite(int fd, const void *buf, int n);
int k_LoadExeHeader(const char *ruta, unsigned *cabecera);

/* Writing a 0 bit acknowledges that interrupt and writing a 1 leaves it alone, so ~1u clears just
   VBlank. */
#define I_STAT (*(volatile unsigned *)0x1F801070)
#define I_MASK (*(volatile unsigned *)0x1F801074)

static int llamadas_manejador;
static void manejador(void) { llamadas_manejador++; }

static void eventos(void) {
    unsigned ev = k_OpenEvent(0xF1234567, 0x10, 0x2000, 0);
    prueba_verificar((ev >> 16) == 0xF100, "OpenEvent da un descriptor");
    /* A new event starts disabled, so this delivery must leave no trace. WaitEvent must also
       return at once here, or the test would hang. */
    k_DeliverEvent(0xF1234567, 0x10);
    prueba_verificar(k_TestEvent(ev) == 0, "un evento apagado no se entrega");
    prueba_verificar(k_WaitEvent(ev) == 0, "WaitEvent de un evento apagado vuelve 0 enseguida");
    k_EnableEvent(ev);
    k_DeliverEvent(0xF1234567, 0x20);
    prueba_verificar(k_TestEvent(ev) == 0, "otra spec no se entrega");
    k_DeliverEvent(0xF1234567, 0x10);
    prueba_verificar(k_TestEvent(ev) == 1, "TestEvent ve la entrega");
    /* TestEvent resets a delivered event to waiting, so a second call without a new delivery gives
       0. */
    prueba_verificar(k_TestEvent(ev) == 0, "y la consume");
    k_DeliverEvent(0xF1234567, 0x10);
    k_UnDeliverEvent(0xF1234567, 0x10);
    prueba_verificar(k_TestEvent(ev) == 0, "UnDeliverEvent la deshace");
    /* The delivery has to come before WaitEvent, since nothing else would deliver this event and
       the wait would not end. */
    k_DeliverEvent(0xF1234567, 0x10);
    prueba_verificar(k_WaitEvent(ev) == 1, "WaitEvent de un evento entregado");
    k_CloseEvent(ev);

    unsigned h = k_OpenEvent(0xF1000099, 2, 0x1000, manejador);
    k_EnableEvent(h);
    k_DeliverEvent(0xF1000099, 2);
    /* Two deliveries with no TestEvent between them must give two calls: in this mode the handler
       runs at each delivery and no ready mark is kept. */
    k_DeliverEvent(0xF1000099, 2);
    prueba_verificar(llamadas_manejador == 2, "el modo 0x1000 llama al manejador");
    prueba_verificar(k_TestEvent(h) == 0, "y no marca el evento");
    k_CloseEvent(h);

    /* 16 blocks, 5 taken by the CD-ROM events: 11 more, then -1. */
    unsigned abiertos[12];
    int n = 0;
    for (int i = 0; i < 12; i++) {
        abiertos[i] = k_OpenEvent(0xF1000100 + i, 1, 0x2000, 0);
        if (abiertos[i] != 0xFFFFFFFFu) n++;
    }
    /* Both events opened earlier are closed by now; a slot that was not released would lower this
       count. */
    prueba_verificar(n == 11, "once eventos libres");
    prueba_verificar(abiertos[11] == 0xFFFFFFFFu, "el duodecimo falla");
    /* Stops at 11 because the twelfth entry holds the failure value, not a descriptor. */
    for (int i = 0; i < 11; i++) k_CloseEvent(abiertos[i]);
}

static void secciones_criticas(void) {
    k_syscall(2); /* ExitCriticalSection: interrupts on */
    /* Bit 0 is the global interrupt enable and bit 10, 0x400, admits the hardware interrupt line;
       interrupts need both. */
    prueba_verificar((k_sr() & 0x401) == 0x401, "ExitCriticalSection enciende IEc e IM2");
    /* The result is the previous state, 1 for on and 0 for off, which lets a caller know whether
       it should turn interrupts back on. */
    prueba_verificar(k_syscall(1) == 1, "EnterCriticalSection con interrupciones da 1");
    prueba_verificar((k_sr() & 0x401) == 0, "y las apaga");
    prueba_verificar(k_syscall(1) == 0, "otra vez da 0");
    prueba_verificar(k_syscall(3) == 1, "SYSCALL 3 da 1");
    unsigned ev = k_OpenEvent(0xF0000010, 0x4000, 0x2000, 0);
    k_EnableEvent(ev);
    k_syscall(5);
    prueba_verificar(k_TestEvent(ev) == 1, "SYSCALL 5 entrega el evento de syscall");
    k_CloseEvent(ev);
}

static void temporizadores(void) {
    prueba_verificar(k_init_timer(2, 1000, 0x1000) == 1, "init_timer 2");
    unsigned a = k_get_timer(2);
    /* The volatile index keeps the compiler from dropping the empty loop, so time passes between
       the two readings. */
    for (volatile int i = 0; i < 200; i++) {
    }
    unsigned b = k_get_timer(2);
    prueba_verificar(b != a, "el contador 2 avanza");
    prueba_verificar(k_init_timer(3, 0, 0) == 0, "no hay contador 3");
    prueba_verificar(k_enable_timer_irq(2) == 1 && (I_MASK & 0x40), "enable_timer_irq 2 pone I_MASK bit 6");
    k_disable_timer_irq(2);
    prueba_verificar((I_MASK & 0x40) == 0, "disable_timer_irq lo quita");
    prueba_verificar(k_ChangeClearRCnt(3, 0) == 1, "ChangeClearRCnt da la bandera vieja");
    /* Puts back the old flag, 1, so that the later VBlank checks run with the initial setting. */
    k_ChangeClearRCnt(3, 1);
    /* The calls run left to right: the first sets the flag and returns the old 0, the second
       clears it and returns 1, leaving it as it was. */
    prueba_verificar(k_SetIrqAutoAck(2, 1) == 0 && k_SetIrqAutoAck(2, 0) == 1, "SetIrqAutoAck da la bandera vieja");
}

static unsigned estado_guardado[12];
/* Kept in memory as volatile, so the count survives the jump back instead of being undone with the
   saved registers. */
static volatile int vueltas_restaurar;

static void guardar_restaurar(void) {
    /* This call returns twice: first 0, which leads to the restore, then 7, which skips the block.
       The saved state is usable only while this function is still active. */
    int r = k_SaveState(estado_guardado);
    if (r == 0) {
        vueltas_restaurar++;
        k_RestoreState(estado_guardado, 7);
    }
    prueba_verificar(r == 7 && vueltas_restaurar == 1, "RestoreState vuelve a SaveState con el valor");
}

static void memoria_nucleo(void) {
    unsigned a = k_alloc_kernel_memory(10), b = k_alloc_kernel_memory(4);
    /* 10 rounds up to 12, and a is allocated first because the declarations are evaluated in
       order. */
    prueba_verificar(a != 0 && b == a + 12, "alloc_kernel_memory redondea a 4");
    /* 64 blocks of 0x400 would fill 0x10000, so the limit of 100 is reached only if allocation
       fails to run out. Nothing is given back afterwards. */
    unsigned n = 0;
    while (k_alloc_kernel_memory(0x400) != 0 && n < 100) n++;
    prueba_verificar(n < 100 && k_alloc_kernel_memory(0x400) == 0, "se agota antes de 0x10000");
}

/* An interrupt handler of the game at priority 0 that leaves through ReturnFromException:
 * the VBlank counter handler and the default delivery never run for it. */
static unsigned registro_irq[4];
static volatile int vblanks_propios;
static unsigned manejador_irq(void) {
    /* Requires VBlank to be both pending and enabled; otherwise the handler returns 0 and the
       chain goes on. */
    if (I_STAT & I_MASK & 1) {
        vblanks_propios++;
        /* Acknowledged here because the rest of the chain is skipped; left pending, the interrupt
           would fire again on return. */
        I_STAT = ~1u;
        k_ReturnFromException();
    }
    return 0;
}

static void interrupciones(void) {
    /* Interrupts off: VBlank seen by polling I_STAT. */
    k_syscall(1);
    I_MASK = 0;
    /* Drops anything already pending, so the first VBlank counted is a fresh one. */
    I_STAT = 0;
    int vistos = 0;
    for (int i = 0; i < 3; i++) {
        while (!(I_STAT & 1)) {
        }
        /* Without this the next turn would see the same VBlank again at once. */
        I_STAT = ~1u;
        vistos++;
    }
    prueba_verificar(vistos == 3, "VBlank por sondeo con las interrupciones apagadas");

    /* Interrupts on: the VBlank counter event of the kernel, through WaitEvent. */
    unsigned ev = k_OpenEvent(0xF2000003, 2, 0x2000, 0);
    k_EnableEvent(ev);
    I_MASK = 1;
    k_syscall(2);
    prueba_verificar(k_WaitEvent(ev) == 1, "WaitEvent del contador de VBlank");
    /* The first wait consumed the delivery, so this one needs another VBlank. */
    prueba_verificar(k_WaitEvent(ev) == 1, "y otra vez al cuadro siguiente");
    k_syscall(1);
    k_CloseEvent(ev);

    registro_irq[0] = 0;
    registro_irq[1] = 0;
    /* Of the four words, this alone holds code to run. The record is filled before it is queued,
       with interrupts off, so the kernel cannot see it half written. */
    registro_irq[2] = (unsigned)manejador_irq;
    registro_irq[3] = 0;
    k_SysEnqIntRP(0, registro_irq);
    /* Acts as a witness: the kernel would deliver it on VBlank, so it stays unmarked only if the
       handler cuts the chain short. */
    unsigned ev2 = k_OpenEvent(0xF2000003, 2, 0x2000, 0);
    k_EnableEvent(ev2);
    k_syscall(2);
    while (vblanks_propios < 3) {
    }
    k_syscall(1);
    prueba_verificar(vblanks_propios == 3, "un manejador propio ve los VBlank");
    prueba_verificar(k_TestEvent(ev2) == 0, "ReturnFromException salta el resto de la cadena");
    prueba_verificar(k_SysDeqIntRP(0, registro_irq) == registro_irq, "SysDeqIntRP lo quita");
    k_CloseEvent(ev2);
}

/* DoExecute runs an entry point with its own stack and gp, then restores the caller's. */
static volatile unsigned visto_a0, visto_sp, visto_gp;
static unsigned pila_ejecutada[256];
/* Runs with gp set to 0x12345678, so anything added here must not reach its data through gp. */
static void entrada_ejecutada(unsigned a0) {
    unsigned sp, gp;
    __asm__ volatile("move %0, $sp; move %1, $gp" : "=r"(sp), "=r"(gp));
    visto_a0 = a0;
    visto_sp = sp;
    visto_gp = gp;
}

static void configuracion_y_ejecucion(void) {
    unsigned ev = 0, hi = 0, pila = 0;
    k_GetConf(&ev, &hi, &pila);
    prueba_verificar(ev == 16 && hi == 4 && pila == 0x801FFF00, "GetConf de la configuracion inicial");
    /* 0x100 asks for 256 events and is cut to 64. */
    k_SetConf(0x100, 0, 0);
    k_GetConf(&ev, &hi, &pila);
    prueba_verificar(ev == 64 && hi == 4, "SetConf recorta a 64 eventos y 0 hilos son 4");
    /* Back to 16 events, which the count of free slots in eventos depends on. */
    k_SetConf(16, 4, 0x801FFF00);

    unsigned cab[15] = {0};
    cab[0] = (unsigned)entrada_ejecutada;
    cab[1] = 0x12345678;                             /* gp0 */
    /* The stack grows down from word 204, the base plus 16 bytes, leaving 204 words below it and
       52 above. */
    cab[8] = (unsigned)&pila_ejecutada[200];         /* stack base */
    cab[9] = 16;                                     /* stack offset */
    unsigned sp_antes;
    __asm__ volatile("move %0, $sp" : "=r"(sp_antes));
    int r = k_DoExecute(cab, 77, 0);
    unsigned sp_despues, gp_despues;
    __asm__ volatile("move %0, $sp; move %1, $gp" : "=r"(sp_despues), "=r"(gp_despues));
    prueba_verificar(r == 1 && visto_a0 == 77, "DoExecute llama a la entrada con a0");
    /* Equality holds only while entrada_ejecutada needs no stack frame, since a frame would lower
       sp before it is read. */
    prueba_verificar(visto_sp == (unsigned)&pila_ejecutada[200] + 16 && visto_gp == 0x12345678,
                     "con la pila y el gp de la cabecera");
    prueba_verificar(sp_despues == sp_antes && gp_despues != 0x12345678, "y devuelve los registros del llamador");

    prueba_verificar(k_CdAsyncSeekL() == 0 && k_CdAsyncSeekL() == 0, "una funcion sin implementar da 0");
    prueba_verificar(k_SetMemSize(4) == -1 && k_SetMemSize(8) == 0 && k_GetSystemInfo(5) == 8192,
                     "SetMemSize acepta 2 y 8");
    /* The last check in main expects 2048 KB again. */
    k_SetMemSize(2);
}

static void archivos(void) {
    int fd = k_FileOpen("tty:", 2);
    prueba_verificar(fd == 2, "la consola se abre en el descriptor 2");
    prueba_verificar(k_FileWrite(fd, "por la consola\n", 15) == 15, "FileWrite a la consola");
    k_FileClose(fd);
    /* The console gives no header: LoadExeHeader fails and frees its descriptor. */
    unsigned cab[15];
    prueba_verificar(k_LoadExeHeader("tty:x", cab) == 0, "LoadExeHeader sin cabecera falla");
    fd = k_FileOpen("tty:", 2);
    /* Getting 2 again shows that the failed load did not keep its descriptor. */
    prueba_verificar(fd == 2, "y cierra su descriptor");
    k_FileClose(fd);
    prueba_verificar(k_FileOpen("nada:x", 1) == -1, "un dispositivo que no existe");
}

int main(void) {
    configuracion_y_ejecucion();
    archivos();
    eventos();
    secciones_criticas();
    temporizadores();
    guardar_restaurar();
    memoria_nucleo();
    interrupciones();
    prueba_verificar(k_GetSystemInfo(0) == 0x19951204 && k_GetSystemInfo(5) == 2048, "GetSystemInfo");
    /* Seen only in the printed output; the results are not checked. */
    k_putchar_c0('C');
    k_putchar_c0('0');
    k_putchar_c0('\n');
    return prueba_fin();
}
