// The standard headers, written from the language manual's definitions.
// The library's functions are built into the compiler; the headers hold what
// a shader names through them: the constants, and the small structs of the
// two- and four-component types.
#include "stdheaders.h"

#include <cstring>

namespace OSL_Kalo::detail {

namespace {

// Every constant to more digits than a double holds, so that the float a
// shader gets is the correctly rounded one.
const char kStdosl[] = R"(#ifndef KALO_STDOSL_H
#define KALO_STDOSL_H
#define M_PI 3.1415926535897932
#define M_PI_2 1.5707963267948966
#define M_PI_4 0.78539816339744831
#define M_2_PI 0.63661977236758134
#define M_2PI 6.2831853071795865
#define M_4PI 12.566370614359173
#define M_2_SQRTPI 1.1283791670955126
#define M_E 2.7182818284590452
#define M_LN2 0.69314718055994531
#define M_LN10 2.3025850929940457
#define M_LOG2E 1.4426950408889634
#define M_LOG10E 0.43429448190325183
#define M_SQRT2 1.4142135623730950
#define M_SQRT1_2 0.70710678118654752

// The functions of the library that are the language's own words, as the
// manual defines them.
float hypot(float a, float b) { return sqrt(a * a + b * b); }
float hypot(float a, float b, float c) { return sqrt(a * a + b * b + c * c); }
int isnan(float x) { return x != x; }
int isinf(float x) { return x == x && x - x != 0; }
int isfinite(float x) { return x - x == 0; }
// Of no positive x, what log(x) answers (the most negative float), not
// that divided into an infinity.
float log(float x, float b) { return x > 0 ? log(x) / log(b) : log(x); }
color log(color x, float b) { return color(log(x[0], b), log(x[1], b), log(x[2], b)); }
vector reflect(vector I, vector N) { return I - 2 * dot(N, I) * N; }
vector faceforward(vector N, vector I, vector Nref) { return (dot(I, Nref) > 0) ? -N : N; }
vector faceforward(vector N, vector I) { return faceforward(N, I, Ng); }
vector refract(vector I, vector N, float eta) {
  float IdotN = dot(I, N);
  float k = 1 - eta * eta * (1 - IdotN * IdotN);
  return (k < 0) ? vector(0, 0, 0) : (eta * I - N * (eta * IdotN + sqrt(k)));
}
void fresnel(vector I, normal N, float eta, output float Kr, output float Kt, output vector R, output vector T) {
  float c = dot(I, N);
  float e = eta;
  vector n = N;
  if (c > 0) {
    n = -N;
  } else {
    c = -c;
  }
  if (dot(I, N) > 0) e = 1 / eta;
  float g = 1 / (e * e) - 1 + c * c;
  R = I + 2 * c * n;
  if (g > 0) {
    g = sqrt(g);
    float beta = g - c;
    float F = (c * (g + c) - 1) / (c * (g - c) + 1);
    F = 0.5 * (1 + F * F);
    F = F * beta * beta / ((g + c) * (g + c));
    Kr = F;
    Kt = 1 - Kr;
    T = refract(I, n, e);
  } else {
    Kr = 1;
    Kt = 0;
    T = vector(0, 0, 0);
  }
}
float distance(point a, point b, point q) {
  vector d = b - a;
  float dd = dot(d, d);
  float t = 0;
  if (dd > 0) t = clamp(dot(q - a, d) / dd, 0.0, 1.0);
  return distance(q, a + t * d);
}
point rotate(point q, float angle, point a, point b) {
  vector axis = normalize(b - a);
  float c = cos(angle);
  float s = sin(angle);
  vector v = q - a;
  return a + v * c + cross(axis, v) * s + axis * (dot(axis, v) * (1 - c));
}
point rotate(point q, float angle, vector axis) { return rotate(q, angle, point(0, 0, 0), point(axis)); }
float determinant(matrix m) {
  float s0 = m[0][0] * m[1][1] - m[1][0] * m[0][1];
  float s1 = m[0][0] * m[1][2] - m[1][0] * m[0][2];
  float s2 = m[0][0] * m[1][3] - m[1][0] * m[0][3];
  float s3 = m[0][1] * m[1][2] - m[1][1] * m[0][2];
  float s4 = m[0][1] * m[1][3] - m[1][1] * m[0][3];
  float s5 = m[0][2] * m[1][3] - m[1][2] * m[0][3];
  float c5 = m[2][2] * m[3][3] - m[3][2] * m[2][3];
  float c4 = m[2][1] * m[3][3] - m[3][1] * m[2][3];
  float c3 = m[2][1] * m[3][2] - m[3][1] * m[2][2];
  float c2 = m[2][0] * m[3][3] - m[3][0] * m[2][3];
  float c1 = m[2][0] * m[3][2] - m[3][0] * m[2][2];
  float c0 = m[2][0] * m[3][1] - m[3][0] * m[2][1];
  return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}
matrix transpose(matrix m) {
  return matrix(m[0][0], m[1][0], m[2][0], m[3][0], m[0][1], m[1][1], m[2][1], m[3][1],
                m[0][2], m[1][2], m[2][2], m[3][2], m[0][3], m[1][3], m[2][3], m[3][3]);
}
float select(float x, float y, float c) { return c != 0 ? y : x; }
color select(color x, color y, float c) { return c != 0 ? y : x; }
color select(color x, color y, color c) {
  return color(c[0] != 0 ? y[0] : x[0], c[1] != 0 ? y[1] : x[1], c[2] != 0 ? y[2] : x[2]);
}
float linearstep(float e0, float e1, float x) {
  if (x < e0) return 0;
  if (x >= e1) return 1;
  return (x - e0) / (e1 - e0);
}
color linearstep(color e0, color e1, color x) {
  return color(linearstep(e0[0], e1[0], x[0]), linearstep(e0[1], e1[1], x[1]), linearstep(e0[2], e1[2], x[2]));
}
// Linear between e0 + eps and e1 - eps, rising from 0 at e0 - eps and to
// 1 at e1 + eps along parabolas that meet the line with its slope.
float smooth_linearstep(float e0, float e1, float x, float eps) {
  if (e1 <= e0) return step(e0, x);
  float w = e1 - e0;
  float t = (x - e0) / w;
  float r = eps / w;
  if (r <= 0) return clamp(t, 0.0, 1.0);
  if (t <= -r) return 0;
  if (t >= 1 + r) return 1;
  if (t < r) return (t + r) * (t + r) / (4 * r);
  if (t > 1 - r) return 1 - (1 + r - t) * (1 + r - t) / (4 * r);
  return t;
}
color smooth_linearstep(color e0, color e1, color x, color eps) {
  return color(smooth_linearstep(e0[0], e1[0], x[0], eps[0]), smooth_linearstep(e0[1], e1[1], x[1], eps[1]),
               smooth_linearstep(e0[2], e1[2], x[2], eps[2]));
}
// The physically based closures of the manual, each the renderer's
// closest lobe: the diffuse ones its diffuse and Oren-Nayar lobes (Burley's
// retro-reflection left out), the sheen the diffuse lobe carrying the
// sheen's directional albedo, the dielectric its GGX lobe with
// the dielectric's Fresnel or, where it transmits, its glass, a conductor
// or Schlick's reflection its GGX lobe weighted by its Fresnel curve at the
// view (the roughnesses averaged: the lobes are round), the uniform
// emission its emission, the translucent its diffuse lobe turned to the far
// side, the subsurface the renderer's subsurface closure; a layer scales
// its base by what its top does not reflect. Volumes and the debug output
// scatter no light at a surface: they are empty.
closure color oren_nayar_diffuse_bsdf(normal N, color albedo, float roughness) {
  return albedo * orennayar(N, roughness);
}
closure color oren_nayar_diffuse_bsdf(normal N, color albedo, float roughness, int energy_compensation) {
  return albedo * orennayar(N, roughness);
}
closure color burley_diffuse_bsdf(normal N, color albedo, float roughness) { return albedo * diffuse(N); }
// The directional albedo of a sheen: Estevez and Kulla's "Charlie"
// distribution (2 + 1/r) sin(theta)^(1/r) / 2pi with Cook and Torrance's
// V-cavity masking and shadowing, integrated over the hemisphere for
// cos(view) 0, 1/8, ..., 1 (rows) at roughness 0.02, 0.05, 0.1, 0.2, 0.35,
// 0.5, 0.75 and 1, read between them linearly. Strong at grazing, small
// head on, never above 1.
float kalo_sheen_albedo(vector I, normal N, float roughness) {
  float rows[8] = {0.02, 0.05, 0.1, 0.2, 0.35, 0.5, 0.75, 1};
  float table[72] = {
      0.9942, 0.5063, 0.1915, 0.0563, 0.0132, 0.0023, 0.0002, 0.0000, 0.0000,
      0.9962, 0.6690, 0.3940, 0.2032, 0.0918, 0.0359, 0.0114, 0.0024, 0.0001,
      0.9972, 0.7575, 0.5361, 0.3518, 0.2122, 0.1161, 0.0559, 0.0219, 0.0044,
      0.9984, 0.8202, 0.6479, 0.4898, 0.3512, 0.2352, 0.1443, 0.0813, 0.0375,
      0.9992, 0.8550, 0.7129, 0.5766, 0.4487, 0.3313, 0.2301, 0.1548, 0.0983,
      0.9996, 0.8710, 0.7434, 0.6187, 0.4982, 0.3840, 0.2821, 0.2048, 0.1458,
      1.0000, 0.8845, 0.7693, 0.6550, 0.5425, 0.4332, 0.3337, 0.2575, 0.1990,
      1.0000, 0.8915, 0.7830, 0.6746, 0.5669, 0.4613, 0.3643, 0.2900, 0.2328};
  float mu = clamp(abs(dot(normalize(I), normalize(N))), 0, 1);
  float r = clamp(roughness, 0.02, 1);
  int j = 0;
  while (j < 6 && rows[j + 1] < r) j++;
  float s = (r - rows[j]) / (rows[j + 1] - rows[j]);
  float x = mu * 8;
  int i = min(int(x), 7);
  float t = x - i;
  float a = mix(table[j * 9 + i], table[j * 9 + i + 1], t);
  float b = mix(table[j * 9 + 9 + i], table[j * 9 + 9 + i + 1], t);
  return mix(a, b, s);
}
// A sheen reflects its directional albedo at the view, through the
// renderer's diffuse lobe (the lobe's own shape left out); layer() takes
// that share from the base.
closure color sheen_bsdf(normal N, color albedo, float roughness) {
  return albedo * kalo_sheen_albedo(I, N, roughness) * diffuse(N);
}
closure color dielectric_bsdf(normal N, vector U, color reflection_tint, color transmission_tint, float roughness_x,
                              float roughness_y, float ior, string distribution) {
  float roughness = 0.5 * (roughness_x + roughness_y);
  // Its reflectance for layer(): the smooth dielectric's Fresnel share.
  if (transmission_tint == color(0))
    return reflection_tint * microfacet_ggx(N, roughness, ior, "kalo_albedo", kalo_fresnel(I, N, ior));
  // The renderer's glass reflects its Fresnel share and refracts the rest:
  // a dielectric that transmits is that lobe alone, so that its reflection
  // counts once (tinted by the transmission tint, glossy as the GGX lobe).
  return transmission_tint * refraction(N, ior, "glossiness", clamp(1 - roughness, 0, 1));
}
// The share a smooth dielectric of index eta reflects of light along I
// about N: all of it past the critical angle.
float kalo_fresnel(vector I, normal N, float eta) {
  float c = abs(dot(normalize(I), normalize(N)));
  float g2 = eta * eta - 1 + c * c;
  if (g2 <= 0) return 1;
  float g = sqrt(g2);
  float a = (g - c) / (g + c);
  float b = (c * (g + c) - 1) / (c * (g - c) + 1);
  return 0.5 * a * a * (1 + b * b);
}
// The share a conductor of index n and extinction k reflects head on.
color kalo_conductor_f0(color n, color k) {
  return ((n - 1) * (n - 1) + k * k) / ((n + 1) * (n + 1) + k * k);
}
// The share a conductor of complex index n + ik reflects of light along I
// about N, unpolarised: the mean of its two polarisations' Fresnel
// reflectances.
float kalo_conductor_fresnel(float c, float n, float k) {
  float c2 = c * c, s2 = 1 - c2;
  float t0 = n * n - k * k - s2;
  float ab = sqrt(t0 * t0 + 4 * n * n * k * k);
  float a = sqrt(max(0.5 * (ab + t0), 0));
  float t1 = ab + c2, t2 = 2 * a * c;
  float rs = (t1 - t2) / max(t1 + t2, 1e-12);
  float t3 = c2 * ab + s2 * s2, t4 = t2 * s2;
  float rp = rs * (t3 - t4) / max(t3 + t4, 1e-12);
  return 0.5 * (rs + rp);
}
color kalo_conductor_fresnel(vector I, normal N, color n, color k) {
  float c = clamp(abs(dot(normalize(I), normalize(N))), 0, 1);
  return color(kalo_conductor_fresnel(c, n[0], k[0]), kalo_conductor_fresnel(c, n[1], k[1]),
               kalo_conductor_fresnel(c, n[2], k[2]));
}
// A conductor: the GGX lobe weighted by the conductor's Fresnel at the
// view (the renderer's lobe has no complex index of its own).
closure color conductor_bsdf(normal N, vector U, float roughness_x, float roughness_y, color ior, color extinction,
                             string distribution) {
  return kalo_conductor_fresnel(I, N, ior, extinction) * microfacet_ggx(N, 0.5 * (roughness_x + roughness_y), 0);
}
// Schlick's curve: f0 head on to f90 at grazing, by the exponent's power
// of 1 - cos(view).
color kalo_schlick_fresnel(vector I, normal N, color f0, color f90, float exponent) {
  float c = clamp(abs(dot(normalize(I), normalize(N))), 0, 1);
  return mix(f0, f90, pow(1 - c, max(exponent, 0)));
}
// Reflection: the GGX lobe weighted by the curve at the view, the share
// layer() takes from the base. Transmission: the renderer's glass, of the
// index whose Fresnel head on is f0's mean, which reflects its own share
// (so the reflection is not counted twice), tinted by the transmission tint.
closure color generalized_schlick_bsdf(normal N, vector U, color reflection_tint, color transmission_tint,
                                       float roughness_x, float roughness_y, color f0, color f90, float exponent,
                                       string distribution) {
  float roughness = 0.5 * (roughness_x + roughness_y);
  if (transmission_tint != color(0)) {
    float r = sqrt(clamp((f0[0] + f0[1] + f0[2]) / 3, 0, 0.999));
    return transmission_tint * refraction(N, (1 + r) / (1 - r), "glossiness", clamp(1 - roughness, 0, 1));
  }
  return reflection_tint * kalo_schlick_fresnel(I, N, f0, f90, exponent) * microfacet_ggx(N, roughness, 0);
}
closure color transparent_bsdf() { return transparent(); }
// Diffuse transmission: the diffuse lobe about the far side's normal, one
// sided, as the manual's translucent() is diffuse(-N).
closure color translucent_bsdf(normal N, color albedo) { return albedo * diffuse(-N, "double_sided", 0); }
// The renderer's subsurface closure: the albedo its surface colour, the
// mean free path its scatter colour; it takes no normal and no weight.
closure color subsurface_bssrdf(normal N, color albedo, color radius, float anisotropy) {
  return kalo_subsurface(1.0, anisotropy, radius, albedo);
}
// The manual's form of no arguments: at the shading normal, white, a mean
// free path of one unit, scattering uniformly.
closure color subsurface_bssrdf() { return subsurface_bssrdf(N, color(1), color(1), 0); }
closure color uniform_edf(color emittance) { return emittance * emission(); }
closure color anisotropic_vdf(color albedo, color extinction, float anisotropy) { return 0; }
closure color medium_vdf(color albedo, float transmission_depth, color transmission_color, float anisotropy, float ior,
                         int priority) {
  return 0;
}
closure color debug(string outputname) { return 0; }
// The deprecated closures the renderer has no lobe of its own for: the
// microfacet ones its GGX lobe or, refracting, its glass (the roughnesses
// averaged); translucence the diffuse lobe of the far side, as the manual
// defines it; the volumes scatter nothing at a surface and a holdout, with
// no matte to cut, is empty too.
closure color microfacet(string distribution, normal N, float alpha, float eta, int refract) {
  if (refract) return refraction(N, eta, "glossiness", clamp(1 - alpha, 0, 1));
  return microfacet_ggx(N, alpha, eta);
}
closure color microfacet(string distribution, normal N, vector U, float xalpha, float yalpha, float eta,
                         int refract) {
  return microfacet(distribution, N, 0.5 * (xalpha + yalpha), eta, refract);
}
closure color translucent() { return diffuse(-N, "double_sided", 0); }
// The renderer's Oren-Nayar lobe takes the manual's sigma as it stands.
closure color oren_nayar(normal N, float sigma) { return orennayar(N, sigma); }
closure color isotropic() { return 0; }
closure color henyey_greenstein(float g) { return 0; }
closure color absorption() { return 0; }
closure color holdout() { return 0; }
// A layerable closure over a base, by albedo scaling: the base takes what
// the top does not reflect (the top's reflectance as its lobes give it).
closure color layer(closure color top, closure color base) {
  return top + max(color(1) - kalo_albedo(top), color(0)) * base;
}
// The index and extinction of a conductor of the given colour head on and
// at its edge (Gulbrandsen's artist-friendly metallic Fresnel).
void artistic_ior(color reflectivity, color edge_tint, output color ior, output color extinction) {
  color r = clamp(reflectivity, 0, 0.99);
  color sr = sqrt(r);
  color nmin = (1 - r) / (1 + r);
  color nmax = (1 + sr) / (1 - sr);
  ior = mix(nmax, nmin, clamp(edge_tint, 0, 1));
  color k2 = ((ior + 1) * (ior + 1) * r - (ior - 1) * (ior - 1)) / (1 - r);
  extinction = sqrt(max(k2, 0));
}
void sincos(float x, output float s, output float c) {
  s = sin(x);
  c = cos(x);
}
void sincos(color x, output color s, output color c) {
  s = sin(x);
  c = cos(x);
}
void sincos(point x, output point s, output point c) {
  s = sin(x);
  c = cos(x);
}
void sincos(vector x, output vector s, output vector c) {
  s = sin(x);
  c = cos(x);
}
void sincos(normal x, output normal s, output normal c) {
  s = sin(x);
  c = cos(x);
}
// The step box-filtered over the widths of the edge and the value: linear
// across their sum, centred on the edge.
float aastep(float edge, float s, float dedge, float ds) {
  float w = abs(dedge) + abs(ds);
  return w > 0 ? clamp((s - edge) / w + 0.5, 0.0, 1.0) : step(edge, s);
}
float aastep(float edge, float s, float ds) { return aastep(edge, s, 0, ds); }
float aastep(float edge, float s) { return aastep(edge, s, filterwidth(edge), filterwidth(s)); }
float area(point p) { return length(cross(Dx(p), Dy(p))); }
vector calculatenormal(point p) { return backfacing() ? cross(Dy(p), Dx(p)) : cross(Dx(p), Dy(p)); }
#endif
)";

// Declares nothing of its own: its include line brings in kStdosl's text, so a helper added there,
// such as another overload of rotate or aastep, reaches shaders that name either header. The two
// guards are separate macros, so a shader may include both headers in either order; whichever
// comes second finds KALO_STDOSL_H already defined and adds no second definition of the functions.
// The quoted name has to stay spelled as the key of that text in kHeaders, because the lookup
// takes exact names.
const char kOslutil[] = R"(#ifndef KALO_OSLUTIL_H
#define KALO_OSLUTIL_H
#include "stdosl.h"
#endif
)";

