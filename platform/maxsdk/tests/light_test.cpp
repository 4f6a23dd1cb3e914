// Lights: states at a time follow the keyed parameters; descriptors update
// from the state and illuminate points as point, spot and directional
// lights; exclusion lists follow their nodes and survive save and load.
#include <gtest/gtest.h>

#include <cmath>

#include "max/max.h"

namespace {
constexpr float kDeg = 0.017453292f;

struct AnimateGuard {
  ~AnimateGuard() {
    AnimateOff();
    theHold.ClearUndoHistory();
  }
};

// A light node under its own root, at `pos`, shining down its -Z.
struct LightRig {
  explicit LightRig(int type, Point3 pos = Point3(0, 0, 10)) {
    root.SetIsRootNode(TRUE);
    node = new INode();
    root.AttachChild(node, FALSE);
    light = NewDefaultLight(type);
    node->SetObjectRef(light);
    node->GetTMController()->GetPositionController()->SetValue(0, &pos);
  }
  // The light reaching `p` (world space, camera = world) facing `n`.
  float at(const Point3& p, const Point3& n = Point3(0, 0, 1), TimeValue t = 0) {
    ObjLightDesc* d = light->CreateLightDesc(node);
    RendContext rc;
    EXPECT_EQ(d->Update(t, rc, nullptr, TRUE, TRUE), 1);
    Color c;
    Point3 dir;
    float dot = 0.0f;
    const BOOL lit = IlluminateFromState(*d, p, n, c, dir, dot);
    d->DeleteThis();
    return lit ? c.r : 0.0f;
  }
  INode root;
  INode* node = nullptr;
  GenLight* light = nullptr;
};
}  // namespace

TEST(Lights, StateAtTwoTimesFollowsTheKeyedParameters) {
  AnimateGuard guard;
  GenLight* light = NewDefaultLight(FSPOT_LIGHT);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->SuperClassID(), LIGHT_CLASS_ID);
  EXPECT_TRUE(light->IsSpot());
  EXPECT_FALSE(light->IsDir());
  AnimateOn();
  light->SetIntensity(0, 1.0f);
  light->SetIntensity(100, 3.0f);
  light->SetRGBColor(0, Point3(1, 0, 0));
  light->SetRGBColor(100, Point3(0, 0, 1));
  light->SetHotspot(0, 20.0f);
  light->SetHotspot(100, 40.0f);
  AnimateOff();
  ASSERT_NE(light->GetColorControl(), nullptr);
  light->GetColorControl()->SetInterpolation(KEY_LINEAR);
  ASSERT_TRUE(light->GetParamBlock(0)->GetController(2));
  light->GetParamBlock(0)->GetController(2)->SetInterpolation(KEY_LINEAR);  // multiplier
  light->SetFallsize(0, 30.0f);
  light->SetShadow(TRUE);
  light->SetAffectSpecular(FALSE);

  struct Row {
    TimeValue t;
    float intens;
    Color color;
    float hot, fall;
    Interval valid;
  } rows[] = {
      {0, 1.0f, Color(1.0f, 0.0f, 0.0f), 20.0f, 30.0f, Interval(TIME_NegInfinity, 0)},
      {50, 2.0f, Color(0.5f, 0.0f, 0.5f), 30.0f, 30.0f, Interval(50, 50)},
      // The hot spot grows past the fall-off, which then keeps up with it.
      {100, 3.0f, Color(0.0f, 0.0f, 1.0f), 40.0f, 40.0f, Interval(100, TIME_PosInfinity)},
  };
  for (const Row& r : rows) {
    LightState ls;
    Interval valid = FOREVER;
    ASSERT_EQ(light->EvalLightState(r.t, valid, &ls), REF_SUCCEED);
    EXPECT_EQ(ls.type, SPOT_LGT);
    EXPECT_TRUE(ls.on);
    EXPECT_NEAR(ls.intens, r.intens, 1e-5f) << r.t;
    EXPECT_NEAR(ls.color.r, r.color.r, 1e-5f) << r.t;
    EXPECT_NEAR(ls.color.b, r.color.b, 1e-5f) << r.t;
    EXPECT_NEAR(ls.hotsize, r.hot, 1e-4f) << r.t;
    EXPECT_NEAR(ls.fallsize, r.fall, 1e-4f) << r.t;
    EXPECT_TRUE(ls.shadow);
    EXPECT_TRUE(ls.affectDiffuse);
    EXPECT_FALSE(ls.affectSpecular);
    EXPECT_EQ(valid, r.valid) << r.t;
    EXPECT_EQ(light->ObjectValidity(r.t), r.valid) << r.t;
  }
  light->DeleteMe();

  // An omni light's state: white, intensity 1, circle shape, no cone.
  GenLight* omni = NewDefaultLight(OMNI_LIGHT);
  EXPECT_EQ(omni->ClassID(), OMNI_LIGHT_CLASS_ID);
  LightState ls;
  Interval valid = FOREVER;
  omni->EvalLightState(0, valid, &ls);
  EXPECT_EQ(ls.type, OMNI_LGT);
  EXPECT_EQ(ls.shape, CIRCLE_LIGHT);
  EXPECT_EQ(ls.hotsize, 0.0f);
  EXPECT_FLOAT_EQ(ls.intens, 1.0f);
  EXPECT_EQ(valid, FOREVER);
  omni->SetUseLight(FALSE);
  omni->EvalLightState(0, valid, &ls);
  EXPECT_FALSE(ls.on);
  omni->DeleteMe();
  EXPECT_EQ(NewDefaultLight(7), nullptr);
  for (const char16_t* name :
       {u"OmniLight", u"TargetSpot", u"FreeSpot", u"DirectionalLight", u"TargetDirectionalLight"})
    EXPECT_NE(ClassDirectory::GetInstance().FindClassByName(name), nullptr) << MSTR(name).ToUTF8();
}

