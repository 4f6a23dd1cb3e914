/*
 * Exercises attaching, lookup, detaching and release on PluginBase objects, then the name, ID and
 * deletion paths of Plugin. Recorded interfaces write their tag to a shared log when released, so
 * the order of the log shows the order of release. Counters and logs live outside the objects
 * under test, because several results can be read only after those objects are destroyed.
 */
#include "kplugin/pluginbase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kplugin/plugin.h"
#include "kplugin/plugindesc.h"

namespace {

// An attachable interface that records when it is released.
class Recorded : public PluginInterface {
 public:
  // Owner and log are borrowed pointers and either may be null: without a log nothing is recorded,
  // without an owner the release ends here.
  Recorded(InterfaceID id, PluginBase* owner, std::vector<std::string>* log, std::string tag)
      : id(id), owner(owner), log(log), tag(std::move(tag)) {}
  InterfaceID getInterfaceID() override { return id; }
  PluginBase* getPlugin() override { return owner; }
  void release() override {
    if (log) log->push_back(tag);
    // The base version goes on to the owner's releaseInterface, so logging does not replace the
    // normal path.
    PluginInterface::release();
  }

  InterfaceID id;
  PluginBase* owner;
  std::vector<std::string>* log;
  std::string tag;
};

// IDs that differ only above bit 31 must not be confused.
constexpr InterfaceID kLow = 0x0000000013072005ull;
constexpr InterfaceID kHigh = 0x0000000113072005ull;
// kHigh adds bit 32 to kLow and kTop adds bit 63, so a comparison cut to 32 bits would see
// 0x13072005 three times.
constexpr InterfaceID kTop = 0x8000000013072005ull;

TEST(PluginBase, LooksUpSeveralInterfacesByAll64Bits) {
  PluginBase obj;
  EXPECT_EQ(obj.getInterface(kLow), nullptr);
  Recorded low(kLow, &obj, nullptr, "low"), high(kHigh, &obj, nullptr, "high"), top(kTop, &obj, nullptr, "top");
  // Attached as not owned: the three interfaces are destroyed before obj, whose destructor then
  // frees the records without calling into them.
  ASSERT_EQ(obj.attachInterface(&low, 0), 1);
  ASSERT_EQ(obj.attachInterface(&high, 0), 1);
  ASSERT_EQ(obj.attachInterface(&top, 0), 1);
  EXPECT_EQ(obj.getInterface(kLow), &low);
  EXPECT_EQ(obj.getInterface(kHigh), &high);
  EXPECT_EQ(obj.getInterface(kTop), &top);
  // This ID is 0x0000000213072005: its low half matches all three attachments, its high half none.
  EXPECT_EQ(obj.getInterface(0x13072005ull | (2ull << 32)), nullptr);
  EXPECT_EQ(obj.getInterface(0), nullptr);
  EXPECT_EQ(obj.getInterface(kHigh)->getPlugin(), &obj);
  EXPECT_EQ(obj.getInterface(kLow)->getInterfaceName(), nullptr);
}

// An object that implements one interface itself and falls back to its list
// for every other ID.
class SelfImplementing : public PluginBase, public PluginInterface {
 public:
  static constexpr InterfaceID kOwnID = 0x2012200200000001ull;
  PluginInterface* getInterface(InterfaceID id) override {
    // The cast picks the PluginInterface part of the object, whose address differs from that of
    // the PluginBase part.
    if (id == kOwnID && enabled) return static_cast<PluginInterface*>(this);
    return PluginBase::getInterface(id);
  }
  InterfaceID getInterfaceID() override { return kOwnID; }
  PluginBase* getPlugin() override { return this; }
  const char* getInterfaceName() override { return "EXT_SELF"; }
  // When false, the object's own ID goes to the list search like any other.
  bool enabled = true;
};

TEST(PluginBase, OwnInterfacesFirstThenTheList) {
  SelfImplementing obj;
  Recorded extra(kHigh, &obj, nullptr, "extra");
  obj.attachInterface(&extra, 0);
  PluginInterface* own = obj.getInterface(SelfImplementing::kOwnID);
  ASSERT_NE(own, nullptr);
  EXPECT_STREQ(own->getInterfaceName(), "EXT_SELF");
  EXPECT_EQ(own->getPlugin(), &obj);
  EXPECT_EQ(obj.getInterface(kHigh), &extra);
  obj.enabled = false;
  // The list holds only the kHigh attachment, so the fallback finds nothing for the object's own
  // ID.
  EXPECT_EQ(obj.getInterface(SelfImplementing::kOwnID), nullptr);
}

TEST(PluginBase, NewerAttachmentHidesOlderOfTheSameID) {
  PluginBase obj;
  Recorded first(kHigh, &obj, nullptr, "first"), second(kHigh, &obj, nullptr, "second");
  obj.attachInterface(&first, 0);
  obj.attachInterface(&second, 0);
  EXPECT_EQ(obj.getInterface(kHigh), &second);
  // Detaching compares pointers, not IDs, so only the newer record goes and the older one with the
  // same ID becomes visible again.
  EXPECT_EQ(obj.detachInterface(&second), 1);
  EXPECT_EQ(obj.getInterface(kHigh), &first);
  // The first interface still answers to this ID, but the pointer of the second is no longer in
  // the list.
  EXPECT_EQ(obj.detachInterface(&second), 0);
}

TEST(PluginBase, SameInterfaceTwiceNeedsTwoDetaches) {
  PluginBase obj;
  Recorded a(kLow, &obj, nullptr, "a"), b(kHigh, &obj, nullptr, "b");
  obj.attachInterface(&a, 0);
  obj.attachInterface(&b, 0);
  // The list now reads a, b, a from newest to oldest. The first detach takes the head, the second
  // has to pass b and unlink the tail.
  obj.attachInterface(&a, 0);
  EXPECT_EQ(obj.detachInterface(&a), 1);
  EXPECT_EQ(obj.getInterface(kLow), &a);
  EXPECT_EQ(obj.detachInterface(&a), 1);
  EXPECT_EQ(obj.getInterface(kLow), nullptr);
  EXPECT_EQ(obj.detachInterface(&a), 0);
  EXPECT_EQ(obj.getInterface(kHigh), &b);  // the middle record stayed linked
}

TEST(PluginBase, DestructionReleasesOwnedInterfacesOldestFirst) {
  std::vector<std::string> log;
  // With no owner, releasing only writes the tag. The interfaces are declared outside the inner
  // block so that they outlive obj, whose destructor calls them.
  Recorded a(1, nullptr, &log, "A"), b(2, nullptr, &log, "B"), c(3, nullptr, &log, "C");
  Recorded notOwned(4, nullptr, &log, "notOwned"), detached(5, nullptr, &log, "detached");
  {
    PluginBase obj;
    obj.attachInterface(&a, 1);
    obj.attachInterface(nullptr, 1);  // skipped by lookups, never released
    obj.attachInterface(&notOwned, 0);
    obj.attachInterface(&b, 1);
    obj.attachInterface(&detached, 1);
    obj.attachInterface(&c, 1);
    EXPECT_EQ(obj.getInterface(3), &c);
    EXPECT_EQ(obj.detachInterface(&detached), 1);
    // A null pointer is matched like any other value, so this removes the null record attached
    // above.
    EXPECT_EQ(obj.detachInterface(nullptr), 1);
    // Detaching an owned interface does not release it; the log stays empty until obj is
    // destroyed.
    EXPECT_TRUE(log.empty());
  }
  // Of the six attachments, one was not owned and two were detached, which leaves three to
  // release.
  EXPECT_EQ(log, (std::vector<std::string>{"A", "B", "C"}));
}

// release() hands the interface back to its owner; while the owner dies the
// base version (which does nothing) answers.
class CountingOwner : public PluginBase {
 public:
  // The counter belongs to the test, so it can still be read after the owner is gone.
  explicit CountingOwner(int* count) : count(count) {}
  void releaseInterface(PluginInterface*) override { ++*count; }
  int* count;
};

TEST(PluginBase, ReleaseReachesTheOwner) {
  int released = 0;
  {
    CountingOwner owner(&released);
    Recorded iface(kHigh, &owner, nullptr, "x");
    iface.release();
    EXPECT_EQ(released, 1);
    Recorded orphan(kHigh, nullptr, nullptr, "orphan");
    orphan.release();  // no owner: nothing happens
    EXPECT_EQ(released, 1);
  }
  Recorded* self = nullptr;
  {
    CountingOwner owner(&released);
    self = new Recorded(kLow, &owner, nullptr, "self");
    // The release happens inside the PluginBase destructor, when the CountingOwner part is already
    // destroyed and virtual calls reach the base class.
    owner.attachInterface(self, 1);
  }
  EXPECT_EQ(released, 1);  // the dying owner's own override no longer runs
  // Owned means released, not deleted: the base releaseInterface frees nothing, so the memory is
  // still the test's to free.
  delete self;
}

TEST(PluginBase, CopyStartsWithItsOwnEmptyList) {
  PluginBase obj;
  Recorded a(kLow, &obj, nullptr, "a");
  obj.attachInterface(&a, 1);
  PluginBase copy(obj);
  EXPECT_EQ(copy.getInterface(kLow), nullptr);
  EXPECT_EQ(obj.getInterface(kLow), &a);
  // The attachment is owned and a is destroyed before obj, so it must leave the list first;
  // otherwise the destructor of obj would call release on a dead object.
  obj.detachInterface(&a);
}

// ---- Plugin -----------------------------------------------------------------

TEST(Plugin, WithoutDescriptor) {
  Plugin p;
  EXPECT_EQ(p.getPluginDesc(), nullptr);
  EXPECT_EQ(p.getPluginID(), 0u);
  EXPECT_EQ(p.getPluginDescName(), nullptr);
  EXPECT_EQ(p.getName(), nullptr);
  EXPECT_EQ(p.getInstanceID(), 0u);
  p.deleteThis();  // nothing to ask: nothing happens
  char text[] = "first";
  p.setName(text);
  text[0] = 'F';  // the instance keeps a copy of its own
  EXPECT_STREQ(p.getName(), "first");
  p.setName("second");
  EXPECT_STREQ(p.getName(), "second");
  p.setInstanceID(0x123456789ull);
  EXPECT_EQ(p.getInstanceID(), 0x123456789ull);
}

class TestDesc;

class TestPlugin : public Plugin {
 public:
  // Counts live instances through the caller's counter, which must not be null; the destructor
  // counts back down.
  TestPlugin(TestDesc* desc, int* alive) : desc(desc), alive(alive) { ++*alive; }
  ~TestPlugin() override { --*alive; }
  PluginDesc* getPluginDesc() override;
  TestDesc* desc;
  int* alive;
};

class TestDesc : public PluginDesc {
 public:
  TestDesc(PluginID id, const char* name) : id(id), name(name) {}
  PluginID getPluginID() override { return id; }
  // The creation argument is taken to be the int counter of live instances, passed as an untyped
  // pointer.
  Plugin* newPlugin(void* arg) override { return new TestPlugin(this, static_cast<int*>(arg)); }
  void deletePlugin(Plugin* plugin) override {
    deleted++;
    // The virtual destructor of Plugin makes this run ~TestPlugin too, which lowers the live
    // count.
    delete plugin;
  }
  const char* getName() override { return name; }
  PluginID id;
  const char* name;
  int deleted = 0;
};

// Defined after TestDesc because converting its pointer to PluginDesc needs the complete class.
PluginDesc* TestPlugin::getPluginDesc() { return desc; }

TEST(Plugin, DescriptorAnswersAndDestroys) {
  int alive = 0;
  TestDesc desc(0xA1B2C3D400000042ull, "TestPlugin");
  Plugin* p = desc.newPlugin(&alive);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(p->getPluginID(), 0xA1B2C3D400000042ull);
  EXPECT_STREQ(p->getPluginDescName(), "TestPlugin");
  p->setName("instance 1");
  // The call goes through getPluginDesc to deletePlugin, which deletes p; from here on only the
  // descriptor and the counter may be read.
  p->deleteThis();
  EXPECT_EQ(desc.deleted, 1);
  EXPECT_EQ(alive, 0);
}

}  // namespace
