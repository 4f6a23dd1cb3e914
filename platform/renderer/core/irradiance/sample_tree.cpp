/*
 * Finds the k nearest samples with a balanced k-d tree kept as one reordered array. buildRange
 * puts each range's median at its middle, and search descends by the same middle formula, so the
 * two must change together. Positions are copied, so queries don't touch the sample list, but
 * returned indices refer to its order at build time.
 */
#include "irradiance/sample_tree.h"

#include <algorithm>

namespace KUtils {

namespace {
// The heap and the final sort must share this order; it puts the worst kept sample at the heap's
// front.
bool closer(const SampleTree::Found& a, const SampleTree::Found& b) {
  return a.distance2 < b.distance2 || (a.distance2 == b.distance2 && a.index < b.index);
}
}  // namespace

void SampleTree::build(const std::vector<IrradianceMapSample>& samples) {
  clear();
  points.resize(samples.size() * 3);
  nodes.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); i++) {
    for (int a = 0; a < 3; a++) points[i * 3 + std::size_t(a)] = samples[i].position[a];
    nodes[i] = Node{std::uint32_t(i), -1};
  }
  buildRange(0, std::uint32_t(nodes.size()));
}

void SampleTree::buildRange(std::uint32_t lo, std::uint32_t hi) {
  if (hi - lo <= 1) return;
  float mn[3], mx[3];
  for (int a = 0; a < 3; a++) mn[a] = mx[a] = points[std::size_t(nodes[lo].index) * 3 + std::size_t(a)];
  for (std::uint32_t i = lo; i < hi; i++)
    for (int a = 0; a < 3; a++) {
      const float v = points[std::size_t(nodes[i].index) * 3 + std::size_t(a)];
      mn[a] = std::min(mn[a], v);
      mx[a] = std::max(mx[a], v);
    }
  int axis = 0;
  for (int a = 1; a < 3; a++)
    if (mx[a] - mn[a] > mx[axis] - mn[axis]) axis = a;
  // Five nodes from 0 give middle 2, with ranges [0, 2) and [3, 5) on its sides.
  const std::uint32_t mid = lo + (hi - lo) / 2;
  std::nth_element(nodes.begin() + lo, nodes.begin() + mid, nodes.begin() + hi, [&](const Node& x, const Node& y) {
    const float vx = points[std::size_t(x.index) * 3 + std::size_t(axis)];
    const float vy = points[std::size_t(y.index) * 3 + std::size_t(axis)];
    // Breaking ties by index keeps the order strict. Samples with equal coordinates may still land
    // on both sides of the split.
    return vx < vy || (vx == vy && x.index < y.index);
  });
  // Set only after the partition, which moves nodes about.
  nodes[mid].axis = axis;
  buildRange(lo, mid);
  buildRange(mid + 1, hi);
}

void SampleTree::nearest(const Vector& p, int k, std::vector<Found>& out) const {
  out.clear();
  if (nodes.empty() || k < 1) return;
  const double q[3] = {double(p.x), double(p.y), double(p.z)};
  search(0, std::uint32_t(nodes.size()), q, std::size_t(k), out);
  // Turns the heap into ascending order, nearest first.
  std::sort_heap(out.begin(), out.end(), closer);
}

void SampleTree::search(std::uint32_t lo, std::uint32_t hi, const double p[3], std::size_t k,
                        std::vector<Found>& heap) const {
  if (lo >= hi) return;
  const std::uint32_t mid = lo + (hi - lo) / 2;
  const Node& node = nodes[mid];
  const float* x = &points[std::size_t(node.index) * 3];
  double d2 = 0.0;
  for (int a = 0; a < 3; a++) {
    const double d = double(x[a]) - p[a];
    d2 += d * d;
  }
  const Found here{d2, node.index};
  if (heap.size() < k) {
    heap.push_back(here);
    std::push_heap(heap.begin(), heap.end(), closer);
  } else if (closer(here, heap.front())) {
    std::pop_heap(heap.begin(), heap.end(), closer);
    // pop_heap has moved the worst sample to the back, where the new one replaces it.
    heap.back() = here;
    std::push_heap(heap.begin(), heap.end(), closer);
  }
  // A lone node still has axis -1, which must not be used as an index below.
  if (hi - lo == 1) return;
  const int axis = node.axis;
  // Signed distance to the splitting plane. At 3 its square is 9, so a full heap whose worst
  // squared distance is 4 skips the far side.
  const double diff = p[axis] - double(x[axis]);
  const bool leftFirst = diff < 0.0;
  if (leftFirst)
    search(lo, mid, p, k, heap);
  else
    search(mid + 1, hi, p, k, heap);
  // The far side only when the splitting plane is nearer than the worst
  // kept (equal distances may hold a sample of lower index).
  if (heap.size() < k || diff * diff <= heap.front().distance2) {
    if (leftFirst)
      search(mid + 1, hi, p, k, heap);
    else
      search(lo, mid, p, k, heap);
  }
}

}  // namespace KUtils
