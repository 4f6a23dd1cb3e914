#pragma once
// The receiver that loads a raw render image into a frame-buffer image: the
// size, the channels and every channel's regions, the camera, the render
// region and the scene text. The multithreaded reader may deliver channel
// data from several threads at once: each channel has its own lock.
#include <memory>
#include <vector>

#include "kimage/rifilecallback.h"
#include "kimage/tagstring.h"
#include "kutils/locks.h"

namespace KUtils {
class KLRegionData;
}

class ReadRegionDataCb : public RIFileCallback {
 public:
  ReadRegionDataCb(KUtils::KLRegionData* image, RawCameraInfo* camera, int* renderRegion, TagString* text);

  int setImageInfo(int width, int height, float pixelAspect) override;
  int setChannelCount(int count) override;
  int addChannel(int index, int pixelType, int alias, const char* name) override;
  int addRegionData(const KUtils::ChunkedBuffer& data, int count, int channelIndex, int x, int y, int width, int height,
                    int value6, int value7) override;
  int setCameraInfo(const RawCameraInfo& camera) override;
  int setRenderRegion(const int region[5]) override;
  int setSceneInfo(TagString* info) override;

  float getPixelAspect() const { return pixelAspect; }

 private:
  KUtils::KLRegionData* image;
  RawCameraInfo* camera;
  int* renderRegion;
  TagString* text;
  float pixelAspect;
  std::vector<std::unique_ptr<KUtils::CriticalSection>> channelLocks;
  KUtils::CriticalSection sharedLock;
};
