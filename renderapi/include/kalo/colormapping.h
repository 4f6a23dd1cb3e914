// The colour mapper of a render: what turns the rendered colour of every
// pixel into the colour the frame buffer keeps (exposure, white balance).
// The sequence's colour-mapper slot holds the render's mapper, null for
// none; the host plug-in's frame output maps each finished region through
// it. A tone operator that wants to map the render fills the slot from its
// render-start hook (id 0x1032005 asked of the scene's exposure control).
#pragma once

#include "kalo/api.h"
#include "kalo/colormapper.h"
#include "kutils/color.h"

class INode;

namespace KUtils {

class ProgressCallback;
struct KaloFrameData;

// Frame-data item 0x77cfdce1: the colours the frame's mapping multiplies
// by; white when the frame begins. A mapper's frameBegin may change them
// before the core's default reads the first.
struct KALO_API KaloFrameColors {
  Color colors[2] = {Color(1.0f, 1.0f, 1.0f), Color(1.0f, 1.0f, 1.0f)};
};

// The core's colour mapper: each colour times the frame's first colour.
class KALO_API KaloColorMapper : public ColorMapper {
 public:
  virtual ~KaloColorMapper() = default;
  // out = in times the frame's multiplier, per channel.
  void map(float out[3], const float in[3], double x, void* context, int flags) override;
  virtual void mapColor(Color& c) const;
  virtual void mapColors(Color* colors, int count) const;
  // The derivative of the mapping at a colour: the multiplier.
  virtual Color getDerivative(const Color& c) const;
  int affectsBackground() const override { return 1; }
  // Before a frame: takes the multiplier from the frame's colours (item
  // 0x77cfdce1, white without one).
  virtual void frameBegin(KaloFrameData& frame);
  virtual void imageBegin() {}
  virtual void imageEnd() {}
  const Color& multiplier() const { return multiplier_; }
  // The exposure the mapping applies: what a colour is multiplied by.
  virtual Color getExposure() const { return multiplier_; }

 private:
  Color multiplier_{1.0f, 1.0f, 1.0f};
};

// What the render-start hook is handed as the render opens.
struct KaloRenderStartContext {
  INode* cameraNode = nullptr;  // the render camera's node; null: a view
  ProgressCallback* log = nullptr;
  // The render's colour-mapper slot (the sequence's); the hook may set it.
  KaloColorMapper** colorMapper = nullptr;
};

// The render-start shape of the render-settings hook, which the scene's
// exposure control answers for id 0x1032005 (the other shape,
// KRenderSettings, is handed to the host plug-in directly).
class KALO_API KRenderStartSettings {
 public:
  virtual void renderStart(KaloRenderStartContext& context) = 0;
  virtual void renderStartDone(KaloRenderStartContext& context) = 0;

 protected:
  ~KRenderStartSettings() = default;
};

}  // namespace KUtils
