/*
 * Exercises how the default plug-in manager hands out, moves, enumerates, deletes and saves
 * instance IDs. Each test starts with a new manager in which one descriptor, ID 0x42, is
 * registered; that descriptor counts the instances it makes and deletes. Passing 0 as the instance
 * ID to newPlugin asks for the next free one, another value for exactly that ID. The ID counter
 * carries over from call to call, so the numbers expected depend on the order of calls within a
 * test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kalotest/runtimepaths.h"
#include "kplugin/pluginmanager.h"
#include "kutils/memorystream.h"

namespace {

// Managers come from newDefaultPluginManager and go back through its counterpart instead of a
// plain delete.
struct ManagerDeleter {
  void operator()(DefaultPluginManager* m) const { deleteDefaultPluginManager(m); }
};
using ManagerPtr = std::unique_ptr<DefaultPluginManager, ManagerDeleter>;

class CountingDesc;

class CountedPlugin : public Plugin {
 public:
  explicit CountedPlugin(PluginDesc* d) : desc(d) {}
  PluginDesc* getPluginDesc() override { return desc; }

 private:
  PluginDesc* desc;
};

// Descriptor that tracks its instances: created counts the requests that reach it, live the
// instances not yet deleted. An arg of 1 makes it refuse, and then created rises while live does
// not.
class CountingDesc : public PluginDesc {
 public:
  CountingDesc(PluginID id, const char* name) : id(id), name(name) {}
  PluginID getPluginID() override { return id; }
  Plugin* newPlugin(void* arg) override {
    created++;
    if (arg == reinterpret_cast<void*>(1)) return nullptr;
    live++;
    return new CountedPlugin(this);
  }
  void deletePlugin(Plugin* p) override {
    live--;
    delete p;
  }
  const char* getName() override { return name; }
  int created = 0;
  int live = 0;

 private:
  PluginID id;
  const char* name;
};

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.reset(newDefaultPluginManager());
    m->registerPluginDesc(&desc, nullptr);
  }
  void TearDown() override {
    // Instances are deleted through desc, so this has to run while desc exists; one that was never
    // deleted leaves live above 0.
    m->deleteAllPlugins();
    EXPECT_EQ(desc.live, 0);
  }
  std::uint64_t fresh() {
    Plugin* p = m->newPlugin(0x42, nullptr, 0);
    return p ? p->getInstanceID() : 0;
  }
  // Declared before m, so it is destroyed after the manager that was given its address.
  CountingDesc desc{0x42, "Counter"};
  ManagerPtr m;
};

TEST_F(RegistryTest, FreshIDsCountUpFromOne) {
  EXPECT_EQ(fresh(), 1u);
  EXPECT_EQ(fresh(), 2u);
  EXPECT_EQ(fresh(), 3u);
  EXPECT_EQ(m->enumPlugins(nullptr), 3);
  ASSERT_NE(m->findPlugin(2), nullptr);
  EXPECT_EQ(m->findPlugin(2)->getInstanceID(), 2u);
  EXPECT_EQ(m->findPlugin(4), nullptr);
}

TEST_F(RegistryTest, RequestedIDsRaiseTheCounterAndAreNotHandedOutTwice) {
  Plugin* ten = m->newPlugin(0x42, nullptr, 10);
  ASSERT_NE(ten, nullptr);
  EXPECT_EQ(ten->getInstanceID(), 10u);
  EXPECT_EQ(fresh(), 11u);
  const int before = desc.created;
  EXPECT_EQ(m->newPlugin(0x42, nullptr, 10), nullptr);
  EXPECT_EQ(desc.created, before);  // the descriptor was not asked
  // A request below the counter leaves it where it is.
  ASSERT_NE(m->newPlugin(0x42, nullptr, 5), nullptr);
  // The counter is still 11 after the refused 10 and the accepted 5, hence 12.
  EXPECT_EQ(fresh(), 12u);
}

TEST_F(RegistryTest, FreshIDsSkipRegisteredOnes) {
  m->setLastPluginID(3);
  ASSERT_NE(m->newPlugin(0x42, nullptr, 4), nullptr);
  ASSERT_NE(m->newPlugin(0x42, nullptr, 5), nullptr);
  // Winds the counter back although 4 and 5 are taken; the next fresh ID has to pass over both and
  // land on 6.
  m->setLastPluginID(3);
  EXPECT_EQ(fresh(), 6u);
}

TEST_F(RegistryTest, FailedCreationsStillAdvanceTheCounter) {
  EXPECT_EQ(m->newPlugin(0x999, nullptr, 0), nullptr);  // no descriptor has that ID
  EXPECT_GE(m->getLastPluginID(), 1);
  EXPECT_EQ(m->newPlugin(0x42, reinterpret_cast<void*>(1), 0), nullptr);  // the descriptor refuses
  // The two failed requests used up 1 and 2, so the first success below gets 3.
  EXPECT_EQ(m->getLastPluginID(), 2);
  EXPECT_EQ(m->enumPlugins(nullptr), 0);
  EXPECT_EQ(fresh(), 3u);
}

TEST_F(RegistryTest, ByNameAndDeletion) {
  Plugin* p = m->newPluginByName("Counter", nullptr, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->getPluginID(), 0x42u);
  EXPECT_EQ(m->newPluginByName("Nobody", nullptr, 0), nullptr);
  EXPECT_EQ(m->newPluginByName(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(desc.live, 1);
  m->deletePlugin(p);
  EXPECT_EQ(desc.live, 0);
  EXPECT_EQ(m->enumPlugins(nullptr), 0);
  m->deletePlugin(nullptr);
}

TEST_F(RegistryTest, DeleteAllEmptiesTheRegistryAndResetsTheCounter) {
  for (int i = 0; i < 4; i++) fresh();
  m->deleteAllPlugins();
  EXPECT_EQ(desc.live, 0);
  EXPECT_EQ(m->enumPlugins(nullptr), 0);
  // Without the reset this would be 5, as the loop used up 1 to 4.
  EXPECT_EQ(fresh(), 1u);
}

TEST_F(RegistryTest, EnumerationInAscendingOrderReturnsTheTotal) {
  m->newPlugin(0x42, nullptr, 30);
  m->newPlugin(0x42, nullptr, 10);
  m->newPlugin(0x42, nullptr, 20);
  struct StopAtSecond : EnumPluginCallback {
    std::vector<std::uint64_t> seen;
    int visit(Plugin* p) override {
      seen.push_back(p->getInstanceID());
      // Nonzero continues and zero stops: after 10 the size is 1 and the result 1, after 20 it is
      // 2 and the result 0. The 30 is not visited, yet the total returned is 3.
      return seen.size() < 2;
    }
  } stop;
  EXPECT_EQ(m->enumPlugins(&stop), 3);
  EXPECT_EQ(stop.seen, (std::vector<std::uint64_t>{10, 20}));
}

TEST_F(RegistryTest, MovingAnInstanceOntoAnotherOnesID) {
  Plugin* a = m->newPlugin(0x42, nullptr, 0);
  Plugin* b = m->newPlugin(0x42, nullptr, 0);
  // b gives up ID 2 and takes over 1, which pushes a out of the registry without deleting it. The
  // counter stays at 2.
  m->setPluginID(b, 1);
  EXPECT_EQ(m->findPlugin(1), b);
  EXPECT_EQ(m->findPlugin(2), nullptr);
  EXPECT_EQ(a->getInstanceID(), 1u);  // its own field still says so
  EXPECT_EQ(m->enumPlugins(nullptr), 1);
  EXPECT_EQ(m->getLastPluginID(), 2);
  // Deleting the displaced one leaves the moved one registered.
  m->deletePlugin(a);
  EXPECT_EQ(m->findPlugin(1), b);
  EXPECT_EQ(desc.live, 1);

  // An instance without descriptor is only dropped from the registry.
  CountedPlugin loose(nullptr);
  m->setPluginID(&loose, 77);
  EXPECT_EQ(m->findPlugin(77), &loose);
  m->deletePlugin(&loose);
  EXPECT_EQ(m->findPlugin(77), nullptr);
}

TEST_F(RegistryTest, IDCounterRoundTripsThroughAMemoryStream) {
  m->newPlugin(0x42, nullptr, 41);
  fresh();
  PMemStream stream(64);
  EXPECT_EQ(m->saveIDCounter(&stream), 1);
  ASSERT_EQ(stream.getSize(), 12);
  stream.seek(0);
  unsigned char bytes[12] = {};
  int got = 0;
  ASSERT_EQ(stream.read(bytes, 12, got), 0);
  // Four fixed bytes, then the counter in eight bytes, lowest first: 41 was requested, so the
  // fresh instance got 42.
  const unsigned char expected[12] = {0x00, 0x01, 0x00, 0x00, 42, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, expected, 12), 0);

  ManagerPtr other(newDefaultPluginManager());
  other->registerPluginDesc(&desc, nullptr);
  stream.seek(0);
  EXPECT_EQ(other->loadIDCounter(&stream), 1);
  EXPECT_EQ(other->getLastPluginID(), 42);
  // Instances re-created under their former IDs, and fresh ones above both.
  ASSERT_NE(other->newPlugin(0x42, nullptr, 50), nullptr);
  EXPECT_EQ(other->newPlugin(0x42, nullptr, 0)->getInstanceID(), 51u);
  // Both managers use desc, so the two instances made here count in desc.live, which TearDown
  // expects to be 0.
  other->deleteAllPlugins();

  // All 64 bits travel, in little-endian order.
  m->setLastPluginID(0x0123456789ABCDEFll);
  PMemStream wide(64);
  EXPECT_EQ(m->saveIDCounter(&wide), 1);
  wide.seek(4);
  unsigned char id[8] = {};
  ASSERT_EQ(wide.read(id, 8, got), 0);
  const unsigned char wideExpected[8] = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
  EXPECT_EQ(std::memcmp(id, wideExpected, 8), 0);
  wide.seek(0);
  EXPECT_EQ(other->loadIDCounter(&wide), 1);
  EXPECT_EQ(other->getLastPluginID(), 0x0123456789ABCDEFll);
}

TEST_F(RegistryTest, IDCounterSaveReportsAStreamThatDoesNotTakeTheRecord) {
  m->setLastPluginID(9);
  // No room at all, room that ends inside the four leading bytes, and room one byte short of the
  // 12 needed.
  for (int room : {0, 3, 11}) {
    unsigned char bytes[12] = {};
    PBufStream stream;
    stream.setBuffer(bytes, room);
    EXPECT_EQ(m->saveIDCounter(&stream), 0) << room;
  }
  EXPECT_EQ(m->saveIDCounter(nullptr), 0);
  unsigned char bytes[12] = {};
  PBufStream exact;
  exact.setBuffer(bytes, 12);
  EXPECT_EQ(m->saveIDCounter(&exact), 1);
  EXPECT_EQ(bytes[4], 9);
}

TEST_F(RegistryTest, IDCounterRecordsThatAreNotOneAreRefused) {
  m->setLastPluginID(7);
  const unsigned char wrongMarker[12] = {0x01, 0x01, 0x00, 0x00, 99, 0, 0, 0, 0, 0, 0, 0};
  const unsigned char cutShort[7] = {0x00, 0x01, 0x00, 0x00, 99, 0, 0};
  // A full-length record with a different first byte, one that ends inside the counter and one
  // that ends inside the leading bytes. A refused load must leave the counter at 7, not take the
  // 99 from the data.
  for (const auto& [data, size] :
       {std::pair<const unsigned char*, int>{wrongMarker, 12}, {cutShort, 7}, {cutShort, 2}}) {
    PBufStream stream;
    stream.setBuffer(const_cast<unsigned char*>(data), size);
    EXPECT_EQ(m->loadIDCounter(&stream), 0) << size;
    EXPECT_EQ(m->getLastPluginID(), 7);
  }
  EXPECT_EQ(m->loadIDCounter(nullptr), 0);
}

TEST_F(RegistryTest, FileNameOfTheLibraryThatListsTheType) {
  Plugin* p = m->newPlugin(0x42, nullptr, 0);
  char buffer[64];
  // The 'x' filling shows which bytes a call wrote: with size 1 below, only the terminator may be
  // stored and buffer[1] stays 'x'.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_TRUE(m->getPluginFileName(p, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");  // the built-in library has no file
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_TRUE(m->getPluginFileName(p, buffer, 1));
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 'x');

  // This descriptor is not registered, so no library lists it; the call must answer false and
  // leave the buffer alone.
  CountingDesc unlisted(0x777, "Unlisted");
  CountedPlugin orphan(&unlisted);
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_FALSE(m->getPluginFileName(&orphan, buffer, sizeof buffer));
  EXPECT_EQ(buffer[0], 'x');

  const std::string path = std::string(KALO_PLUGIN_FIXTURE_DIR) + "/two/libkalo_fx_alpha.so";
  ASSERT_NE(m->loadLibrary(path.c_str(), nullptr, nullptr), nullptr);
  Plugin* fromLibrary = m->newPlugin(0xA1, nullptr, 0);
  ASSERT_NE(fromLibrary, nullptr);
  char full[600];
  EXPECT_TRUE(m->getPluginFileName(fromLibrary, full, sizeof full));
  EXPECT_EQ(std::string(full), path);
  // A size of 5 holds four characters and the terminator; the cut name still counts as success.
  EXPECT_TRUE(m->getPluginFileName(fromLibrary, full, 5));
  EXPECT_EQ(std::string(full), path.substr(0, 4));
  m->deleteAllPlugins();  // before the library that made it goes
}

}  // namespace
