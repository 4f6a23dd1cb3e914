/*
 * Looks up the image pixel under a window position and shows its value in a small panel.
 * ChanWnd::showPixelInfo passes the position to KFBWnd::probePixel, which picks the image, maps
 * the position to a pixel and writes raw and corrected values into the InfoDlg fields. It then
 * invalidates the panel, and paint draws the lines that rows() builds from those fields. valueKind
 * ties the two halves together, as it says which value field is current. The check box switches
 * between raw and corrected colour and probes the last position again.
 */
#include "kfbwnd/infodlg.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kfbwidgets/toolbar.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kutils/klregiondata.h"
#include "qxgui/guimetrics.h"
#include "qxgui/widgets.h"

namespace {

// The alpha channel's render-channel id: shown as stored.
constexpr int kAlphaChannelId = 125;
// Channels flagged so carry no colour the corrections apply to.
constexpr int kUncorrectedFlag = 0x10;

// Text past 255 characters is cut off, not overrun. The attribute lets the compiler check the
// arguments against the format.
std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...) {
  char text[256];
  va_list args;
  va_start(args, f);
  std::vsnprintf(text, sizeof(text), f, args);
  va_end(args);
  return text;
}

// floor(v x scale) in 0..scale-1: 1.0 is the largest level, not one past it.
int level(float v, int scale) {
  const double l = std::floor(double(v) * scale);
  // Written as a negation so that NaN, which fails every comparison, gives 0 along with negative
  // values.
  if (!(l > 0)) return 0;
  // The limit is tested on the double, before the cast, so a huge or infinite v cannot overflow
  // the int. At scale 256, 0.5 gives 128 and 1.0 gives 255.
  return l >= scale - 1 ? scale - 1 : int(l);
}

}  // namespace

InfoDlg::InfoDlg() { setClassName("InfoDlg"); }

int InfoDlg::onCreate() {
  setBackgroundColour(std::int32_t(getSystemColor(0)));
  correctedCheck = new QX_GUI::CheckboxWnd(this, "Corrected Colors", kCorrectedId);
  correctedCheck->createNative(getHandler(), this, "", 0, 0, 0, -1, -1, -1, -1);
  return -1;
}

int InfoDlg::onSize(int width, int height) {
  clientWidth = width;
  clientHeight = height;
  const auto& metrics = QX_GUI::GuiMetrics::instance();
  const int m = metrics.margin();
  if (correctedCheck) correctedCheck->setRect(m, m, width, metrics.itemSize());
  return -1;
}

int InfoDlg::onMove(int, int) {
  if (owner) owner->sendEvent(2, 8, 0, 0);
  return -1;
}

// Closing hides the panel and keeps the object. The button and the option bit are reset before the
// event, so a listener finds the new state.
int InfoDlg::onClose() {
  if (owner) {
    if (ToolBar* t = owner->getCorrectionsToolbar()) t->setButtonState(302, 0);
    owner->displayFlags &= ~std::uint32_t(kfbPixelInfo);
    owner->sendEvent(2, 8, 0, 0);
  }
  hide();
  return 0;
}

// Ends the probing mode as well, or the channel view would go on holding the mouse for a panel
// that is no longer visible.
int InfoDlg::canHide() {
  if (owner && owner->getChannelView()) owner->getChannelView()->cancelPixelInfo();
  return -1;
}

int InfoDlg::onCommand(int code, int id) {
  if (code == 1 && id == kCorrectedId && correctedCheck) {
    showCorrected = correctedCheck->getCheck() != 0;
    if (owner && owner->getChannelView()) {
      ChanWnd* v = owner->getChannelView();
      // Probes the last position again, which also repaints the panel with the colour now chosen.
      owner->probePixel(v->lastInfoX, v->lastInfoY);
    }
  }
  return -1;
}

