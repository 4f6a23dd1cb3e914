// The point lookups: wrap modes, interpolation filters and their override,
// the signed-type clamp, the isotropic blend and the nearest texel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bitmaptest.h"

using namespace KUtils;
using namespace BitmapTest;

namespace {

float levelR(MipMapBmpBuf<AColorBmp>& b, float u, float v, int wrap, int level = 0) {
  AColor out;
  return b.getLevelColor(out, {u, v}, level, wrap).r;
}

}  // namespace

// A 4 x 4 image whose value is 0.1 (column + 1) on one buffer and
// 0.1 (row + 1) on the other, read bilinearly on the other axis' middle.
TEST(LevelLookup, WrapModeTable) {
  auto cols = makeImage<AColorBmp>(4, 4, [](int x, int) { return grey(0.1f * (x + 1)); });
  auto rows = makeImage<AColorBmp>(4, 4, [](int, int y) { return grey(0.1f * (y + 1)); });
  struct Row {
    float coordinate;
    float u[5];  // along u, wrap modes 0 to 4
    float v[5];  // along v
  };
  const Row table[] = {
      // u = 1: clamped reads the last column; wrapped reads half the first
      // and half the last; modes 3 and 4 hold the position at column 0.
      {1.0f, {0.4f, 0.25f, 0.25f, 0.1f, 0.1f}, {0.1f, 0.25f, 0.1f, 0.25f, 0.1f}},
      // -0.01: outside without wrapping; wrapped to 0.99.
      {-0.01f, {0.0f, 0.262f, 0.262f, 0.4f, 0.4f}, {0.0f, 0.238f, 0.1f, 0.238f, 0.1f}},
      // 1.25: outside without wrapping; wrapped to 0.25 in every mode.
      {1.25f, {0.0f, 0.15f, 0.15f, 0.15f, 0.15f}, {0.0f, 0.35f, 0.35f, 0.35f, 0.35f}},
  };
  for (const Row& r : table)
    for (int mode = 0; mode < 5; ++mode) {
      EXPECT_NEAR(levelR(*cols, r.coordinate, 0.5f, mode), r.u[mode], 1e-5f)
          << "u " << r.coordinate << " mode " << mode;
      EXPECT_NEAR(levelR(*rows, 0.5f, r.coordinate, mode), r.v[mode], 1e-5f)
          << "v " << r.coordinate << " mode " << mode;
    }
  // On the default window v = 1 is the first stored row, v = 0 the last.
  EXPECT_NEAR(levelR(*rows, 0.5f, 0.99f, 0), 0.1f, 1e-6f);
  EXPECT_NEAR(levelR(*rows, 0.5f, 0.0f, 0), 0.4f, 1e-6f);
  const float nan = std::nanf("");
  EXPECT_EQ(levelR(*cols, nan, 0.5f, 1), 0.0f);
  EXPECT_EQ(levelR(*cols, INFINITY, 0.5f, 0), 0.0f);
}

TEST(LevelLookup, LevelIndexIsClamped) {
  auto b = makeImage<AColorBmp>(8, 8, [](int x, int y) { return grey((x * 8 + y) / 64.0f); });
  b->prepareMipMaps(1);
  EXPECT_EQ(levelR(*b, 0.3f, 0.6f, 1, -3), levelR(*b, 0.3f, 0.6f, 1, 0));
  EXPECT_EQ(levelR(*b, 0.3f, 0.6f, 1, 99), levelR(*b, 0.3f, 0.6f, 1, b->getLevelCount() - 1));
  EXPECT_NE(levelR(*b, 0.3f, 0.6f, 1, 1), levelR(*b, 0.3f, 0.6f, 1, 0));
}

