// The translation a build gets when it links no translated code: no modules, no
// functions, every call goes to the interpreter. The named hooks still come from
// tools/ganchos.json, so the mod layer can register them and the interpreter calls
// them. A build with translated code defines traduccion_enlazada itself, which wins
// over this weak definition.
#include "nucleo/rt.h"

#include "ganchos_nombrados.inc"

extern const TraduccionEnlazada traduccion_enlazada __attribute__((weak));
extern const TraduccionEnlazada traduccion_enlazada = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ganchos_nombrados, ganchos_nombrados_cantidad,
};
