#include "kfbwnd/lenseffects.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "kfbwidgets/presetstrings.h"
#include "kfbwidgets/progressbar.h"
#include "kfbwidgets/toolbar.h"
#include "kfbwidgets/valuewidgets.h"
#include "kimage/pstream.h"
#include "qxgui/guimetrics.h"
#include "qxgui/widgets.h"

using KFBWidgets::Slider;
using KFBWidgets::Spinner;
using QX_GUI::GenWnd;

namespace {

const char* const kModes[] = {"Image only", "Image and render element", "Render element only", nullptr};
const char* const kGlareTypes[] = {"From image", "From render camera", "Glare type from camera params", nullptr};

constexpr int kGlareLoadId = 1, kObstacleLoadId = 2, kUpdateId = 3;
constexpr int kBloomModeId = 4, kGlareModeId = 5, kGlareTypeId = 6;

// A whole-number field of a record from a spinner's float; NaN and values
// past int's range never reach the conversion.
int truncated(float v) {
  if (!(v == v)) return 0;
  return static_cast<int>(std::clamp(v, -2147483520.0f, 2147483520.0f));
}

// An effect's mask: its caption, then for each of its three tests
// (intensity, object ID, material ID) a tick box and the test's value, as
// consecutive controls; and the fields of one effect's mask in the settings.
using Control = LensEffectsWnd::Control;
static_assert(LensEffectsWnd::bloomMaterialId == LensEffectsWnd::bloomMaskCaption + 6 &&
                  LensEffectsWnd::glareMaterialId == LensEffectsWnd::glareMaskCaption + 6,
              "a mask's controls follow its caption");
constexpr Control maskControl(Control caption, int k) { return static_cast<Control>(caption + k); }

struct MaskFields {
  std::int32_t KFBLensSettings::*intensityOn;
  float KFBLensSettings::*intensity;
  std::int32_t KFBLensSettings::*objectOn;
  std::int32_t KFBLensSettings::*objectId;
  std::int32_t KFBLensSettings::*materialOn;
  std::int32_t KFBLensSettings::*materialId;
};
constexpr MaskFields kBloomMask{&KFBLensSettings::bloomIntensityOn, &KFBLensSettings::bloomIntensity,
                                &KFBLensSettings::bloomObjectOn,    &KFBLensSettings::bloomObjectId,
                                &KFBLensSettings::bloomMaterialOn,  &KFBLensSettings::bloomMaterialId};
constexpr MaskFields kGlareMask{&KFBLensSettings::glareIntensityOn, &KFBLensSettings::glareIntensity,
                                &KFBLensSettings::glareObjectOn,    &KFBLensSettings::glareObjectId,
                                &KFBLensSettings::glareMaterialOn,  &KFBLensSettings::glareMaterialId};

}  // namespace

LensEffectsWnd::LensEffectsWnd() { setClassName("VUZ:LENSEFFECTS"); }

GenWnd* LensEffectsWnd::add(Control c, GenWnd* w, const char* cls, const char* text, std::uint32_t style, int id) {
  if (cls) w->setClassName(cls);
  w->setListener(this);
  if (w->createNative(getHandler(), this, text, style, 0, id, 0, 0, 60, 20) != 0) return nullptr;
  controls[c] = w;
  return w;
}

void LensEffectsWnd::caption(Control c, const char* text, std::uint32_t style) {
  add(c, new QX_GUI::LabelWnd(this, text), nullptr, "", style, 0);
}

void LensEffectsWnd::checkBox(Control c, const char* text, int on) {
  if (GenWnd* w = add(c, new QX_GUI::CheckboxWnd(this, text, 0), nullptr, nullptr, 0, 0)) w->setCheck(on);
}

void LensEffectsWnd::combo(Control c, int id, const char* const* entries, int chosen) {
  GenWnd* w = add(c, new GenWnd, "ComboBox", "", 0x3006138, id);
  if (!w) return;
  w->controlCommand(1, 0, 0);
  for (const char* const* e = entries; *e; ++e) w->addComboEntry(*e);
  w->controlCommand(4, chosen, 0);
}

void LensEffectsWnd::floatSpinner(Control c, const char* name, float minimum, float maximum, float v) {
  auto* s = new Spinner;
  s->setRange(minimum, maximum, v);
  add(c, s, nullptr, name, 88, 0);
}

void LensEffectsWnd::wholeSpinner(Control c, const char* name, int minimum, int maximum, int v) {
  auto* s = new Spinner;
  s->setIntRange(minimum, maximum, v);
  add(c, s, nullptr, name, 88, 0);
}

