// The window state: the record captured from the live window and applied
// back, the settings blob of the panels' own blocks, and their stream.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kfbcorrections/ccwnd.h"
#include "kfbcorrections/curvepanel.h"
#include "kfbcorrections/panels.h"
#include "kfbcorrections/streamio.h"
#include "kfbcurves/beziercontrol.h"
#include "kfbwidgets/toolbar.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kfbwnd/lenseffects.h"
#include "qxgui/guimetrics.h"

using KFBCorrections::readWord;
using KFBCorrections::writeWord;

namespace {

constexpr int kCopyChunk = 32768;

void writeInt(PStream* s, std::int32_t v) { writeWord(s, static_cast<std::uint32_t>(v)); }

void writeDouble(PStream* s, double d) {
  std::uint64_t v = 0;
  std::memcpy(&v, &d, 8);
  writeWord(s, static_cast<std::uint32_t>(v));
  writeWord(s, static_cast<std::uint32_t>(v >> 32));
}

bool readInt(PStream* s, std::int32_t& v) {
  std::uint32_t w = 0;
  if (!readWord(s, w)) return false;
  v = static_cast<std::int32_t>(w);
  return true;
}

bool readDouble(PStream* s, double& d) {
  std::uint32_t lo = 0, hi = 0;
  if (!readWord(s, lo) || !readWord(s, hi)) return false;
  const std::uint64_t v = std::uint64_t(lo) | std::uint64_t(hi) << 32;
  std::memcpy(&d, &v, 8);
  return true;
}

// An integer of the blob: 0 once the blob is exhausted.
std::int32_t blobInt(PStream* s) {
  std::int32_t v = 0;
  if (!readInt(s, v)) v = 0;
  return v;
}

std::int64_t bytesLeft(PStream* s) {
  const std::int64_t size = s->getSize(), at = s->tell();
  return size < 0 || at < 0 || at > size ? 0 : size - at;
}

// A lens-effects path: int32 length n, then n + 1 bytes (text and its
// zero). A path longer than the block allows is stepped over whole and
// refused, so the fields after it stay in step.
bool readLensPath(PStream* s, std::string& out, bool& refused) {
  std::int32_t n = 0;
  if (!readInt(s, n) || n < 0 || std::int64_t(n) + 1 > bytesLeft(s)) return false;
  if (n > KFBWnd::kLensPathMax) {
    refused = true;
    return s->seekRelative(std::int64_t(n) + 1) == 0;
  }
  std::vector<char> text(std::size_t(n) + 1);
  int got = 0;
  if (s->read(text.data(), n + 1, got) != 0 || got != n + 1) return false;
  // The stored terminator is not trusted: the text ends at its first zero
  // within the n bytes.
  out.assign(text.data(), strnlen(text.data(), std::size_t(n)));
  return true;
}

void writeLensPath(PStream* s, const std::string& path) {
  // The reader refuses what the block cannot hold: the writer never stores it.
  const std::string kept = path.size() > std::size_t(KFBWnd::kLensPathMax) ? std::string() : path;
  writeInt(s, static_cast<std::int32_t>(kept.size()));
  int n = 0;
  s->write(kept.c_str(), static_cast<int>(kept.size()) + 1, n);
}

// Every 32-bit field of the lens block in its stream order (the two paths
// sit between glareUseObstacle and glareFNumber).
// A whole number the block stores as a float (the ids and the blades'
// number, as their spinners hold them).
struct AsFloat {
  std::int32_t& v;
};

template <class Settings, class F>
void forEachLensWord(Settings& l, F&& f) {
  f(l.bloomOn), f(l.bloomFill), f(l.bloomMode), f(l.bloomWeight), f(l.bloomSize), f(l.bloomShape);
  f(l.bloomIntensityOn), f(l.bloomObjectOn), f(l.bloomMaterialOn), f(l.bloomIntensity), f(AsFloat{l.bloomObjectId});
  f(AsFloat{l.bloomMaterialId}), f(l.glareOn), f(l.glareFill), f(l.glareMode), f(l.glareType), f(l.glareWeight);
  f(l.glareSize), f(l.glareDiffraction), f(l.glareUseObstacle);
}

template <class Settings, class F>
void forEachLensTailWord(Settings& l, F&& f) {
  f(l.glareFNumber), f(l.glareBladesOn), f(AsFloat{l.glareBlades}), f(l.glareBladesRotation), f(l.glareIntensityOn);
  f(l.glareObjectOn), f(l.glareMaterialOn), f(l.glareIntensity), f(AsFloat{l.glareObjectId});
  f(AsFloat{l.glareMaterialId}), f(l.furtherFlag);
}

struct WordWriter {
  PStream* s;
  void operator()(std::int32_t v) const { writeInt(s, v); }
  void operator()(float v) const { KFBCorrections::writeFloat(s, v); }
  void operator()(AsFloat w) const { KFBCorrections::writeFloat(s, static_cast<float>(w.v)); }
};

struct WordReader {
  PStream* s;
  bool ok = true;
  void operator()(std::int32_t& v) { ok = ok && readInt(s, v); }
  void operator()(float& v) { ok = ok && KFBCorrections::readFloat(s, v); }
  // Any stored float becomes an int: NaN gives 0, the rest is clamped to
  // int's range before it is truncated.
  void operator()(AsFloat w) {
    float f = 0.0f;
    ok = ok && KFBCorrections::readFloat(s, f);
    if (!ok) return;
    w.v = f == f ? static_cast<std::int32_t>(std::clamp(f, -2147483520.0f, 2147483520.0f)) : 0;
  }
};

}  // namespace

