// The lens effect in the host: a scene's effect is applied to each rendered
// frame before its files are written; switched off it leaves the picture
// bit-identical to a scene without it; its saved scene renders the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "kalotest/runtimepaths.h"
#include "scenetests/rendered.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

std::string scene(const std::string& effect, const std::string& extra = "") {
  return R"({"objects": [{"name": "grey", "class": "KaloTestDiffuseMtl", "params": {"color": [0.5, 0.5, 0.5]}})" +
         effect + R"(],
    "render": {"width": 64, "height": 40, "pixelSubdivs": 1, "lightSubdivs": 1,)" +
         extra + R"(
      "camera": {"type": "physical", "position": [0, -6, 1], "target": [0, 0, 1], "focalLength": 35, "fNumber": 8,
                 "blades": 6, "metresPerUnit": 0.01},
      "lights": [{"type": "dome", "intensity": 0.2},
                 {"type": "disc", "position": [0.5, -3, 1.2], "normal": [0, -1, 0], "radius": 0.05, "intensity": 900}],
      "geometry": [{"type": "sphere", "center": [0, 0, 1], "radius": 1, "material": "grey"}]}})";
}

std::string bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string render(const std::string& name, const std::string& text, const std::string& outputs, int& status) {
  const std::string input = hosttest::writeTemp(name + ".json", text);
  const std::string out =
      runCommand(host(KALO_TEST_HOST_YEAR) + " render " + kalotest::pluginDir() + " " + input + outputs, status);
  std::remove(input.c_str());
  return out;
}

