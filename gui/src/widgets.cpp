/*
 * Draws text labels and builds a check box from a label plus a native box. CheckboxWnd creates the
 * box as its child in onCreate, keeps it square in onSize and shifts the label's text to its right
 * through textOffsetX. Clicks on the text and commands from the box both reach the same listener.
 * If the box could not be created, checkBox stays null and the methods using it do without.
 */
#include "qxgui/widgets.h"

#include <algorithm>
#include <cmath>

#include "qxgui/guimetrics.h"

namespace QX_GUI {

// Hue and saturation are kept while the brightest channel is scaled, up to full brightness.
// 0xB8B8B8 at 0.85 is grey, so each channel becomes 184 * 0.85 = 156.4, cut to 156: 0x9C9C9C. Bits
// above the low 24 are dropped.
std::uint32_t scaleHsvValue(std::uint32_t rgb, double factor) {
  const double r = static_cast<double>((rgb >> 16) & 0xFF) / 255.0, g = static_cast<double>((rgb >> 8) & 0xFF) / 255.0,
               b = static_cast<double>(rgb & 0xFF) / 255.0;
  const double v = std::max({r, g, b}), m = std::min({r, g, b}), d = v - m;
  double h = 0.0, s = 0.0;
  // With d above 0, v is above 0 too, so neither division can be by zero; black and greys keep s =
  // 0.
  if (d > 0.0) {
    s = d / v;
    if (v == r)
      h = (g - b) / d;
    else if (v == g)
      h = (b - r) / d + 2.0;
    else
      h = (r - g) / d + 4.0;
    h *= 60.0;
    // Reds with more blue than green come out negative; without the turn the sector below would be
    // negative as well.
    if (h < 0.0) h += 360.0;
  }
  const double nv = std::min(v * factor, 1.0);
  double R = nv, G = nv, B = nv;
  if (s > 0.0) {
    const double hh = h / 60.0;
    const int sector = static_cast<int>(std::floor(hh)) % 6;
    const double f = hh - std::floor(hh);
    const double p = nv * (1.0 - s), q = nv * (1.0 - s * f), t = nv * (1.0 - s * (1.0 - f));
    switch (sector) {
      case 0: R = nv, G = t, B = p; break;
      case 1: R = q, G = nv, B = p; break;
      case 2: R = p, G = nv, B = t; break;
      case 3: R = p, G = q, B = nv; break;
      case 4: R = t, G = p, B = nv; break;
      default: R = nv, G = p, B = q; break;
    }
  }
  auto byte = [](double c) { return static_cast<std::uint32_t>(std::min(255.0, std::max(0.0, c * 255.0))); };
  return (byte(R) << 16) | (byte(G) << 8) | byte(B);
}

LabelWnd::LabelWnd(GenWnd* owner, const char* text) : owner(owner), text(text) {}

int LabelWnd::paint(PaintStruct* ctx) {
  if (!ctx) return -1;
  int cw = 0, ch = 0;
  getClientArea(&cw, &ch);
  // The background is filled before the test for empty text, so clearing the text also wipes what
  // was drawn before.
  if (cw > 0 && ch > 0) {
    ctx->setBrush(static_cast<std::int32_t>(backgroundColor));
    ctx->setPen(static_cast<std::int32_t>(backgroundColor), 1);
    ctx->drawRect(0, 0, cw, ch);
  }
  if (text.empty()) return -1;
  int W = 0, H = 0;
  getSize(&W, &H);
  FontDesc font;
  getDefaultFont(0, &font);
  font.pointSize = fontSize == -1 ? GuiMetrics::instance().fontSize(0) : fontSize;
  ctx->setFont(font);
  std::uint32_t colour = labelColor < 0 ? textColor : static_cast<std::uint32_t>(labelColor);
  if (!isEnabled()) colour = scaleHsvValue(colour, 0.85);
  ctx->setTextColour(static_cast<std::int32_t>(colour));
  ctx->setTextBackground(-1);
  int tw = 0, th = 0;
  ctx->getTextExtent(text.ptr(), &tw, &th);
  // Text wider than the window starts at the left instead of at a negative position.
  const int x = (rightAlign ? std::max(W - tw, 0) : 0) + textOffsetX + 1;
  const int y = H / 2 - th / 2;
  ctx->drawText(x, y, text.ptr(), 0, nullptr);
  return -1;
}

CheckboxWnd::CheckboxWnd(GenWnd* owner, const char* text, int controlId)
    : LabelWnd(owner, text), controlId(controlId) {}

int CheckboxWnd::onCreate() {
  if (styleModeSetting() != 2 && owner) {
    setTextColour(static_cast<std::int32_t>(owner->getTextColor()));
    setBackgroundColour(static_cast<std::int32_t>(owner->getBackgroundColor()));
  }
  checkBox = new GenWnd();
  checkBox->setClassName("CheckBox");
  // The box gets this window as parent and the same control id, so its commands carry the id that
  // onLButtonDown reports.
  if (checkBox->createNative(getHandler(), this, "", 0, 0, controlId, -1, -1, -1, -1) != 0) {
    delete checkBox;
    checkBox = nullptr;
    return -1;
  }
  checkBox->setRect(0, 0, boxSize, boxSize);
  textOffsetX = boxSize + 1;
  // enable may have been called before the box existed; its flag is applied now.
  if (!enabled) checkBox->enable(0);
  return -1;
}

int CheckboxWnd::onSize(int, int) {
  if (!checkBox) return -1;
  int w = 0, h = 0;
  getSize(&w, &h);
  // The box takes the full height h as its side, and the text moves to h to stay clear of it.
  checkBox->setRect(0, 0, h, h);
  textOffsetX = h;
  return -1;
}

int CheckboxWnd::onLButtonDown(int, int, int, int) {
  if (!checkBox || !enabled) return -1;
  // The box is switched before the listener is told, so a listener that asks getCheck sees the new
  // state.
  checkBox->setCheck(checkBox->getCheck() ? 0 : 1);
  if (listener) listener->onCommand(1, controlId);
  return -1;
}

int CheckboxWnd::onCommand(int code, int id) { return listener ? listener->onCommand(code, id) : -1; }

int CheckboxWnd::enable(int flag) {
  // Only the low byte of the flag counts: 0x100 disables.
  enabled = flag & 0xFF;
  if (checkBox) checkBox->enable(enabled);
  invalidate(nullptr, 1);
  return -1;
}

int CheckboxWnd::getCheck() { return checkBox ? checkBox->getCheck() : 0; }

int CheckboxWnd::setCheck(int state) { return checkBox ? checkBox->setCheck(state) : 0; }

}  // namespace QX_GUI
