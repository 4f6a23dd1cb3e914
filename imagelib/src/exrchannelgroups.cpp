/*
 * Sorts EXR channel names into groups by the part before the last dot, and derives a data type and
 * a render channel id from a group. addChannel is meant to run once per channel on the same list,
 * since a group fills up one component at a time; dataType depends on how many are filled. Names
 * are compared without regard to case.
 */
#include "kimage/exrchannelgroups.h"

#include <strings.h>

#include <cstring>
#include <string>

namespace {

struct NamedId {
  const char* name;
  int id;
};
// Searched in this order; the first match wins.
const NamedId kRenderChannelIds[] = {
    {"RGB", 126},
    {"RGB Color", 126},
    {"Alpha", 125},
    {"KaloAlpha", 125},
    {"atmosphere", 100},
    {"KaloAtmosphere", 100},
    {"background", 124},
    {"KaloBackground", 124},
    {"diffuseFilter", 101},
    {"KaloDiffuseFilter", 101},
    {"globalIllumination", 108},
    {"KaloGlobalIllumination", 108},
    {"lighting", 107},
    {"KaloLighting", 107},
    {"noiseLevel", 142},
    {"defocusAmount", 146},
    {"reflection", 102},
    {"KaloReflection", 102},
    {"reflectionFilter", 118},
    {"KaloReflectionFilter", 118},
    {"refraction", 103},
    {"KaloRefraction", 103},
    {"refractionFilter", 120},
    {"KaloRefractionFilter", 120},
    {"specular", 106},
    {"KaloSpecular", 106},
    {"worldNormals", 145},
    {"worldPositions", 143},
    {"WPP", 143},
    {"KaloDenoiser", 144},
    {"Z", 117},
};

// Null matches nothing, not even another null, so a group without a name gets the fallback id.
bool same(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

}  // namespace

int ChannelGroup::dataType(const ChannelGroup& g) {
  int n = 0;
  for (const KUtils::CharString& c : g.component) n += c.empty() ? 0 : 1;
  if (n == 2) return 3;
  if (n == 3) return g.vector ? 5 : 2;
  return 1;
}

int ChannelGroup::renderChannelId(const ChannelGroup& g) {
  for (const NamedId& entry : kRenderChannelIds)
    if (same(g.name.ptr(), entry.name)) return entry.id;
  return 1000;
}

// The first spelling names the group: diffuse.R followed by Diffuse.G gives one group "diffuse".
ChannelGroup& ChannelGroups::findOrAdd(Groups& groups, const char* name) {
  for (int i = 0; i < groups.count(); i++)
    if (same(groups[i].name.ptr(), name)) return groups[i];
  ChannelGroup& g = groups.newElement();
  g.name.set(name);
  // dataType counts non-empty components, so a new group has to start with all of them cleared.
  for (KUtils::CharString& c : g.component) c.set(nullptr);
  g.vector = 0;
  return g;
}

void ChannelGroups::addChannel(Groups& groups, int pixelType, const char* name) {
  if (!name || pixelType == kExrUint) return;
  // Only a bare A counts as alpha; "diffuse.A" matches no component below and becomes a group of
  // its own.
  if (same(name, "A")) {
    ChannelGroup& g = findOrAdd(groups, "Alpha");
    for (KUtils::CharString& c : g.component) c.set(name);
    return;
  }
  // The last dot splits the name: "left.diffuse.R" gives the group "left.diffuse" and component 0.
  const char* dot = std::strrchr(name, '.');
  const char* suffix = dot ? dot + 1 : name;
  int component = -1, vector = 0;
  if (same(suffix, "R")) {
    component = 0;
  } else if (same(suffix, "G")) {
    component = 1;
  } else if (same(suffix, "B")) {
    component = 2;
  } else if (same(suffix, "X")) {
    component = 0, vector = 1;
  } else if (same(suffix, "Y")) {
    component = 1, vector = 1;
  } else if (dot && same(suffix, "Z")) {
    // A bare Z is depth by EXR convention, so it counts as a vector component only after a dot, as
    // in "normals.Z".
    component = 2, vector = 1;
  }
  if (component < 0) {
    ChannelGroup& g = findOrAdd(groups, name);
    g.component[0].set(name);
    g.vector = 0;
    return;
  }
  const std::string prefix = dot ? std::string(name, static_cast<std::size_t>(dot - name)) : std::string();
  // Names without a prefix, such as a plain R, collect in the group "RGB".
  ChannelGroup& g = findOrAdd(groups, prefix.empty() ? "RGB" : prefix.c_str());
  g.component[component].set(name);
  g.vector = vector;
}
