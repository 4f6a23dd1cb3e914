// Whether a render writes velocity: a velocity channel (either alias) in the
// core's channels or among the render elements' registered channels counts;
// other channels, empty entries and a missing core do not.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kalo/channels/datachannel.h"
#include "kalo/core.h"
#include "kalo/render.h"
#include "krender/velocitychannel.h"

namespace KUtils {
namespace {

class Registry final : public KaloRenderChannelRegistry {
 public:
  int registerChannel(RegionChannelCallback* cb) override {
    list.push_back(cb);
    return int(list.size()) - 1;
  }
  int getChannelCount() const override { return int(list.size()); }
  RegionChannelCallback* getChannel(int index) const override { return list[std::size_t(index)]; }
  std::vector<RegionChannelCallback*> list;
};

TEST(VelocityChannel, EitherAliasInEitherListCounts) {
  constexpr int kNone = -1;  // an empty entry
  const struct Case {
    std::vector<int> core;
    std::vector<int> registered;
    bool velocity;
  } cases[] = {
      {{}, {}, false},       {{7, 114, 9198}, {112, 9200}, false},
      {{113}, {}, true},     {{9199}, {}, true},
      {{113, 7}, {}, true},  // not only the last entry is looked at
      {{7, 9199}, {}, true}, {{}, {9199}, true},
      {{7}, {113, 5}, true}, {{7}, {kNone, 9199, kNone}, true},
      {{}, {kNone}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<DataChannelCallback>> owned;
    auto channel = [&](int alias) -> RegionChannelCallback* {
      if (alias == kNone) return nullptr;
      owned.push_back(std::make_unique<DataChannelCallback>("channel", alias, 1));
      return owned.back().get();
    };
    KaloCore core;
    for (int a : c.core) core.addRenderChannel(channel(a));
    Registry registry;
    for (int a : c.registered) registry.registerChannel(channel(a));
    core.getSequenceData()->channels = &registry;
    EXPECT_EQ(hasVelocityChannel(&core), c.velocity)
        << c.core.size() << " core, " << c.registered.size() << " registered";
    core.getSequenceData()->channels = nullptr;
  }
}

TEST(VelocityChannel, NoCoreOrNoRegistryIsNoVelocity) {
  EXPECT_FALSE(hasVelocityChannel(nullptr));
  KaloCore core;
  core.getSequenceData()->channels = nullptr;
  EXPECT_FALSE(hasVelocityChannel(&core));
}

}  // namespace
}  // namespace KUtils
