// The light pipeline: host light nodes become the frame's lights through
// their descriptors, follow their keys from frame to frame and leave out
// the nodes their exclusion lists exclude; render lights keep their
// light-select channels.
#include <gtest/gtest.h>

#include "kalo/lights.h"
#include "krender/kalolight.h"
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

// A renderer's own light whose node travels and turns over the shutter:
// the frame's light stands where the node is at the opening, goes to
// where it is at the close, and a direction fixed to the node turns with
// it; over a shut shutter, or a still node, the light stands still.
TEST(LightPipeline, AnOwnLightMovesAndTurnsOverTheShutterAsItsNodeDoes) {
  INode root;
  root.SetIsRootNode(TRUE);
  auto* lampNode = new INode();
  root.AttachChild(lampNode, FALSE);
  auto* spot = new KaloLightObject();
  spot->pblock->SetValue(kKaloLightType, 0, u"spot");
  lampNode->SetObjectRef(spot);
  const struct {
    const char* name;
    Point3 open, close;  // the node's position
    Point3 axis;         // of its turn from the opening to the close
    float degrees;
  } cases[] = {
      {"TravelsAndTilts", Point3(1.0f, 2.0f, 5.0f), Point3(3.0f, 1.5f, 5.5f), Point3(1.0f, 0.0f, 0.0f), 30.0f},
      {"SpinsOnTheSpot", Point3(0.0f, 0.0f, 4.0f), Point3(0.0f, 0.0f, 4.0f), Point3(0.6f, 0.0f, 0.8f), -75.0f},
      {"HalfTurn", Point3(0, 0, 4), Point3(0, 1, 4), Point3(0, 1, 0), 180.0f},
      {"StandsStill", Point3(0, 0, 4), Point3(0, 0, 4), Point3(0, 0, 1), 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix3 m0 = RotAngleAxisMatrix(Point3(0.3f, 0.2f, 0.93f).Normalize(), 0.4f);
    m0.SetTrans(c.open);
    Matrix3 m1 = m0 * RotAngleAxisMatrix(c.axis, c.degrees * 3.14159265f / 180.0f);
    m1.SetTrans(c.close);
    AnimateOn();
    lampNode->SetNodeTM(0, m0);
    lampNode->SetNodeTM(160, m1);
    AnimateOff();
    RenderSetup f(1);
    KaloLightPipeline pipe;
    pipe.renderBegin({lampNode}, f.core);
    for (bool open : {true, false}) {
      KaloFrameData frame;
      frame.time = 80;
      frame.shutterOpen = open ? 0 : 80;
      frame.shutterClose = open ? 160 : 80;
      pipe.frameBegin(80, frame, f.core);
      ASSERT_EQ(frame.lights.size(), 1u);
      auto* light = dynamic_cast<KaloSpotLight*>(frame.lights[0]);
      ASSERT_NE(light, nullptr);
      if (!open) {
        const Point3 at = lampNode->GetNodeTM(80).GetTrans();
        EXPECT_EQ(light->position, Vector(at.x, at.y, at.z));
        EXPECT_FALSE(light->motion.moves());
        continue;
      }
      // (The node's transforms are the ones it was given.)
      ASSERT_EQ(lampNode->GetNodeTM(0).GetTrans(), c.open);
      ASSERT_EQ(lampNode->GetNodeTM(160).GetTrans(), c.close);
      EXPECT_EQ(light->position, Vector(c.open.x, c.open.y, c.open.z));
      const Vector go = light->motion.travel;
      EXPECT_NEAR(go.x, c.close.x - c.open.x, 1e-5f);
      EXPECT_NEAR(go.y, c.close.y - c.open.y, 1e-5f);
      EXPECT_NEAR(go.z, c.close.z - c.open.z, 1e-5f);
      EXPECT_EQ(light->motion.moves(), c.degrees != 0.0f || !(c.open == c.close));
      for (const Point3 local : {Point3(1, 0, 0), Point3(0, 1, 0), Point3(0.3f, -0.5f, 0.8f)}) {
        const Point3 a = m0.VectorTransform(local), b = m1.VectorTransform(local);
        const Vector turned = light->motion.turn(Vector(a.x, a.y, a.z), 1.0f);
        EXPECT_NEAR(turned.x, b.x, 2e-4f);
        EXPECT_NEAR(turned.y, b.y, 2e-4f);
        EXPECT_NEAR(turned.z, b.z, 2e-4f);
      }
    }
    pipe.renderEnd(f.core);
  }
  lampNode->SetObjectRef(nullptr);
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
