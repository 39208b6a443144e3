// BIOS library calls of guest programs: the string, memory, number, sorting and
// heap functions of the A0 table and the ROM font look-ups of B0 (stubs in
// bios_biblioteca.S, made like those of bios.h). The names carry the bios_ prefix
// so they never meet the program's own memcpy/memset.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*bios_comparador)(const void *, const void *);

// A0 table.
int bios_todigit(int c);                                             // 0x0A
int bios_atof(const char *texto);                                    // 0x0B, ends the run
unsigned long bios_strtoul(const char *texto, char **fin, int base); // 0x0C
long bios_strtol(const char *texto, char **fin, int base);           // 0x0D
int bios_abs(int n);                                                 // 0x0E
long bios_labs(long n);                                              // 0x0F
int bios_atoi(const char *texto);                                    // 0x10
long bios_atol(const char *texto);                                   // 0x11
char *bios_atob(const char *texto, int *resultado);                  // 0x12, returns the end
char *bios_strcat(char *dst, const char *src);                       // 0x15
char *bios_strncat(char *dst, const char *src, int n);               // 0x16
int bios_strcmp(const char *a, const char *b);                       // 0x17
int bios_strncmp(const char *a, const char *b, int n);               // 0x18
char *bios_strcpy(char *dst, const char *src);                       // 0x19
char *bios_strncpy(char *dst, const char *src, int n);               // 0x1A
int bios_strlen(const char *s);                                      // 0x1B
char *bios_index(const char *s, int c);                              // 0x1C
char *bios_rindex(const char *s, int c);                             // 0x1D
char *bios_strchr(const char *s, int c);                             // 0x1E
char *bios_strrchr(const char *s, int c);                            // 0x1F
char *bios_strpbrk(const char *s, const char *set);                  // 0x20
int bios_strspn(const char *s, const char *set);                     // 0x21
int bios_strcspn(const char *s, const char *set);                    // 0x22
char *bios_strtok(char *s, const char *delimitadores);               // 0x23
char *bios_strstr(const char *s, const char *sub);                   // 0x24
int bios_toupper(int c);                                             // 0x25
int bios_tolower(int c);                                             // 0x26
void *bios_bcopy(const void *src, void *dst, int n);                 // 0x27
void *bios_bzero(void *dst, int n);                                  // 0x28
int bios_bcmp(const void *a, const void *b, int n);                  // 0x29
void *bios_memcpy(void *dst, const void *src, int n);                // 0x2A
void *bios_memset(void *dst, int c, int n);                          // 0x2B
void *bios_memmove(void *dst, const void *src, int n);               // 0x2C
int bios_memcmp(const void *a, const void *b, int n);                // 0x2D
void *bios_memchr(const void *s, int c, int n);                      // 0x2E
int bios_rand(void);                                                 // 0x2F
void bios_srand(unsigned semilla);                                   // 0x30
void bios_qsort(void *base, int n, int tamano, bios_comparador f);   // 0x31
int bios_strtod(const char *texto, char **fin);                      // 0x32, ends the run
void *bios_malloc(unsigned n);                                       // 0x33
void bios_free(void *p);                                             // 0x34
void *bios_lsearch(const void *clave, const void *base, int n, int tamano, bios_comparador f);  // 0x35
void *bios_bsearch(const void *clave, const void *base, int n, int tamano, bios_comparador f);  // 0x36
void *bios_calloc(unsigned n, unsigned tamano);                      // 0x37
void *bios_realloc(void *p, unsigned tamano);                        // 0x38
void bios_init_heap(void *dir, unsigned tamano);                     // 0x39

// B0 table.
int bios_krom2_raw_add(unsigned codigo);                             // 0x51
int bios_krom2_offset(unsigned codigo);                              // 0x53

#ifdef __cplusplus
}
#endif
