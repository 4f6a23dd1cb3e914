// The light kinds this folder adds to the light factory: spot, distant,
// rectangle and disc.
#include <cmath>

#include "kalo/factory.h"
#include "kalo/lights.h"
#include "light_motion.h"

namespace KUtils {

namespace {
constexpr double kDegToRad = 3.14159265358979 / 180.0;

// An absent parameter passes, leaving the default to the caller. Both bounds are inclusive, a NaN
// fails both comparisons and so is refused, and error is written only on failure.
bool within(const KaloParamList& p, const char* name, double lo, double hi, std::string& error) {
  if (!p.has(name)) return true;
  const double v = p.number(name, 0.0);
  if (v >= lo && v <= hi) return true;
  error = std::string("\"") + name + "\" must lie in [" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
  return false;
}

// A direction given by the description: not null, finite.
bool direction(const KaloParamList& p, const char* name, const Vector& def, Vector& out, std::string& error) {
  // The default passes through the same check and scaling as a given value, so (0, 0, 5) comes out
  // as (0, 0, 1). On failure out already holds the rejected vector, so callers must discard it.
  out = p.vector(name, def);
  const float l = out.length();
  if (!(l > 0.0f) || !std::isfinite(l)) {
    error = std::string("\"") + name + "\" must be a direction (not zero)";
    return false;
  }
  out = out / l;
  return true;
}

template <class L>
KaloMadeLight made(std::unique_ptr<L> l) {
  // The raw pointer has to be read before the move empties l. Both members then refer to one
  // object, which owner keeps alive.
  KaloMadeLight m;
  m.light = l.get();
  m.owner = std::move(l);
  return m;
}

KaloMadeLight makeSpot(const KaloParamList& p, std::string& error) {
  auto l = std::make_unique<KaloSpotLight>();
  // The checks stop at the first failure, so error describes that one. Direction and motion are
  // written straight into the light, which is destroyed with l when a check fails.
  if (!within(p, "intensity", 0.0, 1e12, error) || !within(p, "hotspot", 0.0, 179.0, error) ||
      !within(p, "falloff", 0.0, 179.0, error) || !direction(p, "direction", Vector(0, 0, -1), l->direction, error) ||
      !readLightMotion(p, l->motion, error))
    return KaloMadeLight();
  l->position = p.vector("position", Vector(0, 0, 10));
  l->color = p.color("color", Color(1.0f));
  l->intensity = float(p.number("intensity", 1.0));
  l->castShadows = p.number("shadows", 1.0) != 0.0;
  l->fallAngle = float(p.number("falloff", 45.0) * kDegToRad);
  // The hotspot is capped at the falloff, so the inner cone is never the wider: a falloff of 30
  // with the default hotspot of 43 gives 30 for both.
  l->hotAngle = float(std::fmin(p.number("hotspot", 43.0), p.number("falloff", 45.0)) * kDegToRad);
  return made(std::move(l));
}

KaloMadeLight makeDistant(const KaloParamList& p, std::string& error) {
  auto l = std::make_unique<KaloDistantLight>();
  if (!within(p, "intensity", 0.0, 1e12, error) || !direction(p, "direction", Vector(0, 0, 1), l->direction, error))
    return KaloMadeLight();
  l->color = p.color("color", Color(1.0f));
  l->intensity = float(p.number("intensity", 1.0));
  l->castShadows = p.number("shadows", 1.0) != 0.0;
  return made(std::move(l));
}

// "position", "normal" (where it shines), "width" and "length" (rectangle;
// "up" turns its length towards a direction in its plane) or "radius"
// (disc), "color", "intensity" (radiance) or "power" (watts-like: radiance
// power / (pi area)), "shadows", "subdivs", "sampled".
KaloMadeLight makeArea(const KaloParamList& p, std::string& error, KaloAreaLight::Shape shape) {
  auto l = std::make_unique<KaloAreaLight>();
  l->shape = shape;
  if (!within(p, "intensity", 0.0, 1e12, error) || !within(p, "power", 0.0, 1e15, error) ||
      !within(p, "width", 1e-6, 1e9, error) || !within(p, "length", 1e-6, 1e9, error) ||
      !within(p, "radius", 1e-6, 1e9, error) || !within(p, "subdivs", -1.0, 64.0, error) ||
      !direction(p, "normal", Vector(0, 0, -1), l->normal, error) || !readLightMotion(p, l->motion, error))
    return KaloMadeLight();
  l->center = p.vector("position", Vector(0, 0, 10));
  Vector up = p.vector("up", Vector(0, 1, 0));
  Vector u = cross(up, l->normal);
  if (!(u.length() > 1e-6f)) u = cross(Vector(1, 0, 0), l->normal);
  u = u / u.length();
  // The normal and u are perpendicular unit vectors, so v is one too. With the default up and
  // normal, u is (-1, 0, 0) and v is (0, 1, 0), which is up itself.
  const Vector v = cross(l->normal, u);
  l->uHalf = u * float(0.5 * p.number("width", 1.0));
  l->vHalf = v * float(0.5 * p.number("length", 1.0));
  l->radius = float(p.number("radius", 0.5));
  l->color = p.color("color", Color(1.0f));
  // A given power overrides any intensity. The conversion needs the area, so the shape, half edges
  // and radius must be set before this line.
  l->intensity = p.has("power") ? KaloAreaLight::radianceForPower(float(p.number("power", 0.0)), l->area())
                                : float(p.number("intensity", 1.0));
  l->castShadows = p.number("shadows", 1.0) != 0.0;
  l->subdivs = int(p.number("subdivs", -1.0));
  l->sampled = p.number("sampled", 1.0) != 0.0;
  // Taken before the move, as l is empty afterwards; surface points to the same object as light
  // and does not own it.
  KaloAreaLight* area = l.get();
  KaloMadeLight m = made(std::move(l));
  m.surface = area;
  return m;
}

KaloMadeLight makeRect(const KaloParamList& p, std::string& error) {
  return makeArea(p, error, KaloAreaLight::kRectangle);
}
KaloMadeLight makeDisc(const KaloParamList& p, std::string& error) { return makeArea(p, error, KaloAreaLight::kDisc); }

// The static object below registers the four names while the program's static objects are being
// constructed, with no explicit call. Code running in another file's static initialisers cannot
// count on finding them yet.
struct Registrar {
  Registrar() {
    KaloLightFactory::add("spot", makeSpot);
    KaloLightFactory::add("distant", makeDistant);
    KaloLightFactory::add("rectangle", makeRect);
    KaloLightFactory::add("disc", makeDisc);
  }
} registrar;
}  // namespace

}  // namespace KUtils