// Builds the text from the stored fields alone. The position line is always there; with pixelNone
// no value line follows it.
std::vector<InfoDlg::Row> InfoDlg::rows() const {
  std::vector<Row> out;
  out.push_back({"Pixel X, Y:", pixelValid ? format("%i, %i", pixelX, pixelY) : "N/A"});
  switch (valueKind) {
    case pixelInteger: out.push_back({"Integer:", format("%i", intValue)}); break;
    case pixelFloat: out.push_back({"Float:", format("%f", double(floatValue))}); break;
    case pixelVector3:
      out.push_back(
          {"3d vector:", format("%.3f, %.3f, %.3f", double(vector3[0]), double(vector3[1]), double(vector3[2]))});
      break;
    case pixelVector2:
      out.push_back({"2d vector:", format("%.3f, %.3f", double(vector2[0]), double(vector2[1]))});
      break;
    case pixelColorRGB:
    case pixelColorRGBA: {
      const float* c = showCorrected ? correctedColor : color;
      const bool rgba = valueKind == pixelColorRGBA;
      const double r = c[0], g = c[1], b = c[2], a = c[3];
      out.push_back(
          {"Color (float):", rgba ? format("%.3f, %.3f, %.3f, %.3f", r, g, b, a) : format("%.3f, %.3f, %.3f", r, g, b),
           showCorrected});
      // The same component at both depths: 0.5 gives 32768, then 128.
      for (int scale : {65536, 256}) {
        const int l[4] = {level(c[0], scale), level(c[1], scale), level(c[2], scale), level(c[3], scale)};
        out.push_back({scale == 256 ? "Color (8-bit):" : "Color (16-bit):",
                       rgba ? format("%i, %i, %i, %i", l[0], l[1], l[2], l[3]) : format("%i, %i, %i", l[0], l[1], l[2]),
                       showCorrected});
      }
      // Packs the 8-bit levels as red, green, blue: 1.0, 0.5, 0.0 gives 255, 128, 0 and so
      // #FF8000. Alpha is left out.
      const int web = (level(c[0], 256) << 16) + (level(c[1], 256) << 8) + level(c[2], 256);
      out.push_back({"Color (Web):", format("#%06X", unsigned(web)), showCorrected});
      break;
    }
    default: break;
  }
  return out;
}

// Draws in two passes, labels in the plain font and then values in bold, so the font is switched
// once. ys carries the line tops from the first pass to the second.
int InfoDlg::paint(QX_GUI::PaintStruct* ctx) {
  GenWnd::paint(ctx);
  if (!ctx) return 0;
  const auto& metrics = QX_GUI::GuiMetrics::instance();
  const int m = metrics.margin();
  QX_GUI::FontDesc font;
  getDefaultFont(0, &font);
  font.pointSize = metrics.fontSize(0);
  font.weight = 0;
  ctx->setFont(font);
  const std::int32_t textColour = std::int32_t(getSystemColor(7));
  ctx->setTextColour(textColour);
  int wL = 0, hL = 0;
  ctx->getTextExtent("Color (16-bit):", &wL, &hL);
  int hC = 0;
  if (correctedCheck) {
    int cw = 0;
    correctedCheck->getClientSize(&cw, &hC);
  }
  // The extents only grow here, so the panel does not shrink and jump as shorter values pass under
  // the pointer.
  auto extend = [&](int x, int y, const std::string& text) {
    int w = 0, h = 0;
    ctx->getTextExtent(text.c_str(), &w, &h);
    extentRight = std::max(extentRight, x + w);
    extentBottom = std::max(extentBottom, y + h);
  };
  const std::vector<Row> shown = rows();
  int y = m + hC + 6;
  std::vector<int> ys;
  for (const Row& r : shown) {
    ys.push_back(y);
    ctx->drawText(m, y, r.label.c_str(), 0, nullptr);
    extend(m, y, r.label);
    y += hL + 3;
  }
  QX_GUI::FontDesc bold = font;
  bold.weight = 2;
  ctx->setFont(bold);
  const int xv = m + wL + 5;
  for (std::size_t i = 0; i < shown.size(); i++) {
    ctx->setTextColour(shown[i].red ? 0xFF0000 : textColour);
    ctx->drawText(xv, ys[i], shown[i].value.c_str(), 0, nullptr);
    extend(xv, ys[i], shown[i].value);
  }
  // Sets both dimensions even if just one was too small.
  if (clientWidth < m + extentRight || clientHeight < m + extentBottom) setSize(m + extentRight, m + extentBottom);
  return 0;
}

// ---- the probe

void KFBWnd::attachInfoDlg(InfoDlg* dlg) {
  // The same panel is kept twice: infoDlg is what the probe fills, pixelInfo is what
  // setDisplayFlags and canHide show and hide.
  infoDlg = dlg;
  pixelInfo = dlg;
}

void KFBWnd::clearProbe() {
  if (!infoDlg) return;
  infoDlg->pixelX = infoDlg->pixelY = 0;
  infoDlg->pixelValid = 0;
  infoDlg->valueKind = pixelNone;
  infoDlg->invalidate(nullptr, 0);
}

