// kaloguiwx.so: the toolkit backend as a module of its own, which a plug-in
// loads the first time it shows a window (qxgui/toolkitmodule.h), so that a
// render that opens none never maps the toolkit.
#include "qxgui/toolkitmodule.h"
#include "qxgui/wxbackend.h"

extern "C" __attribute__((visibility("default"))) GUIHandler* KaloGuiStartInHostThread(
    HINSTANCE module, QX_GUI::HostFocusCallback* focus) {
  return QX_GUI::startGuiInHostThread(module, focus);
}
