#pragma once
// The host's system log: where plug-ins report what the user should know
// without a dialog in their way (failures at the host boundary above all).
// The headless host also writes each entry to its error output.
#include <vector>

#include "max/core/strings.h"

constexpr DWORD SYSLOG_ERROR = 0x00000001;
constexpr DWORD SYSLOG_WARN = 0x00000002;
constexpr DWORD SYSLOG_INFO = 0x00000004;
constexpr DWORD SYSLOG_DEBUG = 0x00000008;

class KMAX_API LogSys {
 public:
  struct Entry {
    DWORD type;
    MSTR title;
    MSTR text;
  };
  virtual ~LogSys() = default;
  // One entry; `text` is logged as it stands (no format is applied to it).
  // `dialogue` asks for a message box, which a quiet host never shows.
  virtual void LogEntry(DWORD type, BOOL dialogue, const MCHAR* title, const MCHAR* text);
  const std::vector<Entry>& Entries() const { return entries_; }
  // Where every log's entries are echoed instead of the error output
  // (null: the error output again): a host that has a log of its own for
  // what the user must see, such as the render command's, takes them in.
  using Echo = void (*)(const Entry& entry);
  static void SetEcho(Echo echo);
  void Clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};
