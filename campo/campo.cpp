#include "campo/campo.h"

#include <cstdio>

// The models' pad filter and live-editor command: campo/modelos_visor.cpp, modelos_vivo.cpp.

