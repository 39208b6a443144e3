// The tools' picture of the HD draws (tessarn-campo dibujar, tessarn-modelos dibujar).
#pragma once

// The queued draws drained into VRAM over a black 320 x 240 screen (the overlay
// triangles drawn over it), presented at internal scale `escala` and written as a PNG
// read back top-down. 0, 1 without GL, 2 when the file cannot be written; the
// messages start with `programa`.
int herramienta_pintar_gl(const char *programa, int escala, const char *salida);
