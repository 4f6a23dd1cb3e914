// Scene nodes: transforms through parent chains, object offsets,
// world-space modifiers and look-at targets at several times; hierarchy
// edits that keep positions, with undo; user properties.
#include <gtest/gtest.h>

#include "max/max.h"
#include "max/scene/modifier.h"
#include "max/scene/object.h"
#include "max/shading/testshadecontext.h"

namespace {
constexpr float kQuarter = 1.5707964f;

void expectNear(const Point3& a, const Point3& b, const char* what, TimeValue t) {
  EXPECT_NEAR(a.x, b.x, 1e-4f) << what << " at " << t;
  EXPECT_NEAR(a.y, b.y, 1e-4f) << what << " at " << t;
  EXPECT_NEAR(a.z, b.z, 1e-4f) << what << " at " << t;
}

class Helper : public HelperObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x7e570001, 0); }
  RefTargetHandle Clone(RemapDir& remap) override {
    auto* h = new Helper();
    remap.AddEntry(this, h);
    return h;
  }
};

class NothingWSM : public WSModifier {
 public:
  Class_ID ClassID() override { return Class_ID(0x7e570002, 0); }
  void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
};

// root -> arm (keyed x 10 -> 20 over 0..100, turned a quarter about Z)
//      -> hand (at (0, 5, 0) in arm's frame; object offset (1, 0, 0), scale 2)
class Rig : public ::testing::Test {
 protected:
  void SetUp() override {
    root.SetIsRootNode(TRUE);
    arm = new INode();
    hand = new INode();
    root.AttachChild(arm, FALSE);
    arm->AttachChild(hand, FALSE);
    Control* tm = arm->GetTMController();
    tm->GetPositionController()->SetInterpolation(KEY_LINEAR);
    AnimateOn();
    Point3 a(10, 0, 0), b(20, 0, 0);
    tm->GetPositionController()->SetValue(0, &a);
    tm->GetPositionController()->SetValue(100, &b);
    AnimateOff();
    Quat q = QFromAngAxis(kQuarter, Point3::ZAxis);
    tm->GetRotationController()->SetValue(0, &q);
    Point3 h(0, 5, 0);
    hand->GetTMController()->GetPositionController()->SetValue(0, &h);
    hand->SetObjOffsetPos(Point3(1, 0, 0));
    hand->SetObjOffsetScale(Point3(2, 2, 2));
  }
  void TearDown() override {
    AnimateOff();
    theHold.ClearUndoHistory();
  }
  INode root;  // deletes the tree
  INode* arm = nullptr;
  INode* hand = nullptr;
};
}  // namespace

TEST_F(Rig, TransformTableThroughTheChainAtSeveralTimes) {
  struct Row {
    TimeValue t;
    Point3 armPos, handPos, handObj;
    Interval handValid;
  } rows[] = {
      // The arm turns the hand's (0, 5, 0) to (-5, 0, 0); the offset's
      // (1, 0, 0) turns to (0, 1, 0).
      {-50, {10, 0, 0}, {5, 0, 0}, {5, 1, 0}, Interval(TIME_NegInfinity, 0)},
      {0, {10, 0, 0}, {5, 0, 0}, {5, 1, 0}, Interval(TIME_NegInfinity, 0)},
      {50, {15, 0, 0}, {10, 0, 0}, {10, 1, 0}, Interval(50, 50)},
      {100, {20, 0, 0}, {15, 0, 0}, {15, 1, 0}, Interval(100, TIME_PosInfinity)},
      {400, {20, 0, 0}, {15, 0, 0}, {15, 1, 0}, Interval(100, TIME_PosInfinity)},
  };
  for (const Row& r : rows) {
    expectNear(arm->GetNodeTM(r.t).GetTrans(), r.armPos, "arm", r.t);
    Interval valid = FOREVER;
    const Matrix3 handTM = hand->GetNodeTM(r.t, &valid);
    expectNear(handTM.GetTrans(), r.handPos, "hand", r.t);
    EXPECT_EQ(valid, r.handValid) << r.t;  // the parent's keys narrow it
    const Matrix3 obj = hand->GetObjectTM(r.t);
    expectNear(obj.GetTrans(), r.handObj, "hand object", r.t);
    // The offset's scale is the object's, not the node's.
    EXPECT_NEAR(obj.GetRow(0).Length(), 2.0f, 1e-5f);
    EXPECT_NEAR(handTM.GetRow(0).Length(), 1.0f, 1e-5f);
    EXPECT_EQ(hand->GetObjTMBeforeWSM(r.t), obj);
  }
  // A world-space modifier on the node's object: its points are in world
  // space afterwards, so the transform after it is the identity.
  auto* helper = new Helper();
  IDerivedObject* ws = CreateWSDerivedObject(helper);
  hand->SetObjectRef(ws);
  EXPECT_EQ(hand->GetObjTMAfterWSM(50), hand->GetObjTMBeforeWSM(50));  // none yet
  ws->AddModifier(new NothingWSM());
  EXPECT_TRUE(hand->HasWSMs());
  EXPECT_TRUE(hand->GetObjTMAfterWSM(50).IsIdentity());
  expectNear(hand->GetObjTMBeforeWSM(50).GetTrans(), Point3(10, 1, 0), "before WSM", 50);
  EXPECT_EQ(hand->FindBaseObject(), helper);
  EXPECT_EQ(hand->EvalWorldState(0).obj != nullptr, true);
}

