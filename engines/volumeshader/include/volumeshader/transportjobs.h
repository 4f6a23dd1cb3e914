// The jobs that prepare a frame's grid for the march: the transparency map
// (voxels around which nothing can absorb or emit, skipped by the march)
// and the velocity paths of motion blur (every voxel's path splatted into
// a field, then blurred along each axis). Each job asks for an abort once
// in 4096 voxels and returns at once when told; job 0 alone publishes
// progress.
#pragma once

#include <mutex>
#include <vector>

#include "controls/mtjobs.h"
#include "kutils/matrix.h"
#include "volumeshader/volumeshader.h"

// Sets the bit of every transparent voxel in shader->transpMap, which the
// caller has sized with one zero lock counter per word. Job k takes voxels
// k, k + J, k + 2J, ... (the range is not used), so the words are shared
// and every change of one happens under its spin lock.
class MTBuildTranspMap : public MTJobs {
 public:
  MTBuildTranspMap() : MTJobs(nullptr) {}
  void execute(Job* job) override;
  const char* getName() override { return "MTBuildTranspMap"; }
  // Whether voxel v is transparent (the decision of one voxel; mask is the
  // channel mask in use).
  bool transparent(long long v, unsigned mask) const;
  // The channel mask the job uses: transpChannels, plus the opacity
  // channel when the diffuse channel shades or the fire's opacity is its
  // own (mode 0).
  unsigned channelMask() const;

  VolumeShader* shader = nullptr;
};

// The longest path of any voxel over the shutter [startTime, endTime]
// along each axis, in cells: what the velocity map must reach beyond the
// grid. Each job keeps its own maximum; reach() answers theirs.
class MTVelPathReach : public MTJobs {
 public:
  MTVelPathReach() : MTJobs(nullptr) {}
  void execute(Job* job) override;
  const char* getName() override { return "MTVelPathReach"; }
  void reach(float out[3]) const;

  VolumeShader* shader = nullptr;
  float startTime = 0, endTime = 1;

 private:
  struct Longest {
    float v[3] = {0, 0, 0};
  };
  std::vector<Longest> longest_;
  std::mutex lock_;
};

// Splats every voxel's path over the shutter into paths (displacement) and
// weights, both of the velocity map's size (shader->velPad beyond the
// grid); concurrent jobs add into the same entries atomically.
class MTSplatVelPaths : public MTJobs {
 public:
  MTSplatVelPaths() : MTJobs(nullptr) {}
  void execute(Job* job) override;
  const char* getName() override { return "MTSplatVelPaths"; }

  VolumeShader* shader = nullptr;
  float startTime = 0, endTime = 1;
  KUtils::Vector* paths = nullptr;
  float* weights = nullptr;
};

// Blurs field along axis with the 2 * radius + 1 weights of kernel; the
// jobs' ranges run along axis3, so each owns whole lines along axis.
class MTGaussBlurVelAxis : public MTJobs {
 public:
  MTGaussBlurVelAxis() : MTJobs(nullptr) {}
  void execute(Job* job) override;
  const char* getName() override { return "MTGaussBlurVelAxis"; }

  VolumeShader* shader = nullptr;
  int axis = 0, axis2 = 1, axis3 = 2;
  int radius = 0;
  const float* kernel = nullptr;
  KUtils::Vector* field = nullptr;
};

// The motion-blur smoothing weights of radius r (2r + 1 of them, summing
// to 1); radius 0 gives the single weight 1 (the field is kept).
void velocityBlurKernel(int radius, float* out);