void KFBWnd::getLensEffectsSettings(KFBLensSettings& out) {
  if (!lensPanel || !lensPanel->getSettings(out)) out = lensEffectsSettings;
}

void KFBWnd::setLensEffectsSettings(const KFBLensSettings& settings) {
  lensEffectsSettings = settings;
  if (lensPanel && lensPanel->isCreated()) lensPanel->setSettings(settings);
}

KFBStateRecord KFBWnd::emptyStateRecord() { return KFBStateRecord{}; }

KFBStateRecord KFBWnd::defaultStateRecord() const {
  KFBStateRecord r;
  r.version = kStateVersion;
  r.savedFlags = dockingAllowed() ? kfbDefaultDockedFlags : kfbDefaultFlags;
  return r;
}

void KFBWnd::writeLensBlock(PStream* s, const KFBLensSettings& settings) {
  KFBLensSettings l = settings;
  forEachLensWord(l, WordWriter{s});
  writeLensPath(s, l.glareImage);
  writeLensPath(s, l.glareObstacleImage);
  forEachLensTailWord(l, WordWriter{s});
}

bool KFBWnd::readLensBlock(PStream* s, KFBLensSettings& settings) {
  KFBLensSettings l = settings;
  WordReader head{s};
  forEachLensWord(l, head);
  bool refused = false;
  std::string image = l.glareImage, obstacle = l.glareObstacleImage;
  if (!head.ok || !readLensPath(s, image, refused) || !readLensPath(s, obstacle, refused)) return false;
  WordReader tail{s};
  forEachLensTailWord(l, tail);
  if (!tail.ok) return false;
  // A refused path keeps the one in force; the block's other fields apply.
  l.glareImage = image, l.glareObstacleImage = obstacle;
  settings = l;
  return true;
}

