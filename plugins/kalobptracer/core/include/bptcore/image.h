// The image accumulator: per pixel and plane the mean of the eye-side
// samples plus the light-side sum over the light sub-paths traced so far.
// Sums are kept in double: results reach them in whatever order the
// workers finish, and single-precision sums would make a re-render differ
// from the last in the low bits wherever two regions splat onto one pixel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace bpt {

struct BPTPixel {
  double lightSum[3] = {0, 0, 0};
  double eyeSum[3] = {0, 0, 0};
  std::int32_t eyeCount = 0;
};

class BPTImage {
 public:
  BPTImage(int x0, int y0, int width, int height);
  // Appends a plane for id unless it is listed already.
  void addChannel(int id);
  int findPlane(int id) const;
  int channelId(int plane) const { return ids[plane]; }
  int planeCount() const { return int(ids.size()); }
  const std::vector<std::int32_t>& channelIds() const { return ids; }
  void addLightSample(int plane, int x, int y, const float c[3]);
  void addEyeSample(int plane, int x, int y, const float c[3]);
  // Eye mean (the pixel has at least one eye sample) plus lightSum / n.
  void read(int plane, int x, int y, float out[3]) const;
  void addLightPaths(std::int64_t n) { lightPaths.fetch_add(n); }
  std::int64_t lightPathCount() const { return lightPaths.load(); }
  int x0() const { return ox; }
  int y0() const { return oy; }
  int width() const { return w; }
  int height() const { return h; }

  // The task's locks for splats and for colour values.
  std::mutex lightLock;
  std::mutex eyeLock;

 private:
  BPTPixel& at(int plane, int x, int y) { return planes[plane][std::size_t(x - ox) + std::size_t(y - oy) * w]; }
  const BPTPixel& at(int plane, int x, int y) const {
    return planes[plane][std::size_t(x - ox) + std::size_t(y - oy) * w];
  }
  int ox, oy, w, h;
  std::vector<std::unique_ptr<BPTPixel[]>> planes;
  std::vector<std::int32_t> ids;
  std::atomic<std::int64_t> lightPaths{0};
};

}  // namespace bpt
