/*
 * Wraps wx windows and controls so that each belongs to a GenWnd owner. Events flow outwards: the
 * shared bind functions attach handlers that turn wx events into calls on the owner's hooks, and
 * plain controls leave their command events to climb to the parent window that carries those
 * handlers. Requests flow inwards through the command functions of the list and the grid, where a
 * number selects the action and two integers carry values or record pointers. The handlers read
 * the owner pointer when an event arrives, not when they are bound, because the owner may be gone
 * before its wx window. The grid also keeps per-row images and tool tips, which must stay in step
 * with its rows.
 */
#include "nativewindows.h"

#include <wx/dcbuffer.h>
#include <wx/tooltip.h>

#include <cstring>

#include "qxgui/controlrecords.h"
#include "qxgui/paintstruct_wx.h"

namespace QX_GUI {

HostFocusCallback* hostFocus();

namespace {
void keyboardTaken() {
  // hostFocus() may give null; the notice is then dropped.
  if (HostFocusCallback* f = hostFocus()) f->keyboardTaken();
}
void keyboardReleased() {
  if (HostFocusCallback* f = hostFocus()) f->keyboardReleased();
}
// The bytes are copied together with their length, so the result outlives the temporary buffer and
// keeps embedded null characters.
std::string utf8(const wxString& s) {
  const wxScopedCharBuffer b = s.ToUTF8();
  return std::string(b.data(), b.length());
}
wxString fromUtf8(const char* s) { return s ? wxString::FromUTF8(s) : wxString(); }

// Paint through the owner's hooks.
void paintOwner(wxWindow* w, OwnerLink* link, bool buffered, bool bracket) {
  // The paint context is built before the owner is tested. A wx paint handler must create one even
  // when it draws nothing, otherwise on Windows the area stays invalid and paint events keep
  // coming.
  std::unique_ptr<wxDC> dc;
  if (buffered)
    dc = std::make_unique<wxAutoBufferedPaintDC>(w);
  else
    dc = std::make_unique<wxPaintDC>(w);
  if (!link->owner) return;
  // Borrows the raw pointer; it is declared after the wxDC holder, so it is destroyed before the
  // device context it draws on.
  PaintStruct_wx ctx(dc.get());
  if (link->owner->wantsPaint(&ctx)) {
    (void)bracket;
    link->owner->paint(&ctx);
  }
}

// A scroll event's new position offered to the owner.
void scrollTo(wxWindow* w, GenWnd* o, int orient, bool horizontal, int position) {
  // The owner decides: the scroll bar moves only when onScroll returns nonzero. The first argument
  // is 1 for horizontal and 0 for vertical.
  if (o->onScroll(horizontal ? 1 : 0, position)) w->SetScrollPos(orient, position, true);
}
}  // namespace

// Dragging the thumb only reports positions to the owner. Releasing it, and the page and line
// steps, go through scrollTo, which also sets the bar if the owner agrees.
void bindScrollHandling(wxWindow* w, OwnerLink* link) {
  w->Bind(wxEVT_SCROLLWIN_THUMBTRACK, [link](wxScrollWinEvent& e) {
    if (link->owner) link->owner->onScroll(e.GetOrientation() == wxHORIZONTAL ? 1 : 0, e.GetPosition());
  });
  w->Bind(wxEVT_SCROLLWIN_THUMBRELEASE, [w, link](wxScrollWinEvent& e) {
    if (link->owner) scrollTo(w, link->owner, e.GetOrientation(), e.GetOrientation() == wxHORIZONTAL, e.GetPosition());
  });
  // Kinds 0 and 1 move by a page up and down, kinds 2 and 3 by a line. Page and line sizes come
  // from the owner, while position and range come from the wx scroll bar.
  auto step = [w, link](wxScrollWinEvent& e, int kind) {
    GenWnd* o = link->owner;
    if (!o) return;
    const int orient = e.GetOrientation();
    const int h = orient == wxHORIZONTAL ? 1 : 0;
    const int pos = w->GetScrollPos(orient), range = w->GetScrollRange(orient);
    const int p = o->getScrollPage(h), l = o->getScrollLine(h);
    int n = pos;
    switch (kind) {
      case 0: n = std::max(pos - p, 0); break;
      // The last useful position is range - p, where the final page just fits. With range 100 and
      // page 10, position 0 goes to 10, but 85 gives 105, which is not below 100, so the result is
      // 90.
      case 1: n = pos + 2 * p < range ? pos + p : range - p; break;
      case 2: n = std::max(pos - l, 0); break;
      default: n = l + pos + p < range ? pos + l : range - p; break;
    }
    // A page larger than the range makes range - p negative, for example 5 - 10 = -5; the position
    // is then 0.
    if (n < 0) n = 0;
    scrollTo(w, o, orient, h != 0, n);
  };
  w->Bind(wxEVT_SCROLLWIN_PAGEUP, [step](wxScrollWinEvent& e) { step(e, 0); });
  w->Bind(wxEVT_SCROLLWIN_PAGEDOWN, [step](wxScrollWinEvent& e) { step(e, 1); });
  w->Bind(wxEVT_SCROLLWIN_LINEUP, [step](wxScrollWinEvent& e) { step(e, 2); });
  w->Bind(wxEVT_SCROLLWIN_LINEDOWN, [step](wxScrollWinEvent& e) { step(e, 3); });
}

// With focusOnDown a press of a button gives the window the keyboard focus. With skipEnterLeave
// the enter and leave events go on to wx after the hook; the other mouse events handled here end
// with the owner.
void bindMouse(wxWindow* w, OwnerLink* link, bool focusOnDown, bool skipEnterLeave) {
  w->Bind(wxEVT_MOTION, [link](wxMouseEvent& e) {
    if (link->owner) mouseHook(link->owner, e, &GenWnd::onMouseMove);
  });
  w->Bind(wxEVT_ENTER_WINDOW, [link, skipEnterLeave](wxMouseEvent& e) {
    if (link->owner) mouseHook(link->owner, e, &GenWnd::onMouseEnter);
    if (skipEnterLeave) e.Skip();
  });
  w->Bind(wxEVT_LEAVE_WINDOW, [link, skipEnterLeave](wxMouseEvent& e) {
    if (link->owner) mouseHook(link->owner, e, &GenWnd::onMouseLeave);
    if (skipEnterLeave) e.Skip();
  });
  // One row per button event. The hooks in the table must share this signature, since a single
  // handler body serves them all.
  struct Down {
    wxEventTypeTag<wxMouseEvent> type;
    int (GenWnd::*hook)(int, int, int, int);
    bool focus;
  };
  const Down downs[] = {
      {wxEVT_LEFT_DOWN, &GenWnd::onLButtonDown, true},      {wxEVT_MIDDLE_DOWN, &GenWnd::onMButtonDown, true},
      {wxEVT_RIGHT_DOWN, &GenWnd::onRButtonDown, true},     {wxEVT_LEFT_UP, &GenWnd::onLButtonUp, false},
      {wxEVT_MIDDLE_UP, &GenWnd::onMButtonUp, false},       {wxEVT_RIGHT_UP, &GenWnd::onRButtonUp, false},
      {wxEVT_LEFT_DCLICK, &GenWnd::onLButtonDblClk, false}, {wxEVT_RIGHT_DCLICK, &GenWnd::onRButtonDblClk, false},
  };
  for (const Down& d : downs) {
    // Copied to a local so that the handler captures the value; the table is gone once this
    // function returns.
    auto hook = d.hook;
    const bool focus = d.focus && focusOnDown;
    w->Bind(d.type, [w, link, hook, focus](wxMouseEvent& e) {
      // Focus moves before the hook runs, so the hook may move it elsewhere, and it moves even if
      // the owner is gone.
      if (focus) w->SetFocus();
      if (link->owner) mouseHook(link->owner, e, hook);
    });
  }
  w->Bind(wxEVT_MOUSEWHEEL, [link](wxMouseEvent& e) {
    if (link->owner) link->owner->onMouseWheel(e.GetWheelRotation(), e.GetX(), e.GetY());
  });
  // wx requires a window that captures the mouse to handle this event, and asserts if capture is
  // lost without a handler.
  w->Bind(wxEVT_MOUSE_CAPTURE_LOST, [link](wxMouseCaptureLostEvent&) {
    if (link->owner) link->owner->onCaptureLost();
  });
}

// Command events climb from a control to its parents, so binding here on the container catches
// those of the controls inside it. The owner gets the notification code first and the control's id
// second. The events are not skipped, so they climb no further.
void bindControlNotifications(wxWindow* w, OwnerLink* link) {
  auto notify = [link](int code) {
    return [link, code](wxCommandEvent& e) {
      if (link->owner) link->owner->onCommand(code, e.GetId());
    };
  };
  w->Bind(wxEVT_COMBOBOX, notify(2));
  w->Bind(wxEVT_TEXT, notify(3));
  w->Bind(wxEVT_TEXT_ENTER, notify(5));
  w->Bind(wxEVT_BUTTON, notify(4));
  w->Bind(wxEVT_CHECKBOX, notify(1));
}

// childPageCodes does two things for key-down events: it replaces the translated codes 312 and 313
// by two others, and it skips the event. Skipping also lets wx go on to produce the character
// event that the last handler here delivers.
void bindKeys(wxWindow* w, OwnerLink* link, bool childPageCodes) {
  w->Bind(wxEVT_KEY_DOWN, [link, childPageCodes](wxKeyEvent& e) {
    int k = legacyKeyCode(e.GetKeyCode());
    if (childPageCodes) {
      if (k == 312) k = 0x1000016;
      if (k == 313) k = 0x1000017;
    }
    if (link->owner) link->owner->onKeyDown(k);
    // A child window passes the key on; top-level windows and grids keep it.
    if (childPageCodes) e.Skip();
  });
  w->Bind(wxEVT_KEY_UP, [link](wxKeyEvent& e) {
    if (link->owner) link->owner->onKeyUp(legacyKeyCode(e.GetKeyCode()));
  });
  w->Bind(wxEVT_CHAR, [link](wxKeyEvent& e) {
    if (link->owner) link->owner->onChar(legacyKeyCode(e.GetKeyCode()));
  });
}

namespace {
// Menu choices use the same hook as control notifications but with other arguments: the menu id
// comes first and -1 stands in place of a control id.
void bindMenu(wxWindow* w, OwnerLink* link) {
  w->Bind(
      wxEVT_MENU,
      [link](wxCommandEvent& e) {
        if (link->owner) link->owner->onCommand(e.GetId(), -1);
      },
      0, 65535);
}
// Close of a top-level window or dialog: the owner may refuse; otherwise
// the owner's window is destroyed.
void bindClose(wxWindow* w, OwnerLink* link) {
  w->Bind(wxEVT_CLOSE_WINDOW, [w, link](wxCloseEvent& e) {
    GenWnd* o = link->owner;
    // With no owner left to ask or to do the work, the window destroys itself.
    if (!o) {
      w->Destroy();
      return;
    }
    // onClose is called only when the close can still be refused; a result of 0 refuses it. A
    // forced close skips the question and goes straight to destroyNative().
    if (e.CanVeto() && o->onClose() == 0) {
      e.Veto();
      return;
    }
    o->destroyNative();
  });
}
}  // namespace

ChildWindow::ChildWindow(GenWnd* o, wxWindow* parent, const wxPoint& pos, const wxSize& size, long style, const char* t,
                         std::uint32_t flags)
    : wxWindow(parent, wxID_ANY, pos, size, style, "panel"), flags(flags) {
  owner = o;
  if (t && *t) text = t;
  // The flag 0x4000 selects buffered painting, and wxAutoBufferedPaintDC needs this background
  // style. The same bit is tested again in the paint handler, so the two must change together.
  if (flags & 0x4000) SetBackgroundStyle(wxBG_STYLE_PAINT);
  // The member is named through this because the constructor's parameter of the same name hides it
  // and is not captured.
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) { paintOwner(this, this, (this->flags & 0x4000) != 0, false); });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    if (owner) owner->onSize(e.GetSize().GetWidth(), e.GetSize().GetHeight());
  });
  bindControlNotifications(this, this);
  bindMenu(this, this);
  bindMouse(this, this, true, false);
  bindKeys(this, this, true);
  Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    if (owner) owner->onKillFocus();
    e.Skip();
  });
  bindScrollHandling(this, this);
}

