// The OpenGL back-end's programs: the primitive program with its variants and its
// framebuffer-fetch form, the VRAM passes (upload, copy, read-back), the display
// present and the HD image programs.
//
// The primitive program reproduces the software rasterizer exactly on the top-left
// sub-pixel of every VRAM pixel, in integers: a triangle is drawn over its box and
// each fragment takes the console's own edge test (integer edge functions with the
// top-left bias) and the console's attribute rule floor(sum(E_i * a_i) / D). The other
// sub-pixels take the same coverage at their own point and a float interpolation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/gl_interno.h"

// Pasted by enlazar_programa into each fragment shader ahead of its body, so a16, de16 and
// muestra_hd can be called from any of them. a16 packs an RGBA8 texel into a 16-bit word, with the
// top bit set when alpha is at least 128. de16 widens 5 bits to 8 by repeating the high ones: 16
// becomes 128 | 4 = 132, and a16 gives 16 back, so a round trip keeps the word. muestra_hd takes
// its gradients from the unwrapped uv, since mod jumps at a tile's edge and would pick a far too
// small mip there; the half-texel clamp keeps linear filtering from reaching past the tile.
static const char CONVERSIONES[] = R"(
uint a16(vec4 c) {
    uvec4 b = uvec4(c * 255.0 + 0.5);
    return (b.r >> 3) | ((b.g >> 3) << 5) | ((b.b >> 3) << 10) | (b.a >= 128u ? 0x8000u : 0u);
}
vec4 de16(uint w) {
    uvec3 ch = uvec3(w & 31u, (w >> 5) & 31u, (w >> 10) & 31u);
    return vec4(vec3((ch << 3) | (ch >> 2)) / 255.0, (w & 0x8000u) != 0u ? 1.0 : 0.0);
}
// An HD image sample (tiled inside lim when its size is positive) with the draw's
// opacity (color.r / 255) and brightness (color.g / 128 when set): (colour, opacity).
vec4 muestra_hd(sampler2D t, vec2 uv, vec4 lim, vec3 color) {
    vec2 c_uv = uv;
    if (lim.z > 0.0 || lim.w > 0.0) {
        vec2 paso = vec2(1.0) / vec2(textureSize(t, 0));
        vec2 tam = max(lim.zw, paso);
        c_uv = lim.xy + clamp(mod(uv - lim.xy, tam), 0.5 * paso, tam - 0.5 * paso);
    }
    vec4 m = textureGrad(t, c_uv, dFdx(uv), dFdy(uv));
    vec3 c = m.rgb;
    if (color.g > 0.5) c = min(c * color.g / 128.0, vec3(1.0));
    return vec4(c, m.a * color.r / 255.0);
}
)";

// The 0.5 added after scaling puts a vertex on the centre of its VRAM pixel's top-left sub-pixel:
// at scale 4, x = 10 goes to 40.5, the centre of column 40. That is the sample the fragment shader
// treats as the console's own. VRAM row 0 lands at window y 0, so gl_FragCoord can be used
// directly as a VRAM texel address, while the PANTALLA_320 form flips y to put row 0 at the top.
// The flat outputs carry packed words that must reach the fragments bit for bit, without
// interpolation.
static const char VERTICES_PRIMITIVA[] = R"(
uniform int u_escala;
in vec2 a_pos;
in vec3 a_color;
in vec2 a_uv;
in uvec4 a_info;
in uvec4 a_ex0;
in uvec4 a_ex1;
in vec4 a_lim;
out vec3 v_color;
out vec2 v_uv;
flat out uvec4 v_info;
flat out uvec4 v_ex0;
flat out uvec4 v_ex1;
flat out vec4 v_lim;
void main() {
#ifdef PANTALLA_320
    // The HD triangle list's 320 x 240 output space.
    gl_Position = vec4(a_pos.x / 160.0 - 1.0, 1.0 - a_pos.y / 120.0, 0.0, 1.0);
#else
    float s = float(u_escala);
    gl_Position = vec4((a_pos * s + 0.5) / vec2(1024.0 * s, 512.0 * s) * 2.0 - 1.0, 0.0, 1.0);
#endif
    v_color = a_color;
    v_uv = a_uv;
    v_info = a_info;
    v_ex0 = a_ex0;
    v_ex1 = a_ex1;
    v_lim = a_lim;
}
)";

// First part: up to the HD quad. The framebuffer-fetch form edits the output line,
// the start of main and the destination read of the HD quad.
static const char PRIMITIVA_1[] = R"(
uniform int u_escala;
uniform sampler2D u_vram;
uniform sampler2D u_hd;
uniform vec4 u_hd_org;
in vec3 v_color;
in vec2 v_uv;
flat in uvec4 v_info;
flat in uvec4 v_ex0;
flat in uvec4 v_ex1;
flat in vec4 v_lim;
out vec4 o_color;
const int TRAMA[16] = int[16](-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2);
uint leer_vram(ivec2 n) { return a16(texelFetch(u_vram, (n & ivec2(1023, 511)) * u_escala, 0)); }
uint leer_alta(ivec2 h) { return a16(texelFetch(u_vram, h, 0)); }
int piso_div(int n, int d) { return n >= 0 ? n / d : -((d - 1 - n) / d); }
int bajo16(uint w) { return int(w << 16) >> 16; }
int alto16(uint w) { return int(w) >> 16; }
ivec2 punto(uint w) { return ivec2(bajo16(w), alto16(w)); }
ivec3 rgb(uint w) { return ivec3(int(w & 255u), int((w >> 8) & 255u), int((w >> 16) & 255u)); }
void main() {
    ivec2 alta = ivec2(gl_FragCoord.xy);
    ivec2 n = alta / u_escala;
    ivec2 s = alta - n * u_escala;
    uint ix = v_info.x, iy = v_info.y, iz = v_info.z;
#ifdef TRIVIAL
    o_color = vec4(float(ix & 255u) / 255.0, 0.5, 0.5, 1.0);
    return;
#endif
#if !defined(SIN_HD) && !defined(SIN_HD_PANTALLA)
    if ((iz & 0x40000000u) != 0u) {
        vec4 m = muestra_hd(u_hd, v_uv, v_lim, v_color);
        if (m.a <= 0.002) discard;
    vec4 d = texelFetch(u_vram, alta, 0);
        vec3 r = (iz & 0x20000000u) != 0u ? min(d.rgb + m.rgb * m.a, vec3(1.0)) : mix(d.rgb, m.rgb, m.a);
        o_color = vec4(r, d.a);
        return;
    }
#endif
)";

