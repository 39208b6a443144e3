// The mod layer's features before their own code comes: no-op entry points.
#include "mods/funciones.h"