void KFBWnd::captureState(bool withGeometry) {
  const QX_GUI::GuiMetrics& metrics = QX_GUI::GuiMetrics::instance();
  KFBStateRecord& r = stateRecord;
  r.version = kStateVersion;
  QX_GUI::Rect rect{};
  if (withGeometry) getRect(&rect);
  const bool usable = withGeometry && std::int64_t(rect.x) + rect.width >= 0 && rect.y <= 10000 && rect.x <= 10000 &&
                      std::int64_t(rect.y) + rect.height >= 0;
  if (!usable) {
    r.geometryValid = 0;
  } else {
    // Without the panels docked into it: the amounts the view options
    // enlarged the window by. A panel docked on the left moved the window
    // left and widened it by its width, so the width loses it too (taking
    // off only the corrections' width made a window with a docked history
    // reopen wider by the history's width every time).
    const int left = ((dockedPanels & kfbGrownHistory) ? metrics.sizeForKind(1) : 0) +
                     ((dockedPanels & kfbGrownLens) ? metrics.sizeForKind(0) : 0);
    r.windowX = rect.x + left;
    r.windowY = rect.y;
    r.windowWidth = rect.width - left - ((dockedPanels & kfbGrownCorrections) ? metrics.sizeForKind(2) : 0);
    r.windowHeight = rect.height - ((dockedPanels & kfbGrownStampBar) ? metrics.itemSize() : 0);
    QX_GUI::Rect p{rect.x, rect.y, 0, 0};
    if (ccFrame) ccFrame->getRect(&p);
    r.frameX = p.x, r.frameY = p.y;
    if (pixelInfo) pixelInfo->getRect(&p);
    r.infoX = p.x, r.infoY = p.y;
    if (lensFrame) lensFrame->getRect(&p);
    r.lensDockX = p.x, r.lensDockY = p.y;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (channelView) {
      x0 = channelView->regionX0, y0 = channelView->regionY0;
      x1 = channelView->regionX1, y1 = channelView->regionY1;
    }
    r.regionOn = channelView && channelView->regionShown && mainToolbar && (displayFlags & kfbRegionRender) ? 1 : 0;
    r.regionX = std::min(x0, x1), r.regionWidth = std::max(x0, x1) - r.regionX;
    r.regionY = std::min(y0, y1), r.regionHeight = std::max(y0, y1) - r.regionY;
    KFBCore* c = channelView ? channelView->getCore() : core;
    double ws = c ? c->getImageWidth() : 0, hs = c ? c->getImageHeight() : 0;
    const float p2 = c ? c->getPixelAspect() : 1.0f;
    if (stereoMode) ws = double(int(ws) / 2);
    if (usePixelAspect && p2 < 1.0f) ws = double(int(ws * double(p2)));
    if (usePixelAspect && p2 > 1.0f) hs = double(int(hs / double(p2)));
    // Without an image there is no size to divide by: no fractions (-1),
    // never a not-a-number in the record.
    r.regionLeft = ws > 0 ? r.regionX / ws : -1.0, r.regionTop = hs > 0 ? r.regionY / hs : -1.0;
    r.regionWidthRel = ws > 0 ? r.regionWidth / ws : -1.0, r.regionHeightRel = hs > 0 ? r.regionHeight / hs : -1.0;
    r.geometryValid = 1;
  }
  r.savedFlags = displayFlags;
  if (ccWnd) r.openCorrections = getOpenCorrections(false);
}

