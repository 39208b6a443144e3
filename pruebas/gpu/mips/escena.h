/* The scene of the GPU guest program, shared with the host test that draws the same
 * words straight into a command processor: port set-up, then an ordering table of
 * mixed primitives (every drawing group, blends, dither, masks, textures of 4 and 15
 * bits, a polyline of each kind, an upload, a copy onto itself and the interrupt
 * command) linked into the table's slots the way a game links them. Plain C, for
 * both compilers. */
#pragma once
#include <stdint.h>

typedef void (*EscenaPuerto)(uint32_t palabra);

#define ESCENA_OT 16
#define ESCENA_PALABRAS 512

static inline uint16_t escena_rgb(uint32_t r, uint32_t g, uint32_t b) {
    return (uint16_t)((r & 31) | (g & 31) << 5 | (b & 31) << 10);
}

/* Reset, a 320x240 15-bit display at (0, 0), dither and page (640, 0), the drawing
 * area of the display, offset (8, 4); a 16x16 4-bit texture at (640, 0), its palette
 * at (0, 480) and an 8x8 15-bit texture at (704, 0). */
static inline void escena_preparar(EscenaPuerto gp0, EscenaPuerto gp1) {
    uint32_t i;
    gp1(0x00000000);
    gp1(0x03000000);
    gp1(0x08000001);
    gp1(0x05000000);
    gp1(0x07040010);
    gp0(0xE100020A);
    gp0(0xE2000000);
    gp0(0xE3000000);
    gp0(0xE4000000 | 239u << 10 | 319u);
    gp0(0xE5000000 | 4u << 11 | 8u);
    gp0(0xE6000000);

    gp0(0xA0000000);
    gp0(0x00000280);
    gp0(0x00100004);
    for (i = 0; i < 32; i++) {
        uint32_t h[2], k;
        for (k = 0; k < 2; k++) {
            uint32_t c = (2 * i + k) % 4, y = (2 * i + k) / 4, n, v = 0;
            for (n = 0; n < 4; n++) v |= (((c * 4 + n) ^ y) & 15) << (4 * n);
            h[k] = v;
        }
        gp0(h[0] | h[1] << 16);
    }

    gp0(0xA0000000);
    gp0(480u << 16);
    gp0(0x00010010);
    for (i = 0; i < 8; i++) {
        uint32_t h[2], k;
        for (k = 0; k < 2; k++) {
            uint32_t e = 2 * i + k;
            h[k] = e == 0 ? 0 : (uint32_t)(escena_rgb(e * 2, 31 - e * 2, e * 5) | (e == 5 ? 0x8000 : 0));
        }
        gp0(h[0] | h[1] << 16);
    }

    gp0(0xA0000000);
    gp0(0x000002C0);
    gp0(0x00080008);
    for (i = 0; i < 32; i++) {
        uint32_t x0 = (2 * i) % 8, y = (2 * i) / 8;
        uint32_t a = (x0 == 3 && y == 3) ? 0 : escena_rgb(x0 * 4, y * 4, (x0 + y) * 2);
        uint32_t b = escena_rgb((x0 + 1) * 4, y * 4, (x0 + 1 + y) * 2) | ((x0 + y) % 5 == 0 ? 0x8000 : 0);
        gp0(a | b << 16);
    }
}

typedef struct {
    uint32_t *ot;      /* the table, as DMA channel 6 leaves it */
    uint32_t *paq;     /* packet memory */
    uint32_t paq_dir;  /* its guest address */
    uint32_t pos;      /* words used */
} EscenaLista;

/* One packet of n words into slot z: it takes the slot's link, the slot points to it. */
static inline void escena_paquete(EscenaLista *l, int z, const uint32_t *w, uint32_t n) {
    uint32_t *p = l->paq + l->pos, i;
    if (l->pos + n + 1 > ESCENA_PALABRAS) return;
    p[0] = (l->ot[z] & 0xFFFFFF) | n << 24;
    for (i = 0; i < n; i++) p[1 + i] = w[i];
    l->ot[z] = (l->ot[z] & 0xFF000000u) | ((l->paq_dir + 4 * l->pos) & 0xFFFFFF);
    l->pos += n + 1;
}

#define ESCENA_P(z, ...)                                     \
    do {                                                     \
        static const uint32_t w_[] = {__VA_ARGS__};          \
        escena_paquete(l, (z), w_, sizeof w_ / sizeof w_[0]); \
    } while (0)

