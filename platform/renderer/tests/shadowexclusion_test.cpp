// Shadow exclusion: a host light's exclusion list keeps nodes from casting
// its shadows (include and exclude, shadows alone, illumination alone, both)
// through the light pipeline; and a light that hands its descriptor to a
// context gets shadow rays that carry it.
#include <gtest/gtest.h>

#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/lightcontext.h"
#include "kalo/lights.h"
#include "krender/krenderlight.h"
#include "max/max.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

namespace {
// A floor node lit by a spot 4 above it, a blocker node halfway between.
struct ShadowScene : RenderSetup {
  INode root;
  INode* lampNode = new INode();
  INode* floorNode = new INode();
  INode* blockerNode = new INode();
  GenLight* spot = NewDefaultLight(FSPOT_LIGHT);
  TestLambertMtl white;
  static constexpr int W = 5;

  ShadowScene() : RenderSetup(1) {
    root.SetIsRootNode(TRUE);
    for (INode* n : {lampNode, floorNode, blockerNode}) root.AttachChild(n, FALSE);
    lampNode->SetObjectRef(spot);
    Point3 pos(0, 0, 4);
    lampNode->GetTMController()->GetPositionController()->SetValue(0, &pos);
    spot->SetHotspot(0, 60.0f);
    spot->SetFallsize(0, 70.0f);
    spot->SetShadow(TRUE);
    white.color = Color(1.0f);
    KaloMeshDesc floor = makeQuad(Vector(-50, -50, 0), Vector(100, 0, 0), Vector(0, 100, 0));
    floor.node = floorNode;
    addMesh(floor, &white);
    KaloMeshDesc blocker = makeQuad(Vector(-0.5f, -0.5f, 2), Vector(1, 0, 0), Vector(0, 1, 0));
    blocker.node = blockerNode;
    addMesh(blocker, &white);
    core.getSettings().giOn = 0;
    scene.camera.setup(Vector(0, -1, 1), Vector(0, 1, -1), Vector(0, 0, 1), 0.2f * 3.14159265f / 180.0f, W, W);
  }
  float centre() {
    std::vector<float> img = render(W, W);
    EXPECT_FALSE(img.empty());
    return img.empty() ? -1.0f : pixelAt(img, W, W / 2, W / 2).r;
  }
};
}  // namespace

TEST(ShadowExclusion, HostLightsLeaveOutTheShadowsOfTheNodesTheirListsKeepOut) {
  struct Row {
    const char* what;
    ULONG flags;
    bool listBlocker, listFloor;
    float expected;  // the floor's centre: 1 lit, 0 in the blocker's shadow
  } rows[] = {
      {"empty exclude list", NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST, false, false, 0.0f},
      {"blocker excluded from both", NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST, true, false, 1.0f},
      {"blocker excluded from shadows", NT_AFFECT_SHADOWCAST, true, false, 1.0f},
      {"blocker excluded from illumination", NT_AFFECT_ILLUM, true, false, 0.0f},
      {"blocker and floor included", NT_INCLUDE | NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST, true, true, 0.0f},
      {"floor alone included", NT_INCLUDE | NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST, false, true, 1.0f},
      {"floor alone included for shadows", NT_INCLUDE | NT_AFFECT_SHADOWCAST, false, true, 1.0f},
      {"blocker alone included for shadows", NT_INCLUDE | NT_AFFECT_SHADOWCAST, true, false, 0.0f},
  };
  ShadowScene s;
  KaloLightPipeline pipe;
  pipe.renderBegin({s.lampNode}, s.core);
  KaloFrameData frame;
  pipe.frameBegin(0, frame, s.core);
  ASSERT_EQ(frame.lights.size(), 1u);
  s.scene.addLight(frame.lights[0]);
  ExclList& ex = s.spot->GetExclusionList();
  for (const Row& r : rows) {
    ex.Clear();
    ex.SetFlag(NT_INCLUDE | NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST, FALSE);
    ex.SetFlag(r.flags);
    if (r.listBlocker) ex.AddNode(s.blockerNode);
    if (r.listFloor) ex.AddNode(s.floorNode);
    EXPECT_NEAR(s.centre(), r.expected, 1e-4f) << r.what;
  }
  pipe.renderEnd(s.core);
}

TEST(ShadowExclusion, ShadowRaysCarryTheLightOfTheContextTheyAreSpawnedFrom) {
  ShadowScene s;
  ExclList& ex = s.spot->GetExclusionList();
  ex.SetFlag(NT_AFFECT_ILLUM, FALSE);  // shadows only
  ex.AddNode(s.blockerNode);
  ObjLightDesc* desc = s.spot->CreateLightDesc(s.lampNode, FALSE);
  ASSERT_NE(desc, nullptr);
  // A core light that hands the host light to the point while it lights
  // it, through the host light's context procedure.
  struct Carrying : KaloPointLight {
    LightDescContextProc proc;
    bool carry = true;
    Color illuminate(KaloContext& rc, BRDFSampler& brdf, IrradSample* is, int f) override {
      if (carry) proc.setupContext(rc);
      Color c = KaloPointLight::illuminate(rc, brdf, is, f);
      rc.getInterface().setLightDesc(nullptr);
      return c;
    }
  } light;
  light.proc.desc = desc;
  light.position = Vector(0, 0, 4);
  light.intensity = 3.14159265f * 16.0f;  // 1 at the floor's centre
  s.scene.addLight(&light);
  EXPECT_NEAR(s.centre(), 1.0f, 1e-4f);
  light.carry = false;
  EXPECT_EQ(s.centre(), 0.0f);
  // The context reports the light it carries and the shadow test.
  light.carry = true;
  bool checked = false;
  s.white.onGetBSDF = [&](KaloContext& ctx) {
    if (checked || ctx.rayFlags != rayflags::kCamera) return;
    checked = true;
    KaloInterface& ki = ctx.getInterface();
    EXPECT_EQ(ki.getLightDesc(), nullptr);
    light.proc.setupContext(ctx);
    EXPECT_EQ(ki.getLightDesc(), desc);
    EXPECT_FALSE(ki.castsShadow(s.blockerNode));
    EXPECT_TRUE(ki.castsShadow(s.floorNode));
    KaloContext* shadow = ctx.newSpawnContext(raykind::kShadow, Color(1.0f), rayflags::kShadow, ctx.normal);
    EXPECT_EQ(shadow->getInterface().getLightDesc(), desc);
    shadow->releaseContext();
    KaloContext* gi = ctx.newSpawnContext(raykind::kSpawned, Color(1.0f), rayflags::kGI, ctx.normal);
    EXPECT_EQ(gi->getInterface().getLightDesc(), nullptr);  // only shadow rays carry it
    gi->releaseContext();
    ki.setLightDesc(nullptr);
    EXPECT_TRUE(ki.castsShadow(s.blockerNode));
  };
  s.centre();
  EXPECT_TRUE(checked);
  desc->DeleteThis();
}

}  // namespace KUtils