ChildWindow::~ChildWindow() { unlink(); }

OverlappedWindow::OverlappedWindow(GenWnd* o, wxWindow* parent, const wxPoint& pos, const wxSize& size, long style,
                                   const char* title, std::uint32_t flags)
    : wxFrame(parent, wxID_ANY, fromUtf8(title), pos, size, style, "frame"), flags(flags) {
  owner = o;
  if (flags & 0x4000) SetBackgroundStyle(wxBG_STYLE_PAINT);
  bindClose(this, this);
  Bind(wxEVT_MOVE, [this](wxMoveEvent& e) {
    e.Skip();
    if (owner) owner->onMove(e.GetPosition().x, e.GetPosition().y);
  });
  // Unlike the child window and the dialog, the frame does not skip this event, so wx's default
  // handler, which stretches a frame's only child over the client area, does not run.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    if (owner) owner->onSize(e.GetSize().GetWidth(), e.GetSize().GetHeight());
  });
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) { paintOwner(this, this, (this->flags & 0x4000) != 0, true); });
  bindControlNotifications(this, this);
  bindMenu(this, this);
  // A press in the frame itself does not take the focus, while enter and leave are passed on to
  // wx.
  bindMouse(this, this, false, true);
  bindKeys(this, this, false);
  Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
    if (owner) owner->onActivate(e.GetActive() ? 1 : 0);
    e.Skip();
    if (e.GetActive())
      keyboardTaken();
    else
      keyboardReleased();
  });
  Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    if (owner) owner->onKillFocus();
    e.Skip();
  });
  bindScrollHandling(this, this);
}

