/*
 * Keeps lit surface samples in a binary tree and answers how much light reaches a point through
 * the dipole profile. The order is setSamples, then build, then lookup. Each node sums the
 * irradiance and weighted positions of its subtree, so lookup can take a distant group as a single
 * sample. A separate preview structure holds the bare positions.
 */
#include "subsurface/sssamplestore.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace KUtils {

namespace {
constexpr int kNodesPerBlock = 1024;
}

SSSSampleStore::SSSSampleStore() = default;
SSSSampleStore::~SSSSampleStore() = default;

// Leaves the tree alone, so lookups go on answering from the earlier samples until build runs.
void SSSSampleStore::setSamples(std::vector<SSSSample> s, Kind k, const double o[3]) {
  samples = std::move(s);
  kind = k;
  for (int i = 0; i < 3; i++) origin[i] = o ? o[i] : 0.0;
}

Color SSSSampleStore::irradianceOf(const SSSSample& s) const {
  if (kind == kGeometry) return Color(s.irradiance[0], s.irradiance[1], s.irradiance[2]);
  // A shared exponent scales all three mantissas: exponent 128 gives 2^-7, so a mantissa of 64
  // reads as 0.5.
  const float scale = std::ldexp(1.0f, static_cast<int>(s.rgbe[3]) - 135);
  return Color(s.rgbe[0] * scale, s.rgbe[1] * scale, s.rgbe[2] * scale);
}

void SSSSampleStore::positionOf(const SSSSample& s, float out[3]) const {
  for (int i = 0; i < 3; i++) out[i] = static_cast<float>(double(s.position[i]) + origin[i]);
}

// Nodes come from fixed blocks that do not move when another is added, so the child pointers stay
// valid.
SSSSampleNode* SSSSampleStore::newNode() {
  if (blocks.empty() || usedInBlock == kNodesPerBlock) {
    blocks.emplace_back(new SSSSampleNode[kNodesPerBlock]);
    usedInBlock = 0;
  }
  SSSSampleNode* n = &blocks.back()[usedInBlock++];
  *n = SSSSampleNode();
  return n;
}

void SSSSampleStore::build() {
  blocks.clear();
  usedInBlock = 0;
  // Clearing the blocks frees the old nodes, so the root must not outlive them. With no samples it
  // stays null and lookup returns black.
  rootNode = nullptr;
  float lo[3] = {1e20f, 1e20f, 1e20f}, hi[3] = {-1e20f, -1e20f, -1e20f};
  for (const SSSSample& s : samples) {
    float p[3];
    positionOf(s, p);
    for (int i = 0; i < 3; i++) {
      lo[i] = std::min(lo[i], p[i]);
      hi[i] = std::max(hi[i], p[i]);
    }
  }
  rootNode = buildNode(0, static_cast<int>(samples.size()), lo, hi, 0);
}

