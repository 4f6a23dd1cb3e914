#include "kutils/exception.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace KUtils {

ExceptionMsg::ExceptionMsg(const char* format, ...) {
  message[0] = '\0';
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, kMessageSize, format, args);
    va_end(args);
  }
  // A message that fills the buffer is cut one short so it stays terminated.
  message[kMessageSize - 1] = '\0';
}

ExceptionMsg::ExceptionMsg(const ExceptionMsg& other) { std::memcpy(message, other.message, kMessageSize); }

ExceptionMsg& ExceptionMsg::operator=(const ExceptionMsg& other) {
  if (this != &other) std::memcpy(message, other.message, kMessageSize);
  return *this;
}

ExceptionMsg::~ExceptionMsg() {}

const char* ExceptionMsg::getMessage() const { return message; }

}  // namespace KUtils
