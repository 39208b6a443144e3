// Imported models: a mod's JSON file holding a triangle mesh, a paletted texture and
// key poses, the non-integer arrays as base64 text. Loaded on the main thread.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "campo/modelos.h"
#include "hd/medios.h"
#include "mods/json.h"
#include "mods/mods.h"

// Returns a malloc buffer that the caller frees. Characters outside the alphabet, such as line
// breaks and padding, are skipped, and leftover bits short of a byte are dropped. Empty text gives
// a valid buffer with a count of 0; null text gives null.
uint8_t *modelos_base64(const char *texto, size_t *bytes) {
    static int8_t tabla[256];
    static bool hecha = false;
    if (!hecha) {
        memset(tabla, -1, sizeof tabla);
        const char *a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; i++) tabla[(uint8_t)a[i]] = (int8_t)i;
        hecha = true;
    }
    if (bytes) *bytes = 0;
    if (!texto) return nullptr;
    size_t largo = strlen(texto);
    // Three bytes per four characters, plus 4 to cover the remainder that the integer division
    // loses.
    uint8_t *o = (uint8_t *)malloc(largo / 4 * 3 + 4);
    if (!o) return nullptr;
    uint32_t acum = 0;
    int bits = 0;
    size_t n = 0;
    for (size_t i = 0; i < largo; i++) {
        int8_t v = tabla[(uint8_t)texto[i]];
        if (v < 0) continue;
        // The mask discards bits already written out. For "TWFu", values 19 and 22 make 1238 with
        // 12 bits held; shifting by 4 yields 77, the letter M, and 4 bits wait for the next
        // character.
        acum = (acum << 6 | (uint32_t)v) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            o[n++] = (uint8_t)(acum >> bits);
        }
    }
    if (bytes) *bytes = n;
    return o;
}

