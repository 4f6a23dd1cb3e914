/*
 * Provides the frame the correction panels are built on: a header with check box, title and
 * toolbar above a container for the panel's own controls. A click on the title and the show/hide
 * button both change the expanded state and ask the listener for a new layout. Picks from the
 * options menu come back as commands to onCommand, which passes them to the listener with the
 * panel's kind. A separate window offers one button whose menu saves, loads or docks the
 * corrections as a whole.
 */
#include "kfbcorrections/rollout.h"

#include <algorithm>

#include "kfbcorrections/headercolor.h"
#include "kfbwidgets/iconstore.h"
#include "qxgui/guimetrics.h"

namespace KFBCorrections {

namespace {

const QX_GUI::GuiMetrics& metrics() { return QX_GUI::GuiMetrics::instance(); }

}  // namespace

TitleWnd::TitleWnd(RolloutWnd* r) : QX_GUI::LabelWnd(r, ""), rollout(r) {}

void TitleWnd::setLabelText(const KUtils::CharString& value) {
  text = value;
  invalidate(nullptr, 1);
}

int TitleWnd::onCreate() {
  setCursor(4);
  return -1;
}

int TitleWnd::onLButtonDown(int, int, int, int) {
  if (rollout) rollout->toggleExpanded();
  return 0;
}

// The panel's controls sit in the container, so their commands arrive here first and are handed on
// to the rollout.
int RolloutWnd::ContainerWnd::onCommand(int code, int id) { return rollout ? rollout->onCommand(code, id) : -1; }

RolloutWnd::RolloutWnd() { setClassName("VUZ:ROLLOUT"); }

RolloutWnd::~RolloutWnd() = default;

void RolloutWnd::setTitle(const char* text) {
  // The title is kept as well as shown, because it may be set before the label exists; onCreate
  // then applies it.
  title = KUtils::CharString(text);
  if (titleLabel) titleLabel->setLabelText(title);
}

void RolloutWnd::setChecked(bool on) {
  // Unlike a click on the box, which goes through onCommand, this does not tell the listener.
  // Before onCreate it has no effect.
  if (check) check->setCheck(on ? 1 : 0);
  if (container) container->enable(on ? 1 : 0);
}

bool RolloutWnd::isChecked() { return check && check->getCheck() != 0; }

// Changes the state without a call to the listener; toggleExpanded adds that call. The button's
// pressed state is kept in step with the container.
void RolloutWnd::setExpanded(bool flag) {
  expanded = flag;
  if (container) {
    if (flag)
      container->show(0);
    else
      container->hide();
  }
  if (toolbar) toolbar->setButtonState(900, flag ? 1 : 0);
}

void RolloutWnd::toggleExpanded() {
  setExpanded(!expanded);
  if (notify) notify->layoutChanged();
}

void RolloutWnd::setTitleHeight(int h) {
  // Only the buttons change at once. The rest of the header follows at the next onSize, which
  // reads this height.
  titleHeight = h;
  if (toolbar) toolbar->setButtonSize(h);
}

void RolloutWnd::getContentRect(QX_GUI::Rect& r) {
  int w = 0, h = 0;
  if (container) container->getClientSize(&w, &h);
  const int m = metrics().margin();
  // A collapsed or not yet sized container is smaller than its margins: the
  // panels then lay their controls out in an empty rectangle, never a
  // negative one.
  r = QX_GUI::Rect{m, m, std::max(w - 2 * m, 0), std::max(h - m, 0)};
}

int RolloutWnd::onCreate() {
  GUIHandler* h = getHandler();
  IconStore::instance().load(metrics().uiScale() >= 2.0f ? 1 : 0);
  const IconImage* icons = IconStore::instance().find("rollout");
  // The rollout is given its parent's colour; its header is a shade of it.
  const int header = rolloutHeaderColor(int(getBackgroundColor()));
  setBackgroundColour(header);

  check = new QX_GUI::CheckboxWnd(this, "", 1793);
  check->createNative(h, this, nullptr, 0, 0, 1793, 0, 0, 15, 15);
  titleLabel = new TitleWnd(this);
  titleLabel->createNative(h, this, "Rollout Title Label", 24, 0, 0, 0, 0, 10, 10);
  titleLabel->setBackgroundColour(header);
  titleLabel->setTextColour(std::int32_t(getTextColor()));
  titleLabel->setLabelText(title);

  toolbar = new ToolBar;
  toolbar->setBackgroundColour(std::int32_t(getSystemColor(0)));
  static const char* const tips[2] = {"Show/Hide", "Options"};
  toolbar->setUniformButtons(this, 2, 14, 900, icons ? icons->pixels : nullptr, icons ? icons->width : 0,
                             icons ? icons->height : 0, tips);
  toolbar->createNative(h, this, "Rollout Toolbar", 8216, 0, 0, 0, 0, 28, 14);
  // The first button, id 900, is a toggle whose state 1 means expanded. The second, 901, opens the
  // options menu.
  toolbar->setButtonKind(900, 1);
  toolbar->setButtonState(900, 1);

  container = new ContainerWnd(this);
  container->createNative(h, this, "Rollout Container", 24, 0, 0, 0, 0, 10, 10);
  container->setBackgroundColour(header);
  return -1;
}

int RolloutWnd::onSize(int w, int h) {
  const int m = metrics().margin();
  const int t = titleHeight;
  // With a margin of 5, a title height of 20, a width of 300 and a toolbar of 40, the title starts
  // at 35 and is 295 - 35 - 40 = 220 wide, and the toolbar starts at 255.
  const int cell = m + t + 10;
  // The buttons fill the header's height.
  if (toolbar) toolbar->setButtonSize(t);
  // Read after the buttons are resized, since the total depends on their size.
  const int tbWidth = toolbar ? toolbar->totalWidth() : 0;
  const int right = w - m;
  if (check) check->setRect(m, 0, cell - m, t);
  if (titleLabel) titleLabel->setRect(cell, 0, right - cell - tbWidth, t);
  if (toolbar) toolbar->setRect(right - tbWidth, 0, tbWidth, t);
  // A collapsed container keeps its old rectangle.
  if (container && expanded) container->setRect(m, t, right - 2 * m, h - t - m);
  return 0;
}

int RolloutWnd::onCommand(int code, int id) {
  if (code == 1 && id == 1793) {
    // The container is enabled to match the box before the listener hears of it.
    const bool on = check && check->getCheck() != 0;
    if (container) container->enable(on ? 1 : 0);
    if (notify) notify->enableChanged(kind, on);
    return 0;
  }
  if (!notify) return -1;
  switch (code) {
    case 1110: notify->reset(kind); return 0;
    case 21111: notify->savePreset(kind); return 0;
    case 21112: notify->loadPreset(kind); return 0;
    default: return -1;
  }
}

int RolloutWnd::paint(QX_GUI::PaintStruct* ps) {
  if (!ps) return -1;
  int w = 0, h = 0;
  getClientSize(&w, &h);
  const std::int32_t back = std::int32_t(getSystemColor(0));
  ps->setBrush(back);
  ps->setPen(back, 1);
  // The whole area is filled first, so the corners outside the rounded rectangle drawn next show
  // the system colour.
  ps->drawRect(0, 0, w, h);
  const std::int32_t own = std::int32_t(getBackgroundColor());
  ps->setBrush(own);
  ps->setPen(own, 1);
  ps->drawRoundRect(0, 0, w, h, int(3.0f * metrics().uiScale()));
  return 0;
}

void RolloutWnd::buttonPressed(ToolBar*, int buttonId, int state, int) {
  if (buttonId == 900) {
    // The button has changed its own state already, so only the container follows and the button
    // is not set again.
    expanded = state == 1;
    if (container) {
      if (expanded)
        container->show(0);
      else
        container->hide();
    }
    if (notify) notify->layoutChanged();
  } else if (buttonId == 901) {
    QX_GUI::Menu* menu = createMenu();
    if (!menu) return;
    menu->appendItem(1110, "Reset", 0, 1);
    menu->appendItem(21111, "Save Preset", 0, 1);
    menu->appendItem(21112, "Load Preset", 0, 1);
    int w = 0, h = 0;
    getClientSize(&w, &h);
    // Opens below the header at the toolbar's left edge: a width of 300 and a toolbar of 40 give x
    // = 260. The menu is destroyed here after use.
    popupMenu(menu, w - (toolbar ? toolbar->totalWidth() : 0), titleHeight);
    destroyMenu(menu);
  }
}

void MenuWnd::popup(int x, int y) {
  QX_GUI::Menu* menu = createMenu();
  if (!menu) return;
  menu->appendItem(22111, "Save", 0, 1);
  menu->appendItem(22110, "Load", 0, 1);
  if (QX_GUI::canDock()) {
    menu->appendItem(22112, "Dock Color Corrections", 1, 1);
    // With false, dockCorrections only answers whether the corrections are docked, for the tick.
    // onCommand calls it with true when the item is picked.
    menu->checkItem(22112, notify && notify->dockCorrections(false) ? 1 : 0);
  }
  popupMenu(menu, x, y);
  destroyMenu(menu);
}

int MenuWnd::onCreate() {
  button = new GenWnd;
  button->setClassName("Button");
  button->setListener(this);
  button->createNative(getHandler(), this, "Globals...", 0, 0, 257, 0, 0, 10, 10);
  return -1;
}

int MenuWnd::onSize(int w, int h) {
  if (button) button->setRect(0, 0, w, h);
  return 0;
}

int MenuWnd::onLButtonDown(int x, int y, int, int) {
  popup(x, y);
  return 0;
}

int MenuWnd::onCommand(int code, int id) {
  // Code 4 is the button's click and opens the menu one item height down. The menu's own picks
  // arrive below, with the item's id as the code.
  if (code == 4 && id == 257) {
    if (!QX_GUI::canDock()) releaseMouse();
    popup(0, metrics().itemSize());
    return 0;
  }
  if (!notify) return -1;
  switch (code) {
    case 22111: notify->saveCorrections(); return 0;
    case 22110: notify->loadCorrections(); return 0;
    case 22112: notify->dockCorrections(true); return 0;
    default: return -1;
  }
}

}  // namespace KFBCorrections
