// A primitive's geometry generator and its registration with the core: the
// generator is the object the primitive's detail slots (8, 9 and 11 to 15
// of GenericPrimitive) forward to, and the core hands out the registration
// object (its interface ids::kGeometryRegistration) at render event 4.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "kalo/ids.h"
#include "kplugin/pluginbase.h"
#include "kutils/vector.h"

namespace KUtils {

class GenericPrimitive;
class Shadeable;

// The hit record a generator's detail queries fill (slot 9 for one ray,
// slot 8 for the lanes of a packet).
struct IntersectionData {
  GenericPrimitive* prim = nullptr;
  Shadeable* shadeable = nullptr;
  PluginBase* shadeInstance = nullptr;
  void* extra[2] = {nullptr, nullptr};
  int zero = 0;
  GenericPrimitive* prim2 = nullptr;
  double dist = 0;
  double point[3] = {0, 0, 0};
  Vector normal{0, 0, 0}, gnormal{0, 0, 0};
  int face = 0;
  int lane = 0;
  // The hit's shade data and the properties record its object renders
  // with (null: none).
  PluginBase* shadeData = nullptr;
  const void* properties = nullptr;
  // Where in its face the hit lies, and a local frame of the surface there
  // (an origin and two axes; zero where the generator keeps none).
  float bary[3] = {0, 0, 0};
  Vector frameOrigin{0, 0, 0}, frameX{0, 0, 0}, frameY{0, 0, 0};
};

// What the core offers a primitive that registers its generator.
class GeometryRegistration : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kGeometryRegistration; }
  PluginBase* getPlugin() override { return nullptr; }
  // Slot 5: a tag no other call gives out (1, 2, ...).
  virtual int newTag() = 0;
  // Slot 6: `generator` answers the detail queries of `wrapped` under
  // `tag`; 1 when taken, 0 for a null generator.
  virtual int registerGenerator(GenericPrimitive* generator, GenericPrimitive* wrapped, int tag) = 0;
};

// The core's registration object: tags from a counter, the registered
// generators kept in order. Safe from any thread.
class GeometryRegistry final : public GeometryRegistration {
 public:
  struct Entry {
    GenericPrimitive* generator;
    GenericPrimitive* wrapped;
    int tag;
  };
  int newTag() override {
    std::lock_guard<std::mutex> hold(lock);
    return ++lastTag;
  }
  int registerGenerator(GenericPrimitive* generator, GenericPrimitive* wrapped, int tag) override {
    if (!generator) return 0;
    std::lock_guard<std::mutex> hold(lock);
    entries.push_back(Entry{generator, wrapped, tag});
    return 1;
  }
  std::vector<Entry> registered() {
    std::lock_guard<std::mutex> hold(lock);
    return entries;
  }

 private:
  std::mutex lock;
  int lastTag = 0;
  std::vector<Entry> entries;
};

}  // namespace KUtils