// Second part: rows, colour, exact triangles and lines, texels, dither, destination.
static const char PRIMITIVA_2[] = R"(
    uint k = (ix >> 24) & 3u;
    if (k > 0u && uint(n.y & 1) == k - 1u) discard;
    bool tex = (ix & 0x200000u) != 0u;
    ivec3 col;
    ivec2 uv = ivec2(0);
    ivec2 sub = ivec2(0);
    // The continuous texel coordinate the HD texel paths sample at, and its gradients.
    vec2 cuv = v_uv, gx = dFdx(v_uv), gy = dFdy(v_uv);
    uint modo = (iy >> 21) & 3u;
#ifndef SIN_EXACTO
    if (modo == 1u) {
        ivec2 A = punto(v_ex0.x), B = punto(v_ex0.y), C = punto(v_ex0.z);
        ivec3 cA = rgb(v_ex1.y), cB = rgb(v_ex1.z), cC = rgb(v_ex1.w);
        ivec2 tA = ivec2(int(v_ex0.w & 255u), int((v_ex0.w >> 8) & 255u));
        ivec2 tB = ivec2(int((v_ex0.w >> 16) & 255u), int(v_ex0.w >> 24));
        ivec2 tC = ivec2(int(v_ex1.x & 255u), int((v_ex1.x >> 8) & 255u));
        int d0 = (C.y - A.y) * (B.x - A.x) - (B.y - A.y) * (C.x - A.x);
        if (d0 == 0) discard;
        if (d0 < 0) {
            ivec2 t = B; B = C; C = t;
            ivec3 tc = cB; cB = cC; cC = tc;
            ivec2 tt = tB; tB = tC; tC = tt;
        }
        int dd = abs(d0);
        // Edge i runs between the two vertices other than vertex i; its function is
        // that vertex's weight. Bias 1 (strict) on edges that are not top-left.
        ivec2 de[3] = ivec2[3](B, C, A);
        ivec2 ha[3] = ivec2[3](C, A, B);
        ivec3 e;
        for (int i = 0; i < 3; i++) {
            int ea = de[i].y - ha[i].y, eb = ha[i].x - de[i].x;
            int sesgo = (ea < 0 || (ea == 0 && eb <= 0)) ? 1 : 0;
            int v = ea * (alta.x - de[i].x * u_escala) + eb * (alta.y - de[i].y * u_escala);
            if (v < sesgo) discard;
            e[i] = v;
        }
        ivec3 ta = ivec3(tA, 0), tb = ivec3(tB, 0), tc3 = ivec3(tC, 0);
#ifndef EXACTO_HW_PURO
        if (s == ivec2(0)) {
            e /= u_escala;
            col = (cA * e.x + cB * e.y + cC * e.z) / dd;
            uv = ((ta * e.x + tb * e.y + tc3 * e.z) / dd).xy;
            cuv = vec2(uv) + 0.5 / float(u_escala);
        } else
#endif
        {
            vec3 w = vec3(e) / (float(dd) * float(u_escala));
            vec3 fc = vec3(cA) * w.x + vec3(cB) * w.y + vec3(cC) * w.z;
            col = clamp(ivec3(floor(fc + 0.001)), min(min(cA, cB), cC), max(max(cA, cB), cC));
            vec2 fu = vec2(tA) * w.x + vec2(tB) * w.y + vec2(tC) * w.z;
            ivec2 lo = min(min(tA, tB), tC), hi = max(max(tA, tB), tC);
            uv = clamp(ivec2(floor(fu + 0.001)), lo, hi);
            sub = clamp(ivec2(fract(fu + 0.001) * float(u_escala)), ivec2(0), ivec2(u_escala - 1));
            if (uv == hi) sub = ivec2(0);
            cuv = fu;
        }
    } else if (modo == 2u) {
        int a = bajo16(v_ex0.x);
        int pasos = int(v_ex0.x >> 16);
        int i = abs(((v_ex0.y & 1u) != 0u ? n.x : n.y) - a);
        ivec3 c0 = rgb(v_ex0.z), c1 = rgb(v_ex0.w);
        col = c0;
        if (pasos > 0) {
            ivec3 num = 2 * (c1 - c0) * i + pasos;
            col += ivec3(piso_div(num.x, 2 * pasos), piso_div(num.y, 2 * pasos), piso_div(num.z, 2 * pasos));
        }
        col = clamp(col, 0, 255);
    } else
