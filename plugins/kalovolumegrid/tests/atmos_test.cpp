// The grid atmospheric: its block and its access, save and load, the
// shading of a segment through a grid's volume shader (host shade
// contexts), the host threads' numbers and the host lights' exclusions.
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "blank_context.h"
#include "component.h"
#include "gtest/gtest.h"
#include "krender/hostatmosphere.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/io/isave.h"
#include "max/scene/excllist.h"
#include "max/scene/inode.h"
#include "paramblocks.h"
#include "render/shader.h"
#include "render_setup.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

// A descriptor is enough to stand for a renderer here: it carries a class id and the renderer
// superclass, and Create gives null because nothing is ever rendered through it. The fixture keeps
// one with a Kalo id and one with an unrelated id, and a test changes renderer by handing over the
// other one's address.
class RendererDesc : public ClassDesc2 {
 public:
  explicit RendererDesc(Class_ID i) : id(i) {}
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return u"renderer"; }
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  Class_ID ClassID() override { return id; }
  const MCHAR* Category() override { return u""; }
  Class_ID id;
};

// A grid of constant smoke (extinction sigma per cell) in a 16^3 box at
// the origin, registered with an atmospheric under the Kalo renderer.
class AtmosScene : public ::testing::Test {
 protected:
  // Builds the scene from the node inwards: the node takes the grid, the grid's component gets its
  // node, the component's volume shader gets its smoke, and the atmospheric is told about the
  // component last. The component pointer is borrowed from the grid, so it is valid only as long
  // as the grid is.
  void SetUp() override {
    GetCOREInterface()->SetCurrentRendererClassDesc(&kalo);
    grid = new KaloVolumeGrid(true);
    node = new INode();
    node->SetObjectRef(grid);
    GetCOREInterface()->GetRootNode()->AttachChild(node, FALSE);
    component = grid->component;
    component->node = node;
    blockSetInt(component->renderBlock, u"rendMode", 0);
    // The box holds 16 x 16 x 16 = 4096 cells of value 1, so the optical depth of a ray is simply
    // sigma times the length it runs inside the box.
    smoke.assign(16 * 16 * 16, 1.0f);
    VolumeShader& s = component->shader->volume;
    s.setMode(0, 1, true);
    s.setMode(0, 4, true);
    s.setMode(1, 2, false);
    s.setMode(1, 3, false);
    s.smokeExtinction = sigma;
    s.stopTransparency = 0.0f;
    s.meanSmokeColour = KUtils::Color(1, 1, 1);
    // The shader is handed the address of the vector's own buffer. The vector must therefore not
    // be resized after this point, and its length has to match the dimensions given to InitVolume
    // below.
    s.channels[2] = smoke.data();
    const int dims[3] = {16, 16, 16};
    s.InitVolume(dims);
    atmos = new GridAtmos();
    // Registering and adding the shader are separate steps with different lifetimes: beginFrame
    // empties the shader list, while a registered component still gets its checks from Update
    // afterwards.
    atmos->registerComponent(component);
    atmos->addShader(component);
  }
  // The renderer is unset first because the core interface outlives the fixture and would keep a
  // pointer to a descriptor that is one of its members. The atmospheric goes next, since it was
  // given the component that belongs to the grid on the node.
  void TearDown() override {
    GetCOREInterface()->SetCurrentRendererClassDesc(nullptr);
    atmos->DeleteMe();
    node->Delete(0, 0);
  }
  // A ray along x through the middle of the grid.
  void shade(ShadeContext& sc, ::Color& colour, ::Color& trans) {
    // The segment runs from x = -4 to x = 20, so 4 units lie outside the box on either side and
    // exactly 16 inside. With sigma = -0.05 the transparency is exp(-0.05 * 16) = exp(-0.8), about
    // 0.449, the figure most tests here compare against. The 8.5 in y and z keeps the ray off the
    // cell borders.
    atmos->Shade(sc, Point3(-4.0f, 8.5f, 8.5f), Point3(20.0f, 8.5f, 8.5f), colour, trans);
  }
  IParamBlock2* block() { return atmos->GetParamBlock(0); }

  // Stored with its minus sign, so the expected transparency is exp(sigma * length) with no
  // further negation.
  const float sigma = -0.05f;
  RendererDesc kalo{kKaloRendererIds[0]};
  RendererDesc other{Class_ID(1, 2)};
  KaloVolumeGrid* grid = nullptr;
  INode* node = nullptr;
  RendComponentMax* component = nullptr;
  std::vector<float> smoke;
  GridAtmos* atmos = nullptr;
};

