// The direct path against test sockets on loopback: a crafted STUN responder, a
// rival that holds the key, and a third party that knows only the room code.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "red/interno.h"

namespace {

// The fixture starts the direct path as role 1, works out the shared key by itself and then plays
// the other end by hand. Tests build datagrams byte by byte, send them from one of three sockets
// and pump the code under test. They then look at what the handler collected, what came back to
// the sockets or the path's own state. The clock stands still unless a test moves it, so resends
// and time limits need no real waiting. Most tests place the rival's candidates first, since the
// punches follow from them.
uint64_t reloj_us;
uint64_t reloj_falso(void) { return reloj_us; }

// Least significant byte first, zero bytes kept: 0x1234 becomes 34 12 00 00.
std::string u32(uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; }

// A non-blocking socket bound to loopback. It owns its descriptor and closes it when destroyed, so
// a copy would close the same one twice; the tests keep it by value in the fixture and point to it
// elsewhere.
struct Udp {
    int s;
    uint16_t puerto;
    Udp() {
        s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, (sockaddr *)&a, sizeof a);
        socklen_t l = sizeof a;
        // bind was given port 0, which lets the kernel pick a free one; the number has to be read
        // back before anyone can be told where to send.
        getsockname(s, (sockaddr *)&a, &l);
        puerto = ntohs(a.sin_port);
    }
    ~Udp() { close(s); }
    // Every datagram waiting (after a short wait for the first).
    std::vector<std::pair<std::string, uint16_t>> leer(int ms = 50) {
        std::vector<std::pair<std::string, uint16_t>> v;
        pollfd f{s, POLLIN, 0};
        // A timeout returns an empty list, which is how the tests check for silence; it costs them
        // the full wait of ms.
        if (poll(&f, 1, ms) <= 0) return v;
        char b[2000];
        // poll waited for the first datagram alone. The rest are taken until recvfrom fails on the
        // empty queue, which a non-blocking socket reports at once with -1.
        for (;;) {
            sockaddr_in de{};
            socklen_t l = sizeof de;
            ssize_t n = recvfrom(s, b, sizeof b, 0, (sockaddr *)&de, &l);
            if (n < 0) break;
            v.push_back({std::string(b, (size_t)n), ntohs(de.sin_port)});
        }
        return v;
    }
    void mandar(uint16_t a, const std::string &d) {
        sockaddr_in x{};
        x.sin_family = AF_INET;
        x.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        x.sin_port = htons(a);
        sendto(s, d.data(), d.size(), 0, (sockaddr *)&x, sizeof x);
    }
};

// Global because the pump takes a plain function, which has no fixture object to write into. SetUp
// empties it for each test.
std::vector<std::string> recibidos;
void manejador(const uint8_t *d, size_t n) { recibidos.push_back(std::string((const char *)d, n)); }

