// kalo-test: threads MaterialThreads
// A material shader's closure tree turned into the closure list of pooled
// BSDFs: weights through products and sums, each closure's parameter
// mapping and keywords, the list transparency, and pools given back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "glslclosures/subsurfacebsdf.h"
#include "materials_testing.h"
#include "oslengine/oslclosures.h"
#include "oslengine/oslmaterialbase.h"
#include "oslengine/rendererservice.h"

namespace {

using KUtils::Color;
using KUtils::GLSLBSDFList;
using KUtils::Vector;

// Sizes the renderer services, the shading system and the pools alike, so a context's thread index
// must lie in 0 to 3.
constexpr int kThreads = 4;

// Writes a shader body to disk, compiles it and readies the engine, all in the constructor. The
// directory is named by process id, so parallel test processes stay apart, while Materials within
// one process use the same m.osl.
struct Material {
  std::string dir = "/tmp/kalo_oslclosures_" + std::to_string(getpid());
  KaloOSL::OSLMaterialBase e;
  KaloOSL::KaloRendererService services{kThreads};
  explicit Material(const std::string& body, bool pools = true) {
    std::system(("mkdir -p " + dir).c_str());
    // The temporary stream closes at the end of this statement, so the source is complete on disk
    // before the engine is pointed at it.
    std::ofstream(dir + "/m.osl") << "surface m() { " << body << " }";
    e.services = &services;
    e.includePath = dir;
    e.setShaderFile(dir + "/m.osl");
    e.createShadingSystem(kThreads);
    e.buildShaderGroup();
    // Without frameBegin there are no pools to draw from; one test passes false to see buildBSDF
    // return null.
    if (pools) e.frameBegin(nullptr, kThreads);
  }
  ~Material() { std::system(("rm -rf " + dir).c_str()); }
  // Sums the slots a thread holds. It starts at -1 because the list itself is pooled too, beside
  // the closure kinds numbered from 0.
  int inUse(int thread) {
    int n = 0;
    for (int kind = -1; kind < KUtils::closureKindCount; kind++) n += e.closurePools().inUse(kind, thread);
    return n;
  }
};

// A point on +z seen head-on.
struct Point : KaloMaterialsTesting::TestContext {
  explicit Point(int thread = 0) : TestContext(thread) {
    normal = gnormal = origNormal = Vector(0, 0, 1);
    rayDir = Vector(0, 0, -1);
  }
};

// The list a shader body gives at a point, released at the end.
struct Built {
  Material m;
  Point p;
  GLSLBSDFList* list = nullptr;
  explicit Built(const std::string& body, int backSide = 0) : m(body) {
    EXPECT_TRUE(m.e.shaderValid()) << body;
    // The side has to be set before buildBSDF, which reads the context while it runs the shader.
    p.backSide = backSide;
    list = static_cast<GLSLBSDFList*>(m.e.buildBSDF(p));
  }
  // Released through the same point that built it, so the slots return to that thread's pools, and
  // before the members, the Material among them, are destroyed.
  ~Built() { m.e.releaseBSDF(p, list); }
  const KUtils::GLSLClosureRecord& rec(int i) { return list->record(i); }
  template <class T>
  T* bsdf(int i) {
    // An unchecked cast: T must match the record's kind, which is why many tests compare the kind
    // first.
    return static_cast<T*>(list->record(i).bsdf);
  }
};

void expectColor(const Color& c, const Color& e, const std::string& what, float tol = 1e-6f) {
  EXPECT_NEAR(c.r, e.r, tol) << what;
  EXPECT_NEAR(c.g, e.g, tol) << what;
  EXPECT_NEAR(c.b, e.b, tol) << what;
}

// Records keep the order of the sum, so the diffuse is 0 and the mirror 1. The weight goes to the
// record's colour, while the Fresnel share goes to its transparency.
TEST(Closures, HalfDiffusePlusADielectricMirror) {
  Built b("Ci = 0.5 * diffuse(N) + reflection(N, 1.5);");
  ASSERT_TRUE(b.list);
  ASSERT_EQ(b.list->getClosureCount(), 2);
  EXPECT_EQ(b.rec(0).kind, KUtils::closureDiffuse);
  expectColor(b.rec(0).color, Color(0.5f), "diffuse weight");
  EXPECT_EQ(b.rec(1).kind, KUtils::closureMirror);
  expectColor(b.rec(1).color, Color(1.0f), "mirror weight");
  // (0.5 / 2.5)^2 of the light is reflected at normal incidence.
  expectColor(b.rec(1).transparency, Color(0.96f), "mirror transparency");
  // A mirror of no index is opaque.
  Built opaque("Ci = reflection(N, 0);");
  expectColor(opaque.rec(0).transparency, Color(0.0f), "eta 0");
}

TEST(Closures, WeightsMultiplyThroughProductsAndAddAcrossSums) {
  Built b("Ci = color(1, 0.5, 0.25) * (2 * diffuse(N)) + diffuse(N) + 0.5 * (0.5 * emission());");
  ASSERT_EQ(b.list->getClosureCount(), 3);
  // The colour times 2 gives (2, 1, 0.5): weights above 1 are kept, not clamped.
  expectColor(b.rec(0).color, Color(2, 1, 0.5f), "product of products");
  expectColor(b.rec(1).color, Color(1.0f), "plain");
  EXPECT_EQ(b.rec(2).kind, KUtils::closureLight);
}

// A weight of pi comes out as an emission of 1 in each channel. Emission is double-sided unless
// the keyword turns it off.
TEST(Closures, EmissionIsItsWeightOverPi) {
  Built b("Ci = 3.1415927 * emission();");
  ASSERT_EQ(b.list->getClosureCount(), 1);
  auto* light = b.bsdf<KUtils::LightBSDF>(0);
  expectColor(light->emission, Color(1.0f), "emission");
  EXPECT_EQ(light->doubleSided, 1);
  Built one("Ci = emission(\"double_sided\", 0);");
  EXPECT_EQ(one.bsdf<KUtils::LightBSDF>(0)->doubleSided, 0);
  EXPECT_EQ(one.bsdf<KUtils::LightBSDF>(0)->backEmission, 0);
}

// For ward the glossiness is the mean of the two roughnesses, (0.4 + 0.2) / 2 = 0.3, and the
// anisotropy 1 - 0.2 / 0.4 = 0.5. Two zero roughnesses must give 0 and not a division by zero. GGX
// turns its roughness round, 1 - 0.25 = 0.75, and 1.5 stops at 0 instead of reaching -0.5. An
// anisotropy keyword of -0.25 replaces the derived 0.5 and leaves the glossiness alone.
TEST(Closures, GlossinessAndAnisotropyMappings) {
  struct Case {
    const char* body;
    int kind;
    float glossiness, anisotropy;
    float tol;
  } cases[] = {
      {"Ci = ward(N, vector(1, 0, 0), 0.4, 0.2);", KUtils::closureWard, 0.3f, 0.5f, 1e-6f},
      {"Ci = ward(N, vector(1, 0, 0), 0.2, 0.2);", KUtils::closureWard, 0.2f, 0.0f, 1e-6f},
      {"Ci = ward(N, vector(1, 0, 0), 0, 0);", KUtils::closureWard, 0.0f, 0.0f, 1e-6f},
      {"Ci = ward(N, vector(1, 0, 0), 0.4, 0.2, \"anisotropy\", -0.25);", KUtils::closureWard, 0.3f, -0.25f, 1e-6f},
      {"Ci = kalo_blinn(N, 0.7, 0.3, 0.1);", KUtils::closureBlinn, 0.7f, 0.3f, 1e-6f},
      {"Ci = kalo_cooktorrance(N, 0.6, \"reflection_glossiness\", 0.1);", KUtils::closureCookTorrance, 0.6f, 0.0f,
       1e-6f},
      {"Ci = microfacet_ggx(N, 0.25, 0);", KUtils::closureGGX, 0.75f, 0.0f, 1e-6f},
      {"Ci = microfacet_ggx(N, 1.5, 0);", KUtils::closureGGX, 0.0f, 0.0f, 1e-6f},
  };
  for (const Case& c : cases) {
    Built b(c.body);
    ASSERT_EQ(b.list->getClosureCount(), 1) << c.body;
    EXPECT_EQ(b.rec(0).kind, c.kind) << c.body;
    auto* g = b.bsdf<KUtils::GlossyBSDFBase>(0);
    EXPECT_NEAR(g->highlightGlossiness, c.glossiness, c.tol) << c.body;
    EXPECT_NEAR(g->anisotropy, c.anisotropy, c.tol) << c.body;
  }
  // A keyword replaces what the positional values gave.
  Built k("Ci = kalo_cooktorrance(N, 0.6, \"reflection_glossiness\", 0.1, \"double_sided\", 0);");
  // The positional 0.6 would otherwise set the reflection glossiness too; the keyword changes that
  // one only, as the table's case with the same keyword still finds 0.6 for the highlight.
  EXPECT_NEAR(k.bsdf<KUtils::GlossyBSDFBase>(0)->reflectionGlossiness, 0.1f, 1e-6f);
  EXPECT_EQ(k.bsdf<KUtils::GlossyBSDFBase>(0)->doubleSided, 0);
  // The ward closure's tangent is its anisotropy axis.
  Built w("Ci = ward(N, vector(0, 1, 0), 0.4, 0.2);");
  EXPECT_EQ(w.bsdf<KUtils::GlossyBSDFBase>(0)->anisotropyAxis, Vector(0, 1, 0));
}

TEST(Closures, PhongExponentToGlossiness) {
  Built flat("Ci = phong(N, 0);");
  EXPECT_EQ(flat.bsdf<KUtils::PhongBSDF>(0)->highlightGlossiness, 0.0f);
  Built sharp("Ci = phong(N, 1e6);");
  EXPECT_NEAR(sharp.bsdf<KUtils::PhongBSDF>(0)->highlightGlossiness, 1.0f - std::pow(1.0f / 1000001.0f, 0.286f), 1e-6f);
  EXPECT_GT(sharp.bsdf<KUtils::PhongBSDF>(0)->highlightGlossiness, 0.98f);
  Built mid("Ci = phong(N, 10, \"reflection_glossiness\", 0.2);");
  EXPECT_NEAR(mid.bsdf<KUtils::PhongBSDF>(0)->highlightGlossiness, 1.0f - std::pow(1.0f / 11.0f, 0.286f), 1e-6f);
  EXPECT_NEAR(mid.bsdf<KUtils::PhongBSDF>(0)->reflectionGlossiness, 0.2f, 1e-6f);
}

// Seen from behind, 1.5 becomes 1 / 1.5, about 0.667, unless the auto keyword is set.
TEST(Closures, RefractionInvertsTheIndexOnBackFacesUnlessAutomatic) {
  struct Case {
    const char* body;
    int back;
    float ior;
  } cases[] = {
      {"Ci = refraction(N, 1.5);", 0, 1.5f},
      {"Ci = refraction(N, 1.5);", 1, 1.0f / 1.5f},
      {"Ci = refraction(N, 1.5, \"auto\", 1);", 1, 1.5f},
  };
  for (const Case& c : cases) {
    Built b(c.body, c.back);
    ASSERT_EQ(b.list->getClosureCount(), 1) << c.body;
    EXPECT_EQ(b.rec(0).kind, KUtils::closureGlass);
    EXPECT_NEAR(b.bsdf<KUtils::GlossyGlassBRDF>(0)->ior, c.ior, 1e-6f) << c.body << " back " << c.back;
    // Head-on: the reflected share is the transparency record.
    expectColor(b.rec(0).transparency, Color(0.04f), c.body, 1e-6f);
  }
}

// The manual's physically based closures, each through the standard header
// to its closest lobe. A dielectric that transmits is the glass lobe alone,
// which reflects its Fresnel share itself: the reflection counts once.
TEST(Closures, MaterialXClosuresReachTheirClosestLobes) {
  {
    // Both tints are set here, so the closure transmits and becomes glass. The glossiness is 1 -
    // (0.2 + 0.4) / 2 = 0.7.
    Built b("Ci = dielectric_bsdf(N, vector(0), color(1), color(0.5), 0.2, 0.4, 1.5, \"ggx\");");
    ASSERT_EQ(b.list->getClosureCount(), 1);
    EXPECT_EQ(b.rec(0).kind, KUtils::closureGlass);
    auto* glass = b.bsdf<KUtils::GlossyGlassBRDF>(0);
    EXPECT_NEAR(glass->ior, 1.5f, 1e-6f);
    EXPECT_NEAR(glass->glossiness, 0.7f, 1e-6f) << "1 - the mean roughness";
    expectColor(b.rec(0).color, Color(0.5f), "the transmission tint");
    expectColor(b.rec(0).transparency, Color(0.04f), "one Fresnel share, head on");
  }
  {
    // A black transmission tint leaves only the reflection, so the lobe is GGX and the 0.96
    // describes what passes to layers below.
    Built b("Ci = dielectric_bsdf(N, vector(0), color(0.5), color(0), 0.2, 0.2, 1.5, \"ggx\");");
    ASSERT_EQ(b.list->getClosureCount(), 1);
    EXPECT_EQ(b.rec(0).kind, KUtils::closureGGX);
    expectColor(b.rec(0).color, Color(0.5f), "the reflection tint");
    expectColor(b.rec(0).transparency, Color(0.96f), "what the coat's Fresnel lets through");
  }
  {
    // A coat over a base: the base takes what the coat's Fresnel lets
    // through, head on 96%.
    Built b(
        "Ci = layer(dielectric_bsdf(N, vector(0), color(1), color(0), 0.1, 0.1, 1.5, \"ggx\"), 0.5 * "
        "diffuse(N));");
    ASSERT_EQ(b.list->getClosureCount(), 2);
    EXPECT_EQ(b.rec(0).kind, KUtils::closureGGX);
    EXPECT_EQ(b.rec(1).kind, KUtils::closureDiffuse);
    // The base's weight is 0.5 * 0.96 = 0.48. The tolerance is wider because the value goes
    // through one more product.
    expectColor(b.rec(1).color, Color(0.5f * 0.96f), "the base under the coat", 1e-5f);
  }
  {
    Built b("Ci = translucent_bsdf(N, color(0.5, 0.25, 1));");
    ASSERT_EQ(b.list->getClosureCount(), 1);
    EXPECT_EQ(b.rec(0).kind, KUtils::closureDiffuse);
    expectColor(b.rec(0).color, Color(0.5f, 0.25f, 1.0f), "the albedo");
    // Light from behind is a diffuse lobe whose normal is turned from +z to -z.
    EXPECT_NEAR(b.rec(0).normal.z, -1.0f, 1e-6f) << "the far side's normal";
  }
  {
    Built b("Ci = subsurface_bssrdf(N, color(0.8, 0.5, 0.2), color(1, 2, 4), 0.3);");
    ASSERT_EQ(b.list->getClosureCount(), 1);
    EXPECT_EQ(b.rec(0).kind, KUtils::closureSubsurface);
    expectColor(b.rec(0).color, Color(0.8f, 0.5f, 0.2f), "the albedo is the surface colour");
    auto* sss = b.bsdf<KUtils::GLSLFastSSS2BSDF>(0);
    EXPECT_NEAR(sss->record.phaseG, 0.3f, 1e-6f);
    // The third radius is 4, and the coefficient is its reciprocal, 1 / 4 = 0.25.
    EXPECT_NEAR(sss->coeffs.sigmaTr[2], 0.25f, 1e-6f) << "the radius is the scatter colour";
  }
}

// The manual's deprecated closures the renderer has no lobe of its own
// for: each its closest lobe, or nothing for the volumes and the holdout.
TEST(Closures, DeprecatedClosuresReachTheirClosestLobes) {
  struct Case {
    const char* body;
    int count, kind;
  } cases[] = {
      {"Ci = microfacet(\"ggx\", N, 0.25, 1.5, 0);", 1, KUtils::closureGGX},
      {"Ci = microfacet(\"beckmann\", N, vector(1, 0, 0), 0.2, 0.4, 1.5, 1);", 1, KUtils::closureGlass},
      {"Ci = translucent();", 1, KUtils::closureDiffuse},
      {"Ci = isotropic() + henyey_greenstein(0.3) + absorption() + holdout();", 0, 0},
  };
  for (const Case& c : cases) {
    Built b(c.body);
    ASSERT_TRUE(b.list) << c.body;
    ASSERT_EQ(b.list->getClosureCount(), c.count) << c.body;
    // An empty list has no record 0 to look at.
    if (c.count) {
      EXPECT_EQ(b.rec(0).kind, c.kind) << c.body;
    }
  }
  Built ggx("Ci = microfacet(\"ggx\", N, 0.25, 1.5, 0);");
  EXPECT_NEAR(ggx.bsdf<KUtils::GlossyBSDFBase>(0)->highlightGlossiness, 0.75f, 1e-6f);
  Built glass("Ci = microfacet(\"beckmann\", N, vector(1, 0, 0), 0.2, 0.4, 1.5, 1);");
  // The two roughnesses are averaged as for dielectric_bsdf: 1 - (0.2 + 0.4) / 2 = 0.7.
  EXPECT_NEAR(glass.bsdf<KUtils::GlossyGlassBRDF>(0)->glossiness, 0.7f, 1e-6f);
  Built t("Ci = translucent();");
  EXPECT_NEAR(t.rec(0).normal.z, -1.0f, 1e-6f);
}

TEST(Closures, TransparentSetsTheListLaterClosuresMultiplyIt) {
  Built first("Ci = 0.25 * transparent() + diffuse(N);");
  expectColor(first.list->getListTransparency(), Color(0.0f), "transparent, then diffuse");
  Built last("Ci = diffuse(N) + 0.25 * transparent();");
  expectColor(last.list->getListTransparency(), Color(0.25f), "diffuse, then transparent");
  EXPECT_EQ(last.list->getClosureCount(), 1);
  Built twice("Ci = 0.25 * transparent() + 0.5 * transparent();");
  expectColor(twice.list->getListTransparency(), Color(0.5f), "the later transparent wins");
}

TEST(Closures, HairDirectionFromTheKeywordOrTheNormal) {
  // Left without its closing bracket so that each case can end the call or add a keyword first.
  const std::string hair = "kalo_hair(N, color(0.2), color(0), color(1), 0.9, 0.8, color(0.5), 1.5, 0.5";
  Built plain("Ci = " + hair + ");");
  ASSERT_EQ(plain.list->getClosureCount(), 1);
  auto* h = plain.bsdf<KUtils::MaxHairBSDF>(0);
  // With no keyword the direction falls back to the normal, +z at this point.
  EXPECT_EQ(h->tangent, Vector(0, 0, 1));
  Built given("Ci = " + hair + ", \"hair_direction\", vector(1, 0, 0));");
  EXPECT_EQ(given.bsdf<KUtils::MaxHairBSDF>(0)->tangent, Vector(1, 0, 0));
}

// Two different results to keep apart: a shader that makes no closure still yields a list, fully
// transparent, while an engine without pools yields null.
TEST(Closures, NothingMadeIsAnEmptyTransparentListNoPoolsIsNone) {
  Built none("Ci = 0;");
  ASSERT_TRUE(none.list);
  EXPECT_EQ(none.list->getClosureCount(), 0);
  expectColor(none.list->getListTransparency(), Color(1.0f), "no closures");
  Material unprepared("Ci = diffuse(N);", false);
  Point p;
  EXPECT_EQ(unprepared.e.buildBSDF(p), nullptr);
}

// One closure of each of twelve calls, built on thread 1. Thirteen slots are in use because the
// list takes one as well, and thread 0 must show none.
TEST(Closures, ReleaseGivesEveryPoolBack) {
  Material m(
      "Ci = diffuse(N) + phong(N, 5) + kalo_blinn(N, 0.5, 0, 0) + ward(N, vector(1, 0, 0), 0.3, 0.1) + "
      "kalo_cooktorrance(N, 0.5) + microfacet_ggx(N, 0.3, 1.5) + reflection(N, 1.5) + refraction(N, 1.5) + "
      "emission() + kalo_light(1, 0) + kalo_hair(N, color(0.2), color(0), color(1), 0.9, 0.8, color(0.5), 0.5, 0.5) "
      "+ kalo_subsurface(1.3, 0, color(1), color(1));");
  Point p(1);
  KUtils::BSDFSampler* bsdf = m.e.buildBSDF(p);
  ASSERT_TRUE(bsdf);
  EXPECT_EQ(static_cast<GLSLBSDFList*>(bsdf)->getClosureCount(), 12);
  EXPECT_EQ(m.inUse(1), 13);
  EXPECT_EQ(m.inUse(0), 0);
  m.e.releaseBSDF(p, bsdf);
  // Each kind is checked by itself, so a failure names the pool that kept a slot.
  for (int kind = -1; kind < KUtils::closureKindCount; kind++) EXPECT_EQ(m.e.closurePools().inUse(kind, 1), 0) << kind;
}

// The direction points towards the surface and eta is the index beyond it over the one before it.
// An eta of 1 means no boundary and reflects nothing. For the dense side, sin 0.9 * 1.5 = 1.35 is
// above 1, so no refracted ray exists and all light is reflected.
TEST(Fresnel, DielectricReflectance) {
  struct Case {
    OSL::Vec3 d;
    float eta, expect;
  } cases[] = {
      {{0, 0, -1}, 1.5f, 0.04f},
      {{0, 0, -1}, 1.0f, 0.0f},
      // Past the critical angle from the dense side.
      {{0.9f, 0, -0.43588989f}, 1.0f / 1.5f, 1.0f},
      // Grazing: everything is reflected.
      {{1, 0, 0}, 1.5f, 1.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(KaloOSL::fresnelDielectric(c.d, OSL::Vec3{0, 0, 1}, c.eta), c.expect, 1e-6f) << c.eta;
  // 45 degrees into glass: the mean of (0.30335)^2 and (0.09204)^2.
  const float s = std::sqrt(0.5f);
  EXPECT_NEAR(KaloOSL::fresnelDielectric(OSL::Vec3{s, 0, -s}, OSL::Vec3{0, 0, 1}, 1.5f), 0.050246f, 1e-5f);
}

// Four threads build and release lists on one engine at once, each through a point with its own
// index. The 300 rounds make the pools reuse their slots, so a slot shared between threads or not
// given back would show.
TEST(MaterialThreads, EveryThreadShadesOnItsOwnPools) {
  Material m("Ci = 0.5 * diffuse(N) + reflection(N, 1.5);");
  std::vector<std::thread> workers;
  // Each worker writes only its own element, so no lock is needed, and the expectations wait until
  // all have joined.
  std::vector<int> bad(kThreads, 0);
  for (int t = 0; t < kThreads; t++)
    workers.emplace_back([&, t] {
      Point p(t);
      for (int i = 0; i < 300; i++) {
        auto* list = static_cast<GLSLBSDFList*>(m.e.buildBSDF(p));
        // The null test comes first so that the later terms never follow a null list.
        if (!list || list->getClosureCount() != 2 || std::fabs(list->record(0).color.r - 0.5f) > 1e-6f) bad[t]++;
        m.e.releaseBSDF(p, list);
      }
    });
  for (auto& w : workers) w.join();
  for (int t = 0; t < kThreads; t++) {
    EXPECT_EQ(bad[t], 0) << t;
    EXPECT_EQ(m.inUse(t), 0) << t;
  }
}

}  // namespace

// Out-of-range parameters are bounded on the way in: the index 1.3 becomes 1 and the phase 5
// becomes 0.99. The surface colour is not bounded, its blue of 2 arrives unchanged, and the weight
// of 0.5 does not appear in it.
TEST(Closures, SubsurfaceReachesItsBSDFBounded) {
  Material m("Ci = 0.5 * kalo_subsurface(1.3, 5, color(0.1, 0.2, 0.4), color(0.9, 0.6, 2));");
  Point p(1);
  KUtils::BSDFSampler* bsdf = m.e.buildBSDF(p);
  ASSERT_TRUE(bsdf);
  auto* list = static_cast<GLSLBSDFList*>(bsdf);
  ASSERT_EQ(list->getClosureCount(), 1);
  const KUtils::GLSLClosureRecord& r = list->record(0);
  EXPECT_EQ(r.kind, KUtils::closureSubsurface);
  expectColor(r.color, KUtils::Color(0.9f, 0.6f, 2.0f), "the surface colour, not the weighted one");
  expectColor(list->getListTransparency(), KUtils::Color(0.0f), "opaque");
  auto* sss = static_cast<KUtils::GLSLFastSSS2BSDF*>(r.bsdf);
  EXPECT_EQ(sss->record.ior, 1.0f) << "the index is taken at most 1";
  EXPECT_EQ(sss->record.phaseG, 0.99f);
  // The reciprocal of the blue scatter radius: 1 / 0.4 = 2.5.
  EXPECT_NEAR(sss->coeffs.sigmaTr[2], 2.5f, 1e-5f) << "the scatter colour is the radius";
  m.e.releaseBSDF(p, bsdf);
  EXPECT_EQ(m.inUse(1), 0);
}
