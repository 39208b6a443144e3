// A TrueType font checked before stb_truetype sees it: fonts come from packs and a
// user setting, and the rasteriser follows every offset it finds without bounds.
// Every table it reads must lie in the file, loca within glyf, each glyph's contours,
// flags and coordinates within its record, composites without cycles, and the cmap,
// kern and GPOS structures it walks within their tables.
#include "hd/fuente_segura.h"

#include <cstring>
#include <vector>

namespace {

// Reads big-endian numbers within the file. A read outside it returns 0 and clears bien for good,
// so callers can go on reading and test bien once at the end. The p + 2 > p tests catch offsets
// that wrap around.
struct Lector {
    const uint8_t *d;
    size_t n;
    bool bien = true;
    uint32_t u8(size_t p) { return p < n ? d[p] : (bien = false, 0); }
    uint32_t u16(size_t p) { return p + 2 <= n && p + 2 > p ? (uint32_t)d[p] << 8 | d[p + 1] : (bien = false, 0); }
    uint32_t u32(size_t p) { return p + 4 <= n && p + 4 > p ? (uint32_t)u16(p) << 16 | u16(p + 2) : (bien = false, 0); }
    // Subtracts instead of adding, so a huge length cannot wrap around and pass.
    bool dentro(size_t p, size_t largo) { return p <= n && largo <= n - p; }
};

struct Tabla {
    size_t ini = 0, largo = 0;
    bool hay = false;
};

constexpr int COMPUESTOS_PROFUNDIDAD = 8;

// Walks a simple glyph's record from p to fin: a 10-byte header, contour end points, instructions,
// flags, then coordinates. Only the total size of the coordinates is checked, since their values
// are not offsets.
bool glifo_simple(Lector &f, size_t p, size_t fin, int contornos) {
    size_t q = p + 10;
    if (fin < q + 2 * (size_t)contornos + 2) return false;
    uint32_t puntos = 0;
    for (int c = 0; c < contornos; c++) {
        // Each entry is the index of a contour's last point, so adding 1 gives the number of
        // points so far: ends 3 and 7 mean 4 and 8 points.
        uint32_t e = f.u16(q + 2 * c) + 1;
        if (e < puntos) return false;  // end points must rise
        puntos = e;
    }
    q += 2 * (size_t)contornos;
    uint32_t instrucciones = f.u16(q);
    q += 2 + instrucciones;
    if (q > fin) return false;
    size_t bx = 0, by = 0;
    for (uint32_t i = 0; i < puntos;) {
        if (q >= fin) return false;
        uint32_t b = f.u8(q++), veces = 1;
        // This flag is followed by a repeat count. A run that passes the last point still counts
        // in full, so the coordinate sizes are never underestimated.
        if (b & 8) {
            if (q >= fin) return false;
            veces += f.u8(q++);
        }
        // Bytes per coordinate: one if short, none if the same as the previous one, otherwise two.
        // Flag 0x09 with a repeat of 3 covers four points and adds 8 bytes for x and 8 for y.
        size_t tx = (b & 2) ? 1 : ((b & 16) ? 0 : 2), ty = (b & 4) ? 1 : ((b & 32) ? 0 : 2);
        bx += tx * veces, by += ty * veces;
        i += veces;
    }
    return q + bx + by <= fin;
}

struct Glifos {
    Lector &f;
    Tabla loca, glyf;
    uint32_t cuantos;
    bool largo_formato;
    std::vector<int8_t> profundidad;  // -1 unknown, -2 on the path, else depth

    // Finds a glyph's bytes within glyf from entries g and g + 1. The short format stores half the
    // offset, so entries 10 and 25 mean bytes 20 to 50. The check of loca's length in
    // fuente_segura guarantees that entry g + 1 exists.
    bool rango(uint32_t g, size_t *a, size_t *b) {
        size_t o1 = largo_formato ? f.u32(loca.ini + 4 * (size_t)g) : 2 * (size_t)f.u16(loca.ini + 2 * (size_t)g);
        size_t o2 = largo_formato ? f.u32(loca.ini + 4 * (size_t)g + 4) : 2 * (size_t)f.u16(loca.ini + 2 * (size_t)g + 2);
        *a = o1, *b = o2;
        return o1 <= o2 && o2 <= glyf.largo;
    }

