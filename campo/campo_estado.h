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

// A fusion on the miniature board: the hand's (either player's) or a zone's.
struct FusionMano {
    uint32_t estado;  // 0 idle, 2 animating
    int32_t contador, cantidad;
    uint32_t materiales[4];
    uint64_t inicio;   // mods_cuadro_contador at the start
    int32_t destino;   // the slot the cursor pointed at while fusing, -1 none
    uint32_t rival_visto;
    uint32_t elevadas[4];
    int32_t cantidad_elevadas;
    uint32_t fase_previa, lado;
};
struct FusionZona {
    uint32_t estado;
    int32_t contador, cantidad;
    uint32_t materiales[4];
    uint64_t inicio;
};
struct InstantaneaRival {
    uint16_t mano[5], zonas[5];
    uint32_t valida;
};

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

    // Card screen and graveyard (campo/mesa_pantalla.cpp).
    IdImagenHd reflejo, contador;
    int32_t contador_mostrado;  // the count the counter canvas holds
    uint32_t contador_dibujado;  // the counter canvas holds a count
    int32_t zona_trazada;        // last traced cursor zone + 2 (0: none yet)

    // Scoreboard (campo/marcador.cpp).
    float lp_mostrado[2], lp_tope[2];
    uint32_t lp_cache[2], mazo_cache[2], terreno_cache;
    IdImagenHd rotulos;
    uint32_t redibujos, version_rotulos, idioma_rotulos;  // redraws so far; the layout and language drawn

    // The opponent's portraits and expressions (campo/cabina.cpp); e = 0 neutral,
    // 1 angry, 2 happy.
    IdImagenHd retrato[3], parpadeo1[3], parpadeo2[3];
    float proporcion[3];
    uint32_t expresion;
    int32_t expresion_cuadros, lp_previo[2];
    int32_t parpadeo_espera, parpadeo_cuadro;

    // Fusion display (campo/fusion.cpp).
    FusionMano fusion;
    FusionZona fusion_zonas[5];  // slots 20..24
    InstantaneaRival instantanea;
    uint32_t fusion_prueba_hecha;

    // Guardian-star choice (campo/estrella.cpp).
    uint64_t patron_inicio;
    uint32_t estrella_prueba, fusion_prueba;  // CAMPO_ESTRELLA_PRUEBA, CAMPO_FUSION_PRUEBA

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
// The opponent's expression step of a drawn field frame (campo/cabina.cpp).
void campo_expresion_paso(void);
// lowbias32 integer hash.
uint32_t campo_hash32(uint32_t x);
// The fusion display's test switch (campo/fusion.cpp).
void campo_fusion_prueba(void);
// The guardian-star part of the pad filter (campo/estrella.cpp).
uint16_t campo_filtro_estrella(uint32_t puerto, uint16_t botones);
