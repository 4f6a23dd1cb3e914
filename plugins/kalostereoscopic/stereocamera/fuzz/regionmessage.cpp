// A region message as the master's receiver takes it from the layer: the
// server's channel layout in front, whatever its count claims, is checked
// against the master's before a byte of the region is read, and the region
// behind gets only the bytes after it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kalofuzz.h"
#include "stereocamera/regiontransport.h"

namespace {

using namespace KUtils;

struct Behind : OutputRegion {
  std::size_t given = 0;
  const unsigned char* from = nullptr;
  int calls = 0;
  Fragment* newFragment() override { return nullptr; }
  int deleteFragment(Fragment*) override { return 0; }
  void getRegion(RegionRect*) override {}
  void setRegion(const RegionRect*) override {}
  void storeFragments(int, int, FragmentList*) override {}
  void clearBuffers() override {}
  int resetPools() override { return 0; }
  int getBuffer(void*, int) override { return 0; }
  ErrorCode setBuffer(const void* in, std::size_t size) override {
    from = static_cast<const unsigned char*>(in);
    given = size;
    calls++;
    return ErrorCode();
  }
};

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  const std::uint8_t region[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<std::uint8_t> none = KaloStereo::channelLayout(nullptr);
  out.push_back({"empty_layout", KaloStereo::regionMessage(none, region, sizeof(region))});
  std::vector<std::uint8_t> other = none;
  other[0] = 1;
  out.push_back({"other_layout", KaloStereo::regionMessage(other, region, sizeof(region))});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Behind behind;
  KaloStereo::RegionReceiver receiver;
  receiver.setTarget(&behind);
  receiver.setChannels(nullptr, nullptr);
  receiver.imageBegin(0);
  // The layer hands over its own copy of the message.
  const std::vector<std::uint8_t> copy(data, data + size);
  receiver.setRenderData(DRHostId{}, KaloStereo::kRegionMessage, 0, 0, copy.data(), copy.size());
  if (behind.calls) {
    kalofuzz::check(behind.given + 8 <= size, "the layout's bytes handed on");
    kalofuzz::check(behind.from == copy.data() + (size - behind.given), "the region's bytes are not the last");
  }
  return 0;
}
