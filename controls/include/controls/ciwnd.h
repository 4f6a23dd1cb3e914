#pragma once
// A thin object wrapper over windows: one object per window, one window
// procedure for every class registered through the framework, and a table
// of virtual operations that the procedure calls for the messages it knows.
// Every window draws into its back buffer unless its class says otherwise;
// painting copies the buffer to the window. All of it belongs to the host's
// user-interface thread and takes no locks.
#include <cstdint>

#include "controls/backbuffer.h"
#include "controls/iarray.h"
#include "win32/gdi.h"
#include "win32/ui.h"

class CIWnd {
 public:
  using BackBuffer = CIWndBackBuffer;
  using Factory = CIWnd* (*)();

  // Bits of `flags`.
  static constexpr std::uint8_t kLeftDown = 1;
  static constexpr std::uint8_t kMiddleDown = 2;
  static constexpr std::uint8_t kRightDown = 4;
  static constexpr std::uint8_t kSupplied = 8;  // made by its creator: the framework never deletes it
  static constexpr std::uint8_t kModalDone = 16;

  // One record of the class registry.
  struct ClsCouple {
    WCHAR className[64];  // at most 63 characters
    Factory factory;
  };

  // The live windows' objects, sorted by window handle (as unsigned
  // numbers).
  class WLIST : public iArray<CIWnd*> {
   public:
    WLIST() : iArray<CIWnd*>(0, 4) {}
    // The index of `hwnd`'s object, or where it would be inserted (found
    // false).
    int search(HWND hwnd, bool& found) const;
    CIWnd* find(HWND hwnd) const;
    bool insert(CIWnd* w);
    void remove(HWND hwnd);
  };

  std::uint8_t flags = 0;
  HWND hwnd = nullptr;
  BackBuffer backBuffer;

  CIWnd();
  // Destroys the window when it still belongs to this object.
  virtual ~CIWnd();
  CIWnd(const CIWnd&) = delete;
  CIWnd& operator=(const CIWnd&) = delete;

  virtual int usesBackBuffer() { return 1; }
  virtual void onNcCreate(CREATESTRUCTW*) {}
  virtual void onCreate(CREATESTRUCTW*) {}
  virtual void onDestroy() {}
  virtual void onPaint(PAINTSTRUCT*) {}
  virtual HBRUSH onCtlColorStatic(HWND, HDC) { return nullptr; }
  virtual int onEraseBackground() { return 0; }
  virtual void onMouseMove(POINT, WPARAM) {}
  virtual void onLButtonDown(POINT, WPARAM) {}
  virtual void onMButtonDown(POINT, WPARAM) {}
  virtual void onRButtonDown(POINT, WPARAM) {}
  virtual void onLButtonUp(POINT, WPARAM) {}
  virtual void onMButtonUp(POINT, WPARAM) {}
  virtual void onRButtonUp(POINT, WPARAM) {}
  virtual void onLButtonDblClk(POINT, WPARAM) {}
  virtual void onMouseWheel(POINT, int, int) {}
  virtual void onSize(int, int, WPARAM) {}
  virtual void onCommand(int) {}
  virtual int onSetCursor(HWND, int, int) { return 0; }
  virtual void onKeyDown(std::uint32_t, std::uint32_t) {}
  virtual void onKeyUp(std::uint32_t, std::uint32_t) {}
  virtual void onChar(std::uint32_t, std::uint32_t) {}
  virtual void onTimer(UINT_PTR) {}
  virtual int drawsFocusFrame() { return 1; }
  // Non-zero swallows the message (the window procedure then answers 0).
  virtual int preTranslate(UINT&, WPARAM&, LPARAM&) { return 0; }
  virtual void onInitDialog() {}
  virtual void onOK() {}
  virtual void onCancel() {}

  // Registers a window class once per name; the registry keeps the
  // factory. A name of 64 characters or more is refused.
  static void registerClass(HINSTANCE hInst, const WCHAR* className, Factory factory, HBRUSH background);
  // Takes a class back (its window class unregistered); the last one
  // taken back frees the registry.
  static void unregisterClass(HINSTANCE hInst, const WCHAR* className);
  static Factory findClass(const WCHAR* className);
  static CIWnd* fromHandle(HWND hwnd);
  // The framework's procedures (registered classes, dialogs).
  static LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static INT_PTR dialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  // The number of registered classes and live framework windows.
  static int classCount();
  static int windowCount();

  // A window of class "CIWndInstantable" for this object, centred on the
  // parent's client area (or the desktop). With a non-zero style width and
  // height are the client size. False when this object has a window already
  // or creation failed.
  bool create(int width, int height, const WCHAR* title, HWND parent, DWORD style, DWORD exStyle, HBRUSH background);
  bool createAt(int x, int y, int width, int height, const WCHAR* title, HWND parent, DWORD style, DWORD exStyle,
                HBRUSH background);
  // Modal: the dialog's result; modeless: whether the dialog exists.
  INT_PTR createDialog(HINSTANCE hInst, int templateId, HWND parent, int modal);
  // Shows the window and runs messages until command 1 ends the loop (1),
  // or Escape, the window's end or WM_QUIT (0).
  int runModal();

  int showPopupMenu(POINT clientPoint, HMENU popup, HWND owner);
  int showMenuResource(POINT clientPoint, int menuId, HWND owner);
  // Sends WM_NOTIFY with the code and value to the parent; answers the value
  // as the parent left it.
  std::uint64_t notifyParent(UINT code, std::uint64_t value);
  void addStyle(int extended, DWORD bits);
  void removeStyle(int extended, DWORD bits);
  // The cursor in client coordinates (flipped with an upward back buffer).
  void getCursorPos(POINT& p);
  // Resizes so that the client point (x, y) keeps its place.
  void resizeAround(int x, int y, int newWidth, int newHeight);
  void getRectInParent(RECT& r);
  void setRectInParent(const RECT& r);

 protected:
  // The point of a mouse message, flipped with an upward back buffer.
  POINT messagePoint(UINT msg, LPARAM lParam);
};

// The prompt of promptText: no back buffer; command 1 ends its loop, Escape
// closes it.
class TextPromptWnd : public CIWnd {
 public:
  ~TextPromptWnd() override = default;
  int usesBackBuffer() override { return 0; }
  void onCommand(int id) override;
  void onKeyDown(std::uint32_t key, std::uint32_t data) override;
};

// Cursor 0 an open hand, 1 a closed hand (made on first request, the same
// handle afterwards); any other index null. destroyCursors runs when the
// module ends.
HCURSOR getCursor(int index);
void destroyCursors();

// A one-line text prompt. Answers 1; the buffer (`size` code units with its
// terminator) takes the edited text when OK or Enter ended the prompt and is
// left as it was otherwise.
int promptText(const WCHAR* title, WCHAR* text, int size, HWND parent);

// Rectangle helpers.
bool rectContains(const RECT& r, POINT p);
void rectScaleAround(RECT& r, int x, int y, int newWidth, int newHeight);
void rectIntersect(RECT& r, const RECT& other);
