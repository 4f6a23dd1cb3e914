/*
 * Turns nine colour corrections into rollout panels the user can edit. A panel creates its
 * controls in onCreate, after the RolloutWnd base has made the container they live in, and places
 * them in onSize. Slider moves reach the correction through change callbacks, while check boxes,
 * buttons, lists and path fields report through onCommand, which lets the base try first and reads
 * 0 as handled. In the other direction, load copies the correction's state back into the controls.
 * Many methods test their control pointers, because a correction can be loaded or reset before its
 * window is built.
 */
#include "kfbcorrections/panels.h"

#include <algorithm>

#include "kfbwidgets/iconstore.h"
#include "kfbwidgets/presetstrings.h"
#include "kutils/spectrum.h"
#include "qxgui/guimetrics.h"

namespace KFBCorrections {

using KFBWidgets::ColorSliderWnd;
using QX_GUI::GenWnd;

namespace {

float uiScale() { return QX_GUI::GuiMetrics::instance().uiScale(); }

GColorNode gradientNode(float position, float r, float g, float b) { return GColorNode{position, r, g, b, 0, 0, 5}; }

// A colour slider in the panel's container.
ColorSliderWnd* makeSlider(RolloutWnd* panel, float initial, int precision, KFBWidgets::SliderChange* change) {
  // The callback is attached only after the native window exists, so nothing is reported to the
  // correction during creation. Callers add gradient nodes, label and range afterwards.
  auto* s = new ColorSliderWnd(initial, precision);
  s->setBackgroundColour(std::int32_t(panel->getBackgroundColor()));
  s->createNative(panel->getHandler(), panel->getContainer(), "", 24, 0, 0, 0, 0, 100, 40);
  s->setBackgroundColour(std::int32_t(panel->getBackgroundColor()));
  s->setChangeCallback(change);
  return s;
}

// A native control of the toolkit's class `cls` in the panel's container,
// its commands going to the container.
GenWnd* control(RolloutWnd* panel, const char* cls, const char* text, std::uint32_t style, int id) {
  auto* w = new GenWnd;
  w->setClassName(cls);
  // Listener and parent are both the container, which hands the command on to the panel's
  // onCommand with this id.
  w->setListener(panel->getContainer());
  w->createNative(panel->getHandler(), panel->getContainer(), text, style, 0, id, 0, 0, 40, 20);
  return w;
}

// Equal shares of the content rectangle, top to bottom.
template <class Window>
void stack(RolloutWnd* panel, Window* const* windows, int n, int top = 0) {
  QX_GUI::Rect r;
  panel->getContentRect(r);
  // Integer division leaves a few pixels unused at the bottom: a height of 100 with top 0 and
  // three windows gives rows of 33 and one spare pixel. The max keeps n = 0 from dividing by zero.
  // A null window still keeps its share, so the others do not move up.
  const int h = (r.height - top) / std::max(n, 1);
  // Laid out here and now: the toolkit reports no resize of a window whose
  // size stays, and a slider's field follows its range, set after creation.
  for (int i = 0; i < n; i++)
    if (windows[i]) {
      windows[i]->setRect(r.x, r.y + top + i * h, r.width, h);
      windows[i]->onSize(r.width, h);
    }
}

// The content rectangle of a panel whose first row is a path field with its
// load and clear buttons at the right, the row's height and the gap under it.
struct PathRow {
  QX_GUI::Rect content;
  int row = 0, gap = 0;
};

PathRow layOutPathRow(RolloutWnd* panel, GenWnd* field, GenWnd* load, GenWnd* clear) {
  PathRow p;
  panel->getContentRect(p.content);
  const QX_GUI::Rect& r = p.content;
  p.row = QX_GUI::GuiMetrics::instance().itemSize();
  p.gap = int(2.0f * uiScale());
  // At scale 1 the buttons are 40 wide and the gap is 2. In a row 300 wide the field gets 300 - 80
  // - 4 = 216, Load starts at 218 and Clear at 260. In a panel too narrow for both buttons the
  // field shrinks to width 0 instead of going negative.
  const int b = int(40.0f * uiScale());
  if (field) field->setRect(r.x, r.y, std::max(0, r.width - 2 * b - 2 * p.gap), p.row);
  if (load) load->setRect(r.x + r.width - 2 * b - p.gap, r.y, b, p.row);
  if (clear) clear->setRect(r.x + r.width - b, r.y, b, p.row);
  return p;
}

}  // namespace

// ---- exposure ----

ExposureWnd::ExposureWnd() { setClassName("VUZ:EXPOSURE"); }

int ExposureWnd::onCreate() {
  RolloutWnd::onCreate();
  setTitle("Exposure");
  // The three arrays run in the same order as sliders[], and resetValues and showValues address
  // the sliders by that index, so a change of order has to be made in all of them.
  KFBWidgets::SliderChange* changes[3] = {&toExposure, &toBurn, &toContrast};
  const char* labels[3] = {"Exposure", "Highlight Burn", "Contrast"};
  const float ranges[3][2] = {{-5, 5}, {0, 1}, {-1, 1}};
  for (int i = 0; i < 3; i++) {
    sliders[i] = makeSlider(this, 0.0f, 2, changes[i]);
    // Both ends have the same grey, which gives a flat track: these values have no colour of their
    // own to show.
    sliders[i]->addGradientNode(gradientNode(0, 0.5f, 0.5f, 0.5f));
    sliders[i]->addGradientNode(gradientNode(1, 0.5f, 0.5f, 0.5f));
    sliders[i]->setRange(ranges[i][0], ranges[i][1]);
    sliders[i]->setLabel(labels[i]);
  }
  // Runs after the ranges are set. The highlight burn slider was created at 0 and is moved here to
  // its default of 1, the top of its range.
  resetValues();
  return -1;
}

int ExposureWnd::onSize(int w, int h) {
  RolloutWnd::onSize(w, h);
  stack(this, sliders, 3);
  return 0;
}

// Without sliders the base resets the stored values. With sliders the base is not called, so the
// correction gets its defaults through the change callbacks that setValue is relied on to run.
void ExposureWnd::resetValues() {
  if (!sliders[0]) {
    ExposureCorrection::resetValues();
    return;
  }
  sliders[0]->setValue(0.0f);
  sliders[1]->setValue(1.0f);
  sliders[2]->setValue(0.0f);
}

void ExposureWnd::showValues() {
  // The three sliders are created in one loop, so the first stands for all of them.
  if (!sliders[0]) return;
  sliders[0]->showValue(getExposure());
  sliders[1]->showValue(getHighlightBurn());
  sliders[2]->showValue(getContrast());
}

int ExposureWnd::load(PStream* stream) {
  // The base has to read the stream first, since showValues takes its numbers from the
  // correction's getters. The base's result is returned unchanged.
  const int v = ExposureCorrection::load(stream);
  showValues();
  return v;
}

// ---- white balance ----

WhiteBalanceWnd::WhiteBalanceWnd() { setClassName("VUZ:WHITEBALANCE"); }

int WhiteBalanceWnd::onCreate() {
  RolloutWnd::onCreate();
  setTitle("White Balance");
  // The starting value is the same 6500 that reset() goes back to.
  slider = makeSlider(this, 6500.0f, 0, &toTemperature);
  slider->setLabel("Temperature");
  const float kelvins[3] = {3000.0f, 6500.0f, 10000.0f};
  for (int i = 0; i < 3; i++) {
    KUtils::Color c = KUtils::blackbodyToRGB(kelvins[i], 1);
    // Dividing by the largest component brings the brightest channel to 1, so the track shows the
    // tint and not the brightness. The test skips the division for a black result, where m would
    // be 0.
    const float m = std::max(c.r, std::max(c.g, c.b));
    if (m > 0.0f) c /= m;
    // The nodes fall at 0, 0.5 and 1. The middle one matches its temperature on the slider as
    // well, because (6500 - 3000) / (10000 - 3000) is 0.5.
    slider->addGradientNode(gradientNode(0.5f * float(i), c.r, c.g, c.b));
  }
  slider->setRange(3000.0f, 10000.0f);
  slider->showValue(getTemperature());
  return -1;
}

int WhiteBalanceWnd::onSize(int w, int h) {
  RolloutWnd::onSize(w, h);
  stack(this, &slider, 1);
  return 0;
}

// As in the exposure panel, an existing slider is moved and its callback carries the value to the
// correction; the base is reset directly only while there is no slider.
void WhiteBalanceWnd::reset() {
  if (slider)
    slider->setValue(6500.0f);
  else
    WhiteBalanceCorrection::reset();
}

void WhiteBalanceWnd::showValues() {
  if (slider) slider->showValue(getTemperature());
}

int WhiteBalanceWnd::load(PStream* stream) {
  const int v = WhiteBalanceCorrection::load(stream);
  // Read back after the base has loaded, so the slider shows the stream's temperature.
  if (slider) slider->showValue(getTemperature());
  return v;
}

// ---- hue / saturation ----

HSLWnd::HSLWnd() { setClassName("VUZ:HSL"); }

int HSLWnd::onCreate() {
  RolloutWnd::onCreate();
  setTitle("Hue / Saturation");
  KFBWidgets::SliderChange* changes[3] = {&toHue, &toSaturation, &toLightness};
  for (int i = 0; i < 3; i++) sliders[i] = makeSlider(this, 0.0f, 2, changes[i]);
  // Position and colour of the hue circle in steps of a sixth. Red stands at both ends because the
  // circle closes there. Over the range -180 to 180 the centre, hue 0, falls on the cyan node.
  const float hues[7][4] = {{0, 1, 0, 0},      {0.166f, 1, 1, 0}, {0.333f, 0, 1, 0}, {0.5f, 0, 1, 1},
                            {0.666f, 0, 0, 1}, {0.833f, 1, 0, 1}, {1, 1, 0, 0}};
  for (const auto& n : hues) sliders[0]->addGradientNode(gradientNode(n[0], n[1], n[2], n[3]));
  sliders[0]->setLabel("Hue");
  sliders[0]->setRange(-180.0f, 180.0f);
  // These two colours are what updateSaturationBar works out for hue, saturation and lightness 0:
  // mid grey on the left, cyan on the right. Both nodes must exist, as that method later replaces
  // them by index.
  sliders[1]->addGradientNode(gradientNode(0, 0.5f, 0.5f, 0.5f));
  sliders[1]->addGradientNode(gradientNode(1, 0, 1, 1));
  sliders[1]->setLabel("Saturation");
  sliders[1]->setRange(-1.0f, 1.0f);
  sliders[2]->addGradientNode(gradientNode(0, 0, 0, 0));
  sliders[2]->addGradientNode(gradientNode(1, 1, 1, 1));
  sliders[2]->setLabel("Lightness");
  sliders[2]->setRange(-1.0f, 1.0f);
  return -1;
}

int HSLWnd::onSize(int w, int h) {
  RolloutWnd::onSize(w, h);
  stack(this, sliders, 3);
  return 0;
}

void HSLWnd::updateSaturationBar() {
  if (!sliders[1]) return;
  // Lightness runs from -1 to 1 and is mapped to 0 to 1, so 0.2 becomes 0.6.
  const float l = 0.5f * getLightness() + 0.5f;
  float c0[3], c1[3];
  hslToRgb(0.0f, getSaturation(), l, c0);
  // The hue is shifted by half a turn and scaled to 0 to 1: -180 gives 0, 0 gives 0.5 and 180
  // gives 1. It matches the hue slider's track, where the centre is cyan.
  hslToRgb((180.0f + getHue()) / 360.0f, 1.0f, l, c1);
  // Negative components from the conversion are cut to 0 before they become track colours.
  for (int k = 0; k < 3; k++) c0[k] = std::max(0.0f, c0[k]), c1[k] = std::max(0.0f, c1[k]);
  sliders[1]->setGradientNode(0, gradientNode(0, c0[0], c0[1], c0[2]));
  sliders[1]->setGradientNode(1, gradientNode(1, c1[0], c1[1], c1[2]));
}

// The hue is stored first because updateSaturationBar reads it back through getHue.
// lightnessReport depends on the same order.
void HSLWnd::hueReport(float v) {
  setHue(v);
  updateSaturationBar();
}

void HSLWnd::lightnessReport(float v) {
  setLightness(v);
  updateSaturationBar();
}

void HSLWnd::setSliders(float hue, float saturation, float lightness) {
  if (!sliders[0]) return;
  sliders[0]->setValue(hue);
  sliders[1]->setValue(saturation);
  sliders[2]->setValue(lightness);
}

void HSLWnd::reset() {
  // The correction is reset directly, so this also works before the window exists, when setSliders
  // returns at once.
  HueSatCorrection::reset();
  setSliders(0.0f, 0.0f, 0.0f);
}

int HSLWnd::load(PStream* stream) {
  const int v = HueSatCorrection::load(stream);
  if (sliders[0]) {
    sliders[0]->showValue(getHue());
    sliders[1]->showValue(getSaturation());
    sliders[2]->showValue(getLightness());
    // showValue is given the loaded numbers one by one; the saturation track is then recoloured
    // once, when hue and lightness are both in place.
    updateSaturationBar();
  }
  return v;
}

// ---- colour balance ----

ColorBalanceWnd::ColorBalanceWnd() {
  setClassName("VUZ:COLORBALANCE");
  // No tonal range is chosen until onCreate selects one. load therefore tests for a negative range
  // before it looks up any values.
  clearSelection();
}

int ColorBalanceWnd::onCreate() {
  RolloutWnd::onCreate();
  setTitle("Color Balance");
  KFBWidgets::SliderChange* changes[3] = {&toCR, &toMG, &toYB};
  for (int i = 0; i < 3; i++) sliders[i] = makeSlider(this, 0.0f, 2, changes[i]);
  const char* names[4] = {"All", "Shadows", "Midtones", "Highlights"};
  // The position in this table is the range number and must agree with the table in onCommand. The
  // ids are not in sequence: "All" is range 0 but has the id 1285.
  const int ids[4] = {1285, 1281, 1282, 1283};
  for (int i = 0; i < 4; i++) {
    boxes[i] = new QX_GUI::CheckboxWnd(this, names[i], ids[i]);
    boxes[i]->createNative(getHandler(), getContainer(), nullptr, 0, 0, ids[i], 0, 0, 60, 15);
  }
  selectRange(kAll);
  // Called after the four boxes exist, so that the box of the range just selected is the one shown
  // checked.
  syncBoxes();
  // Each slider runs from one colour to its complement, cyan to red, magenta to green and yellow
  // to blue, in the same order as the left and right labels.
  const float ends[3][2][3] = {{{0, 1, 1}, {1, 0, 0}}, {{1, 0, 1}, {0, 1, 0}}, {{1, 1, 0}, {0, 0, 1}}};
  const char* left[3] = {"Cyan", "Magenta", "Yellow"};
  const char* right[3] = {"Red", "Green", "Blue"};
  for (int i = 0; i < 3; i++) {
    sliders[i]->addGradientNode(gradientNode(0, ends[i][0][0], ends[i][0][1], ends[i][0][2]));
    sliders[i]->addGradientNode(gradientNode(1, ends[i][1][0], ends[i][1][1], ends[i][1][2]));
    sliders[i]->setLabel(left[i]);
    sliders[i]->setRightLabel(right[i]);
    sliders[i]->setRange(-1.0f, 1.0f);
  }
  return -1;
}

int ColorBalanceWnd::onSize(int w, int h) {
  RolloutWnd::onSize(w, h);
  QX_GUI::Rect r;
  getContentRect(r);
  const int row = QX_GUI::GuiMetrics::instance().itemSize();
  // Each range box as wide as its square and its whole label; the boxes
  // share one row while they fit and the room left over, else they go on
  // as many rows as they need, and the sliders take the rest.
  const char* names[4] = {"All", "Shadows", "Midtones", "Highlights"};
  // Width of a box: a square as wide as the row is high, 2 pixels, the label's text and a scaled
  // margin of 4. With a row of 20, a text of 50 and scale 1 that is 76. A missing box needs 0.
  int need[4] = {};
  for (int i = 0; i < 4; i++)
    need[i] = boxes[i] ? row + 2 + boxes[i]->measureTextWidth(names[i], 0) + int(4.0f * uiScale()) : 0;
  int top = 0;
  for (int first = 0; first < 4;) {
    // A row takes its first box whatever its width, so the loop moves on even in a very narrow
    // panel. With widths 40, 70, 70 and 75 in a panel of 200, the first three fit at 180 and the
    // fourth would make 255, so it starts a new row.
    int last = first, used = need[first];
    while (last + 1 < 4 && used + need[last + 1] <= r.width) used += need[++last];
    // The room left over is split evenly among the boxes of this row: 200 - 180 leaves 20, or 6
    // for each of three boxes. The fourth box, alone on its row, gets all 125. A box wider than
    // the panel would make the difference negative, hence the max.
    const int spare = std::max(0, r.width - used) / (last - first + 1);
    int x = r.x;
    for (int i = first; i <= last; i++) {
      if (boxes[i]) boxes[i]->setRect(x, r.y + top, need[i] + spare, row);
      x += need[i] + spare;
    }
    top += row;
    first = last + 1;
  }
  // After the loop top is the height of all box rows, and the sliders share what lies below it.
  stack(this, sliders, 3, top);
  return 0;
}

// Makes the boxes behave as radio buttons: the one whose index equals the current range is checked
// and the others are cleared. With a negative range none is checked.
void ColorBalanceWnd::syncBoxes() {
  for (int i = 0; i < 4; i++)
    if (boxes[i]) boxes[i]->setCheck(getRange() == i ? 1 : 0);
}

void ColorBalanceWnd::selectRangeBox(int range) {
  // Anything outside 0 to 3 is ignored, as the number is used to look up the range's values below.
  if (range < 0 || range > 3) return;
  selectRange(range);
  syncBoxes();
  // The same three sliders serve all ranges, so they are changed to the values stored for the
  // range just chosen.
  if (sliders[0])
    for (int c = 0; c < 3; c++) sliders[c]->showValue(rangeValues(range)[c]);
}

int ColorBalanceWnd::onCommand(int code, int id) {
  if (RolloutWnd::onCommand(code, id) == 0) return 0;
  if (code != 1) return -1;
  const int ids[4] = {1285, 1281, 1282, 1283};
  for (int i = 0; i < 4; i++)
    if (id == ids[i]) {
      // Clicking the box that is already checked comes here too, and syncBoxes checks it again, so
      // a range stays selected.
      selectRangeBox(i);
      return 0;
    }
  return -1;
}

void ColorBalanceWnd::reset() {
  ColorBalanceCorrection::reset();
  syncBoxes();
  if (sliders[0])
    for (int c = 0; c < 3; c++) sliders[c]->showValue(0.0f);
}

int ColorBalanceWnd::load(PStream* stream) {
  const int v = ColorBalanceCorrection::load(stream);
  // Shows the loaded values of the selected range. With no range selected there is no row of
  // values to index, and the sliders stay as they are.
  if (sliders[0] && getRange() >= 0)
    for (int c = 0; c < 3; c++) sliders[c]->showValue(rangeValues(getRange())[c]);
  return v;
}

// ---- levels ----

int LevWnd::onSize(int, int) {
  // The histogram is drawn to the window's full size, so a new size needs a complete repaint.
  invalidate(nullptr, 1);
  return -1;
}

int LevWnd::onMouseMove(int, int y, int, int) {
  // Moves count only between beginDrag and endDrag; without a drag the event is reported as not
  // handled.
  if (!bars.isDragging()) return -1;
  bars.dragTo(y);
  invalidate(nullptr, 0);
  return 0;
}

int LevWnd::onMButtonDown(int, int y, int, int) {
  // Capturing the mouse keeps the moves and the release coming here when the pointer leaves the
  // window. onMButtonUp gives the capture back.
  captureMouse();
  bars.beginDrag(y);
  return 0;
}

int LevWnd::onMButtonUp(int, int, int, int) {
  if (!bars.isDragging()) return -1;
  bars.endDrag();
  releaseMouse();
  return 0;
}

int LevWnd::paint(QX_GUI::PaintStruct* ps) {
  if (!ps) return -1;
  int w = 0, h = 0;
  getClientSize(&w, &h);
  // The bars are rendered into a buffer of w by h pixels and copied in one call. An empty buffer
  // means there is nothing to copy.
  std::vector<unsigned char> rgb;
  bars.paint(w, h, rgb);
  if (!rgb.empty()) ps->drawImageRGB(0, 0, w, h, rgb.data());
  return 0;
}

LevelsWnd::LevelsWnd() {
  setClassName("VUZ:FULLLEVELS");
  // View and bar are made here, not in onCreate, because the model works on the bar's nodes and
  // levels can be set or loaded before there is a native window.
  view = new LevWnd;
  bar = new KFBWidgets::NodesWnd;
  model = std::make_unique<LevelsModel>(bar);
  // The qualified call picks the listener for node changes, which arrive in nodeAdded, nodeRemoved
  // and nodeMoved. onCreate calls a different setListener that also takes a range.
  bar->Nodes::setListener(this);
}

LevelsWnd::~LevelsWnd() {
  // Until onCreate sets the flag, the two windows belong to this object and are deleted here.
  // After that they are children of the container and must not be deleted a second time.
  if (!childrenCreated) {
    delete view;
    delete bar;
  }
}

ColCor* LevelsWnd::getColCor() { return &model->nodes(); }

void LevelsWnd::renderStrip() {
  // The strip is made only in onCreate, while setLevels and setRange may be called earlier.
  if (!strip) return;
  strip->setRange(model->getViewMin(), model->getViewMax(), &model->nodes());
}

void LevelsWnd::getLevels(float& black, float& white) { model->getLevels(black, white); }

void LevelsWnd::setLevels(float black, float white) {
  model->setLevels(black, white);
  // The model changes the bar's nodes directly, so the bar has to be told to redraw.
  bar->invalidate(nullptr, 0);
  renderStrip();
}

void LevelsWnd::getRange(float& minimum, float& maximum) const { model->getRange(minimum, maximum); }

// Passes one range to the model, the node bar, the histogram and the strip, which share the same
// horizontal axis. The model comes first because renderStrip reads the visible range from it.
void LevelsWnd::setRange(float minimum, float maximum) {
  model->setRange(minimum, maximum);
  bar->setRange(minimum, maximum, 0);
  view->histogram().setViewRange(minimum, maximum);
  view->invalidate(nullptr, 0);
  renderStrip();
}

void LevelsWnd::reset() {
  model->reset();
  float lo, hi;
  model->getRange(lo, hi);
  setRange(lo, hi);
}

void LevelsWnd::save(PStream* stream) { model->save(stream); }

int LevelsWnd::load(PStream* stream) {
  const int v = model->load(stream);
  float lo, hi;
  // The visible range is read after the stream has been loaded and goes through setRange, so that
  // bar, histogram and strip follow the model.
  model->getViewRange(lo, hi);
  setRange(lo, hi);
  return v;
}

int LevelsWnd::onCreate() {
  RolloutWnd::onCreate();
  setTitle("Levels");
  const IconImage* icons = IconStore::instance().find("levels");
  static const char* const tips[4] = {"View RGB histograms", "View Red histogram", "View Green histogram",
                                      "View Blue histogram"};
  histogramBar = new ToolBar;
  histogramBar->setBackgroundColour(std::int32_t(getContainer()->getBackgroundColor()));
  // Four buttons with ids from 150 upwards. If the icon set is not found, the bar gets null pixels
  // and a size of 0.
  histogramBar->setUniformButtons(this, 4, 22, 150, icons ? icons->pixels : nullptr, icons ? icons->width : 0,
                                  icons ? icons->height : 0, tips);
  histogramBar->createNative(getHandler(), getContainer(), "", 24, 0, 0, 0, 0, 88, 28);
  // The three channel buttons are toggles and start pressed, in step with the setChannels call
  // below. Button 150 stays a plain button that switches all channels on.
  for (int id = 151; id <= 153; id++) {
    histogramBar->setButtonKind(id, 1);
    histogramBar->setButtonState(id, 1);
  }
  view->histogram().setChannels(true, true, true);
  // Set before the first createNative of view and bar, from which point the destructor leaves them
  // alone.
  childrenCreated = true;
  view->createNative(getHandler(), getContainer(), "", 56, 0, 0, 0, 0, 100, 100);
  strip = new KFBWidgets::GradientWnd;
  strip->createNative(getHandler(), getContainer(), "", 24, 0, 0, 0, 0, 100, 10);
  bar->setListener(this, 0.0f, 1.0f, 1);
  bar->createNative(getHandler(), getContainer(), "", 24, 0, 0, 0, 0, 100, 10);
  setToolTip("Gradient");
  return -1;
}

int LevelsWnd::onSize(int w, int h) {
  RolloutWnd::onSize(w, h);
  QX_GUI::Rect r;
  getContentRect(r);
  // At scale 1 and a content height of 200, t is 30 and gap 2. The histogram gets 200 - 60 - 4 =
  // 136 pixels from 32 down, the strip starts at 170 with a height of 15, and the node bar takes
  // 13 pixels from 186.
  const int t = int(30.0f * uiScale()), gap = int(2.0f * uiScale());
  if (histogramBar) {
    histogramBar->setButtonSize(t);
    histogramBar->setRect(r.x, r.y, histogramBar->totalWidth(), t);
  }
  const int viewH = std::max(0, r.height - 2 * t - 2 * gap);
  if (view) view->setRect(r.x, r.y + t + gap, r.width, viewH);
  const int barY = r.y + t + 2 * gap + viewH, half = t / 2;
  if (strip) strip->setRect(r.x, barY, r.width, half);
  bar->setRect(r.x, barY + half + 1, r.width, half - 2);
  bar->onSize(r.width, half - 2);
  renderStrip();
  return 0;
}

void LevelsWnd::buttonPressed(ToolBar* tb, int id, int state, int option) {
  // The base handles the header's own toolbar, whose presses arrive through the same method; the
  // test below then drops whatever is not from the histogram bar.
  RolloutWnd::buttonPressed(tb, id, state, option);
  if (tb != histogramBar) return;
  if (tbNotify) tbNotify->buttonPressed(id);
  if (id == 150) {
    view->histogram().setChannels(true, true, true);
    for (int b = 151; b <= 153; b++) histogramBar->setButtonState(b, 1);
  } else if (id >= 151 && id <= 153) {
    // The channel number is the distance from 151, so button 152 switches channel 1, green.
    view->histogram().showChannel(id - 151, state == 1);
    histogramBar->setButtonState(id, state == 1 ? 1 : 0);
  }
  view->invalidate(nullptr, 0);
}

int LevelsWnd::nodeAdded(int index, float position, float value) {
  // The strip is redrawn before the outside listener hears of the change. With no listener the
  // result is -1, as in nodeRemoved and nodeMoved.
  renderStrip();
  return external ? external->nodeAdded(index, position, value) : -1;
}

int LevelsWnd::nodeRemoved(int index) {
  renderStrip();
  return external ? external->nodeRemoved(index) : -1;
}

int LevelsWnd::nodeMoved(int index, float position, float value, int flag) {
  // A node dropped beyond the bar widens the range.
  if (flag == 0 && model->extendRange(value)) {
    // The model has widened its range already; setRange passes the new limits to the bar and the
    // histogram. Moves with another flag leave the range alone, so the axis stays put while they
    // come in.
    float lo, hi;
    model->getRange(lo, hi);
    setRange(lo, hi);
  }
  renderStrip();
  return external ? external->nodeMoved(index, position, value, flag) : -1;
}

}  // namespace KFBCorrections

