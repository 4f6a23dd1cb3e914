// The node rollout's logic: gizmo and light lists, the per-gizmo fade-out
// controls and their edits, removing entries, and the pickers' tests.
#include <gtest/gtest.h>

#include <vector>

#include "environmentfog.h"
#include "foglists.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/light.h"
#include "max/scene/object.h"

namespace {

using namespace KaloFog;

INode* nodeOf(SClass_ID sc, Class_ID id, const MCHAR* name) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(sc, id);
  if (!cd) return nullptr;
  INode* n = GetCOREInterface()->CreateObjectNode(static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE))));
  n->SetName(name);
  return n;
}
INode* boxGizmo(const MCHAR* name) { return nodeOf(HELPER_CLASS_ID, kBoxGizmoClassId, name); }

struct Fog {
  KaloEnvironmentFog* fog = new KaloEnvironmentFog();
  ~Fog() { fog->DeleteMe(); }
  float entry(int d) { return fog->nodeBlock->GetFloat(per_gizmo_fadeout, 0, d); }
  int count(ParamID id) { return fog->nodeBlock->Count(id); }
};

TEST(FogLists, FogHeightAppliesOnlyWithoutGizmos) {
  Fog f;
  EXPECT_TRUE(fogHeightEnabled(*f.fog));
  INode* a = boxGizmo(u"a");
  ASSERT_TRUE(pickGizmo(*f.fog, a));
  EXPECT_FALSE(fogHeightEnabled(*f.fog));
  removeGizmos(*f.fog, {0});
  EXPECT_TRUE(fogHeightEnabled(*f.fog));
}

TEST(FogLists, OneGizmosFadeoutTogglesAndKeepsItsRadius) {
  Fog f;
  ASSERT_TRUE(pickGizmo(*f.fog, boxGizmo(u"a")));
  f.fog->nodeBlock->SetValue(per_gizmo_fadeout, 0, -6.0f, 0);
  FadeoutControls c = fadeoutControls(*f.fog, {0});
  EXPECT_EQ(c.check, 0);
  EXPECT_TRUE(c.checkEnabled);
  EXPECT_TRUE(c.radiusShown);
  EXPECT_FALSE(c.radiusEnabled);
  EXPECT_EQ(c.radius, 5.0f);
  EXPECT_EQ(toggleFadeouts(*f.fog, {0}, 1), 1);
  EXPECT_EQ(f.entry(0), 5.0f);
  c = fadeoutControls(*f.fog, {0});
  EXPECT_EQ(c.check, 1);
  EXPECT_TRUE(c.radiusEnabled);
  EXPECT_EQ(c.radius, 5.0f);
  EXPECT_EQ(toggleFadeouts(*f.fog, {0}, 0), 0);
  EXPECT_EQ(f.entry(0), -6.0f);
  // Any number of toggles keeps the radius.
  for (int k = 0; k < 6; k++) toggleFadeouts(*f.fog, {0}, k % 2);
  EXPECT_EQ(f.entry(0), 5.0f);
  // The spinner's value turns the gizmo's own fade-out on.
  setGizmoFadeout(*f.fog, 0, 7.5f);
  EXPECT_EQ(f.entry(0), 7.5f);
  // Nothing selected: nothing to edit.
  c = fadeoutControls(*f.fog, {});
  EXPECT_FALSE(c.checkEnabled);
  EXPECT_FALSE(c.radiusShown);
  EXPECT_EQ(c.check, 0);
}

TEST(FogLists, SeveralGizmosShareTheThirdStateAndToggleTogether) {
  Fog f;
  for (const MCHAR* n : {u"a", u"b", u"c"}) ASSERT_TRUE(pickGizmo(*f.fog, boxGizmo(n)));
  f.fog->nodeBlock->SetValue(per_gizmo_fadeout, 0, 3.0f, 0);   // own, 3
  f.fog->nodeBlock->SetValue(per_gizmo_fadeout, 0, -9.0f, 2);  // off, remembers 8
  const FadeoutControls c = fadeoutControls(*f.fog, {0, 2});
  EXPECT_EQ(c.check, 2);
  EXPECT_FALSE(c.radiusShown);
  EXPECT_FALSE(c.radiusEnabled);
  // A click from the third state leaves the box unchecked: both off, each
  // remembering its radius; the next click turns both on with them.
  EXPECT_EQ(toggleFadeouts(*f.fog, {0, 2}, 2), 0);
  EXPECT_EQ(f.entry(0), -4.0f);
  EXPECT_EQ(f.entry(2), -9.0f);
  EXPECT_EQ(toggleFadeouts(*f.fog, {0, 2}, 1), 1);
  EXPECT_EQ(f.entry(0), 3.0f);
  EXPECT_EQ(f.entry(2), 8.0f);
  EXPECT_EQ(f.entry(1), -1.0f);  // not selected: untouched
}

