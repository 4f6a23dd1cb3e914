// The softbox texture: a light box painted on the unit UV square: a base
// colour or map, a hot or dark spot, vignettes along V, U, radially and
// towards the frame, and noise on the frame's edge.
#pragma once

#include <memory>

#include "framenoise.h"
#include "hostcontrols/gradientcontrol.h"
#include "mapscaffold/mapbase.h"

namespace KaloSoftbox {

enum : ParamID {
  kBaseColor = 0,
  kBaseTex = 1,
  kBaseTexOn = 2,
  kBaseTint = 3,
  kBaseTintOn = 4,
  kBaseTintStrength = 5,
  kBaseMultiplier = 6,
  kBaseGamma = 7,
  kSpotsOn = 8,
  kSpotsMultiplier = 9,
  kSpotsMode = 10,
  kSpotsUOffset = 11,
  kSpotsUTiling = 12,
  kSpotsUTilingOn = 13,
  kSpotsVOffset = 14,
  kSpotsVTiling = 15,
  kSpotsVTilingOn = 16,
  kSpotsOuterRadius = 17,
  kSpotsInnerRadius = 18,
  kSpotsExponents = 19,
  kSpotsTint = 20,
  kSpotsTintOn = 21,
  kSpotsTintStrength = 22,
  kVertGradOn = 23,
  kVertGradFlip = 24,
  kVertGradPos = 25,
  kVertGradCol = 26,
  kHorizGradOn = 27,
  kHorizGradFlip = 28,
  kHorizGradPos = 29,
  kHorizGradCol = 30,
  kRadGradOn = 31,
  kRadGradFlip = 32,
  kRadGradPos = 33,
  kRadGradCol = 34,
  kFrameGradOn = 35,
  kFrameGradFlip = 36,
  kFrameGradPos = 37,
  kFrameGradCol = 38,
  kFrameTint = 39,
  kFrameTintOn = 40,
  kFrameTintStrength = 41,
  kFrameNoiseAmount = 42,
  kFrameNoiseSize = 43,
  kFrameNoisePhase = 44,
  kFrameNoiseFractal = 45,
  kFrameNoiseLevels = 46,
};

// One vignette: its switches and its gradient (keys and curves, no window).
struct Vignette {
  int on = 0, flip = 0;
  GradientControl gradient;
};

class Softbox : public KaloMaps::MapOf<Softbox> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloSoftbox";
  static constexpr const MCHAR* kInternalName = u"SoftBox";
  static constexpr Class_ID kClassID{0x38136e3a, 0x1a0e31a9};
  static constexpr bool kAnyRenderer = true;

  Softbox();
  int NumSubs() override { return 2; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  int NumSubTexmaps() override { return 1; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
  MSTR GetSubTexmapSlotName(int) override { return MSTR(u"Base"); }
  void Reset() override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& part, RefMessage message,
                             BOOL propagate) override;
  void Update(TimeValue t, Interval& valid) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  int GetTextureTiling() override { return 3; }

  // The colour of the unit square at (u, v, w), after the context's checks
  // (maps on, G-buffer id): what EvalColor answers there.
  AColor colorAtUVW(ShadeContext& sc, float u, float v, float w) const;

  // The cached values.
  Color baseColor{1.0f, 1.0f, 1.0f};
  Texmap* baseTex = nullptr;
  int baseTexOn = 0;
  Color baseTint{1.0f, 1.0f, 1.0f};
  float baseTintStrength = 0.5f;
  int baseTintOn = 0;
  float baseMultiplier = 1.0f, baseGamma = 1.0f;
  int spotsOn = 0;
  float spotsMultiplier = 1.0f;
  int spotsMode = 0;
  float spotsUOffset = 0.0f, spotsUTiling = 1.0f;
  int spotsUTilingOn = 0;
  float spotsVOffset = 0.0f, spotsVTiling = 1.0f;
  int spotsVTilingOn = 0;
  float spotsOuterRadius = 0.5f, spotsInnerRadius = 0.4f, spotsExponents = 1.0f;
  Color spotsTint{1.0f, 1.0f, 1.0f};
  float spotsTintStrength = 0.5f;
  int spotsTintOn = 0;
  Vignette vertical, horizontal, radial, frame;
  Color frameTint{1.0f, 1.0f, 1.0f};
  float frameTintStrength = 0.5f;
  int frameTintOn = 0;
  FrameNoise noise;
  float frameNoisePhase = 0.0f;
  int frameNoiseFractal = 0;
  float frameNoiseAmount = 0.0f, frameNoiseSize = 1.0f;
  int frameNoiseLevels = 3;

 private:
  void writeDefaultGradients();
};

ClassDesc2* softboxClassDesc();

}  // namespace KaloSoftbox
