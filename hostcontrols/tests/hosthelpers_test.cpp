/*
 * Exercises four host helpers: finding the renderer's progress callback, finding a parameter by
 * name, collecting scene nodes and reading quiet mode. The tests put fakes into state that the
 * whole process shares, such as the class directory, the current renderer and the scene root, then
 * call a helper and compare what comes back. That state outlives a test while several of the fakes
 * are locals, so old values are saved first and put back at the end. In the callback test the
 * steps build on one another, so their order matters.
 */
#include "hostcontrols/hosthelpers.h"

#include <gtest/gtest.h>

#include <vector>

#include "max/max.h"
#include "win32/module.h"

namespace {

// A descriptor that can be registered but makes nothing. Instances differ in class ID and module,
// so two of them can share an ID and still report different modules.
class FakeRendererDesc : public ClassDesc {
 public:
  FakeRendererDesc(Class_ID id, HINSTANCE module) : id_(id), module_(module) {}
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return u"Fake renderer"; }
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  Class_ID ClassID() override { return id_; }
  const MCHAR* Category() override { return u""; }
  HINSTANCE HInstance() override { return module_; }

 private:
  Class_ID id_;
  HINSTANCE module_;
};

int calls = 0;
char firstLog;
// The result is an address to compare with, not an object: it points at a single char and must not
// be called through.
KUtils::ProgressCallback* answerOf(char* c) { return reinterpret_cast<KUtils::ProgressCallback*>(c); }
KUtils::ProgressCallback* nullGetter() {
  calls++;
  return nullptr;
}
KUtils::ProgressCallback* firstGetter() {
  calls++;
  return answerOf(&firstLog);
}

constexpr const char* kExport = "?getKaloProgressCallback@KUtils@@YAPEAVProgressCallback@1@XZ";

TEST(FindRendererProgressCallback, OnlyThroughTheRenderersModule) {
  Interface* ip = GetCOREInterface();
  ClassDesc* before = ip->GetCurrentRendererClassDesc();
  HMODULE empty = win32::RegisterVirtualModule("kalo_fake_renderer_a.dlr");
  HMODULE offering = win32::RegisterVirtualModule("kalo_fake_renderer_b.dlr");
  win32::AddProcAlias(offering, kExport, reinterpret_cast<FARPROC>(&firstGetter));
  FakeRendererDesc ours(Class_ID(0x73bab286, 0x77f8fd0c), empty);
  FakeRendererDesc other(Class_ID(0x73bab286, 0x77f8fd0d), offering);

  // Not in the class directory yet, then in it without the export.
  ip->SetCurrentRendererClassDesc(&ours);
  EXPECT_EQ(findRendererProgressCallback(), nullptr);
  ASSERT_TRUE(ClassDirectory::GetInstance().AddClass(&ours, MSTR(u"kalo_fake_renderer_a.dlr")));
  EXPECT_EQ(findRendererProgressCallback(), nullptr);
  // A null answer of the export is not kept.
  win32::AddProcAlias(empty, kExport, reinterpret_cast<FARPROC>(&nullGetter));
  calls = 0;
  EXPECT_EQ(findRendererProgressCallback(), nullptr);
  EXPECT_EQ(findRendererProgressCallback(), nullptr);
  EXPECT_EQ(calls, 2);
  // answering, below, carries the same class ID, so ours leaves the directory first and the ID
  // leads to one entry.
  ClassDirectory::GetInstance().RemoveClass(&ours);
  FakeRendererDesc answering(Class_ID(0x73bab286, 0x77f8fd0c), offering);
  ASSERT_TRUE(ClassDirectory::GetInstance().AddClass(&answering, MSTR(u"kalo_fake_renderer_b.dlr")));
  calls = 0;
  // The current renderer is still ours, whose own module answers null. The pointer comes from
  // offering, so the helper reaches the module through the directory entry with that class ID, not
  // through the current descriptor.
  EXPECT_EQ(findRendererProgressCallback(), answerOf(&firstLog));
  EXPECT_EQ(findRendererProgressCallback(), answerOf(&firstLog));
  EXPECT_EQ(calls, 1);  // kept

  // Another renderer current: null, though an answer was kept.
  ip->SetCurrentRendererClassDesc(&other);
  // other reports a module that does export the getter, but it was not added to the directory, so
  // its module is not asked either.
  EXPECT_EQ(findRendererProgressCallback(), nullptr);
  ip->SetCurrentRendererClassDesc(nullptr);
  EXPECT_EQ(findRendererProgressCallback(), nullptr);

  ClassDirectory::GetInstance().RemoveClass(&answering);
  ip->SetCurrentRendererClassDesc(before);
  win32::UnregisterVirtualModule(empty);
  win32::UnregisterVirtualModule(offering);
}