class P2p : public ::testing::Test {
protected:
    // Built before SetUp runs, so their ports are already known when the environment and the
    // candidate blocks are written.
    Udp stun, rival, intruso;
    uint8_t mitad_rival[16];
    uint8_t clave[32];
    // The next number del_rival will sign with. It advances for every datagram built, even one the
    // test then alters or sends from another socket.
    uint64_t secuencia = 0;
    void SetUp() override {
        memset(&red, 0, sizeof red);
        red.rol = 1;
        strcpy(red.sala, "SALA1");
        reloj_us = 1000000000;
        red_reloj = reloj_falso;
        recibidos.clear();
        // Both variables are set before p2p_empezar, so the first STUN request already goes to the
        // test's own socket.
        setenv("TESSARN_RED_STUN", ("127.0.0.1:" + std::to_string(stun.puerto)).c_str(), 1);
        setenv("TESSARN_RED_P2P_RUTA", "127.0.0.1", 1);
        ASSERT_EQ(p2p_empezar(0x1234), 0);
        for (int i = 0; i < 16; i++) mitad_rival[i] = (uint8_t)(0xA0 + i);
        uint8_t llave[32];
        // The key is HMAC-SHA256 over the five bytes of the room code, keyed with both 16-byte
        // halves. Our own half sits at offset 12 of our block. The order counts: with the halves
        // swapped the key would differ and no tag would match.
        memcpy(llave, p2p_bloque_propio + 12, 16);  // the host's half first
        memcpy(llave + 16, mitad_rival, 16);
        unsigned l = 32;
        HMAC(EVP_sha256(), llave, 32, (const uint8_t *)"SALA1", 5, clave, &l);
    }
    void TearDown() override {
        p2p_cerrar();
        unsetenv("TESSARN_RED_STUN");
        unsetenv("TESSARN_RED_P2P_RUTA");
        memset(&red, 0, sizeof red);
    }
    // The rival's 28-byte block: public address and port (0 to 5), LAN address and port (6 to 11),
    // key half (12 to 27), with addresses and ports in network order. A port of 0 leaves its six
    // bytes at zero, meaning no such candidate, but the key half is still there.
    std::string bloque(uint16_t puerto_publico, uint16_t puerto_lan) {
        std::string b(28, 0);
        uint32_t ip = htonl(INADDR_LOOPBACK);
        uint16_t pp = htons(puerto_publico), pl = htons(puerto_lan);
        if (puerto_publico) memcpy(&b[0], &ip, 4), memcpy(&b[4], &pp, 2);
        if (puerto_lan) memcpy(&b[6], &ip, 4), memcpy(&b[10], &pl, 2);
        memcpy(&b[12], mitad_rival, 16);
        return b;
    }
    // A datagram of the rival (role 2) under a key.
    std::string datagrama(char tipo, const std::string &carga, const uint8_t *k, uint64_t s) {
        // Layout: type, role, eight bytes of sequence number from the lowest up, payload, tag. The
        // payload therefore starts at offset 10, the position the tests use to read or spoil it.
        std::string m{tipo, 2};
        for (int i = 0; i < 8; i++) m += (char)(s >> (8 * i));
        m += carga;
        uint8_t t[32];
        unsigned l = 32;
        HMAC(EVP_sha256(), k, 32, (const uint8_t *)m.data(), m.size(), t, &l);
        // The tag covers everything before it, and just the first 16 of the HMAC's 32 bytes
        // travel.
        return m + std::string((const char *)t, 16);
    }
    std::string del_rival(char tipo, const std::string &carga) { return datagrama(tipo, carga, clave, secuencia++); }
    bool etiqueta_valida(const std::string &d) {
        // 26 is the ten-byte header plus the tag, the size of a datagram with no payload; anything
        // shorter would make the subtraction below meaningless. The role byte must also be 1,
        // ours.
        if (d.size() < 26) return false;
        uint8_t t[32];
        unsigned l = 32;
        HMAC(EVP_sha256(), clave, 32, (const uint8_t *)d.data(), d.size() - 16, t, &l);
        return memcmp(t, d.data() + d.size() - 16, 16) == 0 && d[1] == 1;
    }
    void bombear() {
        // A real pause, for loopback to deliver what was just sent; the fake clock does not move
        // with it.
        usleep(2000);
        p2p_bombear(manejador);
    }
    // Opens the path with a punch that spends sequence number 0, so the next del_rival signs with
    // 1. The last read throws away what the opening sent, leaving the rival's socket empty for the
    // test.
    void abrir() {
        std::string b = bloque(0, rival.puerto);
        p2p_poner_candidatos((const uint8_t *)b.data());
        rival.mandar(p2p_puerto_propio(), del_rival('K', u32(0x1234)));
        bombear();
        ASSERT_TRUE(p2p_abierto());
        rival.leer();
    }
};

// Builds a binding response holding one XOR-mapped address. Port 4000 is 0x0FA0, and XOR 0x2112
// gives 0x2EB2 on the wire. The XOR uses the true cookie even when the header carries another, so
// the wrong-cookie case is wrong in that one field.
std::string respuesta(const std::string &pedido, uint32_t cookie, bool ipv6, uint16_t puerto, uint32_t ip,
                      int largo_falso = 0) {
    std::string a;
    if (ipv6) a = std::string("\x00\x20\x00\x14\x00\x02", 6) + std::string(18, 0);
    else {
        uint16_t xp = puerto ^ 0x2112;
        uint32_t xi = ip ^ 0x2112A442;
        a = std::string("\x00\x20\x00\x08\x00\x01", 6) + (char)(xp >> 8) + (char)xp + (char)(xi >> 24) + (char)(xi >> 16) +
            (char)(xi >> 8) + (char)xi;
    }
    // Changes the attribute's own length and leaves the message length true: 40 is claimed where 8
    // bytes of value follow.
    if (largo_falso) a[3] = (char)largo_falso;
    std::string m = std::string("\x01\x01", 2) + (char)(a.size() >> 8) + (char)a.size();
    m += (char)(cookie >> 24), m += (char)(cookie >> 16), m += (char)(cookie >> 8), m += (char)cookie;
    // Bytes 8 to 19 of the request are its transaction id, which the answer must echo.
    return m + pedido.substr(8, 12) + a;
}

