/*
 * Sorts the world boxes of gizmos into a binary tree cut by axis planes, so that a segment is
 * tested only against gizmos near its path. worldBoxOf gives a gizmo's box in the form build
 * takes, and build cuts space recursively. query collects the indices of the boxes hit, while Walk
 * hands out leaves one by one along the segment. Both measure along the segment from 0 at its
 * start to 1 at its end. A Walk points into the tree's nodes, so it must not outlive a clear or
 * another build.
 */
#include "gizmoboxtree.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace KaloFog {
namespace {

// The segment's parameter range [u0, u1] inside the box; false when it
// misses.
bool clipToBox(const double p0[3], const double p1[3], const float lo[3], const float hi[3], double& u0, double& u1) {
  for (int a = 0; a < 3; a++)
    if (!clipSlab(p0[a], p1[a], lo[a], hi[a], u0, u1)) return false;
  // Equality counts as a hit, so a segment that only touches the box is kept.
  return u0 <= u1;
}

}  // namespace

void GizmoBoxTree::clear() {
  root_.reset();
  items_.clear();
  depth_ = 0;
  nodes_ = references_ = 0;
}

void GizmoBoxTree::build(std::vector<GizmoBoxItem> items) {
  clear();
  items_ = std::move(items);
  // An empty tree has no root, which query and Walk both check for.
  if (items_.empty()) return;
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  std::vector<int> ids;
  for (int i = 0; i < int(items_.size()); i++) {
    ids.push_back(i);
    for (int a = 0; a < 3; a++) {
      lo[a] = std::min(lo[a], items_[size_t(i)].lo[a]);
      hi[a] = std::max(hi[a], items_[size_t(i)].hi[a]);
    }
  }
  // Counts item entries over the whole tree: one for each item at the root, more as splits copy
  // straddling items.
  references_ = int64_t(ids.size());
  nodes_ = 0;
  root_ = buildNode(std::move(ids), lo, hi, 1);
}

std::unique_ptr<GizmoBoxTree::Node> GizmoBoxTree::buildNode(std::vector<int> ids, const float lo[3], const float hi[3],
                                                            int depth) {
  depth_ = std::max(depth_, depth);
  nodes_++;
  auto node = std::make_unique<Node>();
  std::copy(lo, lo + 3, node->lo);
  std::copy(hi, hi + 3, node->hi);
  if (int(ids.size()) < kLeafItems || depth > kMaxDepth) {
    node->items = std::move(ids);
    return node;
  }
  // The longest side is cut: sides of 4, 10 and 6 pick axis 1. On a tie the lower axis wins.
  int axis = std::fabs(hi[0] - lo[0]) < std::fabs(hi[1] - lo[1]) ? 1 : 0;
  if (std::fabs(hi[2] - lo[2]) > std::fabs(hi[axis] - lo[axis])) axis = 2;
  // The median of the item centres: each side gets about half the items,
  // those straddling the plane both.
  std::vector<float> centres;
  for (int i : ids) centres.push_back(0.5f * (items_[size_t(i)].lo[axis] + items_[size_t(i)].hi[axis]));
  std::nth_element(centres.begin(), centres.begin() + centres.size() / 2, centres.end());
  // With an even count this is the upper of the two middle centres: 1, 2, 6, 9 give 6.
  const float t = centres[centres.size() / 2];
  std::vector<int> lower, upper;
  for (int i : ids) {
    // Both tests include the plane, so no item is lost. With the plane at 5, [1, 3] goes low, [6,
    // 8] goes high, and [4, 6] or [5, 8] goes to both.
    if (items_[size_t(i)].lo[axis] <= t) lower.push_back(i);
    if (items_[size_t(i)].hi[axis] >= t) upper.push_back(i);
  }
  // A split that leaves one side with every item separates nothing there;
  // gizmos that overlap in a crowd would be copied into both sides at every
  // level below (a tree of 2^depth nodes). Such a node is a leaf, and so is
  // every node once the copies reach kMaxReferences items a gizmo.
  const int64_t copies = int64_t(lower.size() + upper.size()) - int64_t(ids.size());
  if (lower.size() == ids.size() || upper.size() == ids.size() ||
      references_ + copies > kMaxReferences * int64_t(items_.size())) {
    node->items = std::move(ids);
    return node;
  }
  // Ten items parted into 6 and 7 add 3. The low side is built first, so its copies count against
  // the limit before the high side is split.
  references_ += copies;
  node->axis = axis;
  node->split = t;
  float lhi[3] = {hi[0], hi[1], hi[2]}, ulo[3] = {lo[0], lo[1], lo[2]};
  // The children's boxes are the parent's cut at the plane, not shrunk to their items, so an item
  // may reach outside its node's box.
  lhi[axis] = t;
  ulo[axis] = t;
  if (!lower.empty()) node->low = buildNode(std::move(lower), lo, lhi, depth + 1);
  if (!upper.empty()) node->high = buildNode(std::move(upper), ulo, hi, depth + 1);
  return node;
}

