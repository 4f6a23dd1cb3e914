// Samplers and owners for the displaced-triangle tests.
#pragma once

#include <atomic>
#include <cmath>

#include "displacement/displacement.h"

namespace KUtils {
namespace testing {

// Displaces by a constant vector; edge levels grow with the edge's length.
struct ConstantSampler : DisplacementSampler {
  Vector d{0, 0, 0.5f};
  // Added to d for the upper bound the sampler reports.
  Vector spread{0, 0, 0};
  float levelPerUnit = 1.0f;
  float fixedLevel = -1.0f;  // when >= 0, every edge gets this level
  float water = -1e20f;
  int presample = 0;
  int split = 0;
  int aborted = 0;
  std::atomic<int> displaceCalls{0};
  int messages = 0, cleared = 0;

  void displace(Vector& out, int, int, float, float, const Vector&) override {
    displaceCalls++;
    out = d;
  }
  void getNormal(Vector& out, int, int, float, float) override { out = Vector(0, 0, 1); }
  float getWaterLevel(int) override { return water; }
  float getEdgeLevel(const Vector& a, const Vector& b) override {
    return fixedLevel >= 0.0f ? fixedLevel : (a - b).length() * levelPerUnit;
  }
  int isAborted() override { return aborted; }
  void printMessage(const char*) override { messages++; }
  void clearMessage() override { cleared++; }
  int needsPresampling() override { return presample; }
  void getMinDisplacement(Vector& out) override { out = d; }
  void getMaxDisplacement(Vector& out) override { out = d + spread; }
  int getSplitMode() override { return split; }
  void getNormalAt(Vector& out, int, int, const Vector&, int) override { out = Vector(0, 0, 1); }
};

// The mesh primitive that owns top-level triangles: every face is face 42.
struct MeshOwner : GenericPrimitive {
  int intersectRay(RayRecord&) override { return 0; }
  void getBounds(KaloBBox&) override {}
  int childIndex(const RayRecord&) override { return 42; }
};

}  // namespace testing
}  // namespace KUtils
