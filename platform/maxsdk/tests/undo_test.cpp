// Undo records and the lifetime of what they name: a target a record may
// put back outlives its last dependent until the record goes, then is
// deleted once; an object deleted on purpose is not called into by the
// records that named it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "max/max.h"

namespace {
std::map<std::string, int> creations, deletions;

// A maker with one reference that counts its deletions by name.
class Item : public ReferenceTarget {
 public:
  explicit Item(std::string name) : name_(std::move(name)) { ++creations[name_]; }
  ~Item() override { ++deletions[name_]; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return ref; }
  void SetReference(int, RefTargetHandle t) override { ref = t; }
  ReferenceTarget* ref = nullptr;

 private:
  std::string name_;
};

// A constant float controller that counts its deletions by name.
class CountedControl : public Control {
 public:
  explicit CountedControl(std::string name) : name_(std::move(name)) {}
  ~CountedControl() override { ++deletions[name_]; }
  SClass_ID SuperClassID() override { return CTRL_FLOAT_CLASS_ID; }
  void GetValue(TimeValue, void* val, Interval&, GetSetMethod) override { *static_cast<float*>(val) = value; }
  void SetValue(TimeValue, void* val, int, GetSetMethod) override { value = *static_cast<float*>(val); }
  float value = 0.0f;

 private:
  std::string name_;
};

// A scene node that counts its deletions by name.
class CountedNode : public INode {
 public:
  explicit CountedNode(std::string name) : name_(std::move(name)) {}
  ~CountedNode() override { ++deletions[name_]; }

 private:
  std::string name_;
};

// Counts the values it is handed to set.
class CountingAccessor : public PBAccessor {
 public:
  void Set(PB2Value&, ReferenceMaker*, ParamID, int, TimeValue) override { ++sets; }
  int sets = 0;
};

class UndoRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    theHold.ClearUndoHistory();
    creations.clear();
    deletions.clear();
  }
  void TearDown() override { theHold.ClearUndoHistory(); }
  static int deleted(const std::string& name) {
    auto it = deletions.find(name);
    return it == deletions.end() ? 0 : it->second;
  }
  static void inHold(const std::function<void()>& change) {
    theHold.Begin();
    change();
    theHold.Accept(u"change");
  }
};

// The file pick of a map: its block goes from B1 to B2 in one undo step; a
// later load outside any hold replaces B2 by B3 and lets go of B2.
TEST_F(UndoRecords, ATargetALiveRecordNamesOutlivesItsLastReferenceAndGoesOnceWithTheRecord) {
  Item maker("maker");
  auto* b1 = new Item("b1");
  maker.ReplaceReference(0, b1);
  auto* b2 = new Item("b2");
  inHold([&] { maker.ReplaceReference(0, b2); });
  maker.ReplaceReference(0, new Item("b3"));
  EXPECT_EQ(deleted("b1"), 0);
  EXPECT_EQ(deleted("b2"), 0);  // the pick's step may put it back
  EXPECT_FALSE(b2->HasDependents());
  EXPECT_EQ(b2->HostUndoRecords(), 1);
  theHold.ClearUndoHistory();
  EXPECT_EQ(deleted("b1"), 1);
  EXPECT_EQ(deleted("b2"), 1);
  EXPECT_EQ(deleted("b3"), 0);
  maker.DeleteAllRefs();
  EXPECT_EQ(deletions, (std::map<std::string, int>{{"b1", 1}, {"b2", 1}, {"b3", 1}}));
}

TEST_F(UndoRecords, UndoAndRedoAcrossALaterReplacementPutTheNamedTargetsBack) {
  Item maker("maker");
  auto* b1 = new Item("b1");
  auto* b2 = new Item("b2");
  maker.ReplaceReference(0, b1);
  inHold([&] { maker.ReplaceReference(0, b2); });
  maker.ReplaceReference(0, new Item("b3"));
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(maker.ref, b1);
  EXPECT_EQ(b1->NumDependents(), 1);
  // What the reference held in between is named by no record and
  // referenced by nothing: it goes now.
  EXPECT_EQ(deleted("b3"), 1);
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(maker.ref, b2);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(maker.ref, b1);
  theHold.ClearUndoHistory();
  EXPECT_EQ(deletions, (std::map<std::string, int>{{"b2", 1}, {"b3", 1}}));
  maker.DeleteAllRefs();
  EXPECT_EQ(deleted("b1"), 1);
}

