// The DarkTree material's render side: the engine's start (once, retried
// after a failure), its absence, the unit scale, the UVW generator, what a
// shading point asks of the engine and the BSDF it fills (layers, sides,
// the glass's spawned rays), a white furnace, and many render threads on
// one engine handle.
// kalo-test: threads SimbiontThreads
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <thread>

#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/render.h"
#include "kalo/volume.h"
#include "kalotest/runtimepaths.h"
#include "krender/log.h"
#include "materials_testing.h"
#include "max/core/interface.h"
#include "simbiont_testing.h"

namespace {

using namespace KaloSimbiont;
using KaloMaterialsTesting::TestContext;
using KUtils::Vector;
using SimbiontTesting::FakeEngineScope;
using SimbiontTesting::materialReading;
using SimbiontTesting::update;
using KColor = KUtils::Color;

// The smallest shader the tests need: one float tweak, so a material that reads it has one used
// slot and the rest inactive.
const char* const kPlain = "// Plain\nTweaker\nTweak : IF_FLOAT\nName: amount\nDefault: 0.5\n";

// Shared ground for the tests on a material between renderBegin and renderEnd. The engine folder,
// the progress callback and the master scale are process-wide, so TearDown puts them back for
// whichever test runs next.
class SimbiontRender : public ::testing::Test {
 protected:
  void SetUp() override {
    log.setEchoLevel(-1);
    core.setNumThreads(2);
    core.setProgressCallback(&log);
    KUtils::setKaloProgressCallback(&log);
    // The components beside the engine library (a fake engine's calls go
    // to the test's own table).
    setEngineFolder(KALO_DTEWRAPPER_DIR);
    ctx.core = &core;
    // A flat point seen head on: the ray runs down the normal. Of the coordinates below, 1/3 has
    // no exact float, so a hit point restored from a float copy would differ from the double that
    // was there.
    ctx.normal = ctx.origNormal = ctx.gnormal = Vector(0.0f, 0.0f, 1.0f);
    ctx.rayDir = Vector(0.0f, 0.0f, -1.0f);
    ctx.hitPoint[0] = 0.25;
    ctx.hitPoint[1] = -0.5;
    ctx.hitPoint[2] = 1.0 / 3.0;
    // The key that tells one intersection from another. A test that changes the fake's values
    // raises it first, or the bump and opacity of the earlier evaluation may come back from the
    // cache.
    ctx.dmcKey = 77;
  }
  void TearDown() override {
    // A test may have ended the render itself, so renderEnd has to bear a second call on the same
    // material. It comes before DeleteMe so that no material is deleted in mid-render.
    for (SkeletonMaterial* m : made) {
      m->renderEnd(&core);
      m->DeleteMe();
    }
    // The engine goes after the materials that hold its instances.
    fakeScope.reset();
    // The log is a member of this fixture and dies with it, so the global callback must let go of
    // it here.
    KUtils::setKaloProgressCallback(nullptr);
    GetCOREInterface()->SetMasterScaleMetres(0.0254f);
    setEngineFolder("");
  }
  // Reads, updates and begins a material, the normal path into a render. The file name takes its
  // number from the size of made before the push, so the files are s0.dsts, s1.dsts and so on. The
  // material is listed before update and renderBegin, which leaves it to TearDown even if a later
  // check ends the test early.
  SkeletonMaterial* begin(const std::string& text = kPlain) {
    SkeletonMaterial* m = materialReading(dir.write("s" + std::to_string(made.size()) + ".dsts", text));
    made.push_back(m);
    update(m);
    m->renderBegin(0, &core);
    return m;
  }
  // Digs the layered BSDF out of what getBSDF or evaluate returned: the outermost sampler is the
  // bump, and it wraps the MyBSDF. The casts are unchecked, so pass nothing else here, no null,
  // and no BSDF already released.
  MyBSDF* bsdfOf(KUtils::BSDFSampler* b) {
    auto* bump = static_cast<KUtils::BumpBRDFSampler*>(b);
    return static_cast<MyBSDF*>(static_cast<KUtils::LayeredBSDF*>(bump->wrappedBSDF));
  }
  // An engine of the test's own for the rest of the test.
  FakeEngineScope& useFake() {
    fakeScope = std::make_unique<FakeEngineScope>();
    return *fakeScope;
  }
  std::unique_ptr<FakeEngineScope> fakeScope;
  KaloTest::TempFolder dir{"simbiont"};
  KUtils::KaloCore core;
  KUtils::KaloLog log;
  TestContext ctx;
  // The materials TearDown ends and deletes. A test that calls DeleteMe itself must keep its
  // material out of this list, or it would be deleted twice.
  std::vector<SkeletonMaterial*> made;
};

// ---- the engine's start

TEST_F(SimbiontRender, AFailedStartIsRememberedAndTriedAgainNextRender) {
  // Three render begins on one material: the first start throws, the second succeeds and the third
  // finds the engine running. The counters at the end tell the three apart.
  FakeEngineScope& fake = useFake();
  fake.engine.rebuildThrows = true;
  SkeletonMaterial* m = begin();
  EXPECT_FALSE(engineStarted());
  // A failed start leaves the material without a shader and without an instance, which is the
  // state that leads to the default surface.
  EXPECT_EQ(m->instance.shaderType, 0);
  EXPECT_EQ(m->instance.engine, nullptr);
  EXPECT_TRUE(log.contains("Failed to build the DarkTree components"));
  EXPECT_TRUE(log.contains("failed to load."));
  EXPECT_FALSE(log.contains("DarkTree engine initialized"));
  m->renderEnd(&core);
  fake.engine.rebuildThrows = false;
  m->renderBegin(0, &core);
  EXPECT_TRUE(engineStarted());
  // One call that threw and one that went through: the failure did not block the second attempt.
  EXPECT_EQ(fake.engine.rebuildCalls.load(), 2);
  EXPECT_EQ(m->instance.shaderType, 4);
  EXPECT_TRUE(log.contains("DarkTree engine initialized with components from"));
  EXPECT_TRUE(log.contains("DarkTree engine instance created"));
  // Once started it is not started again.
  m->renderEnd(&core);
  m->renderBegin(0, &core);
  // Two starts, the failed one and the good one; the third render begin adds none. Instances are
  // counted apart from that: the second and third renders each create one, and the renderEnd
  // between them destroys the first of the two.
  EXPECT_EQ(fake.engine.initializeCalls.load(), 2);
  EXPECT_EQ(fake.engine.addCalls.load(), 2);
  EXPECT_EQ(fake.engine.creates.load(), 2);
  EXPECT_EQ(fake.engine.destroys.load(), 1);
}

// The renderer begins materials before it updates them: render begin reads
// the shader itself.
TEST_F(SimbiontRender, RenderBeginReadsTheShaderBeforeAnyUpdate) {
  FakeEngineScope& fake = useFake();
  // Built by hand instead of through begin(), which would call update and hide what is tested
  // here.
  SkeletonMaterial* m = materialReading(dir.write("first.dsts", kPlain));
  made.push_back(m);
  m->renderBegin(0, &core);
  ASSERT_FALSE(fake.engine.loaded.empty());
  EXPECT_EQ(fake.engine.loaded.back(), dir.file("first.dsts"));
  EXPECT_EQ(m->instance.usedSlots, 1);
  EXPECT_EQ(m->instance.shaderType, 4);
}

// A start that fails at its first step must stop there: no component folder is added and no
// instance is created, yet getBSDF still has to return a surface.
TEST_F(SimbiontRender, FailuresOfTheStartAreLogged) {
  FakeEngineScope& fake = useFake();
  fake.engine.initializeFails = true;
  SkeletonMaterial* m = begin();
  EXPECT_TRUE(log.contains("Failed to initialize DarkTree engine"));
  EXPECT_FALSE(engineStarted());
  EXPECT_EQ(fake.engine.addCalls.load(), 0);
  EXPECT_EQ(fake.engine.creates.load(), 0);
  EXPECT_EQ(m->getBSDF(ctx, 0) != nullptr, true);
  // Every point then gets the default surface, without an engine call.
  EXPECT_TRUE(fake.engine.takeAsked().empty());
}

// A table with a null entry must be turned down as a whole when it is set, since a render thread
// would otherwise call through the null pointer in the middle of a render.
TEST_F(SimbiontRender, ATableThatLacksACallIsNoEngine) {
  FakeEngineScope& fake = useFake();
  EXPECT_EQ(engineApi(), &fake.table);
  DteApi partial = fake.table;
  partial.evaluate = nullptr;
  setEngineApi(&partial);
  EXPECT_NE(engineApi(), &partial);
  // The full table goes back before partial, a local, leaves the stack.
  setEngineApi(&fake.table);
}

// Type 4 is the one that counts as a usable shader; 2 and 0 are kept in shaderType as they are but
// reported as failures. Each row makes a new material.
TEST_F(SimbiontRender, ShaderTypesAreReported) {
  FakeEngineScope& fake = useFake();
  const struct {
    int type;
    const char* said;
  } rows[] = {{4, "\" loaded."}, {2, "\" is of invalid type."}, {0, "\" failed to load."}};
  for (const auto& r : rows) {
    // Without this a message from the row before could satisfy the check of this one.
    log.clear();
    fake.engine.type = r.type;
    SkeletonMaterial* m = begin();
    EXPECT_TRUE(log.contains(r.said)) << r.type;
    EXPECT_EQ(m->instance.shaderType, r.type);
    // The engine is given the resolved path and nothing else.
    ASSERT_FALSE(fake.engine.loaded.empty());
    EXPECT_EQ(fake.engine.loaded.back(), m->shaderPathUtf8);
    // The leading slash shows that an absolute path reached the engine, so loading does not hang
    // on the working directory.
    EXPECT_EQ(fake.engine.loaded.back()[0], '/');
  }
}

TEST_F(SimbiontRender, WithoutTheEngineLibraryTheDefaultSurfaceIsSaidOnce) {
  KaloTest::TempFolder empty("noengine");
  // A real folder without the library in it replaces the one from SetUp, before any render begin
  // has looked for the engine.
  setEngineFolder(empty.path);
  SkeletonMaterial* a = begin();
  SkeletonMaterial* b = begin();
  a->renderEnd(&core);
  a->renderBegin(0, &core);
  int said = 0;
  for (const auto& msg : log.messages()) said += msg.text.find("DarkTree engine not available") != std::string::npos;
  // There were three render begins, two on a and one on b, but one message: the notice belongs to
  // the process's engine and not to a material or a render.
  EXPECT_EQ(said, 1);
  PointChannels p;
  KUtils::BSDFSampler* bsdf = b->instance.evaluate(ctx, false, &p);
  ASSERT_NE(bsdf, nullptr);
  // The default surface: opaque red with an index of 1.55. The checks below follow the same
  // numbers from the point's channels into the BSDF.
  EXPECT_EQ(p.colour[0], 1.0f);
  EXPECT_EQ(p.colour[1], 0.0f);
  EXPECT_EQ(p.ior, 1.55f);
  MyBSDF* my = bsdfOf(bsdf);
  EXPECT_EQ(my->diffuseBRDF.diffuseColor, KColor(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(my->glassBRDF.ior, 1.55f);
  b->releaseBSDF(ctx, bsdf);
  setEngineFolder("");
}

TEST_F(SimbiontRender, TheRealEngineAddsItsComponentFolderOnce) {
  setEngineFolder(KALO_DTEWRAPPER_DIR);
  // Opening a library that is already loaded gives another reference to the same copy, static data
  // included. That is why the count read through this handle is the one the plugin's own calls
  // change.
  void* lib = ::dlopen(KALO_DTEWRAPPER_FILE, RTLD_NOW);
  ASSERT_NE(lib, nullptr);
  auto count = reinterpret_cast<Dte::ComponentFolderCountFn>(::dlsym(lib, "dteComponentFolderCount"));
  ASSERT_NE(count, nullptr);
  SkeletonMaterial* m = begin("Shader_Type: material\nTweaker\nChannel 0 constant 0.1 0.2 0.3\n");
  EXPECT_EQ(m->instance.shaderType, 4);
  // The count is taken as it stands and compared with itself after a second render. The library's
  // state can outlast a single test, so a fixed number would depend on which tests ran before.
  const int after = count();
  EXPECT_GE(after, 1);
  m->renderEnd(&core);
  m->renderBegin(0, &core);
  EXPECT_EQ(count(), after);
  PointChannels p;
  KUtils::BSDFSampler* b = m->instance.evaluate(ctx, false, &p);
  EXPECT_EQ(p.colour[2], 0.3f);
  m->releaseBSDF(ctx, b);
  // A refused file is logged with the engine's reason.
  SkeletonMaterial* bad = begin("Tweaker\nChannel 0 constant 1\n");
  EXPECT_EQ(bad->instance.shaderType, 0);
  EXPECT_TRUE(log.contains("wrong values"));
  ::dlclose(lib);
  setEngineFolder("");
}

// ---- unit scale and slots

TEST_F(SimbiontRender, UnitScale) {
  FakeEngineScope& fake = useFake();
  // Expected is the scene's metres per unit divided by the shader unit's length times its scale.
  // Row four: 1 / (0.001 * 4) = 250. Row two: 0.01 / (0.01 * 2) = 0.5. With the texture scale off,
  // or a shader scale of 0 that cannot be divided by, the answer is a fixed 0.0254. Unit 9,
  // outside the known ones, gives the same as unit 0.
  const struct {
    bool textureScale;
    float metres;
    int unit;
    float scale, expected;
  } rows[] = {{false, 0.01f, 4, 2.0f, 0.0254f}, {true, 0.01f, 4, 2.0f, 0.5f},   {true, 1.0f, 5, 1.0f, 1.0f},
              {true, 1.0f, 3, 4.0f, 250.0f},    {true, 1.0f, 6, 1.0f, 0.001f},  {true, 0.3048f, 1, 1.0f, 1.0f},
              {true, 0.0254f, 0, 1.0f, 1.0f},   {true, 0.0254f, 9, 1.0f, 1.0f}, {true, 1609.344f, 2, 1.0f, 1.0f},
              {true, 1.0f, 5, 0.0f, 0.0254f}};
  for (const auto& r : rows) {
    fake.engine.unit = r.unit;
    fake.engine.scale = r.scale;
    ASSERT_TRUE(GetCOREInterface()->SetMasterScaleMetres(r.metres));
    // The same file is written again in each round and the material is deleted at the end of the
    // loop, so it does not go into made.
    SkeletonMaterial* m = materialReading(dir.write("u.dsts", kPlain));
    m->GetParamBlock(0)->SetValue(kUseTextureScale, 0, r.textureScale ? 1 : 0);
    update(m);
    m->renderBegin(0, &core);
    // The tolerance is relative because the expected values run from 0.001 to 250.
    EXPECT_NEAR(m->instance.unitScale, r.expected, r.expected * 1e-6f) << r.unit << " " << r.metres;
    m->renderEnd(&core);
    m->DeleteMe();
  }
}

// The record the engine reads: the point in the shader's units, the
// normal on the outer side, the footprint, the bump factor, the frame, the
// camera-distance fraction, and the tweaks' current values by tag.
TEST_F(SimbiontRender, TheInputRecordAndTheTweakList) {
  FakeEngineScope& fake = useFake();
  fake.engine.unit = Dte::kMetres;
  // The engine answers the outer normal it is given unbent.
  fake.engine.values[21][2] = -1.0f;
  // Half a metre per scene unit with a shader in metres gives a unit scale of 0.5, so the hit
  // point's x of 0.25 reaches the engine as 0.125.
  ASSERT_TRUE(GetCOREInterface()->SetMasterScaleMetres(0.5f));
  // Five tweaks of which three can be passed: the third has a name the engine does not know, and
  // the fourth a type that does not fit.
  const std::string text =
      "Tweaker\nTweak : IF_PERCENT\nName: amount\nDefault: 0.25\nTweak : IF_BOOL\nName: count\n"
      "Default: 1\nTweak : IF_FLOAT\nName: unknown\nDefault: 3\nTweak : IF_INT\nName: other\n"
      "Default: 5\nTweak : IF_COLOR\nName: tint\nDefault: 255, 0, 0\n";
  SkeletonMaterial* m = materialReading(dir.write("in.dsts", text));
  made.push_back(m);
  IParamBlock2* pb = m->GetParamBlock(0);
  pb->SetValue(kMappingType, 0, 1);
  pb->SetValue(kBumpScale, 0, 2.0f);
  pb->SetValue(kCameraNear, 0, 1.0f);
  pb->SetValue(kCameraFar, 0, 5.0f);
  // Overrides the file's default of 0.25, so the 0.625 seen further down proves that the current
  // value is sent and not the default.
  m->GetParamBlock(1)->SetValue(tweakParam(0, 1), 0, 0.625f);
  update(m);
  m->renderBegin(0, &core);
  EXPECT_EQ(m->instance.usedSlots, 5);
  // The unknown name keeps its slot with the tag -1, and the unfit type keeps its slot with the
  // input kind 0. Slots are not closed up, so the colour after them is still slot 4.
  EXPECT_EQ(m->instance.accessTags[2], -1);
  EXPECT_EQ(m->instance.inputKinds[3], 0);
  EXPECT_EQ(m->instance.inputKinds[4], 5);
  core.getFrameData()->frameNumber = 12;
  core.getFrameData()->camToWorld.offs[0] = 0.25;
  core.getFrameData()->camToWorld.offs[1] = -0.5;
  core.getFrameData()->camToWorld.offs[2] = 1.0 / 3.0 + 3.0;  // 3 units above the point
  // The context's normal faces the viewer. On the back side the outer normal is its opposite,
  // hence the -1 expected in the record.
  ctx.backSide = 1;
  ctx.dPdx = Vector(0.02f, 0.0f, 0.0f);
  ctx.dPdy = Vector(0.0f, 0.04f, 0.0f);
  KUtils::BSDFSampler* b = m->getBSDF(ctx, 0);
  // A copy, because the next evaluation overwrites the fake's last input.
  const Dte::Input in = fake.engine.lastInput;
  EXPECT_EQ(in.point[0], float(0.25) * 0.5f);
  EXPECT_EQ(in.point[1], -0.5f * 0.5f);
  // The engine sees the surface's outer side.
  EXPECT_EQ(in.normal[2], -1.0f);
  EXPECT_FLOAT_EQ(in.filterSize, 0.02f * 0.5f);
  EXPECT_FLOAT_EQ(in.bumpFactor, 0.4f);
  EXPECT_EQ(in.frame, 12.0f);
  // The camera is 3 units away in a range from 1 to 5: (3 - 1) / (5 - 1) = 0.5.
  EXPECT_FLOAT_EQ(in.cameraFraction, 0.5f);
  EXPECT_EQ(in.direction[2], -1.0f);
  EXPECT_EQ(in.reserved[0], 0);
  EXPECT_EQ(in.reserved[1], 0);
  PointChannels asked;
  ctx.dmcKey++;
  m->releaseBSDF(ctx, b);
  b = m->instance.evaluate(ctx, false, &asked);
  // The engine answered -1 along z, on the outer side. The result is turned back to the side being
  // shaded, so the bumped normal points along +z again.
  EXPECT_EQ(asked.bumped.z, 1.0f);
  // Tags -1 and types outside the table are not passed.
  ASSERT_EQ(fake.engine.lastTweaks.size(), 3u);
  EXPECT_EQ(fake.engine.lastTweaks[0].first, 7);
  EXPECT_EQ(fake.engine.lastTweaks[0].second, 0.625f);
  EXPECT_EQ(fake.engine.lastTweaks[1].first, 8);
  // A bool tweak travels as an integer, so its value is looked up in the list of ints.
  EXPECT_EQ(fake.engine.lastInts[1], 1);
  EXPECT_EQ(fake.engine.lastTweaks[2].first, 9);
  // The file gives colours from 0 to 255 and the engine gets them from 0 to 1, so 255 arrives as
  // 1.
  EXPECT_EQ(fake.engine.lastTweaks[2].second, 1.0f);
  m->releaseBSDF(ctx, b);
  // Beyond the far distance the fraction stops at 1; without a range it is 0.
  core.getFrameData()->camToWorld.offs[2] = 100.0;
  ctx.dmcKey++;
  b = m->getBSDF(ctx, 0);
  EXPECT_EQ(fake.engine.lastInput.cameraFraction, 1.0f);
  m->releaseBSDF(ctx, b);
  // Near and far are now both 1. The range is empty, and dividing by its length has to be avoided.
  // The new value takes effect through update().
  pb->SetValue(kCameraFar, 0, 1.0f);
  update(m);
  ctx.dmcKey++;
  b = m->getBSDF(ctx, 0);
  EXPECT_EQ(fake.engine.lastInput.cameraFraction, 0.0f);
  m->releaseBSDF(ctx, b);
}

TEST_F(SimbiontRender, SlotsBoundByTheEnginesTypes) {
  useFake();
  SkeletonMaterial* m = begin(kPlain);
  EXPECT_EQ(m->instance.usedSlots, 1);
  EXPECT_EQ(m->instance.accessTags[0], 7);
  EXPECT_EQ(m->instance.inputKinds[0], 1);
  EXPECT_EQ(m->instance.slotNames[0], "amount");
  // Compared through the cast because the interface is a base of the tweak, and a base may lie at
  // another address than the object itself.
  EXPECT_EQ(m->instance.floatInputs[0], static_cast<KUtils::TextureFloatInterface*>(&m->tweaks[0]));
  EXPECT_EQ(m->instance.slotActive[1], 0);
}

// ---- UVW generator

TEST_F(SimbiontRender, UVWOfWorldMappingWithAnOffset) {
  useFake();
  SkeletonMaterial* m = materialReading(dir.write("w.dsts", kPlain));
  made.push_back(m);
  m->GetParamBlock(0)->SetValue(kMappingType, 0, 1);
  m->GetParamBlock(0)->SetValue(kMappingOffset, 0, Point3(1, 2, 3));
  update(m);
  const Vector p = ctx.getHitPoint();
  const Vector u = m->uvwAt(ctx);
  // uvwAt divides the position by 40 before adding the offset, so x is 0.25 / 40 + 1 = 1.00625.
  // The transform further down leaves out that division and gives 0.25 + 1 = 1.25.
  EXPECT_FLOAT_EQ(u.x, p.x / 40.0f + 1.0f);
  EXPECT_FLOAT_EQ(u.y, p.y / 40.0f + 2.0f);
  EXPECT_FLOAT_EQ(u.z, p.z / 40.0f + 3.0f);
  KUtils::Matrix M;
  Vector q;
  ASSERT_TRUE(m->uvwTransformAt(ctx, M, q));
  EXPECT_FLOAT_EQ(q.x, p.x + 1.0f);
  EXPECT_FLOAT_EQ(q.z, p.z + 3.0f);
  EXPECT_EQ(M, KUtils::Matrix::identity());
  const Vector f = m->uvwFilterSize(ctx);
  EXPECT_EQ(f.x, 0.01f);
  EXPECT_EQ(f.z, 0.01f);
  // Tiling scales the axes, not the offset; the angle turns about Z.
  m->GetParamBlock(0)->SetValue(kMappingTiling, 0, Point3(2, 2, 2));
  update(m);
  ASSERT_TRUE(m->uvwTransformAt(ctx, M, q));
  // The point is scaled first and the offset added afterwards: 0.25 * 2 + 1 = 1.5. Scaling the
  // offset as well would give 2.5.
  EXPECT_FLOAT_EQ(q.x, p.x * 2.0f + 1.0f);
  EXPECT_FLOAT_EQ(M.getRow(1).y, 2.0f);
  EXPECT_EQ(m->GetInterface(Interface_ID(0, 0)), nullptr);
  EXPECT_EQ(static_cast<KUtils::UVWGenInterface*>(m)->getInterfaceID(), 2014021801u);
  EXPECT_STREQ(static_cast<KUtils::UVWGenInterface*>(m)->getInterfaceName(), "EXT_UVWGEN");
}

// A tiling of 0 flattens the mapping to a matrix without an inverse. Normals and directions have
// to come through for each of the three mapping types without a division by zero turning them into
// NaN or infinity.
TEST_F(SimbiontRender, DegenerateMappingsGiveFiniteResults) {
  FakeEngineScope& fake = useFake();
  fake.engine.values[21][0] = 0.3f;
  fake.engine.values[21][2] = 0.9f;
  fake.engine.values[11][0] = 1.0f;  // anisotropy: the direction goes through the inverse too
  fake.engine.values[12][0] = 1.0f;
  for (int type : {0, 1, 2}) {
    SkeletonMaterial* m = materialReading(dir.write("d.dsts", kPlain));
    made.push_back(m);
    m->GetParamBlock(0)->SetValue(kMappingType, 0, type);
    m->GetParamBlock(0)->SetValue(kMappingTiling, 0, Point3(0, 0, 0));
    update(m);
    m->renderBegin(0, &core);
    ctx.dmcKey++;
    PointChannels p;
    KUtils::BSDFSampler* b = m->instance.evaluate(ctx, false, &p);
    ASSERT_NE(b, nullptr);
    const Dte::Input in = fake.engine.lastInput;
    for (int k = 0; k < 3; k++) {
      EXPECT_TRUE(std::isfinite(in.point[k]) && std::isfinite(in.normal[k]) && std::isfinite(in.direction[k])) << type;
      EXPECT_TRUE(std::isfinite(p.bumped[k]) && std::isfinite(p.anisoDir[k])) << type;
      // Evaluating works on the context it is given, so the normal left behind is checked as well
      // as the results.
      EXPECT_TRUE(std::isfinite(ctx.normal[k]));
    }
    EXPECT_TRUE(std::isfinite(in.filterSize));
    // Still a direction of length 1, not the zero vector that a collapsed matrix would leave.
    EXPECT_NEAR(p.bumped.length(), 1.0f, 1e-5f);
    m->releaseBSDF(ctx, b);
  }
}

// ---- the shading point

TEST_F(SimbiontRender, WithoutAMaterialShaderTheDefaultSurfaceAndNoEngineCall) {
  FakeEngineScope& fake = useFake();
  fake.engine.type = 2;
  SkeletonMaterial* m = begin();
  PointChannels p;
  KUtils::BSDFSampler* b = m->instance.evaluate(ctx, false, &p);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(fake.engine.takeAsked().empty());
  EXPECT_EQ(m->instance.engineCalls.load(), 0);
  MyBSDF* my = bsdfOf(b);
  EXPECT_EQ(my->diffuseBRDF.diffuseColor, KColor(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(my->mirrorBRDF.reflectColor, KColor(0.0f));
  EXPECT_EQ(my->diffuseBRDF.transparency, KColor(0.0f));
  EXPECT_EQ(my->lightBSDF.emission, KColor(0.0f));
  EXPECT_EQ(my->glassBRDF.ior, 1.55f);
  m->releaseBSDF(ctx, b);
  // Nothing outside a render; a null BSDF is let go of quietly.
  m->renderEnd(&core);
  EXPECT_EQ(m->getBSDF(ctx, 0), nullptr);
  // Callers may hand back what getBSDF returned without testing it, and outside a render that is
  // null.
  m->releaseBSDF(ctx, nullptr);
}

TEST_F(SimbiontRender, ChannelsAskedPerPoint) {
  FakeEngineScope& fake = useFake();
  SkeletonMaterial* m = begin();
  // Evaluates one new point with the given strengths of channels 11 and 17 and returns the
  // channels the engine was asked for. Raising the key makes every call a new intersection, so
  // nothing comes from the cache.
  auto asked = [&](std::uint32_t flags, float ka, float k2) {
    fake.engine.values[11][0] = ka;
    fake.engine.values[17][0] = k2;
    ctx.rayFlags = flags;
    ctx.dmcKey++;
    KUtils::BSDFSampler* b = m->getBSDF(ctx, 0);
    m->releaseBSDF(ctx, b);
    return fake.engine.takeAsked();
  };
  // The comparison includes the order: bump (21) and opacity (22) come first. Channel 12 is asked
  // for when 11 is above zero, and 18, 19 and 20 when 17 is, which saves engine calls on lobes
  // that are off.
  EXPECT_EQ(asked(0, 0.0f, 0.0f), (std::vector<int>{21, 22, 0, 3, 6, 9, 10, 11, 13, 16, 17, 5, 15}));
  EXPECT_EQ(asked(0, 0.5f, 0.0f), (std::vector<int>{21, 22, 0, 3, 6, 9, 10, 11, 12, 13, 16, 17, 5, 15}));
  EXPECT_EQ(asked(0, 0.0f, 0.5f), (std::vector<int>{21, 22, 0, 3, 6, 9, 10, 11, 13, 16, 17, 18, 19, 20, 5, 15}));
  // A shadow ray asks for bump and opacity and stops there, even though both strengths are above
  // zero.
  EXPECT_EQ(asked(KUtils::rayflags::kShadow, 0.5f, 0.5f), (std::vector<int>{21, 22}));
  // The same intersection at the same depth: bump and opacity from the cache.
  ctx.rayFlags = 0;
  // Fills the cache for this key and depth. What it asks for is thrown away, so that the list
  // checked below belongs to the second evaluation alone.
  KUtils::BSDFSampler* b = m->getBSDF(ctx, 0);
  m->releaseBSDF(ctx, b);
  fake.engine.takeAsked();
  b = m->getBSDF(ctx, 0);
  m->releaseBSDF(ctx, b);
  const std::vector<int> again = fake.engine.takeAsked();
  ASSERT_FALSE(again.empty());
  EXPECT_NE(again[0], 21);
  EXPECT_EQ(std::count(again.begin(), again.end(), 22), 0);
  // Another depth is another entry.
  ctx.rayDepth = 3;
  b = m->getBSDF(ctx, 0);
  m->releaseBSDF(ctx, b);
  // The key is unchanged, so it is the new depth that makes the bump be asked for again.
  EXPECT_EQ(fake.engine.takeAsked()[0], 21);
  // Deep diffuse bounces of little weight skip the bump.
  ctx.rayDepth = 4;
  ctx.diffuseDepth = 2;
  ctx.pathWeight = KColor(0.5f);
  ctx.dmcKey++;
  // With the bump skipped, the opacity is the first channel asked for, although the key is new and
  // the cache holds nothing for it.
  b = m->getBSDF(ctx, 0);
  m->releaseBSDF(ctx, b);
  EXPECT_EQ(fake.engine.takeAsked()[0], 22);
}

// Also keeps two channels apart: 15 sets the diffuse layer's transparency, here 0.5, while 22 sets
// the opacity of the whole stack.
TEST_F(SimbiontRender, OpacityAndTransparencyMakeTheLayersSingleSided) {
  FakeEngineScope& fake = useFake();
  SkeletonMaterial* m = begin();
  fake.engine.values[22][0] = 0.25f;
  fake.engine.values[15][0] = 0.5f;
  KUtils::BSDFSampler* b = m->getBSDF(ctx, 0);
  MyBSDF* my = bsdfOf(b);
  EXPECT_EQ(my->useHitSide, 0);
  EXPECT_EQ(my->diffuseBRDF.doubleSided, 0);
  EXPECT_EQ(my->mirrorBRDF.doubleSided, 0);
  EXPECT_EQ(my->diffuseBRDF.transparency, KColor(0.5f));
  m->releaseBSDF(ctx, b);
  // The stack lets through what the opacity leaves.
  PointChannels p;
  ctx.dmcKey++;
  b = m->instance.evaluate(ctx, false, &p);
  // One minus the opacity: 1 - 0.25 = 0.75.
  EXPECT_EQ(p.transparency, 0.75f);
  m->releaseBSDF(ctx, b);
  // The opacity stays at 0.25 while channel 15 goes to 0, and the layers are double-sided again.
  // It is channel 15 that decides the sides here.
  fake.engine.values[15][0] = 0.0f;
  ctx.dmcKey++;
  b = m->getBSDF(ctx, 0);
  EXPECT_EQ(bsdfOf(b)->useHitSide, 1);
  EXPECT_EQ(bsdfOf(b)->diffuseBRDF.doubleSided, 1);
  m->releaseBSDF(ctx, b);
  // Flag bit 0 asks a single-sided point; so does double_sided off.
  ctx.dmcKey++;
  b = m->getBSDF(ctx, 1);
  EXPECT_EQ(bsdfOf(b)->useHitSide, 0);
  m->releaseBSDF(ctx, b);
  m->GetParamBlock(0)->SetValue(kDoubleSided, 0, 0);
  update(m);
  ctx.dmcKey++;
  b = m->getBSDF(ctx, 0);
  EXPECT_EQ(bsdfOf(b)->useHitSide, 0);
  m->releaseBSDF(ctx, b);
  // Each getBSDF above has its release. A missing one would keep a pool entry taken.
  EXPECT_EQ(m->instance.bsdfPools.totalInUse(), 0);
}

// Shading moves the hit point and swaps the normal for a while, and the renderer goes on using the
// same context afterwards. Both must therefore be restored from saved copies, not by undoing the
// arithmetic, which would leave rounding errors.
TEST_F(SimbiontRender, TheContextComesBackBitForBit) {
  FakeEngineScope& fake = useFake();
  fake.engine.values[21][0] = 0.6f;
  fake.engine.values[21][2] = 0.8f;
  fake.engine.values[17][0] = 0.5f;  // the second lobe moves the point
  fake.engine.values[19][0] = 0.125f;
  fake.engine.values[20][0] = 0.5f;
  fake.engine.values[15][0] = 0.5f;
  SkeletonMaterial* m = begin();
  for (int flipped : {0, 1})
    for (int back : {0, 1}) {
      ctx.normal = Vector(0.1f, 0.2f, 0.9f);
      ctx.normalFlipped = flipped;
      ctx.backSide = back;
      ctx.dmcKey++;
      double before[3];
      Vector n = ctx.normal;
      std::memcpy(before, ctx.hitPoint, sizeof before);
      KUtils::BSDFSampler* b = m->getBSDF(ctx, 0);
      ASSERT_NE(b, nullptr);
      // Bytes are compared, not values, so a change in the last bit or in the sign of a zero is
      // caught too.
      EXPECT_EQ(std::memcmp(before, ctx.hitPoint, sizeof before), 0) << flipped << back;
      EXPECT_EQ(std::memcmp(&n, &ctx.normal, sizeof n), 0) << flipped << back;
      EXPECT_EQ(ctx.normalFlipped, flipped);
      MyBSDF* my = bsdfOf(b);
      // A see-through point with a flipped normal is shaded unflipped.
      EXPECT_EQ(my->specular2BumpSampler.pointOffset.z, (flipped ? -n.z : n.z) * 0.125f);
      // The bump sampler is part of the BSDF it wraps, so this pointer has to lead back to the
      // object it lives in.
      EXPECT_EQ(my->bumpSampler.wrappedBSDF, static_cast<KUtils::BSDFSampler*>(my));
      m->releaseBSDF(ctx, b);
    }
}

TEST_F(SimbiontRender, TheSecondLobesNormalFollowsItsMix) {
  FakeEngineScope& fake = useFake();
  fake.engine.values[21][0] = 0.6f;
  fake.engine.values[21][2] = 0.8f;
  fake.engine.values[17][0] = 0.5f;
  SkeletonMaterial* m = begin();
  // Channel 20 blends the second lobe's normal from the bent one at 0 to the shading normal at 1.
  // The row with 2 shows that values above 1 are held at 1 and do not bend the normal the other
  // way.
  const struct {
    float m2;
    bool asFirst;  // bent as the first lobe's normal; else the shading normal
  } rows[] = {{0.0f, true}, {1.0f, false}, {2.0f, false}};
  for (const auto& r : rows) {
    fake.engine.values[20][0] = r.m2;
    ctx.dmcKey++;
    KUtils::BSDFSampler* b = m->getBSDF(ctx, 0);
    MyBSDF* my = bsdfOf(b);
    const Vector v2 = my->specular2BumpSampler.bumpVector, v1 = my->bumpSampler.bumpVector;
    if (r.asFirst) {
      EXPECT_NEAR(v2.x, v1.x, 1e-6f) << r.m2;
      EXPECT_NEAR(v2.z, v1.z, 1e-6f) << r.m2;
      // Guards the two checks above: if the first lobe were not bent either, two equal zeros would
      // pass them.
      EXPECT_GT(std::fabs(v1.x), 0.1f);
    } else {
      // The bump vector holds the departure from the shading normal, so a length of 0 means
      // unbent.
      EXPECT_NEAR(v2.length(), 0.0f, 1e-6f) << r.m2;
    }
    m->releaseBSDF(ctx, b);
  }
  // Halfway: between the two.
  fake.engine.values[20][0] = 0.5f;
  ctx.dmcKey++;
  KUtils::BSDFSampler* b = m->getBSDF(ctx, 0);
  const float half = bsdfOf(b)->specular2BumpSampler.bumpVector.x, full = bsdfOf(b)->bumpSampler.bumpVector.x;
  EXPECT_GT(std::fabs(half), 0.0f);
  EXPECT_LT(std::fabs(half), std::fabs(full));
  m->releaseBSDF(ctx, b);
}

// ---- the BSDF

TEST_F(SimbiontRender, LayersAndSides) {
  FakeEngineScope& fake = useFake();
  fake.engine.values[5][0] = 2.0f;
  SkeletonMaterial* m = begin();
  KUtils::BSDFSampler* b = m->getBSDF(ctx, 0);
  MyBSDF* my = bsdfOf(b);
  // The number and order of the layers are fixed. Code that asks for a layer by index relies on an
  // unused one being null instead of the later ones moving up.
  ASSERT_EQ(my->getNumBSDFs(), 6);
  EXPECT_EQ(my->getBSDF(0), static_cast<KUtils::BSDFSampler*>(&my->lightBSDF));
  EXPECT_EQ(my->getBSDF(1), static_cast<KUtils::BSDFSampler*>(&my->specular2BumpSampler));
  EXPECT_EQ(my->getBSDF(2), static_cast<KUtils::BSDFSampler*>(&my->specularBSDF));
  EXPECT_EQ(my->getBSDF(3), static_cast<KUtils::BSDFSampler*>(&my->mirrorBRDF));
  EXPECT_EQ(my->getBSDF(4), static_cast<KUtils::BSDFSampler*>(&my->diffuseBRDF));
  EXPECT_EQ(my->getBSDF(5), static_cast<KUtils::BSDFSampler*>(&my->glassBRDF));
  // The luminosity was set to 2 above and is held at 1.
  EXPECT_EQ(my->lightBSDF.emission, KColor(1.0f));
  m->releaseBSDF(ctx, b);
  // Luminosity off: layer 0 empty, the others still there.
  m->GetParamBlock(0)->SetValue(kUseLuminosity, 0, 0);
  update(m);
  ctx.dmcKey++;
  b = m->getBSDF(ctx, 0);
  my = bsdfOf(b);
  EXPECT_EQ(my->getBSDF(0), nullptr);
  EXPECT_NE(my->getBSDF(4), nullptr);
  // The stack as a whole still answers even though its layer 0 is empty.
  EXPECT_NE(my->getBRDF(0), nullptr);
  // The side rule: the layered base's answer where the rule lets it through.
  const struct {
    int useHitSide, hit, side;
    bool passes;
  } rows[] = {{0, 0, 0, true},  {0, 0, 1, false}, {0, 1, 1, false}, {0, 1, 2, true}, {1, 0, 0, true},
              {1, 0, 1, false}, {1, 1, 0, false}, {1, 1, 1, true},  {1, 1, 2, true}};
  // Makes the table mean something: if the base gave null for side 0, a refused and a passed
  // answer would look alike.
  ASSERT_NE(my->LayeredBSDF::getBRDF(0), nullptr);
  for (const auto& r : rows) {
    my->useHitSide = r.useHitSide;
    my->hitSide = r.hit;
    KUtils::BRDFSampler* base = my->LayeredBSDF::getBRDF(r.side);
    EXPECT_EQ(my->getBRDF(r.side), r.passes ? base : nullptr) << r.useHitSide << r.hit << r.side;
  }
  my->useHitSide = 0;
  my->hitSide = 0;
  EXPECT_NE(my->getBRDF(0), nullptr);
  m->releaseBSDF(ctx, b);
  // The luminosity of the renderer's own passes is black.
  m->GetParamBlock(0)->SetValue(kUseLuminosity, 0, 1);
  update(m);
  // The frame data is given the address of this local, so the entry is taken out again at the end
  // of the test, before the variable is gone.
  int black = 1;
  core.getFrameData()->setItem(KUtils::ids::kLightBSDFsBlackFlag, &black);
  ctx.dmcKey++;
  b = m->getBSDF(ctx, 0);
  EXPECT_EQ(bsdfOf(b)->lightBSDF.emission, KColor(0.0f));
  m->releaseBSDF(ctx, b);
  core.getFrameData()->setItem(KUtils::ids::kLightBSDFsBlackFlag, nullptr);
}

// A context that records the rays spawned from it.
class SpawningContext : public TestContext {
 public:
  KUtils::KaloContext* newSpawnContext(int kind, const KColor& weight, std::uint32_t flags,
                                       const Vector& dir) override {
    spawns++;
    lastKind = kind;
    lastFlags = flags;
    lastDir = dir;
    // One child serves every spawn, so a second spawn from this context overwrites the first one's
    // weight.
    child.rayWeight = weight;
    return &child;
  }
  KUtils::KaloVolume* currentVolume() override { return current; }
  int spawns = 0, lastKind = -1;
  std::uint32_t lastFlags = 0;
  Vector lastDir;
  TestContext child;
  KUtils::KaloVolume* current = nullptr;
};

// Drives the glass layer alone, with neither a material nor an engine. The context's normal is +z,
// so a ray with negative z enters and one with positive z leaves.
class SimbiontGlass : public ::testing::Test {
 protected:
  void SetUp() override {
    rc.normal = rc.gnormal = Vector(0.0f, 0.0f, 1.0f);
    g.refractionColor = KColor(1.0f);
    g.ior = 1.5f;
    g.maxDepth = 5;
    g.cutoff = 0.01f;
  }
  SpawningContext rc;
  GlassBRDF g;
};

TEST_F(SimbiontGlass, RefractsEntersAndLeaves) {
  int id = 0;
  // Normalized, x is about 0.447, and after bending by 1.5 about 0.298.
  rc.rayDir = normalize(Vector(0.5f, 0.0f, -1.0f));
  ASSERT_NE(g.getNewContext(rc, id, 0), nullptr);
  EXPECT_EQ(rc.lastFlags, 0x8004u);
  EXPECT_EQ(g.totalInternalReflection, 0);
  // Snell: sin out = sin in / 1.5.
  const float sinIn = rc.rayDir.x;
  EXPECT_NEAR(rc.lastDir.x, sinIn / 1.5f, 1e-5f);
  EXPECT_LT(rc.lastDir.z, 0.0f);
  // The direction found by getNewContext is kept in the glass and written into the child here, so
  // getNewContext has to run first.
  EXPECT_EQ(g.setupContext(rc, rc.child, 0.5f, 0), 1.0f);
  EXPECT_EQ(rc.child.rayDir.x, g.refractDir.x);
  EXPECT_EQ(rc.child.tmax, 1e18);
}

TEST_F(SimbiontGlass, TotalInternalReflectionSpawnsAReflectedRay) {
  int id = 0;
  // Normalized, x is about 0.949. Going out multiplies the sine by 1.5, which gives about 1.42,
  // and a sine above 1 has no refracted ray.
  rc.rayDir = normalize(Vector(0.9f, 0.0f, 0.3f));  // leaving glass at a grazing angle
  ASSERT_NE(g.getNewContext(rc, id, 0), nullptr);
  EXPECT_EQ(g.totalInternalReflection, 1);
  EXPECT_EQ(rc.lastFlags, 0x8002u);
  // Mirrored at the surface: the part along the plane stays and the part along the normal changes
  // sign.
  EXPECT_NEAR(rc.lastDir.x, rc.rayDir.x, 1e-6f);
  EXPECT_NEAR(rc.lastDir.z, -rc.rayDir.z, 1e-6f);
}

TEST_F(SimbiontGlass, AtTheDepthLimitTheRayGoesOnUnbent) {
  int id = 0;
  rc.rayDir = normalize(Vector(0.5f, 0.1f, -1.0f));
  rc.rayDiffs.dDdx = Vector(0.01f, 0.0f, 0.0f);
  rc.rayDiffs.dDdy = Vector(0.0f, 0.02f, 0.0f);
  rc.rayDepth = 2;
  // Depth equal to the maximum already counts as at the limit.
  g.maxDepth = 2;
  ASSERT_NE(g.getNewContext(rc, id, 0), nullptr);
  EXPECT_EQ(rc.lastDir, rc.rayDir);
  // The ray differentials are passed on unchanged together with the direction, so the footprint
  // still fits the ray that carries it.
  EXPECT_EQ(g.refractDirDx, rc.rayDiffs.dDdx);
  EXPECT_EQ(g.refractDirDy, rc.rayDiffs.dDdy);
  EXPECT_EQ(rc.lastFlags, 0x8004u);
}

// Each condition is set by itself and then undone, so every null has one cause.
TEST_F(SimbiontGlass, NoRayWhereNoneIsToBeTraced) {
  int id = 0;
  rc.rayDir = Vector(0.0f, 0.0f, -1.0f);
  EXPECT_EQ(g.getNewContext(rc, id, 2), nullptr);
  g.refractionOn = 0;
  EXPECT_EQ(g.getNewContext(rc, id, 0), nullptr);
  g.refractionOn = 1;
  // The weighted refraction colour at the cut-off exactly.
  g.refractionColor = KColor(1.0f);
  rc.rayWeight = KColor(0.03f / 3.0f / 0.33333334f * 1.0f / 3.0f * 3.0f);
  // Built from the same factors and the same rounded third as the weight test, so both sides agree
  // to the last bit. A weight equal to the cut-off spawns nothing; a strict comparison in the
  // glass would let it through.
  g.cutoff = (g.refractionColor.r * rc.rayWeight.r * 3.0f) * 0.33333334f;
  EXPECT_EQ(g.getNewContext(rc, id, 0), nullptr);
  rc.rayWeight = KColor(1.0f);
  g.cutoff = 0.01f;
  rc.rayDepth = rc.ownSettings.rayDepthLimit;
  EXPECT_EQ(g.getNewContext(rc, id, 0), nullptr);
  // The maximum ray depth is where the glass stops bending, not where it
  // stops passing rays on.
  rc.rayDepth = rc.ownSettings.maxRayDepth;
  EXPECT_NE(g.getNewContext(rc, id, 0), nullptr);
  rc.rayDepth = 0;
  // The reflections switch also stops the rays that pass through the glass.
  rc.ownSettings.reflectionsOn = 0;
  EXPECT_EQ(g.getNewContext(rc, id, 0), nullptr);
  rc.ownSettings.reflectionsOn = 1;
  rc.rayFlags = KUtils::rayflags::kGI;
  EXPECT_EQ(g.getNewContext(rc, id, 0), nullptr);
  rc.ownSettings.secondaryReflections = 1;
  EXPECT_NE(g.getNewContext(rc, id, 0), nullptr);
  // Just the two calls that returned a context have spawned one; the refused calls gave up before
  // asking for it.
  EXPECT_EQ(rc.spawns, 2);
}

TEST_F(SimbiontGlass, TheMediumsIndexOnEntryAndExit) {
  KUtils::HomogeneousVolume glass, water, other;
  glass.ior = 1.5f;
  water.ior = 1.25f;
  other.ior = 2.0f;
  KUtils::KaloVolumeLink waterLink{&water, nullptr};
  // A stack as linked list, innermost medium first: glass inside water.
  KUtils::KaloVolumeLink glassLink{&glass, &waterLink};
  rc.hitVolume = &glass;
  int id = 0;
  // The index is a ratio of the two media. Between glass and water it is 1.5 / 1.25 = 1.2 in both
  // directions. In the last row the ray is in a medium other than the one hit, and the ratio
  // becomes 1, so nothing bends.
  const struct {
    Vector dir;
    KUtils::KaloVolume* current;
    const KUtils::KaloVolumeLink* stack;
    float ior;
  } rows[] = {
      {Vector(0, 0, -1), nullptr, nullptr, 1.5f},    // entering from nothing
      {Vector(0, 0, -1), &water, &waterLink, 1.2f},  // entering from water
      {Vector(0, 0, 1), &glass, &glassLink, 1.2f},   // leaving into the water around it
      {Vector(0, 0, 1), &glass, nullptr, 1.5f},      // leaving into nothing
      {Vector(0, 0, 1), &other, &waterLink, 1.0f},   // leaving from another medium
  };
  for (const auto& r : rows) {
    rc.rayDir = r.dir;
    rc.current = r.current;
    rc.volumes = r.stack;
    // A value none of the rows expects, so an index left untouched shows up as a failure.
    g.ior = 9.0f;
    g.getNewContext(rc, id, 0);
    EXPECT_FLOAT_EQ(g.ior, r.ior) << r.dir.z << " " << r.current;
  }
  // Without a medium the filler's index stays.
  rc.hitVolume = nullptr;
  g.ior = 1.33f;
  g.getNewContext(rc, id, 0);
  EXPECT_EQ(g.ior, 1.33f);
}

TEST_F(SimbiontGlass, LightAndAlphaQueries) {
  g.transparencyColor = KColor(0.25f);
  g.refractionColor = KColor(0.5f);
  KColor l(1.0f), l2(2.0f);
  EXPECT_EQ(g.getDiffuseColor(l), KColor(0.0f));
  // The light passes as a reference and is scaled in place by the transparency colour, 1 * 0.25,
  // while the returned diffuse part is black.
  EXPECT_EQ(l, KColor(0.25f));
  l = KColor(1.0f);
  g.eval(rc, Vector(0, 0, 1), l, l2, 1.0f, 0);
  EXPECT_EQ(l, KColor(0.25f));
  EXPECT_EQ(l2, KColor(0.5f));
  EXPECT_EQ(g.getTransparency(rc), KColor(0.25f));
  // With affectShadows on, the refraction colour takes the place of the transparency colour for
  // shadows: 0.5 instead of 0.25.
  g.affectShadows = 1;
  l = KColor(1.0f);
  g.getLightMult(l);
  EXPECT_EQ(l, KColor(0.5f));
  EXPECT_EQ(g.getTransparency(rc), KColor(0.5f));
  // Alpha is one minus the transparency: 1 - 0.5 = 0.5 here, and 1 - 0.25 = 0.75 once
  // affectShadows is off.
  EXPECT_EQ(g.getAlpha(rc, KColor(0.9f)), KColor(0.5f));
  g.affectShadows = 0;
  EXPECT_EQ(g.getAlpha(rc, KColor(0.9f)), KColor(0.75f));
  g.alphaMode = 1;
  EXPECT_EQ(g.getAlpha(rc, KColor(0.9f)), KColor(0.9f));
  rc.rayFlags = 0x10;
  // With this ray flag set, mode 1 no longer hands the given alpha through and the computed 0.75
  // comes back.
  EXPECT_EQ(g.getAlpha(rc, KColor(0.9f)), KColor(0.75f));
  EXPECT_EQ(g.getBRDF(0), &g);
  EXPECT_EQ(g.getBRDF(1), nullptr);
  EXPECT_EQ(g.getSpawnKind(), 0);
  // No lobe to sample (the renderer traces its one sharp ray: the glass
  // renders of SimbiontGlassRender).
  EXPECT_EQ(g.getNumSamples(rc, 0), 0);
  EXPECT_EQ(g.getNumSamples(rc, 1), 0);
}

// White furnace: a white, glossy, mirroring sphere in a uniform white
// surrounding gives back at most the white around it.
TEST(SimbiontFurnace, NeverGainsEnergy) {
  KaloTest::TempFolder dir("furnace");
  setEngineFolder(KALO_DTEWRAPPER_DIR);
  const char* const shaders[] = {
      "Tweaker\nChannel 0 constant 1 1 1\nChannel 6 constant 0.5\nChannel 9 constant 0.6\nChannel 13 constant 0.3\n",
      "Tweaker\nChannel 0 constant 1 1 1\nChannel 17 constant 0.8\nChannel 18 constant 0.2\nChannel 21 bumps 0.4 0.3\n",
      "Tweaker\nChannel 15 constant 1\nChannel 16 constant 1.5\nChannel 0 constant 1 1 1\n",
  };
  int i = 0;
  for (const char* text : shaders) {
    SCOPED_TRACE(i);
    SkeletonMaterial* m = materialReading(dir.write("f" + std::to_string(i++) + ".dsts", text));
    update(m);
    {
      // The render lives in a block of its own so that its scene, which holds the material, is
      // gone before the material is deleted.
      KaloMaterialsTesting::TestRender r;
      // No light of its own in the scene: what the sphere shows comes from the white background
      // alone, so 1 is the most it may give back.
      r.light.intensity = 0.0f;
      r.core.getSettings().giOn = 1;
      r.core.getSettings().giDepth = 2;
      r.core.getSettings().giRays = 8;
      r.scene.setBackground(KColor(1.0f));
      ASSERT_GE(r.addSphere(0, 0, 0, 1.5, KUtils::getKRenderMtl(m), m), 0);
      const std::vector<float> img = r.render();
      ASSERT_FALSE(img.empty());
      double sum = 0.0;
      int covered = 0;
      for (std::size_t k = 0; k + 3 < img.size(); k += 4) {
        for (int c = 0; c < 3; c++) ASSERT_TRUE(std::isfinite(img[k + c]) && img[k + c] >= 0.0f) << k;
        // Edge pixels mix sphere and background, and the white background would pull the mean
        // towards 1.
        if (img[k + 3] < 0.999f) continue;
        covered++;
        sum += (img[k] + img[k + 1] + img[k + 2]) / 3.0;
      }
      // Enough pixels for the mean to say something; it also keeps the divisions below from
      // dividing by 0.
      ASSERT_GT(covered, 400);
      // One per cent is left for sampling noise. The lower bound after it keeps a black sphere
      // from passing as one that gains nothing.
      EXPECT_LE(sum / covered, 1.0 + 0.01);
      EXPECT_GT(sum / covered, 0.5);
      EXPECT_EQ(m->instance.bsdfPools.totalInUse(), 0);
    }
    m->DeleteMe();
  }
  setEngineFolder("");
}

// A clear glass sphere rendered with a maximum ray depth of 1: the ray that
// enters is bent, the one that leaves at depth 1 passes on unbent (the
// overall depth limit is a setting of its own), so the white behind shows
// through the sphere instead of a black disc.
TEST(SimbiontGlassRender, PastTheMaximumDepthTheRayPassesUnbent) {
  KaloTest::TempFolder dir("glassdepth");
  setEngineFolder(KALO_DTEWRAPPER_DIR);
  SkeletonMaterial* m = materialReading(
      dir.write("g.dsts", "Tweaker\nChannel 15 constant 1\nChannel 16 constant 1.5\nChannel 0 constant 0 0 0\n"));
  update(m);
  struct Case {
    int maxDepth, limit;
    double low, high;  // the mean over the sphere
  };
  // Both cases stop bending at depth 1. With the limit at 64 the ray goes on and brings back the
  // white; with the limit at 1 it is not traced at all and the sphere stays near black. The low
  // bound of -0.01 lets a mean of exactly 0 pass the strict comparison.
  for (const Case& c : {Case{1, 64, 0.9, 1.01}, Case{1, 1, -0.01, 0.1}}) {
    SCOPED_TRACE(testing::Message() << "max depth " << c.maxDepth << " limit " << c.limit);
    KaloMaterialsTesting::TestRender r;
    r.light.intensity = 0.0f;
    r.core.getSettings().giOn = 0;
    r.core.getSettings().maxRayDepth = c.maxDepth;
    r.core.getSettings().rayDepthLimit = c.limit;
    r.scene.setBackground(KColor(1.0f));
    ASSERT_GE(r.addSphere(0, 0, 0, 1.5, KUtils::getKRenderMtl(m), m), 0);
    const std::vector<float> img = r.render();
    ASSERT_FALSE(img.empty());
    double sum = 0.0;
    int covered = 0;
    for (std::size_t k = 0; k + 3 < img.size(); k += 4) {
      if (img[k + 3] < 0.999f) continue;
      covered++;
      sum += (img[k] + img[k + 1] + img[k + 2]) / 3.0;
    }
    ASSERT_GT(covered, 400);
    EXPECT_GT(sum / covered, c.low);
    EXPECT_LT(sum / covered, c.high);
  }
  m->DeleteMe();
  setEngineFolder("");
}

// Every render thread shades with the one engine handle at once, each with
// its own pool and bump cache.
TEST(SimbiontThreads, SixteenThreadsOnOneEngineHandle) {
  KaloTest::TempFolder dir("threads");
  setEngineFolder(KALO_DTEWRAPPER_DIR);
  KUtils::KaloLog log;
  log.setEchoLevel(-1);
  KUtils::KaloCore core;
  core.setNumThreads(16);
  core.setProgressCallback(&log);
  SkeletonMaterial* m = materialReading(dir.write(
      "t.dsts",
      "Tweaker\nTweak : IF_COLOR\nName: tint\nDefault: 255, 0, 0\nChannel 0 tweak tint\nChannel 21 bumps 0.3 0.5\n"
      "Channel 22 checker 0.25 1 0.5\n"));
  update(m);
  m->renderBegin(0, &core);
  // Checked before any thread starts: a failed ASSERT leaves the function, and destroying a thread
  // that was not joined ends the whole program.
  ASSERT_EQ(m->instance.shaderType, 4);
  std::vector<std::thread> threads;
  // One element per thread, so the threads count their failures without a lock.
  std::vector<int> wrong(16, 0);
  for (int t = 0; t < 16; t++)
    threads.emplace_back([&, t] {
      // The thread's number goes into its context, and no two threads share one.
      TestContext ctx(t);
      ctx.core = &core;
      ctx.rayDir = Vector(0.0f, 0.0f, -1.0f);
      for (int i = 0; i < 300; i++) {
        ctx.hitPoint[0] = i * 0.01;
        ctx.hitPoint[1] = t * 0.1;
        ctx.normal = Vector(0.0f, 0.0f, 1.0f);
        // i stays below 300, so steps of 1000 keep the keys of different threads apart, and the 1
        // added keeps them from being 0.
        ctx.dmcKey = std::uint64_t(t * 1000 + i + 1);
        ctx.rayDepth = i % 3;
        KUtils::BSDFSampler* b = m->getBSDF(ctx, 0);
        if (!b) {
          wrong[std::size_t(t)]++;
          continue;
        }
        auto* my = static_cast<MyBSDF*>(
            static_cast<KUtils::LayeredBSDF*>(static_cast<KUtils::BumpBRDFSampler*>(b)->wrappedBSDF));
        // The tint of 255, 0, 0 must arrive as red 1 and green 0. Another value would mean that a
        // thread read tweak values or a BSDF belonging to another.
        if (my->diffuseBRDF.diffuseColor.r != 1.0f || my->diffuseBRDF.diffuseColor.g != 0.0f) wrong[std::size_t(t)]++;
        m->releaseBSDF(ctx, b);
      }
    });
  // The counters, the pools and the material may be touched from here on, since no thread shades
  // any more.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 16; t++) EXPECT_EQ(wrong[std::size_t(t)], 0) << t;
  EXPECT_EQ(m->instance.bsdfPools.totalInUse(), 0);
  m->renderEnd(&core);
  m->DeleteMe();
  setEngineFolder("");
}

}  // namespace
