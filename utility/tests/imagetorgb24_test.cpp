#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "kutils/colcor.h"
#include "kutils/imagetorgb24.h"

using namespace KUtils;

namespace {

// A source image in a chunked buffer with small chunks, so that runs cross
// chunk boundaries.
struct Image {
  int w, h, comps;
  std::unique_ptr<ChunkedBuffer> buf;
  Image(int width, int height, int components, int chunkLimit = 100)
      : w(width), h(height), comps(components), buf(new ChunkedBuffer(components * 4, chunkLimit)) {
    buf->reserve(w * h, comps * 4, chunkLimit, w);
    buf->fill(0);
  }
  float* at(int x, int y) { return reinterpret_cast<float*>(buf->element(y * w + x)); }
  void set(int x, int y, std::initializer_list<float> v) {
    int k = 0;
    for (float f : v) at(x, y)[k++] = f;
  }
  void setWord(int x, int y, uint32_t v) { std::memcpy(buf->element(y * w + x), &v, 4); }
  // Element (x, y) = (x + 100 y, 0.5, 0.25 [, alpha]), a distinct value per pixel.
  void fillIndexed() {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        float* p = at(x, y);
        p[0] = float(x + 100 * y);
        for (int k = 1; k < comps; k++) p[k] = 0.5f / k;
      }
  }
};

using Pixel = std::array<unsigned char, 3>;
struct Out {
  int w, h;
  std::vector<unsigned char> px;
  Out(int width, int height, unsigned char init = 0xAB) : w(width), h(height), px(size_t(width) * height * 3, init) {}
  Pixel at(int x, int y) const {
    const unsigned char* p = &px[(size_t(y) * w + x) * 3];
    return {p[0], p[1], p[2]};
  }
  bool untouched(int x, int y) const { return at(x, y) == Pixel{0xAB, 0xAB, 0xAB}; }
};

const unsigned char kAll[3] = {255, 255, 255};

unsigned char clampByteOf(float v) {
  float c = v < 0 ? 0 : (v > 1 ? 1 : v);
  int b = int(c * 256.0f);
  return (unsigned char)(b > 255 ? 255 : b);
}

// Records every call and optionally doubles the colours it is given.
struct Spy : ColCor {
  int begins = 0, ends = 0;
  struct Call {
    int count, x, y, mode;
    float first;
    bool alpha;
  };
  std::vector<Call> applies;
  bool doubleIt = false;
  int apply(float* rgb, const float* alpha, int count, int x, int y, int mode) override {
    applies.push_back({count, x, y, mode, count > 0 ? rgb[0] : 0.0f, alpha != nullptr});
    if (doubleIt)
      for (int i = 0; i < count * 3; i++) rgb[i] *= 2.0f;
    return 0;
  }
  int beginApply(int mode) override {
    EXPECT_EQ(mode, 7);
    return begins++;
  }
  int endApply(int mode) override {
    EXPECT_EQ(mode, 7);
    return ends++;
  }
};

int view(Image& img, Out& o, int format, int x0, int y0, int w, int h, int flags = 0, ColCor** cc = nullptr, int n = 0,
         const unsigned char* mask = kAll, int alias = 1, const ChunkedBuffer* alpha = nullptr) {
  return imageToRGB24(0, format, alias, img.buf.get(), alpha, img.w, img.h, x0, y0, w, h, o.px.data(), o.w, o.h, mask,
                      flags, cc, n, 7);
}

