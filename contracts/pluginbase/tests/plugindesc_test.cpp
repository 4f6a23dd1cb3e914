/*
 * Runs the enumeration callbacks over a small library whose descriptors partly share an ID. The
 * library passes its array to enumPluginDescArray, which hands each entry to the callback until
 * one answers 0, so both the returned position and the callback's own state can be checked.
 */
#include "kplugin/plugindesc.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class IdDesc : public PluginDesc {
 public:
  explicit IdDesc(PluginID id) : id(id) {}
  PluginID getPluginID() override { return id; }
  Plugin* newPlugin(void*) override { return nullptr; }
  void deletePlugin(Plugin*) override {}
  const char* getName() override { return "IdDesc"; }
  PluginID id;
};

// A library of descriptors listed in a fixed order.
class ArrayLib : public PluginLibDesc {
 public:
  explicit ArrayLib(std::vector<PluginDesc*> descs) : descs(std::move(descs)) {}
  const char* getName() override { return "TestLib"; }
  const char* getDescription() override { return "Test plugins"; }
  int enumPluginDescs(EnumPluginDescCallback* cb) override {
    return enumPluginDescArray(descs.data(), static_cast<int>(descs.size()), cb);
  }
  std::vector<PluginDesc*> descs;
};

// Records every visit and stops at a given position.
class Recorder : public EnumPluginDescCallback {
 public:
  explicit Recorder(int stopAt = -1) : stopAt(stopAt) {}
  int visit(PluginDesc* desc) override {
    seen.push_back(desc);
    // The visit just recorded has position size - 1; the default -1 never equals it, so such a
    // recorder sees the whole list.
    return static_cast<int>(seen.size()) - 1 == stopAt ? 0 : 1;
  }
  int stopAt;
  std::vector<PluginDesc*> seen;
};

// The low half is 7, the same as in the IDs of a and d.
constexpr PluginID kShared = 0x1000000000000007ull;

struct Fixture : ::testing::Test {
  // The order matters: the shared ID sits at positions 1, 2 and 4, and the tests expect the
  // earliest match.
  IdDesc a{0x7}, b{kShared}, c{kShared}, d{0x2000000000000007ull}, e{kShared};
  ArrayLib lib{{&a, &b, &c, &d, &e}};
};

TEST_F(Fixture, NullCallbackCountsWithoutVisiting) { EXPECT_EQ(lib.enumPluginDescs(nullptr), 5); }

TEST_F(Fixture, EnumerationStopsAndReportsThePosition) {
  Recorder all;
  EXPECT_EQ(lib.enumPluginDescs(&all), 5);
  EXPECT_EQ(all.seen.size(), 5u);
  Recorder third(2);
  EXPECT_EQ(lib.enumPluginDescs(&third), 2);
  // Stopping at position 2 means three visits, because the stopping one is recorded as well.
  EXPECT_EQ(third.seen.size(), 3u);
}

TEST_F(Fixture, FindMatchesAll64BitsAndStopsAtTheFirst) {
  FindPluginDescCb find(kShared);
  EXPECT_EQ(lib.enumPluginDescs(&find), 1);
  EXPECT_EQ(find.found, &b);
  // The low 32 bits alone match a and d, which must not be reported.
  FindPluginDescCb high(0x2000000000000007ull);
  lib.enumPluginDescs(&high);
  EXPECT_EQ(high.found, &d);
  FindPluginDescCb missing(0x3000000000000007ull);
  // With no match every visit answers 1, so the result is the list's length, 5.
  EXPECT_EQ(lib.enumPluginDescs(&missing), 5);
  EXPECT_EQ(missing.found, nullptr);
}

TEST_F(Fixture, FindSkipsTheExcludedDescriptor) {
  FindPluginDescCb find(kShared, &b);
  lib.enumPluginDescs(&find);
  // The search passes b despite its matching ID and stops at c, before reaching e.
  EXPECT_EQ(find.found, &c);
  ArrayLib alone({&b});
  FindPluginDescCb none(kShared, &b);
  alone.enumPluginDescs(&none);
  EXPECT_EQ(none.found, nullptr);
}

TEST_F(Fixture, EnumDescsCountsAndForwards) {
  EnumDescs counter;
  lib.enumPluginDescs(&counter);
  EXPECT_EQ(counter.count, 5);
  EXPECT_EQ(counter.stopped, 0);

  Recorder stopAtThird(2);
  EnumDescs wrapped(&stopAtThird);
  lib.enumPluginDescs(&wrapped);
  // A descriptor is counted before it is passed on, so the one that stops the enumeration is
  // included.
  EXPECT_EQ(wrapped.count, 3);
  EXPECT_EQ(wrapped.stopped, 1);
  EXPECT_EQ(stopAtThird.seen, (std::vector<PluginDesc*>{&a, &b, &c}));
}

TEST(PluginDesc, DefaultsDoNothing) {
  IdDesc desc(1);
  desc.attach(nullptr);
  desc.detach(nullptr);
  EXPECT_EQ(desc.getDescription(), nullptr);
  // The plug-in ID 1 is not an interface ID: the lookup searches only the attachment list, which
  // is empty.
  EXPECT_EQ(desc.getInterface(1), nullptr);
}

}  // namespace
