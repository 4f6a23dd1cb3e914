// A stored light vertex: the unit of vertex merging and of the light-vertex
// messages between machines.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bpt {

struct BPTLightVertex {
  float position[3];
  float toPrevious[3];
  float radius2;
  float throughput[3];
  std::int32_t lightIndex;
  std::int32_t vertexCount;
  double dVCM;
  double dVM;
  double dVC;
};
static_assert(sizeof(BPTLightVertex) == 72, "no gaps between the fields");

// The 68-byte wire record: radius2 is not sent, and the doubles travel as
// dVCM, dVC, dVM.
constexpr std::size_t kWireVertexSize = 68;
void writeWireVertex(std::uint8_t* out, const BPTLightVertex& v);
BPTLightVertex readWireVertex(const std::uint8_t* in);

}  // namespace bpt