#endif
    {
        col = clamp(ivec3(floor(v_color + 1.0 / 1024.0)), 0, 255);
#ifndef SIN_RECT
        if ((ix & 0x80000000u) != 0u) {
            ivec2 org = punto(v_info.w);
            ivec2 dd = n - org;
            ivec2 u0 = ivec2(floor(v_uv + 0.5));
            bool fx = (iy & 0x80000u) != 0u, fy = (iy & 0x100000u) != 0u;
            uv = ivec2(fx ? u0.x - dd.x : u0.x + dd.x, fy ? u0.y - dd.y : u0.y + dd.y);
            // Mirrored about the texel's top-left sample, which stays the console's.
            sub = ivec2(fx ? (u_escala - s.x) % u_escala : s.x, fy ? (u_escala - s.y) % u_escala : s.y);
            vec2 dentro = (vec2(s) + 0.5) / float(u_escala);
            cuv = vec2(uv) + vec2(fx ? 1.0 - dentro.x : dentro.x, fy ? 1.0 - dentro.y : dentro.y);
            gx = vec2(fx ? -1.0 : 1.0, 0.0) / float(u_escala);
            gy = vec2(0.0, fy ? -1.0 : 1.0) / float(u_escala);
        } else
#endif
        {
            vec2 f = v_uv + 1.0 / 1024.0;
            uv = ivec2(floor(f));
            if (v_lim.z > v_lim.x && v_lim.w > v_lim.y)
                uv = clamp(uv, ivec2(v_lim.xy), ivec2(v_lim.zw) - 1);
            sub = clamp(ivec2(fract(f) * float(u_escala)), ivec2(0), ivec2(u_escala - 1));
        }
    }
    bool stp = false;
    bool hd8 = false;  // col holds an 8-bit HD result
    ivec3 cv = col;
    if (tex) {
        uvec2 w = uvec2(uv & 255);
        uvec2 m = uvec2(iz & 31u, (iz >> 5) & 31u) * 8u;
        uvec2 o = uvec2((iz >> 10) & 31u, (iz >> 15) & 31u) * 8u;
        w = (w & ~m) | (o & m);
        ivec2 pag = ivec2(int(ix & 1023u), int((ix >> 10) & 511u));
        ivec2 clut = ivec2(int(iy & 1023u), int((iy >> 10) & 511u));
        uint prof = (ix >> 19) & 3u;
        uint texel;
        if (prof == 0u) {
            uint t = leer_vram(pag + ivec2(int(w.x >> 2), int(w.y)));
            texel = leer_vram(clut + ivec2(int((t >> ((w.x & 3u) * 4u)) & 15u), 0));
        } else if (prof == 1u) {
            uint t = leer_vram(pag + ivec2(int(w.x >> 1), int(w.y)));
            texel = leer_vram(clut + ivec2(int((t >> ((w.x & 1u) * 8u)) & 255u), 0));
        } else {
            texel = leer_alta(((pag + ivec2(w)) & ivec2(1023, 511)) * u_escala + sub);
        }
        bool cruda = (ix & 0x400000u) != 0u;
        bool hdi = false, hda = false;
#ifndef SIN_HD
        hdi = (iz & 0xA0000000u) == 0xA0000000u;
        hda = (iz & 0x90000000u) == 0x90000000u;
#endif
        if (texel == 0u && !hdi && !hda) discard;
        stp = texel >= 0x8000u;
        ivec3 tc = ivec3(int(texel & 31u), int((texel >> 5) & 31u), int((texel >> 10) & 31u));
        col = cruda ? tc << 3 : (tc * col) >> 4;
#ifndef SIN_HD
        if ((iz & 0x80000000u) != 0u) {
            // Into the HD image: kept half an HD texel inside the lim box, then by the
            // image's origin and size in game texels.
            vec2 tam = vec2(textureSize(u_hd, 0));
            vec2 c = cuv;
            if (v_lim.z > v_lim.x && v_lim.w > v_lim.y) {
                vec2 medio = 0.5 * u_hd_org.zw / tam;
                c = clamp(c, v_lim.xy + medio, max(v_lim.zw - medio, v_lim.xy + medio));
            }
            vec2 huv = (c - u_hd_org.xy) / u_hd_org.zw;
#ifndef SIN_HDI
            if (hdi) {
                // Indices in red: each neighbour's CLUT entry, bilinear over those present.
                vec2 q = huv * tam - 0.5;
                ivec2 i0 = ivec2(floor(q));
                vec2 f = q - vec2(i0);
                vec3 suma = vec3(0.0);
                float cob = 0.0, mayor = -1.0;
                for (int j = 0; j < 4; j++) {
                    ivec2 o = ivec2(j & 1, j >> 1);
                    float w = (o.x == 1 ? f.x : 1.0 - f.x) * (o.y == 1 ? f.y : 1.0 - f.y);
                    ivec2 t = clamp(i0 + o, ivec2(0), ivec2(tam) - 1);
                    int idx = int(texelFetch(u_hd, t, 0).r * 15.0 + 0.5);
                    if (idx == 0) continue;
                    uint e = leer_vram(clut + ivec2(idx, 0));
                    if (e == 0u) continue;
                    suma += w * vec3(float(e & 31u), float((e >> 5) & 31u), float((e >> 10) & 31u));
                    cob += w;
                    if (w > mayor) {
                        mayor = w;
                        stp = e >= 0x8000u;
                    }
                }
                if (cob < 0.5) discard;
                vec3 hf = suma / cob;
                col = clamp(ivec3(floor((cruda ? hf * 8.0 : hf * vec3(cv) / 16.0) + 0.5)), 0, 255);
                hd8 = true;
            } else
#endif
            {
                vec4 m = textureGrad(u_hd, huv, gx / u_hd_org.zw, gy / u_hd_org.zw);
                if (hda && m.a < 0.5) discard;
                ivec3 hc = ivec3(floor(m.rgb * 255.0 + 0.5));
                col = cruda ? hc : clamp((hc * cv) >> 7, 0, 255);
                if (hda) stp = texel >= 0x8000u;
                hd8 = true;
            }
        }
#endif
    }
    if ((ix & 0x800000u) != 0u && !hd8) col += TRAMA[(n.y & 3) * 4 + (n.x & 3)];
    col = clamp(col, 0, 255);
    ivec3 c5 = col >> 3;
#ifndef SIN_MEZCLA
    bool probar = (ix & 0x40000000u) != 0u;
    bool mezcla = (ix & 0x4000000u) != 0u && (!tex || stp);
    if (probar || mezcla) {
    uint d = leer_alta(alta);
        if (probar && d >= 0x8000u) discard;
        if (mezcla) {
            ivec3 dc = ivec3(int(d & 31u), int((d >> 5) & 31u), int((d >> 10) & 31u));
            uint mm = (ix >> 27) & 3u;
            if (mm == 0u) c5 = (dc + c5) >> 1;
            else if (mm == 1u) c5 = min(dc + c5, 31);
            else if (mm == 2u) c5 = max(dc - c5, 0);
            else c5 = min(dc + (col >> 5), 31);
        }
    }
#endif
    bool fijar = (ix & 0x20000000u) != 0u;
    bool mezclado = false;
#ifndef SIN_MEZCLA
    mezclado = mezcla;
#endif
    if (hd8 && !mezclado)
        o_color = vec4(vec3(col) / 255.0, (stp || fijar) ? 1.0 : 0.0);
    else
        o_color = vec4(vec3((c5 << 3) | (c5 >> 2)) / 255.0, (stp || fijar) ? 1.0 : 0.0);
}
)";

