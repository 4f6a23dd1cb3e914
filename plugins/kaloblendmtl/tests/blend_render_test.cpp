// The blend rendered through the renderer stand-in.
#include <gtest/gtest.h>

#include <cmath>

#include "blendmtl.h"
#include "kalo/channelsink.h"
#include "materials_testing.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace {

using namespace KaloBlend;
using KaloMaterialsTesting::TestHostMtl;
using KaloMaterialsTesting::TestRender;

// A blend that records how many of its layered objects are out at the end
// of each frame.
class RecordingBlend : public KaloBlendMtl {
 public:
  void frameEnd(KUtils::KaloCore*) override { inUseAtFrameEnd = pools().totalInUse(); }
  int inUseAtFrameEnd = -1;
};

class BlendRender : public ::testing::Test {
 protected:
  void SetUp() override {
    redPart.color = KUtils::Color(0.8f, 0.1f, 0.1f);
    bluePart.color = KUtils::Color(0.1f, 0.3f, 0.9f);
    red = leaf(redPart);
    blue = leaf(bluePart);
    blend = new RecordingBlend();
    blend->SetSubMtl(0, red);
    blend->SetSubMtl(1, blue);
    blend->GetParamBlock(0)->SetValue(kBlendColor, 0, ::Color(0.5f, 0.5f, 0.5f), 0);
  }
  void TearDown() override {
    blend->DeleteMe();
    // Each leaf is referenced by the blend only; nothing else to free.
  }
  TestHostMtl* leaf(KUtils::testing::TestLambertMtl& part) {
    auto* m = new TestHostMtl();
    m->renderPart = &part;
    return m;
  }
  std::vector<float> image(Mtl* m) {
    TestRender r;
    r.scene.addLight(&r.dome, &r.dome);
    r.dome.intensity = 0.5f;
    r.add(red);
    r.add(blue);
    KUtils::KaloObjectDesc desc;
    desc.shadeable = r.shadeable(m);
    const double centre[3] = {0.0, 0.0, 0.0};
    r.scene.addSphere(centre, 1.0, desc);
    std::vector<float> img = r.render();
    width = r.width;
    height = r.height;
    return img;
  }
  KUtils::testing::TestLambertMtl redPart, bluePart;
  TestHostMtl *red = nullptr, *blue = nullptr;
  RecordingBlend* blend = nullptr;
  int width = 0, height = 0;
};

TEST_F(BlendRender, HalfBlendOfTwoDiffuseMaterialsIsTheAverageOfTheirImages) {
  const std::vector<float> a = image(red), b = image(blue), mix = image(blend);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(mix.empty());
  // Per-pixel differences: shading gradients cancel, sampling noise stays.
  double sum[3] = {0, 0, 0}, sum2[3] = {0, 0, 0}, lit = 0;
  const int n = width * height;
  for (int i = 0; i < n; i++)
    for (int k = 0; k < 3; k++) {
      const double d = mix[size_t(i) * 4 + k] - 0.5 * (a[size_t(i) * 4 + k] + b[size_t(i) * 4 + k]);
      sum[k] += d;
      sum2[k] += d * d;
      lit += k == 0 ? a[size_t(i) * 4] : 0.0;
    }
  ASSERT_GT(lit / n, 0.05);  // the sphere is in the picture and lit
  for (int k = 0; k < 3; k++) {
    const double mean = sum[k] / n;
    const double se = std::sqrt(std::max(0.0, sum2[k] / n - mean * mean) / n);
    EXPECT_LT(std::fabs(mean), 4.0 * se + 1e-4) << "channel " << k;
    EXPECT_LT(std::fabs(mean), 0.01) << "channel " << k;
  }
  // Every sub-BSDF and every layered object went back after the frame.
  EXPECT_EQ(redPart.inUseAtFrameEnd, 0);
  EXPECT_EQ(bluePart.inUseAtFrameEnd, 0);
  EXPECT_EQ(blend->inUseAtFrameEnd, 0);
  EXPECT_GT(redPart.getBSDFCalls(), 0);
  EXPECT_GT(bluePart.getBSDFCalls(), 0);
}

// The diffuse channels of the layers reach the pixel through the layered
// BSDF, each added in with its layer's weight. In a white environment with
// GI and no light, the irradiance of the flat sheet is 1: the raw channels
// are 1, the diffuse filter is the mix of the colours, GI and total
// lighting are the picture.
TEST_F(BlendRender, DiffuseChannelsOfTheLayersAddWithTheirWeights) {
  namespace ch = KUtils::channel;
  const int aliases[] = {ch::kDiffuseFilter, ch::kGI, ch::kRawGI, ch::kTotalLighting, ch::kRawTotalLighting};
  TestRender r;
  r.light.intensity = 0.0f;
  r.core.getSettings().giOn = 1;
  r.scene.setBackground(KUtils::Color(1.0f));
  for (int a : aliases) r.addChannel(a);
  r.add(red);
  r.add(blue);
  KUtils::KaloMeshDesc quad =
      KUtils::testing::makeQuad(KUtils::Vector(-1, 0, -1), KUtils::Vector(2, 0, 0), KUtils::Vector(0, 0, 2));
  quad.shadeable = r.shadeable(blend);
  ASSERT_GE(r.scene.addMesh(quad), 0);
  const std::vector<float> img = r.render();
  ASSERT_FALSE(img.empty());
  std::vector<std::vector<float>> values;
  for (int a : aliases) {
    values.push_back(r.channel(a));
    ASSERT_EQ(values.back().size(), img.size()) << a;
  }
  const KUtils::Color mixed = (redPart.color + bluePart.color) * 0.5f;
  int covered = 0;
  for (std::size_t i = 0; i + 3 < img.size(); i += 4) {
    if (img[i + 3] < 0.999f) continue;
    covered++;
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(values[0][i + k], mixed[k], 1e-5f);
      EXPECT_NEAR(values[1][i + k], img[i + k], 1e-5f);
      EXPECT_NEAR(values[2][i + k], 1.0f, 1e-5f);
      EXPECT_NEAR(values[3][i + k], img[i + k], 1e-5f);
      EXPECT_NEAR(values[4][i + k], 1.0f, 1e-5f);
      EXPECT_NEAR(img[i + k], mixed[k], 1e-5f);
    }
  }
  EXPECT_GT(covered, 100);
}

