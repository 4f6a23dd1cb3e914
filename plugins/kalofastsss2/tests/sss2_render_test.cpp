// kalo-test: threads SSS2Render
// The subsurface material rendered through the renderer stand-in, with
// probe rays for its multiple scattering: a thick slab under a white dome
// reflects the dipole's total diffuse reflectance for its albedo; a thin
// slab lets through more of the light behind it than a thick one; white
// furnaces over every view angle gain no energy; every layer answers for
// its share; the pools give every composite back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "materials_testing.h"
#include "max/params/iparamm2.h"
#include "otherclasses.h"
#include "scene_builder.h"
#include "sssmtl.h"

namespace {

using namespace KaloFastSSS2;
using KaloMaterialsTesting::TestRender;
using KUtils::Color;
using KUtils::Vector;

// The dipole's total diffuse reflectance, computed here on its own: the
// boundary term of index eta and the albedo whose reflectance is `target`.
double closedFormRd(double target, double eta) {
  const double fdr = eta < 1.0 ? 0.7099 / eta - 0.4399 - 0.3319 / (eta * eta) + 0.0636 / (eta * eta * eta)
                               : -1.4399 / (eta * eta) + 0.6681 + 0.7099 / eta + 0.0636 * eta;
  const double A = (1.0 + fdr) / (1.0 - fdr);
  auto rd = [A](double a) {
    const double s = std::sqrt(3.0 * (1.0 - a));
    return 0.5 * (1.0 + std::exp(-4.0 / 3.0 * A * s)) * std::exp(-s) * a;
  };
  double lo = 0.0, hi = 1.0;
  for (int i = 0; i < 60; i++) ((rd(0.5 * (lo + hi)) < target) ? lo : hi) = 0.5 * (lo + hi);
  return rd(0.5 * (lo + hi));
}

struct Look {
  ::Color subSurface{0.6f, 0.6f, 0.6f};
  float meanFreePath = 0.2f;  // scene units
  float specularAmount = 0.0f;
  float diffuseAmount = 0.0f;
  float ior = 1.3f;
  int singleScatter = 0;
  int backLighting = 1;
  int subdivs = 6;
  int multipleScattering = 2;
  float samplesPerUnitArea = 400.0f;
  int preview = 0;
  float maxDistance = 0.1f;
};

SkeletonTexmap* makeMaterial(const Look& l) {
  auto* m = static_cast<SkeletonTexmap*>(static_cast<Mtl*>(sssClassDesc().Create(FALSE)));
  IParamBlock2* pb = m->GetParamBlock(0);
  pb->SetValue(kColorMode, 0, 0);
  pb->SetValue(kOverallColor, 0, ::Color(1.0f, 1.0f, 1.0f));
  pb->SetValue(kSubSurfaceColor, 0, l.subSurface);
  pb->SetValue(kScatterColor, 0, ::Color(1.0f, 1.0f, 1.0f));
  pb->SetValue(kSpecularAmount, 0, l.specularAmount);
  pb->SetValue(kSpecularGlossiness, 0, 0.6f);
  pb->SetValue(kDiffuseAmount, 0, l.diffuseAmount);
  pb->SetValue(kDiffuseColor, 0, ::Color(1.0f, 1.0f, 1.0f));
  pb->SetValue(kIOR, 0, l.ior);
  pb->SetValue(kSingleScatter, 0, l.singleScatter);
  pb->SetValue(kBackLighting, 0, l.backLighting);
  pb->SetValue(kSingleScatterSubdivs, 0, l.subdivs);
  pb->SetValue(kSpecularSubdivs, 0, 4);
  pb->SetValue(kMultipleScattering, 0, l.multipleScattering);
  pb->SetValue(kAutoDensity, 0, 0);
  pb->SetValue(kSamplesPerUnitArea, 0, l.samplesPerUnitArea);
  pb->SetValue(kPreviewSamples, 0, l.preview);
  pb->SetValue(kMaxDistance, 0, l.maxDistance);
  pb->SetValue(kBackgroundColor, 0, ::Color(1.0f, 0.0f, 0.0f));
  pb->SetValue(kSamplesColor, 0, ::Color(0.0f, 1.0f, 0.0f));
  Interval v = FOREVER;
  m->Update(0, v);
  // The radius that gives the mean free path in scene units.
  pb->SetValue(kScatterRadius, 0, l.meanFreePath * m->unitScale());
  return m;
}

enum class Stage { kDomeSlab, kBackLitSlab, kDomeSphere };

struct Shot {
  double mean = 0.0, se = 0.0;
  int covered = 0;
  float lowest = 0.0f;
  std::vector<float> image;
};

struct ElementShot {
  std::vector<float> beauty, element;
};

Shot render(const Look& l, Stage stage, float thickness, int threads = 4, ElementShot* withElement = nullptr,
            float multiplier = 1.0f) {
  SkeletonTexmap* mtl = makeMaterial(l);
  Shot s;
  auto* element = static_cast<KaloFastSSS2Element*>(elementClassDesc()->Create(FALSE));
  {
    TestRender r(threads);
    if (withElement) {
      element->GetParamBlock(0)->SetValue(kElemMultiplier, 0, multiplier);
      auto* part =
          static_cast<KUtils::KaloRenderElementBase*>(element->GetInterface(ULONG(KUtils::ids::kIdRenderElement)));
      part->readSettings();
      part->registerChannel(&r.core, 0);
      part->setFrame(KUtils::KaloFrameData());
    }
    r.width = r.height = 16;
    r.core.getSettings().pixelSubdivs = 1;
    r.core.getSettings().lightSubdivs = 2;
    if (stage == Stage::kBackLitSlab) {
      // A point light behind the slab: the face the camera sees is dark.
      r.light.position = Vector(0.0f, 4.0f, 0.0f);
      r.light.intensity = 40.0f;
    } else {
      r.light.intensity = 0.0f;
      r.dome.color = Color(1.0f);
      r.dome.intensity = 1.0f;
      r.scene.addLight(&r.dome, &r.dome);
    }
    if (stage == Stage::kDomeSphere) {
      EXPECT_GE(r.addSphere(0, 0, 0, 1.5, KUtils::getKRenderMtl(mtl), mtl), 0);
      r.camera(Vector(0, -6, 0), Vector(0, 0, 0), 32.0f);
    } else {
      // The camera sees the face at y = -thickness / 2 of a wide slab.
      KUtils::KaloMeshDesc box =
          KUtils::testing::makeBox(Vector(-6, -0.5f * thickness, -6), Vector(6, 0.5f * thickness, 6), false);
      box.shadeable = r.shadeable(mtl);
      EXPECT_GE(r.scene.addMesh(box), 0);
      r.camera(Vector(0, -6, 0), Vector(0, 0, 0), 8.0f);
    }
    s.image = r.render();
    EXPECT_FALSE(s.image.empty());
    if (withElement) {
      withElement->beauty = s.image;
      withElement->element = r.channel(KaloFastSSS2Element::kChannel);
    }
    EXPECT_EQ(mtl->pools().active() ? mtl->pools().totalInUse() : 0, 0) << "every composite back in its pool";
  }
  mtl->DeleteMe();
  element->DeleteMe();
  double sum = 0.0, sum2 = 0.0;
  s.lowest = 1e30f;
  for (std::size_t i = 0; i + 3 < s.image.size(); i += 4) {
    if (s.image[i + 3] < 0.999f) continue;
    for (int k = 0; k < 3; k++) s.lowest = std::min(s.lowest, s.image[i + std::size_t(k)]);
    const double v = (double(s.image[i]) + s.image[i + 1] + s.image[i + 2]) / 3.0;
    sum += v;
    sum2 += v * v;
    s.covered++;
  }
  if (s.covered) {
    s.mean = sum / s.covered;
    s.se = std::sqrt(std::fmax(0.0, sum2 / s.covered - s.mean * s.mean) / s.covered);
  }
  return s;
}

TEST(SSS2Render, AThickSlabReflectsTheDipolesTotalDiffuseReflectance) {
  // Far thicker than the mean free path: no far side within the probe's
  // reach, every probe finds the lit face. The material's table gives the
  // albedo whose reflectance is the sub-surface colour.
  for (float c : {0.2f, 0.6f, 0.95f}) {
    for (float eta : {1.0f, 1.3f, 2.0f}) {
      Look l;
      l.subSurface = ::Color(c, c, c);
      l.ior = eta;
      const Shot s = render(l, Stage::kDomeSlab, 8.0f);
      ASSERT_GT(s.covered, 200);
      const double expect = closedFormRd(c, eta);
      EXPECT_NEAR(s.mean, expect, 0.02 * expect) << "colour " << c << ", ior " << eta;
      EXPECT_GE(s.lowest, 0.0f) << "no negative light";
    }
  }
}

TEST(SSS2Render, ObjectBasedSamplesGiveTheSlabItsReflectanceOnAnyThreadCount) {
  // The samples are made while the frame renders, by the threads that
  // reach the object first; each sample's light comes from its own
  // sequences, so the image does not depend on which threads made them.
  Look l;
  l.multipleScattering = 1;
  const Shot one = render(l, Stage::kDomeSlab, 8.0f, 1);
  ASSERT_GT(one.covered, 200);
  const double expect = closedFormRd(0.6, 1.3);
  EXPECT_NEAR(one.mean, expect, 0.03 * expect);
  const Shot many = render(l, Stage::kDomeSlab, 8.0f, 8);
  EXPECT_EQ(one.image, many.image);
}

TEST(SSS2Render, ThePrepassMapGivesTheSlabItsReflectance) {
  // The map is made in the prepass (a sample per prepass camera ray, the
  // light a white diffuse surface receives there) and looked up through
  // the sample store while the image renders.
  for (float c : {0.3f, 0.8f}) {
    Look l;
    l.subSurface = ::Color(c, c, c);
    l.multipleScattering = 0;
    const Shot s = render(l, Stage::kDomeSlab, 8.0f);
    ASSERT_GT(s.covered, 200);
    const double expect = closedFormRd(c, 1.3);
    EXPECT_NEAR(s.mean, expect, 0.03 * expect) << c;
    EXPECT_GE(s.lowest, 0.0f);
  }
}

TEST(SSS2Render, ThePreviewShowsWhereTheSamplesLie) {
  // A white dome over a diffuse lobe of the preview's colour: the samples'
  // colour (green) where a sample lies within the distance of the point,
  // fading to the background (red) away from them.
  struct Case {
    float density, maxDistance;
    bool greenWins;
  } cases[] = {{4000.0f, 0.2f, true}, {0.001f, 0.05f, false}};
  for (const Case& c : cases) {
    Look l;
    l.multipleScattering = 1;
    l.preview = 1;
    l.samplesPerUnitArea = c.density;
    l.maxDistance = c.maxDistance;
    SkeletonTexmap* mtl = makeMaterial(l);
    std::vector<float> image;
    {
      TestRender r(4);
      r.width = r.height = 12;
      r.light.intensity = 0.0f;
      r.dome.color = Color(1.0f);
      r.dome.intensity = 1.0f;
      r.scene.addLight(&r.dome, &r.dome);
      KUtils::KaloMeshDesc box = KUtils::testing::makeBox(Vector(-6, -4, -6), Vector(6, 4, 6), false);
      box.shadeable = r.shadeable(mtl);
      EXPECT_GE(r.scene.addMesh(box), 0);
      r.camera(Vector(0, -10, 0), Vector(0, 0, 0), 8.0f);
      image = r.render();
      ASSERT_FALSE(image.empty());
      EXPECT_EQ(mtl->previewPools().active() ? mtl->previewPools().totalInUse() : 0, 0);
    }
    mtl->DeleteMe();
    double red = 0.0, green = 0.0;
    for (std::size_t i = 0; i + 3 < image.size(); i += 4) {
      red += image[i];
      green += image[i + 1];
      EXPECT_EQ(image[i + 2], 0.0f) << "nothing but the two colours";
    }
    if (c.greenWins) {
      EXPECT_GT(green, 2.0 * red) << c.density;
    } else {
      EXPECT_EQ(green, 0.0) << c.density;
      EXPECT_GT(red, 0.5 * double(image.size() / 4));
    }
  }
}

TEST(SSS2Render, AThinSlabLetsMoreOfTheLightBehindThroughThanAThickOne) {
  Look l;
  l.subSurface = ::Color(0.9f, 0.9f, 0.9f);
  const Shot thin = render(l, Stage::kBackLitSlab, 0.1f);
  const Shot thicker = render(l, Stage::kBackLitSlab, 0.3f);
  const Shot thick = render(l, Stage::kBackLitSlab, 8.0f);
  ASSERT_GT(thin.covered, 200);
  EXPECT_GT(thin.mean, 1.5 * thicker.mean + 4.0 * (thin.se + thicker.se));
  EXPECT_GT(thicker.mean, thick.mean + 4.0 * thicker.se);
  EXPECT_LT(thick.mean, 1e-6) << "nothing crosses a slab forty mean free paths thick";
  // Single scattering along the refracted ray brings light through as well.
  Look traced = l;
  traced.singleScatter = 2;
  const Shot through = render(traced, Stage::kBackLitSlab, 0.1f);
  EXPECT_GT(through.mean, thin.mean + 4.0 * (thin.se + through.se));
  EXPECT_GE(through.lowest, 0.0f);
  // Without back lighting the far side is not probed.
  l.backLighting = 0;
  EXPECT_LT(render(l, Stage::kBackLitSlab, 0.1f).mean, 1e-6);
}

// The prepass map with back lighting: each prepass sample on the face the
// camera sees adds the map's sample where its ray, continued, leaves the
// slab through the far face, so light behind a thin slab reaches the
// front, less through a thicker one and none through a thick one; without
// back lighting nothing lights that face.
TEST(SSS2Render, ThePrepassMapTakesTheLightBehindThroughTheFarFace) {
  Look l;
  l.subSurface = ::Color(0.9f, 0.9f, 0.9f);
  l.multipleScattering = 0;
  const Shot lit = render(l, Stage::kBackLitSlab, 0.1f);
  ASSERT_GT(lit.covered, 200);
  EXPECT_GT(lit.mean, 0.01);
  EXPECT_GT(lit.mean, 8.0 * lit.se);
  EXPECT_GE(lit.lowest, 0.0f);
  // The far face's samples lie where the light enters, a slab's thickness
  // from the face the camera sees: the profile weakens them with it.
  const Shot thicker = render(l, Stage::kBackLitSlab, 0.3f);
  const Shot thick = render(l, Stage::kBackLitSlab, 8.0f);
  EXPECT_GT(lit.mean, 1.5 * thicker.mean + 4.0 * (lit.se + thicker.se));
  EXPECT_GT(thicker.mean, thick.mean + 4.0 * thicker.se);
  EXPECT_LT(thick.mean, 1e-6) << "nothing crosses a slab forty mean free paths thick";
  l.backLighting = 0;
  EXPECT_LT(render(l, Stage::kBackLitSlab, 0.1f).mean, 1e-6);
}

TEST(SSS2Render, WhiteFurnacesGainNoEnergyAtAnyAngle) {
  // A sphere shows every view angle to grazing; the slab thin enough to be
  // probed on both sides. Specular and diffuse layers take their share
  // from the subsurface layer, never on top of it.
  struct Case {
    const char* name;
    float specular, diffuse;
    Stage stage;
    float thickness;
    int singleScatter = 0;
    float ior = 1.3f;
  } cases[] = {
      {"subsurface only, sphere", 0.0f, 0.0f, Stage::kDomeSphere, 0.0f},
      {"specular over subsurface, sphere", 1.0f, 0.0f, Stage::kDomeSphere, 0.0f},
      {"half diffuse, sphere", 0.0f, 0.5f, Stage::kDomeSphere, 0.0f},
      {"subsurface only, thin slab", 0.0f, 0.0f, Stage::kDomeSlab, 0.1f},
      {"simple single scatter, index 1, sphere", 0.0f, 0.0f, Stage::kDomeSphere, 0.0f, 1, 1.0f},
      {"simple single scatter, index 2, sphere", 0.0f, 0.0f, Stage::kDomeSphere, 0.0f, 1, 2.0f},
      {"ray-traced single scatter, thin slab", 0.0f, 0.0f, Stage::kDomeSlab, 0.1f, 2, 1.3f},
  };
  for (const Case& c : cases) {
    Look l;
    l.subSurface = ::Color(1.0f, 1.0f, 1.0f);
    l.specularAmount = c.specular;
    l.diffuseAmount = c.diffuse;
    l.singleScatter = c.singleScatter;
    l.ior = c.ior;
    const Shot s = render(l, c.stage, c.thickness);
    ASSERT_GT(s.covered, 60) << c.name;
    EXPECT_LE(s.mean, 1.0 + 4.0 * s.se + 0.01) << c.name;
    // The simple lobe returns less than the share the table keeps for it
    // away from its brightest view.
    EXPECT_GT(s.mean, c.singleScatter ? 0.85 : 0.93)
        << c.name << ": a white object under a white dome stays near white";
    EXPECT_GE(s.lowest, 0.0f) << c.name << ": no negative light";
  }
}

TEST(SSS2Render, TheElementHoldsTheSubsurfaceLightAndNothingElse) {
  // Beauty minus the element is what the object shows with a black
  // sub-surface colour: the specular and diffuse layers' light.
  Look l;
  l.subSurface = ::Color(0.7f, 0.5f, 0.3f);
  l.specularAmount = 0.6f;
  l.diffuseAmount = 0.3f;
  l.singleScatter = 1;
  ElementShot with;
  render(l, Stage::kDomeSphere, 0.0f, 4, &with);
  Look off = l;
  off.subSurface = ::Color(0.0f, 0.0f, 0.0f);
  ElementShot without;
  render(off, Stage::kDomeSphere, 0.0f, 4, &without);
  ASSERT_EQ(with.element.size(), with.beauty.size());
  double diff = 0.0, sss = 0.0, offSum = 0.0, rest = 0.0;
  int n = 0;
  for (std::size_t i = 0; i + 3 < with.beauty.size(); i += 4) {
    if (with.beauty[i + 3] < 0.999f) continue;
    for (int k = 0; k < 3; k++) {
      const double remaining = double(with.beauty[i + k]) - with.element[i + k];
      diff += remaining - without.beauty[i + k];
      sss += with.element[i + k];
      offSum += without.element[i + k];
      rest += remaining;
      EXPECT_GE(with.element[i + k], 0.0f);
    }
    n++;
  }
  ASSERT_GT(n, 60);
  EXPECT_GT(sss / (3 * n), 0.1) << "the element sees the subsurface light";
  EXPECT_NEAR(diff / (3 * n), 0.0, 0.01 * rest / (3 * n) + 0.003);
  EXPECT_LT(offSum / (3 * n), 1e-3) << "a black sub-surface colour scatters nothing";
  // The multiplier scales the channel, and only the channel: zero gives
  // black, a negative one is kept.
  for (float m : {0.0f, -2.0f}) {
    ElementShot scaled;
    render(l, Stage::kDomeSphere, 0.0f, 4, &scaled, m);
    EXPECT_EQ(scaled.beauty, with.beauty);
    for (std::size_t i = 0; i + 3 < scaled.element.size(); i += 4)
      for (int k = 0; k < 3; k++) ASSERT_FLOAT_EQ(scaled.element[i + k], m * with.element[i + k]) << m;
  }
}

TEST(SSS2Fresnel, ReflectanceAtTheBoundary) {
  // Written here apart: the mean of the two polarisations.
  auto reference = [](double ci, double eta) {
    const double st = std::sqrt(1.0 - ci * ci) / eta, ct = std::sqrt(1.0 - st * st);
    const double rs = (ci - eta * ct) / (ci + eta * ct), rp = (eta * ci - ct) / (eta * ci + ct);
    return 0.5 * (rs * rs + rp * rp);
  };
  const Vector n(0.0f, 0.0f, 1.0f);
  for (float eta : {1.33f, 1.5f, 2.5f})
    for (float ci : {1.0f, 0.8f, 0.4f, 0.1f, 0.01f}) {
      const Vector v(std::sqrt(1.0f - ci * ci), 0.0f, -ci);
      EXPECT_NEAR(fresnelReflectance(v, n, eta), reference(ci, eta), 2e-4) << eta << " " << ci;
    }
  const Vector in(0.6f, 0.0f, -0.8f);
  EXPECT_EQ(fresnelReflectance(in, n, 1.0f), 0.0f) << "index 1: no boundary";
  // Leaving past the critical angle (sin 0.8 x 1.5 > 1): all reflected.
  EXPECT_EQ(fresnelReflectance(Vector(0.8f, 0.0f, 0.6f), n, 1.5f), 1.0f);
  EXPECT_LT(fresnelReflectance(Vector(0.3f, 0.0f, std::sqrt(1.0f - 0.09f)), n, 1.5f), 0.1f);
}

TEST(SSS2Render, TheSameImageOnOneAndEightThreads) {
  Look l;
  l.subSurface = ::Color(0.8f, 0.5f, 0.3f);
  l.specularAmount = 0.5f;
  const Shot one = render(l, Stage::kDomeSphere, 0.0f, 1);
  const Shot eight = render(l, Stage::kDomeSphere, 0.0f, 8);
  EXPECT_EQ(one.image, eight.image);
}

}  // namespace
