// The include/exclude mixin of the renderer's lights: its six functions
// over a light's exclusion list, called by id as scripts call them.
#include <gtest/gtest.h>

#include "krender/krenderlightinterface.h"
#include "max/max.h"

namespace KUtils {

namespace {
FPParams args(std::vector<FPValue> v) {
  FPParams p;
  p.params = std::move(v);
  return p;
}
FPValue nodeTable(std::initializer_list<INode*> nodes) {
  FPValue v;
  v.type = TYPE_INODE_TAB;
  for (INode* n : nodes) v.tab.push_back(FPValue::Pointer(TYPE_INODE, n));
  return v;
}
}  // namespace

TEST(IncludeExclude, TheSixFunctionsReadAndWriteTheLightsList) {
  INode root;
  root.SetIsRootNode(TRUE);
  auto* a = new INode();
  auto* b = new INode();
  root.AttachChild(a, FALSE);
  root.AttachChild(b, FALSE);
  ExclList list;
  KRenderLightIncludeExclude mixin(list);
  EXPECT_EQ(mixin.GetID(), KRENDER_LIGHT_INCLUDE_EXCLUDE_ID);
  ASSERT_NE(mixin.GetDesc(), nullptr);
  EXPECT_EQ(mixin.GetDesc()->ID, KRENDER_LIGHT_INCLUDE_EXCLUDE_ID);
  // Found by name as scripts find them.
  struct Name {
    const char16_t* name;
    FunctionID id;
  } names[] = {{u"getExcludeList", 0}, {u"setExcludeList", 1},        {u"getIncludeList", 2},
               {u"setIncludeList", 3}, {u"getIncludeExcludeType", 4}, {u"setIncludeExcludeType", 5}};
  for (const Name& n : names) EXPECT_EQ(mixin.FindFn(n.name), n.id);

  FPValue r;
  // An empty list reads back as undefined, of either kind.
  ASSERT_EQ(mixin.Invoke(0, r), FPS_OK);
  EXPECT_EQ(r.type, TYPE_VALUE);
  // Set as an exclude list: read back as one, not as an include list.
  FPParams p = args({nodeTable({a, b})});
  ASSERT_EQ(mixin.Invoke(1, r, &p), FPS_OK);
  EXPECT_FALSE(list.TestFlag(NT_INCLUDE));
  EXPECT_EQ(list.Count(), 2);
  ASSERT_EQ(mixin.Invoke(0, r), FPS_OK);
  ASSERT_EQ(r.type, TYPE_INODE_TAB);
  ASSERT_EQ(r.tab.size(), 2u);
  EXPECT_EQ(r.tab[0].ptr, a);
  EXPECT_EQ(r.tab[1].ptr, b);
  ASSERT_EQ(mixin.Invoke(2, r), FPS_OK);
  EXPECT_EQ(r.type, TYPE_VALUE);
  // Set as an include list: replaces the nodes.
  p = args({nodeTable({b})});
  ASSERT_EQ(mixin.Invoke(3, r, &p), FPS_OK);
  EXPECT_TRUE(list.TestFlag(NT_INCLUDE));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], b);
  ASSERT_EQ(mixin.Invoke(2, r), FPS_OK);
  ASSERT_EQ(r.tab.size(), 1u);
  EXPECT_EQ(r.tab[0].ptr, b);
  ASSERT_EQ(mixin.Invoke(0, r), FPS_OK);
  EXPECT_EQ(r.type, TYPE_VALUE);

  // The type: what the list applies to.
  struct Type {
    int set, expected;
    ULONG illum, shadow;
  } types[] = {{1, 1, NT_AFFECT_ILLUM, 0},
               {2, 2, 0, NT_AFFECT_SHADOWCAST},
               {3, 3, NT_AFFECT_ILLUM, NT_AFFECT_SHADOWCAST},
               {0, 3, NT_AFFECT_ILLUM, NT_AFFECT_SHADOWCAST},
               {7, 3, NT_AFFECT_ILLUM, NT_AFFECT_SHADOWCAST},
               {-1, 3, NT_AFFECT_ILLUM, NT_AFFECT_SHADOWCAST}};
  for (const Type& t : types) {
    mixin.msSetIncludeExcludeType(3);
    if (t.set == 1 || t.set == 2) {
      p = args({FPValue::Int(t.set)});
      ASSERT_EQ(mixin.Invoke(5, r, &p), FPS_OK);
    } else {
      mixin.msSetIncludeExcludeType(t.set);  // refused
    }
    ASSERT_EQ(mixin.Invoke(4, r), FPS_OK);
    EXPECT_EQ(r.type, TYPE_INT);
    EXPECT_EQ(r.i, t.expected) << t.set;
    EXPECT_EQ(list.TestFlag(NT_AFFECT_ILLUM) != 0, t.illum != 0) << t.set;
    EXPECT_EQ(list.TestFlag(NT_AFFECT_SHADOWCAST) != 0, t.shadow != 0) << t.set;
  }
  EXPECT_TRUE(list.TestFlag(NT_INCLUDE));  // the type leaves the kind alone

  // Setters without their argument raise the argument array's exception;
  // the list stays as it was. Unknown ids answer "no such function".
  for (FunctionID id : {1, 3, 5}) {
    FPParams none;
    try {
      mixin.Invoke(id, r, &none);
      ADD_FAILURE() << "no exception from " << id;
    } catch (const MaxSDK::Util::OutOfRangeException& e) {
      EXPECT_EQ(MSTR(e.GetErrorMessage()),
                MSTR(u"Argument index out of bounds, passed into a MaxSDK::Array::operator[]"));
    }
  }
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(mixin.Invoke(6, r), FPS_NO_SUCH_FUNCTION);
  EXPECT_EQ(mixin.Invoke(-1, r), FPS_NO_SUCH_FUNCTION);
}

}  // namespace KUtils
