// The texture light's icon, picking and boxes, its creation callback, and
// its rollout: control ids, the rule of gi_min_distance, the Exclude button.
#include <gtest/gtest.h>

#include <cmath>

#include "excludedialog_testing.h"
#include "max/core/interface.h"
#include "max/ui/hostdriver.h"
#include "texlight.h"
#include "win32/driver.h"

namespace KaloTexLightPlugin {
namespace {

// Puts a light on a node under a root and looks at it from the top. The world origin falls on
// pixel (180, 180), and world y grows as pixel y falls, which the picks and clicks below rely on.
struct OnNode {
  INode root;
  INode* node = new INode();
  KaloTexLight* light = new KaloTexLight();
  ViewExp view;
  OnNode() {
    root.SetIsRootNode(TRUE);
    root.AttachChild(node, FALSE);
    node->SetObjectRef(light);
    Matrix3 tm;
    tm.SetTrans(Point3(0.0f, 0.0f, -1000.0f));
    view.SetView(VIEW_TOP, tm, false, 360.0f, 360, 360);  // one unit a pixel
  }
};

TEST(TexLightView, ThreeCirclesOfTheLightColourAtAConstantScreenSize) {
  OnNode o;
  SetUIColor(COLOR_LIGHT_OBJ, Point3(0.8f, 0.6f, 0.0f));
  // Scaled and moved: the circles keep their radius 5 (10 x 360 / 360 / 2).
  o.node->SetNodeTM(0, ScaleMatrix(Point3(3, 3, 3)) * TransMatrix(Point3(20, 0, 0)));
  EXPECT_EQ(o.light->Display(0, o.node, &o.view, 0), 0);
  const auto& calls = o.view.getGW()->calls();
  // Three circles of 20 segments each.
  ASSERT_EQ(calls.size(), 60u);
  for (size_t i = 0; i < calls.size(); i++) {
    EXPECT_NEAR(Length(calls[i].points[1]), 5.0f, 1e-4f) << i;
    // The circle's number is i / 20, and its plane leaves out the axis two further on. Segment 25
    // belongs to circle 1, the YZ one, so (1 + 2) % 3 = 0 and its x must be 0.
    EXPECT_EQ(calls[i].points[1][(i / 20 + 2) % 3], 0.0f) << i;
    EXPECT_EQ(calls[i].color, Point3(0.8f, 0.6f, 0.0f));
    EXPECT_NEAR(calls[i].transform.GetRow(0).x, 1.0f, 1e-5f) << "scale removed";
  }
  Box3 local, world;
  o.light->GetLocalBoundBox(0, o.node, &o.view, local);
  o.light->GetWorldBoundBox(0, o.node, &o.view, world);
  EXPECT_NEAR(local.pmax.x, 10.0f, 1e-4f);
  EXPECT_NEAR(local.pmin.z, -10.0f, 1e-4f);
  // The box reaches 10 to either side of the node at x = 20. Had the node's scale of 3 come in, it
  // would run from -10 to 50.
  EXPECT_NEAR(world.pmin.x, 10.0f, 1e-4f);
  EXPECT_NEAR(world.pmax.x, 30.0f, 1e-4f);
  // Off: a quarter of the colour; wire colour on replaces it.
  o.light->pblock->SetValue(kEnabled, 0, FALSE);
  o.view.getGW()->clearCalls();
  o.light->Display(0, o.node, &o.view, 0);
  // The red of 0.8 at a quarter is 0.2.
  EXPECT_NEAR(o.view.getGW()->calls()[0].color.x, 0.2f, 1e-6f);
  o.light->pblock->SetValue(kViewportWireColorOn, 0, TRUE);
  o.light->pblock->SetValue(kViewportWireColor, 0, ::Color(0.0f, 0.4f, 0.8f));
  o.node->SetSelected(TRUE);
  o.view.getGW()->clearCalls();
  o.light->Display(0, o.node, &o.view, 0);
  EXPECT_EQ(o.view.getGW()->calls()[0].color, GetUIColor(COLOR_SELECTION)) << "selection wins";
  o.node->SetSelected(FALSE);
  o.view.getGW()->clearCalls();
  o.light->Display(0, o.node, &o.view, 0);
  // The light is still off, so the wire colour is dimmed as well: its blue of 0.8 becomes 0.2.
  EXPECT_NEAR(o.view.getGW()->calls()[0].color.z, 0.2f, 1e-6f);
}

TEST(TexLightView, PickingHitsTheCirclesOnly) {
  OnNode o;
  GraphicsWindow* gw = o.view.getGW();
  const DWORD limits = gw->getRndLimits();
  // Seen from the top, one circle has a radius of 5 pixels around (180, 180) and the other two are
  // lines through the centre. A pick reaches 4 pixels: (189, 180) is 4 from the circle and hits,
  // (190, 180) is 5 away and misses.
  struct Case {
    IPoint2 at;
    int hit;
  } cases[] = {{{185, 180}, 1}, {{180, 176}, 1}, {{189, 180}, 1}, {{190, 180}, 0}, {{188, 188}, 0}, {{250, 250}, 0}};
  for (Case& c : cases) {
    EXPECT_EQ(o.light->HitTest(0, o.node, HITTYPE_POINT, TRUE, 0, &c.at, &o.view), c.hit) << c.at.x << "," << c.at.y;
    EXPECT_EQ(gw->getRndLimits(), limits);
  }
  // The same spot hit above, so the 0 comes from the missing node.
  EXPECT_EQ(o.light->HitTest(0, nullptr, HITTYPE_POINT, TRUE, 0, &cases[0].at, &o.view), 0);
}

TEST(TexLightView, TheCallbackPlacesTheLightAtTheClick) {
  OnNode o;
  CreateMouseCallBack* cb = o.light->GetCreateMouseCallBack();
  Matrix3 mat;
  // The click lies 20 pixels right of the centre and 10 above it, hence the position (20, 10).
  EXPECT_EQ(cb->proc(&o.view, MOUSE_POINT, 0, 0, IPoint2(200, 170), mat), CREATE_CONTINUE);
  EXPECT_NEAR(mat.GetTrans().x, 20.0f, 1e-3f);
  EXPECT_NEAR(mat.GetTrans().y, 10.0f, 1e-3f);
  EXPECT_EQ(cb->proc(&o.view, MOUSE_MOVE, 1, 0, IPoint2(190, 180), mat), CREATE_CONTINUE);
  EXPECT_NEAR(mat.GetTrans().x, 10.0f, 1e-3f);
  EXPECT_EQ(cb->proc(&o.view, MOUSE_POINT, 1, 0, IPoint2(190, 180), mat), CREATE_STOP);
  EXPECT_EQ(cb->proc(&o.view, MOUSE_ABORT, 0, 0, IPoint2(), mat), CREATE_ABORT);
  EXPECT_EQ(cb->proc(&o.view, MOUSE_FREEMOVE, 0, 0, IPoint2(), mat), CREATE_CONTINUE);
  // The callback is shared by all lights; the next GetCreateMouseCallBack sets its light again.
  static_cast<KaloTexLightCreateMouseCallback*>(cb)->light = nullptr;
  EXPECT_EQ(cb->proc(&o.view, MOUSE_POINT, 0, 0, IPoint2(), mat), CREATE_ABORT);
}

TEST(TexLightRollout, GiMinDistanceIsGreyedForDirectLight) {
  OnNode o;
  // Set before the rollout opens, so the first check tests the state set at opening and not a
  // change notification.
  o.light->pblock->SetValue(kMode, 0, kDirectOnly);
  o.light->BeginEditParams(GetCOREInterfaceCreate(), 0, nullptr);
  ASSERT_NE(o.light->paramMap, nullptr);
  const HWND page = o.light->paramMap->GetHWnd();
  EXPECT_EQ(texExcludeButtonId(), 114);
  ASSERT_NE(GetDlgItem(page, 114), nullptr);
  EXPECT_NE(GetDlgItem(page, 113), nullptr) << "viewport_wire_color_on";
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 102))) << "opened in Direct light";
  // From here on the block's notification has to switch the control, as the rollout stays open.
  o.light->pblock->SetValue(kMode, 0, kGIOnly);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, 102)));
  o.light->pblock->SetValue(kMode, 0, kDirectOnly);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 102)));
  // Exclude: the dialog, cancelled, changes nothing; confirmed, the list.
  INode* other = GetCOREInterface()->CreateObjectNode(nullptr);
  other->SetName(u"TexExcluded");
  // Cancelling comes first, while the list is still empty, so a count of 0 proves that the pick
  // was dropped.
  for (int finish : {IDCANCEL, IDOK}) {
    // The pick is queued ahead of the click, because the dialog opens and finishes within it.
    KUtils::testing::queueExcludePick(u"TexExcluded", finish);
    win32::Click(GetDlgItem(page, 114));
    EXPECT_EQ(o.light->exclList.Count(), finish == IDOK ? 1 : 0);
  }
  other->Delete(0);
  o.light->EndEditParams(GetCOREInterfaceCreate(), 0, nullptr);
  EXPECT_EQ(o.light->paramMap, nullptr);
}

}  // namespace
}  // namespace KaloTexLightPlugin
