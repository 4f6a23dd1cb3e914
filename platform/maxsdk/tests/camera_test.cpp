// Cameras: the state at a time follows the keyed parameters, with the
// validity of the span where it holds; a target camera's distance follows
// its target node.
#include <gtest/gtest.h>

#include "max/max.h"
#include "max/scene/camera.h"

namespace {
// The destructor also runs when an ASSERT leaves the test early, so animate mode and undo history
// do not leak into the next test.
struct AnimateGuard {
  ~AnimateGuard() {
    AnimateOff();
    theHold.ClearUndoHistory();
  }
};

// Keys at 0 and 100, linear between.
void keyLinear(Control* c) {
  // A fatal failure here returns from this helper only; the calling test goes on.
  ASSERT_NE(c, nullptr);
  c->SetInterpolation(KEY_LINEAR);
}
}  // namespace

TEST(Cameras, StateAtTwoTimesFollowsTheKeyedParameters) {
  AnimateGuard guard;
  GenCamera* cam = NewDefaultCamera(FREE_CAMERA);
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->SuperClassID(), CAMERA_CLASS_ID);
  EXPECT_EQ(cam->ClassID(), FREE_CAMERA_CLASS_ID);
  EXPECT_EQ(cam->Type(), FREE_CAMERA);
  EXPECT_EQ(cam->GetFOVControl(), nullptr);  // constant until keyed

  AnimateOn();
  // In animate mode each of these sets makes a key, so the field of view and the near clip get
  // keys at 0 and 100.
  cam->SetFOV(0, 0.8f);
  cam->SetFOV(100, 0.4f);
  cam->SetClipDist(0, CAM_HITHER_CLIP, 2.0f);
  cam->SetClipDist(100, CAM_HITHER_CLIP, 6.0f);
  AnimateOff();
  keyLinear(cam->GetFOVControl());
  // Set with animate mode off, these stay constants and do not narrow the validity checked below.
  cam->SetClipDist(0, CAM_YON_CLIP, 500.0f);
  cam->SetEnvRange(0, ENV_NEAR_RANGE, 10.0f);
  cam->SetEnvRange(0, ENV_FAR_RANGE, 90.0f);
  cam->SetManualClip(TRUE);
  cam->SetTDist(0, 42.0f);
  cam->SetHorzLineState(TRUE);
  EXPECT_TRUE(cam->GetFOVControl()->IsAnimated());

  // Outside the keys the value holds, so the validity is open-ended there. At 50 it is halfway,
  // 0.8 + (0.4 - 0.8) * 0.5 = 0.6, and changes from tick to tick, so only that instant is valid.
  struct Row {
    TimeValue t;
    float fov;
    Interval valid;
  } rows[] = {
      {-20, 0.8f, Interval(TIME_NegInfinity, 0)},
      {0, 0.8f, Interval(TIME_NegInfinity, 0)},
      {50, 0.6f, Interval(50, 50)},
      {100, 0.4f, Interval(100, TIME_PosInfinity)},
  };
  for (const Row& r : rows) {
    CameraState cs;
    // Evaluation narrows the interval it is given, so each row starts again from FOREVER;
    // otherwise the previous row's span would carry over.
    Interval valid = FOREVER;
    ASSERT_EQ(cam->EvalCameraState(r.t, valid, &cs), REF_SUCCEED);
    EXPECT_NEAR(cs.fov, r.fov, 1e-6f) << r.t;
    EXPECT_EQ(valid, r.valid) << r.t;
    EXPECT_EQ(cam->ObjectValidity(r.t), r.valid) << r.t;
    EXPECT_FALSE(cs.isOrtho);
    EXPECT_TRUE(cs.horzLine);
    EXPECT_TRUE(cs.manualClip);
    EXPECT_FLOAT_EQ(cs.tdist, 42.0f);
    EXPECT_FLOAT_EQ(cs.yon, 500.0f);
    EXPECT_FLOAT_EQ(cs.nearRange, 10.0f);
    EXPECT_FLOAT_EQ(cs.farRange, 90.0f);
    // A separate interval, so that this query does not depend on what the full evaluation left in
    // valid.
    Interval fovValid = FOREVER;
    EXPECT_FLOAT_EQ(cam->GetFOV(r.t, fovValid), cs.fov);
  }
  // The near clip is keyed too (smooth by default, flat at the keys).
  CameraState cs;
  Interval valid = FOREVER;
  cam->EvalCameraState(0, valid, &cs);
  EXPECT_FLOAT_EQ(cs.hither, 2.0f);
  cam->EvalCameraState(100, valid, &cs);
  EXPECT_FLOAT_EQ(cs.hither, 6.0f);

  // A controller of the caller's drives the field of view from now on.
  Control* c = NewDefaultFloatController();
  float f = 1.2f;
  // Animate mode is off, so the controller holds a constant 1.2 and has no keys of its own to
  // narrow the validity.
  c->SetValue(0, &f);
  ASSERT_TRUE(cam->SetFOVControl(c));
  EXPECT_EQ(cam->GetFOVControl(), c);
  valid = FOREVER;
  cam->EvalCameraState(50, valid, &cs);
  EXPECT_FLOAT_EQ(cs.fov, 1.2f);
  EXPECT_EQ(valid, Interval(50, 50));  // still narrowed by the near clip's keys

  cam->SetOrtho(TRUE);
  valid = FOREVER;
  cam->EvalCameraState(0, valid, &cs);
  EXPECT_TRUE(cs.isOrtho);
  cam->DeleteMe();
}

