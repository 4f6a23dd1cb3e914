// The bitmap manager: the float RGBA bitmaps it makes, what it refuses,
// and rows read and written within the bitmap only.
#include <gtest/gtest.h>

#include "max/render/bitmapmanager.h"

namespace {

TEST(BitmapManager, MakesFloatBitmapsOfTheDescriptionAndRefusesTheRest) {
  // The last row asks for 4294967296 pixels, a product that wraps to 0 in 32 bits, so the size
  // limit has to hold without relying on an int multiplication.
  struct Case {
    const char* what;
    int type, w, h;
    bool made;
  } const cases[] = {
      {"float RGBA", BMM_FLOAT_RGBA_32, 3, 2, true},    {"another type", BMM_TRUE_32, 3, 2, false},
      {"no width", BMM_FLOAT_RGBA_32, 0, 2, false},     {"negative height", BMM_FLOAT_RGBA_32, 3, -1, false},
      {"too wide", BMM_FLOAT_RGBA_32, 70000, 1, false}, {"too many pixels", BMM_FLOAT_RGBA_32, 65536, 65536, false},
  };
  for (const Case& c : cases) {
    BitmapInfo bi;
    bi.SetType(c.type);
    bi.SetWidth(c.w);
    bi.SetHeight(c.h);
    bi.SetFlags(MAP_HAS_ALPHA);
    ManagedBitmap* bm = TheManager->Create(&bi);
    EXPECT_EQ(bm != nullptr, c.made) << c.what;
    // A refused description leaves nothing to inspect or delete.
    if (!bm) continue;
    EXPECT_EQ(bm->PixelWidth(), c.w);
    EXPECT_EQ(bm->Storage()->Height(), c.h);
    EXPECT_TRUE(bm->HasAlpha());
    bm->DeleteThis();
  }
  EXPECT_EQ(TheManager->Create(nullptr), nullptr);
}

TEST(BitmapManager, RowsGoInAndComeOutWithinTheBitmapOnly) {
  BitmapInfo bi;
  bi.SetType(BMM_FLOAT_RGBA_32);
  bi.SetWidth(4);
  bi.SetHeight(3);
  bi.SetFlags(MAP_HAS_ALPHA);
  ManagedBitmap* bm = TheManager->Create(&bi);
  ASSERT_NE(bm, nullptr);
  BMM_Color_fl row[4];
  ASSERT_EQ(bm->GetLinearPixels(0, 2, 4, row), 1);
  for (const BMM_Color_fl& c : row) EXPECT_EQ(c.r + c.g + c.b + c.a, 0.0f) << "new pixels are zero";
  const BMM_Color_fl put[2] = {{1.5f, 2.5f, -3.0f, 0.25f}, {7.0f, 8.0f, 9.0f, 0.5f}};
  // Fills columns 2 and 3 of row 1. The read below starts at column 1, so row[0] is an untouched
  // pixel and row[1] is put[0]. Negative values and values above 1 come back unclamped.
  ASSERT_EQ(bm->PutPixels(2, 1, 2, put), 1);
  ASSERT_EQ(bm->GetLinearPixels(1, 1, 3, row), 1);
  EXPECT_EQ(row[0].r, 0.0f);
  EXPECT_EQ(row[1].r, 1.5f);
  EXPECT_EQ(row[1].b, -3.0f);
  EXPECT_EQ(row[1].a, 0.25f);
  EXPECT_EQ(row[2].g, 8.0f);
  // Outside the bitmap nothing is read or written.
  struct Span {
    // The first span starts inside but ends past column 3, and is refused whole instead of
    // clipped. In the last one x + n overflows an int. An empty span also counts as a failure.
    int x, y, n;
  } const outside[] = {{3, 0, 2}, {-1, 0, 1}, {0, 3, 1}, {0, -1, 1}, {0, 0, 0}, {2147483647, 0, 2}};
  for (const Span& s : outside) {
    // The nines show whether a refused read touched the buffer.
    BMM_Color_fl probe[2] = {{9, 9, 9, 9}, {9, 9, 9, 9}};
    EXPECT_EQ(bm->GetLinearPixels(s.x, s.y, s.n, probe), 0) << s.x << " " << s.y;
    EXPECT_EQ(probe[0].r, 9.0f);
    EXPECT_EQ(bm->PutPixels(s.x, s.y, s.n, put), 0) << s.x << " " << s.y;
  }
  // Column 3 of row 0 is where a clipped write of the first span would have left 1.5.
  ASSERT_EQ(bm->GetLinearPixels(0, 0, 4, row), 1);
  EXPECT_EQ(row[3].r, 0.0f);
  bm->DeleteThis();
  // Without the alpha flag every pixel is opaque.
  bi.SetFlags(0);
  // put[0] carries alpha 0.25, yet it must read back as 1.
  bm = TheManager->Create(&bi);
  ASSERT_EQ(bm->PutPixels(0, 0, 1, put), 1);
  ASSERT_EQ(bm->GetLinearPixels(0, 0, 1, row), 1);
  EXPECT_EQ(row[0].a, 1.0f);
  bm->DeleteThis();
}

}  // namespace
