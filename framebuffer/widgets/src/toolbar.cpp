/*
 * Runs a row of square buttons, some of which hold several entries in a pop-up column. setButtons
 * fixes the buttons, icons and texts first, and onCreate then makes native windows for the visible
 * ones. A press captures the mouse: a short click is reported to the listener on release, while
 * holding past the timer moves the capture to the flyout, where the release picks an entry.
 * Throughout, state 2 means disabled and state 1 a toggle that is on; hover is 0 for none, 1 for
 * pointed at and 2 for pressed.
 */
#include "kfbwidgets/toolbar.h"

#include <algorithm>
#include <cstring>

#include "kutils/charstring.h"
#include "qxgui/guimetrics.h"

namespace {

constexpr int kHoldMs = 500;

// At most 49 characters, always terminated.
void copyTip(char (&to)[50], const char* from) {
  to[0] = 0;
  if (from) KUtils::copyStringBounded(to, from, int(sizeof to));
}

}  // namespace

// ---- toolbar ----

ToolBar::~ToolBar() {
  // The buttons and flyouts are ours: their native windows go before them.
  for (auto& b : buttons) {
    if (b->flyout && b->flyout->getNativeWindow()) b->flyout->destroyNative();
    if (b->getNativeWindow()) b->destroyNative();
  }
  buttons.clear();
}

void ToolBar::setButtons(ToolBarNotify* l, const char* layout, int bsize, int first, const unsigned char* strip,
                         int stripWidth, int stripHeight, const char* const* texts, bool opensUp) {
  buttons.clear();
  normalIcons.clear();
  disabledIcons.clear();
  listener = l;
  firstId = first;
  size = bsize;
  int total = 0;
  const int n = layout ? int(std::strlen(layout)) : 0;
  // Each byte is one button's entry count, read unsigned. A layout of 1, 3, 1 gives three buttons
  // and a total of 5, so a strip 160 wide yields icons of 32.
  for (int j = 0; j < n; j++) total += static_cast<unsigned char>(layout[j]);
  iconWidth = total > 0 ? stripWidth / total : 0;
  iconHeight = stripHeight;
  if (strip && iconWidth > 0 && iconHeight > 0) {
    const size_t iconBytes = size_t(iconWidth) * size_t(iconHeight) * 4;
    normalIcons.resize(iconBytes * size_t(total));
    disabledIcons.resize(normalIcons.size());
    // Icons sit side by side in the strip. Each is copied row by row into a block of its own, so
    // that icon() can return one pointer for a whole icon.
    for (int k = 0; k < total; k++)
      for (int r = 0; r < iconHeight; r++)
        std::memcpy(&normalIcons[iconBytes * size_t(k) + size_t(r) * size_t(iconWidth) * 4],
                    strip + (size_t(r) * size_t(stripWidth) + size_t(k) * size_t(iconWidth)) * 4,
                    size_t(iconWidth) * 4);
    for (size_t p = 0; p < normalIcons.size(); p += 4) {
      // The disabled look is three quarters of the brightest channel, with alpha kept: 200, 120,
      // 40 becomes 150 in all three.
      const unsigned char m = std::max(normalIcons[p], std::max(normalIcons[p + 1], normalIcons[p + 2]));
      const auto grey = static_cast<unsigned char>(int(0.75f * float(m)));
      disabledIcons[p] = disabledIcons[p + 1] = disabledIcons[p + 2] = grey;
      disabledIcons[p + 3] = normalIcons[p + 3];
    }
  }
  int offset = 0;
  for (int j = 0; j < n; j++) {
    auto b = std::make_unique<TBButtonInfo>();
    b->listener = l;
    b->id = first + j;
    b->entryCount = static_cast<unsigned char>(layout[j]);
    // offset counts entries, not buttons: with counts 1, 3, 1 the first icons are 0, 1 and 4.
    // texts is indexed the same way, so it needs an item for each entry.
    b->firstIcon = offset;
    b->owner = this;
    b->setBackgroundColour(std::int32_t(getBackgroundColor()));
    if (texts) copyTip(b->tip, texts[offset]);
    if (b->entryCount >= 2) {
      b->flyout = std::make_unique<TBFlyout>();
      TBFlyout& f = *b->flyout;
      // The button lives in a unique_ptr, so this address holds while the vector grows.
      f.button = b.get();
      f.entryCount = b->entryCount;
      f.itemSize = bsize;
      f.opensUp = opensUp;
      if (texts)
        for (int k = 0; k < b->entryCount; k++) f.texts.emplace_back(texts[offset + k] ? texts[offset + k] : "");
    }
    offset += b->entryCount;
    buttons.push_back(std::move(b));
  }
}