// Reorders the samples in place, so that each subtree owns one contiguous range.
SSSSampleNode* SSSSampleStore::buildNode(int first, int count, const float lo[3], const float hi[3], int depth) {
  if (count <= 0) return nullptr;
  SSSSampleNode* node = newNode();
  for (int i = 0; i < 3; i++) {
    node->boxMin[i] = lo[i];
    node->boxMax[i] = hi[i];
  }
  if (count == 1) {
    const SSSSample& s = samples[first];
    const Color e = irradianceOf(s);
    // The small constant gives black samples some weight; without it an unlit group would divide
    // by zero when lookup finds its centre.
    const float w = (e.r + e.g + e.b) / 3.0f + 0.001f;
    float p[3];
    positionOf(s, p);
    for (int i = 0; i < 3; i++) node->weightedPosition[i] = p[i] * w;
    node->irradianceSum[0] = e.r;
    node->irradianceSum[1] = e.g;
    node->irradianceSum[2] = e.b;
    node->count = 1;
    node->weightSum = w;
    return node;
  }
  const float ex[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  int axis = std::fabs(ex[0]) < std::fabs(ex[1]) ? 1 : 0;
  if (std::fabs(ex[2]) > std::fabs(ex[axis])) axis = 2;
  // Boxes come from halving the parent's box rather than from the samples within, so all samples
  // may well lie on one side of the middle.
  const float mid = 0.5f * (lo[axis] + hi[axis]);
  int split = first;
  if (ex[axis] > 0.0f) {
    for (int i = first; i < first + count; i++) {
      float p[3];
      positionOf(samples[i], p);
      // Moves samples at or below the middle to the front; split is the first index of the right
      // half.
      if (p[axis] <= mid) std::swap(samples[i], samples[split++]);
    }
    // Everything on one side: one sample goes to the other.
    if (split == first) split = first + 1;
    if (split == first + count) split = first + count - 1;
  } else {
    // All samples at one place: halves keep the tree's depth logarithmic
    // (one sample at a time would recurse once per sample).
    split = first + count / 2;
  }
  float leftHi[3] = {hi[0], hi[1], hi[2]}, rightLo[3] = {lo[0], lo[1], lo[2]};
  leftHi[axis] = mid;
  rightLo[axis] = mid;
  node->left = buildNode(first, split - first, lo, leftHi, depth + 1);
  node->right = buildNode(split, first + count - split, rightLo, hi, depth + 1);
  // Inner nodes hold plain sums; the division by weightSum waits until lookup.
  for (int i = 0; i < 3; i++) node->weightedPosition[i] = node->irradianceSum[i] = 0.0f;
  for (const SSSSampleNode* c : {node->left, node->right}) {
    if (!c) continue;
    for (int i = 0; i < 3; i++) {
      node->weightedPosition[i] += c->weightedPosition[i];
      node->irradianceSum[i] += c->irradianceSum[i];
    }
    node->count += c->count;
    node->weightSum += c->weightSum;
  }
  return node;
}

Color SSSSampleStore::lookup(const float q[3], const FastSSS2Coeffs& k) const {
  double num[3] = {0.0, 0.0, 0.0}, den[3] = {0.0, 0.0, 0.0};
  std::vector<const SSSSampleNode*> stack;
  if (rootNode) stack.push_back(rootNode);
  while (!stack.empty()) {
    const SSSSampleNode* n = stack.back();
    stack.pop_back();
    const bool leaf = !n->left && !n->right;
    const bool inside = q[0] >= n->boxMin[0] && q[0] <= n->boxMax[0] && q[1] >= n->boxMin[1] && q[1] <= n->boxMax[1] &&
                        q[2] >= n->boxMin[2] && q[2] <= n->boxMax[2];
    bool use = leaf;
    float r2 = 0.0f;
    // A box that contains the query is opened unless it is a leaf, as its centre says little about
    // samples close by.
    if (!(inside && !leaf)) {
      for (int i = 0; i < 3; i++) {
        const float d = q[i] - n->weightedPosition[i] / n->weightSum;
        r2 += d * d;
      }
      if (!leaf) {
        float diag2 = 0.0f;
        for (int i = 0; i < 3; i++) {
          const float d = n->boxMax[i] - n->boxMin[i];
          diag2 += d * d;
        }
        // A squared diagonal of 3 at squared distance 12 gives 0.25, taken whole if
        // inverseAccuracy is larger. A zero distance makes the test false, so the node is opened.
        use = inverseAccuracy > diag2 / r2;
      }
    }
    if (!use) {
      // Right pushed first so that the left child is walked first.
      if (n->right) stack.push_back(n->right);
      if (n->left) stack.push_back(n->left);
      continue;
    }
    for (int c = 0; c < 3; c++) {
      // The whole group counts as lying at its weighted centre, with the node's count standing for
      // its samples in the denominator.
      const float p = dipoleProfile(k, c, r2);
      num[c] += static_cast<double>(p) * n->irradianceSum[c];
      den[c] += static_cast<double>(p) * n->count;
    }
  }
  float out[3];
  // A normalised mean: irradiances 1 and 3 at equal weight give 2. Where the profile is
  // practically zero, the tiny sum is returned undivided.
  for (int c = 0; c < 3; c++) out[c] = static_cast<float>(den[c] > 1e-6 ? num[c] / den[c] : num[c]);
  return Color(out[0], out[1], out[2]);
}

void SSSSampleStore::buildPreview() {
  preview.reset(1);
  for (std::size_t i = 0; i < samples.size(); i++) {
    FlakeRecord r;
    float p[3];
    positionOf(samples[i], p);
    r.x = p[0];
    r.y = p[1];
    r.z = p[2];
    // The id is the sample's index in its present order, which a later build changes.
    r.id = std::uint32_t(i);
    preview.insert(r);
  }
  preview.build(0);
}

void SSSSampleStore::reset() {
  preview.clear();
  blocks.clear();
  usedInBlock = 0;
  // The root points into the blocks just freed, so it is cleared with them. Kind and origin keep
  // their values.
  rootNode = nullptr;
  samples.clear();
}

}  // namespace KUtils
