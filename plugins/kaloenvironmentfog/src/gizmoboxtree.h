// A kd-tree over the world boxes of the fog's gizmos: a ray segment asks it
// for the gizmos whose boxes it crosses, each once, instead of clipping
// against every gizmo of the scene.
#pragma once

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
  bool empty() const { return !root_; }

  static constexpr int kMaxDepth = 64;
  static constexpr int kLeafItems = 8;

 private:
  struct Node {
    float lo[3], hi[3];
    int axis = -1;  // -1 for a leaf
    float split = 0;
    std::unique_ptr<Node> low, high;
    std::vector<int> items;  // positions in items_
  };
  std::unique_ptr<Node> buildNode(std::vector<int> ids, const float lo[3], const float hi[3], int depth);
  std::vector<GizmoBoxItem> items_;
  std::unique_ptr<Node> root_;
  int depth_ = 0;
};

// The world box of a shape (from its gizmo-space extent and the inverse of
// worldToGizmo); false for a shape without a finite one.
bool worldBoxOf(const KEFGizmoInfoBase& g, GizmoBoxItem& item);

}  // namespace KaloFog
