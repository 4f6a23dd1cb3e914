#pragma once
// Per-pixel hook of the pixel-buffer readers (display corrections that need
// the pixel's position). Operations in the core's slot order; count is the
// number of pixels in the call, always 1 from the region data.
namespace KUtils {

class PixelMapper {
 public:
  // Changes color (and, when it needs to, alpha) of the pixel at (x, y) in
  // place. flag is non-zero when the read was asked in a mapped mode.
  virtual void mapPixel(float color[3], float alpha[3], int count, int x, int y, int flag) = 0;
  virtual void beginMapping(int count) = 0;
  virtual void endMapping(int count) = 0;

 protected:
  ~PixelMapper() = default;
};

}  // namespace KUtils
