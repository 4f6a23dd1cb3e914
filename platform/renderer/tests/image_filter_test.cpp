// kalo-test: threads
// Image filters wider than a pixel: every pixel is the weighted mean of the
// samples in its footprint, those of neighbouring pixels across bucket edges
// included, normalised by the weights it gathered, and the image does not
// depend on the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kalo/camera.h"
#include "kalo/channels/datachannel.h"
#include "kalo/fragment.h"
#include "kalo/imagefilters.h"
#include "kalo/lights.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Rays that leave the scene (and see its background) only inside one pixel,
// or everywhere; no ray elsewhere. Records the image position of every
// sample it is asked for.
struct SpotCamera : KaloCamera3 {
  int spotX = -1, spotY = -1;  // -1: every pixel
  std::mutex lock;
  std::vector<std::array<double, 2>> seen;

  int getScreenRay(double x, double y, double, float, float, KaloScreenRay& r) override {
    {
      std::lock_guard<std::mutex> g(lock);
      seen.push_back({x, y});
    }
    if (spotX >= 0 && (int(std::floor(x)) != spotX || int(std::floor(y)) != spotY)) return 0;
    r.origin[0] = r.origin[1] = r.origin[2] = 0.0;
    r.dir = Vector(0, 0, 1);
    r.tmin = 0.0;
    r.tmax = 1e18;
    r.dPdx = r.dPdy = r.dDdx = r.dDdy = Vector(0, 0, 0);
    return 1;
  }

  // Each sample once (a bucket's margin renders its neighbours' samples
  // again).
  std::vector<std::array<double, 2>> samples() {
    std::vector<std::array<double, 2>> s = seen;
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
    return s;
  }
};

struct Kernel {
  const char* name;
  KaloImageFilter* filter;
};

KaloTriangleFilter triangle(1.0f);
KaloGaussianFilter gaussian(1.5f);
KaloMitchellFilter mitchell(2.0f);
KaloTriangleFilter wideTriangle(2.7f);
const Kernel kernels[] = {
    {"triangle 1", &triangle},
    {"gaussian 1.5", &gaussian},
    {"mitchell 2", &mitchell},
    {"triangle 2.7", &wideTriangle},
};

// Renders the camera's view of a background of level L with small buckets.
std::vector<float> renderSpot(SpotCamera& cam, KaloImageFilter* filter, int w, int h, float L, int threads = 1) {
  RenderSetup f(3);
  f.core.setNumThreads(threads);
  f.core.bucketSize = 4;
  f.scene.setBackground(Color(L));
  f.core.getSequenceData()->camera = &cam;
  f.core.getSequenceData()->imageFilter = filter;
  auto img = f.render(w, h);
  EXPECT_EQ(f.core.contextsInUse(), 0);
  return img;
}

}  // namespace

TEST(ImageFilter, KernelsIntegrateAsTheirShapeGives) {
  // Midpoint rule over the filter's square.
  auto integral = [](KaloImageFilter& f) {
    const float w = f.getSize();
    const int n = 400;
    double sum = 0.0;
    for (int j = 0; j < n; j++)
      for (int i = 0; i < n; i++)
        sum += f.eval(-w + (float(i) + 0.5f) * 2.0f * w / float(n), -w + (float(j) + 0.5f) * 2.0f * w / float(n));
    return sum * double(2.0f * w / float(n)) * double(2.0f * w / float(n));
  };
  const double g1 = 1.5 * std::sqrt(kPi / 2.0) * std::erf(std::sqrt(2.0)) - 2.0 * 1.5 * std::exp(-2.0);
  KaloMitchellFilter mitchell3(3.0f);
  struct Row {
    KaloImageFilter* f;
    double integral;
  } rows[] = {{&triangle, 1.0}, {&wideTriangle, 2.7 * 2.7}, {&gaussian, g1 * g1}, {&mitchell, 1.0}, {&mitchell3, 2.25}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.f->getSize());
    EXPECT_NEAR(integral(*r.f), r.integral, 2e-4 * r.integral);
    const float w = r.f->getSize();
    // Zero from the half-width on, and nothing outside the square.
    EXPECT_EQ(r.f->eval(w, 0.0f), 0.0f);
    EXPECT_EQ(r.f->eval(0.0f, -std::nextafter(w, 1e9f)), 0.0f);
    EXPECT_GT(r.f->eval(0.0f, 0.0f), r.f->eval(0.3f * w, 0.0f));
    EXPECT_EQ(r.f->eval(0.3f * w, -0.2f * w), r.f->eval(-0.3f * w, 0.2f * w));
  }
  // The Mitchell cubic's negative lobe.
  EXPECT_LT(mitchell.eval(1.5f, 0.0f), 0.0f);
}

