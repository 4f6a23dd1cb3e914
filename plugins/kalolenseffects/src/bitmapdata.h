// Image access for the lens effects: the host's rendered bitmap (float
// pixels), a colour channel of the frame's image region (the "Bloom" and
// "Glare" elements), a float channel read whole (the masks), and kernel
// images made from the user's glare and obstacle bitmaps.
#pragma once

#include <vector>

#include "kalo/elementchannel.h"
#include "lenscore/lensapply.h"

class Bitmap;
class ManagedBitmap;

namespace KUtils {
class KLRegionData;
}

namespace KaloLensEffects {

// The renderer's bitmap interface (2004353027, "EXT_BITMAP"): size and the
// colour at normalised coordinates, unfiltered.
class BitmapInterface : public ::PluginInterface {
 public:
  static constexpr InterfaceID kInterfaceID = 2004353027ull;
  InterfaceID getInterfaceID() override { return kInterfaceID; }
  const char* getInterfaceName() override { return "EXT_BITMAP"; }
  virtual void getSize(int& width, int& height) = 0;
  virtual void getColor(float u, float v, float rgba[4]) = 0;
};

class BitmapDataMAX : public KaloLens::BitmapData, public ::PluginBase, public BitmapInterface {
 public:
  explicit BitmapDataMAX(Bitmap* bitmap);
  int getWidth() override { return width; }
  int getHeight() override { return height; }
  void getPixel(int x, int y, float rgb[3]) override;
  void setPixel(int x, int y, float r, float g, float b, float weight) override;
  void setChannel(int x, int y, int channel, float value, float weight) override;
  ::PluginInterface* getInterface(InterfaceID id) override;
  ::PluginBase* getPlugin() override { return this; }
  void getSize(int& w, int& h) override {
    w = width;
    h = height;
  }
  void getColor(float u, float v, float rgba[4]) override;

 private:
  ManagedBitmap* bm = nullptr;
  int width = 0, height = 0;
};

// A kernel image of the bitmap's own pixels (alpha 0); empty without one.
KaloLens::KernelImage kernelImageOf(Bitmap* bitmap);

// A colour channel of an image region, read and written in place.
class RegionChannelData : public KaloLens::BitmapData {
 public:
  RegionChannelData(KUtils::KLRegionData& image, int channel);
  bool valid() const { return ok; }
  int getWidth() override { return width; }
  int getHeight() override { return height; }
  void getPixel(int x, int y, float rgb[3]) override;
  void setPixel(int x, int y, float r, float g, float b, float weight) override;
  void setChannel(int x, int y, int channel, float value, float weight) override;

 private:
  float* at(int x, int y);
  KUtils::KLRegionData& image;
  int index, width = 0, height = 0;
  bool ok = false;
};

// The first float of every pixel of a channel, row by row; empty when the
// region has no such channel.
std::vector<float> readFloatChannel(KUtils::KLRegionData& image, int channel);

}  // namespace KaloLensEffects