TEST(Lights, DescriptorsIlluminateAsPointSpotAndDirectionalLights) {
  {
    LightRig omni(OMNI_LIGHT);
    omni.light->SetIntensity(0, 2.0f);
    EXPECT_FLOAT_EQ(omni.at(Point3(0, 0, 0)), 2.0f);
    EXPECT_EQ(omni.at(Point3(0, 0, 0), Point3(0, 0, -1)), 0.0f);  // facing away
    // Inverse-square decay beyond the radius: (5 / 10)^2.
    omni.light->SetDecayType(DECAY_INVSQ);
    omni.light->SetDecayRadius(0, 5.0f);
    EXPECT_NEAR(omni.at(Point3(0, 0, 0)), 0.5f, 1e-6f);
    omni.light->SetDecayType(DECAY_INV);
    EXPECT_NEAR(omni.at(Point3(0, 0, 0)), 1.0f, 1e-6f);
    omni.light->SetDecayType(DECAY_NONE);
    // Far attenuation 1 before 4, 0 after 12, linear between (10 → 0.25).
    omni.light->SetUseAtten(TRUE);
    omni.light->SetAtten(0, ATTEN_START, 4.0f);
    omni.light->SetAtten(0, ATTEN_END, 12.0f);
    EXPECT_NEAR(omni.at(Point3(0, 0, 0)), 2.0f * 0.25f, 1e-5f);
    EXPECT_FLOAT_EQ(omni.at(Point3(0, 0, 7)), 2.0f);
    EXPECT_EQ(omni.at(Point3(0, 0, -5)), 0.0f);
    omni.light->SetUseAtten(FALSE);
    // Near attenuation: 0 up to its start, rising to 1 at its end.
    omni.light->SetUseAttenNear(TRUE);
    omni.light->SetAtten(0, ATTEN1_START, 2.0f);
    omni.light->SetAtten(0, ATTEN1_END, 6.0f);
    EXPECT_EQ(omni.at(Point3(0, 0, 9)), 0.0f);
    EXPECT_NEAR(omni.at(Point3(0, 0, 6)), 2.0f * 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(omni.at(Point3(0, 0, 0)), 2.0f);
  }
  {
    // A spot at 10 above the plane, hot cone 40 degrees, fall-off 60.
    LightRig spot(FSPOT_LIGHT);
    spot.light->SetHotspot(0, 40.0f);
    spot.light->SetFallsize(0, 60.0f);
    auto off = [](float deg) { return Point3(10.0f * std::tan(deg * kDeg), 0.0f, 0.0f); };
    EXPECT_FLOAT_EQ(spot.at(off(0)), 1.0f);
    EXPECT_FLOAT_EQ(spot.at(off(19.5f)), 1.0f);
    const float mid = spot.at(off(25.0f));
    EXPECT_GT(mid, 0.0f);
    EXPECT_LT(mid, 1.0f);
    EXPECT_EQ(spot.at(off(30.5f)), 0.0f);
    EXPECT_EQ(spot.at(Point3(0, 0, 20), Point3(0, 0, -1)), 0.0f);  // behind the spot
    spot.light->SetOvershoot(TRUE);
    EXPECT_FLOAT_EQ(spot.at(off(45.0f)), 1.0f);
    spot.light->SetOvershoot(FALSE);
    // A rectangle twice as wide as high: a point at 25 degrees along y
    // is outside, along x inside.
    spot.light->SetSpotShape(RECT_LIGHT);
    spot.light->SetAspect(0, 2.0f);
    EXPECT_FLOAT_EQ(spot.at(off(19.0f)), 1.0f);
    EXPECT_EQ(spot.at(Point3(0.0f, 10.0f * std::tan(25.0f * kDeg), 0.0f)), 0.0f);
  }
  {
    // A directional light's beam: radii 3 (hot) and 5 (fall) about its axis.
    LightRig sun(DIR_LIGHT, Point3(0, 0, 100));
    sun.light->SetHotspot(0, 3.0f);
    sun.light->SetFallsize(0, 5.0f);
    EXPECT_FLOAT_EQ(sun.at(Point3(2.9f, 0.0f, 0.0f)), 1.0f);
    EXPECT_EQ(sun.at(Point3(5.1f, 0.0f, 0.0f)), 0.0f);
    const float edge = sun.at(Point3(4.0f, 0.0f, 0.0f));
    EXPECT_NEAR(edge, 0.5f, 1e-5f);  // the smooth step's middle
    // Tilted surfaces see the beam's direction, not the way to its origin.
    ObjLightDesc* d = sun.light->CreateLightDesc(sun.node);
    RendContext rc;
    d->Update(0, rc, nullptr, FALSE, FALSE);
    Color c;
    Point3 dir;
    float dot = 0;
    const Point3 n = Point3(1, 0, 1).Normalize();
    ASSERT_TRUE(IlluminateFromState(*d, Point3(1, 0, 0), n, c, dir, dot));
    EXPECT_NEAR(dir.z, 1.0f, 1e-6f);
    EXPECT_NEAR(dot, std::sqrt(0.5f), 1e-6f);
    d->DeleteThis();
  }
}

TEST(Lights, DescriptorsFollowTheCameraAndTheLightsMotion) {
  AnimateGuard guard;
  LightRig omni(OMNI_LIGHT);
  Control* pos = omni.node->GetTMController()->GetPositionController();
  pos->SetInterpolation(KEY_LINEAR);
  AnimateOn();
  Point3 a(0, 0, 10), b(0, 0, 20);
  pos->SetValue(0, &a);
  pos->SetValue(100, &b);
  AnimateOff();
  ObjLightDesc* d = omni.light->CreateLightDesc(omni.node);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->inode, omni.node);
  RendContext rc;
  ASSERT_EQ(d->Update(100, rc, nullptr, TRUE, FALSE), 1);
  EXPECT_NEAR(d->LightPosition().z, 20.0f, 1e-5f);
  EXPECT_NEAR(d->ls.tm.GetTrans().z, 20.0f, 1e-5f);
  // A camera 50 along world +Y looking down -Z: the light is at (0, -50, 20)
  // in camera space, and shading there gives what the world gave.
  const Matrix3 camToWorld = TransMatrix(Point3(0, 50, 0));
  d->UpdateViewDepParams(camToWorld.Inverse());
  EXPECT_NEAR(d->LightPosition().y, -50.0f, 1e-5f);
  ShadeContext sc;
  struct PointAt : ShadeContext {
    Point3 p;
    Point3 P() override { return p; }
  } at;
  at.p = Point3(0, -50, 0);
  Point3 n(0, 0, 1), dir;
  Color c;
  float dot = 0, diff = 0;
  ASSERT_TRUE(d->Illuminate(at, n, c, dir, dot, diff));
  EXPECT_NEAR(dir.z, 1.0f, 1e-6f);
  EXPECT_FLOAT_EQ(diff, dot);
  EXPECT_FLOAT_EQ(c.g, 1.0f);
  // The base descriptor lights nothing.
  LightDesc none;
  EXPECT_FALSE(none.Illuminate(sc, n, c, dir, dot, diff));
  // A node that shows no light gives no update.
  INode empty;
  ObjLightDesc orphan(&empty);
  EXPECT_EQ(orphan.Update(0, rc, nullptr, FALSE, FALSE), 0);
  d->DeleteThis();
}

