#pragma once
// The host's gamma settings: display gamma (on or off, and its value) and
// the gammas of files read and written.
#include "max/core/maxtypes.h"

class KMAX_API GammaMgr {
 public:
  BOOL IsEnabled() const { return enabled_; }
  void Enable(BOOL on) { enabled_ = on; }
  float GetDisplayGamma() const { return displayGamma_; }
  // A gamma that is not positive and finite is refused.
  void SetDisplayGamma(float g) {
    if (g > 0.0f && g < 1e30f) displayGamma_ = g;
  }
  float GetFileInGamma() const { return fileIn_; }
  float GetFileOutGamma() const { return fileOut_; }
  void SetFileInGamma(float g) {
    if (g > 0.0f && g < 1e30f) fileIn_ = g;
  }
  void SetFileOutGamma(float g) {
    if (g > 0.0f && g < 1e30f) fileOut_ = g;
  }

 private:
  BOOL enabled_ = FALSE;
  float displayGamma_ = 2.2f, fileIn_ = 2.2f, fileOut_ = 2.2f;
};

KMAX_API extern GammaMgr gammaMgr;
