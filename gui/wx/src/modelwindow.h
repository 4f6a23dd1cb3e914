// The tie of a GUI-layer window to a window of the Windows stand-in's
// model (kind 8). A toolkit object, so that the backend's deleteObject
// ends it.
#pragma once
#include <wx/object.h>

#include "qxgui/genwnd.h"
#include "win32/ui.h"

namespace QX_GUI {

class ModelLink : public wxObject {
 public:
  // Null when the handle is no model window or is tied already.
  static ModelLink* attach(GenWnd* owner, HWND hwnd);
  ~ModelLink() override;
  GenWnd* owner = nullptr;
  HWND hwnd = nullptr;
  WNDPROC previous = nullptr;
};

}  // namespace QX_GUI
