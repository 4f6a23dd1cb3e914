#pragma once
// The toolkit backend on demand. A module that shows the layer's windows
// only now and then (a rollout the user opens) does not map the toolkit, and
// the hundreds of libraries behind it, into every process that loads it: the
// backend lives in a module of its own, kToolkitModuleFile, loaded from the
// caller's folder the first time a window is wanted.
#include <string>

#include "qxgui/guihandler.h"
#include "qxgui/hostfocus.h"

namespace QX_GUI {

// The backend module's file and the one entry it exports, which starts the
// toolkit on the calling thread (startGuiInHostThread).
inline constexpr const char* kToolkitModuleFile = "kaloguiwx.so";
inline constexpr const char* kToolkitModuleEntry = "KaloGuiStartInHostThread";
using ToolkitStart = GUIHandler* (*)(HINSTANCE module, HostFocusCallback* focus);

// A program that links the backend itself (its tests) names its start here,
// and startToolkitGui then uses it: the process has one toolkit.
void setLinkedToolkit(ToolkitStart start);

// The toolkit started on the calling thread (the GUI thread from then on)
// through the backend module in `folder` (loaded once, never unloaded: the
// toolkit cannot be taken down and started again). Null when the module
// cannot be loaded or has no entry, with `error` saying which file and why,
// or when the toolkit cannot start (no display), with `error` saying so.
GUIHandler* startToolkitGui(const std::string& folder, HINSTANCE module, HostFocusCallback* focus, std::string& error);

}  // namespace QX_GUI
