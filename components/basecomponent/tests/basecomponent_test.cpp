// The component base: the creation by mouse of each shape kind with its
// sizes in the block or in the node's matrix, the boxes it answers, the
// min/max accessor, cloning, the rollout's hooks and the mesh it copies.
#include <cmath>
#include <string>
#include <vector>

#include "basecomponent/basecomponent.h"
#include "gtest/gtest.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/ui/viewexp.h"

namespace KaloComponents {
namespace {

// A viewport whose construction plane is the window: pixel (x, y) is the
// point (x, y, 0).
class FlatView : public ViewExp {
 public:
  Point3 GetPointOnCP(const IPoint2& ps) override { return Point3(float(ps.x), float(ps.y), 0.0f); }
};

// The ids pair up below: kLow with kHigh and kLowInt with kHighInt share one accessor each, while
// the four sizes have none.
enum : ParamID { kWidth = 1, kLength = 2, kHeight = 3, kSize = 4, kLow = 5, kHigh = 6, kLowInt = 7, kHighInt = 8 };

// Components of every kind over one block description; `kind` is what
// getComponentType answers.
class TestComponent : public CBaseComponent {
 public:
  TestComponent();
  // One on the stack lets go of its block as a deleted object does.
  ~TestComponent() override { DeleteAllRefsFromMe(); }
  // In the cases below the low bits pick the shape (0 point, 1 cube, 2 rectangle, 3 box), and
  // 0x8000 goes with sizes kept in the block. A rectangle of kind 0x0002 leaves the block alone
  // and scales the node's matrix instead.
  unsigned short kind = 0;
  std::vector<int> commands;
  int messages = 0;
  ClassDesc2* getClassDesc() override;
  unsigned short getComponentType() override { return kind; }
  void onCommand(int id) override { commands.push_back(id); }
  void onDialogMessage(TimeValue, IParamMap2*, HWND, UINT, WPARAM, LPARAM) override { messages++; }
  const MCHAR* GetObjectName() override { return u"TestComponent"; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
};

class Desc : public ClassDesc2 {
 public:
  int IsPublic() override { return 0; }
  // The cast comes before the type is lost: a void* cannot be adjusted on the way back, so it has
  // to hold the address of the base the receiver casts it to.
  void* Create(BOOL) override { return static_cast<Animatable*>(new TestComponent()); }
  const MCHAR* ClassName() override { return u"TestComponent"; }
  SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x1234, 0x5678); }
  const MCHAR* Category() override { return u""; }
} theDesc;

// Lower id first, upper id second. Both stand above theBlock, which takes their addresses while it
// is built; globals of one source file are constructed from top to bottom.
CBaseComponent::MinMaxConstrain theFloatBounds(kLow, kHigh), theIntBounds(kLowInt, kHighInt);

// P_AUTO_CONSTRUCT ties the block to theDesc, with the 0 after it as its reference slot. This is
// what lets MakeAutoParamBlocks create the block for each new component.
ParamBlockDesc2 theBlock(0, u"test component", 0, &theDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& b) {
  b.param<TYPE_FLOAT>(kWidth, u"width", 0, 0).def(0.0);
  b.param<TYPE_FLOAT>(kLength, u"length", 0, 0).def(0.0);
  b.param<TYPE_FLOAT>(kHeight, u"height", 0, 0).def(0.0);
  b.param<TYPE_FLOAT>(kSize, u"size", 0, 0).def(0.0);
  b.param<TYPE_FLOAT>(kLow, u"min", 0, 0).def(0.0).accessor(&theFloatBounds);
  b.param<TYPE_FLOAT>(kHigh, u"max", 0, 0).def(10.0).accessor(&theFloatBounds);
  b.param<TYPE_INT>(kLowInt, u"imin", 0, 0).def(0).accessor(&theIntBounds);
  b.param<TYPE_INT>(kHighInt, u"imax", 0, 0).def(10).accessor(&theIntBounds);
});

// Defined down here because it needs the complete theDesc, whose Create in turn needs
// TestComponent. The tests use pblock2 straight after construction, so the block has to exist once
// this returns.
TestComponent::TestComponent() { theDesc.MakeAutoParamBlocks(this); }
ClassDesc2* TestComponent::getClassDesc() { return &theDesc; }

struct Event {
  int msg;
  int x, y;
};

// Feeds the events; answers each answer of the callback.
std::vector<int> feed(TestComponent& c, const std::vector<Event>& events, Matrix3& mat) {
  FlatView view;
  CreateMouseCallBack* cb = c.GetCreateMouseCallBack();
  std::vector<int> out;
  // The point argument is the index of the event, moves included: the box's three clicks arrive as
  // 0, 2 and 4. The expected answers hold under that numbering, so it must not be read as a count
  // of clicks.
  for (std::size_t i = 0; i < events.size(); i++)
    out.push_back(cb->proc(&view, events[i].msg, int(i), 0, IPoint2(events[i].x, events[i].y), mat));
  return out;
}