namespace {

// Owns one decoded array and frees it on destruction, so pass it by reference: a copy would free
// the same buffer twice. Calling de again releases the previous content, which lets one object
// serve all the poses.
struct Decodificado {
    uint8_t *d = nullptr;
    size_t n = 0;
    ~Decodificado() { free(d); }
    bool de(const ValorJson *v) {
        free(d);
        d = nullptr, n = 0;
        const char *t = json_texto(v, nullptr);
        if (!t) return false;
        d = modelos_base64(t, &n);
        return d != nullptr && n > 0;
    }
    // Does no range check; callers derive their counts from n.
    float f(size_t i) const {
        float x;
        memcpy(&x, d + 4 * i, 4);
        return x;
    }
};

// Rejects NaN and infinities as well as magnitudes above 1e6.
bool sano(float x) { return std::isfinite(x) && std::fabs(x) <= 1e6f; }

// Posts the notice and yields -1, so a caller can report and leave in one return statement.
struct Fallo {
    const char *nombre;
    int operator()(const char *motivo) const {
        mods_aviso("modelos 3D: %s.json: %s", nombre, motivo);
        return -1;
    }
};

// Positions of every triangle corner from a vertex array (y and z negated).
void expandir(const Decodificado &pos, const uint32_t *indices, int32_t vertices, float *salida) {
    for (int32_t k = 0; k < vertices; k++) {
        // Every index must already be below the number of points in pos. cargar ensures that once,
        // then uses the same list for the base mesh and each pose.
        uint32_t i = indices[k];
        salida[3 * k] = pos.f(3 * i), salida[3 * k + 1] = -pos.f(3 * i + 1), salida[3 * k + 2] = -pos.f(3 * i + 2);
    }
}

bool todo_sano(const Decodificado &d, size_t flotantes) {
    for (size_t i = 0; i < flotantes; i++)
        if (!sano(d.f(i))) return false;
    return true;
}

// Returns 0, or -1 after a notice. Whatever was already attached to m stays there on failure.
// poses_cantidad must be 0 on entry, since it is only incremented here. The decoded arrays free
// themselves, but indices is a raw pointer that each later return has to free.
int cargar(const char *nombre, const char *texto, size_t largo, ModeloCampo *m) {
    Fallo fallo{nombre};
    char error[200];
    DocumentoJson *doc = json_leer_texto(texto, largo, error, sizeof error);
    if (!doc) return fallo(error);
    // Releases the document on every return path; the JSON values taken from it are usable only
    // until then.
    struct Liberar {
        DocumentoJson *d;
        ~Liberar() { json_liberar(d); }
    } liberar{doc};
    const ValorJson *r = json_raiz(doc), *tex = json_miembro(r, "tex");
    Decodificado pos, uv, idx, pix, pal;
    bool bien = pos.de(json_miembro(r, "pos")) && uv.de(json_miembro(r, "uv")) && idx.de(json_miembro(r, "idx")) &&
                pix.de(json_miembro(tex, "pixels")) && pal.de(json_miembro(tex, "palette"));
    int64_t w = json_entero(json_miembro(tex, "w"), 0), h = json_entero(json_miembro(tex, "h"), 0);
    if (!bien) return fallo("faltan datos (pos, uv, idx, tex.pixels o tex.palette)");
    // Canvas limits checked before w x h is formed.
    if (w < 1 || h < 1 || w > LIENZO_ANCHO_MAX || h > LIENZO_ALTO_MAX) return fallo("tex.w o tex.h fuera de 1..4096 x 1..16384");
    // One byte per pixel, and at least one 12-byte point, so that index 0 is valid as the fallback
    // below.
    if (pix.n < (size_t)(w * h) || pos.n < 12) return fallo("tex.pixels o pos demasiado cortos");
    // Three 32-bit indices per triangle; trailing bytes are ignored, so 40 bytes make 3 triangles.
    uint64_t triangulos = idx.n / 12;
    if (triangulos > MODELOS_IMPORTADO_TRIANGULOS) return fallo("más de 131072 triángulos");
    uint32_t P = (uint32_t)(pos.n / 12), U = (uint32_t)(uv.n / 8);
    // Non-finite or huge numbers would break the sorts and reach the renderer.
    if (!todo_sano(pos, (size_t)P * 3) || !todo_sano(uv, (size_t)U * 2))
        return fallo("número no finito o mayor que 1e6 en pos o uv");
    const ValorJson *poses = json_ruta(r, "anim.poses");
    uint32_t n_poses = json_largo(poses);
    if (n_poses > MODELOS_IMPORTADO_POSES) return fallo("más de 256 poses");
    int32_t vertices = (int32_t)(3 * triangulos);
    // Counted in 64 bits so the product cannot wrap, with one extra set for the base mesh: 1000
    // triangles with 9 poses need 3000 * 3 * 10 = 90000 values.
    if ((uint64_t)vertices * 3 * (n_poses + 1) > MODELOS_IMPORTADO_FLOTANTES)
        return fallo("las poses pasan de 32 M valores");

    // The extra bytes keep each request above zero when there are no triangles; malloc(0) may
    // return null, which would be taken for lack of memory.
    uint32_t *indices = (uint32_t *)malloc((size_t)vertices * 4 + 4);
    m->posiciones = (float *)malloc((size_t)vertices * 12 + 12);
    m->uv = (float *)malloc((size_t)vertices * 8 + 8);
    if (!indices || !m->posiciones || !m->uv) {
        free(indices);
        return fallo("sin memoria");
    }
    for (int32_t k = 0; k < vertices; k++) {
        uint32_t i;
        memcpy(&i, idx.d + 4 * k, 4);
        // An index past the points falls back to point 0, and a point without its own uv pair uses
        // 0, 0.
        indices[k] = i < P ? i : 0;
        bool con_uv = indices[k] < U;
        float u = con_uv ? uv.f(2 * indices[k]) : 0, v = con_uv ? uv.f(2 * indices[k] + 1) : 0;
        // Texture coordinates come in pixels and are moved to the pixel centre before scaling: u =
        // 0 with a width of 64 gives 0.0078.
        m->uv[2 * k] = (u + 0.5f) / (float)w, m->uv[2 * k + 1] = (v + 0.5f) / (float)h;
    }
    expandir(pos, indices, vertices, m->posiciones);
    m->vertices = vertices;

    IdImagenHd id = lienzo_crear((int32_t)w, (int32_t)h);
    int32_t lw = 0, lh = 0;
    uint8_t *px = id ? lienzo_pixeles(id, &lw, &lh) : nullptr;
    // The loop below writes w * h pixels, so a canvas of another size is refused. Until m->textura
    // is set the canvas belongs to this function, which must free it.
    if (!px || lw != w || lh != h) {
        if (id) lienzo_liberar(id);
        free(indices);
        return fallo("sin lienzo para la textura");
    }
    m->textura = id;
    size_t colores = pal.n / 2;
    for (int64_t p = 0; p < w * h; p++) {
        uint8_t b = pix.d[p];
        // Palette entries are 16-bit little-endian, with red in the lowest five bits. An index
        // past the palette reads as colour 0.
        uint16_t q = b < colores ? (uint16_t)(pal.d[2 * b] | pal.d[2 * b + 1] << 8) : 0;
        uint8_t *o = px + 4 * p;
        // Five bits widen to eight: 31 becomes 255 and 16 becomes 131. Only index 0 with colour 0
        // is transparent; black under another index stays opaque.
        o[0] = (uint8_t)((q & 31) * 255 / 31), o[1] = (uint8_t)(((q >> 5) & 31) * 255 / 31);
        o[2] = (uint8_t)(((q >> 10) & 31) * 255 / 31), o[3] = (b == 0 && q == 0) ? 0 : 255;
    }

    if (n_poses >= 1) {
        int64_t d = json_entero(json_ruta(r, "anim.duracion"), 3);
        // Zero or negative durations pass through, and modelos_pose replaces them with 3 seconds.
        m->duracion = (float)(d < -1000000 ? -1000000 : d > 1000000 ? 1000000 : d);
        m->poses = (float **)calloc(n_poses, sizeof(float *));
        if (!m->poses) {
            free(indices);
            return fallo("sin memoria");
        }
        Decodificado pz;
        for (uint32_t i = 0; i < n_poses; i++) {
            // A missing or short pose ends the list and keeps the earlier ones, whereas a bad
            // number rejects the whole model.
            if (!pz.de(json_elemento(poses, i)) || pz.n < (size_t)P * 12) break;
            if (!todo_sano(pz, (size_t)P * 3)) {
                free(indices);
                return fallo("número no finito o mayor que 1e6 en una pose");
            }
            float *q = (float *)malloc((size_t)vertices * 12 + 12);
            if (!q) break;
            expandir(pz, indices, vertices, q);
            // Counted only once filled, so poses_cantidad never covers an empty entry.
            m->poses[m->poses_cantidad++] = q;
        }
    }
    free(indices);
    m->del_juego = 0;
    // No real time equals -1, so the first modelos_pose call cannot mistake an unfilled buffer for
    // a cached pose.
    m->pose_tiempo = -1;
    return 0;
}

}  // namespace

