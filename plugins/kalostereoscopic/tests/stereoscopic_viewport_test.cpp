// The helper in the viewports: the camera icon drawn into the host's
// graphics window at one size on screen, picked through the same drawing,
// and the boxes around it.
#include <gtest/gtest.h>

#include "helpericon/helpericon.h"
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
