/*
 * Fills and runs the common file dialog for a map's file parameter, and ties it to the rollout's
 * Browse button, redrawing the control only after a file was chosen.
 */
#include "filetex/basemaptex.h"

#include "hostentry/module.h"
#include "max/core/interface.h"
#include "win32/commdlg.h"

namespace KaloFileTex {

bool browseForFile(IParamBlock2& pb, const BrowseText& text) {
  WCHAR buffer[512] = {};
  const MCHAR* current = pb.GetStr(kFile, 0);
  // The buffer starts zeroed, so the copied name is terminated wherever the loop stops, and a null
  // name leaves it empty.
  for (int i = 0; current && current[i] && i < 510; i++) buffer[i] = current[i];
  OPENFILENAMEW ofn;
  Interface* ip = GetCOREInterface();
  ofn.hwndOwner = ip ? ip->GetMAXHWnd() : nullptr;
  ofn.hInstance = KaloHostEntry::moduleHandle();
  ofn.lpstrFilter = text.filter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buffer;
  ofn.nMaxFile = 512;
  ofn.lpstrTitle = text.title;
  ofn.lpstrDefExt = text.defaultExtension;
  // A cancelled or failed dialog returns here, before the parameter is written, so the old file
  // name stays.
  if (!GetOpenFileNameW(&ofn)) return false;
  buffer[511] = 0;
  pb.SetValue(kFile, 0, static_cast<const MCHAR*>(buffer));
  return true;
}

INT_PTR SkelTexDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND && LOWORD(wParam) == kBrowseButton && HIWORD(wParam) == 0) {
    if (IParamBlock2* pb = map ? map->GetParamBlock() : nullptr) {
      if (browseForFile(*pb, text)) map->Invalidate(kFile);
    }
  }
  return FALSE;
}

}  // namespace KaloFileTex