// The small types' headers share one text of macros: the operators and the
// componentwise library of a struct T whose fields are listed by a macro
// F(x) that names each field as x, applied to one struct, a pair or a
// triple of them. Each header expands it for its own type.
const char kKaloStructOps[] = R"(#ifndef KALO_STRUCTOPS_H
#define KALO_STRUCTOPS_H
#define KALO_UNARY(T, FIELDS, f) T f(T a) { return T(FIELDS(KALO_U1_##f, a)); }
#define KALO_BINARY(T, FIELDS, f) \
  T f(T a, T b) { return T(FIELDS(KALO_B2_##f, a, b)); } \
  T f(T a, float b) { return T(FIELDS(KALO_BS_##f, a, b)); }
#define KALO_OPS(T, FIELDS) \
  T __operator__neg__(T a) { return T(FIELDS(KALO_NEG, a)); } \
  KALO_OP(T, FIELDS, add, +) KALO_OP(T, FIELDS, sub, -) KALO_OP(T, FIELDS, mul, *) KALO_OP(T, FIELDS, div, /) \
  int __operator__eq__(T a, T b) { int d[4] = {FIELDS(KALO_NE, a, b)}; return !(d[0] || d[1] || d[2] || d[3]); } \
  int __operator__neq__(T a, T b) { return !(a == b); } \
  KALO_UNARY(T, FIELDS, abs) KALO_UNARY(T, FIELDS, ceil) KALO_UNARY(T, FIELDS, floor) KALO_UNARY(T, FIELDS, round) \
  KALO_UNARY(T, FIELDS, trunc) KALO_UNARY(T, FIELDS, sign) KALO_UNARY(T, FIELDS, sqrt) KALO_UNARY(T, FIELDS, exp) \
  KALO_UNARY(T, FIELDS, exp2) KALO_UNARY(T, FIELDS, log) KALO_UNARY(T, FIELDS, log2) KALO_UNARY(T, FIELDS, log10) \
  KALO_UNARY(T, FIELDS, sin) KALO_UNARY(T, FIELDS, cos) KALO_UNARY(T, FIELDS, tan) KALO_UNARY(T, FIELDS, asin) \
  KALO_UNARY(T, FIELDS, acos) KALO_UNARY(T, FIELDS, atan) KALO_UNARY(T, FIELDS, radians) \
  KALO_UNARY(T, FIELDS, degrees) \
  KALO_BINARY(T, FIELDS, pow) KALO_BINARY(T, FIELDS, fmod) KALO_BINARY(T, FIELDS, mod) KALO_BINARY(T, FIELDS, min) \
  KALO_BINARY(T, FIELDS, max) KALO_BINARY(T, FIELDS, step) \
  T clamp(T x, T lo, T hi) { return max(min(x, hi), lo); } \
  T clamp(T x, float lo, float hi) { return max(min(x, hi), lo); } \
  T mix(T a, T b, T x) { return T(FIELDS(KALO_MIX3, a, b, x)); } \
  T mix(T a, T b, float x) { return T(FIELDS(KALO_MIXS, a, b, x)); } \
  T smoothstep(T e0, T e1, T x) { return T(FIELDS(KALO_SMOOTH, e0, e1, x)); }
#define KALO_OP(T, FIELDS, name, op) \
  T __operator__##name##__(T a, T b) { return T(FIELDS(KALO_OPVV, op, a, b)); } \
  T __operator__##name##__(T a, float b) { return T(FIELDS(KALO_OPVS, op, a, b)); } \
  T __operator__##name##__(float a, T b) { return T(FIELDS(KALO_OPSV, op, a, b)); }
#define KALO_NEG(x, a) -a.x
#define KALO_OPVV(x, op, a, b) a.x op b.x
#define KALO_OPVS(x, op, a, b) a.x op b
#define KALO_OPSV(x, op, a, b) a op b.x
#define KALO_NE(x, a, b) a.x != b.x
#define KALO_MIX3(x, a, b, t) mix(a.x, b.x, t.x)
#define KALO_MIXS(x, a, b, t) mix(a.x, b.x, t)
#define KALO_SMOOTH(x, e0, e1, t) smoothstep(e0.x, e1.x, t.x)
#define KALO_U1_abs(x, a) abs(a.x)
#define KALO_U1_ceil(x, a) ceil(a.x)
#define KALO_U1_floor(x, a) floor(a.x)
#define KALO_U1_round(x, a) round(a.x)
#define KALO_U1_trunc(x, a) trunc(a.x)
#define KALO_U1_sign(x, a) sign(a.x)
#define KALO_U1_sqrt(x, a) sqrt(a.x)
#define KALO_U1_exp(x, a) exp(a.x)
#define KALO_U1_exp2(x, a) exp2(a.x)
#define KALO_U1_log(x, a) log(a.x)
#define KALO_U1_log2(x, a) log2(a.x)
#define KALO_U1_log10(x, a) log10(a.x)
#define KALO_U1_sin(x, a) sin(a.x)
#define KALO_U1_cos(x, a) cos(a.x)
#define KALO_U1_tan(x, a) tan(a.x)
#define KALO_U1_asin(x, a) asin(a.x)
#define KALO_U1_acos(x, a) acos(a.x)
#define KALO_U1_atan(x, a) atan(a.x)
#define KALO_U1_radians(x, a) radians(a.x)
#define KALO_U1_degrees(x, a) degrees(a.x)
#define KALO_B2_pow(x, a, b) pow(a.x, b.x)
#define KALO_BS_pow(x, a, b) pow(a.x, b)
#define KALO_B2_fmod(x, a, b) fmod(a.x, b.x)
#define KALO_BS_fmod(x, a, b) fmod(a.x, b)
#define KALO_B2_mod(x, a, b) mod(a.x, b.x)
#define KALO_BS_mod(x, a, b) mod(a.x, b)
#define KALO_B2_min(x, a, b) min(a.x, b.x)
#define KALO_BS_min(x, a, b) min(a.x, b)
#define KALO_B2_max(x, a, b) max(a.x, b.x)
#define KALO_BS_max(x, a, b) max(a.x, b)
#define KALO_B2_step(x, a, b) step(a.x, b.x)
#define KALO_BS_step(x, a, b) step(a, b.x)
#endif
)";

// KALO_COLOR2_FIELDS applies a macro M to each field name and joins the results with commas, which
// makes the argument list of the constructor. For a + b, KALO_OPS passes KALO_OPVV with the
// operator, and the body becomes color2(a.r + b.r, a.a + b.a). The list must follow the order of
// the struct's fields, since the constructor takes them by position: swapped, the sum would put
// alpha in r without an error. Alpha gets no special treatment, so color2(0.5, 1) * 0.5 is (0.25,
// 0.5), and sqrt or clamp change it as they do r. The include has to come before KALO_OPS is used.
const char kColor2[] = R"(#ifndef KALO_COLOR2_H
#define KALO_COLOR2_H
#include "kalostructops.h"
struct color2 { float r; float a; };
#define KALO_COLOR2_FIELDS(M, ...) M(r, __VA_ARGS__), M(a, __VA_ARGS__)
KALO_OPS(color2, KALO_COLOR2_FIELDS)
#endif
)";

// The componentwise operators come from KALO_OPS, so (1, 2) * (3, 4) is (3, 8), while dot of the
// same pair is the single number 11. distance needs the subtraction that KALO_OPS defines, which
// is why its line stands after the expansion. length goes through the two-argument hypot that
// kStdosl defines. normalize divides by the length only if that is above zero: (3, 4) has length 5
// and gives (0.6, 0.8), while (0, 0) comes back as (0, 0) instead of dividing by zero. Components
// so small that their squares vanish in a float give the zero vector too.
const char kVector2[] = R"(#ifndef KALO_VECTOR2_H
#define KALO_VECTOR2_H
#include "kalostructops.h"
struct vector2 { float x; float y; };
#define KALO_VECTOR2_FIELDS(M, ...) M(x, __VA_ARGS__), M(y, __VA_ARGS__)
KALO_OPS(vector2, KALO_VECTOR2_FIELDS)
float dot(vector2 a, vector2 b) { return a.x * b.x + a.y * b.y; }
float length(vector2 a) { return hypot(a.x, a.y); }
float distance(vector2 a, vector2 b) { return length(a - b); }
vector2 normalize(vector2 a) {
  float l = length(a);
  if (l > 0) return a / l;
  return vector2(0, 0);
}
#endif
)";

// Here w is a component like the others: nothing divides by it, and dot, length and normalize
// count it in. (1, 1, 1, 1) has length 2 and normalizes to 0.5 in each field, and the zero vector
// again returns itself. For two values whose w is equal, the subtraction in distance cancels w, so
// the result is the distance of their x, y and z. length takes the root of dot(a, a), as the hypot
// overloads in kStdosl stop at three arguments. The four fields fill the int d[4] that the
// equality in KALO_OPS uses, so a type with a fifth field would need that array and its test
// widened.
const char kVector4[] = R"(#ifndef KALO_VECTOR4_H
#define KALO_VECTOR4_H
#include "kalostructops.h"
struct vector4 { float x; float y; float z; float w; };
#define KALO_VECTOR4_FIELDS(M, ...) M(x, __VA_ARGS__), M(y, __VA_ARGS__), M(z, __VA_ARGS__), M(w, __VA_ARGS__)
KALO_OPS(vector4, KALO_VECTOR4_FIELDS)
float dot(vector4 a, vector4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
float length(vector4 a) { return sqrt(dot(a, a)); }
float distance(vector4 a, vector4 b) { return length(a - b); }
vector4 normalize(vector4 a) {
  float l = length(a);
  if (l > 0) return a / l;
  return vector4(0, 0, 0, 0);
}
#endif
)";

// A colour with alpha: the colour's own operators work on rgb, so one
// macro field "rgb" of type color and one "a" of float.
const char kColor4[] = R"(#ifndef KALO_COLOR4_H
#define KALO_COLOR4_H
#include "kalostructops.h"
struct color4 { color rgb; float a; };
#define KALO_COLOR4_FIELDS(M, ...) M(rgb, __VA_ARGS__), M(a, __VA_ARGS__)
KALO_OPS(color4, KALO_COLOR4_FIELDS)
float luminance(color4 c) { return luminance(c.rgb); }
#endif
)";

// A 3x3 matrix held in the upper left of a matrix whose fourth row and
// column are those of the identity.
const char kMatrix33[] = R"(#ifndef KALO_MATRIX33_H
#define KALO_MATRIX33_H
struct matrix33 { matrix m; };
matrix33 matrix33From(matrix m) {
  matrix r = m;
  r[0][3] = 0; r[1][3] = 0; r[2][3] = 0;
  r[3][0] = 0; r[3][1] = 0; r[3][2] = 0; r[3][3] = 1;
  return matrix33(r);
}
matrix33 makeMatrix33(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21, float m22) {
  return matrix33(matrix(m00, m01, m02, 0, m10, m11, m12, 0, m20, m21, m22, 0, 0, 0, 0, 1));
}
matrix33 makeMatrix33(float d) { return matrix33(matrix(d, 0, 0, 0, 0, d, 0, 0, 0, 0, d, 0, 0, 0, 0, 1)); }
matrix33 __operator__neg__(matrix33 a) { return matrix33From(-a.m); }
matrix33 __operator__add__(matrix33 a, matrix33 b) { return matrix33From(a.m + b.m); }
matrix33 __operator__add__(matrix33 a, float b) { return matrix33From(a.m + b); }
matrix33 __operator__add__(float a, matrix33 b) { return matrix33From(a + b.m); }
matrix33 __operator__sub__(matrix33 a, matrix33 b) { return matrix33From(a.m - b.m); }
matrix33 __operator__sub__(matrix33 a, float b) { return matrix33From(a.m - b); }
matrix33 __operator__sub__(float a, matrix33 b) { return matrix33From(a - b.m); }
matrix33 __operator__mul__(matrix33 a, matrix33 b) { return matrix33(a.m * b.m); }
matrix33 __operator__mul__(matrix33 a, float b) { return matrix33From(a.m * b); }
matrix33 __operator__mul__(float a, matrix33 b) { return matrix33From(a * b.m); }
matrix33 __operator__div__(matrix33 a, matrix33 b) { return matrix33(a.m / b.m); }
matrix33 __operator__div__(matrix33 a, float b) { return matrix33From(a.m / b); }
matrix33 __operator__div__(float a, matrix33 b) { return matrix33From(a / b.m); }
int __operator__eq__(matrix33 a, matrix33 b) { return a.m == b.m; }
int __operator__neq__(matrix33 a, matrix33 b) { return a.m != b.m; }
float determinant(matrix33 a) { return determinant(a.m); }
matrix33 transpose(matrix33 a) { return matrix33(transpose(a.m)); }
vector transform(matrix33 a, vector v) { return transform(a.m, v); }
point transform(matrix33 a, point p) { return transform(a.m, p); }
normal transform(matrix33 a, normal n) { return transform(a.m, n); }
#endif
)";

// One row of the lookup table, pairing the name a header is asked for by with its source. It owns
// nothing: both pointers refer to character arrays that live as long as the program, so rows can
// be copied or pointed into freely and need no destructor. The rows are filled by position, name
// first. Both fields have the same type, so the compiler would accept a swapped pair, and the
// lookup would then compare requests with the source text and hand back the short name.
struct Header {
  // The whole key, extension included and without a directory or quotes, such as "color2.h". It is
  // matched by its characters, so upper and lower case count as different. It must not be null,
  // because the comparison with a std::string reads it up to its terminator. Where one header's
  // text includes another, it uses this same spelling: "stdosl.h" in kOslutil and
  // "kalostructops.h" in the color and vector headers. Renaming a key therefore means changing
  // those include lines too.
  const char* name;
  // The complete source as a zero-terminated string, with no length kept beside it, so a user that
  // needs the size has to measure it. Each text opens directly with its #ifndef, because the raw
  // literal starts on that same line, and ends with a newline after #endif, so whatever is
  // appended to it starts on a fresh line. Each one has its own guard macro; a new text needs a
  // name not used by the others, or the preprocessor would drop the second of the two as already
  // included.
  const char* text;
};

// Defining another header above is not enough: until it has a row here, the lookup answers null
// for it. The names all differ, so the order of the rows does not affect the result; if a name
// were entered twice, the first row would win. The shared macros need a row of their own although
// they define no type, because the color2, color4, vector2 and vector4 texts include them by name.
// The matrix33 text does not, since it writes out its operators: it has to restore the identity
// row and column after steps such as negation, which would turn the corner 1 into -1. The table
// holds only addresses of static arrays, so it is ready before any dynamic initialisation runs.
const Header kHeaders[] = {{"stdosl.h", kStdosl},   {"oslutil.h", kOslutil},  {"kalostructops.h", kKaloStructOps},
                           {"color2.h", kColor2},   {"color4.h", kColor4},    {"vector2.h", kVector2},
                           {"vector4.h", kVector4}, {"matrix33.h", kMatrix33}};

}  // namespace

