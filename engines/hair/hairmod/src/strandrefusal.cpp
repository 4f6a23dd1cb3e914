/*
 * Formats the reason, cut to 511 characters, before releasing the data its arguments may point
 * into, then reports it and returns false.
 */
#include "hairmod/strandrefusal.h"

#include <cstdarg>
#include <cstdio>

#include "kutils/progress.h"

namespace KUtils {

bool refuseStrands(ProgressCallback* log, std::string* why, HairModStrandData& data, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  data.release();
  if (why) *why = text;
  if (log) log->error("%s", text);
  return false;
}

}  // namespace KUtils
