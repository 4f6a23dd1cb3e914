// Samples a test hands the isosurface primitive, a ray server that records
// what the primitive asks of it, and a core that hands out packet contexts.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "blank_context.h"
#include "kalo/core.h"
#include "kalo/ids.h"
#include "kalo/packetcontexts.h"
#include "metaballprimitive.h"

namespace mbprim {

using KMetaball::MetaballData;
using KMetaball::MetaballSource;
using KMetaball::MetaballSourceList;
using KMetaball::MetaballSystemParams;
using KUtils::Color;
using KUtils::Vector;

// Supplies the primitive tests with particle samples, packet contexts and rays, and records the
// calls the primitive makes back. A test fills a Provider with add(), one call for each time
// sample with its own parameters, and getSampleData() later copies a stored sample out by index.
// RecordingServer keeps insertions, removals and id requests in lists, while PacketCore answers
// the packet context id itself and leaves other ids to KaloCore. The samples hold raw pointers
// into their Provider, so it must stay in place while they are in use.
struct P {
  Vector p;
  float r;
  Vector v{0, 0, 0};
  int id = 0;
};

inline MetaballSystemParams params(float step = 0.05f) {
  MetaballSystemParams p;
  p.distanceFunction = 0;
  p.threshold = 0.5f;
  p.thresholdOverExpansion = 0.5f;
  p.stepLength = step;
  p.useCache = 0;
  p.numThreads = 1;
  return p;
}

// The instance side: samples over one source, and what was asked of it.
struct Provider final : KaloMetaballPlugin::MetaballPrimitiveOwner {
  MetaballSourceList sources{100};
  std::vector<MetaballData> samples;
  std::vector<MetaballSystemParams> settings;
  // Refused requests count too, because getSampleData() raises this before it checks the index.
  int asked = 0;

  Provider() {
    MetaballSource& s = sources.newElement();
    s.positive = 1;
    s.transforms.append(KUtils::PreciseTransform(1));
    s.times.append(0.0);
    // Up to eight add() calls leave both vectors where they are, so references to earlier samples
    // and settings stay valid; a ninth may move them.
    samples.reserve(8);
    settings.reserve(8);
  }
  // A sample of the particles (ids and velocities when asked).
  void add(const std::vector<P>& ps, const MetaballSystemParams& p, bool ids = false, bool vel = true) {
    settings.push_back(p);
    samples.emplace_back();
    MetaballData& d = samples.back();
    const int n = int(ps.size());
    Vector* pos = d.positions.create(n);
    float* r = d.radii.create(n);
    Color* c = d.colors.create(n);
    // With vel false the array is never created, so the sample lacks velocities instead of holding
    // zeros; ids work the same way.
    Vector* v = vel ? d.velocities.create(n) : nullptr;
    int* id = ids ? d.ids.create(n) : nullptr;
    for (int i = 0; i < n; i++) {
      pos[i] = ps[size_t(i)].p;
      r[i] = ps[size_t(i)].r;
      c[i] = Color(0.2f, 0.4f, 0.8f);
      if (v) v[i] = ps[size_t(i)].v;
      if (id) id[i] = ps[size_t(i)].id;
    }
    d.sourceCounts.append(n);
    d.sources = &sources;
    // The time is the sample's index: the first add() gives 0.0, the second 1.0.
    d.time = double(samples.size() - 1);
    // The pointers of earlier samples are set again as well, since the push_back above may have
    // moved settings.
    for (size_t i = 0; i < samples.size(); i++) samples[i].params = &settings[i];
  }
  int getSampleCount() const override { return int(samples.size()); }
  int getSampleData(int index, MetaballData& out, int flags) override {
    asked++;
    // A bad index returns 0 and leaves out untouched.
    if (index < 0 || index >= int(samples.size())) return 0;
    KMetaball::copySampleData(samples[size_t(index)], out, flags);
    return 1;
  }
  KUtils::Shadeable* shadeablePart() override { return nullptr; }
  PluginBase* shadeInstancePart() override { return nullptr; }
  PluginBase* shadeDataPart() override { return nullptr; }
  void* baseRecord() override { return this; }
};

// What the primitive asks of the renderer's dynamic raycaster.
struct RecordingServer final : KUtils::RayServer {
  std::vector<int> idAsks;
  std::vector<std::pair<KUtils::GenericPrimitive*, int>> inserted;
  std::vector<KUtils::GenericPrimitive*> removed;
  int next = 40;
  void collapsing(int, KUtils::GenericPrimitive*) override {}
  void addPrimitive(int, KUtils::GenericPrimitive* prim, KUtils::GenericPrimitive*, int id) override {
    inserted.push_back({prim, id});
  }
  void removePrimitive(int, KUtils::GenericPrimitive* prim) override { removed.push_back(prim); }
  int reserveIds(int count, int, void*) override {
    idAsks.push_back(count);
    // Id blocks follow one another from 40: asking for 3 and then 2 returns 40 and 43.
    const int first = next;
    next += count;
    return first;
  }
};

// A core that hands out 64 blank contexts per packet (or refuses).
struct PacketProvider final : KUtils::KaloPacketContextProvider {
  KUtils::testing::BlankInterface lanes[64];
  bool refuse = false;
  PluginBase* getPlugin() override { return nullptr; }
  int getPacketContexts(int, KUtils::KaloContext* out[64]) override {
    if (refuse) return 0;
    // The contexts belong to the provider and are the same 64 on each call, so two packets alive
    // together share them.
    for (int i = 0; i < 64; i++) out[i] = &lanes[i];
    return 64;
  }
};

struct PacketCore final : KUtils::KaloCore {
  PacketProvider provider;
  PluginInterface* getInterface(InterfaceID id) override {
    if (id == KUtils::ids::kPacketContextProvider) return &provider;
    return KUtils::KaloCore::getInterface(id);
  }
};

inline KUtils::RayRecord ray(Vector o, Vector d, float time = 0.0f, KUtils::KaloContext* ctx = nullptr) {
  KUtils::RayRecord r;
  r.origin[0] = o.x;
  r.origin[1] = o.y;
  r.origin[2] = o.z;
  r.dir = d;
  r.tmin = 0.0;
  r.tmax = 1e18;
  r.hitDist = 1e18;
  r.time = time;
  r.ctx = ctx;
  return r;
}

}  // namespace mbprim