TEST_F(P2p, StunRespondedor) {
    auto pedidos = stun.leer();
    ASSERT_EQ(pedidos.size(), 1u);
    const std::string &q = pedidos[0].first;
    ASSERT_EQ(q.size(), 20u);
    EXPECT_EQ(q.substr(0, 8), std::string("\x00\x01\x00\x00\x21\x12\xA4\x42", 8));
    uint16_t yo = p2p_puerto_propio();
    uint32_t ip;
    uint16_t puerto;
    std::string otro_id = q;
    otro_id[19] ^= 1;
    struct {
        Udp *desde;
        std::string m;
    } malas[] = {
        {&stun, respuesta(q, 0x2112A443, false, 4000, 0x01020304)},        // wrong cookie
        {&stun, respuesta(otro_id, 0x2112A442, false, 4000, 0x01020304)},  // wrong transaction
        {&intruso, respuesta(q, 0x2112A442, false, 4000, 0x01020304)},     // another source
        {&stun, respuesta(q, 0x2112A442, true, 0, 0)},                     // IPv6
        {&stun, respuesta(q, 0x2112A442, false, 4000, 0x01020304, 40)},    // attribute past the end
    };
    // Each bad answer is pumped alone, so a failure points to one case. The good answer afterwards
    // shows that none of them ended the wait for the real one.
    for (auto &k : malas) {
        k.desde->mandar(yo, k.m);
        bombear();
        EXPECT_FALSE(p2p_publica(&ip, &puerto));
    }
    stun.mandar(yo, respuesta(q, 0x2112A442, false, 4000, 0x01020304));
    bombear();
    ASSERT_TRUE(p2p_publica(&ip, &puerto));
    EXPECT_EQ(ip, 0x01020304u);
    EXPECT_EQ(puerto, 4000);
    // The learned address also lands in our own candidate block, in network order: 4000 is 0f a0.
    EXPECT_EQ(std::string((const char *)p2p_bloque_propio, 6), std::string("\x01\x02\x03\x04\x0f\xa0", 6));
}

TEST_F(P2p, StunDiezReenviosComoMucho) {
    // Thirty steps of 0.6 s cover 18 s of fake time. Eleven datagrams arrive: the first request,
    // sent on start, and ten resends.
    for (int i = 0; i < 30; i++) {
        reloj_us += 600000;
        p2p_bombear(manejador);
    }
    EXPECT_EQ(p2p_stun_reintentos(), 10u);
    EXPECT_EQ(stun.leer().size(), 11u);
}

TEST_F(P2p, SinCandidatosNoPerfora) {
    std::string b = bloque(0, 0);
    p2p_poner_candidatos((const uint8_t *)b.data());
    for (int i = 0; i < 5; i++) reloj_us += 200000, p2p_bombear(manejador);
    EXPECT_TRUE(rival.leer(10).empty());
    EXPECT_TRUE(intruso.leer(10).empty());
}

// Punches carry the tag; they stop a minute after the candidates came.
TEST_F(P2p, PerforacionesAutenticadasYAcotadas) {
    // Both candidates point at the same socket, so one pump must deliver two punches there.
    std::string b = bloque(rival.puerto, rival.puerto);
    p2p_poner_candidatos((const uint8_t *)b.data());
    p2p_bombear(manejador);
    auto v = rival.leer();
    ASSERT_EQ(v.size(), 2u);
    for (auto &d : v) {
        EXPECT_EQ(d.first[0], 'K');
        EXPECT_EQ(d.first.substr(10, 4), u32(0x1234));
        EXPECT_TRUE(etiqueta_valida(d.first));
    }
    // Exactly 60 s after the candidates came, the limit itself, must already be silent.
    reloj_us += 60000000;
    p2p_bombear(manejador);
    EXPECT_TRUE(rival.leer(10).empty());
}

