#pragma once
// The creation of an object placed by one click, with no size to drag (the
// infinite plane, the particle instancer): free moves show the snap
// preview; the press, and a move with the first point, put the node at the
// snapped point, the press ending the creation; an abort, or no viewport,
// cancels it.
#include "max/ui/mouseproc.h"
#include "max/ui/viewexp.h"

namespace KaloGeomScaffold {

class ClickPlaceCallBack : public CreateMouseCallBack {
 public:
  int proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) override {
    if (!vpt) return CREATE_ABORT;
    IPoint2 snapped;
    if (msg == MOUSE_FREEMOVE) vpt->SnapPreview(m, snapped, nullptr, 0);
    if ((msg == MOUSE_POINT || msg == MOUSE_MOVE) && point == 0) {
      mat.SetTrans(vpt->SnapPoint(m, snapped, nullptr, 0));
      return msg == MOUSE_POINT ? CREATE_STOP : CREATE_CONTINUE;
    }
    if (msg == MOUSE_ABORT) return CREATE_ABORT;
    return CREATE_CONTINUE;
  }
};

}  // namespace KaloGeomScaffold
