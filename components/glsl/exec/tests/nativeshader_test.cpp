/*
 * Checks the colours GLSL shaders give, point by point, against C++ references that repeat the
 * same arithmetic and against a second backend. The kShaders table feeds both the reference test
 * and the comparison of native code with the bytecode machine; shared conformance cases from
 * another header go through both kinds of check too. Whatever the test, a CompilerScope first
 * selects the backend, a Shader is then loaded under it, and its at() shades single points.
 * Distances in ulps decide whether two channels agree. The last two tests use hand-worked colours
 * for indices out of range and for the loop budget.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "glslclosures/bsdflist.h"
#include "glslconformance/cases.h"
#include "native_testing.h"

using namespace NativeTesting;
using Rgba = std::array<float, 4>;

namespace {

// Distance in units in the last place (0: the same bits).
long ulps(float a, float b) {
  // Two NaNs count as equal whatever their bits. A NaN against a number gives 2^40, more than two
  // floats can be apart (under 2^32), so no tolerance in use accepts it. The shift needs a long of
  // more than 32 bits.
  if (std::isnan(a) || std::isnan(b)) return (std::isnan(a) && std::isnan(b)) ? 0 : 1L << 40;
  std::int32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  // Negative floats have the sign bit set, and their integers grow as the floats fall. The
  // subtraction turns them round into one rising scale: -0.0 becomes 0, the same as +0.0, and the
  // smallest negative value becomes -1, two steps from the smallest positive one.
  if (x < 0) x = INT32_MIN - x;
  if (y < 0) y = INT32_MIN - y;
  // Widened before subtracting, since the difference of two 32-bit values can overflow 32 bits.
  return std::labs(long(x) - long(y));
}

struct Conformance {
  const char* name;
  const char* source;
  // May be null, in which case the shader is only compared between the two backends.
  std::function<Rgba(float u, float v)> reference;
  long tolerance;  // ulps: 1 where the shader calls transcendental functions
};

float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }

// With a tolerance of 0, a reference has to follow its shader operation by operation in float; an
// equal formula in another order may round differently and fail.
const Conformance kShaders[] = {
    {"arithmetic",
     "void main() { vec2 p = gl_TexCoord[0].xy; gl_FragColor = vec4(p.x * p.y + 0.5, p.x - p.y / 3.0, -p.x, 0.25); }",
     [](float u, float v) {
       return Rgba{u * v + 0.5f, u - v / 3.0f, -u, 0.25f};
     },
     0},
    {"swizzle stores",
     "void main() { vec2 p = gl_TexCoord[0].xy; vec4 c = vec4(0.0); c.zx = p; c.y = c.x * 2.0; c.w = c.z;"
     " c.xy += vec2(1.0, 2.0); gl_FragColor = c.wzyx; }",
     [](float u, float v) {
       // The store to c.zx puts u in z and v in x; then y = 2v and w = u. After the addition x = v
       // + 1 and y = 2v + 2, and reading wzyx gives u, u, 2v + 2, v + 1.
       return Rgba{u, u, 2.0f * v + 2.0f, v + 1.0f};
     },
     0},
    {"vector arithmetic with scalars",
     "void main() { vec3 a = gl_TexCoord[0].xyx * 2.0 - 1.0; vec3 b = 3.0 / (a * a + 1.0); b *= 0.5;"
     " gl_FragColor = vec4(b - a.zyx, 1.0); }",
     [](float u, float v) {
       const float a[3] = {u * 2.0f - 1.0f, v * 2.0f - 1.0f, u * 2.0f - 1.0f};
       float b[3];
       for (int k = 0; k < 3; ++k) b[k] = 3.0f / (a[k] * a[k] + 1.0f) * 0.5f;
       // The swizzle a.zyx reverses the operand, so b[0] meets a[2].
       return Rgba{b[0] - a[2], b[1] - a[1], b[2] - a[0], 1.0f};
     },
     0},
    {"for loop with break",
     "void main() { vec2 p = gl_TexCoord[0].xy; float s = 0.0; for (int i = 0; i < 10; i++) {"
     " if (float(i) > p.x * 5.0 + 5.0) break; s += float(i) * p.y; } gl_FragColor = vec4(s, 0.0, 0.0, 1.0); }",
     [](float u, float v) {
       float s = 0.0f;
       for (int i = 0; i < 10; i++) {
         // At u = 0 the limit is 5: turns 0 to 5 are summed, i = 6 breaks, and s is 15v.
         if (float(i) > u * 5.0f + 5.0f) break;
         s += float(i) * v;
       }
       return Rgba{s, 0, 0, 1};
     },
     0},
    {"while and continue",
     "void main() { float x = gl_TexCoord[0].x; int n = 0; float acc = 0.0; while (n < 8) { n++;"
     " if (mod(float(n), 3.0) == 0.0) continue; acc += x / float(n); } gl_FragColor = vec4(acc, float(n), 0.0, 1.0); }",
     [](float u, float) {
       int n = 0;
       float acc = 0.0f;
       while (n < 8) {
         n++;
         const float fn = float(n);
         // mod(n, 3) written out; it skips n = 3 and n = 6. The counter has moved on before the
         // continue, so the loop still ends, with n = 8.
         if (fn - 3.0f * std::floor(fn / 3.0f) == 0.0f) continue;
         acc += u / fn;
       }
       return Rgba{acc, float(n), 0, 1};
     },
     0},
    {"do-while",
     "void main() { float x = abs(gl_TexCoord[0].x) + 0.1; float y = 0.0; do { y += x; x *= 0.5; } while (x > 0.05);"
     " gl_FragColor = vec4(y, x, 0.0, 1.0); }",
     [](float u, float) {
       float x = std::fabs(u) + 0.1f, y = 0.0f;
       // The body runs before the first test. At u = 0 it runs once: y = 0.1, x = 0.05, and 0.05 >
       // 0.05 is false.
       do {
         y += x;
         x *= 0.5f;
       } while (x > 0.05f);
       return Rgba{y, x, 0, 1};
     },
     0},
    {"arrays indexed by variables",
     "void main() { vec2 p = gl_TexCoord[0].xy; float a[4]; for (int i = 0; i < 4; i++) a[i] = float(i) * p.x + 1.0;"
     " int k = int(floor(abs(p.y) * 2.0)); a[3 - k] += 10.0; gl_FragColor = vec4(a[k], a[0], a[3], 1.0); }",
     [](float u, float v) {
       float a[4];
       for (int i = 0; i < 4; i++) a[i] = float(i) * u + 1.0f;
       // Both k and 3 - k index four elements, so the grid has to keep |v| below 2. For v = 0.75,
       // k is 1: a[2] gains 10 and red reads a[1] = u + 1.
       const int k = int(std::floor(std::fabs(v) * 2.0f));
       a[3 - k] += 10.0f;
       return Rgba{a[k], a[0], a[3], 1};
     },
     0},
    {"structs and functions",
     "struct S { vec3 a; float b; int n; };\n"
     "S make(vec2 p) { S s; s.a = vec3(p, p.x + p.y); s.b = p.x * 0.5; s.n = 3; return s; }\n"
     "float total(S s) { return s.a.x + s.a.y + s.a.z + s.b * float(s.n); }\n"
     "void main() { S s = make(gl_TexCoord[0].xy); s.a.y = total(s); gl_FragColor = vec4(s.a, 1.0); }",
     [](float u, float v) {
       const float a0 = u, a1 = v, a2 = u + v, b = u * 0.5f;
       // Taken from the old a.y, which the result then overwrites. At u = 1, v = 0 it is 1 + 0 + 1
       // + 0.5 * 3 = 3.5.
       const float t = a0 + a1 + a2 + b * 3.0f;
       return Rgba{a0, t, a2, 1};
     },
     0},
    {"out and inout parameters",
     "void split(in float x, out float whole, inout float acc) { whole = floor(x); acc += x - whole; }\n"
     "void main() { float w; float acc = 1.0; split(gl_TexCoord[0].x * 3.0, w, acc); split(gl_TexCoord[0].y, w, acc);"
     " gl_FragColor = vec4(w, acc, 0.0, 1.0); }",
     [](float u, float v) {
       // The inout acc carries over from the first call to the second, while the out w keeps only
       // the last floor. For u = 0.5 and v = 0.25, acc goes 1, 1.5, 1.75 and w ends as 0.
       float acc = 1.0f;
       float x = u * 3.0f, w = std::floor(x);
       acc += x - w;
       w = std::floor(v);
       acc += v - w;
       return Rgba{w, acc, 0, 1};
     },
     0},
    {"matrices",
     "#version 120\nvoid main() { vec2 p = gl_TexCoord[0].xy; mat3 m = mat3(p.x, 1.0, 0.0, p.y, 2.0, 1.0, 0.5, 0.0, "
     "3.0);"
     " vec3 r = m * vec3(1.0, p.x, 2.0); vec3 q = vec3(p, 1.0) * m; mat3 mm = m * transpose(m);"
     " m[1][2] = 7.0; gl_FragColor = vec4(r.x + q.y, r.z - q.z, mm[2][1] + m[1].z, 1.0); }",
     [](float u, float v) {
       float m[9] = {u, 1, 0, v, 2, 1, 0.5f, 0, 3};
       // GLSL fills matrices by columns, so the column is the major index.
       auto at = [&](int c, int r) { return m[3 * c + r]; };
       float r[3], q[3];
       const float vv[3] = {1, u, 2};
       for (int i = 0; i < 3; ++i) r[i] = at(0, i) * vv[0] + at(1, i) * vv[1] + at(2, i) * vv[2];
       const float w[3] = {u, v, 1};
       // A vector on the left is multiplied with each column, unlike r above, which runs along the
       // rows.
       for (int c = 0; c < 3; ++c) q[c] = w[0] * at(c, 0) + w[1] * at(c, 1) + w[2] * at(c, 2);
       // (m * m^T)[2][1]: row 1 of m times row 2 of m.
       const float mm21 = at(0, 1) * at(0, 2) + at(1, 1) * at(1, 2) + at(2, 1) * at(2, 2);
       // The product is formed before m[1][2] becomes 7, so it still uses the old 1: 1 * 0 + 2 * 1
       // + 0 * 3 = 2. Reading m[1].z afterwards gives 7, which makes blue 9 at every point.
       return Rgba{r[0] + q[1], r[2] - q[2], mm21 + 7.0f, 1};
     },
     0},
    {"matrix constructors",
     "#version 120\nvoid main() { float x = gl_TexCoord[0].x; mat4 m4 = mat4(x); m4[3] = vec4(1.0, 2.0, 3.0, 4.0);"
     " mat3 m3 = mat3(m4); mat2 m2 = mat2(m3); vec4 v = vec4(gl_TexCoord[0].xy, 0, 1);"
     " gl_FragColor = vec4(m3[0][0] + m3[2][2], m2[1][1], m3[2][1] + mat2(2.0)[0][0], v.w * 0.5); }",
     [](float u, float) {
       // mat4(x) has x on its diagonal. The replaced fourth column falls away in mat3(m4), so
       // m3[2][1] is still 0, and blue is just the 2 from mat2(2.0).
       return Rgba{u + u, u, 2.0f, 0.5f};
     },
     0},
    {"geometry built-ins",
     "void main() { vec3 a = vec3(gl_TexCoord[0].xy, 1.0); vec3 n = normalize(a); vec3 c = cross(a, vec3(0.0, 1.0, "
     "0.5));"
     " vec3 r = reflect(-n, vec3(0.0, 0.0, 1.0)); gl_FragColor = vec4(length(a) + dot(n, c), r.x, distance(a, c), "
     "1.0); }",
     [](float u, float v) {
       const float a[3] = {u, v, 1.0f};
       const float len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
       // normalize multiplies by the reciprocal of the length; dividing each component by len
       // could differ in the last bit and fail the tolerance of 0.
       const float k = 1.0f / len;
       const float n[3] = {a[0] * k, a[1] * k, a[2] * k};
       const float c[3] = {a[1] * 0.5f - 1.0f * a[2], a[2] * 0.0f - 0.5f * a[0], a[0] * 1.0f - 0.0f * a[1]};
       const float nc = n[0] * c[0] + n[1] * c[1] + n[2] * c[2];
       const float d = 0.0f * -n[0] + 0.0f * -n[1] + 1.0f * -n[2];
       // reflect(I, N) is I - 2 * dot(N, I) * N with I = -n. N.x is 0, so red comes out as -n[0].
       const float rx = -n[0] - 2.0f * d * 0.0f;
       const float e[3] = {a[0] - c[0], a[1] - c[1], a[2] - c[2]};
       return Rgba{len + nc, rx, std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]), 1};
     },
     0},
    {"common built-ins",
     "void main() { vec2 p = gl_TexCoord[0].xy; gl_FragColor = vec4(clamp(p.x, -0.5, 0.75) + step(0.25, p.y),"
     " mix(p.x, p.y, 0.3) + fract(p.x * 3.7), smoothstep(-1.0, 1.5, p.y) + mod(p.x, 0.7), min(abs(p.y), 1.0)); }",
     [](float u, float v) {
       const float x = u * 3.7f;
       // The smoothstep parameter: v = 0.25 gives 1.25 / 2.5 = 0.5, and then 0.25 * (3 - 1) = 0.5.
       float t = (v - -1.0f) / (1.5f - -1.0f);
       t = clampf(t, 0.0f, 1.0f);
       const float ss = t * t * (3.0f - 2.0f * t);
       // step gives 1 at the edge itself, hence the strict v < 0.25 for 0. The mix is written as u
       // * (1 - a) + v * a, because u + (v - u) * a may round differently.
       return Rgba{clampf(u, -0.5f, 0.75f) + (v < 0.25f ? 0.0f : 1.0f),
                   u * (1.0f - 0.3f) + v * 0.3f + (x - std::floor(x)), ss + (u - 0.7f * std::floor(u / 0.7f)),
                   std::min(std::fabs(v), 1.0f)};
     },
     0},
    {"transcendental built-ins",
     "void main() { vec2 p = gl_TexCoord[0].xy; gl_FragColor = vec4(sin(p.x) * cos(p.y) + tan(p.x * 0.3),"
     " exp(p.y) - log(abs(p.x) + 1.0) + pow(abs(p.y) + 0.5, 1.7), atan(p.y, p.x) + asin(p.x * 0.4),"
     " sqrt(abs(p.y)) * 0.25 + inversesqrt(abs(p.x) + 1.0) * 0.1 + exp2(p.x) * 0.01); }",
     [](float u, float v) {
       return Rgba{std::sin(u) * std::cos(v) + std::tan(u * 0.3f),
                   std::exp(v) - std::log(std::fabs(u) + 1.0f) + std::pow(std::fabs(v) + 0.5f, 1.7f),
                   std::atan2(v, u) + std::asin(u * 0.4f),
                   std::min(1.0f, std::sqrt(std::fabs(v)) * 0.25f + 1.0f / std::sqrt(std::fabs(u) + 1.0f) * 0.1f +
                                      std::exp2(u) * 0.01f)};
     },
     1},
    {"integers",
     "#version 130\nvoid main() { int a = int(gl_TexCoord[0].x * 7.0); int b = int(gl_TexCoord[0].y * 3.0);"
     " int q = a / b; int r = a % b; int s = (a << 2) ^ (b & 5) | 8; gl_FragColor = vec4(float(q), float(r), float(s), "
     "1.0); }",
     [](float u, float v) {
       const int a = int(u * 7.0f), b = int(v * 3.0f);
       // The shader language gives 0 here for a zero divisor, in quotient and remainder, but in
       // C++ the division would be undefined, so the reference has to branch.
       const int q = b == 0 ? 0 : a / b, r = b == 0 ? 0 : a % b;
       // Brackets spell out the shader's precedence: & binds before ^, and ^ before |. For a = 3
       // and b = 2 this is (12 ^ 0) | 8 = 12.
       const int s = ((a << 2) ^ (b & 5)) | 8;
       return Rgba{float(q), float(r), float(s), 1};
     },
     0},
    {"switch with fall-through",
     "#version 130\nvoid main() { int k = int(floor(gl_TexCoord[0].x + 2.0)); float r = 0.0; switch (k) {"
     " case 0: r = 1.0; break; case 1: r += 2.0; case 2: r += 4.0; break; default: r = -1.0; }"
     " gl_FragColor = vec4(r, 0.0, 0.0, 1.0); }",
     [](float u, float) {
       const int k = int(std::floor(u + 2.0f));
       // Label 1 has no break, so it adds 2 and falls into label 2, which adds 4: r = 6. Entering
       // at label 2 gives 4 alone. For u = -0.5, k is 1 and red is 6.
       float r = 0.0f;
       if (k == 0)
         r = 1.0f;
       else if (k == 1)
         r = 6.0f;
       else if (k == 2)
         r = 4.0f;
       else
         r = -1.0f;
       return Rgba{r, 0, 0, 1};
     },
     0},
    {"selection and logic",
     "float f(float x) { return x * 2.0; }\n"
     "void main() { vec2 p = gl_TexCoord[0].xy; bool a = p.x > 0.0; bool b = p.y < 0.5 && f(p.x) > -1.0;"
     " float c = a ^^ b ? p.x : p.y; bvec2 lt = lessThan(p, vec2(0.0, 1.0));"
     " gl_FragColor = vec4(c, any(lt) ? 1.0 : 0.0, all(lt) ? 1.0 : 0.0, (a || b) ? 1.0 : 0.5); }",
     [](float u, float v) {
       const bool a = u > 0.0f, b = v < 0.5f && u * 2.0f > -1.0f;
       // The operator ^^ is true when exactly one side is. For u = 0.5 and v = 0.25 both are true,
       // so c is v.
       const float c = (a != b) ? u : v;
       const bool l0 = u < 0.0f, l1 = v < 1.0f;
       return Rgba{c, (l0 || l1) ? 1.0f : 0.0f, (l0 && l1) ? 1.0f : 0.0f, (a || b) ? 1.0f : 0.5f};
     },
     0},
    {"discard",
     "void main() { if (gl_TexCoord[0].x < 0.0) discard; gl_FragColor = vec4(0.5, gl_TexCoord[0].x, 0.0, 1.0); }",
     [](float u, float) {
       // A discarded point keeps the opaque black that the run started from.
       return u < 0.0f ? Rgba{0, 0, 0, 1} : Rgba{0.5f, u, 0, 1};
     },
     0},
    {"discard in a function",
     "void cut(float x) { if (x > 1.0) discard; }\n"
     "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); cut(gl_TexCoord[0].y); gl_FragColor.g = 1.0; }",
     [](float, float v) {
       // The discard ends the whole run, not only cut(), and the red already written to
       // gl_FragColor is dropped with it.
       return v > 1.0f ? Rgba{0, 0, 0, 1} : Rgba{1, 1, 0, 1};
     },
     0},
    {"uniform defaults and globals",
     "#version 120\nuniform vec3 tint = vec3(0.25, 0.5, 2.0);\nuniform float gain = 3.0;\nfloat g = 1.5;\n"
     "void bump() { g += 1.0; }\n"
     "void main() { bump(); gl_FragColor = vec4(tint * gl_TexCoord[0].x * gain, g); gl_FragColor.a *= 0.5; }",
     [](float u, float) {
       // bump() takes g from 1.5 to 2.5 before it is read, and halving gives 1.25. That is above
       // 1, so the expected alpha is 1.
       return Rgba{0.25f * u * 3.0f, 0.5f * u * 3.0f, 2.0f * u * 3.0f, 2.5f * 0.5f > 1.0f ? 1.0f : 1.25f};
     },
     0},
    {"shading-state built-ins",
     "void main() { gl_FragColor = vec4(kl_Position.x + kl_Normal.z, kl_Position.y, float(kl_TotalRayDepth), 1.0); }",
     [](float, float) {
       // Depends on the hit point (1, 2, 3) and normal (0, 0, 0.5) that the grid loops set: red is
       // 1 + 0.5. A context without them would not match.
       return Rgba{1.0f + 0.5f, 2.0f, 0.0f, 1.0f};
     },
     0},
    {"noise and functions of the machine's own definitions",
     "#version 130\nvoid main() { vec2 p = gl_TexCoord[0].xy; vec3 q = vec3(p * 1.7, p.x - p.y);"
     " gl_FragColor = vec4(noise1(q), noise2(p).y, log2(abs(p.x) + 0.5) + round(p.y * 3.0) + trunc(p.x * 2.5),"
     " smoothstep(-1.0, 1.0, p).x + min(-0.0, 0.0)); }",
     nullptr, 1},
    {"early return from main",
     "void main() { gl_FragColor = vec4(0.25); if (gl_TexCoord[0].x > 1.0) { gl_FragColor.r = 2.0; return; }"
     " gl_FragColor.g = 3.0; }",
     [](float u, float) {
       // The return skips the store to green, which stays 0.25. Red stays 2.0, since only alpha is
       // cut to 1.
       return u > 1.0f ? Rgba{2.0f, 0.25f, 0.25f, 0.25f} : Rgba{0.25f, 3.0f, 0.25f, 0.25f};
     },
     0},
};

}  // namespace

TEST(NativeShaders, ConformanceShadersMatchTheirReferencesOverTheGrid) {
  CompilerScope scope;
  for (const Conformance& c : kShaders) {
    if (!c.reference) continue;  // compared with the bytecode machine only
    SCOPED_TRACE(c.name);
    Shader s(c.source);
    ASSERT_TRUE(s.ok()) << s.result.what();
    // Makes sure native code is what is being measured; another backend could give the same
    // colours and hide a failed selection.
    ASSERT_NE(dynamic_cast<KUtils::LLVMBackend*>(s.m.getBackend()), nullptr);
    GridContext rc;
    rc.hitPoint[0] = 1.0;
    rc.hitPoint[1] = 2.0;
    rc.hitPoint[2] = 3.0;
    rc.normal = KUtils::Vector(0.0f, 0.0f, 0.5f);
    long worst = 0;
    for (int j = 0; j < 16; ++j)
      for (int i = 0; i < 16; ++i) {
        const float u = gridAt(i), v = gridAt(j);
        const Rgba got = s.at(rc, u, v);
        Rgba want = c.reference(u, v);
        // The material keeps alpha within [0, 1].
        want[3] = want[3] > 0.0f ? std::min(want[3], 1.0f) : 0.0f;
        for (int k = 0; k < 4; ++k) {
          const long d = ulps(got[k], want[k]);
          worst = std::max(worst, d);
          // Stops at the first mismatch, which also leaves the remaining shaders of the table
          // unrun.
          if (d > c.tolerance) {
            ADD_FAILURE() << "at (" << u << ", " << v << ") channel " << k << ": " << got[k] << " against " << want[k];
            return;
          }
        }
      }
    EXPECT_LE(worst, c.tolerance);
  }
}

namespace {

// The colours of a shader on the grid through the backend the variable
// selects.
struct Grid {
  // Row by row, with u moving fastest: entry p belongs to gridAt(p % 16) and gridAt(p / 16), so
  // point 35 is column 3 of row 2. Stays empty when error is set.
  std::vector<Rgba> colours;
  std::string error;
};
Grid shadeGrid(const char* source, const char* backend) {
  // The choice lasts until this function returns, so two calls in a row can use different
  // backends. Null selects native code and "0" the bytecode machine.
  CompilerScope scope(backend);
  Shader s(source);
  Grid g;
  if (!s.ok()) {
    g.error = s.result.what();
    return g;
  }
  GridContext rc;
  rc.hitPoint[0] = 1.0;
  rc.hitPoint[1] = 2.0;
  rc.hitPoint[2] = 3.0;
  rc.normal = KUtils::Vector(0.0f, 0.0f, 0.5f);
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) g.colours.push_back(s.at(rc, gridAt(i), gridAt(j)));
  return g;
}

void expectSameColours(const char* name, const char* source, long tolerance) {
  SCOPED_TRACE(name);
  const Grid native = shadeGrid(source, nullptr);
  const Grid glvm = shadeGrid(source, "0");
  ASSERT_TRUE(native.error.empty()) << "native: " << native.error;
  // Only a refusal by the bytecode machine that says "not supported" is let through. Its other
  // errors fail below, and an error from native code has already failed above.
  if (!glvm.error.empty() && glvm.error.find("not supported") != std::string::npos) {
    // A construct the machine refuses with its reason: nothing to compare.
    std::printf("[ note ] %s: the bytecode machine refuses it (%s)\n", name, glvm.error.c_str());
    return;
  }
  ASSERT_TRUE(glvm.error.empty()) << "GLVM: " << glvm.error;
  ASSERT_EQ(native.colours.size(), glvm.colours.size());
  for (std::size_t p = 0; p < native.colours.size(); ++p)
    for (int k = 0; k < 4; ++k)
      if (ulps(native.colours[p][k], glvm.colours[p][k]) > tolerance) {
        ADD_FAILURE() << "point " << p << " channel " << k << ": native " << native.colours[p][k] << ", GLVM "
                      << glvm.colours[p][k];
        return;
      }
}

}  // namespace

TEST(NativeShaders, NativeAndBytecodeGiveTheSameColours) {
  std::size_t n = 0;
  const glslconformance::Case* cases = glslconformance::cases(&n);
  // An empty list would otherwise let the loop pass without comparing anything.
  ASSERT_GT(n, 0u);
  for (std::size_t c = 0; c < n; ++c) expectSameColours(cases[c].name, cases[c].source, cases[c].ulps);
  // Includes the entry without a reference, which gets its only check here.
  for (const Conformance& c : kShaders) expectSameColours(c.name, c.source, c.tolerance);
}

TEST(NativeShaders, ConformanceCasesMatchTheirReferences) {
  CompilerScope scope;
  std::size_t n = 0;
  const glslconformance::Case* cases = glslconformance::cases(&n);
  for (std::size_t c = 0; c < n; ++c) {
    SCOPED_TRACE(cases[c].name);
    Shader s(cases[c].source);
    ASSERT_TRUE(s.ok()) << s.result.what();
    GridContext rc;
    // One point is enough because these references take no coordinates.
    const Rgba got = s.at(rc, 0.5f, 0.5f);
    float want[4];
    cases[c].reference(want);
    // Follows the material's treatment of alpha. A NaN fails the > comparison and becomes 0, as
    // the material makes it.
    want[3] = want[3] > 0.0f ? std::min(want[3], 1.0f) : 0.0f;
    for (int k = 0; k < 4; ++k)
      EXPECT_LE(ulps(got[k], want[k]), cases[c].ulps) << k << ": " << got[k] << " against " << want[k];
  }
}

// An index out of range gives the same on both backends: a read ends the
// run (the point keeps the material's opaque black), a store is skipped
// and the run goes on; locals start as zeros. u is the index.
TEST(NativeShaders, AnIndexOutOfRangeEndsAReadAndSkipsAStoreOnBothBackends) {
  const Rgba black{0, 0, 0, 1};
  // A store out of range loses only that store, so the vector stays at 0.5 and k[1] at its initial
  // 0. The compound assignment has to read v[i] first, so it ends the run like a plain read and
  // gives black.
  const struct {
    const char* what;
    const char* source;
    Rgba inside;   // at index 1
    Rgba outside;  // at indices -1 and 4
  } cases[] = {
      {"array read",
       "#version 120\nvoid main() { float k[4] = float[4](0.1, 0.2, 0.3, 0.4); int i = int(floor(gl_TexCoord[0].x));"
       " gl_FragColor = vec4(k[i], 1.0, 0.0, 1.0); }",
       {0.2f, 1, 0, 1},
       black},
      {"vector read",
       "void main() { vec4 v = vec4(0.5, 0.6, 0.7, 0.8); int i = int(floor(gl_TexCoord[0].x));"
       " gl_FragColor = vec4(v[i]); }",
       {0.6f, 0.6f, 0.6f, 0.6f},
       black},
      {"matrix column read",
       "void main() { mat4 m = mat4(1.0); int i = int(floor(gl_TexCoord[0].x)); gl_FragColor = m[i]; }",
       {0, 1, 0, 0},
       black},
      {"vector store",
       "void main() { vec4 v = vec4(0.5); int i = int(floor(gl_TexCoord[0].x)); v[i] = 0.9; gl_FragColor = v; }",
       {0.5f, 0.9f, 0.5f, 0.5f},
       {0.5f, 0.5f, 0.5f, 0.5f}},
      {"array store into a local that starts as zeros",
       "void main() { float k[4]; int i = int(floor(gl_TexCoord[0].x)); k[i] = 0.5;"
       " gl_FragColor = vec4(k[1], 1.0, 0.0, 1.0); }",
       {0.5f, 1, 0, 1},
       {0, 1, 0, 1}},
      {"compound assignment reads first",
       "void main() { vec4 v = vec4(0.5); int i = int(floor(gl_TexCoord[0].x)); v[i] += 0.25; gl_FragColor = v; }",
       {0.5f, 0.75f, 0.5f, 0.5f},
       black},
  };
  for (const auto& c : cases) {
    // The cast gives both elements one type; without it the element type of the braced list cannot
    // be deduced from a string and nullptr.
    for (const char* backend : {"0", static_cast<const char*>(nullptr)}) {
      SCOPED_TRACE(std::string(c.what) + (backend ? " (GLVM)" : " (native)"));
      CompilerScope scope(backend);
      Shader s(c.source);
      ASSERT_TRUE(s.ok()) << s.result.what();
      GridContext rc;
      EXPECT_EQ(s.at(rc, 1.5f, 0.0f), c.inside);
      // The shaders take the floor, so -0.5 becomes -1, where plain truncation would give the
      // valid index 0. The 1e9 still fits an int but lies far beyond any of the arrays.
      for (float u : {-0.5f, 4.5f, 1e9f}) EXPECT_EQ(s.at(rc, u, 0.0f), c.outside) << u;
    }
    // Called after the loop, as it opens scopes of its own; it adds the grid's other coordinates
    // to the four tried above.
    expectSameColours(c.what, c.source, 0);
  }
}

// Native code counts loop turns against the run's budget: a loop of ten
// turns ends with a budget of ten and times out with nine (the point keeps
// the material's opaque black and the run is counted); each run starts
// with the whole budget.
TEST(NativeShaders, LoopTurnsCountAgainstTheBudget) {
  // The count sits in a called function inside another loop, so the budget has to be shared across
  // calls and nested loops rather than kept per loop.
  const char* source =
      "float count(int n) { float s = 0.0; for (int i = 0; i < n; ++i) s += 1.0; return s; }\n"
      "void main() {\n"
      "  float s = 0.0;\n"
      "  int k = 0;\n"
      "  do { s += count(int(gl_TexCoord[0].x)); ++k; } while (k < 1);\n"
      "  gl_FragColor = vec4(s, 0.5, 0.25, 1.0);\n"
      "}\n";
  CompilerScope scope;
  Shader s(source);
  ASSERT_TRUE(s.ok()) << s.result.what();
  KUtils::ExecutionBackend* b = s.m.getBackend();
  // The static_cast to LLVMBackend further down relies on this check.
  ASSERT_NE(dynamic_cast<KUtils::LLVMBackend*>(b), nullptr);
  GridContext rc;
  const struct {
    // Turns are cut to an int and the do-while adds one: 9.5 needs 9 + 1 = 10 and fits a budget of
    // 10, while 10.5 needs 11 and does not. With 0.5 the inner loop never turns and a budget of 1
    // suffices. The last row needs 1000001 of 1048576, and floats still count exactly up to its
    // million.
    float turns;  // of the inner loop; the do-while adds one
    std::uint64_t budget;
    Rgba colour;
    std::uint64_t timedOut;
  } cases[] = {
      {9.5f, 10, {9, 0.5f, 0.25f, 1}, 0},          {10.5f, 10, {0, 0, 0, 1}, 1},
      {10.5f, 11, {10, 0.5f, 0.25f, 1}, 0},        {0.5f, 1, {0, 0.5f, 0.25f, 1}, 0},
      {1e6f, 1u << 20, {1e6f, 0.5f, 0.25f, 1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.turns);
    b->setExecutionBudget(c.budget);
    EXPECT_EQ(s.at(rc, c.turns, 0.0f), c.colour);
    // The row after the timeout expects 0 again, so reading the count must also clear it.
    EXPECT_EQ(b->takeTimedOutRuns(), c.timedOut);
    // A run that used up its budget leaves code 11 and a finished one leaves 0, so an old code
    // must not survive into the next run.
    EXPECT_EQ(static_cast<KUtils::LLVMBackend*>(b)->threadData(0)->lastCode, c.timedOut ? 11 : 0);
  }
}
