#pragma once
// A small modeless window that shows the progress of a long operation: a
// line naming it, the elapsed and the estimated total time, a bar and a
// Cancel button. It is a progress callback too, so whatever reports through
// that interface drives it; while shown it disables its parent (the host's
// main window) and keeps the user interface alive by pumping messages
// whenever it is refreshed. User-interface thread only, except the value
// operations (setProgress, getAbort, ...), which are plain stores and loads.
#include <cstdint>

#include "controls/ciwnd.h"
#include "kutils/progress.h"

class IUtilsProgressWnd : public CIWnd, public KUtils::ProgressCallback {
 public:
  HWND parentWindow = nullptr;
  HWND progressBar = nullptr, timeLabel = nullptr, textLabel = nullptr;
  HBRUSH backgroundBrush = nullptr;
  std::int32_t done = 0;
  std::int32_t total = 0;
  std::int32_t abortFlag = 0;
  std::uint32_t startTick = 0;
  std::uint32_t lastUpdateTick = 0;

  // Builds the window (hidden), centred on the parent.
  explicit IUtilsProgressWnd(HWND parent);
  ~IUtilsProgressWnd() override;

  // The time text of the display, "%02i:%02i:%04.1f" of hours, minutes and
  // seconds (hours are not wrapped), cut to the buffer.
  static void formatDuration(std::uint32_t milliseconds, char* buffer, int size);

  int usesBackBuffer() override { return 0; }
  HBRUSH onCtlColorStatic(HWND control, HDC dc) override;
  void onCommand(int id) override;

  int firstQuery() override { return 0; }
  int secondQuery() override { return 0; }
  void setTotal(int t) override { total = t; }
  int getTotal() override { return total; }
  void setProgress(int p) override { done = p; }
  int getProgress() override { return done; }
  void notify1() override {}
  // UTF-8; null clears the line.
  void setText(const char* text) override;
  int getAbort() override { return abortFlag; }
  int queryAbort() override { return abortFlag; }
  void setAbort(int a) override { abortFlag = a; }
  int needsUpdates() override { return 1; }
  // Refreshes the texts and the bar at most once per 100 ms, and pumps the
  // message queue on every call until Cancel.
  void update() override;
  int thirdQuery() override { return 0; }
  void notify2() override {}
  // Messages sent to the window are dropped.
  KUtils::ProgressCallback* print(const char*) override { return this; }
  void message(int, int, const char*, ...) override {}
  void notify3() override {}
  void notify4() override {}
  void threadsStarting() override {}
  void threadsFinished() override {}
  void notify5() override {}
  void notify6() override {}
  // Resets the counters and the timer, shows the window and disables the
  // parent.
  void beginProgress() override { startProgress(); }
  void endProgress() override;
  void startProgress();

 private:
  HFONT font_ = nullptr;
};
