// The creation command mode and creation callback of the suite's targeted
// lights (the IES light, the sun) and cameras: click for the object, drag to
// its target, release. The first click places the light's node (and, while `targeted`,
// a target node "<name>.Target" bound to it) on the construction plane,
// the drag moves the target, the release ends the creation under one undo
// record; a release within 2 pixels of the click, an abort or a right click
// leaves nothing of the creation in the scene.
//
// Light is the light's object class; Traits gives what differs by light:
//   static void prepare(Light*, IObjCreate*, BOOL& targeted)  a new light
//       the next click will place: its rollout opened, whether it is targeted;
//   static DWORD wireColour(Light*)   the light node's wire colour, packed;
//   static const MCHAR* undoName()    the creation's undo record;
//   static int freeMoveCursor()       the host's system cursor over a view.
// and, where the object is not a light, optionally:
//   static constexpr bool kFreeEndsAtFirstClick   an untargeted object is
//       made by the first click alone (a free camera);
//   static void placed(Light*, IObjCreate*, INode*)   the creation finished
//       (for lights the default: the light node joins the scene's lights);
//   static void aborted(Light*)   the object's creation was given up.
#pragma once

#include <cmath>

#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/scene/camera.h"
#include "max/scene/inode.h"
#include "max/ui/commandmode.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/macrorec.h"
#include "max/ui/viewexp.h"

namespace KaloLights {

// The callback a light's GetCreateMouseCallBack hands out (the host's
// generic creation path); it serves the light last asked for it.
template <class Light>
class TargetedCreateCallback : public CreateMouseCallBack {
 public:
  int proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3&) override {
    if (!light) return CREATE_ABORT;
    if (vpt) vpt->SnapPoint(m, m, nullptr, SNAP_IN_3D);  // the host's snap runs; its point is not used
    switch (msg) {
      case MOUSE_POINT: return point == 0 ? CREATE_STOP : CREATE_CONTINUE;
      case MOUSE_MOVE: return CREATE_CONTINUE;
      case MOUSE_ABORT: return CREATE_ABORT;
      default: return CREATE_CONTINUE;
    }
  }
  Light* light = nullptr;
};

template <class Light, class Traits, int ModeId>
class TargetedCreateMode : public CommandMode, public MouseCallBack {
 public:
  static constexpr int kModeId = ModeId;
  void begin(IObjCreate* create) {
    ip = create;
    ip->PushCommandMode(this);
  }
  void end(IObjCreate* create) {
    ip = create;
    ip->DeleteMode(this);
  }

  int Class() override { return CREATE_COMMAND; }
  int SuperVPT() override { return 0; }
  int ID() override { return ModeId; }
  MouseCallBack* MouseProc(int* numPoints) override {
    *numPoints = 1000;
    return this;
  }
  ChangeForegroundCallback* ChangeFGProc() override { return CHANGE_FG_SELECTED; }
  BOOL ChangeFG(CommandMode* oldMode) override { return !oldMode || oldMode->ChangeFGProc() != CHANGE_FG_SELECTED; }

  void EnterMode() override {
    if (!ip) ip = GetCOREInterfaceCreate();
    holding = false;
    prepareLight();
  }
  void ExitMode() override {
    refresh();
    if (light) {
      light->EndEditParams(ip, 1, nullptr);
      dropUnplacedLight();
    }
    forgetNodes();
    holding = false;
  }

  int proc(HWND hwnd, int msg, int point, int flags, IPoint2 m) override {
    if (!ip) ip = GetCOREInterfaceCreate();
    refresh();
    ViewExp& vpt = ip->GetViewExp(hwnd);
    int res = FALSE;
    switch (msg) {
      case MOUSE_ABORT: abortCreation(); break;
      case MOUSE_POINT: res = point == 0 ? firstClick(vpt, hwnd, flags, m) : release(vpt, m); break;
      case MOUSE_MOVE:
        if (lightNode) {
          placeTarget(vpt, m);
          ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
        }
        res = TRUE;
        break;
      case MOUSE_FREEMOVE:
        SetCursor(ip->GetSysCursor(Traits::freeMoveCursor()));
        vpt.SnapPreview(m, m, nullptr, SNAP_IN_3D);
        vpt.TrackImplicitGrid(m);
        res = TRUE;
        break;
      case MOUSE_PROPCLICK:
        ip->DeleteMode(nullptr);
        if (holding) theHold.Cancel();
        holding = false;
        break;
      default: break;
    }
    if (!res) vpt.ReleaseImplicitGrid();
    return res;
  }