TEST(ExclusionLists, FollowTheirNodesAndAnswerWhatTheLightReaches) {
  INode root;
  root.SetIsRootNode(TRUE);
  INode* a = new INode();
  INode* b = new INode();
  INode* c = new INode();
  for (INode* n : {a, b, c}) root.AttachChild(n, FALSE);
  ExclList list;
  EXPECT_TRUE(list.TestFlag(NT_AFFECT_ILLUM));
  EXPECT_TRUE(list.TestFlag(NT_AFFECT_SHADOWCAST));
  EXPECT_FALSE(list.TestFlag(NT_INCLUDE));
  EXPECT_EQ(list.AddNode(a), 0);
  EXPECT_EQ(list.AddNode(b), 1);
  EXPECT_EQ(list.AddNode(a), 0);  // once
  EXPECT_EQ(list.AddNode(nullptr), -1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list[1], b);
  EXPECT_EQ(list[5], nullptr);
  EXPECT_EQ(list.FindNode(c), -1);
  // Exclude: every node but the listed; include: only the listed; a list
  // that does not apply to shadows leaves every node casting them.
  EXPECT_FALSE(list.Affects(a, NT_AFFECT_ILLUM));
  EXPECT_TRUE(list.Affects(c, NT_AFFECT_ILLUM));
  list.SetFlag(NT_INCLUDE);
  EXPECT_TRUE(list.Affects(a, NT_AFFECT_ILLUM));
  EXPECT_FALSE(list.Affects(c, NT_AFFECT_ILLUM));
  list.SetFlag(NT_AFFECT_SHADOWCAST, FALSE);
  EXPECT_TRUE(list.Affects(c, NT_AFFECT_SHADOWCAST));
  // A deleted node is never reached again.
  ExclList copy = list;
  b->Delete(0);
  EXPECT_EQ(list[1], nullptr);
  EXPECT_EQ(copy[1], nullptr);
  EXPECT_EQ(copy.Flags(), list.Flags());
  list.Tidy();
  EXPECT_EQ(list.Count(), 1);
  list.RemoveNode(a);
  EXPECT_EQ(list.Count(), 0);
  list.SetSize(2);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], nullptr);
  list.Set(0, c);
  EXPECT_EQ(list.FindNode(c), 0);
}

