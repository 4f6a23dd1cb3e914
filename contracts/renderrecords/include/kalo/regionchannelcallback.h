#pragma once
// The renderer-side handler of one render channel. A region data keeps a
// pointer to one callback per channel record (never owning it) and calls it
// to clear pixels, to lay out and combine the channel's part of every
// fragment's data block, and to turn a finished pixel's fragments into the
// channel's pixel value. The region relies on type, alias, name and flags
// staying constant while the channel is in its table.
//
// Operations follow the five of PluginBase in the renderer's slot order.
#include <cstdint>

#include "kplugin/pluginbase.h"

namespace KUtils {

class ColorMapper;
class Fragment;

// Channel data type codes (getType).
enum RegionChannelType : int {
  kChannelTypeNone = 0,
  kChannelTypeFloat = 1,
  kChannelTypeColor = 2,   // 3 floats
  kChannelTypeFloat2 = 3,  // 2 floats
  kChannelTypeInt = 4,     // 32-bit integer
  kChannelTypeVector = 5,  // 3 floats
  kChannelTypeAColor = 6,  // colour with alpha, 4 floats
};

// Bytes of one value of a channel data type; 0 for none and unknown codes.
constexpr int channelTypeSize(int type) {
  switch (type) {
    case kChannelTypeFloat:
    case kChannelTypeInt: return 4;
    case kChannelTypeFloat2: return 8;
    case kChannelTypeColor:
    case kChannelTypeVector: return 12;
    case kChannelTypeAColor: return 16;
    default: return 0;
  }
}

// Values of getFlags.
enum RegionChannelFlags : int {
  kChannelNoFragmentData = 1,   // the channel keeps nothing in fragment data
  kChannelNoBuffer = 2,         // no pixel buffer; pixel stores still arrive
  kChannelNoColorMapping = 16,  // values pass colour mappers unchanged on read
};

// Render-channel aliases with a fixed role in the region data (1..10 are the
// fragment's built-in channels).
enum RegionChannelAlias : int {
  kAliasColor = 1,
  kAliasAlpha = 2,
  kAliasTransparency = 3,
  kAliasBackground = 4,
  kAliasDepth = 5,
  kAliasRenderID = 6,
  kAliasNormal = 7,
  kAliasAlphaTransparency = 8,
  kAliasNone = 9,
  kAliasWeight = 10,
  kAliasImageAlpha = 125,
  kAliasImageColor = 126,
  kAliasRenderHostLabel = 134,
};

class RegionChannelCallback : public PluginBase {
 public:
  // Sets count consecutive pixel elements to the channel's empty value.
  virtual void clear(void* pixels, int count) = 0;
  // Start value of the channel's part of a fragment for clear mode 0, 1, 2
  // (or any higher mode).
  virtual void initData(void* data, int mode) = 0;
  // Stores a value given in the channel's data type.
  virtual void setValue(void* data, const void* value) = 0;
  // destination += source as KLFragment::accumulate does (mode 0 weighted
  // sum, other modes front-to-back composite).
  virtual void accumulate(void* destination, const void* source, const float weight[3], int destinationHasData,
                          int mode) = 0;
  virtual void scale(void* data, const float weight[3], int argument) = 0;
  virtual void setColor(void* data, const float color[3]) = 0;
  virtual void applyColorMapping(void* data, Fragment* fragment, ColorMapper* mapper, int mode, double x,
                                 void* context) = 0;
  // Turns the pixel's fragments into the channel's pixel value. pixel is null
  // for channels without a buffer, front is null when no fragment qualified.
  virtual void storePixel(int x, int y, void* pixel, Fragment* front, Fragment* sum, float weight,
                          int channelIndex) = 0;
  virtual int getType() const = 0;
  virtual int getAlias() const = 0;
  // The channel name, or null.
  virtual const char* getName() const = 0;
  virtual int getFlags() const = 0;
  // The colour whose largest component the channel adds to a fragment's
  // alpha; nothing by default.
  virtual void getAlphaColor(float out[3], const void* data) const {
    (void)data;
    out[0] = out[1] = out[2] = 0.0f;
  }
};

// Answered by the callback of a render-host label channel: where the label
// goes in the region.
class RegionLabelPlacement : public PluginInterface {
 public:
  static constexpr InterfaceID kInterfaceID = 2010110401ull;

  enum : int { kRightAligned = 1, kLeftAligned = 3 };

  virtual int getPlacement() = 0;
};

}  // namespace KUtils
