// The grid light: its one descriptor, its state, its render light over the
// grid's emitted lights and its render threads.
#include <thread>
#include <vector>

#include "component.h"
#include "gtest/gtest.h"
#include "lightsfixture.h"
#include "max/scene/inode.h"
#include "render/shader.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

// The light remembers its first descriptor in renderObject and answers a second request with null,
// even when the flag differs. Two descriptors for one light would count its emission twice in a
// render.
TEST(GridLight, OneDescriptorALight) {
  auto* light = new GridLight();
  auto* node = new INode();
  ObjLightDesc* first = light->CreateLightDesc(node, FALSE);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(light->CreateLightDesc(node, TRUE), nullptr);
  EXPECT_EQ(light->renderObject, first);
  // The renderer's light part for the renderer's id, nothing of it for
  // any other.
  auto* rl = first->GetInterface(KUtils::KRENDER_LIGHT_INTERFACE_ID);
  ASSERT_NE(rl, nullptr);
  // The pointer is cast through KRenderLight to BaseInterface before the comparison, because with
  // several base classes the address depends on the base it is seen through. Comparing with the
  // bare descriptor could fail for a correct answer.
  EXPECT_EQ(rl, static_cast<BaseInterface*>(static_cast<KUtils::KRenderLight*>(light->renderObject)));
  EXPECT_NE(first->GetInterface(Interface_ID(0xffff, 0x12122006)), rl);
  EXPECT_EQ(first->GetExclList(), nullptr);
  // Emitted-light settings of a new descriptor.
  EXPECT_EQ(light->renderObject->samplingMode, 1);
  EXPECT_FLOAT_EQ(light->renderObject->cutoff, 1e-6f);
  EXPECT_EQ(light->renderObject->subdivs, 4);
  EXPECT_EQ(light->renderObject->photonSubdivs, 4);
  EXPECT_EQ(light->renderObject->threadCount(), 0);
  first->DeleteThis();
  light->DeleteMe();
  node->DeleteMe();
}

TEST(GridLight, StateIsAWhiteOmniOfOneOverAllTime) {
  GridLight light;
  // The interval, hotsize and colour start with values that differ from the expected ones, so a
  // field that EvalLightState left untouched would show up as a failure.
  Interval valid(0, 10);
  LightState ls;
  ls.hotsize = 5;
  ls.color = Color(0.1f, 0.2f, 0.3f);
  ASSERT_EQ(light.EvalLightState(1234, valid, &ls), REF_SUCCEED);
  // Time 1234 lies outside the 0 to 10 passed in, yet the result covers all time. The interval is
  // therefore replaced; intersecting it with all time would have left 0 to 10.
  EXPECT_EQ(valid.Start(), TIME_NegInfinity);
  EXPECT_EQ(valid.End(), TIME_PosInfinity);
  EXPECT_EQ(ls.type, OMNI_LGT);
  EXPECT_EQ(ls.color.r, 1.0f);
  EXPECT_EQ(ls.color.b, 1.0f);
  EXPECT_EQ(ls.intens, 1.0f);
  EXPECT_TRUE(ls.shadow);
  EXPECT_TRUE(ls.on);
  EXPECT_EQ(ls.hotsize, 0.0f);
  EXPECT_EQ(ls.shape, 1);
  EXPECT_TRUE(light.GetUseLight());
  light.SetUseLight(FALSE);
  // Switching the light off has no effect: SetUseLight accepts the call and GetUseLight still
  // answers true.
  EXPECT_TRUE(light.GetUseLight());
  Interval iv;
  EXPECT_EQ(light.GetHotspot(0, iv), 0.0f);
  EXPECT_EQ(light.GetFallsize(0, iv), 0.0f);
  EXPECT_EQ(light.GetAtten(0, 1, iv), 0.0f);
  EXPECT_EQ(light.GetTDist(0, iv), 0.0f);
  EXPECT_FALSE(light.GetConeDisplay());
  EXPECT_EQ(light.ClassID(), kLightClassId);
  EXPECT_EQ(light.SuperClassID(), SClass_ID(0x30));
}