    // Depth of a glyph, -1 when it is broken.
    int revisar(uint32_t g, int nivel = 0) {
        // nivel bounds the recursion itself; the test on hondo at the end also covers depths taken
        // from earlier results.
        if (g >= cuantos || nivel > COMPUESTOS_PROFUNDIDAD) return -1;
        if (profundidad[g] >= 0) return profundidad[g];
        if (profundidad[g] == -2) return -1;  // a cycle
        size_t a, b;
        if (!rango(g, &a, &b)) return -1;
        // Equal offsets mean a glyph without an outline, such as a space, and are valid.
        if (a == b) return profundidad[g] = 0;
        if (b - a < 10) return -1;
        size_t p = glyf.ini + a, fin = glyf.ini + b;
        // The count is signed: a negative one marks a composite glyph.
        int contornos = (int16_t)f.u16(p);
        if (contornos >= 0) return glifo_simple(f, p, fin, contornos) ? (profundidad[g] = 0) : -1;
        // Marked before visiting the components, so a component that leads back here is found to
        // be a cycle. On failure the mark stays, which does no harm because one broken glyph
        // rejects the font.
        profundidad[g] = -2;
        int hondo = 0;
        size_t q = p + 10;
        for (;;) {
            if (q + 4 > fin) return -1;
            uint32_t banderas = f.u16(q), hijo = f.u16(q + 2);
            // The length of a component depends on its flags: arguments as words or bytes, then
            // one, two or four scale values of two bytes each.
            q += 4 + ((banderas & 1) ? 4 : 2);
            if (banderas & 8) q += 2;
            else if (banderas & 0x40) q += 4;
            else if (banderas & 0x80) q += 8;
            if (q > fin) return -1;
            int h = revisar(hijo, nivel + 1);
            if (h < 0) return -1;
            hondo = h + 1 > hondo ? h + 1 : hondo;
            if (!(banderas & 0x20)) break;
        }
        // A component already known to have depth 8 makes this glyph 9, even though the recursion
        // was short.
        if (hondo > COMPUESTOS_PROFUNDIDAD) return -1;
        return profundidad[g] = (int8_t)hondo;
    }
};

// Checks each subtable the cmap lists, not just one, because the choice among them is made later
// by the rasteriser.
bool cmap_sano(Lector &f, const Tabla &t) {
    if (t.largo < 4) return false;
    uint32_t n = f.u16(t.ini + 2);
    if (4 + 8 * (size_t)n > t.largo) return false;
    for (uint32_t i = 0; i < n; i++) {
        size_t o = f.u32(t.ini + 4 + 8 * i + 4);
        if (o + 4 > t.largo) return false;
        size_t s = t.ini + o, resto = t.largo - o;
        uint32_t formato = f.u16(s);
        switch (formato) {
        case 0:
            // 6 bytes of header and one glyph byte for each of 256 codes.
            if (resto < 262) return false;
            break;
        case 6: {
            if (resto < 10 || 10 + 2 * (size_t)f.u16(s + 8) > resto) return false;
            break;
        }
        case 4: {
            if (resto < 14) return false;
            uint32_t segx2 = f.u16(s + 6), seg = segx2 / 2;
            if (seg == 0 || segx2 % 2) return false;
            // Recomputes the search fields, which steer the rasteriser's binary search and could
            // lead it out of the segment arrays. For 39 segments segx2 is 78, so the values must
            // be 64, 5 and 14.
            uint32_t busqueda = 2, selector = 0;
            while (busqueda * 2 <= segx2) busqueda *= 2, selector++;
            if (f.u16(s + 8) != busqueda || f.u16(s + 10) != selector || f.u16(s + 12) != segx2 - busqueda)
                return false;
            // Four parallel arrays, with two padding bytes after the end codes.
            size_t fines = s + 14, inicios = fines + segx2 + 2, deltas = inicios + segx2, rangos = deltas + segx2;
            if (rangos + segx2 > s + resto) return false;
            for (uint32_t k = 0; k < seg; k++) {
                uint32_t fin = f.u16(fines + 2 * k), ini = f.u16(inicios + 2 * k), r = f.u16(rangos + 2 * k);
                if (ini > fin) return false;
                // The range offset counts from its own position in the file, so the entry for the
                // segment's last code, two bytes long, must still fit.
                if (r && rangos + 2 * k + r + 2 * (size_t)(fin - ini) + 2 > s + resto) return false;
            }
            break;
        }
        case 12:
        case 13: {
            if (resto < 16) return false;
            // Kept in 64 bits so that twelve times a large group count cannot wrap around.
            uint64_t grupos = f.u32(s + 12);
            if (16 + 12 * grupos > resto) return false;
            break;
        }
        default:
            break;  // formats the rasteriser does not read
        }
    }
    return f.bien;
}

// The table is optional. Only the first subtable is checked: 18 bytes of headers, then 6 bytes per
// pair.
bool kern_sano(Lector &f, const Tabla &t) {
    if (!t.hay) return true;
    if (t.largo < 4) return false;
    if (f.u16(t.ini + 2) < 1) return true;  // no subtable: not read
    if (t.largo < 18) return false;
    return 18 + 6 * (size_t)f.u16(t.ini + 10) <= t.largo;
}

// Format 1 lists glyphs at 2 bytes each and format 2 lists ranges at 6. Other formats pass without
// a look at their contents.
bool cobertura_sana(Lector &f, size_t fin, size_t c) {
    if (c + 4 > fin) return false;
    uint32_t formato = f.u16(c), n = f.u16(c + 2);
    if (formato == 1) return c + 4 + 2 * (size_t)n <= fin;
    if (formato == 2) return c + 4 + 6 * (size_t)n <= fin;
    return true;
}

bool clases_sanas(Lector &f, size_t fin, size_t c) {
    if (c + 4 > fin) return false;
    uint32_t formato = f.u16(c);
    if (formato == 1) return c + 6 <= fin && c + 6 + 2 * (size_t)f.u16(c + 4) <= fin;
    if (formato == 2) return c + 4 + 6 * (size_t)f.u16(c + 2) <= fin;
    return true;
}

// Follows the table from the lookup list to the lookups and their subtables. Each offset counts
// from the start of the structure that holds it, so every level adds to a different base.
bool gpos_sano(Lector &f, const Tabla &t) {
    if (!t.hay) return true;
    size_t g = t.ini, fin = t.ini + t.largo;
    if (t.largo < 10) return false;
    if (f.u16(g) != 1 || f.u16(g + 2) != 0) return true;  // a version it does not read
    size_t lista = g + f.u16(g + 8);
    if (lista + 2 > fin) return false;
    uint32_t cuantas = f.u16(lista);
    if (lista + 2 + 2 * (size_t)cuantas > fin) return false;
    for (uint32_t i = 0; i < cuantas; i++) {
        size_t l = lista + f.u16(lista + 2 + 2 * i);
        if (l + 6 > fin) return false;
        if (f.u16(l) != 2) continue;  // only pair adjustment is read
        uint32_t sub = f.u16(l + 4);
        if (l + 6 + 2 * (size_t)sub > fin) return false;
        for (uint32_t s = 0; s < sub; s++) {
            size_t p = l + f.u16(l + 6 + 2 * s);
            if (p + 10 > fin) return false;
            if (!cobertura_sana(f, fin, p + f.u16(p + 2))) return false;
            uint32_t formato = f.u16(p);
            if (formato == 1) {
                uint32_t pares = f.u16(p + 8);
                if (p + 10 + 2 * (size_t)pares > fin) return false;
                for (uint32_t k = 0; k < pares; k++) {
                    size_t ps = p + f.u16(p + 10 + 2 * k);
                    // A pair set is a count followed by records taken as 4 bytes each.
                    if (ps + 2 > fin || ps + 2 + 4 * (size_t)f.u16(ps) > fin) return false;
                }
            } else if (formato == 2) {
                if (p + 16 > fin) return false;
                if (!clases_sanas(f, fin, p + f.u16(p + 8)) || !clases_sanas(f, fin, p + f.u16(p + 10))) return false;
                size_t filas = f.u16(p + 12), columnas = f.u16(p + 14);
                // One 2-byte value for each pair of classes: 30 by 40 needs 16 + 2400 bytes.
                if (p + 16 + 2 * filas * columnas > fin) return false;
            }
        }
    }
    return f.bien;
}

}  // namespace