void LensEffectsWnd::valueRow(Control cap, const char* captionText, Control slider, Control spinner, const char* name,
                              float minimum, float sliderMaximum, float spinnerMaximum, float v) {
  caption(cap, captionText);
  auto* sl = new Slider;
  sl->setRange(minimum, sliderMaximum, v);
  add(slider, sl, nullptr, name, 0x2018, 0);
  floatSpinner(spinner, name, minimum, spinnerMaximum, v);
  auto* sp = static_cast<Spinner*>(controls[spinner]);
  if (controls[slider] && sp) {
    sl->setLinkedSpinner(sp);
    sp->setLinkedSlider(sl);
  }
}

void LensEffectsWnd::button(Control c, const char* text, int id) { add(c, new GenWnd, "Button", text, 0, id); }

void LensEffectsWnd::edit(Control c, const char* name) {
  if (GenWnd* w = add(c, new GenWnd, "EditBox", name, 88, 0)) w->setText("");
}

void LensEffectsWnd::effectHead(Control title, const char* titleText, Control warning, Control on, Control fill) {
  caption(title, titleText);
  // Shown only when the render lacks the effect's channel.
  caption(warning, "No channel, please re-render!", 24);
  if (auto* warn = static_cast<QX_GUI::LabelWnd*>(controls[warning])) {
    warn->setLabelColor(0xFF0000);
    warn->hide();
  }
  checkBox(on, "On", 0);
  checkBox(fill, "Fill Edges", 1);
}

void LensEffectsWnd::maskRows(Control maskCaption, const char* title) {
  caption(maskCaption, title);
  checkBox(maskControl(maskCaption, 1), "Intensity", 0);
  floatSpinner(maskControl(maskCaption, 2), "Intensity", 0.0f, 1e9f, 3.0f);
  checkBox(maskControl(maskCaption, 3), "Object ID", 0);
  wholeSpinner(maskControl(maskCaption, 4), "Object ID", 0, 1000000000, 0);
  checkBox(maskControl(maskCaption, 5), "Material ID", 0);
  wholeSpinner(maskControl(maskCaption, 6), "Material ID", 0, 1000000000, 0);
}

int LensEffectsWnd::onCreate() {
  effectHead(bloomTitle, "Bloom Effect", bloomWarning, bloomOn, bloomFill);
  caption(bloomModeCaption, "Mode");
  combo(bloomMode, kBloomModeId, kModes, 0);
  valueRow(bloomWeightCaption, "Weight", bloomWeightSlider, bloomWeight, "Bloom weight", 0.0f, 100.0f, 100.0f, 20.0f);
  valueRow(bloomSizeCaption, "Size", bloomSizeSlider, bloomSize, "Bloom size", 1.0f, 100.0f, 100.0f, 20.0f);
  valueRow(bloomShapeCaption, "Shape", bloomShapeSlider, bloomShape, "Bloom shape", 1.0f, 40.0f, 200.0f, 4.0f);
  maskRows(bloomMaskCaption, "Bloom Mask");
  effectHead(glareTitle, "Glare Effect", glareWarning, glareOn, glareFill);
  caption(glareTypeCaption, "Type");
  combo(glareType, kGlareTypeId, kGlareTypes, 1);
  caption(glareModeCaption, "Mode");
  combo(glareMode, kGlareModeId, kModes, 0);
  valueRow(glareWeightCaption, "Weight", glareWeightSlider, glareWeight, "Glare weight", 0.0f, 100.0f, 100.0f, 50.0f);
  valueRow(glareSizeCaption, "Size", glareSizeSlider, glareSize, "Glare size", 1.0f, 100.0f, 100.0f, 20.0f);
  caption(glareImageCaption, "Glare Image");
  edit(glareImagePath, "Glare Image");
  button(glareImageLoad, "Load", kGlareLoadId);
  checkBox(diffractionOn, "Turn On Diffraction", 1);
  checkBox(useObstacle, "Use Obstacle Image", 0);
  edit(obstaclePath, "Obstacle Image");
  button(obstacleLoad, "Load", kObstacleLoadId);
  caption(cameraCaption, "Camera Parameters");
  caption(fNumberCaption, "F-Number");
  floatSpinner(fNumber, "f-number", 1e-9f, 1e9f, 8.0f);
  checkBox(bladesOn, "Blades", 1);
  wholeSpinner(bladesNumber, "Blades number", 3, 12, 6);
  caption(bladeRotationCaption, "Bl. Rot");
  floatSpinner(bladeRotation, "Blades rotation", 0.0f, 360.0f, 0.0f);
  maskRows(glareMaskCaption, "Glare Mask");
  add(progress, new KFBWidgets::ProgressBar, nullptr, "Progress bar", 24, 0);
  checkBox(interactive, "Interactive", 1);
  button(update, "Update effects", kUpdateId);
  created = 1;
  updateEnabled();
  resetScrollbars();
  return -1;
}