TEST(GridAtmosphere, TheBlockAndItsAccess) {
  GridAtmos* a = new GridAtmos();
  EXPECT_EQ(a->NumParamBlocks(), 1);
  IParamBlock2* pb = a->GetParamBlock(0);
  ASSERT_NE(pb, nullptr);
  struct {
    BlockID id;
    // The block answers to 4660, which is 0x1234, and to nothing else. The neighbours on both
    // sides are tried, and also 0x1236, which on the grid object would select index 2 but must
    // find nothing on an atmospheric with a single block.
    bool found;
  } ids[] = {{4660, true}, {4659, false}, {4661, false}, {0, false}, {0x1236, false}};
  for (const auto& c : ids) EXPECT_EQ(a->GetParamBlockByID(c.id), c.found ? pb : nullptr) << c.id;
  EXPECT_EQ(a->GetParamBlock(1), nullptr);
  EXPECT_EQ(a->GetParamBlock(-1), nullptr);
  EXPECT_EQ(pb->ID(), 4660);
  EXPECT_EQ(a->NumRefs(), 0) << "the block belongs to the holder";
  EXPECT_EQ(a->holder.GetReference(0), pb);
  EXPECT_EQ(a->holder.GetReference(1), nullptr);
  struct {
    ParamID id;
    const char* name;
    double def;
  } params[] = {{0, "atmosexportasvolgrid", 0},
                {1, "prob_rend", 1},
                {2, "gamma_mult", 1.0},
                {3, "prob_samples", 20},
                {4, "prob_samples_gi", 3}};
  for (const auto& p : params) {
    EXPECT_EQ(paramIdByName(pb, MSTR::FromUTF8(p.name).data()), int(p.id)) << p.name;
    // Parameter 2 is the one float in the block and has to be read with GetFloat; the others are
    // integers. The defaults are exactly representable, so they can be compared without a
    // tolerance.
    const double v = p.id == 2 ? double(pb->GetFloat(p.id, 0)) : double(pb->GetInt(p.id, 0));
    EXPECT_EQ(v, p.def) << p.name;
  }
  // Ranges clamp.
  pb->SetValue(kAtmosGammaMult, 0, 50.0f);
  // The value set was 50, above the top of the range, and the block keeps the limit 10 instead of
  // refusing the change.
  EXPECT_FLOAT_EQ(pb->GetFloat(kAtmosGammaMult, 0), 10.0f);
  pb->SetValue(kAtmosProbSamples, 0, 0);
  // A count of 0 is raised to 1, so the sampled form always has at least one stratum.
  EXPECT_EQ(pb->GetInt(kAtmosProbSamples, 0), 1);
  EXPECT_EQ(MSTR(a->GetName()).ToUTF8(), "KaloVolumeGrid");
  MSTR cn;
  a->GetClassName(cn);
  EXPECT_EQ(cn.ToUTF8(), "KaloVolumeGrid Atmosphere");
  EXPECT_EQ(a->SuperClassID(), SClass_ID(0x1010));
  a->DeleteMe();
}

TEST(GridAtmosphere, SavesAndLoadsItsBlockAndSkipsChunkOne) {
  // A block is read back through its class, as a loaded module lists it.
  const bool listed = ClassDirectory::GetInstance().AddClass(atmosClassDesc(), MSTR(u"kalovolumegrid"));
  GridAtmos* a = new GridAtmos();
  // The three values differ from the defaults 20, 1.0 and 1, so a load that silently read nothing
  // would fail the checks below.
  a->GetParamBlock(0)->SetValue(kAtmosProbSamples, 0, 77);
  a->GetParamBlock(0)->SetValue(kAtmosGammaMult, 0, 2.5f);
  a->GetParamBlock(0)->SetValue(kAtmosProbRend, 0, 0);
  MemorySave saved;
  ASSERT_EQ(a->Save(&saved), IO_OK);
  // Each chunk that was opened must have been closed before the bytes are worth reading back.
  ASSERT_TRUE(saved.Balanced());
  // An older file: chunk 1 of four bytes before the block.
  MemorySave older;
  older.BeginChunk(1);
  const unsigned char four[4] = {1, 2, 3, 4};
  ULONG n = 0;
  older.Write(four, 4, &n);
  older.EndChunk();
  older.BeginChunk(2);
  a->GetParamBlock(0)->Save(&older);
  older.EndChunk();
  // A chunk naming no block is passed over.
  older.BeginChunk(9);
  older.Write(four, 4, &n);
  older.EndChunk();
  // Both files must give the same block: the one Save wrote, and the one put together by hand with
  // an extra chunk before and after the block's chunk 2. A fresh object is used each time so that
  // no value carries over from the first load.
  for (const MemorySave* file : {&saved, &older}) {
    GridAtmos* b = new GridAtmos();
    MemoryLoad load(file->Bytes().data(), file->Bytes().size());
    EXPECT_EQ(b->Load(&load), IO_OK) << (load.Errors().empty() ? "" : load.Errors().back().ToUTF8());
    EXPECT_EQ(b->GetParamBlock(0)->GetInt(kAtmosProbSamples, 0), 77);
    EXPECT_FLOAT_EQ(b->GetParamBlock(0)->GetFloat(kAtmosGammaMult, 0), 2.5f);
    EXPECT_EQ(b->GetParamBlock(0)->GetInt(kAtmosProbRend, 0), 0);
    b->DeleteMe();
  }
  // A save that fails reports it.
  MemorySave failing;
  failing.FailWritesAfter(0);
  // With no write allowed to succeed, the error has to travel from the stream through the block's
  // chunk to the result of Save.
  EXPECT_NE(a->Save(&failing), IO_OK);
  a->DeleteMe();
  // The class is taken out only when this test was the one that listed it, so an entry made
  // elsewhere in the process stays.
  if (listed) ClassDirectory::GetInstance().RemoveClass(atmosClassDesc());
}