TEST(GridLight, TheEmittedLightsApplyOnlyWithAnOwner) {
  GridLight light;
  // A null node is accepted here. The downcast relies on CreateLightDesc making a RendObj, whose
  // fields the test then sets directly.
  auto* obj = static_cast<GridLight::RendObj*>(light.CreateLightDesc(nullptr));
  lightstest::Point pt;
  EXPECT_FALSE(obj->appliesAt(pt.ctx)) << "no owner";
  EXPECT_EQ(obj->getEmittingShader(), nullptr);
  KaloVolumeGrid* grid = new KaloVolumeGrid(true);
  // Setting the owner by hand is enough for both answers: the lights apply, and the emitting
  // shader is the address of the volume inside the component's shader, not a copy.
  obj->owner = grid->component;
  EXPECT_TRUE(obj->appliesAt(pt.ctx));
  EXPECT_EQ(obj->getEmittingShader(), &grid->component->shader->volume);
  obj->disabled = true;
  EXPECT_FALSE(obj->appliesAt(pt.ctx));
  // A per-frame preparation outside a render makes no samplers.
  obj->disabled = false;
  RendContext rc;
  // Update runs with an owner and with disabled cleared, so neither of those can be the reason
  // that the thread count stays 0.
  obj->Update(0, rc, nullptr, TRUE, TRUE);
  EXPECT_EQ(obj->threadCount(), 0);
  // The host's shading outside the renderer's context gets no light.
  ShadeContext sc;
  Point3 n(0.0f, 0.0f, 1.0f), dir;
  // The colour starts at 5 so that the zero below proves Illuminate cleared it, besides returning
  // false.
  Color c(5.0f, 5.0f, 5.0f);
  float dot = 0, coef = 0;
  EXPECT_FALSE(obj->Illuminate(sc, n, c, dir, dot, coef));
  EXPECT_EQ(c.r, 0.0f);
  // The descriptor goes first, because its owner points into the grid that is deleted next.
  obj->DeleteThis();
  grid->DeleteMe();
}

TEST(GridLight, TheFramesEmittedLightsTakeTheGridsSettings) {
  GridLight light;
  KaloVolumeGrid* grid = new KaloVolumeGrid(true);
  // The component is given to the light before the descriptor is made. The test never sets the
  // descriptor's owner itself, so the settings below have to arrive by way of the light.
  light.component = grid->component;
  auto* obj = static_cast<GridLight::RendObj*>(light.CreateLightDesc(nullptr));
  IParamBlock2* pb = grid->component->renderBlock;
  blockSetFloat(pb, u"radmult", 2.0f);
  blockSetFloat(pb, u"lightsmult", 8.0f);
  blockSetFloat(pb, u"lightsmultself", 4.0f);
  blockSetInt(pb, u"subdivs", 0);
  blockSetInt(pb, u"csubdivs", 5);
  blockSetInt(pb, u"al_decay", 1);
  blockSetInt(pb, u"selfshadow", 0);
  blockSetFloat(pb, u"al_cutoff", 0.25f);
  const ALight from[3] = {lightstest::light(0, 0, 1, 1.0f), lightstest::light(1, 0, 1, 2.0f),
                          lightstest::light(2, 0, 1, 1.0f)};
  ASSERT_TRUE(obj->setEmittedLights(from, 3, 0.0));
  ASSERT_EQ(obj->lights.count, 3);
  // Each radius equals radmult, although the lights were made with differing values.
  for (int i = 0; i < 3; i++) EXPECT_EQ(obj->lights[i].radius, 2.0f);
  // Both multipliers come out at a quarter of what was set, 8 to 2 and 4 to 1, which agrees with
  // dividing by the square of the radius 2.
  EXPECT_EQ(obj->mult, 2.0f);
  EXPECT_EQ(obj->selfMult, 1.0f);
  EXPECT_EQ(obj->samplingMode, 0) << "no subdivisions: every light exactly";
  EXPECT_EQ(obj->falloff, 1);
  // The photon count is the square of csubdivs: 5 times 5 gives 25.
  EXPECT_EQ(obj->getNumPhotons(), 25);
  EXPECT_EQ(obj->selfShadow, 0);
  EXPECT_FLOAT_EQ(obj->cutoff, 0.25f);
  EXPECT_EQ(obj->packs.count, 1);
  ASSERT_EQ(obj->probs.count, 3);
  // A cumulative table has to end at exactly 1, otherwise a random number close to 1 could fall
  // past the last light.
  EXPECT_EQ(obj->probs[2].cdf, 1.0f);
  EXPECT_FALSE(obj->disabled);
  blockSetInt(pb, u"subdivs", 3);
  // The second call replaces the list: two lights remain, not five. With subdivs at 3 instead of
  // 0, the mode also changes from exact to sampled.
  ASSERT_TRUE(obj->setEmittedLights(from, 2, 0.0));
  EXPECT_EQ(obj->samplingMode, 1);
  EXPECT_EQ(obj->subdivs, 3);
  EXPECT_EQ(obj->lights.count, 2);
  // Both multipliers 0: the light is off and keeps its lights.
  blockSetFloat(pb, u"lightsmult", 0.0f);
  blockSetFloat(pb, u"lightsmultself", 0.0f);
  // Three lights are passed and the call succeeds, but the count stays at 2, so the switched-off
  // case does not take over the new list.
  ASSERT_TRUE(obj->setEmittedLights(from, 3, 0.0));
  EXPECT_TRUE(obj->disabled);
  EXPECT_EQ(obj->lights.count, 2);
  lightstest::Point pt;
  EXPECT_FALSE(obj->appliesAt(pt.ctx));
  // A count without lights is refused.
  blockSetFloat(pb, u"lightsmult", 1.0f);
  // One multiplier is above 0 again, yet the refused call leaves the light disabled; only an
  // accepted call may switch it back on.
  EXPECT_FALSE(obj->setEmittedLights(nullptr, 4, 0.0));
  EXPECT_TRUE(obj->disabled);
  obj->DeleteThis();
  grid->DeleteMe();
}

