#pragma once
// A progress callback for programs and tests that want only the messages:
// every query answers 0, progress values and notifications are ignored, and
// each message reaches received formatted in full, whatever its length.
#include <string>

#include "kutils/progress.h"

namespace KUtils {

class MessageSink : public ProgressCallback {
 public:
  int firstQuery() override { return 0; }
  int secondQuery() override { return 0; }
  void setTotal(int) override {}
  int getTotal() override { return 0; }
  void setProgress(int) override {}
  int getProgress() override { return 0; }
  void notify1() override {}
  void setText(const char*) override {}
  int getAbort() override { return 0; }
  int queryAbort() override { return 0; }
  void setAbort(int) override {}
  int needsUpdates() override { return 0; }
  void update() override {}
  int thirdQuery() override { return 0; }
  void notify2() override {}
  __attribute__((format(printf, 4, 5))) void message(int reserved, int level, const char* format, ...) override;
  void notify3() override {}
  void notify4() override {}
  void threadsStarting() override {}
  void threadsFinished() override {}
  void notify5() override {}
  void notify6() override {}

 protected:
  ~MessageSink() = default;

  // One formatted message; may be called from several threads at once when
  // the callback is shared with a worker pool.
  virtual void received(int level, const std::string& text) = 0;
};

}  // namespace KUtils
