// Three-float colour (and four-float colour with alpha) of the render-side
// interfaces; plain records passed by value in exactly this layout.
#pragma once

#include "kutils/vector.h"

namespace KUtils {

struct Color {
  float r, g, b;

  Color() = default;
  constexpr Color(float cr, float cg, float cb) : r(cr), g(cg), b(cb) {}
  constexpr explicit Color(float v) : r(v), g(v), b(v) {}

  void set(float cr, float cg, float cb) {
    r = cr;
    g = cg;
    b = cb;
  }
  Color& makeZero() {
    r = g = b = 0.0f;
    return *this;
  }

  float& operator[](int i) { return (&r)[i]; }
  float operator[](int i) const { return (&r)[i]; }

  // A multiplication by the float nearest 1/3, not a division by 3: callers
  // rely on the exact rounding (white (1, 1, 1) gives exactly 1).
  float intensity() const { return (r + g + b) * 0.33333334f; }
  float maxComponent() const { return maxOf3(r, g, b); }

  Color& operator+=(const Color& c) {
    r += c.r;
    g += c.g;
    b += c.b;
    return *this;
  }
  Color& operator-=(const Color& c) {
    r -= c.r;
    g -= c.g;
    b -= c.b;
    return *this;
  }
  Color& operator*=(const Color& c) {
    r *= c.r;
    g *= c.g;
    b *= c.b;
    return *this;
  }
  Color& operator*=(float s) {
    r *= s;
    g *= s;
    b *= s;
    return *this;
  }
  Color& operator/=(float s) {
    r /= s;
    g /= s;
    b /= s;
    return *this;
  }
};

static_assert(sizeof(Color) == 12, "Color is three floats");

// Colour with alpha: r, g, b, a.
struct AColor {
  float r, g, b, a;

  AColor() = default;
  constexpr AColor(float cr, float cg, float cb, float ca) : r(cr), g(cg), b(cb), a(ca) {}
  constexpr AColor(const Color& c, float ca) : r(c.r), g(c.g), b(c.b), a(ca) {}

  Color color() const { return Color(r, g, b); }
};

static_assert(sizeof(AColor) == 16, "AColor is four floats");

inline Color operator+(const Color& a, const Color& b) { return Color(a.r + b.r, a.g + b.g, a.b + b.b); }
inline Color operator-(const Color& a, const Color& b) { return Color(a.r - b.r, a.g - b.g, a.b - b.b); }
inline Color operator*(const Color& a, const Color& b) { return Color(a.r * b.r, a.g * b.g, a.b * b.b); }
inline Color operator*(const Color& a, float s) { return Color(a.r * s, a.g * s, a.b * s); }
inline Color operator*(float s, const Color& a) { return Color(s * a.r, s * a.g, s * a.b); }
inline Color operator/(const Color& a, float s) { return Color(a.r / s, a.g / s, a.b / s); }
inline bool operator==(const Color& a, const Color& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
inline bool operator!=(const Color& a, const Color& b) { return !(a == b); }

// Colour filtering and accumulation on three floats.
inline void mulVector3(Color& u, const Color& v) {
  u.r *= v.r;
  u.g *= v.g;
  u.b *= v.b;
}
inline void addVector3(Color& u, const Color& v) {
  u.r += v.r;
  u.g += v.g;
  u.b += v.b;
}
inline void setColor4(AColor& c, float r, float g, float b, float a) {
  c.r = r;
  c.g = g;
  c.b = b;
  c.a = a;
}

}  // namespace KUtils
