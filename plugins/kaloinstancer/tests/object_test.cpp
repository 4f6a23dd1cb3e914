// The instancer object: its block's defaults, the particle validator, the
// one-click creation, the icon, its boxes and hit test, the library's
// entry, and the Particle Flow rollout bound to its own parameters.
#include <gtest/gtest.h>

#include <vector>

#include "instancerfixture.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"
#include "pfevents/eventsdialog.h"

namespace {
using namespace insttest;
using namespace KaloInstancerPlugin;

TEST(InstancerObject, AFreshObjectHasTheBlocksDefaults) {
  auto* o = new KaloInstancer();
  INode* n = GetCOREInterface()->CreateObjectNode(o);
  IParamBlock2* pb = o->pblock;
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->Count(kSourceNodes), 0);
  EXPECT_EQ(pb->Count(kParticles), 0);
  EXPECT_EQ(pb->Count(kPfEventList), 0);
  EXPECT_EQ(pb->GetInt(kInstanceMode, 0), 0);
  EXPECT_EQ(pb->GetInt(kRandomSeed, 0), 0);
  EXPECT_EQ(pb->GetFloat(kRenderPercent, 0), 100.0f);
  EXPECT_EQ(pb->GetInt(kIconTextOn, 0), 1);
  EXPECT_EQ(pb->GetInt(kUseAllPfEvents, 0), 1);
  EXPECT_EQ(pb->GetInt(kMultithreaded, 0), 0);
  EXPECT_EQ(pb->GetInt(kOverrideNodeProperties, 0), 0);
  EXPECT_EQ(o->GetParamBlock(5), pb) << "any index";
  EXPECT_EQ(o->GetParamBlockByID(0), pb);
  EXPECT_EQ(o->GetParamBlockByID(1), nullptr);
  EXPECT_EQ(o->SubAnimName(1), MSTR());
  EXPECT_EQ(o->ClassID(), Class_ID(0x0C1B7DF7, 0x02873F9A));
  EXPECT_NE(o->GetInterface(0x20122002), nullptr);
  MSTR name;
  o->GetClassName(name);
  EXPECT_EQ(name, MSTR(u"KaloInstancer"));
  View v;
  // Starts as TRUE so that the call is seen to clear it: the caller must not delete the mesh. The
  // mesh has no faces, as the instancer renders copies and no geometry of its own.
  BOOL del = TRUE;
  EXPECT_EQ(o->GetRenderMesh(0, n, v, del)->getNumFaces(), 0);
  EXPECT_FALSE(del);
}

// The scene owns what the tests make: an object in a node.
KaloInstancer& placed() {
  // The node keeps the object alive after this returns, so the reference stays good.
  auto* o = new KaloInstancer();
  GetCOREInterface()->CreateObjectNode(o);
  return *o;
}

TEST(InstancerObject, OnlyNodesWhoseBaseObjectIsAParticleObjectCanBeParticles) {
  KaloInstancer& o = placed();
  PB2Value v;
  v.r = sprayNode(row(1));
  // The validator reads the node from v.r, so one value is reused with a new node for each check.
  // A null node is refused as well.
  InstancerParticleValidator val;
  EXPECT_TRUE(val.Validate(v));
  v.r = boxNode();
  EXPECT_FALSE(val.Validate(v));
  v.r = nullptr;
  EXPECT_FALSE(val.Validate(v));
  // Through the block: the box is refused.
  o.pblock->Append(kParticles, 1);
  // The slot was appended first, so the refusal comes from the validator and not from a missing
  // index.
  EXPECT_FALSE(o.pblock->SetValue(kParticles, 0, boxNode(), 0));
}

TEST(InstancerObject, OneClickPlacesItAtTheSnappedPoint) {
  KaloInstancer& o = placed();
  ViewExp vpt;
  vpt.SetView(VIEW_TOP, Matrix3(), false, 200.0f, 200, 200);
  CreateMouseCallBack* cb = o.GetCreateMouseCallBack();
  Matrix3 mat;
  EXPECT_EQ(cb->proc(&vpt, MOUSE_MOVE, 0, 0, IPoint2(120, 100), mat), CREATE_CONTINUE);
  IPoint2 out;
  // The same viewport is asked for the snap of the clicked pixel, so the placement can be compared
  // exactly.
  const Point3 expected = vpt.SnapPoint(IPoint2(130, 90), out, nullptr, 0);
  EXPECT_EQ(cb->proc(&vpt, MOUSE_POINT, 0, 0, IPoint2(130, 90), mat), CREATE_STOP);
  EXPECT_EQ(mat.GetTrans(), expected);
  EXPECT_EQ(cb->proc(&vpt, MOUSE_ABORT, 0, 0, IPoint2(0, 0), mat), CREATE_ABORT);
  EXPECT_EQ(cb->proc(&vpt, MOUSE_FREEMOVE, 0, 0, IPoint2(3, 3), mat), CREATE_CONTINUE);
}

