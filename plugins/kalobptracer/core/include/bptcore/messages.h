// The render task's messages: region reply, light-vertex reply and region
// result, little-endian and byte-exact. Every decoder checks every count
// against the bytes it holds before reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bptcore/lightvertex.h"

namespace bpt {

// The request word: a value in bits 0-21, the kind in bits 22-23.
constexpr std::uint32_t kRequestRegion = 0x800000;
constexpr std::uint32_t kRequestLightVertices = 0x400000;
constexpr std::uint32_t kRequestValueMask = 0x3fffff;
constexpr std::uint32_t kRequestKindMask = 0xc00000;

// Reply status words.
constexpr std::int32_t kReplyData = 0;
constexpr std::int32_t kReplyWait = 5;
constexpr std::int32_t kReplyVerticesComplete = 6;
constexpr std::int32_t kReplyNoNewVertices = 7;

struct Region {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
  bool operator==(const Region& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
};

struct Splat {
  float x, y;
  float color[3];
  std::int32_t lightIndex;
};

struct RegionReply {
  std::int32_t status = 0;
  std::int32_t pass = 0;  // present only with merging off
  Region region;
  std::vector<std::int32_t> channelIds;
};

std::vector<std::uint8_t> encodeRegionReply(bool merging, int pass, const Region& region,
                                            const std::vector<std::int32_t>& channelIds);
std::vector<std::uint8_t> encodeWaitReply();
// False when the block is too short, its count disagrees with its length or
// the region is empty. A one-word block holds only the status (the wait).
bool decodeRegionReply(const std::uint8_t* data, std::size_t size, bool merging, RegionReply& out);

std::vector<std::uint8_t> encodeLightVertexReply(std::int32_t status, const BPTLightVertex* records, std::size_t n);
bool decodeLightVertexReply(const std::uint8_t* data, std::size_t size, std::int32_t& status,
                            std::vector<BPTLightVertex>& records);

struct RegionResult {
  Region region;
  std::vector<Splat> splats;
  std::vector<float> colors;  // 3 floats a value, plane after plane, rows from y0
  std::vector<BPTLightVertex> vertices;
};

// What a result must agree with to be merged: the image it falls in, the
// accumulator's planes and the light table.
struct ResultLimits {
  Region image;
  int planes = 1;
  int lights = 0;
};

std::vector<std::uint8_t> encodeRegionResult(const RegionResult& r, bool withSplats, bool merging);
// False, with out left unspecified, when the message is truncated or long,
// the region lies outside the image, the colour count is not width × height
// × planes, or a splat or vertex names a light that is not in the table or
// lies outside the image.
bool decodeRegionResult(const std::uint8_t* data, std::size_t size, bool withSplats, bool merging,
                        const ResultLimits& limits, RegionResult& out);

}  // namespace bpt
