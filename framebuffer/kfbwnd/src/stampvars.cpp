// The stamp edit box, the variables window and its list; and the window's
// operations on the stamp settings.
#include "kfbwnd/stampvars.h"

#include <algorithm>
#include <cstring>

#include "kfbwidgets/toolbar.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "qxgui/controlrecords.h"

namespace {
// cell() returns a reference, so an out-of-range request needs an empty string that outlives the
// call.
const std::string kNoCell;

// Owned by the variables window, not by its native control.
struct CopyButton : QX_GUI::GenWnd {
  // Does nothing on detach, because the destructor of StampVarsWnd deletes this object itself.
  void onDetached() override {}
};

// A missing window, a missing core and a core without an image all count as no image, so callers
// need no null tests of their own.
bool showsImage(KFBWnd* w) { return w && w->getCore() && w->getCore()->hasImage(); }
}  // namespace

int StampEdit::onRButtonDown(int, int, int, int) { return showsImage(owner) ? 0 : -1; }

// The integers carry different things by type: for 3 and 4, a is a ListItemRecord pointer; for 6,
// a is a row index and b points to the record to fill. Types 5 and 6 are answered from the rows
// kept here, so they work without a native window.
std::intptr_t VarListCtrl::controlCommand(int type, std::intptr_t a, std::intptr_t b) {
  const auto* r = reinterpret_cast<const QX_GUI::ListItemRecord*>(a);
  switch (type) {
    case 1: rows.clear(); break;
    case 3:
    case 4:
      // A rejected record leaves the rows alone, but the break still leads to the forwarding at
      // the end.
      if (!r || r->row < 0 || r->column < 0 || r->column > 2) break;
      if (type == 3 && r->column == 0) {
        // An insert past the end is appended: row 7 in a list of three rows goes in at index 3.
        const std::size_t at = std::min<std::size_t>(std::size_t(r->row), rows.size());
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), Row{});
        rows[at].text[0] = r->text ? r->text : "";
        rows[at].selected = r->selected != 0;
      } else if (std::size_t(r->row) < rows.size()) {
        rows[std::size_t(r->row)].text[r->column] = r->text ? r->text : "";
      }
      break;
    case 5: return rowCount();
    case 6: {
      auto* out = reinterpret_cast<QX_GUI::ListItemRecord*>(b);
      // On a bad index the record is left untouched, so a caller should clear it beforehand, as
      // copyToStamp() does.
      if (!out || a < 0 || a >= rowCount()) return 0;
      // The record only points at its text. Copying the cell into a member keeps that pointer
      // valid after the return, until the next type 6 request replaces it.
      rowText = rows[std::size_t(a)].text[0];
      out->row = static_cast<int>(a);
      out->column = 0;
      out->text = rowText.c_str();
      out->data = 0;
      out->selected = rows[std::size_t(a)].selected ? 1 : 0;
      return 0;
    }
    default: break;
  }
  // The native control shows the same rows.
  if (getNativeWindow() && type != 5 && type != 6) QX_GUI::GenWnd::controlCommand(type, a, b);
  return 0;
}

int VarListCtrl::onLButtonDblClk(int x, int y, int, int) {
  if (listener) listener(-1, x, y, listenerData);
  return -1;
}

const std::string& VarListCtrl::cell(int row, int column) const {
  if (row < 0 || row >= rowCount() || column < 0 || column > 2) return kNoCell;
  return rows[std::size_t(row)].text[column];
}

// Changes only the flag kept in the row; the native control is not told.
void VarListCtrl::select(int row, bool on) {
  if (row >= 0 && row < rowCount()) rows[std::size_t(row)].selected = on;
}

// Native windows go first, while their C++ objects still exist; the objects are deleted
// afterwards.
StampVarsWnd::~StampVarsWnd() {
  for (QX_GUI::GenWnd* w : {static_cast<QX_GUI::GenWnd*>(list), copyButton})
    if (w && w->getNativeWindow()) w->destroyNative();
  delete list;
  delete copyButton;
}

