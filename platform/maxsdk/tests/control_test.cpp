// Keyframe controllers: interpolation and validity over the whole time
// line, animate mode, undo, persistence and damaged key data; rotations.
#include <gtest/gtest.h>

#include <cmath>

#include "max/max.h"
#include "max/scene/camerarig.h"

namespace {
constexpr TimeValue NEG = TIME_NegInfinity, POS = TIME_PosInfinity;

// A float track with keys 0:0, 100:10, 200:10, 300:40.
Control* floatTrack(int interp) {
  Control* c = NewDefaultFloatController();
  c->SetInterpolation(interp);
  AnimateOn();
  for (auto [t, v] : {std::pair{0, 0.0f}, {100, 10.0f}, {200, 10.0f}, {300, 40.0f}}) c->SetValue(t, &v);
  AnimateOff();
  return c;
}

float valueAt(Control* c, TimeValue t, Interval* valid = nullptr) {
  float v = -1.0f;
  Interval iv = FOREVER;
  c->GetValue(t, &v, iv);
  if (valid) *valid = iv;
  return v;
}

struct Case {
  int interp;
  TimeValue t;
  float value;
  TimeValue lo, hi;  // the validity at t
};

class Undo : public ::testing::Test {
 protected:
  void TearDown() override {
    AnimateOff();
    theHold.ClearUndoHistory();
  }
};
}  // namespace

TEST(KeyControllers, ValueAndValidityAcrossTheTimeLine) {
  // Validity is the span over which the value stays what it is at t: the
  // keys that hold it, the open ends, or the instant where it changes.
  const Case cases[] = {
      {KEY_LINEAR, -50, 0.0f, NEG, 0},
      {KEY_LINEAR, 0, 0.0f, NEG, 0},
      {KEY_LINEAR, 50, 5.0f, 50, 50},
      {KEY_LINEAR, 100, 10.0f, 100, 200},  // the flat span starts at its key
      {KEY_LINEAR, 150, 10.0f, 100, 200},
      {KEY_LINEAR, 200, 10.0f, 100, 200},
      {KEY_LINEAR, 250, 25.0f, 250, 250},
      {KEY_LINEAR, 300, 40.0f, 300, POS},
      {KEY_LINEAR, 1000, 40.0f, 300, POS},
      // Step holds a key's value until the tick before the next key;
      // equal neighbours join.
      {KEY_STEP, -50, 0.0f, NEG, 99},
      {KEY_STEP, 99, 0.0f, NEG, 99},
      {KEY_STEP, 100, 10.0f, 100, 299},
      {KEY_STEP, 250, 10.0f, 100, 299},
      {KEY_STEP, 300, 40.0f, 300, POS},
      // Smooth: slopes from the neighbours, flat at the ends; the span
      // between the two equal keys moves (it has slopes), so it is no
      // constant.
      {KEY_SMOOTH, -50, 0.0f, NEG, 0},
      {KEY_SMOOTH, 300, 40.0f, 300, POS},
  };
  for (const Case& c : cases) {
    Control* ctrl = floatTrack(c.interp);
    Interval iv;
    const float v = valueAt(ctrl, c.t, &iv);
    EXPECT_FLOAT_EQ(v, c.value) << "interp " << c.interp << " t " << c.t;
    EXPECT_EQ(iv, Interval(c.lo, c.hi)) << "interp " << c.interp << " t " << c.t << ": [" << iv.Start() << ", "
                                        << iv.End() << "]";
    ctrl->DeleteThis();
  }
  Control* smooth = floatTrack(KEY_SMOOTH);
  Interval iv;
  const float mid = valueAt(smooth, 150, &iv);
  EXPECT_EQ(iv, Interval(150, 150));
  EXPECT_LT(mid, 10.0f);  // the curve dips before climbing to 40
  smooth->DeleteThis();
}

TEST(KeyControllers, SmoothIsACubicFlatAtTheEnds) {
  Control* c = NewDefaultFloatController();
  EXPECT_EQ(c->GetInterpolation(), KEY_SMOOTH);
  AnimateOn();
  float a = 0.0f, b = 1.0f;
  c->SetValue(0, &a);
  c->SetValue(4800, &b);
  AnimateOff();
  // 3u^2 - 2u^3.
  EXPECT_FLOAT_EQ(valueAt(c, 1200), 0.15625f);
  EXPECT_FLOAT_EQ(valueAt(c, 2400), 0.5f);
  EXPECT_FLOAT_EQ(valueAt(c, 3600), 0.84375f);
  c->DeleteThis();
}