void GizmoBoxTree::query(const WorldPoint& start, const WorldPoint& end, std::vector<int>& out) const {
  out.clear();
  if (!root_) return;
  const double p0[3] = {start.x, start.y, start.z}, p1[3] = {end.x, end.y, end.z};
  std::vector<char> visited(items_.size(), 0);
  std::vector<const Node*> stack{root_.get()};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    double u0 = 0.0, u1 = 1.0;
    if (!clipToBox(p0, p1, n->lo, n->hi, u0, u1)) continue;
    if (n->axis < 0) {
      for (int i : n->items) {
        // An item copied into several leaves is reported once. Only hits are marked, since a miss
        // adds nothing to the output.
        if (visited[size_t(i)]) continue;
        const GizmoBoxItem& it = items_[size_t(i)];
        double v0 = 0.0, v1 = 1.0;
        if (!clipToBox(p0, p1, it.lo, it.hi, v0, v1)) continue;
        visited[size_t(i)] = 1;
        out.push_back(it.index);
      }
      continue;
    }
    if (n->low) stack.push_back(n->low.get());
    if (n->high) stack.push_back(n->high.get());
  }
  // Leaves are met in stack order, so sorting is what gives the caller ascending indices.
  std::sort(out.begin(), out.end());
}

GizmoBoxTree::Walk::Walk(const GizmoBoxTree& t, const WorldPoint& start, const WorldPoint& end)
    : tree(t), p0{start.x, start.y, start.z}, p1{end.x, end.y, end.z} {
  const Node* root = tree.root_.get();
  double u0 = 0.0, u1 = 1.0;
  // If the segment misses the root box the stack stays empty and the first next returns false.
  if (root && clipToBox(p0, p1, root->lo, root->hi, u0, u1)) stack[top++] = {root, u0, u1};
}

// Gives the next leaf's items and the parameter where the segment leaves that leaf. The items' own
// boxes are not tested here, and an item copied into several leaves can come up again, so the
// caller has to deal with both.
bool GizmoBoxTree::Walk::next(const std::vector<int>*& items, double& rangeEnd) {
  while (top > 0) {
    Entry e = stack[--top];
    // A missing child or a range without length ends this descent, and the next stacked entry is
    // taken up.
    while (e.node && e.u1 > e.u0) {
      const Node* n = e.node;
      if (n->axis < 0) {
        items = &n->items;
        rangeEnd = e.u1;
        return true;
      }
      const int a = n->axis;
      const double a0 = p0[a], a1 = p1[a];
      const bool forward = a0 <= a1;
      // The low side comes first only when the segment runs towards higher coordinates.
      const Node* nearSide = forward ? n->low.get() : n->high.get();
      const Node* farSide = forward ? n->high.get() : n->low.get();
      if (a0 == a1) {
        // Along the plane: on one side of it, or in it and on both.
        if (a0 < n->split) {
          e.node = n->low.get();
        } else if (a0 > n->split) {
          e.node = n->high.get();
        } else {
          if (n->high && top < int(std::size(stack))) stack[top++] = {n->high.get(), e.u0, e.u1};
          e.node = n->low.get();
        }
        continue;
      }
      // The parameter where the segment meets the plane: from 2 to 10 with the plane at 4, m is
      // 0.25. A range [0.1, 0.8] then becomes [0.1, 0.25] on the near side and [0.25, 0.8] on the
      // far side.
      const double m = (double(n->split) - a0) / (a1 - a0);
      if (e.u0 > m) {
        e.node = farSide;
      } else if (e.u1 < m) {
        e.node = nearSide;
      } else {
        // The far side waits on the stack while the near side is followed down, which keeps the
        // leaves in ray order.
        if (farSide && top < int(std::size(stack))) stack[top++] = {farSide, m, e.u1};
        e.node = nearSide;
        e.u1 = m;
      }
    }
  }
  return false;
}