TEST(ImageToRGB24, ConversionsToBytes) {
  struct Case {
    float v;
    int flags;
    unsigned char expected;
  } cases[] = {{1.0f, 0, 0},     {1.5f, 0, 128}, {0.999f, 0, 255}, {-0.001f, 0, 255}, {0.25f, 0, 64},
               {1.0f, 2, 255},   {1.5f, 2, 255}, {2.0f, 2, 255},   {0.5f, 2, 128},    {-1.0f, 2, 0},
               {0.999f, 2, 255}, {1e30f, 0, 0},  {-1e30f, 2, 0}};
  for (const Case& c : cases) {
    Image img(1, 1, 1);
    img.set(0, 0, {c.v});
    Out o(1, 1);
    ASSERT_EQ(view(img, o, 1, 0, 0, 1, 1, c.flags), 0);
    EXPECT_EQ(o.at(0, 0), (Pixel{c.expected, c.expected, c.expected})) << c.v << " flags " << c.flags;
    // The same bytes per channel in a colour picture.
    Image col(1, 1, 3);
    col.set(0, 0, {c.v, c.v, c.v});
    ASSERT_EQ(view(col, o, 2, 0, 0, 1, 1, c.flags), 0);
    EXPECT_EQ(o.at(0, 0), (Pixel{c.expected, c.expected, c.expected})) << c.v << " flags " << c.flags;
  }
  struct ViewCase {
    float r, g, b;
    unsigned char expected;
  } clampView[] = {{0.2f, 0.5f, 0.9f, 127}, {0.2f, 1.0f, 0.3f, 255}, {-0.1f, 2.0f, 0.5f, 0}};
  for (const ViewCase& c : clampView) {
    Image img(1, 1, 3);
    img.set(0, 0, {c.r, c.g, c.b});
    Out o(1, 1);
    view(img, o, 2, 0, 0, 1, 1, 4);
    EXPECT_EQ(o.at(0, 0), (Pixel{c.expected, c.expected, c.expected}));
    view(img, o, 2, 0, 0, 1, 1, 4 | 2);  // clamp wins
    EXPECT_EQ(o.at(0, 0)[0], clampByteOf(c.r));
  }
}

TEST(ImageToRGB24, IdentifierColours) {
  struct Case {
    uint32_t id;
    Pixel expected;
  } cases[] = {{0, {0, 0, 0}},        {1, {127, 0, 0}},          {2, {0, 127, 0}},
               {4, {0, 0, 127}},      {8, {63, 0, 0}},           {(1u << 24) - 1, {254, 254, 254}},
               {1u << 24, {0, 0, 0}}, {0xFF000001u, {127, 0, 0}}};
  for (const Case& c : cases) {
    Image img(1, 1, 1);
    img.setWord(0, 0, c.id);
    Out o(1, 1);
    const unsigned char none[3] = {0, 0, 0};
    ASSERT_EQ(view(img, o, 4, 0, 0, 1, 1, 2 | 4, nullptr, 0, none), 0);  // no mask, no flags
    EXPECT_EQ(o.at(0, 0), c.expected) << c.id;
  }
}

TEST(ImageToRGB24, VectorsAndGreyView) {
  Image v(1, 1, 3);
  v.set(0, 0, {-1.0f, 1.0f, 0.0f});
  Out o(1, 1);
  view(v, o, 5, 0, 0, 1, 1);
  EXPECT_EQ(o.at(0, 0), (Pixel{0, 0, 128}));
  view(v, o, 5, 0, 0, 1, 1, 2);
  EXPECT_EQ(o.at(0, 0), (Pixel{0, 255, 128}));

  Image c(1, 1, 3);
  c.set(0, 0, {0.25f, 0.5f, 0.75f});
  struct Case {
    unsigned char mask[3];
    unsigned char grey;
  } cases[] = {{{255, 0, 0}, 64}, {{0, 0, 0}, 0}, {{255, 255, 255}, 128}, {{0, 255, 255}, 160}, {{0, 254, 0}, 0}};
  for (const Case& k : cases) {
    view(c, o, 2, 0, 0, 1, 1, 1, nullptr, 0, k.mask);
    EXPECT_EQ(o.at(0, 0), (Pixel{k.grey, k.grey, k.grey})) << int(k.mask[0]) << int(k.mask[1]) << int(k.mask[2]);
  }
  // Corrections run pixel by pixel in the grey view, without begin/end.
  Spy spy;
  spy.doubleIt = true;
  ColCor* cc[] = {nullptr, &spy};
  view(c, o, 2, 0, 0, 1, 1, 1 | 2, cc, 2);
  EXPECT_EQ(o.at(0, 0), (Pixel{255, 255, 255}));  // mean 1.0 after doubling, clamped
  EXPECT_EQ(spy.begins, 0);
  EXPECT_EQ(spy.ends, 0);
  ASSERT_EQ(spy.applies.size(), 1u);
  EXPECT_EQ(spy.applies[0].count, 1);
  EXPECT_TRUE(spy.applies[0].alpha);
}

