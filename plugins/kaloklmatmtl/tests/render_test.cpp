// The render side: the renderer plug-in made for each render through the
// process's manager, its parameters, the BSDF requests it answers and the
// interface the material lends the core.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kalo/brdf.h"
#include "kalo/core.h"
#include "kalotest/runtimepaths.h"
#include "klmatmtl.h"
#include "klmattesting.h"
#include "krender/krendermtl.h"
#include "krender/log.h"
#include "materials_testing.h"
#include "max/shading/testshadecontext.h"
#include "pluginparams.h"
#include "scene_builder.h"

using namespace KaloKLmat;
using namespace KLmatTesting;

namespace {

TolmatMaterial* newMaterial(const std::string& path, const std::string& name) {
  auto* m = static_cast<TolmatMaterial*>(tolmatClassDesc().Create(FALSE));
  m->GetParamBlock(0)->SetValue(kFileName, 0, MSTR::FromUTF8(path).data());
  m->GetParamBlock(0)->SetValue(kMatName, 0, MSTR::FromUTF8(name).data());
  return m;
}

// The text of the newest kept parameter of that name.
std::string keptValue(const char* name) {
  const auto& kept = RendererLibraries::process().keptParameters();
  for (auto it = kept.rbegin(); it != kept.rend(); ++it)
    if (std::strcmp((*it)->getName(), name) == 0) {
      const char* v = (*it)->getString(0.0);
      EXPECT_EQ((*it)->getType(), KUtils::kParamString);
      return v ? v : "<null>";
    }
  return "<none>";
}

// A shading point on a surface facing up, seen straight from above.
KaloMaterialsTesting::TestContext headOn() {
  KaloMaterialsTesting::TestContext ctx;
  ctx.normal = KUtils::Vector(0, 0, 1);
  ctx.rayDir = KUtils::Vector(0, 0, -1);
  return ctx;
}

// The red of what a BRDF's glossy part gives a white light straight above,
// sampled with that density.
float glossyFromAbove(KUtils::BRDFSampler* brdf, const KUtils::KaloContext& ctx, float lightDensity) {
  KUtils::Color light(1.0f), second(1.0f);
  return brdf->eval(ctx, KUtils::Vector(0, 0, 1), light, second, lightDensity, KUtils::kEvalSpecular).r;
}

class KLmatRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder and a file whose names are not ASCII.
    path = writeMaterials(dir, "m\xc3\xa4t/\xe6\x9d\x90\xe8\xb3\xaa.klmat",
                          {material("Rot", KLmat::Kind::plastic, 0.8f, 0.1f, 0.1f),
                           material("Bl\xc3\xa4u", KLmat::Kind::diffuse, 0.1f, 0.2f, 0.8f)});
    ASSERT_FALSE(path.empty());
  }
  ProcessLibraries libraries{KALO_MTLKLMAT_DIR};
  KaloTest::TempFolder dir;
  std::string path;
  KUtils::KaloCore core;
};

}  // namespace

TEST_F(KLmatRender, BeginMakesThePluginWithUtf8ParametersAndEndDeletesIt) {
  TolmatMaterial* m = newMaterial(path, "Bl\xc3\xa4u");
  DefaultPluginManager* manager = RendererLibraries::process().getManager();
  KaloMaterialsTesting::TestContext ctx = headOn();
  EXPECT_EQ(m->getBSDF(ctx, 0), nullptr);  // outside a render
  m->renderBegin(0, &core);
  ASSERT_NE(m->getRenderPlugin(), nullptr);
  EXPECT_STREQ(m->getRenderPlugin()->getPluginDescName(), "MtlKLmat");
  EXPECT_EQ(manager->enumPlugins(nullptr), 1);
  EXPECT_EQ(keptValue("filename"), path);
  EXPECT_EQ(keptValue("mtlname"), "Bl\xc3\xa4u");
  // The plug-in found the file by that path and the material by that name:
  // a Lambert surface of its colour, with no glossy light.
  KUtils::BSDFSampler* b = m->getBSDF(ctx, 0);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->getBRDF(0), nullptr);
  KUtils::Color white(1.0f), light(1.0f), second(1.0f);
  const KUtils::Color diffuse = b->getBRDF(0)->getDiffuseColor(white);
  EXPECT_FLOAT_EQ(diffuse.r, 0.1f);
  EXPECT_FLOAT_EQ(diffuse.b, 0.8f);
  EXPECT_EQ(b->getBRDF(0)->eval(ctx, ctx.normal, light, second, 1e18f, KUtils::kEvalSpecular), KUtils::Color(0.0f));
  m->releaseBSDF(ctx, b);
  m->renderEnd(&core);
  EXPECT_EQ(m->getRenderPlugin(), nullptr);
  EXPECT_EQ(manager->enumPlugins(nullptr), 0);
  EXPECT_EQ(m->getBSDF(ctx, 0), nullptr);
  m->releaseBSDF(ctx, nullptr);  // nothing to forward to
  m->DeleteMe();
}

