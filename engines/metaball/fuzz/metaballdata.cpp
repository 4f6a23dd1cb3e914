// Metaball data as a particle source hands it over, from any bytes: a
// kernel, a threshold and a step, then particles of four floats (position
// and radius, which may be anything: NaN, infinite, huge, negative). The
// tree is built, the field evaluated at points around the particles and
// rays walked through it; nothing may crash, overrun, or work without end.
#include <cmath>
#include <cstring>

#include "kalofuzz.h"
#include "kmetaball/container.h"
#include "kmetaball/kernels.h"
#include "kmetaball/metaballbase.h"
#include "kmetaball/records.h"

namespace {

struct Reader {
  const std::uint8_t* p;
  std::size_t left;
  template <typename T>
  T get(T otherwise) {
    T v = otherwise;
    if (left < sizeof v) return v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    left -= sizeof v;
    return v;
  }
};

void put(kalofuzz::Bytes& b, const void* v, std::size_t n) {
  const auto* c = static_cast<const unsigned char*>(v);
  b.insert(b.end(), c, c + n);
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  auto system = [&](const char* name, std::uint8_t kernel, float threshold, float step,
                    const std::vector<float>& particles) {
    Bytes b;
    b.push_back(kernel);
    put(b, &threshold, 4);
    put(b, &step, 4);
    put(b, particles.data(), particles.size() * 4);
    out.push_back({name, b});
  };
  system("one", 0, 0.5f, 0.05f, {0, 0, 0, 1});
  system("pair", 3, 0.3f, 0.1f, {0, 0, 0, 1, 1.2f, 0, 0, 0.8f});
  system("stack", 5, 0.01f, 0.0001f, {1, 1, 1, 2, 1, 1, 1, 2, 1, 1, 1, 2, 1, 1, 1, 2});
  system("extremes", 7, 0.5f, 1.0f, {1e30f, 0, 0, 1, 0, 0, 0, -1, 0, 0, 0, 1e20f, NAN, 0, 0, 1});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  KMetaball::MetaballSystemParams params;
  params.distanceFunction = in.get<std::uint8_t>(0) % 8;
  params.threshold = in.get<float>(0.5f);
  params.thresholdOverExpansion = params.threshold;
  params.stepLength = in.get<float>(0.05f);
  params.useCache = 0;
  params.numThreads = 1;
  // At most 4096 particles: the tree's work grows with them, not with the
  // bytes a fuzzer may add.
  const int n = int(std::min<std::size_t>(in.left / 16, 4096));
  KMetaball::MetaballData md;
  KMetaball::MetaballSourceList sources(100);
  KUtils::Vector* p = md.positions.create(n);
  float* r = md.radii.create(n);
  KUtils::Color* c = md.colors.create(n);
  for (int i = 0; i < n; i++) {
    const float x = in.get<float>(0), y = in.get<float>(0), z = in.get<float>(0), radius = in.get<float>(1);
    p[i] = KUtils::Vector(x, y, z);
    r[i] = radius;
    c[i] = KUtils::Color(1.0f, 1.0f, 1.0f);
  }
  KMetaball::MetaballSource& src = sources.newElement();
  src.positive = 1;
  src.numSamples = 1;
  src.transforms.append(KUtils::PreciseTransform(1));
  src.times.append(0.0);
  md.sourceCounts.append(n);
  md.sources = &sources;
  md.params = &params;
  KMetaball::StaticContainer tree;
  tree.build(&md, nullptr, 30, 30);
  for (int i = 0; i < n && i < 16; i++) {
    for (const KUtils::Vector& at : {p[i], p[i] + KUtils::Vector(r[i], 0, 0), p[i] - KUtils::Vector(0, 0, r[i])}) {
      KMetaball::FieldValue f(tree.getPositions(0), tree.getRadii(0), at, params.distanceFunction);
      tree.evalField(f, 0.0);
      (void)f.value;
    }
    const double o[3] = {double(p[i].x) - 100.0, double(p[i].y), double(p[i].z)};
    const float d[3] = {1, 0, 0};
    KMetaball::RayIntervalList list;
    tree.collectRayIntervals(KMetaball::MetaballRay(o, d, 0, 1e18), list, 0.0, 0, nullptr);
    tree.intersectsAny(KMetaball::MetaballRay(o, d, 0, 1e18), 0.0);
  }
  return 0;
}
