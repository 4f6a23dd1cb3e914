// The PSD reader on documents the tests write: the merged picture of every
// colour mode and depth, named alpha channels, and a layered document whose
// groups, masks, clipping and blend modes composite to a table worked out by
// hand.
#include <gtest/gtest.h>

#include <cmath>

#include "imagefile_support.h"
#include "kimage/imageformats.h"
#include "kimage/imageload.h"
#include "kimage/imageloaders.h"
#include "kimage/psdcolor.h"
#include "kimage/psdreader.h"
#include "psd_fixtures.h"

using namespace KImage;
using imagetest::Bytes;
using imagetest::RecordingBuffer;
using psdfixtures::Document;
using psdfixtures::flat;
using psdfixtures::Layer;
using psdfixtures::Rect;

namespace {

struct TempFile {
  TempFile(const std::string& name, const Bytes& b) : path(imagetest::tempPath(name)) { imagetest::writeFile(path, b); }
  ~TempFile() { unlink(path.c_str()); }
  const char* c_str() const { return path.c_str(); }
  std::string path;
};

// The picture as bytes: each channel x 255, rounded (the reader's output is
// whole bytes / 255).
struct Picture {
  int code = -1;
  int width = 0, height = 0;
  std::vector<int> bytes;
  const int* at(int x, int y) const { return &bytes[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

Picture load(const Bytes& file, const char* layer = nullptr, const char* channel = nullptr,
             const char* name = "doc.psd") {
  TempFile f(name, file);
  RecordingBuffer img;
  IMGINFO info;
  Picture p;
  p.code = LoadImageFile(f.c_str(), layer, channel, img, &info).getCode();
  if (p.code) return p;
  p.width = img.width;
  p.height = img.height;
  EXPECT_EQ(info.channels, 4);
  EXPECT_EQ(info.bitsPerPixel, 32);
  for (float v : img.pixels) p.bytes.push_back(static_cast<int>(std::lround(v * 255.0f)));
  return p;
}

void expectRGBA(const Picture& p, int x, int y, int r, int g, int b, int a, int tol = 0) {
  const int* px = p.at(x, y);
  EXPECT_NEAR(px[0], r, tol) << "x " << x << " y " << y;
  EXPECT_NEAR(px[1], g, tol) << "x " << x << " y " << y;
  EXPECT_NEAR(px[2], b, tol) << "x " << x << " y " << y;
  EXPECT_NEAR(px[3], a, tol) << "x " << x << " y " << y;
}

Document rgbDocument(int width, int height) {
  Document d;
  d.width = width, d.height = height;
  const Rect all{0, 0, height, width};
  d.merged = {flat(all, 10), flat(all, 20), flat(all, 30)};
  return d;
}

}  // namespace

TEST(PSDComposite, EveryColourModeAndDepth) {
  const Rect all{0, 0, 2, 3};
  struct Case {
    const char* what;
    int mode, depth, channels;
    std::vector<Bytes> planes;
    int r, g, b, tol;
  };
  Bytes palette(768);
  for (int i = 0; i < 256; i++) palette[i] = i, palette[256 + i] = 255 - i, palette[512 + i] = i / 2;
  const Case cases[] = {
      {"rgb", 3, 8, 3, {flat(all, 200), flat(all, 100), flat(all, 50)}, 200, 100, 50, 0},
      {"grey", 1, 8, 1, {flat(all, 77)}, 77, 77, 77, 0},
      {"indexed", 2, 8, 1, {flat(all, 40)}, 40, 215, 20, 0},
      // Stored CMYK: 255 is no ink. Full cyan ink, no magenta, no yellow,
      // no black: (0, 255, 255).
      {"cmyk", 4, 8, 4, {flat(all, 0), flat(all, 255), flat(all, 255), flat(all, 255)}, 0, 255, 255, 0},
      // Half the black: every channel about half.
      {"cmyk half black", 4, 8, 4, {flat(all, 255), flat(all, 255), flat(all, 255), flat(all, 128)}, 128, 128, 128, 1},
      {"lab white", 9, 8, 3, {flat(all, 255), flat(all, 128), flat(all, 128)}, 255, 255, 255, 1},
      {"lab black", 9, 8, 3, {flat(all, 0), flat(all, 128), flat(all, 128)}, 0, 0, 0, 0},
      // 16 bits keep their high byte.
      {"rgb 16", 3, 16, 3, {flat(all, 0x1234, 2), flat(all, 0xAB00, 2), flat(all, 0x00FF, 2)}, 0x12, 0xAB, 0, 0},
      {"grey 16", 1, 16, 1, {flat(all, 0xFFFF, 2)}, 255, 255, 255, 0},
  };
  for (const Case& c : cases)
    for (int compression : {0, 1}) {
      Document d;
      d.width = 3, d.height = 2, d.mode = c.mode, d.depth = c.depth, d.channels = c.channels;
      d.merged = c.planes;
      d.mergedCompression = compression;
      if (c.mode == 2) d.palette = palette;
      const Picture p = load(psdfixtures::psdBytes(d));
      ASSERT_EQ(p.code, 0) << c.what;
      ASSERT_EQ(p.width, 3);
      for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) expectRGBA(p, x, y, c.r, c.g, c.b, 255, c.tol);
    }
  // A Lab mid colour through the conversion of the colour functions.
  float R, G, B;
  labToSRGB(50.0f, 20.0f, -30.0f, R, G, B);
  Document lab;
  lab.width = 1, lab.height = 1, lab.mode = 9;
  lab.merged = {Bytes{static_cast<unsigned char>(std::lround(50 * 255 / 100.0))}, Bytes{148}, Bytes{98}};
  const Picture p = load(psdfixtures::psdBytes(lab));
  ASSERT_EQ(p.code, 0);
  expectRGBA(p, 0, 0, static_cast<int>(R * 255), static_cast<int>(G * 255), static_cast<int>(B * 255), 255, 2);
}

TEST(PSDComposite, BitmapAndThirtyTwoBitDocuments) {
  Document bits;
  bits.width = 10, bits.height = 2, bits.mode = 0, bits.depth = 1, bits.channels = 1;
  // Rows of two bytes: set bits are black.
  bits.merged = {Bytes{0x80, 0x40, 0xFF, 0x00}};
  const Picture p = load(psdfixtures::psdBytes(bits));
  ASSERT_EQ(p.code, 0);
  expectRGBA(p, 0, 0, 0, 0, 0, 255);
  expectRGBA(p, 1, 0, 255, 255, 255, 255);
  expectRGBA(p, 9, 0, 0, 0, 0, 255);
  expectRGBA(p, 3, 1, 0, 0, 0, 255);
  expectRGBA(p, 8, 1, 255, 255, 255, 255);
  Document wide;
  wide.width = 3, wide.height = 1, wide.depth = 32, wide.mode = 1, wide.channels = 1;
  Bytes plane;
  for (float f : {0.5f, 1.5f, -0.2f}) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    psdfixtures::be32(plane, u);
  }
  wide.merged = {plane};
  const Picture q = load(psdfixtures::psdBytes(wide));
  ASSERT_EQ(q.code, 0);
  expectRGBA(q, 0, 0, 127, 127, 127, 255);
  expectRGBA(q, 1, 0, 255, 255, 255, 255);
  expectRGBA(q, 2, 0, 0, 0, 0, 255);
}

TEST(PSDComposite, NamedAlphaChannels) {
  Document d = rgbDocument(2, 1);
  d.channels = 5;
  d.alphaNames = {"Spill", "Transparency"};
  d.merged.push_back(Bytes{1, 2});
  d.merged.push_back(Bytes{255, 128});
  const Bytes file = psdfixtures::psdBytes(d);
  // No selections: opaque.
  expectRGBA(load(file), 1, 0, 10, 20, 30, 255);
  // "Transparency" names the second alpha channel: alpha (c / 255) x 255.
  const Picture t = load(file, "Composite", "Transparency");
  ASSERT_EQ(t.code, 0);
  EXPECT_EQ(t.at(0, 0)[3], 255);
  EXPECT_EQ(t.at(1, 0)[3], static_cast<int>(128 / 255.0f * 255.0f));
  EXPECT_EQ(load(file, "Composite", "Spill").at(1, 0)[3], static_cast<int>(2 / 255.0f * 255.0f));
  EXPECT_EQ(load(file, "Composite", "Default").at(1, 0)[3], 255);
  EXPECT_EQ(load(file, "Composite", "Missing").at(1, 0)[3], 255);
  // Found by content under another name, with the selections.
  EXPECT_EQ(load(file, "Composite", "Spill", "doc.bin").at(1, 0)[3], static_cast<int>(2 / 255.0f * 255.0f));
}

namespace {

// The layered document, five pixels wide and one high, bottom to top:
//   group "Scene" (isolated, normal):
//     "Base"  (200, 100, 50) over x 0..3, PackBits;
//     "Tint"  (255, 128, 0) over x 0..1, multiply, clipped to Base;
//     group "Iso" (isolated, normal):
//       "Mul" (128, 128, 128) over x 1..2, multiply, deflate with
//             prediction, masked out at x 2;
//     group "Pass" (pass-through, opacity 128, masked out at x 3):
//       "Screen" (0, 0, 255) over x 2..3, screen, deflate.
Document layeredDocument(int depth) {
  Document d = rgbDocument(5, 1);
  d.depth = depth;
  const int bps = depth / 8;
  const auto solid = [&](const std::string& name, Rect r, unsigned red, unsigned green, unsigned blue) {
    Layer l = psdfixtures::solidLayer(name, r, red, green, blue);
    if (bps == 2)
      for (auto& c : l.channels) c.samples = flat(r, c.samples[0] * 257u, 2);
    return l;
  };
  if (bps == 2) d.merged = {flat({0, 0, 1, 5}, 0, 2), flat({0, 0, 1, 5}, 0, 2), flat({0, 0, 1, 5}, 0, 2)};
  Layer base = solid("Base", {0, 0, 1, 4}, 200, 100, 50);
  base.compression = 1;
  Layer tint = solid("Tint", {0, 0, 1, 2}, 255, 128, 0);
  tint.key = "mul ";
  tint.clipping = 1;
  Layer mul = solid("Mul", {0, 1, 1, 3}, 128, 128, 128);
  mul.key = "mul ";
  mul.compression = 3;
  mul.mask = true;
  mul.maskRect = {0, 2, 1, 3};
  mul.maskDefault = 255;
  mul.channels.push_back({-2, flat(mul.maskRect, 0, bps)});
  Layer screen = solid("Screen", {0, 2, 1, 4}, 0, 0, 255);
  screen.key = "scrn";
  screen.compression = 2;
  Layer pass = psdfixtures::groupLayer("Pass", "pass", 128);
  pass.mask = true;
  pass.maskRect = {0, 3, 1, 4};
  pass.maskDefault = 255;
  pass.channels.push_back({-2, flat(pass.maskRect, 0, bps)});
  d.layers = {psdfixtures::groupEnd(),
              base,
              tint,
              psdfixtures::groupEnd(),
              mul,
              psdfixtures::groupLayer("Iso", "norm", 255),
              psdfixtures::groupEnd(),
              screen,
              pass,
              psdfixtures::groupLayer("Scene", "norm", 255)};
  return d;
}

}  // namespace

TEST(PSDLayers, LayeredDocumentCompositesToTheHandTable) {
  // x 0: Base under Tint multiplied in: (200, 100 x 128 / 255, 50 x 0).
  // x 1: Iso holds Mul alone (multiply over its own empty backdrop gives
  //      Mul), which covers Base and Tint: (128, 128, 128).
  // x 2: Mul is masked out there, so Base shows; Screen at opacity 128
  //      through the pass-through group: red and green keep Base, blue is
  //      (1 - a) 50/255 + a with a = 128/255, 152.9.
  // x 3: the pass-through group's mask hides Screen: Base.
  // x 4: nothing: transparent, or white and opaque once flattened.
  const int table[5][4] = {
      {200, 50, 0, 255}, {128, 128, 128, 255}, {200, 100, 152, 255}, {200, 100, 50, 255}, {0, 0, 0, 0}};
  for (int depth : {8, 16}) {
    const Bytes file = psdfixtures::psdBytes(layeredDocument(depth));
    const Picture p = load(file, "Scene", "Default");
    ASSERT_EQ(p.code, 0) << depth;
    for (int x = 0; x < 5; x++) expectRGBA(p, x, 0, table[x][0], table[x][1], table[x][2], table[x][3], 1);
    const Picture flattened = load(file, "Scene", "Transparency");
    ASSERT_EQ(flattened.code, 0);
    expectRGBA(flattened, 4, 0, 255, 255, 255, 255);
    expectRGBA(flattened, 0, 0, 200, 50, 0, 255, 1);
    // Only top-level groups are selected.
    EXPECT_EQ(load(file, "Iso", "Default").code, 2);
    EXPECT_EQ(load(file, "Base", "Default").code, 2);
    EXPECT_EQ(load(file, "Nothing", "Default").code, 2);
    // The composite request reads the stored merged picture, not the layers.
    EXPECT_EQ(load(file).code, 0);
  }
  // As pass-through, Iso would let Mul multiply Base and Tint at x 1:
  // (200 x 128/255, 50 x 128/255, 0).
  Document passIso = layeredDocument(8);
  passIso.layers[5].key = "pass";
  passIso.layers[5].sectionKey = "pass";
  const Picture p = load(psdfixtures::psdBytes(passIso), "Scene", "Default");
  ASSERT_EQ(p.code, 0);
  expectRGBA(p, 1, 0, 100, 25, 0, 255, 1);
}

TEST(PSDLayers, OpacityFillAndHiddenLayers) {
  Document d = rgbDocument(3, 1);
  Layer a = psdfixtures::solidLayer("A", {0, 0, 1, 3}, 255, 0, 0, 128);
  Layer b = psdfixtures::solidLayer("B", {0, 1, 1, 2}, 0, 255, 0);
  b.fill = 128;  // folded into the opacity: 255 x 128 / 255
  Layer c = psdfixtures::solidLayer("C", {0, 2, 1, 3}, 0, 0, 255);
  c.hidden = true;
  d.layers = {psdfixtures::groupEnd(), a, b, c, psdfixtures::groupLayer("G", "norm", 255)};
  const Picture p = load(psdfixtures::psdBytes(d), "G", "Default");
  ASSERT_EQ(p.code, 0);
  // Alpha 128 over nothing keeps its colour and alpha.
  expectRGBA(p, 0, 0, 255, 0, 0, 128, 2);
  // B at opacity 128 over A (alpha 128): alpha 128 + 128 - 128 x 128 / 255.
  const float ab = 128 / 255.0f, as = 128 / 255.0f, ar = ab + as - ab * as;
  expectRGBA(p, 1, 0, static_cast<int>(ab * (1 - as) / ar * 255), static_cast<int>(as / ar * 255), 0,
             static_cast<int>(ar * 255), 2);
  expectRGBA(p, 2, 0, 255, 0, 0, 128, 2);
}

TEST(PSDBlendModes, TableAndSeparableFormulas) {
  const char* keys[kPSDBlendModeCount] = {"norm", "dark", "mul ", "idiv", "lbrn", "dkCl", "lite", "scrn",
                                          "div ", "lddg", "lgCl", "over", "sLit", "hLit", "vLit", "lLit",
                                          "pLit", "hMix", "diff", "smud", "hue ", "sat ", "colr", "lum "};
  for (int i = 0; i < kPSDBlendModeCount; i++) EXPECT_STREQ(PSDBlendModes[i].key, keys[i]);
  EXPECT_EQ(&findPSDBlendMode("diss"), &PSDBlendModes[0]);
  EXPECT_EQ(&findPSDBlendMode("scrn"), &PSDBlendModes[7]);
  // Opaque over opaque gives B(Cb, Cs) itself.
  struct Case {
    const char* key;
    float cb, cs, expected;
  } cases[] = {{"mul ", 0.5f, 0.5f, 0.25f},
               {"scrn", 0.5f, 0.5f, 0.75f},
               {"dark", 0.3f, 0.6f, 0.3f},
               {"lite", 0.3f, 0.6f, 0.6f},
               {"idiv", 0.5f, 0.0f, 0.0f},
               {"idiv", 1.0f, 0.0f, 1.0f},
               {"idiv", 0.75f, 0.5f, 0.5f},
               {"lbrn", 0.5f, 0.25f, 0.0f},
               {"div ", 0.25f, 0.5f, 0.5f},
               {"div ", 0.0f, 1.0f, 0.0f},
               {"lddg", 0.75f, 0.5f, 1.0f},
               {"over", 0.25f, 0.5f, 0.25f},
               {"over", 0.75f, 0.5f, 0.75f},
               {"hLit", 0.5f, 0.25f, 0.25f},
               {"vLit", 0.5f, 0.0f, 0.0f},
               {"vLit", 0.5f, 1.0f, 1.0f},
               {"lLit", 0.5f, 0.25f, 0.0f},
               {"pLit", 0.5f, 0.1f, 0.2f},
               {"hMix", 0.25f, 0.25f, 0.0f},
               {"hMix", 0.75f, 0.75f, 1.0f},
               {"diff", 0.2f, 0.7f, 0.5f},
               {"smud", 0.5f, 0.5f, 0.5f},
               {"sLit", 0.25f, 0.25f, 0.15625f},
               // Overlay chooses its branch by the backdrop, on either side
               // of 0.5 and close to it, with a source away from 0.5 where
               // the two branches part.
               {"over", 0.25f, 0.8f, 0.4f},
               {"over", 0.75f, 0.2f, 0.6f},
               {"over", 0.45f, 0.8f, 0.72f},
               {"over", 0.55f, 0.2f, 0.28f},
               {"over", 0.5f, 0.8f, 0.8f}};
  for (const Case& c : cases) {
    const float cb[4] = {c.cb, c.cb, c.cb, 1.0f}, cs[4] = {c.cs, c.cs, c.cs, 1.0f};
    float out[4];
    findPSDBlendMode(c.key).blend(cb, cs, out);
    EXPECT_NEAR(out[0], c.expected, 1e-6f) << c.key << " " << c.cb << " " << c.cs;
    EXPECT_FLOAT_EQ(out[3], 1.0f);
  }
  // Luminosity takes the source's lightness, hue the backdrop's lightness.
  const float red[4] = {1, 0, 0, 1}, grey[4] = {0.25f, 0.25f, 0.25f, 1};
  float out[4];
  findPSDBlendMode("lum ").blend(red, grey, out);
  EXPECT_NEAR(out[0], 0.5f, 1e-5f);
  EXPECT_NEAR(out[1], 0.0f, 1e-5f);
  findPSDBlendMode("colr").blend(grey, red, out);
  EXPECT_NEAR(out[0], 0.5f, 1e-5f);
  EXPECT_NEAR(out[1], 0.0f, 1e-5f);
  // Both transparent: colour 0.
  const float none[4] = {0.7f, 0.7f, 0.7f, 0.0f};
  findPSDBlendMode("mul ").blend(none, none, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[3], 0.0f);
}

TEST(PSDColour, ConversionsAtTheirFixedPoints) {
  float r, g, b;
  labToSRGB(100, 0, 0, r, g, b);
  EXPECT_NEAR(r, 1.0f, 1e-3f);
  EXPECT_NEAR(g, 1.0f, 1e-3f);
  EXPECT_NEAR(b, 1.0f, 1e-3f);
  labToSRGB(0, 0, 0, r, g, b);
  EXPECT_NEAR(r + g + b, 0.0f, 1e-5f);
  labToSRGB(50, 127, -128, r, g, b);
  EXPECT_TRUE(r >= 0 && r <= 1 && g >= 0 && g <= 1 && b >= 0 && b <= 1);
  float h, s, l;
  rgbToHSL(0.4f, 0.4f, 0.4f, h, s, l);
  EXPECT_EQ(h, 0.0f);
  EXPECT_EQ(s, 0.0f);
  EXPECT_FLOAT_EQ(l, 0.4f);
  hslToRGB(0.3f, 0.0f, 0.6f, r, g, b);
  EXPECT_EQ(r, 0.6f);
  EXPECT_EQ(b, 0.6f);
  rgbToHSL(0.2f, 0.6f, 0.9f, h, s, l);
  hslToRGB(h, s, l, r, g, b);
  EXPECT_NEAR(r, 0.2f, 1e-4f);
  EXPECT_NEAR(g, 0.6f, 1e-4f);
  EXPECT_NEAR(b, 0.9f, 1e-4f);
  float L, C, hue;
  luvToLCh(10, 1, 0, L, C, hue);
  EXPECT_EQ(hue, 0.0f);
  luvToLCh(10, 0, -1, L, C, hue);
  EXPECT_NEAR(hue, 270.0f, 1e-3f);
  cmykToRGB(1, 1, 1, 1, r, g, b);
  EXPECT_EQ(r + g + b, 3.0f);
  cmykToRGB(0.3f, 0.6f, 0.9f, 0, r, g, b);
  EXPECT_EQ(r + g + b, 0.0f);
  // sRGB to LCh and back.
  srgbToLCh(0.3f, 0.5f, 0.7f, L, C, hue);
  lchToSRGB(L, C, hue, r, g, b);
  EXPECT_NEAR(r, 0.3f, 2e-3f);
  EXPECT_NEAR(g, 0.5f, 2e-3f);
  EXPECT_NEAR(b, 0.7f, 2e-3f);
}

TEST(PSDReader, PackBitsAndStrings) {
  const std::uint8_t run[] = {0xFE, 0xAA}, lit[] = {0x02, 1, 2, 3}, skip[] = {0x80};
  EXPECT_EQ(unpackBits(run, 2), (std::vector<std::uint8_t>{0xAA, 0xAA, 0xAA}));
  EXPECT_EQ(unpackBits(lit, 4), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(unpackBits(skip, 1).empty());
  std::uint8_t out[2];
  EXPECT_EQ(unpackBitsInto(run, 2, out, 2), 2u);  // never past the room given
  const std::vector<std::uint8_t> data = {5, 5, 5, 5, 1, 2, 3, 9, 9};
  const std::vector<std::uint8_t> packed = packBits(data.data(), data.size());
  EXPECT_EQ(unpackBits(packed.data(), packed.size()), data);
  EXPECT_EQ(PSDString::fromUTF8("\xC3\xA9t\xE2\x82\xAC").units, (std::vector<std::uint32_t>{0xE9, 't', 0x20AC}));
  EXPECT_EQ(utf8CharacterCount("\xF0\x9F\x98\x80x"), 2);
  EXPECT_TRUE(PSDString("Composite") == "Composite");
  EXPECT_FALSE(PSDString("Composit") == "Composite");
}

TEST(PSDReader, HeaderLimitsAndRefusals) {
  struct Patch {
    const char* what;
    std::size_t at;
    int bytes;
    std::uint32_t value;
    int code;  // image error of LoadPSDFile
  } patches[] = {
      {"width 0", 18, 4, 0, 3},      {"width 30001", 18, 4, 30001, 3}, {"height 30001", 14, 4, 30001, 3},
      {"57 channels", 12, 2, 57, 3}, {"24 bits", 22, 2, 24, 3},        {"colour mode 5", 24, 2, 5, 3},
      {"version 2", 4, 2, 2, 3},     {"multichannel", 24, 2, 7, 5},
  };
  const Bytes good = psdfixtures::psdBytes(rgbDocument(4, 2));
  ASSERT_EQ(load(good).code, 0);
  for (const Patch& p : patches) {
    Bytes b = good;
    for (int i = 0; i < p.bytes; i++) b[p.at + i] = (p.value >> (8 * (p.bytes - 1 - i))) & 255;
    EXPECT_EQ(load(b).code, p.code) << p.what;
  }
  // Width and height 30000 pass the header (the header loader reads no more).
  Bytes big = good;
  psdfixtures::patch32(big, 14, 30000);
  psdfixtures::patch32(big, 18, 30000);
  TempFile f("big.psd", big);
  IMGINFO info;
  ASSERT_EQ(LoadPSDHeader(f.c_str(), &info).getCode(), 0);
  EXPECT_EQ(info.width, 30000);
  // ... but no picture of that size is in the file.
  EXPECT_EQ(load(big).code, 2);
  Document indexed = rgbDocument(2, 1);
  indexed.mode = 2, indexed.channels = 1;
  indexed.merged = {Bytes{0, 1}};
  indexed.palette.assign(767, 0);
  EXPECT_EQ(load(psdfixtures::psdBytes(indexed)).code, 3);
  Document zip = rgbDocument(2, 1);
  zip.mergedCompression = 2;
  EXPECT_EQ(load(psdfixtures::psdBytes(zip)).code, 5);
  Document duo = rgbDocument(2, 1);
  duo.mode = 8, duo.channels = 1, duo.merged = {Bytes{0, 1}};
  EXPECT_EQ(load(psdfixtures::psdBytes(duo)).code, 0);
  EXPECT_EQ(load(psdfixtures::psdBytes(duo), "Group", "Default").code, 5);
  Document wide = rgbDocument(2, 1);
  wide.depth = 32;
  wide.merged = {Bytes(8, 0), Bytes(8, 0), Bytes(8, 0)};
  EXPECT_EQ(load(psdfixtures::psdBytes(wide), "Group", "Default").code, 5);
  Document mask = layeredDocument(8);
  mask.layers[4].maskDefault = 7;
  EXPECT_EQ(load(psdfixtures::psdBytes(mask), "Scene", "Default").code, 3);
}

TEST(PSDLayers, DissolveKeepsWholeAlphaAndRepeats) {
  Document d = rgbDocument(64, 1);
  Layer l = psdfixtures::solidLayer("D", {0, 0, 1, 64}, 10, 200, 30);
  // Alpha 0, 255 and 128 in turn.
  for (int x = 0; x < 64; x++) l.channels[0].samples[x] = x % 3 == 0 ? 0 : x % 3 == 1 ? 255 : 128;
  l.key = "diss";
  d.layers = {psdfixtures::groupEnd(), l, psdfixtures::groupLayer("G", "norm", 255)};
  const Bytes file = psdfixtures::psdBytes(d);
  const Picture a = load(file, "G", "Default"), b = load(file, "G", "Default");
  ASSERT_EQ(a.code, 0);
  EXPECT_EQ(a.bytes, b.bytes);
  int drawn[2] = {0, 0};
  for (int x = 0; x < 64; x++) {
    const int alpha = a.at(x, 0)[3];
    if (x % 3 == 0) {
      EXPECT_EQ(alpha, 0) << x;
    }
    if (x % 3 == 1) {
      EXPECT_EQ(alpha, 255) << x;
    }
    if (x % 3 == 2) {
      EXPECT_TRUE(alpha == 0 || alpha == 255) << x;
      drawn[alpha == 255]++;
    }
    if (alpha == 255) expectRGBA(a, x, 0, 10, 200, 30, 255, 1);
  }
  // About half of the half-transparent pixels are drawn.
  EXPECT_GT(drawn[0], 2);
  EXPECT_GT(drawn[1], 2);
}

TEST(PSDLayers, GroupsNestedBeyondTheLimitAreRefusedNotDropped) {
  // Groups G0 (top level, "Scene") .. G(n-1), one inside the other, the
  // innermost holding one red layer: bottom records first, as stored.
  const auto nested = [](int n) {
    Document d = rgbDocument(2, 1);
    std::vector<Layer> layers;
    for (int i = 0; i < n; i++) layers.push_back(psdfixtures::groupEnd());
    layers.push_back(psdfixtures::solidLayer("Red", {0, 0, 1, 1}, 255, 0, 0));
    for (int i = n - 1; i >= 0; i--) layers.push_back(psdfixtures::groupLayer(i ? "G" : "Scene", "norm", 255));
    d.layers = layers;
    return psdfixtures::psdBytes(d);
  };
  // 1001 groups: the innermost at depth 1000, the deepest taken.
  for (int n : {1, 1001}) {
    const Picture p = load(nested(n), "Scene", "Default");
    ASSERT_EQ(p.code, 0) << n;
    expectRGBA(p, 0, 0, 255, 0, 0, 255);
    expectRGBA(p, 1, 0, 0, 0, 0, 0);
  }
  // One more is an error, never a success with the red layer missing.
  for (int n : {1002, 3000}) EXPECT_EQ(load(nested(n), "Scene", "Default").code, KUtils::IMGERR_UNSUPPORTED) << n;
}

TEST(PSDLayers, AGroupRecordMarkedAsClippingDoesNotClipItsOwnChild) {
  // A fuzz finding: the group's record just above its only layer carries
  // the clipping flag, which made the layer's clipping run take the group
  // itself and free it while the layer was composited into it.
  Document d = rgbDocument(2, 1);
  Layer group = psdfixtures::groupLayer("Scene", "norm", 255);
  group.clipping = 1;
  d.layers = {psdfixtures::groupEnd(), psdfixtures::solidLayer("Base", {0, 0, 1, 1}, 10, 120, 230), group};
  const Picture p = load(psdfixtures::psdBytes(d), "Scene", "Default");
  ASSERT_EQ(p.code, 0);
  expectRGBA(p, 0, 0, 10, 120, 230, 255);
  expectRGBA(p, 1, 0, 0, 0, 0, 0);
}
