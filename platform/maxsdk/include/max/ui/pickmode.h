#pragma once
// Pick modes: the command panel hands the viewports to an object that picks
// a scene node. The mode's HitTest asks for the node under the cursor
// (PickNode, through the mode's filter), Pick takes it and answers TRUE to
// end the mode. EnterMode and ExitMode bracket the mode's time (a pick
// button is checked while it lasts). One mode at a time: SetPickMode leaves
// the one before. ClickNode puts the cursor on a node and clicks: the
// mode's hit test, and on a hit its pick; TRUE when the mode took it.
#include "max/core/maths.h"
#include "max/core/maxtypes.h"
#include "win32/types.h"

class INode;
class IObjParam;
class ViewExp;

class KMAX_API PickNodeCallback {
 public:
  virtual ~PickNodeCallback() = default;
  // TRUE when `node` may be picked.
  virtual BOOL Filter(INode* node) = 0;
};

class KMAX_API PickModeCallback {
 public:
  virtual ~PickModeCallback() = default;
  virtual BOOL HitTest(IObjParam* ip, HWND hWnd, ViewExp* vpt, IPoint2 m, int flags) = 0;
  // TRUE ends the mode.
  virtual BOOL Pick(IObjParam* ip, ViewExp* vpt) = 0;
  virtual BOOL RightClick(IObjParam*, ViewExp*) { return TRUE; }
  virtual void EnterMode(IObjParam*) {}
  virtual void ExitMode(IObjParam*) {}
  virtual PickNodeCallback* GetFilter() { return nullptr; }
};

KMAX_API void SetPickMode(IObjParam* ip, PickModeCallback* mode);
KMAX_API void ClearPickMode(IObjParam* ip);
KMAX_API PickModeCallback* GetCurPickMode();
KMAX_API INode* PickNode(IObjParam* ip, HWND hWnd, IPoint2 pt, PickNodeCallback* filter = nullptr);
KMAX_API BOOL ClickNode(INode* node);
