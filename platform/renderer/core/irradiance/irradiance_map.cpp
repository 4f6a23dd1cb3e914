// The core's irradiance map: samples gathered per render thread while the
// map is built, then put in key order (so the map does not depend on which
// thread made which sample) under a k-d tree of their positions for the
// lookups.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "irradiance/map_file.h"
#include "irradiance/sample_tree.h"
#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/irradiancemap.h"

namespace KUtils {

IrradianceMapSettings::IrradianceMapSettings() { std::memset(fields, 0, sizeof(fields)); }

void IrradianceMapSettings::setDefaults() {
  fields[0].f = 0.16f;
  fields[1].f = 0.5f;
  fields[2].f = 0.1f;
  fields[3].f = 0.8f;
  const std::int32_t ints[] = {0, 20, 15, 1, 0, 3, 1, 0, 1, -3, 0, 0, 0};
  for (int i = 4; i <= 16; i++) fields[i].i = ints[i - 4];
  for (int i = 19; i <= 21; i++) fields[i].i = 0;
  for (int i = 22; i <= 24; i++) fields[i].f = 1.0f;
  fields[25].i = 0;
  fields[26].f = 1.0f;
  for (int i = 27; i <= 29; i++) fields[i].i = 0;
  fields[30].f = 1.0f;
  for (int i = 31; i <= 33; i++) fields[i].i = 0;
  fields[34].f = 1.0f;
  for (int i = 36; i <= 43; i++) fields[i].i = 0;
}

IrradianceMap::~IrradianceMap() = default;

void IrradianceMapOwner::irradianceMapFinished(IrradianceMap* map) {
  if (map) map->finish(0x7fff);
}

namespace {

bool sampleBefore(const IrradianceMapSample& a, const IrradianceMapSample& b) {
  if (a.key != b.key) return a.key < b.key;
  return std::memcmp(&a, &b, sizeof(IrradianceMapSample)) < 0;
}

class DefaultIrradianceMap final : public IrradianceMap {
 public:
  int init(int threads, const IrradianceMapSettings& s, int) override {
    if (threads < 1) return 0;
    settings = s;
    pending.assign(std::size_t(threads), {});
    stray.clear();
    samples.clear();
    tree.clear();
    finished = 0;
    error.clear();
    return 1;
  }

  void insert(const IrradianceMapSample& s, int threadIndex) override {
    if (threadIndex >= 0 && threadIndex < int(pending.size())) {
      pending[std::size_t(threadIndex)].push_back(s);
      return;
    }
    // A thread the map was not set up for shares one list under a lock.
    std::lock_guard<std::mutex> g(strayLock);
    stray.push_back(s);
  }

  Color lookup(KaloContext& rc, IrradianceMapSampler& sampler, float, const Color* layerColor, void*) override {
    if (layerColor && layerColor->r == 0.0f && layerColor->g == 0.0f && layerColor->b == 0.0f) return Color(0.0f);
    if (!finished) return build(rc, sampler);
    return blend(rc, sampler);
  }

  int enumerateSamples(EnumIrradianceSamplesCallback& cb) override {
    int n = 0;
    for (const IrradianceMapSample& s : samples) {
      n++;
      if (!cb.sample(s)) break;
    }
    return n;
  }

  void finish(int) override {
    pending.push_back(std::move(stray));
    stray.clear();
    for (auto& list : pending) {
      samples.insert(samples.end(), list.begin(), list.end());
      list.clear();
      list.shrink_to_fit();
    }
    pending.pop_back();
    std::sort(samples.begin(), samples.end(), sampleBefore);
    tree.build(samples);
    finished = 1;
  }

  int load(const char* path, int flags, float) override {
    std::vector<IrradianceMapSample> read;
    if (!irradiancemap::readMapFile(path, read, error)) return 0;
    samples = std::move(read);
    for (auto& list : pending) list.clear();
    stray.clear();
    tree.clear();
    finished = 0;
    if (flags & 1) finish(0x7fff);
    return 1;
  }

  int save(const char* path) override {
    std::vector<IrradianceMapSample> all = samples;
    for (const auto& list : pending) all.insert(all.end(), list.begin(), list.end());
    all.insert(all.end(), stray.begin(), stray.end());
    if (!finished) std::sort(all.begin(), all.end(), sampleBefore);
    return irradiancemap::writeMapFile(path, all, error) ? 1 : 0;
  }

  int getSampleCount() const override {
    std::size_t n = samples.size() + stray.size();
    for (const auto& list : pending) n += list.size();
    return int(n);
  }
  int isFinished() const override { return finished; }
  const char* lastError() const override { return error.c_str(); }
  const IrradianceMapSettings& getSettings() const override { return settings; }

 private:
  // A lookup while the map is built: the sampler's value at the point,
  // kept as a sample when the point belongs to the prepass.
  Color build(KaloContext& rc, IrradianceMapSampler& sampler) {
    IrradianceMapSample s{};
    const Color c = sampler.sample(rc, 0, 0, &s);
    if (!isPrepassContext(rc)) return c;
    for (int i = 0; i < 3; i++) s.position[i] = float(rc.hitPoint[i]);
    const Vector n = rc.getFacingNormal();
    s.normal[0] = n.x;
    s.normal[1] = n.y;
    s.normal[2] = n.z;
    s.footprint = prepassFootprint(rc);
    s.key = prepassSampleKey(rc);
    insert(s, rc.getThreadIndex());
    return c;
  }

