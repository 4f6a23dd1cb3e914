// The Ornatrix modifier over a render: the temporary node in the hair
// node's place and the scene as it was afterwards, only for the suite's
// renderer and visible (or asked-for hidden) hair; its settings carried into
// the strands; its version through save and load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "host_doubles.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/io/isave.h"
#include "max/params/iparamm2.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"
#include "max/scene/modifier.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"
#include "ornatrix/fakehair.h"
#include "ornatrixmod.h"
#include "win32/ui.h"

namespace {

using namespace KaloOrnatrix;

// An Ornatrix hair object in the host: its strands behind both interfaces.
class FakeOrnatrixObject : public KUtils::testing::TestGeomObject {
 public:
  Ornatrix::FakeHair hair;
  Class_ID ClassID() override { return kOrnatrixHairClassId; }
  // Each pointer is cast to its own base before it turns into void*. The caller casts the void*
  // straight back to the interface it asked for, and the two bases can lie at different addresses
  // inside the fake, so passing &hair itself would break one of them.
  void* GetInterface(ULONG id) override {
    if (id == Ornatrix::kHairInterfaceId) return static_cast<Ornatrix::HairInterface*>(&hair);
    if (id == Ornatrix::kWidthInterfaceId) return static_cast<Ornatrix::WidthInterface*>(&hair);
    return TestGeomObject::GetInterface(id);
  }
};

using RendererDesc = KUtils::testing::TestRendererDesc;

// What a render may change about the hair node, taken before and after so the two can be compared.
struct Snapshot {
  INode* parent;
  int children;
  Point3 position;
};

// The scene is a group with two children, the hair and an empty sibling. The hair node holds a
// derived object with the modifier over the fake Ornatrix object, so the modifier finds its hair
// the way it would in a real stack.
class OrnatrixRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ip = GetCOREInterface();
    ip->SetCurrentRendererClassDesc(&kalo);
    group = ip->CreateObjectNode(nullptr);
    object = new FakeOrnatrixObject();
    Ornatrix::FakeHair::Strand st;
    // One strand with knots at z = 0, 1 and 2; the settings test below checks the last one.
    st.knots = {0, 0, 0, 0, 0, 1, 0, 0, 2};
    object->hair.strands.push_back(st);
    IDerivedObject* derived = CreateDerivedObject(object);
    mod = new KaloOrnatrixMod();
    derived->AddModifier(mod);
    hair = ip->CreateObjectNode(derived);
    group->AttachChild(hair, 1);
    sibling = ip->CreateObjectNode(nullptr);
    group->AttachChild(sibling, 1);
    Matrix3 tm;
    tm.SetTrans(Point3(3.0f, 4.0f, 5.0f));
    // Set after attaching, so the world position (3, 4, 5) holds with the group as parent.
    hair->SetNodeTM(0, tm);
  }
  void TearDown() override {
    // A failed ASSERT leaves a test between pre and post render. The temporary node is taken out
    // here, before the nodes it sits among are deleted.
    mod->postRender();
    group->Delete(0, 0);
    hair->Delete(0, 0);
    sibling->Delete(0, 0);
    // The descriptors are members of this fixture, so the shared host interface must not be left
    // pointing at one of them.
    ip->SetCurrentRendererClassDesc(nullptr);
  }
  // The children counted are the group's, not those of the hair's current parent.
  Snapshot snap() { return {hair->GetParentNode(), group->NumberOfChildren(), hair->GetNodeTM(0).GetTrans()}; }

  RendererDesc kalo{kKaloRendererClassId}, other{Class_ID(0x1, 0x2)};
  Interface* ip = nullptr;
  INode *group = nullptr, *hair = nullptr, *sibling = nullptr;
  FakeOrnatrixObject* object = nullptr;
  KaloOrnatrixMod* mod = nullptr;
};

TEST_F(OrnatrixRender, ATemporaryNodeInTheHairsPlaceAndTheSceneAsBeforeAfterwards) {
  const Snapshot before = snap();
  RendParams rp;
  // Sent as a notification and not as a direct call, so this also checks that the modifier listens
  // to the host. The next test calls preRender itself.
  BroadcastNotification(NOTIFY_PRE_RENDER, &rp);
  INode* temp = mod->temporaryNode();
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(temp->GetParentNode(), group) << "in the hair node's place";
  EXPECT_EQ(hair->GetParentNode(), temp) << "the hair below it";
  // The hair hangs under another parent now, so its world transform must have been kept while it
  // was moved.
  EXPECT_FLOAT_EQ(hair->GetNodeTM(0).GetTrans().z, 5.0f) << "the hair keeps its place";
  auto* geom = dynamic_cast<KaloOrnatrixGeom*>(temp->GetObjectRef());
  ASSERT_NE(geom, nullptr);
  EXPECT_EQ(geom->getSourceNode(), hair);
  EXPECT_NE(geom->GetInterface(I_KALO_RENDER_OBJECT), nullptr);
  BroadcastNotification(NOTIFY_POST_RENDER, &rp);
  EXPECT_EQ(mod->temporaryNode(), nullptr);
  const Snapshot after = snap();
  EXPECT_EQ(after.parent, before.parent);
  EXPECT_EQ(after.children, before.children);
  EXPECT_FLOAT_EQ(after.position.x, before.position.x);
  EXPECT_FLOAT_EQ(after.position.z, before.position.z);
}

