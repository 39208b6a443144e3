// The live editor's "modelos3d" operation: tunes the model settings and some field
// layout values, per-card rotation, scale and imported model, zone overrides, the field
// preview and the viewer, and always answers with the whole state as one JSON line.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "campo/anime.h"
#include "campo/modelos.h"
#include "mods/duelo.h"
#include "mods/json.h"
#include "mods/mods.h"

namespace {

// Card and rotation of the preview. The "vista" action writes both, and the two accessors at the
// end hand them out.
uint32_t vista_carta;
float vista_giro;

// The reply, piece by piece into the caller's room; a piece that does not fit marks it
// full and the whole reply becomes the too-long error.
struct Respuesta {
    char *b;
    // largo stays below capacidad, so b + largo is always the terminator that the next piece
    // overwrites.
    int32_t capacidad, largo;
    bool lleno;
};

// Appends one formatted piece. vsnprintf returns the length it wanted, so n equal to the room left
// already means a cut, since the terminator needs a byte: with 4 bytes left, a 4-character piece
// marks the reply full. Later pieces are then skipped.
__attribute__((format(printf, 2, 3))) void poner(Respuesta &r, const char *formato, ...) {
    if (r.lleno) return;
    va_list ap;
    va_start(ap, formato);
    int n = vsnprintf(r.b + r.largo, (size_t)(r.capacidad - r.largo), formato, ap);
    va_end(ap);
    if (n < 0 || n >= r.capacidad - r.largo) {
        r.lleno = true;
        return;
    }
    r.largo += n;
}

// Writes the whole text or none of it: a text that does not fit leaves an empty string and returns
// 0.
int32_t solo(char *b, int32_t capacidad, const char *texto) {
    int n = snprintf(b, (size_t)capacidad, "%s", texto);
    if (n < 0 || n >= capacidad) {
        b[0] = 0;
        return 0;
    }
    return n;
}

// Like the normal reply, this is the tail of a JSON object and starts at a comma. The message goes
// in unescaped, so a caller that includes received text must escape it first.
int32_t error(char *b, int32_t capacidad, const char *mensaje) {
    std::string t = std::string(",\"ok\":false,\"error\":\"") + mensaje + "\"}\n";
    return solo(b, capacidad, t.c_str());
}

const char *booleano(uint32_t v) { return v ? "true" : "false"; }

// Clamps in 64 bits before narrowing, so a huge number ends at the limit instead of wrapping. The
// limits given must themselves fit in int32_t.
int32_t entero(const ValorJson *v, int64_t defecto, int64_t minimo, int64_t maximo) {
    return (int32_t)std::clamp<int64_t>(json_entero(v, defecto), minimo, maximo);
}

const ValorJson *miembro(const ValorJson *p, const char *clave) { return json_miembro(p, clave); }

// ---- Actions ----

void ajustes(const ValorJson *p) {
    AjustesModelos &a = modelos_ajustes;
    auto f = [&](const char *clave, float &campo) {
        if (const ValorJson *v = miembro(p, clave)) campo = (float)entero(v, (int64_t)campo, INT32_MIN, INT32_MAX);
    };
    auto b = [&](const char *clave, uint32_t &campo) {
        if (const ValorJson *v = miembro(p, clave)) campo = json_bool(v, (int)campo) ? 1 : 0;
    };
    f("alto", a.alto), f("ancho", a.ancho), f("minimo", a.minimo), f("separacion", a.separacion), f("arena", a.arena);
    b("sombra", a.sombra), b("combate", a.combate), b("activos", a.activos), b("nativos", a.nativos);
    if (const ValorJson *v = miembro(p, "atkMinimo")) a.atk_minimo = entero(v, a.atk_minimo, INT32_MIN, INT32_MAX);
    if (const ValorJson *v = miembro(p, "velocidad")) a.velocidad = entero(v, a.velocidad, INT32_MIN, INT32_MAX);
    if (const ValorJson *v = miembro(p, "combateEscala")) {
        // Arrives as a percentage, so 150 means 1.5. A value outside 0.3 to 4.0 goes back to 1.5
        // rather than to the nearest limit: 500 gives 1.5, not 4.0.
        float e = (float)json_entero(v, (int64_t)(a.combate_escala * 100 + 0.5f)) / 100.0f;
        a.combate_escala = e < 0.3f || e > 4.0f ? 1.5f : e;
    }
    if (const char *m = json_texto(miembro(p, "modo"), nullptr)) a.todos = strcmp(m, "lista") != 0;

    if (const ValorJson *v = miembro(p, "campoTamano")) campo_fijar_tamano_modelos(entero(v, 100, INT32_MIN, INT32_MAX));
    if (const ValorJson *v = miembro(p, "campoRivalAltura"))
        campo_fijar_rival_altura(entero(v, -30, INT32_MIN, INT32_MAX));
    if (const ValorJson *v = miembro(p, "campoRivalTamano"))
        campo_fijar_rival_tamano(entero(v, 160, INT32_MIN, INT32_MAX));
    // The desk's layout keys of the same object; "ancho" is the models' width here, so
    // the desk's own takes only its long form "mesaAncho".
    std::string mesa = "{";
    for (int32_t i = 0; i < MESA_CLAVES; i++) {
        const char *corta = campo_clave_mesa(i);
        // Raises the first letter, which must be lower-case ASCII: "ancho" becomes "mesaAncho".
        std::string larga = std::string("mesa") + (char)(corta[0] - 'a' + 'A') + (corta + 1);
        const ValorJson *v = i == MESA_ANCHO ? nullptr : miembro(p, corta);
        // When both forms are sent, the short one wins.
        if (!v) v = miembro(p, larga.c_str());
        if (!v || !json_es_tipo(v, JSON_NUMERO)) continue;
        // Rebuilds a small object holding only the desk keys. A size above 1 means a member is
        // already in it, so a comma is needed.
        mesa += (mesa.size() > 1 ? ",\"" : "\"") + std::string(corta) + "\":" + std::to_string(json_entero(v, 0));
    }
    if (mesa.size() > 1) {
        mesa += "}";
        char e[64];
        // campo_leer_mesa takes a parsed value, so the text is parsed again here. The document has
        // to outlive that call and is released after it.
        DocumentoJson *d = json_leer_texto(mesa.data(), mesa.size(), e, sizeof e);
        if (d) campo_leer_mesa(json_raiz(d));
        json_liberar(d);
    }
    const ValorJson *mt = miembro(p, "manoTamano"), *mx = miembro(p, "manoX"), *my = miembro(p, "manoY");
    if (mt || mx || my) {
        // The three hand values are set by a single call, so those not sent are filled in from the
        // current settings.
        const AjustesCartaAnime &h = anime_ajustes;
        anime_fijar_mano(mx ? entero(mx, 0, INT32_MIN, INT32_MAX) : h.mano_x,
                         my ? entero(my, 0, INT32_MIN, INT32_MAX) : h.mano_y,
                         mt ? entero(mt, 100, INT32_MIN, INT32_MAX) : h.mano_tamano);
    }
    if (const ValorJson *v = miembro(p, "campoRivalPuesto"))
        campo_fijar_puesto(entero(v, 0, INT32_MIN, INT32_MAX), miembro(p, "campoRivalAlturaPuesto"),
                           miembro(p, "campoRivalTamanoPuesto"), miembro(p, "campoRivalDesplazaPuesto"));
    a.alto = std::clamp(a.alto, 8.0f, 400.0f);
    a.ancho = std::clamp(a.ancho, 8.0f, 400.0f);
    // Depends on alto being clamped first, as that is its upper limit: with alto at 50, a minimo
    // of 80 becomes 50.
    a.minimo = std::clamp(a.minimo, 0.0f, a.alto);
    a.separacion = std::clamp(a.separacion, -60.0f, 120.0f);
    a.arena = std::clamp(a.arena, 0.0f, 90.0f);
}

// Updates up to two tables for one card: its rotation and scale, and its imported model. A key
// that is missing leaves its value as it was.
void carta(const ValorJson *p, uint32_t c) {
    AjustesModelos &a = modelos_ajustes;
    const ValorJson *g = miembro(p, "giro"), *e = miembro(p, "escala");
    if (g || e) {
        int32_t i = 0;
        while (i < a.cantidad_cartas && a.cartas[i].carta != c) i++;
        // A new row starts at rotation 0 and scale 100. When the table is full no row is added, i
        // stays equal to the count, and the test below drops the change.
        if (i == a.cantidad_cartas && i < MODELOS_AJUSTES_CARTA_MAX) a.cartas[a.cantidad_cartas++] = {c, 0, 100};
        if (i < a.cantidad_cartas) {
            if (g) a.cartas[i].giro = entero(g, a.cartas[i].giro, INT32_MIN, INT32_MAX);
            if (e) a.cartas[i].escala = entero(e, a.cartas[i].escala, 10, 500);
        }
    }
    const char *nombre = json_texto(miembro(p, "importado"), nullptr);
    if (!nombre) return;
    int32_t i = 0;
    while (i < a.cantidad_importados && (uint32_t)a.importados[i].carta != c) i++;
    // An empty name removes the card's import. The later rows move down to close the gap, but the
    // names stay where they are, because each row refers to its name by slot number.
    if (!*nombre) {
        if (i == a.cantidad_importados) return;
        memmove(&a.importados[i], &a.importados[i + 1], sizeof a.importados[0] * (size_t)(a.cantidad_importados - i - 1));
        a.cantidad_importados--;
        return;
    }
    if (i == a.cantidad_importados) {
        if (i >= MODELOS_IMPORTADOS_MAX) return;
        int32_t libre = 0;
        // Finds the lowest name slot that no row uses: with 0, 1 and 3 taken, it stops at 2. libre
        // advances only past taken slots, so it cannot exceed the row count, which was just
        // checked to be under the maximum.
        for (bool usado = true; usado; libre += usado) {
            usado = false;
            for (int32_t k = 0; k < a.cantidad_importados; k++) usado |= a.importados[k].nombre == libre;
        }
        a.importados[a.cantidad_importados++] = {(int32_t)c, libre};
    }
    modelos_copiar_utf8(a.nombres[a.importados[i].nombre], MODELOS_NOMBRE, nombre);
}

// Opens the viewer or adjusts one that is already open; a request without "abrir" counts as
// opening.
void visor(const ValorJson *p) {
    VisorModelos &v = modelos_visor;
    if (!json_bool(miembro(p, "abrir"), 1)) {
        // Only the flag is cleared, so modelos_visor_cuadro still plays the fade-out.
        v.abierto = 0;
        return;
    }
    // The starting view is set only when opening, so a later request that changes one value keeps
    // the rest of the view.
    if (!v.abierto) {
        v.animacion = 1, v.fondo_estudio = 0, v.mando_anterior = 0xFFFF;  // nothing pressed on the first frame
        v.giro_solo = 30, v.giro = 0, v.inclinacion = 12, v.zoom = 100;
    }
    v.abierto = 1, v.soltar = 0;
    const ValorJson *c = miembro(p, "carta");
    if (c) v.carta = (uint32_t)entero(c, v.carta, 0, CARTAS_JUEGO);
    // A request that names a card but no import clears the previous import, which would otherwise
    // hide the new card's model.
    if (const char *i = json_texto(miembro(p, "importado"), nullptr)) modelos_copiar_utf8(v.importado, sizeof v.importado, i);
    else if (c) v.importado[0] = 0;
    // Applied before the individual values, so an angle or zoom in the same request wins over the
    // reset.
    if (json_bool(miembro(p, "restablecer"), 0)) v.giro = 0, v.inclinacion = 12, v.zoom = 100;
    auto f = [&](const char *clave, float &campo) {
        if (const ValorJson *x = miembro(p, clave)) campo = (float)json_entero(x, (int64_t)std::lround(campo));
    };
    f("giro", v.giro), f("inclinacion", v.inclinacion), f("zoom", v.zoom), f("giroSolo", v.giro_solo);
    if (const ValorJson *x = miembro(p, "animacion")) v.animacion = json_bool(x, (int)v.animacion) ? 1 : 0;
    if (const char *t = json_texto(miembro(p, "fondo"), nullptr)) v.fondo_estudio = strcmp(t, "estudio") == 0;
    // The rotation needs no limit here, since the frame step brings it back within half a turn.
    v.zoom = std::clamp(v.zoom, 25.0f, 400.0f);
    v.inclinacion = std::clamp(v.inclinacion, -60.0f, 80.0f);
}

// The zone a "casilla" request names: "zona" 5..9 or 20..24, else "lado" and "indice".
int32_t zona_de(const ValorJson *p) {
    int64_t z = json_entero(miembro(p, "zona"), -1);
    // A valid "zona" wins. Otherwise the side and index decide: "rival" with index 2 gives 22, and
    // the same index without a side gives 7.
    if ((z >= 5 && z <= 9) || (z >= 20 && z <= 24)) return (int32_t)z;
    int64_t i = json_entero(miembro(p, "indice"), -1);
    if (i < 0 || i > 4) return -1;
    return (strcmp(json_texto(miembro(p, "lado"), "jugador"), "rival") == 0 ? 20 : 5) + (int32_t)i;
}

// Card 0 with an empty name removes the override. The zone is restarted after both values are
// stored.
void poner_casilla(int32_t z, uint32_t c, const char *nombre) {
    modelos_ajustes.casillas[z].carta = c;
    modelos_copiar_utf8(modelos_ajustes.casillas[z].nombre, MODELOS_NOMBRE, nombre);
    modelos_reiniciar_casilla(z);
}

int32_t lround_i(float x) { return (int32_t)std::clamp<long long>(std::llround(x), INT32_MIN, INT32_MAX); }
// NaN and infinities become 0. The upper limit is the largest float below 2^31; INT32_MAX itself
// would round up to 2^31 as a float and overflow the cast.
int32_t truncar(float x) { return std::isfinite(x) ? (int32_t)std::clamp(x, -2147483648.0f, 2147483520.0f) : 0; }

// Writes the full state in pieces and checks only at the end whether they all fitted.
int32_t estado(Respuesta &r) {
    const AjustesModelos &a = modelos_ajustes;
    const VisorModelos &v = modelos_visor;
    poner(r,
          ",\"ok\":true,\"activos\":%s,\"modo\":\"%s\",\"atkMinimo\":%d,\"nativos\":%s,\"alto\":%d,\"ancho\":%d,"
          "\"minimo\":%d,\"separacion\":%d,\"sombra\":%s,\"arena\":%d,\"combate\":%s,\"combateEscala\":%d,"
          "\"velocidad\":%d,\"campoTamano\":%d",
          booleano(a.activos), a.todos ? "todos" : "lista", (int)a.atk_minimo, booleano(a.nativos), truncar(a.alto),
          truncar(a.ancho), truncar(a.minimo), truncar(a.separacion), booleano(a.sombra), truncar(a.arena),
          booleano(a.combate), (int)(a.combate_escala * 100 + 0.5f), (int)a.velocidad, (int)campo_tamano_modelos());
    char importado[701];
    json_escapar(importado, sizeof importado, v.importado);
    // This piece stops inside the quoted "importado" value and the next one begins with the
    // closing quote, so the two must stay together.
    poner(r, ",\"visor\":{\"abierto\":%s,\"carta\":%d,\"importado\":\"%s", booleano(v.abierto), (int)v.carta, importado);
    poner(r, "\",\"giro\":%d,\"inclinacion\":%d,\"zoom\":%d,\"giroSolo\":%d,\"animacion\":%s,\"fondo\":\"%s\"}",
          lround_i(v.giro), lround_i(v.inclinacion), lround_i(v.zoom), lround_i(v.giro_solo), booleano(v.animacion),
          v.fondo_estudio ? "estudio" : "campo");
    poner(r, ",\"ajustesCartas\":[");
    for (int32_t i = 0; i < a.cantidad_cartas; i++)
        poner(r, "%s{\"carta\":%d,\"giro\":%d,\"escala\":%d}", i ? "," : "", (int)a.cartas[i].carta,
              (int)a.cartas[i].giro, (int)a.cartas[i].escala);
    poner(r, "],\"casillas\":[");
    // The ten zones reported, five per side. The casillas array is indexed by these same numbers.
    static const int32_t ZONAS[] = {5, 6, 7, 8, 9, 20, 21, 22, 23, 24};
    CpuContexto *ctx = mods_contexto;
    for (int32_t z : ZONAS) {
        float p[3];
        modelos_posicion_objeto(z, p);
        bool puesta = a.casillas[z].carta || a.casillas[z].nombre[0];
        // Without a game context the card, flags and object read as 0, so the reply keeps its
        // shape.
        poner(r, "%s{\"zona\":%d,\"carta\":%d,\"banderas\":%d,\"objeto\":%u,\"x\":%d,\"y\":%d,\"z\":%d,\"puesta\":%d}",
              z == 5 ? "" : ",", (int)z, ctx ? (int)duelo_casilla(ctx, z, CASILLA_CARTA) : 0,
              ctx ? (int)duelo_casilla(ctx, z, CASILLA_BANDERAS) : 0,
              ctx ? (unsigned)duelo_casilla(ctx, z, CASILLA_OBJETO) : 0u, truncar(p[0]), truncar(p[1]), truncar(p[2]),
              puesta ? 1 : 0);
    }
    poner(r, "]}\n");
    // Starts again at the beginning of the same buffer, replacing the partial reply.
    if (r.lleno) return error(r.b, r.capacidad, "respuesta demasiado larga");
    return r.largo;
}

}  // namespace

