// HD dialogues and scenes end to end on the game stand-in under the OpenGL renderer: a
// scenario uploads three 8-bit scene strips and two background strips that the pack's
// manifest registers (from a disc made at test time), draws a dialogue window from four
// window pieces and pans the 640 x 240 scene strip by strip from x 0 to 320, then shows a
// "fondos/a-" background with the window, without it, and a "fondos/b-" one with it. The
// HD draw trace names the window image over the joint box stretched by "arriba", the
// scene picture with its source window moving right and the background enlarged by 1.25
// over the backdrop's canvas; the captures show the window's colour over its box, the
// matching half of the two-colour scene picture over the screen, and the background
// enlarged with the darkened backdrop below it only while the window is up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/juego.h"

namespace fs = std::filesystem;

namespace {

constexpr long ARTE = 0x165800, PASO = 14336, FONDO_A = ARTE + PASO * 11, FONDO_B = ARTE + PASO * 15;

struct DialogoJuego : testing::Test {
    std::string d, usuario, exe;

    void SetUp() override {
        d = prueba_carpeta() + "/dialogo-juego";
        usuario = d + "/usuario";
        std::string pack = usuario + "/mods/uno";
        fs::remove_all(d);
        fs::create_directories(pack + "/escenas");
        fs::create_directories(pack + "/fondos");
        // The disc: cards 5, 7 and 9's art blocks are the scene strips' bytes; two
        // 128-word x 96-row background strips start at cards 11 and 15.
        ResultadoProceso r =
            prueba_ejecutar("/usr/bin/python3", {prueba_fuente("pruebas/hd/disco_cartas.py"), d,
                                                 prueba_build("dispositivos/tessarn-disco"),
                                                 "5,7,9,11,12,15,16"});
        ASSERT_EQ(r.estado, 0) << r.errores;
        // Images: the window one colour, the scene's left half red, right half blue.
        r = prueba_ejecutar(
            "/usr/bin/python3",
            {"-c",
             "import struct,zlib,sys\n"
             "p=sys.argv[1]\n"
             "def t(k,x): return struct.pack('>I',len(x))+k+x+struct.pack('>I',zlib.crc32(k+x))\n"
             "def png(r,w,h,f):\n"
             "  d=b''.join(b'\\0'+b''.join(bytes(f(x)) for x in range(w)) for _ in range(h))\n"
             "  open(p+'/'+r,'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+t(b'IHDR',struct.pack('>IIBBBBB',w,h,8,2,0,0,0))+"
             "t(b'IDAT',zlib.compress(d))+t(b'IEND',b''))\n"
             "png('ventana.png',64,32,lambda x:(30,200,90))\n"
             "png('escenas/entera.png',640,240,lambda x:(200,40,40) if x<320 else (40,40,200))\n"
             "for n in 'abc': png('escenas/'+n+'.png',128,16,lambda x:(90,90,90))\n"
             "png('fondos/a-sala.png',512,192,lambda x:(220,180,40))\n"
             "png('fondos/b-otro.png',512,192,lambda x:(230,120,200))\n"
             "open(sys.argv[2]+'/clut8.bin','wb').write(struct.pack('<H',0x7C00)*256)\n"
             "m=open(sys.argv[2]+'/arbol/DATA/WA_MRG.MRG','rb').read()\n"
             "for n,o in (('a',int(sys.argv[3])),('b',int(sys.argv[4]))):\n"
             "  open(sys.argv[2]+'/fondo-'+n+'.bin','wb').write(m[o:o+24576])\n",
             pack, d, std::to_string(FONDO_A), std::to_string(FONDO_B)});
        ASSERT_EQ(r.estado, 0) << r.errores;
        std::ofstream(pack + "/mod.json") << "{\"textures\": \".\"}";
        std::string m = "[";
        const int cartas[3] = {5, 7, 9};
        for (int i = 0; i < 3; i++)
            m += std::string(i ? "," : "") + "{\"file\": \"escenas/" + "abc"[i] +
                 ".png\", \"archive\": \"WA_MRG.MRG\", \"offset\": " + std::to_string(ARTE + PASO * cartas[i]) +
                 ", \"words\": 128, \"rows\": 16, \"bpp\": 8}";
        for (auto [ruta, o] : {std::pair<const char *, long>{"fondos/a-sala.png", FONDO_A}, {"fondos/b-otro.png", FONDO_B}})
            m += std::string(",{\"file\": \"") + ruta + "\", \"archive\": \"WA_MRG.MRG\", \"offset\": " +
                 std::to_string(o) + ", \"words\": 128, \"rows\": 96, \"bpp\": 8}";
        std::ofstream(pack + "/manifest.json") << m << "]";
        std::ofstream(pack + "/escenas-b.json") << R"({"escenas": [{"imagen": "escenas/entera.png", "ancho": 640,
            "alto": 240, "bloques": [{"imagen": "escenas/a.png", "trozos": [[0, 0, 256, 240, 0, 0]]},
            {"imagen": "escenas/b.png", "trozos": [[256, 0, 256, 240, 0, 0]]},
            {"imagen": "escenas/c.png", "trozos": [[512, 0, 128, 240, 0, 0]]}]}]})";
        std::ofstream(pack + "/dialogo-hd.json")
            << R"({"ventana": {"imagen": "ventana.png", "piezas": [[896, 0, 256, 240]], "arriba": 12},
                  "fondo": {"piezas": [[512, 256, 0, 480], [640, 256, 0, 480]], "cubrir": true}})";
        // The strips at (512, 0), (640, 0), (768, 0); every frame the strips in view, the
        // window's four pieces (their page at x 896, clear of the last strip's 128 words) (joint box (40, 150)-(279, 229)) and the two markers.
        const char *ventana = "rect 40 150 120 40 0 0 896 0 8 256 240\nrect 160 150 120 40 0 0 896 0 8 256 240\n"
                              "rect 40 190 120 40 0 0 896 0 8 256 240\nrect 160 190 120 40 0 0 896 0 8 256 240\n"
                              "llano 4 40 4 4 255 255 255\nllano 312 228 4 4 255 255 255\n";
        std::string s = "subir 512 0 128 16 arte-0005.bin\nsubir 640 0 128 16 arte-0007.bin\n"
                        "subir 768 0 128 16 arte-0009.bin\nsubir 0 480 256 1 clut8.bin\n"
                        "subir 512 256 128 96 fondo-a.bin\nsubir 640 256 128 96 fondo-b.bin\n";
        // Pan 0: A whole, B's first 64 texels; pan 160: A from u 160, B; pan 320: B from
        // u 64, C whole.
        const char *paneos[3] = {
            "rect 0 0 256 240 0 0 512 0 8 0 480\nrect 256 0 64 240 0 0 640 0 8 0 480\n",
            "rect 0 0 96 240 160 0 512 0 8 0 480\nrect 96 0 224 240 0 0 640 0 8 0 480\n",
            "rect 0 0 192 240 64 0 640 0 8 0 480\nrect 192 0 128 240 0 0 768 0 8 0 480\n"};
        for (const char *p : paneos) s += std::string("cada_cuadro\n") + p + ventana + "fin_cada_cuadro\ncuadros 40\n";
        // A 256 x 96 background at (32, 0): "fondos/a-" with the window (frames
        // 120-159), without it (160-194), "fondos/b-" with it (195-214).
        const char *sala = "rect 32 0 256 96 0 0 512 256 8 0 480\n", *otro = "rect 32 0 256 96 0 0 640 256 8 0 480\n";
        s += std::string("cada_cuadro\n") + sala + ventana + "fin_cada_cuadro\ncuadros 40\n";
        s += std::string("cada_cuadro\n") + sala + "llano 4 40 4 4 255 255 255\nllano 312 228 4 4 255 255 255\n" +
             "fin_cada_cuadro\ncuadros 35\n";
        s += std::string("cada_cuadro\n") + otro + ventana + "fin_cada_cuadro\ncuadros 20\n";
        s += "fin\n";
        std::ofstream(d + "/dialogo.txt") << s;
        exe = d + "/dialogo.exe";
        r = prueba_ejecutar(prueba_build("tessarn-escenario"), {juego_exe(), d + "/dialogo.txt", exe});
        ASSERT_EQ(r.estado, 0) << r.errores;
    }

    ResultadoProceso revisar(const std::string &captura, const std::vector<int> &rects) {
        std::vector<std::string> a = {prueba_fuente("pruebas/hd/dialogo_captura.py"), d + "/capturas/" + captura};
        for (int v : rects) a.push_back(std::to_string(v));
        return prueba_ejecutar_v("/usr/bin/python3", a, {});
    }
};