// Each row changes one condition around the same scene and tells whether a temporary node is
// expected. Hidden hair appears twice, as the render's own rendHidden switch decides its case.
TEST_F(OrnatrixRender, OnlyForTheSuitesRendererAndHairThatRenders) {
  struct Row {
    const char* what;
    RendererDesc* renderer;
    bool hidden, renderHidden, disabled, made;
  } rows[] = {{"another renderer", &other, false, false, false, false},
              {"hidden hair", &kalo, true, false, false, false},
              {"hidden hair asked for", &kalo, true, true, false, true},
              {"a disabled modifier", &kalo, false, false, true, false}};
  for (const Row& r : rows) {
    ip->SetCurrentRendererClassDesc(r.renderer);
    hair->Hide(r.hidden);
    // Both branches are needed: the modifier is shared by all rows, and its state would otherwise
    // carry over into the next one.
    if (r.disabled)
      mod->DisableMod();
    else
      mod->EnableMod();
    RendParams rp;
    rp.rendHidden = r.renderHidden;
    const Snapshot before = snap();
    mod->preRender(&rp);
    EXPECT_EQ(mod->temporaryNode() != nullptr, r.made) << r.what;
    // Also called for rows that made no node, where it must change nothing.
    mod->postRender();
    EXPECT_EQ(snap().parent, before.parent) << r.what;
    // The hair and its sibling. A temporary node left behind after the hair went back to the group
    // would make it 3.
    EXPECT_EQ(group->NumberOfChildren(), 2) << r.what;
  }
}

TEST_F(OrnatrixRender, StrandsCarryTheModifiersSettings) {
  mod->pblock->SetValue(kDynamicTesselation, 0, TRUE);
  mod->pblock->SetValue(kEdgeLength, 0, 12.5f);
  mod->pblock->SetValue(kUseGlobalHairTree, 0, FALSE);
  mod->pblock->SetValue(kGenerateWCoord, 0, TRUE);
  OrnaModAccess access;
  KUtils::HairModStrandData d;
  Matrix3 tm;
  tm.SetTrans(Point3(0.0f, 0.0f, 1.0f));
  // The transform passed in places the knots, not the node's own.
  access.getHair(nullptr, hair, object, d, 0, tm);
  ASSERT_EQ(d.numStrands(), 1);
  // Local z 2 moved by 1 gives 3; the hair node's z of 5 plays no part.
  EXPECT_FLOAT_EQ(d.strandSample.knotPositions()[2].z, 3.0f);
  EXPECT_EQ(d.dynamicTesselation, 1);
  EXPECT_EQ(d.edgeLength, 12.5f);
  EXPECT_EQ(d.useGlobalHairTree, 0);
  EXPECT_EQ(d.generateWCoord, 1);
  // Any other object leaves the strands empty.
  FakeOrnatrixObject* plain = object;
  // The record still holds the strand of the first read, so a count of 0 also shows that a read
  // without a usable object drops what was there.
  plain->hair.strands.clear();
  access.getHair(nullptr, hair, nullptr, d, 0, tm);
  EXPECT_EQ(d.numStrands(), 0);
}

TEST_F(OrnatrixRender, VersionThroughSaveAndLoad) {
  MemorySave now;
  ASSERT_EQ(mod->Save(&now), IO_OK);
  MemorySave old;
  // The qualified call skips the modifier's own override, which gives a file that carries no
  // version of this class.
  ASSERT_EQ(mod->Modifier::Save(&old), IO_OK);
  struct Row {
    const MemorySave* file;
    int wAfter;
  } rows[] = {{&now, TRUE}, {&old, FALSE}};
  for (const Row& r : rows) {
    auto* loaded = new KaloOrnatrixMod();
    // Neither file decides this value by itself: it is set before loading, so a later FALSE can
    // only come from the treatment of a file without a version.
    loaded->pblock->SetValue(kGenerateWCoord, 0, TRUE);
    MemoryLoad in(r.file->Bytes().data(), r.file->Bytes().size());
    ASSERT_EQ(loaded->Load(&in), IO_OK);
    // Work that loading puts off until the whole scene is read runs here, so the checks have to
    // come after it.
    in.RunPostLoadCallbacks();
    EXPECT_EQ(loaded->pblock->GetInt(kGenerateWCoord), r.wAfter);
    EXPECT_EQ(loaded->version, 1);
    loaded->DeleteMe();
  }
}

