// The lens effect's render side: the parameter snapshot the application
// reads, the five render channels it registers with a render
// ("LensEffectsSource", "Bloom", "Glare", "BloomMask", "GlareMask") and the
// per-sample masks: a primary sample is in a mask when it is brighter than
// the threshold (strictly) or carries the chosen object or material id.
#pragma once

#include "channelcallbacks/channelcallbacks.h"
#include "kalo/channels/channelcallback.h"
#include "kalo/intersectionshader.h"
#include "kalo/render.h"
#include "lenscore/lensapply.h"
#include "max/params/iparamb2.h"

namespace KUtils {
class KaloContext;
}

namespace KaloLensEffects {

enum LensParam : ParamID {
  kBloomOn = 0,
  kBloomWeight = 1,
  kBloomSize = 2,
  kBloomShape = 3,
  kBloomFillEdges = 4,
  kGlareOn = 5,
  kGlareWeight = 6,
  kGlareSize = 7,
  kGlareBitmap = 8,
  kGlareObstacleImage = 9,
  kGlareDiffractionOn = 10,
  kGlareUseObstImage = 11,
  kGlareType = 12,
  kGlareFillEdges = 13,
  kGlareCamSidesOn = 14,
  kGlareCamNumSides = 15,
  kGlareCamRotation = 16,
  kGlareCamFNumber = 17,
  kBloomBuffer = 18,
  kGlareBuffer = 19,
  kBloomMaskIntensityOn = 20,
  kBloomMaskIntensity = 21,
  kBloomMaskObjIDOn = 22,
  kBloomMaskObjID = 23,
  kBloomMaskMtlIDOn = 24,
  kBloomMaskMtlID = 25,
  kGlareMaskIntensityOn = 26,
  kGlareMaskIntensity = 27,
  kGlareMaskObjIDOn = 28,
  kGlareMaskObjID = 29,
  kGlareMaskMtlIDOn = 30,
  kGlareMaskMtlID = 31,
};

// A colour channel under a name of its own.
class NamedColorChannel : public KaloChannels::ColorElementChannelCallback {
 public:
  NamedColorChannel(const char* name, int alias);
  const char* getName() const override { return name; }

 private:
  const char* name;
};

// One float a pixel: a sample's value replaces, fragments mix by the mean
// of their weights.
class FloatChannelCallback : public KUtils::ChannelCallbackBase {
 public:
  explicit FloatChannelCallback(const char* name);
  void initData(void* data, int mode) override;
  void setValue(void* data, const void* value) override;
  void accumulate(void* destination, const void* source, const float weight[3], int destinationHasData,
                  int mode) override;
  void scale(void* data, const float weight[3], int mode) override;
  void storePixel(int x, int y, void* pixel, KUtils::Fragment* front, KUtils::Fragment* sum, float weight,
                  int channelIndex) override;
};

struct MaskParams {
  int intensityOn = 0, objectOn = 0, materialOn = 0;
  float intensity = 3.0f;
  int objectId = 0, materialId = 0;
  // Whether a sample of this brightness and ids is in the mask.
  bool contains(float brightness, int objectId, int materialId) const;
};

class LensEffectsBase {
 public:
  LensEffectsBase();
  virtual ~LensEffectsBase() = default;
  // Whether the owning effect is active at time 0.
  virtual bool isActive() = 0;

  // The snapshot of the block at t.
  void readParameters(IParamBlock2* pb, TimeValue t);
  // Registers the channels by name (reusing one of the same name).
  void registerChannels(KUtils::KaloRenderChannelRegistry* registry);
  // The masks of one shaded sample.
  void computeMasks(KUtils::KaloContext& rc) const;
  // Back to a new effect's render state.
  void resetRenderState();

  KaloLens::LensSettings settings;
  MaskParams bloomMask, glareMask;
  KUtils::KaloSequenceData* sequence = nullptr;
  KUtils::KaloIntersectionShader* previousShader = nullptr;
  NamedColorChannel sourceChannel{"LensEffectsSource", 122};
  NamedColorChannel bloomChannel{"Bloom", 1000};
  NamedColorChannel glareChannel{"Glare", 1000};
  FloatChannelCallback bloomMaskChannel{"BloomMask"};
  FloatChannelCallback glareMaskChannel{"GlareMask"};
  int sourceIndex = -1, bloomIndex = -1, glareIndex = -1, bloomMaskIndex = -1, glareMaskIndex = -1;
  int imageModified = 0;
};

}  // namespace KaloLensEffects