TEST_F(DialogoJuego, VentanaHdYEscenaPaneada) {
    fs::create_directories(d + "/capturas");
    ResultadoProceso r = juego_correr(juego_motor(), exe,
                                      {"--disco", d + "/cartas.cue", "--capturas", d + "/capturas", "--cada", "35"},
                                      {"TESSARN_USER_DIR=" + usuario, "TESSARN_HD_TRAZA_DIBUJOS=1"});
    ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_TRUE(prueba_tiene(r.errores, "escenas HD (paneos a pantalla completa): 1")) << r.errores;
    // The window over (40, 150)-(279, 229) raised by 12; the scene's 320 x 240 source
    // window at u 0, 160 and 320 of the 640 x 240 picture.
    EXPECT_TRUE(prueba_tiene(r.errores, " rect ventana.png x 40.00 y 138.00 240.00x92.00 ")) << r.errores;
    for (const char *u : {"0", "160", "320"})
        EXPECT_TRUE(prueba_tiene(r.errores, std::string(" rect escenas/entera.png x 0.00 y 0.00 320.00x240.00 fuente ") +
                                                u + " 0 320x240 alfa 255 modo 0"))
            << u << "\n" << r.errores;
    const int ventana[7] = {44, 142, 276, 226, 30, 200, 90};
    std::vector<int> a = {10, 10, 310, 130, 200, 40, 40};
    a.insert(a.end(), ventana, ventana + 7);
    ResultadoProceso c = revisar("c0000035.bmp", a);
    EXPECT_EQ(c.estado, 0) << c.salida << c.errores;
    a = {10, 10, 150, 130, 200, 40, 40, 170, 10, 310, 130, 40, 40, 200};
    a.insert(a.end(), ventana, ventana + 7);
    c = revisar("c0000070.bmp", a);
    EXPECT_EQ(c.estado, 0) << c.salida << c.errores;
    a = {10, 10, 310, 130, 40, 40, 200};
    c = revisar("c0000105.bmp", a);
    EXPECT_EQ(c.estado, 0) << c.salida << c.errores;

    // "fondos/a-" with the window: (32, 0)-(288, 96) enlarged by 1.25 about (160, 0) to
    // (0, 0)-(320, 120), the backdrop's canvas below it; the CLUT's one colour (blue)
    // at half brightness there.
    EXPECT_TRUE(prueba_tiene(r.errores, " rect fondos/a-sala.png x 0.00 y 0.00 320.00x120.00 fuente 0 0 512x192 alfa 255 modo 0"))
        << r.errores;
    EXPECT_TRUE(prueba_tiene(r.errores, " x 0.00 y 120.00 320.00x120.00 fuente 0 60 160x60 alfa 255 modo 0")) << r.errores;
    EXPECT_FALSE(prueba_tiene(r.errores, "rect fondos/b-otro.png")) << "b- is never enlarged";
    a = {10, 10, 310, 100, 220, 180, 40, 10, 124, 36, 236, 0, 0, 127, 286, 124, 308, 226, 0, 0, 127,
         44, 122, 276, 136, 0, 0, 127};
    a.insert(a.end(), ventana, ventana + 7);
    c = revisar("c0000140.bmp", a);
    EXPECT_EQ(c.estado, 0) << c.salida << c.errores;
    // Without the window: the renderer's own replacement at the game's size, black around.
    a = {40, 10, 280, 90, 220, 180, 40, 10, 10, 28, 90, 0, 0, 0, 10, 110, 300, 225, 0, 0, 0};
    c = revisar("c0000175.bmp", a);
    EXPECT_EQ(c.estado, 0) << c.salida << c.errores;
    // "fondos/b-" with the window: not enlarged, no backdrop.
    a = {40, 10, 280, 90, 230, 120, 200, 10, 10, 28, 90, 0, 0, 0, 292, 10, 310, 90, 0, 0, 0,
         10, 110, 36, 236, 0, 0, 0, 44, 104, 276, 134, 0, 0, 0};
    a.insert(a.end(), ventana, ventana + 7);
    c = revisar("c0000210.bmp", a);
    EXPECT_EQ(c.estado, 0) << c.salida << c.errores;
}

}  // namespace
