// The creation callback of an object placed by one click (a free camera):
// the host's generic creation path asks the object for it when a node is
// made for an existing object. The press (and the drag that may follow)
// snaps the mouse into 3D and puts the node there, the object's `creating`
// flag set meanwhile; the release ends the creation, an abort cancels it.
#pragma once

#include "max/ui/mouseproc.h"
#include "max/ui/viewexp.h"

namespace KaloLights {

template <class Object>
class PointCreateCallback : public CreateMouseCallBack {
 public:
  Object* object = nullptr;
  int proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) override {
    if (msg == MOUSE_FREEMOVE) {
      IPoint2 snapped;
      if (vpt) vpt->SnapPreview(m, snapped);
      return CREATE_CONTINUE;
    }
    if (msg == MOUSE_ABORT) {
      if (object) object->creating = 0;
      return CREATE_ABORT;
    }
    if ((msg == MOUSE_POINT || msg == MOUSE_MOVE) && point == 0) {
      if (object) object->creating = 1;
      IPoint2 snapped;
      mat.SetTrans(vpt ? vpt->SnapPoint(m, snapped) : Point3(0.0f, 0.0f, 0.0f));
      if (msg == MOUSE_POINT) {
        if (object) object->creating = 0;
        return CREATE_STOP;
      }
    }
    return CREATE_CONTINUE;
  }
};

}  // namespace KaloLights
