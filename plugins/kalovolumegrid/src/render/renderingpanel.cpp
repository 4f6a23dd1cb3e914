/*
 * Drives the rendering rollout: it enables controls to suit the render mode, shows the presets
 * menu and carries out the chosen commands. Each dialog message first finds the component through
 * the parameter map's block and its owner, and is ignored when there is none. The presets button
 * opens a menu whose pick goes to runRenderingCommand, the same function that handles the
 * rollout's other buttons. Built-in presets share one run of command numbers with the menu
 * entries, so the menu and the command handler must agree on where it starts.
 */
#include "render/renderingpanel.h"

#include <vector>

#include "component.h"
#include "hostcontrols/messagebox.h"
#include "max/core/animatable.h"
#include "max/params/iparamb2.h"
#include "presetfiles.h"
#include "presetloadresult.h"
#include "volumegridobject.h"
#include "win32/commdlg.h"
#include "win32/menu.h"

namespace KaloVolumeGridPlugin {

const char* const kOverwriteSettingsQuestion =
    "This will overwrite all your render settings.\nAre you sure you want to continue?";

namespace {

// A null at any step along map, block, owner and interface gives null.
RendComponentMax* componentOf(IParamMap2* map) {
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  ReferenceMaker* owner = pb ? pb->GetOwner() : nullptr;
  return owner ? static_cast<RendComponentMax*>(owner->GetInterface(kComponentInterfaceId)) : nullptr;
}

// A name the block does not have is skipped, so one list of names can serve blocks that lack some
// of them.
void enable(IParamMap2* map, IParamBlock2* pb, const char16_t* name, bool on) {
  const ParamID id = paramIdByName(pb, name);
  if (id >= 0) map->Enable(id, on ? TRUE : FALSE);
}

// The filter text of the file dialogs: each pair zero-terminated, then one
// more zero.
std::u16string filterList(const char* description, const char* pattern) {
  std::u16string out = MSTR::FromUTF8(description).data();
  out += u'\0';
  out += MSTR::FromUTF8(pattern).data();
  out += u'\0';
  out += u'\0';
  return out;
}

bool askFile(HWND owner, bool open, std::string& chosen) {
  const std::u16string filter =
      open ? filterList(kLoadPresetFilter, kLoadPresetPattern) : filterList(kSavePresetFilter, kSavePresetPattern);
  // The buffer starts out zeroed, so the dialog opens with no file name suggested. Its size is
  // given to the dialog in characters, not bytes.
  std::vector<WCHAR> file(260, 0);
  const MSTR ext = MSTR::FromUTF8(kSavePresetExtension);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = DWORD(file.size());
  ofn.lpstrInitialDir = u"";
  ofn.lpstrDefExt = ext.data();
  // Cancelling and failing look the same here: both return false and leave `chosen` as it was.
  const BOOL ok = open ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
  if (!ok) return false;
  chosen = MSTR(file.data()).ToUTF8();
  return !chosen.empty();
}

void showPresetsMenu(RendComponentMax& c, IParamMap2* map, HWND hWnd) {
  HMENU menu = CreatePopupMenu();
  MENUINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = MIM_STYLE;
  info.dwStyle = MNS_NOCHECK;
  SetMenuInfo(menu, &info);
  AppendMenuW(menu, MF_STRING, kLoadPresetCommand, u"Load from File...");
  AppendMenuW(menu, MF_STRING, kSavePresetCommand, u"Save to File...");
  // Built-in preset i gets the command 9981 + i, which runRenderingCommand turns back into i.
  for (int i = 0; i < c.presets.count(0); i++)
    AppendMenuW(menu, MF_STRING, kFirstBuiltInPresetCommand + UINT(i), MSTR::FromUTF8(c.presets.name(0, i)).data());
  RECT r{};
  GetWindowRect(GetDlgItem(hWnd, kPresetsButtonId), &r);
  // TPM_RETURNCMD makes the call return the pick instead of posting WM_COMMAND, so the command is
  // run below by hand. Zero means the menu was dismissed. The position is the button's lower right
  // corner in screen coordinates.
  const UINT command = UINT(TrackPopupMenu(menu, TPM_RIGHTALIGN | TPM_RETURNCMD, r.right, r.bottom, 0, hWnd, nullptr));
  DestroyMenu(menu);
  if (command) runRenderingCommand(c, map, hWnd, command);
}

}  // namespace

// Works from the parameters alone, so it can be called again after any change. With "rendMode" 5,
// for example, the mesh controls and "oceanlevel" are enabled, the step and sampler controls are
// disabled, and "prtsz" also needs "useprt" to be on.
void updateRenderingPanel(IParamMap2* map, bool windowOpen) {
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  if (!pb) return;
  const int mode = blockInt(pb, u"rendMode");
  const bool mesh = mode >= 4 && mode <= 6;
  enable(map, pb, u"stex", blockInt(pb, u"sarg") == 0);
  enable(map, pb, u"displ2d", !mesh && blockInt(pb, u"displacement") != 0);
  for (const char16_t* n : {u"rendstep", u"rendshadstep", u"softb", u"sampler"}) enable(map, pb, n, !mesh);
  enable(map, pb, u"hhfactor", mode == 2);
  for (const char16_t* n : {u"uwglasses", u"oceanlevel", u"meshsubdiv"}) enable(map, pb, n, mode == 5 || mode == 6);
  for (const char16_t* n : {u"mbself", u"smoothmesh", u"useprt"}) enable(map, pb, n, mesh);
  enable(map, pb, u"prtsz", mesh && blockInt(pb, u"useprt") != 0);
  // Modes 0 to 2 alone have the volumetric window, and the button stays disabled while that window
  // is open.
  if (HWND button = GetDlgItem(map->GetHWnd(), kVolumetricButtonId))
    EnableWindow(button, !windowOpen && mode >= 0 && mode <= 2);
}

void runRenderingCommand(RendComponentMax& c, IParamMap2* map, HWND hWnd, UINT command) {
  switch (command) {
    case kVolumetricButtonId: c.OpenRendDlg(); return;
    case kLoadPresetCommand: {
      std::string path;
      if (!askFile(hWnd, true, path)) return;
      PresetLoadOutcome outcome;
      loadRenderPreset(c.gridObject, path, outcome);
      showPresetLoadResult(c, outcome, hWnd);
      return;
    }
    case kSavePresetCommand: {
      std::string path, error;
      if (!askFile(hWnd, false, path)) return;
      if (!saveRenderPreset(c.gridObject, path, &error)) {
        const std::string text = "The render preset could not be saved to \"" + path + "\".\n" + error;
        showMessageDialog(text.c_str(), kMessageError, nullptr, nullptr, nullptr, nullptr);
      }
      return;
    }
    default: break;
  }
  const int preset = int(command) - int(kFirstBuiltInPresetCommand);
  // Every control's WM_COMMAND ends up here, so foreign numbers must drop out. The first test is
  // needed because a small id gives a negative index, 1000 - 9981 = -8981, which would pass the
  // second.
  if (command < kFirstBuiltInPresetCommand || preset >= c.presets.count(0)) return;
  // 6 is the Win32 value for Yes; any other answer leaves the settings untouched.
  if (showMessageDialog(kOverwriteSettingsQuestion, kMessageYesNo | kMessageQuestion, nullptr, nullptr, nullptr,
                        nullptr) != 6)
    return;
  c.presets.apply(0, preset, c);
  (void)map;
}

// Every message returns 0, handled or not. On WM_INITDIALOG the render mode is applied before the
// controls are enabled.
INT_PTR RenderingPanel::DlgProc(TimeValue, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) {
  RendComponentMax* c = componentOf(map);
  if (!c) return 0;
  switch (msg) {
    case WM_INITDIALOG:
      c->applyRenderMode();
      updateRenderingPanel(map, (c->uiFlags & RendComponentMax::kFlagVolumetricOpen) != 0);
      break;
    case WM_COMMAND: {
      const UINT command = LOWORD(wParam);
      if (command == kPresetsButtonId)
        showPresetsMenu(*c, map, hWnd);
      else
        runRenderingCommand(*c, map, hWnd, command);
      break;
    }
    default: break;
  }
  return 0;
}

}  // namespace KaloVolumeGridPlugin
