#pragma once
// The host's progress bar on a console: what the renderer tells the bar
// (the title of its step, how far it is) shown on standard error as a
// user watching a long render needs it: the title, the percent done, the
// time the frame has taken and about how much it has left. A short frame
// says nothing: the bar shows once the frame has run for `quiet` seconds.
// On a terminal one line is redrawn in place; into a file or a pipe a line
// is written at most every `every` seconds.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "max/render/renderer.h"

namespace kalohost {

class ConsoleProgress : public RendProgressCallback {
 public:
  using Clock = std::function<double()>;  // seconds
  using Write = std::function<void(const std::string&)>;
  // `clock` and `write` default to the steady clock and standard error.
  ConsoleProgress(bool terminal, Clock clock = {}, Write write = {}, double quiet = 2.0, double every = 5.0);
  // Ends a redrawn line.
  ~ConsoleProgress() override;
  void SetTitle(const MCHAR* title) override;
  int Progress(int done, int total) override;
  // "title: 42%, 0:05 elapsed, about 0:07 left" (no percent without a
  // total, no estimate before the first percent).
  std::string line() const;

 private:
  void show(bool titleChanged);
  bool terminal;
  Clock clock;
  Write write;
  double quiet, every;
  double start = 0, lastShown = -1e30;
  std::string title;
  int done = 0, total = 0;
  bool redrawn = false;
  std::size_t lastWidth = 0;
  mutable std::mutex lock;
};

}  // namespace kalohost