TEST(KeyControllers, IntegersStepByDefaultAndRoundWhenInterpolated) {
  Control* c = NewDefaultIntController();
  AnimateOn();
  int a = 1, b = 5;
  c->SetValue(0, &a);
  c->SetValue(100, &b);
  AnimateOff();
  int v = 0;
  Interval iv = FOREVER;
  c->GetValue(60, &v, iv);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(iv, Interval(NEG, 99));
  c->SetInterpolation(KEY_LINEAR);
  for (auto [t, want] : {std::pair{60, 3}, {63, 4}, {100, 5}}) {
    iv = FOREVER;
    c->GetValue(t, &v, iv);
    EXPECT_EQ(v, want) << t;
  }
  c->DeleteThis();
}

TEST(KeyControllers, AnimateModeSetsKeysOtherwiseValuesMoveTheCurve) {
  Control* c = NewDefaultPoint3Controller();
  Point3 p(1, 2, 3);
  c->SetValue(500, &p);  // no keys, animate off: a constant
  EXPECT_FALSE(c->IsAnimated());
  Interval iv = FOREVER;
  Point3 got;
  c->GetValue(-7, &got, iv);
  EXPECT_EQ(got, p);
  EXPECT_EQ(iv, FOREVER);

  AnimateOn();
  EXPECT_TRUE(Animating());
  Point3 q(11, 2, 3);
  c->SetValue(100, &q);
  {
    // Suspended animate mode sets no key (and nests).
    AnimateSuspend s1;
    AnimateSuspend s2;
    EXPECT_FALSE(Animating());
  }
  EXPECT_TRUE(Animating());
  AnimateOff();
  // The first key keeps the old constant at time 0.
  ASSERT_EQ(c->NumKeys(), 2);
  EXPECT_EQ(c->GetKeyTime(0), 0);
  EXPECT_EQ(c->GetKeyTime(1), 100);
  EXPECT_TRUE(c->IsKeyAtTime(100));
  EXPECT_FALSE(c->IsKeyAtTime(50));
  c->SetInterpolation(KEY_LINEAR);
  iv = FOREVER;
  c->GetValue(50, &got, iv);
  EXPECT_EQ(got, Point3(6, 2, 3));

  // Off animate mode, at a key: that key; between keys: every key moves.
  Point3 r(21, 2, 3);
  c->SetValue(100, &r);
  Point3 s(6, 12, 3);
  c->SetValue(50, &s);  // the curve passed (11, 2, 3) at 50: every key +(-5, 10, 0)
  c->GetValue(0, &got, iv);
  EXPECT_EQ(got, Point3(-4, 12, 3));
  c->GetValue(100, &got, iv);
  EXPECT_EQ(got, Point3(16, 12, 3));
  // A relative set adds to the value at t.
  Point3 d(0, 0, 1);
  c->SetValue(100, &d, 1, CTRL_RELATIVE);
  c->GetValue(100, &got, iv);
  EXPECT_EQ(got, Point3(16, 12, 4));

  c->DeleteKeys(TRACK_DOALL);
  EXPECT_EQ(c->NumKeys(), 0);
  c->GetValue(1000, &got, iv);
  EXPECT_EQ(got, Point3(-4, 12, 3));  // the value at time 0 stays
  c->DeleteThis();
}

TEST_F(Undo, UndoRestoresAKeyChangeAndRedoRepeatsIt) {
  Control* c = floatTrack(KEY_LINEAR);
  theHold.Begin();
  AnimateOn();
  float v = 99.0f;
  c->SetValue(150, &v);
  AnimateOff();
  theHold.Accept(u"Set key");
  EXPECT_EQ(c->NumKeys(), 5);
  EXPECT_FLOAT_EQ(valueAt(c, 150), 99.0f);
  theHold.Begin();
  float w = -1.0f;
  c->SetValue(300, &w);  // a key's value
  theHold.Accept(u"Change key");
  ASSERT_TRUE(theHold.Undo());
  EXPECT_FLOAT_EQ(valueAt(c, 300), 40.0f);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(c->NumKeys(), 4);
  EXPECT_FLOAT_EQ(valueAt(c, 150), 10.0f);
  ASSERT_TRUE(theHold.Redo());
  EXPECT_FLOAT_EQ(valueAt(c, 150), 99.0f);
  c->DeleteThis();
}

