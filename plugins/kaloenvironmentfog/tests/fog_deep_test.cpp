// The fog's deep output: the marched steps of each camera ray as fragments
// of its pixel, which composite front to back to the pixel's fog.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "environmentfog.h"
#include "kalo/deepoutput.h"
#include "kalo/ids.h"
#include "krender/hostatmosphere.h"
#include "render_setup.h"
#include "scene_builder.h"

namespace {

using namespace KaloFog;
using KUtils::testing::RenderSetup;

class RecordingDeep final : public KUtils::KaloDeepOutput {
 public:
  void addFragment(const KUtils::KaloDeepFragment& f) override {
    std::lock_guard<std::mutex> g(lock);
    byPixel[{f.pixelX, f.pixelY}].push_back(f);
  }
  std::mutex lock;
  std::map<std::pair<int, int>, std::vector<KUtils::KaloDeepFragment>> byPixel;
};

constexpr int kSize = 6;

struct DeepFog {
  RenderSetup f{1};
  KaloEnvironmentFog* fog = new KaloEnvironmentFog();
  KUtils::KaloHostAtmosphere atmosphere{fog};
  RecordingDeep deep;

  DeepFog() {
    // Looking down into fog below z = 2 from z = 5, nothing beyond it: the
    // camera ray crosses 2 + 10^6 - 5 ... of fog that ends at the cutoff.
    f.core.getSettings().giOn = 0;
    f.scene.camera.setup(KUtils::Vector(0, 0, 5), KUtils::Vector(0, 0, -1), KUtils::Vector(0, 1, 0), 0.3f, kSize,
                         kSize);
    fog->mainBlock->SetValue(fog_height, 0, 2.0f);
    fog->mainBlock->SetValue(fog_distance, 0, 3.0f);
    fog->mainBlock->SetValue(fog_emission, 0, ::Color(0.3f, 0.6f, 0.9f));
    fog->mainBlock->SetValue(step_size, 0, 0.5f);
    fog->mainBlock->SetValue(cutoff_threshold, 0, 0.01f);
  }
  ~DeepFog() { fog->DeleteMe(); }

  std::vector<float> render(bool target) {
    deep.byPixel.clear();
    if (f.session.begin(f.scene, 0) != 1) return {};
    KUtils::KaloFrameData data;
    data.width = data.height = kSize;
    if (target) data.setItem(KUtils::ids::kDeepOutputTarget, static_cast<KUtils::KaloDeepOutput*>(&deep));
    Interval valid = FOREVER;
    fog->Update(0, valid);
    data.atmospheres.push_back(&atmosphere);
    const int ok = f.session.frame(f.scene, data);
    f.session.end();
    return ok == 1 ? KUtils::testing::imageRGBA(f.core) : std::vector<float>{};
  }
};

TEST(FogDeep, StepsCompositeToThePixelsFog) {
  DeepFog s;
  s.fog->mainBlock->SetValue(deep_output, 0, TRUE);
  const std::vector<float> img = s.render(true);
  ASSERT_FALSE(img.empty());
  ASSERT_EQ(s.deep.byPixel.size(), size_t(kSize * kSize));
  int offMiddle = 0, fragments = 0;
  for (auto& [pixel, frags] : s.deep.byPixel) {
    ASSERT_FALSE(frags.empty());
    // In ray order, numbered from 1, each behind what lies in front of it.
    float before = 1.0f;
    KUtils::Color sum(0.0f);
    for (size_t i = 0; i < frags.size(); i++) {
      const KUtils::KaloDeepFragment& f = frags[i];
      EXPECT_EQ(f.index, int(i) + 1);
      if (i > 0) {
        EXPECT_GT(f.depth, frags[i - 1].depth);
      }
      EXPECT_LE(f.point[2], 2.0 + 1e-9);  // inside the fog
      EXPECT_NEAR(f.before.r, before, 1e-6);
      // Facing back along the ray from the camera at (0, 0, 5).
      const double toward =
          (f.normal.x * f.point[0] + f.normal.y * f.point[1] + f.normal.z * (f.point[2] - 5.0)) / f.depth;
      EXPECT_NEAR(toward, -1.0, 1e-5);
      sum += f.color * (KUtils::Color(1.0f) - f.transmittance) * f.before.r;
      before *= f.transmittance.r;
    }
    const KUtils::Color pix = KUtils::testing::pixelAt(img, kSize, pixel.first, pixel.second);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(sum[k], pix[k], 1e-5) << pixel.first << "," << pixel.second;
    // Marched to the cutoff at 0.01: about 3 ln 100 = 13.8 units, 0.5 a step.
    EXPECT_NEAR(double(frags.size()), 28.0, 2.0);
    // Each step's point is where the sample's value puts it within the
    // step (the grid of 0.5 from the camera), not its middle.
    for (const KUtils::KaloDeepFragment& f : frags) {
      const double within = std::fmod(f.depth, 0.5);
      offMiddle += std::fabs(within - 0.25) > 0.01 ? 1 : 0;
      fragments++;
    }
  }
  EXPECT_GT(offMiddle, fragments * 3 / 4);
  // The marched deep steps ("Overlap", one gizmo) emit the emission per
  // unit of extinction: the closed form's colour times fog_distance 3, the
  // alpha as it was.
  const std::vector<float> closed = [&] {
    s.fog->mainBlock->SetValue(deep_output, 0, FALSE);
    return s.render(true);
  }();
  ASSERT_EQ(closed.size(), img.size());
  for (size_t i = 0; i < img.size(); i++) EXPECT_NEAR(img[i], closed[i] * (i % 4 == 3 ? 1.0f : 3.0f), 0.033f) << i;
}

TEST(FogDeep, NoFragmentsWithoutTheSwitchOrATarget) {
  struct Case {
    BOOL on;
    bool target;
  } cases[] = {{FALSE, true}, {TRUE, false}};
  for (const Case& c : cases) {
    DeepFog s;
    s.fog->mainBlock->SetValue(deep_output, 0, c.on);
    ASSERT_FALSE(s.render(c.target).empty());
    EXPECT_TRUE(s.deep.byPixel.empty()) << c.on << " " << c.target;
  }
}

}  // namespace