// A four-vertex strip over the VRAM rectangle u_rect (uploads and copies), or over the
// whole viewport when u_rect is (0, 0, 1024, 512).
static const char VERTICES_PASADA[] = R"(
uniform ivec4 u_rect;
void main() {
    vec2 e = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    vec2 p = (vec2(u_rect.xy) + e * vec2(u_rect.zw)) / vec2(1024.0, 512.0);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Over the whole viewport; v_t runs 0..1 across it, left to right and top to bottom,
// interpolated as the platform's own picture quad interpolates its coordinates.
static const char VERTICES_VISTA[] = R"(
out vec2 v_t;
void main() {
    vec2 e = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    v_t = e;
    gl_Position = vec4(e.x * 2.0 - 1.0, 1.0 - e.y * 2.0, 0.0, 1.0);
}
)";

// The display quad, placed and interpolated exactly as the platform places its own
// picture quad (corner 0 top left, NDC from window pixels), so both paths sample the
// same texels.
static const char VERTICES_PANTALLA[] = R"(
uniform vec4 u_destino;
out vec2 v_t;
void main() {
    vec2 e = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    v_t = e;
    gl_Position = vec4(mix(u_destino.xy, u_destino.zw, e), 0.0, 1.0);
}
)";

// Uploads (SUBIDA: the word from the staging texture) and copies (the word from the
// sampling copy, every sub-pixel): the mask test and mask setting are shared.
static const char PASADA[] = R"(
uniform int u_escala;
uniform sampler2D u_vram;
uniform highp usampler2D u_datos;
uniform ivec4 u_rect;
uniform ivec2 u_origen;
uniform ivec2 u_banderas;
out vec4 o_color;
void main() {
    ivec2 alta = ivec2(gl_FragCoord.xy);
    ivec2 n = alta / u_escala;
#ifdef SUBIDA
    uint w = texelFetch(u_datos, n - u_rect.xy + u_origen, 0).r;
#else
    ivec2 s = alta - n * u_escala;
    uint w = a16(texelFetch(u_vram, ((n + u_origen) & ivec2(1023, 511)) * u_escala + s, 0));
#endif
    if (u_banderas.y != 0 && a16(texelFetch(u_vram, alta, 0)) >= 0x8000u) discard;
    if (u_banderas.x != 0) w |= 0x8000u;
    o_color = de16(w);
}
)";

// Reduces the scaled VRAM to one texel per console pixel by taking the top-left sub-pixel of each
// block: at scale 4, fragment (3, 2) reads texel (12, 8). There is no averaging, because that
// sub-pixel holds the exact integer result and a blend of neighbours would yield words the console
// never wrote.
static const char COPIA_1X[] = R"(
uniform int u_escala;
uniform sampler2D u_vram;
out vec4 o_color;
void main() { o_color = texelFetch(u_vram, ivec2(gl_FragCoord.xy) * u_escala, 0); }
)";

// Three paths. With u_24 the rectangle is read as packed bytes: from u_pant.x = 0, pixel 1 takes
// bytes 3, 4 and 5, the high half of word 1 and all of word 2. With u_banderas.x at 0 the nearest
// texel is shown. Otherwise up to 4 x 4 bilinear taps cover one output pixel: 1280 texels over 720
// pixels make a step of 1.78, so two taps at about -0.44 and +0.44; when enlarging, it is one
// plain bilinear tap. Clamping to lo and hi keeps VRAM outside the display from bleeding in at the
// borders. texel() completes channels whose low three bits are zero, 248 becoming 255.
static const char PRESENTAR[] = R"(
uniform int u_escala;
uniform sampler2D u_vram;
uniform ivec4 u_pant;
uniform ivec4 u_vp;
uniform int u_24;
uniform ivec2 u_banderas;
in vec2 v_t;
out vec4 o_color;
ivec2 envolver(ivec2 p) {
    ivec2 t = textureSize(u_vram, 0);
    return ((p % t) + t) % t;
}
vec3 texel(ivec2 p) {
    ivec3 v = ivec3(texelFetch(u_vram, envolver(p), 0).rgb * 255.0 + 0.5);
    bvec3 bajo = equal(v & 7, ivec3(0));
    ivec3 r = ivec3(bajo.x ? v.x | (v.x >> 5) : v.x, bajo.y ? v.y | (v.y >> 5) : v.y, bajo.z ? v.z | (v.z >> 5) : v.z);
    return vec3(r) / 255.0;
}
uint byte_vram(int fila, int i) {
    uint w = a16(texelFetch(u_vram, ivec2((i >> 1) & 1023, fila & 511) * u_escala, 0));
    return (i & 1) == 0 ? (w & 255u) : (w >> 8);
}
void main() {
    vec2 t = v_t;
    if (u_24 != 0) {
        ivec2 nn = clamp(ivec2(floor(t * vec2(u_pant.zw))), ivec2(0), u_pant.zw - 1);
        int fila = u_pant.y + nn.y;
        int b = u_pant.x * 2 + nn.x * 3;
        o_color = vec4(float(byte_vram(fila, b)), float(byte_vram(fila, b + 1)), float(byte_vram(fila, b + 2)), 255.0) / 255.0;
        return;
    }
    float S = float(u_escala);
    vec2 nativo = vec2(u_pant.xy) + t * vec2(u_pant.zw);
    if (u_banderas.x == 0) {
        o_color = vec4(texel(ivec2(floor(nativo * S))), 1.0);
        return;
    }
    vec2 paso = vec2(u_pant.zw) * S / vec2(u_vp.zw);
    ivec2 nm = clamp(ivec2(ceil(paso)), ivec2(1), ivec2(4));
    vec2 ext = max(paso, vec2(1.0));
    vec2 lo = vec2(u_pant.xy) * S, hi = vec2(u_pant.xy + u_pant.zw) * S - 1.0;
    vec3 suma = vec3(0.0);
    for (int j = 0; j < nm.y; j++)
        for (int i = 0; i < nm.x; i++) {
            vec2 q = nativo * S + (vec2(i, j) + 0.5) / vec2(nm) * ext - 0.5 * ext - 0.5;
            q = clamp(q, lo, hi);
            vec2 b = floor(q), f = q - b;
            ivec2 p = ivec2(b);
            ivec2 p1 = ivec2(min(b + 1.0, hi));
            vec3 c = mix(mix(texel(p), texel(ivec2(p1.x, p.y)), f.x), mix(texel(ivec2(p.x, p1.y)), texel(p1), f.x), f.y);
            suma += c;
        }
    o_color = vec4(suma / float(nm.x * nm.y), 1.0);
}
)";

