// The tools' picture of the HD draws (tessarn-campo dibujar, tessarn-modelos dibujar).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/hd.h"

// The queued draws drained into VRAM over a black 320 x 240 screen (the overlay
// triangles drawn over it), presented at internal scale `escala` and written as a PNG
// read back top-down. 0, 1 without GL, 2 when the file cannot be written; the
// messages start with `programa`.
// With `primitiva` the queued draws go into VRAM before one game primitive sent after
// them through the GPU's command port (a black 1 x 1 flat rectangle at (319, 239)), as
// the game's next primitive takes them; without, at the end of the list. `fondo` is the
// screen's 15-bit colour.
int herramienta_pintar_gl(const char *programa, int escala, const char *salida, bool primitiva = false,
                          uint16_t fondo = 0);

// Draws as the tools' JSON list: [{"imagen", "nombre", "malla", "vertices": [[x, y, u, v,
// alfa, brillo, l0, l1, l2, l3], ...]}, ...], each image named by `nombre`.
std::string herramienta_dibujos_json(const std::vector<DibujoHd> &dibujos,
                                     const std::vector<std::vector<VerticeHd>> &vertices,
                                     std::string (*nombre)(IdImagenHd id, void *contexto), void *contexto);
