/*
 * Builds the popup menu from the state of the store and the clicked control, runs it, and turns
 * the command picked into a call on the store, a shell command or a parameter change. The path and
 * the number of recent files are read before the menu opens, and the command is interpreted with
 * those same values.
 */
#include "glsltweakui/shadermenu.h"

#include "glsltweaks/mrulist.h"
#include "glsltweakui/shellcommands.h"
#include "max/params/iparamb2.h"
#include "win32/menu.h"
#include "win32/text.h"
#include "win32/ui.h"

namespace KaloTweaks {

HMENU makeRecentFilesMenu(MRUList& recent, UINT firstRecent, UINT clearHistory) {
  HMENU history = CreatePopupMenu();
  const int n = recent.count();
  // Entry k gets the id firstRecent + k, so the third file under 40018 is 40020. These ids have no
  // upper bound, which is why firstRecent has to be the highest of the menu's commands.
  for (int k = 0; k < n; k++)
    AppendMenuW(history, MF_STRING, firstRecent + static_cast<UINT>(k),
                Utf8ToUtf16(formatMRUMenuEntry(recent.at(k), k)).c_str());
  AppendMenuW(history, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(history, MF_STRING, clearHistory, u"&Clear History");
  return history;
}

UINT showShaderMenu(GlslTweakStore& store, HWND control, int x, int y) {
  const int id = control ? GetDlgCtrlID(control) : 0;
  const std::string path = store.getResolvedShaderFile().ToUTF8();
  const bool onFile = store.hasShaderFile() && id == kShaderFileButton;
  // Clear, reset and reload need the file to be the active source, so the quick-shader switch
  // greys them; the three open commands stay available.
  const bool fileMode = onFile && !store.getUseQuickShader();
  const UINT fileItems = fileMode ? MF_STRING : MF_GRAYED;
  const UINT openItems = onFile ? MF_STRING : MF_GRAYED;

  MRUList& recent = getMRUList();
  const int recentCount = recent.count();
  HMENU history = makeRecentFilesMenu(recent, shadercmd::firstRecent, shadercmd::clearHistory);

  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, fileItems, shadercmd::clear, u"&Clear");
  AppendMenuW(menu, fileItems, shadercmd::reset, u"&Reset");
  AppendMenuW(menu, fileItems, shadercmd::reload, u"Re&load");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, openItems, shadercmd::openFolder, u"&Open Containing Folder");
  AppendMenuW(menu, openItems, shadercmd::openInEditor, u"Open in &External Editor");
  AppendMenuW(menu, openItems, shadercmd::openInQuickShader, u"Open in &Quick Shader");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  // No current shader file is required here, so a recent one can be picked while none is set.
  const bool historyOn = recentCount > 0 && id == kShaderFileButton && !store.getUseQuickShader();
  AppendMenuW(menu, MF_POPUP | (historyOn ? MF_STRING : MF_GRAYED), reinterpret_cast<UINT_PTR>(history),
              u"Recent &Files");

  const UINT command = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD, x, y, 0, control ? GetParent(control) : nullptr, nullptr));
  // Destroying the menu destroys the attached history submenu too, so that one needs no call of
  // its own.
  DestroyMenu(menu);

  const MSTR widePath = MSTR::FromUTF8(path);
  switch (command) {
    case shadercmd::reload: store.reloadShaderFile(1); break;
    case shadercmd::reset: store.reloadShaderFile(0); break;
    case shadercmd::clear: store.clear(0); break;
    case shadercmd::openFolder: showInExplorer(path); break;
    case shadercmd::openInEditor:
      if (!openInEditor(path)) openWithDialog(path);
      break;
    case shadercmd::openInQuickShader:
      // The message carries a bare pointer to the text, so widePath has to live until the call
      // returns.
      store.sendToRollout(1, kMsgOpenInEditor, 0, reinterpret_cast<LPARAM>(widePath.data()));
      break;
    case shadercmd::clearHistory: recent.clear(); break;
    default:
      // A cancelled menu gives 0, which falls below firstRecent and does nothing. With 3 recent
      // files 40018 to 40020 are accepted, giving k from 0 to 2.
      if (command >= shadercmd::firstRecent && command < shadercmd::firstRecent + static_cast<UINT>(recentCount) &&
          store.pblock) {
        const int k = static_cast<int>(command - shadercmd::firstRecent);
        store.pblock->SetValue(store.shaderFileParam, 0, MSTR::FromUTF8(recent.at(k)).data(), 0);
      }
      break;
  }
  return command;
}

}  // namespace KaloTweaks
