#pragma once
// The host boundary of a deliverable. The host calls the library entry
// points, class-descriptor creation and the operations that start a render
// with no handler of its own: an exception that left one would end the host.
// Each of those runs its body through hostGuard, which reports anything
// thrown through the host's log ("<entry>: <message>") and answers the
// given fallback.
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "kutils/exception.h"
#include "max/core/interface.h"

namespace KaloHostEntry {

// An error entry in the host's log; never throws.
inline void reportFailure(const char* entry, const char* what) noexcept {
  try {
    const MSTR text = MSTR::FromUTF8(std::string(entry) + ": " + (what ? what : ""));
    if (Interface* core = GetCOREInterface())
      if (LogSys* log = core->Log()) log->LogEntry(SYSLOG_ERROR, FALSE, u"Kalo", text.data());
  } catch (...) {
    // Nothing is left to report with; the host goes on.
  }
}

// The result of `body`, or `fallback` when it throws.
template <class R, class F>
R hostGuard(const char* entry, R fallback, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const KUtils::ExceptionMsg& e) {
    reportFailure(entry, e.getMessage());
  } catch (const std::bad_alloc&) {
    reportFailure(entry, "out of memory");
  } catch (const std::exception& e) {
    reportFailure(entry, e.what());
  } catch (...) {
    reportFailure(entry, "unknown exception");
  }
  return fallback;
}

// For entry points without a result: true when `body` returned normally.
template <class F>
bool hostGuardVoid(const char* entry, F&& body) noexcept {
  return hostGuard(entry, false, [&] {
    std::forward<F>(body)();
    return true;
  });
}

}  // namespace KaloHostEntry
