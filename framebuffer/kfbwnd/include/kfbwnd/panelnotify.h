#pragma once
// The frame-buffer window's side of the colour-correction panels'
// listeners: every panel change re-probes the pixel under the mouse,
// repaints the canvas and tells the window's listener (2, 8, 0, 0); OCIO
// changes tell (2, 7, -1, 0) first. The window owns one of each and hands
// them to its corrections root before the panels are made.
#include "kfbwidgets/listeners.h"
#include "kutils/nodeschange.h"

class KFBWnd;

namespace KFBNotify {

// Probe, invalidate and event as a change asks for them.
void react(KFBWnd* owner, bool probe, bool invalidate, bool event);

template <class Interface, bool ocio = false>
struct Changed : Interface {
  KFBWnd* owner = nullptr;
  void changed() override;
};

struct Nodes : NodesChange {
  KFBWnd* owner = nullptr;
  int nodeAdded(int index, float position, float value) override;
  int nodeRemoved(int index) override;
  // A node let go (dragging 0) past the levels range widens it first.
  int nodeMoved(int index, float position, float value, int dragging) override;
};

struct LevelsToolbar : LevelsTBNotify {
  void buttonPressed(int) override {}
};

struct Rollouts : RolloutNotify {
  KFBWnd* owner = nullptr;
  void layoutChanged() override;
  void enableChanged(int kind, bool on) override;
  void reset(int kind) override;
  bool savePreset(int kind) override;
  bool loadPreset(int kind) override;
};

struct Menu : MenuNotify {
  KFBWnd* owner = nullptr;
  int saveCorrections() override;
  int loadCorrections() override;
  // Shown docked afterwards; toggle turns the docked panel over (the outer
  // size follows it), else it only asks.
  bool dockCorrections(bool toggle) override;
};

// The window's notification members, one of each.
struct PanelNotifications {
  Nodes nodes;
  LevelsToolbar levels;
  Changed<ExpoNotify> exposure;
  Changed<WhiteBalanceNotify> whiteBalance;
  Changed<HueSatNotify> hueSat;
  Changed<ColorBalanceNotify> colorBalance;
  Changed<LutNotify> lut;
  Changed<IccNotify> icc;
  Changed<OcioNotify, true> ocio;
  Changed<CCBkgNotify> background;
  Rollouts rollouts;
  Menu menu;
  void setOwner(KFBWnd* w);
};

}  // namespace KFBNotify