TEST(ImageToRGB24, AlphaChannelsAreShownPlainly) {
  Image img(4, 4, 3);
  img.fillIndexed();
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) img.set(x, y, {0.1f * x, 2.0f, -1.0f});
  Spy spy;
  ColCor* cc[] = {&spy};
  Out o(2, 2);
  for (int alias : {2, 125}) {
    ASSERT_EQ(view(img, o, 2, 0, 0, 4, 4, 1 | 4 | 8, cc, 1, kAll, alias), 0);
    // Point samples of (0, 0), (2, 0), ... clamped, as colour.
    EXPECT_EQ(o.at(1, 1), (Pixel{clampByteOf(0.2f), 255, 0}));
    EXPECT_EQ(o.at(0, 0), (Pixel{0, 255, 0}));
  }
  EXPECT_EQ(spy.begins + spy.ends + int(spy.applies.size()), 0);
}

TEST(ImageToRGB24, FailuresAndNothingToDraw) {
  Image img(2, 2, 3);
  Out o(2, 2);
  EXPECT_EQ(view(img, o, 0, 0, 0, 2, 2), 0);
  EXPECT_EQ(view(img, o, -3, 0, 0, 2, 2), 0);
  EXPECT_EQ(view(img, o, 3, 0, 0, 2, 2), -1);
  EXPECT_EQ(view(img, o, 7, 0, 0, 2, 2), -1);
  EXPECT_EQ(imageToRGB24(0, 2, 1, nullptr, nullptr, 2, 2, 0, 0, 2, 2, o.px.data(), 2, 2, kAll, 0, nullptr, 0, 0), -1);
  // Region mode needs the image size it divides by.
  EXPECT_EQ(imageToRGB24(1, 2, 1, img.buf.get(), nullptr, 0, 2, 0, 0, 2, 2, o.px.data(), 2, 2, kAll, 0, nullptr, 0, 0),
            -1);
  // Elements too small for the format.
  Image grey(2, 2, 1);
  EXPECT_EQ(view(grey, o, 2, 0, 0, 2, 2), -1);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 2; x++) EXPECT_TRUE(o.untouched(x, y));

  // An empty destination rectangle: nothing written, begin and end still
  // called once each on the row-based path.
  Spy spy;
  ColCor* cc[] = {&spy, nullptr};
  EXPECT_EQ(imageToRGB24(1, 2, 1, img.buf.get(), nullptr, 100, 100, 90, 90, 2, 2, o.px.data(), 2, 2, kAll, 0, cc, 2, 7),
            0);
  EXPECT_EQ(spy.begins, 1);
  EXPECT_EQ(spy.ends, 1);
  EXPECT_TRUE(spy.applies.empty());
}

TEST(ImageToRGB24, ViewModeZoomAndPan) {
  Image img(8, 6, 1);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) img.set(x, y, {float(x + 8 * y) / 256.0f});
  auto shows = [](const Pixel& p) { return int(p[0]); };
  // Equal sizes: scale exactly 1, pan by (x0, y0).
  Out o(4, 3);
  view(img, o, 1, 3, 2, 4, 3);
  for (int dy = 0; dy < 3; dy++)
    for (int dx = 0; dx < 4; dx++) EXPECT_EQ(shows(o.at(dx, dy)), dx + 3 + 8 * (dy + 2));
  // Enlarged 2x: each source pixel repeated.
  Out big(8, 6);
  view(img, big, 1, 2, 1, 4, 3);
  for (int dy = 0; dy < 6; dy++)
    for (int dx = 0; dx < 8; dx++) EXPECT_EQ(shows(big.at(dx, dy)), dx / 2 + 2 + 8 * (dy / 2 + 1));
  // Shrunk 2x without box: every other pixel.
  Out small(4, 3);
  view(img, small, 1, 0, 0, 8, 6);
  for (int dy = 0; dy < 3; dy++)
    for (int dx = 0; dx < 4; dx++) EXPECT_EQ(shows(small.at(dx, dy)), 2 * dx + 16 * dy);
  // Panned past the image: black outside.
  Out pan(4, 3);
  view(img, pan, 1, 6, 4, 4, 3);
  EXPECT_EQ(shows(pan.at(1, 1)), 7 + 8 * 5);
  EXPECT_EQ(pan.at(2, 1), (Pixel{0, 0, 0}));
  EXPECT_EQ(pan.at(0, 2), (Pixel{0, 0, 0}));
}

