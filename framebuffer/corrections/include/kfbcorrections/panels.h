#pragma once
// The numeric correction panels: each a rollout that is its own correction
// stage, with colour sliders whose reports go to the stage's setters.
// Kinds and content heights (x UI scale): exposure 0 (120), white balance 1
// (50), hue/saturation 2 (130), colour balance 3 (155), levels 4 (260).
#include <memory>

#include "kfbcorrections/background.h"
#include "kfbcorrections/exposure.h"
#include "kfbcorrections/huesat.h"
#include "kfbcorrections/icc.h"
#include "kfbcorrections/levels.h"
#include "kfbcorrections/lut.h"
#include "kfbcorrections/ocio.h"
#include "kfbcorrections/rollout.h"
#include "kfbwidgets/colorslider.h"

namespace KFBCorrections {

// A slider report handed to a member function of the panel.
template <class P>
class SliderTo : public KFBWidgets::SliderChange {
 public:
  SliderTo(P* p, void (P::*f)(float)) : panel(p), fn(f) {}
  void onChange(float v) override { (panel->*fn)(v); }

 private:
  P* panel;
  void (P::*fn)(float);
};

class ExposureWnd : public RolloutWnd, public ExposureCorrection {
 public:
  ExposureWnd();
  using ExposureCorrection::setListener;
  using RolloutWnd::setListener;
  ColCor* getColCor() override { return this; }
  int onCreate() override;
  int onSize(int width, int height) override;
  void resetValues();
  int load(PStream* stream);
  // The sliders moved to the stage's values, without reports.
  void showValues();
  // Exposure, highlight burn, contrast (null before onCreate).
  KFBWidgets::ColorSliderWnd* getSlider(int i) const { return i >= 0 && i < 3 ? sliders[i] : nullptr; }

 private:
  KFBWidgets::ColorSliderWnd* sliders[3] = {};
  SliderTo<ExposureCorrection> toExposure{this, &ExposureCorrection::setExposure};
  SliderTo<ExposureCorrection> toBurn{this, &ExposureCorrection::setHighlightBurn};
  SliderTo<ExposureCorrection> toContrast{this, &ExposureCorrection::setContrast};
};

class WhiteBalanceWnd : public RolloutWnd, public WhiteBalanceCorrection {
 public:
  WhiteBalanceWnd();
  using RolloutWnd::setListener;
  using WhiteBalanceCorrection::setListener;
  ColCor* getColCor() override { return this; }
  int onCreate() override;
  int onSize(int width, int height) override;
  void reset();
  int load(PStream* stream);
  void showValues();
  KFBWidgets::ColorSliderWnd* getSlider(int i) const { return i == 0 ? slider : nullptr; }

 private:
  KFBWidgets::ColorSliderWnd* slider = nullptr;
  SliderTo<WhiteBalanceCorrection> toTemperature{this, &WhiteBalanceCorrection::setTemperature};
};

class HSLWnd : public RolloutWnd, public HueSatCorrection {
 public:
  HSLWnd();
  using HueSatCorrection::setListener;
  using RolloutWnd::setListener;
  ColCor* getColCor() override { return this; }
  int onCreate() override;
  int onSize(int width, int height) override;
  void reset();
  int load(PStream* stream);
  void setSliders(float hue, float saturation, float lightness);
  // Hue, saturation, lightness.
  KFBWidgets::ColorSliderWnd* getSlider(int i) const { return i >= 0 && i < 3 ? sliders[i] : nullptr; }

