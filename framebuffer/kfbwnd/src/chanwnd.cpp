/*
 * Shows the frame buffer's image or preview in a window that zooms and scrolls, and converts
 * between window and image coordinates. Zoom is fixed point with 1024 as 100%; panX and panY count
 * zoomed pixels and are negative when a small image is centred. Changes to zoom, pan or region do
 * not draw: they scroll or invalidate, and the drawing follows in paint(). That passes each update
 * rectangle to paintRect(), which lays down the picture, the background around it, the buckets,
 * and last the divider or the region.
 */
#include "kfbwnd/chanwnd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kfbwnd/kfbwnd.h"
#include "kfbwnd/stamp.h"
#include "kimage/kfbcore.h"
#include "kutils/colcor.h"
#include "kutils/imagetorgb24.h"
#include "kutils/klregiondata.h"

namespace {

constexpr int kAlphaId = 125;
// A channel with this flag is drawn without the owner's colour corrections.
constexpr int kNoCorrectionFlag = 0x10;

// Holds the core's image for one paint; every acquire is released.
class ImageHold {
 public:
  explicit ImageHold(KFBCore* c) : core(c), image(c ? c->acquireImage() : nullptr) {}
  // Releases even when the acquired image is null, and covers the early returns in paintImage.
  // Copying is disabled because a second holder would release twice.
  ~ImageHold() {
    if (core) core->releaseImage();
  }
  ImageHold(const ImageHold&) = delete;
  ImageHold& operator=(const ImageHold&) = delete;
  KFBCore* core;
  KUtils::KLRegionData* image;
};

// Modes 1 and 2 give the two eyes complementary colours, red with cyan and green with magenta;
// other modes use white for both.
std::uint32_t stereoLeftColour(int mode) { return mode == 1 ? 0xFF0000 : mode == 2 ? 0x00FF00 : 0xFFFFFF; }
std::uint32_t stereoRightColour(int mode) { return mode == 1 ? 0x00FFFF : mode == 2 ? 0xFF00FF : 0xFFFFFF; }

}  // namespace

ChanWnd::ChanWnd() { setClassName("KFBChannelView"); }

ChanWnd::~ChanWnd() = default;

int ChanWnd::create(KFBWnd* o, GUIHandler* handler, QX_GUI::GenWnd* parent, const char* text) {
  // The owner is stored first so that a handler running during creation already finds it.
  owner = o;
  // A child with both scroll bars.
  return createNative(handler, parent, text, 0x1B8, 0, 0, -1, -1, -1, -1);
}

int ChanWnd::onCreate() {
  int w = 0, h = 0, cw = 0, chh = 0;
  getSize(&w, &h);
  getClientSize(&cw, &chh);
  // Kept so that updateScrollbars can work from the outer size and decide for itself how much room
  // the scroll bars take.
  borderWidth = std::max(0, w - cw);
  borderHeight = std::max(0, h - chh);
  setScrollbar(1, 0, 1, 1, 1);
  setScrollbar(0, 0, 1, 1, 1);
  divider = 0.5f;
  backgroundColor = getSystemColor(8);
  return -1;
}

int ChanWnd::onSize(int width, int height) {
  updateScrollbars();
  // The divider is a fraction of the view, so a new size moves the line.
  if (owner && owner->compareEnabled) invalidateDividerStrip(divider, divider);
  if (owner) owner->sendEvent(2, 13, width, height);
  return -1;
}

void ChanWnd::getViewSize(int& width, int& height) {
  // The override counts only if both values are set; a negative one means the real client size.
  if (overrideWidth >= 0 && overrideHeight >= 0) {
    width = overrideWidth;
    height = overrideHeight;
    return;
  }
  width = height = 0;
  getClientSize(&width, &height);
}

double ChanWnd::aspect() const {
  if (!core || !owner || !owner->usePixelAspect) return 1.0;
  const double a = core->getPixelAspect();
  // A missing, infinite or negative ratio becomes 1.0, so getDisplayHeight can divide by the
  // result.
  return std::isfinite(a) && a > 0 ? a : 1.0;
}

int ChanWnd::configuredWidth() const {
  if (!core) return 0;
  const int w = core->getWidth();
  return owner && owner->stereoMode ? w / 2 : w;
}

// The pixel aspect shrinks one side and never enlarges the other: 0.5 turns a width of 1920 into
// 960 here, and 2.0 turns a height of 1080 into 540 in getDisplayHeight.
int ChanWnd::getDisplayWidth() const {
  if (!core) return 0;
  int w = core->getImageWidth();
  if (owner && owner->stereoMode) w /= 2;
  const double a = aspect();
  if (a < 1.0) w = static_cast<int>(w * a);
  return w;
}

