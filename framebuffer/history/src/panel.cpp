// The history panel's windows: its two toolbars and the grid of history
// images, whose rows are read from their files only when drawn, and the
// digit and A/B marks blended into the thumbnails.
#include <algorithm>
#include <cmath>

#include "kfbhistory/history.h"
#include "kfbwidgets/iconstore.h"
#include "kfbwidgets/toolbar.h"
#include "qxgui/guimetrics.h"

namespace KFBHistory {

namespace {
// The children go with their native windows (the layer's default).
struct PanelChild : QX_GUI::GenWnd {};
// The grid hands its mouse, keys and menu commands to the panel.
struct HistoryGrid : QX_GUI::GenWnd {
  // Set by onCreate before the native window is made; the handlers check it because they may run
  // without a panel.
  HistoryWnd* panel = nullptr;
  int onLButtonDown(int, int, int, int) override {
    if (panel) panel->gridLeftDown();
    return -1;
  }
  int onLButtonDblClk(int, int, int, int) override {
    if (panel) panel->loadSelected();
    return 0;
  }
  int onRButtonDown(int x, int y, int, int) override {
    if (panel) panel->gridRightDown(x, y);
    return 0;
  }
  // The grid's popup menu: its choice comes as the code.
  int onCommand(int code, int) override { return panel && panel->menuCommand(code) ? 0 : -1; }
  // A digit key the panel takes ends here; other keys go on to the listener.
  int onKeyDown(int key) override { return panel && panel->onDigitKey(key) ? 0 : forwardToListener(key); }
};
struct PanelToolBar : ToolBar {};
// The comparison window: its list fills it less 5 pixels a side; closing
// only hides it.
struct CompareSettingsWnd : QX_GUI::GenWnd {
  // Stays null until the window itself has been created, and onSize can come earlier, hence its
  // check.
  QX_GUI::GenWnd* list = nullptr;
  // releaseFloating sets this to null before it ends the window, which keeps onDetached from
  // calling back into the panel.
  HistoryWnd* panel = nullptr;
  // Goes with its native window (the panel forgets it first).
  void onDetached() override {
    if (panel) panel->floatingGone(this);
    // The object ends itself together with its native window. It therefore has to live on the
    // heap, and nothing may use it after this.
    delete this;
  }
  int onCreate() override {
    setSize(400, 200);
    setMinSize(400, 200);
    return 0;
  }
  int onSize(int w, int h) override {
    // A window of 400 x 200 gives a list of 390 x 190, the size it is created with. std::max keeps
    // the size positive in a very small window.
    if (list) list->setRect(5, 5, std::max(w - 10, 1), std::max(h - 10, 1));
    return 0;
  }
  int onClose() override {
    hide();
    return 0;
  }
};
// In the order of the button ids: the first tip belongs to 700, the last to 705. buttonPressed
// uses the same order.
const char* const kHistoryTips[] = {"Enable KFB history", "Save", "Load", "Remove", "Set A", "Set B"};
const char* const kSettingsTips[] = {"Settings"};
}  // namespace

// This is what makes reading lazy: a row's file is opened when the row is about to be drawn. The
// pixels are pushed only after a fresh, successful read.
void HistoryWnd::RowPainter::beforeDraw(int row, void*, void*) {
  if (panel && panel->prepareRow(row)) panel->pushThumbnail(row);
}

// Hands the grid the thumbnail already in the table and reads no file, so it has to follow
// prepareRow, which fills the pixels and adds the marks.
void HistoryWnd::pushThumbnail(int row) {
  const HistoryEntry* e = entryAt(row);
  if (!grid || !e) return;
  QX_GUI::GridRowRecord r{row, e->thumbHeight, e->thumbWidth, e->thumbHeight, e->thumbnail.get(), ""};
  grid->controlCommand(19, reinterpret_cast<std::intptr_t>(&r), 0);
}

// Each window is made only when its pointer is null. After onNativeDestroyed a second call
// therefore builds the toolbars and the grid again, while floating windows that still exist are
// kept.
int HistoryWnd::onCreate() {
  int w = 0, h = 0;
  getClientSize(&w, &h);
  const auto& m = QX_GUI::GuiMetrics::instance();
  IconStore& icons = IconStore::instance();
  // Has to run before the find() calls below; the icon set depends on whether the scale is 2 or
  // more.
  icons.load(m.uiScale() >= 2.0f);
  if (!historyToolbar) {
    historyToolbar = new PanelToolBar();
    if (const IconImage* strip = icons.find("history"))
      historyToolbar->setButtons(this, "\1\1\1\1\1\1", 26, 700, strip->pixels, strip->width, strip->height,
                                 kHistoryTips, false);
    historyToolbar->createNative(getHandler(), this, "history toolbar", 0x2018, 0, 0, 0, 0, 6 * 26, 26);
    historyToolbar->setBackgroundColour(static_cast<std::int32_t>(getSystemColor(6)));
    // This button differs from its neighbours: buttonPressed reads its state as on or off.
    historyToolbar->setButtonKind(700, 1);
  }
  if (!settingsToolbar) {
    settingsToolbar = new PanelToolBar();
    if (const IconImage* icon = icons.find("history_settings"))
      settingsToolbar->setUniformButtons(this, 1, 26, 800, icon->pixels, icon->width, icon->height, kSettingsTips);
    settingsToolbar->createNative(getHandler(), this, "historysettings toolbar", 0x2018, 0, 0, 0, 0, 26, 26);
    settingsToolbar->setBackgroundColour(static_cast<std::int32_t>(getSystemColor(6)));
  }
  if (!ownGrid) {
    auto* g = new HistoryGrid();
    g->panel = this;
    ownGrid = g;
    ownGrid->setClassName("GridView");
    // Starts below the 30-pixel bar, with 2 pixels free at the left, right and bottom, hence w - 4
    // and h - 32. onSize keeps the same margins.
    if (ownGrid->createNative(getHandler(), this, "Images in History", 0, 0, 0, 2, 30, std::max(w - 4, 1),
                              std::max(h - 32, 1)) == 0) {
      painter.panel = this;
      // Converted to the base class before it becomes an integer, since the receiver sees only a
      // number and the base may lie at another address than the painter itself.
      ownGrid->controlCommand(1, reinterpret_cast<std::intptr_t>(static_cast<QX_GUI::DrawNotification*>(&painter)), 0);
      QX_GUI::GridColumnRecord c0{0, m.thumbnailWidth(), "Preview"};
      // What the preview column leaves over, but at least 10. With w = 400, a thumbnail width of
      // 120, a margin of 4 and a metric of 17 it is 400 - 120 - 8 - 17 - 2 = 253.
      QX_GUI::GridColumnRecord c1{1, std::max(w - m.thumbnailWidth() - 2 * m.margin() - getSystemMetric(4) - 2, 10),
                                  "Details"};
      ownGrid->controlCommand(2, reinterpret_cast<std::intptr_t>(&c0), 0);
      ownGrid->controlCommand(2, reinterpret_cast<std::intptr_t>(&c1), 0);
      // Attached only when the columns exist, so rows are not sent to an unfinished grid.
      attachGrid(ownGrid);
    } else {
      // The panel can go on without a grid, as its methods check for one, and the null pointer
      // lets a later onCreate try again.
      delete ownGrid;
      ownGrid = nullptr;
    }
  }
  if (!settingsDialog) {
    // The object is kept even if its native window cannot be made. That is why setSettings asks
    // for the native window, and why releaseFloating has a branch for objects without one.
    settingsDialog = new HistorySettings(this);
    if (settingsDialog->createNative(getHandler(), this, "Render history settings", 0x8207, 0, 0, 40, 40, 320, 200) ==
        0)
      settingsDialog->hide();
  }
  if (!noteEditor) {
    noteEditor = new HistoryNote(this);
    const float s = QX_GUI::GuiMetrics::instance().uiScale();
    if (noteEditor->createNative(getHandler(), nullptr, "Render history note", 0x1 | 0x200 | 0x4, 8, 0, 40, 40,
                                 int(300 * s), int(200 * s)) == 0)
      noteEditor->hide();
  }
  if (!compareWindow) {
    auto* cw = new CompareSettingsWnd();
    cw->panel = this;
    cw->setClassName("_COMPARESETTINGS_CLASS_");
    compareWindow = cw;
    if (cw->createNative(getHandler(), nullptr, "Compare Kalo Settings", 0x1 | 0x200 | 0x4, 8, 0, 0, 0, 400, 200) ==
        0) {
      cw->list = new PanelChild();
      cw->list->setClassName("ReportView");
      if (cw->list->createNative(getHandler(), cw, "", 0, 0, 0, 5, 5, 390, 190) == 0) {
        const QX_GUI::ListColumnRecord cols[] = {
            {0, "Name", 0, 198 - getSystemMetric(4)}, {1, "Saved Value", 0, 90}, {2, "Current Value", 0, 90}};
        for (const auto& c : cols) cw->list->controlCommand(2, reinterpret_cast<std::intptr_t>(&c), 0);
        // Reached only when the list exists. Otherwise compareList stays unset and fillComparison
        // just keeps its table.
        attachCompareList(cw->list);
      }
      cw->hide();
    }
  }
  // Last, because the toolbars have to exist before their states can be set.
  updateButtons();
  return 0;
}

int HistoryWnd::onSize(int width, int height) {
  const auto& m = QX_GUI::GuiMetrics::instance();
  const int bar = 30;
  // At least 26, the width of one button. At a panel width of 400 and a toolbar width of 26 the
  // history bar gets 374 pixels and the settings bar starts at x = 374.
  const int settingsWidth = settingsToolbar ? std::max(settingsToolbar->totalWidth(), 26) : 0;
  if (historyToolbar) historyToolbar->setRect(0, 0, std::max(width - settingsWidth, 1), bar);
  if (settingsToolbar) settingsToolbar->setRect(std::max(width - settingsWidth, 0), 0, settingsWidth, bar);
  if (ownGrid) {
    ownGrid->setRect(2, bar, std::max(width - 4, 1), std::max(height - bar - 2, 1));
    // The preview keeps its width; the change in size goes to the Details column.
    ownGrid->controlCommand(10, 1, std::max(width - m.thumbnailWidth() - getSystemMetric(4) - 2, 10));
  }
  return 0;
}

void HistoryWnd::updateButtons() {
  if (historyToolbar) {
    historyToolbar->setButtonState(700, enabled ? 1 : 0);
    for (int id = 701; id <= 705; ++id) historyToolbar->setButtonState(id, enabled ? 0 : 2);
    // After the loop, which would otherwise switch Load on again. It matches loadSelected, which
    // refuses to work during a render.
    if (rendering) historyToolbar->setButtonState(702, 2);
  }
  if (settingsToolbar) settingsToolbar->setButtonState(800, enabled ? 0 : 2);
}

void HistoryWnd::buttonPressed(ToolBar*, int id, int state, int) {
  switch (id) {
    case 700:
      setEnabled(state == 1);
      // setEnabled does not touch the buttons, so they are brought up to date here.
      updateButtons();
      break;
    case 701: saveCurrentImage(); break;
    case 702: loadSelected(); break;
    case 703: deleteSelected(); break;
    case 704: setA(); break;
    case 705: setB(); break;
    case 800: {
      QX_GUI::Menu* menu = createMenu();
      if (!menu) break;
      menu->appendItem(11120, "History Settings", 0, 1);
      // The dock entry appears only where docking is possible, with its check mark taken from the
      // window's present state. menuCommand carries out both codes.
      if (QX_GUI::GenWnd::canDock()) {
        menu->appendItem(11121, "Dock History", 1, 1);
        menu->checkItem(11121, window && window->historyDocked() ? 1 : 0);
      }
      int w = 0, h = 0;
      getClientSize(&w, &h);
      // Opens at the left edge of the settings toolbar, one button height down: with a client
      // width of 400 and a toolbar of 26, at x = 374.
      popupMenu(menu, w - (settingsToolbar ? settingsToolbar->totalWidth() : 0),
                settingsToolbar ? settingsToolbar->buttonSize() : 0);
      destroyMenu(menu);
      break;
    }
    default: break;
  }
}

void HistoryWnd::releaseFloating() {
  // The floating windows go with their native windows; one that never had
  // one is deleted here.
  if (settingsDialog) settingsDialog->detachPanel();
  if (noteEditor) noteEditor->detachPanel();
  // Cleared before the window is destroyed below, or its onDetached would report to the panel.
  if (compareWindow) static_cast<CompareSettingsWnd*>(compareWindow)->panel = nullptr;
  for (QX_GUI::GenWnd* w :
       {static_cast<QX_GUI::GenWnd*>(settingsDialog), static_cast<QX_GUI::GenWnd*>(noteEditor), compareWindow}) {
    if (!w) continue;
    // A window with a native one deletes itself when that goes, so it must not be deleted here a
    // second time.
    if (w->getNativeWindow())
      w->destroyNative();
    else
      delete w;
  }
  // Reset by hand, since the detached windows no longer report that they are gone.
  settingsDialog = nullptr;
  noteEditor = nullptr;
  compareWindow = nullptr;
  compareList = nullptr;
}

// Only the panel's own grid is forgotten; one attached from elsewhere stays in use, so the
// comparison has to come before ownGrid is cleared. The null pointers keep the destructor from
// destroying these windows again.
void HistoryWnd::onNativeDestroyed() {
  // The children go with the panel's native window.
  if (grid == ownGrid) grid = nullptr;
  historyToolbar = settingsToolbar = nullptr;
  ownGrid = nullptr;
}

// Called by a floating window just before it deletes itself. The list is a child of the comparison
// window, so its pointer is dropped with it.
void HistoryWnd::floatingGone(QX_GUI::GenWnd* w) {
  if (w == settingsDialog) settingsDialog = nullptr;
  if (w == noteEditor) noteEditor = nullptr;
  if (w == compareWindow) {
    compareWindow = nullptr;
    compareList = nullptr;
  }
}

void HistoryWnd::renderStarted() {
  // Set before updateButtons, which switches Load off because of it.
  rendering = true;
  clearAB();
  updateButtons();
}

void HistoryWnd::renderFinished(bool completed) {
  rendering = false;
  firstSaveAfterRender = 1;
  updateButtons();
  // A render that was stopped is saved as well, unless completed renders only is on. In that case
  // currentUnsaved keeps its value, and loadSelected can still save the image before it loads
  // another.
  if (isAutoSave() && enabled && (!isCompletedRendersOnly() || completed)) {
    saveCurrentImage();
    currentUnsaved = 0;
  }
}

int HistoryWnd::show(int hint) {
  refreshProjectPath();
  const int r = GenWnd::show(hint);
  // The folder is read at the first showing only. If refreshProjectPath has just built the list,
  // listLoaded is already set and the work is not done twice.
  if (enabled && !listLoaded) reloadList();
  return r;
}

// Closing hides the panel and its note and comparison windows without destroying them, so the list
// and the marks are kept.
int HistoryWnd::onClose() {
  if (window) window->historyPanelClosed();
  if (noteEditor) noteEditor->hide();
  if (compareWindow) compareWindow->hide();
  hide();
  saveSettings();
  return 0;
}

void HistoryWnd::gridLeftDown() {
  if (enabled && noteEditor) noteEditor->loadFromSelection(false);
}

void HistoryWnd::gridRightDown(int x, int y) {
  int sx = x, sy = y;
  // The floating windows are placed in screen coordinates, the popup menu below in the grid's own,
  // so x and y stay unchanged.
  if (grid) grid->clientToScreen(&sx, &sy);
  // Moved to the click beforehand, so that a window opened from the menu appears there.
  if (noteEditor) noteEditor->move(sx, sy);
  if (compareWindow) compareWindow->move(sx, sy);
  const int row = firstSelected();
  if (row < 0 || !grid) return;
  const HistoryEntry* e = entryAt(row);
  // hasSettings comes from prepareRow, so it is known once the row has been prepared for drawing.
  const bool settings = e && e->hasSettings;
  QX_GUI::Menu* menu = grid->createMenu();
  if (!menu) return;
  menu->appendItem(10115, "Edit Comment", 0, 1);
  menu->appendItem(10116, "Set A", 0, 1);
  menu->appendItem(10117, "Set B", 0, 1);
  menu->appendItem(10119, "Load", 0, 1);
  menu->appendItem(10118, "Delete", 0, 1);
  // Loading settings is barred during a render; comparing them is not.
  menu->appendItem(10120, "Load Kalo Settings", 0, !rendering && settings);
  menu->appendItem(10121, "Compare Kalo Settings", 0, settings);
  menu->appendItem(10123, "Load Color Corrections", 0, 1);
  menu->appendSeparator();
  menu->appendItem(10122, "Reload History", 0, 1);
  grid->popupMenu(menu, x, y);
  grid->destroyMenu(menu);
}

// Returns true for a known code even when there was nothing to do, such as no note editor; the
// grid then treats the command as handled. Unknown codes give false.
bool HistoryWnd::menuCommand(int id) {
  switch (id) {
    case 10115:
      if (enabled && noteEditor) noteEditor->loadFromSelection(true);
      return true;
    case 10116: setA(); return true;
    case 10117: setB(); return true;
    case 10118: deleteSelected(); return true;
    case 10119: loadSelected(); return true;
    case 10120: loadRenderSettings(); return true;
    case 10121: compareRenderSettings(true); return true;
    case 10122:
      refreshProjectPath();
      // refreshProjectPath reloads only when the project folder has changed, so the list is read
      // here in any case.
      reloadList();
      return true;
    case 10123: loadColorCorrections(); return true;
    case 11120:
      if (settingsDialog) settingsDialog->showSettings(true);
      return true;
    case 11121:
      if (window) window->toggleHistoryDocked();
      return true;
    default: return false;
  }
}

// Blends an RGBA picture into the row's RGB pixels in place. A second call would blend it twice,
// so it belongs right after a fresh read.
void HistoryWnd::blendOverlay(int row, const unsigned char* rgba, int ow, int oh, int x, int y) {
  if (row < 0 || row >= rowCount() || !rgba) return;
  HistoryEntry& e = entries[std::size_t(row)];
  if (!e.thumbnail || e.thumbnail->empty()) return;
  if (y < 0) y = e.thumbHeight - oh - 1;
  if (x < 0) x = 0;
  for (int i = 0; i < oh; ++i)
    for (int j = 0; j < ow; ++j) {
      const int tx = x + j, ty = y + i;
      if (tx < 0 || ty < 0 || tx >= e.thumbWidth || ty >= e.thumbHeight) continue;  // only what fits
      const unsigned char* s = rgba + 4 * (std::size_t(i) * ow + j);
      unsigned char* d = e.thumbnail->data() + 3 * (std::size_t(ty) * e.thumbWidth + tx);
      const float alpha = s[3] / 255.0f;
      for (int c = 0; c < 3; ++c) {
        // Alpha 255 gives the picture's value, alpha 0 keeps the thumbnail's. With alpha 51 (0.2),
        // 201 over 103 gives 40.2 + 82.4 = 122.6, rounded down to 122.
        const float v = (s[c] / 256.0f * alpha + d[c] / 256.0f * (1.0f - alpha)) * 256.0f;
        d[c] = static_cast<unsigned char>(std::clamp(std::floor(v), 0.0f, 255.0f));
      }
    }
}

void HistoryWnd::drawDigit(int row) {
  const IconImage* digits = IconStore::instance().find("digits");
  if (!digits || !digits->pixels || digits->width < 160 || digits->height < 16 || row < 0 || row > 8) return;
  // The glyph of digit row + 1 out of the strip of ten.
  std::vector<unsigned char> glyph(16 * 16 * 4);
  // A strip of 320 pixels has scale 2: every second pixel is taken, and the glyph for row 2, the
  // digit 3, starts at column 3 * 16 * 2 = 96.
  const int scale = digits->width / 160;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) {
      const unsigned char* s =
          digits->pixels + 4 * (std::size_t(i * scale) * digits->width + (row + 1) * 16 * scale + j * scale);
      std::copy(s, s + 4, glyph.data() + 4 * (i * 16 + j));
    }
  blendOverlay(row, glyph.data(), 16, 16, 0, 0);
}

void HistoryWnd::drawMarks(int row) {
  // The nine rows that onDigitKey can reach. Digits go to the top left corner, the letters below
  // to the bottom left through the -1 arguments, and an icon that is not found is skipped.
  if (row >= 0 && row <= 8) drawDigit(row);
  for (const auto& [r, name] : {std::pair<int, const char*>{compareA, "a"}, {compareB, "b"}})
    if (r == row)
      if (const IconImage* icon = IconStore::instance().find(name); icon && icon->pixels)
        blendOverlay(row, icon->pixels, icon->width, icon->height, -1, -1);
}

}  // namespace KFBHistory