int LensEffectsWnd::checked(Control c) const { return controls[c] && controls[c]->getCheck() ? 1 : 0; }

int LensEffectsWnd::selected(Control c) const {
  const std::intptr_t i = controls[c] ? controls[c]->controlCommand(5, 0, 0) : 0;
  return i < 0 || i > 2 ? 0 : static_cast<int>(i);
}

float LensEffectsWnd::value(Control c) const {
  if (!controls[c]) return 0.0f;
  if (c == bloomWeightSlider || c == bloomSizeSlider || c == bloomShapeSlider || c == glareWeightSlider ||
      c == glareSizeSlider)
    return static_cast<Slider*>(controls[c])->getValue();
  return static_cast<Spinner*>(controls[c])->getValue();
}

void LensEffectsWnd::setValue(Control c, float v) {
  if (controls[c]) static_cast<Spinner*>(controls[c])->setValue(v);
}

std::string LensEffectsWnd::pathText(Control c) const {
  char text[kPathMax + 1] = {};
  if (controls[c]) controls[c]->getText(text, sizeof text);
  text[kPathMax] = 0;
  return text;
}

void LensEffectsWnd::updateEnabled() {
  if (!created) return;
  const bool b = checked(bloomOn), g = checked(glareOn);
  const int t = selected(glareType);
  const auto on = [&](std::initializer_list<Control> list, bool yes) {
    for (Control c : list)
      if (controls[c]) controls[c]->enable(yes ? 1 : 0);
  };
  // A mask's tick boxes with their effect, each value with its box.
  const auto mask = [&](Control maskCaption, bool effect) {
    on({maskCaption}, effect);
    for (int k = 1; k < 7; k += 2) {
      on({maskControl(maskCaption, k)}, effect);
      on({maskControl(maskCaption, k + 1)}, effect && checked(maskControl(maskCaption, k)));
    }
  };
  on({bloomFill, bloomModeCaption, bloomMode, bloomWeightCaption, bloomWeightSlider, bloomWeight, bloomSizeCaption,
      bloomSizeSlider, bloomSize, bloomShapeCaption, bloomShapeSlider, bloomShape},
     b);
  mask(bloomMaskCaption, b);
  on({glareFill, glareTypeCaption, glareType, glareModeCaption, glareMode, glareWeightCaption, glareWeightSlider,
      glareWeight, glareSizeCaption, glareSizeSlider, glareSize},
     g);
  mask(glareMaskCaption, g);
  on({glareImageCaption, glareImagePath, glareImageLoad}, g && t == 0);
  on({diffractionOn, useObstacle}, g && t != 0);
  on({obstaclePath, obstacleLoad}, g && t != 0 && checked(useObstacle));
  on({cameraCaption, fNumberCaption, fNumber, bladesOn}, g && t == 2);
  on({bladesNumber, bladeRotationCaption, bladeRotation}, g && t == 2 && checked(bladesOn));
}

int LensEffectsWnd::effectsOn() const { return created && (checked(bloomOn) || checked(glareOn)) ? 1 : 0; }

int LensEffectsWnd::getSettings(KFBLensSettings& r) {
  if (!created || applying) return 0;
  r.bloomOn = checked(bloomOn);
  r.bloomFill = checked(bloomFill);
  r.bloomWeight = value(bloomWeight);
  r.bloomSize = value(bloomSize);
  r.bloomShape = value(bloomShape);
  r.bloomMode = selected(bloomMode);
  const auto mask = [&](Control maskCaption, const MaskFields& f) {
    r.*f.intensityOn = checked(maskControl(maskCaption, 1));
    r.*f.intensity = value(maskControl(maskCaption, 2));
    r.*f.objectOn = checked(maskControl(maskCaption, 3));
    r.*f.objectId = truncated(value(maskControl(maskCaption, 4)));
    r.*f.materialOn = checked(maskControl(maskCaption, 5));
    r.*f.materialId = truncated(value(maskControl(maskCaption, 6)));
  };
  mask(bloomMaskCaption, kBloomMask);
  r.glareOn = checked(glareOn);
  r.glareFill = checked(glareFill);
  r.glareWeight = value(glareWeight);
  r.glareSize = value(glareSize);
  r.glareType = selected(glareType);
  r.glareMode = selected(glareMode);
  std::string path = pathText(glareImagePath);
  if (path != r.glareImage) r.glareImage = path;
  path = pathText(obstaclePath);
  if (path != r.glareObstacleImage) r.glareObstacleImage = path;
  r.glareDiffraction = checked(diffractionOn);
  r.glareUseObstacle = checked(useObstacle);
  r.glareBladesOn = checked(bladesOn);
  r.glareBlades = truncated(value(bladesNumber));
  r.glareBladesRotation = value(bladeRotation);
  r.glareFNumber = value(fNumber);
  mask(glareMaskCaption, kGlareMask);
  r.furtherFlag = checked(interactive);
  return 1;
}

