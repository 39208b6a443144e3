// Inside the 3D duel field: the one state record its files share, zeroed at start-up.
#pragma once
#include <cstdint>

#include "campo/campo.h"

// Textures made or looked up once at start-up; names in campo/texturas.cpp.
enum TexturaCampo : int32_t {
    // flat colours
    TEX_FONDO_BAJO, TEX_ESCRITORIO_OSCURO, TEX_BASE_CEMENTERIO, TEX_CABINA_OSCURA, TEX_BORDE_AZUL,
    TEX_BANDA_CABINA, TEX_CAPA_OSCURA, TEX_ROJO_OBJETIVO, TEX_ORO_CURSOR, TEX_CERCA_CREMA, TEX_CERCA_OLIVA,
    TEX_CERCA_GRANATE,
    // vertical gradients
    TEX_FONDO, TEX_TAPETE, TEX_TAPETE_2, TEX_COSTADO_ESCRITORIO, TEX_COSTADO_RIEL, TEX_MADERA_CLARA,
    TEX_MADERA_MEDIA, TEX_MADERA_OSCURA, TEX_ROJO_CLARO, TEX_ROJO_MEDIO, TEX_ROJO_OSCURO, TEX_BANDA_AZUL,
    TEX_PANTALLA_EXTERIOR, TEX_PANTALLA_INTERIOR,
    // procedural
    TEX_SOMBRA_SUAVE, TEX_CONO_ORO, TEX_ESPIRAL, TEX_BRILLO_RADIAL, TEX_BRILLO_ZONA_AZUL, TEX_BRILLO_ZONA_ROJO,
    TEX_BANDA_5AC8FF, TEX_BANDA_FF5068,
    // generated
    TEX_PIEDRA, TEX_DESTELLOS, TEX_COSTADO, TEX_BALDOSA_AZUL, TEX_BALDOSA_ROJO, TEX_MARCO_AZUL, TEX_MARCO_ROJO,
    TEX_MARCO_ORO, TEX_SOMBRA_V, TEX_SOMBRA_H, TEX_PANEL,
    // pack images
    TEX_ARENA_FONDO, TEX_ARENA_PISO, TEX_ARENA_COSTADO, TEX_ARENA_PASTO,
    TEXTURAS_CAMPO
};

// A small card face on a canvas of its own (the 48-entry cache of campo_carta_chica).
struct CartaChica {
    uint32_t carta, atk, def, dorso;
    int32_t estrella;
    IdImagenHd lienzo;  // 0 = free entry
    uint32_t uso;       // cuadro_campo of the last use
};
// An upright spell or trap: only its keys, its face is asked of the small-face cache
// every frame it is drawn (a kept canvas id would show whatever card the cache
// repainted it with).
struct ErguidaCampo {
    uint32_t carta, boca_abajo;
    float alfa;  // 0..255
};
constexpr int32_t CAMPO_CHICAS = 48;

struct EstadoCampo {
    uint32_t activo;
    uint32_t cuadro_campo;
    uint64_t ultimo_cuadro_texturas, ultimo_cuadro_ventana;
    uint32_t sonido_carta;

    // Camera settings and blends.
    float cam_y, cam_z, mira_y, mira_z, agacha_mira_y, agacha_mira_z;
    float mesa_cam_y, mesa_cam_z, mesa_mira_y, mesa_mira_z, foco;
    uint32_t mesa_propia;
    float agache, ver;
    uint32_t l2r2_pulsado, suelta_l2r2;
    uint32_t aviso_camara[2];  // the degenerate look-at was logged (field, fixed)

    // Models on the field.
    float escala_base;
    int32_t tamano_modelos;

    // Table layout and the opponent's portrait.
    int32_t mesa[MESA_CLAVES];
    uint32_t version_mesa;
    int32_t rival_altura, rival_tamano;
    PuestoRival puestos[PUESTOS_RIVAL];
    int32_t puesto_cargado;
    uint32_t puesto_fijado;

    // Per-slot settle progress (filled by the slot animation).
    float subida[30];

    // Traces.
    uint64_t cuadro_traza_casillas;
    int32_t pico_trazado;

    IdImagenHd texturas[TEXTURAS_CAMPO];
    LoteQuads lote;

    // Drawing the field (campo/campo_dibujo.cpp): the slot animation, the small faces,
    // the upright spells and traps, the pack back looked up once.
    int16_t carta_previa[30];
    float aparicion[30];
    int32_t espera[30];
    uint8_t combate_visto[30], boca_abajo_previa[30];
    uint32_t banderas[30];
    int32_t atk[30], def[30];
    uint32_t saliente_carta[30], saliente_banderas[30], saliente_atk[30], saliente_def[30];
    float desvanecer[30], giro[30];
    uint32_t carta_giro[30];
    CartaChica chicas[CAMPO_CHICAS];
    ErguidaCampo erguidas[10];
    IdImagenHd dorso_pack;
    uint32_t dorso_buscado;
    int32_t fase_previa, turno_previo;

    // Hiding the game's 2D field (campo/campo_ocultar.cpp).
    uint64_t ultimo_cuadro_vista, ultimo_cuadro_panel;
    uint32_t triangulos_usados;  // the guardian-star step filled the HD triangle list

    // The card panel's canvas and the key of what it shows (campo/campo_panel.cpp).
    struct {
        IdImagenHd lienzo;
        int32_t ancho, alto;
        uint32_t carta, banderas, atk, def, version;
    } panel;
};
extern EstadoCampo campo;

// Guest bytes the field reads (0 while there is no machine).
int32_t campo_fase(void);
int32_t campo_turno(void);
int32_t campo_modo(void);

// Settings and textures, called by campo_iniciar in its order.
void campo_leer_camara(void);
void campo_iniciar_mesa(void);
void campo_hacer_texturas(void);
IdImagenHd campo_textura_sombra_suave(void);
IdImagenHd campo_textura_cono_oro(void);
IdImagenHd campo_textura_espiral(void);
IdImagenHd campo_textura_brillo_radial(void);
// Traces of a drawn field frame: the occupied slots every 600 mod-layer frames, and
// the peak of queued HD draws.
void campo_traza_casillas(void);
void campo_traza_pedidos(void);
