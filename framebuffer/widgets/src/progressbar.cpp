/*
 * Draws a horizontal bar beside a caption label that is a child window. setProgress, setText and
 * beginProgress store new values and repaint, and paint derives the picture from those values and
 * the caption's current width. Between beginProgress and endProgress the fill is shown; outside
 * that span just the frame remains.
 */
#include "kfbwidgets/progressbar.h"

#include "qxgui/guimetrics.h"

namespace KFBWidgets {

namespace {

// The caption's text is replaced while the bar runs.
class Caption : public QX_GUI::LabelWnd {
 public:
  Caption(GenWnd* owner, const char* t) : QX_GUI::LabelWnd(owner, t) {}
  void setLabelText(const KUtils::CharString& value) {
    text = value;
    invalidate(nullptr, 1);
  }
};

}  // namespace

void ProgressBar::repaintNow() {
  invalidate(nullptr, 1);
  redraw(nullptr);
}

void ProgressBar::setCaption(const char* t) {
  captionValue = KUtils::CharString(t ? t : "");
  // The label exists from onCreate on. Text set earlier waits in captionValue, which onCreate
  // hands to the new label.
  if (caption) static_cast<Caption*>(caption)->setLabelText(captionValue);
}

void ProgressBar::setProgress(int n) {
  progress = n;
  repaintNow();
}

void ProgressBar::setText(const char* t) {
  setCaption(t);
  repaintNow();
}

void ProgressBar::beginProgress() {
  progress = 0;
  active = 1;
  auxiliary = 0;
  repaintNow();
}

void ProgressBar::endProgress() {
  progress = total;
  // With active at 0 filledWidth returns 0 and paint skips the fill, although progress equals
  // total.
  active = 0;
  auxiliary = 0;
  setCaption("Update control");
  invalidate(nullptr, 1);
}

int ProgressBar::filledWidth(int barWidth) const {
  // A zero total would divide by zero; owners set it first, an unset one
  // shows nothing rather than a bar of undefined width.
  if (!active || total == 0) return 0;
  // Floats keep the quotient from being cut to zero: width 200, progress 1 and total 4 give 50.
  return static_cast<int>(static_cast<float>(barWidth) * static_cast<float>(progress) / static_cast<float>(total));
}

int ProgressBar::enable(int flag) {
  enabled = flag;
  invalidate(nullptr, 1);
  return 0;
}

int ProgressBar::onCreate() {
  caption = new Caption(this, captionValue.ptr() ? captionValue.ptr() : "");
  caption->createNative(getHandler(), this, "", 24, 0, 0, 0, 0, 10, 10);
  return -1;
}

int ProgressBar::onSize(int width, int height) {
  if (caption) caption->setRect(0, 0, width / 2, height);
  invalidate(nullptr, 1);
  return -1;
}

int ProgressBar::paint(QX_GUI::PaintStruct* context) {
  if (!context) return -1;
  GenWnd::paint(context);
  int W = 0, H = 0, cw = 0, ch = 0;
  getClientSize(&W, &H);
  if (caption) caption->getClientSize(&cw, &ch);
  const float s = QX_GUI::GuiMetrics::instance().uiScale();
  const int x0 = cw + static_cast<int>(3.0f * s);
  // The 3 unit gap appears on both sides: at scale 1, W 400 and a 200 wide caption, x0 is 203 and
  // barWidth 194.
  const int barWidth = W - static_cast<int>(3.0f * s) - x0;
  const int margin = static_cast<int>(4.0f * s);
  const int barHeight = H - 2 * margin;
  if (active) {
    context->setBrush(fillColour);
    context->setPen(-1, 1);
    context->drawRect(x0, margin, filledWidth(barWidth), barHeight);
  }
  context->setBrush(-1);
  context->setPen(frameColour, 1);
  context->drawRect(x0, margin, barWidth, barHeight);
  return 0;
}

}  // namespace KFBWidgets
