#pragma once
// The small listener interfaces that hold the frame-buffer window library
// together: the toolbar's, the correction panels' change notifications,
// the rollouts' and the corrections menu's, the gradient strip's and the
// renderer's region generator's. The colour-correction stage (ColCor) and
// the node-list listener (NodesChange) are shared contracts
// (kutils/colcor.h, kutils/nodeschange.h); the image sink and the core's
// listener are the image library's (kimage/imgbuffer.h, kimage/kfbcore.h).
// Optional operations do nothing and answer -1.
class ToolBar;

class ToolBarNotify {
 public:
  virtual ~ToolBarNotify() = default;
  // A button was clicked: its state afterwards (a toggle's 0 or 1, a push
  // button's 0) and the flyout entry chosen (0 for plain buttons).
  virtual void buttonPressed(ToolBar* toolbar, int buttonId, int state, int option) = 0;
  // A key that reached the toolbar; the answer is the toolbar's (-1: not handled).
  virtual int keyPressed(int key) {
    (void)key;
    return -1;
  }
  virtual int buttonContextClicked(int buttonId) {
    (void)buttonId;
    return -1;
  }
};

// One per correction panel: told after any of the panel's settings changed.
class ExpoNotify {
 public:
  virtual void changed() = 0;
};
class WhiteBalanceNotify {
 public:
  virtual void changed() = 0;
};
class HueSatNotify {
 public:
  virtual void changed() = 0;
};
class ColorBalanceNotify {
 public:
  virtual void changed() = 0;
};
class LutNotify {
 public:
  virtual void changed() = 0;
};
class OcioNotify {
 public:
  virtual void changed() = 0;
};
class IccNotify {
 public:
  virtual void changed() = 0;
};
class CCBkgNotify {
 public:
  virtual void changed() = 0;
};
class LevelsTBNotify {
 public:
  virtual void buttonPressed(int buttonId) = 0;
};

// The panel kinds the rollouts, the presets and the window share.
enum CCPanelKind : int {
  kPanelExposure = 0,
  kPanelWhiteBalance = 1,
  kPanelHueSat = 2,
  kPanelColorBalance = 3,
  kPanelLevels = 4,
  kPanelCurve = 5,
  kPanelLut = 6,
  kPanelIcc = 7,
  kPanelOcio = 8,
  kPanelBackground = 9,
};

// A correction rollout's listener, told with the panel's kind.
class RolloutNotify {
 public:
  virtual void layoutChanged() = 0;
  virtual void enableChanged(int kind, bool on) = 0;
  virtual void reset(int kind) = 0;
  // True when a file was written / read.
  virtual bool savePreset(int kind) = 0;
  virtual bool loadPreset(int kind) = 0;
};

// The corrections menu's listener: 0 when the user cancels; dockCorrections
// answers whether the panel is docked afterwards (false only asks).
class MenuNotify {
 public:
  virtual int saveCorrections() = 0;
  virtual int loadCorrections() = 0;
  virtual bool dockCorrections(bool toggle) = 0;
};

class GradientWndAction {
 public:
  virtual int positionPicked(float position) {
    (void)position;
    return -1;
  }
};

// What the renderer's region generator asks of the window: whether the
// render follows the mouse, and the image pixel the mouse was last over.
class RegsGenCallback {
 public:
  virtual int followMouse() = 0;
  virtual void getMousePixel(int& x, int& y) = 0;
};
