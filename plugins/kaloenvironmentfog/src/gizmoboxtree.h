// A kd-tree over the world boxes of the fog's gizmos: a ray segment asks it
// for the gizmos whose boxes it crosses, each once, instead of clipping
// against every gizmo of the scene.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foggizmos.h"

namespace KaloFog {

struct GizmoBoxItem {
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  int index = -1;  // in the fog's gizmo table
};

class GizmoBoxTree {
 public:
  void build(std::vector<GizmoBoxItem> items);
  void clear();
  // Table indices of the gizmos whose boxes the segment start -> end crosses,
  // each once, ascending.
  void query(const WorldPoint& start, const WorldPoint& end, std::vector<int>& out) const;
  int depth() const { return depth_; }
  // Nodes built, and the items their leaves hold (an item in several
  // leaves counts in each).
  int64_t nodeCount() const { return nodes_; }
  int64_t references() const { return references_; }
  bool empty() const { return !root_; }

  static constexpr int kMaxDepth = 64;
  static constexpr int kLeafItems = 8;
  // The leaves hold at most this many items a gizmo, counted over all.
  static constexpr int64_t kMaxReferences = 16;

  struct Node;
  // The leaves a segment crosses, front to back: each with the end of its
  // stretch of the segment (as a fraction of the segment, 0 at the start),
  // so that whatever begins before that has been met. Its stack is its
  // own, on the caller's stack.
  class Walk {
   public:
    Walk(const GizmoBoxTree& tree, const WorldPoint& start, const WorldPoint& end);
    // The next leaf's items (positions for item()) and the end of its
    // range; false when the walk is over.
    bool next(const std::vector<int>*& items, double& rangeEnd);

   private:
    struct Entry {
      const Node* node;
      double u0, u1;
    };
    const GizmoBoxTree& tree;
    double p0[3], p1[3];
    Entry stack[2 * kMaxDepth + 5];
    int top = 0;
  };
  const GizmoBoxItem& item(int position) const { return items_[size_t(position)]; }
  int itemCount() const { return int(items_.size()); }

  struct Node {
    float lo[3], hi[3];
    int axis = -1;  // -1 for a leaf
    float split = 0;
    std::unique_ptr<Node> low, high;
    std::vector<int> items;  // positions in items_
  };

 private:
  std::unique_ptr<Node> buildNode(std::vector<int> ids, const float lo[3], const float hi[3], int depth);
  std::vector<GizmoBoxItem> items_;
  std::unique_ptr<Node> root_;
  int depth_ = 0;
  int64_t nodes_ = 0, references_ = 0;
};

// The world box of a shape (from its gizmo-space extent and the inverse of
// worldToGizmo); false for a shape without a finite one.
bool worldBoxOf(const KEFGizmoInfoBase& g, GizmoBoxItem& item);

}  // namespace KaloFog
