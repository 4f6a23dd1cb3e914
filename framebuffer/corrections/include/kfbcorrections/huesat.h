#pragma once
// The hue/saturation/lightness and colour-balance stages of the correction
// chain with their preset streams.
#include "kutils/colcor.h"

class PStream;
class HueSatNotify;
class ColorBalanceNotify;

namespace KFBCorrections {

// HSL (hue fraction 0..1, saturation and lightness 0..1) to RGB, the
// conversion of the hue/saturation stage and of its slider bars.
void hslToRgb(float hueFraction, float saturation, float lightness, float out[3]);

class HueSatCorrection : public ColCor {
 public:
  void setListener(HueSatNotify* l) { listener = l; }
  // Hue shifted in degrees, saturation scaled by (1 + saturation), the
  // lightness offset; pixels above 1 are corrected at their own scale.
  int apply(float* rgb, const float* alpha, int count, int x, int y, int mode) override;

  void setHue(float degrees);
  void setSaturation(float value);
  void setLightness(float value);
  void reset();
  float getHue() const { return hue; }
  float getSaturation() const { return saturation; }
  float getLightness() const { return lightness; }

  // Version 1, hue, saturation, lightness.
  void save(PStream* stream) const;
  // The version read; on success each value reports once and the listener
  // is told once more.
  int load(PStream* stream);

 private:
  void changed();
  HueSatNotify* listener = nullptr;
  float hue = 0.0f, saturation = 0.0f, lightness = 0.0f;
};

class ColorBalanceCorrection : public ColCor {
 public:
  // The range index of the panel's boxes.
  enum Range { kAll = 0, kShadows = 1, kMidtones = 2, kHighlights = 3 };

  void setListener(ColorBalanceNotify* l) { listener = l; }
  // Pushes each channel by shadows, midtones and highlights weights of the
  // pixel's mean, then rescales to the input's channel sum.
  int apply(float* rgb, const float* alpha, int count, int x, int y, int mode) override;

  // 0..3; other values are ignored. -1 after clearSelection (no box checked).
  void selectRange(int range);
  void clearSelection() { selected = -1; }
  int getRange() const { return selected; }
  // One component (0 cyan-red, 1 magenta-green, 2 yellow-blue) of the
  // selected range, as a slider reports it: dropped without a selection,
  // the listener told either way.
  void setComponent(int component, float value);
  // The selected range's three values; zeros without a selection.
  void getBalance(float out[3]) const;
  // The stored values of one range.
  const float* rangeValues(int range) const;
  // All twelve to 0, "All" selected, the listener told once.
  void reset();

  // Version 1, then all-range, shadows, midtones, highlights.
  void save(PStream* stream) const;
  int load(PStream* stream);

 private:
  void changed();
  // The twelve values in memory order shadows, midtones, highlights, all.
  float* slot(int range);
  ColorBalanceNotify* listener = nullptr;
  float values[12] = {};
  int selected = kAll;
};

}  // namespace KFBCorrections
