// What the render component asks of its frame loader when it brings the
// cache frame of a scene time: the loader maps the time to a cache time by
// the playback settings, loads, shares or blends frames and remembers its
// failures. The component reads the settings, calls these in a fixed
// order and reports the outcome to the user (RendComponentMax::
// loadFrameAtTime).
#pragma once

#include <memory>
#include <string>

#include "max/core/maths.h"
#include "volumegrid/frameloader.h"

namespace KaloVolumeGridPlugin {

// Codes of the cache's LoadFrameResult: 0 failed, 1 unchanged, 3 loaded but
// some groups' particles lacked an ID channel for blending, 4 the same for
// an AGE channel (the text lists the groups), 5 loaded.
using TorvinFrame::LoadFrameResult;
constexpr int kLoadFailed = 0, kLoadUnchanged = 1, kLoadNoIds = 3, kLoadNoAges = 4, kLoadDone = 5;

// The playback record, filled from "play_speed", "inpoffset", "playat",
// "inplength", "t2f" (at the requested time), "animmode", "loadnearest"
// and "loopjnt".
using TorvinFrame::PlaybackSettings;

// The smoothing a loaded frame gets: per channel (temperature, smoke, uvw,
// fuel, velocity) on or off and its three amounts (edge threshold,
// smoothing, edge value).
struct LoaderOptions {
  bool on[5] = {false, false, false, false, false};
  Point3 amount[5];
  int frameBlend = 0;
  int ticksPerFrame = 0;
};

struct FrameRequest {
  int cacheTime = 0;
  std::string path;
  int frameBlend = 0;
  int ticksPerFrame = 0;
  int gridSize[3] = {0, 0, 0};
  float cellSize = 1.0f;
  int singleAttempt = 1;
  int sizeIsScale = 0;
  bool strictNames = false;
  int loopJoint = 0;
  // 0 normal, 1 without the particle-blending warnings, 2 header only.
  int loadMode = 0;
  std::string channelMap;
};

class RenderFrameLoader {
 public:
  virtual ~RenderFrameLoader() = default;
  // Drops the current frame.
  virtual void release() = 0;
  // The frame the loader holds, null for none.
  virtual TorvinFrame::TorvinFrameData* current() = 0;
  virtual void setLoopBlendFraction(float fraction) = 0;
  // True when the options differ from the last ones (the next load then
  // reads again).
  virtual bool reloadIfOptionsChanged(const LoaderOptions& options) = 0;
  // The cache time of a scene time; sets the loop-blend fraction and frame.
  virtual int mapTimeToCacheFrame(int time, int ticksPerFrame, bool playbackOn, const PlaybackSettings& settings) = 0;
  virtual LoadFrameResult loadFrame(const FrameRequest& request) = 0;
  // Why the last load failed: the cache file codes (3 no file, 4 damaged
  // file) and the import libraries' (5 Field3D read, 6 Field3D memory,
  // 8 OpenVDB memory); 0 after a success.
  virtual int failureCode() = 0;
};

// The component's loader: the grid cache's own frame loader (one lock for
// every loader of the process, frames shared between them).
class CacheFrameLoader : public RenderFrameLoader {
 public:
  CacheFrameLoader();
  ~CacheFrameLoader() override;
  void release() override;
  TorvinFrame::TorvinFrameData* current() override;
  void setLoopBlendFraction(float fraction) override;
  bool reloadIfOptionsChanged(const LoaderOptions& options) override;
  int mapTimeToCacheFrame(int time, int ticksPerFrame, bool playbackOn, const PlaybackSettings& settings) override;
  LoadFrameResult loadFrame(const FrameRequest& request) override;
  int failureCode() override;

  TorvinFrame::TorvinFrameLoader& cache() { return *loader_; }

 private:
  std::unique_ptr<TorvinFrame::TorvinFrameLoader> loader_;
};

// The frame's import flag: its grid was downsampled to fit.
constexpr unsigned kFrameDownsampled = 2;

}  // namespace KaloVolumeGridPlugin
