// The host render effect "Kalo Lens Effects": bloom and glare on the
// finished rendering. At the host's pre-render notification an active
// effect hands its settings part to the renderer, which registers the
// effect's channels and mask hook in setupSequence; after the render the
// host applies it to the rendered bitmap.
#pragma once

#include <memory>

#include "kalo/intersectionshader.h"
#include "kalo/render.h"
#include "lenschannels.h"
#include "max/core/classdesc.h"
#include "max/render/atmospheric.h"

namespace KaloLensEffects {

constexpr Class_ID kLensEffectsClassID(0x744c782c, 0x57a120f4);
constexpr Class_ID kPhysicalCameraClassID(0x405e3fee, 0x4f6513be);
constexpr Class_ID kKaloRendererClassID(0x73bab286, 0x77f8fd0c);
constexpr const char* kFrameBufferWarning =
    "Kalo Lens Effects will not be applied! Please use lens effect settings from Kalo kfb!";

class KaloLensEffectsMax : public Effect8,
                           public LensEffectsBase,
                           public KUtils::KRenderSettings,
                           public KUtils::KaloIntersectionShader,
                           public KUtils::KaloAfterShadeCallback {
 public:
  static constexpr const MCHAR* kClassName = u"Kalo Lens Effects";
  static constexpr const MCHAR* kInternalName = u"KaloLensEffectsMax";
  static constexpr Class_ID kClassID = kLensEffectsClassID;
  static constexpr SClass_ID kSuperClassID = RENDER_EFFECT_CLASS_ID;

  KaloLensEffectsMax();
  ~KaloLensEffectsMax() override;

  // Host side.
  Class_ID ClassID() override { return kClassID; }
  void GetClassName(MSTR& s) override { s = kClassName; }
  MSTR GetName() override { return MSTR(kClassName); }
  void DeleteThis() override { delete this; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle t) override;
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  MSTR SubAnimName(int) override { return MSTR(u"Kalo Lens Effects Parameters"); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock && pblock->ID() == id ? pblock : nullptr; }
  RefTargetHandle Clone(RemapDir& remap) override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override;
  int RenderEnd(TimeValue) override;
  void Apply(TimeValue t, Bitmap* bm, RenderGlobalContext* gc, CheckAbortCallback* cb) override;
  // The rollout (dialog 400) over the block.
  SFXParamDlg* CreateParamDialog(IRendParams* ip) override;

  // Render side.
  bool isActive() override { return Active(0) != FALSE; }
  void setupSequence(KUtils::KaloSequenceData& seq) override;
  void adjustFrameSize(KUtils::KaloFrameData&) override {}
  void shade(KUtils::KaloContext& rc) override;
  void afterShade(KUtils::KaloContext& rc) override { computeMasks(rc); }

  // At the host's pre-render notification.
  void preRender();
  int rendererIsKalo() const { return kaloRenderer; }

 private:
  IParamBlock2* pblock = nullptr;
  int kaloRenderer = 0;
};

ClassDesc2* lensEffectsClassDesc();

// The aperture of a render camera's node at t: the physical camera's block,
// or the renderer's camera block 10 with the render view's field of view
// (`viewFov`, radians; a negative one: the block's float 99, degrees);
// false when neither gives one.
bool apertureFromCamera(INode* cameraNode, Renderer* renderer, TimeValue t, int renderWidth, float viewFov,
                        KaloLens::ApertureDesc& out);

}  // namespace KaloLensEffects