TEST(ImageToRGB24, RegionModeColumnMapping) {
  Image region(64, 64, 1);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) region.set(x, y, {float((x % 16) * 16 + 1) / 256.0f});
  for (bool withRows : {false, true}) {
    Out o(64, 64);
    Spy spy;
    ColCor* cc[] = {&spy};
    int format = withRows ? 2 : 1;
    Image colour(64, 64, 3);
    for (int y = 0; y < 64; y++)
      for (int x = 0; x < 64; x++) colour.set(x, y, {float(x * 4 + 1) / 256.0f, 0, 0});
    ASSERT_EQ(imageToRGB24(1, format, 1, withRows ? colour.buf.get() : region.buf.get(), nullptr, 256, 256, 64, 0, 64,
                           64, o.px.data(), 64, 64, kAll, 0, cc, withRows ? 1 : 0, 7),
              0);
    for (int dy = 0; dy < 64; dy++)
      for (int dx = 0; dx < 64; dx++) {
        bool drawn = dx >= 16 && dx <= 31 && dy <= 15;
        EXPECT_EQ(!o.untouched(dx, dy), drawn) << dx << " " << dy;
      }
    // Destination column 16 shows the region's column 0; scale 4.
    if (withRows) {
      EXPECT_EQ(o.at(16, 0)[0], 1);
      EXPECT_EQ(o.at(17, 3)[0], 17);
      EXPECT_EQ(spy.applies.size(), 16u);  // one per distinct source row
      EXPECT_EQ(spy.applies[0].x, 0);
      EXPECT_EQ(spy.applies[0].count, 61);
      EXPECT_EQ(spy.applies[1].y, 4);
    } else {
      EXPECT_EQ(o.at(16, 0)[0], 1);
      EXPECT_EQ(o.at(17, 0)[0], 1 + 4 * 16 % 256);
    }
  }
}

TEST(ImageToRGB24, BoxAverageWhenShrinking) {
  // A vector channel: v = (x / 8 - 1, y / 8 - 1, 0) shows as (x / 16, y / 16, 0.5).
  Image img(8, 8, 3);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) img.set(x, y, {float(x) / 8.0f - 1.0f, float(y) / 8.0f - 1.0f, 0.0f});
  Out o(4, 4);
  view(img, o, 5, 0, 0, 8, 8, 8);
  // Mean of the 2x2 block at (2dx, 2dy).
  for (int dy = 0; dy < 2; dy++)
    for (int dx = 0; dx < 2; dx++)
      EXPECT_EQ(o.at(dx, dy),
                (Pixel{(unsigned char)((2 * dx + 0.5f) * 16), (unsigned char)((2 * dy + 0.5f) * 16), 128}));
  // The last two columns and rows take point samples.
  EXPECT_EQ(o.at(2, 0), (Pixel{64, 0, 128}));
  EXPECT_EQ(o.at(0, 3), (Pixel{0, 96, 128}));
  // Grey channels average the same way.
  Image g(8, 8, 1);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) g.set(x, y, {(x + y) % 2 ? 0.5f : 0.0f});
  view(g, o, 1, 0, 0, 8, 8, 8);
  EXPECT_EQ(o.at(0, 0)[0], 64);
  EXPECT_EQ(o.at(3, 3)[0], 0);
  // Colour pictures without grey view always take point samples.
  Image c(8, 8, 3);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) c.set(x, y, {(x + y) % 2 ? 0.5f : 0.0f, 0, 0});
  view(c, o, 2, 0, 0, 8, 8, 8);
  EXPECT_EQ(o.at(0, 0)[0], 0);
  view(c, o, 2, 0, 0, 8, 8, 8 | 1);  // the grey view averages
  EXPECT_EQ(o.at(0, 0)[0], (unsigned char)int(0.25f * 0.33333334f * 256));
}

