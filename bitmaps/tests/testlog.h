#pragma once
// A renderer log for the bitmap-manager tests: keeps every message with its
// level and records abort requests.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kutils/messagesink.h"

namespace BitmapTest {

class TestLog final : public KUtils::MessageSink {
 public:
  void setAbort(int a) override { abortRequested = a; }
  int getAbort() override { return abortRequested; }
  int queryAbort() override { return abortRequested; }

  // Messages whose text equals the given one, at any level.
  int count(const std::string& text) {
    std::lock_guard<std::mutex> l(lock);
    int n = 0;
    for (auto& m : messages) n += m.second == text;
    return n;
  }
  // The level of the first message equal to text, -1 when there is none.
  int levelOf(const std::string& text) {
    std::lock_guard<std::mutex> l(lock);
    for (auto& m : messages)
      if (m.second == text) return m.first;
    return -1;
  }
  std::vector<std::pair<int, std::string>> all() {
    std::lock_guard<std::mutex> l(lock);
    return messages;
  }
  void clear() {
    std::lock_guard<std::mutex> l(lock);
    messages.clear();
  }

  int abortRequested = 0;

 protected:
  void received(int level, const std::string& text) override {
    std::lock_guard<std::mutex> l(lock);
    messages.emplace_back(level, text);
  }

 private:
  std::mutex lock;
  std::vector<std::pair<int, std::string>> messages;
};

}  // namespace BitmapTest
