// The toolkit windows behind window objects, with their event tables, and
// the backend's application object. Private to the backend.
#pragma once
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/wx.h>

#include <memory>
#include <string>
#include <vector>

#include "qxgui/wxbackend.h"

namespace QX_GUI {

class DLLApp;

// What every native class keeps: its window object, unlinked in the
// destructor (before the object can go).
struct OwnerLink {
  GenWnd* owner = nullptr;
  void unlink() {
    if (GenWnd* o = owner) {
      owner = nullptr;
      o->nativeDestroyed();
    }
  }
};

// Mouse hooks get client coordinates and the two modifier flags.
template <class H>
int mouseHook(GenWnd* o, wxMouseEvent& e, H h) {
  return (o->*h)(e.GetX(), e.GetY(), e.ControlDown() ? 1 : 0, e.ShiftDown() ? 1 : 0);
}

void bindScrollHandling(wxWindow* w, OwnerLink* link);
void bindMouse(wxWindow* w, OwnerLink* link, bool focusOnDown, bool skipEnterLeave);
void bindControlNotifications(wxWindow* w, OwnerLink* link);
// Key down, key up and character: the 2.6 key codes (child windows give
// the page keys as 0x1000016 and 0x1000017, and pass the key on).
void bindKeys(wxWindow* w, OwnerLink* link, bool childPageCodes);

class ChildWindow : public wxWindow, public OwnerLink {
 public:
  ChildWindow(GenWnd* owner, wxWindow* parent, const wxPoint& pos, const wxSize& size, long style, const char* text,
              std::uint32_t flags);
  ~ChildWindow() override;
  void setStoredText(const char* t) { text = t ? t : ""; }
  const std::string& storedText() const { return text; }

 private:
  std::string text;
  std::uint32_t flags;
};

class OverlappedWindow : public wxFrame, public OwnerLink {
 public:
  OverlappedWindow(GenWnd* owner, wxWindow* parent, const wxPoint& pos, const wxSize& size, long style,
                   const char* title, std::uint32_t flags);
  ~OverlappedWindow() override;

 private:
  std::uint32_t flags;
};

class DialogWindow : public wxDialog, public OwnerLink {
 public:
  DialogWindow(GenWnd* owner, wxWindow* parent, const char* title, const wxPoint& pos, const wxSize& size, long style);
  ~DialogWindow() override;
};

class StaticWnd : public wxStaticText, public OwnerLink {
 public:
  StaticWnd(GenWnd* owner, wxWindow* parent, int id, const char* label, const wxPoint& pos, const wxSize& size,
            long style);
  ~StaticWnd() override { unlink(); }
};

class ButtonWnd : public wxButton, public OwnerLink {
 public:
  ButtonWnd(GenWnd* owner, wxWindow* parent, int id, const char* label, const wxPoint& pos, const wxSize& size,
            long style);
  ~ButtonWnd() override { unlink(); }
};

class CheckBoxWnd : public wxCheckBox, public OwnerLink {
 public:
  CheckBoxWnd(GenWnd* owner, wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style,
              const char* label);
  ~CheckBoxWnd() override { unlink(); }
};

class EditBoxWnd : public wxTextCtrl, public OwnerLink {
 public:
  EditBoxWnd(GenWnd* owner, wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style);
  ~EditBoxWnd() override { unlink(); }

 private:
  wxString storedText;
};

class ComboBoxWnd : public wxComboBox, public OwnerLink {
 public:
  ComboBoxWnd(GenWnd* owner, wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style);
  ~ComboBoxWnd() override { unlink(); }
};

class ListViewWnd : public wxListCtrl, public OwnerLink {
 public:
  ListViewWnd(GenWnd* owner, wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style);
  ~ListViewWnd() override;
  std::intptr_t command(int cmd, std::intptr_t a, std::intptr_t b);

 private:
  wxImageList* images = nullptr;
  int imageListSet = 0;
  // The text handed out by command 6, kept until the next such call.
  std::string rowText;
};

// One row's image of a grid (shared pixels, width, height).
struct RowImage {
  std::shared_ptr<const std::vector<unsigned char>> pixels;
  int width = 0, height = 0;
};

class GridViewWnd : public wxGrid, public OwnerLink {
 public:
  GridViewWnd(GenWnd* owner, wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style);
  ~GridViewWnd() override;
  std::intptr_t command(int cmd, std::intptr_t a, std::intptr_t b);
  const RowImage* rowImage(int row) const;
  void* drawNotification() const { return notify; }
  int anchor() const { return anchorRow; }
  int toolTipRowNow() const { return toolTipRow; }
  void mouseOverCells(wxMouseEvent& e);

 private:
  void onCellLeftClick(wxGridEvent& e);
  void onCellRightClick(wxGridEvent& e);
  void onRangeSelect(wxGridRangeSelectEvent& e);
  std::vector<std::string> rowToolTips;
  // Per grid: two grids never share row images.
  std::vector<RowImage> images;
  int anchorRow = 0;
  int toolTipRow = -1;
  bool inClick = false, inRange = false;
  void* notify = nullptr;
  wxEvtHandler* mouseHandler = nullptr;
};

class Timer : public wxTimer {
 public:
  Timer(GenWnd* owner, int id) : owner(owner), timerId(id) {}
  void Notify() override {
    if (owner) owner->onTimer(timerId);
  }

 private:
  GenWnd* owner;
  int timerId;
};

}  // namespace QX_GUI