TEST_F(Rig, LookAtTargetsFollowTheTargetOverTime) {
  auto* cam = new INode();
  auto* target = new INode();
  root.AttachChild(cam, FALSE);
  root.AttachChild(target, FALSE);
  target->GetTMController()->GetPositionController()->SetInterpolation(KEY_LINEAR);
  AnimateOn();
  Point3 a(0, 10, 0), b(10, 0, 0);
  target->GetTMController()->GetPositionController()->SetValue(0, &a);
  target->GetTMController()->GetPositionController()->SetValue(100, &b);
  AnimateOff();
  cam->SetTargetNodePair(target);
  EXPECT_EQ(cam->GetTarget(), target);
  EXPECT_TRUE(target->IsTarget());
  // The node looks down its -Z: at 0 towards +Y, at 100 towards +X, and
  // keeps its Y up (world Z).
  struct Row {
    TimeValue t;
    Point3 look;
  } rows[] = {{0, {0, 1, 0}}, {100, {1, 0, 0}}, {50, Point3(1, 1, 0).Normalize()}};
  for (const Row& r : rows) {
    Interval valid = FOREVER;
    const Matrix3 m = cam->GetNodeTM(r.t, &valid);
    expectNear(m.VectorTransform(Point3(0, 0, -1)), r.look, "look", r.t);
    expectNear(m.GetRow(1), Point3::ZAxis, "up", r.t);
    if (r.t == 50) {
      EXPECT_EQ(valid, Interval(50, 50));  // the target moves
    }
  }
  // A target hanging below its looker does not make evaluation recurse.
  cam->AttachChild(target, TRUE);
  const Matrix3 m = cam->GetNodeTM(0);
  EXPECT_NEAR(m.GetTrans().Length(), 0.0f, 1e-5f);
}

TEST_F(Rig, AttachAndDetachKeepWorldPositionsAndUndoRestoresTheParent) {
  const Point3 world = hand->GetNodeTM(0).GetTrans();
  EXPECT_FALSE(hand->AttachChild(arm));  // its own parent
  EXPECT_FALSE(hand->AttachChild(hand));
  theHold.Begin();
  root.AttachChild(hand, TRUE);
  theHold.Accept(u"Link");
  EXPECT_EQ(hand->GetParentNode(), &root);
  expectNear(hand->GetNodeTM(0).GetTrans(), world, "kept", 0);
  // The world position no longer follows the arm.
  expectNear(hand->GetNodeTM(100).GetTrans(), world, "unlinked from the arm", 100);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(hand->GetParentNode(), arm);
  EXPECT_EQ(arm->NumberOfChildren(), 1);
  expectNear(hand->GetNodeTM(0).GetTrans(), world, "back", 0);
  expectNear(hand->GetNodeTM(100).GetTrans(), Point3(15, 0, 0), "follows again", 100);
  // Detach goes to the root keeping the place.
  hand->Detach(0, TRUE);
  EXPECT_EQ(hand->GetParentNode(), &root);
  expectNear(hand->GetNodeTM(0).GetTrans(), world, "detached", 0);
  // Deleting a parent hands its children to the grandparent, in place.
  auto* finger = new INode();
  hand->AttachChild(finger, FALSE);
  Point3 f(0, 0, 3);
  finger->GetTMController()->GetPositionController()->SetValue(0, &f);
  const Point3 fingerWorld = finger->GetNodeTM(0).GetTrans();
  hand->Delete(0, TRUE);
  EXPECT_EQ(finger->GetParentNode(), &root);
  expectNear(finger->GetNodeTM(0).GetTrans(), fingerWorld, "finger", 0);
}

