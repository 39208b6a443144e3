// The Oracle in in-process tests: a pack in the test's user folder with the scene's
// images and an oraculo.json written from a list of template entries (ids 1, 2, ...
// in list order), loaded as the mods core loads it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct EfectoDePrueba {
    std::string plantilla;
    int32_t valor = 0;
    uint32_t tope = 0;  // cap | ORACULO_TOPE_* bits
};

// The catalogue's JSON for the entries (each key once; the first value wins), with
// one orb of every entry when con_orbe.
std::string oraculo_json_de(const std::vector<EfectoDePrueba> &efectos, bool con_orbe = true);
// The pack folder (mods/oraculo with mod.json and the PNGs: fondo, pedestal, orbe,
// aura, brillo, llama, chispa, niebla, runas, destello, orbe-1, brillo-1, llama-1)
// under usuario; returns the pack's folder.
std::string oraculo_escribir_pack(const std::string &usuario, const std::string &json);
// The scene's PNGs of a pack replaced by shapes a person can recognise: a night
// background, orbs from the engine's own orb image, soft glows, flames, a rune ring.
void oraculo_pack_con_dibujos(const std::string &pack);
// Pack written under the test folder, packs loaded, oraculo_iniciar.
void oraculo_prueba_cargar(const std::string &json);
// The entries of lista added to the catalogue (loaded again, earlier entries kept in
// place) and attached to slot s. The first call loads the Oracle.
void oraculo_prueba_adjuntar(int s, const std::vector<EfectoDePrueba> &lista);
void oraculo_prueba_activar(void);  // ready, with the entries so far (none at first)
void oraculo_prueba_limpiar(void);