int ChanWnd::getDisplayHeight() const {
  if (!core) return 0;
  int h = core->getImageHeight();
  const double a = aspect();
  if (a > 1.0) h = static_cast<int>(h / a);
  return h;
}

int ChanWnd::getShownWidth() const { return configuredWidth(); }
int ChanWnd::getShownHeight() const { return core ? core->getHeight() : 0; }

// Image coordinates refer to the core's full size, while the image held may be of another size, so
// both ratios enter. With a full width of 1920, a display width of 960 and zoom 2048, x = 100
// becomes 100 * 2 * 960 / 1920 = 100. An empty size gives 0 instead of a division by zero.
void ChanWnd::imageToZoomed(int& x, int& y, bool roundUp) const {
  const double cw = configuredWidth(), chh = getShownHeight();
  const double iw = getDisplayWidth(), ih = getDisplayHeight();
  const double gx = cw > 0 ? x * double(zoom) * iw / (cw * 1024.0) : 0.0;
  const double gy = chh > 0 ? y * double(zoom) * ih / (chh * 1024.0) : 0.0;
  auto round = [roundUp](double v) {
    const double r = roundUp ? std::ceil(v) : std::floor(v);
    // Converting a double outside the range of int is undefined, so the value is limited before
    // the cast.
    return static_cast<int>(std::clamp(r, -2147483647.0, 2147483647.0));
  };
  x = round(gx);
  y = round(gy);
}

void ChanWnd::imageToWindow(int& x, int& y, bool roundUp) const {
  imageToZoomed(x, y, roundUp);
  x -= panX;
  y -= panY;
}

// The inverse of imageToWindow: the pan is added before scaling. Callers round the near corner
// down and the far one up to cover partly visible pixels. With equal sizes, zoom 4096 and no pan,
// x = 10 is image position 2.5, giving 2 or 3.
void ChanWnd::windowToImage(int& x, int& y, bool roundUp) const {
  const double cw = configuredWidth(), chh = getShownHeight();
  const double iw = getDisplayWidth(), ih = getDisplayHeight();
  const double sx = double(x) + panX, sy = double(y) + panY;
  const double gx = iw > 0 ? sx * 1024.0 * cw / (double(zoom) * iw) : 0.0;
  const double gy = ih > 0 ? sy * 1024.0 * chh / (double(zoom) * ih) : 0.0;
  auto round = [roundUp](double v) {
    const double r = roundUp ? std::ceil(v) : std::floor(v);
    return static_cast<int>(std::clamp(r, -2147483647.0, 2147483647.0));
  };
  x = round(gx);
  y = round(gy);
}

// Zooms so that the image point under window position x, y stays there. Without an image the zoom
// is held at 1024. An unchanged zoom still refreshes the title, which also shows the image size.
void ChanWnd::setZoom(int z, int x, int y) {
  if (!core || !core->hasImage()) z = 1024;
  z = std::clamp(z, kMinZoom, kMaxZoom);
  if (z == zoom) {
    updateTitle();
    return;
  }
  // x + panX is the point's position in the zoomed image; it is scaled and x is taken off again.
  // Going from 1024 to 2048 at x = 100 with no pan gives 200 - 100 = 100. This needs the old zoom,
  // so zoom is assigned afterwards.
  panX = static_cast<int>(static_cast<long long>(z) * (static_cast<long long>(x) + panX) / zoom - x);
  panY = static_cast<int>(static_cast<long long>(z) * (static_cast<long long>(y) + panY) / zoom - y);
  zoom = z;
  const long long W = static_cast<long long>(getDisplayWidth()) * zoom / 1024;
  const long long H = static_cast<long long>(getDisplayHeight()) * zoom / 1024;
  int w = 0, h = 0;
  getViewSize(w, h);
  // The far edge is limited first and 0 applied last, so an image smaller than the view ends at 0
  // and updateScrollbars then centres it.
  if (w + panX >= W) panX = static_cast<int>(W - w);
  if (h + panY >= H) panY = static_cast<int>(H - h);
  panX = std::max(panX, 0);
  panY = std::max(panY, 0);
  updateScrollbars();
  updateTitle();
  invalidate(nullptr, 0);
}

