#pragma once
// The library's one exception type: thrown by value when block memory runs
// out and for states that only a programming error can reach. Failures of
// ordinary use travel as ErrorCode chains instead.

namespace KUtils {

class ExceptionMsg {
 public:
  // printf-style message, cut to fit the 1024-character buffer.
  explicit ExceptionMsg(const char* format, ...) __attribute__((format(printf, 2, 3)));
  ExceptionMsg(const ExceptionMsg& other);
  ExceptionMsg& operator=(const ExceptionMsg& other);
  virtual ~ExceptionMsg();

  virtual const char* getMessage() const;

  static constexpr int kMessageSize = 1024;

 private:
  char message[kMessageSize];
};

}  // namespace KUtils