// A single bright pixel at a bucket corner: every pixel around it gets the
// share of its footprint's weights that falls on the bright pixel's
// samples, across the bucket edges; farther pixels stay black.
TEST(ImageFilter, ABrightPixelSpreadsAsTheKernel) {
  const int W = 12, H = 12, X = 4, Y = 4;
  const float L = 5.0f;
  for (const Kernel& k : kernels) {
    SCOPED_TRACE(k.name);
    SpotCamera cam;
    cam.spotX = X;
    cam.spotY = Y;
    auto img = renderSpot(cam, k.filter, W, H, L);
    ASSERT_EQ(img.size(), std::size_t(W * H * 4));
    auto samples = cam.samples();
    ASSERT_EQ(samples.size(), std::size_t(W * H * 9));  // every pixel's samples, each once
    const float w = k.filter->getSize();
    int lit = 0;
    for (int py = 0; py < H; py++)
      for (int px = 0; px < W; px++) {
        double num = 0.0, den = 0.0;
        for (const auto& s : samples) {
          const float dx = float(s[0] - (px + 0.5)), dy = float(s[1] - (py + 0.5));
          if (!(dx >= -w && dx < w && dy >= -w && dy < w)) continue;
          const double kv = k.filter->eval(dx, dy);
          den += kv;
          if (int(std::floor(s[0])) == X && int(std::floor(s[1])) == Y) num += kv;
        }
        const double expected = den != 0.0 ? L * num / den : 0.0;
        const float got = pixelAt(img, W, px, py).r;
        EXPECT_NEAR(got, expected, 1e-5 * L) << px << "," << py;
        if (std::max(std::abs(px - X), std::abs(py - Y)) > int(std::ceil(w + 0.5)) - 1) {
          EXPECT_EQ(got, 0.0f) << px << "," << py;
        }
        lit += got != 0.0f;
      }
    // The bright pixel reaches into all three neighbouring buckets.
    EXPECT_GT(pixelAt(img, W, X - 1, Y - 1).r, 0.0f);
    EXPECT_GT(pixelAt(img, W, X - 1, Y).r, 0.0f);
    EXPECT_GT(pixelAt(img, W, X, Y - 1).r, 0.0f);
    EXPECT_GE(lit, 9);
  }
}

// Weights are normalised by what each pixel gathers: a constant image stays
// constant, at the image's border (where the footprint is cut) too.
TEST(ImageFilter, AConstantImageStaysConstantUpToTheBorder) {
  const int W = 10, H = 7;  // buckets of 4 cut short at the right and bottom
  const float L = 0.75f;
  for (const Kernel& k : kernels) {
    SCOPED_TRACE(k.name);
    SpotCamera cam;
    auto img = renderSpot(cam, k.filter, W, H, L);
    ASSERT_EQ(img.size(), std::size_t(W * H * 4));
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) EXPECT_NEAR(pixelAt(img, W, x, y).r, L, 2e-6f) << x << "," << y;
  }
}

