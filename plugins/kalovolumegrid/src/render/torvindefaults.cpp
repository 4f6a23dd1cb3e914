/*
 * Answers default values by name and pushes the host's overrides into a parameter set. The base
 * class hands back the fallback; the host's class looks in the table of the requested type first.
 * applyDefaults then walks those same tables and reads each parameter before deciding to write it,
 * so the tables must be filled beforehand.
 */
#include "render/torvindefaults.h"

#include <cmath>
#include <string>

#include "max/core/strings.h"
#include "render/torvinparamsmax.h"

namespace KaloVolumeGridPlugin {

int TorvinDefaults::getDefaultInt(const char*, int fallback) { return fallback; }
float TorvinDefaults::getDefaultFloat(const char*, float fallback) { return fallback; }
Point3 TorvinDefaults::getDefaultColor(const char*, const Point3& fallback) { return fallback; }

namespace {
template <class Map, class T>
T lookup(Map& map, const char* name, T fallback) {
  if (!name) return fallback;
  auto it = map.find(name);
  // Presence decides, not the value: "prv_particles" stored as 0 answers 0 even when the fallback
  // is 1.
  return it == map.end() ? fallback : it->value;
}
// Not equal, or either is not a number.
bool floatDiffers(float a, float b) { return a != b || std::isnan(a) || std::isnan(b); }
}  // namespace

int TorvinDefaultsMax::getDefaultInt(const char* name, int fallback) { return lookup(ints, name, fallback); }
float TorvinDefaultsMax::getDefaultFloat(const char* name, float fallback) { return lookup(floats, name, fallback); }
Point3 TorvinDefaultsMax::getDefaultColor(const char* name, const Point3& fallback) {
  return lookup(colors, name, fallback);
}
const char16_t* TorvinDefaultsMax::getDefaultString(const char* name, const char16_t* fallback) {
  return lookup(strings, name, fallback);
}
Texmap* TorvinDefaultsMax::getDefaultTexmap(const char* name, Texmap* fallback) {
  return lookup(texmaps, name, fallback);
}
INode* TorvinDefaultsMax::getDefaultNode(const char* name, INode* fallback) { return lookup(nodes, name, fallback); }

void TorvinDefaultsMax::applyDefaults(TorvinParamsMax& params) {
  for (auto it = ints.begin(); it != ints.end(); ++it)
    if (params.getInt(*it, 0.0, 0) != it->value) params.setValue(*it, 0.0, it->value, 0);
  // A NaN on either side counts as different, so an entry holding NaN is written on every run.
  for (auto it = floats.begin(); it != floats.end(); ++it)
    if (floatDiffers(params.getFloat(*it, 0.0, 0), it->value)) params.setValue(*it, 0.0, it->value, 0);
  for (auto it = colors.begin(); it != colors.end(); ++it) {
    const Point3 now = params.getColor(*it, 0.0, 0);
    const Point3& want = it->value;
    // One differing component is enough to write the whole colour.
    if (floatDiffers(now.x, want.x) || floatDiffers(now.y, want.y) || floatDiffers(now.z, want.z))
      params.setValue(*it, 0.0, want, 0);
  }
  for (auto it = strings.begin(); it != strings.end(); ++it) {
    // The set hands its text out as UTF-8, so the entry is converted before comparing; a null
    // entry counts as empty text.
    const std::string want = MSTR(it->value ? it->value : u"").ToUTF8();
    if (params.getString(*it, 0.0, 0) != want) params.setValue(*it, 0.0, want.c_str(), 0);
  }
  // Maps and nodes are compared by pointer, so another map with identical settings still counts as
  // different.
  for (auto it = texmaps.begin(); it != texmaps.end(); ++it)
    if (params.getTexmap(*it, 0.0, 0) != it->value) params.setValue(*it, 0.0, it->value, 0);
  for (auto it = nodes.begin(); it != nodes.end(); ++it)
    if (params.getNode(*it, 0.0, 0) != it->value) params.setValue(*it, 0.0, it->value, 0);
}

void fillHostDefaults(TorvinDefaultsMax& defaults) {
  defaults.setString("rendinput", u"");
  defaults.setColor("prv_t_color2", Point3(1, 1, 0));
  defaults.setInt("prv_particles", 0);
}

}  // namespace KaloVolumeGridPlugin
