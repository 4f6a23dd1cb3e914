// The host's display units: one length in every kind of display, through
// the system unit, and the settings a caller may not make.
#include <gtest/gtest.h>

#include <string>

#include "max/core/interface.h"
#include "max/core/units.h"

namespace {

// Checks how a length in system units is turned into display text, and which settings are refused.
// Both the display settings and the master scale outlive a test, so the fixture saves them before
// each one and puts them back afterwards. Each test sets the scale or the display it needs, then
// formats a value or reads the settings back.
class DisplayUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    GetUnitDisplayInfo(&kept);
    scale = GetCOREInterface()->GetMasterScaleMetres();
  }
  void TearDown() override {
    SetUnitDisplayInfo(&kept);
    GetCOREInterface()->SetMasterScaleMetres(scale);
  }
  DispInfo kept;
  float scale = 0;
};

TEST_F(DisplayUnits, AValueIsShownInTheDisplayUnitThroughTheSystemUnit) {
  // The metric or us column that a row's display type does not use stays 0.
  struct Case {
    const char* name;
    float systemMetres;
    int type, metric, us;
    float value;
    const char* want;
  } cases[] = {
      {"generic", 0.0254f, UNITDISP_GENERIC, 0, 0, 12.5f, "12.5"},
      {"genericZero", 0.0254f, UNITDISP_GENERIC, 0, 0, 0.0f, "0.0"},
      {"centimetresZero", 0.01f, UNITDISP_METRIC, UNIT_METRIC_DISP_CM, 0, 0.0f, "0.0cm"},
      {"centimetresFromMetres", 1.0f, UNITDISP_METRIC, UNIT_METRIC_DISP_CM, 0, 2.5f, "250.0cm"},
      {"millimetres", 0.01f, UNITDISP_METRIC, UNIT_METRIC_DISP_MM, 0, 1.25f, "12.5mm"},
      {"kilometres", 1.0f, UNITDISP_METRIC, UNIT_METRIC_DISP_KM, 0, 1500.0f, "1.5km"},
      {"feetAndInches", 0.0254f, UNITDISP_US, 0, UNIT_US_DISP_FT_FRAC_IN, 30.5f, "2'6 1/2\""},
      {"feetAndInchesZero", 0.0254f, UNITDISP_US, 0, UNIT_US_DISP_FT_FRAC_IN, 0.0f, "0'0\""},
      {"decimalInches", 0.01f, UNITDISP_US, 0, UNIT_US_DISP_DEC_IN, 2.54f, "1.0\""},
      {"decimalFeet", 0.0254f, UNITDISP_US, 0, UNIT_US_DISP_DEC_FT, 18.0f, "1.5'"},
      {"fractionalInches", 0.0254f, UNITDISP_US, 0, UNIT_US_DISP_FRAC_IN, 0.25f, "1/4\""},
      {"negativeFeet", 0.0254f, UNITDISP_US, 0, UNIT_US_DISP_FT_FRAC_IN, -12.0f, "-1'0\""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The scale gives the metres in one system unit, so it decides what the value means: 2.54
    // units of 0.01 m are 0.0254 m, shown as 1.0", while 30.5 units of 0.0254 m are 30.5 inches,
    // or 2'6 1/2".
    ASSERT_TRUE(GetCOREInterface()->SetMasterScaleMetres(k.systemMetres));
    DispInfo d;
    d.dispType = k.type;
    d.metricDisp = k.metric;
    d.usDisp = k.us;
    ASSERT_TRUE(SetUnitDisplayInfo(&d));
    EXPECT_EQ(GetUnitDisplayType(), k.type);
    EXPECT_EQ(MSTR(FormatUniverseValue(k.value)).ToUTF8(), k.want);
  }
}

TEST_F(DisplayUnits, ACustomUnitCountsItsOwnLength) {
  GetCOREInterface()->SetMasterScaleMetres(0.3048f);  // feet
  DispInfo d;
  d.dispType = UNITDISP_CUSTOM;
  d.customName = u"FL";
  // One FL is 660 feet and the system unit is one foot, so 330 units give 330 / 660 = 0.5, with
  // the custom name as suffix.
  d.customValue = 660.0f;
  d.customUnit = UNITS_FEET;
  ASSERT_TRUE(SetUnitDisplayInfo(&d));
  EXPECT_EQ(MSTR(FormatUniverseValue(330.0f)).ToUTF8(), "0.5FL");
}

TEST_F(DisplayUnits, OutOfRangeSettingsAreRefusedAndChangeNothing) {
  DispInfo before;
  GetUnitDisplayInfo(&before);
  // Each entry changes a single field of a default DispInfo, so every refusal is tied to that
  // field.
  DispInfo bad[5];
  bad[0].dispType = 4;
  bad[1].metricDisp = -1;
  bad[2].usDisp = 6;
  bad[3].usFrac = 0;
  bad[4].customValue = 0.0f;
  for (DispInfo& d : bad) EXPECT_FALSE(SetUnitDisplayInfo(&d));
  EXPECT_FALSE(SetUnitDisplayInfo(nullptr));
  DispInfo after;
  GetUnitDisplayInfo(&after);
  EXPECT_EQ(after.dispType, before.dispType);
  EXPECT_EQ(after.metricDisp, before.metricDisp);
}

}  // namespace
