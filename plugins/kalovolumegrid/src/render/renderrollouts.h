// The three rollouts of the "Volumetric Render settings" window (fire,
// smoke colour, smoke opacity): each puts a curve control into its dialog's
// diagram placeholder, loads it from the render parameters of the channel
// its argument parameter picks, and writes every edit back into the
// parameter block inside the host's undo system.
//
// The control itself lives in a hidden layer frame of the rollout's own; the
// placeholder (a host window) is tied to a layer window that draws the
// control's strip and curve area into the placeholder's surface and hands
// the placeholder's mouse, wheel and keys to them. The edits reach the
// parameter block through the dialog (SendMessageW), on the host's UI
// thread, before the editor goes on.
#pragma once

#include <string>

#include "gridcurves/curvecontrol.h"
#include "gridcurves/curvehost.h"
#include "max/params/iparamm2.h"

namespace KaloVolumeGridPlugin {

class RendComponentMax;
class DiagramPlaceholder;

class RenderRolloutDialogProc : public ParamMap2UserDlgProc {
 public:
  enum { kFire = 0, kSmokeColor = 1, kSmokeOpacity = 2 };
  enum { kPlaceholderItem = 1061, kResetItem = 1122, kHelpItem = 1131 };
  ~RenderRolloutDialogProc() override;
  RenderRolloutDialogProc(const RenderRolloutDialogProc&) = delete;
  RenderRolloutDialogProc& operator=(const RenderRolloutDialogProc&) = delete;

  // Always 0.
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }
  void Update(TimeValue t, Interval& valid, IParamMap2* map) override;
  // Refreshes the control from the parameters at t.
  virtual void update(TimeValue t, IParamMap2* map) = 0;

  int which() const { return rollout; }
  QX_GUI::TorvinCurveControl* control() const { return curveControl; }
  // The layer window tied to the placeholder, while it is.
  QX_GUI::GenWnd* placeholderWindow() const;
  RendComponentMax* component() const { return comp; }
  // What the help button opened last.
  const std::string& lastHelpPage() const { return helpPage; }

  // The documentation page of each rollout's section.
  static const char* helpAddress(int rollout);

 protected:
  RenderRolloutDialogProc(int rollout, const char* argument, bool hasCurve, bool hasGradient, const char* caption,
                          int evaluationMode);
  // The look's domain from the loaded frame's channel; the look is set
  // only when it changed.
  void refreshDomain();
  // The block's control of `name` on or off in the map.
  void enableParam(IParamMap2* map, const char* name, bool on);
  // Shows what was read: a null curve (or gradient, where the rollout
  // has one) is a failed read and disables the control.
  void present(const CurveData* curve, const ColorCurveData* gradient);
  void bringDisplayGammaIn();
  bool ready() const;

 private:
  class MyDiagramIntegrator : public DiagramIntegrator {
   public:
    void curveChanged(const CurveData* curve, int code) override;
    void gradientChanged(const ColorCurveData* gradient, int code) override;
    void controlDestroyed() override {}
    HWND dialog = nullptr;
  };
  friend class DiagramPlaceholder;
  void open(TimeValue t, IParamMap2* map);
  void close();
  void recordFloating();
  void reset();
  void writeCurve(TimeValue t);
  void writeGradient(TimeValue t);
  // One interactive change's undo step: opened by the first 0 (or a 3),
  // accepted by the 2 (or the same 3).
  template <class Write>
  void undoable(int code, Write&& write);
  int recordIndex() const { return mapRecord; }

  const int rollout;
  const std::string argument;
  const bool hasCurve, hasGradient;
  const char* const caption;
  CurveControlLook lookRecord;
  HWND dialog = nullptr;
  int mapRecord = -1;
  RendComponentMax* comp = nullptr;
  DiagramPlaceholder* placeholder = nullptr;
  QX_GUI::GenWnd* frame = nullptr;
  QX_GUI::TorvinCurveControl* curveControl = nullptr;
  TorvinColorGradientColorPicker picker;
  MyDiagramIntegrator integrator;
  std::string helpPage;
};

class FireRolloutDialogProc final : public RenderRolloutDialogProc {
 public:
  FireRolloutDialogProc();
  void update(TimeValue t, IParamMap2* map) override;
};

class SmokeColorRolloutDialogProc final : public RenderRolloutDialogProc {
 public:
  SmokeColorRolloutDialogProc();
  void update(TimeValue t, IParamMap2* map) override;
};

class SmokeOpacityRolloutDialogProc final : public RenderRolloutDialogProc {
 public:
  SmokeOpacityRolloutDialogProc();
  void update(TimeValue t, IParamMap2* map) override;
};

}  // namespace KaloVolumeGridPlugin