void ToolBar::setUniformButtons(ToolBarNotify* l, int count, int bsize, int first, const unsigned char* strip,
                                int stripWidth, int stripHeight, const char* const* texts) {
  // A layout of count bytes of value 1 means single entries and no flyouts; a negative count gives
  // an empty bar.
  std::string layout(size_t(std::max(count, 0)), '\1');
  setButtons(l, layout.c_str(), bsize, first, strip, stripWidth, stripHeight, texts, true);
}

TBButtonInfo* ToolBar::find(int id) const {
  for (size_t i = buttons.size(); i-- > 0;)
    if (buttons[i]->id == id) return buttons[i].get();
  return nullptr;
}

const unsigned char* ToolBar::icon(int k, bool disabled) const {
  const size_t bytes = size_t(iconWidth) * size_t(iconHeight) * 4;
  const std::vector<unsigned char>& v = disabled ? disabledIcons : normalIcons;
  if (k < 0 || bytes == 0 || bytes * size_t(k + 1) > v.size()) return nullptr;
  return v.data() + bytes * size_t(k);
}

void ToolBar::setButtonKind(int id, int kind) {
  if (TBButtonInfo* b = find(id)) b->kind = kind;
}

void ToolBar::setButtonState(int id, int state) {
  TBButtonInfo* b = find(id);
  if (!b) return;
  b->state = state;
  // Disabled buttons ignore mouse moves and leaves, so the highlight has to be dropped here.
  if (state == 2) b->hover = 0;
  b->repaint();
}

int ToolBar::buttonState(int id) {
  TBButtonInfo* b = find(id);
  return b ? b->state : 0;
}

void ToolBar::setButtonIconIndex(int id, int index) {
  TBButtonInfo* b = find(id);
  if (!b || !b->flyout || index < 0 || index >= b->entryCount) return;
  b->choose(index);
}

int ToolBar::buttonIconIndex(int id) {
  TBButtonInfo* b = find(id);
  return b ? b->chosenEntry : -1;
}

int ToolBar::setButtonVisible(int id, bool visible) {
  TBButtonInfo* b = find(id);
  if (!b || b->visible == visible) return -1;
  b->visible = visible;
  if (b->getNativeWindow()) {
    if (visible)
      b->show(0);
    else
      b->hide();
  }
  placeButtons();
  invalidate(nullptr, 1);
  return 0;
}

void ToolBar::clearButtonHover(int id) {
  TBButtonInfo* b = find(id);
  if (!b || b->state == 2 || !b->visible) return;
  b->hover = 0;
  b->leaveTracking = false;
  b->repaint();
}

int ToolBar::totalWidth() const {
  int n = 0;
  for (const auto& b : buttons) n += b->visible;
  return n * size;
}

void ToolBar::placeButtons() {
  int i = 0;
  for (auto& b : buttons) {
    // Hidden buttons take no slot: with size 24 and the second of three hidden, the third moves to
    // x 24.
    if (!b->visible) continue;
    if (b->getNativeWindow()) b->setRect(i * size, 0, size, size);
    i++;
  }
}

void ToolBar::setButtonSize(int s) {
  size = s;
  for (auto& b : buttons)
    if (b->flyout) {
      b->flyout->itemSize = s;
      if (b->flyout->getNativeWindow()) b->flyout->setRect(0, 0, s, s * b->entryCount);
    }
  setClientSize(totalWidth(), s);
}

