// Creating IES lights in the viewports: the creation command mode, which
// places the light node at the first click and its target where the mouse
// is released, and the creation callback the light hands to the host.
#include <cmath>

#include "iescreate.h"
#include "max/core/hold.h"
#include "max/scene/camera.h"
#include "max/ui/macrorec.h"

namespace KaloIESLight {

namespace {
DWORD packedColour(const Point3& c) {
  auto byte = [](float v) { return DWORD(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  return byte(c.x) | byte(c.y) << 8 | byte(c.z) << 16;
}

KaloIESCreateMode theCreateMode;
KaloIESCreateMouseCallback theCreateCallback;
}  // namespace

KaloIESCreateMode& iesCreateMode() { return theCreateMode; }
KaloIESCreateMouseCallback& iesCreateCallback() { return theCreateCallback; }

int KaloIESCreateMouseCallback::proc(ViewExp*, int msg, int point, int, IPoint2, Matrix3&) {
  if (!light) return CREATE_ABORT;
  switch (msg) {
    case MOUSE_POINT: return point == 0 ? CREATE_STOP : CREATE_CONTINUE;
    case MOUSE_MOVE: return CREATE_CONTINUE;
    case MOUSE_ABORT: return CREATE_ABORT;
    default: return CREATE_CONTINUE;
  }
}

void KaloIESCreateMode::begin(IObjCreate* create) {
  ip = create;
  ip->PushCommandMode(this);
}

void KaloIESCreateMode::end(IObjCreate* create) {
  ip = create;
  ip->DeleteMode(this);
}

BOOL KaloIESCreateMode::ChangeFG(CommandMode* oldMode) {
  return !oldMode || oldMode->ChangeFGProc() != CHANGE_FG_SELECTED;
}

void KaloIESCreateMode::refresh() {
  if (lightHandle && !GetINodeByHandle(lightHandle)) {
    // The light went with its node.
    light = nullptr;
    lightNode = nullptr;
    lightHandle = 0;
  }
  if (targetHandle && !GetINodeByHandle(targetHandle)) {
    targetNode = nullptr;
    targetObject = nullptr;
    targetHandle = 0;
  }
}

void KaloIESCreateMode::prepareLight() {
  light = new KaloIES();
  light->updateViewportProxy(true);
  targeted = light->pblock ? light->pblock->GetInt(kTargeted, 0) : TRUE;
  light->BeginEditParams(ip, 1, nullptr);
  lightNode = nullptr;
  lightHandle = 0;
}

// A light no node took (the creation never placed it) goes with the mode.
void KaloIESCreateMode::dropUnplacedLight() {
  if (light && !light->HasDependents()) light->DeleteThis();
  light = nullptr;
}

void KaloIESCreateMode::EnterMode() {
  if (!ip) ip = GetCOREInterfaceCreate();
  holding = false;
  prepareLight();
}

void KaloIESCreateMode::ExitMode() {
  refresh();
  if (light) {
    light->EndEditParams(ip, 1, nullptr);
    dropUnplacedLight();
  }
  lightNode = nullptr;
  targetNode = nullptr;
  targetObject = nullptr;
  lightHandle = targetHandle = 0;
  holding = false;
}

void KaloIESCreateMode::abortCreation() {
  refresh();
  if (light) light->EndEditParams(ip, 0, nullptr);
  GetMacroRecorder()->Cancel();
  if (holding) theHold.Cancel();
  holding = false;
  // The nodes of the creation go with it: nothing of it stays in the scene.
  const TimeValue t = ip->GetTime();
  if (targetNode) {
    ip->DeSelectNode(targetNode);
    targetNode->Delete(t);
  }
  if (lightNode) {
    ip->DeSelectNode(lightNode);
    lightNode->Delete(t);
  }
  if (!lightNode) dropUnplacedLight();
  light = nullptr;
  lightNode = nullptr;
  targetNode = nullptr;
  targetObject = nullptr;
  lightHandle = targetHandle = 0;
  ip->RedrawViews(t, REDRAW_NORMAL);
  prepareLight();
}

void KaloIESCreateMode::placeTarget(ViewExp& vpt, IPoint2 m) {
  mat.SetTrans(vpt.SnapPoint(m, m, nullptr, SNAP_IN_3D));
  if (!targetNode) return;
  MacroRecorder* rec = GetMacroRecorder();
  rec->Disable();
  ip->SetNodeTMRelConstPlane(targetNode, mat);
  rec->Enable();
}

int KaloIESCreateMode::proc(HWND hwnd, int msg, int point, int flags, IPoint2 m) {
  if (!ip) ip = GetCOREInterfaceCreate();
  refresh();
  ViewExp& vpt = ip->GetViewExp(hwnd);
  int res = TRUE;
  switch (msg) {
    case MOUSE_ABORT:
      abortCreation();
      res = FALSE;
      break;
    case MOUSE_POINT:
      if (point == 0) {
        first = m;
        vpt.CommitImplicitGrid(m, flags);
        // A click that only activates the view, or one on a construction
        // plane seen edge-on, creates nothing.
        if (ip->SetActiveViewport(hwnd) || ip->IsCPEdgeOnInView()) {
          res = FALSE;
          break;
        }
        ip->SetHideByCategoryFlags(ip->GetHideByCategoryFlags() & ~HIDE_LIGHTS);
        if (lightNode) {
          light->EndEditParams(ip, 0, nullptr);
          GetMacroRecorder()->EmitScript();
          prepareLight();
        } else if (!light) {
          prepareLight();
        }
        mat.IdentityMatrix();
        targetHandle = 0;
        lightNode = ip->CreateObjectNode(light);
        lightHandle = lightNode->GetHandle();
        ip->SelectNode(lightNode);
        targetNode = nullptr;
        targetObject = nullptr;
        if (targeted) {
          targetObject = CreateTargetObject();
          targetNode = ip->CreateObjectNode(targetObject);
          targetHandle = targetNode->GetHandle();
          MSTR name(lightNode->GetName());
          name += u".Target";
          targetNode->SetName(name.data());
          ip->BindToTarget(lightNode, targetNode);
        }
        // The host keeps no undo record of a node's making: the hold holds
        // the placing that follows.
        if (!holding) {
          theHold.Begin();
          holding = true;
        }
        mat.SetTrans(vpt.SnapPoint(m, m, nullptr, SNAP_IN_3D));
        ip->SetNodeTMRelConstPlane(lightNode, mat);
        if (targetNode) ip->SetNodeTMRelConstPlane(targetNode, mat);
        light->Enable(1);
        if (targetNode) ip->SelectNode(targetNode, 0);
        Point3 wire = GetUIColor(COLOR_LIGHT_OBJ);
        if (light->pblock && light->pblock->GetInt(kViewportWireColorOn, 0)) {
          const ::Color c = light->pblock->GetColor(kViewportWireColor, 0);
          wire = Point3(c.r, c.g, c.b);
        }
        lightNode->SetWireColor(packedColour(wire));
        res = TRUE;
      } else {
        const float dx = float(m.x - first.x), dy = float(m.y - first.y);
        if (!lightNode || std::sqrt(dx * dx + dy * dy) < 2.0f) {
          abortCreation();
          res = FALSE;
          break;
        }
        placeTarget(vpt, m);
        ip->SelectNode(lightNode);
        ip->AddLightToScene(lightNode);
        ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
        if (holding) theHold.Accept(u"Create Kalo IES light");
        holding = false;
        res = FALSE;
      }
      break;
    case MOUSE_MOVE:
      if (lightNode) {
        placeTarget(vpt, m);
        ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
      }
      res = TRUE;
      break;
    case MOUSE_FREEMOVE:
      SetCursor(ip->GetSysCursor(SYSCUR_SELECT));
      vpt.SnapPreview(m, m, nullptr, SNAP_IN_3D);
      vpt.TrackImplicitGrid(m);
      res = TRUE;
      break;
    case MOUSE_PROPCLICK:
      ip->DeleteMode(nullptr);
      if (holding) theHold.Cancel();
      holding = false;
      res = FALSE;
      break;
    default: break;
  }
  if (!res) vpt.ReleaseImplicitGrid();
  return res;
}

}  // namespace KaloIESLight
