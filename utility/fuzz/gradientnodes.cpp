// Gradient node lists read from a settings stream (Nodes::load), then put
// to work: colours through the curve, the bounds, and a save that must load
// back into the same list.
#include <cstring>

#include "kalofuzz.h"
#include "kutils/gradientnodes.h"
#include "kutils/memorystream.h"

namespace {

// What a listener of the panel does with every node it is told of.
class Listener : public NodesChange {
 public:
  int nodeAdded(int index, float, float) override { return index >= 0 ? 1 : 0; }
  int nodeRemoved(int index) override { return index >= 0 ? 1 : 0; }
  int nodeMoved(int index, float, float, int) override { return index >= 0 ? 1 : 0; }
};

kalofuzz::Bytes saved(Nodes& n) {
  PMemStream s(64);
  n.save(&s);
  kalofuzz::Bytes out(static_cast<std::size_t>(s.getSize()));
  s.seek(0);
  int got = 0;
  if (!out.empty()) s.read(out.data(), static_cast<int>(out.size()), got);
  return out;
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  Nodes n;
  out.push_back({"nodes_empty", saved(n)});
  const float colours[][3] = {{0, 0, 0}, {1, 0.5f, 0.25f}, {1, 1, 1}};
  const float positions[] = {0.0f, 0.5f, 1.0f};
  for (int i = 0; i < 3; i++) n.addNode(positions[i], colours[i], 5 + i, 1, i == 1);
  out.push_back({"nodes_three", saved(n)});
  GColorNode same;
  same.position = 0.5f;
  n.appendNode(&same);
  out.push_back({"nodes_unordered", saved(n)});
  Bytes v1 = saved(n);
  v1[0] = 1;
  out.push_back({"nodes_v1", std::move(v1)});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1 << 20)) return 0;
  kalofuzz::Bytes bytes(data, data + size);
  Listener listener;
  Nodes n;
  n.setListener(&listener);
  PBufStream s;
  s.setBuffer(bytes.data(), static_cast<int>(bytes.size()));
  const int version = n.load(&s);
  if (version == 0) return 0;
  float lo = 0, hi = 0;
  n.positionBounds(&lo, &hi);
  float colours[] = {-1.0f, 0.0f, 0.25f, 0.5f, 1.0f, 2.0f, lo, hi, 1e30f, -1e30f, 0.75f, 0.125f};
  n.apply(colours, nullptr, 4, 0, 0, 0);
  for (int i = 0; i < n.nodeCount(); i++) (void)n.nodeColour(i)[2];

  const kalofuzz::Bytes again = saved(n);
  Nodes back;
  PBufStream s2;
  kalofuzz::Bytes copy = again;
  s2.setBuffer(copy.data(), static_cast<int>(copy.size()));
  kalofuzz::check(back.load(&s2) == Nodes::kStreamVersion, "a saved list does not load");
  kalofuzz::check(back.nodeCount() == n.nodeCount(), "a saved list loads with another count");
  kalofuzz::check(saved(back) == again, "a saved list loads otherwise");
  return 0;
}