// Draws the part of the HD image given by u_recorte, origin in xy and size in zw, both in texture
// coordinates from 0 to 1. u_alfa.x scales the opacity and u_alfa.y the brightness. Colour is not
// multiplied by alpha here, so the blend state in force at the draw has to do it.
static const char IMAGEN_FINAL[] = R"(
uniform sampler2D u_hd;
uniform ivec4 u_vp;
uniform vec4 u_recorte;
uniform vec4 u_alfa;
in vec2 v_t;
out vec4 o_color;
void main() {
    vec2 t = v_t;
    vec4 c = texture(u_hd, u_recorte.xy + t * u_recorte.zw);
    o_color = vec4(c.rgb * u_alfa.y, c.a * u_alfa.x);
}
)";

// The HD image draw for targets whose pixels are not read: it outputs colour and opacity and
// leaves the mixing to the blend state, whereas the HD branch of the primitive program mixes with
// the VRAM texel itself. One source serves two programs, hd_malla in VRAM space and hd_triangulos
// in 320 x 240 space. The 0.002 threshold is about half a step of an 8-bit alpha, so what it
// discards would hardly have changed the target.
static const char HD_SIN_DESTINO[] = R"(
uniform sampler2D u_hd;
in vec3 v_color;
in vec2 v_uv;
flat in vec4 v_lim;
out vec4 o_color;
void main() {
    o_color = muestra_hd(u_hd, v_uv, v_lim, v_color);
    if (o_color.a <= 0.002) discard;
}
)";

// Sharp text over the output: positions in VRAM pixels mapped from the display
// rectangle u_pant to the viewport.
static const char VERTICES_TEXTO[] = R"(
uniform vec4 u_pant;
in vec2 a_pos;
in vec3 a_color;
in vec2 a_uv;
in uvec4 a_info;
in vec4 a_lim;
out vec3 v_color;
out vec2 v_uv;
flat out uint v_cruda;
flat out vec4 v_lim;
void main() {
    vec2 q = (a_pos - u_pant.xy) / u_pant.zw;
    gl_Position = vec4(q.x * 2.0 - 1.0, 1.0 - q.y * 2.0, 0.0, 1.0);
    v_color = a_color;
    v_uv = a_uv;
    v_cruda = a_info.x & 1u;
    v_lim = a_lim;
}
)";

// With u_banderas.x at 1 the image holds indices in red, 0 to 15, looked up in u_clut, whose
// colours run on the 0 to 31 scale and whose alpha marks an entry as present. Colour is averaged
// over the present neighbours only and divided by their weight, so empty ones do not darken the
// edges of a glyph. The weight becomes the opacity through smoothstep: two present neighbours of
// 0.25 each give 0.5 and so alpha 0.5, where the primitive program makes a hard cut. A v_color of
// 128 is neutral: 31 * 128 / 16 equals the raw 31 * 8 = 248.
static const char TEXTO_NITIDO[] = R"(
uniform sampler2D u_hd;
uniform vec4 u_hd_org;
uniform ivec2 u_banderas;
uniform vec4 u_clut[16];
in vec3 v_color;
in vec2 v_uv;
flat in uint v_cruda;
flat in vec4 v_lim;
out vec4 o_color;
void main() {
    vec2 tam = vec2(textureSize(u_hd, 0));
    vec2 c = v_uv;
    if (v_lim.z > v_lim.x && v_lim.w > v_lim.y) {
        vec2 medio = 0.5 * u_hd_org.zw / tam;
        c = clamp(c, v_lim.xy + medio, max(v_lim.zw - medio, v_lim.xy + medio));
    }
    vec2 huv = (c - u_hd_org.xy) / u_hd_org.zw;
    if (u_banderas.x == 1) {
        vec2 q = huv * tam - 0.5;
        ivec2 i0 = ivec2(floor(q));
        vec2 f = q - vec2(i0);
        vec3 suma = vec3(0.0);
        float cob = 0.0;
        for (int j = 0; j < 4; j++) {
            ivec2 o = ivec2(j & 1, j >> 1);
            float w = (o.x == 1 ? f.x : 1.0 - f.x) * (o.y == 1 ? f.y : 1.0 - f.y);
            int idx = int(texelFetch(u_hd, clamp(i0 + o, ivec2(0), ivec2(tam) - 1), 0).r * 15.0 + 0.5);
            vec4 e = u_clut[idx];
            if (idx == 0 || e.a < 0.5) continue;
            suma += w * e.rgb;
            cob += w;
        }
        if (cob <= 0.001) discard;
        vec3 hf = suma / cob;
        vec3 col = v_cruda != 0u ? hf * 8.0 : hf * v_color / 16.0;
        o_color = vec4(min(col / 255.0, vec3(1.0)), smoothstep(0.3, 0.7, cob));
        return;
    }
    vec4 m = texture(u_hd, huv);
    if (m.a <= 0.01) discard;
    vec3 col = v_cruda != 0u ? m.rgb : min(m.rgb * v_color / 128.0, vec3(1.0));
    o_color = vec4(col, m.a);
}
)";

// Fills the viewport with one fixed colour, using no texture or uniform, so its result depends on
// nothing but the program and the draw itself.
static const char PRUEBA[] = R"(
in vec2 v_t;
out vec4 o_color;
void main() { o_color = vec4(0.2, 0.3, 0.5, 1.0); }
)";

// GLSL demands #version before anything else in a shader, so one of these three headers has to be
// the first piece handed to the compiler.
static const char CABECERA_ES[] = "#version 300 es\n";
static const char CABECERA_GL[] = "#version 330 core\n";
// With "require", a driver lacking the extension refuses to compile the shader. gl_preparar_fetch
// relies on that refusal to learn whether the feature exists.
static const char CABECERA_FETCH[] = "#version 300 es\n#extension GL_EXT_shader_framebuffer_fetch : require\n";
// GLSL ES gives fragment shaders no default precision for float or for usampler2D, and its default
// for int is only mediump. The packed 32-bit words and the products of the edge functions need the
// full highp range.
static const char PRECISION_ES[] =
    "precision highp float;\nprecision highp int;\nprecision highp sampler2D;\nprecision highp usampler2D;\n";