namespace KFBCorrections {

// ---- LUT ----

LutWnd::LutWnd() { setClassName("VUZ:LUT"); }

int LutWnd::onCreate() {
  RolloutWnd::onCreate();
  setTitle("LUT");
  pathField = control(this, "EditBox", "", 88, 257);
  loadButton = control(this, "Button", "Load", 0, 513);
  clearButton = control(this, "Button", "Clear", 0, 769);
  logBox = new QX_GUI::CheckboxWnd(this, "Convert To Log Space Before Applying LUT", 770);
  logBox->createNative(getHandler(), getContainer(), nullptr, 0, 0, 770, 0, 0, 200, 15);
  // Box and field start from the correction's state, so a table loaded before the window was built
  // is shown.
  logBox->setCheck(getLogSpace() ? 1 : 0);
  pathField->setText(getFileName().c_str());
  return -1;
}

int LutWnd::onSize(int w, int h) {
  RolloutWnd::onSize(w, h);
  const PathRow path = layOutPathRow(this, pathField, loadButton, clearButton);
  const QX_GUI::Rect& r = path.content;
  const int row = path.row, gap = path.gap;
  if (logBox) logBox->setRect(r.x, r.y + row + gap, r.width, row);
  return 0;
}

std::string LutWnd::pathText() {
  // Returns at most 511 characters. The buffer starts zeroed and its last byte is cleared again,
  // so the string ends even if the text fills it; with no field the result is empty.
  char text[512] = {};
  if (pathField) pathField->getText(text, sizeof text);
  text[sizeof text - 1] = 0;
  return text;
}

int LutWnd::loadFile(const char* path) {
  const int r = LutCorrection::loadFile(path);
  // A file refused leaves the field naming the table in use.
  if (r && pathField) pathField->setText(getFileName().c_str());
  return r;
}

void LutWnd::reset() {
  if (pathField) pathField->setText("");
  LutCorrection::reset();
  // The box is checked without asking getLogSpace, so this relies on the base reset leaving the
  // log conversion on.
  if (logBox) logBox->setCheck(1);
}

void LutWnd::setLogSpace(bool on) {
  LutCorrection::setLogSpace(on);
  if (logBox) logBox->setCheck(on ? 1 : 0);
}

void LutWnd::syncPathField() {
  // Called on every paint, so the text is compared first and written only if it differs. Otherwise
  // each paint would change the field again.
  if (pathField && loadedFromEnvironment() && pathText() != "KALO_KFB_LUT_FILE")
    pathField->setText("KALO_KFB_LUT_FILE");
}

int LutWnd::paint(QX_GUI::PaintStruct* ps) {
  syncPathField();
  return RolloutWnd::paint(ps);
}

int LutWnd::onCommand(int code, int id) {
  if (RolloutWnd::onCommand(code, id) == 0) return 0;
  if (id == 770) {
    // The base method is enough here, since the box already shows the new state. The listener is
    // told afterwards, when the correction holds the new value.
    LutCorrection::setLogSpace(logBox && logBox->getCheck() != 0);
    if (LutNotify* l = lutNotify()) l->changed();
    return 0;
  }
  if (code != 4) return -1;
  if (id == 769) {
    reset();
    return 0;
  }
  if (id != 513) return -1;
  std::string start = pathText();
  // The variable's name stands in the field in place of a path and is no use as a starting point
  // for the dialog.
  if (start.find("KALO_KFB_LUT_FILE") != std::string::npos) start.clear();
  // A cancelled dialog and an empty choice both return -1 and leave the current table in place.
  char chosen[512] = {};
  if (!openFileDialog(chosen, sizeof chosen, "Choose file to load", "LUT file (*.cube)\0*.cube\0\0", 1, "cube", nullptr,
                      start.c_str()) ||
      !chosen[0])
    return -1;
  return loadFile(chosen);
}

}  // namespace KFBCorrections