TEST(GridAtmosphere, TheDialogEditsTheAtmosphericsBlock) {
  GridAtmos* a = new GridAtmos();
  IRendParams ip;
  SFXParamDlg* dlg = a->CreateParamDialog(&ip);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->ClassID(), kAtmosClassId);
  EXPECT_EQ(dlg->GetThing(), a);
  ASSERT_EQ(ip.rollups.size(), 1u);
  EXPECT_EQ(ip.rollups[0].title.ToUTF8(), "KaloVolumeGrid Atmosphere settings");
  EXPECT_EQ(ip.rollups[0].templateId, 1286);
  EXPECT_EQ(ip.rollups[0].category, 4000);
  EXPECT_EQ(ip.rollups[0].block, a->GetParamBlock(0));
  GridAtmos* b = new GridAtmos();
  // The dialog follows the object it is given, but a null is ignored: after SetThing(nullptr) it
  // still shows b.
  dlg->SetThing(b);
  EXPECT_EQ(dlg->GetThing(), b);
  dlg->SetThing(nullptr);
  EXPECT_EQ(dlg->GetThing(), b);
  // The dialog goes first because it still refers to b.
  dlg->DeleteThis();
  a->DeleteMe();
  b->DeleteMe();
}

TEST_F(AtmosScene, AStraightRayIsAttenuatedByTheExponentialOfTheDepth) {
  ShadeContext sc;
  ::Color colour(0.25f, 0.5f, 0.75f), trans(1.0f, 1.0f, 1.0f);
  // With "prob_rend" off the result is the smooth exponential and not a random count of strata,
  // which is what allows a tolerance of 1e-3.
  block()->SetValue(kAtmosProbRend, 0, 0);
  shade(sc, colour, trans);
  // T is about 0.449. A green of 0.5 from behind thus comes out near 0.225, and so does a
  // transparency that enters as 0.5.
  const double T = std::exp(double(sigma) * 16.0);
  EXPECT_NEAR(trans.r, T, 1e-3);
  EXPECT_NEAR(trans.b, T, 1e-3);
  // The colour from behind is filtered, smoke lit by no light adds none.
  EXPECT_NEAR(colour.g, 0.5 * T, 1e-3);
  // Transparency passed in is multiplied, not replaced.
  ::Color c2(0.0f, 0.0f, 0.0f), t2(0.5f, 0.5f, 0.5f);
  shade(sc, c2, t2);
  EXPECT_NEAR(t2.r, 0.5 * T, 1e-3);
}

// The renderer stand-in traces the camera rays and hands their segments to
// the atmospheric: a white background seen straight through the grid comes
// out as exp(sigma L).
TEST_F(AtmosScene, ThroughTheRendererAStraightRayIsAttenuated) {
  block()->SetValue(kAtmosProbRend, 0, 0);
  KUtils::testing::RenderSetup f(1);
  // Global illumination is off and the background is plain white, so the pixel's value is the
  // transparency itself.
  f.core.getSettings().giOn = 0;
  f.scene.setBackground(KUtils::Color(1.0f));
  // An odd width gives the image a true middle pixel, whose ray runs straight along the view axis.
  const int w = 5;
  // The camera sits at x = -10 and looks along +x at the height of 8.5, so its central ray passes
  // through the same 16 units of smoke as the fixture's own segment.
  f.scene.camera.setup(KUtils::Vector(-10, 8.5f, 8.5f), KUtils::Vector(1, 0, 0), KUtils::Vector(0, 0, 1), 0.001f, w, w);
  KUtils::KaloHostAtmosphere host(atmos);
  const std::vector<float> rgba = f.renderWithAtmosphere(*atmos, &host, w);
  ASSERT_EQ(rgba.size(), size_t(w) * w * 4);
  const double T = std::exp(double(sigma) * 16.0);
  // Pixel (2, 2) of a 5 x 5 image with four floats each: (2 + 2 * 5) * 4 = 48, the index of its
  // red value.
  const size_t centre = size_t(2 + w * 2) * 4;
  EXPECT_NEAR(rgba[centre], T, 1e-3);
  EXPECT_NEAR(rgba[centre + 2], T, 1e-3);
  // Without the atmospheric the background comes through whole.
  const std::vector<float> bare = f.renderWithAtmosphere(*atmos, nullptr, w);
  ASSERT_EQ(bare.size(), rgba.size());
  EXPECT_NEAR(bare[centre], 1.0, 1e-6);
}

