// The metaball system as the ray server sees it: one top primitive per
// frame (static) or motion segment (moving) that holds only its bounds
// until a ray reaches them, then expands into one sub-primitive, which
// builds the particle container and marches the field along rays. Each
// sub-primitive keeps one small hit record per render thread and hit slot,
// from which normals and intersection data are answered.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kalo/dynamicprimitive.h"
#include "kalo/geometry.h"
#include "kmetaball/metaballbase.h"
#include "kmetaball/records.h"

class PluginBase;

namespace KUtils {
class KaloContext;
class KaloCore;
class Shadeable;
class SlotMemoryPool;
}  // namespace KUtils

namespace KaloMetaballPlugin {

class KaloMetaball;

// Primitive type numbers of the two sub-primitives: what the particle
// texture tells metaball hits by.
constexpr int kStaticMetaballType = 1920;
constexpr int kMovingMetaballType = 2176;

// The identity of a render context's ray in the hit records (never 0, which
// marks a record without a hit) and the slot of the thread's records it
// uses: nested rays of one thread (a reflection traced while a camera hit is
// shaded) keep records of their own. A ray without a context has id -1 and
// slot 0.
std::int32_t contextRayId(const KUtils::KaloContext* ctx);
int contextHitSlot(const KUtils::KaloContext* ctx);

// What the top primitive hands the renderer for a hit: the primitive, the
// instance's shading parts and base record, the hit object, distance, point
// and normals.
struct MetaballIntersectionData {
  KUtils::GenericPrimitive* primitive = nullptr;
  KUtils::Shadeable* shadeable = nullptr;
  PluginBase* shadeInstance = nullptr;
  PluginBase* shadeData = nullptr;
  void* instanceRecord = nullptr;
  void* reserved = nullptr;
  int hitObject = -1;
  double t = 0.0;
  double point[3] = {0.0, 0.0, 0.0};
  KUtils::Vector gnormal{0, 0, 1};
  KUtils::Vector normal{0, 0, 1};
  int flags = 0;
  unsigned char zero[48] = {};
};

// The same for a packet, lane by lane: point, geometric normal and normal
// rows, then nine rows the metaball leaves at 0.
struct MetaballIntersectionDataPacket {
  float point[3][64];
  float gnormal[3][64];
  float normal[3][64];
  float rest[9][64];
};

// What the top primitive needs of its render instance beside the samples:
// the shading parts and the base record it points the renderer at.
class MetaballPrimitiveOwner : public KMetaball::MetaballSampleProvider {
 public:
  virtual KUtils::Shadeable* shadeablePart() = 0;
  virtual PluginBase* shadeInstancePart() = 0;
  virtual PluginBase* shadeDataPart() = 0;
  virtual void* baseRecord() = 0;

  // The shutter part of the system the primitive built last (moving
  // systems: their segment).
  double currentSegStart = 0.0, currentSegEnd = 1.0;

 protected:
  ~MetaballPrimitiveOwner() = default;
};

// The part both sub-primitives share: the hit records, the normal lookup,
// the packet query.
template <class B, int M>
class MetaballSub final : public KUtils::BunchPrimitive<B>, public KMetaball::MetaballBase {
 public:
  MetaballSub() : KMetaball::MetaballBase(M != 0) {}

  int memoryUsage() override { return getMemUsage(); }
  KUtils::Vector geometricNormal(const KUtils::RayRecord& ray) override { return getNormal(ray); }
  void geometricNormalPacket(const KUtils::RayPacket& p, KUtils::Vector* out) override {
    for (int i = 0; i < p.count && i < KUtils::RayPacket::kMax; i++) out[i] = KUtils::Vector(0, 0, 1);
  }
  int intersectRay(KUtils::RayRecord& ray) override;
  int primitiveTypeFlags() override { return M ? kMovingMetaballType : kStaticMetaballType; }
  void getBox(B& out) override;
  int intersectPacket(const KUtils::RayBunch& rays, KUtils::HitBunch& hits, const double* lower, const double* upper,
                      const int* list, int count) override;

  // The stored bounds as the top primitive computed them (moving: over the
  // segment's own time 0 to 1).
  const B& bounds() const { return box; }
  // The bytes held: interval buffers, container, packet results and the
  // object, capped at 2^31 - 1.
  int getMemUsage() const;
  // The normal of the ray's hit record (Algorithms of the primitive).
  KUtils::Vector getNormal(const KUtils::RayRecord& ray);
  // The packet result of (thread, lane): point then normal.
  const float* packetResult(int thread, int lane) const;
  // The hit record of the calling thread at the slot, null without one.
  const KMetaball::MetaballHitRecord* hitRecord(int slot) const;
  int callingThread() const { return threadIndex(); }

  KUtils::GenericPrimitive* top = nullptr;
  MetaballSub* next = nullptr;
  B box{};
  KMetaball::MetaballThreadScratch* hits = nullptr;
  KMetaball::MetaballThreadScratch hitTables{-1};
  double segStart = 0.0, segEnd = 1.0;
};

using StaticMetaball = MetaballSub<KUtils::StaticBox, 0>;
using MovingMetaball = MetaballSub<KUtils::MovingBox, 1>;

// The process-wide pools the sub-primitives come from (made on first use,
// locked, blocks of 0xA00000 bytes).
KUtils::SlotMemoryPool& staticMetaballPool();
KUtils::SlotMemoryPool& movingMetaballPool();

template <class Sub>
class MetaballTopPrimitive final : public KUtils::DynamicPrimitive<typename Sub::BoxType> {
 public:
  using BoxT = typename Sub::BoxType;
  static constexpr int kMoving = std::is_same<BoxT, KUtils::MovingBox>::value ? 1 : 0;

  MetaballTopPrimitive(KUtils::KaloCore* core, MetaballPrimitiveOwner* instance, KaloMetaball* object, double start,
                       double end, int sampleIndex, int sampleCount);
  ~MetaballTopPrimitive() override;

  int isExpandable() override { return 1; }
  int expand(void* raycaster, int thread) override;
  int collapse(void* raycaster, int thread) override;
  void getBox(BoxT& out) override;
  void splitBox(int axisCode, float pos, BoxT& left, BoxT& right) override;
  KUtils::Shadeable* getShadeable(const KUtils::RayRecord&) override;
  PluginBase* getShadeInstance(const KUtils::RayRecord&) override;
  PluginBase* getShadeData(const KUtils::RayRecord&) override;
  void hitData(const KUtils::RayRecord& ray, void* data) override;

  // The bounds as computed on the first call (moving: over the segment's
  // time 0 to 1).
  const BoxT& bounds();
  void setIntersectionData(const KUtils::RayRecord& ray, MetaballIntersectionData& out);
  void setIntersectionDataPacket(const KUtils::RayBunch& rays, const KUtils::HitBunch& hits, const int* lanes,
                                 int count, MetaballIntersectionDataPacket& out);

  int baseId() const { return firstId; }
  int subCount() const { return count; }
  Sub* firstSub() const { return head; }
  bool boundsComputed() const { return computed; }

  KUtils::KaloCore* core;
  MetaballPrimitiveOwner* instance;
  KaloMetaball* object;
  double start, end;
  int sampleIndex, sampleCount;

 private:
  void computeBounds();
  void freeSubs();
  BoxT box{};
  bool computed = false;
  int firstId = -1;
  Sub* head = nullptr;
  Sub* tail = nullptr;
  int count = 0;
};

using StaticMetaballTop = MetaballTopPrimitive<StaticMetaball>;
using MovingMetaballTop = MetaballTopPrimitive<MovingMetaball>;

}  // namespace KaloMetaballPlugin
