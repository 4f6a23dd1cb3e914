// Behind the stereo camera the renderer's camera sets the frame up once, and
// the shutter it places there (a camera of its own shutter) is the frame's:
// the interval the frame's geometry is sampled over, for the camera making
// the rays itself and for a sampler standing in front of it.
#include <gtest/gtest.h>

#include <string>

#include "kalo/camera.h"
#include "kalo/render.h"
#include "krender/krenderobject.h"
#include "krender/renderer.h"
#include "krender/rendererparams.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/render/renderer.h"
#include "max/scene/control.h"
#include "max/scene/inode.h"
#include "max/scene/primitives.h"
#include "stereoscopic.h"

namespace KaloStereoscopic {
namespace {

// A pinhole that, given a shutter, opens it `from` to `to` ticks after the
// frame's time, into the frame data it is set up from.
struct ShutterCamera final : KUtils::KaloPinholeCamera {
  bool places = false;
  double from = 0.0, to = 0.0;
  int setUps = 0;
  void frameSetup(KUtils::KaloRenderer*, KUtils::KaloSequenceData& seq, KUtils::KaloFrameData& frame) override {
    setUps++;
    if (!places || !seq.moblur.on) return;
    frame.shutterOpen = frame.time + from;
    frame.shutterClose = frame.time + to;
  }
};

struct Source final : KUtils::KRenderCameraSource {
  ShutterCamera* camera = nullptr;
  KUtils::KaloCamera3* cameraFor(INode*, KUtils::KaloCore&) override { return camera; }
  void frameBegin(INode*, TimeValue, KUtils::KaloCamera3&, KUtils::KaloSequenceData&,
                  const KUtils::KaloFrameData&) override {}
};

// A ball moving along x (a place of its own at every tick) and a camera
// node under a root of their own; the helper in the scene.
struct Scene {
  INode* root = nullptr;
  INode* ball = nullptr;
  INode* view = nullptr;
  StereoscopicHelper* helper = nullptr;
  INode* helperNode = nullptr;
  Scene() {
    Interface* ip = GetCOREInterface();
    root = ip->CreateObjectNode(nullptr);
    ball = ip->CreateObjectNode(static_cast<Object*>(ip->CreateInstance(GEOMOBJECT_CLASS_ID, SPHERE_CLASS_ID)));
    AnimateOn();
    ball->SetNodeTM(-20000, TransMatrix(Point3(-200.0f, 0.0f, -20.0f)));
    ball->SetNodeTM(20000, TransMatrix(Point3(200.0f, 0.0f, -20.0f)));
    AnimateOff();
    ball->SetMotBlurOnOff(TRUE);
    view = ip->CreateObjectNode(nullptr);
    root->AttachChild(ball, 0);
    root->AttachChild(view, 0);
    helper = static_cast<StereoscopicHelper*>(static_cast<Animatable*>(helperClassDesc()->Create(FALSE)));
    helperNode = ip->CreateObjectNode(helper);
  }
  ~Scene() {
    ball->Detach(0);
    view->Detach(0);
    ball->Delete(0, 0);
    view->Delete(0, 0);
    root->Delete(0, 0);
    helperNode->Delete(0);
  }
};

TEST(StereoscopicShutter, TheShutterTheCameraBehindPlacesIsTheFrames) {
  namespace rp = KUtils::rendererparams;
  struct Case {
    const char* what;
    int cameraType;  // 0: the camera makes the rays; 1: a sampler in front
    bool places;
    double from, to;        // what the camera places, ticks after the frame
    TimeValue open, close;  // the interval of the frame, ticks after it
  } const cases[] = {
      {"the camera's rays, opening at the frame", 0, true, 0.0, 40.0, 0, 40},
      {"the camera's rays, closing at the frame", 0, true, -100.0, 0.0, -100, 0},
      {"a sampler in front, after the frame", 1, true, 30.0, 90.0, 30, 90},
      {"placing none: the settings'", 0, false, 0.0, 0.0, -120, 40},
      {"a sampler in front, placing none", 1, false, 0.0, 0.0, -120, 40},
      {"placing a shut shutter", 0, true, 0.0, 0.0, 0, 0},
  };
  for (const Case& c : cases) {
    Scene scene;
    ShutterCamera camera;
    camera.places = c.places;
    camera.from = c.from;
    camera.to = c.to;
    Source source;
    source.camera = &camera;
    KUtils::KaloHostRenderer renderer;
    renderer.setCameraSource(&source);
    renderer.getCore().setNumThreads(1);
    renderer.getSettings().pixelSubdivs = 1;
    renderer.getSettings().giOn = 0;
    // The render's own shutter: a frame, three quarters of it before the
    // frame's time.
    IParamBlock2* b = renderer.GetParamBlockByID(rp::kSettingsBlock);
    b->SetValue(rp::kMoblurOn, 0, 1);
    b->SetValue(rp::kMoblurDuration, 0, 1.0f);
    b->SetValue(rp::kMoblurCenter, 0, 0.75f);
    renderer.addSettingsHook(scene.helper);
    RendParams params;
    params.width = 16;
    params.height = 8;
    renderer.getSequenceData().cameraType = c.cameraType;
    ASSERT_TRUE(renderer.Open(scene.root, scene.view, nullptr, params, nullptr)) << c.what;
    ASSERT_EQ(renderer.getSequenceData().camera, &scene.helper->camera()) << c.what;
    for (TimeValue t : {800, 960}) {
      const std::string what = std::string(c.what) + " at " + std::to_string(t);
      FrameRendParams frp;
      ASSERT_TRUE(renderer.Render(t, nullptr, frp, nullptr)) << what;
      const bool blurs = c.close > c.open;
      EXPECT_EQ(renderer.getFrameData().shutterOpen, double(t + (blurs || c.places ? c.open : 0))) << what;
      EXPECT_EQ(renderer.getFrameData().shutterClose, double(t + (blurs || c.places ? c.close : 0))) << what;
      KUtils::KRenderInstance* inst = nullptr;
      for (int i = 0; i < renderer.numRenderInstances(); i++)
        if (renderer.getRenderInstance(i)->node == scene.ball) inst = renderer.getRenderInstance(i);
      ASSERT_NE(inst, nullptr) << what;
      EXPECT_EQ(inst->getNumGeometrySamples(nullptr, 0), blurs ? 2 : 1) << what;
      const TimeValue open = blurs ? t + c.open : t, close = blurs ? t + c.close : t;
      EXPECT_FLOAT_EQ(inst->objToWorld.GetTrans().x, scene.ball->GetObjTMAfterWSM(open).GetTrans().x) << what;
      if (blurs)
        EXPECT_FLOAT_EQ(inst->objToWorld2.GetTrans().x, scene.ball->GetObjTMAfterWSM(close).GetTrans().x) << what;
    }
    renderer.Close(nullptr);
    // Once a frame: ahead of the geometry, not again by the core.
    EXPECT_EQ(camera.setUps, 2) << c.what;
  }
}

}  // namespace
}  // namespace KaloStereoscopic
