// The infinite plane object: its block, its one-click creation, its icon's
// label, its rollout, and that it renders one plain (not clipper-shadable)
// plane for every node that asks.
#include <gtest/gtest.h>

#include <vector>

#include "kalo/ids.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/mouseproc.h"
#include "max/ui/viewexp.h"
#include "planeinstance.h"
#include "planeobject.h"
#include "render_setup.h"
#include "test_materials.h"

namespace KaloPlanePlugin {
namespace {

// Makes a plane through the class descriptor, as the host does. Create returns an untyped pointer,
// which is read as Animatable first and only then cast down. The caller disposes of the plane,
// with DeleteMe or through a node that holds it.
InfinitePlane* fresh() {
  return static_cast<InfinitePlane*>(static_cast<Animatable*>(planeClassDesc()->Create(FALSE)));
}

TEST(InfinitePlane, BlockDefaultsAndIdentity) {
  InfinitePlane* p = fresh();
  ASSERT_NE(p->GetParamBlock(0), nullptr);
  EXPECT_EQ(p->GetParamBlock(0)->GetInt(IconText_on, 0), 1);
  EXPECT_EQ(p->GetParamBlockByID(0), p->GetParamBlock(0));
  EXPECT_EQ(p->GetParamBlockByID(1), nullptr);
  EXPECT_EQ(p->ClassID(), Class_ID(0x628140F6, 0x3BDB0E0C));
  // The number equals kRenderObjectInterface. The cast matters, since the answer must be the
  // address of the KRenderObject base, which can differ from that of the plane itself.
  EXPECT_EQ(p->GetInterface(ULONG(0x20122002)), static_cast<KUtils::KRenderObject*>(p));
  Box3 box;
  p->GetLocalBoundBox(0, nullptr, nullptr, box);
  EXPECT_EQ(box.pmin, Point3(-40.0f, -40.0f, 0.0f));
  EXPECT_EQ(box.pmax, Point3(40.0f, 40.0f, 40.0f));
  p->DeleteMe();
}

// Two nodes share one object, and each must get an instance. Only the first is rendered, with the
// set-up steps made by hand: material, frameBegin, then compileGeometry, all before the render.
TEST(InfinitePlane, EveryNodeGetsAPlainPlaneThatRendersWithItsMaterial) {
  InfinitePlane* p = fresh();
  INode* a = GetCOREInterface()->CreateObjectNode(p);
  INode* b = GetCOREInterface()->CreateObjectNode(p);
  KUtils::testing::RenderSetup f{1};
  KUtils::KRenderInstance* ia = p->newRenderInstance(a, &f.core, 1);
  KUtils::KRenderInstance* ib = p->newRenderInstance(b, &f.core, 2);
  ASSERT_NE(ia, nullptr);
  ASSERT_NE(ib, nullptr);
  auto* plane = static_cast<KaloClipperPlugin::InfinitePlaneInstance*>(ia);
  EXPECT_EQ(plane->getInterface(InterfaceID(KUtils::ids::kClipperShadable)), nullptr);
  EXPECT_EQ(plane->extraRenderFlags, 0u);

  // Seen from above, the plane fills the frame in its material.
  KUtils::testing::TestLambertMtl ground;
  // Atomic, so the count stays right if the shader is called from several threads.
  std::atomic<int> hits{0};
  ground.onGetBSDF = [&](KUtils::KaloContext& rc) {
    // Counts camera rays only, and only where the hit lies within 0.001 of z = 0.
    if (rc.rayDepth == 0 && std::fabs(rc.hitPoint[2]) < 1e-3) hits++;
  };
  plane->KRenderInstance::shadeable = f.shadeable(&ground);
  plane->frameBegin(0, &f.core);
  plane->compileGeometry(&f.core, f.scene);
  f.core.getSettings().giOn = 0;
  f.scene.camera.setup(KUtils::Vector(0, 0, 50), KUtils::Vector(0.1f, 0, -1), KUtils::Vector(0, 1, 0), 0.8f, 8, 8);
  ASSERT_FALSE(f.render(8, 8).empty());
  // 8 x 8 pixels give 64 hits, so no pixel misses the plane.
  EXPECT_EQ(hits.load(), 64);
  // The instances go back while the plane still exists. There is no DeleteMe here, unlike in the
  // tests where no node holds the plane.
  p->deleteRenderInstance(ia);
  p->deleteRenderInstance(ib);
  a->Delete(0);
  b->Delete(0);
}

// Runs the callback through a table of mouse messages. The matrix is carried from case to case, so
// each one is compared with what the case before it left.
TEST(InfinitePlane, OneClickPlacesItAtTheSnappedPoint) {
  InfinitePlane* p = fresh();
  ViewExp vpt;
  vpt.SetView(VIEW_TOP, Matrix3(), false, 200.0f, 200, 200);
  CreateMouseCallBack* cb = p->GetCreateMouseCallBack();
  ASSERT_NE(cb, nullptr);
  IPoint2 out;
  struct Case {
    const char* what;
    int msg, point;
    IPoint2 m;
    int result;
    bool places;
  } cases[] = {
      {"a free move previews the snap", MOUSE_FREEMOVE, 0, IPoint2(3, 3), CREATE_CONTINUE, false},
      {"a move with the first point places it and goes on", MOUSE_MOVE, 0, IPoint2(120, 100), CREATE_CONTINUE, true},
      {"a move with a later point changes nothing", MOUSE_MOVE, 1, IPoint2(20, 10), CREATE_CONTINUE, false},
      {"the first point places it and ends", MOUSE_POINT, 0, IPoint2(130, 90), CREATE_STOP, true},
      {"abort", MOUSE_ABORT, 0, IPoint2(0, 0), CREATE_ABORT, false},
  };
  Matrix3 mat;
  // Starts far outside the 200 unit view, so a placement cannot go unnoticed by landing where the
  // matrix already was.
  mat.SetTrans(Point3(1e6f, 0.0f, 0.0f));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Point3 before = mat.GetTrans();
    const int previews = vpt.SnapPreviewCount();
    EXPECT_EQ(cb->proc(&vpt, c.msg, c.point, 0, c.m, mat), c.result);
    // Only the free move may add a snap preview; the other messages must leave the count alone.
    EXPECT_EQ(vpt.SnapPreviewCount(), previews + (c.msg == MOUSE_FREEMOVE ? 1 : 0));
    if (c.places)
      EXPECT_EQ(mat.GetTrans(), vpt.SnapPoint(c.m, out, nullptr, 0));
    else
      EXPECT_EQ(mat.GetTrans(), before);
  }
  // Still the x of the free move at (3, 3), as no later case made a preview.
  EXPECT_EQ(vpt.LastSnapPreview().x, 3);
  p->DeleteMe();
}

// The texts the icon draws, and its world box, with the label on or off.
struct IconView {
  std::vector<GWDrawCall> texts;
  Box3 world;
};
// Draws the plane once and collects the result. The node is put 400 units down the z axis, in
// front of the perspective view. Each call has a view of its own, so the recorded draw calls are
// those of this drawing alone.
IconView drawIcon(InfinitePlane* p, INode* node) {
  ViewExp vpt;
  vpt.SetView(VIEW_PERSP_USER, Matrix3(), true, 45.0f, 320, 240);
  Matrix3 tm;
  tm.SetTrans(Point3(0.0f, 0.0f, -400.0f));
  node->SetNodeTM(0, tm);
  IconView v;
  EXPECT_EQ(p->Display(0, node, &vpt, 0), 0);
  for (const GWDrawCall& c : vpt.getGW()->calls())
    if (c.kind == GWDrawCall::Text) v.texts.push_back(c);
  p->GetWorldBoundBox(0, node, &vpt, v.world);
  return v;
}

// Draws the same plane on the same node twice, changing only the flag in between, so a difference
// between the two results comes from the label.
TEST(InfinitePlane, TurningTheLabelOffRemovesItButNotItsMargin) {
  InfinitePlane* p = fresh();
  INode* node = GetCOREInterface()->CreateObjectNode(p);
  const IconView on = drawIcon(p, node);
  ASSERT_EQ(on.texts.size(), 2u) << "black, then white";
  EXPECT_EQ(on.texts[0].text, u"KaloPlane");
  EXPECT_EQ(on.texts[0].color, Point3(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(on.texts[1].color, Point3(1.0f, 1.0f, 1.0f));
  ASSERT_EQ(on.texts[0].screen.size(), 1u);
  ASSERT_EQ(on.texts[1].screen.size(), 1u);
  // The white text lies one pixel left of and above the black one, which shows as its shadow.
  EXPECT_EQ(on.texts[1].screen[0].x, on.texts[0].screen[0].x - 1);
  EXPECT_EQ(on.texts[1].screen[0].y, on.texts[0].screen[0].y - 1);
  p->GetParamBlock(0)->SetValue(IconText_on, 0, 0);
  const IconView off = drawIcon(p, node);
  EXPECT_TRUE(off.texts.empty());
  EXPECT_EQ(off.world.pmin, on.world.pmin);
  EXPECT_EQ(off.world.pmax, on.world.pmax);
  // The margin widens the box beyond the icon's own corners.
  Box3 local;
  p->GetLocalBoundBox(0, node, nullptr, local);
  // The icon's local box starts at z = 0, which the node moves to -400; anything lower comes from
  // the margin.
  EXPECT_LT(on.world.pmin.z, -400.0f);
  node->Delete(0);
}

TEST(InfinitePlane, TheRolloutGetsAProcedureThatHandlesNothing) {
  InfinitePlane* p = fresh();
  INode* node = GetCOREInterface()->CreateObjectNode(p);
  IObjParam* ip = GetCOREInterfaceCreate();
  p->BeginEditParams(ip, 0, nullptr);
  IParamMap2* map = planeClassDesc()->GetParamMap(planeBlockDesc(), 0);
  ASSERT_NE(map, nullptr);
  auto* proc = dynamic_cast<InfinitePlaneDlgProc*>(map->GetUserDlgProc());
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc->object, p);
  // 1000 is the id of the label's check box, and FALSE tells the host that the message was not
  // handled.
  EXPECT_EQ(proc->DlgProc(0, map, nullptr, WM_COMMAND, 1000, 0), FALSE);
  InfinitePlane* other = fresh();
  proc->SetThing(other);
  EXPECT_EQ(proc->object, other);
  // A change of the block succeeds whatever it is.
  PartID part = PART_ALL;
  EXPECT_EQ(p->NotifyRefChanged(FOREVER, p->pblock, part, REFMSG_CHANGE, TRUE), REF_SUCCEED);
  p->EndEditParams(ip, 0, nullptr);
  EXPECT_EQ(planeClassDesc()->GetParamMap(planeBlockDesc(), 0), nullptr);
  // This plane never had a node, so it is deleted directly; the other one goes with its node.
  other->DeleteMe();
  node->Delete(0);
}

}  // namespace
}  // namespace KaloPlanePlugin
