#pragma once
// The renderer's colour mapper (exposure, colour correction and the like),
// applied to fragments and to channel values. Only these two operations are
// used outside the core; they are in the core's slot order.
namespace KUtils {

class ColorMapper {
 public:
  // out = the mapped colour of in; x and context are the caller's (a sample
  // position and the render context), flags 0 for plain colours.
  virtual void map(float out[3], const float in[3], double x, void* context, int flags) = 0;
  // Non-zero when the mapping also applies to the background behind the
  // surface (then colour and background are mapped apart, see KLFragment).
  virtual int affectsBackground() const = 0;

 protected:
  ~ColorMapper() = default;
};

}  // namespace KUtils
