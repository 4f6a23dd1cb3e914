/*
 * Window objects reach their native windows here by wrapping each request in a small callable and
 * handing it to the GUIHandler backend. Creation and attachment go straight to the backend they
 * are given, and later requests use the handler stored on the object, mostly through call. Many
 * wrappers answer -1 when call yields true and 0 otherwise, so -1 is not an error there. Dockable
 * builds on this to move one content window between its own frame and a dock target, and
 * Scrollable to keep a scroll position and scroll bars in step with the content's height.
 */
#include "qxgui/genwnd.h"

#include <cstring>
#include <memory>

#include "qxgui/guimetrics.h"
#include "qxgui/layout.h"

namespace QX_GUI {

GenWnd::GenWnd() = default;
GenWnd::~GenWnd() = default;

void GenWnd::setClassName(const char* name) {
  // Clearing the whole buffer and copying at most one byte less than its size keeps the name
  // terminated: a longer name is cut, and null leaves an empty one.
  std::memset(className, 0, sizeof className);
  if (name) std::strncpy(className, name, sizeof className - 1);
}

int GenWnd::forwardToListener(int key) { return listener ? listener->onKeyDown(key) : -1; }

int GenWnd::createNative(GUIHandler* backend, GenWnd* parent, const char* text, std::uint32_t style,
                         std::uint32_t exStyle, int id, int x, int y, int width, int height, int minWidth,
                         int minHeight) {
  if (!backend) return -1;
  if (parent) {
    // Colours are inherited before the backend runs, because applyCreationColours reads them
    // afterwards. They are copied once, so a later change on the parent does not reach this
    // window.
    backgroundColor = parent->backgroundColor;
    textColor = parent->textColor;
  }
  // Starting at -1 makes a call that never runs count as a failure. The call object and r both
  // live on this stack frame, so execute must be finished with them when it returns.
  int r = -1;
  FunctionCall c([&](GUIHandler* h) {
    r = h->createNative(this, parent, text, style, exStyle, id, x, y, width, height, minWidth, minHeight);
  });
  backend->execute(&c, 1);
  // A zero result is not enough: the backend must also have stored a native window on this object,
  // as DLLAppVoid::createNative does before it returns.
  if (r != 0 || !getNativeWindow()) return -1;
  applyCreationColours(style);
  return 0;
}

void GenWnd::afterNativeCreated() {
  // setIconResource only keeps the pointer while there is no window, so an icon chosen early is
  // applied here. Kinds other than frame and child never get one.
  if (iconResource && (getKind() == kindFrame || getKind() == kindChild))
    if (GUIHandler* h = getHandler()) {
      int result = 0;
      h->setIconResource(this, iconResource, &result);
    }
}

// Decides which stored colours the new native window receives. In mode 0 both go to every kind but
// buttons and combo boxes. In other modes the top two style bits choose: 0x40000000 for the
// background, 0x80000000 for the text. Statics in modes 1 and 3, and check boxes in mode 3, get
// both whatever their bits say.
void GenWnd::applyCreationColours(std::uint32_t style) {
  const int k = getKind();
  const int mode = styleModeSetting();
  const std::int32_t bg = static_cast<std::int32_t>(backgroundColor), fg = static_cast<std::int32_t>(textColor);
  call([&](GUIHandler* h) {
    // The background is first reset to -1, so a window that gets no colour below is left with none
    // set. The call goes to the handler directly, which leaves backgroundColor as it was.
    if (k != kindEditBox && k != kindCheckBox) h->setBackgroundColour(this, -1);
    bool applyBg = false, applyFg = false;
    if (mode == 0) {
      applyBg = applyFg = k != kindButton && k != kindComboBox;
    } else {
      applyBg = (style & 0x40000000u) != 0;
      applyFg = (style & 0x80000000u) != 0;
      if (((mode == 1 || mode == 3) && k == kindStatic) || (mode == 3 && k == kindCheckBox)) applyBg = applyFg = true;
    }
    if (applyBg) h->setBackgroundColour(this, bg);
    if (applyFg) h->setTextColour(this, fg);
  });
}

void GenWnd::nativeDestroyed() {
  // The order matters to overriders: onNativeDestroyed runs with the native window already gone
  // but the handler still reachable, while onDetached runs once both are cleared.
  setNativeWindow(nullptr);
  onNativeDestroyed();
  setHandler(nullptr);
  onDetached();
}

int GenWnd::destroyNative() {
  if (!getNativeWindow()) return 0;
  if (getKind() == kindWrapped) {
    // The wrapped window belongs to someone else: only the tie goes (the
    // backend frees what it made for it).
    void* tie = getNativeWindow();
    // The tie is copied to a local first and released while the handler can still be reached; only
    // then is the pointer dropped. The backend's destroyNative is not used on this path.
    call([&](GUIHandler* h) { h->deleteObject(tie); });
    setNativeWindow(nullptr);
    onDetached();
    return -1;
  }
  call([&](GUIHandler* h) { h->destroyNative(this); });
  return -1;
}

// The hint goes only to canShow, which may refuse. The answer is -1 whenever a native window
// exists, even after a refusal, so it does not prove that the window is visible. afterShow runs
// after the backend's show, which lets Dockable and Scrollable lay out at that point.
int GenWnd::show(int hint) {
  if (!getNativeWindow()) return 0;
  if (canShow(hint)) {
    call([&](GUIHandler* h) { h->show(this); });
    afterShow();
  }
  return -1;
}

int GenWnd::hide() {
  if (!getNativeWindow()) return 0;
  if (canHide()) call([&](GUIHandler* h) { h->hide(this); });
  return -1;
}

int GenWnd::enable(int flag) {
  return call([&](GUIHandler* h) { h->enable(this, flag); }) ? -1 : 0;
}

int GenWnd::isEnabled() {
  int r = 0;
  call([&](GUIHandler* h) { r = h->isEnabled(this); });
  return r;
}

int GenWnd::isShown() {
  int r = 0;
  call([&](GUIHandler* h) { r = h->isShown(this); });
  return r;
}

int GenWnd::getCheck() {
  int r = 0;
  if (getKind() == kindCheckBox) call([&](GUIHandler* h) { r = h->getCheck(this); });
  return r;
}

int GenWnd::setCheck(int state) {
  if (getKind() != kindCheckBox) return 0;
  // The answer is the state itself, so a successful setCheck(0) and a call that did not go through
  // both give 0.
  return call([&](GUIHandler* h) { h->setCheck(this, state); }) ? state : 0;
}

int GenWnd::setParent(GenWnd* parent) {
  return call([&](GUIHandler* h) { h->reparent(this, parent); }) ? -1 : 0;
}

int GenWnd::requestClose() {
  return call([&](GUIHandler* h) { h->requestClose(this, 0); }) ? -1 : 0;
}
int GenWnd::scrollBy(int dx, int dy) {
  return call([&](GUIHandler* h) { h->scrollBy(this, dx, dy); }) ? -1 : 0;
}

int GenWnd::setIconResource(const char* const* xpm) {
  // The pointer is stored, not the image data, so the array must live as long as the window may
  // use it. It is stored for every kind, before the test that limits the backend call to frames
  // and children.
  iconResource = xpm;
  const int k = getKind();
  if (k != kindFrame && k != kindChild) return 0;
  int result = 0;
  return call([&](GUIHandler* h) { h->setIconResource(this, xpm, &result); }) ? -1 : 0;
}

void* GenWnd::getNativeHandle() {
  void* r = nullptr;
  call([&](GUIHandler* h) { r = h->getNativeHandle(this); });
  return r;
}

int GenWnd::attachNative(GUIHandler* backend, void* handle, int) {
  if (!backend) return 0;
  // No creation has set a handler on this object, so it is set before the backend runs and is in
  // place for whatever attachNative triggers.
  setHandler(backend);
  int r = 0;
  FunctionCall c([&](GUIHandler* h) { r = h->attachNative(this, handle); });
  backend->execute(&c, 1);
  return r;
}

int GenWnd::getId() {
  int r = -1;
  call([&](GUIHandler* h) { r = h->getId(this); });
  return r;
}

int GenWnd::captureMouse() {
  return call([&](GUIHandler* h) { h->captureMouse(this); }) ? -1 : 0;
}
int GenWnd::releaseMouse() {
  return call([&](GUIHandler* h) { h->releaseMouse(this); }) ? -1 : 0;
}
int GenWnd::showAndFocus() {
  return call([&](GUIHandler* h) { h->showAndFocus(this); }) ? -1 : 0;
}
int GenWnd::setCursor(int k) {
  return call([&](GUIHandler* h) { h->setCursor(this, k); }) ? -1 : 0;
}
int GenWnd::setToolTip(const char* text) {
  return call([&](GUIHandler* h) { h->setToolTip(this, text); }) ? -1 : 0;
}
int GenWnd::clientToScreen(int* x, int* y) {
  return call([&](GUIHandler* h) { h->clientToScreen(this, x, y); }) ? -1 : 0;
}
int GenWnd::screenToClient(int* x, int* y) {
  return call([&](GUIHandler* h) { h->screenToClient(this, x, y); }) ? -1 : 0;
}
int GenWnd::warpPointer(int x, int y) {
  return call([&](GUIHandler* h) { h->warpPointer(this, x, y); }) ? -1 : 0;
}
int GenWnd::getMousePosition(int* x, int* y) {
  return call([&](GUIHandler* h) { h->getMousePosition(this, x, y); }) ? -1 : 0;
}

int GenWnd::setText(const char* text) {
  return call([&](GUIHandler* h) { h->setText(this, text); }) ? -1 : 0;
}

int GenWnd::getText(char* buffer, int length) {
  int r = 0;
  call([&](GUIHandler* h) { r = h->getText(this, buffer, length); });
  // With a buffer the answer is 0 and the text is the result; the backend's own number comes back
  // only when buffer is null.
  return buffer ? 0 : r;
}

int GenWnd::setSize(int w, int h) {
  return call([&](GUIHandler* g) { g->setSize(this, w, h); }) ? -1 : 0;
}
int GenWnd::setClientSize(int w, int h) {
  return call([&](GUIHandler* g) { g->setClientSize(this, w, h); }) ? -1 : 0;
}
int GenWnd::setMinSize(int w, int h) {
  return call([&](GUIHandler* g) { g->setMinSize(this, w, h); }) ? -1 : 0;
}
int GenWnd::setMaxSize(int w, int h) {
  return call([&](GUIHandler* g) { g->setMaxSize(this, w, h); }) ? -1 : 0;
}
int GenWnd::move(int x, int y) {
  return call([&](GUIHandler* g) { g->move(this, x, y); }) ? -1 : 0;
}
int GenWnd::setRect(int x, int y, int w, int h) {
  return call([&](GUIHandler* g) { g->setRect(this, x, y, w, h); }) ? -1 : 0;
}
int GenWnd::getClientSize(int* w, int* h) {
  return call([&](GUIHandler* g) { g->getClientSize(this, w, h); }) ? -1 : 0;
}
int GenWnd::getClientArea(int* w, int* h) {
  return call([&](GUIHandler* g) { g->getClientArea(this, w, h); }) ? -1 : 0;
}
int GenWnd::getSize(int* w, int* h) {
  return call([&](GUIHandler* g) { g->getSize(this, w, h); }) ? -1 : 0;
}
int GenWnd::getRect(Rect* r) {
  if (!r) return 0;
  return call([&](GUIHandler* g) { g->getRect(this, &r->x, &r->y, &r->width, &r->height); }) ? -1 : 0;
}

std::uint32_t GenWnd::chooseColor(std::uint32_t initial) {
  // The backend edits this copy, so the initial colour comes back if there is no handler to ask or
  // the choice leaves it alone.
  std::uint32_t c = initial;
  call([&](GUIHandler* h) { h->chooseColor(this, &c); });
  return c;
}

int GenWnd::setBackgroundColour(std::int32_t colour) {
  // A negative colour is passed on to the native window but not stored: after 0x202020 and then
  // -1, paint and windows created later under this one still use 0x202020.
  if (colour >= 0) backgroundColor = static_cast<std::uint32_t>(colour);
  return call([&](GUIHandler* h) { h->setBackgroundColour(this, colour); }) ? -1 : 0;
}

int GenWnd::setTextColour(std::int32_t colour) {
  // Unlike the background, a negative value is stored too: -1 becomes 0xFFFFFFFF, and
  // applyCreationColours casts it back to -1 for a later creation.
  textColor = static_cast<std::uint32_t>(colour);
  return call([&](GUIHandler* h) { h->setTextColour(this, colour); }) ? -1 : 0;
}

int GenWnd::messageBox(const char* text, const char* caption, int flags) {
  int r = 0;
  call([&](GUIHandler* h) { r = h->messageBox(this, text, caption, flags); });
  return r;
}

namespace {
// The asynchronous repaint: owns its rectangle; whoever runs it deletes it.
class InvalidateCall final : public ExecuteCallback {
 public:
  // The rectangle is copied because the caller's may be gone when the call runs; a null one stays
  // null. The window is only pointed to, so its object must outlive the pending call.
  InvalidateCall(GenWnd* w, const Rect* r, int erase) : window(w), rect(r ? new Rect(*r) : nullptr), erase(erase) {}
  ~InvalidateCall() override { delete rect; }
  void run(GUIHandler* h) override { h->invalidate(window, rect, erase); }