 private:
  void hueReport(float v);
  void lightnessReport(float v);
  void updateSaturationBar();
  KFBWidgets::ColorSliderWnd* sliders[3] = {};
  SliderTo<HSLWnd> toHue{this, &HSLWnd::hueReport};
  SliderTo<HueSatCorrection> toSaturation{this, &HueSatCorrection::setSaturation};
  SliderTo<HSLWnd> toLightness{this, &HSLWnd::lightnessReport};
};

class ColorBalanceWnd : public RolloutWnd, public ColorBalanceCorrection {
 public:
  ColorBalanceWnd();
  using ColorBalanceCorrection::setListener;
  using RolloutWnd::setListener;
  ColCor* getColCor() override { return this; }
  int onCreate() override;
  int onSize(int width, int height) override;
  int onCommand(int code, int id) override;
  void selectRangeBox(int range);
  void reset();
  int load(PStream* stream);
  // Cyan-red, magenta-green, yellow-blue; the range boxes All, Shadows,
  // Midtones, Highlights.
  KFBWidgets::ColorSliderWnd* getSlider(int i) const { return i >= 0 && i < 3 ? sliders[i] : nullptr; }
  QX_GUI::CheckboxWnd* getRangeBox(int i) const { return i >= 0 && i < 4 ? boxes[i] : nullptr; }

 private:
  void cyanRed(float v) { setComponent(0, v); }
  void magentaGreen(float v) { setComponent(1, v); }
  void yellowBlue(float v) { setComponent(2, v); }
  void syncBoxes();
  KFBWidgets::ColorSliderWnd* sliders[3] = {};
  QX_GUI::CheckboxWnd* boxes[4] = {};  // All, Shadows, Midtones, Highlights
  SliderTo<ColorBalanceWnd> toCR{this, &ColorBalanceWnd::cyanRed};
  SliderTo<ColorBalanceWnd> toMG{this, &ColorBalanceWnd::magentaGreen};
  SliderTo<ColorBalanceWnd> toYB{this, &ColorBalanceWnd::yellowBlue};
};

// The LUT rollout: a path field (257), Load (513), Clear (769) and the
// log-space box (770) over the LUT stage. A file that does not load (it does
// not open, or holds no table the reader takes) shows no message box: the
// table in use and the field naming it stay, and the reason is the stage's
// loadError; a table from KALO_KFB_LUT_FILE shows the variable's name.
class LutWnd : public RolloutWnd, public LutCorrection {
 public:
  LutWnd();
  using LutCorrection::setListener;
  using RolloutWnd::setListener;
  ColCor* getColCor() override { return this; }
  int loadFile(const char* path);
  void reset();
  void setLogSpace(bool on);
  // The path field's text.
  std::string pathText();
  // On the GUI thread: the field names the environment's table once a pass
  // has loaded it.
  void syncPathField();
  QX_GUI::CheckboxWnd* getLogSpaceBox() const { return logBox; }

  int onCreate() override;
  int onSize(int width, int height) override;
  int onCommand(int code, int id) override;
  int paint(QX_GUI::PaintStruct* context) override;

 private:
  GenWnd* pathField = nullptr;
  GenWnd* loadButton = nullptr;
  GenWnd* clearButton = nullptr;
  QX_GUI::CheckboxWnd* logBox = nullptr;
};

// The ICC rollout: path field (257), Load (513), Clear (769), the intent
// selector (771, entries in intent order) and the compensation box (770)
// over the ICC stage; the environment's profile is in effect from creation.
class IccWnd : public RolloutWnd, public IccCorrection {
 public:
  IccWnd();
  using IccCorrection::setListener;
  using RolloutWnd::setListener;
  ColCor* getColCor() override { return this; }
  std::string pathText();
  GenWnd* getIntentSelector() const { return intentBox; }
  QX_GUI::CheckboxWnd* getCompensationBox() const { return bpcBox; }

  int onCreate() override;
  int onSize(int width, int height) override;
  int onCommand(int code, int id) override;