// Finds a built-in header by its exact name and returns its source, or null if the table has no
// such name. The pointer refers to static, read-only text: the caller must not free it and may
// keep it after the name it passed is gone. The text comes back as written, with its include lines
// unexpanded, so a request for "color2.h" gives a text that still asks for "kalostructops.h", and
// a second call with that name supplies the macros. "matrix33.h" includes nothing and is complete
// in one call. No state is changed, so calls may come in any order and repeated calls return the
// same pointer.
const char* standardHeader(const std::string& name) {
  // A plain scan from the first row, ending at the first match: "vector2.h" is found at the sixth
  // row, after five failed comparisons. The loop takes its bounds from the array, so a new row is
  // searched without a count to update. With a std::string on the left, == compares characters and
  // not addresses, and the lengths must agree too, so neither "color" nor "color2.h " with a
  // trailing space matches "color2.h". What is returned is the pointer held in the row, not a
  // reference to the loop variable, so it stays valid after the function ends.
  for (const Header& h : kHeaders)
    if (name == h.name) return h.text;
  // Reached for whatever is not spelled exactly as a key: an empty name, "Color2.h", or a name
  // with a path such as "./color2.h". A caller that accepts paths has to cut them down to the bare
  // file name first. Null means not one of these headers, which is different from a header whose
  // text is empty, and no error is reported here. The result has to be tested before it is used as
  // a string, since building a std::string from a null pointer is undefined.
  return nullptr;
}

}  // namespace OSL_Kalo::detail
