// Closure lists rendered through the renderer stand-in: a white furnace of
// every closure kind (a sphere of albedo 1 in a white surrounding reflects
// at most the white around it, and a diffuse one all of it), every object
// of a render given back to the pools, and glass that bends rays on the way
// out as well as on the way in.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "materials_testing.h"
#include "testclosuresmtl.h"

namespace {

using KaloMaterialsTesting::TestRender;
using KaloTestClosures::KaloTestClosuresMtl;

struct FurnaceCase {
  const char* name;
  int kind;
  float glossiness;
  float anisotropy;
  float low, high;  // where the mean over the sphere must lie
};

void PrintTo(const FurnaceCase& c, std::ostream* os) { *os << c.name; }

struct Furnace {
  double mean = 0.0;     // over every pixel the sphere covers
  double rimMean = 0.0;  // over its outer quarter in radius: the grazing views
};

Furnace renderFurnace(const FurnaceCase& c) {
  auto* m = new KaloTestClosuresMtl();
  IParamBlock2* pb = m->GetParamBlock(0);
  pb->SetValue(KaloTestClosures::kKind, 0, c.kind);
  pb->SetValue(KaloTestClosures::kColor, 0, Color(1.0f, 1.0f, 1.0f));
  pb->SetValue(KaloTestClosures::kHighlightGlossiness, 0, c.glossiness);
  pb->SetValue(KaloTestClosures::kReflectionGlossiness, 0, c.glossiness);
  pb->SetValue(KaloTestClosures::kAnisotropy, 0, c.anisotropy);
  pb->SetValue(KaloTestClosures::kSubdivs, 0, 4);
  Furnace f;
  {
    TestRender r;
    r.width = r.height = 40;
    r.camera(KUtils::Vector(0.0f, -6.0f, 0.0f), KUtils::Vector(0.0f, 0.0f, 0.0f), 30.0f);
    r.light.intensity = 0.0f;
    KUtils::KaloRenderSettings& s = r.core.getSettings();
    s.giOn = 1;
    s.giDepth = 1;
    s.giRays = 16;
    s.maxRayDepth = 3;
    r.scene.setBackground(KUtils::Color(1.0f));
    EXPECT_GE(r.addSphere(0, 0, 0, 1.4, KUtils::getKRenderMtl(m), m), 0);
    const std::vector<float> img = r.render();
    EXPECT_FALSE(img.empty());
    double sum = 0.0, rim = 0.0;
    int covered = 0, rimCount = 0;
    // The sphere's outline on the image: radius from the pixels it covers.
    for (int y = 0; y < r.height; y++)
      for (int x = 0; x < r.width; x++) {
        const float* p = &img[(std::size_t(y) * r.width + x) * 4];
        for (int k = 0; k < 3; k++) EXPECT_TRUE(std::isfinite(p[k]) && p[k] >= 0.0f) << x << "," << y;
        if (p[3] < 0.999f) continue;
        covered++;
        const double v = (p[0] + p[1] + p[2]) / 3.0;
        sum += v;
      }
    const double radius = std::sqrt(covered / 3.14159265);
    for (int y = 0; y < r.height; y++)
      for (int x = 0; x < r.width; x++) {
        const float* p = &img[(std::size_t(y) * r.width + x) * 4];
        if (p[3] < 0.999f) continue;
        const double d = std::hypot(x + 0.5 - r.width / 2.0, y + 0.5 - r.height / 2.0);
        if (d < 0.75 * radius) continue;
        rimCount++;
        rim += (p[0] + p[1] + p[2]) / 3.0;
      }
    EXPECT_GT(covered, 600);
    EXPECT_GT(rimCount, 100);
    f.mean = covered ? sum / covered : 0.0;
    f.rimMean = rimCount ? rim / rimCount : 0.0;
    EXPECT_EQ(m->pools().inUse(-1, 0), 0);
    for (int kind = 0; kind < KUtils::closureKindCount; kind++)
      for (int t = 0; t < m->pools().threadCount(); t++) EXPECT_EQ(m->pools().inUse(kind, t), 0) << kind;
  }
  m->DeleteMe();
  return f;
}

class ClosureFurnace : public ::testing::TestWithParam<FurnaceCase> {};

TEST_P(ClosureFurnace, AWhiteClosureReflectsAtMostTheWhiteAround) {
  const FurnaceCase& c = GetParam();
  const Furnace f = renderFurnace(c);
  EXPECT_LE(f.mean, c.high);
  EXPECT_GE(f.mean, c.low);
  // Energy gain shows first where the view grazes the surface.
  EXPECT_LE(f.rimMean, c.high + 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, ClosureFurnace,
    ::testing::Values(FurnaceCase{"diffuse", KUtils::closureDiffuse, 0.0f, 0.0f, 0.99, 1.01},
                      FurnaceCase{"phong_rough", KUtils::closurePhong, 0.3f, 0.0f, 0.8, 1.01},
                      FurnaceCase{"phong_glossy", KUtils::closurePhong, 0.8f, 0.0f, 0.95, 1.01},
                      FurnaceCase{"blinn_rough", KUtils::closureBlinn, 0.3f, 0.0f, 0.55, 1.01},
                      FurnaceCase{"blinn_glossy", KUtils::closureBlinn, 0.8f, 0.0f, 0.95, 1.01},
                      FurnaceCase{"ward_rough", KUtils::closureWard, 0.3f, 0.0f, 0.62, 1.01},
                      FurnaceCase{"ward_anisotropic", KUtils::closureWard, 0.7f, 0.6f, 0.7, 1.01},
                      FurnaceCase{"mirror", KUtils::closureMirror, 1.0f, 0.0f, 0.97, 1.01},
                      FurnaceCase{"cooktorrance_rough", KUtils::closureCookTorrance, 0.3f, 0.0f, 0.36, 1.01},
                      FurnaceCase{"cooktorrance_glossy", KUtils::closureCookTorrance, 0.8f, 0.0f, 0.75, 1.01},
                      FurnaceCase{"ggx_rough", KUtils::closureGGX, 0.3f, 0.0f, 0.6, 1.01},
                      FurnaceCase{"ggx_glossy", KUtils::closureGGX, 0.8f, 0.0f, 0.95, 1.01},
                      FurnaceCase{"ggx_anisotropic", KUtils::closureGGX, 0.7f, 0.6f, 0.8, 1.01},
                      FurnaceCase{"hair", KUtils::closureHair, 0.6f, 0.0f, 0.97, 1.01},
                      FurnaceCase{"glass_sharp", KUtils::closureGlass, 1.0f, 0.0f, 0.97, 1.01},
                      // On the way out, a tilted facet past its critical
                      // angle refracts nothing: that part of the light is lost.
                      FurnaceCase{"glass_glossy", KUtils::closureGlass, 0.7f, 0.0f, 0.9, 1.01}),
    [](const ::testing::TestParamInfo<FurnaceCase>& i) { return std::string(i.param.name); });

// The light closure's emission is its trace's result colour: the core must
// not add its self-illumination again (the sphere would glow twice as
// bright as its colour).
TEST(ClosureRender, ALightClosureGlowsAtItsOwnColour) {
  auto* m = new KaloTestClosuresMtl();
  IParamBlock2* pb = m->GetParamBlock(0);
  pb->SetValue(KaloTestClosures::kKind, 0, KUtils::closureLight);
  pb->SetValue(KaloTestClosures::kColor, 0, Color(0.3f, 0.2f, 0.1f));
  {
    TestRender r;
    r.width = r.height = 24;
    r.camera(KUtils::Vector(0.0f, -6.0f, 0.0f), KUtils::Vector(0.0f, 0.0f, 0.0f), 30.0f);
    r.light.intensity = 0.0f;
    r.scene.setBackground(KUtils::Color(0.0f));
    EXPECT_GE(r.addSphere(0, 0, 0, 1.4, KUtils::getKRenderMtl(m), m), 0);
    const std::vector<float> img = r.render();
    ASSERT_FALSE(img.empty());
    int covered = 0;
    for (std::size_t i = 0; i + 3 < img.size(); i += 4) {
      if (img[i + 3] < 0.999f) continue;
      covered++;
      EXPECT_NEAR(img[i + 0], 0.3f, 1e-5f);
      EXPECT_NEAR(img[i + 1], 0.2f, 1e-5f);
      EXPECT_NEAR(img[i + 2], 0.1f, 1e-5f);
    }
    EXPECT_GT(covered, 100);
  }
  m->DeleteMe();
}

// A glass slab of index 1.5 turned 45 degrees to the view, in front of a
// glowing wall whose left half is dark. Bent on the way in and again on the
// way out through parallel faces, a ray leaves parallel to how it came, only
// moved sideways: the wall's edge seen through the slab is shifted by that
// offset and no more. A ray bent on entry only keeps the 17 degree turn and
// sees the edge far off. A single sheet of glass facing away from the camera
// is met on its back by camera rays, which pass it unbent as before.
struct SlabCase {
  const char* name;
  bool closed;         // a closed slab; else one sheet facing away from the camera
  double shiftPixels;  // where the edge must move to, in pixels to the right
};

void PrintTo(const SlabCase& c, std::ostream* os) { *os << c.name; }

// A triangle of a mesh wound so that its normal is `out`.
void addTriangle(KUtils::KaloMeshDesc& m, const KUtils::Vector& a, const KUtils::Vector& b, const KUtils::Vector& c,
                 const KUtils::Vector& out) {
  const bool flip = KUtils::dot(KUtils::cross(b - a, c - a), out) < 0.0f;
  const KUtils::Vector* v[3] = {&a, flip ? &c : &b, flip ? &b : &c};
  for (const KUtils::Vector* p : v) {
    m.faces.push_back(std::uint32_t(m.positions.size() / 3));
    m.positions.insert(m.positions.end(), {p->x, p->y, p->z});
  }
}

// A rectangle about c spanned by the half-axes u and v, facing `out`.
void addRectangle(KUtils::KaloMeshDesc& m, const KUtils::Vector& c, const KUtils::Vector& u, const KUtils::Vector& v,
                  const KUtils::Vector& out) {
  addTriangle(m, c - u - v, c + u - v, c + u + v, out);
  addTriangle(m, c - u - v, c + u + v, c - u + v, out);
}

// The column where the wall's glow begins on row y: the first bright
// one from the left.
int edgeColumn(const TestRender& r, const std::vector<float>& img, int y) {
  for (int x = 0; x < r.width; x++)
    if (r.pixel(img, x, y).r > 0.5f) return x;
  return r.width;
}

class GlassSlab : public ::testing::TestWithParam<SlabCase> {};

TEST_P(GlassSlab, ALeavingRayIsBentBackParallel) {
  const SlabCase& c = GetParam();
  auto* glass = new KaloTestClosuresMtl();
  IParamBlock2* pb = glass->GetParamBlock(0);
  pb->SetValue(KaloTestClosures::kKind, 0, KUtils::closureGlass);
  pb->SetValue(KaloTestClosures::kColor, 0, Color(1.0f, 1.0f, 1.0f));
  pb->SetValue(KaloTestClosures::kReflectionGlossiness, 0, 1.0f);
  pb->SetValue(KaloTestClosures::kIOR, 0, 1.5f);
  auto* glow = new KaloTestClosuresMtl();
  glow->GetParamBlock(0)->SetValue(KaloTestClosures::kKind, 0, KUtils::closureLight);
  glow->GetParamBlock(0)->SetValue(KaloTestClosures::kColor, 0, Color(1.0f, 1.0f, 1.0f));
  const float fov = 30.0f;  // the horizontal view angle; the wall is 10 from the camera
  std::vector<int> withGlass, without;
  for (int pass = 0; pass < 2; pass++) {
    TestRender r;
    r.width = r.height = 40;
    r.camera(KUtils::Vector(0.0f, -6.0f, 0.0f), KUtils::Vector(0.0f, 0.0f, 0.0f), fov);
    r.light.intensity = 0.0f;
    r.core.getSettings().maxRayDepth = 6;
    r.scene.setBackground(KUtils::Color(0.0f));
    const KUtils::Vector toCamera(0.0f, -1.0f, 0.0f);
    KUtils::KaloMeshDesc wall;
    addRectangle(wall, KUtils::Vector(30.0f, 4.0f, 0.0f), KUtils::Vector(30.0f, 0.0f, 0.0f),
                 KUtils::Vector(0.0f, 0.0f, 30.0f), toCamera);
    EXPECT_GE(r.addMesh(wall, KUtils::getKRenderMtl(glow), glow), 0);
    if (pass == 0) {
      // Faces 2 apart across n, the slab's normal toward the camera.
      const float h = std::sqrt(0.5f);
      const KUtils::Vector n(h, -h, 0.0f), u(h, h, 0.0f), z(0.0f, 0.0f, 1.0f);
      KUtils::KaloMeshDesc slab;
      const float half = 1.0f, size = 20.0f;
      if (c.closed) {
        for (float s : {1.0f, -1.0f}) {
          addRectangle(slab, n * (s * half), u * size, z * size, n * s);
          addRectangle(slab, u * (s * size), n * half, z * size, u * s);
          addRectangle(slab, z * (s * size), u * size, n * half, z * s);
        }
      } else {
        addRectangle(slab, KUtils::Vector(0.0f, 0.0f, 0.0f), u * size, z * size, -n);
      }
      EXPECT_GE(r.addMesh(slab, KUtils::getKRenderMtl(glass), glass), 0);
    }
    const std::vector<float> img = r.render();
    EXPECT_FALSE(img.empty());
    if (img.empty()) break;
    std::vector<int>& edges = pass == 0 ? withGlass : without;
    for (int y = r.height / 4; y < 3 * r.height / 4; y++) {
      edges.push_back(edgeColumn(r, img, y));
      // Clear glass passes the glow whole and adds nothing.
      const KUtils::Color lit = r.pixel(img, r.width - 1, y);
      EXPECT_NEAR(lit.r, 1.0f, 1e-4f) << y;
    }
    EXPECT_EQ(glass->pools().inUse(-1, 0), 0);
  }
  ASSERT_EQ(withGlass.size(), without.size());
  ASSERT_FALSE(without.empty());
  for (std::size_t i = 0; i < without.size(); i++) {
    // Without the glass the edge is in the middle of the picture.
    EXPECT_NEAR(without[i], 20, 1);
    EXPECT_NEAR(withGlass[i] - without[i], c.shiftPixels, 1.0) << "row " << i;
  }
  glass->DeleteMe();
  glow->DeleteMe();
}

// Where the edge is seen through the slab. A ray at angle a to the view
// axis meets the slab at 45 + a degrees, goes on at t inside (Snell's law,
// index 1.5) and leaves parallel, moved 2 sin(45 + a - t) / cos t aside by
// the slab's thickness 2, which is that over cos a along the wall 10 away.
// The edge is where that move makes up for the 10 tan a the ray is aimed
// off it, found by fixed-point steps; 20 columns are tan 15 degrees.
double slabShiftPixels() {
  const double pi = 3.14159265358979;
  double a = 0.0;
  for (int i = 0; i < 50; i++) {
    const double in = pi / 4.0 + a, t = std::asin(std::sin(in) / 1.5);
    const double aside = 2.0 * std::sin(in - t) / std::cos(t) / std::cos(a);
    a = std::atan(aside / 10.0);
  }
  return std::tan(a) / std::tan(15.0 * pi / 180.0) * 20.0;
}

INSTANTIATE_TEST_SUITE_P(Glass, GlassSlab,
                         ::testing::Values(SlabCase{"closed_slab", true, slabShiftPixels()},
                                           SlabCase{"back_of_a_sheet", false, 0.0}),
                         [](const ::testing::TestParamInfo<SlabCase>& i) { return std::string(i.param.name); });

}  // namespace