// Bicubic keeps 8-bit results in [0, 1]; bilinear of signed types keeps
// negative values, bicubic and quadratic clamp them away.
TEST(LevelLookup, IntegerTypesClampUnderBicubicAndQuadratic) {
  auto edge = makeImage<RGB32Bmp>(8, 1, [](int x, int) { return x < 4 ? AColor(0, 0, 0, 1) : AColor(1, 1, 1, 1); });
  for (int mode : {1, 2}) {
    edge->setInterpolationType(mode);
    for (float u = 0.0f; u <= 1.0f; u += 1.0f / 64) {
      AColor out;
      edge->getLevelColor(out, {u, 0.5f}, 0, 0);
      EXPECT_GE(out.r, 0.0f) << mode << " " << u;
      EXPECT_LE(out.r, 1.0f) << mode << " " << u;
    }
  }
  MipMapBmpBuf<RGB32BmpSigned> s;
  std::vector<RGB32BmpSigned> texels(16, RGB32BmpSigned{-100, -100, -100, -100});
  ASSERT_EQ(s.initFromPixels(texels.data(), 4, 4).getCode(), 0);
  MipMapBmpBuf<MonoS8BmpMaya> maya;
  MipMapBmpBuf<MonoS8Bmp> plain;
  std::vector<MonoS8Bmp> mono(16, MonoS8Bmp{-100});
  ASSERT_EQ(maya.initFromPixels(mono.data(), 4, 4).getCode(), 0);
  ASSERT_EQ(plain.initFromPixels(mono.data(), 4, 4).getCode(), 0);
  const TexUV centre{0.375f, 0.625f};  // texel (1, 1)
  struct Row {
    int mode;
    float signedValue, mayaAlpha, plainAlpha;
  };
  const float bilinear = -100 * PixelConst::k127;
  for (const Row& r : {Row{0, bilinear, bilinear, 1.0f}, Row{1, 0.0f, 0.0f, 1.0f}, Row{2, 0.0f, 0.0f, 1.0f}}) {
    s.setInterpolationType(r.mode);
    maya.setInterpolationType(r.mode);
    plain.setInterpolationType(r.mode);
    AColor a, b, c;
    s.getLevelColor(a, centre, 0, 0);
    maya.getLevelColor(b, centre, 0, 0);
    plain.getLevelColor(c, centre, 0, 0);
    EXPECT_NEAR(a.r, r.signedValue, 1e-6f) << r.mode;
    EXPECT_NEAR(a.a, r.signedValue, 1e-6f) << r.mode;
    EXPECT_NEAR(b.g, r.signedValue, 1e-6f) << r.mode;
    EXPECT_NEAR(b.a, r.mayaAlpha, 1e-6f) << r.mode;
    EXPECT_NEAR(c.b, r.signedValue, 1e-6f) << r.mode;
    EXPECT_NEAR(c.a, r.plainAlpha, 1e-6f) << r.mode;
  }
  // Half types are never clamped.
  auto half = constantImage<MonoHalfBmp>(4, 4, grey(4.0f));
  for (int mode : {0, 1, 2}) {
    half->setInterpolationType(mode);
    AColor out;
    half->getLevelColor(out, {0.3f, 0.7f}, 0, 1);
    EXPECT_NEAR(out.r, 4.0f, 1e-5f) << mode;
    EXPECT_NEAR(out.a, 1.0f, 1e-6f) << mode;
  }
}

TEST(LevelLookup, DerivedAlphaUnderEveryFilter) {
  MipMapBmpBuf<RGB24BmpMaya> maya;
  std::vector<RGB24BmpMaya> texels(9, RGB24BmpMaya{0, 0, 255});
  ASSERT_EQ(maya.initFromPixels(texels.data(), 3, 3).getCode(), 0);
  MipMapBmpBuf<RGBE32Bmp<0>> e0;
  MipMapBmpBuf<RGBE32Bmp<1>> e1;
  const RGBE32Bmp<0> z0{{9, 9, 9, 0}};
  const RGBE32Bmp<1> z1{{9, 9, 9, 0}};
  ASSERT_EQ(e0.initFromPixels(&z0, 1, 1).getCode(), 0);
  ASSERT_EQ(e1.initFromPixels(&z1, 1, 1).getCode(), 0);
  for (int mode : {0, 1, 2}) {
    maya.setInterpolationType(mode);
    e0.setInterpolationType(mode);
    e1.setInterpolationType(mode);
    for (int wrap : {0, 1, 4}) {
      AColor c, a, b;
      maya.getLevelColor(c, {0.2f, 0.9f}, 0, wrap);
      EXPECT_NEAR(c.r, 1.0f, 1e-6f);
      EXPECT_NEAR(c.g, 0.0f, 1e-6f);
      EXPECT_NEAR(c.a, 1.0f / 3, 1e-6f) << mode;
      // A 1 x 1 level: every neighbour is the one texel.
      e0.getLevelColor(a, {0.7f, 0.1f}, 0, wrap);
      e1.getLevelColor(b, {0.7f, 0.1f}, 0, wrap);
      EXPECT_NEAR(a.a, 1.0f, 1e-6f) << mode << " " << wrap;
      EXPECT_EQ(a.r, 0.0f);
      EXPECT_EQ(b.a, 0.0f) << mode << " " << wrap;
    }
  }
}

