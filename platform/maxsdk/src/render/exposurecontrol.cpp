#include "max/render/exposurecontrol.h"

IExposureControlInterface::IExposureControlInterface() {
  Init(EXPOSURE_CONTROL_INTERFACE, u"ExposureControl", 0, nullptr, FP_CORE);
}

IExposureControlInterface* GetExposureControlInterface() {
  static IExposureControlInterface control;
  return &control;
}

namespace {
// (Registered as the library loads, as the host's is there from start-up.)
const bool registered = (GetExposureControlInterface(), true);
}  // namespace
