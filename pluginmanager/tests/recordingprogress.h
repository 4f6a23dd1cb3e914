#pragma once
// A progress callback that keeps every message the manager sends.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "kutils/progress.h"

namespace pmtest {

class RecordingProgress : public KUtils::ProgressCallback {
 public:
  struct Message {
    int level;
    std::string text;
  };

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
  void message(int, int level, const char* format, ...) override {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    messages.push_back({level, buffer});
  }
  void notify3() override {}
  void notify4() override {}
  void threadsStarting() override {}
  void threadsFinished() override {}
  void notify5() override {}
  void notify6() override {}
  void spare() override { spares++; }

  // "<level> <text>" lines, for comparing whole sequences.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const Message& m : messages) out.push_back(levelName(m.level) + " " + m.text);
    return out;
  }
  bool has(int level, const std::string& text) const {
    for (const Message& m : messages)
      if (m.level == level && m.text == text) return true;
    return false;
  }
  static std::string levelName(int level) {
    switch (level) {
      case KUtils::levelError:
        return "error";
      case KUtils::levelWarning:
        return "warning";
      case KUtils::levelInfo:
        return "info";
      case KUtils::levelDebug:
        return "debug";
      default:
        return std::to_string(level);
    }
  }

  std::vector<Message> messages;
  int spares = 0;
};

}  // namespace pmtest
