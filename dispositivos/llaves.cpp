// Account key from the launcher and the sealed card file. The primitives are our own:
// SHA-512 (FIPS 180-4), HMAC (RFC 2104), AES-256 (FIPS 197) in counter mode
// (SP 800-38A), with a table path and an AES-NI path picked once per process.
#include "dispositivos/llaves.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dispositivos/tarjeta.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TESSARN_AES_NI 1
#endif

static const char ETIQUETA[] = "llaves";

static LlaveCuenta cuenta;
static uint32_t migrar;

// Derivation labels: fixed forever, since a card sealed under one set opens only
// under the same set (a golden-file test holds them).
static const char ETIQUETA_CIFRADO[] = "TessarnSelloAES1";  // 16 bytes
static const char ETIQUETA_MAC[] = "TessarnSelloMAC1";      // 16 bytes
static const char ETIQUETA_NONCE[] = "TessarnNonce";        // 12 bytes

static const uint8_t MAGIA_SELLO[4] = {'Q', 'V', 'N', 'S'};
// Layout of a sealed card: magic at 0, format version at 4, zeros at 5 to 7, nonce at 8 to 19,
// four zero counter bytes at 20 to 23, the encrypted image from 24, then a 64-byte MAC. The output
// buffer therefore needs SELLO_CUERPO + 64 bytes.
static const size_t SELLO_CUERPO = 24 + TARJETA_BYTES;  // what the MAC covers

// Wipes that the compiler may not drop as dead stores.
static void borrar(void *p, size_t n) {
    volatile uint8_t *v = (volatile uint8_t *)p;
    while (n--) *v++ = 0;
}

// ---- Key store ----

void tarjeta_poner_llave(const uint8_t *llave) {
    memcpy(cuenta.llave, llave, 32);
    cuenta.presente = 1;
}
uint32_t tarjeta_hay_llave(void) { return cuenta.presente; }
void tarjeta_poner_migrar(uint32_t activo) { migrar = activo; }
uint32_t tarjeta_migrar_activo(void) { return migrar; }
void tarjeta_quitar_llave(void) {
    // Zeroing the whole struct clears presente too, so sealing, opening and deriving refuse to
    // work from here on. The migration flag lives outside it and keeps its value.
    borrar(&cuenta, sizeof cuenta);
}

static int valor_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts exactly 64 hex digits and installs them as the account key, returning 1. The digits go
// to a local array first, so bad text leaves an earlier key in place. The even digit sets the high
// half and the odd one fills the low half: "5a" gives 0x50, then 0x5A.
int llaves_leer_hex(const char *texto) {
    if (!texto) return 0;
    uint8_t llave[32];
    int bien = 1;
    for (int i = 0; i < 64 && bien; i++) {
        int v = valor_hex(texto[i]);  // a NUL stops here, so nothing past it is read
        if (v < 0) bien = 0;
        else if (i & 1) llave[i / 2] = (uint8_t)(llave[i / 2] | v);
        else llave[i / 2] = (uint8_t)(v << 4);
    }
    if (bien) {
        char fin = texto[64];
        // A 65th digit or any other trailing character makes the text invalid, so a longer key is
        // never silently cut.
        bien = fin == '\0' || fin == '\n' || fin == '\r' || fin == ' ';
    }
    if (bien) tarjeta_poner_llave(llave);
    borrar(llave, sizeof llave);
    return bien;
}

// One line of standard input into buf (at most 159 bytes). Only a pipe or a disk
// file is read; for a pipe every byte is awaited until the line's deadline.
static size_t leer_linea(int fd, bool tuberia, int espera_ms, char *buf) {
    size_t n = 0;
    uint64_t limite = plataforma_microsegundos() + (uint64_t)espera_ms * 1000;
    while (n < 159) {
        if (tuberia) {
            uint64_t ahora = plataforma_microsegundos();
            if (ahora >= limite) break;
            pollfd p{fd, POLLIN, 0};
            // Rounded up to whole milliseconds: with 200 microseconds left, a timeout of 0 would
            // make this loop spin until the deadline.
            int r = poll(&p, 1, (int)((limite - ahora + 999) / 1000));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            // POLLIN is tested rather than the hang-up flag, so bytes still in the pipe after the
            // writer closed it are read.
            if (!(p.revents & POLLIN)) break;  // closed or in error
        }
        char c;
        // One byte per read, since whatever follows the newline must stay in the descriptor for
        // the next call.
        ssize_t r = read(fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || c == '\n') break;
        buf[n++] = c;
    }
    buf[n] = 0;
    return n;
}