// kalo-test: threads GridLightThreads
// 16 render threads light points through the descriptor's render light at
// once; each sees what one thread alone sees.
TEST(GridLightThreads, SixteenRenderThreadsLightThroughTheRenderLight) {
  GridLight light;
  auto* obj = static_cast<GridLight::RendObj*>(light.CreateLightDesc(nullptr));
  KaloVolumeGrid* grid = new KaloVolumeGrid(true);
  obj->owner = grid->component;
  obj->lights.setCount(200);
  // The lights form a grid 10 wide and 20 high with varying depth. For i = 37, x is 7 - 5 = 2, y
  // is 3 * 0.5 - 5 = -3.5 (the division is of integers), and z is 2 + 2 = 4.
  for (int i = 0; i < 200; i++)
    obj->lights[i] =
        lightstest::light(float(i % 10) - 5.0f, float(i / 10) * 0.5f - 5.0f, 2.0f + float(i % 7), 1.0f, 0.5f);
  // The lights were written straight into the array, without setEmittedLights, so the packs and
  // probabilities must be built here, after the last light is in place.
  obj->buildLightPacks();
  obj->buildLightProbs();
  obj->subdivs = 3;
  // The render light is prepared for 16 threads before any shading starts, matching the indices 0
  // to 15 that shade puts into its points.
  obj->prepareThreads(16);
  KUtils::KRenderLight* rl = obj;
  auto shade = [&](int thread, int p) {
    lightstest::Point pt(p * 0.2 - 3.0, 0.0, 0.0, thread);
    // The sampling key depends on the point and not on the thread. The exact comparisons below
    // need this, since another key could draw other samples.
    pt.ctx.dmcKey = std::uint64_t(p);
    lightstest::PassBRDF brdf;
    KUtils::Color c = rl->getIllumination(pt.ctx, brdf, nullptr, 1.0f);
    if (KUtils::LightSampler* s = rl->newLightSampler(pt.ctx)) {
      // The sampler's total is added to green, so green covers both paths while red shows the
      // illumination alone. A null sampler is skipped, and one that was handed out goes back with
      // the same context.
      c.g += float(static_cast<TorvinEmLights::PointLightSampler*>(s)->total);
      rl->releaseLightSampler(pt.ctx, s);
    }
    return c;
  };
  std::vector<KUtils::Color> alone(30);
  for (int p = 0; p < 30; p++) alone[size_t(p)] = shade(0, p);
  // All rows have their full size before the threads start and each thread writes only its own
  // row, so the results need no lock.
  std::vector<std::vector<KUtils::Color>> got(16, std::vector<KUtils::Color>(30));
  std::vector<std::thread> ts;
  for (int t = 0; t < 16; t++)
    ts.emplace_back([&, t] {
      for (int round = 0; round < 4; round++)
        for (int p = 0; p < 30; p++) got[size_t(t)][size_t(p)] = shade(t, p);
    });
  // The results are read only after every thread has joined. Each round overwrites the one before,
  // so the comparison sees the fourth.
  for (auto& t : ts) t.join();
  for (int t = 0; t < 16; t++)
    for (int p = 0; p < 30; p++) {
      EXPECT_EQ(got[size_t(t)][size_t(p)].r, alone[size_t(p)].r);
      EXPECT_EQ(got[size_t(t)][size_t(p)].g, alone[size_t(p)].g);
    }
  // Point 15 lies at x = 15 * 0.2 - 3 = 0. Without this check, a render light that gave black
  // everywhere would pass the comparisons.
  EXPECT_GT(alone[15].r, 0.0f);
  obj->DeleteThis();
  grid->DeleteMe();
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