// Settles the pan for the present sizes, then moves or repaints the picture and sets both bars.
// Call it after changing panX or panY, as it is what brings the screen into line with them.
void ChanWnd::updateScrollbars() {
  if (!core) return;
  int ow = 0, oh = 0;
  if (overrideWidth >= 0 && overrideHeight >= 0) {
    ow = overrideWidth + borderWidth;
    oh = overrideHeight + borderHeight;
  } else {
    getSize(&ow, &oh);
  }
  int w = ow - borderWidth, h = oh - borderHeight;
  const int W = static_cast<int>(static_cast<long long>(getDisplayWidth()) * zoom / 1024);
  const int H = static_cast<int>(static_cast<long long>(getDisplayHeight()) * zoom / 1024);
  const int barH = getNativeWindow() ? getSystemMetric(5) : 0, barW = getNativeWindow() ? getSystemMetric(4) : 0;
  bool horizontal = false, vertical = false;
  // One bar takes room from the other direction, so a second pass is needed. An image of 795 x 700
  // in a view of 800 x 600 first needs the vertical bar; if that takes 16 pixels, 784 are left for
  // 795 and the horizontal bar follows.
  for (int pass = 0; pass < 2; ++pass) {
    if (!horizontal && w < W) {
      horizontal = true;
      h -= barH;
    }
    if (!vertical && h < H) {
      vertical = true;
      w -= barW;
    }
  }
  // A larger view centres the image by a negative pan: 800 against 400 gives -200. If the image
  // was narrower than the view last time, a leftover negative pan is raised to 0. Otherwise the
  // pan is held between 0 and the far edge.
  if (w > W)
    panX = -((w - W) / 2);
  else if (W < lastClientWidth)
    panX = std::max(panX, 0);
  else
    panX = std::max(std::min(panX, W - w), 0);
  if (h > H)
    panY = -((h - H) / 2);
  else if (H < lastClientHeight)
    panY = std::max(panY, 0);
  else
    panY = std::max(std::min(panY, H - h), 0);
  lastClientWidth = w;
  lastClientHeight = h;
  if (panX != drawnPanX || panY != drawnPanY) {
    // drawnPanX and drawnPanY say where the picture on screen was drawn. At the same zoom it can
    // be shifted by the difference; at another zoom the old pixels are of no use and all is
    // repainted.
    if (zoom == drawnZoom) {
      scrollBy(drawnPanX - panX, drawnPanY - panY);
    } else {
      invalidate(nullptr, 0);
      drawnZoom = zoom;
    }
    drawnPanX = panX;
    drawnPanY = panY;
  } else if (zoom != drawnZoom) {
    // The pan is unchanged, so just the zoom is noted; the repaint comes from setZoom, which
    // invalidates the view after this call.
    drawnZoom = zoom;
  }
  // A centred image has a negative pan, which the bar shows as position 0.
  setScrollbar(1, panX >= 0 && panX < W ? panX : 0, std::max(std::min(w, W), 0), W, 1);
  setScrollbar(0, panY >= 0 && panY < H ? panY : 0, std::max(std::min(h, H), 0), H, 1);
}

int ChanWnd::onScroll(int horizontal, int position) {
  const int oldX = panX, oldY = panY;
  if (horizontal == 1)
    panX = drawnPanX = position;
  else
    panY = drawnPanY = position;
  scrollBy(oldX - panX, oldY - panY);
  // The divider must not travel with the scrolled pixels, so the whole view is repainted while
  // comparing.
  if (owner && owner->compareEnabled) invalidate(nullptr, 0);
  return -1;
}

void ChanWnd::updateTitle() {
  if (!owner || !core) return;
  char title[256];
  if (core->hasImage())
    std::snprintf(title, sizeof(title), "%sKalo frame buffer - [%i%% of %i x %i]", owner->getTitlePrefix(),
                  zoom * 100 / 1024, core->getWidth(), core->getHeight());
  else
    std::snprintf(title, sizeof(title), "%sKalo frame buffer - [preview of %i x %i]", owner->getTitlePrefix(),
                  core->getWidth(), core->getHeight());
  owner->setText(title);
}

void ChanWnd::clampToImage(int& x, int& y) const {
  if (!core) return;
  x = std::clamp(x, 0, core->getImageWidth());
  y = std::clamp(y, 0, core->getImageHeight());
}

void ChanWnd::orderCorners(int& x0, int& y0, int& x1, int& y1) {
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
}

