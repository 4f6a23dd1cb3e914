#pragma once
// Command modes: what the viewports' mouse input does. The host keeps them
// on a stack (Interface::PushCommandMode and friends); the mode on top
// receives the mouse.
#include "max/ui/mouseproc.h"

// Command classes.
constexpr int VIEWPORT_COMMAND = 1;
constexpr int MOVE_COMMAND = 2;
constexpr int ROTATE_COMMAND = 3;
constexpr int SCALE_COMMAND = 4;
constexpr int USCALE_COMMAND = 5;
constexpr int SQUASH_COMMAND = 6;
constexpr int SELECT_COMMAND = 7;
constexpr int HIERARCHY_COMMAND = 8;
constexpr int CREATE_COMMAND = 9;
constexpr int MODIFY_COMMAND = 10;
constexpr int MOTION_COMMAND = 11;
constexpr int ANIMATION_COMMAND = 12;
constexpr int CAMERA_COMMAND = 13;
constexpr int NULL_COMMAND = 14;
constexpr int DISPLAY_COMMAND = 15;
constexpr int SPOTLIGHT_COMMAND = 16;
constexpr int PICK_COMMAND = 17;

class CommandMode;

// What a mode does to the viewports' foreground (the objects it works on,
// drawn apart from the rest) when it becomes current.
class KMAX_API ChangeForegroundCallback {
 public:
  virtual ~ChangeForegroundCallback() = default;
  virtual BOOL IsValid() = 0;
  virtual void Invalidate() = 0;
  virtual void Validate() = 0;
  virtual void callback(TimeValue t, class IScene* scene) = 0;
};
// The predefined foreground: the selected objects.
inline ChangeForegroundCallback* const CHANGE_FG_SELECTED = reinterpret_cast<ChangeForegroundCallback*>(1);
inline ChangeForegroundCallback* const CHANGE_FG_ANIMATED = reinterpret_cast<ChangeForegroundCallback*>(2);

class KMAX_API CommandMode {
 public:
  virtual ~CommandMode() = default;
  virtual int Class() = 0;
  // A mode that drives a viewport only (0: none).
  virtual int SuperVPT() { return 0; }
  virtual int ID() = 0;
  // The mouse procedure and the number of points it takes.
  virtual MouseCallBack* MouseProc(int* numPoints) = 0;
  virtual ChangeForegroundCallback* ChangeFGProc() = 0;
  // Whether becoming current after `oldMode` changes the foreground.
  virtual BOOL ChangeFG(CommandMode* oldMode) = 0;
  virtual void EnterMode() = 0;
  virtual void ExitMode() = 0;
};
