// Test-only materials on the core's bases: a Lambert material handing out
// pooled diffuse lobes (the materials' pool pattern), a mirror, a refractor
// and an emitter, all recording what they see when asked to.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kalo/brdf.h"
#include "kalo/core.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/pathscene.h"
#include "kalo/shade.h"
#include "kalo/volume.h"
#include "krender/krendermtl.h"
#include "kutils/blockpool.h"
#include "test_diffuse.h"

namespace KUtils {
namespace testing {

// Ordered record of the lifecycle calls of several materials.
class CallLog {
 public:
  void add(const std::string& event) {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(event);
  }
  std::vector<std::string> get() const {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }

 private:
  mutable std::mutex lock;
  std::vector<std::string> events;
};

// What a material saw of one context asking it for a BSDF.
struct SeenContext {
  std::uint32_t rayFlags;
  int rayDepth;
  int diffuseDepth;
  int rayKind;
  int backSide;
  int threadIndex;
  unsigned long mode;  // host shading mode
};

// Common part: lifecycle records, the contexts seen, and a hook run inside
// getBSDF (tests use it to act on a live context).
class RecordingMtl : public KRenderMtl {
 public:
  std::string name = "mtl";
  CallLog* log = nullptr;
  bool recordContexts = false;
  std::function<void(KaloContext&)> onGetBSDF;

  void renderBegin(TimeValue t, KaloCore* core) override;
  void renderEnd(KaloCore* core) override;
  void frameBegin(TimeValue t, KaloCore* core) override;
  void frameEnd(KaloCore* core) override;

  std::vector<SeenContext> seen() const;
  int getBSDFCalls() const { return calls.load(); }
  // Objects handed out and not given back, summed over the threads, at the
  // last frameEnd.
  int inUseAtFrameEnd = -1;

 protected:
  void record(KaloContext& ctx);
  virtual int inUse() const { return 0; }

  mutable std::mutex seenLock;
  std::vector<SeenContext> seenList;
  std::atomic<int> calls{0};
};

// A recording material whose BSDF objects come from per-thread pools of
// 10-object blocks, made at render begin and freed at render end: the
// materials' pool pattern.
template <class X>
class PooledRecordingMtl : public RecordingMtl {
 public:
  void renderBegin(TimeValue t, KaloCore* core) override {
    pools.init(core ? core->getNumThreads() : 1);
    RecordingMtl::renderBegin(t, core);
  }
  void renderEnd(KaloCore* core) override {
    pools.freeMem();
    RecordingMtl::renderEnd(core);
  }
  // Bytes of blocks the pool of thread t has allocated.
  long long poolBytes(int t) {
    if (t < 0 || t >= pools.getCount()) return 0;
    return pools.getPool(t).getSequence().getAllocatedBytes();
  }

 protected:
  // The calling thread's object; null outside a render.
  X* take(KaloContext& ctx) { return pools.hasPools() ? pools.take(ctx.getThreadIndex()) : nullptr; }
  void giveBack(KaloContext& ctx, BSDFSampler* bsdf) {
    if (!bsdf || !pools.hasPools()) return;
    pools.giveBack(ctx.getThreadIndex(), static_cast<PoolElement<X>*>(static_cast<X*>(bsdf)));
  }
  int inUse() const override {
    auto& p = const_cast<PerThreadBlockPool<X, 10>&>(pools);
    int n = 0;
    for (int i = 0; i < p.getCount(); i++) n += p.getPool(i).getInUse();
    return n;
  }

  PerThreadBlockPool<X, 10> pools;
};

// Lambert (the tests' diffuse lobe) from per-thread pools of 10-object
// blocks.
class TestLambertMtl : public PooledRecordingMtl<TestDiffuseBRDF>, public KaloPathMaterialSource {
 public:
  Color color{0.8f, 0.8f, 0.8f};
  Color transparency{0.0f, 0.0f, 0.0f};
  int doubleSided = 1;
  // Throw ExceptionMsg from getBSDF (a failing material).
  bool failInGetBSDF = false;