TEST(Nodes, UserPropertiesPropertiesAndCopies) {
  INode n;
  n.SetUserPropString(u"trxgroupname", u"wheels");
  n.SetUserPropInt(u"Kalo_Caustics_Subdivs", 12);
  n.SetUserPropFloat(u"weight", 0.25f);
  n.SetUserPropBool(u"visible", FALSE);
  n.SetUserPropInt(u"kalo_caustics_subdivs", 16);  // the same key
  n.SetUserPropString(u"note", u"two\r\nlines = sneaky");
  MSTR s;
  int i = 0;
  float f = 0.0f;
  BOOL b = TRUE;
  ASSERT_TRUE(n.GetUserPropString(u"TRXGROUPNAME", s));
  EXPECT_EQ(s, MSTR(u"wheels"));
  ASSERT_TRUE(n.GetUserPropInt(u"Kalo_Caustics_Subdivs", i));
  EXPECT_EQ(i, 16);
  ASSERT_TRUE(n.GetUserPropFloat(u"weight", f));
  EXPECT_EQ(f, 0.25f);
  ASSERT_TRUE(n.GetUserPropBool(u"visible", b));
  EXPECT_FALSE(b);
  // A value cannot add lines (or keys) to the buffer.
  EXPECT_FALSE(n.UserPropExists(u"lines"));
  ASSERT_TRUE(n.GetUserPropString(u"note", s));
  EXPECT_EQ(s, MSTR(u"two  lines = sneaky"));
  EXPECT_FALSE(n.GetUserPropInt(u"missing", i));
  MSTR buf;
  n.GetUserPropBuffer(buf);
  EXPECT_EQ(buf.ToUTF8(),
            MSTR(u"trxgroupname = wheels\r\nKalo_Caustics_Subdivs = 16\r\nweight = 0.25\r\nvisible = false\r\n"
                 u"note = two  lines = sneaky\r\n")
                .ToUTF8());

  n.SetRenderable(FALSE);
  n.SetCastShadows(FALSE);
  n.SetWireColor(0x00112233);
  n.SetGBufID(7);
  n.SetName(u"source");
  INode copy;
  copy.SetName(u"copy");
  copy.CopyProperties(&n);
  EXPECT_FALSE(copy.Renderable());
  EXPECT_FALSE(copy.CastShadows());
  EXPECT_TRUE(copy.RcvShadows());
  EXPECT_EQ(copy.GetWireColor(), 0x00112233u);
  EXPECT_EQ(copy.GetGBufID(), 7u);
  EXPECT_EQ(MSTR(copy.GetName()), MSTR(u"copy"));
  MSTR copied;
  copy.GetUserPropBuffer(copied);
  EXPECT_EQ(copied, buf);
  EXPECT_LT(n.GetHandle(), copy.GetHandle());  // later nodes, greater handles
  // Visibility: 1 without a controller, keyed in animate mode.
  EXPECT_EQ(copy.GetVisibility(0), 1.0f);
  AnimateOn();
  copy.SetVisibility(100, 0.0f);
  AnimateOff();
  EXPECT_EQ(copy.GetVisibility(0), 1.0f);
  EXPECT_EQ(copy.GetVisibility(100), 0.0f);
}

