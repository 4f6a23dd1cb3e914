// The registries of camera and light kinds, with the core's built-in kinds
// in them from the first use.
#include "kalo/factory.h"

#include <cmath>
#include <mutex>

#include "kalo/camera.h"
#include "kalo/lights.h"
#include "lights/light_motion.h"

namespace KUtils {

// Only the first value of the list counts. A missing name and an empty list both give the default.
double KaloParamList::number(const std::string& name, double def) const {
  auto it = values.find(name);
  return it == values.end() || it->second.empty() ? def : it->second[0];
}

// Takes exactly three values. A list of any other length is not an error: the default is used as
// if the name were absent.
Vector KaloParamList::vector(const std::string& name, const Vector& def) const {
  auto it = values.find(name);
  if (it == values.end() || it->second.size() != 3) return def;
  return Vector(float(it->second[0]), float(it->second[1]), float(it->second[2]));
}

// Goes through vector(), so the three-value rule holds here too: a colour given as one number
// falls back to the default rather than becoming a grey.
Color KaloParamList::color(const std::string& name, const Color& def) const {
  Vector v = vector(name, Vector(def.r, def.g, def.b));
  return Color(v.x, v.y, v.z);
}

namespace {

// A name-to-maker table in which each method takes the lock for itself. find() returns a copy of
// the maker, so the maker runs after the lock is released, and one that calls back into the
// factory does not block on it.
template <class Maker>
struct Registry {
  std::mutex lock;
  std::map<std::string, Maker> makers;
  bool add(const std::string& type, Maker m) {
    std::lock_guard<std::mutex> g(lock);
    // The first registration of a name wins. A null maker is refused because find() uses null to
    // mean an unknown name.
    if (!m || makers.count(type)) return false;
    makers[type] = m;
    return true;
  }
  bool remove(const std::string& type, Maker m) {
    std::lock_guard<std::mutex> g(lock);
    auto it = makers.find(type);
    // The caller must present the maker that is registered, so a kind cannot be removed by someone
    // who only knows its name.
    if (it == makers.end() || it->second != m) return false;
    makers.erase(it);
    return true;
  }
  Maker find(const std::string& type) {
    std::lock_guard<std::mutex> g(lock);
    auto it = makers.find(type);
    return it == makers.end() ? nullptr : it->second;
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    for (auto& kv : makers) out.push_back(kv.first);
    return out;
  }
};

// An absent parameter passes, which leaves the default to whoever reads it later. The test is
// written as "inside the range", so a NaN fails both comparisons and is refused with the message.
bool inRange(const KaloParamList& p, const char* name, double lo, double hi, std::string& error) {
  if (!p.has(name)) return true;
  double v = p.number(name, 0.0);
  if (v >= lo && v <= hi) return true;
  error = std::string("\"") + name + "\" must lie in [" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
  return false;
}

// The common frame of the built-in cameras: "position", "target", "up",
// "fov" (degrees), "near", "far".
bool cameraFrame(KaloCamera& c, const KaloParamList& p, std::string& error) {
  if (!inRange(p, "fov", 0.01, 179.0, error) || !inRange(p, "near", 0.0, 1e18, error) ||
      !inRange(p, "far", 0.0, 1e18, error))
    return false;
  Vector pos = p.vector("position", Vector(0, -10, 3)), target = p.vector("target", Vector(0, 0, 0));
  // Squared length in float: zero when both points coincide, and infinite once they are more than
  // about 1.8e19 apart, since the square then exceeds the float maximum of about 3.4e38. The
  // negated test below also catches NaN, which a plain comparison with zero would let through.
  float view = (target - pos).lengthSqr();
  if (!(view > 0.0f)) {
    error = "the camera looks at its own position";
    return false;
  }
  if (!std::isfinite(view)) {
    error = "the camera's target is too far from its position";
    return false;
  }
  c.setFrame(pos, target - pos, p.vector("up", Vector(0, 0, 1)));
  // Degrees to radians: the default of 45 becomes about 0.785.
  c.fov = float(p.number("fov", 45.0) * 3.14159265358979 / 180.0);
  c.clipNear = p.number("near", 0.0);
  c.clipFar = p.number("far", 1e18);
  return true;
}

std::unique_ptr<KaloCamera3> makePinhole(const KaloParamList& p, std::string& error) {
  auto c = std::make_unique<KaloPinholeCamera>();
  if (!cameraFrame(*c, p, error)) return nullptr;
  return c;
}

// The shared frame is checked first, so its error is the one reported when several parameters are
// bad. A null result comes with error filled in.
std::unique_ptr<KaloCamera3> makeThinLens(const KaloParamList& p, std::string& error) {
  auto c = std::make_unique<KaloThinLensCamera>();
  if (!cameraFrame(*c, p, error) || !inRange(p, "aperture", 0.0, 1e6, error) ||
      !inRange(p, "focusDistance", 1e-6, 1e18, error))
    return nullptr;
  c->aperture = float(p.number("aperture", 0.0));
  // The target's distance unless a focus distance is given.
  Vector pos = p.vector("position", Vector(0, -10, 3)), target = p.vector("target", Vector(0, 0, 0));
  // With the default position and target this is the square root of 0 + 100 + 9, about 10.44.
  c->focusDistance = float(p.number("focusDistance", (target - pos).length()));
  return c;
}

std::unique_ptr<KaloCamera3> makeOrtho(const KaloParamList& p, std::string& error) {
  auto c = std::make_unique<KaloOrthoCamera>();
  if (!cameraFrame(*c, p, error) || !inRange(p, "fieldWidth", 1e-9, 1e18, error)) return nullptr;
  c->fieldWidth = float(p.number("fieldWidth", 10.0));
  return c;
}

// Both failure paths return the KaloMadeLight as it was default-made, with the reason left in
// error.
KaloMadeLight makePoint(const KaloParamList& p, std::string& error) {
  KaloMadeLight m;
  if (!inRange(p, "intensity", 0.0, 1e12, error)) return m;
  auto l = std::make_unique<KaloPointLight>();
  if (!readLightMotion(p, l->motion, error)) return m;
  l->position = p.vector("position", Vector(0, 0, 10));
  l->color = p.color("color", Color(1.0f));
  l->intensity = float(p.number("intensity", 1.0));
  l->castShadows = p.number("shadows", 1.0) != 0.0;
  // The plain pointer must be taken before the move on the next line, which leaves l empty.
  m.light = l.get();
  m.owner = std::move(l);
  return m;
}

KaloMadeLight makeDome(const KaloParamList& p, std::string& error) {
  KaloMadeLight m;
  if (!inRange(p, "intensity", 0.0, 1e12, error) || !inRange(p, "subdivs", -1.0, 64.0, error)) return m;
  auto l = std::make_unique<KaloDomeLight>();
  l->color = p.color("color", Color(1.0f));
  l->intensity = float(p.number("intensity", 1.0));
  l->castShadows = p.number("shadows", 1.0) != 0.0;
  // The cast drops the fraction, so 2.9 becomes 2; the range check above has already bounded the
  // value to what an int holds.
  l->subdivs = int(p.number("subdivs", -1.0));
  l->sampled = p.number("sampled", 1.0) != 0.0;
  m.light = l.get();
  // The dome is handed out through two pointers to the same object, as a light and as an
  // environment. Both stay valid only as long as owner lives.
  m.environment = l.get();
  m.owner = std::move(l);
  return m;
}

Registry<KaloCameraFactory::Maker>& cameras() {
  static Registry<KaloCameraFactory::Maker> r;
  static std::once_flag once;
  // The built-ins go in through r directly. Calling KaloCameraFactory::add here would re-enter
  // cameras() and wait on the once flag that is still being run.
  std::call_once(once, [] {
    r.add("pinhole", makePinhole);
    r.add("thinlens", makeThinLens);
    r.add("orthographic", makeOrtho);
  });
  return r;
}

// Filled in the same way as cameras(). Because the built-ins are in before the first outside call
// gets the registry, a later add of "point" or "dome" returns false.
Registry<KaloLightFactory::Maker>& lights() {
  static Registry<KaloLightFactory::Maker> r;
  static std::once_flag once;
  std::call_once(once, [] {
    r.add("point", makePoint);
    r.add("dome", makeDome);
  });
  return r;
}

// The map keeps its keys sorted, so the list is alphabetical. With only the built-ins, asking for
// camera type "fish" gives: unknown camera type "fish" (known: orthographic pinhole thinlens).
template <class R>
std::string unknown(const char* what, const std::string& type, R& reg) {
  std::string s = std::string("unknown ") + what + " type \"" + type + "\" (known:";
  for (const std::string& n : reg.names()) s += " " + n;
  return s + ")";
}

}  // namespace

bool KaloCameraFactory::add(const std::string& type, Maker maker) { return cameras().add(type, maker); }
bool KaloCameraFactory::remove(const std::string& type, Maker maker) { return cameras().remove(type, maker); }
std::vector<std::string> KaloCameraFactory::types() { return cameras().names(); }
std::unique_ptr<KaloCamera3> KaloCameraFactory::create(const std::string& type, const KaloParamList& params,
                                                       std::string& error) {
  Maker m = cameras().find(type);
  if (!m) {
    error = unknown("camera", type, cameras());
    return nullptr;
  }
  return m(params, error);
}

bool KaloLightFactory::add(const std::string& type, Maker maker) { return lights().add(type, maker); }
std::vector<std::string> KaloLightFactory::types() { return lights().names(); }
KaloMadeLight KaloLightFactory::create(const std::string& type, const KaloParamList& params, std::string& error) {
  Maker m = lights().find(type);
  if (!m) {
    error = unknown("light", type, lights());
    return KaloMadeLight();
  }
  return m(params, error);
}

}  // namespace KUtils
