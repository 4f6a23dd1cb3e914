// The clipper object: its icon and bounds, its include/exclude list (kept by
// a clone, scripted as excludeList and includeList), its render instances
// and the clip mesh it builds at frame begin.
#include <gtest/gtest.h>

#include <cmath>

#include "clipper.h"
#include "excludedialog_testing.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/triobject.h"
#include "max/ui/custcont.h"
#include "max/ui/excldlg.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/hostdriver.h"
#include "max/ui/pickmode.h"
#include "max/ui/viewexp.h"
#include "planeinstance.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "win32/driver.h"

namespace KaloClipperPlugin {
namespace {

// The cast goes through Animatable because Create returns an untyped pointer, and a direct cast to
// the derived class would skip any base-class offset.
KaloClipper* fresh() { return static_cast<KaloClipper*>(static_cast<Animatable*>(clipperClassDesc()->Create(FALSE))); }

// Builds a scene node from a flat description with three floats to a vertex and three indices to a
// face. An empty description gives a mesh without vertices or faces, which the clip mesh test
// relies on.
INode* meshNode(const MCHAR* name, const KUtils::KaloMeshDesc& m) {
  auto* tri = new TriObject();
  Mesh& mesh = tri->GetMesh();
  mesh.setNumVerts(int(m.positions.size() / 3));
  for (std::size_t v = 0; v < m.positions.size() / 3; v++)
    mesh.setVert(int(v), Point3(m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]));
  mesh.setNumFaces(int(m.faces.size() / 3));
  for (std::size_t f = 0; f < m.faces.size() / 3; f++)
    mesh.faces[f].setVerts(DWORD(m.faces[3 * f]), DWORD(m.faces[3 * f + 1]), DWORD(m.faces[3 * f + 2]));
  INode* n = GetCOREInterface()->CreateObjectNode(tri);
  n->SetName(name);
  return n;
}

// Checks the defaults of the block first, then the icon, whose points come in pairs, one pair to a
// line.
TEST(KaloClipper, DefaultsDrawTheHatchedSquareWithItsArrowInPlaneMode) {
  KaloClipper* c = fresh();
  IParamBlock2* pb = c->GetParamBlock(0);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->GetInt(enabled, 0), 1);
  EXPECT_EQ(pb->GetInt(affectLight, 0), 1);
  EXPECT_EQ(pb->GetInt(clip_Lights, 0), 1);
  EXPECT_EQ(pb->GetInt(onlyCameraRays, 0), 0);
  EXPECT_EQ(pb->GetInt(materialID, 0), 1);
  EXPECT_EQ(pb->GetInt(invert_inside, 0), 1);
  EXPECT_EQ(pb->GetInt(mesh_replaceOnPick, 0), 1);
  EXPECT_FALSE(c->meshMode(0));
  // Mesh mode needs a mesh as well.
  pb->SetValue(enable_mesh_mode, 0, 1);
  // The switch is on but there is neither a source node nor a stored mesh, so the clipper must
  // still act as a plane, and the box below is the plane icon's.
  EXPECT_FALSE(c->meshMode(0));
  Box3 box;
  c->GetLocalBoundBox(0, nullptr, nullptr, box);
  EXPECT_EQ(box.pmin, Point3(-100.0f, -100.0f, 0.0f));
  // The height of 25 is the tip of the arrow; the square itself lies at z = 0.
  EXPECT_EQ(box.pmax, Point3(100.0f, 100.0f, 25.0f));