TEST_F(AtmosScene, ShadowModeKeepsTheColour) {
  ShadeContext sc;
  sc.mode = SCMODE_SHADOW;
  block()->SetValue(kAtmosProbRend, 0, 0);
  ::Color colour(0.25f, 0.5f, 0.75f), trans(1.0f, 1.0f, 1.0f);
  shade(sc, colour, trans);
  // Compared exactly: in shadow mode the colour must be left alone, not filtered by a factor close
  // to 1. Only the transparency takes the smoke's depth.
  EXPECT_EQ(colour.r, 0.25f);
  EXPECT_EQ(colour.g, 0.5f);
  EXPECT_EQ(colour.b, 0.75f);
  EXPECT_NEAR(trans.g, std::exp(double(sigma) * 16.0), 1e-3);
}

TEST_F(AtmosScene, UnderAnotherRendererNothingChanges) {
  // The renderer is changed after the set-up, so the atmospheric has a registered component and a
  // listed shader and still must do nothing, in Shade as well as in Update.
  GetCOREInterface()->SetCurrentRendererClassDesc(&other);
  ShadeContext sc;
  ::Color colour(0.25f, 0.5f, 0.75f), trans(0.9f, 0.8f, 0.7f);
  shade(sc, colour, trans);
  EXPECT_EQ(colour.g, 0.5f);
  EXPECT_EQ(trans.r, 0.9f);
  EXPECT_EQ(trans.b, 0.7f);
  // Taken before Update so that the comparison does not depend on how many updates the set-up
  // caused.
  const int before = atmos->updates, shaders = int(atmos->shaders.size());
  Interval valid = FOREVER;
  atmos->Update(0, valid);
  EXPECT_EQ(atmos->updates, before);
  EXPECT_EQ(int(atmos->shaders.size()), shaders);
  EXPECT_EQ(component->atmosphereUpdates, 0);
  // Under Kalo the frame's update runs the component's checks; the frame's
  // shaders are the set-up's (an emptied list stays empty, a listed
  // shader stays listed).
  GetCOREInterface()->SetCurrentRendererClassDesc(&kalo);
  // This empties the shader list but not the registration, which is why the following Update
  // reaches the component and yet leaves the list empty.
  atmos->beginFrame();
  atmos->Update(0, valid);
  EXPECT_EQ(component->atmosphereUpdates, 1);
  EXPECT_TRUE(atmos->shaders.empty());
  atmos->addShader(component);
  atmos->addShader(component);
  atmos->Update(0, valid);
  EXPECT_EQ(component->atmosphereUpdates, 2);
  ASSERT_EQ(atmos->shaders.size(), 1u) << "added once";
  EXPECT_EQ(atmos->shaders[0], static_cast<VolumeShader*>(&component->shader->volume));
  // No shader at all: nothing changes either.
  atmos->shaders.clear();
  atmos->shaderOwners.clear();
  shade(sc, colour, trans);
  EXPECT_EQ(trans.r, 0.9f);
}

// The sampled form takes "prob_samples" strata: the opacity comes out a
// whole number of strata.
TEST_F(AtmosScene, ProbabilisticSamplesComeFromTheBlock) {
  ShadeContext sc;
  struct Case {
    int on;
    // The row with sampling off still passes 20 samples, to show that the count has no effect on
    // the smooth result.
    int samples;
  } cases[] = {{1, 20}, {1, 7}, {0, 20}};
  // The opacity is 1 - exp(-0.8), about 0.551. One sampled answer cannot hit it: with 7 strata it
  // is a multiple of 1/7, such as 4/7 = 0.571.
  const double expected = 1.0 - std::exp(double(sigma) * 16.0);
  for (const Case& c : cases) {
    block()->SetValue(kAtmosProbRend, 0, c.on);
    block()->SetValue(kAtmosProbSamples, 0, c.samples);
    double mean = 0;
    for (int i = 0; i < 200; i++) {
      ::Color colour(0.0f, 0.0f, 0.0f), trans(1.0f, 1.0f, 1.0f);
      shade(sc, colour, trans);
      // Opacity times the sample count gives the number of strata that were stopped. With 20
      // samples an opacity of 0.55 is 11 strata, and a fraction here would mean that another count
      // was used.
      const double strata = (1.0 - trans.r) * c.samples;
      if (c.on)
        EXPECT_NEAR(strata, std::round(strata), 1e-4) << c.samples;
      else
        EXPECT_NEAR(1.0 - trans.r, expected, 1e-3);
      mean += 1.0 - trans.r;
    }
    // The average of 200 shades has to approach the true opacity. Even 7 independent samples per
    // shade would leave a standard deviation of only about 0.013 in this mean, so 0.05 leaves room
    // for chance.
    EXPECT_NEAR(mean / 200, expected, 0.05) << c.samples;
  }
}

