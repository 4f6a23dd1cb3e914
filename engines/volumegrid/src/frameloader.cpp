/*
 * Serves the voxel frame for a host time, sharing loaded files between loaders through one
 * reference-counted list keyed by file path and channel map. loadFrame first checks whether the
 * frame in hand or a remembered failure already answers; otherwise it blends two frames, builds an
 * empty grid, reads a header or takes a shared frame. Whatever alters voxels (a blend, smoothing)
 * goes into the loader's private own_, so shared values stay as read. current_ is the answer,
 * source_ the frame behind it, and inputA_ and inputB_ hold the references of the last blend.
 */
#include "volumegrid/frameloader.h"

#include <cmath>
#include <mutex>
#include <new>

#include "controls/debuglog.h"
#include "volumegrid/framefiles.h"
#include "volumegrid/interpjobs.h"

namespace TorvinFrame {

namespace {

// Every load, release and reload of any loader holds it: the shared list
// is found in, loaded into and counted as one step.
std::recursive_mutex& loadLock() {
  // Recursive because the calls nest: reloadIfOptionsChanged holds it while loadFrame takes it,
  // and acquireSharedFrame and releaseSharedFrame take it again beneath that.
  static std::recursive_mutex lock;
  return lock;
}

std::string text(const char* s) { return s ? s : ""; }

// Gives kNoTime for what an int can't hold. The range test precedes the cast, which would be
// undefined outside it; NaN fails both comparisons and ends as kNoTime too.
int floorToInt(float value) {
  const float r = std::floor(value);
  return r >= -2147483648.0f && r < 2147483648.0f ? int(r) : kNoTime;
}

}  // namespace

FrameDataArray& sharedFrameList() {
  static FrameDataArray list;
  return list;
}

// Drops one reference and deletes the frame with the last. A pointer that is not in the list, such
// as own_, is left alone, so current_ can be passed whatever it points at.
void releaseSharedFrame(TorvinFrameData* frame) {
  if (!frame) return;
  std::lock_guard<std::recursive_mutex> hold(loadLock());
  FrameDataArray& list = sharedFrameList();
  if (!list.contains(frame)) return;
  if (--frame->refCount <= 0) {
    list.remove(frame);
    delete frame;
  }
}

// Maps a host time to a cache time in ticks, not frames: at 160 ticks per frame, mode 0 with speed
// 1, playStart 0, inputOffset 10 and a long enough input takes 800 to frame 5, then 15, and
// returns 2400. loopFraction and loopFrame are written in mode 2 alone, and there only if the
// scaled length exceeds 0.0001, so the caller must preset them.
int mapTimeToCacheFrame(int hostTime, int ticksPerFrame, bool playbackOn, const PlaybackSettings& s,
                        float& loopFraction, int& loopFrame) {
  const float tpf = float(ticksPerFrame > 0 ? ticksPerFrame : 1);
  float f = float(hostTime) / tpf;
  if (playbackOn) {
    switch (s.mode) {
      case 1: f = s.timeToFrame; break;
      case 0: {
        f = (f - float(s.playStart)) * s.speed;
        // Length in scaled frames: playStart 10, speed 2 and inputLength 50 give L = 100, so host
        // frame 70 lands at 120 and is either refused with kNoTime or held at 100.
        const float L = float(s.inputLength) * s.speed;
        if (L > 0.0001f && (f < 0.0f || f > L)) {
          if (!s.holdOutsideRange) return kNoTime;
          f = f < 0.0f ? 0.0f : L;
        }
        f += float(s.inputOffset);
        break;
      }
      case 2: {
        f = (f - float(s.playStart)) * s.speed;
        const float L = float(s.inputLength) * s.speed;
        if (L > 0.0001f) {
          // Far from the range a loop of additions would not end.
          if (!std::isfinite(f)) return kNoTime;
          if (std::fabs(f) > L * 1000.0f) f = std::fmod(f, L);
          while (f < 0.0f) f += L;
          while (f > L) f -= L;
          const float J = float(s.loopJoint) * s.speed;
          // Weight for mixing the start of the loop with frames past its end. With J = 4, f = 1
          // gives 1 - 1/5 = 0.8 and f = 4 gives 0.2; beyond J it is -1, no mix. loopFrame lies L
          // frames after the mapped one.
          loopFraction = J > 0.000001f && J >= f ? 1.0f - f / (J + 1.0f) : -1.0f;
          loopFrame = floorToInt(float(s.inputOffset) + L + f);
        }
        f += float(s.inputOffset);
        break;
      }
      default: break;
    }
  }
  return floorToInt(tpf * f + 0.5f);
}

TorvinFrameLoader::TorvinFrameLoader() = default;

TorvinFrameLoader::~TorvinFrameLoader() {
  std::lock_guard<std::recursive_mutex> hold(loadLock());
  releaseLoadedFrame();
  releaseSharedFrame(inputA_);
  releaseSharedFrame(inputB_);
  inputA_ = inputB_ = nullptr;
}

void TorvinFrameLoader::releaseLoadedFrame() {
  // A current frame that is also a blend input holds no reference of its
  // own: the input's reference moved to it only when the inputs were
  // cleared.
  releaseSharedFrame(current_);
  current_ = source_ = nullptr;
}

// Empties the loader and, if asked, records the request so that loadFrame can refuse a repeat
// without reading. Codes 2 and 3 leave the record alone, so a file missing now is searched for
// again next time.
void TorvinFrameLoader::fail(int code, bool remember, int time, const char* pattern, const char* channelMap) {
  releaseLoadedFrame();
  if (code == 2 || code == 3) return;
  failureCode_ = code;
  if (!remember) return;
  failedTime_ = time;
  failedPattern_ = text(pattern);
  failedChannelMap_ = text(channelMap);
}

// Stores the smoothing options and loads the frame in hand again if they alter it. True means that
// a reload ran, not that it succeeded.
bool TorvinFrameLoader::reloadIfOptionsChanged(bool liquid, bool smoke, bool colour, bool fuel, bool velocity,
                                               const SmoothParams params[5], int blendMode, int ticksPerFrame) {
  std::lock_guard<std::recursive_mutex> hold(loadLock());
  // One bit for each channel index: liquid with colour gives 0x2 | 0x380 = 0x382, channels 1, 7, 8
  // and 9.
  const std::uint32_t masks[5] = {0x2, 0x4, 0x380, 0x400, 0x70};
  const bool on[5] = {liquid, smoke, colour, fuel, velocity};
  std::uint32_t mask = 0;
  SmoothParams next[kChannelCount];
  std::copy(smooth_, smooth_ + kChannelCount, next);
  for (int g = 0; g < 5; g++) {
    if (on[g]) mask |= masks[g];
    for (int k = 0; k < kChannelCount; k++)
      if ((masks[g] >> k) & 1u) next[k] = params[g];
  }
  // smoothMask_ describes own_ alone. A shared frame is unsmoothed and counts as mask 0, so
  // switching on any option forces a reload.
  const std::uint32_t oldMask = current_ == &own_ ? smoothMask_ : 0;
  SmoothParams old[kChannelCount];
  std::copy(smooth_, smooth_ + kChannelCount, old);
  smoothMask_ = mask;
  for (int k = 0; k < kChannelCount; k++)
    if ((mask >> k) & 1u) smooth_[k] = next[k];
  if (!current_) return false;
  bool changed = false;
  if (oldMask == 0) {
    changed = mask != 0;
  } else {
    changed = oldMask != mask;
    auto same = [](const SmoothParams& a, const SmoothParams& b) {
      return a.edgeThreshold == b.edgeThreshold && a.smoothing == b.smoothing && a.edgeValue == b.edgeValue;
    };
    for (int k = 0; k < kChannelCount && !changed; k++)
      if (((mask >> k) & 1u) && !same(old[k], next[k])) changed = true;
  }
  if (!changed) return false;
  // The frame in hand no longer answers: it goes, so that the same request
  // loads again (with its own channel map and grid).
  releaseLoadedFrame();
  const int time = lastTime_;
  lastTime_ = kNoTime;
  const std::string pattern = lastPattern_, channelMap = lastChannelMap_;
  LoadFrameResult result;
  loadFrame(result, time, pattern.c_str(), blendMode, ticksPerFrame, lastGridSize_, lastCellSize_, true,
            lastSizeIsScale_, false, 0, 0, channelMap.c_str());
  return true;
}

// Makes current_ the frame for the request. A result.code of 1 means nothing was loaded, which
// covers a repeated failure as well as a match, so current_ has to tell them apart; 0 is failure,
// 5 the starting value for a fresh load.
void TorvinFrameLoader::loadFrame(LoadFrameResult& result, int time, const char* pattern, int blendMode,
                                  int ticksPerFrame, const KUtils::Vector& gridSize, float cellSize, bool singleAttempt,
                                  bool sizeIsScale, bool strictNames, int loopJoint, int loadMode,
                                  const char* channelMap) {
  std::lock_guard<std::recursive_mutex> hold(loadLock());
  result.code = 0;
  result.text.clear();
  const bool headerOnly = loadMode == 2;
  const std::string patternText = text(pattern), mapText = text(channelMap);
  // Time 1000 at 160 ticks is 6.25: frame 6, fraction 0.25. With floor the fraction is not
  // negative before zero either: -80 gives frame -1 and 0.5.
  const double tpf = ticksPerFrame > 0 ? double(ticksPerFrame) : 1.0;
  const double frames = double(time) / tpf;
  const int frame = int(std::floor(frames));
  const float fraction = float(frames - std::floor(frames));

  if (current_) {
    bool sameFile = !TorvinEnum::hasFramePlaceholder(patternText.c_str());
    if (!sameFile && !strictNames && !current_->sourcePath.empty()) {
      TorvinEnum::EnumFiles walker(frame, true);
      sameFile = TorvinEnum::enumerateFrameFiles(walker, patternText.c_str(), false) &&
                 walker.chosenFile == current_->sourcePath;
    }
    if (sameFile && time != kNoTime) lastTime_ = time;
    // Flag 0x04, set by loadBlended on a blend of headers, lets a frame answer another header
    // request but not one that needs voxels.
    if (time == lastTime_ && patternText == lastPattern_ && mapText == current_->channelMapText &&
        (headerOnly || !(current_->flags & 0x04))) {
      result.code = 1;
      return;
    }
  } else if (failureCode_ != 0 && time == failedTime_ && patternText == failedPattern_ &&
             mapText == failedChannelMap_) {
    result.code = 1;
    return;
  }

  result.code = 5;
  if (fraction > 0.00001f) {
    loadBlended(result, frame, frame + 1, fraction, patternText.c_str(), mapText.c_str(),
                headerOnly ? 0xFFFF : blendMode, singleAttempt, strictNames, 0);
  } else if (loopBlendFraction >= 0.0f) {
    loadBlended(result, frame, loopBlendFrame, loopBlendFraction, patternText.c_str(), mapText.c_str(),
                headerOnly ? 0xFFFF : 256, singleAttempt, strictNames, loopJoint);
  } else {
    // After a blend source_ still points at inputA_, so each branch below has to set or clear it.
    releaseSharedFrame(inputA_);
    releaseSharedFrame(inputB_);
    inputA_ = inputB_ = nullptr;
    int error = 0;
    if (patternText.empty()) {
      if (!own_.makeEmptyGrid(gridSize, cellSize, sizeIsScale)) {
        fail(3, false, time, pattern, channelMap);
        result.code = 0;
      } else {
        releaseLoadedFrame();
        own_.sourcePath.clear();
        current_ = source_ = &own_;
        if (!sizeIsScale) {
          // A quarter turn about X.
          KUtils::Vector* rows = own_.gridTransform.m.f;
          const KUtils::Vector y = rows[1], z = rows[2];
          // Unswapped, rows (y, z) become (-z, y); with axisSwapped set they become (z, -y), the
          // opposite turn. The copies are needed because each row is overwritten from the other.
          rows[1] = own_.axisSwapped ? z : -z;
          rows[2] = own_.axisSwapped ? -y : y;
          own_.axisSwapped ^= 1;
        }
      }
    } else if (headerOnly) {
      releaseLoadedFrame();
      error = own_.loadFrameFile(frame, patternText.c_str(), mapText.c_str(), strictNames, singleAttempt, true);
      if (!error) current_ = source_ = &own_;
    } else if (smoothMask_) {
      // Smoothing rewrites voxels, so the file is read into own_ and bypasses the shared list.
      // current_ must point at own_ before applySmoothing, which otherwise returns at once.
      releaseLoadedFrame();
      error = own_.loadFrameFile(frame, patternText.c_str(), mapText.c_str(), strictNames, singleAttempt, false);
      if (!error) {
        current_ = &own_;
        applySmoothing();
        source_ = &own_;
      }
    } else {
      error =
          acquireSharedFrame(current_, frame, patternText.c_str(), mapText.c_str(), strictNames, singleAttempt, true);
      if (!error) source_ = current_;
    }
    if (error) {
      fail(error, true, time, pattern, channelMap);
      result.code = 0;
    } else if (current_) {
      own_.freeBlendSources();
      if (!headerOnly) logPrintf("frame loaded %s, %d \n", patternText.c_str(), time);
    }
  }

  if (current_) {
    lastTime_ = time;
    lastPattern_ = patternText;
    lastChannelMap_ = mapText;
    lastGridSize_ = gridSize;
    lastCellSize_ = cellSize;
    lastSizeIsScale_ = sizeIsScale;
    current_->channelMapText = mapText;
    failureCode_ = 0;
    if (!headerOnly) {
      failedTime_ = kNoTime;
      failedPattern_.clear();
      failedChannelMap_.clear();
    }
  } else {
    fail(3, false, time, pattern, channelMap);
    if (result.code != 1) result.code = 0;
  }
}

// Puts a counted reference into slot, from the list or from disk. Returns 0, 3 if no file is
// found, 4 if memory runs out, or loadFile's error; slot is null after a failure. With releaseOld
// false the caller still owes the release of the old frame.
int TorvinFrameLoader::acquireSharedFrame(TorvinFrameData*& slot, int frame, const char* pattern,
                                          const char* channelMap, bool strictNames, bool singleAttempt,
                                          bool releaseOld) {
  std::lock_guard<std::recursive_mutex> hold(loadLock());
  TorvinFrameData* old = slot;
  slot = nullptr;
  TorvinEnum::EnumFiles walker(frame, true);
  if (!TorvinEnum::enumerateFrameFiles(walker, pattern ? pattern : "", strictNames) || walker.chosenFile.empty()) {
    if (releaseOld) releaseSharedFrame(old);
    return 3;
  }
  FrameDataArray& list = sharedFrameList();
  const std::string mapText = text(channelMap);
  if (TorvinFrameData* found = list.find(walker.chosenFile, mapText)) {
    slot = found;
    // Counted before the old frame is released: if both are one frame with a single reference, the
    // count goes 1, 2, 1, while the other order would delete it.
    ++found->refCount;
    if (releaseOld) releaseSharedFrame(old);
    return 0;
  }
  if (releaseOld) releaseSharedFrame(old);
  auto* loaded = new (std::nothrow) TorvinFrameData();
  if (!loaded) return 4;
  const int error =
      loaded->loadFile(walker.chosenFile.c_str(), mapText.c_str(), double(frame), singleAttempt, false, true);
  if (error) {
    delete loaded;
    return error;
  }
  loaded->sourcePath = walker.chosenFile;
  loaded->channelMapText = mapText;
  loaded->refCount = 1;
  list.add(loaded);
  slot = loaded;
  return 0;
}

void TorvinFrameLoader::loadBlended(LoadFrameResult& result, int frameA, int frameB, float fraction,
                                    const char* pattern, const char* channelMap, int blendMode, bool singleAttempt,
                                    bool strictNames, int loopJoint) {
  std::lock_guard<std::recursive_mutex> hold(loadLock());
  result.code = 5;
  result.text.clear();
  releaseLoadedFrame();
  // The blended frame comes from no single file.
  own_.sourcePath.clear();
  if (blendMode == 0xFFFF) {
    const int ea = header_[0].loadFrameFile(frameA, pattern, channelMap, strictNames, true, true);
    const int eb = header_[1].loadFrameFile(frameB, pattern, channelMap, strictNames, true, true);
    if (ea && eb) {
      result.code = 0;
      return;
    }
    if (ea || eb) {
      current_ = source_ = &header_[ea ? 1 : 0];
      return;
    }
    LoadFrameResult ignored;
    own_.Blend(ignored, header_[0], header_[1], fraction, 0xFFFF, false, float(loopJoint) * header_[0].timeStep);
    own_.flags |= 0x04;
    current_ = &own_;
    source_ = &header_[0];
    return;
  }
  // The old inputs are held until the new ones are found: going from frames 5 and 6 to 6 and 7,
  // frame 6 moves to inputA_ without being read again.
  TorvinFrameData* oldA = inputA_;
  TorvinFrameData* oldB = inputB_;
  acquireSharedFrame(inputA_, frameA, pattern, channelMap, strictNames, singleAttempt, false);
  acquireSharedFrame(inputB_, frameB, pattern, channelMap, strictNames, singleAttempt, false);
  releaseSharedFrame(oldA);
  releaseSharedFrame(oldB);
  if (inputA_ && inputB_) {
    // The old frames may be deleted by now, but they were alive while the new ones were allocated,
    // so a new frame can't have an old address.
    const bool changed = inputA_ != oldA || inputB_ != oldB;
    const int code =
        own_.Blend(result, *inputA_, *inputB_, fraction, blendMode, changed, float(loopJoint) * inputA_->timeStep);
    if (code == 0) {
      // A half-built frame never answers a request, and the inputs go
      // too: the same request reads the files again.
      releaseSharedFrame(inputA_);
      releaseSharedFrame(inputB_);
      inputA_ = inputB_ = nullptr;
      own_.clear();
      own_.resetHeader(false);
      for (int k = 0; k < 3; k++) own_.res[k] = 0;
      fail(4, false, kNoTime, pattern, channelMap);
      result.code = 0;
      return;
    }
    if (code == 3)
      logPrintf("blending - particle groups can't blend due to missing ID channel: %s\n", result.text.c_str());
    if (code == 4)
      logPrintf("blending - particle groups can't blend due to missing AGE channel: %s\n", result.text.c_str());
    // own_ may carry the flag from an earlier header blend; left set, it would make loadFrame
    // rebuild this frame on each full request.
    own_.flags &= std::uint8_t(~0x04u);
    source_ = inputA_;
    current_ = &own_;
    if (smoothMask_) applySmoothing();
    return;
  }
  if (inputA_ || inputB_) {
    current_ = source_ = inputA_ ? inputA_ : inputB_;
    // The input's reference passes to current_, so the pointers are cleared without a release.
    inputA_ = inputB_ = nullptr;
    return;
  }
  result.code = 0;
}

void TorvinFrameLoader::applySmoothing() {
  // Only the loader's own frame is changed in place: a shared frame is
  // other loaders' too.
  if (current_ != &own_) return;
  KUtils::Transform voxelToObject;
  invertTransform(own_.gridTransform, voxelToObject);
  for (int k = 0; k < kChannelCount; k++) {
    if (!((smoothMask_ >> k) & 1u)) continue;
    float* values = own_.getChannel(k);
    if (!values) continue;
    smoothChannel(values, own_.res, smooth_[k].edgeThreshold, smooth_[k].smoothing, smooth_[k].edgeValue,
                  voxelToObject);
  }
}

}  // namespace TorvinFrame
