#pragma once
// The base every render element of the suite derives from: the colour
// element on the host's MaxRenderElement, with the enable switch, the
// renderer's enable query and the settings dialog lent by the renderer's
// host plug-in. The block descriptor of the class is prepared for generated
// rollouts once, when its first element is made.
#include "krender/pb2template.h"
#include "krender/renderelementhost.h"
#include "kutils/color.h"
#include "renderelement/colorelement.h"

namespace KaloElements {

class KaloRenderElement : public KaloTColorElement<MaxRenderElement, KUtils::Color> {
 public:
  // `block` is the descriptor of the class's block (reference 0).
  KaloRenderElement(ClassDesc2* cd, ParamBlockDesc2* block, const MCHAR* title)
      : KaloTColorElement(prepared(cd, block), title) {}

  void SetEnabled(BOOL on) override { KUtils::renderElementSetEnabled(pblock, on); }
  BOOL IsEnabled() override { return KUtils::renderElementIsEnabled(pblock); }
  int isEnabled() override { return KUtils::renderElementIsEnabled(pblock) ? 1 : 0; }
  IRenderElementParamDlg* CreateParamDialog(IRendParams*) override {
    return KUtils::renderElementCreateParamDialog(this, getBlockTitle());
  }

 protected:
  // The host bitmap the `bitmap` parameter holds (null when none or not
  // loaded).
  Bitmap* renderBitmapOf() override {
    PBBitmap* b = hasParam(pblock, kBitmap) ? pblock->GetBitmap(kBitmap, 0) : nullptr;
    return b ? b->bm : nullptr;
  }

 private:
  static ClassDesc2* prepared(ClassDesc2* cd, ParamBlockDesc2* block) {
    if (block) KUtils::initPBlockDesc(block);
    return cd;
  }
};

}  // namespace KaloElements