  const std::vector<Point3>& l = KaloClipper::iconLines();
  // 24 lines make 48 points: the hatches take 10 to 37, the arrow's shaft 38 and 39, its four head
  // strokes 40 to 47.
  ASSERT_EQ(l.size(), 2u * (4 + 1 + 14 + 1 + 4));
  Box3 square(Point3(-100.0f, -100.0f, 0.0f), Point3(100.0f, 100.0f, 0.0f));
  // The hatches: x - y = 25 k (k = -7..-1, 1..7), each from edge to edge.
  std::vector<int> ks;
  // For k = 1 a hatch running from (100, 75) to (-75, -100) fits: x - y is 25 at both ends, and
  // each end has a coordinate of size 100, so it lies on an edge.
  for (std::size_t i = 10; i < 10 + 2 * 14; i += 2) {
    const Point3 a = l[i], b = l[i + 1];
    EXPECT_FLOAT_EQ(a.x - a.y, b.x - b.y);
    // Rounded, since the division may land just beside the whole number.
    ks.push_back(int(std::lround((a.x - a.y) / 25.0f)));
    for (const Point3& p : {a, b}) {
      EXPECT_TRUE(square.Contains(p));
      EXPECT_TRUE(std::fabs(std::fabs(p.x) - 100.0f) < 1e-4f || std::fabs(std::fabs(p.y) - 100.0f) < 1e-4f);
    }
  }
  EXPECT_EQ(ks, (std::vector<int>{-7, -6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(l[38], Point3(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(l[39], Point3(0.0f, 0.0f, 25.0f));
  const Point3 heads[4] = {
      {-20.0f, -20.0f, 20.0f}, {20.0f, -20.0f, 20.0f}, {20.0f, 20.0f, 20.0f}, {-20.0f, 20.0f, 20.0f}};
  for (int i = 0; i < 4; i++) {
    // Each head stroke starts at the tip, so the even points are all the same and the odd ones are
    // the four corners five units below it.
    EXPECT_EQ(l[40 + 2 * i], Point3(0.0f, 0.0f, 25.0f));
    EXPECT_NEAR(l[41 + 2 * i].x, heads[i].x, 1e-4f);
    EXPECT_NEAR(l[41 + 2 * i].y, heads[i].y, 1e-4f);
    EXPECT_NEAR(l[41 + 2 * i].z, heads[i].z, 1e-4f);
  }
  c->DeleteMe();
}

// The block is reference 0 as on the other single-block objects; the
// stored clip mesh is reference and sub-animatable 1, and setting it drops
// the cached display mesh.
TEST(KaloClipper, TheBlockIsReferenceZeroAndTheStoredMeshReferenceOne) {
  KaloClipper* c = fresh();
  IParamBlock2* pb = c->GetParamBlock(0);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(c->NumRefs(), 2);
  EXPECT_EQ(c->NumSubs(), 2);
  EXPECT_EQ(c->GetReference(0), pb);
  EXPECT_EQ(c->SubAnim(0), pb);
  EXPECT_EQ(c->GetReference(1), nullptr);
  EXPECT_EQ(c->SubAnim(1), nullptr);
  // An index past the last reference gives null rather than repeating one of the two.
  EXPECT_EQ(c->GetReference(2), nullptr);
  EXPECT_EQ(c->SubAnim(2), nullptr);
  EXPECT_EQ(c->SubAnimName(0), MSTR(u"Parameters"));
  EXPECT_EQ(c->SubAnimName(1), MSTR(u"Clipper mesh"));
  EXPECT_EQ(c->GetParamBlockByID(pb->ID()), pb);
  EXPECT_EQ(c->GetParamBlockByID(BlockID(pb->ID() + 1)), nullptr);
  EXPECT_EQ(c->ClassID(), kClipperClassId);
  EXPECT_EQ(c->SuperClassID(), SClass_ID(GEOMOBJECT_CLASS_ID));
  EXPECT_EQ(c->GetInterface(KaloClipper::kRenderObjectInterface), static_cast<KUtils::KRenderObject*>(c));
  EXPECT_NE(c->GetInterface(kClipperInterfaceId), nullptr);

  // Fills the display cache first; without a valid cache beforehand, the check after the
  // replacement would prove nothing.
  c->displayMesh(0);
  ASSERT_TRUE(c->displayMeshValid());
  auto* tri = new TriObject();
  c->ReplaceReference(1, tri);
  EXPECT_EQ(c->GetReference(0), pb) << "the mesh takes reference 1 only";
  EXPECT_EQ(c->GetReference(1), tri);
  EXPECT_EQ(c->SubAnim(1), tri);
  EXPECT_EQ(c->storedMesh(), tri);
  EXPECT_FALSE(c->displayMeshValid());

  // The clone must own a block of its own, and a stored mesh as well, or editing the copy would
  // change the original.
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<KaloClipper*>(c->Clone(remap));
  remap.DeleteThis();
  ASSERT_NE(copy->GetReference(1), nullptr);
  EXPECT_NE(copy->GetReference(0), pb);
  EXPECT_NE(copy->GetReference(0), nullptr);
  copy->DeleteMe();
  c->DeleteMe();
}

// Calls the scripted functions by number: 0 and 1 read and set the exclude list, 2 and 3 do the
// same for the include list, and 4 does not exist.
TEST(KaloClipper, TheListIsScriptedAndACloneKeepsIt) {
  KaloClipper* c = fresh();
  INode* a = meshNode(u"listed a", KUtils::testing::makeQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
  INode* b = meshNode(u"listed b", KUtils::testing::makeQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
  auto* fp = static_cast<KaloClipperInterface*>(c->GetInterface(kClipperInterfaceId));
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(fp->GetDesc()->internal_name, MSTR(u"KaloClipper"));
  FPParams set;
  FPValue tab;
  tab.type = TYPE_INODE_TAB;
  // Both nodes travel in one argument of type node table, not as two arguments.
  tab.tab = {FPValue::Pointer(TYPE_INODE, a), FPValue::Pointer(TYPE_INODE, b)};
  set.params.push_back(tab);
  FPValue r;
  EXPECT_EQ(fp->Invoke(1, 0, r, &set), FPS_OK);
  EXPECT_EQ(fp->Invoke(2, 0, r, nullptr), FPS_OK);  // includeList of an exclude list
  // There is a single list with an include flag, so asking for the kind it is not succeeds but
  // yields no value.
  EXPECT_EQ(r.type, TYPE_VOID);
  EXPECT_EQ(fp->Invoke(0, 0, r, nullptr), FPS_OK);
  ASSERT_EQ(r.tab.size(), 2u);
  EXPECT_EQ(r.tab[1].ptr, b);

  // Mended: the clone cuts what the original cuts.
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<KaloClipper*>(c->Clone(remap));
  remap.DeleteThis();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->exclList().Count(), 2);
  // The clone's list names the same scene nodes, not copies of them.
  EXPECT_EQ(copy->exclList()[0], a);
  EXPECT_FALSE(copy->exclList().TestFlag(NT_INCLUDE));

  // An empty include list, and a setter without its argument.
  FPParams empty;
  // A table value without entries is a valid argument: it empties the list and still turns it into
  // an include list.
  FPValue none;
  none.type = TYPE_INODE_TAB;
  empty.params.push_back(none);
  EXPECT_EQ(fp->Invoke(3, 0, r, &empty), FPS_OK);
  EXPECT_TRUE(c->exclList().TestFlag(NT_INCLUDE));
  EXPECT_EQ(c->exclList().Count(), 0);
  EXPECT_EQ(fp->Invoke(1, 0, r, nullptr), FPS_FAIL);
  EXPECT_EQ(fp->lastError(), MSTR(u"Argument index out of bounds, passed into a MaxSDK::Array::operator[]"));
  // The failed call must leave the list as it was, so the include flag set before is still there.
  EXPECT_TRUE(c->exclList().TestFlag(NT_INCLUDE));
  EXPECT_EQ(fp->Invoke(4, 0, r, nullptr), FPS_NO_SUCH_FUNCTION);
  copy->DeleteMe();
  c->DeleteMe();
  a->Delete(0);
  b->Delete(0);
}

// Several nodes may share one clipper object, yet it cuts by a single plane: the first node to ask
// gets the instance and the others get none until it is deleted.
TEST(KaloClipper, OnePlaneInstanceForTheFirstNodeAndNoneWhenDisabled) {
  KaloClipper* c = fresh();
  INode* first = GetCOREInterface()->CreateObjectNode(c);
  INode* second = GetCOREInterface()->CreateObjectNode(c);
  KUtils::testing::RenderSetup f{1};
  c->GetParamBlock(0)->SetValue(enabled, 0, 0);
  // Disabled, the clipper gives even the first node nothing, and this refusal must not use up its
  // turn: the same node is served below once the clipper is enabled.
  EXPECT_EQ(c->newRenderInstance(first, &f.core, 4), nullptr);
  // Off for the render: its frames cut nothing.
  c->frameBegin(0, &f.core);
  EXPECT_EQ(c->shader.active, 0);
  c->frameEnd(&f.core);
  c->GetParamBlock(0)->SetValue(enabled, 0, 1);
  KUtils::KRenderInstance* inst = c->newRenderInstance(first, &f.core, 4);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(c->newRenderInstance(second, &f.core, 5), nullptr);
  auto* plane = static_cast<InfinitePlaneInstance*>(inst);
  EXPECT_EQ(plane->extraRenderFlags, 0x20u);
  // The shader's enclosing-object probes recognise the plane by this interface and pass through
  // it.
  EXPECT_NE(plane->getInterface(InterfaceID(KUtils::ids::kClipperShadable)), nullptr);
  // The shader takes over the render ID given with the instance; by it filterHit tells a hit on
  // the plane from a hit on the scene.
  EXPECT_EQ(c->shader.planeRenderId, 4);
  // The plane follows the node: its origin and local Z.
  Matrix3 tm;
  // Tilted and moved so that neither the default normal (0, 0, 1) nor the default origin could
  // pass the checks below.
  tm.RotateX(0.5f);
  tm.SetTrans(Point3(1.0f, 2.0f, 3.0f));
  first->SetNodeTM(0, tm);
  c->frameBegin(0, &f.core);
  EXPECT_EQ(c->shader.active, 1);
  EXPECT_FLOAT_EQ(c->shader.planeOrigin.z, 3.0f);
  EXPECT_NEAR(c->shader.planeNormal.y, tm.GetRow(2).y, 1e-6f);
  // Without a tree the shader works in plane mode.
  EXPECT_EQ(c->shader.tree, nullptr);
  c->deleteRenderInstance(inst);
  // Deleting the instance must clear the ID, or a later object with ID 4 would be taken for the
  // plane.
  EXPECT_EQ(c->shader.planeRenderId, -1);
  // A new render asks again.
  inst = c->newRenderInstance(second, &f.core, 6);
  EXPECT_NE(inst, nullptr);
  c->deleteRenderInstance(inst);
  first->Delete(0);
  second->Delete(0);
}

// Runs a closed, an open and an empty source through a whole frame. An open mesh still cuts but is
// reported; an empty one is reported and leaves the clipper inactive with no tree and no render
// ID.
TEST(KaloClipper, TheClipMeshIsBuiltFromTheSourceAndReportsOpenAndEmptyMeshes) {
  struct Case {
    const char* what;
    KUtils::KaloMeshDesc mesh;
    bool valid;
    const char* message;
  } cases[] = {
      {"a closed cube", KUtils::testing::makeBox({-1, -1, -1}, {1, 1, 1}, false), true, nullptr},
      {"an open card", KUtils::testing::makeQuad({-1, -1, 0}, {2, 0, 0}, {0, 2, 0}), true,
       "KaloClipper mesh(clip source) is not closed - results might be wrong"},
      {"an empty mesh", KUtils::KaloMeshDesc{}, false, "Clipper mesh is not valid. Clipper will be disabled\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    KaloClipper* c = fresh();
    INode* clip = GetCOREInterface()->CreateObjectNode(c);
    INode* source = meshNode(u"clip source", k.mesh);
    // An ID unlike the one passed for the clipper's node, so that the check below shows the shader
    // takes the source node's own.
    source->SetRenderID(7);
    IParamBlock2* pb = c->GetParamBlock(0);
    pb->SetValue(enable_mesh_mode, 0, 1);
    pb->SetValue(mesh_source, 0, source);
    // Set away from its default of 1, so that operation 0 in the shader must have come from the
    // parameter.
    pb->SetValue(invert_inside, 0, 0);
    KUtils::testing::RenderSetup f{1};
    ASSERT_TRUE(c->meshMode(0));
    // Drawn as its own triangles, or as the 5-unit box without any.
    Box3 box;
    c->GetLocalBoundBox(0, nullptr, nullptr, box);
    if (k.mesh.faces.empty()) {
      EXPECT_EQ(box.pmin, Point3(-2.5f, -2.5f, 0.0f));
      EXPECT_EQ(box.pmax, Point3(2.5f, 2.5f, 5.0f));
    } else {
      // Holds for both other meshes: the cube ends at x = 1, and the card starts at -1 with an
      // edge of 2.
      EXPECT_EQ(box.pmax.x, 1.0f);
    }
    // A mesh taken from a node is rendered by that node.
    EXPECT_EQ(c->newRenderInstance(clip, &f.core, 1), nullptr);
    // Begins run render first and frame second, and the ends below come in reverse.
    c->renderBegin(0, &f.core);
    c->frameBegin(0, &f.core);
    EXPECT_EQ(c->shader.active, k.valid ? 1 : 0);
    EXPECT_EQ(c->shader.tree != nullptr, k.valid);
    EXPECT_EQ(c->shader.clipMeshRenderId, k.valid ? 7 : -1);
    if (k.valid) {
      EXPECT_EQ(c->shader.operation, 0);
    }
    int found = 0;
    for (const auto& m : f.log.messages())
      if (k.message && m.text == k.message) {
        EXPECT_EQ(m.level, 19998);
        found++;
      }
    // Counts instead of just looking, so that a message logged twice fails as well. The closed
    // cube must not log either text listed here, and for it k.message is null.
    EXPECT_EQ(found, k.message ? 1 : 0);
    c->frameEnd(&f.core);
    c->renderEnd(&f.core);
    // The end of the render must leave the shader in no registry or chain.
    EXPECT_EQ(c->shader.registered(), false);
    clip->Delete(0);
    source->Delete(0);
  }
}

// The stored mesh renders under the clipper's node and cuts there: a ball
// through a stored cube loses what lies inside the cube.
TEST(KaloClipper, TheStoredMeshRendersUnderTheClipperAndCutsThere) {
  // Renders the same scene twice, without and with the shader registered, and sorts the ball's
  // shaded points by whether they lie in the cube's volume.
  KaloClipper* c = fresh();
  INode* self = GetCOREInterface()->CreateObjectNode(c);
  self->SetRenderID(3);
  auto* cube = new TriObject();
  {
    INode* tmp = meshNode(u"tmp", KUtils::testing::makeBox({-0.5f, -2, -0.5f}, {0.5f, 0, 0.5f}, false));
    // Copies the mesh out of a temporary node, so that the object to be stored belongs to no node
    // when that one is deleted.
    cube->GetMesh() = static_cast<TriObject*>(tmp->GetObjectRef())->GetMesh();
    tmp->Delete(0);
  }
  c->ReplaceReference(1, cube);
  c->GetParamBlock(0)->SetValue(enable_mesh_mode, 0, 1);
  ASSERT_TRUE(c->meshMode(0));

  KUtils::testing::RenderSetup f{1};
  KUtils::testing::TestLambertMtl box, ball;
  // Atomic because the callbacks run on the render threads.
  std::atomic<int> boxSeen{0}, ballInside{0}, ballOutside{0};
  box.onGetBSDF = [&](KUtils::KaloContext& rc) {
    if (rc.rayDepth == 0 && !(rc.rayFlags & 0x8)) boxSeen++;
  };
  ball.onGetBSDF = [&](KUtils::KaloContext& rc) {
    // Counts first hits alone: deeper rays and those with flag 0x8 would reach parts of the ball
    // that say nothing about the cut.
    if (rc.rayDepth > 0 || (rc.rayFlags & 0x8)) return;
    // The cube spans -0.5 to 0.5 in x and z and -2 to 0 in y. Its far end at y = -2 needs no test,
    // since the ball of radius 1 stops at -1.
    const KUtils::Vector p = rc.getHitPoint();
    (std::fabs(p.x) < 0.5f && std::fabs(p.z) < 0.5f && p.y < 0.0f ? ballInside : ballOutside)++;
  };
  KUtils::KaloObjectDesc d;
  d.shadeable = f.shadeable(&ball);
  d.renderId = 8;
  const double centre[3] = {0, 0, 0};
  f.scene.addSphere(centre, 1.0, d);
  f.core.getSettings().giOn = 0;
  // Looks along +y from y = -6, so the cube's face at y = -2 stands before the middle of the ball.
  f.scene.camera.setup(KUtils::Vector(0, -6, 0), KUtils::Vector(0, 1, 0), KUtils::Vector(0, 0, 1), 0.45f, 24, 24);

  KUtils::KRenderInstance* inst = c->newRenderInstance(self, &f.core, 3);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(c->newRenderInstance(self, &f.core, 4), nullptr);  // one per render
  // Gives the cube a material of its own, so that its hits are counted apart from the ball's.
  inst->shadeable = f.shadeable(&box);
  c->renderBegin(0, &f.core);
  inst->renderBegin(0, &f.core);
  c->frameBegin(0, &f.core);
  inst->frameBegin(0, &f.core);
  inst->compileGeometry(&f.core, f.scene);
  EXPECT_EQ(c->shader.active, 1);
  EXPECT_EQ(c->shader.clipMeshRenderId, 3);
  ASSERT_NE(c->shader.tree, nullptr);

  // Uncut, the cube is seen in front of the ball.
  ASSERT_FALSE(f.render(24, 24).empty());
  EXPECT_GT(boxSeen.load(), 0);
  EXPECT_GT(ballOutside.load(), 0);
  // Starts the counts anew, so that the second render is judged by itself.
  boxSeen = ballInside = ballOutside = 0;
  c->shader.registerWith(*f.core.getSequenceData());
  ASSERT_FALSE(f.render(24, 24).empty());
  // Takes the shader out of the sequence data before the frame and the instances are torn down.
  c->shader.withdraw();
  EXPECT_EQ(ballInside.load(), 0);
  // Something must be left of the ball: removing every hit would also give zero points inside.
  EXPECT_GT(ballOutside.load(), 0);

  inst->frameEnd(&f.core);
  c->frameEnd(&f.core);
  inst->renderEnd(&f.core);
  c->renderEnd(&f.core);
  c->deleteRenderInstance(inst);
  self->Delete(0);
}

}  // namespace
}  // namespace KaloClipperPlugin

namespace KaloClipperPlugin {
namespace {

// A mesh that references the clipper: picking its node would make a loop.
class DependentMesh final : public TriObject {
 public:
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? on : nullptr; }
  // ReplaceReference stores its target through this method, so keeping it here is what makes the
  // dependency on the clipper real. Other indices are ignored.
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) on = t;
  }
  RefTargetHandle on = nullptr;
};

// A clipper in the scene with its rollout open, and a cube to pick.
struct Picking {
  // The members are built in this order: the node needs the clipper object to exist.
  KaloClipper* c = fresh();
  INode* self = GetCOREInterface()->CreateObjectNode(c);
  INode* cube = meshNode(u"cube to pick", KUtils::testing::makeBox({-1, -1, -1}, {1, 1, 1}, false));
  IObjParam* ip = static_cast<IObjParam*>(GetCOREInterface());
  Picking() {
    Matrix3 tm;
    // Turned and moved away from the origin, so that a clipper taking over the cube's place is
    // seen to move.
    tm.RotateZ(0.3f);
    tm.SetTrans(Point3(4.0f, 5.0f, 6.0f));
    cube->SetNodeTM(0, tm);
    // Opens the rollout, which the button tests reach through paramMap.
    c->BeginEditParams(ip, 0, nullptr);
    c->GetParamBlock(0)->SetValue(enable_mesh_mode, 0, 1);
  }
  ~Picking() {
    c->EndEditParams(ip, 0, nullptr);
    // Tests in which the pick deletes the cube set the pointer to null, so that it is not deleted
    // twice.
    if (cube) cube->Delete(0);
    self->Delete(0);
  }
};

// A replacing pick stores the picked object in the clipper, moves the clipper to the node's place
// and removes the node. The source parameter stays empty, because the mesh is now the clipper's
// own.
TEST(KaloClipperPicking, ReplaceOnPickMovesTheClipperAndTakesTheObject) {
  Picking s;
  // Object and transform are read beforehand, as the node is gone after the click.
  Object* object = s.cube->GetObjectRef();
  const Matrix3 where = s.cube->GetNodeTM(0);
  EXPECT_EQ(s.c->pickCaption(0), MSTR(u"Pick mesh"));
  s.c->startPicking();
  ASSERT_NE(GetCurPickMode(), nullptr);
  EXPECT_TRUE(ClickNode(s.cube));
  s.cube = nullptr;                      // deleted by the pick
  EXPECT_EQ(GetCurPickMode(), nullptr);  // one pick ends the mode
  EXPECT_EQ(s.c->storedMesh(), object);
  EXPECT_EQ(s.c->GetParamBlock(0)->GetINode(mesh_source, 0), nullptr);
  EXPECT_TRUE(s.c->meshMode(0));
  EXPECT_EQ(s.self->GetNodeTM(0).GetTrans(), where.GetTrans());
  // With no node left to name, the button shows the name of the object.
  EXPECT_EQ(s.c->pickCaption(0), MSTR(object->GetObjectName()));
  EXPECT_EQ(theHold.UndoName(0), MSTR(u"Pick KaloClipper mesh"));
  EXPECT_EQ(s.c->NumPipeBranches(), 1);
  EXPECT_EQ(s.c->GetPipeBranch(0), object);
  // Mesh mode's bounds are the stored cube's.
  Box3 box;
  s.c->GetLocalBoundBox(0, nullptr, nullptr, box);
  EXPECT_EQ(box.pmin, Point3(-1.0f, -1.0f, -1.0f));
  EXPECT_EQ(box.pmax, Point3(1.0f, 1.0f, 1.0f));

  // Extract: a node that shares the stored object, at the clipper's place.
  INode* made = s.c->extractMesh(0);
  ASSERT_NE(made, nullptr);
  // Extraction shares the object rather than copying it, so clipper and new node hold the same
  // mesh.
  EXPECT_EQ(made->GetObjectRef(), object);
  EXPECT_EQ(s.c->storedMesh(), object);
  EXPECT_EQ(made->GetNodeTM(0).GetTrans(), s.self->GetObjectTM(0).GetTrans());
  EXPECT_EQ(theHold.UndoName(0), MSTR(u"Extract KaloClipper shape"));
  made->Delete(0);
}

// Without replacing, the cube stays in the scene and is only referred to by mesh_source; the
// button then shows the node's name.
TEST(KaloClipperPicking, WithoutReplaceThePickIsTheSourceAndUndoForgetsIt) {
  Picking s;
  s.c->GetParamBlock(0)->SetValue(mesh_replaceOnPick, 0, 0);
  s.c->startPicking();
  EXPECT_TRUE(ClickNode(s.cube));
  EXPECT_EQ(s.c->GetParamBlock(0)->GetINode(mesh_source, 0), s.cube);
  EXPECT_EQ(s.c->storedMesh(), nullptr);
  EXPECT_EQ(s.c->pickCaption(0), MSTR(u"cube to pick"));
  EXPECT_EQ(s.c->extractMesh(0), nullptr);  // nothing stored
  // Makes sure the newest undo step is the pick, otherwise the undo below would take back
  // something else.
  ASSERT_EQ(theHold.UndoName(0), MSTR(u"Pick KaloClipper mesh"));
  EXPECT_TRUE(theHold.Undo());
  EXPECT_EQ(s.c->GetParamBlock(0)->GetINode(mesh_source, 0), nullptr);
}

TEST(KaloClipperPicking, NodesThatCannotBeCutWithOrDependOnTheClipperAreRefused) {
  Picking s;
  auto* dependent = new DependentMesh();
  // Given the cube's valid mesh, so that the loop through the clipper is the one thing left to
  // refuse it for.
  dependent->GetMesh() = static_cast<TriObject*>(s.cube->GetObjectRef())->GetMesh();
  dependent->ReplaceReference(0, s.c);
  INode* loop = GetCOREInterface()->CreateObjectNode(dependent);
  EXPECT_TRUE(s.c->acceptsMeshSource(s.cube, 0));
  EXPECT_FALSE(s.c->acceptsMeshSource(loop, 0));
  EXPECT_FALSE(s.c->acceptsMeshSource(s.self, 0));  // not a mesh
  s.c->startPicking();
  EXPECT_FALSE(ClickNode(loop));
  EXPECT_NE(GetCurPickMode(), nullptr);  // still picking
  EXPECT_EQ(s.c->GetParamBlock(0)->GetINode(mesh_source, 0), nullptr);
  // A refused click does not end the mode, so it is ended by hand before the fixture closes the
  // rollout.
  ClearPickMode(s.ip);
  loop->Delete(0);
}

// Counts the changes the clipper tells its dependents of.
class Watcher final : public ReferenceMaker {
 public:
  // Registers as a dependent of the target; change messages reach NotifyRefChanged only through
  // such a reference.
  explicit Watcher(ReferenceTarget* t) { ReplaceReference(0, t, FALSE); }
  ~Watcher() override { DeleteAllRefs(); }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return target; }
  void SetReference(int, RefTargetHandle t) override { target = t; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID& part, RefMessage msg, BOOL) override {
    // Counts just the messages about the whole object, so that narrower notices do not disturb the
    // totals.
    if (msg == REFMSG_CHANGE && part == PART_ALL) ++changes;
    return REF_SUCCEED;
  }
  int changes = 0;
  RefTargetHandle target = nullptr;
};

// Follows the rollout through one full use: the buttons' state by mode, the pick from its button,
// then extraction and its undo.
TEST(KaloClipperRollout, ThePickButtonChecksInTheActiveCommandColourAndTheButtonsFollowTheModeAndMesh) {
  Picking s;
  ASSERT_NE(s.c->paramMap, nullptr);
  const HWND page = s.c->paramMap->GetHWnd();
  const HWND pick = GetDlgItem(page, kPickButtonId), extract = GetDlgItem(page, kExtractButtonId);
  ASSERT_NE(pick, nullptr);
  ASSERT_NE(extract, nullptr);
  EXPECT_TRUE(hostdriver::ButtonIsCheckType(pick));
  EXPECT_EQ(hostdriver::ButtonHighlight(pick), ColorMan()->GetColor(kActiveCommand));
  // Guards the comparison above: two colours that were both left at 0 would match as well.
  EXPECT_NE(hostdriver::ButtonHighlight(pick), COLORREF(0));
  EXPECT_EQ(hostdriver::ButtonText(pick), u"Pick mesh");
  EXPECT_EQ(hostdriver::ButtonText(GetDlgItem(page, kExcludeButtonId)), u"Exclude...");
  // Mesh mode on (the fixture): picking and its option work, nothing to extract.
  EXPECT_TRUE(IsWindowEnabled(pick));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, 1013)));
  // Mesh mode alone is not enough for extraction; it needs a stored mesh, which the pick further
  // down supplies.
  EXPECT_FALSE(IsWindowEnabled(extract));
  s.c->GetParamBlock(0)->SetValue(enable_mesh_mode, 0, 0);
  EXPECT_FALSE(IsWindowEnabled(pick));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 1013)));
  s.c->GetParamBlock(0)->SetValue(enable_mesh_mode, 0, 1);
  EXPECT_TRUE(IsWindowEnabled(pick));

  // The button's click enters the pick mode, checked while it runs.
  Object* object = s.cube->GetObjectRef();
  win32::Click(pick);
  ASSERT_NE(GetCurPickMode(), nullptr);
  EXPECT_TRUE(hostdriver::ButtonChecked(pick));
  EXPECT_TRUE(ClickNode(s.cube));
  s.cube = nullptr;
  EXPECT_EQ(GetCurPickMode(), nullptr);
  EXPECT_FALSE(hostdriver::ButtonChecked(pick));
  EXPECT_EQ(hostdriver::ButtonText(pick), std::u16string(object->GetObjectName()));
  EXPECT_TRUE(IsWindowEnabled(extract));

  // Extraction from its button, undone as one step.
  INode* root = GetCOREInterface()->GetRootNode();
  // The new node is appended to the root's children, so the old count is its index.
  const int count = root->NumberOfChildren();
  win32::Click(extract);
  ASSERT_EQ(root->NumberOfChildren(), count + 1);
  INode* made = root->GetChildNode(count);
  EXPECT_EQ(made->GetObjectRef(), object);
  ASSERT_EQ(theHold.UndoName(0), MSTR(u"Extract KaloClipper shape"));
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(root->NumberOfChildren(), count);
  // Undo takes back the new node only; the mesh stays stored in the clipper.
  EXPECT_EQ(s.c->storedMesh(), object);
}