int ToolBar::onCreate() {
  int i = 0;
  for (auto& b : buttons) {
    if (!b->visible) continue;
    b->createNative(getHandler(), this, "", 0, 0, b->id, i * size, 0, size, size);
    if (b->tip[0]) b->setToolTip(b->tip);
    if (b->flyout) {
      // The timer and flyout are made after the button's window, which the flyout is given as
      // owner. The flyout stays hidden until onTimer shows it.
      b->timer = b->createTimer(b->id);
      TBFlyout& f = *b->flyout;
      f.createNative(getHandler(), b.get(), "", 0x60001, 8, 0, -1, -1, -1, -1);
      f.setBackgroundColour(std::int32_t(getBackgroundColor()));
      f.setRect(0, 0, f.itemSize, f.itemSize * f.entryCount);
      f.hide();
    }
    i++;
  }
  return -1;
}

int ToolBar::onSize(int, int height) {
  size = height;
  placeButtons();
  return 0;
}

int ToolBar::onKeyDown(int key) { return listener ? listener->keyPressed(key) : -1; }

// ---- button ----

TBButtonInfo::~TBButtonInfo() {
  if (timer) destroyTimer(timer);
}

void TBButtonInfo::repaint() {
  if (getNativeWindow()) redraw(nullptr);
}

// Switches icon and tip to an entry, which callers have checked against entryCount. Telling the
// listener is left to them.
void TBButtonInfo::choose(int entry) {
  chosenEntry = entry;
  if (flyout && !flyout->texts.empty()) copyTip(tip, flyout->texts[size_t(entry)].c_str());
  if (getNativeWindow()) setToolTip(tip);
  repaint();
}

// Undoes the blank tip that onTimer sets while the flyout is open.
void TBButtonInfo::restoreToolTip() {
  if (flyout && !flyout->texts.empty()) {
    copyTip(tip, flyout->texts[size_t(chosenEntry)].c_str());
    setToolTip(tip);
  }
}

int TBButtonInfo::onMouseMove(int x, int y, int, int) {
  if (state == 2) return -1;
  // The toolkit reports the pointer leaving by itself; the flag keeps the
  // request to one per stay.
  leaveTracking = true;
  int w = 0, h = 0;
  getClientSize(&w, &h);
  const bool inside = x >= 0 && y >= 0 && x < w && y < h;
  // Pressed is kept while the pointer stays inside. Leaving drops it to 0 and returning gives 1,
  // yet a release inside still counts as a click, because onLButtonUp goes by captured.
  if (!inside) {
    if (hover != 0) hover = 0;
  } else if (hover != 1 && hover != 2) {
    hover = 1;
  }
  repaint();
  return 0;
}

int TBButtonInfo::onMouseEnter(int, int, int, int) {
  if (state == 2 || hover == 1) return -1;
  hover = 1;
  invalidate(nullptr, 0);
  setCursor(kind == 1 ? 4 : 1);
  return 0;
}

int TBButtonInfo::onMouseLeave(int, int, int, int) {
  if (state == 2) return -1;
  if (hover != 0) {
    hover = 0;
    repaint();
    setCursor(0);
  }
  leaveTracking = false;
  return 0;
}

int TBButtonInfo::onLButtonDown(int, int, int, int) {
  if (state == 2) return -1;
  hover = 2;
  captureMouse();
  captured = true;
  if (flyout && timer) startTimer(timer, kHoldMs, 1);
  repaint();
  return 0;
}

int TBButtonInfo::onLButtonUp(int x, int y, int, int) {
  // False once onTimer has passed the mouse to the flyout, whose own onLButtonUp then handles the
  // release.
  if (!captured) return -1;
  if (flyout) {
    if (timer) stopTimer(timer);
    if (flyout->getNativeWindow()) flyout->hide();
    restoreToolTip();
  }
  captured = false;
  releaseMouse();
  // The button may have been disabled while held; the capture is returned, but the click is
  // dropped.
  if (state == 2) {
    hover = 0;
    repaint();
    return 0;
  }
  int w = 0, h = 0;
  getClientSize(&w, &h);
  if (x < 0 || y < 0 || x >= w || y >= h) return 0;
  // The toggle flips before the call below, so the listener receives the new state.
  if (kind == 1) state = state == 0 ? 1 : 0;
  hover = 1;
  repaint();
  if (listener) listener->buttonPressed(owner, id, state, chosenEntry);
  return 0;
}