ReferenceTarget* create(const MCHAR* className) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClassByName(className);
  // Unknown names give null. Create returns a void pointer, which dynamic_cast cannot take, so it
  // is first cast to Animatable.
  if (!cd) return nullptr;
  return dynamic_cast<ReferenceTarget*>(static_cast<Animatable*>(cd->Create(FALSE)));
}

TEST(FindParamBlockParam, ByInternalName) {
  ReferenceTarget* sphere = create(u"Sphere");
  ASSERT_NE(sphere, nullptr);
  IParamBlock2* block = nullptr;
  int id = 99;
  ASSERT_EQ(findParamBlockParam(u"radius", sphere, block, id), 1);
  EXPECT_EQ(block, sphere->GetParamBlock(0));
  // The helper gives back the parameter's ID, not its index, so the index found by name is
  // converted before comparing.
  EXPECT_EQ(id, block->IndextoID(block->GetDesc()->NameToIndex(u"radius")));
  block = nullptr;
  EXPECT_EQ(findParamBlockParam(u"no such parameter", sphere, block, id), 0);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(findParamBlockParam(nullptr, sphere, block, id), 0);
  sphere->DeleteMe();
}

// A helper whose base object answers interface 0x1234 and nothing else.
class Marked : public HelperObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x7e57a001, 0x2); }
  void* GetInterface(ULONG id) override { return id == 0x1234 ? this : nullptr; }
  RefTargetHandle Clone(RemapDir& remap) override {
    auto* h = new Marked();
    remap.AddEntry(this, h);
    return h;
  }
};

// root -> a (box) -> b (marked helper)
//      -> c (no object) -> d (sphere)
TEST(CollectNodesByClass, DepthFirstWithFilters) {
  Interface* ip = GetCOREInterface();
  INode* oldRoot = ip->GetRootNode();
  INode root;
  root.SetIsRootNode(TRUE);
  ip->SetRootNode(&root);
  INode* a = new INode();
  INode* b = new INode();
  INode* c = new INode();
  INode* d = new INode();
  root.AttachChild(a, FALSE);
  a->AttachChild(b, FALSE);
  root.AttachChild(c, FALSE);
  c->AttachChild(d, FALSE);
  a->SetObjectRef(dynamic_cast<Object*>(create(u"Box")));
  b->SetObjectRef(new Marked());
  d->SetObjectRef(dynamic_cast<Object*>(create(u"Sphere")));

  struct Case {
    const char* what;
    bool filtered;
    // Holds either a kNodeFilter constant and its value or, as in the last case, the two parts of
    // a class ID.
    std::uint32_t filter[2];
    std::vector<INode*> want;
  } cases[] = {
      {"no filter", false, {0, 0}, {&root, a, b, c, d}},
      {"geometry", true, {kNodeFilterSuperClass, GEOMOBJECT_CLASS_ID}, {a, d}},
      {"helpers", true, {kNodeFilterSuperClass, HELPER_CLASS_ID}, {b}},
      {"interface", true, {kNodeFilterInterface, 0x1234}, {b}},
      {"other interface", true, {kNodeFilterInterface, 0x1235}, {}},
      {"sphere class", true, {SPHERE_CLASS_ID.PartA(), SPHERE_CLASS_ID.PartB()}, {d}},
  };
  // In the geometry case c is left out for want of an object, yet d below it is found: a node that
  // fails the filter does not end the descent.
  for (const Case& k : cases) {
    Tab<INode*> nodes;
    // With three stale entries in place, a helper that appended would give 3 nodes instead of 0 in
    // the case that matches none.
    nodes.SetCount(3);  // emptied first
    collectNodesByClass(nodes, k.filtered ? k.filter : nullptr);
    ASSERT_EQ(nodes.Count(), static_cast<int>(k.want.size())) << k.what;
    for (int i = 0; i < nodes.Count(); i++) EXPECT_EQ(nodes[i], k.want[static_cast<size_t>(i)]) << k.what << " " << i;
  }
  ip->SetRootNode(oldRoot);
}

TEST(IsQuietMode, FollowsTheHost) {
  Interface* ip = GetCOREInterface();
  const BOOL before = ip->GetQuietMode();
  ip->SetQuietMode(FALSE);
  EXPECT_FALSE(isQuietMode());
  ip->SetQuietMode(TRUE);
  EXPECT_TRUE(isQuietMode());
  ip->SetQuietMode(before);
}

}  // namespace