int StampVarsWnd::onCreate() {
  move(0, 0);
  setSize(400, 200);
  setMinSize(400, 200);
  GUIHandler* h = getHandler();
  list = new VarListCtrl();
  // Zero from createNative means success; the columns are added only then.
  if (list->createNative(h, this, "", 0, 0, 0, 0, 0, 0, 0) == 0) {
    // The last column gives up this metric's width: if it were 17, the columns would be 80, 100
    // and 181 wide.
    const int scroll = getSystemMetric(4);
    const QX_GUI::ListColumnRecord columns[3] = {
        {0, "Field", 1, 80}, {1, "Current Value", 1, 100}, {2, "Description", 1, 198 - scroll}};
    for (const auto& c : columns) list->QX_GUI::GenWnd::controlCommand(2, reinterpret_cast<std::intptr_t>(&c), 0);
  }
  copyButton = new CopyButton();
  copyButton->setClassName("Button");
  copyButton->createNative(h, this, "Copy to stamp", 0, 0, kCopyButtonId, 10, 50, 380, 200);
  return 0;
}

// Closing only hides the window, so it can be shown again; button 501 is released to match.
int StampVarsWnd::onClose() {
  if (owner && owner->getStampToolbar()) owner->getStampToolbar()->setButtonState(501, 0);
  hide();
  return 0;
}

int StampVarsWnd::onSize(int w, int h) {
  // Before the window has its size the children keep theirs.
  if (w <= 10 || h <= 35) return -1;
  if (list && list->getNativeWindow()) list->setRect(5, 30, w - 10, h - 35);
  if (copyButton && copyButton->getNativeWindow()) copyButton->setRect(5, 5, w - 5, 20);
  invalidate(nullptr, 0);
  return -1;
}

// The list is emptied before the variables are looked up, so with none available it ends up empty
// and the result is -1. Rows are rebuilt unselected.
int StampVarsWnd::fill() {
  if (list) list->controlCommand(1, 0, 0);
  StampVariableList* vars = owner ? owner->stamp.getVariables() : nullptr;
  if (!vars || !list) return -1;
  const int n = vars->getCount();
  for (int i = 0; i < n; ++i) {
    char record[160] = {};
    vars->getInfo(i, record);
    // The record holds two strings, the name from byte 0 and the description from byte 32. A
    // forced zero at the end of each keeps reads inside its own part.
    record[31] = 0;
    record[159] = 0;
    char value[128] = {};
    vars->getValue(i, value);
    value[127] = 0;
    QX_GUI::ListItemRecord r{i, 0, record, 0, 0};
    // Type 3 must come first, since it creates the row that the two type 4 calls then fill in.
    list->controlCommand(3, reinterpret_cast<std::intptr_t>(&r), 0);
    r.column = 1;
    r.text = value;
    list->controlCommand(4, reinterpret_cast<std::intptr_t>(&r), 0);
    r.column = 2;
    r.text = record + 32;
    list->controlCommand(4, reinterpret_cast<std::intptr_t>(&r), 0);
  }
  return 0;
}

int StampVarsWnd::onCommand(int code, int id) {
  if (id != kCopyButtonId || code != 4) return -1;
  return copyToStamp();
}

