/*
 * Stores the messages a MessageSink receives, in order of arrival, as level and text, and counts
 * the calls to spare. A test hands it to the manager, then compares the whole sequence or looks
 * for a single message.
 */
#pragma once
// A progress callback that keeps every message the manager sends.
#include <string>
#include <vector>

#include "kutils/messagesink.h"

namespace pmtest {

class RecordingProgress : public KUtils::MessageSink {
 public:
  struct Message {
    int level;
    std::string text;
  };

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
      case KUtils::levelError: return "error";
      case KUtils::levelWarning: return "warning";
      case KUtils::levelInfo: return "info";
      case KUtils::levelDebug: return "debug";
      // An unlisted level appears as its number, so such a message still differs from the named
      // ones in a comparison.
      default: return std::to_string(level);
    }
  }

  std::vector<Message> messages;
  int spares = 0;

 protected:
  void received(int level, const std::string& text) override { messages.push_back({level, text}); }
};

}  // namespace pmtest