int TBButtonInfo::onTimer(int) {
  // A tick after the release finds captured false and opens nothing.
  if (!flyout || !captured) return -1;
  hover = 0;
  repaint();
  TBFlyout& f = *flyout;
  int w = 0, h = 0;
  getClientSize(&w, &h);
  // Upwards, three entries of 24 start at -72, which puts the column's lower edge on the button's
  // top. Otherwise it starts at the button's lower edge.
  int x = 0, y = f.opensUp ? -(f.entryCount * f.itemSize) : h;
  clientToScreen(&x, &y);
  f.hovered = -1;
  if (f.getNativeWindow()) {
    f.move(x, y);
    f.show(0);
  }
  f.captured = true;
  // From here on the flyout owns the gesture. The button gives up the mouse before the flyout
  // takes it, since releasing afterwards could undo the new capture.
  captured = false;
  tip[0] = 0;
  setToolTip("");
  releaseMouse();
  f.captureMouse();
  return 0;
}

int TBButtonInfo::onRButtonDown(int, int, int, int) {
  if (listener) listener->buttonContextClicked(id);
  return 0;
}

int TBButtonInfo::onKeyDown(int key) { return listener ? listener->keyPressed(key) : -1; }

int TBButtonInfo::onSize(int, int height) {
  if (flyout) {
    flyout->itemSize = height;
    if (flyout->getNativeWindow()) flyout->setClientSize(height, height * flyout->entryCount);
  }
  return -1;
}

namespace {

// An RGBA icon blended onto the colour k and drawn with its top left at x, y.
void drawIcon(QX_GUI::PaintStruct* ps, const unsigned char* rgba, int w, int h, int x, int y, std::uint32_t k) {
  if (!rgba || w <= 0 || h <= 0) return;
  std::vector<unsigned char> rgb(size_t(w) * size_t(h) * 3);
  const int kc[3] = {int(k >> 16) & 0xff, int(k >> 8) & 0xff, int(k) & 0xff};
  for (size_t p = 0; p < size_t(w) * size_t(h); p++) {
    const int a = rgba[p * 4 + 3];
    // Integer blend: a channel of 200 with alpha 128 over 100 gives 100 + 49 = 149. Dividing by
    // 256 keeps the sum within a byte.
    for (int c = 0; c < 3; c++)
      rgb[p * 3 + size_t(c)] =
          static_cast<unsigned char>(rgba[p * 4 + size_t(c)] * a / 256 + ((255 - a) * kc[c]) / 256);
  }
  ps->drawImageRGB(x, y, w, h, rgb.data());
}

}  // namespace

int TBButtonInfo::paint(QX_GUI::PaintStruct* ps) {
  if (!ps || !owner) return -1;
  GenWnd::paint(ps);
  int w = 0, h = 0;
  getClientSize(&w, &h);
  const bool enabled = state != 2;
  const bool hovered = hover == 1;
  // A toggle looks down when pressed or on, but not both, so pressing one that is on shows it
  // raised.
  const bool down = kind == 1 ? ((hover == 2) != (state == 1)) : hover == 2;
  const bool large = w > 18;
  const int rx = 3, ry = 3, rw = w - 6, rh = h - 6;
  const std::int32_t b = std::int32_t(owner->getBackgroundColor());
  const std::int32_t c1 = std::int32_t(getSystemColor(1)), c3 = std::int32_t(getSystemColor(3)),
                     c5 = std::int32_t(getSystemColor(5));
  ps->setBrush(b);
  ps->setPen(b, 1);
  ps->drawRect(rx, ry, rw, rh);
  if (down) {
    ps->setBrush(c1);
    ps->setPen(c3, 1);
    if (large)
      ps->drawRoundRect(rx, ry, rw, rh, 3);
    else
      ps->drawRect(rx, ry, rw, rh);
  }
  const int iw = owner->iconW(), ih = owner->iconH();
  int ix = rx + (rw - iw) / 2, iy = ry + (rh - ih) / 2;
  if (down && large) ix++, iy++;
  // The blend colour must equal the face drawn behind the icon, or a box shows around it.
  drawIcon(ps, owner->icon(firstIcon + chosenEntry, !enabled), iw, ih, ix, iy, std::uint32_t(down ? c1 : b));
  if (flyout) {
    const int X = rx + rw, Y = ry + rh, q = rh / 4;
    const int pts[6] = {X, Y, X, Y - q, X - q, Y};
    ps->setBrush(c3);
    ps->setPen(c3, 1);
    ps->drawPolygon(pts, 3);
  }
  if (enabled && hovered) {
    ps->setBrush(-1);
    ps->setPen(c5, 1);
    if (large)
      ps->drawRoundRect(rx, ry, rw, rh, 3);
    else
      ps->drawRect(rx, ry, rw, rh);
  }
  return 0;
}

