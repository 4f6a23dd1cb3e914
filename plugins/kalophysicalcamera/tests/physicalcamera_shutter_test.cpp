// The physical camera's shutter in a render through the renderer's host
// plug-in: the interval the camera places in the frame data is the one the
// frame's geometry is sampled over (a moving node's transforms at its ends),
// for each kind of camera; a camera of no kind keeps the render's own
// settings, and what a camera writes of the shutter is gone after its frame.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "camera.h"
#include "kalo/render.h"
#include "krender/renderer.h"
#include "krender/rendererparams.h"
#include "kutils/messagesink.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/render/renderer.h"
#include "max/scene/control.h"
#include "max/scene/inode.h"
#include "max/scene/primitives.h"

namespace KaloPhysicalCamera {
namespace {

using KUtils::KaloHostRenderer;
namespace rp = KUtils::rendererparams;

// The host's frame rate for one test.
struct FrameRate {
  int before = GetCOREInterface()->GetTicksPerFrame();
  explicit FrameRate(int fps) { GetCOREInterface()->SetFrameRate(fps); }
  ~FrameRate() { GetCOREInterface()->SetTicksPerFrame(before); }
};

// A ball moving along x, a physical camera looking at it, both under one
// root node of their own (the other tests' nodes stay out of the render).
struct ShutterScene {
  INode* root = nullptr;
  INode* ball = nullptr;
  INode* camNode = nullptr;
  KaloCamera* cam = nullptr;
  IParamBlock2* pb = nullptr;

