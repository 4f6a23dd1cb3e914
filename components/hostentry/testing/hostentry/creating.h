#pragma once
// What the tests that create objects with the mouse share: the host with its
// top view active and its undo history empty, the nodes made since the
// set-up, and the mouse driven over a viewport. A test's own fixture derives
// from it, pushes its class's creation mode and ends it; everything made goes
// at the end.
#include <algorithm>
#include <vector>

#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/ui/hostdriver.h"
#include "max/ui/viewexp.h"

namespace hostentrytest {

class CreatingInTopView {
 public:
  CreatingInTopView() {
    ip->ResetViewports(4);
    top = &ip->GetViewExpAt(0);
    view = top->GetHWnd();
    ip->SetActiveViewport(view);
    theHold.ClearUndoHistory();
    undoBefore = theHold.UndoCount();
    for (int i = 0; i < ip->GetRootNode()->NumberOfChildren(); i++)
      before.push_back(ip->GetRootNode()->GetChildNode(i)->GetHandle());
  }
  ~CreatingInTopView() {
    deleteMade();
    ip->ResetViewports(4);
  }
  CreatingInTopView(const CreatingInTopView&) = delete;
  CreatingInTopView& operator=(const CreatingInTopView&) = delete;

  // Nodes made since the set-up.
  std::vector<INode*> made() {
    std::vector<INode*> r;
    for (int i = 0; i < ip->GetRootNode()->NumberOfChildren(); i++) {
      INode* n = ip->GetRootNode()->GetChildNode(i);
      if (std::find(before.begin(), before.end(), n->GetHandle()) == before.end()) r.push_back(n);
    }
    return r;
  }
  // The nodes made since the set-up deleted and the undo history emptied,
  // for a fixture that must do so before its own clean-up.
  void deleteMade() {
    for (INode* n : made()) n->Delete(0);
    theHold.ClearUndoHistory();
  }
  IPoint2 at(float x, float y) { return top->MapWorldToScreen(Point3(x, y, 0.0f)); }
  std::vector<int> mouse(const std::vector<hostdriver::MouseEvent>& e, HWND in = nullptr) {
    return hostdriver::MouseInViewport(in ? in : view, e);
  }

  IObjCreate* ip = GetCOREInterfaceCreate();
  ViewExp* top = nullptr;
  HWND view = nullptr;
  int undoBefore = 0;
  std::vector<ULONG> before;
};

}  // namespace hostentrytest
