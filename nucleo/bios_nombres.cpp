// Names of the BIOS functions, for the trace and the reports.
#include "nucleo/bios.h"

// Turns a BIOS call, given as a table and a function number, into readable text. Three arrays of
// constant strings, one for each call table, are indexed directly by function number, and
// bios_nombre_funcion picks the array, checks the number against its length and substitutes a
// question mark where there is no name. Nothing here changes at run time, so lookups need no setup
// and can come in any order. Position is the key: adding or dropping an entry in the middle shifts
// the names of the functions after it, so an unnamed number needs its nullptr.
static const char *const NOMBRES_A0[192] = {
    "FileOpen", "FileSeek", "FileRead", "FileWrite",
    "FileClose", "FileIoctl", "exit", "FileGetDeviceFlag",
    "FileGetc", "FilePutc", "todigit", "atof",
    "strtoul", "strtol", "abs", "labs",
    "atoi", "atol", "atob", "SaveState",
    "RestoreState", "strcat", "strncat", "strcmp",
    "strncmp", "strcpy", "strncpy", "strlen",
    "index", "rindex", "strchr", "strrchr",
    "strpbrk", "strspn", "strcspn", "strtok",
    "strstr", "toupper", "tolower", "bcopy",
    "bzero", "bcmp", "memcpy", "memset",
    "memmove", "memcmp", "memchr", "rand",
    "srand", "qsort", "strtod", "malloc",
    "free", "lsearch", "bsearch", "calloc",
    "realloc", "InitHeap", "SystemErrorExit", "std_in_getchar",
    "std_out_putchar", "std_in_gets", "std_out_puts", "printf",
    "SystemErrorUnresolvedException", "LoadExeHeader", "LoadExeFile", "DoExecute",
    "FlushCache", "init_a0_b0_c0_vectors", "GPU_dw", "gpu_send_dma",
    "SendGP1Command", "GPU_cw", "GPU_cwp", "send_gpu_linked_list",
    "gpu_abort_dma", "GetGPUStatus", "gpu_sync", "SystemError",
    "SystemError", "LoadAndExecute", "SystemError", "SystemError",
    "CdInit", "_bu_init", "CdRemove", nullptr,
    nullptr, nullptr, nullptr, "dev_tty_init",
    "dev_tty_open", "dev_tty_in_out", "dev_tty_ioctl", "dev_cd_open",
    "dev_cd_read", "dev_cd_close", "dev_cd_firstfile", "dev_cd_nextfile",
    "dev_cd_chdir", "dev_card_open", "dev_card_read", "dev_card_write",
    "dev_card_close", "dev_card_firstfile", "dev_card_nextfile", "dev_card_erase",
    "dev_card_undelete", "dev_card_format", "dev_card_rename", "dev_card_clear_error",
    "_bu_init", "CdInit", "CdRemove", nullptr,
    nullptr, nullptr, nullptr, nullptr,
    "CdAsyncSeekL", nullptr, nullptr, nullptr,
    "CdAsyncGetStatus", nullptr, "CdAsyncReadSector", nullptr,
    nullptr, "CdAsyncSetMode", nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
    "CdromIoIrqFunc1", "CdromDmaIrqFunc1", "CdromIoIrqFunc2", "CdromDmaIrqFunc2",
    "CdromGetInt5errCode", "CdInitSubFunc", "AddCDROMDevice", "AddMemCardDevice",
    "AddDuartTtyDevice", "AddDummyTtyDevice", "SystemError", "SystemError",
    "SetConf", "GetConf", "SetCdromIrqAutoAbort", "SetMemSize",
    "WarmBoot", "SystemErrorBootOrDiskFailure", "EnqueueCdIntr", "DequeueCdIntr",
    "CdGetLbn", "CdReadSector", "CdGetStatus", "bu_callback_okay",
    "bu_callback_err_write", "bu_callback_err_busy", "bu_callback_err_eject", "_card_info",
    "_card_load", "set_card_auto_format", "bu_callback_err_prev_write", "card_write_test",
    nullptr, nullptr, "ioabort_raw", nullptr,
    "GetSystemInfo", nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

// Four names stand on each row, so the row number times four gives the first number of the row:
// the third row starts at 8 with OpenEvent, which is case 0x08 of bios_nucleo_b0. Some names also
// occur in the A0 table, such as FileOpen at 0x32 here and at 0x00 there, so a name alone does not
// tell which entry was called.
static const char *const NOMBRES_B0[96] = {
    "alloc_kernel_memory", "free_kernel_memory", "init_timer", "get_timer",
    "enable_timer_irq", "disable_timer_irq", "restart_timer", "DeliverEvent",
    "OpenEvent", "CloseEvent", "WaitEvent", "TestEvent",
    "EnableEvent", "DisableEvent", "OpenThread", "CloseThread",
    "ChangeThread", nullptr, "InitPAD", "StartPAD",
    "StopPAD", "OutdatedPadInitAndStart", "OutdatedPadGetButtons", "ReturnFromException",
    "SetDefaultExitFromException", "SetCustomExitFromException", nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
    "UnDeliverEvent", nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, "FileOpen", "FileSeek",
    "FileRead", "FileWrite", "FileClose", "FileIoctl",
    "exit", "FileGetDeviceFlag", "FileGetc", "FilePutc",
    "std_in_getchar", "std_out_putchar", "std_in_gets", "std_out_puts",
    "chdir", "FormatDevice", "firstfile", "nextfile",
    "FileRename", "FileDelete", "FileUndelete", "AddDevice",
    "RemoveDevice", "PrintInstalledDevices", "InitCard", "StartCard",
    "StopCard", "_card_info_subfunc", "_card_write", "_card_read",
    "_new_card", "Krom2RawAdd", nullptr, "Krom2Offset",
    "GetLastError", "GetLastFileError", "GetC0Table", "GetB0Table",
    "get_bu_callback_port", "testdevice", nullptr, "ChangeClearPad",
    "_card_status", "_card_wait", nullptr, nullptr,
};

// The length must agree with the bound tested in bios_nombre_funcion. ChangeClearRCnt, for
// example, is the third name of the third row, index 10, and bios_nucleo_c0 handles it as case
// 0x0A.
static const char *const NOMBRES_C0[32] = {
    "EnqueueTimerAndVblankIrqs", "EnqueueSyscallHandler", "SysEnqIntRP", "SysDeqIntRP",
    "get_free_EvCB_slot", "get_free_TCB_slot", "ExceptionHandler", "InstallExceptionHandlers",
    "SysInitMemory", "SysInitKernelVariables", "ChangeClearRCnt", nullptr,
    "InitDefInt", "SetIrqAutoAck", nullptr, nullptr,
    nullptr, nullptr, "InstallDevices", "FlushStdInOutPut",
    nullptr, "tty_cdevinput", "tty_cdevscan", "tty_circgetc",
    "tty_circputc", "ioabort", "set_card_find_mode", "KernelRedirect",
    "AdjustA0Table", "get_card_find_mode", nullptr, nullptr,
};

// The result points to a string literal, so the caller may keep it but must not free or modify it.
// It is never null, which lets it go straight to a formatted print.
const char *bios_nombre_funcion(uint32_t tabla, uint32_t numero) {
    const char *n = nullptr;
    // The mask drops the low four bits and those above bit 7, so 0xA0 and 0x800000A0 both select
    // the first table.
    switch (tabla & 0xF0) {
    // The bound is tested before indexing because the number may exceed the table: 191 is the last
    // valid index here, and 192 gives null without touching the array.
    case 0xA0: n = numero < 192 ? NOMBRES_A0[numero] : nullptr; break;
    case 0xB0: n = numero < 96 ? NOMBRES_B0[numero] : nullptr; break;
    case 0xC0: n = numero < 32 ? NOMBRES_C0[numero] : nullptr; break;
    default: break;
    }
    // An unknown table, a number past the end and a nullptr entry come together here as the same
    // "?".
    return n ? n : "?";
}
