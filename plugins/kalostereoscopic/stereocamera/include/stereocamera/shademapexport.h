#pragma once
// The shade-map export ("Render shade map"): a link of the renderer's
// region-done chain that stores, for every pixel of the rendered centre
// view, the fragments the renderer finished there (colour, alpha,
// transparency, depth, render id and every further render channel) in a
// tiled shade map, and at frame end adds the camera as meta data, closes
// the file and, for an EXR target, converts it into a deep EXR image.
//
// The file is written to a temporary of a new unique name beside the target
// and takes the target's place only when it was written whole (an EXR target
// through the converter, which replaces its file the same way); an existing
// file of any other name is never touched.
//
// Threads: beginFrame, endFrame and the output regions' creation run on the
// control thread; each output region is used by the render thread of its
// slot alone and writes only into the writer's slot of that thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kalo/render.h"
#include "kutils/fragmentmanager.h"
#include "kutils/replacingfile.h"
#include "shademap/klstconvert.h"
#include "shademap/shmapfile.h"

namespace KaloStereo {

// What the export reads of the helper for a frame.
class ShadeMapSource {
 public:
  virtual int getDeepOutput() = 0;
  // The frame's file; false without one.
  virtual bool getShadeMapPath(int frame, std::string& out) = 0;
  virtual int getFloatOutput() = 0;
  virtual int getKlstCompression() = 0;
  virtual int getExrCompression() = 0;

 protected:
  ~ShadeMapSource() = default;
};

// The camera of the frame as the deep output's meta data tells it.
struct ShadeMapCamera {
  int projection = 0;
  float fovRadians = 0.785398f;
  float targetDistance = 100.0f;
  float nearRange = 0.0f, farRange = 1000.0f;
  int clipOn = 0;
  float nearClip = 0.0f, farClip = 1.0e30f;
};

// The lens of a physical camera (frame-data item kPhysicalCameraInfo).
struct ShadeMapLens {
  float filmWidthMm = 0.0f;
  float focalLengthMm = 0.0f;
  float fNumber = 0.0f;
};

// The trailer a region's shade-map data travels in between render hosts,
// read backwards from the end of the region's buffer.
constexpr std::uint32_t kShadeMapTrailerMagic = 0x31BB31C7u;
constexpr int kShadeMapTrailerBytes = 28;

// Render-channel aliases never stored as channels of their own.
bool neverExported(int alias);

class ShadeMapExport : public KUtils::KaloRegionDoneCallback {
 public:
  ShadeMapExport();
  ~ShadeMapExport() override;

  // Set before the render: the sequence whose log, threads, channels and
  // core the export reads, the helper, the real-colour channel's index (-1:
  // the fragment's own colour), the weight and depth channels of the deep
  // output (-1: none), and the camera the meta data tells of.
  void setup(KUtils::KaloSequenceData* sequence, ShadeMapSource* source, int realColorIndex);
  void setDeepChannels(int depthIndex, int weightIndex);
  void setCamera(const ShadeMapCamera& camera) { cameraInfo = camera; }
  // Runs the render as a distributed-rendering server: the frame's tiles
  // stay in memory and go to the client inside the region buffers.
  void setServer(int server) { serverFlag = server; }
  // Frees the channel table and the writer's and converter's buffers.
  void reset();

  void beginFrame(KUtils::KaloFrameData& frame) override;
  void endFrame(KUtils::KaloFrameData& frame) override;
  void regionStart(const KUtils::RegionRect& rect, int slot) override;
  KUtils::OutputRegion* newOutputRegion(KUtils::OutputRegion& inner, int slot) override;
  void releaseOutputRegion(KUtils::OutputRegion* region, int slot) override;

  // Whether the frame's file opened; the file the frame writes into.
  bool isWriting() const { return opened; }
  const std::string& writtenPath() const { return temporary; }
  ShmapWriter& getWriter() { return writer; }

  class Plug;

 private:
  friend class Plug;
  struct Extra {
    int index;
    ShmapOutChannel* out;
  };
  void log(int level, const char* text, const char* arg = nullptr);

  KUtils::KaloSequenceData* seq = nullptr;
  ShadeMapSource* source = nullptr;
  int realColor = -1, depthChannel = -1, weightChannel = -1;
  ShadeMapCamera cameraInfo;
  int serverFlag = 0;
  int deep = 0;
  bool opened = false;
  bool toExr = false;
  std::string target;          // what the frame asked for
  std::string temporary;       // the file written
  KUtils::ReplacingFile file;  // the temporary and the target it replaces
  ShmapWriter writer;
  KlstConvert converter;
  ShmapOutChannel *zDepth = nullptr, *renderId = nullptr, *color = nullptr, *transparency = nullptr, *alpha = nullptr,
                  *fourth = nullptr, *filter = nullptr, *deepMin = nullptr, *deepMax = nullptr, *weight = nullptr;
  std::vector<Extra> extras;
  // Per slot, the region it renders (regionStart).
  std::vector<KUtils::RegionRect> slotRegions;
};

// The export's output region of one slot: copies each finished pixel's
// fragments into the writer, then hands the pixel on.
class ShadeMapExport::Plug : public KUtils::OutputRegion {
 public:
  Plug(ShadeMapExport& owner, KUtils::OutputRegion& inner, int slot) : owner(owner), inner(inner), slot(slot) {}

  KUtils::Fragment* newFragment() override { return inner.newFragment(); }
  int deleteFragment(KUtils::Fragment* f) override { return inner.deleteFragment(f); }
  void getRegion(KUtils::RegionRect* out) override { inner.getRegion(out); }
  void setRegion(const KUtils::RegionRect* r) override { inner.setRegion(r); }
  void storeFragments(int x, int y, KUtils::FragmentList* list) override;
  void clearBuffers() override { inner.clearBuffers(); }
  int resetPools() override { return inner.resetPools(); }
  int compareFragments(KUtils::FragmentList* a, void* ca, KUtils::FragmentList* b, void* cb, float s) override {
    return inner.compareFragments(a, ca, b, cb, s);
  }
  // The region's bytes with the shade-map trailer behind them.
  int getBuffer(void* out, int size) override;
  KUtils::ErrorCode setBuffer(const void* in, std::size_t size) override;

 private:
  ShadeMapExport& owner;
  KUtils::OutputRegion& inner;
  int slot;
};

}  // namespace KaloStereo
