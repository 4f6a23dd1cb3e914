#pragma once
// Texture buffers that answer box-filtered lookups in constant time from a
// summed-area table of the image, whatever the size of the box. The image
// is kept at full resolution in one of thirteen pixel types; the table is
// built by prepareMipMaps(1).
#include "kbitmaps/array2d.h"
#include "kbitmaps/bmpfloatbuf.h"
#include "kbitmaps/mipmapbmpbuf.h"
#include "kbitmaps/pixeltypes.h"

namespace KUtils {

// Prefix sums of the four channels of one pixel.
// Sums are kept in double: in single precision the difference of two large
// sums loses the few pixels of a small box on a large image.
struct SATSums {
  double c[4];
  // Array2D's colour interface; the table is written through texel() only.
  static void fromColor(SATSums& t, const AColor& a) { t.c[0] = a.r, t.c[1] = a.g, t.c[2] = a.b, t.c[3] = a.a; }
};

template <class T>
class SATBmpFloatBuf final : public BmpFloatBuf {
 public:
  // sourceLayout: what initFromPixels reads (0 packed texels of T, 1 a
  // ChannelPlanes with one alpha for all, 2 with one alpha per pixel).
  explicit SATBmpFloatBuf(unsigned sourceLayout = 0) : sourceLayout(sourceLayout) {}
  ~SATBmpFloatBuf() override { freeData(); }
  SATBmpFloatBuf(const SATBmpFloatBuf&) = delete;
  SATBmpFloatBuf& operator=(const SATBmpFloatBuf&) = delete;

  void freeData() override;
  ErrorCode initFromPixels(const void* pixels, int width, int height) override;
  ErrorCode load(const char* fileName, const char* layerSelector, const char* channelSelector,
                 int useFileWindows) override;
  void checkTransparency() override;
  // Builds the table once; 0 leaves it empty.
  void prepareMipMaps(int enable) override;
  AColor& getNearestColor(AColor& out, const TexUV& uv, int wrapMode) override;
  // Bilinear.
  AColor& getColor(AColor& out, const TexUV& uv, int wrapMode) override;
  // Mean over a box of duv (fractions of the image), at least one pixel and
  // at most the whole image on each axis.
  AColor& getIsotropicColor(AColor& out, const TexUV& uv, const TexUV& duv, int wrapMode) override;
  void setSize(int width, int height) override;
  int getWidth() override { return width; }
  int getHeight() override { return height; }
  float getColorDivisor() override { return valueScale; }
  void getColorRange(AColor& min, AColor& max) override { pixels.getRange(min, max); }

  unsigned getSourceLayout() const { return sourceLayout; }
  bool hasTable() const { return !table.isEmpty(); }
  const PlacementWindow& getWindows() const { return windows; }
  static const char* pixelTypeName() { return T::kName; }

 private:
  // The window mapping of every lookup; false outside.
  bool mapToData(const TexUV& uv, int wrapMode, bool closedRange, double& xOut, double& yOut) const;
  void prefixSum(long long i, long long j, bool wrapX, bool wrapY, double out[4]) const;
  double tableSum(int a, int b, int channel) const { return table.texel(a, b)->c[channel]; }

  Array2D<T> pixels;
  Array2D<SATSums> table;
  int width = 0;
  int height = 0;
  float valueScale = 1.0f;
  unsigned sourceLayout;
  PlacementWindow windows;
};

// Buffers for a file, a pixel-type code (0 RGB32, 2 RGBE32, any other
// AColor) or any code 0 to 12 with a source layout 0 to 2; null otherwise.
BmpFloatBuf* createSATBufferForFile(const char* fileName);
BmpFloatBuf* createSATBufferForKind(int code);
BmpFloatBuf* createSATBuffer(int code, int sourceLayout);

}  // namespace KUtils
