// The light pipeline: host light nodes become the frame's lights through
// their descriptors, follow their keys from frame to frame and leave out
// the nodes their exclusion lists exclude; render lights keep their
// light-select channels.
#include <gtest/gtest.h>

#include "kalo/lights.h"
#include "krender/krenderlight.h"
#include "max/max.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

TEST(LightPipeline, HostLightNodesLightTheFrameAndFollowTheirKeys) {
  INode root;
  root.SetIsRootNode(TRUE);
  auto* lampNode = new INode();
  auto* floorNode = new INode();
  root.AttachChild(lampNode, FALSE);
  root.AttachChild(floorNode, FALSE);
  GenLight* omni = NewDefaultLight(OMNI_LIGHT);
  lampNode->SetObjectRef(omni);
  Point3 pos(0, 0, 4);
  lampNode->GetTMController()->GetPositionController()->SetValue(0, &pos);
  AnimateOn();
  omni->SetIntensity(0, 1.0f);
  omni->SetIntensity(100, 3.0f);
  AnimateOff();
  omni->GetParamBlock(0)->GetController(2)->SetInterpolation(KEY_LINEAR);

  RenderSetup f(1);
  TestLambertMtl white;
  white.color = Color(1.0f);
  const int W = 5;
  f.addFloorView(&white, W, floorNode);

  KaloLightPipeline pipe;
  // A node without a light is left out.
  pipe.renderBegin({lampNode, floorNode, nullptr}, f.core);
  bool added = false;
  struct Row {
    TimeValue t;
    float expected;  // the host's shading: albedo * colour * cos, no decay
  } rows[] = {{0, 1.0f}, {50, 2.0f}, {100, 3.0f}};
  for (const Row& r : rows) {
    KaloFrameData frame;
    pipe.frameBegin(r.t, frame, f.core);
    ASSERT_EQ(frame.lights.size(), 1u);
    EXPECT_EQ(pipe.numLights(), 1);
    EXPECT_EQ(pipe.getLight(0), frame.lights[0]);
    if (!added) f.scene.addLight(frame.lights[0]);
    added = true;
    std::vector<float> img = f.render(W, W);
    ASSERT_FALSE(img.empty());
    EXPECT_NEAR(pixelAt(img, W, W / 2, W / 2).r, r.expected, 1e-4f) << r.t;
  }
  // The exclusion list: excluded, the floor is dark; included, lit again.
  ExclList& ex = omni->GetExclusionList();
  ex.AddNode(floorNode);
  std::vector<float> img = f.render(W, W);
  EXPECT_EQ(pixelAt(img, W, W / 2, W / 2).r, 0.0f);
  ex.SetFlag(NT_INCLUDE);
  img = f.render(W, W);
  EXPECT_NEAR(pixelAt(img, W, W / 2, W / 2).r, 3.0f, 1e-4f);
  // A light switched off gives the frame no light.
  omni->SetUseLight(FALSE);
  KaloFrameData off;
  pipe.frameBegin(0, off, f.core);
  EXPECT_TRUE(off.lights.empty());
  EXPECT_EQ(pipe.getLight(0), nullptr);
  pipe.renderEnd(f.core);
  EXPECT_EQ(pipe.numLights(), 0);
  AnimateOff();
}

TEST(LightPipeline, ShadowsOfHostLightsFollowTheirState) {
  INode root;
  root.SetIsRootNode(TRUE);
  auto* lampNode = new INode();
  root.AttachChild(lampNode, FALSE);
  GenLight* spot = NewDefaultLight(FSPOT_LIGHT);
  lampNode->SetObjectRef(spot);
  Point3 pos(0, 0, 4);
  lampNode->GetTMController()->GetPositionController()->SetValue(0, &pos);
  spot->SetHotspot(0, 60.0f);
  spot->SetFallsize(0, 70.0f);
  RenderSetup f(1);
  TestLambertMtl white;
  white.color = Color(1.0f);
  const int W = 5;
  f.addFloorView(&white, W);
  // A blocker between the light and the floor's centre.
  f.addMesh(makeQuad(Vector(-0.5f, -0.5f, 2), Vector(1, 0, 0), Vector(0, 1, 0)), &white);
  KaloLightPipeline pipe;
  pipe.renderBegin({lampNode}, f.core);
  KaloFrameData frame;
  pipe.frameBegin(0, frame, f.core);
  ASSERT_EQ(frame.lights.size(), 1u);
  f.scene.addLight(frame.lights[0]);
  std::vector<float> img = f.render(W, W);
  EXPECT_NEAR(pixelAt(img, W, W / 2, W / 2).r, 1.0f, 1e-4f);  // no shadows by default
  spot->SetShadow(TRUE);
  pipe.frameBegin(0, frame, f.core);
  img = f.render(W, W);
  EXPECT_EQ(pixelAt(img, W, W / 2, W / 2).r, 0.0f);
}

TEST(RenderLights, KeepTheirLightSelectChannels) {
  struct Constant : KRenderLightWithChannels {
    Color getIllumination(KaloContext&, BRDFSampler&, void*, float) override { return Color(0.5f); }
  } light;
  EXPECT_EQ(light.GetID(), KRENDER_LIGHT_INTERFACE_ID);
  EXPECT_EQ(light.GetInterface(KRENDER_LIGHT_INTERFACE_ID), &light);
  light.addRenderChannel((2 << 10) | 7);
  light.addRenderChannel(3);
  light.addRenderChannel(-1);  // refused
  ASSERT_EQ(light.getRenderChannelsCount(), 2);
  EXPECT_EQ(light.getRenderChannel(0), (2 << 10) | 7);
  EXPECT_EQ(light.getRenderChannel(1), 3);
  EXPECT_EQ(light.getRenderChannel(2), -1);
  EXPECT_EQ(light.queryInt(), 0);
}

}  // namespace KUtils
