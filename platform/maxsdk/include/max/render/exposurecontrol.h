#pragma once
// The scene's current exposure control as plug-ins reach it: the host's
// exposure-control (tone operator) interface, a core interface, with the
// control the scene renders through and its physical scale at a time. The
// scene has none until the host (or a plug-in) sets one.
#include "max/core/ifnpub.h"
#include "max/core/interval.h"

constexpr Interface_ID EXPOSURE_CONTROL_INTERFACE(0x1563269c, 0x7ec41d84);

// What an exposure control tells the cameras and the light meter: the
// physical scale of its exposure (the luminance that maps to white) at t.
class KMAX_API ExposureControlScale {
 public:
  virtual ~ExposureControlScale() = default;
  virtual float GetPhysicalUnit(TimeValue t, Interval& valid) = 0;
};

class KMAX_API IExposureControlInterface : public FPStaticInterface {
 public:
  IExposureControlInterface();
  // The scene's exposure control; null: none. Not owned.
  ExposureControlScale* GetExposureControl() const { return current_; }
  void SetExposureControl(ExposureControlScale* control) { current_ = control; }

 private:
  ExposureControlScale* current_ = nullptr;
};

// The host's exposure-control interface (the core interface registered
// under EXPOSURE_CONTROL_INTERFACE).
KMAX_API IExposureControlInterface* GetExposureControlInterface();
