// A material that wraps others: the host's colour, transparency and
// displacement queries (the viewport, other renderers, legacy callers) get
// the answers of one of its sub-materials, the one that stands for the
// whole (the base, or the front face); without it black and 0.
#pragma once

#include "materialscaffold/skeletonmtl.h"

namespace KaloMaterials {

class WrapperMaterial : public SkeletonMaterial {
 public:
  Color GetAmbient(int mtlNum = 0, BOOL backFace = FALSE) override;
  Color GetDiffuse(int mtlNum = 0, BOOL backFace = FALSE) override;
  Color GetSpecular(int mtlNum = 0, BOOL backFace = FALSE) override;
  float GetShininess(int mtlNum = 0, BOOL backFace = FALSE) override;
  float GetShinStr(int mtlNum = 0, BOOL backFace = FALSE) override;
  float GetXParency(int mtlNum = 0, BOOL backFace = FALSE) override;
  float WireSize(int mtlNum = 0, BOOL backFace = FALSE) override;
  float EvalDisplacement(ShadeContext& sc) override;
  Interval DisplacementValidity(TimeValue t) override;

 protected:
  // The sub-material that answers, or null.
  virtual Mtl* queryMaterial() = 0;
};

}  // namespace KaloMaterials
