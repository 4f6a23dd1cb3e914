#pragma once
// The GUI layer's backend interface: every window object of the layer does
// its native work through one GUIHandler. Two backends exist: the toolkit
// backend (DLLApp, gui/wx) and the null backend (DLLAppVoid), which answers
// everything without a toolkit so that the same front end runs where the
// host owns the windows.
//
// Conventions: colours are 0x00RRGGBB (-1: none), except
// overrideSystemColor's argument, 0x00BBGGRR. Window texts and the paths the
// file dialogs return are UTF-8. A rectangle is x, y, width, height.
#include <cstdint>

#include "win32/types.h"

namespace QX_GUI {
class GenWnd;
class PaintStruct;
class Menu;
class Timer;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Font description: families 0 default, 1 decorative, 2 roman, 3 script,
// 4 swiss, 5 modern, 6 teletype; style 0 normal, 1 italic; weight 0 normal,
// 1 light, 2 bold.
struct FontDesc {
  std::int32_t pointSize = 0;
  std::int32_t family = 0;
  std::int32_t style = 0;
  std::int32_t weight = 0;
  char faceName[100] = {};
  std::uint32_t colour = 0;
};

// Called while the thread that registered it waits inside execute.
class WaitHook {
 public:
  virtual void onWait() = 0;

 protected:
  ~WaitHook() = default;
};

class RectVisitor {
 public:
  virtual void visit(const Rect& r) = 0;

 protected:
  ~RectVisitor() = default;
};

// Answers the file and folder dialogs in place of the toolkit (tests, hosts
// with their own dialogs). The filter has already become "a|b|c|d".
// answerModal is asked before any other modal dialog of the backend
// (message box, colour and font choosers) is shown: answerShow lets the
// toolkit show it, any other answer closes it at once as that button.
enum ModalAnswer { answerShow = 0, answerOk = 1, answerYes = 2, answerNo = 3, answerCancel = 4, answerClosed = 5 };

class DialogProvider {
 public:
  virtual int reserved() { return 0; }
  virtual int answerModal(const char* /*caption*/) { return answerShow; }
  virtual int saveDialog(GenWnd* window, char* buffer, int length, const char* caption, const char* filter, int flags,
                         const char* defaultExtension, const char* defaultFolder, const char* defaultFile) = 0;
  virtual int openDialog(GenWnd* window, char* buffer, int length, const char* caption, const char* filter, int flags,
                         const char* defaultExtension, const char* defaultFolder, const char* defaultFile) = 0;
  virtual int chooseFolder(GenWnd* window, char* buffer, int length, const char* caption, int flags,
                           const char* defaultFolder) = 0;

 protected:
  ~DialogProvider() = default;
};

// A popup menu of the layer.
class Menu {
 public:
  virtual ~Menu() = default;
  virtual void appendItem(int id, const char* text, int kind, int enabled) = 0;
  virtual void appendSeparator() = 0;
  virtual void enableItem(int id, int flag) = 0;
  virtual void checkItem(int id, int flag) = 0;
  virtual int reservedA() { return 0; }
  virtual int reservedB(int* result) {
    if (result) *result = 0;
    return 0;
  }
  virtual void reservedC() {}
  // The longest item text, for fitting the width (none: null).
  virtual const char* longestItemText() const { return nullptr; }
  virtual void setWidth(int) {}
};
}  // namespace QX_GUI

class GUIHandler;

// The call object: the front end builds one per native operation; run does
// the work with the handler on the GUI thread.
class ExecuteCallback {
 public:
  virtual ~ExecuteCallback() = default;
  virtual void run(GUIHandler* handler) = 0;
};

class GUIHandler {
 public:
  using GenWnd = QX_GUI::GenWnd;
  using Rect = QX_GUI::Rect;
  using FontDesc = QX_GUI::FontDesc;

  GUIHandler() = default;
  virtual ~GUIHandler() = default;
  GUIHandler(const GUIHandler&) = delete;
  GUIHandler& operator=(const GUIHandler&) = delete;

