// kalo-test: threads
// Materials shaded by a surface source: every strategy evaluates, samples
// and weighs through the source, and what it hands out for a pixel goes
// back when the pixel ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "bptcore/sampling.h"
#include "render_helpers.h"

using namespace bpttest;

namespace {

constexpr float kPi = 3.1415927f;

// A source whose surfaces are the core's own diffuse lobe of each colour,
// counting what it hands out and gives back, per thread and in all.
class LambertSurfaces final : public SurfaceSource {
 public:
  struct Shading final : SurfaceShading {
    Vec3 color, normal, incoming;
    SurfaceEval eval(Vec3 dir) const override {
      SurfaceEval e;
      float cosOut = dot(dir, normal), cosIn = -dot(incoming, normal);
      if (cosOut <= 0 || cosIn <= 0) return e;
      e.f = color * (1.0f / kPi);
      e.pdfDir = cosOut / kPi;
      e.pdfRev = cosIn / kPi;
      return e;
    }
    bool sample(float u1, float u2, SurfaceSample& s) override {
      Vec3 d = cosineAbout(normal, u1, u2);
      float pdf = std::sqrt(u1) / kPi;
      if (pdf * 2.0f * kPi < 1e-6f || std::fabs(dot(d, normal)) < 1e-6f) return false;
      s.direction = d;
      s.pdfForward = pdf;
      s.pdfReverse = std::fabs(dot(incoming, normal)) / kPi;
      s.flags = kFlagDiffuse | kFlagReflect;
      s.weight = color;
      return true;
    }
    float survival(Vec3) const override { return std::min(1.0f, maxComponent(color) * survivalScale); }
    float survivalScale = 1.0f;
  };

  std::vector<Vec3> colors;
  std::vector<bool> none;  // surfaces that hand out nothing
  float transparency = 0;
  float survivalScale = 1.0f;
  bool available = true;
  bool shades(int) const override { return available; }
  std::atomic<long long> taken{0}, given{0}, early{0}, outsidePixel{0}, pixels{0}, unbalanced{0};

  explicit LambertSurfaces(int threads) : state(std::size_t(threads)) {}

  void beginPixel(int t) override {
    Thread& s = state[std::size_t(t)];
    if (s.open) unbalanced++;
    s.open = true;
    s.used = 0;
    pixels++;
  }
  void endPixel(int t) override {
    Thread& s = state[std::size_t(t)];
    if (!s.open) unbalanced++;
    given += s.used;
    s.used = 0;
    s.open = false;
  }
  SurfaceShading* shade(int t, const SurfaceHit& h) override {
    Thread& s = state[std::size_t(t)];
    if (!s.open) outsidePixel++;
    if (h.surface < 0 || h.surface >= int(colors.size()) || none[std::size_t(h.surface)]) return nullptr;
    if (s.used >= int(s.slots.size())) return nullptr;
    Shading& sh = s.slots[std::size_t(s.used++)];
    sh = Shading();
    sh.color = colors[std::size_t(h.surface)];
    sh.incoming = h.direction;
    sh.normal = dot(h.direction, h.normal) > 0 ? -h.normal : h.normal;
    sh.surfaceKind = 1;
    sh.transparency = transparency;
    sh.survivalScale = survivalScale;
    taken++;
    return &sh;
  }
  void release(int t, SurfaceShading* sh) override {
    Thread& s = state[std::size_t(t)];
    if (s.used > 0 && sh == &s.slots[std::size_t(s.used - 1)]) {
      s.used--;
      given++;
      early++;
    }
  }

 private:
  struct Thread {
    bool open = false;
    int used = 0;
    std::vector<Shading> slots = std::vector<Shading>(64);
  };
  std::vector<Thread> state;
};

// The box's materials named as surfaces of the source, each of the same
// colour as the core's own.
Scene withSurfaces(Scene s, LambertSurfaces& source) {
  for (std::size_t i = 0; i < s.materials.size(); ++i) {
    s.materials[i].surface = int(i);
    source.colors.push_back(s.materials[i].color);
    source.none.push_back(false);
  }
  s.surfaces = &source;
  return s;
}

BPTSettings settingsFor(int algorithm, int mergeMode, int passes) {
  BPTSettings s;
  s.algorithm = algorithm;
  s.mergeMode = mergeMode;
  s.iterationCount = passes;
  s.maxPathVertices = 8;
  if (mergeMode) {
    s.automaticRadius = 0;
    s.radius = 0.05f;
  }
  return s;
}

double imageMean(const RenderResult& r, const Scene& s) {
  double sum = 0;
  for (int y = 0; y < s.camera.height; ++y)
    for (int x = 0; x < s.camera.width; ++x) sum += r.at(x, y).x + r.at(x, y).y + r.at(x, y).z;
  return sum / (3.0 * s.camera.width * s.camera.height);
}

}  // namespace

