// The defaults a parameter-block declaration asks for by name: the base
// answers every fallback; the host's set answers the overrides filled into
// its six tables (integer, float, colour, string, texture map, node), each
// a hash map keyed by the 8-bit internal name, compared exactly (case
// matters).
#pragma once

#include "kutils/hashmap.h"
#include "max/core/maths.h"

class INode;
class Texmap;

namespace KaloVolumeGridPlugin {

class TorvinParamsMax;

class TorvinDefaults {
 public:
  virtual ~TorvinDefaults() = default;
  virtual int getDefaultInt(const char* name, int fallback);
  virtual float getDefaultFloat(const char* name, float fallback);
  virtual Point3 getDefaultColor(const char* name, const Point3& fallback);
};

class TorvinDefaultsMax : public TorvinDefaults {
 public:
  TorvinDefaultsMax() = default;
  TorvinDefaultsMax(const TorvinDefaultsMax&) = delete;
  TorvinDefaultsMax& operator=(const TorvinDefaultsMax&) = delete;

  int getDefaultInt(const char* name, int fallback) override;
  float getDefaultFloat(const char* name, float fallback) override;
  Point3 getDefaultColor(const char* name, const Point3& fallback) override;
  // Not owned: the text must outlive the set.
  const char16_t* getDefaultString(const char* name, const char16_t* fallback);
  Texmap* getDefaultTexmap(const char* name, Texmap* fallback);
  INode* getDefaultNode(const char* name, INode* fallback);

  // Find-or-insert, then the value: a second entry of a name replaces the
  // first.
  void setInt(const char* name, int v) { ints.findOrInsert(name, v)->value = v; }
  void setFloat(const char* name, float v) { floats.findOrInsert(name, v)->value = v; }
  void setColor(const char* name, const Point3& v) { colors.findOrInsert(name, v)->value = v; }
  void setString(const char* name, const char16_t* v) { strings.findOrInsert(name, v)->value = v; }
  void setTexmap(const char* name, Texmap* v) { texmaps.findOrInsert(name, v)->value = v; }
  void setNode(const char* name, INode* v) { nodes.findOrInsert(name, v)->value = v; }

  // Writes every entry whose value differs from the set's current one (at
  // time 0, element 0), tables in the order above; an equal value is not
  // written, and a name the set does not know changes nothing.
  void applyDefaults(TorvinParamsMax& params);

  // Declared in this order, destroyed in reverse.
  KUtils::HashMap<int> ints;
  KUtils::HashMap<float> floats;
  KUtils::HashMap<Point3> colors;
  KUtils::HashMap<const char16_t*> strings;
  KUtils::HashMap<Texmap*> texmaps;
  KUtils::HashMap<INode*> nodes;
};

// The set the grid's block declarations use: the host's three overrides
// ("rendinput" empty, "prv_t_color2" (1, 1, 0), "prv_particles" 0).
void fillHostDefaults(TorvinDefaultsMax& defaults);

}  // namespace KaloVolumeGridPlugin
