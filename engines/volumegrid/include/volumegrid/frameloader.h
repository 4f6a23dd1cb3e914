// The frame for a time: host time to cache time by the playback settings,
// single frames shared between the loaders of the process (one frame per
// file and channel map, counted references), in-between frames blended
// into the loader's own frame, smoothing of chosen channels after a load,
// and the memory of the last failure (a damaged file is not read again for
// the same request; a missing one is looked for again).
//
// Loads of every loader of the process take one lock, so they never
// overlap, whichever thread asks.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

#include "kutils/vector.h"
#include "volumegrid/framedata.h"

namespace TorvinFrame {

// The cache time of no frame.
constexpr int kNoTime = INT_MIN;

struct PlaybackSettings {
  float speed = 1.0f;
  int inputOffset = 0;
  int playStart = 0;
  int inputLength = 0;
  float timeToFrame = 0.0f;
  // 0 once, 1 the time-to-frame value, 2 loop.
  int mode = 0;
  int holdOutsideRange = 0;
  int loopJoint = 0;
};

// The cache time in ticks (kNoTime outside the played range of mode 0);
// mode 2 sets the loop-blend fraction (-1 for none) and frame.
int mapTimeToCacheFrame(int hostTime, int ticksPerFrame, bool playbackOn, const PlaybackSettings& settings,
                        float& loopFraction, int& loopFrame);

// The process-wide list of shared frames.
FrameDataArray& sharedFrameList();
// Drops one reference of a listed frame (deleted at none); nothing for a
// frame that is not listed.
void releaseSharedFrame(TorvinFrameData* frame);

class TorvinFrameLoader {
 public:
  struct SmoothParams {
    float edgeThreshold = 0.0f;
    float smoothing = 0.5f;
    float edgeValue = 0.1f;
  };

  TorvinFrameLoader();
  ~TorvinFrameLoader();
  TorvinFrameLoader(const TorvinFrameLoader&) = delete;
  TorvinFrameLoader& operator=(const TorvinFrameLoader&) = delete;

  // Triples for liquid/temperature, smoke, colour, fuel, velocity. True
  // when the change made it load the last request again.
  bool reloadIfOptionsChanged(bool liquid, bool smoke, bool colour, bool fuel, bool velocity,
                              const SmoothParams params[5], int blendMode, int ticksPerFrame);
  // Load mode 2: headers only. The grid and cell size serve an empty
  // pattern only.
  void loadFrame(LoadFrameResult& result, int time, const char* pattern, int blendMode, int ticksPerFrame,
                 const KUtils::Vector& gridSize, float cellSize, bool singleAttempt, bool sizeIsScale, bool strictNames,
                 int loopJoint, int loadMode, const char* channelMap);
  // 0 or the load's error (3: no file for the frame).
  int acquireSharedFrame(TorvinFrameData*& slot, int frame, const char* pattern, const char* channelMap,
                         bool strictNames, bool singleAttempt, bool releaseOld);
  void loadBlended(LoadFrameResult& result, int frameA, int frameB, float fraction, const char* pattern,
                   const char* channelMap, int blendMode, bool singleAttempt, bool strictNames, int loopJoint);
  void applySmoothing();

  TorvinFrameData* currentFrame() const { return current_; }
  TorvinFrameData* sourceFrame() const { return source_; }
  TorvinFrameData& ownFrame() { return own_; }
  int failureCode() const { return failureCode_; }
  std::uint32_t smoothingMask() const { return smoothMask_; }
  const SmoothParams& smoothingParams(int channel) const { return smooth_[channel]; }

  float loopBlendFraction = -1.0f;
  int loopBlendFrame = 0;

 private:
  void fail(int code, bool remember, int time, const char* pattern, const char* channelMap);
  // Gives back the loaded frame's reference (the shared list deletes the
  // frame with its last one) and forgets it and its source.
  void releaseLoadedFrame();

  int lastTime_ = kNoTime;
  std::string lastPattern_, lastChannelMap_;
  KUtils::Vector lastGridSize_{0, 0, 0};
  float lastCellSize_ = 1.0f;
  bool lastSizeIsScale_ = false;
  std::uint32_t smoothMask_ = 0;
  SmoothParams smooth_[kChannelCount];
  TorvinFrameData* inputA_ = nullptr;
  TorvinFrameData* inputB_ = nullptr;
  TorvinFrameData header_[2];
  TorvinFrameData own_;
  TorvinFrameData* current_ = nullptr;
  TorvinFrameData* source_ = nullptr;
  int failureCode_ = 0;
  int failedTime_ = kNoTime;
  std::string failedPattern_, failedChannelMap_;
};

}  // namespace TorvinFrame
