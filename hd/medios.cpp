// HD presentation and media before their own code comes: no-op entry points, filters
// that pass the buttons, draw handlers that draw nothing, services that answer "none".
#include "hd/medios.h"

