#include "kutils/progress.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace KUtils {

// A message longer than the buffer is sent cut to the buffer rather than
// dropped: a long path in an error is still worth the first 511 characters.
void ProgressCallback::sendFormatted(int level, const char* format, va_list args) {
  char buffer[messageBufferSize];
  std::memset(buffer, 0, sizeof(buffer));
  if (!format) return;
  const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  if (n < 0) return;
  buffer[sizeof(buffer) - 1] = 0;
  message(0, level, "%s", buffer);
}

ProgressCallback* ProgressCallback::print(const char* text) {
  message(0, levelInfo, "%s", text ? text : "");
  return this;
}

void ProgressCallback::debug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  sendFormatted(levelDebug, format, args);
  va_end(args);
}

void ProgressCallback::warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  sendFormatted(levelWarning, format, args);
  va_end(args);
}

void ProgressCallback::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  sendFormatted(levelError, format, args);
  va_end(args);
}

void ProgressCallback::info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  sendFormatted(levelInfo, format, args);
  va_end(args);
}

void ProgressCallback::error(const ErrorCode& errorCode) {
  char buffer[messageBufferSize];
  std::memset(buffer, 0, sizeof(buffer));
  errorCode.getErrorString(buffer, sizeof(buffer));
  message(0, levelErrorChain, "%s", buffer);
}

}  // namespace KUtils
