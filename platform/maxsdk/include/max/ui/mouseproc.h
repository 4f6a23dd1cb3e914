#pragma once
// Mouse input in the viewports: the messages, the procedures of command
// modes (MouseCallBack) and of objects being created (CreateMouseCallBack).
#include "max/core/maths.h"
#include "max/core/maxtypes.h"

class ViewExp;

// Messages.
constexpr int MOUSE_ABORT = 0;
constexpr int MOUSE_IDLE = 1;
constexpr int MOUSE_POINT = 2;
constexpr int MOUSE_MOVE = 3;
constexpr int MOUSE_DBLCLICK = 4;
constexpr int MOUSE_INIT = 5;
constexpr int MOUSE_UNINIT = 6;
constexpr int MOUSE_FREEMOVE = 7;
constexpr int MOUSE_KEYBOARD = 8;
constexpr int MOUSE_PROPCLICK = 9;
constexpr int MOUSE_SNAPCLICK = 10;

// Flags: keys and buttons held.
constexpr int MOUSE_SHIFT = 1 << 0;
constexpr int MOUSE_CTRL = 1 << 1;
constexpr int MOUSE_ALT = 1 << 2;
constexpr int MOUSE_LBUTTON = 1 << 3;
constexpr int MOUSE_MBUTTON = 1 << 4;
constexpr int MOUSE_RBUTTON = 1 << 5;

// A command mode's procedure: answers FALSE to end the current sequence
// of points.
class KMAX_API MouseCallBack {
 public:
  virtual ~MouseCallBack() = default;
  virtual int proc(HWND hwnd, int msg, int point, int flags, IPoint2 m) = 0;
  virtual void pan(IPoint2 offset) { (void)offset; }
  virtual int override(int mode) { return mode; }
};

// Answers of a creation callback.
constexpr int CREATE_CONTINUE = 1;
constexpr int CREATE_STOP = 0;
constexpr int CREATE_ABORT = -1;

// How the host turns buttons into points.
constexpr int CLICK_MODE_DEFAULT = 0;
constexpr int CLICK_DRAG_CLICK = 1;
constexpr int CLICK_MOVE_CLICK = 2;
constexpr int CLICK_DOWN_POINT = 3;

// An object's procedure while the host's create panel creates it: it
// places the object by writing the node's transform (relative to the
// construction plane) into `mat`.
class KMAX_API CreateMouseCallBack {
 public:
  virtual ~CreateMouseCallBack() = default;
  virtual int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) = 0;
  virtual int override(int mode) { return mode; }
  virtual BOOL SupportAutoGrid() { return FALSE; }
  virtual BOOL TolerateOrthoMode() { return FALSE; }
  virtual BOOL StartNewCreation() { return TRUE; }
};
