#pragma once
// The window object of every widget, editor and panel of the GUI layer.
// Application code creates and calls it from any thread; its native window
// lives on the GUI thread and is created and driven only through the
// GUIHandler. Without a native window every operation answers 0 and leaves
// its outputs alone; otherwise it is carried to the GUI thread by a call
// object and -1 says that it was passed on (queries answer their value).
// A created window object is deleted by the GUI thread when its native
// window goes (onDetached), not by its creator.
#include <atomic>
#include <cstdint>
#include <utility>

#include "qxgui/guihandler.h"
#include "qxgui/paintstruct.h"

namespace QX_GUI {

enum WindowKind : std::int32_t {
  kindFrame = 0,
  kindChild = 1,
  kindComboBox = 2,
  kindEditBox = 3,
  kindCheckBox = 4,
  kindReportView = 5,
  kindGridView = 6,
  kindButton = 7,
  kindWrapped = 8,
  kindNotCreated = 10,
  kindStatic = 11,
  kindDialog = 12,
  kindLayout = 14,
  kindDestroyed = 1000,
};

class GenWnd {
 public:
  static constexpr std::uint32_t defaultBackground = 0x404040;
  static constexpr std::uint32_t defaultText = 0xB8B8B8;

  GenWnd();
  GenWnd(const GenWnd&) = delete;
  GenWnd& operator=(const GenWnd&) = delete;

  // The hooks, in their slot order. Event hooks run on the GUI thread and
  // answer -1 (not handled, or allow) unless said otherwise.
  virtual ~GenWnd();
  virtual void onNativeDestroyed() {}
  // The native window has gone: by default the object deletes itself.
  virtual void onDetached() { delete this; }
  virtual int show(int hint);
  virtual int enable(int flag);
  virtual int isEnabled();
  virtual int getCheck();
  virtual int setCheck(int state);
  virtual int setParent(GenWnd* parent);
  virtual int onCreate() { return -1; }
  virtual int reservedHook() { return -1; }
  // 0 refuses the close.
  virtual int onClose() { return -1; }
  virtual int onMove(int, int) { return -1; }
  virtual int onSize(int, int) { return -1; }
  virtual int onMouseMove(int, int, int, int) { return -1; }
  virtual int onMouseEnter(int, int, int, int) { return -1; }
  virtual int onMouseLeave(int, int, int, int) { return -1; }
  virtual int onLButtonDown(int, int, int, int) { return -1; }
  virtual int onLButtonUp(int, int, int, int) { return -1; }
  virtual int onMButtonDown(int, int, int, int) { return -1; }
  virtual int onMButtonUp(int, int, int, int) { return -1; }
  virtual int onRButtonDown(int, int, int, int) { return -1; }
  virtual int onRButtonUp(int, int, int, int) { return -1; }
  virtual int onMouseWheel(int, int, int) { return -1; }
  virtual int onLButtonDblClk(int, int, int, int) { return -1; }
  virtual int onMButtonDblClk(int, int, int, int) { return -1; }
  virtual int onRButtonDblClk(int, int, int, int) { return -1; }
  virtual int onCommand(int, int) { return -1; }
  virtual int onKeyDown(int key) { return forwardToListener(key); }
  virtual int onKeyUp(int) { return -1; }
  virtual int onChar(int) { return -1; }
  virtual int onScroll(int, int) { return -1; }
  virtual int onCaptureLost() { return -1; }
  virtual int getScrollPage(int) { return 1; }
  virtual int getScrollLine(int) { return 1; }
  virtual int wantsPaint(PaintStruct*) { return -1; }
  virtual int paint(PaintStruct* context);
  virtual int onEraseBackground(PaintStruct*) { return -1; }
  virtual int onKillFocus() { return -1; }
  virtual int onActivate(int) { return -1; }
  virtual int canHide() { return -1; }
  virtual int canShow(int) { return -1; }
  virtual void afterShow() {}
  virtual int adjustRefreshRect(Rect*) { return -1; }
  virtual int onTimer(int) { return -1; }
  virtual std::intptr_t controlCommand(int type, std::intptr_t a, std::intptr_t b);
  // Appends an entry to a combo box; its position. The text goes in both
  // values of the command: the frame buffer's handler reads the first, the
  // toolkit backend the second.
  std::intptr_t addComboEntry(const char* text);

  // The key to the listener's onKeyDown; -1 without one.
  int forwardToListener(int key);

  void setClassName(const char* name);
  const char* getClassName() const { return className; }
  // Whether panels may dock into their owner's window: always here.
  static int canDock() { return 1; }
  int getKind() const { return kind.load(std::memory_order_acquire); }
  void setKind(int k) { kind.store(k, std::memory_order_release); }

