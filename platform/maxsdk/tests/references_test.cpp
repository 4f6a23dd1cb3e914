// The reference graph: dependents, change propagation and REF_STOP,
// deletion, loops, cloning through a remap directory, notifications.
#include <gtest/gtest.h>

#include "max/max.h"

namespace {
// A target with up to three references that logs what it is told.
class Node3 : public ReferenceTarget {
 public:
  // The name is kept as a bare pointer, so it must outlive the node, as string literals do. A null
  // log turns logging off.
  explicit Node3(std::vector<std::string>* log = nullptr, const char* name = "") : log_(log), name_(name) {}
  ~Node3() override {
    // Destruction writes to the log, so the log has to outlive its nodes. The tests declare it
    // before any node on the stack.
    if (log_) log_->push_back(std::string("deleted ") + name_);
  }
  SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
  int NumRefs() override { return 3; }
  RefTargetHandle GetReference(int i) override { return refs[i]; }
  // Only stores the pointer. Registering the dependent is the work of ReplaceReference, which is
  // why the tests and Clone go through that instead of writing refs directly.
  void SetReference(int i, RefTargetHandle t) override { refs[i] = t; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage m, BOOL) override {
    // Logged before the stop is decided, so a node that stops a message still shows up as having
    // received it.
    if (log_) log_->push_back(name_ + std::string(m == REFMSG_CHANGE ? " change" : " other"));
    return stop ? REF_STOP : REF_SUCCEED;
  }
  RefTargetHandle Clone(RemapDir& remap) override {
    auto* c = new Node3(log_, "clone");
    // The entry must exist before the references are cloned, so that a later path leading back to
    // this node finds the clone instead of making another.
    remap.AddEntry(this, c);
    for (int i = 0; i < 3; ++i) c->ReplaceReference(i, remap.CloneRef(refs[i]));
    return c;
  }
  ReferenceTarget* refs[3] = {nullptr, nullptr, nullptr};
  bool stop = false;

 private:
  std::vector<std::string>* log_;
  const char* name_;
};
}  // namespace

// The chain is top -> middle -> leaf, and a message sent from the leaf travels upwards through the
// nodes that refer to it. The leaf does not log its own message.
TEST(References, ChangesPropagateUntilAStop) {
  std::vector<std::string> log;
  Node3 top(&log, "top");
  // On the heap because the reference system deletes it when top lets go; a stack object would be
  // destroyed twice.
  auto& middle = *new Node3(&log, "middle");  // deleted with its last dependent
  auto* leaf = new Node3(&log, "leaf");
  ASSERT_EQ(middle.ReplaceReference(0, leaf), REF_SUCCEED);
  ASSERT_EQ(top.ReplaceReference(0, &middle), REF_SUCCEED);
  leaf->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  EXPECT_EQ(log, (std::vector<std::string>{"middle change", "top change"}));
  log.clear();
  middle.stop = true;
  leaf->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  EXPECT_EQ(log, (std::vector<std::string>{"middle change"}));
  log.clear();
  // Dropping the last reference to the leaf deletes it.
  middle.DeleteReference(0);
  EXPECT_EQ(log, (std::vector<std::string>{"deleted leaf"}));
  top.DeleteAllRefs();
  EXPECT_EQ(log.back(), "deleted middle");
}

TEST(References, LoopsAreRefusedAndDeletionClearsMakers) {
  std::vector<std::string> log;
  auto* a = new Node3(&log, "a");
  auto* b = new Node3(&log, "b");
  Node3 holder;
  holder.ReplaceReference(0, a);
  holder.ReplaceReference(1, b);
  ASSERT_EQ(a->ReplaceReference(0, b), REF_SUCCEED);
  EXPECT_EQ(b->ReplaceReference(0, a), REF_FAIL);  // b -> a -> b
  EXPECT_EQ(a->ReplaceReference(1, a), REF_FAIL);  // a -> a
  // The two are holder and a. The refused references must leave no trace in these counts.
  EXPECT_EQ(b->NumDependents(), 2);
  b->DeleteMe();
  // DeleteMe deletes b although it still has dependents, so each slot that pointed to it must be
  // nulled or it would dangle.
  EXPECT_EQ(a->refs[0], nullptr);
  EXPECT_EQ(holder.refs[1], nullptr);
  EXPECT_EQ(a->NumDependents(), 1);
  holder.DeleteAllRefs();
  EXPECT_EQ(log.back(), "deleted a");
}

