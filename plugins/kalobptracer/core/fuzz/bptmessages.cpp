// Region replies, light-vertex replies and region results from outside
// bytes: every decoder must refuse or read within the block.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bptcore/messages.h"
#include "kalofuzz.h"

namespace {

// What the decoders below accept: an image of 64 × 64, two planes, three
// lights.
const bpt::ResultLimits kLimits{bpt::Region{0, 0, 64, 64}, 2, 3};

// The braces zero every field not set below. The seeds use lights 0 and 2, both within the three
// lights of kLimits.
bpt::BPTLightVertex vertex(float x, std::int32_t light) {
  bpt::BPTLightVertex v{};
  v.position[0] = x;
  v.toPrevious[2] = 1.0f;
  v.radius2 = 0.01f;
  v.throughput[0] = v.throughput[1] = v.throughput[2] = 0.5f;
  v.lightIndex = light;
  v.vertexCount = 2;
  v.dVCM = 1.0;
  return v;
}

kalofuzz::Bytes bytes(const std::vector<std::uint8_t>& b) { return kalofuzz::Bytes(b.begin(), b.end()); }

}  // namespace

// The seeds come from the real encoders, so mutation starts from well-formed messages instead of
// having to find the layout by chance.
void kalofuzz::seeds(std::vector<Seed>& out) {
  const bpt::Region region{4, 2, 8, 4};
  for (bool merging : {true, false})
    out.push_back({std::string("region_reply_") + (merging ? "merging" : "plain"),
                   bytes(bpt::encodeRegionReply(merging, 3, region, {126, 122}))});
  out.push_back({"wait_reply", bytes(bpt::encodeWaitReply())});
  const bpt::BPTLightVertex vs[2] = {vertex(1.0f, 0), vertex(2.0f, 2)};
  out.push_back({"vertex_reply", bytes(bpt::encodeLightVertexReply(bpt::kReplyData, vs, 2))});
  bpt::RegionResult r;
  r.region = region;
  // Three floats per pixel and plane, with the plane count taken from kLimits so that the seed
  // matches what the decoder is told to expect.
  r.colors.assign(std::size_t(region.width() * region.height() * kLimits.planes * 3), 0.25f);
  r.splats.push_back(bpt::Splat{10.5f, 20.5f, {1.0f, 0.5f, 0.25f}, 1});
  r.vertices.assign(vs, vs + 2);
  // The two low bits of k switch the two flags separately: 0 is neither, 1 the first, 2 the
  // second, 3 both. The fuzz entry runs through the same four.
  for (int k = 0; k < 4; ++k)
    out.push_back({"region_result_" + std::to_string(k), bytes(bpt::encodeRegionResult(r, k & 1, k & 2))});
}

// The flags are arguments and not taken from the input, so each input is decoded under every
// combination. Return values are ignored, since refusing is a valid outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bpt::RegionReply r;
  bpt::decodeRegionReply(data, size, true, r);
  bpt::decodeRegionReply(data, size, false, r);
  std::int32_t status;
  std::vector<bpt::BPTLightVertex> vs;
  bpt::decodeLightVertexReply(data, size, status, vs);
  bpt::RegionResult res;
  for (int k = 0; k < 4; ++k) bpt::decodeRegionResult(data, size, k & 1, k & 2, kLimits, res);
  return 0;
}
