/*
 * Shows one value as a marker under a colour gradient and as text in an edit box, with two
 * captions above. Node 0 of the marker strip holds the value. A click on the gradient, a drag or a
 * typed number changes that node, and the strip's listener calls lead to report, which rewrites
 * the text and calls the change callback. The child windows exist from onCreate on; until then
 * getValue gives the initial value. The gradient's pixels are made ahead of painting, so a new
 * size or node needs render before the repaint.
 */
#include "kfbwidgets/colorslider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "qxgui/guimetrics.h"

namespace KFBWidgets {

void Caption::setLabel(const char* value) {
  text = KUtils::CharString(value ? value : "");
  invalidate(nullptr, 1);
}

// Fills the buffer column by column: each column is a position in the range, sent as a grey
// through the correction and copied down the rows. With width 256 and range 0 to 1, column 128
// gives 0.5 and, without a correction, byte 128. An empty window leaves the buffer empty, and
// paint then draws no image.
void GradientWnd::render(ColCor* correction) {
  int w = 0, h = 0;
  getSize(&w, &h);
  rgb.clear();
  width = w;
  height = h;
  if (w <= 0 || h <= 0) return;
  rgb.resize(size_t(w) * size_t(h) * 3);
  for (int i = 0; i < w; i++) {
    const float t = (rangeMax - rangeMin) * float(i) / float(w) + rangeMin;
    float c[3] = {t, t, t};
    if (correction) correction->apply(c, nullptr, 1, 0, 0, 1);
    unsigned char b[3];
    // A NaN (a range or a correction from a damaged file) shows as black.
    for (int k = 0; k < 3; k++) {
      const float v = c[k] * 256.0f;
      // The comparison is false for NaN, and the cap keeps 1.0, which scales to 256, inside a
      // byte.
      b[k] = v > 0.0f ? static_cast<unsigned char>(std::floor(std::min(v, 255.0f))) : 0;
    }
    for (int y = 0; y < h; y++) std::copy(b, b + 3, &rgb[(size_t(y) * size_t(w) + size_t(i)) * 3]);
  }
}

void GradientWnd::setRange(float minimum, float maximum, ColCor* correction) {
  rangeMin = minimum;
  rangeMax = maximum;
  render(correction);
  invalidate(nullptr, 0);
}

// Repaints but does not render: the correction is not stored here, so the owner has to call render
// for the new size.
int GradientWnd::onSize(int, int) {
  invalidate(nullptr, 1);
  return -1;
}

int GradientWnd::onMouseMove(int, int, int, int) {
  setCursor(cursorKind);
  return -1;
}

int GradientWnd::onLButtonDown(int x, int, int, int) {
  if (action) action->positionPicked(float(x));
  return 0;
}

int GradientWnd::paint(QX_GUI::PaintStruct* ps) {
  if (!ps) return -1;
  GenWnd::paint(ps);
  if (!rgb.empty() && width > 0 && height > 0) ps->drawImageRGB(0, 0, width, height, rgb.data());
  return 0;
}

ColorSliderWnd::ColorSliderWnd(float initial, int prec) : precision(prec), initialValue(initial) {
  setClassName("VUZ:COLORSLIDER");
}

namespace {

// The edit text of a value with the slider's precision.
void formatValue(char (&out)[32], int precision, float v) {
  // Precision 2 builds the format "%.2f", so 0.5 reads "0.50"; the limits 0 to 9 keep the
  // precision a single digit.
  char format[10];
  std::snprintf(format, sizeof format, "%%.%df", std::min(std::max(precision, 0), 9));
  std::snprintf(out, sizeof out, format, double(v));
}

}  // namespace

// The node is kept even before the strip exists, and onCreate then renders the gradient with it.
void ColorSliderWnd::addGradientNode(const GColorNode& node) {
  gradient.appendNode(&node);
  if (gradientStrip) {
    gradientStrip->render(&gradient);
    gradientStrip->invalidate(nullptr, 0);
  }
}

void ColorSliderWnd::setGradientNode(int index, const GColorNode& node) {
  gradient.setNode(index, &node);
  if (gradientStrip) {
    gradientStrip->render(&gradient);
    gradientStrip->invalidate(nullptr, 0);
  }
}

void ColorSliderWnd::setLabel(const char* text) {
  if (leftCaption) leftCaption->setLabel(text);
}

void ColorSliderWnd::setRightLabel(const char* text) {
  if (rightCaption) rightCaption->setLabel(text);
}

void ColorSliderWnd::setRange(float minimum, float maximum) {
  markerMin = minimum;
  markerMax = maximum;
  // Clamp mode 1 holds positions taken from pixels inside the range; setMarker does not pass
  // through that clamp.
  if (marker) marker->setRange(minimum, maximum, 1);
  // The field's width follows the range's widest value.
  int w = 0, h = 0;
  // Without a native window w stays 0 and the layout waits for a later onSize.
  if (getNativeWindow()) getClientSize(&w, &h);
  if (w > 0) onSize(w, h);
}

int ColorSliderWnd::valueFieldWidth() {
  const int least = int(35.0f * QX_GUI::GuiMetrics::instance().uiScale());
  if (!editBox) return least;
  // The ends of the range are the longest texts a click or a drag shows
  // (the sign and the most digits).
  int need = least;
  for (float v : {markerMin, markerMax}) {
    char text[32];
    formatValue(text, precision, v);
    // For a range of -10 to 10 at precision 2 the texts are "-10.00" and "10.00"; the wider one
    // decides if it exceeds the scaled minimum.
    need = std::max(need, editBox->widthForText(text));
  }
  return need;
}

void ColorSliderWnd::setMarker(float position) {
  if (!marker) return;
  const GColorNode node{position, 0.0f, 0.0f, 0.0f, 1, 0, 5};
  if (marker->nodeCount() == 0)
    marker->appendNode(&node);
  else
    marker->setNode(0, &node);
  marker->invalidate(nullptr, 0);
}

void ColorSliderWnd::setValue(float value) {
  // The marker's node list reports the new node (nodeMoved), as for the
  // user's changes.
  setMarker(value);
}

// Shows a value without calling the change callback: with the listener detached the marker cannot
// reach report, so the text is written here. The listener must be put back, or later drags would
// update neither the text nor the callback's owner.
void ColorSliderWnd::showValue(float value) {
  if (marker) {
    NodesChange* l = marker->Nodes::getListener();
    marker->Nodes::setListener(nullptr);
    setMarker(value);
    marker->Nodes::setListener(l);
  }
  char text[32];
  formatValue(text, precision, value);
  writeText(text);
}

void ColorSliderWnd::writeText(const char* text) {
  if (!editBox) return;
  // Setting the text can come back as onCommand; the flag makes that call return early, so the
  // program's own text is not taken for typing.
  writingText = true;
  editBox->setText(text);
  writingText = false;
}

float ColorSliderWnd::getValue() { return marker && marker->nodeCount() > 0 ? marker->nodePosition(0) : initialValue; }

void ColorSliderWnd::save(PStream* stream) {
  if (marker) marker->save(stream);
}

int ColorSliderWnd::load(PStream* stream) {
  // Without a marker nothing is read, so the stream stays where it was.
  if (!marker) return 0;
  const int version = marker->load(stream);
  // The loaded node is the value; it is reported as the user's would be.
  if (version > 0 && marker->nodeCount() > 0) nodeAdded(0, marker->nodePosition(0), marker->nodeValue(0));
  // The slider's own range and clamp mode are applied again after the load, whether or not a node
  // came with it.
  if (marker) marker->setRange(markerMin, markerMax, 1);
  return version;
}

// The text is written before the callback runs, so the callback finds the edit box up to date.
void ColorSliderWnd::report(float position) {
  char text[32];
  formatValue(text, precision, position);
  writeText(text);
  if (changeCallback) changeCallback->onChange(position);
}

int ColorSliderWnd::nodeAdded(int, float position, float) {
  if (marker) marker->invalidate(nullptr, 0);
  report(position);
  return 1;
}

// The drag flag is ignored, so the callback hears each step of a drag as well as its end.
int ColorSliderWnd::nodeMoved(int, float position, float, int) {
  report(position);
  return 0;
}

int ColorSliderWnd::positionPicked(float x) {
  if (!marker) return -1;
  // onSize gives the gradient and the marker strip the same left edge and width, so column x means
  // the same position in both.
  marker->moveNodeTo(0, int(x));
  return 0;
}

int ColorSliderWnd::onCreate() {
  GUIHandler* h = getHandler();
  gradientStrip = new GradientWnd;
  gradientStrip->setListener(this);
  gradientStrip->setAction(this);
  gradientStrip->setCursorKind(4);
  gradientStrip->createNative(h, this, "", 24, 0, 0, 0, 0, 10, 10);

  marker = new NodesWnd;
  marker->setCapacity(1);
  const GColorNode node{initialValue, 0.0f, 0.0f, 0.0f, 1, 0, 5};
  // Appended before the listener is set, so the initial value is not reported as a change.
  marker->appendNode(&node);
  // The final 0 turns editing off, so a click moves node 0; the range given here is replaced by
  // setRange below.
  marker->setListener(this, 0.0f, 1.0f, 0);
  marker->setShowValues(0);
  marker->setBackgroundColour(std::int32_t(getBackgroundColor()));
  marker->createNative(h, this, "", 24, 0, 0, 0, 0, 10, 10);
  marker->setBackgroundColour(std::int32_t(getBackgroundColor()));
  marker->setRange(markerMin, markerMax, 1);

  const int small = QX_GUI::GuiMetrics::instance().fontSize(1);
  leftCaption = new Caption(this);
  rightCaption = new Caption(this);
  for (Caption* l : {leftCaption, rightCaption}) {
    l->setFontSize(small);
    l->createNative(h, this, "", 0x3000018, 0, 0, 0, 0, 10, 10);
    l->setBackgroundColour(std::int32_t(getBackgroundColor()));
    l->setTextColour(std::int32_t(getTextColor()));
  }
  rightCaption->setRightAlign(1);

  editBox = new GenWnd;
  editBox->setClassName("EditBox");
  editBox->setListener(this);
  // onCommand recognises the edit box by this id, 1284.
  editBox->createNative(h, this, "", 88, 0, 1284, 0, 0, 10, 10);
  char text[32];
  formatValue(text, precision, initialValue);
  writeText(text);
  gradientStrip->render(&gradient);
  return -1;
}

int ColorSliderWnd::paint(QX_GUI::PaintStruct* context) {
  // A field laid out before the toolkit drew it can have been measured
  // without its final margins: by the first paint they are known.
  if (editBox) {
    QX_GUI::Rect at;
    int w = 0, h = 0;
    editBox->getRect(&at);
    getClientSize(&w, &h);
    // onSize gives the field exactly this width, so a layout runs here just when the measured
    // width has changed.
    if (w > 0 && at.width != valueFieldWidth()) onSize(w, h);
  }
  return GenWnd::paint(context);
}

int ColorSliderWnd::onSize(int w, int h) {
  // The scale as it is (1.5 is no 1): the field holds its widest value.
  const float s = QX_GUI::GuiMetrics::instance().uiScale();
  // With w 300, h 40, scale 1 and a 35-pixel field, reserve is 40, rowH 20, e 10 and capH 15. The
  // gradient then covers y 15 to 20 and the marker strip y 20 to 30, both 260 wide, while the
  // field stands at x 265 from y 10 to 30.
  const int field = valueFieldWidth();
  const int reserve = std::max(int(40.0f * s), field + int(5.0f * s));
  const int rowH = int(20.0f * s), e = rowH / 2, capH = h / 2 - e + 5;
  if (leftCaption) leftCaption->setRect(0, 0, (w - reserve) / 2, capH);
  if (rightCaption) rightCaption->setRect((w - reserve) / 2, 0, (w - reserve - 20) / 2, capH);
  if (gradientStrip) gradientStrip->setRect(0, capH, w - reserve, e - 5);
  if (marker) {
    marker->setRect(0, h / 2, w - reserve, e);
    marker->onSize(w - reserve, e);
  }
  if (editBox) editBox->setRect(w - field, h / 2 - e, field, rowH);
  // Must follow setRect, because render reads the strip's size from its window.
  if (gradientStrip) gradientStrip->render(&gradient);
  return 0;
}

// Handles the edit box's change alone. The number goes through setMarker and so takes the same
// path as a drag; text that is no number counts as 0, as atof returns.
int ColorSliderWnd::onCommand(int code, int id) {
  if (code != 5 || id != 1284 || !editBox || writingText) return -1;
  char text[10] = {};
  editBox->getText(text, sizeof text);
  text[sizeof text - 1] = 0;
  // Typed values are taken as they are, beyond the range too.
  setMarker(float(std::atof(text)));
  return 0;
}

}  // namespace KFBWidgets