// Every way a record is dropped deletes the targets it alone kept, once.
TEST_F(UndoRecords, ARecordDroppedAnyWayDeletesTheTargetsOnlyItKeptOnce) {
  struct Case {
    const char* what;
    std::function<void(Item& maker, Item* b2)> drop;
    std::map<std::string, int> expected;
  };
  const Case cases[] = {
      {"cancel",
       [](Item& maker, Item* b2) {
         // b2's own reference goes with it, outside the hold.
         b2->ReplaceReference(0, new Item("b5"));
         theHold.Begin();
         maker.ReplaceReference(0, b2);
         theHold.Cancel();
         EXPECT_EQ(theHold.UndoCount(), 0);
       },
       {{"b2", 1}, {"b5", 1}}},
      {"a new step drops the redo list",
       [](Item& maker, Item* b2) {
         inHold([&] { maker.ReplaceReference(0, b2); });
         theHold.Undo();
         inHold([&] { maker.ReplaceReference(0, new Item("b4")); });  // b1 is due, kept by this step
       },
       {{"b2", 1}}},
      {"clearing the history",
       [](Item& maker, Item* b2) {
         inHold([&] { maker.ReplaceReference(0, b2); });
         inHold([&] { maker.ReplaceReference(0, new Item("b4")); });
         inHold([&] { maker.ReplaceReference(0, b2); });  // b2 in three records
         theHold.ClearUndoHistory();
       },
       {{"b1", 1}, {"b4", 1}}},
      {"a maker dropped outside the hold",
       [](Item& maker, Item* b2) {
         inHold([&] { maker.ReplaceReference(0, b2); });
         maker.DeleteAllRefs();
         theHold.ClearUndoHistory();
       },
       {{"b1", 1}, {"b2", 1}}},
  };
  for (const Case& c : cases) {
    creations.clear();
    deletions.clear();
    {
      Item maker("maker");
      maker.ReplaceReference(0, new Item("b1"));
      c.drop(maker, new Item("b2"));
      EXPECT_EQ(deletions, c.expected) << c.what;
      theHold.ClearUndoHistory();
      maker.DeleteAllRefs();
    }
    EXPECT_EQ(deletions, creations) << c.what << ": each deleted once in the end";
  }
}

// The maker's side: a maker that is itself a target is kept like any other.
TEST_F(UndoRecords, AMakerARecordNamesIsKeptUntilTheRecordGoes) {
  Item holder("holder");
  auto* maker = new Item("maker");
  holder.ReplaceReference(0, maker);
  maker->ReplaceReference(0, new Item("b1"));
  auto* b2 = new Item("b2");
  inHold([&] { maker->ReplaceReference(0, b2); });
  holder.ReplaceReference(0, nullptr);
  EXPECT_EQ(deleted("maker"), 0);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_NE(maker->ref, b2);
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(maker->ref, b2);
  theHold.ClearUndoHistory();
  EXPECT_EQ(deletions, (std::map<std::string, int>{{"maker", 1}, {"b1", 1}, {"b2", 1}}));
}

// Objects deleted on purpose go at once; the records that named them put
// nothing back into them nor bring them back.
TEST_F(UndoRecords, ObjectsDeletedOnPurposeGoAtOnceAndTheirRecordsLeaveThemBe) {
  {
    Item maker("maker");
    auto* b1 = new Item("b1");
    auto* b2 = new Item("b2");
    maker.ReplaceReference(0, b1);
    inHold([&] { maker.ReplaceReference(0, b2); });
    b1->DeleteMe();
    EXPECT_EQ(deleted("b1"), 1);
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(maker.ref, nullptr);  // as every dependent read when b1 went
    EXPECT_EQ(deleted("b2"), 0);    // the redo needs it
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(maker.ref, b2);
    theHold.ClearUndoHistory();
    maker.DeleteAllRefs();
    EXPECT_EQ(deletions, (std::map<std::string, int>{{"b1", 1}, {"b2", 1}}));
  }
  deletions.clear();
  {
    Item holder("holder");
    auto* maker = new Item("maker");
    holder.ReplaceReference(0, maker);
    maker->ReplaceReference(0, new Item("b1"));
    inHold([&] { maker->ReplaceReference(0, new Item("b2")); });
    maker->DeleteMe();
    EXPECT_EQ(deleted("maker"), 1);
    EXPECT_EQ(holder.ref, nullptr);
    ASSERT_TRUE(theHold.Undo());  // the maker is gone: nothing to put back
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(deleted("b1"), 0);
    EXPECT_EQ(deleted("b2"), 0);
    theHold.ClearUndoHistory();
    EXPECT_EQ(deletions, (std::map<std::string, int>{{"maker", 1}, {"b1", 1}, {"b2", 1}}));
  }
}