void KFBWnd::applyState(bool withGeometry) {
  if (!getNativeWindow()) return;
  KFBStateRecord& r = stateRecord;
  if (r.version >= 3) {
    // Stored corners and sizes may be anything: bounded so that they, their
    // sums and differences stay within int.
    const auto bound = [](std::int64_t v) {
      return static_cast<int>(std::clamp<std::int64_t>(v, -kCoordinateBound, kCoordinateBound));
    };
    const auto size = [](std::int32_t v) { return std::clamp(v, 0, kCoordinateBound); };
    if (withGeometry && r.geometryValid) {
      setRect(bound(r.windowX), bound(r.windowY), size(r.windowWidth), size(r.windowHeight));
      if (ccFrame && ccWnd && !(displayFlags & kfbCorrectionsDocked)) ccFrame->move(bound(r.frameX), bound(r.frameY));
      if (pixelInfo) pixelInfo->move(bound(r.infoX), bound(r.infoY));
      if (lensFrame && lensWindow && (panelFlags & 1u)) lensFrame->move(bound(r.lensDockX), bound(r.lensDockY));
    }
    setDisplayFlags(r.savedFlags);
    if (r.version >= 4 && channelView && withGeometry) {
      channelView->regionShown = r.regionOn != 0;
      channelView->regionX0 = bound(r.regionX), channelView->regionY0 = bound(r.regionY);
      channelView->regionX1 = bound(std::int64_t(r.regionX) + r.regionWidth);
      channelView->regionY1 = bound(std::int64_t(r.regionY) + r.regionHeight);
    }
  }
  PStream* s = &settingsBlob;
  s->open();
  using namespace KFBCorrections;
  if (ccWnd) {
    if (blobInt(s) && ccWnd->exposurePanel()) ccWnd->exposurePanel()->load(s);
    if (blobInt(s) && ccWnd->levelsPanel()) ccWnd->levelsPanel()->load(s);
    if (blobInt(s)) ccWnd->loadPanelBlock(kPanelCurve, s, 0);
  }
  if (blobInt(s)) {
    stamp.read(*s, 0);
    if (stampEdit && stampEdit->getNativeWindow()) stampEdit->setText(stamp.getText());
  }
  if (ccWnd) {
    std::int32_t n = blobInt(s);
    if (n) ccWnd->loadPanelBlock(kPanelLut, s, n);
    if (r.version >= 6 && (n = blobInt(s)) != 0) ccWnd->loadPanelBlock(kPanelIcc, s, n);
    if (r.version >= 9 && (n = blobInt(s)) != 0) ccWnd->loadPanelBlock(kPanelOcio, s, n);
    if (r.version >= 13 && (n = blobInt(s)) != 0) ccWnd->loadPanelBlock(kPanelBackground, s, n);
    if (r.version >= 10) {
      for (int bit = 0; bit < 10; ++bit)
        if (RolloutWnd* roll = ccWnd->getRollout(openCorrectionKind(bit)))
          roll->setExpanded((r.openCorrections >> bit & 1u) != 0);
      int w = 0, h = 0;
      ccWnd->getClientSize(&w, &h);
      ccWnd->layoutRollouts(w);
    }
  }
  if (lensWindow && r.version >= 7) {
    if (r.version >= 8) {
      const std::int32_t n = blobInt(s);
      if (n >= 0 && n <= 16) {
        char skipped[17];
        int got = 0;
        s->read(skipped, n + 1, got);
      }
    }
    if (blobInt(s) && readLensBlock(s, lensEffectsSettings)) {
      lensEffectsLoaded = 1;
      if (lensPanel) lensPanel->setSettings(lensEffectsSettings);
    }
  }
  if (ccWnd) {
    if (r.version >= 11) {
      if (ccWnd->hueSatPanel()) ccWnd->hueSatPanel()->load(s);
      if (ccWnd->colorBalancePanel()) ccWnd->colorBalancePanel()->load(s);
    }
    if (r.version >= 12 && ccWnd->whiteBalancePanel()) ccWnd->whiteBalancePanel()->load(s);
  }
  s->close();
}

int KFBWnd::writeStateRecord(PStream* s) {
  const KFBStateRecord& r = stateRecord;
  for (std::int32_t v : {r.version, r.windowX, r.windowY, r.windowWidth, r.windowHeight, r.frameX, r.frameY, r.infoX,
                         r.infoY, std::int32_t(r.savedFlags), r.geometryValid, r.lensDockX, r.lensDockY, r.regionOn,
                         r.regionX, r.regionY, r.regionWidth, r.regionHeight, std::int32_t(r.openCorrections)})
    writeInt(s, v);
  for (double d : {r.regionLeft, r.regionTop, r.regionWidthRel, r.regionHeightRel}) writeDouble(s, d);
  return 0;
}

int KFBWnd::storeSettingsBlob() {
  using namespace KFBCorrections;
  PStream* s = &settingsBlob;
  settingsBlob.clear(false);
  s->open();
  if (ccWnd) {
    writeInt(s, 1);
    if (ExposureWnd* e = ccWnd->exposurePanel()) e->save(s);
    LevelsWnd* levels = ccWnd->levelsPanel();
    const bool levelsOn = levels && levels->getNativeWindow();
    writeInt(s, levelsOn ? 1 : 0);
    if (levelsOn) levels->save(s);
    CurveWnd* curve = ccWnd->curvePanel();
    const bool curvesOn = curve && curve->getBezierControl() && curve->getBezierControl()->getNativeWindow();
    writeInt(s, curvesOn ? 1 : 0);
    if (curvesOn) ccWnd->savePanelBlock(kPanelCurve, s);
  }
  writeInt(s, 1);
  stamp.write(*s);
  if (ccWnd) {
    LutWnd* lut = ccWnd->lutPanel();
    const bool lutOn = lut && lut->getNativeWindow() && lut->table();
    writeInt(s, lutOn ? 2 : 0);
    if (lutOn) lut->save(s);
    QX_GUI::GenWnd* const panels[3] = {ccWnd->iccPanel(), ccWnd->ocioPanel(), ccWnd->backgroundPanel()};
    const int kinds[3] = {kPanelIcc, kPanelOcio, kPanelBackground};
    for (int k = 0; k < 3; ++k) {
      const bool on = panels[k] && panels[k]->getNativeWindow();
      writeInt(s, on ? 1 : 0);
      if (on) ccWnd->savePanelBlock(kinds[k], s);
    }
  }
  if (lensWindow) {
    writeInt(s, 11);
    int n = 0;
    s->write("LensEffects", 12, n);
    writeInt(s, 1);
    getLensEffectsSettings(lensEffectsSettings);
    writeLensBlock(s, lensEffectsSettings);
  }
  if (ccWnd) {
    if (HSLWnd* h = ccWnd->hueSatPanel()) h->save(s);
    if (ColorBalanceWnd* b = ccWnd->colorBalancePanel()) b->save(s);
    if (WhiteBalanceWnd* w = ccWnd->whiteBalancePanel()) w->save(s);
  }
  s->close();
  return 0;
}

