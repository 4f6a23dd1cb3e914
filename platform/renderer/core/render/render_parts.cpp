// The defaults of the render loop's seams: buckets, the box filter, the
// region-done chain's links and the frame buffer at its end, frame-data
// items.
#include <algorithm>

#include "kalo/regionchannelcallback.h"
#include "kalo/render.h"
#include "kalo/settings.h"
#include "kutils/klregiondata.h"
#include "kutils/table.h"

namespace KUtils {

KaloImageSampler::~KaloImageSampler() = default;

// Tiles the image row by row and appends to out without clearing it. The last tile of a row or
// column is cut at the image's edge: 100 pixels with an edge of 48 give 0-48, 48-96 and 96-100.
// bucketEdge has to return more than zero, or the loops never end.
void KaloImageSampler::getBuckets(int width, int height, int bucketSize, std::vector<RegionRect>& out) {
  const int bs = bucketEdge(bucketSize);
  for (int y = 0; y < height; y += bs)
    for (int x = 0; x < width; x += bs)
      out.push_back(RegionRect{x, y, std::min(x + bs, width), std::min(y + bs, height), 0, 0});
}

// Subdivisions count along one side of the pixel, so 3 means 9 samples; zero or less means one.
int KaloImageSampler::samplesPerPixel(const KaloRenderSettings& s) {
  return s.pixelSubdivs > 0 ? s.pixelSubdivs * s.pixelSubdivs : 1;
}

KaloImageFilter::~KaloImageFilter() = default;
int KaloImageFilter::query() { return 0; }

float KaloBoxFilter::getSize() { return 0.5f; }
// The square is half open, so a sample on the border between two pixels counts for one of them and
// not for both.
float KaloBoxFilter::eval(float x, float y) { return x >= -0.5f && x < 0.5f && y >= -0.5f && y < 0.5f ? 1.0f : 0.0f; }

KaloRegionDoneCallback::~KaloRegionDoneCallback() = default;
void KaloRegionDoneCallback::beginFrame(KaloFrameData&) {}
void KaloRegionDoneCallback::endFrame(KaloFrameData&) {}
void KaloRegionDoneCallback::regionStart(const RegionRect&, int) {}
void KaloRegionDoneCallback::regionDone(KLRegionData&, int) {}
OutputRegion* KaloRegionDoneCallback::newOutputRegion(OutputRegion&, int) { return nullptr; }
void KaloRegionDoneCallback::releaseOutputRegion(OutputRegion*, int) {}

KaloFrameBuffer::KaloFrameBuffer() = default;
KaloFrameBuffer::~KaloFrameBuffer() = default;

void KaloFrameBuffer::setup(int w, int h, const std::vector<RegionChannelCallback*>& channels) {
  Table<RegionChannelCallback*> list;
  for (RegionChannelCallback* cb : channels) list.append(cb);
  // No reader of the channels holds the old image once it is let go.
  channelAccess.setImage(nullptr);
  // The new image is filled in and cleared before channelAccess gets it, so readers do not meet a
  // half-made one.
  image.reset(new KLRegionData);
  image->setChannels(list);
  RegionRect full{0, 0, w, h, w, h};
  image->setRegion(&full);
  image->allocateBuffers();
  image->clearBuffers();
  width = w;
  height = h;
  channelAccess.setImage(image.get());
}

void KaloFrameBuffer::release() {
  channelAccess.setImage(nullptr);
  image.reset();
  width = height = 0;
}

// A region that arrives while no image is held, such as after release(), is dropped.
void KaloFrameBuffer::regionDone(KLRegionData& region, int) {
  // Beside the engines writing through the channel access.
  if (KLRegionData* held = channelAccess.acquireImage()) {
    held->copyFrom(region);
    channelAccess.releaseImage();
  }
}

void* KaloFrameData::getItem(std::uint64_t id) const {
  for (const auto& kv : items)
    if (kv.first == id) return kv.second;
  return nullptr;
}

// An id is kept at most once: setting it again replaces the pointer in place.
void KaloFrameData::setItem(std::uint64_t id, void* item) {
  for (auto& kv : items)
    if (kv.first == id) {
      kv.second = item;
      return;
    }
  items.emplace_back(id, item);
}

}  // namespace KUtils
