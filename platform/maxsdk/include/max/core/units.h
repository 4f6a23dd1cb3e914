#pragma once
// The host's display units: how lengths in scene units are shown to the
// user (generic units, a metric unit, US feet and inches, or a custom
// unit), and the formatting of one value in them.
#include "max/core/maxtypes.h"
#include "max/core/strings.h"

constexpr int UNITDISP_GENERIC = 0;
constexpr int UNITDISP_METRIC = 1;
constexpr int UNITDISP_US = 2;
constexpr int UNITDISP_CUSTOM = 3;

constexpr int UNIT_METRIC_DISP_MM = 0;
constexpr int UNIT_METRIC_DISP_CM = 1;
constexpr int UNIT_METRIC_DISP_M = 2;
constexpr int UNIT_METRIC_DISP_KM = 3;

constexpr int UNIT_US_DISP_FRAC_IN = 0;
constexpr int UNIT_US_DISP_DEC_IN = 1;
constexpr int UNIT_US_DISP_FRAC_FT = 2;
constexpr int UNIT_US_DISP_DEC_FT = 3;
constexpr int UNIT_US_DISP_FT_FRAC_IN = 4;
constexpr int UNIT_US_DISP_FT_DEC_IN = 5;

struct DispInfo {
  int dispType = UNITDISP_GENERIC;
  int metricDisp = UNIT_METRIC_DISP_M;
  int usDisp = UNIT_US_DISP_FT_FRAC_IN;
  int usFrac = 8;  // fractions of an inch: 1/usFrac
  MSTR customName = u"FL";
  float customValue = 660.0f;
  int customUnit = 2;  // a UNITS_ type: customValue of them make one custom unit
};

KMAX_API void GetUnitDisplayInfo(DispInfo* info);
// Out-of-range kinds are refused (FALSE) and change nothing.
KMAX_API BOOL SetUnitDisplayInfo(DispInfo* info);
KMAX_API int GetUnitDisplayType();
// A length in scene units as the user sees it ("0.0cm", "2'6\"", "12.5"):
// the text lives until the next call on the same thread.
KMAX_API const MCHAR* FormatUniverseValue(float value);
