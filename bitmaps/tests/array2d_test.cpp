// Level storage: chunk geometry, zero fill, colour range, release.
#include "kbitmaps/array2d.h"

#include <gtest/gtest.h>

#include "kbitmaps/pixeltypes.h"

using namespace KUtils;

namespace {

struct Geometry {
  int width, height;
  int chunkCount;
  std::uint32_t chunkTexels;
};

// Allocates a w by h array of T and reports how it was cut into chunks. A failed allocation is a
// non-fatal expectation, so the row is still compared.
template <class T>
Geometry geometryOf(int w, int h) {
  Array2D<T> a;
  a.setSize(w, h);
  EXPECT_EQ(a.allocate(), 1);
  return {w, h, a.getChunkCount(), a.getChunkTexels()};
}

}  // namespace

TEST(Array2D, ChunkGeometryTable) {
  struct Row {
    const char* type;
    Geometry got;
    int chunkCount;
    std::uint32_t chunkTexels;
  };
  // A chunk holds whole rows. For RGB32 at 1000x1000, 263000 texels are 263 rows; three chunks
  // cover 789 rows and a fourth takes the last 211.
  const Row rows[] = {
      {"RGB32 1000x1000", geometryOf<RGB32Bmp>(1000, 1000), 4, 263000},
      // 53 rows a chunk, 95 chunks, the last holding 90000 texels.
      {"RGB32 5000x5000", geometryOf<RGB32Bmp>(5000, 5000), 95, 265000},
      {"AColor 300x200", geometryOf<AColorBmp>(300, 200), 1, 60000},
      {"RGB24 4096x4096", geometryOf<RGB24Bmp>(4096, 4096), 48, 352256},
      {"MonoU8 1048577x1", geometryOf<MonoU8Bmp>(1048577, 2), 2, 1048577},
      {"Half 512x512", geometryOf<HalfBmp>(512, 512), 2, 131072},
      {"MonoHalf 1000x1000", geometryOf<MonoHalfBmp>(1000, 1000), 2, 525000},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.got.chunkCount, r.chunkCount) << r.type;
    EXPECT_EQ(r.got.chunkTexels, r.chunkTexels) << r.type;
  }
}

TEST(Array2D, RowsNeverCrossChunksAndTexelsAddressInRowOrder) {
  Array2D<RGB32Bmp> a;
  a.setSize(1000, 1000);
  ASSERT_EQ(a.allocate(), 1);
  // Texel (0, 263) is the first texel of chunk 1: not contiguous with (999, 262).
  EXPECT_NE(a.texel(0, 263), a.texel(999, 262) + 1);
  EXPECT_EQ(a.texel(999, 262), a.row(262) + 999);
  // The last chunk holds 211000 texels: the last texel is writable.
  a.setTexel(999, 999, AColor(1, 1, 1, 1));
  EXPECT_EQ(a.texel(999, 999)->r, 255);
  // The left neighbour stays zero, so the write touched one texel.
  EXPECT_EQ(a.texel(998, 999)->r, 0);
}

TEST(Array2D, FreshArrayIsZeroWithEmptyRange) {
  Array2D<RGB24Bmp> a;
  a.setSize(7, 5);
  ASSERT_EQ(a.allocate(), 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const AColor c = RGB24Bmp::toColor(*a.texel(x, y));
      EXPECT_EQ(c.r + c.g + c.b, 0.0f);
      // RGB24 stores no alpha and reads back as 1 even from a zeroed texel, which is why the sum
      // above leaves alpha out.
      EXPECT_EQ(c.a, 1.0f);
    }
  AColor lo, hi;
  a.getRange(lo, hi);
  // An empty range is inverted, low at 1e18 and high at -1e18, so the first colour replaces both
  // ends.
  EXPECT_EQ(lo.r, 1e18f);
  EXPECT_EQ(hi.a, -1e18f);
  a.setTexel(3, 2, AColor(0.2f, 0.4f, 0.6f, 1));
  a.getRange(lo, hi);
  EXPECT_EQ(lo.g, 0.4f);
  EXPECT_EQ(hi.g, 0.4f);
  a.extendRange(AColor(std::nanf(""), 0.1f, 0.9f, 1));
  a.getRange(lo, hi);
  // Channels are extended separately: the NaN leaves red at 0.2, while green's low end drops to
  // 0.1 and blue's high end rises to 0.9.
  EXPECT_EQ(lo.r, 0.2f);
  EXPECT_EQ(hi.r, 0.2f);
  EXPECT_EQ(lo.g, 0.1f);
  EXPECT_EQ(hi.b, 0.9f);
}

TEST(Array2D, PackedPixelsAreARGB) {
  Array2D<RGB32Bmp> a;
  a.setSize(1, 1);
  ASSERT_EQ(a.allocate(), 1);
  a.setPixel8(0, 0, 0x80FF4001u);
  const RGB32Bmp& t = *a.texel(0, 0);
  EXPECT_EQ(t.a, 0x80);
  EXPECT_EQ(t.r, 0xFF);
  EXPECT_EQ(t.g, 0x40);
  EXPECT_EQ(t.b, 0x01);
}

TEST(Array2D, EmptySizesAndRelease) {
  Array2D<RGB32Bmp> a;
  a.setSize(5, 0);
  // A zero width or height counts as success with nothing held, not as a failure.
  EXPECT_EQ(a.allocate(), 1);
  EXPECT_TRUE(a.isEmpty());
  a.setSize(0, 5);
  EXPECT_EQ(a.allocate(), 1);
  EXPECT_TRUE(a.isEmpty());
  a.setSize(16, 16);
  ASSERT_EQ(a.allocate(), 1);
  EXPECT_FALSE(a.isEmpty());
  a.freePixels();
  EXPECT_TRUE(a.isEmpty());
  // freePixels keeps the dimensions, so allocate can follow without another setSize.
  EXPECT_EQ(a.getWidth(), 16);
  ASSERT_EQ(a.allocate(), 1);
  EXPECT_EQ(a.getChunkCount(), 1);
  // A size whose texel index does not fit 32 bits is refused, not wrapped.
  a.setSize(70000, 70000);
  // 70000 x 70000 is 4.9e9 texels, above the 32-bit limit of 4294967295. The 16x16 storage held
  // before is gone as well.
  EXPECT_EQ(a.allocate(), 0);
  EXPECT_TRUE(a.isEmpty());
}

TEST(Array2D, ResourcePartAnswersNothing) {
  Array2D<MonoU8Bmp> a;
  Resource& r = a;
  EXPECT_EQ(r.isTiled(), 0);
  EXPECT_EQ(r.load(nullptr, 0, nullptr), 0);
  EXPECT_EQ(r.unload(nullptr, -1, nullptr), 0);
  EXPECT_EQ(r.getSize(), 0);
}
