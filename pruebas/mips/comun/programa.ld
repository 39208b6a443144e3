/* Guest programs load at 0x80010000, just past the kernel's 64 KB. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
    . = 0x80010000;
    .text : {
        KEEP(*(.text.inicio))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : {
        *(.data .data.*)
        *(.sdata .sdata.*)
    }
    /* The entry code clears the BSS a word at a time. */
    .bss (NOLOAD) : {
        . = ALIGN(4);
        __bss_start = .;
        *(.sbss .sbss.*)
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _end = .;
    }

    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.MIPS.options) *(.pdr) *(.comment)
        *(.note .note.*) *(.gnu.attributes) *(.eh_frame .eh_frame_hdr)
    }
}
