/*
 * Implements the GUIHandler interface almost entirely with constants: operations do nothing,
 * queries give 0 or null, and output pointers are left unwritten. Work arrives as call objects
 * through execute, whose run method then calls back into these methods with the handler as
 * argument. The class declares no state of its own, so no answer defined inline here depends on an
 * earlier call. It also serves as a base: GuiThreadHandler derives from it and replaces the
 * threading, lifetime and system-colour methods, inheriting the rest.
 */
#pragma once
// The null backend: answers every operation without a toolkit, running
// call objects at once on the calling thread. The frame-buffer script
// extension uses it where the host owns the windows.
#include "qxgui/guihandler.h"

// Each pure virtual of GUIHandler needs an override here; a new one added there without a stub
// makes this class abstract. Methods with a default body there, such as sizeForText (-1, so the
// caller estimates the width), are inherited.
class DLLAppVoid : public GUIHandler {
 public:
  // GenWnd::call passes a call object that lives on its stack, so the run must be over when this
  // returns.
  int execute(ExecuteCallback* call, int flag) override;
  // GuiThreadHandler's override runs the call later and deletes it, so code that holds only a
  // GUIHandler pointer must pass a heap object and not touch it afterwards.
  void executeAsync(ExecuteCallback* call) override;
  // A wait hook runs only while a thread waits inside execute; calls run inline here, so there is
  // no wait to report and the hook can be dropped.
  void addWaitHook(QX_GUI::WaitHook*) override {}
  void removeWaitHook(QX_GUI::WaitHook*) override {}
  int createNative(GenWnd* window, GenWnd* parent, const char* text, std::uint32_t style, std::uint32_t exStyle, int id,
                   int x, int y, int width, int height, int minWidth, int minHeight) override;
  int destroyNative(GenWnd* window) override;
  int show(GenWnd*) override { return 0; }
  int hide(GenWnd*) override { return 0; }
  int enable(GenWnd*, int) override { return 0; }
  int requestClose(GenWnd* window, int force) override;
  int scrollBy(GenWnd*, int, int) override { return 0; }
  int isEnabled(GenWnd*) override { return 0; }
  int isShown(GenWnd*) override { return 0; }
  int getCheck(GenWnd*) override { return 0; }
  int setCheck(GenWnd*, int) override { return 0; }
  int setIconResource(GenWnd*, const char* const*, int*) override { return 0; }
  int deleteObject(void*) override { return 0; }
  void* getNativeHandle(GenWnd*) override { return nullptr; }
  void* wrapNativeHandle(void*) override { return nullptr; }
  int reparent(GenWnd*, GenWnd*) override { return 0; }
  int attachNative(GenWnd*, void*) override { return 0; }
  int getId(GenWnd*) override { return 0; }
  int captureMouse(GenWnd*) override { return 0; }
  int releaseMouse(GenWnd*) override { return 0; }
  int showAndFocus(GenWnd*) override { return 0; }
  int setCursor(GenWnd*, int) override { return 0; }
  int setToolTip(GenWnd*, const char*) override { return 0; }
  // The coordinates stay as passed in: a point (10, 20) is still (10, 20) afterwards.
  int clientToScreen(GenWnd*, int*, int*) override { return 0; }
  int screenToClient(GenWnd*, int*, int*) override { return 0; }
  int warpPointer(GenWnd*, int, int) override { return 0; }
  int getMousePosition(GenWnd*, int*, int*) override { return 0; }
  int setText(GenWnd*, const char*) override { return 0; }
  // The buffer is not even terminated, so a caller that reads it regardless of the result must
  // initialise it first.
  int getText(GenWnd*, char*, int) override { return 0; }
  int setSize(GenWnd*, int, int) override { return 0; }
  int setClientSize(GenWnd*, int, int) override { return 0; }
  int setMinSize(GenWnd*, int, int) override { return 0; }
  int setMaxSize(GenWnd*, int, int) override { return 0; }
  int move(GenWnd*, int, int) override { return 0; }
  int setRect(GenWnd*, int, int, int, int) override { return 0; }
  // Width and height keep the caller's values, as in the other size and rectangle queries.
  int getClientSize(GenWnd*, int*, int*) override { return 0; }
  int getSize(GenWnd*, int*, int*) override { return 0; }
  int getRect(GenWnd*, int*, int*, int*, int*) override { return 0; }
  int chooseColor(GenWnd*, std::uint32_t*) override { return 0; }
  int setBackgroundColour(GenWnd*, std::int32_t) override { return 0; }
  int setTextColour(GenWnd*, std::int32_t) override { return 0; }
  int messageBox(GenWnd*, const char*, const char*, int) override { return 0; }
  int invalidate(GenWnd*, Rect*, int) override { return 0; }
  int redraw(GenWnd*, Rect*) override { return 0; }
  int getSystemColor(int, std::uint32_t*) override { return 0; }
  int getSystemMetric(GenWnd*, int) override { return 0; }
  int getDefaultFont(int, FontDesc*) override { return 0; }
  int chooseFont(GenWnd*, FontDesc*, int) override { return 0; }
  int getClientArea(GenWnd*, int*, int*) override { return 0; }
  int openFileDialog(GenWnd*, char*, int, const char*, const char*, int, const char*, const char*,
                     const char*) override {
    return 0;
  }
  int saveFileDialog(GenWnd*, char*, int, const char*, const char*, int, const char*, const char*,
                     const char*) override {
    return 0;
  }
  int chooseFolder(GenWnd*, char*, int, const char*, int, const char*) override { return 0; }
  // Null means no pixels, and the two size outputs are not set either.
  unsigned char* loadImage(const char*, int*, int*) override { return nullptr; }
  QX_GUI::PaintStruct* beginOffscreenPaint(int, int) override { return nullptr; }
  void endPaint(QX_GUI::PaintStruct*) override {}
  int getUpdateRect(GenWnd*, Rect*) override { return 0; }
  int forEachUpdateRect(GenWnd*, QX_GUI::RectVisitor*) override { return 0; }
  QX_GUI::Menu* createMenu() override { return nullptr; }
  void destroyMenu(QX_GUI::Menu*) override {}
  int popupMenu(GenWnd*, QX_GUI::Menu*, int, int) override { return 0; }
  int setScrollbar(GenWnd*, int, int, int, int, int) override { return 0; }
  // The outputs are position, thumb, range in this order, while GenWnd::getScrollInfo takes
  // position, range, thumb.
  int getScrollInfo(GenWnd*, int, int*, int*, int*) override { return 0; }
  int showModal(GenWnd*) override { return 0; }
  int endModal(GenWnd*, int) override { return 0; }
  QX_GUI::Timer* createTimer(GenWnd*, int) override { return nullptr; }
  void destroyTimer(QX_GUI::Timer*) override {}
  // Reports success although nothing is scheduled, so no onTimer call follows from it.
  int startTimer(QX_GUI::Timer*, int, int) override { return 1; }
  void stopTimer(QX_GUI::Timer*) override {}
  std::intptr_t controlCommand(GenWnd*, int, std::intptr_t, std::intptr_t) override { return 0; }
  void stop() override {}
  // 1 is success; GuiThreadHandler's override answers 0 when it cannot install its hook.
  int start(HINSTANCE) override { return 1; }
  int setClosing(int) override { return 0; }
  // Constant, whatever setClosing was given; GuiThreadHandler overrides both with a real flag.
  int isClosing() override { return 1; }
};