// The index in this table is the attribute's location in every program, so one vertex layout can
// feed them all. A name that a program lacks is ignored when bound: the text program has no a_ex0
// or a_ex1, yet its a_lim still sits at location 6.
static const char *const ATRIBUTOS[7] = {"a_pos", "a_color", "a_uv", "a_info", "a_ex0", "a_ex1", "a_lim"};

// Does nothing when the caller passes no buffer or a size below 1. Longer texts are cut to fit and
// always end in a null: a buffer of 64 keeps at most 63 characters.
static void copiar_error(char *error, int32_t tamano, const char *texto) {
    if (!error || tamano < 1) return;
    snprintf(error, (size_t)tamano, "%s", texto);
}

// The scale as a constant: the uniform's declaration becomes a definition.
static std::string con_escala(const char *fuente, int32_t escala) {
    // Programs with a single fragment part pass null for the second one, which becomes an empty
    // string here and so an empty piece of the shader.
    std::string s = fuente ? fuente : "";
    // The search is for this exact text, newline included. A source that spells the declaration
    // differently keeps a real uniform, which enlazar_programa then sets after linking.
    static const char DECL[] = "uniform int u_escala;\n";
    size_t p = s.find(DECL);
    // A source without the declaration passes through unchanged. PRIMITIVA_2 is one: it uses the
    // macro that PRIMITIVA_1 defines just before it in the same shader.
    if (p != std::string::npos) {
        char def[40];
        snprintf(def, sizeof def, "#define u_escala %d\n", (int)escala);
        // sizeof counts the closing null, hence the - 1. The scale is now baked into the text, so
        // a change of b->escala only takes effect in programs built afterwards.
        s.replace(p, sizeof DECL - 1, def);
    }
    return s;
}

// Joins the n pieces as one source and compiles them; a macro or function in one piece is
// therefore visible in the later ones. Returns a shader the caller must delete, or 0, which GL
// never uses as a shader name, after copying the driver's log to error.
static uint32_t compilar_shader(BackendGl *b, uint32_t etapa, const char *const *fuentes, int n, char *error,
                                int32_t tamano) {
    FuncionesGl &gl = b->gl;
    uint32_t sh = gl.CreateShader(etapa);
    // The null lengths tell GL that each piece ends at its null character.
    gl.ShaderSource(sh, n, fuentes, nullptr);
    gl.CompileShader(sh);
    int ok = 0;
    gl.GetShaderiv(sh, GLV_COMPILE_STATUS, &ok);
    if (ok) return sh;
    char log[2048] = "";
    gl.GetShaderInfoLog(sh, (int)sizeof log, nullptr, log);
    // Some failures leave the driver's log empty; the fixed text keeps the caller from reporting a
    // blank error.
    copiar_error(error, tamano, log[0] ? log : "shader sin compilar");
    gl.DeleteShader(sh);
    return 0;
}

// Builds one program from a header, a vertex source and one or two fragment parts. Returns 0 with
// p filled in, or -1 with the reason in error and p untouched, since p is written only after a
// successful link. A program already held in p is overwritten, not deleted. On success the new
// program is left current, so a caller in the middle of drawing must bind its own again.
static int enlazar_programa(BackendGl *b, ProgramaGl *p, const std::string &cabecera, const char *vertices,
                            const char *frag1, const char *frag2, char *error, int32_t tamano) {
    FuncionesGl &gl = b->gl;
    std::string vs = con_escala(vertices, b->escala), f1 = con_escala(frag1, b->escala),
                f2 = con_escala(frag2, b->escala);
    const char *fv[2] = {cabecera.c_str(), vs.c_str()};
    // The order matters: the header carries #version, CONVERSIONES must come before the code that
    // calls it, and the second part continues the main() opened in the first. For the primitive
    // program neither part compiles without the other.
    const char *ff[4] = {cabecera.c_str(), CONVERSIONES, f1.c_str(), f2.c_str()};
    uint32_t sv = compilar_shader(b, GLV_VERTEX_SHADER, fv, 2, error, tamano);
    if (!sv) return -1;
    uint32_t sf = compilar_shader(b, GLV_FRAGMENT_SHADER, ff, 4, error, tamano);
    if (!sf) {
        // The vertex shader has no program to own it yet, so this early return has to free it.
        gl.DeleteShader(sv);
        return -1;
    }
    uint32_t prog = gl.CreateProgram();
    gl.AttachShader(prog, sv);
    gl.AttachShader(prog, sf);
    // Bindings only count at the next link, so they have to be made before LinkProgram.
    for (uint32_t i = 0; i < 7; i++) gl.BindAttribLocation(prog, i, ATRIBUTOS[i]);
    gl.LinkProgram(prog);
    // Deleting an attached shader only marks it; GL frees it along with the program. Doing it here
    // covers both the success and the failure of the link.
    gl.DeleteShader(sv);
    gl.DeleteShader(sf);
    int ok = 0;
    gl.GetProgramiv(prog, GLV_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = "";
        gl.GetProgramInfoLog(prog, (int)sizeof log, nullptr, log);
        copiar_error(error, tamano, log[0] ? log : "programa sin enlazar");
        gl.DeleteProgram(prog);
        return -1;
    }
    memset(p, 0, sizeof *p);
    p->programa = prog;
    // A name the linked program does not use gets location -1, which the checks below test for.
    // One list can thus serve every program.
    static const char *const NOMBRES[13] = {"u_escala", "u_vram",     "u_datos", "u_rect", "u_origen",
                                            "u_banderas", "u_pant",   "u_vp",    "u_24",   "u_hd",
                                            "u_hd_org", "u_alfa",     "u_recorte"};
    // The locations are written as an array over consecutive int32_t fields of ProgramaGl,
    // starting at u_escala. Those 13 fields must stay adjacent and in the order of NOMBRES:
    // swapping two of them in the struct would send values to the wrong uniforms without any
    // compile error.
    int32_t *loc = &p->u_escala;
    for (int i = 0; i < 13; i++) loc[i] = gl.GetUniformLocation(prog, NOMBRES[i]);
    // Uniform1i acts on the current program, so it has to be bound first. The values stay with the
    // program, which means the texture units need setting only once.
    gl.UseProgram(prog);
    // After con_escala has replaced the declaration the uniform no longer exists, its location is
    // -1 and this line is skipped.
    if (p->u_escala >= 0) gl.Uniform1i(p->u_escala, b->escala);
    // Fixed texture units for every program: 0 for VRAM, 1 for the upload data and 2 for the HD
    // image. Code that binds textures has to follow the same numbers.
    if (p->u_vram >= 0) gl.Uniform1i(p->u_vram, 0);
    if (p->u_datos >= 0) gl.Uniform1i(p->u_datos, 1);
    if (p->u_hd >= 0) gl.Uniform1i(p->u_hd, 2);
    return 0;
}

