// The voxel-parallel jobs of frame blending and channel smoothing: the
// linear blend of two frames, the search of a matching position in frame A
// for each voxel and the blend along it, the edge measure with its
// position-seeded noise, and the smoothing of the voxels on edges. Each
// job writes only its own voxels (or its own slices, or its own range of
// a compact output), so one job and many give the same bytes.
//
// Offsets map a destination voxel v to v + offset in a source frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "controls/mtjobs.h"
#include "kutils/matrix.h"
#include "volumegrid/framedata.h"

namespace TorvinFrame {

// The 27-weight kernels, index 9 (dz + 1) + 3 (dy + 1) + (dx + 1).
extern const float kSmoothKernel[27];
extern const float kSobelKernels[3][27];

// Sum over the 26 neighbours of weight x (the neighbour when its magnitude
// is above `threshold`, else the centre) plus the centre's own term. The
// voxel must be interior.
float applyKernel(std::int64_t index, const float* values, const float* kernel, const int size[3], float threshold);

// The position-seeded noise (the drand48 generator's step over a sine).
struct HashRandom {
  void seed(int n);
  void next();
  float getFloat() const;
  double lastSine = 0;
  std::uint64_t state = 0;

 private:
  void step(std::uint64_t x);
};

// The linear blend of one channel: 0 outside a frame's grid; colour
// channels weighted by each frame's smoke when the destination has smoke.
class MTLinInterpCache : public MTJobs {
 public:
  MTLinInterpCache(TorvinFrameData* a, TorvinFrameData* b, TorvinFrameData* destination);
  const char* getName() override { return "MTLinInterpCache"; }
  void execute(Job* job) override;
  // Over every destination voxel.
  void runBlend();

  int channel = 0;
  int offsetA[3] = {0, 0, 0};
  int offsetB[3] = {0, 0, 0};
  float weightB = 0, weightA = 1;
  TorvinFrameData* frameA;
  TorvinFrameData* frameB;
  TorvinFrameData* destination;
  int threads = -1;
};

// For each destination voxel, the position in A (near the voxel, along
// A's velocity) whose value best matches B's: at most 20 rounds of
// gradient steps of at most one voxel.
class MTCalcBlendSource : public MTJobs {
 public:
  MTCalcBlendSource(TorvinFrameData* a, TorvinFrameData* b) : frameA(a), frameB(b) {}
  const char* getName() override { return "MTCalcBlendSource"; }
  void execute(Job* job) override;
  void runSearch();

  int channel = 0;
  int offsetA[3] = {0, 0, 0};
  int offsetB[3] = {0, 0, 0};
  TorvinFrameData* frameA;
  TorvinFrameData* frameB;
  // Half open, in A's voxels.
  int boxMin[3] = {0, 0, 0};
  int boxMax[3] = {0, 0, 0};
  // Three floats per voxel of A.
  const float* gradient = nullptr;
  // Per channel, three floats per destination voxel.
  float* const* blendSources = nullptr;
  int size[3] = {0, 0, 0};
  int threads = -1;
};

// Samples A along the way from each voxel to its blend source, for every
// channel with a destination array and a source.
class MTInterpUsingVelocity : public MTJobs {
 public:
  explicit MTInterpUsingVelocity(TorvinFrameData* a) : frameA(a) {}
  const char* getName() override { return "MTInterpUsingVelocity"; }
  void execute(Job* job) override;
  void runBlend();

  int offsetA[3] = {0, 0, 0};
  TorvinFrameData* frameA;
  float* const* blendSources = nullptr;
  float* const* destination = nullptr;
  int size[3] = {0, 0, 0};
  float t = 0, oneMinusT = 1;
  int threads = -1;
};

// Edge strength of a channel (3-D Sobel over the background) and noise on
// the values of strong edges. The gradients of the first pass are taken
// from a copy of the values as they were before any noise, so no job reads
// a value another is changing.
class Sobel : public MTJobs {
 public:
  Sobel(float* values, const int size[3], float background, int threads = -1);
  const char* getName() override { return "MTSobel"; }
  void execute(Job* job) override;
  // Pass 0, then pass 1 when the edge value is at least 1e-5.
  void runPasses(float edgeThreshold, float edgeValue, const KUtils::Transform& transform);
  float magnitudeAt(std::int64_t index) const { return magnitudes[std::size_t(index)]; }
  bool valid() const { return voxelCount > 0 && magnitudes.size() == std::size_t(voxelCount); }

  std::vector<float> magnitudes;
  float* values;
  float background;
  int size[3];
  std::int64_t voxelCount = 0;
  KUtils::Transform transform = KUtils::Transform::identity();
  float edgeValue = 0, edgeThreshold = 0;

 private:
  float magnitude(std::int64_t index, const float* from) const;
  std::vector<float> original_;
};

struct SmoothParams {
  SmoothParams(Sobel* sobel, float* values, const int size[3], float edgeThreshold, float background, float smoothing);
  float* values;
  float edgeThreshold;
  float background;
  float smoothing;
  std::vector<float> output;
  int size[3];
  Sobel* sobel;
};

// Smooths the interior voxels whose edge strength reaches the threshold
// into the compact output, job by job from its start index.
class MTSmooth : public MTJobs {
 public:
  explicit MTSmooth(SmoothParams* p, int threads = -1) : params(p), threads_(threads) {}
  const char* getName() override { return "MTSmooth"; }
  void execute(Job* job) override;
  // One pass: counts, sizes the output, runs, writes it back. False when
  // the output cannot be allocated or the pass was aborted.
  bool runPass(KUtils::ProgressCallback* progress = nullptr);

  SmoothParams* params;
  std::vector<std::int64_t> startIndex;
  std::atomic<int> slicesDone{0};

 private:
  int threads_;
};

// Three smoothing passes of one channel (the edge threshold grows by 1.2
// after each), after the edge measure and its noise.
void smoothChannel(float* values, const int size[3], float edgeThreshold, float smoothing, float edgeValue,
                   const KUtils::Transform& voxelToObject, int threads = -1);

}  // namespace TorvinFrame