  BSDFSampler* getBSDF(KaloContext& ctx, int flags) override;
  void releaseBSDF(KaloContext& ctx, BSDFSampler* bsdf) override { giveBack(ctx, bsdf); }
  int describePathMaterial(KaloPathMaterial& out) override {
    out = KaloPathMaterial();
    out.color = color;
    out.transparency = (transparency.r + transparency.g + transparency.b) / 3.0f;
    return 1;
  }
};

// A delta mirror (reflection rays 0x8002) or refractor (0x8004, index of
// refraction ior). Both let no light samples through: they only trace.
class TestSpecularBRDF : public BRDFSampler, public BSDFSampler {
 public:
  Color color{1, 1, 1};
  int refract = 0;
  float ior = 1.5f;

  Color getDiffuseColor(Color& lightMult) override;
  Color getLightMult(Color& lightMult) override;
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
  int getNumSamples(const KaloContext& rc, int doDiffuse) override;
  Color getTransparency(const KaloContext& rc) override;
  KaloContext* getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) override;
  float setupContext(const KaloContext& rc, KaloContext& newContext, float uc, int doDiffuse) override;
  BRDFSampler* getBRDF(BSDFSide side) override;
};

class TestSpecularMtl : public PooledRecordingMtl<TestSpecularBRDF>, public KaloPathMaterialSource {
 public:
  Color color{1, 1, 1};
  int refract = 0;
  float ior = 1.5f;
  // The medium inside (glass): described by its extinction. Not owned.
  const HomogeneousVolume* volume = nullptr;

  BSDFSampler* getBSDF(KaloContext& ctx, int flags) override;
  void releaseBSDF(KaloContext& ctx, BSDFSampler* bsdf) override { giveBack(ctx, bsdf); }
  int describePathMaterial(KaloPathMaterial& out) override {
    out = KaloPathMaterial();
    out.kind = refract ? KaloPathMaterial::kGlass : KaloPathMaterial::kMirror;
    out.color = color;
    out.ior = ior;
    if (volume) out.extinction = volume->sigmaA + volume->sigmaS;
    return 1;
  }
};

// Emits a constant radiance (self-illumination) and, with an albedo, is
// also a Lambert surface.
class TestEmitBRDF : public TestDiffuseBRDF {
 public:
  Color emission{1, 1, 1};
  std::atomic<int>* asked = nullptr;     // counts the self-illumination queries
  std::atomic<int>* finished = nullptr;  // counts the lights it is told are done
  Color getSelfIllumination(const KaloContext&) override {
    if (asked) (*asked)++;
    return emission;
  }
  void lightFinished(int) override {
    if (finished) (*finished)++;
  }
};

class TestEmitMtl : public PooledRecordingMtl<TestEmitBRDF> {
 public:
  Color emission{1, 1, 1};
  Color albedo{0, 0, 0};
  std::atomic<int> selfIllumQueries{0};
  std::atomic<int> lightFinishedCalls{0};

  BSDFSampler* getBSDF(KaloContext& ctx, int flags) override;
  void releaseBSDF(KaloContext& ctx, BSDFSampler* bsdf) override { giveBack(ctx, bsdf); }
};

// A shadeable that answers whether it is opaque for shadows: always, never,
// only on its first answer (the frame's: it turns out otherwise once the
// frame runs), or on every other answer from its first on. It counts its
// answers and shades with `inner`.
struct DeclaredShadeable : Shadeable {
  enum Kind { kNever, kAlways, kFirstOnly, kEveryOther } kind = kAlways;
  Shadeable* inner = nullptr;
  std::atomic<int> answers{0};
  void shade(KaloInterface& ctx) override { inner->shade(ctx); }
  int isOpaqueForShadows() override {
    const int n = answers++;
    return kind == kAlways || (kind == kFirstOnly && n == 0) || (kind == kEveryOther && n % 2 == 0);
  }
};

}  // namespace testing
}  // namespace KUtils
