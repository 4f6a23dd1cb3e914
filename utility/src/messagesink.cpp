/*
 * Formats a printf-style message into a string of exactly the needed length and hands it to
 * received() with its level.
 */
#include "kutils/messagesink.h"

#include <cstdarg>
#include <cstdio>

namespace KUtils {

void MessageSink::message(int, int level, const char* format, ...) {
  if (!format) return;
  va_list args, copy;
  va_start(args, format);
  // The measuring pass uses up its argument list, so the writing pass needs another.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), static_cast<std::size_t>(n) + 1, format, args);
  va_end(args);
  received(level, text);
}

}  // namespace KUtils