void ChanWnd::invalidateImageRect(int x0, int y0, int x1, int y1) {
  // An empty or reversed rectangle is ignored, so callers put the corners in order first.
  if (!getNativeWindow() || !core || x0 >= x1 || y0 >= y1) return;
  imageToWindow(x0, y0, false);
  imageToWindow(x1, y1, true);
  // With the far corner rounded up, the extra pixel takes in an outline drawn on that edge.
  const QX_GUI::Rect r{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  invalidate(&r, 0);
}

void ChanWnd::addHook(ChanWndHook* hook) {
  if (hook) hooks.push_back(hook);
}

void ChanWnd::removeHook(ChanWndHook* hook) {
  for (std::size_t i = 0; i < hooks.size(); ++i)
    if (hooks[i] == hook) {
      // The last hook moves into the gap, so removal changes the order in which the remaining
      // hooks are asked. A hook added twice loses one entry per call.
      hooks[i] = hooks.back();
      hooks.pop_back();
      return;
    }
}

void ChanWnd::addMenuExtension(ChanWndMenuExtension* extension) {
  // With lastId 0 the extension owns no command until showExtensionMenu hands out the ranges.
  if (extension) menuExtensions.push_back({extension, 0});
}

void ChanWnd::removeMenuExtension(ChanWndMenuExtension* extension) {
  for (std::size_t i = 0; i < menuExtensions.size(); ++i)
    if (menuExtensions[i].extension == extension) {
      menuExtensions[i] = menuExtensions.back();
      menuExtensions.pop_back();
      return;
    }
}

// ---- the region rectangle

void ChanWnd::setRegion(int xa, int ya, int xb, int yb) {
  // Corners set here are sorted, but a drag may leave them in either order, so readers still go
  // through orderCorners. Nothing is repainted here.
  regionX0 = std::min(xa, xb);
  regionX1 = std::max(xa, xb);
  regionY0 = std::min(ya, yb);
  regionY1 = std::max(ya, yb);
  regionShown = true;
}

// Gives the region in image units, or with inView in window pixels, which needs a core. The width
// is the distance between the edges, so the right edge lies at x + width.
bool ChanWnd::getRegionRect(QX_GUI::Rect& out, bool inView) const {
  int x0 = regionX0, y0 = regionY0, x1 = regionX1, y1 = regionY1;
  orderCorners(x0, y0, x1, y1);
  if (inView) {
    if (!core) return false;
    const int iw = core->getImageWidth(), ih = core->getImageHeight();
    x0 = std::clamp(x0, 0, iw), x1 = std::clamp(x1, 0, iw);
    y0 = std::clamp(y0, 0, ih), y1 = std::clamp(y1, 0, ih);
    imageToWindow(x0, y0, false);
    imageToWindow(x1, y1, false);
  }
  out = QX_GUI::Rect{std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};
  return true;
}

// getRegionRect does not look at regionShown, so the flag can be cleared first and the old outline
// is still invalidated. The outline covers width + 1 pixels, and one more on each side makes the +
// 3.
void ChanWnd::invalidateRegion(bool clear) {
  if (!regionShown) return;
  if (clear) regionShown = false;
  if (!getNativeWindow() || !core) return;
  QX_GUI::Rect r;
  if (!getRegionRect(r, true)) return;
  // The outline and the labels inside it, one pixel around.
  const QX_GUI::Rect area{r.x - 1, r.y - 1, r.width + 3, r.height + 3};
  if (area.width > 0 && area.height > 0) invalidate(&area, 0);
}

// ---- painting

int ChanWnd::paint(QX_GUI::PaintStruct* context) {
  if (!context) return -1;
  struct Visit final : QX_GUI::RectVisitor {
    ChanWnd* view;
    QX_GUI::PaintStruct* ctx;
    int count = 0;
    void visit(const QX_GUI::Rect& r) override {
      ++count;
      view->paintRect(*ctx, r);
    }
  } visit;
  visit.view = this;
  visit.ctx = context;
  forEachUpdateRect(&visit);
  // If no update rectangle is reported, the whole view is painted.
  if (visit.count == 0) {
    int w = 0, h = 0;
    getViewSize(w, h);
    paintRect(*context, QX_GUI::Rect{0, 0, w, h});
  }
  return -1;
}

void ChanWnd::paintRect(QX_GUI::PaintStruct& ctx, const QX_GUI::Rect& rect) {
  int W = 0, H = 0;
  getViewSize(W, H);
  const bool hasImage = core && core->hasImage();
  if (!core || (!hasImage && !core->getDisplayCopy())) {
    // With neither image nor preview the view is filled with the system colour and crossed out in
    // red.
    const std::uint32_t sys = getSystemColor(8);
    ctx.setBrush(static_cast<std::int32_t>(sys));
    ctx.setPen(static_cast<std::int32_t>(sys), 1);
    ctx.drawRect(0, 0, W, H);
    ctx.setPen(0xFF0000, 3);
    ctx.drawLine(0, 0, W, H);
    ctx.drawLine(0, H, W, 0);
    return;
  }
  if (hasImage)
    paintImage(ctx, rect);
  else
    paintPreview(ctx);
  // The background fills only the area outside the picture, while buckets, divider and region lie
  // on top and must come later. paintBuckets uses core unchecked, relying on the return above.
  paintBackground(ctx, W, H);
  paintBuckets(ctx);
  if (owner && owner->compareEnabled)
    paintDivider(ctx, W, H);
  else
    paintRegion(ctx);
}

void ChanWnd::paintPreview(QX_GUI::PaintStruct& ctx) {
  const unsigned char* preview = core->getDisplayCopy();
  const int w = core->getDisplayWidth(), h = core->getDisplayHeight();
  if (!preview || w <= 0 || h <= 0) return;
  // The corrections work in place, so they run on a copy and the core's preview stays as it was.
  std::vector<unsigned char> copy(preview, preview + std::size_t(w) * std::size_t(h) * 3);
  if (owner && owner->anyCorrectionOn()) {
    for (ColCor* c : owner->correctionChain)
      if (c) c->setImageSize(w, h);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        unsigned char* p = &copy[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3];
        float rgb[3] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
        for (ColCor* c : owner->correctionChain)
          if (c) c->apply(rgb, nullptr, 1, x, y, 0);
        for (int k = 0; k < 3; ++k) {
          // Scaling by 256 and cutting off the fraction returns an uncorrected byte unchanged: 100
          // / 255 * 256 is 100.4, which gives 100, and 255 gives 256, limited to 255. Values that
          // are not finite become 0.
          const float v = rgb[k] * 256.0f;
          p[k] = static_cast<unsigned char>(std::isfinite(v) ? std::clamp(v, 0.0f, 255.0f) : 0.0f);
        }
      }
  }
  ctx.drawImageRGB(-panX, -panY, w, h, copy.data());
}