// Buckets rendered by any thread in any order give the same image, to the
// bit, and the filter really is applied (the image differs from the box's).
TEST(ImageFilter, OneAndFifteenThreadsGiveTheSameFilteredImage) {
  auto renderWith = [](int threads, KaloImageFilter* filter) {
    RenderSetup f(2);
    f.core.setNumThreads(threads);
    f.core.bucketSize = 8;
    BallOnGround scene(f);
    f.core.getSettings().giOn = 1;
    f.core.getSettings().giRays = 2;
    f.core.getSequenceData()->imageFilter = filter;
    f.scene.camera.setup(Vector(0, -6, 3), Vector(0, 6, -2), Vector(0, 0, 1), float(50.0 * kPi / 180.0), 37, 29);
    auto img = f.render(37, 29);
    EXPECT_EQ(f.core.contextsInUse(), 0);
    return img;
  };
  for (KaloImageFilter* filter : {static_cast<KaloImageFilter*>(&gaussian), static_cast<KaloImageFilter*>(&mitchell)}) {
    auto one = renderWith(1, filter);
    auto fifteen = renderWith(15, filter);
    ASSERT_EQ(one.size(), std::size_t(37 * 29 * 4));
    ASSERT_EQ(one.size(), fifteen.size());
    EXPECT_EQ(std::memcmp(one.data(), fifteen.data(), one.size() * sizeof(float)), 0);
    auto box = renderWith(1, nullptr);
    EXPECT_NE(std::memcmp(one.data(), box.data(), one.size() * sizeof(float)), 0);
  }
}

// The box itself, set in the slot, is the fast path: the very image of no
// filter. A half-width the core cannot apply is reported and the box used.
TEST(ImageFilter, TheBoxAndUnusableWidthsRenderAsNoFilter) {
  struct Fixed : KaloImageFilter {
    float w;
    explicit Fixed(float width) : w(width) {}
    float getSize() override { return w; }
    float eval(float, float) override { return 1.0f; }
  };
  auto render = [](KaloImageFilter* filter, bool* reported) {
    RenderSetup f(2);
    TestLambertMtl ball;
    f.addSphere(0, 0, 0, 1.0, &ball);
    KaloPointLight light;
    light.position = Vector(0, -5, 0);
    light.intensity = 10.0f;
    f.scene.addLight(&light);
    f.scene.camera.setup(Vector(0, -5, 0), Vector(0, 1, 0), Vector(0, 0, 1), 0.5f, 9, 9);
    f.core.getSequenceData()->imageFilter = filter;
    auto img = f.render(9, 9);
    if (reported) {
      *reported = false;
      for (const auto& m : f.log.messages()) *reported = *reported || m.text.find("is not usable") != std::string::npos;
    }
    return img;
  };
  auto none = render(nullptr, nullptr);
  ASSERT_FALSE(none.empty());
  KaloBoxFilter box;
  EXPECT_EQ(render(&box, nullptr), none);
  for (float w : {0.0f, -1.0f, 8.5f, std::nanf(""), INFINITY}) {
    SCOPED_TRACE(w);
    Fixed f(w);
    bool reported = false;
    EXPECT_EQ(render(&f, &reported), none);
    EXPECT_TRUE(reported);
  }
  // The widest usable half-width is applied, not reported: the image blurs.
  {
    Fixed widest(8.0f);
    bool reported = true;
    EXPECT_NE(render(&widest, &reported), none);
    EXPECT_FALSE(reported);
  }
  // Weights that are no number (a kernel's hole, NaN parameters) are
  // dropped, not summed into the pixel: every pixel stays finite.
  {
    struct Holey : Fixed {
      Holey() : Fixed(1.0f) {}
      float eval(float x, float) override { return x < 0.0f ? std::nanf("") : 1.0f; }
    } holey;
    for (float v : render(&holey, nullptr)) ASSERT_TRUE(std::isfinite(v));
  }
  // A constant kernel of the box's own width through the gathering path
  // gives the box's image up to rounding.
  Fixed same(0.5f);
  auto gathered = render(&same, nullptr);
  ASSERT_EQ(gathered.size(), none.size());
  for (std::size_t i = 0; i < none.size(); i++) EXPECT_NEAR(gathered[i], none[i], 1e-6f);
}

}  // namespace KUtils