 private:
  void showPath();
  GenWnd* pathField = nullptr;
  GenWnd* loadButton = nullptr;
  GenWnd* clearButton = nullptr;
  QX_GUI::LabelWnd* intentLabel = nullptr;
  GenWnd* intentBox = nullptr;
  QX_GUI::CheckboxWnd* bpcBox = nullptr;
};

// The OCIO rollout: path field (257), Load (258), Clear (259) and the
// input (513), display (769) and view (1025) selectors over the OCIO stage,
// refilled from its lists whenever the configuration or the display
// changes.
class OcioWnd : public RolloutWnd, public OcioCorrection {
 public:
  OcioWnd();
  using OcioCorrection::setListener;
  using RolloutWnd::setListener;
  ColCor* getColCor() override { return this; }
  GenWnd* selector(int which) const { return selectors[which]; }
  // The selectors filled from the stage's lists and selections.
  void fillSelectors();
  std::string pathText();
  // The names beside the input, display and view selectors.
  QX_GUI::LabelWnd* getNameLabel(int i) const { return i >= 0 && i < 3 ? labels[i] : nullptr; }

  int onCreate() override;
  int onSize(int width, int height) override;
  int onCommand(int code, int id) override;

 private:
  GenWnd* pathField = nullptr;
  GenWnd* buttons[2] = {};
  QX_GUI::LabelWnd* labels[3] = {};
  GenWnd* selectors[3] = {};
  bool updating = false;
};

// The background rollout: path field (257; its report drops the picture,
// the next pass loads the new one), Load (258), Clear (259) and "As
// Foreground" (260) over the background stage.
class CCBkgWnd : public RolloutWnd, public BackgroundCorrection {
 public:
  CCBkgWnd();
  using BackgroundCorrection::setListener;
  using RolloutWnd::setListener;
  ColCor* getColCor() override { return this; }
  void setPathText(const char* text);
  QX_GUI::CheckboxWnd* getForegroundBox() const { return foregroundBox; }

  int onCreate() override;
  int onSize(int width, int height) override;
  int onCommand(int code, int id) override;

 private:
  std::string pathText();
  GenWnd* pathField = nullptr;
  GenWnd* buttons[2] = {};
  QX_GUI::CheckboxWnd* foregroundBox = nullptr;
};

// The histogram view of the levels panel.
class LevWnd : public QX_GUI::GenWnd {
 public:
  LevWnd() { setClassName("VUZ:LEVELS"); }
  Histogram& histogram() { return bars; }
  int onSize(int width, int height) override;
  int onMouseMove(int x, int y, int ctrl, int shift) override;
  int onMButtonDown(int x, int y, int ctrl, int shift) override;
  int onMButtonUp(int x, int y, int ctrl, int shift) override;
  int paint(QX_GUI::PaintStruct* context) override;

 private:
  Histogram bars;
};

class LevelsWnd : public RolloutWnd, public NodesChange {
 public:
  LevelsWnd();
  ~LevelsWnd() override;
  // The node bar's node list is the stage.
  ColCor* getColCor() override;
  void setLevelsTBNotify(LevelsTBNotify* l) { tbNotify = l; }
  void setNodesChange(NodesChange* l) { external = l; }
  LevWnd* getHistogramView() const { return view; }
  ToolBar* getHistogramBar() const { return histogramBar; }
  KFBWidgets::NodesWnd* getNodeBar() const { return bar; }
  void getLevels(float& black, float& white);
  void getRange(float& minimum, float& maximum) const;
  void setLevels(float black, float white);
  void setRange(float minimum, float maximum);
  void reset();
  void save(PStream* stream);
  int load(PStream* stream);

  int onCreate() override;
  int onSize(int width, int height) override;
  void buttonPressed(ToolBar* toolbar, int buttonId, int state, int option) override;
  int nodeAdded(int index, float position, float value) override;
  int nodeRemoved(int index) override;
  int nodeMoved(int index, float position, float value, int flag) override;

 private:
  void renderStrip();
  ToolBar* histogramBar = nullptr;
  // Made with the panel; once their windows exist the GUI thread deletes
  // them with the windows, before that the panel does.
  LevWnd* view = nullptr;
  KFBWidgets::NodesWnd* bar = nullptr;
  bool childrenCreated = false;
  KFBWidgets::GradientWnd* strip = nullptr;
  std::unique_ptr<LevelsModel> model;
  LevelsTBNotify* tbNotify = nullptr;
  NodesChange* external = nullptr;
};

}  // namespace KFBCorrections