// Someone who knows the room code but not the key halves never becomes the peer.
TEST_F(P2p, TerceroNoEntra) {
    std::string b = bloque(0, rival.puerto);
    p2p_poner_candidatos((const uint8_t *)b.data());
    uint16_t yo = p2p_puerto_propio();
    uint8_t otra[32] = {1};
    intruso.mandar(yo, std::string("K", 1) + u32(0x1234));  // the plain punch of old
    intruso.mandar(yo, datagrama('K', u32(0x1234), otra, 0));
    // Altered after signing, so the tag no longer matches. It spends sequence number 0, and the
    // true punch further down goes out with 1.
    std::string alterado = del_rival('K', u32(0x1234));
    alterado[10] ^= 1;
    rival.mandar(yo, alterado);
    bombear();
    EXPECT_FALSE(p2p_abierto());
    // A true punch from the rival opens it, from whatever address it came (a relay).
    rival.mandar(yo, del_rival('K', u32(0x1234)));
    bombear();
    ASSERT_TRUE(p2p_abierto());
    auto v = rival.leer();
    bool acuse = false;
    for (auto &d : v) acuse |= d.first[0] == 'k' && etiqueta_valida(d.first);
    EXPECT_TRUE(acuse);
}

TEST_F(P2p, DatagramasRepetidosAlteradosYAjenos) {
    abrir();
    uint16_t yo = p2p_puerto_propio();
    std::string j = del_rival('J', std::string("\x01", 1) + u32(5) + std::string("\x10\x00", 2));
    rival.mandar(yo, j);
    rival.mandar(yo, j);  // replayed
    std::string alterado = del_rival('J', std::string("\x01", 1) + u32(6) + std::string("\x10\x00", 2));
    alterado[12] ^= 1;
    rival.mandar(yo, alterado);
    // The key, tag and sequence number are all good here; the source port alone gives it away.
    // Once open, the path takes data from the peer's address and no other.
    intruso.mandar(yo, del_rival('J', std::string("\x01", 1) + u32(7) + std::string("\x10\x00", 2)));  // other port
    std::string viejo = datagrama('J', std::string("\x01", 1) + u32(8) + std::string("\x10\x00", 2), clave, 0);
    rival.mandar(yo, viejo);  // a sequence number already seen
    bombear();
    ASSERT_EQ(recibidos.size(), 1u);
    // The handler gets the type and the payload; role, sequence number and tag are stripped.
    EXPECT_EQ(recibidos[0], std::string("J\x01", 2) + u32(5) + std::string("\x10\x00", 2));
    // Out of order within the window is fine once.
    secuencia = 100;
    // The first carries 100 and the second 90, which is late but not yet seen. It counts once
    // although sent twice, so the total goes from 1 to 3.
    std::string a = del_rival('J', std::string("\x00", 1)), b = datagrama('J', std::string("\x00", 1), clave, 90);
    rival.mandar(yo, a);
    rival.mandar(yo, b);
    rival.mandar(yo, b);
    bombear();
    EXPECT_EQ(recibidos.size(), 3u);
    // Echoes measure the round trip.
    rival.mandar(yo, del_rival('Z', u32((uint32_t)(reloj_us / 1000) - 40)));
    bombear();
    EXPECT_EQ(p2p_rtt(), 40);
    // Sent datagrams carry the tag and a growing sequence number.
    uint8_t e[8] = {'J', 1, 9, 0, 0, 0, 3, 0};
    p2p_mandar(e, sizeof e);
    p2p_mandar(e, sizeof e);
    auto v = rival.leer();
    ASSERT_GE(v.size(), 2u);
    EXPECT_TRUE(etiqueta_valida(v[v.size() - 1].first));
    // Earlier pumps may have sent other datagrams, so the last two are compared, on the eight
    // sequence bytes at offset 2.
    EXPECT_NE(v[v.size() - 1].first.substr(2, 8), v[v.size() - 2].first.substr(2, 8));
}

// A flood is read 64 datagrams a pump.
TEST_F(P2p, BombeoAcotado) {
    abrir();
    uint16_t yo = p2p_puerto_propio();
    // All 100 are valid and numbered 1 to 100, so none is lost as a repeat: the first pump takes
    // 64 and the second the remaining 36.
    for (int i = 0; i < 100; i++) rival.mandar(yo, del_rival('J', std::string("\x00", 1)));
    usleep(20000);
    p2p_bombear(manejador);
    EXPECT_EQ(recibidos.size(), 64u);
    p2p_bombear(manejador);
    EXPECT_EQ(recibidos.size(), 100u);
}

}  // namespace
