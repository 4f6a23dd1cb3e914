#pragma once
// The scene's exposure control: a tone operator (super class 0x1180) that
// the user picks in the environment settings. The renderer and the plug-ins
// that measure light reach it through the tone-operator core interface,
// which holds the current one and asks it for its physical scale: how
// many physical units a scaled value of 1 stands for.
#include "max/core/ifnpub.h"
#include "max/render/atmospheric.h"

constexpr SClass_ID TONE_OPERATOR_CLASS_ID = 0x00001180;
constexpr Interface_ID TONE_OPERATOR_INTERFACE(0x1563269c, 0x7ec41d84);

// The physical scale a tone operator answers when it keeps none of its own.
constexpr float DEFAULT_PHYSICAL_UNIT = 1500.0f;

class KMAX_API ToneOperator : public SpecialFX {
 public:
  SClass_ID SuperClassID() override { return TONE_OPERATOR_CLASS_ID; }
  // Turned on and off at a time (the host keeps one flag for every time).
  virtual void SetActive(bool active, TimeValue) { SpecialFX::SetActive(active); }
  // Whether the background is mapped too.
  virtual bool GetProcessBackground() { return processBackground_; }
  virtual void SetProcessBackground(bool on) { processBackground_ = on; }
  // A colour (or a value) in scaled energy to the RGB it shows as.
  virtual void ScaledToRGB(float energy[3]) { (void)energy; }
  virtual float ScaledToRGB(float energy) { return energy; }
  // Physical values to scaled ones and back: divided and multiplied by
  // the physical unit.
  virtual float GetPhysicalUnit(TimeValue, Interval& valid) {
    (void)valid;
    return DEFAULT_PHYSICAL_UNIT;
  }
  virtual void ScalePhysical(float energy[3]) {
    for (int i = 0; i < 3; i++) energy[i] /= DEFAULT_PHYSICAL_UNIT;
  }
  virtual float ScalePhysical(float energy) { return energy / DEFAULT_PHYSICAL_UNIT; }
  virtual void ScaleRGB(float color[3]) {
    for (int i = 0; i < 3; i++) color[i] *= DEFAULT_PHYSICAL_UNIT;
  }
  virtual float ScaleRGB(float color) { return color * DEFAULT_PHYSICAL_UNIT; }
  // The host's per-frame update: brings the operator to t.
  virtual void UpdateFrame(TimeValue t) {
    Interval valid = FOREVER;
    Update(t, valid);
  }

 private:
  bool processBackground_ = true;
};

// The tone-operator core interface: the scene's current exposure control
// (not owned; null: none) and what the host asks of it.
class KMAX_API ToneOperatorInterface : public FPStaticInterface {
 public:
  ToneOperatorInterface();
  ToneOperator* GetToneOperator() const { return current_; }
  // Replaces the current exposure control; null removes it.
  void SetToneOperator(ToneOperator* op) { current_ = op; }
  // The current one's physical scale at t, or the default without one.
  float GetPhysicalUnit(TimeValue t, Interval& valid) const;

 private:
  ToneOperator* current_ = nullptr;
};

// The host's one tone-operator interface (also answered by
// GetCOREInterface(TONE_OPERATOR_INTERFACE)).
KMAX_API ToneOperatorInterface* GetToneOperatorInterface();
