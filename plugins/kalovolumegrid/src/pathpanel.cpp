/*
 * Lets the user pick, inspect and configure the grid's cache files from its parameter panel. A
 * click on the path button reaches DlgProc, which opens showPathMenu; the chosen command then
 * browses for a file, shows the file name for the current frame, opens the channel mappings or
 * opens the help page. The cache paths are told apart by a kind from 0 to 3: odd kinds are input,
 * and 2 and 3 belong to resimulation. The panel owns one file name window per kind, made on first
 * use, hidden when dismissed and deleted with the panel.
 */
#include "pathpanel.h"

#include "render/cacheinput.h"

#include <sys/stat.h>

#include <vector>

#include "accessors.h"
#include "component.h"
#include "hostcontrols/messagebox.h"
#include "inputpath.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/scene/inode.h"
#include "paramblocks.h"
#include "volumegrid/framefiles.h"
#include "volumegrid/gridimport.h"
#include "volumegridobject.h"
#include "win32/commdlg.h"
#include "win32/dlgtemplate.h"
#include "win32/gdi.h"
#include "win32/menu.h"
#include "win32/shell.h"
#include "win32/text.h"

namespace KaloVolumeGridPlugin {

const char* const kInputHelpAddress = "https://docs.kalo-render.com/volumegrid/input.html";
const char* const kField3DPresetQuestion = "Would you like to load a Render Preset for FumeFX Field3D files?";
const char* const kOpenVdbPresetQuestion =
    "Would you like to load a Render Preset for OpenVDB? Please choose between FumeFX Fire/Smoke,\nHoudini "
    "Fire/Smoke, or Houdini Liquid.";

namespace {

std::u16string u16(const std::string& s) { return MSTR::FromUTF8(s).data(); }

std::string hostScenePath() {
  Interface* ip = GetCOREInterface();
  return ip ? ip->GetCurFilePath().ToUTF8() : std::string();
}

std::string hostSceneFolder() {
  Interface* ip = GetCOREInterface();
  const MCHAR* d = ip ? ip->GetDir(APP_SCENE_DIR) : nullptr;
  return d ? MSTR(d).ToUTF8() : std::string();
}

// An empty path or one that cannot be queried counts as no folder.
bool isFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

HWND mainWindow() {
  Interface* ip = GetCOREInterface();
  return ip ? ip->GetMAXHWnd() : nullptr;
}

ParamID idOf(IParamBlock2* pb, const char* name) { return paramIdByName(pb, MSTR::FromUTF8(name).data()); }

}  // namespace

// Builds the list the Windows file dialogs expect, in which each description and each pattern ends
// in a zero. One pair "A" and "*.a" becomes A, 0, *.a, 0, 0. The zeros are pushed one by one
// because appending text does not carry its terminator along.
std::u16string cacheFilterList(unsigned flags) {
  std::u16string out;
  for (const auto& [description, pattern] :
       cacheFileFilters(flags, CacheIO::isField3DAvailable(), CacheIO::isOpenVDBAvailable())) {
    out += u16(description);
    out.push_back(0);
    out += u16(pattern);
    out.push_back(0);
  }
  // The extra zero marks the end of the list.
  out.push_back(0);
  return out;
}

// Returns whether the user confirmed a file. The chosen string is overwritten in either case, so
// callers must test the result before using it.
bool showCacheFileDialog(INode* node, bool open, unsigned flags, HWND owner, std::string& chosen) {
  const std::u16string filters = cacheFilterList(flags);
  std::u16string initialDir;
  if (node) {
    std::string folder;
    TorvinEnum::splitPath(expandInputPath(node, true, false, hostScenePath(), hostSceneFolder()), folder, nullptr);
    // The dialog starts in the folder of the current input path only if that folder exists;
    // otherwise the choice is left to the system.
    if (isFolder(folder)) initialDir = u16(folder);
  }
  // The size counts the terminating zero, so a path can have at most 259 characters.
  WCHAR file[260] = {0};
  OPENFILENAMEW ofn;
  ofn.hwndOwner = owner ? owner : mainWindow();
  ofn.lpstrFilter = filters.c_str();
  ofn.lpstrFile = file;
  ofn.nMaxFile = 260;
  ofn.lpstrInitialDir = initialDir.empty() ? nullptr : initialDir.c_str();
  // Opening demands an existing file, while saving asks before replacing one.
  ofn.Flags = OFN_HIDEREADONLY | (open ? OFN_FILEMUSTEXIST : OFN_OVERWRITEPROMPT);
  const BOOL ok = open ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
  chosen = MSTR(file).ToUTF8();
  return ok != FALSE;
}

// Returns 1 once a new path is stored, and 0 with nothing changed if the node, component or render
// block is absent or the dialog is cancelled. Declining a preset still keeps the new path.
int browseInputPath(BaseObjMax& grid, unsigned flags) {
  RendComponentMax* c = grid.component;
  INode* node = grid.boundNode;
  if (!node || !c || !c->renderBlock) return 0;
  std::string chosen;
  if (!showCacheFileDialog(node, true, flags, mainWindow(), chosen)) return 0;
  const std::string path = pickedInputPath(chosen);
  IParamBlock2* pb = c->renderBlock;
  pb->SetValue(kRendInput, 0, MSTR::FromUTF8(path));
  if (c->maps[RendComponentMax::kMapInput]) c->maps[RendComponentMax::kMapInput]->Invalidate();
  const std::string ext = TorvinEnum::getFileExtension(path);
  int preset = 0;
  if (ext == "f3d") {
    if (showMessageDialog(kField3DPresetQuestion, kMessageYesNo | kMessageQuestion, nullptr, nullptr, nullptr,
                          nullptr) == 6)
      preset = 1;
  } else if (ext == "vdb") {
    const char* const buttons[5] = {"FumeFX Fire/Smoke", "Houdini Fire/Smoke", "Houdini Liquid", "No preset", nullptr};
    const int answer = showMessageDialog(kOpenVdbPresetQuestion, kMessageCustom | kMessageQuestion, nullptr, nullptr,
                                         nullptr, buttons);
    // The first three buttons map to presets 1 to 3: the second one answers
    // kMessageFirstCustomButton + 1 and gives 2. The fourth button, or any answer outside that
    // range, leaves preset at 0, so none is applied.
    if (answer >= kMessageFirstCustomButton && answer < kMessageFirstCustomButton + 3)
      preset = answer - kMessageFirstCustomButton + 1;
  }
  if (preset) c->presets.apply(0, preset, *c);
  // Written after the preset, so the mapping derived from the path stands whatever the preset has
  // set.
  pb->SetValue(idOf(pb, "usrchmap"), 0, MSTR::FromUTF8(defaultChannelMapping(path)));
  return 1;
}

// Greys controls in or out by the animation mode, read at time 0. The four timing controls switch
// together, while t2f and loopjnt each have their own flag.
void enablePlaybackControls(IParamMap2* map, TimeValue) {
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  if (!pb) return;
  const PlaybackEnabled e = playbackEnabled(pb->GetInt(idOf(pb, "animmode"), 0));
  for (const char* n : {"play_speed", "inpoffset", "playat", "inplength"}) map->Enable(idOf(pb, n), e.timing);
  map->Enable(idOf(pb, "t2f"), e.t2f);
  map->Enable(idOf(pb, "loopjnt"), e.loopjnt);
}

// The channel-mapping dialog.

INT_PTR showChannelMappingDialog(RendComponentMax* component, HWND owner) {
  return runChannelMapDialog(component, owner);
}

// The file-name window.

ViewPathDialog::~ViewPathDialog() {
  // The window goes first, because it and its controls still use the brush and the font.
  if (hwnd) DestroyWindow(hwnd);
  hwnd = nullptr;
  if (background) DeleteObject(background);
  if (font) DeleteObject(font);
}

// Does nothing if the window already exists. After a failure the brush is still held, and the
// destructor frees it.
bool ViewPathDialog::build(HWND owner, const std::string& title) {
  if (hwnd) return true;
  const COLORREF window = GetSysColor(COLOR_WINDOW);
  background = CreateSolidBrush(window);
  if (!create(800, 63, u"Kalo", owner, WS_POPUP | WS_CAPTION, WS_EX_TOOLWINDOW, background)) return false;
  // A negative height asks for a character height of 11 rather than a cell height.
  font = CreateFontW(-11, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 4 /* anti-aliased */, 0, u"Arial");
  RECT client{};
  GetClientRect(hwnd, &client);
  const int w = client.right - client.left;
  // Controls are laid out from the client width: at 784 the text and edit fields are 764 wide, and
  // the button runs from 357 to 427, centred on 392.
  text = CreateWindowExW(0, u"Static", u16(title).c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, 10, 5, w - 20, 16, hwnd,
                         nullptr, nullptr, nullptr);
  edit = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | ES_READONLY | ES_AUTOHSCROLL, 10, 25, w - 20, 16,
                         hwnd, nullptr, nullptr, nullptr);
  HWND ok = CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, w / 2 - 35, 45, 70, 16, hwnd,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), nullptr, nullptr);
  // The controls do not take over the font, so it has to live as long as they do.
  for (HWND child : {text, edit, ok})
    if (child) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return true;
}