// Takes the key from the process variable first and then, if LLAVE_STDIN is set, from standard
// input. Each valid key replaces the one before, so the last valid line of input wins over the
// variable.
void llaves_recibir(void) {
    static const char VARIABLE[] = "TESSARN_LLAVE_PARTIDA";
    char *valor = getenv(VARIABLE);
    if (valor && *valor) {
        if (llaves_leer_hex(valor)) REG(2, "%s: por la variable del proceso", "llave de la cuenta");
        else REG(1, "%s no es una llave (64 hex)", VARIABLE);
        // The wipe overwrites the value where it lies in the environment and must come before
        // setenv, which may point the variable at other storage. Afterwards child processes
        // inherit an empty value.
        borrar(valor, strlen(valor));
        setenv(VARIABLE, "", 1);
    }
    tarjeta_poner_migrar(config_bool("PARTIDA_MIGRAR", 0) ? 1 : 0);
    if (!config_bool("LLAVE_STDIN", 0)) return;

    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0) return;
    bool tuberia = S_ISFIFO(st.st_mode);
    bool legible = tuberia || S_ISREG(st.st_mode);
    char linea[160];
    int leidas = 0;
    // At most three lines are read. The first may take 5 seconds to arrive and the later ones 300
    // ms each, so a launcher that sends a single line costs little extra waiting. An empty line
    // ends the loop.
    for (int i = 0; i < 3; i++) {
        size_t n = legible ? leer_linea(STDIN_FILENO, tuberia, i == 0 ? 5000 : 300, linea) : 0;
        // Needed when standard input is neither a pipe nor a regular file: linea has not been
        // written then, and n is 0.
        linea[n] = 0;
        while (n && (linea[n - 1] == '\r' || linea[n - 1] == ' ')) linea[--n] = 0;
        if (!n) break;
        leidas++;
        static const char PREFIJO[] = "QVNPARTIDA ";
        if (!strncmp(linea, PREFIJO, sizeof PREFIJO - 1) && llaves_leer_hex(linea + sizeof PREFIJO - 1))
            REG(2, "llave de la cuenta (tarjeta sellada): por la entrada estándar");
        else
            REG(1, "línea de la entrada estándar no usable: se espera «QVNPARTIDA » y 64 dígitos hexadecimales");
        borrar(linea, sizeof linea);
    }
    if (!leidas) REG(1, "TESSARN_LLAVE_STDIN=1 pero la llave no llegó por la entrada");
    borrar(linea, sizeof linea);
}

// ---- SHA-512 ----

static const uint64_t K512[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull};