TEST(Nodes, TheCoreInterfaceMakesObjectNodesUnderTheRoot) {
  INode* root = GetCOREInterface()->GetRootNode();
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->IsRootNode());
  const int before = root->NumberOfChildren();
  auto* helper = new Helper();
  INode* n = GetCOREInterface()->CreateObjectNode(helper);
  EXPECT_EQ(n->GetParentNode(), root);
  EXPECT_EQ(n->GetObjectRef(), helper);
  EXPECT_EQ(MSTR(n->GetName()), MSTR(u"Helper"));
  EXPECT_EQ(root->NumberOfChildren(), before + 1);
  n->Delete(0);
  EXPECT_EQ(root->NumberOfChildren(), before);
}

TEST_F(Rig, AShadingContextAnswersFromItsNode) {
  // The host's base context: every context answers from its node.
  ShadeContext sc;
  EXPECT_EQ(sc.Node(), nullptr);
  EXPECT_EQ(sc.NodeID(), -1);
  EXPECT_EQ(sc.PointTo(Point3(1, 2, 3), REF_OBJECT), Point3(1, 2, 3));  // no node: no object space
  sc.SetNode(hand);
  EXPECT_EQ(sc.NodeID(), -1);  // no render id given yet
  hand->SetRenderID(12);
  hand->SetGBufID(3);
  sc.SetNode(hand);
  sc.SetCurTime(50);
  EXPECT_EQ(sc.Node(), hand);
  EXPECT_EQ(sc.NodeID(), 12);
  EXPECT_EQ(sc.CurTime(), 50);
  EXPECT_EQ(sc.out.gbufId, 3);
  sc.SetGBufferID(7);
  sc.ResetOutput();
  EXPECT_EQ(sc.out.gbufId, 3);  // back to the node's object channel
  TestShadeContext test;
  test.nodeID = 4;
  test.SetNode(hand);
  EXPECT_EQ(test.NodeID(), 4);
  // Camera space is 100 along world -Y; at 50 the hand's object sits at
  // (10, 1, 0), turned a quarter and scaled by 2.
  sc.SetCamToWorld(TransMatrix(Point3(0, -100, 0)));
  const Point3 objOrigin = sc.PointTo(Point3(10, 101, 0), REF_OBJECT);
  expectNear(objOrigin, Point3(0, 0, 0), "object origin", 50);
  expectNear(sc.PointTo(Point3(10, 103, 0), REF_OBJECT), Point3(1, 0, 0), "object +x", 50);
  expectNear(sc.VectorTo(Point3(0, 2, 0), REF_OBJECT), Point3(1, 0, 0), "vector", 50);
  expectNear(sc.PointFrom(Point3(1, 0, 0), REF_OBJECT), Point3(10, 103, 0), "back", 50);
  expectNear(sc.PointTo(Point3(0, 0, 0), REF_WORLD), Point3(0, -100, 0), "world", 50);
  expectNear(sc.VectorFrom(Point3(1, 0, 0), REF_WORLD), Point3(1, 0, 0), "world vector", 50);
  // The object moves with the arm's keys.
  sc.SetCurTime(100);
  expectNear(sc.PointTo(Point3(15, 101, 0), REF_OBJECT), Point3(0, 0, 0), "object origin later", 100);
  // A copy answers from the same node, time and camera.
  ShadeContext copy(sc);
  EXPECT_EQ(copy.Node(), hand);
  EXPECT_EQ(copy.CurTime(), 100);
  expectNear(copy.PointTo(Point3(15, 101, 0), REF_OBJECT), Point3(0, 0, 0), "copy", 100);
}

TEST(Nodes, ControllersOfAnotherKindInTheNodesSlotsReadAsNone) {
  // What a damaged scene file can set (a scene-file fuzz finding): a
  // rotation track as the visibility, a float track as the transform. They
  // are passed over, never written through a pointer to a smaller value.
  INode n;
  n.ReplaceReference(INode::VIS_REF, NewDefaultRotationController());
  EXPECT_EQ(n.GetVisibility(0), 1.0f);
  n.SetVisibility(0, 0.25f);
  EXPECT_EQ(n.GetVisibility(0), 0.25f);
  ASSERT_NE(n.GetVisController(), nullptr);
  EXPECT_EQ(n.GetVisController()->SuperClassID(), CTRL_FLOAT_CLASS_ID);
  n.ReplaceReference(INode::TM_REF, NewDefaultFloatController());
  const Matrix3 m = n.GetNodeTM(0);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(m[r][k], r == k ? 1.0f : 0.0f) << r << k;
}