TEST(ExclusionLists, DamagedListsAreRefused) {
  // The flags chunk, then a node chunk whose count claims more than it holds.
  MemorySave s;
  s.BeginChunk(0x4e01);
  const std::uint32_t flags = NT_INCLUDE | NT_AFFECT_ILLUM;
  ULONG n = 0;
  s.Write(&flags, sizeof flags, &n);
  s.EndChunk();
  s.BeginChunk(0x4e02);
  const std::uint32_t count = 1000000;
  s.Write(&count, sizeof count, &n);
  const std::int32_t id = 0;
  s.Write(&id, sizeof id, &n);
  s.EndChunk();
  const std::vector<unsigned char>& bytes = s.Bytes();
  MemoryLoad l(bytes.data(), bytes.size());
  ExclList list;
  EXPECT_EQ(list.Load(&l), IO_ERROR);
  ASSERT_FALSE(l.Errors().empty());
  EXPECT_EQ(l.Errors().back().ToUTF8(), "an exclusion list's node count does not match its chunk");
  EXPECT_EQ(list.Count(), 0);
  // Cut inside the flags.
  for (size_t cut = 1; cut < 10; ++cut) {
    MemoryLoad part(bytes.data(), cut);
    ExclList l2;
    EXPECT_NE(l2.Load(&part), IO_OK) << cut;
  }
}
