// The renderer's scripting interface (Interface_ID (0x08c17f84, 0x1747358c))
// as far as cameras and the exposure control read it: how a physical
// camera's exposure is scaled and the colour space white balance is
// worked out in. A renderer class answers it through its descriptor's
// GetInterface; a renderer without it leaves the readers their defaults.
#pragma once

#include "max/core/ifnpub.h"

constexpr Interface_ID KALO_RENDERER_SCRIPT_INTERFACE(0x08c17f84, 0x1747358c);

class IKaloRendererScript : public FPStaticInterface {
 public:
  // Exposure from the aperture's solid angle (nonzero) or from the
  // f-number.
  virtual int GetSolidAngleExposure() = 0;
  // The f-number exposure on the exposure control's physical scale.
  virtual int GetPhysicalScaleExposure() = 0;
  // The colour space of white balance (the utility's black-body modes).
  virtual int GetWhiteBalanceColorSpace() = 0;
};
