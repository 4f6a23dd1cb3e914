// The library's other classes: the subsurface render element with its
// block parameters and class descriptor.
#pragma once

#include "materialscaffold/classdesc.h"
#include "materialscaffold/skeletonmtl.h"
#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"
#include "renderelement/renderelement.h"

namespace KaloFastSSS2 {

enum ElementParam : ParamID {
  kElemEnabled = 0,
  kElemFilterOn = 1,
  kElemAtmosphereOn = 2,
  kElemShadowOn = 3,
  kElemName = 4,
  kElemBitmap = 5,
  kElemColorMapping = 8,
  kElemKaloKFB = 9,
  kElemMultiplier = 21,
};

// The subsurface render element: the suite's colour element on channel
// 133, which the subsurface layers add their light into. The layers add
// straight into the pixel's record, past the channel's sample entry, so
// the multiplier scales the pixel when it is read instead.
class KaloFastSSS2Element : public KaloElements::KaloRenderElement {
 public:
  static constexpr const MCHAR* kClassName = u"KaloSSS2";
  static constexpr Class_ID kClassID{0x627e5ae7, 0x6cc059e7};
  static constexpr SClass_ID kSuperClassID = RENDER_ELEMENT_CLASS_ID;
  // The renderer's channel the element collects.
  static constexpr int kChannel = 133;

  // A new element of the library's class.
  KaloFastSSS2Element();
  int getAlias() const override { return kChannel; }
  void setValue(void* data, const void* value) override;
  void storePixel(int x, int y, void* pixel, KUtils::Fragment* front, KUtils::Fragment* sum, float weight,
                  int index) override;
};

// Its rollups start open.
class KaloFastSSS2Element_ClassDesc : public KaloHostEntry::SkeletonClassDesc<KaloFastSSS2Element> {
 public:
  DWORD InitialRollupPageState() override { return 0x7fffffff; }
};

ClassDesc2* elementClassDesc();
int elementFirstControlId();
ParamBlockDesc2& elementParamBlockDesc();

}  // namespace KaloFastSSS2