  ShutterScene() {
    Interface* ip = GetCOREInterface();
    root = ip->CreateObjectNode(nullptr);
    ball = ip->CreateObjectNode(static_cast<Object*>(ip->CreateInstance(GEOMOBJECT_CLASS_ID, SPHERE_CLASS_ID)));
    // Keys far outside every interval below: the node moves through all
    // of them, a different place at every tick.
    AnimateOn();
    ball->SetNodeTM(-20000, TransMatrix(Point3(-200.0f, 0.0f, 0.0f)));
    ball->SetNodeTM(20000, TransMatrix(Point3(200.0f, 0.0f, 0.0f)));
    AnimateOff();
    ball->SetMotBlurOnOff(TRUE);
    cam = static_cast<KaloCamera*>(static_cast<GenCamera*>(cameraClassDesc()->Create(FALSE)));
    pb = cam->pblock2;
    pb->SetValue(kTargeted, 0, 0);
    pb->SetValue(kUseMoblur, 0, 1);
    pb->SetValue(kVignetting, 0, 0);
    camNode = ip->CreateObjectNode(cam);
    camNode->SetNodeTM(0, TransMatrix(Point3(0.0f, 0.0f, 20.0f)));
    root->AttachChild(ball, 0);
    root->AttachChild(camNode, 0);
  }
  ~ShutterScene() {
    ball->Detach(0);
    camNode->Detach(0);
    ball->Delete(0, 0);
    camNode->Delete(0, 0);
    root->Delete(0, 0);
  }
};

// A small one-thread render with its own shutter: half a frame, a quarter
// of it before the frame's time (no camera kind below places its shutter
// so).
void renderShutter(KaloHostRenderer& r) {
  r.getCore().setNumThreads(1);
  r.getSettings().pixelSubdivs = 1;
  r.getSettings().giOn = 0;
  IParamBlock2* b = r.GetParamBlockByID(rp::kSettingsBlock);
  b->SetValue(rp::kMoblurOn, 0, 1);
  b->SetValue(rp::kMoblurDuration, 0, 0.5f);
  b->SetValue(rp::kMoblurCenter, 0, 0.25f);
}

struct Shutter {
  double open, close;  // ticks
};

// One frame at t through the scene's camera: the frame data's interval,
// checked against the ball's geometry (its transforms at both ends).
Shutter frameAt(KaloHostRenderer& r, ShutterScene& s, TimeValue t, const std::string& what) {
  FrameRendParams frp;
  EXPECT_TRUE(r.Render(t, nullptr, frp, nullptr)) << what;
  const KUtils::KaloFrameData& f = r.getFrameData();
  const Shutter got{f.shutterOpen, f.shutterClose};
  KUtils::KRenderInstance* inst = nullptr;
  for (int i = 0; i < r.numRenderInstances(); i++)
    if (r.getRenderInstance(i)->node == s.ball) inst = r.getRenderInstance(i);
  EXPECT_NE(inst, nullptr) << what;
  if (!inst) return got;
  const bool open = got.close > got.open;
  EXPECT_EQ(inst->getNumGeometrySamples(nullptr, 0), open ? 2 : 1) << what;
  const Point3 at0 = inst->objToWorld.GetTrans();
  const Point3 want0 = s.ball->GetObjTMAfterWSM(TimeValue(got.open)).GetTrans();
  EXPECT_FLOAT_EQ(at0.x, want0.x) << what << ": the geometry at the interval's start";
  if (open) {
    const Point3 at1 = inst->objToWorld2.GetTrans();
    const Point3 want1 = s.ball->GetObjTMAfterWSM(TimeValue(got.close)).GetTrans();
    EXPECT_FLOAT_EQ(at1.x, want1.x) << what << ": the geometry at the interval's end";
  }
  return got;
}

TEST(PhysicalCameraShutter, TheCamerasIntervalIsTheOneTheGeometryIsSampledOver) {
  FrameRate rate(25);
  const int tpf = GetCOREInterface()->GetTicksPerFrame();
  ASSERT_EQ(tpf, 192);
  struct Case {
    const char* what;
    int type;
    float speed, angle, offset, latency;
    double start, end;  // frames from the frame's time
  } const cases[] = {
      // 1/200 s at 25 frames a second: open from the frame for 0.125 of it.
      {"still 1/200 s", kStillCamera, 200.0f, 180.0f, 0.0f, 0.0f, 0.0, 0.125},
      {"still 1/50 s", kStillCamera, 50.0f, 180.0f, 0.0f, 0.0f, 0.0, 0.5},
      {"movie 180 degrees, offset -90", kMovieCamera, 200.0f, 180.0f, -90.0f, 0.0f, -0.25, 0.25},
      {"movie 90 degrees, offset 90", kMovieCamera, 200.0f, 90.0f, 90.0f, 0.0f, 0.25, 0.5},
      {"video latency 0", kVideoCamera, 200.0f, 180.0f, 0.0f, 0.0f, -1.0, 0.0},
      {"video latency 0.04 s", kVideoCamera, 200.0f, 180.0f, 0.0f, 0.04f, -2.0, 0.0},
      // A latency of minus a frame: a shutter that never opens, though the
      // render's settings would open one.
      {"video latency -0.04 s", kVideoCamera, 200.0f, 180.0f, 0.0f, -0.04f, 0.0, 0.0},
      // A camera of no kind leaves the interval to the render's settings.
      {"no kind", 3, 200.0f, 180.0f, 0.0f, 0.0f, -0.125, 0.375},
  };
  for (const Case& c : cases) {
    ShutterScene s;
    s.pb->SetValue(kType, 0, c.type);
    s.pb->SetValue(kShutterSpeed, 0, c.speed);
    s.pb->SetValue(kShutterAngle, 0, c.angle);
    s.pb->SetValue(kShutterOffset, 0, c.offset);
    s.pb->SetValue(kLatency, 0, c.latency);
    KaloHostRenderer r;
    renderShutter(r);
    RendParams params;
    params.width = params.height = 8;
    params.frameDur = tpf;
    ASSERT_TRUE(r.Open(s.root, s.camNode, nullptr, params, nullptr)) << c.what;
    // Two frames of one render: each from its own time, the second as the
    // first (the camera's shutter is not carried from one to the next).
    for (int frame : {5, 6}) {
      const TimeValue t = frame * tpf;
      const std::string what = std::string(c.what) + ", frame " + std::to_string(frame);
      const Shutter got = frameAt(r, s, t, what);
      EXPECT_NEAR(got.open, double(t) + c.start * tpf, 1e-6) << what;
      EXPECT_NEAR(got.close, double(t) + c.end * tpf, 1e-6) << what;
      // Outside the frame the sequence holds the render's settings again.
      EXPECT_EQ(r.getSequenceData().moblur.duration, 0.5f) << what;
      EXPECT_EQ(r.getSequenceData().moblur.intervalCenter, 0.25f) << what;
      EXPECT_EQ(r.getSequenceData().moblur.intervalEndsAtFrame, 0) << what;
    }
    r.Close(nullptr);
  }
}

// The camera's motion-blur switch off: the shutter is shut whatever the
// render's settings give.
TEST(PhysicalCameraShutter, ACameraWithoutMotionBlurShutsTheShutter) {
  FrameRate rate(25);
  const int tpf = GetCOREInterface()->GetTicksPerFrame();
  ShutterScene s;
  s.pb->SetValue(kUseMoblur, 0, 0);
  s.pb->SetValue(kType, 0, int(kMovieCamera));
  KaloHostRenderer r;
  renderShutter(r);
  RendParams params;
  params.width = params.height = 8;
  params.frameDur = tpf;
  ASSERT_TRUE(r.Open(s.root, s.camNode, nullptr, params, nullptr));
  const Shutter got = frameAt(r, s, 5 * tpf, "motion blur off");
  EXPECT_EQ(got.open, double(5 * tpf));
  EXPECT_EQ(got.close, double(5 * tpf));
  r.Close(nullptr);
}

// The frame data keeps the camera's interval as it is; the geometry is
// sampled at the nearest whole ticks, and a shutter open beyond the range
// of ticks at the last tick there is.
TEST(PhysicalCameraShutter, TheGeometryTakesTheNearestTicksWithinTheirRange) {
  FrameRate rate(25);
  const int tpf = GetCOREInterface()->GetTicksPerFrame();
  struct Case {
    const char* what;
    int type;
    float value;            // a still camera's speed, a video camera's latency
    double open, close;     // the frame data's interval
    TimeValue first, last;  // the ticks the geometry is taken at
  } const cases[] = {
      // 25 / 7 frames of 192 ticks: 685.71 ticks after the frame.
      {"1/7 s", kStillCamera, 7.0f, 960.0, 960.0 + double(25.0f / 7.0f) * 192.0, 960, 960 + 686},
      // 25 million frames: far beyond the last tick.
      {"a millionth of a shutter speed", kStillCamera, 1e-6f, 960.0, 960.0 + double(25.0f / 1e-6f) * 192.0, 960,
       TimeValue(2147483647)},
      // And the same before the first.
      {"a latency of a million seconds", kVideoCamera, 1e6f, 960.0 - double(1e6f * 25.0f + 1.0f) * 192.0, 960.0,
       TimeValue(-2147483647), 960},
  };
  for (const Case& c : cases) {
    ShutterScene s;
    s.pb->SetValue(kType, 0, c.type);
    s.pb->SetValue(c.type == kStillCamera ? kShutterSpeed : kLatency, 0, c.value);
    KaloHostRenderer r;
    renderShutter(r);
    RendParams params;
    params.width = params.height = 8;
    params.frameDur = tpf;
    ASSERT_TRUE(r.Open(s.root, s.camNode, nullptr, params, nullptr)) << c.what;
    FrameRendParams frp;
    ASSERT_TRUE(r.Render(5 * tpf, nullptr, frp, nullptr)) << c.what;
    EXPECT_NEAR(r.getFrameData().shutterOpen, c.open, 1e-9 * std::fabs(c.open)) << c.what;
    EXPECT_NEAR(r.getFrameData().shutterClose, c.close, 1e-9 * std::fabs(c.close)) << c.what;
    KUtils::KRenderInstance* inst = nullptr;
    for (int i = 0; i < r.numRenderInstances(); i++)
      if (r.getRenderInstance(i)->node == s.ball) inst = r.getRenderInstance(i);
    ASSERT_NE(inst, nullptr) << c.what;
    EXPECT_EQ(inst->getNumGeometrySamples(nullptr, 0), 2) << c.what;
    EXPECT_FLOAT_EQ(inst->objToWorld.GetTrans().x, s.ball->GetObjTMAfterWSM(c.first).GetTrans().x) << c.what;
    EXPECT_FLOAT_EQ(inst->objToWorld2.GetTrans().x, s.ball->GetObjTMAfterWSM(c.last).GetTrans().x) << c.what;
    r.Close(nullptr);
  }
}

// The camera is set up once a frame, for the frame it renders: a lens file
// that does not load is one error line a frame (it was two, when the core
// set the camera up again after the host), and the lens's image scale is
// that of the frame's image (the host's set-up, ahead of the frame, once
// read the renderer's empty default frame).
TEST(PhysicalCameraShutter, TheCameraIsSetUpOnceAFrameForTheFramesImage) {
  struct Log final : KUtils::MessageSink {
    std::vector<std::string> errors;
    std::mutex lock;
    void received(int, const std::string& text) override {
      std::lock_guard<std::mutex> g(lock);
      if (text.find("no_such_lens") != std::string::npos) errors.push_back(text);
    }
  };
  FrameRate rate(25);
  const int tpf = GetCOREInterface()->GetTicksPerFrame();
  struct Case {
    const char* what;
    int type;
    bool moblur;
    int width, height;
  } const cases[] = {
      {"movie camera, motion blur", kMovieCamera, true, 16, 8},
      {"still camera, motion blur", kStillCamera, true, 8, 12},
      {"no motion blur", kStillCamera, false, 10, 10},
  };
  for (const Case& c : cases) {
    ShutterScene s;
    s.pb->SetValue(kType, 0, c.type);
    s.pb->SetValue(kUseMoblur, 0, c.moblur ? 1 : 0);
    s.pb->SetValue(kDistortionType, 0, int(KUtils::kDistortionLensFile));
    s.pb->SetValue(kLensFile, 0, u"/nonexistent/kalo/no_such_lens.txt");
    KaloHostRenderer r;
    renderShutter(r);
    Log log;
    r.setProgressCallback(&log);
    RendParams params;
    params.width = c.width;
    params.height = c.height;
    params.frameDur = tpf;
    ASSERT_TRUE(r.Open(s.root, s.camNode, nullptr, params, nullptr)) << c.what;
    const float a = float(c.height) / float(c.width) * 0.5f;
    const float scale = 1.0f / std::sqrt(a * a + 0.25f);
    for (int frame = 1; frame <= 3; frame++) {
      FrameRendParams frp;
      r.Render(frame * tpf, nullptr, frp, nullptr);
      EXPECT_EQ(log.errors.size(), std::size_t(frame)) << c.what << ", frame " << frame;
      EXPECT_EQ(s.cam->screenScale(), scale) << c.what << ", frame " << frame;
    }
    r.Close(nullptr);
    r.setProgressCallback(nullptr);
  }
}

}  // namespace
}  // namespace KaloPhysicalCamera
