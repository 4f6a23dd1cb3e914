// Loading a raw render image into the frame buffer.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "kimage/imageloaders.h"
#include "kimage/kfbcore.h"
#include "kimage/readregiondatacb.h"
#include "kutils/debugoutput.h"
#include "kutils/klregiondata.h"

using KUtils::KLRegionData;

ReadRegionDataCb::ReadRegionDataCb(KLRegionData* img, RawCameraInfo* cam, int* region, TagString* txt)
    : image(img), camera(cam), renderRegion(region), text(txt), pixelAspect(1.0f) {
  if (image) image->freeData();
}

namespace {
// Replaces to's buffer by a copy of from's whole content, in pieces the size
// the frame buffer's streams use.
int copyBlock(PBufStream& from, PBufStream& to) {
  constexpr std::int64_t kPiece = 32768;
  const std::int64_t size = from.getBufferSize();
  if (size < 0 || size > INT_MAX) return 0;
  try {
    if (to.allocBuffer(static_cast<int>(size)) != 0) return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // Opening rewinds both.
  from.open();
  to.open();
  int ok = 1;
  for (std::int64_t at = 0; ok && at < size; at += kPiece) {
    const int n = static_cast<int>(std::min(kPiece, size - at));
    int got = 0;
    if (from.read(to.getBuffer() + at, n, got) != 0 || got != n) ok = 0;
  }
  from.close();
  to.close();
  return ok;
}
}  // namespace

int ReadRegionDataCb::setImageInfo(int width, int height, float aspect) {
  if (!image || width <= 0 || height <= 0) return 0;
  // Four bytes of a file would otherwise make every channel a buffer of any
  // size: the frame buffer holds what the image loaders hold.
  if (!KImage::isLoadableImageSize(width, height)) return 0;
  pixelAspect = aspect;
  const KUtils::RegionRect r{0, 0, width, height, width, height};
  image->setRegion(&r);
  return 1;
}

int ReadRegionDataCb::setChannelCount(int count) {
  if (!image || count < 0) return 0;
  image->setChannelCount(count);
  // No block is being written now: the reader hands on no other tag while
  // channel data are pending.
  if (count != static_cast<int>(channelLocks.size())) {
    channelLocks.clear();
    for (int i = 0; i < count; i++) channelLocks.push_back(std::make_unique<KUtils::CriticalSection>());
  }
  return 1;
}

int ReadRegionDataCb::addChannel(int index, int pixelType, int alias, const char* name) {
  if (!image || !image->getChannel(index)) return 0;
  image->setChannelInfo(index, pixelType, alias, name);
  return 1;
}

int ReadRegionDataCb::addRegionData(const KUtils::ChunkedBuffer& data, int count, int channelIndex, int x, int y,
                                    int width, int height, int value6, int value7) {
  (void)count;
  (void)value6;
  (void)value7;
  if (!image) return 0;
  // An image without pixels (no image information read) takes no block;
  // each try to make a buffer for it would store its empty capacity again,
  // from every worker at once.
  if (image->width <= 0 || image->height <= 0) return 1;
  KUtils::CriticalSection* lock = channelIndex >= 0 && channelIndex < static_cast<int>(channelLocks.size())
                                      ? channelLocks[static_cast<std::size_t>(channelIndex)].get()
                                      : &sharedLock;
  KUtils::CriticalSectionLock hold(*lock);
  try {
    if (lock != &sharedLock) {
      // Making a channel's buffer sets the image's capacity, which every
      // channel shares: buffers are made one at a time.
      KUtils::CriticalSectionLock making(sharedLock);
      image->allocateChannelBuffer(channelIndex);
    }
    image->copyRectIntoChannel(data, channelIndex, x, y, width, height);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

int ReadRegionDataCb::setCameraInfo(const RawCameraInfo& info) {
  if (camera) *camera = info;
  return 1;
}

int ReadRegionDataCb::setRenderRegion(const int region[5]) {
  if (renderRegion) std::memcpy(renderRegion, region, 5 * sizeof(int));
  return 1;
}

int ReadRegionDataCb::setSceneInfo(TagString* info) {
  if (text && info) *text = *info;
  delete info;
  return 1;
}

int ReadRegionDataCb::setStamp(PBufStream& payload) { return copyBlock(payload, stampBlock); }

int ReadRegionDataCb::setOverlayTexts(PBufStream& payload) { return copyBlock(payload, overlayBlock); }

int ReadRegionDataCb::copyStampBlock(PBufStream* out) { return out ? copyBlock(stampBlock, *out) : 0; }

int ReadRegionDataCb::copyOverlayBlock(PBufStream* out) { return out ? copyBlock(overlayBlock, *out) : 0; }

bool KFBCore::loadRawImage(const char* path) {
  if (!path) return false;
  RIFile file;
  KUtils::ErrorCode e = file.Open(path, nullptr);
  if (e.getHead()) {
    char why[512];
    e.getErrorString(why, sizeof(why));
    KUtils::debugPrintf("Could not open raw image file name \"%s\": %s\n", path, why);
    return false;
  }
  if (!hasImage()) {
    KFBSettings settings;
    settings.width = 640;
    settings.height = 480;
    settings.pixelAspect = 1.0f;
    setupImage(kfbKeepImage, &settings, nullptr);
  }
  resetCameraInfo();
  resetRenderRegion();
  clearText();

  bool changed = false;
  lockImageExclusive(false);
  if (image) {
    // The file's channels replace the image's: a fresh image is filled, so
    // a failed read leaves no half-described channel table behind.
    KLRegionData* fresh = recreateImage(image->width, image->height, nullptr, true, nullptr);
    ReadRegionDataCb receiver(fresh, &camera, renderRegion, &text);
    const int r = fresh ? file.Read(&receiver) : -1;
    if (r != 0) {
      KUtils::debugPrintf("Error reading raw image file name \"%s\"\n", path);
      delete fresh;
    } else {
      delete image;
      image = fresh;
      image->allocateBuffers();
      if (std::fabs(receiver.getPixelAspect() - pixelAspect) > 1e-6f) {
        pixelAspect = receiver.getPixelAspect();
        changed = true;
      }
      if (image->width != width || image->height != height) {
        width = image->width;
        height = image->height;
        changed = true;
      }
    }
  }
  unlockImageExclusive();
  file.Close();
  return changed;
}

bool KFBCore::adoptImage(KLRegionData* fresh, float aspect) {
  if (!fresh) return false;
  lockImageExclusive(false);
  delete image;
  image = fresh;
  width = image->width;
  height = image->height;
  pixelAspect = aspect;
  flags = kfbKeepImage;
  channelList = nullptr;
  unlockImageExclusive();
  return true;
}