// Puts together the start of a shader: version and extension first, then the #define switches,
// then the precision lines. The extension directive has to precede any ordinary statement, and the
// precision lines are such statements. The fetch form takes the ES header whatever b->es says.
static std::string cabecera(const BackendGl *b, bool fetch, const char *interruptores) {
    std::string s = fetch ? CABECERA_FETCH : (b->es ? CABECERA_ES : CABECERA_GL);
    if (interruptores) s += interruptores;
    if (b->es || fetch) s += PRECISION_ES;
    return s;
}

// The four edits of the framebuffer-fetch form: the output reads the pixel under the
// fragment, and both destination reads take that value. False when a text is missing.
static bool editar_fetch(std::string &f1, std::string &f2) {
    // One edit: find de in *s, then either put a after it (insertar) or replace it with a. The
    // texts must match the shader sources character by character, indentation included, so
    // touching one of those lines in PRIMITIVA_1 or PRIMITIVA_2 means touching it here as well.
    struct Cambio {
        std::string *s;
        const char *de, *a;
        bool insertar;
    } cambios[4] = {
        {&f1, "out vec4 o_color;\n", "inout highp vec4 o_color;\n", false},
        {&f1, "void main() {\n", "  vec4 o_destino = o_color;\n", true},
        {&f1, "    vec4 d = texelFetch(u_vram, alta, 0);\n", "    vec4 d = o_destino;\n", false},
        {&f2, "    uint d = leer_alta(alta);\n", "    uint d = a16(o_destino);\n", false},
    };
    for (const Cambio &c : cambios) {
        // Only the first match is edited, so each text should occur once in its source.
        size_t p = c.s->find(c.de);
        // Edits already made stay in the strings, so after a false both are half converted and
        // must not be compiled.
        if (p == std::string::npos) return false;
        // The insertion lands just inside main(), before any write to o_color. The inout variable
        // still holds the destination pixel at that point, and o_destino keeps it for the later
        // reads.
        if (c.insertar)
            c.s->insert(p + strlen(c.de), c.a);
        else
            c.s->replace(p, strlen(c.de), c.a);
    }
    return true;
}

// When set, it replaces PRIMITIVA_1 in the variants compiled from then on; null brings the
// built-in source back. Variants already cached are not rebuilt. Only the pointer is kept, so the
// text has to outlive its use.
static const char *fuente_variante_prueba = nullptr;
void gl_prueba_fuente_variante(const char *fuente) { fuente_variante_prueba = fuente; }

// Builds every program that does not depend on a variant key. Needs a current GL context, with
// b->gl, b->es and b->escala already set. Returns -1 at the first required program that fails,
// with the reason in error; those built before it remain in b for gl_borrar_programas. The fetch
// form, the test program and the sharp text are optional, and their failure does not change the
// result.
int gl_crear_programas(BackendGl *b, char *error, int32_t tamano) {
    std::string h = cabecera(b, false, nullptr);
    // The programs that share the plain header. Those that need an extra #define are linked
    // separately below.
    struct Fijo {
        ProgramaGl *p;
        const char *v, *f1, *f2;
    } fijos[] = {
        {&b->principal, VERTICES_PRIMITIVA, PRIMITIVA_1, PRIMITIVA_2},
        {&b->copia_vram, VERTICES_PASADA, PASADA, nullptr},
        {&b->copia_1x, VERTICES_PASADA, COPIA_1X, nullptr},
        {&b->presentar, VERTICES_PANTALLA, PRESENTAR, nullptr},
        {&b->imagen_final, VERTICES_VISTA, IMAGEN_FINAL, nullptr},
        {&b->hd_malla, VERTICES_PRIMITIVA, HD_SIN_DESTINO, nullptr},
    };
    for (const Fijo &f : fijos)
        if (enlazar_programa(b, f.p, h, f.v, f.f1, f.f2, error, tamano) < 0) return -1;
    // SUBIDA switches PASADA from the VRAM copy to the staging texture u_datos. The define may
    // follow the precision lines because, unlike #version, it can stand anywhere before its first
    // use.
    if (enlazar_programa(b, &b->subida_vram, h + "#define SUBIDA\n", VERTICES_PASADA, PASADA, nullptr, error,
                         tamano) < 0)
        return -1;
    // The same fragment source as hd_malla; only the vertex shader's output space changes.
    if (enlazar_programa(b, &b->hd_triangulos, h + "#define PANTALLA_320\n", VERTICES_PRIMITIVA, HD_SIN_DESTINO,
                         nullptr, error, tamano) < 0)
        return -1;
    // This uniform belongs to the display program alone and is not among the 13 common names, so
    // its location is kept in the back-end itself.
    b->u_destino = b->gl.GetUniformLocation(b->presentar.programa, "u_destino");
    gl_preparar_fetch(b);
    // Receives the messages of the optional programs, which nobody reads.
    char descartado[64];
    // The result is ignored on purpose: after a failure b->prueba is simply left as it was.
    enlazar_programa(b, &b->prueba, h, VERTICES_VISTA, PRUEBA, nullptr, descartado, sizeof descartado);
    // Without its program the sharp-text layer stays off.
    if (enlazar_programa(b, &b->texto_nitido, h, VERTICES_TEXTO, TEXTO_NITIDO, nullptr, descartado,
                         sizeof descartado) < 0)
        memset(&b->texto_nitido, 0, sizeof b->texto_nitido);
    // Each array element is looked up by its own name, "u_clut[0]" to "u_clut[15]". Without the
    // text program the locations are -1, a value for which GL ignores uniform writes.
    for (int i = 0; i < 16; i++) {
        char nombre[16];
        snprintf(nombre, sizeof nombre, "u_clut[%d]", i);
        b->u_clut[i] = b->texto_nitido.programa ? b->gl.GetUniformLocation(b->texto_nitido.programa, nombre) : -1;
    }
    return 0;
}