TEST(KaloClipperRollout, ExcludeEditsTheListWithoutTheShadowOptionAndTellsOnlyWhenConfirmed) {
  Picking s;
  // Declared after the fixture and so destroyed before it, while the clipper it refers to still
  // exists.
  Watcher w(s.c);
  const HWND page = s.c->paramMap->GetHWnd();
  std::vector<bool> shadowOption;
  // The dialog is modal and the click returns when it closes, so what is to happen inside has to
  // be queued first: note the state of the shadow option, then pick the cube and finish with the
  // given button.
  auto run = [&](int finish) {
    win32::QueueUserAction(
        [&] { shadowOption.push_back(IsWindowEnabled(GetDlgItem(win32::ModalDialog(), IDC_EXCL_SHADOW)) != FALSE); });
    KUtils::testing::queueExcludePick(u"cube to pick", finish);
    win32::Click(GetDlgItem(page, kExcludeButtonId));
  };
  // Cancelled after a node was picked: neither the list nor the dependents may notice.
  run(IDCANCEL);
  EXPECT_EQ(w.changes, 0);
  EXPECT_EQ(s.c->exclList().Count(), 0);
  run(IDOK);
  EXPECT_EQ(w.changes, 1);
  ASSERT_EQ(s.c->exclList().Count(), 1);
  EXPECT_EQ(s.c->exclList()[0], s.cube);
  // One entry for each time the dialog opened, with the shadow option greyed out in both.
  EXPECT_EQ(shadowOption, (std::vector<bool>{false, false}));
  win32::ClearUserActions();
}

