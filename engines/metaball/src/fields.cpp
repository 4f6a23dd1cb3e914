#include "kmetaball/fields.h"

#include <cmath>

#include "kmetaball/kernels.h"

namespace KMetaball {

using KUtils::Color;
using KUtils::Vector;

namespace {

inline float dist2(const Vector& a, const Vector& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

inline Vector lerp(const Vector& start, const Vector& change, float t) {
  return Vector(start.x + t * change.x, start.y + t * change.y, start.z + t * change.z);
}

}  // namespace

void FieldValue::accumulate(const int* items, int count, double) {
  for (int k = 0; k < count; k++) {
    const int i = items[k];
    const float r = rad[i];
    const float d2 = dist2(pos[i], point);
    const float r2 = r * r;
    if (!(r2 > d2)) continue;
    const float w = kernelValue(type, d2 / r2);
    if (r > 0.0f)
      value += w;
    else
      value -= w;
  }
}

void FieldValueMoving::accumulate(const int* items, int count, double time) {
  const float t = static_cast<float>(time);
  for (int k = 0; k < count; k++) {
    const int i = items[k];
    const float r = rad[i] + t * drad[i];
    const float d2 = dist2(lerp(pos[i], dpos[i], t), point);
    const float r2 = r * r;
    if (!(r2 > d2)) continue;
    const float w = kernelValue(type, d2 / r2);
    if (r > 0.0f)
      value += w;
    else
      value -= w;
  }
}

namespace {

template <class CentreOf, class RadiusOf>
inline void addGradient(Vector& gradient, int type, const Vector& point, float scale, const int* items, int count,
                        CentreOf centre, RadiusOf radius) {
  for (int k = 0; k < count; k++) {
    const int i = items[k];
    const float r = scale * radius(i);
    const Vector c = centre(i);
    const float d2 = dist2(c, point);
    const float r2 = r * r;
    if (!(r2 > d2)) continue;
    const float kd = kernelDerivative(type, d2 / r2);
    const Vector g = (point - c) * (-2.0f * kd);
    if (r > 0.0f)
      gradient += g;
    else
      gradient -= g;
  }
}

}  // namespace

void FieldNormal::accumulate(const int* items, int count, double) {
  addGradient(
      gradient, type, point, radiusScale, items, count, [this](int i) { return pos[i]; },
      [this](int i) { return rad[i]; });
}

void FieldNormalMoving::accumulate(const int* items, int count, double time) {
  const float t = static_cast<float>(time);
  addGradient(
      gradient, type, point, radiusScale, items, count, [this, t](int i) { return lerp(pos[i], dpos[i], t); },
      [this, t](int i) { return rad[i] + t * drad[i]; });
}

void FieldColor::accumulate(const int* items, int count, double time) {
  const float t = static_cast<float>(time);
  for (int k = 0; k < count; k++) {
    const int i = items[k];
    const float r = rad[i] * radiusScale;
    if (r < 0.0f) continue;
    const Vector c = isMoving ? lerp(pos[i], dpos[i], t) : pos[i];
    const float d2 = dist2(c, point);
    const float r2 = r * r;
    if (!(d2 < r2)) continue;
    const float w = kernelValue(type, d2 / r2);
    const Color cc =
        isMoving ? Color(col[i].r + t * dcol[i].r, col[i].g + t * dcol[i].g, col[i].b + t * dcol[i].b) : col[i];
    weightSum += w;
    colorSum.r += w * cc.r;
    colorSum.g += w * cc.g;
    colorSum.b += w * cc.b;
  }
}

Color FieldColor::result() const {
  if (!(weightSum >= 1e-6f)) return Color(0.0f, 0.0f, 0.0f);
  return Color(colorSum.r / weightSum, colorSum.g / weightSum, colorSum.b / weightSum);
}

FieldVelocity::FieldVelocity(const Vector* positions, const Vector* positionChanges, const float* radii,
                             const float* radiusChanges, const Vector* velocities, const Vector* velocityChanges,
                             int moving, const Vector& p, const Vector& surfaceNormal, int kernel, float scale)
    : FieldBase(kernel, p), radiusScale(scale), isMoving(moving), normal(surfaceNormal), pos(positions),
      dpos(positionChanges), rad(radii), vel(velocities), dvel(velocityChanges) {
  (void)radiusChanges;
  present = moving ? (velocities && velocityChanges ? 1 : 0) : (velocities ? 1 : 0);
}

void FieldVelocity::accumulate(const int* items, int count, double time) {
  if (!present) return;
  const float t = static_cast<float>(time);
  for (int k = 0; k < count; k++) {
    const int i = items[k];
    const float r = rad[i] * radiusScale;
    const Vector c = isMoving ? lerp(pos[i], dpos[i], t) : pos[i];
    const Vector e = c - point;
    const float e2 = e.lengthSqr();
    const float r2 = r * r;
    if (!(r2 > e2)) continue;
    const float len = std::sqrt(e2);
    const Vector v = isMoving ? lerp(vel[i], dvel[i], t) : vel[i];
    // At the centre there is no direction towards it: the particle's motion
    // says nothing about the surface there.
    double a = 0.0;
    if (len > 0.0f) {
      const double inv = 1.0 / static_cast<double>(len);
      a = (e.x * inv) * v.x + (e.y * inv) * v.y + (e.z * inv) * v.z;
    }
    const float b = kernelDerivative(type, e2 / r2);
    if (r > 0.0f)
      speed += static_cast<float>(a * b);
    else
      speed -= static_cast<float>(a * b);
  }
}

}  // namespace KMetaball