TEST(BaseComponent, TheCreationCallbackFollowsTheShapeKind) {
  struct Case {
    const char* what;
    unsigned short type;
    std::vector<Event> events;
    // One answer per event, compared as a whole vector, so a missing or extra answer fails as
    // well.
    std::vector<int> answers;
    // What the block holds afterwards. The cube is dragged from its centre: (0, 0) to (3, 4) is 5
    // long, so its size is 10. The rectangle is dragged corner to corner: (2, 2) to (8, -2) gives
    // 6 by 4. The box's height is the further travel in y after the second click, 9 - 2 = 7.
    float width, length, height, size;
    // For the shapes dragged by a corner this is the middle of the base, not the first click: (2,
    // 2) and (8, -2) give (5, 0), and the box's (0, 0) and (4, 2) give (2, 1).
    Point3 trans;
    // Stays 1 when the sizes go to the block. For kind 0x0002 it is the drag distance, 5 from (0,
    // 0) to (0, 5), and the block's sizes stay 0.
    float scale;  // of the matrix's first row
  } const cases[] = {
      {"a point stops at its click", 0x8000, {{MOUSE_POINT, 4, 6}}, {CREATE_STOP}, 0, 0, 0, 0, Point3(4, 6, 0), 1},
      {"a point without the block", 0, {{MOUSE_POINT, 4, 6}}, {CREATE_STOP}, 0, 0, 0, 0, Point3(4, 6, 0), 1},
      {"a cube by its size",
       0x8001,
       {{MOUSE_POINT, 0, 0}, {MOUSE_MOVE, 3, 4}, {MOUSE_POINT, 3, 4}},
       {CREATE_CONTINUE, CREATE_CONTINUE, CREATE_STOP},
       0,
       0,
       0,
       10,
       Point3(0, 0, 0),
       1},
      {"a rectangle by width and length",
       0x8002,
       {{MOUSE_POINT, 2, 2}, {MOUSE_MOVE, 8, -2}, {MOUSE_POINT, 8, -2}},
       {CREATE_CONTINUE, CREATE_CONTINUE, CREATE_STOP},
       6,
       4,
       0,
       0,
       Point3(5, 0, 0),
       1},
      {"a rectangle scaled in its matrix",
       0x0002,
       {{MOUSE_POINT, 0, 0}, {MOUSE_MOVE, 0, 5}, {MOUSE_POINT, 0, 5}},
       {CREATE_CONTINUE, CREATE_CONTINUE, CREATE_STOP},
       0,
       0,
       0,
       0,
       Point3(0, 0, 0),
       5},
      {"a box with a height phase",
       0x8003,
       {{MOUSE_POINT, 0, 0}, {MOUSE_MOVE, 4, 2}, {MOUSE_POINT, 4, 2}, {MOUSE_MOVE, 4, 9}, {MOUSE_POINT, 4, 9}},
       {CREATE_CONTINUE, CREATE_CONTINUE, CREATE_CONTINUE, CREATE_CONTINUE, CREATE_STOP},
       4,
       2,
       7,
       0,
       Point3(2, 1, 0),
       1},
      {"an abort",
       0x8002,
       {{MOUSE_POINT, 0, 0}, {MOUSE_ABORT, 0, 0}},
       {CREATE_CONTINUE, CREATE_ABORT},
       0,
       0,
       0,
       0,
       Point3(0, 0, 0),
       1},
      {"other messages continue", 0x8002, {{MOUSE_FREEMOVE, 9, 9}}, {CREATE_CONTINUE}, 0, 0, 0, 0, Point3(0, 0, 0), 1},
  };
  for (const Case& c : cases) {
    // A fresh component per case, so a size the callback leaves alone still reads as its default
    // of 0.
    TestComponent comp;
    comp.kind = c.type;
    Matrix3 mat;
    EXPECT_EQ(feed(comp, c.events, mat), c.answers) << c.what;
    EXPECT_EQ(comp.pblock2->GetFloat(kWidth), c.width) << c.what;
    EXPECT_EQ(comp.pblock2->GetFloat(kLength), c.length) << c.what;
    EXPECT_EQ(comp.pblock2->GetFloat(kHeight), c.height) << c.what;
    EXPECT_EQ(comp.pblock2->GetFloat(kSize), c.size) << c.what;
    EXPECT_EQ(mat.GetTrans(), c.trans) << c.what;
    EXPECT_FLOAT_EQ(mat.GetRow(0).x, c.scale) << c.what;
    // The next creation starts from the first click again.
    if (c.answers.back() != CREATE_CONTINUE) {
      // An abort has to reset the counter just as a finished creation does. The static_cast is
      // unchecked and holds only as long as GetCreateMouseCallBack hands out a CMCB.
      EXPECT_EQ(static_cast<CBaseComponent::CMCB*>(comp.GetCreateMouseCallBack())->counter, 0) << c.what;
    }
  }
}

