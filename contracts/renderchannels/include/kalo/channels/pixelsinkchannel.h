#pragma once
// A channel without a pixel buffer: every stored pixel's colour and alpha
// (the sum fragment's result) goes straight to a sink, for outputs that keep
// their own image (a host bitmap, a preview window).
#include <functional>

#include "kalo/channels/channelcallback.h"

namespace KUtils {

class PixelSinkChannelCallback : public ChannelCallbackBase {
 public:
  using Sink = std::function<void(int x, int y, const float rgba[4])>;

  PixelSinkChannelCallback(const char* name, int alias, Sink sink);
  void storePixel(int x, int y, void* pixel, Fragment* front, Fragment* sum, float weight, int channelIndex) override;

 private:
  Sink sink;
};

}  // namespace KUtils