TEST_F(AtmosScene, HostThreadsAreNumberedInTheOrderTheyFirstShade) {
  ShadeContext sc;
  // Three threads alive together (a thread's id is not reused while it
  // lives) shade one after the other.
  std::mutex m;
  std::condition_variable cv;
  // Names the thread that may shade next. Together with the lock it fixes the order 0, 1, 2, so
  // the numbers handed out can be compared with that order.
  int turn = 0;
  // The start value -1 is no valid index, so a thread that never stored its number shows up in the
  // comparison.
  std::vector<int> got(3, -1), again(3, -1);
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; i++)
    ts.emplace_back([&, i] {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return turn == i; });
      ::Color colour(0.0f, 0.0f, 0.0f), trans(1.0f, 1.0f, 1.0f);
      shade(sc, colour, trans);
      got[size_t(i)] = atmos->hostThreadIndex();
      turn++;
      cv.notify_all();
      // Each thread waits here until all three have shaded. This keeps them alive together, and
      // the second query then shows that a number does not change when later threads arrive.
      cv.wait(lock, [&] { return turn == 3; });
      again[size_t(i)] = atmos->hostThreadIndex();
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(again, got);
  EXPECT_EQ(atmos->hostThreadCount(), 3);
  // A new frame numbers again.
  atmos->beginFrame();
  EXPECT_EQ(atmos->hostThreadCount(), 0);
}

// kalo-test: threads AtmosThreads
class AtmosThreads : public AtmosScene {};

TEST_F(AtmosThreads, ManyHostThreadsShadeAtOnce) {
  ShadeContext sc;
  block()->SetValue(kAtmosProbRend, 0, 0);
  const double T = std::exp(double(sigma) * 16.0);
  std::vector<std::thread> ts;
  // Sized before the threads start and never resized. Each thread writes its own element only, so
  // no lock is needed, and the values are read after the joins.
  std::vector<double> worst(16, 0);
  for (int t = 0; t < 16; t++)
    ts.emplace_back([&, t] {
      // The context belongs to the thread, so the threads have only the atmospheric and the scene
      // behind it in common.
      ShadeContext own;
      for (int i = 0; i < 20; i++) {
        ::Color colour(0.0f, 0.0f, 0.0f), trans(1.0f, 1.0f, 1.0f);
        shade(own, colour, trans);
        worst[size_t(t)] = std::max(worst[size_t(t)], std::fabs(trans.r - T));
      }
    });
  for (auto& t : ts) t.join();
  for (double w : worst) EXPECT_LT(w, 1e-3);
  EXPECT_EQ(atmos->hostThreadCount(), 16);
}

TEST_F(AtmosScene, AnIlluminatorFromItsOwnShadeContextIsNested) {
  // An illuminator made from the atmospheric's own light context marks itself as nested and as a
  // self query. One made from a plain host context is neither, and counts as primary only at ray
  // level 0.
  GridAtmos::LightContext own;
  GridAtmos::IlluminatorMax nested(own, Point3(0.0f, 0.0f, 0.0f), Point3(1.0f, 0.0f, 0.0f));
  EXPECT_TRUE(nested.nested);
  EXPECT_TRUE(nested.rayFlags & VolumeShader::Illuminator::kSelfQuery);
  ShadeContext plain;
  plain.rayLevel = 0;
  GridAtmos::IlluminatorMax first(plain, Point3(0.0f, 0.0f, 0.0f), Point3(1.0f, 0.0f, 0.0f));
  EXPECT_FALSE(first.nested);
  EXPECT_TRUE(first.primary);
  // A plain shade context is not the renderer's, so there is no renderer context to keep.
  EXPECT_EQ(first.context, nullptr);
  plain.rayLevel = 2;
  GridAtmos::IlluminatorMax second(plain, Point3(0.0f, 0.0f, 0.0f), Point3(1.0f, 0.0f, 0.0f));
  EXPECT_FALSE(second.primary);
}