TEST(LensEffectsScene, AppliedAfterTheRenderAndOffChangesNothing) {
  const std::string plain = hosttest::tempPath("lens_plain.png"), off = hosttest::tempPath("lens_off.png"),
                    on = hosttest::tempPath("lens_on.png"), saved = hosttest::tempPath("lens_on.kscn"),
                    again = hosttest::tempPath("lens_again.png"), plainSaved = hosttest::tempPath("lens_plain.kscn"),
                    plainAgain = hosttest::tempPath("lens_plain_again.png");
  int status = 0;
  std::string out = render("lens_plain", scene(""), " -o " + plain + " -o " + plainSaved, status);
  ASSERT_EQ(status, 0) << out;
  out = render("lens_off", scene(R"(, {"name": "lens", "class": "KaloLensEffectsMax"})"), " -o " + off, status);
  ASSERT_EQ(status, 0) << out;
  const std::string effect =
      R"(, {"name": "lens", "class": "KaloLensEffectsMax", "params": {"bloomOn": true, "bloomWeight": 40,
          "glareOn": true, "glareType": 1, "glareWeight": 40}})";
  out = render("lens_on", scene(effect), " -o " + on + " -o " + saved, status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_FALSE(bytes(plain).empty());
  EXPECT_EQ(bytes(off), bytes(plain)) << "an effect that is off changes nothing";
  EXPECT_NE(bytes(on), bytes(plain)) << "bloom and glare changed the picture";
  // The saved scene keeps the effect: its render differs from the saved
  // plain scene's.
  out =
      runCommand(host(KALO_TEST_HOST_YEAR) + " render " + kalotest::pluginDir() + " " + saved + " -o " + again, status);
  ASSERT_EQ(status, 0) << out;
  out = runCommand(
      host(KALO_TEST_HOST_YEAR) + " render " + kalotest::pluginDir() + " " + plainSaved + " -o " + plainAgain, status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_FALSE(bytes(again).empty());
  EXPECT_NE(bytes(again), bytes(plainAgain));
  for (const std::string& f : {plain, off, on, saved, again, plainSaved, plainAgain}) std::remove(f.c_str());
}

// With a mask the effect goes by the render's mask channel: a threshold no
// sample passes spreads nothing and leaves the picture as it was, one the
// light passes blooms it.
TEST(LensEffectsScene, MaskedBloomGoesByTheMaskChannel) {
  const std::string plain = hosttest::tempPath("lens_mask_plain.png"), none = hosttest::tempPath("lens_mask_none.png"),
                    lit = hosttest::tempPath("lens_mask_lit.png");
  int status = 0;
  std::string out = render("lens_mask_plain", scene(""), " -o " + plain, status);
  ASSERT_EQ(status, 0) << out;
  const std::string effect = R"(, {"name": "lens", "class": "KaloLensEffectsMax", "params": {"bloomOn": true,
      "bloomWeight": 80, "bloomMaskIntensityOn": true, "bloomMaskIntensity": )";
  out = render("lens_mask_none", scene(effect + "1e8}}"), " -o " + none, status);
  ASSERT_EQ(status, 0) << out;
  out = render("lens_mask_lit", scene(effect + "0.05}}"), " -o " + lit, status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(bytes(none), bytes(plain)) << "an empty mask spreads nothing";
  EXPECT_NE(bytes(lit), bytes(plain)) << "the masked light blooms";
  for (const std::string& f : {plain, none, lit}) std::remove(f.c_str());
}

TEST(LensEffectsScene, ElementOnlyFillsTheBloomChannelAndLeavesTheImage) {
  const std::string plain = hosttest::tempPath("lens_el_plain.png"), only = hosttest::tempPath("lens_el_only.png"),
                    both = hosttest::tempPath("lens_el_both.png");
  const std::string elements = R"("elements": ["zdepth"],)";
  int status = 0;
  std::string out = render("lens_el_plain", scene("", elements), " -o " + plain, status);
  ASSERT_EQ(status, 0) << out;
  const std::string effect = R"(, {"name": "lens", "class": "KaloLensEffectsMax", "params": {"bloomOn": true,
      "bloomWeight": 60, "bloomBuffer": )";
  out = render("lens_el_only", scene(effect + "2}}", elements), " -o " + only, status);
  ASSERT_EQ(status, 0) << out;
  out = render("lens_el_both", scene(effect + "1}}", elements), " -o " + both, status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(bytes(only), bytes(plain)) << "render element only: the image stays";
  EXPECT_NE(bytes(both), bytes(plain));
  // The element's file beside each image holds the bloom.
  const auto bloomFile = [](const std::string& image) { return image.substr(0, image.size() - 4) + ".Bloom.png"; };
  EXPECT_FALSE(bytes(bloomFile(only)).empty()) << out;
  EXPECT_NE(bytes(bloomFile(only)), bytes(plain));
  EXPECT_EQ(bytes(bloomFile(both)), bytes(bloomFile(only))) << "the element holds the same bloom in both modes";
  for (const std::string& f : {plain, only, both})
    for (const std::string& g : {f, bloomFile(f), f.substr(0, f.size() - 4) + ".ZDepth.png"}) std::remove(g.c_str());
}

// A wide frame and a glare image one pixel wide: the glare's transform would
// have 2^31 or 2^32 elements, so the render says the glare is refused and
// writes the frame (with its bloom) instead of failing or crashing.
TEST(LensEffectsScene, ElongatedGlareImageOnAWideFrameIsRefused) {
  for (const int tall : {6554, 3277}) {
    SCOPED_TRACE(tall);
    // An uncompressed Targa image 1 x tall, white.
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = 1;
    tga[14] = char(tall & 0xff);
    tga[15] = char(tall >> 8);
    tga[16] = 24;
    tga += std::string(std::size_t(tall) * 3u, '\xff');
    const std::string glare = hosttest::writeTemp("lens_tall_" + std::to_string(tall) + ".tga", tga);
    const std::string out = hosttest::tempPath("lens_tall.png"), plain = hosttest::tempPath("lens_tall_plain.png");
    const std::string wide = R"("width": 4096, "height": 8,)";
    const auto wideScene = [&](const std::string& effect) {
      std::string text = scene(effect);
      const std::size_t at = text.find(R"("width": 64, "height": 40,)");
      return text.replace(at, std::string(R"("width": 64, "height": 40,)").size(), wide);
    };
    int status = 0;
    std::string log = render("lens_tall_plain", wideScene(""), " -o " + plain, status);
    ASSERT_EQ(status, 0) << log;
    const std::string effect = R"(, {"name": "lens", "class": "KaloLensEffectsMax", "params": {"bloomOn": true,
        "bloomWeight": 40, "glareOn": true, "glareType": 0, "glareSize": 1, "glareWeight": 100, "glareBitmap": ")" +
                               glare + R"("}})";
    log = render("lens_tall", wideScene(effect), " -o " + out, status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("the glare of a 4096 x 8 image with a 40 x " + std::to_string(tall * 40) + " kernel"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("glare is not applied"), std::string::npos) << log;
    EXPECT_FALSE(bytes(out).empty());
    EXPECT_NE(bytes(out), bytes(plain)) << "the bloom is still applied";
    for (const std::string& f : {glare, out, plain}) std::remove(f.c_str());
  }
}

}  // namespace

