/*
 * Sends each log entry to the echo function if one is set, otherwise to stderr, and then keeps it
 * in entries_.
 */
#include "max/core/log.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<LogSys::Echo> echoTo{nullptr};
}  // namespace

void LogSys::SetEcho(Echo echo) { echoTo.store(echo); }

void LogSys::LogEntry(DWORD type, BOOL, const MCHAR* title, const MCHAR* text) {
  Entry e{type, MSTR(title ? title : u""), MSTR(text ? text : u"")};
  // Loaded once, so a concurrent SetEcho() cannot null it between test and call.
  if (const Echo echo = echoTo.load()) {
    echo(e);
  } else {
    const char* kind = (type & SYSLOG_ERROR) ? "error" : (type & SYSLOG_WARN) ? "warning" : "info";
    std::fprintf(stderr, "log %s: %s: %s\n", kind, e.title.ToUTF8().c_str(), e.text.ToUTF8().c_str());
  }
  entries_.push_back(std::move(e));
}