uint32_t modelos_vivo_carta(void) { return vista_carta; }
float modelos_vivo_giro(void) { return vista_giro; }

// Runs one action and returns the length of the reply, or 0 when nothing could be written. A
// missing "accion" counts as "estado". Each action that succeeds carries on to the state reply at
// the end; failures return early with an error.
int32_t modelos_orden_vivo(const ValorJson *p, char *salida, int32_t capacidad) {
    if (!salida || capacidad <= 0) return 0;
    salida[0] = 0;
    if (!modelos_ajustes.iniciado) return error(salida, capacidad, "los modelos 3D están apagados en el motor (MODELOS=0)");
    const char *accion = json_texto(miembro(p, "accion"), "estado");
    // Empty on purpose: asking for the state changes nothing and goes straight to the reply.
    if (!strcmp(accion, "estado")) {
    } else if (!strcmp(accion, "ajustes")) {
        ajustes(p);
    } else if (!strcmp(accion, "carta")) {
        int64_t c = json_entero(miembro(p, "carta"), 0);
        // Checked while still 64 bits wide, so a huge number cannot wrap into the valid range when
        // narrowed.
        if (c < 1 || c > CARTAS_JUEGO) return error(salida, capacidad, "carta fuera de 1..722");
        carta(p, (uint32_t)c);
    } else if (!strcmp(accion, "vista")) {
        // Both preview values are replaced each time, and a missing key sets its value to 0. An
        // open viewer differs: it moves only for the keys that were sent.
        vista_carta = (uint32_t)entero(miembro(p, "carta"), 0, 0, 0xFFFF);
        vista_giro = (float)entero(miembro(p, "giro"), 0, INT32_MIN, INT32_MAX);
        if (modelos_visor.abierto) {
            VisorModelos &v = modelos_visor;
            if (const ValorJson *g = miembro(p, "giro")) v.giro = (float)json_entero(g, 0);
            if (const ValorJson *i = miembro(p, "inclinacion"))
                v.inclinacion = std::clamp((float)json_entero(i, 12), -60.0f, 80.0f);
        }
    } else if (!strcmp(accion, "visor")) {
        visor(p);
    } else if (!strcmp(accion, "casilla")) {
        if (json_bool(miembro(p, "todas"), 0)) {
            // Clears every zone in the array, not only the ten that the reply lists.
            for (int32_t z = 0; z < MODELOS_CASILLAS; z++) poner_casilla(z, 0, "");
        } else {
            int32_t z = zona_de(p);
            if (z < 0) return error(salida, capacidad, "casilla: zona 5..9 (tuyas) o 20..24 (del rival)");
            if (json_bool(miembro(p, "quitar"), 0)) poner_casilla(z, 0, "");
            else poner_casilla(z, (uint32_t)entero(miembro(p, "carta"), 0, 0, 0xFFFF),
                               json_texto(miembro(p, "importado"), ""));
        }
    } else if (!strcmp(accion, "recargar")) {
        modelos_recargar_ajustes();
    } else if (!strcmp(accion, "rivalVer")) {
        campo_ver_puesto(entero(miembro(p, "puesto"), 0, INT32_MIN, INT32_MAX),
                         entero(miembro(p, "altura"), -30, INT32_MIN, INT32_MAX),
                         entero(miembro(p, "tamano"), 160, INT32_MIN, INT32_MAX),
                         entero(miembro(p, "desplaza"), 0, INT32_MIN, INT32_MAX));
    } else {
        // The action's name is received text placed inside a JSON string, so it is escaped first.
        char e[201];
        json_escapar(e, sizeof e, accion);
        return error(salida, capacidad, (std::string("modelos3d: acción desconocida «") + e + "»").c_str());
    }
    Respuesta r{salida, capacidad, 0, false};
    return estado(r);
}
