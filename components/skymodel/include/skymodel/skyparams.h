// The input of the sky set-up: what a sky texture, a sun or an aerial
// perspective knows of the sun and the air, filled by its owner before
// every set-up.
#pragma once

#include "kutils/color.h"
#include "kutils/vector.h"

namespace KUtils {
template <class T, int N>
class Table;
}

namespace KaloSky {

// An object the sun's samplers ask for the colour that an occluded sample
// lets through (none of the owners sets one).
class SunColorSource {
 public:
  virtual KUtils::Color getColor(const KUtils::Vector& point) = 0;

 protected:
  ~SunColorSource() = default;
};

enum SkyModelKind { kPreetham = 0, kCieClear = 1, kCieOvercast = 2, kHosek = 3 };

struct SkyParams {
  KUtils::Vector sunDir{0.57735026f, 0.57735026f, 0.57735026f};
  KUtils::Vector upDir{0.0f, 0.0f, 1.0f};
  float turbidity = 3.0f;
  float sunSizeMult = 1.0f;
  float sunIntensityMult = 1.0f;
  float ozone = 0.35f;
  float waterVapour = 2.0f;
  unsigned char castShadows = 1;
  // Whether the sun's shadow rays pass through the scene's atmospherics
  // (off: they are marked for their caller, who applies none).
  int atmosphericShadows = 1;
  float shadowBias = 0.0f;
  int shadowSubdivs = 8;
  SunColorSource* colorSource = nullptr;
  int sunInvisible = 0;
  float photonDistance = 100.0f;
  float photonRadius = 50.0f;
  KUtils::Vector sunPosition{0.0f, 0.0f, 0.0f};
  int colorMode = 0;
  int usePhysicalScale = 1;
  int skyModel = kHosek;
  float horizIllum = 25000.0f;
  float unitsMult = 1.0f;
  int affectDiffuse = 1;
  int affectSpecular = 1;
  float diffuseContribution = 1.0f;
  float specularContribution = 1.0f;
  // Render-channel indexes of a sun render light by kind (total, lighting,
  // diffuse, specular); null elsewhere.
  const KUtils::Table<int, 100>* channelLists[4] = {nullptr, nullptr, nullptr, nullptr};
  KUtils::Color sunFilterColor{1.0f, 1.0f, 1.0f};
  int sunColorMode = 0;  // 0 filter, 1 direct, 2 override
  KUtils::Color groundAlbedo{0.2f, 0.2f, 0.2f};
  float blendCos = 0.1f;
  float horizonOffsetDeg = 0.0f;
  int colorSpace = 1;  // 0 CIE RGB, 1 sRGB
};

// cos((90 - angle) degrees), the horizon blend's cosine for a blend angle.
float blendCosFromAngle(float angleDeg);

}  // namespace KaloSky