bool fuente_segura(const uint8_t *datos, size_t largo) {
    if (!datos || largo < 12) return false;
    Lector f{datos, largo};
    size_t o = 0;
    // A font collection: the offset of its first font is used, and the table directory is then
    // read from there.
    if (!memcmp(datos, "ttcf", 4)) {
        if (f.u32(8) < 1) return false;
        o = f.u32(12);
    }
    uint32_t version = f.u32(o);
    // bien must be tested first: it proves that the four bytes at o are in the file before memcmp
    // reads them.
    if (!f.bien || (version != 0x00010000u && memcmp(datos + o, "true", 4) != 0)) return false;
    uint32_t tablas = f.u16(o + 4);
    // The whole directory is checked here because the loop below compares tags directly, without
    // the reader's bounds test.
    if (!f.dentro(o + 12, 16 * (size_t)tablas)) return false;
    Tabla cmap, head, hhea, hmtx, loca, glyf, kern, gpos, maxp;
    struct {
        const char *etiqueta;
        Tabla *t;
    } conocidas[] = {{"cmap", &cmap}, {"head", &head}, {"hhea", &hhea}, {"hmtx", &hmtx}, {"loca", &loca},
                     {"glyf", &glyf}, {"kern", &kern}, {"GPOS", &gpos}, {"maxp", &maxp}};
    for (uint32_t i = 0; i < tablas; i++) {
        size_t r = o + 12 + 16 * (size_t)i;
        size_t ini = f.u32(r + 8), n = f.u32(r + 12);
        for (auto &c : conocidas)
            if (!memcmp(datos + r, c.etiqueta, 4)) {
                if (!f.dentro(ini, n)) return false;
                *c.t = Tabla{ini, n, true};
            }
    }
    if (!cmap.hay || !head.hay || !hhea.hay || !hmtx.hay || !loca.hay || !glyf.hay || !maxp.hay) return false;
    // Long enough for the header fields read just below.
    if (head.largo < 54 || hhea.largo < 36 || maxp.largo < 6) return false;
    uint32_t formato_loca = f.u16(head.ini + 50);
    if (formato_loca > 1) return false;
    uint32_t glifos = f.u16(maxp.ini + 4), metricas = f.u16(hhea.ini + 34);
    if (glifos == 0 || metricas == 0) return false;
    // Full metrics take 4 bytes and each glyph beyond them takes 2: 3 metrics for 5 glyphs need 12
    // + 4 = 16 bytes.
    if (4 * (size_t)metricas + (glifos > metricas ? 2 * (size_t)(glifos - metricas) : 0) > hmtx.largo) return false;
    // loca has one entry more than there are glyphs, which gives the end of the last one.
    if ((size_t)(glifos + 1) * (formato_loca ? 4 : 2) > loca.largo) return false;
    Glifos g{f, loca, glyf, glifos, formato_loca == 1, std::vector<int8_t>(glifos, -1)};
    // Checks every glyph, whether or not a character maps to it, and one broken glyph rejects the
    // font. Stored depths keep shared components from being walked again.
    for (uint32_t i = 0; i < glifos; i++)
        if (g.revisar(i) < 0) return false;
    return f.bien && cmap_sano(f, cmap) && kern_sano(f, kern) && gpos_sano(f, gpos);
}