// The effect's source channel holds what the camera saw, the picture
// before bloom and glare: equal to the frame rendered without the effect,
// its light's core as bright as the light (it was all zero).
TEST(LensEffectsScene, TheSourceChannelIsThePictureBeforeTheEffect) {
  const Rendered plain = renderToExr("lens_src_plain", scene(""));
  ASSERT_TRUE(plain.ok);
  const Rendered lit =
      renderToExr("lens_src_lit", scene(R"(, {"name": "lens", "class": "KaloLensEffectsMax", "params": {"bloomOn": true,
                         "bloomWeight": 60, "glareOn": true, "glareWeight": 40}})"));
  ASSERT_TRUE(lit.ok);
  for (const char* c : {"R", "G", "B"}) {
    SCOPED_TRACE(c);
    const std::vector<float>* before = plain.channel(c);
    const std::vector<float>* source = lit.channel(std::string("LensEffectsSource.") + c);
    const std::vector<float>* after = lit.channel(c);
    ASSERT_TRUE(before && source && after);
    ASSERT_EQ(source->size(), before->size());
    ASSERT_FALSE(source->empty());
    float brightest = 0, worst = 0;
    double moved = 0;
    for (std::size_t i = 0; i < source->size(); i++) {
      brightest = std::max(brightest, (*source)[i]);
      worst = std::max(worst, std::fabs((*source)[i] - (*before)[i]) / std::max(1.0f, (*before)[i]));
      moved += std::fabs((*after)[i] - (*source)[i]);
    }
    EXPECT_LT(worst, 1e-4f);
    EXPECT_GT(brightest, 100.0f);
    // The picture itself has the effect: it is not its source.
    EXPECT_GT(moved / double(source->size()), 1e-3);
  }
}

namespace {

// The largest rise along a streak of the picture's left light, pointing
// away from the others: the light is the brightest pixel of the picture's
// left third, the streak the direction into the left half whose ray from
// 30 to 80 pixels out is brightest. The profile is the brightest pixel
// within one of the ray at each pixel of distance, less the median of the
// circle of that radius (the scene behind); the rise is each value over
// the least before it. A clean streak falls all the way (1); a beaded one
// rises again after each bead.
double streakRebound(const std::vector<float>& v, int w, int h) {
  std::size_t peak = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w / 3; x++) {
      const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
      if (v[i] > v[peak]) peak = i;
    }
  const double cx = double(peak % std::size_t(w)), cy = double(peak / std::size_t(w)), pi = 3.14159265358979;
  auto pixel = [&](double x, double y) {
    const long ix = std::lround(x), iy = std::lround(y);
    return ix >= 0 && iy >= 0 && ix < w && iy < h ? double(v[std::size_t(iy) * std::size_t(w) + std::size_t(ix)]) : 0.0;
  };
  auto along = [&](double r, double a) {
    double best = 0.0;
    for (int d = -1; d <= 1; d++)
      best = std::max(best, pixel(cx + r * std::cos(a) - d * std::sin(a), cy + r * std::sin(a) + d * std::cos(a)));
    return best;
  };
  auto behind = [&](double r) {
    std::vector<double> ring;
    for (int i = 0; i < 360; i++)
      ring.push_back(pixel(cx + r * std::cos(i * pi / 180), cy + r * std::sin(i * pi / 180)));
    std::nth_element(ring.begin(), ring.begin() + 180, ring.end());
    return ring[180];
  };
  double angle = pi, brightest = -1.0;
  for (int i = 0; i < 720; i++) {
    const double a = i * pi / 360.0;
    if (std::cos(a) > -0.2) continue;
    double sum = 0.0;
    for (double r = 30.0; r <= 80.0; r += 1.0) sum += along(r, a);
    if (sum > brightest) brightest = sum, angle = a;
  }
  // Over three pixels of distance, which the render's noise needs and a
  // bead of five or more keeps.
  auto profile = [&](double r) {
    return (along(r - 1.0, angle) + 2.0 * along(r, angle) + along(r + 1.0, angle)) / 4.0 - behind(r);
  };
  double least = profile(30.0), rebound = 1.0;
  for (double r = 30.0; r <= 80.0; r += 1.0) {
    const double p = profile(r);
    if (p <= 0.0) break;
    rebound = std::max(rebound, p / least);
    least = std::min(least, p);
  }
  return rebound;
}

}  // namespace

// The demo's stars (scenes/lenseffects.json, what `make demo` shows): a
// light's streaks fall off smoothly in every channel. Stopped down to f/11
// the pattern's fringes (one wavelength a channel, as the kernel defines
// them) were coarser than a pixel of the 192-pixel glare and beaded every
// streak; at f/2.8 they are finer and the glare's shrink removes them.
TEST(LensEffectsScene, TheDemosStarsHaveCleanStreaks) {
  const std::string demo = bytes(KALO_DEMO_SCENES "/lenseffects.json");
  ASSERT_FALSE(demo.empty());
  const Rendered r = renderToExr("lens_demo_stars", demo);
  ASSERT_TRUE(r.ok);
  ASSERT_GE(r.w, 480);
  for (const char* c : {"R", "G", "B"}) {
    SCOPED_TRACE(c);
    const std::vector<float>* v = r.channel(c);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), std::size_t(r.w) * std::size_t(r.h));
    // (At f/11 red, whose fringes are the widest, rose 1.8 times.)
    EXPECT_LT(streakRebound(*v, r.w, r.h), 1.25);
  }
}