static inline uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Mixes one 128-byte block into the eight state words. Words are assembled big-endian byte by
// byte, so neither the host's byte order nor the alignment of bloque matters.
void sha512_bloque(uint64_t *h, const uint8_t *bloque) {
    uint64_t w[80];
    for (int i = 0; i < 16; i++) {
        uint64_t v = 0;
        for (int j = 0; j < 8; j++) v = (v << 8) | bloque[8 * i + j];
        w[i] = v;
    }
    for (int i = 16; i < 80; i++) {
        uint64_t s0 = rotr64(w[i - 15], 1) ^ rotr64(w[i - 15], 8) ^ (w[i - 15] >> 7);
        uint64_t s1 = rotr64(w[i - 2], 19) ^ rotr64(w[i - 2], 61) ^ (w[i - 2] >> 6);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 80; i++) {
        uint64_t t1 = k + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + ((e & f) ^ (~e & g)) + K512[i] + w[i];
        uint64_t t2 = (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d;
    h[4] += e; h[5] += f; h[6] += g; h[7] += k;
    // The schedule is a direct expansion of the input block, which holds key bytes when HMAC is
    // the caller.
    borrar(w, sizeof w);
}

// A running hash, so HMAC needs no buffer of the message's size.
struct Sha512 {
    uint64_t h[8];
    uint8_t bloque[128];
    size_t usados;
    uint64_t total;
};

static void sha512_empezar(Sha512 *s) {
    static const uint64_t INICIO[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                                       0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                                       0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};
    memcpy(s->h, INICIO, sizeof INICIO);
    s->usados = 0;
    s->total = 0;
}

static void sha512_sumar(Sha512 *s, const uint8_t *p, size_t n) {
    s->total += n;
    while (n) {
        // Whole blocks are hashed straight from the caller's memory, but only while nothing is
        // waiting in bloque; otherwise the bytes would be hashed out of order.
        if (s->usados == 0 && n >= 128) {
            sha512_bloque(s->h, p);
            p += 128;
            n -= 128;
            continue;
        }
        size_t t = 128 - s->usados < n ? 128 - s->usados : n;
        memcpy(s->bloque + s->usados, p, t);
        s->usados += t;
        p += t;
        n -= t;
        if (s->usados == 128) {
            sha512_bloque(s->h, s->bloque);
            s->usados = 0;
        }
    }
}

static void sha512_terminar(Sha512 *s, uint8_t *salida) {
    // Taken before the padding is added, because sha512_sumar also counts the padding in total.
    uint64_t bits = s->total * 8;  // messages here stay far below 2^61 bytes
    uint8_t relleno[256] = {0x80};
    // Pads up to byte 112 of a block, leaving 16 for the length. With 3 bytes waiting, n is 109
    // and 125 bytes complete one block; with 120 waiting, the length no longer fits, so n is 120
    // and 136 bytes complete two. The upper 8 length bytes stay zero.
    size_t n = (s->usados < 112 ? 112 : 240) - s->usados;
    for (int i = 0; i < 8; i++) relleno[n + 8 + i] = (uint8_t)(bits >> (56 - 8 * i));
    sha512_sumar(s, relleno, n + 16);
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) salida[8 * i + j] = (uint8_t)(s->h[i] >> (56 - 8 * j));
    borrar(s, sizeof *s);
}

void sha512_calcular(const uint8_t *datos, size_t n, uint8_t *salida) {
    Sha512 s;
    sha512_empezar(&s);
    sha512_sumar(&s, datos, n);
    sha512_terminar(&s, salida);
}

// HMAC over parte1 followed by parte2, as if they were one message; either may be empty. Returns
// 0, or -1 for bad arguments, before salida is touched.
int tarjeta_hmac_sha512(const uint8_t *llave, size_t lllave, const uint8_t *parte1, size_t n1,
                        const uint8_t *parte2, size_t n2, uint8_t *salida) {
    // Keys longer than a block are refused instead of being hashed down first. Shorter ones are
    // padded with zeros to 128 bytes.
    if (lllave > 128 || (lllave && !llave) || (n1 && !parte1) || (n2 && !parte2) || !salida) return -1;
    uint8_t relleno[128], interno[64];
    Sha512 s;
    for (size_t i = 0; i < 128; i++) relleno[i] = (uint8_t)((i < lllave ? llave[i] : 0) ^ 0x36);
    sha512_empezar(&s);
    sha512_sumar(&s, relleno, 128);
    if (n1) sha512_sumar(&s, parte1, n1);
    if (n2) sha512_sumar(&s, parte2, n2);
    sha512_terminar(&s, interno);
    // Turns the inner pad into the outer one in place: the first mask cancels out, so the key need
    // not be read again.
    for (size_t i = 0; i < 128; i++) relleno[i] ^= 0x36 ^ 0x5C;
    sha512_empezar(&s);
    sha512_sumar(&s, relleno, 128);
    sha512_sumar(&s, interno, 64);
    sha512_terminar(&s, salida);
    borrar(relleno, sizeof relleno);
    borrar(interno, sizeof interno);
    return 0;
}

// Gives each purpose its own 32-byte key: the first half of an HMAC over the label, keyed with the
// account key. The label goes in without its terminating NUL. On failure salida32 is left
// unwritten, so callers must check the result.
int tarjeta_derivar_llave(const char *etiqueta, uint8_t *salida32) {
    if (!cuenta.presente || !etiqueta) return -1;
    uint8_t h[64];
    int r = tarjeta_hmac_sha512(cuenta.llave, 32, (const uint8_t *)etiqueta, strlen(etiqueta), nullptr, 0, h);
    if (r == 0) memcpy(salida32, h, 32);
    borrar(h, sizeof h);
    return r;
}

// ---- AES-256 ----

static uint8_t sbox[256];
static uint32_t tabla_ronda[256];  // bytes (2s, s, s, 3s) of MixColumns on S-box output
static std::once_flag tablas_hechas;

// Doubles in the AES field: when the top bit falls out, 0x1B is folded back in, so 0x80 gives
// 0x1B.
static uint8_t por2(uint8_t x) { return (uint8_t)((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

static void construir_tablas(void) {
    // Walk the field by powers of 3 to get inverses, then apply the affine map.
    uint8_t inverso[256] = {0}, potencia[255], logaritmo[256] = {0};
    uint8_t x = 1;
    for (int i = 0; i < 255; i++) {
        potencia[i] = x;
        logaritmo[x] = (uint8_t)i;
        // x ^ 2x is 3x. The powers of 3 pass through all 255 non-zero values, so both tables are
        // complete after this loop.
        x = (uint8_t)(x ^ por2(x));
    }
    // The inverse of 3^k is 3^(255-k); the modulo maps k = 0 back to index 0, making 1 its own
    // inverse. Zero has no inverse and keeps the 0 set above, which gives sbox[0] = 0x63.
    for (int i = 1; i < 256; i++) inverso[i] = potencia[(255 - logaritmo[i]) % 255];
    for (int i = 0; i < 256; i++) {
        uint8_t b = inverso[i], s = b;
        // XORs b with its rotations by 1 to 4 bits. For input 1 the inverse is 1, s becomes 0x1F,
        // and the constant 0x63 then makes it 0x7C.
        for (int r = 1; r <= 4; r++) s ^= (uint8_t)((b << r) | (b >> (8 - r)));
        sbox[i] = (uint8_t)(s ^ 0x63);
        uint8_t v = sbox[i], v2 = por2(v);
        tabla_ronda[i] = ((uint32_t)v2 << 24) | ((uint32_t)v << 16) | ((uint32_t)v << 8) | (uint32_t)(v2 ^ v);
    }
}

static inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
static inline uint32_t sub_palabra(uint32_t w) {
    return ((uint32_t)sbox[w >> 24] << 24) | ((uint32_t)sbox[(w >> 16) & 0xFF] << 16) |
           ((uint32_t)sbox[(w >> 8) & 0xFF] << 8) | sbox[w & 0xFF];
}

// Expands 32 key bytes into 60 words, four for each of the 15 round keys. The result is kept
// twice: as words for the table path and as bytes in memory order for the AES instructions. Both
// must describe the same key, or the two paths would give different output. The first call also
// builds the tables that sub_palabra needs.
void aes_expandir_llave(AesContexto *c, const uint8_t *llave) {
    std::call_once(tablas_hechas, construir_tablas);
    uint32_t *w = c->palabras;
    for (int i = 0; i < 8; i++)
        w[i] = ((uint32_t)llave[4 * i] << 24) | ((uint32_t)llave[4 * i + 1] << 16) |
               ((uint32_t)llave[4 * i + 2] << 8) | llave[4 * i + 3];
    uint8_t rcon = 1;
    for (int i = 8; i < 60; i++) {
        uint32_t t = w[i - 1];
        if (i % 8 == 0) {
            t = sub_palabra((t << 8) | (t >> 24)) ^ ((uint32_t)rcon << 24);
            rcon = por2(rcon);
        } else if (i % 8 == 4) {
            // Only 256-bit keys have this extra substitution halfway through each group of eight
            // words.
            t = sub_palabra(t);
        }
        w[i] = w[i - 8] ^ t;
    }
    for (int i = 0; i < 60; i++)
        for (int j = 0; j < 4; j++) c->bloques[i / 4][4 * (i % 4) + j] = (uint8_t)(w[i] >> (24 - 8 * j));
}

// Encrypts one block with the tables; c must have been filled by aes_expandir_llave, which also
// builds them. The input is read completely before any output is written, so both pointers may
// name the same block.
void aes_cifrar_bloque(const AesContexto *c, const uint8_t *entrada, uint8_t *salida) {
    const uint32_t *rk = c->palabras;
    uint32_t s[4], t[4];
    for (int i = 0; i < 4; i++)
        s[i] = (((uint32_t)entrada[4 * i] << 24) | ((uint32_t)entrada[4 * i + 1] << 16) |
                ((uint32_t)entrada[4 * i + 2] << 8) | entrada[4 * i + 3]) ^ rk[i];
    for (int r = 1; r < 14; r++) {
        // The (i + 1), (i + 2), (i + 3) column picks perform ShiftRows. One table serves all four
        // byte positions, since the others differ from it only by a rotation. Results go to t
        // because each column still needs the old values of the others.
        for (int i = 0; i < 4; i++)
            t[i] = tabla_ronda[s[i] >> 24] ^ rotr32(tabla_ronda[(s[(i + 1) & 3] >> 16) & 0xFF], 8) ^
                   rotr32(tabla_ronda[(s[(i + 2) & 3] >> 8) & 0xFF], 16) ^
                   rotr32(tabla_ronda[s[(i + 3) & 3] & 0xFF], 24) ^ rk[4 * r + i];
        memcpy(s, t, sizeof s);
    }
    for (int i = 0; i < 4; i++) {
        // The last round has no MixColumns, so it uses the plain S-box instead of the combined
        // table.
        uint32_t v = ((uint32_t)sbox[s[i] >> 24] << 24) | ((uint32_t)sbox[(s[(i + 1) & 3] >> 16) & 0xFF] << 16) |
                     ((uint32_t)sbox[(s[(i + 2) & 3] >> 8) & 0xFF] << 8) | sbox[s[(i + 3) & 3] & 0xFF];
        v ^= rk[56 + i];
        for (int j = 0; j < 4; j++) salida[4 * i + j] = (uint8_t)(v >> (24 - 8 * j));
    }
}

void aes_borrar(AesContexto *c) { borrar(c, sizeof *c); }

// The counter block as a 128-bit big-endian number.
struct Contador {
    uint64_t alto, bajo;
};
static Contador contador_leer(const uint8_t *b) {
    Contador c{0, 0};
    for (int i = 0; i < 8; i++) c.alto = (c.alto << 8) | b[i];
    for (int i = 8; i < 16; i++) c.bajo = (c.bajo << 8) | b[i];
    return c;
}
static void contador_sumar(Contador *c, uint64_t n) {
    uint64_t antes = c->bajo;
    c->bajo += n;
    // A sum smaller than before means the low half wrapped: adding 1 to 0xFFFFFFFFFFFFFFFF leaves
    // bajo at 0 and carries 1 into alto.
    if (c->bajo < antes) c->alto++;
}
static void contador_escribir(const Contador &c, uint8_t *b) {
    for (int i = 0; i < 8; i++) b[i] = (uint8_t)(c.alto >> (56 - 8 * i));
    for (int i = 0; i < 8; i++) b[8 + i] = (uint8_t)(c.bajo >> (56 - 8 * i));
}

// Table path from the block of counter c, starting inside it at byte desde.
static void ctr_tabla(const AesContexto *ctx, Contador *c, unsigned desde, uint8_t *datos, uint64_t n) {
    uint8_t bloque[16], flujo[16];
    while (n) {
        contador_escribir(*c, bloque);
        aes_cifrar_bloque(ctx, bloque, flujo);
        uint64_t t = 16 - desde < n ? 16 - desde : n;
        for (uint64_t i = 0; i < t; i++) datos[i] ^= flujo[desde + i];
        datos += t;
        n -= t;
        // The counter moves on only when the block's last byte was used. If the data ends earlier,
        // c still names the partly used block.
        if (desde + t == 16) contador_sumar(c, 1);
        desde = 0;
    }
    borrar(flujo, sizeof flujo);
}

#ifdef TESSARN_AES_NI
// Encrypts whole blocks only, up to eight at a time, so that independent blocks can overlap in the
// processor's AES unit. The target attribute enables the instructions for this function alone, so
// it may be called only after aes_usa_instrucciones has returned 1.
__attribute__((target("aes,sse2"))) static void ctr_instrucciones(const AesContexto *ctx, Contador *c,
                                                                  uint8_t *datos, uint64_t bloques) {
    __m128i rk[15];
    for (int i = 0; i < 15; i++) rk[i] = _mm_loadu_si128((const __m128i *)ctx->bloques[i]);
    while (bloques) {
        int g = bloques < 8 ? (int)bloques : 8;
        __m128i x[8];
        uint8_t b[16];
        for (int i = 0; i < g; i++) {
            contador_escribir(*c, b);
            contador_sumar(c, 1);
            x[i] = _mm_xor_si128(_mm_loadu_si128((const __m128i *)b), rk[0]);
        }
        for (int r = 1; r < 14; r++)
            for (int i = 0; i < g; i++) x[i] = _mm_aesenc_si128(x[i], rk[r]);
        for (int i = 0; i < g; i++) {
            x[i] = _mm_aesenclast_si128(x[i], rk[14]);
            __m128i d = _mm_loadu_si128((const __m128i *)(datos + 16 * i));
            _mm_storeu_si128((__m128i *)(datos + 16 * i), _mm_xor_si128(d, x[i]));
        }
        datos += 16 * g;
        bloques -= (uint64_t)g;
    }
    for (__m128i &k : rk) k = _mm_setzero_si128();
}

static bool procesador_tiene_aes(void) {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // Bit 25 of ECX in CPUID leaf 1 reports the AES instructions.
    return (c >> 25) & 1;
}
#endif

static std::once_flag camino_elegido;
static std::atomic<int> camino_instrucciones{0};

static void elegir_camino(void) {
#ifdef TESSARN_AES_NI
    // A value beginning with 1 forces the table path. It is read once per process, so changing the
    // variable after the first long enough aes_ctr call has no effect.
    const char *v = getenv("TESSARN_AES_SOFTWARE");
    bool software = v && v[0] == '1';
    camino_instrucciones.store(!software && procesador_tiene_aes() ? 1 : 0);
#endif
}

int aes_usa_instrucciones(void) {
    std::call_once(camino_elegido, elegir_camino);
    return camino_instrucciones.load();
}

// XORs the key stream into datos in place, so the same call encrypts and decrypts. desplazamiento
// is the position of datos[0] within the stream, which lets a piece be processed alone: offset 37
// skips 2 blocks and starts at byte 5 of the third.
void aes_ctr(const AesContexto *ctx, const uint8_t *bloque_contador, uint64_t desplazamiento, uint8_t *datos,
             uint64_t n) {
    if (!n) return;
    Contador c = contador_leer(bloque_contador);
    contador_sumar(&c, desplazamiento / 16);
    unsigned desde = (unsigned)(desplazamiento % 16);
#ifdef TESSARN_AES_NI
    // Short runs stay with the tables. From 64 bytes up, the data is split into a partial head,
    // whole blocks and a tail; c is carried through all three so that the stream has no gap.
    if (n >= 64 && aes_usa_instrucciones()) {
        if (desde) {  // finish the partial first block with the tables
            uint64_t t = 16 - desde < n ? 16 - desde : n;
            ctr_tabla(ctx, &c, desde, datos, t);
            datos += t;
            n -= t;
        }
        uint64_t enteros = n / 16;
        ctr_instrucciones(ctx, &c, datos, enteros);
        datos += 16 * enteros;
        n -= 16 * enteros;
        if (n) ctr_tabla(ctx, &c, 0, datos, n);
        return;
    }
#endif
    ctr_tabla(ctx, &c, desde, datos, n);
}

// ---- Sealed card file ----

int tarjeta_sellar(const uint8_t *imagen, uint8_t *salida) {
    if (!cuenta.presente || !imagen || !salida) return -1;
    uint8_t llave_cifrado[32], llave_mac[32], llave_nonce[32], huella[64];
    int r = 0;
    // A failed derivation would seal a card no one can open: every result counts.
    if (tarjeta_derivar_llave(ETIQUETA_CIFRADO, llave_cifrado) != 0 || tarjeta_derivar_llave(ETIQUETA_MAC, llave_mac) != 0 ||
        tarjeta_derivar_llave(ETIQUETA_NONCE, llave_nonce) != 0)
        r = -1;
    if (r == 0) {
        // Also sets bytes 20 to 23 to zero. Together with the nonce they form the first counter
        // block, so the block count starts at 0.
        memset(salida, 0, 24);
        memcpy(salida, MAGIA_SELLO, 4);
        salida[4] = 1;
        // The nonce comes from the image itself, under its own key, so no random source is needed.
        // Sealing the same image with the same account key gives the same file byte for byte, and
        // a changed image gets a new nonce.
        r = tarjeta_hmac_sha512(llave_nonce, 32, imagen, TARJETA_BYTES, nullptr, 0, huella);
    }
    if (r == 0) {
        memcpy(salida + 8, huella, 12);
        memcpy(salida + 24, imagen, TARJETA_BYTES);
        AesContexto aes;
        aes_expandir_llave(&aes, llave_cifrado);
        aes_ctr(&aes, salida + 8, 0, salida + 24, TARJETA_BYTES);
        aes_borrar(&aes);
        // Must come last: it covers the header, the nonce and the already encrypted bytes, which
        // is what tarjeta_abrir_sello checks before decrypting.
        r = tarjeta_hmac_sha512(llave_mac, 32, salida, SELLO_CUERPO, nullptr, 0, salida + SELLO_CUERPO);
    }
    borrar(llave_cifrado, sizeof llave_cifrado);
    borrar(llave_mac, sizeof llave_mac);
    borrar(llave_nonce, sizeof llave_nonce);
    borrar(huella, sizeof huella);
    return r;
}

// Checks the MAC first and decrypts only if it matches, so imagen is untouched on every failure.
// Returns -2 when there is no account key and -1 for a wrong header, a wrong key or altered
// contents. sellada must hold SELLO_CUERPO + 64 bytes.
int tarjeta_abrir_sello(const uint8_t *sellada, uint8_t *imagen) {
    if (!cuenta.presente) return -2;
    if (!sellada || !imagen || memcmp(sellada, MAGIA_SELLO, 4) != 0 || sellada[4] != 1) return -1;
    uint8_t llave[32], mac[64];
    if (tarjeta_derivar_llave(ETIQUETA_MAC, llave) != 0 ||
        tarjeta_hmac_sha512(llave, 32, sellada, SELLO_CUERPO, nullptr, 0, mac) != 0) {
        borrar(llave, sizeof llave);
        borrar(mac, sizeof mac);
        return -1;
    }
    uint8_t diferencia = 0;
    // Gathers the differences of all 64 bytes instead of stopping at the first, so the time taken
    // does not tell how many bytes matched.
    for (int i = 0; i < 64; i++) diferencia |= (uint8_t)(mac[i] ^ sellada[SELLO_CUERPO + i]);
    borrar(llave, sizeof llave);
    borrar(mac, sizeof mac);
    if (diferencia) return -1;
    // The same array now holds the encryption key; the MAC key was wiped just above.
    if (tarjeta_derivar_llave(ETIQUETA_CIFRADO, llave) != 0) return -1;
    memcpy(imagen, sellada + 24, TARJETA_BYTES);
    AesContexto aes;
    aes_expandir_llave(&aes, llave);
    aes_ctr(&aes, sellada + 8, 0, imagen, TARJETA_BYTES);
    aes_borrar(&aes);
    borrar(llave, sizeof llave);
    return 0;
}
