/*
 * Two controls for picking a number, a slider with a thumb on a ruled track and a spinner with an
 * edit box and two arrows. They may be linked: a drag, step, edit or setValue also writes the
 * value into the partner. User input ends in onCommand(-1, -1) on the listener, at the end of a
 * drag for the slider, on a step or edit for the spinner. Both cope with a button release that
 * arrives before its press.
 */
#include "kfbwidgets/valuewidgets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "qxgui/guimetrics.h"

namespace KFBWidgets {

namespace {

float clampTo(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

void Slider::setRange(float mn, float mx, float v) {
  minimum = mn;
  maximum = mx;
  value = v;
}

void Slider::setValue(float v) {
  value = clampTo(v, minimum, maximum);
  // The spinner takes the value as it is and does not write back, so the link cannot loop.
  if (spinner) spinner->setValueUnclamped(value);
}

void Slider::dragRule(int x) {
  int w = 0, h = 0;
  getClientSize(&w, &h);
  // track is the span the thumb can travel: with w 220, inset 10 and rightInset 0 it is 200, so x
  // 110 is halfway and a range of 0 to 10 gives 5.
  const int track = w - rightInset - 2 * inset;
  float v = track > 0 ? float(x - inset) / float(track) * (maximum - minimum) + minimum : minimum;
  v = clampTo(v, minimum, maximum);
  if (x <= inset) v = std::min(minimum, maximum);
  // At or past the right end the result is exactly maximum, free of rounding from the division.
  if (x >= w - rightInset - inset) v = maximum;
  value = v;
  if (spinner) spinner->setValueUnclamped(value);
}

void Slider::setValueFromPosition(int x) {
  dragRule(x);
  invalidate(nullptr, 0);
}

void Slider::notify() {
  if (GenWnd* l = getListener()) l->onCommand(-1, -1);
}

void Slider::endDrag() {
  if (!dragging) return;
  dragging = 0;
  releaseMouse();
  notify();
}

int Slider::enable(int flag) {
  enabled = flag != 0;
  invalidate(nullptr, 0);
  return 0;
}

int Slider::onMouseMove(int x, int, int, int) {
  if (!enabled || !dragging) return -1;
  dragRule(x);
  invalidate(nullptr, 0);
  return 0;
}

int Slider::onMouseEnter(int, int, int, int) {
  if (enabled) setCursor(4);
  return -1;
}

int Slider::onMouseLeave(int, int, int, int) {
  if (enabled) setCursor(0);
  return -1;
}

int Slider::onLButtonDown(int x, int, int, int) {
  if (!enabled) return -1;
  press.pressSeen = true;
  dragging = 1;
  captureMouse();
  dragRule(x);
  invalidate(nullptr, 0);
  // The release may have come first. onLButtonUp stored it, and it is played back here once the
  // drag is set up, so the drag cannot stay stuck.
  if (press.releasePending) {
    press.releasePending = false;
    release(press.releaseX, press.releaseY);
  }
  return 0;
}

void Slider::release(int, int) {
  press.pressSeen = false;
  endDrag();
}

int Slider::onLButtonUp(int x, int y, int, int) {
  if (!enabled) return -1;
  // No press seen yet: keep the position for onLButtonDown to finish the click.
  if (!press.pressSeen) {
    press.releasePending = true;
    press.releaseX = x;
    press.releaseY = y;
    return 0;
  }
  release(x, y);
  return 0;
}

int Slider::paint(QX_GUI::PaintStruct* ps) {
  if (!ps) return -1;
  int w = 0, h = 0;
  getClientSize(&w, &h);
  const std::int32_t text = std::int32_t(getTextColor());
  ps->setBrush(std::int32_t(getSystemColor(0)));
  ps->setPen(text, 1);
  ps->drawRectCorners(0, 0, w - 1, h - 1);
  // A disabled slider keeps the background brush, so its thumb is an outline without the
  // text-coloured fill.
  if (enabled) ps->setBrush(text);
  const int right = w - inset - rightInset;
  ps->drawLine(inset, h - 4, right, h - 4);
  float tick = float(inset);
  // Ten steps make eleven marks: a 200 pixel track starting at 10 has them at 10, 30 and so on to
  // 210.
  const float tickStep = 0.1f * float(w - inset - rightInset - inset);
  for (int i = 0; i < 11; i++, tick += tickStep) ps->drawLine(int(tick), h - 4, int(tick), h - 9);
  const float span = maximum - minimum;
  const float t = span != 0.0f ? (value - minimum) / span : 0.0f;
  thumbX = int(float(inset) + float(w - rightInset - 2 * inset) * t);
  // A value beyond the range (a linked spinner with a wider one) keeps the
  // thumb on the track's end instead of drawing it past it.
  thumbX = std::max(inset, std::min(thumbX, right));
  const int pts[10] = {thumbX, h - 6, thumbX - 3, h - 9, thumbX - 3, 2, thumbX + 3, 2, thumbX + 3, h - 9};
  ps->drawPolygon(pts, 5);
  return 0;
}

Spinner::Spinner() : arrowWidth(int(12.0f * QX_GUI::GuiMetrics::instance().uiScale())) { setClassName("VUZ:SPINNER"); }

void Spinner::setRange(float mn, float mx, float v) {
  minimum = mn;
  maximum = mx;
  value = v;
  isFloat = 1;
}

void Spinner::setIntRange(int mn, int mx, int v) {
  minimum = float(mn);
  maximum = float(mx);
  value = float(v);
  isFloat = 0;
}

// int(value) cuts towards zero, so 2.9 shows as 2 in integer mode.
void Spinner::formatValue(char* buffer, int size) const {
  if (isFloat)
    std::snprintf(buffer, size_t(size), "%.2f", double(value));
  else
    std::snprintf(buffer, size_t(size), "%d", int(value));
}

void Spinner::updateText() {
  if (!editBox) return;
  char text[64];
  formatValue(text, sizeof text);
  // The edit box may report its own change: that is no typing.
  writingText = true;
  editBox->setText(text);
  writingText = false;
}

void Spinner::setValue(float v) {
  value = clampTo(v, minimum, maximum);
  if (slider) slider->setValueRaw(value);
  updateText();
}

void Spinner::setValueUnclamped(float v) {
  value = v;
  updateText();
}

int Spinner::enable(int flag) {
  enabled = flag != 0;
  if (editBox) editBox->enable(flag);
  invalidate(nullptr, 0);
  return 0;
}

int Spinner::onCreate() {
  editBox = new QX_GUI::GenWnd;
  editBox->setClassName("EditBox");
  editBox->setListener(this);
  editBox->createNative(getHandler(), this, "edit box", 0x8000058, 0, 1, 0, 0, 10, 10);
  updateText();
  return -1;
}

int Spinner::onSize(int width, int height) {
  if (editBox) {
    editBox->setSize(width - arrowWidth, height - 1);
    editBox->move(0, 0);
  }
  invalidate(nullptr, 0);
  return 0;
}

int Spinner::arrowAt(int x, int y) {
  int w = 0, h = 0;
  getClientSize(&w, &h);
  if (x < w - arrowWidth || x >= w || y < 0 || y >= h) return -1;
  // The row at y equal to half belongs to neither arrow: with h 21, rows 0 to 9 are up, 10 is none
  // and 11 to 20 are down.
  const int half = h / 2;
  if (y < half) return 0;
  if (y > half) return 1;
  return -1;
}

int Spinner::onLButtonDown(int x, int y, int, int) {
  if (!enabled) return -1;
  press.pressSeen = true;
  const int arrow = arrowAt(x, y);
  if (arrow >= 0) {
    upPressed = arrow == 0;
    downPressed = arrow == 1;
    captureMouse();
    invalidate(nullptr, 0);
  }
  if (press.releasePending) {
    press.releasePending = false;
    release(press.releaseX, press.releaseY);
  }
  return 0;
}

void Spinner::step(float delta) {
  value = std::min(std::max(value + delta, minimum), maximum);
  if (slider) slider->setValueRaw(value);
  updateText();
  if (GenWnd* l = getListener()) l->onCommand(-1, -1);
}

void Spinner::release(int x, int y) {
  press.pressSeen = false;
  // The armed arrow is read before the flags are cleared. Sliding off it before the release
  // cancels the step.
  const int armed = upPressed ? 0 : (downPressed ? 1 : -1);
  if (armed < 0) return;
  upPressed = downPressed = 0;
  releaseMouse();
  invalidate(nullptr, 0);
  if (arrowAt(x, y) == armed) step(armed == 0 ? 1.0f : -1.0f);
}

int Spinner::onLButtonUp(int x, int y, int, int) {
  if (!enabled) return -1;
  if (!press.pressSeen) {
    press.releasePending = true;
    press.releaseX = x;
    press.releaseY = y;
    return 0;
  }
  release(x, y);
  return 0;
}

int Spinner::onCommand(int code, int id) {
  // writingText filters out the report that setText in updateText may cause, which would otherwise
  // read the text back and notify the listener.
  if (code != 5 || id != 1 || !editBox || writingText) return -1;
  char text[32] = {};
  editBox->getText(text, sizeof text);
  text[sizeof text - 1] = 0;
  // An empty box keeps the old value, and the updateText at the end puts it back on show. With a
  // range of 0 to 10, typing 25 gives 10.
  if (text[0]) {
    value = clampTo(float(std::atof(text)), minimum, maximum);
    if (slider) slider->setValueRaw(value);
    updateText();
  }
  if (GenWnd* l = getListener()) l->onCommand(-1, -1);
  invalidate(nullptr, 0);
  updateText();
  return 0;
}

int Spinner::paint(QX_GUI::PaintStruct* ps) {
  if (!ps) return -1;
  int w = 0, h = 0;
  getClientSize(&w, &h);
  const float s = QX_GUI::GuiMetrics::instance().uiScale();
  const int a = arrowWidth, half = h / 2, cx = w - a / 2;
  const float m = float(half);
  const std::int32_t back = std::int32_t(getSystemColor(0));
  ps->setBrush(back);
  ps->setPen(back, 1);
  ps->drawRect(0, 0, w, h);
  const std::int32_t ink = enabled ? 0x000000 : arrowColour;
  ps->setBrush(ink);
  ps->setPen(ink, 1);
  // Both triangles are measured from the middle: with h 20 and scale 1 the upper one has its base
  // at 8 and tip at 5, the lower at 12 and 15.
  const int up[6] = {cx + 3, int(m - 2 * s), cx - 3, int(m - 2 * s), cx, int(m - 5 * s)};
  const int down[6] = {cx + 3, int(m + 2 * s), cx - 3, int(m + 2 * s), cx, int(m + 5 * s)};
  ps->drawPolygon(up, 3);
  ps->drawPolygon(down, 3);
  const int x0 = w - a + 1;
  // Swapping the two colours turns a raised button into a sunken one without a second set of
  // lines.
  auto edges = [&](bool pressed, const int light[2][4], const int dark[2][4]) {
    ps->setPen(pressed ? 0x000000 : arrowColour, 1);
    for (int i = 0; i < 2; i++) ps->drawLine(light[i][0], light[i][1], light[i][2], light[i][3]);
    ps->setPen(pressed ? arrowColour : 0x000000, 1);
    for (int i = 0; i < 2; i++) ps->drawLine(dark[i][0], dark[i][1], dark[i][2], dark[i][3]);
  };
  const int upLight[2][4] = {{x0, 0, w, 0}, {x0, 0, x0, half}};
  const int upDark[2][4] = {{x0 + 1, half - 1, w - 1, half - 1}, {w - 1, half - 1, w - 1, 0}};
  const int downLight[2][4] = {{x0, half, w - 1, half}, {x0, h - 1, x0, half}};
  const int downDark[2][4] = {{x0 + 1, h - 1, w, h - 1}, {w - 1, half, w - 1, h - 1}};
  edges(upPressed != 0, upLight, upDark);
  edges(downPressed != 0, downLight, downDark);
  return 0;
}

}  // namespace KFBWidgets
