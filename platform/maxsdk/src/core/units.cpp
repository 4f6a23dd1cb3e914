/*
 * Turns lengths held in system units into display text, and guards the display settings that
 * choose the style. A float is first converted to metres, then to the metric, US or custom unit,
 * while other styles print the raw number. The settings live in one process-wide record behind a
 * mutex. Formatting works on a copy of that record, so the lock is not held while text is built.
 */
#include "max/core/units.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "max/core/interface.h"

namespace {

// Created on first use, so calls made during static initialisation find it ready.
std::mutex& lock() {
  static std::mutex m;
  return m;
}
// Callers must hold lock() while they use the returned reference.
DispInfo& current() {
  static DispInfo d;
  return d;
}

// Three decimals at most, at least one: "0.0", "12.5", "0.125".
std::string decimal(double v) {
  // The trimming below expects a decimal point and digits, which these values would not print.
  if (!std::isfinite(v)) return v != v ? "nan" : (v < 0 ? "-inf" : "inf");
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", v);
  std::string s = text;
  while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
  // A value such as -0.0004 prints as "-0.000" and is trimmed to "-0.0"; the sign goes here.
  if (s == "-0.0") s = "0.0";
  return s;
}

// Whole inches and a reduced fraction of 1/frac: "6", "6 1/2", "1/4" (or
// "0 1/4" with the whole number always shown).
std::string fractionalInches(double inches, int frac, bool wholeAlways = false) {
  // Rounding to whole steps first lets the fraction carry: 5.97 at 1/8 is 47.76 steps, rounded to
  // 48, giving "6" and not "5 8/8".
  const long long steps = std::llround(inches * frac);
  long long whole = steps / frac, part = steps % frac;
  long long den = frac;
  // Halving both turns 4/8 into 2/4 and then 1/2.
  while (part && part % 2 == 0 && den % 2 == 0) {
    part /= 2;
    den /= 2;
  }
  std::string s;
  if (whole || !part || wholeAlways) s = std::to_string(whole);
  if (part) s += (s.empty() ? "" : " ") + std::to_string(part) + "/" + std::to_string(den);
  return s;
}

std::string format(float value, const DispInfo& d) {
  const double metres = double(value) * GetMasterScale(UNITS_METERS);
  switch (d.dispType) {
    case UNITDISP_METRIC: {
      static const char* const names[4] = {"mm", "cm", "m", "km"};
      static const double per[4] = {0.001, 0.01, 1.0, 1000.0};
      // The index is not checked here; SetUnitDisplayInfo refuses a metricDisp outside the range
      // from UNIT_METRIC_DISP_MM to UNIT_METRIC_DISP_KM.
      const int k = d.metricDisp;
      return decimal(metres / per[k]) + names[k];
    }
    case UNITDISP_US: {
      const double inches = metres / 0.0254;
      const bool negative = inches < 0;
      // Rounding and splitting work on the magnitude; the sign is put back at the end.
      const double a = std::fabs(inches);
      const int frac = d.usFrac > 0 ? d.usFrac : 8;
      std::string s;
      switch (d.usDisp) {
        case UNIT_US_DISP_FRAC_IN: s = fractionalInches(a, frac) + "\""; break;
        case UNIT_US_DISP_DEC_IN: s = decimal(a) + "\""; break;
        // The fraction here is of a foot: 78 inches are 6.5 feet, shown as 6 1/2'.
        case UNIT_US_DISP_FRAC_FT: s = fractionalInches(a / 12.0, frac) + "'"; break;
        case UNIT_US_DISP_DEC_FT: s = decimal(a / 12.0) + "'"; break;
        case UNIT_US_DISP_FT_DEC_IN: {
          const long long feet = static_cast<long long>(a / 12.0);
          s = std::to_string(feet) + "'" + decimal(a - double(feet) * 12.0) + "\"";
          break;
        }
        default: {
          // The total is rounded before feet are split off, so inches never reach 12: 71.99 at 1/8
          // gives 576 steps, and 576 / 96 is 6'0".
          const long long eighths = std::llround(a * frac);
          const long long feet = eighths / (12LL * frac);
          s = std::to_string(feet) + "'" + fractionalInches(double(eighths - feet * 12LL * frac) / frac, frac, true) +
              "\"";
          break;
        }
      }
      return negative && s.find_first_not_of("0'\"/ ") != std::string::npos ? "-" + s : s;
    }
    case UNITDISP_CUSTOM: {
      // Metres in one custom unit. With inches as system unit, 3 feet give 3 / (1/12) * 0.0254 =
      // 0.9144.
      const double one = double(d.customValue) / GetMasterScale(d.customUnit) * GetMasterScale(UNITS_METERS);
      return decimal(one > 0 ? metres / one : 0.0) + d.customName.ToUTF8();
    }
    default: return decimal(value);
  }
}

}  // namespace

void GetUnitDisplayInfo(DispInfo* info) {
  if (!info) return;
  std::lock_guard<std::mutex> g(lock());
  *info = current();
}

BOOL SetUnitDisplayInfo(DispInfo* info) {
  // One bad field refuses the whole record and leaves the former settings in force. The negated
  // comparison also refuses a NaN.
  if (!info || info->dispType < UNITDISP_GENERIC || info->dispType > UNITDISP_CUSTOM ||
      info->metricDisp < UNIT_METRIC_DISP_MM || info->metricDisp > UNIT_METRIC_DISP_KM ||
      info->usDisp < UNIT_US_DISP_FRAC_IN || info->usDisp > UNIT_US_DISP_FT_DEC_IN || info->usFrac <= 0 ||
      !(info->customValue > 0.0f) || info->customUnit < UNITS_INCHES || info->customUnit > UNITS_KILOMETERS)
    return FALSE;
  std::lock_guard<std::mutex> g(lock());
  current() = *info;
  return TRUE;
}

int GetUnitDisplayType() {
  std::lock_guard<std::mutex> g(lock());
  return current().dispType;
}

// The pointer stays good until the next call on the same thread, which reuses the buffer.
const MCHAR* FormatUniverseValue(float value) {
  DispInfo d;
  GetUnitDisplayInfo(&d);
  thread_local MSTR text;
  text = MSTR::FromUTF8(format(value, d));
  return text.data();
}
