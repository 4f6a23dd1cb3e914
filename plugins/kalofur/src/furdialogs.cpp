/*
 * Both rollouts reach their data through the parameter map they are handed. The procedures hold no
 * state of their own, so one static object of each kind serves every open rollout.
 */
#include "furdialogs.h"

#include "furobject.h"
#include "furpreview.h"
#include "win32/ui.h"

namespace KaloFur {

namespace {

KaloFur* furOf(IParamMap2* map) {
  IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
  // A block owned by anything but a fur fails the cast and gives null, and the button press then
  // does nothing.
  return block ? dynamic_cast<KaloFur*>(block->GetOwner()) : nullptr;
}

}  // namespace

INT_PTR FurParamsDlgProc::DlgProc(TimeValue t, IParamMap2* map, HWND, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_INITDIALOG && map && map->GetParamBlock()) updateFurRolloutStates(map->GetParamBlock(), map, t);
  return FALSE;
}

INT_PTR FurViewportDlgProc::DlgProc(TimeValue t, IParamMap2* map, HWND, UINT msg, WPARAM wParam, LPARAM) {
  if (msg != WM_COMMAND || LOWORD(wParam) != kManualUpdateButton) return FALSE;
  KaloFur* fur = furOf(map);
  if (!fur) return FALSE;
  updatePreview(*fur, t, true);
  // The viewports redraw with the new strands.
  fur->NotifyDependents(FOREVER, PartID(0x800037ff), REFMSG_CHANGE);
  return FALSE;
}

FurParamsDlgProc* paramsDlgProc() {
  static FurParamsDlgProc proc;
  return &proc;
}

FurViewportDlgProc* viewportDlgProc() {
  static FurViewportDlgProc proc;
  return &proc;
}

}  // namespace KaloFur