// The three filters through the buffer's own type and through the
// environment, which the module reads once: each value runs in a child
// process of this test program.
TEST(TextureFilteringOverride, ParsesTheVariable) {
  struct Row {
    const char* value;
    int present, mode;
  };
  for (const Row& r : {Row{nullptr, 0, 0}, Row{"1", 1, 1}, Row{"2", 1, 2}, Row{"3", 1, 0}, Row{"0", 1, 0},
                       Row{"", 1, 0}, Row{"1 ", 1, 0}, Row{"12", 1, 0}}) {
    const TextureFilteringOverride o = parseTextureFilteringOverride(r.value);
    EXPECT_EQ(o.present, r.present) << (r.value ? r.value : "unset");
    EXPECT_EQ(o.mode, r.mode) << (r.value ? r.value : "unset");
  }
}

namespace {

std::unique_ptr<MipMapBmpBuf<AColorBmp>> filterProbeImage() {
  return makeImage<AColorBmp>(8, 8, [](int x, int y) { return grey(((x * 5 + y * 3) % 7) / 7.0f); });
}

std::string probeValues(MipMapBmpBuf<AColorBmp>& b) {
  std::string s;
  char buf[64];
  for (float u : {0.11f, 0.43f, 0.77f}) {
    AColor out;
    b.getLevelColor(out, {u, 0.38f}, 0, 1);
    std::snprintf(buf, sizeof buf, "%a ", out.r);
    s += buf;
  }
  return s;
}

}  // namespace

// The child side: prints the lookups of a bilinear and a bicubic buffer.
TEST(TextureFilteringChild, PrintLookups) {
  if (!std::getenv("KALO_TEST_FILTERING_CHILD")) GTEST_SKIP() << "run by TextureFilteringOverride";
  auto b = filterProbeImage();
  b->setInterpolationType(0);
  std::printf("LOOKUPS %s", probeValues(*b).c_str());
  b->setInterpolationType(1);
  std::printf("%s\n", probeValues(*b).c_str());
}

TEST(TextureFilteringOverride, ForcesEveryBuffer) {
  if (std::getenv("KALO_TEX_FILTERING")) GTEST_SKIP() << "the variable is set for the whole run";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  auto b = filterProbeImage();
  std::string byType[3];
  for (int mode = 0; mode < 3; ++mode) {
    b->setInterpolationType(mode);
    byType[mode] = probeValues(*b);
  }
  ASSERT_NE(byType[0], byType[1]);
  ASSERT_NE(byType[1], byType[2]);
  struct Row {
    const char* env;
    std::string bilinearBuffer, bicubicBuffer;
  };
  const Row rows[] = {{"", byType[0], byType[1]},
                      {"KALO_TEX_FILTERING=1", byType[1], byType[1]},
                      {"KALO_TEX_FILTERING=2", byType[2], byType[2]},
                      {"KALO_TEX_FILTERING=3", byType[0], byType[0]}};
  for (const Row& r : rows) {
    const std::string cmd = std::string("env -u KALO_TEX_FILTERING KALO_TEST_FILTERING_CHILD=1 ") + r.env + " '" +
                            self + "' --gtest_filter=TextureFilteringChild.PrintLookups";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char line[512];
    while (std::fgets(line, sizeof line, p)) output += line;
    ASSERT_EQ(pclose(p), 0) << output;
    const size_t at = output.find("LOOKUPS ");
    ASSERT_NE(at, std::string::npos) << output;
    const std::string got = output.substr(at + 8, output.find('\n', at) - at - 8);
    EXPECT_EQ(got, r.bilinearBuffer + r.bicubicBuffer) << r.env;
  }
}

// log2 of the footprint in level-0 texels, less half a level.
TEST(IsotropicLookup, BlendsTheTwoNeighbouringLevels) {
  auto b = makeImage<AColorBmp>(16, 16, [](int x, int y) { return grey((x ^ y) / 15.0f); });
  b->prepareMipMaps(1);
  ASSERT_EQ(b->getLevelCount(), 5);
  const TexUV uv{0.3f, 0.6f};
  auto level = [&](int l) { return levelR(*b, uv.u, uv.v, 1, l); };
  auto iso = [&](float du, float dv) {
    AColor out;
    return b->getIsotropicColor(out, uv, {du, dv}, 1).r;
  };
  EXPECT_EQ(iso(0, 0.5f), level(0));
  EXPECT_EQ(iso(1.0f / 16, 1.0f / 16), level(0));                               // lambda -0.5
  EXPECT_NEAR(iso(4.0f / 16, 4.0f / 16), 0.5f * (level(1) + level(2)), 1e-6f);  // lambda 1.5
  EXPECT_NEAR(iso(8.0f / 16, 2.0f / 16), 0.5f * (level(1) + level(2)), 1e-6f);  // the geometric mean
  EXPECT_EQ(iso(1e6f, 1e6f), level(4));
  EXPECT_NE(level(1), level(2));
  auto single = makeImage<AColorBmp>(4, 4, [](int, int) { return grey(1); });
  AColor out;
  EXPECT_EQ(single->getIsotropicColor(out, uv, {0.1f, 0.1f}, 1).a, kNoImageAlpha);
}