void LensEffectsWnd::setSettings(const KFBLensSettings& r) {
  if (!created) return;
  applying = 1;
  const auto check = [&](Control c, std::int32_t v) {
    if (controls[c]) controls[c]->setCheck(v ? 1 : 0);
  };
  const auto choose = [&](Control c, std::int32_t v) {
    if (controls[c]) controls[c]->controlCommand(4, std::clamp<std::int32_t>(v, 0, 2), 0);
  };
  const auto row = [&](Control slider, Control spinner, float v) {
    if (controls[slider]) static_cast<Slider*>(controls[slider])->setValue(v);
    setValue(spinner, v);
  };
  const auto path = [&](Control c, const std::string& text) {
    if (controls[c]) controls[c]->setText(text.substr(0, kPathMax).c_str());
  };
  check(bloomOn, r.bloomOn);
  check(bloomFill, r.bloomFill);
  choose(bloomMode, r.bloomMode);
  row(bloomWeightSlider, bloomWeight, r.bloomWeight);
  row(bloomSizeSlider, bloomSize, r.bloomSize);
  row(bloomShapeSlider, bloomShape, r.bloomShape);
  const auto mask = [&](Control maskCaption, const MaskFields& f) {
    check(maskControl(maskCaption, 1), r.*f.intensityOn);
    setValue(maskControl(maskCaption, 2), r.*f.intensity);
    check(maskControl(maskCaption, 3), r.*f.objectOn);
    setValue(maskControl(maskCaption, 4), float(r.*f.objectId));
    check(maskControl(maskCaption, 5), r.*f.materialOn);
    setValue(maskControl(maskCaption, 6), float(r.*f.materialId));
  };
  mask(bloomMaskCaption, kBloomMask);
  check(glareOn, r.glareOn);
  check(glareFill, r.glareFill);
  choose(glareType, r.glareType);
  choose(glareMode, r.glareMode);
  row(glareWeightSlider, glareWeight, r.glareWeight);
  row(glareSizeSlider, glareSize, r.glareSize);
  path(glareImagePath, r.glareImage);
  path(obstaclePath, r.glareObstacleImage);
  check(diffractionOn, r.glareDiffraction);
  check(useObstacle, r.glareUseObstacle);
  check(bladesOn, r.glareBladesOn);
  setValue(bladesNumber, float(r.glareBlades));
  setValue(bladeRotation, r.glareBladesRotation);
  setValue(fNumber, r.glareFNumber);
  mask(glareMaskCaption, kGlareMask);
  check(interactive, r.furtherFlag);
  updateEnabled();
  applying = 0;
}

void LensEffectsWnd::save(PStream* stream) {
  if (!created || !stream) return;
  KFBLensSettings r;
  getSettings(r);
  KFBWnd::writeLensBlock(stream, r);
}

bool LensEffectsWnd::choosePath(Control pathBox) {
  const std::string start = pathText(pathBox);
  std::string filter;
  for (const char* const* f = KFBWidgets::imageFileFilter(); f && *f && **f; f++) filter.append(*f).push_back('\0');
  filter.push_back('\0');
  char chosen[kPathMax + 1] = {};
  if (!openFileDialog(chosen, sizeof chosen, "Choose file to load", filter.c_str(), 1, nullptr, nullptr,
                      start.c_str()) ||
      !chosen[0])
    return false;
  chosen[kPathMax] = 0;
  if (controls[pathBox]) controls[pathBox]->setText(chosen);
  return true;
}

void LensEffectsWnd::changed(bool updateRequest) {
  if (!owner) return;
  if (updateRequest) {
    owner->updateLensEffects(0);
    return;
  }
  if (checked(interactive)) owner->updateLensEffects(0);
  owner->sendEvent(2, 8, 0, 0);
}