void ChanWnd::paintBackground(QX_GUI::PaintStruct& ctx, int W, int H) {
  const int zw = static_cast<int>(static_cast<long long>(getDisplayWidth()) * zoom / 1024);
  const int zh = static_cast<int>(static_cast<long long>(getDisplayHeight()) * zoom / 1024);
  ctx.setBrush(static_cast<std::int32_t>(backgroundColor));
  ctx.setPen(static_cast<std::int32_t>(backgroundColor), 1);
  auto fill = [&](int x0, int y0, int x1, int y1) {
    if (x1 > x0 && y1 > y0) ctx.drawRectCorners(x0, y0, x1, y1);
  };
  // Top and bottom run the full width, left and right just the image's height, so the strips do
  // not overlap. An image of 400 x 300 centred in 800 x 600 leaves 150 above and below and 200 on
  // each side. Strips without area are dropped by fill.
  fill(0, 0, W, -panY);
  fill(0, zh - panY, W, H);
  fill(0, -panY, -panX, zh - panY);
  fill(zw - panX, -panY, W, zh - panY);
}

void ChanWnd::paintImage(QX_GUI::PaintStruct& ctx, const QX_GUI::Rect& u) {
  // Held until the function returns, since the channel buffers used below belong to this image.
  ImageHold hold(core);
  KUtils::KLRegionData* img = hold.image;
  if (!img) return;
  const bool stereo = owner && owner->stereoMode;
  const int iw = stereo ? img->width / 2 : img->width, ih = img->height;
  const int zw = static_cast<int>(static_cast<long long>(iw) * zoom / 1024);
  const int zh = static_cast<int>(static_cast<long long>(ih) * zoom / 1024);
  int W = 0, H = 0;
  getViewSize(W, H);
  const bool compare = owner && owner->compareEnabled;
  // The visible part in image pixels, and back in view pixels.
  int x0 = u.x, y0 = u.y, x1 = u.x + u.width, y1 = u.y + u.height;
  // The update rectangle is widened to whole image pixels and later converted back, so the drawn
  // block may reach past it. At zoom 4096 with no pan and equal sizes, 10 to 21 becomes image
  // pixels 2 to 6 and then view pixels 8 to 24.
  windowToImage(x0, y0, false);
  windowToImage(x1, y1, true);
  int dx = static_cast<int>(W * divider), dy = static_cast<int>(H * divider);
  const bool dxLow = dx <= u.x, dyLow = dy <= u.y;
  // The divider is pulled into the update rectangle. One lying beyond the right edge becomes that
  // edge, rounds up like x1 and leaves the second part empty.
  dx = std::clamp(dx, u.x, u.x + u.width);
  dy = std::clamp(dy, u.y, u.y + u.height);
  windowToImage(dx, dy, !(dxLow && dyLow));
  x0 = std::clamp(x0, 0, iw), x1 = std::clamp(x1, 0, iw), dx = std::clamp(dx, 0, iw);
  y0 = std::clamp(y0, 0, ih), y1 = std::clamp(y1, 0, ih), dy = std::clamp(dy, 0, ih);
  int wx0 = x0, wy0 = y0, wx1 = x1, wy1 = y1, vdx = dx, vdy = dy;
  imageToWindow(wx0, wy0, false);
  imageToWindow(wx1, wy1, true);
  imageToWindow(vdx, vdy, !(dxLow && dyLow));
  const int bw = wx1 - wx0, bh = wy1 - wy0;
  if (bw <= 0 || bh <= 0) return;
  unsigned char mask[3] = {255, 255, 255};
  // The colour switches do not apply while alpha is shown, so the mask then stays full.
  if (!alphaChannelShown) {
    if (!showRed) mask[0] = 0;
    if (!showGreen) mask[1] = 0;
    if (!showBlue) mask[2] = 0;
  }
  int flags = monochrome ? KUtils::imageToRGB24Grey : 0;
  const std::uint32_t clampBits = owner ? owner->displayFlags & kfbClampBits : 0;
  if (clampBits == 1) flags |= KUtils::imageToRGB24Clamp;
  if (clampBits == 2) flags |= KUtils::imageToRGB24ClampView;
  // The low two bits of the stereo mode travel in bits 4 and 5 of the flags, so mode 2 becomes
  // 0x20.
  if (owner) flags |= (owner->stereoMode & 3) << 4;
  const int alphaIndex = img->findChannelByAlias(kAlphaId);
  const KUtils::KLRegionChannel* shown = img->getChannel(channel);
  const bool corrections = owner && owner->anyCorrectionOn() && shown && !(shown->flags & kNoCorrectionFlag);
  ColCor* const* chain = nullptr;
  int chainCount = 0;
  if (corrections) {
    // The corrections learn the image size before imageToRGB24 runs them; empty slots in the chain
    // are skipped.
    for (ColCor* c : owner->correctionChain)
      if (c) c->setImageSize(iw, ih);
    chain = owner->correctionChain.data();
    chainCount = static_cast<int>(owner->correctionChain.size());
  }
  if (!compare) {
    std::vector<unsigned char> buffer(std::size_t(bw) * std::size_t(bh) * 3, 0);
    if (shown && shown->buffer) {
      KUtils::imageToRGB24(0, shown->type, shown->alias, shown->buffer,
                           alphaIndex >= 0 ? img->getChannelBuffer(alphaIndex) : nullptr, img->width, img->height, x0,
                           y0, x1 - x0, y1 - y0, buffer.data(), bw, bh, mask, flags, chain, chainCount, 0);
      // The pan is added to get positions in the whole zoomed image, so stamp and texts keep their
      // place whichever part is being painted.
      const TextRect rect{wx0 + panX, wy0 + panY, wx1 + panX, wy1 + panY, bw};
      // Stamp and texts are drawn into the buffer and reach the screen together with the image in
      // one call.
      if (owner && (owner->displayFlags & kfbStampApplied)) owner->stamp.draw(zw, zh, rect, buffer.data());
      if (owner) owner->overlayTexts.draw(zw, zh, rect, buffer.data(), stampRGB8, false);
      ctx.drawImageRGB(wx0, wy0, bw, bh, buffer.data());
    } else {
      const std::uint32_t sys = getSystemColor(8);
      ctx.setBrush(static_cast<std::int32_t>(sys));
      ctx.setPen(static_cast<std::int32_t>(sys), 1);
      ctx.drawRect(wx0, wy0, bw, bh);
    }
    return;
  }
  // A/B: the first image above or left of the divider, the second beyond.
  KUtils::KLRegionData* first = owner->compareSwapped ? owner->compareImageB : owner->compareImageA;
  KUtils::KLRegionData* second = owner->compareSwapped ? owner->compareImageA : owner->compareImageB;
  const int firstIndex = owner->compareSwapped ? owner->compareIndexB : owner->compareIndexA;
  const int secondIndex = owner->compareSwapped ? owner->compareIndexA : owner->compareIndexB;
  // A negative index or a missing image stands for the live one, the same rule as in primaryImage
  // and secondaryImage.
  if (firstIndex < 0 || !first) first = img;
  if (secondIndex < 0 || !second) second = img;
  int chA = channel, chB = channel;
  if (channel >= 0 && channel < static_cast<int>(owner->compareChannelMap.size())) {
    // The pairs hold A's index first, so they are swapped along with the images.
    chA = owner->compareChannelMap[std::size_t(channel)].first;
    chB = owner->compareChannelMap[std::size_t(channel)].second;
    if (owner->compareSwapped) std::swap(chA, chB);
  }
  const KUtils::KLRegionChannel* ca = first->getChannel(chA);
  const KUtils::KLRegionChannel* cb = second->getChannel(chB);
  if (!ca || !cb || !ca->buffer || !cb->buffer) return;
  auto part = [&](KUtils::KLRegionData* im, const KUtils::KLRegionChannel* c, int sx0, int sy0, int sx1, int sy1,
                  int px, int py, int pw, int ph) {
    if (pw <= 0 || ph <= 0 || sx1 <= sx0 || sy1 <= sy0) return;
    // Source coordinates are in live image pixels and are scaled to this image by the ratio of the
    // widths. For an image 960 wide against a live one of 1920, s is 0.5 and x = 100 is read at
    // 50.
    const float s = iw > 0 ? float(stereo ? im->width / 2 : im->width) / float(iw) : 1.0f;
    std::vector<unsigned char> buf(std::size_t(pw) * std::size_t(ph) * 3);
    // The buffer starts out in the background colour, which shows wherever the conversion writes
    // nothing.
    for (std::size_t i = 0; i < buf.size(); i += 3) {
      buf[i] = static_cast<unsigned char>(backgroundColor >> 16);
      buf[i + 1] = static_cast<unsigned char>(backgroundColor >> 8);
      buf[i + 2] = static_cast<unsigned char>(backgroundColor);
    }
    const int a = im->findChannelByAlias(kAlphaId);
    KUtils::imageToRGB24(0, c->type, c->alias, c->buffer, a >= 0 ? im->getChannelBuffer(a) : nullptr, im->width,
                         im->height, int(sx0 * s), int(sy0 * s), int((sx1 - sx0) * s), int((sy1 - sy0) * s), buf.data(),
                         pw, ph, mask, flags, chain, chainCount, 0);
    ctx.drawImageRGB(px, py, pw, ph, buf.data());
  };
  if (owner->compareVertical) {
    // "Compare vertical": a horizontal divider, the first image on top.
    part(first, ca, x0, y0, x1, dy, wx0, wy0, bw, vdy - wy0);
    part(second, cb, x0, dy, x1, y1, wx0, vdy, bw, wy1 - vdy);
  } else {
    part(first, ca, x0, y0, dx, y1, wx0, wy0, vdx - wx0, bh);
    part(second, cb, dx, y0, x1, y1, vdx, wy0, wx1 - vdx, bh);
  }
}