OverlappedWindow::~OverlappedWindow() { unlink(); }

// Dialogs bind no mouse, key, menu or scroll hooks, so wx's own dialog keyboard handling stays in
// effect. Painting is unbuffered.
DialogWindow::DialogWindow(GenWnd* o, wxWindow* parent, const char* title, const wxPoint& pos, const wxSize& size,
                           long style)
    : wxDialog(parent, wxID_ANY, fromUtf8(title), pos, size, style, "dialog") {
  owner = o;
  bindClose(this, this);
  Bind(wxEVT_MOVE, [this](wxMoveEvent& e) {
    e.Skip();
    if (owner) owner->onMove(e.GetPosition().x, e.GetPosition().y);
  });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    if (owner) owner->onSize(e.GetSize().GetWidth(), e.GetSize().GetHeight());
  });
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) { paintOwner(this, this, false, false); });
  bindControlNotifications(this, this);
  Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    if (owner) owner->onKillFocus();
    keyboardReleased();
    e.Skip();
  });
  Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
    if (owner) owner->onActivate(e.GetActive() ? 1 : 0);
    keyboardTaken();
    e.Skip();
  });
}

DialogWindow::~DialogWindow() { unlink(); }

StaticWnd::StaticWnd(GenWnd* o, wxWindow* parent, int id, const char* label, const wxPoint& pos, const wxSize& size,
                     long style)
    : wxStaticText(parent, id, fromUtf8(label), pos, size, style, "staticText") {
  owner = o;
  Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
    if (owner) mouseHook(owner, e, &GenWnd::onLButtonDown);
  });
}