// The settings rollout in the command panel: open while the modifier is
// edited, each setting on its control, the edge length only with dynamic
// tessellation; closed (and its map gone from the block) afterwards.
TEST(OrnatrixModRollout, OpensWhileEditedWithTheSettingsOnTheirControls) {
  auto* mod = new KaloOrnatrixMod();
  IParamBlock2* pb = mod->GetParamBlock(0);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->GetMap(0), nullptr);
  mod->BeginEditParams(GetCOREInterfaceCreate(), 0, nullptr);
  IParamMap2* map = pb->GetMap(0);
  ASSERT_NE(map, nullptr);
  HWND w = map->GetHWnd();
  ASSERT_NE(w, nullptr);
  // The control ids follow each other from this one: three check boxes, then the edge length's
  // field and its spinner at c + 4.
  const int c = KUtils::kHairModFirstControl;
  struct Row {
    ParamID id;
    int ctrl;
  } rows[] = {{kGenerateWCoord, c}, {kUseGlobalHairTree, c + 1}, {kDynamicTesselation, c + 2}, {kEdgeLength, c + 3}};
  for (const Row& r : rows) EXPECT_NE(GetDlgItem(w, r.ctrl), nullptr) << r.id;
  EXPECT_NE(GetDlgItem(w, c + 4), nullptr) << "the edge length's spinner";
  // A check box shows its setting and sets it.
  pb->SetValue(kUseGlobalHairTree, 0, FALSE);
  EXPECT_EQ(IsDlgButtonChecked(w, c + 1), UINT(BST_UNCHECKED));
  pb->SetValue(kUseGlobalHairTree, 0, TRUE);
  EXPECT_EQ(IsDlgButtonChecked(w, c + 1), UINT(BST_CHECKED));
  // Off, on and off again, so both directions of the switch are seen and not only the starting
  // state.
  for (int on : {0, 1, 0}) {
    pb->SetValue(kDynamicTesselation, 0, on);
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(w, c + 4)) != FALSE, on == 1) << on;
  }
  mod->EndEditParams(GetCOREInterfaceCreate(), 0, nullptr);
  EXPECT_EQ(pb->GetMap(0), nullptr);
  EXPECT_FALSE(IsWindow(w));
  // Open when it goes: the rollout goes with it.
  mod->BeginEditParams(GetCOREInterfaceCreate(), 0, nullptr);
  // The map is tested first so that a rollout that did not open fails the assertion and does not
  // crash the test.
  w = pb->GetMap(0) ? pb->GetMap(0)->GetHWnd() : nullptr;
  ASSERT_NE(w, nullptr);
  // Deleted without EndEditParams: the window must not outlive the modifier whose settings it
  // shows.
  mod->DeleteMe();
  EXPECT_FALSE(IsWindow(w));
}

// The temporary geometry object's icon: a square of two shaded triangles in
// the node's colour state, the same size on screen whatever the node's
// distance or scale, hit within 4 pixels of it.
struct IconView {
  // The order of these members matters, since the view and the node are made through ip, and the
  // node needs geom.
  Interface* ip = GetCOREInterface();
  ViewExp& view = ip->GetActiveViewExp();
  KaloOrnatrixGeom* geom = new KaloOrnatrixGeom();
  INode* node = ip->CreateObjectNode(geom);
  IconView() {
    Matrix3 eye;  // at the origin looking down -Z
    // A field of view of 90 degrees over 400 pixels: at distance 10 the window spans 20 units
    // across.
    view.SetView(VIEW_PERSP_USER, eye, true, 1.5707964f, 400, 300);
    view.SetNonScalingObjectSize(1.0f);
  }
  ~IconView() { node->Delete(0, 0); }
  // The screen box of what the last display drew.
  RECT drawn() {
    // Starts inside out, so the first point sets all four sides. If nothing was drawn, the width
    // stays negative and the size checks fail.
    RECT r{100000, 100000, -100000, -100000};
    for (const GWDrawCall& call : view.getGW()->calls())
      for (const IPoint3& p : call.screen) {
        r.left = std::min<LONG>(r.left, p.x);
        r.right = std::max<LONG>(r.right, p.x);
        r.top = std::min<LONG>(r.top, p.y);
        r.bottom = std::max<LONG>(r.bottom, p.y);
      }
    return r;
  }
  RECT display() {
    // Without this the box would also take in the icons of earlier displays.
    view.getGW()->clearCalls();
    geom->Display(0, node, &view, 0);
    return drawn();
  }
  int hit(int x, int y) {
    IPoint2 p(x, y);
    return geom->HitTest(0, node, HITTYPE_POINT, TRUE, 0, &p, &view);
  }
};