TEST(ImageToRGB24, StereoViews) {
  // 200 columns: the left eye in 0..99, the right eye in 100..199.
  Image img(200, 2, 3);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 200; x++)
      img.set(x, y,
              x < 100 ? std::initializer_list<float>{0.5f, 0.25f, 0.25f}
                      : std::initializer_list<float>{0.25f, 0.75f, 0.5f});
  Out o(200, 2);
  struct Case {
    int mode;
    Pixel left;
  } cases[] = {{1, {128, 192, 128}}, {2, {64, 64, 128}}};
  for (const Case& c : cases) {
    view(img, o, 2, 0, 0, 200, 2, c.mode * 16);
    EXPECT_EQ(o.at(10, 0), c.left) << c.mode;
    EXPECT_EQ(o.at(150, 1), (Pixel{0, 0, 0})) << c.mode;
  }
  view(img, o, 2, 0, 0, 200, 2, 3 * 16);
  EXPECT_EQ(o.at(10, 0), (Pixel{128, 64, 64}));   // even column: left
  EXPECT_EQ(o.at(11, 0), (Pixel{64, 192, 128}));  // odd column: right
  // Columns of the right half give a zero colour, which the clamp view
  // shows grey, then masked.
  const unsigned char rg[3] = {255, 255, 0};
  view(img, o, 2, 0, 0, 200, 2, 16 | 4, nullptr, 0, rg);
  EXPECT_EQ(o.at(120, 0), (Pixel{127, 127, 0}));

  // The row-based path merges the corrected eyes: red-cyan.
  Spy spy;
  ColCor* cc[] = {&spy};
  view(img, o, 2, 0, 0, 200, 2, 16, cc, 1);
  float redL = 0.5f * 0.5f + 0.25f * (0.25f + 0.25f), greenR = 0.3f * 0.25f + 0.7f * 0.75f;
  EXPECT_EQ(o.at(10, 0)[0], (unsigned char)int(redL * 256));
  EXPECT_EQ(o.at(10, 0)[1], (unsigned char)int(greenR * 256));
  EXPECT_EQ(o.at(150, 0), (Pixel{0, 0, 0}));
  ASSERT_EQ(spy.applies.size(), 4u);  // two rows, two eyes each
  EXPECT_EQ(spy.applies[0].count, 100);
  EXPECT_EQ(spy.applies[1].first, 0.25f);  // the right eye
  EXPECT_EQ(spy.applies[1].x, 0);
}

TEST(ImageToRGB24, RowPassCallsEachCorrectionOncePerRow) {
  Image img(4, 3, 3);
  img.fillIndexed();
  Spy a, b;
  a.doubleIt = true;
  ColCor* cc[] = {&a, nullptr, &b};
  Out o(8, 6);  // enlarged 2x: every source row is shown twice
  ASSERT_EQ(view(img, o, 2, 0, 0, 4, 3, 0, cc, 3), 0);
  EXPECT_EQ(a.begins, 1);
  EXPECT_EQ(a.ends, 1);
  EXPECT_EQ(b.begins, 1);
  EXPECT_EQ(b.ends, 1);
  ASSERT_EQ(a.applies.size(), 3u);
  ASSERT_EQ(b.applies.size(), 3u);
  for (int r = 0; r < 3; r++) {
    EXPECT_EQ(a.applies[size_t(r)].y, r);
    EXPECT_EQ(a.applies[size_t(r)].x, 0);
    EXPECT_EQ(a.applies[size_t(r)].count, 4);
    EXPECT_EQ(a.applies[size_t(r)].mode, 7);
    EXPECT_EQ(b.applies[size_t(r)].first, 2.0f * a.applies[size_t(r)].first);  // in array order
  }
  // Doubled 0.5 green shows as 1.0, plain: 0.
  EXPECT_EQ(o.at(3, 5)[1], 0);
  EXPECT_EQ(o.at(3, 5)[2], 128);  // 0.25 doubled
  // Format 6 takes its first three components and the alpha image along.
  Image rgba(4, 3, 4);
  rgba.fillIndexed();
  Image alpha(4, 3, 3);
  Spy c;
  ColCor* one[] = {&c};
  ASSERT_EQ(view(rgba, o, 6, 0, 0, 4, 3, 0, one, 1, kAll, 1, alpha.buf.get()), 0);
  ASSERT_EQ(c.applies.size(), 3u);
  EXPECT_TRUE(c.applies[0].alpha);
  EXPECT_EQ(c.applies[2].first, 200.0f);
}