TEST(Cameras, ATargetCameraMeasuresItsDistanceToTheTarget) {
  AnimateGuard guard;
  INode root;
  root.SetIsRootNode(TRUE);
  auto* camNode = new INode();
  auto* targetNode = new INode();
  root.AttachChild(camNode, FALSE);
  root.AttachChild(targetNode, FALSE);
  GenCamera* cam = NewDefaultCamera(TARGETED_CAMERA);
  EXPECT_EQ(cam->Type(), TARGETED_CAMERA);
  EXPECT_EQ(cam->ClassID(), TARGET_CAMERA_CLASS_ID);
  // A stored distance unlike either measured one, so the checks can tell which source the state
  // used.
  cam->SetTDist(0, 7.0f);
  camNode->SetObjectRef(cam);
  Object* target = CreateTargetObject();
  EXPECT_EQ(target->SuperClassID(), HELPER_CLASS_ID);
  targetNode->SetObjectRef(target);
  EXPECT_EQ(FindNodeOfObject(cam), camNode);

  CameraState cs;
  Interval valid = FOREVER;
  cam->EvalCameraState(0, valid, &cs);
  EXPECT_FLOAT_EQ(cs.tdist, 7.0f);  // no target yet: the block's distance

  Point3 camPos(0, -30, 0);
  // The camera's position is a constant; the spans expected below come from the target's keys
  // alone.
  camNode->GetTMController()->GetPositionController()->SetValue(0, &camPos);
  Control* pos = targetNode->GetTMController()->GetPositionController();
  pos->SetInterpolation(KEY_LINEAR);
  AnimateOn();
  // From the camera at (0, -30, 0) the first point is 40 away. The second is offset by (0, 40,
  // 30), and the root of 1600 + 900 is 50.
  Point3 a(0, 10, 0), b(0, 10, 30);
  pos->SetValue(0, &a);
  pos->SetValue(100, &b);
  AnimateOff();
  // From here the evaluated distance is measured between the two nodes, and the stored 7 no longer
  // shows.
  camNode->SetTargetNodePair(targetNode);

  struct Row {
    TimeValue t;
    float dist;
    Interval valid;
  } rows[] = {{0, 40.0f, Interval(TIME_NegInfinity, 0)}, {100, 50.0f, Interval(100, TIME_PosInfinity)}};
  for (const Row& r : rows) {
    valid = FOREVER;
    cam->EvalCameraState(r.t, valid, &cs);
    EXPECT_NEAR(cs.tdist, r.dist, 1e-4f) << r.t;
    EXPECT_EQ(valid, r.valid) << r.t;
    // The camera looks at its target.
    const Matrix3 tm = camNode->GetNodeTM(r.t);
    // A camera looks along its local -Z. VectorTransform leaves the translation out, so this is a
    // pure direction in world space.
    const Point3 look = tm.VectorTransform(Point3(0, 0, -1));
    const Point3 toTarget = (targetNode->GetNodeTM(r.t).GetTrans() - tm.GetTrans()).Normalize();
    // Both are unit vectors, so a product of 1 means they point the same way.
    EXPECT_NEAR(DotProd(look, toTarget), 1.0f, 1e-5f) << r.t;
  }
}

TEST(Cameras, HostClassesAreInTheClassDirectoryAndCloneTheirKeys) {
  AnimateGuard guard;
  for (const char16_t* name : {u"FreeCamera", u"TargetCamera", u"Target"})
    EXPECT_NE(ClassDirectory::GetInstance().FindClassByName(name), nullptr) << MSTR(name).ToUTF8();
  GenCamera* cam = NewDefaultCamera(FREE_CAMERA);
  AnimateOn();
  cam->SetFOV(0, 0.5f);
  cam->SetFOV(30, 1.0f);
  AnimateOff();
  // The controller must be cloned along with the camera: a different pointer with the same two
  // keys. A shared one would let the edit below reach the original.
  auto* copy = static_cast<GenCamera*>(CloneRefHierarchy(cam));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->GetFOVControl(), nullptr);
  EXPECT_NE(copy->GetFOVControl(), cam->GetFOVControl());
  EXPECT_EQ(copy->GetFOVControl()->NumKeys(), 2);
  Interval v = FOREVER;
  EXPECT_FLOAT_EQ(copy->GetFOV(30, v), 1.0f);
  // The copy is its own: changing it leaves the original.
  copy->SetFOV(30, 0.25f);
  EXPECT_FLOAT_EQ(cam->GetFOV(30, v), 1.0f);
  // The new camera has the type asked for, not that of the free camera it is called on.
  GenCamera* other = cam->NewCamera(TARGETED_CAMERA);
  EXPECT_EQ(other->Type(), TARGETED_CAMERA);
  // The three cameras are independent objects and none hangs on a node, so each is deleted on its
  // own.
  other->DeleteMe();
  copy->DeleteMe();
  cam->DeleteMe();
}
