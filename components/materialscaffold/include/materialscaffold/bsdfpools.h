// Per-render-thread pools of a material's BSDF objects. renderBegin makes
// one pool per render thread, renderEnd frees them all; in between every
// render thread takes and gives back objects of its own pool only, so the
// shading path takes no lock and never goes to the heap for one object.
// Storage grows by blocks of 10 pre-constructed objects.
#pragma once

#include "kalo/context.h"
#include "kutils/blockpool.h"
#include "kutils/exception.h"

namespace KaloMaterials {

template <class X>
class BSDFPools {
 public:
  static constexpr int kBlockSize = 10;
  using Pools = KUtils::PerThreadBlockPool<X, kBlockSize>;
  using Element = typename Pools::Element;  // KUtils::PoolElement<X>
  using Pool = typename Pools::Pool;

  // Frees pools left over from an earlier render, then makes one per thread.
  void init(int threadCount) { pools.init(threadCount); }
  // Destroys every object of every pool and the pool table.
  void freeMem() { pools.freeMem(); }
  bool active() const { return pools.hasPools(); }
  int threadCount() const { return pools.getCount(); }

  // An object of the calling thread's pool, or null outside a render.
  Element* take(const KUtils::KaloContext& ctx) {
    if (!pools.hasPools()) return nullptr;
    return pools.take(checkedIndex(ctx));
  }
  // Null, and anything outside a render, is ignored.
  void giveBack(const KUtils::KaloContext& ctx, Element* object) {
    if (!object || !pools.hasPools()) return;
    pools.giveBack(checkedIndex(ctx), object);
  }

  // Objects of thread i's pool currently handed out.
  int inUse(int i) { return pools.getPool(i).getInUse(); }
  int totalInUse() {
    int n = 0;
    for (int i = 0; i < pools.getCount(); i++) n += inUse(i);
    return n;
  }
  // Blocks and bytes of thread i's storage.
  int blockCount(int i) {
    int n = 0;
    for (auto* b = pools.getPool(i).getSequence().getFirstBlock(); b; b = b->next) n++;
    return n;
  }
  std::int64_t allocatedBytes(int i) { return pools.getPool(i).getSequence().getAllocatedBytes(); }

 private:
  int checkedIndex(const KUtils::KaloContext& ctx) const {
    const int i = ctx.getThreadIndex();
    // A context from a thread the render did not announce would write
    // past the pool table.
    if (i < 0 || i >= pools.getCount())
      throw KUtils::ExceptionMsg("[BSDFPools] Render thread index %d outside the %d pools", i, pools.getCount());
    return i;
  }

  Pools pools;
};

}  // namespace KaloMaterials