// A shadow ray of the renderer traced for the grid's own emitted lights:
// with "selfshadow" 0 no grid attenuates it, otherwise the grid does.
TEST_F(AtmosScene, TheGridsOwnLightsShadowOnlyWithSelfShadowing) {
  block()->SetValue(kAtmosProbRend, 0, 0);
  GridLight light;
  light.component = component;
  // The component now points at a light on this test's stack. The pointer has to be cleared before
  // the end of the test, because the component lives on until TearDown.
  component->gridLight = &light;
  auto* desc = static_cast<GridLight::RendObj*>(light.CreateLightDesc(node));
  ASSERT_NE(desc, nullptr);
  KUtils::testing::BlankInterface ctx;
  ctx.rayFlags = 8;
  ctx.parent = &ctx;  // keeps the forward order of the segment
  struct Case {
    int selfShadow;
    bool ownLight;
    // Only the first row lets the shadow ray through: the grid's own light with "selfshadow" at 0.
    // The last row shows that the setting does not touch rays that belong to no light of the grid.
    bool attenuated;
  } cases[] = {{0, true, false}, {1, true, true}, {0, false, true}};
  for (const Case& c : cases) {
    blockSetInt(component->renderBlock, u"selfshadow", c.selfShadow);
    ctx.setLightDesc(c.ownLight ? desc : nullptr);
    ::Color colour(0.5f, 0.5f, 0.5f), trans(1.0f, 1.0f, 1.0f);
    shade(ctx, colour, trans);
    // An attenuated ray comes out near 0.449 and an untouched one at 1, so 0.99 separates the two
    // clearly.
    EXPECT_EQ(trans.r < 0.99f, c.attenuated) << c.selfShadow << " " << c.ownLight;
    EXPECT_EQ(colour.r, 0.5f) << "a shadow ray keeps its colour";
  }
  component->gridLight = nullptr;
  desc->DeleteThis();
}

// A host light for the host path: a constant colour from a position.
class TestLightDesc : public ObjLightDesc {
 public:
  explicit TestLightDesc(INode* n) : ObjLightDesc(n) {}
  BOOL Illuminate(ShadeContext&, Point3&, ::Color& c, Point3& dir, float& dot, float& coef) override {
    // The three channels differ on purpose: red above blue in the result shows that the smoke took
    // the light's colour. The call count tells whether the light was asked at all.
    c = ::Color(1.0f, 0.5f, 0.25f);
    dir = Point3(0.0f, 0.0f, 1.0f);
    dot = coef = 1.0f;
    calls++;
    return TRUE;
  }
  ExclList* GetExclList() override { return excl; }
  Point3 LightPosition() override { return Point3(8.0f, 8.0f, 100.0f); }
  ExclList* excl = nullptr;
  int calls = 0;
};

class LightsContext : public ShadeContext {
 public:
  // An index outside the list gives null. The number of lights is a separate field of the base
  // class, so a test that fills the list must set nLights to match.
  LightDesc* Light(int i) override { return i >= 0 && i < int(lights.size()) ? lights[size_t(i)] : nullptr; }
  std::vector<LightDesc*> lights;
};

TEST_F(AtmosScene, HostLightsLightTheSmokeUnlessTheyExcludeTheGrid) {
  block()->SetValue(kAtmosProbRend, 0, 0);
  TestLightDesc light(nullptr);
  LightsContext sc;
  sc.lights = {&light};
  sc.nLights = 1;
  ExclList excl;  // exclude kind, affects illumination and shadows
  struct Case {
    const char* what;
    bool list;
    bool names;
    ULONG flags;
    // The light reaches the smoke when it has no list, when the list does not affect illumination,
    // or when naming the grid agrees with the kind of list: named by an include list, or not named
    // by an exclude list.
    bool lit;
  } cases[] = {
      {"no list", false, false, 0, true},
      {"exclude, names the grid", true, true, NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST, false},
      {"exclude, names another", true, false, NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST, true},
      {"include, names the grid", true, true, NT_INCLUDE | NT_AFFECT_ILLUM, true},
      {"include, names another", true, false, NT_INCLUDE | NT_AFFECT_ILLUM, false},
      {"exclude without illumination, names the grid", true, true, NT_AFFECT_SHADOWCAST, true},
  };
  for (const Case& c : cases) {
    excl.Clear();
    // Flags stay set from one row to the next, so the low eight are cleared before the row's own
    // are set. Otherwise an include row would turn the exclude row after it into an include list
    // as well.
    excl.SetFlag(0xffu, FALSE);
    excl.SetFlag(c.flags, TRUE);
    // In the rows that name another node the list is simply left empty, so an include list with no
    // entries shuts the grid out.
    if (c.names) excl.AddNode(node);
    light.excl = c.list ? &excl : nullptr;
    light.calls = 0;
    ::Color colour(0.0f, 0.0f, 0.0f), trans(1.0f, 1.0f, 1.0f);
    shade(sc, colour, trans);
    EXPECT_EQ(light.calls > 0, c.lit) << c.what;
    EXPECT_EQ(colour.r > 0.0f, c.lit) << c.what;
    if (c.lit) {
      EXPECT_GT(colour.r, colour.b) << c.what;
    }
  }
}