// Undo of a pick that replaced the picked node: the node is back in the
// scene with its object, the clipper back where it was, nothing stored;
// redo takes the node away again.
TEST(KaloClipperPicking, UndoOfAReplacingPickBringsThePickedNodeBack) {
  Picking s;
  // Starts from an empty history, so that a single undo covers the pick and nothing earlier.
  theHold.ClearUndoHistory();
  INode* cube = s.cube;
  Object* object = cube->GetObjectRef();
  const Point3 clipperAt = s.self->GetNodeTM(0).GetTrans();
  s.c->pickMeshSource(cube, 0);
  // Out of the scene but not destroyed: the node has no parent, yet the pointer must stay usable
  // for the undo.
  ASSERT_EQ(cube->GetParentNode(), nullptr);
  ASSERT_EQ(s.c->storedMesh(), object);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(cube->GetParentNode(), GetCOREInterface()->GetRootNode());
  EXPECT_EQ(cube->GetObjectRef(), object);
  EXPECT_EQ(s.c->storedMesh(), nullptr);
  EXPECT_EQ(s.c->GetParamBlock(0)->GetINode(mesh_source, 0), nullptr);
  EXPECT_EQ(s.self->GetNodeTM(0).GetTrans(), clipperAt);
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(cube->GetParentNode(), nullptr);
  EXPECT_EQ(s.c->storedMesh(), object);
  // Brings the cube back once more, because the fixture deletes it at the end as a node in the
  // scene.
  ASSERT_TRUE(theHold.Undo());
  theHold.ClearUndoHistory();
}

}  // namespace
}  // namespace KaloClipperPlugin

