#include "max/ui/pickview.h"

#include "max/ui/pickmode.h"

namespace {
thread_local ViewExp* gView = nullptr;
thread_local IPoint2 gPoint(0, 0);
}  // namespace

BOOL ClickNodeInView(INode* node, ViewExp* view, IPoint2 m) {
  ViewExp* before = gView;
  const IPoint2 at = gPoint;
  gView = view;
  gPoint = m;
  const BOOL taken = ClickNode(node);
  gView = before;
  gPoint = at;
  return taken;
}

ViewExp* ClickView(IPoint2* m) {
  if (m) *m = gPoint;
  return gView;
}
