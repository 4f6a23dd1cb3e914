// The shutter a render camera places in the frame data when it sets the
// frame up is the interval the frame's geometry is sampled over; a camera
// that places none leaves the render's settings' interval; and what a
// camera writes of the shutter into the sequence data lasts its frame only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kalo/camera.h"
#include "kalo/render.h"
#include "krender/krenderobject.h"
#include "krender/renderer.h"
#include "krender/rendererparams.h"
#include "kutils/exception.h"
#include "kutils/messagesink.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/render/renderer.h"
#include "max/scene/control.h"
#include "max/scene/inode.h"
#include "max/scene/primitives.h"

namespace KUtils {
namespace {

// A pinhole that, given a shutter, opens it `from` to `to` ticks after the
// frame's time, as a camera of its own shutter does (the interval into the
// frame data, its length and place into the sequence data).
struct ShutterCamera : KaloPinholeCamera {
  bool places = false;
  double from = 0.0, to = 0.0;
  int setUps = 0;
  // The frame the renderer answered while the camera was set up last.
  const KaloFrameData* rendererFrame = nullptr;
  // What the camera was set up with last: its image size and the
  // sequence's core, log and thread count.
  int widthAtSetUp = 0, heightAtSetUp = 0;
  const KaloCore* sequenceCore = nullptr;
  const ProgressCallback* sequenceLog = nullptr;
  int sequenceThreads = 0;
  bool throws = false;
  void frameSetup(KaloRenderer* r, KaloSequenceData& seq, KaloFrameData& frame) override {
    setUps++;
    if (throws) throw ExceptionMsg("the lens fell off at frame %d", frame.frameNumber);
    rendererFrame = r ? r->getFrameData() : nullptr;
    widthAtSetUp = width;
    heightAtSetUp = height;
    sequenceCore = seq.core;
    sequenceLog = seq.log;
    sequenceThreads = seq.numThreads;
    if (!places || !seq.moblur.on) return;
    frame.shutterOpen = frame.time + from;
    frame.shutterClose = frame.time + to;
    seq.moblur.duration = float((to - from) / 160.0);
    seq.moblur.intervalCenter = to > from ? float(-from / (to - from)) : 0.5f;
    seq.moblur.intervalEndsAtFrame = to == 0.0 ? 1 : 0;
  }
};

struct Source : KRenderCameraSource {
  ShutterCamera* camera = nullptr;
  KaloCamera3* cameraFor(INode*, KaloCore&) override { return camera; }
  void frameBegin(INode*, TimeValue, KaloCamera3&, KaloSequenceData&, const KaloFrameData&) override {}
};

// A ball moving along x (a place of its own at every tick) and a camera
// node, under a root of their own.
struct Scene {
  INode* root = nullptr;
  INode* ball = nullptr;
  INode* view = nullptr;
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
  }
  ~Scene() {
    ball->Detach(0);
    view->Detach(0);
    ball->Delete(0, 0);
    view->Delete(0, 0);
    root->Delete(0, 0);
  }
};

struct Render {
  Scene scene;
  ShutterCamera camera;
  Source source;
  KaloHostRenderer renderer;
  Render() {
    source.camera = &camera;
    renderer.setCameraSource(&source);
    renderer.getCore().setNumThreads(1);
    renderer.getSettings().pixelSubdivs = 1;
    renderer.getSettings().giOn = 0;
    // The render's own shutter: a frame, three quarters of it before the
    // frame's time.
    IParamBlock2* b = renderer.GetParamBlockByID(rendererparams::kSettingsBlock);
    b->SetValue(rendererparams::kMoblurOn, 0, 1);
    b->SetValue(rendererparams::kMoblurDuration, 0, 1.0f);
    b->SetValue(rendererparams::kMoblurCenter, 0, 0.75f);
  }
  bool open() {
    RendParams rp;
    rp.width = rp.height = 8;
    return renderer.Open(scene.root, scene.view, nullptr, rp, nullptr) != 0;
  }
  KRenderInstance* ballInstance() {
    for (int i = 0; i < renderer.numRenderInstances(); i++)
      if (renderer.getRenderInstance(i)->node == scene.ball) return renderer.getRenderInstance(i);
    return nullptr;
  }
};

TEST(CameraShutter, TheGeometryIsSampledOverTheIntervalTheCameraPlaces) {
  struct Case {
    const char* what;
    bool places;
    double from, to;        // what the camera places, ticks after the frame
    TimeValue open, close;  // the interval of the frame, ticks after it
  } const cases[] = {
      {"opening at the frame", true, 0.0, 40.0, 0, 40},
      {"closing at the frame", true, -100.0, 0.0, -100, 0},
      {"after the frame", true, 30.0, 90.0, 30, 90},
      {"between ticks: the nearest", true, 10.4, 70.6, 10, 71},
      {"placing none: the settings'", false, 0.0, 0.0, -120, 40},
      {"placing a shut shutter", true, 0.0, 0.0, 0, 0},
      {"placing it backwards: shut", true, 50.0, 20.0, 0, 0},
  };
  for (const Case& c : cases) {
    Render r;
    r.camera.places = c.places;
    r.camera.from = c.from;
    r.camera.to = c.to;
    ASSERT_TRUE(r.open()) << c.what;
    for (TimeValue t : {800, 960}) {
      const std::string what = std::string(c.what) + " at " + std::to_string(t);
      FrameRendParams frp;
      ASSERT_TRUE(r.renderer.Render(t, nullptr, frp, nullptr)) << what;
      KRenderInstance* inst = r.ballInstance();
      ASSERT_NE(inst, nullptr) << what;
      const bool blurs = c.close > c.open;
      EXPECT_EQ(inst->getNumGeometrySamples(nullptr, 0), blurs ? 2 : 1) << what;
      const TimeValue open = blurs ? t + c.open : t, close = blurs ? t + c.close : t;
      EXPECT_FLOAT_EQ(inst->objToWorld.GetTrans().x, r.scene.ball->GetObjTMAfterWSM(open).GetTrans().x) << what;
      if (blurs)
        EXPECT_FLOAT_EQ(inst->objToWorld2.GetTrans().x, r.scene.ball->GetObjTMAfterWSM(close).GetTrans().x) << what;
      if (c.places) {
        EXPECT_EQ(r.renderer.getFrameData().shutterOpen, double(t) + c.from) << what;
        EXPECT_EQ(r.renderer.getFrameData().shutterClose, double(t) + c.to) << what;
      }
      // After the frame the sequence holds the settings' shutter again.
      const KaloMoblurParams& mb = r.renderer.getSequenceData().moblur;
      EXPECT_EQ(mb.duration, 1.0f) << what;
      EXPECT_EQ(mb.intervalCenter, 0.75f) << what;
      EXPECT_EQ(mb.intervalEndsAtFrame, 0) << what;
    }
    r.renderer.Close(nullptr);
    // Once a frame, ahead of the geometry (the core does not set it up
    // again), through the renderer's frame.
    EXPECT_EQ(r.camera.setUps, 2) << c.what;
    EXPECT_EQ(r.camera.rendererFrame, &r.renderer.getFrameData()) << c.what;
  }
}

// A later render of the same renderer through a camera that places no
// shutter has the settings' interval, not the shutter a camera placed
// before.
TEST(CameraShutter, AShutterACameraPlacedIsNotTheNextRendersShutter) {
  Render r;
  r.camera.places = true;
  r.camera.from = -80.0;
  r.camera.to = -60.0;
  ASSERT_TRUE(r.open());
  FrameRendParams frp;
  ASSERT_TRUE(r.renderer.Render(960, nullptr, frp, nullptr));
  EXPECT_EQ(r.renderer.getFrameData().shutterOpen, 880.0);
  r.renderer.Close(nullptr);
  r.camera.places = false;
  ASSERT_TRUE(r.open());
  ASSERT_TRUE(r.renderer.Render(960, nullptr, frp, nullptr));
  EXPECT_EQ(r.renderer.getFrameData().shutterOpen, 840.0);
  EXPECT_EQ(r.renderer.getFrameData().shutterClose, 1000.0);
  r.renderer.Close(nullptr);
}

// A camera set up ahead of its frame (setupFrameCamera) is not set up again
// by that frame; any other frame sets its camera up itself: another frame
// data, another camera, the next frame of the same data, and a frame after
// one that failed before it began. While it is set up ahead, the renderer
// answers the frame it is set up for.
TEST(CameraShutter, ACameraSetUpAheadOfItsFrameIsSetUpOnce) {
  struct Log final : MessageSink {
    void received(int, const std::string&) override {}
  } log;
  KaloHostRenderer host;
  KaloCore& core = host.getCore();
  core.setNumThreads(3);
  core.setProgressCallback(&log);
  ShutterCamera camera, other;
  core.getSequenceData()->camera = &camera;
  KaloFrameData frame, another, empty;
  frame.width = 4;
  frame.height = 3;
  another.width = 6;
  another.height = 2;
  struct Step {
    const char* what;
    ShutterCamera* ahead;     // set up ahead (null: none)
    KaloFrameData* aheadFor;  // for that frame data
    bool endsRender;          // then the render ends
    KaloFrameData* renders;   // then renderFrame of this frame data
    int setUps;               // the camera's set-ups after the step
  } const steps[] = {
      // (First: the sequence has seen no frame of this core yet.)
      {"set up ahead: once", &camera, &frame, false, &frame, 1},
      {"the next frame of the same data: its own", nullptr, nullptr, false, &frame, 2},
      {"ahead for another frame data", &camera, &another, false, &frame, 4},
      {"another camera ahead", &other, &frame, false, &frame, 5},
      {"ahead, then a frame that fails to begin", &camera, &frame, false, &empty, 6},
      {"the frame after it", nullptr, nullptr, false, &frame, 7},
      {"ahead, then the render ends: the next render's frame", &camera, &frame, true, &frame, 9},
  };
  for (const Step& s : steps) {
    if (s.ahead) {
      core.setupFrameCamera(*s.ahead, *s.aheadFor);
      // Set up as the frame would set it up: through the frame, at its size,
      // with the sequence's core, log and threads.
      EXPECT_EQ(s.ahead->rendererFrame, s.aheadFor) << s.what;
      EXPECT_EQ(s.ahead->widthAtSetUp, s.aheadFor->width) << s.what;
      EXPECT_EQ(s.ahead->heightAtSetUp, s.aheadFor->height) << s.what;
      EXPECT_EQ(s.ahead->sequenceCore, &core) << s.what;
      EXPECT_EQ(s.ahead->sequenceLog, &log) << s.what;
      EXPECT_EQ(s.ahead->sequenceThreads, 3) << s.what;
      EXPECT_NE(core.getFrameData(), s.aheadFor) << s.what << ": the frame outlasted its set-up";
    }
    if (s.endsRender) {
      core.endRender();
      core.beginRender(host.getScene());
    }
    core.renderFrame(host.getScene(), *s.renders);
    EXPECT_EQ(camera.setUps, s.setUps) << s.what;
    if (s.renders != &empty) EXPECT_EQ(camera.rendererFrame, s.renders) << s.what;
  }
  EXPECT_EQ(other.setUps, 1);
  core.endRender();
  core.getSequenceData()->camera = nullptr;
  core.setProgressCallback(nullptr);
}

// A camera that fails to set its frame up fails that frame alone: no
// exception leaves the render, the log says why, and the next frame renders.
TEST(CameraShutter, ACameraThatFailsToSetUpFailsItsFrameAlone) {
  struct Log final : MessageSink {
    std::vector<std::string> errors;
    void received(int level, const std::string& text) override {
      if (level == levelError) errors.push_back(text);
    }
  } log;
  Render r;
  ASSERT_TRUE(r.open());
  r.renderer.setProgressCallback(&log);
  FrameRendParams frp;
  r.camera.throws = true;
  int got = -1;
  EXPECT_NO_THROW(got = r.renderer.Render(800, nullptr, frp, nullptr));
  EXPECT_EQ(got, 0);
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_NE(log.errors[0].find("the lens fell off at frame 0"), std::string::npos) << log.errors[0];
  r.camera.throws = false;
  EXPECT_EQ(r.renderer.Render(960, nullptr, frp, nullptr), 1);
  // The frame after it is a frame of its own (its number the next).
  EXPECT_EQ(r.renderer.getFrameData().frameNumber, 1);
  EXPECT_EQ(log.errors.size(), 1u);
  r.renderer.Close(nullptr);
  r.renderer.setProgressCallback(nullptr);
}

}  // namespace
}  // namespace KUtils
