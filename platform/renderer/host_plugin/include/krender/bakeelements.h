// The renderer's bake elements (super class 0x1151): the total light
// (direct and indirect) and the direct light reaching a baked node's
// surface, as floating-point colours in the renderer's irradiance units,
// before any exposure mapping. Their block 0 holds "filterOn" (int 8): 1
// filters each image with the render's image filter, 0 keeps every texel
// its own (no light of a neighbouring texel's point).
#pragma once

#include "kalo/bakelight.h"
#include "krender/api.h"
#include "max/core/classdesc.h"
#include "max/render/bake.h"

namespace KUtils {

constexpr ParamID kBakeElementFilterOn = 8;

class KRENDER_API KaloBakeElement : public MaxBakeElement {
 public:
  explicit KaloBakeElement(BakeLight which);
  ~KaloBakeElement() override;
  Class_ID ClassID() override;
  void GetClassName(MSTR& s) override;
  BakeLight light() const { return which_; }
  bool filterOn(TimeValue t);

 private:
  BakeLight which_;
};

KRENDER_API ClassDesc2* GetKaloBakeTotalClassDesc();
KRENDER_API ClassDesc2* GetKaloBakeDirectClassDesc();

}  // namespace KUtils
