/*
 * Finds the toolkit's start function and calls it to get the GUI handler. A function set by
 * setLinkedToolkit is preferred; otherwise the module is loaded from the given folder on first
 * need and its entry kept for later calls. On failure the result is null and error holds the
 * reason.
 */
#include "qxgui/toolkitmodule.h"

#include <atomic>
#include <mutex>

#include "win32/module.h"

namespace QX_GUI {

namespace {
std::atomic<ToolkitStart> theLinkedStart{nullptr};
// Guards theLoadedStart, so that two threads starting together load the module once.
std::mutex theLock;
ToolkitStart theLoadedStart = nullptr;
}  // namespace

void setLinkedToolkit(ToolkitStart start) { theLinkedStart.store(start); }

GUIHandler* startToolkitGui(const std::string& folder, HINSTANCE module, HostFocusCallback* focus, std::string& error) {
  error.clear();
  ToolkitStart start = theLinkedStart.load();
  if (!start) {
    std::lock_guard<std::mutex> hold(theLock);
    if (!theLoadedStart) {
      std::string path = folder;
      for (char& c : path)
        if (c == '\\') c = '/';
      if (!path.empty() && path.back() != '/') path += '/';
      path += kToolkitModuleFile;
      HMODULE m = LoadLibraryA(path.c_str());
      if (!m) {
        error = "the GUI toolkit module " + path + " could not be loaded (" + win32::LastLoadErrorText() +
                "): it and wxWidgets 3.2 must be installed beside the plug-in";
        return nullptr;
      }
      start = reinterpret_cast<ToolkitStart>(GetProcAddress(m, kToolkitModuleEntry));
      if (!start) {
        FreeLibrary(m);
        error = "the GUI toolkit module " + path + " has no entry " + kToolkitModuleEntry +
                ": it is not this build's; reinstall the plug-in";
        return nullptr;
      }
      // Stored only on success, so a failed load is tried again at the next call. The module stays
      // loaded because this pointer leads into it.
      theLoadedStart = start;
    }
    start = theLoadedStart;
  }
  GUIHandler* handler = start(module, focus);
  if (!handler) error = "the GUI toolkit could not start (no display to show windows on)";
  return handler;
}

}  // namespace QX_GUI
