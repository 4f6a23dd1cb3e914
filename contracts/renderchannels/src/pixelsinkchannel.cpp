/*
 * Passes the sum fragment's four floats to the sink during storePixel itself, in a local array
 * that is gone once the call returns.
 */
#include "kalo/channels/pixelsinkchannel.h"

#include <utility>

#include "kalo/fragment.h"

namespace KUtils {

PixelSinkChannelCallback::PixelSinkChannelCallback(const char* name, int alias, Sink sink_)
    : ChannelCallbackBase(kChannelTypeColor, alias, name, kChannelNoBuffer | kChannelNoFragmentData),
      sink(std::move(sink_)) {}

void PixelSinkChannelCallback::storePixel(int x, int y, void*, Fragment*, Fragment* sum, float, int) {
  // Calling an empty std::function would throw std::bad_function_call.
  if (!sum || !sink) return;
  float rgba[4];
  sum->getResult(rgba);
  sink(x, y, rgba);
}

}  // namespace KUtils
