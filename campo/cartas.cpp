// Card stats and display names.
#include "campo/cartas.h"

#include "mods/duelo.h"
#include "nucleo/cpu.h"

// Unpacks a card's two packed game words into plain fields and maps type, attribute, guardian and
// letter codes to text or colours. carta_datos fills the caller's struct and returns it; without a
// CPU context it decodes zero words. The text functions take those fields directly and return
// static strings that must not be freed.
DatosCarta *carta_datos(DatosCarta *d, int32_t carta) {
    CpuContexto *ctx = motor_cpu;
    uint32_t palabra = ctx ? duelo_estadistica(ctx, carta) : 0;
    uint32_t nivel = ctx ? duelo_nivel_atributo(ctx, carta) : 0;
    EstadisticaCarta e = duelo_decodificar_estadistica(palabra);
    d->atk = e.atk;
    d->def = e.def;
    d->tipo = (int32_t)e.tipo;
    d->guardian1 = (int32_t)e.guardian1;
    d->guardian2 = (int32_t)e.guardian2;
    // Level is the low four bits and attribute the next four: 0x24 gives level 4 and attribute 2,
    // Earth.
    d->nivel = (int32_t)(nivel & 15);
    d->atributo = (int32_t)((nivel >> 4) & 15);
    return d;
}

namespace {

struct Nombre {
    const char *ingles, *espanol;
};

// The position is the type code, so the order is fixed; the last four entries are codes 20 to 23.
const Nombre TIPOS[24] = {
    {"Dragon", "Dragón"},       {"Spellcaster", "Lanzador de Conjuros"}, {"Zombie", "Zombi"},
    {"Warrior", "Guerrero"},    {"Beast-Warrior", "Guerrero-Bestia"},    {"Beast", "Bestia"},
    {"Winged Beast", "Bestia Alada"}, {"Fiend", "Demonio"},              {"Fairy", "Hada"},
    {"Insect", "Insecto"},      {"Dinosaur", "Dinosaurio"},              {"Reptile", "Reptil"},
    {"Fish", "Pez"},            {"Sea Serpent", "Serpiente Marina"},     {"Machine", "Máquina"},
    {"Thunder", "Trueno"},      {"Aqua", "Aqua"},                        {"Pyro", "Piro"},
    {"Rock", "Roca"},           {"Plant", "Planta"},                     {"Magic", "Magia"},
    {"Trap", "Trampa"},         {"Ritual", "Ritual"},                    {"Equip", "Equipo"},
};

// Indexed by the attribute code.
const Nombre ATRIBUTOS[6] = {
    {"Light", "Luz"}, {"Dark", "Oscuridad"}, {"Earth", "Tierra"},
    {"Water", "Agua"}, {"Fire", "Fuego"},    {"Wind", "Viento"},
};

// The empty first entry lets guardian numbers 1 to 10 index directly.
const char *const GUARDIANES[11] = {"",        "Mars", "Jupiter", "Saturn", "Uranus", "Pluto",
                                    "Neptune", "Mercury", "Sun", "Moon", "Venus"};

}  // namespace

const char *carta_tipo_texto(int32_t tipo, int ingles) {
    if (tipo < 0 || tipo >= 24) return "?";
    return ingles ? TIPOS[tipo].ingles : TIPOS[tipo].espanol;
}

// The four-bit field can reach 15, so codes from 6 up give an empty string.
const char *carta_atributo_texto(int32_t atributo, int ingles) {
    if (atributo < 0 || atributo >= 6) return "";
    return ingles ? ATRIBUTOS[atributo].ingles : ATRIBUTOS[atributo].espanol;
}

// 0 gives an empty string, while numbers outside 0 to 10 give a question mark.
const char *carta_guardian_texto(int32_t guardian) {
    return guardian >= 0 && guardian <= 10 ? GUARDIANES[guardian] : "?";
}

// Matches lowercase letters only; any other value gets the default colour.
uint32_t carta_color_letra(char letra) {
    switch (letra) {
        case 'a': return 0x6EE07AFFu;
        case 'e': return 0xFFD84AFFu;
        case 'i': return 0xFFA640FFu;
        case 'n': return 0xFF5A5AFFu;
        case 't': return 0x6FA8FFFFu;
        default: return 0xF4F1E6FFu;
    }
}