// Reference-valued parameters and controllers of a block follow the same rule.
TEST_F(UndoRecords, ParameterBlockRecordsKeepTheirTargetsAndControllers) {
  constexpr ParamID kRef = 1, kAmount = 2, kPlain = 3;
  ParamBlockDesc2 desc(0, u"Params", 0, nullptr, 0, 0);
  {
    ParamDef r;
    r.ID = kRef;
    r.int_name = u"map";
    r.type = TYPE_REFTARG;
    desc.AddParam(r);
    ParamDef f;
    f.ID = kAmount;
    f.int_name = u"amount";
    f.type = TYPE_FLOAT;
    f.flags = P_ANIMATABLE;
    desc.AddParam(f);
    f.ID = kPlain;
    f.int_name = u"plain";
    f.flags = 0;
    desc.AddParam(f);
  }
  Item owner("owner");
  owner.ReplaceReference(0, CreateParameterBlock2(&desc, &owner));
  auto* pb = static_cast<IParamBlock2*>(owner.ref);
  auto* t1 = new Item("t1");
  auto* t2 = new Item("t2");
  pb->SetValue(kRef, 0, static_cast<ReferenceTarget*>(t1));
  auto* c1 = new CountedControl("c1");
  auto* c2 = new CountedControl("c2");
  c1->value = 1.0f;
  c2->value = 2.0f;
  pb->SetController(kAmount, 0, c1, FALSE);
  inHold([&] {
    pb->SetValue(kRef, 0, static_cast<ReferenceTarget*>(t2));
    pb->SetController(kAmount, 0, c2, FALSE);
  });
  pb->SetValue(kRef, 0, static_cast<ReferenceTarget*>(new Item("t3")));
  pb->SetController(kAmount, 0, new CountedControl("c3"), FALSE);
  EXPECT_EQ(deletions, (std::map<std::string, int>{}));
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(pb->GetReferenceTarget(kRef), t1);
  EXPECT_EQ(pb->GetFloat(kAmount), 1.0f);
  EXPECT_EQ(deletions, (std::map<std::string, int>{{"t3", 1}, {"c3", 1}}));
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(pb->GetReferenceTarget(kRef), t2);
  EXPECT_EQ(pb->GetFloat(kAmount), 2.0f);
  // A target deleted on purpose is not brought back: the element reads
  // nullptr, as it did when the target went.
  auto* t4 = new Item("t4");
  inHold([&] { pb->SetValue(kRef, 0, static_cast<ReferenceTarget*>(t4)); });
  t4->DeleteMe();
  EXPECT_EQ(pb->GetReferenceTarget(kRef), nullptr);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(pb->GetReferenceTarget(kRef), t2);
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(pb->GetReferenceTarget(kRef), nullptr);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(pb->GetReferenceTarget(kRef), t2);
  theHold.ClearUndoHistory();
  EXPECT_EQ(deletions, (std::map<std::string, int>{{"t1", 1}, {"c1", 1}, {"t3", 1}, {"c3", 1}, {"t4", 1}}));
  // The block outlives its owner's letting go while a record names it.
  inHold([&] { pb->SetValue(kPlain, 0, 5.0f); });
  owner.DeleteAllRefs();
  EXPECT_EQ(deletions, (std::map<std::string, int>{{"t1", 1}, {"c1", 1}, {"t3", 1}, {"c3", 1}, {"t4", 1}}));
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(pb->GetFloat(kPlain), 0.0f);
  theHold.ClearUndoHistory();
  EXPECT_EQ(deletions,
            (std::map<std::string, int>{{"t1", 1}, {"t2", 1}, {"c1", 1}, {"c2", 1}, {"t3", 1}, {"c3", 1}, {"t4", 1}}));
}