TEST(KeyControllers, KeysSurviveSaveAndLoadAndDamageIsReported) {
  Control* c = floatTrack(KEY_STEP);
  MemorySave s;
  ASSERT_EQ(c->Save(&s), IO_OK);
  Control* back = NewDefaultFloatController();
  {
    MemoryLoad l(s.Bytes().data(), s.Bytes().size());
    ASSERT_EQ(back->Load(&l), IO_OK);
  }
  EXPECT_EQ(back->GetInterpolation(), KEY_STEP);
  ASSERT_EQ(back->NumKeys(), 4);
  for (TimeValue t : {-5, 0, 99, 100, 250, 300, 999}) EXPECT_EQ(valueAt(back, t), valueAt(c, t)) << t;

  // The key list is the last chunk: its count word follows the chunk header.
  std::vector<unsigned char> bytes = s.Bytes();
  size_t pos = 0, countAt = 0;
  while (pos + 6 <= bytes.size()) {
    std::uint16_t id;
    std::uint32_t len;
    std::memcpy(&id, &bytes[pos], 2);
    std::memcpy(&len, &bytes[pos + 2], 4);
    if (id == 0x0003) countAt = pos + 6;
    pos += 6 + len;
  }
  ASSERT_NE(countAt, 0u);
  struct Damage {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> apply;
    const char16_t* message;
  } damages[] = {
      {"count beyond the chunk",
       [&](auto& b) {
         const std::uint32_t n = 0x10000000;
         std::memcpy(&b[countAt], &n, 4);
       },
       u"keys in a chunk of"},
      {"keys out of order",
       [&](auto& b) {
         const TimeValue t = 250;
         std::memcpy(&b[countAt + 4 + 8], &t, 4);
       },
       u"keys out of time order"},
  };
  for (const Damage& d : damages) {
    std::vector<unsigned char> b = bytes;
    d.apply(b);
    Control* x = NewDefaultFloatController();
    MemoryLoad l(b.data(), b.size());
    EXPECT_EQ(x->Load(&l), IO_ERROR) << d.what;
    ASSERT_FALSE(l.Errors().empty()) << d.what;
    EXPECT_NE(l.Errors()[0].str().find(d.message), std::u16string::npos) << d.what << ": " << l.Errors()[0].ToUTF8();
    EXPECT_EQ(x->NumKeys(), 0) << d.what;  // nothing half-loaded
    x->DeleteThis();
  }
  back->DeleteThis();
  c->DeleteThis();
}

TEST(KeyControllers, HostClassesAreInTheClassDirectory) {
  struct Entry {
    SClass_ID super;
    Class_ID id;
  } entries[] = {{CTRL_FLOAT_CLASS_ID, KEY_FLOAT_CLASS_ID},         {CTRL_INTEGER_CLASS_ID, KEY_INT_CLASS_ID},
                 {CTRL_POINT3_CLASS_ID, KEY_COLOR_CLASS_ID},        {CTRL_POINT4_CLASS_ID, KEY_POINT4_CLASS_ID},
                 {CTRL_ROTATION_CLASS_ID, EULER_ROTATION_CLASS_ID}, {CTRL_MATRIX3_CLASS_ID, PRS_CONTROL_CLASS_ID},
                 {CTRL_MATRIX3_CLASS_ID, LOOKAT_CONTROL_CLASS_ID}};
  for (const Entry& e : entries) {
    ClassDesc* cd = ClassDirectory::GetInstance().FindClass(e.super, e.id);
    ASSERT_NE(cd, nullptr) << std::hex << e.id.PartA();
    auto* c = static_cast<Control*>(static_cast<Animatable*>(cd->Create(FALSE)));
    EXPECT_EQ(c->ClassID(), e.id);
    EXPECT_EQ(c->SuperClassID(), e.super);
    c->DeleteMe();  // with its sub-controllers
  }
}