TEST(References, CloneThroughARemapDirectoryClonesASharedTargetOnce) {
  auto* shared = new Node3();
  auto* root = new Node3();
  root->ReplaceReference(0, shared);
  root->ReplaceReference(1, shared);
  Node3 holder;
  holder.ReplaceReference(0, root);
  auto* copy = static_cast<Node3*>(CloneRefHierarchy(root));
  holder.ReplaceReference(1, copy);
  ASSERT_NE(copy, root);
  ASSERT_NE(copy->refs[0], shared);
  EXPECT_EQ(copy->refs[0], copy->refs[1]);
  // Dependents are counted per reference: the one copy refers to the shared clone from two slots,
  // which gives 2.
  EXPECT_EQ(static_cast<ReferenceTarget*>(copy->refs[0])->NumDependents(), 2);
  holder.DeleteAllRefs();
}

TEST(References, UndoOfAReplacementKeepsTheOldTargetAlive) {
  std::vector<std::string> log;
  Node3 holder;
  auto* first = new Node3(&log, "first");
  auto* second = new Node3(&log, "second");
  // Done before Begin, so the undo step holds just the swap and undoing it returns to "first", not
  // to an empty slot.
  holder.ReplaceReference(0, first);
  theHold.Begin();
  holder.ReplaceReference(0, second);
  theHold.Accept(u"swap");
  EXPECT_TRUE(log.empty());  // the undo step still needs "first"
  // Now "second" is the one without a holder, yet it must survive for the redo. The final log,
  // which names only "first", confirms that it did.
  theHold.Undo();
  EXPECT_EQ(holder.refs[0], first);
  theHold.Redo();
  EXPECT_EQ(holder.refs[0], second);
  theHold.ClearUndoHistory();  // "first" is now referenced by nothing
  EXPECT_EQ(log, (std::vector<std::string>{"deleted first"}));
  holder.DeleteAllRefs();
}

namespace {
// Notification procedures are plain functions, so they report through this shared list.
std::vector<std::string> notified;
void procA(void* p, NotifyInfo* info) {
  notified.push_back(std::string(static_cast<const char*>(p)) + std::to_string(info->intcode));
}
void procRemoving(void* p, NotifyInfo*) {
  notified.push_back("removing");
  // Removes procA for the same p. It has to be registered before that procA entry, so that it runs
  // first within the broadcast.
  UnRegisterNotification(procA, p, 154);
}
}  // namespace

// A registration is identified by procedure, parameter and code together. The same procedure with
// y, or with x under a second code, is therefore a new one, while repeating x with 154 adds
// nothing.
TEST(Notifications, OrderOncePerRegistrationAndRemovalDuringBroadcast) {
  static char x[] = "x", y[] = "y", z[] = "z";
  RegisterNotification(procA, x, 154);
  RegisterNotification(procA, y, 154);
  RegisterNotification(procA, x, 154);  // the same registration once
  RegisterNotification(procA, x, NOTIFY_SYSTEM_SHUTDOWN);
  EXPECT_EQ(CountNotifications(x), 2) << "two codes, the repeat not counted";
  EXPECT_EQ(CountNotifications(y), 1);
  BroadcastNotification(154);
  EXPECT_EQ(notified, (std::vector<std::string>{"x154", "y154"}));
  notified.clear();
  // A procedure removed by an earlier one during the broadcast is not called.
  RegisterNotification(procRemoving, z, 154);
  RegisterNotification(procA, z, 154);
  BroadcastNotification(154);
  EXPECT_EQ(notified, (std::vector<std::string>{"x154", "y154", "removing"}));
  // Without a code this removes x from both of its codes; the form with a code removes just that
  // one.
  UnRegisterNotification(procA, x);
  UnRegisterNotification(procA, y, 154);
  UnRegisterNotification(procRemoving, z, 154);
  for (void* p : {static_cast<void*>(x), static_cast<void*>(y), static_cast<void*>(z)})
    EXPECT_EQ(CountNotifications(p), 0);
  notified.clear();
  BroadcastNotification(154);
  BroadcastNotification(NOTIFY_SYSTEM_SHUTDOWN);
  EXPECT_TRUE(notified.empty());
}
