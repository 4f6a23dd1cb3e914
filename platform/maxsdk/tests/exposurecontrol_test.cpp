// The scene's exposure control: the tone-operator core interface found by
// its id, none until one is set (the default physical scale then), the
// current operator's scale as it answers it.
#include "max/render/exposurecontrol.h"

#include "gtest/gtest.h"
#include "max/core/interface.h"

namespace {

struct Fixed final : ToneOperator {
  float scale = 0.0f;
  TimeValue asked = -1;
  float GetPhysicalUnit(TimeValue t, Interval& valid) override {
    asked = t;
    valid = Interval(t, t);
    return scale;
  }
};

TEST(ExposureControlInterface, IsACoreInterfaceHoldingTheScenesControl) {
  // Made on first use; from then on the host's core interfaces answer it.
  ToneOperatorInterface* made = GetToneOperatorInterface();
  auto* found = dynamic_cast<ToneOperatorInterface*>(GetCOREInterface(TONE_OPERATOR_INTERFACE));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, made);
  EXPECT_EQ(found->GetID(), Interface_ID(0x1563269c, 0x7ec41d84));
  EXPECT_EQ(found->GetToneOperator(), nullptr);
  Interval valid = FOREVER;
  EXPECT_EQ(found->GetPhysicalUnit(0, valid), 1500.0f) << "none: the default scale";
  Fixed control;
  control.scale = 750.0f;
  found->SetToneOperator(&control);
  ASSERT_EQ(found->GetToneOperator(), &control);
  EXPECT_EQ(found->GetPhysicalUnit(320, valid), 750.0f);
  EXPECT_EQ(control.asked, 320);
  EXPECT_EQ(control.SuperClassID(), TONE_OPERATOR_CLASS_ID);
  found->SetToneOperator(nullptr);
  EXPECT_EQ(found->GetToneOperator(), nullptr);
}

}  // namespace
