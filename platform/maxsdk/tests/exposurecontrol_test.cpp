// The scene's exposure control: a core interface found by its id, none
// until one is set, the control's scale as it answers it.
#include "max/render/exposurecontrol.h"
#include "gtest/gtest.h"

namespace {

struct Fixed final : ExposureControlScale {
  float scale = 0.0f;
  TimeValue asked = -1;
  float GetPhysicalUnit(TimeValue t, Interval& valid) override {
    asked = t;
    valid = Interval(t, t);
    return scale;
  }
};

TEST(ExposureControlInterface, IsACoreInterfaceHoldingTheScenesControl) {
  auto* found = dynamic_cast<IExposureControlInterface*>(GetCOREInterface(EXPOSURE_CONTROL_INTERFACE));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, GetExposureControlInterface());
  EXPECT_EQ(found->GetID(), Interface_ID(0x1563269c, 0x7ec41d84));
  EXPECT_EQ(found->GetExposureControl(), nullptr);
  Fixed control;
  control.scale = 750.0f;
  found->SetExposureControl(&control);
  ASSERT_EQ(found->GetExposureControl(), &control);
  Interval valid = FOREVER;
  EXPECT_EQ(found->GetExposureControl()->GetPhysicalUnit(320, valid), 750.0f);
  EXPECT_EQ(control.asked, 320);
  found->SetExposureControl(nullptr);
  EXPECT_EQ(found->GetExposureControl(), nullptr);
}

}  // namespace