int KFBWnd::writeSettingsBlob(PStream* s) {
  const std::int64_t size = settingsBlob.getSize();
  writeInt(s, static_cast<std::int32_t>(size));
  settingsBlob.open();
  std::int64_t got = 0, put = 0;
  PStream::copyTo(s, &settingsBlob, size, got, put, kCopyChunk);
  settingsBlob.close();
  return 0;
}

int KFBWnd::saveState(PStream* s) {
  if (!s) return 0;
  if (!getNativeWindow()) {
    if (stateRecord.version != 0) {
      writeStateRecord(s);
      writeSettingsBlob(s);
    } else {
      stateRecord = emptyStateRecord();
    }
    return 0;
  }
  captureState(true);
  storeSettingsBlob();
  writeStateRecord(s);
  writeSettingsBlob(s);
  if (stateRecord.geometryValid) storePosition(stateRecord.windowX, stateRecord.windowY, -1, -1);
  return 0;
}

int KFBWnd::loadState(PStream* s) {
  if (!s) return 0;
  // Read into a scratch record: a record the window refuses changes nothing.
  KFBStateRecord r = stateRecord;
  std::vector<unsigned char> blob;
  if (s->getSize() == 0) {
    r = defaultStateRecord();
  } else {
    std::int32_t flags = 0, open = 0;
    bool ok = readInt(s, r.version);
    if (!ok || r.version > kStateVersion) return 0;
    for (std::int32_t* f : {&r.windowX, &r.windowY, &r.windowWidth, &r.windowHeight, &r.frameX, &r.frameY, &r.infoX,
                            &r.infoY, &flags, &r.geometryValid})
      ok = ok && readInt(s, *f);
    if (ok) r.savedFlags = static_cast<std::uint32_t>(flags);
    if (ok && r.version >= 7) ok = readInt(s, r.lensDockX) && readInt(s, r.lensDockY);
    if (ok && r.version >= 4)
      for (std::int32_t* f : {&r.regionOn, &r.regionX, &r.regionY, &r.regionWidth, &r.regionHeight})
        ok = ok && readInt(s, *f);
    if (ok && r.version >= 10 && (ok = readInt(s, open))) r.openCorrections = static_cast<std::uint32_t>(open);
    if (ok && r.version >= 14)
      ok = readDouble(s, r.regionLeft) && readDouble(s, r.regionTop) && readDouble(s, r.regionWidthRel) &&
           readDouble(s, r.regionHeightRel);
    else
      r.regionLeft = r.regionTop = r.regionWidthRel = r.regionHeightRel = -1.0;
    // A record cut short is refused whole.
    if (!ok) return 0;
    if (r.version < 3) {
      stateRecord = r;
      return 0;
    }
    // The blob count: 0 when the stream ends here; a count beyond the
    // bytes left (or a part of one) refuses the state whole.
    const std::int64_t left = bytesLeft(s);
    std::int32_t n = 0;
    if (left > 0 && (left < 4 || !readInt(s, n) || n < 0 || std::int64_t(n) > bytesLeft(s))) return 0;
    blob.resize(std::size_t(n));
    int got = 0;
    if (n > 0 && (s->read(blob.data(), n, got) != 0 || got != n)) return 0;
  }
  stateRecord = r;
  settingsBlob.clear(false);
  settingsBlob.open();
  int put = 0;
  if (!blob.empty()) settingsBlob.write(blob.data(), static_cast<int>(blob.size()), put);
  settingsBlob.close();
  applyState(true);
  return 0;
}
