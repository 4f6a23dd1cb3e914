#pragma once
// Mask that decides which pixels a region copy takes over (region merges of
// distributed and progressive rendering).
namespace KUtils {

// Modes answered by getMode.
constexpr int kCopyMaskWeights = 1;  // copy where getWeight exceeds 1e-6
constexpr int kCopyMaskAlpha = 2;    // composite by the source's alpha

class CopyMask {
 public:
  virtual int getMode() = 0;
  // Weight of the image pixel (x, y).
  virtual float getWeight(int x, int y) = 0;

 protected:
  ~CopyMask() = default;
};

}  // namespace KUtils