namespace KFBCorrections {

// ---- ICC ----

IccWnd::IccWnd() { setClassName("VUZ:ICC"); }

namespace {

// The order matters: the position of the entry picked in the list is passed to setIntent as it is.
const char* const kIntentNames[4] = {"Perceptual", "Relative colorimetric", "Saturation", "Absolute colorimetric"};

}  // namespace

void IccWnd::showPath() {
  if (pathField) pathField->setText(getProfilePath().c_str());
}

std::string IccWnd::pathText() {
  char text[512] = {};
  if (pathField) pathField->getText(text, sizeof text);
  text[sizeof text - 1] = 0;
  return text;
}

int IccWnd::onCreate() {
  RolloutWnd::onCreate();
  setTitle("ICC");
  pathField = control(this, "EditBox", "", 88, 257);
  loadButton = control(this, "Button", "Load", 0, 513);
  clearButton = control(this, "Button", "Clear", 0, 769);
  bpcBox = new QX_GUI::CheckboxWnd(this, "Black Point Compensation", 770);
  bpcBox->createNative(getHandler(), getContainer(), nullptr, 0, 0, 770, 0, 0, 200, 15);
  intentLabel = new QX_GUI::LabelWnd(this, "Rendering Intent");
  intentLabel->createNative(getHandler(), getContainer(), "", 3271557144u, 0, 0, 0, 0, 100, 20);
  intentBox = control(this, "ComboBox", "", 50356536u, 771);
  // Command 1 empties the list before the names go in, command 4 selects an entry by index and
  // command 5, used in onCommand, reads the selected index.
  intentBox->controlCommand(1, 0, 0);
  for (const char* name : kIntentNames) intentBox->addComboEntry(name);
  intentBox->controlCommand(4, 0, 0);
  // Built only if there is no transform yet, and before showPath, which displays the path the
  // correction then holds.
  if (!hasTransform()) rebuildTransform();
  showPath();
  return -1;
}

int IccWnd::onSize(int w, int h) {
  RolloutWnd::onSize(w, h);
  const PathRow path = layOutPathRow(this, pathField, loadButton, clearButton);
  const QX_GUI::Rect& r = path.content;
  const int row = path.row, gap = path.gap;
  // The label takes a third of the row and the list the rest, rounding included: a width of 100 is
  // split into 33 and 67.
  if (intentLabel) intentLabel->setRect(r.x, r.y + row + gap, r.width / 3, row);
  if (intentBox) intentBox->setRect(r.x + r.width / 3, r.y + row + gap, r.width - r.width / 3, row);
  if (bpcBox) bpcBox->setRect(r.x, r.y + 2 * (row + gap), r.width, row);
  return 0;
}

int IccWnd::onCommand(int code, int id) {
  if (RolloutWnd::onCommand(code, id) == 0) return 0;
  IccNotify* l = iccNotify();
  if (id == 770 && code == 1) {
    setBlackPointCompensation(bpcBox && bpcBox->getCheck() != 0);
    if (l) l->changed();
    return 0;
  }
  if (id == 771 && code == 2) {
    const int index = intentBox ? int(intentBox->controlCommand(5, 0, 0)) : 0;
    setIntent(index);
    if (l) l->changed();
    return 0;
  }
  if (code != 4) return -1;
  if (id == 769) {
    // The correction is reset first, then path, box and list are put back to empty or default by
    // hand, with compensation off and the first intent selected.
    const int r = reset();
    showPath();
    if (bpcBox) bpcBox->setCheck(0);
    if (intentBox) intentBox->controlCommand(4, 0, 0);
    return r;
  }
  if (id != 513) return -1;
  std::string start = pathText();
  if (start.find("KALO_KFB_ICC_FILE") != std::string::npos) start.clear();
  char chosen[512] = {};
  if (!openFileDialog(chosen, sizeof chosen, "Choose file to load", "ICC file (*.icc)\0*.icc\0\0", 1, "icc", nullptr,
                      start.c_str()) ||
      !chosen[0])
    return -1;
  const int r = loadProfile(chosen);
  // The field is refreshed from the correction whether or not the profile loaded, so it shows the
  // profile path in effect. loadProfile reports success as 1, which becomes 0, handled.
  showPath();
  return r == 1 ? 0 : -1;
}

}  // namespace KFBCorrections

