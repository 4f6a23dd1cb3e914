/*
 * Turns a finished pixel's fragments into pixel values without keeping anything in the fragments'
 * data blocks. Colour, alpha and built-in values come from the sum fragment, and the pixel is left
 * untouched when there is none. Depth and render ID come from the front fragment; without one they
 * write the same value that their constructors set as empty, so uncovered and cleared pixels read
 * alike.
 */
#include "kalo/channels/imagechannels.h"

#include <cstring>

#include "kalo/fragment.h"

namespace KUtils {

namespace {
constexpr float kFarDepth = -1e18f;
}

ColorChannelCallback::ColorChannelCallback(const char* name, int alias)
    : ChannelCallbackBase(kChannelTypeColor, alias, name, kChannelNoFragmentData) {}

void ColorChannelCallback::storePixel(int, int, void* pixel, Fragment*, Fragment* sum, float, int) {
  if (!pixel || !sum) return;
  float result[4];
  // getResult writes four floats but the pixel holds three, so the result goes through a local
  // array instead of straight into the pixel.
  sum->getResult(result);
  std::memcpy(pixel, result, 3 * sizeof(float));
}

AlphaChannelCallback::AlphaChannelCallback(const char* name, int alias)
    : ChannelCallbackBase(kChannelTypeColor, alias, name, kChannelNoFragmentData | kChannelNoColorMapping) {}

void AlphaChannelCallback::storePixel(int, int, void* pixel, Fragment*, Fragment* sum, float, int) {
  if (!pixel || !sum) return;
  float result[4];
  sum->getResult(result);
  const float alpha[3] = {result[3], result[3], result[3]};
  std::memcpy(pixel, alpha, sizeof(alpha));
}

DepthChannelCallback::DepthChannelCallback(const char* name, int alias)
    : ChannelCallbackBase(kChannelTypeFloat, alias, name, kChannelNoFragmentData | kChannelNoColorMapping) {
  setEmptyValue(&kFarDepth);
}

void DepthChannelCallback::storePixel(int, int, void* pixel, Fragment* front, Fragment*, float, int) {
  if (!pixel) return;
  float depth = kFarDepth;
  if (front) {
    float weight = 0.0f;
    // An accumulated depth of 2.5 with a weight of 0.25 stores 10. A weight of zero skips the
    // division and stores the depth as read.
    front->getValue(kAliasDepth, &depth);
    front->getValue(kAliasWeight, &weight);
    // Depth is accumulated with the fragment's weight; the pixel gets the mean.
    if (weight > 0.0f) depth /= weight;
  }
  std::memcpy(pixel, &depth, sizeof(depth));
}

RenderIDChannelCallback::RenderIDChannelCallback(const char* name, int alias)
    : ChannelCallbackBase(kChannelTypeInt, alias, name, kChannelNoFragmentData | kChannelNoColorMapping) {
  const std::int32_t none = -1;
  setEmptyValue(&none);
}

void RenderIDChannelCallback::storePixel(int, int, void* pixel, Fragment* front, Fragment*, float, int) {
  if (!pixel) return;
  std::int32_t id = -1;
  if (front) front->getValue(kAliasRenderID, &id);
  std::memcpy(pixel, &id, sizeof(id));
}

BuiltinChannelCallback::BuiltinChannelCallback(const char* name, int alias, int type, int sourceAlias_)
    : ChannelCallbackBase(type, alias, name, kChannelNoFragmentData), sourceAlias(sourceAlias_) {}

void BuiltinChannelCallback::storePixel(int, int, void* pixel, Fragment*, Fragment* sum, float, int) {
  if (!pixel || !sum) return;
  // The built-in getters write at most three 32-bit words.
  alignas(8) unsigned char value[16] = {};
  sum->getValue(sourceAlias, value);
  // The zeroed buffer has 16 bytes, the size of the widest type, so even an AColor copy stays
  // inside it and gets zero for a word the getter did not write.
  std::memcpy(pixel, value, static_cast<size_t>(channelTypeSize(type)));
}

}  // namespace KUtils
