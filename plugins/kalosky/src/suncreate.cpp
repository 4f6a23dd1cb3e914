// Creating suns in the viewports: the creation command mode, which places
// the sun node at the first click and its target where the mouse is
// released, and the creation callback the sun hands to the host.
#include "suncreate.h"

#include <cmath>

#include "max/core/hold.h"
#include "max/scene/camera.h"
#include "max/ui/graphicswindow.h"

namespace KaloSkyPlugin {

namespace {
KaloSunCreateMode theCreateMode;
KaloSunCreateMouseCallback theCreateCallback;

// Each component times 255, truncated.
DWORD wireOf(const Point3& c) {
  auto byte = [](float v) { return DWORD(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
  return byte(c.x) | byte(c.y) << 8 | byte(c.z) << 16;
}
}  // namespace

KaloSunCreateMode& sunCreateMode() { return theCreateMode; }
KaloSunCreateMouseCallback& sunCreateCallback() { return theCreateCallback; }

CreateMouseCallBack* KaloSun::GetCreateMouseCallBack() {
  theCreateCallback.object = this;
  return &theCreateCallback;
}

int KaloSunCreateMouseCallback::proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3&) {
  if (!object) return CREATE_ABORT;
  if (vpt) vpt->SnapPoint(m, m, nullptr, SNAP_IN_3D);  // the host's snap runs; its point is not used
  switch (msg) {
    case MOUSE_POINT: return point == 0 ? CREATE_STOP : CREATE_CONTINUE;
    case MOUSE_MOVE: return CREATE_CONTINUE;
    case MOUSE_ABORT: return CREATE_ABORT;
    default: return CREATE_CONTINUE;
  }
}

void KaloSunCreateMode::begin(IObjCreate* create) {
  ip = create;
  ip->PushCommandMode(this);
}

void KaloSunCreateMode::end(IObjCreate* create) {
  ip = create;
  ip->DeleteMode(this);
}

BOOL KaloSunCreateMode::ChangeFG(CommandMode* oldMode) {
  return !oldMode || oldMode->ChangeFGProc() != CHANGE_FG_SELECTED;
}

void KaloSunCreateMode::refresh() {
  if (sunHandle && !GetINodeByHandle(sunHandle)) {
    object = nullptr;
    sunNode = nullptr;
    sunHandle = 0;
  }
  if (targetHandle && !GetINodeByHandle(targetHandle)) {
    targetNode = nullptr;
    targetHandle = 0;
  }
}

void KaloSunCreateMode::beginObject() {
  object = new KaloSun();
  object->BeginEditParams(ip, 1, nullptr);
  sunNode = nullptr;
  sunHandle = 0;
}

// A sun no node took goes with the mode.
void KaloSunCreateMode::dropUnplacedObject() {
  if (object && !object->HasDependents()) object->DeleteThis();
  object = nullptr;
}

void KaloSunCreateMode::EnterMode() {
  if (!ip) ip = GetCOREInterfaceCreate();
  beganHold = false;
  beginObject();
}

void KaloSunCreateMode::ExitMode() {
  refresh();
  if (object) {
    object->EndEditParams(ip, 1, nullptr);
    dropUnplacedObject();
  }
  sunNode = nullptr;
  targetNode = nullptr;
  sunHandle = targetHandle = 0;
  beganHold = false;
}

void KaloSunCreateMode::abortCreation() {
  refresh();
  if (object) object->EndEditParams(ip, 0, nullptr);
  if (beganHold) theHold.Cancel();
  beganHold = false;
  // Cancelling may have taken nodes made under the hold; what is left of
  // the creation goes here, so that nothing of it stays in the scene.
  refresh();
  const TimeValue t = ip->GetTime();
  if (targetNode) {
    ip->DeSelectNode(targetNode);
    targetNode->Delete(t);
  }
  if (sunNode) {
    ip->DeSelectNode(sunNode);
    sunNode->Delete(t);
  } else {
    dropUnplacedObject();
  }
  object = nullptr;
  sunNode = nullptr;
  targetNode = nullptr;
  sunHandle = targetHandle = 0;
  ip->RedrawViews(t, REDRAW_NORMAL);
  beginObject();
}

void KaloSunCreateMode::placeTarget(ViewExp& vpt, IPoint2 m) {
  mat.SetTrans(vpt.SnapPoint(m, m, nullptr, SNAP_IN_3D));
  if (targetNode) ip->SetNodeTMRelConstPlane(targetNode, mat);
}

int KaloSunCreateMode::proc(HWND hwnd, int msg, int point, int, IPoint2 m) {
  if (!ip) ip = GetCOREInterfaceCreate();
  refresh();
  ViewExp& vpt = ip->GetViewExp(hwnd);
  int res = FALSE;
  switch (msg) {
    case MOUSE_ABORT: abortCreation(); break;
    case MOUSE_POINT:
      if (point == 0) {
        first = m;
        vpt.SnapPreview(m, m, nullptr, SNAP_IN_3D);
        // A click that only activates the view, or one on a construction
        // plane seen edge-on, creates nothing.
        if (ip->SetActiveViewport(hwnd) || ip->IsCPEdgeOnInView()) break;
        if (sunNode) {
          object->EndEditParams(ip, 0, nullptr);
          beginObject();
        } else if (!object) {
          beginObject();
        }
        if (!beganHold) {
          theHold.Begin();
          beganHold = true;
        }
        mat.IdentityMatrix();
        sunNode = ip->CreateObjectNode(object);
        sunHandle = sunNode->GetHandle();
        ip->SelectNode(sunNode);
        targetNode = ip->CreateObjectNode(CreateTargetObject());
        targetHandle = targetNode->GetHandle();
        MSTR name(sunNode->GetName());
        name += u".Target";
        targetNode->SetName(name.data());
        ip->BindToTarget(sunNode, targetNode);
        mat.SetTrans(vpt.SnapPoint(m, m, nullptr, SNAP_IN_3D));
        ip->SetNodeTMRelConstPlane(sunNode, mat);
        ip->SetNodeTMRelConstPlane(targetNode, mat);
        object->Enable(1);
        ip->SelectNode(targetNode, 0);
        sunNode->SetWireColor(wireOf(GetUIColor(COLOR_LIGHT_OBJ)));
        res = TRUE;
      } else {
        const float dx = float(m.x - first.x), dy = float(m.y - first.y);
        if (!sunNode || std::sqrt(dx * dx + dy * dy) < 2.0f) {
          abortCreation();
          break;
        }
        placeTarget(vpt, m);
        ip->SelectNode(sunNode);
        ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
        if (beganHold) theHold.Accept(u"Create KaloSun");
        beganHold = false;
      }
      break;
    case MOUSE_MOVE:
      if (sunNode) {
        placeTarget(vpt, m);
        ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
      }
      res = TRUE;
      break;
    case MOUSE_FREEMOVE:
      SetCursor(ip->GetSysCursor(6));
      vpt.SnapPreview(m, m, nullptr, SNAP_IN_3D);
      res = TRUE;
      break;
    case MOUSE_PROPCLICK:
      ip->DeleteMode(nullptr);
      if (beganHold) theHold.Cancel();
      beganHold = false;
      break;
    default: break;
  }
  if (!res) vpt.ReleaseImplicitGrid();
  return res;
}

}  // namespace KaloSkyPlugin