namespace KFBCorrections {

// ---- OCIO ----

namespace {

const char* const kOcioNames[3] = {"Input Colorspace", "Display Device", "View Transform"};

}  // namespace

OcioWnd::OcioWnd() { setClassName("VUZ:OCIO"); }

std::string OcioWnd::pathText() {
  char text[512] = {};
  if (pathField) pathField->getText(text, sizeof text);
  text[sizeof text - 1] = 0;
  return text;
}

void OcioWnd::fillSelectors() {
  if (!selectors[0]) return;
  // Marks the refill, so that onCommand does not take input and display selections made by the
  // program for choices of the user.
  updating = true;
  std::vector<std::string> views;
  const std::vector<std::string> displays = displayNames();
  // The views depend on the display. An index outside the list of displays leaves the view list
  // empty.
  const int d = getDisplayIndex();
  if (d >= 0 && d < int(displays.size())) views = viewNamesOf(d);
  const std::vector<std::string> lists[3] = {inputColorSpaceNames(), displays, views};
  const int selected[3] = {getInputColorSpaceIndex(), getDisplayIndex(), getViewIndex()};
  for (int i = 0; i < 3; i++) {
    selectors[i]->controlCommand(1, 0, 0);
    for (const std::string& name : lists[i]) selectors[i]->addComboEntry(name.c_str());
    // A negative index shows the first entry; the index held by the correction is not changed by
    // this.
    selectors[i]->controlCommand(4, selected[i] < 0 ? 0 : selected[i], 0);
  }
  updating = false;
}

int OcioWnd::onCreate() {
  RolloutWnd::onCreate();
  setTitle("OCIO");
  GUIHandler* h = getHandler();
  pathField = control(this, "EditBox", "", 88, 257);
  buttons[0] = control(this, "Button", "Load", 0, 258);
  buttons[1] = control(this, "Button", "Clear", 0, 259);
  const int ids[3] = {513, 769, 1025};
  for (int i = 0; i < 3; i++) {
    labels[i] = new QX_GUI::LabelWnd(this, kOcioNames[i]);
    labels[i]->createNative(h, getContainer(), "", 3271557144u, 0, 0, 0, 0, 100, 20);
    selectors[i] = control(this, "ComboBox", "", 50356536u, ids[i]);
    selectors[i]->controlCommand(1, 0, 0);
  }
  // The names are read before the path field and the selectors are filled from the correction's
  // state.
  readEnvironmentNames();
  pathField->setText(getConfigPath().c_str());
  fillSelectors();
  return -1;
}

int OcioWnd::onSize(int w, int h) {
  RolloutWnd::onSize(w, h);
  const PathRow path = layOutPathRow(this, pathField, buttons[0], buttons[1]);
  const QX_GUI::Rect& r = path.content;
  const int row = path.row, gap = path.gap;
  // The names' column as wide as the widest name (at least a third, at
  // most half of the row); the selectors take the rest.
  int names = r.width / 3;
  // The extra room is 2 pixels plus a gap on each side. With a row 300 wide, a gap of 2 and a
  // longest name of 118, the column is 124: above the third of 100 and below the half of 150 that
  // caps it.
  for (int i = 0; i < 3; i++)
    if (labels[i]) names = std::max(names, labels[i]->measureTextWidth(kOcioNames[i], 0) + 2 + 2 * gap);
  names = std::min(names, r.width / 2);
  for (int i = 0; i < 3; i++) {
    // Row 0 is the path, so selector i goes on row i + 1: with rows of 20 and a gap of 2 the
    // offsets are 22, 44 and 66.
    const int y = r.y + (i + 1) * (row + gap);
    if (labels[i]) labels[i]->setRect(r.x, y, names, row);
    if (selectors[i]) selectors[i]->setRect(r.x + names, y, r.width - names, row);
  }
  return 0;
}

int OcioWnd::onCommand(int code, int id) {
  if (RolloutWnd::onCommand(code, id) == 0) return 0;
  // Gives the index selected in a list, or -1 if that list was not created.
  auto selected = [&](int which) { return selectors[which] ? int(selectors[which]->controlCommand(5, 0, 0)) : -1; };
  if (id == 257 && code == 3) {
    // This is where a new path takes effect. Load and Clear only write the field and rely on it to
    // report the changed text back here. The source is chosen after the path is set, and the lists
    // are refilled last because their names come from the new source.
    setConfigPath(pathText().c_str());
    chooseSource();
    fillSelectors();
  } else if (id == 258 && code == 4) {
    std::string start = pathText();
    if (start.find(kEnvironmentText) != std::string::npos) start.clear();
    char chosen[512] = {};
    if (openFileDialog(chosen, sizeof chosen, "Choose file to load", "Custom OCIO config (*.ocio)\0*.ocio\0\0", 1,
                       "ocio", nullptr, start.c_str()) &&
        chosen[0] && pathField)
      pathField->setText(chosen);
  } else if (id == 259 && code == 4 && !updating) {
    if (pathField) pathField->setText("");
  } else if (id == 513 && code == 2 && !updating) {
    inputSelected(selected(0));
  } else if (id == 769 && code == 2 && !updating) {
    // A new display brings its own views, so the lists are filled again after the correction has
    // taken the display.
    displaySelected(selected(1));
    fillSelectors();
  } else if (id == 1025 && code == 2) {
    viewSelected(selected(2));
  } else {
    return -1;
  }
  return 0;
}

}  // namespace KFBCorrections