void ChanWnd::paintBuckets(QX_GUI::PaintStruct& ctx) {
  if (!owner) return;
  const int fullWidth = core->getImageWidth(), half = fullWidth / 2;
  const int mode = owner->stereoMode;
  // Draws a bucket as full top and bottom lines with short arms at the corners. The far edges are
  // exclusive, hence the - 1. The arms are 5 pixels long from a height of 10 up and shorter below
  // that: a height of 6 gives 6 / 2 - 1 = 2, so they do not meet.
  auto marker = [&](int x0, int y0, int x1, int y1, std::uint32_t colour, const std::string& name) {
    int F = x0, E = y0, P = x1, O = y1;
    imageToWindow(F, E, false);
    imageToWindow(P, O, false);
    if (P - 1 < F || O - 1 < E) return;
    const int d = O - E;
    const int q = d >= 10 ? 5 : std::max(d / 2 - 1, -1);
    ctx.setPen(static_cast<std::int32_t>(colour), 1);
    ctx.setBrush(-1);
    ctx.drawLine(F, E + q, F, E);
    ctx.drawLine(F, E, P - 1, E);
    ctx.drawLine(P - 1, E, P - 1, E + q);
    ctx.drawLine(F, O - q - 1, F, O - 1);
    ctx.drawLine(F, O - 1, P - 1, O - 1);
    ctx.drawLine(P - 1, O - 1, P - 1, O - q - 1);
    // The name is left out when the box has no room inside its margins; otherwise it is clipped to
    // them.
    if (!name.empty() && P - F - 5 > 0 && d - 5 > 0) {
      const QX_GUI::Rect clip{F + 2, E + 2, P - F - 5, d - 5};
      ctx.drawText(P - 3, E + 2, name.c_str(), 2, &clip);
    }
  };
  // The lock is held while drawing because the names are used by reference. The return in marker
  // leaves just the lambda, so leave() is still reached.
  owner->bucketLock.enter();
  ctx.setDefaultFont();
  ctx.setTextColour(0xFFFFFF);
  ctx.setTextBackground(-1);
  // Counts down to 0 without the unsigned index wrapping inside the loop. The first bucket is
  // drawn last and ends up on top.
  for (std::size_t k = owner->bucketTable.size(); k-- > 0;) {
    const KFBBucket& b = owner->bucketTable[k];
    if (b.state < 0) continue;
    if (!mode) {
      marker(b.x0, b.y0, b.x1, b.y1, 0xFFFFFF, b.name);
      continue;
    }
    // In stereo the right half is laid over the left, so a bucket across the middle is drawn
    // twice. With an image 2000 wide, one from 900 to 1100 gives 900 to 1000 for the left and 0 to
    // 100 for the right.
    if (b.x0 < half) marker(b.x0, b.y0, std::min(b.x1, half), b.y1, stereoLeftColour(mode), b.name);
    if (b.x1 > half) marker(std::max(b.x0, half) - half, b.y0, b.x1 - half, b.y1, stereoRightColour(mode), b.name);
  }
  owner->bucketLock.leave();
}

