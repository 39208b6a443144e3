// tessarn-imagen: size and RGBA bytes against ffmpeg, failures, and a canvas order
// list read back by Python's PIL.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "pruebas/comun/apoyo.h"

namespace {

// The tests run the built program as a separate process, so they see just its exit status, its
// output and the files it writes.
std::string herramienta() { return prueba_build("herramientas/tessarn-imagen"); }

TEST(HerramientaImagen, TamanoRgbaYLienzo) {
    std::string d = prueba_carpeta(), png = d + "/h.png", crudo = d + "/h.rgba";
    // Width and height differ, so swapping them would show in the size check.
    ResultadoProceso f = prueba_ejecutar("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                             "testsrc2=size=22x10", "-frames:v", "1", png});
    ASSERT_EQ(f.estado, 0) << f.errores;
    ResultadoProceso r = prueba_ejecutar(herramienta(), {"tamano", png});
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.salida, "22 10\n");
    EXPECT_EQ(prueba_ejecutar(herramienta(), {"rgba", png, crudo}).estado, 0);
    ResultadoProceso ref = prueba_ejecutar("/usr/bin/ffmpeg", {"-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    std::ifstream c(crudo, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(c)), std::istreambuf_iterator<char>());
    // Raw pixels without a header: 22 x 10 x 4 = 880 bytes on both sides.
    EXPECT_EQ(bytes, ref.salida);
    EXPECT_EQ(prueba_ejecutar(herramienta(), {"rgba", d + "/no-hay.png", crudo}).estado, 1);
    EXPECT_EQ(prueba_ejecutar(herramienta(), {"tamano", d + "/no-hay.png"}).estado, 1);

    std::string ordenes = d + "/ordenes.txt", salida = d + "/lienzo.png";
    // The temporary stream is closed at the end of the statement, so the list is complete on disk
    // before the tool reads it.
    std::ofstream(ordenes) << "# a free canvas\nlibre 40 30\nllenar 0x102030FF\n"
                              "rectangulo 2 3 10 5 0 0xFF0000FF 0xFF0000FF\n"
                              "imagen " << png << " 20 10 22 10 255 256\n"
                              "estrella 30 5 4 0x00FF0080\ntexto 1 20 12 0xFFFFFFFF 255 Hola\n";
    r = prueba_ejecutar(herramienta(), {"lienzo", ordenes, salida});
    EXPECT_EQ(r.estado, 0) << r.errores;
    // (0, 0) sees only the fill, (5, 5) lies inside the rectangle that spans 2 to 12 across and 3
    // to 8 down, and (20, 10) is where the picture's first pixel lands.
    ResultadoProceso px = prueba_ejecutar(
        "/usr/bin/python3", {"-c", "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGBA')\n"
                                   "print(im.size, im.getpixel((0, 0)), im.getpixel((5, 5)), im.getpixel((20, 10)))",
                             salida});
    ASSERT_EQ(px.estado, 0) << px.errores;
    ResultadoProceso fuente = prueba_ejecutar(
        "/usr/bin/python3", {"-c", "import sys\nfrom PIL import Image\nprint(Image.open(sys.argv[1]).convert('RGBA').getpixel((0, 0)))", png});
    // The fill 0x102030FF reads as red 16, green 32, blue 48, alpha 255. The picture's pixel is
    // taken from the source file, so no colour of the test pattern is written down here.
    EXPECT_EQ(px.salida, "(40, 30) (16, 32, 48, 255) (255, 0, 0, 255) " + fuente.salida);
    std::ofstream(ordenes) << "pantalla 2\ngirar 90\n";
    // The output file still exists from the run above, so the exit status is what tells the
    // failure.
    EXPECT_EQ(prueba_ejecutar(herramienta(), {"lienzo", ordenes, salida}).estado, 1);
}

}  // namespace
