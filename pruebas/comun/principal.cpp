// main() of every host test: a fresh user folder and an empty configuration file
// per process (removed at the end), headless video and audio, and the source and
// build roots for finding programs and fixtures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pruebas/comun/apoyo.h"

static std::string carpeta;

const std::string &prueba_carpeta() { return carpeta; }

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    char plantilla[] = "/tmp/tessarn-prueba-XXXXXX";
    if (!mkdtemp(plantilla)) return 3;
    carpeta = plantilla;
    std::string env = carpeta + "/environment.txt";
    std::ofstream(env).close();
    setenv("TESSARN_USER_DIR", carpeta.c_str(), 1);
    setenv("TESSARN_ENV_FILE", env.c_str(), 1);
    setenv("SDL_VIDEO_DRIVER", "offscreen", 0);
    setenv("SDL_AUDIO_DRIVER", "dummy", 0);
    setenv("TESSARN_RAIZ", TESSARN_RAIZ_FUENTE, 0);
    setenv("TESSARN_BUILD", TESSARN_RAIZ_BUILD, 0);
    int r = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(carpeta, ec);
    return r;
}