TEST(FogLists, AGizmoBeyondTheFadeoutTableGrowsIt) {
  Fog f;
  for (const MCHAR* n : {u"a", u"b"}) ASSERT_TRUE(pickGizmo(*f.fog, boxGizmo(n)));
  f.fog->nodeBlock->SetCount(per_gizmo_fadeout, 0);
  EXPECT_EQ(fadeoutControls(*f.fog, {1}).radius, 0.0f);  // no entry: radius 0, off
  EXPECT_EQ(fadeoutControls(*f.fog, {1}).check, 0);
  toggleFadeouts(*f.fog, {1}, 1);
  ASSERT_EQ(f.count(per_gizmo_fadeout), 2);
  EXPECT_EQ(f.entry(1), 0.0f);
}

TEST(FogLists, RemovingAGizmoTakesItsFadeoutAlong) {
  Fog f;
  INode* nodes[3] = {boxGizmo(u"a"), boxGizmo(u"b"), boxGizmo(u"c")};
  for (INode* n : nodes) ASSERT_TRUE(pickGizmo(*f.fog, n));
  for (int d = 0; d < 3; d++) f.fog->nodeBlock->SetValue(per_gizmo_fadeout, 0, float(d + 1), d);
  f.fog->nodeBlock->SetCount(per_gizmo_fadeout_enable, 3);
  removeGizmos(*f.fog, {1});
  ASSERT_EQ(f.count(gizmos), 2);
  EXPECT_EQ(f.fog->nodeBlock->GetINode(gizmos, 0, 1), nodes[2]);
  ASSERT_EQ(f.count(per_gizmo_fadeout), 2);
  EXPECT_EQ(f.entry(1), 3.0f);  // the third gizmo keeps its own value
  EXPECT_EQ(f.count(per_gizmo_fadeout_enable), 2);
  // Several at once, in any order; the list shows what is left, by index.
  ASSERT_TRUE(pickGizmo(*f.fog, nodes[1]));
  removeGizmos(*f.fog, {2, 0});
  const std::vector<GizmoListItem> items = gizmoListItems(*f.fog);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, MSTR(u"c"));
  EXPECT_EQ(items[0].tableIndex, 0);
}

TEST(FogLists, PickersRefuseDuplicatesNonLightsAndLoops) {
  Fog f;
  INode* a = boxGizmo(u"a");
  INode* lamp = nodeOf(LIGHT_CLASS_ID, OMNI_LIGHT_CLASS_ID, u"lamp");
  ASSERT_TRUE(a && lamp);
  EXPECT_TRUE(pickGizmo(*f.fog, a));
  EXPECT_FALSE(pickGizmo(*f.fog, a));  // already a gizmo
  EXPECT_FALSE(pickGizmo(*f.fog, nullptr));
  EXPECT_EQ(f.count(gizmos), 1);

  EXPECT_FALSE(pickLight(*f.fog, a));  // no light
  EXPECT_TRUE(pickLight(*f.fog, lamp));
  EXPECT_FALSE(pickLight(*f.fog, lamp));  // already listed
  EXPECT_EQ(lightListItems(*f.fog), std::vector<INode*>{lamp});
  INode* lamp2 = nodeOf(LIGHT_CLASS_ID, OMNI_LIGHT_CLASS_ID, u"lamp2");
  EXPECT_TRUE(pickLight(*f.fog, lamp2));
  removeLights(*f.fog, {0});
  EXPECT_EQ(lightListItems(*f.fog), std::vector<INode*>{lamp2});

  // A node that depends on the fog would close a loop.
  INode* dependent = boxGizmo(u"dependent");
  dependent->ReplaceReference(INode::MTL_REF, f.fog);
  ASSERT_NE(dependent->TestForLoop(FOREVER, f.fog), REF_SUCCEED);
  EXPECT_TRUE(f.fog->OKGizmo(dependent));  // a gizmo but for the loop
  EXPECT_FALSE(acceptsGizmoPick(*f.fog, dependent));
  EXPECT_FALSE(pickGizmo(*f.fog, dependent));
}

}  // namespace