namespace KFBCorrections {

// ---- background ----

CCBkgWnd::CCBkgWnd() { setClassName("VUZ:BACKGROUND"); }

std::string CCBkgWnd::pathText() {
  char text[512] = {};
  if (pathField) pathField->getText(text, sizeof text);
  text[sizeof text - 1] = 0;
  return text;
}

void CCBkgWnd::setPathText(const char* text) {
  // A null text clears the field.
  if (pathField) pathField->setText(text ? text : "");
}

int CCBkgWnd::onCreate() {
  RolloutWnd::onCreate();
  setTitle("Background Image");
  pathField = control(this, "EditBox", "", 88, 257);
  buttons[0] = control(this, "Button", "Load", 0, 258);
  buttons[1] = control(this, "Button", "Clear", 0, 259);
  foregroundBox = new QX_GUI::CheckboxWnd(this, "As Foreground", 260);
  foregroundBox->createNative(getHandler(), getContainer(), nullptr, 0, 0, 260, 0, 0, 200, 15);
  pathField->setText(getImagePath().c_str());
  return -1;
}

int CCBkgWnd::onSize(int w, int h) {
  RolloutWnd::onSize(w, h);
  const PathRow path = layOutPathRow(this, pathField, buttons[0], buttons[1]);
  const QX_GUI::Rect& r = path.content;
  const int row = path.row, gap = path.gap;
  if (foregroundBox) foregroundBox->setRect(r.x, r.y + row + gap, r.width, row);
  return 0;
}

int CCBkgWnd::onCommand(int code, int id) {
  if (RolloutWnd::onCommand(code, id) == 0) return 0;
  if (id == 257 && code == 3) {
    // The path changes first and the picture held for the old path is dropped after it. Load and
    // Clear come here too, through the field's report of its new text.
    setImagePath(pathText().c_str());
    dropPicture();
  } else if (id == 258 && code == 4) {
    char chosen[512] = {};
    const std::string start = pathText();
    // The frame buffer's image filter as the dialog's pairs.
    std::string filter;
    // The list ends at a null pointer or an empty string. Append leaves out each string's
    // terminator, so it is added by hand, and one more zero after the loop closes the list: "A"
    // and "*.a" become A, zero, *.a, zero, zero.
    for (const char* const* f = KFBWidgets::imageFileFilter(); f && *f && **f; f++) filter.append(*f).push_back('\0');
    filter.push_back('\0');
    if (openFileDialog(chosen, sizeof chosen, "Choose file to load", filter.c_str(), 1, nullptr, nullptr,
                       start.c_str()) &&
        chosen[0])
      setPathText(chosen);
  } else if (id == 259 && code == 4) {
    setPathText("");
  } else if (id == 260 && code == 1) {
    // The setting is stored before the listener is told, so a listener that reads it gets the new
    // state.
    setAsForeground(foregroundBox && foregroundBox->getCheck() != 0);
    if (CCBkgNotify* l = bkgNotify()) l->changed();
  }
  return 0;
}

}  // namespace KFBCorrections