#define V(x, y) ((uint32_t)((y) & 0x7FF) << 16 | (uint32_t)((x) & 0x7FF))
#define T(u, v, alto) ((uint32_t)(alto) << 16 | (uint32_t)(v) << 8 | (uint32_t)(u))
#define CLUT_0_480 (480u << 6)
#define PAG4 (10u)                      /* (640, 0), 4-bit */
#define PAG15 (11u | 2u << 7)           /* (704, 0), 15-bit */

/* Slot 15 draws first (farthest), slot 0 last. */
static inline void escena_lista(EscenaLista *l) {
    ESCENA_P(15, 0x02301008, 0x00000000, 0x00F00140);                                      /* background fill */
    ESCENA_P(14, 0x38200000, V(-8, -4), 0x00002000, V(303, -4), 0x00200000, V(-8, 231),
             0x00202020, V(303, 231));                                                       /* gouraud quad */
    ESCENA_P(12, 0x200000FF, V(10, 10), V(90, 20), V(30, 80));                              /* flat */
    ESCENA_P(12, 0x2200FF00, V(50, 30), V(130, 40), V(60, 110));                            /* semi, mode 0 */
    ESCENA_P(11, 0xE100022A, 0x62FF0000, V(100, 60), 0x001E0028);                          /* add mode tile */
    ESCENA_P(10, 0x2C808080, V(150, 10), T(0, 0, CLUT_0_480), V(214, 10), T(15, 0, PAG4), V(150, 74),
             T(0, 15, 0), V(214, 74), T(15, 15, 0));                                          /* 4-bit quad */
    ESCENA_P(10, 0x2F808080, V(180, 40), T(0, 0, CLUT_0_480), V(240, 40), T(15, 0, PAG4 | 2u << 5), V(180, 100),
             T(0, 15, 0), V(240, 100), T(15, 15, 0));                                         /* raw, subtract */
    ESCENA_P(9, 0x34FF8040, V(230, 120), T(0, 0, 0), 0x004080FF, V(300, 130), T(7, 0, PAG15), 0x00FFFFFF,
             V(250, 200), T(7, 7, 0));                                                        /* gouraud 15-bit */
    ESCENA_P(8, 0xE100120A, 0x64808080, V(20, 120), T(15, 0, CLUT_0_480), 0x00180010);  /* x-flipped sprite */
    ESCENA_P(7, 0xE100030B, 0x75FFFFFF, V(60, 130), T(0, 0, 0));                            /* raw 8x8, 15-bit */
    ESCENA_P(6, 0xE100020A, 0x7000FFFF, V(90, 150), 0x72FF00FF, V(94, 154), 0x68FFFFFF, V(120, 150));  /* 8x8, dot */
    ESCENA_P(5, 0x40FFFFFF, V(0, 200), V(150, 230), 0x50FF0000, V(0, 230), 0x000000FF, V(150, 200),
             0x42FFFF00, V(75, 190), V(75, 235));                                             /* lines */
    ESCENA_P(4, 0x58FF0000, V(160, 150), 0x0000FF00, V(200, 170), 0x000000FF, V(180, 210), 0x00FFFFFF,
             V(220, 230), 0x55555555);                                                        /* shaded polyline */
    ESCENA_P(3, 0x4A808080, V(250, 10), V(300, 30), V(260, 60), 0x50005000);               /* flat semi polyline */
    ESCENA_P(2, 0xE6000001, 0x60FFFF00, V(270, 70), 0x00140014, 0xE6000002, 0x600000FF, V(275, 75),
             0x00140014, 0xE6000000);                                                         /* mask set, then kept */
    ESCENA_P(1, 0xA0000000, 0x00DC0118, 0x00020003, 0x7FFF001F, 0x7C0003E0, 0x00005555);   /* odd upload */
    ESCENA_P(1, 0x80000000, 0x005A0050, 0x005B0050, 0x00100010);                           /* copy onto itself */
    ESCENA_P(0, 0xE1000200, 0x1F000000);                                                    /* interrupt */
}

#undef V
#undef T

/* The block the guest uploads and reads back by DMA in block mode: 16x4 pixels at
 * (900, 500), two halfwords a word. */
#define ESCENA_BLOQUE_PALABRAS 32
static inline uint32_t escena_bloque(uint32_t i) {
    return (i * 0x00310029u + 0x12345678u) ^ (i << 20);
}

/* The table as DMA channel 6 clears it: entry i links to entry i - 1, entry 0 ends. */
static inline void escena_limpiar_ot(uint32_t *ot, uint32_t ot_dir) {
    int i;
    for (i = 0; i < ESCENA_OT; i++) ot[i] = i == 0 ? 0x00FFFFFF : ((ot_dir + 4 * (uint32_t)(i - 1)) & 0xFFFFFF);
}