// Finds out whether the driver supports framebuffer fetch by building the primitive program in
// that form: compiling and linking it is the whole test. On desktop GL it is not attempted and
// fetch_disponible stays 0. gl_compilar_variante consults that flag, so this has to run before any
// fetch variant is requested.
void gl_preparar_fetch(BackendGl *b) {
    b->fetch_disponible = 0;
    if (b->es) {
        // Working copies: the edits must not reach the constants, from which the ordinary form and
        // its variants are built.
        std::string f1 = PRIMITIVA_1, f2 = PRIMITIVA_2;
        char error[256];
        if (editar_fetch(f1, f2) && enlazar_programa(b, &b->principal_fetch, cabecera(b, true, nullptr),
                                                     VERTICES_PRIMITIVA, f1.c_str(), f2.c_str(), error,
                                                     sizeof error) == 0)
            b->fetch_disponible = 1;
        // The fetch form is put to use as soon as it is available; the two fields are separate, so
        // use can be turned off without losing the fact that it works.
        b->fetch_en_uso = b->fetch_disponible;
        fprintf(stderr, "[info] gpu    framebuffer fetch: %s\n",
                b->fetch_disponible ? "sí (la mezcla lee el destino sin copias)" : "no (copias)");
    }
}

// Entry i is the switch for bit i of a variant's key: key 5 (bits 0 and 2) defines SIN_HD and
// SIN_MEZCLA. Reordering the entries changes what every key means. Most switches remove a path, so
// a variant suits only draws that do not need it: SIN_MEZCLA drops the mask test along with the
// blend, and under SIN_EXACTO an exact triangle would fall through to the interpolated path.
static const char *const INTERRUPTORES[9] = {
    "#define SIN_HD\n",  "#define SIN_EXACTO\n",     "#define SIN_MEZCLA\n",      "#define TRIVIAL\n",
    "#define SIN_RECT\n", "#define SIN_HDI\n",        "#define EXACTO_HW_PURO\n", "#define SIN_HD_PANTALLA\n",
    "#define EXACTO_SIEMPRE\n",
};

// Returns the primitive program for a key, compiling it on first request and keeping it in
// b->variantes. If it cannot be built, the full program is returned, so the caller always has
// something to draw with. A first request compiles and links on the spot and leaves another
// program current, so the caller must bind the returned one afterwards.
ProgramaGl *gl_compilar_variante(BackendGl *b, bool fetch, uint32_t clave) {
    // Nine switches, nine bits: the mask keeps the index into the tables within 0 to 511.
    clave &= 0x1FF;
    // Without fetch support the request quietly becomes one for the ordinary form. That program
    // reads the destination through u_vram, so the caller has to have that texture up to date.
    fetch = fetch && b->fetch_disponible;
    ProgramaGl *base = fetch ? &b->principal_fetch : &b->principal;
    // No switches means the full program, which already exists; key 0 therefore never takes a slot
    // in the table.
    if (clave == 0) return base;
    int f = fetch ? 1 : 0;
    // 0 is not tried yet, 1 is ready and -1 is failed. It is a reference, so the assignment
    // further down is stored in the table.
    int32_t &estado = b->estado_variantes[f][clave];
    if (estado == 1) return &b->variantes[f][clave];
    // A failed key is not tried again; otherwise each draw that asked for it would pay for another
    // compilation.
    if (estado < 0) return base;
    std::string interruptores;
    for (int i = 0; i < 9; i++)
        if (clave & (1u << i)) interruptores += INTERRUPTORES[i];
    std::string h = cabecera(b, fetch, interruptores.c_str());
    // Copies again, because editar_fetch modifies them. A replacement source goes through the same
    // edits as the built-in one.
    std::string f1 = fuente_variante_prueba ? fuente_variante_prueba : PRIMITIVA_1, f2 = PRIMITIVA_2;
    char error[2048] = "";
    // A missing text counts as a failed variant: compilation is skipped and the caller gets the
    // full program.
    bool ok = !fetch || editar_fetch(f1, f2);
    if (!ok) snprintf(error, sizeof error, "falta un texto de la forma con fetch");
    if (ok)
        ok = enlazar_programa(b, &b->variantes[f][clave], h, VERTICES_PRIMITIVA, f1.c_str(), f2.c_str(), error,
                              sizeof error) == 0;
    // Recorded for both outcomes and before returning, so each key is compiled at most once per
    // form.
    estado = ok ? 1 : -1;
    if (ok)
        gl_registrar(2, "variante %d del dibujo (fetch %d): %s", (int)clave, f, "compilada");
    else
        gl_registrar(1, "variante %d del dibujo (fetch %d): %s", (int)clave, f, error);
    return ok ? &b->variantes[f][clave] : base;
}

// Reports the table entry without compiling anything: 1 ready, -1 failed, 0 not tried or b null.
// Key 0 stays at 0 here even though its program is usable. The fetch argument is taken as given,
// so without fetch support a variant requested with fetch shows up under false, where
// gl_compilar_variante stored it.
int gl_estado_variante(const BackendGl *b, bool fetch, uint32_t clave) {
    return b ? b->estado_variantes[fetch ? 1 : 0][clave & 0x1FF] : 0;
}

// Releases the GL programs and needs the context that created them to be current. It does not
// clear the handles or the variant states in b, so they no longer refer to live programs after
// this call.
void gl_borrar_programas(BackendGl *b) {
    FuncionesGl &gl = b->gl;
    ProgramaGl *fijos[] = {&b->principal,  &b->principal_fetch, &b->subida_vram,   &b->copia_vram,
                           &b->copia_1x,   &b->presentar,       &b->imagen_final,  &b->hd_triangulos,
                           &b->hd_malla,   &b->prueba,          &b->texto_nitido};
    // A zero handle means the program was never built, as with the fetch form on desktop GL or
    // after gl_crear_programas stopped halfway. That relies on b having started zeroed.
    for (ProgramaGl *p : fijos)
        if (p->programa) gl.DeleteProgram(p->programa);
    // Only entries in state 1 own a program. Failed keys were answered with the full program,
    // which is deleted above and never stored in this table, so nothing is deleted twice.
    for (int f = 0; f < 2; f++)
        for (int k = 0; k < GL_VARIANTES; k++)
            if (b->estado_variantes[f][k] == 1) gl.DeleteProgram(b->variantes[f][k].programa);
}
