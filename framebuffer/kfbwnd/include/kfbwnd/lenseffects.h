#pragma once
// The "Lens Effects" side panel: a scrollable column of the bloom and glare
// controls. It only edits settings; the frame-buffer window reads them
// (getSettings), has them written into its settings stream (save) and is
// told of every user change (its event (2, 8, 0, 0), and in interactive
// mode its update hook first). The update button always calls the hook and
// sends nothing.
#include "kfbwnd/kfbwnd.h"
#include "qxgui/genwnd.h"

class PStream;
namespace QX_GUI {
class LabelWnd;
class CheckboxWnd;
}  // namespace QX_GUI
namespace KFBWidgets {
class Slider;
class Spinner;
class ProgressBar;
}  // namespace KFBWidgets

class LensEffectsWnd : public QX_GUI::Scrollable {
 public:
  // Every control, in the order onCreate makes them.
  enum Control : int {
    bloomTitle,
    bloomWarning,
    bloomOn,
    bloomFill,
    bloomModeCaption,
    bloomMode,
    bloomWeightCaption,
    bloomWeightSlider,
    bloomWeight,
    bloomSizeCaption,
    bloomSizeSlider,
    bloomSize,
    bloomShapeCaption,
    bloomShapeSlider,
    bloomShape,
    bloomMaskCaption,
    bloomIntensityOn,
    bloomIntensity,
    bloomObjectOn,
    bloomObjectId,
    bloomMaterialOn,
    bloomMaterialId,
    glareTitle,
    glareWarning,
    glareOn,
    glareFill,
    glareTypeCaption,
    glareType,
    glareModeCaption,
    glareMode,
    glareWeightCaption,
    glareWeightSlider,
    glareWeight,
    glareSizeCaption,
    glareSizeSlider,
    glareSize,
    glareImageCaption,
    glareImagePath,
    glareImageLoad,
    diffractionOn,
    useObstacle,
    obstaclePath,
    obstacleLoad,
    cameraCaption,
    fNumberCaption,
    fNumber,
    bladesOn,
    bladesNumber,
    bladeRotationCaption,
    bladeRotation,
    glareMaskCaption,
    glareIntensityOn,
    glareIntensity,
    glareObjectOn,
    glareObjectId,
    glareMaterialOn,
    glareMaterialId,
    progress,
    interactive,
    update,
    controlCount
  };

  LensEffectsWnd();
  // The window told of changes and asked for updates (none: nothing told).
  void setFrameBufferWindow(KFBWnd* window) { owner = window; }

  int onCreate() override;
  void onNativeDestroyed() override;
  int onCommand(int code, int id) override;
  int onClose() override;
  int onMove(int x, int y) override;
  int onActivate(int active) override;
  int wantsPaint(QX_GUI::PaintStruct*) override { return 1; }
  // The column's layout for a content width; the height it takes.
  int getContentHeight(int width) override;

  // 1 and the record filled from the controls; 0 (record untouched) before
  // creation and while setSettings runs.
  int getSettings(KFBLensSettings& record);
  // The controls from a record (clamped by their ranges, paths cut to 511
  // characters); no event.
  void setSettings(const KFBLensSettings& record);
  void updateEnabled();
  // 1 when the panel is made and bloom or glare is ticked on.
  int effectsOn() const;
  // The panel's block of the settings stream (nothing before creation).
  void save(PStream* stream);

  bool isCreated() const { return created != 0; }
  QX_GUI::GenWnd* control(Control c) const { return c >= 0 && c < controlCount ? controls[c] : nullptr; }
  static constexpr int kPathMax = 511;

 private:
  QX_GUI::GenWnd* add(Control c, QX_GUI::GenWnd* w, const char* cls, const char* text, std::uint32_t style, int id);
  void caption(Control c, const char* text, std::uint32_t style = 0x3000018);
  void checkBox(Control c, const char* text, int checked);
  void combo(Control c, int id, const char* const* entries, int selected);
  void valueRow(Control caption, const char* captionText, Control slider, Control spinner, const char* name,
                float minimum, float sliderMaximum, float spinnerMaximum, float value);
  void floatSpinner(Control c, const char* name, float minimum, float maximum, float value);
  void wholeSpinner(Control c, const char* name, int minimum, int maximum, int value);
  void button(Control c, const char* text, int id);
  void edit(Control c, const char* name);
  // An effect's title, its hidden missing-channel warning and its "On" and
  // "Fill Edges" boxes.
  void effectHead(Control title, const char* titleText, Control warning, Control on, Control fill);
  // An effect's mask: its caption and each test's tick box and value.
  void maskRows(Control maskCaption, const char* title);
  int checked(Control c) const;
  int selected(Control c) const;
  float value(Control c) const;
  void setValue(Control c, float v);
  std::string pathText(Control c) const;
  // A load button's file dialog; false when cancelled.
  bool choosePath(Control pathBox);
  void changed(bool updateRequest);

  unsigned char created = 0;
  unsigned char applying = 0;
  KFBWnd* owner = nullptr;
  QX_GUI::GenWnd* controls[controlCount] = {};
};
