// The history's settings dialog and note editor as windows of the GUI
// layer: what their controls show, and what OK, Clear and Save do with it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kfbhistory/history.h"
#include "qxgui/guimetrics.h"
#include "qxgui/widgets.h"

namespace KFBHistory {

namespace {
// The controls go with their native windows (the layer's default).
struct Control : QX_GUI::GenWnd {};
struct Label : QX_GUI::LabelWnd {
  Label(QX_GUI::GenWnd* o, const char* t) : LabelWnd(o, t) {}
};
struct Check : QX_GUI::CheckboxWnd {
  Check(QX_GUI::GenWnd* o, const char* t, int id) : CheckboxWnd(o, t, id) {}
};

// Makes a control from a native class name. createNative answers 0 on success; otherwise the
// object is deleted here and the caller gets null, which is why the layout and fill code tests
// each pointer before using it. The 60 x 20 size is a placeholder until a layout sets the real
// rectangle.
QX_GUI::GenWnd* make(QX_GUI::GenWnd* parent, const char* cls, const char* text, std::uint32_t style, int id) {
  auto* c = new Control();
  c->setClassName(cls);
  if (c->createNative(parent->getHandler(), parent, text, style, 0, id, 0, 0, 60, 20) != 0) {
    delete c;
    return nullptr;
  }
  if (text) c->setText(text);
  return c;
}

// Takes ownership of an already constructed widget: it is deleted when its native window cannot be
// made, so callers must keep only the returned pointer. The text passed is empty because the
// widget got its caption, and a check box its id, in the constructor.
template <class W>
W* place(QX_GUI::GenWnd* parent, W* w) {
  if (w->createNative(parent->getHandler(), parent, "", 0, 0, 0, 0, 0, 60, 20) != 0) {
    delete w;
    return nullptr;
  }
  return w;
}

// Reads at most capacity characters. The buffer has one byte more, set to zero after the read, so
// the text is terminated even when it fills the whole capacity. A null control gives an empty
// string.
std::string textOf(QX_GUI::GenWnd* w, int capacity) {
  if (!w) return {};
  std::vector<char> buf(std::size_t(capacity) + 1, 0);
  w->getText(buf.data(), capacity);
  buf[std::size_t(capacity)] = 0;
  return buf.data();
}

// A control that was not made counts as unchecked.
bool checked(QX_GUI::GenWnd* w) { return w && w->getCheck() != 0; }
}  // namespace

// ---- settings

HistorySettings::HistorySettings(HistoryWnd* p) : panel(p) { setClassName("Dialog"); }

// The panel must drop its pointer before the object deletes itself; after detachPanel there is no
// panel left to tell. Nothing may touch the object after this call.
void HistorySettings::onDetached() {
  if (panel) panel->floatingGone(this);
  delete this;
}

// The controls went with the dialog's native window.
HistorySettings::~HistorySettings() = default;

int HistorySettings::onCreate() {
  folderLabel = place(this, new Label(this, "History Directory:"));
  folder = make(this, "EditBox", "", 0x18, 0);
  browse = make(this, "Button", "...", 0, 1537);
  sizeLabel = place(this, new Label(this, "Maximum Size on Disk (MB):"));
  size = make(this, "EditBox", "", 0x18, 0);
  useProject = place(this, new Check(this, "Use Project Path", 1585));
  autoSave = place(this, new Check(this, "Auto Save", 1553));
  autoLoad = place(this, new Check(this, "Auto Load Color Corrections", 1569));
  completedOnly = place(this, new Check(this, "Completed Renders Only", 1558));
  clear = make(this, "Button", "Clear", 0, 1793);
  ok = make(this, "Button", "OK", 0, 1281);
  const auto& m = QX_GUI::GuiMetrics::instance();
  const int rows = 6;
  // Six rows, the five gaps between them and a margin at top and bottom. With items of 20, gaps of
  // 4 and a margin of 5 this is 120 + 20 + 10 = 150. A row added to layoutChildren needs rows
  // raised too.
  const int h = rows * m.itemSize() + (rows - 1) * m.spacingY() + 2 * m.margin();
  setClientSize(m.sizeForKind(0) > 0 ? std::max(300, m.sizeForKind(0)) : 300, h);
  setMinSize(int(300 * m.uiScale()), -1);
  layoutChildren(int(300 * m.uiScale()));
  return 0;
}

// Places the rows from top to bottom; only the width varies. For width 300, margin 5, gap 4 and
// scale 1, inner is 290 and the browse button spans 275 to 295. The paired controls are (290 - 4)
// / 2 = 143 wide, the second starting at 5 + 143 + 4 = 152. The lower bounds keep widths positive
// in a very narrow window.
void HistorySettings::layoutChildren(int width) {
  const auto& m = QX_GUI::GuiMetrics::instance();
  const int x0 = m.margin(), row = m.itemSize(), gap = m.spacingY(), inner = std::max(width - 2 * x0, 60);
  int y = m.margin();
  const int labelW = folderLabel ? std::max(folderLabel->measureText("History Directory:", 0).width + 4, 60) : 100;
  const int browseW = int(20 * m.uiScale());
  if (folderLabel) folderLabel->setRect(x0, y, labelW, row);
  if (folder) folder->setRect(x0 + labelW, y, std::max(inner - labelW - browseW - gap, 20), row);
  if (browse) browse->setRect(x0 + inner - browseW, y, browseW, row);
  y += row + gap;
  const int sizeW = int(50 * m.uiScale());
  if (sizeLabel) sizeLabel->setRect(x0, y, inner - sizeW, row);
  if (size) size->setRect(x0 + inner - sizeW, y, sizeW, row);
  y += row + gap;
  if (useProject) useProject->setRect(x0, y, inner, row);
  y += row + gap;
  const int half = std::max((inner - gap) / 2, 40);
  if (autoSave) autoSave->setRect(x0, y, half, row);
  if (completedOnly) completedOnly->setRect(x0 + half + gap, y, half, row);
  y += row + gap;
  if (autoLoad) autoLoad->setRect(x0, y, inner, row);
  y += row + gap;
  if (clear) clear->setRect(x0, y, half, row);
  if (ok) ok->setRect(x0 + half + gap, y, half, row);
}

int HistorySettings::onSize(int width, int) {
  layoutChildren(width);
  return 0;
}

// Null for an unknown id, and also for a known control that could not be made. The two edit boxes
// have no id of their own and are reached through folderField and sizeField.
QX_GUI::GenWnd* HistorySettings::control(int id) const {
  switch (id) {
    case 1537: return browse;
    case 1585: return useProject;
    case 1553: return autoSave;
    case 1558: return completedOnly;
    case 1569: return autoLoad;
    case 1281: return ok;
    case 1793: return clear;
    default: return nullptr;
  }
}

void HistorySettings::showSettings(bool modal) {
  if (!panel || !panel->isEnabled()) return;
  const HistoryWnd::DialogValues v = panel->dialogValues();  // asks the host for the project path
  // The project path can be chosen only when the panel knows one.
  if (useProject) useProject->enable(panel->hasProjectPath() ? 1 : 0);
  if (folder) folder->setText(v.folder.c_str());
  if (size) size->setText(v.size.c_str());
  if (autoSave) autoSave->setCheck(v.autoSave);
  if (completedOnly) {
    completedOnly->setCheck(v.completedOnly);
    // Completed-only depends on auto save, so it is greyed out while that is off; its check mark
    // is kept.
    completedOnly->enable(v.autoSave);
  }
  if (autoLoad) autoLoad->setCheck(v.autoLoad);
  if (useProject) useProject->setCheck(v.useProject);
  if (folder) folder->enable(!v.useProject);
  if (browse) browse->enable(!v.useProject);
  // Set after the controls are filled, since onCommand refuses commands while it is false. It must
  // precede showModal, or the dialog would ignore its own buttons while running.
  initialised = true;
  if (modal)
    showModal();
  else
    show(1);
}

// Answers 0 for a command it handled and -1 otherwise. Check boxes are matched with kind 1,
// buttons with kind 4.
int HistorySettings::onCommand(int kind, int id) {
  if (!initialised || !panel) return -1;
  if (kind == 1 && id == 1585) {
    const bool on = checked(useProject);
    if (folder) folder->enable(!on);
    if (browse) browse->enable(!on);
  } else if (kind == 1 && id == 1553) {
    if (completedOnly) completedOnly->enable(checked(autoSave));
  } else if (kind == 4 && id == 1537) {
    char chosen[512];
    std::snprintf(chosen, sizeof chosen, "%s", textOf(folder, 511).c_str());
    // The start folder is a separate copy because chosen is also the buffer the answer is written
    // to. The field changes only on a positive answer.
    const std::string start = chosen;
    if (chooseFolder(chosen, sizeof chosen, "Choose a folder for the KFB history", 0, start.c_str()) > 0 && folder)
      folder->setText(chosen);
  } else if (kind == 4 && id == 1793) {
    panel->dialogClear();
  } else if (kind == 4 && id == 1281) {
    HistoryWnd::DialogValues v;
    v.useProject = checked(useProject);
    v.folder = textOf(folder, 511);
    v.size = textOf(size, 511);
    v.autoSave = checked(autoSave);
    v.completedOnly = checked(completedOnly);
    v.autoLoad = checked(autoLoad);
    // Any answer but 1 leaves the dialog open with the user's entries intact.
    if (panel->dialogOk(v) == 1) {
      initialised = false;
      hide();
      endModal(1);
    }
  } else {
    return -1;
  }
  return 0;
}

// Closing discards the entries: nothing is passed to the panel, and the modal run ends with 0
// where OK gives 1. The next showSettings fills the controls afresh.
int HistorySettings::onClose() {
  initialised = false;
  hide();
  endModal(0);
  return 0;
}

// ---- the note editor

HistoryNote::HistoryNote(HistoryWnd* p) : panel(p) { setClassName("_HISTNOTE_CLASS_"); }

void HistoryNote::onDetached() {
  if (panel) panel->floatingGone(this);
  delete this;
}

HistoryNote::~HistoryNote() = default;

int HistoryNote::onCreate() {
  label = place(this, new Label(this, "History Note"));
  edit = make(this, "EditBox", "", 0x10000018, 0);
  save = make(this, "Button", "Save", 0, 0x4700);
  saveClose = make(this, "Button", "Save and Close", 0, 0x4800);
  int w = 0, h = 0;
  // Lays the controls out at once from the present client size, without waiting for a size event.
  getClientSize(&w, &h);
  onSize(w, h);
  return 0;
}

int HistoryNote::onSize(int width, int height) {
  const auto& m = QX_GUI::GuiMetrics::instance();
  const int x0 = m.margin(), row = m.itemSize(), gap = m.spacingY();
  const int inner = std::max(width - 2 * x0, 40);
  int y = m.margin();
  if (label) label->setRect(x0, y, inner, row);
  y += row + gap;
  // The edit box takes the height left by the label row, the button row, two gaps and two margins,
  // but at least one row. With height 150, margin 5, rows of 20 and gaps of 4 it gets 150 - 10 -
  // 40 - 8 = 92.
  const int editH = std::max(height - 2 * m.margin() - 2 * row - 2 * gap, row);
  if (edit) edit->setRect(x0, y, inner, editH);
  y += editH + gap;
  const int half = std::max((inner - gap) / 2, 20);
  if (save) save->setRect(x0, y, half, row);
  if (saveClose) saveClose->setRect(x0 + half + gap, y, half, row);
  return 0;
}

// loadNote must come first, as it fills the note that getNote then returns. When it fails, the
// edit box keeps its text and the window is not shown. With showIt false only the text is
// refreshed, so the focus stays where it was.
int HistoryNote::loadFromSelection(bool showIt) {
  if (!panel || !panel->loadNote()) return 0;
  if (edit) edit->setText(panel->getNote().c_str());
  if (showIt) {
    show(1);
    if (edit) edit->showAndFocus();
  }
  return 1;
}

void HistoryNote::saveFromEditor() {
  if (!panel) return;
  // Read a little more than a note holds so that the cut is ours.
  panel->setNote(textOf(edit, 4096).c_str());
}

// Both buttons save; 0x4800 then also hides the window.
int HistoryNote::onCommand(int kind, int id) {
  if (kind != 4 || (id != 0x4700 && id != 0x4800)) return -1;
  saveFromEditor();
  if (id == 0x4800) hide();
  return 0;
}

// Hides the editor without saving: text typed since the last save does not reach the panel.
int HistoryNote::onClose() {
  hide();
  return 0;
}

}  // namespace KFBHistory
