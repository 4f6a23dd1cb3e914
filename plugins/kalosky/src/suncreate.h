// The sun's creation command mode and creation callback: click for the sun,
// drag to its target, release.
#pragma once

#include "max/core/interface.h"
#include "max/ui/commandmode.h"
#include "max/ui/viewexp.h"
#include "skyplugin.h"

namespace KaloSkyPlugin {

// The callback GetCreateMouseCallBack hands out (the host's generic
// creation path); it serves the sun last asked for it.
class KaloSunCreateMouseCallback : public CreateMouseCallBack {
 public:
  int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override;
  KaloSun* object = nullptr;
};

// One sun and target node per creation, under one undo record
// "Create KaloSun".
class KaloSunCreateMode : public CommandMode, public MouseCallBack {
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

  KaloSun* object = nullptr;
  INode* sunNode = nullptr;
  INode* targetNode = nullptr;
  IPoint2 first;
  Matrix3 mat;
  bool beganHold = false;
  IObjCreate* ip = nullptr;

 private:
  // Nodes deleted under the mode (the sun with its node) are forgotten.
  void refresh();
  void beginObject();
  void dropUnplacedObject();
  void abortCreation();
  void placeTarget(ViewExp& vpt, IPoint2 m);
  ULONG sunHandle = 0, targetHandle = 0;
};

KaloSunCreateMode& sunCreateMode();
KaloSunCreateMouseCallback& sunCreateCallback();

}  // namespace KaloSkyPlugin
