#pragma once
// Channels computed from a pixel's built-in fragment values when the pixel is
// stored; none keeps per-fragment data.
//   ColorChannelCallback    colour + background of the sum fragment (alias 126)
//   AlphaChannelCallback    alpha of the sum fragment, as three equal floats (125)
//   DepthChannelCallback    mean depth of the front fragment (alias 5)
//   RenderIDChannelCallback render ID of the front fragment (alias 6)
//   BuiltinChannelCallback  any built-in value of the sum fragment
#include "kalo/channels/channelcallback.h"

namespace KUtils {

class ColorChannelCallback : public ChannelCallbackBase {
 public:
  explicit ColorChannelCallback(const char* name = "RGB color", int alias = kAliasImageColor);
  void storePixel(int x, int y, void* pixel, Fragment* front, Fragment* sum, float weight, int channelIndex) override;
};

class AlphaChannelCallback : public ChannelCallbackBase {
 public:
  explicit AlphaChannelCallback(const char* name = "Alpha", int alias = kAliasImageAlpha);
  void storePixel(int x, int y, void* pixel, Fragment* front, Fragment* sum, float weight, int channelIndex) override;
};

// Pixels without a front fragment keep the far value -1e18.
class DepthChannelCallback : public ChannelCallbackBase {
 public:
  explicit DepthChannelCallback(const char* name = "Z-depth", int alias = kAliasDepth);
  void storePixel(int x, int y, void* pixel, Fragment* front, Fragment* sum, float weight, int channelIndex) override;
};

// Pixels without a front fragment hold -1.
class RenderIDChannelCallback : public ChannelCallbackBase {
 public:
  explicit RenderIDChannelCallback(const char* name = "Render ID", int alias = kAliasRenderID);
  void storePixel(int x, int y, void* pixel, Fragment* front, Fragment* sum, float weight, int channelIndex) override;
};

// Stores the built-in value sourceAlias (1..10) of the sum fragment in a
// channel of the given type; the type must hold what that value holds.
class BuiltinChannelCallback : public ChannelCallbackBase {
 public:
  BuiltinChannelCallback(const char* name, int alias, int type, int sourceAlias);
  void storePixel(int x, int y, void* pixel, Fragment* front, Fragment* sum, float weight, int channelIndex) override;

 private:
  int sourceAlias;
};

}  // namespace KUtils