TEST(OrnatrixGeomIcon, TwoTrianglesInTheNodesColourState) {
  IconView v;
  v.node->SetNodeTM(0, TransMatrix(Point3(0, 0, -10)));
  // 51 of 255 is the 0.2 expected for blue in the first row.
  v.node->SetWireColor(RGB(255, 0, 51));
  struct Row {
    // Frozen wins over selected: the row with both expects the freeze colour.
    bool frozen, selected;
    Point3 colour;
  } rows[] = {{false, false, Point3(1.0f, 0.0f, 0.2f)},
              {false, true, GetUIColor(COLOR_SELECTION)},
              {true, true, GetUIColor(COLOR_FREEZE)},
              {true, false, GetUIColor(COLOR_FREEZE)}};
  for (const Row& r : rows) {
    v.node->Freeze(r.frozen);
    v.node->SetSelected(r.selected);
    v.display();
    const auto& calls = v.view.getGW()->calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const GWDrawCall& call : calls) {
      EXPECT_EQ(call.kind, GWDrawCall::Triangle);
      EXPECT_NEAR(call.color.x, r.colour.x, 1e-3f) << r.frozen << r.selected;
      EXPECT_NEAR(call.color.y, r.colour.y, 1e-3f) << r.frozen << r.selected;
      EXPECT_NEAR(call.color.z, r.colour.z, 1e-3f) << r.frozen << r.selected;
      for (const Point3& p : call.points) {
        // The corners are fixed in object space, so a size kept on screen has to come from the
        // transform and not from the points.
        EXPECT_EQ(std::fabs(p.x), KUtils::kHairModIconHalfSide);
        EXPECT_EQ(std::fabs(p.y), KUtils::kHairModIconHalfSide);
        EXPECT_EQ(p.z, 0.0f);
      }
    }
  }
}

TEST(OrnatrixGeomIcon, KeepsItsSizeOnScreenAndIsHitNearIt) {
  IconView v;
  v.node->SetNodeTM(0, TransMatrix(Point3(0, 0, -10)));
  const RECT near = v.display();
  // 40 units of 360 across a 400-pixel window: about 44 pixels.
  EXPECT_NEAR(double(near.right - near.left), 400.0 * 40.0 / 360.0, 2.0);
  // Without compensation the icon would shrink to 3 x 10 / 40 = 0.75 of its size, about 33 pixels
  // and not 44. The scale stands first, so the distance of 40 is not scaled with it.
  v.node->SetNodeTM(0, ScaleMatrix(Point3(3, 3, 3)) * TransMatrix(Point3(0, 0, -40)));
  const RECT far = v.display();
  EXPECT_NEAR(double(far.right - far.left), double(near.right - near.left), 2.0) << "not scaled by distance or scale";
  EXPECT_NEAR(double(far.bottom - far.top), double(near.bottom - near.top), 2.0);
  // Twice the host's icon size, twice the icon.
  v.view.SetNonScalingObjectSize(2.0f);
  const RECT big = v.display();
  // The tolerance is wider here because doubling the first width doubles its rounding error too.
  EXPECT_NEAR(double(big.right - big.left), 2.0 * double(near.right - near.left), 3.0);
  // The hit rows are built from the box drawn at size 1, so that size is restored first.
  v.view.SetNonScalingObjectSize(1.0f);
  v.display();
  const int cx = (far.left + far.right) / 2, cy = (far.top + far.bottom) / 2;
  struct Row {
    // Around the 4-pixel reach: 3 pixels past the right edge still hits, 9 pixels past it or above
    // the top does not.
    int x, y, hit;
  } rows[] = {
      {cx, cy, 1}, {int(far.right) + 3, cy, 1}, {int(far.right) + 9, cy, 0}, {cx, int(far.top) - 9, 0}, {5, 5, 0}};
  for (const Row& r : rows) EXPECT_EQ(v.hit(r.x, r.y), r.hit) << r.x << "," << r.y;
  EXPECT_FALSE(v.view.getGW()->picking()) << "the window draws again afterwards";
}

}  // namespace
