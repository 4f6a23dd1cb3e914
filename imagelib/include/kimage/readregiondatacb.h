#pragma once
// The receiver that loads a raw render image into a frame-buffer image: the
// size, the channels and every channel's regions, the camera, the render
// region, the scene text and copies of the stamp-settings and overlay-texts
// blocks. The multithreaded reader may deliver channel data from several
// threads at once: each channel has its own lock, and blocks for an index
// outside the channel table share one common lock.
#include <memory>
#include <vector>

#include "kimage/rifilecallback.h"
#include "kimage/tagstring.h"
#include "kutils/locks.h"
#include "kutils/memorystream.h"

namespace KUtils {
class KLRegionData;
}

class ReadRegionDataCb : public RIFileCallback {
 public:
  // Every out record may be null: its tag is then read and dropped. The
  // image's channel data are released at once.
  ReadRegionDataCb(KUtils::KLRegionData* image, RawCameraInfo* camera, int* renderRegion, TagString* text);
  ReadRegionDataCb(const ReadRegionDataCb&) = delete;
  ReadRegionDataCb& operator=(const ReadRegionDataCb&) = delete;

  int setImageInfo(int width, int height, float pixelAspect) override;
  int setChannelCount(int count) override;
  int addChannel(int index, int pixelType, int alias, const char* name) override;
  int addRegionData(const KUtils::ChunkedBuffer& data, int count, int channelIndex, int x, int y, int width, int height,
                    int value6, int value7) override;
  int setCameraInfo(const RawCameraInfo& camera) override;
  int setRenderRegion(const int region[5]) override;
  int setSceneInfo(TagString* info) override;
  // The file's block copied whole into the callback's own stream.
  int setStamp(PBufStream& payload) override;
  int setOverlayTexts(PBufStream& payload) override;

  float getPixelAspect() const { return pixelAspect; }
  // The block read (empty when the file had none) copied into the caller's
  // stream, whose buffer is replaced; 0 for a null stream or a copy that
  // failed, 1 otherwise.
  int copyStampBlock(PBufStream* out);
  int copyOverlayBlock(PBufStream* out);
  int getLockCount() const { return static_cast<int>(channelLocks.size()); }

 private:
  KUtils::KLRegionData* image;
  RawCameraInfo* camera;
  int* renderRegion;
  TagString* text;
  float pixelAspect;
  PBufStream stampBlock;
  PBufStream overlayBlock;
  std::vector<std::unique_ptr<KUtils::CriticalSection>> channelLocks;
  KUtils::CriticalSection sharedLock;
};