// Fills item.lo and item.hi but leaves item.index to the caller. Returns false for a mesh without
// faces or with an empty box, and item is then untouched.
bool worldBoxOf(const KEFGizmoInfoBase& g, GizmoBoxItem& item) {
  float lo[3], hi[3];
  switch (g.getType()) {
    case 0: {
      const float r = static_cast<const KEFGizmoSphere&>(g).radius;
      for (int a = 0; a < 3; a++) lo[a] = -r, hi[a] = r;
      break;
    }
    case 1: {
      const auto& b = static_cast<const KEFGizmoBox&>(g);
      // The box is centred in x and y but stands on z = 0: width 4, length 6 and height 3 span
      // [-2, 2], [-3, 3] and [0, 3].
      lo[0] = -0.5f * b.width, hi[0] = 0.5f * b.width;
      lo[1] = -0.5f * b.length, hi[1] = 0.5f * b.length;
      lo[2] = 0.0f, hi[2] = b.height;
      break;
    }
    case 2: {
      const auto& c = static_cast<const KEFGizmoCylinder&>(g);
      lo[0] = lo[1] = -c.radius, hi[0] = hi[1] = c.radius;
      lo[2] = 0.0f, hi[2] = c.height;
      break;
    }
    case 3: {
      const auto& m = static_cast<const KEFGizmoMesh&>(g);
      // (The box of its faces, known before its tree is built.)
      if (m.tree->numFaces() == 0 || m.localBox.IsEmpty()) return false;
      for (int a = 0; a < 3; a++) lo[a] = m.localBox.pmin[a], hi[a] = m.localBox.pmax[a];
      break;
    }
    default: {
      const auto& b = static_cast<const KEFGizmoBoundaryBox&>(g);
      // These bounds are used as world coordinates, so they skip the transform and the padding
      // below.
      for (int a = 0; a < 3; a++) item.lo[a] = float(b.boxMin[a]), item.hi[a] = float(b.boxMax[a]);
      return true;
    }
  }
  // A moving shape spans its larger extent at both ends of the shutter.
  if (g.moving) {
    // Starts from the opening's extent, so a type without end sizes, such as a mesh, keeps its
    // own.
    float elo[3] = {lo[0], lo[1], lo[2]}, ehi[3] = {hi[0], hi[1], hi[2]};
    if (g.getType() == 0) {
      const float r = static_cast<const KEFGizmoSphere&>(g).radiusEnd;
      for (int a = 0; a < 3; a++) elo[a] = -r, ehi[a] = r;
    } else if (g.getType() == 1) {
      const auto& b = static_cast<const KEFGizmoBox&>(g);
      elo[0] = -0.5f * b.widthEnd, ehi[0] = 0.5f * b.widthEnd;
      elo[1] = -0.5f * b.lengthEnd, ehi[1] = 0.5f * b.lengthEnd;
      ehi[2] = b.heightEnd;
    } else if (g.getType() == 2) {
      const auto& c = static_cast<const KEFGizmoCylinder&>(g);
      elo[0] = elo[1] = -c.radiusEnd, ehi[0] = ehi[1] = c.radiusEnd;
      ehi[2] = c.heightEnd;
    }
    for (int a = 0; a < 3; a++) lo[a] = std::min(lo[a], elo[a]), hi[a] = std::max(hi[a], ehi[a]);
  }
  // The eight corners back in world space (at both ends for a moving shape).
  for (int a = 0; a < 3; a++) item.lo[a] = 1e30f, item.hi[a] = -1e30f;
  for (int end = 0; end < (g.moving ? 2 : 1); end++) {
    const Matrix3 toWorld = (end ? g.worldToGizmoEnd : g.worldToGizmo).Inverse();
    for (int k = 0; k < 8; k++) {
      // The bits of k choose the corner: k = 5 takes high x, low y and high z.
      const Point3 c(k & 1 ? hi[0] : lo[0], k & 2 ? hi[1] : lo[1], k & 4 ? hi[2] : lo[2]);
      const Point3 w = c * toWorld;
      for (int a = 0; a < 3; a++) {
        item.lo[a] = std::min(item.lo[a], w[a]);
        item.hi[a] = std::max(item.hi[a], w[a]);
      }
    }
  }
  // (A little room for the float corners.)
  for (int a = 0; a < 3; a++) {
    // The room grows with the coordinate, as float rounding does: 0.05 at 5000, and 0.00001 for
    // sizes up to 1.
    const float pad = 1e-5f * std::max(1.0f, std::max(std::fabs(item.lo[a]), std::fabs(item.hi[a])));
    item.lo[a] -= pad;
    item.hi[a] += pad;
  }
  return true;
}

}  // namespace KaloFog