// What Display draws: the square, its diagonals, the stem and the arrow
// head as segments, and in a shaded view the square as two triangles
// facing +Z.
TEST(InstancerObject, TheIconIsASquareWithItsDiagonalsAStemAndAnArrowHead) {
  auto* o = new KaloInstancer();
  INode* node = GetCOREInterface()->CreateObjectNode(o);
  for (const bool wire : {true, false}) {
    SCOPED_TRACE(wire ? "wireframe" : "shaded");
    // A new viewport for each pass starts with an empty list of draw calls, so the counts below
    // are of one Display alone.
    ViewExp vpt;
    vpt.SetView(VIEW_TOP, Matrix3(), false, 200.0f, 200, 200);
    GraphicsWindow* gw = vpt.getGW();
    gw->setRndLimits(wire ? DWORD(GW_WIREFRAME) : DWORD(0));
    o->Display(0, node, &vpt, 0);
    std::vector<std::vector<Point3>> seg, tri;
    for (const GWDrawCall& c : gw->calls()) {
      if (c.kind == GWDrawCall::Segment) seg.push_back(c.points);
      if (c.kind == GWDrawCall::Triangle) tri.push_back(c.points);
    }
    // In drawing order: four sides (0 to 3), two diagonals (4 and 5), the stem (6) and four arrow
    // head strokes (7 to 10), 4 + 2 + 1 + 4 = 11. The checks below index into this order, so
    // drawing the parts in another order fails them.
    ASSERT_EQ(seg.size(), 11u);
    for (const auto& s : seg) ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(seg[0][0], Point3(-40, -40, 0));
    EXPECT_EQ(seg[0][1], Point3(40, -40, 0));
    EXPECT_EQ(seg[4][0], Point3(-40, -40, 0)) << "a diagonal";
    EXPECT_EQ(seg[4][1], Point3(40, 40, 0));
    EXPECT_EQ(seg[6][0], Point3(0, 0, 0)) << "the stem";
    EXPECT_EQ(seg[6][1], Point3(0, 0, 40));
    // This arrow head stroke ends 8 units out along both axes and 8 below the stem's top, 40 - 8 =
    // 32.
    EXPECT_NEAR(seg[7][1].x, -8.0f, 1e-5f);
    EXPECT_NEAR(seg[7][1].y, -8.0f, 1e-5f);
    EXPECT_NEAR(seg[7][1].z, 32.0f, 1e-5f);
    if (wire) {
      EXPECT_TRUE(tri.empty());
    } else {
      ASSERT_EQ(tri.size(), 2u);
      // Both triangles run counter-clockwise seen from above, which turns their front to +Z;
      // swapping two corners would turn one away.
      EXPECT_EQ(tri[0], (std::vector<Point3>{Point3(-40, -40, 0), Point3(40, -40, 0), Point3(40, 40, 0)}));
      EXPECT_EQ(tri[1], (std::vector<Point3>{Point3(40, 40, 0), Point3(-40, 40, 0), Point3(-40, -40, 0)}));
    }
  }
  Box3 b;
  // Called with no node and no viewport: the local box depends on the icon alone, 40 to each side
  // and 40 up for the stem.
  o->GetLocalBoundBox(0, nullptr, nullptr, b);
  EXPECT_EQ(b.pmin, Point3(-40, -40, 0));
  EXPECT_EQ(b.pmax, Point3(40, 40, 40));
}

// With crossing FALSE, even a window of one pixel, too small to enclose the icon, counts as a hit.
TEST(InstancerObject, AWindowSelectionThatIsNotCrossingAlwaysHits) {
  auto* o = new KaloInstancer();
  INode* n = GetCOREInterface()->CreateObjectNode(o);
  ViewExp vpt;
  vpt.SetView(VIEW_TOP, Matrix3(), false, 200.0f, 200, 200);
  IPoint2 far[2] = {IPoint2(0, 0), IPoint2(1, 1)};
  EXPECT_EQ(o->HitTest(0, n, RECT_RGN, FALSE, 0, far, &vpt), 1);
}

