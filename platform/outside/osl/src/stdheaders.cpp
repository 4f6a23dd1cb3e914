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
float log(float x, float b) { return log(x) / log(b); }
color log(color x, float b) { return log(x) / log(b); }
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
void sincos(float x, output float s, output float c) {
  s = sin(x);
  c = cos(x);
}
void sincos(color x, output color s, output color c) {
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

const char kOslutil[] = R"(#ifndef KALO_OSLUTIL_H
#define KALO_OSLUTIL_H
#include "stdosl.h"
#endif
)";

const char kColor2[] = R"(#ifndef KALO_COLOR2_H
#define KALO_COLOR2_H
struct color2 { float r; float a; };
#endif
)";

const char kColor4[] = R"(#ifndef KALO_COLOR4_H
#define KALO_COLOR4_H
struct color4 { color rgb; float a; };
#endif
)";

const char kVector2[] = R"(#ifndef KALO_VECTOR2_H
#define KALO_VECTOR2_H
struct vector2 { float x; float y; };
#endif
)";

const char kVector4[] = R"(#ifndef KALO_VECTOR4_H
#define KALO_VECTOR4_H
struct vector4 { float x; float y; float z; float w; };
#endif
)";

const char kMatrix33[] = R"(#ifndef KALO_MATRIX33_H
#define KALO_MATRIX33_H
struct matrix33 { matrix m; };
#endif
)";

struct Header {
  const char* name;
  const char* text;
};

const Header kHeaders[] = {{"stdosl.h", kStdosl},    {"oslutil.h", kOslutil}, {"color2.h", kColor2},
                           {"color4.h", kColor4},    {"vector2.h", kVector2}, {"vector4.h", kVector4},
                           {"matrix33.h", kMatrix33}};

}  // namespace

const char* standardHeader(const std::string& name) {
  for (const Header& h : kHeaders)
    if (name == h.name) return h.text;
  return nullptr;
}

}  // namespace OSL_Kalo::detail
