#pragma once
// The host's macro recorder: the script lines that user actions leave. It
// records nothing here; it counts what the callers ask of it.
#include "max/core/maxtypes.h"

class KMAX_API MacroRecorder {
 public:
  // Turned off, the calls that follow leave no record (nested: each
  // Disable needs its Enable).
  void Disable() { ++disabled_; }
  void Enable() {
    if (disabled_ > 0) --disabled_;
  }
  BOOL Enabled() const { return disabled_ == 0; }
  // The pending record is written out, or dropped.
  void EmitScript() { ++emitted_; }
  void Cancel() { ++cancelled_; }
  int Emitted() const { return emitted_; }
  int Cancelled() const { return cancelled_; }
  void Reset() { *this = MacroRecorder(); }

 private:
  int disabled_ = 0, emitted_ = 0, cancelled_ = 0;
};

KMAX_API MacroRecorder* GetMacroRecorder();
