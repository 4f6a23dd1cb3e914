// The physical camera as a kind of the renderer's camera factory
// ("physical"): its parameters from a description's numbers.
#pragma once

#include <memory>
#include <string>

#include "kalo/factory.h"
#include "physcamera/physicalcamera.h"

namespace KaloPhysicalCamera {

// Lengths of the lens in millimetres (film width, focal length), distances
// in scene units, angles in degrees.
class FactoryCamera : public KUtils::PhysicalCameraSampler {
 public:
  KUtils::PhysicalCameraParams lens;  // what computeParams starts from
  double metresPerUnit = 1.0;
  float filmWidthMm = 36.0f, focalLengthMm = 40.0f;
  int placement = 1;
  int clip = 0;
  float clipNearD = 0.0f, clipFarD = 1e18f;

  void computeParams(double time, KUtils::PhysicalCameraParams& record, KUtils::KaloRenderer* renderer,
                     float focalOverride) override;
  int shutterPlacement(const KUtils::KaloSequenceData&) override { return placement; }
  int clipMode() override { return clip; }
  float clipNearAt(double) override { return clipNearD; }
  float clipFarAt(double) override { return clipFarD; }
  double timeUnitsPerFrame() override;
  double metresPerSceneUnit() override { return metresPerUnit; }
  double secondsPerTimeUnit() override { return 1.0 / 4800.0; }
};

// The factory's maker: null with `error` set for a value out of range.
std::unique_ptr<KUtils::KaloCamera3> makePhysicalCamera(const KUtils::KaloParamList& params, std::string& error);

}  // namespace KaloPhysicalCamera