// Two white layers blended half and half in a white furnace reflect what
// one white layer does: 0.5 over the whole sphere in a surrounding of 0.5,
// the rim included; lit by a dome (with and without GI, weighed against it
// or not) or by the environment alone with deep GI; diffuse and mirror
// layers alike.
TEST_F(BlendRender, TwoWhiteLayersReflectWhatArrivesInAWhiteFurnace) {
  KUtils::testing::TestSpecularMtl mirrorA, mirrorB;
  TestHostMtl* mirrors[2] = {new TestHostMtl(), new TestHostMtl()};
  mirrors[0]->renderPart = &mirrorA;
  mirrors[1]->renderPart = &mirrorB;
  redPart.color = KUtils::Color(1.0f);
  bluePart.color = KUtils::Color(1.0f);
  struct Lighting {
    int giDepth;  // 0: GI off
    bool dome;    // else the environment
    int giMIS;
  };
  struct Stack {
    const char* name;
    Mtl *base, *coat;
    KaloBlendMtl* blend;
  };
  // Blends hold their layers by reference: one blend per stack, the mixed
  // one freed first.
  KaloBlendMtl* mirrorBlend = new KaloBlendMtl();
  KaloBlendMtl* mixedBlend = new KaloBlendMtl();
  const Stack stacks[] = {{"diffuse", red, blue, blend},
                          {"mirror", mirrors[0], mirrors[1], mirrorBlend},
                          {"mixed", red, mirrors[1], mixedBlend}};
  for (const Stack& st : stacks) {
    st.blend->SetSubMtl(0, st.base);
    st.blend->SetSubMtl(1, st.coat);
    st.blend->GetParamBlock(0)->SetValue(kBlendColor, 0, ::Color(0.5f, 0.5f, 0.5f), 0);
    const bool anyMirror = st.base != red || st.coat != blue;
    for (const Lighting& lit :
         {Lighting{0, true, 0}, Lighting{1, true, 0}, Lighting{10, true, 1}, Lighting{10, false, 0}}) {
      // A mirror shows the environment, which a dome is not.
      if (anyMirror && lit.dome) continue;
      SCOPED_TRACE(testing::Message() << st.name << " gi " << lit.giDepth << " dome " << lit.dome << " mis "
                                      << lit.giMIS);
      for (Mtl* m : {st.base, static_cast<Mtl*>(st.blend)}) {
        TestRender r;
        r.width = r.height = 64;
        r.light.intensity = 0.0f;
        r.core.getSettings().giOn = lit.giDepth > 0;
        r.core.getSettings().giDepth = std::max(1, lit.giDepth);
        r.core.getSettings().giMIS = lit.giMIS;
        if (lit.dome) {
          r.scene.addLight(&r.dome, &r.dome);
          r.dome.intensity = 0.5f;
        } else {
          r.scene.setBackground(KUtils::Color(0.5f));
        }
        for (Mtl* leafMtl : {st.base, st.coat}) r.add(leafMtl);
        KUtils::KaloObjectDesc desc;
        desc.shadeable = r.shadeable(m);
        const double centre[3] = {0.0, 0.0, 0.0};
        r.scene.addSphere(centre, 1.0, desc);
        const std::vector<float> img = r.render();
        ASSERT_FALSE(img.empty());
        double sum = 0, sum2 = 0, rim = 0, rim2 = 0;
        int n = 0, nr = 0;
        for (int y = 0; y < r.height; y++)
          for (int x = 0; x < r.width; x++) {
            const std::size_t i = (std::size_t(y) * r.width + x) * 4;
            if (img[i + 3] < 0.999f) continue;
            const double v = img[i];
            sum += v;
            sum2 += v * v;
            n++;
            // The outer ring of the disc: grazing views.
            bool edge = false;
            for (int d = -3; d <= 3 && !edge; d += 6)
              edge = x + d < 0 || x + d >= r.width || y + d < 0 || y + d >= r.height ||
                     img[(std::size_t(y) * r.width + (x + d)) * 4 + 3] < 0.5f ||
                     img[(std::size_t(y + d) * r.width + x) * 4 + 3] < 0.5f;
            if (edge) {
              rim += v;
              rim2 += v * v;
              nr++;
            }
          }
        ASSERT_GT(n, 1000);
        ASSERT_GT(nr, 50);
        const double mean = sum / n, se = std::sqrt(std::max(0.0, sum2 / n - mean * mean) / n);
        const double rimMean = rim / nr, rimSe = std::sqrt(std::max(0.0, rim2 / nr - rimMean * rimMean) / nr);
        EXPECT_NEAR(mean, 0.5, 4.0 * se + 5e-4);
        EXPECT_NEAR(rimMean, 0.5, 4.0 * rimSe + 1e-3);
      }
    }
  }
  mixedBlend->DeleteMe();
  mirrorBlend->DeleteMe();
}

}  // namespace
