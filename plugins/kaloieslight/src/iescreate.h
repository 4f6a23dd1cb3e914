// The IES light's creation command mode and creation callback.
#pragma once

#include "ieslight.h"
#include "max/core/interface.h"
#include "max/ui/commandmode.h"
#include "max/ui/viewexp.h"

namespace KaloIESLight {

// The callback GetCreateMouseCallBack hands out; it serves the light last
// asked for it.
class KaloIESCreateMouseCallback : public CreateMouseCallBack {
 public:
  int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override;
  KaloIES* light = nullptr;
};

// Click for the light, drag to the target, release: one light (and target)
// node per creation under one undo record "Create Kalo IES light".
class KaloIESCreateMode : public CommandMode, public MouseCallBack {
 public:
  static constexpr int kModeId = 116608;
  void begin(IObjCreate* create);
  void end(IObjCreate* create);

  int Class() override { return CREATE_COMMAND; }
  int SuperVPT() override { return 0; }
  int ID() override { return kModeId; }
  MouseCallBack* MouseProc(int* numPoints) override {
    *numPoints = 1000;
    return this;
  }
  ChangeForegroundCallback* ChangeFGProc() override { return CHANGE_FG_SELECTED; }
  BOOL ChangeFG(CommandMode* oldMode) override;
  void EnterMode() override;
  void ExitMode() override;
  int proc(HWND hwnd, int msg, int point, int flags, IPoint2 m) override;

  IPoint2 first;
  Matrix3 mat;
  INode* lightNode = nullptr;
  Object* targetObject = nullptr;
  INode* targetNode = nullptr;
  KaloIES* light = nullptr;
  BOOL targeted = TRUE;
  bool holding = false;
  IObjCreate* ip = nullptr;

 private:
  // Nodes deleted under the mode (and the light with its node) are
  // forgotten.
  void refresh();
  ULONG lightHandle = 0, targetHandle = 0;
  void prepareLight();
  void dropUnplacedLight();
  void abortCreation();
  void placeTarget(ViewExp& vpt, IPoint2 m);
};

KaloIESCreateMode& iesCreateMode();
KaloIESCreateMouseCallback& iesCreateCallback();

}  // namespace KaloIESLight
