#include "max/render/exposurecontrol.h"

ToneOperatorInterface::ToneOperatorInterface()
    : FPStaticInterface(TONE_OPERATOR_INTERFACE, u"ToneOperatorInterface", 0, nullptr, FP_CORE) {}

float ToneOperatorInterface::GetPhysicalUnit(TimeValue t, Interval& valid) const {
  return current_ ? current_->GetPhysicalUnit(t, valid) : DEFAULT_PHYSICAL_UNIT;
}

ToneOperatorInterface* GetToneOperatorInterface() {
  // Made on first use and kept for the process: plug-ins hold on to it.
  static ToneOperatorInterface* one = new ToneOperatorInterface();
  return one;
}
