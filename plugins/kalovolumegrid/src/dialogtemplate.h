// The grid's small modal dialogs that have no template in the module's
// resources, built in memory.
#pragma once

#include "win32/dlgtemplate.h"
#include "win32/ui.h"

namespace KaloVolumeGridPlugin {

// A modal frame with a caption and a close box, in 8-point "MS Shell Dlg".
inline win32::DialogTemplate modalDialogTemplate(const char16_t* title, short cx, short cy) {
  win32::DialogTemplate t;
  t.style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  t.cx = cx;
  t.cy = cy;
  t.title = title;
  t.pointSize = 8;
  t.typeface = u"MS Shell Dlg";
  return t;
}

// A visible child control of the dialog.
inline void addDialogItem(win32::DialogTemplate& t, DWORD id, const char16_t* cls, const char16_t* title, DWORD style,
                          short x, short y, short cx, short cy) {
  win32::DialogItem i;
  i.id = id;
  i.className = cls;
  i.title = title;
  i.style = WS_CHILD | WS_VISIBLE | style;
  i.x = x;
  i.y = y;
  i.cx = cx;
  i.cy = cy;
  t.items.push_back(i);
}

}  // namespace KaloVolumeGridPlugin
