#pragma once
// The renderer core's side of the frame-buffer window: the window object
// the core creates (it keeps the history's settings record between runs)
// and the event listener that answers the history's notifications within
// the call and records every event.
#include <array>
#include <string>
#include <vector>

#include "kfbhistory/history.h"
#include "kfbwnd/kfbwnd.h"

namespace KaloRenderer {

class KFBHostWindow : public KFBWnd {
 public:
  // The frame buffer keeps the window object when its native window goes.
  void onDetached() override {}
  // The stored record (none until the first save).
  bool stored = false;
  KFBHistory::HistorySettingsRecord record;
  int loadHistorySettings(KFBHistory::HistorySettingsRecord* r) override;
  void saveHistorySettings(const KFBHistory::HistorySettingsRecord* r) override;
};

class KFBHostListener : public KFBUIEvNotify {
 public:
  explicit KFBHostListener(KFBWnd* w) : window(w) {}
  // (2, 9) hands over renderSettings, (2, 11) compares the text the window
  // holds with renderSettings ("name=value" lines) as tab-ended cells, (2,
  // 12) hands over projectPath; (2, 10) keeps the window's text as applied.
  int notify(int kind, int code, int a, int b) override;
  KFBWnd* window;
  std::string renderSettings;
  std::string projectPath;
  std::string applied;
  std::vector<std::array<int, 4>> events;
  int count(int kind, int code) const;
};

}  // namespace KaloRenderer