TEST(BaseComponent, TheLocalBoxFollowsTheShapeKind) {
  struct Case {
    const char* what;
    unsigned short type;
    // Boxes are centred in x and y and stand on z = 0: width 4 gives -2 to 2, and size 3 gives
    // -1.5 to 1.5 with a top at 3. A flat shape still gets a height of 1, and a shape whose sizes
    // are in the matrix gets the unit box, which the node then scales.
    Box3 box;
  } const cases[] = {
      {"a point", 0x8000, Box3(Point3(-0.5f, -0.5f, 0.0f), Point3(0.5f, 0.5f, 1.0f))},
      {"sizes not in the block", 0x0002, Box3(Point3(-0.5f, -0.5f, 0.0f), Point3(0.5f, 0.5f, 1.0f))},
      {"a cube of its size", 0x8001, Box3(Point3(-1.5f, -1.5f, 0.0f), Point3(1.5f, 1.5f, 3.0f))},
      {"a rectangle", 0x8002, Box3(Point3(-2.0f, -3.0f, 0.0f), Point3(2.0f, 3.0f, 1.0f))},
      {"a box", 0x8003, Box3(Point3(-2.0f, -3.0f, 0.0f), Point3(2.0f, 3.0f, 5.0f))},
  };
  for (const Case& c : cases) {
    TestComponent comp;
    comp.kind = c.type;
    // Every case gets all four sizes, each different, so a kind that reads the wrong parameter
    // shows up in its box.
    comp.pblock2->SetValue(kWidth, 0, 4.0f);
    comp.pblock2->SetValue(kLength, 0, 6.0f);
    comp.pblock2->SetValue(kHeight, 0, 5.0f);
    comp.pblock2->SetValue(kSize, 0, 3.0f);
    Box3 box;
    // Neither node nor view is passed: the local box has to come from the component alone.
    comp.GetLocalBoundBox(0, nullptr, nullptr, box);
    EXPECT_EQ(box.pmin, c.box.pmin) << c.what;
    EXPECT_EQ(box.pmax, c.box.pmax) << c.what;
  }
  // The world box: the local one through the node, its corners' hull.
  auto* comp = new TestComponent();
  comp->kind = 0x8002;
  comp->pblock2->SetValue(kWidth, 0, 4.0f);
  comp->pblock2->SetValue(kLength, 0, 2.0f);
  // The node now holds the component, which is why it is on the heap and is not deleted here: it
  // goes with the node at the end.
  INode* node = GetCOREInterface()->CreateObjectNode(comp);
  // A quarter turn about z: x goes to y.
  Matrix3 tm;
  tm.SetRow(0, Point3(0, 1, 0));
  tm.SetRow(1, Point3(-1, 0, 0));
  tm.SetRow(2, Point3(0, 0, 1));
  tm.SetTrans(Point3(10, 0, 0));
  node->SetNodeTM(0, tm);
  Box3 world;
  comp->GetWorldBoundBox(0, node, nullptr, world);
  // The local box is 4 by 2, so x runs from -2 to 2 and y from -1 to 1. The turn swaps the two
  // extents and the translation adds 10 to x: 9 to 11 in x, -2 to 2 in y.
  EXPECT_NEAR(world.pmin.x, 9.0f, 1e-5f);
  EXPECT_NEAR(world.pmax.x, 11.0f, 1e-5f);
  EXPECT_NEAR(world.pmin.y, -2.0f, 1e-5f);
  EXPECT_NEAR(world.pmax.y, 2.0f, 1e-5f);
  node->Delete(0, FALSE);
}

TEST(BaseComponent, MinMaxKeepsTheLowerBoundNotAboveTheUpper) {
  TestComponent comp;
  IParamBlock2* pb = comp.pblock2;
  // The cases run in order on one component, each starting from the bounds the last one left, so
  // they cannot be reordered. The value being set gives way and the other bound stays: with 4 and
  // 10, a min of 12 becomes 10; with 10 and 10, a max of 3 becomes 10.
  struct Case {
    const char* what;
    ParamID id;
    double value, low, high;
  } const cases[] = {
      {"min within", kLow, 4.0, 4.0, 10.0},      {"min above max", kLow, 12.0, 10.0, 10.0},
      {"max below min", kHigh, 3.0, 10.0, 10.0}, {"max up again", kHigh, 20.0, 10.0, 20.0},
      {"equal passes", kLow, 20.0, 20.0, 20.0},
  };
  for (const Case& c : cases) {
    pb->SetValue(c.id, 0, float(c.value));
    EXPECT_EQ(pb->GetFloat(kLow), float(c.low)) << c.what;
    EXPECT_EQ(pb->GetFloat(kHigh), float(c.high)) << c.what;
  }
  pb->SetValue(kLowInt, 0, 15);
  EXPECT_EQ(pb->GetInt(kLowInt), 10);
  // The lower bound was cut to 10 just before, so -3 is raised to 10 and not to the default
  // minimum of 0.
  pb->SetValue(kHighInt, 0, -3);
  EXPECT_EQ(pb->GetInt(kHighInt), 10);
}