  // Cross-thread calls. execute answers 0 when the call ran, 1 when it was
  // dropped because the GUI is closing, -1 when waiting could never end (a
  // call from inside a wait hook, or with no GUI thread to run it).
  virtual int execute(ExecuteCallback* call, int flag) = 0;
  virtual void executeAsync(ExecuteCallback* call) = 0;
  virtual void addWaitHook(QX_GUI::WaitHook* hook) = 0;
  virtual void removeWaitHook(QX_GUI::WaitHook* hook) = 0;

  virtual int createNative(GenWnd* window, GenWnd* parent, const char* text, std::uint32_t style, std::uint32_t exStyle,
                           int id, int x, int y, int width, int height, int minWidth, int minHeight) = 0;
  virtual int destroyNative(GenWnd* window) = 0;
  virtual int show(GenWnd* window) = 0;
  virtual int hide(GenWnd* window) = 0;
  virtual int enable(GenWnd* window, int flag) = 0;
  virtual int requestClose(GenWnd* window, int force) = 0;
  virtual int scrollBy(GenWnd* window, int dx, int dy) = 0;
  virtual int isEnabled(GenWnd* window) = 0;
  virtual int isShown(GenWnd* window) = 0;
  virtual int getCheck(GenWnd* window) = 0;
  virtual int setCheck(GenWnd* window, int flag) = 0;
  virtual int setIconResource(GenWnd* window, const char* const* xpm, int* result) = 0;
  virtual int deleteObject(void* nativeObject) = 0;
  virtual void* getNativeHandle(GenWnd* window) = 0;
  virtual void* wrapNativeHandle(void* foreignHandle) = 0;
  virtual int reparent(GenWnd* window, GenWnd* newParent) = 0;
  virtual int attachNative(GenWnd* window, void* foreignHandle) = 0;
  virtual int getId(GenWnd* window) = 0;
  virtual int captureMouse(GenWnd* window) = 0;
  virtual int releaseMouse(GenWnd* window) = 0;
  virtual int showAndFocus(GenWnd* window) = 0;
  virtual int setCursor(GenWnd* window, int kind) = 0;
  virtual int setToolTip(GenWnd* window, const char* text) = 0;
  virtual int clientToScreen(GenWnd* window, int* x, int* y) = 0;
  virtual int screenToClient(GenWnd* window, int* x, int* y) = 0;
  virtual int warpPointer(GenWnd* window, int x, int y) = 0;
  virtual int getMousePosition(GenWnd* window, int* x, int* y) = 0;
  virtual int setText(GenWnd* window, const char* text) = 0;
  virtual int getText(GenWnd* window, char* buffer, int length) = 0;
  virtual int setSize(GenWnd* window, int width, int height) = 0;
  virtual int setClientSize(GenWnd* window, int width, int height) = 0;
  virtual int setMinSize(GenWnd* window, int width, int height) = 0;
  virtual int setMaxSize(GenWnd* window, int width, int height) = 0;
  virtual int move(GenWnd* window, int x, int y) = 0;
  virtual int setRect(GenWnd* window, int x, int y, int width, int height) = 0;
  virtual int getClientSize(GenWnd* window, int* width, int* height) = 0;
  virtual int getSize(GenWnd* window, int* width, int* height) = 0;
  virtual int getRect(GenWnd* window, int* x, int* y, int* width, int* height) = 0;
  virtual int chooseColor(GenWnd* window, std::uint32_t* colour) = 0;
  virtual int setBackgroundColour(GenWnd* window, std::int32_t colour) = 0;
  virtual int setTextColour(GenWnd* window, std::int32_t colour) = 0;
  virtual int messageBox(GenWnd* window, const char* text, const char* caption, int flags) = 0;
  virtual int invalidate(GenWnd* window, Rect* rect, int erase) = 0;
  virtual int redraw(GenWnd* window, Rect* rect) = 0;
  virtual int getSystemColor(int index, std::uint32_t* colour) = 0;
  virtual int getSystemMetric(GenWnd* window, int index) = 0;
  virtual int getDefaultFont(int flag, FontDesc* font) = 0;
  virtual int chooseFont(GenWnd* window, FontDesc* font, int ignored) = 0;
  virtual int getClientArea(GenWnd* window, int* width, int* height) = 0;
  virtual void setStyleBit(GenWnd*, int) {}
  // The outer size a native control needs to show text whole in its own
  // font (its frame and inner margins included); -1 when the backend cannot
  // tell, and the caller estimates from the layer's font.
  virtual int sizeForText(GenWnd*, const char*, int*, int*) { return -1; }
  virtual int openFileDialog(GenWnd* window, char* buffer, int length, const char* caption, const char* filters,
                             int flags, const char* defaultExtension, const char* defaultFolder,
                             const char* defaultFile) = 0;
  virtual int saveFileDialog(GenWnd* window, char* buffer, int length, const char* caption, const char* filters,
                             int flags, const char* defaultExtension, const char* defaultFolder,
                             const char* defaultFile) = 0;
  virtual int chooseFolder(GenWnd* window, char* buffer, int length, const char* caption, int flags,
                           const char* defaultFolder) = 0;
  virtual unsigned char* loadImage(const char* path, int* width, int* height) = 0;
  virtual QX_GUI::PaintStruct* beginOffscreenPaint(int width, int height) = 0;
  virtual void endPaint(QX_GUI::PaintStruct* context) = 0;
  virtual int getUpdateRect(GenWnd* window, Rect* rect) = 0;
  virtual int forEachUpdateRect(GenWnd* window, QX_GUI::RectVisitor* visitor) = 0;
  virtual QX_GUI::Menu* createMenu() = 0;
  virtual void destroyMenu(QX_GUI::Menu* menu) = 0;
  virtual int popupMenu(GenWnd* window, QX_GUI::Menu* menu, int x, int y) = 0;
  virtual int setScrollbar(GenWnd* window, int orientation, int position, int thumb, int range, int refresh) = 0;
  virtual int getScrollInfo(GenWnd* window, int orientation, int* position, int* thumb, int* range) = 0;
  virtual int showModal(GenWnd* window) = 0;
  virtual int endModal(GenWnd* window, int code) = 0;
  virtual QX_GUI::Timer* createTimer(GenWnd* window, int timerId) = 0;
  virtual void destroyTimer(QX_GUI::Timer* timer) = 0;
  virtual int startTimer(QX_GUI::Timer* timer, int milliseconds, int oneShot) = 0;
  virtual void stopTimer(QX_GUI::Timer* timer) = 0;
  virtual std::intptr_t controlCommand(GenWnd* window, int command, std::intptr_t first, std::intptr_t second) = 0;
  virtual void stop() = 0;
  virtual int start(HINSTANCE module) = 0;
  virtual int setClosing(int flag) = 0;
  virtual int isClosing() = 0;
  virtual int overrideSystemColor(int, std::uint32_t) { return -1; }
  virtual int yield() { return 0; }
  virtual void processPendingEvents() {}
  virtual void processPendingEvents2() {}
  virtual void setDialogProvider(QX_GUI::DialogProvider*) {}
  virtual void reserved() {}
  virtual void setWindowIcon(GenWnd*, const unsigned char*, int, int) {}
  virtual int getStyleMode();
  virtual void setStyleMode(const int& mode);
  virtual void setUIScale(float scale);
  virtual void setFontSize(int size);
  virtual int initFontSize();
  virtual int isGuiThread() { return 0; }

 protected:
  std::int32_t styleModeOverride = 0;
};

namespace QX_GUI {
// The layer's system-colour overrides (indices 0 to 10), shared by the
// backends that support them.
class ColourOverrides {
 public:
  // 1 for indices outside 0..10 (nothing stored), else 0; the colour comes
  // as 0x00BBGGRR and is kept as 0x00RRGGBB.
  int set(int index, std::uint32_t bgr);
  // Whether the index is overridden; its colour then.
  bool get(int index, std::uint32_t* colour) const;
  void clear() { mask = 0; }

 private:
  std::uint32_t mask = 0;
  std::uint32_t slots[13] = {};
};
}  // namespace QX_GUI