TEST_F(AtmosScene, AShadowForALightWhoseListKeepsTheGridFromCastingGoesThrough) {
  block()->SetValue(kAtmosProbRend, 0, 0);
  TestLightDesc light(nullptr);
  ExclList excl;
  excl.SetFlag(NT_INCLUDE, FALSE);
  excl.SetFlag(NT_AFFECT_SHADOWCAST | NT_AFFECT_ILLUM, TRUE);
  excl.AddNode(node);
  light.excl = &excl;
  ShadeContext sc;
  sc.mode = SCMODE_SHADOW;
  // Tells the atmospheric which light the shadow ray is traced for; that light's list then decides
  // whether the grid casts a shadow.
  sc.atmosSkipLight = &light;
  ::Color colour(0.0f, 0.0f, 0.0f), trans(1.0f, 1.0f, 1.0f);
  shade(sc, colour, trans);
  // Exactly 1, since a grid left out for this light must not be marched at all.
  EXPECT_EQ(trans.r, 1.0f);
  // The list no longer names it: the grid shadows again.
  excl.Clear();
  shade(sc, colour, trans);
  EXPECT_LT(trans.r, 1.0f);
  EXPECT_EQ(atmos->shaders.size(), 1u) << "only a copy loses the grid";
}

TEST_F(AtmosScene, TheGridsOwnLightListLeavesItsLightsOut) {
  block()->SetValue(kAtmosProbRend, 0, 0);
  INode* lightNode = new INode();
  GetCOREInterface()->GetRootNode()->AttachChild(lightNode, FALSE);
  // This light has a node, unlike those of the tests above, because the grid's list holds nodes
  // and can only match a light through its own.
  TestLightDesc light(lightNode);
  LightsContext sc;
  sc.lights = {&light};
  sc.nLights = 1;
  struct Case {
    const char* what;
    bool on, names;
    bool lit;
  } cases[] = {
      {"off", false, true, true},
      {"on_names_the_light", true, true, false},
      {"on_names_another", true, false, true},
  };
  INode* another = new INode();
  GetCOREInterface()->GetRootNode()->AttachChild(another, FALSE);
  for (const Case& c : cases) {
    RendComponentMax::Shader& s = *component->shader;
    s.lightExclusionOn = c.on;
    // The list is filled in every row, also when it is switched off, so the first row proves that
    // the switch decides and not an empty list.
    s.excludedLights = {c.names ? lightNode : another};
    light.calls = 0;
    ::Color colour(0.0f, 0.0f, 0.0f), trans(1.0f, 1.0f, 1.0f);
    shade(sc, colour, trans);
    EXPECT_EQ(light.calls > 0, c.lit) << c.what;
    EXPECT_EQ(colour.r > 0.0f, c.lit) << c.what;
    EXPECT_LT(trans.r, 1.0f) << c.what << ": the smoke still hides what lies behind it";
  }
  // Emptied before the nodes are deleted, so that the shader is not left with pointers to them.
  component->shader->excludedLights.clear();
  another->Delete(0, 0);
  lightNode->Delete(0, 0);
}

// A host camera ray's shade context: the view along -z of camera space,
// the world the camera's, and a ray cone that counts its questions.
class ConeContext : public ShadeContext {
 public:
  Point3 OrigView() override {
    views++;
    return Point3(0.0f, 0.0f, -1.0f);
  }
  float RayConeAngle() override {
    cones++;
    return 0.01f;
  }
  int views = 0, cones = 0;
};