TEST(Rotations, EulerQuaternionAndMatrixAgree) {
  const Point3 angles[] = {{0.0f, 0.0f, 0.0f}, {0.3f, -0.7f, 1.2f}, {3.0f, 0.1f, -2.5f}, {-1.0f, 1.4f, 0.2f}};
  for (const Point3& a : angles) {
    const float in[3] = {a.x, a.y, a.z};
    Quat q;
    EulerToQuat(in, q);
    Matrix3 mq;
    q.MakeMatrix(mq);
    const Matrix3 me = EulerMatrix(a);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(mq[r][k], me[r][k], 1e-5f) << r << k;
    float out[3];
    QuatToEuler(q, out);
    Quat back;
    EulerToQuat(out, back);
    // The same rotation (q and -q are one).
    const float dot = q.x * back.x + q.y * back.y + q.z * back.z + q.w * back.w;
    EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f);
    const Quat fromM(me);
    EXPECT_NEAR(std::fabs(fromM.x * q.x + fromM.y * q.y + fromM.z * q.z + fromM.w * q.w), 1.0f, 1e-5f);
  }
  // a * b turns by a first: its matrix is A * B in row-vector order.
  const Quat a = QFromAngAxis(0.5f, Point3::XAxis), b = QFromAngAxis(1.1f, Point3(0, 1, 1));
  Matrix3 ma, mb, mab;
  a.MakeMatrix(ma);
  b.MakeMatrix(mb);
  (a * b).MakeMatrix(mab);
  const Matrix3 want = ma * mb;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mab[r][k], want[r][k], 1e-5f);
  const AngAxis aa(QFromAngAxis(0.75f, Point3(0, 0, 2)));
  EXPECT_NEAR(aa.angle, 0.75f, 1e-6f);
  EXPECT_NEAR(aa.axis.z, 1.0f, 1e-6f);
  const Quat half = Slerp(Quat(), QFromAngAxis(1.0f, Point3::ZAxis), 0.5f);
  EXPECT_NEAR(AngAxis(half).angle, 0.5f, 1e-5f);
}

TEST(TransformControllers, PositionRotationScaleComposeOntoTheParent) {
  Control* prs = NewDefaultMatrix3Controller();
  ASSERT_NE(prs->GetPositionController(), nullptr);
  Point3 p(1, 2, 3), s(2, 2, 2);
  Quat q = QFromAngAxis(1.5707964f, Point3::ZAxis);
  prs->GetPositionController()->SetValue(0, &p);
  prs->GetRotationController()->SetValue(0, &q);
  prs->GetScaleController()->SetValue(0, &s);
  Matrix3 m = TransMatrix(Point3(10, 0, 0));  // the parent
  Interval iv = FOREVER;
  prs->GetValue(0, &m, iv, CTRL_RELATIVE);
  const Point3 x = m.PointTransform(Point3(1, 0, 0));  // scaled, turned to +Y, moved
  EXPECT_NEAR(x.x, 11.0f, 1e-5f);
  EXPECT_NEAR(x.y, 4.0f, 1e-5f);
  EXPECT_NEAR(x.z, 3.0f, 1e-5f);
  EXPECT_EQ(iv, FOREVER);
  // Setting a matrix splits it back into its parts.
  Matrix3 local = ScaleMatrix(Point3(1, 3, 1)) * RotAngleAxisMatrix(Point3::XAxis, 0.4f) * TransMatrix(Point3(5, 6, 7));
  prs->SetValue(0, &local);
  Matrix3 got;
  prs->GetValue(0, &got, iv);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[r][k], local[r][k], 1e-5f) << r << k;
  // Cloned controllers are their own.
  Control* copy = static_cast<Control*>(CloneRefHierarchy(prs));
  Point3 other(0, 0, 0);
  copy->GetPositionController()->SetValue(0, &other);
  prs->GetValue(0, &got, iv);
  EXPECT_NEAR(got.GetTrans().x, 5.0f, 1e-6f);
  copy->DeleteMe();
  prs->DeleteMe();
}