TEST(ImageToRGB24, ViewPastTheImageReadsNothingOutside) {
  // 4 x 2 source whose rows follow each other in the buffer. Columns 4 and
  // 5 of a view from x0 = 2 lie outside: they must not show the next row's
  // first pixels, and the last row must not read past the buffer.
  Image img(4, 2, 3, 64);
  img.fillIndexed();
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 4; x++) img.at(x, y)[0] = 0.125f * (x + 4 * y + 1);
  Spy spy;
  ColCor* cc[] = {&spy};
  Out o(4, 2);
  ASSERT_EQ(view(img, o, 2, 2, 0, 4, 2, 0, cc, 1), 0);
  EXPECT_EQ(o.at(0, 0)[0], 96);
  EXPECT_EQ(o.at(1, 1)[0], 0);  // 8 * 0.125 = 1.0, plain: 0
  EXPECT_EQ(o.at(2, 0), (Pixel{0, 0, 0}));
  EXPECT_EQ(o.at(3, 1), (Pixel{0, 0, 0}));
  ASSERT_EQ(spy.applies.size(), 2u);
  EXPECT_EQ(spy.applies[0].count, 2);  // only the columns of the image
  EXPECT_EQ(spy.applies[0].x, 2);
  // Panned left of the image.
  ASSERT_EQ(view(img, o, 2, -2, 0, 4, 2, 0, cc, 1), 0);
  EXPECT_EQ(o.at(0, 0), (Pixel{0, 0, 0}));
  EXPECT_EQ(o.at(2, 0)[0], 32);
  // The box of a shrinking view stops at the row's end: at column 3 it
  // averages rows 0 and 1 of that column only, not the first pixels of
  // the rows below.
  Image g(4, 6, 1, 64);
  for (int x = 0; x < 4; x++) g.set(x, 0, {0.25f}), g.set(x, 1, {0.75f});
  Out s(4, 3);
  ASSERT_EQ(view(g, s, 1, 1, 0, 8, 6, 8), 0);
  EXPECT_EQ(s.at(1, 0)[0], 128);
  EXPECT_EQ(s.at(2, 0), (Pixel{0, 0, 0}));
}

TEST(ImageToRGB24, WideRowsNeedNoStack) {
  // A span of a million columns: its scratch rows alone would be 12 MB.
  const int w = 1 << 20;
  Image img(w, 1, 3, ChunkedBuffer::kRegionChunkLimit);
  for (int x = 0; x < w; x += 4096) img.set(x, 0, {0.5f, 0.25f, 0.125f});
  Spy spy;
  ColCor* cc[] = {&spy};
  Out o(w, 1);
  ASSERT_EQ(view(img, o, 2, 0, 0, w, 1, 0, cc, 1), 0);
  EXPECT_EQ(o.at(4096, 0), (Pixel{128, 64, 32}));
  EXPECT_EQ(o.at(4097, 0), (Pixel{0, 0, 0}));
  ASSERT_EQ(spy.applies.size(), 1u);
  EXPECT_EQ(spy.applies[0].count, w);
}

}  // namespace

TEST(ImageToRGB24, UncorrectedScaleOneViewMatchesPixelByPixelReading) {
  // Chunks of 7 elements, so the row walk crosses chunk ends inside rows;
  // pans that reach past every side of the image.
  Image img(13, 9, 4, 7 * 16);
  for (int y = 0; y < 9; y++)
    for (int x = 0; x < 13; x++)
      img.set(x, y, {float(x * 19 + y * 7) / 256.0f - 0.1f, float(y) / 8.0f, 1.5f - float(x) / 10.0f, 9.0f});
  const unsigned char halfMask[3] = {255, 0x0F, 255};
  auto plain = [](float v) {
    float f = std::floor(v * 256.0f);
    return (unsigned char)(int64_t(f) & 255);
  };
  for (int flags : {0, int(imageToRGB24Clamp), int(imageToRGB24ClampView)})
    for (int format : {2, 6})
      for (auto [x0, y0] : {std::pair{0, 0}, {-3, -2}, {5, 4}, {-6, 3}, {9, -4}}) {
        Out o(10, 7);
        const unsigned char* mask = format == 6 ? halfMask : kAll;
        ASSERT_EQ(view(img, o, format, x0, y0, 10, 7, flags, nullptr, 0, mask), 0);
        for (int dy = 0; dy < 7; dy++)
          for (int dx = 0; dx < 10; dx++) {
            const int x = dx + x0, y = dy + y0;
            Pixel want{0, 0, 0};
            if (x >= 0 && x < 13 && y >= 0 && y < 9) {
              const float* c = img.at(x, y);
              if (flags == int(imageToRGB24ClampView)) {
                float lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]});
                unsigned char b = lo < 0.0f ? 0 : (hi >= 1.0f ? 255 : 127);
                want = {b, b, b};
              } else {
                for (int k = 0; k < 3; k++) want[k] = flags ? clampByteOf(c[k]) : plain(c[k]);
              }
              for (int k = 0; k < 3; k++) want[k] &= mask[k];
            }
            ASSERT_EQ(o.at(dx, dy), want)
                << "flags " << flags << " format " << format << " pan " << x0 << "," << y0 << " at " << dx << "," << dy;
          }
      }
}
