/* The game stand-in's layout (see escenario.h): its own code and data between
 * 0x80011000 and 0x80016600 and in 0x80049000..0x80050000, one routine at each address of tools/ganchos.json and
 * the duel module at the duel-step routine. Output sections named .xdrp* form the
 * module xdrp, .duelo and the overlay sections one module each (the translator's
 * --seccion options in CMakeLists.txt). */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

/* One segment without the ELF headers: the image starts at the run counts. */
PHDRS { imagen PT_LOAD; }

SECTIONS
{
    .cuentas 0x80011000 : { LONG(0); . = 0x100; } :imagen
    /* The second own-code area (a gap of the game's image no named address falls in):
       the whole of each file listed here, code and data. New stand-in files go here. */
    .xdrp.amplia 0x80049000 : {
        *campana.c.o(.text .text.* .rodata .rodata.* .data .data.* .sdata .sdata.* .sbss .sbss.* .bss .bss.* COMMON)
        *campana_rival.c.o(.text .text.* .rodata .rodata.* .data .data.* .sdata .sdata.* .sbss .sbss.* .bss .bss.* COMMON)
        *duelo1p.c.o(.text .text.* .rodata .rodata.* .data .data.* .sdata .sdata.* .sbss .sbss.* .bss .bss.* COMMON)
        . = ALIGN(4);
        _fin_amplia = .;
    }
    ASSERT(_fin_amplia <= 0x80050000, "la segunda zona del juego de prueba no cabe")
    .xdrp 0x80011100 : {
        KEEP(*(.text.inicio))
        *(.text .text.*)
    }
    .datos : {
        *(.rodata .rodata.*)
        *(.data .data.*)
        *(.sdata .sdata.*)
        /* Zero data is part of the image, so the loader clears it on every boot. */
        *(.sbss .sbss.*)
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_start = .;
        _end = .;
    }
    ASSERT(_end <= 0x80015000, "el código propio del juego de prueba no cabe")

    .escenario 0x80015000 : { KEEP(*(.escenario)) }
    /* The overlays after the scenario area, leaving the own code and data 0x80011100..0x80015000. */
    .duelo_b 0x80016000 : { KEEP(*(.modulo.duelo_b)) }
    .tienda 0x80016100 : { KEEP(*(.modulo.tienda)) }
    .mapa 0x80016200 : { KEEP(*(.modulo.mapa)) }
    .wa_b61800 0x80016300 : { KEEP(*(.modulo.wa_b61800)) }
    .menu 0x80016400 : { KEEP(*(.modulo.menu)) }
    .su_263800 0x80016500 : { KEEP(*(.modulo.su_263800)) }
    .xdrp.color 0x80016530 : { KEEP(*(.xdrp.color)) }  /* JUEGO_RUTINA_COLOR: the field's colour */
    .subidas 0x8005C000 : { BYTE(0); . = 0x14000; }  /* JUEGO_SUBIDAS: data of the scenario's uploads */

    /* Hook routines, by address (index in tools/ganchos.json). */
    .xdrp.g23 0x80016784 : { KEEP(*(.gancho.23)) }  /* duelo.dibujar_carta */
    .xdrp.g19 0x80016E70 : { KEEP(*(.gancho.19)) }  /* duelo.dibujar_lp */
    .xdrp.g07 0x8001778C : { KEEP(*(.gancho.07)) }  /* duelo.bucle */
    .xdrp.g22 0x80017DB4 : { KEEP(*(.gancho.22)) }  /* duelo.numero_carta_mano */
    .xdrp.g21 0x80017E3C : { KEEP(*(.gancho.21)) }  /* duelo.aspecto_carta_mano */
    .xdrp.r18080 0x80018080 : { KEEP(*(.rutina.18080)) }  /* object refresh */
    .xdrp.intro 0x80018600 : { KEEP(*(.intro)) }    /* the duel intro (duelo2p.c) */
    .xdrp.g10 0x80019A08 : { KEEP(*(.gancho.10)) }  /* duelo.equipo_sirve */
    .xdrp.g17 0x80019A60 : { KEEP(*(.gancho.17)) }  /* duelo.fusion */
    .xdrp.g11 0x8001A7A4 : { KEEP(*(.gancho.11)) }  /* duelo.equipar */
    .xdrp.g24 0x8001EFD4 : { KEEP(*(.gancho.24)) }  /* duelo.resultado_combate */
    .xdrp.g12 0x8001F0D0 : { KEEP(*(.gancho.12)) }  /* duelo.trampas_ataque */
    .xdrp.combate 0x8001FBF0 : { KEEP(*(.combate)) }  /* the battle's call of the damage routine */
    .xdrp.g09 0x80021598 : { KEEP(*(.gancho.09)) }  /* duelo.calificar */
    .xdrp.r23144 0x80023144 : { KEEP(*(.rutina.23144)) }  /* duel bar redraw */
    .xdrp.r235C0 0x800235C0 : { KEEP(*(.rutina.235C0)) }  /* step hold, first call */
    .duelo 0x80024200 : { KEEP(*(.modulo.duelo)) }   /* 18 duelo.paso */
    .xdrp.g08 0x800245A0 : { KEEP(*(.gancho.08)) }  /* duelo.armar_mazos */
    .xdrp.g05 0x80024954 : { KEEP(*(.gancho.05)) }  /* duelo.quitar_carta */
    .xdrp.g06 0x800249E0 : { KEEP(*(.gancho.06)) }  /* duelo.llenar_mano */
    .xdrp.r24D34 0x80024D34 : { KEEP(*(.rutina.24D34)) }  /* summon */
    .magias 0x80026B48 : { KEEP(*(.magias.salto)) }  /* the mod's jump to its new spells */
    .xdrp.r26BA4 0x80026BA4 : { KEEP(*(.rutina.26BA4)) }  /* spell */
    .magias_cueva 0x80027000 : { KEEP(*(.magias.cueva)) }  /* the new spells' table and handlers */
    .xdrp.r2C68C 0x8002C68C : { KEEP(*(.rutina.2C68C)) }  /* effect object */
    .xdrp.r2C6C8 0x8002C6C8 : { KEEP(*(.rutina.2C6C8)) }  /* step hold, second call */
    .xdrp.g02 0x8002F630 : { KEEP(*(.gancho.02)) }  /* campana.logo_historia */
    .xdrp.r31E04 0x80031E04 : { KEEP(*(.rutina.31E04)) }  /* Build Deck list */
    .xdrp.r33BE8 0x80033BE8 : { KEEP(*(.rutina.33BE8)) }  /* Build Deck list routine */
    .xdrp.r356A0 0x800356A0 : { KEEP(*(.rutina.356A0)) }  /* save image: copy */
    .xdrp.g01 0x8003594C : { KEEP(*(.gancho.01)) }  /* video.pelicula */
    .xdrp.g15 0x80038530 : { KEEP(*(.gancho.15)) }  /* historia.duelo */
    .xdrp.r3D03C 0x8003D03C : { KEEP(*(.rutina.3D03C)) }  /* save image: header */
    .xdrp.g16 0x8003FEE0 : { KEEP(*(.gancho.16)) }  /* sonido.efecto */
    .xdrp.g00 0x80043960 : { KEEP(*(.gancho.00)) }  /* arranque.secuencia */
    .xdrp.g03 0x8004733C : { KEEP(*(.gancho.03)) }  /* musica.tocar */
    .xdrp.g04 0x800473CC : { KEEP(*(.gancho.04)) }  /* musica.parar */
    .xdrp.r48658 0x80048658 : { KEEP(*(.rutina.48658)) }  /* game sound effect: logged */
    .xdrp.g20 0x80070650 : { KEEP(*(.gancho.20)) }  /* ia.pensar */
    .xdrp.g13 0x80085D80 : { KEEP(*(.gancho.13)) }  /* video.dibujar_ot */
    .xdrp.g14 0x8008AD50 : { KEEP(*(.gancho.14)) }  /* video.camara */

    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.MIPS.options) *(.pdr) *(.comment)
        *(.note .note.*) *(.gnu.attributes) *(.eh_frame .eh_frame_hdr)
    }
}
