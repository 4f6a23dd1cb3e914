// A material whose render part hands out pooled BSDF objects of class X:
// one pool per render thread from renderBegin to renderEnd.
#pragma once

#include "materialscaffold/bsdfpools.h"
#include "materialscaffold/skeletonmtl.h"

namespace KaloMaterials {

template <class X, class Base = SkeletonMaterial>
class PooledMaterial : public Base {
 public:
  using Pools = BSDFPools<X>;
  Pools& pools() { return bsdfPools; }

 protected:
  void beginPools(int threads) override { bsdfPools.init(threads); }
  void endPools() override { bsdfPools.freeMem(); }

  Pools bsdfPools;
};

}  // namespace KaloMaterials
