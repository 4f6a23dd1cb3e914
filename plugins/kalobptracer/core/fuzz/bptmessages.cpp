// Region replies, light-vertex replies and region results from outside
// bytes: every decoder must refuse or read within the block.
#include <cstddef>
#include <cstdint>

#include "bptcore/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bpt::RegionReply r;
  bpt::decodeRegionReply(data, size, true, r);
  bpt::decodeRegionReply(data, size, false, r);
  std::int32_t status;
  std::vector<bpt::BPTLightVertex> vs;
  bpt::decodeLightVertexReply(data, size, status, vs);
  bpt::ResultLimits limits{bpt::Region{0, 0, 64, 64}, 2, 3};
  bpt::RegionResult res;
  for (int k = 0; k < 4; ++k) bpt::decodeRegionResult(data, size, k & 1, k & 2, limits, res);
  return 0;
}
