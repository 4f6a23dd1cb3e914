/*
 * Keeps a value of the channel's data type in each fragment's data block and copies the pixel's
 * summed value out when the pixel is stored. A block has to be started with initData, because the
 * weighted sum reads the destination before adding to it. Types made of floats are combined in a
 * local array of four, the size of the widest type, while integers are only copied.
 */
#include "kalo/channels/datachannel.h"

#include <cstring>

#include "kalo/colormapper.h"
#include "kalo/fragment.h"

namespace KUtils {

// Both flags are masked out whatever the caller passes, since storePixel needs the fragment data
// and a pixel to write to; kChannelNoColorMapping is kept.
DataChannelCallback::DataChannelCallback(const char* name, int alias, int type, int flags)
    : ChannelCallbackBase(type, alias, name, flags & ~(kChannelNoFragmentData | kChannelNoBuffer)) {}

int DataChannelCallback::floatCount() const { return type == kChannelTypeInt ? 0 : channelTypeSize(type) / 4; }

void DataChannelCallback::initData(void* data, int) {
  std::memset(data, 0, static_cast<size_t>(channelTypeSize(type)));
}

void DataChannelCallback::setValue(void* data, const void* value) {
  std::memcpy(data, value, static_cast<size_t>(channelTypeSize(type)));
}

void DataChannelCallback::accumulate(void* destination, const void* source, const float weight[3],
                                     int destinationHasData, int mode) {
  const size_t size = static_cast<size_t>(channelTypeSize(type));
  const bool colour = type == kChannelTypeColor || type == kChannelTypeAColor;
  // Light in a colour channel of a layer behind adds through the weight
  // (the transparency in front of it): the front layer's own light stays.
  // Other data keeps the first value it gets.
  if ((mode != 0 && !colour) || type == kChannelTypeInt) {
    if (!destinationHasData) std::memcpy(destination, source, size);
    return;
  }
  float d[4], s[4];
  std::memcpy(d, destination, size);
  std::memcpy(s, source, size);
  const float mean = (weight[0] + weight[1] + weight[2]) * 0.33333334f;
  const bool perComponent = type == kChannelTypeColor || type == kChannelTypeAColor;
  // With weight {0.5, 0.25, 0} the mean is 0.25: red grows by half of the source's red, blue by
  // nothing, and the alpha of an AColor by a quarter of the source's alpha. Types other than the
  // two colours use the mean throughout.
  for (int k = 0; k < floatCount(); k++) d[k] += (perComponent && k < 3 ? weight[k] : mean) * s[k];
  std::memcpy(destination, d, size);
}

void DataChannelCallback::scale(void* data, const float weight[3], int) {
  if (type == kChannelTypeInt) return;
  const size_t size = static_cast<size_t>(channelTypeSize(type));
  float d[4];
  std::memcpy(d, data, size);
  const float mean = (weight[0] + weight[1] + weight[2]) * 0.33333334f;
  const bool perComponent = type == kChannelTypeColor || type == kChannelTypeAColor;
  for (int k = 0; k < floatCount(); k++) d[k] *= perComponent && k < 3 ? weight[k] : mean;
  std::memcpy(data, d, size);
}

void DataChannelCallback::setColor(void* data, const float color[3]) {
  if (type == kChannelTypeColor) {
    std::memcpy(data, color, 3 * sizeof(float));
  } else if (type == kChannelTypeAColor) {
    const float c[4] = {color[0], color[1], color[2], 1.0f};
    std::memcpy(data, c, sizeof(c));
  }
}

void DataChannelCallback::applyColorMapping(void* data, Fragment*, ColorMapper* mapper, int, double x, void* context) {
  if (!mapper || (flags & kChannelNoColorMapping)) return;
  if (type != kChannelTypeColor && type != kChannelTypeAColor) return;
  float in[3], out[3];
  std::memcpy(in, data, sizeof(in));
  mapper->map(out, in, x, context, 0);
  // Only three floats are written back, so the alpha of an AColor stays unmapped.
  std::memcpy(data, out, sizeof(out));
}

// Without a sum fragment the pixel keeps what it held before the call.
void DataChannelCallback::storePixel(int, int, void* pixel, Fragment*, Fragment* sum, float, int channelIndex) {
  if (pixel && sum) sum->getValueByIndex(channelIndex, pixel);
}

}  // namespace KUtils