  // How much a sample facing ns counts at a point facing n: samples from
  // across an edge (a quarter turn or more) not at all, nearly parallel
  // ones nearly whole.
  static double normalWeight(const Vector& n, const IrradianceMapSample& s) {
    const double c = double(n.x) * s.normal[0] + double(n.y) * s.normal[1] + double(n.z) * s.normal[2];
    if (!(c > 0.0)) return 0.0;
    const double c2 = c * c, c4 = c2 * c2;
    return c4 * c4;
  }

  // The found samples within `reach` of the point, weighed by (1 - d^2 /
  // reach^2)^2 and by their normals; false where none counts.
  bool weigh(const Vector& n, double reach2, Color& out) const {
    double sum[3] = {0.0, 0.0, 0.0}, weights = 0.0;
    for (const SampleTree::Found& f : found) {
      if (f.distance2 >= reach2) continue;
      const IrradianceMapSample& s = samples[f.index];
      const double x = 1.0 - f.distance2 / reach2;
      const double w = x * x * normalWeight(n, s);
      if (!(w > 0.0)) continue;
      const Color c = s.getColor();
      sum[0] += w * double(c.r);
      sum[1] += w * double(c.g);
      sum[2] += w * double(c.b);
      weights += w;
    }
    if (!(weights > 0.0)) return false;
    out = Color(float(sum[0] / weights), float(sum[1] / weights), float(sum[2] / weights));
    return true;
  }

  Color blend(KaloContext& rc, IrradianceMapSampler& sampler) const {
    if (samples.empty()) return Color(0.0f);
    const Vector p = rc.getHitPoint(), n = rc.getFacingNormal();
    const float radius = sampler.getRadius();
    const int k = std::max(1, settings.interpolationSamples());
    tree.nearest(p, k, found);
    if (found.empty()) return Color(0.0f);
    // The nearest sample's footprint is the local spacing of the samples:
    // a radius below twice it would blend too few of them to hide their
    // noise (or find none between them).
    const IrradianceMapSample& first = samples[found.front().index];
    float r = std::isfinite(radius) && radius > 0.0f ? radius : 0.0f;
    r = std::max(r, 2.0f * first.footprint);
    if (!(r > 0.0f)) return first.getColor();
    const double r2 = double(r) * double(r);
    Color c;
    if (weigh(n, r2, c)) return c;
    // Nothing facing the point's way inside the radius: a point no prepass
    // ray reached (a face seen at grazing has its samples far apart along
    // it), or reached only across an edge. It is filled from the nearest
    // samples facing its way, within twice the distance of the nearest of
    // them, while that one lies within eight radii or 64 of its footprints
    // (the spacing of a face seen at 1 degree).
    const double limit2 = 64.0 * r2;
    // (Every one of the nearest across an edge: eight times as many are
    // looked at, up to 4096; the fill blends all those within its reach.)
    for (int wanted = k;;) {
      double nearest2 = -1.0;
      for (const SampleTree::Found& f : found) {
        const IrradianceMapSample& s = samples[f.index];
        if (!(normalWeight(n, s) > 0.0)) continue;
        const double own = 64.0 * double(s.footprint);
        if (f.distance2 < std::max(limit2, own * own)) nearest2 = f.distance2;
        break;
      }
      if (nearest2 >= 0.0) {
        const double reach2 = std::max(4.0 * nearest2, r2);
        if (int(found.size()) == wanted && found.back().distance2 < reach2 && wanted < 4096) {
          wanted = std::min(8 * wanted, 4096);
          tree.nearest(p, wanted, found);
        }
        if (weigh(n, reach2, c)) return c;
        break;
      }
      if (int(found.size()) < wanted || wanted >= 4096) break;
      wanted = std::min(8 * wanted, 4096);
      tree.nearest(p, wanted, found);
    }
    // Nothing facing the point's way within reach (a face the prepass saw
    // at grazing, between its rows of samples): the point's own light, as a
    // map still being built answers it, rather than black.
    return sampler.sample(rc, 0, 0, nullptr);
  }

  IrradianceMapSettings settings;
  std::vector<std::vector<IrradianceMapSample>> pending;
  std::vector<IrradianceMapSample> stray;
  std::mutex strayLock;
  std::vector<IrradianceMapSample> samples;
  SampleTree tree;
  // One lookup at a time per map and thread would need a buffer each: a
  // thread-local one serves every map.
  static thread_local std::vector<SampleTree::Found> found;
  int finished = 0;
  std::string error;
};

thread_local std::vector<SampleTree::Found> DefaultIrradianceMap::found;

}  // namespace

IrradianceMap* newDefaultIrradianceMap() { return new DefaultIrradianceMap(); }
void deleteDefaultIrradianceMap(IrradianceMap* map) { delete map; }

}  // namespace KUtils