// ---- flyout ----

int TBFlyout::onMouseMove(int x, int y, int, int) {
  // With the mouse captured, x and y may lie outside, even below zero. itemSize is tested before
  // the division.
  const int entry = x >= 0 && x < itemSize && y >= 0 && y < itemSize * entryCount && itemSize > 0 ? y / itemSize : -1;
  if (entry == hovered) return 0;
  const int old = hovered;
  hovered = entry;
  setToolTip(entry >= 0 && size_t(entry) < texts.size() ? texts[size_t(entry)].c_str() : "");
  // The band spans the old and new entry, and an index of -1 does not widen it: 1 to 3 gives lo 1
  // and hi 3, -1 to 2 gives 2 and 2.
  const int lo = std::max(0, std::min(old < 0 ? entry : old, entry < 0 ? old : entry));
  const int hi = std::max(old, entry);
  QX_GUI::Rect band{0, lo * itemSize, itemSize, (hi - lo + 1) * itemSize};
  invalidate(&band, 0);
  return 0;
}

int TBFlyout::onLButtonUp(int x, int y, int, int) {
  if (getNativeWindow()) hide();
  if (!button) return -1;
  if (!captured) {
    button->restoreToolTip();
    return 0;
  }
  captured = false;
  releaseMouse();
  const int entry = x >= 0 && x < itemSize && y >= 0 && y < itemSize * entryCount && itemSize > 0 ? y / itemSize : -1;
  // Picking the current entry again counts as no change, so the listener is not called.
  if (entry < 0 || entry == button->chosenEntry) {
    button->restoreToolTip();
    return 0;
  }
  button->choose(entry);
  if (button->listener) button->listener->buttonPressed(button->owner, button->id, button->state, entry);
  return 0;
}

int TBFlyout::onCaptureLost() {
  // The mouse was taken away: the column closes and the earlier choice stands.
  captured = false;
  if (getNativeWindow()) hide();
  if (button) button->restoreToolTip();
  return 0;
}

int TBFlyout::paint(QX_GUI::PaintStruct* ps) {
  if (!ps || !button || !button->owner) return -1;
  GenWnd::paint(ps);
  int w = 0, h = 0;
  getClientSize(&w, &h);
  const int m = int(2.0f * QX_GUI::GuiMetrics::instance().uiScale());
  const ToolBar* bar = button->owner;
  const std::int32_t b = std::int32_t(getBackgroundColor());
  for (int i = 0; i < entryCount; i++) {
    const int rx = m, ry = m + i * itemSize, rw = w - 2 * m, rh = itemSize - 2 * m + 1;
    if (i == hovered) {
      ps->setBrush(std::int32_t(getSystemColor(1)));
      ps->setPen(std::int32_t(getSystemColor(5)), 1);
      ps->drawRect(rx, ry, rw, rh);
    }
    drawIcon(ps, bar->icon(button->firstIcon + i, false), bar->iconW(), bar->iconH(), rx + (rw - bar->iconW()) / 2,
             ry + (rh - bar->iconH()) / 2, std::uint32_t(i == hovered ? getSystemColor(1) : std::uint32_t(b)));
  }
  return 0;
}