TEST(NearestLookup, TexelTable) {
  auto b = makeImage<AColorBmp>(4, 4, [](int x, int y) { return AColor(x, y, 0, 1); });
  struct Row {
    float u, v;
    int wrap;
    bool inside;
    int x, y;
  };
  const Row rows[] = {
      {0.5f, 0.5f, 0, true, 2, 2},           {0.0f, 1.0f, 0, true, 0, 0},   {0.999f, 0.001f, 0, true, 3, 3},
      {1.0f, 0.5f, 0, false, 0, 0},          {1.0f, 0.5f, 1, true, 0, 2},   {-0.25f, 0.5f, 0, false, 0, 0},
      {-0.25f, 0.5f, 1, true, 3, 2},         {-0.25f, 0.5f, 2, true, 3, 2}, {-0.25f, 0.5f, 3, true, 3, 2},
      {0.5f, 0.0f, 0, false, 0, 0},          {0.5f, 0.0f, 2, true, 2, 0},   {1.5f, -0.75f, 3, true, 2, 3},
      {std::nanf(""), 0.5f, 1, false, 0, 0},
  };
  for (const Row& r : rows) {
    AColor out;
    b->getNearestColor(out, {r.u, r.v}, r.wrap);
    if (r.inside) {
      EXPECT_EQ(out.r, r.x) << r.u << "," << r.v << " mode " << r.wrap;
      EXPECT_EQ(out.g, r.y) << r.u << "," << r.v << " mode " << r.wrap;
      EXPECT_EQ(out.a, 1.0f);
    } else {
      EXPECT_EQ(out.r + out.g + out.b + out.a, 0.0f) << r.u << "," << r.v << " mode " << r.wrap;
    }
  }
  b->setColorDivisor(2.0f);
  AColor out;
  b->getNearestColor(out, {0.9f, 0.1f}, 0);
  EXPECT_EQ(out.r, 1.5f);
  EXPECT_EQ(out.a, 0.5f);
  // Per-type decoding.
  MipMapBmpBuf<RGB32BmpSigned> s;
  const RGB32BmpSigned st{-127, 0, 127, 127};
  ASSERT_EQ(s.initFromPixels(&st, 1, 1).getCode(), 0);
  s.getNearestColor(out, {0.5f, 0.5f}, 0);
  EXPECT_EQ(out.r, 1.0f);
  EXPECT_EQ(out.b, -1.0f);
  EXPECT_EQ(out.a, 1.0f);
  MipMapBmpBuf<MonoU8BmpMaya> m;
  const MonoU8BmpMaya mt{51};
  ASSERT_EQ(m.initFromPixels(&mt, 1, 1).getCode(), 0);
  m.getNearestColor(out, {0.5f, 0.5f}, 0);
  EXPECT_EQ(out.r, 0.2f);
  EXPECT_EQ(out.a, 0.2f);
}

// The three kernels on x^2 sampled at the texel centres, read a quarter
// texel past texel 2: bilinear interpolates the two neighbours, the Keys
// cubic reproduces the quadratic exactly, the quadratic B-spline smooths it
// by a quarter. Along u and along v (rows run against v).
TEST(LevelLookup, KernelValues) {
  auto alongU = makeImage<AColorBmp>(8, 1, [](int x, int) { return AColor(float(x * x), 0, 0, 1); });
  auto alongV = makeImage<AColorBmp>(1, 8, [](int, int y) { return AColor(float(y * y), 0, 0, 1); });
  const float want[3] = {5.25f, 5.0625f, 5.3125f};
  for (int mode = 0; mode < 3; ++mode) {
    alongU->setInterpolationType(mode);
    alongV->setInterpolationType(mode);
    AColor u, v;
    alongU->getLevelColor(u, {2.75f / 8, 0.5f}, 0, 0);
    alongV->getLevelColor(v, {0.5f, 1.0f - 2.75f / 8}, 0, 0);
    EXPECT_NEAR(u.r, want[mode], 1e-5f) << mode;
    EXPECT_NEAR(v.r, want[mode], 1e-5f) << mode;
    EXPECT_NEAR(u.a, 1.0f, 1e-6f) << mode;
  }
}
