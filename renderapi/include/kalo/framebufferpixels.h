// The frame buffer's render channels as an engine that renders whole images
// itself (the light-manager slot) and the frame-buffer window read and write
// them: the pixel buffer interface of the frame buffer (id 0x7783B785, asked
// of KaloFrameBuffer::getInterface) over the frame's current image, and the
// notifier that tells whoever shows the image which regions started, ended
// or are to be redrawn.
//
// Channels are found by their alias (the channel type: 126 the colour, 122
// the real colour). Reads and writes hold the image's lock as readers, so
// the image cannot be replaced or dropped (KaloFrameBuffer::setup, release)
// under them; render threads write distinct pixels at once.
#pragma once

#include <cstdint>
#include <shared_mutex>

#include "kalo/api.h"
#include "kutils/pixelbuffer.h"
#include "kutils/regionrect.h"

namespace KUtils {

class KLRegionData;

// Told by the engine of its regions (from any render thread; calls may
// come from several threads at once). The rectangles are image pixels,
// x1 and y1 exclusive.
class KALO_API KaloFrameBufferNotifier {
 public:
  virtual ~KaloFrameBufferNotifier();
  // A region began on the named host ("" on this machine).
  virtual void regionStarted(const RegionRect& region, const char* host);
  // A region's pixels are written (also a failed host's region given back).
  virtual void regionDone(const RegionRect& region);
  // The pixels of several finished regions, covered by one rectangle, are to
  // be shown.
  virtual void updateRect(const RegionRect& region);
};

class KALO_API KaloFrameBufferPixels final : public PixelBufferInterface2 {
 public:
  static constexpr std::uint32_t kFrameBufferInterfaceID = 0x7783B785u;

  KaloFrameBufferPixels() = default;
  KaloFrameBufferPixels(const KaloFrameBufferPixels&) = delete;
  KaloFrameBufferPixels& operator=(const KaloFrameBufferPixels&) = delete;

  // ---- the image behind (the frame buffer's; not owned)
  // Swaps the image while no reader holds it.
  void setImage(KLRegionData* image);
  // The current image, held for reading until releaseImage; null (and not
  // held) when there is none.
  KLRegionData* acquireImage();
  void releaseImage();

  // ---- the render channels
  // The index of the image's highest channel of that type (alias), -1 when
  // the image has none or there is no image.
  int channelOfType(int type);
  // Writes a colour at image pixel (x, y) of the channel; false (nothing
  // written) for no image, a channel out of range or not of three floats, or
  // a pixel outside the image.
  bool writeColor(int channel, int x, int y, const float rgb[3]);
  // Reads it back into rgb; false as writeColor.
  bool readColor(int channel, int x, int y, float rgb[3]);

  // ---- PixelBufferInterface over the current image (0 or -1 without one)
  PluginBase* getPlugin() override { return nullptr; }
  int getWidth() override;
  int getHeight() override;
  int getPixels(int channel, int alphaChannel, const RegionRect* r, int format, int size, void* dst, int byteOrder,
                int mapperCount, PixelMapper** mappers) override;
  int getPixels2(int channel, int alphaChannel, const RegionRect* r, int format, int size, void* dst, int byteOrder,
                 int mapperCount, PixelMapper** mappers, int mode) override;
  int getChannelCount() override;
  int getChannelInfo(int index, PixelChannelInfo* out) override;
  int findChannelByAlias(int alias) override;

  // ---- the notifier (null: none; not owned)
  void setNotifier(KaloFrameBufferNotifier* n) { notifier = n; }
  KaloFrameBufferNotifier* getNotifier() const { return notifier; }

 private:
  float* pixelOf(int channel, int x, int y);
  std::shared_mutex lock;
  KLRegionData* image = nullptr;
  KaloFrameBufferNotifier* notifier = nullptr;
};

}  // namespace KUtils
