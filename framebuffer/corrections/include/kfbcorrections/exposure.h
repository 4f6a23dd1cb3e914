#pragma once
// The exposure and white-balance stages of the correction chain: the values
// their panels edit, the pixel operation and the preset streams. The panels
// hand every slider report to the setters, which store the value and tell
// the change listener once.
#include "kutils/colcor.h"

class PStream;
class ExpoNotify;
class WhiteBalanceNotify;

namespace KFBCorrections {

class ExposureCorrection : public ColCor {
 public:
  ExposureCorrection() = default;
  void setListener(ExpoNotify* l) { listener = l; }

  // Gain 2^exposure, highlight burn, then the contrast curve; never below 0.
  int apply(float* rgb, const float* alpha, int count, int x, int y, int mode) override;

  // Each stores its value and tells the listener once.
  void setExposure(float stops);
  void setHighlightBurn(float burn);
  // Also derives the curve's k and s from the contrast.
  void setContrast(float contrast);
  // Exposure 0, burn 1, contrast 0: the listener is told three times.
  void resetValues();

  float getExposure() const { return exposure; }
  float getHighlightBurn() const { return burn; }
  float getContrast() const { return contrast; }
  float contrastSlope() const { return k; }
  float contrastEndSlope() const { return s; }

  // Three slider streams: exposure, contrast, highlight burn.
  void save(PStream* stream) const;
  // The exposure slider's stream version decides what follows (2: contrast,
  // 3: contrast and burn). 0 when nothing was read; nothing changed then.
  int load(PStream* stream);

 private:
  void changed();

  ExpoNotify* listener = nullptr;
  float exposure = 0.0f;
  float burn = 1.0f;
  float contrast = 0.0f;
  float k = 0.0f;
  float s = 1.0f;
};

class WhiteBalanceCorrection : public ColCor {
 public:
  WhiteBalanceCorrection();
  void setListener(WhiteBalanceNotify* l) { listener = l; }

  // Multiplies each channel by its gain, unclamped.
  int apply(float* rgb, const float* alpha, int count, int x, int y, int mode) override;

  // Stores, recomputes the gains, tells the listener.
  void setTemperature(float kelvin);
  void reset() { setTemperature(6500.0f); }
  float getTemperature() const { return temperature; }
  const float* gains() const { return gain; }

  // Version 1, then the temperature.
  void save(PStream* stream) const;
  // The version read (0: nothing changed, no listener call). On success the
  // listener is told twice, as the panel's slider and its load both do.
  int load(PStream* stream);

 private:
  WhiteBalanceNotify* listener = nullptr;
  float temperature = 6500.0f;
  float gain[3] = {1.0f, 1.0f, 1.0f};
};

// The gains of a colour temperature: the reciprocal of the blackbody colour
// relative to its channel mean (1, 1, 1 at 6500 K).
void whiteBalanceGains(float kelvin, float out[3]);

}  // namespace KFBCorrections
