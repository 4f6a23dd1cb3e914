// kalo_volumegrid_rollout_demo OUTDIR: the fire rollout of a new volume
// grid opened in a dialog of the Windows stand-in, on the display (DISPLAY;
// the demo runs under Xvfb): its diagram placeholder as the dialog shows
// it, written as OUTDIR/fire_rollout.png.
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/wx.h>

#include <cstdio>
#include <string>
#include <vector>

#include "component.h"
#include "kutils/replacingfile.h"
#include "max/params/iparamm2.h"
#include "qxgui/wxbackend.h"
#include "render/renderrollouts.h"
#include "volumegridobject.h"
#include "win32/driver.h"
#include "win32/ui.h"

namespace {

using namespace KaloVolumeGridPlugin;

// The little a dialog procedure gets of a parameter map here: the window and the block are real,
// while the calls that would change or refresh controls do nothing. The window stays null until
// main stores it after creating the dialog.
struct Map : IParamMap2 {
  HWND hwnd = nullptr;
  IParamBlock2* block = nullptr;
  HWND GetHWnd() override { return hwnd; }
  MapID GetMapID() override { return 1; }
  ParamBlockDesc2* GetDesc() override { return nullptr; }
  IParamBlock2* GetParamBlock() override { return block; }
  void SetParamBlock(IParamBlock2* pb) override { block = pb; }
  void SetThing(ReferenceTarget*) override {}
  void Invalidate() override {}
  void Invalidate(ParamID, int) override {}
  void Enable(ParamID, BOOL, int) override {}
  void SetUserDlgProc(ParamMap2UserDlgProc*) override {}
  ParamMap2UserDlgProc* GetUserDlgProc() override { return nullptr; }
  void SetTooltip(ParamID, bool, const MCHAR*, int) override {}
  void SetText(ParamID, const MCHAR*, int) override {}
  void UpdateUI(TimeValue) override {}
};

Map theMap;
FireRolloutDialogProc* theProc = nullptr;

// Each message goes to the rollout's procedure while there is one, and then to the default handler
// whatever the first did; the rollout's own result is dropped.
LRESULT dialogProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (theProc) theProc->DlgProc(0, &theMap, h, msg, w, l);
  return DefWindowProcW(h, msg, w, l);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kalo_volumegrid_rollout_demo OUTDIR\n");
    return 2;
  }
  // The GUI has to be running before any window class or window is made; without a display the
  // demo ends here.
  if (!QX_GUI::startGuiInHostThread(nullptr, nullptr)) {
    std::fprintf(stderr, "kalo_volumegrid_rollout_demo: no display\n");
    return 1;
  }
  WNDCLASSW dlg{};
  dlg.lpfnWndProc = dialogProc;
  dlg.lpszClassName = u"KaloRolloutDemoDialog";
  RegisterClassW(&dlg);
  WNDCLASSW slotClass{};
  slotClass.lpfnWndProc = DefWindowProcW;
  slotClass.lpszClassName = u"TorvinFDDiagramContainerClass";
  RegisterClassW(&slotClass);

  auto* grid = new KaloVolumeGrid(true);
  // The block and the procedure are set before the dialog is created, because CreateWindowExW
  // already sends messages to dialogProc.
  theMap.block = grid->component->renderBlock;
  grid->component->setValue("earg", 0, 1);
  theProc = new FireRolloutDialogProc();
  const int width = 300, height = 220;
  // The dialog is 320 x 240: the 300 x 220 slot plus a margin of 10 on each side.
  HWND dialog = CreateWindowExW(0, u"KaloRolloutDemoDialog", u"Fire", WS_VISIBLE | WS_POPUP, 0, 0, width + 20,
                                height + 20, nullptr, nullptr, nullptr, nullptr);
  theMap.hwnd = dialog;
  // For a child window the menu argument carries the control id, here 1061. The slot is made
  // before WM_INITDIALOG so that the procedure can find it while it sets up.
  HWND slot = CreateWindowExW(0, u"TorvinFDDiagramContainerClass", u"", WS_VISIBLE | WS_CHILD, 10, 10, width, height,
                              dialog, reinterpret_cast<HMENU>(std::intptr_t(1061)), nullptr, nullptr);
  // A window made with CreateWindowExW gets no WM_INITDIALOG by itself, so it is sent by hand,
  // once the map knows its window.
  SendMessageW(dialog, WM_INITDIALOG, 0, 0);
  QX_GUI::runHostMessageLoop(50);
  // Forces any outstanding paint of the slot now, before its pixels are read below.
  UpdateWindow(slot);

  wxImage img(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const COLORREF c = win32::WindowPixel(slot, x, y);
      img.SetRGB(x, y, GetRValue(c), GetGValue(c), GetBValue(c));
    }
  // The PNG is encoded in memory first, so a failed encoding never reaches the file at the target
  // path.
  wxMemoryOutputStream out;
  bool ok = img.SaveFile(out, wxBITMAP_TYPE_PNG);
  const std::string path = std::string(argv[1]) + "/fire_rollout.png";
  if (ok) {
    std::vector<char> bytes(out.GetSize());
    out.CopyTo(bytes.data(), bytes.size());
    const std::string error = KUtils::replaceFileContents(path, bytes.data(), bytes.size());
    if (!error.empty()) std::fprintf(stderr, "kalo_volumegrid_rollout_demo: %s\n", error.c_str());
    ok = error.empty();
  }
  if (ok) std::printf("%s (%d x %d)\n", path.c_str(), width, height);
  // The window goes first: destroying it still sends messages, which dialogProc passes to theProc.
  // The grid, whose block the map points to, is deleted after both.
  DestroyWindow(dialog);
  theProc->DeleteThis();
  theProc = nullptr;
  grid->DeleteMe();
  QX_GUI::runHostMessageLoop(10);
  return ok ? 0 : 1;
}