// A name with a slash or ".json" is first tried as a path, then the three configured folders are
// tried in order, and the first file read wins. Returns 0 on success and -1 otherwise.
int modelos_importado(const char *nombre, ModeloCampo *m) {
    if (!nombre || !*nombre || !m) return -1;
    const AjustesModelos &a = modelos_ajustes;
    char ruta[MODELOS_RUTA + MODELOS_NOMBRE + 16];
    uint64_t largo = 0;
    char *texto = nullptr;
    bool grande = false;
    // A file past the cap is found but refused, with its own notice.
    auto leer = [&](const char *r) {
        char *t = (char *)archivo_leer_completo(r, &largo, MODELOS_IMPORTADO_BYTES);
        if (!t) {
            FILE *f = archivo_abrir(r, "rb");
            if (f) {
                grande |= fseek(f, 0, SEEK_END) == 0 && (uint64_t)ftell(f) > MODELOS_IMPORTADO_BYTES;
                fclose(f);
            }
        }
        return t;
    };
    bool con_barra = strchr(nombre, '/') || strchr(nombre, '\\');
    if (con_barra || strstr(nombre, ".json")) texto = leer(nombre);
    // An oversized file also ends the search, so a later folder cannot silently supply a different
    // model of the same name.
    for (int i = 0; i < 3 && !texto && !grande; i++) {
        if (!a.carpetas[i][0]) continue;
        snprintf(ruta, sizeof ruta, "%s/%s.json", a.carpetas[i], nombre);
        texto = leer(ruta);
    }
    if (!texto && grande) {
        mods_aviso("modelos 3D: %s.json: archivo de más de 32 MiB", nombre);
        return -1;
    }
    if (!texto) {
        // The counter is shared by all models, so at most eight missing-file notices appear until
        // it is reset.
        if (modelos_ajustes.faltantes++ < 8)
            mods_aviso("modelos 3D: no se encontró el modelo importado %s.json (MODELOS_IMPORTADOS=%s)", nombre,
                       a.carpetas[0]);
        return -1;
    }
    int r = cargar(nombre, texto, (size_t)largo, m);
    free(texto);
    return r;
}