namespace KaloClipperPlugin {
namespace {

// The texts a clipper's icon draws and its world box in a perspective view.
struct Drawn {
  std::vector<GWDrawCall> texts;
  // The render limits in force when each line segment was drawn.
  std::vector<DWORD> segmentLimits;
  Box3 world;
  DWORD limitsAfter = 0;
};
// Draws into a fresh 320 by 240 view with the given limits and sorts the recorded calls, so that
// calls from an earlier drawing cannot mix in.
Drawn drawClipper(KaloClipper* c, INode* node, DWORD limits = GW_Z_BUFFER | GW_ILLUM | GW_FLAT) {
  ViewExp vpt;
  vpt.SetView(VIEW_PERSP_USER, Matrix3(), true, 45.0f, 320, 240);
  vpt.getGW()->setRndLimits(limits);
  Drawn d;
  EXPECT_EQ(c->Display(0, node, &vpt, 0), 0);
  for (const GWDrawCall& call : vpt.getGW()->calls()) {
    if (call.kind == GWDrawCall::Text) d.texts.push_back(call);
    if (call.kind == GWDrawCall::Segment) d.segmentLimits.push_back(call.rndLimits);
  }
  // Read after Display, to show whether the limits were put back.
  d.limitsAfter = vpt.getGW()->getRndLimits();
  c->GetWorldBoundBox(0, node, &vpt, d.world);
  return d;
}

TEST(KaloClipper, TheIconShowsTheNodesNameAndAlwaysKeepsItsMargin) {
  KaloClipper* c = fresh();
  INode* node = GetCOREInterface()->CreateObjectNode(c);
  Matrix3 tm;
  // Puts the icon 800 units down the view axis, which projects its origin to the centre of the
  // window.
  tm.SetTrans(Point3(0.0f, 0.0f, -800.0f));
  node->SetNodeTM(0, tm);
  node->SetName(u"cut");
  const Drawn on = drawClipper(c, node);
  ASSERT_EQ(on.texts.size(), 2u) << "black, then white";
  EXPECT_EQ(on.texts[0].text, u"cut");
  EXPECT_EQ(on.texts[0].color, Point3(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(on.texts[1].color, Point3(1.0f, 1.0f, 1.0f));
  ASSERT_EQ(on.texts[0].screen.size(), 1u);
  ASSERT_EQ(on.texts[1].screen.size(), 1u);
  // The white text sits one pixel left of and above the black one, which then shows as its shadow.
  EXPECT_EQ(on.texts[1].screen[0].x, on.texts[0].screen[0].x - 1);
  EXPECT_EQ(on.texts[1].screen[0].y, on.texts[0].screen[0].y - 1);
  // Centred on the origin's window position (the view's centre here).
  SIZE size{0, 0};
  // A second view with the same settings measures the text. Half of its width is taken from the
  // centre, 320 / 2 = 160.
  ViewExp probe;
  probe.SetView(VIEW_PERSP_USER, Matrix3(), true, 45.0f, 320, 240);
  probe.getGW()->getTextExtents(u"cut", &size);
  EXPECT_EQ(on.texts[0].screen[0].x, 160 - int(size.cx) / 2);
  c->GetParamBlock(0)->SetValue(iconTextOn, 0, 0);
  const Drawn off = drawClipper(c, node);
  EXPECT_TRUE(off.texts.empty());
  // The box keeps room for the name even when it is not drawn, so switching the text leaves the
  // bounds unchanged.
  EXPECT_EQ(off.world.pmin, on.world.pmin);
  EXPECT_EQ(off.world.pmax, on.world.pmax);
  // A long name widens the box beyond the icon's own corners.
  node->SetName(std::u16string(400, u'W').c_str());
  const Drawn wide = drawClipper(c, node);
  EXPECT_LT(wide.world.pmin.x, on.world.pmin.x);
  EXPECT_GT(wide.world.pmax.z, on.world.pmax.z);
  node->Delete(0);
}

// In mesh mode the window's limits are masked down to the Z buffer bit while drawing: from four
// flags one is left, and from GW_ILLUM alone nothing.
TEST(KaloClipper, MeshModeDrawsWithOnlyTheZBufferKept) {
  KaloClipper* c = fresh();
  INode* node = GetCOREInterface()->CreateObjectNode(c);
  INode* cube = meshNode(u"cube", KUtils::testing::makeBox({-1, -1, -1}, {1, 1, 1}, false));
  Mesh& edges = static_cast<TriObject*>(cube->GetObjectRef())->GetMesh();
  // Marks all edges visible, so that the drawing cannot come out empty because of hidden edges.
  for (int f = 0; f < edges.getNumFaces(); f++) edges.faces[f].setEdgeVisFlags(1, 1, 1);
  IParamBlock2* pb = c->GetParamBlock(0);
  pb->SetValue(enable_mesh_mode, 0, 1);
  pb->SetValue(mesh_source, 0, cube);
  ASSERT_TRUE(c->meshMode(0));
  const DWORD limits = GW_Z_BUFFER | GW_ILLUM | GW_FLAT | GW_TEXTURE;
  const Drawn d = drawClipper(c, node, limits);
  // The loop that follows would pass without checking anything if no segment had been drawn.
  ASSERT_FALSE(d.segmentLimits.empty());
  for (DWORD l : d.segmentLimits) EXPECT_EQ(l, DWORD(GW_Z_BUFFER));
  EXPECT_EQ(d.limitsAfter, limits) << "the window's limits come back";
  const Drawn without = drawClipper(c, node, GW_ILLUM);
  for (DWORD l : without.segmentLimits) EXPECT_EQ(l, DWORD(0));
  cube->Delete(0);
  node->Delete(0);
}

TEST(KaloClipperPicking, TheOperationIsADropDownAndTheOptionsEnableWhatTheyGovern) {
  Picking s;
  ASSERT_NE(s.c->paramMap, nullptr);
  const HWND page = s.c->paramMap->GetHWnd();
  // Reads one entry's text into a zeroed buffer, so that a failed message yields an empty string
  // and fails the comparison.
  auto entry = [](HWND combo, int i) {
    char16_t buf[64] = {};
    SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    return std::u16string(buf);
  };
  IParamBlock2* pb = s.c->GetParamBlock(0);
  const HWND combo = GetDlgItem(page, 1012);
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(entry(combo, 0), u"Intersection");
  EXPECT_EQ(entry(combo, 1), u"Subtraction");
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1) << "Subtraction by default";
  // Checks the link both ways: a choice in the list writes the parameter, and a value set on the
  // parameter moves the list.
  win32::PickComboEntry(combo, 0);
  EXPECT_EQ(pb->GetInt(invert_inside, 0), 0);
  pb->SetValue(invert_inside, 0, 1);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  struct Case {
    int useObject, setId, meshMode;
    // The states expected: the switch for the ID follows useObjMtl, the ID itself needs both
    // options, and the operation follows mesh mode. In the case 0, 1, 0 the ID stays disabled
    // although its switch is set.
    bool setIdOn, idOn, operationOn;
  } cases[] = {
      {0, 0, 0, false, false, false}, {1, 0, 0, true, false, false}, {1, 1, 0, true, true, false},
      {0, 1, 0, false, false, false}, {0, 0, 1, false, false, true}, {1, 1, 1, true, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.useObject) + std::to_string(k.setId) + std::to_string(k.meshMode));
    pb->SetValue(useObjMtl, 0, k.useObject);
    pb->SetValue(setMaterialID, 0, k.setId);
    pb->SetValue(enable_mesh_mode, 0, k.meshMode);
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(page, 1005)) != 0, k.setIdOn);
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(page, 1006)) != 0, k.idOn);
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(page, 1012)) != 0, k.operationOn);
  }
}

}  // namespace
}  // namespace KaloClipperPlugin
