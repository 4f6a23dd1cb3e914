// The Direct3D 9 preview's texels: grid words, the self-illumination map,
// the transfer tables, and the PNG snapshot read back with libpng.
#include "volumegrid/previewtexels.h"

#include <gtest/gtest.h>
#include <png.h>

#include <vector>

#include "kalotest/tempfolder.h"
#include "pngpixels_testing.h"
#include "volumegrid/fastexp.h"

namespace TorvinPreview {
namespace {

// A value becomes a word by scaling with 65535 and rounding to nearest: 0.5 gives 32767.5 and so
// 32768, while 0.4 / 65535 falls back to 0. Input outside 0..1 must stop at the ends, since a
// plain conversion to 16 bits would not hold 7 * 65535.
TEST(PreviewTexels, UnitWordsRoundAndClamp) {
  const struct {
    float v;
    std::uint16_t w;
  } cases[] = {{0, 0}, {1, 65535}, {0.5f, 32768}, {-3, 0}, {7, 65535}, {1.0f / 65535, 1}, {0.4f / 65535, 0}};
  for (const auto& c : cases) EXPECT_EQ(unitWord(c.v), c.w) << c.v;
}

// A texel is four words, with emission in word 0 and density in word 2. The 0xBEEF fill shows
// which words the packer leaves alone, and emission 2 checks that the clamp of unitWord applies
// here too.
TEST(PreviewTexels, GridWordsHoldEmissionAndDensityOnly) {
  const int res[3] = {2, 1, 2};
  const float density[4] = {0, 0.25f, 1, 0.5f}, emission[4] = {1, 0, 0.5f, 2};
  // Rows padded: a row pitch of 12 words, a slice pitch of 20.
  std::vector<std::uint16_t> out(40, 0xBEEF);
  packGridTexels(emission, density, res, out.data(), 12, 20);
  // Cells run along x first: the second starts 4 words on, and the third (z = 1) starts at the
  // slice pitch, 20. A packer that ignored the pitches would put it at word 8, which is padding
  // here.
  const size_t at[4] = {0, 4, 20, 24};
  for (int c = 0; c < 4; c++) {
    EXPECT_EQ(out[at[c]], unitWord(emission[c])) << c;
    EXPECT_EQ(out[at[c] + 2], unitWord(density[c])) << c;
    EXPECT_EQ(out[at[c] + 1], 0xBEEF) << "word 1 is not written";
    EXPECT_EQ(out[at[c] + 3], 0xBEEF) << "word 3 is not written";
  }
  EXPECT_EQ(out[8], 0xBEEF) << "the row's padding";
  packGridTexels(nullptr, density, res, out.data(), 12, 20);
  EXPECT_EQ(out[0], 0) << "no emission: 0";
}

// Each colour is divided by its largest component, and word 3 keeps that divisor over 1000. So (2,
// 1, 0.5) becomes 1, 0.5, 0.25 with 0.002; for 5000 the scale would be 5 and is clamped to 1.
TEST(PreviewTexels, SelfIlluminationIsNormalisedWithItsScale) {
  const int res[3] = {3, 1, 1};
  float colours[9] = {2, 1, 0.5f, 0.5f, 0.25f, 1, 5000, 0, 0};
  const std::vector<float> before(colours, colours + 9);
  std::vector<std::uint16_t> out(12);
  packSelfIllumTexels(colours, res, out.data(), 12, 12);
  EXPECT_EQ(std::vector<float>(colours, colours + 9), before) << "the caller's colours are not divided";
  const std::uint16_t want[12] = {unitWord(1),
                                  unitWord(0.5f),
                                  unitWord(0.25f),
                                  unitWord(0.002f),
                                  unitWord(0.5f),
                                  unitWord(0.25f),
                                  unitWord(1),
                                  unitWord(0.001f),
                                  unitWord(1),
                                  0,
                                  0,
                                  unitWord(1)};
  for (int i = 0; i < 12; i++) EXPECT_EQ(out[i], want[i]) << i;
}

// The table has two rows of w texels, four floats each: the colour, then the transparency as an
// exponential.
TEST(PreviewTexels, TransferTables) {
  const int n = 4, w = 8;
  const float colours[12] = {-1, 0.5f, 2, 1, 1, 1, 0, 0.25f, 0, 3, 2, 1};
  const float opacity[4] = {0, -1, -2, -4}, emissionOpacity[4] = {-0.5f, -1, -1.5f, -2};
  std::vector<float> table(w * 2 * 4), second(w * 2 * 4, -9);
  TransferInput in;
  in.n = n;
  in.emissionColours = colours;
  in.opacityValues = opacity;
  in.step = 0.5f;
  in.reduction = 2;
  in.fireFullAlpha = true;
  fillTransferTables(in, w, table.data(), second.data());
  for (int i = 0; i < w; i++) {
    // Eight texels share four input samples by integer division, without blending: texels 4 and 5
    // both read sample 2.
    const int s = n * i / w;
    for (int k = 0; k < 3; k++)
      EXPECT_FLOAT_EQ(table[i * 4 + k], std::max(colours[s * 3 + k], 0.0f) * 0.5f) << "full alpha: times the step";
    // Exact equality works because the step and the reduction are powers of two, so the order of
    // the multiplications cannot change the rounding. Here they cancel to 1, leaving fastExp of
    // the opacity itself.
    EXPECT_EQ(table[i * 4 + 3], fastExp(opacity[s] * 0.5f * 2)) << i;
    for (int k = 0; k < 4; k++) EXPECT_EQ(table[(w + i) * 4 + k], table[i * 4 + k]) << "row 1 repeats row 0";
  }
  EXPECT_EQ(second[0], -9) << "no emission opacity: the second table is not written";
  // The ramp without opacity values, and the emission transparency.
  in.opacityValues = nullptr;
  // With no opacity list the exponent is a ramp over the texel's position: texel 4 has x = 0.5,
  // which gives -1.5 before the step and the reduction.
  in.opacityScale = -3;
  in.emissionOpacity = emissionOpacity;
  fillTransferTables(in, w, table.data(), second.data());
  for (int i = 0; i < w; i++) {
    const float x = float(i) / w;
    EXPECT_EQ(table[i * 4 + 3], fastExp(x * -3 * 0.5f * 2)) << i;
    EXPECT_FLOAT_EQ(table[i * 4], std::max(colours[(n * i / w) * 3], 0.0f)) << "with emission opacity: not scaled";
    // All four components of a texel in the second table hold the same transparency.
    for (int k = 0; k < 4; k++) EXPECT_EQ(second[i * 4 + k], fastExp(emissionOpacity[n * i / w] * 0.5f * 2));
  }
}

TEST(PreviewSnapshot, ThePngHoldsTheSurfaceInRgbaOrder) {
  // A row is 3 * 4 = 12 bytes of pixels and 4 bytes of 0xEE padding. Colours differ by column and
  // row, so swapped channels, a wrong pitch or a flipped image would show.
  KaloTest::TempFolder dir;
  // 3 x 2 B, G, R, A with a padded pitch of 16 bytes.
  std::vector<std::uint8_t> surface(32, 0xEE);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) {
      std::uint8_t* p = surface.data() + y * 16 + x * 4;
      p[0] = std::uint8_t(10 + x);      // B
      p[1] = std::uint8_t(20 + y);      // G
      p[2] = std::uint8_t(30 + x + y);  // R
      p[3] = 7;
    }
  for (bool keep : {false, true}) {
    const std::string path = dir.file(keep ? "keep.png" : "opaque.png");
    ASSERT_EQ(writeSurfacePng(path, surface.data(), 3, 2, 16, keep), "");
    const PreviewPngTest::PngPixels png = PreviewPngTest::readPngPixels(path);
    EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(png.width, 3u);
    EXPECT_EQ(png.height, 2u);
    const std::vector<std::uint8_t>& rgba = png.rgba;
    // 3 * 2 * 4 bytes: the padding must not reach the file. The assertion also guards the indexing
    // below.
    ASSERT_EQ(rgba.size(), 24u);
    for (int y = 0; y < 2; y++)
      for (int x = 0; x < 3; x++) {
        const std::uint8_t* p = rgba.data() + (y * 3 + x) * 4;
        EXPECT_EQ(p[0], 30 + x + y);
        EXPECT_EQ(p[1], 20 + y);
        EXPECT_EQ(p[2], 10 + x);
        // The surface's alpha of 7 survives only when asked for; otherwise the image is made
        // opaque.
        EXPECT_EQ(p[3], keep ? 7 : 255);
      }
  }
  EXPECT_NE(writeSurfacePng(dir.file("none/x.png"), surface.data(), 3, 2, 16, false), "") << "no such folder";
  // Three pixels need 12 bytes, so a pitch of 8 would make the rows overlap and has to be refused.
  EXPECT_NE(writeSurfacePng(dir.file("x.png"), surface.data(), 3, 2, 8, false), "") << "a pitch shorter than a row";
  EXPECT_NE(writeSurfacePng(dir.file("x.png"), nullptr, 3, 2, 16, false), "");
}

}  // namespace
}  // namespace TorvinPreview