TEST(GridAtmosphere, AHostRaysDifferentialsAreWorkedOutOnceFromItsShadeContext) {
  ConeContext sc;
  // The segment runs along the view axis and is 10 units long, which makes the expected steps
  // plain x and y offsets.
  GridAtmos::IlluminatorMax il(sc, Point3(0.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, -10.0f));
  KUtils::Vector p[4], q[4];
  il.pixelFootprint(p[0], p[1], p[2], p[3]);
  for (int a = 0; a < 3; a++) {
    EXPECT_EQ(p[0][a], 0.0f);
    EXPECT_EQ(p[1][a], 0.0f);
  }
  // The step equals the cone angle of 0.01 and not 0.1, so it is not multiplied by the 10 units of
  // the segment. The first two vectors are zero: neighbouring rays differ in direction and not in
  // origin.
  EXPECT_NEAR(p[2].x, 0.01f, 1e-7f);
  EXPECT_NEAR(p[2].y, 0.0f, 1e-7f);
  EXPECT_NEAR(p[3].y, 0.01f, 1e-7f);
  EXPECT_NEAR(p[3].x, 0.0f, 1e-7f);
  EXPECT_EQ(sc.cones, 1);
  // A different method, but it must hand out the stored result. The counters show that the context
  // was asked for its cone and its view once in all.
  il.rayDifferentials(q[0], q[1], q[2], q[3]);
  for (int k = 0; k < 4; k++)
    for (int a = 0; a < 3; a++) EXPECT_EQ(q[k][a], p[k][a]) << k;
  EXPECT_EQ(sc.cones, 1) << "the second answer is the first's";
  EXPECT_EQ(sc.views, 1);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin

namespace KaloVolumeGridPlugin {
namespace {

// A host render's view, for host shading without the renderer's context.
struct ViewRender : RenderGlobalContext {
  ViewParams view;
  // When false, GetViewParams gives null, which plays a host render that has no view to offer.
  bool hasView = true;
  ViewParams* GetViewParams() override { return hasView ? &view : nullptr; }
};

// Without the renderer's context the camera record comes from the host
// render's view: its camera-to-world (the view axis turned into the
// scene), the near distance kept off 0, and per pixel the field of view
// (perspective) or 200 x the zoom (parallel) over the image width.
TEST(GridAtmosphereCamera, WithoutTheRenderersContextTheHostViewFillsTheCameraRecord) {
  ViewRender render;
  render.devWidth = 320;
  Matrix3 camToWorld;
  // The axes are permuted and the offset has three different values, so a swapped row or a
  // transposed matrix cannot pass unnoticed.
  camToWorld.SetRow(0, Point3(0, 1, 0));
  camToWorld.SetRow(1, Point3(0, 0, 1));
  camToWorld.SetRow(2, Point3(1, 0, 0));
  camToWorld.SetRow(3, Point3(5, -2, 7));
  render.camToWorld = camToWorld;
  // The two projections fill different fields. Perspective gives an angle per pixel, 0.8 / 320 =
  // 0.0025, and a width of 0; parallel gives an angle of 0 and a width of 200 * 0.5 / 320 =
  // 0.3125. The last column is the near distance, with 0 raised to 1e-6.
  struct Case {
    const char* name;
    int projection;
    float hither, fov, zoom;
    float pixelAngle, pixelWidth, pixelValue;
  } cases[] = {
      {"perspective", PROJ_PERSPECTIVE, 0.5f, 0.8f, 1.0f, 0.8f / 320, 0.0f, 0.5f},
      {"parallel", PROJ_PARALLEL, 0.25f, 0.8f, 0.5f, 0.0f, 100.0f / 320, 0.25f},
      {"a hither of 0", PROJ_PERSPECTIVE, 0.0f, 1.2f, 1.0f, 1.2f / 320, 0.0f, 1e-6f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    render.view.projType = k.projection;
    render.view.hither = k.hither;
    render.view.fov = k.fov;
    render.view.zoom = k.zoom;
    ShadeContext sc;
    sc.globContext = &render;
    GridAtmos::IlluminatorMax il(sc, Point3(0, 0, 0), Point3(1, 0, 0));
    // The host view is consulted because there is no renderer context, so this has to hold for the
    // checks below to mean anything.
    ASSERT_EQ(il.context, nullptr);
    CameraView v;
    il.cameraView(v);
    EXPECT_EQ(v.valid, 1);
    for (int r = 0; r < 4; r++) {
      // Only the third axis changes sign, as camera space looks along -z: (1, 0, 0) is expected as
      // (-1, 0, 0), while the offset (5, -2, 7) in the last row stays as it is.
      const Point3 row = camToWorld.GetRow(r) * (r == 2 ? -1.0f : 1.0f);
      for (int a = 0; a < 3; a++) EXPECT_EQ(v.placement[r][a], row[a]) << r << " " << a;
    }
    EXPECT_FLOAT_EQ(v.pixelAngle, k.pixelAngle);
    EXPECT_FLOAT_EQ(v.pixelWidth, k.pixelWidth);
    EXPECT_FLOAT_EQ(v.pixelValue, k.pixelValue);
  }
  // A render that gives no view (or no render at all) leaves the record.
  render.hasView = false;
  for (RenderGlobalContext* g :
       {static_cast<RenderGlobalContext*>(&render), static_cast<RenderGlobalContext*>(nullptr)}) {
    ShadeContext sc;
    sc.globContext = g;
    GridAtmos::IlluminatorMax il(sc, Point3(0, 0, 0), Point3(1, 0, 0));
    // A new record for each pass, so a valid flag left from the successful cases cannot hide or
    // fake a result.
    CameraView v;
    il.cameraView(v);
    EXPECT_EQ(v.valid, 0);
  }
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
