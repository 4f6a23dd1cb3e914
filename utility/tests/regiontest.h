// Shared pieces of the region-data tests: channel callbacks that record what
// the region does with them, and region set-up.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "kalo/channels/datachannel.h"
#include "kalo/channels/imagechannels.h"
#include "kutils/klregiondata.h"

namespace regiontest {

using namespace KUtils;

// An extra data channel that records the calls it gets and can report an
// alpha colour and a mode-dependent start value.
class RecordingChannel : public DataChannelCallback {
 public:
  RecordingChannel(const char* name, int alias, int type = kChannelTypeColor, int flags = 0)
      : DataChannelCallback(name, alias, type, flags), extraFlags(flags) {}

  int getFlags() const override { return DataChannelCallback::getFlags() | extraFlags; }
  void initData(void* data, int mode) override {
    float v = (static_cast<float>(mode) + 1.0f) * startScale;
    for (int k = 0; k < channelTypeSize(type) / 4; k++) std::memcpy(static_cast<char*>(data) + 4 * k, &v, 4);
  }
  void setValue(void* data, const void* value) override {
    setValues++;
    DataChannelCallback::setValue(data, value);
  }
  void storePixel(int x, int y, void* pixel, Fragment* front, Fragment* sum, float weight, int channelIndex) override {
    stores++;
    lastX = x;
    lastY = y;
    lastPixel = pixel;
    lastFront = front;
    lastSum = sum;
    lastWeight = weight;
    lastIndex = channelIndex;
    if (pixel) DataChannelCallback::storePixel(x, y, pixel, front, sum, weight, channelIndex);
  }
  void getAlphaColor(float out[3], const void* data) const override {
    if (reportAlpha)
      std::memcpy(out, data, 12);
    else
      out[0] = out[1] = out[2] = 0.0f;
  }

  int extraFlags;
  float startScale = 0.0f;  // start value (mode + 1) * startScale
  bool reportAlpha = false;
  int setValues = 0, stores = 0;
  int lastX = -1, lastY = -1, lastIndex = -1;
  void* lastPixel = nullptr;
  Fragment *lastFront = nullptr, *lastSum = nullptr;
  float lastWeight = -1.0f;
};

inline Table<RegionChannelCallback*> callbackList(std::initializer_list<RegionChannelCallback*> cbs) {
  Table<RegionChannelCallback*> t(100);
  for (RegionChannelCallback* cb : cbs) t.append(cb);
  return t;
}

struct RegionDeleter {
  void operator()(KLRegionData* r) const { delete r; }
};
using RegionPtr = std::unique_ptr<KLRegionData, RegionDeleter>;

// A region of the given channels and image rectangle, buffers allocated.
inline RegionPtr makeRegion(std::initializer_list<RegionChannelCallback*> cbs, int x0, int y0, int x1, int y1) {
  RegionPtr r(new KLRegionData);
  r->setChannels(callbackList(cbs));
  RegionRect rect{x0, y0, x1, y1, 0, 0};
  r->setRegion(&rect);
  r->allocateBuffers();
  return r;
}

template <class T>
T pixelAt(const KLRegionData& r, int channel, int px, int py) {
  T v;
  std::memcpy(&v, r.getChannelBuffer(channel)->element(px + py * r.width), sizeof(T));
  return v;
}

struct RGB {
  float r, g, b;
};

// Every byte of every channel buffer, in channel and pixel order.
inline std::vector<unsigned char> bufferBytes(const KLRegionData& r) {
  std::vector<unsigned char> out;
  for (int c = 0; c < r.channelCount(); c++) {
    const ChunkedBuffer* b = r.getChannelBuffer(c);
    if (!b) continue;
    for (int i = 0; i < r.width * r.height; i++) {
      const unsigned char* p = b->element(i);
      out.insert(out.end(), p, p + b->getElementSize());
    }
  }
  return out;
}

}  // namespace regiontest
