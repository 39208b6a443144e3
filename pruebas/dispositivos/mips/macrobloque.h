/* One colour macroblock for the MDEC, shared by the guest program and the host test:
 * the quantisation tables and the run-length halfwords of its six blocks. */
#ifndef MACROBLOQUE_H
#define MACROBLOQUE_H

#define MACROBLOQUE_MAX_MEDIAS 96

static inline unsigned char macrobloque_tabla(int croma, int k) {
    return (unsigned char)(croma ? 2 + (k * 7) % 23 : 1 + (k * 3) % 31);
}

/* Fills m with the halfwords (padded with 0xFE00 to a whole word); answers the count. */
static inline int macrobloque_medias(unsigned short *m) {
    int n = 0;
    for (int b = 0; b < 6; b++) {
        int q = 1 + b, dc = (b * 97) % 600 - 300;
        m[n++] = (unsigned short)(q << 10 | (dc & 0x3FF));
        for (int i = 0; i < 5 + b; i++) {
            int corrida = (b + i) % 4, valor = (b * 31 + i * 57) % 300 - 150;
            m[n++] = (unsigned short)(corrida << 10 | (valor & 0x3FF));
        }
        m[n++] = 0xFE00;
    }
    if (n & 1) m[n++] = 0xFE00;
    return n;
}

static inline unsigned fnv1a32(const unsigned char *p, int n) {
    unsigned h = 2166136261u;
    for (int i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}

#endif