// Binds nothing itself: a click climbs to the parent, where bindControlNotifications reports it as
// code 4 with this id.
ButtonWnd::ButtonWnd(GenWnd* o, wxWindow* parent, int id, const char* label, const wxPoint& pos, const wxSize& size,
                     long style)
    : wxButton(parent, id, fromUtf8(label), pos, size, style, wxDefaultValidator, "button") {
  owner = o;
}

// A toggle likewise reaches the parent's owner, as code 1.
CheckBoxWnd::CheckBoxWnd(GenWnd* o, wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style,
                         const char* label)
    : wxCheckBox(parent, id, fromUtf8(label), pos, size, style, wxDefaultValidator, "check") {
  owner = o;
}

EditBoxWnd::EditBoxWnd(GenWnd* o, wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style)
    : wxTextCtrl(parent, id, wxString(), pos, size, style, wxDefaultValidator, "text") {
  owner = o;
  // The text at focus-in is the reference for the comparison at focus-out. Entering with "12" and
  // leaving with "15" sends code 5 to the owner's listener; leaving with "12" sends nothing. Only
  // the first line is compared.
  Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
    storedText = GetLineText(0);
    keyboardTaken();
    e.Skip();
  });
  Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    // Code 5: the text was committed (Enter does the same through the
    // parent's table).
    if (owner && GetLineText(0) != storedText)
      if (GenWnd* l = owner->getListener()) l->onCommand(5, GetId());
    keyboardReleased();
    e.Skip();
  });
}

ComboBoxWnd::ComboBoxWnd(GenWnd* o, wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style)
    : wxComboBox(parent, id, wxString(), pos, size, 0, nullptr, style, wxDefaultValidator, "comboBox") {
  owner = o;
}

ListViewWnd::ListViewWnd(GenWnd* o, wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style)
    : wxListCtrl(parent, id, pos, size, style, wxDefaultValidator, "listCtrl") {
  owner = o;
  Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& e) {
    if (owner) mouseHook(owner, e, &GenWnd::onLButtonDblClk);
  });
}

ListViewWnd::~ListViewWnd() {
  unlink();
  // SetImageList, unlike AssignImageList, leaves ownership with the caller, so the list is freed
  // here.
  delete images;
}