void ChanWnd::paintDivider(QX_GUI::PaintStruct& ctx, int W, int H) {
  ctx.setBrush(0xFFFFFF);
  ctx.setPen(0xFFFFFF, 1);
  if (owner->compareVertical) {
    // The grips at both ends are 10 pixels square and centred on the line; invalidateDividerStrip
    // has to keep its margin wide enough for them.
    const int y = static_cast<int>(H * divider), sq = static_cast<int>(H * divider - 5);
    ctx.drawRect(0, sq, 10, 10);
    ctx.drawRect(W - 10, sq, 10, 10);
    ctx.drawLine(0, y, W, y);
  } else {
    const int x = static_cast<int>(W * divider), sq = static_cast<int>(W * divider - 5);
    ctx.drawRect(sq, 0, 10, 10);
    ctx.drawRect(sq, H - 10, 10, 10);
    ctx.drawLine(x, 0, x, H);
  }
}

void ChanWnd::paintRegion(QX_GUI::PaintStruct& ctx) {
  if (!owner || !core || !regionShown || !owner->isRegionRenderOn()) return;
  QX_GUI::Rect r;
  if (!getRegionRect(r, true)) return;
  ctx.setDefaultFont();
  ctx.setTextColour(0xFF0000);
  ctx.setTextBackground(-1);
  ctx.setPen(0xFF0000, 1);
  ctx.setBrush(-1);
  const int x1 = r.x + r.width, y1 = r.y + r.height;
  ctx.drawLine(r.x, r.y, x1, r.y);
  ctx.drawLine(x1, r.y, x1, y1);
  ctx.drawLine(x1, y1, r.x, y1);
  ctx.drawLine(r.x, y1, r.x, r.y);
  // The labels appear during a drag only. Corners 100, 50 and 300, 200 give "100:50" at the top
  // left and "200x150" at the bottom right, raised by the text height to stay inside the outline.
  if (regionDragging && r.width > 1 && r.height > 1) {
    int ix0 = regionX0, iy0 = regionY0, ix1 = regionX1, iy1 = regionY1;
    orderCorners(ix0, iy0, ix1, iy1);
    char at[100], size[100];
    std::snprintf(at, sizeof(at), "%d:%d", ix0, iy0);
    std::snprintf(size, sizeof(size), "%dx%d", ix1 - ix0, iy1 - iy0);
    ctx.setTextBackground(0);
    int tw = 0, th = 0;
    ctx.getTextExtent(size, &tw, &th);
    ctx.drawText(r.x + 1, r.y + 1, at, 1, nullptr);
    ctx.drawText(x1 - 1, y1 - 1 - th, size, 2, nullptr);
  }
}