// Appends every selected variable that fits to the stamp text. A list row number doubles as the
// variable's index, which holds because fill() inserts the variables in index order.
int StampVarsWnd::copyToStamp() {
  StampVariableList* vars = owner ? owner->stamp.getVariables() : nullptr;
  if (!vars || !showsImage(owner)) return -1;
  std::string text;
  const int rows = list ? static_cast<int>(list->controlCommand(5, 0, 0)) : 0;
  for (int row = 0; row < rows; ++row) {
    QX_GUI::ListItemRecord r{};
    list->controlCommand(6, row, reinterpret_cast<std::intptr_t>(&r));
    char record[160] = {};
    if (!r.selected || !vars->getInfo(row, record)) continue;
    record[31] = 0;
    const std::size_t name = std::strlen(record);
    // A name that would not fit is skipped; a shorter later one may.
    if (text.size() + name + 5 >= std::size_t(kCopyBytes)) continue;
    text += '%';
    text += record;
    text += " | ";
  }
  // The box takes the text after what it holds (its caret's place in a
  // box that is not being edited), within the box's own room.
  char current[kCopyBytes] = {};
  QX_GUI::GenWnd* edit = owner->getStampEdit();
  if (edit) edit->getText(current, kCopyBytes);
  current[kCopyBytes - 1] = 0;
  // The limit above covered the new names alone, so the join with the present text can still be
  // too long and is cut to leave room for the terminator.
  std::string joined = std::string(current) + text;
  if (joined.size() > std::size_t(kCopyBytes - 1)) joined.resize(std::size_t(kCopyBytes - 1));
  owner->stamp.setText(joined.c_str());
  if (edit) edit->setText(joined.c_str());
  if (ChanWnd* view = owner->getChannelView()) view->invalidate(nullptr, 0);
  owner->sendEvent(2, 8, 1, 0);
  return -1;
}

// ---- the window's stamp operations

int KFBWnd::isStampApplied() const { return stampToolbar && (displayFlags & kfbStampApplied) ? 1 : 0; }

// Without both the toolbar and the edit box nothing changes, not even the flag.
void KFBWnd::setStampApplied(int on) {
  if (!stampToolbar || !stampEdit) return;
  stampToolbar->setButtonState(500, on ? 1 : 0);
  if (on)
    displayFlags |= kfbStampApplied;
  else
    displayFlags &= ~std::uint32_t(kfbStampApplied);
  stateRecord.savedFlags = displayFlags;
  stampEdit->enable(on ? 1 : 0);
  sendEvent(2, 8, 1, 0);
}

// The stamp receives the pointer as given, even null, while the edit box gets an empty string for
// null.
void KFBWnd::setStampText(const char* text) {
  stamp.setText(text);
  if (stampEdit) stampEdit->setText(text ? text : "");
  if (channelView) channelView->invalidate(nullptr, 0);
  sendEvent(2, 8, 1, 0);
}

// Reads the edit box rather than the stamp; without a box the caller's buffer stays unchanged.
void KFBWnd::getStampText(char* buffer, int size) {
  if (stampEdit && buffer && size > 0) stampEdit->getText(buffer, size);
}

// Returns the previous alignment. For the flag and the icon, 2 is centre, 3 is right and anything
// else is left, so 3 selects icon 2.
int KFBWnd::setStampAlignH(int a) {
  const int old = stamp.getHAlign();
  stamp.setAlignment(a, stamp.getVPlacement());
  displayFlags &= ~std::uint32_t(kfbStampLeft | kfbStampCentre | kfbStampRight);
  displayFlags |= a == 2 ? kfbStampCentre : a == 3 ? kfbStampRight : kfbStampLeft;
  stateRecord.savedFlags = displayFlags;
  if (stampToolbar) stampToolbar->setButtonIconIndex(502, a == 2 ? 1 : a == 3 ? 2 : 0);
  sendEvent(2, 8, 1, 0);
  return old;
}

// Here 16 means top with icon 0, and any other value gives the bottom flag and icon 1. The
// horizontal alignment is passed back unchanged.
int KFBWnd::setStampAlignV(int a) {
  const int old = stamp.getVPlacement();
  stamp.setAlignment(stamp.getHAlign(), a);
  displayFlags &= ~std::uint32_t(kfbStampTop | kfbStampBottom);
  displayFlags |= a == 16 ? kfbStampTop : kfbStampBottom;
  stateRecord.savedFlags = displayFlags;
  if (stampToolbar) stampToolbar->setButtonIconIndex(503, a == 16 ? 0 : 1);
  sendEvent(2, 8, 1, 0);
  return old;
}
