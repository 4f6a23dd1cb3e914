// Opening an image file in the window: a raw render image with its
// channels, stamp, overlay texts, camera and region records, or an
// ordinary image through the image library. The file is read whole into
// an image of its own; only a clean read takes the current render's
// place, so a bad file leaves the shown render as it was.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kfbhistory/history.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kfbwnd/lenseffects.h"
#include "kfbwnd/myimgbuffer.h"
#include "kimage/imageformats.h"
#include "kimage/imageload.h"
#include "kimage/kfbcore.h"
#include "kimage/readregiondatacb.h"
#include "kimage/rifilemt.h"
#include "kutils/debugoutput.h"
#include "kutils/klregiondata.h"

namespace {

bool streamIsEmpty(PBufStream& s) { return s.getBufferSize() <= 0; }

}  // namespace

bool KFBWnd::readRawImage(const char* path, KUtils::KLRegionData* image, float* aspect, PBufStream* stampStream,
                          RawCameraInfo* camera, int* region, TagString* text, PBufStream* overlayStream,
                          std::string* error) {
  if (!path || !image) return false;
  RIFileMT file(nullptr, 0);
  KUtils::ErrorCode e = file.Open(path, nullptr);
  if (e.getHead()) {
    char why[512] = {};
    e.getErrorString(why, sizeof(why));
    KUtils::debugPrintf("Could not open raw image file name \"%s\": %s\n", path, why);
    if (error) *error = why;
    return false;
  }
  auto receiver = std::make_unique<ReadRegionDataCb>(image, camera, region, text);
  int r = file.Read(receiver.get());
  // A file cut at a tag boundary reads as a shorter one: its index says
  // otherwise.
  if (r == 0 && file.endsBeforeIndex()) r = kRawScanIncomplete;
  if (aspect) *aspect = receiver->getPixelAspect();
  if (stampStream) receiver->copyStampBlock(stampStream);
  if (overlayStream) receiver->copyOverlayBlock(overlayStream);
  if (r != 0) {
    KUtils::debugPrintf("Error reading raw image file name \"%s\"\n", path);
    if (error) {
      char why[600];
      std::snprintf(why, sizeof(why), "Error reading raw image file name \"%s\" (%d)", path, r);
      *error = why;
    }
  }
  file.Close();
  return r == 0;
}

bool KFBWnd::readRawImageFile(const char* path, KUtils::KLRegionData*& buffer, float& pixelAspect) {
  auto fresh = std::make_unique<KUtils::KLRegionData>();
  float aspect = 1.0f;
  if (!readRawImage(path, fresh.get(), &aspect, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) return false;
  fresh->allocateBuffers();
  if (&buffer == &compareImageA || &buffer == &compareImageB) delete buffer;
  buffer = fresh.release();
  pixelAspect = aspect;
  return true;
}

void KFBWnd::fitToImage() {
  if (!channelView) return;
  channelView->setZoom(1024, 0, 0);
  channelView->setPan(0, 0);
  layout();
  channelView->updateScrollbars();
  channelView->invalidate(nullptr, 1);
}

bool KFBWnd::loadRawImage(const char* path) {
  openError.clear();
  // A window without its canvas (the history's own tests) still opens the
  // image into the core; only the view's steps are left out.
  if (!path || busy || !core) return false;
  // A name no image format uses changes nothing at all.
  char primary[8] = {};
  const char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  if (!dot || (slash && slash > dot) || !dot[1] || std::strchr(dot, '\\') ||
      KImage::findImageExtension(path, primary) < 0) {
    openError = "Unknown image file format";
    return false;
  }
  bool createdBuffer = false;
  if (!core->hasImage()) {
    KFBSettings settings;
    settings.width = settings.fileWidth = 640;
    settings.height = settings.fileHeight = 480;
    settings.pixelAspect = 1.0f;
    core->setupImage(kfbKeepImage, &settings, nullptr);
    createdBuffer = true;
  }
  int oldWidth = 0, oldHeight = 0;
  if (KUtils::KLRegionData* shown = core->acquireImage()) {
    oldWidth = shown->width;
    oldHeight = shown->height;
  }
  core->releaseImage();
  const float oldAspect = core->getPixelAspect();

  auto fresh = std::make_unique<KUtils::KLRegionData>();
  float aspect = 1.0f;
  PBufStream stampStream, overlayStream;
  RawCameraInfo camera{};
  int region[5] = {};
  TagString text;
  const bool raw = std::strcmp(primary, "klimg") == 0;
  bool ok = false;
  if (raw) {
    ok = readRawImage(path, fresh.get(), &aspect, &stampStream, &camera, region, &text, &overlayStream, &openError);
    if (ok) fresh->allocateBuffers();
    if (history && history->isAutoLoadCorrections()) history->loadColorCorrections();
  } else {
    MyImgBuffer sink(fresh.get());
    IMGINFO info{};
    KUtils::ErrorCode e = KImage::LoadImageFile(path, sink, &info);
    ok = e.getHead() == nullptr && fresh->width > 0 && fresh->height > 0;
    if (!ok) {
      char why[512] = {};
      e.getErrorString(why, sizeof(why));
      openError = why[0] ? why : "The image could not be read";
    }
  }
  if (!ok) return false;

  // The records of the file replace the core's only with its pixels.
  core->adoptImage(fresh.release(), aspect);
  core->resetCameraInfo();
  core->resetRenderRegion();
  core->clearText();
  if (raw) {
    core->getCameraInfo() = camera;
    std::memcpy(core->getRenderRegion(), region, sizeof(region));
    *core->getTextBuffer() = text;
  }
  updateChannelList();
  readImageStamp(stampStream);
  if (streamIsEmpty(overlayStream)) {
    overlayTexts.clear();
  } else {
    overlayStream.open();
    if (overlayTexts.read(overlayStream) != 0) overlayTexts.clear();
    overlayStream.close();
  }
  if (channelView) channelView->invalidate(nullptr, 1);
  const int w = core->getWidth(), h = core->getHeight();
  if (w != oldWidth || h != oldHeight || std::fabs(aspect - oldAspect) > 0.000001f || createdBuffer)
    fitToImage();
  else
    redraw(nullptr);
  // The effects are made again for the new image; meanwhile no other image
  // may be opened.
  if (lensPanel && lensPanel->effectsOn()) {
    busy = 1;
    updateLensEffects(1);
    busy = 0;
  }
  return true;
}

void KFBWnd::readImageStamp(PBufStream& stream) {
  bool read = false;
  if (!streamIsEmpty(stream)) {
    stream.open();
    read = stamp.read(stream, 1) == 0;
    stream.close();
  }
  if (!read) {
    // Font, colour, opacity and alignment stay; the text says why there is
    // no stamp.
    stamp.setText(nullptr);
    stamp.setExpandedText(Stamp::kNoStampText);
    stamp.setFrozen(1);
  }
  if (stampEdit) stampEdit->setText(stamp.getText() ? stamp.getText() : "");
}