int LensEffectsWnd::onCommand(int code, int id) {
  if (!created) return 0;
  if (code == 4 && (id == kGlareLoadId || id == kObstacleLoadId)) {
    if (!choosePath(id == kGlareLoadId ? glareImagePath : obstaclePath)) return -1;
    changed(false);
  } else if (code == 4 && id == kUpdateId) {
    changed(true);
  } else if (!((id == kBloomModeId || id == kGlareModeId || id == kGlareTypeId) && code != 2)) {
    changed(false);
  }
  updateEnabled();
  return -1;
}

int LensEffectsWnd::onClose() {
  if (!created) return -1;
  if (owner) {
    owner->lensFrameClosed();
    owner->sendEvent(2, 8, 0, 0);
  }
  hide();
  return 0;
}

void LensEffectsWnd::onNativeDestroyed() {
  // The controls go with the panel's native window.
  created = 0;
  for (GenWnd*& c : controls) c = nullptr;
}

int LensEffectsWnd::onMove(int, int) {
  if (owner) owner->sendEvent(2, 8, 0, 0);
  return -1;
}

int LensEffectsWnd::onActivate(int active) {
  if (active == 0)
    for (Control c : {bloomWeightSlider, bloomSizeSlider, bloomShapeSlider, glareWeightSlider, glareSizeSlider})
      if (controls[c]) static_cast<Slider*>(controls[c])->endDrag();
  return -1;
}

int LensEffectsWnd::getContentHeight(int avail) {
  const float s = QX_GUI::GuiMetrics::instance().uiScale();
  const int m = int(5.0f * s), h = int(24.0f * s), gap = int(2.0f * s);
  const int p = avail / 4;
  int y = m - scrollPosition;
  // One row: items at fixed width p (the rest share what is left); -1
  // marks a stretching item.
  struct Item {
    Control c;
    bool stretch;
  };
  const auto place = [&](int x0, int width, int top, std::initializer_list<Item> items) {
    int fixed = 0, stretching = 0;
    for (const Item& i : items) i.stretch ? ++stretching : (fixed += p);
    const int n = int(items.size());
    const int spare = std::max(0, width - fixed - gap * (n - 1));
    int x = x0;
    for (const Item& i : items) {
      const int w = i.stretch ? (stretching ? spare / stretching : 0) : p;
      if (controls[i.c]) controls[i.c]->setRect(x, top, std::max(1, w), h);
      x += w + gap;
    }
  };
  const auto row = [&](std::initializer_list<Item> items) {
    place(m, avail, y, items);
    y += h + gap;
  };
  // A mask's caption, then a row for each test: its tick box and value.
  const auto maskLayout = [&](Control maskCaption) {
    row({{maskCaption, true}});
    for (int k = 1; k < 7; k += 2) row({{maskControl(maskCaption, k), true}, {maskControl(maskCaption, k + 1), false}});
  };
  row({{bloomTitle, true}, {bloomWarning, true}});
  row({{bloomOn, true}, {bloomFill, true}});
  row({{bloomModeCaption, false}, {bloomMode, true}});
  row({{bloomWeightCaption, false}, {bloomWeightSlider, true}, {bloomWeight, false}});
  row({{bloomSizeCaption, false}, {bloomSizeSlider, true}, {bloomSize, false}});
  row({{bloomShapeCaption, false}, {bloomShapeSlider, true}, {bloomShape, false}});
  maskLayout(bloomMaskCaption);
  row({{glareTitle, true}, {glareWarning, true}});
  row({{glareOn, true}, {glareFill, true}});
  row({{glareTypeCaption, false}, {glareType, true}});
  row({{glareModeCaption, false}, {glareMode, true}});
  row({{glareWeightCaption, false}, {glareWeightSlider, true}, {glareWeight, false}});
  row({{glareSizeCaption, false}, {glareSizeSlider, true}, {glareSize, false}});
  row({{glareImageCaption, true}});
  row({{glareImagePath, true}, {glareImageLoad, false}});
  row({{diffractionOn, true}});
  row({{useObstacle, true}});
  row({{obstaclePath, true}, {obstacleLoad, false}});
  row({{cameraCaption, true}});
  {
    // Two columns: the f-number on the left, the blades' two rows right.
    const int half = (avail - gap) / 2;
    place(m, half, y, {{fNumberCaption, true}, {fNumber, false}});
    place(m + half + gap, avail - half - gap, y, {{bladesOn, true}, {bladesNumber, false}});
    place(m + half + gap, avail - half - gap, y + h + gap, {{bladeRotationCaption, true}, {bladeRotation, false}});
    y += 2 * (h + gap);
  }
  maskLayout(glareMaskCaption);
  row({{progress, true}});
  row({{interactive, true}, {update, false}});
  // The column's height from its top margin, and the margin below it.
  return y - gap + scrollPosition;
}