void ViewPathDialog::onCommand(int id) {
  // Hiding keeps the window in its panel slot, ready for showFileNameWindow to show again.
  if (id == IDOK) ShowWindow(hwnd, SW_HIDE);
}

void ViewPathDialog::onKeyUp(std::uint32_t key, std::uint32_t) {
  if (key == static_cast<std::uint32_t>(VK_ESCAPE)) ShowWindow(hwnd, SW_HIDE);
}

// Windows sends this message for read-only edit fields too, so the title and the file name get the
// same colours. The returned brush stays owned by the dialog.
HBRUSH ViewPathDialog::onCtlColorStatic(HWND, HDC dc) {
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  return background;
}

// Puts the file name for the scene time t in the edit field. The scene time is first mapped to a
// cache time and then divided into frames, so 800 ticks at 160 per frame fill the pattern with
// frame 5. A hidden window is left as it is.
void ViewPathDialog::update(ITorvinFD* fd, TimeValue t, bool input, bool resimulation) {
  // Its own style: an owned window shows whether or not its owner does.
  if (!hwnd || !edit || !fd || !(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE)) return;
  const int kind = input ? (resimulation ? 3 : 1) : (resimulation ? 2 : 0);
  const int tpf = GetTicksPerFrame();
  const int frame = fd->cacheTimeForSceneTime(t, 0) / (tpf > 0 ? tpf : 1);
  const std::string pattern = fd->pathOfKind(kind).ToUTF8();
  const std::u16string name = u16(TorvinEnum::expandFramePattern(pattern.c_str(), frame, ""));
  // One more than the text length, for the terminating zero.
  std::vector<WCHAR> buf(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, 0);
  GetWindowTextW(edit, buf.data(), static_cast<int>(buf.size()));
  // Unchanged text is not set again, which spares a redraw and keeps the user's selection.
  if (name != std::u16string(buf.data())) SetWindowTextW(edit, name.c_str());
}

