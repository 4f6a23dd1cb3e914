/*
 * Appends printf-style messages to a log file chosen at run time and can echo them to the
 * debugger. Nothing is written until setDebugLogPath has stored a path. Each message opens and
 * closes the file itself, so a path change takes effect with the next message.
 */
#include "controls/debuglog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "kutils/debugoutput.h"
#include "kutils/textencoding.h"

namespace {

// One lock for the path and the whole append, so that messages of several
// threads never interleave within a line.
std::mutex& logLock() {
  static std::mutex m;
  return m;
}

// Empty means logging is off. Being built on first use, it also serves callers that run during
// static initialisation.
std::string& logPath() {
  static std::string p;
  return p;
}

}  // namespace

void logPrintf(const char* format, ...) {
  if (!format) return;
  std::lock_guard<std::mutex> guard(logLock());
  if (logPath().empty()) return;
  FILE* f = KUtils::fopenUtf8(logPath().c_str(), "a");
  if (!f) return;
  const bool toDebugger = format[0] == '#';
  va_list args;
  va_start(args, format);
  if (toDebugger) {
    // The first vfprintf uses up args, so the second pass needs its own copy. The file text drops
    // the '#', while the debugger text keeps it and is cut to 1023 characters.
    va_list again;
    va_copy(again, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vfprintf(f, format + 1, args);
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, again);
#pragma GCC diagnostic pop
    va_end(again);
    KUtils::outputDebugString(buffer);
  } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vfprintf(f, format, args);
#pragma GCC diagnostic pop
  }
  va_end(args);
  std::fclose(f);
}

// A null path only queries. The returned pointer refers to the shared string, so use it before
// another call sets a new path.
const char* setDebugLogPath(const char* path, int truncate) {
  std::lock_guard<std::mutex> guard(logLock());
  if (!path) return logPath().c_str();
  logPath() = path;
  if (truncate && !logPath().empty()) {
    if (FILE* f = KUtils::fopenUtf8(logPath().c_str(), "w")) std::fclose(f);
  }
  return logPath().c_str();
}
