// The helper in the viewports: the camera icon drawn into the host's
// graphics window at one size on screen, picked through the same drawing,
// and the boxes around it.
#include <gtest/gtest.h>

#include "helpericon/helpericon.h"
#include "max/core/interface.h"
#include "max/scene/camera.h"
#include "max/scene/camerarig.h"
#include "max/scene/inode.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"
#include "stereoicon/stereoicon.h"
#include "stereoscopic.h"

namespace KaloStereoscopic {
namespace {

// A quarter turn about z.
Matrix3 quarter() {
  Matrix3 r;
  r.SetRow(0, Point3(0.0f, 1.0f, 0.0f));
  r.SetRow(1, Point3(-1.0f, 0.0f, 0.0f));
  r.SetRow(2, Point3(0.0f, 0.0f, 1.0f));
  r.SetRow(3, Point3(0.0f, 0.0f, 0.0f));
  return r;
}

// A helper at (30, 0, 0) of a top view 400 units wide over 400 x 400
// pixels, turned a quarter about z and scaled by 3 (the icon ignores the
// scale).
struct HelperInView {
  INode root;
  INode* node = new INode();
  StereoscopicHelper* h = static_cast<StereoscopicHelper*>(static_cast<Animatable*>(helperClassDesc()->Create(FALSE)));
  ViewExp view;
  HelperInView() {
    root.SetIsRootNode(TRUE);
    root.AttachChild(node, FALSE);
    node->SetObjectRef(h);
    Matrix3 tm = ScaleMatrix(Point3(3.0f, 3.0f, 3.0f)) * quarter();
    tm.SetTrans(Point3(30.0f, 0.0f, 0.0f));
    node->SetNodeTM(0, tm);
    node->SetWireColor(0x00ff8040);
    Matrix3 v;
    v.SetTrans(Point3(0.0f, 0.0f, -1000.0f));
    view.SetView(VIEW_TOP, v, false, 400.0f, 400, 400);
  }
  GraphicsWindow& gw() { return *view.getGW(); }
  float scale() { return view.NonScalingObjectSize() * view.GetVPWorldWidth(Point3(30, 0, 0)) / 360.0f; }
  int pick(const Point3& world) {
    Point3 at = world;
    IPoint3 s;
    gw().setTransform(Matrix3());
    gw().wTransPoint(&at, &s);
    IPoint2 p(s.x, s.y);
    gw().clearCalls();
    return h->HitTest(0, node, HITTYPE_POINT, TRUE, 0, &p, &view);
  }
};

TEST(StereoscopicViewport, TheIconIsDrawnAtOneSizeOnScreenInTheNodesColour) {
  HelperInView s;
  const KaloStereoIcon::StereoIconMesh& icon = KaloStereoIcon::buildStereoIconMesh();
  s.gw().setRndLimits(GW_Z_BUFFER | GW_ILLUM);
  s.gw().clearCalls();
  EXPECT_EQ(s.h->Display(0, s.node, &s.view, 0), 1);
  EXPECT_EQ(s.gw().getRndLimits(), DWORD(GW_Z_BUFFER | GW_ILLUM)) << "the limits are put back";
  const std::vector<GWDrawCall>& calls = s.gw().calls();
  ASSERT_EQ(calls.size(), icon.edges.size());
  const Matrix3 iconTM = HelperIcon::iconTransform(0, s.node, &s.view);
  for (std::size_t i = 0; i < calls.size(); i++) {
    EXPECT_EQ(calls[i].kind, GWDrawCall::Segment);
    EXPECT_TRUE(calls[i].inSegments);
    EXPECT_EQ(calls[i].rndLimits, DWORD(0x200101 | GW_Z_BUFFER));
    EXPECT_EQ(calls[i].color, Point3(0x40 / 255.0f, 0x80 / 255.0f, 1.0f));
    ASSERT_EQ(calls[i].points.size(), 2u);
    EXPECT_EQ(calls[i].points[0], icon.mesh.getVert(icon.edges[i][0]));
  }
  // Rotation and place of the node, its scale replaced by the view's.
  const Point3 far = icon.mesh.getVert(icon.edges[0][0]) * calls[0].transform;
  const Point3 want = (icon.mesh.getVert(icon.edges[0][0]) * s.scale()) * quarter() + Point3(30.0f, 0.0f, 0.0f);
  EXPECT_NEAR(far.x, want.x, 1e-3f);
  EXPECT_NEAR(far.y, want.y, 1e-3f);
  EXPECT_NEAR(far.z, want.z, 1e-3f);
  EXPECT_EQ(calls[0].transform.GetTrans(), iconTM.GetTrans());
  // Selected: the selection colour. Frozen: the window's colour stays.
  s.node->SetSelected(TRUE);
  s.gw().clearCalls();
  s.h->Display(0, s.node, &s.view, 0);
  EXPECT_EQ(s.gw().calls()[0].color, GetUIColor(COLOR_SELECTION));
  s.node->SetSelected(FALSE);
  s.node->Freeze(TRUE);
  s.gw().setColor(LINE_COLOR, 0.25f, 0.5f, 0.75f);
  s.gw().clearCalls();
  s.h->Display(0, s.node, &s.view, 0);
  EXPECT_EQ(s.gw().calls()[0].color, Point3(0.25f, 0.5f, 0.75f));
  s.gw().clearCalls();
  EXPECT_EQ(s.h->Display(0, nullptr, &s.view, 0), 0);
  EXPECT_TRUE(s.gw().calls().empty());
}

TEST(StereoscopicViewport, PickingHitsTheIconAndNothingElse) {
  HelperInView s;
  const KaloStereoIcon::StereoIconMesh& icon = KaloStereoIcon::buildStereoIconMesh();
  const Matrix3 tm = HelperIcon::iconTransform(0, s.node, &s.view);
  const DWORD limits = s.gw().getRndLimits();
  EXPECT_EQ(s.pick(icon.mesh.getVert(icon.edges[0][0]) * tm), 1);
  EXPECT_TRUE(s.gw().calls().front().picking);
  EXPECT_EQ(s.gw().getRndLimits(), limits);
  // Beyond the icon's box on screen: no hit.
  const float r = std::max(icon.boxMax.x, -icon.boxMin.x) * s.scale();
  EXPECT_EQ(s.pick(Point3(30.0f + r + 20.0f, 0.0f, 0.0f)), 0);
  EXPECT_EQ(s.pick(Point3(30.0f, r + 20.0f, 0.0f)), 0);
  IPoint2 p(0, 0);
  EXPECT_EQ(s.h->HitTest(0, nullptr, HITTYPE_POINT, TRUE, 0, &p, &s.view), 0);
}

TEST(StereoscopicViewport, BoxesHoldTheIconOrWithZoomExtentsItsPlace) {
  HelperInView s;
  const KaloStereoIcon::StereoIconMesh& icon = KaloStereoIcon::buildStereoIconMesh();
  const Matrix3 tm = HelperIcon::iconTransform(0, s.node, &s.view);
  Box3 world;
  s.h->GetWorldBoundBox(0, s.node, &s.view, world);
  for (int i = 0; i < icon.mesh.getNumVerts(); i++) {
    const Point3 v = icon.mesh.getVert(i) * tm;
    EXPECT_TRUE(world.Contains(v)) << i;
  }
  EXPECT_FALSE(world.Contains(Point3(30.0f, 0.0f, 0.0f) + Point3(0.0f, 0.0f, 1.0f) * (icon.boxMax.z * s.scale() * 4)));
  s.h->SetExtendedDisplay(0x20);
  s.h->GetWorldBoundBox(0, s.node, &s.view, world);
  EXPECT_EQ(world.pmin, Point3(30.0f, 0.0f, 0.0f));
  EXPECT_EQ(world.pmax, Point3(30.0f, 0.0f, 0.0f));
  s.h->SetExtendedDisplay(0);
  Box3 local;
  s.h->GetLocalBoundBox(0, s.node, &s.view, local);
  EXPECT_FLOAT_EQ(local.pmin.x, icon.boxMin.x * s.scale());
  EXPECT_FLOAT_EQ(local.pmax.z, icon.boxMax.z * s.scale());
}

// A free camera 100 units before the origin looking along +y (its -z),
// of a 90 degree field (half width = distance) and target distance 50, seen
// through viewport 1, in a render of aspect 2; the helper's eyes 10 apart
// and its cones always shown.
struct ConesInView : HelperInView {
  INode* cameraNode = new INode();
  GenCamera* camera = NewDefaultCamera(FREE_CAMERA);
  ConesInView() {
    root.AttachChild(cameraNode, FALSE);
    cameraNode->SetObjectRef(camera);
    Matrix3 tm;
    tm.SetRow(0, Point3(1.0f, 0.0f, 0.0f));
    tm.SetRow(1, Point3(0.0f, 0.0f, 1.0f));
    tm.SetRow(2, Point3(0.0f, -1.0f, 0.0f));
    tm.SetRow(3, Point3(0.0f, -100.0f, 0.0f));
    cameraNode->SetNodeTM(0, tm);
    camera->SetFOV(0, 1.5707964f);
    camera->SetTDist(0, 50.0f);
    Interface* ip = GetCOREInterface();
    ip->ResetViewports(4);
    ip->GetViewExpAt(1).SetViewCamera(cameraNode);
    ip->SetRendImageAspect(2.0f);
    block()->SetValue(kEyeDistance, 0, 10.0f);
    block()->SetValue(kShowCameraCones, 0, 1);
  }
  ~ConesInView() {
    Interface* ip = GetCOREInterface();
    ip->ResetViewports(4);
    ip->SetRendImageAspect(4.0f / 3.0f);
  }
  IParamBlock2* block() { return h->GetParamBlock(0); }
  // The drawing calls after the icon's edges.
  std::vector<GWDrawCall> cones() {
    gw().clearCalls();
    h->Display(0, node, &view, 0);
    const std::size_t icon = KaloStereoIcon::buildStereoIconMesh().edges.size();
    std::vector<GWDrawCall> calls = gw().calls();
    EXPECT_GE(calls.size(), icon);
    calls.erase(calls.begin(), calls.begin() + std::ptrdiff_t(std::min(icon, calls.size())));
    return calls;
  }
};

void expectPoint(const Point3& got, const Point3& want, float tol = 1e-3f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

TEST(StereoscopicViewport, EyeConesOfTheViewportCameraByViewAndInterocularMethod) {
  struct Case {
    int view, method;
    float segment[2];         // x of the eye segment's ends
    std::vector<float> eyes;  // x of each cone's eye, left first
  } const cases[] = {
      {0, 0, {-5.0f, 5.0f}, {-5.0f, 5.0f}},    // both, shift both
      {0, 1, {-10.0f, 0.0f}, {-10.0f, 0.0f}},  // both, shift left
      {0, 2, {0.0f, 10.0f}, {0.0f, 10.0f}},    // both, shift right
      {1, 2, {0.0f, 0.0f}, {0.0f}},            // left, shift right: no segment, the left cone alone
      {2, 1, {0.0f, 0.0f}, {0.0f}},            // right, shift left
      {2, 0, {0.0f, 5.0f}, {5.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "view " << c.view << " method " << c.method);
    ConesInView s;
    s.block()->SetValue(kView, 0, c.view);
    s.block()->SetValue(kInterocularMethod, 0, c.method);
    const std::vector<GWDrawCall> calls = s.cones();
    ASSERT_EQ(calls.size(), 1 + 5 * c.eyes.size());
    for (const GWDrawCall& k : calls) {
      EXPECT_EQ(k.kind, GWDrawCall::Polyline);
      EXPECT_EQ(k.transform.GetTrans(), Point3(0.0f, 0.0f, 0.0f)) << "drawn in world space";
      EXPECT_EQ(k.transform.GetRow(0), Point3(1.0f, 0.0f, 0.0f));
    }
    ASSERT_EQ(calls[0].points.size(), 2u);
    expectPoint(calls[0].points[0], Point3(c.segment[0], -100.0f, 0.0f));
    expectPoint(calls[0].points[1], Point3(c.segment[1], -100.0f, 0.0f));
    for (std::size_t i = 0; i < c.eyes.size(); i++) {
      const Point3 eye(c.eyes[i], -100.0f, 0.0f);
      const GWDrawCall& base = calls[1 + 5 * i];
      ASSERT_EQ(base.points.size(), 4u);
      EXPECT_TRUE(base.closed);
      // Without focusing each eye keeps the camera's axes: the base lies 50
      // ahead (the target distance), 50 to each side and 25 up and down.
      const Point3 corners[4] = {Point3(50, 50, 25), Point3(50, 50, -25), Point3(-50, 50, -25), Point3(-50, 50, 25)};
      for (int k = 0; k < 4; k++) {
        expectPoint(base.points[std::size_t(k)], eye + corners[k]);
        const GWDrawCall& edge = calls[2 + 5 * i + std::size_t(k)];
        ASSERT_EQ(edge.points.size(), 2u);
        EXPECT_FALSE(edge.closed);
        expectPoint(edge.points[0], eye);
        expectPoint(edge.points[1], eye + corners[k]);
      }
    }
  }
}

TEST(StereoscopicViewport, FocusedConesMeetAtTheFocusPoint) {
  struct Case {
    int focusMethod;
    bool specify;
    float focusY;  // where both cones' axes meet
  } const cases[] = {{1, false, -50.0f}, {2, false, -50.0f}, {1, true, -20.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "focus method " << c.focusMethod << (c.specify ? ", own focus" : ""));
    ConesInView s;
    s.block()->SetValue(kFocusMethod, 0, c.focusMethod);
    s.block()->SetValue(kSpecifyFocus, 0, c.specify ? 1 : 0);
    s.block()->SetValue(kFocusDistance, 0, 80.0f);
    const std::vector<GWDrawCall> calls = s.cones();
    ASSERT_EQ(calls.size(), 11u);
    for (int i = 0; i < 2; i++) {
      const GWDrawCall& base = calls[std::size_t(1 + 5 * i)];
      ASSERT_EQ(base.points.size(), 4u);
      Point3 centre(0, 0, 0);
      for (const Point3& p : base.points) centre += p * 0.25f;
      if (c.focusMethod == 1) {
        // Rotated toward the focus point, the cone is as long as the way
        // there: its base is centred on it.
        expectPoint(centre, Point3(0.0f, c.focusY, 0.0f), 2e-3f);
      } else {
        // Sheared: the base stays square to the view, its centre on the
        // line from the eye through the focus point.
        const Point3 eye = calls[std::size_t(2 + 5 * i)].points[0];
        const Point3 toFocus = Point3(0.0f, c.focusY, 0.0f) - eye;
        const Point3 toCentre = centre - eye;
        EXPECT_NEAR(toFocus.x * toCentre.y - toFocus.y * toCentre.x, 0.0f, 1e-2f);
        EXPECT_NEAR(base.points[0].y, base.points[2].y, 1e-3f);
      }
    }
  }
}

TEST(StereoscopicViewport, ConesShowByTheirSettingAndNeverWithDeepOutput) {
  struct Case {
    const char* what;
    int show;
    bool selected;
    bool deep;
    bool cameraInView;
    bool drawn;
  } const cases[] = {
      {"always", 1, false, false, true, true},
      {"selected, while selected", 0, true, false, true, true},
      {"selected, while not", 0, false, false, true, false},
      {"never", 2, true, false, true, false},
      {"always, with deep output", 1, true, true, true, false},
      {"no view through a camera", 1, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConesInView s;
    s.block()->SetValue(kShowCameraCones, 0, c.show);
    s.node->SetSelected(c.selected ? TRUE : FALSE);
    if (c.deep) {
      s.block()->SetValue(kShadeMapMode, 0, 1);
      s.block()->SetValue(kShadeMapFile, 0, u"shot.exr");
      ASSERT_EQ(s.h->deepOutput(), 1);
    }
    // A view through a node that shows no camera draws nothing either.
    if (!c.cameraInView) GetCOREInterface()->GetViewExpAt(1).SetViewCamera(s.node);
    EXPECT_EQ(s.cones().size(), c.drawn ? 11u : 0u);
    Box3 world;
    s.h->GetWorldBoundBox(0, s.node, &s.view, world);
    // Inside the left cone's base, away from the box's faces.
    EXPECT_EQ(world.Contains(Point3(45.0f, -50.0f, 20.0f)), c.drawn);
  }
}

TEST(StereoscopicViewport, BoxesHoldTheConesToo) {
  ConesInView s;
  const std::vector<GWDrawCall> calls = s.cones();
  ASSERT_EQ(calls.size(), 11u);
  s.h->SetExtendedDisplay(0x20);
  Box3 world;
  s.h->GetWorldBoundBox(0, s.node, &s.view, world);
  s.h->SetExtendedDisplay(0);
  // The helper's place and the cones' points, nothing of the icon.
  Box3 want;
  want += Point3(30.0f, 0.0f, 0.0f);
  for (const GWDrawCall& k : calls)
    for (const Point3& p : k.points) want += p;
  expectPoint(world.pmin, want.pmin);
  expectPoint(world.pmax, want.pmax);
  // In the node's space.
  Box3 local;
  s.h->GetLocalBoundBox(0, s.node, &s.view, local);
  const Matrix3 toNode = Inverse(s.node->GetObjectTM(0));
  for (const GWDrawCall& k : calls)
    for (const Point3& p : k.points) {
      const Point3 q = p * toNode;
      EXPECT_TRUE(local.pmin.x <= q.x + 1e-3f && q.x <= local.pmax.x + 1e-3f && local.pmin.y <= q.y + 1e-3f &&
                  q.y <= local.pmax.y + 1e-3f && local.pmin.z <= q.z + 1e-3f && q.z <= local.pmax.z + 1e-3f);
    }
}

// The viewport camera of ConesInView made a rig: its node keeps its place
// and names two cameras 20 to each side of it (y -90 and -110), each a free
// camera of its own.
struct RigInView : ConesInView {
  INode* left = new INode();
  INode* right = new INode();
  Control* rig = CreateCameraRigControl();
  RigInView() {
    for (INode* n : {left, right}) {
      root.AttachChild(n, FALSE);
      n->SetObjectRef(NewDefaultCamera(FREE_CAMERA));
    }
    const Matrix3 at = cameraNode->GetNodeTM(0);
    cameraNode->SetTMController(rig);
    cameraNode->SetNodeTM(0, at);
    Matrix3 l = at, r = at;
    l.SetTrans(Point3(-20.0f, -90.0f, 0.0f));
    r.SetTrans(Point3(20.0f, -110.0f, 0.0f));
    left->SetNodeTM(0, l);
    right->SetNodeTM(0, r);
    rig->GetParamBlock(0)->SetValue(kCameraRigLeft, 0, left);
    rig->GetParamBlock(0)->SetValue(kCameraRigRight, 0, right);
  }
};

TEST(StereoscopicViewport, ARigDrawsTheLineBetweenTheCamerasItsViewShowsAndNoCones) {
  struct Case {
    int view;
    Point3 from, to;
  } const cases[] = {
      {0, Point3(-20.0f, -90.0f, 0.0f), Point3(20.0f, -110.0f, 0.0f)},  // both: left to right
      {1, Point3(-20.0f, -90.0f, 0.0f), Point3(0.0f, -100.0f, 0.0f)},   // left: left to the rig's node
      {2, Point3(0.0f, -100.0f, 0.0f), Point3(20.0f, -110.0f, 0.0f)},   // right: the node to right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view);
    RigInView s;
    s.block()->SetValue(kView, 0, c.view);
    const std::vector<GWDrawCall> calls = s.cones();
    ASSERT_EQ(calls.size(), 1u) << "the line alone";
    ASSERT_EQ(calls[0].points.size(), 2u);
    expectPoint(calls[0].points[0], c.from);
    expectPoint(calls[0].points[1], c.to);
    // The boxes hold the line's ends.
    s.h->SetExtendedDisplay(0x20);
    Box3 world;
    s.h->GetWorldBoundBox(0, s.node, &s.view, world);
    s.h->SetExtendedDisplay(0);
    Box3 want;
    want += Point3(30.0f, 0.0f, 0.0f);
    want += c.from;
    want += c.to;
    expectPoint(world.pmin, want.pmin);
    expectPoint(world.pmax, want.pmax);
  }
  // A rig that names a node showing no camera is no rig: the node's own
  // camera gets its cones.
  RigInView s;
  s.right->SetObjectRef(nullptr);
  EXPECT_EQ(s.cones().size(), 11u);
}

TEST(StereoscopicViewport, DrawingMarksTheHelperOnceForASelectedViewportCameraOrRigCamera) {
  struct Case {
    const char* what;
    bool rig;
    bool cameraSelected, leftSelected, secondSelected, helperSelected;
    int show;
    int marks;
  } const cases[] = {
      {"nothing selected", false, false, false, false, false, 1, 0},
      {"the viewport camera selected", false, true, false, false, false, 1, 1},
      {"two selected viewport cameras: once", false, true, false, true, false, 1, 1},
      {"the second viewport's camera selected", false, false, false, true, false, 1, 1},
      {"a rig's left camera selected", true, false, true, false, false, 1, 1},
      {"a rig's node selected", true, true, false, false, false, 1, 1},
      {"the helper selected alone", false, false, false, false, true, 0, 0},
      {"the camera selected, cones never shown", false, true, false, false, false, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RigInView s;
    if (!c.rig) s.cameraNode->SetTMController(NewDefaultMatrix3Controller());
    // A second viewport through a camera of its own.
    INode* second = new INode();
    s.root.AttachChild(second, FALSE);
    second->SetObjectRef(NewDefaultCamera(FREE_CAMERA));
    GetCOREInterface()->GetViewExpAt(2).SetViewCamera(second);
    s.block()->SetValue(kShowCameraCones, 0, c.show);
    s.cameraNode->SetSelected(c.cameraSelected ? TRUE : FALSE);
    s.left->SetSelected(c.leftSelected ? TRUE : FALSE);
    second->SetSelected(c.secondSelected ? TRUE : FALSE);
    s.node->SetSelected(c.helperSelected ? TRUE : FALSE);
    const int before = s.node->RectInvalidations();
    s.gw().clearCalls();
    EXPECT_EQ(s.h->Display(0, s.node, &s.view, 0), 1);
    EXPECT_EQ(s.node->RectInvalidations() - before, c.marks);
    // The boxes and the cameras' own rectangles are left alone.
    Box3 box;
    s.h->GetWorldBoundBox(0, s.node, &s.view, box);
    s.h->GetLocalBoundBox(0, s.node, &s.view, box);
    EXPECT_EQ(s.node->RectInvalidations() - before, c.marks);
    EXPECT_EQ(s.cameraNode->RectInvalidations() + s.left->RectInvalidations() + second->RectInvalidations(), 0);
  }
}

}  // namespace
}  // namespace KaloStereoscopic

namespace KaloStereoscopic {
namespace {

// One click places the helper at the snapped point under the cursor.
TEST(StereoscopicCreate, OneClickPlacesTheHelperWhereTheCursorSnaps) {
  HelperInView s;
  CreateMouseCallBack* cb = s.h->GetCreateMouseCallBack();
  ASSERT_NE(cb, nullptr);
  auto* other = static_cast<StereoscopicHelper*>(static_cast<Animatable*>(helperClassDesc()->Create(FALSE)));
  EXPECT_EQ(cb, other->GetCreateMouseCallBack()) << "one callback for every helper";
  other->DeleteMe();
  IPoint2 out;
  const Point3 at = s.view.SnapPoint(IPoint2(300, 100), out, nullptr, SNAP_IN_3D);
  ASSERT_GT(Length(at), 10.0f) << "a point off the origin";
  struct Step {
    int msg, point;
    int want;
    bool placed;
  } const steps[] = {{MOUSE_FREEMOVE, 0, CREATE_CONTINUE, false}, {MOUSE_MOVE, 1, CREATE_CONTINUE, false},
                     {MOUSE_POINT, 1, CREATE_CONTINUE, false},    {MOUSE_DBLCLICK, 0, CREATE_CONTINUE, false},
                     {MOUSE_MOVE, 0, CREATE_CONTINUE, true},      {MOUSE_POINT, 0, CREATE_STOP, true},
                     {MOUSE_ABORT, 0, CREATE_ABORT, false}};
  for (const Step& k : steps) {
    SCOPED_TRACE(k.msg * 10 + k.point);
    Matrix3 mat;
    const int previews = s.view.SnapPreviewCount();
    EXPECT_EQ(cb->proc(&s.view, k.msg, k.point, 0, IPoint2(300, 100), mat), k.want);
    EXPECT_EQ(mat.GetTrans(), k.placed ? at : Point3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(s.view.SnapPreviewCount(), previews + (k.msg == MOUSE_FREEMOVE ? 1 : 0));
  }
}

}  // namespace
}  // namespace KaloStereoscopic