TEST(TransformControllers, ASubControllerOfAnotherKindReadsAsNone) {
  // What a damaged scene file can leave: references set to controllers of
  // other value types (a Point3 track in an Euler angle's slot, a float
  // track as the rotation). They are passed over, never written through a
  // pointer to a smaller value.
  Control* prs = NewDefaultMatrix3Controller();
  Control* euler = prs->GetRotationController();
  ASSERT_NE(euler, nullptr);
  Control* point = NewDefaultPoint3Controller();
  Point3 v(7, 8, 9);
  point->SetValue(0, &v);
  euler->ReplaceReference(1, point);
  Interval iv = FOREVER;
  Matrix3 m;
  prs->GetValue(0, &m, iv);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[r][k], r == k ? 1.0f : 0.0f, 1e-6f) << r << k;
  prs->ReplaceReference(1, NewDefaultFloatController());
  prs->ReplaceReference(0, NewDefaultScaleController());
  EXPECT_EQ(prs->GetRotationController(), nullptr);
  EXPECT_EQ(prs->GetPositionController(), nullptr);
  prs->GetValue(0, &m, iv);
  EXPECT_NEAR(m.GetTrans().x, 0.0f, 1e-6f);
  EXPECT_NEAR(m[0][0], 1.0f, 1e-6f);
  prs->DeleteMe();
}

TEST(TransformControllers, ACameraRigPlacesItsNodeAndNamesItsTwoCameras) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(CTRL_MATRIX3_CLASS_ID, CAMERA_RIG_CONTROL_CLASS_ID);
  ASSERT_NE(cd, nullptr);
  auto* made = static_cast<Control*>(static_cast<Animatable*>(cd->Create(FALSE)));
  EXPECT_EQ(made->ClassID(), Class_ID(0x9005057, 0x369f0e90));
  made->DeleteMe();

  Interface* ip = GetCOREInterface();
  INode* rigNode = ip->CreateObjectNode(NewDefaultCamera(FREE_CAMERA));
  INode* left = ip->CreateObjectNode(NewDefaultCamera(FREE_CAMERA));
  INode* right = ip->CreateObjectNode(NewDefaultCamera(FREE_CAMERA));
  const Matrix3 leftAt = TransMatrix(Point3(-3, 0, 0));
  left->SetNodeTM(0, leftAt);
  Control* rig = CreateCameraRigControl();
  rigNode->SetTMController(rig);
  IParamBlock2* b = rig->GetParamBlock(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetINode(kCameraRigLeft, 0, 0), nullptr);
  EXPECT_EQ(b->GetINode(kCameraRigRight, 0, 0), nullptr);
  b->SetValue(kCameraRigLeft, 0, left);
  b->SetValue(kCameraRigRight, 0, right);
  EXPECT_EQ(b->GetINode(kCameraRigLeft, 0, 0), left);
  EXPECT_EQ(b->GetINode(kCameraRigRight, 0, 0), right);
  // The rig's node goes where it is put; the cameras stay where they are.
  const Matrix3 at = RotAngleAxisMatrix(Point3::ZAxis, 0.3f) * TransMatrix(Point3(1, 2, 3));
  rigNode->SetNodeTM(0, at);
  const Matrix3 got = rigNode->GetNodeTM(0);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[r][k], at[r][k], 1e-5f) << r << k;
  EXPECT_EQ(left->GetNodeTM(0).GetTrans(), leftAt.GetTrans());
  // A copy names the same cameras and places its node on its own.
  auto* copy = static_cast<Control*>(CloneRefHierarchy(rig));
  ASSERT_EQ(copy->ClassID(), CAMERA_RIG_CONTROL_CLASS_ID);
  EXPECT_EQ(copy->GetParamBlock(0)->GetINode(kCameraRigLeft, 0, 0), left);
  EXPECT_EQ(copy->GetParamBlock(0)->GetINode(kCameraRigRight, 0, 0), right);
  Matrix3 moved = TransMatrix(Point3(9, 9, 9));
  copy->SetValue(0, &moved);
  EXPECT_NEAR(rigNode->GetNodeTM(0).GetTrans().x, 1.0f, 1e-5f);
  copy->DeleteMe();
  for (INode* n : {rigNode, left, right}) n->Delete(0);
}