// A change of parent undone after a node went, and a scene torn down with
// its links still in the history (the host's exit).
TEST_F(UndoRecords, LinkRecordsOfDeletedNodesAndATornDownTreeAreHarmless) {
  auto* root = new CountedNode("root");
  root->SetIsRootNode(TRUE);
  auto* a = new CountedNode("a");
  auto* b = new CountedNode("b");
  root->AttachChild(a, FALSE);
  root->AttachChild(b, FALSE);
  inHold([&] { a->AttachChild(b, FALSE); });
  b->Delete(0, FALSE);
  EXPECT_EQ(deleted("b"), 1);
  EXPECT_EQ(a->NumberOfChildren(), 0);
  ASSERT_TRUE(theHold.Undo());  // b is gone: it does not come back under root
  EXPECT_EQ(root->NumberOfChildren(), 1);
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(a->NumberOfChildren(), 0);
  auto* c = new CountedNode("c");
  inHold([&] {
    root->AttachChild(c, FALSE);
    c->AttachChild(a, FALSE);
  });
  inHold([&] { a->Detach(0, FALSE); });
  ASSERT_TRUE(theHold.Undo());
  ASSERT_EQ(a->GetParentNode(), c);
  c->Delete(0, FALSE);  // a moves up to root
  ASSERT_EQ(a->GetParentNode(), root);
  ASSERT_TRUE(theHold.Redo());
  ASSERT_TRUE(theHold.Undo());  // a's old parent is gone: a stays
  EXPECT_EQ(a->GetParentNode(), root);
  EXPECT_EQ(root->NumberOfChildren(), 1);
  root->DeleteMe();  // as the scene goes
  EXPECT_EQ(deletions, (std::map<std::string, int>{{"root", 1}, {"a", 1}, {"b", 1}, {"c", 1}}));
  ASSERT_TRUE(theHold.Undo());
  theHold.ClearUndoHistory();
  EXPECT_EQ(deletions, (std::map<std::string, int>{{"root", 1}, {"a", 1}, {"b", 1}, {"c", 1}}));
}

// Keys and tab structure: the controller or block a record names is kept
// after its last reference goes; one deleted on purpose is left be.
TEST_F(UndoRecords, KeyAndTabRecordsKeepTheirObjectOrLeaveADeletedOneBe) {
  Item holder("holder");
  const auto key = [](Control* c, TimeValue t, float v) {
    AnimateOn();
    c->SetValue(t, &v);
    AnimateOff();
  };
  Control* kept = NewDefaultFloatController();
  holder.ReplaceReference(0, kept);
  inHold([&] { key(kept, 10, 3.0f); });
  const int keys = kept->NumKeys();
  ASSERT_GT(keys, 0);
  holder.DeleteAllRefs();
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(kept->NumKeys(), 0);
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(kept->NumKeys(), keys);
  Control* gone = NewDefaultFloatController();
  inHold([&] { key(gone, 20, 4.0f); });
  gone->DeleteMe();
  ASSERT_TRUE(theHold.Undo());
  ASSERT_TRUE(theHold.Redo());

  constexpr ParamID kWeights = 3;
  ParamBlockDesc2 desc(0, u"Tabs", 0, nullptr, 0, 0);
  ParamDef w;
  w.ID = kWeights;
  w.int_name = u"weights";
  w.type = TYPE_FLOAT_TAB;
  w.tab_size = 1;
  CountingAccessor accessor;
  w.accessor = &accessor;
  desc.AddParam(w);
  enum class Goes { Unreferenced, OnPurpose, WithItsOwner };
  for (const Goes goes : {Goes::Unreferenced, Goes::OnPurpose, Goes::WithItsOwner}) {
    auto* owner = new Item("owner");
    IParamBlock2* pb = CreateParameterBlock2(&desc, owner);
    owner->ReplaceReference(0, pb);
    holder.ReplaceReference(0, owner);
    inHold([&] { pb->Append(kWeights, 2); });
    inHold([&] { pb->Delete(kWeights, 0, 1); });
    inHold([&] { pb->SetValue(kWeights, 0, 0.25f, 1); });
    ASSERT_EQ(pb->Count(kWeights), 2);
    if (goes == Goes::Unreferenced) owner->DeleteAllRefs();
    if (goes == Goes::OnPurpose) pb->DeleteMe();
    // The owner's deletion leaves the block to the records, which must not
    // hand the accessor the owner that went.
    if (goes == Goes::WithItsOwner) {
      holder.DeleteAllRefs();
      owner->DeleteMe();
    }
    const int sets = accessor.sets;
    ASSERT_TRUE(theHold.Undo());
    if (goes == Goes::Unreferenced) {
      EXPECT_EQ(pb->GetFloat(kWeights, 0, 1), 0.0f);
    }
    ASSERT_TRUE(theHold.Undo());
    if (goes == Goes::Unreferenced) {
      EXPECT_EQ(pb->Count(kWeights), 3);
    }
    ASSERT_TRUE(theHold.Undo());
    if (goes == Goes::Unreferenced) {
      EXPECT_EQ(pb->Count(kWeights), 1);
    }
    ASSERT_TRUE(theHold.Redo());
    if (goes == Goes::Unreferenced)
      EXPECT_GT(accessor.sets, sets);
    else
      EXPECT_EQ(accessor.sets, sets);
    theHold.ClearUndoHistory();
    holder.DeleteAllRefs();
  }
  EXPECT_EQ(deleted("owner"), 3);
}
}  // namespace

