// A stand-in of the maker's hair-primitive library: it exports the eight
// names, keeps the path of the hair data file it is given, and makes render
// instances that, each frame, read their hair system (by index) from that
// file and render its strands through the hair-modifier framework's
// instances (static, or moving with motion blur).
//
// Misbehaving on request, for the binding's tests: a build with
// HAIRPRIMS_OMIT_RELEASEDRA leaves the last name out; a negative hair index
// makes the constructors answer none, and -3 makes them throw.
#include <stdexcept>
#include <string>

#include "hairfur/drafile.h"
#include "hairklprims/hairprimsapi.h"
#include "hairmodinstance.h"
#include "kalo/core.h"
#include "kutils/progress.h"
#include "max/core/strings.h"

#define HAIRPRIMS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::u16string draPath;

// What an instance was made from.
struct MadeFrom {
  virtual ~MadeFrom() = default;
  int hairIndex = -1;
  HairInstanceParams params;
  int materialOverride = 0;
  bool moving = false;
};

// The strands of one hair system of the file, already in world space.
class DraAccess final : public KUtils::HairModAccess {
 public:
  explicit DraAccess(int index) : index(index) {}
  INode* getHairNode(KUtils::KaloCore*, KUtils::KRenderInstance* inst) override { return inst ? inst->node : nullptr; }
  void getHair(KUtils::KaloCore* core, INode*, Object*, KUtils::HairModStrandData& d, TimeValue,
               const Matrix3&) override {
    d.release();
    HairFur::DraFile file;
    const std::string why = HairFur::readDra(MSTR(draPath.c_str()).ToUTF8(), file);
    if (!why.empty() || index >= int(file.systems.size())) {
      // Said once per instance: the frames after it would say the same.
      if (!told) {
        told = true;
        KUtils::ProgressCallback* log = core ? core->getProgressCallback() : nullptr;
        if (log && !why.empty()) log->error("[HairKlPrims] %s", why.c_str());
        if (log && why.empty()) log->error("[HairKlPrims] no hair system %d in the hair data file", index);
      }
      return;
    }
    const HairFur::HairSystem& h = file.systems[std::size_t(index)];
    const int n = h.numStrands(), total = h.numKnots();
    if (n == 0) return;
    int* counts = d.sourceStrands.knotCounts.create(n);
    KUtils::Vector* p = d.strandSample.positions.create(total);
    float* w = d.sourceStrands.widths.create(total);
    if (!counts || !p || !w) {
      d.release();
      return;
    }
    for (int s = 0; s < n; s++) counts[s] = h.knotCounts[std::size_t(s)];
    for (int k = 0; k < total; k++) {
      p[k] = KUtils::Vector(h.positions[3 * std::size_t(k)], h.positions[3 * std::size_t(k) + 1],
                            h.positions[3 * std::size_t(k) + 2]);
      w[k] = h.widths[std::size_t(k)];
    }
    d.sourceStrands.computeOffsets();
  }
  int index;
  bool told = false;
};

struct AccessHolder {
  explicit AccessHolder(int index) : access(index) {}
  DraAccess access;
};

template <class Instance>
class DraHairInstance final : private AccessHolder, public Instance, public MadeFrom {
 public:
  DraHairInstance(int index, const HairInstanceParams& p, int mtl, bool isMoving)
      : AccessHolder(index), Instance(nullptr, nullptr, nullptr, -1, &access, 1) {
    hairIndex = index;
    params = p;
    materialOverride = mtl;
    moving = isMoving;
  }
};

KUtils::KRenderInstance* make(int index, const HairInstanceParams* p, int mtl, bool moving) {
  if (index == -3) throw std::runtime_error("hair system not in the DRA file");
  if (index < 0 || !p) return nullptr;
  if (moving) return new DraHairInstance<KUtils::KaloHairModInstanceMoving>(index, *p, mtl, true);
  return new DraHairInstance<KUtils::KaloHairModInstanceStatic>(index, *p, mtl, false);
}

}  // namespace

HAIRPRIMS_EXPORT std::intptr_t createHairVoxelPrimitive(std::intptr_t) { return 0; }
HAIRPRIMS_EXPORT std::intptr_t createHairVoxelPrimitives(std::intptr_t, std::intptr_t, std::intptr_t) { return 0; }
HAIRPRIMS_EXPORT std::intptr_t createHairStaticRenderInstance(std::intptr_t) { return 0; }
HAIRPRIMS_EXPORT std::intptr_t importDRA(std::intptr_t) { return 0; }
HAIRPRIMS_EXPORT void setDRA(const WCHAR* path) { draPath = path ? path : u""; }
HAIRPRIMS_EXPORT KUtils::KRenderInstance* createHairStaticRenderInstanceByID(int index, const HairInstanceParams* p,
                                                                             int mtl) {
  return make(index, p, mtl, false);
}
HAIRPRIMS_EXPORT KUtils::KRenderInstance* createHairMovingRenderInstanceByID(int index, const HairInstanceParams* p,
                                                                             int mtl) {
  return make(index, p, mtl, true);
}
#if !defined(HAIRPRIMS_OMIT_RELEASEDRA)
HAIRPRIMS_EXPORT void releaseDRA() { draPath.clear(); }
#endif

// What a test asks of the library it bound (not one of the eight).
HAIRPRIMS_EXPORT const WCHAR* hairPrimsDRAPath() { return draPath.c_str(); }
HAIRPRIMS_EXPORT int hairPrimsInstanceOf(KUtils::KRenderInstance* inst, int* index, HairInstanceParams* p, int* mtl) {
  auto* f = dynamic_cast<MadeFrom*>(inst);
  if (!f) return 0;
  *index = f->hairIndex;
  *p = f->params;
  *mtl = f->materialOverride;
  return f->moving ? 2 : 1;
}
