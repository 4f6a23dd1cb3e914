/*
 * Opens, refreshes and closes a floating window whose three rollouts edit the component's render
 * parameter block. OpenRendDlg has the host create the window, then adds a page and one parameter
 * map per entry of kFloatingRollouts; CloseRendDlg saves the window's position and the rollouts'
 * open states before it takes everything down. The component's window handle, dialog pointer, maps
 * and uiFlags are the state they share. A close by the user clears the volumetric-open flag first,
 * while a direct call to CloseRendDlg leaves that flag set.
 */
#include "render/floatdlg.h"

#include "hostentry/module.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "render/renderingpanel.h"
#include "render/renderrollouts.h"
#include "win32/dlgtemplate.h"
#include "win32/resources.h"

namespace KaloVolumeGridPlugin {

const char16_t* const kFloatingWindowTitle = u"KaloVolumeGrid: Volumetric Render settings";
const char16_t* const kFloatingPageTitle = u"Volumetric Render settings";
// The position in this table also picks the procedure class in OpenRendDlg and the slot in procs
// and floatingMaps, so the order must change in all of them together.
const FloatingRollout kFloatingRollouts[3] = {
    {1, 109, u"Fire", 0x2}, {2, 112, u"Smoke color", 0x4}, {3, 111, u"Smoke opacity", 0x8}};

namespace {

// The module's template of that number, else a plain one of our own layout.
const DLGTEMPLATE* dialogTemplate(int id, bool frame) {
  if (const win32::DialogResource* res = win32::FindDialogResource(KaloHostEntry::moduleHandle(), UINT(id)))
    return reinterpret_cast<const DLGTEMPLATE*>(res->bytes);
  // The fallback depends only on the kind, not on the id, so the three rollouts share the plain
  // one. Each is built once and kept.
  static const DLGTEMPLATE* framed = nullptr;
  static const DLGTEMPLATE* plain = nullptr;
  // A reference, so that the template built below is stored in the static it was chosen from.
  const DLGTEMPLATE*& t = frame ? framed : plain;
  if (!t) {
    win32::DialogTemplate d;
    d.style = frame ? (WS_POPUP | WS_CAPTION | WS_SYSMENU) : (WS_CHILD | WS_VISIBLE);
    d.cx = frame ? 310 : 300;
    d.cy = frame ? 400 : 120;
    d.pointSize = 8;
    d.typeface = u"MS Shell Dlg";
    t = win32::NewDialogTemplate(win32::BuildDialogTemplate(d));
  }
  return t;
}

// The button that belongs to the window is disabled while it is open. Without the rendering
// rollout there is no button to change.
void setVolumetricButton(RendComponentMax& c, bool on) {
  IParamMap2* rendering = c.maps[RendComponentMax::kMapRendering];
  if (!rendering) return;
  if (HWND b = GetDlgItem(rendering->GetHWnd(), kVolumetricButtonId)) EnableWindow(b, on ? TRUE : FALSE);
}

}  // namespace

INT_PTR RendComponentMax::FloatDlg::dialogProc(UINT msg, WPARAM, LPARAM lParam) {
  switch (msg) {
    case WM_CLOSE: {
      // Copied to a local because CloseRendDlg deletes this object; no member may be used after
      // that call.
      RendComponentMax* c = component;
      c->uiFlags &= ~kFlagVolumetricOpen;
      c->CloseRendDlg();  // deletes this dialog object
      return 0;
    }
    case WM_GETMINMAXINFO:
      if (auto* info = reinterpret_cast<MINMAXINFO*>(lParam)) {
        // Equal minimum and maximum widths fix the width and leave the height free to change.
        info->ptMinTrackSize.x = kFloatingWidth;
        info->ptMaxTrackSize.x = kFloatingWidth;
      }
      return 0;
    default: return 0;
  }
}

void RendComponentMax::OpenRendDlg() {
  if (renderSettingsWindow) return;
  Interface* ip = GetCOREInterface();
  auto* manager = static_cast<ITabDialogManager*>(GetCOREInterface(TAB_DIALOG_MANAGER_INTERFACE_ID));
  if (!ip || !manager || !renderBlock) return;
  auto* dlg = new FloatDlg(this);
  HINSTANCE module = KaloHostEntry::moduleHandle();
  dlg->dialog =
      manager->CreateTabbedDialog(ip->GetMAXHWnd(), module, dialogTemplate(kFloatingFrameTemplate, true), dlg);
  // Nothing has been stored in the component yet, so deleting the dialog object is all the cleanup
  // needed.
  if (!dlg->dialog) {
    delete dlg;
    return;
  }
  floatDialog = dlg;
  renderSettingsWindow = dlg->dialog->GetHWnd();
  dlg->page = dlg->dialog->AddRollupPage(kFloatingPageTitle, 50);
  // Lets the host handle keyboard messages for this modeless window; CloseRendDlg must unregister
  // it.
  ip->RegisterDlgWnd(renderSettingsWindow);
  for (int i = 0; i < 3; i++) {
    const FloatingRollout& r = kFloatingRollouts[i];
    ParamMap2UserDlgProc* proc = i == 0   ? static_cast<ParamMap2UserDlgProc*>(new FireRolloutDialogProc())
                                 : i == 1 ? static_cast<ParamMap2UserDlgProc*>(new SmokeColorRolloutDialogProc())
                                          : new SmokeOpacityRolloutDialogProc();
    // A set bit means open, so it passes FALSE for "rolled up". With uiFlags at 0xA, Fire (0x2)
    // and Smoke opacity (0x8) start open and Smoke color (0x4) closed.
    floatingMaps[i] = CreateRWParamMap2(r.map, renderBlock, dlg->page, module, dialogTemplate(r.tmpl, false), r.title,
                                        (uiFlags & r.flag) ? FALSE : TRUE, proc, TRUE);
    // A procedure is kept only when its map was made, so a null slot in procs means that there is
    // no rollout to update.
    if (floatingMaps[i])
      dlg->procs[i] = proc;
    else
      proc->DeleteThis();
  }
  SetWindowTextW(renderSettingsWindow, kFloatingWindowTitle);
  uiFlags |= kFlagVolumetricOpen;
  // Only the position is restored; SWP_NOSIZE makes the zero sizes ignored.
  SetWindowPos(renderSettingsWindow, nullptr, renderSettingsPos[0], renderSettingsPos[1], 0, 0,
               SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(renderSettingsWindow, SW_SHOW);
  setVolumetricButton(*this, false);
  // The block's maps, the new rollouts with them, show its values.
  if (maps[kMapRendering]) renderBlock->RefreshUI();
  dlg->page->Show();
  refreshCurveRanges();
}

void RendComponentMax::refreshCurveRanges() {
  // Counted even when no window is open.
  curveRangeRefreshes++;
  if (!floatDialog) return;
  Interface* ip = GetCOREInterface();
  const TimeValue t = ip ? ip->GetTime() : 0;
  for (int i = 0; i < 3; i++)
    if (ParamMap2UserDlgProc* p = floatDialog->procs[i]) {
      // Each procedure gets a fresh interval; what it narrows it to is not used.
      Interval valid = FOREVER;
      p->Update(t, valid, floatingMaps[i]);
    }
}

void RendComponentMax::CloseRendDlg() {
  if (!renderSettingsWindow || !floatDialog) return;
  FloatDlg* dlg = floatDialog;
  for (int i = 0; i < 3; i++) {
    IParamMap2*& m = floatingMaps[i];
    if (!m) continue;
    const unsigned flag = kFloatingRollouts[i].flag;
    // Asked before the map is destroyed, because the panel is looked up by the map's window.
    if (dlg->page && dlg->page->IsPanelOpen(dlg->page->GetPanelIndex(m->GetHWnd())))
      uiFlags |= flag;
    else
      uiFlags &= ~flag;
    DestroyRWParamMap2(m);
    m = nullptr;
    // The map goes first, so it never holds a deleted procedure.
    if (dlg->procs[i]) dlg->procs[i]->DeleteThis();
    dlg->procs[i] = nullptr;
  }
  RECT r{};
  // Read while the window still exists, for the next opening.
  if (GetWindowRect(renderSettingsWindow, &r)) {
    renderSettingsPos[0] = r.left;
    renderSettingsPos[1] = r.top;
  }
  if (Interface* ip = GetCOREInterface()) ip->UnRegisterDlgWnd(renderSettingsWindow);
  // Both are cleared before Destroy, so a nested call to CloseRendDlg during the teardown returns
  // at once.
  renderSettingsWindow = nullptr;
  floatDialog = nullptr;
  dlg->dialog->Destroy();
  // Deleted after Destroy because the window uses this object as its message procedure.
  delete dlg;
  setVolumetricButton(*this, true);
}

}  // namespace KaloVolumeGridPlugin