TEST(InstancerObject, TheParticleFlowRolloutWorksOnTheInstancersOwnLists) {
  // A Particle Flow system with one event.
  INode* flow = GetCOREInterface()->CreateObjectNode(
      static_cast<Object*>(GetCOREInterface()->CreateInstance(HELPER_CLASS_ID, PF_SOURCE_CLASS_ID)));
  auto* group = static_cast<Object*>(GetCOREInterface()->CreateInstance(HELPER_CLASS_ID, PF_GROUP_CLASS_ID));
  group->GetParamBlock(0)->SetValue(10, 0, flow);
  INode* event = GetCOREInterface()->CreateObjectNode(group);
  event->SetName(u"Event 01");
  KaloInstancer& o = placed();
  IParamBlock2* pb = o.pblock;
  // Works on the object's own block through these parameter IDs. The later changes are written to
  // the block directly and show in the next addEnabled, so the values have to be read afresh on
  // each call.
  KaloPFEvents::KaloPFEventsDlgProcBase proc(pb, {{kParticles, kPfEventList, kUseAllPfEvents, 1082, 1084, 1083}});
  EXPECT_FALSE(proc.addEnabled(0)) << "no systems";
  pb->SetValue(kParticles, 0, flow, pb->Append(kParticles, 1));
  EXPECT_FALSE(proc.addEnabled(0)) << "every event is used";
  pb->SetValue(kUseAllPfEvents, 0, 0);
  EXPECT_TRUE(proc.addEnabled(0));
  ASSERT_EQ(proc.offeredEvents(0, 0), std::vector<INode*>{event});
  // Events are chosen by their node name, so this has to match the name set above.
  proc.addChosen(0, 0, {"Event 01"});
  ASSERT_EQ(pb->Count(kPfEventList), 1);
  EXPECT_EQ(pb->GetINode(kPfEventList, 0, 0), event);
  // The system leaves the list: its event is pruned.
  pb->SetCount(kParticles, 0);
  // The event list is checked after rebuild, which finds no listed system that still offers the
  // event.
  proc.rebuild(0, nullptr, true);
  EXPECT_EQ(pb->Count(kPfEventList), 0);
}

TEST(InstancerObject, TurningTheIconTextOffDropsTheLabelButNotItsRoomInTheWorldBox) {
  auto* o = new KaloInstancer();
  INode* n = GetCOREInterface()->CreateObjectNode(o);
  ViewExp vpt;
  vpt.SetView(VIEW_TOP, Matrix3(), false, 200.0f, 200, 200);
  Box3 shown, hidden;
  for (int on : {1, 0}) {
    o->pblock->SetValue(kIconTextOn, 0, on);
    GraphicsWindow* gw = vpt.getGW();
    // The viewport is shared by both passes and its calls pile up, so counting starts where this
    // pass begins.
    const size_t before = gw->calls().size();
    o->Display(0, n, &vpt, 0);
    int texts = 0;
    for (size_t i = before; i < gw->calls().size(); i++)
      if (gw->calls()[i].kind == GWDrawCall::Text) {
        texts++;
        EXPECT_EQ(gw->calls()[i].text, u"KaloInstancer");
      }
    EXPECT_EQ(texts, on ? 2 : 0) << "black, then white";
    o->GetWorldBoundBox(0, n, &vpt, on ? shown : hidden);
  }
  EXPECT_EQ(shown.pmin, hidden.pmin);
  EXPECT_EQ(shown.pmax, hidden.pmax);
  Box3 icon;
  o->GetLocalBoundBox(0, n, &vpt, icon);
  // The icon's own base lies at z = 0, so a world box reaching below it has to come from the
  // label.
  EXPECT_LE(hidden.pmin.z, -0.0001f) << "the label's room reaches below the icon's base";
}

TEST(InstancerObject, AFrozenSelectedNodeDrawsInTheFreezeColour) {
  auto* o = new KaloInstancer();
  INode* n = GetCOREInterface()->CreateObjectNode(o);
  // Both states are set, so the test decides between their colours: freezing wins over selection.
  n->Freeze(TRUE);
  n->SetSelected(TRUE);
  ViewExp vpt;
  vpt.SetView(VIEW_TOP, Matrix3(), false, 200.0f, 200, 200);
  o->Display(0, n, &vpt, 0);
  // Records that a segment was drawn at all; without it an empty call list would pass.
  bool segment = false;
  for (const GWDrawCall& c : vpt.getGW()->calls())
    if (c.kind == GWDrawCall::Segment) {
      segment = true;
      EXPECT_EQ(c.color, GetUIColor(COLOR_FREEZE));
    }
  EXPECT_TRUE(segment);
}

}  // namespace