 private:
  GenWnd* window;
  Rect* rect;
  int erase;
};
}  // namespace

int GenWnd::invalidate(const Rect* rect, int erase) {
  GUIHandler* h = getHandler();
  if (!getNativeWindow() || !h) return 0;
  // Ownership of the new object passes to the backend; DLLAppVoid::executeAsync, for one, runs it
  // and then deletes it. It must be on the heap, since this function may return before it runs.
  h->executeAsync(new InvalidateCall(this, rect, erase));
  return 0;
}

int GenWnd::redraw(const Rect* rect) {
  // A stack copy is enough here, where invalidate needs a heap one, because the lambda refers to
  // this frame and has to run before call returns.
  Rect copy;
  if (rect) copy = *rect;
  return call([&](GUIHandler* h) { h->redraw(this, rect ? &copy : nullptr); }) ? -1 : 0;
}

std::uint32_t GenWnd::getSystemColor(int index) {
  std::uint32_t c = 0;
  if (GUIHandler* h = getHandler()) h->getSystemColor(index, &c);
  return c;
}

int GenWnd::getSystemMetric(int index) {
  GUIHandler* h = getHandler();
  return h ? h->getSystemMetric(this, index) : 0;
}

int GenWnd::getDefaultFont(int flag, FontDesc* font) {
  GUIHandler* h = getHandler();
  return h ? h->getDefaultFont(flag, font) : 0;
}

int GenWnd::chooseFont(FontDesc* font, int ignored) {
  GUIHandler* h = getHandler();
  return h ? h->chooseFont(this, font, ignored) : 0;
}

int GenWnd::setStyleBit(int mode) {
  return call([&](GUIHandler* h) { h->setStyleBit(this, mode); }) ? -1 : 0;
}

int GenWnd::openFileDialog(char* buffer, int length, const char* caption, const char* filters, int flags,
                           const char* ext, const char* folder, const char* file) {
  GUIHandler* h = getHandler();
  return h ? h->openFileDialog(this, buffer, length, caption, filters, flags, ext, folder, file) : 0;
}

int GenWnd::saveFileDialog(char* buffer, int length, const char* caption, const char* filters, int flags,
                           const char* ext, const char* folder, const char* file) {
  GUIHandler* h = getHandler();
  return h ? h->saveFileDialog(this, buffer, length, caption, filters, flags, ext, folder, file) : 0;
}

int GenWnd::chooseFolder(char* buffer, int length, const char* caption, int flags, const char* folder) {
  GUIHandler* h = getHandler();
  return h ? h->chooseFolder(this, buffer, length, caption, flags, folder) : 0;
}

unsigned char* GenWnd::loadImage(const char* path, int* width, int* height) {
  GUIHandler* h = getHandler();
  return h ? h->loadImage(path, width, height) : nullptr;
}

PaintStruct* GenWnd::beginOffscreenPaint(int width, int height) {
  GUIHandler* h = getHandler();
  return h ? h->beginOffscreenPaint(width, height) : nullptr;
}

void GenWnd::endPaint(PaintStruct* context) {
  if (GUIHandler* h = getHandler()) h->endPaint(context);
}

int GenWnd::getUpdateRect(Rect* rect) {
  return call([&](GUIHandler* h) { h->getUpdateRect(this, rect); }) ? -1 : 0;
}
int GenWnd::forEachUpdateRect(RectVisitor* v) {
  return call([&](GUIHandler* h) { h->forEachUpdateRect(this, v); }) ? -1 : 0;
}

Menu* GenWnd::createMenu() {
  GUIHandler* h = getHandler();
  return h ? h->createMenu() : nullptr;
}

void GenWnd::destroyMenu(Menu* menu) {
  if (GUIHandler* h = getHandler()) h->destroyMenu(menu);
}

int GenWnd::popupMenu(Menu* menu, int x, int y) {
  GUIHandler* h = getHandler();
  if (!h) return 0;
  // The width is set before the backend gets the menu, so it is already fitted when the menu pops
  // up.
  fitMenuWidth(menu);
  return h->popupMenu(this, menu, x, y);
}

int GenWnd::setScrollbar(int orientation, int position, int thumb, int range, int refresh) {
  return call([&](GUIHandler* h) { h->setScrollbar(this, orientation, position, thumb, range, refresh); }) ? -1 : 0;
}

int GenWnd::getScrollInfo(int orientation, int* position, int* range, int* thumb) {
  // The backend takes thumb before range, while this method takes range before thumb. Both are int
  // pointers, so the compiler would not notice a swap.
  return call([&](GUIHandler* h) { h->getScrollInfo(this, orientation, position, thumb, range); }) ? -1 : 0;
}

int GenWnd::showModal() {
  if (getKind() != kindDialog) return 0;
  // The answer only tells whether the call was made; the code given to endModal is not returned
  // here.
  return call([&](GUIHandler* h) { h->showModal(this); }) ? -1 : 0;
}

int GenWnd::endModal(int code) {
  if (getKind() != kindDialog) return 0;
  return call([&](GUIHandler* h) { h->endModal(this, code); }) ? -1 : 0;
}

Timer* GenWnd::createTimer(int timerId) {
  Timer* t = nullptr;
  call([&](GUIHandler* h) { t = h->createTimer(this, timerId); });
  return t;
}

void GenWnd::destroyTimer(Timer* timer) {
  call([&](GUIHandler* h) { h->destroyTimer(timer); });
}

int GenWnd::startTimer(Timer* timer, int ms, int oneShot) {
  int r = 0;
  call([&](GUIHandler* h) { r = h->startTimer(timer, ms, oneShot); });
  return r;
}

void GenWnd::stopTimer(Timer* timer) {
  call([&](GUIHandler* h) { h->stopTimer(timer); });
}

void GenWnd::setWindowIcon(const unsigned char* rgba, int width, int height) {
  call([&](GUIHandler* h) { h->setWindowIcon(this, rgba, width, height); });
}

int GenWnd::getStyleMode() {
  GUIHandler* h = getHandler();
  // Without a handler the answer is 1, the same as the default case in GUIHandler::getStyleMode.
  return h ? h->getStyleMode() : 1;
}

void GenWnd::setStyleMode(const int& mode) {
  if (GUIHandler* h = getHandler()) h->setStyleMode(mode);
}

std::intptr_t GenWnd::controlCommand(int type, std::intptr_t a, std::intptr_t b) {
  std::intptr_t r = 0;
  call([&](GUIHandler* h) { r = h->controlCommand(this, type, a, b); });
  return r;
}

std::intptr_t GenWnd::addComboEntry(const char* text) {
  const auto t = reinterpret_cast<std::intptr_t>(text);
  // The text pointer travels as an integer in both arguments, so the string must stay valid until
  // controlCommand returns.
  return controlCommand(2, t, t);
}

// The default painting fills the client area with backgroundColor, using it for the pen as well so
// that no outline shows. A null context or an empty area draws nothing, and the answer is -1
// either way.
int GenWnd::paint(PaintStruct* context) {
  if (!context) return -1;
  int w = 0, h = 0;
  getClientSize(&w, &h);
  if (w <= 0 || h <= 0) return -1;
  context->setBrush(static_cast<std::int32_t>(backgroundColor));
  context->setPen(static_cast<std::int32_t>(backgroundColor), 1);
  context->drawRect(0, 0, w, h);
  return -1;
}

Rect GenWnd::measureText(const char* text, int fontStyle) {
  Rect r;
  GUIHandler* h = getHandler();
  if (!h) return r;
  // A one-by-one bitmap will do, since the context is only asked for text extents and nothing is
  // drawn. It must be given back through endPaint, so keep any new return after this point behind
  // that call.
  PaintStruct* ctx = h->beginOffscreenPaint(1, 1);
  if (!ctx) return r;
  FontDesc font;
  h->getDefaultFont(0, &font);
  font.pointSize = GuiMetrics::instance().fontSize(fontStyle);
  ctx->setFont(font);
  int w = 0, th = 0;
  ctx->getTextExtent(text ? text : "", &w, &th);
  h->endPaint(ctx);
  // The padding grows with the UI scale and is cut to whole pixels: 2 at scale 1, 3 at 1.5.
  // Without a handler or a context the default rectangle is returned.
  r.width = w + static_cast<int>(2.0f * GuiMetrics::instance().uiScale());
  r.height = th;
  return r;
}

int GenWnd::measureTextWidth(const char* text, int fontStyle) { return measureText(text, fontStyle).width; }

int GenWnd::widthForText(const char* text) {
  int w = 0, h = 0;
  GUIHandler* g = getHandler();
  // The backend's own measure is used when it answers 0. Otherwise the text is measured here and
  // padded on both sides: at scale 1, text 50 wide measures 52 with measureText's padding and
  // gives 60.
  if (g && g->sizeForText(this, text ? text : "", &w, &h) == 0) return w;
  return measureTextWidth(text, 0) + 2 * static_cast<int>(4.0f * GuiMetrics::instance().uiScale());
}

void GenWnd::fitMenuWidth(Menu* menu) {
  if (!menu) return;
  const char* longest = menu->longestItemText();
  if (!longest) return;
  const int w = measureTextWidth(longest, 0);
  // A zero width means that nothing could be measured, and the menu then keeps the width it had.
  // At scale 1 a longest item measured at 100 gives 120.
  if (w > 0) menu->setWidth(w + static_cast<int>(20.0f * GuiMetrics::instance().uiScale()));
}

// Dockable.

Dockable::Dockable(GUIHandler* backend, GenWnd* content, GenWnd* dockTarget, const char* title, int width, int height)
    : content(content), dockTarget(dockTarget) {
  // The frame has to exist before content moves into it, so creation comes first. The dock target
  // is the frame's parent, which also gives it the target's colours.
  createNative(backend, dockTarget, title, 0x9207, 8, 0, -1, -1, width, height, -1, -1);
  if (content) content->setParent(this);
}

void Dockable::setDocked(int flag) {
  docked = flag;
  // Only the content moves; neither window is shown or hidden here. showContent reads the new
  // state, so call it afterwards to bring the visible windows into line.
  if (content) content->setParent(docked ? dockTarget : this);
}

void Dockable::showContent(int flag) {
  if (!flag) {
    hide();
    if (content) content->hide();
    return;
  }
  // While docked the content sits in the dock target, so its own frame is hidden and only the
  // content is shown. Undocked, the frame is shown first and the content inside it after.
  if (docked)
    hide();
  else
    show(0);
  if (content) content->show(0);
}

int Dockable::onClose() {
  // Closing only hides the frame, so the native window and the content stay and showContent can
  // bring them back.
  hide();
  return 0;
}

void Dockable::layoutContent() {
  if (docked || !content) return;
  int w = 0, h = 0;
  getClientSize(&w, &h);
  const int m = static_cast<int>(5.0f * GuiMetrics::instance().uiScale());
  // The layout lives only for this call and does not own content, which is no nested layout, so
  // its destruction leaves the window alone. Flags 3 stretch the content both ways: a 400 by 300
  // client area at scale 1 puts it at 5, 5 with size 390 by 290.
  Layout main(0, "Main", nullptr);
  LayoutEntry& e = main.addChild(content);
  e.flags = 3;
  main.arrange(m, m, w - 2 * m, h - 2 * m);
}

int Dockable::onSize(int, int) {
  layoutContent();
  return -1;
}

void Dockable::afterShow() { layoutContent(); }

// Scrollable.

int Scrollable::onSize(int, int) {
  updateScrollbars();
  return 1;
}

void Scrollable::afterShow() { updateScrollbars(); }

int Scrollable::onScroll(int horizontal, int position) {
  if (horizontal) return -1;
  const int old = scrollPosition;
  scrollPosition = position;
  // The contents move by the difference, against the scroll direction: going from 100 to 150
  // scrolls by -50. scrollPosition is updated first, so code run by scrollBy sees the new value.
  scrollBy(0, old - position);
  return -1;
}

void Scrollable::resetScrollbars() {
  // These are the values setContentHeight uses when everything fits. scrollPosition is not touched
  // here; the next setContentHeight brings it back into range.
  setScrollbar(1, 0, 1, 1, 0);
  setScrollbar(0, 0, 1, 1, 0);
}

bool Scrollable::hasScrollbar(int orientation) {
  int pos = 0, range = 0, thumb = 0;
  getScrollInfo(orientation, &pos, &range, &thumb);
  return thumb > 0 && range > 0;
}

void Scrollable::setContentHeight(int height, int scrollNow) {
  int w = 0, d = 0;
  getClientArea(&w, &d);
  int thumb = 1, range = 1;
  if (d < height) {
    // The position is held to the last full page: with 300 visible of 1000, a position of 800
    // becomes 700, the thumb 300 and the range 1000. If the content fits, including exactly, the
    // position returns to 0.
    scrollPosition = scrollPosition < height - d ? scrollPosition : height - d;
    thumb = d;
    range = height;
  } else {
    scrollPosition = 0;
  }
  setScrollbar(0, scrollPosition, thumb, range, 1);
  // This shifts by the whole position, not by a difference, so it suits content that has just been
  // placed from the top. Pass 0 for scrollNow when the content is already scrolled.
  if (scrollNow) scrollBy(0, -scrollPosition);
}

int Scrollable::updateScrollbars() {
  int w = 0, h = 0;
  getClientSize(&w, &h);
  const int m = static_cast<int>(5.0f * GuiMetrics::instance().uiScale());
  const int contentWidth = w - 2 * m;
  if ((contentWidth < 1 && contentWidth > -1) || h < 1) return 0;
  const int H = getContentHeight(contentWidth);
  // The bar's state is read before setContentHeight changes it, so that a bar about to appear or
  // go can be noticed. With a client height of 300, content of 500 and no bar, changes is true and
  // the content is measured again for the answer; at exactly 300 it is false.
  const bool active = hasScrollbar(0);
  const bool changes = (H > h && !active) || (H < h && active);
  setContentHeight(H, 1);
  return changes ? getContentHeight(contentWidth) : H;
}

}  // namespace QX_GUI