// The source's lobe is the core's diffuse lobe: whatever strategy makes a
// path (emitter hits, next-event estimation, connections, the camera's
// splats, merging), the image is the one the core's own materials give,
// sample for sample.
TEST(BptSurfaceSource, EveryStrategyShadesThroughTheSource) {
  struct Case {
    const char* what;
    int algorithm, merge;
  } cases[] = {{"eye paths only", 0, 0}, {"bidirectional", 1, 0}, {"light paths only", 2, 0}, {"merging", 1, 4}};
  const Scene own = boxScene(12, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BPTSettings st = settingsFor(c.algorithm, c.merge, 3);
    RenderOptions o;
    o.threads = 1;
    RenderResult a = render(own, st, o);
    LambertSurfaces source(1);
    const Scene shaded = withSurfaces(own, source);
    RenderResult b = render(shaded, st, o);
    ASSERT_TRUE(a.ok && b.ok);
    ASSERT_GT(imageMean(a, own), 0.0);
    EXPECT_GT(source.taken.load(), 0);
    double worst = 0;
    for (int y = 0; y < own.camera.height; ++y)
      for (int x = 0; x < own.camera.width; ++x)
        for (int k = 0; k < 3; ++k)
          worst = std::max(worst, std::fabs(double(a.at(x, y)[k]) - b.at(x, y)[k]) / (1e-3 + std::fabs(a.at(x, y)[k])));
    EXPECT_LT(worst, 1e-5);
  }
}

// A source that cannot shade in a pixel (no contexts to be had) leaves the
// materials to their own kinds: the same image, and nothing asked of it.
TEST(BptSurfaceSource, WhereTheSourceCannotShadeTheMaterialsOwnKindsDo) {
  const Scene own = boxScene(10, false);
  Scene described = own;
  // The source's colours differ from the materials': used, they would show.
  LambertSurfaces source(2);
  Scene s = withSurfaces(own, source);
  for (Vec3& c : source.colors) c = c * 0.5f;
  source.available = false;
  RenderOptions o;
  o.threads = 2;
  const BPTSettings st = settingsFor(1, 0, 2);
  RenderResult a = render(described, st, o), b = render(s, st, o);
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_EQ(source.taken.load(), 0);
  double worst = 0;
  for (int y = 0; y < own.camera.height; ++y)
    for (int x = 0; x < own.camera.width; ++x)
      worst = std::max(worst, std::fabs(double(a.at(x, y).x) - b.at(x, y).x) / (1e-3 + std::fabs(a.at(x, y).x)));
  EXPECT_LT(worst, 1e-5);
}

// What the source hands out goes back at the end of its pixel, on every
// thread; it is never asked outside a pixel.
TEST(BptSurfaceSource, EveryShadingGoesBackWithItsPixelOnEveryThread) {
  const Scene own = boxScene(16, false);
  LambertSurfaces source(8);
  const Scene shaded = withSurfaces(own, source);
  RenderOptions o;
  o.threads = 8;
  o.bucket = 4;
  RenderResult r = render(shaded, settingsFor(1, 4, 3), o);
  ASSERT_TRUE(r.ok);
  EXPECT_GT(source.taken.load(), 16 * 16);
  EXPECT_EQ(source.taken.load(), source.given.load());
  EXPECT_EQ(source.outsidePixel.load(), 0);
  EXPECT_EQ(source.unbalanced.load(), 0);
  EXPECT_EQ(source.pixels.load(), 16 * 16 * 3);
}

// A material that hands out nothing ends the walks that reach it; one the
// walks pass through is given back at once, and what lies behind it shows.
TEST(BptSurfaceSource, NoShadingEndsTheWalkAndAPassedSurfaceGoesBackAtOnce) {
  const Scene sphere = furnaceScene(0.5f, 12);
  struct Case {
    const char* what;
    bool none;
    float transparency;
    double lo, hi;  // mean over the image
  } cases[] = {{"no shading: the sphere is black", true, 0.0f, 0.0, 0.0},
               {"passed through: the environment alone", false, 1.0f, 0.999, 1.001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LambertSurfaces source(2);
    Scene s = withSurfaces(sphere, source);
    source.none[0] = c.none;
    source.transparency = c.transparency;
    RenderOptions o;
    o.threads = 2;
    RenderResult r = render(s, settingsFor(0, 0, 2), o);
    ASSERT_TRUE(r.ok);
    // The centre pixel looks at the sphere.
    const Vec3 centre = r.at(6, 6);
    EXPECT_GE(centre.x, c.lo);
    EXPECT_LE(centre.x, c.hi);
    EXPECT_EQ(source.taken.load(), source.given.load());
    if (c.transparency > 0) {
      EXPECT_GT(source.early.load(), 0);
    }
  }
}

// Russian roulette takes the source's survival value: a lobe that never
// survives keeps the walk to its first bounce, one that always does lets
// it go on (the closed box then gathers more light).
TEST(BptSurfaceSource, RussianRouletteUsesTheSourcesSurvival) {
  const Scene own = boxScene(10, false);
  double means[2];
  const float scales[2] = {0.0f, 100.0f};
  for (int k = 0; k < 2; ++k) {
    LambertSurfaces source(2);
    source.survivalScale = scales[k];
    const Scene s = withSurfaces(own, source);
    RenderOptions o;
    o.threads = 2;
    BPTSettings st = settingsFor(0, 0, 4);
    st.maxPathVertices = 12;
    means[k] = imageMean(render(s, st, o), s);
  }
  // Direct light alone against many bounces in a box of albedo 0.7.
  EXPECT_GT(means[0], 0.0);
  EXPECT_GT(means[1], 1.5 * means[0]);
}