// Finds the image, checks channel and position, then fills the panel. A failed check clears the
// panel so that no old value stays on view. From the point where the image is chosen, each exit
// has to call release().
void KFBWnd::probePixel(int mx, int my) {
  ChanWnd* v = channelView;
  if (!v) return;
  KFBCore* c = v->getCore();
  if (!c) {
    clearProbe();
    return;
  }
  KUtils::KLRegionData* image = nullptr;
  // Set when the image came from acquireImage, as only that one is given back; the comparison
  // images are used without acquiring them.
  bool held = false;
  if (compareEnabled) {
    int cw = 0, ch = 0;
    v->getViewSize(cw, ch);
    // The divider is a fraction of the view: at 0.5 and a width of 1000, mx 499 falls on side A
    // and 500 on side B.
    const bool sideA = compareVertical ? my < ch * v->divider : mx < cw * v->divider;
    const int index = sideA ? compareIndexA : compareIndexB;
    if (index >= 0) image = sideA ? compareImageA : compareImageB;
  }
  // Also taken in compare mode when the chosen side has no index or no image.
  if (!image) {
    image = c->acquireImage();
    held = true;
  }
  auto release = [&] {
    if (held) c->releaseImage();
  };
  const int channel = v->getChannel();
  if (!image || channel < 0 || channel >= image->channelCount()) {
    clearProbe();
    release();
    return;
  }
  int px = mx, py = my;
  v->windowToImage(px, py, false);
  // Must come before the buffer is indexed below: a position beside the image would otherwise
  // address another row or run past the end.
  if (px < 0 || py < 0 || px >= image->getWidth() || py >= image->getHeight()) {
    clearProbe();
    release();
    return;
  }
  if (!infoDlg) {
    release();
    return;
  }
  InfoDlg& d = *infoDlg;
  d.pixelX = px;
  d.pixelY = py;
  d.pixelValid = 1;
  d.invalidate(nullptr, 0);
  const KUtils::KLRegionChannel* info = image->getChannel(channel);
  KUtils::ChunkedBuffer* buffer = image->getChannelBuffer(channel);
  if (info && buffer) {
    // Pixels are stored row by row: px = 3, py = 2 in an image 100 wide is element 203.
    const unsigned char* e = buffer->element(px + py * image->getWidth());
    float f[4] = {};
    // Copied bytewise because e is a plain byte pointer with no promise of float alignment. n must
    // not exceed the four floats of f.
    auto floats = [&](int n) { std::memcpy(f, e, sizeof(float) * std::size_t(n)); };
    // Keeps the raw colour and corrects a copy, sRGB included. The alpha channel and flagged
    // channels skip the corrections, so both colours are then equal.
    auto corrected = [&](float alpha) {
      d.color[0] = f[0], d.color[1] = f[1], d.color[2] = f[2], d.color[3] = alpha;
      std::copy(d.color, d.color + 4, d.correctedColor);
      if (info->alias != kAlphaChannelId && !(info->flags & kUncorrectedFlag))
        applyCorrections(d.correctedColor, 1, px, py, true);
    };
    switch (info->type) {
      case 1:
        floats(1);
        d.floatValue = f[0];
        d.valueKind = pixelFloat;
        break;
      case 2:
        floats(3);
        corrected(0.0f);
        // This type stores no alpha, so both colours get 1 in place of the 0 passed above.
        d.color[3] = d.correctedColor[3] = 1.0f;
        d.valueKind = pixelColorRGB;
        break;
      case 3:
        floats(2);
        d.vector2[0] = f[0], d.vector2[1] = f[1];
        d.valueKind = pixelVector2;
        break;
      case 4:
        std::memcpy(&d.intValue, e, sizeof(d.intValue));
        d.valueKind = pixelInteger;
        break;
      case 5:
        floats(3);
        std::copy(f, f + 3, d.vector3);
        d.valueKind = pixelVector3;
        break;
      case 6:
        floats(4);
        corrected(f[3]);
        d.valueKind = pixelColorRGBA;
        break;
      default: break;
    }
    d.invalidate(nullptr, 0);
  }
  release();
}

// The position is stored even without an owner; InfoDlg::onCommand reads it when the check box
// changes.
void ChanWnd::showPixelInfo(int x, int y) {
  lastInfoX = x;
  lastInfoY = y;
  if (owner) owner->probePixel(x, y);
}

// The mouse is released only if this view had captured it, so the call does no harm when no probe
// is running.
void ChanWnd::cancelPixelInfo() {
  if (mouseCaptured) releaseMouse();
  pixelInfoMode = false;
  mouseCaptured = false;
}