namespace {

// The interface's DeleteNode inside a hold: the node leaves the scene, its
// children move up keeping their place, what referenced it lets go; undo
// brings all of it back, redo takes it away again, and the node itself goes
// once, when the last record naming it goes. Outside a hold it goes at once.
TEST_F(UndoRecords, ANodeDeletedInAHoldComesBackWithItsPlaceChildrenAndReferences) {
  Interface* ip = GetCOREInterface();
  INode* root = ip->GetRootNode();
  auto* before = new CountedNode("before");
  auto* n = new CountedNode("n");
  auto* child = new CountedNode("child");
  root->AttachChild(before, FALSE);
  root->AttachChild(n, FALSE);
  n->AttachChild(child, FALSE);
  Matrix3 tm;
  tm.SetTrans(Point3(1.0f, 2.0f, 3.0f));
  n->SetNodeTM(0, tm);
  Matrix3 childTm;
  childTm.SetTrans(Point3(5.0f, 5.0f, 5.0f));
  child->SetNodeTM(0, childTm);
  Item watcher("watcher");
  watcher.ReplaceReference(0, n);
  const int at = root->NumberOfChildren() - 1;
  ASSERT_EQ(root->GetChildNode(at), n);

  inHold([&] { ip->DeleteNode(n); });
  EXPECT_EQ(deleted("n"), 0);
  EXPECT_EQ(n->GetParentNode(), nullptr);
  EXPECT_EQ(watcher.ref, nullptr);
  EXPECT_EQ(child->GetParentNode(), root);
  EXPECT_EQ(child->GetNodeTM(0).GetTrans(), Point3(5.0f, 5.0f, 5.0f));

  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(root->GetChildNode(at), n);
  EXPECT_EQ(watcher.ref, n);
  EXPECT_EQ(child->GetParentNode(), n);
  EXPECT_EQ(n->GetNodeTM(0).GetTrans(), Point3(1.0f, 2.0f, 3.0f));
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(n->GetParentNode(), nullptr);
  EXPECT_EQ(watcher.ref, nullptr);
  EXPECT_EQ(deleted("n"), 0);
  theHold.ClearUndoHistory();
  EXPECT_EQ(deleted("n"), 1);
  EXPECT_EQ(deleted("child"), 0);

  ip->DeleteNode(child);  // outside a hold
  EXPECT_EQ(deleted("child"), 1);
  ip->DeleteNode(before);
  ip->DeleteNode(nullptr);
  EXPECT_EQ(deletions, (std::map<std::string, int>{{"n", 1}, {"child", 1}, {"before", 1}}));
}

// A node created in a hold leaves the scene on undo and comes back on redo;
// one left out of the scene when its records go goes with them.
TEST_F(UndoRecords, ANodeCreatedInAHoldLeavesTheSceneOnUndoAndGoesWithItsRecords) {
  Interface* ip = GetCOREInterface();
  INode* root = ip->GetRootNode();
  const int count = root->NumberOfChildren();
  INode* made = nullptr;
  inHold([&] {
    made = new CountedNode("made");
    root->AttachChild(made, FALSE);
  });
  ASSERT_EQ(root->NumberOfChildren(), count + 1);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(root->NumberOfChildren(), count);
  EXPECT_EQ(made->GetParentNode(), nullptr);
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(made->GetParentNode(), root);
  // Kept while in the scene when the records go.
  theHold.ClearUndoHistory();
  EXPECT_EQ(deleted("made"), 0);
  ASSERT_EQ(made->GetParentNode(), root);
  inHold([&] { ip->DeleteNode(made); });
  EXPECT_EQ(root->NumberOfChildren(), count);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(root->NumberOfChildren(), count + 1);
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(deleted("made"), 0);
  theHold.ClearUndoHistory();
  EXPECT_EQ(deleted("made"), 1);

  // Undone, then the records go: the node goes with them.
  inHold([&] {
    made = new CountedNode("undone");
    root->AttachChild(made, FALSE);
  });
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(deleted("undone"), 0);
  theHold.ClearUndoHistory();
  EXPECT_EQ(deleted("undone"), 1);
  EXPECT_EQ(root->NumberOfChildren(), count);
}

}  // namespace