namespace KUtils {

// A pixel whose gathered weights cancel exactly keeps the cleared value
// instead of being divided by zero. The kernel alternates +1 and -1 between
// calls; with four samples a pixel and a footprint no wider than the pixel
// (so that it gathers only its own samples) every pixel's weights sum to 0.
TEST(ImageFilter, WeightsThatCancelLeaveThePixelCleared) {
  struct Alternating : KaloImageFilter {
    int calls = 0;
    float getSize() override { return 0.5f; }
    float eval(float, float) override { return (calls++ & 1) ? -1.0f : 1.0f; }
  } alternating;
  RenderSetup f(2);
  f.core.setNumThreads(1);
  f.core.bucketSize = 4;
  f.scene.setBackground(Color(0.5f));
  f.core.getSequenceData()->imageFilter = &alternating;
  auto img = f.render(6, 5);
  ASSERT_EQ(img.size(), std::size_t(6 * 5 * 4));
  EXPECT_EQ(alternating.calls, 6 * 5 * 4);
  for (float v : img) EXPECT_EQ(v, 0.0f);
}

namespace {

// A channel that reads the pixel's unfiltered record, as an element with
// its filter off does: the front surface's result over its weight.
struct UnfilteredColour : DataChannelCallback {
  UnfilteredColour() : DataChannelCallback("unfiltered", 2901, kChannelTypeColor) {}
  void storePixel(int, int, void* pixel, Fragment* front, Fragment*, float weight, int) override {
    if (!pixel) return;
    float* out = static_cast<float*>(pixel);
    out[0] = out[1] = out[2] = -1.0f;
    if (!front || !(weight > 0.0f)) return;
    float c[4];
    front->getResult(c);
    for (int k = 0; k < 3; k++) out[k] = c[k] / weight;
  }
};

}  // namespace

// Under a filter wider than a pixel every channel can still read the
// pixel's own samples: a background of level 3 seen only inside pixel (4,
// 4) spreads over its neighbours in the image (the filtered sum), while the
// unfiltered record of that pixel is 3 exactly (its samples' mean) and its
// neighbours', whose own samples saw nothing, hold no light; with the box,
// the two records agree.
TEST(ImageFilter, TheUnfilteredRecordHoldsThePixelsOwnSamplesUnderEveryFilter) {
  KaloBoxFilter box;
  const Kernel withBox[] = {{"box", &box}, kernels[0], kernels[1], kernels[2], kernels[3]};
  for (const Kernel& k : withBox) {
    SCOPED_TRACE(k.name);
    SpotCamera cam;
    cam.spotX = cam.spotY = 4;
    RenderSetup f(3);
    f.core.setNumThreads(2);
    f.core.bucketSize = 4;
    f.scene.setBackground(Color(3.0f));
    f.core.getSequenceData()->camera = &cam;
    f.core.getSequenceData()->imageFilter = k.filter;
    f.channels.push_back(std::make_unique<UnfilteredColour>());
    f.core.addRenderChannel(f.channels.back().get());
    const int W = 9, H = 9;
    const std::vector<float> img = f.render(W, H), raw = f.channel(2901);
    ASSERT_EQ(raw.size(), img.size());
    auto at = [&](const std::vector<float>& v, int x, int y) { return v[4 * std::size_t(y * W + x)]; };
    EXPECT_FLOAT_EQ(at(raw, 4, 4), 3.0f);
    for (int y = 3; y <= 5; y++)
      for (int x = 3; x <= 5; x++) {
        if (x == 4 && y == 4) continue;
        EXPECT_LE(at(raw, x, y), 0.0f) << x << ", " << y;
        if (&k == &withBox[0]) {
          EXPECT_EQ(at(img, x, y), 0.0f);
        }
      }
    if (&k == &withBox[0]) {
      EXPECT_FLOAT_EQ(at(img, 4, 4), 3.0f);
    } else {
      EXPECT_GT(at(img, 5, 4), 0.0f) << "the filter spreads the spot";
      EXPECT_LT(at(img, 4, 4), 3.0f);
    }
  }
}

}  // namespace KUtils