TEST_F(KLmatRender, TheNextRenderGetsTheChangedParameters) {
  TolmatMaterial* m = newMaterial(path, "Rot");
  KaloMaterialsTesting::TestContext ctx = headOn();
  m->renderBegin(0, &core);
  KUtils::BSDFSampler* b = m->getBSDF(ctx, 0);
  ASSERT_NE(b, nullptr);
  // The plastic: a glossy coat over the diffuse base, which keeps what the
  // coat does not reflect.
  KUtils::Color white(1.0f);
  const KUtils::Color diffuse = b->getBRDF(0)->getDiffuseColor(white);
  EXPECT_GT(diffuse.r, 0.7f);
  EXPECT_LT(diffuse.r, 0.8f);
  EXPECT_GT(glossyFromAbove(b->getBRDF(0), ctx, 1e18f), 0.0f);
  m->releaseBSDF(ctx, b);
  m->renderEnd(&core);
  m->GetParamBlock(0)->SetValue(kMatName, 0, u"Nicht da");
  m->renderBegin(0, &core);
  EXPECT_EQ(keptValue("mtlname"), "Nicht da");
  EXPECT_EQ(RendererLibraries::process().keptParameterCount(), 4);
  // A name the file does not hold: the plug-in hands out nothing.
  EXPECT_EQ(m->getBSDF(ctx, 0), nullptr);
  m->renderEnd(&core);
  m->DeleteMe();
}

TEST_F(KLmatRender, AGlossyLightSampleLeavesTheLobesOwnRaysTheirShare) {
  // The core weighs a reflected ray that meets a light by the power
  // heuristic whether or not the render asks for MIS (this context's light
  // manager asks for none): a light sample of the coat must leave that share
  // to the rays, or the light is counted twice.
  TolmatMaterial* m = newMaterial(path, "Rot");
  KaloMaterialsTesting::TestContext ctx = headOn();
  m->renderBegin(0, &core);
  KUtils::BSDFSampler* b = m->getBSDF(ctx, 0);
  ASSERT_NE(b, nullptr);
  const float point = glossyFromAbove(b->getBRDF(0), ctx, 1e18f);
  const float wide = glossyFromAbove(b->getBRDF(0), ctx, 2.0f);
  const float narrow = glossyFromAbove(b->getBRDF(0), ctx, 1e6f);
  EXPECT_GT(point, 0.0f);
  EXPECT_LT(wide, 0.01f * point);    // a large light: the coat's rays find it
  EXPECT_GT(narrow, 0.99f * point);  // a small one: its samples do
  EXPECT_LE(narrow, point);
  m->releaseBSDF(ctx, b);
  m->renderEnd(&core);
  m->DeleteMe();
}

TEST_F(KLmatRender, OnlyTheFirstMaterialLendsItsInterface) {
  TolmatMaterial* a = newMaterial(path, "Rot");
  TolmatMaterial* b = newMaterial(path, "Bl\xc3\xa4u");
  EXPECT_EQ(core.getInterface(KUtils::kIdPluginRenderer), nullptr);
  a->renderBegin(0, &core);
  b->renderBegin(0, &core);
  auto* lent = static_cast<KUtils::KaloPluginRendererInterface*>(core.getInterface(KUtils::kIdPluginRenderer));
  ASSERT_EQ(lent, static_cast<KUtils::KaloPluginRendererInterface*>(a));
  EXPECT_STREQ(lent->getInterfaceName(), "EXT_PLUGIN_RENDERER");
  EXPECT_EQ(lent->getPlugin(), nullptr);
  EXPECT_EQ(lent->getPluginManager(), RendererLibraries::process().getManager());
  // Each has its own plug-in.
  EXPECT_NE(a->getRenderPlugin(), b->getRenderPlugin());
  EXPECT_EQ(RendererLibraries::process().getManager()->enumPlugins(nullptr), 2);
  // The second cannot take back what the first lent.
  b->renderEnd(&core);
  EXPECT_EQ(core.getInterface(KUtils::kIdPluginRenderer), lent);
  a->renderEnd(&core);
  EXPECT_EQ(core.getInterface(KUtils::kIdPluginRenderer), nullptr);
  a->DeleteMe();
  b->DeleteMe();
}

