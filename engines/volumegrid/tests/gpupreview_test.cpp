// The two GPU previews through the recording device: the viewport's texels,
// box and rebuild rules, and the window preview's shaders, uploads, draws,
// lost devices and snapshot, read back as real pixels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kalotest/runtimepaths.h"
#include "kalotest/tempfolder.h"
#include "pngpixels_testing.h"
#include "volumegrid/fastexp.h"
#include "volumegrid/previewtexels.h"
#include "volumegrid/viewportrenderer.h"
#include "volumegrid/volumevis.h"

namespace TorvinPreview {
namespace {

// Reads the four 16-bit words of one texel, 8 bytes in all. Rows and slices are stepped by the
// texture's own pitches, which may be wider than its texels.
std::array<std::uint16_t, 4> texel(const RecordingDevice::Texture& t, int x, int y, int z) {
  std::array<std::uint16_t, 4> w{};
  std::memcpy(w.data(), t.bytes.data() + size_t(z) * t.slicePitch + size_t(y) * t.rowPitch + size_t(x) * 8, 8);
  return w;
}

TEST(ViewportTexels, BoundaryLayersAndTableCoordinates) {
  // Axes of 2 keep their boundary layers; from 3 on they are emptied.
  const struct {
    // Source cells are all 1, so a cell that reads as 0 was emptied. In 3 x 2 x 1, x = 0 and 2 are
    // boundary layers while the axes of 2 and 1 have none, so only x = 1 keeps its value.
    int res[3];
    int x, y, z;
    bool zeroed;
  } cases[] = {{{2, 2, 2}, 0, 0, 0, false}, {{2, 2, 2}, 1, 1, 1, false}, {{3, 2, 1}, 0, 1, 0, true},
               {{3, 2, 1}, 1, 1, 0, false}, {{3, 2, 1}, 2, 0, 0, true},  {{1, 1, 4}, 0, 0, 3, true},
               {{1, 1, 4}, 0, 0, 2, false}};
  for (const auto& c : cases) {
    const size_t n = size_t(c.res[0]) * c.res[1] * c.res[2];
    std::vector<float> d(n, 1.0f), e(n, 1.0f);
    // The filler differs from each expected word, so bytes that were never written would show.
    std::vector<std::uint8_t> out(n * 8, 0xAB);
    packVolumeTexels(d.data(), e.data(), c.res, 8000, 8000, out.data(), size_t(c.res[0]) * 8,
                     size_t(c.res[0] * c.res[1]) * 8);
    std::uint16_t w[4];
    std::memcpy(w, out.data() + ((size_t(c.z) * c.res[1] + c.y) * c.res[0] + c.x) * 8, 8);
    // Value 0 is not stored as word 0 but as the coordinate 1/8000, which truncates to 8.
    const auto zero = std::uint16_t((1.0f / 8000) * 65535.0f);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[3] == zero, c.zeroed) << c.res[0] << c.res[1] << c.res[2] << " at " << c.x << c.y << c.z;
    EXPECT_EQ(w[2] == zero, c.zeroed);
  }
  // nT = 8000: density 0 -> 1/8000, 1 -> 8000/8002 + 1/8000; out of range
  // clamps; no table entries -> 0.
  const int res[3] = {4, 1, 1};
  const float d[4] = {0, 1, 7, -2}, e[4] = {0.5f, 0, 0, 0};
  std::vector<std::uint8_t> out(32);
  packVolumeTexels(d, e, res, 8000, 0, out.data(), 32, 32);
  std::uint16_t w[4][4];
  std::memcpy(w, out.data(), 32);
  EXPECT_EQ(w[0][3], std::uint16_t((1.0f / 8000) * 65535.0f));
  // About 0.999875 of 65535, stored as 65526. The next cell's density of 7 clamps to 1 and must
  // give the same word.
  EXPECT_EQ(w[1][3], std::uint16_t((8000.0f / 8002.0f + 1.0f / 8000) * 65535.0f));
  EXPECT_EQ(w[2][3], w[1][3]);
  EXPECT_EQ(w[3][3], w[0][3]);
  // Without table entries the word is a plain 0, not the offset of 1/8000 that a value of 0 gets.
  EXPECT_EQ(w[0][2], 0) << "no emission table";
}

// A transform is twelve floats, three rows for the axes and then the translation. Bits 0, 1 and 2
// of a corner's number choose the far end in x, y and z, so corner 7 of the plain box is (2 + 10,
// 3 + 20, 4 + 30).
TEST(ViewportBox, CornersAndMirroring) {
  const int res[3] = {2, 3, 4};
  const float plain[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30};
  const float mirror[12] = {-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  float c[8][3], m[8][3];
  boxCorners(res, plain, c);
  boxCorners(res, mirror, m);
  for (int i = 0; i < 8; i++) {
    const float cell[3] = {(i & 1) ? 2.0f : 0.0f, (i & 2) ? 3.0f : 0.0f, (i & 4) ? 4.0f : 0.0f};
    for (int k = 0; k < 3; k++) EXPECT_EQ(c[i][k], cell[k] + plain[9 + k]) << i;
    // Flipped through the box, then mirrored: corner i lands where the
    // opposite cell corner would without the flip.
    EXPECT_EQ(m[i][0], -(2.0f - cell[0]));
    EXPECT_EQ(m[i][1], 3.0f - cell[1]);
    EXPECT_EQ(m[i][2], 4.0f - cell[2]);
  }
  // Every index names a corner; every triangle is distinct corners.
  for (int t = 0; t < 12; t++) {
    const auto* i = kBoxIndices + t * 3;
    EXPECT_TRUE(i[0] < 8 && i[1] < 8 && i[2] < 8);
    EXPECT_TRUE(i[0] != i[1] && i[1] != i[2] && i[0] != i[2]);
  }
  float inv[12];
  // The second axis is twice the first, so the determinant is 0 and there is no inverse.
  const float sing[12] = {1, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_FALSE(invertTransform(sing, inv));
  const float t[12] = {2, 0, 0, 0, 0, 3, 0, -1, 0, 5, 6, 7};
  ASSERT_TRUE(invertTransform(t, inv));
  const float p[3] = {1, 2, 3};
  float q[3], r[3];
  // Points are row vectors: (1, 2, 3) goes to (7, 3, 13), and the inverse has to bring it back.
  for (int k = 0; k < 3; k++) q[k] = p[0] * t[k] + p[1] * t[3 + k] + p[2] * t[6 + k] + t[9 + k];
  for (int k = 0; k < 3; k++) r[k] = q[0] * inv[k] + q[1] * inv[3 + k] + q[2] * inv[6 + k] + inv[9 + k];
  for (int k = 0; k < 3; k++) EXPECT_NEAR(r[k], p[k], 1e-5f);
}

TEST(ViewportTables, FastExponentialEndsRepeat) {
  const float v[3] = {-0.0f, -1.0f, -4.0f};
  const auto t = fastExpTable(v, 3, 0.5f);
  // Three values give five entries, since the first and last are doubled at the ends. For 8000
  // values that makes 8002, the divisor in the texel coordinates above.
  ASSERT_EQ(t.size(), 5u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(t[size_t(i) + 1], fastExp(0.5f * v[i]));
  EXPECT_EQ(t[0], t[1]);
  EXPECT_EQ(t[4], t[3]);
  EXPECT_TRUE(fastExpTable(v, 0, 1).empty());
}

// A 4^3 grid with a lit dense centre, as the owner would hand it over.
struct ViewportFixture {
  RecordingDevice device{8, 8};
  int refreshes = 0;
  bool moveLight = false;
  TorvinViewportRenderer r{&device, "float lit = @1; float fire = @3; float p = @0;", [this] {
                             refreshes++;
                             // The light moves from inside the refresh callback, so Realize must
                             // call it before deciding whether the light map is out of date. The
                             // switch clears itself, and only one Realize sees a change.
                             if (moveLight) {
                               PrvLightProps l{{1, 1, 1}, {1, 0, 0}};
                               const float amb[3] = {0, 0, 0};
                               r.SetLighting(true, amb, 1, false, &l, 1);
                               moveLight = false;
                             }
                           }};
  ViewportFixture() {
    r.transportThreads = 1;
    const float amb[3] = {0.1f, 0.1f, 0.1f};
    PrvLightProps l{{1, 1, 1}, {0, 0, 1}};
    r.SetLighting(true, amb, 1, false, &l, 1);
    const float white[3] = {1, 1, 1};
    r.SetDiffuse(white, nullptr);
    deliver();
  }
  // Fills the renderer's arrays as its owner would. Realize frees some of them after the upload,
  // so new data always means filling them all again, with dataChanged set last.
  void deliver() {
    r.resolution[0] = r.resolution[1] = r.resolution[2] = 4;
    r.density.assign(64, 0.5f);
    r.emission.assign(64, 0.25f);
    r.opacityValues.resize(8000);
    for (int i = 0; i < 8000; i++) r.opacityValues[size_t(i)] = -float(i) / 8000.0f;
    r.emissionColours.assign(8000 * 3, 0.5f);
    r.emissionOpacity.assign(8000, 1.0f);
    r.dataChanged = 1;
  }
};

TEST(ViewportRenderer, RealizeRebuildsOnlyWhatChanged) {
  ViewportFixture f;
  f.r.Realize();
  EXPECT_EQ(f.r.dataChanged, 0);
  EXPECT_EQ(f.r.effectBuilds, 1);
  EXPECT_EQ(f.r.volumeUploads, 1);
  EXPECT_EQ(f.r.lightMapBuilds, 1);
  ASSERT_NE(f.r.material, 0);
  // The lighting flag is bit 1, so only that placeholder becomes 1. Each two-character placeholder
  // turns into a digit and a space, which keeps the length of the text and thus the positions of
  // the other placeholders.
  EXPECT_EQ(*f.device.shaderText(f.r.material), "float lit = 1 ; float fire = 0 ; float p = 0 ;");
  // The handles are kept to tell a rebuilt texture, which gets another handle, from one left
  // alone.
  const int volume = f.r.volumeTexture, tables = f.r.tableT, illum = f.r.illumTexture;
  EXPECT_TRUE(f.r.emission.empty() && f.r.emissionColours.empty()) << "freed after upload";
  EXPECT_FALSE(f.r.density.empty()) << "kept for later light maps";

  // Nothing changed: nothing is rebuilt.
  f.r.Realize();
  EXPECT_EQ(f.r.illumTexture, illum);
  EXPECT_EQ(f.r.lightMapBuilds, 1);

  // A flag change alone: only the effect.
  f.r.SetEmissionMode(1, 0);
  f.r.Realize();
  EXPECT_EQ(f.r.effectBuilds, 2);
  EXPECT_EQ(*f.device.shaderText(f.r.material), "float lit = 1 ; float fire = 1 ; float p = 0 ;");
  EXPECT_EQ(f.r.lightMapBuilds, 1);
  EXPECT_EQ(f.r.volumeTexture, volume);

  // A light change alone: only the light map and its texture.
  f.moveLight = true;
  f.r.Realize();
  EXPECT_EQ(f.r.lightMapBuilds, 2);
  EXPECT_NE(f.r.illumTexture, illum);
  EXPECT_EQ(f.r.volumeTexture, volume);
  EXPECT_EQ(f.r.tableT, tables);
  EXPECT_EQ(f.r.volumeUploads, 1);
  EXPECT_EQ(f.r.effectBuilds, 2);

  // New data: everything but the effect.
  f.deliver();
  f.r.Realize();
  EXPECT_EQ(f.r.volumeUploads, 2);
  EXPECT_EQ(f.r.effectBuilds, 2);
  // Five are left after three rounds: the volume, the light map and three tables, as many as the
  // effect has texture variables.
  EXPECT_EQ(f.device.liveTextures(), 5) << "old textures released";

  f.r.Display();
  // Two triangles for each of the six sides of the box.
  EXPECT_EQ(f.device.trianglesDrawn, 12);
  EXPECT_EQ(f.device.renderStates["SRCBLEND"], 10u);
  EXPECT_EQ(f.device.renderStates["CULLMODE"], 1u);
}

TEST(ViewportRenderer, ArraysNotMatchingTheResolutionWaitForTheNextRealize) {
  ViewportFixture f;
  f.r.SetEmissionMode(1, 0);
  // Ten values where the 4 x 4 x 4 grid needs 64, as if the owner were still filling the arrays.
  f.r.emission.resize(10);
  f.r.Realize();
  // The mark stays set, so the next Realize tries again without being told, and until then no
  // texture is made from arrays of the wrong size.
  EXPECT_EQ(f.r.dataChanged, 1);
  EXPECT_EQ(f.r.volumeTexture, 0);
  f.r.Display();
  EXPECT_EQ(f.device.trianglesDrawn, 0) << "nothing to draw";
  f.r.emission.assign(64, 0.25f);
  f.r.Realize();
  EXPECT_EQ(f.r.dataChanged, 0);
  const auto* v = f.device.texture(f.r.volumeTexture);
  ASSERT_NE(v, nullptr);
  // The inner cell holds density 0.5 as a table coordinate.
  EXPECT_EQ(texel(*v, 1, 1, 1)[3], std::uint16_t((0.5f * 8000 / 8002 + 1.0f / 8000) * 65535.0f));
  EXPECT_EQ(texel(*v, 0, 1, 1)[3], std::uint16_t((1.0f / 8000) * 65535.0f));
}

TEST(ViewportRenderer, AnEffectThatDoesNotBuildLeavesThePreviousOne) {
  ViewportFixture f;
  f.r.Realize();
  const int first = f.r.material;
  ASSERT_NE(first, 0);
  // The device refuses shader texts that contain this, which is exactly what the emission flag
  // puts into the effect.
  f.device.rejectShaderWith = "fire = 1";
  f.r.SetEmissionMode(1, 0);
  f.r.Realize();
  EXPECT_EQ(f.r.material, first);
  // The flags the effect was built with are not brought up to date by a failure; the difference is
  // what makes the next Realize compile again.
  EXPECT_NE(f.r.builtFlags, int(f.r.flags)) << "tried again at the next realize";
  f.device.rejectShaderWith.clear();
  f.r.Realize();
  EXPECT_NE(f.r.material, first);
  EXPECT_EQ(f.device.shaderText(first), nullptr) << "the old effect released";
  // Textures that cannot be made are skipped; the drawing goes on.
  f.device.failTextures = true;
  f.deliver();
  f.r.Realize();
  EXPECT_EQ(f.r.volumeTexture, 0);
  EXPECT_EQ(f.r.illumTexture, 0);
  f.r.Display();
  EXPECT_EQ(f.device.trianglesDrawn, 12);
}

// ---- the window preview ----

struct Factory : PreviewDeviceFactory {
  // Handed to the device when it is made, so a test has to set it before Init.
  DeviceCaps caps;
  RecordingDevice* last = nullptr;
  int made = 0;
  bool refuse = false;
  PreviewDevice* createDevice(void*, int w, int h) override {
    if (refuse) return nullptr;
    made++;
    return last = new RecordingDevice(w, h, caps);
  }
};

// Six placeholders, one for each bit of the flag word, give 2^6 = 64 variants. Their values stay
// readable in the text, so a test can tell the variants apart.
const char* kShader = "ps_2_x ; p=@0 l=@1 ff=@2 e=@3 i=@4 fo=@5";

// A shader program the previews ship (engines/volumegrid/shaders).
std::string program(const char* file) {
  std::ifstream in(std::string(KALO_VOLUMEGRID_SHADERS) + "/" + file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The centre 2 x 2 x 2 cells of a 4 x 4 x 4 grid are dense and the border is empty. The factory is
// declared before the preview, which is given its address.
struct VisFixture {
  explicit VisFixture(const std::string& text = kShader) : vis(&factory, text) {
    for (int i = 0; i < 8000; i++) opacity[size_t(i)] = -40.0f * float(i) / 8000.0f;  // optical depths are negative
    density.assign(64, 0.0f);
    for (int z = 1; z < 3; z++)
      for (int y = 1; y < 3; y++)
        for (int x = 1; x < 3; x++) density[size_t(x + 4 * (y + 4 * z))] = 1.0f;
  }
  Factory factory;
  // Only its address is used, as a window handle that is not null.
  int window = 0;
  VolumeVis vis;
  std::vector<float> colours = std::vector<float>(8000 * 3, 0.0f), density;
  std::vector<float> opacity = std::vector<float>(8000), emissionOpacity = std::vector<float>(8000, -2.0f);
  const int res[3] = {4, 4, 4};
  // Valid only after Init, which makes the first device. Ask again after a rebuild, since the
  // device is then another one.
  RecordingDevice& dev() { return *factory.last; }
  // Kept out of the constructor, where ASSERT cannot be used, and so that a test can set the
  // device's limits or the flags first. The order counts: Init makes the device that UploadGrid
  // puts its textures on.
  void setUp() {
    vis.transportThreads = 1;
    ASSERT_TRUE(vis.Init(&window, 16, 16));
    const float amb[3] = {0.2f, 0.2f, 0.2f}, white[3] = {1, 1, 1}, bg[3] = {0, 0, 0};
    PrvLightProps l{{1, 1, 1}, {0, 0, -1}};
    vis.SetLighting(true, amb, 1, false, &l, 1);
    vis.SetDiffuse(white, nullptr);
    vis.SetRenderSettings(0.5f, bg, 1, 0, 1);
    vis.reduction = 1;
    ASSERT_TRUE(
        vis.UploadGrid(colours.data(), opacity.data(), emissionOpacity.data(), 8000, nullptr, density.data(), res));
  }
};

TEST(VolumeVisShaders, EveryFlagWordHasItsVariant) {
  VisFixture f;
  f.setUp();
  ASSERT_EQ(f.vis.pixelShaders.size(), 64u);
  // The variant's index is the flag word itself: 37 = 1 + 4 + 32 must have p, ff and fo set and
  // the other three clear.
  for (unsigned v : {0u, 1u, 2u, 37u, 63u}) {
    const std::string* t = f.dev().shaderText(f.vis.pixelShaders[v]);
    ASSERT_NE(t, nullptr);
    char want[64];
    // Two spaces follow most values, one from the text and one left over from the two characters
    // of the placeholder.
    std::snprintf(want, sizeof want, "ps_2_x ; p=%u  l=%u  ff=%u  e=%u  i=%u  fo=%u ", v & 1, (v >> 1) & 1,
                  (v >> 2) & 1, (v >> 3) & 1, (v >> 4) & 1, (v >> 5) & 1);
    EXPECT_EQ(*t, want) << v;
  }
  // The flag word picks the variant directly.
  f.vis.flags = Flags::LIGHTING | Flags::EMISSIVE;
  f.vis.Draw(true);
  EXPECT_EQ(f.dev().boundShader(), f.vis.pixelShaders[Flags::LIGHTING | Flags::EMISSIVE]);

  // A placeholder position that holds none fails the replacement.
  std::string text = "a @1";
  EXPECT_FALSE(ReplaceShaderStringFlags(text, {0}, 1));
  // The word 1 has only bit 0 set and the text says @1, yet the result is 1: the place in the list
  // of positions picks the bit, not the digit in the text.
  EXPECT_TRUE(ReplaceShaderStringFlags(text, {2}, 1));
  EXPECT_EQ(text, "a 1 ");
}

TEST(VolumeVisShaders, AVariantThatDoesNotAssembleIsLoggedAndTheRestStayEmpty) {
  Factory factory;
  int window = 0;
  VolumeVis vis(&factory, "x=@0 y=@1 z=@2");
  // The recording device rejects the fourth variant (bits 1 and 0).
  struct Rejecting : Factory {
    // The refusal is set as soon as the device exists, before Init compiles the variants on it.
    PreviewDevice* createDevice(void* w, int a, int b) override {
      auto* d = static_cast<RecordingDevice*>(Factory::createDevice(w, a, b));
      d->rejectShaderWith = "x=1  y=1  z=0";
      return d;
    }
  } rejecting;
  VolumeVis bad(&rejecting, "x=@0 y=@1 z=@2");
  EXPECT_TRUE(bad.Init(&window, 4, 4)) << "shaders do not decide success";
  ASSERT_EQ(bad.pixelShaders.size(), 8u);
  // Variants are built in order and the first failure ends it: 0 to 2 have shaders, 3 is refused,
  // and 4 to 7 keep the handle 0 without being tried, so there is one log entry and not five.
  for (int v = 0; v < 8; v++) EXPECT_EQ(bad.pixelShaders[size_t(v)] != 0, v < 3) << v;
  ASSERT_EQ(bad.log.size(), 1u);
  // Searching backwards from position 0 can only match there, so this tests how the entry begins.
  EXPECT_EQ(bad.log[0].rfind("PS ERROR: \n", 0), 0u);
  EXPECT_TRUE(vis.Init(&window, 4, 4));
  EXPECT_FALSE(vis.Init(nullptr, 4, 4)) << "no window";
  factory.refuse = true;
  EXPECT_FALSE(vis.Init(&window, 4, 4)) << "no device";
  // A failed Init leaves no device behind, not even the one from the successful Init before it.
  // Drawing then does nothing, and saving returns an error text, where an empty one means success.
  EXPECT_EQ(vis.device(), nullptr);
  vis.Draw(true);
  EXPECT_NE(vis.SaveToPNG("/nonexistent/x.png", false), "");
}

TEST(VolumeVisUpload, AFourTextureDeviceNeverUsesTheEmissionOpacityTable) {
  for (int textures : {4, 8}) {
    VisFixture f;
    // Must come before setUp, which makes the device with these limits.
    f.factory.caps.maxSimultaneousTextures = textures;
    f.setUp();
    const auto* second = f.dev().texture(f.vis.emissionOpacityTexture);
    ASSERT_NE(second, nullptr);
    float first;
    std::memcpy(&first, second->bytes.data(), 4);
    // With more than four textures the first entry is the exponential of -2 x 0.5, the value times
    // the step. With four the table is still made but holds 0.
    EXPECT_EQ(first, textures <= 4 ? 0.0f : fastExp(-2.0f * 0.5f)) << textures;
    f.vis.SetEmissionMode(1, 2);
    f.vis.Draw(true);
    // The mode asks for the fire's own alpha, and the flag is dropped where there is no fifth
    // texture stage, number 4, to bind the table to.
    EXPECT_EQ((f.vis.flags & Flags::FIREOWNALPHA) != 0, textures > 4);
    EXPECT_EQ(f.dev().boundTexture(4) != 0, textures > 4);
  }
}

TEST(VolumeVisUpload, GridWordsTablesAndALightMapOnce) {
  VisFixture f;
  f.setUp();
  const auto* g = f.dev().texture(f.vis.gridTexture);
  ASSERT_NE(g, nullptr);
  // The third word holds the density over the full 16 bits, 0 to 65535, without the table offset
  // of the viewport's texels.
  EXPECT_EQ(texel(*g, 1, 1, 1)[2], 65535);
  EXPECT_EQ(texel(*g, 0, 0, 0)[2], 0);
  EXPECT_EQ(f.vis.opticalTable.size(), 8000u);
  EXPECT_EQ(f.vis.opticalTable[4000], f.opacity[4000]);
  // The upload only marks the light map; the next Draw computes it and clears bit 0.
  EXPECT_EQ(f.vis.state & 1, 1) << "the light map is out of date";
  f.vis.Draw(true);
  EXPECT_EQ(f.vis.state & 1, 0);
  const int light = f.vis.lightTexture;
  ASSERT_NE(light, 0);
  f.vis.Draw(true);
  EXPECT_EQ(f.vis.lightTexture, light) << "computed once";
  // A light map that cannot be made stays out of date and is retried.
  ASSERT_TRUE(f.vis.UploadGrid(f.colours.data(), f.opacity.data(), nullptr, 8000, nullptr, f.density.data(), f.res));
  // The bit is cleared only once the texture exists, so a failed attempt is repeated at the next
  // Draw.
  f.dev().failTextures = true;
  f.vis.Draw(true);
  EXPECT_EQ(f.vis.state & 1, 1);
  f.dev().failTextures = false;
  f.vis.Draw(true);
  EXPECT_EQ(f.vis.state & 1, 0);
  // Locks that fail fail the upload.
  f.dev().failLocks = true;
  EXPECT_FALSE(f.vis.UploadGrid(f.colours.data(), f.opacity.data(), nullptr, 8000, nullptr, f.density.data(), f.res));
}

TEST(VolumeVisUpload, SelfIlluminationIsScaledAndTheCallersColoursKept) {
  VisFixture f;
  f.setUp();
  const int one[3] = {1, 1, 1};
  // The largest component, 2, is above 1, so all three are divided by it to fit the words' range:
  // 1, 0.5 and 0.25.
  float c[3] = {2, 1, 0.5f};
  ASSERT_TRUE(f.vis.UploadIllumMap(c, one));
  EXPECT_TRUE(f.vis.flags & Flags::ILLUMMAP);
  const auto w = texel(*f.dev().texture(f.vis.selfIllumTexture), 0, 0, 0);
  EXPECT_EQ(w[0], unitWord(1));
  EXPECT_EQ(w[1], unitWord(0.5f));
  EXPECT_EQ(w[2], unitWord(0.25f));
  EXPECT_EQ(w[3], unitWord(0.002f));
  EXPECT_EQ(c[0], 2.0f) << "the caller's array is left as it was";
  // No colours is a valid request that turns the map off, so it returns true and clears the flag.
  EXPECT_TRUE(f.vis.UploadIllumMap(nullptr, one));
  EXPECT_FALSE(f.vis.flags & Flags::ILLUMMAP);
}

TEST(VolumeVisDraw, DrawFalseClearsAndPresentsOnly) {
  VisFixture f;
  f.setUp();
  const float bg[3] = {1, 0.5f, 0};
  f.vis.SetRenderSettings(0.5f, bg, 1, 0, 1);
  // Drops what setUp recorded, so that only this Draw is looked at.
  f.dev().calls.clear();
  f.vis.Draw(false);
  std::vector<std::string> scene;
  for (const auto& c : f.dev().calls)
    if (c == "begin" || c == "clear" || c == "face" || c == "end" || c == "present") scene.push_back(c);
  EXPECT_EQ(scene, (std::vector<std::string>{"begin", "clear", "end", "present"}));
  EXPECT_EQ(f.dev().facesDrawn, 0);
  EXPECT_TRUE(f.vis.state & 2);
  LockedBox b;
  int w, h;
  ASSERT_TRUE(f.dev().lockBackBuffer(b, w, h));
  const auto* p = static_cast<const std::uint8_t*>(b.data);
  EXPECT_EQ(p[2], 255);  // R
  EXPECT_EQ(p[1], 128);  // G: truncate(255 x 0.5 + 0.5)
  EXPECT_EQ(p[0], 0);
  f.vis.Draw(true);
  EXPECT_EQ(f.dev().facesDrawn, 6);
}

TEST(VolumeVisDraw, MirroredWorldSwapsTheCulling) {
  for (bool mirror : {false, true}) {
    VisFixture f;
    f.setUp();
    // Negating one axis reverses the winding of each face on the screen, so the same side is kept
    // only by culling the other way round.
    const float t[12] = {mirror ? -1.0f : 1.0f, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    f.vis.SetWorld(t);
    EXPECT_EQ(f.vis.mirrored, mirror);
    f.vis.Draw(true);
    // The last face (z, k = 1) culls counter-clockwise unless mirrored.
    EXPECT_EQ(f.dev().renderStates["CULLMODE"], mirror ? 2u : 3u);
  }
}

TEST(VolumeVisDraw, ParallelStepIsOneMarchStepWhateverTheView) {
  for (float dist : {1.0f, 3.0f, 0.25f}) {
    VisFixture f;
    f.setUp();
    // Only the distance changes, not the direction. The step is the product of the two constants,
    // component by component, and its length must not follow the distance.
    const float cam[3] = {0, dist, dist};
    f.vis.SetCamera(cam);
    f.vis.Draw(true);
    const auto& c = f.dev().constants;
    float len = 0;
    for (int k = 0; k < 3; k++) len += (c.c10[k] * c.c11[k]) * (c.c10[k] * c.c11[k]);
    EXPECT_NEAR(std::sqrt(len), 1.0f, 1e-5f) << dist;
    // The diagonal of the 4 x 4 x 4 grid is the root of 48, about 6.93; at a step of 0.5 that is
    // 13 whole steps.
    EXPECT_EQ(c.iterations, int(std::sqrt(48.0f) / 0.5f));
  }
}

TEST(VolumeVisDraw, ALostDeviceIsRebuiltWhenItCanBeReset) {
  VisFixture f;
  f.setUp();
  f.vis.dataToken = 7;
  f.dev().loseOnPresent = true;
  f.vis.Draw(true);
  EXPECT_TRUE(f.vis.state & 4);
  // While the device reports Lost, drawing must not make a new one; only NotReset allows it.
  f.dev().cooperative = DeviceStatus::Lost;
  f.vis.Draw(true);
  EXPECT_EQ(f.factory.made, 1) << "not yet resettable";
  f.dev().cooperative = DeviceStatus::NotReset;
  f.vis.Draw(true);
  EXPECT_EQ(f.factory.made, 2);
  EXPECT_FALSE(f.vis.state & 4);
  // Shaders and tables come back by themselves, but the grid does not: the preview keeps no copy
  // to upload. The token at 0 no longer matches the owner's data, which tells the owner to send it
  // again.
  EXPECT_EQ(f.vis.dataToken, 0u) << "the owner uploads again";
  EXPECT_EQ(f.vis.gridTexture, 0);
  EXPECT_EQ(f.vis.pixelShaders.size(), 64u);
  EXPECT_NE(f.vis.tableTexture, 0);
  EXPECT_TRUE(f.vis.UploadGrid(f.colours.data(), f.opacity.data(), nullptr, 8000, nullptr, f.density.data(), f.res));
}

TEST(VolumeVisSnapshot, TheSnapshotShowsTheGridOpaqueWithoutKeepAlpha) {
  KaloTest::TempFolder dir;
  // The real pixel program is used here, since the pixels themselves are checked.
  VisFixture f(program("volume.psh"));
  f.vis.flags = Flags::LIGHTING;
  f.setUp();
  f.vis.Draw(true);
  for (bool keep : {false, true}) {
    const std::string path = dir.file(keep ? "keep.png" : "opaque.png");
    ASSERT_EQ(f.vis.SaveToPNG(path, keep), "");
    const PreviewPngTest::PngPixels png = PreviewPngTest::readPngPixels(path);
    ASSERT_EQ(png.width, 16u);
    const std::vector<std::uint8_t>& px = png.rgba;
    ASSERT_EQ(px.size(), 16u * 16 * 4);
    // Rows are 16 pixels of four bytes in the order red, green, blue, alpha, unlike the back
    // buffer, where blue comes first.
    auto at = [&](int x, int y) { return px.data() + (size_t(y) * 16 + size_t(x)) * 4; };
    // The dense centre is lit and opaque; the empty border shows the black
    // background, transparent with keepAlpha.
    EXPECT_GT(at(8, 8)[0], 20);
    EXPECT_EQ(at(0, 0)[0], 0);
    // Starts at 3 and steps by 4, so it visits the alpha bytes alone.
    for (size_t i = 3; i < px.size(); i += 4)
      if (!keep) {
        ASSERT_EQ(px[i], 255);
      }
    if (keep) {
      EXPECT_EQ(at(0, 0)[3], 0);
      EXPECT_GT(at(8, 8)[3], 200);
    }
  }
}

// The programs the previews ship: every "@n" a flag bit, six of them in
// the window preview's pixel shader (so 64 variants), and the viewport's
// effects with the variables they are drawn with.
TEST(PreviewPrograms, TheShippedProgramsNameTheirFlagsAndVariables) {
  const std::string ps = program("volume.psh");
  ASSERT_FALSE(ps.empty());
  // A seventh placeholder would double the number of variants, and the flag word would no longer
  // pick them as it does now.
  EXPECT_EQ(shaderPlaceholders(ps).size(), 6u);
  EXPECT_NE(ps.find("ps_2_x"), std::string::npos);
  for (const char* file : {"viewport_sm3.fx", "viewport_sm5.fx"}) {
    SCOPED_TRACE(file);
    const std::string fx = program(file);
    ASSERT_FALSE(fx.empty());
    EXPECT_EQ(fx.rfind("string ParamID = \"0x0003\";", 0), 0u) << "the first line declares the ParamID";
    for (const char* name : {"wvp", "wi", "vi", "stepSz", "gamma", "originToCube", "stepToCube", "volumeTexture",
                             "illumTexture", "tableT", "tableE", "tableET"})
      EXPECT_NE(fx.find(name), std::string::npos) << name;
    EXPECT_EQ(shaderPlaceholders(fx).size(), 4u);
  }
  EXPECT_NE(program("viewport_sm3.fx").find("technique Main"), std::string::npos);
  EXPECT_NE(program("viewport_sm5.fx").find("technique11 T0"), std::string::npos);
  // What a variant switches on, as the device reads it.
  struct Case {
    unsigned bits;
  } cases[] = {{0}, {1}, {2}, {8}, {13}, {32}, {63}};
  for (const Case& c : cases) {
    // The replacement changes the text in place, so each case starts from a fresh copy of the
    // program.
    std::string text = ps;
    ASSERT_TRUE(ReplaceShaderStringFlags(text, shaderPlaceholders(ps), c.bits));
    // A round trip: the bits written into the text are read back from it by the device, so a
    // placeholder in the wrong order would give another word.
    EXPECT_EQ(RecordingDevice::programFlags(text), c.bits) << c.bits;
  }
}

// A fire in smoke: the centre 2 x 2 x 2 cells dense, their emission full
// where x is 2 and none where it is 1; the fire's colour red, the smoke's
// light white. What the GPU preview's pixels show in each mode.
struct FireFixture : VisFixture {
  std::vector<float> emission = std::vector<float>(64, 0.0f);
  FireFixture() : VisFixture(program("volume.psh")) {
    for (int i = 0; i < 8000; i++) {
      colours[size_t(i) * 3] = float(i) / 8000.0f;            // red, brighter with the emission
      emissionOpacity[size_t(i)] = i > 4000 ? -40.0f : 0.0f;  // only the hot end has a transparency of its own
    }
    for (int z = 1; z < 3; z++)
      for (int y = 1; y < 3; y++) emission[size_t(2 + 4 * (y + 4 * z))] = 1.0f;
  }
  // The pixel over cell column x (of 4) in the middle row, R, G, B, A.
  std::array<int, 4> pixel(int cellX) {
    LockedBox b;
    int w = 0, h = 0;
    EXPECT_TRUE(dev().lockBackBuffer(b, w, h));
    const auto* p =
        static_cast<const std::uint8_t*>(b.data) + size_t(h / 2) * b.rowPitch + size_t(cellX * w / 4 + w / 8) * 4;
    return {p[2], p[1], p[0], p[3]};
  }
  void draw(unsigned flags, float gamma = 1.0f) {
    vis.flags = std::uint8_t(flags);
    const float bg[3] = {0, 0, 0};
    vis.SetRenderSettings(0.5f, bg, 1, 0, gamma);
    // Written a second time so that the upload and the drawing use exactly the given flags,
    // whatever SetRenderSettings does to them.
    vis.flags = std::uint8_t(flags);
    ASSERT_TRUE(vis.UploadGrid(colours.data(), opacity.data(),
                               (flags & Flags::FIREOWNALPHA) ? emissionOpacity.data() : nullptr, 8000, emission.data(),
                               density.data(), res));
    vis.Draw(true);
  }
};

TEST(VolumeVisDraw, AFireGridShowsItsFireInEveryMode) {
  struct Case {
    const char* what;
    unsigned flags;
    bool fireRed;   // the fire's column is red (more red than green)
    bool smokeLit;  // the smoke's column is lit white
  } cases[] = {
      {"lit smoke only", Flags::LIGHTING, false, true},
      {"fire and lit smoke", Flags::LIGHTING | Flags::EMISSIVE, true, true},
      {"fire alone", Flags::EMISSIVE, true, false},
      {"fire added at full alpha", Flags::LIGHTING | Flags::EMISSIVE | Flags::FIREFULLALPHA, true, true},
      {"fire with its own alpha", Flags::LIGHTING | Flags::EMISSIVE | Flags::FIREOWNALPHA, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FireFixture f;
    f.setUp();
    f.draw(c.flags);
    // Column 2 has smoke and fire, column 1 the same smoke without fire, and column 0 nothing.
    const auto fire = f.pixel(2), smoke = f.pixel(1), empty = f.pixel(0);
    EXPECT_EQ(empty[0], 0) << "the background";
    // Lit smoke is grey, with red and green nearly equal, so a lead of 40 can only come from the
    // fire.
    EXPECT_EQ(fire[0] > fire[1] + 40, c.fireRed) << fire[0] << " " << fire[1];
    if (c.smokeLit) {
      EXPECT_GT(smoke[1], 20) << "lit smoke is grey";
      EXPECT_LE(std::abs(smoke[0] - smoke[1]), 2) << "and not red";
    } else {
      EXPECT_EQ(smoke[1], 0) << "no light without lighting";
    }
  }
}

// The window preview shows the grid as the CPU preview does: its y axis up
// and its cells square, fitted into the window and centred. A grid twice as
// wide as high, smoke only in its upper left quarter, in windows of three
// shapes: the lit pixels are that quarter's place and nothing else.
TEST(VolumeVisDraw, TheGridIsUprightAndKeepsItsAspectInAnyWindow) {
  const int res[3] = {8, 4, 2};
  std::vector<float> density(8 * 4 * 2, 0.0f);
  for (int z = 0; z < 2; z++)
    for (int y = 2; y < 4; y++)
      for (int x = 0; x < 4; x++) density[size_t(x + 8 * (y + 4 * z))] = 1.0f;
  struct Case {
    const char* name;
    // The scale is the smaller of width / 8 and height / 4. For 64 x 16 that is 4 pixels a cell,
    // so the grid is 32 x 16 with (64 - 32) / 2 = 16 free on the left; for 16 x 48 it is 2, so 16
    // x 8 with 20 free above.
    int width, height;
    // The grid's place in the window: left, top, width, height.
    int x, y, w, h;
  } cases[] = {{"square", 32, 32, 0, 8, 32, 16}, {"wide", 64, 16, 16, 0, 32, 16}, {"tall", 16, 48, 0, 20, 16, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Factory factory;
    VolumeVis vis(&factory, program("volume.psh"));
    vis.transportThreads = 1;
    int window = 0;
    ASSERT_TRUE(vis.Init(&window, c.width, c.height));
    const float amb[3] = {1, 1, 1}, white[3] = {1, 1, 1}, bg[3] = {0, 0, 0};
    PrvLightProps l{{1, 1, 1}, {0, 0, -1}};
    vis.SetLighting(true, amb, 1, false, &l, 1);
    vis.SetDiffuse(white, nullptr);
    vis.SetRenderSettings(0.5f, bg, 1, 0, 1);
    vis.reduction = 1;
    vis.flags = Flags::LIGHTING;
    std::vector<float> colours(8000 * 3, 0.0f), opacity(8000);
    for (int i = 0; i < 8000; i++) opacity[size_t(i)] = -40.0f * float(i) / 8000.0f;
    ASSERT_TRUE(vis.UploadGrid(colours.data(), opacity.data(), nullptr, 8000, nullptr, density.data(), res));
    vis.Draw(true);
    LockedBox b;
    int w = 0, h = 0;
    ASSERT_TRUE(factory.last->lockBackBuffer(b, w, h));
    int wrong = 0;
    for (int py = 0; py < h; py++)
      for (int px = 0; px < w; px++) {
        const std::uint8_t* p = static_cast<const std::uint8_t*>(b.data) + size_t(py) * b.rowPitch + size_t(px) * 4;
        const bool lit = p[1] > 20;
        // The smoke's quarter: the grid's left half, its upper half.
        const bool smoke = px >= c.x && px < c.x + c.w / 2 && py >= c.y && py < c.y + c.h / 2;
        // Counts both kinds of error, a lit pixel outside the quarter and a dark one inside it, so
        // a grid that is shifted, flipped or stretched cannot pass.
        wrong += lit != smoke;
      }
    EXPECT_EQ(wrong, 0) << w << " x " << h;
  }
}

TEST(VolumeVisDraw, GammaRaisesTheDrawnColours) {
  FireFixture f;
  f.setUp();
  f.draw(Flags::LIGHTING | Flags::EMISSIVE, 1.0f);
  const auto linear = f.pixel(1);
  f.draw(Flags::LIGHTING | Flags::EMISSIVE, 2.2f);
  const auto encoded = f.pixel(1);
  // 0 and 255 stay the same under any gamma, so the comparison needs a value in between.
  ASSERT_GT(linear[1], 0);
  ASSERT_LT(linear[1], 255);
  // A linear 64 of 255 becomes about 136 at gamma 2.2. Both readings are already rounded to whole
  // bytes, hence the tolerance of 2.
  const double want = 255.0 * std::pow(linear[1] / 255.0, 1.0 / 2.2);
  EXPECT_NEAR(encoded[1], want, 2.0);
}

// The viewport's box drawn through the device: the fire shows in its own
// colour, the smoke in its light, and the effect's variables are set.
TEST(ViewportRendererDraw, TheViewportShowsTheFireAndSetsTheEffectsVariables) {
  for (bool fire : {false, true}) {
    SCOPED_TRACE(fire ? "emissive" : "smoke only");
    RecordingDevice device(16, 16);
    TorvinViewportRenderer r{&device, program("viewport_sm5.fx")};
    r.transportThreads = 1;
    const float amb[3] = {0.3f, 0.3f, 0.3f}, white[3] = {1, 1, 1}, bg[3] = {0, 0, 0};
    PrvLightProps l{{1, 1, 1}, {0, 0, -1}};
    r.SetLighting(true, amb, 1, false, &l, 1);
    r.SetDiffuse(white, nullptr);
    r.SetRenderSettings(0.5f, bg, 1, 0, 1);
    r.reduction = 1;
    r.flags = std::uint8_t(Flags::LIGHTING | (fire ? Flags::EMISSIVE : 0));
    const int n = 4;
    r.resolution[0] = r.resolution[1] = r.resolution[2] = n;
    r.density.assign(64, 0.0f);
    r.emission.assign(64, 0.0f);
    for (int z = 1; z < 3; z++)
      for (int y = 1; y < 3; y++)
        for (int x = 1; x < 3; x++) {
          r.density[size_t(x + n * (y + n * z))] = 1.0f;
          // The emission is in the grid in both runs; in the first only the flag is missing, so no
          // red may show there.
          if (x == 2) r.emission[size_t(x + n * (y + n * z))] = 1.0f;
        }
    r.opacityValues.resize(8000);
    for (int i = 0; i < 8000; i++) r.opacityValues[size_t(i)] = -40.0f * float(i) / 8000.0f;
    r.emissionColours.assign(8000 * 3, 0.0f);
    for (int i = 0; i < 8000; i++) r.emissionColours[size_t(i) * 3] = float(i) / 8000.0f;
    r.dataChanged = 1;
    // Realize makes the effect, textures and vertices; Display only draws with what is there.
    r.Realize();
    ASSERT_TRUE(r.haveVertices);
    // Gives the drawing a known black, fully transparent background to blend with, which the empty
    // column is checked against.
    device.clear(0, 0, 0, 0);
    r.Display();
    // Checked before the value is read, since indexing a missing name would add an empty entry and
    // then read past its end.
    ASSERT_EQ(device.effectFloats.count("stepSz"), 1u);
    EXPECT_FLOAT_EQ(device.effectFloats["stepSz"][0], 0.5f);
    EXPECT_FLOAT_EQ(device.effectFloats["gamma"][0], 1.0f);
    ASSERT_EQ(device.effectFloats["originToCube"].size(), 16u);
    // The resolution is 4 on each axis, so one cell is 1/4 of the cube. A march step of 0.5 cells
    // is then 0.5 / 4 = 0.125, the first element of stepToCube.
    EXPECT_FLOAT_EQ(device.effectFloats["originToCube"][0], 0.25f) << "the x axis over the resolution";
    ASSERT_EQ(device.effectFloats["stepToCube"].size(), 16u);
    EXPECT_FLOAT_EQ(device.effectFloats["stepToCube"][0], 0.5f / 4.0f);
    LockedBox b;
    int w = 0, h = 0;
    ASSERT_TRUE(device.lockBackBuffer(b, w, h));
    auto at = [&](int cellX) {
      const auto* p =
          static_cast<const std::uint8_t*>(b.data) + size_t(h / 2) * b.rowPitch + size_t(cellX * w / 4 + w / 8) * 4;
      return std::array<int, 3>{p[2], p[1], p[0]};
    };
    const auto flame = at(2), smoke = at(1), empty = at(0);
    EXPECT_EQ(empty[0], 0);
    EXPECT_GT(smoke[1], 10) << "lit smoke";
    EXPECT_EQ(flame[0] > flame[1] + 40, fire) << flame[0] << " " << flame[1];
  }
}

}  // namespace
}  // namespace TorvinPreview