TEST(BaseComponent, TheHostSideComesFromTheDescriptor) {
  auto* comp = new TestComponent();
  EXPECT_EQ(comp->SuperClassID(), HELPER_CLASS_ID);
  EXPECT_EQ(comp->ClassID(), Class_ID(0x1234, 0x5678));
  MSTR name;
  comp->InitNodeName(name);
  EXPECT_EQ(name.ToUTF8(), "TestComponent");
  EXPECT_FALSE(comp->IsRenderable());
  // The block's own id is 0, yet asking for 3 or 9 has to return it too: the argument does not
  // select among blocks.
  EXPECT_EQ(comp->GetParamBlock(3), comp->pblock2);
  EXPECT_EQ(comp->GetParamBlockByID(9), comp->pblock2);
  const Interval v = comp->ObjectValidity(40);
  EXPECT_EQ(v.Start(), 40);
  EXPECT_EQ(v.End(), 41);
  // Clone: a new instance through the host with a copy of the block.
  ClassDirectory& dir = ClassDirectory::GetInstance();
  // Clone asks the host for the new instance, so the descriptor must be in the directory first.
  // The lookup keeps a repeated run from adding it twice.
  if (!dir.FindClass(HELPER_CLASS_ID, theDesc.ClassID())) dir.AddClass(&theDesc, MSTR(u"basecomponent_tests"));
  // 7 differs from the default of 0, so a clone with a merely fresh block would fail below.
  comp->pblock2->SetValue(kWidth, 0, 7.0f);
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = dynamic_cast<TestComponent*>(comp->Clone(remap));
  remap.DeleteThis();
  ASSERT_NE(copy, nullptr);
  // A shared block would make an edit of the clone change the original.
  ASSERT_NE(copy->pblock2, comp->pblock2);
  EXPECT_EQ(copy->pblock2->GetFloat(kWidth), 7.0f);
  // The default rollout procedure: commands by their low word, every
  // message to the hook, answering FALSE.
  EXPECT_EQ(comp->dlgProc.DlgProc(0, nullptr, nullptr, 0x111, 0x00051234, 0), FALSE);
  EXPECT_EQ(comp->dlgProc.DlgProc(0, nullptr, nullptr, 0x110, 7, 0), FALSE);
  // Only the first message is a command: the low word of 0x00051234 is 0x1234, and the high word 5
  // is dropped. The second, with its 7, adds no command but still counts as a message.
  EXPECT_EQ(comp->commands, std::vector<int>{0x1234});
  EXPECT_EQ(comp->messages, 2);
  comp->DeleteMe();
  copy->DeleteMe();
}

TEST(BaseComponent, TheMeshIsTheArraysUnchanged) {
  TestComponent comp;
  Tab<Point3> verts;
  Tab<MeshFace> faces;
  const Point3 p[4] = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 2)};
  verts.Append(4, p);
  // Each face is its vertex indices, smoothing group and flags, in that order; the checks below
  // read all three back from the second face.
  const MeshFace f[2] = {{{0, 1, 2}, 1, 0x3}, {{0, 2, 3}, 4, 0x6}};
  faces.Append(2, f);
  comp.setMeshFromArrays(verts, faces);
  ASSERT_EQ(comp.mesh.getNumVerts(), 4);
  ASSERT_EQ(comp.mesh.getNumFaces(), 2);
  EXPECT_EQ(comp.mesh.verts[3], Point3(0, 1, 2));
  EXPECT_EQ(comp.mesh.faces[1].v[2], 3u);
  EXPECT_EQ(comp.mesh.faces[1].smGroup, 4u);
  EXPECT_EQ(comp.mesh.faces[1].flags, 0x6u);
  // Fewer the next time: exactly as many.
  verts.SetCount(3);
  // The face that stays uses vertices 0, 1 and 2, so it remains valid with the fourth vertex gone.
  faces.SetCount(1);
  // The same component again, so its mesh has to shrink from 4 and 2 and not keep the old tail.
  comp.setMeshFromArrays(verts, faces);
  EXPECT_EQ(comp.mesh.getNumVerts(), 3);
  EXPECT_EQ(comp.mesh.getNumFaces(), 1);
}

}  // namespace
}  // namespace KaloComponents