TEST(KLmatRenderWithoutLibrary, NoMaterialPluginRendersNothing) {
  ProcessLibraries libraries(nullptr);
  KUtils::KaloCore core;
  TolmatMaterial* m = newMaterial("/no/such.klmat", "x");
  m->renderEnd(&core);  // without a render: nothing
  m->renderBegin(0, &core);
  EXPECT_EQ(m->getRenderPlugin(), nullptr);
  KaloMaterialsTesting::TestContext ctx;
  EXPECT_EQ(m->getBSDF(ctx, 0), nullptr);
  m->frameBegin(0, &core);
  m->frameEnd(&core);
  m->renderEnd(&core);
  // The interface was lent all the same; a render that made no plug-in
  // ends without taking it back.
  EXPECT_EQ(RendererLibraries::process().keptParameterCount(), 0);
  m->DeleteMe();
}

// Why a material renders as nothing goes to the render's log, naming the
// variable and what it should point to: unset, or naming folders without
// the renderer's material library.
TEST(KLmatRenderWithoutLibrary, TheLogSaysWhichVariableToSetAndToWhat) {
  KaloTest::TempFolder empty;
  struct Case {
    const char* folders;
    std::string says;
  } cases[] = {
      {nullptr, variable() +
                    " is not set: set it to the renderer's plug-in folder (folders separated by ':' or ';'), the "
                    "one that holds kalo_mtlklmat.so"},
      {empty.path.c_str(), "kalo_mtlklmat.so was not loaded from the folders " + variable() + " names (\"" +
                               empty.path + "\"): it should name the renderer's plug-in folder"},
  };
  for (const Case& c : cases) {
    ProcessLibraries libraries(c.folders);
    KUtils::KaloLog log;
    log.setEchoLevel(-1);
    KUtils::setKaloProgressCallback(&log);
    KUtils::KaloCore core;
    TolmatMaterial* m = newMaterial("/no/such.klmat", "x");
    m->renderBegin(0, &core);
    m->renderEnd(&core);
    KUtils::setKaloProgressCallback(nullptr);
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u) << c.says;
    EXPECT_EQ(messages[0].text, m->GetFullName().ToUTF8() + "  --  the material file cannot be rendered: " + c.says);
    m->DeleteMe();
  }
}

TEST_F(KLmatRender, AQuadRendersInTheFilesColour) {
  TolmatMaterial* m = newMaterial(path, "Bl\xc3\xa4u");
  Interval v = FOREVER;
  m->Update(0, v);
  KaloMaterialsTesting::TestRender r;
  r.light.position = KUtils::Vector(0.0f, -1000.0f, 300.0f);
  r.light.intensity = 1.09e6f;
  r.add(m);
  KUtils::KaloMeshDesc quad =
      KUtils::testing::makeQuad(KUtils::Vector(-1, 0, -1), KUtils::Vector(2, 0, 0), KUtils::Vector(0, 0, 2));
  quad.shadeable = r.shadeable(m);
  r.scene.addMesh(quad);
  const std::vector<float> img = r.render();
  ASSERT_FALSE(img.empty());
  const KUtils::Color c = r.mean(img, 16, 16, 32, 32);
  // Lambert of (0.1, 0.2, 0.8): the channels keep the colour's ratios.
  ASSERT_GT(c.b, 0.01f);
  EXPECT_NEAR(c.r / c.b, 0.125f, 0.01f);
  EXPECT_NEAR(c.g / c.b, 0.25f, 0.01f);
  m->DeleteMe();
}