// The meaning of a and b depends on cmd: a row, or the address of a record. Bad rows, null records
// and unknown commands return 0, which the caller cannot tell from success.
std::intptr_t ListViewWnd::command(int cmd, std::intptr_t a, std::intptr_t b) {
  switch (cmd) {
    case 1:
      DeleteAllItems();
      // Columns survive the clearing, and so does the image list object, with the image size it
      // was created for.
      if (images) images->RemoveAll();
      return 0;
    case 2: {
      const auto* r = reinterpret_cast<const ListColumnRecord*>(a);
      if (!r) return 0;
      const wxListColumnFormat f = r->alignment == 2   ? wxLIST_FORMAT_RIGHT
                                   : r->alignment == 3 ? wxLIST_FORMAT_CENTRE
                                                       : wxLIST_FORMAT_LEFT;
      InsertColumn(r->column, fromUtf8(r->heading), f, r->width);
      return 0;
    }
    case 3:
    case 4: {
      const auto* r = reinterpret_cast<const ListItemRecord*>(a);
      if (!r) return 0;
      // The text is copied into the list: the caller's buffer may go.
      if (cmd == 3 && r->column == 0) {
        InsertItem(r->row, fromUtf8(r->text));
      } else {
        SetItem(r->row, r->column, fromUtf8(r->text));
      }
      // Data and selection belong to the row, not to the cell, so the record for each column
      // overwrites them and the last one sent wins.
      SetItemPtrData(r->row, static_cast<wxUIntPtr>(r->data));
      SetItemState(r->row, r->selected ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
      return 0;
    }
    case 5: return GetItemCount();
    case 6: {
      auto* r = reinterpret_cast<ListItemRecord*>(b);
      if (!r || a < 0 || a >= GetItemCount()) return 0;
      // The record receives a pointer into this member, so its text stays valid only until the
      // next command 6 or the end of the list window.
      rowText = utf8(GetItemText(static_cast<long>(a)));
      r->row = static_cast<int>(a);
      r->column = 0;
      r->text = rowText.c_str();
      r->data = static_cast<std::intptr_t>(GetItemData(static_cast<long>(a)));
      r->selected = (GetItemState(static_cast<long>(a), wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED) ? 1 : 0;
      return 0;
    }
    case 7: {
      if (a < 0 || a >= GetItemCount()) return 0;
      if (images) {
        wxListItem item;
        item.SetId(static_cast<long>(a));
        item.SetMask(wxLIST_MASK_IMAGE);
        GetItem(item);
        const int removed = item.GetImage();
        if (removed >= 0) {
          images->Remove(removed);
          // Removing an image moves the later ones down by one, so the rows' indices must follow.
          // With images 0, 1 and 2, removing 1 turns image 2 into 1, and a row that showed 2 is
          // set to 1.
          for (long i = 0; i < GetItemCount(); ++i) {
            wxListItem other;
            other.SetId(i);
            other.SetMask(wxLIST_MASK_IMAGE);
            GetItem(other);
            if (other.GetImage() > removed) SetItemImage(i, other.GetImage() - 1);
          }
        }
      }
      DeleteItem(static_cast<long>(a));
      return 0;
    }
    // Returns the next selected row after a, or -1 when there is none. Passing -1 starts at the
    // top; passing the previous result walks the selection.
    case 8: return GetNextItem(static_cast<long>(a), wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    case 9: {
      const auto* r = reinterpret_cast<const ImageRecord*>(b);
      if (!r || !r->pixels || r->width <= 0 || r->height <= 0 || a < 0 || a >= GetItemCount()) return 0;
      // The list is created on first use, and the first image fixes the size for the whole list.
      if (!images) {
        images = new wxImageList(r->width, r->height, false);
        SetImageList(images, wxIMAGE_LIST_SMALL);
        imageListSet = 1;
      }
      // The last argument tells wxImage not to free the pixels, which still belong to the caller;
      // it does not write to them here, despite the cast.
      wxImage img(r->width, r->height, const_cast<unsigned char*>(r->pixels), true);
      const int n = images->Add(wxBitmap(img.Copy()));
      SetItemImage(static_cast<long>(a), n);
      return 0;
    }
    default: return 0;
  }
}

namespace {
// Column 0 of a grid: the row's image, opaque at the cell's top-left.
class ImageCellRenderer : public wxGridCellRenderer {
 public:
  explicit ImageCellRenderer(GridViewWnd* g) : grid(g) {}
  void Draw(wxGrid& g, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col, bool selected) override {
    // The base class fills the cell background, so it has to run before the notification and the
    // picture.
    wxGridCellRenderer::Draw(g, attr, dc, rect, row, col, selected);
    // The pointer travels as an untyped address through commands 1 and 17, so callers must pass
    // exactly a DrawNotification pointer for this cast to hold.
    if (auto* n = static_cast<DrawNotification*>(grid->drawNotification())) n->beforeDraw(row, &attr, &dc);
    const RowImage* img = grid->rowImage(row);
    if (!img || !img->pixels || img->width <= 0 || img->height <= 0) return;
    wxImage i(img->width, img->height, const_cast<unsigned char*>(img->pixels->data()), true);
    dc.DrawBitmap(wxBitmap(i), rect.x, rect.y, false);
  }
  wxSize GetBestSize(wxGrid&, wxGridCellAttr&, wxDC&, int row, int) override {
    const RowImage* img = grid->rowImage(row);
    return img ? wxSize(img->width, img->height) : wxSize(0, 0);
  }
  wxGridCellRenderer* Clone() const override { return new ImageCellRenderer(grid); }

 private:
  GridViewWnd* grid;
};

// Colours are packed as 0xRRGGBB: 0xFF8000 gives red 255, green 128, blue 0. Without a running GUI
// the result is black.
wxColour layerColour(int index) {
  std::uint32_t c = 0;
  if (GUIHandler* h = runningGui()) h->getSystemColor(index, &c);
  return wxColour(static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                  static_cast<unsigned char>(c));
}
}  // namespace

GridViewWnd::GridViewWnd(GenWnd* o, wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style)
    : wxGrid(parent, id, pos, size, style | wxWANTS_CHARS, "panel") {
  owner = o;
  Bind(wxEVT_GRID_CELL_LEFT_CLICK, &GridViewWnd::onCellLeftClick, this);
  Bind(wxEVT_GRID_CELL_RIGHT_CLICK, &GridViewWnd::onCellRightClick, this);
  Bind(wxEVT_GRID_RANGE_SELECT, &GridViewWnd::onRangeSelect, this);
  Bind(wxEVT_GRID_CELL_LEFT_DCLICK, [this](wxGridEvent& e) {
    if (owner)
      owner->onLButtonDblClk(e.GetPosition().x, e.GetPosition().y, e.ControlDown() ? 1 : 0, e.ShiftDown() ? 1 : 0);
  });
  bindMenu(this, this);
  bindKeys(this, this, false);
  // The tool tips follow the row under the mouse.
  mouseHandler = new wxEvtHandler();
  mouseHandler->Bind(wxEVT_MOTION, &GridViewWnd::mouseOverCells, this);
  // Motion over the cells goes to the grid's inner window, not to the wxGrid itself, so a handler
  // is pushed there.
  GetGridWindow()->PushEventHandler(mouseHandler);
}

GridViewWnd::~GridViewWnd() {
  unlink();
  if (mouseHandler) {
    // wx requires pushed handlers to be taken off before their window is destroyed. The inner
    // window still exists here, because children go with the base class.
    GetGridWindow()->RemoveEventHandler(mouseHandler);
    delete mouseHandler;
  }
}

// Gives null for a row outside the stored images. The pointer leads into the vector, so it must
// not be kept across commands that insert, delete or clear rows.
const RowImage* GridViewWnd::rowImage(int row) const {
  return row >= 0 && static_cast<size_t>(row) < images.size() ? &images[static_cast<size_t>(row)] : nullptr;
}

void GridViewWnd::mouseOverCells(wxMouseEvent& e) {
  int x = 0, y = 0;
  // Mouse positions are relative to the visible part, while YToRow expects positions in the whole
  // scrolled grid.
  CalcUnscrolledPosition(e.GetX(), e.GetY(), &x, &y);
  const int row = YToRow(y);
  // The tip is set only when the row changes, not at each movement. Below the last row YToRow
  // gives -1, which clears the tip.
  if (row != toolTipRow) {
    const std::string tip = row >= 0 && static_cast<size_t>(row) < rowToolTips.size()
                                ? rowToolTips[static_cast<size_t>(row)]
                                : std::string();
    GetGridWindow()->SetToolTip(wxString::FromUTF8(tip.c_str()));
    toolTipRow = row;
  }
  e.Skip();
}

// Replaces wxGrid's own click selection with selection by rows. inClick is set throughout because
// SelectRow can raise range events, which onRangeSelect must then leave alone.
void GridViewWnd::onCellLeftClick(wxGridEvent& e) {
  const int row = e.GetRow();
  inClick = true;
  const wxArrayInt selected = GetSelectedRows();
  if (e.ControlDown()) {
    anchorRow = row;
    SetGridCursor(row, 1);
    bool wasSelected = false;
    for (int r : selected) wasSelected |= r == row;
    // Control toggles the row by rebuilding the selection. With rows 2 and 5 selected, clicking 5
    // leaves 2, and clicking 7 gives 2, 5 and 7. A row that is the only one selected stays
    // selected.
    if (!(wasSelected && selected.size() == 1)) {
      bool first = true;
      for (int r : selected) {
        if (r == row) continue;
        SelectRow(r, !first);
        first = false;
      }
      if (first) ClearSelection();
      if (!wasSelected) SelectRow(row, !first);
    }
  } else if (!e.ShiftDown() || selected.empty()) {
    SelectRow(row, false);
    anchorRow = row;
    SetGridCursor(row, 1);
  } else {
    // Shift selects from the anchor to the row in either direction: anchor 6 and row 3 give rows 3
    // to 6. The first SelectRow replaces the old selection and the others add to it. The anchor
    // stays, so the next shift click starts from it again.
    const int lo = std::min(anchorRow, row), hi = std::max(anchorRow, row);
    for (int r = lo; r <= hi; ++r) SelectRow(r, r != lo);
  }
  inClick = false;
  // Called last, so the owner already finds the new selection.
  if (owner) owner->onLButtonDown(e.GetPosition().x, e.GetPosition().y, 0, 0);
}

// Turns a dragged range into whole selected rows, such as rows 2 to 5. SelectRow raises this event
// again, so inRange stops the recursion.
void GridViewWnd::onRangeSelect(wxGridRangeSelectEvent& e) {
  if (inClick || inRange || !e.Selecting()) {
    e.Skip();
    return;
  }
  inRange = true;
  const int top = e.GetTopRow(), bottom = e.GetBottomRow();
  if (bottom > top || (top == 0 && bottom == 0))
    for (int r = top; r <= bottom; ++r) SelectRow(r, r != top);
  inRange = false;
  e.Skip();
}

void GridViewWnd::onCellRightClick(wxGridEvent& e) {
  const int row = e.GetRow();
  // A click inside the selection keeps it whole; one outside replaces it and moves the anchor.
  if (!IsInSelection(row, 0) && !IsInSelection(row, 1)) {
    ClearSelection();
    SelectRow(row, false);
    anchorRow = row;
  }
  SetGridCursor(row, 1);
  if (owner) owner->onRButtonDown(e.GetPosition().x, e.GetPosition().y, 0, 0);
}

std::intptr_t GridViewWnd::command(int cmd, std::intptr_t a, std::intptr_t b) {
  switch (cmd) {
    case 1: {
      if (GetNumberRows() == 0 && GetNumberCols() == 0) CreateGrid(0, 0, wxGridSelectRows);
      SetSelectionMode(wxGridSelectRows);
      EnableEditing(false);
      SetRowLabelSize(0);
      SetColLabelSize(20);
      SetDefaultCellAlignment(wxALIGN_LEFT, wxALIGN_TOP);
      wxFont f = GetLabelFont();
      f.SetWeight(wxFONTWEIGHT_NORMAL);
      SetLabelFont(f);
      EnableDragRowSize(false);
      EnableDragColSize(false);
      SetCellHighlightPenWidth(0);
      SetCellHighlightROPenWidth(0);
      SetDefaultCellBackgroundColour(layerColour(6));
      SetLabelBackgroundColour(layerColour(6));
      SetDefaultCellTextColour(layerColour(7));
      SetLabelTextColour(layerColour(7));
      SetGridLineColour(layerColour(3));
      SetCellHighlightColour(layerColour(1));
      // Only the address is kept, so the object must live until command 17 replaces it; null turns
      // the notifications off.
      notify = reinterpret_cast<void*>(a);
      return 0;
    }
    case 2: {
      const auto* r = reinterpret_cast<const GridColumnRecord*>(a);
      if (!r) return 0;
      if (GetNumberRows() == 0 && GetNumberCols() == 0 && !GetTable()) CreateGrid(0, 0, wxGridSelectRows);
      // The column must exist before its label, width and renderer can be set.
      InsertCols(r->column, 1);
      SetColLabelValue(r->column, fromUtf8(r->label));
      SetColSize(r->column, r->width);
      if (r->column == 0) {
        // The grid takes over the attribute, and the attribute takes over the renderer, so neither
        // is deleted here.
        auto* attr = new wxGridCellAttr();
        attr->SetRenderer(new ImageCellRenderer(this));
        SetColAttr(0, attr);
      }
      return 0;
    }
    case 3: {
      const auto* r = reinterpret_cast<const GridRowRecord*>(a);
      // A row equal to the row count is allowed and appends: with 3 rows, 0 to 3 are valid.
      if (!r || r->row < 0 || r->row > GetNumberRows()) return 0;
      InsertRows(r->row, 1);
      SetRowSize(r->row, r->rowHeight);
      // Tool tips and images are indexed by grid row, so each insertion or deletion must be
      // repeated in both vectors.
      rowToolTips.insert(rowToolTips.begin() + r->row, std::string());
      RowImage img;
      if (r->pixels && r->imageWidth > 0 && r->imageHeight > 0 &&
          r->pixels->size() >= static_cast<size_t>(r->imageWidth) * static_cast<size_t>(r->imageHeight) * 3) {
        // The pixels are copied, so the caller's buffer may go. A buffer that is too short, under
        // 768 bytes for 16 by 16, leaves an empty image that still fills the row's slot.
        img.pixels = std::make_shared<const std::vector<unsigned char>>(*r->pixels);
        img.width = r->imageWidth;
        img.height = r->imageHeight;
      }
      images.insert(images.begin() + r->row, img);
      if (GetNumberCols() > 1) {
        SetCellValue(r->row, 1, fromUtf8(r->text));
        SetReadOnly(r->row, 1);
      }
      if (GetNumberCols() > 0) SetReadOnly(r->row, 0);
      if (GetNumberCols() > 1) SetGridCursor(std::min(GetGridCursorRow() + 1, GetNumberRows() - 1), 1);
      ++anchorRow;
      return 0;
    }
    case 4:
      if (a < 0 || a >= GetNumberRows()) return 0;
      DeleteRows(static_cast<int>(a), 1);
      images.erase(images.begin() + a);
      rowToolTips.erase(rowToolTips.begin() + a);
      return 0;
    case 5:
      if (GetNumberRows() > 0) DeleteRows(0, GetNumberRows());
      images.clear();
      rowToolTips.clear();
      return 0;
    case 6: return GetNumberRows();
    case 7: {
      const wxArrayInt rows = GetSelectedRows();
      if (rows.empty()) return -1;
      int first = rows[0];
      // GetSelectedRows does not promise ascending order, so the smallest is searched for; -1
      // above means no selection.
      for (int r : rows) first = std::min(first, r);
      return first;
    }
    case 9:
      // Here a is the text and b the row. Texts live in column 1, hence the need for two columns.
      if (b < 0 || b >= GetNumberRows() || GetNumberCols() < 2) return 0;
      SetCellValue(static_cast<int>(b), 1, fromUtf8(reinterpret_cast<const char*>(a)));
      return 0;
    case 10:
      if (a < 0 || a >= GetNumberCols()) return 0;
      SetColSize(static_cast<int>(a), static_cast<int>(b));
      return 0;
    case 11:
      SelectBlock(static_cast<int>(a), static_cast<int>(b), static_cast<int>(a), static_cast<int>(b), false);
      return 0;
    case 12: SelectRow(static_cast<int>(a), false); return 0;
    case 13: SelectCol(static_cast<int>(a), false); return 0;
    case 14: {
      const auto* r = reinterpret_cast<const BlockRecord*>(a);
      if (r) SelectBlock(r->firstRow, r->firstColumn, r->lastRow, r->lastColumn, false);
      return 0;
    }
    case 15: ForceRefresh(); return 0;
    case 16:
      if (b < 0 || static_cast<size_t>(b) >= rowToolTips.size()) return 0;
      rowToolTips[static_cast<size_t>(b)] = a ? reinterpret_cast<const char*>(a) : "";
      return 0;
    case 17: notify = reinterpret_cast<void*>(a); return 0;
    case 19: {
      // A row's image replaced (the record's row, size and pixels).
      const auto* r = reinterpret_cast<const GridRowRecord*>(a);
      if (!r || r->row < 0 || static_cast<size_t>(r->row) >= images.size()) return 0;
      RowImage img;
      if (r->pixels && r->imageWidth > 0 && r->imageHeight > 0 &&
          r->pixels->size() >= static_cast<size_t>(r->imageWidth) * static_cast<size_t>(r->imageHeight) * 3) {
        img.pixels = std::make_shared<const std::vector<unsigned char>>(*r->pixels);
        img.width = r->imageWidth;
        img.height = r->imageHeight;
      }
      // Only the stored image changes; it appears when the cell is next drawn, which command 15
      // can force. Unusable pixels leave the row without an image.
      images[static_cast<size_t>(r->row)] = img;
      return 0;
    }
    default: return 0;
  }
}

}  // namespace QX_GUI