// The title is used only when the window is first built; later calls for the same kind reuse that
// window.
void showFileNameWindow(PathPanel& panel, ITorvinFD* fd, TimeValue t, int kind, const std::string& title) {
  if (kind < 0 || kind > 3 || !fd) return;
  // A reference to the slot, so that a new window is stored in the panel. A failed build sets it
  // back to null, and the next call tries again.
  ViewPathDialog*& w = panel.windows[kind];
  if (!w) {
    w = new ViewPathDialog();
    if (!w->build(mainWindow(), title)) {
      delete w;
      w = nullptr;
      return;
    }
  }
  // Must come before update, which returns early while the window is not visible.
  ShowWindow(w->hwnd, SW_SHOW);
  SetFocus(w->hwnd);
  // Splits the kind back into the two flags: kind 3 gives input and resimulation, which update
  // joins into 3 again.
  w->update(fd, t, kind == 1 || kind == 3, kind >= 2);
}

// The panel and its menu.

PathPanel::~PathPanel() {
  for (ViewPathDialog*& w : windows) {
    delete w;
    w = nullptr;
  }
}

// Finds the cache interface through the owner of the map's parameter block, and shows no menu if
// any step of that chain gives null.
void showPathMenu(PathPanel& panel, TimeValue t, IParamMap2* map, HWND dialog, int controlId, bool input,
                  bool resimulation) {
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  ReferenceMaker* owner = pb ? pb->GetOwner() : nullptr;
  auto* anim = dynamic_cast<Animatable*>(owner);
  auto* fd = anim ? static_cast<ITorvinFD*>(anim->GetInterface(kTorvinFDInterfaceId)) : nullptr;
  if (!fd) return;
  const int kind = input ? (resimulation ? 3 : 1) : (resimulation ? 2 : 0);
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, kBrowseCommand, u"Browse...");
  AppendMenuW(menu, MF_STRING, kShowFileNameCommand, u"Show File Name...");
  // Files with the extension zfc get no channel mapping entry.
  if (TorvinEnum::getFileExtension(fd->pathOfKind(101).ToUTF8()) != "zfc")
    AppendMenuW(menu, MF_STRING, kChannelMappingsCommand, u"3rd Party Channel Mappings...");
  AppendMenuW(menu, MF_STRING, kHelpCommand, u"Help");
  RECT r{};
  GetWindowRect(GetDlgItem(dialog, controlId), &r);
  // The menu hangs from the button's lower right corner. TPM_RETURNCMD hands back the command here
  // instead of posting it to the dialog; dismissing the menu gives 0, which matches no case.
  const UINT command = static_cast<UINT>(TrackPopupMenu(
      menu, TPM_RIGHTALIGN | TPM_TOPALIGN | TPM_RETURNCMD | TPM_NONOTIFY, r.right, r.bottom, 0, dialog, nullptr));
  DestroyMenu(menu);
  switch (command) {
    case kBrowseCommand: fd->browseCachePath(kind, 7); break;
    case kShowFileNameCommand:
      showFileNameWindow(panel, fd, t, kind, std::string(input ? "Input " : "Output ") + "cache file for this frame:");
      break;
    case kChannelMappingsCommand: {
      auto* c = static_cast<RendComponentMax*>(anim->GetInterface(kComponentInterfaceId));
      if (c) showChannelMappingDialog(c, mainWindow());
      break;
    }
    case kHelpCommand:
      ShellExecuteW(dialog, u"open", u16(kInputHelpAddress).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      break;
    default: break;
  }
}

// TRUE marks a message as handled, and the rest return FALSE. The button opens the menu with input
// set and resimulation clear, so its commands work on kind 1.
INT_PTR PathPanel::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: enablePlaybackControls(map, t); return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == kPathButtonId) {
        showPathMenu(*this, t, map, hWnd, kPathButtonId, true, false);
        return TRUE;
      }
      break;
    default: break;
  }
  return FALSE;
}

}  // namespace KaloVolumeGridPlugin