TEST(KLmatFurnace, WhiteMaterialsUnderAWhiteSkyNeitherGainNorLoseMuch) {
  // A white sphere under a sky of radiance 1 and nothing else: every
  // material reflects (or lets through) at most what comes in, and the
  // smooth ones nearly all of it. A light counted both by its samples and by
  // the lobes' rays shows above 1.
  struct Case {
    const char* name;
    KLmat::Kind kind;
    float glossiness;
    float least;
  } cases[] = {
      {"lambert", KLmat::Kind::diffuse, 0.0f, 0.98f},
      {"plastic", KLmat::Kind::plastic, 0.6f, 0.95f},
      {"shiny_plastic", KLmat::Kind::plastic, 0.95f, 0.97f},
      // GGX without its multiple scattering loses a few per cent.
      {"metal", KLmat::Kind::metal, 0.6f, 0.92f},
      {"mirror", KLmat::Kind::mirror, 1.0f, 0.99f},
      {"glass", KLmat::Kind::glass, 1.0f, 0.99f},
      {"rough_glass", KLmat::Kind::glass, 0.5f, 0.85f},
  };
  ProcessLibraries libraries{KALO_MTLKLMAT_DIR};
  KaloTest::TempFolder dir;
  std::vector<KLmat::Material> ms;
  for (const Case& c : cases) {
    KLmat::Material m = material(c.name, c.kind, 1.0f, 1.0f, 1.0f);
    m.glossiness = c.glossiness;
    ms.push_back(m);
  }
  const std::string path = writeMaterials(dir, "white.klmat", ms);
  ASSERT_FALSE(path.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TolmatMaterial* m = newMaterial(path, c.name);
    Interval v = FOREVER;
    m->Update(0, v);
    {
      KaloMaterialsTesting::TestRender r;
      r.width = r.height = 24;
      r.core.getSettings().pixelSubdivs = 3;
      r.core.getSettings().lightSubdivs = 4;
      r.core.getSettings().maxRayDepth = 12;
      r.light.intensity = 0.0f;
      r.dome.color = KUtils::Color(1.0f);
      r.dome.intensity = 1.0f;
      r.scene.addLight(&r.dome, &r.dome);
      r.add(m);
      ASSERT_GE(r.addSphere(0, 0, 0, 1.0, KUtils::getKRenderMtl(m), m), 0);
      r.camera(KUtils::Vector(0, -6, 0), KUtils::Vector(0, 0, 0), 12.0f);
      const std::vector<float> img = r.render();
      ASSERT_FALSE(img.empty());
      KUtils::Color se;
      // The sphere's middle, away from the silhouette.
      const KUtils::Color mean = r.mean(img, 8, 8, 16, 16, &se);
      for (int k = 0; k < 3; ++k) {
        EXPECT_LE(mean[k], 1.0f + 4.0f * se[k] + 0.01f) << k;
        EXPECT_GE(mean[k], c.least) << k;
      }
      for (std::size_t i = 0; i < img.size(); ++i) ASSERT_TRUE(std::isfinite(img[i]) && img[i] >= 0.0f) << i;
    }
    m->DeleteMe();
  }
}

TEST_F(KLmatRender, HostShadingOnlyDuringARender) {
  TolmatMaterial* m = newMaterial(path, "Rot");
  TestShadeContext sc;
  sc.out.c = Color(0.3f, 0.4f, 0.5f);
  sc.out.t = Color(0.2f, 0.2f, 0.2f);
  // No render of the renderer: the context is left as it was.
  m->Shade(sc);
  EXPECT_EQ(sc.out.c, Color(0.3f, 0.4f, 0.5f));
  EXPECT_EQ(sc.out.t, Color(0.2f, 0.2f, 0.2f));
  // During one, another renderer's context shades black.
  m->renderBegin(0, &core);
  m->Shade(sc);
  EXPECT_EQ(sc.out.c, Color(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(sc.out.t, Color(0.0f, 0.0f, 0.0f));
  m->renderEnd(&core);
  m->DeleteMe();
}

// The calls the material makes of the renderer plug-in, in their order,
// through a material library that records them.
TEST(KLmatRenderCalls, EveryCallReachesThePluginInItsOrder) {
  ProcessLibraries libraries(KALO_KLMAT_RECORDING_DIR);
  TolmatMaterial* m = newMaterial("/m\xc3\xa4t/x.klmat", "Rot");
  DefaultPluginManager* manager = RendererLibraries::process().getManager();
  using LogFunc = const char* (*)();
  auto log = reinterpret_cast<LogFunc>(manager->getLibraryProcAddress("kalo_mtlklmat.so", "recordingLog"));
  auto clear = reinterpret_cast<void (*)()>(manager->getLibraryProcAddress("kalo_mtlklmat.so", "clearRecordingLog"));
  ASSERT_NE(log, nullptr);
  ASSERT_NE(clear, nullptr);
  KUtils::KaloCore core;
  KaloMaterialsTesting::TestContext ctx;
  m->renderBegin(0, &core);
  EXPECT_STREQ(log(),
               "setup(0);setParameter(filename=/m\xc3\xa4t/x.klmat);setParameter(mtlname=Rot);"
               "loader.renderBegin;renderBegin;sub.renderBegin;");
  clear();
  m->frameBegin(0, &core);
  KUtils::BSDFSampler* b = m->getBSDF(ctx, 5);
  EXPECT_EQ(b, reinterpret_cast<KUtils::BSDFSampler*>(0x1234));
  m->releaseBSDF(ctx, b);
  m->frameEnd(&core);
  EXPECT_STREQ(log(), "frameBegin;sub.frameBegin;newBSDF(5);deleteBSDF(same);frameEnd;sub.frameEnd;");
  clear();
  // The further plug-ins are the loader's: they get no renderEnd.
  m->renderEnd(&core);
  EXPECT_STREQ(log(), "renderEnd;loader.renderEnd;deleted;");
  clear();
  m->frameBegin(0, &core);
  m->renderEnd(&core);
  EXPECT_STREQ(log(), "");
  m->DeleteMe();
}
