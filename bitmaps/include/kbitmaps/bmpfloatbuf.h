#pragma once
// The texture-buffer interfaces through which the bitmap manager and the
// materials use every kind of texture buffer: the in-memory mip-mapped
// buffers and the tiled on-demand ones. Operations keep this order.
//
// Conventions shared by every implementation:
// - Colours are four floats r, g, b, a. (0, 0, 0, 0) answers a coordinate
//   outside the image, (0, 0, 0, -1e18) a buffer that holds no texels.
// - u runs left to right, v bottom to top (v = 1 is the first stored row).
// - wrapMode 0 clamps (range [0, 1]); any other value wraps both coordinates
//   (range [0, 1)); 1 also wraps texel neighbourhoods on both axes, 2 only
//   horizontally, 3 only vertically.
#include <cstdint>

#include "kutils/color.h"
#include "kutils/errorcode.h"

namespace KUtils {

struct TexUV {
  float u, v;
};

// Settings of the filtered lookups.
struct MipMapFilterParams {
  float blur = 1.0f;            // scales the footprint inside the chosen level
  float sharpness = 2.0f;       // the Gaussian weight is exp(-sharpness r^2)
  float maxAnisotropy = 16.0f;  // largest major / minor axis ratio honoured
  int noLevelBlend = 0;         // non-zero: the finer of the two levels alone
};

// The alpha of the no-texels answer: the float nearest -1e18.
constexpr float kNoImageAlpha = -1e18f;
inline AColor noImageColor() { return AColor(0.0f, 0.0f, 0.0f, kNoImageAlpha); }

class BmpFloatBuf {
 public:
  virtual ~BmpFloatBuf() = default;
  // Releases every texel and level table.
  virtual void freeData() = 0;
  // Fills level 0 from a caller's array, laid out as the buffer's
  // inputLayout says.
  virtual ErrorCode initFromPixels(const void* pixels, int width, int height) = 0;
  // Fills level 0 from an image file. The two selectors pick a layer and a
  // channel of layered files (may be null); with useFileWindows the file's
  // data and display windows place the texels.
  virtual ErrorCode load(const char* fileName, const char* layerSelector, const char* channelSelector,
                         int useFileWindows) = 0;
  virtual int isOnDemand() { return 0; }
  // Gives a fully opaque image an alpha made from its luminance.
  virtual void checkTransparency() = 0;
  // Lays out the mip chain; levels are computed on first use.
  virtual void prepareMipMaps(int enable) = 0;
  virtual AColor& getNearestColor(AColor& out, const TexUV& uv, int wrapMode) = 0;
  virtual AColor& getColor(AColor& out, const TexUV& uv, int wrapMode) = 0;
  // Mip-mapped colour for a footprint of duv (extents along u and v).
  virtual AColor& getIsotropicColor(AColor& out, const TexUV& uv, const TexUV& duv, int wrapMode) = 0;
  virtual void setSize(int width, int height) = 0;
  virtual int getWidthAt(int index) {
    (void)index;
    return getWidth();
  }
  virtual int getWidth() = 0;
  virtual int getHeightAt(int index) {
    (void)index;
    return getHeight();
  }
  virtual int getHeight() = 0;
  virtual int getReserved() { return 0; }
  virtual float getColorDivisor() = 0;
  virtual void getColorRange(AColor& min, AColor& max) = 0;
  virtual AColor& getColorWrapped(AColor& out, const TexUV& uv) { return getColor(out, uv, 1); }
  virtual void setPixel(int x, int y, const AColor& c) { (void)x, (void)y, (void)c; }
  virtual AColor getPixel(int x, int y) {
    (void)x, (void)y;
    return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  }
  // Bytes of texel storage.
  virtual std::int64_t getMemUsage() { return 0; }
};

class MipMapBmpFloatBuf : public BmpFloatBuf {
 public:
  virtual int getLevelCount() = 0;
  virtual const int* getLevelPixelCounts() = 0;
  virtual const int* getLevelWidths() = 0;
  virtual const int* getLevelHeights() = 0;
  // One texel of any level, building the level when needed; (0, 0, 0, 0)
  // for a level outside the chain. x and y must lie inside the level.
  virtual AColor getLevelPixel(int x, int y, int level) {
    (void)x, (void)y, (void)level;
    return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  }
  // 1 bicubic, 2 quadratic B-spline, other values bilinear; 3 asks for the
  // pixel type's default.
  virtual void setInterpolationType(int type) { (void)type; }
  // Writes the buffer's class name into the buffer (always terminated
  // within size) and answers it.
  virtual const char* getName(char* buffer, int size) {
    (void)buffer, (void)size;
    return "base";
  }
  // Lookup with a footprint spanned by two derivative vectors; the filter
  // type chooses the filter (1 elliptical, 2 anisotropic probes, other
  // values isotropic).
  virtual AColor& getFilteredColor(AColor& out, const TexUV& uv, const TexUV& duv1, const TexUV& duv2,
                                   int wrapMode) = 0;
  // Interpolated colour in one level (clamped into the chain).
  virtual AColor& getLevelColor(AColor& out, const TexUV& uv, int level, int wrapMode) {
    (void)uv, (void)level, (void)wrapMode;
    out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
    return out;
  }
  virtual void setFilterType(int type) { (void)type; }
  virtual void setFilterParams(const MipMapFilterParams& params) { (void)params; }

  AColor& getColor(AColor& out, const TexUV& uv, int wrapMode) override { return getLevelColor(out, uv, 0, wrapMode); }
};

}  // namespace KUtils