  int createNative(GUIHandler* backend, GenWnd* parent, const char* text, std::uint32_t style, std::uint32_t exStyle,
                   int id, int x, int y, int width, int height, int minWidth = -1, int minHeight = -1);
  int destroyNative();
  int hide();
  int isShown();
  int requestClose();
  int scrollBy(int dx, int dy);
  int setIconResource(const char* const* xpm);
  void* getNativeHandle();
  int attachNative(GUIHandler* backend, void* handle, int unused);
  int getId();
  int captureMouse();
  int releaseMouse();
  int showAndFocus();
  int setCursor(int cursorKind);
  int setToolTip(const char* text);
  int clientToScreen(int* x, int* y);
  int screenToClient(int* x, int* y);
  int warpPointer(int x, int y);
  int getMousePosition(int* x, int* y);
  int setText(const char* text);
  int getText(char* buffer, int length);
  int setSize(int width, int height);
  int setClientSize(int width, int height);
  int setMinSize(int width, int height);
  int setMaxSize(int width, int height);
  int move(int x, int y);
  int setRect(int x, int y, int width, int height);
  int getClientSize(int* width, int* height);
  int getClientArea(int* width, int* height);
  int getSize(int* width, int* height);
  int getRect(Rect* rect);
  std::uint32_t chooseColor(std::uint32_t initial);
  int setBackgroundColour(std::int32_t colour);
  int setTextColour(std::int32_t colour);
  int messageBox(const char* text, const char* caption, int flags);
  int invalidate(const Rect* rect, int erase);
  int redraw(const Rect* rect);
  std::uint32_t getSystemColor(int index);
  int getSystemMetric(int index);
  int getDefaultFont(int flag, FontDesc* font);
  int chooseFont(FontDesc* font, int ignored);
  int setStyleBit(int mode);
  int openFileDialog(char* buffer, int length, const char* caption, const char* filters, int flags,
                     const char* defaultExtension, const char* defaultFolder, const char* defaultFile);
  int saveFileDialog(char* buffer, int length, const char* caption, const char* filters, int flags,
                     const char* defaultExtension, const char* defaultFolder, const char* defaultFile);
  int chooseFolder(char* buffer, int length, const char* caption, int flags, const char* defaultFolder);
  unsigned char* loadImage(const char* path, int* width, int* height);
  PaintStruct* beginOffscreenPaint(int width, int height);
  void endPaint(PaintStruct* context);
  int getUpdateRect(Rect* rect);
  int forEachUpdateRect(RectVisitor* visitor);
  Menu* createMenu();
  void destroyMenu(Menu* menu);
  int popupMenu(Menu* menu, int x, int y);
  int setScrollbar(int orientation, int position, int thumb, int range, int refresh);
  int getScrollInfo(int orientation, int* position, int* range, int* thumb);
  int showModal();
  int endModal(int code);
  Timer* createTimer(int timerId);
  void destroyTimer(Timer* timer);
  int startTimer(Timer* timer, int milliseconds, int oneShot);
  void stopTimer(Timer* timer);
  void setWindowIcon(const unsigned char* rgba, int width, int height);
  int getStyleMode();
  void setStyleMode(const int& mode);
  Rect measureText(const char* text, int fontStyle);
  int measureTextWidth(const char* text, int fontStyle);
  // The outer width this (native) control needs to show text whole: the
  // backend's answer, else the layer font's width plus 4 pixels a side
  // times the UI scale.
  int widthForText(const char* text);
  void fitMenuWidth(Menu* menu);

  // What the backends read and write.
  void* getNativeWindow() const { return nativeWindow.load(std::memory_order_acquire); }
  void setNativeWindow(void* w) { nativeWindow.store(w, std::memory_order_release); }
  GUIHandler* getHandler() const { return handler.load(std::memory_order_acquire); }
  void setHandler(GUIHandler* h) { handler.store(h, std::memory_order_release); }
  GenWnd* getListener() const { return listener; }
  void setListener(GenWnd* l) { listener = l; }
  std::uint32_t getBackgroundColor() const { return backgroundColor; }
  std::uint32_t getTextColor() const { return textColor; }
  // The backend's post-creation step: the icon resource reaches the native
  // window.
  void afterNativeCreated();
  // The backend's report that the native window has gone, on the GUI
  // thread: nativeWindow cleared, onNativeDestroyed, handler cleared,
  // onDetached.
  void nativeDestroyed();

 protected:
  // Runs `f` (GUIHandler*) on the GUI thread and waits; false when there is
  // no native window (nothing was asked).
  template <class F>
  bool call(F&& f);
  void applyCreationColours(std::uint32_t style);

  std::atomic<std::int32_t> kind{kindNotCreated};
  char className[50] = {};
  std::atomic<void*> nativeWindow{nullptr};
  GenWnd* listener = nullptr;
  std::atomic<GUIHandler*> handler{nullptr};
  const char* const* iconResource = nullptr;
  void* reserved = nullptr;
  std::uint32_t backgroundColor = defaultBackground;
  std::uint32_t textColor = defaultText;
};

template <class F>
class FunctionCall final : public ExecuteCallback {
 public:
  explicit FunctionCall(F f) : f(std::move(f)) {}
  void run(GUIHandler* h) override { f(h); }

 private:
  F f;
};

template <class F>
bool GenWnd::call(F&& f) {
  GUIHandler* h = getHandler();
  if (!getNativeWindow() || !h) return false;
  FunctionCall<std::decay_t<F>> c(std::forward<F>(f));
  h->execute(&c, 1);
  return true;
}

// A window that docks into a target or floats in a window of its own; its
// close box only hides it.
class Dockable : public GenWnd {
 public:
  Dockable(GUIHandler* backend, GenWnd* content, GenWnd* dockTarget, const char* title, int width, int height);
  void setDocked(int flag);
  int isDocked() const { return docked; }
  void showContent(int flag);
  int onClose() override;
  int onSize(int width, int height) override;
  void afterShow() override;

 private:
  void layoutContent();
  GenWnd* content;
  GenWnd* dockTarget;
  int docked = 0;
};

// A panel whose content scrolls vertically.
class Scrollable : public GenWnd {
 public:
  int onSize(int width, int height) override;
  void afterShow() override;
  int onScroll(int horizontal, int position) override;
  int getScrollLine(int) override { return 25; }
  virtual int updateScrollbars();
  virtual int getContentHeight(int width) = 0;
  void resetScrollbars();
  bool hasScrollbar(int orientation);
  void setContentHeight(int height, int scrollNow);
  int getScrollPosition() const { return scrollPosition; }

 protected:
  int scrollPosition = 0;
};

}  // namespace QX_GUI