  IPoint2 first;
  Matrix3 mat;
  INode* lightNode = nullptr;
  Object* targetObject = nullptr;
  INode* targetNode = nullptr;
  Light* light = nullptr;
  BOOL targeted = TRUE;
  bool holding = false;
  IObjCreate* ip = nullptr;

 private:
  // Nodes deleted under the mode (the light with its node) are forgotten.
  void refresh() {
    if (lightHandle && !GetINodeByHandle(lightHandle)) {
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
  void forgetNodes() {
    lightNode = nullptr;
    targetNode = nullptr;
    targetObject = nullptr;
    lightHandle = targetHandle = 0;
  }
  void prepareLight() {
    light = new Light();
    Traits::prepare(light, ip, targeted);
    lightNode = nullptr;
    lightHandle = 0;
  }
  // A light no node took (the creation never placed it) goes with the mode.
  void dropUnplacedLight() {
    if (light && !light->HasDependents()) light->DeleteMe();
    light = nullptr;
  }
  void abortCreation() {
    refresh();
    if (light) {
      if constexpr (requires { Traits::aborted(light); }) Traits::aborted(light);
      light->EndEditParams(ip, 0, nullptr);
    }
    GetMacroRecorder()->Cancel();
    if (holding) theHold.Cancel();
    holding = false;
    // Cancelling may have taken nodes made under the hold; what is left of
    // the creation goes here, so that nothing of it stays in the scene.
    refresh();
    const TimeValue t = ip->GetTime();
    if (targetNode) {
      ip->DeSelectNode(targetNode);
      targetNode->Delete(t);
    }
    if (lightNode) {
      ip->DeSelectNode(lightNode);
      lightNode->Delete(t);
    } else {
      dropUnplacedLight();
    }
    light = nullptr;
    forgetNodes();
    ip->RedrawViews(t, REDRAW_NORMAL);
    prepareLight();
  }
  void placeTarget(ViewExp& vpt, IPoint2 m) {
    mat.SetTrans(vpt.SnapPoint(m, m, nullptr, SNAP_IN_3D));
    if (!targetNode) return;
    MacroRecorder* rec = GetMacroRecorder();
    rec->Disable();
    ip->SetNodeTMRelConstPlane(targetNode, mat);
    rec->Enable();
  }
  int firstClick(ViewExp& vpt, HWND hwnd, int flags, IPoint2 m) {
    first = m;
    vpt.SnapPreview(m, m, nullptr, SNAP_IN_3D);
    vpt.CommitImplicitGrid(m, flags);
    // A click that only activates the view, or one on a construction plane
    // seen edge-on, creates nothing.
    if (ip->SetActiveViewport(hwnd) || ip->IsCPEdgeOnInView()) return FALSE;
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
    // The host keeps no undo record of a node's making: the hold holds the
    // placing that follows.
    if (!holding) {
      theHold.Begin();
      holding = true;
    }
    mat.SetTrans(vpt.SnapPoint(m, m, nullptr, SNAP_IN_3D));
    ip->SetNodeTMRelConstPlane(lightNode, mat);
    if (targetNode) ip->SetNodeTMRelConstPlane(targetNode, mat);
    light->Enable(1);
    if (targetNode) ip->SelectNode(targetNode, 0);
    lightNode->SetWireColor(Traits::wireColour(light));
    if constexpr (requires { Traits::kFreeEndsAtFirstClick; }) {
      if (Traits::kFreeEndsAtFirstClick && !targeted) {
        finish();
        return FALSE;
      }
    }
    return TRUE;
  }
  void finish() {
    ip->SelectNode(lightNode);
    if constexpr (requires { Traits::placed(light, ip, lightNode); })
      Traits::placed(light, ip, lightNode);
    else
      ip->AddLightToScene(lightNode);
    ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
    if (holding) theHold.Accept(Traits::undoName());
    holding = false;
  }
  int release(ViewExp& vpt, IPoint2 m) {
    const float dx = float(m.x - first.x), dy = float(m.y - first.y);
    if (!lightNode || std::sqrt(dx * dx + dy * dy) < 2.0f) {
      abortCreation();
      return FALSE;
    }
    placeTarget(vpt, m);
    finish();
    return FALSE;
  }

  ULONG lightHandle = 0, targetHandle = 0;
};

}  // namespace KaloLights
